// The `multi-label` program with the labelset, pairwise, hierarchy, two-level and
// ensemble methods: result lines on a small separable fixture, the same lines with
// one and with four threads, and every refusal as one table row.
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

// Runs the program in `folder` (HOME there too) with `threads` OpenMP threads.
ProgramRun RunIn(const std::string &folder, int threads) {
  return RunProgramIn(MULTI_LABEL_BINARY, folder, {"groups", "p.params", "out.txt"}, threads);
}



// Four groups over two features: label 0 when x0 < 0, label 1 when x0 > 0,
// label 2 when x1 > 0; three training and two test instances per group.
const char kTrain[] =
    "[MULTILABEL, DENSE]\n$ 12\n$ 2\n$ 3\n"
    "-2.385 -1.7 [ 1 0 0 ]\n-2.1 -1.95 [ 1 0 0 ]\n-2.6 -1.45 [ 1 0 0 ]\n"
    "2.1 -1.9 [ 0 1 0 ]\n2.35 -2.2 [ 0 1 0 ]\n1.85 -1.6 [ 0 1 0 ]\n"
    "-2.2 2.3 [ 1 0 1 ]\n-1.95 2.05 [ 1 0 1 ]\n-2.45 2.6 [ 1 0 1 ]\n"
    "2.5 2.2 [ 0 1 1 ]\n2.2 1.9 [ 0 1 1 ]\n2.75 2.45 [ 0 1 1 ]\n";
const char kTest[] =
    "[MULTILABEL, DENSE]\n$ 8\n$ 2\n$ 3\n"
    "-2.3 -1.8 [ 1 0 0 ]\n-2.0 -1.6 [ 1 0 0 ]\n2.2 -2.0 [ 0 1 0 ]\n1.9 -1.75 [ 0 1 0 ]\n"
    "-2.15 2.4 [ 1 0 1 ]\n-2.5 2.15 [ 1 0 1 ]\n2.4 2.3 [ 0 1 1 ]\n2.6 2.0 [ 0 1 1 ]\n";

// Base learners of every method of the family set to a model-based learner the
// fixture separates, ensembles of five members, and the subset accuracy as the
// score of the ensemble threshold search.
const char kBases[] =
    "RAkEL classification model: GaussianNBC\nCLR classification model: GaussianNBC\n"
    "HOMER classification model: GaussianNBC\nDBR classification model: GaussianNBC\n"
    "STA classification model: GaussianNBC\nMulti-classifier base learner: GaussianNBC\n"
    "PS classification model: GaussianNBC\nML base classifier: CLR\nML ensemble size: 5\n"
    "EPS size: 5\nHOMER k: 2\n"
    "Evaluation weight EB subset accuracy: 1\n";

struct Folder {
  TempDir dir;
  explicit Folder(const std::string &settings) {
    dir.Write("groups.train", kTrain);
    dir.Write("groups.gen", kTest);
    // The first matching line wins, so the row's own settings come first.
    dir.Write("p.params", "Program: multi-label\n" + settings + "Seed: 3\n" + kBases);
  }
  ProgramRun Start(int threads = 1) { return RunIn(dir.path(), threads); }
  std::vector<std::string> Lines() const { return ResultLines(ReadFile(dir.path() + "/out.txt")); }
};

const char *const kMethods[] = {"RAkEL-O",
                                "RAkEL-D",
                                "CLR",
                                "TSVM",
                                "TSCCM",
                                "TSPCCM",
                                "HOMER-B",
                                "HOMER-K",
                                "HOMER-R",
                                "DBR",
                                "STA",
                                "EPS",
                                "Bagging",
                                "RealAdaBoost.RE",
                                "DiscreteAdaBoost.RE",
                                "RealAdaBoost.MH",
                                "DiscreteAdaBoost.MH"};

}  // namespace

TEST(MultiLabelEnsemblePrograms, EveryMethodLearnsTheSeparableGroups) {
  for (const char *method : kMethods) {
    SCOPED_TRACE(method);
    Folder f(std::string("Evaluate ML with ") + method + ": true\n");
    const ProgramRun r = f.Start();
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<std::string> lines = f.Lines();
    const std::string m = std::string("@") + method;
    EXPECT_EQ(Line(lines, m + " Hamming Loss"), m + " Hamming Loss (-): 0.000000");
    EXPECT_EQ(Line(lines, m + " Subset Accuracy"), m + " Subset Accuracy (+): 1.000000");
    EXPECT_EQ(Line(lines, m + " average number of PREDICTED"),
              m + " average number of PREDICTED relevant labels: 1.50");
    EXPECT_EQ(Line(lines, m + " One-error"), m + " One-error (-): 0.000000");
    EXPECT_EQ(lines.back(), "@Ok");
  }
}

TEST(MultiLabelEnsemblePrograms, EnsemblesReportTheirThreshold) {
  // Every candidate reaches subset accuracy 1 on the separable training set for
  // Bagging and AdaBoost.MH, so the first one, 0.1, stays. EPS members (pruned
  // sets on the distinct instances of their samples) let labels with few votes
  // through at 0.1 and 0.2; 0.3 is the first candidate of the best score.
  const struct {
    const char *method;
    const char *line;
  } cases[] = {{"EPS", "@ML ensemble best cross-validated threshold: 0.3"},
               {"Bagging", "@ML ensemble best cross-validated threshold: 0.1"},
               {"RealAdaBoost.MH", "@ML ensemble best cross-validated threshold: 0.1"},
               {"DiscreteAdaBoost.MH", "@ML ensemble best cross-validated threshold: 0.1"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.method);
    Folder f(std::string("Evaluate ML with ") + c.method + ": true\n");
    ASSERT_EQ(f.Start().status, 0);
    EXPECT_EQ(Line(f.Lines(), "@ML ensemble best"), c.line);
  }
}

TEST(MultiLabelEnsemblePrograms, ThreadCountDoesNotChangeTheResultLines) {
  std::string all;
  for (const char *method : kMethods) {
    if (std::string(method) != "HOMER-R")
      all += std::string("Evaluate ML with ") + method + ": true\n";
  }
  Folder one(all), four(all);
  ASSERT_EQ(one.Start(1).status, 0);
  ASSERT_EQ(four.Start(4).status, 0);
  EXPECT_EQ(one.Lines(), four.Lines());
}

TEST(MultiLabelEnsemblePrograms, RandomHierarchyRepeatsForAFixedSeed) {
  Folder a("Evaluate ML with HOMER-R: true\n"), b("Evaluate ML with HOMER-R: true\n");
  ASSERT_EQ(a.Start(1).status, 0);
  ASSERT_EQ(b.Start(1).status, 0);
  EXPECT_EQ(a.Lines(), b.Lines());
}

TEST(MultiLabelEnsemblePrograms, RefusalsEndTheRunWithTheirMessage) {
  struct Case {
    const char *settings;
    int status;
    const char *last_line;
  } cases[] = {
      {"Evaluate ML with RAkEL-D: true\nRAkEL classification model: IBT\n", 1,
       "Not yet implemented: RAkEL classification method"},
      {"Evaluate ML with RAkEL-O: true\nRAkEL classification model: OVO\n", 1,
       "Not yet implemented: RAkEL classification method"},
      {"Evaluate ML with CLR: true\nCLR classification model: k-NN\n", 6,
       "Invalid arguments: CLR classification method"},
      {"Evaluate ML with TSVM: true\nCLR classification model: 1-NN\n", 6,
       "Invalid arguments: CLR classification method"},
      {"Evaluate ML with TSPCCM: true\nCLR classification model: OVO\n", 6,
       "Invalid arguments: CLR classification method"},
      {"Evaluate ML with HOMER-B: true\nHOMER classification model: k-NN\n", 1,
       "Not yet implemented: HOMER classification method"},
      {"Evaluate ML with HOMER-K: true\nHOMER k: 1\n", 6,
       "Invalid arguments: HOMER k must be at least 2"},
      {"Evaluate ML with HOMER-B: true\nHOMER balanced k-means iterations: 0\n", 9,
       "Unexpected result: All HOMER clusters are empty"},
      {"Evaluate ML with DBR: true\nDBR classification model: IBT\n", 1,
       "Not yet implemented: DBR classification method"},
      {"Evaluate ML with STA: true\nSTA classification model: k-NN\n", 1,
       "Not yet implemented: ML MLStacking classification method"},
      {"Evaluate ML with Bagging: true\nML base classifier: EPS\n", 6,
       "Invalid arguments: ML base classifier EPS cannot be an ensemble member (it needs an "
       "ensemble of its own)"},
      {"Evaluate ML with RealAdaBoost.RE: true\nML base classifier: EPS\n", 6,
       "Invalid arguments: ML base classifier EPS cannot be an ensemble member (it needs an "
       "ensemble of its own)"},
      {"Evaluate ML with DiscreteAdaBoost.RE: true\nML resampling method: ResamplingPartial\n", 1,
       "Not yet implemented: Partial resampling for AdaBoost.RE"},
      {"Evaluate ML with RealAdaBoost.MH: true\nMulti-classifier base learner: k-NN\n", 6,
       "Invalid arguments: Invalid base learner for AdaBoost.MH/AdaBoost.MR"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.settings);
    Folder f(c.settings);
    const ProgramRun r = f.Start();
    EXPECT_EQ(r.status, c.status);
    std::string out = r.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    const size_t at = out.rfind('\n');
    EXPECT_EQ(out.substr(at == std::string::npos ? 0 : at + 1), c.last_line) << r.out;
    const std::vector<std::string> lines = f.Lines();
    EXPECT_TRUE(lines.empty() || lines.back() != "@Ok");
  }
}
