// Copies between row-pointer matrices and GSL objects, the GSL error handler of the
// system, LU-based inverse and determinant, covariance, masked products, and the
// regularised incomplete beta function by the modified Lentz method (Press et al.,
// "Numerical Recipes", 2nd ed., section 6.4; Lentz, 1976).
#include "core/gsl-bridge.h"

#include <gsl/gsl_errno.h>
#include <gsl/gsl_linalg.h>
#include <gsl/gsl_multifit.h>
#include <gsl/gsl_permutation.h>
#include <gsl/gsl_statistics_double.h>

#include <cmath>
#include <vector>

#include "core/error.h"

// ==== Error handler and copies ====

namespace {

void EndRunOnGslError(const char *reason, const char * /*file*/, int /*line*/, int /*gsl_errno*/) {
  OnErrorExit(kNumericalError, reason);
}

}  // namespace

void InstallGslErrorHandler() { gsl_set_error_handler(&EndRunOnGslError); }

gsl_matrix *CopyToGslMatrix(double **m, int rows, int columns) {
  gsl_matrix *g = gsl_matrix_alloc(static_cast<size_t>(rows), static_cast<size_t>(columns));
  if (g == nullptr) OnErrorExit(kMemoryError, "CopyToGslMatrix: g");
  for (int i = 0; i < rows; i++)
    for (int j = 0; j < columns; j++) gsl_matrix_set(g, i, j, m[i][j]);
  return g;
}

void CopyFromGslMatrix(const gsl_matrix *g, double **m) {
  for (size_t i = 0; i < g->size1; i++)
    for (size_t j = 0; j < g->size2; j++) m[i][j] = gsl_matrix_get(g, i, j);
}

gsl_vector *CopyToGslVector(const double *v, int n) {
  gsl_vector *g = gsl_vector_alloc(static_cast<size_t>(n));
  if (g == nullptr) OnErrorExit(kMemoryError, "CopyToGslVector: g");
  for (int i = 0; i < n; i++) gsl_vector_set(g, i, v[i]);
  return g;
}

void CopyFromGslVector(const gsl_vector *g, double *v) {
  for (size_t i = 0; i < g->size; i++) v[i] = gsl_vector_get(g, i);
}

// ==== Linear algebra ====

namespace {

gsl_permutation *AllocatePermutation(int n, const char *function) {
  gsl_permutation *p = gsl_permutation_alloc(static_cast<size_t>(n));
  if (p == nullptr) OnErrorExit(kMemoryError, function);
  return p;
}

// True when the LU factor has a zero on its diagonal.
bool SingularFactor(const gsl_matrix *lu) {
  for (size_t i = 0; i < lu->size1; i++)
    if (gsl_matrix_get(lu, i, i) == 0.0) return true;
  return false;
}

}  // namespace

void LinearLeastSquares(double **X, const double *y, int rows, int p, double *coefficients) {
  // GSL's SVD needs at least as many rows as columns; zero rows add nothing to
  // the residual.
  const int m = rows < p ? p : rows;
  gsl_matrix *design = gsl_matrix_calloc(static_cast<size_t>(m), static_cast<size_t>(p));
  gsl_vector *target = gsl_vector_calloc(static_cast<size_t>(m));
  gsl_vector *c = gsl_vector_alloc(static_cast<size_t>(p));
  gsl_matrix *covariance = gsl_matrix_alloc(static_cast<size_t>(p), static_cast<size_t>(p));
  gsl_multifit_linear_workspace *work =
      gsl_multifit_linear_alloc(static_cast<size_t>(m), static_cast<size_t>(p));
  if (design == nullptr || target == nullptr || c == nullptr || covariance == nullptr ||
      work == nullptr)
    OnErrorExit(kMemoryError, "LinearLeastSquares: work");
  for (int i = 0; i < rows; i++) {
    for (int j = 0; j < p; j++) gsl_matrix_set(design, i, j, X[i][j]);
    gsl_vector_set(target, i, y[i]);
  }
  double chisq = 0.0;
  gsl_multifit_linear(design, target, c, covariance, &chisq, work);
  CopyFromGslVector(c, coefficients);
  gsl_multifit_linear_free(work);
  gsl_matrix_free(covariance);
  gsl_vector_free(c);
  gsl_vector_free(target);
  gsl_matrix_free(design);
}

void InvertMatrix(double **a, double **inverse, int n) {
  gsl_matrix *lu = CopyToGslMatrix(a, n, n);
  gsl_matrix *result = gsl_matrix_alloc(static_cast<size_t>(n), static_cast<size_t>(n));
  if (result == nullptr) OnErrorExit(kMemoryError, "InvertMatrix: result");
  gsl_permutation *p = AllocatePermutation(n, "InvertMatrix: p");
  int signum = 0;
  gsl_linalg_LU_decomp(lu, p, &signum);
  const bool singular = SingularFactor(lu);
  if (!singular) {
    gsl_linalg_LU_invert(lu, p, result);
    CopyFromGslMatrix(result, inverse);
  }
  gsl_permutation_free(p);
  gsl_matrix_free(result);
  gsl_matrix_free(lu);
  // Reported through the same path as GSL's own errors, whichever GSL version runs;
  // with GSL's handler switched off the output is left unchanged.
  if (singular) GSL_ERROR_VOID("matrix is singular", GSL_EDOM);
}

double MatrixDeterminant(double **a, int n) {
  gsl_matrix *lu = CopyToGslMatrix(a, n, n);
  gsl_permutation *p = AllocatePermutation(n, "MatrixDeterminant: p");
  int signum = 0;
  gsl_linalg_LU_decomp(lu, p, &signum);
  double determinant = gsl_linalg_LU_det(lu, signum);
  gsl_permutation_free(p);
  gsl_matrix_free(lu);
  if (!std::isfinite(determinant)) determinant = 1.0;
  return determinant;
}

double MatrixLogDeterminant(double **a, int n) {
  gsl_matrix *lu = CopyToGslMatrix(a, n, n);
  gsl_permutation *p = AllocatePermutation(n, "MatrixLogDeterminant: p");
  int signum = 0;
  gsl_linalg_LU_decomp(lu, p, &signum);
  const double log_determinant = gsl_linalg_LU_lndet(lu);
  gsl_permutation_free(p);
  gsl_matrix_free(lu);
  return log_determinant;
}

void CovarianceMatrixGSL(double **data, double **output, int rows, int columns) {
  // gsl_stats_covariance of a pair is gsl_stats_covariance_m with both columns'
  // gsl_stats_mean; each mean is taken once here instead of once per pair, the
  // columns lie one after another instead of a row apart, and the pair (j, i)
  // takes the value of (i, j), its products being the same ones.
  if (columns <= 0) return;
  if (rows <= 0) {
    // No rows: what the library makes of an empty matrix, as before.
    gsl_matrix *empty = CopyToGslMatrix(data, rows, columns);
    gsl_matrix_free(empty);
    return;
  }
  gsl_matrix *g = gsl_matrix_alloc(static_cast<size_t>(columns), static_cast<size_t>(rows));
  if (g == nullptr) OnErrorExit(kMemoryError, "CovarianceMatrixGSL: g");
  const size_t n = static_cast<size_t>(rows), stride = g->tda;
  for (int r = 0; r < rows; r++)
    for (int i = 0; i < columns; i++) g->data[i * stride + r] = data[r][i];
  std::vector<double> mean(static_cast<size_t>(columns));
  for (int i = 0; i < columns; i++) mean[i] = gsl_stats_mean(g->data + i * stride, 1, n);
  const double scale = static_cast<double>(n) / static_cast<double>(n - 1);
  for (int i = 0; i < columns; i++) {
    const double *x = g->data + i * stride;
    int j = i;
    // Four pairs at a time in the library's running form (each pair's steps in
    // their order, so its value is the library's), their divisions side by side
    // instead of each waiting for the one before.
    for (; j + 4 <= columns; j += 4) {
      const double *y[4] = {g->data + j * stride, g->data + (j + 1) * stride,
                            g->data + (j + 2) * stride, g->data + (j + 3) * stride};
      long double c[4] = {0, 0, 0, 0};
      for (size_t r = 0; r < n; r++) {
        const long double dx = x[r] - mean[i];
        for (int k = 0; k < 4; k++) {
          const long double dy = y[k][r] - mean[j + k];
          c[k] += (dx * dy - c[k]) / (r + 1);
        }
      }
      for (int k = 0; k < 4; k++)
        output[i][j + k] = output[j + k][i] = static_cast<double>(c[k]) * scale;
    }
    for (; j < columns; j++)
      output[i][j] = output[j][i] =
          gsl_stats_covariance_m(x, 1, g->data + j * stride, 1, n, mean[i], mean[j]);
  }
  gsl_matrix_free(g);
}

void MaskedMatrixVectorProduct(double **matrix, const double *vector, double *output, int n,
                               const int *mask) {
  for (int i = 0; i < n; i++) {
    output[i] = 0.0;
    if (mask[i] == 0) continue;
    for (int j = 0; j < n; j++) output[i] += matrix[i][j] * vector[j] * mask[j];
  }
}

double MaskedDotProduct(const double *a, const double *b, int n, const int *mask) {
  double sum = 0.0;
  for (int i = 0; i < n; i++) sum += a[i] * b[i] * mask[i];
  return sum;
}

// ==== Incomplete beta function ====

double incbeta(double a, double b, double x) {
  if (x < 0.0 || x > 1.0) return INFINITY;
  // The continued fraction converges fast only below the mean; use the symmetry
  // I_x(a, b) = 1 - I_{1-x}(b, a) above it.
  if (x > (a + 1.0) / (a + b + 2.0)) return 1.0 - incbeta(b, a, 1.0 - x);

  // lgamma_r rather than lgamma: lgamma writes the global signgam, a data race when
  // the boosting learners call this from parallel loops.
  int sign;
  const double log_beta = lgamma_r(a, &sign) + lgamma_r(b, &sign) - lgamma_r(a + b, &sign);
  const double front = exp(log(x) * a + log(1.0 - x) * b - log_beta) / a;

  constexpr double kTiny = 1e-30;
  double f = 1.0, c = 1.0, d = 0.0;
  for (int i = 0; i <= 200; i++) {
    const int m = i / 2;
    double numerator;
    if (i == 0)
      numerator = 1.0;
    else if (i % 2 == 0)
      numerator = (m * (b - m) * x) / ((a + 2.0 * m - 1.0) * (a + 2.0 * m));
    else
      numerator = -((a + m) * (a + b + m) * x) / ((a + 2.0 * m) * (a + 2.0 * m + 1.0));
    d = 1.0 + numerator * d;
    if (fabs(d) < kTiny) d = kTiny;
    d = 1.0 / d;
    c = 1.0 + numerator / c;
    if (fabs(c) < kTiny) c = kTiny;
    const double cd = c * d;
    f *= cd;
    if (fabs(1.0 - cd) < 1e-8) return front * (f - 1.0);
  }
  return INFINITY;
}
