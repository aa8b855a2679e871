// The multi-label networks ML-BASICBP (method 14) and BP-MLL (method 15), both
// on dense rows only (the method interface hands them dense copies of sparse data).
//
// ML-BASICBP is one back-propagation network of the single-label layer
// (single/bp-network.h) with one output per label, trained on 0/1 label targets;
// a label is predicted when its output exceeds 0.5. That network has no bias unit
// (its last hidden unit outputs 0), so over features centred on 0 every output
// is an odd function of the input and no label's base rate can be learnt: on
// yeast it predicted about seven of fourteen labels and did worse than predicting
// none. ML-BASICBP therefore feeds the network one more input that is always 1.0,
// which gives the hidden units the bias the outputs need.
//
// BP-MLL (Zhang and Zhou, "Multilabel neural networks with applications to
// functional genomics and text categorization", IEEE TKDE 18(10), 2006) is a
// one-hidden-layer tanh network trained by back-propagation of the pairwise
// ranking loss E = 1 / (|Y| |Y'|) sum over k in Y, l in Y' of exp(-(c_k - c_l)),
// which pushes every relevant label's output above every irrelevant one's. A
// linear threshold function of the outputs, fitted by least squares to each
// training instance's optimum threshold (multilabel/ml-threshold.h), decides the
// predicted labels.
//
// The inner loops over instances, hidden units and labels are BLAS matrix products
// (GSL's CBLAS interface, served by OpenBLAS): weight matrices are flat row-major
// blocks (core/matrix.h, AllocateFlatScalarMatrix) and the draws of one epoch,
// whose weights stay fixed until the epoch ends, form one batch.
#pragma once

struct GlobalParameters;

// The ML-BASICBP model (the leading words of MLClassifier for method 14); every
// value but the weights is copied from the options when training ends.
struct MLBasicBPClassifier {
  int nodes;                  // hidden units, the last always 0 ("Nodes" + 1)
  int transfer_hidden;        // "Transfer hidden"
  int transfer_output;        // "Transfer output"
  double **ih;                // nodes rows of n_features: input-to-hidden (flat)
  double **ho;                // L rows of nodes: hidden-to-output (flat)
  double a, b;                // "A", "B": scale and slope of the hidden transfer
  double a_output, b_output;  // "A output", "B output"
};

// The BP-MLL model (the leading words of MLClassifier for method 15).
struct BPMLLClassifier {
  int n_hidden;   // H
  double **w_ho;  // H + 1 rows of L: hidden-to-output, row H the output biases (flat)
  double **w_ih;  // F + 1 rows of H: input-to-hidden, row F the hidden biases (flat)
  double *w_t;    // L + 1: threshold t = w_t[L] + sum_l w_t[l] output_l
};

// Trains ML-BASICBP on the instances S selects (each once; all when NULL) with
// "Nodes", "Number of epochs", "Epoch size" and the other options of the
// single-label network; mask: feature mask (0/1 input scales) or NULL.
void TrainMLBasicBP(const GlobalParameters *params, MLBasicBPClassifier *model, double **rows,
                    int n, int L, int n_features, int **labels, const int *n_labels,
                    const int *mask, const int *S);

// Outputs of the network for the dense row x as scores (not normalised; with a
// Linear output transfer they may leave [0, 1]) and the labels whose score is
// strictly above 0.5, ascending; sets both flags.
void MLBasciBPClassifyInstance(const MLBasicBPClassifier *model, const double *x, double *scores,
                               int *predicted, int *n_predicted, int n_features, int L,
                               const int *mask, bool *classification, bool *ranking);

// Releases ih and ho.
void FreeMLBasicBP(MLBasicBPClassifier *model, int L);

// Trains BP-MLL: H = (int)(h F) hidden units when h = "BP-MLL hidden nodes" is
// below 2, else (int)h; weights uniform in +-"Initial weight" (w_ih row by row,
// then w_ho); "Number of epochs" epochs of "Epoch size" random draws among the
// instances S selects, with learning rate "Alpha" (the record's alpha_2). Then
// w_t is fitted over all n instances when L + 1 < n, else every entry is 0.5. A
// feature subspace ends the run with status 1, "Subspace for BP-MLL".
void TrainBPMLL(const GlobalParameters *params, BPMLLClassifier *model, double **rows, int n, int L,
                int n_features, int **labels, const int *n_labels, const int *subspace,
                const int *S);

// The outputs (tanh, in [-1, 1]) into scores[L] and the labels whose output is at
// least the threshold t (clamped to [-0.9999, 0.9999]), ascending; sets both flags
// and returns t. mask: feature mask or NULL.
double BPMLLClassifyInstance(const BPMLLClassifier *model, const double *x, double *scores,
                             int *predicted, int *n_predicted, int n_features, int L,
                             const int *mask, bool *classification, bool *ranking);

// The L outputs and H hidden values of x (mask: feature mask or NULL); returns H.
int GetBPMLLPOutput(const BPMLLClassifier *model, int L, const int *mask, const double *x,
                    int n_features, double *outputs, double *hidden);

// Fits model->w_t (allocated by the caller, L + 1) over the n instances by least
// squares on their outputs and optimum thresholds.
void GetThresholdWeights(BPMLLClassifier *model, double **rows, int n, int **labels,
                         const int *n_labels, int L, int n_features, const int *mask);

// Trains the weights for `epochs` epochs on the s rows with targets (+1 relevant,
// -1 irrelevant) and label counts; a draw with no relevant or no irrelevant label
// changes nothing but still counts.
void BackPropForBPMLL(const GlobalParameters *params, BPMLLClassifier *model, int epochs,
                      double **rows, int s, double **targets, int n_features, int L,
                      const int *label_counts);

// Releases w_ih, w_ho and w_t.
void FreeBPMLL(BPMLLClassifier *model, int n_features);

// Removes from a row-major matrix (*rows x columns) every row equal (each column
// within 1e-6) to an earlier row, together with its vector entry: the last row and
// entry take its place and *rows goes down by one.
void RemoveRepeatedLinesWithVector(double *matrix, double *vector, int *rows, int columns);

// The record of the method table (multilabel/ml-method-family.h) for ML-BASICBP
// and BP-MLL: sparse training rows and instances reach them as dense copies.
struct MLMethodFamily;
extern const MLMethodFamily kMLNetworkMethods;
