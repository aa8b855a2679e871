// Split criteria and cut search of the multi-label decision trees.
//
// A node test is "feature value <= cut". For one feature and the instances of
// one node the search proposes candidate cuts and scores each with either the
// label-entropy information gain (the sum over labels of binary entropies,
// Clare & King 2001) or the label-variance reduction of predictive clustering
// trees (Blockeel et al. 1998), returning the best cut and its gain.
#pragma once

struct DTColumns;
struct GlobalParameters;

// A column index (trees/tree-columns.h) of the training set a tree's arrays were
// drawn from, with the instance of that set behind every row of the tree's
// arrays. The cut searches then order a node's values by their ranks instead of
// sorting numbers; the values, and so the cuts and gains, are those of the rows.
// An indexed instance of a tree's presorted columns as the walks over a column
// read it: its label list and how many of the node's rows it stands for.
struct MLIndexedInstance {
  const int *labels;
  int n_labels;
  int weight;
  // labels[0] where n_labels is 1, else -1: most instances hold one label, and
  // labels may then point here, so that the walks read it from the record.
  int first;
};

struct MLColumnView {
  const DTColumns *columns;
  const int *origin;  // per row of the tree's arrays: its instance in the index; NULL: the same
  // Optional: a node's indexed instances kept in ascending order of value per
  // column (column j: sorted[j][begin[j]..end[j])), instance o standing for
  // weight[o] rows of the node, one of which is row[o]. The searches then sort
  // nothing. With default_rank a column lists only the instances whose rank
  // differs from default_rank[j]: the node's other rows hold that value, one
  // group whose label sums are the node's less the listed instances'.
  int *const *sorted = nullptr;
  const int *begin = nullptr, *end = nullptr;
  const int *weight = nullptr;
  const int *row = nullptr;
  const int *default_rank = nullptr;
  // Optional with `sorted`: per indexed instance the labels of row[o] and weight[o] in one record.
  const MLIndexedInstance *instances = nullptr;
  // Optional with `sorted`: per column 1 where every value is finite, below
  // 1e300 in size and moves by 0.1 either way.
  const unsigned char *plain_ends = nullptr;
  // Optional with `sorted` on an index with 16-bit ranks: per column the
  // sorted instances' 16-bit ranks in the same places, which the walks then
  // read in turn instead of through each instance.
  unsigned short *const *sorted_ranks = nullptr;
  // Optional with `sorted`, for a tree of at most 7 labels and 16383 rows:
  // per indexed instance eight 16-bit lanes, lane l < 7 the rows of label l
  // among its weight[o] rows and lane 7 weight[o], which the variance walk
  // adds as one; for 8 to 15 labels and at most 11585 rows sixteen, lane 15
  // weight[o].
  const short *label_lanes = nullptr;
  // Optional with `sorted`, for an entropy tree that MLEntropyWalkTakesWords:
  // per indexed instance its MLWordStepCode.
  const int *step_codes = nullptr;
  // With label_lanes: every indexed instance of the tree stands for one of
  // its rows (weight 1).
  bool unit_weights = false;
};

// The value of 0-based `feature` for row i of the tree's arrays through the view;
// false when the view has no column for the feature.
bool MLColumnValue(const MLColumnView *view, int i, int feature, double *value);

// The best split of one tried feature at a node.
struct SplitInfo {
  int feature;
  double cut;
  double gain;
};

// The value of 0-based `feature` of training instance i: data[i][feature] for
// dense rows (in_index NULL); for sparse rows the value at the position of
// feature + 1 in the index row [m, f1..fm, -1], or 0.0 when absent.
double MLFeatureValue(double *const *data, int *const *in_index, int i, int feature);

// Sum over labels of the binary entropy (base 2) of counts[l] / d_l, with d_l =
// denominators[l] when denominators is not NULL, else n. A label whose count is
// not above 1e-6 or equals its denominator adds nothing. A NaN or infinite sum
// ends the run with status 8, "Entropy is NaN or infinite".
double MLDTClassEntropy(int L, const double *counts, int n, const int *denominators);

// Label variance of the `count` (> 0) instances in list: sum over labels of
// 2 p_l (1 - p_l), p_l the fraction of listed instances holding label l.
double ClassLabelVariance(int L, int count, int *const *labels, const int *n_labels,
                          const int *list);

// parent_entropy - H(left) n_left / n - H(right) (n - n_left) / n.
double MLInformationGain(int n, int L, const double *left, const double *right, int n_left,
                         const int *denominators, double parent_entropy);

// parent_variance minus the size-weighted variances of the two (non-empty) lists.
double VarianceGain(int L, const int *left, const int *right, int n_left, int n_right,
                    int *const *labels, double parent_variance, const int *n_labels);

// Cut search of one feature over the `count` (> 0) node instances of i_list.
// With a view holding a column for the feature the values are read from it.
// Writes the best cut and its gain; a feature constant over the node gives cut 0
// and gain 0; when no candidate scores above -1e21 the gain stays -1e21. pct
// selects the variance criterion, iss (L rows over the training instances, or
// NULL) restricts which labels count under the entropy criterion, and random_cut
// replaces the candidates by one uniform cut between the extremes (one random()
// draw). Among equal gains the smallest cut wins.
void MLGetBestCupPoint(double *const *data, int *const *labels, int count, const int *i_list,
                       int feature, double *cut, double *gain, int L, int *const *in_index,
                       const int *n_labels, bool pct, int *const *iss, bool random_cut,
                       const int *node_counts = nullptr, const MLColumnView *view = nullptr);

// Incremental variance-reduction search: one sort and one pass whose cost is the
// number of label occurrences. The caller sets *threshold and *gain to 0 and calls
// only with count >= 2 and L >= 1. Candidates are the midpoints between distinct
// consecutive numbers, never beside a NaN (or the one drawn threshold with
// random_threshold); the first of equal gains wins; *gain is written only when
// the best gain is above 0.
void MLGetBestCutPointPCT(double *const *data, int *const *labels, int count,
                          const int *instances, int feature, double *threshold, double *gain,
                          int L, int *const *index, const int *n_labels, bool random_threshold,
                          const int *node_counts = nullptr,
                          const MLColumnView *view = nullptr,
                          const long long *node_sums = nullptr);

// The number of listed instances holding each label (L counts), which the two
// searches above take as `node_counts` so that the features of a node share it;
// the variance search also takes their sum and the sum of their squares as
// `node_sums`.
void MLNodeLabelCounts(int *const *labels, const int *n_labels, const int *list, int count, int L,
                       int *counts);

// The entropy walk over a presorted column takes the index's cuts_inside as
// proof that every midpoint it meets lies below its upper value, and forms a
// cut only where it keeps one (1, the default); 0 forms and checks every cut
// (tests). The cuts, gains and trees are the same.
extern int ml_walk_reads_cuts_inside;

// The entropy walk over a presorted column moves an instance of up to four rows
// with tables of the entropy terms' differences per count (1, the default); 0
// forms each difference from the terms as it moves (tests). The sums, cuts and
// trees are the same.
extern int ml_walk_moves_by_steps;

// The walks over a presorted column read its ranks from the index's 16-bit copy
// where it keeps one (1, the default): a node's gathers touch half the bytes. 0
// reads the full ranks (tests). The cuts, gains and trees are the same.
extern int ml_walks_read_narrow_ranks;

// The entropy walk over a presorted column whose midpoints all lie inside keeps
// its cuts as the two ranks around them and forms only the winner's (1, the
// default); 0 forms every cut it keeps (tests). The cuts and trees are the same.
extern int ml_walk_forms_winning_cut_only;

// A tree's presorted columns point a one-label instance's label list at its
// record's copy (MLIndexedInstance::first; 1, the default), which the walks then
// read from the record's line; 0 points it at the instance's list (tests). The
// sums, cuts and trees are the same.
extern int ml_walks_read_kept_first_label;

// The variance search over a full presorted column tells whether its ends
// differ (and whether the upper is NaN) from their ranks (1, the default); 0
// reads their values (tests). The cuts and trees are the same.
extern int ml_pct_walk_reads_end_ranks;

// A search's best cut kept as the ranks, in the feature's column of the view,
// of the two values it lies between (lower -1: the cut written is the one);
// pct: formed as the variance search forms it, v + (w - v) / 2, else as the
// entropy search, (v + w) * 0.5.
// upper kBelow or kAbove: an outer cut, the value of rank lower less or plus 0.1.
struct MLDeferredCut {
  static constexpr int kBelow = -2, kAbove = -3;
  int lower = -1, upper = -1;
  bool pct = false;
};

// The two searches above, keeping a cut between two presorted values as its
// ranks in *deferred instead of writing it (deferred NULL: as above): a node
// tries many features and forms only its winner's cut, the others' values
// left unread.
void MLGetBestCupPoint(double *const *data, int *const *labels, int count, const int *i_list,
                       int feature, double *cut, double *gain, int L, int *const *in_index,
                       const int *n_labels, bool pct, int *const *iss, bool random_cut,
                       const int *node_counts, const MLColumnView *view,
                       MLDeferredCut *deferred);
void MLGetBestCutPointPCT(double *const *data, int *const *labels, int count,
                          const int *instances, int feature, double *threshold, double *gain,
                          int L, int *const *index, const int *n_labels, bool random_threshold,
                          const int *node_counts, const MLColumnView *view,
                          const long long *node_sums, MLDeferredCut *deferred);

// The cut a search kept in `deferred` for `feature` of the view, or `cut`
// when it kept none.
double MLFormDeferredCut(const MLColumnView *view, int feature, const MLDeferredCut &deferred,
                         double cut);

// A node's search forms only the winning feature's cut from the ranks its
// search kept (1, the default); 0 has every feature's search form its own
// (tests). The cuts and trees are the same.
extern int ml_node_forms_winning_cut_only;

// Sets goes_left[j] to 1 where row rows[j] of the tree's arrays holds a value
// of `feature` at or below cut, as the values MLColumnValue reads compare,
// else 0, telling them by their ranks; returns how many go left, or -1 (and
// writes nothing) when the view has no column for the feature.
int MLRowsAtOrBelow(const MLColumnView *view, const int *rows, int count, int feature, double cut,
                    unsigned char *goes_left);

// The variance walk over a full presorted column lists its cuts by products
// with the reciprocals of the sides' sizes and scores, two divisions each,
// only those near the largest, after the walk (1, the default); 0 scores
// every cut as it meets it (tests). The cuts, gains and trees are the same.
extern int ml_pct_walk_skips_far_scores;

// The entropy walk over a presorted column forms each moved label's right
// count from the node's count less the left's, storing only the left's (1,
// the default); 0 keeps and stores both (tests). The sums, cuts and trees
// are the same.
extern int ml_entropy_walk_forms_right_counts;

// The entropy walk over a presorted column of a node whose label counts fit
// one 64-bit word, in lanes of as many bits as its row count takes, holds its
// left side's counts in that word (1, the default) where the step tables, the
// right counts formed off the node's and a column whose midpoints all lie
// inside let it; 0 keeps them in memory (tests). The sums, cuts and trees are
// the same.
extern int ml_entropy_walk_counts_in_words;

// Whether an entropy tree of L labels has nodes the walk in a word may take
// (the switch above on and L at most 32), which its presort then codes.
bool MLEntropyWalkTakesWords(int L);

// The code the entropy walk in a word moves an indexed instance by (its
// n_labels labels and weight rows): a one-label instance of a few rows gets
// one, any other -1 and the walk's moves label by label.
int MLWordStepCode(int n_labels, const int *labels, int weight);

// The variance walk over a full presorted column of a node of at most 7
// labels, its ranks kept beside the presort, forms its cuts' sums and
// products eight at a time in 512-bit registers where the processor has them,
// and scores those near the largest product in the order the walk meets them
// (1, the default); 0 walks instance by instance (tests). The cuts, gains and
// trees are the same.
extern int ml_pct_walk_scores_in_vectors;

// Where the 512-bit road of the walk above is not taken (no such registers,
// or its switch off), the walk forms its cuts eight at a time in 256-bit
// registers where the processor has them (1, the default); 0 walks instance
// by instance (tests). The cuts, gains and trees are the same.
extern int ml_pct_walk_scores_in_avx2;

// The variance walk over a full presorted column of a node of 8 to 15
// labels, its ranks kept beside the presort, forms its cuts' sums and
// products eight at a time in 256-bit registers, an instance's sixteen lanes
// in one, where the processor has them (1, the default); 0 walks instance by
// instance (tests). The cuts, gains and trees are the same.
extern int ml_pct_walk_scores_wide_in_avx2;

// A node's variance searches over its features' full presorted columns,
// walked in 256-bit registers (the roads of the two switches above), share
// the node's set-up in one loop over its columns (1, the default): its
// lanes, reciprocals and lists are formed once, not a column at a time; 0
// sets up each column's search anew (tests). The cuts, gains and trees are
// the same.
extern int ml_pct_node_searches_columns_at_once;

// The variance walk in 256-bit registers lists the cuts near its largest
// product in ascending order, passing a block of eight without one on one
// test, and reverses the list for a walk down (1, the default); 0 lists them
// block by block in the walk's order (tests). The cuts, gains and trees are
// the same.
extern int ml_pct_walk_lists_near_cuts_ascending;

// The node's loop above forms its cuts' products in floats, eight a
// register, and lists those within a slack wide enough for floats (1, the
// default); 0 forms them in doubles (tests). The cuts, gains and trees are
// the same.
extern int ml_pct_node_lists_cuts_by_floats;

// The node's loop above with products in floats, on eight lanes of a tree
// whose instances stand for one row each (MLColumnView::unit_weights),
// counts its cuts' rows and takes the rows lane's square out of the sums
// instead of reading the rows from the lanes (1, the default); 0 reads them
// (tests). The cuts, gains and trees are the same.
extern int ml_pct_node_counts_unit_rows;

// The node's loop above walks every column up, where the search chooses its
// way by the end groups' rows (1, the default): its cuts and its rule of
// equal scores give the same winner either way; 0 chooses as the search
// does (tests). The cuts, gains and trees are the same.
extern int ml_pct_node_walks_up_only;

// The node's loop above, asked for the winner alone, lists and scores no cut
// of a column whose products cannot reach the gain of the best column before
// it (1, the default); 0 scores every column (tests). The winner, its cut and
// gain, and the trees are the same.
extern int ml_pct_node_skips_losing_columns;

// On a processor with both, the variance walk of a node of at most 7 labels
// takes the 256-bit road above before the 512-bit one (1, the default): only
// the 256-bit road shares a node's set-up across its columns, lists cuts by
// float products and leaves losing columns unscored, and on Zen 5 an option
// tree of scene grows in some 40 % less time; 0 takes the 512-bit road first
// where its switch is on (tests, and processors where it pays). The cuts,
// gains and trees are the same.
extern int ml_pct_walk_takes_avx2_first;

// MLGetBestCutPointPCT (no drawn threshold) of each of found[0..n_found):
// found[t].cut and found[t].gain as it writes them for found[t].feature,
// and deferred[t] when deferred is not NULL. With winner_alone only the
// first t of the largest gain is written so (its gain, cut and deferred
// cut); another may keep a gain of 0 (its found[t] as passed, which should
// hold a gain of 0) and no deferred cut.
void MLGetBestCutPointsPCT(double *const *data, int *const *labels, int count,
                           const int *instances, SplitInfo *found, int n_found, int L,
                           int *const *index, const int *n_labels, const int *node_counts,
                           const MLColumnView *view, const long long *node_sums,
                           MLDeferredCut *deferred, bool winner_alone = false);
