// M-AdaBoost and SSAdaBoost.
#include "ensembles/m-adaboost.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "core/error.h"
#include "core/parameters.h"
#include "core/random.h"
#include "core/vector.h"
#include "ensembles/binary-adaboost.h"
#include "ensembles/ensemble.h"
#include "ensembles/members.h"
#include "ensembles/trainer-frame.h"
#include "ensembles/tree-members.h"
#include "single/evaluation.h"
#include "single/learner.h"
#include "single/roc-areas.h"

namespace {

constexpr const char *kTwoClassesOnly = "Boosting method only valid for 2-class problems";

double PlusMinus(int y) { return 2.0 * y - 1.0; }

// The area under the ROC curve of class 1 that ClassifierAUROC gives a tree member
// applied to the n training instances, from the members' two class scores of every
// instance kept from its growth: the same two-class score (the normalised class-0
// score less the class-1 score, negated for class 1) in the same instance order.
double KeptScoresAUROC(const int *labels, int n, const double *scores,
                       std::vector<double> *positive, std::vector<double> *negative) {
  positive->clear();
  negative->clear();
  for (int i = 0; i < n; i++)
    (labels[i] == 1 ? positive : negative)->push_back(-(scores[2 * i] - scores[2 * i + 1]));
  if (positive->empty() || negative->empty()) return 0.0;
  return ScoreListAUROC(labels, n, 1, false, true, nullptr, positive->data(), negative->data());
}

}  // namespace

int madaboost_kept_scores = 1;

BoostEnsemble *TrainM_AdaBoost(const GlobalParameters *params, double **data, int n,
                               const int *labels, int n_features, int n_classes, int **sparse,
                               const int *subset, const int *features) {
  RefuseUnlessTwoClasses(n_classes, kTwoClassesOnly);
  const EnsembleSet set = {data, n, labels, n_features, n_classes, sparse, subset, features};
  // A sample that is to hold both classes needs two places (one with n = 1).
  const double share = n * params->m_adaboost_p;
  const int least = n < 2 ? n : 2;
  const int m = share > least ? static_cast<int>(share) : least;
  MemberArrays local{};
  AllocateMemberSample(&local, set, m, "TrainM_AdaBoost");
  BoostEnsemble *boost = NewBoostEnsemble(
      params->ensemble_size, params->multi_classifier_base_learner, "TrainM_AdaBoost", "boost");
  double *w, *cdf, *h;
  AllocateOrExit(&w, static_cast<uint32_t>(n), "TrainM_AdaBoost", "w");
  AllocateOrExit(&cdf, static_cast<uint32_t>(n), "TrainM_AdaBoost", "cdf");
  AllocateOrExit(&h, static_cast<uint32_t>(n), "TrainM_AdaBoost", "h");
  for (int i = 0; i < n; i++) w[i] = 1.0 / n;
  // The completion of a sample needs an instance of the missing class.
  bool present[2] = {false, false};
  for (int i = 0; i < n; i++) present[labels[i] == 1] = true;
  std::vector<int> classes(n > 0 ? n : 1);
  std::vector<double> scores(2 * (n > 0 ? n : 1)), positive, negative;
  for (int t = 0; t < boost->T; t++) {
    RunningSums(w, cdf, n);
    DrawMemberArrays(&local, set, cdf);
    int drawn[2] = {0, 0};
    for (int k = 0; k < m; k++) drawn[local.labels[k] == 1]++;
    const int missing = drawn[0] == 0 ? 0 : (drawn[1] == 0 ? 1 : -1);
    if (missing >= 0 && m > 0 && present[missing]) {
      int i;
      do {
        i = RandomIndex(0, n);
      } while (labels[i] != missing);
      SetMemberEntry(&local, set, 0, i);
    }
    TrainMember(params, boost->base, local, set, &boost->bcs[t], nullptr);
    const bool kept =
        madaboost_kept_scores && KeptMemberClasses(local, set, &boost->bcs[t]) != nullptr;
    KeptMemberAnswers(params, boost->base, &boost->bcs[t], local, set, classes.data(),
                      scores.data());
    const double A =
        kept ? KeptScoresAUROC(labels, n, scores.data(), &positive, &negative)
             : ClassifierAUROC(params, boost->base, data, n, labels, data, n, subset, features,
                               labels, n_features, 1, false, &boost->bcs[t], true, nullptr, 2,
                               sparse, sparse, nullptr, nullptr, nullptr, true);
    double e = 0.0;
    for (int i = 0; i < n; i++) {
      h[i] = 2.0 * scores[2 * i + 1] - 1.0;
      if (classes[i] != labels[i]) e += w[i];
    }
    const double V = e * (1.0 - A);
    const double a = boost->alpha[t] = LogRatioAlpha(params, V, V > 0.5, 0.5);
    for (int i = 0; i < n; i++) w[i] *= std::exp(-a * h[i] * PlusMinus(labels[i]));
    NormalizeVector(w, n);
  }
  FREE(w);
  FREE(cdf);
  FREE(h);
  FreeMemberArrays(&local);
  return boost;
}

int ssadaboost_kept_votes = 1;

BoostEnsemble *TrainSSAdaBoost(const GlobalParameters *params, double **data, int n,
                               const int *labels, int n_features, int n_classes, int **sparse,
                               const int *subset, const int *features) {
  RefuseUnlessTwoClasses(n_classes, kTwoClassesOnly);
  const EnsembleSet set = {data, n, labels, n_features, n_classes, sparse, subset, features};
  MemberArrays m{};
  AllocateMemberArrays(&m, set, "TrainSSAdaBoost");
  BoostEnsemble *boost = NewBoostEnsemble(
      params->ensemble_size, params->multi_classifier_base_learner, "TrainSSAdaBoost", "boost");
  double *w, *cdf, *h, *H, *v;
  AllocateOrExit(&w, static_cast<uint32_t>(n), "TrainSSAdaBoost", "w");
  AllocateOrExit(&cdf, static_cast<uint32_t>(n), "TrainSSAdaBoost", "cdf");
  AllocateOrExit(&h, static_cast<uint32_t>(n), "TrainSSAdaBoost", "h");
  AllocateOrExit(&H, static_cast<uint32_t>(n), "TrainSSAdaBoost", "H");
  AllocateOrExit(&v, static_cast<uint32_t>(n), "TrainSSAdaBoost", "v");
  IndexValue *Lsort;
  AllocateOrExit(&Lsort, static_cast<uint32_t>(n), "TrainSSAdaBoost", "Lsort");
  for (int i = 0; i < n; i++) {
    w[i] = 1.0 / n;
    v[i] = 1.0;
  }
  double c = params->ssadaboost_alpha;
  std::vector<int> classes(n > 0 ? n : 1);
  std::vector<double> scores(2 * (n > 0 ? n : 1)), wv(n > 0 ? n : 1);
  // The vote of the members so far on every instance, grown by each member from
  // its answers (the vote's own additions), instead of applying them all again.
  std::vector<double> F(ssadaboost_kept_votes ? 2 * (n > 0 ? n : 1) : 0, 0.0);
  double S = 0.0;
  const int size = boost->T;
  for (int t = 0; t < size; t++) {
    double kept = 0.0;
    for (int i = 0; i < n; i++) kept += wv[i] = w[i] * v[i];
    RunningSums(kept > 0.0 ? wv.data() : w, cdf, n);
    DrawMemberArrays(&m, set, cdf);
    TrainMember(params, boost->base, m, set, &boost->bcs[t], nullptr);
    KeptMemberAnswers(params, boost->base, &boost->bcs[t], m, set, classes.data(), scores.data());
    double e = 0.0;
    for (int i = 0; i < n; i++) {
      h[i] = 2.0 * scores[2 * i + 1] - 1.0;
      if (classes[i] != labels[i]) e += wv[i];
    }
    const double a = boost->alpha[t] = LogRatioAlpha(params, e, e > 0.5, 0.5);

    if (t > 0 && n > 0) {
      boost->T = t;
#pragma omp parallel for schedule(dynamic, 1) if (n >= kParallelInstanceMinimum)
      for (int j = 0; j < n; j++) {
        double q[2] = {0.5, 0.5};
        if (ssadaboost_kept_votes)
          MarginVoteOfScores(&F[2 * j], S, q);
        else
          MarginBoostOutput(params, boost, data[j], n_features, n_classes,
                            sparse ? sparse[j] : nullptr, features, data, n, labels, subset,
                            labels[j], sparse, q, nullptr);
        H[j] = 2.0 * q[1] - 1.0;
      }
      boost->T = size;
      for (int j = 0; j < n; j++) {
        const double s = PlusMinus(labels[j]);
        Lsort[j] = {j, (std::exp(-s * a * h[j]) - c) * std::exp(-s * H[j])};
      }
      // The instances ranked at or above the threshold's place leave; ranking
      // (equal scores in instance order) keeps ties from taking more than that
      // share, which members with pure leaves would otherwise do.
      SortIndexValues(Lsort, n);
      const int at = static_cast<int>(n * params->ssadaboost_mu);
      const int leave = (at < n ? (at > 0 ? at : 0) : n - 1) + 1;
      for (int r = 0; r < n; r++) v[Lsort[r].index] = r < leave ? 0.0 : 1.0;
      const int selected = n - leave;
      printf("%d\n", selected);
    }
    if (ssadaboost_kept_votes && n > 0) {
      // Every instance's vote adds the same weight to the same sum.
      double next_S = S;
      for (int i = 0; i < n; i++) {
        next_S = S;
        AddMarginVote(a, scores[2 * i], scores[2 * i + 1], &F[2 * i], &next_S);
      }
      S = next_S;
    }

    // The instances the member gets wrong (by the sign of its score) lose weight:
    // together with the selection above this keeps suspected noise from taking
    // over the samples (raising them instead did worse than predicting no label
    // with BR on emotions).
    for (int i = 0; i < n; i++)
      if (PlusMinus(labels[i]) * h[i] < 0.0) w[i] *= std::exp(-a);
    NormalizeVector(w, n);
    c *= params->ssadaboost_delta;
  }
  FREE(w);
  FREE(cdf);
  FREE(h);
  FREE(H);
  FREE(v);
  FREE(Lsort);
  FreeMemberArrays(&m);
  return boost;
}

// ---- The records of the learner table ---------------------------------------------

const LearnerFamily kMAdaBoostLearners = WithMarginRows(EnsembleFamily(
    "M-AdaBoost", TrainFrameLearner<TrainM_AdaBoost>, FrameLearnerOutput<MarginBoostOutput>,
    FrameLearnerMargin<MarginBoostOutput>, FreeFrameLearner<FreeAdaBoost>));
const LearnerFamily kSSAdaBoostLearners = WithMarginRows(EnsembleFamily(
    "SSAdaBoost", TrainFrameLearner<TrainSSAdaBoost>, FrameLearnerOutput<MarginBoostOutput>,
    FrameLearnerMargin<MarginBoostOutput>, FreeFrameLearner<FreeAdaBoost>));
