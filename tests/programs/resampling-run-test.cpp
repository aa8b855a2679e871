// The label simulations and the class-imbalance front inside the `multi-label`
// program: every switched-on option reaches "@Ok" with its result lines, and the
// options outside this build end the run with their refusal.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "program-run.h"
#include "support/test-support.h"

namespace {

// Runs the program in `folder` with HOME there too and one thread.
ProgramRun RunMultiLabel(const std::string &folder) {
  return RunProgramIn(MULTI_LABEL_BINARY, folder, {"imb", "p.params", "out.txt"});
}

// Eight instances, two features, three labels: label 0 in 7 instances, label 1 in
// 2 (instances 2 and 6), label 2 in 1 (instance 4). IRLbl = (1, 3.5, 7), MeanIR =
// 11.5 / 3 = 3.8333, so label 2 is the only minority label.
const char kTrain[] =
    "[MULTILABEL, DENSE]\n$ 8\n$ 2\n$ 3\n"
    "0.1 0.2 [ 1 0 0 ]\n0.3 0.1 [ 1 0 0 ]\n0.5 0.4 [ 1 1 0 ]\n0.7 0.9 [ 1 0 0 ]\n"
    "1.1 0.3 [ 1 0 1 ]\n1.4 1.2 [ 1 0 0 ]\n2.0 1.5 [ 0 1 0 ]\n2.2 0.8 [ 1 0 0 ]\n";
const char kTest[] =
    "[MULTILABEL, DENSE]\n$ 3\n$ 2\n$ 3\n0.2 0.2 [ 1 0 0 ]\n1.0 0.3 [ 1 0 1 ]\n2.1 1.4 [ 0 1 0 ]\n";

struct Case {
  const char *name;
  const char *options;
  int status;
  std::vector<std::string> expected;  // lines of the output file (or stdout on refusal)
};

TEST(ResamplingProgram, EveryOptionReachesOkWithItsLines) {
  const Case cases[] = {
      // The front runs on every run, also for None.
      {"none",
       "",
       0,
       {"CI None method: 8 -> 8 instances", "@CI reduction: 0.000000",
        "None CI method REMOVED 0 instances"}},
      // Ratio 1 leaves every instance one label: (10 labels - 8 instances) / 10.
      {"missing labels",
       "Simulate missing labels ratio: 1\n",
       0,
       {"@Missing labels effective ratio: 0.200000"}},
      {"noisy labels", "Simulate noisy labels ratio: 0.3\n", 0, {"@Noisy labels ratio: 0.300000"}},
      {"partial labels", "Partial multi-label ratio: 0.5\n", 0, {"@PML ratio: 0.500000"}},
      // Passes (int)(8 x 0.5) = 4; label 2 is cloned once (IRLbl 7/2 = 3.5 <= MeanIR).
      {"ML-ROS",
       "ML Class-imbalance method: RandomOS\nML Random oversampling m/M ratio: 0.5\n",
       0,
       {"@Minority samples: 1", "@Minority samples ratio: 0.125000",
        "CI RandomOS method: 8 -> 9 instances", "RandomOS CI method ADDED 1 instances"}},
      // One seed (instance 4) of the one minority label: one synthetic instance.
      {"ML-SMOTE",
       "ML Class-imbalance method: MLSmote\n",
       0,
       {"CI MLSmote method: 8 -> 9 instances", "@CI reduction: -0.125000"}},
      // Seven instances hold no minority label; (int)(8 x 0.25) = 2 are deleted.
      {"ML-RUS",
       "ML Class-imbalance method: RandomUS\nML Random undersampling M/m ratio: 0.25\n",
       0,
       {"@Majority samples: 7", "CI RandomUS method: 8 -> 6 instances",
        "RandomUS CI method REMOVED 2 instances"}},
      // Ratio 2 keeps 2 of 7, 4 of 6 and 2 of 7 majority entries: 12 of 24 cleared.
      {"PRUS",
       "ML Class-imbalance method: PRUS\nML Random undersampling M/m ratio: 2\n",
       0,
       {"CI PRUS method: 8 -> 8 instances", "@CI per label reduction: 0.500000"}},
      // Ratio 2: label 0 gives instance 6 13 copies, label 1 5 each to instances 2
      // and 6, label 2 13 to instance 4: 5 + 13 + 13 = 31 copies.
      {"PROS",
       "ML Class-imbalance method: PROS\nML Random oversampling m/M ratio: 2\n",
       0,
       {"Minority class OVER-sampling: (7,1)->(7,14) (2,6)->(12,6) (1,7)->(14,7) ",
        "CI PROS method: 8 -> 39 instances"}},
      {"PRUOS", "ML Class-imbalance method: PRUOS\n", 0, {"CI PRUOS method: 8 -> 8 instances"}},
      {"PROUS", "ML Class-imbalance method: PROUS\n", 0, {"CI PROUS method: 8 -> 8 instances"}},
      // Instance 2 {0, 1} has no label above MeanIR and is replaced by its own
      // clone; instance 4 {0, 2} is split into {2} and a clone {0}.
      {"REMEDIAL",
       "ML Class-imbalance method: REMEDIAL\n",
       0,
       {"CI REMEDIAL method: 8 -> 9 instances"}},
      // Keeps (int)(0.9 x 8) = 7.
      {"MLUL", "ML Class-imbalance method: MLUL\n", 0, {"CI MLUL method: 8 -> 7 instances"}},
      // A share that would delete every instance keeps one.
      {"MLUL deleting all",
       "ML Class-imbalance method: MLUL\nLImb p: 1\n",
       0,
       {"CI MLUL method: 8 -> 1 instances"}},
      // Adds (int)(8 x 0.5) = 4.
      {"MLSOL",
       "ML Class-imbalance method: MLSOL\nLImb p: 0.5\n",
       0,
       {"CI MLSOL method: 8 -> 12 instances", "MLSOL CI method ADDED 4 instances"}},
      {"ML-ESO",
       "ML Class-imbalance method: ML-ESO\n",
       1,
       {"Not yet implemented: ML Class-imbalance method ML-ESO"}},
      {"PEVUS",
       "ML Class-imbalance method: PEVUS\n",
       1,
       {"Not yet implemented: ML Class-imbalance method PEVUS"}},
      {"RepopLabels",
       "ML Class-imbalance method: RepopLabels\n",
       1,
       {"Not yet implemented: ML Class-imbalance method RepopLabels"}},
      {"partitioned PRUS",
       "ML Class-imbalance method: PRUS\nData partition method: RandomPartition\nSubset size: 4\n",
       1,
       {"Not yet implemented: Data partition for PRUS/PROS"}},
      // Two random subsets of 4: MLSOL runs on each and the subsets are joined.
      {"partitioned MLSOL",
       "ML Class-imbalance method: MLSOL\nData partition method: RandomPartition\nSubset size: 4\n",
       0,
       {"Actual number of subsets: 2 [4, 4]", "Finished subset 1/2", "Finished subset 2/2",
        "Finished all 2 subsets"}},
      // A subset size above the instance count resamples the whole set.
      {"subset larger than the set",
       "ML Class-imbalance method: MLUL\nData partition method: RandomPartition\nSubset size: 9\n",
       0,
       {"CI MLUL method: 8 -> 7 instances"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.Write("imb.train", kTrain);
    dir.Write("imb.gen", kTest);
    dir.Write("p.params", std::string("Program: multi-label\n") + c.options +
                              "Seed: 5\nML-kNN k: 3\nEvaluate ML with ML-kNN: true\n");
    const ProgramRun r = RunMultiLabel(dir.path());
    ASSERT_EQ(r.status, c.status) << r.out;
    const std::string output = ReadFile(dir.path() + "/out.txt");
    const std::string &where = c.status == 0 ? output : r.out;
    for (const std::string &line : c.expected) {
      EXPECT_NE(where.find(line + "\n"), std::string::npos) << line << "\n" << where;
    }
    EXPECT_EQ(output.find("@Ok\n") != std::string::npos, c.status == 0);
  }
}

// The same seed with one thread gives the same output twice.
TEST(ResamplingProgram, SameSeedReproducesTheRun) {
  std::string outputs[2];
  for (std::string &output : outputs) {
    TempDir dir;
    dir.Write("imb.train", kTrain);
    dir.Write("imb.gen", kTest);
    dir.Write("p.params",
              "Program: multi-label\nML Class-imbalance method: MLSOL\nLImb p: 0.5\n"
              "Simulate noisy labels ratio: 0.2\nSeed: 11\nEvaluate ML with ML-kNN: true\n");
    ASSERT_EQ(RunMultiLabel(dir.path()).status, 0);
    output = ReadFile(dir.path() + "/out.txt");
    output = output.substr(output.find("Random seed:"));
    output = output.substr(0, output.find("@ML-kNN training time"));
  }
  EXPECT_EQ(outputs[0], outputs[1]);
}

}  // namespace
