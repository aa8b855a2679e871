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
#include <memory>
#include <vector>

#include "core/dataset-search.h"
#include "core/distance.h"
#include "core/error.h"
#include "core/matrix.h"
#include "core/names.h"
#include "core/parameters.h"
#include "core/vector.h"
#include "multilabel/ml-method-family.h"
#include "single/knn-blocks.h"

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

bool SelectedByAnyLabel(int **label_selection, int L, int i) {
  return !NullColumn(label_selection, L, i);
}

// One search without cache: the query, the training set, who may be a neighbour
// and the instance left out (-1 for none).
struct SearchQuery {
  const double *x;
  double **data;
  int n;
  int **in_index;
  int n_features;
  const int *x_index;
  const int *S;
  int **label_selection;
  int L;
  const int *subspace;
  int exclude;

  bool Admissible(int i) const {
    if (i == exclude) return false;
    if (label_selection != nullptr) return SelectedByAnyLabel(label_selection, L, i);
    return S == nullptr || S[i] >= 1;
  }
  double Distance(int i) const {
    return EuclideanDistanceSparseDataSubspace(
        x, data[i], n_features, x_index, in_index != nullptr ? in_index[i] : nullptr, subspace);
  }
};

// The candidates of a search as (instance, distance) pairs, in the order of
// CloserCandidate, sorted lazily: the first `needed` entries are put in order at
// once, the rest only when a walk reaches them. Almost every walk stops within k
// entries, so sorting all n candidates for each of the n training instances would
// dominate training.
//
// Within an open block (single/knn-blocks.h) the list holds only the instances
// that can be among the first `depth` of the full list; its first `exact` entries
// are then those of the full list, and a walk that goes further makes the full
// list (Has).
struct CandidateList {
  const SearchQuery *query = nullptr;
  IndexValue *rank = nullptr;
  int count = 0;
  int sorted = 0;
  int exact = 0;
  bool complete = false;

  void Allocate(const SearchQuery *q, const char *variable) {
    query = q;
    rank = static_cast<IndexValue *>(
        AllocateBlock(static_cast<uint32_t>(q->n), sizeof(IndexValue), "main", variable));
  }
  void Add(int i, double d) {
    rank[count].index = i;
    // A NaN distance would break the strict ordering of the sort; it ranks last.
    rank[count].value = std::isnan(d) ? HUGE_VAL : d;
    count++;
  }
  // Every admissible instance.
  void CollectAll() {
    count = sorted = 0;
    for (int i = 0; i < query->n; i++)
      if (query->Admissible(i)) Add(i, query->Distance(i));
    exact = count;
    complete = true;
  }
  // The instances that a block does not rule out for the first `depth` entries of
  // the list, or every admissible instance when no block serves the query.
  // select(block, out) writes the block's candidates into out and returns their
  // count, or -1 when none can be ruled out; `sufficient` says that the caller's
  // walk never needs more than those candidates.
  template <typename Select>
  void Collect(int depth, Select select, bool sufficient) {
    const SearchQuery &q = *query;
    BlockDistances block;
    std::unique_ptr<int[]> candidates;
    int m = -1;
    if (FindBlockDistances(q.x, q.x_index, q.data, q.in_index, q.n, q.n_features, q.subspace,
                           &block)) {
      candidates.reset(new int[q.n]);
      m = select(block, candidates.get());
    }
    if (m < 0) {
      CollectAll();
      return;
    }
    std::unique_ptr<double[]> distance(new double[m > 0 ? m : 1]);
    EuclideanDistancesSparseDataSubspace(q.x, q.data, candidates.get(), m, q.n_features, q.x_index,
                                         q.in_index, q.subspace, distance.get());
    count = sorted = 0;
    for (int c = 0; c < m; c++) Add(candidates[c], distance[c]);
    exact = sufficient ? count : std::min(depth, count);
    complete = sufficient;
  }

  void SortPrefix(int needed) {
    needed = std::min(needed, count);
    if (needed <= sorted) return;
    std::partial_sort(rank + sorted, rank + needed, rank + count, CloserCandidate);
    sorted = needed;
  }
  // True when the list has an entry j; past the exact entries of a block's list it
  // first makes the full list, whose first entries are the same.
  bool Has(int j) {
    if (j < exact) return true;
    if (complete) return false;
    CollectAll();
    return j < count;
  }
  // Entry j (Has(j) true), sorting the remainder once when the walk goes past the
  // sorted prefix.
  const IndexValue &At(int j) {
    if (j >= sorted) {
      std::sort(rank + sorted, rank + count, CloserCandidate);
      sorted = count;
    }
    return rank[j];
  }
  void Release() { FREE(rank); }
};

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

  const SearchQuery query = {x, data, n, in_index, n_features, x_index, S, label_selection, L,
                             subspace, exclude};
  CandidateList list;
  list.Allocate(&query, "rank");
  // Every entry of the walks below fills at least one slot, except an instance
  // admitted through the per-label selection whose S entry is 0: k entries are
  // enough but for that case, where Has makes the full list. Without selections
  // every row but the one left out is admissible: the (k + 1)-th of all rows
  // bounds the k-th of those.
  auto admissible = [&](int i) { return query.Admissible(i); };
  list.Collect(
      k,
      [&](const BlockDistances &block, int *out) {
        if (S == nullptr && label_selection == nullptr) {
          const int depth = exclude >= 0 && exclude < n ? k + 1 : k;
          return NearestCandidates(block, depth, [](int) { return true; }, admissible, out);
        }
        return NearestCandidates(block, k, admissible, admissible, out);
      },
      false);
  list.SortPrefix(k);
  if (local_k) {
    if (S != nullptr) {
      int total = 0;
      for (int j = 0; total < k && filled < k && list.Has(j); j++) {
        const int b = list.At(j).index;
        out[filled++] = b;
        total += std::max(S[b], 0);
      }
    } else {
      for (int j = 0; filled < k && list.Has(j); j++) out[filled++] = list.At(j).index;
    }
  } else {
    for (int j = 0; filled < k && list.Has(j); j++) {
      const int b = list.At(j).index;
      if (S != nullptr) {
        // An instance admitted only through the per-label selection fills no slot.
        for (int c = 0; c < S[b] && filled < k; c++) out[filled++] = b;
      } else {
        out[filled++] = b;
      }
    }
  }
  list.Release();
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
  const SearchQuery query = {x,       data,    n, in_index, n_features, x_index, nullptr,
                             label_selection, L, subspace, exclude};
  CandidateList list;
  if (cache == nullptr) {
    list.Allocate(&query, "r");
    // Label l's walk takes its first kl instances selected for l, each filling at
    // least one slot: the candidates within the largest of the per-label
    // thresholds hold all of them.
    list.Collect(
        0,
        [&](const BlockDistances &block, int *out) {
          double threshold = -HUGE_VAL;
          for (int l = 0; l < L && threshold < HUGE_VAL; l++) {
            const int kl = ks != nullptr ? ks[l] : k;
            if (kl <= 0) continue;
            const double t = DepthApproximation(
                block, kl, [&](int i) { return i != exclude && label_selection[l][i] != 0; });
            threshold = std::max(threshold, CandidateThreshold(block, t));
          }
          if (!(threshold < HUGE_VAL)) return -1;
          return CollectBlockCandidates(
              block, threshold, [&](int i) { return query.Admissible(i); }, out);
        },
        true);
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
  if (cache == nullptr) list.Release();
}

// Runs search(i) for every training instance i, in parallel. Without a cache the
// searches go through blocks of training instances, which compute their distances
// together (single/knn-blocks.h); with one they only walk its rows.
template <typename Search>
void ForEachTrainingSearch(double **data, int n, int **in_index, int n_features, int **cache,
                           Search search) {
  if (cache == nullptr) {
    ForEachQueryInBlocks(data, in_index, n, data, in_index, n, n_features, search);
    return;
  }
#pragma omp parallel for schedule(dynamic, 1)
  for (int i = 0; i < n; i++) search(i);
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

// Calls visit(l) for every label l in 0 .. L - 1 that LabelInList finds in the
// list: the entries greater than every entry before them.
template <typename Visit>
void ForEachListedLabel(const int *list, int count, int L, Visit visit) {
  int top = 0;  // the largest entry so far
  for (int m = 0; m < count; m++) {
    if (m > 0 && list[m] <= top) continue;
    top = list[m];
    if (top >= 0 && top < L) visit(top);
  }
}

// The posterior tables of every label from one pass over the instances that S
// keeps: for each, the number of its first ks[l] (k without ks) neighbours holding
// each label l, counted as the per-label loop does (LabelInList), then one table
// entry per label.
void CountHoldersPerInstance(int **neighbours, int n, int k, const int *ks, int **labels,
                             const int *n_labels, int L, const int *S, double s, double **post_0,
                             double **post_1) {
  const size_t width = static_cast<size_t>(k) + 1;
  std::vector<int> c1(static_cast<size_t>(L) * width, 0), c0(static_cast<size_t>(L) * width, 0);
  std::vector<int> held(L), own(L);
  for (int i = 0; i < n; i++) {
    if (S != nullptr && S[i] <= 0) continue;
    std::fill(held.begin(), held.end(), 0);
    std::fill(own.begin(), own.end(), 0);
    for (int j = 0; j < k; j++) {
      const int b = neighbours[i][j];
      if (b == kNoInstance) continue;
      ForEachListedLabel(labels[b], n_labels[b], L, [&](int l) {
        if (ks == nullptr || j < ks[l]) held[l]++;
      });
    }
    ForEachListedLabel(labels[i], n_labels[i], L, [&](int l) { own[l] = 1; });
    for (int l = 0; l < L; l++) (own[l] ? c1 : c0)[l * width + held[l]]++;
  }
  for (int l = 0; l < L; l++) {
    const int kl = ks != nullptr ? ks[l] : k;
    SmoothedTable(&c1[l * width], kl, s, post_1[l]);
    SmoothedTable(&c0[l * width], kl, s, post_0[l]);
  }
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
    // Each search fills its own plane of the matrix.
    ForEachTrainingSearch(data, n, in_index, n_features, cache, [&](int i) {
      SearchNeighborsPerLabel(data[i], data, n, in_index, n_features,
                              in_index != nullptr ? in_index[i] : nullptr, kmax, neighbours[i], L,
                              cache, i, label_selection, ks, subspace, i);
    });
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
    // Each search fills its own row and only reads the training set.
    ForEachTrainingSearch(data, n, in_index, n_features, cache, [&](int i) {
      SearchNeighbors(data[i], data, n, in_index, n_features,
                      in_index != nullptr ? in_index[i] : nullptr, kmax, neighbours[i], S, cache,
                      i, local_k, label_selection, L, subspace, i);
    });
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
    ForEachTrainingSearch(data, n, in_index, n_features, cache, [&](int i) {
      if (S != nullptr && S[i] <= 0) return;
      SearchNeighbors(data[i], data, n, in_index, n_features,
                      in_index != nullptr ? in_index[i] : nullptr, kmax, neighbours[i], S, cache,
                      i, local_k, nullptr, L, subspace, i);
    });
    CountHoldersPerInstance(neighbours, n, kmax, ks, labels, n_labels, L, S, s, post_0, post_1);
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
