// AdaBoost-P: boosting under a Gaussian class prior.
#include "ensembles/adaboost-p.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "core/error.h"
#include "core/gsl-bridge.h"
#include "core/matrix.h"
#include "core/parameters.h"
#include "core/vector.h"
#include "ensembles/members.h"
#include "ensembles/trainer-frame.h"
#include "ensembles/tree-members.h"
#include "single/elm.h"
#include "single/learner.h"

namespace {

// The ridge added to a class covariance's diagonal, relative to its mean variance
// (and at least this much absolutely).
constexpr double kCovarianceRidge = 1e-6;

constexpr double kMinusInfinity = -std::numeric_limits<double>::infinity();

}  // namespace

void GaussianMaximumLikelihoodEstimation(double **data, int n, const int *labels, int n_classes,
                                         int d, const int *mask, double **means,
                                         double ***covariances, int *counts) {
  ZeroScalarMatrix(means, n_classes, d);
  for (int c = 0; c < n_classes; c++) counts[c] = 0;
  for (int i = 0; i < n; i++) {
    if (mask && mask[i] == 0) continue;
    counts[labels[i]]++;
    for (int f = 0; f < d; f++) means[labels[i]][f] += data[i][f];
  }
  double **xdata;
  AllocateOrExit(&xdata, static_cast<uint32_t>(n), "GaussianMaximumLikelihoodEstimation", "xdata");
  for (int c = 0; c < n_classes; c++) {
    for (int f = 0; f < d && counts[c] > 0; f++) means[c][f] /= counts[c];
    ZeroScalarMatrix(covariances[c], d, d);
    int m = 0;
    for (int i = 0; i < n; i++)
      if (labels[i] == c && (mask == nullptr || mask[i] != 0)) xdata[m++] = data[i];
    if (m >= 2 && d > 0) CovarianceMatrixGSL(xdata, covariances[c], m, d);
  }
  FREE(xdata);
}

void GetGaussianPrior(double **data, int n, const int *labels, int n_classes, int d,
                      const int *mask, double **prior, PBoostEnsemble *pboost) {
  double ***covariances;
  Allocate3DScalarMatrix(&covariances, n_classes, d, d);
  std::vector<int> counts(n_classes > 0 ? n_classes : 1);
  GaussianMaximumLikelihoodEstimation(data, n, labels, n_classes, d, mask, pboost->mean,
                                      covariances, counts.data());
  for (int c = 0; c < n_classes; c++) {
    ZeroScalarMatrix(pboost->inverse_covariance[c], d, d);
    pboost->log_factor[c] = kMinusInfinity;
    if (counts[c] == 0 || d == 0) continue;
    double trace = 0.0;
    for (int f = 0; f < d; f++) trace += covariances[c][f][f];
    const double ridge = kCovarianceRidge * (trace / d > 1.0 ? trace / d : 1.0);
    for (int f = 0; f < d; f++) covariances[c][f][f] += ridge;
    MoorePenroseGeneralizedInverse(covariances[c], pboost->inverse_covariance[c], d, d);
    pboost->log_factor[c] =
        -0.5 * d * std::log(2.0 * M_PI) - 0.5 * MatrixLogDeterminant(covariances[c], d);
  }
  Free3DScalarMatrix(&covariances, n_classes, d);
#pragma omp parallel for schedule(dynamic, 1) if (n >= kParallelInstanceMinimum)
  for (int i = 0; i < n; i++) RelativeClassDensities(pboost, data[i], d, n_classes, prior[i]);
}

double LogGaussian(const double *x, const double *mean, double **inverse_covariance, int d,
                   double log_factor) {
  std::vector<double> p(d > 0 ? d : 1);
  for (int f = 0; f < d; f++) p[f] = x[f] - mean[f];
  // Four rows of the form at a time: each row's products are still summed in
  // their own order, so every row sum and q are those of one row at a time, but
  // the four chains of additions run side by side instead of each waiting for
  // the one before.
  double q = 0.0;
  int f = 0;
  for (; f + 4 <= d; f += 4) {
    const double *a = inverse_covariance[f], *b = inverse_covariance[f + 1],
                 *c = inverse_covariance[f + 2], *e = inverse_covariance[f + 3];
    double row_a = 0.0, row_b = 0.0, row_c = 0.0, row_e = 0.0;
    for (int g = 0; g < d; g++) {
      const double v = p[g];
      row_a += a[g] * v;
      row_b += b[g] * v;
      row_c += c[g] * v;
      row_e += e[g] * v;
    }
    q += p[f] * row_a;
    q += p[f + 1] * row_b;
    q += p[f + 2] * row_c;
    q += p[f + 3] * row_e;
  }
  for (; f < d; f++) {
    double row = 0.0;
    for (int g = 0; g < d; g++) row += inverse_covariance[f][g] * p[g];
    q += p[f] * row;
  }
  return log_factor - 0.5 * q;
}

void RelativeClassDensities(const PBoostEnsemble *pboost, const double *x, int d, int n_classes,
                            double *g) {
  double largest = kMinusInfinity;
  for (int c = 0; c < n_classes; c++) {
    g[c] = pboost->log_factor[c] == kMinusInfinity
               ? kMinusInfinity
               : LogGaussian(x, pboost->mean[c], pboost->inverse_covariance[c], d,
                             pboost->log_factor[c]);
    if (g[c] > largest) largest = g[c];
  }
  for (int c = 0; c < n_classes; c++)
    g[c] = largest == kMinusInfinity || std::isnan(g[c]) ? 0.0 : std::exp(g[c] - largest);
}

PBoostEnsemble *TrainAdaBoostP(const GlobalParameters *params, double **data, int n,
                               const int *labels, int n_features, int n_classes, int **sparse,
                               const int *subset, const int *features) {
  RefuseSparseData(sparse, "AdaBoost-P for sparse data");
  RefusePartialFeatureMask(features, n_features, "AdaBoost-P for subspaces");
  const EnsembleSet set = {data, n, labels, n_features, n_classes, sparse, subset, features};
  const int C = n_classes, d = n_features;
  MemberArrays m{};
  AllocateMemberArrays(&m, set, "TrainAdaBoostP", true);

  const int T = params->ensemble_size > 0 ? params->ensemble_size : 0;
  PBoostEnsemble *pboost;
  AllocateOrExit(&pboost, 1, "TrainAdaBoostP", "pboost");
  pboost->T = T;
  pboost->extra = 0;
  pboost->base = params->multi_classifier_base_learner;
  AllocateOrExit(&pboost->alpha, static_cast<uint32_t>(T), "TrainAdaBoostP", "pboost->alpha");
  AllocateOrExit(&pboost->bcs, static_cast<uint32_t>(T), "TrainAdaBoostP", "pboost->bcs");
  for (int t = 0; t < T; t++) {
    pboost->alpha[t] = 1.0;
    pboost->bcs[t].any = nullptr;
  }
  AllocateScalarMatrix(&pboost->mean, C, d);
  Allocate3DScalarMatrix(&pboost->inverse_covariance, C, d, d);
  AllocateOrExit(&pboost->log_factor, static_cast<uint32_t>(C), "TrainAdaBoostP", "pboost->factor");

  double *D_t, *Dtemp, *cdf;
  int *prior_e;
  AllocateOrExit(&D_t, static_cast<uint32_t>(n), "TrainAdaBoostP", "D_t");
  AllocateOrExit(&Dtemp, static_cast<uint32_t>(n), "TrainAdaBoostP", "Dtemp");
  AllocateOrExit(&cdf, static_cast<uint32_t>(n), "TrainAdaBoostP", "cdf");
  AllocateOrExit(&prior_e, static_cast<uint32_t>(n), "TrainAdaBoostP", "prior_e");
  double **prior;
  AllocateScalarMatrix(&prior, n, C);
  for (int i = 0; i < n; i++) D_t[i] = 1.0 / n;
  GetGaussianPrior(data, n, labels, C, d, subset, prior, pboost);
  for (int i = 0; i < n; i++)
    prior_e[i] = IndexOfMaximumOfVector(prior[i], nullptr, C) != labels[i];

  std::vector<int> classes(n > 0 ? n : 1);
  std::vector<double> scores(static_cast<size_t>(n > 0 ? n : 1) * (C > 0 ? C : 1));
  for (int t = 0; t < T; t++) {
    double e_p = 0.0;
    for (int i = 0; i < n; i++) e_p += prior_e[i] * D_t[i];
    const double beta = LogRatioAlpha(params, e_p, false, 0.5);
    for (int i = 0; i < n; i++) Dtemp[i] = D_t[i] * std::exp(prior_e[i] ? beta : -beta);
    NormalizeVector(Dtemp, n);
    RunningSums(Dtemp, cdf, n);
    DrawMemberArrays(&m, set, cdf);
    TrainMember(params, pboost->base, m, set, &pboost->bcs[t], nullptr);

    // A tree member's scores of the training instances are those of the leaves
    // its training reached them with.
    const DTNode *const *leaves = KeptMemberLeaves(m, set, &pboost->bcs[t]);
    if (leaves)
      for (int i = 0; i < n; i++)
        classes[i] = LeafScores(leaves[i], C, &scores[static_cast<size_t>(i) * C]);
    else
      MemberAnswers(params, pboost->base, &pboost->bcs[t], set, classes.data(), scores.data());
    double U = 0.0;
    for (int i = 0; i < n; i++) {
      double *s = &scores[static_cast<size_t>(i) * C];
      for (int c = 0; c < C; c++) s[c] *= prior[i][c];
      if (IndexOfMaximumOfScalarVector(s, C) != labels[i]) U += D_t[i];
    }
    const double a = pboost->alpha[t] = LogRatioAlpha(params, U, false, 0.5);
    for (int i = 0; i < n; i++)
      D_t[i] *= std::exp(-a * scores[static_cast<size_t>(i) * C + labels[i]]);
    NormalizeVector(D_t, n);
  }
  FreeScalarMatrix(&prior, n);
  FREE(D_t);
  FREE(Dtemp);
  FREE(cdf);
  FREE(prior_e);
  FreeMemberArrays(&m);
  return pboost;
}

int AdaBoostPOutput(const GlobalParameters *params, const PBoostEnsemble *pboost, const double *x,
                    int n_features, int n_classes, const int *x_index, const int *features,
                    double **train_data, int n_train, const int *train_labels,
                    const int *train_subset, int true_label, int **train_sparse,
                    double *probabilities, double *margin) {
  const int K = n_classes > 0 ? n_classes : 1;
  std::vector<double> g(K), score(K, 0.0);
  RelativeClassDensities(pboost, x, n_features, n_classes, g.data());
  AddWeightedMemberScores(params, pboost->base, pboost->bcs, pboost->alpha, pboost->T, x,
                          n_features, n_classes, x_index, features, train_data, n_train,
                          train_labels, train_subset, true_label, train_sparse, g.data(),
                          score.data());
  return ScoreOutput(score.data(), n_classes, true_label, probabilities, margin);
}

void FreeAdaBoostP(PBoostEnsemble *pboost, const GlobalParameters *params, int n_classes,
                   int n_features) {
  FREE(pboost->alpha);
  if (pboost->bcs == nullptr) OnErrorExit(kMemoryError, "Attempt to free NULL pointer");
  for (int t = 0; t < pboost->T; t++)
    ClassifierFree(params, &pboost->bcs[t], pboost->base, n_classes, n_features, nullptr);
  FREE(pboost->bcs);
  FREE(pboost->log_factor);
  FreeScalarMatrix(&pboost->mean, n_classes);
  Free3DScalarMatrix(&pboost->inverse_covariance, n_classes, n_features);
}

// ---- The record of the learner table ----------------------------------------------

const LearnerFamily kAdaBoostPLearners = EnsembleFamily(
    "AdaBoost-P", TrainFrameLearner<TrainAdaBoostP>, FrameLearnerOutput<AdaBoostPOutput>,
    FrameLearnerMargin<AdaBoostPOutput>, FreeFrameLearner<FreeAdaBoostP>);
