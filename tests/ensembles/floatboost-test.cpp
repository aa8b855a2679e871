// FloatBoost through the single-learner interface.
#include "ensembles/floatboost.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/names.h"
#include "core/random.h"
#include "ensemble-fixtures.h"
#include "trees/decision-tree.h"
#include "trees/tree-fixtures.h"

namespace {

// Trains FloatBoost with `size` members into a slot, capturing the output file.
void *Train(GlobalParameters o, SmallSet &d, int size, std::string *written) {
  FILE *out = tmpfile();
  o.output_file = out;
  o.ensemble_size = size;
  void *slot = nullptr;
  LearnerModel model{};
  ClassifierTraining(&o, LEARNER_FLOATBOOST, d.Rows(), d.n, d.Labels(), d.F, d.C, nullptr, nullptr,
                     nullptr, true, &model, &slot, nullptr);
  rewind(out);
  char line[256];
  written->clear();
  while (fgets(line, sizeof line, out)) *written += line;
  fclose(out);
  return slot;
}

// Train on one thread after seeding the draws with `seed`.
void *TrainSeeded(const GlobalParameters &o, SmallSet &d, unsigned seed, int size,
                  std::string *written) {
  omp_set_num_threads(1);
  srandom(seed);
  return Train(o, d, size, written);
}

// Eight instances of two interleaved classes on one feature.
SmallSet TwoClassesOnALine() {
  return OnLine({0.142, 2.874, 1.302, 2.011, 3.385, 1.105, 4.642, 5.193}, {0, 1, 0, 1, 1, 0, 1, 0},
                2);
}

void Release(const GlobalParameters &o, SmallSet &d, void *slot) {
  LearnerModel model{};
  ClassifierFree(&o, &model, LEARNER_FLOATBOOST, d.C, d.F, &slot);
}

// The ensemble fits three separable classes with probabilities summing to 1, and
// its final size lies within 1 .. "Ensemble size".
TEST(FloatBoostTest, FitsSeparableClasses) {
  SmallSet d = ThreeClasses();
  GlobalParameters o = EnsembleOptions();
  std::string written;
  void *slot = TrainSeeded(o, d, 2385, 5, &written);
  const int T = BoostEnsembleOf(&slot)->T;
  EXPECT_GE(T, 1);
  EXPECT_LE(T, 5);
  EXPECT_EQ(written, "@FloatBoost final ensemble size: " + std::to_string(T) + "\n");
  for (int i = 0; i < d.n; i++) {
    double p[3];
    LearnerModel model{};
    EXPECT_EQ(ClassifierProbabilities(&o, LEARNER_FLOATBOOST, d.rows[i], d.F, d.C, nullptr, nullptr,
                                      d.Rows(), d.n, d.Labels(), nullptr, &model, d.labels[i],
                                      nullptr, -1, nullptr, p, &slot),
              d.labels[i]);
    EXPECT_NEAR(p[0] + p[1] + p[2], 1.0, 1e-12);
  }
  Release(o, d, slot);
}

// Sizes 0 and 1: no member, or one member and no exclusion.
TEST(FloatBoostTest, SmallSizes) {
  struct Case {
    int size, final_size;
  } cases[] = {{0, 0}, {1, 1}, {-2, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.size);
    SmallSet d = ThreeClasses();
    GlobalParameters o = EnsembleOptions();
    std::string written;
    void *slot = Train(o, d, c.size, &written);
    EXPECT_EQ(BoostEnsembleOf(&slot)->T, c.final_size);
    EXPECT_EQ(written, "@FloatBoost final ensemble size: " + std::to_string(c.final_size) + "\n");
    Release(o, d, slot);
  }
}

// Counting each inclusion's votes onto the kept counts and scoring every
// member's removal from the instances one vote can turn, and drawing each sample
// as sources alone, give the plain road's ensemble: with two and three classes,
// the members (each node to the last bit), the final size and the next draw are
// the same, after exclusions.
TEST(FloatBoostTest, ShortcutsGiveThePlainRoadsMembers) {
  omp_set_num_threads(1);
  TreeData data = MixedColumns(50, 12);
  for (int C : {2, 3}) {
    SCOPED_TRACE(C);
    std::vector<int> labels = data.labels;
    for (int i = 0; i < data.n(); i++) labels[i] = (labels[i] + (i % 4 == 0)) % C;
    SmallSet d(data.rows, labels, C);
    GlobalParameters o = EnsembleOptions();
    o.multi_classifier_base_learner = LEARNER_DT_CART;
    o.show_progress = 2;
    auto record = [&](int shortcuts, int drawn) {
      floatboost_shortcuts = shortcuts;
      floatboost_drawn_members = drawn;
      std::string written;
      testing::internal::CaptureStdout();
      void *slot = TrainSeeded(o, d, 57, 12, &written);
      const BoostEnsemble *e = BoostEnsembleOf(&slot);
      std::string out = testing::internal::GetCapturedStdout() + written;
      for (int t = 0; t < e->T; t++)
        AppendExact(static_cast<const DTNode *>(e->bcs[t].dt), C, &out);
      out += " next draw " + std::to_string(random());
      Release(o, d, slot);
      return out;
    };
    const std::string plain = record(0, 0);
    const std::string kept = record(1, 1);
    const std::string filled = record(1, 0);
    floatboost_shortcuts = 1;
    floatboost_drawn_members = 1;
    EXPECT_EQ(kept, plain);
    EXPECT_EQ(filled, plain);
    EXPECT_NE(plain.find("conditional exclusion"), std::string::npos);
  }
}

// Same seed, one thread: the same members' answers and size.
TEST(FloatBoostTest, SameSeedSameResult) {
  omp_set_num_threads(1);
  std::vector<int> runs[2];
  for (auto &run : runs) {
    SmallSet d = TwoClassesOnALine();
    GlobalParameters o = EnsembleOptions();
    std::string written;
    void *slot = TrainSeeded(o, d, 31, 6, &written);
    run.push_back(BoostEnsembleOf(&slot)->T);
    for (int i = 0; i < d.n; i++) {
      LearnerModel model{};
      run.push_back(ClassifierOutput(&o, LEARNER_FLOATBOOST, d.rows[i], d.F, d.C, nullptr, nullptr,
                                     d.Rows(), d.n, d.Labels(), nullptr, &model, d.labels[i],
                                     nullptr, -1, nullptr, &slot));
    }
    Release(o, d, slot);
  }
  EXPECT_EQ(runs[0], runs[1]);
}

// The weights for the next member come from the current ensemble alone: the
// incoming weights, or a second update with the same ensemble, leave them as they
// are (multiplying the old weights compounded every round's margin until a few
// instances held all the weight).
TEST(FloatBoostTest, WeightsFollowTheCurrentEnsemble) {
  SmallSet d = TwoClassesOnALine();
  GlobalParameters o = EnsembleOptions();
  std::string written;
  void *slot = TrainSeeded(o, d, 31, 3, &written);
  auto update = [&](std::vector<double> w) {
    UpdateFloatBoostWeights(&o, d.F, d.C, nullptr, nullptr, d.Rows(), d.n, d.Labels(), nullptr,
                            w.data(), &slot);
    return w;
  };
  const std::vector<double> uniform = update(std::vector<double>(d.n, 1.0 / d.n));
  std::vector<double> skewed(d.n, 0.02);
  skewed[0] = 1.0 - 0.02 * (d.n - 1);
  const std::vector<double> from_skewed = update(skewed);
  const std::vector<double> twice = update(uniform);
  double sum = 0.0;
  for (int i = 0; i < d.n; i++) {
    EXPECT_NEAR(from_skewed[i], uniform[i], 1e-12) << i;
    EXPECT_NEAR(twice[i], uniform[i], 1e-12) << i;
    sum += uniform[i];
  }
  EXPECT_NEAR(sum, 1.0, 1e-12);
  Release(o, d, slot);
}

}  // namespace
