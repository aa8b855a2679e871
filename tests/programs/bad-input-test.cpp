// Wrong invocations and bad input, for both programs through the real binaries: each
// row is a file or an invocation with the status and the message it must end with.
// No row may end with "@Ok", and every input file (parameters, datasets) must be
// byte for byte what it was. Where the output file was opened, the fatal message
// is its last line too.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "program-run.h"
#include "support/test-support.h"

namespace {

// Eight training instances on a line and three test instances, two labels.
const char kTrain[] =
    "[MULTILABEL, DENSE]\n$ 8\n$ 1\n$ 2\n0 [ 1 0 ]\n1 [ 1 1 ]\n3 [ 0 1 ]\n7 [ 0 1 ]\n"
    "0.5 [ 1 0 ]\n2 [ 1 1 ]\n4 [ 0 1 ]\n8 [ 0 1 ]\n";
const char kTest[] = "[MULTILABEL, DENSE]\n$ 3\n$ 1\n$ 2\n1.8 [ 1 1 ]\n6.5 [ 0 1 ]\n0.2 [ 0 1 ]\n";

struct Program {
  const char *binary;
  const char *tag;
};
const Program kPrograms[] = {{MULTI_LABEL_BINARY, "multi-label"}, {PARTLAB_BINARY, "partlab"}};

std::string Parameters(const Program &program, const std::string &extra) {
  // The first line of a key wins, so the row's lines come first.
  return std::string("Program: ") + program.tag + "\n" + extra +
         "Seed: 3\nML-kNN k: 1\nEvaluate ML with ML-kNN: true\n";
}

enum Only { kBoth, kMultiLabelOnly, kPartlabOnly };

struct Row {
  const char *name;
  std::vector<std::string> arguments;  // empty: prob p.params out.txt
  const char *extra_parameters;
  const char *train;  // NULL: no training file
  const char *test;   // NULL: no test file
  int status;
  const char *message;  // the start of the fatal line; "<dir>" stands for the folder
  Only only;
};

// The files of a folder with their contents, FIFOs and folders as markers.
std::map<std::string, std::string> Snapshot(const std::string &folder) {
  std::map<std::string, std::string> files;
  for (const std::string &name : ListFolder(folder)) {
    struct stat info;
    const std::string path = folder + "/" + name;
    if (lstat(path.c_str(), &info) != 0) continue;
    files[name] = S_ISREG(info.st_mode) ? ReadFile(path) : "(not a regular file)";
  }
  return files;
}

std::string Replace(std::string text, const std::string &from, const std::string &to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Sets the rows of special files up: a FIFO or a folder in place of a dataset, a
// link to the parameter file in place of the output file.
void Prepare(const std::string &name, const std::string &folder) {
  if (name == "a FIFO for the training set") {
    ASSERT_EQ(mkfifo((folder + "/prob.train").c_str(), 0600), 0);
  } else if (name == "a folder for the training set") {
    ASSERT_EQ(mkdir((folder + "/prob.train").c_str(), 0700), 0);
  } else if (name == "an output file that links to the parameters") {
    ASSERT_EQ(symlink("p.params", (folder + "/out.txt").c_str()), 0);
  } else if (name == "an output file that is a folder") {
    ASSERT_EQ(mkdir((folder + "/out.txt").c_str(), 0700), 0);
  } else if (name == "swapped operands after an earlier run") {
    // An earlier run's output file now stands where the parameter file should.
    FILE *f = fopen((folder + "/out.txt").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("Parameters (* = default)\nSeed = 3\n@Ok\n", f);
    fclose(f);
  }
}

const Row kRows[] = {
    // ---- Invocations ----
    {"swapped operands", {"prob", "out.txt", "p.params"}, "", kTrain, kTest, 6,
     "Invalid arguments: Cannot open parm file", kBoth},
    {"swapped operands after an earlier run", {"prob", "out.txt", "p.params"}, "", kTrain, kTest,
     6, "Invalid arguments: Parameters not for this program", kBoth},
    {"the parameter file twice", {"prob", "p.params", "p.params"}, "", kTrain, kTest, 6,
     "Invalid arguments: Output file is an input file: p.params", kBoth},
    {"the parameter file twice, appending", {"-n", "prob", "p.params", "p.params"}, "", kTrain,
     kTest, 6, "Invalid arguments: Output file is an input file: p.params", kBoth},
    {"the training set as output", {"prob", "p.params", "prob.train"}, "", kTrain, kTest, 6,
     "Invalid arguments: Output file is an input file: prob.train", kBoth},
    {"the test set as output, another spelling", {"prob", "p.params", "./sub/../prob.gen"}, "",
     kTrain, kTest, 6, "Invalid arguments: Output file is an input file: ./sub/../prob.gen",
     kBoth},
    {"an output file that links to the parameters", {}, "", kTrain, kTest, 6,
     "Invalid arguments: Output file is an input file: out.txt", kBoth},
    {"an operand missing", {"prob", "p.params"}, "", kTrain, kTest, 1,
     "", kBoth},
    {"an output file in a missing folder", {"prob", "p.params", "none/out.txt"}, "", kTrain, kTest,
     3, "File error: Cannot open output file: none/out.txt", kBoth},
    {"an output file that is a folder", {}, "", kTrain, kTest, 3,
     "File error: Cannot open output file: out.txt", kBoth},
    {"a full output device", {"prob", "p.params", "/dev/full"}, "", kTrain, kTest, 3,
     "File error: Cannot write output file: /dev/full", kBoth},
    {"a problem found nowhere", {"nothing", "p.params", "out.txt"}, "", kTrain, kTest, 3,
     "File error: Training file not found: nothing.train (searched below .; "
     "<dir>/Data/MachineLearning/Classification is no folder)",
     kBoth},
    {"no test set", {}, "", kTrain, nullptr, 3, "File error: Test file not found: prob.gen", kBoth},
    // ---- Dataset files ----
    {"a FIFO for the training set", {}, "", nullptr, kTest, 3,
     "File error: Not a regular file: ./prob.train", kBoth},
    {"a folder for the training set", {}, "", nullptr, kTest, 3,
     "File error: Not a regular file: ./prob.train", kBoth},
    {"text for a value", {}, "", "[MULTILABEL, DENSE]\n$ 2\n$ 1\n$ 2\n0 [ 1 0 ]\nx [ 0 1 ]\n",
     kTest, 3, "File error: Input file wrong format: ./prob.train, line 6", kBoth},
    {"a flag other than 0 or 1", {}, "",
     "[MULTILABEL, DENSE]\n$ 2\n$ 1\n$ 2\n0 [ 1 0 ]\n1 [ 0 2 ]\n", kTest, 3,
     "File error: Input file wrong format: ./prob.train, line 6", kBoth},
    {"fewer rows than announced", {}, "", kTrain,
     "[MULTILABEL, DENSE]\n$ 4\n$ 1\n$ 2\n1.8 [ 1 1 ]\n6.5 [ 0 1 ]\n", 3,
     "File error: Input file wrong format: ./prob.gen, line 7", kBoth},
    {"more rows than announced", {}, "", kTrain,
     "[MULTILABEL, DENSE]\n$ 1\n$ 1\n$ 2\n1.8 [ 1 1 ]\n6.5 [ 0 1 ]\n", 3,
     "File error: Input file wrong format: ./prob.gen, line 6", kBoth},
    {"an empty training set", {}, "", "[MULTILABEL, DENSE]\n$ 0\n$ 1\n$ 2\n", kTest, 3,
     "File error: No labeled training instances: ./prob.train", kBoth},
    {"no instance with a label", {}, "",
     "[MULTILABEL, DENSE]\n$ 2\n$ 1\n$ 2\n0 [ 0 0 ]\n1 [ 0 0 ]\n", kTest, 3,
     "File error: No labeled training instances: ./prob.train", kBoth},
    {"no labels", {}, "", "[MULTILABEL, DENSE]\n$ 2\n$ 1\n$ 0\n0 [ ]\n1 [ ]\n", kTest, 3,
     "File error: Training set has no labels: ./prob.train", kBoth},
    {"no features", {}, "", "[MULTILABEL, DENSE]\n$ 2\n$ 0\n$ 2\n[ 1 0 ]\n[ 0 1 ]\n", kTest, 3,
     "File error: Training set has no features: ./prob.train", kBoth},
    {"an empty test set", {}, "", kTrain, "[MULTILABEL, DENSE]\n$ 0\n$ 1\n$ 2\n", 3,
     "File error: No labeled test instances: ./prob.gen", kBoth},
    {"sets of different shapes", {}, "", kTrain,
     "[MULTILABEL, DENSE]\n$ 1\n$ 2\n$ 2\n1.8 0 [ 1 1 ]\n", 3,
     "File error: Input file wrong format: ./prob.gen has 2 features and 2 labels, the training "
     "set 1 and 2",
     kBoth},
    // The standardisation's statistics overflow: the sum of the column is infinite.
    {"values whose statistics overflow", {}, "",
     "[MULTILABEL, DENSE]\n$ 4\n$ 1\n$ 2\n1e308 [ 1 0 ]\n1e308 [ 1 1 ]\n-1e308 [ 0 1 ]\n"
     "1e308 [ 0 1 ]\n",
     kTest, 8, "Numerical error: Train data contains NaN or infinite", kBoth},
    // ---- Options ----
    {"k-NN k 0", {}, "k-NN k: 0\n", kTrain, kTest, 6, "Invalid arguments: k-NN k <= 0", kBoth},
    {"ML-kNN k 0", {}, "ML-kNN k: 0\n", kTrain, kTest, 6, "Invalid arguments: ML-kNN k <= 0",
     kBoth},
    {"ML-kNN k beyond the training set", {}, "ML-kNN k: 8\n", kTrain, kTest, 6,
     "Invalid arguments: ML-kNN k 8 above the training instances minus one (7)", kBoth},
    {"ML-kNN s negative", {}, "ML-kNN s: -1\n", kTrain, kTest, 6,
     "Invalid arguments: ML-kNN s < 0 or not a number", kBoth},
    {"ML-kNN s not a number", {}, "ML-kNN s: nan\n", kTrain, kTest, 6,
     "Invalid arguments: ML-kNN s < 0 or not a number", kBoth},
    {"ECC without members", {}, "ECC size: 0\nEvaluate ML with ECC: true\n", kTrain, kTest, 6,
     "Invalid arguments: ECC size must be at least 1", kBoth},
    {"a population that overflows", {},
     "Population size: 100000\nEvolutionary self-training inner generations: 20000\n", kTrain,
     kTest, 6,
     "Invalid arguments: Population size x Evolutionary self-training inner generations "
     "overflows an int",
     kBoth},
    {"a semi-supervised ratio above 1", {}, "Semi-supervised ratio: 1.5\n", kTrain, kTest, 6,
     "Invalid arguments: Semi-supervised ratio outside [0, 1]", kPartlabOnly},
    {"a semi-supervised ratio not a number", {}, "Semi-supervised ratio: nan\n", kTrain, kTest, 6,
     "Invalid arguments: Semi-supervised ratio outside [0, 1]", kPartlabOnly},
    // ML-RUS reads the key as a share of the instances to delete: its default 10
    // would delete every instance without a minority label.
    {"random undersampling with its default ratio", {}, "ML Class-imbalance method: RandomUS\n",
     kTrain, kTest, 6, "Invalid arguments: ML Random undersampling M/m ratio must lie in (0, 1)",
     kMultiLabelOnly},
};

void RunRows(const Program &program, Only skipped) {
  for (const Row &row : kRows) {
    if (row.only == skipped) continue;
    SCOPED_TRACE(std::string(program.tag) + ": " + row.name);
    TempDir dir;
    if (row.train != nullptr) dir.Write("prob.train", row.train);
    if (row.test != nullptr) dir.Write("prob.gen", row.test);
    dir.Write("p.params", Parameters(program, row.extra_parameters));
    ASSERT_EQ(mkdir((dir.path() + "/sub").c_str(), 0700), 0);
    Prepare(row.name, dir.path());
    const std::map<std::string, std::string> before = Snapshot(dir.path());
    std::vector<std::string> arguments = row.arguments;
    if (arguments.empty()) arguments = {"prob", "p.params", "out.txt"};
    const ProgramRun r = RunProgramIn(program.binary, dir.path(), arguments);
    EXPECT_EQ(r.status, row.status) << r.out;
    const std::string message = Replace(row.message, "<dir>", dir.path());
    EXPECT_NE(r.out.find(message), std::string::npos) << r.out;
    // Every input is as it was; a new output file is the only addition.
    std::map<std::string, std::string> after = Snapshot(dir.path());
    const bool new_output = before.count("out.txt") == 0 && after.count("out.txt") == 1;
    const std::string output = new_output ? after["out.txt"] : "";
    if (new_output) after.erase("out.txt");
    EXPECT_EQ(after, before);
    EXPECT_EQ(output.find("@Ok"), std::string::npos);
    // A run that opened its output file ends it with the fatal line.
    if (!output.empty()) {
      const size_t last = output.rfind('\n', output.size() - 2);
      EXPECT_EQ(output.compare(last + 1, message.size(), message), 0) << output;
    }
  }
}

TEST(BadInput, MultiLabelEndsEachRowWithItsMessageAndLeavesTheInputsAlone) {
  RunRows(kPrograms[0], kPartlabOnly);
}

TEST(BadInput, PartlabEndsEachRowWithItsMessageAndLeavesTheInputsAlone) {
  RunRows(kPrograms[1], kMultiLabelOnly);
}

// Two files of the dataset's name below the current folder: the run goes on with the
// first one the search meets, and says which one in the output file.
TEST(BadInput, AnAmbiguousDatasetNameIsReported) {
  TempDir dir;
  for (const char *folder : {"/a", "/b"}) {
    ASSERT_EQ(mkdir((dir.path() + folder).c_str(), 0700), 0);
    dir.Write(std::string(folder + 1) + "/prob.train", kTrain);
  }
  dir.Write("prob.gen", kTest);
  dir.Write("p.params", Parameters(kPrograms[0], ""));
  const ProgramRun r =
      RunProgramIn(MULTI_LABEL_BINARY, dir.path(), {"prob", "p.params", "out.txt"});
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string output = ReadFile(dir.path() + "/out.txt");
  const size_t at = output.find("WARNING: two datasets of the name below .: read ./");
  ASSERT_NE(at, std::string::npos) << output;
  const std::string line = output.substr(at, output.find('\n', at) - at);
  EXPECT_TRUE(line == "WARNING: two datasets of the name below .: read ./a/prob.train, not "
                      "./b/prob.train" ||
              line == "WARNING: two datasets of the name below .: read ./b/prob.train, not "
                      "./a/prob.train")
      << line;
  EXPECT_EQ(output.substr(output.size() - 4), "@Ok\n");
}

// Two runs at once in one folder, with the same problem and the same seed, each
// with an external method: every exchange file has a reserved name, so neither run
// reads or removes the other's files. The stand-in predicts the true labels of the
// testing file it is given (so both runs are exact) and waits a little, so that the
// two runs overlap.
TEST(ConcurrentRuns, SameProblemAndSeedInOneFolderBothFinish) {
  TempDir dir;
  dir.Write("prob.train", kTrain);
  dir.Write("prob.gen", kTest);
  dir.Write("p.params",
            "Program: multi-label\nSeed: 3\nEvaluate ML with Binary Relevance: true\n");
  const char stub[] =
      "#!/bin/sh\n"
      "echo \"$1\" >> stems.log\n"
      "labels() { awk -F', *' -v L=\"$2\" 'f{s=\"\"; for(i=NF-L+1;i<=NF;i++) s=s $i \" \"; "
      "print s} /^@data/{f=1}' \"$1.testing\"; }\n"
      "labels \"$1\" \"$2\" > \"$1.testing.preds\"\n"
      "sleep 0.3\n"
      "labels \"$1\" \"$2\" > \"$1.testing.probs\"\n"
      "exit 1\n";
  chmod(dir.Write("br.py", stub).c_str(), 0755);
  const char *path = getenv("PATH");
  const ProgramRun r = RunProgramIn(
      "/bin/sh", dir.path(),
      {"-c", std::string("'") + MULTI_LABEL_BINARY + "' prob p.params out1.txt & '" +
                 MULTI_LABEL_BINARY + "' prob p.params out2.txt & wait"},
      1, {{"PATH", dir.path() + ":" + (path != nullptr ? path : "/usr/bin:/bin")}});
  EXPECT_EQ(r.status, 0) << r.out;
  for (const char *name : {"/out1.txt", "/out2.txt"}) {
    SCOPED_TRACE(name);
    const std::string output = ReadFile(dir.path() + name);
    EXPECT_NE(output.find("@BinaryRelevance Subset Accuracy (+): 1.000000\n"), std::string::npos)
        << output;
    EXPECT_EQ(output.substr(output.size() - 4), "@Ok\n") << output;
  }
  // Two distinct stems, and no exchange file left.
  const std::string stems = ReadFile(dir.path() + "/stems.log");
  const size_t end = stems.find('\n');
  ASSERT_NE(end, std::string::npos);
  EXPECT_NE(stems.substr(0, end + 1), stems.substr(end + 1)) << stems;
  EXPECT_EQ(ListFolder(dir.path()),
            (std::vector<std::string>{"br.py", "out1.txt", "out2.txt", "p.params", "prob.gen",
                                      "prob.train", "stems.log"}));
}

}  // namespace
