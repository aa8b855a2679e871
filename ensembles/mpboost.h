// MPBoost, learner MPBoost (50): two-class boosting that samples both the
// instances and the features by weights. Every member is a decision tree grown on
// a small roulette sample of the instances ("MPBoost instance ratio" of n draws)
// through a roulette sample of the features ("MPBoost feature ratio" of them);
// instance weights follow the members' summed in-sample scores F,
// p_k = exp(-(2 y_k - 1) F_k), and feature weights follow the trees' feature
// importances, q = mu S importance + (1 - mu) q. The ensemble stops when the
// out-of-sample accuracy of the summed scores G stalls, and keeps the size of
// the best accuracy (at least "MPBoost minimum ensemble size").
#pragma once

struct GlobalParameters;
struct RSMEnsemble;

// Trains up to "MPBoost maximum ensemble size" members of "Multi-classifier base
// learner" and writes "MPBoost actual size: %d\n" into the output file. Refusals
// (status 6), in this order: n_classes other than 2 ("MP-Boost only valid for
// binary problems"); a base learner other than DT(Accuracy), DT(CART), DT(C4.5)
// or DT(ID3) ("MP-Boost needs a decision tree as base learner"); a feature mask
// that leaves a feature out ("MP-Boost incompatible with subspaces"); an instance
// mask that does not sum to n ("MP-Boost incompatible with sampling"). Returns a
// new RSMEnsemble (ensembles/random-subspace.h: its vote, margin and release),
// member t applied through its feature sample subspace[t].
RSMEnsemble *TrainMPBoost(const GlobalParameters *params, double **data, int n, const int *labels,
                          int n_features, int n_classes, int **sparse, const int *subset,
                          const int *features);

// The number of best out-of-sample accuracies MPBoost remembers: the integer part
// of ln n, and at least one.
int MPBoostWindowLength(int n);

// The learner table's record of MPBoost (single/learner-family.h).
struct LearnerFamily;
extern const LearnerFamily kMPBoostLearners;

// 1 (the default): the roulette draws over non-decreasing running sums go through
// a guide to their bands, with the generator's values formed in runs where it is a
// member's; 0 bisects the sums draw by draw (tests). The same draws and places.
extern int mpboost_guided_draws;

// 1 (the default): the members grow over the column index of the training set
// shared by its trainers, each round's feature sample a mask over its columns, and
// their scores of the instances are found through the index's ranks; 0 grows
// them over the rows and scores them row by row (tests). The same members and
// scores.
extern int mpboost_trees_on_columns;
