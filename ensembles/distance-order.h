// The distances between the instances of one training set, computed once, and each
// instance's others in order of distance, for trainers that search neighbours
// among resampled rows of that set again and again (a row's distances are those
// of the instances behind it). A nearest list is then walked from the query's
// order through the rows of each instance instead of scanning every row, with the
// list that scan would leave.
#pragma once

#include <cstdint>
#include <vector>

#include "ensembles/members.h"

// Trainers keep the distances between their instances while they take at most this
// many doubles (32 MB).
constexpr long kDistanceCacheLimit = 4L * 1024 * 1024;
// The sorted places of every row of a held order: enough for most walks of
// DBUBoost's and TLUSBoost's undersampling and RBBoost's SMOTE neighbours.
constexpr int kSharedOrderPrefix = 256;
// The places of every row a held order keeps again in its head blocks: most walks
// of DBUBoost's undersampling end within them.
constexpr int kHeadPlaces = 64;

// The distances between the n instances into cache (n x n): cache[a][b] is
// exactly EuclideanDistanceSparseDataSubspace of rows a and b (index rows of
// `sparse`, or NULL for dense rows; feature mask `features`, or NULL).
void CacheDistances(double **data, int n, int n_features, int **sparse, const int *features,
                    double **cache);

struct CachedDistanceOrder;

// The distances between the instances of s (CacheDistances) held by one trainer,
// NULL when n x n exceeds kDistanceCacheLimit (or n is 0), with every instance's
// others in order of distance (a read-only order of kSharedOrderPrefix sorted
// places a row, which any number of walks may read at once; NULL with the
// cache). The trainers of sets with the same values (the labels of binary
// relevance) hold the same cache and order, computed once and read-only while
// held: the order does not depend on the labels. A trainer whose set finds the
// shared place held for another set computes its own. ReleaseDistances gives
// them back.
struct HeldDistances {
  double **cache = nullptr;
  CachedDistanceOrder *order = nullptr;
  int n = 0;
  bool shared = false;
  void *record = nullptr;  // the record both lie in
};
HeldDistances HoldDistances(const EnsembleSet &s);
void ReleaseDistances(HeldDistances *held);

// For each instance a, the instance numbers by increasing cache[a][b] (a distance
// that is not a number last, equal ones in any order): the first `sorted[a]`
// places of order[a] are in that order and hold the nearest ones; a walk that
// needs more sorts the whole row (sorted[a] = n).
struct CachedDistanceOrder {
  double *const *cache = nullptr;
  int **order = nullptr;  // n x n
  std::vector<int> sorted;
  int n = 0;
  // A read-only order (held by several trainers at once): a walk that needs more
  // than a row's sorted places sorts a copy of the row of its own. Its rows come
  // with their sorted places' distances, ranked[a][p] = cache[a][order[a][p]] for
  // p < ranked_width, read in order instead of gathered from the cache.
  bool read_only = false;
  double **ranked = nullptr;
  int ranked_width = 0;  // places of each ranked row (at most sorted[a])
  // The first head_width sorted places of every row again, in two blocks of all
  // rows one after another: their distances (head_distance, head_width a row) and
  // 16-bit instance numbers (head_places). Most walks end within them, and the
  // blocks stay in the nearer caches, where the order and ranked rows, far apart,
  // would each be fetched from memory by every walk. Empty (head_width 0) where
  // the instances do not fit in 16 bits.
  std::vector<double> head_distance;
  std::vector<uint16_t> head_places;
  int head_width = 0;
};

// Allocates o->order for the n instances of cache and sorts the first `prefix`
// places of every row; FreeCachedDistanceOrder releases it.
void OrderCachedDistances(double *const *cache, int n, int prefix, CachedDistanceOrder *o);
void FreeCachedDistanceOrder(CachedDistanceOrder *o);

// The nearest list (K places: slot, slot_distance) that SearchNearestList over the
// rows leaves for a query whose instance is a, where rows_of[b] lists the admissible
// rows (instance mask entry not 0) of instance b in increasing order, o->n
// instances. That scan offers the rows in row order, lists a row before the listed
// rows of equal distance (each run of equal distances is listed highest row number
// first) and drops the last place when a nearer row comes: every row nearer than
// the K-th distance D stays, and of the rows at D, those that entered (the first e
// in row order: a row enters while fewer than K rows before it are not further than
// D) lose their earliest ones to the nearer rows that came after them, so the last
// r = K - (rows nearer than D) of the e stay. Only the calling thread's walks may
// touch row a of o at a time (a walk may sort it whole). `has_rows` (or NULL), a
// byte per instance, not 0 exactly where rows_of lists rows, spares the walk
// reading the lists of the instances it passes over.
void WalkNearestList(CachedDistanceOrder *o, int a, int K,
                     const std::vector<std::vector<int>> &rows_of, int *slot,
                     double *slot_distance, const uint8_t *has_rows = nullptr);

// Whether the order held by HoldDistances sorts every row whole (true), so that no
// walk sorts a row of its own, or only its first kSharedOrderPrefix places; both
// give the same nearest lists. For tests.
extern bool distance_order_sorts_whole;
// Whether WalkNearestList passes over the places of instances with no admissible
// row by a mask of a window of places (true), or reads each one's distance in
// turn; both give the same nearest lists. For tests.
extern bool distance_walk_skips_empty;
// Whether a held order keeps the head of every row (CachedDistanceOrder::head) and
// the walks read their first places there (true), or the order and ranked rows
// alone; both give the same nearest lists. For tests.
extern bool distance_order_keeps_head;
// Whether a walk finds the entered rows of a run that overflows the list by
// counting the nearer rows below each (true), or by sorting the nearer rows and
// searching them; the same lists. For tests.
extern bool distance_walk_counts_nearer;
