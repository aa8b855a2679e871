// The regression tree: stop rules, the acceptance of a split, cut and feature
// ties, dense and sparse rows, the errors and the print format.
#include "ensembles/regression-tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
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

// The estimate is the weighted mean of the leaf's responses (the plain mean
// without weights), its error the weighted squared error around it. An instance valued exactly at
// the cut goes left in training and in the estimate.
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

  // Unequal weights: {1, 3} weighted {5, 0.5} estimate 6.5 / 5.5 (two
  // instances, below the minimum of 3, stay a leaf), {11, 13} weighted {1, 2}
  // 37 / 3; the root the weighted mean of all four.
  o.dt_minimum_samples_to_split = 3;
  const std::vector<double> ramp = {1.0, 3.0, 11.0, 13.0};
  const std::vector<double> w = {5.0, 0.5, 1.0, 2.0};
  root = Grow(o, d, ramp, &w);
  ASSERT_FALSE(root->leaf);
  EXPECT_DOUBLE_EQ(root->cut, 2.5);
  EXPECT_DOUBLE_EQ(root->y, 43.5 / 8.5);
  EXPECT_DOUBLE_EQ(root->left->y, 6.5 / 5.5);
  EXPECT_DOUBLE_EQ(root->right->y, 37.0 / 3.0);
  // Leaf error: (5 (1 - m)^2 + 0.5 (3 - m)^2) / 5.5 with m = 13 / 11.
  const double m = 13.0 / 11.0;
  EXPECT_DOUBLE_EQ(root->left->error, (5.0 * (1 - m) * (1 - m) + 0.5 * (3 - m) * (3 - m)) / 5.5);
  // Split error: each side's error in the share of its weight.
  const double right_error =
      (1.0 * (11 - 37.0 / 3) * (11 - 37.0 / 3) + 2.0 * (13 - 37.0 / 3) * (13 - 37.0 / 3)) / 3.0;
  EXPECT_NEAR(root->error, (5.5 / 8.5) * root->left->error + (3.0 / 8.5) * right_error, 1e-12);
  Release(root);

  // A cut is chosen by the weighted errors around weighted means, in the shares
  // of the sides' weights: five light 0s, a heavy 10, three heavy 1s. The cut
  // after the 10 leaves it nearly the whole weight of its side (error 1.18);
  // plain means in shares of the counts would cut before it (error 6.75).
  SmallSet line = OnLine({1, 2, 3, 4, 5, 6, 7, 8, 9}, {0, 0, 0, 0, 0, 0, 0, 0, 0}, 1);
  const std::vector<double> ys = {0, 0, 0, 0, 0, 10, 1, 1, 1};
  const std::vector<double> ws = {0.01, 0.01, 0.01, 0.01, 0.01, 1.0, 1.0, 1.0, 1.0};
  std::vector<int> all = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  double cut = 0.0;
  RegressionGetBestCupPoint(line.Rows(), ys.data(), 9, all.data(), 0, ws.data(), nullptr, &cut);
  EXPECT_DOUBLE_EQ(cut, 6.5);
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

  // Left {1, 3} weighted {3, 1} (mean 1.5, error 0.75), right {2} (error 0):
  // 4/4.5 * 0.75 + 0.5/4.5 * 0.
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

namespace {

// The weight sums of a set of instances, added one instance at a time.
struct ReferenceSums {
  double w = 0.0, wy = 0.0, wy2 = 0.0;
  void Add(double y, double weight) {
    const double wy_term = weight * y;
    w += weight;
    wy += wy_term;
    wy2 += wy_term * y;
  }
  ReferenceSums From(const ReferenceSums &total) const {
    ReferenceSums s;
    s.w = total.w - w;
    s.wy = total.wy - wy;
    s.wy2 = total.wy2 - wy2;
    return s;
  }
  double SSE() const {
    const double e = wy2 - wy * wy / w;
    return e > 0.0 ? e : 0.0;
  }
};

struct Entry {
  double value;
  int instance;
};

// The best cut of one feature over a node, searched one candidate at a time:
// the node's totals over its instances in instance order; for each midpoint of
// neighbouring distinct values (0 among them), the side without zeros summed
// one instance at a time in (value, instance) order, from the smallest value
// for the left side when no zero goes left, else from the largest for the right
// side; the other side the totals minus it. Returns the split's squared error
// times the node's weight.
double ReferenceBestCut(const std::vector<Entry> &node, const std::vector<double> &y,
                        const std::vector<double> &w, double *cut) {
  ReferenceSums total;
  std::vector<Entry> by_instance = node;
  std::sort(by_instance.begin(), by_instance.end(),
            [](const Entry &a, const Entry &b) { return a.instance < b.instance; });
  for (const Entry &e : by_instance) total.Add(y[e.instance], w[e.instance]);
  std::vector<Entry> sorted = node;
  std::sort(sorted.begin(), sorted.end(), [](const Entry &a, const Entry &b) {
    return a.value < b.value || (a.value == b.value && a.instance < b.instance);
  });
  std::vector<double> distinct;
  for (const Entry &e : sorted)
    if (distinct.empty() || distinct.back() != e.value) distinct.push_back(e.value);
  double best = kRegressionNoSplit;
  *cut = 0.0;
  for (size_t d = 0; d + 1 < distinct.size(); d++) {
    const double c = (distinct[d] + distinct[d + 1]) / 2.0;
    int n_left = 0;
    bool zero_left = false;
    for (const Entry &e : sorted)
      if (e.value <= c) n_left++, zero_left = zero_left || e.value == 0.0;
    if (n_left == 0 || n_left == static_cast<int>(sorted.size())) continue;
    ReferenceSums left, right;
    if (zero_left) {
      for (int i = static_cast<int>(sorted.size()) - 1; i >= n_left; i--)
        right.Add(y[sorted[i].instance], w[sorted[i].instance]);
      left = right.From(total);
    } else {
      for (int i = 0; i < n_left; i++) left.Add(y[sorted[i].instance], w[sorted[i].instance]);
      right = left.From(total);
    }
    if (left.w <= 1e-6 || right.w <= 1e-6) continue;
    const double e = left.SSE() + right.SSE();
    if (e < best) best = e, *cut = c;
  }
  return best;
}

// Checks every node of `node`, reached by the instances of `in`, against the
// reference search over the features of `mask` (by feature, 0 for one left out).
void ExpectReferenceTree(const RegressionTreeNode *node, const std::vector<char> &in, int F,
                         double **rows, const std::vector<double> &y, const std::vector<double> &w,
                         double x, const GlobalParameters &o, int depth,
                         const std::vector<int> &mask) {
  const double delta = o.regression_tree_delta;
  double best = kRegressionNoSplit, best_cut = 0.0, total = 0.0;
  int best_feature = -1;
  for (int f = 0; f < F; f++) {
    if (!mask[f]) continue;
    std::vector<Entry> entries;
    for (size_t k = 0; k < in.size(); k++)
      if (in[k]) entries.push_back({rows[k][f], static_cast<int>(k)});
    double c;
    const double e = ReferenceBestCut(entries, y, w, &c);
    if (e < best) best = e, best_cut = c, best_feature = f;
  }
  for (size_t k = 0; k < in.size(); k++)
    if (in[k]) total += w[k];
  const double error = best_feature >= 0 ? best / total : kRegressionNoSplit;
  if (node->leaf) {
    // A leaf of a set that could still split (responses not flat): no cut improves enough.
    double lo = 1e300, hi = -1e300;
    int count = 0;
    for (size_t k = 0; k < in.size(); k++)
      if (in[k]) lo = std::min(lo, y[k]), hi = std::max(hi, y[k]), count++;
    const bool stopped = count < o.dt_minimum_samples_to_split ||
                         (o.dt_maximum_depth != 0 && depth >= o.dt_maximum_depth);
    if (count >= 2 && hi - lo > 2e-4 && x < kRegressionNoSplit && !stopped) {
      EXPECT_FALSE(error < (1.0 - delta) * x);
    }
    return;
  }
  ASSERT_EQ(node->feature, best_feature);
  EXPECT_EQ(node->cut, best_cut);
  EXPECT_EQ(node->error, error);
  std::vector<char> left(in.size(), 0), right(in.size(), 0);
  for (size_t k = 0; k < in.size(); k++)
    if (in[k]) (rows[k][node->feature] <= node->cut ? left : right)[k] = 1;
  ExpectReferenceTree(node->left, left, F, rows, y, w, error, o, depth + 1, mask);
  ExpectReferenceTree(node->right, right, F, rows, y, w, error, o, depth + 1, mask);
}

}  // namespace

// The growth over the presorted entries grows the tree the one-cut-at-a-time
// search grows, to the bit: features of few values (the per-cut path), of many
// values (the side-by-side path), of negative values, zeros and positive ones
// (zeros in the middle), of distinct values with and without zeros, of one
// value beside zeros (a word's presence), two neighbouring doubles (a midpoint
// equal to one of them), features of few values without zeros (a standardised
// word's presence, summed two features side by side, and of two values, whose
// lower run is summed per node through each instance's exceptions, the common
// value the lower one or the upper one) and of many values
// without zeros (searched two side by side), and weights of 0, with and without
// weights; every instance's kept leaf estimate is the one the tree gives its
// row.
TEST(RegressionTreeTest, PresortedGrowthMatchesOneCutAtATime) {
  const int n = 48;
  std::vector<std::vector<double>> values(n);
  std::vector<double> y(n), w(n);
  unsigned state = 12345u;
  auto next = [&]() { return (state = state * 1103515245u + 12345u) >> 16; };
  const double tiny = std::nextafter(1.0, 2.0);
  for (int i = 0; i < n; i++) {
    values[i] = {static_cast<double>(next() % 3),
                 static_cast<double>(next() % 1000) / 7.0,
                 (next() % 2) ? 1.0 : tiny,
                 static_cast<double>(next() % 9) * 0.1,
                 (static_cast<double>(next() % 5) - 2.0) * 0.5,
                 (next() % 4) ? 0.0 : static_cast<double>(next() % 100) - 50.0,
                 (i + 1) * 1.3 + static_cast<double>(next() % 7) * 1e-3,
                 i % 5 == 0 ? 0.0 : (i - 24) * 0.37 + static_cast<double>(next() % 7) * 1e-3,
                 next() % 3 ? 0.0 : 1.0,
                 next() % 4 ? -0.75 : 2.25,
                 static_cast<double>(next() % 3) - 1.5,
                 next() % 2 ? 3.0 : 0.5,
                 static_cast<double>(next() % 500 + 1) * 0.013,
                 next() % 5 ? 4.0 : -1.0};
    // Two-valued features of several densities, the upper value common in some
    // and a rare one in one.
    values[i].push_back(i == 7 || i == 30 ? 5.0 : -0.25);
    values[i].push_back(next() % 3 ? 2.0 : -3.0);
    for (int f = 0; f < 9; f++) values[i].push_back(next() % (f + 2) ? -0.5 - f : 1.5 + f);
    // The last two-valued feature (the last of the slots summed together) tells much.
    y[i] = (next() % 2 ? 1.0 : -1.0) * (0.25 + static_cast<double>(next() % 100) / 25.0) +
           (values[i].back() > 0.0 ? 6.0 : 0.0);
    w[i] = (i % 11 == 3) ? 0.0 : static_cast<double>(next() % 1000 + 1) / 4000.0;
  }
  SmallSet d(values, std::vector<int>(n, 0), 1);
  const int two_valued = 16;  // the first of the loop's two-valued features
  const std::vector<double> ones(n, 1.0);
  // Every feature's own search over the whole set and over regular subsets.
  for (int subset = 0; subset < 8; subset++) {
    const int step = (subset / 2) % 2 ? subset / 2 + 1 : subset / 2 + 2, offset = subset % 2;
    std::vector<int> list;
    std::vector<Entry> entries;
    for (int i = subset == 0 ? 0 : offset; i < n; i += subset == 0 ? 1 : step) list.push_back(i);
    for (int f = 0; f < d.F; f++) {
      SCOPED_TRACE(f);
      entries.clear();
      double total = 0.0;
      for (int i : list) entries.push_back({d.rows[i][f], i}), total += w[i];
      double cut = 0.0, expected_cut = 0.0;
      const double e = RegressionGetBestCupPoint(d.Rows(), y.data(), static_cast<int>(list.size()),
                                                 list.data(), f, w.data(), nullptr, &cut);
      const double expected = ReferenceBestCut(entries, y, w, &expected_cut);
      EXPECT_EQ(e, expected < kRegressionNoSplit ? expected / total : kRegressionNoSplit);
      EXPECT_EQ(cut, expected_cut);
    }
  }
  // Leaving out none to three of the two-valued features, so that the slots
  // summed together end in every possible remainder of four.
  for (int dropped = 0; dropped < 4; dropped++)
    for (const std::vector<double> *weights : {&w, static_cast<std::vector<double> *>(nullptr)}) {
      SCOPED_TRACE(dropped);
      std::vector<int> mask(d.F, 1);
      for (int f = two_valued; f < two_valued + dropped; f++) mask[f] = 0;
      RegressionTreeOrder order;
      RegressionTreePresort(d.Rows(), n, d.F, nullptr, mask.data(), nullptr, &order);
      if (!weights) weights = &ones;
      // No stop rule but two instances, then the minimum count and a depth limit
      // (children of both sides stopped: nothing is partitioned for them).
      for (int rules = 0; rules < 4; rules++) {
        GlobalParameters o = TreeOptions();
        o.regression_tree_delta = rules == 1 ? 0.0 : 0.01;
        o.dt_minimum_samples_to_split = rules == 2 ? 10 : 2;
        o.dt_maximum_depth = rules == 3 ? 3 : 0;
        std::vector<double> fitted(n, -99.0);
        RegressionTreeNode *root = RegressionTreeTrainPresorted(
            &o, d.Rows(), n, y.data(), nullptr, weights->data(), &order, fitted.data());
        EXPECT_GT(CountNodes(root), 5);
        std::vector<int> all(n);
        for (int i = 0; i < n; i++) all[i] = i;
        const double x0 = root->leaf ? root->error : [&] {
          double sw = 0.0, swy = 0.0;
          for (int i = 0; i < n; i++) sw += (*weights)[i], swy += (*weights)[i] * y[i];
          return SquaredError(y.data(), all.data(), n, weights->data(), swy / sw);
        }();
        ExpectReferenceTree(root, std::vector<char>(n, 1), d.F, d.Rows(), y, *weights, x0, o, 0,
                            mask);
        for (int i = 0; i < n; i++)
          EXPECT_EQ(fitted[i], RegressionTreeEstimate(root, d.rows[i], nullptr));
        Release(root);
      }
    }
}

// Nodes of hundreds of instances whose features all have many values and no
// zeros: blocks of cuts whose error bound is above the lowest error reached
// (by the feature or by those before it) are passed over, and the tree is still
// the one-cut-at-a-time search's, to the bit. A copy of a feature ties with it
// everywhere (the earlier wins); a feature and its negation find their best cuts
// at opposite ends; runs of weight 0 give equal errors to neighbouring cuts;
// the response steps along one feature near its upper end.
TEST(RegressionTreeTest, PresortedGrowthPassingOverBlocksMatchesOneCutAtATime) {
  const int n = 300;
  std::vector<std::vector<double>> values(n);
  std::vector<double> y(n), w(n);
  unsigned state = 777u;
  auto next = [&]() { return (state = state * 1103515245u + 12345u) >> 16; };
  for (int i = 0; i < n; i++) {
    const double noise = static_cast<double>(next() % 20000) / 97.0 + 1.0;
    const double step = static_cast<double>(next() % 5000) / 13.0 + 0.5;
    values[i] = {static_cast<double>(next() % 3000) / 11.0 + 2.0,
                 noise,
                 noise,
                 static_cast<double>(next() % 800) / 3.0 - 400.5,
                 step,
                 -step,
                 std::floor(step / 3.0) + 0.25,
                 static_cast<double>(next() % 9000) / 7.0 + 1.0};
    y[i] = (next() % 2 ? 1.0 : -1.0) * (0.5 + static_cast<double>(next() % 100) / 40.0) +
           (step > 320.0 ? 2.5 : 0.0) + (noise < 60.0 ? -1.5 : 0.0);
    w[i] = (i / 7) % 9 == 4 ? 0.0 : static_cast<double>(next() % 1000 + 1) / 4000.0;
  }
  SmallSet d(values, std::vector<int>(n, 0), 1);
  const std::vector<double> ones(n, 1.0);
  RegressionTreeOrder order;
  const std::vector<int> mask(d.F, 1);
  RegressionTreePresort(d.Rows(), n, d.F, nullptr, mask.data(), nullptr, &order);
  // The cuts' bounds formed eight at a time where the processor allows, and
  // not; the sums of w y^2 gathered with the others, and only where asked.
  const std::vector<double> *both[2] = {&w, &ones};
  for (int road = 0; road < 3; road++) {
    for (const std::vector<double> *weights : both) {
      for (int rules = 0; rules < 2; rules++) {
        GlobalParameters o = TreeOptions();
        o.regression_tree_delta = rules == 0 ? 0.0 : 0.005;
        o.dt_minimum_samples_to_split = rules == 0 ? 40 : 2;
        std::vector<double> fitted(n, -99.0);
        regression_tree_open_in_zmm = road == 1;
        regression_tree_squares_when_asked = road != 2;
        RegressionTreeNode *root = RegressionTreeTrainPresorted(
            &o, d.Rows(), n, y.data(), nullptr, weights->data(), &order, fitted.data());
        regression_tree_open_in_zmm = 1;
        regression_tree_squares_when_asked = 1;
        EXPECT_GT(CountNodes(root), 9);
        double sw = 0.0, swy = 0.0;
        std::vector<int> all(n);
        for (int i = 0; i < n; i++)
          sw += (*weights)[i], swy += (*weights)[i] * y[i], all[i] = i;
        const double x0 = SquaredError(y.data(), all.data(), n, weights->data(), swy / sw);
        ExpectReferenceTree(root, std::vector<char>(n, 1), d.F, d.Rows(), y, *weights, x0, o, 0,
                            mask);
        for (int i = 0; i < n; i++)
          EXPECT_EQ(fitted[i], RegressionTreeEstimate(root, d.rows[i], nullptr));
        Release(root);
      }
    }
  }
}

namespace {

// Whether two trees are the same to the bit: shape, features, cuts, errors and
// estimates.
void ExpectSameTree(const RegressionTreeNode *a, const RegressionTreeNode *b) {
  ASSERT_EQ(a == nullptr, b == nullptr);
  if (!a) return;
  ASSERT_EQ(a->leaf, b->leaf);
  EXPECT_EQ(a->depth, b->depth);
  ASSERT_EQ(a->feature, b->feature);
  EXPECT_EQ(std::memcmp(&a->cut, &b->cut, sizeof(double)), 0);
  EXPECT_EQ(std::memcmp(&a->error, &b->error, sizeof(double)), 0) << a->error << " " << b->error;
  EXPECT_EQ(std::memcmp(&a->y, &b->y, sizeof(double)), 0) << a->y << " " << b->y;
  ExpectSameTree(a->left, b->left);
  ExpectSameTree(a->right, b->right);
}

}  // namespace

// Features of two values held by every instance (a word's presence), where a
// node sums a feature's common lower run only when the bound from its
// exceptions leaves it a possible choice: the trees are those of summing every
// feature's. Words of one to three instances, of several densities, the upper
// value common in some, copies of a feature (exact ties) and a complement;
// responses of four values, so that small nodes have many splits of error 0
// (ties the first feature wins); weights of 1, and weights with zeros and
// weights near the least a side may hold (1e-6).
TEST(RegressionTreeTest, ScreenedTwoRunFeaturesGrowTheSameTrees) {
  const int n = 72, F = 40;
  std::vector<std::vector<double>> values(n, std::vector<double>(F));
  std::vector<double> y(n), w(n), ones(n, 1.0);
  unsigned state = 4242u;
  auto next = [&]() { return (state = state * 1103515245u + 12345u) >> 16; };
  for (int i = 0; i < n; i++) {
    for (int f = 0; f < F; f++) {
      bool present;
      if (f < 3)
        present = i % 29 <= f && i / 29 == 1;  // one, two and three instances
      else if (f < 30)
        present = static_cast<int>(next() % 100) < 4 + (f % 6) * 9;
      else
        present = next() % 100 < 85;  // the upper value common
      values[i][f] = present ? 1.5 + 0.25 * f : -0.5 - 0.01 * f;
    }
    values[i][33] = values[i][12];                       // copies
    values[i][34] = values[i][5];
    values[i][35] = values[i][7] > 0.0 ? -2.0 : 3.0;     // a complement, its upper value common
    const double levels[4] = {-4.0, -1.0, 1.0, 4.0};
    y[i] = levels[(next() % 4 + (values[i][12] > 0.0 ? 2 : 0) + (values[i][20] > 0.0 ? 1 : 0)) % 4];
    const int kind = next() % 9;
    w[i] = kind == 0   ? 0.0
           : kind == 1 ? 3e-7 * (1 + next() % 4)
                       : static_cast<double>(next() % 1000 + 1) / 4000.0;
  }
  SmallSet d(values, std::vector<int>(n, 0), 1);
  RegressionTreeOrder order;
  RegressionTreePresort(d.Rows(), n, F, nullptr, nullptr, nullptr, &order);
  // Most features are held as two runs, both ways round.
  int slots = 0;
  for (int j = 0; j < F; j++) slots += order.slot_of[j] >= 0;
  ASSERT_GE(slots, F - 2);
  ASSERT_GT(order.common_low, 0);
  ASSERT_LT(order.common_low, slots);
  for (const std::vector<double> *weights : {&w, &ones})
    for (int rules = 0; rules < 2; rules++) {
      GlobalParameters o = TreeOptions();
      o.regression_tree_delta = rules == 0 ? 0.0 : 0.01;
      o.dt_minimum_samples_to_split = rules == 0 ? 2 : 6;
      // Every feature summed; screened, the marks of the upper runs read from
      // bit rows (summed in wide lanes where there are, and not); screened, the
      // marks from the runs or the exceptions; screened, the bounds formed four
      // at a time rather than eight.
      RegressionTreeNode *root[5];
      std::vector<double> fitted[5];
      for (int road = 0; road < 5; road++) {
        regression_tree_screening = road > 0;
        regression_tree_marks_from_bits = road == 3 ? 0 : road == 2 ? 2 : 1;
        regression_tree_bounds_in_zmm = road != 4;
        fitted[road].assign(n, -99.0);
        root[road] = RegressionTreeTrainPresorted(&o, d.Rows(), n, y.data(), nullptr,
                                                  weights->data(), &order, fitted[road].data());
      }
      regression_tree_screening = 1;
      regression_tree_marks_from_bits = 1;
      regression_tree_bounds_in_zmm = 1;
      EXPECT_GT(CountNodes(root[1]), 15);
      for (int road = 1; road < 5; road++) {
        ExpectSameTree(root[0], root[road]);
        EXPECT_EQ(fitted[0], fitted[road]);
      }
      for (RegressionTreeNode *r : root) Release(r);
    }
}

// Trees grown one after another on one order with one scratch, their responses,
// weights and stop rules changing from tree to tree (so that a tree finds the
// buffers of a deeper or wider one before it), are the trees grown each with
// fresh buffers, to the bit, with the same kept estimates: features of many
// values, of few values with and without zeros, of one value beside zeros, and
// of two values held by every instance, the common value either one.
TEST(RegressionTreeTest, ScratchKeptBetweenTreesGrowsTheSameTrees) {
  const int n = 72, F = 12;
  std::vector<std::vector<double>> values(n, std::vector<double>(F));
  unsigned state = 2024u;
  auto next = [&]() { return (state = state * 1103515245u + 12345u) >> 16; };
  for (int i = 0; i < n; i++) {
    values[i] = {static_cast<double>(next() % 5000) / 9.0 + 1.0,
                 static_cast<double>(next() % 4),
                 next() % 3 ? 0.0 : static_cast<double>(next() % 60) - 30.0,
                 next() % 4 ? 0.0 : 2.0,
                 static_cast<double>(next() % 3) * 0.5 - 0.25,
                 static_cast<double>(next() % 700) / 3.0 - 100.0};
    for (int f = 6; f < F; f++)
      values[i].push_back(next() % (f - 3) ? -0.5 - 0.1 * f : 1.0 + 0.2 * f);
    values[i][F - 1] = -values[i][F - 1];  // the upper value common
  }
  SmallSet d(values, std::vector<int>(n, 0), 1);
  RegressionTreeOrder order;
  RegressionTreePresort(d.Rows(), n, F, nullptr, nullptr, nullptr, &order);
  ASSERT_GT(order.common_low, 0);
  ASSERT_LT(order.common_low, static_cast<int>(order.slot_feature.size()));
  RegressionTreeScratch *scratch = NewRegressionTreeScratch();
  int nodes = 0;
  for (int tree = 0; tree < 8; tree++) {
    SCOPED_TRACE(tree);
    std::vector<double> y(n), w(n);
    for (int i = 0; i < n; i++) {
      y[i] = (next() % 2 ? 1.0 : -1.0) * (0.25 + static_cast<double>(next() % 100) / 30.0) +
             (values[i][tree % 6] > values[(i + 1) % n][tree % 6] ? 2.0 : 0.0) +
             (values[i][6 + tree % 6] > 0.0 ? 1.5 : 0.0);
      w[i] = tree % 3 == 0 ? 1.0 : next() % 7 == 0 ? 0.0 : static_cast<double>(next() % 500 + 1) / 800.0;
    }
    GlobalParameters o = TreeOptions();
    o.regression_tree_delta = tree % 2 ? 0.0 : 0.01;
    o.dt_minimum_samples_to_split = tree % 4 == 1 ? 12 : 2;
    o.dt_maximum_depth = tree % 4 == 2 ? 3 : 0;
    std::vector<double> fitted[2] = {std::vector<double>(n, -99.0), std::vector<double>(n, -98.0)};
    RegressionTreeNode *fresh = RegressionTreeTrainPresorted(&o, d.Rows(), n, y.data(), nullptr,
                                                             w.data(), &order, fitted[0].data());
    RegressionTreeNode *kept = RegressionTreeTrainPresorted(
        &o, d.Rows(), n, y.data(), nullptr, w.data(), &order, fitted[1].data(), scratch);
    nodes += CountNodes(kept);
    ExpectSameTree(fresh, kept);
    EXPECT_EQ(fitted[0], fitted[1]);
    Release(fresh);
    Release(kept);
  }
  EXPECT_GT(nodes, 80);
  FreeRegressionTreeScratch(scratch);
}

// Two trees grown side by side on one order are the trees grown one at a time,
// to the bit, with the same kept estimates: responses that split alike
// throughout (the same ones), nearly alike (negated and a little moved, with
// weights a little moved, as LogitBoost's two classes), and apart from the
// root on; over features of every kind, with stop rules that stop one child or
// both, and scratches kept between the pairs.
TEST(RegressionTreeTest, TwoTreesSideBySideGrowTheTreesOfOneAtATime) {
  const int n = 90, F = 11;
  std::vector<std::vector<double>> values(n, std::vector<double>(F));
  unsigned state = 31337u;
  auto next = [&]() { return (state = state * 1103515245u + 12345u) >> 16; };
  for (int i = 0; i < n; i++) {
    values[i] = {static_cast<double>(next() % 4000) / 7.0 - 50.0,
                 static_cast<double>(next() % 5),
                 next() % 3 ? 0.0 : static_cast<double>(next() % 40) - 20.0,
                 next() % 5 ? 0.0 : 1.5,
                 static_cast<double>(next() % 900) / 11.0 + 1.0};
    for (int f = 5; f < F; f++)
      values[i].push_back(next() % (f - 2) ? -0.25 - 0.1 * f : 2.0 + 0.3 * f);
    values[i][F - 1] = -values[i][F - 1];
  }
  SmallSet d(values, std::vector<int>(n, 0), 1);
  RegressionTreeOrder order;
  RegressionTreePresort(d.Rows(), n, F, nullptr, nullptr, nullptr, &order);
  RegressionTreeScratch *scratch[2] = {NewRegressionTreeScratch(), NewRegressionTreeScratch()};
  int alike_nodes = 0;
  for (int pair = 0; pair < 9; pair++) {
    SCOPED_TRACE(pair);
    const int kind = pair % 3;  // 0 the same, 1 nearly mirrored, 2 apart
    std::vector<double> y[2] = {std::vector<double>(n), std::vector<double>(n)};
    std::vector<double> w[2] = {std::vector<double>(n), std::vector<double>(n)};
    for (int i = 0; i < n; i++) {
      y[0][i] = (next() % 2 ? 1.0 : -1.0) * (0.5 + static_cast<double>(next() % 100) / 40.0) +
                (values[i][pair % 5] > values[(i + 3) % n][pair % 5] ? 2.0 : 0.0) +
                (values[i][5 + pair % 6] > 0.0 ? -1.5 : 0.0);
      w[0][i] = next() % 9 == 0 ? 0.0 : static_cast<double>(next() % 400 + 1) / 500.0;
      if (kind == 0) {
        y[1][i] = y[0][i], w[1][i] = w[0][i];
      } else if (kind == 1) {
        y[1][i] = -y[0][i] * (1.0 + 1e-13 * (i % 3)), w[1][i] = w[0][i] * (1.0 - 1e-14 * (i % 5));
      } else {
        y[1][i] = static_cast<double>(next() % 100) / 10.0 + (values[i][1] > 2.0 ? 3.0 : 0.0);
        w[1][i] = static_cast<double>(next() % 400 + 1) / 500.0;
      }
    }
    GlobalParameters o = TreeOptions();
    o.regression_tree_delta = pair % 2 ? 0.0 : 0.01;
    o.dt_minimum_samples_to_split = pair % 4 == 1 ? 15 : 2;
    o.dt_maximum_depth = pair % 4 == 2 ? 4 : 0;
    std::vector<double> fitted[4];
    for (std::vector<double> &f : fitted) f.assign(n, -99.0);
    RegressionTreeNode *alone[2], *together[2];
    for (int t = 0; t < 2; t++)
      alone[t] = RegressionTreeTrainPresorted(&o, d.Rows(), n, y[t].data(), nullptr, w[t].data(),
                                              &order, fitted[t].data());
    const double *const responses[2] = {y[0].data(), y[1].data()};
    const double *const weights[2] = {w[0].data(), w[1].data()};
    double *const kept[2] = {fitted[2].data(), fitted[3].data()};
    RegressionTreeTrainPresortedTwo(&o, d.Rows(), n, responses, nullptr, weights, &order, kept,
                                    scratch, together);
    for (int t = 0; t < 2; t++) {
      ExpectSameTree(alone[t], together[t]);
      EXPECT_EQ(fitted[t], fitted[2 + t]);
    }
    // Nodes of the two trees that split alike from the root down.
    std::function<int(const RegressionTreeNode *, const RegressionTreeNode *)> alike =
        [&](const RegressionTreeNode *a, const RegressionTreeNode *b) {
          if (a->leaf || b->leaf || a->feature != b->feature || a->cut != b->cut) return 0;
          return 1 + alike(a->left, b->left) + alike(a->right, b->right);
        };
    const int shared = alike(alone[0], alone[1]);
    if (kind == 0) {
      EXPECT_EQ(shared, CountNodes(alone[0]) / 2);
    } else if (kind == 2) {
      EXPECT_LT(shared, CountNodes(alone[0]) / 2);
    }
    alike_nodes += shared;
    for (int t = 0; t < 2; t++) {
      Release(alone[t]);
      Release(together[t]);
    }
  }
  EXPECT_GT(alike_nodes, 40);
  FreeRegressionTreeScratch(scratch[0]);
  FreeRegressionTreeScratch(scratch[1]);
}
