// Learning from bites through the single-learner interface.
#include "ensembles/bites.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cstdlib>
#include <vector>

#include "core/names.h"
#include "ensemble-fixtures.h"

namespace {

void *Train(const GlobalParameters &o, SmallSet &d) {
  void *slot = nullptr;
  LearnerModel model{};
  ClassifierTraining(&o, LEARNER_LEARNINGFROMBITES, d.Rows(), d.n, d.Labels(), d.F, d.C, nullptr,
                     nullptr, nullptr, true, &model, &slot, nullptr);
  return slot;
}

std::vector<double> Answers(const GlobalParameters &o, SmallSet &d, void *slot, int *correct) {
  std::vector<double> out;
  *correct = 0;
  for (int i = 0; i < d.n; i++) {
    double p[3];
    LearnerModel model{};
    const int c = ClassifierProbabilities(&o, LEARNER_LEARNINGFROMBITES, d.rows[i], d.F, d.C,
                                          nullptr, nullptr, d.Rows(), d.n, d.Labels(), nullptr,
                                          &model, d.labels[i], nullptr, -1, nullptr, p, &slot);
    EXPECT_NEAR(p[0] + p[1] + p[2], 1.0, 1e-12);
    if (c == d.labels[i]) (*correct)++;
    out.insert(out.end(), {static_cast<double>(c), p[0], p[1], p[2]});
  }
  return out;
}

void Release(const GlobalParameters &o, SmallSet &d, void *slot) {
  LearnerModel model{};
  ClassifierFree(&o, &model, LEARNER_LEARNINGFROMBITES, d.C, d.F, &slot);
}

// Member counts: S x iterations, S = ceil(n / subset size), one subset when n is
// below the subset size. Every member votes with weight 1.
TEST(LearningFromBitesTest, SizesAndVotes) {
  omp_set_num_threads(1);
  struct Case {
    int subset_size, bite_size, iterations, members, min_correct;
  } cases[] = {// Subsets of four instances seldom hold all three classes: no bound.
               {4, 3, 3, 9, 0},
               {5, 9, 2, 6, 0},
               // One subset of all twelve, the bite lowered to twelve.
               {100, 1000, 4, 4, 9},
               {12, 6, 1, 1, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.subset_size);
    SmallSet d = ThreeClasses();
    GlobalParameters o = EnsembleOptions();
    o.learning_from_bites_subset_size = c.subset_size;
    o.learning_from_bites_bite_size = c.bite_size;
    o.learning_from_bites_iterations = c.iterations;
    srandom(2385);
    void *slot = Train(o, d);
    const BoostEnsemble *e = BoostEnsembleOf(&slot);
    EXPECT_EQ(e->T, c.members);
    for (int t = 0; t < e->T; t++) EXPECT_EQ(e->alpha[t], 1.0);
    int correct = 0;
    Answers(o, d, slot, &correct);
    EXPECT_GE(correct, c.min_correct);
    Release(o, d, slot);
  }
}

// One subset of all twelve instances with bites of all twelve: the first member
// fits the separable set, so e = 0 and every instance is voted right; the
// acceptance rule alone could never fill the next bite. Training still ends and
// fits the set.
TEST(LearningFromBitesTest, UnfillableBiteEnds) {
  omp_set_num_threads(1);
  SmallSet d = ThreeClasses();
  GlobalParameters o = EnsembleOptions();
  o.learning_from_bites_subset_size = 100;
  o.learning_from_bites_bite_size = 12;
  o.learning_from_bites_iterations = 3;
  srandom(7);
  void *slot = Train(o, d);
  EXPECT_EQ(BoostEnsembleOf(&slot)->T, 3);
  int correct = 0;
  Answers(o, d, slot, &correct);
  EXPECT_EQ(correct, d.n);
  Release(o, d, slot);
}

TEST(LearningFromBitesTest, SameSeedSameResult) {
  omp_set_num_threads(1);
  std::vector<double> runs[2];
  for (auto &run : runs) {
    SmallSet d = ThreeClasses();
    GlobalParameters o = EnsembleOptions();
    o.learning_from_bites_subset_size = 6;
    o.learning_from_bites_bite_size = 4;
    o.learning_from_bites_iterations = 3;
    srandom(41);
    void *slot = Train(o, d);
    int correct = 0;
    run = Answers(o, d, slot, &correct);
    Release(o, d, slot);
  }
  EXPECT_EQ(runs[0], runs[1]);
}

TEST(LearningFromBitesTest, AverageWithList) {
  const double v[] = {2.385, 1.5, -0.5, 4.0};
  const int list[] = {0, 3};
  EXPECT_NEAR(AverageScalarVectorWithList(v, list, 2), (2.385 + 4.0) / 2, 1e-12);
  EXPECT_NEAR(AverageScalarVectorWithList(v, nullptr, 3), (2.385 + 1.5 - 0.5) / 3, 1e-12);
  EXPECT_EQ(AverageScalarVectorWithList(v, nullptr, 0), 0.0);
}

}  // namespace
