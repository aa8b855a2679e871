// Crazy forests: a Forest (trees/forest-rforest.h) of crazy trees
// (trees/crazy-tree.h), each grown with random features and cut points, optionally
// on a bootstrap sample and in a random feature subspace, optionally weighted by
// its own score. A forest is grown in one of three ways: all trees at once in
// parallel; streaming growth, one tree after another keeping only the best-scored
// ones; or incremental construction, keeping a tree only when the forest's score
// rises. Several forests may be grown and the best returned; the worst trees may be
// removed at the end (trees/crazy-forest-scoring.h).
//
// Learners 109 "CrazyForest" (plain), 112 "CrazierForest" (random cut scores),
// 111 "BitCrazierForest" (roulette node classes) and 22 "CraziestForest" (both).
#pragma once

struct GlobalParameters;
struct Forest;

// Grows a crazy forest and returns the new record, or NULL when n <= 0,
// n_features <= 0, the subset selects no instance or the feature mask selects no
// feature. weights (indexed by instance, may be NULL) reach every tree (with
// bagging, each tree receives the weights of its drawn instances). "CrazyForest
// remove worst trees ratio" of 1 or more ends the run with status 6 (no voting
// tree would be left); "CrazyForest iterations" below 1 counts as 1. Allocation
// failures end it with status 4. The caller releases the forest with FreeRForest
// and then frees the record. drop_trees: the caller reads only the flat copy (the
// trees may be freed; a forest grown all at once is then folded tree by tree).
Forest *TrainCrazyForest(const GlobalParameters *params, double **data, const int *features, int n,
                         const int *labels, int n_features, const int *subset, int **sparse,
                         int n_classes, bool random_score, bool roulette, const double *weights,
                         bool drop_trees = false);

// Tests only: 1 (the default) takes the forest's column index from the place the
// forests of every label of one set share, built once; 0 builds one per forest.
// The same index and forests.
extern int crazyforest_shares_columns;

// The vote weight of a tree of score s: the maximum alpha for s >= 1, else
// 0.5 ln(s / (1 - s)) clamped to [lo, hi] with hi "CrazierForest maximum alpha"
// and lo "CrazierForest minium alpha" (minus hi under "Ensemble allow negative
// weights"); a score at or below 0 has no logarithm and gets lo.
double CrazyTreeWeight(const GlobalParameters *params, double s);

// Tests only: 0 makes a forest whose trees are dropped keep each grown tree until
// FlattenForest instead of folding it as grown (1, the default). The same copy.
extern int crazyforest_lays_out_trees_as_grown;
