// The candidate fitness of the evolutionary multi-label searches.
#include "selection/candidate-fitness.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/hash-table.h"
#include "core/matrix.h"
#include "core/names.h"
#include "data/ml-metrics.h"
#include "ml-selection-fixtures.h"
#include "single/knn-cache.h"
#include "support/test-support.h"

namespace {

// Twelve blob instances with their leave-one-out neighbour cache.
struct FitnessFixture {
  ResamplingData d = ThreeBlobs(12);
  int **cache = nullptr;
  int rows = 0;
  FitnessFixture() {
    ConstructAllNeighborsCache(d.data, d.n, 2, nullptr, &cache, nullptr, nullptr, &rows, nullptr,
                               true);
  }
  ~FitnessFixture() { FreeIntegerMatrix(&cache, rows); }
  CandidateFitness Call(int *S, int k = 3) {
    CandidateFitness c = FitnessOnTrainingSet(d.n, d.data, d.labels, d.n_labels, 3, 2, nullptr);
    c.S = S;
    c.cache = cache;
    c.method = ML_ML_KNN;
    c.k = k;
    return c;
  }
};

}  // namespace

// Without weights every candidate scores 0; the reduction weight alone scores the
// share of dropped instances (4 of 12), through the normal density of mean 0.9 and
// deviation 0.2 with "Gaussian reduction"; the performance leaves the reduction out.
TEST(CandidateFitness, ReductionTermsAndTheirGaussianForm) {
  FitnessFixture f;
  std::vector<int> S = {1, 0, 1, 1, 0, 1, 1, 0, 1, 1, 0, 1};
  double performance = -1.0;
  CandidateFitness c = f.Call(S.data());
  c.performance = &performance;
  CapturedParameters plain;
  EXPECT_EQ(EvaluateIndividualFitness(&plain.params, c), 0.0);
  EXPECT_EQ(performance, 0.0);

  CapturedParameters reduction({{"Evaluation weight reduction", "1"}});
  EXPECT_DOUBLE_EQ(EvaluateIndividualFitness(&reduction.params, c), 1.0 / 3.0);
  EXPECT_DOUBLE_EQ(performance, 0.0);

  CapturedParameters gaussian({{"Evaluation weight reduction", "1"}, {"Gaussian reduction", "true"}});
  const double r = 1.0 / 3.0;
  EXPECT_NEAR(EvaluateIndividualFitness(&gaussian.params, c),
              1.9947114020071635 * std::exp(-(r - 0.9) * (r - 0.9) / 0.08), 1e-12);

  // A feature mask: R is its share of unused features.
  std::vector<int> mask = {0, 1};
  CandidateFitness m = f.Call(nullptr);
  m.feature_mask = mask.data();
  m.cache = nullptr;
  EXPECT_DOUBLE_EQ(EvaluateIndividualFitness(&reduction.params, m), 0.5);
}

// The Hamming-loss term: w (1 - HL) in the sum, divided by 1 - baseline with a
// baseline; in the geometric mean the factor baseline / HL, raised to w and rooted
// by the exponent sum (w). The performance is the fitness without reduction terms.
TEST(CandidateFitness, HammingLossTermWithAndWithoutBaseline) {
  FitnessFixture f;
  std::vector<int> S(12, 1);
  S[5] = 0;
  double performance = 0.0;
  CandidateFitness c = f.Call(S.data());
  c.performance = &performance;
  CapturedParameters sum({{"Evaluation weight EB Hamming loss", "1"}});
  const double plain = EvaluateIndividualFitness(&sum.params, c);
  const double hl = 1.0 - plain;
  EXPECT_GT(hl, 0.0);
  EXPECT_LT(hl, 0.5);
  EXPECT_DOUBLE_EQ(performance, plain);

  MultiLabelMetrics baseline = {};
  baseline.hamming_loss = 0.2;
  c.baseline = &baseline;
  EXPECT_NEAR(EvaluateIndividualFitness(&sum.params, c), plain / 0.8, 1e-12);

  CapturedParameters gmean(
      {{"Evaluation weight EB Hamming loss", "2"}, {"Combine metrics using G-mean", "true"}});
  EXPECT_NEAR(EvaluateIndividualFitness(&gmean.params, c), 0.2 / hl, 1e-12);

  CapturedParameters with_reduction(
      {{"Evaluation weight EB Hamming loss", "1"}, {"Evaluation weight reduction", "0.5"}});
  c.baseline = nullptr;
  const double fitness = EvaluateIndividualFitness(&with_reduction.params, c);
  EXPECT_NEAR(fitness, plain + 0.5 / 12.0, 1e-12);
  EXPECT_NEAR(performance, plain, 1e-12);

  // The k term of ML-kNN: w k / "ML-kNN maximum k".
  CapturedParameters k_term({{"Evaluation weight EB Hamming loss", "1"},
                             {"Evaluation k regularization weight", "0.5"},
                             {"ML-kNN maximum k", "10"}});
  EXPECT_NEAR(EvaluateIndividualFitness(&k_term.params, c), plain + 0.5 * 3 / 10.0, 1e-12);
}

// The evaluated-individual list: multiplicities share the key of single selections
// ({2, 1, ...} hits {1, 1, ...}), a cached fitness of 0 counts as found, another k
// is another candidate, and a per-label candidate tells -1 from 1.
TEST(CandidateFitness, EvaluatedIndividualListKeysAndHits) {
  FitnessFixture f;
  CapturedParameters cp({{"ML Use hash table", "true"}});
  HashTable hash;
  CreateHashTable(&hash);
  std::vector<int> ones(12, 1), twos(12, 1);
  twos[0] = 2;
  CandidateFitness c = f.Call(ones.data());
  c.hash = &hash;
  EXPECT_EQ(EvaluateIndividualFitness(&cp.params, c), 0.0);
  EXPECT_EQ(hash.size, 1);
  c.S = twos.data();
  EXPECT_EQ(EvaluateIndividualFitness(&cp.params, c), 0.0);
  EXPECT_EQ(hash.hits, 1);
  EXPECT_EQ(hash.size, 1);
  c.k = 5;
  EvaluateIndividualFitness(&cp.params, c);
  EXPECT_EQ(hash.hits, 1);
  EXPECT_EQ(hash.size, 2);

  std::vector<std::vector<int>> rows(3, std::vector<int>(12, 1));
  int *matrix[] = {rows[0].data(), rows[1].data(), rows[2].data()};
  CandidateFitness p = f.Call(nullptr);
  p.label_selection = matrix;
  p.hash = &hash;
  EvaluateIndividualFitness(&cp.params, p);
  rows[1][4] = -1;
  EvaluateIndividualFitness(&cp.params, p);
  EXPECT_EQ(hash.size, 4);
  EXPECT_EQ(hash.hits, 1);
  DestroyHashTable(&hash);
}

// Per-label candidates: R is the share of instances no label keeps and RL the share
// of cleared entries; with three-way edits the method trains on the edited labels
// and is scored against the original ones unless "Three way evaluate with original
// labels" is off; the false-label term weighs the share of -1 entries.
TEST(CandidateFitness, PerLabelAndThreeWayCandidates) {
  FitnessFixture f;
  std::vector<std::vector<int>> rows(3, std::vector<int>(12, 1));
  for (int l = 0; l < 3; l++) rows[l][0] = 0;  // instance 0 dropped everywhere
  rows[2][1] = 0;
  int *matrix[] = {rows[0].data(), rows[1].data(), rows[2].data()};
  CandidateFitness c = f.Call(nullptr);
  c.label_selection = matrix;
  CapturedParameters cp({{"Evaluation weight reduction", "1"},
                         {"Evaluation weight per label reduction", "10"}});
  EXPECT_NEAR(EvaluateIndividualFitness(&cp.params, c), 1.0 / 12.0 + 10.0 * 4.0 / 36.0, 1e-12);

  // Every label 2 entry of the blob-0 instances flipped: the scores against the
  // original and against the edited labels differ.
  for (int i = 0; i < 12; i += 3) rows[2][i] = -1;
  CapturedParameters original({{"Three way instance selection", "true"},
                               {"Evaluation weight EB Hamming loss", "1"}});
  CapturedParameters edited({{"Three way instance selection", "true"},
                             {"Evaluation weight EB Hamming loss", "1"},
                             {"Three way evaluate with original labels", "false"}});
  const double against_original = EvaluateIndividualFitness(&original.params, c);
  const double against_edited = EvaluateIndividualFitness(&edited.params, c);
  EXPECT_NE(against_original, against_edited);
  CapturedParameters false_labels({{"Three way instance selection", "true"},
                                   {"Evaluation false labels weight", "3"}});
  EXPECT_NEAR(EvaluateIndividualFitness(&false_labels.params, c), 3.0 * 4.0 / 36.0, 1e-12);
}

// A candidate assembled from label subpopulations (per-label mode): row j is the
// chosen member's selection, an empty row for a negative choice; NS is the share of
// negative choices.
TEST(CandidateFitness, AssembledFromSubpopulations) {
  FitnessFixture f;
  std::vector<int> member(12, 1);
  member[3] = 0;
  int *members[] = {member.data()};
  int **subpopulations[] = {members, members, members};
  const int combination[] = {0, -1, 0};
  CapturedParameters cp({{"ML instance selection per label", "true"},
                         {"Evaluation weight negative subpopulations", "2"},
                         {"Evaluation weight reduction", "1"}});
  CandidateFitness c = f.Call(nullptr);
  c.combination = combination;
  c.subpopulations = subpopulations;
  c.n_subpopulations = 3;
  // NS = 1/3; instance 3 is kept by no row: R = 1/12.
  EXPECT_NEAR(EvaluateIndividualFitness(&cp.params, c), 2.0 / 3.0 + 1.0 / 12.0, 1e-12);
}

// Fatal settings and values: the geometric mean with the ML-ESO penalty or without
// any exponent weight, and a fitness that is not finite.
TEST(CandidateFitness, RefusalsAndNonFiniteFitness) {
  struct Case {
    const char *name;
    GlobalParameters (*make)();
    int status;
    const char *line;
  };
  const Case cases[] = {
      {"penalty",
       [] {
         return MakeParameters({{"Combine metrics using G-mean", "true"},
                                {"Evaluation ML-ESO added penalty", "1"},
                                {"Evaluation weight EB Hamming loss", "1"}});
       },
       6, "Invalid arguments: ML-ESO penalty incompatible with geometric mean fitness\n"},
      {"no exponent weight",
       [] {
         return MakeParameters(
             {{"Combine metrics using G-mean", "true"}, {"Evaluation weight EB one error", "1"}});
       },
       6, "Invalid arguments: Geometric mean fitness needs a weight among its exponent weights\n"},
      {"infinite k term",
       [] {
         return MakeParameters(
             {{"Evaluation k regularization weight", "1"}, {"ML-kNN maximum k", "0"}});
       },
       8, "Numerical error: Infinite of NaN fitness value\n"},
  };
  // The cache is built here: a forked child must not start parallel regions.
  FitnessFixture f;
  std::vector<int> S(12, 1);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult r = RunInChild([&] {
      GlobalParameters params = c.make();
      EvaluateIndividualFitness(&params, f.Call(S.data()));
    });
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.output, c.line);
  }
}

// Every (generation + 1)-th multiple of "ML external fitness evaluation interval" the
// external evaluator scores the candidate: a stand-in "br.py" that predicts every
// label for every row gives a Hamming loss of 1 - 15/36 (15 relevant labels among
// 12 x 3) and the progress line names the evaluator; nothing is left in the folder.
TEST(CandidateFitness, ExternalEvaluatorScoresEveryIntervalGeneration) {
  TempDir dir;
  const std::string script = dir.Write(
      "br.py",
      "#!/bin/sh\n"
      "rows=$(sed '1,/^@data/d' \"$1.testing\" | grep -c .)\n"
      ": > \"$1.testing.preds\"; : > \"$1.testing.probs\"\n"
      "i=0; while [ $i -lt $rows ]; do echo '1 1 1' >> \"$1.testing.preds\";\n"
      "  echo '0.9 0.8 0.7' >> \"$1.testing.probs\"; i=$((i + 1)); done\n"
      "exit 1\n");
  chmod(script.c_str(), 0755);
  FitnessFixture f;
  std::vector<int> S(12, 1);
  GlobalParameters params = MakeParameters({{"ML external fitness evaluation interval", "2"},
                                            {"Evaluation weight EB Hamming loss", "1"},
                                            {"Show progress", "2"}});
  CandidateFitness c = f.Call(S.data());
  const char *old_path = getenv("PATH");
  const std::string path = old_path != nullptr ? old_path : "/usr/bin:/bin";
  char *cwd = getcwd(nullptr, 0);
  ASSERT_NE(cwd, nullptr);
  setenv("PATH", (dir.path() + ":" + path).c_str(), 1);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  testing::internal::CaptureStdout();
  c.generation = 1;
  const double external = EvaluateIndividualFitness(&params, c);
  c.generation = 2;  // not a multiple: the built-in ML-kNN
  const double built_in = EvaluateIndividualFitness(&params, c);
  const std::string progress = testing::internal::GetCapturedStdout();
  EXPECT_EQ(chdir(cwd), 0);
  free(cwd);
  setenv("PATH", path.c_str(), 1);
  EXPECT_NEAR(external, 15.0 / 36.0, 1e-12);
  EXPECT_GT(std::fabs(built_in - external), 1e-9);
  EXPECT_NE(progress.find("External evaluation of fitness with method BinaryRelevance at "
                          "generation 1\n"),
            std::string::npos)
      << progress;
  FILE *p = popen(("ls -A '" + dir.path() + "' | grep -v '^br.py$' | wc -l").c_str(), "r");
  int leftovers = -1;
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(fscanf(p, "%d", &leftovers), 1);
  pclose(p);
  EXPECT_EQ(leftovers, 0);
}
