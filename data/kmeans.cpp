// k-means clustering (Lloyd, "Least squares quantization in PCM", 1982): assign
// every instance to its nearest centroid, move every centroid to the mean of its
// instances, and repeat until no instance changes cluster or the iteration limit is
// reached. The division of data into bounded subsets, the two samplers built on
// it and the weighted Euclidean k-means of the locally adaptive ML-kNN methods
// (kMeansSparse) live here too. Example: with k = 1 every admitted instance is in cluster 0 and
// the second pass sees no change.
#include "data/kmeans.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <immintrin.h>
#include <new>
#include <vector>

#include "core/distance.h"
#include "core/error.h"
#include "core/matrix.h"
#include "core/names.h"
#include "core/parameters.h"
#include "core/random.h"
#include "data/partitions.h"
#include "data/sl-common.h"

bool kmeans_keeps_row_bounds = true;
bool kept_bounds_wait = true;
bool kmeans_packed_bounds = true;
bool held_copies_by_number = true;
bool kmeans_nearest_in_lanes = true;
bool kmeans_narrow_with_table = true;
bool kmeans_two_valued_tail_in_lanes = true;
bool kmeans_centroids_from_counts = true;
bool kmeans_dense_sums_in_lanes = true;
bool kmeans_packs_in_lanes = true;
bool kmeans_counts_by_copies = true;
bool kmeans_counted_means_written_over = true;
bool kmeans_counted_means_in_lanes = true;
bool kmeans_rows_chosen_in_lanes = true;
bool kmeans_bounds_turned_in_lanes = true;
bool kmeans_tables_on_lines = true;
bool kmeans_narrow_lines_cleared_whole = true;
int kmeans_two_valued_sums_in_wide_lanes = 1;
int kmeans_two_valued_sums_avx2 = 1;
int kmeans_other_terms_in_wide_lanes = 1;
int kmeans_other_terms_wide_avx2 = 1;
int kmeans_counted_centroids_in_wide_lanes = 1;
int kmeans_counted_centroids_avx2 = 1;
int kmeans_rows_chosen_in_quads = 1;
void (*kmeans_table_hook)(const double *table) = nullptr;

namespace {

// Room for the tables the bound kernels read a block of lanes (64 bytes) at a
// time: where kmeans_tables_on_lines, it starts on a cache line, so that no
// block straddles two lines; otherwise 16 bytes into one, as the plain
// allocation starts most tables (16, 32 or 48 bytes in: 3 in 4 of them).
template <class T>
struct LineAllocator {
  typedef T value_type;
  static constexpr std::align_val_t kLine{64};
  static constexpr size_t kOff = 16;
  LineAllocator() = default;
  template <class U>
  LineAllocator(const LineAllocator<U> &) {}
  T *allocate(size_t count) {
    const size_t off = kmeans_tables_on_lines ? 0 : kOff;
    char *room = static_cast<char *>(::operator new(count * sizeof(T) + off, kLine));
    return reinterpret_cast<T *>(room + off);
  }
  // (The switch may change between a table's allocation and its release: the
  // room's place in its line tells which one it had.)
  void deallocate(T *p, size_t) {
    char *room = reinterpret_cast<char *>(p);
    ::operator delete(room - reinterpret_cast<uintptr_t>(room) % 64, kLine);
  }
  template <class U>
  bool operator==(const LineAllocator<U> &) const {
    return true;
  }
  template <class U>
  bool operator!=(const LineAllocator<U> &) const {
    return false;
  }
};
typedef std::vector<double, LineAllocator<double>> LineDoubles;

// A centroid value is present in its sparse form when its magnitude exceeds this.
constexpr double kPresent = 1e-6;

// Grows (or shrinks) *p to `count` cells; failure ends the run with `message`.
template <typename T>
void Resize(T **p, long count, const char *message) {
  size_t bytes = static_cast<size_t>(count > 0 ? count : 0) * sizeof(T);
  if (bytes < 10) bytes = 10;
  T *q = static_cast<T *>(realloc(*p, bytes));
  if (q == nullptr) OnErrorExit(kMemoryError, message);
  *p = q;
}

// The first instance nearest to `target` (dense Euclidean, strictly nearer wins).
int NearestInstance(double **rows, int n, const double *target, int features) {
  int best = -1;
  double best_distance = 1e21;
  for (int i = 0; i < n; i++) {
    const double d = EuclideanDistance(rows[i], target, features);
    if (d < best_distance) {
      best_distance = d;
      best = i;
    }
  }
  return best;
}

// Appends a copy of `row` with `label` to the sample, whose arrays have room.
void AppendCopy(double **sampled, int *sampled_labels, int *sampled_instances, const double *row,
                int label, int features, const char *function) {
  AllocateOrExit(&sampled[*sampled_instances], features, function,
                 "(*sampled_data)[*sampled_instances]");
  memcpy(sampled[*sampled_instances], row, sizeof(double) * features);
  sampled_labels[*sampled_instances] = label;
  (*sampled_instances)++;
}

void ReleaseInput(double ***data, int n, int **labels) {
  if (*data != nullptr) FreeScalarMatrix(data, n);
  if (*labels != nullptr) FREE(*labels);
}

}  // namespace

namespace {

// Which instances take part in a clustering and with what weight.
enum class Participation {
  kNonZeroMask,     // kMeans: every instance whose mask entry is not 0, weight 1
  kPositiveWeight,  // kMeansSparse: every instance whose entry is above 0, that weight
};

double ParticipationWeight(const int *S, int i, Participation rule) {
  if (S == nullptr) return 1.0;
  if (rule == Participation::kNonZeroMask) return S[i] != 0 ? 1.0 : 0.0;
  return S[i] > 0 ? S[i] : 0.0;
}

// Seeds the k centroids with copies of the first k instances of a random order of
// all n (the mask plays no part); a centroid beyond the n-th starts at the origin.
// `partition` serves as the order and ends all -1.
void SeedCentroids(double **data, int n, int k, int features, int **index, double **centroids,
                   int **centroids_index, int *partition) {
  for (int i = 0; i < n; i++) partition[i] = i;
  RandomizeVector(partition, n);
  for (int c = 0; c < k; c++) {
    if (c >= n) {
      for (int f = 0; f <= features; f++) centroids[c][f] = 0.0;
      if (index != nullptr) {
        centroids_index[c][0] = 0;
        centroids_index[c][1] = -1;
      }
      continue;
    }
    const int source = partition[c];
    if (index != nullptr) {
      const int m = index[source][0];
      memcpy(centroids[c], data[source], sizeof(double) * (m + 1));
      memcpy(centroids_index[c], index[source], sizeof(int) * (m + 2));
    } else {
      memcpy(centroids[c], data[source], sizeof(double) * features);
    }
  }
  for (int i = 0; i < n; i++) partition[i] = -1;
}

// Dense rows where most features hold one common value (word-presence data, raw
// or standardised): each row's exceptions to the common values, in feature order.
// A row's squared distance to a centroid is the common row's plus, per exception,
// the change of that feature's term; that bound, from a few terms per row, settles
// the nearest centroid, and only the centroids it cannot tell apart from the
// nearest get the exact dense distance.
struct ExceptionRows {
  std::vector<double> common;  // per feature
  std::vector<int> start;      // row p's exceptions at start[p] .. start[p + 1] - 1
  std::vector<int> feature;    // ascending within a row
  std::vector<double> value;
  // Whether each feature's exceptions all hold one value (bit for bit), as
  // word-presence data has: that value per feature (the common one where none).
  bool two_valued = false;
  std::vector<double> other;
  // Then also row p's exceptions as bits: feature f at byte p * bytes + f / 8,
  // bit f % 8.
  int bytes = 0;
  std::vector<uint8_t> bits;
};

// Beyond this magnitude a square might overflow, and the bound would say nothing.
constexpr double kLargestBoundedValue = 1e100;
// Dense rows whose centroid the bounds cannot vouch for are measured one by one,
// not as a block, while at most this many are left over.
constexpr int kRowsMeasuredAlone = 4;
// Rows keep their bounds from pass to pass while they take at most this many
// doubles (32 MB).
constexpr long kKeptBoundsLimit = 4L * 1024 * 1024;

// Fills `rows` for data[computed[p]] when at most a quarter of the values differ
// from their feature's common value and every value is finite and moderate;
// otherwise false. The common value is the majority vote of the first rows: any
// value keeps the results, a frequent one keeps the lists short.
bool CollectExceptionRows(double **data, const std::vector<int> &computed, int features,
                          ExceptionRows *rows) {
  constexpr size_t kVoters = 64;
  rows->common.assign(features, 0.0);
  std::vector<int> votes(features, 0);
  for (size_t p = 0; p < computed.size() && p < kVoters; p++)
    for (int f = 0; f < features; f++) {
      const double v = data[computed[p]][f];
      if (votes[f] == 0) {
        rows->common[f] = v;
        votes[f] = 1;
      } else {
        votes[f] += v == rows->common[f] ? 1 : -1;
      }
    }
  for (int f = 0; f < features; f++)
    if (!(std::fabs(rows->common[f]) <= kLargestBoundedValue)) return false;
  const size_t limit = computed.size() * static_cast<size_t>(features) / 4;
  // Every value is written and the position moves on past the exceptions alone.
  rows->feature.resize(limit + features);
  rows->value.resize(limit + features);
  rows->start.assign(1, 0);
  int *feature = rows->feature.data();
  double *value = rows->value.data();
  const double *common = rows->common.data();
  size_t at = 0;
  // Bits, not values, decide: a -0 where the common value is +0 is an exception.
  std::vector<uint64_t> common_bits(features);
  memcpy(common_bits.data(), common, sizeof(double) * features);
  for (const int i : computed) {
    const double *x = data[i];
    for (int f = 0; f < features; f++) {
      uint64_t bits;
      memcpy(&bits, x + f, sizeof bits);
      feature[at] = f;
      value[at] = x[f];
      at += bits != common_bits[f];
    }
    if (at > limit) return false;
    rows->start.push_back(static_cast<int>(at));
  }
  rows->feature.resize(at);
  rows->value.resize(at);
  for (const double v : rows->value)
    if (!(std::fabs(v) <= kLargestBoundedValue)) return false;
  rows->other = rows->common;
  std::vector<char> seen(features, 0);
  rows->two_valued = true;
  for (size_t q = 0; q < at && rows->two_valued; q++) {
    const int f = feature[q];
    if (!seen[f]) {
      seen[f] = 1;
      rows->other[f] = value[q];
    } else {
      rows->two_valued = memcmp(&rows->other[f], &value[q], sizeof(double)) == 0;
    }
  }
  if (rows->two_valued) {
    rows->bytes = (features + 7) / 8;
    rows->bits.assign(computed.size() * rows->bytes, 0);
    for (size_t p = 0; p < computed.size(); p++)
      for (int q = rows->start[p]; q < rows->start[p + 1]; q++)
        rows->bits[p * rows->bytes + feature[q] / 8] |= static_cast<uint8_t>(1u << (feature[q] % 8));
  }
  return true;
}

}  // namespace

// A dense set's exception lists built once for many clusterings of its rows: list
// i is row data[i]'s (usable false when the rows do not suit the exception road).
struct KMeansRows {
  double **data = nullptr;
  int n = 0, features = 0;
  bool usable = false;
  // Whether no two rows lie at one place: a draw's copies of a row are then the
  // draws of one row number.
  bool distinct = false;
  // The lists read: `own`, or those of another hold of rows of the same values.
  const ExceptionRows *lists = &own;
  ExceptionRows own;
};

namespace {

// The centroids as the exception road reads them, refreshed every pass: their
// values feature by feature (t[f * stride + c], so that an exception updates all k
// bounds at once; stride is k, or k rounded up to whole blocks of 8 for the
// blocked kernel, whose extra lanes hold zeros and are never read), the common
// row's term of each feature in the same layout, and the common row's squared
// distance to each.
struct CentroidTable {
  int stride = 0;
  LineDoubles t, common_term;
  std::vector<double> common_distance, bound, tolerance, low;
  // For two-valued rows, each feature's exception term in the same layout,
  // (other[f] - t)^2 - common_term, computed as the kernels below compute it.
  LineDoubles other_term;
  std::vector<int> fresh;  // the centroids refreshed last
  // Per centroid, the first centroid of lower number with the same bits, or -1: a
  // row can be no nearer to it than to that one, whose lower number wins a tie.
  std::vector<int> twin;
  // Bit c set where twin[c] >= 0, for at most 32 centroids.
  unsigned twins = 0;
  // The width of the narrow lines FillCentroidTable wrote this pass, 0 for none.
  int narrow_width = 0;
};

// Lanes of the blocked bound kernel.
constexpr int kLanes = 8;
// Up to this many clusters the bounds stay in registers across a row's exceptions.
constexpr int kBlockedClusters = 2 * kLanes;
typedef double LaneBlock __attribute__((vector_size(kLanes * sizeof(double))));

// Centroids moved to means formed from their clusters' counts of each feature's
// two values (two-valued rows, each weighing 1): centroid c lies within margin[c]
// (Euclidean) of the mean its rows summed one by one give, which Exact sums the
// first time a choice cannot be made from the bounds (margin 0: the centroid is
// that mean itself, as a seed or an empty cluster's origin is).
struct CountedCentroids {
  int n = 0, features = 0;
  const ExceptionRows *rows = nullptr;
  const int *slot = nullptr;    // the exception list of each instance
  const int *belong = nullptr;  // the clusters the centroids were moved for
  double **centroids = nullptr;
  alignas(64) double margin[2 * kLanes] = {};
  // Whether its kernels are the 256-bit ones (no 512-bit vectors, or those
  // switched off).
  bool quads = false;
  std::vector<double> exact;  // a row of features per centroid
  std::vector<char> ready;
  std::vector<const uint8_t *> member_bits;
  const double *Exact(int c);
};

// The table's entries of the G centroids numbered `columns`, feature by feature,
// so that the table is written in its order; each centroid's distance is summed
// in feature order, in a register (summed in the table, each addition would wait
// on the store of the one before).
template <int G>
void FillTableColumns(double **centroids, const int *columns, int features,
                      const ExceptionRows &rows, CentroidTable *table, double *narrow = nullptr,
                      int width = 0) {
  const int stride = table->stride;
  const double *common = rows.common.data(), *other = rows.other.data();
  const double *row[G];
  double distance[G];
  for (int g = 0; g < G; g++) {
    row[g] = centroids[columns[g]];
    distance[g] = 0.0;
  }
  if (rows.two_valued) {
    double *other_term = table->other_term.data();
    for (int f = 0; f < features; f++) {
      double *at = other_term + static_cast<size_t>(f) * stride;
      double value[G];
#pragma GCC unroll 4
      for (int g = 0; g < G; g++) {
        const double v = row[g][f], d = common[f] - v, term = d * d, e = other[f] - v;
        distance[g] += term;
        value[g] = e * e - term;
        at[columns[g]] = value[g];
      }
      if (narrow != nullptr)
        for (int g = 0; g < G; g++) narrow[static_cast<size_t>(f) * width + g] = value[g];
    }
  } else {
    double *t = table->t.data(), *common_term = table->common_term.data();
    for (int f = 0; f < features; f++) {
      const size_t at = static_cast<size_t>(f) * stride;
#pragma GCC unroll 4
      for (int g = 0; g < G; g++) {
        const double v = row[g][f], d = common[f] - v, term = d * d;
        distance[g] += term;
        t[at + columns[g]] = v;
        common_term[at + columns[g]] = term;
      }
    }
  }
  for (int g = 0; g < G; g++) table->common_distance[columns[g]] = distance[g];
}

// Refreshes the table for the centroids marked in `refresh` (all when NULL);
// centroids that did not move keep their entries. With `narrow`, for two-valued
// rows, when at most one block of lanes of centroids is refreshed (not all), their
// exception terms are also written into it as KeepRowBounds reads them (fresh
// column j in lane j of lines of 4 or kLanes lanes, the other lanes zero), and
// table->narrow_width tells the width (0 when not written).
void FillCentroidTable(double **centroids, int k, int features, const ExceptionRows &rows,
                       const std::vector<char> *refresh, CentroidTable *table,
                       LineDoubles *narrow = nullptr) {
  const int stride = k <= kBlockedClusters ? (k + kLanes - 1) / kLanes * kLanes : k;
  // Two-valued rows read only the exception terms; other rows the values and
  // common terms.
  const bool two_valued = rows.two_valued;
  const size_t cells = static_cast<size_t>(features) * stride;
  if (refresh == nullptr || table->stride != stride) {
    table->stride = stride;
    table->t.assign(two_valued ? 0 : cells, 0.0);
    table->common_term.assign(two_valued ? 0 : cells, 0.0);
    table->other_term.assign(two_valued ? cells : 0, 0.0);
    if (kmeans_table_hook)
      kmeans_table_hook(two_valued ? table->other_term.data() : table->t.data());
    table->common_distance.assign(k, 0.0);
    table->bound.assign(stride, 0.0);
    table->tolerance.resize(k);
    table->low.resize(k);
    refresh = nullptr;
  }
  std::vector<int> &fresh = table->fresh;
  fresh.clear();
  for (int c = 0; c < k; c++)
    if (refresh == nullptr || (*refresh)[c]) fresh.push_back(c);
  // Four fresh centroids at a time, feature by feature.
  const int m = static_cast<int>(fresh.size());
  table->narrow_width = 0;
  double *lines = nullptr;
  if (narrow != nullptr && refresh != nullptr && two_valued && m > 0 && m <= kLanes) {
    table->narrow_width = m <= 4 ? 4 : kLanes;
    if (narrow->size() < static_cast<size_t>(features) * kLanes)
      narrow->resize(static_cast<size_t>(features) * kLanes);
    lines = narrow->data();
    const int width = table->narrow_width;
    // The lines lie end to end, so one clearing serves them all and the fill
    // writes the fresh lanes over it; cleared feature by feature, each short run
    // of lanes cost a call of its own.
    if (kmeans_narrow_lines_cleared_whole)
      memset(lines, 0, sizeof(double) * static_cast<size_t>(features) * width);
    else
      for (int f = 0; f < features; f++)
        for (int j = m; j < width; j++) lines[static_cast<size_t>(f) * width + j] = 0.0;
  }
  for (int g = 0; g < m; g += 4) {
    const int *columns = fresh.data() + g;
    double *to = lines != nullptr ? lines + g : nullptr;
    const int width = table->narrow_width;
    switch (std::min(4, m - g)) {
      case 4: FillTableColumns<4>(centroids, columns, features, rows, table, to, width); break;
      case 3: FillTableColumns<3>(centroids, columns, features, rows, table, to, width); break;
      case 2: FillTableColumns<2>(centroids, columns, features, rows, table, to, width); break;
      default: FillTableColumns<1>(centroids, columns, features, rows, table, to, width); break;
    }
  }
  table->twin.assign(k, -1);
  for (int c = 1; c < k; c++)
    for (int d = 0; d < c && table->twin[c] < 0; d++)
      if (memcmp(centroids[c], centroids[d], sizeof(double) * features) == 0) table->twin[c] = d;
  table->twins = 0;
  for (int c = 0; c < k && c < 32; c++)
    table->twins |= static_cast<unsigned>(table->twin[c] >= 0) << c;
}

// bound[c] += (v - t[f stride + c])^2 - common_term[f stride + c] for every
// exception (f, v).
__attribute__((target_clones("avx512f", "avx2", "default"))) void AddExceptionTerms(
    const int *__restrict feature, const double *__restrict value, int count,
    const double *__restrict t, const double *__restrict common_term, int k, int stride,
    double *__restrict bound) {
  for (int q = 0; q < count; q++) {
    const double v = value[q];
    const size_t at = static_cast<size_t>(feature[q]) * stride;
    for (int c = 0; c < k; c++) {
      const double d = v - t[at + c];
      bound[c] += d * d - common_term[at + c];
    }
  }
}

// Whether the processor has 512-bit vectors: the kernels that hold eight lanes in
// one register serve there (compilers split them into slower code elsewhere).
bool WideVectors() {
  static const bool wide = (__builtin_cpu_init(), __builtin_cpu_supports("avx512f"));
  return wide;
}

// The same for two-valued rows: every exception's terms were computed with the table.
__attribute__((target_clones("avx512f", "avx2", "default"))) void AddOtherTerms(
    const int *__restrict feature, int count, const double *__restrict other_term, int stride,
    double *__restrict bound) {
  for (int q = 0; q < count; q++) {
    const double *at = other_term + static_cast<size_t>(feature[q]) * stride;
    for (int c = 0; c < stride; c++) bound[c] += at[c];
  }
}

// AddOtherTerms for a stride of one block of W lanes (B = 1) or two (B = 2), with
// the bounds held in registers across the row. The bound needs no exact bits: its
// rounding margin holds for the terms summed in any order, so the row's exceptions
// are summed in interleaved chains (four for one block, two each for two), which
// the processor adds at once rather than waiting on one long chain, and the chains
// are joined at the end.
template <int W, int B>
inline __attribute__((always_inline)) void AddOtherTermsInChains(
    const int *__restrict feature, int count, const double *__restrict other_term,
    double *__restrict bound) {
  typedef double Vector __attribute__((vector_size(W * sizeof(double))));
  constexpr int stride = B * W;
  // References, not values: a vector passed by value would change the call ABI.
  auto add = [](Vector &chain, const double *at) {
    Vector term;
    memcpy(&term, at, sizeof term);
    chain += term;
  };
  auto row = [&](int q) { return other_term + static_cast<size_t>(feature[q]) * stride; };
  Vector a0, a1 = Vector{} + 0.0, a2 = a1, a3 = a1;
  memcpy(&a0, bound, sizeof a0);
  int q = 0;
  if (B == 1) {
    for (; q + 4 <= count; q += 4) {
      add(a0, row(q));
      add(a1, row(q + 1));
      add(a2, row(q + 2));
      add(a3, row(q + 3));
    }
    for (; q < count; q++) add(a0, row(q));
    const Vector sum = (a0 + a1) + (a2 + a3);
    memcpy(bound, &sum, sizeof sum);
    return;
  }
  memcpy(&a2, bound + W, sizeof a2);
  for (; q + 2 <= count; q += 2) {
    const double *r0 = row(q), *r1 = row(q + 1);
    add(a0, r0);
    add(a2, r0 + W);
    add(a1, r1);
    add(a3, r1 + W);
  }
  if (q < count) {
    add(a0, row(q));
    add(a2, row(q) + W);
  }
  const Vector low = a0 + a1, high = a2 + a3;
  memcpy(bound, &low, sizeof low);
  memcpy(bound + W, &high, sizeof high);
}

__attribute__((target("avx512f"))) void AddOtherTermsBlocked(const int *__restrict feature,
                                                             int count,
                                                             const double *__restrict other_term,
                                                             int stride, double *__restrict bound) {
  if (stride == kLanes)
    AddOtherTermsInChains<8, 1>(feature, count, other_term, bound);
  else
    AddOtherTermsInChains<8, 2>(feature, count, other_term, bound);
}

// The same with 256-bit vectors (two make a block of lanes), for processors
// without 512-bit ones; a stride of two blocks goes through the plain loop.
__attribute__((target("avx2"))) void AddOtherTermsBlockedAvx2(const int *__restrict feature,
                                                              int count,
                                                              const double *__restrict other_term,
                                                              double *__restrict bound) {
  AddOtherTermsInChains<4, 2>(feature, count, other_term, bound);
}

// Four lanes from four chains, for the narrow tables of few fresh centroids.
__attribute__((target("avx2"))) void AddOtherTermsNarrowAvx2(const int *__restrict feature,
                                                             int count,
                                                             const double *__restrict other_term,
                                                             double *__restrict bound) {
  AddOtherTermsInChains<4, 1>(feature, count, other_term, bound);
}

bool Avx2Vectors() {
  static const bool avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
  return avx2;
}

// AddOtherTerms for a stride of two blocks of lanes in four 256-bit registers
// held across the row: every lane adds the terms in the row's order, as the
// plain loop does (the same bits), without a load and store of the bounds at
// every exception.
__attribute__((target("avx2"))) void AddOtherTermsWideAvx2(const int *__restrict feature,
                                                           int count,
                                                           const double *__restrict other_term,
                                                           double *__restrict bound) {
  __m256d s0 = _mm256_loadu_pd(bound), s1 = _mm256_loadu_pd(bound + 4),
          s2 = _mm256_loadu_pd(bound + 8), s3 = _mm256_loadu_pd(bound + 12);
  for (int q = 0; q < count; q++) {
    const double *at = other_term + static_cast<size_t>(feature[q]) * (2 * kLanes);
    s0 = _mm256_add_pd(s0, _mm256_loadu_pd(at));
    s1 = _mm256_add_pd(s1, _mm256_loadu_pd(at + 4));
    s2 = _mm256_add_pd(s2, _mm256_loadu_pd(at + 8));
    s3 = _mm256_add_pd(s3, _mm256_loadu_pd(at + 12));
  }
  _mm256_storeu_pd(bound, s0);
  _mm256_storeu_pd(bound + 4, s1);
  _mm256_storeu_pd(bound + 8, s2);
  _mm256_storeu_pd(bound + 12, s3);
}

// Whether a stride of two blocks takes AddOtherTermsWideAvx2 where the 512-bit
// blocks do not serve.
bool WideOtherTermsAvx2(int stride) {
  return stride == 2 * kLanes && kmeans_other_terms_wide_avx2 && Avx2Vectors();
}

// The same for a stride of one or two blocks of lanes: every lane takes the same
// operations in the same order as above (the build keeps them unfused), with the
// bounds held in registers across the row.

__attribute__((target("avx512f"))) void AddExceptionTermsBlocked(
    const int *__restrict feature, const double *__restrict value, int count,
    const double *__restrict t, const double *__restrict common_term, int stride,
    double *__restrict bound) {
  LaneBlock low, high;
  memcpy(&low, bound, sizeof low);
  if (stride == kLanes) {
    for (int q = 0; q < count; q++) {
      const size_t at = static_cast<size_t>(feature[q]) * kLanes;
      LaneBlock centroid, term;
      memcpy(&centroid, t + at, sizeof centroid);
      memcpy(&term, common_term + at, sizeof term);
      const LaneBlock d = value[q] - centroid;
      low += d * d - term;
    }
    memcpy(bound, &low, sizeof low);
    return;
  }
  memcpy(&high, bound + kLanes, sizeof high);
  for (int q = 0; q < count; q++) {
    const size_t at = static_cast<size_t>(feature[q]) * (2 * kLanes);
    LaneBlock centroid, term;
    memcpy(&centroid, t + at, sizeof centroid);
    memcpy(&term, common_term + at, sizeof term);
    const LaneBlock d = value[q] - centroid;
    low += d * d - term;
    memcpy(&centroid, t + at + kLanes, sizeof centroid);
    memcpy(&term, common_term + at + kLanes, sizeof term);
    const LaneBlock e = value[q] - centroid;
    high += e * e - term;
  }
  memcpy(bound, &low, sizeof low);
  memcpy(bound + kLanes, &high, sizeof high);
}

// The relative rounding margin of the exception road's sums of squares: the bound
// and the exact sum both round within a few (features + exceptions) units in the
// last place of the magnitudes summed; the margin is generous.
double RoundingUnit(int features) { return (3.0 * features + 16.0) * DBL_EPSILON; }

// The least of two blocks' lanes, halving in registers (references, not values:
// a vector passed by value would change the call ABI). The masked forms: the plain
// ones read an undefined source in this compiler's headers.
__attribute__((target("avx512f"), always_inline)) inline double LeastOfLanes(const __m512d &a,
                                                                             const __m512d &b) {
  __m512d v = _mm512_mask_min_pd(a, 0xff, a, b);
  v = _mm512_mask_min_pd(v, 0xff, v, _mm512_mask_shuffle_f64x2(v, 0xff, v, v, 0x4e));
  v = _mm512_mask_min_pd(v, 0xff, v, _mm512_mask_shuffle_f64x2(v, 0xff, v, v, 0xb1));
  v = _mm512_mask_min_pd(v, 0xff, v, _mm512_mask_permute_pd(v, 0xff, v, 0x55));
  return _mm512_cvtsd_f64(v);
}

// A value at least the square root of each lane (of DBL_MIN where less): a 14-bit
// reciprocal square root's product, raised by 2^-12.
__attribute__((target("avx512f"), always_inline)) inline __m512d RootAbove(const __m512d &v) {
  const __m512d least = _mm512_set1_pd(DBL_MIN);
  const __m512d w = _mm512_mask_max_pd(least, 0xff, least, v);
  return _mm512_mul_pd(_mm512_mul_pd(w, _mm512_maskz_rsqrt14_pd(0xff, w)),
                       _mm512_set1_pd(1.0 + 0x1p-12));
}

// Bounds (below, above) on a squared distance to a table's centroid widened to
// hold for a mean within the margins m of it: a distance moves by at most m (the
// triangle inequality), a squared one by at most 2 m s + m^2, s a value at least
// the distance (RootAbove). The factors 1 -+ unit cover the rounding of these sums,
// with room to spare, as they cover that of the scan's own sums.
__attribute__((target("avx512f"), always_inline)) inline void WidenForMeans(const __m512d &m,
                                                                             double unit,
                                                                             __m512d *below,
                                                                             __m512d *above) {
  const __m512d zero = _mm512_setzero_pd();
  const __m512d twice = _mm512_mul_pd(_mm512_add_pd(m, m), _mm512_set1_pd(1.0 + 0x1p-40));
  *below = _mm512_mask_max_pd(
      zero, 0xff, zero,
      _mm512_sub_pd(_mm512_mul_pd(*below, _mm512_set1_pd(1.0 - unit)),
                    _mm512_mul_pd(twice, RootAbove(*below))));
  const __m512d high = _mm512_mask_max_pd(zero, 0xff, zero, *above);
  *above = _mm512_mul_pd(
      _mm512_add_pd(_mm512_add_pd(high, _mm512_mul_pd(twice, RootAbove(high))),
                    _mm512_mul_pd(m, m)),
      _mm512_set1_pd(1.0 + unit));
}

// Of the centroids both bounds leave as candidates, the one of highest number
// when one is left; else centroids equal to one of lower number (not left out)
// are passed over, and of more than one still left the exactly nearest is chosen.
int NearestOfCandidates(unsigned candidate, const CentroidTable &table, int k, int exclude,
                        const double *x, double **centroids, int features,
                        CountedCentroids *counted) {
  auto last = [](unsigned mask) { return mask == 0 ? -1 : 31 - __builtin_clz(mask); };
  int best = last(candidate);
  if (__builtin_popcount(candidate) > 1) {
    unsigned twin_of_other = table.twins;
    if (exclude >= 0)
      for (int c = 0; c < k; c++)
        twin_of_other &= ~(static_cast<unsigned>(table.twin[c] == exclude) << c);
    if ((candidate & ~twin_of_other) != 0) candidate &= ~twin_of_other;
    best = last(candidate);
    if (__builtin_popcount(candidate) > 1) {
      best = -1;
      double best_distance = 0.0;
      for (unsigned m = candidate; m != 0; m &= m - 1) {
        const int c = __builtin_ctz(m);
        const double d =
            EuclideanDistance(x, counted != nullptr ? counted->Exact(c) : centroids[c], features);
        if (best < 0 || d < best_distance) {
          best_distance = d;
          best = c;
        }
      }
    }
  }
  return best;
}

// The choice NearestCentroidByExceptions makes from a row's bounds (k entries of
// `bound`) for at most two blocks of lanes of centroids, every centroid in a lane:
// the same tolerances, candidates, twins passed over, exact distances where the
// bounds leave a choice, and *upper and *lower (a least value is the same in any
// order; the bounds are finite). Masked loads read no entry past the k-th.
__attribute__((target("avx512f"))) int ChooseNearestInLanes(
    const double *bound, const CentroidTable &table, int k, double unit, int exclude,
    const double *x, double **centroids, int features, double *upper, double *lower,
    CountedCentroids *counted) {
  const __mmask8 in[2] = {static_cast<__mmask8>(k >= kLanes ? 0xff : (1u << k) - 1),
                          static_cast<__mmask8>(k >= 2 * kLanes ? 0xff
                                                : k > kLanes ? (1u << (k - kLanes)) - 1
                                                             : 0)};
  const unsigned left_out = exclude >= 0 ? 1u << exclude : 0u;
  const __m512d four = _mm512_set1_pd(4.0), units = _mm512_set1_pd(unit),
                far = _mm512_set1_pd(HUGE_VAL), zero = _mm512_setzero_pd();
  alignas(64) double tolerance[2 * kLanes], low[2 * kLanes], high[2 * kLanes];
  __m512d high_end[2];
  for (int h = 0; h < 2; h++) {
    const __m512d b = _mm512_maskz_loadu_pd(in[h], bound + h * kLanes);
    const __m512d d = _mm512_maskz_loadu_pd(in[h], table.common_distance.data() + h * kLanes);
    const __m512d t =
        _mm512_mul_pd(units, _mm512_add_pd(_mm512_mul_pd(four, d),
                                           _mm512_mul_pd(four, _mm512_abs_pd(b))));
    _mm512_store_pd(tolerance + h * kLanes, t);
    __m512d below = _mm512_sub_pd(b, t), above = _mm512_add_pd(b, t);
    // The bounds hold for the table's centroids; the means a scan would measure
    // lie within the margins of them.
    if (counted != nullptr)
      WidenForMeans(_mm512_maskz_loadu_pd(in[h], counted->margin + h * kLanes), unit, &below,
                    &above);
    _mm512_store_pd(low + h * kLanes, below);
    _mm512_store_pd(high + h * kLanes, above);
    const __mmask8 reached = in[h] & static_cast<__mmask8>(~(left_out >> (h * kLanes)));
    high_end[h] = _mm512_mask_blend_pd(reached, far, above);
  }
  const double reach = LeastOfLanes(high_end[0], high_end[1]);
  const __m512d reach_lanes = _mm512_set1_pd(reach);
  unsigned candidate = 0;
  for (int h = 0; h < 2; h++) {
    const __mmask8 near = _mm512_mask_cmp_pd_mask(in[h], _mm512_load_pd(low + h * kLanes),
                                                  reach_lanes, _CMP_LE_OQ);
    candidate |= static_cast<unsigned>(near) << (h * kLanes);
  }
  candidate &= ~left_out;
  const int best = NearestOfCandidates(candidate, table, k, exclude, x, centroids, features,
                                       counted);
  if (best < 0) return best;
  const unsigned others = ((1u << k) - 1) & ~left_out & ~(1u << best);
  __m512d other_lows[2];
  for (int h = 0; h < 2; h++)
    other_lows[h] = _mm512_mask_blend_pd(static_cast<__mmask8>(others >> (h * kLanes)), far,
                                         _mm512_mask_max_pd(zero, 0xff, zero,
                                                            _mm512_load_pd(low + h * kLanes)));
  const double nearest_other = LeastOfLanes(other_lows[0], other_lows[1]);
  // Both square roots in one instruction (each rounded alone, as one by one).
  alignas(16) double roots[2] = {
      std::max(counted != nullptr ? high[best] : bound[best] + tolerance[best], 0.0),
      nearest_other};
  _mm_store_pd(roots, _mm_sqrt_pd(_mm_load_pd(roots)));
  *upper = roots[0] * (1.0 + 4.0 * DBL_EPSILON);
  *lower = others == 0 ? HUGE_VAL : roots[1] * (1.0 - 4.0 * DBL_EPSILON);
  return best;
}

// RootAbove in 256-bit registers (no 14-bit reciprocal square root there): a
// 12-bit single-precision one of the value held within single precision's
// range, times the value itself, raised by 2^-10 (the errors of the root and of
// the narrowing are below 2^-11 together); a value above the range has at least
// the root of the range's top as a factor, and one below it a root below 2^-50.
__attribute__((target("avx2"), always_inline)) inline __m256d RootAboveQuad(const __m256d &v) {
  const __m256d held = _mm256_min_pd(_mm256_max_pd(v, _mm256_set1_pd(0x1p-100)),
                                     _mm256_set1_pd(0x1p100));
  const __m256d root = _mm256_cvtps_pd(_mm_rsqrt_ps(_mm256_cvtpd_ps(held)));
  return _mm256_max_pd(_mm256_mul_pd(_mm256_mul_pd(v, root), _mm256_set1_pd(1.0 + 0x1p-10)),
                       _mm256_set1_pd(0x1p-50));
}

// WidenForMeans in 256-bit registers: the same operations, lane by lane.
__attribute__((target("avx2"), always_inline)) inline void WidenQuadForMeans(const __m256d &m,
                                                                             double unit,
                                                                             __m256d *below,
                                                                             __m256d *above) {
  const __m256d zero = _mm256_setzero_pd();
  const __m256d twice = _mm256_mul_pd(_mm256_add_pd(m, m), _mm256_set1_pd(1.0 + 0x1p-40));
  *below = _mm256_max_pd(zero, _mm256_sub_pd(_mm256_mul_pd(*below, _mm256_set1_pd(1.0 - unit)),
                                             _mm256_mul_pd(twice, RootAboveQuad(*below))));
  const __m256d high = _mm256_max_pd(zero, *above);
  *above = _mm256_mul_pd(
      _mm256_add_pd(_mm256_add_pd(high, _mm256_mul_pd(twice, RootAboveQuad(high))),
                    _mm256_mul_pd(m, m)),
      _mm256_set1_pd(1.0 + unit));
}

// The tolerance of bounds b given the centroids' distances d to the others,
// lane by lane: unit (4 d + 4 |b|), the same operations as the 512-bit lanes'.
__attribute__((target("avx2"), always_inline)) inline __m256d ToleranceQuad(const __m256d &b,
                                                                         const __m256d &d,
                                                                         double unit) {
  const __m256d four = _mm256_set1_pd(4.0);
  const __m256d size = _mm256_andnot_pd(_mm256_set1_pd(-0.0), b);
  return _mm256_mul_pd(_mm256_set1_pd(unit),
                       _mm256_add_pd(_mm256_mul_pd(four, d), _mm256_mul_pd(four, size)));
}

// The least lane of four blocks.
__attribute__((target("avx2"), always_inline)) inline double LeastOfQuads(const __m256d *v) {
  const __m256d m = _mm256_min_pd(_mm256_min_pd(v[0], v[1]), _mm256_min_pd(v[2], v[3]));
  const __m128d h = _mm_min_pd(_mm256_castpd256_pd128(m), _mm256_extractf128_pd(m, 1));
  return _mm_cvtsd_f64(_mm_min_sd(h, _mm_unpackhi_pd(h, h)));
}

// ChooseNearestInLanes for processors without 512-bit vectors: the centroids in
// four blocks of four lanes, the same tolerances and low and high ends, the same
// candidates, twins and exact distances, so the same choice, and bounds that hold
// (RootAboveQuad's roots are no others' bits, but bounds all the same). Masked
// loads read no entry past the k-th.
__attribute__((target("avx2"))) int ChooseNearestInQuads(
    const double *bound, const CentroidTable &table, int k, double unit, int exclude,
    const double *x, double **centroids, int features, double *upper, double *lower,
    CountedCentroids *counted) {
  constexpr int kQuads = 4;
  const unsigned left_out = exclude >= 0 ? 1u << exclude : 0u;
  const unsigned every = k >= 32 ? ~0u : (1u << k) - 1;
  const __m256d far = _mm256_set1_pd(HUGE_VAL), zero = _mm256_setzero_pd();
  const __m256i lane = _mm256_setr_epi64x(0, 1, 2, 3);
  alignas(32) double tolerance[4 * kQuads], low[4 * kQuads], high[4 * kQuads];
  // Only the blocks holding centroids are formed; the others stand far off.
  const int blocks = (k + 3) / 4;
  __m256d high_end[kQuads] = {far, far, far, far}, lows[kQuads];
  for (int h = 0; h < blocks; h++) {
    const __m256i in = _mm256_cmpgt_epi64(_mm256_set1_epi64x(k - 4 * h), lane);
    const __m256d b = _mm256_maskload_pd(bound + 4 * h, in);
    const __m256d d = _mm256_maskload_pd(table.common_distance.data() + 4 * h, in);
    const __m256d t = ToleranceQuad(b, d, unit);
    _mm256_store_pd(tolerance + 4 * h, t);
    __m256d below = _mm256_sub_pd(b, t), above = _mm256_add_pd(b, t);
    if (counted != nullptr)
      WidenQuadForMeans(_mm256_maskload_pd(counted->margin + 4 * h, in), unit, &below, &above);
    _mm256_store_pd(low + 4 * h, below);
    _mm256_store_pd(high + 4 * h, above);
    lows[h] = below;
    const unsigned reached = (every & ~left_out) >> (4 * h) & 15u;
    const __m256i reached_lanes =
        _mm256_cmpeq_epi64(_mm256_and_si256(_mm256_set1_epi64x(reached),
                                            _mm256_setr_epi64x(1, 2, 4, 8)),
                           _mm256_setr_epi64x(1, 2, 4, 8));
    high_end[h] = _mm256_blendv_pd(far, above, _mm256_castsi256_pd(reached_lanes));
  }
  const __m256d reach_lanes = _mm256_set1_pd(LeastOfQuads(high_end));
  unsigned candidate = 0;
  for (int h = 0; h < blocks; h++)
    candidate |= static_cast<unsigned>(
                     _mm256_movemask_pd(_mm256_cmp_pd(lows[h], reach_lanes, _CMP_LE_OQ)))
                 << (4 * h);
  candidate &= every & ~left_out;
  const int best = NearestOfCandidates(candidate, table, k, exclude, x, centroids, features,
                                       counted);
  if (best < 0) return best;
  const unsigned others = every & ~left_out & ~(1u << best);
  __m256d other_lows[kQuads] = {far, far, far, far};
  for (int h = 0; h < blocks; h++) {
    const __m256i own =
        _mm256_cmpeq_epi64(_mm256_and_si256(_mm256_set1_epi64x((others >> (4 * h)) & 15u),
                                            _mm256_setr_epi64x(1, 2, 4, 8)),
                           _mm256_setr_epi64x(1, 2, 4, 8));
    other_lows[h] = _mm256_blendv_pd(far, _mm256_max_pd(zero, lows[h]), _mm256_castsi256_pd(own));
  }
  const double nearest_other = LeastOfQuads(other_lows);
  // Both square roots in one instruction (each rounded alone, as one by one).
  alignas(16) double roots[2] = {
      std::max(counted != nullptr ? high[best] : bound[best] + tolerance[best], 0.0),
      nearest_other};
  _mm_store_pd(roots, _mm_sqrt_pd(_mm_load_pd(roots)));
  *upper = roots[0] * (1.0 + 4.0 * DBL_EPSILON);
  *lower = others == 0 ? HUGE_VAL : roots[1] * (1.0 - 4.0 * DBL_EPSILON);
  return best;
}

// out[j] = lane l holding rows[l][first + j], for the `count` (at most eight)
// values of each row from `first`: the rows loaded as eight vectors and turned by
// an 8 x 8 transpose (the masked forms: the plain ones read an undefined source in
// this compiler's headers). Values are only moved: the same bits.
__attribute__((target("avx512f"), always_inline)) inline void TurnBlockInLanes(
    const double *const *rows, int first, int count, __m512d *out) {
  const __mmask8 lanes = static_cast<__mmask8>((1u << count) - 1);
  const __m512i low_pairs = _mm512_setr_epi64(0, 1, 8, 9, 4, 5, 12, 13);
  const __m512i high_pairs = _mm512_setr_epi64(2, 3, 10, 11, 6, 7, 14, 15);
  __m512d r[kLanes], t[kLanes], u[kLanes];
#pragma GCC unroll 8
  for (int i = 0; i < kLanes; i++) r[i] = _mm512_maskz_loadu_pd(lanes, rows[i] + first);
#pragma GCC unroll 8
  for (int i = 0; i < kLanes; i += 2) {
    t[i] = _mm512_mask_unpacklo_pd(r[i], 0xff, r[i], r[i + 1]);
    t[i + 1] = _mm512_mask_unpackhi_pd(r[i], 0xff, r[i], r[i + 1]);
  }
#pragma GCC unroll 8
  for (int i = 0; i < kLanes; i += 4) {
    u[i] = _mm512_permutex2var_pd(t[i], low_pairs, t[i + 2]);
    u[i + 1] = _mm512_permutex2var_pd(t[i + 1], low_pairs, t[i + 3]);
    u[i + 2] = _mm512_permutex2var_pd(t[i], high_pairs, t[i + 2]);
    u[i + 3] = _mm512_permutex2var_pd(t[i + 1], high_pairs, t[i + 3]);
  }
#pragma GCC unroll 8
  for (int j = 0; j < 4; j++) {
    out[j] = _mm512_mask_shuffle_f64x2(u[j], 0xff, u[j], u[j + 4], 0x44);
    out[j + 4] = _mm512_mask_shuffle_f64x2(u[j], 0xff, u[j], u[j + 4], 0xee);
  }
}

// Each row of a block whose nearest centroid its bounds chose alone: that
// centroid, and the bounds' square roots as its upper and lower ends.
void KeepSingleChoices(unsigned single, int count, const int *rows, int k, const long long *which,
                       const double *up, const double *down, int *best, double *upper,
                       double *lower) {
  for (int l = 0; l < count; l++) {
    if (!((single >> l) & 1)) continue;
    best[l] = static_cast<int>(which[l]);
    upper[rows[l]] = up[l];
    lower[rows[l]] = k > 1 ? down[l] : HUGE_VAL;
  }
}

// ChooseNearestInLanes for up to eight rows at once, one row in each lane, from
// their kept bounds (k a row; `rows` numbers them, `count` of them), with counted
// centroids and no centroid left out: every centroid's tolerance, low and high
// ends are formed by the same operations in the same order, the reach and the
// nearest other are least values (the same in any order), and the roots are each
// rounded alone. A row whose bounds leave more than one candidate is not chosen
// here (the returned mask has its lane clear): ChooseNearestInLanes then measures
// it. Chosen rows get *best, and their upper and lower bounds, in their lanes.
__attribute__((target("avx512f"))) unsigned ChooseNearestOfRowsInLanes(
    const double *kept, int k, const int *rows, int count, const CentroidTable &table,
    double unit, const CountedCentroids &counted, int *best, double *upper, double *lower) {
  const __m512d four = _mm512_set1_pd(4.0), units = _mm512_set1_pd(unit),
                far = _mm512_set1_pd(HUGE_VAL), zero = _mm512_setzero_pd();
  // The rows' bounds, centroid by centroid across the lanes (lanes past count
  // repeat the first row).
  __m512d bounds[2 * kLanes];
  if (kmeans_bounds_turned_in_lanes) {
    const double *row[kLanes];
    for (int l = 0; l < kLanes; l++)
      row[l] = kept + static_cast<size_t>(rows[l < count ? l : 0]) * k;
    TurnBlockInLanes(row, 0, std::min(k, kLanes), bounds);
    if (k > kLanes) TurnBlockInLanes(row, kLanes, k - kLanes, bounds + kLanes);
  } else {
    alignas(64) long long at[kLanes];
    for (int l = 0; l < kLanes; l++) at[l] = static_cast<long long>(rows[l < count ? l : 0]) * k;
    const __m512i place = _mm512_load_si512(at);
    // The masked form: the plain one reads an undefined source in this
    // compiler's headers.
    for (int c = 0; c < k; c++)
      bounds[c] = _mm512_mask_i64gather_pd(
          zero, 0xff, _mm512_add_epi64(place, _mm512_set1_epi64(c)), kept, 8);
  }
  __m512d low[2 * kLanes], high[2 * kLanes];
  __m512d reach = far;
  for (int c = 0; c < k; c++) {
    const __m512d b = bounds[c];
    const __m512d d = _mm512_set1_pd(table.common_distance[c]);
    const __m512d t =
        _mm512_mul_pd(units, _mm512_add_pd(_mm512_mul_pd(four, d),
                                           _mm512_mul_pd(four, _mm512_abs_pd(b))));
    __m512d below = _mm512_sub_pd(b, t), above = _mm512_add_pd(b, t);
    WidenForMeans(_mm512_set1_pd(counted.margin[c]), unit, &below, &above);
    low[c] = below;
    high[c] = above;
    reach = _mm512_mask_min_pd(reach, 0xff, reach, above);
  }
  // The last candidate of each row, and whether it had another.
  __m512i chosen = _mm512_set1_epi64(-1);
  __mmask8 any = 0, more = 0;
  for (int c = 0; c < k; c++) {
    const __mmask8 near = _mm512_mask_cmp_pd_mask(0xff, low[c], reach, _CMP_LE_OQ);
    more |= any & near;
    any |= near;
    chosen = _mm512_mask_blend_epi64(near, chosen, _mm512_set1_epi64(c));
  }
  const __mmask8 lanes = static_cast<__mmask8>((1u << count) - 1);
  const __mmask8 single = static_cast<__mmask8>(any & ~more & lanes);
  __m512d nearest = zero, nearest_other = far;
  for (int c = 0; c < k; c++) {
    const __mmask8 own = _mm512_mask_cmpeq_epi64_mask(0xff, chosen, _mm512_set1_epi64(c));
    nearest = _mm512_mask_blend_pd(own, nearest, high[c]);
    const __m512d other =
        _mm512_mask_blend_pd(own, _mm512_mask_max_pd(zero, 0xff, zero, low[c]), far);
    nearest_other = _mm512_mask_min_pd(nearest_other, 0xff, nearest_other, other);
  }
  // std::max(nearest, 0.0): 0 only where it is below 0.
  nearest = _mm512_mask_blend_pd(_mm512_mask_cmp_pd_mask(0xff, nearest, zero, _CMP_LT_OQ),
                                 nearest, zero);
  alignas(64) double up[kLanes], down[kLanes];
  alignas(64) long long which[kLanes];
  _mm512_store_pd(up, _mm512_mul_pd(_mm512_mask_sqrt_pd(zero, 0xff, nearest),
                                    _mm512_set1_pd(1.0 + 4.0 * DBL_EPSILON)));
  _mm512_store_pd(down, _mm512_mul_pd(_mm512_mask_sqrt_pd(zero, 0xff, nearest_other),
                                      _mm512_set1_pd(1.0 - 4.0 * DBL_EPSILON)));
  _mm512_store_si512(which, chosen);
  KeepSingleChoices(single, count, rows, k, which, up, down, best, upper, lower);
  return single;
}

// ChooseNearestOfRowsInLanes in 256-bit registers, for four rows at once (one in
// each lane; `count` of them, lanes past it repeating the first row): every
// centroid's tolerance, low and high ends by ChooseNearestInQuads' operations,
// the reach and the nearest other as least values (the same in any order), the
// roots each rounded alone. A row whose bounds leave more than one candidate is
// not chosen here (its bit of the returned mask clear).
__attribute__((target("avx2"))) unsigned ChooseNearestOfRowsInQuads(
    const double *kept, int k, const int *rows, int count, const CentroidTable &table,
    double unit, const CountedCentroids &counted, int *best, double *upper, double *lower) {
  const __m256d far = _mm256_set1_pd(HUGE_VAL), zero = _mm256_setzero_pd();
  // The rows' bounds, centroid by centroid across the lanes: blocks of four
  // turned by a 4 x 4 transpose, the last block's loads masked to the k-th.
  const double *row[4];
  for (int l = 0; l < 4; l++) row[l] = kept + static_cast<size_t>(rows[l < count ? l : 0]) * k;
  __m256d bounds[2 * kLanes];
  for (int first = 0; first < k; first += 4) {
    const __m256i in = _mm256_cmpgt_epi64(_mm256_set1_epi64x(k - first),
                                          _mm256_setr_epi64x(0, 1, 2, 3));
    const __m256d r0 = _mm256_maskload_pd(row[0] + first, in),
                  r1 = _mm256_maskload_pd(row[1] + first, in),
                  r2 = _mm256_maskload_pd(row[2] + first, in),
                  r3 = _mm256_maskload_pd(row[3] + first, in);
    const __m256d t0 = _mm256_unpacklo_pd(r0, r1), t1 = _mm256_unpackhi_pd(r0, r1);
    const __m256d t2 = _mm256_unpacklo_pd(r2, r3), t3 = _mm256_unpackhi_pd(r2, r3);
    bounds[first] = _mm256_permute2f128_pd(t0, t2, 0x20);
    bounds[first + 1] = _mm256_permute2f128_pd(t1, t3, 0x20);
    bounds[first + 2] = _mm256_permute2f128_pd(t0, t2, 0x31);
    bounds[first + 3] = _mm256_permute2f128_pd(t1, t3, 0x31);
  }
  __m256d low[2 * kLanes], high[2 * kLanes];
  __m256d reach = far;
  for (int c = 0; c < k; c++) {
    const __m256d b = bounds[c];
    const __m256d d = _mm256_set1_pd(table.common_distance[c]);
    const __m256d t = ToleranceQuad(b, d, unit);
    __m256d below = _mm256_sub_pd(b, t), above = _mm256_add_pd(b, t);
    WidenQuadForMeans(_mm256_set1_pd(counted.margin[c]), unit, &below, &above);
    low[c] = below;
    high[c] = above;
    reach = _mm256_min_pd(reach, above);
  }
  // The last candidate of each row, and whether it had another.
  __m256i chosen = _mm256_set1_epi64x(-1);
  __m256d any = zero, more = zero;
  for (int c = 0; c < k; c++) {
    const __m256d near = _mm256_cmp_pd(low[c], reach, _CMP_LE_OQ);
    more = _mm256_or_pd(more, _mm256_and_pd(any, near));
    any = _mm256_or_pd(any, near);
    chosen = _mm256_castpd_si256(_mm256_blendv_pd(
        _mm256_castsi256_pd(chosen), _mm256_castsi256_pd(_mm256_set1_epi64x(c)), near));
  }
  const unsigned lanes = (1u << count) - 1;
  const unsigned single = static_cast<unsigned>(_mm256_movemask_pd(_mm256_andnot_pd(more, any))) &
                          lanes;
  __m256d nearest = zero, nearest_other = far;
  for (int c = 0; c < k; c++) {
    const __m256d own = _mm256_castsi256_pd(_mm256_cmpeq_epi64(chosen, _mm256_set1_epi64x(c)));
    nearest = _mm256_blendv_pd(nearest, high[c], own);
    nearest_other = _mm256_min_pd(nearest_other,
                                  _mm256_blendv_pd(_mm256_max_pd(zero, low[c]), far, own));
  }
  // std::max(nearest, 0.0): 0 only where it is below 0.
  nearest = _mm256_blendv_pd(nearest, zero, _mm256_cmp_pd(nearest, zero, _CMP_LT_OQ));
  alignas(32) double up[4], down[4];
  alignas(32) long long which[4];
  _mm256_store_pd(up,
                  _mm256_mul_pd(_mm256_sqrt_pd(nearest), _mm256_set1_pd(1.0 + 4.0 * DBL_EPSILON)));
  _mm256_store_pd(down, _mm256_mul_pd(_mm256_sqrt_pd(nearest_other),
                                      _mm256_set1_pd(1.0 - 4.0 * DBL_EPSILON)));
  _mm256_store_si256(reinterpret_cast<__m256i *>(which), chosen);
  KeepSingleChoices(single, count, rows, k, which, up, down, best, upper, lower);
  return single;
}

// The first nearest centroid of the row whose exceptions are list p of `rows`
// (dense row x), as the dense scan over all k finds it. *upper receives a value at least the distance to it, *lower one at most
// the distance to any other centroid.
int NearestCentroidByExceptions(const ExceptionRows &rows, int p, const double *x,
                                double **centroids, int k, int features, CentroidTable *table,
                                double *upper, double *lower, int exclude = -1,
                                const double *kept_bound = nullptr,
                                CountedCentroids *counted = nullptr) {
  double *tolerance = table->tolerance.data(), *low = table->low.data();
  double *summed = table->bound.data();
  const double *bound = kept_bound != nullptr ? kept_bound : summed;
  if (kept_bound == nullptr) {
    for (int c = 0; c < k; c++) summed[c] = table->common_distance[c];
    for (int c = k; c < table->stride; c++) summed[c] = 0.0;
  }
  const int *feature = rows.feature.data() + rows.start[p];
  const double *value = rows.value.data() + rows.start[p];
  const int count = rows.start[p + 1] - rows.start[p];
  const bool blocked =
      table->stride <= kBlockedClusters && WideVectors() && kmeans_other_terms_in_wide_lanes;
  if (kept_bound != nullptr) {
    // Read where they lie.
  } else if (rows.two_valued && blocked) {
    AddOtherTermsBlocked(feature, count, table->other_term.data(), table->stride, summed);
  } else if (rows.two_valued && table->stride == kLanes && Avx2Vectors()) {
    AddOtherTermsBlockedAvx2(feature, count, table->other_term.data(), summed);
  } else if (rows.two_valued && WideOtherTermsAvx2(table->stride)) {
    AddOtherTermsWideAvx2(feature, count, table->other_term.data(), summed);
  } else if (rows.two_valued) {
    AddOtherTerms(feature, count, table->other_term.data(), table->stride, summed);
  } else if (blocked) {
    AddExceptionTermsBlocked(feature, value, count, table->t.data(), table->common_term.data(),
                             table->stride, summed);
  } else {
    AddExceptionTerms(feature, value, count, table->t.data(), table->common_term.data(), k,
                      table->stride, summed);
  }
  // The common row's distance and the distance itself bound the magnitudes summed;
  // the tolerance's share of the distance keeps a centroid left out so far from
  // the nearest that their square roots cannot round to one value either.
  // The loops below choose without branches (a row's nearest centroids are no
  // pattern a predictor learns); every bound is finite, so the least of them
  // starts from infinity.
  const double unit = RoundingUnit(features);
  if (counted != nullptr && counted->quads)
    return ChooseNearestInQuads(bound, *table, k, unit, exclude, x, centroids, features, upper,
                                lower, counted);
  if (kmeans_nearest_in_lanes && k <= 2 * kLanes && WideVectors())
    return ChooseNearestInLanes(bound, *table, k, unit, exclude, x, centroids, features, upper,
                                lower, counted);
  double reach = HUGE_VAL;
  for (int c = 0; c < k; c++) {
    tolerance[c] = unit * (4.0 * table->common_distance[c] + 4.0 * std::fabs(bound[c]));
    low[c] = bound[c] - tolerance[c];
    reach = std::min(reach, c == exclude ? HUGE_VAL : bound[c] + tolerance[c]);
  }
  int best = -1, candidates = 0;
  for (int c = 0; c < k; c++) {
    const bool candidate = c != exclude && low[c] <= reach;
    candidates += candidate;
    best = candidate ? c : best;
  }
  // Centroids equal to one of lower number (not left out) are passed over: the
  // first nearest centroid never is one of them.
  auto twin_of_other = [&](int c) { return table->twin[c] >= 0 && table->twin[c] != exclude; };
  bool twins = false;
  if (candidates > 1) {
    int kept = 0, last = -1;
    for (int c = 0; c < k; c++)
      if (c != exclude && low[c] <= reach && !twin_of_other(c)) {
        kept++;
        last = c;
      }
    if (kept > 0) {
      twins = true;
      candidates = kept;
      best = last;
    }
  }
  if (candidates > 1) {
    best = -1;
    double best_distance = 0.0;
    for (int c = 0; c < k; c++) {
      if (c == exclude || !(low[c] <= reach) || (twins && twin_of_other(c)))
        continue;
      const double d = EuclideanDistance(x, centroids[c], features);
      if (best < 0 || d < best_distance) {
        best_distance = d;
        best = c;
      }
    }
  }
  if (best < 0) return best;
  double nearest_other = HUGE_VAL;
  bool other = false;
  for (int c = 0; c < k; c++) {
    const bool counted = c != best && c != exclude;
    other |= counted;
    nearest_other = std::min(nearest_other, counted ? std::max(low[c], 0.0) : HUGE_VAL);
  }
  *upper = std::sqrt(std::max(bound[best] + tolerance[best], 0.0)) * (1.0 + 4.0 * DBL_EPSILON);
  *lower = !other ? HUGE_VAL : std::sqrt(nearest_other) * (1.0 - 4.0 * DBL_EPSILON);
  return best;
}

// sum[f] += w * x[f] for every feature: each feature's own product and sum, so every
// vector width gives the bits of the scalar loop (the build keeps products and sums
// unfused in this file).
__attribute__((target_clones("avx512f", "avx2", "default"))) void AddScaledRow(
    double *__restrict sum, double w, const double *__restrict x, int features) {
  for (int f = 0; f < features; f++) sum[f] += w * x[f];
}

// The same for four rows in turn, each sum kept in a register across them: each
// feature's sum takes the four products in the rows' order, as four calls would.
__attribute__((target_clones("avx512f", "avx2", "default"))) void AddFourScaledRows(
    double *__restrict sum, const double *w, const double *__restrict x0,
    const double *__restrict x1, const double *__restrict x2, const double *__restrict x3,
    int features) {
  const double w0 = w[0], w1 = w[1], w2 = w[2], w3 = w[3];
  if (w0 == 1.0 && w1 == 1.0 && w2 == 1.0 && w3 == 1.0) {
    // A product by 1 is the value itself.
    for (int f = 0; f < features; f++) sum[f] = (((sum[f] + x0[f]) + x1[f]) + x2[f]) + x3[f];
    return;
  }
  for (int f = 0; f < features; f++)
    sum[f] = (((sum[f] + w0 * x0[f]) + w1 * x1[f]) + w2 * x2[f]) + w3 * x3[f];
}

// sum[f] += w[j] * rows[j][f] for G blocks of kLanes features from `first` on, for
// the `count` rows j in turn: each block's sum stays in a register across all the
// rows (AddScaledRow row after row would load and store it for every row), its
// products and additions those of AddScaledRow in the rows' order. The last block
// holds the features of `last_lanes` alone (the other lanes are neither read nor
// written).
template <int G>
__attribute__((target("avx512f"), always_inline)) inline void AddScaledBlocks(
    double *__restrict sum, const double *const *rows, const double *w, int count, int first,
    __mmask8 last_lanes) {
  __m512d s[G];
#pragma GCC unroll 8
  for (int g = 0; g < G; g++)
    s[g] = _mm512_maskz_loadu_pd(g == G - 1 ? last_lanes : 0xff, sum + first + g * kLanes);
  for (int j = 0; j < count; j++) {
    const __m512d weight = _mm512_set1_pd(w[j]);
    const double *x = rows[j] + first;
#pragma GCC unroll 8
    for (int g = 0; g < G; g++)
      s[g] = _mm512_add_pd(
          s[g], _mm512_mul_pd(weight, _mm512_maskz_loadu_pd(g == G - 1 ? last_lanes : 0xff,
                                                           x + g * kLanes)));
  }
#pragma GCC unroll 8
  for (int g = 0; g < G; g++)
    _mm512_mask_storeu_pd(sum + first + g * kLanes, g == G - 1 ? last_lanes : 0xff, s[g]);
}

// AddScaledRow of the `count` rows in turn (weights w), in groups of up to eight
// blocks of features held in registers; the same bits.
__attribute__((target("avx512f"))) void AddScaledRowsInLanes(double *__restrict sum,
                                                             const double *const *rows,
                                                             const double *w, int count,
                                                             int features) {
  const int blocks = (features + kLanes - 1) / kLanes;
  const int tail = features - (blocks - 1) * kLanes;
  const __mmask8 last = static_cast<__mmask8>((1u << tail) - 1);
  for (int b = 0; b < blocks; b += 8) {
    const int group = std::min(8, blocks - b), first = b * kLanes;
    const __mmask8 end = b + group == blocks ? last : 0xff;
    switch (group) {
      case 8: AddScaledBlocks<8>(sum, rows, w, count, first, end); break;
      case 7: AddScaledBlocks<7>(sum, rows, w, count, first, end); break;
      case 6: AddScaledBlocks<6>(sum, rows, w, count, first, end); break;
      case 5: AddScaledBlocks<5>(sum, rows, w, count, first, end); break;
      case 4: AddScaledBlocks<4>(sum, rows, w, count, first, end); break;
      case 3: AddScaledBlocks<3>(sum, rows, w, count, first, end); break;
      case 2: AddScaledBlocks<2>(sum, rows, w, count, first, end); break;
      default: AddScaledBlocks<1>(sum, rows, w, count, first, end); break;
    }
  }
}

// PackDenseRows(rows, 0, count, features, packed): feature f of row l at
// packed[f * kPackedRows + l], zeros for the rows from count on. Value by value,
// every store of a row lands on another line; here eight rows' eight features are
// loaded as eight vectors, turned by an 8 x 8 transpose into eight features'
// eight rows, and stored whole (the values are only moved: the same bits).
__attribute__((target("avx512f"))) void PackRowsInLanes(const double *const *rows, int count,
                                                        int features, double *packed) {
  static_assert(kPackedRows % kLanes == 0, "whole groups of eight rows");
  const __m512i low_pairs = _mm512_setr_epi64(0, 1, 8, 9, 4, 5, 12, 13);
  const __m512i high_pairs = _mm512_setr_epi64(2, 3, 10, 11, 6, 7, 14, 15);
  for (int group = 0; group < kPackedRows; group += kLanes) {
    for (int f0 = 0; f0 < features; f0 += kLanes) {
      const int width = std::min(kLanes, features - f0);
      const __mmask8 lanes = static_cast<__mmask8>((1u << width) - 1);
      __m512d r[kLanes];
      for (int i = 0; i < kLanes; i++)
        r[i] = group + i < count ? _mm512_maskz_loadu_pd(lanes, rows[group + i] + f0)
                                 : _mm512_setzero_pd();
      // Pairs of rows interleaved, then pairs of pairs, then the halves of four
      // (the masked forms: the plain ones read an undefined source in this
      // compiler's headers).
      __m512d t[kLanes], u[kLanes];
      for (int i = 0; i < kLanes; i += 2) {
        t[i] = _mm512_mask_unpacklo_pd(r[i], 0xff, r[i], r[i + 1]);
        t[i + 1] = _mm512_mask_unpackhi_pd(r[i], 0xff, r[i], r[i + 1]);
      }
      for (int h = 0; h < kLanes; h += 4) {
        u[h] = _mm512_permutex2var_pd(t[h], low_pairs, t[h + 2]);
        u[h + 1] = _mm512_permutex2var_pd(t[h + 1], low_pairs, t[h + 3]);
        u[h + 2] = _mm512_permutex2var_pd(t[h], high_pairs, t[h + 2]);
        u[h + 3] = _mm512_permutex2var_pd(t[h + 1], high_pairs, t[h + 3]);
      }
      // u[j] (j < 4) holds feature j of rows 0-3 and feature j + 4 of them in its
      // two halves; u[j + 4] the same of rows 4-7.
      for (int j = 0; j < 4; j++) {
        const __m512d first = _mm512_mask_shuffle_f64x2(u[j], 0xff, u[j], u[j + 4], 0x44);
        const __m512d second = _mm512_mask_shuffle_f64x2(u[j], 0xff, u[j], u[j + 4], 0xee);
        _mm512_storeu_pd(packed + static_cast<size_t>(f0 + j) * kPackedRows + group, first);
        if (j + 4 < width)
          _mm512_storeu_pd(packed + static_cast<size_t>(f0 + j + 4) * kPackedRows + group, second);
        if (j + 1 >= width) break;
      }
    }
  }
}

// The blocks of count rows (at most kPackedRows) by PackRowsInLanes where it serves.
void PackRows(double **rows, int count, int features, double *packed) {
  if (kmeans_packs_in_lanes && WideVectors())
    PackRowsInLanes(rows, count, features, packed);
  else
    PackDenseRows(rows, 0, count, features, packed);
}

// Whether the processor has 512-bit vectors with byte masks loaded straight from
// memory: the two-valued rows' sums below serve there.
bool WideVectorsWithByteMasks() {
  static const bool wide = WideVectors() && __builtin_cpu_supports("avx512dq");
  return wide;
}

// sum[f] += x_j[f] for G blocks of kLanes features from `first` on, for the `count`
// two-valued rows j in turn, row j's value being other[f] where bit f of rows[j]
// is set and common[f] elsewhere. Each block's sum stays in a register across all
// the rows (its additions in the rows' order), and the G blocks' chains of
// additions overlap. The last block holds the features of `last_lanes` alone (the
// other lanes are neither read nor written).
template <int G>
__attribute__((target("avx512f,avx512dq"), always_inline)) inline void AddTwoValuedBlocks(
    double *__restrict sum, const double *__restrict common, const double *__restrict other,
    const uint8_t *const *rows, int count, int first, __mmask8 last_lanes = 0xff) {
  __m512d c[G], o[G], s[G];
#pragma GCC unroll 8
  for (int g = 0; g < G; g++) {
    const __mmask8 lanes = g == G - 1 ? last_lanes : 0xff;
    c[g] = _mm512_maskz_loadu_pd(lanes, common + first + g * kLanes);
    o[g] = _mm512_maskz_loadu_pd(lanes, other + first + g * kLanes);
    s[g] = _mm512_maskz_loadu_pd(lanes, sum + first + g * kLanes);
  }
  const int byte = first / kLanes;
  for (int j = 0; j < count; j++) {
    const uint8_t *bits = rows[j] + byte;
#pragma GCC unroll 8
    for (int g = 0; g < G; g++) {
      // Straight from memory into a mask register: a load, not a move on the port
      // the additions and blends take.
      __mmask8 mask;
      asm("kmovb %1, %0" : "=k"(mask) : "m"(bits[g]));
      s[g] = _mm512_add_pd(s[g], _mm512_mask_blend_pd(mask, c[g], o[g]));
    }
  }
#pragma GCC unroll 8
  for (int g = 0; g < G; g++)
    _mm512_mask_storeu_pd(sum + first + g * kLanes, g == G - 1 ? last_lanes : 0xff, s[g]);
}

// sum[f] += x_j[f] for every feature and the `count` two-valued rows j in turn, row
// j's value being other[f] where its bit f is set (rows[j]: its bytes of bits) and
// common[f] elsewhere: the sums of AddScaledRow with weight 1 (a product by 1 is
// the value itself) without writing the rows out. Each row's byte of bits is the
// lane mask itself, on processors with 512-bit vectors (elsewhere the rows are
// written out and summed as before, which takes fewer instructions there).
__attribute__((target("avx512f,avx512dq"))) void AddTwoValuedRowsAvx512(
    double *__restrict sum, const double *__restrict common, const double *__restrict other,
    const uint8_t *const *rows, int count, int features) {
  const int blocks = features / kLanes;
  int b = 0;
  for (; b + 8 <= blocks; b += 8)
    AddTwoValuedBlocks<8>(sum, common, other, rows, count, b * kLanes);
  if (kmeans_two_valued_tail_in_lanes) {
    // The blocks left and the features past the last whole block as one group of
    // chains: alone, a group of one block would wait on its chain, and the last
    // features each on theirs.
    const int tail = features - blocks * kLanes;
    const __mmask8 last = tail > 0 ? static_cast<__mmask8>((1u << tail) - 1) : 0xff;
    const int left = blocks - b + (tail > 0), first = b * kLanes;
    switch (left) {
      case 8: AddTwoValuedBlocks<8>(sum, common, other, rows, count, first, last); break;
      case 7: AddTwoValuedBlocks<7>(sum, common, other, rows, count, first, last); break;
      case 6: AddTwoValuedBlocks<6>(sum, common, other, rows, count, first, last); break;
      case 5: AddTwoValuedBlocks<5>(sum, common, other, rows, count, first, last); break;
      case 4: AddTwoValuedBlocks<4>(sum, common, other, rows, count, first, last); break;
      case 3: AddTwoValuedBlocks<3>(sum, common, other, rows, count, first, last); break;
      case 2: AddTwoValuedBlocks<2>(sum, common, other, rows, count, first, last); break;
      case 1: AddTwoValuedBlocks<1>(sum, common, other, rows, count, first, last); break;
      default: break;
    }
    return;
  }
  if (b + 4 <= blocks) {
    AddTwoValuedBlocks<4>(sum, common, other, rows, count, b * kLanes);
    b += 4;
  }
  if (b + 2 <= blocks) {
    AddTwoValuedBlocks<2>(sum, common, other, rows, count, b * kLanes);
    b += 2;
  }
  if (b < blocks) AddTwoValuedBlocks<1>(sum, common, other, rows, count, b * kLanes);
  for (int f = blocks * kLanes; f < features; f++)
    for (int j = 0; j < count; j++)
      sum[f] += (rows[j][f / 8] >> (f % 8)) & 1 ? other[f] : common[f];
}

// AddTwoValuedBlocks in 256-bit registers, for processors without 512-bit ones:
// G blocks of four features from `first` (a multiple of 32) on, their sums kept
// across the `count` rows, each row's value chosen by its bit as there and added
// in the rows' order. A row's 32 bits of the group are read as one word (`bytes`
// of them, those the group's features hold) and each block's lanes compare their
// own four bits; the last block holds the features of `last_lanes` alone (the
// others are neither read nor written).
template <int G>
__attribute__((target("avx2"), always_inline)) inline void AddTwoValuedQuads(
    double *__restrict sum, const double *__restrict common, const double *__restrict other,
    const uint8_t *const *rows, int count, int first, int bytes, __m256i last_lanes) {
  __m256d c[G], o[G], s[G];
  const __m256i every = _mm256_set1_epi64x(-1);
#pragma GCC unroll 8
  for (int g = 0; g < G; g++) {
    const __m256i lanes = g == G - 1 ? last_lanes : every;
    c[g] = _mm256_maskload_pd(common + first + 4 * g, lanes);
    o[g] = _mm256_maskload_pd(other + first + 4 * g, lanes);
    s[g] = _mm256_maskload_pd(sum + first + 4 * g, lanes);
  }
  const __m256i bit = _mm256_setr_epi64x(1, 2, 4, 8);
  const int byte = first / 8;
  for (int j = 0; j < count; j++) {
    uint32_t word = 0;
    if (bytes == 4) {
      memcpy(&word, rows[j] + byte, sizeof word);
    } else {
      for (int b = 0; b < bytes; b++) word |= static_cast<uint32_t>(rows[j][byte + b]) << (8 * b);
    }
    const __m256i v = _mm256_set1_epi64x(word);
#pragma GCC unroll 8
    for (int g = 0; g < G; g++) {
      const __m256i b = _mm256_slli_epi64(bit, 4 * g);
      const __m256d held = _mm256_castsi256_pd(_mm256_cmpeq_epi64(_mm256_and_si256(v, b), b));
      s[g] = _mm256_add_pd(s[g], _mm256_blendv_pd(c[g], o[g], held));
    }
  }
#pragma GCC unroll 8
  for (int g = 0; g < G; g++)
    _mm256_maskstore_pd(sum + first + 4 * g, g == G - 1 ? last_lanes : every, s[g]);
}

// AddTwoValuedRowsAvx512's sums in 256-bit registers: groups of 32 features,
// the last group holding the features left.
__attribute__((target("avx2"))) void AddTwoValuedRowsAvx2(double *__restrict sum,
                                                          const double *__restrict common,
                                                          const double *__restrict other,
                                                          const uint8_t *const *rows, int count,
                                                          int features) {
  const __m256i every = _mm256_set1_epi64x(-1);
  int first = 0;
  for (; first + 32 <= features; first += 32)
    AddTwoValuedQuads<8>(sum, common, other, rows, count, first, 4, every);
  const int left = features - first;
  if (left == 0) return;
  const int blocks = (left + 3) / 4, lanes = left - 4 * (blocks - 1), bytes = (left + 7) / 8;
  const __m256i last =
      _mm256_cmpgt_epi64(_mm256_set1_epi64x(lanes), _mm256_setr_epi64x(0, 1, 2, 3));
  switch (blocks) {
    case 8: AddTwoValuedQuads<8>(sum, common, other, rows, count, first, bytes, last); break;
    case 7: AddTwoValuedQuads<7>(sum, common, other, rows, count, first, bytes, last); break;
    case 6: AddTwoValuedQuads<6>(sum, common, other, rows, count, first, bytes, last); break;
    case 5: AddTwoValuedQuads<5>(sum, common, other, rows, count, first, bytes, last); break;
    case 4: AddTwoValuedQuads<4>(sum, common, other, rows, count, first, bytes, last); break;
    case 3: AddTwoValuedQuads<3>(sum, common, other, rows, count, first, bytes, last); break;
    case 2: AddTwoValuedQuads<2>(sum, common, other, rows, count, first, bytes, last); break;
    default: AddTwoValuedQuads<1>(sum, common, other, rows, count, first, bytes, last); break;
  }
}

// Which road sums two-valued rows from their bits (none: the rows are written
// out and summed as dense ones).
enum class TwoValuedSums { kNone, kWide, kAvx2 };
TwoValuedSums TwoValuedSumsRoad() {
  if (WideVectorsWithByteMasks() && kmeans_two_valued_sums_in_wide_lanes)
    return TwoValuedSums::kWide;
  if (Avx2Vectors() && kmeans_two_valued_sums_avx2) return TwoValuedSums::kAvx2;
  return TwoValuedSums::kNone;
}

// counts[f] += step (1 or 0xffff, which takes one away) for every feature f whose
// bit is set in `bits` (bytes of them), 32 counts to a vector and their byte
// lanes' masks read from the bits; `counts` has room for whole vectors.
__attribute__((target("avx512f,avx512bw"))) void StepCountsByBits(uint16_t *__restrict counts,
                                                                  const uint8_t *__restrict bits,
                                                                  int bytes, uint16_t step) {
  const __m512i steps = _mm512_set1_epi16(static_cast<short>(step));
  for (int b = 0; b < bytes; b += 4) {
    uint32_t mask = 0;
    if (b + 4 <= bytes) {
      memcpy(&mask, bits + b, sizeof mask);
    } else {
      // The last bytes one by one into a register (bytes stored and read back
      // as one word would wait on the stores).
      for (int j = 0; b + j < bytes; j++) mask |= static_cast<uint32_t>(bits[b + j]) << (8 * j);
    }
    const __m512i c = _mm512_loadu_si512(counts + 8 * b);
    _mm512_storeu_si512(counts + 8 * b, _mm512_mask_add_epi16(c, mask, c, steps));
  }
}

// StepCountsByBits in 256-bit registers: 16 counts to a vector, each lane's mask
// its own bit of the word compared; the same counts.
__attribute__((target("avx2"))) void StepCountsByBitsAvx2(uint16_t *__restrict counts,
                                                          const uint8_t *__restrict bits,
                                                          int bytes, uint16_t step) {
  const __m256i steps = _mm256_set1_epi16(static_cast<short>(step));
  const __m256i bit = _mm256_setr_epi16(1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096,
                                        8192, 16384, static_cast<short>(0x8000));
  for (int b = 0; b < bytes; b += 4) {
    uint32_t mask = 0;
    if (b + 4 <= bytes) {
      memcpy(&mask, bits + b, sizeof mask);
    } else {
      for (int j = 0; b + j < bytes; j++) mask |= static_cast<uint32_t>(bits[b + j]) << (8 * j);
    }
    const __m256i low = _mm256_and_si256(_mm256_set1_epi16(static_cast<short>(mask)), bit);
    const __m256i high = _mm256_and_si256(_mm256_set1_epi16(static_cast<short>(mask >> 16)), bit);
    __m256i *at = reinterpret_cast<__m256i *>(counts + 8 * b);
    const __m256i c0 = _mm256_loadu_si256(at), c1 = _mm256_loadu_si256(at + 1);
    _mm256_storeu_si256(at, _mm256_add_epi16(c0, _mm256_and_si256(steps, _mm256_cmpeq_epi16(low, bit))));
    _mm256_storeu_si256(at + 1,
                        _mm256_add_epi16(c1, _mm256_and_si256(steps, _mm256_cmpeq_epi16(high, bit))));
  }
}

// The mean of `rows` two-valued rows whose other value of feature f `count[f]`
// of them hold: each feature's products, sum and quotient rounded alone, so
// every vector width gives the scalar loop's bits (the build keeps them unfused).
__attribute__((target_clones("avx512f", "avx2", "default"))) void FormCountedMean(
    double *__restrict row, const uint16_t *__restrict count, const double *__restrict common,
    const double *__restrict other, int rows, int features) {
  for (int f = 0; f < features; f++)
    row[f] = (static_cast<double>(rows - count[f]) * common[f] +
              static_cast<double>(count[f]) * other[f]) /
             rows;
}

// row[f] /= d for every feature (each quotient rounded alone, at any vector width).
__attribute__((target_clones("avx512f", "avx2", "default"))) void DivideRow(
    double *__restrict row, double d, int features) {
  for (int f = 0; f < features; f++) row[f] /= d;
}

const double *CountedCentroids::Exact(int c) {
  if (margin[c] == 0.0) return centroids[c];
  double *row = exact.data() + static_cast<size_t>(c) * features;
  if (ready[c]) return row;
  // The cluster's rows in their order, as the pass that moved it would sum them.
  member_bits.clear();
  for (int i = 0; i < n; i++)
    if (belong[i] == c)
      member_bits.push_back(rows->bits.data() + static_cast<size_t>(slot[i]) * rows->bytes);
  const int count = static_cast<int>(member_bits.size());
  std::fill(row, row + features, 0.0);
  if (quads)
    AddTwoValuedRowsAvx2(row, rows->common.data(), rows->other.data(), member_bits.data(), count,
                         features);
  else
    AddTwoValuedRowsAvx512(row, rows->common.data(), rows->other.data(), member_bits.data(),
                           count, features);
  DivideRow(row, count, features);
  ready[c] = 1;
  return row;
}

// Widens the rows' bounds by how far the centroids moved: a row's own centroid may
// have come nearer by its shift, any other by the largest shift of the others.
void MoveBounds(double **centroids, const std::vector<double> &previous,
                const std::vector<char> &moved, int k, int features,
                const std::vector<int> &computed, const int *partition,
                std::vector<double> *shift, std::vector<double> *upper,
                std::vector<double> *lower, const double *margin = nullptr,
                const double *previous_margin = nullptr) {
  const double unit = RoundingUnit(features);
  int largest = -1, second = -1;
  for (int c = 0; c < k; c++) {
    (*shift)[c] = moved[c] ? EuclideanDistance(previous.data() + static_cast<size_t>(c) * features,
                                               centroids[c], features) *
                                 (1.0 + unit)
                           : 0.0;
    // Centroids within margins of the means: the means moved by at most the two
    // margins more.
    if (margin != nullptr && moved[c])
      (*shift)[c] = ((*shift)[c] + previous_margin[c] + margin[c]) * (1.0 + 4.0 * DBL_EPSILON);
    // A centroid that moved by no finite distance vouches for no row.
    if (!std::isfinite((*shift)[c])) (*shift)[c] = HUGE_VAL;
    if (largest < 0 || (*shift)[c] > (*shift)[largest]) {
      second = largest;
      largest = c;
    } else if (second < 0 || (*shift)[c] > (*shift)[second]) {
      second = c;
    }
  }
  for (size_t p = 0; p < computed.size(); p++) {
    const int own = partition[computed[p]];
    const int other = own == largest ? second : largest;
    (*upper)[p] = ((*upper)[p] + (*shift)[own]) * (1.0 + 4.0 * DBL_EPSILON);
    if (other >= 0)
      (*lower)[p] = std::max(((*lower)[p] - (*shift)[other]) * (1.0 - 4.0 * DBL_EPSILON), 0.0);
  }
}

// Each row's bounds on its squared distances to the centroids (two-valued rows),
// kept from pass to pass: a centroid that did not move keeps its table entries and
// so its bounds, and only the columns of the centroids refreshed (table.fresh) are
// summed again, from a narrow copy of their entries that stays in the nearest
// cache. `bounds` holds k a row for the rows of `slots`. A row whose centroid the
// pass's other bounds settle (settled, with kept_bounds_wait) is not summed: it is
// marked stale, and summed again over every column when next read.
void KeepRowBounds(const ExceptionRows &rows, const std::vector<int> &slots, int k,
                   const CentroidTable &table, bool every_column,
                   const std::vector<char> &settled, std::vector<char> *stale,
                   std::vector<double> *bounds, LineDoubles *narrow) {
  const std::vector<int> &fresh = table.fresh;
  const int m = every_column ? k : static_cast<int>(fresh.size());
  const int *feature = rows.feature.data();
  const int features = static_cast<int>(rows.common.size());
  const bool whole = every_column || m > kLanes;
  // The whole table where most columns changed, else the fresh columns, four or
  // eight lanes wide.
  const int width = whole ? table.stride : m <= 4 ? 4 : kLanes;
  const double *terms = table.other_term.data();
  if (!whole && table.narrow_width == width) {
    terms = narrow->data();
  } else if (!whole) {
    // Each line written once, its lanes beyond the fresh columns zero; the room
    // for the widest lines is kept from pass to pass.
    if (narrow->size() < static_cast<size_t>(features) * kLanes)
      narrow->resize(static_cast<size_t>(features) * kLanes);
    for (int f = 0; f < features; f++) {
      double *to = narrow->data() + static_cast<size_t>(f) * width;
      const double *from = table.other_term.data() + static_cast<size_t>(f) * table.stride;
      for (int j = 0; j < m; j++) to[j] = from[fresh[j]];
      for (int j = m; j < width; j++) to[j] = 0.0;
    }
    terms = narrow->data();
  }
  alignas(64) double sum[2 * kLanes];
  for (size_t p = 0; p < slots.size(); p++) {
    if (kept_bounds_wait && settled[p]) {
      (*stale)[p] |= m > 0;
      continue;
    }
    const bool every = whole || (*stale)[p];
    if (!every && m == 0) continue;
    (*stale)[p] = 0;
    const int w = every ? table.stride : width;
    const double *t = every ? table.other_term.data() : terms;
    const int from = rows.start[slots[p]], count = rows.start[slots[p] + 1] - from;
    for (int c = 0; c < w; c++) sum[c] = 0.0;
    const bool wide = WideVectors() && kmeans_other_terms_in_wide_lanes;
    if (w == kLanes && wide)
      AddOtherTermsBlocked(feature + from, count, t, kLanes, sum);
    else if (w == 2 * kLanes && wide)
      AddOtherTermsBlocked(feature + from, count, t, 2 * kLanes, sum);
    else if (w == kLanes && Avx2Vectors())
      AddOtherTermsBlockedAvx2(feature + from, count, t, sum);
    else if (WideOtherTermsAvx2(w))
      AddOtherTermsWideAvx2(feature + from, count, t, sum);
    else if (w == 4 && Avx2Vectors())
      AddOtherTermsNarrowAvx2(feature + from, count, t, sum);
    else
      AddOtherTerms(feature + from, count, t, w, sum);
    double *row = bounds->data() + p * k;
    if (every) {
      for (int c = 0; c < k; c++) row[c] = table.common_distance[c] + sum[c];
    } else {
      for (int j = 0; j < m; j++) row[fresh[j]] = table.common_distance[fresh[j]] + sum[j];
    }
  }
}

// Lloyd's passes from seeded centroids: assignment of every taking part instance to
// the first nearest centroid under `metric`, then each centroid moved to the
// weighted mean of its instances (a cluster without instances to the origin), until
// no instance changes cluster or `maximum_iterations` passes were made. With
// `at_least_one_pass` a limit below 1 still makes one pass. `weights` (k entries)
// receives the clusters' total weights; `old_belong` has room for n.
void LloydPasses(int metric, double **data, int n, int k, int features, int maximum_iterations,
                 int **index, double **centroids, int **centroids_index, int *partition,
                 const int *S, Participation rule, bool at_least_one_pass, double *weights,
                 int *old_belong, const KMeansRows *held, const int *held_of,
                 bool centroids_kept = true) {
  const bool sparse = index != nullptr;
  // Dense Euclidean distances: the rows are packed in blocks once, and each
  // centroid's distances to a block's rows are summed side by side, each exactly as
  // one distance is (a squared difference is the same either way round). A row
  // given twice (a resample's repeated instance) is assigned once, as its first
  // copy is.
  const bool packed = !sparse && metric == DISTANCES_EUCLIDEAN && k > 0;
  std::vector<int> first_copy, computed, copies;
  std::vector<double> row_blocks, to_centroids;
  ExceptionRows own_rows;
  const ExceptionRows *exception_lists = &own_rows;
  CentroidTable table;
  std::vector<int> slot;
  std::vector<char> moved;
  std::vector<double> upper, lower, previous, shift;
  // Two-valued rows' bounds kept from pass to pass (KeepRowBounds), by computed row.
  std::vector<double> kept;
  LineDoubles narrow;
  std::vector<int> kept_slots;
  // Per computed row: whether this pass's bounds settle its centroid, and whether
  // its kept bounds miss a column.
  std::vector<char> settled, stale;
  std::vector<double> scratch, four_rows;
  std::vector<int> by_cluster, members, fill;
  std::vector<const uint8_t *> member_bits;
  std::vector<const double *> member_rows;
  std::vector<double> member_weights;
  bool by_exceptions = false;
  // Dense rows off the exception road keep Hamerly's bounds as well.
  bool packed_bounds = false;
  std::vector<int> every_centroid;
  std::vector<size_t> measured;
  std::vector<double *> measured_rows;
  std::vector<double> measured_block;
  if (packed) {
    first_copy.assign(n, -1);
    if (held != nullptr && held->distinct && held_copies_by_number) {
      // Rows at one place are draws of one row number: each copy's first is the
      // first draw of its number, as the sort by place below finds it.
      std::vector<int> first_draw(held->n, -1);
      for (int i = 0; i < n; i++) {
        if (!(ParticipationWeight(S, i, rule) > 0.0)) continue;
        int &first = first_draw[held_of[i]];
        if (first >= 0)
          first_copy[i] = first;
        else
          first = i;
      }
    } else {
      std::vector<int> by_row;
      for (int i = 0; i < n; i++)
        if (ParticipationWeight(S, i, rule) > 0.0) by_row.push_back(i);
      std::stable_sort(by_row.begin(), by_row.end(), [&](int a, int b) {
        return std::less<const double *>()(data[a], data[b]);
      });
      for (size_t q = 1; q < by_row.size(); q++)
        if (data[by_row[q]] == data[by_row[q - 1]])
          first_copy[by_row[q]] =
              first_copy[by_row[q - 1]] >= 0 ? first_copy[by_row[q - 1]] : by_row[q - 1];
    }
    for (int i = 0; i < n; i++)
      if (first_copy[i] >= 0) copies.push_back(i);
    for (int i = 0; i < n; i++)
      if (ParticipationWeight(S, i, rule) > 0.0 && first_copy[i] < 0) computed.push_back(i);
    // Held rows that do not suit the exception road are not tried again (a draw
    // of them rarely would, and either road gives the same results).
    if (held != nullptr) {
      by_exceptions = held->usable;
      exception_lists = held->lists;
    } else {
      by_exceptions = CollectExceptionRows(data, computed, features, &own_rows);
    }
  }
  const ExceptionRows &exception_rows = *exception_lists;
  // Features whose common value is +0 add nothing to a centroid's sum where a row
  // holds that value (a sum from +0 never becomes -0): only their exceptions are
  // summed. The others are summed from every row.
  std::vector<int> summed_whole;
  if (by_exceptions) {
    // slot[i]: the exception list of instance i.
    slot.assign(n, -1);
    if (exception_lists == &own_rows) {
      for (size_t p = 0; p < computed.size(); p++) slot[computed[p]] = static_cast<int>(p);
      for (int i = 0; i < n; i++)
        if (first_copy[i] >= 0) slot[i] = slot[first_copy[i]];
    } else {
      for (int i = 0; i < n; i++)
        if (ParticipationWeight(S, i, rule) > 0.0) slot[i] = held_of[i];
    }
    for (int f = 0; f < features; f++) {
      uint64_t bits;
      memcpy(&bits, &exception_rows.common[f], sizeof bits);
      if (bits != 0) summed_whole.push_back(f);
    }
    scratch = exception_rows.common;
    four_rows.resize(4 * static_cast<size_t>(features));
    for (int j = 0; j < 4; j++)
      std::copy(scratch.begin(), scratch.end(), four_rows.begin() + static_cast<size_t>(j) * features);
    upper.assign(computed.size(), 0.0);
    lower.assign(computed.size(), 0.0);
    if (kmeans_keeps_row_bounds && exception_rows.two_valued && k <= kBlockedClusters &&
        static_cast<long>(computed.size()) * k <= kKeptBoundsLimit) {
      kept.assign(computed.size() * k, 0.0);
      stale.assign(computed.size(), 0);
      for (const int i : computed) kept_slots.push_back(slot[i]);
    }
    previous.resize(static_cast<size_t>(k) * features);
    shift.resize(k);
  } else if (packed) {
    const int blocks = (static_cast<int>(computed.size()) + kPackedRows - 1) / kPackedRows;
    row_blocks.resize(static_cast<size_t>(blocks) * features * kPackedRows);
    std::vector<double *> rows(kPackedRows);
    for (int b = 0; b < blocks; b++) {
      const int count = std::min(kPackedRows, static_cast<int>(computed.size()) - b * kPackedRows);
      for (int l = 0; l < count; l++) rows[l] = data[computed[b * kPackedRows + l]];
      PackRows(rows.data(), count, features,
               row_blocks.data() + static_cast<size_t>(b) * features * kPackedRows);
    }
    to_centroids.resize(static_cast<size_t>(k) * kPackedRows);
    packed_bounds = kmeans_packed_bounds;
    if (packed_bounds) {
      upper.assign(computed.size(), 0.0);
      lower.assign(computed.size(), 0.0);
      previous.resize(static_cast<size_t>(k) * features);
      shift.resize(k);
      every_centroid.resize(k);
      for (int c = 0; c < k; c++) every_centroid[c] = c;
      measured_rows.resize(kPackedRows);
      measured_block.resize(static_cast<size_t>(features) * kPackedRows);
    }
  }
  // Two-valued rows weighing 1 each, every instance taking part: the centroids
  // are moved to means formed from counts (CountedCentroids), the counts kept
  // from pass to pass by the rows that change cluster. A sum over a cluster's n
  // rows one by one lies within (n - 1) u of the sum of their magnitudes of the
  // exact sum (u = 2^-53), the counted one within 2.01 u, and the two quotients
  // by n within u more each: per feature within (n + 5) u max(|common|, |other|)
  // of each other, within twice that here, and over all features within the
  // root of the sum of their squares.
  CountedCentroids counted;
  bool from_counts = false;
  double magnitudes = 0.0;
  // Per cluster, the count of its rows holding each feature's other value, in
  // rows of count_stride (whole vectors of 16-bit counts).
  std::vector<uint16_t> value_counts;
  std::vector<int> cluster_rows;
  int count_stride = 0;
  std::vector<double> previous_margin;
  std::vector<int> multiplicity;
  // The 512-bit kernels where the processor has them, else the 256-bit ones.
  const bool counted_wide = kmeans_counted_centroids_in_wide_lanes && WideVectorsWithByteMasks() &&
                            __builtin_cpu_supports("avx512bw");
  const bool counted_quads = !counted_wide && kmeans_counted_centroids_avx2 && Avx2Vectors();
  if (by_exceptions && kmeans_centroids_from_counts && exception_rows.two_valued && S == nullptr &&
      rule == Participation::kNonZeroMask && k <= 2 * kLanes && kmeans_nearest_in_lanes &&
      n <= 0xffff && (counted_wide || counted_quads) &&
      summed_whole.size() * 8 >= static_cast<size_t>(features)) {
    double squares = 0.0;
    for (int f = 0; f < features; f++) {
      const double m =
          std::max(std::fabs(exception_rows.common[f]), std::fabs(exception_rows.other[f]));
      squares += m * m;
    }
    magnitudes = std::sqrt(squares) * (1.0 + 0x1p-20);
    from_counts = std::isfinite(magnitudes);
  }
  if (from_counts) {
    counted.n = n;
    counted.features = features;
    counted.rows = &exception_rows;
    counted.quads = counted_quads;
    counted.slot = slot.data();
    counted.centroids = centroids;
    counted.exact.resize(static_cast<size_t>(k) * features);
    counted.ready.assign(k, 0);
    count_stride = (features + 31) / 32 * 32;
    value_counts.assign(static_cast<size_t>(k) * count_stride, 0);
    cluster_rows.assign(k, 0);
    previous_margin.assign(k, 0.0);
    // By instance: its row's copies, itself included, on its first copy; 0 on the others.
    if (kmeans_counts_by_copies) {
      multiplicity.assign(n, 1);
      for (const int i : copies) {
        multiplicity[i] = 0;
        multiplicity[first_copy[i]]++;
      }
    }
  }
  int iterations = 0;
  bool changed = true;
  while (changed && (iterations < maximum_iterations || (at_least_one_pass && iterations == 0))) {
    for (int i = 0; i < n; i++)
      if (ParticipationWeight(S, i, rule) > 0.0) old_belong[i] = partition[i];
    if (by_exceptions) {
      FillCentroidTable(centroids, k, features, exception_rows, iterations > 0 ? &moved : nullptr,
                        &table, !kept.empty() && kmeans_narrow_with_table ? &narrow : nullptr);
      // A row whose centroid is nearer than any other by more than the rounding
      // margin, after the last pass's moves, keeps it (bounds as Hamerly's
      // k-means keeps them).
      const double unit = RoundingUnit(features);
      settled.resize(computed.size());
      for (size_t p = 0; p < computed.size(); p++)
        settled[p] = iterations > 0 && upper[p] * (1.0 + unit) < lower[p] * (1.0 - unit);
      if (!kept.empty())
        KeepRowBounds(exception_rows, kept_slots, k, table, iterations == 0, settled, &stale,
                      &kept, &narrow);
      if (from_counts) {
        // Equal counted centroids may stand for different means: only means
        // themselves are passed over as twins.
        table.twins = 0;
        for (int c = 0; c < k; c++) {
          if (table.twin[c] >= 0 && (counted.margin[c] > 0.0 || counted.margin[table.twin[c]] > 0.0))
            table.twin[c] = -1;
          table.twins |= static_cast<unsigned>(table.twin[c] >= 0) << c;
        }
        counted.belong = old_belong;
      }
      // Rows with kept bounds and counted centroids are chosen eight at a time;
      // those their bounds leave a choice for, one by one below.
      // Four at a time where the counted centroids' kernels are the 256-bit ones.
      const bool rows_in_lanes =
          kmeans_rows_chosen_in_lanes && !kept.empty() && from_counts && kmeans_nearest_in_lanes &&
          k <= 2 * kLanes && (counted.quads ? kmeans_rows_chosen_in_quads != 0 : WideVectors());
      if (rows_in_lanes) {
        const double unit = RoundingUnit(features);
        const int width = counted.quads ? 4 : kLanes;
        int group[kLanes], best[kLanes], grouped = 0;
        for (size_t p = 0; p <= computed.size(); p++) {
          if (p < computed.size() && settled[p]) continue;
          if (p < computed.size()) group[grouped++] = static_cast<int>(p);
          if (grouped < width && !(p == computed.size() && grouped > 0)) continue;
          const unsigned chosen =
              counted.quads
                  ? ChooseNearestOfRowsInQuads(kept.data(), k, group, grouped, table, unit,
                                               counted, best, upper.data(), lower.data())
                  : ChooseNearestOfRowsInLanes(kept.data(), k, group, grouped, table, unit,
                                               counted, best, upper.data(), lower.data());
          // A chosen row is passed over below as a settled one is (`settled` is
          // read no more this pass).
          for (int l = 0; l < grouped; l++) {
            const int q = group[l];
            if ((chosen >> l) & 1) {
              partition[computed[q]] = best[l];
              settled[q] = 1;
            }
          }
          grouped = 0;
        }
      }
      for (size_t p = 0; p < computed.size(); p++) {
        if (settled[p]) continue;
        partition[computed[p]] = NearestCentroidByExceptions(
            exception_rows, slot[computed[p]], data[computed[p]], centroids, k, features, &table,
            &upper[p], &lower[p], -1, kept.empty() ? nullptr : &kept[p * k],
            from_counts ? &counted : nullptr);
      }
      for (const int i : copies) partition[i] = partition[first_copy[i]];
    } else if (packed) {
      const double unit = RoundingUnit(features);
      // Row p's first nearest centroid from its distances d[c * stride]; with
      // bounds, a value at least its distance to it and one at most its distance to
      // any other (0 where a distance is not a finite number: the row is measured
      // again next pass).
      auto settle = [&](size_t p, const double *d, size_t stride) {
        int best = 0;
        double best_distance = d[0];
        for (int c = 1; c < k; c++)
          if (d[c * stride] < best_distance) {
            best_distance = d[c * stride];
            best = c;
          }
        partition[computed[p]] = best;
        if (!packed_bounds) return;
        double second = HUGE_VAL;
        for (int c = 0; c < k; c++)
          if (c != best)
            second = std::isfinite(d[c * stride]) ? std::min(second, d[c * stride]) : 0.0;
        upper[p] = best_distance * (1.0 + unit);
        lower[p] = second == HUGE_VAL ? second : second * (1.0 - unit);
      };
      if (!packed_bounds || iterations == 0) {
        for (size_t first = 0; first < computed.size(); first += kPackedRows) {
          const double *block = row_blocks.data() + first / kPackedRows * features * kPackedRows;
          for (int c = 0; c < k; c++)
            EuclideanDistancesToPackedRows(centroids[c], block, features, nullptr,
                                           &to_centroids[static_cast<size_t>(c) * kPackedRows]);
          const int count = std::min(kPackedRows, static_cast<int>(computed.size() - first));
          for (int l = 0; l < count; l++) settle(first + l, to_centroids.data() + l, kPackedRows);
        }
      } else {
        // Only the rows whose centroid the bounds cannot vouch for are measured: a
        // block of mostly such rows as it is, the others' such rows packed into
        // blocks of their own (the few left over one by one). The same distances.
        measured.clear();
        auto measure_gathered = [&](size_t from, int count) {
          if (count <= kRowsMeasuredAlone) {
            for (int l = 0; l < count; l++) {
              EuclideanDistancesSparseDataSubspace(data[computed[measured[from + l]]], centroids,
                                                   every_centroid.data(), k, features, nullptr,
                                                   nullptr, nullptr, to_centroids.data());
              settle(measured[from + l], to_centroids.data(), 1);
            }
            return;
          }
          for (int l = 0; l < count; l++) measured_rows[l] = data[computed[measured[from + l]]];
          PackRows(measured_rows.data(), count, features, measured_block.data());
          for (int c = 0; c < k; c++)
            EuclideanDistancesToPackedRows(centroids[c], measured_block.data(), features, nullptr,
                                           &to_centroids[static_cast<size_t>(c) * kPackedRows]);
          for (int l = 0; l < count; l++)
            settle(measured[from + l], to_centroids.data() + l, kPackedRows);
        };
        for (size_t first = 0; first < computed.size(); first += kPackedRows) {
          const int count = std::min(kPackedRows, static_cast<int>(computed.size() - first));
          const size_t before = measured.size();
          for (int l = 0; l < count; l++)
            if (!(upper[first + l] * (1.0 + unit) < lower[first + l] * (1.0 - unit)))
              measured.push_back(first + l);
          if (measured.size() - before > kPackedRows / 2) {
            measured.resize(before);
            const double *block = row_blocks.data() + first / kPackedRows * features * kPackedRows;
            for (int c = 0; c < k; c++)
              EuclideanDistancesToPackedRows(centroids[c], block, features, nullptr,
                                             &to_centroids[static_cast<size_t>(c) * kPackedRows]);
            for (int l = 0; l < count; l++) settle(first + l, to_centroids.data() + l, kPackedRows);
          } else if (measured.size() >= kPackedRows) {
            measure_gathered(0, kPackedRows);
            measured.erase(measured.begin(), measured.begin() + kPackedRows);
          }
        }
        measure_gathered(0, static_cast<int>(measured.size()));
      }
      for (const int i : copies) partition[i] = partition[first_copy[i]];
    } else {
      for (int i = 0; i < n; i++) {
        if (ParticipationWeight(S, i, rule) <= 0.0) continue;
        const int *x_index = sparse ? index[i] : nullptr;
        int best = 0;
        double best_distance = DistanceSparseData(metric, data[i], centroids[0], features, x_index,
                                                  sparse ? centroids_index[0] : nullptr);
        for (int c = 1; c < k; c++) {
          const double d = DistanceSparseData(metric, data[i], centroids[c], features, x_index,
                                              sparse ? centroids_index[c] : nullptr);
          if (d < best_distance) {
            best_distance = d;
            best = c;
          }
        }
        partition[i] = best;
      }
    }
    // A cluster that kept its members (after the first pass, which moves every
    // seed) would sum the same rows in the same order again: it keeps its centroid.
    moved.assign(k, iterations == 0 ? 1 : 0);
    for (int i = 0; i < n; i++) {
      if (ParticipationWeight(S, i, rule) <= 0.0 || partition[i] == old_belong[i]) continue;
      moved[partition[i]] = 1;
      if (old_belong[i] >= 0) moved[old_belong[i]] = 1;
      if (from_counts) {
        // A row's copies move with their first: its counts step once by all of
        // them (16-bit sums wrap alike in any order).
        const int copies_of = multiplicity.empty() ? 1 : multiplicity[i];
        if (copies_of == 0) continue;
        const uint16_t step = static_cast<uint16_t>(copies_of);
        const uint8_t *bits =
            exception_rows.bits.data() + static_cast<size_t>(slot[i]) * exception_rows.bytes;
        auto step_counts = counted.quads ? StepCountsByBitsAvx2 : StepCountsByBits;
        if (old_belong[i] >= 0) {
          step_counts(value_counts.data() + static_cast<size_t>(old_belong[i]) * count_stride,
                      bits, exception_rows.bytes, static_cast<uint16_t>(0x10000 - step));
          cluster_rows[old_belong[i]] -= copies_of;
        }
        step_counts(value_counts.data() + static_cast<size_t>(partition[i]) * count_stride, bits,
                    exception_rows.bytes, step);
        cluster_rows[partition[i]] += copies_of;
      }
    }
    // Dense sums sit at 0 .. features - 1, sparse ones at their feature numbers.
    const int first = sparse ? 1 : 0;
    for (int c = 0; c < k; c++) {
      if (!moved[c]) continue;
      if (by_exceptions || packed_bounds)
        memcpy(previous.data() + static_cast<size_t>(c) * features, centroids[c],
               sizeof(double) * features);
      if (from_counts) previous_margin[c] = counted.margin[c];
      weights[c] = 0.0;
      // A cluster with rows gets its counted mean over every feature below.
      if (from_counts && kmeans_counted_means_written_over && cluster_rows[c] > 0) {
        centroids[c][features] = 0.0;
        continue;
      }
      for (int f = 0; f <= features; f++) centroids[c][f] = 0.0;
    }
    const bool few_whole =
        by_exceptions && summed_whole.size() * 8 < static_cast<size_t>(features);
    for (int c = 0; c < k && from_counts; c++) {
      if (!moved[c]) continue;
      const int rows = cluster_rows[c];
      weights[c] += rows;
      counted.ready[c] = 0;
      counted.margin[c] = 0.0;
      if (rows == 0) continue;
      const uint16_t *count = value_counts.data() + static_cast<size_t>(c) * count_stride;
      const double *common = exception_rows.common.data(), *other = exception_rows.other.data();
      double *row = centroids[c];
      if (kmeans_counted_means_in_lanes) {
        FormCountedMean(row, count, common, other, rows, features);
      } else {
        for (int f = 0; f < features; f++)
          row[f] = (static_cast<double>(rows - count[f]) * common[f] +
                    static_cast<double>(count[f]) * other[f]) /
                   rows;
      }
      counted.margin[c] = (rows + 8) * 0x1p-52 * magnitudes;
    }
    if (by_exceptions && !few_whole && !from_counts) {
      // Every cluster's sums are its own: a cluster's rows are summed in their
      // order, four at a time, each rebuilt from the common row and its exceptions.
      by_cluster.assign(k + 1, 0);
      if (S == nullptr) {
        // Every instance takes part and has a cluster: each moved cluster's list is
        // formed by a walk over the rows without branches, its place in a
        // register (counts kept in memory would wait on one another, row after row
        // of the largest cluster). Every row is written to the place after the
        // list so far, which only a member keeps.
        if (members.size() < static_cast<size_t>(n) + 1) members.resize(static_cast<size_t>(n) + 1);
        int *list = members.data();
        int at = 0;
        for (int c = 0; c < k; c++) {
          if (moved[c]) {
            for (int i = 0; i < n; i++) {
              list[at] = i;
              at += partition[i] == c;
            }
          }
          by_cluster[c + 1] = at;
        }
      } else {
        for (int i = 0; i < n; i++)
          if (ParticipationWeight(S, i, rule) > 0.0 && moved[partition[i]])
            by_cluster[partition[i] + 1]++;
        for (int c = 0; c < k; c++) by_cluster[c + 1] += by_cluster[c];
        if (members.size() < static_cast<size_t>(by_cluster[k]))
          members.resize(by_cluster[k]);
        fill.assign(by_cluster.begin(), by_cluster.end() - 1);
        for (int i = 0; i < n; i++)
          if (ParticipationWeight(S, i, rule) > 0.0 && moved[partition[i]])
            members[fill[partition[i]]++] = i;
      }
      const int *feature = exception_rows.feature.data();
      const double *value = exception_rows.value.data();
      const double *common = exception_rows.common.data();
      // kMeans weighs every row 1: two-valued rows are summed from their bits.
      const TwoValuedSums sums_road = TwoValuedSumsRoad();
      const bool from_bits = sums_road != TwoValuedSums::kNone && exception_rows.two_valued &&
                             rule == Participation::kNonZeroMask;
      if (from_bits) {
        member_bits.resize(by_cluster[k]);
        for (int q = 0; q < by_cluster[k]; q++)
          member_bits[q] = exception_rows.bits.data() +
                           static_cast<size_t>(slot[members[q]]) * exception_rows.bytes;
      }
      for (int c = 0; c < k && from_bits; c++) {
        const int count = by_cluster[c + 1] - by_cluster[c];
        // A sum of ones is exact: the count itself.
        weights[c] += count;
        if (count > 0 && sums_road == TwoValuedSums::kWide)
          AddTwoValuedRowsAvx512(centroids[c], common, exception_rows.other.data(),
                                 member_bits.data() + by_cluster[c], count, features);
        else if (count > 0)
          AddTwoValuedRowsAvx2(centroids[c], common, exception_rows.other.data(),
                               member_bits.data() + by_cluster[c], count, features);
      }
      for (int c = 0; c < k && !from_bits; c++) {
        for (int from = by_cluster[c]; from < by_cluster[c + 1]; from += 4) {
          const int count = std::min(4, by_cluster[c + 1] - from);
          double w[4];
          double *x[4];
          for (int j = 0; j < count; j++) {
            const int i = members[from + j];
            w[j] = ParticipationWeight(S, i, rule);
            x[j] = four_rows.data() + static_cast<size_t>(j) * features;
            for (int q = exception_rows.start[slot[i]]; q < exception_rows.start[slot[i] + 1]; q++)
              x[j][feature[q]] = value[q];
          }
          if (count == 4)
            AddFourScaledRows(centroids[c], w, x[0], x[1], x[2], x[3], features);
          else
            for (int j = 0; j < count; j++) AddScaledRow(centroids[c], w[j], x[j], features);
          for (int j = 0; j < count; j++) {
            const int i = members[from + j];
            weights[c] += w[j];
            for (int q = exception_rows.start[slot[i]]; q < exception_rows.start[slot[i] + 1]; q++)
              x[j][feature[q]] = common[feature[q]];
          }
        }
      }
    }
    // Dense rows off the exception lists: each moved cluster's rows in their order,
    // its sums in registers across them; the weights summed in the same order.
    const bool dense_in_lanes =
        kmeans_dense_sums_in_lanes && !sparse && !by_exceptions && features > 0 && WideVectors();
    if (dense_in_lanes) {
      by_cluster.assign(k + 1, 0);
      for (int i = 0; i < n; i++)
        if (ParticipationWeight(S, i, rule) > 0.0 && moved[partition[i]])
          by_cluster[partition[i] + 1]++;
      for (int c = 0; c < k; c++) by_cluster[c + 1] += by_cluster[c];
      fill.assign(by_cluster.begin(), by_cluster.end() - 1);
      member_rows.resize(by_cluster[k] > 0 ? by_cluster[k] : 1);
      member_weights.resize(member_rows.size());
      for (int i = 0; i < n; i++) {
        const double w = ParticipationWeight(S, i, rule);
        if (!(w > 0.0) || !moved[partition[i]]) continue;
        member_rows[fill[partition[i]]] = data[i];
        member_weights[fill[partition[i]]++] = w;
      }
      for (int c = 0; c < k; c++) {
        const int from = by_cluster[c], count = by_cluster[c + 1] - from;
        if (count == 0) continue;
        AddScaledRowsInLanes(centroids[c], member_rows.data() + from,
                             member_weights.data() + from, count, features);
        for (int q = from; q < from + count; q++) weights[c] += member_weights[q];
      }
    }
    for (int i = 0; i < n && !(by_exceptions && !few_whole) && !dense_in_lanes; i++) {
      const double w = ParticipationWeight(S, i, rule);
      if (w <= 0.0 || !moved[partition[i]]) continue;
      double *centroid = centroids[partition[i]];
      if (sparse) {
        for (int t = 1; index[i][t] != -1; t++) centroid[index[i][t]] += w * data[i][t];
      } else if (few_whole) {
        const double *x = data[i];
        for (const int f : summed_whole) centroid[f] += w * x[f];
        const int *feature = exception_rows.feature.data();
        const double *value = exception_rows.value.data();
        const double *common = exception_rows.common.data();
        for (int q = exception_rows.start[slot[i]]; q < exception_rows.start[slot[i] + 1]; q++) {
          uint64_t bits;
          memcpy(&bits, common + feature[q], sizeof bits);
          if (bits == 0) centroid[feature[q]] += w * value[q];
        }
      } else {
        const double *x = data[i];
        const int *feature = exception_rows.feature.data();
        const double *value = exception_rows.value.data();
        int from = 0, to = 0;
        if (by_exceptions) {
          from = exception_rows.start[slot[i]];
          to = exception_rows.start[slot[i] + 1];
          for (int q = from; q < to; q++) scratch[feature[q]] = value[q];
          x = scratch.data();
        }
        AddScaledRow(centroid, w, x, features);
        for (int q = from; q < to; q++) scratch[feature[q]] = exception_rows.common[feature[q]];
      }
      weights[partition[i]] += w;
    }
    for (int c = 0; c < k; c++) {
      if (!moved[c]) continue;
      if (weights[c] > 0.0 && !from_counts) DivideRow(centroids[c] + first, weights[c], features);
      if (sparse) CompactSparseCentroid(centroids[c], centroids_index[c], features);
    }
    if (by_exceptions || packed_bounds)
      MoveBounds(centroids, previous, moved, k, features, computed, partition, &shift, &upper,
                 &lower, from_counts ? counted.margin : nullptr, previous_margin.data());
    changed = false;
    for (int i = 0; i < n; i++) {
      if (ParticipationWeight(S, i, rule) <= 0.0) continue;
      if (partition[i] != old_belong[i]) changed = true;
    }
    iterations++;
  }
  // The means themselves for the caller, from the clusters they were moved for.
  if (from_counts && centroids_kept) {
    counted.belong = partition;
    for (int c = 0; c < k; c++)
      if (counted.margin[c] > 0.0)
        memcpy(centroids[c], counted.Exact(c), sizeof(double) * features);
  }
}

}  // namespace

void CompactSparseCentroid(double *centroid, int *index, int features) {
  // Slot m <= f is written only after slot f has been read.
  int m = 0;
  for (int f = 1; f <= features; f++) {
    if (fabs(centroid[f]) > kPresent) {
      m++;
      centroid[m] = centroid[f];
      index[m] = f;
    }
  }
  centroid[0] = 0.0;
  index[0] = m;
  index[m + 1] = -1;
}

namespace {

// kMeans, with the exception lists of the rows held when `held` is given (row i
// is list held_of[i]).
void kMeansOnLists(const GlobalParameters *options, int *partition, int *count, double **data,
                   int n, int k, int features, int maximum_iterations, int **index,
                   const int *mask, double ***centroids_out, int ***centroids_index_out,
                   const KMeansRows *held, const int *held_of) {
  const bool sparse = index != nullptr;
  double **centroids = nullptr;
  int **centroids_index = nullptr;
  int *old_belong = nullptr;
  double *weights = nullptr;
  ALLOCATE(centroids, k);
  if (sparse) ALLOCATE(centroids_index, k);
  ALLOCATE(old_belong, n);
  ALLOCATE(weights, k);
  for (int i = 0; i < k; i++) {
    ALLOCATE(centroids[i], features + 1);
    if (sparse) ALLOCATE(centroids_index[i], features + 2);
  }
  SeedCentroids(data, n, k, features, index, centroids, centroids_index, partition);
  LloydPasses(options->general_distance_metric, data, n, k, features, maximum_iterations, index,
              centroids, centroids_index, partition, mask, Participation::kNonZeroMask, false,
              weights, old_belong, held, held_of, centroids_out != nullptr);
  for (int c = 0; c < k; c++) count[c] = 0;
  for (int i = 0; i < n; i++)
    if (partition[i] >= 0) count[partition[i]]++;

  FREE(old_belong);
  FREE(weights);
  if (centroids_out != nullptr) {
    *centroids_out = centroids;
    if (sparse && centroids_index_out != nullptr) {
      *centroids_index_out = centroids_index;
      centroids_index = nullptr;
    }
  } else {
    FreeScalarMatrix(&centroids, k);
  }
  if (centroids_index != nullptr) FreeIntegerMatrix(&centroids_index, k);
}

}  // namespace

void kMeans(const GlobalParameters *options, int *partition, int *count, double **data, int n,
            int k, int features, int maximum_iterations, int **index, const int *mask,
            double ***centroids_out, int ***centroids_index_out) {
  kMeansOnLists(options, partition, count, data, n, k, features, maximum_iterations, index, mask,
                centroids_out, centroids_index_out, nullptr, nullptr);
}

bool NearestOtherCentroids(const KMeansRows *held, const int *rows, int n, double **centroids,
                           int k, const int *partition, int *other) {
  if (!held->usable) return false;
  CentroidTable table;
  FillCentroidTable(centroids, k, held->features, *held->lists, nullptr, &table);
  for (int p = 0; p < n; p++) {
    double upper, lower;
    other[p] = NearestCentroidByExceptions(*held->lists, rows[p], held->data[rows[p]], centroids,
                                           k, held->features, &table, &upper, &lower,
                                           partition[p]);
  }
  return true;
}

KMeansRows *HoldKMeansRows(double **data, int n, int features, const KMeansRows *same_values) {
  KMeansRows *held = new KMeansRows();
  held->data = data;
  held->n = n;
  held->features = features;
  if (same_values != nullptr && same_values->n == n && same_values->features == features) {
    held->lists = same_values->lists;
    held->usable = same_values->usable;
  } else {
    std::vector<int> all(n);
    for (int i = 0; i < n; i++) all[i] = i;
    held->usable = n > 0 && CollectExceptionRows(data, all, features, &held->own);
  }
  std::vector<const double *> places(data, data + n);
  std::sort(places.begin(), places.end(), std::less<const double *>());
  held->distinct = std::adjacent_find(places.begin(), places.end()) == places.end();
  return held;
}

bool KMeansRowsMostlyCommon(const KMeansRows *held) { return held->usable; }

void ReleaseKMeansRows(KMeansRows **held) {
  delete *held;
  *held = nullptr;
}

void kMeansOfHeldRows(const GlobalParameters *options, int *partition, int *count,
                      const KMeansRows *held, const int *rows, int n, int k,
                      int maximum_iterations, double ***centroids) {
  double **data = nullptr;
  ALLOCATE(data, n);
  for (int p = 0; p < n; p++) data[p] = held->data[rows[p]];
  kMeansOnLists(options, partition, count, data, n, k, held->features, maximum_iterations,
                nullptr, nullptr, centroids, nullptr, held, rows);
  FREE(data);
}

void kMeansSparse(double **data, int n, int n_clusters, int n_features, int max_iterations,
                  int **index, double **centroids, int **centroids_index, int *partition,
                  const int *S) {
  if (n_clusters < 1) OnErrorExit(kInvalidArguments, "kMeansSparse: number of clusters below 1");
  int *old_belong = nullptr;
  double *weights = nullptr;
  ALLOCATE(old_belong, n);
  AllocateOrExit(&weights, static_cast<uint32_t>(n_clusters), "kMeansSparse", "weights");
  SeedCentroids(data, n, n_clusters, n_features, index, centroids, centroids_index, partition);
  LloydPasses(DISTANCES_EUCLIDEAN, data, n, n_clusters, n_features, max_iterations, index,
              centroids, centroids_index, partition, S, Participation::kPositiveWeight, true,
              weights, old_belong, nullptr, nullptr);
  FREE(old_belong);
  FREE(weights);
}

void CalculateCentroids(double **data, int n, double **centroids, int k, int features, int *count,
                        const int *partition, int **index) {
  for (int c = 0; c < k; c++) {
    count[c] = 0;
    for (int f = 0; f < features; f++) centroids[c][f] = 0.0;
  }
  for (int i = 0; i < n; i++) {
    const int c = partition[i];
    if (c < 0 || c >= k) continue;
    if (index != nullptr) {
      for (int t = 1; index[i][t] != -1; t++) centroids[c][index[i][t] - 1] += data[i][t];
    } else {
      for (int f = 0; f < features; f++) centroids[c][f] += data[i][f];
    }
    count[c]++;
  }
  for (int c = 0; c < k; c++)
    if (count[c] > 0)
      for (int f = 0; f < features; f++) centroids[c][f] /= count[c];
}

double DunnIndex(double **data, int n, int features, const int *partition) {
  if (n < 2) return 10.0;
  double between = 1e21, within = 0.0;
  for (int i = 0; i < n; i++)
    for (int j = i + 1; j < n; j++) {
      const double d = EuclideanDistance(data[i], data[j], features);
      if (partition[i] == partition[j]) {
        if (d > within) within = d;
      } else if (d < between) {
        between = d;
      }
    }
  return within == 0.0 ? 10.0 : between / within;
}

void DataDivisionkMeans(const GlobalParameters *options, int *partition, int **count,
                        double **data, int n, int *k, int features, int maximum_iterations,
                        int **index, int maximum_size) {
  kMeans(options, partition, *count, data, n, *k, features, maximum_iterations, index, nullptr,
         nullptr, nullptr);
  RemoveEmptyAndSmallClusters(k, *count, partition, n, options->minimum_cluster_size);
  if (CheckPartition(options, *k, partition, *count, n))
    OnErrorExit(kUnexpectedResult, "Partition error");
  // Room for one subset more than in use, as the walk appends subsets one by one.
  Resize(count, *k + 1, "DataDivisionkMeans: (*count)");

  int i = 0;
  while (i < *k) {
    const int size = (*count)[i];
    if (size <= maximum_size) {
      i++;
      continue;
    }
    if (options->show_progress > 0) {
      printf("Partitioning subset %d of size %d\n", i + 1, size);
      fflush(stdout);
    }
    const int s = (size + maximum_size - 1) / maximum_size;
    int *list = nullptr, *cl_partition = nullptr, *cl_count = nullptr;
    double **cl_data = nullptr;
    int **cl_index = nullptr;
    ALLOCATE(list, size);
    ALLOCATE(cl_data, size);
    if (index != nullptr) ALLOCATE(cl_index, size);
    int members = 0;
    for (int t = 0; t < n; t++)
      if (partition[t] == i) {
        if (members == size) OnErrorExit(kUnexpectedResult, "Count and set size do not match");
        list[members] = t;
        cl_data[members] = data[t];
        if (index != nullptr) cl_index[members] = index[t];
        members++;
      }
    if (members != size) OnErrorExit(kUnexpectedResult, "Count and set size do not match");
    ALLOCATE(cl_partition, size);
    ALLOCATE(cl_count, s);
    kMeans(options, cl_partition, cl_count, cl_data, size, s, features, maximum_iterations,
           cl_index, nullptr, nullptr, nullptr);
    // The last subset takes the place of subset i.
    const int last = *k - 1;
    (*count)[i] = (*count)[last];
    for (int t = 0; t < n; t++)
      if (partition[t] == last) partition[t] = i;
    (*k)--;
    int non_empty = 0;
    for (int c = 0; c < s; c++) {
      if (cl_count[c] == 0) continue;
      non_empty++;
      Resize(count, *k + 2, "DataDivisionkMeans: (*count)");
      for (int t = 0; t < size; t++)
        if (cl_partition[t] == c) partition[list[t]] = *k;
      (*count)[*k] = cl_count[c];
      (*k)++;
    }
    if (non_empty == 1) {
      // k-means could not split the subset (identical rows, say): halve it at random.
      Resize(count, *k + 2, "DataDivisionkMeans: (*count)");
      const int whole = *k - 1;
      (*count)[whole] = 0;
      (*count)[*k] = 0;
      for (int t = 0; t < n; t++) {
        if (partition[t] != whole) continue;
        if (RandomUniform() < 0.5) {
          (*count)[whole]++;
        } else {
          partition[t] = *k;
          (*count)[*k]++;
        }
      }
      (*k)++;
    }
    FREE(list);
    FREE(cl_data);
    if (cl_index != nullptr) FREE(cl_index);
    FREE(cl_partition);
    FREE(cl_count);
  }
  RemoveEmptyAndSmallClusters(k, *count, partition, n, options->minimum_cluster_size);
  if (CheckPartition(options, *k, partition, *count, n))
    OnErrorExit(kUnexpectedResult, "Partition error");
  int smallest = n, largest = 0;
  long sum = 0;
  for (int c = 0; c < *k; c++) {
    if ((*count)[c] < smallest) smallest = (*count)[c];
    if ((*count)[c] > largest) largest = (*count)[c];
    sum += (*count)[c];
  }
  if (options->output_file != nullptr)
    fprintf(options->output_file, "@kMeans subset size: (%d, %.1lf, %d)\n", smallest,
            *k > 0 ? static_cast<double>(sum) / *k : 0.0, largest);
}

void kMeansSample(const GlobalParameters *options, double ***data, int n, int **labels,
                  double ***sampled_data, int **sampled_labels, int *sampled_instances,
                  int classes, int features, int m, int **index, bool release_input) {
  if (index != nullptr) OnErrorExit(kNotYetImplemented, "Sparse data for k-Means sampling");
  double **centroids = nullptr;
  int *partition = nullptr, *count = nullptr;
  AllocateScalarMatrix(&centroids, m, features);
  ALLOCATE(partition, n);
  ALLOCATE(count, m);
  ALLOCATE(*sampled_data, m);
  ALLOCATE(*sampled_labels, m);
  *sampled_instances = 0;
  if (n > 0 && m > 0) {
    kMeans(options, partition, count, *data, n, m, features, options->k_means_maximum_iterations,
           nullptr, nullptr, nullptr, nullptr);
    CalculateCentroids(*data, n, centroids, m, features, count, partition, nullptr);
    for (int c = 0; c < m; c++) {
      if (count[c] == 0) continue;
      const int nearest = NearestInstance(*data, n, centroids[c], features);
      AppendCopy(*sampled_data, *sampled_labels, sampled_instances, (*data)[nearest],
                 (*labels)[nearest], features, "kMeansSample");
    }
  }
  if (*sampled_instances < m) {
    Resize(sampled_data, *sampled_instances, "kMeansSample: *sampled_data");
    Resize(sampled_labels, *sampled_instances, "kMeansSample: *sampled_labels");
  }
  // Every class present in the data keeps at least its first instance.
  for (int y = 0; y < classes; y++) {
    bool present = false;
    for (int j = 0; j < *sampled_instances && !present; j++) present = (*sampled_labels)[j] == y;
    if (present) continue;
    for (int i = 0; i < n; i++)
      if ((*labels)[i] == y) {
        Resize(sampled_data, *sampled_instances + 1, "kMeansSample: *sampled_data");
        Resize(sampled_labels, *sampled_instances + 1, "kMeansSample: *sampled_labels");
        AppendCopy(*sampled_data, *sampled_labels, sampled_instances, (*data)[i], y, features,
                   "kMeansSample");
        break;
      }
  }
  if (options->show_progress > 0) {
    printf("Sampled using k-Means to %d instances\n", *sampled_instances);
    fflush(stdout);
  }
  FreeScalarMatrix(&centroids, m);
  FREE(partition);
  FREE(count);
  if (release_input) ReleaseInput(data, n, labels);
}

void kMeansStratifiedSample(const GlobalParameters *options, double ***data, int n, int **labels,
                            double ***sampled_data, int **sampled_labels, int *sampled_instances,
                            int classes, int features, int m, int **index, bool release_input) {
  if (index != nullptr) OnErrorExit(kNotYetImplemented, "Sparse data for k-Means sampling");
  *sampled_instances = 0;
  ALLOCATE(*sampled_data, 0);
  ALLOCATE(*sampled_labels, 0);
  // An empty dataset gives an empty sample (there is no class row to collect).
  if (n > 0) {
    int *class_count = nullptr, *partition = nullptr, *count = nullptr;
    double **centroids = nullptr, **cdata = nullptr;
    ALLOCATE(class_count, classes);
    for (int y = 0; y < classes; y++) class_count[y] = 0;
    for (int i = 0; i < n; i++) class_count[(*labels)[i]]++;
    const int rows = m > 0 ? m : 1;
    AllocateScalarMatrix(&centroids, rows, features);
    ALLOCATE(partition, n);
    ALLOCATE(count, rows);
    ALLOCATE(cdata, n);
    const int width_m = sldata::CounterWidth(m), width_c = sldata::CounterWidth(classes);
    for (int y = 0; y < classes; y++) {
      const int count_y = class_count[y];
      if (count_y == 0) continue;
      int size = 0;
      for (int i = 0; i < n; i++)
        if ((*labels)[i] == y) cdata[size++] = (*data)[i];
      const double product = static_cast<double>(count_y) / n * m;
      int k_y = product > 1.0 ? static_cast<int>(product) : 1;
      if (k_y > rows) k_y = rows;
      kMeans(options, partition, count, cdata, count_y, k_y, features,
             options->k_means_maximum_iterations, nullptr, nullptr, nullptr, nullptr);
      Resize(sampled_data, *sampled_instances + k_y, "kMeansStratifiedSample: *sampled_data");
      Resize(sampled_labels, *sampled_instances + k_y, "kMeansStratifiedSample: *sampled_labels");
      CalculateCentroids(cdata, count_y, centroids, k_y, features, count, partition, nullptr);
      const int before = *sampled_instances;
      for (int c = 0; c < k_y; c++) {
        if (count[c] == 0) continue;
        const int nearest = NearestInstance(cdata, count_y, centroids[c], features);
        AppendCopy(*sampled_data, *sampled_labels, sampled_instances, cdata[nearest], y, features,
                   "kMeansStratifiedSample");
      }
      if (options->show_progress > 1)
        printf("Sampled using k-Means to %*d instances for class %*d\n", width_m,
               *sampled_instances - before, width_c, y + 1);
      fflush(stdout);
    }
    FREE(class_count);
    FREE(partition);
    FREE(count);
    FREE(cdata);
    FreeScalarMatrix(&centroids, rows);
  }
  if (options->show_progress > 0) {
    printf("Sampled using k-Means to %d instances\n", *sampled_instances);
    fflush(stdout);
  }
  if (release_input) ReleaseInput(data, n, labels);
}
