// The `multi-label` program with an external multi-label method switched on: a
// stand-in "br.py" placed first on PATH plays the outside script.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "program-run.h"
#include "support/test-support.h"

namespace {

// Training instances 0 {0}, 1 {0, 1}, 3 {1}, 7 {1}; test instances 1.8 {0, 1},
// 6.5 {1}, 0.2 {1}.
const char kTrain[] =
    "[MULTILABEL, DENSE]\n$ 4\n$ 1\n$ 2\n0 [ 1 0 ]\n1 [ 1 1 ]\n3 [ 0 1 ]\n7 [ 0 1 ]\n";
const char kTest[] = "[MULTILABEL, DENSE]\n$ 3\n$ 1\n$ 2\n1.8 [ 1 1 ]\n6.5 [ 0 1 ]\n0.2 [ 0 1 ]\n";

// The stub predicts {0, 1}, {1}, {0, 1} (the third one wrong on label 0) and exits
// with the status in $STUB_STATUS (1: success for the system's own scripts).
const char kStub[] =
    "#!/bin/sh\n"
    "printf '1 1\\n0 1\\n1 1\\n' > \"$1.testing.preds\"\n"
    "printf '0.9 0.8\\n0.1 0.7\\n0.6 0.9\\n' > \"$1.testing.probs\"\n"
    "exit $STUB_STATUS\n";

ProgramRun RunMultiLabel(const std::string &folder, const char *stub_status) {
  const char *path = getenv("PATH");
  return RunProgramIn(MULTI_LABEL_BINARY, folder, {"line", "p.params", "out.txt"}, 1,
                      {{"PATH", folder + ":" + (path != nullptr ? path : "/usr/bin:/bin")},
                       {"STUB_STATUS", stub_status}});
}

struct Fixture {
  TempDir dir;
  Fixture() {
    dir.Write("line.train", kTrain);
    dir.Write("line.gen", kTest);
    dir.Write("p.params",
              "Program: multi-label\nSeed: 7\nEvaluate ML with Binary Relevance: true\n");
    chmod(dir.Write("br.py", kStub).c_str(), 0755);
  }
  std::string Output() const { return ReadFile(dir.path() + "/out.txt"); }
  // The ARFF and result files of the run are gone: only the fixture's files stay.
  bool OnlyFixtureFilesLeft() const {
    const std::string command = "ls -A '" + dir.path() +
                                "' | grep -v -x -e line.train -e line.gen -e p.params -e br.py "
                                "-e out.txt | wc -l";
    FILE *p = popen(command.c_str(), "r");
    int n = -1;
    if (p != nullptr) {
      if (fscanf(p, "%d", &n) != 1) n = -1;
      pclose(p);
    }
    return n == 0;
  }
};

TEST(MultiLabelExternalMethod, ResultLinesOfTheStubScript) {
  Fixture f;
  ProgramRun r = RunMultiLabel(f.dir.path(), "1");
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string output = f.Output();
  // Predicted 2 + 1 + 2 labels over 3 instances (1.67); actual 2 + 1 + 1 (1.33); two
  // of three sets exact (0.666667); one wrong flag of six (Hamming loss 0.166667).
  for (const char *line : {"@BinaryRelevance evaluation time: ",
                           "@BinaryRelevance average number of PREDICTED relevant labels: 1.67\n",
                           "@BinaryRelevance average number of ACTUAL relevant labels: 1.33\n",
                           "@BinaryRelevance Subset Accuracy (+): 0.666667\n",
                           "@BinaryRelevance Hamming Loss (-): 0.166667\n", "@ok\n@Total time: "}) {
    EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
  }
  EXPECT_EQ(output.substr(output.size() - 4), "@Ok\n");
  EXPECT_TRUE(f.OnlyFixtureFilesLeft());
}

TEST(MultiLabelExternalMethod, ScriptExitingWithZeroEndsTheRun) {
  Fixture f;
  ProgramRun r = RunMultiLabel(f.dir.path(), "0");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.out.find("Failed command: br.py './line."), std::string::npos) << r.out;
  const std::string fatal = "Unspecified error: Python learning method failed\n";
  EXPECT_NE(r.out.find(fatal), std::string::npos);
  // The output file ends with the fatal line, never with a method's "@ok".
  const std::string output = f.Output();
  ASSERT_GE(output.size(), fatal.size());
  EXPECT_EQ(output.substr(output.size() - fatal.size()), fatal);
  EXPECT_EQ(output.find("@ok"), std::string::npos);
  EXPECT_EQ(output.find("@Ok"), std::string::npos);
  EXPECT_TRUE(f.OnlyFixtureFilesLeft());
}

}  // namespace
