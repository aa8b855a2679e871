// Multi-label decision tree: top-down growth with the multi-label cut search
// (entropy or variance criterion), random cuts in crazy mode, label-frequency
// leaves, classification and release.
#include "multilabel/ml-decision-tree.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <immintrin.h>
#include <omp.h>

#include "core/error.h"
#include "core/matrix.h"
#include "core/names.h"
#include "core/parameters.h"
#include "core/random.h"
#include "core/vector.h"
#include "multilabel/ml-method-family.h"
#include "multilabel/ml-threshold.h"
#include "multilabel/ml-tree-split.h"
#include "trees/decision-tree.h"
#include "trees/tree-columns.h"

int ml_split_compares_ranks = 1;
int ml_presort_keeps_ranks = 1;
int ml_uniform_nodes_skip_search = 1;
int ml_pct_walk_moves_label_lanes = 1;
int ml_plain_values_read_extremes = 1;
int ml_split_reads_rows_alone = 1;
int ml_option_tree_grows_on_columns = 1;
int ml_pct_walk_moves_wide_label_lanes = 1;
int ml_presort_sorts_few_instances = 1;
int ml_presort_keeps_listed_ranks = 1;
int ml_option_tree_shares_one_presort = 1;
int ml_presort_splits_in_vectors = 1;
int ml_presort_splits_one_side = 1;
int ml_presort_splits_in_avx2 = 1;
int ml_presort_splits_columns_at_once = 1;
int ml_presort_splits_take_avx2_first = 1;

namespace {

// Nodes below this many instances or features search their features in one thread.
constexpr int kParallelSplitInstances = 256;
constexpr int kParallelSplitFeatures = 16;
// Standard deviation of the noise "CrazyMLDT randomize frequencies" adds.
constexpr double kFrequencyNoise = 0.005;

// A tree's presorted columns: every indexed instance with rows among the tree's
// instances, per column in ascending order of value. On an index with default
// ranks (sparse data) a column lists only the instances off its default rank,
// so that a node's work on a column follows its listed entries. A node holds a
// range [begin[j], end[j]) of every column j; a split divides each in place,
// stably, between the children, so that no node sorts.
struct MLPresort {
  const DTColumns *columns;
  int m;                 // indexed instances with rows in the tree
  int **sorted;          // per column: its listed instances
  int *listed;           // sparse: every column's list, one after the other; else NULL
  int *n_listed;         // per column: its listed instances, the root's range end
  const int *default_rank;  // the index's default ranks, or NULL: every column lists all
  int *weight;           // per indexed instance: its rows among the tree's instances
  int *row;              // per indexed instance: one of those rows
  MLIndexedInstance *instances;  // per indexed instance: row's labels and weight, for the walks
  unsigned char *plain_ends;  // per column: MLColumnView::plain_ends
  unsigned char *left;   // per indexed instance: its side at the split in hand
  int *buffer;           // the longest list
  // Dense with 16-bit ranks: per column the ranks of `sorted`'s instances in
  // their places, divided with them, so that a walk reads a node's ranks in
  // one run instead of one line of the index each; else NULL.
  unsigned short **ranks;
  unsigned short *rank_buffer;  // the longest list's ranks
  // Sparse with 16-bit ranks: the block of every column's listed ranks, in
  // the places of `listed`, which `ranks` points into; else NULL.
  unsigned short *listed_ranks;
  short *label_lanes;  // MLColumnView::label_lanes, or NULL
  bool unit_weights;   // every instance's weight 1
  int *step_codes;     // MLColumnView::step_codes, or NULL
};

// A tree of at most this many labels and rows has its label lanes.
constexpr int kLaneLabels = 7, kLaneRows = 16383;
// A tree of more labels, up to this many, and up to this many rows has
// sixteen lanes an instance: fifteen squared counts of its rows still sum
// within an int.
constexpr int kWideLaneLabels = 15, kWideLaneRows = 11585;

// The largest presorted block (listed entries) a tree keeps; a larger tree has
// its searches order the ranks node by node.
constexpr long kPresortLimit = 1L << 22;

// A node's range of every presorted column.
struct PresortRange {
  const int *begin, *end;
};

// What every node of one tree's growth shares.
struct MLDTGrowth {
  const GlobalParameters *params;
  double **data;
  int **labels;
  int *n_labels;
  int **in_index;
  int L;
  int **iss;
  int **neighbours;
  int n_total;
  const double *gfreq;
  bool forest, pct, random_cut, crazy;
  int *f_list;  // shuffled in place, shared by all nodes of the tree
  int n_f;
  const MLColumnView *view;  // the values through a column index, or NULL
  MLPresort *presort;        // the presorted columns, or NULL
  // Every node searches on the calling thread: a growth among many small ones
  // would open a parallel region a node for little work each.
  bool serial = false;
};

// Presorts the columns over the tree's instances (rows i_list, row j being
// indexed instance origin[j], or j without origin, holding labels[j]); NULL
// above kPresortLimit. pct: the columns' plain_ends, read only by the
// entropy walk, are left NULL.
MLPresort *BuildPresort(const DTColumns *c, const int *origin, const int *i_list, int count,
                        int *const *labels, const int *n_labels, int L, bool pct) {
  int *weight = nullptr, *row = nullptr;
  ALLOCATE(weight, c->n);
  std::fill(weight, weight + c->n, 0);
  ALLOCATE(row, c->n);
  for (int j = 0; j < count; j++) {
    const int i = i_list[j], o = origin != nullptr ? origin[i] : i;
    weight[o]++;
    row[o] = i;
  }
  int m = 0;
  for (int o = 0; o < c->n; o++) m += weight[o] > 0 ? 1 : 0;
  const bool sparse = c->default_rank != nullptr;
  long entries = static_cast<long>(m) * c->n_columns;
  if (sparse) {
    entries = 0;
    for (int o = 0; o < c->n; o++) {
      if (weight[o] > 0) entries += c->entry_start[o + 1] - c->entry_start[o];
    }
  }
  if (m == 0 || entries > kPresortLimit) {
    FREE(weight);
    FREE(row);
    return nullptr;
  }
  MLPresort *p = nullptr;
  ALLOCATE(p, 1);
  p->columns = c;
  p->m = m;
  p->weight = weight;
  p->row = row;
  ALLOCATE(p->instances, c->n);
  for (int o = 0; o < c->n; o++) {
    if (weight[o] == 0) continue;
    const int *lab = labels[row[o]];
    const int n_lab = n_labels[row[o]];
    MLIndexedInstance &record = p->instances[o];
    record = {lab, n_lab, weight[o], n_lab == 1 ? lab[0] : -1};
    // A one-label list is the record's own copy: the walks read it from the
    // line they read the weight from.
    if (n_lab == 1 && ml_walks_read_kept_first_label != 0) record.labels = &record.first;
  }
  p->default_rank = sparse ? c->default_rank : nullptr;
  // Dense lists are rows of their own, as blocks of that size come and go with
  // every tree; the sparse ones share one block.
  p->listed = nullptr;
  if (sparse) {
    ALLOCATE(p->sorted, c->n_columns);
    ALLOCATE(p->listed, entries > 0 ? entries : 1);
  } else {
    AllocateIntegerMatrix(&p->sorted, c->n_columns, m);
  }
  ALLOCATE(p->n_listed, c->n_columns);
  // Room past the end for a 4-byte gather at the last instance.
  ALLOCATE(p->left, c->n + 3);
  std::vector<int> start;
  int longest = 1;
  if (sparse) {
    // Every (column, rank) pair has its slot, in column order and, within a
    // column, in rank order: counting the entries into their slots sorts
    // every column at once.
    const int last = c->n_columns - 1;
    const long slots = c->first_value[last] + last + c->n_distinct[last] + 1;
    std::vector<long> slot_start(static_cast<size_t>(slots) + 1, 0);
    for (int o = 0; o < c->n; o++) {
      if (weight[o] == 0) continue;
      for (long e = c->entry_start[o]; e < c->entry_start[o + 1]; e++) {
        slot_start[c->entry_slot[e] + 1]++;
      }
    }
    for (long q = 0; q < slots; q++) slot_start[q + 1] += slot_start[q];
    for (int j = 0; j < c->n_columns; j++) {
      const long first = c->first_value[j] + j;
      p->sorted[j] = p->listed + slot_start[first];
      p->n_listed[j] =
          static_cast<int>(slot_start[first + c->n_distinct[j] + 1] - slot_start[first]);
      longest = std::max(longest, p->n_listed[j]);
    }
    for (int o = 0; o < c->n; o++) {
      if (weight[o] == 0) continue;
      for (long e = c->entry_start[o]; e < c->entry_start[o + 1]; e++) {
        p->listed[slot_start[c->entry_slot[e]]++] = o;
      }
    }
  } else {
    // Ranks order as values do: counting them into place sorts a column. A
    // tree of few of the index's instances (a subtree's) sorts their ranks
    // alone, stably from ascending instances: the very order counting gives.
    longest = m;
    std::vector<int> held;
    const bool few =
        ml_presort_sorts_few_instances != 0 && static_cast<long>(m) * 4 < c->n && c->n < 65536;
    for (int o = 0; o < c->n && few; o++) {
      if (weight[o] > 0) held.push_back(o);
    }
    std::vector<int> by_low(few ? static_cast<size_t>(m) : 0);
    for (int col = 0; col < c->n_columns; col++) {
      const int *rank = c->rank + static_cast<long>(col) * c->n;
      p->n_listed[col] = m;
      if (few) {
        // Ranks of 16 bits: two stable passes of their low and high bytes.
        int *sorted = p->sorted[col];
        int low[257] = {}, high[257] = {};
        for (int k = 0; k < m; k++) {
          const int r = rank[held[k]];
          low[(r & 255) + 1]++;
          high[(r >> 8) + 1]++;
        }
        for (int b = 0; b < 256; b++) {
          low[b + 1] += low[b];
          high[b + 1] += high[b];
        }
        for (int k = 0; k < m; k++) by_low[low[rank[held[k]] & 255]++] = held[k];
        for (int k = 0; k < m; k++) sorted[high[rank[by_low[k]] >> 8]++] = by_low[k];
        continue;
      }
      start.assign(static_cast<size_t>(c->n_distinct[col]) + 2, 0);
      for (int o = 0; o < c->n; o++) {
        if (weight[o] > 0) start[rank[o] + 1]++;
      }
      for (int r = 0; r <= c->n_distinct[col]; r++) start[r + 1] += start[r];
      int *sorted = p->sorted[col];
      for (int o = 0; o < c->n; o++) {
        if (weight[o] > 0) sorted[start[rank[o]]++] = o;
      }
    }
  }
  // Room for a whole vector's store past the longest list.
  ALLOCATE(p->buffer, longest + 16);
  p->label_lanes = nullptr;
  p->unit_weights = m == count;
  const bool narrow_lanes = L <= kLaneLabels && count <= kLaneRows;
  const bool wide_lanes = !narrow_lanes && L <= kWideLaneLabels && count <= kWideLaneRows &&
                          ml_pct_walk_moves_wide_label_lanes != 0;
  if (pct && (narrow_lanes || wide_lanes) && ml_pct_walk_moves_label_lanes != 0) {
    const long width = narrow_lanes ? 8 : 16;
    ALLOCATE(p->label_lanes, width * c->n);
    std::fill(p->label_lanes, p->label_lanes + width * c->n, static_cast<short>(0));
    for (int o = 0; o < c->n; o++) {
      if (weight[o] == 0) continue;
      short *lanes = p->label_lanes + width * o;
      for (int k = 0; k < n_labels[row[o]]; k++) {
        lanes[labels[row[o]][k]] = static_cast<short>(lanes[labels[row[o]][k]] + weight[o]);
      }
      lanes[width - 1] = static_cast<short>(weight[o]);
    }
  }
  p->step_codes = nullptr;
  if (!pct && MLEntropyWalkTakesWords(L)) {
    ALLOCATE(p->step_codes, c->n);
    for (int o = 0; o < c->n; o++) {
      p->step_codes[o] = weight[o] > 0 ? MLWordStepCode(n_labels[row[o]], labels[row[o]], weight[o])
                                       : -1;
    }
  }
  p->ranks = nullptr;
  p->rank_buffer = nullptr;
  p->listed_ranks = nullptr;
  if (sparse && c->narrow_rank != nullptr && ml_presort_keeps_ranks != 0 &&
      ml_presort_keeps_listed_ranks != 0) {
    // A node's search of a listed column reads its ranks from its range's
    // run, where each rank was a line of the index.
    ALLOCATE(p->ranks, c->n_columns);
    ALLOCATE(p->rank_buffer, longest + 16);
    ALLOCATE(p->listed_ranks, entries > 0 ? entries : 1);
    for (int col = 0; col < c->n_columns; col++) {
      const unsigned short *narrow = c->narrow_rank + static_cast<long>(col) * c->n;
      p->ranks[col] = p->listed_ranks + (p->sorted[col] - p->listed);
      for (int k = 0; k < p->n_listed[col]; k++) p->ranks[col][k] = narrow[p->sorted[col][k]];
    }
  }
  if (!sparse && c->narrow_rank != nullptr && ml_presort_keeps_ranks != 0) {
    ALLOCATE(p->ranks, c->n_columns);
    ALLOCATE(p->rank_buffer, longest + 16);
    for (int col = 0; col < c->n_columns; col++) {
      const unsigned short *narrow = c->narrow_rank + static_cast<long>(col) * c->n;
      ALLOCATE(p->ranks[col], m);
      for (int k = 0; k < m; k++) p->ranks[col][k] = narrow[p->sorted[col][k]];
    }
  }
  // Only the entropy walk reads them.
  p->plain_ends = nullptr;
  if (!pct) ALLOCATE(p->plain_ends, c->n_columns);
  for (int col = 0; col < c->n_columns && !pct; col++) {
    p->plain_ends[col] =
        MLColumnHasPlainValues(c->values + c->first_value[col], c->n_distinct[col]) ? 1 : 0;
  }
  return p;
}

void FreePresort(MLPresort *p) {
  if (p->listed != nullptr) {
    FREE(p->sorted);
    FREE(p->listed);
  } else {
    FreeIntegerMatrix(&p->sorted, p->columns->n_columns);
  }
  FREE(p->n_listed);
  FREE(p->weight);
  FREE(p->row);
  FREE(p->instances);
  FREE(p->left);
  if (p->plain_ends != nullptr) FREE(p->plain_ends);
  FREE(p->buffer);
  if (p->label_lanes != nullptr) FREE(p->label_lanes);
  if (p->step_codes != nullptr) FREE(p->step_codes);
  if (p->listed_ranks != nullptr) {
    FREE(p->listed_ranks);
    FREE(p->ranks);
    FREE(p->rank_buffer);
  } else if (p->ranks != nullptr) {
    for (int col = 0; col < p->columns->n_columns; col++) FREE(p->ranks[col]);
    FREE(p->ranks);
    FREE(p->rank_buffer);
  }
  FREE(p);
}

// Divides [k, end) of a column and its ranks sixteen entries at a time, as
// the loop in SplitPresort does, from the sides in `left` (read four bytes at
// an instance: room past its end); *l and *r moved on. A side's vector is
// stored whole at r (the buffers have room), and at l only in its entries.
// With left_only the right side's entries are dropped, neither stored nor
// counted.
__attribute__((target("avx512f,avx512bw,avx512vl"))) void SplitEntriesInVectors(
    int *sorted, unsigned short *ranks, int k, int end, const unsigned char *left, int *buffer,
    unsigned short *rank_buffer, int *l, int *r, bool left_only) {
  const __m512i low_byte = _mm512_set1_epi32(0xff);
  int lk = *l, rk = *r;
  for (; k < end; k += 16) {
    const __mmask16 held =
        end - k >= 16 ? static_cast<__mmask16>(0xffff)
                      : static_cast<__mmask16>((1u << static_cast<unsigned>(end - k)) - 1u);
    const __m512i o = _mm512_maskz_loadu_epi32(held, sorted + k);
    const __m512i rank = _mm512_maskz_cvtepu16_epi32(held, _mm256_maskz_loadu_epi16(held, ranks + k));
    const __m512i sides = _mm512_and_si512(
        _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), held, o, left, 1), low_byte);
    const __mmask16 to_left = _mm512_mask_test_epi32_mask(held, sides, sides);
    const __mmask16 to_right = static_cast<__mmask16>(held & ~to_left);
    const int n_left = __builtin_popcount(static_cast<unsigned>(to_left));
    const int n_right = __builtin_popcount(static_cast<unsigned>(to_right));
    const __mmask16 stored = static_cast<__mmask16>((1u << static_cast<unsigned>(n_left)) - 1u);
    _mm512_mask_storeu_epi32(sorted + lk, stored, _mm512_maskz_compress_epi32(to_left, o));
    _mm256_mask_storeu_epi16(ranks + lk, stored,
                             _mm512_maskz_cvtepi32_epi16(0xffff, _mm512_maskz_compress_epi32(to_left, rank)));
    lk += n_left;
    if (left_only) continue;
    _mm512_storeu_si512(buffer + rk, _mm512_maskz_compress_epi32(to_right, o));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(rank_buffer + rk),
                        _mm512_maskz_cvtepi32_epi16(0xffff, _mm512_maskz_compress_epi32(to_right, rank)));
    rk += n_right;
  }
  *l = lk;
  *r = rk;
}

bool SplitsInVectors() {
  static const bool avx512 =
      (__builtin_cpu_init(), __builtin_cpu_supports("avx512f") &&
                                 __builtin_cpu_supports("avx512bw") &&
                                 __builtin_cpu_supports("avx512vl"));
  static const bool avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
  const bool avx2_first =
      avx2 && ml_presort_splits_take_avx2_first != 0 && ml_presort_splits_in_avx2 != 0;
  return avx512 && ml_presort_splits_in_vectors != 0 && !avx2_first;
}

// Per byte, the places of its set bits in ascending order, a byte each: the
// order in which a side's entries of eight are gathered into a register.
struct SetBitPlaces {
  uint64_t of[256];
};
constexpr SetBitPlaces MakeSetBitPlaces() {
  SetBitPlaces t{};
  for (int m = 0; m < 256; m++) {
    uint64_t places = 0;
    int n = 0;
    for (int bit = 0; bit < 8; bit++) {
      if ((m >> bit & 1) != 0) places |= static_cast<uint64_t>(bit) << (8 * n++);
    }
    t.of[m] = places;
  }
  return t;
}
constexpr SetBitPlaces kSetBitPlaces = MakeSetBitPlaces();

// Eight ranks of 32 bits as 16.
[[gnu::always_inline]] inline __attribute__((target("avx2"))) __m128i NarrowRanks(
    const __m256i &wide) {
  return _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi32(wide, wide), 0x08));
}

// SplitEntriesInVectors in 256-bit registers, eight entries at a time, over
// the whole blocks of eight in [k, end): a side's entries are gathered into
// their order by a permutation of the byte of their sides, then stored whole
// (at l too: the eight places from l lie in the entries already read).
// Returns where it stopped, for the entry-by-entry loop to finish. In line:
// SplitColumnsInAvx2 takes it once a column, where a call costs as much as a
// column's blocks.
__attribute__((target("avx2"), always_inline)) inline int SplitBlocksInAvx2(
    int *sorted, unsigned short *ranks, int k, int end, const unsigned char *left, int *buffer,
    unsigned short *rank_buffer, int *l, int *r, bool left_only) {
  // Counted blocks and pointers that move: fewer registers live than
  // indices and the range's end, which the loop otherwise rereads.
  size_t lk = static_cast<size_t>(*l), rk = static_cast<size_t>(*r);
  const int blocks = (end - k) / 8;
  const int *at = sorted + k;
  const unsigned short *rank_at = ranks + k;
  for (int b = 0; b < blocks; b++, at += 8, rank_at += 8) {
    const __m256i o = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at));
    const __m256i rank =
        _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(rank_at)));
    // Eight loads of a side each: fewer cycles than a gather. The sides are
    // 0 or 1, so sums place their bits as ors would, in pairs by an lea
    // each (base plus twice or four times the index) where ors take a
    // shift and an or a bit.
    const unsigned s01 = left[at[0]] + 2u * left[at[1]];
    const unsigned s23 = left[at[2]] + 2u * left[at[3]];
    const unsigned s45 = left[at[4]] + 2u * left[at[5]];
    const unsigned s67 = left[at[6]] + 2u * left[at[7]];
    const unsigned to_left = (s01 + 4u * s23) + 16u * (s45 + 4u * s67);
    const __m256i take_left =
        _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(
            &kSetBitPlaces.of[to_left])));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(sorted + lk),
                        _mm256_permutevar8x32_epi32(o, take_left));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(ranks + lk),
                     NarrowRanks(_mm256_permutevar8x32_epi32(rank, take_left)));
    const unsigned n_left = static_cast<unsigned>(__builtin_popcount(to_left));
    lk += n_left;
    if (left_only) continue;
    const __m256i take_right =
        _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(
            &kSetBitPlaces.of[to_left ^ 0xffu])));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(buffer + rk),
                        _mm256_permutevar8x32_epi32(o, take_right));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(rank_buffer + rk),
                     NarrowRanks(_mm256_permutevar8x32_epi32(rank, take_right)));
    rk += 8u - n_left;
  }
  *l = static_cast<int>(lk);
  *r = static_cast<int>(rk);
  return k + 8 * blocks;
}

// SplitBlocksInAvx2 as a call, for the column-by-column split.
__attribute__((target("avx2"))) int SplitEntriesInAvx2(int *sorted, unsigned short *ranks, int k,
                                                       int end, const unsigned char *left,
                                                       int *buffer, unsigned short *rank_buffer,
                                                       int *l, int *r, bool left_only) {
  return SplitBlocksInAvx2(sorted, ranks, k, end, left, buffer, rank_buffer, l, r, left_only);
}

// SplitPresort's division of every column of the presort (with ranks) in
// 256-bit registers: each column's whole blocks of eight as
// SplitBlocksInAvx2 divides them, the rest entry by entry, and (kOneSide
// false) the right side copied back eight entries at a time, in one loop
// over the columns: a node divides some hundreds of columns of a few dozen
// entries, where a call, a tail and two copies by memmove a column cost
// about as much as the blocks. The same entries in the same places.
template <bool kOneSide>
__attribute__((target("avx2"))) void SplitColumnsInAvx2(MLPresort *p, const PresortRange &node,
                                                        int *middle) {
  const unsigned char *left = p->left;
  int *buffer = p->buffer;
  unsigned short *rank_buffer = p->rank_buffer;
  for (int j = 0; j < p->columns->n_columns; j++) {
    int *sorted = p->sorted[j];
    unsigned short *ranks = p->ranks[j];
    const int end = node.end[j];
    int k = node.begin[j], lk = k, rk = 0;
    k = SplitBlocksInAvx2(sorted, ranks, k, end, left, buffer, rank_buffer, &lk, &rk, kOneSide);
    for (; k < end; k++) {
      const int o = sorted[k], side = left[o];
      const unsigned short rank = ranks[k];
      sorted[lk] = o;
      ranks[lk] = rank;
      lk += side;
      if constexpr (!kOneSide) {
        buffer[rk] = o;
        rank_buffer[rk] = rank;
        rk += 1 - side;
      }
    }
    if constexpr (!kOneSide) {
      int c = 0;
      for (; rk - c >= 8; c += 8) {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(sorted + lk + c),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(buffer + c)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(ranks + lk + c),
                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(rank_buffer + c)));
      }
      for (; c < rk; c++) {
        sorted[lk + c] = buffer[c];
        ranks[lk + c] = rank_buffer[c];
      }
    }
    middle[j] = lk;
  }
}

// Whether a split takes SplitEntriesInAvx2 where it does not take the
// 512-bit road.
bool SplitsInAvx2() {
  static const bool avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
  return avx2 && ml_presort_splits_in_avx2 != 0;
}

// Divides the node's range of every column between the instances that go left
// (first) and the others, the `count` rows of i_list going left where goes_left
// says so (origin: the indexed instance of each row, or NULL for the same);
// writes where each column's right part starts into middle. With `kept` 1 or
// 0 only the rows whose goes_left is `kept` are kept, first, in order (middle:
// where they end), the others' entries dropped: their child never splits.
void SplitPresort(MLPresort *p, const PresortRange &node, const int *i_list, int count,
                  const unsigned char *goes_left, const int *origin, int *middle,
                  int kept = -1) {
  for (int j = 0; j < count; j++) {
    const int i = i_list[j];
    p->left[origin != nullptr ? origin[i] : i] =
        kept < 0 ? goes_left[j] : static_cast<unsigned char>(goes_left[j] == kept ? 1 : 0);
  }
  const bool one_side = kept >= 0;
  const bool vectors = SplitsInVectors();
  const bool avx2 = !vectors && SplitsInAvx2();
  if (avx2 && p->ranks != nullptr && ml_presort_splits_columns_at_once != 0) {
    if (one_side) {
      SplitColumnsInAvx2<true>(p, node, middle);
    } else {
      SplitColumnsInAvx2<false>(p, node, middle);
    }
    return;
  }
  for (int j = 0; j < p->columns->n_columns && p->ranks != nullptr; j++) {
    int *sorted = p->sorted[j];
    unsigned short *ranks = p->ranks[j];
    int l = node.begin[j], r = 0;
    int k = node.begin[j];
    if (vectors) {
      SplitEntriesInVectors(sorted, ranks, node.begin[j], node.end[j], p->left, p->buffer,
                            p->rank_buffer, &l, &r, one_side);
      k = node.end[j];
    } else if (avx2) {
      k = SplitEntriesInAvx2(sorted, ranks, node.begin[j], node.end[j], p->left, p->buffer,
                             p->rank_buffer, &l, &r, one_side);
    }
    for (; k < node.end[j]; k++) {
      const int o = sorted[k], left = p->left[o];
      const unsigned short rank = ranks[k];
      sorted[l] = o;
      ranks[l] = rank;
      p->buffer[r] = o;
      p->rank_buffer[r] = rank;
      l += left;
      r += 1 - left;
    }
    if (!one_side) {
      std::copy(p->buffer, p->buffer + r, sorted + l);
      std::copy(p->rank_buffer, p->rank_buffer + r, ranks + l);
    }
    middle[j] = l;
  }
  for (int j = 0; j < p->columns->n_columns && p->ranks == nullptr; j++) {
    int *sorted = p->sorted[j];
    int l = node.begin[j], r = 0;
    for (int k = node.begin[j]; k < node.end[j]; k++) {
      const int o = sorted[k], left = p->left[o];
      sorted[l] = o;
      p->buffer[r] = o;
      l += left;
      r += 1 - left;
    }
    if (!one_side) std::copy(p->buffer, p->buffer + r, sorted + l);
    middle[j] = l;
  }
}

void MakeLeaf(MLDTNode *node, int depth) {
  node->leaf = 1;
  node->depth = depth;
  node->feature = -1;
  node->cut = 0.0;
  node->gain = 0.0;
  node->left = nullptr;
  node->right = nullptr;
}

// Plain label frequencies of the listed instances: per-label selected counts
// over the selection sums with iss (absolute selection values when `absolute`),
// else label counts over count.
void PlainFrequencies(int *const *labels, const int *n_labels, const int *i_list, int count,
                      int L, double *freq, int *const *iss, bool absolute) {
  std::fill(freq, freq + L, 0.0);
  for (int j = 0; j < count; j++) {
    const int i = i_list[j];
    for (int k = 0; k < n_labels[i]; k++) {
      const int l = labels[i][k];
      if (iss == nullptr || iss[l][i] != 0) freq[l] += 1.0;
    }
  }
  if (iss == nullptr) {
    for (int l = 0; l < L; l++) freq[l] = count > 0 ? freq[l] / count : 0.0;
    return;
  }
  for (int l = 0; l < L; l++) {
    double selected = 0.0;
    for (int j = 0; j < count; j++) {
      const int v = iss[l][i_list[j]];
      selected += absolute ? std::abs(v) : v;
    }
    freq[l] = selected > 0.0 ? freq[l] / selected : 0.0;
  }
}

// One random cut for `feature` over the node in crazy mode; false when the
// feature gives none (one instance or a constant feature).
bool CrazyCut(const MLDTGrowth &g, const int *i_list, int count, int feature, double *cut) {
  for (int a = 0; a < g.params->crazymldt_random_pairs_attempts; a++) {
    const int p = static_cast<int>(RandomUniform() * count);
    const int q = static_cast<int>(RandomUniform() * count);
    const double vp = MLFeatureValue(g.data, g.in_index, i_list[p], feature);
    const double vq = MLFeatureValue(g.data, g.in_index, i_list[q], feature);
    if (vp != vq) {
      const double lo = std::min(vp, vq), hi = std::max(vp, vq);
      *cut = lo + RandomUniform() * (hi - lo);
      return true;
    }
  }
  if (count < 2) return false;
  double lo = MLFeatureValue(g.data, g.in_index, i_list[0], feature), hi = lo;
  for (int j = 1; j < count; j++) {
    const double v = MLFeatureValue(g.data, g.in_index, i_list[j], feature);
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  if (!(hi > lo)) return false;
  *cut = lo + RandomUniform() * (hi - lo);
  return true;
}

// The best split over the tried features in ordinary mode; false when none gains.
bool SearchSplit(const MLDTGrowth &g, const int *i_list, int count, const PresortRange &range,
                 int tried, SplitInfo *best) {
  if (tried <= 0) return false;
  // The node's range of the presorted columns.
  MLColumnView node_view{};
  const MLColumnView *view = g.view;
  if (g.presort != nullptr) {
    node_view = *g.view;
    node_view.sorted = g.presort->sorted;
    node_view.begin = range.begin;
    node_view.end = range.end;
    node_view.weight = g.presort->weight;
    node_view.row = g.presort->row;
    node_view.default_rank = g.presort->default_rank;
    node_view.instances = g.presort->instances;
    node_view.plain_ends = g.presort->plain_ends;
    node_view.sorted_ranks = g.presort->ranks;
    node_view.label_lanes = g.presort->label_lanes;
    node_view.unit_weights = g.presort->unit_weights;
    node_view.step_codes = g.presort->step_codes;
    view = &node_view;
  }
  SplitInfo *cutpoint = nullptr;
  ALLOCATE(cutpoint, tried);
  // The searches keep their cuts unformed; the winner's is formed below.
  MLDeferredCut *deferred = nullptr;
  if (ml_node_forms_winning_cut_only != 0) ALLOCATE(deferred, tried);
  // The node's label counts start every feature's search.
  int *node_counts = nullptr;
  long long node_sums[2] = {0, 0};  // their sum and the sum of their squares
  if (g.iss == nullptr && g.L > 0) {
    ALLOCATE(node_counts, g.L);
    MLNodeLabelCounts(g.labels, g.n_labels, i_list, count, g.L, node_counts);
    for (int l = 0; l < g.L; l++) {
      node_sums[0] += node_counts[l];
      node_sums[1] += static_cast<long long>(node_counts[l]) * node_counts[l];
    }
  }
  // Random cuts draw in candidate order: their search stays on one thread. A
  // loop that would get one thread (a forest's trees already fill them) is
  // not opened.
  const bool parallel = g.pct && !g.random_cut && !g.serial && count > kParallelSplitInstances &&
                        tried > kParallelSplitFeatures && omp_get_max_threads() > 1 &&
                        omp_get_active_level() < omp_get_max_active_levels();
  const auto search = [&](int t) {
    SplitInfo s{g.f_list[t], 0.0, 0.0};
    if (g.pct) {
      if (count > 1 && g.L > 0) {
        MLGetBestCutPointPCT(g.data, g.labels, count, i_list, s.feature, &s.cut, &s.gain, g.L,
                             g.in_index, g.n_labels, g.random_cut, node_counts, view, node_sums,
                             deferred != nullptr ? &deferred[t] : nullptr);
      } else if (deferred != nullptr) {
        deferred[t] = MLDeferredCut{};
      }
    } else {
      MLGetBestCupPoint(g.data, g.labels, count, i_list, s.feature, &s.cut, &s.gain, g.L,
                        g.in_index, g.n_labels, false, g.iss, g.random_cut, node_counts, view,
                        deferred != nullptr ? &deferred[t] : nullptr);
    }
    cutpoint[t] = s;
  };
  // The variance searches of a node's columns share its set-up: in one call
  // on one thread, one call a feature on many. Only the winner is read.
  const auto search_pct = [&](int t, int n) {
    for (int k = t; k < t + n; k++) cutpoint[k] = SplitInfo{g.f_list[k], 0.0, 0.0};
    MLGetBestCutPointsPCT(g.data, g.labels, count, i_list, cutpoint + t, n, g.L, g.in_index,
                          g.n_labels, node_counts, view, node_sums,
                          deferred != nullptr ? deferred + t : nullptr, true);
  };
  const bool at_once = g.pct && !g.random_cut && count > 1 && g.L > 0;
  if (parallel) {
#pragma omp parallel for schedule(dynamic, 1)
    for (int t = 0; t < tried; t++) {
      if (at_once) {
        search_pct(t, 1);
      } else {
        search(t);
      }
    }
  } else if (at_once) {
    search_pct(0, tried);
  } else {
    for (int t = 0; t < tried; t++) search(t);
  }
  int winner = 0;
  for (int t = 1; t < tried; t++) {
    if (cutpoint[t].gain > cutpoint[winner].gain) winner = t;
  }
  *best = cutpoint[winner];
  if (deferred != nullptr) {
    best->cut = MLFormDeferredCut(view, best->feature, deferred[winner], best->cut);
    FREE(deferred);
  }
  FREE(cutpoint);
  if (node_counts != nullptr) FREE(node_counts);
  return best->gain > 0.0;
}

void MLDecisionTreeBuild(const MLDTGrowth &g, MLDTNode *node, const int *i_list, int count,
                         const PresortRange &range, int depth);

// Whether a node of the growth whose rows all hold one label set is known not
// to split: every cut of the searches then scores 0 (variance) or at most 0
// (entropy, whose parent term is 0), never the positive gain a split needs.
// Random cuts draw per feature and a partial selection weighs labels per
// instance: their nodes are searched.
bool SkipsUniformNodes(const MLDTGrowth &g) {
  return ml_uniform_nodes_skip_search != 0 && !g.crazy && !g.random_cut && g.iss == nullptr &&
         g.L > 0;
}

// Whether the listed rows with goes_left[j] == side (goes_left NULL: all of
// them) hold one label set: each label held by all of them or by none.
bool HoldOneLabelSet(const MLDTGrowth &g, const int *i_list, int count,
                     const unsigned char *goes_left, int side) {
  thread_local std::vector<int> counts;
  counts.assign(static_cast<size_t>(g.L), 0);
  int rows = 0;
  for (int j = 0; j < count; j++) {
    if (goes_left != nullptr && goes_left[j] != side) continue;
    const int i = i_list[j];
    for (int k = 0; k < g.n_labels[i]; k++) counts[g.labels[i][k]]++;
    rows++;
  }
  for (int l = 0; l < g.L; l++) {
    if (counts[l] != 0 && counts[l] != rows) return false;
  }
  return true;
}

// Allocates a child; grows it on its instances, or copies the parent's
// frequencies and depth when it has none.
MLDTNode *GrowChild(const MLDTGrowth &g, const MLDTNode *parent, const int *list, int count,
                    const PresortRange &range, bool left) {
  MLDTNode *child = nullptr;
  if (left) {
    AllocateOrExit(&child, 1, "MLDecisionTreeBuild", "tree->left");
    AllocateOrExit(&child->probabilities, static_cast<uint32_t>(g.L), "MLDecisionTreeBuild",
                   "tree->left->probabilities");
  } else {
    AllocateOrExit(&child, 1, "MLDecisionTreeBuild", "tree->right");
    AllocateOrExit(&child->probabilities, static_cast<uint32_t>(g.L), "MLDecisionTreeBuild",
                   "tree->right->probabilities");
  }
  MakeLeaf(child, parent->depth);
  if (count > 0) {
    MLDecisionTreeBuild(g, child, list, count, range, parent->depth + 1);
  } else {
    std::copy(parent->probabilities, parent->probabilities + g.L, child->probabilities);
  }
  return child;
}

void MLDecisionTreeBuild(const MLDTGrowth &g, MLDTNode *node, const int *i_list, int count,
                         const PresortRange &range, int depth) {
  const GlobalParameters *params = g.params;
  MakeLeaf(node, depth);
  MLGetLabelsFrequency(params, g.labels, g.n_labels, i_list, count, g.L, node->probabilities,
                       g.iss, g.n_total, g.neighbours, params->crazymldt_k,
                       params->crazymldt_k_allows_repetitions, g.gfreq);
  if (count < params->dt_minimum_samples_to_split) return;
  if (params->dt_maximum_depth != 0 && depth >= params->dt_maximum_depth) return;

  int tried = g.n_f;
  if (g.forest) {
    RandomizeVector(g.f_list, g.n_f);
    tried = RandomSubsetSize(params->random_forest_percentage_of_features, g.n_f);
  }
  SplitInfo best{-1, 0.0, 0.0};
  if (g.crazy) {
    RandomizeVector(g.f_list, g.n_f);
    bool found = false;
    for (int t = 0; t < g.n_f && !found; t++) {
      if (CrazyCut(g, i_list, count, g.f_list[t], &best.cut)) {
        best.feature = g.f_list[t];
        found = true;
      }
    }
    if (!found) return;
  } else if (SkipsUniformNodes(g) && HoldOneLabelSet(g, i_list, count, nullptr, 0)) {
    return;
  } else if (!SearchSplit(g, i_list, count, range, tried, &best)) {
    return;
  }

  node->leaf = 0;
  node->feature = best.feature;
  node->cut = best.cut;
  node->gain = best.gain;

  int *new_i_list = nullptr;
  unsigned char *goes_left = nullptr;
  ALLOCATE(new_i_list, count);
  ALLOCATE(goes_left, count);
  // The sides by the winner's ranks, one search of its values for the cut.
  int n_left = ml_split_compares_ranks != 0
                   ? MLRowsAtOrBelow(g.view, i_list, count, best.feature, best.cut, goes_left)
                   : -1;
  // A tree without a column index (crazy trees) reads its rows' values.
  const bool rows_alone =
      ml_split_reads_rows_alone != 0 && (g.view == nullptr || g.view->columns == nullptr);
  if (n_left < 0) {
    n_left = 0;
    for (int j = 0; j < count; j++) {
      double v;
      if (rows_alone || !MLColumnValue(g.view, i_list[j], best.feature, &v)) {
        v = MLFeatureValue(g.data, g.in_index, i_list[j], best.feature);
      }
      goes_left[j] = v <= best.cut ? 1 : 0;
      n_left += goes_left[j];
    }
  }
  // The children's ranges of the presorted columns, needed only by a child that
  // may split again.
  int *middle = nullptr;
  int kept = -1;
  if (g.presort != nullptr) {
    const auto may_split = [&](int c, int side) {
      return c > 0 && c >= params->dt_minimum_samples_to_split &&
             (params->dt_maximum_depth == 0 || depth + 1 < params->dt_maximum_depth) &&
             !(SkipsUniformNodes(g) && HoldOneLabelSet(g, i_list, count, goes_left, side));
    };
    const bool left_splits = may_split(n_left, 1), right_splits = may_split(count - n_left, 0);
    if (left_splits || right_splits) {
      ALLOCATE(middle, g.presort->columns->n_columns);
      // A child that never splits never reads its range: the other's alone is
      // kept, at the range's start.
      kept = (left_splits && right_splits) || ml_presort_splits_one_side == 0 ? -1
             : left_splits                                                 ? 1
                                                                           : 0;
      SplitPresort(g.presort, range, i_list, count, goes_left, g.view->origin, middle, kept);
    }
  }
  const PresortRange left_range{range.begin, middle != nullptr ? middle : range.begin};
  const PresortRange right_range{middle != nullptr && kept < 0 ? middle : range.begin,
                                 kept == 0 ? middle : range.end};
  for (int side = 0; side < 2; side++) {
    int m = 0;
    for (int j = 0; j < count; j++) {
      if (goes_left[j] == (side == 0 ? 1 : 0)) new_i_list[m++] = i_list[j];
    }
    MLDTNode *child = side == 0 ? GrowChild(g, node, new_i_list, m, left_range, true)
                                : GrowChild(g, node, new_i_list, m, right_range, false);
    if (side == 0) {
      node->left = child;
    } else {
      node->right = child;
    }
  }
  FREE(goes_left);
  FREE(new_i_list);
  if (middle != nullptr) FREE(middle);
}

// The instance's value of `feature` from a dense row or a sparse value/index pair.
double InstanceValue(const double *x, const int *x_index, int feature) {
  double *row[1] = {const_cast<double *>(x)};
  int *index[1] = {const_cast<int *>(x_index)};
  return MLFeatureValue(row, x_index != nullptr ? index : nullptr, 0, feature);
}

}  // namespace

void MLGetLabelsFrequency(const GlobalParameters *params, int *const *labels, const int *n_labels,
                          const int *i_list, int count, int L, double *freq, int *const *iss,
                          int n_total, int *const *neighbours, int k, bool repetitions,
                          const double *gfreq) {
  PlainFrequencies(labels, n_labels, i_list, count, L, freq, iss, false);
  if (iss == nullptr && k > 0 && neighbours != nullptr) {
    // Back to counts, widened by the neighbours of the listed instances.
    for (int l = 0; l < L; l++) freq[l] *= count;
    int extra = 0;
    int *marks = nullptr;
    if (!repetitions) {
      AllocateOrExit(&marks, static_cast<uint32_t>(n_total), "MLGetLabelsFrequency", "neighbors");
      std::fill(marks, marks + n_total, 0);
      for (int j = 0; j < count; j++) marks[i_list[j]] = 1;
    }
    for (int j = 0; j < count; j++) {
      for (int q = 0; q < k; q++) {
        const int v = neighbours[i_list[j]][q];
        if (v < 0) continue;
        if (marks != nullptr) {
          if (marks[v]) continue;
          marks[v] = 1;
        }
        extra++;
        for (int a = 0; a < n_labels[v]; a++) freq[labels[v][a]] += 1.0;
      }
    }
    if (marks != nullptr) {
      FREE(marks);
      if (params->show_progress > 1) printf("Added %d instances to node\n", extra);
    }
    for (int l = 0; l < L; l++) freq[l] = count + extra > 0 ? freq[l] / (count + extra) : 0.0;
  }
  if (params->crazymldt_compensate_ci && gfreq != nullptr) {
    const double e = RandomUniform() + 0.25;
    for (int l = 0; l < L; l++) freq[l] /= (std::tanh((gfreq[l] - 0.5) * e) + 1.0) * 0.5;
  }
  if (params->crazymldt_randomize_frequencies) {
    for (int l = 0; l < L; l++) {
      freq[l] = AssignWithinBoundsScalar(0.0, freq[l] + Normal(0.0, kFrequencyNoise), 1.0);
    }
  }
}

void MLDecisionTreeTrain(const GlobalParameters *params, double **data, int n, int **labels,
                         int n_features, MLDTClassifier *tree, const int *S, const int *mask,
                         int L, int **in_index, int *n_labels, bool forest, bool pct, int **iss,
                         bool random_cut, bool crazy, int **neighbours) {
  // The cut searches read a column index of the rows; crazy trees draw their cuts
  // from a few values and need none.
  DTColumns *columns = crazy ? nullptr : BuildDTColumns(data, n, n_features, in_index, mask);
  MLDecisionTreeTrainOnColumns(params, data, n, labels, n_features, tree, S, mask, L, in_index,
                               n_labels, forest, pct, iss, random_cut, crazy, neighbours, columns,
                               nullptr);
  if (columns != nullptr) FreeDTColumns(columns);
}

void MLDecisionTreeTrainOnColumns(const GlobalParameters *params, double **data, int n,
                                  int **labels, int n_features, MLDTClassifier *tree, const int *S,
                                  const int *mask, int L, int **in_index, int *n_labels,
                                  bool forest, bool pct, int **iss, bool random_cut, bool crazy,
                                  int **neighbours, const DTColumns *columns, const int *origin) {
  if (S != nullptr && iss != nullptr) {
    OnErrorExit(kInvalidArguments, "Selection and partial selection are incompatible");
  }
  if (iss != nullptr && pct) OnErrorExit(kNotYetImplemented, "Partial instance selection for PCT");
  int *f_list = nullptr, *i_list = nullptr;
  ALLOCATE(f_list, n_features);
  int n_f = 0;
  for (int f = 0; f < n_features; f++) {
    if (mask == nullptr || mask[f] != 0) f_list[n_f++] = f;
  }
  ALLOCATE(i_list, n);
  int count = 0;
  for (int i = 0; i < n; i++) {
    bool take = S == nullptr || S[i] != 0;
    if (iss != nullptr) {
      take = false;
      for (int l = 0; l < L && !take; l++) take = iss[l][i] != 0;
    }
    if (take) i_list[count++] = i;
  }
  ALLOCATE(tree->root, 1);
  ALLOCATE(tree->root->probabilities, L);
  MakeLeaf(tree->root, 0);
  PlainFrequencies(labels, n_labels, i_list, count, L, tree->root->probabilities, iss, true);
  double *gfreq = nullptr;
  if (params->crazymldt_compensate_ci) {
    ALLOCATE(gfreq, L);
    std::copy(tree->root->probabilities, tree->root->probabilities + L, gfreq);
  }
  tree->w = nullptr;
  const MLColumnView view{columns, origin};
  // The searches read the columns presorted: every cut in order, or one random
  // cut by the ends of the node's range and a binary search.
  MLPresort *presort = columns != nullptr && !crazy && count > 0
                           ? BuildPresort(columns, origin, i_list, count, labels, n_labels, L, pct)
                           : nullptr;
  const MLDTGrowth g{params,     data,  labels, n_labels, in_index,   L,
                     iss,        neighbours, n, gfreq,  forest,     pct,
                     random_cut, crazy, f_list, n_f,    columns != nullptr ? &view : nullptr,
                     presort};
  // The root's range: every column's whole list.
  std::vector<int> root_begin(presort != nullptr ? columns->n_columns : 0, 0);
  const PresortRange root{root_begin.data(), presort != nullptr ? presort->n_listed : nullptr};
  MLDecisionTreeBuild(g, tree->root, i_list, count, root, 0);
  if (presort != nullptr) FreePresort(presort);
  if (params->ml_dt_adaptive_threshold && count > 0) {
    MLDTGetThresholdWeights(tree, data, count, i_list, labels, n_labels, L, in_index);
  }
  if (gfreq != nullptr) FREE(gfreq);
  FREE(f_list);
  FREE(i_list);
}

// An option tree's presort is an ordinary tree's over its rows.
struct MLSharedPresort {
  MLPresort *presort;
};

MLSharedPresort *MLBuildSharedPresort(const DTColumns *columns, const int *i_list, int count,
                                      int *const *labels, const int *n_labels, int L, bool pct) {
  MLPresort *presort =
      count > 0 ? BuildPresort(columns, nullptr, i_list, count, labels, n_labels, L, pct) : nullptr;
  if (presort == nullptr) return nullptr;
  MLSharedPresort *shared = nullptr;
  ALLOCATE(shared, 1);
  shared->presort = presort;
  return shared;
}

void MLFreeSharedPresort(MLSharedPresort *shared) {
  FreePresort(shared->presort);
  FREE(shared);
}

int MLSharedPresortColumns(const MLSharedPresort *shared) {
  return shared->presort->columns->n_columns;
}

const int *MLSharedPresortEnds(const MLSharedPresort *shared) { return shared->presort->n_listed; }

void MLSharedPresortView(const MLSharedPresort *shared, const int *begin, const int *end,
                         MLColumnView *view) {
  const MLPresort *p = shared->presort;
  *view = MLColumnView{p->columns, nullptr};
  view->sorted = p->sorted;
  view->begin = begin;
  view->end = end;
  view->weight = p->weight;
  view->row = p->row;
  view->default_rank = p->default_rank;
  view->instances = p->instances;
  view->plain_ends = p->plain_ends;
  view->sorted_ranks = p->ranks;
  view->label_lanes = p->label_lanes;
  view->step_codes = p->step_codes;
}

void MLSplitSharedPresort(MLSharedPresort *shared, const int *begin, const int *end,
                          const int *i_list, int count, const unsigned char *goes_left,
                          int *middle) {
  SplitPresort(shared->presort, PresortRange{begin, end}, i_list, count, goes_left, nullptr,
               middle);
}

void MLKeepSharedRange(const MLSharedPresort *shared, const int *begin, const int *end,
                       MLPresortRangeCopy *copy) {
  const MLPresort *p = shared->presort;
  long entries = 0;
  for (int j = 0; j < p->columns->n_columns; j++) entries += end[j] - begin[j];
  ALLOCATE(copy->sorted, entries > 0 ? entries : 1);
  copy->ranks = nullptr;
  if (p->ranks != nullptr) ALLOCATE(copy->ranks, entries > 0 ? entries : 1);
  long at = 0;
  for (int j = 0; j < p->columns->n_columns; j++) {
    std::copy(p->sorted[j] + begin[j], p->sorted[j] + end[j], copy->sorted + at);
    if (p->ranks != nullptr) {
      std::copy(p->ranks[j] + begin[j], p->ranks[j] + end[j], copy->ranks + at);
    }
    at += end[j] - begin[j];
  }
}

void MLRestoreSharedRange(MLSharedPresort *shared, const int *begin, const int *end,
                          const MLPresortRangeCopy *copy) {
  MLPresort *p = shared->presort;
  long at = 0;
  for (int j = 0; j < p->columns->n_columns; j++) {
    const long k = end[j] - begin[j];
    std::copy(copy->sorted + at, copy->sorted + at + k, p->sorted[j] + begin[j]);
    if (p->ranks != nullptr) std::copy(copy->ranks + at, copy->ranks + at + k, p->ranks[j] + begin[j]);
    at += k;
  }
}

void MLFreePresortRangeCopy(MLPresortRangeCopy *copy) {
  FREE(copy->sorted);
  if (copy->ranks != nullptr) FREE(copy->ranks);
}

MLDTNode *MLDecisionSubtreeGrowOnPresort(const GlobalParameters *params, double **data,
                                         int n_total, int **labels, int *n_labels,
                                         int **in_index, int L, int *f_list, int n_f, bool forest,
                                         bool pct, MLSharedPresort *shared, const int *begin,
                                         const int *end, const int *i_list, int count,
                                         int depth) {
  MLDTNode *node = nullptr;
  ALLOCATE(node, 1);
  ALLOCATE(node->probabilities, L);
  MakeLeaf(node, depth);
  const MLColumnView view{shared->presort->columns, nullptr};
  const MLDTGrowth g{params, data,   labels, n_labels, in_index, L,
                     nullptr, nullptr, n_total, nullptr, forest,  pct,
                     false,  false,  f_list, n_f,      &view,
                     shared->presort, true};
  MLDecisionTreeBuild(g, node, i_list, count, PresortRange{begin, end}, depth);
  return node;
}

MLDTNode *MLDecisionSubtreeGrow(const GlobalParameters *params, double **data, int n_total,
                                int **labels, int *n_labels, int **in_index, int L, int *f_list,
                                int n_f, bool forest, bool pct, const DTColumns *columns,
                                const int *i_list, int count, int depth) {
  MLDTNode *node = nullptr;
  ALLOCATE(node, 1);
  ALLOCATE(node->probabilities, L);
  MakeLeaf(node, depth);
  const MLColumnView view{columns, nullptr};
  MLPresort *presort = columns != nullptr && count > 0
                           ? BuildPresort(columns, nullptr, i_list, count, labels, n_labels, L, pct)
                           : nullptr;
  const MLDTGrowth g{params, data,   labels, n_labels, in_index, L,
                     nullptr, nullptr, n_total, nullptr, forest,  pct,
                     false,  false,  f_list, n_f,      columns != nullptr ? &view : nullptr,
                     presort, true};
  std::vector<int> root_begin(presort != nullptr ? columns->n_columns : 0, 0);
  const PresortRange range{root_begin.data(), presort != nullptr ? presort->n_listed : nullptr};
  MLDecisionTreeBuild(g, node, i_list, count, range, depth);
  if (presort != nullptr) FreePresort(presort);
  return node;
}

void MLDecisionTreeClassify(const MLDTNode *root, const double *x, double *scores, int L,
                            const int *x_index, int *predicted, int *n_predicted, bool *flag_a,
                            bool *flag_b, const double *w) {
  const MLDTNode *node = root;
  while (!node->leaf) {
    node = InstanceValue(x, x_index, node->feature) <= node->cut ? node->left : node->right;
  }
  std::copy(node->probabilities, node->probabilities + L, scores);
  double t = 0.5;
  if (w != nullptr) {
    t = w[L];
    for (int l = 0; l < L; l++) t += w[l] * scores[l];
    t = AssignWithinBoundsScalar(0.0001, t, 0.9999);
  }
  *n_predicted = 0;
  for (int l = 0; l < L; l++) {
    if (scores[l] > t) predicted[(*n_predicted)++] = l;
  }
  *flag_a = true;
  *flag_b = true;
}

void MLDTGetThresholdWeights(MLDTClassifier *tree, double **data, int n, const int *i_list,
                             int **labels, int *n_labels, int L, int **in_index) {
  double **scores = nullptr;
  int **list_labels = nullptr, *list_n_labels = nullptr, *predicted = nullptr;
  AllocateScalarMatrix(&scores, n, L);
  ALLOCATE(list_labels, n);
  ALLOCATE(list_n_labels, n);
  ALLOCATE(predicted, L);
  for (int j = 0; j < n; j++) {
    const int i = i_list[j];
    int m = 0;
    bool a, b;
    MLDecisionTreeClassify(tree->root, data[i], scores[j], L,
                           in_index != nullptr ? in_index[i] : nullptr, predicted, &m, &a, &b,
                           nullptr);
    list_labels[j] = labels[i];
    list_n_labels[j] = n_labels[i];
  }
  AllocateOrExit(&tree->w, static_cast<uint32_t>(L + 1), "MLDecisionTreeTrain", "tree->w");
  FitThresholdWeights(scores, n, L, list_labels, list_n_labels, tree->w);
  FreeScalarMatrix(&scores, n);
  FREE(list_labels);
  FREE(list_n_labels);
  FREE(predicted);
}

void MLDTCountAllNodes(const MLDTNode *node, int *count, int *depth) {
  if (node == nullptr) return;
  (*count)++;
  *depth = std::max(*depth, node->depth);
  MLDTCountAllNodes(node->left, count, depth);
  MLDTCountAllNodes(node->right, count, depth);
}

int MLDTCountNodes(const MLDTClassifier *tree, int *depth) {
  int count = 0;
  *depth = 0;
  MLDTCountAllNodes(tree->root, &count, depth);
  return count;
}

size_t MLDTNodeMemory(const MLDTNode *node, int L) {
  if (node == nullptr) return 0;
  return sizeof(MLDTNode) + 8 * static_cast<size_t>(L) + MLDTNodeMemory(node->left, L) +
         MLDTNodeMemory(node->right, L);
}

size_t MLDTreeMemory(const MLDTClassifier *tree, int a, int L) {
  size_t bytes = sizeof(MLDTClassifier) + MLDTNodeMemory(tree->root, L);
  if (tree->w != nullptr) bytes += 8 * static_cast<size_t>(a);
  return bytes;
}

void FreeMLDecisionTreeNodes(MLDTNode *node) {
  if (node->left != nullptr) {
    FreeMLDecisionTreeNodes(node->left);
    FREE(node->left);
  }
  if (node->right != nullptr) {
    FreeMLDecisionTreeNodes(node->right);
    FREE(node->right);
  }
  FREE(node->probabilities);
}

void FreeMLDecisionTree(MLDTClassifier *tree) {
  if (tree->root != nullptr) {
    FreeMLDecisionTreeNodes(tree->root);
    FREE(tree->root);
  }
  if (tree->w != nullptr) FREE(tree->w);
}

// ---- The record of the method table (multilabel/ml-method-family.h) ----

namespace {

// PCT grows a predictive clustering tree, CRAZYMLDT a crazy one.
void TrainMLDecisionTreeMethod(GlobalParameters *params, const MLMethodRow &row,
                               const MLTrainingCall &c) {
  MLDecisionTreeTrain(params, c.data, c.n, c.labels, c.features, &c.model->mldt, c.S, c.subspace,
                      c.L, c.index, c.n_labels, false, row.id == ML_PCT, c.label_selection, false,
                      row.id == ML_CRAZYMLDT, nullptr);
}
void ClassifyMLDecisionTreeMethod(const GlobalParameters *, const MLMethodRow &,
                                  const MLClassifyCall &c) {
  MLDecisionTreeClassify(c.model->mldt.root, c.x, c.scores, c.L, c.x_index, c.predicted,
                         c.n_predicted, c.classification, c.ranking, c.model->mldt.w);
}
void FreeMLDecisionTreeMethod(GlobalParameters *, const MLMethodRow &, MLClassifier *model, int,
                              int, int, MLEnsemble *) {
  FreeMLDecisionTree(&model->mldt);
}

}  // namespace

const MLMethodFamily kMLDecisionTreeMethods = {
    "multi-label decision tree", TrainMLDecisionTreeMethod,  ClassifyMLDecisionTreeMethod,
    FreeMLDecisionTreeMethod,    ML_BIPARTITION_AND_RANKING, kNoRefusal};

bool MLColumnHasPlainValues(const double *values, int distinct) {
  const auto plain = [](double v) { return std::fabs(v) < 1e300 && v - 0.1 < v && v + 0.1 > v; };
  if (ml_plain_values_read_extremes != 0) {
    // Each check fails only from some size on, for either sign: the lowest
    // value is the largest in size of the negative ones, the highest of the
    // positive ones.
    return distinct == 0 || (plain(values[0]) && plain(values[distinct - 1]));
  }
  for (int r = 0; r < distinct; r++) {
    if (!plain(values[r])) return false;
  }
  return true;
}
