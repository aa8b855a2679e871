// FV-kNN: kNN voting with fuzzy label votes of the training instances.
//
// Training gives every training instance a vote per label: 0.51 when it holds
// the label plus 0.49 times the fraction of its k neighbours holding it, so a
// vote is above 0.5 exactly when the instance holds the label. A query takes,
// per label, the largest vote among its k nearest neighbours weighted by
// (d_ref - d_j) / (d_ref - d_1), d_ref the distance of the (k + 1)-th neighbour,
// and predicts the labels whose weighted vote is above 0.5.
#pragma once

struct GlobalParameters;

// The FV-kNN model (method 46): the first two words of MLClassifier.
struct FVkNNClassifier {
  int k;           // number of neighbours, "ML-kNN k"
  double **votes;  // [n][L] fuzzy label votes of the training instances
};

// Fills k and votes from the n training instances (the selection restricts who
// can be a neighbour; every instance gets votes). An instance without any
// neighbour votes its own labels only (0.51). A per-label selection ends the run
// with status 1, "Partial instance selection for FV-kNN". The model owns votes.
void TrainFVkNN(FVkNNClassifier *model, const GlobalParameters *params, double **data, int n,
                int **labels, const int *n_labels, int L, int **cache, const int *S,
                int **label_selection, const int *subspace, int **index, int features);

// Classifies x: scores (normalised after the decision), labels whose weighted
// vote is strictly above 0.5 ascending in predicted, their number in
// *n_predicted. With fewer than two neighbours found there is no weighted vote:
// nothing is predicted and every score is 0. A per-label selection ends the run
// with status 1, "Partial instance selection for FV-kNN"; a neighbour cache with
// status 1, "Neighbors cache for FV-kNN".
void FVkNNClassify(const FVkNNClassifier *model, const double *x, double **data, int n, int **index,
                   const int *x_index, int features, const int *S, int **label_selection,
                   int **cache, int L, const int *subspace, double *scores, int *n_predicted,
                   int *predicted);

// Releases the n rows of votes (status 4 when already released).
void FreeFVkNN(FVkNNClassifier *model, int n);

// The record of the method table (multilabel/ml-method-family.h).
struct MLMethodFamily;
extern const MLMethodFamily kFVkNNMethods;
