// Instances ordered by their cached distances, and the nearest lists walked from
// them (see ensembles/distance-order.h).
#include "ensembles/distance-order.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/constants.h"
#include "core/distance.h"
#include "core/matrix.h"
#include "ensembles/members.h"
#include "ensembles/shared-set.h"
#include "single/knn.h"

namespace {

// Distances in increasing order, those that are not numbers last.
struct ByDistance {
  const double *d;
  bool operator()(int x, int y) const {
    const bool x_nan = std::isnan(d[x]), y_nan = std::isnan(d[y]);
    if (x_nan != y_nan) return y_nan;
    return !x_nan && d[x] < d[y];
  }
};

void SortWholeRow(CachedDistanceOrder *o, int a, int from) {
  // The places before `from` hold every distance below the one there already.
  std::sort(o->order[a] + from, o->order[a] + o->n, ByDistance{o->cache[a]});
  o->sorted[a] = o->n;
}

// The distances of a set with their order.
struct OrderedDistances {
  double **cache;
  CachedDistanceOrder order;
};

// The cache last computed, shared by every trainer of a set with the same values.
SharedSetPlace shared_distances;

void *BuildSharedDistances(const EnsembleSet &s) {
  OrderedDistances *d = new OrderedDistances();
  AllocateScalarMatrix(&d->cache, s.n, s.n);
  CacheDistances(s.data, s.n, s.n_features, s.sparse, s.features, d->cache);
  CachedDistanceOrder &o = d->order;
  OrderCachedDistances(d->cache, s.n, kSharedOrderPrefix, &o);
  o.read_only = true;
  const int width = o.sorted[0];
  AllocateScalarMatrix(&o.ranked, s.n, width);
  for (int a = 0; a < s.n; a++)
    for (int p = 0; p < width; p++) o.ranked[a][p] = d->cache[a][o.order[a][p]];
  return d;
}

void FreeSharedDistances(void *value, int n) {
  OrderedDistances *d = static_cast<OrderedDistances *>(value);
  FreeCachedDistanceOrder(&d->order);
  FreeScalarMatrix(&d->cache, n);
  delete d;
}

}  // namespace

HeldDistances HoldDistances(const EnsembleSet &s) {
  HeldDistances held;
  if (s.n <= 0 || static_cast<long>(s.n) * s.n > kDistanceCacheLimit) return held;
  held.n = s.n;
  auto *d = static_cast<OrderedDistances *>(
      HoldSharedSetValue(&shared_distances, s, BuildSharedDistances, FreeSharedDistances));
  held.shared = d != nullptr;
  if (!held.shared) d = static_cast<OrderedDistances *>(BuildSharedDistances(s));
  held.cache = d->cache;
  held.order = &d->order;
  held.record = d;
  return held;
}

void ReleaseDistances(HeldDistances *held) {
  if (held->shared) {
    ReleaseSharedSetValue(&shared_distances);
  } else if (held->record) {
    FreeSharedDistances(held->record, held->n);
  }
  *held = HeldDistances();
}

void CacheDistances(double **data, int n, int n_features, int **sparse, const int *features,
                    double **cache) {
  // Dense distances are symmetric to the bit (each term is the same square, summed in
  // feature order): each pair is computed once.
  const bool symmetric = sparse == nullptr;
  if (symmetric && n >= kPackedRows) {
    // The rows packed in blocks once, each row's distances to a block summed side
    // by side in vector registers (each exactly as one distance is), from the
    // block that holds the row itself on; the rows of one block take their turns
    // at each later block while it is in the cache.
    const int blocks = (n + kPackedRows - 1) / kPackedRows;
    std::vector<double> packed(static_cast<size_t>(blocks) * n_features * kPackedRows);
    for (int b = 0; b < blocks; b++)
      PackDenseRows(data, b * kPackedRows, std::min(kPackedRows, n - b * kPackedRows), n_features,
                    packed.data() + static_cast<size_t>(b) * n_features * kPackedRows);
#pragma omp parallel for schedule(dynamic, 1) if (n >= kParallelInstanceMinimum)
    for (int own = 0; own < blocks; own++) {
      double out[kPackedRows];
      const int last = std::min(n, (own + 1) * kPackedRows);
      for (int b = own; b < blocks; b++)
        for (int a = own * kPackedRows; a < last; a++) {
          EuclideanDistancesToPackedRows(
              data[a], packed.data() + static_cast<size_t>(b) * n_features * kPackedRows,
              n_features, features, out);
          const int from = std::max(a, b * kPackedRows), to = std::min(n, (b + 1) * kPackedRows);
          for (int r = from; r < to; r++) cache[a][r] = out[r - b * kPackedRows];
        }
    }
  } else {
    std::vector<int> all(n > 0 ? n : 1);
    for (int b = 0; b < n; b++) all[b] = b;
#pragma omp parallel for schedule(dynamic, 1) if (n >= kParallelInstanceMinimum)
    for (int a = 0; a < n; a++) {
      const int first = symmetric ? a : 0;
      EuclideanDistancesSparseDataSubspace(data[a], data, all.data() + first, n - first,
                                           n_features, sparse ? sparse[a] : nullptr, sparse,
                                           features, cache[a] + first);
    }
  }
  if (symmetric)
    for (int a = 0; a < n; a++)
      for (int b = 0; b < a; b++) cache[a][b] = cache[b][a];
}

void OrderCachedDistances(double *const *cache, int n, int prefix, CachedDistanceOrder *o) {
  o->cache = cache;
  o->n = n;
  AllocateIntegerMatrix(&o->order, n, n);
  o->sorted.assign(n, 0);
  const int sorted = prefix < n ? (prefix > 0 ? prefix : 1) : n;
#pragma omp parallel for schedule(dynamic, 1) if (n >= kParallelInstanceMinimum)
  for (int a = 0; a < n; a++) {
    int *row = o->order[a];
    for (int b = 0; b < n; b++) row[b] = b;
    const ByDistance by{cache[a]};
    if (sorted < n) std::nth_element(row, row + sorted, row + n, by);
    std::sort(row, row + sorted, by);
    o->sorted[a] = sorted;
  }
}

void FreeCachedDistanceOrder(CachedDistanceOrder *o) {
  if (o->order) FreeIntegerMatrix(&o->order, o->n);
  if (o->ranked) FreeScalarMatrix(&o->ranked, o->n);
  o->sorted.clear();
}

void WalkNearestList(CachedDistanceOrder *o, int a, int K,
                     const std::vector<std::vector<int>> &rows_of, int *slot,
                     double *slot_distance) {
  std::vector<int> run_rows, nearer_rows;
  std::vector<int> *run = &run_rows, *nearer = &nearer_rows;
  ClearNearestList(slot, slot_distance, K);
  const int n = o->n;
  const double *distance = o->cache[a];
  const int *order = o->order[a];
  const double *ranked = o->ranked ? o->ranked[a] : nullptr;
  int sorted = o->sorted[a];
  auto at = [&](int p) { return ranked ? ranked[p] : distance[order[p]]; };
  thread_local std::vector<int> own_order;
  int taken = 0;
  for (int p = 0; p < n && taken < K;) {
    // A run of equal distances must lie whole within the sorted places.
    int end = p;
    const double d = at(p);
    while (end < sorted && at(end) == d) end++;
    if (end == sorted && end < n) {
      if (o->read_only) {
        own_order.assign(order, order + n);
        std::sort(own_order.begin() + p, own_order.end(), ByDistance{distance});
        order = own_order.data();
        ranked = nullptr;
      } else {
        SortWholeRow(o, a, p);
      }
      sorted = n;
      continue;
    }
    // Rows not nearer than an empty place never enter (nor a distance that is not a number).
    if (!(d < kAbsentDistance)) break;
    if (end == p + 1 && static_cast<int>(rows_of[order[p]].size()) <= K - taken) {
      // A distance of one instance whose rows all fit: they enter, highest row first.
      const std::vector<int> &rows = rows_of[order[p]];
      for (auto q = rows.rbegin(); q != rows.rend(); ++q, taken++) {
        slot[taken] = *q;
        slot_distance[taken] = d;
      }
      p = end;
      continue;
    }
    run->clear();
    for (; p < end; p++)
      run->insert(run->end(), rows_of[order[p]].begin(), rows_of[order[p]].end());
    std::sort(run->begin(), run->end());
    const int size = static_cast<int>(run->size()), r = std::min(K - taken, size);
    int e = size;
    if (r < size) {
      // The rows of this run that entered: those with fewer than K rows before them
      // that are nearer or of this run.
      nearer->assign(slot, slot + taken);
      std::sort(nearer->begin(), nearer->end());
      e = 0;
      while (e < size &&
             (std::lower_bound(nearer->begin(), nearer->end(), (*run)[e]) - nearer->begin()) + e <
                 K)
        e++;
    }
    for (int q = e - 1; q >= e - r; q--, taken++) {
      slot[taken] = (*run)[q];
      slot_distance[taken] = d;
    }
  }
}
