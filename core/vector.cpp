/*
 * Numeric helpers over plain arrays and row-pointer matrices, where many public names are thin
 * wrappers around a few shared routines. Averages and normalisers build on the sums, index
 * searches on the two extreme finders and the finiteness tests on CheckVector, so a change in one
 * of those reaches its callers. The sorts rest on the sign a comparator returns or on a plain
 * less-than. No state is kept between calls, and lengths are not checked against the arrays, which
 * belong to the caller.
 */
#include "core/vector.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "core/constants.h"
#include "core/error.h"

// ==== Sums and means ====

double SumVector(const double *v, const int *iv, int n) {
  // The accumulator is a double for int input too, so a large integer total does not overflow an
  // int. With n > 0 at least one pointer must be non-null, because iv is read whenever v is null.
  double sum = 0.0;
  for (int i = 0; i < n; i++) sum += v != nullptr ? v[i] : iv[i];
  return sum;
}

double SumMatrix(double **m, int **im, int rows, int columns) {
  double sum = 0.0;
  for (int i = 0; i < rows; i++)
    for (int j = 0; j < columns; j++) sum += m != nullptr ? m[i][j] : im[i][j];
  return sum;
}

double SumColumn(double **m, int rows, int column) {
  double sum = 0.0;
  for (int i = 0; i < rows; i++) sum += m[i][column];
  return sum;
}

double AverageScalarVector(const double *v, int n) {
  return SumVector(v, nullptr, n) / static_cast<double>(n);
}

double AverageIntegerVector(const int *v, int n) {
  return SumVector(nullptr, v, n) / static_cast<double>(n);
}

double AverageIntegerMatrix(int **m, int rows, int columns) {
  // rows becomes a double before the multiplication, so the cell count cannot overflow an int. A
  // matrix without cells divides 0 by 0 and gives a NaN.
  return SumMatrix(nullptr, m, rows, columns) / (static_cast<double>(rows) * columns);
}

// ==== Extremes ====

double MaximumOfVector(const double *v, int n) {
  // The first entry is read before the loop, so the vector needs at least one element. A NaN in
  // that place stays to the end, since no comparison with it is true.
  double best = v[0];
  for (int i = 1; i < n; i++)
    if (v[i] > best) best = v[i];
  return best;
}

double MinimumOfVector(const double *v, int n) {
  double best = v[0];
  for (int i = 1; i < n; i++)
    if (v[i] < best) best = v[i];
  return best;
}

int MaximumOfIntegerVector(const int *v, int n) {
  int best = v[0];
  for (int i = 1; i < n; i++)
    if (v[i] > best) best = v[i];
  return best;
}

int MinimumOfIntegerVector(const int *v, int n) {
  int best = v[0];
  for (int i = 1; i < n; i++)
    if (v[i] < best) best = v[i];
  return best;
}

double MaximumOfMatrixColumn(double **m, int **im, int rows, int column) {
  double best = m != nullptr ? m[0][column] : im[0][column];
  for (int i = 1; i < rows; i++) {
    const double x = m != nullptr ? m[i][column] : im[i][column];
    if (x > best) best = x;
  }
  return best;
}

// ==== Indexes of extremes ====

namespace {

// The first position of the extreme: a later entry wins only when strictly better.
int IndexOfExtreme(const double *v, const int *iv, int n, bool maximum) {
  // This also covers n = 0, where reading element 0 would be out of bounds; a result of 0
  // therefore does not prove that an entry exists.
  if (n < 2) return 0;
  int best = 0;
  double best_value = v != nullptr ? v[0] : iv[0];
  for (int i = 1; i < n; i++) {
    const double x = v != nullptr ? v[i] : iv[i];
    // For 3, 7, 7 the maximum search moves to index 1 and stays there, because 7 > 7 is false.
    if (maximum ? x > best_value : x < best_value) {
      best = i;
      best_value = x;
    }
  }
  return best;
}

int IndexOfSecondExtreme(const double *v, int n, bool maximum) {
  const int first = IndexOfExtreme(v, nullptr, n, maximum);
  // The starting candidate must differ from first, or the extreme itself could be returned. For 5,
  // 9, 9, 2 and a maximum search, first is 1, second starts at 0 with value 5, and index 2
  // replaces it because 9 > 5. With a single entry the candidate would be index 1, past the end.
  int second = first == 0 ? 1 : 0;
  double second_value = v[second];
  for (int i = 0; i < n; i++) {
    if (i == first) continue;
    if (maximum ? v[i] > second_value : v[i] < second_value) {
      second = i;
      second_value = v[i];
    }
  }
  return second;
}

}  // namespace

int IndexOfMaximumOfScalarVector(const double *v, int n) {
  return IndexOfExtreme(v, nullptr, n, true);
}

int MaxVectorIndex(const double *v, const int *iv, int n) { return IndexOfExtreme(v, iv, n, true); }

int IndexOfMaximumOfVector(const double *v, const int *iv, int n) {
  return IndexOfExtreme(v, iv, n, true);
}

int IndexOfMaximumOfIntegerVector(const int *v, int n) {
  return IndexOfExtreme(nullptr, v, n, true);
}

int IndexOfMinimumOfVector(const double *v, const int *iv, int n) {
  return IndexOfExtreme(v, iv, n, false);
}

int IndexOfSecondMaximumOfScalarVector(const double *v, int n) {
  return IndexOfSecondExtreme(v, n, true);
}

int IndexOfSecondMinimumOfScalarVector(const double *v, int n) {
  return IndexOfSecondExtreme(v, n, false);
}

// ==== Tests ====

int EmptyRow(const int *v, int n) {
  for (int i = 0; i < n; i++)
    if (v[i] != 0) return 0;
  return 1;
}

int EmptyColumn(int **m, int rows, int column) {
  for (int i = 0; i < rows; i++)
    if (m[i][column] != 0) return 0;
  return 1;
}

int CheckVector(const double *v, int n) {
  for (int i = 0; i < n; i++)
    if (!std::isfinite(v[i])) return 0;
  return 1;
}

int CheckMatrix(double **m, int rows, int columns) {
  for (int i = 0; i < rows; i++)
    if (!CheckVector(m[i], columns)) return 0;
  return 1;
}

int VectorNaNorInf(const double *v, int n) { return CheckVector(v, n) ? 0 : 1; }

int MatrixNaNorInf(double **m, int rows, int columns) {
  return CheckMatrix(m, rows, columns) ? 0 : 1;
}

int CheckSorted(const int *v, int n) {
  // Equal neighbours fail as well: 1, 2, 2 returns 0.
  for (int i = 1; i < n; i++)
    if (v[i] <= v[i - 1]) return 0;
  return 1;
}

// ==== Normalisation ====

void NormalizeVector(double *v, int n) {
  const double sum = SumVector(v, nullptr, n);
  if (sum < kNormalisationFloor) return;
  for (int i = 0; i < n; i++) v[i] /= sum;
}

double NormalizeVectorToN(double *v, int n) {
  const double sum = SumVector(v, nullptr, n);
  if (sum < kNormalisationFloor) return sum;
  const double mean = sum / n;
  // The entries then sum to n: 1, 2, 3 has mean 2 and becomes 0.5, 1, 1.5.
  for (int i = 0; i < n; i++) v[i] /= mean;
  return mean;
}

void NormalizeColumns(double **m, int rows, int columns) {
  for (int j = 0; j < columns; j++) {
    const double sum = SumColumn(m, rows, j);
    // Only this column is skipped, so an all-zero column keeps its zeros while the others are
    // still scaled.
    if (sum < kNormalisationFloor) continue;
    for (int i = 0; i < rows; i++) m[i][j] /= sum;
  }
}

void NormalizeMatrix(double **m, int rows, int columns) {
  const double total = SumMatrix(m, nullptr, rows, columns);
  // The comparison is negated so that a NaN total, for which it is false, also leaves the matrix
  // as it was.
  if (!(total > kMatrixTotalMinimum)) return;
  for (int i = 0; i < rows; i++)
    for (int j = 0; j < columns; j++) m[i][j] /= total;
}

// ==== Clamping ====

double AssignWithinBoundsScalar(double low, double value, double high) {
  // The lower bound is tested first and so wins should low exceed high. A NaN fails both
  // comparisons and comes back unchanged.
  if (value <= low) return low;
  if (value >= high) return high;
  return value;
}

int AssignWithinBoundsInteger(int low, int value, int high) {
  if (value <= low) return low;
  if (value > high) return high;
  return value;
}

// ==== Comparators and stable sorts ====

namespace {

template <typename T>
int Ascending(const void *a, const void *b) {
  // The values are compared, not subtracted: an int difference could overflow, and a fractional
  // one such as 0.7 - 0.2 would be cut to 0 and read as equal.
  const T x = *static_cast<const T *>(a);
  const T y = *static_cast<const T *>(b);
  if (x > y) return 1;
  if (x < y) return -1;
  return 0;
}

}  // namespace

int CompareDouble(const void *a, const void *b) { return Ascending<double>(a, b); }
int CompareInt(const void *a, const void *b) { return Ascending<int>(a, b); }
int CompareFloat(const void *a, const void *b) { return Ascending<float>(a, b); }

int Compare(const void *a, const void *b) {
  const double x = static_cast<const IndexValue *>(a)->value;
  const double y = static_cast<const IndexValue *>(b)->value;
  // The signs are the reverse of Ascending, which is what puts the highest value first.
  if (y > x) return 1;
  if (y < x) return -1;
  return 0;
}

void StableSort(void *base, size_t count, size_t size, int (*compare)(const void *, const void *)) {
  if (count < 2) return;
  // Sort positions rather than bytes, then lay the elements out in the new order.
  char *bytes = static_cast<char *>(base);
  // After the sort, order[i] is the old position of the element that belongs at i. Elements 30,
  // 10, 20 in ascending order give 1, 2, 0.
  size_t *order;
  char *scratch;
  ALLOCATE(order, count);
  ALLOCATE(scratch, count * size);
  for (size_t i = 0; i < count; i++) order[i] = i;
  // The comparator sees only positions and looks the elements up in the untouched input. Testing
  // for a negative result makes equal elements neither before nor after each other, which lets
  // stable_sort keep their order.
  std::stable_sort(order, order + count, [&](size_t a, size_t b) {
    return compare(bytes + a * size, bytes + b * size) < 0;
  });
  // Elements are gathered in scratch because writing them straight into bytes would overwrite some
  // not yet moved. They travel as raw bytes, so the element type must be trivially copyable.
  for (size_t i = 0; i < count; i++) memcpy(scratch + i * size, bytes + order[i] * size, size);
  memcpy(bytes, scratch, count * size);
  FREE(order);
  FREE(scratch);
}

void SortIndexValues(IndexValue *v, int n) {
  if (n < 2) return;
  // Scores 0.5, 0.9, 0.5 at indexes 0, 1, 2 come out as indexes 1, 0, 2. The values must be free
  // of NaN, which would compare equal to everything and break the ordering stable_sort requires.
  std::stable_sort(v, v + n,
                   [](const IndexValue &a, const IndexValue &b) { return Compare(&a, &b) < 0; });
}

void SortDoubles(double *v, int n) {
  if (n < 2) return;
  // A NaN must not be among the values, since less-than is then no consistent ordering for
  // stable_sort.
  std::stable_sort(v, v + n, [](const double &a, const double &b) { return a < b; });
}

void SortInts(int *v, int n) {
  if (n < 2) return;
  std::stable_sort(v, v + n);
}

void SortFloats(float *v, int n) {
  if (n < 2) return;
  std::stable_sort(v, v + n, [](const float &a, const float &b) { return a < b; });
}

// ==== Transfer functions ====

double TransferFunction(int type, double x, double a, double s) {
  if (type == 0) {  // "Log"
    // Beyond the cut-offs the curve is taken as flat and exp is not evaluated. Between them x = 0
    // gives a / 2.
    if (x < -45.0) return 0.0;
    if (x > 45.0) return a;
    return a / (1.0 + exp(-s * x));
  }
  if (type == 1) {  // "HypTan"
    // tanh runs from -1 to 1, so the lower plateau is -a where the logistic one is 0.
    if (x < -45.0) return -a;
    if (x > 45.0) return a;
    return a * tanh(s * x);
  }
  if (type == 3) return x;  // "Linear"
  return a * sin(s * x);    // "Sin", and every unknown type
}

double Logistic(double x, double B, double A) { return TransferFunction(0, x, B, A); }
double HyperbolicTangent(double x, double B, double A) { return TransferFunction(1, x, B, A); }
double Sine(double x, double B, double A) { return B * sin(A * x); }

// ==== Other ====

void CompactVector(double *v, int *iv, int *n) {
  int m = *n;
  // Zero or one entry has no neighbour to compare, and *n keeps its value.
  if (m <= 1) return;
  // Entries 0 to k - 1 are final and k is the next candidate. For the ints 1, 1, 1, 2 two removals
  // at k = 1 leave 1, 2; then k reaches 2 and the stored count is 2.
  int k = 1;
  while (k < m) {
    const bool same =
        v != nullptr ? fabs(v[k - 1] - v[k]) <= kCompactTolerance : iv[k - 1] == iv[k];
    if (!same) {
      k++;
      continue;
    }
    // Remove entry k; the entry moving into k is compared with the kept k - 1.
    if (v != nullptr)
      memmove(v + k, v + k + 1, sizeof(double) * (m - k - 1));
    else
      memmove(iv + k, iv + k + 1, sizeof(int) * (m - k - 1));
    // k stays put, so the shifted entry is tested too; stepping on here would let a third equal
    // value survive.
    m--;
  }
  *n = m;
}

char *ToLower(char *text) {
  // tolower is defined for unsigned char values and EOF only, so a negative char must be converted
  // before the call.
  for (char *c = text; *c != '\0'; c++)
    *c = static_cast<char>(tolower(static_cast<unsigned char>(*c)));
  return text;
}

void PrintVector(const double *v, const int *iv, int n, FILE *stream) {
  for (int i = 0; i < n; i++) {
    if (v != nullptr)
      fprintf(stream, "%6.4lf ", v[i]);
    else
      fprintf(stream, "%d ", iv[i]);
  }
  fprintf(stream, "\n");
}

void PrintMatrix(double **m, int rows, int columns, FILE *stream, int digits, int precision) {
  // The extra 1 is for the decimal point. With digits 3 and precision 4 the width is 8, and 1.5
  // prints as 1.5000 after two spaces of padding; longer numbers widen the column.
  const int width = digits + precision + 1;
  for (int i = 0; i < rows; i++) {
    for (int j = 0; j < columns; j++) fprintf(stream, "%*.*lf ", width, precision, m[i][j]);
    fprintf(stream, "\n");
  }
}

void PrintIntegerMatrix(int **m, int rows, int columns, FILE *stream, const char *title) {
  fprintf(stream, "%s\n", title);
  for (int i = 0; i < rows; i++) {
    for (int j = 0; j < columns; j++) fprintf(stream, "%3d ", m[i][j]);
    fprintf(stream, "\n");
  }
}
