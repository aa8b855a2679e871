// Crazy trees: randomised decision trees of DTNode records. At every node one
// candidate feature is drawn at random, a random cut point of it is drawn (a
// random boundary between its sorted distinct values, or the midpoint of two
// random instances), and the split is accepted when its score improves enough on
// the parent's score, or while the tree is shallower than "DT minimum depth". The
// score is the share of instances in the majority classes of both sides (or a
// uniform draw with random scores). The trees are classified, printed and released
// with the functions of trees/decision-tree.h. Learner 19 "CrazyTree" is one such
// tree; the crazy forests grow many.
#pragma once

struct GlobalParameters;
struct DTNode;
struct DTColumns;

// Class-imbalance compensation modes of "CrazyTree compensate CI".
enum CompensateMode {
  kCompensateNone = 0,
  kCompensateSmooth = 1,
  kCompensateTrunc = 2,
  kCompensateFreq = 3
};

// The class divisor of a class of root frequency f under mode 1..3 (Smooth: f
// clamped to [0.25, 0.75]; Trunc: (tanh((f - 0.5) 1.5) + 1) / 2; Freq: f).
double CompensateDivisor(int mode, double f);

// Grows a crazy tree on the rows whose subset entry is nonzero (all when NULL)
// over the features whose mask entry is nonzero (all when NULL) and returns its
// root; the caller releases it with FreeDecisionTree and frees the root record.
// random_score makes every cut score a uniform draw; roulette draws node classes
// by roulette; class_divisors (n_classes, may be NULL) is read only under "CrazyTree
// compensate CI global distribution"; weights (indexed by row, may be NULL) replace
// the unit class counts. "DT maximum depth" 0 counts as 1000. No candidate feature
// (or n_features < 1) ends the run with status 9, "No features to construct the
// tree"; allocation failures with status 4.
DTNode *CrazyTreeTrain(const GlobalParameters *params, double **data, int n, const int *labels,
                       int n_features, const int *subset, const int *features, int n_classes,
                       int **sparse, bool random_score, const double *class_divisors, bool roulette,
                       const double *weights);

// The tree CrazyTreeTrain grows (the same draws, nodes and scores) over rows of the
// training set that `columns` indexes: row r is instance instance[r] of the index
// (instance NULL: instance r), with labels, subset and weights per row. Every
// feature of the mask must have a column (an index built without a feature mask
// serves any subspace). The nodes draw their cut points from the index's ranks
// instead of sorting their values.
DTNode *CrazyTreeTrainOnColumns(const GlobalParameters *params, const DTColumns *columns,
                                const int *instance, int n, const int *labels, const int *subset,
                                const int *features, int n_classes, bool random_score,
                                const double *class_divisors, bool roulette,
                                const double *weights,
                                const unsigned char *column_kinds = nullptr);
// Per column of the index its kinds (the caller frees the array): kCrazyWideGaps
// where every two neighbouring values lie more than 1e-6 apart, as the node draws
// count them; kCrazyHoldsNaN where an instance holds NaN. Handed to
// CrazyTreeTrainOnColumns, formed once for all the trees of a forest.
constexpr unsigned char kCrazyWideGaps = 1, kCrazyHoldsNaN = 2;
unsigned char *CrazyColumnKinds(const DTColumns *columns);
// Test switch, 1 by default: crazy trees over the index draw a two-class node's
// cut from the bits of its present ranks, rank read once a row (pairs counted from
// the bits over wide-gap columns), and count its sides in registers; 0 takes the
// list of ranks, their values and a search for the cut. The same draws and trees.
extern int crazy_cuts_by_present_bits;
// Test switch, 1 by default: such a tree, unweighted and without "CrazyTree random
// cut", splits a node's rows keeping each side's order, without a branch on the
// side; 0 swaps them from both ends. The same trees.
extern int crazy_partition_in_order;
// Test switch, 1 by default: those two-class draws and partitions read the
// index's 16-bit ranks where it has them; 0 reads the int ranks. The same trees.
extern int crazy_reads_narrow_ranks;
// Test switch, 1 by default: a column of fewer than 64 distinct values sets a
// node's present bits in a register; 0 sets them in memory. The same trees.
extern int crazy_few_ranks_in_register;

// Grows the subtree of `tree` over the n instances of list (reordered in place).
void CrazyTreeBuild(const GlobalParameters *params, DTNode *tree, double **data, const int *labels,
                    int n, int *list, double parent_score, int n_candidates, const int *candidates,
                    int n_classes, int depth, int n_total, int **sparse,
                    const double *class_divisors, bool random_score, bool roulette,
                    const double *weights);

// Draws a cut point of one feature over the n listed instances into *cut and
// scores it into *score; the score is -1 (cut 0) when the feature has one value.
void GetRandomCutPoint(const GlobalParameters *params, double **data, const int *labels, int n,
                       const int *list, int feature, double *cut, double *score, int n_classes,
                       int **sparse, bool random_score);

// A node's class (the first largest class total, or a roulette draw over the
// totals with the first largest doubled); probabilities (may be NULL) receives the
// totals divided by n. Totals add weights (or 1) and are divided by the class
// divisors when given (a divisor of 0 leaves its total as it is).
int GetCrazyMajorityClass(bool roulette, const int *labels, const int *list, int n, int n_classes,
                          double *probabilities, const double *class_divisors,
                          const double *weights);
// Test switch, 1 by default: GetCrazyMajorityClass counts two classes without
// weights in registers; 0 adds 1.0 a row to each class's total. The totals are
// the same.
extern int crazy_majority_counts_in_registers;

// Fills mask (n_features ints) with a random subspace of (int)("RSM probability" x
// n_features) features ((int)sqrt(n_features) when the probability is not above
// 0), or "CrazyFores RSM fixed size" features when that is above 0; the size is
// capped at n_features. feature_weights (may be NULL) draws the features by
// roulette over the weights.
void GetSubspace(const GlobalParameters *params, int n_features, int *mask,
                 const double *feature_weights);

// Set used[feature] = 1 for every internal node of the tree (of the subtree).
void GetUsedFeatures(const DTNode *root, char *used);
void GetUsedFeaturesNodes(const DTNode *node, char *used);

// Test switch, 1 by default: a crazy tree takes the nodes below its root from the
// thread's node pool and is returned packed (PackPooledTree); 0 allocates them
// one by one and returns the tree as grown. The same trees.
extern int crazy_pooled_nodes;
// Test switch, 1 by default: a tree whose rows are split keeping their order
// (crazy_partition_in_order) keeps each row's label beside the list and moves it
// with the row, its nodes reading their labels in a line; 0 reads them through
// the list. The same trees.
extern int crazy_labels_beside_rows;
