// Reverse k-NN. Training computes one radius per instance (about n^2 distances);
// a query costs n distances and no search: it collects the votes of the training
// instances whose ball contains it.
#include "single/reverse-knn.h"

#include <algorithm>
#include <vector>

#include "core/distance.h"
#include "core/error.h"
#include "single/knn-blocks.h"

// Classifies a query by the training instances close enough to count it among their own
// neighbours. Training stores for each row the distance to its furthest neighbour; a query is
// compared with these radii, and each ball it falls into votes for that row's label. Radii are
// matched to rows by position, so queries need the rows and labels in training order.
double GetDistanceTokNeighbor(int count, const double *x, int n, const int *instance_mask,
                              double **rows, int features, int **index, const int *x_index,
                              const int *mask) {
  if (count <= 0) return 0.0;
  std::vector<int> slot(count);
  std::vector<double> distance(count);
  const int filled = SearchNearestList(x, rows, mask, n, count, features, instance_mask, index,
                                       x_index, slot.data(), distance.data());
  // When the search finds fewer than count neighbours, the last slot it filled gives the radius.
  return filled > 0 ? distance[filled - 1] : 0.0;
}

void ReversekNNTraining(KNNModel *rknn, double **rows, const int *mask, int n, int k, int features,
                        const int *instance_mask, int **index) {
  rknn->k = k;
  rknn->n = n;
  rknn->labels = nullptr;
  ALLOCATE(rknn->distance_to_furthest_neighbor, n);
  // Every instance writes only its own radius; the searches run in blocks of
  // instances (single/knn-blocks.h).
  ForEachQueryInBlocks(rows, index, n, rows, index, n, features, [&](int i) {
    // A selected instance finds itself at distance 0, hence k + 1: with k = 2 and distances 0, 1,
    // 3, 7 the radius is 3.
    rknn->distance_to_furthest_neighbor[i] = GetDistanceTokNeighbor(
        k + 1, rows[i], n, instance_mask, rows, features, index, index ? index[i] : nullptr, mask);
  });
}

int ReversekNNCategory(const KNNModel *model, const double *x, double **rows, const int *mask,
                       int n, int features, const int *labels, int classes,
                       const int *instance_mask, int **index, const int *x_index, int true_class,
                       double *margin, int *votes) {
  std::vector<int> counts(classes > 0 ? classes : 1, 0);
  const int limit = std::min(n, model->n);
  const double *radius = model->distance_to_furthest_neighbor;
  for (int j = 0; j < limit; j++) {
    if (instance_mask && instance_mask[j] == 0) continue;
    const double d = EuclideanDistanceSparseDataSubspace(x, rows[j], features, x_index,
                                                         index ? index[j] : nullptr, mask);
    // A query outside every ball leaves all counts at 0, and class 0 is returned.
    if (d <= radius[j]) counts[labels[j]]++;
  }
  int best = 0;
  for (int c = 1; c < classes; c++)
    if (counts[c] > counts[best]) best = c;
  // The number of votes is not bounded by k, so the margin can exceed 1: counts 8 and 1 with k = 5
  // give 1.4. If a condition fails, *margin keeps its old value.
  if (margin != nullptr && true_class >= 0 && true_class < classes && model->k != 0) {
    int other = 0;
    for (int c = 0; c < classes; c++)
      if (c != true_class && counts[c] > other) other = counts[c];
    *margin = static_cast<double>(counts[true_class] - other) / model->k;
  }
  if (votes)
    for (int c = 0; c < classes; c++) votes[c] = counts[c];
  return best;
}
