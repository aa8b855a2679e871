// The RForest family: forests of DTNode trees, each grown on its own bootstrap
// sample with a random candidate subset of features at every node (Breiman 2001,
// "Random forests", Machine Learning 45). Learners 15 "RForest", 16 "ExtraTree"
// (one random cut per candidate feature, Geurts et al. 2006), 21 "NoisyForest"
// (every label of every sample replaced by another class with probability
// "NoisyForest noise ratio") and 91 "iBRF" (every sample cleaned by the
// neighbourhood cleaning rule, undersampled and oversampled by SMOTE) are trained
// here; every forest learner (15, 16, 21, 22, 91, 104, 109, 111, 112) votes, takes
// margins and is released through this file.
//
// The vote is the alpha-weighted count of the trees' classes; a tree whose |alpha|
// is at most 1e-6 does not vote, which is how the crazy forests remove trees
// without releasing them.
#pragma once

#include <vector>

struct GlobalParameters;
struct DTNode;

struct FlatTrees;

// A forest: n_trees roots and one vote weight per tree (both arrays owned), and
// once the trainer is done with the trees, a compact read-only copy of them that
// the vote walks (owned; NULL until then, and the vote walks the nodes).
struct Forest {
  int n_trees;
  DTNode **trees;
  double *alpha;
  FlatTrees *flat;
};

// Makes the compact copy of the forest's trees, one array of small nodes in which
// every tree lies breadth first, so that the upper levels that every instance
// passes share cache lines. A trainer calls it after its last change of `trees`
// (the vote weights may still change); the vote then gives the same classes.
void FlattenForest(Forest *forest);

// A new empty record (malloc, released by the caller with free or FREE); a failed
// allocation ends the run with status 4 and `message`.
Forest *NewForestRecord(const char *message);

// The number of decimal digits of value, clamped to 1..10: the width of the
// zero-padded tree numbers of the forests' progress lines.
int ForestProgressWidth(int value);

// Grows a forest of "Random forest trees" trees and returns the new record, or
// NULL when n <= 0, the feature mask selects no feature or the instance mask
// selects no instance. features (may be NULL) is the feature mask, subset (may be
// NULL) the instance mask, sparse (may be NULL) the SparseRow index rows. iBRF with
// n_classes other than 2 ends the run with status 6, "iBRF only valid for 2
// classes"; iBRF with sparse rows with status 1, "iBRF for sparse datasets".
// Allocation failures end it with status 4. The caller releases the forest with
// FreeRForest and then frees the record. Every tree draws from its own generator,
// seeded in tree order from the caller's, so a seed gives the same forest with any
// number of threads.
Forest *TrainRForest(const GlobalParameters *params, double **data, const int *features, int n,
                     const int *labels, int n_features, const int *subset, int **sparse,
                     int n_classes, bool extra_tree, bool ibrf, bool noisy);

// The first class with the largest weighted vote (class 0 when n_classes < 2);
// probabilities (n_classes doubles, may be NULL) receives the votes divided by
// their sum (left as the raw votes when the sum is below 1e-4). n_features and
// features are not read.
int RForestClassify(const Forest *forest, const double *x, const int *x_index, int n_features,
                    const int *features, int n_classes, double *probabilities);

// RForestClassify of the n rows x[i] (index rows x_index[i], or x_index NULL for
// dense rows): classes[i], and row i's n_classes probabilities at probabilities +
// i * n_classes. The same bits as one call a row; dense rows walk each tree of
// the folded copy together, while its nodes are in cache.
void RForestClassifyRows(const Forest *forest, double *const *x, int *const *x_index, int n,
                         int n_classes, int *classes, double *probabilities);

// The normalised vote of the true class minus the largest normalised vote of the
// other classes (-100000 when there is no other class). The two ints are not read.
double RForestMargin(const Forest *forest, const double *x, int true_class, int n_classes,
                     int unused_features, const int *unused_mask, const int *x_index);

// Releases every tree (and its root record), then trees and alpha; the Forest
// record itself belongs to the caller. A missing array ends the run with status 4,
// "Attempt to free NULL pointer".
void FreeRForest(Forest *forest);

// Balances one two-class bootstrap sample in place: neighbourhood cleaning,
// random undersampling of the majority class, SMOTE oversampling of the minority
// class. *data, *labels and *subset may be reallocated and *n grows by the SMOTE
// rows, which are one new block owned by the sample: its start is the first SMOTE
// row (the old *n's), and freeing it frees them all. A NULL subset ends the run with
// status 6, sparse rows with status 1.
void ImprovedBalanced(const GlobalParameters *params, double ***data, int *n, int **labels,
                      int **subset, int n_classes, const int *features, int ***sparse,
                      int n_features);

// The distances between the instances of a training set that an iBRF forest's
// balancing asks for, measured once for all its trees (every tree's sample holds
// drawn instances of the set): the cleaning rule's k-NN distance under the feature
// mask (features, may be NULL) and SMOTE's squared distance over every feature
// between instances of one class. data holds n dense rows; instances outside the
// subset (may be NULL) are not measured. NULL when the set has too many pairs
// (its trees then measure their own samples). labels NULL: SMOTE's distance of
// every pair, as a measure every label's forest can read. Released with
// FreePairDistances.
struct PairDistances;
PairDistances *MeasurePairDistances(double **data, int n, const int *labels, const int *subset,
                                    const int *features, int n_features);
void FreePairDistances(PairDistances *distances);

// Under no feature mask or one that keeps every feature, MeasurePairDistances sums
// each pair's squared differences once for both distances, the k-NN distance
// being the square root of SMOTE's (1, the default); 0 measures the two apart
// (tests). The distances are the same.
extern int pair_distances_measured_once;

// The measured SMOTE distance of instances a and b (a == b: of a to itself), and
// instance a's list of its nearest instances by k-NN distance: *count instances
// from *list, their distances from *distances, every instance nearer than *below
// among them. For tests that compare two measures.
double MeasuredSmoteDistance(const PairDistances *distances, int a, int b);
void MeasuredNearList(const PairDistances *distances, int a, const int **list,
                      const double **distances_of, int *count, double *below);

// ImprovedBalanced of a sample whose row r is training instance instance[r]
// (before SMOTE), reading the measured distances instead of measuring its rows
// (when distances is NULL: ImprovedBalanced). The sample comes out the same.
void ImprovedBalancedOfDrawn(const GlobalParameters *params, double ***data, int *n, int **labels,
                             int **subset, int n_classes, const int *features, int ***sparse,
                             int n_features, const PairDistances *distances, const int *instance);

// Per instance of one class of a training set (the minority of its selected
// instances, as a balanced sample names it, and the other class too where the two
// are near in number), its nearest other instances of its class by SMOTE's
// distance, read from the measured distances once for every tree: a sample whose
// minority is a listed class then finds each minority row's SMOTE neighbour
// without comparing every pair of its minority rows. NULL when a row of the
// minority holds a value that is not a finite number (its trees compare pairs).
// Released with FreeMinorityNeighbours.
struct MinorityNeighbours;
MinorityNeighbours *ListMinorityNeighbours(const PairDistances *distances, double **data, int n,
                                           const int *labels, const int *subset, int n_features);
void FreeMinorityNeighbours(MinorityNeighbours *neighbours);

// ListMinorityNeighbours lists the majority class as well where the two classes
// are so near in number that a sample's minority may be the set's majority (1,
// the default): such a sample then finds its SMOTE neighbours in the lists rather
// than comparing its minority rows pairwise; 0 lists the minority alone (tests).
// The samples are the same.
extern int smote_lists_both_near_classes;

// ImprovedBalancedOfDrawn reading SMOTE's neighbours from the lists (may be NULL)
// as well. The sample comes out the same. With smote_ends, it is set to two sample
// rows per SMOTE row, in order: the row it starts from and the row it goes towards
// (the SMOTE row holds their number wherever the two hold the same one). With
// selected_smote_rows, only the SMOTE rows the subset selects are formed (the
// others' values are unset), for a caller that reads no other; with listed_columns
// as well (the training set's index, instance[r] the instance of sample row r),
// only their numbers at the columns where one of their two ends lists an entry
// (the rest unset). With smote_gaps, no SMOTE row is formed: it is set to each
// one's gap g instead (its number x + g (y - x) between its two ends' numbers x
// and y), for a caller that forms what it reads.
struct DTColumns;
void ImprovedBalancedOfDrawn(const GlobalParameters *params, double ***data, int *n, int **labels,
                             int **subset, int n_classes, const int *features, int ***sparse,
                             int n_features, const PairDistances *distances,
                             const MinorityNeighbours *neighbours, const int *instance,
                             std::vector<int> *smote_ends = nullptr,
                             bool selected_smote_rows = false,
                             const DTColumns *listed_columns = nullptr,
                             std::vector<double> *smote_gaps = nullptr);

// A dense row walks down a forest's trees (its compact copy) several at once, in
// lanes that take up the next tree as soon as theirs reaches its leaf (1, the
// default); 0 walks one tree after another (tests). The votes are the same.
extern int forest_walks_together;
// A forest's compact copy lays each tree out depth first, every internal node's
// two children side by side (1, the default); 0 lays it out breadth first
// (tests). The walks reach the same leaves.
extern int forest_flat_depth_first;
// A forest's compact copy holds internal nodes only, each leaf's class folded
// into its parent's place for that child (1, the default), so a walk loads one
// node a tree fewer; 0 keeps the leaves as nodes (tests). The same leaves.
extern int forest_flat_leaves_folded;
// RForestClassifyRows walks dense rows down each tree of the folded copy
// together (1, the default); 0 answers one row at a time (tests). The same bits.
extern int forest_rows_walk_together;

// A forest's tree merges its sample's equal (instance, class) slots into rows by
// counting them per instance and class where the instances are few enough (1, the
// default); 0 always sorts them (tests). The rows are the same.
extern int rows_merged_by_counting;

// An iBRF tree's index is extended by the SMOTE rows its sample selects (1, the
// default); 0 extends it by every SMOTE row (tests). The trees are the same.
extern int ibrf_extends_selected_rows;

// Such a tree's sample forms only the SMOTE rows it selects (1, the default); 0
// forms every one (tests). The trees are the same.
extern int ibrf_forms_selected_smote_rows;

// An iBRF tree's index writes a column's ranks when the tree first reads them and
// lists the entries of only the training instances its sample holds
// (ExtendDTColumnsForTree; 1, the default); 0 writes them all (tests). The trees
// are the same.
extern int ibrf_index_formed_on_read;

// An iBRF tree's SMOTE row holding its first end's numbers in every column (its
// ends one instance drawn twice) takes that instance's slot instead of extending
// the index (1, the default); 0 indexes it as a row of its own (tests). The trees
// are the same.
extern int ibrf_smote_copies_share_slots;

// An iBRF tree's test of a SMOTE row repeating its first end reads only the
// columns where one of its ends lists an entry, where the index lists entries and
// every default is a finite number (1, the default); 0 reads every column (tests).
// The trees are the same.
extern int ibrf_repeats_read_listed_columns;

// Such a tree's SMOTE rows are formed only at the columns where one of their ends
// lists an entry, the columns its index reads (1, the default); 0 forms every
// column (tests). The trees are the same.
extern int ibrf_forms_listed_smote_columns;

// Such a tree forms no SMOTE row: it walks each selected one's listed columns once,
// testing it for repeating its first end and handing the index the cells of each
// other one (ExtendDTColumnsForTreeByCells; 1, the default); 0 forms the rows, tests
// them and extends the index by reading them (tests). The trees are the same.
extern int ibrf_smote_rows_as_cells;

// An iBRF tree over a training set whose index lists no entries reads an index
// of its own rows alone (ExtendDTColumnsOverHeld: the training instances its
// sample holds and its SMOTE rows, each column only their values; 1, the
// default); 0 extends the whole index (tests). The trees are the same.
extern int ibrf_index_over_held;

// An iBRF tree's neighbourhood cleaning queries its sample's rows by instance, so
// that the instances' lists of nearest instances are read in order (1, the
// default); 0 queries them row by row (tests). The rows removed are the same.
extern int ibrf_cleans_by_instance;
// Tests only: 0 makes a cleaning query with no more offers than slots sort and
// offer them one by one (the plain road) instead of giving each a slot as it
// comes. The same rows hold the slots.
extern int ibrf_fills_slots_with_few_offers;

// SMOTE forms a new row's values four at a time in vector lanes (1, the default);
// 0 forms them one by one (tests). The rows are the same.
extern int smote_rows_in_lanes;
// Tests only: 0 makes a cleaning query with more offers than slots sort and offer
// them one by one instead of taking the slots from the order of the rows at the
// last distance offered. The same rows hold the slots.
extern int ibrf_slots_by_row_order;

// Clears the subset entries of the instances that the neighbourhood cleaning rule
// (Laurikkala 2001) removes: a misclassified minority instance removes its
// majority neighbours, a misclassified majority instance removes itself. Two
// classes only (status 6 otherwise).
void NeighborhoodCleaningRule(double **data, int n, const int *labels, int *subset, int k,
                              int n_classes, const int *features, int **sparse, int n_features,
                              int minority_class);

// Writes "kappa, error" for every pair of trees (t, s), s < t, into file_name
// (appended with append, else truncated) and returns the means over the pairs
// (0 and 0 for a forest of fewer than two trees, or no forest at all). A file
// that cannot be opened ends the run with status 3, "Cannot open kappa-error file
// <name>".
void ForestKappaError(const Forest *forest, int n_classes, int **sparse, double **data, int n,
                      const int *labels, double *mean_kappa, double *mean_error,
                      const char *file_name, bool append);

// The forest TrainRForest(params, rows, features, n, labels, n_features, NULL, NULL,
// n_classes, extra_tree, false, false) grows over n dense rows, grown over
// `columns`, an index (with the feature mask `features`) of a set in which
// instance[r] holds the values of row r: the same draws and trees, without an index
// of the rows' own. A trainer whose rows are mostly instances of a set already
// indexed extends that index by the others (ExtendDTColumns) instead of indexing
// them all. NULL when n <= 0 or columns is NULL.
Forest *TrainRForestOverIndex(const GlobalParameters *params, const DTColumns *columns, int n,
                              const int *instance, const int *labels, int n_classes,
                              bool extra_tree);

// One tree's copy without leaf nodes as FlattenForest's folded copy lays it out
// (an empty slot for a NULL tree): a trainer that reads no tree once it is grown
// folds each tree as it is grown and frees it, where keeping every tree until
// FlattenForest doubled the forest's memory.
struct FoldedPiece;
FoldedPiece *FoldTreePiece(const DTNode *tree);
// The folded flat copy of pieces[t] in slot order, the copy FlattenForest makes of
// the trees they were folded from under forest_flat_leaves_folded; frees the pieces.
void FlattenForestOfPieces(Forest *forest, FoldedPiece **pieces);
