// Multi-label decision tree: a binary tree over the features whose nodes hold
// the label frequencies of their instances (ML-DT after Clare & King 2001, the
// predictive clustering tree PCT, and the randomised CRAZYMLDT). Training grows
// the tree top-down with the cut search of ml-tree-split.h, or with random cuts
// in crazy mode; classification returns the reached leaf's frequencies as label
// scores and predicts the labels whose score exceeds 0.5.
#pragma once

#include <cstddef>

struct DTColumns;
struct GlobalParameters;
struct MLColumnView;

struct MLDTNode {
  unsigned char leaf;     // 1 = leaf
  int depth;              // root 0
  int feature;            // 0-based; -1 in a leaf
  double cut;             // value <= cut goes left; 0 in a leaf
  double gain;            // gain of the chosen split
  double *probabilities;  // L label frequencies of the node's instances (owned)
  MLDTNode *left, *right;  // owned children; NULL in a leaf
};

// A trained tree, owned by the caller's model record.
struct MLDTClassifier {
  double *w;       // L + 1 threshold-function weights (bias last) or NULL for 0.5
  MLDTNode *root;  // the root node
};

// Grows a tree on the training arrays into *tree. S (selection vector), mask
// (feature mask), in_index (sparse index rows), iss (L rows of per-label partial
// selection over the n instances) and neighbours (k nearest training instances
// per instance, -1 for none) may be NULL. forest: random feature subsets per
// node; pct: variance criterion; random_cut: one random cut per tried feature;
// crazy: random feature and random cut per node. S with iss ends the run with
// status 6 "Selection and partial selection are incompatible"; iss with pct with
// status 1 "Partial instance selection for PCT". With "ML-DT adaptive threshold"
// the threshold function w is fitted over the trained instances
// (MLDTGetThresholdWeights); otherwise w is NULL and the cut is 0.5.
void MLDecisionTreeTrain(const GlobalParameters *params, double **data, int n, int **labels,
                         int n_features, MLDTClassifier *tree, const int *S, const int *mask,
                         int L, int **in_index, int *n_labels, bool forest, bool pct, int **iss,
                         bool random_cut, bool crazy, int **neighbours);

// The same tree, with the cut searches reading the values from `columns`, a
// column index (trees/tree-columns.h) of the training set the arrays were drawn
// from, row j of the arrays being its instance origin[j] (origin NULL: row j).
// The trees of a forest share one index. columns NULL: the rows are read.
void MLDecisionTreeTrainOnColumns(const GlobalParameters *params, double **data, int n,
                                  int **labels, int n_features, MLDTClassifier *tree, const int *S,
                                  const int *mask, int L, int **in_index, int *n_labels,
                                  bool forest, bool pct, int **iss, bool random_cut, bool crazy,
                                  int **neighbours, const DTColumns *columns, const int *origin);

// Grows, from `depth` on, the subtree of the `count` listed rows of the arrays
// that MLDecisionTreeTrainOnColumns would grow below a node of those rows at
// that depth, without partial selection, neighbours, random or crazy cuts or
// the root's frequencies for "CrazyMLDT compensate CI"; f_list (n_f features)
// is the tree's feature list, shuffled in place at each node of a forest.
// columns: an index of the arrays' rows themselves, or NULL. Its nodes search
// on the calling thread. The caller owns the subtree (FreeMLDecisionTreeNodes
// and the root).
MLDTNode *MLDecisionSubtreeGrow(const GlobalParameters *params, double **data, int n_total,
                                int **labels, int *n_labels, int **in_index, int L, int *f_list,
                                int n_f, bool forest, bool pct, const DTColumns *columns,
                                const int *i_list, int count, int depth);

// An option tree's presorted columns of its rows, on a column index of the
// rows themselves, shared by all its nodes: a node holds a range [begin[j],
// end[j]) of every column j, which its split divides in place between its
// children. NULL when the tree is too large to presort.
struct MLSharedPresort;
MLSharedPresort *MLBuildSharedPresort(const DTColumns *columns, const int *i_list, int count,
                                      int *const *labels, const int *n_labels, int L, bool pct);
void MLFreeSharedPresort(MLSharedPresort *shared);
int MLSharedPresortColumns(const MLSharedPresort *shared);
// The root's range ends (its begins are 0).
const int *MLSharedPresortEnds(const MLSharedPresort *shared);
// A view of the index (no origin) through a node's range, for the cut searches.
void MLSharedPresortView(const MLSharedPresort *shared, const int *begin, const int *end,
                         MLColumnView *view);
// Divides the node's range between the listed rows going left (goes_left[j]
// 1, first) and the others; middle[j]: where column j's right part starts.
void MLSplitSharedPresort(MLSharedPresort *shared, const int *begin, const int *end,
                          const int *i_list, int count, const unsigned char *goes_left,
                          int *middle);
// A copy of a node's range, kept while one of several splits of the node
// (an option's) divides it and put back for the next.
struct MLPresortRangeCopy {
  int *sorted;
  unsigned short *ranks;  // or NULL
};
void MLKeepSharedRange(const MLSharedPresort *shared, const int *begin, const int *end,
                       MLPresortRangeCopy *copy);
void MLRestoreSharedRange(MLSharedPresort *shared, const int *begin, const int *end,
                          const MLPresortRangeCopy *copy);
void MLFreePresortRangeCopy(MLPresortRangeCopy *copy);
// MLDecisionSubtreeGrow on a node's range of a shared presort, which it
// divides in place.
MLDTNode *MLDecisionSubtreeGrowOnPresort(const GlobalParameters *params, double **data,
                                         int n_total, int **labels, int *n_labels,
                                         int **in_index, int L, int *f_list, int n_f, bool forest,
                                         bool pct, MLSharedPresort *shared, const int *begin,
                                         const int *end, const int *i_list, int count, int depth);

// Writes the label frequencies of the `count` listed instances into freq[L]
// (see the contract of MLDecisionTreeTrain for iss, neighbours and the options
// "CrazyMLDT k", "CrazyMLDT k allows repetitions", "CrazyMLDT compensate CI" with
// gfreq, and "CrazyMLDT randomize frequencies"). n_total: training instances.
void MLGetLabelsFrequency(const GlobalParameters *params, int *const *labels, const int *n_labels,
                          const int *i_list, int count, int L, double *freq, int *const *iss,
                          int n_total, int *const *neighbours, int k, bool repetitions,
                          const double *gfreq);

// Classifies x (x_index its sparse index row or NULL): L scores (a copy of the
// reached leaf's frequencies) and the labels with score above the threshold
// (0.5, or the clamped threshold function w), ascending; sets both flags.
void MLDecisionTreeClassify(const MLDTNode *root, const double *x, double *scores, int L,
                            const int *x_index, int *predicted, int *n_predicted, bool *flag_a,
                            bool *flag_b, const double *w);

// Fits tree->w (allocated here, L + 1 entries): the n listed training instances
// (i_list) are classified with the fixed cut, and the least-squares threshold
// function of their scores is fitted to their optimum thresholds (ml-threshold.h).
void MLDTGetThresholdWeights(MLDTClassifier *tree, double **data, int n, const int *i_list,
                             int **labels, int *n_labels, int L, int **in_index);

// Number of nodes (root included) and the largest depth field; 0 and 0 without root.
int MLDTCountNodes(const MLDTClassifier *tree, int *depth);
void MLDTCountAllNodes(const MLDTNode *node, int *count, int *depth);

// Bytes held: the classifier record, 8 a when w is present, and every node
// record with its L frequencies.
size_t MLDTreeMemory(const MLDTClassifier *tree, int a, int L);
size_t MLDTNodeMemory(const MLDTNode *node, int L);

// Releases every node, the root and w; sets the pointers to NULL. A node without
// frequency vector ends the run with status 4 "Attempt to free NULL pointer".
void FreeMLDecisionTree(MLDTClassifier *tree);
void FreeMLDecisionTreeNodes(MLDTNode *node);

// The record of the method table (multilabel/ml-method-family.h).
struct MLMethodFamily;
extern const MLMethodFamily kMLDecisionTreeMethods;

// A split tells its rows' sides by their ranks in the winning feature's
// column against the cut's place among its values (1, the default); 0 reads
// and compares each row's value (tests). The trees are the same.
extern int ml_split_compares_ranks;

// A tree's presorted columns keep their instances' 16-bit ranks beside them
// (dense index with 16-bit ranks; 1, the default), which the walks read in
// order; 0 keeps none, the walks reading each rank through its instance
// (tests). The trees are the same.
extern int ml_presort_keeps_ranks;

// A variance tree of at most 7 labels and 16383 rows moves its instances in
// the walks by their label lanes (MLColumnView::label_lanes; 1, the default);
// 0 moves them label by label (tests). The trees are the same.
extern int ml_pct_walk_moves_label_lanes;

// A node whose rows all hold one label set is left a leaf without a search,
// and its parent divides the presorted columns only for a child that may
// split (1, the default), where no cut could gain; 0 searches it (tests). The
// trees are the same.
extern int ml_uniform_nodes_skip_search;

// Whether every one of a column's `distinct` ascending values is finite,
// below 1e300 in size and moves by 0.1 either way (MLColumnView::plain_ends).
bool MLColumnHasPlainValues(const double *values, int distinct);

// MLColumnHasPlainValues checks only the lowest and the highest value (1, the
// default); 0 checks every one (tests). The answers are the same.
extern int ml_plain_values_read_extremes;

// A split of a tree without a column index (crazy trees) reads its rows'
// values from the rows at once (1, the default); 0 asks the (empty) view for
// each first (tests). The trees are the same.
extern int ml_split_reads_rows_alone;

// An option tree searches its nodes' cuts on a column index of its rows, and
// grows each subtree below the option levels as MLDecisionSubtreeGrow does (1,
// the default); 0 sorts the rows' values at every node (tests). The trees are
// the same.
extern int ml_option_tree_grows_on_columns;

// A variance tree of 8 to 15 labels and at most 11585 rows moves its
// instances in the walks by sixteen label lanes each (the rows in the last; 1,
// the default), as one of fewer labels by eight; 0 moves them label by label
// (tests). The trees are the same.
extern int ml_pct_walk_moves_wide_label_lanes;

// A dense presort of fewer than a fourth of its index's instances (an index
// of fewer than 65536) sorts each column's instances by their ranks' two bytes
// (1, the default) instead of counting them into place over the whole index;
// 0 always counts (tests). The order, and so the trees, are the same.
extern int ml_presort_sorts_few_instances;

// A sparse tree's presorted lists keep their instances' 16-bit ranks beside
// them, divided with them (1, the default), which a node's searches of a
// listed column read in its range instead of through each instance; 0 keeps
// none (tests). The trees are the same.
extern int ml_presort_keeps_listed_ranks;

// An option tree on a column index presorts its rows once: its option levels
// search on their nodes' ranges and the subtrees below grow on them, a node
// of options putting its range back before each option's split (1, the
// default); 0 presorts each subtree's rows anew and searches the option
// levels through the index (tests). The trees are the same.
extern int ml_option_tree_shares_one_presort;

// A presort's split divides a column with its ranks sixteen entries at a time
// in vector registers where the processor has them (1, the default); 0 moves
// entry by entry (tests). The order, and so the trees, are the same.
extern int ml_presort_splits_in_vectors;

// A presort's split of a node one of whose children never splits (too few
// rows, the depth limit, one label set) keeps the other child's entries alone
// (1, the default); 0 divides the range between both (tests). The trees are
// the same.
extern int ml_presort_splits_one_side;

// Where the 512-bit road of a presort's split is not taken (no such
// registers, or its switch off), the split divides a column with its ranks
// eight entries at a time in 256-bit registers where the processor has them
// (1, the default); 0 moves entry by entry (tests). The order, and so the
// trees, are the same.
extern int ml_presort_splits_in_avx2;

// The split in 256-bit registers above divides every column of the node in
// one loop, its tails and right sides' copies in line (1, the default); 0
// calls a column's division and copies column by column (tests). The order,
// and so the trees, are the same.
extern int ml_presort_splits_columns_at_once;

// On a processor with both, a presort's split takes the 256-bit road above
// before the 512-bit one (1, the default): the 256-bit road reads the sides
// by a table where the 512-bit one gathers them, and divides a node's columns
// in one loop; 0 takes the 512-bit road first where its switch is on (tests,
// and processors where it pays). The order, and so the trees, are the same.
extern int ml_presort_splits_take_avx2_first;

// An option tree's classification follows its ordinary splits in a loop and
// normalises the scores below them once for each split passed, stopping where
// a normalisation changes nothing, its options' scores on the stack (1, the
// default); 0 calls itself at every node, each call normalising and listing
// its predictions (tests). The scores and predictions are the same.
extern int ml_option_tree_classifies_in_loops;

// An option tree's nodes at the option levels search their features'
// variance cuts in one call sharing the node's set-up
// (MLGetBestCutPointsPCT), every feature's gain and cut written (1, the
// default); 0 searches feature by feature (tests). The gains, cuts and trees
// are the same.
extern int ml_option_levels_search_at_once;
