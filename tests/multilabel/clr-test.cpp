#include <gtest/gtest.h>

#include <vector>

#include "ensembles-fixture.h"
#include "multilabel/calibrated-label-ranking.h"
#include "support/test-support.h"

namespace {

// Labels 0 and 1 are relevant for every instance and label 2 for none: the pair
// (0, 1) never has exactly one relevant label (no model), and the pairs (0, 2) and
// (1, 2) always side with their first label.
LabelledSet AlwaysTwoOfThree() {
  return MakeLabelledSet(
      {{-2.385, 1.5}, {-1.2, 0.7}, {0.4, -1.9}, {1.6, 2.2}, {2.7, -0.3}, {-0.8, -2.6}},
      {{0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}}, 3);
}

}  // namespace

TEST(CalibratedLabelRanking, TriangularOrderNumbersPairsRowByRow) {
  struct Case {
    int i, j, number;
  } cases[] = {{1, 0, 0}, {2, 0, 1}, {2, 1, 2}, {3, 0, 3}, {3, 2, 5}, {4, 1, 7}, {0, 0, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "(" << c.j << ", " << c.i << ")");
    EXPECT_EQ(TriangularOrder(c.i, c.j), c.number);
  }
}

TEST(CalibratedLabelRanking, PairsWithoutInstancesHaveNoModel) {
  GlobalParameters p = TestOptions();
  LabelledSet set = AlwaysTwoOfThree();
  CLRClassifier clr{};
  TrainCalibratedLabelRankingModels(&p, set.data(), set.n, set.labels.data(), set.n_labels.data(),
                                    3, set.features, &clr, nullptr, false, kTestLearner, nullptr,
                                    nullptr, nullptr, false, false);
  // Pair numbers: (0, 1) is 0, (0, 2) is 1, (1, 2) is 2.
  EXPECT_EQ(clr.maks[0], 0);
  EXPECT_EQ(clr.maks[1], 1);
  EXPECT_EQ(clr.maks[2], 1);
  FreeCalibratedLabelRanking(&p, &clr, 3, set.features);
  EXPECT_EQ(clr.maks, nullptr);
}

TEST(TwoStageVoting, LabelsTheFirstStageFindsPresentAreTheCandidates) {
  // Virtual votes: labels 0 and 1 one each, the calibration label one (from
  // label 2). With presence scores near +1 for labels 0 and 1 and near -1 for
  // label 2, labels 0 and 1 are the candidates (threshold -0.4): pair (0, 1) has
  // no model, so label 1 takes its vote; pairs (0, 2) and (1, 2) go to their
  // only candidate. Votes 2, 3, 0 against 1: labels 0 and 1 are predicted, and
  // the ranking is 1, 0, 2. Taking the class-0 score itself as the test would make
  // label 2 the only candidate and predict label 2 alone.
  GlobalParameters p = TestOptions();
  LabelledSet set = AlwaysTwoOfThree();
  for (int method : {ML_TSVM, ML_TSCCM, ML_TSPCCM}) {
    SCOPED_TRACE(ml_method[method]);
    const MethodResult r = RunMethod(&p, method, set);
    for (int i = 0; i < set.n; i++) {
      EXPECT_EQ(r.predicted[i], (std::vector<int>{0, 1})) << i;
      EXPECT_NEAR(r.scores[i][0], 2.0 / 5.0, 1e-12);
      EXPECT_NEAR(r.scores[i][1], 3.0 / 5.0, 1e-12);
      EXPECT_EQ(r.scores[i][2], 0.0);
    }
  }
}

TEST(TwoStageVoting, EveryLabelACandidateVotesAsCLR) {
  // A threshold below every presence score (all lie in [-1, 1]) makes every
  // label a candidate, and TSVM asks every pair model, as CLR does.
  GlobalParameters p = TestOptions();
  p.ml_tsa_threshold = -1.5;
  LabelledSet set = FourGroups();
  EXPECT_EQ(RunMethod(&p, ML_TSVM, set), RunMethod(&p, ML_CLR, set));
}

TEST(TwoStageVoting, NoCandidateLeavesOnlyTheVirtualVotes) {
  // A threshold above every presence score: no pair votes; each label has at
  // most its virtual vote, against a calibration label with at least one vote
  // unless every virtual model says "present".
  GlobalParameters p = TestOptions();
  p.ml_tsa_threshold = 1.5;
  LabelledSet set = FourGroups();
  const MethodResult r = RunMethod(&p, ML_TSVM, set);
  for (int i = 0; i < set.n; i++) EXPECT_TRUE(r.predicted[i].empty()) << i;
}

TEST(CalibratedLabelRanking, SeparableGroupsAreLearnt) {
  GlobalParameters p = TestOptions();
  for (bool sparse : {false, true}) {
    LabelledSet set = FourGroups(sparse);
    for (int method : {ML_CLR, ML_TSVM, ML_TSCCM, ML_TSPCCM}) {
      SCOPED_TRACE(testing::Message() << ml_method[method] << (sparse ? " sparse" : " dense"));
      const MethodResult r = RunMethod(&p, method, set);
      for (int i = 0; i < set.n; i++) EXPECT_EQ(r.predicted[i], set.label_rows[i]) << i;
      EXPECT_TRUE(r.classification && r.ranking);
    }
  }
}

TEST(CalibratedLabelRanking, OneLabelTrainsOnlyTheVirtualModel) {
  GlobalParameters p = TestOptions();
  LabelledSet set = MakeLabelledSet({{-2.385}, {-1.9}, {2.2}, {1.7}}, {{0}, {0}, {}, {}}, 1);
  const MethodResult r = RunMethod(&p, ML_CLR, set);
  EXPECT_EQ(r.predicted, (std::vector<std::vector<int>>{{0}, {0}, {}, {}}));
}

TEST(CalibratedLabelRanking, RefusedBaseLearnersAndSelections) {
  struct Case {
    const char *name;
    int base;
    bool both_selections;
    const char *line;
  } cases[] = {
      {"k-NN", LEARNER_K_NN, false, "Invalid arguments: CLR classification method\n"},
      {"IBT", LEARNER_IBT, false, "Invalid arguments: CLR classification method\n"},
      {"1-NN", LEARNER_1_NN, false, "Invalid arguments: CLR classification method\n"},
      {"Rk-NN", LEARNER_RK_NN, false, "Invalid arguments: CLR classification method\n"},
      {"OVO", LEARNER_OVO, false, "Invalid arguments: CLR classification method\n"},
      {"two selections", kTestLearner, true,
       "Invalid arguments: Standard and partial instance selection are incompatible\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    GlobalParameters p = TestOptions();
    LabelledSet set = FourGroups();
    const ChildResult child = RunInChild([&] {
      std::vector<int> S(set.n, 1);
      std::vector<std::vector<int>> rows(3, std::vector<int>(set.n, 1));
      std::vector<int *> ls = {rows[0].data(), rows[1].data(), rows[2].data()};
      CLRClassifier clr{};
      TrainCalibratedLabelRankingModels(&p, set.data(), set.n, set.labels.data(),
                                        set.n_labels.data(), 3, set.features, &clr, nullptr, false,
                                        c.base, S.data(), c.both_selections ? ls.data() : nullptr,
                                        nullptr, false, false);
    });
    EXPECT_EQ(child.status, 6);
    EXPECT_EQ(child.output, c.line);
  }
}
