// The test-all loop and the outputs files.
#include "multilabel/test-all.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/names.h"
#include "ml-fixture.h"
#include "support/test-support.h"

namespace {

TEST(SaveMLOutputs, WritesActualAndPredictedFlags) {
  TempDir dir;
  const std::string path = dir.path() + "/x.outputs";
  std::vector<int> a0 = {0, 2}, a1 = {1}, p0 = {2}, p1 = {};
  int *actual[] = {a0.data(), a1.data()};
  int *predicted[] = {p0.data(), p1.data()};
  const int n_actual[] = {2, 1}, n_predicted[] = {1, 0};
  SaveMLOutputs(path.c_str(), 2, 3, predicted, n_predicted, actual, n_actual);
  EXPECT_EQ(ReadFile(path), "Actual\tPredicted\n1 0 1 \t0 0 1 \n0 1 0 \t0 0 0 \n");
}

TEST(SaveMLOutputs, NoLabelsLeavesOnlyTheTab) {
  TempDir dir;
  const std::string path = dir.path() + "/x.outputs";
  int *rows[] = {nullptr};
  const int counts[] = {0};
  SaveMLOutputs(path.c_str(), 1, 0, rows, counts, rows, counts);
  EXPECT_EQ(ReadFile(path), "Actual\tPredicted\n\t\n");
}

TEST(SaveMLOutputs, UnopenableFileIsFatal) {
  int *rows[] = {nullptr};
  const int counts[] = {0};
  ChildResult r = RunInChild([&] {
    SaveMLOutputs("/nonexistent-folder/x.outputs", 1, 0, rows, counts, rows, counts);
  });
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.output, "File error: Cannot open file for outputs\n");
}

MLSet TrainSet() {
  return MakeMLSet({{0.0}, {1.0}, {3.0}, {7.0}}, {{0}, {0, 1}, {1}, {1}}, 2);
}
MLSet TestSet() {
  return MakeMLSet({{1.8}, {6.5}, {0.2}, {2.9}, {4.0}, {9.0}}, {{0, 1}, {1}, {1}, {1}, {1}, {1}},
                   2);
}

// Runs the loop with the given switches into a temporary output file and returns
// its text.
std::string RunLoop(GlobalParameters p, const std::vector<int> &methods, MLSet &train,
                    MLSet &test) {
  TempDir dir;
  const std::string path = dir.path() + "/out.txt";
  p.output_file = fopen(path.c_str(), "w");
  for (int m : methods) p.evaluate_ml_with[m] = true;
  TestAllMultiLabelClassifiers(&p, test.data(), test.label_lists(), test.counts(), train.data(),
                               train.n, train.label_lists(), train.counts(), train.L,
                               train.features, nullptr, nullptr, test.n, nullptr, nullptr,
                               nullptr, nullptr, 1, nullptr, nullptr, nullptr, nullptr);
  fclose(p.output_file);
  return ReadFile(path);
}

TEST(TestAll, EverySwitchOffWritesNothing) {
  MLSet train = TrainSet(), test = TestSet();
  ChildResult r = RunInChild([&] {
    GlobalParameters p = TestParameters();
    p.show_progress = 2;
    printf("[%s]", RunLoop(p, {}, train, test).c_str());
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 68);
  EXPECT_EQ(r.output.rfind("NOT evaluating ML-kNN\n", 0), 0u);
  EXPECT_NE(r.output.find("NOT evaluating DiscreteAdaBoost.MH\n[]"), std::string::npos);
}

// ZERO: nothing predicted, only the 17-line classification block, then "@ok".
TEST(TestAll, ZeroHasNoRankingBlock) {
  MLSet train = TrainSet(), test = TestSet();
  const std::string out = RunLoop(TestParameters(), {ML_ZERO}, train, test);
  EXPECT_NE(out.find("@ZERO training time: 0\n"), std::string::npos);
  EXPECT_NE(out.find("@ZERO average number of PREDICTED relevant labels: 0.00\n"),
            std::string::npos);
  // Seven of the twelve test flags are on: Hamming loss 7/12.
  EXPECT_NE(out.find("@ZERO Hamming Loss (-): 0.583333\n"), std::string::npos);
  EXPECT_NE(out.find("CLASSIFICATION PERFORMANCE METRICS\n"), std::string::npos);
  EXPECT_EQ(out.find("RANKING PERFORMANCE METRICS"), std::string::npos);
  EXPECT_EQ(out.substr(out.size() - 4), "@ok\n");
}

// A test set larger than the training set with the training error on: both sets
// are classified into the same buffers, training block first.
TEST(TestAll, TrainingErrorWithALargerTestSet) {
  MLSet train = TrainSet(), test = TestSet();
  GlobalParameters p = TestParameters();
  p.evaluate_training_error = true;
  const std::string out = RunLoop(p, {ML_ML_KNN}, train, test);
  const size_t training = out.find("@Training ML-kNN Subset Accuracy (+): ");
  const size_t testing = out.find("@ML-kNN Subset Accuracy (+): ");
  ASSERT_NE(training, std::string::npos);
  ASSERT_NE(testing, std::string::npos);
  EXPECT_LT(training, testing);
  EXPECT_NE(out.find("@Training ML-kNN average number of ACTUAL relevant labels: 1.25\n"),
            std::string::npos);
  EXPECT_NE(out.find("@ML-kNN average number of ACTUAL relevant labels: 1.17\n"),
            std::string::npos);
  EXPECT_NE(out.find("RANKING PERFORMANCE METRICS\n"), std::string::npos);
}

// With cross-validation on, the chosen k is reported before the method's lines and
// trains the method: all weights 0 keep the grid's first k, 1.
TEST(TestAll, CrossValidatedKTrainsTheMethod) {
  MLSet train = TrainSet(), test = TestSet();
  ChildResult r = RunInChild([&] {
    GlobalParameters p = TestParameters();
    p.cross_validate_multi_label_hyper_parameters = true;
    const std::string out = RunLoop(p, {ML_ML_KNN}, train, test);
    const size_t chosen = out.find("@ML-kNN/DML-kNN/DW-kNN/FV-kNN/FRONEC cross-validated k: 1\n");
    const size_t trained = out.find("@ML-kNN training time: ");
    printf("%d\n", chosen != std::string::npos && trained != std::string::npos && chosen < trained);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.output.find("WARNING: "), std::string::npos);
  EXPECT_EQ(r.output.substr(r.output.size() - 2), "1\n");
}

// The tree methods close their blocks with the size of their model, between the
// measures and "@ok". (Last in the file: the forest's threads must not exist yet
// when the tests above fork their children.)
TEST(TestAll, TreeMethodsReportTheirSize) {
  MLSet train = TrainSet(), test = TestSet();
  GlobalParameters p = TestParameters();
  p.random_forest_trees = 3;
  const std::string out = RunLoop(p, {ML_ML_DT, ML_ML_RF, ML_OPCT}, train, test);
  const struct {
    const char *method, *line;
  } cases[] = {{"ML-DT", "@ML-DT depth, nodes: "},
               {"ML-RF", "@ML-RF trees: 3\n@ML-RF total nodes: "},
               {"OPCT", "@OPCT nodes: "}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.method);
    const size_t measures = out.find(std::string("@") + c.method + " Hamming Loss (-): ");
    const size_t size = out.find(c.line);
    ASSERT_NE(measures, std::string::npos);
    ASSERT_NE(size, std::string::npos);
    EXPECT_LT(measures, size);
    // A count follows, then the line ends and the method's block closes.
    const size_t end = out.find('\n', size + strlen(c.line));
    EXPECT_GT(end, size + strlen(c.line));
    EXPECT_EQ(out.compare(end, 5, "\n@ok\n"), 0);
  }
}

}  // namespace
