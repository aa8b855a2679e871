// The local-k searches' k-NN vote over cached neighbour rows, and its margins.
#include "selection/large-cache-knn.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/distance.h"
#include "core/error.h"
#include "core/names.h"
#include "core/parameters.h"
#include "single/knn-votes.h"

namespace {

// votes[true] minus the largest vote of another class (which starts at -1).
double VotesDifference(const std::vector<double> &votes, int true_class) {
  // Counts are at least 0, so a second class already replaces the -1. It stays only when the true
  // class is the only one: 3 votes then give 3 - (-1) = 4.
  double other = -1.0;
  for (size_t c = 0; c < votes.size(); c++)
    if (static_cast<int>(c) != true_class && votes[c] > other) other = votes[c];
  // A true class outside 0 .. C - 1 counts as 0 own votes, so the result is minus the largest
  // vote.
  const double own =
      true_class >= 0 && true_class < static_cast<int>(votes.size()) ? votes[true_class] : 0.0;
  return own - other;
}

// The distance at the entry whose position is the count of selected entries among
// the first walked (at most k, at most n entries): the reach of the neighbourhood
// when one side of it is empty.
double FallbackDistance(const int *row, const double *distance, const int *S, int n, int k) {
  int count = 0;
  for (int p = 0; p < n && row[p] != -1 && count < k; p++)
    if (S[row[p]] != 0) count++;
  // A row with fewer selected entries than k ends at its marker: its last real entry.
  if (count >= n || (row[count] == -1 && count > 0)) count--;
  // count falls to -1 only when there are no entries at all (n is 0).
  return count >= 0 ? distance[count] : 0.0;
}

}  // namespace

int kNearestNeighbourLargeCache(const GlobalParameters *params, int i, const int *S, int n,
                                int *neighbours, const int *labels, int k, int **neighbors_cache,
                                double **distance_cache, int classes, double *margin,
                                int features, int true_class, int normalizer, double **rows,
                                const double *weights, int **index, const double *query,
                                const int *query_index) {
  const int method = params->margin_method;
  if (method < 0 || method > MARGIN_METHOD_ORDERED_VOTES_DIFFERENCE_2)
    OnErrorExit(kNotYetImplemented, "Bad margin method");
  // At least one vote slot, so that classes 0 still leaves votes[0] to read.
  const int C = classes > 0 ? classes : 1;
  // Heap, not stack: k may come close to the number of training instances.
  std::vector<double> votes(C, 0.0), rank_votes(C, 0.0), slot_distance(k > 0 ? k : 0, 0.0);
  for (int t = 0; t < k; t++) neighbours[t] = -1;
  const int *row = neighbors_cache[i];
  const double *distance = distance_cache[i];
  double same_sum = 0.0, other_sum = 0.0;
  int same_count = 0, other_count = 0, taken = 0;
  for (int p = 0; p < n && row[p] != -1 && taken < k; p++) {
    const int j = row[p];
    // A multiplicity is cut off where the k slots are full: with k = 5 and multiplicities 3, 0, 4
    // the third entry fills only two slots.
    for (int c = 0; c < S[j] && taken < k; c++) {
      neighbours[taken] = j;
      votes[labels[j]] += 1.0;
      // The nearest slot weighs k and the last one 1, so k = 5 hands out 5 + 4 + 3 + 2 + 1 = 15 in
      // all, the divisor of the normalized ordered margin.
      rank_votes[labels[j]] += k - taken;
      slot_distance[taken] = distance[p];
      // The sums run over slots, not entries: an instance taken twice enters the mean distance
      // twice.
      if (labels[j] == true_class) {
        same_sum += distance[p];
        same_count++;
      } else {
        other_sum += distance[p];
        other_count++;
      }
      taken++;
    }
  }
  // The weighted votes replace the plain counts, for the class as well as for the votes margins.
  // rank_votes is left alone, so the ordered margins do not depend on this switch.
  if (params->k_nn_with_weighted_votes && k > 0) {
    std::fill(votes.begin(), votes.end(), 0.0);
    WeightVotes(votes.data(), k, slot_distance.data(), neighbours, labels, C);
  }
  const double *x = query != nullptr ? query : (rows != nullptr ? rows[i] : nullptr);
  const int *x_index = query != nullptr ? query_index : (index != nullptr ? index[i] : nullptr);
  if (params->symmetric_k_nn && x != nullptr && k > 0) {
    for (int m = 0; m < n; m++) {
      if (S[m] == 0) continue;
      // The weight of the voting instance m divides the distance: a weight of 2 halves it and lets
      // m reach further. Each m adds one vote here, whatever its multiplicity, on top of the votes
      // gathered above.
      const double d = EuclideanDistanceSparseData(x, rows[m], features, x_index,
                                                   index != nullptr ? index[m] : nullptr) /
                       (weights != nullptr ? weights[m] : 1.0);
      // The reach of m: its k-th entry, or everything when its row is shorter.
      bool reaches = true;
      // Walking from the first entry finds the end marker before anything behind it is read.
      for (int p = 0; p < k; p++) {
        if (neighbors_cache[m][p] == -1) break;
        if (p == k - 1) reaches = d < distance_cache[m][p];
      }
      if (reaches) votes[labels[m]] += 1.0;
    }
  }
  int predicted = 0;
  if (classes > 1) {
    for (int c = 1; c < classes; c++)
      if (votes[c] > votes[predicted]) predicted = c;
  }
  double value = 0.0;
  switch (method) {
    case MARGIN_METHOD_VOTES_DIFFERENCE:
      value = VotesDifference(votes, true_class);
      break;
    case MARGIN_METHOD_NORMALIZED_VOTES_DIFFERENCE:
      value = k > 0 ? VotesDifference(votes, true_class) / k : 0.0;
      break;
    case MARGIN_METHOD_SMOOTHED_VOTES_DIFFERENCE:
      // The last factor grows with k from 0 towards 1, so that a margin from few neighbours counts
      // less. For k = 5 it is about 0.14, and 4 votes to 1 give 0.6 x 0.14, about 0.085.
      value = k > 0 ? VotesDifference(votes, true_class) / k * 2.0 *
                          (1.0 / (std::exp(-0.057 * k) + 1.0) - 0.5)
                    : 0.0;
      break;
    case MARGIN_METHOD_AVERAGE_NEIGHBORHOOD_MARGIN:
    case MARGIN_METHOD_NORMALIZED_AVERAGE_NEIGHBORHOOD_MARGIN: {
      // Mean distance of the other classes minus that of the true class: means of 5 and 2 give 3,
      // and a positive value means that the own class lies nearer.
      if (same_count > 0 && other_count > 0) {
        value = other_sum / other_count - same_sum / same_count;
      } else {
        const double reach = FallbackDistance(row, distance, S, n, k);
        if (other_count == 0)
          value = reach - (same_count > 0 ? same_sum / same_count : 0.0);
        else
          value = other_sum / other_count - reach;
      }
      if (method == MARGIN_METHOD_NORMALIZED_AVERAGE_NEIGHBORHOOD_MARGIN && normalizer > 0)
        value /= normalizer;
      break;
    }
    case MARGIN_METHOD_ORDERED_VOTES_DIFFERENCE:
      value = VotesDifference(rank_votes, true_class);
      break;
    case MARGIN_METHOD_NORMALIZED:
      // With k = 3 and the true class in the two nearest slots, (3 + 2 - 1) / 6 gives about 0.67.
      value = k > 0 ? VotesDifference(rank_votes, true_class) / (k * (k + 1.0) / 2.0) : 0.0;
      break;
    case MARGIN_METHOD_ORDERED_VOTES_DIFFERENCE_2: {
      double friend_distance = -1.0, enemy_distance = -1.0;
      int last = 0, seen = 0;
      for (int p = 0; p < n && row[p] != -1 && seen < k; p++) {
        const int j = row[p];
        // This walk counts entries and not slots, so a multiplicity above 1 has no effect on this
        // margin.
        if (S[j] == 0) continue;
        seen++;
        last = p;
        if (labels[j] == true_class) {
          if (friend_distance < 0.0) friend_distance = distance[p];
        } else if (enemy_distance < 0.0) {
          enemy_distance = distance[p];
        }
        if (friend_distance >= 0.0 && enemy_distance >= 0.0) break;
      }
      if (friend_distance > 0.0 && enemy_distance > 0.0) {
        value = enemy_distance - friend_distance;
      } else {
        // The last selected entry walked stands in for the side that was not met. Distances 1, 2,
        // 4, all of the true class, give 4 - 1 = 3; all of other classes, 1 - 4 = -3.
        const double reach = distance[last];
        value = enemy_distance < 0.0 ? reach - friend_distance : enemy_distance - reach;
      }
      break;
    }
    default:
      break;
  }
  *margin = value;
  return predicted;
}
