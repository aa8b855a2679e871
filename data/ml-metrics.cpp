// Multi-label performance measures and their printers.
//
// Definitions follow Tsoumakas, Katakis and Vlahavas, "Mining multi-label data"
// (Data Mining and Knowledge Discovery Handbook, 2010) and Zhang and Zhou, "A review
// on multi-label learning algorithms" (IEEE TKDE 2014). Tie rules are part of the
// results: ranking loss counts a tie as an error, every AUC counts it as correctly
// ordered, and among equal scores the lower label number ranks first.
#include "data/ml-metrics.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/constants.h"
#include "core/dataset-search.h"
#include "core/error.h"
#include "core/matrix.h"
#include "core/vector.h"
#include "single/roc-areas.h"

namespace {

// Shared by the precision, recall, accuracy and F1 code, so an empty instance or a label that
// never occurs adds 0 to a mean instead of a NaN. Count denominators are whole numbers, so any
// real count passes the test. A NaN denominator fails the comparison and also gives 0.
double GuardedRatio(double numerator, double denominator) {
  return denominator > kRatioDenominatorMinimum ? numerator / denominator : 0.0;
}

// Walks two ascending lists: the number of common labels and of one-sided labels.
void MergeCounts(const int *a, const int *b, int na, int nb, int *common, int *one_sided) {
  // Both lists must be strictly ascending: the walk never looks back, so an out-of-order label
  // would be counted as one-sided even if the other list holds it. For a = {1, 3, 5} and b = {3,
  // 4}, 1 is one-sided, 3 is common, 4 is one-sided, and the tail adds 5, giving common 1 and
  // one_sided 3.
  int i = 0, j = 0;
  *common = 0;
  *one_sided = 0;
  // The loop stops when either list runs out; what remains of the other has no partner, so the
  // line after the loop adds it to one_sided in one step. An empty list skips the loop entirely,
  // leaving the other list's full length as one_sided.
  while (i < na && j < nb) {
    if (a[i] == b[j]) {
      (*common)++;
      i++;
      j++;
    } else if (a[i] < b[j]) {
      (*one_sided)++;
      i++;
    } else {
      (*one_sided)++;
      j++;
    }
  }
  *one_sided += (na - i) + (nb - j);
}

void PrintLine(FILE *out, const char *format, const char *name, double value) {
  fprintf(out, format, name, value);
}

}  // namespace

// ---------------------------------------------------------------------------
// Label-set helpers
// ---------------------------------------------------------------------------

int HammingDistanceListOfIntegers(const int *a, const int *b, int na, int nb) {
  // The one-sided labels are the symmetric difference, which is the number of label positions
  // where the two sets disagree. HammingLoss divides this by L.
  int common, one_sided;
  MergeCounts(a, b, na, nb, &common, &one_sided);
  return one_sided;
}

int IntersectionCardinality(const int *a, const int *b, int na, int nb) {
  int common, one_sided;
  MergeCounts(a, b, na, nb, &common, &one_sided);
  return common;
}

// Each common label is counted once by MergeCounts, so adding the one-sided labels gives the union
// without subtracting anything. With {1, 3, 5} and {3, 4} that is 1 + 3 = 4.
int UnionCardinality(const int *a, const int *b, int na, int nb) {
  int common, one_sided;
  MergeCounts(a, b, na, nb, &common, &one_sided);
  return common + one_sided;
}

double JaccardDistanceListOfIntegers(const int *a, const int *b, int na, int nb) {
  int common, one_sided;
  MergeCounts(a, b, na, nb, &common, &one_sided);
  // The cast in the return turns the division into a floating-point one; two ints would truncate
  // every partial overlap to 0. One common label out of a union of 4 gives 0.25.
  const int union_size = common + one_sided;
  return union_size == 0 ? 0.0 : static_cast<double>(common) / union_size;
}

// Turns the lists of each instance into membership flags and sorts every (instance, label) pair
// into one of the four counts. For each label the four counts therefore add up to n, which the
// accuracy measures rely on. The lists may be in any order here, but each label must lie in 0..L-1
// because it is used directly as an index.
void BinaryPerformancePerLabel(double *TP, double *FP, double *TN, double *FN, int **actual,
                               const int *n_actual, int **predicted, const int *n_predicted, int n,
                               int L) {
  std::fill(TP, TP + L, 0.0);
  std::fill(FP, FP + L, 0.0);
  std::fill(TN, TN + L, 0.0);
  std::fill(FN, FN + L, 0.0);
  // One pair of flag buffers serves all instances, so both must be cleared at the top of each
  // round; otherwise labels of an earlier instance would leak into the next one's counts.
  std::vector<char> is_actual(L), is_predicted(L);
  for (int i = 0; i < n; i++) {
    std::fill(is_actual.begin(), is_actual.end(), 0);
    std::fill(is_predicted.begin(), is_predicted.end(), 0);
    for (int k = 0; k < n_actual[i]; k++) is_actual[actual[i][k]] = 1;
    for (int k = 0; k < n_predicted[i]; k++) is_predicted[predicted[i][k]] = 1;
    for (int l = 0; l < L; l++) {
      if (is_actual[l] && is_predicted[l])
        TP[l]++;
      else if (is_actual[l])
        FN[l]++;
      else if (is_predicted[l])
        FP[l]++;
      else
        TN[l]++;
    }
  }
}

// Runs the count pass once and derives all eight values from it. The slot order of `measures` is
// fixed for callers. The argument orders differ between the helpers (F1 takes FN before FP, micro
// accuracy FP before FN), and since all are double arrays the compiler will not notice a swap.
void LabelBasedMeasures(int **actual, const int *n_actual, int **predicted,
                        const int *n_predicted, int n, int L, double measures[8]) {
  double *TP, *FP, *TN, *FN;
  ALLOCATE(TP, L);
  ALLOCATE(FP, L);
  ALLOCATE(TN, L);
  ALLOCATE(FN, L);
  BinaryPerformancePerLabel(TP, FP, TN, FN, actual, n_actual, predicted, n_predicted, n, L);
  measures[0] = AccuracyMacro(TP, TN, L, n);
  measures[1] = PrecisionMacro(TP, FP, L);
  measures[2] = RecallMacro(TP, FN, L);
  measures[3] = F1Macro(TP, FN, FP, L);
  measures[4] = AccuracyMicro(TP, TN, FP, FN, n, L);
  measures[5] = PrecisionMicro(TP, FP, L);
  measures[6] = RecallMicro(TP, FN, L);
  measures[7] = F1Micro(TP, FN, FP, L);
  FREE(TP);
  FREE(FP);
  FREE(TN);
  FREE(FN);
}

// ---------------------------------------------------------------------------
// Vector helpers
// ---------------------------------------------------------------------------

double Average(const double *v, int n) { return VectorSum(v, nullptr, n) / n; }

// The choice between the arrays is made by `v` alone, so `iv` is read only when `v` is null and
// must then hold n entries.
double VectorSum(const double *v, const int *iv, int n) {
  double sum = 0.0;
  for (int i = 0; i < n; i++) sum += v != nullptr ? v[i] : iv[i];
  return sum;
}

// The strict comparison keeps the first of equal values. That matches the tie rule in
// OrderOfValue, so the index found here is the label that ranks 1 there. The first element is read
// even when n is 0, so the array needs at least one entry.
double Maximum(const double *v, int n, int *index) {
  *index = 0;
  for (int i = 1; i < n; i++)
    if (v[i] > v[*index]) *index = i;
  return v[*index];
}

double Minimum(const double *v, int n, int *index) {
  *index = 0;
  for (int i = 1; i < n; i++)
    if (v[i] < v[*index]) *index = i;
  return v[*index];
}

// A plain linear scan, so the list need not be sorted and an empty one gives false.
bool ValueInVector(int value, const int *list, int n) {
  for (int i = 0; i < n; i++)
    if (list[i] == value) return true;
  return false;
}

// The rank starts at 1 and grows by one for each entry that beats position p. For scores {0.5,
// 0.9, 0.5}, label 0 gets rank 2 and label 2 gets rank 3, because the tie goes to the lower
// position. Distinct positions of a row free of NaN thus get distinct ranks when v is the score at
// p.
int OrderOfValue(const double *scores, int L, int p, double v) {
  int rank = 1;
  for (int l = 0; l < L; l++)
    if (scores[l] > v || (scores[l] == v && l < p)) rank++;
  return rank;
}

// `j` is the next label to decide on and `k` the next list entry. For the list {1, 3} and L = 5,
// the loop writes 0, skips 1, writes 2 and skips 3; the tail then writes 4, so `out` is {0, 2, 4}
// and 3 is returned.
int ComplementVector(const int *list, int *out, int n, int L) {
  int written = 0;
  int j = 0;
  int k = 0;
  while (k < n) {
    if (list[k] > j) {
      out[written++] = j++;
    } else {
      j++;
      k++;
    }
  }
  // The labels above the last listed one are added here. An empty list starts the tail at 0, so
  // the complement is then all L labels.
  for (int l = n > 0 ? list[n - 1] + 1 : 0; l < L; l++) out[written++] = l;
  return written;
}

// ---------------------------------------------------------------------------
// Bipartition measures
// ---------------------------------------------------------------------------

double SubsetAccuracy(int **actual, const int *n_actual, int **predicted, const int *n_predicted,
                      int n) {
  double sum = 0.0;
  // The lengths are compared first because std::equal takes no end for the second list and would
  // read past a shorter one. The comparison is by position, so both lists need the same order. Two
  // empty lists match and count as 1, whereas the Jaccard and F1 measures give such an instance 0.
  for (int i = 0; i < n; i++)
    if (n_actual[i] == n_predicted[i] &&
        std::equal(actual[i], actual[i] + n_actual[i], predicted[i]))
      sum += 1.0;
  return sum / n;
}

double HammingLoss(int **actual, const int *n_actual, int **predicted, const int *n_predicted, int n,
                   int L) {
  double sum = 0.0;
  // Each instance adds its share of wrongly decided labels: a distance of 2 with L = 4 adds 0.5.
  for (int i = 0; i < n; i++)
    sum += static_cast<double>(
               HammingDistanceListOfIntegers(actual[i], predicted[i], n_actual[i], n_predicted[i])) /
           L;
  return sum / n;
}

void ExampleBased(int **actual, const int *n_actual, int **predicted, const int *n_predicted, int n,
                  double *precision, double *recall, double *accuracy, double *f1) {
  // Precision, recall and accuracy are averaged over the instances first, and F1 is then taken
  // from the two means. Take A = {0, 1}, P = {0} and a second instance with A = {0}, P = {0, 1}:
  // the mean precision and recall are both 0.75, so F1 is 0.75, while F1Instance averages 2/3 and
  // 2/3 and gives about 0.667.
  double p = 0.0, r = 0.0, a = 0.0;
  for (int i = 0; i < n; i++) {
    int common, one_sided;
    MergeCounts(actual[i], predicted[i], n_actual[i], n_predicted[i], &common, &one_sided);
    // This is intersection over union, the same sum that JaccardCoefficient builds, so the
    // accuracy and Jaccard fields of a record agree.
    a += GuardedRatio(common, common + one_sided);
    // An instance without predictions adds 0 to precision, and one without actual labels adds 0 to
    // recall; both still count in the division by n.
    p += GuardedRatio(common, n_predicted[i]);
    r += GuardedRatio(common, n_actual[i]);
  }
  *precision = p / n;
  *recall = r / n;
  *accuracy = a / n;
  *f1 = GuardedRatio(2.0 * *precision * *recall, *precision + *recall);
}

double ExampleBasedAccuracy(int **actual, const int *n_actual, int **predicted,
                            const int *n_predicted, int n) {
  // ExampleBased does the full pass and the other three results are dropped. Code that needs more
  // than one of these measures saves passes by calling ExampleBased directly.
  double p, r, a, f;
  ExampleBased(actual, n_actual, predicted, n_predicted, n, &p, &r, &a, &f);
  return a;
}

double ExampleBasedPrecision(int **actual, const int *n_actual, int **predicted,
                             const int *n_predicted, int n) {
  double p, r, a, f;
  ExampleBased(actual, n_actual, predicted, n_predicted, n, &p, &r, &a, &f);
  return p;
}

double ExampleBasedRecall(int **actual, const int *n_actual, int **predicted,
                          const int *n_predicted, int n) {
  double p, r, a, f;
  ExampleBased(actual, n_actual, predicted, n_predicted, n, &p, &r, &a, &f);
  return r;
}

double ExampleBasedF1(int **actual, const int *n_actual, int **predicted, const int *n_predicted,
                      int n, double precision, double recall) {
  // A negative value means "not supplied", which cannot clash with a real precision or recall
  // because those are never below 0. Each one that is missing costs a full pass over the data.
  if (precision < 0) precision = ExampleBasedPrecision(actual, n_actual, predicted, n_predicted, n);
  if (recall < 0) recall = ExampleBasedRecall(actual, n_actual, predicted, n_predicted, n);
  return GuardedRatio(2.0 * precision * recall, precision + recall);
}

double F1Instance(int **actual, const int *n_actual, int **predicted, const int *n_predicted,
                  int n) {
  double sum = 0.0;
  // F1 is taken per instance here and averaged afterwards, in contrast to ExampleBased, which
  // combines the averaged precision and recall.
  for (int i = 0; i < n; i++)
    sum += GuardedRatio(
        2.0 * IntersectionCardinality(actual[i], predicted[i], n_actual[i], n_predicted[i]),
        n_actual[i] + n_predicted[i]);
  return sum / n;
}

double JaccardCoefficient(int **actual, const int *n_actual, int **predicted,
                          const int *n_predicted, int n) {
  double sum = 0.0;
  for (int i = 0; i < n; i++)
    sum += JaccardDistanceListOfIntegers(actual[i], predicted[i], n_actual[i], n_predicted[i]);
  return sum / n;
}

// Every label has the same n decisions, so with n and L above 0 this mean equals AccuracyMicro up
// to rounding. The other macro and micro pairs can differ.
double AccuracyMacro(const double *TP, const double *TN, int L, int n) {
  double sum = 0.0;
  for (int l = 0; l < L; l++) sum += (TP[l] + TN[l]) / n;
  return sum / L;
}

// Each label weighs the same however rare it is, and one that is never predicted adds 0 while
// still counting in L. With TP {9, 0} and FP {1, 2} the result is (0.9 + 0) / 2 = 0.45, where
// PrecisionMicro pools the counts to 9 / 12 = 0.75.
double PrecisionMacro(const double *TP, const double *FP, int L) {
  double sum = 0.0;
  for (int l = 0; l < L; l++) sum += GuardedRatio(TP[l], TP[l] + FP[l]);
  return sum / L;
}

// A label that no instance carries has TP + FN = 0, so it adds 0 and lowers the mean rather than
// being left out.
double RecallMacro(const double *TP, const double *FN, int L) {
  double sum = 0.0;
  for (int l = 0; l < L; l++) sum += GuardedRatio(TP[l], TP[l] + FN[l]);
  return sum / L;
}

// F1 is formed per label before averaging, so the result is generally not the F1 of PrecisionMacro
// and RecallMacro. A label with no true positives has p and r both 0, and the outer guard turns
// its 0/0 into 0.
double F1Macro(const double *TP, const double *FN, const double *FP, int L) {
  double sum = 0.0;
  for (int l = 0; l < L; l++) {
    const double p = GuardedRatio(TP[l], TP[l] + FP[l]);
    const double r = GuardedRatio(TP[l], TP[l] + FN[l]);
    sum += GuardedRatio(2.0 * p * r, p + r);
  }
  return sum / L;
}

// The instance count is left unnamed because the denominator comes from the counts themselves: the
// four sums together are n * L when they come from BinaryPerformancePerLabel.
double AccuracyMicro(const double *TP, const double *TN, const double *FP, const double *FN, int,
                     int L) {
  const double tp = VectorSum(TP, nullptr, L), tn = VectorSum(TN, nullptr, L);
  const double fp = VectorSum(FP, nullptr, L), fn = VectorSum(FN, nullptr, L);
  return GuardedRatio(tp + tn, tp + tn + fp + fn);
}

double PrecisionMicro(const double *TP, const double *FP, int L) {
  const double tp = VectorSum(TP, nullptr, L);
  return GuardedRatio(tp, tp + VectorSum(FP, nullptr, L));
}

double RecallMicro(const double *TP, const double *FN, int L) {
  const double tp = VectorSum(TP, nullptr, L);
  return GuardedRatio(tp, tp + VectorSum(FN, nullptr, L));
}

// Pooled counts go into both parts, so frequent labels dominate the result, unlike in F1Macro.
double F1Micro(const double *TP, const double *FN, const double *FP, int L) {
  const double p = PrecisionMicro(TP, FP, L);
  const double r = RecallMicro(TP, FN, L);
  return GuardedRatio(2.0 * p * r, p + r);
}

// ---------------------------------------------------------------------------
// Ranking measures
// ---------------------------------------------------------------------------

double OneError(int **actual, const int *n_actual, double **scores, int n, int L) {
  double errors = 0.0;
  for (int i = 0; i < n; i++) {
    int top;
    Maximum(scores[i], L, &top);
    if (!ValueInVector(top, actual[i], n_actual[i])) errors += 1.0;
  }
  return errors / n;
}

// Finds how far down the ranking one must go to meet all relevant labels, then averages that
// depth. For scores {0.5, 0.9, 0.5} and relevant labels {0, 2} the ranks are 2 and 3, so the depth
// is 3 and coverage is 2. The optimum places the relevant labels first: 2 - 1 = 1.
double Coverage(int **actual, const int *n_actual, double **scores, int n, int L,
                double *optimal_coverage) {
  double sum = 0.0, labels = 0.0;
  for (int i = 0; i < n; i++) {
    labels += n_actual[i];
    // An instance without relevant labels keeps depth 0, and it adds 0 to `labels` as well, so
    // both averages treat it alike.
    int deepest = 0;
    for (int k = 0; k < n_actual[i]; k++) {
      const int l = actual[i][k];
      deepest = std::max(deepest, OrderOfValue(scores[i], L, l, scores[i][l]));
    }
    sum += deepest;
  }
  *optimal_coverage = labels / n - 1.0;
  return sum / n - 1.0;
}

double RankingLoss(int **actual, const int *n_actual, double **scores, int n, int L) {
  // At least one element is kept so that data() points at real storage even when L is 0.
  std::vector<int> complement(L > 0 ? L : 1);
  double sum = 0.0;
  for (int i = 0; i < n; i++) {
    const int m = ComplementVector(actual[i], complement.data(), n_actual[i], L);
    const double pairs = static_cast<double>(n_actual[i]) * m;
    // With no relevant or no irrelevant labels there is no pair to compare. The instance adds 0
    // loss but still counts in the division by n.
    if (pairs < 1) continue;
    // Every relevant label is set against every irrelevant one. For scores {0.5, 0.9, 0.5} and
    // relevant labels {0, 2}, label 1 beats both, so 2 of 2 pairs are wrong and the instance adds
    // 1.
    int wrong = 0;
    for (int a = 0; a < n_actual[i]; a++)
      for (int b = 0; b < m; b++)
        if (scores[i][complement[b]] >= scores[i][actual[i][a]]) wrong++;
    sum += wrong / pairs;
  }
  return sum / n;
}

// For each relevant label this takes the share of relevant labels among all labels ranked at or
// above it. With scores {0.5, 0.9, 0.5} and relevant labels {0, 2} the ranks are 2 and 3, so the
// instance scores (1/2 + 2/3) / 2, about 0.583.
double AveragePrecision(int **actual, const int *n_actual, double **scores, int n, int L) {
  double sum = 0.0;
  for (int i = 0; i < n; i++) {
    // Skipping avoids dividing by a label count of 0. The instance still counts in n, so it pulls
    // the mean down.
    if (n_actual[i] == 0) continue;
    // The ranks are worked out once, since each OrderOfValue call scans the whole row and the
    // nested loop below would otherwise repeat that scan for every pair.
    std::vector<int> rank(n_actual[i]);
    for (int k = 0; k < n_actual[i]; k++) {
      const int l = actual[i][k];
      rank[k] = OrderOfValue(scores[i], L, l, scores[i][l]);
    }
    double instance = 0.0;
    for (int k = 0; k < n_actual[i]; k++) {
      // The label counts itself, so `above` is at least 1, and because ranks are distinct it
      // cannot exceed rank[k]. Each term therefore stays within (0, 1].
      int above = 0;
      for (int q = 0; q < n_actual[i]; q++)
        if (rank[q] <= rank[k]) above++;
      instance += static_cast<double>(above) / rank[k];
    }
    sum += instance / n_actual[i];
  }
  const double result = sum / n;
  if (result < 0.0 || result > 1.0) OnErrorExit(kUnexpectedResult, "Average precision outside bounds");
  return result;
}

// Splits the instances for each label into those that carry it (`z`) and those that do not
// (`bar_z`), and takes the share of pairs where the carrier scores at least as high. Both index
// buffers have room for n, because one label may fall wholly on either side, and they are refilled
// for each label.
double AUCMacro(int **actual, const int *n_actual, double **scores, int n, int L) {
  int *z, *bar_z;
  ALLOCATE(z, n);
  ALLOCATE(bar_z, n);
  double sum = 0.0;
  for (int l = 0; l < L; l++) {
    int positives = 0, negatives = 0;
    for (int i = 0; i < n; i++) {
      if (ValueInVector(l, actual[i], n_actual[i]))
        z[positives++] = i;
      else
        bar_z[negatives++] = i;
    }
    const double pairs = static_cast<double>(positives) * negatives;
    // A label carried by all instances or by none has no pairs. It adds 0 and is still included in
    // the division by L.
    if (pairs == 0) continue;
    // The pairs (a, b) with score a >= score b, counted through the sorted negative
    // scores (a NaN never compares true, so NaN scores count for no pair).
    std::vector<double> negative;
    // NaN must be left out before sorting, since it breaks the ordering std::sort requires. The
    // dropped scores stay in `pairs`, so they lower the area.
    for (int b = 0; b < negatives; b++)
      if (!std::isnan(scores[bar_z[b]][l])) negative.push_back(scores[bar_z[b]][l]);
    std::sort(negative.begin(), negative.end());
    long long ordered = 0;
    for (int a = 0; a < positives; a++) {
      const double v = scores[z[a]][l];
      // upper_bound finds the first negative above v, so its offset is the number of negatives at
      // or below v, ties included. For negatives {0.2, 0.5, 0.5, 0.8} and v = 0.5 that is 3.
      if (!std::isnan(v))
        ordered += std::upper_bound(negative.begin(), negative.end(), v) - negative.begin();
    }
    sum += static_cast<double>(ordered) / pairs;
  }
  FREE(z);
  FREE(bar_z);
  return sum / L;
}

// Compares labels within one instance, where AUCMacro compares instances within one label. A tie
// counts as ordered here and as wrong in RankingLoss, so the two add up to 1 for an instance only
// when no relevant score equals an irrelevant one and none is NaN.
double AUCInstance(int **actual, const int *n_actual, double **scores, int n, int L) {
  int *list;
  ALLOCATE(list, L);
  double sum = 0.0;
  for (int i = 0; i < n; i++) {
    const int m = ComplementVector(actual[i], list, n_actual[i], L);
    const double pairs = static_cast<double>(n_actual[i]) * (L - n_actual[i]);
    // An instance with all or none of the labels has no pairs; it adds 0 and remains in the mean.
    if (pairs <= 0) continue;
    double ordered = 0.0;
    for (int a = 0; a < n_actual[i]; a++)
      for (int b = 0; b < m; b++)
        if (scores[i][actual[i][a]] >= scores[i][list[b]]) ordered += 1.0;
    sum += ordered / pairs;
  }
  FREE(list);
  return sum / n;
}

namespace {

// The number of (relevant, irrelevant) pairs of all instances whose relevant score is
// at least the irrelevant one: the numerator of the micro AUC. The irrelevant scores
// are sorted once, so the count costs O((P + N) log N) instead of O(P N); the count
// is the same integer, so the value is exact.
double CountOrderedMicroPairs(int **actual, const int *n_actual, double **scores, int n, int L,
                              int relevant, int irrelevant) {
  double *positive, *negative;
  int *complement;
  // The score buffers are sized exactly from the counts passed in. The lists must therefore hold
  // no repeated label: a repeat would raise `relevant` and lower `irrelevant`, while
  // ComplementVector would still write every missing label and run past the end of `negative`.
  AllocateOrExit(&positive, static_cast<uint32_t>(relevant), "AUCMicro", "positive");
  AllocateOrExit(&negative, static_cast<uint32_t>(irrelevant), "AUCMicro", "negative");
  AllocateOrExit(&complement, static_cast<uint32_t>(L), "AUCInstance", "list");
  int p = 0, q = 0;
  bool finite = true;
  // The scores of all instances are pooled, so a relevant score of one instance is also compared
  // with irrelevant scores of the others.
  for (int i = 0; i < n; i++) {
    for (int a = 0; a < n_actual[i]; a++) positive[p++] = scores[i][actual[i][a]];
    const int m = ComplementVector(actual[i], complement, n_actual[i], L);
    for (int b = 0; b < m; b++) negative[q++] = scores[i][complement[b]];
  }
  // Only NaN clears the flag. Infinite scores sort properly and stay on the fast path.
  for (int a = 0; a < p && finite; a++) finite = !std::isnan(positive[a]);
  for (int b = 0; b < q && finite; b++) finite = !std::isnan(negative[b]);
  double ordered = 0.0;
  if (finite) {
    std::sort(negative, negative + q);
    for (int a = 0; a < p; a++)
      ordered += static_cast<double>(std::upper_bound(negative, negative + q, positive[a]) - negative);
  } else {
    // NaN has no place in a sorted order; count the pairs one by one (NaN orders nothing).
    for (int a = 0; a < p; a++)
      for (int b = 0; b < q; b++)
        if (positive[a] >= negative[b]) ordered += 1.0;
  }
  FREE(positive);
  FREE(negative);
  FREE(complement);
  return ordered;
}

}  // namespace

double AUCMicro(int **actual, const int *n_actual, double **scores, int n, int L) {
  // These early returns keep the pair count above 0 for the division below and spare the helper
  // empty score buffers.
  if (n <= 0) return 0.0;
  int relevant = 0;
  for (int i = 0; i < n; i++) relevant += n_actual[i];
  // Every (instance, label) pair is either relevant or irrelevant, so the rest of the n * L grid
  // is irrelevant. This requires lists without repeats.
  const int irrelevant = n * L - relevant;
  if (relevant == 0 || irrelevant == 0) return 0.0;
  return CountOrderedMicroPairs(actual, n_actual, scores, n, L, relevant, irrelevant) /
         (static_cast<double>(relevant) * irrelevant);
}

// The measure printer's form; it gives the same value as AUCMicro.
double AUCMicro2(int **actual, const int *n_actual, double **scores, int n, int L) {
  return AUCMicro(actual, n_actual, scores, n, L);
}

// ---------------------------------------------------------------------------
// Printers
// ---------------------------------------------------------------------------

void PrintClassificationMetrics(MultiLabelMetrics *metrics, int **actual, const int *n_actual,
                                int **predicted, const int *n_predicted, int n, int L,
                                bool check_sorted, FILE *out, const char *name, bool print) {
  // Runs before any measure because the merge walks and the list comparison in SubsetAccuracy
  // depend on ascending lists. The checks use >= so that a repeated label is refused too; lists of
  // 0 or 1 labels pass without a comparison.
  for (int i = 0; i < n; i++) {
    if (check_sorted) {
      for (int k = 0; k + 1 < n_predicted[i]; k++)
        if (predicted[i][k] >= predicted[i][k + 1])
          OnErrorExit(kUnexpectedResult, "Predicted labels unsorted");
      for (int k = 0; k + 1 < n_actual[i]; k++)
        if (actual[i][k] >= actual[i][k + 1])
          OnErrorExit(kUnexpectedResult, "Actual labels unsorted");
    } else {
      // The caller's own lists are reordered and stay so after the call. In this branch the actual
      // lists are neither checked nor sorted, so they must arrive ascending.
      SortInts(predicted[i], n_predicted[i]);
    }
  }
  // The fields are filled whether or not `print` is set; the flag controls only the output. The
  // ranking fields are left untouched, so a full record also needs PrintRankingMetrics.
  MultiLabelMetrics &m = *metrics;
  m.subset_accuracy = SubsetAccuracy(actual, n_actual, predicted, n_predicted, n);
  m.hamming_loss = HammingLoss(actual, n_actual, predicted, n_predicted, n, L);
  m.jaccard = JaccardCoefficient(actual, n_actual, predicted, n_predicted, n);
  ExampleBased(actual, n_actual, predicted, n_predicted, n, &m.precision, &m.recall, &m.accuracy,
               &m.f1);
  m.f1_alternative = F1Instance(actual, n_actual, predicted, n_predicted, n);
  if (print) {
    fprintf(out, "CLASSIFICATION PERFORMANCE METRICS\n");
    PrintLine(out, "@%s Subset Accuracy (+): %lf\n", name, m.subset_accuracy);
    PrintLine(out, "@%s Hamming Loss (-): %lf\n", name, m.hamming_loss);
    PrintLine(out, "@%s Jaccard coefficient (+): %lf\n", name, m.jaccard);
    PrintLine(out, "@%s Accuracy (example based, +): %lf\n", name, m.accuracy);
    PrintLine(out, "@%s Precision (example based, +): %lf\n", name, m.precision);
    PrintLine(out, "@%s Recall (example based, +): %lf\n", name, m.recall);
    PrintLine(out, "@%s F1 (example based, +): %lf\n", name, m.f1);
    PrintLine(out, "@%s F1 alternative (example based, +): %lf\n", name, m.f1_alternative);
  }
  // The label-based half needs per-label counts, gathered once and shared by all eight measures
  // below.
  double *TP, *FP, *TN, *FN;
  AllocateOrExit(&TP, L, "PrintClassificationMetrics", "TP");
  AllocateOrExit(&FP, L, "PrintClassificationMetrics", "FP");
  AllocateOrExit(&TN, L, "PrintClassificationMetrics", "TN");
  AllocateOrExit(&FN, L, "PrintClassificationMetrics", "FN");
  BinaryPerformancePerLabel(TP, FP, TN, FN, actual, n_actual, predicted, n_predicted, n, L);
  m.accuracy_macro = AccuracyMacro(TP, TN, L, n);
  m.precision_macro = PrecisionMacro(TP, FP, L);
  m.recall_macro = RecallMacro(TP, FN, L);
  m.f1_macro = F1Macro(TP, FN, FP, L);
  m.accuracy_micro = AccuracyMicro(TP, TN, FP, FN, n, L);
  m.precision_micro = PrecisionMicro(TP, FP, L);
  m.recall_micro = RecallMicro(TP, FN, L);
  m.f1_micro = F1Micro(TP, FN, FP, L);
  if (print) {
    PrintLine(out, "@%s Accuracy macro average (label based, +): %lf\n", name, m.accuracy_macro);
    PrintLine(out, "@%s Precision macro average (label based, +): %lf\n", name, m.precision_macro);
    PrintLine(out, "@%s Recall macro average (label based, +): %lf\n", name, m.recall_macro);
    PrintLine(out, "@%s F1 macro average (label based, +): %lf\n", name, m.f1_macro);
    PrintLine(out, "@%s Accuracy micro average (label based, +): %lf\n", name, m.accuracy_micro);
    PrintLine(out, "@%s Precision micro average (label based, +): %lf\n", name, m.precision_micro);
    PrintLine(out, "@%s Recall micro average (label based, +): %lf\n", name, m.recall_micro);
    PrintLine(out, "@%s F1 micro average (label based, +): %lf\n", name, m.f1_micro);
  }
  FREE(TP);
  FREE(FP);
  FREE(TN);
  FREE(FN);
}

void PrintRankingMetrics(MultiLabelMetrics *metrics, int **actual, const int *n_actual,
                         double **scores, int n, int L, FILE *out, const char *name, bool print) {
  MultiLabelMetrics &m = *metrics;
  // Kept local because the record has no field for it: it is used only for the two printed lines
  // on optimal and relative coverage.
  double optimal_coverage;
  m.one_error = OneError(actual, n_actual, scores, n, L);
  m.coverage = Coverage(actual, n_actual, scores, n, L, &optimal_coverage);
  m.ranking_loss = RankingLoss(actual, n_actual, scores, n, L);
  m.average_precision = AveragePrecision(actual, n_actual, scores, n, L);
  m.auc_macro = AUCMacro(actual, n_actual, scores, n, L);
  m.auc_example_based = AUCInstance(actual, n_actual, scores, n, L);
  m.auc_micro = AUCMicro2(actual, n_actual, scores, n, L);

  double *sc_pos, *sc_neg;
  int *truth;
  // Each score buffer has room for n because a label may be carried by every instance or by none.
  // All three are reused, with the fill counters restarted for each label.
  AllocateOrExit(&sc_pos, n, "PrintRankingMetrics", "sc_pos");
  AllocateOrExit(&sc_neg, n, "PrintRankingMetrics", "sc_neg");
  AllocateOrExit(&truth, n, "PrintRankingMetrics", "truth");
  // These two fields serve as running sums inside the loop and become means only at the division
  // by L afterwards.
  m.auroc_macro = 0.0;
  m.auprc_macro = 0.0;
  for (int l = 0; l < L; l++) {
    int positives = 0, negatives = 0;
    // `truth` keeps the instance order, while the scores are packed into two separate lists, each
    // also in instance order.
    for (int i = 0; i < n; i++) {
      truth[i] = LabelInList(l, actual[i], n_actual[i]);
      if (truth[i])
        sc_pos[positives++] = scores[i][l];
      else
        sc_neg[negatives++] = scores[i][l];
    }
    m.auroc_macro += ScoreListAUROC(truth, n, 1, false, false, nullptr, sc_pos, sc_neg);
    m.auprc_macro += ScoreListAUPRC(truth, n, 1, false, nullptr, sc_pos, sc_neg);
  }
  FREE(sc_pos);
  FREE(sc_neg);
  FREE(truth);
  m.auroc_macro /= L;
  m.auprc_macro /= L;
  if (print) {
    fprintf(out, "RANKING PERFORMANCE METRICS\n");
    PrintLine(out, "@%s One-error (-): %lf\n", name, m.one_error);
    PrintLine(out, "@%s Coverage (-): %lf\n", name, m.coverage);
    PrintLine(out, "@%s Optimal coverage: %lf\n", name, optimal_coverage);
    // Relative coverage is the optimum divided by the achieved coverage, so 1 means every relevant
    // label was ranked first. An optimum of 1 and a coverage of 2 print 0.5; a coverage of 0 or
    // below prints 0 instead of dividing.
    PrintLine(out, "@%s Relative coverage (+): %lf\n", name,
              m.coverage > 0 ? optimal_coverage / m.coverage : 0.0);
    PrintLine(out, "@%s Ranking loss (-): %lf\n", name, m.ranking_loss);
    PrintLine(out, "@%s Average precision (+): %lf\n", name, m.average_precision);
    PrintLine(out, "@%s AUC macro (+): %lf\n", name, m.auc_macro);
    PrintLine(out, "@%s AUC (example based, +): %lf\n", name, m.auc_example_based);
    PrintLine(out, "@%s AUC micro (+): %lf\n", name, m.auc_micro);
    PrintLine(out, "@%s auROC macro (+): %lf\n", name, m.auroc_macro);
    PrintLine(out, "@%s auPRC macro (+): %lf\n", name, m.auprc_macro);
  }
}
