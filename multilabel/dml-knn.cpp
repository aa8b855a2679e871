// DML-kNN: stored neighbourhood label counts, matched within a tolerance.
#include "multilabel/dml-knn.h"

#include <cstdlib>
#include <vector>

#include "core/error.h"
#include "core/matrix.h"
#include "core/names.h"
#include "core/parameters.h"
#include "core/vector.h"
#include "multilabel/ml-method-family.h"
#include "multilabel/mlknn.h"
#include "single/knn-blocks.h"

namespace {

// Training and classification both make this check before any model array is allocated or read.
void RefusePartialSelection(int **label_selection) {
  if (label_selection != nullptr) {
    OnErrorExit(kNotYetImplemented, "Partial instance selection for DML-kNN");
  }
}

// Adds to counts[l] one for every label of every neighbour in the first k valid
// entries of the list that are not `exclude` (-1 entries are skipped).
void CountNeighbourLabels(const int *neighbours, int slots, int k, int exclude, int **labels,
                          const int *n_labels, int *counts) {
  // used counts accepted entries rather than slots, so a -1 or excluded entry does not use up one
  // of the k. With k = 2, exclude = 7 and the list 7, 3, 7, 5, the labels of 3 and 5 are counted.
  // An index that appears twice is counted twice.
  int used = 0;
  for (int j = 0; j < slots && used < k; j++) {
    const int nb = neighbours[j];
    if (nb < 0 || nb == exclude) continue;
    used++;
    for (int m = 0; m < n_labels[nb]; m++) counts[labels[nb][m]]++;
  }
}

}  // namespace

// n fixes the number of count rows, so FreeDMLkNN must later be given the same n. The arrays get
// their values in training, not here.
void CreateDMLkNNClassifier(DMLkNNClassifier *dmlknn, int L, int k, int n) {
  dmlknn->k = k;
  ALLOCATE(dmlknn->prior, L);
  ALLOCATE(dmlknn->C, L);
  ALLOCATE(dmlknn->Cprimer, L);
  AllocateIntegerMatrix(&dmlknn->counts, n, L);
}

void TrainDMultiLabelkNearestNeighbors(const GlobalParameters *params, double **data, int n,
                                       int **labels, const int *n_labels, int L, const int *S,
                                       int features, int **index, int **cache,
                                       DMLkNNClassifier *dmlknn, int **label_selection, int k,
                                       bool create, const int *subspace) {
  RefusePartialSelection(label_selection);
  // Without create, the record must already hold arrays for n instances and L labels, and the k
  // stored in it stays as it is.
  if (create) CreateDMLkNNClassifier(dmlknn, L, k, n);
  const double s = params->ml_knn_s;

  double total = 0.0;
  for (int l = 0; l < L; l++) dmlknn->C[l] = 0.0;
  for (int i = 0; i < n; i++) {
    const int weight = S != nullptr ? S[i] : 1;
    // S[i] acts as a multiplicity: 0 drops the instance, 3 adds three to total and to each of its
    // labels.
    if (weight <= 0) continue;
    total += weight;
    for (int m = 0; m < n_labels[i]; m++) dmlknn->C[labels[i][m]] += weight;
  }
  for (int l = 0; l < L; l++) {
    // C and Cprimer add up to total for every label, so they can serve as the two denominators in
    // classification.
    dmlknn->Cprimer[l] = total - dmlknn->C[l];
    // With s = 1, C = 3 and total = 8 the prior is (3 + 1) / (2 + 8) = 0.4. With s above 0, a
    // label that no instance holds still gets a prior above 0.
    dmlknn->prior[l] = (dmlknn->C[l] + s) / (2.0 * s + total);
  }

  // This has to come before the return for k < 1: such a model then has all-zero rows, which equal
  // the all-zero c that classification builds when its k is 0 or less.
  ZeroIntegerMatrix(dmlknn->counts, n, L);
  if (k < 1) return;
  // The instance fills up to S[i] slots of its own list; searching that many
  // more and skipping it leaves k slots of other instances.
  int max_weight = 1;
  // Without S the loop does not run and max_weight stays 1, room for the instance itself. With k =
  // 5 and a largest weight of 3 there are 8 slots, of which the instance fills at most 3.
  for (int i = 0; S != nullptr && i < n; i++) max_weight = S[i] > max_weight ? S[i] : max_weight;
  const int slots = k + max_weight;
  // Each instance writes only its own counts; the searches run in blocks of
  // training instances, which compute their distances together.
  ForEachQueryInBlocks(data, index, n, data, index, n, features, [&](int i) {
    // An instance left out keeps a row of zeros; classification skips it by the same test on S.
    if (S != nullptr && S[i] == 0) return;
    // The list is local to the call, so no two queries share a buffer.
    std::vector<int> neighbours(slots);
    GetkNeighborsForML(data[i], data, n, index, features, index != nullptr ? index[i] : nullptr,
                       slots, neighbours.data(), S, cache, i, false, nullptr, L, nullptr, -1,
                       subspace);
    CountNeighbourLabels(neighbours.data(), slots, k, i, labels, n_labels, dmlknn->counts[i]);
  });
}

// Builds the query's label counts c, lets the training instances with similar stored counts vote,
// then weighs the votes for and against each label with its prior. Row i of the stored counts
// belongs to training instance i, so data, labels and S must be in the order used for training.
// predicted and scores need room for L entries.
int DMultiLabelkNearestNeighbors(const GlobalParameters *params, const double *x, double **data,
                                 int n, int **labels, const int *n_labels, int L, int *predicted,
                                 int *n_predicted, const int *S, double *scores, int features,
                                 const int *x_index, int **index, int **cache, int cache_row,
                                 const DMLkNNClassifier *dmlknn, int **label_selection,
                                 const int *subspace) {
  *n_predicted = 0;
  RefusePartialSelection(label_selection);
  const double s = params->ml_knn_s;
  const int delta = params->dml_knn_delta;
  const int k = dmlknn->k;

  int *c;
  double *A;
  double *B;
  ALLOCATE(c, L);
  ALLOCATE(A, L);
  ALLOCATE(B, L);
  for (int l = 0; l < L; l++) {
    c[l] = 0;
    A[l] = 0.0;
    B[l] = 0.0;
  }
  if (k > 0) {
    int *neighbours;
    ALLOCATE(neighbours, k);
    // A cache row exists only for a training instance classified leave-one-out.
    const bool use_cache = cache != nullptr && cache_row >= 0;
    GetkNeighborsForML(x, data, n, index, features, x_index, k, neighbours, S,
                       use_cache ? cache : nullptr, use_cache ? cache_row : -1, false, nullptr, L,
                       nullptr, -1, subspace);
    // Nobody is excluded here: -1 equals no valid index, and negative entries are skipped anyway.
    CountNeighbourLabels(neighbours, k, k, -1, labels, n_labels, c);
    FREE(neighbours);
  }

  for (int i = 0; i < n; i++) {
    if (S != nullptr && S[i] == 0) continue;
    const int *row = dmlknn->counts[i];
    bool match = true;
    // One label outside the tolerance rejects the whole row. With delta = 1 and c = (2, 0, 1), the
    // row (1, 0, 2) matches, while (0, 0, 1) fails on its first label.
    for (int l = 0; l < L && match; l++) match = std::abs(row[l] - c[l]) <= delta;
    if (!match) continue;
    int m = 0;
    for (int l = 0; l < L; l++) {
      // m walks the instance's label list beside l, which works only if that list is ascending.
      const bool holds = m < n_labels[i] && labels[i][m] == l;
      if (holds) m++;
      // A matching row votes only on labels whose count is exactly equal; in the example above,
      // (1, 0, 2) votes on label 1 alone. m must advance before this continue, or the later labels
      // of the row would be taken as not held.
      if (row[l] != c[l]) continue;
      if (holds) {
        A[l] += 1.0;
      } else {
        B[l] += 1.0;
      }
    }
  }

  for (int l = 0; l < L; l++) {
    // With s = 1, L = 5, C = 3, Cprimer = 5, prior = 0.4, A = 2 and B = 1, p1 = 3/8 * 0.4 = 0.15
    // and p0 = 2/10 * 0.6 = 0.12. The label is predicted with a score of 0.15 / 0.27, about 0.56,
    // before normalisation.
    const double p1 = (A[l] + s) / (dmlknn->C[l] + s * L) * dmlknn->prior[l];
    const double p0 = (B[l] + s) / (dmlknn->Cprimer[l] + s * L) * (1.0 - dmlknn->prior[l]);
    if (p1 > p0) predicted[(*n_predicted)++] = l;
    // The comparison also gives 0 when s and C[l] are both 0: p1 is then 0/0, and a NaN is never
    // greater than 0.
    scores[l] = p0 + p1 > 0.0 ? p1 / (p0 + p1) : 0.0;
  }
  NormalizeVector(scores, L);
  FREE(c);
  FREE(A);
  FREE(B);
  return 0;
}

// Releases the arrays only; the record itself belongs to the caller. n must be the row count used
// at allocation.
void FreeDMLkNN(DMLkNNClassifier *dmlknn, int n) {
  FREE(dmlknn->prior);
  FREE(dmlknn->C);
  FREE(dmlknn->Cprimer);
  FreeIntegerMatrix(&dmlknn->counts, n);
}

// ---- The record of the method table (multilabel/ml-method-family.h) ----

namespace {

// create is passed as true, so each call allocates fresh arrays in the model.
void TrainDMLkNNMethod(GlobalParameters *params, const MLMethodRow &, const MLTrainingCall &c) {
  TrainDMultiLabelkNearestNeighbors(params, c.data, c.n, c.labels, c.n_labels, c.L, c.S, c.features,
                                    c.index, c.cache, &c.model->dmlknn, c.label_selection, c.k,
                                    true, c.subspace);
}
// c.instance becomes the cache row, so a negative value leads to a distance search even when a
// cache is given.
void ClassifyDMLkNNMethod(const GlobalParameters *params, const MLMethodRow &,
                          const MLClassifyCall &c) {
  DMultiLabelkNearestNeighbors(params, c.x, c.train_data, c.n_train, c.train_labels2,
                               c.train_n_labels2, c.L, c.predicted, c.n_predicted, c.S, c.scores,
                               c.features, c.x_index, c.train_index, c.cache, c.instance,
                               &c.model->dmlknn, c.label_selection, c.subspace);
}
void FreeDMLkNNMethod(GlobalParameters *, const MLMethodRow &, MLClassifier *model, int, int,
                      int n_train, MLEnsemble *) {
  FreeDMLkNN(&model->dmlknn, n_train);
}

}  // namespace

const MLMethodFamily kDMLkNNMethods = {
    "DML-kNN",        TrainDMLkNNMethod,          ClassifyDMLkNNMethod,
    FreeDMLkNNMethod, ML_BIPARTITION_AND_RANKING, kNoRefusal};
