// MLRS and MLRS-LC: multi-label classification by neighbourhood rough sets.
//
// The label distribution of a query's k nearest training instances is read
// through rough sets: a label at least a share beta of the neighbours carry is
// certainly relevant (1), one carried by at most a share 1 - beta certainly
// irrelevant (0), and a boundary label gets the correlation-weighted evidence of
// all neighbour labels, the correlations being smoothed label co-occurrence
// shares. Scores are normalised and compared with a threshold calibrated on the
// training set. MLRS-LC clusters the label vectors and keeps one correlation
// matrix per cluster, each cluster judging with its own neighbours.
// Reference: Yu, Pedrycz and Miao, "Multi-label classification by exploiting
// label correlations", Neurocomputing 137 (2014) and Information Sciences (2014).
#pragma once

struct GlobalParameters;

// The MLRS model (method 31): the first four words of MLClassifier.
struct MLRSClassifier {
  double **correlation;  // [L][L] co(a, b) / (count(b) + s), 1 on the diagonal
  int k;                 // "MLRS k" truncated
  double beta;           // "MLRS beta"
  double threshold;      // calibrated decision threshold
};

// The MLRS-LC model (method 32): the first six words of MLClassifier.
struct MLRSLCClassifier {
  double ***correlation;  // [n_clusters][L][L] per-cluster correlations
  int k;
  int n_clusters;  // min(n, L)
  int *partition;  // [n] label-space cluster of each training instance, -1 outside S
  double beta;
  double threshold;
};

// Trains MLRS: correlations from the instances S admits, then the threshold of
// 0.05 ... 0.95 that decides most (instance, label) pairs of the training set.
// "MLRS k" below 1 ends the run with status 6. The model owns correlation.
void TrainMLBasedOnNeighborhoodRoughSets(const GlobalParameters *params, MLRSClassifier *mlrs,
                                         int **labels, const int *n_labels, int L, int n,
                                         const int *S, double **data, int **index,
                                         const int *subspace, int n_features);

// Classifies x: L normalised scores, the labels scoring at least the threshold
// ascending, their number; sets both flags. When the neighbours carry no label
// the label distribution is 0. Only reads the model.
void MLRSClassify(const MLRSClassifier *mlrs, const double *x, double *out_scores, int L,
                  int **index, int *out_labels, int *out_count, bool *out_classification_flag,
                  bool *out_ranking_flag, double **data, int n, int n_features, const int *x_index,
                  const int *subspace, const int *S, int **labels, const int *n_labels);

// Releases correlation (status 4 when already released).
void MLRSFree(MLRSClassifier *mlrs, int L);

// Trains MLRS-LC: k-means of the label vectors that S admits into min(n, L)
// clusters, one correlation matrix per cluster, then the threshold calibrated
// on the admitted instances. "MLRS k" below 1 ends the run with status 6.
void TrainMLBasedOnNeighborhoodRoughSetsLocalCorrelation(const GlobalParameters *params,
                                                         MLRSLCClassifier *mlrslc, int **labels,
                                                         const int *n_labels, int L, int n,
                                                         const int *S, double **data, int **index,
                                                         const int *subspace, int n_features);

// Classifies x as MLRSClassify does, with the per-cluster verdicts combined by
// the clusters' shares of the neighbourhood.
void MLRSLCClassify(const MLRSLCClassifier *mlrslc, const double *x, double *out_scores, int L,
                    int **index, int *out_labels, int *out_count, bool *out_classification_flag,
                    bool *out_ranking_flag, double **data, int n, int n_features,
                    const int *x_index, const int *subspace, const int *S, int **labels,
                    const int *n_labels);

// Releases the per-cluster matrices and partition (status 4 when already released).
void MLRSLCFree(MLRSLCClassifier *mlrslc, int L);

// The records of the method table (multilabel/ml-method-family.h).
struct MLMethodFamily;
extern const MLMethodFamily kMLRSMethods;
extern const MLMethodFamily kMLRSLCMethods;
