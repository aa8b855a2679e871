// Block distances. Dense training rows: the block's queries, weighted by the
// feature mask, form one matrix Q; one dgemm with a packed copy T of the training
// rows gives -2 Q T^T, to which the squared norms are added. Sparse training rows:
// per-feature column lists of the training set, walked for the present features
// of one query at a time, so no dense copy of a sparse set is ever made.
//
// Error bound. With m the (non-negative) mask, a = sum m x^2, b = sum m y^2 and
// F features, every computed sum here and every exact feature-order sum of the
// distance functions is within about (F + 3) u of its true value relative to
// a + b (u = 2^-53, any summation order, with or without fused multiply-adds;
// sum m (x - y)^2 <= 2 (a + b)), so the two differ by less than (4F + 16) u (a + b).
// The bound used, (F + 4) 2^-50 (a + b), is twice that; the absolute term covers
// the rounding of results that underflow.
#include "single/knn-blocks.h"

#include <gsl/gsl_cblas.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

namespace {

// A block whose mask changes this often serves searches that each use their own
// mask (a subspace per ensemble member): it stops computing and lets them search
// as usual.
constexpr int kMaximumPreparations = 4;

// Queries x training rows of one block's approximations, in doubles (4 MB).
constexpr int kBlockDoubles = 1 << 19;

// Calls term(0-based feature, value) for every present value of a row: all
// `features` values of a dense row, the listed ones of a sparse row.
template <typename Term>
void ForEachValue(const double *row, const int *row_index, int features, Term term) {
  if (row_index == nullptr) {
    for (int f = 0; f < features; f++) term(f, row[f]);
  } else {
    for (int k = 1; row_index[k] != -1; k++) term(row_index[k] - 1, row[k]);
  }
}

// False when a sparse row names a feature outside 1 .. features: the distance
// functions would then read terms the approximations do not hold.
bool InRange(const int *row_index, int features) {
  if (row_index == nullptr) return true;
  for (int k = 1; row_index[k] != -1; k++)
    if (row_index[k] < 1 || row_index[k] > features) return false;
  return true;
}

}  // namespace

struct NeighbourSet {
  NeighbourSet(double **r, int **ri, int rn, int f) : rows(r), index(ri), n(rn), features(f) {}
  NeighbourSet(const NeighbourSet &) = delete;
  NeighbourSet &operator=(const NeighbourSet &) = delete;
  ~NeighbourSet() {
    for (const RunValue &v : run_values) v.release(v.value);
  }

  double **rows;
  int **index;
  int n;
  int features;

  // A run's queries (OpenNeighbourRun; none for a set opened alone) and the
  // values kept for them (HeldByRun), changed only inside
  // critical(neighbour_run_values).
  double *const *run_queries = nullptr;
  int *const *run_query_index = nullptr;
  int run_count = 0;
  struct RunValue {
    const void *tag;
    unsigned long long key;
    void *value;
    void (*release)(void *value);
  };
  std::vector<RunValue> run_values;

  // The mask the norms were made for.
  bool prepared = false;
  bool unusable = false;  // a sparse row names a feature out of range
  bool key_has_mask = false;
  std::vector<int> key_mask;
  std::vector<double> weight;    // [features] the mask as doubles
  std::vector<double> row_norm;  // [n]
  double largest_norm = 0.0;     // the largest finite row norm
  // Dense rows: a packed copy, row i at i * (features + 2) followed by 1 and its
  // norm, so that one product with a query row [-2 m x, |x|^2, 1] gives the
  // approximate squared distance |x|^2 + |y|^2 - 2 x.y. Sparse rows: column lists,
  // feature f holding entries column_start[f] .. column_start[f + 1] - 1 in
  // increasing row order.
  std::vector<double> packed;
  std::vector<int> column_start, column_row;
  std::vector<double> column_value;

  bool Matches(const int *mask) const {
    if (!prepared || (mask != nullptr) != key_has_mask) return false;
    return mask == nullptr || std::equal(key_mask.begin(), key_mask.end(), mask);
  }

  void Pack() {
    if (index == nullptr) {
      const size_t width = static_cast<size_t>(features) + 2;
      packed.resize(static_cast<size_t>(n) * width);
      for (int i = 0; i < n; i++) {
        std::copy(rows[i], rows[i] + features, &packed[i * width]);
        packed[i * width + features] = 1.0;
      }
      return;
    }
    column_start.assign(features + 1, 0);
    for (int i = 0; i < n; i++)
      for (int k = 1; index[i][k] != -1; k++) column_start[index[i][k]]++;
    for (int f = 0; f < features; f++) column_start[f + 1] += column_start[f];
    column_row.resize(column_start[features]);
    column_value.resize(column_start[features]);
    std::vector<int> next(column_start.begin(), column_start.end() - 1);
    for (int i = 0; i < n; i++)
      for (int k = 1; index[i][k] != -1; k++) {
        const int p = next[index[i][k] - 1]++;
        column_row[p] = i;
        column_value[p] = rows[i][k];
      }
  }

  // Makes the norms for this mask (and, the first time, the packed rows or column
  // lists); false when the approximations cannot bound the exact distances.
  bool Prepare(const int *mask) {
    if (Matches(mask)) return true;
    if (unusable || features <= 0 || n <= 0) return false;
    if (mask != nullptr)
      for (int f = 0; f < features; f++)
        if (mask[f] < 0) return false;
    if (packed.empty() && column_start.empty()) {
      for (int i = 0; i < n && index != nullptr; i++)
        if (!InRange(index[i], features)) {
          unusable = true;
          return false;
        }
      Pack();
    }
    key_has_mask = mask != nullptr;
    key_mask.assign(mask ? mask : nullptr, mask ? mask + features : nullptr);
    weight.resize(features);
    for (int f = 0; f < features; f++) weight[f] = mask ? mask[f] : 1.0;
    row_norm.resize(n);
    largest_norm = 0.0;
    for (int i = 0; i < n; i++) {
      row_norm[i] = Norm(rows[i], index ? index[i] : nullptr);
      if (std::isfinite(row_norm[i])) largest_norm = std::max(largest_norm, row_norm[i]);
      if (index == nullptr) packed[static_cast<size_t>(i) * (features + 2) + features + 1] = row_norm[i];
    }
    prepared = true;
    return true;
  }

  // The squared norm of a row weighted by the mask.
  // The summation order is free (the error bound holds for any), so dense rows
  // are summed as vectors.
  double Norm(const double *row, const int *row_index) const {
    double sum = 0.0;
    if (row_index == nullptr) {
      const double *w = weight.data();
#pragma omp simd reduction(+ : sum)
      for (int f = 0; f < features; f++) sum += w[f] * row[f] * row[f];
      return sum;
    }
    ForEachValue(row, row_index, features, [&](int f, double v) { sum += weight[f] * v * v; });
    return sum;
  }
};

namespace {

thread_local NeighbourBlock *innermost_block = nullptr;

std::atomic<unsigned long long> blocks_opened{0};

}  // namespace

struct NeighbourBlock {
  NeighbourBlock(NeighbourSet *s, double *const *q, int *const *qi, int c, NeighbourBlock *o)
      : shared(s), queries(q), query_index(qi), count(c), outer(o) {}

  NeighbourSet *shared;
  double *const *queries;
  int *const *query_index;
  int count;
  NeighbourBlock *outer;
  int run_first = -1;  // the block's first query among its run's; -1 opened alone
  const unsigned long long serial = ++blocks_opened;

  // The set the approximations were made with: the shared one, or the block's
  // own when a search asks for another mask than the shared set holds.
  const NeighbourSet *set = nullptr;
  std::unique_ptr<NeighbourSet> own;
  bool disabled = false;
  int preparations = 0;
  std::vector<double> query_norm;          // [count]
  std::unique_ptr<double[]> approximate;   // [count][n] dense rows, [n] sparse rows
  int sparse_query = -1;            // sparse rows: the query whose row is held
  int last = -1;                    // the query found last

  // The nearest list remembered last (RememberNearestList) and what decided it.
  struct {
    int query = -1, n = 0, k = 0;
    bool has_mask = false, has_instance_mask = false;
    std::vector<int> mask, instance_mask, slot_index;
    std::vector<double> slot_distance;
  } memo;

  int Find(const double *x, const int *x_index) {
    auto match = [&](int q) {
      return queries[q] == x && (query_index ? query_index[q] : nullptr) == x_index;
    };
    if (last + 1 < count && match(last + 1)) return last = last + 1;
    if (last >= 0 && match(last)) return last;
    for (int q = 0; q < count; q++)
      if (match(q)) return last = q;
    return -1;
  }

  // The shared set when it is (or can be made) the one for this mask.
  const NeighbourSet *SharedFor(const int *mask) {
    bool ok = false;
    // The shared set of the run, made by the first block that needs it.
#pragma omp critical(neighbour_set)
    ok = shared->Matches(mask) || (!shared->prepared && shared->Prepare(mask));
    return ok ? shared : nullptr;
  }

  bool Prepare(const int *mask) {
    if (disabled) return false;
    if (set != nullptr && set->Matches(mask)) return true;
    if (++preparations > kMaximumPreparations) {
      disabled = true;
      return false;
    }
    set = SharedFor(mask);
    if (set == nullptr) {
      if (!own) own.reset(new NeighbourSet(shared->rows, shared->index, shared->n, shared->features));
      if (!own->Prepare(mask)) return false;
      set = own.get();
    }
    const int n = set->n, features = set->features;
    query_norm.resize(count);
    for (int q = 0; q < count; q++) {
      const int *qi = query_index ? query_index[q] : nullptr;
      // A query naming a feature out of range gets an infinite norm: it is then
      // never served.
      query_norm[q] = InRange(qi, features) ? set->Norm(queries[q], qi) : HUGE_VAL;
    }
    sparse_query = -1;
    if (set->index != nullptr) {
      approximate.reset(new double[n]);
      return true;
    }
    const size_t width = static_cast<size_t>(features) + 2;
    std::unique_ptr<double[]> weighted(new double[count * width]);
    for (int q = 0; q < count; q++) {
      double *out = &weighted[q * width];
      if (query_index != nullptr) std::fill(out, out + features, 0.0);
      ForEachValue(queries[q], query_index ? query_index[q] : nullptr, features,
                   [&](int f, double v) { out[f] = -2.0 * (set->weight[f] * v); });
      // A non-finite norm is never served; it must not spoil the product.
      out[features] = std::isfinite(query_norm[q]) ? query_norm[q] : 0.0;
      out[features + 1] = 1.0;
    }
    approximate.reset(new double[static_cast<size_t>(count) * n]);
    cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasTrans, count, n, static_cast<int>(width), 1.0,
                weighted.get(), static_cast<int>(width), set->packed.data(),
                static_cast<int>(width), 0.0, approximate.get(), n);
    return true;
  }

  // Sparse rows: the row of query q through the column lists.
  void ComputeSparseRow(int q) {
    const NeighbourSet &s = *set;
    double *row = approximate.get();
    std::fill(row, row + s.n, 0.0);
    ForEachValue(queries[q], query_index ? query_index[q] : nullptr, s.features,
                 [&](int f, double v) {
                   const double wv = s.weight[f] * v;
                   if (wv == 0.0) return;
                   for (int p = s.column_start[f]; p < s.column_start[f + 1]; p++)
                     row[s.column_row[p]] += wv * s.column_value[p];
                 });
    for (int i = 0; i < s.n; i++) row[i] = (query_norm[q] + s.row_norm[i]) - 2.0 * row[i];
    sparse_query = q;
  }

  bool Serve(int q, int n_search, BlockDistances *found) {
    if (!std::isfinite(query_norm[q])) return false;
    const double *row;
    if (set->index != nullptr) {
      if (sparse_query != q) ComputeSparseRow(q);
      row = approximate.get();
    } else {
      row = &approximate[static_cast<size_t>(q) * set->n];
    }
    // One slack for every row, from the largest row norm: rows of a smaller norm
    // are bounded more tightly, which only keeps a few more candidates.
    found->approximate = row;
    found->absolute_bound = (set->features + 4.0) * 0x1p-1000;
    found->slack = (set->features + 4.0) * 0x1p-50 * (query_norm[q] + set->largest_norm) +
                   found->absolute_bound;
    found->n = n_search;
    found->block = this;
    found->query = q;
    return true;
  }
};

namespace {

// True when the array a of count entries (NULL allowed) equals the remembered one.
bool SameArray(const int *a, int count, bool remembered_present,
               const std::vector<int> &remembered) {
  if ((a != nullptr) != remembered_present) return false;
  if (a == nullptr) return true;
  return remembered.size() == static_cast<size_t>(count) &&
         std::equal(remembered.begin(), remembered.end(), a);
}

}  // namespace

bool RecallNearestList(const BlockDistances &d, int k, int features, const int *mask,
                       const int *instance_mask, int *slot_index, double *slot_distance) {
  if (d.block == nullptr || k <= 0) return false;
  const auto &m = d.block->memo;
  if (m.query != d.query || m.n != d.n || m.k != k ||
      !SameArray(mask, features, m.has_mask, m.mask) ||
      !SameArray(instance_mask, d.n, m.has_instance_mask, m.instance_mask))
    return false;
  std::copy(m.slot_index.begin(), m.slot_index.end(), slot_index);
  std::copy(m.slot_distance.begin(), m.slot_distance.end(), slot_distance);
  return true;
}

void RememberNearestList(const BlockDistances &d, int k, int features, const int *mask,
                         const int *instance_mask, const int *slot_index,
                         const double *slot_distance) {
  if (d.block == nullptr || k <= 0) return;
  auto &m = d.block->memo;
  m.query = d.query;
  m.n = d.n;
  m.k = k;
  m.has_mask = mask != nullptr;
  m.mask.assign(mask, mask != nullptr ? mask + features : mask);
  m.has_instance_mask = instance_mask != nullptr;
  m.instance_mask.assign(instance_mask,
                         instance_mask != nullptr ? instance_mask + d.n : instance_mask);
  m.slot_index.assign(slot_index, slot_index + k);
  m.slot_distance.assign(slot_distance, slot_distance + k);
}

bool FindBlockDistances(const double *x, const int *x_index, double **rows, int **index, int n,
                        int features, const int *mask, BlockDistances *found) {
  for (NeighbourBlock *b = innermost_block; b != nullptr; b = b->outer) {
    const NeighbourSet *s = b->shared;
    if (s->rows != rows || s->index != index || s->features != features || n > s->n || n <= 0)
      continue;
    const int q = b->Find(x, x_index);
    if (q < 0) continue;
    return b->Prepare(mask) && b->Serve(q, n, found);
  }
  return false;
}

bool FindOpenBlockQueries(const double *x, const int *x_index, OpenBlockQueries *found) {
  for (NeighbourBlock *b = innermost_block; b != nullptr; b = b->outer) {
    const int q = b->Find(x, x_index);
    if (q < 0) continue;
    found->queries = b->queries;
    found->query_index = b->query_index;
    found->count = b->count;
    found->query = q;
    found->serial = b->serial;
    const NeighbourSet *s = b->shared;
    const bool in_run = b->run_first >= 0;
    found->run = in_run ? b->shared : nullptr;
    found->run_queries = in_run ? s->run_queries : nullptr;
    found->run_query_index = in_run ? s->run_query_index : nullptr;
    found->run_count = in_run ? s->run_count : 0;
    found->run_first = in_run ? b->run_first : 0;
    return true;
  }
  return false;
}

NeighbourSet *OpenNeighbourRun(double **rows, int **index, int n, int features,
                               double *const *queries, int *const *query_index, int count) {
  NeighbourSet *run = new NeighbourSet(rows, index, n, features);
  run->run_queries = queries;
  run->run_query_index = query_index;
  run->run_count = count;
  return run;
}

NeighbourBlock *OpenNeighbourRunBlock(NeighbourSet *run, int first, int count) {
  NeighbourBlock *block =
      OpenNeighbourBlock(run, run->run_queries + first,
                         run->run_query_index ? run->run_query_index + first : nullptr, count);
  block->run_first = first;
  return block;
}

void *HeldByRun(NeighbourSet *run, const void *tag, unsigned long long key,
                void *(*make)(void *arg), void *arg, void (*release)(void *value)) {
  void *value = nullptr;
#pragma omp critical(neighbour_run_values)
  {
    for (const NeighbourSet::RunValue &v : run->run_values)
      if (v.tag == tag && v.key == key) {
        value = v.value;
        break;
      }
    if (value == nullptr) {
      value = make(arg);
      run->run_values.push_back({tag, key, value, release});
    }
  }
  return value;
}

NeighbourSet *OpenNeighbourSet(double **rows, int **index, int n, int features) {
  return new NeighbourSet(rows, index, n, features);
}

void CloseNeighbourSet(NeighbourSet *set) { delete set; }

NeighbourBlock *OpenNeighbourBlock(NeighbourSet *set, double *const *queries,
                                   int *const *query_index, int count) {
  NeighbourBlock *block = new NeighbourBlock(set, queries, query_index, count, innermost_block);
  innermost_block = block;
  return block;
}

void CloseNeighbourBlock(NeighbourBlock *block) {
  if (block == nullptr) return;
  innermost_block = block->outer;
  delete block;
}

int NeighbourBlockSize(int count, int n) {
  if (count <= 0) return 0;
  const int threads = std::max(1, omp_get_max_threads());
  int size = (count + 4 * threads - 1) / (4 * threads);
  size = std::min(size, 256);
  size = std::min(size, std::max(1, kBlockDoubles / std::max(n, 1)));
  return std::max(size, 1);
}
