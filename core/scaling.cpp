// Feature scaling.
#include "core/scaling.h"

#include <cmath>
#include <cstdio>

#include "core/constants.h"
#include "core/error.h"

namespace {

// Starting extremes of the sparse min-max scan.
constexpr double kLargeValue = 1e21;

// Both callers finish scaling the rows before calling this, so a file that cannot be opened stops
// the run only after that work. A null name means no file is wanted.
void WriteScalingValues(const char *file_name, const double *a, const double *b, int features) {
  if (file_name == nullptr) return;
  FILE *file = fopen(file_name, "w");
  if (file == nullptr) OnErrorExit(kNotYetImplemented, "Cannot open file for writing scaling values");
  for (int k = 0; k < features; k++) fprintf(file, "%lf %lf\n", a[k], b[k]);
  fclose(file);
}

// a and b mapping [minimum, maximum] to [low, high].
void MinMaxFactors(double minimum, double maximum, double low, double high, double *a, double *b) {
  const double range = maximum - minimum;
  // With minimum 2, maximum 6 and target [-1, 1], the range is 4, a = 2 / 4 = 0.5 and b = (-6 - 2)
  // / 4 = -2, so 2 maps to -1 and 6 to 1. A near-constant feature takes the other branch, which
  // turns its every value into 0, even where 0 lies outside [low, high].
  if (std::fabs(range) > kDeviationMinimum) {
    *a = (high - low) / range;
    *b = (maximum * low - minimum * high) / range;
  } else {
    *a = *b = 0.0;
  }
}

// Entries start at position 1 of a row and end at index -1. Absent entries are not visited and
// stay absent, whereas a stored 0 becomes b.
void ApplySparse(double **rows, int **index, int n, const double *a, const double *b) {
  for (int i = 0; i < n; i++)
    for (int k = 1; index[i][k] != -1; k++) {
      // Feature numbers in the index rows count from 1, the factor arrays from 0.
      const int f = index[i][k] - 1;
      rows[i][k] = a[f] * rows[i][k] + b[f];
    }
}

}  // namespace

void TypifyInputData(double **train, double **test, int n_train, int n_test, int features) {
  double *mean, *sigma;
  ALLOCATE(mean, features);
  ALLOCATE(sigma, features);
  for (int f = 0; f < features; f++) {
    double sum = 0.0, squares = 0.0;
    for (int i = 0; i < n_train; i++) {
      sum += train[i][f];
      squares += train[i][f] * train[i][f];
    }
    mean[f] = sum / n_train;
    // Mean of the squares minus square of the mean: training values 1 and 3 give 10 / 2 - 4 = 1,
    // so they become -1 and 1.
    sigma[f] = std::sqrt(squares / n_train - mean[f] * mean[f]);
    // Rounding can push the variance of a constant column slightly below 0, making sigma NaN. The
    // negated test catches that too, where sigma <= limit would let it through.
    if (!(sigma[f] > kDeviationMinimum)) continue;
    for (int i = 0; i < n_train; i++) train[i][f] = (train[i][f] - mean[f]) / sigma[f];
    if (test != nullptr)
      for (int i = 0; i < n_test; i++) test[i][f] = (test[i][f] - mean[f]) / sigma[f];
  }
  FREE(mean);
  FREE(sigma);
}

// The mean serves only to obtain the deviation and is never subtracted, since a shift would give
// absent entries a nonzero value.
void TypifySparseData(double **train, double **test, int n_train, int n_test, int features,
                      int **train_index, int **test_index) {
  double *sigma, *mean;
  int *count;
  ALLOCATE(sigma, features);
  ALLOCATE(count, features);
  ALLOCATE(mean, features);
  double *squares = sigma;  // sums of squares until the deviations replace them
  for (int f = 0; f < features; f++) {
    count[f] = 0;
    mean[f] = squares[f] = 0.0;
  }
  for (int i = 0; i < n_train; i++)
    for (int k = 1; train_index[i][k] != -1; k++) {
      const int f = train_index[i][k] - 1;
      count[f]++;
      mean[f] += train[i][k];
      squares[f] += train[i][k] * train[i][k];
    }
  for (int f = 0; f < features; f++) {
    if (count[f] == 0) continue;  // never present: sigma stays 0
    mean[f] /= count[f];
    // Reads squares[f] before overwriting the same slot with the deviation. The divisor is the
    // number of present values, not n_train: 1 and 3 present in ten rows still give mean 2 and
    // deviation 1.
    sigma[f] = std::sqrt(squares[f] / count[f] - mean[f] * mean[f]);
  }
  const auto scale = [&](double **rows, int **index, int n) {
    for (int i = 0; i < n; i++)
      for (int k = 1; index[i][k] != -1; k++) {
        const int f = index[i][k] - 1;
        // False for a NaN deviation as well, so such a feature keeps its values.
        if (sigma[f] > kDeviationMinimum) rows[i][k] /= sigma[f];
      }
  };
  scale(train, train_index, n_train);
  if (test != nullptr && n_test > 0) scale(test, test_index, n_test);
  FREE(sigma);
  FREE(count);
  FREE(mean);
}

void ScaleInputData(double **train, double **test, int n_train, int n_test, int features,
                    const char *file_name, double low, double high) {
  double *a, *b;
  AllocateOrExit(&a, features, "TypifyInputData", "a");
  AllocateOrExit(&b, features, "TypifyInputData", "b");
  for (int f = 0; f < features; f++) {
    // The first row seeds both extremes, so n_train must be at least 1.
    double minimum = train[0][f], maximum = train[0][f];
    for (int i = 1; i < n_train; i++) {
      // fmin and fmax return the other operand when one is NaN, so a NaN entry does not disturb
      // the extremes.
      minimum = std::fmin(minimum, train[i][f]);
      maximum = std::fmax(maximum, train[i][f]);
    }
    MinMaxFactors(minimum, maximum, low, high, &a[f], &b[f]);
    for (int i = 0; i < n_train; i++) train[i][f] = a[f] * train[i][f] + b[f];
    // Nothing is clamped: a test value beyond the training range lands outside [low, high].
    if (test != nullptr)
      for (int i = 0; i < n_test; i++) test[i][f] = a[f] * test[i][f] + b[f];
  }
  WriteScalingValues(file_name, a, b, features);
  FREE(a);
  FREE(b);
}

void ScaleInputSparseData(double **train, double **test, int n_train, int n_test, int features,
                          const char *file_name, double low, double high, int **train_index,
                          int **test_index) {
  double *min_val, *max_val, *a, *b;
  AllocateOrExit(&min_val, features, "TypifyInputData", "min_val");
  AllocateOrExit(&max_val, features, "TypifyInputData", "max_val");
  AllocateOrExit(&a, features, "TypifyInputData", "a");
  AllocateOrExit(&b, features, "TypifyInputData", "b");
  for (int f = 0; f < features; f++) {
    // The extremes start crossed, so the first present value replaces both. For a feature without
    // training values they stay crossed, and the factors send ordinary test values close to (low +
    // high) / 2.
    min_val[f] = kLargeValue;
    max_val[f] = -kLargeValue;
  }
  for (int i = 0; i < n_train; i++)
    for (int k = 1; train_index[i][k] != -1; k++) {
      const int f = train_index[i][k] - 1;
      min_val[f] = std::fmin(min_val[f], train[i][k]);
      max_val[f] = std::fmax(max_val[f], train[i][k]);
    }
  // Rows mix features, so all factors must be known before the first row is overwritten.
  for (int f = 0; f < features; f++) MinMaxFactors(min_val[f], max_val[f], low, high, &a[f], &b[f]);
  ApplySparse(train, train_index, n_train, a, b);
  if (test != nullptr) ApplySparse(test, test_index, n_test, a, b);
  WriteScalingValues(file_name, a, b, features);
  FREE(min_val);
  FREE(max_val);
  FREE(a);
  FREE(b);
}
