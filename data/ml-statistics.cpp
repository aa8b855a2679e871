// Multi-label dataset statistics.
#include "data/ml-statistics.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/constants.h"
#include "core/dataset-search.h"
#include "core/error.h"
#include "core/matrix.h"
#include "core/vector.h"

namespace {

// Labelsets are compared through a numeric code up to this many labels.
constexpr int kMaxCodedLabels = 50;

// The two sets seen as one sequence of N instances.
struct Instances {
  // Instance i belongs to the first set while i < n1 and to the second from n1 on: with n1 = 3,
  // instance 4 reads labels2[1]. When n2 is 0 the second arrays are not touched.
  int n1;
  int **labels1, **labels2;
  const int *n_labels1, *n_labels2;
  const int *List(int i) const { return i < n1 ? labels1[i] : labels2[i - n1]; }
  int Count(int i) const { return i < n1 ? n_labels1[i] : n_labels2[i - n1]; }
};

bool HasLabel(const Instances &set, int i, int label) {
  return LabelInList(label, set.List(i), set.Count(i)) != 0;
}

// The counts are compared first, so std::equal cannot run past the end of j's list. The lists are
// compared position by position, which relies on both holding their labels in the same order.
bool SameLabelset(const Instances &set, int i, int j) {
  return set.Count(i) == set.Count(j) &&
         std::equal(set.List(i), set.List(i) + set.Count(i), set.List(j));
}

// Decimal digits of L: ceil(log10 L), plus 1 when log10 L is whole, within 1..10.
int LabelWidth(int L) {
  if (L < 1) return 1;  // no label to print, and log10 would be -infinity
  const double digits = std::log10(static_cast<double>(L));
  // L = 50 gives ceil(1.70) = 2. L = 10 gives 1 here and needs the extra digit added below.
  int width = static_cast<int>(std::ceil(digits));
  if (digits == std::floor(digits)) width++;
  return std::clamp(width, 1, 10);
}

// Here j is both the number printed and the array index, with `last` included. That suits
// `distribution`, whose index is a number of labels; the per-label array starts at 0 and is
// printed by separate loops with j - 1.
void PrintPairs(FILE *out, const double *values, int first, int last, int width) {
  for (int j = first; j <= last; j++) fprintf(out, " [%*d, %6.4lf]", width, j, values[j]);
}

}  // namespace

void MLDatasetInfo(int n1, int **labels1, const int *n_labels1, int n2, int **labels2,
                   const int *n_labels2, int L, double *cardinality, double *density, int *diversity,
                   double *proportion, FILE *out, double *mean_ir, double *ir, double *cvir,
                   int *label_counts, int features, double *distribution, bool show_distributions) {
  const Instances set{n1, labels1, labels2, n_labels1, n_labels2};
  const int N = n1 + n2;
  const double total = N;

  double relevant = 0.0;
  for (int i = 0; i < N; i++) relevant += set.Count(i);
  *cardinality = relevant / total;
  *density = *cardinality / L;

  // Distinct labelsets, in the order first set then second.
  *diversity = N > 0 ? 1 : 0;
  if (L <= kMaxCodedLabels) {
    // Label l adds 2^l, so the list {0, 2} has the code 5 in whatever order it is stored. A double
    // holds whole numbers up to 2^53 exactly, so two different sets of labels below 50 cannot
    // round to the same code.
    double *decimal;
    ALLOCATE(decimal, N);
    for (int i = 0; i < N; i++) {
      decimal[i] = 0.0;
      for (int k = 0; k < set.Count(i); k++) decimal[i] += std::pow(2.0, set.List(i)[k]);
      // The search covers the instances before i, and getting its end back means the code is new.
      // Instance 0 is already in the starting value 1.
      if (i > 0 && std::find(decimal, decimal + i, decimal[i]) == decimal + i) (*diversity)++;
    }
    FREE(decimal);
  } else {
    // Without a code an instance is compared with the earlier ones until one matches, so the time
    // grows with the square of N.
    for (int i = 1; i < N; i++) {
      bool seen = false;
      for (int j = 0; j < i && !seen; j++) seen = SameLabelset(set, i, j);
      if (!seen) (*diversity)++;
    }
  }
  *proportion = *diversity / total;

  // Label counts, held in the IR array until the ratios replace them.
  std::fill(ir, ir + L, 0.0);
  for (int i = 0; i < N; i++)
    for (int k = 0; k < set.Count(i); k++) ir[set.List(i)[k]] += 1.0;
  // For L = 0 max_element would return the end of the range, which must not be dereferenced.
  const double most = L > 0 ? *std::max_element(ir, ir + L) : 0.0;
  const int width = LabelWidth(L);
  // This has to come before the ratios are formed, because `ir` still holds the counts here.
  if (out != nullptr && show_distributions) {
    fprintf(out, "SL IR:");
    for (int j = 1; j <= L; j++) fprintf(out, " [%*d, %6.4lf]", width, j, ir[j - 1] / total);
    fprintf(out, "\n");
  }
  double sum_ir = 0.0;
  for (int l = 0; l < L; l++) {
    // The count is copied out before the next line overwrites it. Counts 8, 4 and 0 become the
    // ratios 1, 2 and 0 with mean 1: a label without instances adds nothing but still counts in
    // the divisor L.
    if (label_counts != nullptr) label_counts[l] = static_cast<int>(ir[l]);
    ir[l] = ir[l] > kRatioDenominatorMinimum ? most / ir[l] : 0.0;
    sum_ir += ir[l];
  }
  *mean_ir = sum_ir / L;

  if (show_distributions) {
    double **pairwise;
    AllocateScalarMatrix(&pairwise, L, L);
    for (int j = 0; j < L; j++) {
      int having = 0;
      for (int i = 0; i < N; i++) having += HasLabel(set, i, j);
      pairwise[j][j] = having / total;
      for (int k = 0; k < j; k++) {
        // Instances with both labels or neither do not matter. With a = 6 and b = 3 the entry
        // [j][k] is 2 and [k][j] is 0.5, so running k below j fills both triangles.
        int a = 0, b = 0;
        for (int i = 0; i < N; i++) {
          const bool has_j = HasLabel(set, i, j), has_k = HasLabel(set, i, k);
          a += has_j && !has_k;
          b += has_k && !has_j;
        }
        pairwise[j][k] = b > 0 ? static_cast<double>(a) / b : 0.0;
        pairwise[k][j] = a > 0 ? static_cast<double>(b) / a : 0.0;
      }
    }
    if (out != nullptr) {
      fprintf(out, "CI Pairwise: \n");
      PrintMatrix(pairwise, L, L, out, 3, 4);
    }
    FreeScalarMatrix(&pairwise, L);
  }

  // The sample deviation needs two labels, and the coefficient a mean above 0: a single
  // label or no label present at all has no variation (0, not a NaN).
  double squares = 0.0;
  // For the ratios 1, 2 and 0 with mean 1 the squares add up to 2, the deviation is sqrt(2 / 2) =
  // 1 and the coefficient is 1.
  for (int l = 0; l < L; l++) squares += (ir[l] - *mean_ir) * (ir[l] - *mean_ir);
  const double deviation = L > 1 ? std::sqrt(squares / (L - 1)) : 0.0;
  *cvir = *mean_ir > kRatioDenominatorMinimum ? deviation / *mean_ir : 0.0;

  std::fill(distribution, distribution + L + 1, 0.0);
  // The label count is used as an index, so an instance may not list more than L labels.
  for (int i = 0; i < N; i++) distribution[set.Count(i)] += 1.0;
  for (int k = 0; k <= L; k++) distribution[k] /= total;
  const double multi_label = 1.0 - distribution[0] - (L >= 1 ? distribution[1] : 0.0);

  // The results are complete at this point, so a caller without a stream still gets them.
  if (out == nullptr) return;
  fprintf(out, "@Instances: %d\n", N);
  fprintf(out, "@Features: %d\n", features);
  fprintf(out, "@Labels: %d\n", L);
  fprintf(out, "@Label cardinality: %lf\n", *cardinality);
  fprintf(out, "@Label density: %lf\n", *density);
  fprintf(out, "@Label diversity: %d\n", *diversity);
  fprintf(out, "@Proportion of distinct labels: %lf\n", *proportion);
  if (show_distributions) {
    fprintf(out, "IRLbl:");
    for (int j = 1; j <= L; j++) fprintf(out, " [%*d, %6.4lf]", width, j, ir[j - 1]);
    fprintf(out, "\n");
    fprintf(out, "%-40s", "Number of label distribution:");
    PrintPairs(out, distribution, 1, L, width);
    fprintf(out, "\n");
    // Starting at 2 leaves the instances without labels out of the sums: shares 0.5, 0.3 and 0.1
    // at positions 1 to 3 become 0.5, 0.8 and 0.9.
    for (int k = 2; k <= L; k++) distribution[k] += distribution[k - 1];
    fprintf(out, "Number of label cumulative distribution:");
    PrintPairs(out, distribution, 1, L, width);
    fprintf(out, "\n");
  }
  fprintf(out, "@MeanIR: %lf\n", *mean_ir);
  fprintf(out, "@CVIR: %lf\n", *cvir);
  fprintf(out, "@Multi-label instances: %lf\n", multi_label);
  fprintf(out, "\n");
}
