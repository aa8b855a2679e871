// Operators of the CHC multi-label searches.
#include "selection/chc-operators.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "core/dataset-search.h"
#include "core/error.h"
#include "core/genetic.h"
#include "core/matrix.h"
#include "core/parameters.h"
#include "core/random.h"
#include "data/ml-metrics.h"
#include "multilabel/ml-cross-validation.h"
#include "multilabel/ml-method.h"
#include "selection/candidate-fitness.h"

namespace {

// The evaluation of the memetic steps: the individual with its k, no evaluated-
// individual list and a private model, so that calls for different individuals
// run side by side.
double EvaluateWithK(GlobalParameters *params, int *genome, int **rows, double **data, int n,
                     int **labels, int *n_labels, int L, int **cache, int method, int **k_table,
                     int clusters, int features, int **index, const MultiLabelMetrics *baseline,
                     int *chain) {
  CandidateFitness c = FitnessOnTrainingSet(n, data, labels, n_labels, L, features, index);
  double performance = 0.0;
  // Exactly one of the two selection forms is set: the per-label rows when given, otherwise the
  // genome itself.
  c.S = rows == nullptr ? genome : nullptr;
  c.label_selection = rows;
  c.cache = cache;
  c.performance = &performance;
  c.method = method;
  c.baseline = baseline;
  c.chain = chain;
  // Both fields read row 0 of the k table, so a trial k written into its first entry reaches the
  // evaluation as the method's k and as the first label's k.
  c.k = k_table[0][0];
  c.ks = k_table[0];
  c.clusters = clusters;
  c.evaluation_size = params->evolutionary_ml_evaluation_set_size;
  return EvaluateIndividualFitness(params, c);
}

}  // namespace

int RandomMLMutation(const GlobalParameters *params, int *genome, int length, int generation,
                     int generations, bool integer_mode, double p, int bound) {
  if (integer_mode) {
    // With a bound of 3 the genes range over -3 .. 3 in symmetric evolution and over 0 .. 3
    // otherwise.
    const int low = params->instance_selection_symmetric_evolution ? -bound : 0;
    NonUniformMutation(genome, length, generation, generations, low, bound, p);
    return 1;
  }
  // Unlike integer mode, which returns 1 without checking for a change, this branch returns 1 only
  // when a gene really flipped.
  int flipped = 0;
  for (int i = 0; i < length; i++) {
    if (!RandomEvent(p)) continue;
    genome[i] = genome[i] == 0 ? 1 : 0;
    flipped = 1;
  }
  return flipped;
}

void RandomMutationForPermutations(int *v, int length) {
  const int a = RandomIndex(0, length);
  const int b = RandomIndex(0, length);
  // A swap keeps the multiset of values, so a label chain stays a permutation.
  std::swap(v[a], v[b]);
}

void MultiSelectionMutation(GlobalParameters *params, int *genome, double **data, int n,
                            int **labels, int *n_labels, int L, int **cache, int method,
                            double *fitness, int **k_table, int clusters, int features,
                            int **index, const MultiLabelMetrics *baseline, int *chain) {
  if (params->show_progress > 1) printf("Multi-selection mutation fitness: %6.4lf ---> ", *fitness);
  fflush(stdout);
  for (int j = 0; j < n; j++) {
    // Zero, one and negative genes are passed over, so at most n evaluations run and signed
    // genomes keep their negative multiplicities.
    if (genome[j] <= 1) continue;
    const int old = genome[j];
    // The trial edits the genome in place, so each evaluation also sees the reductions accepted
    // for earlier genes.
    genome[j] = 1;
    const double trial = EvaluateWithK(params, genome, nullptr, data, n, labels, n_labels, L,
                                       cache, method, k_table, clusters, features, index,
                                       baseline, chain);
    // A tie restores the old value. From genes 3 0 2 with fitness 0.70, a trial of 0.72 for the
    // first gene leaves 1 0 2; a trial of 0.72 for the last is then no gain, and its 2 comes back.
    if (trial > *fitness) {
      *fitness = trial;
    } else {
      genome[j] = old;
    }
  }
  if (params->show_progress > 1) printf("%6.4lf\n", *fitness);
  fflush(stdout);
}

void kMemeticMutation(GlobalParameters *params, int *genome, double **data, int n, int **labels,
                      int *n_labels, int L, int **cache, int method, double *fitness,
                      int **k_table, int clusters, int features, int **index,
                      const MultiLabelMetrics *baseline, int *chain) {
  if (params->show_progress > 1) {
    printf("k memetic mutation fitness: k = %d, %6.4lf ---> ", k_table[0][0], *fitness);
  }
  fflush(stdout);
  int **rows = nullptr;
  if (params->ml_instance_selection_per_label) {
    // The rows are pointers into the genome, not copies: with n = 100, row 2 starts at gene 200.
    // The genome must therefore hold L x n genes in this mode.
    AllocateOrExit(&rows, static_cast<uint32_t>(L), "kMemeticMutation", "ss");
    for (int l = 0; l < L; l++) rows[l] = genome + static_cast<long>(l) * n;
  }
  for (int k = params->ml_knn_minimum_k; k <= params->ml_knn_maximum_k; k++) {
    // Rejected values are undone at once, so this is the best k found so far, or the individual's
    // own k until another is adopted.
    const int previous = k_table[0][0];
    k_table[0][0] = k;
    const double trial = EvaluateWithK(params, genome, rows, data, n, labels, n_labels, L, cache,
                                       method, k_table, clusters, features, index, baseline,
                                       chain);
    if (trial > *fitness) {
      *fitness = trial;
    } else if (trial == *fitness) {
      // The new k is already in the table, so half of the ties put the previous one back. If three
      // successive k tie for the best, the last stays with probability 1/2 and the two before it
      // with 1/4 each.
      if (RandomUniform() < 0.5) k_table[0][0] = previous;
    } else {
      k_table[0][0] = previous;
    }
  }
  if (params->show_progress > 1) printf("k = %d, %6.4lf\n", k_table[0][0], *fitness);
  fflush(stdout);
  // Only the array of row pointers is released; the genes belong to the caller.
  if (rows != nullptr) FREE(rows);
}

void GetPerformanceWithAllInstances(GlobalParameters *params, int method, int *n_labels, int n,
                                    int k, double **data, int **index, int features,
                                    int **labels, int L, int **cache, MultiLabelMetrics *metrics,
                                    int *ks, int clusters) {
  double **scores;
  int **predicted;
  int *n_h;
  AllocateScalarMatrix(&scores, n, L);
  AllocateIntegerMatrix(&predicted, n, L);
  AllocateOrExit(&n_h, static_cast<uint32_t>(n), "GetPerformanceWithAllInstances", "n_h");
  MLClassifier model;
  MLEnsemble ensemble;
  // Both records start zeroed because training fills them in place and the clean-up at the end
  // receives them whatever the method used.
  memset(&model, 0, sizeof model);
  memset(&ensemble, 0, sizeof ensemble);
  TrainMultiLabelClassifier(params, method, data, n, labels, n_labels, L, features, nullptr,
                            nullptr, index, cache, nullptr, &model, k, ks, nullptr, clusters,
                            nullptr, &ensemble);
  bool classification = false, ranking = false;
  // The training set is passed as the set to classify too, with the same index, so prediction i
  // belongs to instance i and can be compared with its own labels.
  ClassifyDataset(params, method, data, predicted, scores, &classification, &ranking, data, n,
                  labels, n_labels, L, n_h, features, index, index, n, nullptr, cache, nullptr,
                  &model, nullptr, &ensemble);
  // The measures are cleared before the two calls below fill them; clearing between the calls
  // would lose the classification measures.
  memset(metrics, 0, sizeof *metrics);
  PrintClassificationMetrics(metrics, labels, n_labels, predicted, n_h, n, L, true,
                             params->output_file, "", false);
  PrintRankingMetrics(metrics, labels, n_labels, scores, n, L, params->output_file, "", false);
  FreeScalarMatrix(&scores, n);
  FreeIntegerMatrix(&predicted, n);
  FREE(n_h);
  FreeMLClassifier(params, &model, method, L, features, n, &ensemble);
}

void kInfo(const GlobalParameters *params, int ***k_tables, int count, const double *fitness) {
  const int kmax = params->ml_knn_maximum_k;
  int *c;
  double *f;
  // One slot for each k from 0 to the maximum lets k index the arrays directly.
  AllocateOrExit(&c, static_cast<uint32_t>(kmax + 1), "kInfo", "c");
  AllocateOrExit(&f, static_cast<uint32_t>(kmax + 1), "kInfo", "f");
  for (int k = 0; k <= kmax; k++) {
    c[k] = 0;
    f[k] = 0.0;
  }
  for (int i = 0; i < count; i++) {
    const int k = k_tables[i][0][0];
    // Individuals with a k outside the table are left out of the tallies but still count in the
    // divisor, so the printed shares can add up to less than 1.
    if (k < 0 || k > kmax) continue;
    c[k]++;
    f[k] += fitness[i];
  }
  for (int k = params->ml_knn_minimum_k; k <= kmax; k++) {
    if (k < 0) continue;
    // If 4 of 10 individuals have k = 5 and their fitness adds up to 2.8, the entry reads [ 5,
    // 0.40, 0.7000]. The two guards avoid dividing by zero for an empty population or an unused k.
    printf("[%2d, %4.2lf, %6.4lf] ", k, count > 0 ? static_cast<double>(c[k]) / count : 0.0,
           c[k] > 0 ? f[k] / c[k] : 0.0);
    fflush(stdout);
  }
  printf("\n");
  fflush(stdout);
  FREE(c);
  FREE(f);
}

int EvenPopulationSize(GlobalParameters *params) {
  if (params->population_size < 2) params->population_size = 2;
  // Rounding goes up, so 7 becomes 8, and the minimum of 2 set above is already even.
  if (params->population_size % 2 != 0) params->population_size++;
  return params->population_size;
}

void FixKByCrossValidation(GlobalParameters *params, double **data, int n, int features,
                           int *n_labels, int **labels, int L, int **index) {
  // ML-kNN is the method validated here, whatever method the search scores with; the chosen k is
  // read back from ml_knn_k below.
  CrossValidateHyperParametersForMultiLabel(params, ML_ML_KNN, data, n, features, n_labels,
                                            labels, L, index, nullptr, nullptr,
                                            params->cv_folds);
  // With both ends equal, the loop of kMemeticMutation tries this single value. The previous range
  // is overwritten in the caller's parameters.
  params->ml_knn_minimum_k = params->ml_knn_k;
  params->ml_knn_maximum_k = params->ml_knn_k;
  PrintWarning("k fixed to %d, not evolved\n", params->ml_knn_k);
}

void ReportMinimumDistance(const GlobalParameters *params, int threshold) {
  fprintf(params->output_file, "Effective minimum distance: %d\n", threshold);
  fflush(params->output_file);
  if (params->show_progress > 0) printf("Effective minimum distance: %d\n", threshold);
  fflush(stdout);
}

void ShuffledChain(int *chain, int L) {
  for (int l = 0; l < L; l++) chain[l] = l;
  RandomizeVector(chain, L);
}

void OnePointPermutationCrossover(const int *parent1, const int *parent2, int *child1,
                                  int *child2, int length) {
  // For length 4 the cut is 0, 1 or 2. With parents 2 0 3 1 and 1 3 0 2 and a cut of 2, child 1 is
  // 2 0 followed by 1 3, and child 2 is 1 3 followed by 2 0.
  const int cut = static_cast<int>(RandomUniform() * (length - 1));
  auto fill = [length, cut](const int *first, const int *second, int *child) {
    for (int j = 0; j < cut; j++) child[j] = first[j];
    int at = cut;
    for (int j = 0; j < length && at < length; j++) {
      // Only the first `at` entries are searched, since the rest of the child is not written yet.
      // The child fills up completely only if both parents hold the same distinct values.
      if (!LabelInListUnsorted(second[j], child, at)) child[at++] = second[j];
    }
  };
  fill(parent1, parent2, child1);
  // Both parents are read again after child 1 is written, so the children need storage of their
  // own.
  fill(parent2, parent1, child2);
}
