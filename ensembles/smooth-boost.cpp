// SmoothBoost, EPIBoost and FlexBoost.
//
// EPIBoost's K distributions are never stored: distribution k gives instance i the
// weight (1 - epsilon) / n + epsilon [i = k], so the mixture's weight of instance i
// is (1 - epsilon) / n sum_k lambda_k + epsilon lambda_i, and the member's error
// under distribution k is (1 - epsilon) / n (number wrong) + epsilon [k wrong].
#include "ensembles/smooth-boost.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "core/error.h"
#include "core/parameters.h"
#include "core/vector.h"
#include "ensembles/binary-adaboost.h"
#include "ensembles/ensemble.h"
#include "ensembles/members.h"
#include "ensembles/trainer-frame.h"
#include "ensembles/tree-members.h"
#include "single/learner.h"

namespace {

constexpr const char *kTwoClassesOnly =
    "Discrete/Real/Modest AdaBoost only valid for 2-class problems";

// Turns a class label 0 or 1 into the sign -1 or +1 that margins are counted with; it relies on
// labels being 0 or 1, which the two-class refusal alone does not check.
double PlusMinus(int y) { return 2.0 * y - 1.0; }

}  // namespace

// Each round turns the measure M into a probability vector w, draws a sample by it, trains a
// member there and then scores the whole set with that member, so that N and M also move for
// instances the sample left out.
BoostEnsemble *TrainSmoothBoost(const GlobalParameters *params, double **data, int n,
                                const int *labels, int n_features, int n_classes, int **sparse,
                                const int *subset, const int *features) {
  RefuseUnlessTwoClasses(n_classes, kTwoClassesOnly);
  const EnsembleSet set = {data, n, labels, n_features, n_classes, sparse, subset, features};
  MemberArrays m{};
  AllocateMemberArrays(&m, set, "TrainSmoothBoost");
  BoostEnsemble *boost = NewBoostEnsemble(
      params->ensemble_size, params->multi_classifier_base_learner, "TrainSmoothBoost", "boost");
  const int size = boost->T;
  // T counts trained members from here on, while size keeps the room that was allocated. The early
  // break below then leaves a record whose T is already right.
  boost->T = 0;
  double *w, *cdf, *M, *N;
  AllocateOrExit(&w, static_cast<uint32_t>(n), "TrainSmoothBoost", "w");
  AllocateOrExit(&cdf, static_cast<uint32_t>(n), "TrainSmoothBoost", "cdf");
  AllocateOrExit(&M, static_cast<uint32_t>(n), "TrainSmoothBoost", "M");
  AllocateOrExit(&N, static_cast<uint32_t>(n), "TrainSmoothBoost", "N");
  for (int i = 0; i < n; i++) {
    // A measure of 1 for every instance makes the first draw uniform and the first mean exactly 1.
    M[i] = 1.0;
    N[i] = 0.0;
  }
  const double kappa = params->smoothboost_kappa, gamma = params->smoothboost_gamma;
  const double theta = params->smoothboost_theta;
  std::vector<int> classes(n > 0 ? n : 1);
  std::vector<double> scores(2 * (n > 0 ? n : 1));
  for (int t = 0; t < size; t++) {
    // An empty set has nothing left to learn.
    const double mean = n > 0 ? SumVector(M, nullptr, n) / n : 0.0;
    // The test needs the raw measure: once normalized, the mean would be 1 / n whatever the
    // margins are. It comes before training, so a round that fails it adds no member.
    if (mean < kappa) break;
    for (int i = 0; i < n; i++) w[i] = M[i];
    NormalizeVector(w, n);
    RunningSums(w, cdf, n);
    DrawMemberArrays(&m, set, cdf);
    TrainMember(params, boost->base, m, set, &boost->bcs[t], nullptr);
    boost->T = t + 1;
    // The scores hold two values per instance, and the one at 2 i + 1 belongs to class 1. The
    // margin update reads these scores; the predicted classes are not used here.
    KeptMemberAnswers(params, boost->base, &boost->bcs[t], m, set, classes.data(), scores.data());
    for (int i = 0; i < n; i++) {
      // With theta = 0.1 and a class 1 score of 0.8, an instance of class 1 gains 0.6 - 0.1 = 0.5,
      // and one of class 0 changes by -0.6 - 0.1 = -0.7. A positive theta thus makes an undecided
      // score of 0.5 cost margin.
      N[i] += PlusMinus(labels[i]) * (2.0 * scores[2 * i + 1] - 1.0) - theta;
      // The measure is recomputed from N rather than multiplied on, so an instance whose margin
      // turns negative returns to full measure at once. Both branches give 1 at N = 0; with gamma
      // = 0.1 and N = 2 the measure is 0.9.
      M[i] = N[i] < 0.0 ? 1.0 : std::pow(1.0 - gamma, N[i] / 2.0);
    }
  }
  FREE(w);
  FREE(cdf);
  FREE(M);
  FREE(N);
  FreeMemberArrays(&m);
  return boost;
}

// The state carried between rounds is lambda, the weight of each distribution. It is expanded into
// instance weights h for the draw, and the member's errors on the whole set then shrink or grow
// it.
BoostEnsemble *TrainEPIBoost(const GlobalParameters *params, double **data, int n,
                             const int *labels, int n_features, int n_classes, int **sparse,
                             const int *subset, const int *features) {
  RefuseUnlessTwoClasses(n_classes, kTwoClassesOnly);
  const EnsembleSet set = {data, n, labels, n_features, n_classes, sparse, subset, features};
  MemberArrays m{};
  AllocateMemberArrays(&m, set, "TrainEPIBoost");
  BoostEnsemble *boost = NewBoostEnsemble(
      params->ensemble_size, params->multi_classifier_base_learner, "TrainEPIBoost", "boost");
  // Distribution k puts its extra share on instance k, so there are at most n.
  const int r = params->epiboost_r;
  // Besides limiting the mixture, K <= n keeps lambda[i], classes[k] and labels[k] within their
  // arrays, since k serves both as a distribution and as an instance number.
  const int K = r > 0 && r <= n ? r : n;
  const double epsilon = params->epiboost_epsilon;
  const double uniform = n > 0 ? (1.0 - epsilon) / n : 0.0;
  double *h, *cdf, *lambda, *epsilon_k;
  AllocateOrExit(&h, static_cast<uint32_t>(n), "TrainEPIBoost", "h");
  AllocateOrExit(&cdf, static_cast<uint32_t>(n), "TrainEPIBoost", "cdf");
  AllocateOrExit(&lambda, static_cast<uint32_t>(K), "TrainEPIBoost", "lambda");
  AllocateOrExit(&epsilon_k, static_cast<uint32_t>(K), "TrainEPIBoost", "epsilon_k");
  for (int k = 0; k < K; k++) lambda[k] = 1.0 / K;
  std::vector<int> classes(n > 0 ? n : 1);
  std::vector<double> scores(2 * (n > 0 ? n : 1));
  const int size = boost->T;
  for (int t = 0; t < size; t++) {
    const double total = SumVector(lambda, nullptr, K);
    // For n = 4, K = 2, epsilon = 0.2 and lambda = (0.5, 0.5), uniform is 0.2 and h becomes (0.3,
    // 0.3, 0.2, 0.2). Instances from K on receive the uniform share alone.
    for (int i = 0; i < n; i++) h[i] = uniform * total + (i < K ? epsilon * lambda[i] : 0.0);
    RunningSums(h, cdf, n);
    DrawMemberArrays(&m, set, cdf);
    TrainMember(params, boost->base, m, set, &boost->bcs[t], nullptr);
    KeptMemberAnswers(params, boost->base, &boost->bcs[t], m, set, classes.data(), scores.data());
    int wrong = 0;
    for (int i = 0; i < n; i++) wrong += classes[i] != labels[i];
    double o = 0.0;
    for (int k = 0; k < K; k++) {
      // One count of wrong answers serves all K distributions, which saves a pass over the
      // instances for each. In the example above, with instance 0 alone wrong, the errors are 0.4
      // and 0.2, and o = 0.5 x 0.4 + 0.5 x 0.2 = 0.3, the same as the weight h puts on instance 0.
      epsilon_k[k] = uniform * wrong + (classes[k] != labels[k] ? epsilon : 0.0);
      o += epsilon_k[k] * lambda[k];
    }
    if (o > 0.5) {
      if (params->epiboost_early_finish != 0.0) {
        // The member that failed is not kept (the first one is, so the record is
        // never empty).
        if (t > 0) {
          ClassifierFree(params, &boost->bcs[t], boost->base, n_classes, n_features, nullptr);
          // The freed slot lies just past the new T, so readers that stop at T do not reach it.
          boost->T = t;
        } else {
          boost->T = 1;
        }
        break;
      }
      // Without early finish a failed member stays with the minimum alpha, and the mixture starts
      // over from equal weights.
      boost->alpha[t] = params->boosting_minimum_alpha;
      for (int k = 0; k < K; k++) lambda[k] = 1.0 / K;
    } else {
      const double a = boost->alpha[t] = LogRatioAlpha(params, o, false, 0.5);
      // Distributions the member handles badly keep more of their weight. With a = 0.5, errors 0.4
      // and 0.2 give factors exp(-0.1) = 0.905 and exp(-0.3) = 0.741, so after normalizing the
      // first holds about 0.55 and its instance is drawn more often.
      for (int k = 0; k < K; k++) lambda[k] *= std::exp(-a * (1.0 - 2.0 * epsilon_k[k]));
      NormalizeVector(lambda, K);
    }
  }
  if (params->output_file)
    fprintf(params->output_file, "@EPIBoost effective ensemble size: %d\n", boost->T);
  FREE(h);
  FREE(cdf);
  FREE(lambda);
  FREE(epsilon_k);
  FreeMemberArrays(&m);
  return boost;
}

// For e = 0.2 and K = 2 the three errors are 0.4, 0.2 and 0.1, so *error is 0.1 and the factor
// 0.5. For positive e and K the factor comes out as the smaller of K and 1 / K. The comparisons
// are strict, so ties fall through to the last case.
double FlexBoostStrength(double e, double K, double *error) {
  const double Ke = K * e, eK = e / K;
  if (e > Ke && eK > Ke) {
    *error = Ke;
    return K;
  }
  if (Ke > e && eK > e) {
    *error = e;
    return 1.0;
  }
  *error = eK;
  return 1.0 / K;
}

BoostEnsemble *TrainFlexBoost(const GlobalParameters *params, double **data, int n,
                              const int *labels, int n_features, int n_classes, int **sparse,
                              const int *subset, const int *features) {
  const EnsembleSet set = {data, n, labels, n_features, n_classes, sparse, subset, features};
  MemberArrays m{};
  AllocateMemberArrays(&m, set, "TrainFlexBoost");
  BoostEnsemble *boost = NewBoostEnsemble(
      params->ensemble_size, params->multi_classifier_base_learner, "TrainFlexBoost", "boost");
  double *w, *cdf, *ok;
  AllocateOrExit(&w, static_cast<uint32_t>(n), "TrainFlexBoost", "w");
  AllocateOrExit(&cdf, static_cast<uint32_t>(n), "TrainFlexBoost", "cdf");
  AllocateOrExit(&ok, static_cast<uint32_t>(n), "TrainFlexBoost", "ok");
  for (int i = 0; i < n; i++) w[i] = 1.0 / n;
  std::vector<int> classes(n > 0 ? n : 1);
  for (int t = 0; t < boost->T; t++) {
    TrainMember(params, boost->base, m, set, &boost->bcs[t], nullptr);
    // The running sums must be taken before w changes below: that gives the lag by one member.
    // Member 1 therefore still learns a uniform sample, and member 0's mistakes first show in the
    // sample of member 2.
    RunningSums(w, cdf, n);
    DrawMemberArrays(&m, set, cdf);
    KeptMemberAnswers(params, boost->base, &boost->bcs[t], m, set, classes.data(), nullptr);
    double e = 0.0;
    for (int i = 0; i < n; i++) {
      // The sign does double duty: it marks the mistakes summed into e and sets the direction of
      // the exponent in the weight update.
      ok[i] = classes[i] == labels[i] ? 1.0 : -1.0;
      if (ok[i] < 0.0) e += w[i];
    }
    double error;
    const double factor = FlexBoostStrength(e, params->flexboost_k, &error);
    bool restart;
    // Alpha and the restart are decided by the scaled error, not by e. With e = 0.6 and K = 2 the
    // error is 0.3, which is below the 0.5 limit although the member is wrong on more than half
    // the weight.
    const double a = boost->alpha[t] = LogRatioAlpha(params, error, error > 0.5, 0.5, &restart);
    // With factor 0.5 and a = 0.4, a right answer multiplies the weight by exp(-0.2) = 0.819 and a
    // wrong one by exp(0.2) = 1.221. A restart discards the weights learned so far instead.
    if (restart)
      PoissonWeights(w, n);
    else
      for (int i = 0; i < n; i++) w[i] *= std::exp(-factor * ok[i] * a);
    // Needed after either branch, because the next round reads e as a share of a total weight of
    // 1.
    NormalizeVector(w, n);
  }
  FREE(ok);
  FREE(w);
  FREE(cdf);
  FreeMemberArrays(&m);
  return boost;
}

// ---- The records of the learner table ---------------------------------------------

const LearnerFamily kSmoothBoostLearners = WithMarginRows(EnsembleFamily(
    "SmoothBoost", TrainFrameLearner<TrainSmoothBoost>, FrameLearnerOutput<MarginBoostOutput>,
    FrameLearnerMargin<MarginBoostOutput>, FreeFrameLearner<FreeAdaBoost>));
const LearnerFamily kEPIBoostLearners = WithMarginRows(EnsembleFamily(
    "EPIBoost", TrainFrameLearner<TrainEPIBoost>, FrameLearnerOutput<MarginBoostOutput>,
    FrameLearnerMargin<MarginBoostOutput>, FreeFrameLearner<FreeAdaBoost>));
// FlexBoost accepts more than two classes, so its record uses the vote functions rather than the
// two-class margin output of the records above.
const LearnerFamily kFlexBoostLearners = WithVoteRows(
    EnsembleFamily("FlexBoost", TrainFrameLearner<TrainFlexBoost>, VoteEnsembleOutput,
                   VoteEnsembleMargin, FreeVoteEnsemble));
