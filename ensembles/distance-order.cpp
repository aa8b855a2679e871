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
  // Sorting every row whole costs once what the walks past a prefix would cost
  // again in every round of every label: a walk's own sort of the rest of a row.
  OrderCachedDistances(d->cache, s.n, distance_order_sorts_whole ? s.n : kSharedOrderPrefix, &o);
  o.read_only = true;
  const int width = std::min(o.sorted[0], kSharedOrderPrefix);
  o.ranked_width = width;
  AllocateScalarMatrix(&o.ranked, s.n, width);
  for (int a = 0; a < s.n; a++)
    for (int p = 0; p < width; p++) o.ranked[a][p] = d->cache[a][o.order[a][p]];
  if (distance_order_keeps_head && s.n <= 0x10000) {
    const int head = std::min(width, kHeadPlaces);
    o.head_width = head;
    o.head_distance.resize(static_cast<size_t>(s.n) * head);
    o.head_places.resize(static_cast<size_t>(s.n) * head);
    for (int a = 0; a < s.n; a++)
      for (int p = 0; p < head; p++) {
        o.head_distance[static_cast<size_t>(a) * head + p] = o.ranked[a][p];
        o.head_places[static_cast<size_t>(a) * head + p] = static_cast<uint16_t>(o.order[a][p]);
      }
  }
  return d;
}

void FreeSharedDistances(void *value, int n) {
  OrderedDistances *d = static_cast<OrderedDistances *>(value);
  FreeCachedDistanceOrder(&d->order);
  FreeScalarMatrix(&d->cache, n);
  delete d;
}

}  // namespace

bool distance_order_sorts_whole = true;
bool distance_walk_skips_empty = true;
bool distance_order_keeps_head = true;
bool distance_walk_counts_nearer = true;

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
  o->head_distance.clear();
  o->head_places.clear();
  o->head_width = 0;
}

namespace {

// The walk reading the distance of every place in turn.
void WalkEveryPlace(CachedDistanceOrder *o, int a, int K,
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
  const int width = o->ranked_width;
  auto at = [&](int p) { return ranked && p < width ? ranked[p] : distance[order[p]]; };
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

// How many of a run's `size` rows (ascending, none of them taken) entered a list of
// K places whose first `taken` hold the nearer rows `slot`: the least e at which
// the nearer rows below rows[e], with e, reach K (size if none). A walk's last run
// often overflows the list (rows drawn more than once, equal distances), and
// sorting the nearer rows to search them for each row of the run took about 8 %
// of DBUBoost's time on word sets: the nearer rows below each run row are counted
// instead (a loop without branches over fewer than K), for the rows up to e only.
int EnteredByCounts(const int *slot, int taken, const int *rows, int size, int K) {
  int e = 0;
  for (; e < size; e++) {
    const int x = rows[e];
    int below = 0;
    for (int t = 0; t < taken; t++) below += slot[t] < x;
    if (below + e >= K) break;
  }
  return e;
}

// The places of a row's order whose instances have admissible rows, found a window
// of places at a time: each window's instances are tested together into a mask, so
// that a walk through many instances without rows (most of them, once boosting has
// drawn its rows from a few) does not branch on every one.
class PlacesWithRows {
 public:
  // With `has_rows` (a byte per instance, not 0 where it has rows) the test reads
  // it, not the instances' lists, which lie 24 bytes apart.
  PlacesWithRows(const std::vector<std::vector<int>> &rows_of, const uint8_t *has_rows)
      : rows_of_(rows_of.data()), has_rows_(has_rows) {}
  // The places' instances: the first `head` from head_places, the others from order.
  void Restart(const int *order, const uint16_t *head_places = nullptr, int head = 0) {
    order_ = order;
    head_places_ = head_places;
    head_ = head;
    base_ = filled_ = 0;
    bits_ = 0;
  }
  // The first place from p on, below bound, whose instance has rows; bound if none.
  int Next(int p, int bound) {
    for (;;) {
      if (p >= base_ && p < filled_) {
        const unsigned long long m = bits_ & (~0ULL << (p - base_));
        if (m != 0) return base_ + __builtin_ctzll(m);
        p = filled_;
      }
      if (p >= bound) return bound;
      // A first window no wider than a short walk needs, then whole words.
      // Windows end where the head does: a walk that ends within the head reads
      // nothing of the order row.
      int c = std::min(filled_ == 0 ? 16 : 64, bound - p);
      if (p < head_) c = std::min(c, head_ - p);
      unsigned long long b = 0;
      if (has_rows_ != nullptr && p < head_) {
        for (int q = 0; q < c; q++)
          b |= static_cast<unsigned long long>(has_rows_[head_places_[p + q]] != 0) << q;
      } else if (has_rows_ != nullptr) {
        for (int q = 0; q < c; q++)
          b |= static_cast<unsigned long long>(has_rows_[order_[p + q]] != 0) << q;
      } else if (p < head_) {
        for (int q = 0; q < c; q++)
          b |= static_cast<unsigned long long>(!rows_of_[head_places_[p + q]].empty()) << q;
      } else {
        for (int q = 0; q < c; q++)
          b |= static_cast<unsigned long long>(!rows_of_[order_[p + q]].empty()) << q;
      }
      base_ = p;
      filled_ = p + c;
      bits_ = b;
    }
  }

 private:
  const std::vector<int> *rows_of_;
  const uint8_t *has_rows_;
  const int *order_ = nullptr;
  const uint16_t *head_places_ = nullptr;
  int head_ = 0;
  int base_ = 0, filled_ = 0;
  unsigned long long bits_ = 0;
};

// The walk passing over the places of instances with no admissible row. Such an
// instance adds nothing to a run of equal distances, and where one's distance
// would end the walk (not below an empty place's), so does the next instance's
// that has rows: the lists are those of the walk through every place.
void WalkPlacesWithRows(CachedDistanceOrder *o, int a, int K,
                        const std::vector<std::vector<int>> &rows_of, int *slot,
                        double *slot_distance, const uint8_t *has_rows) {
  thread_local std::vector<int> run, nearer, own_order;
  ClearNearestList(slot, slot_distance, K);
  int len = o->n;
  const double *distance = o->cache[a];
  const int *order = o->order[a];
  const double *ranked = o->ranked ? o->ranked[a] : nullptr;
  int width = ranked ? o->ranked_width : 0;
  int sorted = o->sorted[a];
  // The first places from the head blocks.
  int head = o->head_width;
  const double *head_distance =
      head > 0 ? o->head_distance.data() + static_cast<size_t>(a) * head : nullptr;
  const uint16_t *head_places =
      head > 0 ? o->head_places.data() + static_cast<size_t>(a) * head : nullptr;
  auto at = [&](int p) {
    return p < head ? head_distance[p] : p < width ? ranked[p] : distance[order[p]];
  };
  auto instance = [&](int p) { return p < head ? static_cast<int>(head_places[p]) : order[p]; };
  // The rows of the order are read from their start, by a chain of loads each
  // waiting on the last (a place, its instance's rows, its distance): the first
  // lines of both are asked for at once.
  if (head > 0) {
    __builtin_prefetch(head_places);
    for (int q = 0; q < head; q += 8) __builtin_prefetch(head_distance + q);
  } else {
    for (int q = 0; q < std::min(len, 64); q += 16) __builtin_prefetch(order + q);
    for (int q = 0; q < std::min(width, 64); q += 8) __builtin_prefetch(ranked + q);
  }
  PlacesWithRows held(rows_of, has_rows);
  held.Restart(order, head_places, head);
  // Past the sorted places (every one before p is not further than any after):
  // the rest of the row in order.
  auto sort_rest = [&](int p) {
    if (o->read_only) {
      // Only the instances with rows, as few as the rows drawn, are sorted.
      own_order.assign(order, order + p);
      for (int q = p; q < len; q++)
        if (has_rows != nullptr ? has_rows[order[q]] != 0 : !rows_of[order[q]].empty())
          own_order.push_back(order[q]);
      std::sort(own_order.begin() + p, own_order.end(), ByDistance{distance});
      order = own_order.data();
      len = static_cast<int>(own_order.size());
      width = 0;
    } else {
      SortWholeRow(o, a, p);
    }
    // The places before p are those of the head, if any; the others follow own_order.
    head = 0;
    sorted = len;
    held.Restart(order);
  };
  int taken = 0;
  for (int p = 0; taken < K;) {
    p = held.Next(p, sorted);
    if (p == sorted) {
      if (sorted == len) break;
      sort_rest(p);
      continue;
    }
    // A run of equal distances must lie whole within the sorted places.
    int end = p + 1;
    const double d = at(p);
    while (end < sorted && at(end) == d) end++;
    if (end == sorted && end < len) {
      sort_rest(p);
      continue;
    }
    // Rows not nearer than an empty place never enter (nor a distance that is not a number).
    if (!(d < kAbsentDistance)) break;
    const std::vector<int> &first = rows_of[instance(p)];
    const int *rows = first.data();
    int size = static_cast<int>(first.size());
    if (end == p + 1 && size <= K - taken) {
      // A distance of one instance whose rows all fit: they enter, highest row first.
      for (int q = size - 1; q >= 0; q--, taken++) {
        slot[taken] = rows[q];
        slot_distance[taken] = d;
      }
      p = end;
      continue;
    }
    if (end > p + 1) {
      // The rows of every instance of the run in row order (one instance's are already).
      run.assign(first.begin(), first.end());
      int instances = 1;
      for (int q = p + 1; q < end; q++) {
        const std::vector<int> &more = rows_of[instance(q)];
        if (more.empty()) continue;
        run.insert(run.end(), more.begin(), more.end());
        instances++;
      }
      if (instances > 1) std::sort(run.begin(), run.end());
      rows = run.data();
      size = static_cast<int>(run.size());
    }
    const int r = std::min(K - taken, size);
    int e = size;
    if (r < size && distance_walk_counts_nearer) {
      e = EnteredByCounts(slot, taken, rows, size, K);
    } else if (r < size) {
      // The rows of this run that entered: those with fewer than K rows before them
      // that are nearer or of this run.
      nearer.assign(slot, slot + taken);
      std::sort(nearer.begin(), nearer.end());
      e = 0;
      while (e < size &&
             (std::lower_bound(nearer.begin(), nearer.end(), rows[e]) - nearer.begin()) + e < K)
        e++;
    }
    for (int q = e - 1; q >= e - r; q--, taken++) {
      slot[taken] = rows[q];
      slot_distance[taken] = d;
    }
    p = end;
  }
}

}  // namespace

void WalkNearestList(CachedDistanceOrder *o, int a, int K,
                     const std::vector<std::vector<int>> &rows_of, int *slot,
                     double *slot_distance, const uint8_t *has_rows) {
  if (distance_walk_skips_empty)
    WalkPlacesWithRows(o, a, K, rows_of, slot, slot_distance, has_rows);
  else
    WalkEveryPlace(o, a, K, rows_of, slot, slot_distance);
}
