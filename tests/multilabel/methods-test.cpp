// Properties every method of this family shares, one table row per method.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "ensembles-fixture.h"

namespace {

const int kDeterministic[] = {ML_RAKEL_O,
                              ML_RAKEL_D,
                              ML_CLR,
                              ML_TSVM,
                              ML_TSCCM,
                              ML_TSPCCM,
                              ML_HOMER_B,
                              ML_HOMER_K,
                              ML_DBR,
                              ML_STA,
                              ML_EPS,
                              ML_BAGGING,
                              ML_REALADABOOST_RE,
                              ML_DISCRETEADABOOST_RE,
                              ML_REALADABOOST_MH,
                              ML_DISCRETEADABOOST_MH};

}  // namespace

TEST(TransformationMethods, SameResultWithOneAndManyThreads) {
  // The random draws (labelsets, samples, resampling) happen on the calling
  // thread before the parallel loops, so a fixed seed gives the same model and
  // the same classification with any thread count.
  for (bool sparse : {false, true}) {
    for (int method : kDeterministic) {
      SCOPED_TRACE(testing::Message() << ml_method[method] << (sparse ? " sparse" : " dense"));
      GlobalParameters p = TestOptions();
      p.ml_base_classifier = ML_CLR;
      p.homer_k = 2;
      LabelledSet set = FourGroups(sparse);
      EXPECT_EQ(RunMethod(&p, method, set, nullptr, 1, 17),
                RunMethod(&p, method, set, nullptr, 4, 17));
    }
  }
}

TEST(TransformationMethods, RandomHierarchyRepeatsForAFixedSeedWithOneThread) {
  GlobalParameters p = TestOptions();
  p.homer_k = 2;
  LabelledSet set = FourGroups();
  EXPECT_EQ(RunMethod(&p, ML_HOMER_R, set, nullptr, 1, 23),
            RunMethod(&p, ML_HOMER_R, set, nullptr, 1, 23));
}

TEST(TransformationMethods, ScoresAreNormalisedVotesOrProbabilities) {
  // Every method reports a bipartition and a ranking; non-negative scores that
  // are normalised sum to 1 (or stay all 0).
  for (int method : kDeterministic) {
    SCOPED_TRACE(ml_method[method]);
    GlobalParameters p = TestOptions();
    p.ml_base_classifier = ML_CLR;
    LabelledSet set = FourGroups();
    const MethodResult r = RunMethod(&p, method, set);
    EXPECT_TRUE(r.classification);
    EXPECT_TRUE(r.ranking);
    for (const auto &f : r.scores) {
      double sum = 0.0;
      bool negative = false;
      for (double v : f) {
        sum += v;
        negative = negative || v < 0.0;
      }
      if (!negative && sum > 0.0) {
        EXPECT_NEAR(sum, 1.0, 1e-12);
      }
    }
  }
}

TEST(TransformationMethods, UndersampledLabelProblemsRepeatForAFixedSeed) {
  // "Multi-label undersample binary learners" thins each label's (or pair's)
  // selection with random draws before training; one thread and one seed give the
  // same models twice, and the predicted lists stay ascending.
  for (int method : {ML_CLR, ML_TSCCM, ML_DBR, ML_STA}) {
    SCOPED_TRACE(ml_method[method]);
    GlobalParameters p = TestOptions();
    p.multi_label_undersample_binary_learners = true;
    LabelledSet set = FourGroups();
    const MethodResult a = RunMethod(&p, method, set, nullptr, 1, 29);
    EXPECT_EQ(a, RunMethod(&p, method, set, nullptr, 1, 29));
    for (const auto &h : a.predicted) EXPECT_TRUE(std::is_sorted(h.begin(), h.end()));
  }
}
