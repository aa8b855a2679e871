// The start-up of the two programs, run through the real binaries: command line,
// output file, parameter loading with the program tag, and the seed line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/random.h"
#include "programs/start-up.h"
#include "support/test-support.h"

namespace {

// Runs `binary` with `arguments` and captures its standard output and status.
ChildResult RunProgram(const char *binary, const std::vector<std::string> &arguments) {
  return RunInChild([&] {
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(binary));
    for (const std::string &a : arguments) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(binary, argv.data());
    _exit(127);
  });
}

std::string DefaultEcho() {
  return ReadFile(std::string(WORKBENCH_SOURCE_DIR) + "/tests/core/data/default-echo.txt");
}

// A parameter file that switches no method on is warned about.
const char kNoMethod[] = "WARNING: no method is switched on\n";
// After their start-up, both programs look for the problem's datasets; "x" has none,
// and the message names the folders searched.
const char kNotFound[] = "File error: Training file not found: x.train (searched below .";

// The last line of `text`, with its newline.
std::string LastLine(const std::string &text) {
  const size_t start = text.rfind('\n', text.size() - 2);
  return text.substr(start == std::string::npos ? 0 : start + 1);
}

TEST(ProgramStartUp, FewerThanThreeOperandsPrintTheUsageLine) {
  const struct {
    const char *binary;
    std::vector<std::string> arguments;
    const char *usage;
  } cases[] = {
      {MULTI_LABEL_BINARY, {"a", "b"}, "multi-label problem parameters output\n"},
      {MULTI_LABEL_BINARY, {}, "multi-label problem parameters output\n"},
      {MULTI_LABEL_BINARY, {"-n", "a", "b"}, "multi-label problem parameters output\n"},
      {MULTI_LABEL_BINARY, {"-x", "a", "b", "c"}, "multi-label problem parameters output\n"},
      {PARTLAB_BINARY, {"a", "b"}, "partlab problem parameters output\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.usage);
    const ChildResult result = RunProgram(c.binary, c.arguments);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, c.usage);
  }
}

TEST(ProgramStartUp, ATagOnlyFileEchoesEveryDefaultAndTheSeed) {
  TempDir dir;
  const std::string parameters = dir.Write("p.params", "Program: multi-label\n");
  const std::string output = dir.path() + "/out.txt";
  const ChildResult result = RunProgram(MULTI_LABEL_BINARY, {"x", parameters, output});
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.output.rfind(std::string(kNoMethod) + kNotFound, 0), 0u) << result.output;
  const std::string text = ReadFile(output);
  const std::string echo = DefaultEcho() + kNoMethod;
  ASSERT_GT(text.size(), echo.size());
  EXPECT_EQ(text.substr(0, echo.size()), echo);
  // The fatal message is the last line of the output file too.
  EXPECT_EQ(LastLine(text), LastLine(result.output));
  // "Random seed: %d\n" with the seed read from /dev/urandom.
  const std::string seed_line =
      text.substr(echo.size(), text.size() - echo.size() - LastLine(text).size());
  char *end = nullptr;
  ASSERT_EQ(seed_line.compare(0, 13, "Random seed: "), 0) << seed_line;
  strtol(seed_line.c_str() + 13, &end, 10);
  EXPECT_EQ(std::string(end), "\n") << seed_line;
}

TEST(ProgramStartUp, AFixedSeedIsMarked) {
  TempDir dir;
  const std::string parameters = dir.Write("p.params", "Program: partlab\nSeed: 1\n");
  const std::string output = dir.path() + "/out.txt";
  const ChildResult result = RunProgram(PARTLAB_BINARY, {"x", parameters, output});
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.output.rfind(std::string(kNoMethod) + kNotFound, 0), 0u) << result.output;
  const std::string text = ReadFile(output);
  const std::string seed = "Random seed: 1 (fixed)\n";
  EXPECT_NE(text.find(seed + LastLine(result.output)), std::string::npos) << text;
}

TEST(ProgramStartUp, AppendingKeepsTheEchoesOfEarlierRuns) {
  TempDir dir;
  const std::string parameters = dir.Write("p.params", "Program: multi-label\nSeed: 3\n");
  const std::string output = dir.path() + "/out.txt";
  RunProgram(MULTI_LABEL_BINARY, {"-n", "x", parameters, output});
  const std::string first = ReadFile(output);
  ASSERT_FALSE(first.empty());
  // getopt moves the option ahead of the operands, wherever it stands.
  RunProgram(MULTI_LABEL_BINARY, {"x", parameters, output, "-n"});
  EXPECT_EQ(ReadFile(output), first + first);
  // Without -n the file is overwritten.
  RunProgram(MULTI_LABEL_BINARY, {"x", parameters, output});
  EXPECT_EQ(ReadFile(output), first);
}

TEST(ProgramStartUp, BadInputEndsWithTheSystemsMessage) {
  TempDir dir;
  const std::string partlab = dir.Write("partlab.params", "Program: partlab\n");
  const std::string multi_label = dir.Write("multi-label.params", "Program: multi-label\n");
  const std::string output = dir.path() + "/out.txt";
  const struct {
    const char *label;
    std::vector<std::string> arguments;
    int status;
    std::string stdout_text;
  } cases[] = {
      {"missing parameter file",
       {"x", dir.path() + "/none.params", output},
       6,
       "Invalid arguments: Cannot open parm file\n"},
      {"parameters of the other program",
       {"x", partlab, output},
       6,
       "Expected program: multi-label Found: partlab\n (Program: partlab\n)\n"
       "Invalid arguments: Parameters not for this program\n"},
      {"output file in a missing folder",
       {"x", multi_label, dir.path() + "/none/out.txt"},
       3,
       std::string(kNoMethod) + "File error: Cannot open output file: " + dir.path() +
           "/none/out.txt\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    unlink(output.c_str());
    const ChildResult result = RunProgram(MULTI_LABEL_BINARY, c.arguments);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.output, c.stdout_text);
    EXPECT_EQ(ReadFile(output), "");  // nothing is written before the tag check passes
  }
}

// The seed drives random(): multi-label installs a 256-byte state, partlab keeps the
// default state of srandom.
TEST(ProgramStartUp, SeedingGivesTheDocumentedSequence) {
  TempDir dir;
  const std::string output = dir.path() + "/out.txt";
  for (const ProgramId program : {PROGRAM_MULTI_LABEL, PROGRAM_PARTLAB}) {
    SCOPED_TRACE(ProgramTag(program));
    const std::string parameters =
        dir.Write("p.params", std::string("Program: ") + ProgramTag(program) +
                                  "\nSeed: 5\nEvaluate ML with ML-kNN: true\n");
    const ChildResult run = RunInChild([&] {
      static GlobalParameters p;
      std::vector<std::string> words = {"program", "x", parameters, output};
      std::vector<char *> argv;
      for (std::string &w : words) argv.push_back(&w[0]);
      argv.push_back(nullptr);
      const ProgramOperands operands = StartUp(4, argv.data(), program, &p);
      printf("%s %s %s %d\n", operands.problem, operands.parameter_file, operands.output_file,
             GetProgramIdentity() == program);
      for (int i = 0; i < 3; i++) printf("%ld\n", RandomDraw());
    });
    const ChildResult reference = RunInChild([&] {
      static char state[256];
      printf("x %s %s 1\n", parameters.c_str(), output.c_str());
      if (program == PROGRAM_MULTI_LABEL)
        initstate(5, state, sizeof state);
      else
        srandom(5);
      for (int i = 0; i < 3; i++) printf("%ld\n", random());
    });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, reference.output);
  }
}

}  // namespace
