// The column index of a training set (see trees/tree-columns.h).
#include "trees/tree-columns.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "core/error.h"

namespace {

// Not yet ranked (sparse columns: an instance without a stored value).
constexpr int kUnranked = -1;
// The instance number of the one entry that stands for every absent zero.
constexpr int kAbsentZeros = -1;

// Ranks one column: `entries` are its numbers with their instances, `nan` the
// instances whose value is NaN; with `absent_zeros`, the instances still unranked
// hold the value 0. Appends the column's distinct values and returns their count.
int RankColumn(std::vector<std::pair<double, int>> *entries, const std::vector<int> &nan,
               bool absent_zeros, int n, int *rank, std::vector<double> *values) {
  if (absent_zeros) entries->push_back({0.0, kAbsentZeros});
  std::sort(entries->begin(), entries->end(),
            [](const std::pair<double, int> &a, const std::pair<double, int> &b) {
              return a.first < b.first;
            });
  const size_t first = values->size();
  int zero_rank = kUnranked;
  for (const auto &e : *entries) {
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
}

// Stores the index's distinct values and lists its entries of frequent ranks.
void FinishColumns(DTColumns *c, const std::vector<double> &values) {
  ALLOCATE(c->values, values.empty() ? 1 : static_cast<long>(values.size()));
  std::copy(values.begin(), values.end(), c->values);
  c->default_rank = nullptr;
  c->entry_start = nullptr;
  c->entry_column = nullptr;
  c->entry_rank = nullptr;
  c->entry_slot = nullptr;
  IndexFrequentRanks(c);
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
      entries.clear();
      nan.clear();
      for (int i = 0; i < n; i++) {
        const double v = column[i];
        if (std::isnan(v))
          nan.push_back(i);
        else
          entries.push_back({v, i});
      }
      c->first_value[j] = static_cast<long>(values.size());
      c->n_distinct[j] = RankColumn(&entries, nan, false, n, c->rank + static_cast<long>(j) * n,
                                    &values);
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
      entries.clear();
      nan.clear();
      for (long k = start[j]; k < start[j + 1]; k++) {
        if (std::isnan(stored[k].first))
          nan.push_back(stored[k].second);
        else
          entries.push_back(stored[k]);
      }
      const bool absent_zeros = start[j + 1] - start[j] < n;
      c->first_value[j] = static_cast<long>(values.size());
      c->n_distinct[j] = RankColumn(&entries, nan, absent_zeros, n, rank, &values);
    }
  }
  FinishColumns(c, values);
  return c;
}

DTColumns *ExtendDTColumns(const DTColumns *base, double *const *extra, int n_extra) {
  const int n_base = base->n, n = n_base + n_extra;
  if (n_extra < 0 || static_cast<long>(base->n_columns) * n > kColumnRankLimit) return nullptr;
  DTColumns *c;
  ALLOCATE(c, 1);
  c->n = n;
  c->n_features = base->n_features;
  c->n_columns = base->n_columns;
  ALLOCATE(c->column_of, c->n_features);
  ALLOCATE(c->feature_of, c->n_columns);
  ALLOCATE(c->n_distinct, c->n_columns);
  ALLOCATE(c->first_value, c->n_columns);
  ALLOCATE(c->rank, static_cast<long>(c->n_columns) * n);
  std::copy(base->column_of, base->column_of + c->n_features, c->column_of);
  std::copy(base->feature_of, base->feature_of + c->n_columns, c->feature_of);
  std::vector<double> values;
  std::vector<std::pair<double, int>> added;
  std::vector<int> new_rank;
  for (int j = 0; j < c->n_columns; j++) {
    const int f = c->feature_of[j], U = base->n_distinct[j];
    const double *old = base->values + base->first_value[j];
    int *rank = c->rank + static_cast<long>(j) * n;
    added.clear();
    for (int e = 0; e < n_extra; e++)
      if (!std::isnan(extra[e][f])) added.push_back({extra[e][f], e});
    std::sort(added.begin(), added.end(),
              [](const std::pair<double, int> &a, const std::pair<double, int> &b) {
                return a.first < b.first;
              });
    // The base's distinct values and the added numbers merged in ascending order:
    // each base rank's new rank, and each added row's.
    const size_t first = values.size();
    new_rank.resize(static_cast<size_t>(U) + 1);
    const int A = static_cast<int>(added.size());
    for (int p = 0, q = 0; p < U || q < A;) {
      const bool from_base = q == A || (p < U && old[p] <= added[q].first);
      const double v = from_base ? old[p] : added[q].first;
      if (values.size() == first || values.back() != v) values.push_back(v);
      const int r = static_cast<int>(values.size() - first) - 1;
      if (from_base)
        new_rank[p++] = r;
      else
        rank[n_base + added[q++].second] = r;
    }
    const int distinct = static_cast<int>(values.size() - first);
    new_rank[U] = distinct;
    const int *base_rank = base->rank + static_cast<long>(j) * n_base;
    for (int i = 0; i < n_base; i++) rank[i] = new_rank[base_rank[i]];
    for (int e = 0; e < n_extra; e++)
      if (std::isnan(extra[e][f])) rank[n_base + e] = distinct;
    c->first_value[j] = static_cast<long>(first);
    c->n_distinct[j] = distinct;
  }
  FinishColumns(c, values);
  return c;
}

void FreeDTColumns(DTColumns *columns) {
  FREE(columns->column_of);
  FREE(columns->feature_of);
  FREE(columns->n_distinct);
  FREE(columns->first_value);
  FREE(columns->rank);
  FREE(columns->values);
  if (columns->default_rank) FREE(columns->default_rank);
  if (columns->entry_start) FREE(columns->entry_start);
  if (columns->entry_column) FREE(columns->entry_column);
  if (columns->entry_rank) FREE(columns->entry_rank);
  if (columns->entry_slot) FREE(columns->entry_slot);
  FREE(columns);
}
