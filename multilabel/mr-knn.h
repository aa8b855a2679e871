// Mr.KNN: multi-label kNN with fuzzy label memberships as votes.
//
// A label-wise fuzzy c-means gives every training instance a membership in each
// label it holds (its inverse Minkowski distances to the centroids of its own
// labels, normalised to sum 1). A query's neighbours vote for each label with
// their membership times exp(-d), d the Minkowski distance of exponent f; a label
// is predicted when its normalised vote exceeds a threshold chosen by
// example-based F1 on the training set. Optionally k and f are chosen from a
// grid of 32 pairs by the average voting margin.
// Reference: Lin and Chen, "Mr.KNN: soft relevance for multi-label
// classification", CIKM 2010.
#pragma once

struct GlobalParameters;

// The Mr.KNN model (method 36): the first four words of MLClassifier.
struct MrKNNClassifier {
  int k;                 // number of neighbours
  double f;              // exponent of the Minkowski distance
  double threshold;      // a label is predicted when its score is strictly above it
  double **memberships;  // [L][n] membership of training instance i in label l
};

// Fills memberships (L x n, caller-allocated) by `iterations` rounds of the
// label-wise fuzzy c-means (fuzzifier 2, Minkowski exponent f). Centroids start
// as the means of the selected instances holding each label. With iterations of
// 0 or less every membership is set to 0.
void MultiLabelFuzzyCMeans(double **data, int n, int **labels, const int *n_labels, int L,
                           int features, double f, double **memberships, const int *S,
                           int iterations, const int *subspace, int **index);

// Trains Mr.KNN: memberships, k and f (from "ML-kNN k" and "Mr.KNN f", or the
// grid with "Cross-validate hyper-parameters"), and the threshold. "k-Means
// maximum iterations" below 1 ends the run with status 6. The grid is
// deterministic: on equal average margins the earlier grid pair wins, whatever
// the thread count. With "Mr.KNN loo" the training instance is left out of its
// own neighbours both in the grid and in the threshold choice. The model owns
// memberships until FreeMrKNN.
void TrainMrKNN(const GlobalParameters *params, MrKNNClassifier *model, double **data, int n,
                int **labels, const int *n_labels, int **index, int L, const int *S,
                const int *subspace, int features, int **cache);

// Classifies x: scores (normalised exp(-d)-weighted memberships of the k
// neighbours, stopping at the first missing one), labels strictly above the
// threshold ascending in predicted, their number in *n_predicted. The cache is
// used only with a valid row (cache_row >= 0); otherwise the neighbours are
// searched by distance.
void MrKNNClassify(const MrKNNClassifier *model, const double *x, const int *x_index, double **data,
                   int n, int **index, int L, const int *S, const int *subspace, int features,
                   int **cache, int cache_row, double *scores, int *predicted, int *n_predicted);

// Releases the L rows of memberships (status 4 when already released).
void FreeMrKNN(MrKNNClassifier *model, int L);

// The record of the method table (multilabel/ml-method-family.h).
struct MLMethodFamily;
extern const MLMethodFamily kMrKNNMethods;
