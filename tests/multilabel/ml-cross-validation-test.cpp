// Hyper-parameter cross-validation, the fold score and the fitness of a configuration.
#include "multilabel/ml-cross-validation.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cfloat>
#include <cstdio>
#include <string>
#include <vector>

#include "core/names.h"
#include "multilabel/ml-fitness.h"
#include "multilabel/ml-method.h"
#include "ml-fixture.h"
#include "support/test-support.h"

namespace {

// Two clusters of ten instances each, label 0 on the left, label 1 on the right,
// label 2 on every fifth instance.
MLSet Clusters() {
  std::vector<std::vector<double>> x;
  std::vector<std::vector<int>> y;
  for (int i = 0; i < 20; i++) {
    const double position = (i % 2 == 0 ? 0.0 : 10.0) + 0.37 * (i / 2);
    x.push_back({position, 2.385 * (i % 3)});
    std::vector<int> labels = {i % 2 == 0 ? 0 : 1};
    if (i % 5 == 0) labels.push_back(2);
    y.push_back(labels);
  }
  return MakeMLSet(x, y, 3);
}

// Runs the search for `method` in a child with `threads` threads and returns what
// it wrote to standard output and to the output file.
std::string CrossValidate(int method, int threads, void (*setup)(GlobalParameters *)) {
  MLSet s = Clusters();
  TempDir dir;
  const std::string path = dir.path() + "/out.txt";
  ChildResult r = RunInChild([&] {
    omp_set_num_threads(threads);
    GlobalParameters p = TestParameters();
    p.show_progress = 1;
    if (setup != nullptr) setup(&p);
    p.output_file = fopen(path.c_str(), "w");
    CrossValidateHyperParametersForMultiLabel(&p, method, s.data(), s.n, s.features, s.counts(),
                                              s.label_lists(), s.L, nullptr, nullptr, nullptr, 2);
    fclose(p.output_file);
  });
  return "status " + std::to_string(r.status) + "\n" + r.output + "--\n" + ReadFile(path);
}

// With every weight 0 all candidates score 0: the first of the grid wins whatever
// the thread count, and the search says once that it has nothing to optimise.
TEST(CrossValidation, AllZeroWeightsKeepTheFirstCandidate) {
  for (int threads : {1, 3}) {
    SCOPED_TRACE(threads);
    const std::string out = CrossValidate(ML_ML_KNN, threads, nullptr);
    EXPECT_EQ(out,
              "status 0\n"
              "Cross-validating hyper-parameters for ML-kNN\n"
              "WARNING: Every evaluation weight is 0: the cross-validation of hyper-parameters "
              "has nothing to optimise and keeps the first candidate of each grid\n"
              "BEST 1-th with performance: 0.000000\n"
              "--\n"
              "BEST 1-th with performance: 0.000000\n"
              "@ML-kNN/DML-kNN/DW-kNN/FV-kNN/FRONEC cross-validated k: 1\n");
  }
}

// The nothing-to-optimise warning is printed once per run, not once per search.
TEST(CrossValidation, ZeroWeightWarningOncePerRun) {
  MLSet s = Clusters();
  ChildResult r = RunInChild([&] {
    GlobalParameters p = TestParameters();
    p.output_file = fopen("/dev/null", "w");
    for (int round = 0; round < 2; round++) {
      CrossValidateHyperParametersForMultiLabel(&p, ML_ML_KNN, s.data(), s.n, s.features,
                                                s.counts(), s.label_lists(), s.L, nullptr,
                                                nullptr, nullptr, 2);
    }
    fclose(p.output_file);
  });
  EXPECT_EQ(r.status, 0);
  size_t count = 0;
  for (size_t at = r.output.find("WARNING: "); at != std::string::npos;
       at = r.output.find("WARNING: ", at + 1)) {
    count++;
  }
  EXPECT_EQ(count, 1u);
}

// A real criterion gives the same winner with one and with several threads.
TEST(CrossValidation, WinnerDoesNotDependOnThreads) {
  auto hamming = [](GlobalParameters *p) { p->evaluation_weight_eb_hamming_loss = 1.0; };
  const std::string one = CrossValidate(ML_ML_KNN, 1, hamming);
  const std::string three = CrossValidate(ML_ML_KNN, 3, hamming);
  EXPECT_EQ(one, three);
  EXPECT_NE(one.find("@ML-kNN/DML-kNN/DW-kNN/FV-kNN/FRONEC cross-validated k: "),
            std::string::npos);
  EXPECT_EQ(one.find("WARNING"), std::string::npos);
}

struct RefusalCase {
  int method;
  const char *expected;
};

// Methods without a grid, the crazy trees and forests included, print their line
// and return without ending the run.
TEST(CrossValidation, MethodsWithoutAGridReturn) {
  const RefusalCase cases[] = {
      {ML_BR, "NO hyper-parameters for BR\n"},
      {ML_ZERO, "NO hyper-parameters for ZERO\n"},
      {ML_CRAZYMLDT, "NO hyper-parameters for CRAZYMLDT\n"},
      {ML_CRAZYMLRF, "NO hyper-parameters for CRAZYMLRF\n"},
      {ML_CRAZYEDT, "NO hyper-parameters for CRAZYEDT\n"},
      {ML_ML_TREE, "Method ML-TREE TOO computationally expensive for hyper-parameters tuning\n"},
      {ML_MR_KNN, "Hyper-parameters set in TRAINING function\n"},
  };
  for (const RefusalCase &c : cases) {
    SCOPED_TRACE(ml_method[c.method]);
    EXPECT_EQ(CrossValidate(c.method, 2, nullptr), std::string("status 0\n") + c.expected + "--\n");
  }
}

// Hand-made predictions for two instances and three labels.
struct Predictions {
  std::vector<std::vector<int>> actual = {{0, 2}, {1}}, predicted = {{0}, {1, 2}};
  std::vector<std::vector<double>> scores = {{0.5, 0.1, 0.2}, {0.2, 0.3, 0.9}};
  std::vector<int *> a, h;
  std::vector<double *> f;
  std::vector<int> n_a = {2, 1}, n_h = {1, 2};
  Predictions() {
    for (int i = 0; i < 2; i++) {
      a.push_back(actual[i].data());
      h.push_back(predicted[i].data());
      f.push_back(scores[i].data());
    }
  }
  double Score(const GlobalParameters &p, const int *mask = nullptr) {
    return EvaluateFoldPerformance(&p, 2, a.data(), n_a.data(), 3, 1, nullptr, nullptr, nullptr,
                                   nullptr, mask, nullptr, ML_ML_KNN, nullptr, nullptr, h.data(),
                                   n_h.data(), f.data());
  }
};

struct FoldCase {
  const char *name;
  void (*set)(GlobalParameters *);
  double expected;
};

TEST(EvaluateFoldPerformance, WeightedTermsOfGivenPredictions) {
  const FoldCase cases[] = {
      // No term switched on.
      {"no weights", [](GlobalParameters *) {}, 0.0},
      // Neither instance is predicted exactly.
      {"subset accuracy", [](GlobalParameters *p) { p->evaluation_weight_eb_subset_accuracy = 2; },
       0.0},
      // Two wrong flags of six: 2 x (1 - 2/6).
      {"Hamming loss", [](GlobalParameters *p) { p->evaluation_weight_eb_hamming_loss = 2; },
       4.0 / 3.0},
      // Counts (1, 2) against (2, 1): 1 - (1/2 + 1/2) / 2.
      {"predicted labels",
       [](GlobalParameters *p) { p->evaluation_weight_number_of_predicted_labels = 1; }, 0.5},
      // The worst relevant label of both instances is ranked second: coverage 1; the
      // smallest possible is (2 + 1) / 2 - 1 = 0.5; the weight only switches it on.
      {"coverage 0.5", [](GlobalParameters *p) { p->evaluation_weight_eb_coverage = 0.5; }, 0.5},
      {"coverage 5", [](GlobalParameters *p) { p->evaluation_weight_eb_coverage = 5; }, 0.5},
  };
  for (const FoldCase &c : cases) {
    SCOPED_TRACE(c.name);
    Predictions d;
    GlobalParameters p = TestParameters();
    c.set(&p);
    EXPECT_NEAR(d.Score(p), c.expected, 16 * DBL_EPSILON);
  }
}

// The mask keeps instance 1 only: its count agreement is 1 - 1/2.
TEST(EvaluateFoldPerformance, MaskGathersTheHeldOutInstances) {
  Predictions d;
  GlobalParameters p = TestParameters();
  p.evaluation_weight_number_of_predicted_labels = 1;
  const int mask[] = {0, 1};
  EXPECT_DOUBLE_EQ(d.Score(p, mask), 0.5);
}

TEST(AverageNumberOfPredictedLabelsDifference, HandValues) {
  const int predicted[] = {1, 2, 0, 3};
  const int actual[] = {1, 1, 0, 1};
  // Terms 0, 1/2, 0 (neither has labels), 2/3: 1 - (7/6) / 4.
  EXPECT_NEAR(AverageNumberOfPredictedLabelsDifference(predicted, actual, 4), 1.0 - 7.0 / 24.0,
              4 * DBL_EPSILON);
}

// Fitness of ML-kNN on the training set itself.
double Fitness(GlobalParameters p, bool trained_already) {
  MLSet s = Clusters();
  MLClassifier model{};
  MLEnsemble ensemble{};
  if (trained_already) {
    TrainMultiLabelClassifier(&p, ML_ML_KNN, s.data(), s.n, s.label_lists(), s.counts(), s.L,
                              s.features, nullptr, nullptr, nullptr, nullptr, nullptr, &model, 3,
                              nullptr, nullptr, 10, nullptr, &ensemble);
  }
  const double value = EvaluateClassifierPerformance(
      &p, ML_ML_KNN, &model, nullptr, nullptr, nullptr, s.n, s.label_lists(), s.counts(), s.L,
      s.data(), nullptr, s.features, nullptr, trained_already, nullptr, 3, nullptr, 10, nullptr,
      &ensemble);
  FreeMLClassifier(&p, &model, ML_ML_KNN, s.L, s.features, s.n, &ensemble);
  return value;
}

TEST(EvaluateClassifierPerformance, AllWeightsZero) {
  GlobalParameters p = TestParameters();
  EXPECT_EQ(Fitness(p, false), 0.0);
  p.combine_metrics_using_g_mean = true;
  EXPECT_EQ(Fitness(p, false), 1.0);  // 1 raised to the power 0
}

// With only the subset-accuracy weight at 1 the sum and the product agree, and a
// model trained beforehand (with "CV folds" 0) gives the same value.
TEST(EvaluateClassifierPerformance, SubsetAccuracyAlone) {
  GlobalParameters p = TestParameters();
  p.evaluation_weight_eb_subset_accuracy = 1.0;
  const double sum = Fitness(p, false);
  EXPECT_GT(sum, 0.0);
  EXPECT_LE(sum, 1.0);
  GlobalParameters g = p;
  g.combine_metrics_using_g_mean = true;
  EXPECT_DOUBLE_EQ(Fitness(g, false), sum);
  GlobalParameters given = p;
  given.cv_folds = 0;
  EXPECT_DOUBLE_EQ(Fitness(given, true), sum);
}

}  // namespace
