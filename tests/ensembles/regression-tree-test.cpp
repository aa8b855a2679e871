// The regression tree: stop rules, the acceptance of a split, cut and feature
// ties, dense and sparse rows, the errors and the print format.
#include "ensembles/regression-tree.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/error.h"
#include "ensemble-fixtures.h"
#include "support/test-support.h"

namespace {

// Options of the tree: no depth limit, splits down to two instances, delta 0.01.
GlobalParameters TreeOptions() {
  GlobalParameters o = EnsembleOptions();
  o.dt_minimum_samples_to_split = 2;
  o.dt_maximum_depth = 0;
  o.regression_tree_delta = 0.01;
  return o;
}

RegressionTreeNode *Grow(const GlobalParameters &o, SmallSet &d, const std::vector<double> &y,
                         const std::vector<double> *w = nullptr, int **sparse = nullptr,
                         const int *mask = nullptr) {
  return RegressionTreeTrain(&o, d.Rows(), d.n, y.data(), d.F, mask, nullptr, sparse,
                             w ? w->data() : nullptr);
}

void Release(RegressionTreeNode *root) {
  FreeRegressionTree(root);
  FREE(root);
}

int CountNodes(const RegressionTreeNode *node) {
  return node ? 1 + CountNodes(node->left) + CountNodes(node->right) : 0;
}

int Depth(const RegressionTreeNode *node) {
  if (!node || node->leaf) return 0;
  const int l = Depth(node->left), r = Depth(node->right);
  return 1 + (l > r ? l : r);
}

// Four instances on a line whose responses step at 2.5.
SmallSet Steps() { return OnLine({1.0, 2.0, 3.0, 4.0}, {0, 0, 0, 0}, 1); }

}  // namespace

// The stop rules and the acceptance test, each row on the step line or a ramp.
TEST(RegressionTreeTest, StopRulesAndAcceptance) {
  struct Case {
    const char *name;
    std::vector<double> y;
    int min_split, max_depth;
    double delta;
    int nodes;  // nodes of the grown tree
  };
  const Case cases[] = {
      // Responses within 1e-4 of the first one: a leaf whatever their number.
      {"flat responses", {2.0, 2.00005, 1.99995, 2.00009}, 2, 0, 0.01, 1},
      // {0, 0 | 4, 4}: the root error 4 drops to 0.
      {"clean step splits", {0.0, 0.0, 4.0, 4.0}, 2, 0, 0.01, 3},
      // A split error exactly (1 - delta) x is refused: 0 < (1 - 1) 4 is false.
      {"error equal to (1 - delta) x refused", {0.0, 0.0, 4.0, 4.0}, 2, 0, 1.0, 1},
      // Exactly "DT minimum samples to split" instances may split; one more needed.
      {"count equal to the minimum splits", {0.0, 0.0, 4.0, 4.0}, 4, 0, 0.01, 3},
      {"count below the minimum is a leaf", {0.0, 0.0, 4.0, 4.0}, 5, 0, 0.01, 1},
      // A ramp keeps splitting down to two instances without a depth limit...
      {"no depth limit", {0.0, 1.0, 2.0, 3.0}, 2, 0, 0.01, 7},
      // ...and "DT maximum depth" 1 lets the root split into two leaves.
      {"depth limit 1", {0.0, 1.0, 2.0, 3.0}, 2, 1, 0.01, 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SmallSet d = Steps();
    GlobalParameters o = TreeOptions();
    o.dt_minimum_samples_to_split = c.min_split;
    o.dt_maximum_depth = c.max_depth;
    o.regression_tree_delta = c.delta;
    RegressionTreeNode *root = Grow(o, d, c.y);
    EXPECT_EQ(CountNodes(root), c.nodes);
    if (c.max_depth == 1) {
      EXPECT_EQ(Depth(root), 1);
    }
    Release(root);
  }
}

// The estimate is the plain mean of the leaf's responses; weights move only the
// split. An instance valued exactly at the cut goes left in training and in the
// estimate.
TEST(RegressionTreeTest, EstimatesAndTheCut) {
  SmallSet d = Steps();
  GlobalParameters o = TreeOptions();
  const std::vector<double> y = {0.0, 0.0, 4.0, 4.0};
  RegressionTreeNode *root = Grow(o, d, y);
  ASSERT_FALSE(root->leaf);
  EXPECT_EQ(root->feature, 0);
  EXPECT_DOUBLE_EQ(root->cut, 2.5);
  EXPECT_DOUBLE_EQ(root->y, 2.0);
  EXPECT_DOUBLE_EQ(root->error, 0.0);
  const double at_cut = 2.5, below = 0.3, above = 9.0;
  EXPECT_DOUBLE_EQ(RegressionTreeEstimate(root, &at_cut, nullptr), 0.0);
  EXPECT_DOUBLE_EQ(RegressionTreeEstimate(root, &below, nullptr), 0.0);
  EXPECT_DOUBLE_EQ(RegressionTreeEstimate(root, &above, nullptr), 4.0);
  Release(root);

  // Unequal weights leave the leaf estimates at the plain means: {1, 3} -> 2
  // (two instances, below the minimum of 3, stay a leaf).
  o.dt_minimum_samples_to_split = 3;
  const std::vector<double> ramp = {1.0, 3.0, 11.0, 13.0};
  const std::vector<double> w = {5.0, 0.5, 1.0, 2.0};
  root = Grow(o, d, ramp, &w);
  ASSERT_FALSE(root->leaf);
  EXPECT_DOUBLE_EQ(root->cut, 2.5);
  EXPECT_DOUBLE_EQ(root->left->y, 2.0);
  EXPECT_DOUBLE_EQ(root->right->y, 12.0);
  // Leaf error: (5 (1 - 2)^2 + 0.5 (3 - 2)^2) / 5.5 = 1.
  EXPECT_DOUBLE_EQ(root->left->error, 1.0);
  Release(root);
}

// Ties: of two cuts of equal error the lower wins; of two features of equal
// error the earlier; a constant feature is never chosen.
TEST(RegressionTreeTest, TiesAndConstantFeatures) {
  // Responses {0, 10, 10, 0} over 1..4: cuts 1.5 and 3.5 both score
  // 3/4 * 200/9 = 16.67, the middle cut 25.
  SmallSet line = Steps();
  const std::vector<double> y = {0.0, 10.0, 10.0, 0.0};
  std::vector<int> all = {0, 1, 2, 3};
  double cut = 0.0;
  const double e =
      RegressionGetBestCupPoint(line.Rows(), y.data(), 4, all.data(), 0, nullptr, nullptr, &cut);
  EXPECT_DOUBLE_EQ(cut, 1.5);
  EXPECT_NEAR(e, 0.75 * 200.0 / 9.0, 1e-12);

  // Feature 0 constant, features 1 and 2 equal: feature 1 is chosen.
  SmallSet d({{7.0, 1.0, 1.0}, {7.0, 2.0, 2.0}, {7.0, 3.0, 3.0}, {7.0, 4.0, 4.0}}, {0, 0, 0, 0}, 1);
  EXPECT_EQ(RegressionGetBestCupPoint(d.Rows(), y.data(), 4, all.data(), 0, nullptr, nullptr, &cut),
            kRegressionNoSplit);
  EXPECT_EQ(cut, 0.0);
  GlobalParameters o = TreeOptions();
  const std::vector<double> step = {0.0, 0.0, 4.0, 4.0};
  RegressionTreeNode *root = Grow(o, d, step);
  EXPECT_EQ(root->feature, 1);
  Release(root);

  // Every feature constant: the root stays a leaf.
  SmallSet flat({{7.0}, {7.0}, {7.0}, {7.0}}, {0, 0, 0, 0}, 1);
  root = Grow(o, flat, step);
  EXPECT_TRUE(root->leaf);
  EXPECT_EQ(root->left, nullptr);
  // Releasing a leaf releases nothing below it.
  FreeRegressionTree(root);
  EXPECT_EQ(root->left, nullptr);
  EXPECT_EQ(root->right, nullptr);
  FREE(root);
}

// The errors: plain mean squared deviation without weights, the two-sided split
// error, and the guard for sides without weight.
TEST(RegressionTreeTest, Errors) {
  const double ys[] = {1.0, 3.0, 2.0};
  // Around 2 without weights: (1 + 1 + 0) / 3.
  EXPECT_DOUBLE_EQ(SquaredError(ys, nullptr, 3, nullptr, 2.0), 2.0 / 3.0);
  const int list[] = {0, 1};
  const double w[] = {3.0, 1.0, 9.0};
  // (3 (1 - 2)^2 + 1 (3 - 2)^2) / 4.
  EXPECT_DOUBLE_EQ(SquaredError(ys, list, 2, w, 2.0), 1.0);
  const double none[] = {0.0, 0.0};
  EXPECT_EQ(SquaredError(ys, list, 2, none, 2.0), kRegressionNoSplit);

  // Left {1, 3} (plain mean 2, error 1), right {2} (error 0): 2/3 * 1 + 1/3 * 0.
  const double left[] = {1.0, 3.0}, right[] = {2.0};
  const double wl[] = {3.0, 1.0}, wr[] = {0.5};
  EXPECT_DOUBLE_EQ(SquaredErrorSplit(2, 1, left, right, wl, wr), 2.0 / 3.0);
  EXPECT_EQ(SquaredErrorSplit(0, 1, left, right, wl, wr), kRegressionNoSplit);
  const double wr0[] = {0.0};
  EXPECT_GE(SquaredErrorSplit(2, 1, left, right, wl, wr0), kRegressionNoSplit / 3.0);
}

// The same instances as dense and as sparse rows (absent = 0) grow the same tree
// and estimate alike; an instance mask of zeros grows a leaf estimating 0.
TEST(RegressionTreeTest, SparseRowsAndEmptySets) {
  // Two features; the sparse form leaves out every zero.
  SmallSet dense({{0.0, 2.0}, {1.5, 0.0}, {0.0, -1.0}, {3.0, 4.0}, {2.5, 0.0}, {0.0, 0.5}},
                 {0, 0, 0, 0, 0, 0}, 1);
  std::vector<std::vector<double>> values;
  std::vector<std::vector<int>> index;
  for (auto &row : dense.values) {
    std::vector<double> v = {0.0};
    std::vector<int> ix = {0};
    for (int f = 0; f < 2; f++)
      if (row[f] != 0.0) {
        v.push_back(row[f]);
        ix.push_back(f + 1);
      }
    ix[0] = static_cast<int>(ix.size()) - 1;
    values.push_back(v);
    index.push_back(ix);
  }
  std::vector<double *> vrows;
  std::vector<int *> irows;
  for (size_t i = 0; i < values.size(); i++) {
    vrows.push_back(values[i].data());
    irows.push_back(index[i].data());
  }
  const std::vector<double> y = {0.2, 3.1, -1.4, 2.385, 0.9, 1.7};
  GlobalParameters o = TreeOptions();
  RegressionTreeNode *a = Grow(o, dense, y);
  RegressionTreeNode *b = RegressionTreeTrain(&o, vrows.data(), 6, y.data(), 2, nullptr, nullptr,
                                              irows.data(), nullptr);
  EXPECT_EQ(CountNodes(a), CountNodes(b));
  for (size_t i = 0; i < values.size(); i++)
    EXPECT_DOUBLE_EQ(RegressionTreeEstimate(a, dense.rows[i], nullptr),
                     RegressionTreeEstimate(b, vrows[i], irows[i]));
  Release(a);
  Release(b);

  const std::vector<int> nobody(6, 0);
  RegressionTreeNode *empty = Grow(o, dense, y, nullptr, nullptr, nobody.data());
  EXPECT_TRUE(empty->leaf);
  EXPECT_EQ(RegressionTreeEstimate(empty, dense.rows[0], nullptr), 0.0);
  Release(empty);
}

// The print format: banner, pre-order nodes with depth bars, closing rule.
TEST(RegressionTreeTest, PrintFormat) {
  SmallSet d = Steps();
  GlobalParameters o = TreeOptions();
  RegressionTreeNode *root = Grow(o, d, {0.0, 0.0, 4.0, 4.0});
  TempDir dir;
  const std::string path = dir.path() + "/tree.txt";
  FILE *f = fopen(path.c_str(), "w");
  PrintRTree(root, f);
  fclose(f);
  std::string rule;
  for (int i = 0; i < 64; i++) rule += "\u2500";
  EXPECT_EQ(ReadFile(path),
            "───────────────────────── REGRESSION TREE ──────────────────────\n"
            " 0\t===>\tFeat:   1 (<= 2.500000)\n"
            " |    1\ty: 0.0000 (e = 0.0000)\n"
            " |    1\ty: 4.0000 (e = 0.0000)\n" +
                rule + "\n");
  Release(root);
}
