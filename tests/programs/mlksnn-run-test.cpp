// ML-ksNN and its k searches run by the real `multi-label` program, and the crazy
// forests' tree scores with the default n-fold evaluation.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "program-run.h"
#include "support/test-support.h"

namespace {

const char *const kProgram = MULTI_LABEL_BINARY;

// A dense multi-label file of n instances: three features drawn from a seeded
// generator (two decimals), label l held when feature l is above 0.5, with one
// label in six flipped; an instance without labels gets label 2.
std::string Dataset(int n, unsigned seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::string text = "[MULTILABEL, DENSE]\n$ " + std::to_string(n) + "\n$ 3\n$ 3\n";
  char line[128];
  for (int i = 0; i < n; i++) {
    double x[3];
    int y[3], count = 0;
    for (int f = 0; f < 3; f++) x[f] = static_cast<int>(u(g) * 100) / 100.0;
    for (int l = 0; l < 3; l++) {
      y[l] = (x[l] > 0.5) != (u(g) < 1.0 / 6.0);
      count += y[l];
    }
    if (count == 0) y[2] = 1;
    snprintf(line, sizeof line, "%.2f %.2f %.2f [ %d %d %d ]\n", x[0], x[1], x[2], y[0], y[1],
             y[2]);
    text += line;
  }
  return text;
}

struct Fixture {
  TempDir dir;
  explicit Fixture(const std::string &lines) {
    dir.Write("knn.train", Dataset(60, 1));
    dir.Write("knn.gen", Dataset(20, 2));
    // The first line that matches a key wins, so the case's lines come first.
    dir.Write("p.params", "Program: multi-label\n" + lines + "Seed: 7\n");
  }
  ProgramRun Start(int threads = 1) {
    return RunProgramIn(kProgram, dir.path(), {"knn", "p.params", "out.txt"}, threads);
  }
  std::vector<std::string> Lines() const { return ResultLines(ReadFile(dir.path() + "/out.txt")); }
};

int Count(const std::vector<std::string> &lines, const std::string &start) {
  int count = 0;
  for (const std::string &l : lines) count += l.rfind(start, 0) == 0 ? 1 : 0;
  return count;
}

// The result lines of one method with its name taken out.
std::vector<std::string> MeasureLines(const std::vector<std::string> &lines,
                                      const std::string &method) {
  std::vector<std::string> measures;
  const std::string prefix = "@" + method + " ";
  for (const std::string &l : lines) {
    if (l.rfind(prefix, 0) == 0 && l.find("time") == std::string::npos) {
      measures.push_back(l.substr(prefix.size()));
    }
  }
  return measures;
}

}  // namespace

// With its defaults ML-ksNN runs the perpendicular search once, writes its k's and
// ends "@Ok"; with no evaluation weight it says that it scores by Hamming loss.
TEST(MLksNNProgram, DefaultsReachOk) {
  Fixture f("Evaluate ML with ML-k'sNN: true\n");
  const ProgramRun r = f.Start(2);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("WARNING: Every evaluation weight is 0: the k search of ML-ksNN scores "
                       "k's by Hamming loss"),
            std::string::npos);
  const std::vector<std::string> lines = f.Lines();
  EXPECT_EQ(Count(lines, "LAST iteration ML-ksNN: ("), 1);
  EXPECT_EQ(Count(lines, "Current BEST ML-ksNN:   ("), 1);
  EXPECT_EQ(Count(lines, "ML-kNN k per label: [1, k="), 1);
  EXPECT_EQ(Count(lines, "@Average ML-ksNN k's: "), 1);
  EXPECT_EQ(Count(lines, "@ML-ksNN Hamming Loss (-): "), 1);
  EXPECT_EQ(lines.back(), "@Ok");
}

// A range of one k, ML-kNN's own, makes ML-ksNN ML-kNN: the same measure lines.
// ("ML-k'sNN maximum k" is never left below "ML-kNN maximum k", so both are set.)
TEST(MLksNNProgram, OneKForEveryLabelIsMLkNN) {
  Fixture f(
      "Evaluate ML with ML-k'sNN: true\nEvaluate ML with ML-kNN: true\nML-k'sNN minimum k: 4\n"
      "ML-k'sNN maximum k: 4\nML-kNN maximum k: 4\nML-kNN k: 4\n");
  const ProgramRun r = f.Start();
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<std::string> lines = f.Lines();
  EXPECT_EQ(Count(lines, "ML-kNN k per label: [1, k=4] [2, k=4] [3, k=4]"), 1);
  const std::vector<std::string> a = MeasureLines(lines, "ML-ksNN"), b = MeasureLines(lines, "ML-kNN");
  EXPECT_GT(a.size(), 20u);
  EXPECT_EQ(a, b);
}

// Every k search is selectable, ends "@Ok", and gives the same result lines with
// one thread and with three.
TEST(MLksNNProgram, EverySearchReachesOkWithAnyThreadCount) {
  const char *const cases[] = {
      "ML-k'sNN method: PerpendicularSearch\nML ensemble method: eBagging\nML-k'sNN rounds: 2\n",
      "ML-k'sNN method: SingleLabel\nCV folds: 0\n",
      "ML-k'sNN method: GreedyPerLabel\n",
      "ML-k'sNN method: Evolutionary\nPopulation size: 6\nGenerations: 3\n",
      "ML-k'sNN method: DifferentialEvolution\nDE NP: 6\nGenerations: 3\n",
      "ML-k'sNN method: PerpendicularSearch\nML ensemble method: AdaBoostMH\nML-k'sNN rounds: 3\n"
      "ML-k'sNN per label sampling: true\n",
  };
  for (const char *c : cases) {
    SCOPED_TRACE(c);
    Fixture f(std::string("Evaluate ML with ML-k'sNN: true\nML-k'sNN maximum k: 15\n") + c);
    const ProgramRun one = f.Start(1);
    ASSERT_EQ(one.status, 0) << one.out;
    const std::vector<std::string> lines = f.Lines();
    EXPECT_EQ(lines.back(), "@Ok");
    const ProgramRun three = f.Start(3);
    ASSERT_EQ(three.status, 0) << three.out;
    EXPECT_EQ(f.Lines(), lines);
  }
}

TEST(MLksNNProgram, RefusalsAndIntervalAdjustment) {
  {
    Fixture f("Evaluate ML with ML-k'sNN: true\nML-k'sNN method: SingleLabel\n");
    const ProgramRun r = f.Start();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Not yet implemented: MLksNN.SL using cross-validation and OpenMP"),
              std::string::npos)
        << r.out;
  }
  {
    Fixture f(
        "Evaluate ML with ML-k'sNN: true\nML-k'sNN minimum k: -3\nML-k'sNN maximum k: 2\n"
        "ML-kNN maximum k: 2\n");
    const ProgramRun r = f.Start();
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<std::string> lines = f.Lines();
    int lo = 0, hi = 0;
    const std::string line = "Interval for multiple k's adjusted to [";
    ASSERT_EQ(Count(lines, line), 1);
    for (const std::string &l : lines) {
      if (l.rfind(line, 0) == 0) sscanf(l.c_str() + line.size(), "%d, %d]", &lo, &hi);
    }
    EXPECT_GE(lo, 1);
    EXPECT_LE(hi - lo, 5);
    EXPECT_NE(r.out.find(line), std::string::npos);
    EXPECT_EQ(lines.back(), "@Ok");
  }
}

// The crazy forests' tree replacement and pruning score trees with the default
// "CV folds" 2 (an n-fold evaluation of each trained tree): 10 trees at ratio 0.3
// keep 7, and the pruning reports removed and kept trees that add up to them.
TEST(MLksNNProgram, CrazyForestScoresWithTheDefaultFolds) {
  Fixture f(
      "Evaluate ML with CRAZYMLRF: true\nEvaluate ML with CRAZYEDT: true\n"
      "Random forest trees: 10\nCrazyForest remove worst trees ratio: 0.3\n"
      "CrazyForest prune trees: true\nEvaluation weight EB Hamming loss: 1\n");
  const ProgramRun r = f.Start(2);
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<std::string> lines = f.Lines();
  int checked = 0;
  for (size_t i = 0; i + 1 < lines.size(); i++) {
    int kept = -1, removed = -1;
    if (sscanf(lines[i].c_str(), "@Actual forest size after pruning: %d", &kept) == 1 &&
        sscanf(lines[i + 1].c_str(), "MLCrazyForest pruned for %d trees", &removed) == 1) {
      EXPECT_EQ(kept + removed, 7);
      checked++;
    }
  }
  EXPECT_EQ(checked, 2);
  EXPECT_EQ(lines.back(), "@Ok");
}
