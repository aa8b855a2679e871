#include "trees/boosted-tree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/error.h"
#include "core/names.h"
#include "core/parameters.h"
#include "support/test-support.h"
#include "trees/decision-tree.h"
#include "trees/default-parameters.h"
#include "trees/tree-fixtures.h"

namespace {

constexpr double kTolerance = 1e-9;

TreeData TwoLevels() {
  return TreeData({{1, 1}, {1, 1}, {1, 5}, {1, 5}, {5, 1}, {5, 5}, {5, 1}, {5, 5}},
                  {0, 0, 1, 1, 2, 2, 2, 2});
}

DTNode *TrainIBT(const GlobalParameters &p, TreeData &d, const int *subset = nullptr,
                 bool sparse = false) {
  return DecisionTreeTrain(&p, sparse ? d.sparse_pointers.data() : d.data(), d.n(), d.labels.data(),
                           d.features(), subset, nullptr, 3, true,
                           sparse ? d.index_pointers.data() : nullptr, p.ibt_split_measure, false,
                           false, nullptr, nullptr);
}

void Release(DTNode *&root) {
  FreeDecisionTree(root);
  FREE(root);
}

}  // namespace

// Vote weights of a node over the listed instances (the first n of five, classes
// 0 0 0 1 1), with the weights each row names.
TEST(GetAlpha, RulesByMethod) {
  const int labels[] = {0, 0, 0, 1, 1};
  const int list[] = {0, 1, 2, 3, 4};
  const double weights[] = {0.3, 0.3, 0.2, 0.2, 0.0};
  const double pure_weights[] = {0.5, 0.5, 0.0, 0.0, 0.0};
  struct Case {
    const char *name;
    int method;
    bool fixed;
    const double *w;
    int n;
    int node_class;
    double expected;
  };
  const Case cases[] = {
      // Share of the node's instances in its class: 3 of 5.
      {"NoBoost share", ENSEMBLES_NOBOOST, false, weights, 5, 0, 0.6},
      {"NoBoost pure", ENSEMBLES_NOBOOST, false, weights, 3, 0, 1.0},
      // e = 0.2: 0.05 ln(0.8 / 0.2) = 0.05 ln 4.
      {"AdaBoost", ENSEMBLES_ADABOOST, false, weights, 5, 0, 0.05 * std::log(4.0)},
      {"MultiBoost", ENSEMBLES_MULTIBOOST, false, weights, 5, 0, 0.05 * std::log(4.0)},
      {"AdaBoost pure (e = 0)", ENSEMBLES_ADABOOST, false, pure_weights, 2, 0, 10.0},
      {"AdaBoost all wrong (e = 1)", ENSEMBLES_ADABOOST, false, pure_weights, 2, 1, 0.0},
      // e = 0.8 gives a negative log: clamped to 0.
      {"AdaBoost worse than chance", ENSEMBLES_ADABOOST, false, weights, 5, 1, 0.0},
      {"fixed node weight", ENSEMBLES_ADABOOST, true, weights, 5, 1, 1.0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    GlobalParameters p = DefaultParameters();
    p.ibt_alpha_method = c.method;
    p.ibt_fixed_node_weight = c.fixed;
    EXPECT_NEAR(GetAlpha(&p, c.w, c.n, labels, c.node_class, list), c.expected, kTolerance);
  }
}

// AdaBoost over four child instances of weight 0.25, one of them not of the
// parent's class: e = 0.25, s = sqrt(3); the right ones become 0.25 / s and the
// wrong one 0.25 s, which normalise to 1/6, 1/6, 1/6 and 1/2.
TEST(AllocateCopyAndUpdateInstanceWeights, WeightRules) {
  const int labels[] = {0, 0, 0, 1, 1, 0};
  const int child[] = {1, 2, 3, 5};
  const double parent[] = {0.1, 0.25, 0.25, 0.25, 0.1, 0.25};
  GlobalParameters p = DefaultParameters();

  p.ibt_ensemble_method = ENSEMBLES_NOBOOST;
  double *w = AllocateCopyAndUpdateInstanceWeights(&p, parent, 4, labels, 0, child, 6);
  const double uniform[] = {0, 0.25, 0.25, 0.25, 0, 0.25};
  for (int i = 0; i < 6; i++) EXPECT_NEAR(w[i], uniform[i], kTolerance);
  FREE(w);

  p.ibt_ensemble_method = ENSEMBLES_ADABOOST;
  w = AllocateCopyAndUpdateInstanceWeights(&p, parent, 4, labels, 0, child, 6);
  const double boosted[] = {0, 1.0 / 6, 1.0 / 6, 0.5, 0, 1.0 / 6};
  for (int i = 0; i < 6; i++) EXPECT_NEAR(w[i], boosted[i], kTolerance);
  FREE(w);

  // Every child instance of the parent's class (e = 0): fresh Poisson weights,
  // normalised to 1.
  const int pure_child[] = {0, 1, 2};
  w = AllocateCopyAndUpdateInstanceWeights(&p, parent, 3, labels, 0, pure_child, 6);
  EXPECT_NEAR(w[0] + w[1] + w[2], 1.0, kTolerance);
  EXPECT_EQ(w[3], 0.0);
  FREE(w);

  // MultiBoost with period 1 re-initialises every child; with a period of 0 it
  // never does and the AdaBoost rule applies.
  p.ibt_ensemble_method = ENSEMBLES_MULTIBOOST;
  p.ibt_emultiboost_i = 0;
  const int before = IBTNodeCounter();
  w = AllocateCopyAndUpdateInstanceWeights(&p, parent, 4, labels, 0, child, 6);
  for (int i = 0; i < 6; i++) EXPECT_NEAR(w[i], boosted[i], kTolerance);
  FREE(w);
  EXPECT_EQ(IBTNodeCounter(), before + 1);
  p.ibt_emultiboost_i = 1;
  w = AllocateCopyAndUpdateInstanceWeights(&p, parent, 4, labels, 0, child, 6);
  EXPECT_NEAR(w[1] + w[2] + w[3] + w[5], 1.0, kTolerance);
  FREE(w);
}

TEST(AllocateCopyAndUpdateInstanceWeights, RefusedMethods) {
  struct Case {
    const char *name;
    int weight_method;
    int alpha_method;
    int status;
    const char *output;
  };
  const Case cases[] = {
      {"FilterBoost", ENSEMBLES_FILTERBOOST, ENSEMBLES_NOBOOST, 6,
       "Invalid arguments: Ensemble method not suitable for IBTs\n"},
      {"Bagging weights", ENSEMBLES_BAGGING, ENSEMBLES_NOBOOST, 1,
       "Not yet implemented: Ensemble method for IBTs\n"},
      {"Bagging alpha", ENSEMBLES_NOBOOST, ENSEMBLES_BAGGING, 1,
       "Not yet implemented: Ensemble method for IBTs\n"},
  };
  TreeData d = TwoLevels();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ChildResult r = RunInChild([&] {
      GlobalParameters p = DefaultParameters();
      p.dt_minimum_samples_to_split = 2;
      p.ibt_ensemble_method = c.weight_method;
      p.ibt_alpha_method = c.alpha_method;
      TrainIBT(p, d);
    });
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.output, c.output);
  }
  ChildResult r = RunInChild([&] {
    GlobalParameters p = DefaultParameters();
    const double D[8] = {};
    DecisionTreeTrain(&p, d.data(), d.n(), d.labels.data(), 2, nullptr, nullptr, 3, true, nullptr,
                      2, false, false, nullptr, D);
  });
  EXPECT_EQ(r.status, 6);
  EXPECT_EQ(r.output, "Invalid arguments: Internally Boosted Trees and D are incompatible\n");
}

// The two-level tree grown with NoBoost weights (each record weighs 1 under the
// gain ratio, so the cuts are those of the plain tree). The path of (1, 1) is the
// root (class 3 of 1..3, alpha 4/8), the inner node (class 1, alpha 2/4) and a pure
// leaf of class 1 (alpha 1): votes (1.5, 0, 0.5).
TEST(IBTClassify, PathVotes) {
  GlobalParameters p = DefaultParameters();
  p.dt_minimum_samples_to_split = 2;
  TreeData d = TwoLevels();
  DTNode *root = TrainIBT(p, d);
  ASSERT_EQ(CountDTNodes(root), 5);
  double x[] = {1, 1};
  double votes[3];
  EXPECT_EQ(IBTClassify(root, x, votes, 3, false, false, nullptr), 0);
  EXPECT_NEAR(votes[0], 1.5, kTolerance);
  EXPECT_NEAR(votes[1], 0.0, kTolerance);
  EXPECT_NEAR(votes[2], 0.5, kTolerance);
  EXPECT_EQ(IBTClassify(root, x, nullptr, 3, false, false, nullptr), 0);
  // With probabilities: 0.5 x (0.25, 0.25, 0.5) + 0.5 x (0.5, 0.5, 0) + 1 x (1, 0, 0).
  IBTClassify(root, x, votes, 3, false, true, nullptr);
  EXPECT_NEAR(votes[0], 1.375, kTolerance);
  EXPECT_NEAR(votes[1], 0.375, kTolerance);
  EXPECT_NEAR(votes[2], 0.25, kTolerance);
  // The leaf alone: its frequencies.
  IBTClassify(root, x, votes, 3, true, false, nullptr);
  EXPECT_EQ(votes[0], 1.0);
  EXPECT_EQ(votes[2], 0.0);
  // Margin of class 1 (index 0): 1.5 - 0.5.
  EXPECT_NEAR(DecisionTreeMargin(root, x, 0, 3, true, false, false, nullptr), 1.0, kTolerance);
  Release(root);

  // Fixed node weights: each score counts the path's nodes of that class.
  p.ibt_fixed_node_weight = true;
  root = TrainIBT(p, d);
  IBTClassify(root, x, votes, 3, false, false, nullptr);
  EXPECT_EQ(votes[0], 2.0);
  EXPECT_EQ(votes[2], 1.0);
  Release(root);
}

// Sparse rows route as their dense form; a training subset that leaves out the
// first rows keeps every weight inside the vector (indexed by row number).
TEST(IBTClassify, SparseRowsAndSubsets) {
  GlobalParameters p = DefaultParameters();
  p.dt_minimum_samples_to_split = 2;
  p.ibt_ensemble_method = ENSEMBLES_ADABOOST;
  TreeData d({{9, 9}, {0, 9}, {1, 0}, {1, 0}, {1, 5}, {1, 5}, {5, 0}, {5, 5}, {5, 0}, {5, 5}},
             {1, 2, 0, 0, 1, 1, 2, 2, 2, 2});
  const int subset[] = {0, 0, 1, 1, 1, 1, 1, 1, 1, 1};
  // The AdaBoost rule re-initialises with random weights: one seed for both trees.
  srandom(7);
  DTNode *dense = TrainIBT(p, d, subset);
  srandom(7);
  DTNode *sparse = TrainIBT(p, d, subset, true);
  for (int i = 0; i < d.n(); i++) {
    double a[3], b[3];
    EXPECT_EQ(IBTClassify(dense, d.pointers[i], a, 3, false, false, nullptr),
              IBTClassify(sparse, d.sparse_pointers[i], b, 3, false, false, d.index_pointers[i]));
    for (int c = 0; c < 3; c++) EXPECT_DOUBLE_EQ(a[c], b[c]);
  }
  for (int i = 2; i < d.n(); i++)
    EXPECT_EQ(IBTClassify(dense, d.pointers[i], nullptr, 3, false, false, nullptr), d.labels[i]);
  Release(dense);
  Release(sparse);
}

// IBT splits by force ("IBT do not stop until complete"); with "DT maximum depth"
// 0 an inseparable node becomes a leaf instead of recursing without end.
TEST(DecisionTreeTrain, ForcedIBTSplitWithoutDepthLimitEnds) {
  std::vector<std::vector<double>> rows(12, std::vector<double>{-2.385});
  TreeData d(rows, {0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 2, 2});
  ChildResult r = RunInChild([&] {
    GlobalParameters p = DefaultParameters();
    p.dt_maximum_depth = 0;
    DTNode *t = TrainIBT(p, d);
    printf("nodes %d\n", CountDTNodes(t));
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "nodes 1\n");
}
