// Three-way label edits and the one-label k-NN evaluation of a selection.
#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "core/matrix.h"
#include "core/names.h"
#include "ml-selection-fixtures.h"
#include "selection/one-label-knn.h"
#include "selection/three-way.h"
#include "single/knn-cache.h"
#include "support/test-support.h"

namespace {

std::vector<int> List(int **labels, const int *n_labels, int i) {
  return std::vector<int>(labels[i], labels[i] + n_labels[i]);
}

}  // namespace

// The shares of a 2 x 2 matrix {1, -1; 0, 1}: one zero, one -1, two others.
TEST(ThreeWayLabels, InfoCountsTheThreeDecisions) {
  int row0[] = {1, -1}, row1[] = {0, 1};
  int *matrix[] = {row0, row1};
  double zeros, minus, others;
  ThreeWayLabelInfo(matrix, 2, 2, &zeros, &minus, &others);
  EXPECT_DOUBLE_EQ(zeros, 0.25);
  EXPECT_DOUBLE_EQ(minus, 0.25);
  EXPECT_DOUBLE_EQ(others, 0.5);
}

// A -1 entry adds (only negative to positive) or flips a label; 0 and 1 entries never
// edit; an instance that would lose every label keeps one of its own.
TEST(ThreeWayLabels, CheatLabelsEditsOnlyMinusOneEntries) {
  struct Case {
    const char *name;
    std::vector<int> labels;  // instance 0, L = 6
    std::vector<int> column;  // its six entries
    bool only_negative_to_positive;
    std::vector<std::vector<int>> allowed;  // outcomes
  };
  const Case cases[] = {
      {"no -1 keeps", {1, 4}, {1, 0, 1, 0, 0, 1}, false, {{1, 4}}},
      {"add", {1}, {0, 0, -1, 0, 0, 0}, true, {{1, 2}}},
      {"add on a held label", {1}, {0, -1, 0, 0, 0, 0}, true, {{1}}},
      {"flip both", {2, 5}, {0, 0, -1, 0, 0, -1}, false, {{2}, {5}}},
      {"flip one in, one out", {2, 5}, {-1, 0, -1, 0, 0, 0}, false, {{0, 5}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ResamplingData d({{0.0}}, {c.labels}, 6);
    std::vector<std::vector<int>> rows(6);
    std::vector<int *> matrix;
    for (int l = 0; l < 6; l++) {
      rows[l] = {c.column[l]};
      matrix.push_back(rows[l].data());
    }
    // Into an n x L copy first, then in place with reallocation.
    std::vector<int> copy(6, -7);
    int *new_labels[] = {copy.data()};
    int new_count = 0;
    srandom(3);
    CheatLabels(d.labels, d.n_labels, new_labels, &new_count, 1, 6, matrix.data(), false,
                c.only_negative_to_positive);
    const std::vector<int> edited(copy.begin(), copy.begin() + new_count);
    bool found = false;
    for (const auto &a : c.allowed) found = found || a == edited;
    EXPECT_TRUE(found);
    srandom(3);
    CheatLabels(d.labels, d.n_labels, d.labels, d.n_labels, 1, 6, matrix.data(), true,
                c.only_negative_to_positive);
    EXPECT_EQ(List(d.labels, d.n_labels, 0), edited);
  }
}

// Every selected gene becomes -1 or stays 1 by the instance's own probability: with
// probability 1 for "positive to negative" and 0 for "negative to positive", the
// genes of held labels are -1 and the others 1.
TEST(ThreeWayLabels, InitializationMarksChangesByLabel) {
  ResamplingData d = ThreeBlobs(6);
  CapturedParameters cp({{"ML CHC initialization probability", "1"},
                         {"Three way positive to negative initial probability", "1"},
                         {"Three way negative to positive initial probability", "0"}});
  std::vector<int> genome(18, 7);
  ThreeWayIndividualInitialization(&cp.params, genome.data(), 18, false, 6, d.labels, d.n_labels,
                                   3);
  for (int l = 0; l < 3; l++) {
    for (int i = 0; i < 6; i++) {
      bool held = false;
      for (int j = 0; j < d.n_labels[i]; j++) held = held || d.labels[i][j] == l;
      EXPECT_EQ(genome[l * 6 + i], held ? -1 : 1) << l << " " << i;
    }
  }
  // Started by per-label undersampling (p 1): every instance of a row's minority side
  // and as many of its majority side are kept, then marked as above.
  ThreeWayIndividualInitialization(&cp.params, genome.data(), 18, true, 6, d.labels, d.n_labels,
                                   3);
  for (int l = 0; l < 3; l++) {
    int held = 0, kept_held = 0, kept_other = 0;
    for (int i = 0; i < 6; i++) {
      bool holds = false;
      for (int j = 0; j < d.n_labels[i]; j++) holds = holds || d.labels[i][j] == l;
      const int gene = genome[l * 6 + i];
      if (gene != 0) {
        EXPECT_EQ(gene, holds ? -1 : 1) << l << " " << i;
      }
      held += holds ? 1 : 0;
      kept_held += holds && gene != 0 ? 1 : 0;
      kept_other += !holds && gene != 0 ? 1 : 0;
    }
    const int minority = std::min(held, 6 - held);
    EXPECT_EQ(kept_held, held <= 6 - held ? held : minority) << l;
    EXPECT_EQ(kept_other, held <= 6 - held ? minority : 6 - held) << l;
  }
}

// ---------------------------------------------------------------------------
// One-label k-NN evaluation
// ---------------------------------------------------------------------------

// Five instances on a line, label 0 at 0, 1, 2 and label 1 at 10, 11: with k = 3 the
// instance at 2 sees {1, 0, 10}. A member chosen by individuals with k 3, 5 and 6 is
// scored with k = ceil((1 + 14) / 4) = 4.
TEST(OneLabelEvaluation, MeasuresMarginAndDerivedK) {
  ResamplingData d({{0.0}, {1.0}, {2.0}, {10.0}, {11.0}}, {{0}, {0}, {0}, {1}, {1}}, 2);
  int **cache = nullptr;
  int rows = 0;
  ConstructAllNeighborsCache(d.data, 5, 1, nullptr, &cache, nullptr, nullptr, &rows, nullptr,
                             true);
  CapturedParameters cp({{"Population size", "4"}});
  const int S[] = {1, 1, 1, 1, 1};
  // Accuracy of label 0 with k = 1: every instance's nearest other holds its class.
  EXPECT_DOUBLE_EQ(EvaluateSelectionOneLabel(&cp.params, d.data, 5, d.labels, 1, LEARNER_K_NN, S,
                                             cache, nullptr, 1, nullptr, 0, nullptr, -1,
                                             d.n_labels, PERFORMANCE_ACCURACY, nullptr, -1),
                   1.0);
  // Margin with k = 3: instances 0, 1 see two of their class and one other (1/3);
  // instance 2 sees {1, 0, 10} (1/3); 10 sees {11, 2, 1} (1/3); 11 sees {10, 2, 1}.
  EXPECT_NEAR(EvaluateSelectionOneLabel(&cp.params, d.data, 5, d.labels, 1, LEARNER_K_NN, S,
                                        cache, nullptr, 3, nullptr, 0, nullptr, -1, d.n_labels,
                                        PERFORMANCE_MARGIN, nullptr, -1),
              1.0 / 3.0, 1e-12);
  // The derived k: individuals 0, 1, 3 choose member 2 for label 0 (k 3, 5, 6); with
  // k = 4 instance 2's neighbours {1, 0, 3, 4} tie 2 to 2, so the margin over the
  // listed instance 2 is 0.
  int p0[] = {2, 0}, p1[] = {2, 0}, p2[] = {1, 0}, p3[] = {2, 0};
  int *population[] = {p0, p1, p2, p3};
  const int population_k[] = {3, 5, 9, 6};
  const int list[] = {2};
  EXPECT_DOUBLE_EQ(EvaluateSelectionOneLabel(&cp.params, d.data, 5, d.labels, 1, LEARNER_K_NN, S,
                                             cache, nullptr, 0, population_k, 0, population, 2,
                                             d.n_labels, PERFORMANCE_MARGIN, list, 1),
                   0.0);
  struct Refusal {
    int learner, measure;
    const char *line;
  };
  const Refusal refusals[] = {
      {LEARNER_K_NN, PERFORMANCE_F1, "Not yet implemented: Performance measure for subpopulation evaluation\n"},
      {LEARNER_K_NN, PERFORMANCE_AUROC, "Not yet implemented: Performance measure for subpopulation evaluation\n"},
      {0, PERFORMANCE_ACCURACY, "Not yet implemented: Selected classifier\n"},
  };
  for (const Refusal &c : refusals) {
    const ChildResult r = RunInChild([&] {
      EvaluateSelectionOneLabel(&cp.params, d.data, 5, d.labels, 1, c.learner, S, cache, nullptr,
                                1, nullptr, 0, nullptr, -1, d.n_labels, c.measure, nullptr, -1);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, c.line);
  }
  FreeIntegerMatrix(&cache, rows);
}

// Without a selected neighbour no vote is cast: category 0, margin 0, every slot -1;
// the brute-force search and the cache agree otherwise.
TEST(OneLabelEvaluation, CategoryAndMarginWithAndWithoutCache) {
  ResamplingData d({{0.0}, {1.0}, {2.0}, {10.0}, {11.0}}, {{0}, {0}, {0}, {1}, {1}}, 2);
  const int classes[] = {0, 0, 0, 1, 1};
  int **cache = nullptr;
  int rows = 0;
  ConstructAllNeighborsCache(d.data, 5, 1, nullptr, &cache, nullptr, nullptr, &rows, nullptr,
                             false);
  int neighbours[3];
  int category = -1;
  const int none[] = {0, 0, 0, 0, 0};
  EXPECT_EQ(kNNSingleLabelCategoryAndMargin(d.data[2], d.data, nullptr, 5, 3, 1, classes, 2,
                                            neighbours, none, cache, 2, nullptr, nullptr,
                                            &category),
            0.0);
  EXPECT_EQ(category, 0);
  for (int s : neighbours) EXPECT_EQ(s, -1);
  for (int **c : {cache, static_cast<int **>(nullptr)}) {
    // Instance 2 itself (distance 0), then 1 and 0: all class 0, margin 3/3.
    EXPECT_DOUBLE_EQ(kNNSingleLabelCategoryAndMargin(d.data[2], d.data, nullptr, 5, 3, 1, classes,
                                                     2, neighbours, nullptr, c, 2, nullptr,
                                                     nullptr, &category),
                     1.0);
    EXPECT_EQ(category, 0);
    EXPECT_EQ(neighbours[0], 2);
  }
  FreeIntegerMatrix(&cache, rows);
}
