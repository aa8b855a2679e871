// Tests of the C4.5 grid search.
#include "trees/c45-grid.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/parameters.h"
#include "single/learner.h"
#include "support/parameters-fixture.h"
#include "support/test-support.h"
#include "trees/c45-adapter.h"

using namespace c45;

namespace {

class C45GridTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getcwd(previous_, sizeof previous_), nullptr);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    TRIALS = 1;
  }
  void TearDown() override { EXPECT_EQ(chdir(previous_), 0); }
  TempDir dir_;
  char previous_[4096];
};

struct Dataset {
  std::vector<std::vector<double>> values;
  std::vector<double *> rows;
  std::vector<int> labels;
  int features = 0;
  Dataset(const std::vector<std::vector<double>> &v, const std::vector<int> &l)
      : values(v), labels(l) {
    for (auto &r : values) rows.push_back(r.data());
    features = values.empty() ? 0 : static_cast<int>(values[0].size());
  }
  int n() const { return static_cast<int>(rows.size()); }
  double **data() { return rows.data(); }
};

// A two-feature set of n instances (class 1 when a + b > 9), one label in
// `noise` flipped, from a fixed-seed generator of the test's own.
Dataset NoisyData(int n, unsigned seed, unsigned noise) {
  std::vector<std::vector<double>> v;
  std::vector<int> l;
  for (int i = 0; i < n; i++) {
    seed = seed * 1103515245u + 12345u;
    const double a = (seed >> 8) % 1000 / 100.0;
    seed = seed * 1103515245u + 12345u;
    const double b = (seed >> 8) % 1000 / 100.0;
    seed = seed * 1103515245u + 12345u;
    const bool flip = (seed >> 8) % noise == 0;
    v.push_back({a, b});
    l.push_back(((a + b > 9.0) != flip) ? 1 : 0);
  }
  return Dataset(v, l);
}

// Runs the search in a child with the given progress level and returns what it
// wrote on standard output, then the output file's text after "--\n", then the
// choice.
ChildResult RunSearch(Dataset &d, GlobalParameters p, int classes = 2, int positive = 0) {
  return RunInChild([&] {
    char *text = nullptr;
    size_t size = 0;
    p.output_file = open_memstream(&text, &size);
    srandom(5);
    CrossValidatedParametersC45(&p, d.data(), d.n(), d.labels.data(), nullptr, d.features, classes,
                                positive, nullptr, nullptr);
    fclose(p.output_file);
    printf("--\n%s", text);
    printf("choice %d %d %d\n", TRIALS, p.soften_thresholds ? 1 : 0, p.prune_tree ? 1 : 0);
    free(text);
  });
}

TEST_F(C45GridTest, ProgressLevelsAndTheKnownBest) {
  // A window larger than the set makes every windowed trial grow the tree of all
  // cases, so the points of 3, 5 and 10 trials score as those of 1 trial and
  // never win; soft thresholds never change a class. The best is then the first
  // point whose pruning strictly improves the validation accuracy.
  WINDOW = 100000;
  INCREMENT = 1;
  // On this set (100 instances, one label in five flipped) the pruned tree of the
  // first half validates better on the second half and vice versa.
  Dataset d = NoisyData(100, 4, 5);
  GlobalParameters p = MakeParameters({{"Show progress", "2"}});
  const ChildResult r = RunSearch(d, p);
  ASSERT_EQ(r.status, 0) << r.output;
  std::vector<double> value;
  const char *line = r.output.c_str();
  int trials, soften, prune;
  double v;
  const int order[4] = {1, 3, 5, 10};
  for (int point = 0; point < 16; point++) {
    ASSERT_EQ(
        sscanf(line, "BEST Accuracy: %lf\tTRIALS = %d\tSoften thresholds: %d\tPrune tree: %d\n", &v,
               &trials, &soften, &prune),
        4)
        << line;
    EXPECT_EQ(trials, order[point / 4]);
    EXPECT_EQ(soften, point % 2);
    EXPECT_EQ(prune, (point / 2) % 2);
    value.push_back(v);
    line = strchr(line, '\n') + 1;
  }
  for (int point = 4; point < 16; point++) EXPECT_DOUBLE_EQ(value[point], value[point % 4]);
  EXPECT_DOUBLE_EQ(value[1], value[0]);
  EXPECT_GT(value[2], value[0]);
  char expected[200];
  snprintf(expected, sizeof expected,
           "--\nBest parameters (accuracy: %lf): TRIALS = 1\tSoften thresholds: 0\tPrune tree: "
           "1\nchoice 1 0 1\n",
           value[2]);
  EXPECT_EQ(std::string(line), expected);

  // Progress 1: only the result line, in the output file; 0: nothing at all.
  const ChildResult one = RunSearch(d, MakeParameters({{"Show progress", "1"}}));
  EXPECT_EQ(one.output, std::string(expected).substr(0, std::string(expected).size()));
  const ChildResult zero = RunSearch(d, MakeParameters());
  EXPECT_EQ(zero.output, "--\nchoice 1 0 1\n");
  WINDOW = 0;
  INCREMENT = 0;
}

TEST_F(C45GridTest, NoPointBeatsMinusOne) {
  // The class interleaving puts class-0 instances 0, 1 and class-1 instances 0, 1
  // into the first validation block, the others into the second. Each block's
  // tree cuts x between 0 and 10 the other way round, so every validation
  // instance has margin 0 - 1 = -1 at every grid point: no point beats the
  // starting value -1.0, and the first point (1 trial, no softening, no pruning)
  // stays.
  Dataset d({{10}, {10}, {0}, {0}, {0}, {0}, {10}, {10}}, {0, 0, 0, 0, 1, 1, 1, 1});
  WINDOW = 100000;
  INCREMENT = 1;
  const ChildResult r = RunSearch(
      d,
      MakeParameters({{"Cross-validation performance measure", "Margin"}, {"Show progress", "1"}}));
  EXPECT_EQ(
      r.output,
      "--\nBest parameters (accuracy: -1.000000): TRIALS = 1\tSoften thresholds: 0\tPrune tree: 0\n"
      "choice 1 0 0\n");
  WINDOW = 0;
  INCREMENT = 0;
}

TEST_F(C45GridTest, CallerOrderIsKept) {
  Dataset d = NoisyData(60, 3, 10);
  const std::vector<double *> rows = d.rows;
  const std::vector<int> labels = d.labels;
  GlobalParameters p = MakeParameters();
  std::vector<int> subset(d.n(), 1);
  subset[4] = 0;
  CrossValidatedParametersC45(&p, d.data(), d.n(), d.labels.data(), nullptr, d.features, 2, 0,
                              subset.data(), nullptr);
  EXPECT_EQ(d.rows, rows);
  EXPECT_EQ(d.labels, labels);
  EXPECT_EQ(Item, nullptr);
}

TEST_F(C45GridTest, SamplingAndUndersamplingRun) {
  Dataset d = NoisyData(150, 11, 10);
  struct Case {
    const char *name;
    std::initializer_list<std::pair<const char *, const char *>> settings;
  } cases[] = {
      {"stratified partition", {{"Sampling size for cross-validation of hyper-parameters", "40"}}},
      {"k-means",
       {{"Sampling size for cross-validation of hyper-parameters", "30"},
        {"Sampling for cross-validation of hyper-parameters", "KMeans"}}},
      {"undersampling, margin",
       {{"Random undersampling for training", "true"},
        {"Cross-validation performance measure", "Margin"}}},
      {"auROC", {{"Cross-validation performance measure", "auROC"}}},
      {"GMean", {{"Cross-validation performance measure", "GMean"}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    GlobalParameters p = MakeParameters(c.settings);
    const ChildResult r = RunSearch(d, p);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("choice "), std::string::npos);
  }
}

TEST_F(C45GridTest, UnsupportedSettingsEndTheRun) {
  Dataset d = NoisyData(30, 2, 10);
  struct Case {
    const char *name;
    std::initializer_list<std::pair<const char *, const char *>> settings;
    int classes;
    int status;
    const char *output;
  } cases[] = {
      {"auPRC",
       {{"Cross-validation performance measure", "auPRC"}},
       2,
       1,
       "Not yet implemented: Metric for cross-validation of parameters\n"},
      {"F1Macro",
       {{"Cross-validation performance measure", "F1Macro"}},
       2,
       1,
       "Not yet implemented: Metric for cross-validation of parameters\n"},
      {"GMean of three classes",
       {{"Cross-validation performance measure", "GMean"}},
       3,
       6,
       "Invalid arguments: Two-class measure for multi-class problem\n"},
      {"no folds", {{"CV folds", "0"}}, 2, 6, "Invalid arguments: CV folds must be at least 1\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult r = RunSearch(d, MakeParameters(c.settings), c.classes);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.output, c.output);
  }
  const ChildResult none =
      RunSearch(d, MakeParameters({{"Cross-validation performance measure", "CC"}}), 2, -1);
  EXPECT_EQ(none.status, 6);
  EXPECT_EQ(none.output,
            "Invalid arguments: A two-class measure or undersampling needs a positive class\n");
}

TEST_F(C45GridTest, SearchThenTrainThroughTheInterfaceUnderOneHeldLock) {
  // A caller that searches and then trains holds the module lock across both;
  // the lock is recursive, so the interface's calls re-enter it on this thread.
  Dataset d = NoisyData(100, 4, 5);
  GlobalParameters p = MakeParameters();
  WINDOW = 100000;
  INCREMENT = 1;
  LearnerModel model{};
  void *ensemble = nullptr;
  int agree = 0;
  {
    std::lock_guard<std::recursive_mutex> hold(C45ModuleLock());
    SetCrossValidatedParameters(&p, d.data(), d.n(), d.labels.data(), nullptr, d.features, 2,
                                LEARNER_C4_5, 0, nullptr, nullptr);
    EXPECT_EQ(TRIALS, 1);
    EXPECT_TRUE(p.prune_tree);  // the known best of ProgressLevelsAndTheKnownBest
    ClassifierTraining(&p, LEARNER_C4_5, d.data(), d.n(), d.labels.data(), d.features, 2, nullptr,
                       nullptr, nullptr, true, &model, &ensemble, nullptr);
    for (int j = 0; j < d.n(); j++) {
      agree += ClassifierOutput(&p, LEARNER_C4_5, d.rows[j], d.features, 2, nullptr, nullptr,
                                nullptr, 0, nullptr, nullptr, &model, -1, nullptr, -1, nullptr,
                                &ensemble) == d.labels[j];
    }
  }
  EXPECT_GT(agree, d.n() * 3 / 4);
  ClassifierFree(&p, &model, LEARNER_C4_5, 2, d.features, &ensemble);
  WINDOW = 0;
  INCREMENT = 0;
}

}  // namespace
