// MPSUBoost, CUSBoost and AsymBC: their refusals, member counts, the asymmetry
// factor, training sets of one class, and a clearly separated imbalanced set.
#include "ensembles/minority-boost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "ensemble-fixtures.h"
#include "ensembles/members.h"
#include "ensembles/trainer-frame.h"
#include "support/test-support.h"
#include "trees/decision-tree.h"
#include "trees/tree-fixtures.h"

namespace {

using Trainer = BoostEnsemble *(*)(const GlobalParameters *, double **, int, const int *, int, int,
                                   int **, const int *, const int *);

struct NamedTrainer {
  const char *name;
  Trainer train;
};

const NamedTrainer kTrainers[] = {
    {"MPSUBoost", TrainMPSUBoost},
    {"CUSBoost", TrainCUSBoost},
    {"AsymBC", TrainAsymmetricBoostedClassifier},
};

// 40 instances of class 0 in [0, 3] and 8 of class 1 in [5, 6] on the first
// feature, noise on the second: every split a tree finds between drawn instances
// of both classes lies in the gap.
SmallSet Imbalanced() {
  std::vector<std::vector<double>> x;
  std::vector<int> y;
  for (int i = 0; i < 48; i++) {
    const bool minority = i % 6 == 5;
    const double u = (i * 0.618034 - static_cast<int>(i * 0.618034));
    x.push_back({minority ? 5.0 + u : 3.0 * u, 2.385 * ((i * 7) % 11) / 11.0});
    y.push_back(minority);
  }
  return SmallSet(x, y, 2);
}

int Answer(const GlobalParameters &o, const BoostEnsemble *boost, SmallSet &d, int i) {
  return AdaBoostOutput(&o, boost, d.rows[i], d.F, 2, nullptr, nullptr, d.Rows(), d.n, d.Labels(),
                        nullptr, d.labels[i], nullptr, nullptr);
}

}  // namespace

// Refusals in order through the learner table: three classes (status 6) before
// sparse data, a partial instance mask and a partial feature mask (status 1);
// CUSBoost's options that cannot be honoured (status 6).
TEST(MinorityBoostTest, Refusals) {
  struct Case {
    int id;
    const char *what;
    int status;
    std::string output;
    int cusboost_k = 10;
    double ratio = 0.5;
  };
  const std::string two = " only valid for two class problems\n";
  const std::string asym = "AsymmetricBoostedClassifier";
  const Case cases[] = {
      {LEARNER_MPSUBOOST, "classes", 6, "Invalid arguments: MPSUBoost" + two},
      {LEARNER_CUSBOOST, "classes", 6, "Invalid arguments: CUSBoost" + two},
      {LEARNER_ASYMBC, "classes", 6, "Invalid arguments: " + asym + two},
      {LEARNER_MPSUBOOST, "sparse", 1,
       "Not yet implemented: Sparse format for MPSUBoost mewethod\n"},
      {LEARNER_CUSBOOST, "sparse", 1, "Not yet implemented: Sparse format for CUSBoost mewethod\n"},
      {LEARNER_ASYMBC, "sparse", 1,
       "Not yet implemented: Sparse format for " + asym + " mewethod\n"},
      {LEARNER_MPSUBOOST, "subset", 1, "Not yet implemented: MPSUBoost for subset selection\n"},
      {LEARNER_CUSBOOST, "subset", 1, "Not yet implemented: CUSBoost for subset selection\n"},
      {LEARNER_ASYMBC, "subset", 1, "Not yet implemented: " + asym + " for subset selection\n"},
      {LEARNER_MPSUBOOST, "subspace", 1, "Not yet implemented: MPSUBoost for subspace selection\n"},
      {LEARNER_CUSBOOST, "subspace", 1, "Not yet implemented: CUSBoost for subspace selection\n"},
      {LEARNER_ASYMBC, "subspace", 1, "Not yet implemented: " + asym + " for subspace selection\n"},
      {LEARNER_CUSBOOST, "options", 6, "Invalid arguments: CUSBoost k must be 1 or more\n", 0},
      {LEARNER_CUSBOOST, "options", 6,
       "Invalid arguments: CUSBoost undersampling ratio must be between 0 and 1\n", 10, 1.5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(learner[c.id]) + " " + c.what);
    ChildResult r = RunInChild([&] {
      GlobalParameters o = EnsembleOptions();
      o.cusboost_k = c.cusboost_k;
      o.cusboost_undersampling_ratio = c.ratio;
      const std::string what = c.what;
      SmallSet d = what == "classes" ? ThreeClasses() : Imbalanced();
      SparseRows s(d);
      std::vector<int> subset(d.n, 1), features(d.F, 1);
      subset[3] = 0;
      features[1] = 0;
      SetAllocationFailureCountdown(0);
      LearnerModel model{};
      void *ensemble = nullptr;
      const bool sparse = what == "sparse";
      ClassifierTraining(
          &o, c.id, sparse ? s.Rows() : d.Rows(), d.n, d.Labels(), d.F, d.C,
          sparse ? s.Index() : nullptr, what == "subspace" ? features.data() : nullptr,
          what == "subset" ? subset.data() : nullptr, true, &model, &ensemble, nullptr);
    });
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.output, c.output);
  }
}

// Masks that keep every instance and every feature are accepted.
TEST(MinorityBoostTest, FullMasksAccepted) {
  GlobalParameters o = EnsembleOptions();
  SmallSet d = Imbalanced();
  std::vector<int> subset(d.n, 1), features(d.F, 1);
  for (const NamedTrainer &t : kTrainers) {
    SCOPED_TRACE(t.name);
    srandom(11);
    BoostEnsemble *boost =
        t.train(&o, d.Rows(), d.n, d.Labels(), d.F, 2, nullptr, subset.data(), features.data());
    EXPECT_EQ(boost->T, 5);
    ReleaseEnsemble(o, boost, 2, d.F);
  }
}

// MPSUBoost has one representative, and so one member, per majority instance but
// one: a large ensemble size gives n_M - 1 members, one majority instance none.
TEST(MinorityBoostTest, MPSUBoostMemberCount) {
  GlobalParameters o = EnsembleOptions();
  o.ensemble_size = 100;
  SmallSet d = Imbalanced();
  srandom(5);
  BoostEnsemble *boost =
      TrainMPSUBoost(&o, d.Rows(), d.n, d.Labels(), d.F, 2, nullptr, nullptr, nullptr);
  EXPECT_EQ(boost->T, 39);
  ReleaseEnsemble(o, boost, 2, d.F);
  SmallSet pair = OnLine({0.5, 2.385}, {0, 1}, 2);
  boost = TrainMPSUBoost(&o, pair.Rows(), pair.n, pair.Labels(), 1, 2, nullptr, nullptr, nullptr);
  EXPECT_EQ(boost->T, 0);
  ReleaseEnsemble(o, boost, 2);
}

// On a set whose classes a tree always separates every member is right on every
// instance: each gets the maximum alpha and the ensemble answers every instance
// right, the minority included; also with more CUSBoost clusters than majority
// instances, and with a CUSBoost ratio of 1.
TEST(MinorityBoostTest, SeparatedImbalancedSet) {
  for (const NamedTrainer &t : kTrainers) {
    for (int variant = 0; variant < 2; variant++) {
      SCOPED_TRACE(std::string(t.name) + " " + std::to_string(variant));
      GlobalParameters o = EnsembleOptions();
      if (variant == 1) {
        o.cusboost_k = 100;
        o.cusboost_undersampling_ratio = 1.0;
      }
      SmallSet d = Imbalanced();
      srandom(17);
      BoostEnsemble *boost =
          t.train(&o, d.Rows(), d.n, d.Labels(), d.F, 2, nullptr, nullptr, nullptr);
      ASSERT_EQ(boost->T, 5);
      for (int m = 0; m < boost->T; m++) EXPECT_EQ(boost->alpha[m], o.boosting_maximum_alpha);
      for (int i = 0; i < d.n; i++) EXPECT_EQ(Answer(o, boost, d, i), d.labels[i]) << i;
      ReleaseEnsemble(o, boost, 2, d.F);
    }
  }
}

// The majority in two groups, 10 at [0, 1] and 30 at [4, 5], the minority between
// them at [2, 3]. The first representative lies in the small group, far from the
// majority's mean. Every member's sample holds majority instances near its
// representative as well as far from it, so each member learns both groups and is
// right everywhere (with only the far half, the first member would miss the small
// group and answer it as minority). CUSBoost keeps a share of every cluster.
TEST(MinorityBoostTest, MajorityAroundTheMinority) {
  std::vector<double> x;
  std::vector<int> y;
  for (int i = 0, j = 0; i < 48; i++) {
    const double u = i * 0.618034 - static_cast<int>(i * 0.618034);
    y.push_back(i % 6 == 5);
    x.push_back(y.back() ? 2.0 + u : (j++ % 4 == 0 ? 0.0 : 4.0) + u);
  }
  for (Trainer train : {TrainMPSUBoost, TrainCUSBoost}) {
    GlobalParameters o = EnsembleOptions();
    o.cusboost_k = 2;
    SmallSet d = OnLine(x, y, 2);
    srandom(23);
    BoostEnsemble *boost = train(&o, d.Rows(), d.n, d.Labels(), 1, 2, nullptr, nullptr, nullptr);
    ASSERT_EQ(boost->T, 5);
    for (int m = 0; m < boost->T; m++) EXPECT_EQ(boost->alpha[m], o.boosting_maximum_alpha) << m;
    ReleaseEnsemble(o, boost, 2);
  }
}

// The member weight of an error e between 0 and 0.5 falls as e grows: half the
// log-odds 0.5 ln((1 - e) / e) for MPSUBoost, ln((1 - e) / e) for CUSBoost, e the
// share of the instances the one member (ensemble size 1) gets wrong, the minority
// spread among the majority so that it gets some wrong.
TEST(MinorityBoostTest, MemberWeightFallsWithTheError) {
  std::vector<double> x;
  std::vector<int> y;
  for (int i = 0; i < 50; i++) {
    x.push_back(0.1 * i + 0.0137 * (i % 3));
    y.push_back(i % 5 == 2);
  }
  struct Case {
    Trainer train;
    double factor;
  };
  for (const Case &c : {Case{TrainMPSUBoost, 0.5}, Case{TrainCUSBoost, 1.0}}) {
    GlobalParameters o = EnsembleOptions();
    o.ensemble_size = 1;
    SmallSet d = OnLine(x, y, 2);
    srandom(31);
    BoostEnsemble *boost = c.train(&o, d.Rows(), d.n, d.Labels(), 1, 2, nullptr, nullptr, nullptr);
    ASSERT_EQ(boost->T, 1);
    const EnsembleSet set = {d.Rows(), d.n, d.Labels(), 1, 2, nullptr, nullptr, nullptr};
    int wrong = 0;
    for (int i = 0; i < d.n; i++) {
      double v[2];
      wrong += MemberScores(&o, boost->base, &boost->bcs[0], set, i, v) != d.labels[i];
    }
    const double e = static_cast<double>(wrong) / d.n;
    ASSERT_GT(e, 0.0);
    ASSERT_LT(e, 0.5);
    EXPECT_NEAR(boost->alpha[0], c.factor * std::log((1.0 - e) / e), 1e-12) << e;
    ReleaseEnsemble(o, boost, 2);
  }
}

// A training set of one class (a label always on or always off under binary
// relevance): the members learn that class (MPSUBoost from the majority's
// bootstrap, CUSBoost even with a ratio of 0, AsymBC without a tilt) and the
// ensemble answers it.
TEST(MinorityBoostTest, OneClassTrainingSets) {
  for (const NamedTrainer &t : kTrainers) {
    for (double ratio : {0.5, 0.0}) {
      for (int y : {0, 1}) {
        SCOPED_TRACE(std::string(t.name) + " ratio " + std::to_string(ratio) + " class " +
                     std::to_string(y));
        GlobalParameters o = EnsembleOptions();
        o.cusboost_undersampling_ratio = ratio;
        SmallSet d = OnLine({0.5, 1.25, 2.385, 3.0, 3.7}, {y, y, y, y, y}, 2);
        srandom(3);
        BoostEnsemble *boost =
            t.train(&o, d.Rows(), d.n, d.Labels(), 1, 2, nullptr, nullptr, nullptr);
        EXPECT_EQ(boost->T, t.train == TrainMPSUBoost ? 4 : 5);
        for (int m = 0; m < boost->T; m++) EXPECT_TRUE(std::isfinite(boost->alpha[m]));
        EXPECT_EQ(Answer(o, boost, d, 2), y);
        ReleaseEnsemble(o, boost, 2);
      }
    }
  }
}

// The asymmetry factor, computed by hand:
// - balanced classes with uniform weights, first of five: k = 1 and rho = 1, so
//   exp(0): no tilt;
// - three to one with uniform weights, first of five: k = 3 = rho, so
//   exp(log10(3) / 5 + 4 / 5 ln(3)) = 10^(1/5) 3^(4/5) with the decimal and the
//   natural logarithm;
// - the last iteration, exp(log10(k) - L) whatever the weights: with k = 4 and
//   earlier factors 2, 3, 0.5 and 10, L = log10(30), so exp(log10(4 / 30));
// - a minority weight of at most 1e-4 of the total: rho = 100, so with T = 2,
//   m = 1 and k = 1, exp(ln(100) / 2) = 10;
// - no majority weight left: rho = 0, and the exponent, minus infinity, is held at
//   -600, so that the majority's factor 1 / sqrt(lambda) stays finite.
TEST(MinorityBoostTest, AsymmetryFactor) {
  const int labels[] = {0, 0, 1, 1};
  const int three_to_one[] = {0, 0, 0, 1};
  const double uniform[] = {0.25, 0.25, 0.25, 0.25};
  const double tilted[] = {0.7, 0.29995, 0.00004, 0.00001};
  const double no_majority[] = {0.0, 0.0, 0.5, 0.5};
  const double earlier[] = {2.0, 3.0, 0.5, 10.0};
  EXPECT_NEAR(Lambda_m(earlier, 5, 1, uniform, 4, labels, 1.0, 1), 1.0, 1e-12);
  EXPECT_NEAR(Lambda_m(earlier, 5, 1, uniform, 4, three_to_one, 3.0, 1),
              std::exp(std::log10(3.0) / 5.0 + 0.8 * std::log(3.0)), 1e-12);
  EXPECT_NEAR(Lambda_m(earlier, 5, 5, tilted, 4, labels, 4.0, 1), std::exp(std::log10(4.0 / 30.0)),
              1e-12);
  EXPECT_NEAR(Lambda_m(earlier, 2, 1, tilted, 4, labels, 1.0, 1), 10.0, 1e-12);
  const double vanished = Lambda_m(earlier, 5, 1, no_majority, 4, labels, 1.0, 1);
  EXPECT_NEAR(std::log(vanished), -600.0, 1e-9);
  EXPECT_TRUE(std::isfinite(1.0 / std::sqrt(vanished)));
}

// One minority instance among 199, far from the others. The first factor brings
// the classes' weights near balance (about 110 times a majority instance's weight
// for the minority instance), so every member learns both classes and is right
// everywhere. As exp(rho) the factor was about e^159: the members learnt the
// minority alone and the ensemble answered it for every instance.
TEST(MinorityBoostTest, AsymBCExtremeImbalance) {
  std::vector<double> x;
  std::vector<int> labels(200, 0);
  labels[0] = 1;
  for (int i = 0; i < 200; i++) x.push_back(i == 0 ? 2.385 : 0.005 * i);
  SmallSet d = OnLine(x, labels, 2);
  GlobalParameters o = EnsembleOptions();
  srandom(29);
  BoostEnsemble *boost = TrainAsymmetricBoostedClassifier(&o, d.Rows(), d.n, d.Labels(), 1, 2,
                                                          nullptr, nullptr, nullptr);
  ASSERT_EQ(boost->T, 5);
  for (int i = 0; i < d.n; i++) EXPECT_EQ(Answer(o, boost, d, i), d.labels[i]) << i;
  ReleaseEnsemble(o, boost, 2);
}

// MPSUBoost's and CUSBoost's draws through the guide to the running sums are the
// draws by bisection: the same members and vote weights bit for bit over twelve
// rounds of changing weights.
TEST(MinorityBoostTest, GuidedDrawsGrowTheSameMembers) {
  for (Trainer train : {TrainMPSUBoost, TrainCUSBoost}) {
    std::string runs[2];
    for (bool guided : {false, true}) {
      minority_boost_guided_draws = guided;
      GlobalParameters o = EnsembleOptions();
      o.ensemble_size = 12;
      o.cusboost_k = 3;
      TreeData d = FrequentValueColumns(90, 611);
      srandom(6);
      BoostEnsemble *boost = train(&o, d.data(), d.n(), d.labels.data(), d.features(), 2, nullptr,
                                   nullptr, nullptr);
      for (int t = 0; t < boost->T; t++) {
        char alpha[64];
        snprintf(alpha, sizeof alpha, "%a ", boost->alpha[t]);
        runs[guided] += alpha;
        AppendExact(static_cast<const DTNode *>(boost->bcs[t].dt), 2, &runs[guided]);
        runs[guided] += "\n";
      }
      ReleaseEnsemble(o, boost, 2, d.features());
    }
    minority_boost_guided_draws = true;
    EXPECT_GT(runs[0].size(), 1000u);
    EXPECT_EQ(runs[0], runs[1]);
  }
}
