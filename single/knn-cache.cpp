// Neighbour caches.
//
// Row i of the order matrix is the stable sort of the pairs (j, -d(i, j)) by
// decreasing value, i.e. increasing distance with ties in increasing j. Sorting
// (distance, j) lexicographically gives exactly that order without the extra
// buffer of a stable merge sort. Both builders write one row per iteration and
// read only shared data, so the parallel loops need no lock and give the same
// matrices with any number of threads.
#include "single/knn-cache.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/constants.h"
#include "core/distance.h"
#include "core/error.h"
#include "core/vector.h"

namespace {

// realloc that never returns NULL: a failed reallocation ends the run with
// status 4 and the message of the caller. The block keeps at least 10 bytes.
template <typename T>
void ReallocateOrExit(T **p, int count, const char *message) {
  size_t bytes = static_cast<size_t>(static_cast<uint32_t>(count)) * sizeof(T);
  if (bytes < 10) bytes = 10;
  void *q = realloc(*p, bytes);
  if (q == nullptr) OnErrorExit(kMemoryError, message);
  *p = static_cast<T *>(q);
}

// Resizes an n x n matrix from `old` rows to n rows (the rows kept are
// reallocated to n cells, the new ones allocated, the surplus freed).
template <typename T>
void ResizeSquareMatrix(T ***m, int old, int n, const char *row_array_message) {
  for (int i = n; i < old; i++) {
    if ((*m)[i] == nullptr) OnErrorExit(kMemoryError, "Attempt to free NULL pointer");
    free((*m)[i]);
    (*m)[i] = nullptr;
  }
  if (old == 0) *m = nullptr;  // a matrix never sized holds no rows to keep
  ReallocateOrExit(m, n, row_array_message);
  const int kept = std::min(old, n);
  for (int i = 0; i < kept; i++) ReallocateOrExit(&(*m)[i], n, "main: distance_cache[i]");
  for (int i = kept; i < n; i++) {
    (*m)[i] = nullptr;
    ReallocateOrExit(&(*m)[i], n, "main: distance_cache[i]");
  }
}

// Orders pairs by value descending and then by index ascending: the order a stable
// sort by value alone gives when the pairs were filled in increasing index order.
inline bool NearerFirst(const IndexValue &a, const IndexValue &b) {
  if (a.value > b.value) return true;
  if (a.value < b.value) return false;
  return a.index < b.index;
}

}  // namespace

void ConstructAllNeighborsCache(double **rows, int n, int features, double ***distance_cache,
                                int ***neighbors_cache, const double *divisors, int **index,
                                int *size, const int *mask, bool exclude_self) {
  if (distance_cache == nullptr && neighbors_cache == nullptr) return;
  const int old = size ? *size : 0;

  // The instance numbers 0 .. n - 1, for the distance rows computed several at a time.
  std::vector<int> everyone(n > 0 ? n : 1);
  for (int j = 0; j < n; j++) everyone[j] = j;

  if (distance_cache != nullptr) {
    if (old != n) ResizeSquareMatrix(distance_cache, old, n, "main: distance_cache");
    double **dc = *distance_cache;
    // The distance is symmetric bit for bit (the same squared terms summed in the
    // same feature order), so each pair is computed once: row i fills its upper
    // part, then every row copies its lower part from the rows above it. Each
    // pass writes only its own row, and the second reads only upper parts, which
    // it does not write.
#pragma omp parallel for schedule(dynamic, 1)
    for (int i = 0; i < n; i++)
      EuclideanDistancesSparseDataSubspace(rows[i], rows, everyone.data() + i, n - i, features,
                                           index ? index[i] : nullptr, index, mask, dc[i] + i);
#pragma omp parallel for schedule(dynamic, 1)
    for (int i = 0; i < n; i++) {
      double *row = dc[i];
      for (int j = 0; j < i; j++) row[j] = dc[j][i];
      if (exclude_self && divisors == nullptr) row[i] = kAbsentDistance;
    }
    // Divisors scale by the column, which breaks the symmetry: applied once every
    // row is complete.
    if (divisors != nullptr) {
#pragma omp parallel for schedule(dynamic, 1)
      for (int i = 0; i < n; i++) {
        double *row = dc[i];
        for (int j = 0; j < n; j++) row[j] /= divisors[j];
        if (exclude_self) row[i] = kAbsentDistance;
      }
    }
  }

  if (neighbors_cache != nullptr) {
    if (old != n) ResizeSquareMatrix(neighbors_cache, old, n, "main: neighbors_cache");
    if (size) *size = n;
  }
  fflush(stdout);
  if (neighbors_cache == nullptr) return;

  int **nc = *neighbors_cache;
  double **dc = distance_cache ? *distance_cache : nullptr;
#pragma omp parallel for schedule(dynamic, 1)
  for (int i = 0; i < n; i++) {
    IndexValue *r = nullptr;
    AllocateOrExit(&r, static_cast<uint32_t>(n), "main", "r");
    const double *distance = dc ? dc[i] : nullptr;
    std::vector<double> own;
    if (distance == nullptr) {
      own.resize(n);
      EuclideanDistancesSparseDataSubspace(rows[i], rows, everyone.data(), n, features,
                                           index ? index[i] : nullptr, index, mask, own.data());
      if (divisors)
        for (int j = 0; j < n; j++) own[j] /= divisors[j];
      distance = own.data();
    }
    for (int j = 0; j < n; j++) {
      r[j].index = j;
      r[j].value = -distance[j];
    }
    r[i].value = exclude_self ? -kAbsentDistance : 0.0;
    std::sort(r, r + n, NearerFirst);
    int *out = nc[i];
    for (int j = 0; j < n; j++) out[j] = r[j].index;
    FREE(r);
  }
}

void ConstructkNeighborsCache(double **rows, int n, int features, int ***neighbors_cache,
                              const double *divisors, int **index, int k, int *size) {
  const int width = k + 1;
  if (n != *size) {
    if (*neighbors_cache != nullptr) {
      if ((*neighbors_cache)[0] == nullptr)
        OnErrorExit(kMemoryError, "Attempt to free NULL pointer");
      free((*neighbors_cache)[0]);
      (*neighbors_cache)[0] = nullptr;
    }
    ReallocateOrExit(neighbors_cache, n, "ConstructkNeighborsCache: (*neighbors_cache)");
    int *block = nullptr;
    AllocateOrExit(&block, static_cast<uint32_t>(n) * static_cast<uint32_t>(std::max(width, 0)),
                   "ConstructkNeighborsCache", "(*neighbors_cache)[0]");
    for (int i = 0; i < n; i++)
      (*neighbors_cache)[i] = block + static_cast<size_t>(i) * std::max(width, 0);
    *size = n;
  }
  if (n <= 0) return;
  IndexValue *r = nullptr;
  AllocateOrExit(&r, static_cast<uint32_t>(n), "ConstructkNeighborsCache", "r");
  for (int i = 0; i < n; i++) {
    for (int j = 0; j < n; j++) {
      double d = EuclideanDistanceSparseData(rows[i], rows[j], features, index ? index[i] : nullptr,
                                             index ? index[j] : nullptr);
      if (divisors) d /= divisors[j];
      r[j].index = j;
      r[j].value = -d;
    }
    std::sort(r, r + n, NearerFirst);
    for (int j = 0; j < width && j < n; j++) (*neighbors_cache)[i][j] = r[j].index;
  }
  FREE(r);
}
