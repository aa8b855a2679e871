// Hit-miss network editing, one step and iterated.
#include "selection/hit-miss-network.h"

#include <cstdio>
#include <vector>

#include "core/error.h"
#include "core/matrix.h"
#include "data/sl-common.h"
#include "selection/chc-individual.h"
#include "single/knn-cache.h"

// Builds one row per instance, selected or not, holding for each class the first instance in its
// neighbour row that has that class, is selected in S and is not the instance itself. This is the
// nearest one only if the cache rows run from nearest to farthest, with n entries each. A cell
// stays -1 when the class has no such instance. The caller frees the matrix.
int **HitMissNetwork(int n, int **neighbors_cache, int n_classes, const int *labels, const int *S) {
  int **network = nullptr;
  AllocateIntegerMatrix(&network, n, n_classes);
  for (int i = 0; i < n; i++) {
    for (int c = 0; c < n_classes; c++) network[i][c] = -1;
    int missing = n_classes;
    for (int t = 0; t < n && missing > 0; t++) {
      const int x = neighbors_cache[i][t];
      if (x < 0 || x == i || S[x] == 0) continue;
      const int c = labels[x];
      if (c < 0 || c >= n_classes || network[i][c] != -1) continue;
      network[i][c] = x;
      missing--;
    }
  }
  return network;
}

int HitMissNetworkForEditing(int *S, int n, int **neighbors_cache, int n_classes,
                             const int *labels, double epsilon) {
  int **network = HitMissNetwork(n, neighbors_cache, n_classes, labels, S);
  std::vector<int> hit(n, 0), miss(n, 0), class_count(n_classes, 0), unflagged(n_classes, 0);
  std::vector<char> flag(n, 0);
  // Sizes come from the whole training set, not from the current selection, and labels must lie in
  // 0 .. n_classes - 1 because they index directly.
  for (int i = 0; i < n; i++) class_count[labels[i]]++;
  // An edge i -> x exists only towards x's own class, so it is a hit when i
  // shares that class and a miss otherwise.
  for (int i = 0; i < n; i++)
    for (int c = 0; c < n_classes; c++) {
      const int x = network[i][c];
      if (x < 0) continue;
      if (labels[i] == labels[x])
        hit[x]++;
      else
        miss[x]++;
    }
  FreeIntegerMatrix(&network, n);

  for (int j = 0; j < n; j++) {
    const double p = static_cast<double>(class_count[labels[j]]) / n;
    // Misses are weighted by the class share and hits by the rest. With p = 0.2 and epsilon 0.1, 5
    // misses give 1.1: 1 hit (0.8) is flagged, 2 hits (1.6) are not. A positive epsilon also flags
    // instances that no edge reaches.
    if (miss[j] * p + epsilon > hit[j] * (1.0 - p)) flag[j] = 1;
  }
  // Counted before any flag is cleared, so the rescue below treats all flagged instances of a
  // class alike, whatever their order.
  for (int j = 0; j < n; j++)
    if (!flag[j]) unflagged[labels[j]]++;
  for (int j = 0; j < n; j++)
    if (flag[j] && unflagged[labels[j]] < 4 && hit[j] + miss[j] > 0) flag[j] = 0;
  for (int j = 0; j < n; j++) {
    if (!flag[j]) continue;
    // Integer division: with 5 classes the limit is 2, so 0 or 1 misses clear the flag.
    if (n_classes > 3 && miss[j] < n_classes / 2 && hit[j] + miss[j] > 0) flag[j] = 0;
    if (hit[j] >= 0.25 * class_count[labels[j]]) flag[j] = 0;
  }
  int kept = 0;
  // Instances already out stay out, so repeated calls can only shrink the selection.
  for (int j = 0; j < n; j++) {
    if (S[j] == 0) continue;
    S[j] = flag[j] ? 0 : 1;
    kept += S[j];
  }
  return kept;
}

int HitMissNetworkForEditingIterate(const GlobalParameters *params, int *S, int n,
                                    int **neighbors_cache, int n_classes, const int *labels,
                                    double **data, int class_of_interest, int n_features,
                                    int **index, const int *subspace) {
  // The caller's cache stays the caller's; one built here is recognised by the differing pointer
  // and freed at the end.
  int **cache = neighbors_cache;
  int size = 0;
  if (cache == nullptr)
    ConstructAllNeighborsCache(data, n, n_features, nullptr, &cache, nullptr, index, &size,
                               subspace, false);
  for (int i = 0; i < n; i++) S[i] = 1;
  std::vector<int> previous(S, S + n);
  int previous_count = n;
  double previous_score = 0.0;
  const int width = sldata::CounterWidth(n);
  for (int it = 1;; it++) {
    const int count = HitMissNetworkForEditing(S, n, cache, n_classes, labels,
                                               params->hmnei_epsilon);
    double measure, reduction;
    const double score =
        EvaluateCHCIndividual(params, S, &measure, &reduction, data, n, 1.0, 0.0, labels, nullptr,
                              class_of_interest, cache, n_features, n_classes, false, nullptr,
                              index, subspace, 0);
    if (params->show_progress > 1)
      fprintf(params->output_file, "HMNEI iteration %2d: %*d instances selected, %6.4lf accuracy\n",
              it, width, count, score);
    fflush(params->output_file);
    // Stops on a lower score, or on an equal one without a smaller selection. Steps giving 0.90
    // with 60, 0.92 with 45 and 0.92 with 45 end at the third and return 45.
    if (previous_score > score || (previous_score == score && count >= previous_count)) break;
    previous_score = score;
    previous_count = count;
    previous.assign(S, S + n);
  }
  // The step that stopped the editing made the selection no better: the result
  // is the selection before it, whose size is the count returned.
  for (int i = 0; i < n; i++) S[i] = previous[i];
  if (cache != neighbors_cache) FreeCacheMatrix(&cache, n);
  return previous_count;
}
