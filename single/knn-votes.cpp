// Votes from neighbour caches. The unweighted vote computes no distance: it walks
// the instance's row of the order matrix and skips the instances the selection
// leaves out, so it usually stops after about k positions.
#include "single/knn-votes.h"

#include <vector>

#include "core/constants.h"
#include "core/distance.h"
#include "single/knn.h"

namespace {

// The strict comparison in the loop settles ties for the lowest class number, and 0 comes back
// when no votes were cast or there is only one class.
int HighestVote(const double *votes, int classes) {
  int best = 0;
  for (int c = 1; c < classes; c++)
    if (votes[c] > votes[best]) best = c;
  return best;
}

// Votes of the filled slots, plain or weighted, and the winning class.
int VoteSlots(const int *slot, const double *distance, int k, const int *labels, int classes,
              bool weighted) {
  std::vector<double> votes(classes > 0 ? classes : 1, 0.0);
  if (weighted) {
    WeightVotes(votes.data(), k, distance, slot, labels, classes);
  } else {
    // Slots holding -1 are empty and cast no vote, so fewer than k neighbours still give a valid
    // result.
    for (int s = 0; s < k; s++)
      if (slot[s] != -1) votes[labels[slot[s]]] += 1.0;
  }
  return HighestVote(votes.data(), classes);
}

}  // namespace

void WeightVotes(double *votes, int k, const double *distances, const int *neighbours,
                 const int *labels, int classes) {
  for (int c = 0; c < classes; c++) votes[c] = 0.0;
  if (k <= 0) return;
  const double spread = distances[k - 1] - distances[0];
  for (int s = 0; s < k; s++) {
    if (neighbours[s] == -1) continue;
    // With k = 1 or equal distances the spread is 0; full votes then replace a division by zero.
    if (spread <= kRatioDenominatorMinimum)
      votes[labels[neighbours[s]]] += 1.0;
    else
      votes[labels[neighbours[s]]] += (distances[k - 1] - distances[s]) / spread;
  }
}

// On the cached path the neighbours come from the order matrix alone; mask and divisors affect
// only the weights, so the matrix has to be built for the same metric.
int kNearestNeighbourCache(int i, const int *instance_mask, int n, int *neighbours,
                           const int *labels, int k, int **neighbors_cache, double **rows,
                           int features, int classes, bool weighted, const double *divisors,
                           const double * /*unused*/, int **index, const int *mask) {
  if (neighbors_cache == nullptr)
    return kNNCategory(rows[i], rows, mask, n, k, features, labels, classes, neighbours,
                       instance_mask, nullptr, nullptr, i, index, index ? index[i] : nullptr);

  for (int s = 0; s < k; s++) neighbours[s] = -1;
  const int *order = neighbors_cache[i];
  int filled = 0;
  for (int p = 0; p < n && filled < k; p++) {
    const int m = order[p];
    if (m == -1) continue;
    const int copies = instance_mask ? instance_mask[m] : 1;
    if (copies == 0) continue;
    // The mask value is a multiplicity: with k = 5 and two slots filled, an instance with value 4
    // takes the remaining three.
    for (int c = 0; c < copies && filled < k; c++) neighbours[filled++] = m;
  }

  if (!weighted) return VoteSlots(neighbours, nullptr, k, labels, classes, false);
  // Slots left unfilled keep kAbsentDistance, which stays at the end of the list and so enters the
  // spread in WeightVotes.
  std::vector<double> distance(k > 0 ? k : 1, kAbsentDistance);
  for (int s = 0; s < filled; s++) {
    const int m = neighbours[s];
    double d = EuclideanDistanceSparseDataSubspace(
        rows[i], rows[m], features, index ? index[i] : nullptr, index ? index[m] : nullptr, mask);
    // Callers that pass the weighted option without divisors get plain distances
    // rather than a read through a NULL array.
    if (divisors) d /= divisors[m];
    distance[s] = d;
  }
  return VoteSlots(neighbours, distance.data(), k, labels, classes, true);
}

// Scans a row of distances instead of an order matrix. Unlike in kNearestNeighbourCache,
// instance_mask must not be null.
int kNearestNeighbourCached(int i, const int *instance_mask, double **distance_cache, int k, int n,
                            const int *labels, int classes, bool weighted) {
  if (k <= 0) return 0;
  std::vector<int> slot(k);
  std::vector<double> distance(k);
  ClearNearestList(slot.data(), distance.data(), k);
  double worst = kAbsentDistance;
  const double *row = distance_cache[i];
  for (int j = 0; j < n; j++) {
    const int copies = instance_mask[j];
    if (copies == 0) continue;
    const double d = row[j];
    // An instance merely as far as the current k-th is skipped, so the earlier one keeps its slot.
    if (!(d < worst)) continue;
    for (int c = 0; c < copies; c++) OfferNearest(slot.data(), distance.data(), k, j, d);
    worst = distance[k - 1];
  }
  return VoteSlots(slot.data(), distance.data(), k, labels, classes, weighted);
}

// Only the m listed candidates compete, without a mask; one listed twice is offered twice. The
// slots are left in the caller's neighbours, untouched when k is not positive.
int kNearestNeighbourWithListCached(int i, const int *candidates, int m, int k, int *neighbours,
                                    const int *labels, double **distance_cache, int classes,
                                    bool weighted) {
  if (k <= 0) return 0;
  std::vector<double> distance(k);
  ClearNearestList(neighbours, distance.data(), k);
  double worst = kAbsentDistance;
  const double *row = distance_cache[i];
  for (int p = 0; p < m; p++) {
    const int j = candidates[p];
    const double d = row[j];
    if (d < worst) worst = OfferNearest(neighbours, distance.data(), k, j, d);
  }
  return VoteSlots(neighbours, distance.data(), k, labels, classes, weighted);
}
