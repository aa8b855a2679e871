// ROC and precision-recall areas from two score lists.
#include "single/roc-areas.h"

#include <algorithm>
#include <cmath>

#include "core/error.h"
#include "core/matrix.h"
#include "core/vector.h"

namespace {

// Scores become a curve and the curve becomes an area. Both list functions take the two list
// lengths from the labels, so each list must hold exactly as many scores as its class has labels.
// They sort the lists in place, build an array of {x, y} rows and hand it to the iterated
// trapezoid rule or, for the ROC, to the plain sum. The iterated rule must go through its levels
// in order from 1, because each level refines the sum left by the level before. Interpolation
// along the curve is shared by the public functions and the integrator, with bisection used where
// the abscissae allow it.
constexpr int kRocThresholds = 100;
// The two extra rows are the fixed corners (0, 0) and (1, 1); the thresholds fill rows 1 to 100
// between them.
constexpr int kRocPoints = kRocThresholds + 2;
// Level 25 alone adds 2^23 = 8,388,608 midpoints, which bounds the work on a curve that does not
// settle.
constexpr int kLastLevel = 25;
// The test is k > 5, so level 6 is the first that can stop. By then 2 + 1 + 2 + 4 + 8 + 16 = 33
// places have been read, which makes a chance agreement of two coarse estimates less likely to end
// the refinement.
constexpr int kFirstStoppingLevel = 5;
constexpr double kRelativeChange = 1e-5;
// The lowest threshold of the precision-recall curve lies this far below the
// smallest positive score, so every positive counts at it.
constexpr double kBelowSmallestPositive = 0.001;

// Every label other than positive_class counts as negative, so the two counts add up to n.
void CountClasses(const int *labels, int n, int positive_class, int *n_pos, int *n_neg) {
  *n_pos = 0;
  for (int i = 0; i < n; i++)
    if (labels[i] == positive_class) (*n_pos)++;
  *n_neg = n - *n_pos;
}

// The iterated integral of qtrap with its own running sum.
double IntegrateCurve(double **points, int count, double a, double b) {
  double s = 0.0;
  double previous = trapzd(points, 1, count, a, b, &s);
  double current = previous;
  for (int k = 2; k <= kLastLevel; k++) {
    current = trapzd(points, k, count, a, b, &s);
    // The relative test is strict and can never hold when the previous estimate is 0, hence the
    // separate clause for two zero estimates.
    if (k > kFirstStoppingLevel &&
        (std::fabs(current - previous) < kRelativeChange * std::fabs(previous) ||
         (current == 0.0 && previous == 0.0)))
      return current;
    previous = current;
  }
  return current;
}

bool HasNaN(const double *v, int n) {
  for (int i = 0; i < n; i++)
    if (std::isnan(v[i])) return true;
  return false;
}

void PrintRule(FILE *out) {
  for (int i = 0; i < 62; i++) fputc('=', out);
  fputc('\n', out);
}

// The curve's value at x as f gives it; `sorted` says that the abscissae of
// points 1 .. count - 1 ascend (no NaN), so that the first point at or beyond x
// is found by bisection instead of a walk: the same point.
double CurveValue(double **points, int count, double x, bool sorted) {
  // This applies to a curve whose first abscissa exceeds its last: an x strictly between the two
  // ends gets 0.
  if (x < points[0][0] && x > points[count - 1][0]) return 0.0;
  if (x <= points[0][0]) return points[0][1];
  int k = 1;
  if (sorted) {
    // The search starts at point 1, so k is at least 1 and points[k - 1] exists. A one-point curve
    // gives k = 1 = count and returns that point's y below.
    k = static_cast<int>(std::lower_bound(points + 1, points + count, x,
                                          [](const double *p, double v) { return p[0] < v; }) -
                         points);
  } else {
    while (k < count && x > points[k][0]) k++;
  }
  if (k == count) return points[count - 1][1];
  const double *p = points[k - 1];
  const double *q = points[k];
  if (x == p[0]) return p[1];
  // On a vertical step the first point at the abscissa wins: with (0, 0), (0.5, 0.4), (0.5, 0.8),
  // x = 0.5 gives 0.4.
  if (x == q[0]) return q[1];
  if (p[0] == q[0]) return p[1];
  // Between (0.2, 0.4) and (0.6, 0.8), x = 0.3 gives 0.4 + 0.4 / 0.4 * 0.1 = 0.5.
  return p[1] + (q[1] - p[1]) / (q[0] - p[0]) * (x - p[0]);
}

// Point 0 is left out because the bisection never looks at it. The negated <= makes a NaN on
// either side fail the test.
bool AscendingAbscissae(double **points, int count) {
  for (int k = 1; k + 1 < count; k++)
    if (!(points[k][0] <= points[k + 1][0])) return false;
  // With two points the loop compares nothing, so a NaN in point 1 is caught only here.
  return count < 2 || !std::isnan(points[count - 1][0]);
}

}  // namespace

double f(double **points, int count, double x) { return CurveValue(points, count, x, false); }

double trapzd(double **points, int k, int count, double a, double b, double *s) {
  if (k == 1) {
    *s = 0.5 * (b - a) * (f(points, count, a) + f(points, count, b));
    return *s;
  }
  // Level 2 adds one midpoint and level 6 adds 16. A k below 1 would make the shift count
  // negative, so callers start at 1.
  const long it = 1L << (k - 2);
  const double spacing = (b - a) / static_cast<double>(it);
  double sum = 0.0;
  // The integration rule evaluates the curve many times: bisect when possible.
  const bool sorted = AscendingAbscissae(points, count);
  // The new abscissae are the middles of the previous level's intervals: over [0, 1] level 3 has
  // spacing 0.5 and reads 0.25 and 0.75. Averaging their estimate with the old *s gives the finer
  // trapezoid sum without reading earlier abscissae again.
  for (long i = 1; i <= it; i++)
    sum += CurveValue(points, count, a + (static_cast<double>(i) - 0.5) * spacing, sorted);
  *s = 0.5 * (*s + (b - a) * sum / static_cast<double>(it));
  return *s;
}

double qtrap(double **points, int count, double a, double b) {
  return IntegrateCurve(points, count, a, b);
}

// Widths are signed, so a step back in x subtracts area. The points (0, 0), (0.5, 1), (1, 1) give
// 0.25 + 0.5 = 0.75.
double FastAUC(double **points, int count) {
  double area = 0.0;
  for (int i = 0; i + 1 < count; i++)
    area += (points[i + 1][0] - points[i][0]) * (points[i][1] + points[i + 1][1]) / 2.0;
  return area;
}

int roc_counts_by_bisection = 1;

double ScoreListAUROC(const int *labels, int n, int positive_class, bool print_table, bool exact,
                      FILE *out, double *sc_pos, double *sc_neg) {
  if (n <= 0) return 0.0;
  int n_pos, n_neg;
  CountClasses(labels, n, positive_class, &n_pos, &n_neg);
  // Leaving here protects the divisions by n_pos and n_neg and the reads of each list's last
  // score; the lists are then still unsorted.
  if (n_pos == 0 || n_neg == 0) return 0.0;
  SortDoubles(sc_pos, n_pos);
  SortDoubles(sc_neg, n_neg);

  double **roc;
  AllocateOrExit(&roc, kRocPoints, "ClassifierAUROC", "roc");
  for (int i = 0; i < kRocPoints; i++) AllocateOrExit(&roc[i], 2, "ClassifierAUROC", "roc[i]");
  roc[0][0] = roc[0][1] = 0.0;
  roc[kRocPoints - 1][0] = roc[kRocPoints - 1][1] = 1.0;

  const double hi = std::max(sc_pos[n_pos - 1], sc_neg[n_neg - 1]);
  const double lo = std::min(sc_pos[0], sc_neg[0]);
  // Thresholds run from hi down to lo + delta, for example 1.00, 0.99, ..., 0.01 for scores in [0,
  // 1]; the corner (1, 1) stands in for lo itself. When all scores are equal, delta is 0, every
  // threshold gives (1, 1) and the area is 0.5.
  const double delta = (hi - lo) / kRocThresholds;
  // Without NaN the sorted lists ascend, so the scores below a threshold are a
  // prefix found by bisection instead of a scan of both lists per threshold.
  const bool bisect = roc_counts_by_bisection && !HasNaN(sc_pos, n_pos) && !HasNaN(sc_neg, n_neg);
  if (print_table) {
    fprintf(out, "Error\t1-Sp\tSn\tG\tF\tPrec\tFPrate\tFNrate\n");
    PrintRule(out);
    fprintf(out, "0.0000\t0.0000\t0.0000\t0.0000\t0.0000\t0.0000\t0.0000\t1.0000\n");
  }
  // Going down from hi can only add scores at or above the threshold, so the curve's points run
  // from left to right as the integration needs.
  for (int j = 0; j < kRocThresholds; j++) {
    const double g = hi - j * delta;
    int tp = 0, tn = 0;
    if (!bisect) {
      for (int i = 0; i < n_pos; i++)
        if (sc_pos[i] >= g) tp++;
      for (int i = 0; i < n_neg; i++)
        if (sc_neg[i] < g) tn++;
    } else if (!std::isnan(g)) {  // a NaN threshold counts no score on either side
      // A score equal to g counts as predicted positive in both lists, as in the scan above. With
      // positives 0.2, 0.5, 0.9 and g = 0.5, one score lies below, so tp = 2.
      tp = n_pos - static_cast<int>(std::lower_bound(sc_pos, sc_pos + n_pos, g) - sc_pos);
      tn = static_cast<int>(std::lower_bound(sc_neg, sc_neg + n_neg, g) - sc_neg);
    }
    const int fp = n_neg - tn;
    const double sensitivity = static_cast<double>(tp) / n_pos;
    const double specificity = static_cast<double>(tn) / n_neg;
    roc[j + 1][0] = 1.0 - specificity;
    roc[j + 1][1] = sensitivity;
    if (print_table) {
      const int fn = n_pos - tp;
      const double precision = tp + fp > 0 ? static_cast<double>(tp) / (tp + fp) : 0.0;
      const double f_measure = sensitivity + precision > 0
                                   ? 2.0 * sensitivity * precision / (sensitivity + precision)
                                   : 0.0;
      fprintf(out, "%6.4lf\t%6.4lf\t%6.4lf\t%6.4lf\t%6.4lf\t%6.4lf\t%6.4lf\t%6.4lf\n",
              static_cast<double>(fn + fp) / (n_pos + n_neg), 1.0 - specificity, sensitivity,
              std::pow(specificity * sensitivity, 0.5), f_measure, precision,
              static_cast<double>(fp) / n_neg, static_cast<double>(fn) / n_pos);
    }
  }
  if (print_table) {
    fprintf(out, "1.0000\t1.0000\t1.0000\t1.0000\t1.0000\t1.0000\t1.0000\t0.0000\n");
    PrintRule(out);
  }

  double area;
  // All positives share the highest score and no negative reaches it. The curve then rises
  // vertically at x = 0, where interpolation returns the corner's 0, so the iterated rule would
  // only approach 1.
  if (std::fabs(roc[1][0]) < 1e-6 && std::fabs(roc[1][1] - 1.0) < 1e-6)
    area = 1.0;
  else if (exact)
    area = FastAUC(roc, kRocPoints);
  else
    area = IntegrateCurve(roc, kRocPoints, 0.0, 1.0);
  FreeScalarMatrix(&roc, kRocPoints);
  return area;
}

double ScoreListAUPRC(const int *labels, int n, int positive_class, bool print_table, FILE *out,
                      double *sc_pos, double *sc_neg) {
  if (n <= 0) return 0.0;
  int n_pos, n_neg;
  CountClasses(labels, n, positive_class, &n_pos, &n_neg);
  if (n_pos == 0 || n_neg == 0) return 0.0;
  SortDoubles(sc_pos, n_pos);
  SortDoubles(sc_neg, n_neg);

  // The distinct positive scores from the top, then one threshold below them all.
  double *thresholds;
  AllocateOrExit(&thresholds, n_pos + 1, "ObtainAUPRC", "thresholds");
  int m = 0;
  thresholds[m++] = sc_pos[n_pos - 1];
  // Comparing with the last kept threshold drops duplicates: 0.9, 0.9, 0.4 keeps 0.9 and 0.4,
  // leaving m = 2 with 0.399 as thresholds[2].
  for (int i = n_pos - 2; i >= 0; i--)
    if (sc_pos[i] < thresholds[m - 1]) thresholds[m++] = sc_pos[i];
  thresholds[m] = sc_pos[0] - kBelowSmallestPositive;

  int *tp, *fp;
  AllocateOrExit(&tp, m + 1, "ObtainAUPRC", "TP");
  AllocateOrExit(&fp, m + 1, "ObtainAUPRC", "FP");
  for (int j = 0; j <= m; j++) {
    // Only scores strictly above the threshold count here, unlike in the ROC. Thus tp[0] is 0,
    // because thresholds[0] is the highest positive score.
    tp[j] = static_cast<int>(sc_pos + n_pos - std::upper_bound(sc_pos, sc_pos + n_pos, thresholds[j]));
    fp[j] = static_cast<int>(sc_neg + n_neg - std::upper_bound(sc_neg, sc_neg + n_neg, thresholds[j]));
  }

  double area = 0.0;
  if (n_pos != 1 && m != 1) {
    double **curve;
    AllocateScalarMatrix(&curve, n_pos + 1, 2);
    int rows = 0;
    const int last_j = std::min(m, n_pos);
    for (int j = 1; j < last_j; j++) {
      if (j == 1) {
        // The first row sits at recall 0, where precision has no counts to come from: it is 1 if
        // the best positive beats the best negative, and 0 otherwise, a tie included.
        curve[0][0] = 0.0;
        curve[0][1] = sc_pos[n_pos - 1] > sc_neg[n_neg - 1] ? 1.0 : 0.0;
      } else {
        curve[rows][0] = static_cast<double>(tp[j]) / n_pos;
        curve[rows][1] = static_cast<double>(tp[j]) / (tp[j] + fp[j]);
      }
      rows++;
      // Points between two thresholds: false positives grow in proportion to the
      // true positives gained, one point per true positive.
      const double slope = static_cast<double>(fp[j + 1] - fp[j]) / (tp[j + 1] - tp[j]);
      for (int k = tp[j] + 1; k < tp[j + 1] && rows < n_pos; k++) {
        curve[rows][0] = static_cast<double>(k) / n_pos;
        curve[rows][1] = k / (k + fp[j] + slope * (k - tp[j]));
        rows++;
      }
    }
    curve[rows][0] = static_cast<double>(tp[m]) / n_pos;
    curve[rows][1] = static_cast<double>(tp[m]) / (tp[m] + fp[m]);
    if (print_table) {
      fprintf(out, "Prec\tRecall\n==============\n");
      for (int r = 0; r < rows; r++) fprintf(out, "%6.4lf\t%6.4lf\n", curve[r][0], curve[r][1]);
      fprintf(out, "==============\n");
    }
    // A single row spans no recall, so its area stays 0.
    if (rows > 1) area = IntegrateCurve(curve, rows, curve[0][0], curve[rows - 1][0]);
    FreeScalarMatrix(&curve, n_pos + 1);
  }
  FREE(thresholds);
  FREE(tp);
  FREE(fp);
  return area;
}
