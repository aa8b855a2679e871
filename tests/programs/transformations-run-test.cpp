// The transformation methods (BR, LP and the pruned sets, CC, NS, NSSC, ECC), PPT-c,
// the trees of binary classifiers (ML-TREE, ML-FOREST) and the networks
// (ML-BASICBP, BP-MLL) run by the real `multi-label` program on a small grid:
// pinned result lines, the same lines with one and four threads, seeded repeats,
// and the refusals.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "program-run.h"
#include "support/test-support.h"

namespace {

const char *const kProgram = MULTI_LABEL_BINARY;

// Runs the program in `folder` (also its HOME) with OMP_NUM_THREADS = threads.
ProgramRun RunProgram(const std::string &folder, int threads) {
  return RunProgramIn(kProgram, folder, {"grid", "p.params", "out.txt"}, threads);
}



// Sixteen training instances on a 4 x 4 grid: label 0 when the first feature is
// high, label 1 when the second is high, label 2 unless both are high. Test
// instances: (2, 1) {2}, (2, 8) {1, 2}, (8, 1) {0, 2}, (8, 8) {0, 1}.
std::string GridTrain() {
  return GridTrainingFile({1.25, 2.385, 7.5, 8.125}, {0.5, 3.25, 6.75, 9.0});
}
const char *const kGridTest = kGridTestFile;

struct Fixture {
  TempDir dir;
  explicit Fixture(const std::string &lines) {
    dir.Write("grid.train", GridTrain());
    dir.Write("grid.gen", kGridTest);
    // The first line that matches a key wins, so the case's lines come first.
    dir.Write("p.params", "Program: multi-label\n" + lines + "Seed: 7\n");
  }
  ProgramRun Start(int threads = 1) { return RunProgram(dir.path(), threads); }
  std::vector<std::string> Lines() const { return ResultLines(ReadFile(dir.path() + "/out.txt")); }
};

const char *const kDeterministic[] = {"BR", "LP", "PRUNEDSETS", "PPT", "PPT-n", "CC", "NS", "NSSC"};

std::string SwitchOn(const std::vector<const char *> &methods) {
  std::string lines;
  for (const char *m : methods) lines += std::string("Evaluate ML with ") + m + ": true\n";
  return lines;
}

}  // namespace

// With the default DT(ID3) base (nodes of fewer than 10 instances are leaves) each
// tree splits its root once. Derivations, on the standardised, shuffled grid:
// - BR: labels 0 and 1 are exact; label 2 splits on the first feature (gain
//   0.811 - 0.5 = 0.311, tied with the second feature, the earlier wins): the high
//   side holds 4 of 8 and predicts "absent". Only (8, 1) misses label 2: subset
//   accuracy 3/4, Hamming loss 1/12, 6/4 predicted labels. Present labels score
//   above absent ones, so one-error is 0 (with the class-0 score as a label's
//   score it would be the other way round).
// - CC and NS: label 2 comes last and sees the two earlier labels, but the first
//   feature (tied, earlier) still wins its root: as BR.
// - NSSC: (8, 1) predicts {0}, one label from {0, 2} and from {0, 1}; the smaller
//   code {0, 1} wins: 2 wrong labels, Hamming loss 2/12, 7/4 predicted labels.
// - LP and the pruned sets (no set is rare, nothing is pruned): the root splits
//   the first feature; the low side ties {2} and {1, 2} 4 to 4 and the class seen
//   first in the shuffled order, {1, 2}, wins; the high side gives {0, 2}.
//   Predictions {1,2}, {1,2}, {0,2}, {0,2}: subset accuracy 1/2, Hamming loss 3/12.
// - ECC (10 members, seed 7, each drawing from a generator of its own): the
//   majority of the members miss label 2 of (8, 1), as BR.
TEST(TransformationsProgram, PinnedResultLines) {
  struct Case {
    const char *method;
    const char *predicted, *subset_accuracy, *hamming_loss, *one_error;
  };
  const Case cases[] = {
      {"BR", "1.50", "0.750000", "0.083333", "0.000000"},
      {"LP", "2.00", "0.500000", "0.250000", "0.000000"},
      {"PRUNEDSETS", "2.00", "0.500000", "0.250000", "0.000000"},
      {"PPT", "2.00", "0.500000", "0.250000", "0.000000"},
      {"PPT-n", "2.00", "0.500000", "0.250000", "0.000000"},
      {"CC", "1.50", "0.750000", "0.083333", "0.000000"},
      {"NS", "1.50", "0.750000", "0.083333", "0.000000"},
      {"NSSC", "1.75", "0.750000", "0.166667", "0.000000"},
      {"ECC", "1.50", "0.750000", "0.083333", "0.000000"},
  };
  std::vector<const char *> all;
  for (const Case &c : cases) all.push_back(c.method);
  Fixture f(SwitchOn(all));
  const ProgramRun r = f.Start();
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<std::string> lines = f.Lines();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.method);
    const std::string m = std::string("@") + c.method;
    EXPECT_EQ(Line(lines, m + " training time"), m + " training time: #");
    EXPECT_EQ(Line(lines, m + " average number of PREDICTED"),
              m + " average number of PREDICTED relevant labels: " + c.predicted);
    EXPECT_EQ(Line(lines, m + " Subset Accuracy"),
              m + " Subset Accuracy (+): " + c.subset_accuracy);
    EXPECT_EQ(Line(lines, m + " Hamming Loss"), m + " Hamming Loss (-): " + c.hamming_loss);
    EXPECT_EQ(Line(lines, m + " One-error"), m + " One-error (-): " + c.one_error);
  }
  EXPECT_EQ(lines.back(), "@Ok");
}

// The deterministic methods write the same lines with one and with four threads.
TEST(TransformationsProgram, ThreadCountDoesNotChangeTheResults) {
  const std::string lines =
      SwitchOn(std::vector<const char *>(std::begin(kDeterministic), std::end(kDeterministic)));
  Fixture one(lines), four(lines);
  ASSERT_EQ(one.Start(1).status, 0);
  ASSERT_EQ(four.Start(4).status, 0);
  EXPECT_EQ(one.Lines(), four.Lines());
}

// The randomised ones (ECC with bagging, a drawn chain order) repeat with one
// thread and the same seed.
TEST(TransformationsProgram, SeededRunsRepeat) {
  const std::string lines = "CC random order of labels: true\nDT minimum samples to split: 2\n" +
                            SwitchOn({"CC", "NS", "NSSC", "ECC"});
  Fixture first(lines), second(lines);
  ASSERT_EQ(first.Start(1).status, 0);
  ASSERT_EQ(second.Start(1).status, 0);
  EXPECT_EQ(first.Lines(), second.Lines());
  EXPECT_EQ(Line(first.Lines(), "@ECC Subset Accuracy"), "@ECC Subset Accuracy (+): 1.000000");
}

// Every refusal ends the run with its message and status and no "@Ok" (ML-TREE's
// rows too).
TEST(TransformationsProgram, RefusedBaseLearners) {
  struct Case {
    const char *lines;
    int status;
    const char *message;
  };
  const Case cases[] = {
      {"BR classification model: IBT\nEvaluate ML with BR: true\n", 1,
       "Not yet implemented: BR classification method\n"},
      {"BR classification model: OVO\nEvaluate ML with BR: true\n", 1,
       "Not yet implemented: BR classification method\n"},
      {"LP classification model: IBT\nEvaluate ML with LP: true\n", 1,
       "Not yet implemented: LP classification method\n"},
      {"PS classification model: IBT\nEvaluate ML with PRUNEDSETS: true\n", 1,
       "Not yet implemented: LP classification method\n"},
      {"PS classification model: IBT\nEvaluate ML with PPT: true\n", 1,
       "Not yet implemented: LP classification method\n"},
      {"PS classification model: IBT\nEvaluate ML with PPT-n: true\n", 1,
       "Not yet implemented: LP classification method\n"},
      {"CC classification model: k-NN\nEvaluate ML with CC: true\n", 1,
       "Not yet implemented: CC classification method\n"},
      {"CC classification model: 1-NN\nEvaluate ML with CC: true\n", 1,
       "Not yet implemented: CC classification method\n"},
      {"NS classification model: Rk-NN\nEvaluate ML with NS: true\n", 1,
       "Not yet implemented: CC classification method\n"},
      {"CC classification model: Rk-NN\nEvaluate ML with ECC: true\n", 1,
       "Not yet implemented: ECC classification method\n"},
      // An ensemble of lazy members reads the rows it was trained on as they do.
      {"CC classification model: Bagging\nMulti-classifier base learner: k-NN\n"
       "Evaluate ML with CC: true\n",
       1, "Not yet implemented: CC classification method\n"},
      {"NS classification model: IBT\nEvaluate ML with NS: true\n", 1,
       "Not yet implemented: CC classification method\n"},
      {"NS classification model: OVO\nEvaluate ML with NSSC: true\n", 1,
       "Not yet implemented: CC classification method\n"},
      {"CC classification model: k-NN\nEvaluate ML with ECC: true\n", 1,
       "Not yet implemented: ECC classification method\n"},
      {"CC classification model: 1-NN\nEvaluate ML with ECC: true\n", 1,
       "Not yet implemented: ECC classification method\n"},
      {"CC classification model: IBT\nEvaluate ML with ECC: true\n", 1,
       "Not yet implemented: ECC classification method\n"},
      {"CC classification model: OVO\nEvaluate ML with ECC: true\n", 1,
       "Not yet implemented: ECC classification method\n"},
      // Every label frequent at the root leaves a single ML-TREE without a split.
      {"ML-TREE lambda: 0\nEvaluate ML with ML-TREE: true\n", 9,
       "Unexpected result: ML-TREE empty\n"},
      {"ML-TREE lambda: 0.6\nML-TREE classification model: OVO\nEvaluate ML with ML-TREE: true\n",
       1, "Not yet implemented: ML-TREE classification method\n"},
      {"ML-TREE lambda: 0.6\nML-TREE classification model: IBT\nEvaluate ML with ML-FOREST: true\n",
       1, "Not yet implemented: ML-TREE classification method\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.lines);
    Fixture f(c.lines);
    const ProgramRun r = f.Start();
    EXPECT_EQ(r.status, c.status);
    ASSERT_GE(r.out.size(), std::string(c.message).size());
    EXPECT_EQ(r.out.substr(r.out.size() - std::string(c.message).size()), c.message);
    EXPECT_EQ(ReadFile(f.dir.path() + "/out.txt").find("@Ok"), std::string::npos);
  }
}

// ---- PPT-c, the trees of binary classifiers and the networks ----

namespace {

// ML-TREE needs a lambda above the grid's label frequencies (1/2, 1/2, 3/4) to
// model a label at the root; the networks train briefly.
const char kTreesAndNetworks[] =
    "ML-TREE lambda: 0.6\nML-FOREST number of trees: 5\nNumber of epochs: 300\n"
    "Nodes: 8\nDT minimum samples to split: 2\n"
    "Evaluate ML with ML-BASICBP: true\nEvaluate ML with BP-MLL: true\n"
    "Evaluate ML with ML-TREE: true\nEvaluate ML with ML-FOREST: true\n"
    "Evaluate ML with PPT-c: true\n";

}  // namespace

// Every method writes its measures and the run ends "@Ok"; ML-FOREST reports its
// size. Each of them is deterministic for a seed: the same lines with one and four
// threads (every tree and binary model draws from a generator of its own, the
// networks draw in one thread).
TEST(TreesAndNetworksProgram, ResultLinesAtAnyThreadCount) {
  Fixture one(kTreesAndNetworks), four(kTreesAndNetworks);
  const ProgramRun r = one.Start(1);
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_EQ(four.Start(4).status, 0);
  const std::vector<std::string> lines = one.Lines();
  for (const char *m : {"ML-BASICBP", "BP-MLL", "ML-TREE", "ML-FOREST", "PPT-c"}) {
    SCOPED_TRACE(m);
    const std::string name = std::string("@") + m;
    EXPECT_EQ(Line(lines, name + " Hamming Loss").rfind(name + " Hamming Loss (-): ", 0), 0u);
    EXPECT_EQ(Line(lines, name + " Average precision").rfind(name + " Average precision", 0), 0u);
  }
  EXPECT_EQ(Line(lines, "@ML-FOREST number of trees"), "@ML-FOREST number of trees: 5");
  EXPECT_EQ(Line(lines, "@ML-FOREST number of nodes").rfind("@ML-FOREST number of nodes: ", 0), 0u);
  // ML-TREE: label 2 (3/4) is fixed at the root; the label-0 and label-1 models
  // send the high-first instances and, on a tie at 0, the low-low ones to the
  // first child, which fixes label 0 (8/12): leaves {0, 2} and {1, 2}. Test
  // predictions {0,2}, {1,2}, {0,2}, {0,2}: 1 + 0 + 0 + 2 of 12 labels wrong.
  EXPECT_EQ(Line(lines, "@ML-TREE Hamming Loss"), "@ML-TREE Hamming Loss (-): 0.250000");
  EXPECT_EQ(lines.back(), "@Ok");
  EXPECT_EQ(lines, four.Lines());
}

// "PPT-c k" 0 takes no label set: the testing outputs predict nothing.
TEST(TreesAndNetworksProgram, PPTcWithoutLabelSetsPredictsNothing) {
  Fixture f("PPT-c k: 0\nSave outputs: true\nEvaluate ML with PPT-c: true\n");
  ASSERT_EQ(f.Start().status, 0);
  const std::string outputs = ReadFile(f.dir.path() + "/grid.testing.PPT-c.outputs");
  std::istringstream rows(outputs);
  std::string row;
  std::getline(rows, row);
  EXPECT_EQ(row, "Actual\tPredicted");
  int count = 0;
  while (std::getline(rows, row)) {
    EXPECT_EQ(row.substr(row.find('\t')), "\t0 0 0 ");
    count++;
  }
  EXPECT_EQ(count, 4);
}
