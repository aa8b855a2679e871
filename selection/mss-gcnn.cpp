// Modified selective subset and generalized condensed nearest neighbour rule.
#include "selection/mss-gcnn.h"

#include <vector>

#include "core/distance.h"
#include "core/error.h"
#include "core/genetic.h"
#include "core/matrix.h"
#include "core/random.h"
#include "single/knn-cache.h"

namespace {

// The "no enemy" distance.
constexpr double kFarAway = 1e21;

// A given matrix takes precedence: data, index and subspace are then not read, so the matrix must
// have been built under the same subspace for both routes to agree.
double Distance(double **data, double **distance_cache, int i, int j, int n_features, int **index,
                const int *subspace) {
  if (distance_cache) return distance_cache[i][j];
  return EuclideanDistanceSparseDataSubspace(data[i], data[j], n_features,
                                             index ? index[i] : nullptr,
                                             index ? index[j] : nullptr, subspace);
}

}  // namespace

// S is both input and output. On entry a non-zero entry marks an instance still to be covered, and
// the marks are cleared as coverage proceeds. The kept instances therefore gather in MSS and are
// copied to S only at the end.
int MSSAlgorithm(int *S, double **data, int n, const int *labels, int n_features,
                 int **neighbors_cache, double **distance_cache, int **index,
                 const int *subspace) {
  if (n <= 0) return 0;
  int *MSS, *list;
  double *enemy;
  ALLOCATE(MSS, n);
  ALLOCATE(list, n);
  ALLOCATE(enemy, n);
  for (int i = 0; i < n; i++) {
    MSS[i] = 0;
    enemy[i] = kFarAway;
    // This shortcut relies on each row being ordered by increasing distance, so that the first
    // instance of another class is the nearest enemy. An instance without any enemy keeps
    // kFarAway, and practically any instance can then cover it.
    if (neighbors_cache && distance_cache) {
      for (int t = 0; t < n; t++) {
        const int j = neighbors_cache[i][t];
        if (j == -1 || labels[j] == labels[i]) continue;
        enemy[i] = distance_cache[i][j];
        break;
      }
    } else {
      for (int j = 0; j < n; j++) {
        if (labels[j] == labels[i]) continue;
        const double d = Distance(data, distance_cache, i, j, n_features, index, subspace);
        if (d < enemy[i]) enemy[i] = d;
      }
    }
  }
  // Only list may carry the ordering: enemy is still read by instance number in the covering loop.
  OrderedList(enemy, list, n, false);

  int remaining = n;
  for (int i = 0; i < n && remaining > 0; i++) {
    const int q = list[i];
    // Starting at i loses nothing. An earlier x had its own turn as q, where its zero distance to
    // itself covered it, unless its enemy distance is 0, and then no distance can be smaller.
    for (int t = i; t < n; t++) {
      const int x = list[t];
      if (S[x] == 0) continue;
      // No class test is needed, because an instance of another class is never nearer to x than
      // its nearest enemy. With enemy[x] = 3, a q at distance 2 covers x and is kept, while a q at
      // exactly 3 does not cover it.
      if (Distance(data, distance_cache, q, x, n_features, index, subspace) < enemy[x]) {
        S[x] = 0;
        remaining--;
        MSS[q] = 1;
      }
    }
  }
  int selected = 0;
  for (int i = 0; i < n; i++) {
    S[i] = MSS[i];
    selected += MSS[i];
  }
  FREE(MSS);
  FREE(list);
  FREE(enemy);
  return selected;
}

int GeneralizedCondensedNearestNeighborRule(int *S, double **data, int n, const int *labels,
                                            int n_features, int **neighbors_cache, double rho,
                                            int n_classes, double **distance_cache, int k,
                                            int **index, const int *subspace) {
  if (k != 1) OnErrorExit(kNotYetImplemented, "GCNN is for k=1");
  if (n <= 0) return 0;
  int **neighbors = neighbors_cache;
  double **distances = distance_cache;
  int size = 0;
  // Only neighbors_cache decides who owns the caches. A caller that passes it must pass
  // distance_cache too, since distances is read below without a check.
  const bool own_caches = neighbors_cache == nullptr;
  if (own_caches)
    ConstructAllNeighborsCache(data, n, n_features, &distances, &neighbors, nullptr, index, &size,
                               subspace, false);

  // With a single class delta stays at kFarAway, which has no effect because no instance then
  // finds a q to compare.
  double delta = kFarAway;
  for (int i = 0; i < n; i++)
    for (int j = i + 1; j < n; j++)
      if (labels[i] != labels[j] && distances[i][j] < delta) delta = distances[i][j];

  std::vector<int> class_size(n_classes > 0 ? n_classes : 1, 0);
  for (int i = 0; i < n; i++)
    if (labels[i] >= 0 && labels[i] < n_classes) class_size[labels[i]]++;
  // The lists serve twice: first for all members of a class, then for its unabsorbed instances in
  // each pass. Neither use can exceed class_size, so one allocation is enough.
  std::vector<int *> list(class_size.size(), nullptr);
  std::vector<int> length(class_size.size(), 0);
  for (int c = 0; c < n_classes; c++)
    if (class_size[c] > 0) ALLOCATE(list[c], class_size[c]);

  for (int i = 0; i < n; i++) S[i] = 0;
  for (int i = 0; i < n; i++)
    if (labels[i] >= 0 && labels[i] < n_classes) list[labels[i]][length[labels[i]]++] = i;
  int count = 0;
  // Draws at most one prototype per class from the current lists and reports whether any list had
  // an entry. Listed instances are not yet prototypes, so count never counts one twice.
  auto draw_prototypes = [&]() {
    bool any = false;
    for (int c = 0; c < n_classes; c++) {
      if (length[c] == 0) continue;
      S[list[c][RandomIndex(0, length[c])]] = 1;
      count++;
      any = true;
    }
    return any;
  };
  draw_prototypes();

  bool unabsorbed;
  // Each repetition follows a draw that added at least one prototype, so the loop ends after at
  // most n rounds.
  do {
    for (int c = 0; c < n_classes; c++) length[c] = 0;
    for (int i = 0; i < n; i++) {
      if (S[i] != 0 || labels[i] < 0 || labels[i] >= n_classes) continue;
      int p = -1, q = -1;
      // The scan goes from near to far, so the first prototype met on each side is the nearest
      // one. It stops once both are known.
      for (int t = 0; t < n && (p == -1 || q == -1); t++) {
        const int j = neighbors[i][t];
        if (j == -1 || S[j] == 0) continue;
        if (labels[j] == labels[i]) {
          if (p == -1) p = j;
        } else if (q == -1) {
          q = j;
        }
      }
      // With no prototype of another class to compare, i counts as absorbed.
      if (p == -1 || q == -1) continue;
      // With rho 0.5 and delta 2 the threshold is 1. Distances of 5 to q and 3.5 to p differ by
      // 1.5, so i is absorbed; with 4.5 to p the difference is 0.5 and i is listed for the next
      // draw.
      if (rho * delta >= distances[i][q] - distances[i][p]) list[labels[i]][length[labels[i]]++] = i;
    }
    unabsorbed = draw_prototypes();
  } while (unabsorbed);

  for (int c = 0; c < n_classes; c++)
    if (list[c]) FREE(list[c]);
  if (own_caches) {
    FreeCacheMatrix(&neighbors, n);
    FreeScalarMatrix(&distances, n);
  }
  return count;
}
