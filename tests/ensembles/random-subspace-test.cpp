// The random subspace method through the single-learner interface.
#include "ensembles/random-subspace.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cstdlib>
#include <vector>

#include "core/names.h"
#include "ensemble-fixtures.h"
#include "support/test-support.h"

namespace {

RSMEnsemble *Train(const GlobalParameters &o, SmallSet &d, const int *features) {
  void *slot = nullptr;
  LearnerModel model{};
  ClassifierTraining(&o, LEARNER_RSM, d.Rows(), d.n, d.Labels(), d.F, d.C, nullptr, features,
                     nullptr, true, &model, &slot, nullptr);
  return static_cast<RSMEnsemble *>(slot);
}

void Release(const GlobalParameters &o, SmallSet &d, RSMEnsemble *e) {
  void *slot = e;
  LearnerModel model{};
  ClassifierFree(&o, &model, LEARNER_RSM, d.C, d.F, &slot);
  EXPECT_EQ(slot, nullptr);
}

std::vector<int> Masks(const RSMEnsemble *e, int F) {
  std::vector<int> all;
  for (int t = 0; t < e->T; t++) all.insert(all.end(), e->subspace[t], e->subspace[t] + F);
  return all;
}

// Three separable classes: with every feature in every mask the vote fits the
// training set, the probabilities sum to 1 and the margins are positive.
TEST(RandomSubspaceTest, FitsSeparableClasses) {
  SmallSet d = ThreeClasses();
  GlobalParameters o = EnsembleOptions();
  o.rsm_probability = 1.0;
  srandom(2385);
  RSMEnsemble *e = Train(o, d, nullptr);
  void *slot = e;
  for (int i = 0; i < d.n; i++) {
    double p[3];
    LearnerModel model{};
    EXPECT_EQ(ClassifierProbabilities(&o, LEARNER_RSM, d.rows[i], d.F, d.C, nullptr, nullptr,
                                      d.Rows(), d.n, d.Labels(), nullptr, &model, d.labels[i],
                                      nullptr, -1, nullptr, p, &slot),
              d.labels[i]);
    EXPECT_NEAR(p[0] + p[1] + p[2], 1.0, 1e-12);
    EXPECT_GT(ClassifierMargin(&o, LEARNER_RSM, d.rows[i], d.F, d.C, nullptr, nullptr, d.labels[i],
                               d.Rows(), d.n, d.Labels(), nullptr, &model, &slot, nullptr),
              0.0);
  }
  Release(o, d, e);
}

// "RSM probability" 1 keeps the caller's mask in every member; 0 leaves exactly
// one feature per member, which may be one the caller's mask excluded.
TEST(RandomSubspaceTest, MaskDrawing) {
  SmallSet d(
      {{2.385, 0.142, 1.5}, {2.011, -0.317, 0.5}, {-1.105, 2.013, 1.0}, {-0.874, 1.722, 2.0}},
      {0, 0, 1, 1}, 2);
  const int caller[] = {1, 0, 1};
  GlobalParameters o = EnsembleOptions();
  o.ensemble_size = 12;
  o.rsm_probability = 1.0;
  srandom(5);
  RSMEnsemble *e = Train(o, d, caller);
  for (int t = 0; t < e->T; t++)
    EXPECT_EQ(std::vector<int>(e->subspace[t], e->subspace[t] + 3),
              std::vector<int>(caller, caller + 3));
  Release(o, d, e);
  o.rsm_probability = 0.0;
  e = Train(o, d, caller);
  bool outside = false;
  for (int t = 0; t < e->T; t++) {
    EXPECT_EQ(e->subspace[t][0] + e->subspace[t][1] + e->subspace[t][2], 1);
    outside |= e->subspace[t][1] == 1;
  }
  // Twelve uniform picks over three features all missing feature 1 has chance
  // (2/3)^12 < 1%; this seed picks it.
  EXPECT_TRUE(outside);
  Release(o, d, e);
}

// The masks are drawn before the parallel loop: one and two threads agree.
TEST(RandomSubspaceTest, SameSeedSameMasksAnyThreads) {
  std::vector<int> runs[2];
  for (int r = 0; r < 2; r++) {
    omp_set_num_threads(r + 1);
    SmallSet d = ThreeClasses();
    GlobalParameters o = EnsembleOptions();
    o.ensemble_size = 7;
    srandom(99);
    RSMEnsemble *e = Train(o, d, nullptr);
    runs[r] = Masks(e, d.F);
    Release(o, d, e);
  }
  omp_set_num_threads(1);
  EXPECT_EQ(runs[0], runs[1]);
}

TEST(RandomSubspaceTest, Refusals) {
  ChildResult r = RunInChild([] {
    SmallSet d = ThreeClasses();
    GlobalParameters o = EnsembleOptions();
    o.ensemble_size = -1;
    Train(o, d, nullptr);
  });
  EXPECT_EQ(r.status, 6);
  EXPECT_EQ(r.output, "Invalid arguments: Ensemble size must be 0 or more\n");
  r = RunInChild([] {
    void *slot = nullptr;
    GlobalParameters o = EnsembleOptions();
    FreeRSMSlot(&slot, &o, 2, 1);
  });
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.output, "Memory error: Attempt to free NULL pointer\n");
}

}  // namespace
