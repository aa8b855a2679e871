// k-nearest-neighbour rule (Cover and Hart, "Nearest neighbor pattern
// classification", 1967): x takes the majority class of its k nearest training
// instances under the Euclidean distance. The sorted nearest list below is the
// search of every member of the k-NN family (the votes from caches, the reverse
// k-NN radii and the k search): k slots kept in increasing distance, a candidate
// entering only when strictly nearer than the k-th.
#include "single/knn.h"

#include <cmath>
#include <vector>

#include "core/constants.h"
#include "core/distance.h"
#include "core/error.h"
#include "core/names.h"

bool LearnerKeepsTrainingClasses(int learner_id) {
  return learner_id == LEARNER_K_NN || learner_id == LEARNER_1_NN || learner_id == LEARNER_RK_NN;
}

void ClearNearestList(int *slot_index, double *slot_distance, int k) {
  for (int s = 0; s < k; s++) {
    slot_index[s] = -1;
    slot_distance[s] = kAbsentDistance;
  }
}

double OfferNearest(int *slot_index, double *slot_distance, int k, int i, double d) {
  if (!(d < slot_distance[k - 1])) return slot_distance[k - 1];
  int p = 0;
  while (slot_distance[p] < d) p++;
  for (int s = k - 1; s > p; s--) {
    slot_index[s] = slot_index[s - 1];
    slot_distance[s] = slot_distance[s - 1];
  }
  slot_index[p] = i;
  slot_distance[p] = d;
  return slot_distance[k - 1];
}

int SearchNearestList(const double *x, double **rows, const int *mask_features, int n, int k,
                      int features, const int *instance_mask, int **index, const int *x_index,
                      int *slot_index, double *slot_distance) {
  if (k <= 0) return 0;
  ClearNearestList(slot_index, slot_distance, k);
  double worst = kAbsentDistance;
  for (int i = 0; i < n && worst > 0.0; i++) {
    if (instance_mask && instance_mask[i] == 0) continue;
    const double d = EuclideanDistanceSparseDataSubspace(x, rows[i], features, x_index,
                                                         index ? index[i] : nullptr, mask_features);
    if (d < worst) worst = OfferNearest(slot_index, slot_distance, k, i, d);
  }
  int filled = 0;
  while (filled < k && slot_index[filled] != -1) filled++;
  return filled;
}

namespace {

// First class with the most votes; 0 with one class or fewer.
int MajorityClass(const int *counts, int classes) {
  int best = 0;
  for (int c = 1; c < classes; c++)
    if (counts[c] > counts[best]) best = c;
  return best;
}

}  // namespace

int kNNCategory(const double *x, double **rows, const int *mask, int n, int k, int features,
                const int *labels, int classes, int *neighbours, const int *instance_mask,
                int *votes, int **neighbors_cache, int cache_row, int **index, const int *x_index) {
  std::vector<int> counts(classes > 0 ? classes : 1, 0);
  for (int s = 0; s < k; s++) neighbours[s] = -1;

  if (k > 0 && neighbors_cache != nullptr) {
    const int *order = neighbors_cache[cache_row];
    int taken = 0;
    for (int p = 0; p < n && taken < k; p++) {
      const int j = order[p];
      if (instance_mask && instance_mask[j] == 0) continue;
      neighbours[taken++] = j;
      counts[labels[j]]++;
    }
  } else if (k > 0) {
    std::vector<double> distance(k);
    const int filled = SearchNearestList(x, rows, mask, n, k, features, instance_mask, index,
                                         x_index, neighbours, distance.data());
    for (int s = 0; s < filled; s++) counts[labels[neighbours[s]]]++;
  }

  if (votes)
    for (int c = 0; c < classes; c++) votes[c] = counts[c];
  return MajorityClass(counts.data(), classes);
}

double NearestNeighbourMargin(const double *x, int true_class, const int *mask, double **rows,
                              int n, int features, const int *labels, const int *instance_mask,
                              const int *x_index, int **index) {
  double same = kAbsentDistance, other = kAbsentDistance;
  for (int i = 0; i < n; i++) {
    if (instance_mask && instance_mask[i] == 0) continue;
    const double d = EuclideanDistanceSparseDataSubspace(x, rows[i], features, x_index,
                                                         index ? index[i] : nullptr, mask);
    if (labels[i] == true_class) {
      if (d < same) same = d;
    } else if (d < other) {
      other = d;
    }
  }
  const bool found_same = same < kAbsentDistance, found_other = other < kAbsentDistance;
  if (found_same && found_other) return other - same;
  if (found_other) return other > kRatioDenominatorMinimum ? -1.0 / other : -1.0;
  if (found_same) return same > kRatioDenominatorMinimum ? 1.0 / same : 1.0;
  return 0.0;
}

double kNearestNeighbourMargin(const double *x, int true_class, const int *mask, double **rows,
                               int n, int features, int k, const int *labels, int classes,
                               const int *instance_mask, const int *x_index, int **index) {
  if (k == 1)
    return NearestNeighbourMargin(x, true_class, mask, rows, n, features, labels, instance_mask,
                                  x_index, index);
  if (k <= 0) return 0.0;
  std::vector<int> slot(k);
  std::vector<double> distance(k);
  const int filled = SearchNearestList(x, rows, mask, n, k, features, instance_mask, index, x_index,
                                       slot.data(), distance.data());
  std::vector<double> votes(classes > 0 ? classes : 1, 0.0);
  for (int s = 0; s < filled; s++) votes[labels[slot[s]]] += 1.0;
  double best_other = 0.0;
  for (int c = 0; c < classes; c++)
    if (c != true_class && votes[c] > best_other) best_other = votes[c];
  const double own = (true_class >= 0 && true_class < classes) ? votes[true_class] : 0.0;
  return (own - best_other) / k;
}

void kNNOfOneClass(const double *x, double **rows, int which_class, int n, int k, int features,
                   const int *labels, int *neighbours) {
  double *dist = nullptr;
  ALLOCATE(dist, n);
  if (k > 0) {
    ClearNearestList(neighbours, dist, k);
    double worst = kAbsentDistance;
    for (int i = 0; i < n && worst > 0.0; i++) {
      if (labels[i] != which_class) continue;
      const double d = EuclideanDistance(x, rows[i], features);
      if (d < worst) worst = OfferNearest(neighbours, dist, k, i, d);
    }
  }
  FREE(dist);
}
