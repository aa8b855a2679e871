// The `multi-label` program end to end: the real binary on small dataset files,
// its output file compared line by line (time values masked), and its bad inputs.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "program-run.h"
#include "support/test-support.h"

namespace {

const char *const kProgram = MULTI_LABEL_BINARY;

// Runs the program in `folder` with HOME pointing there too (so no dataset folder
// outside the fixture is searched) and OMP_NUM_THREADS set to `threads`.
ProgramRun RunProgram(const std::string &folder, const std::vector<std::string> &arguments,
                      int threads = 1, const Environment &environment = {}) {
  return RunProgramIn(kProgram, folder, arguments, threads, environment);
}



// Training instances on a line at 0, 1, 3 and 7 with labels {0}, {0, 1}, {1}, {1};
// test instances 1.8 {0, 1}, 6.5 {1} and 0.2 {1}. With k = 1 the tables count the
// nearest other training instance (ML-kNN's own test derives them: prior 1/2 and
// 2/3, post_1 [0.25, 0.75] / [0.4, 0.6], post_0 [0.5, 0.5] / [1/3, 2/3]).
// Test predictions: 1.8 -> neighbour 1 ({0, 1}) -> {0, 1}; 6.5 -> neighbour 7
// ({1}) -> {1}; 0.2 -> neighbour 0 ({0}) -> label 0 (0.375 > 0.25) and label 1
// (2/3 * 0.4 > 1/3 * 1/3) -> {0, 1}. Subset accuracy 2/3, Hamming loss 1/6.
const char kTrain[] =
    "[MULTILABEL, DENSE]\n$ 4\n$ 1\n$ 2\n0 [ 1 0 ]\n1 [ 1 1 ]\n3 [ 0 1 ]\n7 [ 0 1 ]\n";
const char kTest[] = "[MULTILABEL, DENSE]\n$ 3\n$ 1\n$ 2\n1.8 [ 1 1 ]\n6.5 [ 0 1 ]\n0.2 [ 0 1 ]\n";

std::string Parameters(const std::string &extra) {
  // The first line that matches a key wins, so the extra lines come first.
  return "Program: multi-label\n" + extra +
         "Seed: 7\nML-kNN k: 1\nEvaluate ML with ML-kNN: true\nEvaluate ML with ZERO: true\n";
}

struct Fixture {
  TempDir dir;
  Fixture(const std::string &extra = "", const char *train = kTrain, const char *test = kTest) {
    if (train != nullptr) dir.Write("line.train", train);
    if (test != nullptr) dir.Write("line.gen", test);
    dir.Write("p.params", Parameters(extra));
  }
  ProgramRun Start(int threads = 1, bool append = false) {
    std::vector<std::string> arguments;
    if (append) arguments.push_back("-n");
    arguments.insert(arguments.end(), {"line", "p.params", "out.txt"});
    return RunProgram(dir.path(), arguments, threads);
  }
  std::string Output() const { return ReadFile(dir.path() + "/out.txt"); }
};

TEST(MultiLabelProgram, MLkNNAndZeroResultLines) {
  Fixture f;
  ProgramRun r = f.Start();
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<std::string> lines = ResultLines(f.Output());
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Random seed: 7 (fixed)");
  // Hand-derived values (see the fixture).
  EXPECT_EQ(Line(lines, "@ML-kNN training time"), "@ML-kNN training time: #");
  EXPECT_EQ(Line(lines, "@ML-kNN average number of PREDICTED"),
            "@ML-kNN average number of PREDICTED relevant labels: 1.67");
  EXPECT_EQ(Line(lines, "@ML-kNN average number of ACTUAL"),
            "@ML-kNN average number of ACTUAL relevant labels: 1.33");
  EXPECT_EQ(Line(lines, "@ML-kNN Subset Accuracy"), "@ML-kNN Subset Accuracy (+): 0.666667");
  EXPECT_EQ(Line(lines, "@ML-kNN Hamming Loss"), "@ML-kNN Hamming Loss (-): 0.166667");
  // ZERO predicts nothing: Hamming loss is the test label density 4/6, no ranking block.
  EXPECT_EQ(Line(lines, "@ZERO average number of PREDICTED"),
            "@ZERO average number of PREDICTED relevant labels: 0.00");
  EXPECT_EQ(Line(lines, "@ZERO Hamming Loss"), "@ZERO Hamming Loss (-): 0.666667");
  EXPECT_EQ(Line(lines, "@ZERO One-error"), "(missing: @ZERO One-error)");
  EXPECT_EQ(Line(lines, "@ML-kNN One-error"), "@ML-kNN One-error (-): 0.000000");
  // Method blocks in id order, each closed by "@ok"; the run closed by the totals.
  int ok = 0;
  for (const std::string &l : lines) ok += l == "@ok" ? 1 : 0;
  EXPECT_EQ(ok, 2);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "@Total time: #");
  EXPECT_EQ(lines.back(), "@Ok");
}

// The same run with one and with four threads writes the same lines.
TEST(MultiLabelProgram, ThreadCountDoesNotChangeTheResults) {
  Fixture one, four;
  ASSERT_EQ(one.Start(1).status, 0);
  ASSERT_EQ(four.Start(4).status, 0);
  EXPECT_EQ(ResultLines(one.Output()), ResultLines(four.Output()));
}

// A run that sets none of libgomp's spin settings starts itself again with a short
// spin: it must end as a run that sets one does, with the same lines.
TEST(MultiLabelProgram, RestartForAShortSpinKeepsTheRun) {
  const char *names[] = {"OMP_WAIT_POLICY", "GOMP_SPINCOUNT"};
  std::vector<std::pair<const char *, std::string>> kept;
  for (const char *name : names) {
    if (const char *value = getenv(name)) kept.emplace_back(name, value);
    unsetenv(name);
  }
  Fixture restarted, direct;
  const ProgramRun a = restarted.Start(4);
  const ProgramRun b = RunProgram(direct.dir.path(), {"line", "p.params", "out.txt"}, 4,
                                  {{"OMP_WAIT_POLICY", "passive"}});
  for (const auto &[name, value] : kept) setenv(name, value.c_str(), 1);
  ASSERT_EQ(a.status, 0) << a.out;
  ASSERT_EQ(b.status, 0) << b.out;
  EXPECT_EQ(a.out, b.out);
  EXPECT_EQ(ResultLines(restarted.Output()), ResultLines(direct.Output()));
}

TEST(MultiLabelProgram, AppendKeepsBothRuns) {
  Fixture f;
  ASSERT_EQ(f.Start().status, 0);
  const std::string first = f.Output();
  ASSERT_EQ(f.Start(1, true).status, 0);
  const std::string both = f.Output();
  ASSERT_EQ(both.substr(0, first.size()), first);
  EXPECT_EQ(ResultLines(both.substr(first.size())), ResultLines(first));
}

// "Save outputs": per test instance the actual and predicted flags (see the fixture).
// "Evaluate training error": without a neighbour cache each training instance is
// its own nearest neighbour, so holders keep their labels and label 1 is also
// predicted for instance 0 (2/3 * 0.4 > 1/3 * 1/3): Hamming loss 1/8.
TEST(MultiLabelProgram, SavedOutputsAndTrainingError) {
  Fixture f("Save outputs: true\nEvaluate training error: true\n");
  ASSERT_EQ(f.Start().status, 0);
  EXPECT_EQ(ReadFile(f.dir.path() + "/line.testing.ML-kNN.outputs"),
            "Actual\tPredicted\n1 1 \t1 1 \n0 1 \t0 1 \n0 1 \t1 1 \n");
  EXPECT_EQ(ReadFile(f.dir.path() + "/line.testing.ZERO.outputs"),
            "Actual\tPredicted\n1 1 \t0 0 \n0 1 \t0 0 \n0 1 \t0 0 \n");
  const std::string training = ReadFile(f.dir.path() + "/line.training.ML-kNN.outputs");
  EXPECT_EQ(std::count(training.begin(), training.end(), '\n'), 5);
  const std::vector<std::string> lines = ResultLines(f.Output());
  EXPECT_EQ(Line(lines, "@Training ML-kNN Hamming Loss"),
            "@Training ML-kNN Hamming Loss (-): 0.125000");
  EXPECT_EQ(Line(lines, "@Training ML-kNN Subset Accuracy"),
            "@Training ML-kNN Subset Accuracy (+): 0.750000");
}

TEST(MultiLabelProgram, ShowProgressWritesTheSteps) {
  Fixture f("Show progress: 1\n");
  ProgramRun r = f.Start();
  ASSERT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Training and evaluating ML-kNN\n"), std::string::npos);
  EXPECT_NE(r.out.find("Training and evaluating ZERO\n"), std::string::npos);
  EXPECT_NE(r.out.find("Elapsed time: 00:00:0"), std::string::npos);
}

// A training set whose sparse form would not be smaller than its dense form is
// read again densely, with the same results as a dense run.
TEST(MultiLabelProgram, SparseFormatSwitchesToDenseWhenNotSmaller) {
  Fixture dense, sparse("Sparse format: true\nShow progress: 1\n");
  ASSERT_EQ(dense.Start().status, 0);
  ProgramRun r = sparse.Start();
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Switching to dense format\n"), std::string::npos);
  EXPECT_EQ(ResultLines(sparse.Output()), ResultLines(dense.Output()));
}

// Twenty features with one present value each stay sparse; the neighbours are
// the same as in dense form since each instance differs from the others in the
// one feature it holds (values 1, 2, 3, 4 in features 1, 2, 3, 4).
TEST(MultiLabelProgram, SparseDataStaysSparseWhenSmaller) {
  const char train[] =
      "[MULTILABEL, SPARSE]\n$ 4\n$ 20\n$ 2\n1:1 [ 1 0 ]\n2:2 [ 1 1 ]\n3:3 [ 0 1 ]\n"
      "4:4 [ 0 1 ]\n";
  const char test[] = "[MULTILABEL, SPARSE]\n$ 2\n$ 20\n$ 2\n1:1.1 [ 1 0 ]\n4:3.9 [ 0 1 ]\n";
  Fixture f("Sparse format: true\nShow progress: 1\nTypify: false\n", train, test);
  ProgramRun r = f.Start();
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("Switching to dense format"), std::string::npos);
  const std::vector<std::string> lines = ResultLines(f.Output());
  EXPECT_EQ(lines.back(), "@Ok");
  EXPECT_NE(Line(lines, "@ML-kNN Hamming Loss"), "(missing: @ML-kNN Hamming Loss)");
}

struct BadInput {
  const char *name;
  std::string extra_parameters;
  const char *train;
  const char *test;
  std::vector<std::string> arguments;  // empty: the usual three operands
  int status;
  const char *expected;  // a line that standard output holds
};

TEST(MultiLabelProgram, BadInputEndsWithItsMessageAndNoOk) {
  const char *const nan_train =
      "[MULTILABEL, DENSE]\n$ 4\n$ 1\n$ 2\n0 [ 1 0 ]\nnan [ 1 1 ]\n3 [ 0 1 ]\n7 [ 0 1 ]\n";
  const char *const inf_test =
      "[MULTILABEL, DENSE]\n$ 3\n$ 1\n$ 2\n1.8 [ 1 1 ]\ninf [ 0 1 ]\n0.2 [ 0 1 ]\n";
  const BadInput cases[] = {
      {"fewer than three operands", "", kTrain, kTest, {"line", "p.params"}, 1,
       "multi-label problem parameters output\n"},
      {"output file in a missing folder", "", kTrain, kTest, {"line", "p.params", "no/out.txt"}, 3,
       "File error: Cannot open output file: no/out.txt\n"},
      {"missing parameter file", "", kTrain, kTest, {"line", "missing.params", "out.txt"}, 6,
       "Invalid arguments: Cannot open parm file\n"},
      {"hybrid kernel", "Kernel: 12\n", kTrain, kTest, {}, 1,
       "Not yet implemented: Hybrid kernels\n"},
      {"ML-kNN k 0", "ML-kNN k: 0\n", kTrain, kTest, {}, 6,
       "Invalid arguments: ML-kNN k <= 0\n"},
      {"missing training file", "", nullptr, kTest, {}, 3,
       "File error: Training file not found: line.train (searched below ."},
      {"missing test file", "", kTrain, nullptr, {}, 3,
       "File error: Test file not found: line.gen (searched below ."},
      {"malformed dataset", "", "[MULTI-LABEL, DENSE]\n$ 1\n$ 1\n$ 1\n0 [ 1 ]\n", kTest, {}, 3,
       "File error: File not in multi-label format: ./line.train, line 1\n"},
      {"NaN in the training set", "", nan_train, kTest, {}, 8,
       "Numerical error: Train data contains NaN or infinite\n"},
      {"infinity in the test set", "", kTrain, inf_test, {}, 8,
       "Numerical error: Test data contains NaN or infinite\n"},
      // Switched-on parts or combinations that this build does not hold end the run.
      {"a base learner BR does not take",
       "Evaluate ML with BR: true\nBR classification model: IBT\n", kTrain, kTest, {}, 1,
       "Not yet implemented: BR classification method\n"},
      // No brknn.py on the search path: the shell's 127 names the missing program.
      {"an external method without its script", "Evaluate ML with BRkNNa: true\n", kTrain, kTest,
       {}, 2, " (program not found)\nUnspecified error: Python learning method failed\n"},
      {"LAML-kNN instance selection per label",
       "ML instance selection algorithm: LAML-kNNIS\nML instance selection per label: true\n",
       kTrain, kTest, {}, 1,
       "Not yet implemented: Instance selection per label for LAML-kNN instance selection\n"},
      // Feature selection refuses a data partition before any work, even when the
      // set is smaller than the subset size.
      {"partitioned feature selection",
       "ML feature selection algorithm: CHCFS\nData partition method: RandomPartition\n"
       "Subset size: 100\n",
       kTrain, kTest, {}, 1, "Not yet implemented: Partition for ML feature selection\n"},
  };
  for (const BadInput &c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.extra_parameters, c.train, c.test);
    std::vector<std::string> arguments = c.arguments;
    if (arguments.empty()) arguments = {"line", "p.params", "out.txt"};
    ProgramRun r = RunProgram(f.dir.path(), arguments);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.out.find(c.expected), std::string::npos) << r.out;
    const std::string output = f.Output();
    EXPECT_EQ(output.find("@Ok"), std::string::npos);
  }
}

// A wrong program tag names the expected program before the fatal line.
TEST(MultiLabelProgram, WrongTagIsRefused) {
  Fixture f;
  f.dir.Write("p.params", "Program: partlab\n");
  ProgramRun r = f.Start();
  EXPECT_EQ(r.status, 6);
  EXPECT_NE(r.out.find("Invalid arguments: Parameters not for this program\n"), std::string::npos);
}

}  // namespace
