// Vector and matrix utilities shared by the algorithms: sums and means, extremes
// and the indexes of extremes with fixed tie rules, finiteness tests, normalisation
// with fixed floors, clamping, the sorting comparators behind every ranking, the
// neuron transfer functions, the compaction of a sorted vector, and printing.
//
// Only StableSort allocates (its failure ends the run with status 4); nothing else
// here allocates or ends the run. Paired functions take a double pointer and an int pointer and
// work on the double one when it is not NULL, else on the int one; their result is a double.
#pragma once

#include <cstddef>
#include <cstdio>

// The element of every ranking by score: the ranked item's position and its score.
struct IndexValue {
  int index;
  double value;
};

// ---- Sums and means (a count of 0 or less gives a sum of 0) ----

double SumVector(const double *v, const int *iv, int n);
double SumMatrix(double **m, int **im, int rows, int columns);
double SumColumn(double **m, int rows, int column);
// sum / n; n = 0 gives 0/0, a NaN.
double AverageScalarVector(const double *v, int n);
double AverageIntegerVector(const int *v, int n);
// Sum of all cells / (rows * columns).
double AverageIntegerMatrix(int **m, int rows, int columns);

// ---- Extremes (n >= 1; strict comparisons, so a NaN never replaces the extreme) ----

double MaximumOfVector(const double *v, int n);
double MinimumOfVector(const double *v, int n);
int MaximumOfIntegerVector(const int *v, int n);
int MinimumOfIntegerVector(const int *v, int n);
// Largest value of the column, over the double matrix unless it is NULL.
double MaximumOfMatrixColumn(double **m, int **im, int rows, int column);

// ---- Indexes of extremes: the first position wins ties; 0 when n < 2 ----

int IndexOfMaximumOfScalarVector(const double *v, int n);
int MaxVectorIndex(const double *v, const int *iv, int n);
int IndexOfMaximumOfVector(const double *v, const int *iv, int n);
int IndexOfMaximumOfIntegerVector(const int *v, int n);
int IndexOfMinimumOfVector(const double *v, const int *iv, int n);
// The index of the largest entry among all positions except the first maximum; a
// maximum occurring twice yields its second occurrence. n >= 2.
int IndexOfSecondMaximumOfScalarVector(const double *v, int n);
// The mirror image of IndexOfSecondMaximumOfScalarVector. n >= 2.
int IndexOfSecondMinimumOfScalarVector(const double *v, int n);

// ---- Tests (1 true, 0 false) ----

// All n entries 0 (also for n = 0).
int EmptyRow(const int *v, int n);
// The column is 0 in every row (also for rows = 0).
int EmptyColumn(int **m, int rows, int column);
// Every entry finite.
int CheckVector(const double *v, int n);
int CheckMatrix(double **m, int rows, int columns);
// Some entry NaN or infinite.
int VectorNaNorInf(const double *v, int n);
int MatrixNaNorInf(double **m, int rows, int columns);
// Strictly ascending (also for n < 2).
int CheckSorted(const int *v, int n);

// ---- Normalisation in place ----

// Divides by the sum unless the sum is below kNormalisationFloor (negative included).
void NormalizeVector(double *v, int n);
// Divides by the mean unless the sum is below kNormalisationFloor; returns the mean,
// or the sum when the vector was left unchanged. n >= 1.
double NormalizeVectorToN(double *v, int n);
// Each column divided by its own sum unless that sum is below kNormalisationFloor.
void NormalizeColumns(double **m, int rows, int columns);
// Every cell divided by the total when the total is above kMatrixTotalMinimum.
void NormalizeMatrix(double **m, int rows, int columns);

// ---- Clamping (low, value, high) ----

// low when value <= low; high when value >= high; else value.
double AssignWithinBoundsScalar(double low, double value, double high);
// low when value <= low; high when value > high; else value.
int AssignWithinBoundsInteger(int low, int value, int high);

// ---- Comparators (qsort shape: -1, 0, 1; a NaN compares equal to anything) ----

int CompareDouble(const void *a, const void *b);  // ascending
int CompareInt(const void *a, const void *b);     // ascending
int CompareFloat(const void *a, const void *b);   // ascending
int Compare(const void *a, const void *b);        // IndexValue by value, highest first

// Stable sorts: every sort of the system keeps equal elements in input order.
// StableSort has qsort's arguments; the typed forms use the comparators above.
void StableSort(void *base, size_t count, size_t size, int (*compare)(const void *, const void *));
void SortIndexValues(IndexValue *v, int n);  // Compare: highest value first
void SortDoubles(double *v, int n);          // CompareDouble
void SortInts(int *v, int n);                // CompareInt
void SortFloats(float *v, int n);            // CompareFloat

// ---- Transfer functions of the neural learners ----

// By type: 0 "Log", 1 "HypTan", 2 "Sin", 3 "Linear"; any other type behaves as 2.
// x is the input, a the amplitude and s the slope; the +-45 cut-offs test x itself.
double TransferFunction(int type, double x, double a, double s);
double Logistic(double x, double B, double A);           // type 0, amplitude B, slope A
double HyperbolicTangent(double x, double B, double A);  // type 1, amplitude B, slope A
double Sine(double x, double B, double A);               // B sin(A x)

// ---- Other ----

// Removes near-duplicates (|difference| <= kCompactTolerance; exact for ints) from a
// sorted vector in place, every run shrinking to its first member; stores the count.
void CompactVector(double *v, int *iv, int *n);
// Lower-cases the text in place; returns it.
char *ToLower(char *text);
// Each double as "%6.4lf " (or each int as "%d "), then a newline.
void PrintVector(const double *v, const int *iv, int n, FILE *stream);
// Each cell as "%*.*lf " of width digits + precision + 1, a newline after each row.
void PrintMatrix(double **m, int rows, int columns, FILE *stream, int digits, int precision);
// The title as "%s\n", then each cell as "%3d ", a newline after each row.
void PrintIntegerMatrix(int **m, int rows, int columns, FILE *stream, const char *title);
