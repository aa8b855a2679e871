// Extreme learning machine (learner "ELM") and the Moore-Penrose pseudo-inverse.
//
// An ELM is a one-hidden-layer network whose input weights and biases are drawn
// once at random and never trained; only the linear output weights are solved, in
// one step, as the least-squares solution beta = H+ T, where H is the hidden-layer
// output matrix of the training instances, H+ its Moore-Penrose pseudo-inverse and
// T the +1/-1 class targets (Huang, Zhu and Siew, "Extreme learning machine: theory
// and applications", Neurocomputing 70, 2006). The pseudo-inverse is computed from
// the singular value decomposition, H+ = V S+ U^T, with singular values at or below
// rcond times the largest one treated as zero.
#pragma once

#include <gsl/gsl_matrix.h>
#include <gsl/gsl_vector.h>

struct GlobalParameters;

// The trained model of an ELM. The single-learner interface allocates the record;
// CreateAndInitializeELM fills it and DestroyELM releases its arrays.
struct ELMModel {
  int n_hidden;    // number of hidden nodes ("ELM Hidden nodes")
  double **ih_w;   // n_hidden rows of n_features + 1; the last entry is the bias
  double **ho_w;   // n_classes rows of n_hidden: output weights, row c feeds class c
  int activation;  // transfer type of the hidden nodes ("ELM Transfer function")
  double A;        // amplitude of the hidden transfer ("ELM A")
  double B;        // slope of the hidden transfer ("ELM B")
};

// Checks that the inputs are standardised (option "Typify"; otherwise the run ends
// with status 6, "ELM must work with normalized inputs", before anything is
// allocated), sets the sizes and transfer settings of *elm from the options,
// allocates ih_w and ho_w and fills both with uniform draws in [-1, 1): first every
// entry of ih_w row by row (bias last), then every entry of ho_w. The ho_w draws are
// overwritten by training but still advance the process-wide generator.
void CreateAndInitializeELM(const GlobalParameters *options, ELMModel *elm, int n_features,
                            int n_classes);

// Solves ho_w from the instances whose subset entry is not 0 (all when subset is
// NULL). Features whose mask entry is 0 contribute nothing to any hidden node.
// index_rows holds the SparseRow index rows of sparse data, NULL for dense rows.
// No selected instance, or no hidden node, would hand GSL a zero-sized matrix: the
// run ends with status 6 before GSL is called.
void TrainELM(ELMModel *elm, double **data, const int *labels, int n, int n_features, int n_classes,
              const int *subset, const int *features, int **index_rows);

// Returns the class with the largest linear score (the first one on ties, 0 when
// n_classes is 1 or less) and copies the raw scores into out when it is not NULL.
// The scores are not probabilities: they may be negative or above 1.
int ELMPredictClass(const ELMModel *elm, const double *x, int n_features, int n_classes,
                    const int *features, double *out, const int *x_index);

// Margin of the true class: its score minus the best other score when it is
// predicted, else its score minus the predicted class's score (0 or negative).
double ELMMargin(const ELMModel *elm, const double *x, int n_features, int n_classes,
                 const int *features, int true_class, const int *x_index);

// Releases ih_w and ho_w (not the record); a NULL row or array ends the run with
// status 4, "Attempt to free NULL pointer".
void DestroyELM(ELMModel *elm, int n_classes);

// Returns a new size2 x size1 GSL matrix holding the pseudo-inverse of A; the caller
// releases it with gsl_matrix_free. A is left unchanged (the decomposition works on
// a copy). A zero dimension ends the run with status 6, a NaN or infinite element
// with status 8, both before GSL is called.
gsl_matrix *moore_penrose_pinv(const gsl_matrix *A, double rcond);

// Writes the cols x rows pseudo-inverse of the rows x cols row-pointer matrix A into
// A_inv (cols rows of rows doubles, allocated by the caller), with rcond 1e-15.
// rows or cols below 1 ends the run with status 6.
void MoorePenroseGeneralizedInverse(double **A, double **A_inv, int rows, int cols);

// 1 when no element is NaN (also for an empty matrix or vector), else 0.
int GSLCheckMatrix(const gsl_matrix *m);
int GSLCheckVector(const gsl_vector *v);

// The record of "ELM" in the learner table (single/learner-family.h).
struct LearnerFamily;
extern const LearnerFamily kELMLearners;
