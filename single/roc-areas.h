// Areas under the ROC curve and the precision-recall curve of a two-class scoring,
// computed from two lists of scores (the positive instances' and the others'), and
// the curve interpolation and integration beneath them.
//
// The ROC curve has 102 points (1 - specificity, sensitivity) over 100 thresholds
// evenly spaced between the lowest and the highest score; the precision-recall curve
// runs through the distinct positive scores with interpolated points between them
// (Davis and Goadrich, "The relationship between precision-recall and ROC curves",
// ICML 2006). Areas come from the extended trapezoid rule refined until it settles
// (Numerical Recipes' trapzd/qtrap) or, for the ROC, optionally from the exact
// trapezoid sum.
#pragma once

#include <cstdio>

// The curve's y at x for points sorted by x (count points of two doubles): the first
// point's y up to its x, linear interpolation between neighbours, the last point's y
// beyond the last x.
double f(double **points, int count, double x);

// The extended trapezoid rule: level 1 sets *s to the one-trapezoid estimate over
// [a, b]; level k >= 2 refines *s, the estimate of level k - 1 of the same
// integration, with 2^(k-2) midpoints. Returns the new *s. The running sum belongs
// to the caller, so integrations never share it.
double trapzd(double **points, int k, int count, double a, double b, double *s);

// Integral of the curve over [a, b]: levels 1 to 25 of trapzd, stopping after level 5
// once the relative change is below 1e-5 (or two estimates are 0).
double qtrap(double **points, int count, double a, double b);

// The plain trapezoid sum over the points; 0 for a count of 1 or less.
double FastAUC(double **points, int count);

// Area under the ROC curve from score lists. `labels` holds the n class labels in
// instance order; the instances whose label equals `positive_class` scored the
// values of `sc_pos` (n_pos of them), the others those of `sc_neg`. Both lists are
// sorted ascending in place. Returns 0 when n <= 0 or one class is absent; 1 when the
// first threshold already separates every positive; otherwise the exact trapezoid
// sum (`exact`) or the iterated integral. With `print_table` the ROC table goes to
// `out`.
double ScoreListAUROC(const int *labels, int n, int positive_class, bool print_table, bool exact,
                      FILE *out, double *sc_pos, double *sc_neg);

// 1 (the default): ScoreListAUROC counts each threshold's scores by bisection of
// the sorted lists when neither holds NaN; 0 scans both lists per threshold (tests).
extern int roc_counts_by_bisection;

// Area under the precision-recall curve from score lists (arguments as above; both
// lists sorted ascending in place). Returns 0 when n <= 0, one class is absent, there
// is a single positive, all positive scores are equal, or the curve has one point.
// With `print_table` the precision-recall table goes to `out`.
double ScoreListAUPRC(const int *labels, int n, int positive_class, bool print_table, FILE *out,
                      double *sc_pos, double *sc_neg);
