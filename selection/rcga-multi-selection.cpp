// Real-coded multi-selection of instances for ML-kNN.
#include "selection/rcga-multi-selection.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/genetic.h"
#include "core/matrix.h"
#include "core/names.h"
#include "core/parameters.h"
#include "core/random.h"
#include "core/vector.h"
#include "multilabel/label-models.h"
#include "multilabel/ml-fitness.h"
#include "multilabel/ml-method.h"
#include "selection/candidate-fitness.h"
#include "selection/chc-operators.h"
#include "selection/search-cache.h"

namespace {

// The multiplicity of an instance: ceil(k x gene), 0 for a gene of 0.
int Multiplicity(double gene, int k) { return static_cast<int>(std::ceil(k * gene)); }

// Slots 0 .. P - 1 hold the parents and P .. 2P - 1 the offspring, across all the per-slot arrays.
// Genes and k tables are reached through row pointers, so an individual changes slot without its
// contents being copied.
struct RCGASearch : SearchTrainingSet {
  int **cache;
  int P, C;
  double **genes;     // 2P individuals of n genes
  int ***k_tables;    // 2P tables of C rows of L ints
  int *clusters;
  double *fitness, *performance;
  int **selections;   // per slot, the working multiplicity vector
};

// Everything written here belongs to slot i, the working vector included, which is what allows
// different slots to be scored at the same time.
void EvaluateSlot(RCGASearch *s, int i, int generation) {
  const int k = s->k_tables[i][0][0];
  // The vector is rebuilt from the genes with the individual's current k. For k = 5 a gene of 0.3
  // gives ceil(1.5) = 2, 0.01 gives 1 and 1.0 gives 5, so with a positive k only a gene of 0
  // leaves the instance out.
  for (int j = 0; j < s->n; j++) s->selections[i][j] = Multiplicity(s->genes[i][j], k);
  CandidateFitness c = FitnessOnTrainingSet(s->n, s->data, s->labels, s->n_labels, s->L,
                                            s->features, s->index);
  c.S = s->selections[i];
  c.cache = s->cache;
  c.performance = &s->performance[i];
  c.method = s->method;
  c.generation = generation;
  c.k = k;
  c.ks = s->k_tables[i][0];
  c.clusters = s->clusters[i];
  c.evaluation_size = s->params->evolutionary_ml_evaluation_set_size;
  s->fitness[i] = EvaluateIndividualFitness(s->params, c);
}

// The slot numbers in one call must be distinct, since two tasks on the same slot would write the
// same selection, fitness and performance.
void EvaluateSlots(RCGASearch *s, const std::vector<int> &slots, int generation) {
  ForEachWithMemberState(
      0, static_cast<int>(slots.size()), [&](int t) { EvaluateSlot(s, slots[t], generation); },
      FitnessTrainsModels(s->params));
}

// The working vectors in `selections` stay where they are, so after a swap they no longer match
// the genes of their slot. EvaluateSlot refills them before use, and the final result is likewise
// derived from the genes.
void SwapSlots(RCGASearch *s, int a, int b) {
  if (a == b) return;
  std::swap(s->genes[a], s->genes[b]);
  std::swap(s->k_tables[a], s->k_tables[b]);
  std::swap(s->clusters[a], s->clusters[b]);
  std::swap(s->fitness[a], s->fitness[b]);
  std::swap(s->performance[a], s->performance[b]);
}

}  // namespace

void SimulatedBinaryCrossover(double *child1, double *child2, const double *parent1,
                              const double *parent2, int n, int eta, double low, double high) {
  const double u = RandomUniform();
  const double exponent = 1.0 / (eta + 1);
  // A beta below 1 places the children between the parents, one above 1 outside them. With eta = 1
  // and parents 0.2 and 0.6, u = 0.125 gives beta 0.5 and children 0.3 and 0.5; u = 0.875 gives
  // beta 2 and children 0.0 and 0.8.
  const double beta =
      u <= 0.5 ? std::pow(2.0 * u, exponent) : std::pow(1.0 / (2.0 * (1.0 - u)), exponent);
  for (int i = 0; i < n; i++) {
    // Both parent genes are read before either child is written. Where the parents are both 0 the
    // children are 0 too, so crossover alone cannot select an instance that neither parent
    // selects.
    const double a = parent1[i], b = parent2[i];
    child1[i] = AssignWithinBoundsScalar(low, 0.5 * ((1.0 + beta) * a + (1.0 - beta) * b), high);
    child2[i] = AssignWithinBoundsScalar(low, 0.5 * ((1.0 - beta) * a + (1.0 + beta) * b), high);
  }
}

void RCGANonUniformMutation(double *genes, int n, int t, int T, int low, int high, double p) {
  for (int i = 0; i < n; i++) {
    if (!RandomEvent(p)) continue;
    if (RandomUniform() < 0.5) {
      // The room left in the chosen direction is passed as the scale of the step: a gene of 0.8
      // with high = 1 passes 0.2 here, and 0.8 in the downward branch when low = 0.
      genes[i] += DeltaNUM(t, T, high - genes[i]);
    } else {
      genes[i] -= DeltaNUM(t, T, genes[i] - low);
    }
    genes[i] = AssignWithinBoundsScalar(low, genes[i], high);
  }
}

int RCGAMultiSelectionForML(GlobalParameters *params, int n, double **data, int **labels,
                            int *n_labels, int L, int features, int *S, int **index, int *ks,
                            int method, int **k_table, int *generations) {
  if (!params->multi_selection_of_instances) {
    OnErrorExit(kInvalidArguments, "Function only available for multi-selection");
  }
  // BR, CC and LAML-k'sNN are tested before the general ML-kNN test further down, which would
  // otherwise catch them first and hide their more specific messages.
  if (method == ML_BR || method == ML_CC) OnErrorExit(kNotYetImplemented, "RCGA MS for BR/CC/RAkEL methods");
  if (method == ML_LAML_KSNN) {
    OnErrorExit(kInvalidArguments, "LAML-k'sNN not suitable for instance selection");
  }
  if (params->ml_instance_selection_per_label) {
    OnErrorExit(kNotYetImplemented, "Multi-selection for instance selection per label");
  }
  if (method != ML_ML_KNN) {
    OnErrorExit(kInvalidArguments, "Relative multi-selection only available for ML-kNN");
  }
  FILE *out = params->output_file;
  double p = params->ml_chc_initialization_probability;
  if (params->multi_selection_adjust_initial_percentage) {
    // An instance may be selected several times, so the chance of a nonzero gene is divided by the
    // mean of 1 .. m. With a maximum k of 10, m is 6 and the divisor 3.5, which turns 0.7 into
    // 0.2. Only the local p changes, not the option.
    const int m = params->ml_knn_maximum_k / 2 + 1;
    fprintf(out, "Initial percentage adjusted: %lf", p);
    p /= (m + 1) / 2.0;  // (1 + 2 + ... + m) / m
    fprintf(out, " => %lf\n", p);
  }
  RCGASearch s;
  SetSearchTrainingSet(&s, params, n, data, labels, n_labels, L, features, index, method);
  // A null cache stands for "none built", both for the candidates and for the release at the end.
  s.cache = nullptr;
  // P has to be even: the P / 2 pairs give two children each and so fill the offspring half
  // exactly.
  s.P = EvenPopulationSize(params);
  // At least one table row is needed whatever the option says, because the individual's k is read
  // from row 0.
  s.C = std::max(params->laml_knn_maximum_number_of_clusters, 1);
  const int slots = 2 * s.P;
  const uint32_t count = static_cast<uint32_t>(slots);
  AllocateOrExit(&s.fitness, count, "RCGAMultiSelectionForML", "fitness");
  AllocateOrExit(&s.performance, count, "RCGAMultiSelectionForML", "performance");
  int *list;
  AllocateOrExit(&list, static_cast<uint32_t>(s.P), "RCGAMultiSelectionForML", "list");
  for (int i = 0; i < s.P; i++) list[i] = i;
  AllocateIntegerMatrix(&s.selections, slots, n);
  AllocateScalarMatrix(&s.genes, slots, n);
  for (int i = 0; i < slots; i++) {
    s.fitness[i] = 0.0;
    s.performance[i] = 0.0;
    for (int j = 0; j < n; j++) s.genes[i][j] = 0.0;
  }
  if (params->initialize_ml_instance_selection_with_undersampling) {
    OnErrorExit(kNotYetImplemented, "Undersampling initialization wiht RCGA algorithm");
  }
  for (int i = 0; i < s.P; i++) {
    // About 1 - p of the genes start at exactly 0, leaving those instances out; the others get a
    // uniform share of k.
    for (int j = 0; j < n; j++) s.genes[i][j] = RandomEvent(p) ? RandomUniform() : 0.0;
  }
  if (params->cross_validate_multi_label_hyper_parameters) {
    // This has to run before the bounds of k are read below, so that whatever it changes in the
    // options is taken into account.
    FixKByCrossValidation(params, data, n, features, n_labels, labels, L, index);
  }
  const int kmin = params->ml_knn_minimum_k, kmax = params->ml_knn_maximum_k;
  const int cmin = params->laml_knn_minimum_number_of_clusters;
  const int cmax = params->laml_knn_maximum_number_of_clusters;
  Allocate3DIntegerMatrix(&s.k_tables, slots, s.C, L);
  for (int i = 0; i < s.P; i++) {
    for (int c = 0; c < s.C; c++) {
      for (int l = 0; l < L; l++) {
        // Adding 1 to the width gives kmax the same chance as the other values once the fraction
        // is cut off: for a range of 1 .. 10 a draw of 0.37 gives 4.7, hence 4. Only parents are
        // filled, since crossover writes the offspring tables before they are read.
        s.k_tables[i][c][l] = static_cast<int>((kmax - kmin + 1) * RandomUniform() + kmin);
      }
    }
  }
  AllocateOrExit(&s.clusters, count, "RCGAMultiSelectionForML", "clusters");
  for (int i = 0; i < s.P; i++) {
    s.clusters[i] = static_cast<int>((cmax - cmin + 1) * RandomUniform() + cmin);
  }
  if (params->show_progress > 0) {
    printf("Cache size (maximum size): %.1lfGb (%.1lfGb)\n", SearchCacheGigabytes(n), 256.0);
    fflush(stdout);
  }
  int cache_rows = 0;
  // The cache is attempted in every case and must precede the first evaluation. Failing to build
  // it ends the run only under leave-one-out; otherwise the search goes on without it.
  if (!BuildSearchCache(params, data, n, features, index, &s.cache, &cache_rows) &&
      params->ml_evaluate_with_leave_one_out) {
    OnErrorExit(kNotYetImplemented, "Evaluation with LOO without cache");
  }
  std::vector<int> parents(static_cast<size_t>(s.P)), offspring(static_cast<size_t>(s.P));
  for (int i = 0; i < s.P; i++) {
    parents[i] = i;
    offspring[i] = s.P + i;
  }
  // Parents need a fitness before the first survivor selection, which compares them with their
  // offspring.
  EvaluateSlots(&s, parents, 0);

  // The clock starts here, so building the cache and scoring the initial population do not count
  // towards the time limit.
  const time_t start = time(nullptr);
  const int G = params->generations;
  const int width = CounterWidth(G);
  // The option is cut to a whole number: 2.7 acts as 2.
  const int eta = static_cast<int>(params->sbc_nc);
  *generations = 0;
  for (int g = 1; g <= G; g++) {
    if (params->show_progress > 0) {
      printf("Generation: %*d/%d\r", width, g, G);
      fflush(stdout);
    }
    *generations = g;
    RandomizeVector(list, s.P);
    for (int j = 0; j < s.P / 2; j++) {
      const int a = list[2 * j], b = list[2 * j + 1];
      // Pair j owns two neighbouring offspring slots; with P = 6 the three pairs write slots 6 and
      // 7, 8 and 9, 10 and 11.
      const int c1 = s.P + 2 * j, c2 = c1 + 1;
      SimulatedBinaryCrossover(s.genes[c1], s.genes[c2], s.genes[a], s.genes[b], n, eta, 0.0, 1.0);
      for (int c = 0; c < s.C; c++) {
        BLXAlphaCrossover(s.k_tables[c1][c], s.k_tables[c2][c], s.k_tables[a][c], s.k_tables[b][c],
                          L, kmin, kmax);
      }
      // The number of clusters is crossed as a vector of length 1, under its own bounds.
      BLXAlphaCrossover(&s.clusters[c1], &s.clusters[c2], &s.clusters[a], &s.clusters[b], 1, cmin,
                        cmax);
    }
    // Offspring are scored before the optional mutation, so those it passes over already have a
    // valid fitness for the survivor selection.
    EvaluateSlots(&s, offspring, g - 1);
    if (params->ml_chc_random_mutation > 0) {
      // The mutations in slot order, then the mutated individuals scored together.
      std::vector<int> mutated;
      // Slots below P x elitism are exempt: P = 50 with 0.5 protects the first 25. From the second
      // generation on these are the fittest parents, because the survivor step leaves them in
      // order. Other parents are mutated in place, so their earlier form is lost.
      for (int i = std::max(0, static_cast<int>(s.P * params->ml_elitism)); i < slots; i++) {
        if (!RandomEvent(params->ml_chc_random_mutation)) continue;
        RCGANonUniformMutation(s.genes[i], n, g - 1, G, 0, 1, params->bit_mutation);
        // Only the first entry of the table is mutated, the one that scales the genes into
        // multiplicities; the other k values change through crossover alone.
        int *k = &s.k_tables[i][0][0];
        RandomMLMutation(params, k, 1, g - 1, G, true, params->bit_mutation, 1);
        *k = AssignWithinBoundsInteger(kmin, *k, kmax);
        // Genes and k may both have changed, so the stored fitness is out of date until the slot
        // is scored again.
        mutated.push_back(i);
      }
      EvaluateSlots(&s, mutated, g - 1);
    }
    // A selection sort that stops after P places: step r brings the best of slots r .. 2P - 1 to
    // r. The index returned is relative to r, hence the added r. With P = 2 and fitness {0.4, 0.9,
    // 0.7, 0.5} slots 0 and 1 end with 0.9 and 0.7. The losers stay in the upper half as space for
    // the next offspring.
    for (int r = 0; r < s.P; r++) SwapSlots(&s, r, r + OrderedSelection(s.fitness + r, 0, slots - r));
    const int b = OrderedSelection(s.fitness, 0, s.P);
    if (params->show_progress > 0) {
      printf("%*d g's best PERF, FITNESS, k: %6.4lf, %6.4lf, %3d\n", width, g, s.performance[b],
             s.fitness[b], s.k_tables[b][0][0]);
      fflush(stdout);
    }
    if (params->show_progress > 1) {
      fprintf(out,
              "%*d generation best individual PERFORMANCE, FITNESS(MEAN): %6.4lf, %6.4lf(%6.4lf)\n",
              width, g, s.performance[b], s.fitness[b], AverageScalarVector(s.fitness, s.P));
      fprintf(out, "CURRENT best individual PERFORMANCE, FITNESS: %6.4lf, %6.4lf\n",
              s.performance[b], s.fitness[b]);
    }
    fflush(out);
    // The limit is checked only after the survivor step, so a generation under way is finished and
    // slots 0 .. P - 1 are consistent when the loop ends.
    if (TimeLimitExceeded(params, start)) {
      fprintf(out, "Time limit exceeded after %d generations\n", g);
      fflush(out);
      break;
    }
  }
  if (params->show_progress > 0) printf("\n");
  fflush(stdout);
  fflush(out);

  // The best is looked up again because the loop may not have run at all, in which case the
  // parents are still in their initial order.
  const int b = OrderedSelection(s.fitness, 0, s.P);
  const int k = s.k_tables[b][0][0];
  int selected = 0;
  for (int j = 0; j < n; j++) {
    S[j] = Multiplicity(s.genes[b][j], k);
    // This counts instances, not copies: a multiplicity of 3 adds 1.
    selected += S[j] != 0 ? 1 : 0;
  }
  // The chosen k goes into the shared options before the final evaluation, which reads it from
  // there.
  params->ml_knn_k = k;
  if (ks != nullptr) CopyIntegerVector(s.k_tables[b][0], ks, L);
  if (k_table != nullptr) {
    // C is raised to 1 when the option is lower, but the number of rows copied follows the option,
    // so with 0 nothing is written to k_table.
    const int rows = std::min(s.C, params->laml_knn_maximum_number_of_clusters);
    for (int c = 0; c < rows; c++) CopyIntegerVector(s.k_tables[b][c], k_table[c], L);
  }
  params->laml_knn_number_of_clusters = s.clusters[b];
  if (params->show_progress > 0) {
    // The selection trained afresh and applied to the training set.
    MLClassifier model;
    MLEnsemble ensemble;
    memset(&model, 0, sizeof model);
    memset(&ensemble, 0, sizeof ensemble);
    // This extra training serves only the printed score and leaves the returned selection as it
    // is. It uses the cache, so it must come before the release below.
    const double score = EvaluateClassifierPerformance(
        params, method, &model, S, nullptr, s.cache, n, labels, n_labels, L, data, index, features,
        nullptr, false, nullptr, params->ml_knn_k, ks, params->laml_knn_number_of_clusters,
        nullptr, &ensemble);
    FreeMLClassifier(params, &model, method, L, features, n, &ensemble);
    // Reduction is the share of instances left out: 50 selected out of 200 gives 0.75, however
    // often each one is repeated. The test on n avoids a division by zero.
    printf("FINAL BEST Performance, Reduction, k: %lf, %lf, %d\n", score,
           n > 0 ? 1.0 - static_cast<double>(selected) / n : 0.0, k);
    fflush(stdout);
  }
  fprintf(out, "@RCGA best ML-kNN k: %d\n", params->ml_knn_k);
  fflush(out);

  // Swapping only moved row pointers around within the same arrays, so each row is still there
  // once and freeing by slot number releases them all.
  FreeScalarMatrix(&s.genes, slots);
  FreeIntegerMatrix(&s.selections, slots);
  Free3DIntegerMatrix(&s.k_tables, slots, s.C);
  FREE(s.clusters);
  FREE(s.fitness);
  FREE(s.performance);
  FREE(list);
  // The cache is released with the row count that BuildSearchCache reported, which is kept
  // separately from n.
  if (s.cache != nullptr) FreeIntegerMatrix(&s.cache, cache_rows);
  return selected;
}
