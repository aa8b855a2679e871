// The small random forest of learner 8 "RF": its own single-precision rows (the
// features, then the class as a float in the last column), its own nodes, Gini
// splits (Breiman et al. 1984) over a few randomly drawn candidate features tried
// at every row value, and majority voting. Each tree sees every training row once
// in a random order (subsampling without replacement at ratio 1.0). Random numbers
// come from rand(), which the program seeds once with the run's seed.
#pragma once

struct GlobalParameters;
struct rf_node;

// Test switch, 1 by default: the distinct draws of a tree's rows and of a split's
// candidate features take each draw's remainder by a multiplication and list it
// without a branch (the same numbers); 0 divides and branches.
extern int rf_draws_by_product;
// Test switch, 1 by default: the indexed forest's leaves count their rows' classes
// from the index's class number per row (the same numbers); 0 from the rows.
extern int rf_leaf_classes_from_index;
// Test switch, 1 by default: TrainRandomForest over every instance of a set takes
// the set's float rows and their rank index from the place shared by every
// trainer of the set (the labels of binary relevance), the classes read from the
// labels (the same trees); 0 builds its own rows and index.
extern int rf_shares_set_rows;
// Test switch, 1 by default: a two-class node over sparse rows' entries lists the
// cuts of all its candidates before it computes their Gini values, several at
// once (the same numbers); 0 computes each candidate's alone.
extern int rf_entry_ginis_at_once;
// Test switch, 1 by default: a dense instance's float row is converted four
// values at a time without clearing it first, and a classified instance's row is
// the thread's, kept from call to call (the same rows); 0 one value at a time
// into a row allocated and cleared per instance.
extern int rf_dense_rows_in_lanes;
// Test switch, 1 by default: a two-class node over sparse rows' entries reads the
// two groups of a candidate of two values (no NaN entry in the node) from the
// count of its value off the default (the same groups and numbers); 0 walks the
// candidate's ranks.
extern int rf_two_valued_entry_cuts;
// Test switch, 1 by default: the word sums of a node of many rows are gathered
// for four features a pass over its rows (the same sums); 0 one feature a pass.
extern int rf_word_sums_four_features;
// Test switch, 1 by default: an instance's votes walk eight trees side by side, a
// level of each a step (the same votes); 0 one tree after another.
extern int rf_walks_trees_side_by_side;
// Test switch, 1 by default: a two-class forest over rows of many values reads
// its nodes' ranks from a 16-bit copy laid out by row, where the ranks fit (the
// same trees); 0 from the rank columns.
extern int rf_ranks_by_row;
// Test switch, 1 by default: the blocks of cuts a two-class candidate of many rows
// passes over are told four blocks at once, without a branch on any (the same
// blocks); 0 one block after another.
extern int rf_open_blocks_in_lanes;
// Test switch, 1 by default: a two-class node over sparse rows' entries forms and
// scores its candidates' cuts without a branch on whether the node holds a
// candidate's value (the same Ginis and splits); 0 branches.
extern int rf_entry_cuts_without_branches;
// Test switch, 1 by default: where both children of a node over sparse rows'
// entries grow and the smaller holds many entries, the larger child's entry table
// is the node's less the smaller's, subtracted whole (the same counts); 0 takes
// the smaller's entries off the node's table one by one.
extern int rf_child_entries_by_difference;
// Test switch, 1 by default: with rf_entry_cuts_without_branches, a two-class
// node over sparse rows' entries keeps one cut of each candidate of two values
// (the cut below its other value: the cut below its first leaves no row left,
// the same for every candidate, computed once), the same Ginis and splits; 0
// keeps both cuts of every such candidate.
extern int rf_entry_cuts_one_a_candidate;
// Test switch, 1 by default: a thread keeps the entry tables of a tree over
// sparse rows' entries (a few MB at most) for its next tree instead of
// allocating and clearing new ones (the same counts and trees); 0 allocates them
// per tree.
extern int rf_keeps_entry_tables;
// Test switch, 1 by default: over ranks laid out by row, the larger child of a
// node keeping word sums takes the node's table with the smaller child's rows
// taken out in place (the same sums); 0 counts the smaller child into a cleared
// table and subtracts it from the node's into another.
extern int rf_larger_child_sums_in_place;
// Test switch, 1 by default: a two-class candidate's cuts are first told by
// products whether their exact Gini may reach the Gini to beat, and the others'
// Ginis are not computed (the same lowest Gini and cuts reaching it, wherever it
// wins); 0 computes every cut's Gini.
extern int rf_ginis_screened_by_products;
// Test switch, 1 by default: a two-class node of few rows over ranks laid out by
// row counts, for a candidate without NaN values, the rows left of each row's
// cut by comparing its rank with every other row's, sixteen at a time, one cut
// per row (the same lowest Gini and first position); 0 lists the node's ranks
// as groups by present bits.
extern int rf_small_cuts_by_comparison;
// Test switch, 1 by default: a two-class node of many rows whose candidate opens
// blocks of few rows (rf_open_blocks_in_lanes) picks out its rows in the open
// words and counts each one's cut by comparing ranks within its block (the same
// lowest Gini and first position); 0 gathers their pairs into a histogram.
extern int rf_open_rows_by_comparison;
// Test switch, 1 by default: the blocks of a two-class candidate's words of
// ranks are formed with no branch on empty words and a shorter chain of steps
// from word to word (the same blocks); 0 by the tree code's common loop.
extern int rf_blocks_formed_without_chain;
// Test switch, 1 by default: with rf_open_rows_by_comparison, the node's rows
// in open words are picked out from 16-bit rank columns by a bit per word held
// in a register, where the ranks fit and the node's rows lie in the first 64
// words (the same rows in the same order); 0 from the int rank columns by each
// row's block number read from a table.
extern int rf_open_rows_by_narrow_ranks;
// Test switch, 1 by default: where a two-class node of many rows reads the rows
// of its candidate's open words from the listed order, it keeps each of its rows
// there with its rank and class in one pass (the same groups); 0 keeps their
// places and reads rank and class again through them.
extern int rf_listed_rows_kept_with_ranks;
// Test switch, 1 by default: a two-class node of many rows over a listed index
// first finds the least exact Gini of its candidates' cuts at the first ranks of
// their words, and every candidate passes over the blocks whose cuts lie above
// it (the same split); 0 bounds each candidate by its own cuts and the best
// Gini found before it.
extern int rf_listed_candidates_bounded_first;
// Test switch, 1 by default: with rf_listed_candidates_bounded_first, the
// candidate of the least first-cut Gini is scored first and its lowest Gini
// bounds what the others open (the same split); 0 scores the candidates in
// their order only.
extern int rf_listed_best_candidate_first;
// Test switch, 1 by default: where the CPU has 512-bit vectors, CountRowsBelow
// compares a row's rank with 32 others' at once (the same counts); 0 with 16.
extern int rf_rows_below_in_512_bits;
// Test switch, 1 by default: RandomForestTwoClassRows answers the rows together,
// each tree walking a block of rows while its nodes are in cache (the same votes);
// 0 leaves them to be answered one by one.
extern int rf_classifies_rows_together;
// Test switch, 1 by default: with rf_draws_by_product, the distinct draws form
// their generator's values in runs, several at a time in vectors, and put its
// state back as the draws one by one leave it (the same draws and state); 0 one
// value a draw.
extern int rf_draws_in_runs;

// A node's two halves while it is being grown (row references, not copies).
struct rf_groups {
  int left_count;
  float **left;
  int right_count;
  float **right;
};

// One tree node: rows with row[index] < value go left, others right; an empty
// child returns left_class, respectively right_class (-1 until set).
struct rf_node {
  int index;
  float value;
  rf_groups *groups;
  rf_node *left, *right;
  float left_class, right_class;
};

// The result of a split search.
struct rf_split {
  int index;
  float value;
  float gini;
  rf_groups *groups;
};

struct rf_parameters {
  int n_trees;
  int max_depth;
  int min_samples_split;
  int n_features;  // candidate features per split
  float sample_ratio;
};

// ---- Adapter of the single-learner interface ----

// The forest (an array of "Random forest trees" roots), or NULL when n_features
// <= 0, n <= 0, the mask selects no feature or the subset no instance. Candidates
// per split: (int)(s p) with p "Random forest percentage of features" > 0, else
// ceil(sqrt(s)), s the selected features, kept between 1 and n_features so that a
// split always has a feature to test.
rf_node **TrainRandomForest(const GlobalParameters *params, double **data, const int *features,
                            int n, const int *labels, int n_features, const int *subset,
                            int **sparse);
// The first class with most votes; votes (n_classes ints) may be NULL.
int RandomForestClassify(rf_node **forest, const double *x, const int *x_index, int n_features,
                         const int *features, int n_trees, int n_classes, int *votes);
// The float row (n_features + 1 entries, the last 0) a forest reads of a dense or
// sparse instance, masked; the caller frees it.
float *RFMakeRow(const double *x, const int *x_index, int n_features, const int *features);
int RFClassifyInstance(rf_node **forest, int n_trees, const float *row, int n_classes, int *votes);
// The two-class answers of n instances (dense x[i], or sparse by x_index[i]) as
// RandomForestClassify and TwoClassFromProbabilities give them one by one: the
// class in classes[i], P(class 0) - P(class 1) of the votes in scores[i]. False
// (nothing written) when the forest does not answer rows together.
bool RandomForestTwoClassRows(rf_node **forest, double *const *x, int *const *x_index, int n,
                              int n_features, const int *features, int n_trees, int *classes,
                              double *scores);
double RandomForestMargin(rf_node **forest, const double *x, int true_class, int n_classes,
                          int n_features, const int *features, const int *x_index, int n_trees);

// ---- The forest ----

rf_node **fit_model(float **rows, int n_rows, int n_cols, int show_progress,
                    rf_parameters parameters);
// The forest fit_model grows, the same trees, grown over a rank index of the rows
// built once for all trees: a node counts its rows per rank of each candidate
// feature instead of sorting their values, or over rows of mostly one value per
// column (sparse data) reads the class counts of its rows' other values, kept
// per node from its parent's less its sibling's. Two-class nodes of many rows
// keep their class counts per 64 ranks of every feature alike and count, or read
// from the rows listed in rank order, only the ranks where a cut may win.
rf_node **fit_model_indexed(float **rows, int n_rows, int n_cols, int show_progress,
                            rf_parameters parameters);
rf_node *build_tree(float **sample, int max_depth, int min_samples_split, int n_features,
                    int n_rows, int n_cols);
void grow(rf_node *node, int max_depth, int min_samples_split, int n_features, int depth,
          int n_rows, int n_cols);
rf_split *calculate_best_data_split(rf_split *out, float **rows, int n_features, int n_rows,
                                    int n_cols);
rf_groups *split_dataset(int index, float **rows, int n_rows, int n_cols, float value);
float gini_index(const rf_groups *groups, const float *class_values, int n_class_values,
                 int n_cols);
// The distinct class values in order of first appearance (new array) and their number.
float *get_class_values(float **rows, int n_rows, int n_cols, int *n_values);
float get_leaf_node_class(float **rows, int n_rows, int n_cols);
float **subsample(float **rows, int n_rows, int n_cols, float ratio);
float predict(const rf_node *root, const float *row);
float **combine_arrays(float **a, float **b, int n_a, int n_b, int n_cols);
int contains_int(const int *a, int n, int v);
int contains_float(const float *a, int n, float v);
// Releases every node of every tree and the array of roots.
void release_forest(rf_node **forest, int n_trees);

// Test switch, 1 by default: with rf_listed_rows_kept_with_ranks, a block's
// listed rows are kept sixteen at a time in 512-bit vectors where the CPU has them
// (the same rows, in the same order); 0 one at a time.
extern int rf_listed_rows_kept_in_lanes;

// Test switch, 1 by default: with rf_open_rows_by_narrow_ranks, the node's rows
// in a candidate's open words are picked sixteen at a time in 512-bit vectors
// where the CPU has them (the same rows, in the same order); 0 one at a time.
extern int rf_open_rows_picked_in_lanes;

// Test switch, 1 by default: with rf_listed_rows_kept_in_lanes, a tree of at most
// 2048 rows keeps its node's rows and their classes as bit planes, which a block's
// listed rows read from registers instead of gathering the member bytes (the same
// rows, in the same order); 0 gathers them.
extern int rf_listed_rows_kept_by_bits;
