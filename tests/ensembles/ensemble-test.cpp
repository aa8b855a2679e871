// The ensemble record's vote outputs, margins and release, alone and through the
// single-learner interface.
#include "ensembles/ensemble.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "ensemble-fixtures.h"
#include "support/test-support.h"

namespace {

constexpr double kTight = 1e-12;

int Vote(const GlobalParameters &o, const BoostEnsemble *e, int C, double *p) {
  const double x[] = {1.0};
  return AdaBoostOutput(&o, e, x, 1, C, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr,
                        p);
}

TEST(EnsembleOutputTest, WeightedVoteWithShiftedProbabilities) {
  GlobalParameters o = EnsembleOptions();
  // Scores [2.385, 2, 0] with S = 4.385; (score + S) / S normalised:
  // 6.77 / 17.54, 6.385 / 17.54 and 4.385 / 17.54.
  BoostEnsemble *e = HandEnsemble(o, {0, 1, 1}, {2.385, 1.0, 1.0}, 3);
  double p[3];
  EXPECT_EQ(Vote(o, e, 3, p), 0);
  EXPECT_NEAR(p[0], 6.77 / 17.54, kTight);
  EXPECT_NEAR(p[1], 6.385 / 17.54, kTight);
  EXPECT_NEAR(p[2], 0.25, kTight);
  EXPECT_NEAR(p[0] + p[1] + p[2], 1.0, kTight);
  ReleaseEnsemble(o, e, 3);
}

TEST(EnsembleOutputTest, TiesGoToTheLowestClass) {
  GlobalParameters o = EnsembleOptions();
  BoostEnsemble *e = HandEnsemble(o, {1, 0}, {1.0, 1.0}, 2);
  EXPECT_EQ(Vote(o, e, 2, nullptr), 0);
  ReleaseEnsemble(o, e, 2);
}

// Every vote switched off: the shift by the alpha sum would divide by zero; no
// class is preferred instead.
TEST(EnsembleOutputTest, AllVotesOffGiveUniformProbabilities) {
  GlobalParameters o = EnsembleOptions();
  BoostEnsemble *e = HandEnsemble(o, {1, 2}, {0.0, 0.0}, 3);
  double p[3];
  EXPECT_EQ(Vote(o, e, 3, p), 0);
  for (double v : p) EXPECT_NEAR(v, 1.0 / 3.0, kTight);
  ReleaseEnsemble(o, e, 3);
  BoostEnsemble *empty = NewBoostEnsemble(0, LEARNER_DT_ID3, "Test", "boost");
  EXPECT_EQ(Vote(o, empty, 3, p), 0);
  for (double v : p) EXPECT_FALSE(std::isnan(v));
  ReleaseEnsemble(o, empty, 3);
}

int Reweight(const GlobalParameters &o, const BoostEnsemble *e, int C, double *p) {
  const double x[] = {1.0};
  return ReweightBoostOutput(&o, e, x, 1, C, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0,
                             nullptr, p);
}

TEST(EnsembleOutputTest, ReweightBoostWindows) {
  GlobalParameters o = EnsembleOptions();
  // Members [1, 1, 0] with alphas [1, 1, 5]. The weighted vote says class 0 (5 : 2).
  // With a window of 3 the last member's 5 goes to the window's majority, class 1:
  // scores [0, 7], probabilities [0, 1].
  BoostEnsemble *e = HandEnsemble(o, {1, 1, 0}, {1.0, 1.0, 5.0}, 2);
  double p[2];
  e->extra = 2;
  EXPECT_EQ(Reweight(o, e, 2, p), 1);
  EXPECT_NEAR(p[0], 0.0, kTight);
  EXPECT_NEAR(p[1], 1.0, kTight);
  // With extra 0 every member votes alone: the weighted vote's class.
  e->extra = 0;
  EXPECT_EQ(Reweight(o, e, 2, p), Vote(o, e, 2, nullptr));
  // A negative window counts as 0 instead of leaving every window empty.
  e->extra = -3;
  EXPECT_EQ(Reweight(o, e, 2, p), 0);
  EXPECT_NEAR(p[0], 5.0 / 7.0, kTight);
  ReleaseEnsemble(o, e, 2);
}

// The members answer through the learner id they were trained with, even when the
// option that named it has changed since (reading a tree as a naive Bayes model
// would crash).
TEST(EnsembleOutputTest, ReweightBoostAppliesMembersWithTheirOwnLearner) {
  GlobalParameters o = EnsembleOptions();
  BoostEnsemble *e = HandEnsemble(o, {1, 1, 0}, {1.0, 1.0, 5.0}, 2);
  e->extra = 2;
  o.multi_classifier_base_learner = LEARNER_NBC;
  EXPECT_EQ(Reweight(o, e, 2, nullptr), 1);
  o.multi_classifier_base_learner = LEARNER_DT_ID3;
  ReleaseEnsemble(o, e, 2);
}

TEST(EnsembleOutputTest, CascadeVotingStopsAtTheThreshold) {
  GlobalParameters o = EnsembleOptions();
  BoostEnsemble *e = HandEnsemble(o, {1, 0, 0, 0, 1, 1}, {9, 9, 9, 9, 9, 9}, 2);
  const double x[] = {1.0};
  struct Case {
    const char *name;
    int threshold;
    int true_label;
    int expected;
    double margin;
  } cases[] = {
      // Threshold 1: the first member answers alone; shares [0, 1].
      {"first member", 1, 1, 1, 1.0},
      // Threshold 2: members 1 and 2 bring class 0 to 2 votes; shares [2/3, 1/3].
      {"two votes, right", 2, 0, 0, 1.0 / 3.0},
      {"two votes, wrong", 2, 1, 0, -1.0 / 3.0},
      // Above T every member votes: [3, 3], a tie for class 0.
      {"everybody", 10, 0, 0, 0.0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    double p[2], margin = -7.0;
    EXPECT_EQ(CascadeVotingOutput(&o, e, x, 1, 2, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                  c.true_label, nullptr, p, &margin, c.threshold),
              c.expected);
    EXPECT_NEAR(p[0] + p[1], 1.0, kTight);
    EXPECT_NEAR(margin, c.margin, kTight);
  }
  ReleaseEnsemble(o, e, 2);
}

TEST(EnsembleOutputTest, MarginSigns) {
  GlobalParameters o = EnsembleOptions();
  // Members [0, 0, 1]: scores [2, 1], S = 3, probabilities [5/9, 4/9].
  BoostEnsemble *e = HandEnsemble(o, {0, 0, 1}, {1.0, 1.0, 1.0}, 2);
  const double x[] = {1.0};
  EXPECT_NEAR(AdaBoostMargin(&o, e, x, 0, 2, 1, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                             nullptr, false),
              1.0 / 9.0, kTight);
  EXPECT_NEAR(AdaBoostMargin(&o, e, x, 1, 2, 1, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                             nullptr, false),
              -1.0 / 9.0, kTight);
  ReleaseEnsemble(o, e, 2);
}

// With one class there is no rival: the margin is the class's share, not the
// share plus the sentinel 100000.
TEST(EnsembleOutputTest, SingleClassMarginIsTheShare) {
  GlobalParameters o = EnsembleOptions();
  BoostEnsemble *e = HandEnsemble(o, {0, 0}, {1.0, 1.0}, 1);
  const double x[] = {1.0};
  EXPECT_NEAR(AdaBoostMargin(&o, e, x, 0, 1, 1, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                             nullptr, false),
              1.0, kTight);
  double margin = 0.0;
  CascadeVotingOutput(&o, e, x, 1, 1, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr,
                      nullptr, &margin, 10);
  EXPECT_NEAR(margin, 1.0, kTight);
  ReleaseEnsemble(o, e, 1);
}

TEST(EnsembleReleaseTest, SlotIsEmptiedAndDoubleReleaseRefused) {
  GlobalParameters o = EnsembleOptions();
  void *slot = HandEnsemble(o, {0, 1}, {1.0, 1.0}, 2);
  FreeBoostEnsembleSlot(&slot, &o, 2, 1);
  EXPECT_EQ(slot, nullptr);
  ChildResult r = RunInChild([&] { FreeBoostEnsembleSlot(&slot, &o, 2, 1); });
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.output, "Memory error: Attempt to free NULL pointer\n");
  ChildResult twice = RunInChild([&] {
    BoostEnsemble *e = HandEnsemble(o, {0}, {1.0}, 2);
    FreeAdaBoost(e, &o, 2, 1);
    FreeAdaBoost(e, &o, 2, 1);
  });
  EXPECT_EQ(twice.status, 4);
  EXPECT_EQ(twice.output, "Memory error: Attempt to free NULL pointer\n");
}

// Every learner built here, through the single-learner interface: the slot is the
// ensemble slot, the probabilities sum to 1 and agree with the class, the margin
// is positive exactly when the class is right (or zero on a tie), and the release
// empties the slot.
TEST(EnsembleLearnersTest, ProbabilitiesMarginsAndRelease) {
  const int ids[] = {LEARNER_ADABOOST_M1,  LEARNER_MADABOOST,   LEARNER_MULTIBOOST,
                     LEARNER_BAGGING,      LEARNER_GENTLEBOOST, LEARNER_REWEIGHTBOOST,
                     LEARNER_ARCING,       LEARNER_ADABOOST,    LEARNER_ADABOOST_NC,
                     LEARNER_ADABOOST_M1W, LEARNER_BOOSTMA,     LEARNER_CASCADEVOTING,
                     LEARNER_ADABOOSTEPIC, LEARNER_AVEBOOST,    LEARNER_A_BOOSTING,
                     LEARNER_BBOB,         LEARNER_VADABOOST};
  SmallSet d = ThreeClasses();
  for (int id : ids) {
    SCOPED_TRACE(learner[id]);
    GlobalParameters o = EnsembleOptions();
    o.bbob_maximum_size = 8;
    o.cascade_voting_threshold = 3;
    srandom(2385);
    LearnerModel model{};
    void *ensemble = nullptr;
    ClassifierTraining(&o, id, d.Rows(), d.n, d.Labels(), d.F, d.C, nullptr, nullptr, nullptr, true,
                       &model, &ensemble, nullptr);
    ASSERT_NE(ensemble, nullptr);
    EXPECT_EQ(model.any, nullptr);
    int right = 0;
    for (int i = 0; i < d.n; i++) {
      double p[3];
      const int c = ClassifierProbabilities(&o, id, d.rows[i], d.F, d.C, nullptr, nullptr, d.Rows(),
                                            d.n, d.Labels(), nullptr, &model, d.labels[i], nullptr,
                                            -1, nullptr, p, &ensemble);
      EXPECT_NEAR(p[0] + p[1] + p[2], 1.0, 1e-12);
      EXPECT_EQ(c, ClassifierOutput(&o, id, d.rows[i], d.F, d.C, nullptr, nullptr, d.Rows(), d.n,
                                    d.Labels(), nullptr, &model, d.labels[i], nullptr, -1, nullptr,
                                    &ensemble));
      const double margin =
          ClassifierMargin(&o, id, d.rows[i], d.F, d.C, nullptr, nullptr, d.labels[i], d.Rows(),
                           d.n, d.Labels(), nullptr, &model, &ensemble, nullptr);
      if (c == d.labels[i]) {
        EXPECT_GE(margin, 0.0);
        right++;
      } else {
        EXPECT_LE(margin, 0.0);
      }
    }
    // The classes are separable: every learner gets most of its training set.
    EXPECT_GE(right, 9);
    ClassifierFree(&o, &model, id, d.C, d.F, &ensemble);
    EXPECT_EQ(ensemble, nullptr);
  }
}

TEST(EnsembleLearnersTest, TwoClassOutputIsTheProbabilityDifference) {
  SmallSet d = OnLine({-2.385, -1.2, -0.7, 0.4, 1.1, 2.6}, {0, 0, 0, 1, 1, 1}, 2);
  GlobalParameters o = EnsembleOptions();
  LearnerModel model{};
  void *ensemble = nullptr;
  ClassifierTraining(&o, LEARNER_ADABOOST, d.Rows(), d.n, d.Labels(), 1, 2, nullptr, nullptr,
                     nullptr, true, &model, &ensemble, nullptr);
  for (int i = 0; i < d.n; i++) {
    double p[2], score = 0.0;
    ClassifierProbabilities(&o, LEARNER_ADABOOST, d.rows[i], 1, 2, nullptr, nullptr, d.Rows(), d.n,
                            d.Labels(), nullptr, &model, d.labels[i], nullptr, -1, nullptr, p,
                            &ensemble);
    const int c =
        Classifier2ClassOutput(&o, LEARNER_ADABOOST, d.rows[i], 1, 2, nullptr, nullptr, d.Rows(),
                               d.n, d.Labels(), nullptr, &model, 0, &score, nullptr, &ensemble);
    EXPECT_EQ(c, d.labels[i]);
    EXPECT_NEAR(score, p[0] - p[1], 1e-12);
  }
  ClassifierFree(&o, &model, LEARNER_ADABOOST, 2, 1, &ensemble);
}

}  // namespace
