// A binary regression tree grown on weighted real responses, the regressor of
// LogitBoost (ensembles/logitboost.h). A node is split at the feature and cut of
// lowest weighted squared error of the two sides, as in CART's least-squares
// trees (Breiman et al., "Classification and Regression Trees", 1984), and only
// when that error falls below (1 - "Regression tree delta") times the error the
// node was reached with; the stop rules are the decision trees' ("DT minimum
// samples to split", "DT maximum depth").
//
// The tree is the weighted least-squares fit LogitBoost's Newton step asks for:
// the estimate of a node is the weighted mean of its responses (the plain mean
// when its weights sum to at most 1e-6), the error of one side S is
// e_S = sum_S w (y - m_S)^2 / sum_S w with m_S the weighted mean of S, and a
// split scores (W_l e_l + W_r e_r) / (W_l + W_r), W the sides' weight totals.
// Without weights these are the plain means and the count shares.
//
// Instances are dense rows of n_features values or SparseRow value rows with
// their index rows (an absent feature is 0); the rows are only read.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <vector>

struct GlobalParameters;

// One node; the root belongs to the caller, every other node to its parent.
struct RegressionTreeNode {
  char leaf;     // 1 at a leaf, 0 at an inner node
  int depth;     // 0 at the root; an empty side of a split keeps its parent's depth
  int feature;   // 0-based feature of the test; -1 at a leaf
  double cut;    // left when value <= cut; 0 at a leaf
  double error;  // leaf: weighted squared error around y; inner node: its split's error
  double y;      // the weighted mean of the node's responses (kept at inner nodes too)
  RegressionTreeNode *left, *right;  // NULL at a leaf
};

// The error of no possible split, and of a set without weight.
constexpr double kRegressionNoSplit = 1e21;

// Grows a tree on the instances whose mask entry is not 0 (all n without a mask)
// over the features whose mask entry is not 0 (all without a mask), responses
// one double per instance, weights one per instance or NULL (every weight 1.0).
// Returns the root, never NULL; release with FreeRegressionTree, then free the
// root. A tree of no instance is a single leaf estimating 0. Allocation failures
// end the run with status 4 ("RegressionTreeTrain: tree", ...).
RegressionTreeNode *RegressionTreeTrain(const GlobalParameters *params, double **rows, int n,
                                        const double *responses, int n_features,
                                        const int *instance_mask, const int *feature_mask,
                                        int **sparse, const double *weights);

// The instances of a training set (those of the instance mask) sorted by each
// candidate feature (those of the feature mask), so that many trees grown on the
// same rows (LogitBoost's) sort them once: the growth partitions a copy of the
// orders and never sorts. A feature lists only the instances whose value is not
// 0 (a sparse feature its present values), by (value, instance).
struct RegressionTreeOrder {
  std::vector<int> instances;  // the instances, in row order
  std::vector<int> features;   // the candidate features, in order
  std::vector<size_t> start;   // feature j's entries are [start[j], start[j + 1])
  std::vector<int> sorted;     // the entries' instances
  std::vector<double> values;  // their values of the feature
  std::vector<char> many;      // by feature: distinct values at least a quarter of its entries
  std::vector<char> exact;     // by feature: no midpoint of neighbouring values rounds
  std::vector<char> single;    // by feature: one value (not 0) at most
  // By feature: its values are known as runs (a feature of few values, whose
  // entries then move without them): run_values[run_start[j] .. run_start[j + 1])
  // its distinct values ascending, run_counts their numbers of entries.
  std::vector<char> by_runs;
  std::vector<int> run_start;
  std::vector<double> run_values;
  std::vector<int> run_counts;
  // Features held as two runs of which every instance is an entry (a
  // standardised word's presence) are never partitioned: a node sums each one's
  // lower run from its own instance list, in that list's order (the entries'
  // order within the run), through each instance's exceptions. Such a feature
  // has a slot (slot_of by feature, -1 for the others; slot_feature the
  // inverse); the first common_low slots have most instances in the lower run.
  // odd_slots[odd_start[k] .. odd_start[k + 1]), ascending, are the slots whose
  // feature holds instance k (a row) in its less common run.
  std::vector<int> slot_of;
  std::vector<int> slot_feature;
  int common_low = 0;
  std::vector<int> odd_start;
  std::vector<int> odd_slots;
};

// 1 (the default): a node sums the common lower run of a feature held as two
// runs only where a bound from its exceptions' sums leaves the feature a
// possible choice; 0 sums every such feature's (tests). The trees are the same.
extern int regression_tree_screening;

// Fills `order` from the rows.
void RegressionTreePresort(double **rows, int n, int n_features, const int *instance_mask,
                           const int *feature_mask, int **sparse, RegressionTreeOrder *order);

// The presort of the rows as RegressionTreePresort makes it, shared by every
// caller asking for one over the same instances, features and values (binary
// relevance trains one learner a label on the same rows, each of which would
// sort them again). The last presort made stays, with a copy of the instance
// and feature masks and the fingerprint of the rows it was made from
// (SharedSetFingerprint; with regression_presort_by_fingerprint 0 a copy of the
// listed rows), and is handed out again when a caller's are equal (the rows to
// the bit without the fingerprint), whatever their addresses; a caller on other
// rows replaces it. The presort is freed when the last holder
// lets go after it was replaced, or at exit (ReleaseSharedRegressionTreePresort
// lets go of the kept one earlier). Safe for trainers running in parallel: one
// makes the presort, the others on the same rows wait for it, and trainers on
// other rows make theirs meanwhile.
std::shared_ptr<const RegressionTreeOrder> SharedRegressionTreePresort(
    double **rows, int n, int n_features, const int *instance_mask, const int *feature_mask,
    int **sparse);
void ReleaseSharedRegressionTreePresort();

// RegressionTreeTrain on the instances and features of `order`, made from the same
// rows; the order is only read, so several trees may grow from it at once.
// `fitted` (n doubles, or NULL) receives for every instance of the order the
// estimate of the leaf it reaches: RegressionTreeEstimate on its row.
// `scratch` (or NULL) keeps the growth's buffers from one tree to the next, so
// that the trees of one order grown one after another (on one thread) do not
// allocate and clear them again; a scratch serves a single order.
struct RegressionTreeScratch;
RegressionTreeScratch *NewRegressionTreeScratch();
void FreeRegressionTreeScratch(RegressionTreeScratch *scratch);
RegressionTreeNode *RegressionTreeTrainPresorted(const GlobalParameters *params, double **rows,
                                                 int n, const double *responses, int **sparse,
                                                 const double *weights,
                                                 const RegressionTreeOrder *order, double *fitted,
                                                 RegressionTreeScratch *scratch = nullptr);

// Two trees on the same order, of responses[t] and weights[t], into roots[t]
// (fitted[t] and scratch[t] as RegressionTreeTrainPresorted's): the trees
// RegressionTreeTrainPresorted grows for each, to the bit. Where both trees
// split a node's instances alike (LogitBoost's two classes mostly do), the
// entries are divided for their children once.
void RegressionTreeTrainPresortedTwo(const GlobalParameters *params, double **rows, int n,
                                     const double *const responses[2], int **sparse,
                                     const double *const weights[2],
                                     const RegressionTreeOrder *order, double *const fitted[2],
                                     RegressionTreeScratch *const scratch[2],
                                     RegressionTreeNode *roots[2]);

// The best cut of `feature` over the `count` listed instances: the cut (written to
// *cut) of lowest split error among the midpoints of neighbouring distinct values,
// the lowest cut winning a tie. Returns the error; kRegressionNoSplit with cut 0
// when the feature is constant on the list. The errors are those the tree's
// growth forms: the sums of the side holding the zeros (the right side when no
// zero lies left of the cut) are the list's totals minus the other side's.
double RegressionGetBestCupPoint(double **rows, const double *responses, int count, const int *list,
                                 int feature, const double *weights, int **sparse, double *cut);

// sum w_i (y_i - value)^2 / sum w_i over the listed instances (the first count
// when list is NULL); kRegressionNoSplit when sum w_i is not above 1e-6.
double SquaredError(const double *responses, const int *list, int count, const double *weights,
                    double value);

// (W_l e_l + W_r e_r) / (W_l + W_r), each side's e its weighted squared error
// around its weighted mean and W its weight total; kRegressionNoSplit when either
// side is empty or has a weight total not above 1e-6.
double SquaredErrorSplit(int n_left, int n_right, const double *left_responses,
                         const double *right_responses, const double *left_weights,
                         const double *right_weights);

// The estimate of the leaf that x reaches (sparse index row x_index, or NULL).
double RegressionTreeEstimate(const RegressionTreeNode *root, const double *x, const int *x_index);

// Releases every node below `node`, depth first, and empties its child pointers;
// the node itself stays with its owner.
void FreeRegressionTree(RegressionTreeNode *node);

// The banner line, the nodes in pre-order, and a closing rule of 64 horizontals:
// per node `depth` times "%2c   " with '|', "%2d\t" with the depth, then
// "y: %6.4lf (e = %6.4lf)\n" at a leaf or "===>\tFeat: %3d (<= %lf)\n" (feature + 1,
// cut) at an inner node.
void PrintRTree(const RegressionTreeNode *root, FILE *stream);
void PrintRTNode(const RegressionTreeNode *node, FILE *stream);

// 1 (the default): a node reads its instances' marks of the upper runs it sums
// around from bit rows made once per order, and sums around them in 512-bit
// lanes where the processor has AVX-512; 2 reads them from the bit rows into
// the marks the narrower sums read; 0 from the runs or each instance's
// exceptions (tests). The same marks, so the same trees.
extern int regression_tree_marks_from_bits;

// 1 (the default): the bounds of a block of cuts are formed eight cuts at a time
// where the processor has AVX-512; 0 four at a time, or one (tests). The same
// bounds, so the same trees.
extern int regression_tree_open_in_zmm;

// 1 (the default): the bounds of the features held as two runs are formed eight
// at a time where the processor has AVX-512; 0 four at a time, or one (tests).
// The same bounds, so the same trees.
extern int regression_tree_bounds_in_zmm;

// 1 (the default): the shared presort tells the rows apart by their fingerprint
// (SharedSetFingerprint, told once for binary relevance's labels) and keeps no
// copy of them; 0 compares them with a copy to the bit (tests). The same order
// for the same rows.
extern int regression_presort_by_fingerprint;

// 1 (the default): a feature's pass over its cuts sums w y^2 only as far as a
// block whose errors are formed (most blocks are passed over by their cuts'
// bounds, which do not read it); 0 sums it with w and w y as the cuts are
// gathered (tests). The same sums in the same order, so the same trees.
extern int regression_tree_squares_when_asked;
