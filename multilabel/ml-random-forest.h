// Multi-label random forest: multi-label decision trees grown on bootstrap
// samples (Breiman 2001, with the trees of ml-decision-tree.h); the trees' leaf
// frequencies are summed, and a label is predicted when its summed score (real
// votes) or the number of trees predicting it reaches n_trees x threshold x
// global_freqs[l]. Serves ML-RF, E-PCT, RF-PCT, E-DT, Extra-PCT and Extra-MLDT,
// which differ only in the flags their trees grow with.
#pragma once

#include "multilabel/ml-decision-tree.h"

struct GlobalParameters;

struct MLRandomForestClassifier {
  int n_trees;            // number of trees ("Random forest trees")
  MLDTClassifier *trees;  // the trees (owned)
  double threshold;       // vote threshold as a fraction of the trees
  double *global_freqs;   // L per-label factors of the vote threshold (owned)
};

// Grows the forest into the caller's record: "Random forest trees" trees in a
// parallel loop, each on a bootstrap of n draws, with forest mode = !bagging_only,
// the PCT flag and the random-cut flag. Then, when "ML ensemble set threshold by
// resubstitution" is on and "Cross-validate multi-label hyper-parameters" off,
// picks the threshold among 0.05 .. 0.6 with the best training score (first of
// equal scores), minus "ML-RF threshold shift", and writes "@DT ensemble best
// cross-validated threshold (shift): ..." into the output file. S with iss ends
// the run with status 6, "Partial and standard instance selection are
// incompatible". Every tree draws from its own generator, seeded in tree order:
// a seed gives one forest with any number of threads.
void MLRandomForestTrain(const GlobalParameters *params, double **data, int n, int **labels,
                         int n_features, MLRandomForestClassifier *forest, const int *S,
                         const int *mask, int L, int **in_index, int *n_labels, bool pct,
                         bool bagging_only, int **iss, bool random_cut);

// The forest of an ml_method id (16 ML-RF, 24 E-PCT, 25 RF-PCT, 48 E-DT,
// 49 Extra-PCT, 55 Extra-MLDT) trained with that method's tree flags.
void MLRandomForestTrainForMethod(const GlobalParameters *params, int method, double **data,
                                  int n, int **labels, int n_features,
                                  MLRandomForestClassifier *forest, const int *S, const int *mask,
                                  int L, int **in_index, int *n_labels, int **iss);

// The resubstitution threshold search: each candidate threshold (in order) on a
// copy of the forest scored by the training-set evaluation as ML-RF; the first
// strictly best (from -1.0, threshold 0.0) minus "ML-RF threshold shift" becomes
// forest->threshold. crazy: every "Evaluated ..." line also goes into the output
// file and to standard output from "Show progress" 1 (else from 2). With nothing
// to optimise (ThresholdSearchHasObjective) the forest keeps its threshold.
void SearchMLForestThreshold(const GlobalParameters *params, MLRandomForestClassifier *forest,
                             double **data, int n, int **labels, int *n_labels, int L,
                             int n_features, const int *S, int **in_index, const int *mask,
                             const double *candidates, int n_candidates, bool crazy);

// L normalised scores and the predicted labels (ascending); sets both flags.
// Reads only the forest, so any number of threads may classify at once.
void MLRandomForestClassify(const MLRandomForestClassifier *forest, const double *x,
                            double *scores, int L, const int *x_index, int *predicted,
                            int *n_predicted, bool *flag_a, bool *flag_b, bool real_votes);

// The fitness of one trained tree alone (EvaluateClassifierPerformance of the tree
// as an already trained ML-DT model on the n given instances with the feature mask).
// With "CV folds" above 0 it is the n-fold value over `partition` (one drawn for
// the call when NULL).
double EvaluateMLDecisionTree(GlobalParameters *params, MLDTClassifier *tree, double **data, int n,
                              int **labels, int *n_labels, int L, int **in_index, int n_features,
                              const int *mask, int *partition = nullptr);

// The folds of the n-fold tree scores of one loop over trees: drawn once, on the
// calling thread, before the loop, so that every tree is scored on the same folds
// and the scores do not depend on which thread drew which partition. NULL when
// "CV folds" is not above 0; release with FREE.
int *DrawScoringPartition(const GlobalParameters *params, int n);

// Removes the k worst trees: every tree is scored alone (EvaluateMLDecisionTree, in
// parallel), the k lowest of the descending order are released, the last tree
// moving into each freed slot, and "Effective ensemble size after pruning: %d" goes
// into the output file. "Show progress" above 1 prints "Evaluating tree %*d/%d for
// pruning" per tree.
void RemovekWorstMLMembers(GlobalParameters *params, MLRandomForestClassifier *forest,
                           double **data, int n_features, int L, int **in_index, const int *mask,
                           int **labels, int n, int k, int *n_labels);

// Sum of the trees' node counts.
int MLRFCountNodes(const MLRandomForestClassifier *forest);

// Releases every tree, the tree array and global_freqs.
void FreeMLRandomForest(MLRandomForestClassifier *forest);

// The records of the method table (multilabel/ml-method-family.h).
struct MLMethodFamily;
extern const MLMethodFamily kMLRandomForestMethods;
extern const MLMethodFamily kMLCrazyForestMethods;

// A set classified by a forest method goes through the trees a block of rows
// at a time (1, the default); 0 classifies it row by row (tests). The scores
// and labels are the same.
extern int ml_forest_classifies_rows_by_trees;
