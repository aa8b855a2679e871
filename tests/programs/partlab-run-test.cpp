// The `partlab` program end to end: the real binary on small dataset files, its
// output file compared line by line (time values masked), and its bad inputs.
#include <gtest/gtest.h>
#include <sys/stat.h>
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

const char *const kProgram = PARTLAB_BINARY;

// Runs partlab in `folder` with HOME pointing there too (so no dataset folder
// outside the fixture is searched) and OMP_NUM_THREADS set to `threads`.
ProgramRun RunPartlab(const std::string &folder, const std::vector<std::string> &arguments,
                      int threads, const Environment &environment = {}) {
  return RunProgramIn(kProgram, folder, arguments, threads, environment);
}



int CountStarting(const std::vector<std::string> &lines, const std::string &start) {
  int count = 0;
  for (const std::string &l : lines) count += l.rfind(start, 0) == 0 ? 1 : 0;
  return count;
}

// Ten training instances on a line: label 0 on the left, label 1 on the right and
// both at 3 and 8; four test instances between them.
const char kTrain[] =
    "[MULTILABEL, DENSE]\n$ 10\n$ 1\n$ 2\n0 [ 1 0 ]\n1 [ 1 0 ]\n2 [ 1 0 ]\n3 [ 1 1 ]\n"
    "4 [ 1 0 ]\n6 [ 0 1 ]\n7 [ 0 1 ]\n8 [ 1 1 ]\n9 [ 0 1 ]\n10 [ 0 1 ]\n";
const char kTest[] =
    "[MULTILABEL, DENSE]\n$ 4\n$ 1\n$ 2\n0.5 [ 1 0 ]\n9.5 [ 0 1 ]\n2.5 [ 1 0 ]\n7.5 [ 0 1 ]\n";

// The same instances in sparse form among 20 features (one present value each),
// so the sparse estimate stays below the dense one and the rows stay sparse.
const char kSparseTrain[] =
    "[MULTILABEL, SPARSE]\n$ 10\n$ 20\n$ 2\n1:0.5 [ 1 0 ]\n1:1 [ 1 0 ]\n1:2 [ 1 0 ]\n"
    "1:3 [ 1 1 ]\n1:4 [ 1 0 ]\n1:6 [ 0 1 ]\n1:7 [ 0 1 ]\n1:8 [ 1 1 ]\n1:9 [ 0 1 ]\n"
    "1:10 [ 0 1 ]\n";
const char kSparseTest[] =
    "[MULTILABEL, SPARSE]\n$ 4\n$ 20\n$ 2\n1:0.6 [ 1 0 ]\n1:9.5 [ 0 1 ]\n1:2.5 [ 1 0 ]\n"
    "1:7.5 [ 0 1 ]\n";

// A small self-training run: a population of 4, two outer and two inner
// generations, a fitness of example-based accuracy plus a reduction share.
const char kSelfTraining[] =
    "Semi-supervised multi-label method: EvolutionarySelfTraining\n"
    "Evolutionary self-training outer generations: 2\n"
    "Evolutionary self-training inner generations: 2\n"
    "Population size: 4\n"
    "Evaluation weight reduction: 0.2\n"
    "Evaluation weight EB accuracy: 1\n";

std::string Parameters(const std::string &extra) {
  // The first line that matches a key wins, so the extra lines come first.
  return "Program: partlab\n" + extra +
         "Seed: 7\nML-kNN k: 1\nEvaluate ML with ML-kNN: true\n";
}

struct Fixture {
  TempDir dir;
  explicit Fixture(const std::string &extra = "", const char *train = kTrain,
                   const char *test = kTest) {
    if (train != nullptr) dir.Write("line.train", train);
    if (test != nullptr) dir.Write("line.gen", test);
    dir.Write("p.params", Parameters(extra));
  }
  ProgramRun Start(int threads = 1, const Environment &environment = {}) {
    return RunPartlab(dir.path(), {"line", "p.params", "out.txt"}, threads, environment);
  }
  std::vector<std::string> Lines() const { return ResultLines(ReadFile(dir.path() + "/out.txt")); }
};

// Without self-training every hidden instance is removed before the evaluation:
// ceil(10 x ratio) of them.
TEST(PartlabProgram, HiddenShareIsRemovedWithoutSelfTraining) {
  struct Case {
    const char *ratio;
    int removed;
  };
  // Hiding runs while i < 10 x ratio: 10 x 0.85 = 8.5 hides i = 0 .. 8, nine instances
  // (ratio 1, all ten, is in the bad-input table).
  const Case cases[] = {{"0", 0}, {"0.25", 3}, {"0.5", 5}, {"0.85", 9}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.ratio);
    Fixture f(std::string("Semi-supervised ratio: ") + c.ratio + "\n");
    ProgramRun r = f.Start();
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<std::string> lines = f.Lines();
    EXPECT_EQ(Line(lines, "@Labeled instances"), "@Labeled instances: 0");
    EXPECT_EQ(Line(lines, "Removed "),
              "Removed " + std::to_string(c.removed) + " unlabeled instances");
    EXPECT_EQ(CountStarting(lines, "Labeled/unlabeled"), 0);
    // The time lines of partlab carry no "@".
    EXPECT_EQ(Line(lines, "ML-kNN training time"), "ML-kNN training time: #");
    EXPECT_NE(Line(lines, "@ML-kNN Hamming Loss"), "(missing: @ML-kNN Hamming Loss)");
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "@Total time: #");
    EXPECT_EQ(lines.back(), "@Ok");
  }
}

// Self-training runs its outer generations to the end: the split line, one
// annotation report and one acceptance line per generation, and the accepted
// instances summed into the labelled-instances line; what was never accepted is
// already gone, so the removal finds nothing.
void ExpectCompleteSelfTraining(const std::vector<std::string> &lines) {
  EXPECT_EQ(Line(lines, "Labeled/unlabeled"),
            "Labeled/unlabeled instances ratios: 0.50/0.50 (5/5)");
  EXPECT_EQ(CountStarting(lines, "@Annotation #1 from ML-kNN  Hamming Loss (-): "), 1);
  EXPECT_EQ(CountStarting(lines, "@Annotation #1 from ML-kNN  One-error (-): "), 1);
  int accepted = 0, generations = 0;
  for (const std::string &l : lines) {
    int k, g;
    if (sscanf(l.c_str(), "Annotated %d instances by best individual of outer iteration %d", &k,
               &g) == 2) {
      accepted += k;
      generations++;
      EXPECT_EQ(g, generations);
    }
  }
  // Outer generation 2 runs only when something is left unlabelled.
  EXPECT_GE(generations, 1);
  EXPECT_LE(accepted, 5);
  EXPECT_EQ(Line(lines, "@Labeled instances"), "@Labeled instances: " + std::to_string(accepted));
  EXPECT_EQ(Line(lines, "Removed "), "Removed 0 unlabeled instances");
  EXPECT_NE(Line(lines, "@ML-kNN Hamming Loss"), "(missing: @ML-kNN Hamming Loss)");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "@Ok");
}

TEST(PartlabProgram, SelfTrainingRunsToCompletion) {
  Fixture f(kSelfTraining);
  ProgramRun r = f.Start();
  ASSERT_EQ(r.status, 0) << r.out;
  ExpectCompleteSelfTraining(f.Lines());
}

// The external fitness method (the "br.py" stand-in, predicting no label) scores
// every individual when the interval is 1; the run ends normally and its exchange
// files are gone.
TEST(PartlabProgram, SelfTrainingWithTheExternalFitness) {
  Fixture f(std::string("ML external fitness evaluation interval: 1\nShow progress: 2\n") +
            kSelfTraining);
  chmod(f.dir.Write("br.py", kNoLabelsBinaryRelevance).c_str(), 0755);
  const char *path = getenv("PATH");
  ProgramRun r =
      f.Start(2, {{"PATH", f.dir.path() + ":" + (path != nullptr ? path : "/usr/bin:/bin")}});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(
      r.out.find("External evaluation of fitness with method BinaryRelevance at generation 0\n"),
      std::string::npos);
  ExpectCompleteSelfTraining(f.Lines());
  FILE *p = popen(("ls -A '" + f.dir.path() + "'").c_str(), "r");
  std::string names;
  for (int c; p != nullptr && (c = fgetc(p)) != EOF;) names += static_cast<char>(c);
  if (p != nullptr) pclose(p);
  EXPECT_EQ(names, "br.py\nline.gen\nline.train\nout.txt\np.params\n");
}

TEST(PartlabProgram, SelfTrainingOnSparseRows) {
  Fixture f(std::string(kSelfTraining) + "Sparse format: true\nShow progress: 1\n", kSparseTrain,
            kSparseTest);
  ProgramRun r = f.Start();
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("Switching to dense format"), std::string::npos);
  EXPECT_NE(r.out.find("Evolutionary self-training outer generation: 1/2\n"), std::string::npos);
  ExpectCompleteSelfTraining(f.Lines());
}

// The same seed with one thread repeats every line; so does a second label-mutating
// run, whose draws come from the same process-wide generator.
TEST(PartlabProgram, SameSeedOneThreadRepeats) {
  const std::string settings[] = {
      kSelfTraining,
      std::string(kSelfTraining) + "ML CHC random mutation: 0.5\n"
                                   "Evolutionary self-training label mutation rate: 0.5\n"
                                   "Evolutionary self-training label bit mutation rate: 0.5\n"};
  for (const std::string &s : settings) {
    Fixture first(s), second(s);
    ASSERT_EQ(first.Start(1).status, 0);
    ASSERT_EQ(second.Start(1).status, 0);
    EXPECT_EQ(first.Lines(), second.Lines());
  }
}

// A label mutation re-evaluates the individuals holding the mutated instance, and
// their fitness may fall; with elitism on, the run still goes to its end (these
// settings ended with status 9 when the check compared across relabelling).
TEST(PartlabProgram, ElitismWithLabelMutationRunsToTheEnd) {
  for (const char *seed : {"1", "2", "3", "4"}) {
    SCOPED_TRACE(seed);
    // Seed 4 mutates every individual outside the elite heavily instead of labels.
    const std::string mutation = std::string(seed) == "4"
                                     ? "Evolutionary self-training label mutation rate: 0\n"
                                       "ML CHC random mutation: 1\nBit mutation: 0.5\n"
                                     : "";
    Fixture f(mutation + "Semi-supervised seed: " + seed +
              "\nEvolutionary self-training outer generations: 4\n"
              "Evolutionary self-training inner generations: 10\n"
              "ML elitism: 0.5\n"
              "ML CHC random mutation: 0.5\n"
              "Evolutionary self-training label mutation rate: 0.5\n"
              "Evolutionary self-training label bit mutation rate: 0.5\n"
              "Evaluation weight LB F1 macro: 1\n"
              "Evaluation weight EB subset accuracy: 1\n" +
              kSelfTraining);
    ProgramRun r = f.Start(2);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(f.Lines().back(), "@Ok");
  }
}

// No outer generation: every hidden instance is dropped by self-training itself.
TEST(PartlabProgram, NoOuterGenerationDropsTheHiddenInstances) {
  Fixture f(std::string("Evolutionary self-training outer generations: 0\n") + kSelfTraining);
  ProgramRun r = f.Start();
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<std::string> lines = f.Lines();
  EXPECT_EQ(Line(lines, "Labeled/unlabeled"),
            "Labeled/unlabeled instances ratios: 0.50/0.50 (5/5)");
  EXPECT_EQ(CountStarting(lines, "Annotated "), 0);
  EXPECT_EQ(Line(lines, "@Labeled instances"), "@Labeled instances: 0");
  EXPECT_EQ(Line(lines, "Removed "), "Removed 0 unlabeled instances");
  EXPECT_EQ(lines.back(), "@Ok");
}

struct BadInput {
  const char *name;
  std::string extra_parameters;
  const char *train;
  const char *test;
  int status;
  const char *expected;  // a line that standard output holds
};

TEST(PartlabProgram, BadInputEndsWithItsMessageAndNoOk) {
  // The reader keeps an infinite sparse value (a NaN one it leaves out as absent).
  const char *const inf_sparse_test =
      "[MULTILABEL, SPARSE]\n$ 4\n$ 20\n$ 2\n1:0.6 [ 1 0 ]\n1:inf [ 0 1 ]\n1:2.5 [ 1 0 ]\n"
      "1:7.5 [ 0 1 ]\n";
  const BadInput cases[] = {
      {"missing training file", "", nullptr, kTest, 3,
       "File error: Training file not found: line.train (searched below ."},
      {"missing test file", "", kTrain, nullptr, 3,
       "File error: Test file not found: line.gen (searched below ."},
      {"infinity in a sparse test row", "Sparse format: true\n", kSparseTrain, inf_sparse_test, 8,
       "Numerical error: Test data contains NaN or infinite\n"},
      {"multi-label parameter file", "", kTrain, kTest, 6,
       "Invalid arguments: Parameters not for this program\n"},
      // Hiding every label leaves nothing to learn from, with or without self-training.
      {"every label hidden", "Semi-supervised ratio: 1\n", kTrain, kTest, 8,
       "Numerical error: No labeled training instances left\n"},
      {"every label hidden before self-training",
       std::string("Semi-supervised ratio: 1\n") + kSelfTraining, kTrain, kTest, 8,
       "Numerical error: No labeled training instances left\n"},
      // An external method whose script is not on the search path is named as missing.
      {"an external method without its script", "Evaluate ML with BRkNNa: true\n", kTrain, kTest,
       2, " (program not found)\nUnspecified error: Python learning method failed\n"},
      {"an external fitness method without its script",
       std::string("ML external fitness evaluation interval: 1\n") + kSelfTraining, kTrain,
       kTest, 2, " (program not found)\nUnspecified error: Python learning method failed\n"},
      // Switched-on parts that this build does not hold end the run and name themselves.
      {"an annotator with a base learner BR does not take",
       std::string("Semi-supervised self-training annotator: BR\n"
                   "BR classification model: IBT\n") +
           kSelfTraining,
       kTrain, kTest, 1, "Not yet implemented: BR classification method\n"},
  };
  for (const BadInput &c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.extra_parameters, c.train, c.test);
    if (std::string(c.name) == "multi-label parameter file") {
      f.dir.Write("p.params", "Program: multi-label\n");
    }
    ProgramRun r = f.Start();
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.out.find(c.expected), std::string::npos) << r.out;
    EXPECT_EQ(ReadFile(f.dir.path() + "/out.txt").find("@Ok"), std::string::npos);
  }
}

// A data partition runs the semi-supervised method on every subset and joins them:
// with ten instances and subsets of 5 there are two subsets of five; the partition
// with one subset (subset size 10) holds every instance. Self-training labels the
// subsets' hidden instances and the run reaches "@Ok" with the same lines with one
// thread and with two.
TEST(PartlabProgram, DataPartitionRunsEverySubset) {
  struct Case {
    const char *name;
    std::string options;
    const char *sizes;
    int subsets;
  };
  const Case cases[] = {
      {"random, no self-training", "Data partition method: RandomPartition\nSubset size: 5\n",
       "Actual number of subsets: 2 [5, 5]", 2},
      {"one subset", "Data partition method: RandomPartition\nSubset size: 10\n",
       "Actual number of subsets: 1 [10]", 1},
      {"random, self-training",
       std::string("Data partition method: RandomPartition\nSubset size: 5\n"
                   "Semi-supervised ratio: 0.4\n") + kSelfTraining,
       "Actual number of subsets: 2 [5, 5]", 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> runs[2];
    for (int threads : {1, 2}) {
      Fixture f(c.options);
      ProgramRun r = f.Start(threads);
      ASSERT_EQ(r.status, 0) << r.out;
      runs[threads - 1] = f.Lines();
    }
    const std::vector<std::string> &lines = runs[0];
    EXPECT_EQ(Line(lines, "Actual number of subsets"), c.sizes);
    EXPECT_EQ(CountStarting(lines, "Finished subset "), c.subsets);
    EXPECT_EQ(Line(lines, "Finished all"),
              "Finished all " + std::to_string(c.subsets) + " subsets");
    EXPECT_EQ(lines.back(), "@Ok");
    // Subsets finish in any order; everything else matches line for line.
    std::vector<std::string> a = runs[0], b = runs[1];
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b);
  }
}

// The missing-label simulation runs on the training labels before any are hidden.
TEST(PartlabProgram, MissingLabelSimulationReportsItsRatio) {
  Fixture f("Simulate missing labels ratio: 0.1\n");
  ProgramRun r = f.Start();
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string out = ReadFile(f.dir.path() + "/out.txt");
  EXPECT_NE(out.find("@Missing labels effective ratio: "), std::string::npos);
  EXPECT_NE(out.find("@Ok\n"), std::string::npos);
}

// The data partition is not taken when the subset size is 0 or above n.
TEST(PartlabProgram, PartitionNeedsASubsetSizeUpToN) {
  for (const char *size : {"0", "11"}) {
    SCOPED_TRACE(size);
    Fixture f(std::string("Data partition method: RandomPartition\nSubset size: ") + size + "\n");
    ProgramRun r = f.Start();
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(f.Lines().back(), "@Ok");
  }
}

}  // namespace
