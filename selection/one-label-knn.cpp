// k-NN evaluation of an instance selection on one label.
#include "selection/one-label-knn.h"

#include <cmath>
#include <vector>

#include "core/dataset-search.h"
#include "core/distance.h"
#include "core/error.h"
#include "core/names.h"
#include "core/parameters.h"
#include "single/knn-votes.h"

namespace {

// Distance of an empty slot of the brute-force search.
constexpr double kFarAway = 1e21;
// A ratio whose denominator is not above this counts as 0.
constexpr double kDenominatorMinimum = 1e-6;

// The denominators made of confusion counts are whole numbers, so for them the threshold only
// catches 0: a class that never occurs or is never predicted yields 0 instead of a NaN.
double SafeRatio(double numerator, double denominator) {
  return denominator > kDenominatorMinimum ? numerator / denominator : 0.0;
}

// The k nearest instances of x, nearest first, into neighbours (-1 in empty slots):
// with the matrix the first selected entries of row `row` (each once), without a
// selection its first min(n, k) entries; without the matrix a distance search over
// the selected instances, x's own instance included.
void NearestSelected(const double *x, double **data, const int *subspace, int n, int k,
                     int features, int *neighbours, const int *S, int **cache, int row,
                     int **index, const int *x_index) {
  // Slots that stay unfilled, because fewer than k instances are selected, keep -1, and the
  // callers skip them when they count votes.
  for (int j = 0; j < k; j++) neighbours[j] = -1;
  if (k < 1) return;
  // The row is ordered from near to far, so its first k selected entries are the answer without
  // computing a distance. x, data, index and subspace are not used here.
  if (cache != nullptr) {
    int taken = 0;
    for (int j = 0; j < n && taken < k; j++) {
      const int b = cache[row][j];
      if (b < 0) continue;
      if (S == nullptr || S[b] != 0) neighbours[taken++] = b;
    }
    return;
  }
  std::vector<double> nearest(static_cast<size_t>(k), kFarAway);
  for (int i = 0; i < n; i++) {
    if (S != nullptr && S[i] == 0) continue;
    const double d = EuclideanDistanceSparseDataSubspace(
        x, data[i], features, x_index, index != nullptr ? index[i] : nullptr, subspace);
    // A distance equal to the current k-th one is rejected, so once the slots are full a tie for
    // the last place goes to the instance found earlier.
    if (!(d < nearest[k - 1])) continue;
    // Insert before any equal distance, shifting the farther ones out.
    int at = k - 1;
    // With slots 1, 2, 4 and d = 2, the 4 drops out, the old 2 moves to the last slot and the new
    // instance takes the middle one.
    while (at > 0 && nearest[at - 1] >= d) {
      nearest[at] = nearest[at - 1];
      neighbours[at] = neighbours[at - 1];
      at--;
    }
    nearest[at] = d;
    neighbours[at] = i;
    // When even the k-th distance is 0, no later instance can be strictly nearer, so the search
    // can stop.
    if (nearest[k - 1] == 0.0) break;
  }
}

}  // namespace

// Two separate routes: the margin counts neighbours itself and ignores the true classes, while the
// other measures fill a 2 x 2 confusion table from predicted classes. Both visit either the listed
// instances or the first n_eval.
double EvaluatekNNCache(int n_eval, const int *classes, const int *S, double **data, int n,
                        const int *train_classes, int features, int n_classes, int k,
                        bool weighted, const double *divisors, const double *unused,
                        int **index, int **cache, int measure, const int *list, int n_list) {
  const int count = list != nullptr ? n_list : n_eval;
  if (k < 1) k = 1;
  std::vector<int> neighbours(static_cast<size_t>(k));
  if (measure == PERFORMANCE_MARGIN) {
    double total = 0.0;
    for (int j = 0; j < count; j++) {
      const int i = list != nullptr ? list[j] : j;
      NearestSelected(data[i], data, nullptr, n, k, features, neighbours.data(), S, cache, i,
                      index, index != nullptr ? index[i] : nullptr);
      double votes[2] = {0.0, 0.0};
      for (int b : neighbours) {
        if (b >= 0 && train_classes[b] >= 0 && train_classes[b] < 2) votes[train_classes[b]]++;
      }
      // The divisor is k even when fewer neighbours are found. Votes of 4 against 1 with k = 5
      // give 0.6; 3 against 0 with two empty slots also gives 0.6.
      total += std::fabs(votes[1] - votes[0]) / k;
    }
    return count > 0 ? total / count : 0.0;
  }
  // An unsupported measure is turned away before the costly voting pass. This also means that the
  // default branch of the later switch is reached only by the two accuracy measures.
  switch (measure) {
    case PERFORMANCE_ACCURACY:
    case PERFORMANCE_AVERAGEACCURACY:
    case PERFORMANCE_GMEAN:
    case PERFORMANCE_KAPPA:
    case PERFORMANCE_RECALLMACRO:
    case PERFORMANCE_RECALLMACROGMEAN:
    case PERFORMANCE_PRECISIONMACRO:
    case PERFORMANCE_F1MACRO:
    case PERFORMANCE_CC:
      break;
    default:
      OnErrorExit(kNotYetImplemented, "Performance measure for subpopulation evaluation");
  }
  double confusion[2][2] = {{0.0, 0.0}, {0.0, 0.0}};
  for (int j = 0; j < count; j++) {
    const int i = list != nullptr ? list[j] : j;
    const int predicted =
        kNearestNeighbourCache(i, S, n, neighbours.data(), train_classes, k, cache, data,
                               features, n_classes, weighted, divisors, unused, index, nullptr);
    // An instance whose true or predicted class is not 0 or 1 is left out, so N can be smaller
    // than count.
    if (classes[i] >= 0 && classes[i] < 2 && predicted >= 0 && predicted < 2) {
      confusion[classes[i]][predicted]++;
    }
  }
  const double TN = confusion[0][0], FP = confusion[0][1];
  const double FN = confusion[1][0], TP = confusion[1][1];
  const double N = TP + TN + FP + FN;
  const double recall = SafeRatio(TP, TP + FN);
  const double precision = SafeRatio(TP, TP + FP);
  switch (measure) {
    case PERFORMANCE_GMEAN:
      return std::sqrt(recall * SafeRatio(TN, TN + FP));
    case PERFORMANCE_KAPPA: {
      const double a = SafeRatio(TP + TN, N);
      // Full agreement returns early because chance agreement can then be 1 as well, for instance
      // when every instance is of one class, and the quotient would be 0 / 0.
      if (a >= 1.0) return 1.0;
      const double e = SafeRatio(TP + FP, N) * SafeRatio(TP + FN, N) +
                       SafeRatio(TN + FP, N) * SafeRatio(TN + FN, N);
      // With TP 40, TN 30, FP 10 and FN 20, a is 0.7 and e is 0.5 x 0.6 + 0.4 x 0.5 = 0.5, so
      // kappa is 0.4.
      return (a - e) / (1.0 - e);
    }
    case PERFORMANCE_RECALLMACRO:
    case PERFORMANCE_RECALLMACROGMEAN:
      return recall;
    case PERFORMANCE_PRECISIONMACRO:
      return precision;
    case PERFORMANCE_F1MACRO:
      return SafeRatio(2.0 * precision * recall, precision + recall);
    case PERFORMANCE_CC: {
      // The root is 0 as soon as one class is absent from the true or the predicted side, and the
      // coefficient is then reported as 0. The counts 40, 30, 10 and 20 for TP, TN, FP and FN give
      // 1000 / 2449.5, about 0.41.
      const double root = std::sqrt((TP + FP) * (TP + FN) * (TN + FP) * (TN + FN));
      return root > 0.0 ? (TP * TN - FP * FN) / root : 0.0;
    }
    default:
      return SafeRatio(TP + TN, N);
  }
}

// The label's presence vector serves both as the truth and as the classes that vote. The
// population arguments are read only when k is 0, so a caller with a fixed k does not depend on
// them.
double EvaluateSelectionOneLabel(const GlobalParameters *params, double **data, int n,
                                 int **labels, int features, int learner, const int *selection,
                                 int **cache, int **index, int k, const int *population_k,
                                 int label, int **population, int member, const int *n_labels,
                                 int measure, const int *list, int n_list) {
  int *one_labels;
  AllocateOrExit(&one_labels, static_cast<uint32_t>(n), "EvaluateSelectionOneLabel",
                 "one_labels");
  for (int i = 0; i < n; i++) one_labels[i] = LabelInList(label, labels[i], n_labels[i]);
  if (k == 0) {
    const int P = params->population_size;
    if (P < 1) {
      k = 1;
    } else {
      int users = 0;
      long sum = 0;
      for (int p = 0; p < P; p++) {
        if (population[p][label] != member) continue;
        users++;
        sum += population_k[p];
      }
      // Two users with k 3 and 6 give (1 + 9 + 2) / 3 = 4, the ceiling of 10 / 3. A member nobody
      // chooses gets 1, and the added 1 keeps the divisor above 0.
      k = static_cast<int>((1 + sum + users) / (1 + users));  // ceil((1 + K) / (1 + c))
    }
  }
  if (learner != LEARNER_K_NN) OnErrorExit(kNotYetImplemented, "Selected classifier");
  const double performance =
      EvaluatekNNCache(n, one_labels, selection, data, n, one_labels, features, 2, k, false,
                       nullptr, nullptr, index, cache, measure, list, n_list);
  FREE(one_labels);
  return performance;
}

// Neighbours are found first, then counted per class, and the margin comes from the two largest
// counts. It is 0 on a tie and also when no neighbour is found, in which case the category is 0.
double kNNSingleLabelCategoryAndMargin(const double *x, double **data, const int *subspace, int n,
                                       int k, int features, const int *classes, int n_classes,
                                       int *neighbours, const int *S, int **cache, int row,
                                       int **index, const int *x_index, int *category) {
  std::vector<double> votes(static_cast<size_t>(n_classes > 0 ? n_classes : 1), 0.0);
  // This exit comes before the search, so neighbours is left untouched.
  if (k < 1) {
    *category = 0;
    return 0.0;
  }
  NearestSelected(x, data, subspace, n, k, features, neighbours, S, cache, row, index, x_index);
  for (int j = 0; j < k; j++) {
    const int b = neighbours[j];
    if (b >= 0 && classes[b] >= 0 && classes[b] < n_classes) votes[classes[b]]++;
  }
  int best = 0;
  for (int c = 1; c < n_classes; c++) {
    // The strict comparison keeps the lowest class number among equal counts.
    if (votes[c] > votes[best]) best = c;
  }
  *category = best;
  if (n_classes <= 1) return votes[0] / k;
  // Starting below 0 lets a rival class with no votes replace the start value, so the margin
  // cannot exceed 1. Votes of 3, 1 and 1 with k = 5 give (3 - 1) / 5 = 0.4.
  double other = -1.0;
  for (int c = 0; c < n_classes; c++) {
    if (c != best && votes[c] > other) other = votes[c];
  }
  return (votes[best] - other) / k;
}
