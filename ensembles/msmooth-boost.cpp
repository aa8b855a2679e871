// MSmoothBoost: smooth class weights over a random output code.
#include "ensembles/msmooth-boost.h"

#include <cmath>
#include <vector>

#include "core/error.h"
#include "core/matrix.h"
#include "core/parameters.h"
#include "core/vector.h"
#include "ensembles/members.h"
#include "ensembles/output-codes.h"
#include "ensembles/trainer-frame.h"
#include "single/learner.h"

namespace {

// The class weights of an instance whose normaliser vanished: small and equal, so
// that it neither dominates nor leaves the next distributions.
constexpr double kVanishedClassWeight = 0.001;
constexpr double kNormaliserMinimum = 1e-6;

}  // namespace

void SmoothClassWeights(const double *D, int K, int y, int h, const int *c, double a, double lambda,
                        double *next) {
  double N = 0.0;
  for (int k = 0; k < K; k++) {
    next[k] = D[k] * std::exp(a * c[k] * h);
    N += k == y ? next[k] : lambda * next[k];
  }
  for (int k = 0; k < K; k++) next[k] = N > kNormaliserMinimum ? next[k] / N : kVanishedClassWeight;
}

ECOCEnsemble *TrainMSmoothBoost(const GlobalParameters *params, double **data, int n,
                                const int *labels, int n_features, int n_classes, int **sparse,
                                const int *subset, const int *features) {
  const EnsembleSet set = {data, n, labels, n_features, n_classes, sparse, subset, features};
  MemberArrays m{};
  AllocateMemberArrays(&m, set, "TrainMSmoothBoost");
  ECOCEnsemble *ecoc = NewRandomCodeEnsemble(params, n_classes, "TrainMSmoothBoost");
  const int T = ecoc->T, K = n_classes;

  const double lambda = params->msmoothbost_lambda;
  double **D, **next, **P;
  AllocateScalarMatrix(&D, n, K);
  AllocateScalarMatrix(&next, n, K);
  AllocateScalarMatrix(&P, n, K);
  const double start = 1.0 / ((K - 1) * lambda + 1.0);
  for (int i = 0; i < n; i++)
    for (int k = 0; k < K; k++) D[i][k] = start;
  double *cdf, *d_t;
  int *h_t;
  AllocateOrExit(&cdf, static_cast<uint32_t>(n), "TrainMSmoothBoost", "cdf");
  AllocateOrExit(&d_t, static_cast<uint32_t>(n), "TrainMSmoothBoost", "d_t");
  AllocateOrExit(&h_t, static_cast<uint32_t>(n), "TrainMSmoothBoost", "h_t");
  std::vector<int> c(K > 0 ? K : 1);

  for (int t = 0; t < T; t++) {
    for (int k = 0; k < K; k++) c[k] = ecoc->code[k][t];
    for (int i = 0; i < n; i++)
      for (int k = 0; k < K; k++) P[i][k] = D[i][k] * D[i][labels[i]];
    NormalizeMatrix(P, n, K);
    ColumnCutDistribution(ecoc, t, P, labels, n, K, d_t);
    // Each member learns a sample of its own iteration's distribution: drawing
    // them all from the first one would leave the class weights without effect on
    // the members.
    TrainColumnMember(params, ecoc, t, set, &m, d_t, cdf);
    ColumnMemberSigns(params, ecoc, t, set, h_t, &m);
    double e = 0.0;
    for (int i = 0; i < n; i++)
      if (h_t[i] != c[labels[i]]) e += d_t[i];
    const double a = ecoc->alpha[t] = LogRatioAlpha(params, e, e >= 0.5, 0.25);
    for (int i = 0; i < n; i++)
      SmoothClassWeights(D[i], K, labels[i], h_t[i], c.data(), a, lambda, next[i]);
    CopyScalarMatrix(next, D, n, K);
  }
  FreeScalarMatrix(&P, n);
  FreeScalarMatrix(&D, n);
  FreeScalarMatrix(&next, n);
  FREE(cdf);
  FREE(d_t);
  FREE(h_t);
  FreeMemberArrays(&m);
  return ecoc;
}

// ---- The record of the learner table ----------------------------------------------

const LearnerFamily kMSmoothBoostLearners =
    EnsembleFamily("MSmoothBoost", TrainFrameLearner<TrainMSmoothBoost>, OutputCodeLearnerOutput,
                   OutputCodeLearnerMargin, FreeOutputCodeLearner);
