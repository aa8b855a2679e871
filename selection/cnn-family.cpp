// Condensed nearest neighbour family.
//
// Hart's condensed nearest neighbour rule (P. E. Hart, "The condensed nearest
// neighbor rule", IEEE Trans. Information Theory 14, 1968) keeps a subset that
// classifies the training set by 1-NN; Tomek links (I. Tomek, "Two modifications
// of CNN", IEEE Trans. SMC 6, 1976) are pairs of mutual-class-border instances;
// one-sided selection (Kubat and Matwin, 1997) removes the majority ends of those
// links before condensing; the reduced nearest neighbour rule (Gates, 1972)
// removes from a condensed set every copy whose absence costs no training
// instance its correct class.
#include "selection/cnn-family.h"

#include <cstdio>
#include <vector>

#include "core/error.h"
#include "core/random.h"
#include "single/knn-votes.h"

namespace {

// The k-NN vote of instance i over the selection S (unweighted, no divisors);
// `neighbours` (k ints) receives the slots.
int VoteOverSelection(int i, const int *S, int n, int *neighbours, const int *labels, int k,
                      int **neighbors_cache, double **data, int n_features, int n_classes,
                      bool weighted, const double *divisors, int **index, const int *subspace) {
  return kNearestNeighbourCache(i, S, n, neighbours, labels, k, neighbors_cache, data, n_features,
                                n_classes, weighted, divisors, nullptr, index, subspace);
}

// The fraction of all n instances whose vote over S equals their label.
double SelectionAccuracy(const GlobalParameters *params, const int *S, double **data, int n,
                         const int *labels, int n_features, int n_classes, int **neighbors_cache,
                         int **index, const int *subspace, const double *r) {
  const int k = params->k_nn_k;
  std::vector<int> neighbours(k > 0 ? k : 1);
  int right = 0;
  for (int j = 0; j < n; j++)
    if (VoteOverSelection(j, S, n, neighbours.data(), labels, k, neighbors_cache, data,
                          n_features, n_classes, params->k_nn_with_weighted_votes, r, index,
                          subspace) == labels[j])
      right++;
  return n > 0 ? static_cast<double>(right) / n : 0.0;
}

// True when every instance j = 0 .. n - 1 is voted its own label over S; stops at
// the first wrong vote.
bool EveryVoteRight(const GlobalParameters *params, const int *S, double **data, int n,
                    const int *labels, int n_features, int n_classes, int **neighbors_cache,
                    int **index, const int *subspace, const double *r, int *neighbours) {
  for (int j = 0; j < n; j++)
    if (VoteOverSelection(j, S, n, neighbours, labels, params->k_nn_k, neighbors_cache, data,
                          n_features, n_classes, params->k_nn_with_weighted_votes, r, index,
                          subspace) != labels[j])
      return false;
  return true;
}

}  // namespace

// ---- Interfaces ------------------------------------------------------------------

int CondensedNearestNeighborRule(int *S, double **data, int n, const int *labels, int n_features,
                                 bool keep_class, int c, int **neighbors_cache, const char *mask,
                                 int k, int n_classes, int **index, const int *subspace) {
  if (k != 1) OnErrorExit(kInvalidArguments, "CNN is for k = 1");
  for (int i = 0; i < n; i++) S[i] = 0;
  if (n <= 0) return 0;

  if (keep_class) {
    int others = 0;
    for (int i = 0; i < n; i++) {
      if (labels[i] == c)
        S[i] = 1;
      else
        others++;
    }
    if (others == 0) return n;  // every instance is of class c and already selected
    int drawn;
    do {
      drawn = RandomIndex(0, n);
    } while (labels[drawn] == c);
    S[drawn] = 1;
  } else {
    S[RandomIndex(0, n)] = 1;
  }

  int neighbour = -1;
  auto add_if_misclassified = [&](int i) {
    if (S[i] != 0) return;
    if (VoteOverSelection(i, S, n, &neighbour, labels, 1, neighbors_cache, data, n_features,
                          n_classes, false, nullptr, index, subspace) != labels[i])
      S[i] = 1;
  };
  if (!mask) {
    for (int i = 0; i < n; i++) add_if_misclassified(i);
  } else {
    int *list;
    ALLOCATE(list, n);
    int m = 0;
    for (int i = 0; i < n; i++)
      if (mask[i]) list[m++] = i;
    RandomizeVector(list, m);
    for (int t = 0; t < m; t++) add_if_misclassified(list[t]);
    FREE(list);
  }

  int selected = 0;
  for (int i = 0; i < n; i++)
    if (S[i] == 1) selected++;
  return selected;
}

void GetTomekLinks(int *S, double **data, int n, const int *labels, int n_features, int *origin,
                   int *dest, int *n_links, int n_classes, int **index, int **neighbors_cache) {
  *n_links = 0;
  for (int i = 0; i < n; i++) {
    if (S[i] == 0) continue;
    S[i] = 0;
    int nearest = -1;
    VoteOverSelection(i, S, n, &nearest, labels, 1, neighbors_cache, data, n_features, n_classes,
                      false, nullptr, index, nullptr);
    S[i] = 1;
    // A lone selected instance finds nobody and forms no link.
    if (nearest >= 0 && labels[nearest] != labels[i]) {
      origin[*n_links] = i;
      dest[*n_links] = nearest;
      (*n_links)++;
    }
  }
}

int CNNAndTomekLinks(int *S, double **data, int n, const int *labels, int n_features, int c,
                     int k, int n_classes, int **index) {
  if (k != 1) OnErrorExit(kInvalidArguments, "CNN is for k = 1");
  int count = CondensedNearestNeighborRule(S, data, n, labels, n_features, true, c, nullptr,
                                           nullptr, 1, n_classes, index, nullptr);
  int *origin, *dest;
  ALLOCATE(origin, 2 * count);
  ALLOCATE(dest, 2 * count);
  int n_links = 0;
  GetTomekLinks(S, data, n, labels, n_features, origin, dest, &n_links, n_classes, index,
                nullptr);
  for (int t = 0; t < n_links; t++) {
    const int end = labels[origin[t]] == c ? dest[t] : origin[t];
    if (S[end] != 0) {
      S[end] = 0;
      count--;
    }
  }
  FREE(origin);
  FREE(dest);
  return count;
}

int OneSidedSelection(int *S, double **data, int n, const int *labels, int n_features, int c,
                      int k, int n_classes, int **index, int **neighbors_cache,
                      bool keep_selection) {
  if (n_classes != 2) OnErrorExit(kInvalidArguments, "OSS only available for 2-class problems");
  if (!keep_selection)
    for (int i = 0; i < n; i++) S[i] = 1;
  int *origin, *dest;
  ALLOCATE(origin, 2 * n);
  ALLOCATE(dest, 2 * n);
  int n_links = 0;
  GetTomekLinks(S, data, n, labels, n_features, origin, dest, &n_links, n_classes, index,
                neighbors_cache);
  for (int t = 0; t < n_links; t++) {
    const int end = labels[origin[t]] == c ? dest[t] : origin[t];
    S[end] = 0;
  }
  char *consider_list;
  ALLOCATE(consider_list, n);
  for (int i = 0; i < n; i++) consider_list[i] = S[i] != 0 ? 1 : 0;
  const int count = CondensedNearestNeighborRule(S, data, n, labels, n_features, true, c,
                                                 neighbors_cache, consider_list, k, 2, index,
                                                 nullptr);
  FREE(consider_list);
  FREE(origin);
  FREE(dest);
  return count;
}

int ReducedNearestNeighbor(const GlobalParameters *params, int *S, double **data, int n,
                           const int *labels, int passes, int n_features, int n_classes,
                           int **neighbors_cache, int **index, const int *subspace) {
  if (n <= 0) return 0;
  const int k = params->k_nn_k;
  const bool weighted = params->k_nn_with_weighted_votes;
  double *r;
  ALLOCATE(r, n);
  for (int i = 0; i < n; i++) r[i] = 1.0;
  std::vector<int> neighbours(k > 0 ? k : 1);

  // Condensing: an instance voted wrong gains a copy (up to p copies in pass p)
  // and the scan starts again, as an addition may spoil earlier votes.
  for (int i = 0; i < n; i++) S[i] = 0;
  S[0] = 1;
  int selected = 1;
  for (int p = 1; p <= passes; p++) {
    int j = 0;
    while (j < n) {
      if (S[j] >= p) {
        j++;
      } else if (VoteOverSelection(j, S, n, neighbours.data(), labels, k, neighbors_cache, data,
                                   n_features, n_classes, weighted, r, index,
                                   subspace) == labels[j]) {
        j++;
      } else {
        if (S[j] == 0) selected++;
        S[j]++;
        j = 1;
      }
    }
  }

  if (params->verbose >= 2) {
    int multiple = 0;
    for (int i = 0; i < n; i++)
      if (S[i] > 1) multiple++;
    fprintf(params->output_file, "CNN removed %4d instances out of %4d\n", n - selected, n);
    fprintf(params->output_file, "Multiple selected instances by CNN: %d of %d selected\n",
            multiple, selected);
    fprintf(params->output_file, "Accuracy after CNN: %lf\n",
            SelectionAccuracy(params, S, data, n, labels, n_features, n_classes, neighbors_cache,
                              index, subspace, r));
  }

  // Reduction: take copies away one at a time while the whole set stays right.
  for (int q = 0; q < n; q++) {
    while (S[q] > 0) {
      S[q]--;
      if (!EveryVoteRight(params, S, data, n, labels, n_features, n_classes, neighbors_cache,
                          index, subspace, r, neighbours.data())) {
        S[q]++;
        break;
      }
    }
  }

  int result = 0;
  for (int i = 0; i < n; i++)
    if (S[i] != 0) result++;
  if (params->verbose >= 2) {
    fprintf(params->output_file, "Accuracy after RNN: %lf\n",
            SelectionAccuracy(params, S, data, n, labels, n_features, n_classes, neighbors_cache,
                              index, subspace, r));
    fprintf(params->output_file, "RNN removed %4d instances out of %4d\n", selected - result,
            selected);
  }
  FREE(r);
  return result;
}
