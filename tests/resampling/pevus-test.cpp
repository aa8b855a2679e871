// PEVUS: the fitness of a per-label selection, the minority template and the search
// with its removal of the instances no label keeps.
#include "resampling/pevus.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/matrix.h"
#include "resampling/resampling-fixtures.h"
#include "support/parameters-fixture.h"

namespace {

// An L x n matrix from its rows.
struct Matrix {
  int **m = nullptr;
  int rows;
  Matrix(const std::vector<std::vector<int>> &v) : rows(static_cast<int>(v.size())) {
    AllocateIntegerMatrix(&m, rows, static_cast<int>(v[0].size()));
    for (int l = 0; l < rows; l++) {
      for (size_t i = 0; i < v[l].size(); i++) m[l][i] = v[l][i];
    }
  }
  ~Matrix() { FreeIntegerMatrix(&m, rows); }
};

}  // namespace

// MakeImbalanced: label 0 in 7 of 8 instances (all but 6), label 1 in 2 and 6, label
// 2 in 4.
TEST(PEVUSFitness, Table) {
  ResamplingData *d = MakeImbalanced();
  const std::vector<int> ones(8, 1);
  struct Case {
    const char *name;
    std::vector<std::vector<int>> rows;
    double x;
    double expected;
  };
  const Case cases[] = {
      // Ratios 7, 3 and 7, each below the target 10: 0.5 exp(0) + 0.5 (1 - 8/8).
      {"every ratio below the target", {ones, ones, ones}, 10.0, 0.5},
      // Target 2: S = 7 + 3 + 7, 0.5 exp(-0.25 |17/3 - 2|).
      {"ratios above the target", {ones, ones, ones}, 2.0, 0.5 * std::exp(-0.25 * (17.0 / 3 - 2))},
      // Instance 7 dropped by every label: the second term rewards it.
      {"an instance no label keeps",
       {{1, 1, 1, 1, 1, 1, 1, 0}, {1, 1, 1, 1, 1, 1, 1, 0}, {1, 1, 1, 1, 1, 1, 1, 0}},
       10.0,
       0.5 + 0.5 / 8},
      // Label 1 keeps none of its positives (2 and 6).
      {"a label without positives", {ones, {1, 1, 0, 1, 1, 1, 0, 1}, ones}, 10.0, 0.0},
      // Label 0 keeps none of its negatives (6).
      {"a label without negatives", {{1, 1, 1, 1, 1, 1, 0, 1}, ones, ones}, 10.0, 0.0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Matrix M(c.rows);
    EXPECT_NEAR(UndersamplingFitness(M.m, 3, 8, d->labels, d->n_labels, c.x), c.expected, 1e-12);
  }
  // A label in no instance cannot be balanced by any selection: it is left out
  // instead of making every matrix score 0.
  ResamplingData *e = new ResamplingData({{0.0}, {1.0}, {2.0}, {3.0}}, {{0}, {0, 1}, {1}, {0}}, 3);
  Matrix all({{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}});
  Matrix two({{1, 1, 1, 1}, {1, 1, 1, 1}});
  EXPECT_NEAR(UndersamplingFitness(all.m, 3, 4, e->labels, e->n_labels, 2.0),
              UndersamplingFitness(two.m, 2, 4, e->labels, e->n_labels, 2.0), 1e-12);
  EXPECT_GT(UndersamplingFitness(all.m, 3, 4, e->labels, e->n_labels, 2.0), 0.0);
  delete e;
  delete d;
}

// The minority side: the relevant instances when fewer, else the others (a tie
// makes the not-relevant side the minority side).
TEST(PEVUSFitness, MinorityTemplate) {
  ResamplingData d({{0.0}, {1.0}, {2.0}, {3.0}}, {{0, 1}, {0}, {2}, {2}}, 3);
  Matrix t({{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}});
  GetMinorityTemplate(d.labels, d.n_labels, 3, 4, t.m);
  // Label 0 in 2 of 4 (tie): instances 2 and 3; label 1 in 1: instance 0; label 2 in
  // 2 of 4 (tie): instances 0 and 1.
  const std::vector<std::vector<int>> expected = {{0, 0, 1, 1}, {1, 0, 0, 0}, {1, 1, 0, 0}};
  for (int l = 0; l < 3; l++) {
    EXPECT_EQ(std::vector<int>(t.m[l], t.m[l] + 4), expected[l]) << "label " << l;
  }
}

namespace {

struct PEVUSResult {
  int n = 0;
  std::vector<std::vector<int>> labels;
  std::vector<std::vector<int>> selection;
  std::string lines;
};

// Twenty-four instances; label 0 in every instance but 3, label 1 in one of four.
PEVUSResult RunPEVUS(std::initializer_list<std::pair<const char *, const char *>> settings,
                     int threads) {
  GlobalParameters params = MakeParameters(settings);
  params.output_file = tmpfile();
  std::vector<std::vector<double>> rows;
  std::vector<std::vector<int>> lists;
  for (int i = 0; i < 24; i++) {
    rows.push_back({0.1 * i});
    std::vector<int> l;
    if (i % 8 != 0) l.push_back(0);
    if (i % 4 == 1) l.push_back(1);
    if (l.empty()) l.push_back(1);
    lists.push_back(l);
  }
  ResamplingData *d = new ResamplingData(rows, lists, 2);
  int **selection;
  AllocateIntegerMatrix(&selection, 2, d->n);
  omp_set_num_threads(threads);
  srandom(11);
  PartialEvolutionaryUndersampling(&params, &d->labels, &d->n_labels, 2, &d->n, selection,
                                   &d->data, nullptr);
  omp_set_num_threads(omp_get_num_procs());
  PEVUSResult r;
  r.n = d->n;
  for (int i = 0; i < d->n; i++) r.labels.push_back(d->Labels(i));
  for (int l = 0; l < 2; l++) r.selection.emplace_back(selection[l], selection[l] + d->n);
  FreeIntegerMatrix(&selection, 2);
  r.lines = StreamText(params.output_file);
  fclose(params.output_file);
  delete d;
  return r;
}

}  // namespace

// The search's lines, the removal of the instances no label keeps (their columns
// moving with them) and the same result with any number of threads.
TEST(PEVUSSearch, RemovalLinesAndThreads) {
  const PEVUSResult one = RunPEVUS({{"Population size", "5"}, {"Generations", "6"},
                                    {"ML Random undersampling M/m ratio", "1.5"}},
                                   1);
  EXPECT_NE(one.lines.find("Majority class UNDER-sampling: (21,3) --> "), std::string::npos)
      << one.lines;
  EXPECT_NE(one.lines.find("Majority class UNDER-sampling AFTER removing instances: "),
            std::string::npos);
  char reduction[64];
  snprintf(reduction, sizeof reduction, "@PEVUS instance reduction: %lf\n", (24.0 - one.n) / 24);
  EXPECT_NE(one.lines.find(reduction), std::string::npos) << one.lines;
  EXPECT_LT(one.n, 24);
  for (int i = 0; i < one.n; i++) {
    EXPECT_TRUE(one.selection[0][i] != 0 || one.selection[1][i] != 0) << "instance " << i;
  }
  const PEVUSResult four = RunPEVUS({{"Population size", "5"}, {"Generations", "6"},
                                     {"ML Random undersampling M/m ratio", "1.5"}},
                                    4);
  EXPECT_EQ(four.labels, one.labels);
  EXPECT_EQ(four.selection, one.selection);

  // Removing the instances none of whose own labels keeps them.
  const PEVUSResult own = RunPEVUS({{"Population size", "4"}, {"Generations", "2"},
                                    {"PEVUS remove null label instances", "true"},
                                    {"PEVUS random initialization", "true"}},
                                   2);
  for (int i = 0; i < own.n; i++) {
    bool kept = false;
    for (int l : own.labels[i]) kept = kept || own.selection[l][i] != 0;
    EXPECT_TRUE(kept) << "instance " << i;
  }
  // No generation: the first initial matrix is applied.
  const PEVUSResult none = RunPEVUS({{"Generations", "0"}, {"Population size", "2"}}, 1);
  EXPECT_NE(none.lines.find("@PEVUS instance reduction: "), std::string::npos);
}
