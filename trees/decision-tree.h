// Binary decision trees over real-valued features.
//
// One trainer grows a tree of DTNode records top-down: at every node it finds,
// for each candidate feature, the best cut under one of four split criteria,
// takes the best feature, sends the instances whose value is at most the cut to
// the left child and the others to the right child, and recurses. The trees serve
// the single-label learners 6 "DT(Accuracy)", 11 "DT(CART)", 12 "DT(C4.5)",
// 13 "DT(ID3)" and, grown with instance weights, 7 "IBT" (trees/boosted-tree.h);
// the forests and crazy trees share the node record, the classifier, the printer
// and the release.
//
// Criteria (the index is also the index in the `split_measure` name table):
//   0 accuracy of the majority classes of both sides   (largest wins)
//   1 weighted Gini impurity of both sides               (smallest wins)
//   2 gain ratio (Quinlan 1993)                          (largest wins)
//     over cuts leaving each side at least a tenth of a class's average share of
//     the node's rows (1 to 25 rows)
//   3 information gain (Quinlan 1986)                    (largest wins)
//
// Sparse rows: when index rows are given, the value of feature f of an instance is
// found by bisection for f + 1 among positions 1..m of its index row (m at
// position 0); the value is the matching entry of the value row, else 0.
#pragma once

#include <cstdio>

#include "trees/tree-columns.h"

struct GlobalParameters;

// One node of a tree; also the node of the crazy trees and of every forest tree.
// The tree does not record its number of classes: every reader is told it.
struct DTNode {
  char leaf;              // 1 at a leaf, 0 at an internal node
  char packed;            // 1 at the root of a tree laid out in one block (PackDecisionTree)
  int depth;              // the root has depth 0
  int feature;            // 0-based feature tested at an internal node; -1 at a leaf
  int node_class;         // majority class of the node's training instances
  double cut;             // left when value <= cut; 0 at a leaf
  double score;           // criterion value of the chosen cut (root leaf: of the whole set)
  double *probabilities;  // n_classes class frequencies of the node's instances (owned)
  double alpha;           // vote weight in an internally boosted tree; 1.0 otherwise
  DTNode *left, *right;   // children of an internal node (owned); NULL at a leaf
};

// The criterion ids.
enum SplitCriterion {
  kSplitAccuracy = 0,
  kSplitGini = 1,
  kSplitGainRatio = 2,
  kSplitInformationGain = 3,
};

// Score of a cut that cannot split (the Gini no-split value) and the start of
// every maximum search.
constexpr double kNoSplitScore = 1e21;

// Grows a tree on the rows whose subset entry is not 0 (all rows when subset is
// NULL) over the features whose mask entry is not 0 (all when features is NULL)
// and returns its root, which is never NULL; the caller releases it with
// FreeDecisionTree and then frees the root record. data: n rows (dense rows of
// n_features values, or SparseRow value rows when sparse is not NULL); labels: one
// class in 0..n_classes-1 per row. ibt grows an internally boosted tree (instance
// weights starting at 1/b); D (n doubles, caller-owned, or NULL) gives starting
// weights instead, summing to 1 over the selected rows. random_subset draws a random candidate subset at every node and
// random_cut one random cut per candidate (forests). importance (n_features
// doubles, or NULL) receives every feature's share of the summed criterion
// improvements (0 outside the mask). With "DT print tree" the tree is printed into
// the run's output file. ibt together with D ends the run with status 6,
// "Internally Boosted Trees and D are incompatible"; allocation failures end it
// with status 4.
DTNode *DecisionTreeTrain(const GlobalParameters *params, double **data, int n, const int *labels,
                          int n_features, const int *subset, const int *features, int n_classes,
                          bool ibt, int **sparse, int criterion, bool random_subset,
                          bool random_cut, double *importance, const double *D);

// Grows a tree as DecisionTreeTrain does (no instance weights, no internal
// boosting) over a sample of the training set that `columns` indexes: row r of the
// sample is instance instance[r] with class labels[r], held count[r] times (count
// NULL: once; rows with count 0 are left out). The tree, its draws and its scores
// are those of DecisionTreeTrain over rows that list instance[r] count[r] times,
// with the index's feature mask; the nodes read the index, never the rows, so a
// forest builds the index once for all its trees. importance as in
// DecisionTreeTrain (n_features of the index).
DTNode *DecisionTreeTrainOnColumns(const GlobalParameters *params, const DTColumns *columns,
                                   int n_rows, const int *instance, const int *labels,
                                   const int *count, int n_classes, int criterion,
                                   bool random_subset, bool random_cut, double *importance);

// Grows the tree DecisionTreeTrain grows with node weights D (not internally
// boosted, no random candidates or cuts) over rows of the training set that
// `columns` indexes: row r is instance instance[r] with class labels[r] and
// weight weights[r], the rows listed in ascending instance order as the caller's
// rows are. The weights are the root's node weights (summing to 1), as
// DecisionTreeTrain takes D. NULL, having drawn nothing, where the index holds
// NaN (the caller then grows the tree over the rows).
DTNode *DecisionTreeTrainOnColumnsWithWeights(const GlobalParameters *params,
                                              const DTColumns *columns, int n_rows,
                                              const int *instance, const int *labels,
                                              const double *weights, int n_classes, int criterion);

// How a node of DecisionTreeTrainOnColumns orders a feature's values: it counts
// its rows per distinct value while the feature has at most this many distinct
// values per row of the node (default 256), else it sorts their ranks. Both give
// the same cuts; tests set it to 0 to take the sorting road.
extern int dt_histogram_values_per_row;

// A two-class node's information-gain or gain-ratio sweep over distinct values
// moves one value a cut and forms only the cuts that win (1, the default) where
// every cut falls strictly around its values; 0 always takes the general sweep
// (tests). The cuts are the same.
extern int dt_distinct_pair_sweep;

// With random cuts, a node of DecisionTreeTrainOnColumns counts its rows on both
// sides of a candidate's drawn cut instead of listing its values for the sweep
// (1, the default); 0 always lists them (tests). The draws and cuts are the same.
extern int dt_random_cut_counts;

// With random cuts, a two-class node that reads its rows' entries once (the node
// scan) draws a candidate's cut from the extremes it holds and sums the counts on
// either side without listing its values (1, the default); 0 lists them for the
// sweep (tests). The draws, cuts and scores are the same.
extern int dt_scanned_random_cut;

// With random cuts, a two-class node counting its rows on both sides of a drawn
// cut (dt_random_cut_counts) compares a few rows' values with the cut rather than
// searching the cut's rank, and scores a gain ratio without the general sweep (1,
// the default); 0 takes the search and the sweep (tests). The cuts and scores are
// the same.
extern int dt_drawn_cut_direct;

// A two-class node drawing a cut over a column of many values (dt_random_cut_counts)
// keeps its rows' ranks from the read that finds its extremes for the count on
// either side of the cut (1, the default); 0 reads them from the column again
// (tests). The counts are the same.
extern int dt_drawn_ranks_kept;

// With random cuts, a two-class gain-ratio node over a node scan answers its
// candidates in a loop of its own, its class masses formed once (1, the default);
// 0 calls the per-candidate search for each (tests). The draws, cuts and scores
// are the same.
extern int dt_random_cuts_own_loop;

// Random cuts drawn in a loop of their own (dt_random_cuts_own_loop) step the
// tree's generator in place and take the uniform value by products (1, the
// default); 0 draws each through RandomUniform (tests). The same draws.
extern int dt_random_cuts_stepped;

// Where every drawn cut of such a node leaves a side below the least rows, the
// node's fallback to the cut of best ratio with a side of one row enough takes
// the ratios from the loop's counts (1, the default); 0 counts each candidate's
// rows again (tests). The same ratios.
extern int dt_random_cuts_one_row_ratios;

// In that loop a column of two values is answered without a branch but the draw's
// (1, the default); 0 takes the general road for it (tests). The same draws, cuts
// and scores.
extern int dt_random_cuts_two_valued;

// A two-class node of DecisionTreeTrainOnColumns with a few rows over a column of
// many values lists the values its rows hold by sorting their ranks (1, the
// default) instead of walking a bit per value of the column; 0 always walks them
// (tests). The cuts are the same.
extern int dt_sorted_few_rows;

// A two-class gain-ratio sweep in blocks passes over a block where the gain less the
// best ratio times the split information is below 0 at every corner of its box
// of left-side counts (1, the default) instead of bounding the largest gain over
// the smallest split information at its ends (0, tests). The cuts are the same.
extern int dt_ratio_corner_bound;

// Over an index with entries (DTColumns), a node of DecisionTreeTrainOnColumns reads
// its rows' entries once for all its candidates where that reads fewer entries
// than the candidates' columns (1, the default); 0 never does, 2 always does
// (tests). The cuts are the same.
extern int dt_sparse_node_scan;

// A two-class node scan keeps each (column, rank) pair's class counts as one word
// and scores a node's candidates in one walk over the pairs it holds (1, the
// default); 0 takes the general steps of any number of classes (tests). The cuts
// are the same.
extern int dt_node_scan_pairs;

// The zeroed tables of DecisionTreeTrainOnColumns's searches are kept by each
// thread from tree to tree, up to a size cap (1, the default); 0 gives every tree
// tables of its own (tests). The trees are the same.
extern int dt_keep_zeroed_tables;
// Test hook: the calling thread's kept tables and spare histograms are all zero
// and no tree holds them.
bool DTKeptTablesClear();

// A tree the trainers pack takes the nodes below its root from blocks its thread
// keeps and gives them back at once when packed (1, the default); 0 allocates
// them one by one (tests). The trees are the same.
extern int dt_pool_grown_nodes;

// The other buffers of DecisionTreeTrainOnColumns's growth (rows, entries, keys,
// the node's gathered rows) are kept by each thread from tree to tree in one block
// up to the same cap (1, the default); 0 allocates them per tree (tests). The
// trees are the same.
extern int dt_keep_tree_scratch;

// A node whose listed rows hold fewer stored entries than the node scan has words
// of present bits clears its scan by those entries, and a two-class scan clears a
// word's slots whole where it holds a few (1, the default); 0 always clears the
// present slots one by one (tests). The trees are the same.
extern int dt_clear_node_entries;

// A two-class node of DecisionTreeTrainOnColumns listing the ranks its rows hold
// from words of present bits writes as many ranks of every word as a word holds
// on average and more (1, the default); 0 writes two of every word (tests). The
// cuts are the same.
extern int dt_word_ranks_ahead;

// A two-class node of DecisionTreeTrainOnColumns of many rows under information
// gain first bounds a column's cuts from its rows' class counts per bucket of
// ranks, and passes the column over without counting its rows per rank where none
// can beat the best candidate so far (1, the default); 0 always counts them
// (tests). The cuts are the same.
extern int dt_bound_from_word_sums;

// The same bound under the gain ratio (1, the default): a two-class node of many
// rows passes a column over where no cut leaving both sides their least rows can
// beat the best ratio of its candidates so far; 0 always counts the rows per rank
// (tests). The cuts are the same.
extern int dt_ratio_bound_from_word_sums;

// A split node of DecisionTreeTrainOnColumns keeps the bucket sums of that bound,
// and its larger child forms its own as these less its smaller sibling's rows
// where that reads fewer rows (1, the default); 0 sums every node's own rows
// (tests). The sums are the same.
extern int dt_bucket_sums_from_parent;

// The bucket sums of a larger child of a larger child (and so on) are formed from
// the nearest kept ancestor's that holds the column, less the rows that left the
// line since (1, the default), not only from the parent's; 0: the parent's alone
// (tests). The sums are the same.
extern int dt_bucket_sums_from_ancestors;

// The gain-ratio bucket bound tests its whole runs of buckets that lie between
// the least rows of either side in one loop over registers, each corner's terms
// carried to the next run (1, the default); 0 tests every run through the general
// box test (tests). The same runs are passed over, and the cuts are the same.
extern int dt_ratio_runs_in_registers;

// A two-class node over a node scan lists a column's entries in one walk of its
// present ranks, placing the default rank's entry after it (1, the default); 0
// walks them twice, first for the default rank's counts (tests). The entries are
// the same.
extern int dt_scan_pairs_in_one_walk;

// A two-class gain-ratio node over a node scan, where a column's cuts fall inside
// its values, lists the column's entries and passes the column over where none of
// its cuts can beat the node's best column so far, else sweeps them in blocks,
// each passed over where its cuts cannot beat the best cut so far (1, the
// default); 0 sweeps every cut of every column (tests). The trees are the same.
extern int dt_scan_listed_blocks;

// A two-class sweep of DecisionTreeTrainOnColumns over listed ranks or blocks of
// words whose best cut does not beat the node's best column so far leaves that
// column's cut unformed, since it is never read (1, the default); 0 forms every
// column's cut (tests). The trees are the same.
extern int dt_losing_cuts_unread;

// A two-class gain-ratio node over a node scan scores its two-valued columns from
// one sweep formed for the node, and answers a column none of whose cuts leaves
// the least rows on both sides without sweeping it (1, the default); 0 forms a
// sweep a column and sweeps every one (tests). The trees are the same.
extern int dt_two_valued_ratio_direct;

// A split node of DecisionTreeTrainOnColumns finds each of its rows' side of the
// cut once and reads it back where it splits its node scan and lists its
// children's rows (1, the default); 0 finds it again at every reading (tests).
// The trees are the same.
extern int dt_node_sides_kept;

// Where a two-class gain-ratio node keeps its own sweep (dt_two_valued_ratio_direct),
// a two-valued column's one scored cut takes its ratio from that sweep's masses
// (1, the default); 0 moves both values through a copy of the sweep (tests). The
// trees are the same.
extern int dt_two_valued_ratio_quotient;

// A two-class gain-ratio column of a node scan whose node holds none of its ranks
// but the default's is answered from its walk of present ranks alone (1, the
// default); 0 reads its NaN slot's counts first (tests). The trees are the same.
extern int dt_listed_empty_columns_early;

// Where a two-class split node's left side is the smaller and grows first, its
// histogram is loaded into a spare one kept by the thread while the right side's
// stays in place (1, the default); 0 moves the right side's to the waiting stack
// and back (tests). The trees are the same.
extern int dt_small_left_spare_scan;

// A two-class gain-ratio node over a node scan answers a column it holds at its
// default value only (cut 0, score 0) before the column's search is called (1,
// the default); 0 calls it (tests). The trees are the same.
extern int dt_empty_columns_before_call;
// Where it answers such columns before the call, the node calls the listed
// gain-ratio sweep of a column whose cuts fall inside (two-valued ones aside)
// directly (1, the default); 0 through ScannedBestCut's questions (tests). The
// trees are the same.
extern int dt_listed_called_direct;
// The listed gain-ratio sweep of a column whose default value is the lowest the
// node holds bounds its cuts from sums and a few ranks at either end before it
// lists any (1, the default); 0 lists them first (tests). The trees are the same.
extern int dt_listed_bound_before_listing;
// A node on that road searches its candidates in a loop of its own, which passes
// over the columns it holds only at their default value without writing their
// cut points (1, the default); 0 in GrowNode's loop of every road (tests). The
// trees are the same.
extern int dt_listed_candidates_own_loop;
// A two-class node under information gain or the gain ratio answers a column
// read by ranks without sweeping it once an earlier column's cut has parted its
// classes, which no cut can beat (1, the default); 0 sweeps it (tests). The
// trees are the same.
extern int dt_parted_nodes_end_search;
// Where every column of a tree over a node scan is two-valued with its cuts
// inside, a two-class gain-ratio node first sorts its candidates by what its rows
// hold of them and scores only those held at the other value (1, the default);
// 0 searches them in GrowNode's loop (tests). The trees are the same.
extern int dt_two_valued_candidates_by_kind;
// There, a node of few rows forms the score of each pair of class counts its
// held columns show once, and reads each column's from a per-thread table (1,
// the default); 0 forms every column's (tests). The trees are the same.
extern int dt_two_valued_scores_by_counts;
// A node scan's split counts a small side of fewer than 2^16 rows in 32-bit
// words (1, the default); 0 in 64-bit ones (tests). The trees are the same.
extern int dt_side_counts_halved;
// The listed road's bound reads a column's NaN slot only where the node holds
// it (1, the default); 0 reads it always (tests). The trees are the same.
extern int dt_listed_nan_slot_by_bit;
// A node of DecisionTreeTrainOnColumns reads its rows' records once, into the
// arrays its searches read, and takes its slots, class totals, purity and its
// rows' sides and children's lists from them (1, the default); 0 reads the
// records again for each (tests). The trees are the same.
extern int dt_node_rows_once;

// DecisionTreeTrainOnColumns reads a column's ranks from the index's 16-bit copy
// (narrow_rank) where it has one, where it gathers a node's rows' ranks and finds
// their sides of the node's cut (1, the default); 0 reads the int ranks (tests).
// The trees are the same.
extern int dt_narrow_ranks_read;
// That parted node's answer is formed once a node and given on every road of a
// two-class column, the sorted ranks of a few rows and the few values' counts
// among them (1, the default); 0 forms it per column on the bucket-bounded road
// alone (tests). The trees are the same.
extern int dt_parted_nodes_once;
// The information-gain bucket bound tests its whole runs of four buckets in a
// loop of their own that carries each corner's terms to the next run (1, the
// default); 0 in the general loop of every run (tests). The same runs are passed
// over: the trees are the same.
extern int dt_gain_runs_in_registers;
// The listed road's bound keeps the counts of a column's held ranks as it sums
// them and walks to its first and last scored cuts over those (1, the default);
// 0 walks the node scan's present bits again (tests). The trees are the same.
extern int dt_listed_bound_pairs_kept;
// A node over an index whose every candidate takes the rank search scores them in
// a loop of its own (1, the default); 0 in the general loop, which asks the
// node's road again at every candidate (tests). The trees are the same.
extern int dt_rank_candidates_own_loop;

// Names the index that the trees grown next on the calling thread over `columns`
// read as the one `token` stands for (columns NULL or token 0: none). A caller
// that keeps an index alive and its columns' values, kinds and defaults as they
// are while many trees grow over it gives it a token no other index of the run
// gets (NewDTColumnsToken); the trees over it then keep what they form from its
// columns alone (the most values of a column, the lists and tables of its
// columns' kinds) from tree to tree, instead of forming it for every tree.
unsigned long long NewDTColumnsToken();
void SetDTColumnsToken(const DTColumns *columns, unsigned long long token);
// Trees over a named index keep what they form from its columns alone (1, the
// default); 0 forms it for every tree (tests). The trees are the same.
extern int dt_columns_kept_by_token;
// A split node over an index finds its rows' sides and children's lists in a loop
// that tells left from right by one comparison and writes the lists through
// advancing pointers (1, the default); 0 in the loop that tests each side of
// the cut on its own (tests). The trees are the same.
extern int dt_split_rows_lean;

// The information-gain bucket bound's run that its loop of whole runs finds not
// below goes on to its halves (1, the default); 0 tests its whole box again first
// (tests). The same runs are passed over: the trees are the same.
extern int dt_failed_runs_not_retested;
// That loop tests the last run of fewer than four buckets too (1, the default);
// 0 leaves it to the general test (tests). The same runs are passed over.
extern int dt_gain_tail_in_registers;

// A two-class information-gain node over a node scan passes over a column of
// many values whose cuts cannot beat its best column so far from its sums and
// the corners of their boxes, before listing its values (1, the default); 0
// lists and sweeps it (tests). The trees are the same.
extern int dt_scan_pairs_bounded_first;

// A two-class node of a few rows sorts a column's ranks and sums their class
// counts in 512-bit lanes where the processor has them (1, the default); 0 row
// by row (tests). The same list of ranks and sums: the trees are the same.
extern int dt_few_rows_in_lanes;

// A two-class node scan forms its present bits from its counts in 512-bit lanes
// where the processor has them: after reading its rows' entries where these are
// more than a quarter of its slots, and after a split takes off a small side
// holding more than a quarter of them (1); 0, the default, sets and clears them
// entry by entry and slot by slot unless the entries outnumber the slots: on
// AdaBoost.ERP's sparse trees the lanes cost more than they save (about 15 % of
// its enron time) and elsewhere they are even within 2 %. The trees are the same.
extern int dt_present_bits_in_lanes;

// Where every column is two-valued (dt_two_valued_candidates_by_kind), a node
// lists its held candidates' codes with them as it finds them and its scores read
// those (1, the default); 0 looks each up again through the candidates (tests).
// The trees are the same.
extern int dt_two_valued_codes_listed;

// A node whose every candidate takes the rank search forms the cut of its winning
// column alone, the listed sweeps holding theirs as ranks (1, the default); 0
// every such sweep forms its cut (tests). The trees are the same.
extern int dt_winning_cut_formed_once;

// A tree's nodes take their children's lists and their candidates' cuts from
// blocks the growing thread keeps (1, the default); 0 from a heap block a node
// (tests). The trees are the same.
extern int dt_node_lists_stacked;

// Tests: where set, called with every column's bucket sums of that bound as
// formed (the column's number in the index, the node's listed rows, the buckets
// and their packed class counts), and whether from its parent's.
extern void (*dt_bucket_sums_seen)(int column, int rows, int buckets,
                                   const unsigned long long *sums, bool from_parent);

// Grows the subtree of `node` over the n instances listed in `list`. candidates
// holds n_candidates feature numbers (reordered in place with random_subset);
// weights (indexed by instance number, or NULL) are the node's instance weights;
// n_total is the number of rows of the training set (the length of every weight
// vector); importance is the working importance vector indexed by feature number,
// or NULL. A node that no cut can separate becomes a leaf when the depth is
// unlimited ("DT maximum depth" 0), so forced splitting always ends. Under the
// accuracy and Gini criteria a cut improves when it beats the node's own majority
// share or Gini impurity; parent_score (the score of the split that made the node)
// is not read, as comparing a child's cuts with it stops the less pure child early.
void DecisionTreeBuild(const GlobalParameters *params, DTNode *node, double **data,
                       const int *labels, int n, const int *list, double parent_score,
                       int n_candidates, int *candidates, int n_classes, int depth,
                       const double *weights, int n_total, int **sparse, int criterion,
                       bool random_subset, bool random_cut, double *importance);

// Best cut of one feature over the n listed instances, written to *cut and *score.
// A feature with a single value scores 0 (1e21 under Gini) with cut 0. With
// weights (the node's, summing to 1 over the listed instances) an instance counts
// its weight under the accuracy criterion and n times its weight under the others.
void GetBestCupPoint(const GlobalParameters *params, double **data, const int *labels, int n,
                     const int *list, int feature, double *cut, double *score, int n_classes,
                     const double *weights, int **sparse, int criterion, bool random_cut);

// -sum over classes with count above 1e-6 of (count / n) log2(count / n); 0 when
// n_classes < 1.
double DTClassEntropy(int n, int n_classes, const double *counts);
// parent_entropy - (n_left / n) H_left - ((n - n_left) / n) H_right.
double InformationGain(int n, int n_classes, const double *left, const double *right, int n_left,
                       double parent_entropy);
// Information gain over the split information; -1e21 when the whole part of the
// left totals is 0 or n.
double GainRatio(int n, int n_classes, const double *left, const double *right,
                 double parent_entropy);
// 1 - sum (count / n)^2; 1.0 when n_classes < 1.
double Gini(int n, int n_classes, const double *counts);
// Weighted Gini impurity of both sides; 1e21 when the whole part of the left
// totals is 0 or n.
double GiniSplit(int n, int n_classes, const double *left, const double *right);

// The first class with the largest count among the listed instances; when
// probabilities is given, their class frequencies (all 0 for an empty list).
int GetMajorityClass(const int *labels, const int *list, int n, int n_classes,
                     double *probabilities);
// Index of the first largest of n votes; 0 when n < 2.
int MajorityClass(const double *votes, int n);

// The value of feature f of a row: x[f] for a dense row (x_index NULL), else the
// sparse lookup (0 when absent).
double DTFeatureValue(const double *x, const int *x_index, int feature);

// How many of n candidate features a forest's node tries: the fraction of them
// ("Random forest percentage of features"), or sqrt(n) when the fraction is 0.
// At least one when there is any, so that a set of few features still splits,
// and never more than n.
int RandomSubsetSize(double fraction, int n);

// The class of the leaf that x reaches; with probabilities given, the leaf's
// n_classes frequencies are copied into it.
int DecisionTreeClassify(const DTNode *root, const double *x, double *probabilities, int n_classes,
                         const int *x_index);

// DecisionTreeClassify's classes of dense rows x[0 .. n) into classes[i * stride]:
// a packed tree walks the rows side by side, a level of each a pass, so that
// their walks' dependent loads overlap.
void DecisionTreeClassesOfRows(const DTNode *root, const double *const *x, int n, int *classes,
                               size_t stride);

// DecisionTreeClassify's leaf frequencies of dense rows x[0 .. n) into
// probabilities[i * n_classes + k], the rows walked as DecisionTreeClassesOfRows
// walks them.
void DecisionTreeFrequenciesOfRows(const DTNode *root, const double *const *x, int n,
                                   double *probabilities, int n_classes);

// Margin of the true class: its score minus the largest score of the other classes
// (IBT votes with ibt, else the leaf frequencies); the largest of no other class
// counts as -1e21.
double DecisionTreeMargin(const DTNode *root, const double *x, int true_class, int n_classes,
                          bool ibt, bool no_internal_nodes, bool with_probabilities,
                          const int *x_index);

// The margin DecisionTreeMargin gives (not internally boosted) of an instance that
// reaches `leaf`: the leaf's frequency of the true class minus the largest of the
// others.
double DTLeafMargin(const DTNode *leaf, int true_class, int n_classes);

// Prints the banner with the criterion's name, the nodes (when root is not NULL)
// and a closing rule; node weights are shown with with_alpha.
void PrintDTree(const GlobalParameters *params, const DTNode *root, FILE *file, bool with_alpha,
                int criterion);
// Prints a node, its left subtree, then its right subtree.
void PrintDTNode(const DTNode *node, FILE *file, bool with_alpha);

// Releases everything below the node and the node's probabilities, not the node
// record itself; a missing probabilities block ends the run with status 4. The
// root of a packed tree holds everything in its own record's block: nothing is
// released before the caller frees the root record.
void FreeDecisionTree(DTNode *node);

// Lays a grown tree out in one block, releases the tree and returns the new root:
// the root record starts the block (the caller frees it as it freed the old root),
// followed by a compact copy of the cuts that DecisionTreeClassify walks, every
// node's n_classes frequencies and the other records depth first. The records
// hold the same values and links, only their places change, so every reader of
// the nodes works as before and every walk reaches the same leaf. A packed tree is
// read only: it is not grown further. A tree of one node, or one whose classes or
// features are negative, is returned as it is. The trainers above return packed
// trees; every other maker of nodes sets `packed` to 0.
DTNode *PackDecisionTree(DTNode *root, int n_classes);

// The trainers pack the trees they grow (1, the default); 0 returns them as grown,
// node by node (tests compare both).
extern int dt_pack_grown_trees;

// Adds the number of nodes of the subtree to *count.
void CountAllNodes(const DTNode *node, int *count);
// The number of nodes of a tree; 0 for NULL.
int CountDTNodes(const DTNode *root);

// Where the processor has AVX-512, a two-class node drawing a cut over a column of
// many values (dt_drawn_ranks_kept) gathers its rows' ranks and their extremes
// sixteen rows a step, and sums the class counts below the cut sixteen a step (1,
// the default); 0 takes the AVX2 or scalar steps (tests). The same counts.
extern int dt_drawn_cuts_avx512;

// The node blocks DecisionTreeTrainOnColumns grows its trees in, for another
// grower of DTNode trees: TakeGrownNodePool gives the thread's pool, or NULL where
// it is taken or the trees are not packed (nodes then come one by one);
// NewPooledDTNode takes a node and its n_classes frequencies from it (the other
// fields unset); PackPooledTree packs the tree whose nodes below its own
// separately allocated root came from the pool (copied out of it where the tree
// does not pack), gives the pool back and returns the new root.
void *TakeGrownNodePool(int n_classes);
DTNode *NewPooledDTNode(void *pool, int n_classes);
DTNode *PackPooledTree(DTNode *root, int n_classes, void *pool);

// The listed road's candidate loop tells whether a node holds a column within two
// words of present bits without a branch on how they lie (1, the default); 0
// word by word (tests). The trees are the same.
extern int dt_listed_held_in_two_words;

// DecisionTreeTrainOnColumns (no random candidates or cuts) over the columns of the
// features whose entry of `features` (n_features of the index; NULL: all) is not
// 0: the tree DecisionTreeTrain grows with that feature mask over the rows the
// counts hold, where a round of a boosting loop samples features from a set
// indexed once. importance gets 0 outside the mask.
DTNode *DecisionTreeTrainOnMaskedColumns(const GlobalParameters *params, const DTColumns *columns,
                                         int n_rows, const int *instance, const int *labels,
                                         const int *count, const int *features, int n_classes,
                                         int criterion, double *importance);

// A two-class node scan's split lists its small side's rows before reading their
// entries (1, the default); 0 reads them through the node's whole list, a branch
// on each row's side (tests). The trees are the same.
extern int dt_small_side_rows_listed;

// A two-valued search reads four candidates' codes and present bits before
// listing the held ones among them (1, the default); 0 one candidate at a time
// (tests). The trees are the same.
extern int dt_two_valued_held_in_fours;

// The listed road's candidate loop ends once the best column so far parts the
// node's classes, which no later column can beat (1, the default); 0 searches
// every candidate (tests). The trees are the same.
extern int dt_listed_parted_search_ends;

// A two-valued search whose node holds few pairs of class counts scores every
// pair first and reads the held columns' scores in one pass (1, the default); 0
// lists the pairs met and scores those (tests). The trees are the same.
extern int dt_two_valued_few_pairs;

// A larger child whose bucket sums come from a kept frame's forms them in that
// frame's words, which become its own (1, the default); 0 copies them to words
// of its own first (tests). The sums are the same.
extern int dt_bucket_sums_in_place;

// A two-class node's information-gain scan of a column with a default rank lists
// its entries as ranks and the counts left of each cut, read the winner's values
// alone and bound its runs block by block (1, the default); 0 lists the entries
// with their values and sweeps them all (tests). The trees are the same.
extern int dt_gain_pairs_swept_listed;

// A drawn cut's node reads the 16-bit ranks of a block of sixteen rows lying
// close together in the column as whole vectors, its rows' picked by permutes (1,
// the default); 0 gathers every block (tests). The trees are the same.
extern int dt_drawn_near_ranks_permuted;

// A drawn cut's rank among a column's values is found by counting the values at
// most the cut, narrowed first by probes at sixteenths (1, the default); 0 by a
// binary search (tests). The trees are the same.
extern int dt_drawn_cut_rank_counted;

// DecisionTreeTrainOnMaskedColumns, also handing back in row_leaf (n_rows entries)
// the leaf of the returned tree that each row reached while the tree grew: the
// leaf a walk down the tree sends the row's instance to. NULL for a row held no
// times, a row a cut sent to neither side (NaN), and every row of a tree not laid
// out in one block (a walk then finds those).
DTNode *DecisionTreeTrainOnColumnsWithLeaves(const GlobalParameters *params,
                                             const DTColumns *columns, int n_rows,
                                             const int *instance, const int *labels,
                                             const int *count, const int *features, int n_classes,
                                             int criterion, double *importance,
                                             const DTNode **row_leaf);

// The node scan's one walk passes over, a word of slots at a time in lanes, the
// two-valued columns whose chi-square bound on the gain falls short of its best
// so far (1, the default, where the processor has the lanes); 0 scores every one
// in turn (tests). The trees are the same.
extern int dt_walk_bounded_in_lanes;

// The node scan's one walk searches the least held counts that reach its best
// so far from the last ones up as its best rises (1, the default); 0 from 0
// (tests). The trees are the same.
extern int dt_walk_least_from_last;

// The node scan's one walk passes over the later present slots of a column off
// its plain words once its first one is met (1, the default); 0 meets each (tests).
// The trees are the same.
extern int dt_walk_passes_columns;

// A split node over an index fetches the lines of the cut column's ranks that its
// rows read ahead of its split loop, all of them asked for together (1, the
// default); 0 reads them as the loop reaches them (tests). The trees are the same.
extern int dt_split_rows_ranks_fetched;

// The node scan's one walk bounds the gain of the columns it passes over in lanes
// by the largest divergence a side's class share can reach for its squared
// distance from the node's (1, the default); 0 by chi-square (tests). The trees
// are the same.
extern int dt_walk_bound_far_sides;

// The two-class node scan keeps its counts summed per column beside them, and the
// listed bound reads a column's sum there rather than adding up its held slots
// (1, the default); 0 adds them up (tests). The trees are the same.
extern int dt_listed_column_sums;

// A weighted node's cut search over a two-valued column reads the node's ranks
// once, listing each value's rows, and forms each class's sums from the lists (1,
// the default); 0 reads the ranks in every pass (tests). The trees are the same.
extern int dt_two_valued_weighted_lists;

// With those lists, a weighted node of two classes sums four two-valued columns at
// once, each in two lanes of a 512-bit register, where the processor has them (1,
// the default); 0 one column at a time, or in the 256-bit lanes of
// dt_two_valued_weighted_avx2 (tests). The trees are the same.
extern int dt_two_valued_weighted_in_lanes;

// The gain ratio's bucket bound bounds a column only at nodes of 32 rows or more
// (1, the default); 0 from the information gain's least rows on (tests). The
// trees are the same.
extern int dt_ratio_bound_rows_raised;

// The bucket bounds' buckets at nodes of fewer rows than the blocked sweep's hold
// about three of the node's rows each (1, the default); 0 about five (tests).
// The trees are the same.
extern int dt_bucket_few_rows_finer;

// The gain ratio's bucket bound's buckets at nodes of the blocked sweep's rows
// hold about six of the node's rows each (1, the default); 0 about eight, as the
// information gain's (tests). The trees are the same.
extern int dt_ratio_buckets_finer;

// The column sums' upkeep looks up each entry's column in a 16-bit copy of the
// index's slot_column, formed by the thread (1, the default); 0 reads the index's
// own (tests). The trees are the same.
extern int dt_narrow_slot_columns;

// A node scan reading more entries than its slots adds up its column sums from
// each column's run of slots once the entries are counted (1, the default); 0
// at every entry (tests). The trees are the same.
extern int dt_scan_sums_by_runs;

// A weighted node of one weight bounds each information-gain cut from tables of
// its class sums and computes the gain of a cut only where the bound reaches the
// best so far, the node's earlier columns' included (1, the default); 0 computes
// every cut's (tests). The trees are the same.
extern int dt_uniform_gain_bounded;

// The lanes of dt_two_valued_weighted_in_lanes take sixteen columns at once, in
// four registers whose sums run side by side (1, the default); 0 four columns in
// one register (tests). The trees are the same.
extern int dt_two_valued_weighted_in_groups;

// Those lanes' rows are marked sixteen at a time, each column's ranks of them
// gathered into a 512-bit register, where the processor has the byte lanes (1,
// the default); 0 row by row (tests). The trees are the same.
extern int dt_two_valued_marks_in_lanes;

// A weighted node of different weights bounds each information-gain cut from its
// class totals (a tangent's upper bound on each logarithm) and computes the gain
// of a cut only where the bound reaches the best so far, the node's earlier
// columns' included (1, the default); 0 computes every cut's (tests). The trees
// are the same.
extern int dt_weighted_gain_bounded;

// With dt_uniform_gain_bounded, a two-class node of weight exactly 1 bounds runs
// of sixteen cuts at once from the corners of their counts' box and passes over
// a run bounded below the best so far (1, the default); 0 bounds cut by cut
// (tests). The trees are the same.
extern int dt_uniform_gain_runs;

// Those runs over a column whose every cut moves one more value left read their
// corners from the column's prefix sums of counts rather than walking the values
// (1, the default); 0 walks them (tests). The trees are the same.
extern int dt_uniform_gain_prefix_runs;

// With dt_weighted_gain_bounded, a node of different weights bounds runs of
// sixteen cuts at once from each class total's ends over the run and passes over
// a run bounded below the best so far (1, the default); 0 bounds cut by cut
// (tests). The trees are the same.
extern int dt_records_gain_runs;

// With dt_uniform_gain_bounded, a two-class column of two values at a node of one
// weight takes a sweep of its three cuts of its own (1, the default); 0 the
// general sweep (tests). The trees are the same.
extern int dt_uniform_gain_two_values;

// The node scan's one walk passes over the columns of other values whose slots
// the node holds none of, which score 0 where they would be swept by held pairs
// (1, the default); 0 scores each (tests). The trees are the same.
extern int dt_walk_passes_unheld_spread;

// With dt_walk_passes_unheld_spread, the walk scores a column of other values
// holding one rank besides its default, and no NaN, in place as a two-valued
// column (1, the default); 0 sweeps its entries (tests). The trees are the same.
extern int dt_walk_one_held_in_place;

// Where the processor has AVX2 and dt_drawn_cuts_avx512 takes no AVX-512 steps,
// a drawn cut's node gathers its rows' ranks and their extremes eight rows a
// step (1, the default); 0 reads them row by row (tests). The same ranks.
extern int dt_drawn_ranks_gathered_avx2;

// The bucket bounds read their corners' terms (the information gain's runs,
// every box of the gain ratio) from tables formed once for the node's rows and
// class totals (1, the default); 0 sums two entries of the nlogn table a term
// (tests). The same sums: the trees are the same.
extern int dt_bucket_corner_tables;

// The bucket bounds read the ranks of eight rows before adding their counts to
// their buckets' sums (1, the default); 0 reads and adds row by row (tests). The
// same sums: the trees are the same.
extern int dt_bucket_ranks_read_first;

// The blocked sweeps' gathers of a node's class counts per rank read the ranks
// of eight rows before adding their counts (1, the default); 0 reads and adds
// row by row (tests). The same counts: the trees are the same.
extern int dt_touched_ranks_read_first;

// A two-class node of at most 32 rows, where the processor has 256-bit lanes but
// not the 512-bit road's, sorts a column's ranks where it holds fewer than four
// rows a word of them, picking each place's row by a compare of the rows' places
// (1, the default); 0 sorts only where the 512-bit road would, storing every row
// at its place and reading them back (tests). The same list of ranks and sums as
// the walk over the words: the trees are the same.
extern int dt_few_rows_picked;

// A two-class gain-ratio sweep over a column's listed ranks bounds each of its
// cuts against the node's best ratio so far before it divides any, and answers
// a column none of whose cuts can beat it with a score below it (1, the
// default); 0 sweeps every listed column cut by cut (tests). The trees are the
// same.
extern int dt_listed_cuts_bounded;

// A two-class node scan walking its present bits to clear its counts clears each
// word's held pairs by masked 512-bit stores where the processor has them (1, the
// default); 0 clears them slot by slot or a word's run whole (tests). The trees
// are the same.
extern int dt_clear_held_pairs_in_lanes;

// With dt_uniform_gain_two_values, a two-class node of one weight over a node scan
// answers its two-valued columns from the scan's counts in a candidate loop of its
// own, without listing their entries (1, the default); 0 takes each through
// ScannedBestCut (tests). The trees are the same.
extern int dt_uniform_two_valued_search;

// With dt_uniform_two_valued_search, the first and last cuts of those columns,
// which leave every row on one side, are bounded and scored once for the node
// (1, the default); 0 sweeps every column's three cuts (tests). The trees are the
// same.
extern int dt_uniform_two_valued_ends_once;

// A two-class node of different weights searched by the information gain bounds
// each two-valued column's best cut from sums of weights over the index's entries
// and scores in lanes only the columns whose bound reaches the best of those of
// the highest bounds (1, the default); 0 scores every such column (tests). The
// trees are the same.
extern int dt_two_valued_weighted_bounded;

// With dt_uniform_gain_bounded, a two-class node of weight exactly 1 bounds a
// column of many values from its rows' class counts per bucket of ranks before
// it lists them, and passes over a column bounded below the best so far (1, the
// default); 0 lists every column (tests). The trees are the same.
extern int dt_uniform_gain_buckets;

// Where some of those buckets' boxes reach the best so far, only their rows are
// counted per rank and their cuts swept (1, the default); 0 lists every value of
// the column (tests). The trees are the same.
extern int dt_uniform_gain_bucket_sweep;

// With dt_weighted_gain_bounded, a two-class node of different weights bounds a
// column from its rows' class totals per bucket of ranks before it forms the
// column's records, and passes over a column bounded below the best so far (1,
// the default); 0 forms every column's records (tests). The trees are the same.
extern int dt_records_gain_buckets;

// The lanes of dt_two_valued_weighted_in_lanes, and so the bounded search of
// dt_two_valued_weighted_bounded, are 256-bit AVX2 registers, two a group of
// four columns, where the processor lacks AVX-512 or
// dt_two_valued_weighted_in_lanes is 0 (1, the default); 0 leaves such a
// processor's columns to the search one at a time (tests). The trees are the same.
extern int dt_two_valued_weighted_avx2;

// Where those lanes' rows are not marked in AVX-512's byte lanes (the processor
// lacks them, or dt_two_valued_marks_in_lanes is 0), they are marked eight at a
// time in AVX2 registers (1, the default); 0 row by row (tests). The trees are
// the same.
extern int dt_two_valued_marks_avx2;

// Where dt_clear_held_pairs_in_lanes's masked stores are not taken, a two-class
// node scan clears each line of eight pairs holding a held pair whole (1, the
// default); 0 clears them slot by slot or a word's run whole (tests). The trees
// are the same.
extern int dt_clear_held_lines;

// A two-class node scan lists a column's held ranks and their counts (under
// information gain) four slots at a time in AVX2 registers, without a test on
// each present bit (1, the default); 0 one present bit at a time (tests). The
// trees are the same.
extern int dt_held_pairs_in_groups;

// A two-class weighted records sweep (dt_weighted_gain_bounded) sums its class
// totals and moves its records in registers, each class's sums in its own (1,
// the default); 0 through the sides' arrays (tests). The trees are the same.
extern int dt_records_two_class_registers;

// A weighted node's column records are written in order from their places,
// found first in a word a row (sorted rather than counted where the node has
// few rows against the column's values) (1, the default); 0 written where the
// count of rows per rank sends them (tests). The trees are the same.
extern int dt_records_placed_first;

// dt_records_gain_buckets bounds a column of many buckets sixteen, then eight,
// buckets a box before four (1, the default); 0 four at a time (tests). The
// trees are the same.
extern int dt_records_buckets_long_runs;

// The listed candidate loop tells a column the node does not hold by its sum of
// counts where the node scan keeps its columns' sums (1, the default); 0 by its
// present bits alone (tests). The trees are the same.
extern int dt_listed_empty_by_sums;

// A two-valued column at a two-class node of weight exactly 1 bounds its middle
// cut from the node's per-count tables first, where that lies below the floor by
// far more than the bounds' roundings (1, the default); 0 by GainMassBelow's
// steps alone (tests). The trees are the same.
extern int dt_uniform_two_valued_unit_first;

// A node of weight exactly 1 writes its sums and their gain terms from its
// counts (1, the default); 0 sums them and looks each term up (tests). The trees
// are the same.
extern int dt_uniform_terms_by_counts;

// The listed candidate loop passes over a column whose default is its lowest
// value where the box of its cuts' left counts, read from the node scan's sum,
// is below the best so far, before its present bits are read (1, the default);
// 0 reads them first (tests). The trees are the same.
extern int dt_listed_box_by_sums;

// Where dt_listed_box_by_sums bounded a column's box and the box is the listed
// bound's own (no NaN's, no slot at the default), the listed sweep is called
// without bounding it again (1, the default); 0 through the usual road (tests).
// The trees are the same.
extern int dt_listed_box_not_again;

// A split node's large side's column sums are taken from the node's by 256-bit
// lanes where the processor has AVX2 (1, the default); 0 column by column
// (tests). The sums are the same.
extern int dt_split_sums_in_lanes;

// A two-class node scan's present bits are formed from its counts four slots at
// a time in 256-bit lanes where the processor has AVX2 and the 512-bit road is
// not taken (1, the default); 0 slot by slot (tests). The bits are the same.
extern int dt_present_words_avx2;

// A two-class node of at most 32 rows sorts a column's ranks in 512-bit lanes
// (dt_few_rows_in_lanes, where the processor has them) wherever it holds fewer
// than four rows a word of ranks, as the picked road does (1, the default); 0
// only where the row-by-row sort would, listing the others' ranks by their
// present bits (tests). The same list of ranks and sums: the trees are the same.
extern int dt_few_rows_lanes_listed;
