// ML-ksNN: ML-kNN with one k per label.
//
// The model keeps ML-kNN's prior and posterior tables, but label l's neighbour
// counts are taken over its own k, ks[l]: a query counts, for label l, the holders
// of l among its ks[l] nearest training instances. Training chooses the k's with
// the per-label k search of multilabel/mlksnn-search.h (unless the caller gives
// them) and then fills the tables through ML-kNN's own training functions, so the
// tables mean exactly what ML-kNN's mean.
//
// The locally adaptive methods reuse the record as their per-cluster model: they
// lay out a record of their own (ks, prior, post_0, post_1 and max_k), train it with
// TrainMultiLabelKsNearestNeighbors(..., create = false) and classify with
// MLksNNClassifyInstance.
#pragma once

struct GlobalParameters;
struct MLMethodFamily;

// The family record of the method table: ML-ksNN (method 4).
extern const MLMethodFamily kMLksNNMethods;

// The ML-ksNN model: the first five words of MLClassifier for method 4.
struct MLksNNClassifier {
  int *ks;          // [L] the k of each label; -1 = not chosen yet
  double *prior;    // [L] smoothed probability that label l is relevant
  double **post_0;  // [L][max_k + 1] P(j neighbours hold l | the instance lacks l)
  double **post_1;  // [L][max_k + 1] P(j neighbours hold l | the instance holds l)
  int max_k;        // the largest k the posterior rows have room for
};

// Allocates the record for L labels: ks (copied from initial_ks, or all -1 when it
// is NULL), prior, and posterior rows of "ML-k'sNN maximum k" + 1 entries (max_k).
// When "ML-k'sNN minimum k" is negative both bounds are first turned into absolute
// values around the k that cross-validation of ML-kNN gives (kcv): minimum kcv + m
// (at least 1), maximum kcv + x raised by what the minimum lost below 0, both at
// most n. The new bounds are written back into *params, where later models of the
// run find them, and reported as "Interval for multiple k's adjusted to [a, b]" on
// standard output and in the output file. The cross-validation works on a private
// copy of the options: "ML-kNN k" of *params is never touched. Allocation failures
// end the run with status 4 ("CreateMLksNNClassifier: mlksnn->prior", ..., and
// "main: ks").
void CreateMLksNNClassifier(GlobalParameters *params, MLksNNClassifier *model, int L,
                            const int *initial_ks, double **data, int n, int *n_labels,
                            int **labels, int features, int **index);

// Releases ks, prior, every posterior row and the two row arrays, leaving NULLs. A
// missing block ends the run with status 4, "Attempt to free NULL pointer".
void FreeMLksNN(MLksNNClassifier *model, int L);

// Trains the model on the n training instances (dense rows, or SparseRow value
// rows with their index rows; S: selection vector or NULL; cache: neighbour-order
// matrix of these instances or NULL; label_selection: per-label selection or NULL).
// With `create` the record is first allocated by CreateMLksNNClassifier from
// initial_ks; otherwise the caller's record is used as it stands. When the first
// k is -1 the per-label k search (GetKPerLabel) fills every k; a vector whose first
// entry is set is used unchanged, and a negative k in it then ends the run with
// status 6. The posterior rows grow when a k exceeds max_k. Then ML-kNN's prior
// and posterior tables are filled, each label counted over its own k.
void TrainMultiLabelKsNearestNeighbors(GlobalParameters *params, double **data, int n,
                                       int **labels, int *n_labels, int L, int *S, int features,
                                       int **index, int **cache, MLksNNClassifier *model,
                                       int **label_selection, const int *initial_ks,
                                       bool create);

// Classifies x (value row, index row x_index or NULL) with a trained model: the
// max(ks) nearest training instances are found (row `row` of the cache when one is
// given), label l counts its holders among the first ks[l] of them and is predicted
// when prior x post_1 > (1 - prior) x post_0 at that count. Writes the labels in
// ascending order into predicted[L], their number into *n_predicted and one score
// per label into scores[L] (normalised as ML-kNN does). Reads the model only, so
// many threads may classify with one model at once.
void MLksNNClassifyInstance(const GlobalParameters *params, const double *x, double **train_data,
                            int n_train, int **train_labels, const int *train_n_labels, int L,
                            int *predicted, int *n_predicted, const int *S, double *scores,
                            int features, const int *x_index, int **train_index, int **cache,
                            int row, const MLksNNClassifier *model, int **label_selection);
