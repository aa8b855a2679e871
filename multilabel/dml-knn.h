// DML-kNN: ML-kNN by matching neighbourhood label counts.
//
// Training keeps, for every training instance, how many of its k nearest other
// training instances hold each label. A query's own count vector c is compared
// with the stored ones: a training instance matches when every label's count is
// within delta of c; a match whose count on label l equals c[l] votes for l
// (A[l]) when it holds l and against it (B[l]) otherwise. Label l is predicted
// when (A + s) / (C + sL) prior > (B + s) / (C' + sL) (1 - prior).
// Reference: Younes, Abdallah and Denoeux, "Multi-label classification algorithm
// derived from k-nearest neighbor rule with label dependencies", EUSIPCO 2008.
#pragma once

struct GlobalParameters;

// The DML-kNN model (method 35): the first five words of MLClassifier.
struct DMLkNNClassifier {
  int k;            // number of neighbours
  int **counts;     // [n][L] neighbours of training instance i holding label l
  double *prior;    // [L] smoothed prior of each label
  double *C;        // [L] (selection-weighted) training instances holding the label
  double *Cprimer;  // [L] (selection-weighted) training instances lacking it
};

// Sets k and allocates prior, C, Cprimer (double[L]) and counts (n x L).
void CreateDMLkNNClassifier(DMLkNNClassifier *dmlknn, int L, int k, int n);

// Trains DML-kNN with k neighbours ("ML-kNN s" smooths the prior); allocates the
// record first when `create` is set. Each instance's counts are taken over its k
// nearest *other* kept training instances (the instance never counts itself, with
// or without a cache), so training counts look like those of a new query. A
// per-label selection ends the run with status 1, "Partial instance selection
// for DML-kNN".
void TrainDMultiLabelkNearestNeighbors(const GlobalParameters *params, double **data, int n,
                                       int **labels, const int *n_labels, int L, const int *S,
                                       int features, int **index, int **cache,
                                       DMLkNNClassifier *dmlknn, int **label_selection, int k,
                                       bool create, const int *subspace);

// Classifies x: relevant labels ascending in predicted, their number in
// *n_predicted, the L scores p1 / (p0 + p1) normalised by their sum in scores.
// The neighbours come from row cache_row of the cache when both are given (a
// training instance classified leave-one-out), else from a distance search.
// "DML-kNN delta" is the match tolerance. A per-label selection ends the run with
// status 1, "Partial instance selection for DML-kNN".
int DMultiLabelkNearestNeighbors(const GlobalParameters *params, const double *x, double **data,
                                 int n, int **labels, const int *n_labels, int L, int *predicted,
                                 int *n_predicted, const int *S, double *scores, int features,
                                 const int *x_index, int **index, int **cache, int cache_row,
                                 const DMLkNNClassifier *dmlknn, int **label_selection,
                                 const int *subspace);

// Frees prior, C, Cprimer and the n count rows (status 4 when already freed).
void FreeDMLkNN(DMLkNNClassifier *dmlknn, int n);

// The record of the method table (multilabel/ml-method-family.h).
struct MLMethodFamily;
extern const MLMethodFamily kDMLkNNMethods;
