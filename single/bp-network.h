// Feed-forward network with one hidden layer trained by back-propagation, and the
// single-label learner "MLP" built on it.
//
// Training draws rows by their weights, accumulates the weight changes of an epoch
// (learning rate eta, weight decay lambda, and a flat-spot term added to every
// transfer derivative, after Fahlman) and applies them once per epoch with momentum
// alpha (Rumelhart, Hinton and Williams, "Learning representations by
// back-propagating errors", Nature 323, 1986). There is no bias unit: the last
// hidden unit always outputs 0.0, so the default "Nodes" 100 (stored as 101)
// computes 100 hidden units.
#pragma once

struct GlobalParameters;

// The network record, allocated by its trainer and kept in the model slot of an MLP.
// The number of outputs is not stored: every operation that walks ho receives it.
struct NetworkClassifier {
  int n_hidden;      // hidden units, the constant-zero last one included
  int n_inputs;      // inputs (features) covered by the weights and subspace
  double *subspace;  // n_inputs input scales: 1.0 used, 0.0 masked out
  double *sample;    // per-training-row weights; a row is drawn in proportion to its own
  double **ih;       // n_hidden rows of n_inputs: input-to-hidden weights
  double **ho;       // n_outputs rows of n_hidden: hidden-to-output weights
  int constant_input;  // 1: input n_inputs - 1 is 1.0 for every row, not read from it
};

// Allocates subspace (every entry 1.0) and sample (not set); when allocate_weights is
// true also ih (n_hidden x n_inputs) and ho (n_outputs x n_hidden) and sets n_hidden,
// else sets ih and ho to NULL. The network's n_inputs becomes inputs_override when it
// is above 0, else n_inputs; the input-sized arrays cover the larger of the two, so
// no operation reads past them. Fewer than one hidden unit ends the run with status 6.
void AllocateClassifier(const GlobalParameters *options, NetworkClassifier *classifier,
                        int n_inputs, int n_hidden, bool allocate_weights, int n_samples,
                        int n_outputs, int inputs_override);

// When init_weights is true draws every weight, ih row by row and then ho row by row:
// with "Initial weight" d of -1.0 an Exponential draw each, otherwise u * 2d - d with
// d replaced by sqrt(3) / n_inputs when it is at most 1e-4. Always sets the first
// n_samples row weights to 1.0 and the first n_inputs input scales to 1.0 (or to a
// random 0/1 mask when the keyless random_input_mask is 1).
void GenerateNewClassifier(const GlobalParameters *options, NetworkClassifier *network,
                           bool init_weights, int n_samples, int n_inputs, int n_outputs);

// Forward pass: fills out (n_outputs doubles) with the output-unit values and returns
// the index of the first largest (0 when n_outputs is 1 or less). x_index is the
// SparseRow index row of a sparse x, NULL for a dense x.
int NetworkActualOutput(const GlobalParameters *options, const NetworkClassifier *network,
                        const double *x, double *out, int n_outputs, const int *x_index);

// Trains ih and ho in place for `epochs` epochs of `epoch_size` presentations on rows
// (the weights are fixed within an epoch, so each epoch is computed as one batch of
// BLAS matrix products)
// (n rows) with targets (n rows of n_outputs values). When index_rows is given the
// rows are SparseRow value rows and are expanded into dense work rows through their
// index rows, so neither mode reads past a value row; `sparse` therefore only
// documents the caller's form. No rows, no epochs or no presentations train nothing.
void BP(const GlobalParameters *options, NetworkClassifier *network, bool sparse, int epochs,
        int epoch_size, double **rows, int n, double **targets, int n_inputs, int n_outputs,
        int **index_rows);

// Resizes the hidden layer to new_n_hidden units, keeping existing weights; new ih
// rows are not initialised. Dropped ih rows are released.
void ReallocateNetwork(NetworkClassifier *classifier, int new_n_hidden, int n_outputs);

// Releases ih and ho (when ih is not NULL), then sample and subspace; not the record.
// A NULL array or row ends the run with status 4, "Attempt to free NULL pointer".
void FreeClassifier(const GlobalParameters *options, NetworkClassifier *network, int n_outputs);

// Creates, initialises and trains an MLP with "Nodes" hidden units on the instances
// whose subset entry is not 0 (all when subset is NULL); a feature whose mask entry is
// 0 never influences training or outputs. The network has one input more than the
// features, constant 1.0 (constant_input): without it every hidden unit passes
// through the origin, and on centred data a rare class could not be told from the
// others near it. Returns the new network; the caller releases it with
// FreeClassifier and then frees the record.
NetworkClassifier *TrainMultiLayerPerceptron(const GlobalParameters *options, double **data, int n,
                                             int n_classes, int n_features, const int *labels,
                                             const int *features, const int *subset,
                                             int **index_rows);

// Margin of the true class: its output minus the best other output when it is
// predicted, else its output minus the predicted class's output (0 or negative).
double MLPMargin(const GlobalParameters *options, const NetworkClassifier *network, const double *x,
                 int n_classes, int true_class, const int *x_index);

// The record of "MLP" in the learner table (single/learner-family.h).
struct LearnerFamily;
extern const LearnerFamily kMLPLearners;
