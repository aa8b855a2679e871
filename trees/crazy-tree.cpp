// Crazy trees: random features, random cut points, acceptance by improvement
// (see trees/crazy-tree.h).
#include "trees/crazy-tree.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/error.h"
#include "core/matrix.h"
#include "core/parameters.h"
#include "core/random.h"
#include "core/vector.h"
#include "trees/decision-tree.h"
#include "trees/tree-columns.h"

int crazy_cuts_by_present_bits = 1;
int crazy_partition_in_order = 1;
int crazy_reads_narrow_ranks = 1;
int crazy_few_ranks_in_register = 1;
int crazy_pooled_nodes = 1;
int crazy_labels_beside_rows = 1;

namespace {

// Two feature values closer than this are one value.
constexpr double kSameValue = 1e-6;
// The offset of the cut points outside the values of a node.
constexpr double kOutsideCutOffset = 0.1;
// The depth that stands for "DT maximum depth" 0 (no limit).
constexpr int kUnlimitedDepth = 1000;

int MaximumDepth(const GlobalParameters *params) {
  return params->dt_maximum_depth == 0 ? kUnlimitedDepth : params->dt_maximum_depth;
}

// How a tree reads the value of a feature for a row: from the rows themselves
// (dense, or the sparse lookup), or through the column index of the training set,
// row r being instance instance[r] of the index (instance NULL: row r is instance
// r). The index also lets a node order its values without sorting doubles.
struct CrazyReader {
  double **data;
  int **sparse;
  const DTColumns *columns;
  const int *instance;
  // Working buffers of the index road, allocated once per tree.
  int *ranks;                    // largest U + 1 ranks
  unsigned long long *present;   // one bit per rank
  unsigned *keys;                // one per row
  // Per column its kinds (CrazyColumnKinds; NULL: not known). Where every two
  // neighbouring values lie apart, every two values a node holds count as
  // distinct, and its drawn cut comes from the count of its ranks alone.
  const unsigned char *column_kinds;
  // The rank the last draw's rows divide at (a row goes left when its rank is
  // below it), or -1 when the draw did not find it: the node's partition then
  // searches the column's values for the cut. One int, per tree.
  int *cut_rank;
  // Room for a node's right side, one int a row, where the order of a node's rows
  // decides nothing (unweighted rows, cuts not drawn between two of them): the
  // rows are then partitioned in order, without a branch on their side; NULL
  // elsewhere.
  int *right_room;
  // The thread's node pool the tree's nodes below its root come from
  // (TakeGrownNodePool), or NULL: one allocation each.
  void *node_pool;
  // On the in-order road, the label of each row of the tree's list (row_labels[k]
  // of list_base[k]), moved with the rows by every partition so that a node reads
  // its rows' labels in a line rather than through the list; NULL elsewhere.
  const int *list_base;
  int *row_labels;
  int *right_labels;  // room for a node's right side's labels
};

// The labels of the node's rows list[0 .. n) where the tree keeps them beside
// the list, else NULL.
const int *LabelsOfRows(const CrazyReader &reader, const int *list) {
  return reader.row_labels ? reader.row_labels + (list - reader.list_base) : nullptr;
}

int InstanceOf(const CrazyReader &r, int row) { return r.instance ? r.instance[row] : row; }

double Value(const CrazyReader &r, int row, int feature) {
  if (r.columns)
    return DTColumnValue(r.columns, r.columns->column_of[feature], InstanceOf(r, row));
  return DTFeatureValue(r.data[row], r.sparse ? r.sparse[row] : nullptr, feature);
}

// (largest left class count + largest right class count) / n with left meaning
// value <= cut.
double SidesScore(const CrazyReader &reader, const int *labels, int n, const int *list,
                  int feature, double cut, int n_classes) {
  std::vector<double> left(n_classes > 0 ? n_classes : 1, 0.0), right(left);
  for (int i = 0; i < n; i++) {
    const int c = labels[list[i]];
    if (c < 0 || c >= n_classes) continue;
    if (Value(reader, list[i], feature) <= cut)
      left[c] += 1.0;
    else
      right[c] += 1.0;
  }
  const int l = MajorityClass(left.data(), n_classes);
  const int r = MajorityClass(right.data(), n_classes);
  return (left[l] + right[r]) / n;
}

// The bits set in words[0 .. n - 1].
inline __attribute__((always_inline)) int BitsSetIn(const unsigned long long *words, int n) {
  int count = 0;
  for (int w = 0; w < n; w++) count += __builtin_popcountll(words[w]);
  return count;
}

// The position of the k-th (from 0) set bit of words, which holds more than k.
inline __attribute__((always_inline)) int SetBitIn(const unsigned long long *words, int k) {
  int w = 0;
  for (int in_word = __builtin_popcountll(words[0]); in_word <= k;
       in_word = __builtin_popcountll(words[++w]))
    k -= in_word;
  unsigned long long bits = words[w];
  for (; k > 0; k--) bits &= bits - 1;
  return (w << 6) + __builtin_ctzll(bits);
}

// The build targets processors without a count instruction, where each count is
// a library call: where the processor has one, the loops above are taken with it.
#if defined(__x86_64__)
__attribute__((target("popcnt"))) int BitsSetPopcnt(const unsigned long long *words, int n) {
  return BitsSetIn(words, n);
}
__attribute__((target("popcnt"))) int SetBitPopcnt(const unsigned long long *words, int k) {
  return SetBitIn(words, k);
}
const bool kHasPopcnt = (__builtin_cpu_init(), __builtin_cpu_supports("popcnt"));
#endif

int BitsSet(const unsigned long long *words, int n) {
#if defined(__x86_64__)
  if (kHasPopcnt) return BitsSetPopcnt(words, n);
#endif
  return BitsSetIn(words, n);
}

int SetBitAt(const unsigned long long *words, int k) {
#if defined(__x86_64__)
  if (kHasPopcnt) return SetBitPopcnt(words, k);
#endif
  return SetBitIn(words, k);
}

// RankRandomCutPoint for two classes where the node's ranks go into present
// bits: the same draws, cut and score. A row's rank is read once for the bits,
// NaN (rank U) included, instead of once to look for NaN and again for the bits.
// Over a column whose neighbouring values all lie apart, the pairs of values are
// the present ranks less one, and the drawn pair is found by counting bits, so
// neither the list of ranks nor their values is formed. The sides are counted in
// registers, the left side only, and divide at the rank of the drawn pair's upper
// value (or past the node's ends) when the cut lies below that value: the same
// sides as the first rank whose value lies above the cut, without the search.
// Returns -1 (the present bits cleared) where RankRandomCutPoint returns false.
// The ranks are read from `rank`, the column's rank row (ints, or the index's
// 16-bit copy: the same ranks in half the lines).
template <typename Rank>
int BitsRandomCutPoint(const GlobalParameters *params, const CrazyReader &reader,
                       const int *labels, int n, const int *list, int feature, double *cut,
                       double *score, bool random_score, const Rank *rank) {
  const DTColumns *c = reader.columns;
  const int j = c->column_of[feature];
  const int U = c->n_distinct[j];
  const double *values = c->values + c->first_value[j];
  unsigned long long *present = reader.present;
  if (U < 64 && crazy_few_ranks_in_register) {
    // Every rank, NaN's U included, falls in the first word: its bits are set in a
    // register, where setting them in memory waited on the word's last store a row.
    unsigned long long bits = 0;
    if (reader.instance) {
      const int *instance = reader.instance;
      for (int i = 0; i < n; i++) bits |= 1ULL << rank[instance[list[i]]];
    } else {
      for (int i = 0; i < n; i++) bits |= 1ULL << rank[list[i]];
    }
    present[0] = bits;
  } else if (reader.instance) {
    const int *instance = reader.instance;
    for (int i = 0; i < n; i++) {
      const int r = rank[instance[list[i]]];
      present[r >> 6] |= 1ULL << (r & 63);
    }
  } else {
    for (int i = 0; i < n; i++) {
      const int r = rank[list[i]];
      present[r >> 6] |= 1ULL << (r & 63);
    }
  }
  const int words = (U >> 6) + 1;  // through rank U's word
  if (present[U >> 6] >> (U & 63) & 1) {
    std::fill(present, present + words, 0ULL);
    return -1;
  }
  // The node holds a rank below U: the first and last words with a bit are found.
  int low_word = 0, high_word = words - 1;
  while (!present[low_word]) low_word++;
  while (!present[high_word]) high_word--;
  const int first = (low_word << 6) + __builtin_ctzll(present[low_word]);
  const int last = (high_word << 6) + 63 - __builtin_clzll(present[high_word]);
  const double lo = values[first], hi = values[last];
  // Only the words between the first and last hold bits.
  unsigned long long *const held = present + low_word, *const held_end = present + high_word + 1;
  if (hi - lo <= kSameValue) {
    std::fill(held, held_end, 0ULL);
    return 1;  // one value: cut 0 and score -1 stay
  }
  // below, above: the present ranks either side of the drawn cut (-1, U past the
  // node's ends).
  int below = -1, above = U, L, pairs;
  if (reader.column_kinds && (reader.column_kinds[j] & kCrazyWideGaps)) {
    pairs = BitsSet(held, high_word + 1 - low_word) - 1;
    L = static_cast<int>(RandomUniform() * (pairs + 2));
    if (L > 0 && L < pairs + 1) {
      below = SetBitAt(held, L - 1) + (low_word << 6);
      above = SetBitAt(held, L) + (low_word << 6);
    }
  } else {
    int *ranks = reader.ranks;
    int listed = 0;
    for (int w = low_word; w <= high_word; w++) {
      unsigned long long bits = present[w];
      while (bits) {
        ranks[listed++] = (w << 6) + __builtin_ctzll(bits);
        bits &= bits - 1;
      }
    }
    pairs = 0;
    for (int k = 1; k < listed; k++)
      if (values[ranks[k]] - values[ranks[k - 1]] > kSameValue) pairs++;
    L = static_cast<int>(RandomUniform() * (pairs + 2));
    if (L > 0 && L < pairs + 1) {
      int pair = 0;
      for (int k = 1; k < listed; k++)
        if (values[ranks[k]] - values[ranks[k - 1]] > kSameValue && ++pair == L) {
          below = ranks[k - 1];
          above = ranks[k];
          break;
        }
    }
  }
  std::fill(held, held_end, 0ULL);
  int divide = -1;  // the rank the sides divide at, when known without a search
  if (L <= 0) {
    *cut = lo - kOutsideCutOffset;
    if (*cut < lo) divide = first;
  } else if (L >= pairs + 1) {
    *cut = hi + kOutsideCutOffset;
    if (hi <= *cut) divide = last + 1;
  } else {
    *cut = 0.5 * (values[below] + values[above]);
    if (values[above] > *cut) divide = above;
  }
  if (random_score) {
    *score = RandomUniform();
  } else if (params->dt_grow_full_tree) {
    *score = 0.0;
  } else {
    const int r_cut = divide >= 0 ? divide
                                  : static_cast<int>(std::upper_bound(values, values + U, *cut) -
                                                     values);
    long left0 = 0, left1 = 0, all0 = 0, all1 = 0;
    const int *here = LabelsOfRows(reader, list);
    for (int i = 0; i < n; i++) {
      const int label = here ? here[i] : labels[list[i]];
      const bool left = rank[InstanceOf(reader, list[i])] < r_cut;
      all0 += label == 0;
      all1 += label == 1;
      left0 += left & (label == 0);
      left1 += left & (label == 1);
    }
    // Counts of whole rows, exact in doubles: the totals of 1.0 added a row.
    const double left[2] = {static_cast<double>(left0), static_cast<double>(left1)};
    const double right[2] = {static_cast<double>(all0 - left0), static_cast<double>(all1 - left1)};
    const int l = MajorityClass(left, 2);
    const int r = MajorityClass(right, 2);
    *score = (left[l] + right[r]) / n;
  }
  if (reader.cut_rank) *reader.cut_rank = divide;
  return 1;
}

// The boundary draw of GetRandomCutPoint without "CrazyTree random cut" through
// the column index: the node's distinct values come in ascending order from the
// ranks (counted per rank, or sorted when the feature has many distinct values),
// with their class counts, so neither a sort of doubles nor a second pass for the
// score is needed. Returns false, leaving the draw to the rows, when a value of
// the node is NaN (the row road's order of NaN values is its own).
bool RankRandomCutPoint(const GlobalParameters *params, const CrazyReader &reader,
                        const int *labels, int n, const int *list, int feature, double *cut,
                        double *score, int n_classes, bool random_score) {
  const DTColumns *c = reader.columns;
  const int j = c->column_of[feature];
  const int U = c->n_distinct[j];
  const int *rank = c->rank + static_cast<long>(j) * c->n;
  const double *values = c->values + c->first_value[j];
  const int C = n_classes > 0 ? n_classes : 1;
  int *ranks = reader.ranks;  // the present ranks, ascending
  int present = 0;
  if (crazy_cuts_by_present_bits && n_classes == 2 &&
      U <= dt_histogram_values_per_row * static_cast<long>(n))
    return (c->narrow_rank && crazy_reads_narrow_ranks
                ? BitsRandomCutPoint(params, reader, labels, n, list, feature, cut, score,
                                     random_score,
                                     c->narrow_rank + static_cast<long>(j) * c->n)
                : BitsRandomCutPoint(params, reader, labels, n, list, feature, cut, score,
                                     random_score, rank)) > 0;
  for (int i = 0; i < n; i++)
    if (rank[InstanceOf(reader, list[i])] == U) return false;
  if (U <= dt_histogram_values_per_row * static_cast<long>(n)) {
    for (int i = 0; i < n; i++) {
      const int r = rank[InstanceOf(reader, list[i])];
      reader.present[r >> 6] |= 1ULL << (r & 63);
    }
    const int words = (U + 63) >> 6;
    for (int w = 0; w < words; w++) {
      unsigned long long bits = reader.present[w];
      reader.present[w] = 0;
      while (bits) {
        ranks[present++] = (w << 6) + __builtin_ctzll(bits);
        bits &= bits - 1;
      }
    }
  } else {
    for (int i = 0; i < n; i++) reader.keys[i] = static_cast<unsigned>(rank[InstanceOf(reader, list[i])]);
    std::sort(reader.keys, reader.keys + n);
    for (int k = 0; k < n; k++)
      if (k == 0 || reader.keys[k] != reader.keys[k - 1])
        ranks[present++] = static_cast<int>(reader.keys[k]);
  }
  const double lo = values[ranks[0]], hi = values[ranks[present - 1]];
  if (hi - lo <= kSameValue) return true;  // one value: cut 0 and score -1 stay
  int pairs = 0;
  for (int k = 1; k < present; k++)
    if (values[ranks[k]] - values[ranks[k - 1]] > kSameValue) pairs++;
  const int L = static_cast<int>(RandomUniform() * (pairs + 2));
  if (L <= 0) {
    *cut = lo - kOutsideCutOffset;
  } else if (L >= pairs + 1) {
    *cut = hi + kOutsideCutOffset;
  } else {
    int pair = 0;
    for (int k = 1; k < present; k++)
      if (values[ranks[k]] - values[ranks[k - 1]] > kSameValue && ++pair == L) {
        *cut = 0.5 * (values[ranks[k - 1]] + values[ranks[k]]);
        break;
      }
  }
  if (random_score) {
    *score = RandomUniform();
  } else if (params->dt_grow_full_tree) {
    *score = 0.0;
  } else {
    // The ranks left of the cut are those whose value is at most it.
    const int r_cut = static_cast<int>(std::upper_bound(values, values + U, *cut) - values);
    double left_local[16], right_local[16];
    std::vector<double> wide;
    double *left = left_local, *right = right_local;
    if (C > 16) {
      wide.assign(2 * static_cast<size_t>(C), 0.0);
      left = wide.data();
      right = left + C;
    }
    std::fill(left, left + C, 0.0);
    std::fill(right, right + C, 0.0);
    for (int i = 0; i < n; i++) {
      const int label = labels[list[i]];
      if (label < 0 || label >= n_classes) continue;
      if (rank[InstanceOf(reader, list[i])] < r_cut)
        left[label] += 1.0;
      else
        right[label] += 1.0;
    }
    const int l = MajorityClass(left, n_classes);
    const int r = MajorityClass(right, n_classes);
    *score = (left[l] + right[r]) / n;
  }
  return true;
}

// 0, 1, 2, ... at least n of them, kept by the thread: the list of a node's labels
// read in place.
const int *IdentityList(int n) {
  thread_local std::vector<int> identity;
  if (identity.size() < static_cast<size_t>(n)) {
    const size_t from = identity.size();
    identity.resize(static_cast<size_t>(n));
    for (size_t i = from; i < identity.size(); i++) identity[i] = static_cast<int>(i);
  }
  return identity.data();
}

// The node's class: from the labels beside its rows where the tree keeps them.
int NodeMajorityClass(const CrazyReader &reader, bool roulette, const int *labels,
                      const int *list, int n, int n_classes, double *probabilities,
                      const double *class_divisors, const double *weights) {
  const int *here = LabelsOfRows(reader, list);
  if (here && !weights)
    return GetCrazyMajorityClass(roulette, here, IdentityList(n), n, n_classes, probabilities,
                                 class_divisors, nullptr);
  return GetCrazyMajorityClass(roulette, labels, list, n, n_classes, probabilities,
                               class_divisors, weights);
}

// A leaf over the listed instances.
void MakeCrazyLeaf(const CrazyReader &reader, DTNode *tree, const int *labels, const int *list,
                   int n, int n_classes, int depth, bool roulette, const double *class_divisors,
                   const double *weights) {
  tree->leaf = 1;
  tree->feature = -1;
  tree->cut = 0.0;
  tree->depth = depth;
  tree->alpha = 1.0;
  tree->left = tree->right = nullptr;
  tree->node_class = NodeMajorityClass(reader, roulette, labels, list, n, n_classes,
                                       tree->probabilities, class_divisors, weights);
}

// The child record with its probabilities, from the tree's pool where it has one;
// the messages name the side.
DTNode *NewChild(const CrazyReader &reader, int n_classes, bool left_side) {
  DTNode *child;
  if (reader.node_pool) {
    child = NewPooledDTNode(reader.node_pool, n_classes);
  } else {
    AllocateOrExit(&child, 1, "CrazyTreeBuild", left_side ? "tree->left" : "tree->right");
    AllocateOrExit(&child->probabilities, n_classes, "CrazyTreeBuild",
                   left_side ? "tree->left->probabilities" : "tree->right->probabilities");
  }
  child->packed = 0;
  child->left = child->right = nullptr;
  return child;
}

// The empty side of a split: a leaf at depth + 1 with the parent's class and
// frequencies.
void CopyParentLeaf(DTNode *child, const DTNode *parent, int n_classes) {
  child->leaf = 1;
  child->feature = -1;
  child->cut = 0.0;
  child->depth = parent->depth + 1;
  child->alpha = 1.0;
  child->score = parent->score;
  child->node_class = parent->node_class;
  for (int c = 0; c < n_classes; c++) child->probabilities[c] = parent->probabilities[c];
}

}  // namespace

double CompensateDivisor(int mode, double f) {
  switch (mode) {
    case kCompensateSmooth:
      return std::min(std::max(f, 0.25), 0.75);
    case kCompensateTrunc:
      return (std::tanh((f - 0.5) * 1.5) + 1.0) * 0.5;
    case kCompensateFreq:
      return f;
    default:
      return 1.0;
  }
}

int crazy_majority_counts_in_registers = 1;

int GetCrazyMajorityClass(bool roulette, const int *labels, const int *list, int n, int n_classes,
                          double *probabilities, const double *class_divisors,
                          const double *weights) {
  // Most problems have few classes: their totals stay on the stack.
  double local[16];
  std::vector<double> wide;
  double *totals = local;
  if (n_classes > 16) {
    wide.resize(n_classes);
    totals = wide.data();
  }
  std::fill(totals, totals + (n_classes > 0 ? n_classes : 1), 0.0);
  if (!weights && n_classes == 2 && crazy_majority_counts_in_registers) {
    // Totals of 1 a row are counts, exact in a double: counted in registers, where
    // adding 1.0 a row waited on the last sum of its class.
    long zeros = 0, ones = 0;
    for (int i = 0; i < n; i++) {
      const int c = labels[list[i]];
      zeros += c == 0;
      ones += c == 1;
    }
    totals[0] = static_cast<double>(zeros);
    totals[1] = static_cast<double>(ones);
  } else {
    for (int i = 0; i < n; i++) {
      const int c = labels[list[i]];
      if (c < 0 || c >= n_classes) continue;
      totals[c] += weights ? weights[list[i]] : 1.0;
    }
  }
  // A class absent from the training set has divisor 0 under Freq; its total is
  // 0 at every node and stays 0 rather than becoming 0 / 0.
  if (class_divisors)
    for (int c = 0; c < n_classes; c++)
      if (class_divisors[c] > 0.0) totals[c] /= class_divisors[c];
  int cls = n_classes < 1 ? 0 : IndexOfMaximumOfScalarVector(totals, n_classes);
  if (roulette && n_classes > 0) {
    totals[cls] *= 2.0;
    std::vector<double> cumulative(n_classes);
    double sum = 0.0;
    for (int c = 0; c < n_classes; c++) cumulative[c] = (sum += totals[c]);
    cls = RouletteSelection(cumulative.data(), n_classes);
  }
  if (probabilities)
    for (int c = 0; c < n_classes; c++) probabilities[c] = n > 0 ? totals[c] / n : 0.0;
  return cls;
}

namespace {

void DrawRandomCutPoint(const GlobalParameters *params, const CrazyReader &reader,
                        const int *labels, int n, const int *list, int feature, double *cut,
                        double *score, int n_classes, bool random_score) {
  *cut = 0.0;
  *score = -1.0;
  if (reader.cut_rank) *reader.cut_rank = -1;
  if (n <= 0) return;
  if (!params->crazytree_random_cut) {
    if (reader.columns && RankRandomCutPoint(params, reader, labels, n, list, feature, cut,
                                             score, n_classes, random_score))
      return;
    double *info;
    AllocateOrExit(&info, n, "GetRandomCutPoint", "info");
    for (int i = 0; i < n; i++) info[i] = Value(reader, list[i], feature);
    const double lo = *std::min_element(info, info + n);
    const double hi = *std::max_element(info, info + n);
    if (hi - lo <= kSameValue) {
      FREE(info);
      return;
    }
    std::sort(info, info + n);
    int c = 2;
    for (int i = 1; i < n; i++)
      if (info[i] - info[i - 1] > kSameValue) c++;
    const int L = static_cast<int>(RandomUniform() * c);
    if (L <= 0) {
      *cut = lo - kOutsideCutOffset;
    } else if (L >= c - 1) {
      *cut = hi + kOutsideCutOffset;
    } else {
      int pair = 0;
      for (int i = 1; i < n; i++)
        if (info[i] - info[i - 1] > kSameValue && ++pair == L) {
          *cut = 0.5 * (info[i - 1] + info[i]);
          break;
        }
    }
    FREE(info);
    if (random_score)
      *score = RandomUniform();
    else if (params->dt_grow_full_tree)
      *score = 0.0;
    else
      *score = SidesScore(reader, labels, n, list, feature, *cut, n_classes);
    return;
  }
  const double a = Value(reader, list[RandomIndex(0, n)], feature);
  const double b = Value(reader, list[RandomIndex(0, n)], feature);
  if (a == b) {
    const double first = Value(reader, list[0], feature);
    bool constant = true;
    for (int i = 1; i < n && constant; i++)
      constant = Value(reader, list[i], feature) == first;
    if (constant) return;
  }
  *cut = 0.5 * (a + b);
  if (params->dt_grow_full_tree)
    *score = 0.0;
  else if (random_score)
    *score = RandomUniform();
  else
    *score = SidesScore(reader, labels, n, list, feature, *cut, n_classes);
}

}  // namespace

void GetRandomCutPoint(const GlobalParameters *params, double **data, const int *labels, int n,
                       const int *list, int feature, double *cut, double *score, int n_classes,
                       int **sparse, bool random_score) {
  const CrazyReader reader{data,    sparse,  nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  DrawRandomCutPoint(params, reader, labels, n, list, feature, cut, score, n_classes,
                     random_score);
}

namespace {

// The n listed rows split at r_cut, the left ones (rank below it) kept in order in
// front and the right ones in order after them, without a branch on the side;
// returns the left count.
template <typename Rank>
int PartitionInOrder(const CrazyReader &reader, int *list, int n, int r_cut, const Rank *rank) {
  int *right = reader.right_room;
  int n_left = 0, n_right = 0;
  if (reader.row_labels) {
    // The rows' labels beside them, moved alike.
    int *label = reader.row_labels + (list - reader.list_base);
    int *right_label = reader.right_labels;
    for (int i = 0; i < n; i++) {
      const int row = list[i], c = label[i];
      const bool left = rank[InstanceOf(reader, row)] < r_cut;
      list[n_left] = row;
      label[n_left] = c;
      right[n_right] = row;
      right_label[n_right] = c;
      n_left += left;
      n_right += !left;
    }
    std::copy(right, right + n_right, list + n_left);
    std::copy(right_label, right_label + n_right, label + n_left);
    return n_left;
  }
  for (int i = 0; i < n; i++) {
    const int row = list[i];
    const bool left = rank[InstanceOf(reader, row)] < r_cut;
    list[n_left] = row;
    right[n_right] = row;
    n_left += left;
    n_right += !left;
  }
  std::copy(right, right + n_right, list + n_left);
  return n_left;
}

void GrowCrazyNode(const GlobalParameters *params, DTNode *tree, const CrazyReader &reader,
                   const int *labels, int n, int *list, double parent_score, int n_candidates,
                   const int *candidates, int n_classes, int depth, int n_total,
                   const double *class_divisors, bool random_score, bool roulette,
                   const double *weights) {
  bool pure = true;
  if (const int *here = LabelsOfRows(reader, list)) {
    for (int i = 1; i < n && pure; i++) pure = here[i] == here[0];
  } else {
    for (int i = 1; i < n && pure; i++) pure = labels[list[i]] == labels[list[0]];
  }
  if (n_candidates <= 0) OnErrorExit(kUnexpectedResult, "No features to construct the tree");
  // Flushed only after a line: a flush a node took the stream's lock, which the
  // threads growing trees side by side took in turn.
  if (params->show_progress > 2) {
    printf("Depth %d, memory: %.2lfMB\n", depth, MemoryUsage() / 1048576.0);
    fflush(stdout);
  }

  if (pure || n < params->dt_minimum_samples_to_split || depth >= MaximumDepth(params)) {
    MakeCrazyLeaf(reader, tree, labels, list, n, n_classes, depth, roulette,
                  depth == 0 ? nullptr : class_divisors, weights);
    return;
  }

  int feature = -1;
  double cut = 0.0, score = -1.0;
  bool accepted = false;
  for (int a = 0; a < n_candidates; a++) {
    feature = candidates[RandomIndex(0, n_candidates)];
    DrawRandomCutPoint(params, reader, labels, n, list, feature, &cut, &score, n_classes,
                       random_score);
    if (score <= -0.5) continue;
    accepted = (params->dt_grow_full_tree && !random_score) ||
               score - params->crazytree_minimum_split_improvement >= parent_score;
    break;
  }
  if (!accepted && !(params->dt_minimum_depth != 0 && depth < params->dt_minimum_depth)) {
    MakeCrazyLeaf(reader, tree, labels, list, n, n_classes, depth, roulette, class_divisors,
                  weights);
    return;
  }

  tree->leaf = 0;
  tree->depth = depth;
  tree->feature = feature;
  tree->cut = cut;
  tree->score = score;
  tree->alpha = 1.0;
  tree->node_class = NodeMajorityClass(reader, roulette, labels, list, n, n_classes,
                                       tree->probabilities, class_divisors, weights);
  // Partition by swapping from both ends: values at most the cut in front (over
  // the index: the ranks below the first value above the cut; NaN ranks last).
  const int *rank_column = nullptr;
  int r_cut = 0;
  if (reader.columns) {
    const int jc = reader.columns->column_of[feature];
    const double *values = reader.columns->values + reader.columns->first_value[jc];
    rank_column = reader.columns->rank + static_cast<long>(jc) * reader.columns->n;
    // A NaN cut (from infinite values) has no value at most it.
    r_cut = reader.cut_rank && *reader.cut_rank >= 0 ? *reader.cut_rank
            : std::isnan(cut)                         ? 0
                            : static_cast<int>(std::upper_bound(
                                                   values, values + reader.columns->n_distinct[jc],
                                                   cut) -
                                               values);
  }
  int front = 0, back = n - 1;
  if (reader.right_room && rank_column) {
    const DTColumns *c = reader.columns;
    front = c->narrow_rank && crazy_reads_narrow_ranks
                ? PartitionInOrder(reader, list, n, r_cut,
                                   c->narrow_rank + static_cast<long>(c->column_of[feature]) * c->n)
                : PartitionInOrder(reader, list, n, r_cut, rank_column);
    back = -1;
  }
  while (front <= back) {
    if (rank_column ? rank_column[InstanceOf(reader, list[front])] < r_cut
                    : Value(reader, list[front], feature) <= cut) {
      front++;
    } else {
      std::swap(list[front], list[back]);
      back--;
    }
  }
  const int j = front;
  tree->left = NewChild(reader, n_classes, true);
  if (j > 0)
    GrowCrazyNode(params, tree->left, reader, labels, j, list, tree->score, n_candidates,
                  candidates, n_classes, depth + 1, n_total, class_divisors, random_score,
                  roulette, weights);
  else
    CopyParentLeaf(tree->left, tree, n_classes);
  tree->right = NewChild(reader, n_classes, false);
  if (n - j > 0)
    GrowCrazyNode(params, tree->right, reader, labels, n - j, list + j, tree->score,
                  n_candidates, candidates, n_classes, depth + 1, n_total, class_divisors,
                  random_score, roulette, weights);
  else
    CopyParentLeaf(tree->right, tree, n_classes);
}

}  // namespace

void CrazyTreeBuild(const GlobalParameters *params, DTNode *tree, double **data, const int *labels,
                    int n, int *list, double parent_score, int n_candidates, const int *candidates,
                    int n_classes, int depth, int n_total, int **sparse,
                    const double *class_divisors, bool random_score, bool roulette,
                    const double *weights) {
  const CrazyReader reader{data,    sparse,  nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  GrowCrazyNode(params, tree, reader, labels, n, list, parent_score, n_candidates, candidates,
                n_classes, depth, n_total, class_divisors, random_score, roulette, weights);
}

namespace {

DTNode *GrowCrazyTree(const GlobalParameters *params, CrazyReader *reader, int n,
                      const int *labels, int n_features, const int *subset, const int *features,
                      int n_classes, bool random_score, const double *class_divisors,
                      bool roulette, const double *weights) {
  int n_candidates = 0;
  for (int f = 0; f < n_features; f++)
    if (!features || features[f]) n_candidates++;
  if (n_candidates == 0 || n_features < 1)
    OnErrorExit(kUnexpectedResult, "No features to construct the tree");
  int *f_list;
  AllocateOrExit(&f_list, n_features, "DecisionTreeTrain", "f_list");
  n_candidates = 0;
  for (int f = 0; f < n_features; f++)
    if (!features || features[f]) f_list[n_candidates++] = f;
  int *i_list;
  AllocateOrExit(&i_list, n > 0 ? n : 1, "DecisionTreeTrain", "i_list");
  int b = 0;
  for (int i = 0; i < n; i++)
    if (!subset || subset[i]) i_list[b++] = i;

  std::vector<double> totals(n_classes > 0 ? n_classes : 1, 0.0);
  double sum = 0.0;
  for (int i = 0; i < b; i++) {
    const int c = labels[i_list[i]];
    if (c < 0 || c >= n_classes) continue;
    const double w = weights ? weights[i_list[i]] : 1.0;
    totals[c] += w;
    sum += w;
  }
  int root_class = n_classes < 1 ? 0 : IndexOfMaximumOfScalarVector(totals.data(), n_classes);
  if (roulette && n_classes > 0) {
    const double kept = totals[root_class];
    if (params->duplicate_majority_class_probability) totals[root_class] *= 2.0;
    std::vector<double> cumulative(n_classes);
    double running = 0.0;
    for (int c = 0; c < n_classes; c++) cumulative[c] = (running += totals[c]);
    const int largest = root_class;
    root_class = RouletteSelection(cumulative.data(), n_classes);
    totals[largest] = kept;
  }

  DTNode *tree;
  AllocateOrExit(&tree, 1, "DecisionTreeTrain", "tree");
  AllocateOrExit(&tree->probabilities, n_classes, "DecisionTreeTrain", "tree->probabilities");
  tree->leaf = 1;
  tree->packed = 0;
  tree->depth = 0;
  tree->feature = -1;
  tree->cut = 0.0;
  tree->alpha = 1.0;
  tree->left = tree->right = nullptr;
  tree->node_class = root_class;
  for (int c = 0; c < n_classes; c++) tree->probabilities[c] = sum > 0 ? totals[c] / sum : 0.0;
  // An empty instance list leaves a root with no share of any class.
  tree->score = b > 0 ? totals[root_class] / b : 0.0;

  double *local_class_freq = nullptr;
  const double *divisors = nullptr;
  if (params->crazytree_compensate_ci_global_distribution) {
    divisors = class_divisors;
  } else {
    const int mode = params->crazytree_random_compensate_ci ? static_cast<int>(4 * RandomUniform())
                                                            : params->crazytree_compensate_ci;
    if (mode != kCompensateNone && n_classes > 0) {
      AllocateOrExit(&local_class_freq, n_classes, "CrazyTreeTrain", "local_class_freq");
      for (int c = 0; c < n_classes; c++)
        local_class_freq[c] = CompensateDivisor(mode, sum > 0 ? totals[c] / sum : 0.0);
      divisors = local_class_freq;
    }
  }

  if (b > 0 && reader->columns) {
    // The index road's buffers, sized for the largest column and the rows.
    int largest = 0;
    for (int j = 0; j < reader->columns->n_columns; j++)
      largest = std::max(largest, reader->columns->n_distinct[j]);
    AllocateOrExit(&reader->ranks, largest + 1, "CrazyTreeTrain", "ranks");
    reader->present = static_cast<unsigned long long *>(AllocateExactZeroed(
        sizeof(unsigned long long) * ((largest + 64) / 64), "CrazyTreeTrain", "present"));
    AllocateOrExit(&reader->keys, b, "CrazyTreeTrain", "keys");
    if (crazy_cuts_by_present_bits)
      AllocateOrExit(&reader->cut_rank, 1, "CrazyTreeTrain", "cut_rank");
    // Unweighted, a node reads its rows as a set (counts, ranks, bits): their order
    // in the list changes no tree. A cut drawn between two of its rows picks them
    // by place in the list, and a node holding NaN sorts its values with the NaN
    // among them, an order that follows the rows'.
    bool any_order = crazy_partition_in_order && !weights && !params->crazytree_random_cut &&
                     reader->column_kinds;
    for (int k = 0; k < n_candidates && any_order; k++)
      any_order = !(reader->column_kinds[reader->columns->column_of[f_list[k]]] & kCrazyHoldsNaN);
    if (any_order) AllocateOrExit(&reader->right_room, b, "CrazyTreeTrain", "right_room");
    if (any_order && crazy_labels_beside_rows) {
      AllocateOrExit(&reader->row_labels, b, "CrazyTreeTrain", "row_labels");
      AllocateOrExit(&reader->right_labels, b, "CrazyTreeTrain", "right_labels");
      for (int i = 0; i < b; i++) reader->row_labels[i] = labels[i_list[i]];
      reader->list_base = i_list;
    }
  }
  // The nodes below the root come from the thread's pool, the tree then packed.
  reader->node_pool = crazy_pooled_nodes && b > 0 ? TakeGrownNodePool(n_classes) : nullptr;
  if (b > 0)
    GrowCrazyNode(params, tree, *reader, labels, b, i_list, tree->score, n_candidates, f_list,
                  n_classes, 0, b, divisors, random_score, roulette, weights);
  if (reader->node_pool) tree = PackPooledTree(tree, n_classes, reader->node_pool);
  reader->node_pool = nullptr;
  if (reader->ranks) {
    FREE(reader->ranks);
    FREE(reader->present);
    FREE(reader->keys);
    if (reader->cut_rank) FREE(reader->cut_rank);
    if (reader->right_room) FREE(reader->right_room);
    if (reader->row_labels) {
      FREE(reader->row_labels);
      FREE(reader->right_labels);
      reader->list_base = nullptr;
    }
  }
  if (local_class_freq) FREE(local_class_freq);
  FREE(f_list);
  FREE(i_list);
  if (params->dt_print_tree && params->output_file) {
#pragma omp critical(print_decision_tree)
    PrintDTree(params, tree, params->output_file, false, 0);
  }
  return tree;
}

}  // namespace

DTNode *CrazyTreeTrain(const GlobalParameters *params, double **data, int n, const int *labels,
                       int n_features, const int *subset, const int *features, int n_classes,
                       int **sparse, bool random_score, const double *class_divisors, bool roulette,
                       const double *weights) {
  CrazyReader reader{data,    sparse,  nullptr, nullptr, nullptr, nullptr, nullptr,
                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return GrowCrazyTree(params, &reader, n, labels, n_features, subset, features, n_classes,
                       random_score, class_divisors, roulette, weights);
}

DTNode *CrazyTreeTrainOnColumns(const GlobalParameters *params, const DTColumns *columns,
                                const int *instance, int n, const int *labels, const int *subset,
                                const int *features, int n_classes, bool random_score,
                                const double *class_divisors, bool roulette,
                                const double *weights, const unsigned char *column_kinds) {
  CrazyReader reader{nullptr, nullptr, columns, instance, nullptr, nullptr, nullptr,
                     column_kinds, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return GrowCrazyTree(params, &reader, n, labels, columns->n_features, subset, features,
                       n_classes, random_score, class_divisors, roulette, weights);
}

unsigned char *CrazyColumnKinds(const DTColumns *columns) {
  unsigned char *kinds;
  AllocateOrExit(&kinds, columns->n_columns > 0 ? columns->n_columns : 1, "CrazyColumnKinds",
                 "kinds");
  for (int j = 0; j < columns->n_columns; j++) {
    const int U = columns->n_distinct[j];
    const double *values = columns->values + columns->first_value[j];
    bool apart = true;
    for (int u = 1; u < U; u++) apart &= values[u] - values[u - 1] > kSameValue;
    // Once a label's forest, over every instance of a shared index: four ranks a
    // step where the processor can.
    const int *rank = columns->rank + static_cast<long>(j) * columns->n;
    int i = 0;
    bool nan = false;
#if defined(__SSE2__)
    const __m128i nan_rank = _mm_set1_epi32(U);
    __m128i held = _mm_setzero_si128();
    for (; i + 4 <= columns->n; i += 4)
      held = _mm_or_si128(held, _mm_cmpeq_epi32(
                                    _mm_loadu_si128(reinterpret_cast<const __m128i *>(rank + i)),
                                    nan_rank));
    nan = _mm_movemask_epi8(held) != 0;
#endif
    for (; i < columns->n; i++) nan |= rank[i] == U;
    kinds[j] =
        static_cast<unsigned char>((apart ? kCrazyWideGaps : 0) | (nan ? kCrazyHoldsNaN : 0));
  }
  return kinds;
}

void GetSubspace(const GlobalParameters *params, int n_features, int *mask,
                 const double *feature_weights) {
  const double p = params->rsm_probability;
  int s = p > 0 ? static_cast<int>(p * n_features)
                : static_cast<int>(std::sqrt(static_cast<double>(n_features)));
  if (params->crazyfores_rsm_fixed_size > 0) s = params->crazyfores_rsm_fixed_size;
  if (s >= n_features) {
    for (int f = 0; f < n_features; f++) mask[f] = 1;
    return;
  }
  if (s < 0) s = 0;
  if (feature_weights == nullptr) {
    int *f_list;
    AllocateOrExit(&f_list, n_features, "GetSubspace", "f_list");
    for (int f = 0; f < n_features; f++) f_list[f] = f;
    RandomizeVector(f_list, n_features);
    for (int f = 0; f < n_features; f++) mask[f] = 0;
    for (int k = 0; k < s; k++) mask[f_list[k]] = 1;
    FREE(f_list);
    return;
  }
  const int64_t start = get_posix_clock_time();
  for (int f = 0; f < n_features; f++) mask[f] = 0;
  double *cum;
  AllocateOrExit(&cum, n_features, "GetSubspace", "cum");
  double running = 0.0;
  for (int f = 0; f < n_features; f++) cum[f] = (running += feature_weights[f]);
  int repeated = 0;
  for (int k = 0; k < s; k++) {
    const int f = RouletteSelection(cum, n_features);
    if (mask[f])
      repeated++;
    else
      mask[f] = 1;
  }
  FREE(cum);
  if (repeated > 0) {
    int *f_list;
    AllocateOrExit(&f_list, n_features, "GetSubspace", "f_list");
    for (int f = 0; f < n_features; f++) f_list[f] = f;
    RandomizeVector(f_list, n_features);
    for (int k = 0; k < n_features && repeated > 0; k++)
      if (!mask[f_list[k]]) {
        mask[f_list[k]] = 1;
        repeated--;
      }
    FREE(f_list);
  }
  if (params->show_progress > 1) {
    printf("CrazyForest subspace creation time: %ld ms\n",
           static_cast<long>((get_posix_clock_time() - start) / 1000));
    fflush(stdout);
  }
}

void GetUsedFeaturesNodes(const DTNode *node, char *used) {
  if (node == nullptr || node->leaf) return;
  if (node->feature >= 0) used[node->feature] = 1;
  GetUsedFeaturesNodes(node->left, used);
  GetUsedFeaturesNodes(node->right, used);
}

void GetUsedFeatures(const DTNode *root, char *used) { GetUsedFeaturesNodes(root, used); }
