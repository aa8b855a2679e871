// Stacked ML-kNN: two ML-kNN models in a row.
//
// The first layer is ML-kNN on the features. The second is ML-kNN whose
// features are the L label scores the first layer gives an instance; it is
// trained on the first layer's scores of the training set and decides the
// labels from the query's first-layer scores, so label correlations the first
// layer shows are used by the second.
#pragma once

#include "multilabel/mlknn.h"

struct GlobalParameters;

// The stacked model (method 34): nine words of MLClassifier.
struct StackedMLkNNClassifier {
  MLkNNClassifier layer1;  // ML-kNN on the features
  MLkNNClassifier layer2;  // ML-kNN on the first layer's training scores
  double **train_scores;   // [n][L] first-layer scores of the training instances
};

// Trains the first layer with k ("ML-kNN s" smoothing), classifies the training
// set with it (resubstitution, through the cache when given) and trains the
// second layer on those scores with k = "SML-kNN second layer k". The feature
// subspace and the per-label selection apply to the first layer only: the
// second layer's features are the L score columns. `create` allocates the
// layers' tables. The model owns the tables and train_scores until
// FreeStackedMLkNN.
void TrainStackedMLkNN(GlobalParameters *params, double **data, int n, int **labels, int *n_labels,
                       int L, int *S, int features, int **index, int **cache,
                       StackedMLkNNClassifier *model, int **label_selection, int k, bool create,
                       int *subspace);

// Classifies x: the first layer's scores become the second layer's query; the
// labels, their count and the scores written are the second layer's. Result 0.
int MultiLabelStackedkNearestNeighbors(const GlobalParameters *params, const double *x,
                                       double **data, int n, int **labels, const int *n_labels,
                                       int L, int *predicted, int *n_predicted, const int *S,
                                       double *scores, int features, const int *x_index,
                                       int **index, int **cache, int cache_row,
                                       const StackedMLkNNClassifier *model, int **label_selection,
                                       const int *subspace);

// Releases both layers (first layer first), then the n rows of train_scores.
void FreeStackedMLkNN(StackedMLkNNClassifier *model, int L, int n);

// The record of the method table (multilabel/ml-method-family.h).
struct MLMethodFamily;
extern const MLMethodFamily kStackedMLkNNMethods;
