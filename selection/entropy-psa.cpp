// Entropy-partition selection and the pattern selection algorithm.
#include "selection/entropy-psa.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "core/constants.h"
#include "core/distance.h"
#include "core/error.h"
#include "single/knn.h"

namespace {

// Two values closer than this fall into one value group.
constexpr double kValueGroupWidth = 0.1;

// The value group of x among the groups' first values (a new group when none).
int GroupOf(std::vector<double> &firsts, double x) {
  // The first match in order of creation wins, and only first values are compared. The values 0,
  // 0.08, 0.15 give two groups: 0.08 joins 0, but 0.15 opens a new one although it lies only 0.07
  // from 0.08.
  for (size_t g = 0; g < firsts.size(); g++)
    if (std::fabs(x - firsts[g]) < kValueGroupWidth) return static_cast<int>(g);
  firsts.push_back(x);
  return static_cast<int>(firsts.size()) - 1;
}

}  // namespace

int LowestEntropy(double **data, int n, const int *labels, const int *partition, int subset,
                  const int *candidates, int n_features, int n_classes) {
  int best = -1;
  double lowest = kAbsentDistance;
  std::vector<double> firsts;
  std::vector<int> sizes;
  std::vector<std::vector<int>> class_count;
  for (int j = 0; j < n_features; j++) {
    if (candidates && !candidates[j]) continue;
    firsts.clear();
    sizes.clear();
    class_count.clear();
    for (int i = 0; i < n; i++) {
      if (partition[i] != subset) continue;
      const int g = GroupOf(firsts, data[i][j]);
      // GroupOf has just opened a group, so the two parallel lists grow with it.
      if (g == static_cast<int>(sizes.size())) {
        sizes.push_back(0);
        class_count.emplace_back(n_classes, 0);
      }
      sizes[g]++;
      class_count[g][labels[i]]++;
    }
    double entropy = 0.0;
    for (size_t g = 0; g < sizes.size(); g++) {
      double h = 0.0;
      for (int c = 0; c < n_classes; c++) {
        // An absent class adds nothing, and its logarithm would turn the sum into NaN.
        if (class_count[g][c] == 0) continue;
        const double p = static_cast<double>(class_count[g][c]) / sizes[g];
        h -= p * std::log2(p);
      }
      // The weight is the share of all n instances, not of the subset. That scales every feature
      // alike and leaves the choice unchanged. An evenly split two-class group of 4 among n = 8
      // adds 4 / 8 * 1 = 0.5; a pure group adds 0.
      entropy += static_cast<double>(sizes[g]) / n * h;
    }
    // The first candidate is taken whatever its entropy; after that a tie keeps the lower feature
    // number.
    if (best < 0 || entropy < lowest) {
      best = j;
      lowest = entropy;
    }
  }
  return best;
}

void PerformPartition(double **data, int n, int *partition, int subset, int *count, int *used,
                      const int *labels, const int *candidates, int n_features, int n_classes) {
  const int c =
      LowestEntropy(data, n, labels, partition, subset, candidates, n_features, n_classes);
  // Without a candidate feature the subset keeps its number and *count stays as it was.
  if (c < 0) return;
  // New numbers start at *count, so they cannot meet a number in use while the loop below
  // overwrites the partition. With *count = 1, three groups of subset 0 become subsets 1, 2 and 3.
  const int first = *count;
  std::vector<double> firsts;
  for (int i = 0; i < n; i++)
    if (partition[i] == subset) partition[i] = first + GroupOf(firsts, data[i][c]);
  *count += static_cast<int>(firsts.size());
  used[c] = 0;
  // The remaining candidates belong to this branch alone, while `used` is shared by the whole
  // recursion. Sibling subsets may therefore split along the same feature.
  std::vector<int> remaining(n_features);
  for (int j = 0; j < n_features; j++) remaining[j] = (candidates == nullptr || candidates[j]) && j != c;
  for (int s = first; s < *count; s++) {
    int label = -1;
    bool mixed = false;
    for (int i = 0; i < n && !mixed; i++) {
      if (partition[i] != s) continue;
      if (label < 0)
        label = labels[i];
      else if (labels[i] != label)
        mixed = true;
    }
    if (mixed)
      PerformPartition(data, n, partition, s, count, used, labels, remaining.data(), n_features,
                       n_classes);
  }
}

int ReorderSubsetsLables(int *partition, int n) {
  // A split subset's old number falls out of use, which leaves gaps; each number is replaced by
  // its rank among those present. {4, 2, 4, 7} becomes {1, 0, 1, 2} and 3 is returned.
  std::vector<int> numbers(partition, partition + n);
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  for (int i = 0; i < n; i++)
    partition[i] = static_cast<int>(std::lower_bound(numbers.begin(), numbers.end(), partition[i]) -
                                    numbers.begin());
  return static_cast<int>(numbers.size());
}

void RepresentativesOfSubset(double **data, int n, const int *partition, int subset,
                             const int *distance_mask, int *S, const int *labels, int n_features,
                             int n_classes) {
  std::vector<int> members;
  for (int i = 0; i < n; i++)
    if (partition[i] == subset) members.push_back(i);
  if (members.empty()) return;
  int medoid = -1;
  double smallest = 0.0;
  // Compares every member with every other, so the cost grows with the square of the subset's
  // size. On equal sums the earlier member stays the medoid.
  for (int a : members) {
    double sum = 0.0;
    for (int b : members) sum += EuclideanDistanceSubspace(data[a], data[b], n_features, distance_mask);
    if (medoid < 0 || sum < smallest) {
      medoid = a;
      smallest = sum;
    }
  }
  S[medoid] = 1;
  // Limits the neighbour search to the subset and leaves out the medoid, which would otherwise be
  // its own nearest.
  std::vector<int> sample(n, 0);
  for (int a : members)
    if (a != medoid) sample[a] = 1;
  // Prefilled with -1, so that slots left empty by a subset of fewer than four members are passed
  // over below.
  int nearest[3] = {-1, -1, -1};
  kNNCategory(data[medoid], data, nullptr, n, 3, n_features, labels, n_classes, nearest,
              sample.data(), nullptr, nullptr, 0, nullptr, nullptr);
  for (int x : nearest)
    if (x >= 0) S[x] = 1;
}

int EntropyInstanceSelection(int *S, double **data, int n, const int *labels, int n_features,
                             int n_classes, int **index) {
  if (index) OnErrorExit(kNotYetImplemented, "Entropy instance selection for sparse data");
  std::vector<int> partition(n, 0), used(n_features, 1);
  // Number 0 is already taken by the subset that holds all instances.
  int count = 1;
  PerformPartition(data, n, partition.data(), 0, &count, used.data(), labels, nullptr, n_features,
                   n_classes);
  // PerformPartition clears the features it splits on. The inversion turns that into a distance
  // mask of just those features.
  for (int j = 0; j < n_features; j++) used[j] = used[j] ? 0 : 1;
  const int subsets = ReorderSubsetsLables(partition.data(), n);
  for (int i = 0; i < n; i++) S[i] = 0;
  for (int s = 0; s < subsets; s++)
    RepresentativesOfSubset(data, n, partition.data(), s, used.data(), S, labels, n_features,
                            n_classes);
  int selected = 0;
  for (int i = 0; i < n; i++) selected += S[i] != 0;
  return selected;
}

int PatternSelectionAlgorithm(int *S, double **data, int n, const int *labels, int k,
                              int n_features, int n_classes, const int *subspace, int **index) {
  // Dividing by log(n_classes) makes an even spread over all classes 1. With fewer than two
  // classes the scale is 0 and nothing is kept.
  const double scale = n_classes > 1 ? std::log(static_cast<double>(n_classes)) : 0.0;
  std::vector<int> neighbours(k > 0 ? k : 1), votes(n_classes > 0 ? n_classes : 1);
  int kept = 0;
  for (int i = 0; i < n; i++) {
    std::fill(votes.begin(), votes.end(), 0);
    if (k > 0)
      kNNCategory(data[i], data, subspace, n, k, n_features, labels, n_classes, neighbours.data(),
                  nullptr, votes.data(), nullptr, 0, index, index ? index[i] : nullptr);
    double proximity = 0.0;
    for (int c = 0; c < n_classes && scale > 0; c++) {
      const double p = static_cast<double>(votes[c]) / k;
      if (p > 1e-6) proximity += p * std::log(1 / p) / scale;
    }
    const double correctness = k > 0 ? static_cast<double>(votes[labels[i]]) / k : 0.0;
    // With k = 4 and two classes, votes of {3, 1} give a proximity of about 0.81. A member of the
    // first class (0.75) is kept and one of the second (0.25, below 1 / 2) is not. Votes of {4, 0}
    // give 0, so an instance deep inside its class goes.
    S[i] = proximity <= 1e-6 || correctness < 1.0 / n_classes ? 0 : 1;
    kept += S[i];
  }
  return kept;
}
