// The one bridge between the system's row-pointer matrices and the GNU Scientific
// Library, and the dense linear-algebra services built on it.
//
// Row-pointer matrices are not GSL's flat row-major blocks, so they are never
// aliased as GSL views: every service copies its input element by element into a
// GSL object of the same shape, works there, copies the result back and frees every
// GSL object before returning. Other files that need GSL use the copy helpers below.
#pragma once

#include <gsl/gsl_matrix.h>
#include <gsl/gsl_vector.h>

// Makes every GSL error end the run through OnErrorExit with status 8 ("Numerical
// error") and GSL's reason as the message, instead of GSL's default abort(), which
// neither flushes the output file nor gives one of the system's statuses. The
// programs call it once at start-up; calling it again is harmless.
void InstallGslErrorHandler();

// A new rows x columns GSL matrix holding a copy of m; the caller frees it with
// gsl_matrix_free. rows and columns at least 1.
gsl_matrix *CopyToGslMatrix(double **m, int rows, int columns);
// Copies every cell of g into the caller-allocated row-pointer matrix m (g's shape).
void CopyFromGslMatrix(const gsl_matrix *g, double **m);
// A new GSL vector holding a copy of the n doubles of v (n at least 1).
gsl_vector *CopyToGslVector(const double *v, int n);
// Copies every entry of g into the caller-allocated vector v.
void CopyFromGslVector(const gsl_vector *g, double *v);

// The inverse of the n x n matrix a into the caller-allocated output, by LU
// decomposition with partial pivoting; a is not changed. A singular matrix ends the
// run with status 8, "Numerical error: matrix is singular".
void InvertMatrix(double **a, double **inverse, int n);
// The determinant of the n x n matrix a from its LU decomposition; a singular matrix
// gives 0, and a NaN or infinite determinant is returned as 1.
double MatrixDeterminant(double **a, int n);
// ln |det a| of the n x n matrix a from its LU decomposition, which stays finite
// where the determinant itself would underflow or overflow; -infinity for a
// singular matrix.
double MatrixLogDeterminant(double **a, int n);
// output[i][j] = the sample covariance (divisor rows - 1) of data columns i and j,
// for every ordered pair; output is caller-allocated, columns x columns.
void CovarianceMatrixGSL(double **data, double **output, int rows, int columns);
// output[i] = 0 where mask[i] is 0, else sum_j matrix[i][j] vector[j] mask[j].
void MaskedMatrixVectorProduct(double **matrix, const double *vector, double *output, int n,
                               const int *mask);
// sum_i a[i] b[i] mask[i]; 0 for n of 0 or less.
double MaskedDotProduct(const double *a, const double *b, int n, const int *mask);
// The ordinary least-squares coefficients (p of them) of the linear model y ~ X c,
// X being rows x p, by GSL's SVD-based multiparameter fit (gsl_multifit_linear).
// Rank-deficient systems get GSL's truncated-SVD solution; with fewer rows than
// coefficients the system is padded with zero rows (which change no residual), so
// an exact fit comes back instead of GSL's refusal. X and y are only read; coefficients is
// caller-allocated. rows and p at least 1.
void LinearLeastSquares(double **X, const double *y, int rows, int p, double *coefficients);
// The regularised incomplete beta function I_x(a, b) by Lentz's continued fraction;
// +infinity when x lies outside [0, 1] or the fraction does not converge in 200 terms.
double incbeta(double a, double b, double x);
