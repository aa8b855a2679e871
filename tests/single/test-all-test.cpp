// The single-label test-all loop: skipped learners, one class file and one
// prediction file per learner, area lines only for two classes, block names with
// a prefix, and the results rows.
#include "single/test-all.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/names.h"
#include "core/parameters.h"
#include "support/test-support.h"
#include "tests/single/single-fixtures.h"
#include "trees/c45-state.h"

namespace {

struct LoopRun {
  Dataset train = OnLine({0.0, 1.0, 2.0, 10.0, 11.0, 12.0}, {0, 0, 0, 1, 1, 1});
  Dataset test = OnLine({0.5, 1.5, 11.5, 2.2}, {0, 0, 1, 1});
  TempDir dir;
  GlobalParameters options = TestOptions();
  std::string output_path = dir.path() + "/run.txt";
  std::string problem = dir.path() + "/problem";
  std::vector<std::vector<double>> results = std::vector<std::vector<double>>(
      n_classifier + EXTERNAL_COUNT, std::vector<double>(43, -7.0));
  std::vector<double *> result_rows;
  LoopRun() {
    for (auto &r : results) result_rows.push_back(r.data());
    options.k_nn_k = 1;
  }
  std::string Execute(int C, const char *predictions, const char *prefix,
                      bool evaluate_training = false) {
    FILE *out = fopen(output_path.c_str(), "w");
    options.output_file = out;
    TestAllClassifiers(&options, train.data(), train.n(), train.labels.data(), C, test.data(),
                       test.n(), test.labels.data(), 1, nullptr, nullptr, problem.c_str(), 1,
                       evaluate_training, result_rows.data(), predictions, nullptr, nullptr,
                       nullptr, prefix);
    fclose(out);
    return ReadFile(output_path);
  }
};

TEST(TestAllClassifiersTest, EverySwitchOffWritesNothing) {
  LoopRun run;
  ChildResult r = RunInChild([&run] {
    run.options.show_progress = 3;
    run.Execute(2, nullptr, nullptr);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadFile(run.output_path), "");
  EXPECT_EQ(r.output.rfind("NOT evaluating SVM\nNOT evaluating k-NN\n", 0), 0u);
  size_t lines = 0;
  for (char c : r.output) lines += c == '\n';
  EXPECT_EQ(lines, static_cast<size_t>(n_classifier + EXTERNAL_COUNT));
}

TEST(TestAllClassifiersTest, OneClassFileAndOnePredictionFilePerLearner) {
  LoopRun run;
  run.options.evaluate_with[LEARNER_K_NN] = true;
  run.options.evaluate_with[LEARNER_1_NN] = true;
  run.options.save_outputs = true;
  run.options.obtain_auc = true;
  run.options.evaluate_margin = true;
  const std::string predictions = run.dir.path() + "/predictions";
  const std::string text = run.Execute(2, predictions.c_str(), nullptr);
  // 1-NN on the line: 0.5 -> 0, 1.5 -> 0, 11.5 -> 1, 2.2 -> 0 (nearest 2.0).
  for (const char *learner_name : {"k-NN", "1-NN"}) {
    SCOPED_TRACE(learner_name);
    EXPECT_EQ(ReadFile(run.problem + "." + learner_name + ".out"),
              "Actual\tPredicted\n0\t0\n0\t0\n1\t1\n1\t0\n");
    EXPECT_EQ(ReadFile(predictions + "." + learner_name), "0\n0\n1\n0\n");
    EXPECT_NE(text.find(std::string("@") + learner_name + " auROC: "), std::string::npos);
    EXPECT_NE(text.find(std::string("@") + learner_name + " auPRC: "), std::string::npos);
    EXPECT_NE(text.find(std::string("@") + learner_name + " Average margin: "), std::string::npos);
    EXPECT_NE(text.find(std::string(learner_name) + " evaluation time: "), std::string::npos);
  }
  size_t oks = 0;
  for (size_t p = text.find("@ok\n"); p != std::string::npos; p = text.find("@ok\n", p + 1)) oks++;
  EXPECT_EQ(oks, 2u);
  // Results: 3 of 4 right (accuracy 0.75); the positive class 1 scores +1 at 11.5
  // and -1 at 2.2, above and below the negatives' -1, so the ROC area is positive.
  EXPECT_NEAR(run.results[LEARNER_K_NN][7], 0.75, 1e-12);  // accuracy
  EXPECT_GT(run.results[LEARNER_K_NN][41], 0.0);           // ROC area
  EXPECT_EQ(run.results[LEARNER_SVM][0], -7.0);            // switch off: untouched
}

TEST(TestAllClassifiersTest, ThreeClassesHaveNoAreas) {
  LoopRun run;
  run.test = OnLine({0.5, 11.5, 30.0}, {0, 1, 2});
  run.train = OnLine({0.0, 11.0, 31.0}, {0, 1, 2});
  run.options.evaluate_with[LEARNER_1_NN] = true;
  run.options.obtain_auc = true;
  const std::string text = run.Execute(3, nullptr, "run1");
  EXPECT_EQ(text.find("auROC"), std::string::npos);
  EXPECT_EQ(text.find("auPRC"), std::string::npos);
  EXPECT_EQ(run.results[LEARNER_1_NN][41], 0.0);
  EXPECT_EQ(run.results[LEARNER_1_NN][42], 0.0);
  EXPECT_NE(text.find("run1 1-NN evaluation time: "), std::string::npos);
}

TEST(TestAllClassifiersTest, PrefixAndTrainingBlockNames) {
  LoopRun run;
  run.options.evaluate_with[LEARNER_K_NN] = true;
  run.options.cross_validate_k_for_testing = true;
  FILE *out = fopen(run.output_path.c_str(), "w");
  run.options.output_file = out;
  TestAllClassifiers(&run.options, run.train.data(), run.train.n(), run.train.labels.data(), 2,
                     run.test.data(), run.test.n(), run.test.labels.data(), 1, nullptr, nullptr,
                     run.problem.c_str(), 1, true, nullptr, nullptr, nullptr, nullptr, nullptr,
                     "run1");
  fclose(out);
  const std::string text = ReadFile(run.output_path);
  EXPECT_NE(text.find("@run1 k-NN Average margin: "), std::string::npos);
  EXPECT_NE(text.find("@run1 k-NN training Average margin: "), std::string::npos);
  EXPECT_NE(text.find("@CV k: 1\n"), std::string::npos);
}

TEST(TestAllClassifiersTest, SizeLinesAndTheC45Tree) {
  LoopRun run;
  // Twelve instances per class on a line, far apart.
  std::vector<double> xs;
  std::vector<int> labels;
  for (int i = 0; i < 24; i++) {
    xs.push_back(i < 12 ? 0.1 * i : 10.0 + 0.1 * i);
    labels.push_back(i < 12 ? 0 : 1);
  }
  run.train = OnLine(xs, labels);
  for (int id : {LEARNER_SVM, LEARNER_C4_5, LEARNER_DT_ID3}) run.options.evaluate_with[id] = true;
  run.options.dt_print_tree = true;
  run.options.evaluate_margin = false;
  const std::string text = run.Execute(2, nullptr, nullptr);
  EXPECT_NE(text.find("@SVM Support vectors: "), std::string::npos);
  EXPECT_NE(text.find("@C4.5 Nodes: 3\n"), std::string::npos);  // one cut, two leaves
  EXPECT_NE(text.find("@DT(ID3) Nodes: "), std::string::npos);
  const std::string rule23 = [] {
    std::string r;
    for (int i = 0; i < 23; i++) r += "\u2500";
    return r;
  }();
  EXPECT_NE(text.find(rule23 + " C4.5 DECISION TREE "), std::string::npos);
  EXPECT_NE(text.find("Decision Tree:"), std::string::npos);
  // The loop released the inducer's names-file base name after C4.5.
  EXPECT_EQ(c45::FileName, nullptr);
  EXPECT_EQ(c45::Item, nullptr);
}

// naivebayes.py stand-in (training file $1, test file $2 when the runner passes no
// cross-validation or subset words): predicts the class written last on every test
// line and scores class 1 with 0.8 for class-1 lines, 0.3 for the others; with
// $STUB_MODE "zero" it fails by exiting 0.
const char kNaiveBayesStandIn[] =
    "#!/bin/sh\n"
    "[ \"$STUB_MODE\" = zero ] && exit 0\n"
    "awk '{ print $NF }' \"$2\" > \"$2.preds\"\n"
    "awk '{ if ($NF == 1) print \"0.2 0.8\"; else print \"0.7 0.3\" }' \"$2\" > \"$2.probs\"\n"
    "exit 1\n";

struct StandInPath {
  std::string old_path = getenv("PATH") != nullptr ? getenv("PATH") : "";
  StandInPath(const TempDir &dir, const char *mode) {
    chmod(dir.Write("naivebayes.py", kNaiveBayesStandIn).c_str(), 0755);
    setenv("PATH", (dir.path() + ":" + old_path).c_str(), 1);
    setenv("STUB_MODE", mode, 1);
  }
  ~StandInPath() { setenv("PATH", old_path.c_str(), 1); }
};

int Occurrences(const std::string &text, const std::string &what) {
  int count = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) count++;
  return count;
}

// An external method runs through the runner: its measure blocks, areas and
// margins from the scores it wrote, the training blocks of a second run, one
// "@ok", and its results row.
TEST(TestAllClassifiersTest, ExternalMethodsRunThroughTheRunner) {
  LoopRun run;
  StandInPath path(run.dir, "ok");
  run.options.evaluate_with_external[EXTERNAL_NAIVEBAYES] = true;
  run.options.obtain_auc = true;
  const std::string text = run.Execute(2, nullptr, nullptr, true);
  EXPECT_NE(text.find("@NaiveBayes Accuracy: 1.000000\n"), std::string::npos) << text;
  EXPECT_NE(text.find("@NaiveBayes auROC: 1.000000\n"), std::string::npos);
  EXPECT_NE(text.find("@NaiveBayes auPRC: "), std::string::npos);
  // Margins of the scores: 0.7 - 0.3 for the two class-0 instances, 0.8 - 0.2 for
  // the two of class 1.
  EXPECT_NE(text.find("@NaiveBayes Average margin: 0.500000\n"), std::string::npos);
  EXPECT_NE(text.find("@NaiveBayes Minimum margin: 0.400000\n"), std::string::npos);
  EXPECT_NE(text.find("@NaiveBayes training Accuracy: 1.000000\n"), std::string::npos);
  EXPECT_NE(text.find("NaiveBayes evaluation time: "), std::string::npos);
  EXPECT_EQ(Occurrences(text, "@ok\n"), 1);
  const std::vector<double> &row = run.results[n_classifier + EXTERNAL_NAIVEBAYES];
  EXPECT_EQ(row[0], 0.0);   // error rate
  EXPECT_EQ(row[41], 1.0);  // ROC area
}

// A method that fails writes no measures and no "@ok", and its results row holds
// zeros, not the previous method's values.
TEST(TestAllClassifiersTest, AFailedExternalMethodWritesNoResults) {
  LoopRun run;
  StandInPath path(run.dir, "zero");
  run.options.evaluate_with_external[EXTERNAL_NAIVEBAYES] = true;
  ChildResult r = RunInChild([&run] { run.Execute(2, nullptr, nullptr); });
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.output.find("Failed command: naivebayes.py "), std::string::npos) << r.output;
  EXPECT_EQ(ReadFile(run.output_path), "");
  run.Execute(2, nullptr, nullptr);
  const std::vector<double> &row = run.results[n_classifier + EXTERNAL_NAIVEBAYES];
  EXPECT_EQ(row, std::vector<double>(43, 0.0));
}

}  // namespace
