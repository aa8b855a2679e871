// ML-kNN (Zhang and Zhou, "ML-KNN: A lazy learning approach to multi-label
// learning", Pattern Recognition 40(7), 2007).
//
// For every label l the method learns a smoothed prior P(l) = (s + c_l) / (2s + n)
// and two posterior tables over the number j of label-holding instances among the
// k nearest neighbours: post_1[l][j] = P(j | l relevant), post_0[l][j] = P(j | l
// not relevant), each (s + c[j]) / (s (k + 1) + sum c). A query whose neighbours
// hold l c times gets l when P(l) post_1[l][c] > (1 - P(l)) post_0[l][c], and the
// score P(l) post_1[l][c] / (P(l) post_1[l][c] + (1 - P(l)) post_0[l][c]).
//
// The tables are built on the k nearest *other* training instances of every
// training instance: counting an instance among its own neighbours would make
// every training instance vote for its own labels and bias post_1 towards high
// counts, which is not the method.
#include "multilabel/mlknn.h"

#include <algorithm>
#include <cmath>

#include "core/dataset-search.h"
#include "core/distance.h"
#include "core/error.h"
#include "core/matrix.h"
#include "core/names.h"
#include "core/parameters.h"
#include "core/vector.h"
#include "multilabel/ml-method-family.h"

namespace {

constexpr int kNoInstance = -1;

// True when the local-k reading of a multi-selection is on: an instance selected
// c times stands once in a neighbour list but uses c of the k places.
bool LocalKFlag(const GlobalParameters *params) {
  return params->multi_selection_of_instances && params->multi_selection_of_instances_as_local_k;
}

// Candidate order of the searches: ascending distance, then ascending instance
// number, so the result equals a stable sort of the candidates in instance order.
bool CloserCandidate(const IndexValue &a, const IndexValue &b) {
  if (a.value != b.value) return a.value < b.value;
  return a.index < b.index;
}

// A candidate list of (instance, distance) pairs that is sorted lazily: the first
// `needed` entries are put in order at once, the rest only when a walk reaches
// them. Almost every walk stops within k entries, so sorting all n candidates for
// each of the n training instances would dominate training.
struct CandidateList {
  IndexValue *rank = nullptr;
  int count = 0;
  int sorted = 0;

  void SortPrefix(int needed) {
    needed = std::min(needed, count);
    if (needed <= sorted) return;
    std::partial_sort(rank + sorted, rank + needed, rank + count, CloserCandidate);
    sorted = needed;
  }
  // Entry j, sorting the remainder once when the walk goes past the sorted prefix.
  const IndexValue &At(int j) {
    if (j >= sorted) {
      std::sort(rank + sorted, rank + count, CloserCandidate);
      sorted = count;
    }
    return rank[j];
  }
};

bool SelectedByAnyLabel(int **label_selection, int L, int i) {
  return !NullColumn(label_selection, L, i);
}

// Collects the admissible candidates of a search without cache with their
// distances to x. The pair array is allocated here and freed by the caller.
void CollectCandidates(const double *x, double **data, int n, int **in_index, int n_features,
                       const int *x_index, const int *S, int **label_selection, int L,
                       const int *subspace, int exclude, const char *variable,
                       CandidateList *list) {
  list->rank = static_cast<IndexValue *>(AllocateBlock(static_cast<uint32_t>(n),
                                                       sizeof(IndexValue), "main", variable));
  list->count = 0;
  list->sorted = 0;
  for (int i = 0; i < n; i++) {
    if (i == exclude) continue;
    if (label_selection != nullptr) {
      if (!SelectedByAnyLabel(label_selection, L, i)) continue;
    } else if (S != nullptr && S[i] < 1) {
      continue;
    }
    double d = EuclideanDistanceSparseDataSubspace(
        x, data[i], n_features, x_index, in_index != nullptr ? in_index[i] : nullptr, subspace);
    // A NaN distance would break the strict ordering of the sort; it ranks last.
    if (std::isnan(d)) d = HUGE_VAL;
    list->rank[list->count].index = i;
    list->rank[list->count].value = d;
    list->count++;
  }
}

// The search of GetkNeighborsForML with one training instance left out
// (exclude = -1 leaves none out). Training passes the instance itself so that the
// posterior tables are built on its neighbours, never on itself.
void SearchNeighbors(const double *x, double **data, int n, int **in_index, int n_features,
                     const int *x_index, int k, int *out, const int *S, int **cache, int row,
                     bool local_k, int **label_selection, int L, const int *subspace,
                     int exclude) {
  for (int j = 0; j < k; j++) out[j] = kNoInstance;
  if (k <= 0) return;
  int filled = 0;

  if (cache != nullptr) {
    const int *order = cache[row];
    if (S == nullptr && label_selection == nullptr) {
      for (int j = 0; j < n && filled < k; j++) {
        if (order[j] == exclude && exclude != kNoInstance) continue;
        out[filled++] = order[j];
      }
    } else if (label_selection == nullptr) {
      int total = 0;
      for (int j = 0; j < n && filled < k; j++) {
        const int b = order[j];
        if (b == kNoInstance || b == exclude || S[b] <= 0) continue;
        if (local_k) {
          out[filled++] = b;
          total += S[b];
          if (total >= k) break;
        } else {
          for (int c = 0; c < S[b] && filled < k; c++) out[filled++] = b;
        }
      }
    } else {
      for (int j = 0; j < n && filled < k; j++) {
        const int b = order[j];
        if (b == kNoInstance || b == exclude) continue;
        if (SelectedByAnyLabel(label_selection, L, b)) out[filled++] = b;
      }
    }
    return;
  }

  CandidateList list;
  CollectCandidates(x, data, n, in_index, n_features, x_index, S, label_selection, L, subspace,
                    exclude, "rank", &list);
  list.SortPrefix(k);
  if (local_k) {
    if (S != nullptr) {
      int total = 0;
      for (int j = 0; j < list.count && total < k && filled < k; j++) {
        const int b = list.At(j).index;
        out[filled++] = b;
        total += std::max(S[b], 0);
      }
    } else {
      for (int j = 0; j < list.count && filled < k; j++) out[filled++] = list.At(j).index;
    }
  } else {
    for (int j = 0; j < list.count && filled < k; j++) {
      const int b = list.At(j).index;
      if (S != nullptr) {
        // An instance admitted only through the per-label selection fills no slot.
        for (int c = 0; c < S[b] && filled < k; c++) out[filled++] = b;
      } else {
        out[filled++] = b;
      }
    }
  }
  FREE(list.rank);
}

// Fills out[l] with the neighbours of label l; see
// GetkNeighborsForMLWithSelectionPerLabel. `exclude` as in SearchNeighbors.
void SearchNeighborsPerLabel(const double *x, double **data, int n, int **in_index,
                             int n_features, const int *x_index, int k, int **out, int L,
                             int **cache, int row, int **label_selection, const int *ks,
                             const int *subspace, int exclude) {
  for (int l = 0; l < L; l++) {
    const int kl = ks != nullptr ? ks[l] : k;
    for (int j = 0; j < kl; j++) out[l][j] = kNoInstance;
  }
  CandidateList list;
  if (cache == nullptr) {
    CollectCandidates(x, data, n, in_index, n_features, x_index, nullptr, label_selection, L,
                      subspace, exclude, "r", &list);
  }
  const int length = cache != nullptr ? n : list.count;
  for (int l = 0; l < L; l++) {
    const int kl = ks != nullptr ? ks[l] : k;
    int filled = 0;
    for (int j = 0; j < length && filled < kl; j++) {
      const int b = cache != nullptr ? cache[row][j] : list.At(j).index;
      if (b == kNoInstance || b == exclude) continue;
      const int weight = std::abs(label_selection[l][b]);
      for (int c = 0; c < weight && filled < kl; c++) out[l][filled++] = b;
    }
  }
  if (cache == nullptr) FREE(list.rank);
}

int LargestK(int k, const int *ks, int L) {
  if (ks == nullptr) return k;
  int kmax = 0;
  for (int l = 0; l < L; l++) kmax = std::max(kmax, ks[l]);
  return kmax;
}

// (s + c[j]) / (s (kl + 1) + sum of c[0..kl]) for j = 0..kl.
void SmoothedTable(const int *c, int kl, double s, double *table) {
  double total = 0.0;
  for (int m = 0; m <= kl; m++) total += c[m];
  for (int j = 0; j <= kl; j++) table[j] = (s + c[j]) / (s * (kl + 1) + total);
}

// Counts the places that label l's selected neighbours holding l take in the
// slots of one neighbour list (the shared-neighbours form with a per-label
// selection): a holder adds min(|weight|, places left), a non-holder uses places.
int WeightedHolderCount(const int *neighbours, int kl, int **labels, const int *n_labels,
                        int **label_selection, int l) {
  int count = 0, filled = 0;
  for (int j = 0; j < kl && filled < kl; j++) {
    const int b = neighbours[j];
    if (b == kNoInstance || label_selection[l][b] == 0) continue;
    const int weight = std::abs(label_selection[l][b]);
    if (LabelInList(l, labels[b], n_labels[b])) {
      const int w = std::min(weight, kl - filled);
      count += w;
      filled += w;
    } else {
      filled += weight;
    }
  }
  return count;
}

}  // namespace

// ---------------------------------------------------------------------------
// Neighbour searches
// ---------------------------------------------------------------------------

bool NullColumn(int **matrix, int rows, int index) {
  for (int r = 0; r < rows; r++) {
    if (matrix[r][index] != 0) return false;
  }
  return true;
}

void GetkNeighborsForML(const double *x, double **data, int n, int **in_index, int n_features,
                        const int *x_index, int k, int *out, const int *S, int **cache, int row,
                        bool local_k, int **label_selection, int L, const int *partition,
                        int cluster, const int *subspace) {
  if (partition != nullptr) {
    // The cluster-restricted search belongs to the locally adaptive methods,
    // which are not part of this build yet.
    (void)cluster;
    OnErrorExit(kNotYetImplemented, "GetkNeighborsForMLWithPartition");
  }
  SearchNeighbors(x, data, n, in_index, n_features, x_index, k, out, S, cache, row, local_k,
                  label_selection, L, subspace, kNoInstance);
}

void GetkNeighborsForMLWithSelectionPerLabel(const double *x, double **data, int n,
                                             int **in_index, int n_features, const int *x_index,
                                             int k, int **out, int L, int **cache, int row,
                                             int **label_selection, const int *ks,
                                             const int *subspace) {
  SearchNeighborsPerLabel(x, data, n, in_index, n_features, x_index, k, out, L, cache, row,
                          label_selection, ks, subspace, kNoInstance);
}

// ---------------------------------------------------------------------------
// Model record
// ---------------------------------------------------------------------------

void CreateMLkNNClassifier(MLkNNClassifier *mlknn, int L, int k) {
  mlknn->k = k;
  ALLOCATE(mlknn->prior, L);
  ALLOCATE(mlknn->post_0, L);
  ALLOCATE(mlknn->post_1, L);
  for (int i = 0; i < L; i++) {
    ALLOCATE(mlknn->post_0[i], k + 1);
    ALLOCATE(mlknn->post_1[i], k + 1);
  }
}

void FreeMLkNN(MLkNNClassifier *mlknn, int L) {
  FREE(mlknn->prior);
  for (int i = 0; i < L; i++) {
    FREE(mlknn->post_0[i]);
    FREE(mlknn->post_1[i]);
  }
  FREE(mlknn->post_0);
  FREE(mlknn->post_1);
}

// ---------------------------------------------------------------------------
// Training
// ---------------------------------------------------------------------------

void ComputePriorProbabilities(const GlobalParameters *params, double *prior, int n, const int *S,
                               int **label_selection, const int *n_labels, int **labels, int L) {
  const double s = params->ml_knn_s;
  if (label_selection != nullptr) {
    int *actual_instances;
    ALLOCATE(actual_instances, L);
    for (int l = 0; l < L; l++) {
      actual_instances[l] = 0;
      prior[l] = 0.0;
    }
    for (int l = 0; l < L; l++) {
      for (int i = 0; i < n; i++) actual_instances[l] += std::abs(label_selection[l][i]);
    }
    for (int i = 0; i < n; i++) {
      for (int j = 0; j < n_labels[i]; j++) {
        const int l = labels[i][j];
        prior[l] += std::abs(label_selection[l][i]);
      }
    }
    for (int l = 0; l < L; l++) prior[l] = (s + prior[l]) / (2.0 * s + actual_instances[l]);
    FREE(actual_instances);
    return;
  }
  double total = 0.0;
  for (int l = 0; l < L; l++) prior[l] = 0.0;
  for (int i = 0; i < n; i++) {
    double weight = 1.0;
    if (S != nullptr) {
      if (S[i] <= 0) continue;
      weight = S[i];
    }
    total += weight;
    for (int j = 0; j < n_labels[i]; j++) prior[labels[i][j]] += weight;
  }
  for (int l = 0; l < L; l++) prior[l] = (s + prior[l]) / (2.0 * s + total);
}

void ComputePosteriorProbabilities(const GlobalParameters *params, double **data, int n,
                                   int **labels, const int *n_labels, int k, double s, int L,
                                   const int *S, int n_features, int **in_index, double **post_0,
                                   double **post_1, int **cache, int **label_selection,
                                   const int *ks, const int *partition, int cluster,
                                   const int *subspace) {
  const int kmax = LargestK(k, ks, L);
  if (label_selection != nullptr && S != nullptr) {
    OnErrorExit(kUnexpectedResult,
                "ML instance selection and per-label instance selection are incompatible");
  }
  const bool same_neighbours =
      label_selection != nullptr && params->ml_instance_selection_per_label_with_the_same_neighbors;
  if (same_neighbours && partition != nullptr) {
    OnErrorExit(kNotYetImplemented, "Instance selection per label same neighbors with LAMNL-kNN");
  }
  if (partition != nullptr) {
    (void)cluster;
    OnErrorExit(kNotYetImplemented, "GetkNeighborsForMLWithPartition");
  }
  const bool local_k = LocalKFlag(params);
  const int width = std::max(kmax, 1);

  int *c1, *c0;
  ALLOCATE(c1, kmax + 1);
  ALLOCATE(c0, kmax + 1);

  if (same_neighbours) {
    int ***neighbours;
    Allocate3DIntegerMatrix(&neighbours, n, L, width);
    // Each iteration fills its own plane of the matrix.
#pragma omp parallel for schedule(dynamic, 1)
    for (int i = 0; i < n; i++) {
      SearchNeighborsPerLabel(data[i], data, n, in_index, n_features,
                              in_index != nullptr ? in_index[i] : nullptr, kmax, neighbours[i], L,
                              cache, i, label_selection, ks, subspace, i);
    }
    for (int l = 0; l < L; l++) {
      const int kl = ks != nullptr ? ks[l] : kmax;
      for (int j = 0; j <= kl; j++) c1[j] = c0[j] = 0;
      for (int i = 0; i < n; i++) {
        int count = 0;
        for (int j = 0; j < kl; j++) {
          const int b = neighbours[i][l][j];
          if (b != kNoInstance && label_selection[l][b] != 0 &&
              LabelInList(l, labels[b], n_labels[b])) {
            count++;
          }
        }
        if (LabelInList(l, labels[i], n_labels[i])) {
          c1[count]++;
        } else {
          c0[count]++;
        }
      }
      SmoothedTable(c1, kl, s, post_1[l]);
      SmoothedTable(c0, kl, s, post_0[l]);
    }
    Free3DIntegerMatrix(&neighbours, n, L);
  } else if (label_selection != nullptr) {
    int **neighbours;
    AllocateIntegerMatrix(&neighbours, n, width);
    // Each iteration fills its own row; the searches only read the training set.
#pragma omp parallel for schedule(dynamic, 1)
    for (int i = 0; i < n; i++) {
      SearchNeighbors(data[i], data, n, in_index, n_features,
                      in_index != nullptr ? in_index[i] : nullptr, kmax, neighbours[i], S, cache,
                      i, local_k, label_selection, L, subspace, i);
    }
    for (int l = 0; l < L; l++) {
      const int kl = ks != nullptr ? ks[l] : kmax;
      for (int j = 0; j <= kl; j++) c1[j] = c0[j] = 0;
      for (int i = 0; i < n; i++) {
        const int count =
            WeightedHolderCount(neighbours[i], kl, labels, n_labels, label_selection, l);
        if (LabelInList(l, labels[i], n_labels[i])) {
          c1[count]++;
        } else {
          c0[count]++;
        }
      }
      SmoothedTable(c1, kl, s, post_1[l]);
      SmoothedTable(c0, kl, s, post_0[l]);
    }
    FreeIntegerMatrix(&neighbours, n);
  } else {
    // The posterior counts read only the instances the selection keeps, so only
    // their neighbours are searched; each neighbour list is read once, through its
    // members' label lists, instead of once per label.
    int **neighbours;
    AllocateIntegerMatrix(&neighbours, n, width);
#pragma omp parallel for schedule(dynamic, 1)
    for (int i = 0; i < n; i++) {
      if (S != nullptr && S[i] <= 0) continue;
      SearchNeighbors(data[i], data, n, in_index, n_features,
                      in_index != nullptr ? in_index[i] : nullptr, kmax, neighbours[i], S, cache,
                      i, local_k, nullptr, L, subspace, i);
    }
    int **table1, **table0;
    AllocateIntegerMatrix(&table1, L, kmax + 1);
    AllocateIntegerMatrix(&table0, L, kmax + 1);
    ZeroIntegerMatrix(table1, L, kmax + 1);
    ZeroIntegerMatrix(table0, L, kmax + 1);
    int *held, *holds;
    ALLOCATE(held, L);
    ALLOCATE(holds, L);
    for (int l = 0; l < L; l++) holds[l] = 0;
    for (int i = 0; i < n; i++) {
      if (S != nullptr && S[i] <= 0) continue;
      for (int l = 0; l < L; l++) held[l] = 0;
      for (int j = 0; j < kmax; j++) {
        const int b = neighbours[i][j];
        if (b == kNoInstance) continue;
        for (int m = 0; m < n_labels[b]; m++) {
          const int l = labels[b][m];
          if (ks == nullptr || j < ks[l]) held[l]++;
        }
      }
      for (int m = 0; m < n_labels[i]; m++) holds[labels[i][m]] = 1;
      for (int l = 0; l < L; l++) {
        if (holds[l]) {
          table1[l][held[l]]++;
        } else {
          table0[l][held[l]]++;
        }
      }
      for (int m = 0; m < n_labels[i]; m++) holds[labels[i][m]] = 0;
    }
    for (int l = 0; l < L; l++) {
      const int kl = ks != nullptr ? ks[l] : kmax;
      SmoothedTable(table1[l], kl, s, post_1[l]);
      SmoothedTable(table0[l], kl, s, post_0[l]);
    }
    FREE(held);
    FREE(holds);
    FreeIntegerMatrix(&table1, L);
    FreeIntegerMatrix(&table0, L);
    FreeIntegerMatrix(&neighbours, n);
  }
  FREE(c1);
  FREE(c0);
}

void TrainMultiLabelkNearestNeighbors(const GlobalParameters *params, double **data, int n,
                                      int **labels, const int *n_labels, int L, const int *S,
                                      int n_features, int **in_index, int **cache,
                                      MLkNNClassifier *mlknn, int **label_selection, int k,
                                      bool create, const int *subspace) {
  if (create) CreateMLkNNClassifier(mlknn, L, k);
  ComputePriorProbabilities(params, mlknn->prior, n, S, label_selection, n_labels, labels, L);
  ComputePosteriorProbabilities(params, data, n, labels, n_labels, mlknn->k, params->ml_knn_s, L,
                                S, n_features, in_index, mlknn->post_0, mlknn->post_1, cache,
                                label_selection, nullptr, nullptr, -1, subspace);
}

// ---------------------------------------------------------------------------
// Classification
// ---------------------------------------------------------------------------

void MultiLabelkNearestNeighbors(const GlobalParameters *params, const double *x, double **data,
                                 int n, int **labels, const int *n_labels, int L, int *out_labels,
                                 int *out_count, const int *S, double *scores, int n_features,
                                 const int *x_index, int **in_index, int **cache, int row,
                                 MLkNNClassifier *mlknn, int **label_selection, const int *ks,
                                 const int *partition, int cluster, const int *subspace) {
  *out_count = 0;
  int k = mlknn->k;
  if (ks != nullptr) {
    k = LargestK(k, ks, L);
    mlknn->k = k;
  }
  const bool local_k = LocalKFlag(params);
  const int width = std::max(k, 1);
  int *count;
  ALLOCATE(count, L);
  for (int l = 0; l < L; l++) count[l] = 0;

  if (label_selection == nullptr) {
    int *neighbours;
    ALLOCATE(neighbours, width);
    GetkNeighborsForML(x, data, n, in_index, n_features, x_index, k, neighbours, S, cache, row,
                       local_k, nullptr, L, partition, cluster, subspace);
    for (int j = 0; j < k; j++) {
      const int b = neighbours[j];
      if (b == kNoInstance) continue;
      for (int m = 0; m < n_labels[b]; m++) {
        const int l = labels[b][m];
        if (ks == nullptr || j < ks[l]) count[l]++;
      }
    }
    FREE(neighbours);
  } else {
    if (subspace != nullptr) {
      OnErrorExit(kNotYetImplemented, "Subspace for partial instance selection");
    }
    if (params->ml_instance_selection_per_label_with_the_same_neighbors) {
      int **neighbours;
      AllocateIntegerMatrix(&neighbours, L, width);
      GetkNeighborsForMLWithSelectionPerLabel(x, data, n, in_index, n_features, x_index, k,
                                              neighbours, L, cache, row, label_selection, ks,
                                              subspace);
      for (int l = 0; l < L; l++) {
        const int kl = ks != nullptr ? ks[l] : k;
        for (int j = 0; j < kl; j++) {
          const int b = neighbours[l][j];
          if (b != kNoInstance && label_selection[l][b] != 0 &&
              LabelInList(l, labels[b], n_labels[b])) {
            count[l]++;
          }
        }
      }
      FreeIntegerMatrix(&neighbours, L);
    } else {
      int *neighbours;
      ALLOCATE(neighbours, width);
      GetkNeighborsForML(x, data, n, in_index, n_features, x_index, k, neighbours, nullptr, cache,
                         row, local_k, label_selection, L, partition, cluster, subspace);
      int *used;
      AllocateOrExit(&used, static_cast<uint32_t>(L), "MultiLabelkNearestNeighbors", "count");
      for (int l = 0; l < L; l++) used[l] = 0;
      for (int j = 0; j < k; j++) {
        const int b = neighbours[j];
        if (b == kNoInstance) continue;
        for (int m = 0; m < n_labels[b]; m++) {
          const int l = labels[b][m];
          if (ks != nullptr && j >= ks[l]) continue;
          if (label_selection[l][b] == 0) continue;
          const int kl = ks != nullptr ? ks[l] : k;
          const int weight = std::abs(label_selection[l][b]);
          for (int c = 0; c < weight && used[l] < kl; c++) {
            count[l]++;
            used[l]++;
          }
        }
      }
      FREE(used);
      FREE(neighbours);
    }
  }

  for (int l = 0; l < L; l++) {
    const int c = count[l];
    const double p1 = mlknn->prior[l] * mlknn->post_1[l][c];
    const double p0 = (1.0 - mlknn->prior[l]) * mlknn->post_0[l][c];
    if (p1 > p0) out_labels[(*out_count)++] = l;
    // Both products vanish only with a smoothing constant of 0 and empty counts;
    // the label then carries no evidence either way.
    scores[l] = (p1 + p0) > 0.0 ? p1 / (p1 + p0) : 0.0;
  }
  NormalizeVector(scores, L);
  FREE(count);
}

// ---- The record of the method table (multilabel/ml-method-family.h) ----

namespace {

void TrainMLkNNMethod(GlobalParameters *params, const MLMethodRow &, const MLTrainingCall &c) {
  TrainMultiLabelkNearestNeighbors(params, c.data, c.n, c.labels, c.n_labels, c.L, c.S, c.features,
                                   c.index, c.cache, &c.model->mlknn, c.label_selection, c.k, true,
                                   c.subspace);
}
void ClassifyMLkNNMethod(const GlobalParameters *params, const MLMethodRow &,
                         const MLClassifyCall &c) {
  // A private copy: the classifier may write k into the record it is given.
  MLkNNClassifier mlknn = c.model->mlknn;
  MultiLabelkNearestNeighbors(params, c.x, c.train_data, c.n_train, c.train_labels,
                              c.train_n_labels, c.L, c.predicted, c.n_predicted, c.S, c.scores,
                              c.features, c.x_index, c.train_index, c.cache, c.instance, &mlknn,
                              c.label_selection, nullptr, nullptr, -1, c.subspace);
}
void FreeMLkNNMethod(GlobalParameters *, const MLMethodRow &, MLClassifier *model, int L, int, int,
                     MLEnsemble *) {
  FreeMLkNN(&model->mlknn, L);
}

}  // namespace

const MLMethodFamily kMLkNNMethods = {
    "ML-kNN",        TrainMLkNNMethod,           ClassifyMLkNNMethod,
    FreeMLkNNMethod, ML_BIPARTITION_AND_RANKING, kNoRefusal};
