// AdaBoost.M2 and AdaBoost.MH for single-label data: one loop over members, the
// variant switch inside the pseudo-loss and the update of the pair weights.
#include "ensembles/adaboost-m2.h"

#include <cmath>
#include <vector>

#include "core/error.h"
#include "core/matrix.h"
#include "core/parameters.h"
#include "core/vector.h"
#include "ensembles/ensemble.h"
#include "ensembles/members.h"
#include "ensembles/tree-members.h"
#include "single/learner-family.h"
#include "single/learner.h"

namespace {

// A loss at most this counts as a perfect member.
constexpr double kRatioGuard = 1e-6;
// beta's bound, which keeps a member of loss near 1 at a finite alpha.
constexpr double kBetaMaximum = 100.0;

}  // namespace

void GenerateAdaBoostM2Sample(const GlobalParameters *params, const LearnerModel *member,
                              double **D, double **new_D, double *alpha, int n, int n_classes,
                              double **rows, const int *classes, int n_features, int base,
                              int **sparse, const int *features, const int *subset, bool mh,
                              const MemberArrays *arrays) {
  const int K = n_classes;
  int *category;
  AllocateOrExit(&category, static_cast<uint32_t>(n), "GenerateAdaBoostM2Sample", "category");
  // The member's classes and class scores of the instances: a tree member's from
  // its training where the arrays kept them.
  std::vector<double> scores(static_cast<size_t>(n > 0 ? n : 1) * (K > 0 ? K : 1));
  if (arrays) {
    const EnsembleSet set = {rows, n, classes, n_features, K, sparse, subset, features};
    KeptMemberAnswers(params, base, member, *arrays, set, category, scores.data());
  } else {
    for (int i = 0; i < n; i++)
      category[i] = ClassifierProbabilities(params, base, rows[i], n_features, K,
                                            sparse ? sparse[i] : nullptr, features, rows, n,
                                            classes, subset, member, classes[i], nullptr, -1,
                                            sparse, &scores[static_cast<size_t>(i) * K], nullptr);
  }
  auto p = [&](int i) { return &scores[static_cast<size_t>(i) * K]; };
  double H = 0.0;
  for (int i = 0; i < n; i++) {
    const int y = classes[i], c = category[i];
    if (mh) {
      if (c != y && c >= 0 && c < K) H += D[i][y] + D[i][c];
    } else {
      for (int k = 0; k < K; k++)
        if (k != y) H += (1.0 - p(i)[y] + p(i)[k]) * D[i][k];
    }
  }
  const double eps = H / 2.0;
  double beta = kBetaMaximum;
  if (eps > kRatioGuard)
    beta =
        eps == 1.0 ? kBetaMaximum : AssignWithinBoundsScalar(0.0, eps / (1.0 - eps), kBetaMaximum);
  // ln(1 / beta) of beta = 0 is +infinity, which the bounds turn into the maximum.
  *alpha = ClampAlpha(params, -std::log(beta));
  for (int i = 0; i < n; i++) {
    const int y = classes[i], c = category[i];
    for (int k = 0; k < K; k++) {
      if (mh) {
        // Half the vote weight: alpha = ln((1 - eps) / eps) is twice the step of
        // the exponential loss, and the full step sends nearly all the weight to
        // the instances just misclassified, so that later members learn samples
        // of a few instances, fit them, and outvote the rest with the maximum
        // alpha.
        const double sigma = k == y ? 1.0 : -1.0, tau = k == c ? 1.0 : -1.0;
        new_D[i][k] = D[i][k] * std::exp(-0.5 * *alpha * sigma * tau);
      } else {
        new_D[i][k] = D[i][k] * std::pow(beta, 1.0 + p(i)[y] - p(i)[k]);
      }
    }
  }
  NormalizeMatrix(new_D, n, K);
  FREE(category);
}

int m2_kept_answers = 1;

BoostEnsemble *TrainAdaBoostM1(const GlobalParameters *params, double **rows, int n,
                               const int *classes, int n_features, int n_classes, int **sparse,
                               const int *subset, const int *features, bool mh) {
  const int T = params->ensemble_size > 0 ? params->ensemble_size : 0;
  const int K = n_classes;
  BoostEnsemble *boost =
      NewBoostEnsemble(T, params->multi_classifier_base_learner, "TrainAdaBoost", "boost");
  const int base = boost->base;
  const EnsembleSet set = {rows, n, classes, n_features, K, sparse, subset, features};
  MemberArrays m{};
  AllocateMemberArrays(&m, set, "TrainAdaBoost");
  double **D;
  AllocateScalarMatrix(&D, n, K);
  const double start = 1.0 / ((K > 1 ? K - 1.0 : 1.0) * n);
  for (int i = 0; i < n; i++)
    for (int k = 0; k < K; k++) D[i][k] = !mh && k == classes[i] ? 0.0 : start;
  double *w, *cdf;
  AllocateOrExit(&w, static_cast<uint32_t>(n), "TrainAdaBoost", "w");
  AllocateOrExit(&cdf, static_cast<uint32_t>(n), "TrainAdaBoost", "w");

  for (int t = 0; t < T; t++) {
    TrainMember(params, base, m, set, &boost->bcs[t], nullptr);
    GenerateAdaBoostM2Sample(params, &boost->bcs[t], D, D, &boost->alpha[t], n, K, rows, classes,
                             n_features, base, sparse, features, subset, mh,
                             m2_kept_answers ? &m : nullptr);
    for (int i = 0; i < n; i++) w[i] = SumVector(D[i], nullptr, K);
    RunningSums(w, cdf, n);
    DrawMemberArrays(&m, set, cdf);
  }

  FreeMemberArrays(&m);
  FreeScalarMatrix(&D, n);
  FREE(w);
  FREE(cdf);
  return boost;
}

// ---- The record of the learner table ----------------------------------------------

// The row's flag is 1 for AdaBoost.MH, 0 for AdaBoost.M2.
static void TrainAdaBoostM2Learner(const GlobalParameters *o, const LearnerRow &row,
                                   const LearnerTrainingSet &t, LearnerModel *, void **ensemble) {
  *ensemble = TrainAdaBoostM1(o, t.rows, t.n, t.labels, t.F, t.C, t.index, t.instance_mask, t.mask,
                              row.flag != 0);
}

const LearnerFamily kAdaBoostM2Learners = {"AdaBoost.M2/MH",           LEARNER_ENSEMBLE_SLOT,
                                           TrainAdaBoostM2Learner,     VoteEnsembleOutput,
                                           VoteEnsembleOutput,         TwoClassFromProbabilities,
                                           VoteEnsembleMargin,         FreeVoteEnsemble,
                                           WarnNoHyperParameterSearch, kNoRefusal};
