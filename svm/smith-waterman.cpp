// Smith-Waterman kernel: the best local alignment score of two sequences with a
// linear gap penalty (Smith and Waterman, J. Mol. Biol. 147, 1981), normalised by
// the shorter length or by the geometric mean of the lengths.
//
// Known result: (1, 2, 3) against (1, 4, 3) with mu 0.33 and delta 1.33 scores
// 1 - 0.33 + 1 = 1.67, which is 0.5567 over the shorter length 3.
#include <cmath>

#include "core/error.h"
#include "svm/string-kernels.h"

namespace {

// Longest sequence aligned when the full matrix would need more than 10 GiB.
constexpr int kMaxAlignedLength = 50000;

int SequenceLength(const svm_node *x) {
  int n = 0;
  while (x[n].index != -1) n++;
  return n;
}

}  // namespace

double FindArrayMax(const double *a, int n) {
  double best = a[0];
  for (int i = 1; i < n; i++)
    if (a[i] > best) best = a[i];
  return best;
}

double SmithWatermanKernel(const svm_node *x, const svm_node *y, int use_minimum, double mu,
                           double delta) {
  if (x == y) return 1.0;
  int n = SequenceLength(x);
  int m = SequenceLength(y);
  // An empty sequence aligns with nothing; both normalisations would divide 0 by 0.
  if (n == 0 || m == 0) return 0.0;
  const double bytes = (static_cast<double>(n + 1) * (m + 1) * 4 + (n + 1) * 8.0) / (1 << 30);
  if (bytes > 10) {
    if (n > kMaxAlignedLength) n = kMaxAlignedLength;
    if (m > kMaxAlignedLength) m = kMaxAlignedLength;
  }
  float **H;
  ALLOCATE(H, n + 1);
  for (int i = 0; i <= n; i++) {
    ALLOCATE(H[i], m + 1);
    for (int j = 0; j <= m; j++) H[i][j] = 0;
  }
  double score = 0;
  for (int i = 1; i <= n; i++) {
    for (int j = 1; j <= m; j++) {
      const double s = x[i - 1].value == y[j - 1].value ? 1.0 : -mu;
      double h = 0;
      h = fmax(h, static_cast<double>(H[i - 1][j - 1]) + s);
      h = fmax(h, static_cast<double>(H[i - 1][j]) - delta);
      h = fmax(h, static_cast<double>(H[i][j - 1]) - delta);
      H[i][j] = static_cast<float>(h);
      if (H[i][j] > score) score = H[i][j];
    }
  }
  for (int i = 0; i <= n; i++) FREE(H[i]);
  FREE(H);
  if (use_minimum) return score / (n < m ? n : m);
  return score / (sqrt(static_cast<double>(n)) * sqrt(static_cast<double>(m)));
}
