// Block distances for runs of neighbour searches over one training set.
//
// A neighbour search computes the exact distance of its query to every training
// row, one feature after the other. When many queries search the same training set
// (every training instance in turn, or every test instance), the squared distances
// |x|^2 + |y|^2 - 2 x.y of a whole block of queries come from one matrix product
// (dense rows) or from per-feature column lists (sparse rows) at a fraction of
// that cost. Those values are only approximations, so they never decide anything
// themselves: a search uses them to rule out the rows that cannot be among its
// nearest (their approximation lies further than a rounding-error bound beyond the
// k-th), computes the exact distance of the few rows left, as it always did, and
// ranks those. Every neighbour list, tie order and distance is the same as without
// blocks, bit for bit.
//
// A block is opened on one thread for a run of consecutive queries (usually
// through ForEachQueryInBlocks). While it is open, the searches of that thread whose
// query is one of the block's rows and whose training set is the block's find their
// approximations with FindBlockDistances; any other search, or any search on another
// thread, works as before. Nothing is computed until a search asks.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The approximate squared distances of one query to the training rows 0 .. n - 1.
// For every row i the exact squared distance (the feature-order sum of the
// distance functions, before the square root) lies within `slack` of
// approximate[i], or approximate[i] is not finite (a row with non-finite values):
// such a row can never be ruled out.
struct NeighbourBlock;
struct BlockDistances {
  const double *approximate;  // [n]
  double slack;
  double absolute_bound;      // the part of the slack that covers underflow
  int n;
  // The block and query that served (for RecallNearestList).
  NeighbourBlock *block = nullptr;
  int query = -1;
};

// Finds the approximations of query x (index row x_index, NULL for a dense row)
// against rows 0 .. n - 1 of `rows` (index rows `index`) under the feature mask
// `mask` (NULL: all features) in the blocks open on the calling thread. Returns
// false when no open block covers this query and training set, or when the
// approximations cannot bound the exact distances (a negative mask entry, a
// non-finite query); the caller then computes every distance as usual.
bool FindBlockDistances(const double *x, const int *x_index, double **rows, int **index, int n,
                        int features, const int *mask, BlockDistances *found);

// The k nearest rows (slot_index, slot_distance: k entries each) that a nearest-list
// search found last for the query and block of d, remembered with what decided
// them: the row count d.n, k, the feature mask (features entries, NULL: all) and
// the instance mask (d.n entries, NULL: every row). The searches of several models
// over one training set for one query (a k-NN per label of BR) then choose their
// candidates once. RecallNearestList copies the remembered list and returns true
// only when all of these are the same as when it was remembered.
bool RecallNearestList(const BlockDistances &d, int k, int features, const int *mask,
                       const int *instance_mask, int *slot_index, double *slot_distance);
void RememberNearestList(const BlockDistances &d, int k, int features, const int *mask,
                         const int *instance_mask, const int *slot_index,
                         const double *slot_distance);

// ---- Candidates ------------------------------------------------------------------

// Chunks of rows that the scans below test at once; almost every chunk holds no row
// of interest, so a chunk costs a few vector comparisons instead of a branch per row.
constexpr int kScanChunk = 16;

// Bit j set when a[j] < limit, for j = 0 .. kScanChunk - 1.
inline unsigned BelowMask(const double *a, double limit) {
  unsigned bits = 0;
#if defined(__SSE2__)
  const __m128d l = _mm_set1_pd(limit);
  for (int j = 0; j < kScanChunk; j += 2)
    bits |= static_cast<unsigned>(_mm_movemask_pd(_mm_cmplt_pd(_mm_loadu_pd(a + j), l))) << j;
#else
  for (int j = 0; j < kScanChunk; j++)
    if (a[j] < limit) bits |= 1u << j;
#endif
  return bits;
}

// Bit j set when a[j] is not above `limit` (NaN included) or is +infinity.
inline unsigned NotAboveOrInfiniteMask(const double *a, double limit) {
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  unsigned bits = 0;
#if defined(__SSE2__)
  const __m128d l = _mm_set1_pd(limit), inf = _mm_set1_pd(kInfinity);
  for (int j = 0; j < kScanChunk; j += 2) {
    const __m128d v = _mm_loadu_pd(a + j);
    const __m128d hit = _mm_or_pd(_mm_cmpngt_pd(v, l), _mm_cmpeq_pd(v, inf));
    bits |= static_cast<unsigned>(_mm_movemask_pd(hit)) << j;
  }
#else
  for (int j = 0; j < kScanChunk; j++)
    if (!(a[j] > limit) || a[j] == kInfinity) bits |= 1u << j;
#endif
  return bits;
}

// Calls visit(i) for i = 0 .. n - 1 where marks(a + chunk start) marks row i (a
// bit per row of the chunk), and for every row of the last, partial chunk; marks
// is called again for every chunk, so it may read state that visit changes.
template <typename Marks, typename Visit>
void ForEachMarkedRow(const double *a, int n, Marks marks, Visit visit) {
  int i = 0;
  for (; i + kScanChunk <= n; i += kScanChunk)
    for (unsigned bits = marks(a + i); bits != 0; bits &= bits - 1) visit(i + __builtin_ctz(bits));
  for (; i < n; i++) visit(i);
}

// The depth-th smallest approximation over the rows for which admissible(i) is
// true, or infinity when fewer than depth such rows have finite approximations.
template <typename Admissible>
double DepthApproximation(const BlockDistances &d, int depth, Admissible admissible) {
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  if (depth < 1 || depth > d.n) return kInfinity;
  // The depth smallest approximations seen so far, in increasing order.
  std::vector<double> best(depth, kInfinity);
  double worst = kInfinity;
  const double *a = d.approximate;
  auto offer = [&](int i) {
    if (!(a[i] < worst) || a[i] == -kInfinity || !admissible(i)) return;
    int p = depth - 1;
    while (p > 0 && best[p - 1] > a[i]) {
      best[p] = best[p - 1];
      p--;
    }
    best[p] = a[i];
    worst = best[depth - 1];
  };
  ForEachMarkedRow(a, d.n, [&](const double *c) { return BelowMask(c, worst); }, offer);
  return worst;
}

// A squared distance beyond which no row can be among the `depth` nearest
// admissible rows of the query, from the depth-th smallest approximation over a
// set of rows that holds the admissible ones (every row, when only one row is left
// out, with depth one larger): rows whose approximation lies above it have exact
// distances (after the square root) strictly larger than the depth-th exact one.
// Infinite when nothing can be ruled out.
inline double CandidateThreshold(const BlockDistances &d, double depth_approximation) {
  const double t = depth_approximation;
  if (!(t < std::numeric_limits<double>::infinity())) return t;
  // Exact values lie within the slack: the depth-th exact one is at most t + slack,
  // and a row whose approximation is above t + 2 slack is beyond it. Two sums
  // closer than a few units in the last place may share a square root: the margin
  // keeps every ruled-out row's distance strictly beyond.
  const double upper = t + d.slack;
  return upper + d.slack + std::fabs(upper) * 0x1p-46 + d.absolute_bound;
}

// Writes into out, in increasing row order, the admissible rows that the
// threshold does not rule out (every admissible row when it is infinite); returns
// their count. out holds at least d.n ints.
template <typename Admissible>
int CollectBlockCandidates(const BlockDistances &d, double threshold, Admissible admissible,
                           int *out) {
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  const double *a = d.approximate;
  int count = 0;
  auto take = [&](int i) {
    if ((!(a[i] > threshold) || a[i] == kInfinity) && admissible(i)) out[count++] = i;
  };
  ForEachMarkedRow(a, d.n, [&](const double *c) { return NotAboveOrInfiniteMask(c, threshold); },
                   take);
  return count;
}

// The candidates for the `depth` nearest rows in one pass over the approximations:
// the threshold is that of CandidateThreshold over the rows for which
// ranked(i) is true (a set that holds the admissible ones, see there), and out
// receives, in increasing row order, the rows for which admissible(i) is true and
// that the threshold does not rule out. Returns their count, or -1 when nothing
// can be ruled out (out then holds nothing of use). out holds at least d.n ints.
template <typename Ranked, typename Admissible>
int NearestCandidates(const BlockDistances &d, int depth, Ranked ranked, Admissible admissible,
                      int *out) {
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  if (depth < 1 || depth > d.n) return -1;
  std::vector<double> best(depth, kInfinity);
  double worst = kInfinity, threshold = kInfinity;
  const double *a = d.approximate;
  int count = 0;
  // A row enters the depth smallest when below the worst of them, and is kept
  // when not above the threshold, which only falls: rows kept early are filtered
  // again at the end.
  auto visit = [&](int i) {
    const double v = a[i];
    if (v < worst && v != -kInfinity && ranked(i)) {
      int p = depth - 1;
      while (p > 0 && best[p - 1] > v) {
        best[p] = best[p - 1];
        p--;
      }
      best[p] = v;
      worst = best[depth - 1];
      threshold = CandidateThreshold(d, worst);
    }
    if ((!(v > threshold) || v == kInfinity) && admissible(i)) out[count++] = i;
  };
  ForEachMarkedRow(a, d.n, [&](const double *c) { return NotAboveOrInfiniteMask(c, threshold); },
                   visit);
  if (!(threshold < kInfinity)) return -1;
  int kept = 0;
  for (int c = 0; c < count; c++) {
    const double v = a[out[c]];
    if (!(v > threshold) || v == kInfinity) out[kept++] = out[c];
  }
  return kept;
}

// ---- Blocks ----------------------------------------------------------------------

// The training side of a run of blocks: rows 0 .. n - 1 of `rows` (index rows
// `index`, NULL for dense rows) with `features` features. What the blocks need of
// it (squared norms, a packed copy of dense rows, column lists of sparse rows) is
// made once, at the first search that asks, and shared by every thread.
struct NeighbourSet;
// The arrays must stay unchanged until the set is closed.
NeighbourSet *OpenNeighbourSet(double **rows, int **index, int n, int features);
void CloseNeighbourSet(NeighbourSet *set);

// Opens a block on the calling thread for the `count` queries queries[0 .. count - 1]
// (index rows query_index, NULL for dense queries) against the training set `set`.
// The arrays must stay unchanged until the block is closed. Blocks nest: the
// innermost one that covers a search serves it.
NeighbourBlock *OpenNeighbourBlock(NeighbourSet *set, double *const *queries,
                                   int *const *query_index, int count);
// Closes the block (the innermost open one on this thread) and releases it.
void CloseNeighbourBlock(NeighbourBlock *block);

// A run: the set of a run of blocks over consecutive queries of one array
// (ForEachQueryInBlocks), which also knows all of the run's queries, so that a
// model can work out its answers for them in pieces of its own choosing, however
// the threads' blocks cut them. Its blocks are opened by OpenNeighbourRunBlock.
NeighbourSet *OpenNeighbourRun(double **rows, int **index, int n, int features,
                               double *const *queries, int *const *query_index, int count);
// The block of the run's queries first .. first + count - 1 (OpenNeighbourBlock).
NeighbourBlock *OpenNeighbourRunBlock(NeighbourSet *run, int first, int count);

// The block open on the calling thread (the innermost) that holds the query x
// (index row x_index) among its queries: their rows and index rows (NULL for
// dense queries), their count, x's place among them, and a number that no other
// block of the process has had. A model that answers one query at a time can then
// work out its answers for all of the block's queries at once (the arrays stay
// unchanged while the block is open). False when no open block holds x.
// A block of a run also tells the run, all its queries and the block's first
// among them (run NULL, the rest empty, for a block opened alone).
struct OpenBlockQueries {
  double *const *queries = nullptr;
  int *const *query_index = nullptr;
  int count = 0;
  int query = -1;
  unsigned long long serial = 0;
  NeighbourSet *run = nullptr;
  double *const *run_queries = nullptr;
  int *const *run_query_index = nullptr;
  int run_count = 0;
  int run_first = 0;
};
bool FindOpenBlockQueries(const double *x, const int *x_index, OpenBlockQueries *found);

// The value the run keeps under (tag, key), tag the address of something of the
// asker's own: made by make(arg) at the first ask of any thread (the others
// asking meanwhile wait for it; make must not ask the run again) and released by
// release(value) when the run closes. Models use it for what they work out for
// the run's queries and share between threads.
void *HeldByRun(NeighbourSet *run, const void *tag, unsigned long long key,
                void *(*make)(void *arg), void *arg, void (*release)(void *value));

// The number of consecutive queries one block takes: enough blocks for every
// thread to get several, at most 256 queries, and at most about 4 MB of
// approximations (queries x n doubles).
int NeighbourBlockSize(int count, int n);

// Calls visit(i) for i = 0 .. count - 1, each query i being queries[i] (index row
// query_index[i]), in parallel over blocks of consecutive queries with a block open
// on the thread that runs them. visit(i) must write only what belongs to query i;
// the results are then the same with any number of threads.
template <typename Visit>
void ForEachQueryInBlocks(double *const *queries, int *const *query_index, int count,
                          double **rows, int **index, int n, int features, Visit visit) {
  const int size = NeighbourBlockSize(count, n);
  const int blocks = size > 0 ? (count + size - 1) / size : 0;
  NeighbourSet *set = OpenNeighbourRun(rows, index, n, features, queries, query_index, count);
#pragma omp parallel for schedule(dynamic, 1)
  for (int b = 0; b < blocks; b++) {
    const int first = b * size, last = std::min(count, first + size);
    NeighbourBlock *block = OpenNeighbourRunBlock(set, first, last - first);
    for (int i = first; i < last; i++) visit(i);
    CloseNeighbourBlock(block);
  }
  CloseNeighbourSet(set);
}
