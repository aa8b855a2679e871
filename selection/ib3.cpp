// IB3 instance selection.
#include "selection/ib3.h"

#include <cmath>
#include <vector>

#include "core/distance.h"
#include "core/random.h"
#include "single/knn-votes.h"

namespace {

// Builds the selection in one pass in index order, with two counters per stored instance: how
// often it was tried and how often its class matched. IB3Algorithm searches the nearest instance
// among the acceptable ones, stores the current instance when the labels differ, then updates and
// tests the records that lie close enough. Both tests compare ends of intervals made by Bound,
// where sign -1 gives the lower and 1 the upper end. More attempts narrow the interval, so a
// record is judged only once the two intervals no longer overlap.
double Bound(double p, double a, double z, double sign) {
  const double z2 = z * z;
  return (p + z2 / (2 * a) + sign * z * std::sqrt(p * (1 - p) / a + z2 / (4 * a * a))) /
         (1 + z2 / a);
}

double Distance(double **data, double **distance_cache, int stored, int current, int n_features,
                int **index, const int *subspace) {
  if (distance_cache) return distance_cache[stored][current];
  return EuclideanDistanceSparseDataSubspace(data[stored], data[current], n_features,
                                             index ? index[stored] : nullptr,
                                             index ? index[current] : nullptr, subspace);
}

}  // namespace

// A record with one match in one attempt has the lower bound (1 + 0.405 - 0.405) / 1.81, about
// 0.552, so it is acceptable only while the upper bound of its class frequency is below that.
bool IsAcceptable(double attempts, double accuracy, double frequency, double sample) {
  return Bound(accuracy, attempts, 0.9, -1.0) > Bound(frequency, sample, 0.9, 1.0);
}

bool IsDroppable(double attempts, double accuracy, double frequency, double sample) {
  return Bound(accuracy, attempts, 0.7, 1.0) < Bound(frequency, sample, 0.7, -1.0);
}

int IB3Algorithm(int *S, double **data, int n, const int *labels, int n_features,
                 double *evaluations, int n_classes, int **neighbors_cache,
                 double **distance_cache, int **index, const int *subspace) {
  if (n <= 0) return 0;
  std::vector<int> acceptable(n, 0);
  std::vector<double> attempts(n, 0.0), accuracy(n, 0.0), freq(n_classes > 0 ? n_classes : 1, 0.0);
  for (int i = 0; i < n; i++) S[i] = 0;
  S[0] = 1;
  int stored = 1;
  double work = 0.0;
  attempts[0] = 1;
  accuracy[0] = 1;
  freq[labels[0]] = 1;
  for (int i = 1; i < n; i++) {
    freq[labels[i]] += 1;
    bool any = false;
    for (int j = 0; j < i; j++) {
      // Recomputed for each i because the class frequencies and the sample change. Entries from i
      // onwards are still 0, so the search cannot return i itself or a later instance.
      acceptable[j] = S[j] != 0 && IsAcceptable(attempts[j], accuracy[j] / attempts[j],
                                                 freq[labels[j]] / (i + 1), i);
      any = any || acceptable[j];
    }
    int w = -1;
    if (any) {
      kNearestNeighbourCache(i, acceptable.data(), n, &w, labels, 1, neighbors_cache, data,
                             n_features, n_classes, false, nullptr, nullptr, index, subspace);
      work += stored;
    } else {
      // The instance after the B-th stored one (counting from instance 0).
      const int B = RandomIndex(0, stored);
      w = 0;
      for (int seen = 0; seen < B && w < i; w++)
        if (S[w] != 0) seen++;
      if (w > i) w = i;
    }
    if (w < 0) continue;  // the search found no instance
    if (labels[w] != labels[i]) {
      S[i] = 1;
      stored++;
      attempts[i] = 1;
      accuracy[i] = 1;
    }
    const double d = Distance(data, distance_cache, w, i, n_features, index, subspace);
    // Ties with d count as attempts too. The loop ends before i, so a newly stored instance keeps
    // its starting record of 1 in 1 during this step.
    for (int j = 0; j < i; j++) {
      if (S[j] == 0) continue;
      if (Distance(data, distance_cache, j, i, n_features, index, subspace) > d) continue;
      attempts[j] += 1;
      if (labels[j] == labels[i]) accuracy[j] += 1;
      if (IsDroppable(attempts[j], accuracy[j] / attempts[j], freq[labels[j]] / (i + 1), i)) {
        S[j] = 0;
        stored--;
      }
    }
    work += stored;
  }
  // Records that were neither good nor bad enough during the pass are removed here, tested against
  // the final class frequencies over all n instances.
  for (int j = 0; j < n; j++) {
    if (S[j] == 0) continue;
    if (!IsAcceptable(attempts[j], accuracy[j] / attempts[j], freq[labels[j]] / n, n)) {
      S[j] = 0;
      stored--;
    }
  }
  if (evaluations) *evaluations += work / (static_cast<double>(n) * n);
  return stored;
}
