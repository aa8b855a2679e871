// Discretisation of numeric features.
//
// Fayyad and Irani's method (Fayyad & Irani, "Multi-interval discretization of
// continuous-valued attributes for classification learning", IJCAI 1993) sorts a
// feature's values, places a candidate cut between every two neighbours of
// different classes, takes the cut of least class-information entropy and accepts
// it when the information gain pays for the cut's description length:
//   Gain > log2(N - 1) / N + (log2(3^k - 2) - (k Ent(S) - k1 Ent(S1) - k2 Ent(S2))) / N,
// recursing on both sides. WPKID (Yang & Webb, 2003) gives each feature about
// sqrt(n) - 15 equal-frequency intervals. Example: the values 1, 2, 3, 4 of classes
// 0, 0, 1, 1 get the single cut 2.5 (E = 0).
#include "data/discretization.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "core/error.h"
#include "core/names.h"
#include "core/parameters.h"

namespace {

// The value of feature f (0-based) of a row: dense, or found by binary search in
// the index row of a sparse row (0 when absent).
double FeatureValue(const double *row, const int *index, int f) {
  if (index == nullptr) return row[f];
  int lo = 1, hi = index[0];
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    if (index[mid] == f + 1) return row[mid];
    if (index[mid] < f + 1)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return 0.0;
}

// Class entropy (bits) of pairs [from, to) and the number of classes present.
double Entropy(const SortInfo *pairs, int from, int to, int classes, int *present) {
  *present = 0;
  const int size = to - from;
  if (size <= 0) return 0.0;
  std::vector<int> count(classes > 0 ? classes : 1, 0);
  for (int t = from; t < to; t++) count[pairs[t].label]++;
  double entropy = 0.0;
  for (int c = 0; c < classes; c++)
    if (count[c] > 0) {
      const double p = static_cast<double>(count[c]) / size;
      entropy -= p * log2(p);
      (*present)++;
    }
  return entropy;
}

// Number of leading pairs with value <= cut; the first pair always counts.
int LeftSize(const SortInfo *pairs, int N, double cut) {
  if (N == 0) return 0;
  int size = 1;
  while (size < N && pairs[size].value <= cut) size++;
  return size;
}

// Grows a limits array to `count` doubles.
void GrowLimits(double **limits, int count, const char *message) {
  const size_t bytes = static_cast<size_t>(count) * sizeof(double);
  double *grown = static_cast<double *>(realloc(*limits, bytes < 10 ? 10 : bytes));
  if (grown == nullptr) OnErrorExit(kMemoryError, message);
  *limits = grown;
}

}  // namespace

int CompareInfo(const void *a, const void *b) {
  const double x = static_cast<const SortInfo *>(a)->value;
  const double y = static_cast<const SortInfo *>(b)->value;
  return x < y ? -1 : (x > y ? 1 : 0);
}

double EvaluateCutPointCIF(const SortInfo *pairs, int N, int classes, int *k1, int *k2, double *e1,
                           double cut, double *e2) {
  const int left = LeftSize(pairs, N, cut);
  const double entropy1 = Entropy(pairs, 0, left, classes, k1);
  const double entropy2 = Entropy(pairs, left, N, classes, k2);
  *e1 = N > 0 ? static_cast<double>(left) / N * entropy1 : 0.0;
  *e2 = N > 0 ? static_cast<double>(N - left) / N * entropy2 : 0.0;
  return *e1 + *e2;
}

bool EvaluateMDLCriterion(const SortInfo *pairs, int N, int classes, int k1, int k2, double E,
                          double entropy1, double entropy2) {
  int k = 0;
  const double entropy = Entropy(pairs, 0, N, classes, &k);
  const double delta = log2(pow(3.0, k) - 2.0) - (k * entropy - k1 * entropy1 - k2 * entropy2);
  return entropy - E > delta / N + log2(N - 1.0) / N;
}

void DiscretizeFeature(const SortInfo *pairs, int count, int classes, int *intervals,
                       double **limits) {
  double best_e = 1e21, cut = 0.0, best_e1 = 0.0, best_e2 = 0.0;
  int best_k1 = 0, best_k2 = 0;
  bool found = false;
  for (int t = 0; t + 1 < count; t++) {
    if (pairs[t].label == pairs[t + 1].label) continue;
    const double c = (pairs[t].value + pairs[t + 1].value) * 0.5;
    int k1, k2;
    double e1, e2;
    const double E = EvaluateCutPointCIF(pairs, count, classes, &k1, &k2, &e1, c, &e2);
    if (E <= best_e) {
      best_e = E;
      cut = c;
      best_k1 = k1;
      best_k2 = k2;
      best_e1 = e1;
      best_e2 = e2;
      found = true;
    }
  }
  if (!found && *intervals > 1) return;
  if (*intervals > 1) {
    const int left = LeftSize(pairs, count, cut);
    const double entropy1 = left > 0 ? best_e1 * count / left : 0.0;
    const double entropy2 = count - left > 0 ? best_e2 * count / (count - left) : 0.0;
    if (!EvaluateMDLCriterion(pairs, count, classes, best_k1, best_k2, best_e, entropy1, entropy2))
      return;
  }
  GrowLimits(limits, *intervals + 1, "DiscretizeFeature: *limits");
  (*limits)[*intervals - 1] = cut;
  (*intervals)++;
  const int left = LeftSize(pairs, count, cut);
  DiscretizeFeature(pairs, left, classes, intervals, limits);
  DiscretizeFeature(pairs + left, count - left, classes, intervals, limits);
}

void FayyadAndIraniMDLMethod(double **data, int n, int classes, const int *labels, int features,
                             double **limits, int *intervals, const int *mask, int **index) {
  SortInfo *feature = nullptr;
  ALLOCATE(feature, n);
  for (int i = 0; i < features; i++) {
    int count = 0;
    for (int t = 0; t < n; t++) {
      if (mask != nullptr && mask[t] == 0) continue;
      feature[count].value = FeatureValue(data[t], index != nullptr ? index[t] : nullptr, i);
      feature[count].label = labels[t];
      count++;
    }
    std::stable_sort(feature, feature + count,
                     [](const SortInfo &a, const SortInfo &b) { return CompareInfo(&a, &b) < 0; });
    intervals[i] = 1;
    DiscretizeFeature(feature, count, classes, &intervals[i], &limits[i]);
    std::sort(limits[i], limits[i] + intervals[i] - 1);
  }
  FREE(feature);
}

void WPKIDMethod(double **data, int n, int features, double **limits, int *intervals, int **index) {
  const int root = static_cast<int>(sqrt(n + 225.0) - 15.0);
  const int h = root > 2 ? root : 2;
  double *to_sort = nullptr;
  ALLOCATE(to_sort, n);
  for (int i = 0; i < features; i++) {
    intervals[i] = h;
    for (int t = 0; t < n; t++)
      to_sort[t] = FeatureValue(data[t], index != nullptr ? index[t] : nullptr, i);
    std::sort(to_sort, to_sort + n);
    const int q = n / h;
    GrowLimits(&limits[i], h + 1, "WPKIDMethod: limits[j]");
    for (int j = 0; j < h && static_cast<long>(j + 1) * q < n; j++) limits[i][j] = to_sort[(j + 1) * q];
  }
  FREE(to_sort);
}

void DiscretizeDataset(const GlobalParameters *options, int features, double **data,
                       const int *labels, int classes, int n, double **test_data, int n_test) {
  if (options->discretizer == DISCRETIZER_NONE) return;
  double **limits = nullptr;
  int *intervals = nullptr;
  ALLOCATE(limits, features);
  ALLOCATE(intervals, features);
  for (int i = 0; i < features; i++) limits[i] = nullptr;
  std::vector<int> stored(features > 0 ? features : 1, 0);
  if (options->discretizer == DISCRETIZER_FAYYAD) {
    FayyadAndIraniMDLMethod(data, n, classes, labels, features, limits, intervals, nullptr,
                            nullptr);
    for (int i = 0; i < features; i++) stored[i] = intervals[i] - 1;
  } else {
    WPKIDMethod(data, n, features, limits, intervals, nullptr);
    // Only the positions below n hold a limit.
    const int q = intervals[0] > 0 ? n / intervals[0] : 0;
    for (int i = 0; i < features; i++)
      while (stored[i] < intervals[i] && static_cast<long>(stored[i] + 1) * q < n) stored[i]++;
  }
  for (int i = 0; i < features; i++) {
    const double *L = limits[i];
    const int count = stored[i];
    if (count == 0) continue;
    double largest = L[count - 1];
    for (int t = 0; t < n; t++)
      if (data[t][i] > largest) largest = data[t][i];
    auto represent = [&](double x) {
      for (int j = 0; j < count; j++)
        if (x <= L[j]) return j + 1 < count ? (L[j] + L[j + 1]) * 0.5 : L[j];
      return largest;
    };
    for (int t = 0; t < n; t++) data[t][i] = represent(data[t][i]);
    for (int t = 0; t < n_test; t++) test_data[t][i] = represent(test_data[t][i]);
  }
  FREE(intervals);
  for (int i = 0; i < features; i++)
    if (limits[i] != nullptr) FREE(limits[i]);
  FREE(limits);
}
