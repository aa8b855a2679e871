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
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// Rows of the caches computed together, so that a packed block of columns is read
// from memory once per tile instead of once per row.
constexpr int kTileRows = 16;

// The exact distances of one instance to a run of instances, as every cache
// entry defines them. Dense rows are packed in blocks once and summed many at a
// time (EuclideanDistancesToPackedRows); sparse rows keep their form and are
// merged pair by pair.
struct DistanceRows {
  DistanceRows(double **r, int rn, int f, int **ri, const int *m)
      : rows(r), n(rn), features(f), index(ri), mask(m), everyone(rn > 0 ? rn : 1) {
    for (int j = 0; j < n; j++) everyone[j] = j;
    if (index != nullptr || n <= 0 || features <= 0) return;
    const int blocks = (n + kPackedRows - 1) / kPackedRows;
    const size_t block_size = static_cast<size_t>(features) * kPackedRows;
    packed.resize(blocks * block_size);
#pragma omp parallel for schedule(dynamic, 1)
    for (int b = 0; b < blocks; b++)
      PackDenseRows(rows, b * kPackedRows, std::min(kPackedRows, n - b * kPackedRows), features,
                    &packed[b * block_size]);
  }

  // out[i - i0][j] = the distance of instances i and j, for the rows i = i0 .. i1 - 1
  // and the columns j = 0 .. n - 1, or j = i .. n - 1 with `upper`. A packed block
  // of columns serves every row of the tile while it is in the cache.
  void Tile(int i0, int i1, bool upper, double *const *out) const {
    if (packed.empty()) {
      for (int i = i0; i < i1; i++) {
        const int from = upper ? i : 0;
        EuclideanDistancesSparseDataSubspace(rows[i], rows, everyone.data() + from, n - from,
                                             features, index ? index[i] : nullptr, index, mask,
                                             out[i - i0] + from);
      }
      return;
    }
    const size_t block_size = static_cast<size_t>(features) * kPackedRows;
    double block[kPackedRows];
    for (int b = upper ? i0 / kPackedRows : 0; b * kPackedRows < n; b++) {
      const int last = std::min(n, (b + 1) * kPackedRows);
      for (int i = i0; i < i1; i++) {
        const int first = std::max(upper ? i : 0, b * kPackedRows);
        if (first >= last) continue;
        EuclideanDistancesToPackedRows(rows[i], &packed[b * block_size], features, mask, block);
        for (int j = first; j < last; j++) out[i - i0][j] = block[j - b * kPackedRows];
      }
    }
  }

  double **rows;
  int n, features;
  int **index;
  const int *mask;
  std::vector<int> everyone;  // 0 .. n - 1
  std::vector<double> packed;
};

// Orders pairs by value descending and then by index ascending: the order a stable
// sort by value alone gives when the pairs were filled in increasing index order.
inline bool NearerFirst(const IndexValue &a, const IndexValue &b) {
  if (a.value > b.value) return true;
  if (a.value < b.value) return false;
  return a.index < b.index;
}

// Writes into out the instances 0 .. n - 1 in the order of NearerFirst on the
// values -d[j] (increasing distance, equal distances in increasing instance
// order) when every distance is a number not below 0; returns false, writing
// nothing, otherwise. A stable radix sort on the bits of the distances, which
// ascend with the distances, starting from the instances in increasing order:
// the order of any sort by (distance, instance).
bool OrderByDistance(const double *d, int n, int *out, std::vector<uint64_t> *keys,
                     std::vector<int> *scratch) {
  constexpr int kDigitBits = 11, kBuckets = 1 << kDigitBits;
  keys->resize(n);
  scratch->resize(n);
  uint64_t all_or = 0, all_and = ~uint64_t{0};
  for (int j = 0; j < n; j++) {
    if (!(d[j] >= 0.0)) return false;  // negative or NaN
    const double v = d[j] + 0.0;       // -0 sorts as +0
    uint64_t bits;
    memcpy(&bits, &v, sizeof bits);
    (*keys)[j] = bits;
    all_or |= bits;
    all_and &= bits;
  }
  for (int j = 0; j < n; j++) out[j] = j;
  int *from = out, *to = scratch->data();
  std::vector<int> count(kBuckets);
  for (int shift = 0; shift < 64; shift += kDigitBits) {
    // A digit that every key shares leaves the order as it is.
    if ((((all_or ^ all_and) >> shift) & (kBuckets - 1)) == 0) continue;
    std::fill(count.begin(), count.end(), 0);
    for (int j = 0; j < n; j++) count[((*keys)[from[j]] >> shift) & (kBuckets - 1)]++;
    int start = 0;
    for (int b = 0; b < kBuckets; b++) {
      const int c = count[b];
      count[b] = start;
      start += c;
    }
    for (int j = 0; j < n; j++) to[count[((*keys)[from[j]] >> shift) & (kBuckets - 1)]++] = from[j];
    std::swap(from, to);
  }
  if (from != out) std::copy(from, from + n, out);
  return true;
}

}  // namespace

void ConstructAllNeighborsCache(double **rows, int n, int features, double ***distance_cache,
                                int ***neighbors_cache, const double *divisors, int **index,
                                int *size, const int *mask, bool exclude_self) {
  if (distance_cache == nullptr && neighbors_cache == nullptr) return;
  const int old = size ? *size : 0;

  const DistanceRows distances(rows, n, features, index, mask);

  if (distance_cache != nullptr) {
    if (old != n) ResizeSquareMatrix(distance_cache, old, n, "main: distance_cache");
    double **dc = *distance_cache;
    // The distance is symmetric bit for bit (the same squared terms summed in the
    // same feature order), so each pair is computed once: row i fills its upper
    // part, then every row copies its lower part from the rows above it. Each
    // pass writes only its own row, and the second reads only upper parts, which
    // it does not write.
    const int tiles = (n + kTileRows - 1) / kTileRows;
#pragma omp parallel for schedule(dynamic, 1)
    for (int t = 0; t < tiles; t++)
      distances.Tile(t * kTileRows, std::min(n, (t + 1) * kTileRows), true, dc + t * kTileRows);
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
  const int tiles = (n + kTileRows - 1) / kTileRows;
#pragma omp parallel for schedule(dynamic, 1)
  for (int t = 0; t < tiles; t++) {
    const int i0 = t * kTileRows, i1 = std::min(n, (t + 1) * kTileRows);
    // Without the distance matrix, the tile's distances are computed here.
    std::vector<double> own;
    std::vector<double *> tile(kTileRows);
    if (dc == nullptr) {
      own.resize(static_cast<size_t>(i1 - i0) * n);
      for (int i = i0; i < i1; i++) tile[i - i0] = &own[static_cast<size_t>(i - i0) * n];
      distances.Tile(i0, i1, false, tile.data());
    }
    IndexValue *r = nullptr;
    AllocateOrExit(&r, static_cast<uint32_t>(n), "main", "r");
    std::vector<double> row(n);
    std::vector<uint64_t> keys;
    std::vector<int> scratch;
    for (int i = i0; i < i1; i++) {
      const double *distance = dc ? dc[i] : tile[i - i0];
      for (int j = 0; j < n; j++)
        row[j] = dc == nullptr && divisors ? distance[j] / divisors[j] : distance[j];
      row[i] = exclude_self ? kAbsentDistance : 0.0;
      if (OrderByDistance(row.data(), n, nc[i], &keys, &scratch)) continue;
      // Distances that are not numbers (or negative, through divisors): the
      // comparison sort, as always.
      for (int j = 0; j < n; j++) {
        r[j].index = j;
        r[j].value = -row[j];
      }
      std::sort(r, r + n, NearerFirst);
      int *out = nc[i];
      for (int j = 0; j < n; j++) out[j] = r[j].index;
    }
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
