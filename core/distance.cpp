// Distances between dense and sparse rows. Every sparse form is one merge of the
// two ascending index rows: a feature present in both rows contributes the pair term
// of its two values, a feature present in one row the same term against 0. A sparse
// row against a dense one walks the dense positions with one cursor on the index row.
#include "core/distance.h"

#include <cmath>
#include <immintrin.h>

#include "core/constants.h"
#include "core/error.h"
#include "core/names.h"
#include "core/parameters.h"

namespace {

// Calls term(x value, y value, 0-based feature) for every feature present in either
// sparse row, in ascending feature order.
template <typename Term>
void MergeSparse(const double *x, const int *x_index, const double *y, const int *y_index,
                 Term term) {
  int i = 1, j = 1;
  while (x_index[i] != -1 && y_index[j] != -1) {
    if (x_index[i] == y_index[j]) {
      term(x[i], y[j], x_index[i] - 1);
      i++;
      j++;
    } else if (x_index[i] < y_index[j]) {
      term(x[i], 0.0, x_index[i] - 1);
      i++;
    } else {
      term(0.0, y[j], y_index[j] - 1);
      j++;
    }
  }
  for (; x_index[i] != -1; i++) term(x[i], 0.0, x_index[i] - 1);
  for (; y_index[j] != -1; j++) term(0.0, y[j], y_index[j] - 1);
}

// Calls term(sparse value or 0, dense value, f) for f = 0 .. features - 1.
template <typename Term>
void WalkSparseDense(const double *sparse, const int *index, const double *dense, int features,
                     Term term) {
  int k = 1;
  for (int f = 0; f < features; f++) {
    if (index[k] != -1 && index[k] - 1 == f) {
      term(sparse[k], dense[f], f);
      k++;
    } else {
      term(0.0, dense[f], f);
    }
  }
}

// Dispatches on the forms of the two rows: sparse merge, sparse against dense
// (either way round, the term still receiving x's value first) or dense.
template <typename Term>
void ForEachFeature(const double *x, const double *y, int features, const int *x_index,
                    const int *y_index, Term term) {
  if (x_index != nullptr && y_index != nullptr) {
    MergeSparse(x, x_index, y, y_index, term);
  } else if (x_index != nullptr) {
    WalkSparseDense(x, x_index, y, features, term);
  } else if (y_index != nullptr) {
    WalkSparseDense(y, y_index, x, features, [&](double yv, double xv, int f) { term(xv, yv, f); });
  } else {
    for (int f = 0; f < features; f++) term(x[f], y[f], f);
  }
}

}  // namespace

double EuclideanDistanceSparseDataSubspace(const double *x, const double *y, int features,
                                           const int *x_index, const int *y_index,
                                           const int *mask) {
  double sum = 0.0;
  if (mask == nullptr) {
    ForEachFeature(x, y, features, x_index, y_index,
                   [&](double a, double b, int) { sum += (a - b) * (a - b); });
  } else {
    ForEachFeature(x, y, features, x_index, y_index,
                   [&](double a, double b, int f) { sum += (a - b) * (a - b) * mask[f]; });
  }
  return sqrt(sum);
}

namespace {

// Four sums of squared differences side by side, each exactly the feature-order
// sum of EuclideanDistanceSparseDataSubspace: the four rows are doubles (four
// dense rows) or Lanes (the four groups of a packed block), row(r, f) giving
// (a reference to) feature f of row r. Inlined into every vector clone that calls it.
template <typename T, typename Row>
__attribute__((always_inline)) inline void FourSums(const double *x, int features,
                                                    const int *mask, Row row, T *s) {
  s[0] = s[1] = s[2] = s[3] = T{};
  for (int f = 0; f < features; f++) {
    const double a = x[f];
    const T t0 = a - row(0, f), t1 = a - row(1, f), t2 = a - row(2, f), t3 = a - row(3, f);
    if (mask != nullptr) {
      const double w = mask[f];
      s[0] += t0 * t0 * w;
      s[1] += t1 * t1 * w;
      s[2] += t2 * t2 * w;
      s[3] += t3 * t3 * w;
    } else {
      s[0] += t0 * t0;
      s[1] += t1 * t1;
      s[2] += t2 * t2;
      s[3] += t3 * t3;
    }
  }
}

}  // namespace

void EuclideanDistancesSparseDataSubspace(const double *x, double **rows, const int *which, int m,
                                          int features, const int *x_index, int **index,
                                          const int *mask, double *out) {
  int c = 0;
  if (x_index == nullptr && index == nullptr) {
    for (; c + 4 <= m; c += 4) {
      const double *y[4] = {rows[which[c]], rows[which[c + 1]], rows[which[c + 2]],
                            rows[which[c + 3]]};
      double sum[4];
      FourSums(x, features, mask, [&](int r, int f) -> const double & { return y[r][f]; }, sum);
      for (int r = 0; r < 4; r++) out[c + r] = sqrt(sum[r]);
    }
  }
  for (; c < m; c++)
    out[c] = EuclideanDistanceSparseDataSubspace(x, rows[which[c]], features, x_index,
                                                 index != nullptr ? index[which[c]] : nullptr, mask);
}

void PackDenseRows(double **rows, int first, int count, int features, double *packed) {
  // Row by row: each row is read straight through.
  for (int l = 0; l < kPackedRows; l++) {
    const double *x = l < count ? rows[first + l] : nullptr;
    for (int f = 0; f < features; f++)
      packed[static_cast<size_t>(f) * kPackedRows + l] = x != nullptr ? x[f] : 0.0;
  }
}

namespace {

// Eight lanes of doubles; a clone maps them onto its widest registers.
typedef double Lanes __attribute__((vector_size(8 * sizeof(double)), aligned(sizeof(double))));
// The sums themselves, on the stack, at the lanes' own alignment.
typedef double LaneSums __attribute__((vector_size(8 * sizeof(double))));
static_assert(kPackedRows == 4 * 8, "a packed block is four groups of eight lanes");

// Lane l sums exactly as the scalar loop does for row l: the same operations in
// the same order, so every vector width gives the same bits. The clones only
// choose the width; none may contract a product and a sum into one rounding (the
// build keeps floating-point contraction off for this file). Four groups of lanes
// keep four chains of additions going at once.
__attribute__((target_clones("avx512f", "avx2", "default"))) void PackedRowsInClones(
    const double *x, const double *packed, int features, const int *mask, double *out) {
  LaneSums sum[4];
  FourSums(
      x, features, mask,
      [&](int r, int f) -> const Lanes & {
        return reinterpret_cast<const Lanes *>(packed + static_cast<size_t>(f) * kPackedRows)[r];
      },
      sum);
  for (int r = 0; r < 4; r++)
    for (int l = 0; l < 8; l++) out[8 * r + l] = sqrt(sum[r][l]);
}

// The same sums in eight 256-bit registers, row l in lane l % 4 of register l / 4:
// the clone above keeps its eight-lane sums on the stack between features on
// processors of 256-bit vectors, and every feature waits on their stores. Each
// lane takes the scalar loop's difference, square (times the mask entry) and sum,
// unfused, in feature order; the square root is the correctly rounded one.
template <bool Masked>
__attribute__((target("avx2"), always_inline)) inline void PackedRowSumsAvx2(
    const double *x, const double *packed, int features, const int *mask, __m256d *s) {
  for (int q = 0; q < 8; q++) s[q] = _mm256_setzero_pd();
  for (int f = 0; f < features; f++) {
    const __m256d a = _mm256_set1_pd(x[f]);
    const double *row = packed + static_cast<size_t>(f) * kPackedRows;
    const __m256d w = _mm256_set1_pd(Masked ? static_cast<double>(mask[f]) : 1.0);
#pragma GCC unroll 8
    for (int q = 0; q < 8; q++) {
      const __m256d t = _mm256_sub_pd(a, _mm256_loadu_pd(row + 4 * q));
      const __m256d square = _mm256_mul_pd(t, t);
      s[q] = _mm256_add_pd(s[q], Masked ? _mm256_mul_pd(square, w) : square);
    }
  }
}

__attribute__((target("avx2"))) void PackedRowsAvx2(const double *x, const double *packed,
                                                    int features, const int *mask, double *out) {
  __m256d s[8];
  if (mask != nullptr)
    PackedRowSumsAvx2<true>(x, packed, features, mask, s);
  else
    PackedRowSumsAvx2<false>(x, packed, features, mask, s);
  for (int q = 0; q < 8; q++) _mm256_storeu_pd(out + 4 * q, _mm256_sqrt_pd(s[q]));
}

}  // namespace

int distance_packed_rows_in_wide_lanes = 1;
int distance_packed_rows_avx2 = 1;

void EuclideanDistancesToPackedRows(const double *x, const double *packed, int features,
                                    const int *mask, double *out) {
  static const bool wide = (__builtin_cpu_init(), __builtin_cpu_supports("avx512f"));
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2 && distance_packed_rows_avx2 && !(wide && distance_packed_rows_in_wide_lanes))
    PackedRowsAvx2(x, packed, features, mask, out);
  else
    PackedRowsInClones(x, packed, features, mask, out);
}

double EuclideanDistanceSparseData(const double *x, const double *y, int features,
                                   const int *x_index, const int *y_index) {
  double sum = 0.0;
  ForEachFeature(x, y, features, x_index, y_index,
                 [&](double a, double b, int) { sum += (a - b) * (a - b); });
  return sqrt(sum);
}

double SqEuclideanDistance(const double *x, const double *y, int features) {
  double sum = 0.0;
  for (int f = 0; f < features; f++) sum += (x[f] - y[f]) * (x[f] - y[f]);
  return sum;
}

double EuclideanDistance(const double *x, const double *y, int features) {
  return sqrt(SqEuclideanDistance(x, y, features));
}

double EuclideanDistanceSubspace(const double *x, const double *y, int features, const int *mask) {
  double sum = 0.0;
  for (int f = 0; f < features; f++)
    if (mask == nullptr || mask[f] != 0) sum += (x[f] - y[f]) * (x[f] - y[f]);
  return sqrt(sum);
}

double MinkowskiDistance(const double *x, const double *y, int features, const int *mask,
                         double p) {
  double sum = 0.0;
  for (int f = 0; f < features; f++)
    if (mask == nullptr || mask[f] != 0) sum += pow(fabs(x[f] - y[f]), p);
  return pow(sum, 1.0 / p);
}

double MinkowskiDistanceSparse(const double *x, const double *y, int features, const int *mask,
                               const int *x_index, const int *y_index, double p) {
  if (x_index == nullptr && y_index == nullptr) return MinkowskiDistance(x, y, features, mask, p);
  double sum = 0.0;
  ForEachFeature(x, y, features, x_index, y_index,
                 [&](double a, double b, int) { sum += pow(fabs(a - b), p); });
  return pow(sum, 1.0 / p);
}

double MinkowskiDistanceSparseDense(const double *x, const double *y, int features, const int *mask,
                                    const int *x_index, double p) {
  if (x_index == nullptr) return MinkowskiDistance(x, y, features, mask, p);
  double sum = 0.0;
  WalkSparseDense(x, x_index, y, features, [&](double a, double b, int f) {
    sum += pow(fabs(a - b), p) * (mask != nullptr ? mask[f] : 1);
  });
  return pow(sum, 1.0 / p);
}

double CosineSimilaritySparseData(const double *x, const double *y, int features,
                                  const int *x_index, const int *y_index) {
  double dot = 0.0, xx = 0.0, yy = 0.0;
  ForEachFeature(x, y, features, x_index, y_index, [&](double a, double b, int) {
    dot += a * b;
    xx += a * a;
    yy += b * b;
  });
  const double norms = sqrt(xx) * sqrt(yy);
  if (!(norms > kRatioDenominatorMinimum)) return 0.0;
  return dot / norms;
}

double DistanceSparseData(int general_distance_metric, const double *x, const double *y,
                          int features, const int *x_index, const int *y_index) {
  if (general_distance_metric == DISTANCES_EUCLIDEAN)
    return EuclideanDistanceSparseData(x, y, features, x_index, y_index);
  if (general_distance_metric == DISTANCES_COSINE)
    return 1.0 - CosineSimilaritySparseData(x, y, features, x_index, y_index);
  OnErrorExit(kUnexpectedResult, "I should not be here");
}

double DistanceSparseData(const GlobalParameters *params, const double *x, const double *y,
                          int features, const int *x_index, const int *y_index) {
  return DistanceSparseData(params->general_distance_metric, x, y, features, x_index, y_index);
}
