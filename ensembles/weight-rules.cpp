// The weight rules of the AdaBoost loop, one skeleton for all of them.
//
// Every rule judges each training instance (phase 1), turns the judgements into an
// error and a vote weight, or into a Poisson restart when the member is useless or
// perfect (phase 2), and forms the next weights (phase 3), which are normalised.
// The default rule is AdaBoost.M1's (Freund and Schapire 1997): alpha =
// 1/2 ln((1 - e) / e), correct instances scaled by 1 / (2(1 - e)), wrong ones by
// 1 / (2e). MadaBoost (Domingo and Watanabe 2000) caps the weights at 1/n;
// AdaBoost.M1W (Eibl and Pfeiffer 2002) puts C - 1 into the logarithm. The other
// rules: GentleBoost-style margins, ReweightBoost's window votes, Arcing-x4
// (Breiman 1998), AdaBoost.NC (Wang, Chen and Yao 2010), BoostMA (Eibl and
// Pfeiffer 2005), Aveboost (Oza 2003) and A-Boosting.
#include "ensembles/weight-rules.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/error.h"
#include "core/parameters.h"
#include "core/random.h"
#include "core/vector.h"
#include "ensembles/ensemble.h"
#include "ensembles/members.h"
#include "ensembles/tree-members.h"
#include "single/learner.h"
#include "trees/decision-tree.h"

namespace {

// Below these a weight is raised to them, so no instance is ever forgotten.
constexpr double kWeightFloor = 1e-8;
constexpr double kReweightBoostWeightFloor = 1e-10;
// A member whose error is at most this is perfect.
constexpr double kPerfectError = 1e-6;

// The function named by a rule's allocation messages.
const char *RuleFunction(WeightRule rule) {
  switch (rule) {
    case WEIGHT_RULE_ADABOOST:
    case WEIGHT_RULE_REWEIGHTBOOST:
      return "GenerateAdaSample";
    case WEIGHT_RULE_GENTLEBOOST:
      return "UpdateGentleBoostWeights";
    case WEIGHT_RULE_ARCING:
      return "GenerateArcingSample";
    case WEIGHT_RULE_ADABOOST_NC:
      return "GenerateAdaBoostNCSample";
    case WEIGHT_RULE_BOOSTMA:
      return "GenerateBoostMASample";
    case WEIGHT_RULE_AVEBOOST:
      return "GenerateAveboostSample";
    case WEIGHT_RULE_A_BOOSTING:
      return "GenerateABoostingSample";
  }
  return "GenerateAdaSample";
}

// The first class of most votes among members first .. last of the record.
int WindowVote(const WeightRuleArgs &a, const EnsembleSet &set, int first, int last, int i,
               std::vector<double> *votes) {
  std::fill(votes->begin(), votes->end(), 0.0);
  for (int j = first; j <= last; j++) {
    const int c = MemberClass(a.params, a.base, &a.ensemble->bcs[j], set, a.features, i);
    if (c >= 0 && c < a.n_classes) (*votes)[c] += 1.0;
  }
  return IndexOfMaximumOfScalarVector(votes->data(), a.n_classes);
}

// The same vote from the classes the members first .. t gave instance i, kept in
// the ring a.window_classes: each vote adds 1.0, so the sums are the same.
int KeptWindowVote(const WeightRuleArgs &a, int first, int i, std::vector<double> *votes) {
  std::fill(votes->begin(), votes->end(), 0.0);
  for (int j = first; j <= a.t; j++) {
    const int c = a.window_classes[static_cast<long>(j % a.window_rows) * a.n + i];
    if (c >= 0 && c < a.n_classes) (*votes)[c] += 1.0;
  }
  return IndexOfMaximumOfScalarVector(votes->data(), a.n_classes);
}

// AdaBoost.NC's penalty of instance i: with h = +1 when the unweighted majority of
// members 0 .. t is right and -1 otherwise, every right member adds h - 1 and every
// wrong one h + 1 to l; the penalty is 1 - |l / (2 t1)|.
double NegativeCorrelationPenalty(const WeightRuleArgs &a, const EnsembleSet &set, int i,
                                  int *member_t_correct) {
  const BoostEnsemble *e = a.ensemble;
  const int majority = AdaBoostOutput(
      a.params, e, set.data[i], set.n_features, set.n_classes, set.sparse ? set.sparse[i] : nullptr,
      a.features, set.data, set.n, set.labels, set.subset, set.labels[i], set.sparse, nullptr);
  const double h = majority == set.labels[i] ? 1.0 : -1.0;
  double l = 0.0;
  for (int j = 0; j <= a.t; j++) {
    const bool right =
        MemberClass(a.params, a.base, &e->bcs[j], set, a.features, i) == set.labels[i];
    l += right ? h - 1.0 : h + 1.0;
    if (j == a.t) *member_t_correct = right;
  }
  return 1.0 - std::fabs(l / (2.0 * (a.t + 1)));
}

// The same penalty from the running votes of members 0 .. t - 1 (a.votes), to which
// member t's class c is added first: the majority is the first class of most
// votes, as the unweighted vote gives it, and the right members are those voting
// for the instance's class. Every term of l is a small integer, so the sum is the
// same in any order.
double KeptVotesPenalty(const WeightRuleArgs &a, int i, int c, int *member_t_correct) {
  double *votes = a.votes + static_cast<long>(i) * a.n_classes;
  if (c >= 0 && c < a.n_classes) votes[c] += 1.0;
  const int label = a.labels[i];
  const double h = IndexOfMaximumOfScalarVector(votes, a.n_classes) == label ? 1.0 : -1.0;
  const double right = label >= 0 && label < a.n_classes ? votes[label] : 0.0;
  const double l = right * (h - 1.0) + (a.t + 1 - right) * (h + 1.0);
  *member_t_correct = c == label;
  return 1.0 - std::fabs(l / (2.0 * (a.t + 1)));
}

}  // namespace

double GenerateWeightRuleSample(const WeightRuleArgs &a) {
  const GlobalParameters *params = a.params;
  const int n = a.n;
  const EnsembleSet set = {a.data,      n,        a.labels, a.n_features,
                           a.n_classes, a.sparse, a.subset, a.features};
  const char *function = RuleFunction(a.rule);
  const int t1 = a.t + 1;
  const bool marks = a.rule != WEIGHT_RULE_GENTLEBOOST && a.rule != WEIGHT_RULE_ARCING &&
                     a.rule != WEIGHT_RULE_BOOSTMA;
  int *ok = nullptr;
  double *h = nullptr;      // AdaBoost.NC: penalties, then q; BoostMa: true-class probabilities
  double *saved = nullptr;  // AdaBoost.NC: the alphas of members 0 .. t
  int saved_T = 0;
  if (marks) AllocateOrExit(&ok, static_cast<uint32_t>(n), function, "ok");
  const bool kept_votes = a.rule == WEIGHT_RULE_ADABOOST_NC && a.votes != nullptr;
  if (a.rule == WEIGHT_RULE_ADABOOST_NC && kept_votes) {
    AllocateOrExit(&h, static_cast<uint32_t>(n), function, "p_t");
  } else if (a.rule == WEIGHT_RULE_ADABOOST_NC) {
    AllocateOrExit(&h, static_cast<uint32_t>(n), function, "p_t");
    AllocateOrExit(&saved, static_cast<uint32_t>(t1), function, "p_t");
    // Members 0 .. t vote unweighted for the majority.
    saved_T = a.ensemble->T;
    a.ensemble->T = t1;
    for (int j = 0; j < t1; j++) {
      saved[j] = a.ensemble->alpha[j];
      a.ensemble->alpha[j] = 1.0;
    }
  }
  if (a.rule == WEIGHT_RULE_BOOSTMA) AllocateOrExit(&h, static_cast<uint32_t>(n), function, "h_t");
  std::vector<double> scratch(a.n_classes > 0 ? a.n_classes : 1, 0.0);
  const int window_start = a.ensemble ? (a.t - (a.ensemble->extra > 0 ? a.ensemble->extra : 0)) : 0;

  // Phase 1: judge every instance. Member t's class of an instance its training
  // already gave is not computed again.
  auto member_class = [&](int i) {
    return a.member_classes && a.member_classes[i] >= 0
               ? a.member_classes[i]
               : MemberClass(params, a.base, a.member, set, a.features, i);
  };
  for (int i = 0; i < n; i++) {
    const int *x_index = a.sparse ? a.sparse[i] : nullptr;
    switch (a.rule) {
      case WEIGHT_RULE_ADABOOST:
      case WEIGHT_RULE_AVEBOOST:
        // An instance without weight is not applied and counts as not correct.
        ok[i] = a.w[i] > 0.0 && member_class(i) == a.labels[i];
        break;
      case WEIGHT_RULE_A_BOOSTING:
        ok[i] = member_class(i) == a.labels[i];
        break;
      case WEIGHT_RULE_REWEIGHTBOOST:
        if (a.window_classes) {
          a.window_classes[static_cast<long>(a.t % a.window_rows) * n + i] = member_class(i);
          ok[i] = KeptWindowVote(a, window_start > 0 ? window_start : 0, i, &scratch) ==
                  a.labels[i];
        } else {
          ok[i] = WindowVote(a, set, window_start > 0 ? window_start : 0, a.t, i, &scratch) ==
                  a.labels[i];
        }
        break;
      case WEIGHT_RULE_ARCING:
        if (member_class(i) != a.labels[i]) a.misses[i] += 1.0;
        break;
      case WEIGHT_RULE_GENTLEBOOST: {
        const double margin =
            a.member_leaves && a.member_leaves[i]
                ? DTLeafMargin(a.member_leaves[i], a.labels[i], a.n_classes)
                : ClassifierMargin(params, a.base, a.data[i], a.n_features, a.n_classes, x_index,
                                   a.features, a.labels[i], a.data, n, a.labels, a.subset, a.member,
                                   nullptr, a.sparse);
        a.new_w[i] = a.w[i] * std::exp(-margin);
        break;
      }
      case WEIGHT_RULE_ADABOOST_NC:
        h[i] = kept_votes ? KeptVotesPenalty(a, i, member_class(i), &ok[i])
                          : NegativeCorrelationPenalty(a, set, i, &ok[i]);
        break;
      case WEIGHT_RULE_BOOSTMA:
        if (a.member_leaves && a.member_leaves[i])
          LeafScores(a.member_leaves[i], a.n_classes, scratch.data());
        else
          ClassifierProbabilities(params, a.base, a.data[i], a.n_features, a.n_classes, x_index,
                                  a.features, a.data, n, a.labels, a.subset, a.member,
                                  a.labels[i], nullptr, -1, a.sparse, scratch.data(), nullptr);
        h[i] = scratch[a.labels[i]];
        break;
    }
  }
  if (saved) {
    a.ensemble->T = saved_T;
    for (int j = 0; j < t1; j++) a.ensemble->alpha[j] = saved[j];
    FREE(saved);
  }

  // Phase 2: the error, the vote weight, or a restart.
  double total = 0.0, wrong = 0.0;
  for (int i = 0; i < n; i++) {
    total += a.w[i];
    if (marks && !ok[i] && a.w[i] > 0.0) wrong += a.w[i];
  }
  double e = 0.0, alpha = 1.0, correct_q = 0.0, wrong_q = 0.0;
  bool restart = false;
  switch (a.rule) {
    case WEIGHT_RULE_ADABOOST:
    case WEIGHT_RULE_AVEBOOST: {
      e = total > 0.0 ? wrong / total : 0.0;
      const bool useless =
          e > 0.5 && (a.rule == WEIGHT_RULE_AVEBOOST || !params->ensemble_allow_negative_weights);
      if (useless || e <= kPerfectError) {
        alpha = useless ? params->boosting_minimum_alpha : params->boosting_maximum_alpha;
        restart = true;
      } else {
        const double m = (a.m1w ? a.n_classes - 1 : 1) * (1.0 - e) / e;
        alpha = ClampAlpha(params, 0.5 * std::log(m));
      }
      break;
    }
    case WEIGHT_RULE_REWEIGHTBOOST:
      // The window vote's error is its misclassified share of the weight, like the
      // error of every other rule with a vote weight.
      e = total > 0.0 ? wrong / total : 0.0;
      if (e > 0.5 || e == 0.0) {
        alpha = e > 0.5 ? params->boosting_minimum_alpha : params->boosting_maximum_alpha;
        restart = true;
      } else {
        alpha = ClampAlpha(params, (1.0 - e) / e);
      }
      break;
    case WEIGHT_RULE_A_BOOSTING: {
      int misclassified = 0;
      for (int i = 0; i < n; i++) misclassified += !ok[i];
      e = n > 0 ? static_cast<double>(misclassified) / n : 0.0;
      if (e > 0.5 || e <= kPerfectError) {
        alpha = e > 0.5 ? params->boosting_minimum_alpha : params->boosting_maximum_alpha;
        restart = true;
      } else {
        alpha = ClampAlpha(params, 0.5 * std::log((1.0 - e) / e));
      }
      break;
    }
    case WEIGHT_RULE_ADABOOST_NC:
      for (int i = 0; i < n; i++) {
        h[i] = std::pow(h[i], a.lambda) * a.w[i];
        (ok[i] ? correct_q : wrong_q) += h[i];
      }
      alpha = wrong_q > kPerfectError ? ClampAlpha(params, 0.5 * std::log(correct_q / wrong_q))
                                      : params->boosting_maximum_alpha;
      break;
    case WEIGHT_RULE_BOOSTMA: {
      double s = 0.0;
      for (int i = 0; i < n; i++) s += h[i] * a.w[i];
      const double x = a.prior;
      if (x >= s || s >= 1.0) {
        alpha = x >= s ? params->boosting_minimum_alpha : params->boosting_maximum_alpha;
        restart = true;
      } else {
        alpha = ClampAlpha(params, std::log((1.0 - x) * s / ((1.0 - s) * x)));
      }
      break;
    }
    case WEIGHT_RULE_GENTLEBOOST:
    case WEIGHT_RULE_ARCING:
      break;  // no vote weight: the member keeps its alpha of 1.0
  }
  if (a.alpha_t && a.rule != WEIGHT_RULE_GENTLEBOOST && a.rule != WEIGHT_RULE_ARCING)
    *a.alpha_t = alpha;

  // Phase 3: the next weights.
  for (int i = 0; i < n; i++) {
    const double w = a.w[i];
    if (a.rule == WEIGHT_RULE_A_BOOSTING) a.w_c[i] += ok[i] * alpha;
    if (restart) {
      a.new_w[i] = Poisson();
      continue;
    }
    double next = w;
    switch (a.rule) {
      case WEIGHT_RULE_ADABOOST:
        if (a.mada) {
          const double s = e < 1.0 ? std::sqrt(e / (1.0 - e)) : 1.0;
          next = AssignWithinBoundsScalar(kWeightFloor, ok[i] ? w * s : w / s, 1.0 / n);
        } else if (a.m1) {
          if (ok[i]) next = std::max(kWeightFloor, e < 1.0 ? w * e / (1.0 - e) : w);
        } else {
          next = ok[i] ? w / (2.0 * (1.0 - e)) : w / (2.0 * e);
          if (next < kWeightFloor) next = kWeightFloor;
        }
        break;
      case WEIGHT_RULE_AVEBOOST:
        next = (t1 * w + (ok[i] ? w / (2.0 * (1.0 - e)) : w / (2.0 * e))) / (t1 + 1);
        break;
      case WEIGHT_RULE_REWEIGHTBOOST:
        next = ok[i] ? w / std::sqrt(alpha) : w * std::sqrt(alpha);
        if (next < kReweightBoostWeightFloor) next = kReweightBoostWeightFloor;
        break;
      case WEIGHT_RULE_A_BOOSTING:
        next = std::exp(-a.w_c[i] / t1);
        break;
      case WEIGHT_RULE_ADABOOST_NC:
        next = ok[i] ? h[i] * std::exp(-alpha) : h[i] * std::exp(alpha);
        if (next < kWeightFloor) next = kWeightFloor;
        break;
      case WEIGHT_RULE_BOOSTMA:
        next = w * std::exp(-alpha * (h[i] - a.prior));
        break;
      case WEIGHT_RULE_ARCING:
        next = std::pow(a.misses[i], 4) + 1.0;
        break;
      case WEIGHT_RULE_GENTLEBOOST:
        next = a.new_w[i];  // formed in phase 1
        break;
    }
    a.new_w[i] = next;
  }
  NormalizeVector(a.new_w, n);
  if (ok) FREE(ok);
  if (h) FREE(h);
  return e;
}

// ---- The named rules ---------------------------------------------------------------

namespace {

WeightRuleArgs RuleArgs(WeightRule rule, const GlobalParameters *params, int base, double **data,
                        int n, const int *labels, int n_features, int n_classes, int **sparse,
                        const int *features, const int *subset) {
  WeightRuleArgs a{};
  a.rule = rule;
  a.params = params;
  a.base = base;
  a.data = data;
  a.n = n;
  a.labels = labels;
  a.n_features = n_features;
  a.n_classes = n_classes;
  a.sparse = sparse;
  a.features = features;
  a.subset = subset;
  return a;
}

}  // namespace

double GenerateAdaSample(const GlobalParameters *params, const LearnerModel *member,
                         const double *w, double *new_w, double *alpha_t, int n, int n_classes,
                         double **data, const int *labels, int n_features, int base, int **sparse,
                         const int *features, const int *subset, bool mada, bool m1, bool m1w,
                         const int *member_classes) {
  WeightRuleArgs a = RuleArgs(WEIGHT_RULE_ADABOOST, params, base, data, n, labels, n_features,
                              n_classes, sparse, features, subset);
  a.member = member;
  a.member_classes = member_classes;
  a.w = w;
  a.new_w = new_w;
  a.alpha_t = alpha_t;
  a.mada = mada;
  a.m1 = m1;
  a.m1w = m1w;
  return GenerateWeightRuleSample(a);
}

void UpdateGentleBoostWeights(const GlobalParameters *params, int base, int n_features,
                              int n_classes, int **sparse, const int *features, double **data,
                              int n, const int *labels, const int *subset, double *w,
                              const LearnerModel *member) {
  WeightRuleArgs a = RuleArgs(WEIGHT_RULE_GENTLEBOOST, params, base, data, n, labels, n_features,
                              n_classes, sparse, features, subset);
  a.member = member;
  a.w = w;
  a.new_w = w;
  GenerateWeightRuleSample(a);
}

void GenerateReweightBoostSample(const GlobalParameters *params, BoostEnsemble *ensemble,
                                 const double *w, double *new_w, double *alpha_t, int n,
                                 int n_classes, double **data, const int *labels, int n_features,
                                 int **sparse, const int *features, const int *subset, int t) {
  // The members are applied with the learner id they were trained with.
  WeightRuleArgs a = RuleArgs(WEIGHT_RULE_REWEIGHTBOOST, params, ensemble->base, data, n, labels,
                              n_features, n_classes, sparse, features, subset);
  a.ensemble = ensemble;
  a.member = &ensemble->bcs[t];
  a.t = t;
  a.w = w;
  a.new_w = new_w;
  a.alpha_t = alpha_t;
  GenerateWeightRuleSample(a);
}

void GenerateArcingSample(const GlobalParameters *params, BoostEnsemble *ensemble, double *w, int n,
                          int n_classes, double **data, const int *labels, int n_features, int base,
                          int **sparse, int t, const int *features, const int *subset,
                          double *misses) {
  WeightRuleArgs a = RuleArgs(WEIGHT_RULE_ARCING, params, base, data, n, labels, n_features,
                              n_classes, sparse, features, subset);
  a.ensemble = ensemble;
  a.member = &ensemble->bcs[t];
  a.t = t;
  a.w = w;
  a.new_w = w;
  a.misses = misses;
  GenerateWeightRuleSample(a);
}

void GenerateAdaBoostNCSample(const GlobalParameters *params, int t1, BoostEnsemble *ensemble,
                              const double *w, double *new_w, double *alpha_t, double lambda, int n,
                              int n_classes, double **data, const int *labels, int n_features,
                              int base, int **sparse, const int *features, const int *subset) {
  WeightRuleArgs a = RuleArgs(WEIGHT_RULE_ADABOOST_NC, params, base, data, n, labels, n_features,
                              n_classes, sparse, features, subset);
  a.ensemble = ensemble;
  a.t = t1 - 1;
  a.member = &ensemble->bcs[a.t];
  a.w = w;
  a.new_w = new_w;
  a.alpha_t = alpha_t;
  a.lambda = lambda;
  GenerateWeightRuleSample(a);
}

void GenerateBoostMASample(const GlobalParameters *params, const LearnerModel *member,
                           const double *w, double *new_w, double *alpha_t, int n, double prior,
                           int n_classes, double **data, const int *labels, int n_features,
                           int base, int **sparse, const int *features, const int *subset) {
  WeightRuleArgs a = RuleArgs(WEIGHT_RULE_BOOSTMA, params, base, data, n, labels, n_features,
                              n_classes, sparse, features, subset);
  a.member = member;
  a.w = w;
  a.new_w = new_w;
  a.alpha_t = alpha_t;
  a.prior = prior;
  GenerateWeightRuleSample(a);
}

void GenerateAveboostSample(const GlobalParameters *params, const LearnerModel *member,
                            const double *w, double *new_w, double *alpha_t, int n, int n_classes,
                            double **data, const int *labels, int n_features, int base,
                            int **sparse, const int *features, const int *subset, int t1) {
  WeightRuleArgs a = RuleArgs(WEIGHT_RULE_AVEBOOST, params, base, data, n, labels, n_features,
                              n_classes, sparse, features, subset);
  a.member = member;
  a.t = t1 - 1;
  a.w = w;
  a.new_w = new_w;
  a.alpha_t = alpha_t;
  GenerateWeightRuleSample(a);
}

void GenerateABoostingSample(const GlobalParameters *params, const LearnerModel *member,
                             double *w_c, double *w, double *alpha_t, int n, int n_classes,
                             double **data, const int *labels, int n_features, int base,
                             int **sparse, const int *features, const int *subset, int t1,
                             BoostEnsemble *ensemble) {
  WeightRuleArgs a = RuleArgs(WEIGHT_RULE_A_BOOSTING, params, base, data, n, labels, n_features,
                              n_classes, sparse, features, subset);
  a.ensemble = ensemble;
  a.member = member;
  a.t = t1 - 1;
  a.w = w;
  a.new_w = w;
  a.alpha_t = alpha_t;
  a.w_c = w_c;
  GenerateWeightRuleSample(a);
}
