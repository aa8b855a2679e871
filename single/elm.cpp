// Extreme learning machine and the Moore-Penrose pseudo-inverse (see elm.h).
//
// Known results: the pseudo-inverse of the 1 x 1 matrix (4) is (0.25); that of a
// zero matrix is a zero matrix of the transposed shape (the tolerance is then 0 and
// no singular value lies above it); for any A, A A+ A = A and A+ A A+ = A+.
#include "single/elm.h"

#include <gsl/gsl_blas.h>
#include <gsl/gsl_linalg.h>

#include <cmath>

#include "core/error.h"
#include "core/gsl-bridge.h"
#include "core/matrix.h"
#include "core/parameters.h"
#include "core/random.h"
#include "core/vector.h"
#include "single/learner-family.h"

namespace {

// The relative tolerance of MoorePenroseGeneralizedInverse: singular values below
// this share of the largest one are rounding noise of a rank-deficient matrix.
constexpr double kPseudoInverseRcond = 1e-15;

// Fills hidden[0 .. n_hidden-1] with the hidden-node outputs of instance x. Sparse
// feature numbers outside 1 .. n_features are passed over, so a malformed index row
// never reads past a weight row.
void ComputeHiddenOutputs(const ELMModel *elm, const double *x, int n_features, const int *features,
                          const int *x_index, double *hidden) {
  for (int i = 0; i < elm->n_hidden; i++) {
    const double *w = elm->ih_w[i];
    double net = w[n_features];
    if (x_index == nullptr) {
      for (int f = 0; f < n_features; f++) {
        double term = w[f] * x[f];
        if (features != nullptr) {
          if (features[f] == 0) continue;
          term *= static_cast<double>(features[f]);
        }
        net += term;
      }
    } else {
      for (int k = 1; x_index[k] != -1; k++) {
        const int f = x_index[k] - 1;
        if (f < 0 || f >= n_features) continue;
        double term = w[f] * x[k];
        if (features != nullptr) {
          if (features[f] == 0) continue;
          term *= static_cast<double>(features[f]);
        }
        net += term;
      }
    }
    hidden[i] = TransferFunction(elm->activation, net, elm->A, elm->B);
  }
}

// Class scores of x: score[c] = sum over the nodes of ho_w[c][i] * hidden[i].
void ComputeScores(const ELMModel *elm, const double *x, int n_features, int n_classes,
                   const int *features, const int *x_index, double *scores) {
  double *hidden;
  ALLOCATE(hidden, elm->n_hidden);
  ComputeHiddenOutputs(elm, x, n_features, features, x_index, hidden);
  for (int c = 0; c < n_classes; c++) {
    double s = 0.0;
    for (int i = 0; i < elm->n_hidden; i++) s += elm->ho_w[c][i] * hidden[i];
    scores[c] = s;
  }
  FREE(hidden);
}

// Index of the first largest score; 0 when there are fewer than two classes.
int FirstLargest(const double *scores, int n_classes) {
  int best = 0;
  for (int c = 1; c < n_classes; c++)
    if (scores[c] > scores[best]) best = c;
  return best;
}

// 1 when every element is finite.
bool AllFinite(const gsl_matrix *m) {
  for (size_t i = 0; i < m->size1; i++)
    for (size_t j = 0; j < m->size2; j++)
      if (!std::isfinite(gsl_matrix_get(m, i, j))) return false;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Moore-Penrose pseudo-inverse
// ---------------------------------------------------------------------------

gsl_matrix *moore_penrose_pinv(const gsl_matrix *A, double rcond) {
  if (A->size1 == 0 || A->size2 == 0)
    OnErrorExit(kInvalidArguments, "Pseudo-inverse of a matrix without rows or columns");
  if (!AllFinite(A))
    OnErrorExit(kNumericalError, "Pseudo-inverse of a matrix with NaN or infinite values");

  // The one-sided decomposition needs at least as many rows as columns, so a wide
  // matrix is decomposed through its transpose.
  const bool transposed = A->size1 < A->size2;
  const size_t m = transposed ? A->size2 : A->size1;
  const size_t n = transposed ? A->size1 : A->size2;
  gsl_matrix *U = gsl_matrix_alloc(m, n);
  if (transposed)
    gsl_matrix_transpose_memcpy(U, A);
  else
    gsl_matrix_memcpy(U, A);

  gsl_matrix *V = gsl_matrix_alloc(n, n);
  gsl_vector *S = gsl_vector_alloc(n);
  gsl_vector *work = gsl_vector_alloc(n);
  gsl_linalg_SV_decomp(U, V, S, work);
  gsl_vector_free(work);

  // A+ = V S+ U^T. S+ is diagonal, so V S+ is V with column i divided by S[i] (or
  // zeroed when S[i] is at or below the tolerance), and only the n columns of the
  // thin U enter the product: padding U to m x m would add only zero terms while
  // costing m^2 doubles, which a training set of many instances cannot afford.
  const double tol = gsl_vector_max(S) * rcond;
  gsl_matrix *VS = gsl_matrix_alloc(n, n);
  for (size_t j = 0; j < n; j++) {
    const double s = gsl_vector_get(S, j);
    const double inverse = s > tol ? 1.0 / s : 0.0;
    for (size_t i = 0; i < n; i++) gsl_matrix_set(VS, i, j, gsl_matrix_get(V, i, j) * inverse);
  }

  gsl_matrix *result;
  if (transposed) {
    result = gsl_matrix_alloc(m, n);
    gsl_blas_dgemm(CblasNoTrans, CblasTrans, 1.0, U, VS, 0.0, result);
  } else {
    result = gsl_matrix_alloc(n, m);
    gsl_blas_dgemm(CblasNoTrans, CblasTrans, 1.0, VS, U, 0.0, result);
  }

  gsl_matrix_free(VS);
  gsl_matrix_free(U);
  gsl_vector_free(S);
  gsl_matrix_free(V);
  return result;
}

void MoorePenroseGeneralizedInverse(double **A, double **A_inv, int rows, int cols) {
  if (rows < 1 || cols < 1)
    OnErrorExit(kInvalidArguments, "Pseudo-inverse of a matrix without rows or columns");
  gsl_matrix *a = CopyToGslMatrix(A, rows, cols);
  gsl_matrix *a_inv = moore_penrose_pinv(a, kPseudoInverseRcond);
  CopyFromGslMatrix(a_inv, A_inv);
  gsl_matrix_free(a_inv);
  gsl_matrix_free(a);
}

int GSLCheckMatrix(const gsl_matrix *m) {
  for (size_t i = 0; i < m->size1; i++)
    for (size_t j = 0; j < m->size2; j++)
      if (std::isnan(gsl_matrix_get(m, i, j))) return 0;
  return 1;
}

int GSLCheckVector(const gsl_vector *v) {
  for (size_t i = 0; i < v->size; i++)
    if (std::isnan(gsl_vector_get(v, i))) return 0;
  return 1;
}

// ---------------------------------------------------------------------------
// Extreme learning machine
// ---------------------------------------------------------------------------

void CreateAndInitializeELM(const GlobalParameters *options, ELMModel *elm, int n_features,
                            int n_classes) {
  if (!options->typify) OnErrorExit(kInvalidArguments, "ELM must work with normalized inputs");
  elm->n_hidden = options->elm_hidden_nodes;
  ALLOCATE(elm->ih_w, elm->n_hidden);
  for (int i = 0; i < elm->n_hidden; i++) ALLOCATE(elm->ih_w[i], n_features + 1);
  ALLOCATE(elm->ho_w, n_classes);
  for (int i = 0; i < n_classes; i++) ALLOCATE(elm->ho_w[i], elm->n_hidden);
  elm->activation = options->elm_transfer_function;
  elm->A = options->elm_a;
  elm->B = options->elm_b;

  for (int i = 0; i < elm->n_hidden; i++)
    for (int j = 0; j <= n_features; j++) elm->ih_w[i][j] = 2.0 * RandomUniform() - 1.0;
  for (int c = 0; c < n_classes; c++)
    for (int i = 0; i < elm->n_hidden; i++) elm->ho_w[c][i] = 2.0 * RandomUniform() - 1.0;
}

void TrainELM(ELMModel *elm, double **data, const int *labels, int n, int n_features, int n_classes,
              const int *subset, const int *features, int **index_rows) {
  int m = 0;
  for (int j = 0; j < n; j++)
    if (subset == nullptr || subset[j] != 0) m++;
  if (m == 0 || elm->n_hidden < 1)
    OnErrorExit(kInvalidArguments, "ELM needs at least one training instance and one hidden node");

  double **H;
  ALLOCATE(H, n);
  int *selected_class;
  ALLOCATE(selected_class, m);
  int c = 0;
  for (int j = 0; j < n; j++) {
    if (subset != nullptr && subset[j] == 0) continue;
    ALLOCATE(H[c], elm->n_hidden);
    ComputeHiddenOutputs(elm, data[j], n_features, features,
                         index_rows != nullptr ? index_rows[j] : nullptr, H[c]);
    selected_class[c] = labels[j];
    c++;
  }

  double **H_inv;
  AllocateScalarMatrix(&H_inv, elm->n_hidden, m);
  MoorePenroseGeneralizedInverse(H, H_inv, m, elm->n_hidden);

  double **T;
  AllocateScalarMatrix(&T, m, n_classes);
  for (int r = 0; r < m; r++)
    for (int k = 0; k < n_classes; k++) T[r][k] = k == selected_class[r] ? 1.0 : -1.0;

  for (int k = 0; k < n_classes; k++)
    for (int i = 0; i < elm->n_hidden; i++) {
      double s = 0.0;
      for (int r = 0; r < m; r++) s += T[r][k] * H_inv[i][r];
      elm->ho_w[k][i] = s;
    }

  for (int r = 0; r < m; r++) FREE(H[r]);
  FREE(H);
  FREE(selected_class);
  FreeScalarMatrix(&H_inv, elm->n_hidden);
  FreeScalarMatrix(&T, m);
}

int ELMPredictClass(const ELMModel *elm, const double *x, int n_features, int n_classes,
                    const int *features, double *out, const int *x_index) {
  double *scores;
  ALLOCATE(scores, n_classes);
  ComputeScores(elm, x, n_features, n_classes, features, x_index, scores);
  const int predicted = FirstLargest(scores, n_classes);
  if (out != nullptr)
    for (int c = 0; c < n_classes; c++) out[c] = scores[c];
  FREE(scores);
  return predicted;
}

double ELMMargin(const ELMModel *elm, const double *x, int n_features, int n_classes,
                 const int *features, int true_class, const int *x_index) {
  // An unknown or out-of-range true class has no margin (the interface's "no answer").
  if (true_class < 0 || true_class >= n_classes) return -1.0;
  double *scores;
  ALLOCATE(scores, n_classes);
  ComputeScores(elm, x, n_features, n_classes, features, x_index, scores);
  const int predicted = FirstLargest(scores, n_classes);
  double margin = 0.0;
  if (predicted != true_class) {
    margin = scores[true_class] - scores[predicted];
  } else if (n_classes > 1) {
    double best = true_class == 0 ? scores[1] : scores[0];
    for (int c = 0; c < n_classes; c++)
      if (c != true_class && scores[c] > best) best = scores[c];
    margin = scores[true_class] - best;
  }
  FREE(scores);
  return margin;
}

void DestroyELM(ELMModel *elm, int n_classes) {
  if (elm->ih_w == nullptr || elm->ho_w == nullptr)
    OnErrorExit(kMemoryError, "Attempt to free NULL pointer");
  for (int i = 0; i < elm->n_hidden; i++) FREE(elm->ih_w[i]);
  FREE(elm->ih_w);
  for (int c = 0; c < n_classes; c++) FREE(elm->ho_w[c]);
  FREE(elm->ho_w);
}

// ---- The record of the learner table ----------------------------------------------

static void TrainELMLearner(const GlobalParameters *o, const LearnerRow &,
                            const LearnerTrainingSet &t, LearnerModel *m, void **) {
  ALLOCATE(m->elm, 1);
  CreateAndInitializeELM(o, m->elm, t.F, t.C);
  TrainELM(m->elm, t.rows, t.labels, t.n, t.F, t.C, t.instance_mask, t.mask, t.index);
}
static int ELMLearnerOutput(const GlobalParameters *, const LearnerRow &, const LearnerQuery &q,
                            const LearnerModel *m, void *const *, double *v) {
  return ELMPredictClass(m->elm, q.x, q.F, q.C, q.mask, v, q.x_index);
}
static double ELMLearnerMargin(const GlobalParameters *, const LearnerRow &, const LearnerQuery &q,
                               const LearnerModel *m, void *const *) {
  return ELMMargin(m->elm, q.x, q.F, q.C, q.mask, q.y, q.x_index);
}
static void FreeELMLearner(const GlobalParameters *, const LearnerRow &, LearnerModel *m, void **,
                           int C, int) {
  DestroyELM(m->elm, C);
  FREE(m->elm);
}

const LearnerFamily kELMLearners = {"ELM",
                                    LEARNER_MODEL_SLOT,
                                    TrainELMLearner,
                                    ELMLearnerOutput,
                                    ELMLearnerOutput,
                                    TwoClassFromProbabilities,
                                    ELMLearnerMargin,
                                    FreeELMLearner,
                                    WarnNoHyperParameterSearch,
                                    kNoRefusal};
