// Crazy multi-label forests CRAZYMLRF and CRAZYEDT: forests of multi-label trees
// grown in crazy mode (random feature and random cut per node), with leaf
// frequencies optionally widened by each instance's k nearest neighbours, an
// optional replacement phase that keeps a further tree only when it scores better
// than the worst kept one, and the resubstitution threshold search over sixteen
// values. The model is an MLRandomForestClassifier (ml-random-forest.h).
#pragma once

#include "multilabel/ml-random-forest.h"

struct GlobalParameters;

// Fills the caller's forest record. edt: CRAZYEDT (the caller's feature mask,
// nodes not in forest mode); otherwise CRAZYMLRF (a random feature subset per tree,
// forest mode on). S with iss ends the run with status 6, "Partial and standard
// instance selection are incompatible". With "CrazyForest prune trees" the
// threshold search is followed by PruneMLCrazyForest. Every tree and replacement
// attempt draws from its own generator: a seed gives one forest with any number of
// threads (unless "Time limit" stops the attempts).
void MLCrazyForestTrain(GlobalParameters *params, double **data, int n, int **labels,
                        int n_features, MLRandomForestClassifier *forest, const int *S,
                        const int *mask, int L, int **in_index, int *n_labels, bool edt,
                        int **iss);

// Index of the first smallest value; 0 when count < 2.
int IndexOfMinimumValue(const double *values, int count);

// Greedy backward pruning: trees scored alone (as ML-DT on the n training
// instances), visited from the lowest score up; a tree whose removal from the
// summed outputs does not lower the weighted score (equal only with "CrazyForest
// prune with no improvement") is released and the last tree takes its slot.
// Returns the number of removed trees; S is not used.
int PruneMLCrazyForest(GlobalParameters *params, MLRandomForestClassifier *forest, double **data,
                       int n_features, int L, int **in_index, const int *mask, int **labels,
                       const int *S, int n, int *n_labels);

// Adds (subtracts) one tree's L scores to (from) f[i] and one vote per predicted
// label to (from) h[i], for each of the n training instances.
void AddTreeToOutputs(const MLDTClassifier *tree, double **data, int n, int L, int **in_index,
                      double **f, int **h);
void SubstractTreeFromOutputs(const MLDTClassifier *tree, double **data, int n, int L,
                              int **in_index, double **f, int **h);

// The weighted score of given outputs (the predicted lists and counts, and the
// scores f as ranking) against the actual labels, with the evaluation weights: a
// weighted sum (coverage entering as optimal / coverage, its weight only switching
// it on), or with "Combine metrics using G-mean" the product of measure^weight
// times weight x measure for the number of predicted labels, raised to the sum of
// the sixteen bipartition, coverage and predicted-count weights.
double EvaluateClassifierPerformanceWithFandH(const GlobalParameters *params, int n, int **labels,
                                              int *n_labels, int L, double **f, int **predicted,
                                              int *n_predicted);

// The forest's vote rule applied to the sums f (real votes) or h, per instance.
void ClassifyFromAggregateOutputs(const MLRandomForestClassifier *forest, bool real_votes, int L,
                                  int n, double **f, int **h, int **predicted, int *n_predicted);
