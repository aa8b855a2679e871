// Per-label partial selection: mutation and single-label thinning of one row.
#include "selection/partial-selection.h"

#include <cstdio>

#include "core/dataset-search.h"
#include "core/error.h"
#include "core/names.h"
#include "core/parameters.h"
#include "core/random.h"
#include "data/ml-metrics.h"
#include "selection/candidate-fitness.h"
#include "selection/instance-selection.h"

namespace {

// The single-label algorithms "Random IS algorithm" draws from.
const int kRandomAlgorithms[] = {
    ISALGORITHM_DROP2, ISALGORITHM_DROP3,         ISALGORITHM_ICF,  ISALGORITHM_MSS,
    ISALGORITHM_RNN,   ISALGORITHM_IB3,           ISALGORITHM_CNN,  ISALGORITHM_CNNTL,
    ISALGORITHM_OSS,   ISALGORITHM_UNDERSAMPLING, ISALGORITHM_GCNN, ISALGORITHM_RMHC,
    ISALGORITHM_HMNEI, ISALGORITHM_RNGE,          ISALGORITHM_MCS,
};
// The length comes from the array itself, so an entry added to or removed from the table changes
// the range of the draw without a second edit; the list above gives 15.
constexpr int kRandomAlgorithmCount = sizeof kRandomAlgorithms / sizeof kRandomAlgorithms[0];

// One evaluation of the per-label individual; returns the fitness and writes the
// performance.
double EvaluateRows(GlobalParameters *params, int **rows, int **labels, int *n_labels, int L,
                    int n, int **cache, HashTable *hash, int **index, int features, double **data,
                    int method, MLClassifier *model, int *chain, int k, int *ks, int clusters,
                    double *performance) {
  // The candidate takes the rows by pointer, so each call scores the matrix as it stands at that
  // moment, including genes the callers below have just changed in place.
  CandidateFitness c = FitnessOnTrainingSet(n, data, labels, n_labels, L, features, index);
  c.label_selection = rows;
  c.cache = cache;
  c.hash = hash;
  c.performance = performance;
  c.method = method;
  c.model = model;
  c.chain = chain;
  c.k = k;
  c.ks = ks;
  c.clusters = clusters;
  c.evaluation_size = params->evolutionary_ml_evaluation_set_size;
  return EvaluateIndividualFitness(params, c);
}

}  // namespace

void PartialSelectionMutation(GlobalParameters *params, int **rows, int **labels, int *n_labels,
                              int L, int n, int **cache, HashTable *hash, int **index,
                              int features, double **data, double *fitness, int method,
                              MLClassifier *model, int *chain, int k, int *ks, int clusters) {
  int *copy;
  // One row of backup is enough, because each label row is either accepted or restored before the
  // next one is touched.
  AllocateOrExit(&copy, static_cast<uint32_t>(n), "PartialSelectionMutation", "copy");
  double reference = 0.0, performance = 0.0;
  // This call supplies two different figures: the returned fitness, kept for the report, and the
  // performance in `reference`, which is what the rows are later compared with.
  const double before = EvaluateRows(params, rows, labels, n_labels, L, n, cache, hash, index,
                                     features, data, method, model, chain, k, ks, clusters,
                                     &reference);
  *fitness = before;
  for (int l = 0; l < L; l++) {
    for (int i = 0; i < n; i++) {
      // The old gene is saved before the draw that may skip the rest of the body, so the copy
      // holds the complete old row when the loop ends.
      copy[i] = rows[l][i];
      if (!RandomEvent(params->bit_mutation)) continue;
      rows[l][i] = rows[l][i] == 0 ? 1 : 0;
      // Only a gene that has just gone from 0 to 1 reaches the three-way draw; a gene switched
      // off, or one left alone, does not.
      if (rows[l][i] != 1 || !params->three_way_instance_selection) continue;
      // The probability depends on whether instance i holds label l: a holder uses the
      // positive-to-negative value, any other instance the negative-to-positive one.
      const double change = ValueInVector(l, labels[i], n_labels[i])
                                ? params->three_way_positive_to_negative_initial_probability
                                : params->three_way_negative_to_positive_initial_probability;
      if (RandomEvent(change)) rows[l][i] = -1;
    }
    // The whole matrix is scored, not just row l, so a row is judged together with the rows
    // already accepted before it. The returned fitness is dropped here. With the first and last
    // calls this makes L + 2 evaluations, 7 for 5 labels.
    EvaluateRows(params, rows, labels, n_labels, L, n, cache, hash, index, features, data, method,
                 model, chain, k, ks, clusters, &performance);
    // A tie counts as success: with a reference of 0.70 a new 0.70 keeps the mutated row, while
    // 0.69 brings the old one back. This lets the search drift between equally good selections.
    if (!(reference > performance)) {
      reference = performance;
    } else {
      for (int i = 0; i < n; i++) rows[l][i] = copy[i];
    }
  }
  *fitness = EvaluateRows(params, rows, labels, n_labels, L, n, cache, hash, index, features,
                          data, method, model, chain, k, ks, clusters, &performance);
  // Both printed figures are fitness, while rows are accepted on performance, so the second can be
  // lower than the first even though no accepted row lowered the performance.
  if (params->show_progress > 1) {
    printf("Partial selection mutation: %lf -> %lf %s\n", before, *fitness,
           *fitness > before ? "(*)" : "");
  }
  fflush(stdout);
  FREE(copy);
}

void PartialInstanceSelectionOneLabelOptimization(GlobalParameters *params, int **rows, int n,
                                                  double **data, int features, int L,
                                                  int **labels, int *n_labels, int **index,
                                                  int **cache, int method, MLClassifier *model,
                                                  int *chain, int k, int *ks, int clusters) {
  // The draw comes before the check below, so a drawn algorithm and a configured one pass the same
  // test, and a refusal happens before any buffer is allocated.
  const int algorithm = params->random_is_algorithm
                            ? kRandomAlgorithms[RandomIndex(0, kRandomAlgorithmCount)]
                            : params->instance_selection_algorithm;
  // The label's rows are the dataset's own rows, and S is mapped back onto them
  // position by position: a method that frees or appends rows cannot run here.
  if (!InstanceSelectionKeepsInstanceCount(algorithm)) {
    char message[256];
    snprintf(message, sizeof message,
             "Instance selection algorithm %s changes the instance count: not valid with "
             "Partial selection single-label instance selection mutation",
             isalgorithm[algorithm]);
    OnErrorExit(kInvalidArguments, message);
  }
  const bool show = params->show_progress > 1;
  double before = 0.0, performance = 0.0;
  if (show) {
    // This score serves the progress line only. Nothing here decides whether the thinning is kept,
    // so without detailed progress both evaluations are saved.
    before = EvaluateRows(params, rows, labels, n_labels, L, n, cache, nullptr, index, features,
                          data, method, model, chain, k, ks, clusters, &performance);
  }
  int *l_labels, *S;
  double **l_data;
  int **l_index = nullptr;
  AllocateOrExit(&l_labels, static_cast<uint32_t>(n),
                 "PartialInstanceSelectionOneLabelOptimization", "l_labels");
  // CHC with "Evolutionary local k" writes a k per instance behind the selection.
  AllocateOrExit(&S, static_cast<uint32_t>(2 * n), "PartialInstanceSelectionOneLabelOptimization",
                 "S");
  // These are pointers to the caller's rows, not copies of them; freeing the array at the end
  // leaves the instances themselves untouched.
  AllocateOrExit(&l_data, static_cast<uint32_t>(n),
                 "PartialInstanceSelectionOneLabelOptimization", "l_data");
  if (index != nullptr) {
    AllocateOrExit(&l_index, static_cast<uint32_t>(n),
                   "PartialInstanceSelectionOneLabelOptimization", "l_index");
  }
  const int l = RandomIndex(0, L);
  int m = 0, members[2] = {0, 0};
  for (int i = 0; i < n; i++) {
    if (rows[l][i] == 0) continue;
    int c = LabelInList(l, labels[i], n_labels[i]) ? 1 : 0;
    // A gene of -1 swaps the class: an instance that holds the label enters as class 0, and one
    // that lacks it enters as class 1.
    if (rows[l][i] == -1) c = 1 - c;
    // Selected instances are packed in ascending order of i, with m as the next free position. The
    // write-back below relies on this same order.
    l_labels[m] = c;
    l_data[m] = data[i];
    if (index != nullptr) l_index[m] = index[i];
    members[c]++;
    m++;
  }
  if (members[0] > 0 && members[1] > 0) {
    // "k-NN k" 1 holds for this selection only: the shared record keeps the k of
    // the single-label learners that the run evaluates later.
    GlobalParameters local = *params;
    local.k_nn_k = 1;
    // A tie names class 1 as the minority: counts {3, 3} give 1, and {2, 5} give 0.
    const int minority = members[1] <= members[0] ? 1 : 0;
    // The count goes into the call by address and may come back different, so the number listed is
    // kept apart for the comparison.
    const int listed = m;
    InstanceSelectionAlgorithm(&local, algorithm, &S, &l_data, &m, features, 0.0, &l_labels, 2,
                               l_index, nullptr, nullptr, minority, nullptr, nullptr, nullptr,
                               nullptr, nullptr, true, nullptr, false, nullptr);
    if (m != listed) OnErrorExit(kUnexpectedResult, "Selected instances do not match");
    int j = 0;
    // This walk repeats the order in which the list was filled, and j moves on once for each gene
    // that was nonzero. Row {1, 0, -1, 1} with S = {1, 0, 1} becomes {1, 0, 0, 1}: the second
    // listed instance is i = 2. A surviving -1 stays -1, because only zeros are written.
    for (int i = 0; i < n; i++) {
      if (rows[l][i] == 0) continue;
      if (S[j] == 0) rows[l][i] = 0;
      j++;
    }
  }
  if (show) {
    const double after = EvaluateRows(params, rows, labels, n_labels, L, n, cache, nullptr, index,
                                      features, data, method, model, chain, k, ks, clusters,
                                      &performance);
    printf("Partial selection single-label instance selection %s mutation: %lf -> %lf %s\n",
           isalgorithm[algorithm], before, after, after > before ? "(*)" : "");
  }
  fflush(stdout);
  FREE(l_labels);
  FREE(S);
  FREE(l_data);
  if (l_index != nullptr) FREE(l_index);
}
