// MASSIVE: a genetic search over a pool of label-powerset models.
//
// The pool holds "Massive ML method n" random labelsets (or, when that is at
// least 2^L - 1, every non-empty labelset), each with its label-powerset model.
// An individual is one integer gene per labelset, its vote count (0 = not used);
// the population evolves CHC-style (Eshelman 1991): parents mate only when their
// Hamming distance reaches a threshold d that falls when no pair qualifies, the
// best P of parents and children survive, and a population that stops improving
// restarts around its best individual. Example: with L = 3 and m >= 7 the pool is
// {0}, {1}, {0,1}, {2}, {0,2}, {1,2}, {0,1,2}, and the individual 0 0 2 0 0 0 1
// makes {0,1} vote twice and {0,1,2} once.
#include "multilabel/massive.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <vector>

#include "core/constants.h"
#include "core/error.h"
#include "core/genetic.h"
#include "core/matrix.h"
#include "core/names.h"
#include "core/parameters.h"
#include "core/random.h"
#include "core/vector.h"
#include "data/ml-metrics.h"
#include "multilabel/label-models.h"
#include "multilabel/ml-cross-validation.h"
#include "multilabel/ml-fitness.h"
#include "multilabel/ml-method.h"

namespace {


// Bytes in a gigabyte of the cache report.
constexpr double kBytesPerGigabyte = 1073741824.0;

// In a restart a gene of the best individual is kept when a draw reaches this.
constexpr double kRestartKeepGene = 0.35;

// The range a random activation probability spans, and its floor.
constexpr double kRandomProbabilitySpan = 0.98;
// A uniform draw u becomes 0.01 + 0.98u, so u = 0.5 gives 0.5. The two ends stay away from 0 and
// 1, where an individual would have no active gene or nothing but active ones.
constexpr double kRandomProbabilityFloor = 0.01;

// The test is on the magnitude, so a negative weight switches its measure on just as a positive
// one does.
bool On(double w) { return fabs(w) > kEvaluationWeightMinimum; }

// The weights of the bipartition measures (they need thresholds and predictions).
bool AnyBipartitionWeight(const GlobalParameters &p) {
  // The seven named weights take slots 0 to 6 and the remaining slots start at 0, to be filled by
  // LabelBasedWeights from slot 7 on. A further bipartition weight needs a slot here and a
  // matching loop bound.
  double weights[16] = {p.evaluation_weight_eb_subset_accuracy, p.evaluation_weight_eb_hamming_loss,
                        p.evaluation_weight_eb_accuracy,        p.evaluation_weight_eb_precision,
                        p.evaluation_weight_eb_recall,          p.evaluation_weight_eb_f1,
                        p.evaluation_weight_lb_f1_instance};
  LabelBasedWeights(&p, weights + 7);
  for (int t = 0; t < 15; t++)
    if (On(weights[t])) return true;
  return false;
}

// The record with every weight of the fitness taken by its magnitude, so that the
// shared combination, which counts the weights above 1e-6, adds |w| x measure.
GlobalParameters MagnitudeWeights(const GlobalParameters &p) {
  // The pointers below refer to this copy, so the caller's parameters keep their signs.
  GlobalParameters m = p;
  // A weight missing from this list would reach the shared combination with its sign unchanged, so
  // a new measure has to be added here too.
  double *all[] = {&m.evaluation_weight_eb_subset_accuracy,
                   &m.evaluation_weight_eb_hamming_loss,
                   &m.evaluation_weight_eb_accuracy,
                   &m.evaluation_weight_eb_precision,
                   &m.evaluation_weight_eb_recall,
                   &m.evaluation_weight_eb_f1,
                   &m.evaluation_weight_lb_accuracy_macro,
                   &m.evaluation_weight_lb_precision_macro,
                   &m.evaluation_weight_lb_recall_macro,
                   &m.evaluation_weight_lb_f1_macro,
                   &m.evaluation_weight_lb_accuracy_micro,
                   &m.evaluation_weight_lb_precision_micro,
                   &m.evaluation_weight_lb_recall_micro,
                   &m.evaluation_weight_lb_f1_micro,
                   &m.evaluation_weight_lb_f1_instance,
                   &m.evaluation_weight_eb_one_error,
                   &m.evaluation_weight_eb_ranking_loss,
                   &m.evaluation_weight_eb_average_precision,
                   &m.evaluation_weight_lb_auc_macro,
                   &m.evaluation_weight_lb_auc_micro,
                   &m.evaluation_weight_lb_auc_instance,
                   &m.evaluation_weight_eb_coverage,
                   &m.evaluation_weight_number_of_predicted_labels};
  // Weights too small to count as on become exactly 0, so later tests agree with On. For example
  // -0.5 becomes 0.5.
  for (double *w : all) *w = On(*w) ? fabs(*w) : 0.0;
  // The combination has to stay a plain sum, because the reduction and coverage terms are added to
  // it separately and the performance is found by subtraction.
  m.combine_metrics_using_g_mean = false;
  return m;
}

// Bits of the exhaustive pool: 2^L - 1 labelsets, saturating far beyond any pool.
int64_t ExhaustivePoolSize(int L) {
  // L = 3 gives 7. The early return keeps the shift inside the range of a signed 64-bit integer.
  return L >= 62 ? INT64_MAX : (int64_t{1} << L) - 1;
}

// A fresh activation probability per individual (or gene) with "CHC random
// initialization probability", else "ML CHC initialization probability".
double ActivationProbability(const GlobalParameters *params) {
  // The random form uses up one draw per call, so switching the option changes every later draw of
  // a seeded run. InitializeMassiveIndividual calls this once per individual, Restart once for
  // each gene it redraws.
  return params->chc_random_initialization_probability
             ? RandomUniform() * kRandomProbabilitySpan + kRandomProbabilityFloor
             : params->ml_chc_initialization_probability;
}

// Exchanges rows a and b of the population with their fitness and performance.
void SwapRows(int **population, double *fitness, double *performance, int a, int b) {
  // Only the row pointers move, so the cost does not depend on the number of genes. The three
  // arrays must change together, or a fitness would describe another row's vector.
  int *row = population[a];
  population[a] = population[b];
  population[b] = row;
  const double f = fitness[a];
  fitness[a] = fitness[b];
  fitness[b] = f;
  const double q = performance[a];
  performance[a] = performance[b];
  performance[b] = q;
}

// The starting mating threshold. With m = 100, an initialization probability of 0.2 and a factor
// of 4 it is 5. The floor of 1 keeps identical parents, at distance 0, from mating at the start.
int MinimumDistance(const GlobalParameters *params, int m) {
  const int d = static_cast<int>(m * params->ml_chc_initialization_probability /
                                 params->ml_chc_minimum_distance_factor);
  return d > 1 ? d : 1;
}

// Wall-clock time in whole seconds, not processor time, so the work of several threads is not
// added up.
long SecondsSince(time_t start) { return static_cast<long>(time(nullptr) - start); }

}  // namespace

// ---- The output cache --------------------------------------------------------------

void GetHFCache(const GlobalParameters *params, const PyramidClassifier *pyramid, double **data,
                int n, int L, int **index, int *subspace, int features, int *S, int ****H,
                int ***n_H, double ***F, int first, int end, bool allocate) {
  // With `allocate` the outer arrays are made for all m models, but only models first to end - 1
  // get rows and outputs. Without it the rows must already exist, and their lists are replaced.
  const int m = pyramid->m;
  if (allocate) {
    AllocateOrExit(H, static_cast<uint32_t>(m), "GetHFCache", "*h");
    AllocateOrExit(n_H, static_cast<uint32_t>(m), "GetHFCache", "*n_h");
    for (int j = 0; j < m; j++) {
      (*H)[j] = nullptr;
      (*n_H)[j] = nullptr;
    }
    for (int j = first; j < end; j++) {
      AllocateOrExit(&(*H)[j], static_cast<uint32_t>(n), "GetHFCache", "(*h)[i]");
      AllocateOrExit(&(*n_H)[j], static_cast<uint32_t>(n), "GetHFCache", "(*n_h)[i]");
      // The lists must start as null, because the filling loop frees whatever non-null list it
      // finds before storing a new one.
      for (int i = 0; i < n; i++) (*H)[j][i] = nullptr;
    }
  }
  const int width = CounterWidth(m);
#pragma omp parallel for schedule(dynamic, 1)
  for (int j = first; j < end; j++) {
    // Each iteration has its own buffer and writes only to the rows of its own model j, so the
    // threads share no output and need no lock.
    int *buffer;
    AllocateOrExit(&buffer, static_cast<uint32_t>(L), "GetHFCache", "h");
    int **row = (*H)[j];
    for (int i = 0; i < n; i++) {
      bool classification, ranking;
      int count;
      // The model's confidences go straight into F[j][i], and the predicted entries go into the
      // buffer, whose length comes back in `count`.
      LabelPowersetClassifyInstance(params, data[i], buffer, F[j][i], &classification, &ranking,
                                    data, n, pyramid->k[j], &count, features,
                                    index != nullptr ? index[i] : nullptr, &pyramid->models[j],
                                    subspace, S, index);
      (*n_H)[j][i] = count;
      if (row[i] != nullptr) FREE(row[i]);
      // An empty prediction is stored as a null list with a count of 0. Readers loop up to the
      // count and so never touch the null pointer.
      if (count > 0) {
        AllocateOrExit(&row[i], static_cast<uint32_t>(count), "GetHFCache", "(*h)[i][j]");
        // The stored values are positions within labelset j, not label numbers; GetFFromCache maps
        // them through h[j]. The list is cut to its true length to save memory.
        CopyIntegerVector(buffer, row[i], count);
      }
    }
    FREE(buffer);
    if (params->show_progress > 1) {
      printf("Generating cache for model %*d/%d\r", width, j + 1, m);
      fflush(stdout);
    }
  }
  if (params->show_progress > 1) printf("%cFinished generating cache%c", '\n', '\n');
  fflush(stdout);
}

// Rebuilds the ensemble's label scores for one vector by adding up stored outputs, without running
// a model. The work grows with the number of labelsets in use, times the instances.
void GetFFromCache(const GlobalParameters *params, const PyramidClassifier *pyramid,
                   const int *individual, int ***H, int **n_H, double **scores, int n, int L,
                   double ***F) {
  // The score rows are reused from one candidate to the next, and the evaluation also normalizes
  // them in place, so old values must be cleared first.
  for (int i = 0; i < n; i++) ZeroVector(scores[i], nullptr, L);
  for (int j = 0; j < pyramid->m; j++) {
    const int r = individual[j];
    if (r == 0) continue;
    const int *h = pyramid->h[j];
    const double w = pyramid->w[j];
    for (int i = 0; i < n; i++) {
      if (params->pyramid_voting) {
        // Voting adds the weight times the repetitions to each predicted label. With labelset
        // {0,2}, w = 1, r = 2 and a stored list holding position 1, label 2 gains 2 and label 0
        // gains nothing.
        for (int t = 0; t < n_H[j][i]; t++) scores[i][h[H[j][i][t]]] += w * r;
      } else {
        // Without voting each label of the set gains its confidence, scaled in the same way: a
        // confidence of 0.7 with w = 1 and r = 2 adds 1.4.
        for (int p = 0; p < pyramid->k[j]; p++) scores[i][h[p]] += F[j][i][p] * r * w;
      }
    }
  }
}

// Every one of the m rows must exist, as after an allocating GetHFCache call over the range 0 to
// m. The counts in n_H are a separate matrix that the caller releases.
void FreeHCacheMatrix(int ****H, int m, int n) {
  for (int j = 0; j < m; j++) {
    for (int i = 0; i < n; i++)
      if ((*H)[j][i] != nullptr) FREE((*H)[j][i]);
    FREE((*H)[j]);
  }
  FREE(*H);
}

// ---- The fitness of a vector -------------------------------------------------------

bool MassiveFitnessReadsOutputs(const GlobalParameters *params) {
  // Magnitudes are taken first so that a negative weight counts as a reason to read the outputs.
  // The reduction weight is not a measure of the outputs and is handled by the callers.
  const GlobalParameters weights = MagnitudeWeights(*params);
  return FitnessHasTerms(&weights);
}

// Scores one vector by first writing it into the record, then measuring the ensemble this
// describes. The record is left describing the last vector scored, so two evaluations must not
// share a record at the same time.
double EvaluateMassiveIndividual(const GlobalParameters *params, const int *individual,
                                 PyramidClassifier *pyramid, double **data, int **index, int n,
                                 int **labels, int *n_labels, int L, int features, int *S,
                                 int *subspace, double *performance, double **cached) {
  const GlobalParameters &p = *params;
  int unused = 0;
  for (int j = 0; j < pyramid->m; j++) {
    pyramid->s[j] = individual[j] != 0;
    pyramid->reps[j] = individual[j];
    unused += individual[j] == 0 ? 1 : 0;
  }
  // The reward for small ensembles is the weight times the share of unused labelsets. The vector 0
  // 0 2 0 0 0 1 leaves 5 of 7 unused, so a weight of 0.1 adds 0.1 x 5 / 7, about 0.071.
  const double reduction = p.evaluation_weight_reduction > 0.0 && pyramid->m > 0
                               ? p.evaluation_weight_reduction * unused / pyramid->m
                               : 0.0;
  double fitness = reduction;
  double count_term = 0.0;
  // Nothing else reads the models: the fitness is the reduction alone.
  if (MassiveFitnessReadsOutputs(params)) {
    // Given scores are used in place and are normalized below, so the caller has to refill them
    // before the next call. Without them the models classify the instances into a matrix owned by
    // this call.
    double **f = cached;
    if (f == nullptr) {
      AllocateScalarMatrix(&f, n, L);
      ClassifyPyramidRawScores(params, pyramid, data, n, L, features, index, subspace, S, f);
    }
    if (AnyBipartitionWeight(p))
      GetThresholdByResubstitution(params, pyramid, data, n, L, features, index, subspace, S,
                                   labels, n_labels, f);
    int **h, *n_h;
    AllocateIntegerMatrix(&h, n, L);
    AllocateOrExit(&n_h, static_cast<uint32_t>(n), "EvaluateMassiveIndividual", "n_h");
    for (int i = 0; i < n; i++) {
      // The thresholds apply to the raw scores, so the prediction has to come before the row is
      // normalized. Swapping these two steps would compare scores and thresholds on different
      // scales.
      n_h[i] = PredictByThreshold(f[i], pyramid->threshold, L, h[i]);
      NormalizeVector(f[i], L);
    }
    // The shared combination with every weight taken by its magnitude; coverage
    // enters weighted here, so it is added apart.
    GlobalParameters weights = MagnitudeWeights(p);
    // Leaving this weight on would count coverage twice, once in the combination and once in the
    // term below.
    weights.evaluation_weight_eb_coverage = 0.0;
    fitness += CombineWeightedMeasures(&weights, labels, n_labels, h, n_h, f, n, L, false);
    if (On(p.evaluation_weight_eb_coverage)) {
      // A lower coverage is better, so the term is the ratio of the optimal value to the reached
      // one. An optimum of 1.5 and a coverage of 3 give 0.5 times the weight; a coverage close to
      // 0 adds no term, which avoids the division.
      double optimal = 0.0;
      const double coverage = Coverage(labels, n_labels, f, n, L, &optimal);
      if (coverage > kRatioDenominatorMinimum)
        fitness += fabs(p.evaluation_weight_eb_coverage) * optimal / coverage;
    }
    // This term is worked out here so that it can be taken out of the reported performance. It is
    // not added to the fitness at this point, since the combination above was given the same
    // weight.
    if (On(p.evaluation_weight_number_of_predicted_labels))
      count_term = fabs(p.evaluation_weight_number_of_predicted_labels) *
                   AverageNumberOfPredictedLabelsDifference(n_h, n_labels, n);
    // The predictions belong to this call, while the score matrix is released only if it was
    // allocated here.
    FreeIntegerMatrix(&h, n);
    FREE(n_h);
    if (cached == nullptr) FreeScalarMatrix(&f, n);
  }
  *performance = fitness - reduction - count_term;
  return fitness;
}

// The cached path rebuilds the scores for each candidate. With no cache, marked by a null H, the
// evaluation gets no scores and runs the models itself; with only a reduction weight neither
// happens.
double EvaluateMassiveCandidate(const GlobalParameters *params, PyramidClassifier *pyramid,
                                MassiveEvaluation *e, const int *individual, double *performance) {
  double **cached = nullptr;
  if (e->H != nullptr && MassiveFitnessReadsOutputs(params)) {
    GetFFromCache(params, pyramid, individual, e->H, e->n_H, e->scores, e->n, e->L, e->F);
    cached = e->scores;
  }
  return EvaluateMassiveIndividual(params, individual, pyramid, e->data, e->index, e->n, e->labels,
                                   e->n_labels, e->L, e->features, e->S, e->subspace, performance,
                                   cached);
}

// F has room for L confidences per model and instance, although a model fills only as many as its
// labelset has labels. With m = 100, n = 1000 and L = 20 that is 2,000,000 doubles, 16 MB before
// the lists are added.
double BuildMassiveCache(const GlobalParameters *params, const PyramidClassifier *pyramid,
                         MassiveEvaluation *e) {
  const long before = MemoryUsage();
  Allocate3DScalarMatrix(&e->F, pyramid->m, e->n, e->L);
  AllocateScalarMatrix(&e->scores, e->n, e->L);
  GetHFCache(params, pyramid, e->data, e->n, e->L, e->index, e->subspace, e->features, e->S, &e->H,
             &e->n_H, e->F, 0, pyramid->m, true);
  // The result is the growth of the process's memory during the build, so it is a measured figure,
  // not a sum of the block sizes.
  return (MemoryUsage() - before) / kBytesPerGigabyte;
}

void FreeMassiveCache(MassiveEvaluation *e, int m) {
  // A null H means that no cache was built, so the search can call this whether or not the cache
  // option is on.
  if (e->H == nullptr) return;
  FreeHCacheMatrix(&e->H, m, e->n);
  FreeIntegerMatrix(&e->n_H, m);
  Free3DScalarMatrix(&e->F, m, e->n);
  FreeScalarMatrix(&e->scores, e->n);
}

// ---- The pool and the operators ----------------------------------------------------

void GenerateMassiveLabelsets(const GlobalParameters *params, PyramidClassifier *pyramid, int m,
                              int L, const bool *keep, bool subsets) {
  // A null `keep` means a new record, whose arrays are allocated here. Otherwise the arrays stay,
  // and only the labelsets with a false entry are drawn again.
  if (keep == nullptr) {
    const bool exhaustive = !subsets && m >= ExhaustivePoolSize(L);
    // The pool shrinks to the number of distinct labelsets: asking for 10 with L = 3 gives 7.
    // Callers must therefore read the size back from the record instead of using the one they
    // asked for.
    if (exhaustive) m = static_cast<int>(ExhaustivePoolSize(L));
    pyramid->m = m;
    pyramid->n_clusters = -1;
    const uint32_t size = static_cast<uint32_t>(m);
    AllocateOrExit(&pyramid->s, size, "GenerateMassiveLabelsets", "pyramid->s");
    AllocateOrExit(&pyramid->reps, size, "GenerateMassiveLabelsets", "pyramid->reps");
    AllocateOrExit(&pyramid->k, size, "GenerateMassiveLabelsets", "pyramid->k");
    AllocateOrExit(&pyramid->level, size, "GenerateMassiveLabelsets", "pyramid->level");
    AllocateOrExit(&pyramid->method, size, "GenerateMassiveLabelsets", "pyramid->method");
    AllocateOrExit(&pyramid->w, size, "GenerateMassiveLabelsets", "pyramid->w");
    AllocateOrExit(&pyramid->h, size, "GenerateMassiveLabelsets", "pyramid->h");
    AllocateOrExit(&pyramid->threshold, static_cast<uint32_t>(L), "GenerateMassiveLabelsets",
                   "pyramid->threshold");
    ZeroVector(pyramid->threshold, nullptr, L);
    for (int i = 0; i < m; i++) {
      pyramid->reps[i] = 1;
      pyramid->w[i] = 1.0;
      pyramid->level[i] = -1;
      pyramid->s[i] = true;
      pyramid->method[i] = 0;
      // The null entry tells the drawing loop below that there is no earlier labelset to free.
      pyramid->h[i] = nullptr;
    }
    if (exhaustive) {
      for (int i = 0; i < m; i++) {
        // Bit l of i + 1 says whether label l is in the set. Index 4 gives 5, binary 101, so the
        // labelset is {0,2}; starting from 1 leaves out the empty set.
        const int64_t bits = static_cast<int64_t>(i) + 1;
        int count = 0;
        for (int l = 0; l < L; l++) count += (bits >> l) & 1;
        pyramid->k[i] = count;
        AllocateOrExit(&pyramid->h[i], static_cast<uint32_t>(count), "GenerateMassiveLabelsets",
                       "pyramid->h[i]");
        for (int l = 0, p = 0; l < L; l++)
          if ((bits >> l) & 1) pyramid->h[i][p++] = l;
      }
      return;
    }
  }
  // The permutation is shuffled again for each labelset without being reset, and its first entries
  // become the set. Labels are therefore distinct within a set, but nothing compares the sets, so
  // two models may hold the same one.
  std::vector<int> permutation(static_cast<size_t>(L));
  for (int l = 0; l < L; l++) permutation[l] = l;
  for (int i = 0; i < pyramid->m; i++) {
    if (keep != nullptr && keep[i]) continue;
    // The uniform form gives sizes from 1 to L: with L = 6 a draw of 0.5 gives 4.
    int size = params->massive_use_poisson_distribution
                   ? PoissonRandomNumber(params->poisson_lambda)
                   : static_cast<int>(RandomUniform() * L + 1);
    // A Poisson draw can be 0 or larger than L, so the size is clamped to keep the set non-empty
    // and the copy within the permutation.
    size = AssignWithinBoundsInteger(1, size, L);
    RandomizeVector(permutation.data(), L);
    if (pyramid->h[i] != nullptr) FREE(pyramid->h[i]);
    AllocateOrExit(&pyramid->h[i], static_cast<uint32_t>(size), "GenerateMassiveLabelsets",
                   "pyramid->h[i]");
    pyramid->k[i] = size;
    CopyIntegerVector(permutation.data(), pyramid->h[i], size);
  }
}

// Combines two operators gene by gene: labelsets used by both parents get blended repetition
// counts, and the others are handed to the children in alternation. Parents 2 0 0 and 0 1 3 give
// the children 2 1 0 and 0 0 3.
void HUXBLXAlphaCrossover(int *child1, int *child2, const int *parent1, const int *parent2, int m,
                          int lowest, int highest) {
  bool straight = true;
  for (int j = 0; j < m; j++) {
    const int a = parent1[j], b = parent2[j];
    if (a != 0 && b != 0) {
      const double lo = a < b ? a : b, hi = a < b ? b : a;
      // The interval reaches half the parents' difference beyond each of them. Parents 1 and 3
      // give a range from 0 to 4, which is then clamped to the allowed counts. Equal parents have
      // a span of 0, so both children keep the value.
      const double from = lo - 0.5 * (hi - lo), span = 2.0 * (hi - lo);
      // Clamping comes before the cut to an integer, so with a lowest count of 1 a blended gene
      // cannot drop to 0 and switch its labelset off.
      child1[j] = static_cast<int>(AssignWithinBoundsScalar(lowest, from + RandomUniform() * span, highest));
      child2[j] = static_cast<int>(AssignWithinBoundsScalar(lowest, from + RandomUniform() * span, highest));
    } else if (straight) {
      child1[j] = a;
      child2[j] = b;
    } else {
      child1[j] = b;
      child2[j] = a;
    }
    // The switch flips at every position, including the blended ones, so who gives a gene depends
    // on the parity of its index and not on how many genes differ.
    straight = !straight;
  }
}

// Adding 1 modulo 2 swaps 0 and 1. MassiveMutation uses this form only when a labelset can vote at
// most once, where these are the only values.
void RandomBinaryMutation(int *individual, int m, double rate) {
  for (int j = 0; j < m; j++)
    if (RandomUniform() < rate) individual[j] = (individual[j] + 1) % 2;
}

void RandomNonBinaryMutation(int *individual, int m, int R, double rate) {
  for (int j = 0; j < m; j++) {
    if (!(RandomUniform() < rate)) continue;
    // An active gene is switched off, and an inactive one gets a new count from 1 to R: with R = 3
    // a draw of 0.5 gives 2. A mutation never moves directly from one non-zero count to another.
    individual[j] = individual[j] != 0 ? 0 : static_cast<int>(RandomUniform() * R + 1);
  }
}

// ---- Pieces of the population search -----------------------------------------------

void InitializeMassiveIndividual(const GlobalParameters *params, int *individual, int m) {
  const int R = params->massive_maximum_repetitions;
  // One probability is drawn for the whole vector, so with random probabilities the individuals
  // start with very different numbers of active labelsets.
  const double p = ActivationProbability(params);
  for (int j = 0; j < m; j++)
    individual[j] = RandomUniform() < p ? static_cast<int>(RandomUniform() * R + 1) : 0;
}

void MassiveCrossover(const GlobalParameters *params, const int *a, const int *b, int *child1,
                      int *child2, int m) {
  const int R = params->massive_maximum_repetitions;
  // Roulette selection works on running sums. Ratios of 0.2, 0.3 and 0.5 become 0.2, 0.5 and 1.0,
  // so HUX owns the stretch between 0.2 and 0.5. The order here must match the cases below.
  const double ratios[] = {params->massive_blx_alpha_ratio,
                           params->massive_blx_alpha_ratio + params->massive_hux_ratio,
                           params->massive_blx_alpha_ratio + params->massive_hux_ratio +
                               params->massive_hux_blx_alpha_ratio};
  switch (RouletteSelection(ratios, 3)) {
    case 0:
      BLXAlphaCrossover(child1, child2, a, b, m, 1, R);
      break;
    case 1:
      HuxCrossover(b, a, child1, child2, m);
      break;
    default:
      HUXBLXAlphaCrossover(child1, child2, a, b, m, 1, R);
      break;
  }
}

void MassiveMutation(const GlobalParameters *params, int *individual, int m) {
  const int R = params->massive_maximum_repetitions;
  if (R <= 1) {
    RandomBinaryMutation(individual, m, params->bit_mutation);
  } else {
    RandomNonBinaryMutation(individual, m, R, params->bit_mutation);
  }
}

void SelectBestRows(int **population, double *fitness, double *performance, int P, int rows) {
  // A partial selection sort: pass k brings the best remaining row to position k. The index found
  // is relative to fitness + k, hence the added k. Afterwards row 0 holds the best, which the
  // search relies on when it reads fitness[0].
  for (int k = 0; k < P && k < rows; k++)
    SwapRows(population, fitness, performance, k, k + OrderedSelection(fitness + k, 0, rows - k));
}

// Turns the winning vector into the finished record. The vector is written in again because the
// record still describes whichever candidate was scored last.
void FinishMassiveRecord(const GlobalParameters *params, PyramidClassifier *pyramid,
                         const int *best, int m, bool retrain, double **data, int n, int **labels,
                         int *n_labels, int L, int features, int *S, int **index, int *subspace,
                         const char *caller) {
  int size = 0;
  for (int j = 0; j < m; j++) {
    pyramid->s[j] = best[j] != 0;
    pyramid->reps[j] = best[j];
    // The effective size counts votes, not labelsets: 0 0 2 0 0 0 1 gives 3.
    size += best[j];
  }
  if (retrain) {
    bool *unused;
    AllocateOrExit(&unused, static_cast<uint32_t>(m), caller, "mask");
    for (int j = 0; j < m; j++) {
      // True entries are passed over by the training, so only the models that vote are trained
      // again, now on all n rows. Their old contents are released first, since training builds
      // them anew.
      unused[j] = !pyramid->s[j];
      if (pyramid->s[j]) FreeLabelPowerset(params, &pyramid->models[j], features);
    }
    TrainPyramidModels(params, data, n, labels, n_labels, L, features, pyramid, subspace,
                       params->cross_validate_hyper_parameters, S, nullptr, index, true, nullptr,
                       unused, 0, 0, false);
    FREE(unused);
  }
  // This has to follow the retraining, because the thresholds depend on the final models' scores
  // and those in the record may come from another candidate.
  GetThresholdByResubstitution(params, pyramid, data, n, L, features, index, subspace, S, labels,
                               n_labels, nullptr);
  FILE *out = params->output_file;
  SavePyramidPowersets(pyramid, out);
  PrintVector(pyramid->threshold, nullptr, L, out);
  fprintf(out, "@MASSIVE effective size: %d\n", size);
  fflush(out);
}

// The options are checked before anything is allocated. The record starts with null pointers and
// zero counts, and the caller takes ownership of it.
PyramidClassifier *NewMassiveRecord(const GlobalParameters *params, const char *caller) {
  CheckMassiveOptions(params);
  PyramidClassifier *pyramid;
  AllocateOrExit(&pyramid, 1, caller, "pyramid");
  *pyramid = PyramidClassifier{};
  return pyramid;
}

void CheckMassiveOptions(const GlobalParameters *params) {
  if (params->population_size < 1)
    OnErrorExit(kInvalidArguments, "MASSIVE needs a population size of at least 1");
  if (params->massive_maximum_repetitions < 1)
    OnErrorExit(kInvalidArguments, "Massive maximum repetitions must be at least 1");
  if (params->massive_ml_method_n < 1)
    OnErrorExit(kInvalidArguments, "Massive ML method n must be at least 1");
  // A reduction weight alone is enough to rank the vectors, so the warning appears only when that
  // weight is missing too.
  if (!MassiveFitnessReadsOutputs(params) && !(params->evaluation_weight_reduction > 0.0))
    PrintWarning("Every evaluation weight is 0: MASSIVE scores every vector alike and keeps a "
                 "random one\n");
}

// ---- MASSIVE -----------------------------------------------------------------------

namespace {

// The search's state beside the record.
struct MassiveRun {
  const GlobalParameters *params;
  PyramidClassifier *pyramid;
  // The rows that score the candidates. Without a split they are the same rows as the training
  // ones below; with a split the two ranges do not overlap.
  MassiveEvaluation eval;
  // The model-training rows.
  double **t_data;
  int t_n;
  int **t_labels;
  int *t_n_labels;
  int **t_index;
  int *t_S;
  bool subsets;
  // Has 2P rows: the parents come first, and the children of a generation are written from row P
  // on. The fitness and performance arrays use the same row numbers.
  int **population;
  double *fitness;
  double *performance;
};

void Evaluate(MassiveRun *r, int row) {
  r->fitness[row] = EvaluateMassiveCandidate(r->params, r->pyramid, &r->eval, r->population[row],
                                             &r->performance[row]);
}

// Per-model training subsets: "PYRAMID minimum/maximum training set size" or
// "PYRAMID training set size" below the number of rows.
bool PerModelSubsets(const GlobalParameters *params, int n) {
  // The answer decides whether an exhaustive pool is allowed: when models train on subsets,
  // GenerateMassiveLabelsets draws random labelsets however many were asked for.
  const int lo = params->pyramid_minimum_training_set_size;
  const int hi = params->pyramid_maximum_training_set_size;
  if (lo >= 1 && hi >= 1 && lo < n) return true;
  const int T = params->pyramid_training_set_size;
  return T != 0 && T < n;
}

void Restart(MassiveRun *r, int P, int m, bool *keep, int generation) {
  const GlobalParameters *params = r->params;
  PyramidClassifier *pyramid = r->pyramid;
  // The best row is searched for rather than taken from row 0, because a generation without
  // children skips the selection and mutation may have changed the order.
  const int b = OrderedSelection(r->fitness, 0, P);
  bool replaced = false;
  if (params->massive_drop_labelsets) {
    int dropped = 0;
    for (int j = 0; j < m; j++) {
      // Labelsets that the best vector does not use are dropped first; the loop below then removes
      // used ones at random until the minimum share is met. With m = 100, a share of 0.3 and 20
      // unused, 10 more go.
      keep[j] = r->population[b][j] != 0;
      if (keep[j]) continue;
      FreeLabelPowerset(params, &pyramid->models[j], r->eval.features);
      dropped++;
    }
    // The loader refuses a percentage above 1, so this always finds a kept labelset.
    while (dropped < m * params->massive_drop_minimum_percentage) {
      const int j = static_cast<int>(RandomUniform() * m);
      // An entry already false has had its model released, so it must be skipped, both to avoid a
      // second release and to keep the count right.
      if (!keep[j]) continue;
      FreeLabelPowerset(params, &pyramid->models[j], r->eval.features);
      keep[j] = false;
      dropped++;
    }
    if (params->show_progress > 0) printf("\nRemoved %d labelsets\n", dropped);
    // The order matters: the new labelsets must be in place before training, and training must
    // finish before the cache is filled. The same mask protects the kept labelsets in the first
    // two steps.
    GenerateMassiveLabelsets(params, pyramid, m, r->eval.L, keep, r->subsets);
    TrainPyramidModels(params, r->t_data, r->t_n, r->t_labels, r->t_n_labels, r->eval.L,
                       r->eval.features, pyramid, r->eval.subspace,
                       params->cross_validate_hyper_parameters, r->t_S, nullptr, r->t_index, true,
                       nullptr, keep, 0, 0, false);
    MassiveEvaluation &e = r->eval;
    if (e.H != nullptr) {
      // The labelsets changed: the lists go, F and the score rows are refilled.
      FreeHCacheMatrix(&e.H, m, e.n);
      FreeIntegerMatrix(&e.n_H, m);
      GetHFCache(params, pyramid, e.data, e.n, e.L, e.index, e.subspace, e.features, e.S, &e.H,
                 &e.n_H, e.F, 0, m, true);
    }
    replaced = dropped > 0;
  }
  for (int i = 0; i < P; i++) {
    if (i == b) continue;
    for (int j = 0; j < m; j++) {
      // About 65% of the genes are copied from the best vector. The others are drawn afresh with a
      // single vote when active, so higher repetition counts have to come back through crossover
      // or mutation.
      if (RandomUniform() >= kRestartKeepGene) {
        r->population[i][j] = r->population[b][j];
      } else {
        const double p = ActivationProbability(params);
        r->population[i][j] = RandomUniform() < p ? 1 : 0;
      }
    }
    Evaluate(r, i);
  }
  // The best individual's labelsets may have been replaced: its fitness is stale.
  if (replaced) Evaluate(r, b);
  if (params->show_progress > 0) printf("\nPopulation reinitialized at generation %d\n", generation);
  fflush(stdout);
}

}  // namespace

PyramidClassifier *MassiveEvolutionaryModel(const GlobalParameters *params, int n, double **data,
                                            int **labels, int *n_labels, int L, int features,
                                            int *S, int **index, int *generations,
                                            int *subspace) {
  PyramidClassifier *pyramid = NewMassiveRecord(params, "MassiveEvolutionaryModel");
  FILE *out = params->output_file;

  // A. The evaluation split: the last ne rows evaluate, the others train. A split
  // that would leave no rows to train on (or none to evaluate) is no split.
  int ne = params->massive_evaluation_instances;
  // The percentage is used only when no number of instances is given. With n = 1000 and 0.2 the
  // last 200 rows evaluate and the first 800 train.
  if (params->massive_evaluation_percentage > kEvaluationWeightMinimum && ne == 0)
    ne = static_cast<int>(n * params->massive_evaluation_percentage);
  if (ne <= 0 || ne >= n) ne = 0;
  const int first_eval = ne > 0 ? n - ne : 0;
  MassiveRun r{};
  r.params = params;
  r.pyramid = pyramid;
  r.t_data = data;
  r.t_n = ne > 0 ? n - ne : n;
  r.t_labels = labels;
  r.t_n_labels = n_labels;
  r.t_index = index;
  r.t_S = S;
  MassiveEvaluation &e = r.eval;
  // All row arrays move by the same offset, so that row i of the evaluation refers to one instance
  // throughout. The offset is 0 when there is no split.
  e.data = data + first_eval;
  e.n = ne > 0 ? ne : n;
  e.labels = labels + first_eval;
  e.n_labels = n_labels + first_eval;
  e.index = index != nullptr ? index + first_eval : nullptr;
  e.S = S != nullptr ? S + first_eval : nullptr;
  e.L = L;
  e.features = features;
  e.subspace = subspace;

  // B. The pool and its models.
  r.subsets = PerModelSubsets(params, n);
  GenerateMassiveLabelsets(params, pyramid, params->massive_ml_method_n, L, nullptr, r.subsets);
  // The size is taken from the record because an exhaustive pool may be smaller than the number
  // asked for.
  const int m = pyramid->m;
  double *agreement = nullptr;
  if (params->massive_roulette_initialization)
    AllocateOrExit(&agreement, static_cast<uint32_t>(m), "MassiveEvolutionaryModel", "accuracy");
  TrainPyramidModels(params, r.t_data, r.t_n, r.t_labels, r.t_n_labels, L, features, pyramid,
                     subspace, params->cross_validate_hyper_parameters, r.t_S, nullptr, r.t_index,
                     true, agreement, nullptr, 0, 0, true);
  if (agreement != nullptr) {
    printf("Powersets accuracy: ");
    PrintVector(agreement, nullptr, m, stdout);
  }

  // C. The cache.
  if (params->massive_use_cache) {
    printf("f cache memory: %lf GB\n", BuildMassiveCache(params, pyramid, &e));
    fflush(stdout);
  }

  // D. The initial population.
  const int P = params->population_size;
  const int R = params->massive_maximum_repetitions;
  // P parents form at most P / 2 pairs with two children each, so 2P rows are enough. An odd P
  // leaves one parent out: 5 parents give at most 4 children.
  AllocateIntegerMatrix(&r.population, 2 * P, m);
  AllocateOrExit(&r.fitness, static_cast<uint32_t>(2 * P), "MassiveEvolutionaryModel", "fitness");
  AllocateOrExit(&r.performance, static_cast<uint32_t>(2 * P), "MassiveEvolutionaryModel",
                 "performance");
  int *list;
  AllocateOrExit(&list, static_cast<uint32_t>(P), "MassiveEvolutionaryModel", "list");
  for (int i = 0; i < P; i++) list[i] = i;
  if (agreement == nullptr) {
    for (int i = 0; i < P; i++) InitializeMassiveIndividual(params, r.population[i], m);
  } else {
    double *cdf;
    AllocateOrExit(&cdf, static_cast<uint32_t>(m), "MassiveEvolutionaryModel", "cdf");
    // Running sums of the models' agreement, so a more accurate model owns a wider stretch of the
    // roulette and starts in more individuals.
    for (int j = 0; j < m; j++) cdf[j] = (j > 0 ? cdf[j - 1] : 0.0) + agreement[j];
    for (int i = 0; i < P; i++) {
      for (int j = 0; j < m; j++) r.population[i][j] = 0;
      // The number of picks averages m times the initialization probability: with m = 100 and 0.1
      // it lies between 0 and 19. A labelset picked twice keeps only its last count, so fewer may
      // end up active.
      const int c =
          static_cast<int>(RandomUniform() * m * 2 * params->ml_chc_initialization_probability);
      for (int t = 0; t < c; t++) {
        // The count is drawn in its own statement so that it comes before the roulette's draw,
        // which fixes the order of the random numbers.
        const int v = static_cast<int>(RandomUniform() * R + 1);
        r.population[i][RouletteSelection(cdf, m)] = v;
      }
    }
    FREE(cdf);
    FREE(agreement);
  }
  int d = MinimumDistance(params, m);
  // The time limit runs from here, so training the pool and building the cache are not charged to
  // it.
  const time_t search_start = time(nullptr);
  for (int i = 0; i < P; i++) Evaluate(&r, i);

  // F. The generations.
  bool *keep = nullptr;
  if (params->massive_drop_labelsets)
    AllocateOrExit(&keep, static_cast<uint32_t>(m), "MassiveEvolutionaryModel", "mask");
  const int G = params->generations;
  const int width = CounterWidth(G);
  *generations = G;
  double best = -1.0;
  int stagnant = 0;
  // The initial population counts as the first generation, so G = 100 allows at most 99 rounds.
  for (int g = 1; g < G; g++) {
    if (params->show_progress > 0) printf("Massive Model Generation: %*d/%d\r", width, g, G);
    fflush(stdout);
    const time_t generation_start = time(nullptr);
    // Only the list of row numbers is shuffled, and neighbours in it become pairs. The population
    // itself keeps its order, which elitism depends on.
    RandomizeVector(list, P);
    int c = P;
    for (int t = 0; 2 * t + 1 < P; t++) {
      const int *a = r.population[list[2 * t]], *b = r.population[list[2 * t + 1]];
      // Parents that are too alike have no children, so c moves on only for pairs that mate and
      // the new rows stay contiguous from P.
      if (HammingDistance(a, b, m) < d) continue;
      MassiveCrossover(params, a, b, r.population[c], r.population[c + 1], m);
      c += 2;
    }
    // The children are scored one after another, because every evaluation writes its vector into
    // the one shared record.
    for (int i = P; i < c; i++) {
      if (params->show_progress > 1) printf("Evaluating individual %*d/%d", CounterWidth(c), i + 1, c);
      Evaluate(&r, i);
      if (params->show_progress > 1) printf(" ---> finished%c", '\r');
      fflush(stdout);
    }
    if (params->show_progress > 1) printf("\n");
    if (params->ml_chc_random_mutation > 0.0) {
      // The first rows are left unchanged: with P = 50 and an elitism of 0.1, rows 0 to 4. Both
      // later parents and new children can mutate, and a changed row must be scored again before
      // the selection.
      for (int i = static_cast<int>(P * params->ml_elitism); i < c; i++) {
        if (!(RandomUniform() < params->ml_chc_random_mutation)) continue;
        MassiveMutation(params, r.population[i], m);
        Evaluate(&r, i);
      }
    }
    const bool offspring = c > P;
    if (!offspring) {
      // The threshold falls by one only when no pair qualified, so more similar parents can mate
      // next time. The population is not reduced in that case, because there are no extra rows.
      d--;
      if (params->show_progress > 0)
        printf("No individuals generated, decreasing minimum distance to: %d\n", d);
    } else {
      SelectBestRows(r.population, r.fitness, r.performance, P, c);
    }
    const bool improved = r.fitness[0] > best;
    if (improved) {
      best = r.fitness[0];
      stagnant = 0;
    } else {
      stagnant++;
    }
    const int patience = params->reinitialize_after_these_number_of_g_s_with_no_improvement;
    // There are two ways to restart: the threshold is used up and the generation brought no
    // children or no gain, or the stagnation count passes the patience. A patience of 20 restarts
    // at the 21st generation without a gain, and 0 turns that rule off.
    if ((d <= 0 && (!offspring || !improved)) || (patience != 0 && stagnant > patience)) {
      Restart(&r, P, m, keep, g);
      d = MinimumDistance(params, m);
      // Resetting the reference gives the new population a fresh stagnation count, instead of
      // measuring it against the score from before the restart.
      best = -1.0;
      stagnant = 0;
    }
    if (params->show_progress > 0) {
      const double mean = AverageScalarVector(r.fitness, P);
      int size = 0;
      for (int j = 0; j < m; j++) size += r.population[0][j];
      printf("%*d generation best PERF, FITNESS(MEAN), SIZE: %6.4lf, %6.4lf(%6.4lf), %d ", width, g,
             r.performance[0], r.fitness[0], mean, size);
      printf("(Time = %4lds, %4lds)\n", SecondsSince(generation_start), SecondsSince(search_start));
    }
    fflush(stdout);
    // The limit is tested once per generation, so a run can go past it by the length of one
    // generation. A value of 0 means no limit.
    if (params->time_limit != 0 && SecondsSince(search_start) > params->time_limit) {
      fprintf(out, "Time limit exceeded after %d generations\n", g);
      fflush(out);
      *generations = g;
      break;
    }
  }

  // H. The record takes the best vector.
  FinishMassiveRecord(params, pyramid, r.population[0], m,
                      params->massive_evaluation_percentage > kEvaluationWeightMinimum &&
                          params->massive_retrain_models_at_finish,
                      data, n, labels, n_labels, L, features, S, index, subspace,
                      "MassiveEvolutionaryModel");

  // The winning vector has been copied into the record by now, so the search's own arrays can go.
  // The record and its models pass to the caller.
  FreeIntegerMatrix(&r.population, 2 * P);
  FREE(r.fitness);
  FREE(r.performance);
  FREE(list);
  if (keep != nullptr) FREE(keep);
  FreeMassiveCache(&e, m);
  return pyramid;
}
