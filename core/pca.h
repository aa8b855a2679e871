// Principal component analysis on the correlation matrix of dense rows, with the
// small statistics steps it is made of and the symmetric eigen decomposition
// (Householder tridiagonalisation, then QL with implicit shifts).
//
// Matrices are row-pointer matrices of doubles (core/matrix.h). In the d x d
// "variance matrix" only the diagonal is meaningful.
#pragma once

// Centres and scales `data` (n rows of d doubles) in place by the column means and
// standard deviations (columns of variance below 1e-6 left unscaled), takes the
// eigen decomposition of the correlation matrix and orders the c first components by
// decreasing eigenvalue. With `scores` given, allocates *scores as n x c and fills
// it with the projections of the standardised rows; with test rows and test_scores
// also, allocates *test_scores as n_test x c with the projections of the raw test
// rows. Without `scores`, copies eigenvector j into the caller's directions[j] (c rows
// of d doubles). Allocation failures end the run with status 4 and
// "PrincipalComponentsAnalysis: <variable>".
void PrincipalComponentsAnalysis(double **data, int n, int d, int c, double ***scores,
                                 double **directions, double **test, double ***test_scores,
                                 int n_test);
// Subtracts the column means of source from every target row (in place when the two
// are the same); "MeanCorrect: cent" (status 4) when the means cannot be allocated.
void MeanCorrect(double **source, double **target, int n, int d);
// Zeroes the d x d matrix and sets diagonal j to the sum of squares of column j / (n - 1).
void Variance(double **centred, double **variance, int n, int d);
// Replaces each diagonal variance v by 1 when v < 1e-6, else by 1 / sqrt(v); then
// target[k][j] = diagonal[j] * source[k][j].
void TypifyData(double **source, double **target, double **variance, int n, int d);
// products[i][j] = sum over the rows of x_i x_j.
void CrossProducts(double **rows, double **products, int n, int d);
// correlation[i][j] = products[i][j] diagonal[i] diagonal[j] / (n - 1).
void Correlation(double **variance, double **products, double **correlation, int n, int d);
// The mean row of n rows into output (d doubles).
void Centroid(double **rows, int n, int d, double *output);
// C = A B with A r x m and B m x c; C caller-allocated.
void MatrixProduct(double **A, double **B, double **C, int r, int m, int c);
// Householder reduction of the symmetric d x d matrix in place: the matrix becomes
// the orthogonal transformation, `diagonal` and `off_diagonal` the tridiagonal form
// (off_diagonal[0] = 0).
void TridiagonalizeHH(double **matrix, double *diagonal, double *off_diagonal, int d);
// QL with implicit shifts on the tridiagonal form: the diagonal becomes the
// eigenvalues (unsorted) and the columns of `vectors` the eigenvectors; *failed is 0
// on success and 1 when some eigenvalue needed more than 30 iterations (the function
// then stops at once).
void EigenValuesVectors(double *diagonal, double *off_diagonal, int d, double **vectors,
                        int *failed);
// |a| with the sign of b (negative exactly when b < 0).
double Sign2(double a, double b);
