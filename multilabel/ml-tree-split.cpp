// Split criteria and cut search of the multi-label decision trees: the
// label-entropy gain, the label-variance reduction and the two cut searches.
#include "multilabel/ml-tree-split.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include <immintrin.h>

#include "core/error.h"
#include "core/random.h"
#include "trees/tree-columns.h"

namespace {

// The gain a feature keeps when no candidate was scored.
constexpr double kNoGain = -1e21;
// Counts not above this add nothing to the label entropy.
constexpr double kEntropyCountFloor = 1e-6;

// One node instance in the cut searches, sorted by value.
struct MLFeatureItem {
  double value;    // the feature value
  int instance;    // its row of the tree's arrays, or kGroupItem
  int weight = 1;  // the node's rows it stands for, all of the same instance
};
// The item of the rows a column lists no instance for: they hold its default
// value, and their label sums are the node's less the listed instances'.
constexpr int kGroupItem = -1;

// A candidate cut of the entropy search as its walk met it.
struct CutRecord {
  double cut;
  double estimate;  // the gain from the running sums, or the gain of an outer cut
  int n_left;       // the rows on the left side
  int outer;        // kInnerCut, or the side the outer cut leaves empty
  // An inner cut of the presorted walk kept unformed: the ranks of the values
  // it lies between (cut unread), else -1.
  int lower = -1, upper = -1;
};
constexpr int kInnerCut = 0, kLeftEmpty = 1, kRightEmpty = 2;

// Sorts a node's items ascending by value; a NaN sorts last, so the order stays
// strict whatever the data (the NaN test is paid only when one is there). The
// searches score cuts only between distinct values and sum whole counts, so the
// order of equal values changes nothing: they may stay in any order.
template <typename Item>
void SortByValue(Item *items, int count) {
  // Binary and coded features take a few values: on large nodes those sort by
  // counting, without the long runs of ties.
  constexpr int kFewValues = 8, kCountingFrom = 64;
  double few[kFewValues];
  int n_few = 0;
  bool counting = count >= kCountingFrom, any_nan = false;
  for (int j = 0; j < count; j++) {
    const double v = items[j].value;
    if (std::isnan(v)) {
      any_nan = true;
      break;
    }
    if (!counting) continue;
    int k = 0;
    while (k < n_few && few[k] != v) k++;
    if (k < n_few) continue;
    if (n_few == kFewValues) {
      counting = false;
    } else {
      few[n_few++] = v;
    }
  }
  if (!any_nan && counting) {
    for (int k = 1; k < n_few; k++) {
      for (int m = k; m > 0 && few[m] < few[m - 1]; m--) std::swap(few[m], few[m - 1]);
    }
    int start[kFewValues + 1] = {0};
    for (int j = 0; j < count; j++) {
      start[std::lower_bound(few, few + n_few, items[j].value) - few + 1]++;
    }
    for (int k = 0; k < n_few; k++) start[k + 1] += start[k];
    thread_local std::vector<Item> sorted;
    sorted.resize(static_cast<size_t>(count));
    for (int j = 0; j < count; j++) {
      sorted[start[std::lower_bound(few, few + n_few, items[j].value) - few]++] = items[j];
    }
    std::copy(sorted.begin(), sorted.end(), items);
    return;
  }
  if (!any_nan) {
    std::sort(items, items + count, [](const Item &a, const Item &b) { return a.value < b.value; });
    return;
  }
  std::sort(items, items + count, [](const Item &a, const Item &b) {
    const bool a_nan = std::isnan(a.value), b_nan = std::isnan(b.value);
    if (a_nan != b_nan) return b_nan;
    if (!a_nan && a.value != b.value) return a.value < b.value;
    return a.instance < b.instance;
  });
}

// Per-thread scratch of the cut searches, grown as needed and kept: a forest
// runs them by the hundred thousand.
struct SearchScratch {
  std::vector<MLFeatureItem> items;
  std::vector<int> counts;
  std::vector<int> group;
  std::vector<double> side;
};
SearchScratch &Scratch() {
  thread_local SearchScratch scratch;
  return scratch;
}

// The entropy term of every count 0..n of a label over n instances, as
// MLDTClassEntropy computes it (0 for 0 and n). Kept per thread for the last n.
const double *EntropyTerms(int n) {
  thread_local std::vector<double> terms;
  thread_local int terms_n = -1;
  if (terms_n != n) {
    terms.assign(static_cast<size_t>(n) + 1, 0.0);
    const double d = n;
    for (int c = 1; c < n; c++) {
      const double p = c / d;
      terms[c] = -p * std::log2(p) - (1.0 - p) * std::log2(1.0 - p);
    }
    terms_n = n;
  }
  return terms.data();
}

// Calls step(l) for each of the n_lab labels of lab, in order.
template <typename Step>
[[gnu::always_inline]] inline void ForEachLabel(const int *lab, int n_lab, const Step &step) {
  // Most instances hold one label: it moves without the loop.
  if (n_lab == 1) {
    step(lab[0]);
    return;
  }
  for (int k = 0; k < n_lab; k++) step(lab[k]);
}

// Moves one instance's labels (n_lab of lab, every one counted) by d rows to
// the left side, following the two sides' entropy sums h_left and h_right with
// the table: the entropy walk's step for an item of the node.
[[gnu::always_inline]] inline void MoveLabels(const int *lab, int n_lab, int d,
                                              const double *terms, int *left, int *right,
                                              double *h_left, double *h_right) {
  ForEachLabel(lab, n_lab, [&](int l) {
    *h_left += terms[left[l] + d] - terms[left[l]];
    *h_right += terms[right[l] - d] - terms[right[l]];
    left[l] += d;
    right[l] -= d;
  });
}

// The walk's moves of up to this many rows at once take their entropy changes
// from tables.
constexpr int kStepWeights = 4;

// Per weight w = 1 .. kStepWeights two rows of n + 1 entries: terms[c + w] -
// terms[c] (a side gaining w rows of a label it holds c of) and terms[c - w] -
// terms[c] (losing them), the very differences MoveLabels forms; entries
// beyond 0 .. n are 0 and never read. Kept per thread for the last n.
const double *EntropySteps(int n, const double *terms) {
  thread_local std::vector<double> steps;
  thread_local int steps_n = -1;
  if (steps_n != n) {
    const size_t row = static_cast<size_t>(n) + 1;
    steps.assign(2 * kStepWeights * row, 0.0);
    for (int w = 1; w <= kStepWeights; w++) {
      double *gain = &steps[2 * (w - 1) * row], *loss = gain + row;
      for (int c = 0; c + w <= n; c++) gain[c] = terms[c + w] - terms[c];
      for (int c = w; c <= n; c++) loss[c] = terms[c - w] - terms[c];
    }
    steps_n = n;
  }
  return steps.data();
}

// MoveLabels for d = w or -w rows with w in 1 .. kStepWeights: `to_left` and
// `to_right` are the step rows of the two sides (the gaining row for the side
// d moves rows to, the losing one for the other), which MoveLabels' sums then
// add as they are.
// MoveLabels and MoveLabelsBySteps for a walk whose right side is the node's
// counts less the left's: each label's right count is formed from its total,
// which no move writes, so that a move stores one count instead of two.
[[gnu::always_inline]] inline void MoveLabelsOffTotal(const int *lab, int n_lab, int d,
                                              const double *terms, int *left, const int *total,
                                              double *h_left, double *h_right) {
  ForEachLabel(lab, n_lab, [&](int l) {
    const int a = left[l], b = total[l] - a;
    *h_left += terms[a + d] - terms[a];
    *h_right += terms[b - d] - terms[b];
    left[l] = a + d;
  });
}
[[gnu::always_inline]] inline void MoveLabelsByStepsOffTotal(const int *lab, int n_lab, int d,
                                                     const double *to_left,
                                                     const double *to_right, int *left,
                                                     const int *total, double *h_left,
                                                     double *h_right) {
  ForEachLabel(lab, n_lab, [&](int l) {
    const int a = left[l];
    *h_left += to_left[a];
    *h_right += to_right[total[l] - a];
    left[l] = a + d;
  });
}
[[gnu::always_inline]] inline void MoveLabelsBySteps(const int *lab, int n_lab, int d,
                                                     const double *to_left,
                                                     const double *to_right, int *left,
                                                     int *right, double *h_left,
                                                     double *h_right) {
  ForEachLabel(lab, n_lab, [&](int l) {
    *h_left += to_left[left[l]];
    *h_right += to_right[right[l]];
    left[l] += d;
    right[l] -= d;
  });
}

}  // namespace

int ml_walk_reads_cuts_inside = 1;
int ml_walk_moves_by_steps = 1;
int ml_walks_read_narrow_ranks = 1;
int ml_walk_forms_winning_cut_only = 1;
int ml_walks_read_kept_first_label = 1;
int ml_pct_walk_reads_end_ranks = 1;
int ml_node_forms_winning_cut_only = 1;
int ml_pct_walk_skips_far_scores = 1;
int ml_entropy_walk_forms_right_counts = 1;
int ml_entropy_walk_counts_in_words = 1;
int ml_pct_walk_scores_in_vectors = 1;
int ml_pct_walk_scores_in_avx2 = 1;
int ml_pct_walk_scores_wide_in_avx2 = 1;
int ml_pct_node_searches_columns_at_once = 1;
int ml_pct_walk_lists_near_cuts_ascending = 1;
int ml_pct_node_lists_cuts_by_floats = 1;
int ml_pct_node_counts_unit_rows = 1;
int ml_pct_node_walks_up_only = 1;
int ml_pct_node_skips_losing_columns = 1;
int ml_pct_walk_takes_avx2_first = 1;

namespace {

bool Counts(int *const *iss, int label, int instance) {
  return iss == nullptr || iss[label][instance] != 0;
}

// A column may hold up to this many distinct values per node instance and still
// be ordered by counting its ranks; sparser columns sort rank keys.
constexpr int kCountingRanksPerInstance = 4;

// One feature's column of a view: the rank of every indexed instance and the
// distinct values; `rank` is NULL when the view has no column for the feature.
struct ColumnRef {
  const int *rank = nullptr;
  const double *values = nullptr;
  int distinct = 0;
  const int *origin = nullptr;
  const int *sorted = nullptr;  // the node's indexed instances by value, or NULL
  int n_sorted = 0;
  const int *weight = nullptr, *row = nullptr;
  // A column listing only the instances off its default rank: that rank, and
  // how many listed instances lie below it (-1 and 0 for a full list).
  int default_rank = -1;
  int n_below = 0;
  const MLIndexedInstance *instances = nullptr;  // per indexed instance, or NULL
  // The column's ranks again in 16 bits where the index keeps them, or NULL.
  const unsigned short *narrow = nullptr;
  // With narrow and sorted: the presorted instances' 16-bit ranks in their
  // order, kept by the tree, or NULL.
  const unsigned short *kept = nullptr;
  // With sorted: MLColumnView::label_lanes, or NULL.
  const short *lanes = nullptr;
  // With sorted: MLColumnView::step_codes, or NULL.
  const int *step_codes = nullptr;
  // The index's cuts_inside for the column: any two of its values a < b have
  // (a + b) * 0.5 below b.
  bool cuts_inside = false;
  // Every value of the column is finite, below 1e300 in size, and moves by 0.1
  // either way: the entropy walk's checks of the ends hold.
  bool plain_ends = false;

  double Value(int r) const {
    return r < distinct ? values[r] : std::numeric_limits<double>::quiet_NaN();
  }
  int RankOf(int row) const { return rank[origin != nullptr ? origin[row] : row]; }
  // The rank and the value of the k-th presorted instance of the node.
  int SortedRank(int k) const {
    return kept != nullptr ? kept[k] : narrow != nullptr ? narrow[sorted[k]] : rank[sorted[k]];
  }
  double SortedValue(int k) const { return Value(SortedRank(k)); }
  double DefaultValue() const { return Value(default_rank); }
  // The node's rows at the default rank: those the listed instances leave.
  int GroupRows(int count) const {
    if (default_rank < 0) return 0;
    for (int s = 0; s < n_sorted; s++) count -= weight[sorted[s]];
    return count;
  }
  // How many presorted instances of the node have a value at or below cut: they
  // lead the range, and a NaN, last, never is.
  int AtOrBelow(double cut) const {
    int lo = 0, hi = n_sorted;
    while (lo < hi) {
      const int mid = lo + (hi - lo) / 2;
      if (SortedValue(mid) <= cut) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return lo;
  }
};

ColumnRef FindColumn(const MLColumnView *view, int feature) {
  ColumnRef ref;
  if (view == nullptr || view->columns == nullptr) return ref;
  const DTColumns *c = view->columns;
  if (feature < 0 || feature >= c->n_features || c->column_of[feature] < 0) return ref;
  const int col = c->column_of[feature];
  ref.rank = c->rank + static_cast<long>(col) * c->n;
  ref.values = c->values + c->first_value[col];
  ref.distinct = c->n_distinct[col];
  ref.origin = view->origin;
  ref.cuts_inside = c->cuts_inside != nullptr && c->cuts_inside[col] != 0;
  if (c->narrow_rank != nullptr && ml_walks_read_narrow_ranks != 0)
    ref.narrow = c->narrow_rank + static_cast<long>(col) * c->n;
  if (view->sorted != nullptr) {
    ref.sorted = view->sorted[col] + view->begin[col];
    ref.n_sorted = view->end[col] - view->begin[col];
    ref.weight = view->weight;
    ref.row = view->row;
    ref.instances = view->instances;
    ref.lanes = view->label_lanes;
    ref.step_codes = view->step_codes;
    ref.plain_ends = view->plain_ends != nullptr && view->plain_ends[col] != 0;
    if (ref.narrow != nullptr && view->sorted_ranks != nullptr)
      ref.kept = view->sorted_ranks[col] + view->begin[col];
    if (view->default_rank != nullptr) {
      ref.default_rank = view->default_rank[col];
      // The listed ranks ascend and skip the default: most often all lie on
      // one side of it.
      int lo = 0, hi = ref.n_sorted;
      if (hi > 0 && ref.SortedRank(0) > ref.default_rank) hi = 0;
      if (hi > 0 && ref.SortedRank(hi - 1) < ref.default_rank) lo = hi;
      while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (ref.SortedRank(mid) < ref.default_rank) {
          lo = mid + 1;
        } else {
          hi = mid;
        }
      }
      ref.n_below = lo;
    }
  }
  return ref;
}

// The node's items of one feature in ascending order of value, NaN last, read
// from its column: in the node's presorted order when the view keeps one (every
// indexed instance as many times as it has rows in the node; a column listing
// only the instances off its default rank gets the one kGroupItem of the
// others' rows in its place, weighted only), else ranks order as their values
// do, so they are counted into place when the column has few values for the
// node's size, or sorted as integer keys. i_list is the node's list of rows.
// With `weighted` an instance with several rows in the node is one item of that
// weight. Returns the number of items, at most count + 1 with the group.
template <typename Item>
int SortFromColumn(const ColumnRef &col, const int *i_list, int count, Item *items,
                   bool weighted) {
  if (col.sorted != nullptr) {
    const int *sorted = col.sorted, *row = col.row, *weight = col.weight;
    int k = 0, group_at = 0;
    if (weighted) {
      // Ranks ascend along the list, the NaN rank last: the instances before
      // it read their values without a test each.
      const double *values = col.values;
      int numbers = col.n_sorted;
      while (numbers > 0 && col.SortedRank(numbers - 1) >= col.distinct) numbers--;
      for (int s = 0; s < numbers; s++) {
        const int o = sorted[s];
        items[s] = {values[col.SortedRank(s)], row[o], weight[o]};
      }
      for (int s = numbers; s < col.n_sorted; s++) {
        const int o = sorted[s];
        items[s] = {col.SortedValue(s), row[o], weight[o]};
      }
      k = col.n_sorted;
      group_at = col.n_below;
    } else {
      for (int s = 0; s < col.n_sorted; s++) {
        if (s == col.n_below) group_at = k;
        const int o = sorted[s];
        const double v = col.SortedValue(s);
        for (int w = weight[o]; w > 0; w--) items[k++] = {v, row[o]};
      }
      if (col.n_below == col.n_sorted) group_at = k;
    }
    // The default group's rows, when there are any, between the listed values.
    const int group = col.GroupRows(count);
    if (group > 0) {
      std::copy_backward(items + group_at, items + k, items + k + 1);
      items[group_at] = {col.DefaultValue(), kGroupItem, group};
      k++;
    }
    return k;
  }
  thread_local std::vector<int> node_rank;
  node_rank.resize(static_cast<size_t>(count));
  for (int j = 0; j < count; j++) node_rank[j] = col.RankOf(i_list[j]);
  if (col.distinct < kCountingRanksPerInstance * count) {
    thread_local std::vector<int> start;
    start.assign(static_cast<size_t>(col.distinct) + 2, 0);
    for (int j = 0; j < count; j++) start[node_rank[j] + 1]++;
    for (int r = 0; r <= col.distinct; r++) start[r + 1] += start[r];
    for (int j = 0; j < count; j++) {
      const int r = node_rank[j];
      items[start[r]++] = {col.Value(r), i_list[j]};
    }
    return count;
  }
  thread_local std::vector<uint64_t> keys;
  keys.resize(static_cast<size_t>(count));
  for (int j = 0; j < count; j++) {
    keys[j] = static_cast<uint64_t>(node_rank[j]) << 32 | static_cast<uint32_t>(j);
  }
  std::sort(keys.begin(), keys.end());
  for (int k = 0; k < count; k++) {
    items[k] = {col.Value(static_cast<int>(keys[k] >> 32)),
                i_list[keys[k] & 0xffffffffu]};
  }
  return count;
}

// 1.0 / k for k = 0..n (k = 0 unused), kept per thread and grown as needed.
const double *Reciprocals(int n) {
  thread_local std::vector<double> inverse(1, 0.0);
  for (int k = static_cast<int>(inverse.size()); k <= n; k++) inverse.push_back(1.0 / k);
  return inverse.data();
}

// The ranks of a node's presorted instances in their order, the j-th read
// through its instance from the column (Gathered) or from the tree's copy in
// that order (Kept), which a walk reads in turn.
template <typename Rank>
struct GatheredRanks {
  const Rank *rank;
  const int *sorted;
  int operator[](int j) const { return rank[sorted[j]]; }
};
struct KeptRanks {
  const unsigned short *kept;
  int operator[](int j) const { return kept[j]; }
};

// The variance walk's items, read from a node's item list.
struct ItemRoad {
  const MLFeatureItem *items;
  double Value(int j) const { return items[j].value; }
  int Instance(int j) const { return items[j].instance; }
  int Weight(int j) const { return items[j].weight; }
};

// The cuts of one variance walk, scored as the walk meets them with the item
// walk's formula base - scale (s - q_left / n_left - q_right / n_right) from
// the sums of the sides' squared counts, or, given the reciprocals of the
// sizes (inverse), listed by f = q_left / n_left + q_right / n_right formed
// by products with them and scored after the walk: a cut's score rises with
// f, which the products give within a few rounding steps of the score's own
// (some 20 s 2^-53), so a cut whose f lies below the walk's largest by far
// more (s 1e-12) cannot reach the best score, and only the cuts near the
// largest f are scored, in the order met, to the same best. Going down an
// equal score replaces the best.
[[gnu::always_inline]] inline double VarianceCutScore(double base, double scale, double s,
                                                      int count, long long q_left,
                                                      long long q_right, int n_left) {
  return base - scale * (s - static_cast<double>(q_left) / n_left -
                         static_cast<double>(q_right) / (count - n_left));
}
struct VarianceCut {
  double f;
  long long q_left, q_right;
  int n_left, at;
};
struct VarianceCuts {
  const double *inverse;
  int count;
  double base, scale, s, slack;
  bool downwards;
  double top;
  int at = -1;
  double f_max = -std::numeric_limits<double>::infinity();
  VarianceCut *listed = nullptr;
  int n_listed = 0;

  VarianceCuts(const double *inverse_in, int count_in, double base_in, double scale_in,
               double s_in, bool downwards_in, double top_in, int cuts)
      : inverse(inverse_in), count(count_in), base(base_in), scale(scale_in), s(s_in),
        slack(s_in * 1e-12), downwards(downwards_in), top(top_in) {
    thread_local std::vector<VarianceCut> store;
    if (inverse != nullptr && store.size() < static_cast<size_t>(cuts)) {
      store.resize(static_cast<size_t>(cuts));
    }
    listed = store.data();
  }
  void Score(long long q_left, long long q_right, int n_left, int k) {
    const double g = VarianceCutScore(base, scale, s, count, q_left, q_right, n_left);
    if (g > top || (downwards && g >= top)) {
      top = g;
      at = k;
    }
  }
  // The cut between the k-th item and the next.
  void Meet(long long q_left, long long q_right, int n_left, int k) {
    if (inverse == nullptr) {
      Score(q_left, q_right, n_left, k);
      return;
    }
    const double f = static_cast<double>(q_left) * inverse[n_left] +
                     static_cast<double>(q_right) * inverse[count - n_left];
    // Written always and kept by the count, without a branch: a walk's first
    // cuts are kept about as often as not.
    listed[n_listed] = {f, q_left, q_right, n_left, k};
    n_listed += f >= f_max - slack ? 1 : 0;
    f_max = std::max(f_max, f);
  }
  // Returns the best cut's k, or -1 when no score rose above *best, which it updates.
  int Finish(double *best) {
    for (int c = 0; c < n_listed; c++) {
      const VarianceCut &cut = listed[c];
      if (cut.f >= f_max - slack) Score(cut.q_left, cut.q_right, cut.n_left, cut.at);
    }
    *best = top;
    return at;
  }
};

// The variance walk over a full presorted column (no default group), in place,
// each instance's labels and weight read from its one record: the same moves
// and scores as the walk over a node's item list, with equal values told apart
// by their ranks and the right side's sum of squared counts taken from the left
// side's and the cross sum with the node's counts, b - 2 t + q, the very
// integer the walk over items follows. `total` holds the node's
// label counts (their squares summing to b) and `left` L counts to use; the
// walk goes down from every row on the left when `downwards`, else up to the
// first NaN, its cuts scored by VarianceCuts (inverse: the reciprocals 1 / k,
// or NULL). Returns the position k of the best threshold, between the k-th
// and the next item, or -1 when no score rose above *best, which it updates.
// Kept out of line: inlined into the search its loop loses its registers.
template <typename Ranks>
[[gnu::noinline]] int WalkPresortedVariance(const ColumnRef &col, const Ranks rank,
                                            const int *total, int *left, int L, int count,
                                            long long b, double base, double scale, double s,
                                            bool downwards, double *best, const double *inverse) {
  const int *sorted = col.sorted;
  const MLIndexedInstance *instances = col.instances;
  const int n_items = col.n_sorted;
  VarianceCuts cuts(inverse, count, base, scale, s, downwards, *best, n_items);
  if (downwards) {
    std::copy(total, total + L, left);
    long long q = b, t = b;
    int nl = count;
    int r = rank[n_items - 1];
    for (int j = n_items - 1; j > 0; j--) {
      const MLIndexedInstance &e = instances[sorted[j]];
      const int w = e.weight, *lab = e.labels;
      const long long w2 = static_cast<long long>(w) * w;
      const auto step = [&](int l) {
        const int a = left[l];
        q += w2 - 2LL * w * a;
        t -= static_cast<long long>(w) * total[l];
        left[l] = a - w;
      };
      // Most instances hold one label: it moves without the loop.
      if (e.n_labels == 1) {
        step(lab[0]);
      } else {
        for (int k = 0; k < e.n_labels; k++) step(lab[k]);
      }
      nl -= w;
      const int r_next = rank[j - 1];
      if (r_next != r) cuts.Meet(q, b - 2 * t + q, nl, j - 1);
      r = r_next;
    }
  } else {
    std::fill(left, left + L, 0);
    // A NaN, last, is on no side of a number: no threshold beside or past it.
    int numbers = n_items;
    while (numbers > 0 && rank[numbers - 1] >= col.distinct) numbers--;
    long long q = 0, t = 0;
    int nl = 0;
    int r = numbers > 0 ? rank[0] : 0;
    for (int j = 0; j + 1 < numbers; j++) {
      const MLIndexedInstance &e = instances[sorted[j]];
      const int w = e.weight, *lab = e.labels;
      const long long w2 = static_cast<long long>(w) * w;
      const auto step = [&](int l) {
        const int a = left[l];
        q += 2LL * w * a + w2;
        t += static_cast<long long>(w) * total[l];
        left[l] = a + w;
      };
      // Most instances hold one label: it moves without the loop.
      if (e.n_labels == 1) {
        step(lab[0]);
      } else {
        for (int k = 0; k < e.n_labels; k++) step(lab[k]);
      }
      nl += w;
      const int r_next = rank[j + 1];
      if (r_next != r) cuts.Meet(q, b - 2 * t + q, nl, j);
      r = r_next;
    }
  }
  return cuts.Finish(best);
}

// The variance walk over a full presorted column on the lanes of a node with
// at most kLaneLabels labels (MLColumnView::label_lanes): the left side's
// label counts and its rows are eight 16-bit lanes, which an instance moves by
// one addition of its lanes; at a cut the sums of the sides' squared counts
// are formed from the lanes, whole numbers equal to those the walk above
// keeps, scored alike. Same arguments and result as that walk. With kRegs 2
// (at most kWideLaneLabels labels) an instance's lanes are sixteen, the rows
// in the last, moved by two additions.
constexpr int kLaneLabels = 7, kWideLaneLabels = 15;

template <int kRegs, typename Ranks>
[[gnu::noinline]] int WalkPresortedVarianceInLanes(const ColumnRef &col, const Ranks rank,
                                                   const int *total, int L, int count,
                                                   double base, double scale, double s,
                                                   bool downwards, double *best,
                                                   const double *inverse) {
  constexpr int kLanes = 8 * kRegs;
  const int *sorted = col.sorted;
  const short *lanes = col.lanes;
  const int n_items = col.n_sorted;
  alignas(16) short whole[kLanes] = {}, mask[kLanes] = {};
  for (int l = 0; l < L; l++) {
    whole[l] = static_cast<short>(total[l]);
    mask[l] = -1;
  }
  whole[kLanes - 1] = static_cast<short>(count);
  __m128i node[kRegs], labels[kRegs];
  for (int g = 0; g < kRegs; g++) {
    node[g] = _mm_load_si128(reinterpret_cast<const __m128i *>(whole + 8 * g));
    labels[g] = _mm_load_si128(reinterpret_cast<const __m128i *>(mask + 8 * g));
  }
  const auto lanes_of = [&](int j, int g) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(lanes + kLanes * sorted[j] + 8 * g));
  };
  // The sums of the left and the right side's squared counts, and the left's rows.
  long long q = 0, r_sum = 0;
  int nl = 0;
  const auto sums = [&](const __m128i *left) {
    __m128i lq = _mm_setzero_si128(), rq = _mm_setzero_si128();
    for (int g = 0; g < kRegs; g++) {
      const __m128i l_counts = _mm_and_si128(left[g], labels[g]);
      const __m128i r_counts = _mm_and_si128(_mm_sub_epi16(node[g], left[g]), labels[g]);
      lq = _mm_add_epi32(lq, _mm_madd_epi16(l_counts, l_counts));
      rq = _mm_add_epi32(rq, _mm_madd_epi16(r_counts, r_counts));
    }
    // [lq0 + lq2, lq1 + lq3, rq0 + rq2, rq1 + rq3], then pairs added.
    const __m128i half = _mm_add_epi32(_mm_unpacklo_epi64(lq, rq), _mm_unpackhi_epi64(lq, rq));
    const __m128i both = _mm_add_epi32(half, _mm_shuffle_epi32(half, 0xb1));
    q = _mm_cvtsi128_si32(both);
    r_sum = _mm_cvtsi128_si32(_mm_shuffle_epi32(both, 0x02));
    nl = _mm_extract_epi16(left[kRegs - 1], 7);
  };
  VarianceCuts cuts(inverse, count, base, scale, s, downwards, *best, n_items);
  __m128i left[kRegs];
  if (downwards) {
    for (int g = 0; g < kRegs; g++) left[g] = node[g];
    int r = rank[n_items - 1];
    for (int j = n_items - 1; j > 0; j--) {
      for (int g = 0; g < kRegs; g++) left[g] = _mm_sub_epi16(left[g], lanes_of(j, g));
      const int r_next = rank[j - 1];
      if (r_next != r) {
        sums(left);
        cuts.Meet(q, r_sum, nl, j - 1);
      }
      r = r_next;
    }
  } else {
    // A NaN, last, is on no side of a number: no threshold beside or past it.
    int numbers = n_items;
    while (numbers > 0 && rank[numbers - 1] >= col.distinct) numbers--;
    for (int g = 0; g < kRegs; g++) left[g] = _mm_setzero_si128();
    int r = numbers > 0 ? rank[0] : 0;
    for (int j = 0; j + 1 < numbers; j++) {
      for (int g = 0; g < kRegs; g++) left[g] = _mm_add_epi16(left[g], lanes_of(j, g));
      const int r_next = rank[j + 1];
      if (r_next != r) {
        sums(left);
        cuts.Meet(q, r_sum, nl, j);
      }
      r = r_next;
    }
  }
  return cuts.Finish(best);
}

// The sides' sums of squared counts of one register's four instances, their
// left lanes in `left`: the left's in dword 0, the right's in dword 2 of each.
[[gnu::always_inline]] inline __attribute__((target("avx512f,avx512bw,avx512vl"))) __m512i
SideSquareSums(const __m512i &left, const __m512i &node, const __m512i &labels) {
  const __m512i l_counts = _mm512_and_si512(left, labels);
  const __m512i r_counts = _mm512_and_si512(_mm512_sub_epi16(node, left), labels);
  const __m512i lq = _mm512_madd_epi16(l_counts, l_counts);
  const __m512i rq = _mm512_madd_epi16(r_counts, r_counts);
  const __m512i lh = _mm512_add_epi32(lq, _mm512_maskz_shuffle_epi32(0xffff, lq, _MM_PERM_BADC));
  const __m512i rh = _mm512_add_epi32(rq, _mm512_maskz_shuffle_epi32(0xffff, rq, _MM_PERM_BADC));
  const __m512i both = _mm512_mask_blend_epi32(0xcccc, lh, rh);
  return _mm512_add_epi32(both, _mm512_maskz_shuffle_epi32(0xffff, both, _MM_PERM_CDAB));
}

// The lanes of the four instances `o` lists, one in each 128-bit part.
[[gnu::always_inline]] inline __attribute__((target("avx512f,avx512bw,avx512vl"))) __m512i
FourInstanceLanes(const __m128i *lane_rows, const int *o) {
  __m512i v = _mm512_zextsi128_si512(_mm_loadu_si128(lane_rows + o[0]));
  v = _mm512_mask_inserti32x4(v, 0xffff, v, _mm_loadu_si128(lane_rows + o[1]), 1);
  v = _mm512_mask_inserti32x4(v, 0xffff, v, _mm_loadu_si128(lane_rows + o[2]), 2);
  return _mm512_mask_inserti32x4(v, 0xffff, v, _mm_loadu_si128(lane_rows + o[3]), 3);
}

// How many cuts the vector walks list over col: one between each two of its
// items up to its last number (a NaN, last, is on no side of a number: no
// threshold beside or past it).
inline int VarianceWalkCuts(const ColumnRef &col, const unsigned short *rank, bool downwards) {
  int numbers = col.n_sorted;
  while (!downwards && numbers > 0 && rank[numbers - 1] >= col.distinct) numbers--;
  return numbers - 1;
}

// The cuts of the walk above over one register of lanes, its ranks kept
// beside the presort, formed eight at a time: the left side's lanes at cut k
// (between the k-th item and the next, whichever way the walk goes) are the
// sum of the first k + 1 items' lanes, formed as prefix sums in 512-bit
// registers, and each cut's f is the walk's very product sum. Lists in
// `near`, in the order the walk meets them, the cuts whose f reaches the
// largest f less `slack`, the sides' sums of squared counts of cut k in
// sums[16 (k / 8) + k % 8] and sums[16 (k / 8) + 8 + k % 8] and its left rows
// in rows[k] (the buffers grown to fit); returns how many. The walk lists
// the cuts met within the slack of the largest so far and scores those that
// stay within it of the largest: these very cuts.
__attribute__((target("avx512f,avx512bw,avx512vl"))) int ListVarianceCutsInVectors(
    const ColumnRef &col, const unsigned short *rank, const int *total, int L, int count,
    double slack, bool downwards, const double *inverse, std::vector<int> *sums_of,
    std::vector<int> *rows_of, std::vector<int> *near) {
  const int *sorted = col.sorted;
  const int n_cuts = VarianceWalkCuts(col, rank, downwards);
  if (n_cuts <= 0) return 0;
  const int n_blocks = (n_cuts + 7) / 8;
  thread_local std::vector<double> f_of;
  const size_t cuts = 8 * static_cast<size_t>(n_blocks);
  if (f_of.size() < cuts) f_of.resize(cuts);
  if (sums_of->size() < 2 * cuts) sums_of->resize(2 * cuts);
  if (rows_of->size() < cuts) rows_of->resize(cuts);
  if (near->size() < cuts) near->resize(cuts);
  // Read once: read through the vectors in the loop, they were fetched anew
  // each block and the vector registers spilled around them.
  double *f_at = f_of.data();
  int *sums_at = sums_of->data(), *rows_at = rows_of->data(), *near_at = near->data();
  const __mmask8 held_labels = static_cast<__mmask8>((1u << static_cast<unsigned>(L)) - 1u);
  const __m128i whole = _mm_insert_epi16(
      _mm256_cvtepi32_epi16(_mm256_maskz_loadu_epi32(held_labels, total)), count, 7);
  const __m512i node = _mm512_maskz_broadcast_i32x4(0xffff, whole);
  const __m512i labels =
      _mm512_maskz_broadcast_i32x4(0xffff, _mm_maskz_set1_epi16(held_labels, -1));
  const __m512i zero = _mm512_setzero_si512();
  // The left and the right sums (dwords 0 and 2 of each instance) of eight
  // instances in two registers, and their rows (lane 7, dword 3's upper half).
  const __m512i take_sums =
      _mm512_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28, 2, 6, 10, 14, 18, 22, 26, 30);
  const __m512i take_rows =
      _mm512_setr_epi32(3, 7, 11, 15, 19, 23, 27, 31, 3, 7, 11, 15, 19, 23, 27, 31);
  const __m256i rows = _mm256_set1_epi32(count);
  const __m512i ascending = _mm512_setr_epi64(0, 1, 2, 3, 4, 5, 6, 7);
  const __m128i *lane_rows = reinterpret_cast<const __m128i *>(col.lanes);
  const __m512d none = _mm512_set1_pd(-std::numeric_limits<double>::infinity());
  constexpr int kNearest = _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC;
  __m512i carry = zero;
  __m512d f_max = none;
  for (int b = 0; b < n_blocks; b++) {
    const int k = 8 * b;
    const __mmask8 held =
        n_cuts - k >= 8 ? static_cast<__mmask8>(0xff)
                        : static_cast<__mmask8>((1u << static_cast<unsigned>(n_cuts - k)) - 1u);
    // Eight loads of an instance's lanes each: fewer cycles than gathers. A
    // last block's places past its cuts read instance 0's.
    alignas(32) int tail[8];
    const int *o = sorted + k;
    if (held != 0xff) {
      _mm256_store_si256(reinterpret_cast<__m256i *>(tail), _mm256_maskz_loadu_epi32(held, o));
      o = tail;
    }
    __m512i low = FourInstanceLanes(lane_rows, o);
    __m512i high = FourInstanceLanes(lane_rows, o + 4);
    low = _mm512_add_epi16(low, _mm512_maskz_alignr_epi64(0xff, low, zero, 6));
    low = _mm512_add_epi16(low, _mm512_maskz_alignr_epi64(0xff, low, zero, 4));
    low = _mm512_add_epi16(low, carry);
    high = _mm512_add_epi16(high, _mm512_maskz_alignr_epi64(0xff, high, zero, 6));
    high = _mm512_add_epi16(high, _mm512_maskz_alignr_epi64(0xff, high, zero, 4));
    high = _mm512_add_epi16(high, _mm512_maskz_shuffle_i64x2(0xff, low, low, 0xff));
    carry = _mm512_maskz_shuffle_i64x2(0xff, high, high, 0xff);
    const __m512i sums = _mm512_permutex2var_epi32(SideSquareSums(low, node, labels), take_sums,
                                                   SideSquareSums(high, node, labels));
    const __m256i n_left = _mm256_srli_epi32(
        _mm512_maskz_extracti64x4_epi64(0xf, _mm512_permutex2var_epi32(low, take_rows, high), 0),
        16);
    // Instances of one row each (a tree without repeats): the reciprocals
    // of the sides' sizes lie in a row of the table, the right's descending.
    __m512d inverse_left, inverse_right;
    const int held_cuts = __builtin_popcount(held);
    const int n_first = _mm_cvtsi128_si32(_mm256_castsi256_si128(n_left));
    const int n_last = _mm_cvtsi128_si32(_mm256_castsi256_si128(
        _mm256_permutevar8x32_epi32(n_left, _mm256_set1_epi32(held_cuts - 1))));
    if (n_last - n_first == held_cuts - 1) {
      inverse_left = _mm512_maskz_loadu_pd(held, inverse + n_first);
      inverse_right = _mm512_maskz_permutexvar_pd(
          held, _mm512_sub_epi64(_mm512_set1_epi64(held_cuts - 1), ascending),
          _mm512_maskz_loadu_pd(held, inverse + count - n_last));
    } else {
      inverse_left = _mm512_mask_i32gather_pd(none, held, n_left, inverse, 8);
      inverse_right =
          _mm512_mask_i32gather_pd(none, held, _mm256_sub_epi32(rows, n_left), inverse, 8);
    }
    const __m512d f = _mm512_maskz_add_round_pd(
        0xff,
        _mm512_maskz_mul_round_pd(
            0xff, _mm512_maskz_cvtepi32_pd(0xff, _mm512_maskz_extracti64x4_epi64(0xf, sums, 0)),
            inverse_left, kNearest),
        _mm512_maskz_mul_round_pd(
            0xff, _mm512_maskz_cvtepi32_pd(0xff, _mm512_maskz_extracti64x4_epi64(0xf, sums, 1)),
            inverse_right, kNearest),
        kNearest);
    const __mmask8 cut = static_cast<__mmask8>(_mm_mask_cmpneq_epu16_mask(
        held, _mm_maskz_loadu_epi16(held, rank + k), _mm_maskz_loadu_epi16(held, rank + k + 1)));
    f_max = _mm512_mask_max_pd(f_max, cut, f_max, f);
    _mm512_storeu_pd(f_at + k, _mm512_mask_blend_pd(cut, none, f));
    _mm512_storeu_si512(sums_at + 2 * k, sums);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(rows_at + k), n_left);
  }
  // The largest f in every lane.
  __m512d top =
      _mm512_maskz_max_pd(0xff, f_max, _mm512_maskz_shuffle_f64x2(0xff, f_max, f_max, 0x4e));
  top = _mm512_maskz_max_pd(0xff, top, _mm512_maskz_shuffle_f64x2(0xff, top, top, 0xb1));
  top = _mm512_maskz_max_pd(0xff, top, _mm512_maskz_permute_pd(0xff, top, 0x55));
  if (_mm512_cvtsd_f64(top) == -std::numeric_limits<double>::infinity()) return 0;
  const __m512d within = _mm512_sub_pd(top, _mm512_set1_pd(slack));
  int n_near = 0;
  for (int step = 0; step < n_blocks; step++) {
    const int b = downwards ? n_blocks - 1 - step : step;
    unsigned listed = _mm512_cmp_pd_mask(_mm512_loadu_pd(f_at + 8 * b), within, _CMP_GE_OQ);
    while (listed != 0) {
      const int lane = downwards ? 31 - __builtin_clz(listed) : __builtin_ctz(listed);
      listed &= ~(1u << static_cast<unsigned>(lane));
      near_at[n_near++] = 8 * b + lane;
    }
  }
  return n_near;
}

// The left side's squared counts of a register's two instances, their left
// lanes in `left`, and its counts' products with the node's (`node_counts`,
// the rows' lane 0), summed in pairs: [q01 q23 t01 t23] in each half.
// kAllLanes: the squares of every lane, labels unread.
template <bool kAllLanes = false>
[[gnu::always_inline]] inline __attribute__((target("avx2"))) __m256i
PairSideSums(const __m256i &left, const __m256i &node_counts, const __m256i &labels) {
  const __m256i l_counts = kAllLanes ? left : _mm256_and_si256(left, labels);
  return _mm256_hadd_epi32(_mm256_madd_epi16(l_counts, l_counts),
                           _mm256_madd_epi16(left, node_counts));
}

// The same of four instances of sixteen lanes, a register each:
// [q0 t0 q1 t1 | q2 t2 q3 t3] of their whole lanes.
[[gnu::always_inline]] inline __attribute__((target("avx2"))) __m256i
FourWideSideSums(const __m256i *left, const __m256i &node_counts, const __m256i &labels) {
  const __m256i g01 = _mm256_hadd_epi32(PairSideSums(left[0], node_counts, labels),
                                        PairSideSums(left[1], node_counts, labels));
  const __m256i g23 = _mm256_hadd_epi32(PairSideSums(left[2], node_counts, labels),
                                        PairSideSums(left[3], node_counts, labels));
  return _mm256_add_epi32(_mm256_permute2x128_si256(g01, g23, 0x20),
                          _mm256_permute2x128_si256(g01, g23, 0x31));
}

// A node's tables for the blocks of a tree of one row an instance, read
// from a cut's place on: squares[k] = (k + 1)^2, the left side's rows
// squared, and inverse_down[k] = the reciprocal (in floats) of the right
// side's count - k - 1 rows, so that a block's right reciprocals come in
// its cuts' order without a permutation.
struct UnitRowTables {
  const int *squares;
  const float *inverse_down;
};

// One block of eight cuts of ListVarianceCutsInAvx2 below: the instances `o`
// (kWide: sixteen lanes an instance, a register each, else eight, two a
// register; their lanes' prefix sums take those before the block from
// `carry`), the ranks r[0..8], held_cuts of the eight cuts real (the others
// read instance 0 and an equal rank), kWhole when all eight are. kFloats:
// f in floats (Real), from the reciprocals in floats, the largest in
// *f_max_low's bits.
// kUnit (eight lanes): every instance stands for one row, so that the left
// side of cut first_cut + i holds first_cut + i + 1 rows: its rows lane is
// left in the squares' sums and their square taken out after, the rows not
// stored (the caller knows them), and the reciprocals always read from
// their rows of the table; a whole block reads the squares and the right
// side's reciprocals in its cuts' order from `unit`'s tables.
template <bool kWide, bool kWhole, bool kFloats = false, bool kUnit = false,
          typename Real = std::conditional_t<kFloats, float, double>>
[[gnu::always_inline]] inline __attribute__((target("avx2"))) void VarianceCutsBlockInAvx2(
    const void *lanes, const int *o, const unsigned short *r, int held_cuts,
    const __m256i &node_counts, const __m256i &node_square_sum, const __m256i &labels,
    const Real *inverse, int count, __m256i *carry, __m256d *f_max_low, __m256d *f_max_high,
    Real *f_at, int *l_sums_at, int *r_sums_at, int *rows_at, int first_cut = 0,
    const UnitRowTables *unit = nullptr) {
  static_assert(!kUnit || !kWide, "one row an instance on eight lanes only");
  const __m256d none = _mm256_set1_pd(-std::numeric_limits<double>::infinity());
  // The left sides' sums of squared counts (l_sums) and products with the
  // node's counts (cross) in the cuts' order, and the rows' lanes of the
  // eight in the upper halves of dword 3 of each half of p0 to p3, [0 4],
  // [1 5], [2 6], [3 7].
  __m256i l_sums, cross, p0, p1, p2, p3;
  int n_first, n_last;
  if constexpr (kWide) {
    const __m256i *lane_rows = static_cast<const __m256i *>(lanes);
    __m256i q[8];
    __m256i left = *carry;
    for (int i = 0; i < 8; i++) {
      left = _mm256_add_epi16(left, _mm256_loadu_si256(lane_rows + o[i]));
      q[i] = left;
    }
    *carry = left;
    n_first = kWhole ? _mm256_extract_epi16(q[0], 15) : 0;
    n_last = kWhole ? _mm256_extract_epi16(q[7], 15) : 0;
    const __m256i in_order = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    const __m256i low =
        _mm256_permutevar8x32_epi32(FourWideSideSums(q, node_counts, labels), in_order);
    const __m256i high =
        _mm256_permutevar8x32_epi32(FourWideSideSums(q + 4, node_counts, labels), in_order);
    l_sums = _mm256_permute2x128_si256(low, high, 0x20);
    cross = _mm256_permute2x128_si256(low, high, 0x31);
    p0 = _mm256_permute2x128_si256(q[0], q[4], 0x31);
    p1 = _mm256_permute2x128_si256(q[1], q[5], 0x31);
    p2 = _mm256_permute2x128_si256(q[2], q[6], 0x31);
    p3 = _mm256_permute2x128_si256(q[3], q[7], 0x31);
  } else {
    const __m128i *lane_rows = static_cast<const __m128i *>(lanes);
    // The running sums in 128 bits, an addition (of a load) an instance,
    // then paired: fewer instructions than prefix sums across the pairs,
    // and the chain of eight additions a block is shorter than the block.
    // Written out: as a loop the sums went through memory.
    const __m128i s0 = _mm_add_epi16(_mm256_castsi256_si128(*carry),
                                     _mm_loadu_si128(lane_rows + o[0]));
    const __m128i s1 = _mm_add_epi16(s0, _mm_loadu_si128(lane_rows + o[1]));
    const __m128i s2 = _mm_add_epi16(s1, _mm_loadu_si128(lane_rows + o[2]));
    const __m128i s3 = _mm_add_epi16(s2, _mm_loadu_si128(lane_rows + o[3]));
    const __m128i s4 = _mm_add_epi16(s3, _mm_loadu_si128(lane_rows + o[4]));
    const __m128i s5 = _mm_add_epi16(s4, _mm_loadu_si128(lane_rows + o[5]));
    const __m128i s6 = _mm_add_epi16(s5, _mm_loadu_si128(lane_rows + o[6]));
    const __m128i s7 = _mm_add_epi16(s6, _mm_loadu_si128(lane_rows + o[7]));
    *carry = _mm256_castsi128_si256(s7);
    // Paired four apart, so that the sums come out of the additions in
    // pairs [0 1 | 4 5] and [2 3 | 6 7], which an in-lane shuffle orders.
    p0 = _mm256_inserti128_si256(_mm256_castsi128_si256(s0), s4, 1);
    p1 = _mm256_inserti128_si256(_mm256_castsi128_si256(s1), s5, 1);
    p2 = _mm256_inserti128_si256(_mm256_castsi128_si256(s2), s6, 1);
    p3 = _mm256_inserti128_si256(_mm256_castsi128_si256(s3), s7, 1);
    if constexpr (kUnit) {
      n_first = first_cut + 1;
      n_last = first_cut + 8;
    } else {
      n_first = kWhole ? _mm256_extract_epi16(p0, 7) : 0;
      n_last = kWhole ? _mm256_extract_epi16(p3, 15) : 0;
    }
    // [L0 R0 L1 R1 | L4 R4 L5 R5] and [L2 R2 L3 R3 | L6 R6 L7 R7].
    const __m256 low = _mm256_castsi256_ps(
        _mm256_hadd_epi32(PairSideSums<kUnit>(p0, node_counts, labels),
                          PairSideSums<kUnit>(p1, node_counts, labels)));
    const __m256 high = _mm256_castsi256_ps(
        _mm256_hadd_epi32(PairSideSums<kUnit>(p2, node_counts, labels),
                          PairSideSums<kUnit>(p3, node_counts, labels)));
    l_sums = _mm256_castps_si256(_mm256_shuffle_ps(low, high, 0x88));
    cross = _mm256_castps_si256(_mm256_shuffle_ps(low, high, 0xdd));
  }
  // The rows: in order in the upper halves of the dwords; kUnit: counted,
  // and their squares taken out of the left's sums (whole numbers, an
  // int's wrap undone).
  __m256i n_left = _mm256_setzero_si256();
  if constexpr (kUnit && kWhole) {
    l_sums = _mm256_sub_epi32(
        l_sums, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(unit->squares + first_cut)));
  } else if constexpr (kUnit) {
    n_left = _mm256_add_epi32(_mm256_set1_epi32(first_cut + 1),
                              _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    l_sums = _mm256_sub_epi32(l_sums, _mm256_mullo_epi32(n_left, n_left));
  } else {
    n_left = _mm256_srli_epi32(
        _mm256_unpackhi_epi64(_mm256_unpackhi_epi32(p0, p1), _mm256_unpackhi_epi32(p2, p3)), 16);
  }
  // The right side's, b - 2 t + q: whole numbers, the same as the sums of
  // the right's squared counts (an int holds them, and the products between
  // wrap back).
  const __m256i r_sums =
      _mm256_sub_epi32(_mm256_add_epi32(l_sums, node_square_sum), _mm256_add_epi32(cross, cross));
  // A rank equal to the next's: no cut.
  const __m128i same = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(r)),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i *>(r + 1)));
  if constexpr (kFloats) {
    const __m256 none = _mm256_set1_ps(-std::numeric_limits<float>::infinity());
    __m256 inverse_left, inverse_right;
    if constexpr (kUnit && kWhole) {
      inverse_left = _mm256_loadu_ps(inverse + first_cut + 1);
      inverse_right = _mm256_loadu_ps(unit->inverse_down + first_cut);
    } else if (kWhole && n_last - n_first == 7) {
      inverse_left = _mm256_loadu_ps(inverse + n_first);
      inverse_right = _mm256_permutevar8x32_ps(_mm256_loadu_ps(inverse + count - n_last),
                                               _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
    } else {
      const __m256 held = _mm256_castsi256_ps(_mm256_cmpgt_epi32(
          _mm256_set1_epi32(held_cuts), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
      inverse_left = _mm256_mask_i32gather_ps(none, inverse, n_left, held, 4);
      inverse_right = _mm256_mask_i32gather_ps(
          none, inverse, _mm256_sub_epi32(_mm256_set1_epi32(count), n_left), held, 4);
    }
    const __m256 f = _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(l_sums), inverse_left),
                                   _mm256_mul_ps(_mm256_cvtepi32_ps(r_sums), inverse_right));
    const __m256 met = _mm256_blendv_ps(f, none, _mm256_castsi256_ps(_mm256_cvtepi16_epi32(same)));
    *f_max_low = _mm256_castps_pd(_mm256_max_ps(_mm256_castpd_ps(*f_max_low), met));
    _mm256_storeu_ps(f_at, met);
  } else {
    __m256d inverse_left_low, inverse_left_high, inverse_right_low, inverse_right_high;
    // Instances of one row each (a tree without repeats): the reciprocals of
    // the sides' sizes lie in a row of the table, the right's descending.
    if (kWhole && n_last - n_first == 7) {
      inverse_left_low = _mm256_loadu_pd(inverse + n_first);
      inverse_left_high = _mm256_loadu_pd(inverse + n_first + 4);
      inverse_right_low =
          _mm256_permute4x64_pd(_mm256_loadu_pd(inverse + count - n_last + 4), 0x1b);
      inverse_right_high = _mm256_permute4x64_pd(_mm256_loadu_pd(inverse + count - n_last), 0x1b);
    } else {
      const __m256i held = _mm256_cmpgt_epi32(_mm256_set1_epi32(held_cuts),
                                              _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
      const __m256i right = _mm256_sub_epi32(_mm256_set1_epi32(count), n_left);
      const __m256d take_low =
          _mm256_castsi256_pd(_mm256_cvtepi32_epi64(_mm256_castsi256_si128(held)));
      const __m256d take_high =
          _mm256_castsi256_pd(_mm256_cvtepi32_epi64(_mm256_extracti128_si256(held, 1)));
      inverse_left_low =
          _mm256_mask_i32gather_pd(none, inverse, _mm256_castsi256_si128(n_left), take_low, 8);
      inverse_left_high = _mm256_mask_i32gather_pd(
          none, inverse, _mm256_extracti128_si256(n_left, 1), take_high, 8);
      inverse_right_low =
          _mm256_mask_i32gather_pd(none, inverse, _mm256_castsi256_si128(right), take_low, 8);
      inverse_right_high =
          _mm256_mask_i32gather_pd(none, inverse, _mm256_extracti128_si256(right, 1), take_high, 8);
    }
    const __m256d f_low = _mm256_add_pd(
        _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(l_sums)), inverse_left_low),
        _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(r_sums)), inverse_right_low));
    const __m256d f_high = _mm256_add_pd(
        _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(l_sums, 1)), inverse_left_high),
        _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(r_sums, 1)), inverse_right_high));
    const __m256d met_low =
        _mm256_blendv_pd(f_low, none, _mm256_castsi256_pd(_mm256_cvtepi16_epi64(same)));
    const __m256d met_high = _mm256_blendv_pd(
        f_high, none, _mm256_castsi256_pd(_mm256_cvtepi16_epi64(_mm_srli_si128(same, 8))));
    *f_max_low = _mm256_max_pd(*f_max_low, met_low);
    *f_max_high = _mm256_max_pd(*f_max_high, met_high);
    _mm256_storeu_pd(f_at, met_low);
    _mm256_storeu_pd(f_at + 4, met_high);
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(l_sums_at), l_sums);
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(r_sums_at), r_sums);
  if constexpr (!kUnit) _mm256_storeu_si256(reinterpret_cast<__m256i *>(rows_at), n_left);
}

// Lists first + l for every set bit l of `listed`, ascending, at near[*n].
inline void ListSetLanes(unsigned listed, int first, int *near, int *n) {
  for (; listed != 0; listed &= listed - 1) near[(*n)++] = first + __builtin_ctz(listed);
}

// The blocks and the listing of ListVarianceCutsInAvx2 below over the n_cuts
// (> 0) cuts of a node's instances `sorted`, their ranks `rank`, with the
// node's lanes, its counts' square sum in every dword and the label mask
// formed by the caller, into buffers of room for 8 (n_cuts + 7) / 8 + 8
// cuts each: a node's searches of many columns form those once. kFloats:
// f formed in floats (VarianceCutsBlockInAvx2) from the reciprocals in
// floats, slack then that of floats. No cut is listed when the largest f
// lies more than twice the slack below f_floor: the caller needs none whose
// exact f lies below it. kUnit: `unit` holds the node's tables, and the
// rows of cut k, k + 1, are not stored.
template <bool kWide, bool kFloats = false, bool kUnit = false,
          typename Real = std::conditional_t<kFloats, float, double>>
[[gnu::always_inline]] inline __attribute__((target("avx2"))) int ListLaneCutsInAvx2(
    const int *sorted, const unsigned short *rank, int n_cuts, const void *lane_rows,
    const __m256i &node_counts, const __m256i &node_square_sum, const __m256i &labels,
    const Real *inverse, int count, double slack, bool downwards, Real *f_at, int *l_sums_at,
    int *r_sums_at, int *rows_at, int *near_at,
    double f_floor = -std::numeric_limits<double>::infinity(),
    const UnitRowTables *unit = nullptr) {
  const int n_blocks = (n_cuts + 7) / 8;
  const __m256d none = _mm256_set1_pd(-std::numeric_limits<double>::infinity());
  __m256i carry = _mm256_setzero_si256();
  __m256d f_max_low =
      kFloats ? _mm256_castps_pd(_mm256_set1_ps(-std::numeric_limits<float>::infinity())) : none;
  __m256d f_max_high = none;
  const int whole_blocks = n_cuts / 8;
  for (int b = 0; b < whole_blocks; b++) {
    const int k = 8 * b;
    VarianceCutsBlockInAvx2<kWide, true, kFloats, kUnit>(
        lane_rows, sorted + k, rank + k, 8, node_counts, node_square_sum, labels, inverse, count,
        &carry, &f_max_low, &f_max_high, f_at + k, l_sums_at + k, r_sums_at + k, rows_at + k, k,
        unit);
  }
  if (whole_blocks < n_blocks && whole_blocks > 0) {
    // The last eight cuts, their lanes' carry the one at the last whole
    // block's end less the items it passed since cut k.
    const int k = n_cuts - 8;
    if constexpr (kWide) {
      __m256i passed = _mm256_setzero_si256();
      for (int j = k; j < 8 * whole_blocks; j++) {
        passed = _mm256_add_epi16(
            passed, _mm256_loadu_si256(static_cast<const __m256i *>(lane_rows) + sorted[j]));
      }
      carry = _mm256_sub_epi16(carry, passed);
    } else {
      __m128i passed = _mm_setzero_si128();
      for (int j = k; j < 8 * whole_blocks; j++) {
        passed = _mm_add_epi16(
            passed, _mm_loadu_si128(static_cast<const __m128i *>(lane_rows) + sorted[j]));
      }
      carry = _mm256_sub_epi16(carry, _mm256_broadcastsi128_si256(passed));
    }
    VarianceCutsBlockInAvx2<kWide, true, kFloats, kUnit>(
        lane_rows, sorted + k, rank + k, 8, node_counts, node_square_sum, labels, inverse, count,
        &carry, &f_max_low, &f_max_high, f_at + k, l_sums_at + k, r_sums_at + k, rows_at + k, k,
        unit);
    // No cuts past the last, for the listing below.
    if constexpr (kFloats) {
      _mm256_storeu_ps(f_at + n_cuts, _mm256_set1_ps(-std::numeric_limits<float>::infinity()));
    } else {
      _mm256_storeu_pd(f_at + n_cuts, none);
      _mm256_storeu_pd(f_at + n_cuts + 4, none);
    }
  } else if (whole_blocks < n_blocks) {
    alignas(32) int o_tail[8];
    alignas(16) unsigned short r_tail[16] = {};
    for (int c = 0; c < 8; c++) o_tail[c] = c < n_cuts ? sorted[c] : 0;
    for (int c = 0; c < 9; c++) r_tail[c] = rank[std::min(c, n_cuts)];
    VarianceCutsBlockInAvx2<kWide, false, kFloats, kUnit>(
        lane_rows, o_tail, r_tail, n_cuts, node_counts, node_square_sum, labels, inverse, count,
        &carry, &f_max_low, &f_max_high, f_at, l_sums_at, r_sums_at, rows_at);
  }
  int n_near = 0;
  if constexpr (kFloats) {
    // The largest f in every lane.
    __m256 top = _mm256_castpd_ps(f_max_low);
    top = _mm256_max_ps(top, _mm256_permute2f128_ps(top, top, 0x01));
    top = _mm256_max_ps(top, _mm256_permute_ps(top, 0x4e));
    top = _mm256_max_ps(top, _mm256_permute_ps(top, 0xb1));
    if (_mm256_cvtss_f32(top) == -std::numeric_limits<float>::infinity()) return 0;
    if (static_cast<double>(_mm256_cvtss_f32(top)) + 2.0 * slack < f_floor) return 0;
    const __m256 within = _mm256_sub_ps(top, _mm256_set1_ps(static_cast<float>(slack)));
    for (int k = 0; k < 8 * n_blocks; k += 8) {
      ListSetLanes(static_cast<unsigned>(_mm256_movemask_ps(
                       _mm256_cmp_ps(_mm256_loadu_ps(f_at + k), within, _CMP_GE_OQ))),
                   k, near_at, &n_near);
    }
    if (downwards) std::reverse(near_at, near_at + n_near);
    return n_near;
  } else {
    // The largest f in every lane.
    __m256d top = _mm256_max_pd(f_max_low, f_max_high);
    top = _mm256_max_pd(top, _mm256_permute2f128_pd(top, top, 0x01));
    top = _mm256_max_pd(top, _mm256_permute_pd(top, 0x5));
    if (_mm256_cvtsd_f64(top) == -std::numeric_limits<double>::infinity()) return 0;
    if (_mm256_cvtsd_f64(top) + 2.0 * slack < f_floor) return 0;
    const __m256d within = _mm256_sub_pd(top, _mm256_set1_pd(slack));
    if (ml_pct_walk_lists_near_cuts_ascending == 0) {
      for (int step = 0; step < n_blocks; step++) {
        const int b = downwards ? n_blocks - 1 - step : step;
        unsigned listed = static_cast<unsigned>(
            _mm256_movemask_pd(_mm256_cmp_pd(_mm256_loadu_pd(f_at + 8 * b), within, _CMP_GE_OQ)) |
            _mm256_movemask_pd(_mm256_cmp_pd(_mm256_loadu_pd(f_at + 8 * b + 4), within, _CMP_GE_OQ))
                << 4);
        while (listed != 0) {
          const int lane = downwards ? 31 - __builtin_clz(listed) : __builtin_ctz(listed);
          listed &= ~(1u << static_cast<unsigned>(lane));
          near_at[n_near++] = 8 * b + lane;
        }
      }
      return n_near;
    }
    // In ascending order whichever way the walk went, a block without a near
    // cut passed on one test; the walk down's order is the list's reversed.
    for (int k = 0; k < 8 * n_blocks; k += 8) {
      const __m256d low = _mm256_cmp_pd(_mm256_loadu_pd(f_at + k), within, _CMP_GE_OQ);
      const __m256d high = _mm256_cmp_pd(_mm256_loadu_pd(f_at + k + 4), within, _CMP_GE_OQ);
      const __m256d any = _mm256_or_pd(low, high);
      if (_mm256_testz_pd(any, any) != 0) continue;
      ListSetLanes(static_cast<unsigned>(_mm256_movemask_pd(low) | _mm256_movemask_pd(high) << 4),
                   k, near_at, &n_near);
    }
    if (downwards) std::reverse(near_at, near_at + n_near);
    return n_near;
  }
}

// The node's counts (total, L of them) in lanes 0 to L - 1, the others 0,
// and a mask of those lanes: eight lanes twice, or (kWide) sixteen.
template <bool kWide>
[[gnu::always_inline]] inline __attribute__((target("avx2"))) void NodeLanesInAvx2(
    const int *total, int L, __m256i *node_counts, __m256i *labels) {
  const __m256i places = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i held_labels = _mm256_cmpgt_epi32(_mm256_set1_epi32(L), places);
  const __m256i counts = _mm256_maskload_epi32(total, held_labels);
  if constexpr (kWide) {
    const __m256i held_high = _mm256_cmpgt_epi32(_mm256_set1_epi32(L - 8), places);
    const __m256i counts_high = _mm256_maskload_epi32(total + 8, held_high);
    *node_counts = _mm256_permute4x64_epi64(_mm256_packs_epi32(counts, counts_high), 0xd8);
    *labels = _mm256_permute4x64_epi64(_mm256_packs_epi32(held_labels, held_high), 0xd8);
  } else {
    *node_counts = _mm256_broadcastsi128_si256(
        _mm_packs_epi32(_mm256_castsi256_si128(counts), _mm256_extracti128_si256(counts, 1)));
    *labels = _mm256_broadcastsi128_si256(_mm_packs_epi32(
        _mm256_castsi256_si128(held_labels), _mm256_extracti128_si256(held_labels, 1)));
  }
}

// ListVarianceCutsInVectors for processors with 256-bit registers alone: the
// same cuts, sums, rows and f, products and sums in the same order (no fused
// multiply-add: the target leaves it out), listed alike, but the sides' sums
// of cut k in sums_of[k] and right_of[k]. Two instances' lanes a register,
// four registers a block of eight cuts; a last part block is the last eight
// cuts, those it shares with the block before formed again alike.
template <bool kWide>
__attribute__((target("avx2"))) int ListVarianceCutsInAvx2(
    const ColumnRef &col, const unsigned short *rank, const int *total, int L, int count,
    double slack, bool downwards, const double *inverse, std::vector<int> *sums_of,
    std::vector<int> *right_of, std::vector<int> *rows_of, std::vector<int> *near) {
  const int *sorted = col.sorted;
  const int n_cuts = VarianceWalkCuts(col, rank, downwards);
  if (n_cuts <= 0) return 0;
  const int n_blocks = (n_cuts + 7) / 8;
  thread_local std::vector<double> f_of;
  // Room for a block of eight from the last cut on.
  const size_t cuts = 8 * static_cast<size_t>(n_blocks) + 8;
  if (f_of.size() < cuts) f_of.resize(cuts);
  if (sums_of->size() < cuts) sums_of->resize(cuts);
  if (right_of->size() < cuts) right_of->resize(cuts);
  if (rows_of->size() < cuts) rows_of->resize(cuts);
  if (near->size() < cuts) near->resize(cuts);
  double *f_at = f_of.data();
  int *l_sums_at = sums_of->data(), *r_sums_at = right_of->data(), *rows_at = rows_of->data();
  int *near_at = near->data();
  __m256i node_counts, labels;
  NodeLanesInAvx2<kWide>(total, L, &node_counts, &labels);
  int square_sum = 0;
  for (int l = 0; l < L; l++) square_sum += total[l] * total[l];
  const __m256i node_square_sum = _mm256_set1_epi32(square_sum);
  return ListLaneCutsInAvx2<kWide>(sorted, rank, n_cuts, col.lanes, node_counts, node_square_sum,
                                   labels, inverse, count, slack, downwards, f_at, l_sums_at,
                                   r_sums_at, rows_at, near_at);
}

// WalkPresortedVarianceInLanes<1> (or, on 256-bit registers alone, <2>) with
// KeptRanks and reciprocals, its cuts listed by ListVarianceCutsInVectors
// (avx512) or ListVarianceCutsInAvx2 and scored here, built as the walk's
// own scores are (no fused multiply-add). Same arguments and result.
int WalkPresortedVarianceInVectors(const ColumnRef &col, const unsigned short *rank,
                                   const int *total, int L, int count, double base, double scale,
                                   double s, bool downwards, double *best, const double *inverse,
                                   bool avx512) {
  thread_local std::vector<int> sums_of, right_of, rows_of, near;
  VarianceCuts cuts(nullptr, count, base, scale, s, downwards, *best, 0);
  if (avx512) {
    const int n_near = ListVarianceCutsInVectors(col, rank, total, L, count, cuts.slack,
                                                 downwards, inverse, &sums_of, &rows_of, &near);
    for (int c = 0; c < n_near; c++) {
      const int k = near[c], at = 16 * (k / 8) + k % 8;
      cuts.Score(sums_of[at], sums_of[at + 8], rows_of[k], k);
    }
  } else {
    const int n_near =
        L <= kLaneLabels
            ? ListVarianceCutsInAvx2<false>(col, rank, total, L, count, cuts.slack, downwards,
                                            inverse, &sums_of, &right_of, &rows_of, &near)
            : ListVarianceCutsInAvx2<true>(col, rank, total, L, count, cuts.slack, downwards,
                                           inverse, &sums_of, &right_of, &rows_of, &near);
    for (int c = 0; c < n_near; c++) {
      const int k = near[c];
      cuts.Score(sums_of[k], right_of[k], rows_of[k], k);
    }
  }
  *best = cuts.top;
  return cuts.at;
}

bool ScoresInVectors() {
  static const bool avx512 =
      (__builtin_cpu_init(), __builtin_cpu_supports("avx512f") &&
                                 __builtin_cpu_supports("avx512bw") &&
                                 __builtin_cpu_supports("avx512vl"));
  static const bool avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
  const bool avx2_first =
      avx2 && ml_pct_walk_takes_avx2_first != 0 && ml_pct_walk_scores_in_avx2 != 0;
  return avx512 && ml_pct_walk_scores_in_vectors != 0 && !avx2_first;
}

// Whether the walk takes ListVarianceCutsInAvx2 where it does not take the
// 512-bit road.
bool ScoresInAvx2() {
  static const bool avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
  return avx2 && ml_pct_walk_scores_in_avx2 != 0;
}

// Whether the walk on sixteen lanes takes ListVarianceCutsInAvx2.
bool ScoresWideInAvx2() {
  static const bool avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
  return avx2 && ml_pct_walk_scores_wide_in_avx2 != 0;
}

// Whether the walk over a presorted column goes down: its lowest value's rows
// outnumber its highest's (none with a NaN, last), as MLGetBestCutPointPCT
// chooses.
inline bool LowerGroupIsLarger(const unsigned short *rank, const int *sorted, const int *weight,
                               int n_items, int r_lo, int r_hi, bool nan_high) {
  if (nan_high) return false;
  int low_rows = 0, high_rows = 0;
  for (int j = 0; j < n_items && rank[j] == r_lo; j++) low_rows += weight[sorted[j]];
  for (int j = n_items - 1; j >= 0 && rank[j] == r_hi; j--) high_rows += weight[sorted[j]];
  return low_rows > high_rows;
}

// Per thread, the lists of a node's cuts (ListLaneCutsInAvx2's buffers).
struct LaneCutRoom {
  std::vector<double> f;
  std::vector<float> f_in_floats, inverse_down;
  std::vector<int> l_sums, r_sums, rows, near, squares;
};

// The variance searches of a node's features found[0..n_found) over full
// presorted columns with kept ranks, walked by ListLaneCutsInAvx2 (kWide:
// sixteen lanes), each feature's cut, gain and deferred cut written as
// MLGetBestCutPointPCT writes them: the same ends, way, cuts, scores and
// winner. The node's lanes, reciprocals, score terms and the lists' room are
// formed once for all its columns, where each search formed them anew, some
// hundreds of instructions a column on nodes of a few dozen rows. A feature
// without such a column goes to `single`.
//
// kFloats: the products f formed in floats, eight a register, each within
// 4.01 2^-24 f of its own value (a rounding each of q, 1 / k, the product
// and the sum) and f at most s (q_left / n_left is at most the left side's
// label occurrences): listing the cuts whose f lies within s 1e-6 of the
// largest lists every cut the walk in doubles lists (within s 1e-12), and
// those it adds score below the best, so the same cut wins.
constexpr double kFloatSlack = 1e-6;

// 1.0f / k for k = 0..n (k = 0 unused), the reciprocals rounded to floats,
// kept per thread and grown as needed.
const float *FloatReciprocals(int n) {
  thread_local std::vector<float> inverse(1, 0.0f);
  for (int k = static_cast<int>(inverse.size()); k <= n; k++) {
    inverse.push_back(static_cast<float>(1.0 / k));
  }
  return inverse.data();
}

// SearchLaneColumnsInAvx2 (see above) with winner_alone: only the first
// feature of the largest gain is read, so a column whose largest f (within
// twice the slack, beyond the products' error) cannot reach the gain of the
// best before it lists and scores no cut; its gain stays 0 and its
// deferred cut unset.
template <bool kWide, bool kFloats, typename Single>
__attribute__((target("avx2"))) void SearchLaneColumnsInAvx2(
    const MLColumnView *view, SplitInfo *found, int n_found, const int *total, int L, int count,
    long long occurrences, long long square_sum, MLDeferredCut *deferred, const Single &single,
    bool winner_alone) {
  using Real = std::conditional_t<kFloats, float, double>;
  const DTColumns *c = view->columns;
  const double s = static_cast<double>(occurrences);
  const double n = count;
  const double base = 2.0 * (s / n - static_cast<double>(square_sum) / (n * n)), scale = 2.0 / n;
  const double slack = s * (kFloats ? kFloatSlack : 1e-12);
  const Real *inverse;
  if constexpr (kFloats) {
    inverse = FloatReciprocals(count);
  } else {
    inverse = Reciprocals(count);
  }
  // A column lists at most one instance a row: room for a block of eight
  // from the last of count - 1 cuts on.
  thread_local LaneCutRoom room;
  const size_t cuts = 8 * ((static_cast<size_t>(count) + 7) / 8) + 8;
  if (room.f.size() < cuts) {
    room.f_in_floats.resize(cuts);
    room.f.resize(cuts);
    room.l_sums.resize(cuts);
    room.r_sums.resize(cuts);
    room.rows.resize(cuts);
    room.near.resize(cuts);
  }
  Real *f_at;
  if constexpr (kFloats) {
    f_at = room.f_in_floats.data();
  } else {
    f_at = room.f.data();
  }
  int *l_sums_at = room.l_sums.data(), *r_sums_at = room.r_sums.data();
  int *rows_at = room.rows.data(), *near_at = room.near.data();
  __m256i node_counts, labels;
  NodeLanesInAvx2<kWide>(total, L, &node_counts, &labels);
  // Within an int: the lanes' limits on the tree's rows keep it there.
  const __m256i node_square_sum = _mm256_set1_epi32(static_cast<int>(square_sum));
  const int *weight = view->weight;
  // Eight lanes and products in floats on a tree of one row an instance:
  // the rows counted, not summed.
  const bool unit_rows =
      !kWide && kFloats && view->unit_weights && ml_pct_node_counts_unit_rows != 0;
  UnitRowTables unit{nullptr, nullptr};
  if constexpr (kFloats) {
    if (unit_rows) {
      // A column's cuts number at most count - 1.
      if (room.squares.size() < cuts) {
        room.squares.resize(cuts);
        room.inverse_down.resize(cuts);
      }
      for (int k = 0; k + 1 < count; k++) {
        room.squares[k] = (k + 1) * (k + 1);
        room.inverse_down[k] = inverse[count - 1 - k];
      }
      unit = {room.squares.data(), room.inverse_down.data()};
    }
  }
  // A cut's gain, base - scale (s - f), is 2 (f - square_sum / n) / n: it
  // beats `best` only where f exceeds square_sum / n + n best / 2.
  const double square_mean = static_cast<double>(square_sum) / n;
  double best = 0.0;
  // Formed again only where the best changes, not once a column.
  double f_floor =
      winner_alone ? square_mean + n * best / 2.0 : -std::numeric_limits<double>::infinity();
  // Read once: the loop's stores and calls would have every column read
  // them again.
  const int n_features = c->n_features;
  const int *column_of = c->column_of, *n_distinct = c->n_distinct;
  const int *begin = view->begin, *end = view->end;
  int *const *sorted_of = view->sorted;
  unsigned short *const *ranks_of = view->sorted_ranks;
  const bool up_only = ml_pct_node_walks_up_only != 0;
  for (int t = 0; t < n_found; t++) {
    if (t > 0 && found[t - 1].gain > best) {
      best = found[t - 1].gain;
      if (winner_alone) f_floor = square_mean + n * best / 2.0;
    }
    if (deferred != nullptr) deferred[t] = MLDeferredCut{};
    const int feature = found[t].feature;
    const int col = feature >= 0 && feature < n_features ? column_of[feature] : -1;
    if (col < 0) {
      single(t);
      continue;
    }
    const int n_items = end[col] - begin[col];
    // Every row of the node at one value: no threshold.
    if (n_items == 0) continue;
    if (n_items > count) {
      single(t);
      continue;
    }
    const int *sorted = sorted_of[col] + begin[col];
    const unsigned short *rank = ranks_of[col] + begin[col];
    const int distinct = n_distinct[col];
    const int r_lo = rank[0], r_hi = rank[n_items - 1];
    // A NaN rank lies above every value's.
    const bool nan_high = r_hi >= distinct;
    if (!nan_high && r_lo == r_hi) continue;
    // The walk's way, chosen by the end groups' rows, changes no cut here:
    // every cut is formed from the sums before it either way, a walk down
    // (only on a column without NaN) lists the same cuts, and its rule of
    // equal scores (the last met going down) picks the same smallest cut as
    // the first met going up. So the loop always goes up, reading no rows.
    const bool downwards =
        !up_only && LowerGroupIsLarger(rank, sorted, weight, n_items, r_lo, r_hi, nan_high);
    int numbers = n_items;
    // Only a column whose last rank is NaN's has any to trim.
    if (nan_high && !downwards) {
      while (numbers > 0 && rank[numbers - 1] >= distinct) numbers--;
    }
    double top = -std::numeric_limits<double>::infinity();
    int at = -1;
    if (numbers > 1) {
      const int n_near =
          unit_rows
              ? ListLaneCutsInAvx2<kWide, kFloats, !kWide && kFloats>(
                    sorted, rank, numbers - 1, view->label_lanes, node_counts, node_square_sum,
                    labels, inverse, count, slack, downwards, f_at, l_sums_at, r_sums_at, rows_at,
                    near_at, f_floor, &unit)
              : ListLaneCutsInAvx2<kWide, kFloats>(
                    sorted, rank, numbers - 1, view->label_lanes, node_counts, node_square_sum,
                    labels, inverse, count, slack, downwards, f_at, l_sums_at, r_sums_at, rows_at,
                    near_at, f_floor);
      for (int q = 0; q < n_near; q++) {
        const int k = near_at[q];
        const double g = VarianceCutScore(base, scale, s, count, l_sums_at[k], r_sums_at[k],
                                          unit_rows ? k + 1 : rows_at[k]);
        if (g > top || (downwards && g >= top)) {
          top = g;
          at = k;
        }
      }
    }
    if (at >= 0 && deferred != nullptr) {
      deferred[t] = {rank[at], rank[at + 1], true};
    } else if (at >= 0) {
      const double *values = c->values + c->first_value[col];
      const auto value = [&](int r) {
        return r < distinct ? values[r] : std::numeric_limits<double>::quiet_NaN();
      };
      const double v = value(rank[at]), w = value(rank[at + 1]);
      found[t].cut = v + (w - v) / 2.0;
    }
    if (top > 0.0) found[t].gain = top;
  }
}

// The entropy search over a full presorted column (no default group, no NaN,
// finite ends a tenth apart from their neighbours) with the table of entropy
// terms, in place: the walk of the item list, its running sums, estimates,
// kept cuts and final scores, with each instance's labels and weight read from
// its record and the candidate cuts found where the rank changes. The item
// walk moves the values at or below a midpoint (above it, going down), which
// are the ranks below it only while the midpoint lies below the upper value:
// false, with nothing written, on a column where it does not (neighbouring
// doubles), for the item walk to take over. `total` holds the node's counts.
// Label counts up to half this many, or up to this many, are copied as one
// block of that many.
constexpr int kSmallCounts = 16;

// What the ends of a node's ranks [r_lo, r_hi] leave an entropy walk: a column
// of one value has no cut, and one whose ends cannot be cut 0.1 beyond (huge or
// not finite) is refused; lo and hi are read unless the ends stay unformed.
enum class WalkEnds { kWalk, kOneValue, kRefused };
WalkEnds ReadWalkEnds(const double *values, int r_lo, int r_hi, bool ends_unformed, double *lo,
                      double *hi) {
  if (ends_unformed) return r_lo == r_hi ? WalkEnds::kOneValue : WalkEnds::kWalk;
  *lo = values[r_lo];
  *hi = values[r_hi];
  if (!(std::fabs(*lo) < 1e300 && std::fabs(*hi) < 1e300 && *lo - 0.1 < *lo && *hi + 0.1 > *hi))
    return WalkEnds::kRefused;
  return *lo == *hi ? WalkEnds::kOneValue : WalkEnds::kWalk;
}

template <typename Ranks>
[[gnu::noinline]] bool WalkPresortedEntropy(const ColumnRef &col, const Ranks rank,
                                            const int *total, int L, int count,
                                            const double *terms, double *cut, double *gain,
                                            MLDeferredCut *deferred) {
  const int *sorted = col.sorted;
  const double *values = col.values;
  const MLIndexedInstance *instances = col.instances;
  const int n_items = col.n_sorted;
  const int r_lo = rank[0], r_hi = rank[n_items - 1];
  if (r_hi >= col.distinct) return false;
  // With the cut kept for the node to form, on a column whose every value
  // passes the ends' checks, the ends' values stay unread: equal ranks are
  // equal values, and the outer cuts are kept as the ranks they lie beside.
  const bool ends_unformed = deferred != nullptr && col.plain_ends;
  double lo = 0.0, hi = 0.0;
  switch (ReadWalkEnds(values, r_lo, r_hi, ends_unformed, &lo, &hi)) {
    case WalkEnds::kRefused:
      return false;
    case WalkEnds::kOneValue:
      *cut = 0.0;
      *gain = 0.0;
      return true;
    case WalkEnds::kWalk:
      break;
  }
  // The ranks an unformed outer cut keeps.
  const int below = ends_unformed ? r_lo : -1, above = ends_unformed ? r_hi : -1;
  thread_local std::vector<int> sides;
  // Room for a whole block of kSmallCounts past the left side's counts.
  const size_t side_room = static_cast<size_t>(std::max(2 * L, L + kSmallCounts));
  if (sides.size() < side_room) sides.resize(side_room);
  int *left = sides.data(), *right = left + L;
  double parent = 0.0;
  long occurrences = 0;
  for (int l = 0; l < L; l++) {
    parent += terms[total[l]];
    occurrences += total[l];
  }
  const double slack = 8.0 * DBL_EPSILON * (L + 1.0) * (2.0 * occurrences + L + 8.0);
  const double inverse_count = 1.0 / count;
  int low_rows = 0, high_rows = 0;
  for (int j = 0; j < n_items && rank[j] == r_lo; j++) {
    low_rows += instances[sorted[j]].weight;
  }
  for (int j = n_items - 1; j >= 0 && rank[j] == r_hi; j--) {
    high_rows += instances[sorted[j]].weight;
  }
  const bool downwards = low_rows > high_rows;
  // The kept cuts and their left sides' counts (L each), as the item walk keeps them.
  thread_local std::vector<CutRecord> kept_store;
  thread_local std::vector<int> left_store;
  if (kept_store.empty()) kept_store.resize(8);
  const size_t left_rows = std::max(kept_store.size() * L, static_cast<size_t>(kSmallCounts));
  if (left_store.size() < left_rows) left_store.resize(left_rows);
  // The stores' first rows, where a new best goes, held while the stores stay.
  CutRecord *kept_first = kept_store.data();
  int *left_first = left_store.data();
  size_t n_kept = 0;
  double largest = -std::numeric_limits<double>::infinity();
  double cutoff = largest;
  const auto keep = [&](const CutRecord &r, const int *l_side) {
    if (r.estimate > largest) {
      largest = r.estimate;
      size_t k_in = 0;
      for (size_t k = 0; k < n_kept; k++) {
        if (kept_store[k].estimate < largest - 2.0 * slack) continue;
        if (k_in != k) {
          std::copy(&left_store[k * L], &left_store[(k + 1) * L], &left_store[k_in * L]);
          kept_store[k_in] = kept_store[k];
        }
        k_in++;
      }
      n_kept = k_in;
    }
    if (n_kept == kept_store.size()) {
      kept_store.resize(2 * n_kept + 8);
      left_store.resize(kept_store.size() * L);
      kept_first = kept_store.data();
      left_first = left_store.data();
    }
    kept_store[n_kept] = r;
    std::copy(l_side, l_side + L, &left_store[n_kept * L]);
    n_kept++;
  };
  // An inner cut estimated from the running sums; cut_at() forms it, called
  // only for a cut kept. Between two ranks (lower >= 0) where the index proves
  // every midpoint inside, the cut stays unformed until it wins: most kept
  // cuts are passed by a better one, and forming each read two values the
  // walk otherwise leaves in memory.
  const bool defer = col.cuts_inside && ml_walk_reads_cuts_inside != 0 &&
                     ml_walk_forms_winning_cut_only != 0;
  const auto inner = [&](const auto &cut_at, int lower, int upper, double hl, double hr, int mv) {
    const double estimate = parent - (hl * mv + hr * (count - mv)) * inverse_count;
    if (estimate < cutoff) return;
    const bool unformed = lower >= 0 && (upper < 0 || defer);
    const double c = unformed ? 0.0 : cut_at();
    if (!unformed) lower = upper = -1;
    if (largest < estimate - 2.0 * slack) {
      largest = estimate;
      *kept_first = {c, estimate, mv, kInnerCut, lower, upper};
      // A new best alone is the walk's most frequent keep: a few counts go
      // as one fixed block (into the rows after the first too, unused with
      // one cut kept).
      if (L <= kSmallCounts / 2) {
        std::memcpy(left_first, left, sizeof(int) * (kSmallCounts / 2));
      } else if (L <= kSmallCounts) {
        std::memcpy(left_first, left, sizeof(int) * kSmallCounts);
      } else {
        std::copy(left, left + L, left_first);
      }
      n_kept = 1;
    } else if (!(estimate < largest - 2.0 * slack)) {
      keep({c, estimate, mv, kInnerCut, lower, upper}, left);
    }
    cutoff = largest - 2.0 * slack;
  };
  // An outer cut, scored by its gain.
  const auto outer = [&](const auto &cut_at, int side, int lower, int upper) {
    const int n_left = side == kLeftEmpty ? 0 : count;
    const double estimate = side == kLeftEmpty
                                ? parent - 0.0 * n_left / count - parent * (count - n_left) / count
                                : parent - parent * n_left / count - 0.0 * (count - n_left) / count;
    if (estimate < largest - 2.0 * slack) return;
    const bool unformed = lower >= 0;
    // Its sides are the node's counts and none.
    keep({unformed ? 0.0 : cut_at(), estimate, n_left, side, unformed ? lower : -1,
          unformed ? upper : -1},
         total);
  };
  // An instance of up to step_cap rows moves by the step tables' rows of its
  // weight (gains[w], losses[w]); a heavier one, or every one with the switch
  // off, forms its differences from the terms.
  const double *gains[kStepWeights + 1] = {}, *losses[kStepWeights + 1] = {};
  int step_cap = 0;
  if (ml_walk_moves_by_steps != 0) {
    const double *steps = EntropySteps(count, terms);
    const size_t row = static_cast<size_t>(count) + 1;
    for (int w = 1; w <= kStepWeights; w++) {
      gains[w] = steps + 2 * (w - 1) * row;
      losses[w] = gains[w] + row;
    }
    step_cap = kStepWeights;
  }
  // With the index's word that every midpoint of the column lies below its
  // upper value the walk reads no value at a cut it passes over; else it forms
  // and checks every cut as it meets it.
  const bool checked = col.cuts_inside && ml_walk_reads_cuts_inside != 0;
  // The right side's counts formed from the node's: the moves store only the left's.
  const bool off_total = ml_entropy_walk_forms_right_counts != 0;
  if (!downwards) {
    std::fill(left, left + L, 0);
    std::copy(total, total + L, right);
    double hl = 0.0, hr = parent;
    int mv = 0;
    inner([&] { return lo - 0.1; }, below, MLDeferredCut::kBelow, hl, hr, mv);
    int r = r_lo;
    for (int j = 0; j + 1 < n_items; j++) {
      const MLIndexedInstance &e = instances[sorted[j]];
      const int weight = e.weight;
      if (off_total && weight <= step_cap) {
        MoveLabelsByStepsOffTotal(e.labels, e.n_labels, weight, gains[weight], losses[weight],
                                  left, total, &hl, &hr);
      } else if (off_total) {
        MoveLabelsOffTotal(e.labels, e.n_labels, weight, terms, left, total, &hl, &hr);
      } else if (weight <= step_cap) {
        MoveLabelsBySteps(e.labels, e.n_labels, weight, gains[weight], losses[weight], left, right,
                          &hl, &hr);
      } else {
        MoveLabels(e.labels, e.n_labels, weight, terms, left, right, &hl, &hr);
      }
      mv += weight;
      const int r_next = rank[j + 1];
      if (r_next == r) continue;
      const int r_cut = r;
      r = r_next;
      if (!checked && !((values[r_cut] + values[r_next]) * 0.5 < values[r_next])) return false;
      inner([&] { return (values[r_cut] + values[r_next]) * 0.5; }, r_cut, r_next, hl, hr, mv);
    }
    outer([&] { return hi + 0.1; }, kRightEmpty, above, MLDeferredCut::kAbove);
  } else {
    std::copy(total, total + L, left);
    std::fill(right, right + L, 0);
    double hl = parent, hr = 0.0;
    int mv = count;
    inner([&] { return hi + 0.1; }, above, MLDeferredCut::kAbove, hl, hr, mv);
    int r = r_hi;
    for (int j = n_items - 1; j > 0; j--) {
      const MLIndexedInstance &e = instances[sorted[j]];
      const int weight = e.weight;
      if (off_total && weight <= step_cap) {
        MoveLabelsByStepsOffTotal(e.labels, e.n_labels, -weight, losses[weight], gains[weight],
                                  left, total, &hl, &hr);
      } else if (off_total) {
        MoveLabelsOffTotal(e.labels, e.n_labels, -weight, terms, left, total, &hl, &hr);
      } else if (weight <= step_cap) {
        MoveLabelsBySteps(e.labels, e.n_labels, -weight, losses[weight], gains[weight], left,
                          right, &hl, &hr);
      } else {
        MoveLabels(e.labels, e.n_labels, -weight, terms, left, right, &hl, &hr);
      }
      mv -= weight;
      const int r_next = rank[j - 1];
      if (r_next == r) continue;
      const int r_cut = r;
      r = r_next;
      if (!checked && !((values[r_next] + values[r_cut]) * 0.5 < values[r_cut])) return false;
      inner([&] { return (values[r_next] + values[r_cut]) * 0.5; }, r_next, r_cut, hl, hr, mv);
    }
    outer([&] { return lo - 0.1; }, kLeftEmpty, below, MLDeferredCut::kBelow);
  }
  // The kept cuts by their full sums, in the order met.
  const auto sum_terms = [&](const int *counts) {
    double h = 0.0;
    for (int l = 0; l < L; l++) h += terms[counts[l]];
    return h;
  };
  double best = kNoGain, best_cut = *cut;
  for (size_t k = 0; k < n_kept; k++) {
    const CutRecord &r = kept_store[k];
    if (r.estimate < largest - 2.0 * slack) continue;
    const bool all_right = r.outer == kLeftEmpty || r.n_left == 0;
    const bool all_left = !all_right && (r.outer == kRightEmpty || r.n_left == count);
    double h_l = 0.0, h_r = 0.0;
    if (all_right) {
      h_r = parent;
    } else if (all_left) {
      h_l = parent;
    } else {
      const int *l_side = &left_store[k * L];
      for (int l = 0; l < L; l++) right[l] = total[l] - l_side[l];
      h_l = sum_terms(l_side);
      h_r = sum_terms(right);
    }
    const double g =
        parent - h_l * r.n_left / count - h_r * (count - r.n_left) / count;
    if (g > best || (downwards && g == best)) {
      best = g;
      best_cut = r.lower >= 0 && deferred == nullptr ? (values[r.lower] + values[r.upper]) * 0.5
                                                     : r.cut;
      if (deferred != nullptr) *deferred = {r.lower, r.upper, false};
    }
  }
  *cut = best_cut;
  *gain = best;
  return true;
}

// The entropy walk above for a node whose label counts fit one 64-bit word,
// a lane per label of as many bits as the node's count of it takes (a label
// the node lacks none), on a column whose midpoints all lie inside: the left
// side's counts
// are held in the word instead of in memory, and a one-label instance of up
// to kStepWeights rows moves by its code (MLColumnView::step_codes) and one
// table of both steps' differences per count. A move reads a count from its
// lane and adds to it in a register, where the counts in memory made each
// move store a count, and a cut the walk keeps takes the word where it copied
// the counts, a block load the moves' last store could not forward to. The
// right side's counts are the node's word less the left's, lane by lane (no
// lane borrows: a side's count never exceeds the node's). The same running
// sums in the same order, so the same estimates, kept cuts, final sums and
// result, for the caller that takes every road of the walk above with the
// step tables and the right counts formed off the node's.
constexpr int kWordBits = 64;

// The bits a count of up to n (>= 0) takes.
int CountBits(int n) { return n > 0 ? 32 - __builtin_clz(static_cast<unsigned>(n)) : 0; }

// The lanes of a walk in a word: per label its lane's first bit and a mask of
// its width.
struct WordLanes {
  int shift[kWordBits];
  uint64_t mask[kWordBits];
};

// Whether the node's label counts (total, L of them) fit lanes of one word;
// if so, and lanes is not NULL, writes them.
bool FitWordLanes(const int *total, int L, WordLanes *lanes) {
  if (L > kWordBits) return false;
  int at = 0;
  for (int l = 0; l < L && at <= kWordBits; l++) {
    const int bits = CountBits(total[l]);
    // A label the node lacks is never moved: its lane is empty, at bit 0.
    if (lanes != nullptr && at + bits <= kWordBits) {
      lanes->shift[l] = bits > 0 ? at : 0;
      lanes->mask[l] = bits == kWordBits ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
    }
    at += bits;
  }
  return at <= kWordBits;
}

// A code's parts (MLWordStepCode): the label (bits 0-5), twice the rows less
// one (bits 8-10) and the rows (bits 12-14); -1 for an instance without one.
constexpr int kCodeLabel = 63, kCodePairShift = 8, kCodeRowsShift = 12;

// Per count c = 0..n, per w = 1..kStepWeights, the entries EntropySteps keeps
// for a side gaining w rows of a label it holds c of and for one losing them,
// side by side: entry 8 c + 2 (w - 1) and the next. Kept per thread for the
// last n.
const double *EntropyStepPairs(int n, const double *terms) {
  thread_local std::vector<double> pairs;
  thread_local int pairs_n = -1;
  if (pairs_n != n) {
    pairs.assign(2 * kStepWeights * (static_cast<size_t>(n) + 1), 0.0);
    for (int c = 0; c <= n; c++) {
      for (int w = 1; w <= kStepWeights; w++) {
        double *pair = &pairs[2 * (kStepWeights * static_cast<size_t>(c) + w - 1)];
        if (c + w <= n) pair[0] = terms[c + w] - terms[c];
        if (c >= w) pair[1] = terms[c - w] - terms[c];
      }
    }
    pairs_n = n;
  }
  return pairs.data();
}


// A cut the walk in a word keeps, with its left side's counts.
struct WordCut {
  CutRecord record;
  uint64_t left;
};

// `lanes`: the node's lanes, as FitWordLanes writes them for total.
// GCC would pair the two sums in one register, to part them again at every cut.
#if defined(__clang__)
#define ML_WALK_SUMS_APART
#else
#define ML_WALK_SUMS_APART gnu::optimize("no-tree-slp-vectorize")
#endif

template <typename Ranks>
[[gnu::noinline, ML_WALK_SUMS_APART]] bool WalkPresortedEntropyInWord(
    const ColumnRef &col, const Ranks rank, const int *total, int L, int count,
    const double *terms, const WordLanes &lanes, double *cut, double *gain,
    MLDeferredCut *deferred) {
  const int *sorted = col.sorted, *codes = col.step_codes;
  const double *values = col.values;
  const MLIndexedInstance *instances = col.instances;
  const int n_items = col.n_sorted;
  const int r_lo = rank[0], r_hi = rank[n_items - 1];
  if (r_hi >= col.distinct) return false;
  const bool ends_unformed = deferred != nullptr && col.plain_ends;
  double lo = 0.0, hi = 0.0;
  switch (ReadWalkEnds(values, r_lo, r_hi, ends_unformed, &lo, &hi)) {
    case WalkEnds::kRefused:
      return false;
    case WalkEnds::kOneValue:
      *cut = 0.0;
      *gain = 0.0;
      return true;
    case WalkEnds::kWalk:
      break;
  }
  const int below = ends_unformed ? r_lo : -1, above = ends_unformed ? r_hi : -1;
  const int *shifts = lanes.shift;
  const uint64_t *masks = lanes.mask;
  double parent = 0.0;
  long occurrences = 0;
  uint64_t node = 0;
  for (int l = 0; l < L; l++) {
    parent += terms[total[l]];
    occurrences += total[l];
    node |= static_cast<uint64_t>(total[l]) << shifts[l];
  }
  const double slack = 8.0 * DBL_EPSILON * (L + 1.0) * (2.0 * occurrences + L + 8.0);
  const double inverse_count = 1.0 / count;
  int low_rows = 0, high_rows = 0;
  for (int j = 0; j < n_items && rank[j] == r_lo; j++) {
    low_rows += instances[sorted[j]].weight;
  }
  for (int j = n_items - 1; j >= 0 && rank[j] == r_hi; j--) {
    high_rows += instances[sorted[j]].weight;
  }
  const bool downwards = low_rows > high_rows;
  thread_local std::vector<WordCut> kept_store(8);
  WordCut *kept_first = kept_store.data();
  size_t n_kept = 0;
  double largest = -std::numeric_limits<double>::infinity();
  double cutoff = largest;
  const auto keep = [&](const CutRecord &r, uint64_t left) {
    if (r.estimate > largest) {
      largest = r.estimate;
      size_t k_in = 0;
      for (size_t k = 0; k < n_kept; k++) {
        if (kept_store[k].record.estimate < largest - 2.0 * slack) continue;
        kept_store[k_in++] = kept_store[k];
      }
      n_kept = k_in;
    }
    if (n_kept == kept_store.size()) {
      kept_store.resize(2 * n_kept + 8);
      kept_first = kept_store.data();
    }
    kept_store[n_kept++] = {r, left};
  };
  const bool defer = ml_walk_forms_winning_cut_only != 0;
  // A cut whose estimate reaches the cutoff (lower >= 0: between two ranks).
  const auto reached = [&](const auto &cut_at, int lower, int upper, double estimate, int mv,
                           uint64_t left) {
    const bool unformed = lower >= 0 && (upper < 0 || defer);
    const double c = unformed ? 0.0 : cut_at();
    if (!unformed) lower = upper = -1;
    if (largest < estimate - 2.0 * slack) {
      largest = estimate;
      *kept_first = {{c, estimate, mv, kInnerCut, lower, upper}, left};
      n_kept = 1;
    } else if (!(estimate < largest - 2.0 * slack)) {
      keep({c, estimate, mv, kInnerCut, lower, upper}, left);
    }
    cutoff = largest - 2.0 * slack;
  };
  const auto outer = [&](const auto &cut_at, int side, int lower, int upper) {
    const int n_left = side == kLeftEmpty ? 0 : count;
    const double estimate = side == kLeftEmpty
                                ? parent - 0.0 * n_left / count - parent * (count - n_left) / count
                                : parent - parent * n_left / count - 0.0 * (count - n_left) / count;
    if (estimate < largest - 2.0 * slack) return;
    const bool unformed = lower >= 0;
    keep({unformed ? 0.0 : cut_at(), estimate, n_left, side, unformed ? lower : -1,
          unformed ? upper : -1},
         node);
  };
  const double *pairs = EntropyStepPairs(count, terms);
  uint64_t left = 0;
  double hl = 0.0, hr = 0.0;
  // The steps of an instance without a code, label by label as the walk
  // above moves it, by d rows (weight or -weight) to the left.
  const auto move_by_labels = [&](int o, int d) __attribute__((always_inline)) {
    const MLIndexedInstance &e = instances[o];
    const int weight = e.weight, up = d > 0 ? 0 : 1;
    for (int k = 0; k < e.n_labels; k++) {
      const int l = e.labels[k], shift = shifts[l];
      const int a = static_cast<int>(left >> shift & masks[l]), b = total[l] - a;
      if (weight <= kStepWeights) {
        hl += pairs[2 * (kStepWeights * a + weight - 1) + up];
        hr += pairs[2 * (kStepWeights * b + weight - 1) + 1 - up];
      } else {
        hl += terms[a + d] - terms[a];
        hr += terms[b - d] - terms[b];
      }
      left += static_cast<uint64_t>(static_cast<int64_t>(d)) << shift;
    }
  };
  // The left side's rows and the right's as doubles (whole numbers, exact),
  // which the estimates multiply as they are.
  const double rows[kStepWeights + 1] = {0.0, 1.0, 2.0, 3.0, 4.0};
  const double whole = count;
  if (!downwards) {
    hr = parent;
    double moved = 0.0, rest = whole;
    {
      const double estimate = parent - (hl * moved + hr * rest) * inverse_count;
      if (!(estimate < cutoff)) {
        reached([&] { return lo - 0.1; }, below, MLDeferredCut::kBelow, estimate, 0, left);
      }
    }
    int r = r_lo;
    for (int j = 0; j + 1 < n_items; j++) {
      const int o = sorted[j], code = codes[o];
      if (code >= 0) {
        const int l = code & kCodeLabel, shift = shifts[l];
        const double *pair = pairs + (code >> kCodePairShift & 7);
        hl += pair[8 * (left >> shift & masks[l])];
        hr += pair[8 * ((node - left) >> shift & masks[l]) + 1];
        const int weight = code >> kCodeRowsShift;
        left += static_cast<uint64_t>(weight) << shift;
        moved += rows[weight];
        rest -= rows[weight];
      } else {
        move_by_labels(o, instances[o].weight);
        moved += instances[o].weight;
        rest = whole - moved;
      }
      const int r_next = rank[j + 1];
      if (r_next == r) continue;
      const int r_cut = r;
      r = r_next;
      const double estimate = parent - (hl * moved + hr * rest) * inverse_count;
      if (estimate < cutoff) continue;
      reached([&] { return (values[r_cut] + values[r_next]) * 0.5; }, r_cut, r_next, estimate,
              static_cast<int>(moved), left);
    }
    outer([&] { return hi + 0.1; }, kRightEmpty, above, MLDeferredCut::kAbove);
  } else {
    left = node;
    hl = parent;
    double moved = whole, rest = 0.0;
    {
      const double estimate = parent - (hl * moved + hr * rest) * inverse_count;
      if (!(estimate < cutoff)) {
        reached([&] { return hi + 0.1; }, above, MLDeferredCut::kAbove, estimate, count, left);
      }
    }
    int r = r_hi;
    for (int j = n_items - 1; j > 0; j--) {
      const int o = sorted[j], code = codes[o];
      if (code >= 0) {
        const int l = code & kCodeLabel, shift = shifts[l];
        const double *pair = pairs + (code >> kCodePairShift & 7);
        hl += pair[8 * (left >> shift & masks[l]) + 1];
        hr += pair[8 * ((node - left) >> shift & masks[l])];
        const int weight = code >> kCodeRowsShift;
        left -= static_cast<uint64_t>(weight) << shift;
        moved -= rows[weight];
        rest += rows[weight];
      } else {
        move_by_labels(o, -instances[o].weight);
        moved -= instances[o].weight;
        rest = whole - moved;
      }
      const int r_next = rank[j - 1];
      if (r_next == r) continue;
      const int r_cut = r;
      r = r_next;
      const double estimate = parent - (hl * moved + hr * rest) * inverse_count;
      if (estimate < cutoff) continue;
      reached([&] { return (values[r_next] + values[r_cut]) * 0.5; }, r_next, r_cut, estimate,
              static_cast<int>(moved), left);
    }
    outer([&] { return lo - 0.1; }, kLeftEmpty, below, MLDeferredCut::kBelow);
  }
  // The kept cuts by their full sums, in the order met.
  double best = kNoGain, best_cut = *cut;
  for (size_t k = 0; k < n_kept; k++) {
    const CutRecord &r = kept_store[k].record;
    if (r.estimate < largest - 2.0 * slack) continue;
    const bool all_right = r.outer == kLeftEmpty || r.n_left == 0;
    const bool all_left = !all_right && (r.outer == kRightEmpty || r.n_left == count);
    double h_l = 0.0, h_r = 0.0;
    if (all_right) {
      h_r = parent;
    } else if (all_left) {
      h_l = parent;
    } else {
      const uint64_t l_side = kept_store[k].left;
      const auto count_of = [&](int l) { return static_cast<int>(l_side >> shifts[l] & masks[l]); };
      for (int l = 0; l < L; l++) h_l += terms[count_of(l)];
      for (int l = 0; l < L; l++) h_r += terms[total[l] - count_of(l)];
    }
    const double g =
        parent - h_l * r.n_left / count - h_r * (count - r.n_left) / count;
    if (g > best || (downwards && g == best)) {
      best = g;
      best_cut = r.lower >= 0 && deferred == nullptr ? (values[r.lower] + values[r.upper]) * 0.5
                                                     : r.cut;
      if (deferred != nullptr) *deferred = {r.lower, r.upper, false};
    }
  }
  *cut = best_cut;
  *gain = best;
  return true;
}

// The smallest and the largest item value as a sort by value would leave them
// first and last: lo is NaN only when every value is, hi is NaN when any is.
template <typename Item>
void ValueRange(const Item *items, int count, double *lo, double *hi) {
  bool any_nan = false, any_number = false;
  double mn = 0.0, mx = 0.0;
  for (int j = 0; j < count; j++) {
    const double v = items[j].value;
    if (std::isnan(v)) {
      any_nan = true;
    } else if (!any_number) {
      mn = mx = v;
      any_number = true;
    } else {
      mn = std::min(mn, v);
      mx = std::max(mx, v);
    }
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  *lo = any_number ? mn : nan;
  *hi = any_nan ? nan : mx;
}

}  // namespace

double MLFeatureValue(double *const *data, int *const *in_index, int i, int feature) {
  if (in_index == nullptr) return data[i][feature];
  const int *row = in_index[i];
  const int target = feature + 1;
  int lo = 1, hi = row[0];
  while (lo <= hi) {
    const int mid = lo + (hi - lo) / 2;
    if (row[mid] == target) return data[i][mid];
    if (row[mid] < target) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return 0.0;
}

double MLFormDeferredCut(const MLColumnView *view, int feature, const MLDeferredCut &deferred,
                         double cut) {
  if (deferred.lower < 0) return cut;
  const ColumnRef col = FindColumn(view, feature);
  const double v = col.Value(deferred.lower);
  if (deferred.upper == MLDeferredCut::kBelow) return v - 0.1;
  if (deferred.upper == MLDeferredCut::kAbove) return v + 0.1;
  const double w = col.Value(deferred.upper);
  return deferred.pct ? v + (w - v) / 2.0 : (v + w) * 0.5;
}

int MLRowsAtOrBelow(const MLColumnView *view, const int *rows, int count, int feature, double cut,
                    unsigned char *goes_left) {
  const ColumnRef col = FindColumn(view, feature);
  if (col.rank == nullptr) return -1;
  // The values ascend, NaN's rank above them all: the ranks below the first
  // value not at or below the cut are the rows' values that are.
  int lo = 0, hi = col.distinct;
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (col.values[mid] <= cut) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  const int below = lo;
  int n_left = 0;
  for (int j = 0; j < count; j++) {
    const int o = col.origin != nullptr ? col.origin[rows[j]] : rows[j];
    const int r = col.narrow != nullptr ? col.narrow[o] : col.rank[o];
    goes_left[j] = r < below ? 1 : 0;
    n_left += goes_left[j];
  }
  return n_left;
}

bool MLEntropyWalkTakesWords(int L) {
  return ml_entropy_walk_counts_in_words != 0 && L <= kCodeLabel + 1;
}

int MLWordStepCode(int n_labels, const int *labels, int weight) {
  if (n_labels != 1 || weight < 1 || weight > kStepWeights || labels[0] < 0 ||
      labels[0] > kCodeLabel) {
    return -1;
  }
  return labels[0] | 2 * (weight - 1) << kCodePairShift | weight << kCodeRowsShift;
}

bool MLColumnValue(const MLColumnView *view, int i, int feature, double *value) {
  const ColumnRef col = FindColumn(view, feature);
  if (col.rank == nullptr) return false;
  *value = col.Value(col.RankOf(i));
  return true;
}

double MLDTClassEntropy(int L, const double *counts, int n, const int *denominators) {
  if (L <= 0) return 0.0;
  double h = 0.0;
  for (int l = 0; l < L; l++) {
    const double c = counts[l];
    const double d = denominators != nullptr ? denominators[l] : n;
    if (c <= kEntropyCountFloor || c == d) continue;
    const double p = c / d;
    h += -p * std::log2(p) - (1.0 - p) * std::log2(1.0 - p);
  }
  if (std::isnan(h) || std::fabs(h) > std::numeric_limits<double>::max()) {
    OnErrorExit(kNumericalError, "Entropy is NaN or infinite");
  }
  return h;
}

double ClassLabelVariance(int L, int count, int *const *labels, const int *n_labels,
                          const int *list) {
  double *p = nullptr;
  ALLOCATE(p, L);
  std::fill(p, p + L, 0.0);
  for (int j = 0; j < count; j++) {
    const int i = list[j];
    for (int k = 0; k < n_labels[i]; k++) p[labels[i][k]] += 1.0;
  }
  double v = 0.0;
  for (int l = 0; l < L; l++) {
    const double q = p[l] / count;
    v += 1.0 - ((1.0 - q) * (1.0 - q) + q * q);
  }
  FREE(p);
  return v;
}

double MLInformationGain(int n, int L, const double *left, const double *right, int n_left,
                         const int *denominators, double parent_entropy) {
  const double hl = MLDTClassEntropy(L, left, n_left, denominators);
  const double hr = MLDTClassEntropy(L, right, n - n_left, denominators);
  return parent_entropy - hl * n_left / n - hr * (n - n_left) / n;
}

double VarianceGain(int L, const int *left, const int *right, int n_left, int n_right,
                    int *const *labels, double parent_variance, const int *n_labels) {
  const double total = n_left + n_right;
  return parent_variance - (n_left / total) * ClassLabelVariance(L, n_left, labels, n_labels, left) -
         (n_right / total) * ClassLabelVariance(L, n_right, labels, n_labels, right);
}

void MLGetBestCupPoint(double *const *data, int *const *labels, int count, const int *i_list,
                       int feature, double *cut, double *gain, int L, int *const *in_index,
                       const int *n_labels, bool pct, int *const *iss, bool random_cut,
                       const int *node_counts, const MLColumnView *view) {
  MLGetBestCupPoint(data, labels, count, i_list, feature, cut, gain, L, in_index, n_labels, pct,
                    iss, random_cut, node_counts, view, nullptr);
}

void MLGetBestCupPoint(double *const *data, int *const *labels, int count, const int *i_list,
                       int feature, double *cut, double *gain, int L, int *const *in_index,
                       const int *n_labels, bool pct, int *const *iss, bool random_cut,
                       const int *node_counts, const MLColumnView *view,
                       MLDeferredCut *deferred) {
  if (deferred != nullptr) *deferred = MLDeferredCut{};
  ColumnRef col = FindColumn(view, feature);
  // The variance criterion lists the node's rows one by one: a listed column's
  // default group has none, so it reads the ranks.
  if (pct && col.default_rank >= 0) col.sorted = nullptr;
  // Every row of the node at the default rank: one value, no cut.
  if (col.sorted != nullptr && col.n_sorted == 0) {
    *cut = 0.0;
    *gain = 0.0;
    return;
  }
  // A full presorted column, without a selection, is walked in place.
  const bool walk_presort = !pct && !random_cut && iss == nullptr && node_counts != nullptr &&
                            count > 0 && col.sorted != nullptr && col.default_rank < 0 &&
                            col.instances != nullptr;
  // The walk in a word, for the roads it takes and a node whose counts fit.
  WordLanes lanes;
  const bool in_word = walk_presort && col.step_codes != nullptr && col.cuts_inside &&
                       ml_walk_reads_cuts_inside != 0 && ml_walk_moves_by_steps != 0 &&
                       ml_entropy_walk_forms_right_counts != 0 &&
                       FitWordLanes(node_counts, L, &lanes);
  if (in_word &&
      (col.kept != nullptr
           ? WalkPresortedEntropyInWord(col, KeptRanks{col.kept}, node_counts, L, count,
                                        EntropyTerms(count), lanes, cut, gain, deferred)
       : col.narrow != nullptr
           ? WalkPresortedEntropyInWord(col,
                                        GatheredRanks<unsigned short>{col.narrow, col.sorted},
                                        node_counts, L, count, EntropyTerms(count), lanes, cut,
                                        gain, deferred)
           : WalkPresortedEntropyInWord(col, GatheredRanks<int>{col.rank, col.sorted},
                                        node_counts, L, count, EntropyTerms(count), lanes, cut,
                                        gain, deferred))) {
    return;
  }
  if (walk_presort && !in_word &&
      (col.kept != nullptr
           ? WalkPresortedEntropy(col, KeptRanks{col.kept}, node_counts, L, count,
                                  EntropyTerms(count), cut, gain, deferred)
       : col.narrow != nullptr
           ? WalkPresortedEntropy(col, GatheredRanks<unsigned short>{col.narrow, col.sorted},
                                  node_counts, L, count, EntropyTerms(count), cut, gain, deferred)
           : WalkPresortedEntropy(col, GatheredRanks<int>{col.rank, col.sorted}, node_counts, L,
                                  count, EntropyTerms(count), cut, gain, deferred))) {
    return;
  }
  SearchScratch &scratch = Scratch();
  scratch.items.resize(static_cast<size_t>(count) + 1);
  MLFeatureItem *info = scratch.items.data();
  // One random cut needs the extremes and which values lie below it, not the order.
  const bool sorted = !random_cut || pct;
  // A presorted column gives them without reading the node: the ends of its
  // range and a binary search.
  const bool drawn_on_presort = random_cut && !pct && col.sorted != nullptr;
  int n_items = count;
  // The rows of a listed column's default group in a drawn-cut search.
  const int group_rows = drawn_on_presort ? col.GroupRows(count) : 0;
  if (drawn_on_presort) {
    info[0].value = group_rows > 0 && col.n_below == 0 ? col.DefaultValue() : col.SortedValue(0);
    info[0].weight = 0;
    n_items = 1;
  } else if (col.rank != nullptr && sorted) {
    n_items = SortFromColumn(col, i_list, count, info, !pct);
  } else {
    for (int j = 0; j < count; j++) {
      const int i = i_list[j];
      info[j] = {col.rank != nullptr ? col.Value(col.RankOf(i))
                                     : MLFeatureValue(data, in_index, i, feature),
                 i};
    }
    if (sorted) SortByValue(info, count);
  }
  double lo = info[0].value, hi = info[n_items - 1].value;
  if (drawn_on_presort) {
    hi = group_rows > 0 && col.n_below == col.n_sorted ? col.DefaultValue()
                                                        : col.SortedValue(col.n_sorted - 1);
  } else if (!sorted) {
    ValueRange(info, count, &lo, &hi);
  }
  if (lo == hi) {
    *cut = 0.0;
    *gain = 0.0;
    return;
  }
  double random = 0.0;
  if (random_cut) {
    random = lo + RandomUniform() * (hi - lo);
    // The values at or below the cut first: the one cut moves exactly those.
    if (!sorted && !drawn_on_presort) {
      std::partition(info, info + count,
                     [random](const MLFeatureItem &a) { return a.value <= random; });
    }
  }
  // The candidates in ascending order: the drawn cut, or a value below the
  // smallest, the midpoints between consecutive distinct values and a value above
  // the largest. NextCut moves to the next one; false after the last.
  int scan = 0;
  bool after_last = false;
  const auto next_cut = [&](double *c) {
    if (after_last || random_cut) return false;
    while (++scan < n_items && !(info[scan].value != info[scan - 1].value)) {
    }
    if (scan < n_items) {
      *c = (info[scan - 1].value + info[scan].value) * 0.5;
    } else {
      *c = hi + 0.1;
      after_last = true;
    }
    return true;
  };
  const double first_cut = random_cut ? random : lo - 0.1;

  double best = kNoGain, best_cut = *cut;
  if (!pct) {
    // Left, right, denominators, the node's counts and none, L each.
    scratch.counts.resize(5 * static_cast<size_t>(L));
    scratch.group.resize(static_cast<size_t>(L));
    int *left = scratch.counts.data(), *right = left + L, *denominators = right + L;
    int *total = denominators + L, *none = total + L;
    const size_t bytes = sizeof(int) * static_cast<size_t>(L);
    if (L > 0) {
      std::memset(left, 0, bytes);
      std::memset(none, 0, bytes);
    }
    if (iss == nullptr && node_counts != nullptr) {
      if (L > 0) std::memcpy(right, node_counts, bytes);
    } else {
      std::fill(right, right + L, 0);
      std::fill(denominators, denominators + L, 0);
      for (int j = 0; j < count; j++) {
        const int i = i_list[j];
        if (iss != nullptr) {
          for (int l = 0; l < L; l++) {
            if (iss[l][i] != 0) denominators[l]++;
          }
        }
        for (int k = 0; k < n_labels[i]; k++) {
          if (Counts(iss, labels[i][k], i)) right[labels[i][k]]++;
        }
      }
    }
    // Without a selection every label's frequency is a count over the node's
    // count, so a side's entropy sums terms of a table indexed by count: the
    // values and the order of MLDTClassEntropy without its logarithms at every
    // cut. The features of a node share the count, so the table is kept.
    const double *terms = iss == nullptr ? EntropyTerms(count) : nullptr;
    double *side = nullptr;
    if (terms == nullptr) {
      scratch.side.resize(static_cast<size_t>(L));
      side = scratch.side.data();
    }
    // With the table the node's entropy and label occurrences are the same for
    // every feature of the node: kept per thread with the last node's counts.
    thread_local std::vector<int> last_counts;
    thread_local int last_count = -1;
    thread_local double last_entropy = 0.0;
    thread_local long last_occurrences = 0;
    const bool same_node = terms != nullptr && last_count == count &&
                           last_counts.size() == static_cast<size_t>(L) &&
                           std::equal(right, right + L, last_counts.begin());
    const auto sum_terms = [&](const int *counts) {
      double h = 0.0;
      for (int l = 0; l < L; l++) h += terms[counts[l]];
      return h;
    };
    double parent = 0.0;
    if (same_node) {
      parent = last_entropy;
    } else if (terms != nullptr) {
      parent = sum_terms(right);
    } else {
      for (int l = 0; l < L; l++) side[l] = right[l];
      parent = MLDTClassEntropy(L, side, count, denominators);
    }
    // A side's entropy; with the table the node's whole counts give the
    // node's and none give 0 (a sum of zero terms) without the sum.
    const auto entropy = [&](const int *counts, int n_side) {
      if (terms == nullptr) {
        for (int l = 0; l < L; l++) side[l] = counts[l];
        return MLDTClassEntropy(L, side, n_side, denominators);
      }
      if (counts == total) return parent;
      if (counts == none) return 0.0;
      return sum_terms(counts);
    };
    // With the table the two sides' sums follow every moved label (see the walk
    // below); `slack` bounds how far their rounding can take an estimate from
    // the gain of the full sums.
    double h_left = 0.0, h_right = parent, slack = 0.0;
    if (terms != nullptr) {
      long occurrences = 0;
      if (same_node) {
        occurrences = last_occurrences;
      } else {
        for (int l = 0; l < L; l++) occurrences += right[l];
        last_counts.assign(right, right + L);
        last_count = count;
        last_entropy = parent;
        last_occurrences = occurrences;
      }
      slack = 8.0 * DBL_EPSILON * (L + 1.0) * (2.0 * occurrences + L + 8.0);
    }
    const double inverse_count = 1.0 / count;
    // The node's counts, and none, for the sides of the outer cuts.
    if (L > 0) std::memcpy(total, right, bytes);
    int moved = 0;
    // The default group's label sums, found when it first moves.
    int *group = scratch.group.data();
    bool group_known = false;
    const auto group_counts = [&]() {
      if (!group_known) {
        std::copy(total, total + L, group);
        for (int s = 0; s < col.n_sorted; s++) {
          const int o = col.sorted[s], i = col.row[o], w = col.weight[o];
          for (int k = 0; k < n_labels[i]; k++) {
            if (Counts(iss, labels[i][k], i)) group[labels[i][k]] -= w;
          }
        }
        group_known = true;
      }
      return group;
    };
    // Moves an item's labels by d rows to the left side (d < 0: to the right).
    const auto shift = [&](const MLFeatureItem &item, int d) {
      // Moves dl rows holding label l.
      const auto move_label = [&](int l, int dl) {
        if (terms != nullptr) {
          h_left += terms[left[l] + dl] - terms[left[l]];
          h_right += terms[right[l] - dl] - terms[right[l]];
        }
        left[l] += dl;
        right[l] -= dl;
      };
      const int i = item.instance;
      if (i == kGroupItem) {
        const int *g = group_counts();
        for (int l = 0; l < L; l++) {
          if (g[l] != 0) move_label(l, d > 0 ? g[l] : -g[l]);
        }
      } else {
        for (int k = 0; k < n_labels[i]; k++) {
          if (Counts(iss, labels[i][k], i)) move_label(labels[i][k], d);
        }
      }
      moved += d;
    };
    // Scores cut c with the given sides. Visiting the cuts downwards, an equal
    // gain replaces the best: the smallest of equal cuts wins either way.
    const auto score = [&](double c, const int *l_side, const int *r_side, int n_left,
                           bool downwards) {
      // Both sides take their frequencies over the node's per-label counts.
      const double g = parent - entropy(l_side, n_left) * n_left / count -
                       entropy(r_side, count - n_left) * (count - n_left) / count;
      if (g > best || (downwards && g == best)) {
        best = g;
        best_cut = c;
      }
    };
    // The outer cuts leave one side empty, so the group of the smallest value
    // moves only on the way up, the group of the largest only on the way down:
    // the walk goes the way that leaves the larger group in place (in a sparse
    // column the zeros). Far from finite extremes it goes up.
    bool downwards = false;
    const bool outer_exact = !random_cut && std::fabs(lo) < 1e300 && std::fabs(hi) < 1e300 &&
                             lo - 0.1 < lo && hi + 0.1 > hi;
    if (outer_exact) {
      int low_rows = 0, high_rows = 0;
      for (int j = 0; j < n_items && info[j].value == lo; j++) low_rows += info[j].weight;
      for (int j = n_items - 1; j >= 0 && info[j].value == hi; j--) high_rows += info[j].weight;
      downwards = low_rows > high_rows;
    }
    if (drawn_on_presort) {
      // The smaller side moves, the default group with its side.
      const auto item = [&](int k) {
        const int o = col.sorted[k];
        return MLFeatureItem{0.0, col.row[o], col.weight[o]};
      };
      const MLFeatureItem group_item{0.0, kGroupItem, group_rows};
      const bool group_left = group_rows > 0 && col.DefaultValue() <= random;
      const int lo_k = col.AtOrBelow(random);
      if (lo_k <= col.n_sorted - lo_k) {
        for (int k = 0; k < lo_k; k++) shift(item(k), item(k).weight);
        if (group_left) shift(group_item, group_rows);
      } else {
        std::copy(total, total + L, left);
        std::fill(right, right + L, 0);
        moved = count;
        std::swap(h_left, h_right);
        for (int k = col.n_sorted - 1; k >= lo_k; k--) shift(item(k), -item(k).weight);
        if (group_rows > 0 && !group_left) shift(group_item, -group_rows);
      }
      score(random, left, right, moved, false);
    } else {
      // With the table the walk estimates every cut from the running sums (the
      // outer cuts by their gain). The estimates are off by at most `slack`, so a
      // cut estimated below the largest estimate by more than twice that cannot
      // hold the largest gain; the walk keeps the others, with the left side's
      // counts, and scores them by the full sums in the order met: the same cut
      // wins with the same gain. Without the table every cut is scored at once.
      const bool record_cuts = terms != nullptr;
      // The kept cuts, n_kept of them, and their left sides' counts (L each).
      thread_local std::vector<CutRecord> kept_store;
      thread_local std::vector<int> left_store;
      if (kept_store.empty()) kept_store.resize(8);
      left_store.resize(kept_store.size() * L);  // L may differ from the last call's
      CutRecord *kept = kept_store.data();
      int *kept_left = left_store.data();
      size_t n_kept = 0;
      const auto keep_cut = [&](const CutRecord &r, const int *l_side) {
        if (n_kept == kept_store.size()) {
          kept_store.resize(2 * n_kept + 8);
          left_store.resize(kept_store.size() * L);
          kept = kept_store.data();
          kept_left = left_store.data();
        }
        kept[n_kept] = r;
        std::copy(l_side, l_side + L, kept_left + n_kept * L);
        n_kept++;
      };
      double largest = -std::numeric_limits<double>::infinity();
      const auto visit = [&](double c, int outer) {
        const int *l_side = outer == kLeftEmpty ? none : outer == kRightEmpty ? total : left;
        const int *r_side = outer == kLeftEmpty ? total : outer == kRightEmpty ? none : right;
        const int n_left = outer == kLeftEmpty ? 0 : outer == kRightEmpty ? count : moved;
        if (!record_cuts) {
          score(c, l_side, r_side, n_left, downwards);
          return;
        }
        double estimate;
        if (outer != kInnerCut) {
          estimate = parent - entropy(l_side, n_left) * n_left / count -
                     entropy(r_side, count - n_left) * (count - n_left) / count;
        } else {
          estimate = parent - (h_left * moved + h_right * (count - moved)) * inverse_count;
        }
        if (estimate < largest - 2.0 * slack) return;
        if (estimate > largest) {
          largest = estimate;
          // Drop the kept cuts the new estimate puts out of reach.
          size_t keep = 0;
          for (size_t k = 0; k < n_kept; k++) {
            if (kept[k].estimate < largest - 2.0 * slack) continue;
            if (keep != k) {
              std::copy(kept_left + k * L, kept_left + (k + 1) * L, kept_left + keep * L);
              kept[keep] = kept[k];
            }
            keep++;
          }
          n_kept = keep;
        }
        keep_cut({c, estimate, n_left, outer}, l_side);
      };
      // With the table (no selection) the walk holds the running sums in
      // locals: it moves the node's items and passes over the inner cuts out of
      // reach in place, and keeps a cut that puts every kept one out of reach
      // alone; the default group and the other cuts go through shift and visit,
      // whose arithmetic it repeats.
      double cutoff = -std::numeric_limits<double>::infinity();  // largest - 2 slack
      const auto move_held = [&](const MLFeatureItem &item, int d, double *hl, double *hr,
                                 int *mv) {
        if (item.instance == kGroupItem) {
          h_left = *hl;
          h_right = *hr;
          moved = *mv;
          shift(item, d);
          *hl = h_left;
          *hr = h_right;
          *mv = moved;
          return;
        }
        MoveLabels(labels[item.instance], n_labels[item.instance], d, terms, left, right, hl, hr);
        *mv += d;
      };
      // The estimate of an inner cut from the held sums, as visit makes it.
      const auto held_estimate = [&](double hl, double hr, int mv) {
        return parent - (hl * mv + hr * (count - mv)) * inverse_count;
      };
      // Keeps the inner cut c within reach, the held sums now also the walk's.
      const auto keep_held = [&](double c, double estimate, double hl, double hr, int mv) {
        h_left = hl;
        h_right = hr;
        moved = mv;
        if (largest < estimate - 2.0 * slack) {
          largest = estimate;
          kept[0] = {c, estimate, mv, kInnerCut};
          std::copy(left, left + L, kept_left);
          n_kept = 1;
        } else {
          visit(c, kInnerCut);
        }
        cutoff = largest - 2.0 * slack;
      };
      if (!downwards) {
        int next = 0;
        double hl = h_left, hr = h_right;
        int mv = moved;
        for (double c = first_cut;;) {
          if (outer_exact && after_last) {
            visit(c, kRightEmpty);
            break;
          }
          if (record_cuts) {
            for (; next < n_items && info[next].value <= c; next++) {
              move_held(info[next], info[next].weight, &hl, &hr, &mv);
            }
            const double estimate = held_estimate(hl, hr, mv);
            if (!(estimate < cutoff)) keep_held(c, estimate, hl, hr, mv);
          } else {
            for (; next < n_items && info[next].value <= c; next++) {
              shift(info[next], info[next].weight);
            }
            visit(c, kInnerCut);
          }
          if (!next_cut(&c)) break;
        }
      } else {
        std::copy(total, total + L, left);
        std::fill(right, right + L, 0);
        moved = count;
        std::swap(h_left, h_right);
        int top = n_items, down = n_items - 1;
        double hl = h_left, hr = h_right;
        int mv = moved;
        for (double c = hi + 0.1;;) {
          if (record_cuts) {
            for (; top > 0 && info[top - 1].value > c; top--) {
              move_held(info[top - 1], -info[top - 1].weight, &hl, &hr, &mv);
            }
            const double estimate = held_estimate(hl, hr, mv);
            if (!(estimate < cutoff)) keep_held(c, estimate, hl, hr, mv);
          } else {
            for (; top > 0 && info[top - 1].value > c; top--) {
              shift(info[top - 1], -info[top - 1].weight);
            }
            visit(c, kInnerCut);
          }
          while (down > 0 && !(info[down].value != info[down - 1].value)) down--;
          if (down == 0) break;
          c = (info[down - 1].value + info[down].value) * 0.5;
          down--;
        }
        visit(lo - 0.1, kLeftEmpty);
      }
      if (record_cuts) {
        for (size_t k = 0; k < n_kept; k++) {
          const CutRecord &r = kept[k];
          if (r.estimate < largest - 2.0 * slack) continue;
          // A side with every row or none (an outer cut, or a cut beyond the
          // values) has the node's counts or none.
          const bool all_right = r.outer == kLeftEmpty || r.n_left == 0;
          const bool all_left = !all_right && (r.outer == kRightEmpty || r.n_left == count);
          const int *l_side = all_right ? none : all_left ? total : &kept_left[k * L];
          const int *r_side = all_right ? total : all_left ? none : right;
          if (!all_right && !all_left) {
            for (int l = 0; l < L; l++) right[l] = total[l] - l_side[l];
          }
          score(r.cut, l_side, r_side, r.n_left, downwards);
        }
      }
    }
  } else {
    int *rlist = nullptr, *llist = nullptr;
    ALLOCATE(rlist, count);
    ALLOCATE(llist, count);
    for (int j = 0; j < count; j++) rlist[j] = info[j].instance;
    const double parent = ClassLabelVariance(L, count, labels, n_labels, rlist);
    int moved = 0;
    for (double c = first_cut;; ) {
      while (moved < count && info[moved].value <= c) {
        llist[moved] = rlist[moved];
        moved++;
      }
      // A side without instances has no variance; such a cut is never chosen.
      if (moved == 0 || moved == count) {
        if (!next_cut(&c)) break;
        continue;
      }
      const double g =
          parent -
          (static_cast<double>(count - moved) / count) *
              ClassLabelVariance(L, count - moved, labels, n_labels, rlist + moved) -
          (static_cast<double>(moved) / count) *
              ClassLabelVariance(L, moved, labels, n_labels, llist);
      if (g > best) {
        best = g;
        best_cut = c;
      }
      if (!next_cut(&c)) break;
    }
    FREE(rlist);
    FREE(llist);
  }
  *cut = best_cut;
  *gain = best;
}

void MLNodeLabelCounts(int *const *labels, const int *n_labels, const int *list, int count, int L,
                       int *counts) {
  std::fill(counts, counts + L, 0);
  for (int j = 0; j < count; j++) {
    const int i = list[j];
    for (int k = 0; k < n_labels[i]; k++) counts[labels[i][k]]++;
  }
}

void MLGetBestCutPointPCT(double *const *data, int *const *labels, int count,
                          const int *instances, int feature, double *threshold, double *gain,
                          int L, int *const *index, const int *n_labels, bool random_threshold,
                          const int *node_counts, const MLColumnView *view,
                          const long long *node_sums) {
  MLGetBestCutPointPCT(data, labels, count, instances, feature, threshold, gain, L, index,
                       n_labels, random_threshold, node_counts, view, node_sums, nullptr);
}

void MLGetBestCutPointPCT(double *const *data, int *const *labels, int count,
                          const int *instances, int feature, double *threshold, double *gain,
                          int L, int *const *index, const int *n_labels, bool random_threshold,
                          const int *node_counts, const MLColumnView *view,
                          const long long *node_sums, MLDeferredCut *deferred) {
  if (deferred != nullptr) *deferred = MLDeferredCut{};
  const ColumnRef col = FindColumn(view, feature);
  // Every row of the node at the default rank: one value, no threshold.
  if (col.sorted != nullptr && col.n_sorted == 0) return;
  SearchScratch &scratch = Scratch();
  // A search on a column index, run by the thousand per tree, keeps its items
  // in the thread's scratch; on the rows a failed block ends the run with
  // status 4 and its name instead of an abort.
  MLFeatureItem *items = nullptr;
  if (col.rank != nullptr) {
    scratch.items.resize(static_cast<size_t>(count) + 1);
    items = scratch.items.data();
  } else {
    ALLOCATE(items, count + 1);
  }
  // Left, right, the node's counts and the default group's, L each.
  scratch.counts.resize(4 * static_cast<size_t>(L));
  int *left = scratch.counts.data(), *right = left + L, *total = right + L, *group = total + L;
  if (node_counts != nullptr) {
    std::copy(node_counts, node_counts + L, right);
  } else {
    std::fill(right, right + L, 0);
  }
  // A drawn threshold needs the extremes and which values lie below it, not the
  // order.
  const bool sorted = !random_threshold;
  // A presorted column gives them without reading the node: the ends of its
  // range and a binary search.
  const bool drawn_on_presort = random_threshold && col.sorted != nullptr;
  const bool read_rows = (col.rank == nullptr || !sorted) && !drawn_on_presort;
  // A full presorted column (dense data) is walked in place, its instances'
  // values, rows and weights read as the walk meets them.
  const bool walk_presort =
      sorted && col.sorted != nullptr && col.default_rank < 0 && col.instances != nullptr;
  if (read_rows || node_counts == nullptr) {
    for (int j = 0; j < count; j++) {
      const int i = instances[j];
      if (read_rows) {
        items[j] = {col.rank != nullptr ? col.Value(col.RankOf(i))
                                        : MLFeatureValue(data, index, i, feature),
                    i};
      }
      if (node_counts == nullptr) {
        for (int k = 0; k < n_labels[i]; k++) right[labels[i][k]]++;
      }
    }
  }
  double lo, hi;
  int n_items = count;
  // The rows of a listed column's default group in a drawn-threshold search.
  const int group_rows = drawn_on_presort ? col.GroupRows(count) : 0;
  if (drawn_on_presort) {
    lo = group_rows > 0 && col.n_below == 0 ? col.DefaultValue() : col.SortedValue(0);
    hi = group_rows > 0 && col.n_below == col.n_sorted ? col.DefaultValue()
                                                        : col.SortedValue(col.n_sorted - 1);
  } else if (!sorted) {
    ValueRange(items, count, &lo, &hi);
  } else if (walk_presort) {
    n_items = col.n_sorted;
    if (ml_pct_walk_reads_end_ranks != 0) {
      // Ranks order as the values do, one rank a value and NaN's above them
      // all: the ends' ranks (NaN's kept NaN) answer what the walk asks of
      // the ends' values, which it then never reads.
      const int r_lo = col.SortedRank(0), r_hi = col.SortedRank(n_items - 1);
      lo = r_lo;
      hi = r_hi < col.distinct ? r_hi : std::numeric_limits<double>::quiet_NaN();
    } else {
      lo = col.SortedValue(0);
      hi = col.SortedValue(n_items - 1);
    }
  } else {
    if (col.rank != nullptr) {
      n_items = SortFromColumn(col, instances, count, items, true);
    } else {
      SortByValue(items, count);
    }
    lo = items[0].value;
    hi = items[n_items - 1].value;
  }
  if (lo != hi) {
    std::fill(left, left + L, 0);
    std::copy(right, right + L, total);
    // The label occurrences and the sums of squared counts: whole numbers well
    // within a double's exact range, kept as integers they convert to the very
    // sums of doubles in any order.
    long long occurrences = 0, b = 0;
    if (node_counts != nullptr && node_sums != nullptr) {
      occurrences = node_sums[0];
      b = node_sums[1];
    } else {
      for (int l = 0; l < L; l++) {
        occurrences += right[l];
        b += static_cast<long long>(right[l]) * right[l];
      }
    }
    const double s = static_cast<double>(occurrences);
    const double e = random_threshold ? lo + RandomUniform() * (hi - lo) : 0.0;
    double best = -std::numeric_limits<double>::infinity();
    long long ql = 0, qr = b;
    const double n = count;
    // The default group's label sums, found when it first moves.
    bool group_known = false;
    // The sums of squared counts change by whole numbers: exact in any order,
    // and the same when a group of rows moves at once.
    const auto move = [&](int i, int w) {
      if (i == kGroupItem) {
        if (!group_known) {
          std::copy(total, total + L, group);
          for (int q = 0; q < col.n_sorted; q++) {
            const int o = col.sorted[q], r = col.row[o];
            for (int k = 0; k < n_labels[r]; k++) group[labels[r][k]] -= col.weight[o];
          }
          group_known = true;
        }
        for (int l = 0; l < L; l++) {
          if (group[l] == 0) continue;
          const int d = w > 0 ? group[l] : -group[l];
          qr += static_cast<long long>(d) * d - 2LL * d * right[l];
          ql += 2LL * d * left[l] + static_cast<long long>(d) * d;
          right[l] -= d;
          left[l] += d;
        }
        return;
      }
      // In locals: the counts' stores could otherwise be the label lists' for the compiler.
      const int *lab = labels[i];
      const long long ww = static_cast<long long>(w) * w;
      long long sum_left = ql, sum_right = qr;
      for (int k = 0, n_lab = n_labels[i]; k < n_lab; k++) {
        const int l = lab[k];
        sum_right += ww - 2LL * w * right[l];
        sum_left += 2LL * w * left[l] + ww;
        right[l] -= w;
        left[l] += w;
      }
      ql = sum_left;
      qr = sum_right;
    };
    const double base = 2.0 * (s / n - static_cast<double>(b) / (n * n)), scale = 2.0 / n;
    const auto score = [&](double nl) {
      return base -
             scale * (s - static_cast<double>(ql) / nl - static_cast<double>(qr) / (n - nl));
    };
    if (drawn_on_presort) {
      // The smaller side moves, the default group with its side.
      const bool group_left = group_rows > 0 && col.DefaultValue() <= e;
      const int lo_k = col.AtOrBelow(e);
      int nl = 0;
      if (lo_k <= col.n_sorted - lo_k) {
        for (int k = 0; k < lo_k; k++) {
          const int o = col.sorted[k];
          move(col.row[o], col.weight[o]);
          nl += col.weight[o];
        }
        if (group_left) {
          move(kGroupItem, group_rows);
          nl += group_rows;
        }
      } else {
        std::copy(right, right + L, left);
        std::fill(right, right + L, 0);
        std::swap(ql, qr);
        nl = count;
        for (int k = col.n_sorted - 1; k >= lo_k; k--) {
          const int o = col.sorted[k];
          move(col.row[o], -col.weight[o]);
          nl -= col.weight[o];
        }
        if (group_rows > 0 && !group_left) {
          move(kGroupItem, -group_rows);
          nl -= group_rows;
        }
      }
      if (nl > 0 && nl < count) {
        *threshold = e;
        best = score(nl);
      }
    } else if (!sorted) {
      // The sorted scan would stop at the first pair of distinct values around e:
      // the values at or below e go left when both sides keep some.
      int nl = 0;
      for (int j = 0; j < count; j++) {
        if (items[j].value <= e) {
          move(items[j].instance, 1);
          nl++;
        }
      }
      if (nl > 0 && nl < count) {
        *threshold = e;
        best = score(nl);
      }
    } else {
      // The walk up never moves the largest value's group, the walk down never
      // the smallest's: it goes the way that leaves the larger in place (in a
      // sparse column the zeros). Going down, an equal gain replaces the best,
      // so the smallest of equal thresholds wins either way. `road` gives the
      // j-th item's value, instance and weight.
      const auto walk = [&](const auto &road) {
        int low_rows = 0, high_rows = 0;
        if (!std::isnan(hi)) {
          for (int j = 0; j < n_items && road.Value(j) == lo; j++) low_rows += road.Weight(j);
          for (int j = n_items - 1; j >= 0 && road.Value(j) == hi; j--) {
            high_rows += road.Weight(j);
          }
        }
        if (low_rows > high_rows) {
          std::copy(right, right + L, left);
          std::fill(right, right + L, 0);
          std::swap(ql, qr);
          int nl = count;
          double w = road.Value(n_items - 1);
          for (int j = n_items - 1; j > 0; j--) {
            const int weight = road.Weight(j);
            move(road.Instance(j), -weight);
            nl -= weight;
            const double v = road.Value(j - 1);
            if (v != w) {
              const double g = score(nl);
              if (g >= best) {
                best = g;
                *threshold = v + (w - v) / 2.0;
              }
            }
            w = v;
          }
        } else {
          // A NaN, last, is on no side of a number: a threshold beside it would
          // be NaN and send every row right, the node then splitting again and
          // again on the same rows. The walk stops before the first NaN, past
          // which no threshold is scored.
          int numbers = n_items;
          if (std::isnan(hi)) {
            while (numbers > 0 && std::isnan(road.Value(numbers - 1))) numbers--;
          }
          int nl = 0;
          double v = numbers > 0 ? road.Value(0) : 0.0;
          for (int j = 0; j + 1 < numbers; j++) {
            const int weight = road.Weight(j);
            move(road.Instance(j), weight);
            nl += weight;
            const double w = road.Value(j + 1);
            if (v != w) {
              const double g = score(nl);
              if (g > best) {
                best = g;
                *threshold = v + (w - v) / 2.0;
              }
            }
            v = w;
          }
        }
      };
      if (walk_presort) {
        // The larger of the end groups stays in place, as in the item walk.
        const int *sorted = col.sorted, *weight = col.weight;
        int low_rows = 0, high_rows = 0;
        if (!std::isnan(hi)) {
          const int r_lo = col.SortedRank(0), r_hi = col.SortedRank(n_items - 1);
          for (int j = 0; j < n_items && col.SortedRank(j) == r_lo; j++) {
            low_rows += weight[sorted[j]];
          }
          for (int j = n_items - 1; j >= 0 && col.SortedRank(j) == r_hi; j--) {
            high_rows += weight[sorted[j]];
          }
        }
        const bool downwards = low_rows > high_rows;
        const double *inverse = ml_pct_walk_skips_far_scores != 0 ? Reciprocals(count) : nullptr;
        const bool in_lanes = col.lanes != nullptr && L <= kLaneLabels;
        // The presort gives a tree of more labels wide lanes.
        const bool in_wide_lanes = col.lanes != nullptr && !in_lanes && L <= kWideLaneLabels;
        // The column's ranks as kept beside the presort, as 16-bit ranks or as the
        // index's own, walked in one or two registers of label lanes.
        auto walk_in_lanes = [&](auto registers) {
          constexpr int kRegisters = decltype(registers)::value;
          const bool kept = col.kept != nullptr && inverse != nullptr;
          const bool avx512 = kRegisters == 1 && kept && ScoresInVectors();
          const bool avx2 =
              kept && (kRegisters == 1 ? ScoresInAvx2() : ScoresWideInAvx2());
          return avx512 || avx2
                     ? WalkPresortedVarianceInVectors(col, col.kept, total, L, count, base, scale,
                                                      s, downwards, &best, inverse, avx512)
                 : col.kept != nullptr ? WalkPresortedVarianceInLanes<kRegisters>(
                                             col, KeptRanks{col.kept}, total, L, count, base, scale,
                                             s, downwards, &best, inverse)
                 : col.narrow != nullptr
                     ? WalkPresortedVarianceInLanes<kRegisters>(
                           col, GatheredRanks<unsigned short>{col.narrow, col.sorted}, total, L,
                           count, base, scale, s, downwards, &best, inverse)
                     : WalkPresortedVarianceInLanes<kRegisters>(
                           col, GatheredRanks<int>{col.rank, col.sorted}, total, L, count, base,
                           scale, s, downwards, &best, inverse);
        };
        const int at =
            in_lanes        ? walk_in_lanes(std::integral_constant<int, 1>{})
            : in_wide_lanes ? walk_in_lanes(std::integral_constant<int, 2>{})
            : col.kept != nullptr
                ? WalkPresortedVariance(col, KeptRanks{col.kept}, total, left, L, count, b, base,
                                        scale, s, downwards, &best, inverse)
            : col.narrow != nullptr
                ? WalkPresortedVariance(col, GatheredRanks<unsigned short>{col.narrow, col.sorted},
                                        total, left, L, count, b, base, scale, s, downwards,
                                        &best, inverse)
                : WalkPresortedVariance(col, GatheredRanks<int>{col.rank, col.sorted}, total,
                                        left, L, count, b, base, scale, s, downwards, &best,
                                        inverse);
        if (at >= 0 && deferred != nullptr) {
          *deferred = {col.SortedRank(at), col.SortedRank(at + 1), true};
        } else if (at >= 0) {
          const double v = col.SortedValue(at), w = col.SortedValue(at + 1);
          *threshold = v + (w - v) / 2.0;
        }
      } else {
        walk(ItemRoad{items});
      }
    }
    if (best > 0.0) *gain = best;
  }
  if (col.rank == nullptr) FREE(items);
}

void MLGetBestCutPointsPCT(double *const *data, int *const *labels, int count, const int *instances,
                           SplitInfo *found, int n_found, int L, int *const *index,
                           const int *n_labels, const int *node_counts, const MLColumnView *view,
                           const long long *node_sums, MLDeferredCut *deferred,
                           bool winner_alone) {
  const auto single = [&](int t) {
    MLGetBestCutPointPCT(data, labels, count, instances, found[t].feature, &found[t].cut,
                         &found[t].gain, L, index, n_labels, false, node_counts, view, node_sums,
                         deferred != nullptr ? &deferred[t] : nullptr);
  };
  // The roads MLGetBestCutPointPCT takes on such a column to
  // ListVarianceCutsInAvx2, with the node's sums given.
  const bool wide = L > kLaneLabels;
  const bool lane_columns =
      ml_pct_node_searches_columns_at_once != 0 && node_counts != nullptr && node_sums != nullptr &&
      count > 1 && L > 0 && L <= kWideLaneLabels && view != nullptr && view->columns != nullptr &&
      view->sorted != nullptr && view->default_rank == nullptr && view->instances != nullptr &&
      view->label_lanes != nullptr && view->sorted_ranks != nullptr &&
      view->columns->narrow_rank != nullptr && ml_walks_read_narrow_ranks != 0 &&
      ml_pct_walk_skips_far_scores != 0 && ml_pct_walk_reads_end_ranks != 0 &&
      (wide ? ScoresWideInAvx2() : !ScoresInVectors() && ScoresInAvx2());
  const bool floats = ml_pct_node_lists_cuts_by_floats != 0;
  winner_alone = winner_alone && ml_pct_node_skips_losing_columns != 0;
  if (!lane_columns) {
    for (int t = 0; t < n_found; t++) single(t);
  } else if (wide && floats) {
    SearchLaneColumnsInAvx2<true, true>(view, found, n_found, node_counts, L, count, node_sums[0],
                                        node_sums[1], deferred, single, winner_alone);
  } else if (wide) {
    SearchLaneColumnsInAvx2<true, false>(view, found, n_found, node_counts, L, count, node_sums[0],
                                         node_sums[1], deferred, single, winner_alone);
  } else if (floats) {
    SearchLaneColumnsInAvx2<false, true>(view, found, n_found, node_counts, L, count, node_sums[0],
                                         node_sums[1], deferred, single, winner_alone);
  } else {
    SearchLaneColumnsInAvx2<false, false>(view, found, n_found, node_counts, L, count, node_sums[0],
                                          node_sums[1], deferred, single, winner_alone);
  }
}
