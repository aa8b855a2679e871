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
  EnsembleSet pair = set;
  pair.n_classes = 2;
  MemberArrays m{};
  AllocateMemberArrays(&m, set, "TrainMSmoothBoost");
  ECOCEnsemble *ecoc = NewECOCEnsemble(params, n_classes, "TrainMSmoothBoost");
  const int T = ecoc->T, K = n_classes;
  CreateRandomOutputCodingMatrix(ecoc->code, T, K);
  if (params->output_file)
    PrintIntegerMatrix(ecoc->code, K, T, params->output_file, "AdaBoost.OC coding matrix");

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
    double Z = 0.0;
    for (int i = 0; i < n; i++) {
      d_t[i] = 0.0;
      for (int k = 0; k < K; k++)
        if (c[k] != c[labels[i]]) d_t[i] += P[i][k];
      Z += d_t[i];
    }
    // A column that separates no class of the set draws uniformly.
    for (int i = 0; i < n; i++) d_t[i] = Z > 0.0 ? d_t[i] / Z : 1.0 / n;
    // Each member learns a sample of its own iteration's distribution: drawing
    // them all from the first one would leave the class weights without effect on
    // the members.
    RunningSums(d_t, cdf, n);
    DrawMemberArrays(&m, set, cdf);
    for (int k = 0; k < m.n; k++) m.labels[k] = c[labels[m.source[k]]] == 1;
    TrainMember(params, ecoc->base, m, pair, &ecoc->bcs[t], nullptr);
#pragma omp parallel for schedule(dynamic, 1) if (n >= kParallelInstanceMinimum)
    for (int i = 0; i < n; i++)
      h_t[i] = 2 * OutputCodeMemberAnswer(params, ecoc, t, data[i], n_features, K,
                                          sparse ? sparse[i] : nullptr, features, data, n, labels,
                                          subset, labels[i], sparse, nullptr) -
               1;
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
