// LogitBoost: rounds of per-class weighted regressions on the working responses,
// with the class probabilities p = exp(F) / sum exp(F) recomputed after each round.
//
// Training keeps every instance's F of the rounds so far and adds the newest
// round to it, which gives the very sums LogitBoostOutput forms from scratch (the
// same terms added in the same order), at a cost linear in the rounds. A tree's
// estimate of a training instance is the one its growth left there (the leaf the
// instance reached), not a second walk down the tree.
#include "ensembles/logitboost.h"

#include <gsl/gsl_linalg.h>
#include <gsl/gsl_matrix.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "core/error.h"
#include "core/matrix.h"
#include "core/parameters.h"
#include "core/vector.h"
#include "ensembles/regression-tree.h"
#include "single/elm.h"
#include "single/learner-family.h"

int logitboost_shares_presort = 1;
int logitboost_grows_pairs = 1;
int logitboost_dense_queries = 1;
int logitboost_rows_together = 1;

namespace {

// Below these counts of instances the class fits of a round, and the update of
// the probabilities, cost less than starting a team of threads.
constexpr int kParallelFitMinimum = 256;
constexpr int kParallelUpdateMinimum = 1024;
// Working responses are kept within +-kResponseBound (p near 0 or 1).
constexpr double kResponseBound = 4.0;
// A trim quantile, a log-determinant: at most this counts as 0.
constexpr double kRatioGuard = 1e-6;
// Singular values not above this share of the largest count as 0.
constexpr double kPseudoInverseRcond = 1e-5;
// The margin's stand-in for the best class when the second best is looked for.
constexpr double kExcluded = -100000.0;

// f_k of round t for every class k into f.
void RoundEstimates(const LogitBoostEnsemble *logit, int t, const double *x, int n_features,
                    int n_classes, const int *x_index, const int *features, double *f) {
  for (int k = 0; k < n_classes; k++) {
    if (logit->rt) {
      f[k] = RegressionTreeEstimate(logit->rt[t][k], x, x_index);
      continue;
    }
    const double *b = logit->coef[t][k];
    double sum = 0.0;
    if (x_index) {
      for (int j = 1; j <= x_index[0]; j++) {
        const int feature = x_index[j] - 1;
        sum += b[feature] * x[j] * (features ? features[feature] : 1);
      }
    } else {
      for (int feature = 0; feature < n_features; feature++)
        sum += b[feature] * x[feature] * (features ? features[feature] : 1);
    }
    f[k] = sum;
  }
}

// F_k += ((K - 1) / K) (f_k - mean f).
void AddRound(const double *f, int n_classes, double *F) {
  double m = 0.0;
  for (int k = 0; k < n_classes; k++) m += f[k];
  m /= n_classes;
  const double scale = (n_classes - 1.0) / n_classes;
  for (int k = 0; k < n_classes; k++) F[k] += scale * (f[k] - m);
}

// The F of x over every round into F. The trees read a sparse x from a dense
// copy (absent features 0, as DTFeatureValue gives them), each test without a
// search of the index row.
void ComputeF(const LogitBoostEnsemble *logit, const double *x, int n_features, int n_classes,
              const int *x_index, const int *features, double *F) {
  std::vector<double> f(n_classes > 0 ? n_classes : 1);
  for (int k = 0; k < n_classes; k++) F[k] = 0.0;
  std::vector<double> dense;
  if (logit->rt && x_index && n_features > 0 && logit->T > 0 && logitboost_dense_queries) {
    dense.assign(n_features, 0.0);
    for (int j = 1; j <= x_index[0]; j++)
      if (x_index[j] >= 1 && x_index[j] <= n_features) dense[x_index[j] - 1] = x[j];
    x = dense.data();
    x_index = nullptr;
  }
  for (int t = 0; t < logit->T; t++) {
    RoundEstimates(logit, t, x, n_features, n_classes, x_index, features, f.data());
    AddRound(f.data(), n_classes, F);
  }
}

// p = exp(F) normalised. Shifting F by its largest entry changes nothing but keeps
// exp finite over many rounds.
void Probabilities(const double *F, int n_classes, double *p) {
  double top = F[0];
  for (int k = 1; k < n_classes; k++) top = std::max(top, F[k]);
  for (int k = 0; k < n_classes; k++) p[k] = std::exp(F[k] - top);
  NormalizeVector(p, n_classes);
}

// Zeroes every weight below the q quantile of the weights (sorted[(int)(n q)]);
// weights equal to it stay.
void TrimWeights(double *weights, int n, double q) {
  std::vector<double> sorted(weights, weights + n);
  std::sort(sorted.begin(), sorted.end());
  const double s = sorted[static_cast<int>(n * q)];
  for (int i = 0; i < n; i++)
    if (weights[i] < s) weights[i] = 0.0;
}

// The dense n x F design matrix of the linear fit.
double **DesignMatrix(double **rows, int n, int n_features, int **sparse) {
  double **X;
  AllocateScalarMatrix(&X, n, n_features);
  ZeroScalarMatrix(X, n, n_features);
  for (int i = 0; i < n; i++) {
    if (sparse) {
      for (int j = 1; j <= sparse[i][0]; j++) X[i][sparse[i][j] - 1] = rows[i][j];
    } else {
      for (int f = 0; f < n_features; f++) X[i][f] = rows[i][f];
    }
  }
  return X;
}

}  // namespace

void WeightedLeastSquares(double **X, const double *w, const double *z, double *b, int n, int p) {
  if (p <= 0) return;
  gsl_matrix *A = gsl_matrix_calloc(p, p);
  std::vector<double> xwz(p, 0.0);
  for (int i = 0; i < n; i++) {
    const double *x = X[i];
    for (int r = 0; r < p; r++) {
      const double wx = w[i] * x[r];
      if (wx == 0.0) continue;
      xwz[r] += wx * z[i];
      double *row = gsl_matrix_ptr(A, r, 0);
      for (int c = 0; c < p; c++) row[c] += wx * x[c];
    }
  }
  gsl_matrix *LU = gsl_matrix_alloc(p, p);
  gsl_matrix_memcpy(LU, A);
  gsl_permutation *perm = gsl_permutation_alloc(p);
  int signum = 0;
  gsl_linalg_LU_decomp(LU, perm, &signum);
  gsl_matrix *inverse;
  if (gsl_linalg_LU_lndet(LU) > kRatioGuard) {
    inverse = gsl_matrix_alloc(p, p);
    gsl_linalg_LU_invert(LU, perm, inverse);
  } else {
    inverse = moore_penrose_pinv(A, kPseudoInverseRcond);
  }
  for (int r = 0; r < p; r++) {
    double sum = 0.0;
    for (int c = 0; c < p; c++) sum += gsl_matrix_get(inverse, r, c) * xwz[c];
    b[r] = sum;
  }
  gsl_matrix_free(inverse);
  gsl_permutation_free(perm);
  gsl_matrix_free(LU);
  gsl_matrix_free(A);
}

LogitBoostEnsemble *TrainLogitBoost(const GlobalParameters *params, double **rows, int n,
                                    const int *classes, int n_features, int n_classes, int **sparse,
                                    const int *subset, const int *features) {
  if (subset) {
    long sum = 0;
    for (int i = 0; i < n; i++) sum += subset[i];
    if (sum != n) OnErrorExit(kNotYetImplemented, "LogitBoost with sampling");
  }
  const bool trees = params->logitboost_use_regression_tree;
  const double q = params->logitboost_weight_trim_quantile;
  if (q > kRatioGuard && !trees)
    OnErrorExit(kNotYetImplemented, "LogitBoost trim quantile with weighted regression");
  // The threshold is the weight at position (int)(n q) of the sorted weights,
  // which exists only for q below 1.
  if (q >= 1.0) OnErrorExit(kInvalidArguments, "LogitBoost weight trim quantile must be below 1");
  const int T = params->ensemble_size > 0 ? params->ensemble_size : 0;
  const int K = n_classes;

  LogitBoostEnsemble *logit;
  AllocateOrExit(&logit, 1, "TrainLogitBoost", "logit");
  logit->T = 0;
  logit->coef = nullptr;
  logit->rt = nullptr;
  double **X = nullptr;
  // Every tree grows on the same rows: they are sorted by each feature once,
  // and binary relevance's learners of the other labels take the same sort.
  std::shared_ptr<const RegressionTreeOrder> order;
  if (trees) {
    if (logitboost_shares_presort) {
      order = SharedRegressionTreePresort(rows, n, n_features, subset, features, sparse);
    } else {
      auto own = std::make_shared<RegressionTreeOrder>();
      RegressionTreePresort(rows, n, n_features, subset, features, sparse, own.get());
      order = own;
    }
    AllocateOrExit(&logit->rt, static_cast<uint32_t>(T), "TrainLogitBoost", "logit->rt[i]");
    for (int t = 0; t < T; t++) {
      AllocateOrExit(&logit->rt[t], static_cast<uint32_t>(K), "TrainLogitBoost", "logit->rt[i]");
      for (int k = 0; k < K; k++) logit->rt[t][k] = nullptr;
    }
  } else {
    Allocate3DScalarMatrix(&logit->coef, T, K, n_features);
    X = DesignMatrix(rows, n, n_features, sparse);
  }
  double **p, **w, **z, **F, **y, **weights, **fitted;
  AllocateScalarMatrix(&p, n, K);
  AllocateScalarMatrix(&w, n, K);
  AllocateScalarMatrix(&z, n, K);
  AllocateScalarMatrix(&F, n, K);
  FillMatrix(p, nullptr, n, K, 1.0 / K);
  ZeroScalarMatrix(F, n, K);
  // One response and one weight vector per class, so the classes fit side by side.
  AllocateOrExit(&y, static_cast<uint32_t>(K), "TrainLogitBoost", "y");
  AllocateOrExit(&weights, static_cast<uint32_t>(K), "TrainLogitBoost", "weights");
  // Each tree's estimates of the training instances, kept from its growth.
  AllocateOrExit(&fitted, static_cast<uint32_t>(K), "TrainLogitBoost", "fitted");
  // The trees of a class grow one round after another: their growth keeps its buffers.
  std::vector<RegressionTreeScratch *> scratch(trees ? K : 0);
  for (RegressionTreeScratch *&s : scratch) s = NewRegressionTreeScratch();
  for (int k = 0; k < K; k++) {
    AllocateOrExit(&y[k], static_cast<uint32_t>(n), "TrainLogitBoost", "y");
    AllocateOrExit(&weights[k], static_cast<uint32_t>(n), "TrainLogitBoost", "weights");
    AllocateOrExit(&fitted[k], static_cast<uint32_t>(n), "TrainLogitBoost", "fitted");
  }

  FILE *out = params->output_file;
  for (int t = 0; t < T; t++) {
    logit->T++;
    for (int i = 0; i < n; i++) {
      for (int k = 0; k < K; k++) {
        const double pk = p[i][k];
        w[i][k] = pk * (1.0 - pk);
        // 1 / p and -1 / (1 - p) beyond the bound are the bound itself.
        if (k == classes[i])
          z[i][k] = pk > 1.0 / kResponseBound ? 1.0 / pk : kResponseBound;
        else
          z[i][k] = 1.0 - pk > 1.0 / kResponseBound ? -1.0 / (1.0 - pk) : -kResponseBound;
      }
    }
    // Two classes' trees grow side by side on one thread, dividing the entries
    // of the nodes they split alike once, wherever the classes would not take
    // threads of their own (inside binary relevance's labels, on one thread).
    const bool pairs = trees && K == 2 && logitboost_grows_pairs && params->show_progress <= 1 &&
                       (omp_in_parallel() || omp_get_max_threads() == 1 || n < kParallelFitMinimum);
    if (pairs) {
      for (int k = 0; k < K; k++) {
        for (int i = 0; i < n; i++) {
          y[k][i] = z[i][k];
          weights[k][i] = w[i][k];
        }
        if (q > kRatioGuard && n > 0) TrimWeights(weights[k], n, q);
      }
      const double *const responses[2] = {y[0], y[1]};
      const double *const class_weights[2] = {weights[0], weights[1]};
      double *const class_fitted[2] = {fitted[0], fitted[1]};
      RegressionTreeScratch *const class_scratch[2] = {scratch[0], scratch[1]};
      RegressionTreeTrainPresortedTwo(params, rows, n, responses, sparse, class_weights,
                                      order.get(), class_fitted, class_scratch, logit->rt[t]);
    }
#pragma omp parallel for schedule(dynamic, 1) if (n >= kParallelFitMinimum)
    for (int k = 0; k < (pairs ? 0 : K); k++) {
      for (int i = 0; i < n; i++) {
        y[k][i] = z[i][k];
        weights[k][i] = w[i][k];
      }
      if (trees) {
        if (q > kRatioGuard && n > 0) TrimWeights(weights[k], n, q);
        logit->rt[t][k] =
            RegressionTreeTrainPresorted(params, rows, n, y[k], sparse, weights[k], order.get(),
                                         fitted[k], scratch[k]);
      } else {
        WeightedLeastSquares(X, weights[k], y[k], logit->coef[t][k], n, n_features);
        if (VectorNaNorInf(logit->coef[t][k], n_features))
          OnErrorExit(kNumericalError, "Regression coefficients NaN/Infinite");
      }
    }
    if (trees && params->dt_print_tree && out) {
      // The trees of one round print whole, whatever else is training beside
      // (binary relevance trains its labels in parallel); a named section, since
      // a caller may already hold the unnamed one.
#pragma omp critical(print_regression_tree)
      for (int k = 0; k < K; k++) {
        for (int i = 0; i < 64; i++) fputs("─", out);
        fprintf(out, "\nRegression tree for member %d and class %d\n", t + 1, k + 1);
        PrintRTree(logit->rt[t][k], out);
      }
    }
#pragma omp parallel for schedule(dynamic, 64) if (n >= kParallelUpdateMinimum)
    for (int i = 0; i < n; i++) {
      std::vector<double> f(K);
      if (trees) {
        for (int k = 0; k < K; k++) f[k] = fitted[k][i];
      } else {
        RoundEstimates(logit, t, rows[i], n_features, K, sparse ? sparse[i] : nullptr, features,
                       f.data());
      }
      AddRound(f.data(), K, F[i]);
      Probabilities(F[i], K, p[i]);
    }
  }

  for (int k = 0; k < K; k++) {
    FREE(y[k]);
    FREE(weights[k]);
    FREE(fitted[k]);
  }
  FREE(y);
  FREE(weights);
  FREE(fitted);
  for (RegressionTreeScratch *s : scratch) FreeRegressionTreeScratch(s);
  FreeScalarMatrix(&p, n);
  FreeScalarMatrix(&w, n);
  FreeScalarMatrix(&z, n);
  FreeScalarMatrix(&F, n);
  if (X) FreeScalarMatrix(&X, n);
  return logit;
}

int LogitBoostOutput(const GlobalParameters *params, const LogitBoostEnsemble *logit,
                     const double *x, int n_features, int n_classes, const int *x_index, double *F,
                     const int *features) {
  (void)params;
  std::vector<double> own;
  if (!F) {
    own.resize(n_classes > 0 ? n_classes : 1);
    F = own.data();
  }
  ComputeF(logit, x, n_features, n_classes, x_index, features, F);
  return IndexOfMaximumOfScalarVector(F, n_classes);
}

double LogitBoostMargin(const GlobalParameters *params, const LogitBoostEnsemble *logit,
                        const double *x, int n_classes, int n_features, const int *x_index,
                        int true_class, const int *features) {
  std::vector<double> F(n_classes > 0 ? n_classes : 1);
  const int b =
      LogitBoostOutput(params, logit, x, n_features, n_classes, x_index, F.data(), features);
  if (b != true_class) return F[true_class] - F[b];
  const double best = F[b];
  F[b] = kExcluded;
  return best - F[IndexOfMaximumOfScalarVector(F.data(), n_classes)];
}

void FreeLogitBoost(LogitBoostEnsemble *logit, int n_classes) {
  if (logit->coef) {
    Free3DScalarMatrix(&logit->coef, logit->T, n_classes);
    return;
  }
  if (!logit->rt) OnErrorExit(kMemoryError, "Attempt to free NULL pointer");
  for (int t = 0; t < logit->T; t++) {
    for (int k = 0; k < n_classes; k++) {
      FreeRegressionTree(logit->rt[t][k]);
      FREE(logit->rt[t][k]);
    }
    FREE(logit->rt[t]);
  }
  FREE(logit->rt);
}

void FreeLogitBoostSlot(void **slot, int n_classes) {
  if (slot == nullptr || *slot == nullptr)
    OnErrorExit(kMemoryError, "Attempt to free NULL pointer");
  LogitBoostEnsemble *logit = LogitBoostEnsembleOf(slot);
  FreeLogitBoost(logit, n_classes);
  FREE(logit);
  *slot = nullptr;
}

namespace {

// Rows answered together: each tree is walked for all of them while its nodes
// are in the cache, and a block's dense copies stay in the second-level one.
constexpr int kRowBlock = 16;

// The leaves the m rows reach in one tree, their walks stepped side by side so
// that one row's wait on a value is spent on the others', the side taken by a
// select rather than a branch (the same tests as RegressionTreeEstimate).
void EstimatesOfRows(const RegressionTreeNode *root, const double *const *row, int m,
                     double *f) {
  const RegressionTreeNode *at[kRowBlock];
  for (int r = 0; r < m; r++) at[r] = root;
  for (bool open = !root->leaf; open;) {
    open = false;
    for (int r = 0; r < m; r++) {
      const RegressionTreeNode *node = at[r];
      if (node->leaf) continue;
      node = row[r][node->feature] <= node->cut ? node->left : node->right;
      at[r] = node;
      open |= !node->leaf;
    }
  }
  for (int r = 0; r < m; r++) f[2 * r] = at[r]->y;
}

}  // namespace

bool LogitBoostTwoClassOutputsOfRows(const GlobalParameters *, const LearnerRow &,
                                     const LearnerQuery &q, double *const *x, int *const *x_index,
                                     int n, const LearnerModel *, void *const *ensemble,
                                     int *classes, double *scores) {
  const LogitBoostEnsemble *logit = LogitBoostEnsembleOf(ensemble);
  const int n_features = q.F, T = logit->T;
  // Index rows are read from dense copies, as ComputeF reads them.
  if (!logitboost_rows_together || q.C != 2 || !logit->rt ||
      (x_index && !(logitboost_dense_queries && n_features > 0)))
    return false;
  std::vector<double> dense(x_index ? kRowBlock * static_cast<size_t>(n_features) : 0);
  const double *row[kRowBlock];
  double F[kRowBlock][2], f[kRowBlock][2];
  for (int first = 0; first < n; first += kRowBlock) {
    const int m = std::min(kRowBlock, n - first);
    for (int r = 0; r < m; r++) {
      F[r][0] = F[r][1] = 0.0;
      if (!x_index) {
        row[r] = x[first + r];
        continue;
      }
      double *d = dense.data() + static_cast<size_t>(r) * n_features;
      std::fill(d, d + n_features, 0.0);
      const int *index = x_index[first + r];
      for (int j = 1; j <= index[0]; j++)
        if (index[j] >= 1 && index[j] <= n_features) d[index[j] - 1] = x[first + r][j];
      row[r] = d;
    }
    for (int t = 0; t < T; t++) {
      for (int k = 0; k < 2; k++) EstimatesOfRows(logit->rt[t][k], row, m, &f[0][k]);
      for (int r = 0; r < m; r++) AddRound(f[r], 2, F[r]);
    }
    for (int r = 0; r < m; r++) {
      classes[first + r] = IndexOfMaximumOfScalarVector(F[r], 2);
      double v[2] = {F[r][0], F[r][1]};
      scores[first + r] = TwoClassScoreOfProbabilities(v);
    }
  }
  return true;
}

// ---- The record of the learner table ----------------------------------------------

static void TrainLogitBoostLearner(const GlobalParameters *o, const LearnerRow &,
                                   const LearnerTrainingSet &t, LearnerModel *, void **ensemble) {
  *ensemble = TrainLogitBoost(o, t.rows, t.n, t.labels, t.F, t.C, t.index, t.instance_mask, t.mask);
}
// The probabilities are the F values themselves, which sum to 0.
static int LogitBoostLearnerOutput(const GlobalParameters *o, const LearnerRow &,
                                   const LearnerQuery &q, const LearnerModel *,
                                   void *const *ensemble, double *v) {
  return LogitBoostOutput(o, LogitBoostEnsembleOf(ensemble), q.x, q.F, q.C, q.x_index, v, q.mask);
}
static double LogitBoostLearnerMargin(const GlobalParameters *o, const LearnerRow &,
                                      const LearnerQuery &q, const LearnerModel *,
                                      void *const *ensemble) {
  return LogitBoostMargin(o, LogitBoostEnsembleOf(ensemble), q.x, q.C, q.F, q.x_index, q.y, q.mask);
}
static void FreeLogitBoostLearner(const GlobalParameters *, const LearnerRow &, LearnerModel *,
                                  void **ensemble, int C, int) {
  FreeLogitBoostSlot(ensemble, C);
}

const LearnerFamily kLogitBoostLearners = {"LogitBoost",
                                           LEARNER_ENSEMBLE_SLOT,
                                           TrainLogitBoostLearner,
                                           LogitBoostLearnerOutput,
                                           LogitBoostLearnerOutput,
                                           TwoClassFromProbabilities,
                                           LogitBoostLearnerMargin,
                                           FreeLogitBoostLearner,
                                           WarnNoHyperParameterSearch,
                                           kNoRefusal,
                                           LogitBoostTwoClassOutputsOfRows};
