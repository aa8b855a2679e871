#include "multilabel/dependent-br.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "ensembles-fixture.h"
#include "support/test-support.h"

TEST(TwoLevelTransformations, SeparableGroupsAreLearntDenseAndSparse) {
  // The second level meets the same kind of meta-feature at training and at
  // classification (presence scores dense, presence flags sparse), so on groups
  // the first level separates it reproduces every training label set. With
  // the 0/1 labels at training and class-0 scores at classification it would see
  // the opposite sign for every present label.
  GlobalParameters p = TestOptions();
  for (bool sparse : {false, true}) {
    LabelledSet set = FourGroups(sparse);
    for (int method : {ML_DBR, ML_STA}) {
      SCOPED_TRACE(testing::Message() << ml_method[method] << (sparse ? " sparse" : " dense"));
      const MethodResult r = RunMethod(&p, method, set);
      for (int i = 0; i < set.n; i++) EXPECT_EQ(r.predicted[i], set.label_rows[i]) << i;
      EXPECT_TRUE(r.classification && r.ranking);
    }
  }
}

TEST(TwoLevelTransformations, RankingFollowsThePresenceScore) {
  // Every predicted label ranks above every label that is not predicted.
  GlobalParameters p = TestOptions();
  LabelledSet set = FourGroups();
  for (int method : {ML_DBR, ML_STA}) {
    SCOPED_TRACE(ml_method[method]);
    const MethodResult r = RunMethod(&p, method, set);
    for (int i = 0; i < set.n; i++) {
      for (int in : r.predicted[i]) {
        for (int l = 0; l < set.L; l++) {
          const bool predicted =
              std::find(r.predicted[i].begin(), r.predicted[i].end(), l) != r.predicted[i].end();
          if (!predicted) {
            EXPECT_GT(r.scores[i][in], r.scores[i][l]) << i;
          }
        }
      }
    }
  }
}

TEST(TwoLevelTransformations, OneLabelSeesTheFeaturesAlone) {
  GlobalParameters p = TestOptions();
  LabelledSet set = MakeLabelledSet({{-2.385}, {-1.9}, {2.2}, {1.7}}, {{0}, {0}, {}, {}}, 1);
  for (int method : {ML_DBR, ML_STA}) {
    SCOPED_TRACE(ml_method[method]);
    EXPECT_EQ(RunMethod(&p, method, set).predicted,
              (std::vector<std::vector<int>>{{0}, {0}, {}, {}}));
  }
}

TEST(TwoLevelTransformations, RefusedBaseLearners) {
  struct Case {
    int method, base;
    const char *line;
  } cases[] = {
      {ML_DBR, LEARNER_K_NN, "Not yet implemented: DBR classification method\n"},
      {ML_DBR, LEARNER_RK_NN, "Not yet implemented: DBR classification method\n"},
      {ML_STA, LEARNER_1_NN, "Not yet implemented: ML MLStacking classification method\n"},
      {ML_STA, LEARNER_OVO, "Not yet implemented: ML MLStacking classification method\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(learner[c.base]);
    GlobalParameters p = TestOptions();
    p.dbr_classification_model = p.sta_classification_model = c.base;
    LabelledSet set = FourGroups();
    const ChildResult child = RunInChild([&] { RunMethod(&p, c.method, set); });
    EXPECT_EQ(child.status, 1);
    EXPECT_EQ(child.output, c.line);
  }
}
