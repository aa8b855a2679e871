// ML-kNN, the Bayesian multi-label k-nearest-neighbour method, and the multi-label
// neighbour search that the nearest-neighbour family, the labelset ensembles and
// the instance-selection searches share.
//
// Training data travel as parallel arrays: value rows `data` (dense rows of
// n_features values, or SparseRow value rows), `in_index` (SparseRow index rows,
// NULL for dense data), `labels` (ascending relevant labels of every instance) and
// `n_labels` (their counts). Optional inputs, each NULL (or -1) when absent:
//   S                selection vector, int[n]: 0 not selected, c >= 1 selected c times;
//   label_selection  per-label selection, int*[L] of int[n]: non-zero selects the
//                    instance for that label with weight |entry|;
//   ks               one k per label, int[L];
//   partition        cluster number of every training instance, with `cluster` the
//                    query's cluster;
//   subspace         feature mask, int[n_features]: each squared difference is
//                    multiplied by its entry (0 drops the feature);
//   cache            neighbour-order matrix, int*[n]: row r lists training instances
//                    in ascending distance from instance r, `row` the query's row.
#pragma once

struct GlobalParameters;

// The ML-kNN model: the first four words of MLClassifier for method 0.
struct MLkNNClassifier {
  int k;            // number of neighbours the tables were built for
  double *prior;    // [L] smoothed probability that label l is relevant
  double **post_0;  // [L][k + 1] P(j neighbours hold l | the instance lacks l)
  double **post_1;  // [L][k + 1] P(j neighbours hold l | the instance holds l)
};

// Stores k and allocates prior[L], post_0[L], post_1[L] and every row of k + 1
// doubles. Allocation failures end the run with status 4
// ("CreateMLkNNClassifier: mlknn->prior", ...).
void CreateMLkNNClassifier(MLkNNClassifier *mlknn, int L, int k);

// Releases prior, the 2L posterior rows and the two row arrays, leaving NULLs.
// A missing block ends the run with status 4, "Attempt to free NULL pointer".
void FreeMLkNN(MLkNNClassifier *mlknn, int L);

// Trains ML-kNN: creates the tables for k when `create` is set (callers that lay
// the tables out themselves pass false), then fills the prior and the posterior
// tables with s = "ML-kNN s". The posterior counts are taken over the k nearest
// *other* training instances of every training instance: an instance is never
// counted among its own neighbours, whether a neighbour cache is given or not.
void TrainMultiLabelkNearestNeighbors(const GlobalParameters *params, double **data, int n,
                                      int **labels, const int *n_labels, int L, const int *S,
                                      int n_features, int **in_index, int **cache,
                                      MLkNNClassifier *mlknn, int **label_selection, int k,
                                      bool create, const int *subspace);

// prior[l] = (s + weighted count of instances holding l) / (2s + weighted count of
// all instances); the per-label selection takes precedence over S.
void ComputePriorProbabilities(const GlobalParameters *params, double *prior, int n, const int *S,
                               int **label_selection, const int *n_labels, int **labels, int L);

// Fills post_0 and post_1 (rows of k + 1 entries, or max(ks) + 1 with ks).
// A per-label selection together with S ends the run with status 9; the
// same-neighbours form with a partition ends it with status 1.
void ComputePosteriorProbabilities(const GlobalParameters *params, double **data, int n,
                                   int **labels, const int *n_labels, int k, double s, int L,
                                   const int *S, int n_features, int **in_index, double **post_0,
                                   double **post_1, int **cache, int **label_selection,
                                   const int *ks, const int *partition, int cluster,
                                   const int *subspace);

// Classifies x (value row, index row x_index or NULL) with the model: writes the
// relevant labels in ascending order into out_labels[L], their number into
// *out_count and one score per label into scores[L] (normalised by their sum when
// it is at least 1e-4). With ks, max(ks) is written into mlknn->k, so callers pass
// a private copy of the record. A subspace with a per-label selection ends the run
// with status 1, "Subspace for partial instance selection".
void MultiLabelkNearestNeighbors(const GlobalParameters *params, const double *x, double **data,
                                 int n, int **labels, const int *n_labels, int L, int *out_labels,
                                 int *out_count, const int *S, double *scores, int n_features,
                                 const int *x_index, int **in_index, int **cache, int row,
                                 MLkNNClassifier *mlknn, int **label_selection, const int *ks,
                                 const int *partition, int cluster, const int *subspace);

// Writes the k nearest admissible training instances of x into out[k], nearest
// first, -1 in unfilled slots; equal distances keep ascending instance order.
// The query is not left out: use the training search inside this file for that.
void GetkNeighborsForML(const double *x, double **data, int n, int **in_index, int n_features,
                        const int *x_index, int k, int *out, const int *S, int **cache, int row,
                        bool local_k, int **label_selection, int L, const int *partition,
                        int cluster, const int *subspace);

// One neighbour list per label: out[l] holds ks[l] entries (k without ks), nearest
// first, -1 where unfilled; an instance fills |label_selection[l][i]| slots of l.
void GetkNeighborsForMLWithSelectionPerLabel(const double *x, double **data, int n,
                                             int **in_index, int n_features, const int *x_index,
                                             int k, int **out, int L, int **cache, int row,
                                             int **label_selection, const int *ks,
                                             const int *subspace);

// True when matrix[r][index] is 0 for every r in [0, rows) (true for rows < 1).
bool NullColumn(int **matrix, int rows, int index);

// The record of the method table (multilabel/ml-method-family.h).
struct MLMethodFamily;
extern const MLMethodFamily kMLkNNMethods;
