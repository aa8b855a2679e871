// The weight rules of the AdaBoost loop, one table row per rule, on one member
// whose mistakes are known.
#include "ensembles/weight-rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "ensemble-fixtures.h"
#include "ensembles/ensemble.h"
#include "ensembles/members.h"
#include "ensembles/tree-members.h"
#include "trees/tree-fixtures.h"

namespace {

constexpr double kTight = 1e-12;

// A stump that cuts at 0.35 (grown on 0.1, 0.2 of class 0 and 0.5, 0.6 of class 1),
// applied to 0.1 .. 0.5: it answers [0, 0, 0, 1, 1].
BoostEnsemble *StumpEnsemble(const GlobalParameters &o) {
  SmallSet train = OnLine({0.1, 0.2, 0.5, 0.6}, {0, 0, 1, 1}, 3);
  BoostEnsemble *e = NewBoostEnsemble(1, LEARNER_DT_ID3, "Test", "boost");
  ClassifierTraining(&o, LEARNER_DT_ID3, train.Rows(), train.n, train.Labels(), 1, 3, nullptr,
                     nullptr, nullptr, true, &e->bcs[0], nullptr, nullptr);
  return e;
}

struct Case {
  const char *name;
  WeightRule rule;
  std::vector<int> labels;  // of 0.1 .. 0.5, against the stump's [0, 0, 0, 1, 1]
  std::vector<double> w;
  double alpha;
  std::vector<double> next;  // empty: a Poisson restart
  bool mada = false, m1 = false, m1w = false, allow_negative = false;
  double prior = 0.5;
};

const std::vector<int> kOneWrong = {0, 0, 0, 1, 0};  // the last instance is wrong
const std::vector<double> kUniform = {0.2, 0.2, 0.2, 0.2, 0.2};
const std::vector<double> kSkewed = {0.1, 0.1, 0.1, 0.1, 0.6};
const double kLn4 = std::log(4.0);
const double kE = std::exp(1.0);
const double kGentle = 4.0 / kE + kE;  // four right (margin 1) and one wrong (margin -1)

// Derivations, with e the weighted error 0.2 of the uniform weights: alpha =
// 1/2 ln((1 - e) / e) = 1/2 ln 4; AdaBoost 0.2 / 1.6 = 0.125 for the right ones and
// 0.2 / 0.4 = 0.5 for the wrong one; MadaBoost s = sqrt(0.25) = 0.5 gives 0.1 and
// 0.4, capped at 1/n = 0.2, normalised 1/6 and 1/3; AdaBoost.M1 w e / (1 - e) =
// 0.05 for the right ones, the wrong one kept, normalised as AdaBoost; AdaBoost.M1W
// with C = 3 puts 2 x 4 into the logarithm; Aveboost (0.2 + 0.125) / 2 = 0.1625 and
// (0.2 + 0.5) / 2 = 0.35; A-Boosting exp(-alpha) = 1/2 for the right ones and 1 for
// the wrong one, normalised 1/6 and 1/3, whatever the weights; ReweightBoost with
// extra 0 alpha = (1 - e) / e = 4, w / 2 and 2 w; AdaBoost.NC with one member has
// every penalty 1 and so AdaBoost's update; BoostMa s = 0.8, alpha = ln(0.5 x 0.8 /
// (0.2 x 0.5)) = ln 4, w exp(-alpha (h - 0.5)) = w / 2 and 2 w; GentleBoost w e^-1
// and w e; Arcing misses^4 + 1 = 1, 1, 1, 1, 2.
std::vector<Case> Cases() {
  const double q = 0.125, h = 0.5;
  std::vector<Case> cases = {
      {"AdaBoost", WEIGHT_RULE_ADABOOST, kOneWrong, kUniform, 0.5 * kLn4, {q, q, q, q, h}},
      {"MadaBoost",
       WEIGHT_RULE_ADABOOST,
       kOneWrong,
       kUniform,
       0.5 * kLn4,
       {1 / 6.0, 1 / 6.0, 1 / 6.0, 1 / 6.0, 1 / 3.0},
       true},
      {"AdaBoost.M1",
       WEIGHT_RULE_ADABOOST,
       kOneWrong,
       kUniform,
       0.5 * kLn4,
       {q, q, q, q, h},
       false,
       true},
      {"AdaBoost.M1W",
       WEIGHT_RULE_ADABOOST,
       kOneWrong,
       kUniform,
       0.5 * std::log(8.0),
       {q, q, q, q, h},
       false,
       false,
       true},
      {"Aveboost",
       WEIGHT_RULE_AVEBOOST,
       kOneWrong,
       kUniform,
       0.5 * kLn4,
       {0.1625, 0.1625, 0.1625, 0.1625, 0.35}},
      {"A-Boosting",
       WEIGHT_RULE_A_BOOSTING,
       kOneWrong,
       kUniform,
       0.5 * kLn4,
       {1 / 6.0, 1 / 6.0, 1 / 6.0, 1 / 6.0, 1 / 3.0}},
      // The error ignores the weights: the heavy instance's mistake is 1 of 5.
      {"A-Boosting, skewed weights",
       WEIGHT_RULE_A_BOOSTING,
       kOneWrong,
       kSkewed,
       0.5 * kLn4,
       {1 / 6.0, 1 / 6.0, 1 / 6.0, 1 / 6.0, 1 / 3.0}},
      {"ReweightBoost", WEIGHT_RULE_REWEIGHTBOOST, kOneWrong, kUniform, 4.0, {q, q, q, q, h}},
      {"AdaBoost.NC", WEIGHT_RULE_ADABOOST_NC, kOneWrong, kUniform, 0.5 * kLn4, {q, q, q, q, h}},
      {"BoostMa", WEIGHT_RULE_BOOSTMA, kOneWrong, kUniform, kLn4, {q, q, q, q, h}},
      {"GentleBoost",
       WEIGHT_RULE_GENTLEBOOST,
       kOneWrong,
       kUniform,
       1.0,
       {1 / kE / kGentle, 1 / kE / kGentle, 1 / kE / kGentle, 1 / kE / kGentle, kE / kGentle}},
      {"Arcing",
       WEIGHT_RULE_ARCING,
       kOneWrong,
       kUniform,
       1.0,
       {1 / 6.0, 1 / 6.0, 1 / 6.0, 1 / 6.0, 1 / 3.0}},
      // Restarts: a perfect member gets the maximum alpha, a useless one the minimum.
      {"AdaBoost, perfect", WEIGHT_RULE_ADABOOST, {0, 0, 0, 1, 1}, kUniform, 10.0, {}},
      {"AdaBoost, all wrong", WEIGHT_RULE_ADABOOST, {1, 1, 1, 0, 0}, kUniform, 0.01, {}},
      // The heavy instance is the wrong one: e = 0.6.
      {"AdaBoost, skewed weights", WEIGHT_RULE_ADABOOST, kOneWrong, kSkewed, 0.01, {}},
      // Allowed negative weights: no restart, alpha 1/2 ln(0.4 / 0.6) clamped to 0.01,
      // 0.1 / 0.8 and 0.6 / 1.2.
      {"AdaBoost, negative weights allowed",
       WEIGHT_RULE_ADABOOST,
       kOneWrong,
       kSkewed,
       0.01,
       {q, q, q, q, h},
       false,
       false,
       false,
       true},
      {"Aveboost, perfect", WEIGHT_RULE_AVEBOOST, {0, 0, 0, 1, 1}, kUniform, 10.0, {}},
      {"ReweightBoost, perfect", WEIGHT_RULE_REWEIGHTBOOST, {0, 0, 0, 1, 1}, kUniform, 10.0, {}},
      {"A-Boosting, all wrong", WEIGHT_RULE_A_BOOSTING, {1, 1, 1, 0, 0}, kUniform, 0.01, {}},
  };
  Case prior{"BoostMa, prior above s", WEIGHT_RULE_BOOSTMA, kOneWrong, kUniform, 0.01, {}};
  prior.prior = 0.9;
  cases.push_back(prior);
  return cases;
}

TEST(WeightRulesTest, FirstRoundAlphaAndWeights) {
  for (const Case &c : Cases()) {
    SCOPED_TRACE(c.name);
    GlobalParameters o = EnsembleOptions();
    o.ensemble_allow_negative_weights = c.allow_negative;
    BoostEnsemble *e = StumpEnsemble(o);
    SmallSet d = OnLine({0.1, 0.2, 0.3, 0.4, 0.5}, c.labels, 3);
    std::vector<double> w = c.w, misses(5, 0.0), w_c(5, 0.0);
    WeightRuleArgs a{};
    a.rule = c.rule;
    a.params = &o;
    a.ensemble = e;
    a.member = &e->bcs[0];
    a.base = LEARNER_DT_ID3;
    a.t = 0;
    a.data = d.Rows();
    a.n = d.n;
    a.labels = d.Labels();
    a.n_features = 1;
    a.n_classes = 3;
    a.w = w.data();
    a.new_w = w.data();
    a.alpha_t = &e->alpha[0];
    a.misses = misses.data();
    a.w_c = w_c.data();
    a.lambda = 2.385;
    a.prior = c.prior;
    a.mada = c.mada;
    a.m1 = c.m1;
    a.m1w = c.m1w;
    srandom(2385);
    GenerateWeightRuleSample(a);
    EXPECT_NEAR(e->alpha[0], c.alpha, kTight);
    double sum = 0.0;
    for (int i = 0; i < 5; i++) {
      if (!c.next.empty()) {
        EXPECT_NEAR(w[i], c.next[i], 1e-12) << i;
      }
      EXPECT_GT(w[i], 0.0);
      sum += w[i];
    }
    EXPECT_NEAR(sum, 1.0, 1e-12);
    ReleaseEnsemble(o, e, 3);
  }
}

// The named forms reach the same rule: the default rule returns its error.
TEST(WeightRulesTest, NamedFormsAgreeWithTheTable) {
  GlobalParameters o = EnsembleOptions();
  BoostEnsemble *e = StumpEnsemble(o);
  SmallSet d = OnLine({0.1, 0.2, 0.3, 0.4, 0.5}, kOneWrong, 3);
  std::vector<double> w = kUniform;
  double alpha = 0.0;
  const double error =
      GenerateAdaSample(&o, &e->bcs[0], w.data(), w.data(), &alpha, 5, 3, d.Rows(), d.Labels(), 1,
                        LEARNER_DT_ID3, nullptr, nullptr, nullptr, false, false, false);
  EXPECT_NEAR(error, 0.2, kTight);
  EXPECT_NEAR(alpha, 0.5 * kLn4, kTight);
  EXPECT_NEAR(w[4], 0.5, kTight);
  ReleaseEnsemble(o, e, 3);
}

// An instance misclassified by two members weighs 2^4 + 1 = 17 against 1.
TEST(WeightRulesTest, ArcingCountsMisses) {
  GlobalParameters o = EnsembleOptions();
  BoostEnsemble *e = StumpEnsemble(o);
  SmallSet d = OnLine({0.1, 0.2, 0.3, 0.4, 0.5}, kOneWrong, 3);
  std::vector<double> w = kUniform, misses(5, 0.0);
  for (int round = 0; round < 2; round++)
    GenerateArcingSample(&o, e, w.data(), 5, 3, d.Rows(), d.Labels(), 1, LEARNER_DT_ID3, nullptr, 0,
                         nullptr, nullptr, misses.data());
  EXPECT_NEAR(misses[4], 2.0, kTight);
  EXPECT_NEAR(w[0], 1.0 / 21.0, kTight);
  EXPECT_NEAR(w[4], 17.0 / 21.0, kTight);
  EXPECT_NEAR(e->alpha[0], 1.0, kTight);
  ReleaseEnsemble(o, e, 3);
}

}  // namespace

// What a rule keeps from round to round, or from a tree member's training, gives
// the weights and alphas of the members applied again, bit for bit: AdaBoost.NC's
// running votes of the members so far, the leaves BoostMa and GentleBoost read
// member t's class scores and margins from, and the classes Arcing counts misses
// and the default rule (GenerateAdaSample) counts errors with; five rounds on
// resamples of a three-class set.
TEST(WeightRulesTest, KeptVotesAndLeavesGiveTheRulesOfAppliedMembers) {
  TreeData d = MixedColumns(70, 6);
  const int n = d.n(), F = d.features(), C = 3, T = 5;
  for (WeightRule rule : {WEIGHT_RULE_ADABOOST_NC, WEIGHT_RULE_BOOSTMA, WEIGHT_RULE_GENTLEBOOST,
                          WEIGHT_RULE_ARCING, WEIGHT_RULE_ADABOOST}) {
    SCOPED_TRACE(rule);
    GlobalParameters o = EnsembleOptions();
    const EnsembleSet s = {d.data(), n, d.labels.data(), F, C, nullptr, nullptr, nullptr};
    MemberArrays m{};
    AllocateMemberArrays(&m, s, "test");
    BoostEnsemble *e = NewBoostEnsemble(T, LEARNER_DT_ACCURACY, "test", "boost");
    std::vector<double> kept_w(n, 1.0 / n), applied_w(kept_w), cdf(n), votes(n * C, 0.0);
    std::vector<double> kept_misses(n, 0.0), applied_misses(n, 0.0);
    MemberRandomState state;
    SeedMemberRandomState(&state, 2385);
    MemberRandomScope scope(&state);
    for (int t = 0; t < T; t++) {
      if (t > 0) {
        RunningSums(kept_w.data(), cdf.data(), n);
        DrawMemberArrays(&m, s, cdf.data());
      }
      ASSERT_TRUE(TrainTreeMemberOnColumns(&o, LEARNER_DT_ACCURACY, m, s, &e->bcs[t]));
      WeightRuleArgs a{};
      a.rule = rule;
      a.params = &o;
      a.ensemble = e;
      a.member = &e->bcs[t];
      a.base = LEARNER_DT_ACCURACY;
      a.t = t;
      a.data = s.data;
      a.n = n;
      a.labels = s.labels;
      a.n_features = F;
      a.n_classes = C;
      a.lambda = 2.0;
      a.prior = 0.34;
      double kept_alpha = 0.0, applied_alpha = 0.0;
      WeightRuleArgs kept = a;
      kept.w = kept.new_w = kept_w.data();
      kept.alpha_t = &kept_alpha;
      kept.member_classes = KeptMemberClasses(m, s, &e->bcs[t]);
      kept.member_leaves = KeptMemberLeaves(m, s, &e->bcs[t]);
      ASSERT_NE(kept.member_leaves, nullptr);
      kept.votes = votes.data();
      kept.misses = kept_misses.data();
      WeightRuleArgs applied = a;
      applied.w = applied.new_w = applied_w.data();
      applied.alpha_t = &applied_alpha;
      applied.misses = applied_misses.data();
      if (rule == WEIGHT_RULE_ADABOOST) {
        // The default rule through the entry of the trainers outside the loop.
        for (const WeightRuleArgs *r : {&kept, &applied})
          GenerateAdaSample(&o, r->member, r->w, r->new_w, r->alpha_t, n, C, s.data, s.labels, F,
                            r->base, nullptr, nullptr, nullptr, false, false, false,
                            r->member_classes);
      } else {
        GenerateWeightRuleSample(kept);
        GenerateWeightRuleSample(applied);
      }
      EXPECT_EQ(kept_alpha, applied_alpha) << t;
      for (int i = 0; i < n; i++) ASSERT_EQ(kept_w[i], applied_w[i]) << t << " " << i;
      EXPECT_EQ(kept_misses, applied_misses) << t;
      e->alpha[t] = kept_alpha;
    }
    ReleaseEnsemble(o, e, C, F);
    FreeMemberArrays(&m);
  }
}
