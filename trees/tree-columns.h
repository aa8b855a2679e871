// The column index of a training set: every candidate feature's values sorted
// once, kept as the ascending distinct values of the feature and, per instance,
// the rank of its value among them. Trees grown on samples of the same training
// set (the trees of a forest, the rounds of a boosting loop) read it instead of
// sorting or looking values up in sparse rows node by node: a node sorts small
// integer ranks or counts its rows per rank. It is built once per training set
// and read by any number of trees at once.
#pragma once

#include <cmath>
#include <limits>

struct DTColumns {
  int n;              // instances of the training set
  int n_features;     // features of the rows
  int n_columns;      // candidate features, one column each
  int *column_of;     // per feature number: its column, or -1 outside the feature mask
  int *feature_of;    // per column: its feature number, ascending
  int *n_distinct;    // per column: U, the number of distinct numbers (NaN excluded)
  long *first_value;  // per column: offset of its distinct values in `values`
  double *values;     // per column: its U distinct numbers, ascending
  int *rank;          // n_columns rows of n: rank of every instance's value, U for NaN
  // Columns where most instances share a value (sparse data, binary features):
  // per column its most frequent rank, the default, and per instance i its other
  // entries, entry_start[i] .. entry_start[i + 1] - 1, each a column and the rank
  // of its value there (NaN included), columns ascending. A node that tries many
  // features reads its rows' entries once instead of every column: a column none
  // of them touches holds its default value in the node. All five are NULL when
  // the entries would be half the rank entries or more. entry_slot numbers every
  // (column, rank) pair of the index, column j's ranks 0 .. U at first_value[j] + j
  // + rank: per entry its pair's number, for the tables a node counts entries in.
  // Per column: 1 when the midpoint (a + b) * 0.5 of any two of its values a < b
  // lies at least at a and below b (no two values adjacent doubles, none beyond
  // 1e307 in size) and v - 0.1 lies below every value v, so that every cut of a
  // node's sweep falls strictly around the values it separates.
  unsigned char *cuts_inside;
  int *default_rank;
  long *entry_start;  // n + 1 offsets
  int *entry_column;
  int *entry_rank;
  int *entry_slot;
  // With the entries, read by every tree grown over the index: per (column, rank)
  // pair number its column, and per column 1 when it holds exactly two values a < b,
  // its default rank is one of them, a - 0.1 lies below a and (a + b) * 0.5 below b
  // (a node's cuts then fall strictly around the two). NULL without entries.
  int *slot_column;
  unsigned char *two_valued;
  // An index formed for one tree (ExtendDTColumnsForTree): per column 1 while the
  // ranks of base's instances, rank rows 0 .. base n - 1 of the column, are not yet
  // written; FormDTColumn writes them. NULL when every column is written.
  unsigned char *unformed;
  struct DTColumnForming *forming;
  // The rank rows again in 16 bits (n_columns rows of n), where every column's U
  // fits them: a node gathering a column's ranks streams half the bytes. Built by
  // BuildDTColumns and ExtendDTColumnsOverHeld alone (NULL in every other index, and
  // where a U is 65536 or more).
  unsigned short *narrow_rank;
};

// The largest number of rank entries (columns x instances) an index holds; a
// larger training set gets no index and its trees read the rows node by node.
constexpr long kColumnRankLimit = 1L << 24;

// Builds the index of the n rows (dense rows of n_features values, or SparseRow
// value rows with their index rows in sparse, absent features being 0) over the
// features whose mask entry is not 0 (all when features is NULL). Distinct means
// unequal as doubles (-0 and 0 are one value). NULL when the index would exceed
// kColumnRankLimit entries or there is no row or no feature.
DTColumns *BuildDTColumns(double **data, int n, int n_features, int **sparse, const int *features);

// The index of the instances of `base` followed by `count` more dense rows (rows[t]
// is instance base->n + t, n_features values each), over the columns of base: the
// index BuildDTColumns would give for all the rows together, up to the order of the
// entries, without sorting the values base ranks again. NULL when it would exceed
// kColumnRankLimit entries.
DTColumns *ExtendDTColumns(const DTColumns *base, double *const *rows, int count);

// ExtendDTColumns(base, rows, count) for added rows that each lie between two of
// base's instances: in every column where instances from[t] and to[t] hold the same
// finite number, rows[t] holds that number too (a + u (b - a) for a finite u does).
// With base's entries (default_rank), only the columns where one of the two lists
// an entry are read from the row; the rest take the default rank. The same index.
DTColumns *ExtendDTColumnsBetween(const DTColumns *base, double *const *rows, int count,
                                  const int *from, const int *to);

// ExtendDTColumnsBetween keeps its tables per thread from call to call (a boosting
// loop extends an index every round); a caller that extends once may hand the
// calling thread's back.
void ReleaseDTColumnsBetweenTables();

// ExtendDTColumnsBetween for one tree that reads the ranks of a column only after
// FormDTColumn(index, column) and the entries of only the instances it holds, by
// their slots: where base lists entries, a column's ranks of base's instances are
// written when first formed (a tree that scans its nodes' entries reads few
// columns), the entries are listed by entry_slot alone (entry_column and
// entry_rank NULL: slot_column and first_value give them) and of base's instances
// only those `held` marks (n0 flags) list theirs, the others none. Once every
// column is formed, the ranks, values and the held and added instances' entry
// slots are those of ExtendDTColumnsBetween. base must outlive the index, and one
// thread at a time reads it (forming a column writes it). Without base's entries,
// ExtendDTColumnsBetween.
DTColumns *ExtendDTColumnsForTree(const DTColumns *base, double *const *rows, int count,
                                  const int *from, const int *to, const unsigned char *held);

// ExtendDTColumnsBetween(base, rows, count, from, to) over base's instances
// held[0 .. n_held - 1] alone (each once): instance k < n_held of the index is base's
// instance held[k], n_held + t the added row t, and a column holds only the values
// these hold, ranked among them. A tree grown over these rows reads no other value,
// and grows the same over either index. For a base without entries; NULL for one
// with them, or where the index would exceed kColumnRankLimit entries.
DTColumns *ExtendDTColumnsOverHeld(const DTColumns *base, const int *held, int n_held,
                                   double *const *rows, int count, const int *from,
                                   const int *to);

// Calls fn(j, ea, eb) for every column j, ascending, where instance ia or ib of c
// lists an entry, with the places of their entries there (-1 where unlisted),
// until a call returns false; whether none did.
template <typename Fn>
bool EveryColumnListedByTwo(const DTColumns *c, int ia, int ib, Fn fn) {
  long ea = c->entry_start[ia], eb = c->entry_start[ib];
  const long end_a = c->entry_start[ia + 1], end_b = c->entry_start[ib + 1];
  while (ea < end_a || eb < end_b) {
    const int ja = ea < end_a ? c->entry_column[ea] : c->n_columns;
    const int jb = eb < end_b ? c->entry_column[eb] : c->n_columns;
    const int j = ja < jb ? ja : jb;
    if (!fn(j, ja == j ? ea++ : -1L, jb == j ? eb++ : -1L)) return false;
  }
  return true;
}

// Calls fn(j, ra, rb) for every column j, ascending, where instance ia or ib of c
// lists an entry, with the ranks the two hold there (the default where unlisted).
template <typename Fn>
void ForEachColumnListedByTwo(const DTColumns *c, int ia, int ib, Fn fn) {
  EveryColumnListedByTwo(c, ia, ib, [&](int j, long ea, long eb) {
    fn(j, ea >= 0 ? c->entry_rank[ea] : c->default_rank[j],
       eb >= 0 ? c->entry_rank[eb] : c->default_rank[j]);
    return true;
  });
}

// Whether a row between two instances of base holding ranks ra and rb of column j
// holds that rank too: both hold one finite number (inf - inf is NaN).
inline bool DTRankKeptBetween(const DTColumns *base, int j, int ra, int rb) {
  return ra == rb && ra < base->n_distinct[j] &&
         std::isfinite(base->values[base->first_value[j] + ra]);
}

// A cell of an added row of ExtendDTColumnsForTreeByCells: a column where one of
// the row's two ends lists an entry, with the rank both ends keep there
// (DTRankKeptBetween), or kDTReadRank and the row's own number to be placed.
struct DTAddedCell {
  int column, rank;
  double value;
};
constexpr int kDTReadRank = -2;

// Whether ExtendDTColumnsForTree reads an added row only at the columns where one
// of its ends lists an entry: base lists entries and every default is a finite
// number.
bool DTColumnsExtendByCells(const DTColumns *base);

// ExtendDTColumnsForTree(base, rows, count, from, to, held) for rows given by
// their cells alone: row t's cells[cell_start[t] .. cell_start[t + 1]), columns
// ascending, one for every column where from[t] or to[t] lists an entry (a kept
// cell's value is not read). The same index; NULL where DTColumnsExtendByCells
// fails or the index would exceed kColumnRankLimit entries.
DTColumns *ExtendDTColumnsForTreeByCells(const DTColumns *base, int count, const DTAddedCell *cells,
                                         const long *cell_start, const unsigned char *held);

// A cell of an added row as ExtendDTColumnsForTreeByColumnCells takes it, in its
// column's list: the added row, and the rank and number of its DTAddedCell.
struct DTColumnCell {
  int row, rank;
  double value;
};

// ExtendDTColumnsForTreeByCells for cells handed column by column: column j's cells
// are cells[first[j] .. end[j]), rows ascending (those of an added row t are the
// cells ExtendDTColumnsForTreeByCells takes for it), and row t has row_end[t] -
// row_first[t] cells, at places row_first[t] .. row_end[t] - 1 of a block of the
// rows' cells in their order (rows' places ascending, room between them allowed).
// The cells' ranks are overwritten. The same index, without dealing row-ordered
// cells to their columns. The index reads the cells and first and end when it
// forms a column: they stay as they are while it lives.
DTColumns *ExtendDTColumnsForTreeByColumnCells(const DTColumns *base, int count,
                                               DTColumnCell *cells, const int *first,
                                               const int *end, const long *row_first,
                                               const long *row_end, const unsigned char *held);

// Tests only: 0 makes the extensions by cells order every column's new numbers by
// their places among base's values before sorting those of each place, rather
// than place them in one pass where they all share one place, and (formed on read)
// deal the added rows' entries to their rows once every column is placed, rather
// than write each cell's slot among its row's as its column is placed. The same
// index.
extern int extension_places_cells_in_one_pass;

// Tests only: the buckets a place's many new numbers are dealt into, per number,
// before they are put in order by insertion (1, the plain road, or more); the same
// order.
extern int extension_buckets_per_number;

void FormDTColumnNow(const DTColumns *c, int j);

// Writes the ranks of column j where they are not yet written (an index of
// ExtendDTColumnsForTree): every reader of a column's ranks calls it first.
inline void FormDTColumn(const DTColumns *c, int j) {
  if (c->unformed && c->unformed[j]) FormDTColumnNow(c, j);
}

// Tests only: true makes the extensions above sort every column's added numbers (the
// plain road) instead of placing each by a search among base's values.
extern bool extension_sorts_values;

// Tests only: 0 makes ExtendDTColumnsOverHeld search each added number among base's
// values and keep the held ones after, rather than merge the added numbers, sorted,
// into the values held in one pass per column. The same index.
extern int extension_merges_held_values;

// Tests only: 0 leaves ExtendDTColumnsOverHeld's index without its 16-bit copy of
// the ranks (narrow_rank), which the trees read instead where it is there. The
// same trees.
extern int extension_over_held_narrow_ranks;

// Tests only: 0 makes the extensions map ranks through a table with the vector
// gather where AVX2 is there (the plain road) instead of by plain loads. The same
// index.
extern int extension_maps_ranks_by_loads;

// Tests only: 0 makes ExtendDTColumnsForTreeByColumnCells copy its cells' rows and
// ranks for the columns it forms on read (the plain road) instead of reading the
// caller's cells then. The same index.
extern int extension_reads_kept_cells;

// Tests only: 0 makes the extensions by cells walk a two-valued column's cells one
// by one (the plain road) instead of eight at a time in 512-bit lanes where the
// processor has them. The same index.
extern int extension_walks_cells_in_lanes;

// Releases the index and its record.
void FreeDTColumns(DTColumns *columns);

// The number at rank r of column j (NaN at U): the rows' number of that rank, but
// for the sign of a zero.
inline double DTRankValue(const DTColumns *c, int j, int r) {
  return r < c->n_distinct[j] ? c->values[c->first_value[j] + r]
                              : std::numeric_limits<double>::quiet_NaN();
}

// The value of instance i in column j (NaN for NaN): the same value the rows give.
inline double DTColumnValue(const DTColumns *c, int j, int i) {
  const int r = c->rank[static_cast<long>(j) * c->n + i];
  return r < c->n_distinct[j] ? c->values[c->first_value[j] + r]
                              : std::numeric_limits<double>::quiet_NaN();
}

// Counts n listed rows of a node per rank of one column (rank: the column's ranks
// by instance; instance: the rows' instances) into a two-class packed histogram,
// each row adding its pair[i] (its count in the low 32 bits for the first class,
// in the high 32 bits for the second) to its rank's entry of `pairs`, and setting
// its rank's bit of `present` (64 ranks a word); where sums is given, also into
// the sums of every 64 ranks. NaN rows count at rank U like the others.
void GatherPairRanks(const int *rank, const int *instance, const unsigned long long *pair, int n,
                     unsigned long long *pairs, unsigned long long *present,
                     unsigned long long *sums);
// GatherPairRanks over a column's 16-bit ranks (an index's narrow_rank): the same
// counts and bits.
void GatherNarrowPairRanks(const unsigned short *rank, const int *instance,
                           const unsigned long long *pair, int n, unsigned long long *pairs,
                           unsigned long long *present, unsigned long long *sums);

// Splits the words of a packed histogram holding rows (sums: each word's packed
// class counts) into blocks of whole words of more than block_rows rows (the last
// may hold fewer): per block its last word and the packed counts left of its last
// cut. each(w) sees every word holding rows, in order. Returns the block count.
template <typename Each>
int FormPackedBlocks(const unsigned long long *sums, int words, long block_rows,
                     int *last_word, unsigned long long *ends, Each each) {
  int blocks = 0;
  long in_block = 0;
  unsigned long long left = 0;
  for (int w = 0; w < words; w++) {
    if (!sums[w]) continue;
    each(w);
    left += sums[w];
    in_block += static_cast<long>(sums[w] & 0xffffffffULL) + static_cast<long>(sums[w] >> 32);
    // Where a block ends follows no pattern: no branch on it (the place after the
    // blocks so far is written at every word and kept where one ends).
    const long ends_here = in_block > block_rows;
    last_word[blocks] = w;
    ends[blocks] = left;
    blocks += static_cast<int>(ends_here);
    in_block &= ends_here - 1;
  }
  if (in_block > 0) {
    last_word[blocks] = words - 1;
    ends[blocks++] = left;
  }
  return blocks;
}

// Clears the packed histogram's entries of the present ranks of words first ..
// last and those words' sums, and their present bits where clear_present: a word
// of more than whole_above rows whole, in vector stores where the processor has
// them (per-rank stores are cheaper only for a few rows).
void ClearPackedWords(unsigned long long *pairs, unsigned long long *present,
                      unsigned long long *sums, int first, int last, long whole_above,
                      bool clear_present);

// GCC turns the clearing loops into memset calls, which cost more than the
// loops on the short, mostly untouched runs they clear; clang has no such pass option.
#if defined(__clang__)
#define DT_KEEP_CLEARING_LOOPS
#else
#define DT_KEEP_CLEARING_LOOPS optimize("no-tree-loop-distribute-patterns")
#endif

// Calls visit(r) for every rank whose bit the `words` words of present bits hold
// (64 ranks a word), ascending, clearing the bits: the walk over a node's ranks
// counted per rank.
template <typename Visit>
inline __attribute__((always_inline)) void TakePresentRanks(unsigned long long *present, int words,
                                                            Visit visit) {
  for (int w = 0; w < words; w++) {
    unsigned long long bits = present[w];
    present[w] = 0;
    while (bits) {
      const int r = (w << 6) + __builtin_ctzll(bits);
      bits &= bits - 1;
      visit(r);
    }
  }
}

// Tests only: 0 makes a place's many new numbers' bucket counts summed one by one
// and each number put in order by the insertion's own test (the plain road),
// instead of summed eight at a time where AVX2 is there and moved back out of
// line. The same order.
extern int extension_sorts_buckets_in_lanes;

// Tests only: 0 makes ExtendDTColumnsOverHeld merge a column's new numbers into
// the values held by a walk along them (the plain road), rather than by counting
// each new number among the values held, sixteen at a time where the processor
// has 512-bit lanes. The same index.
extern int extension_merges_held_by_counts;

// Tests only: 0 sorts a place's few new numbers (up to 48) as its many are, or by
// the sort below seventeen, instead of writing each at its rank among them
// counted in 512-bit lanes. The same order.
extern int extension_sorts_few_by_ranks;

// Tests only: without extension_walks_cells_in_lanes (or 512-bit lanes), 0 walks
// a two-valued column's cells one by one instead of four at a time in 256-bit
// lanes. The same index.
extern int extension_walks_cells_in_avx2;
