// The column index of a training set (see trees/tree-columns.h).
#include "trees/tree-columns.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "core/error.h"

bool extension_sorts_values = false;
int extension_merges_held_values = 1;
int extension_over_held_narrow_ranks = 1;

int extension_maps_ranks_by_loads = 1;
int extension_reads_kept_cells = 1;
int extension_walks_cells_in_lanes = 1;
int extension_sorts_buckets_in_lanes = 1;
int extension_merges_held_by_counts = 1;

int extension_sorts_few_by_ranks = 1;
int extension_walks_cells_in_avx2 = 1;

namespace {

// Not yet ranked (sparse columns: an instance without a stored value).
constexpr int kUnranked = -1;
// The instance number of the one entry that stands for every absent zero.
constexpr int kAbsentZeros = -1;

// Ranks one column: entries[0 .. m - 1] are its numbers with their instances (with
// room for one more), `nan` the instances whose value is NaN; with `absent_zeros`,
// the instances still unranked hold the value 0. Appends the column's distinct
// values and returns their count.
int RankColumn(std::pair<double, int> *entries, int m, const std::vector<int> &nan,
               bool absent_zeros, int n, int *rank, std::vector<double> *values) {
  if (absent_zeros) {
    entries[m].first = 0.0;
    entries[m++].second = kAbsentZeros;
  }
  std::sort(entries, entries + m,
            [](const std::pair<double, int> &a, const std::pair<double, int> &b) {
              return a.first < b.first;
            });
  const size_t first = values->size();
  int zero_rank = kUnranked;
  for (int k = 0; k < m; k++) {
    const std::pair<double, int> &e = entries[k];
    if (values->size() == first || values->back() != e.first) values->push_back(e.first);
    const int r = static_cast<int>(values->size() - first) - 1;
    if (e.second == kAbsentZeros)
      zero_rank = r;
    else
      rank[e.second] = r;
  }
  const int distinct = static_cast<int>(values->size() - first);
  for (int i : nan) rank[i] = distinct;
  if (absent_zeros)
    for (int i = 0; i < n; i++)
      if (rank[i] == kUnranked) rank[i] = zero_rank;
  return distinct;
}

// A column of this many distinct numbers or fewer is ranked without a sort.
constexpr int kFewValues = 8;

// Ranks a dense column of n values holding at most kFewValues distinct numbers
// (binary and small ordinal features) without sorting them: their ascending list
// is appended to `values` and their count returned; -1, with nothing written,
// for a column of more.
int RankFewValues(const double *column, int n, int *rank, std::vector<double> *values) {
  double distinct[kFewValues];
  int k = 0;
  for (int i = 0; i < n; i++) {
    const double v = column[i];
    if (std::isnan(v)) continue;
    int found = 0;
    while (found < k && distinct[found] != v) found++;
    if (found < k) continue;
    if (k == kFewValues) return -1;
    distinct[k++] = v;
  }
  for (int a = 1; a < k; a++)
    for (int b = a; b > 0 && distinct[b] < distinct[b - 1]; b--)
      std::swap(distinct[b], distinct[b - 1]);
  values->insert(values->end(), distinct, distinct + k);
  for (int i = 0; i < n; i++) {
    const double v = column[i];
    int r = 0;
    if (std::isnan(v))
      r = k;
    else
      while (distinct[r] != v) r++;
    rank[i] = r;
  }
  return k;
}

// The tables the trees read beside the entries (slot_column, two_valued), built
// once here rather than by every tree grown over the index.
void SetEntryTables(DTColumns *c) {
  const long n_slots = c->first_value[c->n_columns - 1] + c->n_columns +
                       c->n_distinct[c->n_columns - 1];
  ALLOCATE(c->slot_column, n_slots);
  ALLOCATE(c->two_valued, c->n_columns);
  for (int j = 0; j < c->n_columns; j++) {
    for (int r = 0; r <= c->n_distinct[j]; r++) c->slot_column[c->first_value[j] + j + r] = j;
    c->two_valued[j] = 0;
    if (c->n_distinct[j] != 2 || c->default_rank[j] >= 2) continue;
    const double a = c->values[c->first_value[j]], b = c->values[c->first_value[j] + 1];
    c->two_valued[j] = a - 0.1 < a && (a + b) * 0.5 < b;
  }
}

// Every column's most frequent rank (the first of equal counts) becomes its
// default rank, and the entries of every instance whose rank differs from it are
// listed, column by column, when they are fewer than half the rank entries (the
// index then stays without them).
void IndexFrequentRanks(DTColumns *c) {
  const int n = c->n;
  int *mode;
  ALLOCATE(mode, c->n_columns);
  std::vector<int> frequency;
  long total = 0;
  for (int j = 0; j < c->n_columns; j++) {
    const int *rank = c->rank + static_cast<long>(j) * n;
    frequency.assign(static_cast<size_t>(c->n_distinct[j]) + 1, 0);
    for (int i = 0; i < n; i++) frequency[rank[i]]++;
    mode[j] =
        static_cast<int>(std::max_element(frequency.begin(), frequency.end()) - frequency.begin());
    total += n - frequency[mode[j]];
  }
  if (2 * total >= static_cast<long>(n) * c->n_columns) {
    FREE(mode);
    return;
  }
  c->default_rank = mode;
  ALLOCATE(c->entry_start, static_cast<long>(n) + 1);
  std::fill(c->entry_start, c->entry_start + n + 1, 0L);
  for (int j = 0; j < c->n_columns; j++) {
    const int *rank = c->rank + static_cast<long>(j) * n;
    for (int i = 0; i < n; i++) c->entry_start[i + 1] += rank[i] != mode[j];
  }
  for (int i = 0; i < n; i++) c->entry_start[i + 1] += c->entry_start[i];
  ALLOCATE(c->entry_column, total > 0 ? total : 1);
  ALLOCATE(c->entry_rank, total > 0 ? total : 1);
  ALLOCATE(c->entry_slot, total > 0 ? total : 1);
  std::vector<long> next(c->entry_start, c->entry_start + n);
  for (int j = 0; j < c->n_columns; j++) {
    const int *rank = c->rank + static_cast<long>(j) * n;
    for (int i = 0; i < n; i++)
      if (rank[i] != mode[j]) {
        c->entry_column[next[i]] = j;
        c->entry_slot[next[i]] = static_cast<int>(c->first_value[j] + j + rank[i]);
        c->entry_rank[next[i]++] = rank[i];
      }
  }
  SetEntryTables(c);
}

// The distinct values gathered into the index, with the columns whose cuts all
// fall strictly inside their values; the index lists no entries yet.
// Whether a cut below value a, or at the midpoint of a and the next value b,
// falls strictly around them (the cuts_inside rule for one value and one pair).
bool CutInsideBelow(double a) { return std::fabs(a) <= 1e307 && a - 0.1 < a; }
bool CutInsideBetween(double a, double b) {
  const double middle = (a + b) * 0.5;
  return a <= middle && middle < b;
}

void FinishValuesWithoutEntries(DTColumns *c, const signed char *inside);

// inside (may be NULL) gives a column's cuts_inside where it is 0 or 1.
void SetValuesWithoutEntries(DTColumns *c, const std::vector<double> &values,
                             const signed char *inside = nullptr) {
  ALLOCATE(c->values, values.empty() ? 1 : static_cast<long>(values.size()));
  std::copy(values.begin(), values.end(), c->values);
  FinishValuesWithoutEntries(c, inside);
}

// SetValuesWithoutEntries for an index whose values are in place.
void FinishValuesWithoutEntries(DTColumns *c, const signed char *inside) {
  ALLOCATE(c->cuts_inside, c->n_columns);
  for (int j = 0; j < c->n_columns; j++) {
    if (inside && inside[j] >= 0) {
      c->cuts_inside[j] = static_cast<unsigned char>(inside[j]);
      continue;
    }
    const double *v = c->values + c->first_value[j];
    bool cuts_inside = true;
    for (int r = 0; r < c->n_distinct[j] && cuts_inside; r++)
      cuts_inside = CutInsideBelow(v[r]) && (r == 0 || CutInsideBetween(v[r - 1], v[r]));
    c->cuts_inside[j] = cuts_inside ? 1 : 0;
  }
  c->default_rank = nullptr;
  c->entry_start = nullptr;
  c->entry_column = nullptr;
  c->entry_rank = nullptr;
  c->entry_slot = nullptr;
  c->slot_column = nullptr;
  c->two_valued = nullptr;
  c->unformed = nullptr;
  c->forming = nullptr;
  c->narrow_rank = nullptr;
}

// Copies the rank rows into c->narrow_rank where every rank of every column
// (NaN's U included) fits 16 bits.
void NarrowRanks(DTColumns *c) {
  for (int j = 0; j < c->n_columns; j++)
    if (c->n_distinct[j] > 0xffff) return;
  const long size = static_cast<long>(c->n_columns) * c->n;
  ALLOCATE(c->narrow_rank, size);
  for (long k = 0; k < size; k++) c->narrow_rank[k] = static_cast<unsigned short>(c->rank[k]);
}

}  // namespace

DTColumns *BuildDTColumns(double **data, int n, int n_features, int **sparse, const int *features) {
  if (n <= 0 || n_features <= 0) return nullptr;
  int n_columns = 0;
  for (int f = 0; f < n_features; f++)
    if (!features || features[f]) n_columns++;
  if (n_columns == 0 || static_cast<long>(n_columns) * n > kColumnRankLimit) return nullptr;

  DTColumns *c;
  ALLOCATE(c, 1);
  c->n = n;
  c->n_features = n_features;
  c->n_columns = n_columns;
  ALLOCATE(c->column_of, n_features);
  ALLOCATE(c->feature_of, n_columns);
  ALLOCATE(c->n_distinct, n_columns);
  ALLOCATE(c->first_value, n_columns);
  ALLOCATE(c->rank, static_cast<long>(n_columns) * n);
  for (int f = 0, j = 0; f < n_features; f++) {
    c->column_of[f] = (!features || features[f]) ? j : -1;
    if (c->column_of[f] >= 0) c->feature_of[j++] = f;
  }

  std::vector<double> values;
  std::vector<std::pair<double, int>> entries;
  std::vector<int> nan;
  if (sparse == nullptr) {
    std::vector<double> column(n);
    for (int j = 0; j < n_columns; j++) {
      const int f = c->feature_of[j];
      for (int i = 0; i < n; i++) column[i] = data[i][f];
      c->first_value[j] = static_cast<long>(values.size());
      c->n_distinct[j] =
          RankFewValues(column.data(), n, c->rank + static_cast<long>(j) * n, &values);
      if (c->n_distinct[j] >= 0) continue;
      // At most n numbers: set in place and counted.
      if (entries.size() < static_cast<size_t>(n)) entries.resize(n);
      int m = 0;
      nan.clear();
      for (int i = 0; i < n; i++) {
        const double v = column[i];
        if (std::isnan(v)) {
          nan.push_back(i);
          continue;
        }
        entries[m].first = v;
        entries[m++].second = i;
      }
      c->first_value[j] = static_cast<long>(values.size());
      c->n_distinct[j] = RankColumn(entries.data(), m, nan, false, n,
                                    c->rank + static_cast<long>(j) * n, &values);
    }
  } else {
    // One pass over the rows deals the stored values out to their columns.
    std::vector<long> start(n_columns + 1, 0);
    for (int i = 0; i < n; i++)
      for (int k = 1; k <= sparse[i][0]; k++) {
        const int f = sparse[i][k] - 1;
        if (f >= 0 && f < n_features && c->column_of[f] >= 0) start[c->column_of[f] + 1]++;
      }
    for (int j = 0; j < n_columns; j++) start[j + 1] += start[j];
    std::vector<std::pair<double, int>> stored(start[n_columns]);
    std::vector<long> next(start.begin(), start.end() - 1);
    for (int i = 0; i < n; i++)
      for (int k = 1; k <= sparse[i][0]; k++) {
        const int f = sparse[i][k] - 1;
        if (f >= 0 && f < n_features && c->column_of[f] >= 0)
          stored[next[c->column_of[f]]++] = {data[i][k], i};
      }
    for (int j = 0; j < n_columns; j++) {
      int *rank = c->rank + static_cast<long>(j) * n;
      std::fill(rank, rank + n, kUnranked);
      // The column's stored numbers and room for the absent zeros' entry: set in
      // place and counted.
      const size_t room = static_cast<size_t>(start[j + 1] - start[j]) + 1;
      if (entries.size() < room) entries.resize(room);
      int m = 0;
      nan.clear();
      for (long k = start[j]; k < start[j + 1]; k++) {
        if (std::isnan(stored[k].first)) {
          nan.push_back(stored[k].second);
          continue;
        }
        entries[m].first = stored[k].first;
        entries[m++].second = stored[k].second;
      }
      const bool absent_zeros = start[j + 1] - start[j] < n;
      c->first_value[j] = static_cast<long>(values.size());
      c->n_distinct[j] = RankColumn(entries.data(), m, nan, absent_zeros, n, rank, &values);
    }
  }
  SetValuesWithoutEntries(c, values);
  IndexFrequentRanks(c);
  NarrowRanks(c);
  return c;
}

namespace {

// The record of an index of n instances over base's columns, with room for its
// ranks, base's columns copied.
DTColumns *NewExtendedRecord(const DTColumns *base, int n) {
  const int n_columns = base->n_columns;
  DTColumns *c;
  ALLOCATE(c, 1);
  c->n = n;
  c->n_features = base->n_features;
  c->n_columns = n_columns;
  ALLOCATE(c->column_of, c->n_features);
  ALLOCATE(c->feature_of, n_columns);
  ALLOCATE(c->n_distinct, n_columns);
  ALLOCATE(c->first_value, n_columns);
  ALLOCATE(c->rank, static_cast<long>(n_columns) * n);
  std::copy(base->column_of, base->column_of + c->n_features, c->column_of);
  std::copy(base->feature_of, base->feature_of + n_columns, c->feature_of);
  return c;
}

// The values of an extended index as its columns are placed: c->values, with room
// for base's values and `added` more, of which `size` are set.
struct ValueBlock {
  double *data;
  long size;
};

ValueBlock AllocateValues(const DTColumns *base, long added, DTColumns *c) {
  const int J = base->n_columns;
  ALLOCATE(c->values, std::max(1L, base->first_value[J - 1] + base->n_distinct[J - 1] + added));
  return {c->values, 0};
}

// At least `size` entries in v (new ones cleared once, when v grows), room for no
// more: a thread's tables stay at the largest call's size rather than up to twice it.
template <typename T>
void GrowTo(std::vector<T> *v, long size) {
  if (static_cast<long>(v->size()) >= size) return;
  v->reserve(static_cast<size_t>(size));
  v->resize(static_cast<size_t>(size));
}

// The scratch of the placements below, kept from column to column.
struct PlacementScratch {
  std::vector<std::pair<double, int>> new_values;
  // PlaceNewValues: numbers per place, all 0 again (bump_clear) once it is done.
  std::vector<int> bump;
  bool bump_clear = true;
  // PlaceNewValues: per new number its place among base's values, the places'
  // starts, and the numbers ordered by place.
  struct Placed {
    double number;
    int row, place;
  };
  std::vector<int> place, start;
  std::vector<Placed> by_place;
  // SortPlaceNumbers: per number its bucket, the buckets' counts and the numbers
  // dealt into them.
  std::vector<int> bucket, bucket_count;
  std::vector<Placed> dealt;
};

// Each of the eight counts x summed with the counts before it, and carry (the sum
// of the counts before them, in every lane) added: sums within each half, the
// lower half's total added to the upper.
__attribute__((target("avx2"), always_inline)) inline __m256i RunningSumsOfEight(__m256i x,
                                                                               __m256i carry) {
  __m256i sums = _mm256_add_epi32(x, _mm256_slli_si256(x, 4));
  sums = _mm256_add_epi32(sums, _mm256_slli_si256(sums, 8));
  const __m256i lower = _mm256_shuffle_epi32(_mm256_permute2x128_si256(sums, sums, 0x08), 0xff);
  return _mm256_add_epi32(_mm256_add_epi32(sums, lower), carry);
}

// moved[a] = a + counts[0] + ... + counts[a] for a < n, clearing the counts, eight at
// a time.
__attribute__((target("avx2"))) void MovedRanksOfCountsAvx2(int *counts, int n, int *moved) {
  __m256i carry = _mm256_setzero_si256(), index = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i last = _mm256_set1_epi32(7), eight = _mm256_set1_epi32(8);
  int a = 0;
  for (; a + 8 <= n; a += 8) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(counts + a));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(counts + a), _mm256_setzero_si256());
    const __m256i sums = RunningSumsOfEight(x, carry);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(moved + a), _mm256_add_epi32(sums, index));
    carry = _mm256_permutevar8x32_epi32(sums, last);
    index = _mm256_add_epi32(index, eight);
  }
  for (int running = _mm256_cvtsi256_si32(carry); a < n; a++) {
    running += counts[a];
    counts[a] = 0;
    moved[a] = a + running;
  }
}

// MovedRanksOfCountsAvx2 where AVX2 is there, one by one elsewhere.
void MovedRanksOfCounts(int *counts, int n, int *moved) {
  if (n >= 16 && __builtin_cpu_supports("avx2")) {
    MovedRanksOfCountsAvx2(counts, n, moved);
    return;
  }
  for (int a = 0, running = 0; a < n; a++) {
    running += counts[a];
    counts[a] = 0;
    moved[a] = a + running;
  }
}

// The values added numbers are placed among: a column of base's, U values
// ascending, and whether their cuts all fall inside; or with kept_below, the U
// values kept of the column's n_values, value a the kept_below[a]-th of them (the
// count of those kept below it).
struct PlacedAmong {
  const double *values;
  int U;
  bool cuts_inside;
  const int *kept_below;
  int n_values;
};

PlacedAmong ColumnOfBase(const DTColumns *base, int j) {
  return {base->values + base->first_value[j], base->n_distinct[j], base->cuts_inside[j] != 0,
          nullptr, base->n_distinct[j]};
}

// Whether the cuts of a column's `distinct` values w, whose values other than the
// new ones (number, rank) all keep their cuts inside, all fall inside: only the
// pairs around a new value are new.
bool NewValuesCutInside(const double *w, int distinct,
                        const std::vector<std::pair<double, int>> &new_values) {
  bool cuts_inside = true;
  for (size_t k = 0; k < new_values.size() && cuts_inside; k++) {
    const int r = new_values[k].second;
    cuts_inside = CutInsideBelow(w[r]) && (r == 0 || CutInsideBetween(w[r - 1], w[r])) &&
                  (r + 1 == distinct || CutInsideBetween(w[r], w[r + 1]));
  }
  return cuts_inside;
}

// FinishPlacement's counts of new values per rank of base, all 0 between calls:
// the thread's, kept from call to call.
thread_local std::vector<int> placement_counts;

// The end of a placement among `among` whose new values (number, rank here; ranks
// ascending) are known: appends the column's values to `values`, sets moved[r] to
// the rank here of among's rank r (moved[U] the NaN rank) and *inside where
// among's cuts all fall inside. Returns the count of values.
int FinishPlacement(const PlacedAmong &among, const PlacementScratch &s, ValueBlock *values,
                    int *moved, signed char *inside) {
  const int U = among.U;
  const double *old_values = among.values;
  double *w = values->data + values->size;
  const int fresh = static_cast<int>(s.new_values.size());
  // Base's value of rank a moves up by the count of new values below it: the k-th
  // new value, of rank r here, lies just below base's value of rank r - k. Counted
  // per rank of base and summed along them, then every value written at its rank
  // here, without a branch on where the new values fall (a merge run by run
  // mispredicts the end of almost every run).
  GrowTo(&placement_counts, static_cast<long>(U) + 1);
  int *counts = placement_counts.data();
  for (int k = 0; k < fresh; k++) counts[s.new_values[k].second - k]++;
  MovedRanksOfCounts(counts, U + 1, moved);
  if (among.kept_below) {
    // A value dropped lands where the next one kept does (or the next new value, or
    // just past the column), and is written over: no branch on which are kept.
    const int *kept_below = among.kept_below;
#pragma GCC unroll 4
    for (int a = 0; a < among.n_values; a++) w[moved[kept_below[a]]] = old_values[a];
  } else {
#pragma GCC unroll 4
    for (int a = 0; a < U; a++) w[moved[a]] = old_values[a];
  }
  for (int k = 0; k < fresh; k++) w[s.new_values[k].second] = s.new_values[k].first;
  values->size += U + fresh;
  const int distinct = U + fresh;
  if (among.cuts_inside) *inside = NewValuesCutInside(w, distinct, s.new_values) ? 1 : 0;
  return distinct;
}

// Column j of an index of base's instances and added rows: `added` holds added
// rows' numbers (no NaN) as (number, added row), among them every one that is not
// one of base's values. Sorts them, appends the column's values (base's and the
// new ones, ascending; equal numbers one value) to `values`, sets moved[r] to the
// rank here of base's rank r (moved[U] the NaN rank) and inside[j] where base's
// cuts all fall inside, and calls known(t, r) for an added row holding base's value
// of rank r, placed(t, r) for one holding a new value of rank r here. Returns the
// count of values.
template <typename Known, typename Placed>
int PlaceAddedValues(const DTColumns *base, int j, std::pair<double, int> *added, int m,
                     PlacementScratch *s, ValueBlock *values, int *moved,
                     signed char *inside, Known known, Placed placed) {
  const int U = base->n_distinct[j];
  const double *old_values = base->values + base->first_value[j];
  std::sort(added, added + m,
            [](const std::pair<double, int> &a, const std::pair<double, int> &b) {
              return a.first < b.first;
            });
  // The new values among base's.
  s->new_values.clear();
  int fresh = 0, at = 0;
  for (int b = 0; b < m; b++) {
    const double v = added[b].first;
    while (at < U && old_values[at] < v) at++;
    if (at < U && old_values[at] == v) {
      known(added[b].second, at);
      continue;
    }
    if (b == 0 || added[b - 1].first != v) {
      fresh++;
      s->new_values.emplace_back();
      s->new_values.back().first = v;
      s->new_values.back().second = at + fresh - 1;
    }
    placed(added[b].second, at + fresh - 1);
  }
  return FinishPlacement(ColumnOfBase(base, j), *s, values, moved, inside + j);
}

// The place of v (a number, not NaN) among the U ascending values: how many of
// them lie below it. Without branches on the values, which a sweep of unrelated
// numbers would mispredict half the time.
inline int PlaceAmong(const double *values, int U, double v) {
  if (U == 0) return 0;
  const double *at = values;
  for (int length = U; length > 1;) {
    const int half = length >> 1;
    at = at[half] < v ? at + half : at;
    length -= half;
  }
  return static_cast<int>(at - values) + (*at < v);
}

// A search left for later: added row t's number v, to be placed among the
// `length` (at least 1) values from `low` on.
struct PendingPlace {
  double v;
  int t, low, length;
};

// Lanes of PlaceAmongMany: searches run side by side.
constexpr int kPlaceLanes = 8;

// place[k] = low + PlaceAmong(values + low, length, v) of each of the m (at most
// kPlaceLanes) pending searches, their steps interleaved: each step of a search
// waits for its read, and the reads of the others fill the wait. A search whose
// length is down to 1 steps by half 0, which leaves it where it is.
inline void PlaceAmongMany(const double *values, const PendingPlace *pending, int m, int *place) {
  const double *at[kPlaceLanes];
  int length[kPlaceLanes];
  double v[kPlaceLanes];
  int longest = 1;
  for (int l = 0; l < kPlaceLanes; l++) {
    const PendingPlace &p = pending[l < m ? l : 0];
    at[l] = values + p.low;
    length[l] = p.length;
    v[l] = p.v;
    longest = std::max(longest, p.length);
  }
  for (; longest > 1; longest -= longest >> 1)
    for (int l = 0; l < kPlaceLanes; l++) {
      const int half = length[l] >> 1;
      at[l] = at[l][half] < v[l] ? at[l] + half : at[l];
      length[l] -= half;
    }
  for (int l = 0; l < m; l++) place[l] = static_cast<int>(at[l] - values) + (*at[l] < v[l]);
}

// StartsOfCounts from place a on, after the counts before it summed to `sum`.
void StartsOfCountsFrom(int *counts, int a, int n, int sum, int *start, bool clear) {
  for (; a < n; a++) {
    start[a] = sum;
    sum += counts[a];
    if (clear) counts[a] = 0;
  }
}

// StartsOfCounts eight at a time.
__attribute__((target("avx2"))) void StartsOfCountsAvx2(int *counts, int n, int *start,
                                                        bool clear) {
  __m256i carry = _mm256_setzero_si256();
  const __m256i last = _mm256_set1_epi32(7);
  int a = 0;
  for (; a + 8 <= n; a += 8) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(counts + a));
    if (clear) _mm256_storeu_si256(reinterpret_cast<__m256i *>(counts + a), _mm256_setzero_si256());
    const __m256i sums = RunningSumsOfEight(x, carry);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(start + a), _mm256_sub_epi32(sums, x));
    carry = _mm256_permutevar8x32_epi32(sums, last);
  }
  StartsOfCountsFrom(counts, a, n, _mm256_cvtsi256_si32(carry), start, clear);
}

// start[a] = counts[0] + ... + counts[a - 1] for a < n, eight at a time where AVX2
// is there and there are many; with clear, the counts are left 0.
inline void StartsOfCounts(int *counts, int n, int *start, bool clear = false) {
  if (n >= 16 && __builtin_cpu_supports("avx2"))
    StartsOfCountsAvx2(counts, n, start, clear);
  else
    StartsOfCountsFrom(counts, 0, n, 0, start, clear);
}

// Below this many numbers a place's numbers are sorted as they are.
constexpr int kBucketSortMinimum = 16;

// count[a] += count[0] + ... + count[a - 1] for a < n, in place, eight at a time:
// the running sums of a bucket sort's counts, whose one-by-one chain waits on
// each sum in turn.
__attribute__((target("avx2"))) void RunningSumsInPlaceAvx2(int *count, int n) {
  __m256i carry = _mm256_setzero_si256();
  const __m256i last = _mm256_set1_epi32(7);
  int a = 0;
  for (; a + 8 <= n; a += 8) {
    const __m256i sums = RunningSumsOfEight(
        _mm256_loadu_si256(reinterpret_cast<const __m256i *>(count + a)), carry);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(count + a), sums);
    carry = _mm256_permutevar8x32_epi32(sums, last);
  }
  for (int running = _mm256_cvtsi256_si32(carry); a < n; a++) {
    running += count[a];
    count[a] = running;
  }
}

// The most numbers SortPlaceNumbersByRanks takes: its compares grow as the
// square of the count, the buckets' work only as the count.
constexpr int kRankSortMost = 48;

// SortPlaceNumbersWithin for a few numbers (m <= kRankSortMost, none NaN) by their
// ranks: each number's place in the order is the count of those below it and of
// the equal ones before it, counted for eight numbers at once against one number
// after another, and the numbers are written at their places. No test of the
// sort's depends on the numbers (the buckets' insertion mispredicts on one in
// several numbers), and this is the order of any stable sort: the same order.
__attribute__((target("avx512f"))) void SortPlaceNumbersByRanks(PlacementScratch::Placed *first,
                                                                int m, PlacementScratch *s) {
  alignas(64) double number[kRankSortMost + 8];
  alignas(64) long long place[kRankSortMost + 8];
  GrowTo(&s->dealt, m);
  PlacementScratch::Placed *copy = s->dealt.data();
  for (int k = 0; k < m; k++) {
    copy[k] = first[k];
    number[k] = first[k].number;
  }
  for (int k = m; k < m + 8; k++) number[k] = 0.0;
  const __m512i lane = _mm512_setr_epi64(0, 1, 2, 3, 4, 5, 6, 7), one = _mm512_set1_epi64(1);
  for (int b = 0; b < m; b += 8) {
    const __m512d x = _mm512_load_pd(number + b);
    __m512i below = _mm512_setzero_si512();
    // Numbers before the eight: below or equal. Numbers after them: below. Among
    // them: below, or equal and before.
    for (int k = 0; k < b; k++)
      below = _mm512_mask_add_epi64(
          below, _mm512_cmp_pd_mask(_mm512_set1_pd(number[k]), x, _CMP_LE_OQ), below, one);
    const __m512i at = _mm512_add_epi64(lane, _mm512_set1_epi64(b));
    for (int k = b; k < b + 8 && k < m; k++) {
      const __m512d y = _mm512_set1_pd(number[k]);
      const __mmask8 before = _mm512_cmp_epi64_mask(_mm512_set1_epi64(k), at, _MM_CMPINT_LT);
      const __mmask8 counted = _mm512_cmp_pd_mask(y, x, _CMP_LT_OQ) |
                               (_mm512_cmp_pd_mask(y, x, _CMP_EQ_OQ) & before);
      below = _mm512_mask_add_epi64(below, counted, below, one);
    }
    for (int k = b + 8; k < m; k++)
      below = _mm512_mask_add_epi64(
          below, _mm512_cmp_pd_mask(_mm512_set1_pd(number[k]), x, _CMP_LT_OQ), below, one);
    _mm512_store_si512(place + b, below);
  }
  for (int k = 0; k < m; k++) first[place[k]] = copy[k];
}

// Sorts the numbers of one place ascending. Many of them are dealt into buckets,
// extension_buckets_per_number a number, by their share of the span from the least
// to the greatest (a rounded share never falls as the number grows, so no bucket
// holds a number above one of a later bucket's) and then put in order by insertion,
// which moves each number only past the others of its bucket: seldom any where the
// numbers spread evenly, as interpolated ones do. Equal numbers share a bucket and
// keep their order: the order is the same whatever the count of buckets. A span or
// scale that is not finite (infinities, a span too small to divide by) takes the
// sort. The numbers lie from low to high (both among them where there are
// kBucketSortMinimum or more).
void SortPlaceNumbersWithin(PlacementScratch::Placed *first, PlacementScratch::Placed *last,
                            double low, double high, PlacementScratch *s) {
  const auto below = [](const PlacementScratch::Placed &x, const PlacementScratch::Placed &y) {
    return x.number < y.number;
  };
  const int m = static_cast<int>(last - first);
  // Buckets: with several a number, few share one, and the insertion's test whether
  // a number moves back seldom says yes (a test that follows no pattern costs more
  // than the counts).
  const int buckets = m * extension_buckets_per_number;
  const double span = high - low, scale = buckets / span;
  const bool by_buckets =
      m >= kBucketSortMinimum && span > 0.0 && std::isfinite(span) && std::isfinite(scale);
  // Few numbers by their ranks, where the sort would be stable too (its insertion
  // below seventeen numbers).
  static const bool ranks = __builtin_cpu_supports("avx512f");
  if (extension_sorts_few_by_ranks && ranks && m <= kRankSortMost && (by_buckets || m <= 16)) {
    SortPlaceNumbersByRanks(first, m, s);
    return;
  }
  if (!by_buckets) {
    std::sort(first, last, below);
    return;
  }
  GrowTo(&s->bucket, m);
  // Cleared by a block fill: the vector's own fill goes a count at a time.
  GrowTo(&s->bucket_count, static_cast<long>(buckets) + 1);
  GrowTo(&s->dealt, m);
  int *bucket = s->bucket.data(), *count = s->bucket_count.data();
  std::memset(count, 0, sizeof(int) * (static_cast<size_t>(buckets) + 1));
  for (int k = 0; k < m; k++) {
    const int b = static_cast<int>((first[k].number - low) * scale);
    bucket[k] = b < buckets ? b : buckets - 1;
    count[bucket[k] + 1]++;
  }
  static const bool avx2 = __builtin_cpu_supports("avx2");
  const bool lanes = extension_sorts_buckets_in_lanes && avx2;
  if (lanes)
    RunningSumsInPlaceAvx2(count, buckets + 1);
  else
    for (int b = 0; b < buckets; b++) count[b + 1] += count[b];
  PlacementScratch::Placed *dealt = s->dealt.data();
  for (int k = 0; k < m; k++) dealt[count[bucket[k]]++] = first[k];
  if (lanes) {
    // A number seldom lies below the one before it (only within a shared bucket):
    // copied on, and moved back out of line when it does.
    for (int k = 0; k < m; k++) {
      const PlacementScratch::Placed e = dealt[k];
      first[k] = e;
      if (__builtin_expect(k > 0 && e.number < first[k - 1].number, 0)) {
        int at = k;
        for (; at > 0 && e.number < first[at - 1].number; at--) first[at] = first[at - 1];
        first[at] = e;
      }
    }
    return;
  }
  for (int k = 0; k < m; k++) {
    const PlacementScratch::Placed e = dealt[k];
    int at = k;
    for (; at > 0 && e.number < first[at - 1].number; at--) first[at] = first[at - 1];
    first[at] = e;
  }
}

// SortPlaceNumbersWithin the least and greatest of the numbers.
void SortPlaceNumbers(PlacementScratch::Placed *first, PlacementScratch::Placed *last,
                      PlacementScratch *s) {
  const int m = static_cast<int>(last - first);
  double low = first->number, high = low;
  if (m >= kBucketSortMinimum) {
    // Two chains, odd and even numbers: each step of one waits on the last.
    double low2 = low, high2 = high;
    const PlacementScratch::Placed *e = first + 1;
    for (; e + 1 < last; e += 2) {
      low = std::min(low, e->number);
      high = std::max(high, e->number);
      low2 = std::min(low2, e[1].number);
      high2 = std::max(high2, e[1].number);
    }
    if (e != last) {
      low = std::min(low, e->number);
      high = std::max(high, e->number);
    }
    low = std::min(low, low2);
    high = std::max(high, high2);
  }
  SortPlaceNumbersWithin(first, last, low, high, s);
}

// PlaceAddedValues for numbers that are none of base's values, each with its
// place among them (s->place, from PlaceAmong): the numbers are ordered by place
// and only those sharing a place are sorted, a few at a time, instead of sorting
// them all. Equal numbers one value, as there; the caller sends a column whose
// new numbers hold a zero by the sort (its -0 and 0 are one value there, and the
// one of them the sort puts first is kept). The same values and ranks.
template <typename Placed>
int PlaceNewValues(const PlacedAmong &among, const std::pair<double, int> *added, int m,
                   PlacementScratch *s, ValueBlock *values, int *moved,
                   signed char *inside, Placed placed) {
  const int U = among.U;
  s->new_values.clear();
  if (m > 0) {
    // Counted by place, then set in place order (the counts cleared again as the
    // places are walked). Numbers all at one place (between the two values of a
    // binary column) are taken as they come: counting them would add to one count
    // after another.
    const int a0 = s->place[0];
    bool one_place = true;
    for (int k = 1; k < m && one_place; k++) one_place = s->place[k] == a0;
    s->by_place.resize(m);
    if (one_place) {
      for (int k = 0; k < m; k++) s->by_place[k] = {added[k].first, added[k].second, a0};
    } else {
      if (!s->bump_clear) std::fill(s->bump.begin(), s->bump.end(), 0);
      if (s->bump.size() < static_cast<size_t>(U) + 1) s->bump.resize(static_cast<size_t>(U) + 1);
      s->bump_clear = false;
      for (int k = 0; k < m; k++) s->bump[s->place[k]]++;
      s->start.resize(static_cast<size_t>(U) + 1);
      StartsOfCounts(s->bump.data(), U + 1, s->start.data());
      for (int k = 0; k < m; k++) {
        const int a = s->place[k];
        s->by_place[s->start[a]++] = {added[k].first, added[k].second, a};
      }
    }
    // Each place's numbers ascending. At most m new values, set in place and cut
    // to their count.
    s->new_values.resize(m);
    int fresh = 0;
    for (int from = 0; from < m;) {
      const int a = s->by_place[from].place;
      const int to = one_place ? m : s->start[a];
      auto *first = s->by_place.data() + from, *last = s->by_place.data() + to;
      if (to - from > 1) SortPlaceNumbers(first, last, s);
      for (auto *e = first; e != last; e++) {
        if (e == first || e[-1].number != e->number) {
          fresh++;
          s->new_values[fresh - 1].first = e->number;
          s->new_values[fresh - 1].second = a + fresh - 1;
        }
        placed(e->row, a + fresh - 1);
      }
      if (!one_place) s->bump[a] = 0;
      from = to;
    }
    if (!one_place) s->bump_clear = true;
    s->new_values.resize(fresh);
  }
  return FinishPlacement(among, *s, values, moved, inside);
}

// rank[i] = moved[old_rank[i]] for i < n, eight at a time where AVX2 is there.
__attribute__((target("avx2"))) void MapRanksAvx2(const int *old_rank, int n, const int *moved,
                                                  int *rank) {
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(old_rank + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(rank + i), _mm256_i32gather_epi32(moved, r, 4));
  }
  for (; i < n; i++) rank[i] = moved[old_rank[i]];
}

// rank[i] = moved[old_rank[i]] for i < n by plain loads, four ranks read before
// their four are written (old_rank may be rank): on processors whose vector
// gather is slow (about 29 cycles for eight lanes on some), two loads and a
// store a rank cost less.
void MapRanksByLoads(const int *old_rank, int n, const int *moved, int *rank) {
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const int a = old_rank[i], b = old_rank[i + 1], c = old_rank[i + 2], d = old_rank[i + 3];
    rank[i] = moved[a];
    rank[i + 1] = moved[b];
    rank[i + 2] = moved[c];
    rank[i + 3] = moved[d];
  }
  for (; i < n; i++) rank[i] = moved[old_rank[i]];
}

void MapRanks(const int *old_rank, int n, const int *moved, int *rank) {
  if (extension_maps_ranks_by_loads) {
    MapRanksByLoads(old_rank, n, moved, rank);
    return;
  }
  if (__builtin_cpu_supports("avx2")) {
    MapRanksAvx2(old_rank, n, moved, rank);
    return;
  }
  for (int i = 0; i < n; i++) rank[i] = moved[old_rank[i]];
}

// rank[k] = moved[old_rank[held[k]]] for k < n, eight at a time where AVX2 is there.
__attribute__((target("avx2"))) void MapHeldRanksAvx2(const int *old_rank, const int *held, int n,
                                                      const int *moved, int *rank) {
  int k = 0;
  for (; k + 8 <= n; k += 8) {
    const __m256i i = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(held + k));
    const __m256i r = _mm256_i32gather_epi32(old_rank, i, 4);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(rank + k), _mm256_i32gather_epi32(moved, r, 4));
  }
  for (; k < n; k++) rank[k] = moved[old_rank[held[k]]];
}

void MapHeldRanks(const int *old_rank, const int *held, int n, const int *moved, int *rank) {
  if (extension_maps_ranks_by_loads) {
    int k = 0;
    for (; k + 4 <= n; k += 4) {
      const int a = old_rank[held[k]], b = old_rank[held[k + 1]], c = old_rank[held[k + 2]],
                d = old_rank[held[k + 3]];
      rank[k] = moved[a];
      rank[k + 1] = moved[b];
      rank[k + 2] = moved[c];
      rank[k + 3] = moved[d];
    }
    for (; k < n; k++) rank[k] = moved[old_rank[held[k]]];
    return;
  }
  if (__builtin_cpu_supports("avx2")) {
    MapHeldRanksAvx2(old_rank, held, n, moved, rank);
    return;
  }
  for (int k = 0; k < n; k++) rank[k] = moved[old_rank[held[k]]];
}

// narrow[i] = rank[i] for i < n (every rank below 65536), sixteen at a time.
__attribute__((target("avx2"))) void NarrowRankRowAvx2(const int *rank, int n,
                                                       unsigned short *narrow) {
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(rank + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(rank + i + 8));
    // The pack interleaves the two rows' halves: put back in order.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(a, b), 0xd8);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(narrow + i), packed);
  }
  for (; i < n; i++) narrow[i] = static_cast<unsigned short>(rank[i]);
}

void NarrowRankRow(const int *rank, int n, unsigned short *narrow) {
  if (__builtin_cpu_supports("avx2")) {
    NarrowRankRowAvx2(rank, n, narrow);
    return;
  }
  for (int i = 0; i < n; i++) narrow[i] = static_cast<unsigned short>(rank[i]);
}

// rank[t] = r for t < count, four at a time.
void FillRanks(int *rank, int count, int r) {
  const __m128i value = _mm_set1_epi32(r);
  int t = 0;
  for (; t + 4 <= count; t += 4) _mm_storeu_si128(reinterpret_cast<__m128i *>(rank + t), value);
  for (; t < count; t++) rank[t] = r;
}

// Base's instances' ranks of column j into `rank`, given where base's ranks moved.
// Remapped column by column even where only a few listed entries move: setting
// those through the entries writes across the whole rank block, which costs
// more than a pass over the column in cache.
void CopyBaseRanks(const DTColumns *base, int j, const int *moved, int distinct, int *rank) {
  const int n0 = base->n, U = base->n_distinct[j];
  const int *old_rank = base->rank + static_cast<long>(j) * n0;
  if (distinct == U) {
    std::copy(old_rank, old_rank + n0, rank);
    return;
  }
  // Where the new values all lie at one place k (below base's value of rank k, as
  // between the two values of a binary column), the ranks from k on (NaN's too)
  // move up by one count d: added four at a time without the table.
  int k = 0;
  while (moved[k] == k) k++;
  const int d = moved[k] - k;
  int r = k + 1;
  while (r <= U && moved[r] == r + d) r++;
  if (r <= U) {
    MapRanks(old_rank, n0, moved, rank);
    return;
  }
  const __m128i below = _mm_set1_epi32(k - 1), up = _mm_set1_epi32(d);
  int i = 0;
  for (; i + 4 <= n0; i += 4) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(old_rank + i));
    const __m128i moves = _mm_and_si128(_mm_cmpgt_epi32(x, below), up);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(rank + i), _mm_add_epi32(x, moves));
  }
  for (; i < n0; i++) rank[i] = old_rank[i] + (old_rank[i] >= k ? d : 0);
}

// The entries of an index extending base whose default ranks are set: base's
// instances list the entries they listed, at their moved ranks, and added row t
// has room for added_entries[t]. With slots_only, the entries are listed by their
// slots alone, and of base's instances only by those `held` marks (all where held
// is NULL).
void ListBaseEntries(const DTColumns *base, DTColumns *c, const int *moved_all,
                     const std::vector<long> &added_entries, const unsigned char *held,
                     bool slots_only) {
  const int n0 = base->n, n = c->n;
  ALLOCATE(c->entry_start, static_cast<long>(n) + 1);
  if (held) {
    c->entry_start[0] = 0;
    for (int i = 0; i < n0; i++)
      c->entry_start[i + 1] =
          c->entry_start[i] + (held[i] ? base->entry_start[i + 1] - base->entry_start[i] : 0);
  } else {
    std::copy(base->entry_start, base->entry_start + n0 + 1, c->entry_start);
  }
  for (int t = 0; t < n - n0; t++)
    c->entry_start[n0 + t + 1] = c->entry_start[n0 + t] + added_entries[t];
  const long total = c->entry_start[n];
  c->entry_column = c->entry_rank = nullptr;
  if (!slots_only) {
    ALLOCATE(c->entry_column, total > 0 ? total : 1);
    ALLOCATE(c->entry_rank, total > 0 ? total : 1);
  }
  ALLOCATE(c->entry_slot, total > 0 ? total : 1);
  // Every slot of base moves to one slot here: base's entries read their slot's.
  const int J = base->n_columns;
  std::vector<int> slot_here(static_cast<size_t>(base->first_value[J - 1]) + J +
                             base->n_distinct[J - 1]);
  for (int j = 0; j < base->n_columns; j++) {
    const long from = base->first_value[j] + j, to = c->first_value[j] + j;
    for (int r = 0; r <= base->n_distinct[j]; r++)
      slot_here[from + r] = static_cast<int>(to + moved_all[from + r]);
  }
  if (slots_only) {
    // Each held instance's slots in one gathering pass.
    for (int i = 0; i < n0; i++) {
      if (held && !held[i]) continue;
      const long from = base->entry_start[i];
      MapRanks(base->entry_slot + from, static_cast<int>(base->entry_start[i + 1] - from),
               slot_here.data(), c->entry_slot + c->entry_start[i]);
    }
    return;
  }
  const long listed = base->entry_start[n0];
  std::copy(base->entry_column, base->entry_column + listed, c->entry_column);
  for (long e = 0; e < listed; e++) {
    const int slot = base->entry_slot[e];
    c->entry_rank[e] = moved_all[slot];
    c->entry_slot[e] = slot_here[slot];
  }
}

// Per rank a mark where some row holds its value, all 0 between columns, and the
// marks below each rank summed: the tables of KeepHeldValues and
// HeldValuesToPlaceAmong, kept from column to column.
struct KeptMarks {
  std::vector<int> marks, below;
  // Room for n ranks: the marks, all 0.
  int *Marks(long n) {
    GrowTo(&marks, n);
    GrowTo(&below, n);
    return marks.data();
  }
};

// Column j just placed by ExtendColumns (its `distinct` values last in `values`,
// base's rank a at moved[a] here, the added rows' ranks at rank[n_held ..
// n_held + count - 1], NaN's at distinct) kept to the values that base's instances
// held[0 .. n_held - 1] and the added rows hold: the values in order, the held
// instances' ranks at rank[0 .. n_held - 1], the added rows' ranks and NaN's among
// them. A column whose cuts all fall inside keeps them so (a cut between the two
// values around a dropped one is no less than the cut below it and no greater than
// the one above, rounding being monotone); one whose cuts did not is looked at again
// (*inside -1). Returns the count of values kept.
int KeepHeldValues(const DTColumns *base, int j, const int *held, int n_held, int count,
                   int distinct, KeptMarks *keep, ValueBlock *values, const int *moved,
                   int *rank, signed char *inside) {
  const int *base_rank = base->rank + static_cast<long>(j) * base->n;
  for (int k = 0; k < n_held; k++) rank[k] = moved[base_rank[held[k]]];
  // Marks of the ranks held (NaN's too, at distinct), then per rank the count kept
  // below it: its rank among the values kept.
  int *mark = keep->Marks(distinct + 1), *kept_below = keep->below.data();
  const int n = n_held + count;
  for (int i = 0; i < n; i++) mark[rank[i]] = 1;
  StartsOfCounts(mark, distinct + 1, kept_below, true);
  const int kept = kept_below[distinct];
  // In place, ascending: every value moves down, onto a place already read. A value
  // dropped is written where the next one kept lands (or past the last), without a
  // branch on which.
  double *w = values->data + values->size - distinct;
  for (int r = 0; r < distinct; r++) w[kept_below[r]] = w[r];
  values->size -= distinct - kept;
  MapRanks(rank, n, kept_below, rank);
  if (*inside == 0) *inside = -1;
  return kept;
}

// The values of base's column j that its instances held[0 .. n_held - 1] and the
// added rows `known` (their ranks of base at rank[nb + t]) hold, for the added rows'
// new numbers (their places among base's values in `place`) to be placed among
// (keep holds the marks). The held instances' ranks among them go to rank[0 ..
// n_held - 1], the known rows' and the places are made theirs. A column whose cuts
// all fall inside keeps them so (as in KeepHeldValues).
PlacedAmong HeldValuesToPlaceAmong(const DTColumns *base, int j, const int *held, int n_held,
                                   const std::vector<int> &known, int nb,
                                   std::vector<int> &place, KeptMarks *keep, int *rank) {
  const int U = base->n_distinct[j];
  const int *base_rank = base->rank + static_cast<long>(j) * base->n;
  int *mark = keep->Marks(U + 1), *kept_below = keep->below.data();
  for (int k = 0; k < n_held; k++) {
    rank[k] = base_rank[held[k]];
    mark[rank[k]] = 1;
  }
  for (int t : known) mark[rank[nb + t]] = 1;
  StartsOfCounts(mark, U + 1, kept_below, true);
  MapRanks(rank, n_held, kept_below, rank);
  for (int t : known) rank[nb + t] = kept_below[rank[nb + t]];
  for (int &a : place) a = kept_below[a];
  return {base->values + base->first_value[j], kept_below[U], base->cuts_inside[j] != 0,
          kept_below, U};
}

// Asks for the lines of a block of memory to be brought to the cache.
inline void PrefetchBlock(const void *block, long bytes) {
  const char *at = static_cast<const char *>(block);
  for (long o = 0; o < bytes; o += 64) _mm_prefetch(at + o, _MM_HINT_T0);
}

// The tables of MergeHeldColumn, kept from column to column.
struct HeldMerge {
  // Per rank of base (NaN's too) a mark where a held instance or an added row holds
  // its value, all 0 between columns, and the marks as bits, 64 ranks a word; per
  // rank marked its rank here.
  std::vector<unsigned char> mark;
  std::vector<unsigned long long> kept;
  std::vector<int> here;
  // The added rows holding one of their ends' numbers or base's zero, and NaN.
  std::vector<int> known, nan_rows;
  // The other added rows' numbers (place unused), to be sorted.
  std::vector<PlacementScratch::Placed> fresh;
  // MergeKeptByCounts: the values kept, in order, the last of every sixteen, the
  // new values, the places of the new values among the values here (as bits), and
  // per value kept its rank here.
  std::vector<double> kept_values, block_last, new_numbers;
  std::vector<unsigned long long> holes;
  std::vector<int> kept_here;
};

// Values kept up to this many are merged with the new numbers by counts.
constexpr int kCountedMergeLimit = 2048;

// The merge of MergeHeldColumn without a turn at each new number: the `kept`
// values of base's (bits of `words` words) are packed in order; each new number
// (fresh, m of them, sorted) is counted among them, sixteen values at a time, in
// the block the last values of every sixteen point to; then every value's rank
// here follows from those counts, and the values are laid out eight at a time
// around the new ones. Writes what the walk writes: the values w, here[r] for the
// ranks kept, the new numbers' rows' ranks and s->new_values. Returns the count
// of values.
__attribute__((target("avx512f,avx512vl,popcnt"))) int MergeKeptByCounts(
    const double *old_values, const unsigned long long *kept, int words, int n_kept,
    const PlacementScratch::Placed *fresh, int m, HeldMerge *z, PlacementScratch *s, double *w,
    int *added_rank, int *here) {
  const __m512d past = _mm512_set1_pd(std::numeric_limits<double>::infinity());
  // The kept values packed, +inf after them (two blocks of sixteen: a count past
  // the last block reads a whole block of them).
  GrowTo(&z->kept_values, static_cast<long>(n_kept) + 40);
  double *packed = z->kept_values.data();
  int K = 0;
  for (int word = 0; word < words; word++)
    for (int e = 0; e < 8; e++) {
      const __mmask8 lanes = static_cast<__mmask8>(kept[word] >> (e << 3));
      const __m512d x = _mm512_maskz_loadu_pd(lanes, old_values + (word << 6) + (e << 3));
      _mm512_storeu_pd(packed + K, _mm512_maskz_compress_pd(lanes, x));
      K += __builtin_popcount(lanes);
    }
  for (int e = 0; e < 4; e++) _mm512_storeu_pd(packed + K + (e << 3), past);
  const int blocks = (K >> 4) + 1;
  GrowTo(&z->block_last, (kCountedMergeLimit >> 4) + 16);
  double *last = z->block_last.data();
  for (int b = 0; b < blocks; b++) last[b] = packed[(b << 4) + 15];
  for (int b = blocks; b < ((blocks + 7) & ~7); b++) last[b] = packed[K + 8];
  const int eights = (blocks + 7) >> 3;
  // Equal new numbers one value; one equal to a value kept takes its rank.
  GrowTo(&z->new_numbers, static_cast<long>(m) + 8);
  double *numbers = z->new_numbers.data();
  const int total_room = K + m + 64;
  GrowTo(&z->holes, (total_room >> 6) + 2);
  unsigned long long *holes = z->holes.data();
  std::fill(holes, holes + (total_room >> 6) + 2, 0ULL);
  int fresh_values = 0, taken = 0;
  for (int k = 0; k < m; k++) {
    const double v = fresh[k].number;
    if (k > 0 && fresh[k - 1].number == v) {
      added_rank[fresh[k].row] = taken;
      continue;
    }
    const __m512d x = _mm512_set1_pd(v);
    int block = 0;
    for (int e = 0; e < eights; e++)
      block += __builtin_popcount(_mm512_cmp_pd_mask(_mm512_loadu_pd(last + (e << 3)), x, _CMP_LT_OQ));
    const double *at = packed + (block << 4);
    const int below = (block << 4) +
                      __builtin_popcount(_mm512_cmp_pd_mask(_mm512_loadu_pd(at), x, _CMP_LT_OQ)) +
                      __builtin_popcount(_mm512_cmp_pd_mask(_mm512_loadu_pd(at + 8), x, _CMP_LT_OQ));
    taken = below + fresh_values;
    added_rank[fresh[k].row] = taken;
    if (below < K && packed[below] == v) continue;
    holes[taken >> 6] |= 1ULL << (taken & 63);
    numbers[fresh_values] = v;
    s->new_values[fresh_values++] = {v, taken};
  }
  s->new_values.resize(fresh_values);
  const int total = K + fresh_values;
  // The values here, eight a step: the kept ones in the lanes not holding a new one.
  int from_kept = 0, from_new = 0;
  for (int p = 0; p < total; p += 8) {
    const __mmask8 fresh_lanes = static_cast<__mmask8>(holes[p >> 6] >> (p & 63));
    const __mmask8 valid = total - p >= 8 ? 0xff : static_cast<__mmask8>((1u << (total - p)) - 1);
    const __mmask8 kept_lanes = static_cast<__mmask8>(~fresh_lanes) & valid;
    const __m512d a = _mm512_maskz_expand_pd(kept_lanes, _mm512_loadu_pd(packed + from_kept));
    const __m512d b = _mm512_mask_expand_pd(a, fresh_lanes, _mm512_loadu_pd(numbers + from_new));
    _mm512_mask_storeu_pd(w + p, valid, b);
    from_kept += __builtin_popcount(kept_lanes);
    from_new += __builtin_popcount(fresh_lanes);
  }
  // Per value kept its rank here (the places without a new value, in order), then
  // set at its rank of base.
  GrowTo(&z->kept_here, static_cast<long>(K) + 16);
  int *kept_here = z->kept_here.data();
  const __m512i sixteen = _mm512_set1_epi32(16);
  __m512i place = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  int q = 0;
  for (int p = 0; p < total; p += 16, place = _mm512_add_epi32(place, sixteen)) {
    const __mmask16 valid =
        total - p >= 16 ? 0xffff : static_cast<__mmask16>((1u << (total - p)) - 1);
    const __mmask16 lanes =
        static_cast<__mmask16>(~(holes[p >> 6] >> (p & 63))) & valid;
    _mm512_storeu_si512(kept_here + q, _mm512_maskz_compress_epi32(lanes, place));
    q += __builtin_popcount(lanes);
  }
  q = 0;
  for (int r = 0; r < (words << 6); r += 16) {
    const __mmask16 lanes = static_cast<__mmask16>(kept[r >> 6] >> (r & 63));
    _mm512_storeu_si512(here + r, _mm512_maskz_expand_epi32(lanes, _mm512_loadu_si512(kept_here + q)));
    q += __builtin_popcount(lanes);
  }
  return total;
}

// The words of bits of 64 marks each (0 or 1), the marks cleared: sixteen a step.
void MarksToBits(unsigned char *mark, int words, unsigned long long *bits) {
  const __m128i zero = _mm_setzero_si128();
  for (int word = 0; word < words; word++) {
    unsigned long long b = 0;
    for (int q = 0; q < 4; q++) {
      __m128i *at = reinterpret_cast<__m128i *>(mark + (word << 6) + (q << 4));
      const __m128i x = _mm_loadu_si128(at);
      _mm_storeu_si128(at, zero);
      const unsigned sixteen = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(x, zero)));
      b |= static_cast<unsigned long long>(sixteen) << (q << 4);
    }
    bits[word] = b;
  }
}

// Column j of ExtendDTColumnsOverHeld in one pass along its values: the values the
// held instances hold are marked among base's, the added rows' other numbers
// sorted, and the two merged, instead of searching each added number among base's
// values and then keeping the ranks held (two walks over all of base's values).
// The column's values are the distinct numbers its rows hold, ascending, the same
// by either road; only a zero has two forms, so an added zero that is neither an
// end's number nor base's is left to the searching road (false, nothing written
// but ranks that road writes again). Otherwise appends the values, writes the
// ranks and, where base's cuts all fall inside, *inside; returns true with the
// count of values in *distinct. Not inlined: in ExtendColumns its loops would
// find their pointers on the stack.
__attribute__((noinline)) bool MergeHeldColumn(const DTColumns *base, int j, const int *held,
                                               int n_held, const double *column, int count,
                                               const int *from, const int *to, HeldMerge *z,
                                               PlacementScratch *s, ValueBlock *values, int *rank,
                                               signed char *inside, int *distinct) {
  const int U = base->n_distinct[j];
  const double *old_values = base->values + base->first_value[j];
  const int *base_rank = base->rank + static_cast<long>(j) * base->n;
  const int words = (U >> 6) + 1;
  GrowTo(&z->mark, static_cast<long>(words) << 6);
  GrowTo(&z->kept, words);
  unsigned char *mark = z->mark.data();
  int *added_rank = rank + n_held;
  // Room for every added row in each list, written by count: no test of room a row.
  GrowTo(&z->known, count);
  GrowTo(&z->nan_rows, count);
  GrowTo(&z->fresh, count);
  int *known = z->known.data(), *nan_rows = z->nan_rows.data();
  PlacementScratch::Placed *fresh = z->fresh.data();
  int n_known = 0, n_nan = 0, m = 0;
  for (int t = 0; t < count; t++) {
    const double v = column[t];
    // A row on an end holds that end's number: no place to find (as the search).
    int r = base_rank[from[t]];
    if (!(r < U && v == old_values[r])) r = base_rank[to[t]];
    if (!(r < U && v == old_values[r])) {
      if (std::isnan(v)) {
        nan_rows[n_nan++] = t;
        continue;
      }
      if (v != 0.0) {
        fresh[m++] = {v, t, 0};
        continue;
      }
      r = PlaceAmong(old_values, U, v);
      if (!(r < U && old_values[r] == v)) {
        std::fill(mark, mark + U + 1, 0);
        return false;
      }
    }
    added_rank[t] = r;
    mark[r] = 1;
    known[n_known++] = t;
  }
  // The held instances' ranks are read again once their ranks here are known,
  // rather than kept: a store fewer a held instance. Four read before their four
  // marks are stored: a loop of one a turn spends as much on its count and its
  // turn as on the marks.
  int k = 0;
  for (; k + 4 <= n_held; k += 4) {
    const int a = base_rank[held[k]], b = base_rank[held[k + 1]], c = base_rank[held[k + 2]],
              d = base_rank[held[k + 3]];
    mark[a] = 1;
    mark[b] = 1;
    mark[c] = 1;
    mark[d] = 1;
  }
  for (; k < n_held; k++) mark[base_rank[held[k]]] = 1;
  unsigned long long *kept = z->kept.data();
  MarksToBits(mark, words, kept);
  // NaN's mark (rank U, the last) is not walked: its rank here is the count of values.
  kept[U >> 6] &= ~(1ULL << (U & 63));
  if (m > 1) SortPlaceNumbers(fresh, fresh + m, s);
  // Base's values held, in order, with the new numbers merged in: an equal number
  // takes the value's rank, equal new numbers one rank.
  GrowTo(&z->here, (static_cast<long>(words) << 6) + 16);
  int *here = z->here.data();
  double *w = values->data + values->size;
  s->new_values.resize(m);
  static const bool lanes = __builtin_cpu_supports("avx512f") &&
                            __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("popcnt");
  // Once the column's out values are laid down from w on: every row's rank here.
  // Taken by value: taken by reference, base_rank, held and the rest would be kept
  // on the stack, and the loops above read again after each store through mark
  // (a char pointer may point at anything), at several times their cost.
  const auto close_column = [=](int out) {
    here[U] = out;
    MapHeldRanks(base_rank, held, n_held, here, rank);
    for (int q = 0; q < n_known; q++) added_rank[known[q]] = here[added_rank[known[q]]];
    for (int q = 0; q < n_nan; q++) added_rank[nan_rows[q]] = out;
    values->size += out;
    if (base->cuts_inside[j]) *inside = NewValuesCutInside(w, out, s->new_values) ? 1 : 0;
    *distinct = out;
    return true;
  };
  // The count of values kept only where the counts' road may take them (a library
  // call a word where the build has no popcnt).
  if (lanes && extension_merges_held_by_counts) {
    int n_kept = 0;
    for (int word = 0; word < words; word++) n_kept += __builtin_popcountll(kept[word]);
    if (n_kept <= kCountedMergeLimit)
      return close_column(MergeKeptByCounts(old_values, kept, words, n_kept, fresh, m, z, s, w,
                                            added_rank, here));
  }
  int out = 0, fresh_values = 0;
  k = 0;
  const auto take = [&]() {
    const PlacementScratch::Placed &e = fresh[k];
    if (k > 0 && fresh[k - 1].number == e.number) {
      added_rank[e.row] = out - 1;
      return;
    }
    w[out] = e.number;
    s->new_values[fresh_values++] = {e.number, out};
    added_rank[e.row] = out++;
  };
  // The next new number, or +inf past the last (a value +inf then looks again, and
  // finds none).
  constexpr double kPast = std::numeric_limits<double>::infinity();
  double next = m > 0 ? fresh[0].number : kPast;
  for (int word = 0; word < words; word++) {
    unsigned long long bits = kept[word];
    while (bits) {
      const int r = (word << 6) + __builtin_ctzll(bits);
      bits &= bits - 1;
      const double x = old_values[r];
      if (next <= x) {
        for (; k < m && fresh[k].number < x; k++) take();
        for (; k < m && fresh[k].number == x; k++) added_rank[fresh[k].row] = out;
        next = k < m ? fresh[k].number : kPast;
      }
      w[out] = x;
      here[r] = out++;
    }
  }
  for (; k < m; k++) take();
  s->new_values.resize(fresh_values);
  return close_column(out);
}

// ExtendDTColumns; with from and to (ExtendDTColumnsBetween's ends), an added
// number that lies between the values of its two ends is searched for only
// among the values from one to the other. With n_held not negative (base without
// entries), ExtendDTColumnsOverHeld: base's instances held[0 .. n_held - 1] alone.
DTColumns *ExtendColumns(const DTColumns *base, double *const *rows, int count, const int *from,
                         const int *to, const int *held = nullptr, int n_held = -1) {
  const int n0 = base->n, n_columns = base->n_columns;
  // The added rows' first instance here.
  const bool over_held = n_held >= 0;
  const int nb = over_held ? n_held : n0, n = nb + count;
  if (static_cast<long>(n_columns) * n > kColumnRankLimit) return nullptr;
  DTColumns *c = NewExtendedRecord(base, n);
  // Over held instances a column keeps at most n values, about half of base's on a
  // bootstrap sample: room for that many, not base's, keeps the block's pages (and
  // a thread's heap, where every tree of a forest grows one) to what is written. A
  // column placed among all base's values before its held ones are kept takes its
  // U and count at most for the while.
  ValueBlock values;
  if (over_held) {
    long room = 0;
    int widest = 0;
    for (int j = 0; j < n_columns; j++) {
      room += std::min(base->n_distinct[j] + count, n);
      widest = std::max(widest, base->n_distinct[j]);
    }
    ALLOCATE(c->values, room + widest + count + 1);
    values = {c->values, 0};
  } else {
    values = AllocateValues(base, static_cast<long>(n_columns) * count, c);
  }
  std::vector<std::pair<double, int>> added;
  PlacementScratch scratch;
  std::vector<int> known;  // added rows holding one of base's values
  std::vector<int> nan_rows;  // and NaN
  std::vector<PendingPlace> pending(static_cast<size_t>(count));  // rows to search for
  std::vector<int> places(static_cast<size_t>(count));  // and their places
  std::vector<signed char> inside(n_columns, -1);  // cuts_inside where known here
  KeptMarks keep;  // with held
  HeldMerge merge;  // with held
  // The added rows' entries off the default ranks, column by column as each column
  // is ranked (while its ranks are in the cache), and their count per added row.
  const bool listing = base->default_rank != nullptr;
  // Per slot of base (column j's ranks 0 .. U at first_value[j] + j): its rank here.
  // Every slot is set as its column is placed: not cleared first. Only the entries
  // read them once every column is placed; without them one column's slots at a
  // time, the same few lines from column to column, rather than a block as large
  // as the ranks written afresh.
  int widest = 0;
  for (int j = 0; j < n_columns; j++) widest = std::max(widest, base->n_distinct[j]);
  std::unique_ptr<int[]> moved_all(
      new int[listing ? static_cast<size_t>(base->first_value[n_columns - 1]) + n_columns +
                            base->n_distinct[n_columns - 1]
                      : static_cast<size_t>(widest) + 1]);
  std::vector<long> added_entries(listing ? count : 0, 0L);
  std::vector<std::pair<int, int>> listed_added;  // (added row, rank), columns in turn
  std::vector<long> column_end(listing ? n_columns : 0, 0L);
  // The added rows column by column, read in order below; copied a band of rows at
  // a time, whose lines stay in the cache from one column to the next.
  // Every entry is written before it is read: the block is not cleared first.
  std::unique_ptr<double[]> columns(new double[static_cast<size_t>(n_columns) * count + 1]);
  constexpr int kBand = 64;
  for (int from = 0; from < count; from += kBand) {
    const int to = std::min(count, from + kBand);
    for (int j = 0; j < n_columns; j++) {
      const int feature = c->feature_of[j];
      double *column = columns.get() + static_cast<size_t>(j) * count;
      for (int t = from; t < to; t++) column[t] = rows[t][feature];
    }
  }
  // An index over held instances is read by one tree, which gathers a node's
  // ranks column after column: a 16-bit copy halves the bytes those gathers pull
  // through the cache (every rank, NaN's too, is at most n). Each column is copied
  // as the next is placed, while its ranks are still in the cache.
  unsigned short *narrow = nullptr;
  if (over_held && extension_over_held_narrow_ranks && n <= 0xffff)
    ALLOCATE(narrow, static_cast<long>(n_columns) * n);
  for (int j = 0; j < n_columns; j++) {
    const int U = base->n_distinct[j];
    const double *old_values = base->values + base->first_value[j];
    const double *column = columns.get() + static_cast<size_t>(j) * count;
    int *rank = c->rank + static_cast<long>(j) * n;
    if (narrow && j > 0)
      NarrowRankRow(rank - n, n, narrow + static_cast<long>(j - 1) * n);
    // The next column's ranks and values of base, which its ends' checks and
    // searches read out of order (no prefetcher foresees them): asked for while
    // this column is placed.
    if (j + 1 < n_columns) {
      PrefetchBlock(base->rank + static_cast<long>(j + 1) * n0, sizeof(int) * n0);
      PrefetchBlock(base->values + base->first_value[j + 1],
                    sizeof(double) * base->n_distinct[j + 1]);
    }
    if (over_held && from && extension_merges_held_values && !extension_sorts_values) {
      c->first_value[j] = values.size;
      if (MergeHeldColumn(base, j, held, n_held, column, count, from, to, &merge, &scratch, &values,
                          rank, &inside[j], &c->n_distinct[j]))
        continue;
    }
    // Each added number is one of base's values (its place there, for now) or a new
    // one. Each is placed among base's values by a search; only the new numbers that
    // share a place are sorted (a new zero sends the column to the sort). The sort
    // road: among a few values a search tells which (and only the new numbers are
    // sorted); among many, the numbers are sorted and walked along base's values.
    // At most one new number an added row: set in place and counted.
    if (added.size() < static_cast<size_t>(count)) added.resize(count);
    int n_added = 0;
    known.clear();
    nan_rows.clear();
    bool sorted_road = extension_sorts_values;
    if (!sorted_road) {
      scratch.place.clear();
      const int *base_rank = from ? base->rank + static_cast<long>(j) * n0 : nullptr;
      // The searches wait for the rows' checks and run several at once (their places
      // then taken in row order, as one by one).
      int n_pending = 0;
      for (int t = 0; t < count; t++) {
        const double v = column[t];
        int low = 0, high = U;
        if (base_rank) {
          // A row on an end (the ends holding one number, or a gap of 0) holds that
          // end's number: no search. Otherwise a number strictly between the ends'
          // lies among the values between them.
          const int a = base_rank[from[t]], b = base_rank[to[t]];
          if (a < U && v == old_values[a]) {
            rank[nb + t] = a;
            known.push_back(t);
            continue;
          }
          if (b < U && v == old_values[b]) {
            rank[nb + t] = b;
            known.push_back(t);
            continue;
          }
          const int l = std::min(a, b), h = std::max(a, b);
          if (h < U && old_values[l] < v && v < old_values[h]) {
            // Between two neighbours, no value lies between: searched among the
            // lower one alone, which lies below v, it places v just above it.
            low = h == l + 1 ? l : l + 1;
            high = h;
          }
        }
        if (std::isnan(v)) {
          nan_rows.push_back(t);
          continue;
        }
        pending[n_pending++] = {v, t, low, high - low};
      }
      if (U == 0)
        std::fill(places.begin(), places.begin() + n_pending, 0);
      else
        for (int p = 0; p < n_pending; p += kPlaceLanes)
          PlaceAmongMany(old_values, pending.data() + p, std::min(kPlaceLanes, n_pending - p),
                         places.data() + p);
      for (int p = 0; p < n_pending; p++) {
        const double v = pending[p].v;
        const int t = pending[p].t, at = places[p];
        if (at < U && old_values[at] == v) {
          rank[nb + t] = at;
          known.push_back(t);
          continue;
        }
        if (v == 0.0) {
          sorted_road = true;
          break;
        }
        added[n_added].first = v;
        added[n_added++].second = t;
        scratch.place.push_back(at);
      }
      if (sorted_road) {
        n_added = 0;
        known.clear();
        nan_rows.clear();
      }
    }
    if (sorted_road) {
      const bool search = U <= 64;
      for (int t = 0; t < count; t++) {
        const double v = column[t];
        if (std::isnan(v)) {
          nan_rows.push_back(t);
          continue;
        }
        if (search) {
          const int at =
              static_cast<int>(std::lower_bound(old_values, old_values + U, v) - old_values);
          if (at < U && old_values[at] == v) {
            rank[nb + t] = at;
            known.push_back(t);
            continue;
          }
        }
        added[n_added].first = v;
        added[n_added++].second = t;
      }
    }
    // With held, searched: placed among the values kept alone (HeldValuesToPlaceAmong), the
    // ranks of the held instances and the rows holding base's values as theirs.
    PlacedAmong column_among = ColumnOfBase(base, j);
    if (over_held && !sorted_road)
      column_among =
          HeldValuesToPlaceAmong(base, j, held, n_held, known, nb, scratch.place, &keep, rank);
    const int U_here = column_among.U;
    c->first_value[j] = values.size;
    int *moved = moved_all.get() + (listing ? base->first_value[j] + j : 0);
    auto placed = [&](int t, int r) { rank[nb + t] = r; };
    const int distinct =
        sorted_road ? PlaceAddedValues(
                          base, j, added.data(), n_added, &scratch, &values, moved, inside.data(),
                          [&](int t, int r) {
                            rank[nb + t] = r;
                            known.push_back(t);
                          },
                          placed)
                    : PlaceNewValues(column_among, added.data(), n_added, &scratch, &values, moved,
                                     inside.data() + j, placed);
    c->n_distinct[j] = distinct;
    for (int t : nan_rows) rank[nb + t] = distinct;
    if (distinct != U_here)
      for (int t : known) rank[nb + t] = moved[rank[nb + t]];
    if (over_held && !sorted_road) {
      if (distinct != U_here) MapRanks(rank, n_held, moved, rank);
      continue;
    }
    if (over_held) {
      c->n_distinct[j] = KeepHeldValues(base, j, held, n_held, count, distinct, &keep, &values,
                                        moved, rank, &inside[j]);
      continue;
    }
    CopyBaseRanks(base, j, moved, distinct, rank);
    if (listing) {
      const int default_rank = moved[base->default_rank[j]];
      for (int t = 0; t < count; t++)
        if (rank[nb + t] != default_rank) {
          added_entries[t]++;
          listed_added.push_back({t, rank[nb + t]});
        }
      column_end[j] = static_cast<long>(listed_added.size());
    }
  }
  FinishValuesWithoutEntries(c, inside.data());
  if (narrow) {
    const long last = static_cast<long>(n_columns - 1) * n;
    NarrowRankRow(c->rank + last, n, narrow + last);
    c->narrow_rank = narrow;
  }
  if (base->default_rank == nullptr) return c;
  // Base's default ranks stay the defaults (moved with their values): base's
  // instances list the entries they listed, the added ones every entry off them.
  ALLOCATE(c->default_rank, n_columns);
  for (int j = 0; j < n_columns; j++)
    c->default_rank[j] = moved_all[base->first_value[j] + j + base->default_rank[j]];
  ListBaseEntries(base, c, moved_all.get(), added_entries, nullptr, false);
  std::vector<long> next(c->entry_start + n0, c->entry_start + n);
  for (int j = 0, e = 0; j < n_columns; j++)
    for (; e < column_end[j]; e++) {
      const int t = listed_added[e].first, r = listed_added[e].second;
      c->entry_column[next[t]] = j;
      c->entry_slot[next[t]] = static_cast<int>(c->first_value[j] + j + r);
      c->entry_rank[next[t]++] = r;
    }
  SetEntryTables(c);
  return c;
}

// The tables of ExtendDTColumnsBetween, kept by each thread from call to call.
struct BetweenScratch {
  using ColumnCell = DTColumnCell;
  std::vector<DTAddedCell> cells;
  std::vector<long> cell_start;
  std::vector<int> column_start, next, moved_all;
  std::vector<ColumnCell> by_column;
  // The slots of the rows' cells in their order, and per row the place of its next.
  std::vector<int> row_slots;
  std::vector<long> row_at;
  std::vector<std::pair<double, int>> added;
  PlacementScratch scratch;
};

// The thread's tables of ExtendDTColumnsBetween.
thread_local BetweenScratch between_scratch;

// A read cell's rank while its column is placed: base's rank b of its number as
// -3 - b (NaN's U), a new number's rank r here as kPlacedCell + r, apart from a
// kept cell's rank (base's, not negative) and kDTReadRank.
constexpr int kPlacedCell = std::numeric_limits<int>::min();

// CutsInsideAlong four values and four pairs at a time.
__attribute__((target("avx2"))) bool CutsInsideAlongAvx2(const double *w, int from, int to) {
  const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
  const __m256d largest = _mm256_set1_pd(1e307), tenth = _mm256_set1_pd(0.1);
  const __m256d half = _mm256_set1_pd(0.5);
  __m256d inside = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
  int r = from;
  for (; r + 4 <= to; r += 4) {
    const __m256d x = _mm256_loadu_pd(w + r);
    inside = _mm256_and_pd(inside, _mm256_cmp_pd(_mm256_and_pd(x, magnitude), largest, _CMP_LE_OQ));
    inside = _mm256_and_pd(inside, _mm256_cmp_pd(_mm256_sub_pd(x, tenth), x, _CMP_LT_OQ));
  }
  bool cuts_inside = _mm256_movemask_pd(inside) == 15;
  for (; r < to; r++) cuts_inside &= CutInsideBelow(w[r]);
  inside = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
  for (r = from + 1; r + 4 <= to; r += 4) {
    const __m256d a = _mm256_loadu_pd(w + r - 1), b = _mm256_loadu_pd(w + r);
    const __m256d middle = _mm256_mul_pd(_mm256_add_pd(a, b), half);
    inside = _mm256_and_pd(inside, _mm256_cmp_pd(a, middle, _CMP_LE_OQ));
    inside = _mm256_and_pd(inside, _mm256_cmp_pd(middle, b, _CMP_LT_OQ));
  }
  cuts_inside &= _mm256_movemask_pd(inside) == 15;
  for (; r < to; r++) cuts_inside &= CutInsideBetween(w[r - 1], w[r]);
  return cuts_inside;
}

// Whether the cut below every value w[from .. to - 1] and between every two of
// them falls inside (the cuts_inside rule along a run of a column's values),
// every one tested: four at a time where AVX2 is there.
bool CutsInsideAlong(const double *w, int from, int to) {
  if (__builtin_cpu_supports("avx2")) return CutsInsideAlongAvx2(w, from, to);
  bool cuts_inside = true;
  for (int r = from; r < to; r++)
    cuts_inside &= CutInsideBelow(w[r]) && (r == from || CutInsideBetween(w[r - 1], w[r]));
  return cuts_inside;
}

// What PlaceCellsInOnePass's walk over a column's cells finds: the count of new
// numbers (listed in its `fresh`), their least and greatest, and their least and
// greatest places.
struct CellWalk {
  int n_fresh, low_place, high_place;
  double low, high;
  int walked;  // WalkTwoValuedCellsAvx2: the cells walked, the rest left one by one
};

// PlaceCellsInOnePass's walk over the m cells of a column of two values v0 < v1
// (U == 2), eight cells a step in 512-bit lanes: the same ranks, the same new
// numbers in the same order into fresh (room for m: a step writes only its new
// ones), the same least and greatest. A read cell known among the two values, or
// NaN, takes its rank one by one (seldom). False, as soon as a new number is a
// zero (the cells then read again from their ranks, as the one-by-one walk leaves
// them).
__attribute__((target("avx512f,avx512dq"))) bool WalkTwoValuedCellsInLanes(
    DTColumnCell *cell, int m, double v0, double v1, PlacementScratch::Placed *fresh,
    CellWalk *walk) {
  constexpr int U = 2;
  const __m512i odd = _mm512_setr_epi64(1, 3, 5, 7, 9, 11, 13, 15);
  const __m512i even = _mm512_setr_epi64(0, 2, 4, 6, 8, 10, 12, 14);
  const __m512i first_four = _mm512_setr_epi64(0, 8, 1, 9, 2, 10, 3, 11);
  const __m512i last_four = _mm512_setr_epi64(4, 12, 5, 13, 6, 14, 7, 15);
  const __m512d a = _mm512_set1_pd(v0), b = _mm512_set1_pd(v1), zero = _mm512_setzero_pd();
  const __m512i one = _mm512_set1_epi64(1), eight = _mm512_set1_epi64(8);
  const __m512i none = _mm512_setzero_si512();
  __m512i k = _mm512_setr_epi64(0, 1, 2, 3, 4, 5, 6, 7);
  __m512d low = _mm512_set1_pd(std::numeric_limits<double>::infinity());
  __m512d high = _mm512_set1_pd(-std::numeric_limits<double>::infinity());
  __m512i low_place = _mm512_set1_epi64(U), high_place = none;
  int n_fresh = 0;
  for (int first = 0; first < m; first += 8) {
    const unsigned left = static_cast<unsigned>(m - first);
    // A cell is two 64-bit words: its row and rank, then its number.
    const __mmask8 lanes = left >= 8 ? 0xff : static_cast<__mmask8>((1u << left) - 1u);
    const __mmask8 words0 = left >= 4 ? 0xff : static_cast<__mmask8>((1u << (2 * left)) - 1u);
    const __mmask8 words1 = left >= 8   ? 0xff
                            : left <= 4 ? 0
                                        : static_cast<__mmask8>((1u << (2 * (left - 4))) - 1u);
    const __m512i x0 = _mm512_maskz_loadu_epi64(words0, cell + first);
    const __m512i x1 = _mm512_maskz_loadu_epi64(words1, cell + first + (left > 4 ? 4 : 0));
    const __m512d v = _mm512_castsi512_pd(_mm512_permutex2var_epi64(x0, odd, x1));
    const __m512i rank = _mm512_maskz_srai_epi64(0xff, _mm512_permutex2var_epi64(x0, even, x1), 32);
    const __mmask8 read = _mm512_mask_cmplt_epi64_mask(lanes, rank, none);
    const __mmask8 nan = _mm512_cmp_pd_mask(v, v, _CMP_UNORD_Q);
    const __mmask8 known =
        _mm512_cmp_pd_mask(v, a, _CMP_EQ_OQ) | _mm512_cmp_pd_mask(v, b, _CMP_EQ_OQ);
    const __mmask8 is_new = read & ~known & ~nan;
    if (_mm512_mask_cmp_pd_mask(is_new, v, zero, _CMP_EQ_OQ)) return false;
    const __m512i at =
        _mm512_add_epi64(_mm512_maskz_mov_epi64(_mm512_cmp_pd_mask(a, v, _CMP_LT_OQ), one),
                         _mm512_maskz_mov_epi64(_mm512_cmp_pd_mask(b, v, _CMP_LT_OQ), one));
    unsigned ranked = read & (known | nan);
    if (__builtin_expect(ranked != 0, 0)) {
      long long places[8];
      _mm512_storeu_si512(places, at);
      for (; ranked; ranked &= ranked - 1) {
        const int l = __builtin_ctz(ranked);
        cell[first + l].rank = (nan >> l) & 1 ? -3 - U : -3 - static_cast<int>(places[l]);
      }
    }
    // The new numbers, each with its cell and place, packed in order.
    const __m512d numbers = _mm512_maskz_compress_pd(is_new, v);
    const __m512d rows = _mm512_castsi512_pd(_mm512_maskz_compress_epi64(
        is_new, _mm512_or_si512(k, _mm512_maskz_slli_epi64(0xff, at, 32))));
    const unsigned added = static_cast<unsigned>(__builtin_popcount(is_new));
    const __mmask8 words_first =
        added >= 4 ? 0xff : static_cast<__mmask8>((1u << (2 * added)) - 1u);
    const __mmask8 words_last = added >= 8 ? 0xff
                                : added <= 4
                                    ? 0
                                    : static_cast<__mmask8>((1u << (2 * (added - 4))) - 1u);
    _mm512_mask_storeu_pd(fresh + n_fresh, words_first,
                          _mm512_permutex2var_pd(numbers, first_four, rows));
    // Past four new numbers only (the place stays inside the list).
    _mm512_mask_storeu_pd(fresh + n_fresh + (added > 4 ? 4 : 0), words_last,
                          _mm512_permutex2var_pd(numbers, last_four, rows));
    n_fresh += static_cast<int>(added);
    low = _mm512_mask_min_pd(low, is_new, low, v);
    high = _mm512_mask_max_pd(high, is_new, high, v);
    low_place = _mm512_mask_min_epi64(low_place, is_new, low_place, at);
    high_place = _mm512_mask_max_epi64(high_place, is_new, high_place, at);
    k = _mm512_add_epi64(k, eight);
  }
  // The lanes' least and greatest, once a column: from memory.
  double lows[8], highs[8];
  long long low_places[8], high_places[8];
  _mm512_storeu_pd(lows, low);
  _mm512_storeu_pd(highs, high);
  _mm512_storeu_si512(low_places, low_place);
  _mm512_storeu_si512(high_places, high_place);
  walk->n_fresh = n_fresh;
  walk->low = lows[0];
  walk->high = highs[0];
  walk->low_place = static_cast<int>(low_places[0]);
  walk->high_place = static_cast<int>(high_places[0]);
  for (int l = 1; l < 8; l++) {
    walk->low = std::min(walk->low, lows[l]);
    walk->high = std::max(walk->high, highs[l]);
    walk->low_place = std::min(walk->low_place, static_cast<int>(low_places[l]));
    walk->high_place = std::max(walk->high_place, static_cast<int>(high_places[l]));
  }
  return true;
}

// WalkTwoValuedCellsInLanes in 256-bit lanes, four cells a step, up to the last
// whole step (walk->walked; the rest are left to the one-by-one walk, which goes
// on from walk's counts). The masks are formed in lanes; each new number is
// written at the next place of fresh as the one-by-one walk writes it (a lane
// that is not new writes there too, and is written over), without a branch.
// Among the new numbers, where a < b, a place of 0 is a number not above a,
// of 2 one above b.
__attribute__((target("avx2"))) bool WalkTwoValuedCellsAvx2(DTColumnCell *cell, int m, double v0,
                                                            double v1,
                                                            PlacementScratch::Placed *fresh,
                                                            CellWalk *walk) {
  constexpr int U = 2;
  const __m256d a = _mm256_set1_pd(v0), b = _mm256_set1_pd(v1), zero = _mm256_setzero_pd();
  const __m256i none = _mm256_setzero_si256(), k = _mm256_setr_epi64x(0, 1, 2, 3);
  __m256d low = _mm256_set1_pd(std::numeric_limits<double>::infinity());
  __m256d high = _mm256_set1_pd(-std::numeric_limits<double>::infinity());
  unsigned any_at0 = 0, any_at1 = 0, any_at2 = 0;
  int n_fresh = 0, first = 0;
  for (; first + 4 <= m; first += 4) {
    // A cell is two 64-bit words: its row and rank, then its number.
    const __m256d x0 = _mm256_loadu_pd(reinterpret_cast<const double *>(cell + first));
    const __m256d x1 = _mm256_loadu_pd(reinterpret_cast<const double *>(cell + first + 2));
    const __m256d v = _mm256_permute4x64_pd(_mm256_unpackhi_pd(x0, x1), 0xd8);
    const __m256i word =
        _mm256_castpd_si256(_mm256_permute4x64_pd(_mm256_unpacklo_pd(x0, x1), 0xd8));
    // The rank is the word's high half: its sign the word's.
    const unsigned read = static_cast<unsigned>(
        _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpgt_epi64(none, word))));
    const unsigned nan =
        static_cast<unsigned>(_mm256_movemask_pd(_mm256_cmp_pd(v, v, _CMP_UNORD_Q)));
    const unsigned known = static_cast<unsigned>(_mm256_movemask_pd(
        _mm256_or_pd(_mm256_cmp_pd(v, a, _CMP_EQ_OQ), _mm256_cmp_pd(v, b, _CMP_EQ_OQ))));
    const unsigned is_new = read & ~known & ~nan;
    const __m256d zeros = _mm256_cmp_pd(v, zero, _CMP_EQ_OQ);
    if (is_new & static_cast<unsigned>(_mm256_movemask_pd(zeros))) return false;
    const __m256d above_a = _mm256_cmp_pd(a, v, _CMP_LT_OQ),
                  above_b = _mm256_cmp_pd(b, v, _CMP_LT_OQ);
    const unsigned over_a = static_cast<unsigned>(_mm256_movemask_pd(above_a));
    const unsigned over_b = static_cast<unsigned>(_mm256_movemask_pd(above_b));
    unsigned ranked = read & (known | nan);
    for (; __builtin_expect(ranked != 0, 0); ranked &= ranked - 1) {
      const int l = __builtin_ctz(ranked);
      const int at = static_cast<int>(((over_a >> l) & 1) + ((over_b >> l) & 1));
      cell[first + l].rank = (nan >> l) & 1 ? -3 - U : -3 - at;
    }
    // Each number with its cell and place: row | place << 32, as a Placed's two ints.
    const __m256i at = _mm256_sub_epi64(
        _mm256_setzero_si256(),
        _mm256_add_epi64(_mm256_castpd_si256(above_a), _mm256_castpd_si256(above_b)));
    const __m256d rows = _mm256_castsi256_pd(
        _mm256_or_si256(_mm256_add_epi64(k, _mm256_set1_epi64x(first)), _mm256_slli_epi64(at, 32)));
    const __m256d even = _mm256_unpacklo_pd(v, rows), odd = _mm256_unpackhi_pd(v, rows);
    PlacementScratch::Placed *to = fresh + n_fresh;
    _mm_storeu_pd(reinterpret_cast<double *>(to), _mm256_castpd256_pd128(even));
    to += is_new & 1;
    _mm_storeu_pd(reinterpret_cast<double *>(to), _mm256_castpd256_pd128(odd));
    to += (is_new >> 1) & 1;
    _mm_storeu_pd(reinterpret_cast<double *>(to), _mm256_extractf128_pd(even, 1));
    to += (is_new >> 2) & 1;
    _mm_storeu_pd(reinterpret_cast<double *>(to), _mm256_extractf128_pd(odd, 1));
    n_fresh += __builtin_popcount(is_new);
    const __m256d new_lanes = _mm256_castsi256_pd(_mm256_cmpgt_epi64(
        _mm256_and_si256(_mm256_set1_epi64x(is_new), _mm256_setr_epi64x(1, 2, 4, 8)), none));
    low = _mm256_min_pd(low, _mm256_blendv_pd(low, v, new_lanes));
    high = _mm256_max_pd(high, _mm256_blendv_pd(high, v, new_lanes));
    any_at0 |= is_new & ~over_a;
    any_at1 |= is_new & over_a & ~over_b;
    any_at2 |= is_new & over_b;
  }
  double lows[4], highs[4];
  _mm256_storeu_pd(lows, low);
  _mm256_storeu_pd(highs, high);
  walk->n_fresh = n_fresh;
  walk->low = lows[0];
  walk->high = highs[0];
  for (int l = 1; l < 4; l++) {
    walk->low = std::min(walk->low, lows[l]);
    walk->high = std::max(walk->high, highs[l]);
  }
  walk->low_place = any_at0 ? 0 : any_at1 ? 1 : any_at2 ? 2 : U;
  walk->high_place = any_at2 ? 2 : any_at1 ? 1 : 0;
  walk->walked = first;
  return true;
}

// The read cells of column j of ExtendByCells (its m cells, rows ascending)
// placed in one pass: each number's place among base's values found as the cells
// are walked, and where the new numbers all share one place (between the two
// values of a binary column, where every interpolated number lands) they are
// sorted alone and written between base's values there, each cell taking its
// rank as the sorted numbers are walked. New numbers at several places go on to
// PlaceNewValues. Where a new number is a zero (the sort's road, whose -0 and 0
// are one value) nothing is placed: returns -1, the cells left to be read again.
// Otherwise appends the column's values, sets moved and *inside as PlaceNewValues
// does and the cells' ranks as ExtendByCells reads them, and returns the count of
// values.
int PlaceCellsInOnePass(const DTColumns *base, int j, BetweenScratch::ColumnCell *cell, int m,
                        std::vector<std::pair<double, int>> *added, PlacementScratch *s,
                        ValueBlock *values, int *moved, signed char *inside) {
  const int U = base->n_distinct[j];
  const double *old_values = base->values + base->first_value[j];
  GrowTo(&s->by_place, m);
  PlacementScratch::Placed *fresh = s->by_place.data();
  int n_fresh = 0, low_place = U, high_place = 0;
  double low = std::numeric_limits<double>::infinity(), high = -low;
  // Kept, known and new cells mix in no pattern: every cell's number is placed (a
  // kept cell's is a finite number, or unread and 0) and the outcomes taken without
  // branches; only NaN and a new zero, both rare, branch. Among two values (a
  // binary column) the place is the count of the two below the number, and the
  // search's dependent reads are not needed.
  const bool two = U == 2;
  const double v0 = two ? old_values[0] : 0.0, v1 = two ? old_values[1] : 0.0;
  static const bool lanes = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
  static const bool avx2 = __builtin_cpu_supports("avx2");
  const bool in_lanes = two && lanes && extension_walks_cells_in_lanes;
  // A step or two of lanes pays for the call.
  const bool in_avx2 = two && !in_lanes && avx2 && extension_walks_cells_in_avx2 && m >= 8;
  int walked = 0;
  if (in_lanes || in_avx2) {
    CellWalk walk;
    if (in_lanes ? !WalkTwoValuedCellsInLanes(cell, m, v0, v1, fresh, &walk)
                 : !WalkTwoValuedCellsAvx2(cell, m, v0, v1, fresh, &walk))
      return -1;
    n_fresh = walk.n_fresh;
    low = walk.low;
    high = walk.high;
    low_place = walk.low_place;
    high_place = walk.high_place;
    walked = in_lanes ? m : walk.walked;
  }
  for (int k = walked; k < m; k++) {
    BetweenScratch::ColumnCell &e = cell[k];
    const int r = e.rank;
    const double v = e.value;
    const bool read = r < 0;
    if (__builtin_expect(read && std::isnan(v), 0)) {
      e.rank = -3 - U;
      continue;
    }
    int at;
    bool known;
    if (two) {
      at = (v0 < v) + (v1 < v);
      known = (v == v0) | (v == v1);
    } else {
      at = PlaceAmong(old_values, U, v);
      known = at < U && old_values[at < U ? at : 0] == v;
    }
    const bool is_new = read && !known;
    if (__builtin_expect(is_new && v == 0.0, 0)) return -1;
    e.rank = read && known ? -3 - at : r;
    fresh[n_fresh] = {v, k, at};
    n_fresh += is_new;
    low = std::min(low, is_new ? v : low);
    high = std::max(high, is_new ? v : high);
    low_place = std::min(low_place, is_new ? at : low_place);
    high_place = std::max(high_place, is_new ? at : high_place);
  }
  const PlacedAmong among = ColumnOfBase(base, j);
  if (n_fresh > 0 && low_place != high_place) {
    GrowTo(added, n_fresh);
    s->place.resize(n_fresh);
    for (int f = 0; f < n_fresh; f++) {
      (*added)[f] = {fresh[f].number, fresh[f].row};
      s->place[f] = fresh[f].place;
    }
    return PlaceNewValues(among, added->data(), n_fresh, s, values, moved, inside,
                          [&](int k, int r) { cell[k].rank = kPlacedCell + r; });
  }
  // No new number, or all at place a: base's values below a stay, the new ones
  // follow (equal numbers one value), then base's others, moved up past them.
  const int a = n_fresh > 0 ? low_place : U;
  if (n_fresh > 1) SortPlaceNumbersWithin(fresh, fresh + n_fresh, low, high, s);
  double *w = values->data + values->size;
  std::copy(old_values, old_values + a, w);
  int here = a - 1;
  for (int f = 0; f < n_fresh; f++) {
    if (f == 0 || fresh[f].number != fresh[f - 1].number) w[++here] = fresh[f].number;
    cell[fresh[f].row].rank = kPlacedCell + here;
  }
  const int d = here + 1 - a;
  std::copy(old_values + a, old_values + U, w + a + d);
  for (int r = 0; r < a; r++) moved[r] = r;
  for (int r = a; r <= U; r++) moved[r] = r + d;
  const int distinct = U + d;
  values->size += distinct;
  // Only the pairs around the new values are new (as NewValuesCutInside): the
  // values from the one below them to the one above, base's two passing.
  if (among.cuts_inside)
    *inside = CutsInsideAlong(w, std::max(a - 1, 0), std::min(a + d + 1, distinct)) ? 1 : 0;
  return distinct;
}

}  // namespace

int extension_places_cells_in_one_pass = 1;

int extension_buckets_per_number = 2;

DTColumns *ExtendDTColumns(const DTColumns *base, double *const *rows, int count) {
  if (base == nullptr || count < 0) return nullptr;
  return ExtendColumns(base, rows, count, nullptr, nullptr);
}

// An added row and its rank in a column.
struct DTAddedRank {
  int row, rank;
};

// What FormDTColumnNow reads: per slot of base, its rank in the index, and the
// added rows' ranks off the default: per column, cells column_start[j] ..
// column_start[j + 1] - 1.
struct DTColumnForming {
  const DTColumns *base;
  int *moved_all;
  int *column_start;
  DTAddedRank *cells;
  // Or, where the caller keeps its cells while the index lives, its cells (ranks
  // written here) column by column: kept[kept_first[j] .. kept_end[j]).
  const DTColumnCell *kept;
  const int *kept_first, *kept_end;
};

namespace {

// The ranks of `count` added rows in one column: the default rank but in the m
// cells listed (each with a row and its rank).
template <typename Cell>
void WriteAddedRanks(int *rank, int count, int default_rank, const Cell *cells, int m) {
  FillRanks(rank, count, default_rank);
  for (int k = 0; k < m; k++) rank[cells[k].row] = cells[k].rank;
}

// The index of base's instances and `count` added rows given by their cells column
// by column (ExtendDTColumnsForTreeByColumnCells: by_column[first[j] .. end[j]) in
// column j, row t's cells at places row_first[t] .. row_end[t] - 1 of the rows'
// cells in their order; base's entries listed, every default finite):
// ExtendDTColumnsBetween, or with on_read ExtendDTColumnsForTree (held may then be
// NULL: every instance held).
DTColumns *ExtendByColumnCells(const DTColumns *base, int count, DTColumnCell *by_column,
                               const int *column_first, const int *column_end,
                               const long *row_first, const long *row_end, bool on_read,
                               const unsigned char *held, bool cells_kept = false) {
  const int n0 = base->n, n = n0 + count, n_columns = base->n_columns;
  constexpr int kRead = kDTReadRank;
  BetweenScratch &z = between_scratch;
  long n_cells = 0;
  for (int j = 0; j < n_columns; j++) n_cells += column_end[j] - column_first[j];

  DTColumns *c = NewExtendedRecord(base, n);
  ValueBlock values = AllocateValues(base, n_cells, c);
  std::vector<std::pair<double, int>> &added = z.added;
  PlacementScratch &scratch = z.scratch;
  std::vector<signed char> inside(n_columns, -1);
  // Every slot is set as its column is placed.
  GrowTo(&z.moved_all, static_cast<long>(base->first_value[n_columns - 1]) + n_columns +
                           base->n_distinct[n_columns - 1]);
  std::vector<int> &moved_all = z.moved_all;
  // An added row's entries are among its cells (a read value may be the default).
  std::vector<long> added_entries(count, 0L);
  // An index formed on read keeps the cells' rows and ranks here, column by column,
  // to write a column's added ranks when it is formed; or, where the caller keeps
  // its cells while the index lives, reads them there (their ranks made the
  // ranks here), rather than copy every cell.
  const bool kept = on_read && cells_kept && extension_reads_kept_cells;
  DTColumnForming *forming = nullptr;
  if (on_read) {
    ALLOCATE(forming, 1);
    forming->column_start = nullptr;
    forming->cells = nullptr;
    forming->kept = kept ? by_column : nullptr;
    forming->kept_first = column_first;
    forming->kept_end = column_end;
  }
  if (on_read && !kept) {
    ALLOCATE(forming->column_start, static_cast<long>(n_columns) + 1);
    ALLOCATE(forming->cells, std::max(1L, n_cells));
    forming->column_start[0] = 0;
    for (int j = 0; j < n_columns; j++)
      forming->column_start[j + 1] = forming->column_start[j] + column_end[j] - column_first[j];
  }
  constexpr int kPlaced = kPlacedCell;
  // Formed on read, every cell off its column's default is an entry of its row and
  // the row's cells list their columns ascending: where no cell holds a default,
  // the rows' entries are their cells in order, and each cell's slot is written at
  // its place among them as its column is placed (rather than dealt to the rows
  // in a pass of its own once every column is placed).
  const bool rows_slotted = on_read && extension_places_cells_in_one_pass && !extension_sorts_values;
  if (rows_slotted) {
    GrowTo(&z.row_slots, count > 0 ? row_end[count - 1] : 0);
    z.row_at.assign(row_first, row_first + count);
    // Each of a row's cells is an entry but where it holds its column's default
    // (seldom): counted off below, rather than each entry counted on.
    if (kept)
      for (int t = 0; t < count; t++) added_entries[t] = row_end[t] - row_first[t];
  }
  int *row_slots = z.row_slots.data();
  long *row_at = z.row_at.data();
  bool any_default = false;
  for (int j = 0; j < n_columns; j++) {
    const int U = base->n_distinct[j];
    const double *old_values = base->values + base->first_value[j];
    const int first = column_first[j], end = column_end[j];
    c->first_value[j] = values.size;
    int *moved = moved_all.data() + base->first_value[j] + j;
    int distinct = -1;
    if (extension_places_cells_in_one_pass && !extension_sorts_values)
      distinct = PlaceCellsInOnePass(base, j, by_column + first, end - first, &added, &scratch,
                                     &values, moved, inside.data() + j);
    if (distinct < 0) {
      // As in ExtendDTColumns: searched, a new zero sending the column to the sort
      // (and its read cells read again). The new numbers: at most one a cell, set in
      // place and counted (the list only grows, from column to column).
      bool sorted_road = extension_sorts_values;
      if (added.size() < static_cast<size_t>(end - first)) added.resize(end - first);
      int n_added = 0;
      for (int pass = sorted_road ? 1 : 0; pass < 2; pass++) {
        n_added = 0;
        scratch.place.clear();
        const bool search = pass == 0 || U <= 64;
        bool zero = false;
        for (int k = first; k < end && !zero; k++) {
          BetweenScratch::ColumnCell &e = by_column[k];
          if (e.rank >= 0) continue;
          e.rank = kRead;
          const double v = e.value;
          if (std::isnan(v)) {
            e.rank = -3 - U;
            continue;
          }
          if (search) {
            const int at = pass == 0
                               ? PlaceAmong(old_values, U, v)
                               : static_cast<int>(std::lower_bound(old_values, old_values + U, v) -
                                                  old_values);
            if (at < U && old_values[at] == v) {
              e.rank = -3 - at;
              continue;
            }
            if (pass == 0) {
              zero = v == 0.0;
              scratch.place.push_back(at);
            }
          }
          added[n_added].first = v;
          added[n_added++].second = k;
        }
        if (!zero) break;
        sorted_road = true;
      }
      auto place = [&](int k, int r) { by_column[k].rank = kPlaced + r; };
      distinct = sorted_road
                     ? PlaceAddedValues(
                           base, j, added.data(), n_added, &scratch, &values, moved, inside.data(),
                           [&](int k, int r) { by_column[k].rank = -3 - r; }, place)
                     : PlaceNewValues(ColumnOfBase(base, j), added.data(), n_added, &scratch,
                                      &values, moved, inside.data() + j, place);
    }
    c->n_distinct[j] = distinct;
    const int default_here = moved[base->default_rank[j]];
    const int slot_base = static_cast<int>(c->first_value[j] + j);
    // Without branches: kept, known and new cells mix in no pattern.
    const auto rank_here = [&](int r) {
      // base's rank of a kept or known cell (-3 - r is ~r - 2), 0 for a new number
      const bool placed = r < -3 - U;
      const int known = r >= 0 ? r : static_cast<int>(~static_cast<unsigned>(r) - 2u);
      const int looked = moved[known & -static_cast<int>(!placed)];
      return placed ? r - kPlaced : looked;
    };
    if (rows_slotted && kept) {
      int defaults = 0;
      for (int k = first; k < end; k++) {
        const int row = by_column[k].row, here = rank_here(by_column[k].rank);
        by_column[k].rank = here;
        if (__builtin_expect(here == default_here, 0)) {
          added_entries[row]--;
          defaults++;
        }
        // The columns are placed in order: a row's cells, in its order.
        row_slots[row_at[row]++] = slot_base + here;
      }
      any_default |= defaults > 0;
      continue;
    }
    if (rows_slotted) {
      const long shift = forming->column_start[j] - first;
      int defaults = 0;
      for (int k = first; k < end; k++) {
        const int row = by_column[k].row, here = rank_here(by_column[k].rank);
        forming->cells[shift + k] = {row, here};
        added_entries[row] += here != default_here;
        defaults += here == default_here;
        // The columns are placed in order: a row's cells, in its order.
        row_slots[row_at[row]++] = slot_base + here;
      }
      any_default |= defaults > 0;
      continue;
    }
    for (int k = first; k < end; k++) {
      const int here = rank_here(by_column[k].rank);
      by_column[k].rank = here;
      added_entries[by_column[k].row] += here != default_here;
      if (on_read && !kept)
        forming->cells[forming->column_start[j] + k - first] = {by_column[k].row, here};
    }
    // Written from the column's start to its end, one stream (on read: when formed).
    if (!on_read) {
      int *rank = c->rank + static_cast<long>(j) * n;
      CopyBaseRanks(base, j, moved, distinct, rank);
      WriteAddedRanks(rank + n0, count, default_here, by_column + first, end - first);
    }
  }
  FinishValuesWithoutEntries(c, inside.data());
  ALLOCATE(c->default_rank, n_columns);
  for (int j = 0; j < n_columns; j++)
    c->default_rank[j] = moved_all[base->first_value[j] + j + base->default_rank[j]];
  ListBaseEntries(base, c, moved_all.data(), added_entries, held, on_read);
  if (rows_slotted && !any_default) {
    // Each row's cells are its entries, at its places.
    for (int t = 0; t < count; t++)
      std::copy(row_slots + row_first[t], row_slots + row_end[t],
                c->entry_slot + c->entry_start[n0 + t]);
  } else {
    // Dealt to their rows column by column (each row's entries, columns ascending):
    // a row's entries are written in one place, where the rows' cells in the order
    // they were found would be read across the block.
    std::vector<long> next(c->entry_start + n0, c->entry_start + n);
    for (int j = 0; j < n_columns; j++)
      for (int k = column_first[j]; k < column_end[j]; k++) {
        const int r = rows_slotted && !kept
                          ? forming->cells[forming->column_start[j] + k - column_first[j]].rank
                          : by_column[k].rank;
        if (r == c->default_rank[j]) continue;
        const long e = next[by_column[k].row]++;
        if (!on_read) {
          c->entry_column[e] = j;
          c->entry_rank[e] = r;
        }
        c->entry_slot[e] = static_cast<int>(c->first_value[j] + j + r);
      }
  }
  SetEntryTables(c);
  if (on_read) {
    const long base_slots = base->first_value[n_columns - 1] + n_columns +
                            base->n_distinct[n_columns - 1];
    ALLOCATE(c->unformed, n_columns);
    std::fill(c->unformed, c->unformed + n_columns, static_cast<unsigned char>(1));
    c->forming = forming;
    c->forming->base = base;
    ALLOCATE(c->forming->moved_all, base_slots);
    std::copy(moved_all.begin(), moved_all.begin() + base_slots, c->forming->moved_all);
  }
  return c;
}

// The index of base's instances and `count` added rows given by their cells
// (ExtendDTColumnsForTreeByCells; base's entries listed, every default finite):
// ExtendDTColumnsBetween, or with on_read ExtendDTColumnsForTree (held may then be
// NULL: every instance held).
DTColumns *ExtendByCells(const DTColumns *base, int count, const DTAddedCell *cells,
                         const long *cell_start, bool on_read, const unsigned char *held) {
  const int n_columns = base->n_columns;
  BetweenScratch &z = between_scratch;
  const long n_cells = cell_start[count];
  // The cells column by column, rows ascending within each.
  z.column_start.assign(static_cast<size_t>(n_columns) + 1, 0);
  int *column_start = z.column_start.data();
  GrowTo(&z.by_column, n_cells);
  BetweenScratch::ColumnCell *by_column = z.by_column.data();
  for (long k = 0; k < n_cells; k++) column_start[cells[k].column + 1]++;
  for (int j = 0; j < n_columns; j++) column_start[j + 1] += column_start[j];
  z.next.assign(column_start, column_start + n_columns);
  int *next = z.next.data();
  // Each cell's place is fetched a few cells ahead: the places of a row's cells
  // lie in as many columns, their lines seldom in the cache.
  constexpr long kAhead = 8;
  for (int t = 0; t < count; t++)
    for (long k = cell_start[t]; k < cell_start[t + 1]; k++) {
      if (k + kAhead < n_cells) __builtin_prefetch(by_column + next[cells[k + kAhead].column], 1);
      const int at = next[cells[k].column]++;
      by_column[at] = {t, cells[k].rank, cells[k].value};
    }
  return ExtendByColumnCells(base, count, by_column, column_start, column_start + 1, cell_start,
                             cell_start + 1, on_read, held);
}

// ExtendDTColumnsBetween; with on_read, ExtendDTColumnsForTree (held may then be
// NULL: every instance held).
DTColumns *ExtendBetween(const DTColumns *base, double *const *rows, int count, const int *from,
                         const int *to, bool on_read, const unsigned char *held) {
  // Without entries, or with a default value that is not finite, every column of
  // every added row is read.
  if (!DTColumnsExtendByCells(base)) return ExtendColumns(base, rows, count, from, to);
  if (static_cast<long>(base->n_columns) * (base->n + count) > kColumnRankLimit) return nullptr;
  // The columns where one end of an added row lists an entry, rows ascending and
  // each row's columns ascending: the rank both ends keep there, or kDTReadRank
  // when the row's own value is to be placed, and that value. Elsewhere both ends
  // hold the default value. (The row's value is read here, along the row, rather
  // than column by column across the rows.)
  // The tables are the thread's, kept from call to call: a boosting loop extends
  // an index every round, and they would be allocated and cleared as often.
  BetweenScratch &z = between_scratch;
  long bound = 0;
  for (int t = 0; t < count; t++)
    bound += base->entry_start[from[t] + 1] - base->entry_start[from[t]] +
             base->entry_start[to[t] + 1] - base->entry_start[to[t]];
  GrowTo(&z.cells, bound);
  GrowTo(&z.cell_start, static_cast<long>(count) + 1);
  DTAddedCell *cells = z.cells.data();
  long *cell_start = z.cell_start.data();
  long n_cells = 0;
  for (int t = 0; t < count; t++) {
    cell_start[t] = n_cells;
    ForEachColumnListedByTwo(base, from[t], to[t], [&](int j, int ra, int rb) {
      cells[n_cells++] = {j, DTRankKeptBetween(base, j, ra, rb) ? ra : kDTReadRank, 0.0};
    });
  }
  cell_start[count] = n_cells;
  // The rows' numbers in a loop of their own, every cell's (a kept one's is not
  // read): without branches, the reads from rows out of the cache overlap.
  for (int t = 0; t < count; t++) {
    const double *row = rows[t];
    for (long k = cell_start[t]; k < cell_start[t + 1]; k++)
      cells[k].value = row[base->feature_of[cells[k].column]];
  }
  return ExtendByCells(base, count, cells, cell_start, on_read, held);
}

}  // namespace

void ReleaseDTColumnsBetweenTables() { between_scratch = BetweenScratch(); }

DTColumns *ExtendDTColumnsBetween(const DTColumns *base, double *const *rows, int count,
                                  const int *from, const int *to) {
  if (base == nullptr || count < 0) return nullptr;
  return ExtendBetween(base, rows, count, from, to, false, nullptr);
}

DTColumns *ExtendDTColumnsOverHeld(const DTColumns *base, const int *held, int n_held,
                                   double *const *rows, int count, const int *from,
                                   const int *to) {
  if (base == nullptr || base->default_rank != nullptr || n_held < 0 || count < 0 ||
      n_held + count == 0)
    return nullptr;
  return ExtendColumns(base, rows, count, from, to, held, n_held);
}

DTColumns *ExtendDTColumnsForTree(const DTColumns *base, double *const *rows, int count,
                                  const int *from, const int *to, const unsigned char *held) {
  if (base == nullptr || count < 0) return nullptr;
  return ExtendBetween(base, rows, count, from, to, true, held);
}

bool DTColumnsExtendByCells(const DTColumns *base) {
  if (base->default_rank == nullptr) return false;
  for (int j = 0; j < base->n_columns; j++)
    if (!DTRankKeptBetween(base, j, base->default_rank[j], base->default_rank[j])) return false;
  return true;
}

DTColumns *ExtendDTColumnsForTreeByCells(const DTColumns *base, int count, const DTAddedCell *cells,
                                         const long *cell_start, const unsigned char *held) {
  if (base == nullptr || count < 0 || !DTColumnsExtendByCells(base)) return nullptr;
  if (static_cast<long>(base->n_columns) * (base->n + count) > kColumnRankLimit) return nullptr;
  return ExtendByCells(base, count, cells, cell_start, true, held);
}

DTColumns *ExtendDTColumnsForTreeByColumnCells(const DTColumns *base, int count,
                                               DTColumnCell *cells, const int *first,
                                               const int *end, const long *row_first,
                                               const long *row_end, const unsigned char *held) {
  if (base == nullptr || count < 0 || !DTColumnsExtendByCells(base)) return nullptr;
  if (static_cast<long>(base->n_columns) * (base->n + count) > kColumnRankLimit) return nullptr;
  return ExtendByColumnCells(base, count, cells, first, end, row_first, row_end, true, held, true);
}

void FormDTColumnNow(const DTColumns *c, int j) {
  const DTColumns *base = c->forming->base;
  const DTColumnForming *f = c->forming;
  int *rank = c->rank + static_cast<long>(j) * c->n;
  CopyBaseRanks(base, j, f->moved_all + base->first_value[j] + j, c->n_distinct[j], rank);
  // The caller's cells where it keeps them (by their table, not the pointer: rows
  // whose ends list no entry hand none, and may hand no block).
  if (f->column_start == nullptr) {
    WriteAddedRanks(rank + base->n, c->n - base->n, c->default_rank[j], f->kept + f->kept_first[j],
                    f->kept_end[j] - f->kept_first[j]);
  } else {
    const int first = f->column_start[j];
    WriteAddedRanks(rank + base->n, c->n - base->n, c->default_rank[j], f->cells + first,
                    f->column_start[j + 1] - first);
  }
  c->unformed[j] = 0;
}

void FreeDTColumns(DTColumns *columns) {
  FREE(columns->column_of);
  FREE(columns->feature_of);
  FREE(columns->n_distinct);
  FREE(columns->first_value);
  FREE(columns->rank);
  FREE(columns->values);
  FREE(columns->cuts_inside);
  if (columns->default_rank) FREE(columns->default_rank);
  if (columns->entry_start) FREE(columns->entry_start);
  if (columns->entry_column) FREE(columns->entry_column);
  if (columns->entry_rank) FREE(columns->entry_rank);
  if (columns->entry_slot) FREE(columns->entry_slot);
  if (columns->slot_column) FREE(columns->slot_column);
  if (columns->two_valued) FREE(columns->two_valued);
  if (columns->unformed) FREE(columns->unformed);
  if (columns->narrow_rank) FREE(columns->narrow_rank);
  if (columns->forming) {
    FREE(columns->forming->moved_all);
    if (columns->forming->cells) {
      FREE(columns->forming->column_start);
      FREE(columns->forming->cells);
    }
    FREE(columns->forming);
  }
  FREE(columns);
}

namespace {

// GatherPairRanks over ranks read as Rank (unsigned, or 16-bit narrow ranks).
template <typename Rank>
inline __attribute__((always_inline)) void GatherPairRanksOf(
    const Rank *__restrict ranks, const int *__restrict instance,
    const unsigned long long *__restrict pair, int n, unsigned long long *__restrict pairs,
    unsigned long long *__restrict present, unsigned long long *__restrict sums) {
  if (sums) {
    for (int i = 0; i < n; i++) {
      const unsigned r = ranks[instance[i]];
      const unsigned long long k = pair[i];
      pairs[r] += k;
      present[r >> 6] |= 1ULL << (r & 63);
      sums[r >> 6] += k;
    }
    return;
  }
  for (int i = 0; i < n; i++) {
    const unsigned r = ranks[instance[i]];
    pairs[r] += pair[i];
    present[r >> 6] |= 1ULL << (r & 63);
  }
}

}  // namespace

// Built for processors with shifts by a register operand that need no fixed
// register, and plainly.
__attribute__((target_clones("arch=x86-64-v3", "default"))) void GatherPairRanks(
    const int *__restrict rank, const int *__restrict instance,
    const unsigned long long *__restrict pair, int n, unsigned long long *__restrict pairs,
    unsigned long long *__restrict present, unsigned long long *__restrict sums) {
  // Ranks are never negative: unsigned, they index without widening.
  GatherPairRanksOf(reinterpret_cast<const unsigned *>(rank), instance, pair, n, pairs, present,
                    sums);
}

__attribute__((target_clones("arch=x86-64-v3", "default"))) void GatherNarrowPairRanks(
    const unsigned short *__restrict rank, const int *__restrict instance,
    const unsigned long long *__restrict pair, int n, unsigned long long *__restrict pairs,
    unsigned long long *__restrict present, unsigned long long *__restrict sums) {
  GatherPairRanksOf(rank, instance, pair, n, pairs, present, sums);
}

__attribute__((target_clones("arch=x86-64-v3", "default"),
               DT_KEEP_CLEARING_LOOPS)) void ClearPackedWords(
    unsigned long long *__restrict pairs, unsigned long long *__restrict present,
    unsigned long long *__restrict sums, int first, int last, long whole_above,
    bool clear_present) {
  for (int w = first; w <= last; w++) {
    const unsigned long long sum = sums[w], bits = present[w];
    sums[w] = 0;
    if (clear_present) present[w] = 0;
    unsigned long long *word = pairs + (static_cast<long>(w) << 6);
    if (static_cast<long>((sum & 0xffffffffULL) + (sum >> 32)) > whole_above) {
      // Four entries a store (a library call or a string store costs more here).
      typedef unsigned long long Four __attribute__((vector_size(32), may_alias, aligned(8)));
      Four *four = reinterpret_cast<Four *>(word);
#pragma GCC unroll 16
      for (int k = 0; k < 16; k++) four[k] = Four{0, 0, 0, 0};
      continue;
    }
    for (unsigned long long b = bits; b; b &= b - 1) word[__builtin_ctzll(b)] = 0;
  }
}
