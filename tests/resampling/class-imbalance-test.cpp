// The two-class class-imbalance front: its result lines, the stratified subsets,
// and the outside resampling scripts through the shipped stand-in
// (tests/resampling/scripts/rose.py) and small shell scripts for every failure.
#include "resampling/class-imbalance.h"

#include <gtest/gtest.h>
#include <omp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/parameters.h"
#include "support/parameters-fixture.h"
#include "support/test-support.h"

namespace {

// A dense two-feature set owned by the holder: instance i is (i, i / 4), class 1
// for the last `ones` instances.
struct Set {
  double **data = nullptr;
  int *labels = nullptr;
  int n = 0;
  Set(int zeros, int ones) : n(zeros + ones) {
    ALLOCATE(data, n);
    ALLOCATE(labels, n);
    for (int i = 0; i < n; i++) {
      ALLOCATE(data[i], 2);
      data[i][0] = i;
      data[i][1] = i / 4.0;
      labels[i] = i < zeros ? 0 : 1;
    }
  }
  ~Set() {
    for (int i = 0; i < n; i++) FREE(data[i]);
    FREE(data);
    FREE(labels);
  }
  // The rows as text, one "x y c" line each.
  std::string Rows() const {
    std::string text;
    char line[80];
    for (int i = 0; i < n; i++) {
      snprintf(line, sizeof line, "%.17g %.17g %d\n", data[i][0], data[i][1], labels[i]);
      text += line;
    }
    return text;
  }
};

// Runs the front on `set` with `settings` and returns its output-file lines.
std::string Front(Set *set, std::initializer_list<std::pair<const char *, const char *>> settings,
                  int classes = 2) {
  GlobalParameters p = MakeParameters(settings);
  char *text = nullptr;
  size_t size = 0;
  p.output_file = open_memstream(&text, &size);
  ClassImbalanceMethodFor2Class(&p, &set->data, &set->n, 2, classes, &set->labels);
  fclose(p.output_file);
  std::string lines = text;
  free(text);
  // The elapsed time is whole seconds of the clock: a second may tick over inside even
  // a short run, so its figure is written as 0 and not compared.
  const std::string key = "CI elapsed time: ";
  const size_t at = lines.find(key);
  if (at != std::string::npos) {
    const size_t digits = at + key.size();
    lines.replace(digits, lines.find('\n', digits) - digits, "0");
  }
  return lines;
}

TEST(ClassImbalanceFront, LinesOfTheBuiltInMethods) {
  {
    Set s(10, 4);
    EXPECT_EQ(Front(&s, {}),
              "CI elapsed time: 0\nCI None method: 14 -> 14 instances\n"
              "@CI method reduction: 0.000000\n");
  }
  {
    srandom(1);
    Set s(10, 4);
    EXPECT_EQ(Front(&s, {{"Class-imbalance method", "SMOTE"}, {"Smote k", "2"}}),
              "@SMOTE added instances: 8\n@SMOTE oversampling: 0.571429\nCI elapsed time: 0\n"
              "CI SMOTE method: 14 -> 22 instances\n@CI method reduction: -0.571429\n");
  }
  {
    // 1.5 undersamples with ratio 1.
    Set s(10, 4);
    EXPECT_EQ(Front(&s, {{"Class-imbalance method", "Undersampling"},
                         {"Random undersampling ratio", "1.5"}}),
              "CI elapsed time: 0\nCI Undersampling method: 14 -> 8 instances\n"
              "@CI method reduction: 0.428571\n");
  }
  {
    Set s(10, 4);
    EXPECT_EQ(Front(&s, {{"Class-imbalance method", "Oversampling"}}),
              "CI elapsed time: 0\nCI Oversampling method: 14 -> 20 instances\n"
              "@CI method reduction: -0.428571\n");
  }
}

TEST(ClassImbalanceFront, RefusesOtherClassCounts) {
  const ChildResult three = RunInChild([] {
    Set s(3, 3);
    Front(&s, {{"Class-imbalance method", "Oversampling"}}, 3);
  });
  EXPECT_EQ(three.status, 6);
  EXPECT_EQ(three.output,
            "Invalid arguments: Class-imbalance method not suitable for more than 2 classes\n");
}

// Evolutionary SMOTE through the front, on the whole set and on subsets: the same
// set and lines with one and with four threads.
TEST(ClassImbalanceFront, EvolutionarySmoteGivesTheSameSetWithAnyThreadCount) {
  for (const char *subsets : {"false", "true"}) {
    SCOPED_TRACE(subsets);
    std::string rows[2], lines[2];
    for (int t = 0; t < 2; t++) {
      omp_set_num_threads(t == 0 ? 1 : 4);
      srandom(5);
      Set s(24, 8);
      lines[t] = Front(&s, {{"Class-imbalance method", "EvoSMOTE"},
                            {"External stratified partition", subsets},
                            {"External subset size", "16"},
                            {"Population size", "6"},
                            {"Generations", "4"},
                            {"Smote k", "3"},
                            {"EvoSMOTE maximum N", "3"},
                            {"G-mean fitness weight", "1"},
                            {"Balance weight", "0.5"}});
      rows[t] = s.Rows();
      // Whole seconds of a search that may cross a second's boundary; every subset
      // prints its own.
      for (size_t at = lines[t].find("CI elapsed time: "); at != std::string::npos;
           at = lines[t].find("CI elapsed time: ", at))
        lines[t].erase(at, lines[t].find('\n', at) - at);
    }
    omp_set_num_threads(4);
    EXPECT_EQ(rows[0], rows[1]);
    EXPECT_EQ(lines[0], lines[1]);
    EXPECT_NE(lines[0].find("@Actual generations performed: 5\n"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("CI EvoSMOTE method: "), std::string::npos) << lines[0];
  }
}

TEST(ClassImbalanceFront, SubsetsAreResampledAloneAndJoinedInOrderWithAnyThreadCount) {
  const auto settings = {std::make_pair("Class-imbalance method", "Undersampling"),
                         std::make_pair("External stratified partition", "true"),
                         std::make_pair("External subset size", "10")};
  std::string rows[2], lines[2];
  for (int t = 0; t < 2; t++) {
    omp_set_num_threads(t == 0 ? 1 : 4);
    srandom(17);
    Set s(19, 6);
    GlobalParameters p = MakeParameters(settings);
    char *text = nullptr;
    size_t size = 0;
    p.output_file = open_memstream(&text, &size);
    ClassImbalanceMethodFor2Class(&p, &s.data, &s.n, 2, 2, &s.labels);
    fclose(p.output_file);
    lines[t] = text;
    free(text);
    rows[t] = s.Rows();
    // Three subsets of two minority instances each, each balanced by itself.
    EXPECT_EQ(s.n, 12);
    for (int i = 0; i < s.n; i++) EXPECT_EQ(s.labels[i], i % 2 == 0 ? 1 : 0);
  }
  EXPECT_EQ(rows[0], rows[1]);
  EXPECT_EQ(lines[0], lines[1]);
  int subsets = 0;
  for (size_t at = 0; (at = lines[0].find("@CI method reduction", at)) != std::string::npos; at++)
    subsets++;
  EXPECT_EQ(subsets, 3);
}

// A folder to run in (the exchange file goes to the current folder) and a folder
// of scripts put first on PATH, before the shipped stand-ins.
struct ScriptRun {
  TempDir work, bin;

  // Installs `script` under `name`.
  void Install(const std::string &name, const std::string &script) {
    chmod(bin.Write(name, script).c_str(), 0755);
  }

  ChildResult Run(std::initializer_list<std::pair<const char *, const char *>> settings) {
    return RunInChild([&] {
      const std::string shipped = std::string(WORKBENCH_SOURCE_DIR) + "/tests/resampling/scripts";
      const char *path = getenv("PATH");
      setenv("PATH", (bin.path() + ":" + shipped + ":" + (path ? path : "")).c_str(), 1);
      if (chdir(work.path().c_str()) != 0) return;
      Set s(6, 4);
      const std::string lines = Front(&s, settings);
      printf("%s%s", lines.c_str(), s.Rows().c_str());
    });
  }
};

TEST(ClassImbalanceFront, OutsideScriptResamplesThroughTheArffFile) {
  ScriptRun run;
  const ChildResult r = run.Run({{"Class-imbalance method", "ROSE"}});
  ASSERT_EQ(r.status, 0) << r.output;
  // The stand-in copies each of the four minority rows once, at full precision.
  EXPECT_NE(r.output.find("CI ROSE method: 10 -> 14 instances\n@CI method reduction: -0.400000\n"
                          "0 0 0\n"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("9 2.25 1\n6 1.5 1\n7 1.75 1\n8 2 1\n9 2.25 1\n"), std::string::npos)
      << r.output;
  // Only the stand-in's log is left: the exchange file is gone.
  EXPECT_EQ(ListFolder(run.work.path()), std::vector<std::string>{"resampler.log"});
  EXPECT_EQ(ReadFile(run.work.path() + "/resampler.log").substr(0, 5), "./tmp");
}

TEST(ClassImbalanceFront, SmoteVariantGoesToTheScriptAsANumber) {
  ScriptRun run;
  const ChildResult r =
      run.Run({{"Class-imbalance method", "SMOTEVariant"}, {"SMOTE variant", "MSMOTE"}});
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string log = ReadFile(run.work.path() + "/resampler.log");
  EXPECT_EQ(log.substr(0, 8), "14 ./tmp") << log;
  EXPECT_NE(r.output.find("CI SMOTEVariant method: 10 -> 14 instances"), std::string::npos);
}

TEST(ClassImbalanceFront, EveryScriptFailureEndsTheRunAndRemovesTheFile) {
  const struct {
    const char *name;
    const char *script;
    int status;
    const char *tail;
  } cases[] = {
      {"exit status 0", "#!/bin/sh\nexit 0\n", 2,
       "Unspecified error: Python class-imbalance method failed\n"},
      {"killed by a signal", "#!/bin/sh\nkill -9 $$\n", 2,
       "Unspecified error: Python class-imbalance method failed\n"},
      {"file not rewritten", "#!/bin/sh\nexit 3\n", 5, "Read failed: ReadDataAndLabels\n"},
      {"file removed", "#!/bin/sh\nrm \"$1\"\nexit 1\n", 3, "ReadDataAndLabels\n"},
      {"another input count", "#!/bin/sh\nprintf '[ONE LABEL]\\n$ 1\\n$ 3\\n$ 2\\n1 2 3 0\\n' > \"$1\"\nexit 1\n",
       3, " has 3 inputs instead of 2\n"},
      {"a class outside the two", "#!/bin/sh\nprintf '$ 1\\n$ 2\\n$ 3\\n1 2 0 0 1\\n' > \"$1\"\nexit 1\n",
       3, ", instance 1: class 2 outside 0 .. 1\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ScriptRun run;
    run.Install("rose.py", c.script);
    const ChildResult r = run.Run({{"Class-imbalance method", "ROSE"}});
    EXPECT_EQ(r.status, c.status) << r.output;
    const std::string tail = c.tail;
    ASSERT_GE(r.output.size(), tail.size());
    EXPECT_EQ(r.output.substr(r.output.size() - tail.size()), tail) << r.output;
    if (c.status == 2) {
      EXPECT_NE(r.output.find("Failed command: rose.py './tmp"), std::string::npos) << r.output;
    }
    EXPECT_EQ(ListFolder(run.work.path()), std::vector<std::string>{}) << c.name;
  }
}

}  // namespace
