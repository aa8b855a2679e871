// Cross-validated k for the k-NN family: every k from "Minimum k" to "Maximum k"
// is tried on the same stratified folds of the training set, and the k with the
// best "Cross-validation performance measure" is written into "k-NN k".
#pragma once

struct GlobalParameters;

// Which vote the folds validate with.
enum KSearchVariant {
  kSearchKNN,         // k-NN votes (the sorted nearest list)
  kSearchReverseKNN,  // reverse k-NN votes (covering radii per fold)
};

// The shared search. Works on its own copy of the row-pointer, label, index-row
// and instance-mask arrays (the caller's dataset keeps its order). Sets
// options->k_nn_k to the best k; when no k was tried, or none scored, the
// configured k is kept. With "Show progress" >= 2 prints "<measure>: %lf\tk = %d\n"
// per k on standard output; with "Show progress" >= 1 writes
// "Best k: %d (from cross-validation)\n" to the output file. Fatal: measures auPRC,
// PrecisionMacro and F1Macro (status 1, "Metric for cross-validation of
// parameters"), the two-class measures without two classes (status 6, "Two-class
// measure for multi-class problem"), both after the first k's folds; undersampling
// of sparse data (status 1); for the reverse k-NN the measures Margin and auROC
// (status 1, "Margin or AUC for CV k for ReversekNN").
void CrossValidateKGeneric(GlobalParameters *options, double **rows, int n, const int *labels,
                           const int *mask, int features, int classes, int positive_class,
                           const int *instance_mask, int **index, KSearchVariant variant);

// The k-NN search (learner id 1): CrossValidateKGeneric with k-NN votes.
void CrossValidatedParameterskNN(GlobalParameters *options, double **rows, int n, const int *labels,
                                 const int *mask, int features, int classes, int positive_class,
                                 const int *instance_mask, int **index);

// Runs the k-NN search on a copy of "k-NN k" and returns the chosen k, leaving the
// option unchanged. Index rows given: status 1, "Sparse format for cross-validated k".
int ObtainkCrossValidation(GlobalParameters *options, const int *instance_mask, double **rows,
                           int n, const int *labels, int features, int classes, int **index,
                           const int *mask);
