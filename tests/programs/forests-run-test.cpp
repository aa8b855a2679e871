// The `multi-label` program with the forests: a fixed seed gives the same result
// lines with one and with four threads, for every forest learner as the base
// learner of binary relevance and for the multi-label forests.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "program-run.h"
#include "support/test-support.h"

namespace {

// Two overlapping groups over four features and three labels, so that the trees
// (and the forests' results) depend on their random draws.
std::string Dataset(int n, unsigned seed) {
  std::string text = "[MULTILABEL, DENSE]\n$ " + std::to_string(n) + "\n$ 4\n$ 3\n";
  unsigned state = seed;
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return static_cast<double>((state >> 8) % 10000) / 10000.0;
  };
  char line[160];
  for (int i = 0; i < n; i++) {
    const double a = next() * 2 - 1, b = next() * 2 - 1, c = next(), d = next();
    const int l0 = a + 0.4 * (next() - 0.5) > 0, l1 = b + c > 0.5,
              l2 = (a > 0) != (d > 0.6) || next() < 0.15;
    snprintf(line, sizeof line, "%.4f %.4f %.4f %.4f [ %d %d %d ]\n", a, b, c, d, l0, l1, l2);
    text += line;
  }
  return text;
}

struct Folder {
  TempDir dir;
  explicit Folder(const std::string &settings, int seed = 5) {
    dir.Write("mix.train", Dataset(48, 17));
    dir.Write("mix.gen", Dataset(30, 29));
    dir.Write("p.params", "Program: multi-label\n" + settings + "Seed: " + std::to_string(seed) +
                              "\nRandom forest trees: 7\nDT minimum samples to split: 3\n");
  }
  std::vector<std::string> Run(int threads) {
    const ProgramRun run =
        RunProgramIn(MULTI_LABEL_BINARY, dir.path(), {"mix", "p.params", "out.txt"}, threads);
    EXPECT_EQ(run.status, 0) << run.out;
    return ResultLines(ReadFile(dir.path() + "/out.txt"));
  }
};

// The "@" result lines (the per-label lines that BR's labels write as they finish come in
// thread order).
std::vector<std::string> ResultLinesOnly(const std::vector<std::string> &lines) {
  std::vector<std::string> kept;
  for (const std::string &line : lines)
    if (line.rfind("@", 0) == 0) kept.push_back(line);
  return kept;
}

}  // namespace

TEST(ForestPrograms, ThreadCountDoesNotChangeTheResultLines) {
  struct Row {
    const char *name;
    const char *settings;
  };
  const Row rows[] = {
      {"RForest", "BR classification model: RForest\n"},
      {"ExtraTree", "BR classification model: ExtraTree\n"},
      {"NoisyForest", "BR classification model: NoisyForest\n"},
      {"iBRF", "BR classification model: iBRF\n"},
      {"RF", "BR classification model: RF\n"},
      {"CrazyForest", "BR classification model: CrazyForest\n"},
      {"CraziestForest", "BR classification model: CraziestForest\nCrazyForest with bagging: true\n"},
      {"CrazyForest streaming",
       "BR classification model: CrazyForest\nCrazyForest remove worst trees ratio: 0.5\n"
       "CrazyForest weight trees: true\n"},
      {"CrazyForest subspace roulette",
       "BR classification model: BitCrazierForest\nCrazyForest with RSM: true\n"
       "CrazyForest RSM with roulette: true\n"},
      {"CrazyObliqueForest", "BR classification model: CrazyObliqueForest\n"
                             "CrazyForest with bagging: true\n"},
      {"multi-label forests",
       "Evaluate ML with ML-RF: true\nEvaluate ML with E-PCT: true\nEvaluate ML with RF-PCT: "
       "true\nEvaluate ML with E-DT: true\nEvaluate ML with Extra-PCT: true\nEvaluate ML with "
       "Extra-MLDT: true\nEvaluate ML with CRAZYMLRF: true\nEvaluate ML with CRAZYEDT: true\n"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    const std::string settings =
        std::string(row.settings) +
        (std::string(row.settings).find("Evaluate ML") == std::string::npos
             ? "Evaluate ML with BR: true\n"
             : "");
    Folder one(settings), four(settings);
    const std::vector<std::string> lines = ResultLinesOnly(one.Run(1));
    EXPECT_EQ(lines, ResultLinesOnly(four.Run(4)));
    EXPECT_GT(lines.size(), 20u);
  }
}

// The seed matters: another seed grows other forests (so the test above compares
// results that depend on the draws).
TEST(ForestPrograms, AnotherSeedGivesOtherForests) {
  const std::string settings = "BR classification model: RForest\nEvaluate ML with BR: true\n";
  Folder a(settings, 5), b(settings, 6);
  std::vector<std::string> lines_a = a.Run(1), lines_b = b.Run(1);
  ASSERT_FALSE(lines_a.empty());
  ASSERT_FALSE(lines_b.empty());
  // Past the seed line itself.
  lines_a.erase(lines_a.begin());
  lines_b.erase(lines_b.begin());
  EXPECT_NE(lines_a, lines_b);
}
