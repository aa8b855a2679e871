// Two-class boosting with confidence-rated members (Schapire and Singer,
// "Improved boosting algorithms using confidence-rated predictions", 1999):
// Discrete and Real AdaBoost, Modest AdaBoost (Vezhnevets and Vezhnevets 2005),
// BCEI, MarginBoost (Mason et al. 1999) and WeightBoost (Jin et al. 2003). Every
// iteration trains one member on a sample drawn by the instance weights; the
// rule then reweights with y f(x), f the member's (or the ensemble's) real-valued
// score, for example w exp(-y 0.5 ln(p1 / (1 - p1))) for Real AdaBoost. The rules
// share one skeleton (GenerateBinaryRuleSample) and the outputs another
// (BinaryVoteOutput), with the variant switch inside their loops.
#include "ensembles/binary-adaboost.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "core/error.h"
#include "core/names.h"
#include "core/parameters.h"
#include "core/vector.h"
#include "ensembles/ensemble.h"
#include "ensembles/members.h"
#include "ensembles/pruning.h"
#include "ensembles/trainer-frame.h"
#include "ensembles/tree-members.h"
#include "single/learner-family.h"
#include "single/learner.h"

namespace {

// Errors, alphas and edges at most this count as 0.
constexpr double kRatioGuard = 1e-6;
// Member probabilities are kept within [kProbabilityFloor, 1 - kProbabilityFloor]
// so that their log-odds stay finite.
constexpr double kProbabilityFloor = 1e-4;

double ClampProbability(double p) {
  return p < kProbabilityFloor ? kProbabilityFloor
                               : (p > 1.0 - kProbabilityFloor ? 1.0 - kProbabilityFloor : p);
}

double HalfLogOdds(double p) { return 0.5 * std::log(p / (1.0 - p)); }

// The +-1 form of a label.
double PlusMinus(int y) { return 2.0 * y - 1.0; }

int CounterWidth(int total) {
  int digits = 1;
  for (int v = total; v >= 10; v /= 10) digits++;
  return digits;
}

// The output families of the loop.
enum VoteKind { VOTE_DISCRETE, VOTE_REAL, VOTE_MODEST, VOTE_MARGIN };

// The member's probabilities of classes 0 and 1 for x.
void MemberProbabilities(const GlobalParameters *params, int base, const LearnerModel *member,
                         const double *x, int n_features, int n_classes, const int *x_index,
                         const int *features, double **train_data, int n_train,
                         const int *train_labels, const int *train_subset, int true_label,
                         int **train_sparse, double *p0, double *p1) {
  // Every member answers every instance: a few classes take no allocation.
  double local[16] = {0.0};
  std::vector<double> more;
  if (n_classes > 16) more.assign(n_classes, 0.0);
  double *v = n_classes > 16 ? more.data() : local;
  ClassifierProbabilities(params, base, x, n_features, n_classes, x_index, features, train_data,
                          n_train, train_labels, train_subset, member, true_label, nullptr, -1,
                          train_sparse, v, nullptr);
  *p0 = v[0];
  *p1 = v[1];
}

void AddMemberVote(VoteKind kind, double a, double p0, double p1, double *F, double *S);
int VoteOfScores(VoteKind kind, const double *F, double S, double *q);

// The shared vote: every member adds to the two class scores F (and to the
// weight sum S) by its kind; the class, probabilities and margin follow the kind.
int BinaryVoteOutput(VoteKind kind, const GlobalParameters *params, const BoostEnsemble *ensemble,
                     const double *x, int n_features, int n_classes, const int *x_index,
                     const int *features, double **train_data, int n_train, const int *train_labels,
                     const int *train_subset, int true_label, int **train_sparse,
                     double *probabilities, double *margin) {
  double F[2] = {0.0, 0.0};
  double S = 0.0;
  for (int t = 0; t < ensemble->T; t++) {
    const LearnerModel *member = &ensemble->bcs[t];
    const double a = ensemble->alpha[t];
    double p0 = 0.0, p1 = 0.0;
    if (kind != VOTE_DISCRETE)
      MemberProbabilities(params, ensemble->base, member, x, n_features, n_classes, x_index,
                          features, train_data, n_train, train_labels, train_subset, true_label,
                          train_sparse, &p0, &p1);
    if (kind == VOTE_MODEST && ensemble->side_vote) {
      F[1] += a * ensemble->side_vote[2 * t + (p1 > p0 ? 1 : 0)];
      S += a;
    } else if (kind == VOTE_DISCRETE) {
      const int c = ClassifierOutput(params, ensemble->base, x, n_features, n_classes, x_index,
                                     features, train_data, n_train, train_labels, train_subset,
                                     member, true_label, nullptr, -1, train_sparse, nullptr);
      if (c == 0 || c == 1) F[c] += a;
      S += a;
    } else {
      AddMemberVote(kind, a, p0, p1, F, &S);
    }
  }
  double q[2];
  const int cls = VoteOfScores(kind, F, S, q);
  if (probabilities) {
    probabilities[0] = q[0];
    probabilities[1] = q[1];
  }
  if (margin && (true_label == 0 || true_label == 1)) {
    // Modest's margin is taken on its probabilities, the others' on the scores.
    const double *m = kind == VOTE_MODEST ? q : F;
    *margin = m[true_label] - m[1 - true_label];
  }
  return cls;
}

// What one member of vote weight a with class probabilities p0, p1 adds to the
// class scores F and the weight sum S (kinds other than Discrete).
void AddMemberVote(VoteKind kind, double a, double p0, double p1, double *F, double *S) {
  switch (kind) {
    case VOTE_DISCRETE:
      break;
    case VOTE_REAL:
      F[0] += HalfLogOdds(ClampProbability(p0));
      F[1] += HalfLogOdds(ClampProbability(p1));
      // A shift of 0.5 ln 99999 per member keeps every shifted score above 0,
      // since a member's clamped score lies within +-0.5 ln 9999.
      *S += 0.5 * std::log(99999.0);
      break;
    case VOTE_MODEST:
      F[1] += a * (2.0 * p1 - 1.0);
      *S += a;
      break;
    case VOTE_MARGIN:
      F[0] += a * (2.0 * p0 - 1.0);
      F[1] += a * (2.0 * p1 - 1.0);
      *S += a;
      break;
  }
}

// The class and the probabilities q of the summed scores F and weights S.
int VoteOfScores(VoteKind kind, const double *F, double S, double *q) {
  int cls = 1;
  q[0] = q[1] = 0.5;
  switch (kind) {
    case VOTE_DISCRETE:
      cls = F[0] > F[1] ? 0 : 1;
      if (F[0] + F[1] > 0.0) q[0] = F[0] / (F[0] + F[1]);
      q[1] = 1.0 - q[0];
      break;
    case VOTE_REAL:
      cls = F[0] > 0.0 ? 0 : 1;
      if (S > 0.0) {
        const double s0 = (F[0] + S) / S, s1 = (F[1] + S) / S;
        if (s0 + s1 > 0.0) q[0] = s0 / (s0 + s1);
      }
      q[1] = 1.0 - q[0];
      break;
    case VOTE_MODEST:
      cls = F[1] >= 0.0 ? 1 : 0;
      if (S != 0.0) q[1] = (F[1] + S) / (2.0 * S);
      q[0] = 1.0 - q[1];
      break;
    case VOTE_MARGIN:
      cls = F[1] >= F[0] ? 1 : 0;
      if (S != 0.0) {
        const double s0 = (F[0] + S) / S, s1 = (F[1] + S) / S;
        if (s0 + s1 != 0.0) q[0] = s0 / (s0 + s1);
      }
      q[1] = 1.0 - q[0];
      break;
  }
  return cls;
}

// The vote sums (BinaryVoteOutput's F and S) of the first `members` members for
// every training instance, grown by one member a round: the same additions in
// the same order as applying those members again.
struct KeptEnsembleScores {
  std::vector<double> F0, F1;
  double S = 0.0;
  int members = 0;
};

// Everything a two-class rule reads or writes.
struct BinaryRuleArgs {
  BinaryBoostRule rule;
  const GlobalParameters *params;
  BoostEnsemble *ensemble;     // BCEI, MarginBoost, WeightBoost
  const LearnerModel *member;  // the newest member (not BCEI)
  int base;
  int t1;  // members so far
  double **data;
  int n;
  const int *labels;
  int n_features;
  int n_classes;
  int **sparse;
  const int *features;
  const int *subset;
  const double *w;
  double *new_w;
  double *alpha_t;  // Discrete, Modest, WeightBoost
  // Modest: the newest member's votes on its class-0 and class-1 sides, in units
  // of *alpha_t (2 doubles), or NULL.
  double *side_vote = nullptr;
  // BCEI, MarginBoost, WeightBoost: the ensemble's scores on the training set kept
  // by the loop (or NULL: the ensemble is applied again).
  KeptEnsembleScores *kept = nullptr;
  // The leaf the newest member's tree gives every instance, kept from its growth
  // (KeptMemberLeaves), or NULL: it is applied to the rows.
  const DTNode *const *leaves = nullptr;
  // Discrete: the class the newest member gives each instance where known from its
  // training (KeptMemberClasses), -1 elsewhere; NULL: it is applied to the rows.
  const int *member_classes = nullptr;
};

// The ensemble of the first t1 members applied to instance i by `kind`;
// probabilities of classes 0 and 1 into q.
void EnsembleProbabilities(const BinaryRuleArgs &a, VoteKind kind, int i, double *q) {
  if (a.kept && a.kept->members == a.t1) {
    const double F[2] = {a.kept->F0[i], a.kept->F1[i]};
    VoteOfScores(kind, F, a.kept->S, q);
    return;
  }
  const int keep = a.ensemble->T;
  a.ensemble->T = a.t1;
  BinaryVoteOutput(kind, a.params, a.ensemble, a.data[i], a.n_features, a.n_classes,
                   a.sparse ? a.sparse[i] : nullptr, a.features, a.data, a.n, a.labels, a.subset,
                   a.labels[i], a.sparse, q, nullptr);
  a.ensemble->T = keep;
}

// The alpha of a weighted error e with the bounds of the loop; `restart` tells
// whether e fell outside (0, 0.5] and the weights restart.
double AlphaOfError(const GlobalParameters *params, double e, bool *restart) {
  *restart = true;
  if (e > 0.5) return params->boosting_minimum_alpha;
  if (e <= kRatioGuard) return params->boosting_maximum_alpha;
  *restart = false;
  return ClampAlpha(params, 0.5 * std::log((1.0 - e) / e));
}

// The skeleton of the two-class rules: a pass of the newest member over the
// training set (h), the rule's vote weight, then the new weights. Returns the
// weighted error (Discrete, WeightBoost), 1 for a MarginBoost step that left the
// weights, else 0.
double GenerateBinaryRuleSample(const BinaryRuleArgs &a) {
  const int n = a.n;
  double *h;
  AllocateOrExit(
      &h, static_cast<uint32_t>(n > 0 ? n : 1),
      a.rule == BINARY_RULE_WEIGHTBOOST ? "GenerateWeightBoostSample" : "GenerateDiscreteAdaSample",
      "h");
  std::vector<double> bar_w;
  if (a.rule == BINARY_RULE_MODEST) {
    if (a.n_classes != 2)
      OnErrorExit(kInvalidArguments, "Modest AdaBoost only available for two-class problems");
    bar_w.resize(n);
    for (int i = 0; i < n; i++) bar_w[i] = 1.0 - a.w[i];
    NormalizeVector(bar_w.data(), n);
  }

  // The kept scores grow by the newest member when they hold the others.
  const bool grow = a.kept && a.ensemble && a.t1 >= 1 && a.kept->members == a.t1 - 1 &&
                    (a.rule == BINARY_RULE_BCEI || a.rule == BINARY_RULE_MARGINBOOST ||
                     a.rule == BINARY_RULE_WEIGHTBOOST);
  const LearnerModel *newest = grow ? &a.ensemble->bcs[a.t1 - 1] : a.member;
  std::vector<double> newest_p(grow ? 2 * static_cast<size_t>(n) : 0);

  // Pass of the newest member: h[i] is its real-valued answer for instance i.
  double e = 0.0, edge = 0.0;
  // Modest: per side of the member (0: p1 <= p0, 1: p1 > p0) the weight P and the
  // complementary weight Q of its instances of class 1 (plus) and class 0 (minus).
  double P_plus[2] = {0.0, 0.0}, Q_plus[2] = {0.0, 0.0}, P_minus[2] = {0.0, 0.0},
         Q_minus[2] = {0.0, 0.0};
  for (int i = 0; i < n; i++) {
    const double *x = a.data[i];
    const int *x_index = a.sparse ? a.sparse[i] : nullptr;
    double p0 = 0.0, p1 = 0.0;
    if (a.rule != BINARY_RULE_DISCRETE && (a.rule != BINARY_RULE_BCEI || grow)) {
      if (a.leaves) {
        double v[2];
        LeafScores(a.leaves[i], 2, v);
        p0 = v[0];
        p1 = v[1];
      } else {
        MemberProbabilities(a.params, a.base, newest, x, a.n_features, a.n_classes, x_index,
                            a.features, a.data, n, a.labels, a.subset, a.labels[i], a.sparse, &p0,
                            &p1);
      }
    }
    if (grow) {
      newest_p[2 * i] = p0;
      newest_p[2 * i + 1] = p1;
    }
    switch (a.rule) {
      case BINARY_RULE_DISCRETE: {
        // A tree's two-class answer is the class it gives (its score is not read).
        double score = 0.0;
        const int c = a.member_classes && a.member_classes[i] >= 0
                          ? a.member_classes[i]
                          : Classifier2ClassOutput(a.params, a.base, x, a.n_features, a.n_classes,
                                                   x_index, a.features, a.data, n, a.labels,
                                                   a.subset, a.member, 0, &score, a.sparse,
                                                   nullptr);
        h[i] = c == 1 ? 1.0 : -1.0;
        if (c != a.labels[i]) e += a.w[i];
        break;
      }
      case BINARY_RULE_REAL:
        h[i] = HalfLogOdds(ClampProbability(p1));
        break;
      case BINARY_RULE_MODEST: {
        // h is the side; its value is known once both sides are summed.
        const int side = p1 > p0 ? 1 : 0;
        h[i] = side;
        if (a.labels[i] == 1) {
          P_plus[side] += a.w[i];
          Q_plus[side] += bar_w[i];
        } else {
          P_minus[side] += a.w[i];
          Q_minus[side] += bar_w[i];
        }
        break;
      }
      case BINARY_RULE_BCEI:
        h[i] = 0.0;
        break;
      case BINARY_RULE_MARGINBOOST:
        h[i] = HalfLogOdds(ClampProbability(p1));
        edge += PlusMinus(a.labels[i]) * a.w[i] * h[i];
        break;
      case BINARY_RULE_WEIGHTBOOST:
        h[i] = 0.0;
        if ((p1 > p0 ? 1 : 0) != a.labels[i]) e += a.w[i];
        break;
    }
  }

  // The newest member's vote (its weight set by now, WeightBoost's below) joins
  // the kept scores.
  auto add_newest = [&]() {
    if (!grow) return;
    const VoteKind kind = a.rule == BINARY_RULE_BCEI ? VOTE_REAL : VOTE_MARGIN;
    const double alpha = a.ensemble->alpha[a.t1 - 1];
    for (int i = 0; i < n; i++) {
      double F[2] = {a.kept->F0[i], a.kept->F1[i]}, S = 0.0;
      AddMemberVote(kind, alpha, newest_p[2 * i], newest_p[2 * i + 1], F, &S);
      a.kept->F0[i] = F[0];
      a.kept->F1[i] = F[1];
    }
    // The weight sum grows alike for every instance.
    double F[2] = {0.0, 0.0};
    AddMemberVote(kind, alpha, 0.5, 0.5, F, &a.kept->S);
    a.kept->members = a.t1;
  };
  if (a.rule != BINARY_RULE_WEIGHTBOOST) add_newest();

  // Vote weight of the newest member, and the cases that keep or restart the weights.
  bool restart = false;
  double modest[2] = {0.0, 0.0};
  switch (a.rule) {
    case BINARY_RULE_DISCRETE:
      *a.alpha_t = AlphaOfError(a.params, e, &restart);
      break;
    case BINARY_RULE_MODEST: {
      // Each side votes its own modest value, which the weights follow too: a
      // side the member fills with class 0 votes against class 1. The member's
      // alpha is the larger magnitude, 0 when neither side says anything.
      for (int side = 0; side < 2; side++)
        modest[side] = (1.0 - Q_plus[side]) * P_plus[side] - (1.0 - Q_minus[side]) * P_minus[side];
      const double alpha = std::max(std::fabs(modest[0]), std::fabs(modest[1]));
      *a.alpha_t = alpha;
      if (a.side_vote)
        for (int side = 0; side < 2; side++)
          a.side_vote[side] = alpha > 0.0 ? modest[side] / alpha : 0.0;
      break;
    }
    case BINARY_RULE_WEIGHTBOOST:
      // No Poisson restart for WeightBoost: the weights come from the ensemble.
      *a.alpha_t = AlphaOfError(a.params, e, &restart);
      restart = false;
      add_newest();
      break;
    case BINARY_RULE_MARGINBOOST:
      if (edge <= kRatioGuard) {
        for (int i = 0; i < n; i++) a.new_w[i] = a.w[i];
        FREE(h);
        return 1.0;
      }
      break;
    case BINARY_RULE_REAL:
    case BINARY_RULE_BCEI:
      break;
  }
  if (restart) {
    PoissonWeights(a.new_w, n);
    FREE(h);
    return e;
  }

  // New weights. MarginBoost may keep the old ones, which new_w may overwrite.
  std::vector<double> old_w;
  if (a.rule == BINARY_RULE_MARGINBOOST) old_w.assign(a.w, a.w + n);
  const double theta = n > 0 ? std::sqrt(std::log(static_cast<double>(n)) / n) : 0.0;
  for (int i = 0; i < n; i++) {
    const double y = PlusMinus(a.labels[i]);
    double q[2] = {0.5, 0.5};
    switch (a.rule) {
      case BINARY_RULE_DISCRETE:
        a.new_w[i] = a.w[i] * std::exp(-*a.alpha_t * y * h[i]);
        break;
      case BINARY_RULE_REAL:
        a.new_w[i] = a.w[i] * std::exp(-y * h[i]);
        break;
      case BINARY_RULE_MODEST:
        a.new_w[i] = a.w[i] * std::exp(-y * modest[h[i] > 0.5 ? 1 : 0]);
        break;
      case BINARY_RULE_BCEI: {
        EnsembleProbabilities(a, VOTE_REAL, i, q);
        const double beta = a.params->bcei_beta, alpha = a.params->bcei_alpha;
        const double d = y - (2.0 * q[1] - 1.0);
        a.new_w[i] = (0.25 * beta * d * d + (1.0 - y * y) * (1.0 - beta)) * alpha * (1.0 - alpha);
        break;
      }
      case BINARY_RULE_MARGINBOOST: {
        EnsembleProbabilities(a, VOTE_MARGIN, i, q);
        const double m = y * (2.0 * q[1] - 1.0);
        const double base_w = 1.0 / (static_cast<double>(n) * n);
        // Beyond the margin the rule gives 1/n^2 - 1, a negative weight that no
        // draw can use: it becomes 0.
        a.new_w[i] = std::max(0.0, m < theta ? base_w + 1.0 : (m > theta ? base_w - 1.0 : base_w));
        break;
      }
      case BINARY_RULE_WEIGHTBOOST: {
        EnsembleProbabilities(a, VOTE_MARGIN, i, q);
        const double d = 2.0 * q[1] - 1.0;
        a.new_w[i] = std::exp(-y * d - a.params->weightboost_beta * std::fabs(d));
        break;
      }
    }
  }
  if (a.rule == BINARY_RULE_MARGINBOOST &&
      std::none_of(a.new_w, a.new_w + n, [](double v) { return v > 0.0; })) {
    // Every instance lies beyond the margin: nothing to draw from, so the next
    // member trains on the previous weights.
    std::copy(old_w.begin(), old_w.end(), a.new_w);
    FREE(h);
    return 1.0;
  }
  NormalizeVector(a.new_w, n);
  FREE(h);
  return e;
}

BinaryRuleArgs RuleArgs(BinaryBoostRule rule, const GlobalParameters *params,
                        const LearnerModel *member, BoostEnsemble *ensemble, int base, int t1,
                        double **data, int n, const int *labels, int n_features, int n_classes,
                        int **sparse, const int *features, const int *subset, const double *w,
                        double *new_w, double *alpha_t) {
  return {rule,       params,    ensemble, member,   base,   t1, data,  n,      labels,
          n_features, n_classes, sparse,   features, subset, w,  new_w, alpha_t};
}

BinaryBoostRule ChooseBinaryRule(bool discrete, bool modest, bool bcei, bool marginboost,
                                 bool weightboost) {
  if (discrete) return BINARY_RULE_DISCRETE;
  if (modest) return BINARY_RULE_MODEST;
  if (bcei) return BINARY_RULE_BCEI;
  if (marginboost) return BINARY_RULE_MARGINBOOST;
  if (weightboost) return BINARY_RULE_WEIGHTBOOST;
  return BINARY_RULE_REAL;
}

}  // namespace

// ---- Weight rules -------------------------------------------------------------

int discrete_kept_classes = 1;

double GenerateDiscreteAdaSample(const GlobalParameters *params, const LearnerModel *member,
                                 const double *w, double *new_w, double *alpha_t, int n,
                                 int n_classes, double **data, const int *labels, int n_features,
                                 int base, int **sparse, const int *features, const int *subset,
                                 const int *member_classes) {
  BinaryRuleArgs a = RuleArgs(BINARY_RULE_DISCRETE, params, member, nullptr, base, 0, data, n,
                              labels, n_features, n_classes, sparse, features, subset, w, new_w,
                              alpha_t);
  a.member_classes = member_classes;
  return GenerateBinaryRuleSample(a);
}

void GenerateRealAdaSample(const GlobalParameters *params, const LearnerModel *member,
                           const double *w, double *new_w, int n, int n_classes, double **data,
                           const int *labels, int n_features, int base, int **sparse,
                           const int *features, const int *subset) {
  GenerateBinaryRuleSample(RuleArgs(BINARY_RULE_REAL, params, member, nullptr, base, 0, data, n,
                                    labels, n_features, n_classes, sparse, features, subset, w,
                                    new_w, nullptr));
}

void GenerateModestAdaSample(const GlobalParameters *params, const LearnerModel *member,
                             const double *w, double *new_w, int n, int n_classes, double **data,
                             const int *labels, int n_features, int base, int **sparse,
                             const int *features, const int *subset, double *alpha_t,
                             double *side_vote) {
  BinaryRuleArgs args = RuleArgs(BINARY_RULE_MODEST, params, member, nullptr, base, 0, data, n,
                                 labels, n_features, n_classes, sparse, features, subset, w, new_w,
                                 alpha_t);
  args.side_vote = side_vote;
  GenerateBinaryRuleSample(args);
}

void GenerateBCEISample(const GlobalParameters *params, BoostEnsemble *ensemble, double *w, int n,
                        int n_classes, double **data, double bcei_alpha, double bcei_beta,
                        const int *labels, int n_features, int **sparse, const int *features,
                        const int *subset, int t1) {
  GlobalParameters local = *params;
  local.bcei_alpha = bcei_alpha;
  local.bcei_beta = bcei_beta;
  GenerateBinaryRuleSample(RuleArgs(BINARY_RULE_BCEI, &local, nullptr, ensemble, ensemble->base, t1,
                                    data, n, labels, n_features, n_classes, sparse, features,
                                    subset, w, w, nullptr));
}

int GenerateMarginBoostSample(const GlobalParameters *params, const LearnerModel *member,
                              const double *w, double *new_w, int n, int n_classes, double **data,
                              const int *labels, int n_features, int base, int **sparse,
                              const int *features, const int *subset, BoostEnsemble *ensemble,
                              int t1) {
  const double kept = GenerateBinaryRuleSample(
      RuleArgs(BINARY_RULE_MARGINBOOST, params, member, ensemble, base, t1, data, n, labels,
               n_features, n_classes, sparse, features, subset, w, new_w, nullptr));
  return kept > 0.5 ? 1 : 0;
}

int GenerateWeightBoostSample(const GlobalParameters *params, const LearnerModel *member,
                              const double *w, double *new_w, int n, int n_classes, double **data,
                              const int *labels, int n_features, int base, int **sparse,
                              const int *features, const int *subset, BoostEnsemble *ensemble,
                              int t1) {
  GenerateBinaryRuleSample(RuleArgs(BINARY_RULE_WEIGHTBOOST, params, member, ensemble, base, t1,
                                    data, n, labels, n_features, n_classes, sparse, features,
                                    subset, w, new_w, &ensemble->alpha[t1 - 1]));
  return 0;
}

// ---- Outputs -------------------------------------------------------------------

void AddRealVote(double p0, double p1, double *F, double *S) {
  AddMemberVote(VOTE_REAL, 1.0, p0, p1, F, S);
}

int RealVoteProbabilities(const double *F, double S, double *q) {
  return VoteOfScores(VOTE_REAL, F, S, q);
}

int DiscreteAdaBoostOutput(const GlobalParameters *params, const BoostEnsemble *ensemble,
                           const double *x, int n_features, int n_classes, const int *x_index,
                           const int *features, double **train_data, int n_train,
                           const int *train_labels, const int *train_subset, int true_label,
                           int **train_sparse, double *probabilities, double *margin) {
  return BinaryVoteOutput(VOTE_DISCRETE, params, ensemble, x, n_features, n_classes, x_index,
                          features, train_data, n_train, train_labels, train_subset, true_label,
                          train_sparse, probabilities, margin);
}

int RealAdaBoostOutput(const GlobalParameters *params, const BoostEnsemble *ensemble,
                       const double *x, int n_features, int n_classes, const int *x_index,
                       const int *features, double **train_data, int n_train,
                       const int *train_labels, const int *train_subset, int true_label,
                       int **train_sparse, double *probabilities, double *margin) {
  return BinaryVoteOutput(VOTE_REAL, params, ensemble, x, n_features, n_classes, x_index, features,
                          train_data, n_train, train_labels, train_subset, true_label, train_sparse,
                          probabilities, margin);
}

int ModestAdaBoostOutput(const GlobalParameters *params, const BoostEnsemble *ensemble,
                         const double *x, int n_features, int n_classes, const int *x_index,
                         const int *features, double **train_data, int n_train,
                         const int *train_labels, const int *train_subset, int true_label,
                         int **train_sparse, double *probabilities, double *margin) {
  return BinaryVoteOutput(VOTE_MODEST, params, ensemble, x, n_features, n_classes, x_index,
                          features, train_data, n_train, train_labels, train_subset, true_label,
                          train_sparse, probabilities, margin);
}

void AddMarginVote(double a, double p0, double p1, double *F, double *S) {
  AddMemberVote(VOTE_MARGIN, a, p0, p1, F, S);
}

int MarginVoteOfScores(const double *F, double S, double *q) {
  return VoteOfScores(VOTE_MARGIN, F, S, q);
}

int MarginBoostOutput(const GlobalParameters *params, const BoostEnsemble *ensemble,
                      const double *x, int n_features, int n_classes, const int *x_index,
                      const int *features, double **train_data, int n_train,
                      const int *train_labels, const int *train_subset, int true_label,
                      int **train_sparse, double *probabilities, double *margin) {
  return BinaryVoteOutput(VOTE_MARGIN, params, ensemble, x, n_features, n_classes, x_index,
                          features, train_data, n_train, train_labels, train_subset, true_label,
                          train_sparse, probabilities, margin);
}

// Each row's scores and weight sum are added in member order, as
// BinaryVoteOutput adds them, so every row gets the bits of its own call.
bool MarginBoostTwoClassOutputsOfRows(const GlobalParameters *, const LearnerRow &,
                                      const LearnerQuery &q, double *const *x, int *const *x_index,
                                      int n, const LearnerModel *, void *const *ensemble,
                                      int *classes, double *scores) {
  const BoostEnsemble *e = BoostEnsembleOf(ensemble);
  if (q.C != 2) return false;
  std::vector<double> F(2 * static_cast<size_t>(n) + 2, 0.0), S(static_cast<size_t>(n) + 1, 0.0);
  const bool walked = TreeMemberProbabilitiesOfRows(
      e->base, e->bcs, e->T, x, x_index, n, q.F, [&](int t, int first, int last, const double *p) {
        const double a = e->alpha[t];
        for (int i = first; i < last; i++)
          AddMemberVote(VOTE_MARGIN, a, p[2 * (i - first)], p[2 * (i - first) + 1],
                        &F[2 * static_cast<size_t>(i)], &S[i]);
      });
  if (!walked) return false;
  for (int i = 0; i < n; i++) {
    double v[2];
    classes[i] = VoteOfScores(VOTE_MARGIN, &F[2 * static_cast<size_t>(i)], S[i], v);
    scores[i] = TwoClassScoreOfProbabilities(v);
  }
  return true;
}

// ---- Small helpers -------------------------------------------------------------

double Sign(double x) { return x > 0.0 ? 1.0 : (x < 0.0 ? -1.0 : 0.0); }

double C(int a, double x) {
  const double ad = static_cast<double>(a);
  return Sign(std::sqrt(std::log(ad) / ad) - x) + 1.0 / (ad * ad);
}

void DecodifyInteger(int a, int count, int *v) {
  for (int i = 0; i < count; i++) {
    v[i] = a % 2;
    a /= 2;
  }
}

// ---- The loop ------------------------------------------------------------------

BoostEnsemble *TrainBinaryAdaBoost(const GlobalParameters *params, double **data, int n,
                                   const int *labels, int n_features, int n_classes, int **sparse,
                                   const int *subset, const int *features, bool discrete,
                                   bool modest, bool bcei, bool marginboost, bool weightboost) {
  if (n_classes != 2)
    OnErrorExit(kInvalidArguments, "Discrete/Real/Modest AdaBoost only valid for 2-class problems");
  int T = params->ensemble_size;
  if (T < 0) OnErrorExit(kInvalidArguments, "Ensemble size must be 0 or more");
  const BinaryBoostRule rule = ChooseBinaryRule(discrete, modest, bcei, marginboost, weightboost);
  const EnsembleSet set = {data, n, labels, n_features, n_classes, sparse, subset, features};

  BoostEnsemble *boost =
      NewBoostEnsemble(T, params->multi_classifier_base_learner, "TrainBinaryAdaBoost", "boost");
  const int base = boost->base;
  if (rule == BINARY_RULE_MODEST)
    AllocateOrExit(&boost->side_vote, static_cast<uint32_t>(2 * T), "TrainBinaryAdaBoost",
                   "boost->side_vote");
  MemberArrays m{};
  AllocateMemberArrays(&m, set, "TrainBinaryAdaBoost");
  double *w, *cdf, *w_accuracy;
  AllocateOrExit(&w, static_cast<uint32_t>(n), "TrainBinaryAdaBoost", "w");
  AllocateOrExit(&cdf, static_cast<uint32_t>(n), "TrainBinaryAdaBoost", "w");
  AllocateOrExit(&w_accuracy, static_cast<uint32_t>(T), "TrainAdaBoost", "w_accuracy");
  for (int i = 0; i < n; i++) w[i] = 1.0 / n;
  for (int t = 0; t < T; t++) w_accuracy[t] = 0.0;
  if (params->show_progress >= 2) printf("\n");
  fflush(stdout);

  FILE *out = params->output_file;
  const int width = CounterWidth(T);
  KeptEnsembleScores kept;
  kept.F0.assign(n > 0 ? n : 1, 0.0);
  kept.F1.assign(n > 0 ? n : 1, 0.0);
  for (int t = 0; t < T; t++) {
    // Member training, after the base learner's own search when asked for; the
    // search writes into a copy so the caller's options stay as they were.
    GlobalParameters local = *params;
    if (params->cross_validate_hyper_parameters)
      SetCrossValidatedParameters(&local, m.data, n, m.labels, features, n_features, n_classes,
                                  base, -1, m.subset, m.index);
    // The candidates of a pool learn the weighted resample; with "CrazyBoost use
    // weights" each also gets the weight of every drawn instance (its position in
    // the resample, not in the caller's set).
    TrainRoundMember(&local, base, m, set, w, &boost->bcs[t]);
    if (params->show_progress >= 2) printf("Generated classifier %*d/%d\r", width, t + 1, T);
    fflush(stdout);

    const LearnerModel *member = &boost->bcs[t];
    double *alpha_t = &boost->alpha[t];
    // The member's leaves on the training set from its growth; not for the winner
    // of a candidate pool, grown by another road.
    auto kept_leaves = [&]() {
      return params->crazyforest_iterations <= 1 ? KeptMemberLeaves(m, set, member) : nullptr;
    };
    switch (rule) {
      case BINARY_RULE_DISCRETE:
        w_accuracy[t] = 1.0 - GenerateDiscreteAdaSample(
                                  params, member, w, w, alpha_t, n, n_classes, data, labels,
                                  n_features, base, sparse, features, subset,
                                  discrete_kept_classes && params->crazyforest_iterations <= 1
                                      ? KeptMemberClasses(m, set, member)
                                      : nullptr);
        break;
      case BINARY_RULE_BCEI:
      case BINARY_RULE_MARGINBOOST:
      case BINARY_RULE_WEIGHTBOOST: {
        // As GenerateBCEISample, GenerateMarginBoostSample and GenerateWeightBoostSample,
        // with the ensemble's scores kept from one round to the next.
        BinaryRuleArgs args =
            RuleArgs(rule, params, rule == BINARY_RULE_BCEI ? nullptr : member, boost, base, t + 1,
                     data, n, labels, n_features, n_classes, sparse, features, subset, w, w,
                     rule == BINARY_RULE_WEIGHTBOOST ? alpha_t : nullptr);
        args.kept = &kept;
        args.leaves = kept_leaves();
        GenerateBinaryRuleSample(args);
        break;
      }
      case BINARY_RULE_REAL:
      case BINARY_RULE_MODEST: {
        // As GenerateRealAdaSample and GenerateModestAdaSample, through the member's
        // kept leaves.
        BinaryRuleArgs args = RuleArgs(rule, params, member, nullptr, base, 0, data, n, labels,
                                       n_features, n_classes, sparse, features, subset, w, w,
                                       rule == BINARY_RULE_MODEST ? alpha_t : nullptr);
        args.leaves = kept_leaves();
        if (rule == BINARY_RULE_MODEST) args.side_vote = &boost->side_vote[2 * t];
        GenerateBinaryRuleSample(args);
        break;
      }
    }

    if (rule == BINARY_RULE_MODEST && *alpha_t <= kRatioGuard) {
      if (t > 0) {
        // The member just trained adds nothing: it is released, not kept, so
        // the record holds exactly the t members it counts.
        ClassifierFree(params, &boost->bcs[t], base, n_classes, n_features, nullptr);
        boost->T = t;
        if (out) {
          fprintf(out, "@ModestAdaBoost actual size: %d\n", t);
          fflush(out);
        }
        break;
      }
      // A first member that says nothing on either side votes its plain class.
      *alpha_t = 1.0;
      boost->side_vote[2 * t] = -1.0;
      boost->side_vote[2 * t + 1] = 1.0;
    }
    RunningSums(w, cdf, n);
    DrawMemberArrays(&m, set, cdf);
  }
  if (params->show_progress >= 2) printf("\n");
  fflush(stdout);

  if (base == LEARNER_CRAZYTREE && params->crazyforest_remove_worst_trees_ratio > kRatioGuard) {
    const int k = static_cast<int>(boost->T * params->crazyforest_remove_worst_trees_ratio);
    // Only the Discrete rule records a weighted accuracy; the members of the
    // other rules are scored by the removal itself.
    const bool by_weights =
        params->crazyboost_remove_k_worst_using_weights && rule == BINARY_RULE_DISCRETE;
    RemovekWorstMembers(params, boost, data, n_features, n_classes, sparse, features, labels,
                        subset, n, k, by_weights ? w_accuracy : nullptr);
    if (out) {
      fprintf(out, "Removed %d trees from ensemble\n", k);
      fflush(out);
    }
  }
  FreeMemberArrays(&m);
  FREE(w);
  FREE(cdf);
  FREE(w_accuracy);
  return boost;
}

BoostEnsemble *TrainBinaryAdaBoostVariant(const GlobalParameters *params, double **data, int n,
                                          const int *labels, int n_features, int n_classes,
                                          int **sparse, const int *subset, const int *features,
                                          BinaryBoostRule rule) {
  return TrainBinaryAdaBoost(params, data, n, labels, n_features, n_classes, sparse, subset,
                             features, rule == BINARY_RULE_DISCRETE, rule == BINARY_RULE_MODEST,
                             rule == BINARY_RULE_BCEI, rule == BINARY_RULE_MARGINBOOST,
                             rule == BINARY_RULE_WEIGHTBOOST);
}

// ---- The records of the learner table ---------------------------------------------
// The row's flag is the rule (BinaryBoostRule); each output rule is one record.

static void TrainBinaryAdaBoostLearner(const GlobalParameters *o, const LearnerRow &row,
                                       const LearnerTrainingSet &t, LearnerModel *,
                                       void **ensemble) {
  *ensemble =
      TrainBinaryAdaBoostVariant(o, t.rows, t.n, t.labels, t.F, t.C, t.index, t.instance_mask,
                                 t.mask, static_cast<BinaryBoostRule>(row.flag));
}

const LearnerFamily kDiscreteAdaBoostLearners = EnsembleFamily(
    "DiscreteAdaBoost", TrainBinaryAdaBoostLearner, FrameLearnerOutput<DiscreteAdaBoostOutput>,
    FrameLearnerMargin<DiscreteAdaBoostOutput>, FreeVoteEnsemble);
const LearnerFamily kRealAdaBoostLearners = EnsembleFamily(
    "RealAdaBoost", TrainBinaryAdaBoostLearner, FrameLearnerOutput<RealAdaBoostOutput>,
    FrameLearnerMargin<RealAdaBoostOutput>, FreeVoteEnsemble);
const LearnerFamily kModestAdaBoostLearners = EnsembleFamily(
    "ModestAdaBoost", TrainBinaryAdaBoostLearner, FrameLearnerOutput<ModestAdaBoostOutput>,
    FrameLearnerMargin<ModestAdaBoostOutput>, FreeVoteEnsemble);
const LearnerFamily kMarginBoostLearners = WithMarginRows(
    EnsembleFamily("MarginBoost", TrainBinaryAdaBoostLearner, FrameLearnerOutput<MarginBoostOutput>,
                   FrameLearnerMargin<MarginBoostOutput>, FreeVoteEnsemble));
