// EmphasisBoost and Vote-boosting: sampling weights from the ensemble's own
// output (an emphasis function, or the beta distribution of the vote share).
#include "ensembles/emphasis-boost.h"

#include <cmath>
#include <vector>

#include "core/error.h"
#include "core/gsl-bridge.h"
#include "core/parameters.h"
#include "core/vector.h"
#include "ensembles/binary-adaboost.h"
#include "ensembles/ensemble.h"
#include "ensembles/members.h"
#include "ensembles/trainer-frame.h"
#include "ensembles/tree-members.h"

namespace {

// Edges from these on give the bound alphas.
constexpr double kEdgeHigh = 0.999;
constexpr double kEdgeLow = 0.001;

// Maps the labels 0 and 1 to -1 and 1, the scale on which labels and outputs are compared below.
double PlusMinus(int y) { return 2.0 * y - 1.0; }

}  // namespace

// Works in two steps whose order matters: the edge of member t is taken under the incoming
// weights, and only then is w overwritten with the emphasis of each instance. The emphasis needs
// the output of the whole ensemble so far, which comes either from the running sums in `kept` or,
// without them, from applying members 0 to t again.
void GenerateEmphasisSample(const GlobalParameters *params, BoostEnsemble *boost, int t, double *w,
                            double *alpha_t, int n, double lambda, double **data, const int *labels,
                            int n_features, int **sparse, const int *features, const int *subset,
                            std::vector<double> *kept, const MemberArrays *m) {
  const EnsembleSet set = {data, n, labels, n_features, 2, sparse, subset, features};
  std::vector<int> classes(n > 0 ? n : 1);
  std::vector<double> scores(2 * (n > 0 ? n : 1));
  if (m)
    KeptMemberAnswers(params, boost->base, &boost->bcs[t], *m, set, classes.data(), scores.data());
  else
    MemberAnswers(params, boost->base, &boost->bcs[t], set, classes.data(), scores.data());
  double r = 0.0;
  // With weights 0.5 and 0.5, an instance of class 1 scored 0.9 adds 0.5 * 1 * 0.8 = 0.4 and one
  // of class 0 scored 0.4 adds 0.5 * -1 * -0.2 = 0.1, so r = 0.5 and the unclamped alpha is 0.5 ln
  // 3, about 0.549.
  for (int i = 0; i < n; i++) r += w[i] * PlusMinus(labels[i]) * (2.0 * scores[2 * i + 1] - 1.0);
  // The two bounds keep the logarithm away from r = 1, where it would divide by 0, and give a
  // member with a zero or negative edge the minimum alpha.
  if (r >= kEdgeHigh)
    *alpha_t = params->boosting_maximum_alpha;
  else if (r <= kEdgeLow)
    *alpha_t = params->boosting_minimum_alpha;
  else
    *alpha_t = ClampAlpha(params, 0.5 * std::log((1.0 + r) / (1.0 - r)));

  // The emphasis of every instance under the ensemble of members 0 .. t.
  auto emphasis = [&](int i, const double *q) {
    // With lambda = 0.5 and a label of 1, q[1] = 0.25 gives f = -0.5 and the weight exp(0.5 * 2.25
    // - 0.5 * 0.25) = e, while q[1] = 0.75 gives f = 0.5 and exp(0.125 - 0.125) = 1.
    const double f = 2.0 * q[1] - 1.0, s = PlusMinus(labels[i]);
    w[i] = std::exp(lambda * (f - s) * (f - s) - (1.0 - lambda) * f * f);
  };
  // A vector of another size is ignored and the members are applied again. The sums accumulate, so
  // this path must run exactly once per member, in member order.
  if (kept && kept->size() == 2 * static_cast<size_t>(n) + 1) {
    double &S = (*kept)[2 * static_cast<size_t>(n)];
    double newest_S = S;
    for (int i = 0; i < n; i++) {
      double *F = kept->data() + 2 * static_cast<size_t>(i);
      // S is one sum shared by all instances, so each starts from its own copy of the old value.
      // Adding to S itself here would count member t once per instance.
      double own_S = S, q[2];
      AddRealVote(scores[2 * i], scores[2 * i + 1], F, &own_S);
      RealVoteProbabilities(F, own_S, q);
      emphasis(i, q);
      newest_S = own_S;
    }
    // Without instances the loop above leaves newest_S at its old value, so an even vote on a
    // dummy pair brings S forward for member t.
    if (n == 0) {
      double F[2] = {0.0, 0.0};
      AddRealVote(0.5, 0.5, F, &newest_S);
    }
    S = newest_S;
    NormalizeVector(w, n);
    return;
  }
  // Lowering T hides the members not trained yet from RealAdaBoostOutput. It is set before the
  // parallel loop and restored after it, so the threads only read it; each iteration writes its
  // own w[i] and q.
  const int T = boost->T;
  boost->T = t + 1;
#pragma omp parallel for schedule(dynamic, 1) if (n >= kParallelInstanceMinimum)
  for (int i = 0; i < n; i++) {
    double q[2] = {0.5, 0.5};
    RealAdaBoostOutput(params, boost, data[i], n_features, 2, sparse ? sparse[i] : nullptr,
                       features, data, n, labels, subset, labels[i], sparse, q, nullptr);
    emphasis(i, q);
  }
  boost->T = T;
  NormalizeVector(w, n);
}

BoostEnsemble *TrainEmphasisBoost(const GlobalParameters *params, double **data, int n,
                                  const int *labels, int n_features, int n_classes, int **sparse,
                                  const int *subset, const int *features) {
  RefuseUnlessTwoClasses(n_classes,
                         "Discrete/Real/Modest AdaBoost only valid for 2-class problems");
  const EnsembleSet set = {data, n, labels, n_features, n_classes, sparse, subset, features};
  MemberArrays m{};
  AllocateMemberArrays(&m, set, "TrainEmphasisBoost");
  BoostEnsemble *boost = NewBoostEnsemble(
      params->ensemble_size, params->multi_classifier_base_learner, "TrainEmphasisBoost", "boost");
  double *w, *cdf;
  AllocateOrExit(&w, static_cast<uint32_t>(n), "TrainEmphasisBoost", "w");
  AllocateOrExit(&cdf, static_cast<uint32_t>(n), "TrainEmphasisBoost", "w");
  // Only the edge of the first member is weighed by these uniform values, since that member learns
  // the set as loaded, not a draw.
  for (int i = 0; i < n; i++) w[i] = 1.0 / n;
  // The ensemble's vote sums on the training set, grown by one member a round.
  std::vector<double> kept(2 * static_cast<size_t>(n > 0 ? n : 0) + 1, 0.0);
  // The order within a round is fixed: the update reads the answers member t kept in m while it
  // was grown, so m may be redrawn only afterwards, from the running sums of the new weights.
  for (int t = 0; t < boost->T; t++) {
    TrainMember(params, boost->base, m, set, &boost->bcs[t], nullptr);
    GenerateEmphasisSample(params, boost, t, w, &boost->alpha[t], n, params->emphasisboost_lambda,
                           data, labels, n_features, sparse, features, subset, &kept, &m);
    RunningSums(w, cdf, n);
    DrawMemberArrays(&m, set, cdf);
  }
  // Runs after the loop because the removal reads the vote weights, which are complete only then.
  RemoveWorstCrazyTrees(params, boost, set);
  FREE(w);
  FREE(cdf);
  FreeMemberArrays(&m);
  return boost;
}

BoostEnsemble *TrainVoteBoosting(const GlobalParameters *params, double **data, int n,
                                 const int *labels, int n_features, int n_classes, int **sparse,
                                 const int *subset, const int *features) {
  RefuseUnlessTwoClasses(n_classes, "Vote-Boosting only valid for 2-class problems");
  int count[2] = {0, 0};
  // Any label other than 1 counts as class 0.
  for (int i = 0; i < n; i++) count[labels[i] == 1]++;
  const double p0 = n > 0 ? static_cast<double>(count[0]) / n : 0.0;
  const double p1 = n > 0 ? static_cast<double>(count[1]) / n : 0.0;
  // A beta parameter of 0 has no distribution; the weights then stay uniform.
  const bool prior = p0 > 0.0 && p1 > 0.0;

  const EnsembleSet set = {data, n, labels, n_features, n_classes, sparse, subset, features};
  MemberArrays m{};
  AllocateMemberArrays(&m, set, "TrainVoteBoosting");
  BoostEnsemble *boost = NewBoostEnsemble(
      params->ensemble_size, params->multi_classifier_base_learner, "TrainVoteBoosting", "boost");
  double *w, *cdf, *t_plus;
  AllocateOrExit(&w, static_cast<uint32_t>(n), "TrainVoteBoosting", "w");
  AllocateOrExit(&cdf, static_cast<uint32_t>(n), "TrainVoteBoosting", "cdf");
  AllocateOrExit(&t_plus, static_cast<uint32_t>(n), "TrainVoteBoosting", "t_plus");
  for (int i = 0; i < n; i++) {
    w[i] = 1.0 / n;
    t_plus[i] = 0.0;
  }
  std::vector<int> classes(n > 0 ? n : 1);
  for (int t = 0; t < boost->T; t++) {
    TrainMember(params, boost->base, m, set, &boost->bcs[t], nullptr);
    // Only the predicted classes are needed for the vote count, so no scores are requested. As
    // above, this must come before m is redrawn.
    KeptMemberAnswers(params, boost->base, &boost->bcs[t], m, set, classes.data(), nullptr);
    for (int i = 0; i < n; i++) {
      if (classes[i] == 1) t_plus[i] += 1.0;
      // After the first member (t = 0) x is 2/3 for a vote for class 1 and 1/3 otherwise. The
      // added 1 and 3 keep x strictly between 0 and 1 even when the members agree.
      const double x = (t_plus[i] + 1.0) / (t + 3.0);
      const double v = prior ? incbeta(p0, p1, x) : 1.0;
      // incbeta gives +infinity when its fraction does not converge.
      w[i] = std::isfinite(v) ? v : 1.0;
    }
    // The weights are rebuilt from the vote counts each round, so t_plus is the state that carries
    // over, not w.
    NormalizeVector(w, n);
    RunningSums(w, cdf, n);
    DrawMemberArrays(&m, set, cdf);
  }
  FREE(w);
  FREE(cdf);
  FREE(t_plus);
  FreeMemberArrays(&m);
  return boost;
}

// ---- The records of the learner table ---------------------------------------------

const LearnerFamily kEmphasisBoostLearners = EnsembleFamily(
    "EmphasisBoost", TrainFrameLearner<TrainEmphasisBoost>, FrameLearnerOutput<RealAdaBoostOutput>,
    FrameLearnerMargin<RealAdaBoostOutput>, FreeFrameLearner<FreeAdaBoost>);
const LearnerFamily kVoteBoostingLearners =
    EnsembleFamily("Voting-boost", TrainFrameLearner<TrainVoteBoosting>, VoteEnsembleOutput,
                   VoteEnsembleMargin, FreeVoteEnsemble);
