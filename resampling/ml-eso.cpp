// ML-ESO: CHC-style evolution (Eshelman, 1991) of a multi-label SMOTE (Chawla et
// al., 2002; Charte et al., 2015), every candidate scored by training the chosen
// multi-label method on the originals and synthetic instances it keeps.
#include "resampling/ml-eso.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

#include "core/distance.h"
#include "core/error.h"
#include "core/genetic.h"
#include "core/matrix.h"
#include "core/names.h"
#include "core/parameters.h"
#include "core/random.h"
#include "core/vector.h"
#include "multilabel/label-models.h"
#include "multilabel/ml-method.h"
#include "resampling/ml-eso-individual.h"
#include "resampling/resampling-common.h"
#include "selection/candidate-fitness.h"
#include "single/knn-cache.h"

namespace {

const char kSearch[] = "MultiLabelEvolutionarySyntheticOversampling";
// The own-distance of an original under "Evaluate with leave one out".
constexpr double kLeftOut = 1e21;
// A ratio or probability takes part when it is above this.
constexpr double kRatioMinimum = 1e-6;

struct ESOSearch {
  GlobalParameters *params;
  MLESOShape shape;
  int n, L, features;
  double ***data;
  int ***labels;
  int **n_labels;
  int ***index;  // NULL or the address of the index-row array (its value NULL when dense)
  double mean_ir;
  const double *irlbl;

  int P;  // parents (even); 2P positions
  MLESOIndividual *population;
  double *fitness, *performance;
  char *elite;
  MLClassifier *models;
  MLEnsemble *ensembles;
  bool trains;  // the fitness trains a model (else it reads the keep flags alone)

  double **distance = nullptr;  // (n + W)^2, or NULL without a cache
  int **order = nullptr;
};

int **IndexRows(const ESOSearch &s) { return s.index != nullptr ? *s.index : nullptr; }

// ---------------------------------------------------------------------------
// Dataset rows and the cache
// ---------------------------------------------------------------------------

// Grows the arrays to n + W and allocates the W slot rows, written by every
// evaluation.
void AllocateSlotRows(ESOSearch *s) {
  const int n = s->n, W = s->shape.W, F = s->features;
  const size_t total = static_cast<size_t>(n) + W;
  ResizeOrExit(s->data, total, kSearch, "*data");
  ResizeOrExit(s->labels, total, kSearch, "*labels");
  ResizeOrExit(s->n_labels, total, kSearch, "*n_labels");
  int **index = IndexRows(*s);
  if (index != nullptr) ResizeOrExit(s->index, total, kSearch, "*index");
  for (int i = n; i < n + W; i++) {
    if (index == nullptr) {
      AllocateOrExit(&(*s->data)[i], static_cast<uint32_t>(std::max(F, 1)), kSearch, "(*data)[i]");
    } else {
      // Room for every feature: a combination may hold the union of two rows.
      AllocateOrExit(&(*s->data)[i], static_cast<uint32_t>(F + 1), kSearch, "(*data)[i]");
      AllocateOrExit(&(*s->index)[i], static_cast<uint32_t>(F + 2), kSearch, "(*index)[i]");
      (*s->index)[i][0] = 0;
      (*s->index)[i][1] = -1;
    }
    AllocateOrExit(&(*s->labels)[i], static_cast<uint32_t>(std::max(s->L, 1)), kSearch,
                   "(*labels)[i]");
    (*s->n_labels)[i] = 0;
  }
}

double RowDistance(const ESOSearch &s, int a, int b, const int *mask) {
  int **index = IndexRows(s);
  double **data = *s.data;
  return EuclideanDistanceSparseDataSubspace(data[a], data[b], s.features,
                                             index != nullptr ? index[a] : nullptr,
                                             index != nullptr ? index[b] : nullptr, mask);
}

// The cache is wanted for ML-kNN with "Use neighbors cache" when the fitness trains
// a model (the cache serves only the training and classification); it is built when
// its distances and orders fit in memory.
void PrepareCache(ESOSearch *s, const int *mask) {
  const GlobalParameters &p = *s->params;
  if (p.multi_label_method != ML_ML_KNN || !p.use_neighbors_cache || !s->trains) return;
  const int rows = s->n + s->shape.W;
  const double bytes = static_cast<double>(rows) * rows * (sizeof(double) + sizeof(int));
  if (!AnnounceNeighborsCache(bytes, p.show_progress >= 1)) return;
  AllocateOrExit(&s->distance, static_cast<uint32_t>(rows), kSearch, "distance_matrix");
  AllocateOrExit(&s->order, static_cast<uint32_t>(rows), kSearch, "neighbors_cache");
  for (int i = 0; i < rows; i++) {
    AllocateOrExit(&s->distance[i], static_cast<uint32_t>(rows), kSearch, "distance_matrix[i]");
    AllocateOrExit(&s->order[i], static_cast<uint32_t>(rows), kSearch, "neighbors_cache[i]");
  }
  const int n = s->n;
  const double self = p.evaluate_with_leave_one_out ? kLeftOut : 0.0;
#pragma omp parallel for schedule(dynamic, 1)
  for (int i = 0; i < n; i++) {
    for (int j = 0; j < n; j++) s->distance[i][j] = i == j ? self : RowDistance(*s, i, j, mask);
  }
}

// Brings the cache up to the a synthetic instances just written and orders its
// n + a rows for a candidate keeping `kept`. ML-kNN, the one method given the cache,
// walks a row for the first k kept instances other than the query (a training
// instance leaves itself out): each row starts with its k + 1 nearest kept
// instances in increasing distance (equal distances in increasing position), and
// the other positions follow in increasing position. Ordering whole rows would
// cost more than the distances themselves.
void RefreshCache(ESOSearch *s, int a, const int *kept, const int *mask) {
  if (s->distance == nullptr) return;
  const int n = s->n, total = n + a;
  const int depth = std::max(s->params->ml_knn_k, 0) + 1;
  double **dm = s->distance;
#pragma omp parallel for schedule(dynamic, 1)
  for (int l = n; l < total; l++) {
    for (int m = 0; m < total; m++) dm[l][m] = m == l ? 0.0 : RowDistance(*s, l, m, mask);
    // Column l of the originals' rows: written only by this row's iteration.
    for (int o = 0; o < n; o++) dm[o][l] = dm[l][o];
  }
#pragma omp parallel for schedule(dynamic, 1)
  for (int r = 0; r < total; r++) {
    IndexValue *candidates;
    AllocateOrExit(&candidates, static_cast<uint32_t>(total), "main", "r");
    int count = 0;
    for (int m = 0; m < total; m++) {
      if (kept[m] == 0) continue;
      candidates[count].index = m;
      candidates[count].value = dm[r][m];
      count++;
    }
    const int first = std::min(depth, count);
    std::partial_sort(candidates, candidates + first, candidates + count,
                      [](const IndexValue &x, const IndexValue &y) {
                        return x.value < y.value || (x.value == y.value && x.index < y.index);
                      });
    int *row = s->order[r];
    char *placed;
    AllocateOrExit(&placed, static_cast<uint32_t>(total), "main", "r");
    memset(placed, 0, static_cast<size_t>(total));
    for (int j = 0; j < first; j++) {
      row[j] = candidates[j].index;
      placed[row[j]] = 1;
    }
    int j = first;
    for (int m = 0; m < total; m++) {
      if (!placed[m]) row[j++] = m;
    }
    FREE(placed);
    FREE(candidates);
  }
}

void ReleaseCache(ESOSearch *s) {
  if (s->distance == nullptr) return;
  const int rows = s->n + s->shape.W;
  FreeScalarMatrix(&s->distance, rows);
  FreeIntegerMatrix(&s->order, rows);
}

// ---------------------------------------------------------------------------
// Evaluation
// ---------------------------------------------------------------------------

// The number of synthetic instances x creates, without writing them.
int CountMLInstances(const ESOSearch &s, const MLESOIndividual &x) {
  const MLESOShape &shape = s.shape;
  int a = 0;
  for (int i = 0; i < shape.n; i++) {
    if (s.params->ml_eso_do_not_copy_unselected_instances && x.subset[i] == 0) continue;
    for (int j = 0; j < x.N[i] && j < shape.maxN; j++) {
      const int pair = x.pairs[i * shape.maxN + j];
      if (pair >= 0 && pair < shape.k && shape.neighbors[i][pair] >= 0) a++;
    }
  }
  return a;
}

// Writes x's synthetic instances (a count alone when the fitness reads only the
// keep flags) and returns their number.
int WriteInstances(ESOSearch *s, const MLESOIndividual &x, bool with_cache, const int *mask) {
  if (!s->trains) return CountMLInstances(*s, x);
  const int a = AddMLInstances(s->params, x, s->shape, *s->data, *s->labels, *s->n_labels,
                               IndexRows(*s), s->features, s->mean_ir, s->irlbl);
  if (with_cache) RefreshCache(s, a, x.subset, mask);
  return a;
}

// The candidate fitness of the training set of n + a instances with `S` (NULL:
// every instance), into position `slot`'s records and performance.
double Fitness(ESOSearch *s, int slot, int a, int *S, bool with_cache, int count) {
  const GlobalParameters &p = *s->params;
  CandidateFitness c = FitnessOnTrainingSet(count, *s->data, *s->labels, *s->n_labels, s->L,
                                            s->features, IndexRows(*s));
  c.S = S;
  c.cache = with_cache ? s->order : nullptr;
  c.performance = &s->performance[slot];
  c.method = p.multi_label_method;
  c.model = &s->models[slot];
  c.ensemble = &s->ensembles[slot];
  c.generation = 0;
  c.k = p.ml_knn_k;
  c.leading = S != nullptr && p.ml_eso_do_not_evaluate_copies ? s->n : s->n + a;
  if (S == nullptr) c.leading = count;
  c.evaluation_size = p.evolutionary_ml_evaluation_set_size;
  c.synthetic = 0;
  return EvaluateIndividualFitness(s->params, c);
}

// Evaluates the individual at `slot` with or without the cache.
void EvaluateSlot(ESOSearch *s, int slot, bool with_cache, const int *mask) {
  MLESOIndividual &x = s->population[slot];
  const int a = WriteInstances(s, x, with_cache, mask);
  s->fitness[slot] = Fitness(s, slot, a, x.subset, with_cache && s->distance != nullptr, s->n + a);
}

void SwapSlots(ESOSearch *s, int a, int b) {
  if (a == b) return;
  std::swap(s->population[a], s->population[b]);
  std::swap(s->fitness[a], s->fitness[b]);
  std::swap(s->performance[a], s->performance[b]);
}

// ---------------------------------------------------------------------------
// The end of the search
// ---------------------------------------------------------------------------

// Shrinks the kept synthetic rows n .. n + a - 1 to their contents and releases
// the unused slot rows behind them.
void TrimSlotRows(ESOSearch *s, int a) {
  const int n = s->n, W = s->shape.W;
  int **index = IndexRows(*s);
  for (int t = n; t < n + a; t++) {
    if (index != nullptr) {
      const int m = (*s->index)[t][0];
      ResizeOrExit(&(*s->data)[t], static_cast<size_t>(m) + 1, kSearch, "(*data)[i]");
      ResizeOrExit(&(*s->index)[t], static_cast<size_t>(m) + 2, kSearch, "(*index)[i]");
    }
    ResizeOrExit(&(*s->labels)[t], static_cast<size_t>((*s->n_labels)[t]), kSearch,
                 "(*labels)[i]");
  }
  for (int t = n + a; t < n + W; t++) {
    FREE((*s->data)[t]);
    FREE((*s->labels)[t]);
    if (index != nullptr) FREE((*s->index)[t]);
  }
}

}  // namespace

void MultiLabelEvolutionarySyntheticOversampling(GlobalParameters *params, double ***data,
                                                 int *instances, int ***in_index, int features,
                                                 int label_count, double mean_ir, int ***labels,
                                                 const int *feature_mask, int *evaluations,
                                                 int *generations_performed, int **n_labels,
                                                 const double *irlbl) {
  const GlobalParameters &p = *params;
  FILE *out = p.output_file;
  *evaluations = 0;
  *generations_performed = 0;
  if (*instances <= 0) return;

  ESOSearch s;
  s.params = params;
  s.n = *instances;
  s.L = label_count;
  s.features = features;
  s.data = data;
  s.labels = labels;
  s.n_labels = n_labels;
  s.index = in_index;
  s.mean_ir = mean_ir;
  s.irlbl = irlbl;
  s.trains = FitnessTrainsModels(params);
  const int n = s.n;

  // Start-up.
  PrepareMLESOShape(&s.shape, params, *data, n, IndexRows(s), features, label_count, feature_mask);
  AllocateSlotRows(&s);
  // Without a term that tells candidates apart there is nothing to search for: one
  // random individual is drawn and applied, without generations (they would only
  // drift, at the cost of the whole population's genomes).
  const bool constant = FitnessIsConstant(params);
  if (constant) {
    PrintWarning("every evaluation weight is 0: every candidate scores 0 and the search keeps a "
                 "random one\n");
  }
  // Pairs of parents make two children each: an odd population is raised by one.
  s.P = constant ? 1 : std::max(2, p.population_size + p.population_size % 2);
  const int slots = 2 * s.P;
  AllocateOrExit(&s.population, static_cast<uint32_t>(slots), kSearch, "population");
  for (int i = 0; i < slots; i++) {
    s.population[i] = MLESOIndividual();
    AllocateMLESOIndividual(&s.population[i], s.shape);
  }
  AllocateOrExit(&s.fitness, static_cast<uint32_t>(slots), kSearch, "fitness");
  AllocateOrExit(&s.performance, static_cast<uint32_t>(slots), kSearch, "performance");
  AllocateOrExit(&s.elite, static_cast<uint32_t>(slots), kSearch, "elite");
  AllocateOrExit(&s.models, static_cast<uint32_t>(slots), kSearch, "models");
  AllocateOrExit(&s.ensembles, static_cast<uint32_t>(slots), kSearch, "ensembles");
  memset(s.elite, 0, static_cast<size_t>(slots));
  char *mutated;
  AllocateOrExit(&mutated, static_cast<uint32_t>(slots), kSearch, "mutated");
  memset(s.models, 0, sizeof(MLClassifier) * slots);
  memset(s.ensembles, 0, sizeof(MLEnsemble) * slots);
  for (int i = 0; i < slots; i++) s.fitness[i] = s.performance[i] = 0.0;
  InitializeMLPopulation(params, s.population, s.P, s.shape);
  PrepareCache(&s, feature_mask);

  const time_t start = time(nullptr);
  for (int i = 0; i < s.P; i++) {
    if (p.show_progress >= 2) printf("Evaluating initial population: %*d/%d\r", CounterWidth(s.P), i + 1, s.P);
    fflush(stdout);
    EvaluateSlot(&s, i, true, feature_mask);
  }
  if (p.show_progress >= 2) printf("\n");
  *evaluations = s.P;
  const int G = constant ? 0 : p.generations;
  const int width = CounterWidth(G);
  if (p.show_progress >= 2) printf("Generations: %d/%0*d/%0*d", G, width, 0, width, G);
  fflush(stdout);

  int *list;
  AllocateOrExit(&list, static_cast<uint32_t>(s.P), kSearch, "list");
  for (int i = 0; i < s.P; i++) list[i] = i;
  int stalled = 0, restarts = 0, mutations = 0;
  double previous_best = 0.0, increments = 0.0;
  const double evaluation_ratio = p.ml_eso_random_evaluation_ratio;
  int g = 0;
  for (; g < G; g++) {
    if (p.evolutionary_scheme != EVOLUTIONARY_SCHEME_CHCGA) {
      OnErrorExit(kNotYetImplemented, "Evolutionary scheme for Evolutionary SMOTE");
    }
    // Offspring: the pairs cross in parallel, each on a generator state of its own.
    RandomizeVector(list, s.P);
    const int O = s.P;
    ForEachWithMemberState(0, s.P / 2, [&](int q) {
      const int m = 2 * q, a = list[m], b = list[m + 1];
      MLESOCrossoverStep(s.population[a], s.population[b], &s.population[s.P + m],
                         &s.population[s.P + m + 1], s.shape);
      const double mean = (s.fitness[a] + s.fitness[b]) / 2.0;
      s.fitness[s.P + m] = s.fitness[s.P + m + 1] = mean;
    });
    for (int c = s.P; c < s.P + O; c++) {
      if (p.show_progress >= 2) {
        printf("Evaluating new population: %*d/%d\r", CounterWidth(2 * s.P), c + 1, s.P + O);
      }
      fflush(stdout);
      // A child left unevaluated keeps its parents' mean: its instances are not
      // written either, since nothing reads them.
      if (evaluation_ratio > kRatioMinimum && !(evaluation_ratio > RandomUniform())) continue;
      EvaluateSlot(&s, c, true, feature_mask);
    }
    if (p.show_progress >= 2) printf("\n");
    *evaluations += O;

    // Elitism. The flags are cleared every generation, also without elitism: they
    // belong to positions, not individuals, so flags left from a mutation would
    // spare whatever individual later lands there, and after a few generations
    // nothing would be mutated any more.
    const int T = s.P + O;
    memset(s.elite, 0, static_cast<size_t>(T));
    for (int r = 0; s.P * p.elitism_percentage > r && r < T; r++) {
      s.elite[OrderedSelection(s.fitness, r, T)] = 1;
    }
    // Mutation: the operators in parallel (one generator state per position), the
    // evaluations, which share the synthetic rows, in position order.
    if (p.mutation > kRatioMinimum) {
      ForEachWithMemberState(0, T, [&](int i) {
        mutated[i] = !s.elite[i] && MLESOMutationStep(params, &s.population[i], s.shape, g);
      });
      for (int i = 0; i < T; i++) {
        if (!mutated[i]) continue;
        const double old = s.fitness[i];
        EvaluateSlot(&s, i, false, feature_mask);
        s.elite[i] = 1;
        mutations++;
        increments += s.fitness[i] - old;
      }
    }
    // Replacement: the P best of parents and offspring, best first.
    for (int j = 0; j < s.P; j++) SwapSlots(&s, j, j + OrderedSelection(s.fitness + j, 0, T - j));

    if (p.show_progress >= 1) {
      printf("%*d g's best P(MEAN), F(MEAN): %6.4lf(%6.4lf), %6.4lf(%6.4lf)\n", width, g + 1,
             s.performance[0], AverageScalarVector(s.performance, s.P), s.fitness[0],
             AverageScalarVector(s.fitness, s.P));
      fflush(stdout);
    }
    if (StopCriterionMet(params, static_cast<int64_t>(time(nullptr) - start), g, *evaluations)) {
      ReportSearchStop(out, false, g + 1, *evaluations);
      break;
    }
    // Restart.
    const int b = OrderedSelection(s.fitness, 0, s.P);
    if (p.show_progress >= 2) {
      printf("Random mutation fitness increment: %7.4lf\n",
             mutations > 0 ? increments / mutations : 0.0);
    }
    if (s.fitness[b] == previous_best) {
      stalled++;
      const int R = p.best_individual_fitness_improvement_generations;
      if (R != 0 && stalled >= R) {
        const int keep = static_cast<int>(s.P * (1.0 - p.best_individual_fitness_improvement_addition));
        const int first = std::max(0, std::min(keep, s.P));
        InitializeMLPopulation(params, s.population + first, s.P - first, s.shape);
        if (p.show_progress >= 1) printf("%d worst individuals substituted\n", s.P - first);
        for (int i = first; i < s.P; i++) {
          if (p.show_progress >= 1) printf("Evaluating NEW population: %*d/%d\r", CounterWidth(s.P), i + 1, s.P);
          fflush(stdout);
          EvaluateSlot(&s, i, false, feature_mask);
        }
        if (p.show_progress >= 1) printf("\n");
        fflush(stdout);
        restarts++;
        if (p.chc_maximum_re_initialization_attempts != 0 &&
            restarts > p.chc_maximum_re_initialization_attempts) {
          ReportSearchStop(out, true, g + 1, *evaluations);
          break;
        }
        stalled = 0;
      }
    } else {
      previous_best = s.fitness[b];
      stalled = 0;
    }
  }
  *generations_performed = g;
  if (p.show_progress >= 1 && G > 0) printf("\n");
  fflush(stdout);

  // The end of the search.
  if (evaluation_ratio > kRatioMinimum && evaluation_ratio < 1.0) {
    for (int i = 0; i < s.P; i++) EvaluateSlot(&s, i, true, feature_mask);
  }
  const int best = OrderedSelection(s.fitness, 0, s.P);
  MLESOIndividual &x = s.population[best];
  printf("Final result: %lf, %lf, ", s.fitness[best], s.performance[best]);
  // The best individual's instances are written whatever the fitness reads: they
  // join the training set.
  const int a = AddMLInstances(params, x, s.shape, *data, *labels, *n_labels, IndexRows(s),
                               features, mean_ir, irlbl);
  printf("%lf, ", Fitness(&s, best, a, x.subset, false, n + a));
  fflush(stdout);
  double sum_N = 0.0;
  for (int i = 0; i < n; i++) sum_N += x.N[i];
  fprintf(out, "Random mutation average fitness increment: %7.4lf\n",
          mutations > 0 ? increments / mutations : 0.0);
  fprintf(out, "@ML-ESO added instances: %d\n", a);
  fprintf(out, "@ML-ESO oversampling: %lf\n", static_cast<double>(a) / n);
  fprintf(out, "@ML-ESO average N: %.1lf\n", sum_N / n);

  TrimSlotRows(&s, a);
  *instances = n + a;
  int *flags;
  AllocateOrExit(&flags, static_cast<uint32_t>(n + a), kSearch, "flags");
  CopyIntegerVector(x.subset, flags, n + a);
  // A selection that keeps nothing would leave no training set: one original stays.
  bool any = false;
  for (int i = 0; i < n + a && !any; i++) any = flags[i] != 0;
  if (!any) flags[RandomIndex(0, n)] = 1;
  const int r = RemoveUnselectedMLInstances(data, instances, labels, n_labels, in_index, flags);
  FREE(flags);
  const int f = n + a - r;
  fprintf(out, "@Number of undersampled instances: %d\n", r);
  fprintf(out, "@ML-ESO undersampling: %lf\n", f - a != 0 ? static_cast<double>(r) / (f - a) : 0.0);
  fprintf(out, "@ML-ESO reduction: %lf\n", 1.0 - static_cast<double>(f) / n);
  fflush(out);
  printf("%lf\n", Fitness(&s, 0, 0, nullptr, false, f));
  fflush(stdout);

  ReleaseCache(&s);
  for (int i = 0; i < slots; i++) FreeMLESOIndividual(&s.population[i]);
  FREE(s.population);
  FREE(s.fitness);
  FREE(s.performance);
  FREE(s.elite);
  FREE(mutated);
  FREE(s.models);
  FREE(s.ensembles);
  FREE(list);
  FreeMLESOShape(&s.shape);
}
