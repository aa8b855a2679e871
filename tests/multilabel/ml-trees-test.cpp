// Multi-label split criteria, cut searches and the multi-label decision tree.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/matrix.h"
#include "core/names.h"
#include "core/parameters.h"
#include "multilabel/ml-crazy-forest.h"
#include "multilabel/ml-decision-tree.h"
#include "multilabel/ml-fixture.h"
#include "multilabel/ml-method.h"
#include "multilabel/ml-random-forest.h"
#include "multilabel/ml-tree-split.h"
#include "multilabel/option-tree.h"
#include "support/parameters-fixture.h"
#include "support/test-support.h"
#include "trees/tree-columns.h"

namespace {

// H2(p) = -p log2 p - (1 - p) log2 (1 - p).
double H2(double p) { return -p * std::log2(p) - (1 - p) * std::log2(1 - p); }

std::vector<int> AllInstances(int n) {
  std::vector<int> v(n);
  for (int i = 0; i < n; i++) v[i] = i;
  return v;
}

// Pre-order text of a tree: feature and cut of every split, frequencies of every leaf.
void Describe(const MLDTNode *node, int L, std::string *out) {
  char buf[64];
  if (node->leaf) {
    *out += "[";
    for (int l = 0; l < L; l++) {
      snprintf(buf, sizeof buf, "%.17g,", node->probabilities[l]);
      *out += buf;
    }
    *out += "]";
    return;
  }
  snprintf(buf, sizeof buf, "(f%d<=%.17g:%.17g ", node->feature, node->cut, node->gain);
  *out += buf;
  Describe(node->left, L, out);
  Describe(node->right, L, out);
  *out += ")";
}

std::string TrainAndDescribe(const GlobalParameters &params, MLSet *s, bool pct, bool crazy,
                             bool forest) {
  MLDTClassifier tree{};
  MLDecisionTreeTrain(&params, s->data(), s->n, s->label_lists(), s->features, &tree, nullptr,
                      nullptr, s->L, s->index_or_null(), s->counts(), forest, pct, nullptr, false,
                      crazy, nullptr);
  std::string text;
  Describe(tree.root, s->L, &text);
  FreeMLDecisionTree(&tree);
  return text;
}

// Thousandths in [0, 1) from a fixed linear congruential sequence.
struct ThousandthsSequence {
  unsigned state;
  double operator()() {
    state = state * 1103515245u + 12345u;
    return ((state >> 8) % 1000) / 1000.0;
  }
};

// A pseudo-random set with `n` instances, `f` features and twelve labels, each
// held by about two fifths of the instances and more often beside a large value of
// one feature: a node's label counts overflow one word's lanes near the root.
MLSet MakeManyLabelSet(int n, int f) {
  ThousandthsSequence next{777};
  std::vector<std::vector<double>> x(n, std::vector<double>(f));
  std::vector<std::vector<int>> y(n);
  for (int i = 0; i < n; i++) {
    for (int j = 0; j < f; j++) x[i][j] = next();
    for (int l = 0; l < 12; l++) {
      if (0.5 * x[i][l % f] + 0.6 * next() > 0.5) y[i].push_back(l);
    }
  }
  return MakeMLSet(x, y, 12);
}

// A pseudo-random set with `n` instances, `f` features and three labels that
// depend on the first features, drawn from a fixed linear congruential sequence.
MLSet MakeNoisySet(int n, int f) {
  ThousandthsSequence next{12345};
  std::vector<std::vector<double>> x(n, std::vector<double>(f));
  std::vector<std::vector<int>> y(n);
  for (int i = 0; i < n; i++) {
    for (int j = 0; j < f; j++) x[i][j] = next();
    if (x[i][0] + 0.2 * next() > 0.5) y[i].push_back(0);
    if (x[i][1] > 0.3) y[i].push_back(1);
    if (x[i][2] + x[i][3] > 1.0) y[i].push_back(2);
  }
  return MakeMLSet(x, y, 3);
}

}  // namespace

TEST(MLTreeSplit, EntropyAndVarianceByHand) {
  // Label 0 held by one of two instances adds H2(1/2) = 1; label 1 held by both adds 0.
  const double counts[] = {1, 2, 0.5e-6};
  EXPECT_DOUBLE_EQ(MLDTClassEntropy(3, counts, 2, nullptr), 1.0);
  const int denominators[] = {4, 4, 4};
  EXPECT_DOUBLE_EQ(MLDTClassEntropy(3, counts, 2, denominators), H2(0.25) + H2(0.5));
  EXPECT_DOUBLE_EQ(MLDTClassEntropy(0, counts, 2, nullptr), 0.0);
  // Labels {0}, {1}: p = 1/2 for both, 2 p (1 - p) = 1/2 each.
  MLSet s = MakeMLSet({{0}, {1}}, {{0}, {1}}, 2);
  const int list[] = {0, 1};
  EXPECT_DOUBLE_EQ(ClassLabelVariance(2, 2, s.label_lists(), s.counts(), list), 1.0);
  const int left[] = {0}, right[] = {1};
  EXPECT_DOUBLE_EQ(VarianceGain(2, left, right, 1, 1, s.label_lists(), 1.0, s.counts()), 1.0);
  const double lc[] = {1, 0}, rc[] = {0, 1};
  const int d2[] = {2, 2};
  // parent 2 minus H(left)/2 minus H(right)/2 with H = 1 on each side.
  EXPECT_DOUBLE_EQ(MLInformationGain(2, 2, lc, rc, 1, d2, 2.0), 1.0);
}

TEST(MLTreeSplit, NaNEntropyEndsTheRun) {
  const double counts[] = {NAN};
  const int d[] = {1};
  ChildResult r = RunInChild([&] { MLDTClassEntropy(1, counts, 1, d); });
  EXPECT_EQ(r.status, 8);
  EXPECT_EQ(r.output, "Numerical error: Entropy is NaN or infinite\n");
}

TEST(MLTreeSplit, ChosenCutsOnTinyFixtures) {
  struct Case {
    const char *name;
    std::vector<double> x;
    std::vector<std::vector<int>> y;
    bool pct;
    bool sparse;
    double cut, gain;
  };
  const Case cases[] = {
      // {0},{0},{1},{1}: parent 2 bits; the cut 2.5 leaves one bit per side,
      // each weighted by 1/2: gain 1. Under PCT both sides are pure: gain = V = 1.
      {"entropy separates", {1, 2, 3, 4}, {{0}, {0}, {1}, {1}}, false, false, 2.5, 1.0},
      {"variance separates", {1, 2, 3, 4}, {{0}, {0}, {1}, {1}}, true, false, 2.5, 1.0},
      // {0},{},{},{0}: variance 1/2 at the node; 1.5 and 3.5 both leave 3/4 x 4/9
      // and 2.5 gains 0; the smaller of the equal cuts wins.
      {"equal variance gains", {1, 2, 3, 4}, {{0}, {}, {}, {0}}, true, false, 1.5, 0.5 - 1.0 / 3},
      {"constant feature", {7, 7, 7}, {{0}, {1}, {0}}, false, false, 0.0, 0.0},
      {"constant feature pct", {7, 7, 7}, {{0}, {1}, {0}}, true, false, 0.0, 0.0},
      // Sparse: the instance without the feature has value 0 and goes left of 1.5.
      // Parent 2 H2(1/3); left keeps H2(1/3) x 1/3, right H2(2/3) x 2/3: gain H2(1/3).
      {"sparse absent is zero", {0, 3, 3}, {{1}, {0}, {0}}, false, true, 1.5, H2(1.0 / 3)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<double>> rows;
    for (double v : c.x) rows.push_back({v});
    MLSet s = MakeMLSet(rows, c.y, 2, c.sparse);
    std::vector<int> list = AllInstances(s.n);
    double cut = -99, gain = -99;
    MLGetBestCupPoint(s.data(), s.label_lists(), s.n, list.data(), 0, &cut, &gain, 2,
                      s.index_or_null(), s.counts(), c.pct, nullptr, false);
    EXPECT_DOUBLE_EQ(cut, c.cut);
    EXPECT_NEAR(gain, c.gain, 1e-12);
    if (c.pct) {
      double t = 0, g = 0;
      MLGetBestCutPointPCT(s.data(), s.label_lists(), s.n, list.data(), 0, &t, &g, 2,
                           s.index_or_null(), s.counts(), false);
      EXPECT_DOUBLE_EQ(t, c.cut);
      EXPECT_NEAR(g, c.gain, 1e-12);
    }
  }
}

TEST(MLTreeSplit, TwoValuesOuterCandidatesScoreZero) {
  // Labels {0} and {0,1}: label 0 is everywhere and adds nothing to the parent;
  // the midpoint gains H2(1/2) - (1/2)(H2(1/2)) - (1/2)(H2(1/2) + H2(1/2))...
  // computed directly: parent = H2(1/2) = 1 (label 1); left {0}: label 0 count 1
  // of 2 -> 1, label 1 -> 0; right {0,1}: label 0 -> 1, label 1 count 1 of 2 -> 1.
  // gain = 1 - 1/2 - 2/2 = -1/2, below the outer candidates' 0, so the first
  // outer cut a - 0.1 wins with gain 0: a label held by every instance lowers gains.
  MLSet s = MakeMLSet({{1}, {2}}, {{0}, {0, 1}}, 2);
  std::vector<int> list = AllInstances(2);
  double cut = 0, gain = 0;
  MLGetBestCupPoint(s.data(), s.label_lists(), 2, list.data(), 0, &cut, &gain, 2, nullptr,
                    s.counts(), false, nullptr, false);
  EXPECT_DOUBLE_EQ(cut, 0.9);
  EXPECT_DOUBLE_EQ(gain, 0.0);
}

TEST(MLTreeSplit, CountedEntropyMatchesTheSelectionPath) {
  // A selection of every instance scores each cut through MLDTClassEntropy; the
  // plain search reads its terms from a table of counts. Both must choose the
  // same cut with the same gain to the last bit, on nodes of changing sizes.
  MLSet s = MakeNoisySet(90, 4);
  std::vector<int> ones(s.n, 1);
  std::vector<int *> iss(s.L, ones.data());
  std::vector<int> list = AllInstances(s.n);
  for (int count : {90, 37, 90, 2, 61}) {
    for (int f = 0; f < 4; f++) {
      SCOPED_TRACE(testing::Message() << "count " << count << " feature " << f);
      double cut = 0, gain = 0, ref_cut = 0, ref_gain = 0;
      MLGetBestCupPoint(s.data(), s.label_lists(), count, list.data(), f, &cut, &gain, s.L,
                        nullptr, s.counts(), false, nullptr, false);
      MLGetBestCupPoint(s.data(), s.label_lists(), count, list.data(), f, &ref_cut, &ref_gain,
                        s.L, nullptr, s.counts(), false, iss.data(), false);
      EXPECT_EQ(cut, ref_cut);
      EXPECT_EQ(gain, ref_gain);
    }
  }
}

TEST(MLTreeSplit, PartialSelectionIgnoresUnselectedLabels) {
  // Label 0 of instance 1 is not selected: label 0 counts once over the three
  // selected instances 0, 2, 3, so the parent is H2(1/3). The cut 1.5 leaves
  // H2(1/3) on the left (the node's denominator 3), weighted by 1/4 of the node,
  // and nothing on the right: gain (3/4) H2(1/3). Label 1 is absent.
  MLSet s = MakeMLSet({{1}, {2}, {3}, {4}}, {{0}, {0}, {}, {}}, 2);
  std::vector<int> row0 = {1, 0, 1, 1}, row1 = {1, 1, 1, 1};
  int *iss[] = {row0.data(), row1.data()};
  std::vector<int> list = AllInstances(4);
  double cut = 0, gain = 0;
  MLGetBestCupPoint(s.data(), s.label_lists(), 4, list.data(), 0, &cut, &gain, 2, nullptr,
                    s.counts(), false, iss, false);
  EXPECT_DOUBLE_EQ(cut, 1.5);
  EXPECT_NEAR(gain, 0.75 * H2(1.0 / 3), 1e-12);
}

TEST(MLTreeSplit, RandomThresholdIsTheDrawnValue) {
  MLSet s = MakeMLSet({{1}, {2}, {3}}, {{0}, {1}, {1}}, 2);
  std::vector<int> list = AllInstances(3);
  srandom(3);
  double t = 0, g = 0;
  MLGetBestCutPointPCT(s.data(), s.label_lists(), 3, list.data(), 0, &t, &g, 2, nullptr,
                       s.counts(), true);
  srandom(3);
  const double e = 1 + 2 * ((static_cast<double>(random()) - 1) / 2147483647.0);
  EXPECT_DOUBLE_EQ(t, e);
}

TEST(MLDecisionTree, SeparatesASmallGrid) {
  // 4 x 4 grid: label 0 in the corner x, y < 2, label 1 when x >= 2. (Because
  // both sides of a cut take frequencies over the node's counts, a label held by
  // every instance of a node penalises every cut, so the entropy tree stops where
  // a label is constant; the corner keeps each node's labels separable.)
  std::vector<std::vector<double>> x;
  std::vector<std::vector<int>> y;
  for (int a = 0; a < 4; a++) {
    for (int b = 0; b < 4; b++) {
      x.push_back({static_cast<double>(a), static_cast<double>(b)});
      std::vector<int> l;
      if (a < 2 && b < 2) l.push_back(0);
      if (a >= 2) l.push_back(1);
      y.push_back(l);
    }
  }
  struct Case {
    const char *name;
    bool pct, sparse;
  };
  const Case cases[] = {{"ML-DT", false, false}, {"PCT", true, false}, {"ML-DT sparse", false, true}};
  GlobalParameters params = MakeParameters({{"DT minimum samples to split", "2"}});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    MLSet s = MakeMLSet(x, y, 2, c.sparse);
    MLDTClassifier tree{};
    MLDecisionTreeTrain(&params, s.data(), s.n, s.label_lists(), 2, &tree, nullptr, nullptr, 2,
                        s.index_or_null(), s.counts(), false, c.pct, nullptr, false, false, nullptr);
    int depth = 0;
    const int nodes = MLDTCountNodes(&tree, &depth);
    EXPECT_GE(nodes, 5);  // at least the x and the y split
    EXPECT_LE(nodes, 7);
    EXPECT_EQ(depth, 2);
    for (int i = 0; i < s.n; i++) {
      double scores[2];
      int predicted[2], n_predicted = -1;
      bool a = false, b = false;
      MLDecisionTreeClassify(tree.root, s.rows[i], scores, 2, c.sparse ? s.index[i] : nullptr,
                             predicted, &n_predicted, &a, &b, nullptr);
      ASSERT_EQ(n_predicted, static_cast<int>(y[i].size()));
      for (int k = 0; k < n_predicted; k++) EXPECT_EQ(predicted[k], y[i][k]);
      EXPECT_TRUE(a && b);
    }
    EXPECT_EQ(MLDTreeMemory(&tree, 3, 2), sizeof(MLDTClassifier) + nodes * (sizeof(MLDTNode) + 16));
    FreeMLDecisionTree(&tree);
    EXPECT_EQ(tree.root, nullptr);
  }
}

TEST(MLDecisionTree, SmallNodeIsOneLeafAndHalfIsNotPredicted) {
  // Fewer instances than the default 10: one leaf; label 0 at exactly 0.5 is not predicted.
  MLSet s = MakeMLSet({{1}, {2}, {3}, {4}}, {{0, 1}, {1}, {0, 1}, {}}, 2);
  GlobalParameters params = MakeParameters();
  MLDTClassifier tree{};
  MLDecisionTreeTrain(&params, s.data(), 4, s.label_lists(), 1, &tree, nullptr, nullptr, 2,
                      nullptr, s.counts(), false, false, nullptr, false, false, nullptr);
  int depth = -1;
  EXPECT_EQ(MLDTCountNodes(&tree, &depth), 1);
  EXPECT_EQ(depth, 0);
  double scores[2];
  int predicted[2], n_predicted = 0;
  bool a, b;
  MLDecisionTreeClassify(tree.root, s.rows[0], scores, 2, nullptr, predicted, &n_predicted, &a,
                         &b, nullptr);
  EXPECT_DOUBLE_EQ(scores[0], 0.5);
  EXPECT_DOUBLE_EQ(scores[1], 0.75);
  ASSERT_EQ(n_predicted, 1);
  EXPECT_EQ(predicted[0], 1);
  FreeMLDecisionTree(&tree);
}

TEST(MLDecisionTree, ParallelSplitSearchMatchesOneThread) {
  // PCT with more than 256 instances and 16 tried features searches in parallel.
  MLSet s = MakeNoisySet(300, 20);
  GlobalParameters params = MakeParameters({{"DT maximum depth", "4"}});
  omp_set_num_threads(1);
  const std::string one = TrainAndDescribe(params, &s, true, false, false);
  omp_set_num_threads(2);
  const std::string two = TrainAndDescribe(params, &s, true, false, false);
  EXPECT_EQ(one, two);
  EXPECT_NE(one.find("(f"), std::string::npos);
}

TEST(MLDecisionTree, ColumnIndexGrowsTheSameTreesAsTheRows) {
  // The searches read the column index (presorted per tree, or ranks ordered per
  // node) instead of sorting the rows' values: the trees must be the very same,
  // also where equal values, a NaN, infinities, -0 beside 0, bootstrap repeats, sparse rows,
  // a partial selection or a drawn cut come in. Few distinct values make many
  // equal gains, where the first must still win. On mostly constant columns the
  // index has default ranks and each tree lists per column only the instances
  // off it: the default group then lies below, between or above the listed
  // values (negative values), is NaN, or is a column's whole node. Neighbouring
  // doubles put a midpoint on the upper value, which then moves with the lower.
  for (int variant = 0; variant < 4; variant++) {
    const bool sparse = variant % 2 == 1, listed = variant >= 2;
    unsigned state = 777;
    auto next = [&state]() {
      state = state * 1103515245u + 12345u;
      return static_cast<int>((state >> 8) % 1000);
    };
    const int n = listed ? 90 : 70, f = 6;
    std::vector<std::vector<double>> x(n, std::vector<double>(f));
    std::vector<std::vector<int>> y(n);
    for (int i = 0; i < n; i++) {
      if (listed) {
        const bool off = next() % 4 == 0;  // a quarter off each column's default
        const double coded[] = {-2, -1, 1, 2, 3};
        x[i][0] = next() % 4 == 0 ? coded[next() % 5] : 0.0;  // zeros amid negatives
        x[i][1] = off ? (next() % 3 == 0 ? -0.0 : next() / 1000.0 - 0.5) : 0.0;
        x[i][2] = next() % 4 == 0 ? next() % 4 : NAN;  // mostly NaN
        const double other[] = {0, 5, -1};
        x[i][3] = next() % 4 == 0 ? other[next() % 3] : 3.0;  // mostly 3
        x[i][4] = next() % 5 == 0 ? (next() % 2 == 0 ? NAN : next() % 3 + 1) : 0.0;
        x[i][5] = next() % 2 == 0 ? 0.0 : -0.0;  // one value
        if (x[i][0] > 0 || next() % 6 == 0) y[i].push_back(0);
        if (x[i][3] != 3.0 || x[i][1] < 0) y[i].push_back(1);
        if ((x[i][4] > 1) != (next() % 5 == 0)) y[i].push_back(2);
        continue;
      }
      x[i][0] = next() % 4;                        // four values
      x[i][1] = next() / 1000.0;                   // mostly distinct
      x[i][2] = next() % 2 == 0 ? 0.0 : -0.0;      // one value, two signs
      x[i][3] = i % 9 == 4 ? NAN : next() % 7;     // a few NaN
      if (i % 13 == 6) x[i][3] = i % 2 == 0 ? INFINITY : -INFINITY;  // and both infinities
      x[i][4] = next() % 3 == 0 ? 0.0 : next() % 5;  // zeros, absent when sparse
      x[i][5] = 1.0 + (next() % 4) * DBL_EPSILON;      // neighbouring doubles
      if (x[i][0] >= 2 || next() % 5 == 0) y[i].push_back(0);
      if (x[i][1] > 0.4) y[i].push_back(1);
      if ((x[i][4] > 2) != (next() % 6 == 0) || x[i][5] == 1.0 + 2 * DBL_EPSILON) {
        y[i].push_back(2);
      }
    }
    MLSet s = MakeMLSet(x, y, 3, sparse);
    DTColumns *columns = BuildDTColumns(s.data(), n, f, s.index_or_null(), nullptr);
    ASSERT_NE(columns, nullptr);
    EXPECT_EQ(columns->default_rank != nullptr, listed);
    ASSERT_NE(columns->narrow_rank, nullptr);
    // A bootstrap of the set as a forest draws it, with its origins.
    std::vector<int> origin(n), b_n_labels(n);
    std::vector<double *> b_data(n);
    std::vector<int *> b_labels(n), b_index(n);
    for (int j = 0; j < n; j++) {
      origin[j] = next() % n;
      b_data[j] = s.data()[origin[j]];
      b_labels[j] = s.label_lists()[origin[j]];
      b_n_labels[j] = s.counts()[origin[j]];
      if (sparse) b_index[j] = s.index_or_null()[origin[j]];
    }
    std::vector<int> row0(n, 1), row1(n), row2(n, 1);
    for (int i = 0; i < n; i++) row1[i] = i % 3 != 0;
    int *iss[] = {row0.data(), row1.data(), row2.data()};
    GlobalParameters params = MakeParameters({{"DT minimum samples to split", "3"}});
    struct Case {
      const char *name;
      bool pct, forest, random_cut, bootstrap, partial;
    };
    const Case cases[] = {
        {"entropy", false, false, false, false, false},
        {"variance", true, false, false, false, false},
        {"entropy forest on a bootstrap", false, true, false, true, false},
        {"variance on a bootstrap", true, false, false, true, false},
        {"partial selection", false, false, false, false, true},
        {"drawn entropy cuts", false, true, true, true, false},
        {"drawn variance cuts", true, true, true, true, false},
    };
    for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << (sparse ? " sparse" : " dense")
                                      << (listed ? " listed" : ""));
      double **data = c.bootstrap ? b_data.data() : s.data();
      int **labels = c.bootstrap ? b_labels.data() : s.label_lists();
      int *n_labels = c.bootstrap ? b_n_labels.data() : s.counts();
      int **index = sparse ? (c.bootstrap ? b_index.data() : s.index_or_null()) : nullptr;
      // The rows; the columns (split in 512-bit vectors); the columns with
      // sparse lists keeping no ranks; the columns split entry by entry; split
      // in 256-bit vectors, all columns in one loop and column by column; and
      // with both roads on, the 256-bit one taken first.
      std::string text[7];
      for (int k = 0; k < 7; k++) {
        ml_presort_keeps_listed_ranks = k == 2 ? 0 : 1;
        ml_presort_splits_in_vectors = k == 3 || k == 4 || k == 5 ? 0 : 1;
        ml_presort_splits_in_avx2 = k == 3 ? 0 : 1;
        ml_presort_splits_columns_at_once = k == 5 ? 0 : 1;
        ml_presort_splits_take_avx2_first = k == 6 ? 1 : 0;
        srandom(21);
        MLDTClassifier tree{};
        MLDecisionTreeTrainOnColumns(&params, data, n, labels, f, &tree, nullptr, nullptr, 3,
                                     index, n_labels, c.forest, c.pct,
                                     c.partial ? iss : nullptr, c.random_cut, false, nullptr,
                                     k == 0 ? nullptr : columns,
                                     c.bootstrap ? origin.data() : nullptr);
        Describe(tree.root, 3, &text[k]);
        FreeMLDecisionTree(&tree);
      }
      ml_presort_keeps_listed_ranks = 1;
      ml_presort_splits_in_vectors = 1;
      ml_presort_splits_in_avx2 = 1;
      ml_presort_splits_columns_at_once = 1;
      ml_presort_splits_take_avx2_first = 1;
      EXPECT_EQ(text[0], text[1]);
      EXPECT_EQ(text[0], text[2]);
      EXPECT_EQ(text[0], text[3]);
      EXPECT_EQ(text[0], text[4]);
      EXPECT_EQ(text[0], text[5]);
      EXPECT_EQ(text[0], text[6]);
      EXPECT_NE(text[0].find("(f"), std::string::npos);
    }
    FreeDTColumns(columns);
  }
}

TEST(MLDecisionTree, CrazyAndForestTreesRepeatWithTheSameSeed) {
  // With the same seed, and by both roads of a split without a column index.
  MLSet s = MakeNoisySet(60, 5);
  GlobalParameters params = MakeParameters({{"CrazyMLDT random pairs attempts", "2"}});
  omp_set_num_threads(1);
  struct Case {
    const char *name;
    bool crazy, forest;
  };
  const Case cases[] = {{"crazy", true, false}, {"forest", false, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    srandom(11);
    const std::string first = TrainAndDescribe(params, &s, false, c.crazy, c.forest);
    srandom(11);
    const std::string second = TrainAndDescribe(params, &s, false, c.crazy, c.forest);
    EXPECT_EQ(first, second);
    EXPECT_NE(first.find("(f"), std::string::npos);
    // A split that asks the view without columns for each row's value first.
    ml_split_reads_rows_alone = 0;
    srandom(11);
    const std::string asked = TrainAndDescribe(params, &s, false, c.crazy, c.forest);
    ml_split_reads_rows_alone = 1;
    EXPECT_EQ(first, asked);
  }
}

TEST(MLDecisionTree, Refusals) {
  MLSet s = MakeMLSet({{1}, {2}}, {{0}, {1}}, 2);
  std::vector<int> row = {1, 1};
  int *iss[] = {row.data(), row.data()};
  const int S[] = {1, 1};
  struct Case {
    const char *name;
    const char *key, *value;
    bool selection, partial, pct;
    int status;
    const char *output;
  };
  const Case cases[] = {
      {"selection with partial selection", "Show progress", "0", true, true, false, 6,
       "Invalid arguments: Selection and partial selection are incompatible\n"},
      {"partial selection for PCT", "Show progress", "0", false, true, true, 1,
       "Not yet implemented: Partial instance selection for PCT\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    GlobalParameters params = MakeParameters({{c.key, c.value}});
    ChildResult r = RunInChild([&] {
      MLDTClassifier tree{};
      MLDecisionTreeTrain(&params, s.data(), 2, s.label_lists(), 1, &tree,
                          c.selection ? S : nullptr, nullptr, 2, nullptr, s.counts(), false,
                          c.pct, c.partial ? iss : nullptr, false, false, nullptr);
    });
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.output, c.output);
  }
}

// "ML-DT adaptive threshold": the threshold function is fitted over the trained
// instances, and a label is predicted when its leaf frequency exceeds the
// threshold w[L] + sum w[l] s[l], clamped to [0.0001, 0.9999].
TEST(MLDecisionTree, AdaptiveThresholdFitsAndClampsTheThreshold) {
  MLSet s = MakeNoisySet(30, 4);
  GlobalParameters params =
      MakeParameters({{"ML-DT adaptive threshold", "true"}, {"DT minimum samples to split", "6"}});
  MLDTClassifier tree{};
  MLDecisionTreeTrain(&params, s.data(), s.n, s.label_lists(), s.features, &tree, nullptr, nullptr,
                      s.L, nullptr, s.counts(), false, false, nullptr, false, false, nullptr);
  ASSERT_NE(tree.w, nullptr);
  for (int i = 0; i < s.n; i++) {
    double scores[3];
    int predicted[3], n_predicted = -1;
    bool a, b;
    MLDecisionTreeClassify(tree.root, s.rows[i], scores, 3, nullptr, predicted, &n_predicted, &a,
                           &b, tree.w);
    double t = tree.w[3];
    for (int l = 0; l < 3; l++) t += tree.w[l] * scores[l];
    t = std::min(0.9999, std::max(0.0001, t));
    std::vector<int> expected;
    for (int l = 0; l < 3; l++)
      if (scores[l] > t) expected.push_back(l);
    EXPECT_EQ(std::vector<int>(predicted, predicted + n_predicted), expected);
  }
  FreeMLDecisionTree(&tree);
  EXPECT_EQ(tree.w, nullptr);
}

namespace {

// Pre-order text of every tree of a forest and its threshold.
std::string DescribeForest(const MLRandomForestClassifier &forest, int L) {
  std::string text;
  for (int t = 0; t < forest.n_trees; t++) {
    Describe(forest.trees[t].root, L, &text);
    text += "|";
  }
  char buf[32];
  snprintf(buf, sizeof buf, "%.17g", forest.threshold);
  return text + buf;
}

}  // namespace

TEST(MLRandomForest, VoteThresholdIsInclusiveAndScoresAreNormalised) {
  // Two single-leaf trees: label 0 predicted by one tree (1 vote >= 2 x 0.5),
  // label 1 by none; real votes sum 0.9 + 0.2 = 1.1 >= 1 for label 0.
  double p0[] = {0.9, 0.3}, p1[] = {0.2, 0.4};
  MLDTNode leaves[2] = {{1, 0, -1, 0.0, 0.0, p0, nullptr, nullptr},
                        {1, 0, -1, 0.0, 0.0, p1, nullptr, nullptr}};
  MLDTClassifier trees[2] = {{nullptr, &leaves[0]}, {nullptr, &leaves[1]}};
  double ones[] = {1.0, 1.0};
  MLRandomForestClassifier forest{2, trees, 0.5, ones};
  const double x[] = {0.0};
  struct Case {
    const char *name;
    bool real_votes;
    double threshold;
    std::vector<int> expected;
  };
  const Case cases[] = {{"votes", false, 0.5, {0}},
                        {"real votes", true, 0.5, {0}},
                        {"real votes low", true, 0.35, {0, 1}},
                        {"shifted below zero", false, -0.1, {0, 1}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    forest.threshold = c.threshold;
    double scores[2];
    int predicted[2], n_predicted = -1;
    bool a = false, b = false;
    MLRandomForestClassify(&forest, x, scores, 2, nullptr, predicted, &n_predicted, &a, &b,
                           c.real_votes);
    ASSERT_EQ(n_predicted, static_cast<int>(c.expected.size()));
    for (int k = 0; k < n_predicted; k++) EXPECT_EQ(predicted[k], c.expected[k]);
    EXPECT_DOUBLE_EQ(scores[0], 1.1 / 1.8);
    EXPECT_DOUBLE_EQ(scores[1], 0.7 / 1.8);
  }
}

TEST(MLRandomForest, SameSeedAndOneThreadRepeatAndFitTheTrainingSet) {
  MLSet s = MakeNoisySet(80, 6);
  GlobalParameters params = MakeParameters({{"Random forest trees", "7"}});
  omp_set_num_threads(1);
  const int methods[] = {ML_ML_RF, ML_E_PCT, ML_RF_PCT, ML_E_DT, ML_EXTRA_PCT, ML_EXTRA_MLDT};
  for (int method : methods) {
    SCOPED_TRACE(ml_method[method]);
    std::string runs[2];
    for (std::string &run : runs) {
      srandom(5);
      MLRandomForestClassifier forest{};
      MLRandomForestTrainForMethod(&params, method, s.data(), s.n, s.label_lists(), s.features,
                                   &forest, nullptr, nullptr, s.L, nullptr, s.counts(), nullptr);
      EXPECT_EQ(forest.n_trees, 7);
      EXPECT_GE(MLRFCountNodes(&forest), 7);
      run = DescribeForest(forest, s.L);
      FreeMLRandomForest(&forest);
    }
    EXPECT_EQ(runs[0], runs[1]);
  }
}

TEST(MLRandomForest, RowsThroughTheTreesClassifyAsRowByRow) {
  // A set classified a block of rows at a time through one tree after the
  // other gets the very scores and labels of the row-by-row road: random and
  // crazy forests, with the vote or the real-vote threshold, with adapted
  // tree thresholds, over blocks the last of which is partial.
  MLSet s = MakeNoisySet(150, 6);
  struct Case {
    const char *name;
    int method;
    const char *real_votes, *adaptive;
  };
  const Case cases[] = {{"ML-RF", ML_ML_RF, "false", "false"},
                        {"ML-RF real votes, adapted", ML_ML_RF, "true", "true"},
                        {"E-PCT", ML_E_PCT, "false", "false"},
                        {"CRAZYMLRF", ML_CRAZYMLRF, "false", "false"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    GlobalParameters params = MakeParameters({{"Random forest trees", "7"},
                                              {"ML-RF real votes", c.real_votes},
                                              {"ML-DT adaptive threshold", c.adaptive},
                                              {"ML ensemble set threshold by resubstitution",
                                               "false"}});
    srandom(3);
    MLClassifier model{};
    if (c.method == ML_CRAZYMLRF) {
      MLCrazyForestTrain(&params, s.data(), s.n, s.label_lists(), s.features, &model.mlrf,
                         nullptr, nullptr, s.L, nullptr, s.counts(), false, nullptr);
    } else {
      MLRandomForestTrainForMethod(&params, c.method, s.data(), s.n, s.label_lists(), s.features,
                                   &model.mlrf, nullptr, nullptr, s.L, nullptr, s.counts(),
                                   nullptr);
    }
    std::vector<double> scores[2];
    std::vector<int> predicted[2];
    for (int k = 0; k < 2; k++) {
      ml_forest_classifies_rows_by_trees = k;
      int **p = nullptr;
      double **f = nullptr;
      AllocateIntegerMatrix(&p, s.n, s.L);
      AllocateScalarMatrix(&f, s.n, s.L);
      std::vector<int> n_p(s.n);
      bool classification = false, ranking = false;
      ClassifyDataset(&params, c.method, s.data(), p, f, &classification, &ranking, s.data(), s.n,
                      s.label_lists(), s.counts(), s.L, n_p.data(), s.features, nullptr,
                      nullptr, s.n, nullptr, nullptr, nullptr, &model, nullptr, nullptr);
      EXPECT_TRUE(classification && ranking);
      for (int i = 0; i < s.n; i++) {
        scores[k].insert(scores[k].end(), f[i], f[i] + s.L);
        predicted[k].push_back(-1);
        predicted[k].insert(predicted[k].end(), p[i], p[i] + n_p[i]);
      }
      FreeIntegerMatrix(&p, s.n);
      FreeScalarMatrix(&f, s.n);
    }
    ml_forest_classifies_rows_by_trees = 1;
    EXPECT_EQ(predicted[0], predicted[1]);
    ASSERT_EQ(scores[0].size(), scores[1].size());
    EXPECT_EQ(0, std::memcmp(scores[0].data(), scores[1].data(),
                             sizeof(double) * scores[0].size()));
    EXPECT_GT(predicted[1].size(), static_cast<size_t>(s.n));
    FreeMLRandomForest(&model.mlrf);
  }
}

TEST(MLRandomForest, SelectionWithPartialSelectionIsRefused) {
  MLSet s = MakeMLSet({{1}, {2}}, {{0}, {1}}, 2);
  std::vector<int> row = {1, 1};
  int *iss[] = {row.data(), row.data()};
  const int S[] = {1, 1};
  GlobalParameters params = MakeParameters({{"Random forest trees", "2"}});
  ChildResult r = RunInChild([&] {
    MLRandomForestClassifier forest{};
    MLRandomForestTrain(&params, s.data(), 2, s.label_lists(), 1, &forest, S, nullptr, 2, nullptr,
                        s.counts(), false, false, iss, false);
  });
  EXPECT_EQ(r.status, 6);
  EXPECT_EQ(r.output,
            "Invalid arguments: Partial and standard instance selection are incompatible\n");
}

TEST(OptionTree, EqualFeaturesBecomeOptions) {
  // Three copies of one feature separate {0},{0} from {1},{1} with equal gains:
  // ratio 1 >= 1 - 0.1, so the root holds min(O, 3 - 1, 2) = 2 options, each a
  // split with two pure leaves: 1 + 2 x 3 = 7 nodes. With O = 0 or below level l
  // = -1 there is one ordinary split: 3 nodes. Either way the first instance's
  // normalised scores are (1, 0) and it gets label 0 alone.
  MLSet s = MakeMLSet({{1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}}, {{0}, {0}, {1}, {1}}, 2);
  struct Case {
    const char *name, *o, *l;
    int nodes;
  };
  const Case cases[] = {{"options", "10", "2", 7}, {"O = 0", "0", "2", 3}, {"level", "10", "-1", 3}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    GlobalParameters params = MakeParameters(
        {{"DT minimum samples to split", "2"}, {"Option PCT O", c.o}, {"Option PCT l", c.l}});
    OptionMLDTNode *root = nullptr;
    OptionMLDecisionTreeTrain(&params, s.data(), s.n, s.label_lists(), 3, &root, nullptr, nullptr,
                              2, nullptr, s.counts(), false, true);
    EXPECT_EQ(OptionMLDTCountNodes(root), c.nodes);
    for (int i = 0; i < s.n; i++) {
      double scores[2] = {0, 0};
      int predicted[2], n_predicted = -1;
      bool a = false, b = false;
      OptionMLDecisionTreeClassify(root, s.rows[i], scores, 2, nullptr, predicted, &n_predicted,
                                   &a, &b);
      ASSERT_EQ(n_predicted, 1);
      EXPECT_EQ(predicted[0], s.label_rows[i][0]);
      EXPECT_DOUBLE_EQ(scores[0] + scores[1], 1.0);
    }
    FreeOptionMLDecisionTree(&root);
    EXPECT_EQ(root, nullptr);
  }
}

// Pre-order text of an option tree: every option and split with its depth,
// every leaf's frequencies.
void DescribeOptions(const OptionMLDTNode *node, int L, std::string *out) {
  char buf[96];
  snprintf(buf, sizeof buf, "<d%d o%d f%d<=%.17g:%.17g ", node->depth, node->n_options,
           node->feature, node->cut, node->gain);
  *out += buf;
  for (int l = 0; l < L && node->n_options == 0; l++) {
    snprintf(buf, sizeof buf, "%.17g,", node->probabilities[l]);
    *out += buf;
  }
  for (int o = 0; o < node->n_options; o++) DescribeOptions(&node->options[o], L, out);
  if (node->left != nullptr) DescribeOptions(node->left, L, out);
  if (node->right != nullptr) DescribeOptions(node->right, L, out);
  *out += ">";
}

TEST(OptionTree, ColumnsAndOrdinarySubtreesGrowTheSameTrees) {
  // Few distinct values give equal and near gains, hence options at every
  // option level; a NaN, -0 beside 0 and zeros left out of sparse rows come in.
  // Below the option levels the subtrees grow as an ordinary tree's, each on
  // its own presort of few instances.
  ThousandthsSequence next{4242};
  const int n = 160, f = 7;
  std::vector<std::vector<double>> x(n, std::vector<double>(f));
  std::vector<std::vector<int>> y(n);
  for (int i = 0; i < n; i++) {
    for (int j = 0; j < f; j++) x[i][j] = static_cast<int>(next() * (j + 3));
    x[i][5] = i % 11 == 3 ? NAN : next() < 0.5 ? 0.0 : -0.0;
    x[i][6] = next() < 0.6 ? 0.0 : next();
    if (x[i][0] + 0.3 * x[i][1] + 2 * next() > 2.5) y[i].push_back(0);
    if (x[i][2] > 1 || next() < 0.2) y[i].push_back(1);
    if (x[i][3] + x[i][6] * 4 > 3 || (x[i][4] > 3 && next() < 0.7)) y[i].push_back(2);
  }
  struct Case {
    const char *name, *level;
    bool sparse, pct, forest;
  };
  const Case cases[] = {
      {"variance", "1", false, true, false},
      {"variance, root options", "0", false, true, false},
      {"variance sparse", "1", true, true, false},
      {"entropy", "1", false, false, false},
      {"entropy sparse forest", "1", true, false, true},
      {"variance forest", "1", false, true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    MLSet s = MakeMLSet(x, y, 3, c.sparse);
    GlobalParameters params =
        MakeParameters({{"DT minimum samples to split", "3"}, {"Option PCT epsilon", "0.7"},
                        {"Option PCT O", "3"}, {"Option PCT l", c.level},
                        {"Random forest percentage of features", "0.9"}});
    // Rows sorted at every node; columns with subtrees' presorts counted into
    // place; columns with a small subtree's presort sorted by keys; columns
    // with one presort of the whole tree, the option levels searched feature
    // by feature, then all of a node's features in one call.
    std::string text[5];
    for (int road = 0; road < 5; road++) {
      ml_option_tree_grows_on_columns = road > 0 ? 1 : 0;
      ml_presort_sorts_few_instances = road > 1 ? 1 : 0;
      ml_option_tree_shares_one_presort = road > 2 ? 1 : 0;
      ml_option_levels_search_at_once = road > 3 ? 1 : 0;
      srandom(5);
      OptionMLDTNode *root = nullptr;
      OptionMLDecisionTreeTrain(&params, s.data(), n, s.label_lists(), f, &root, nullptr, nullptr,
                                3, s.index_or_null(), s.counts(), c.forest, c.pct);
      DescribeOptions(root, 3, &text[road]);
      // Every row classified by the loops and by the calls at every node.
      for (int i = 0; road == 4 && i < n; i++) {
        double scores[2][3];
        int predicted[2][3], n_predicted[2];
        bool a = false, b = false;
        for (int k = 0; k < 2; k++) {
          ml_option_tree_classifies_in_loops = k;
          OptionMLDecisionTreeClassify(root, s.rows[i], scores[k], 3,
                                       c.sparse ? s.index[i] : nullptr, predicted[k],
                                       &n_predicted[k], &a, &b);
        }
        EXPECT_EQ(0, std::memcmp(scores[0], scores[1], sizeof scores[0])) << "row " << i;
        ASSERT_EQ(n_predicted[0], n_predicted[1]);
        EXPECT_TRUE(std::equal(predicted[0], predicted[0] + n_predicted[0], predicted[1]));
      }
      FreeOptionMLDecisionTree(&root);
    }
    ml_option_tree_grows_on_columns = 1;
    EXPECT_EQ(text[0], text[1]);
    EXPECT_EQ(text[0], text[2]);
    EXPECT_EQ(text[0], text[3]);
    EXPECT_EQ(text[0], text[4]);
    // Some node holds options, two or more on the plain trees.
    const bool two = text[0].find(" o2") != std::string::npos ||
                     text[0].find(" o3") != std::string::npos;
    EXPECT_TRUE(two || (c.forest && text[0].find(" o1") != std::string::npos));
    EXPECT_GT(std::count(text[0].begin(), text[0].end(), '<'), 40);
  }
}

TEST(MLCrazyForest, IndexOfMinimumValueKeepsTheFirst) {
  struct Case {
    std::vector<double> v;
    int expected;
  };
  const Case cases[] = {{{3}, 0}, {{2, 1, 1}, 1}, {{1, 2, 1}, 0}, {{5, 4, 3}, 2}};
  for (const Case &c : cases) {
    EXPECT_EQ(IndexOfMinimumValue(c.v.data(), static_cast<int>(c.v.size())), c.expected);
  }
}

TEST(MLCrazyForest, SameSeedAndOneThreadRepeat) {
  MLSet s = MakeNoisySet(40, 5);
  omp_set_num_threads(1);
  struct Case {
    const char *name;
    bool edt;
    const char *ratio, *k, *no_bagging;
    int kept;
  };
  // Ratio 0.3 of 10 trees keeps (int)(10 x 0.7) = 7 and makes 3 replacement attempts.
  const Case cases[] = {{"CRAZYMLRF", false, "0", "0", "false", 10},
                        {"CRAZYEDT replacement", true, "0.3", "0", "false", 7},
                        {"CRAZYMLRF neighbours", false, "0", "3", "false", 10},
                        {"CRAZYEDT neighbours no bagging", true, "0", "2", "true", 10}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    GlobalParameters params =
        MakeParameters({{"Random forest trees", "10"},
                        {"CrazyForest remove worst trees ratio", c.ratio},
                        {"CrazyMLDT k", c.k},
                        {"CrazyMLDT with no bagging", c.no_bagging},
                        {"DT minimum samples to split", "4"},
                        {"CV folds", "0"}});
    std::string runs[2];
    for (std::string &run : runs) {
      srandom(9);
      MLRandomForestClassifier forest{};
      MLCrazyForestTrain(&params, s.data(), s.n, s.label_lists(), s.features, &forest, nullptr,
                         nullptr, s.L, nullptr, s.counts(), c.edt, nullptr);
      EXPECT_EQ(forest.n_trees, c.kept);
      run = DescribeForest(forest, s.L);
      FreeMLRandomForest(&forest);
    }
    EXPECT_EQ(runs[0], runs[1]);
    EXPECT_NE(runs[0].find("(f"), std::string::npos);
  }
}

TEST(MLCrazyForest, AdaptiveThresholdUsesTrainingFrequencies) {
  // Label 2 never occurs: factor 0, so every instance is given it.
  MLSet s = MakeMLSet({{1}, {2}, {3}, {4}}, {{0}, {0, 1}, {0}, {}}, 3);
  GlobalParameters params = MakeParameters({{"Random forest trees", "3"},
                                            {"CrazyMLDT adaptive threshold", "true"},
                                            {"ML ensemble set threshold by resubstitution", "false"}});
  omp_set_num_threads(1);
  srandom(1);
  MLRandomForestClassifier forest{};
  MLCrazyForestTrain(&params, s.data(), s.n, s.label_lists(), 1, &forest, nullptr, nullptr, 3,
                     nullptr, s.counts(), false, nullptr);
  EXPECT_DOUBLE_EQ(forest.global_freqs[0], 0.75);
  EXPECT_DOUBLE_EQ(forest.global_freqs[1], 0.25);
  EXPECT_DOUBLE_EQ(forest.global_freqs[2], 0.0);
  double scores[3];
  int predicted[3], n_predicted = 0;
  bool a, b;
  MLRandomForestClassify(&forest, s.rows[3], scores, 3, nullptr, predicted, &n_predicted, &a, &b,
                         false);
  ASSERT_GE(n_predicted, 1);
  EXPECT_EQ(predicted[n_predicted - 1], 2);
  FreeMLRandomForest(&forest);
}

TEST(MLCrazyForest, Refusals) {
  MLSet s = MakeMLSet({{1}, {2}}, {{0}, {1}}, 2);
  std::vector<int> row = {1, 1};
  int *iss[] = {row.data(), row.data()};
  const int S[] = {1, 1};
  struct Case {
    const char *name, *prune;
    bool selection;
    int status;
    const char *output;
  };
  const Case cases[] = {
      {"selection with partial selection", "false", true, 6,
       "Invalid arguments: Partial and standard instance selection are incompatible\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    GlobalParameters params =
        MakeParameters({{"Random forest trees", "2"}, {"CrazyForest prune trees", c.prune}});
    ChildResult r = RunInChild([&] {
      MLRandomForestClassifier forest{};
      MLCrazyForestTrain(&params, s.data(), 2, s.label_lists(), 1, &forest,
                         c.selection ? S : nullptr, nullptr, 2, nullptr, s.counts(), false,
                         c.selection ? iss : nullptr);
    });
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.output, c.output);
  }
}

TEST(MLTreeSplit, FailedBlockOfTheIncrementalSearchEndsWithItsName) {
  // The incremental search names its block and ends with status 4 instead of aborting.
  MLSet s = MakeMLSet({{1}, {2}}, {{0}, {1}}, 2);
  std::vector<int> list = AllInstances(2);
  ChildResult r = RunInChild([&] {
    SetAllocationFailureCountdown(0);
    double t = 0, g = 0;
    MLGetBestCutPointPCT(s.data(), s.label_lists(), 2, list.data(), 0, &t, &g, 2, nullptr,
                         s.counts(), false);
  });
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.output, "Memory error: MLGetBestCutPointPCT: items\n");
}

TEST(MLCrazyForest, AddingThenSubtractingATreeLeavesZeroSums) {
  MLSet s = MakeNoisySet(30, 4);
  GlobalParameters params = MakeParameters({{"DT minimum samples to split", "4"}});
  srandom(2);
  MLDTClassifier tree{};
  MLDecisionTreeTrain(&params, s.data(), s.n, s.label_lists(), s.features, &tree, nullptr, nullptr,
                      s.L, nullptr, s.counts(), false, false, nullptr, false, true, nullptr);
  std::vector<std::vector<double>> fv(s.n, std::vector<double>(3, 0.0));
  std::vector<std::vector<int>> hv(s.n, std::vector<int>(3, 0));
  std::vector<double *> f;
  std::vector<int *> h;
  for (int i = 0; i < s.n; i++) {
    f.push_back(fv[i].data());
    h.push_back(hv[i].data());
  }
  AddTreeToOutputs(&tree, s.data(), s.n, 3, nullptr, f.data(), h.data());
  AddTreeToOutputs(&tree, s.data(), s.n, 3, nullptr, f.data(), h.data());
  SubstractTreeFromOutputs(&tree, s.data(), s.n, 3, nullptr, f.data(), h.data());
  SubstractTreeFromOutputs(&tree, s.data(), s.n, 3, nullptr, f.data(), h.data());
  for (int i = 0; i < s.n; i++) {
    for (int l = 0; l < 3; l++) {
      EXPECT_DOUBLE_EQ(fv[i][l], 0.0);
      EXPECT_EQ(hv[i][l], 0);
    }
  }
  FreeMLDecisionTree(&tree);
}

// The pruning score of given outputs: two instances, labels {0} and {0, 1};
// predictions {0} and {0}, scores (0.8, 0.1) and (0.6, 0.3). Subset accuracy 1/2;
// Hamming loss 1/4; the predicted-count term 1 - (0 + 1/2) / 2 = 3/4.
// - Sum: 2 x 0.5 + 1 x 0.75 + 0.5 x 0.75 = 2.125 (the Hamming term is 1 - loss).
// - G-mean: 0.5^2 x 0.75^1 x (0.5 x 0.75), raised to 2 + 1 + 0.5 = 3.5.
TEST(MLCrazyForest, PruningScoreOfGivenOutputs) {
  int a0[] = {0}, a1[] = {0, 1};
  int *labels[] = {a0, a1};
  int n_labels[] = {1, 2};
  int p0[] = {0, 0}, p1[] = {0, 0};
  int *predicted[] = {p0, p1};
  int n_predicted[] = {1, 1};
  double f0[] = {0.8, 0.1}, f1[] = {0.6, 0.3};
  double *f[] = {f0, f1};
  for (bool g_mean : {false, true}) {
    SCOPED_TRACE(g_mean ? "G-mean" : "sum");
    GlobalParameters params =
        MakeParameters({{"Evaluation weight EB subset accuracy", "2"},
                        {"Evaluation weight EB Hamming loss", "1"},
                        {"Evaluation weight number of predicted labels", "0.5"},
                        {"Combine metrics using G-mean", g_mean ? "true" : "false"}});
    const double expected =
        g_mean ? std::pow(0.25 * 0.75 * 0.375, 3.5) : 2 * 0.5 + 0.75 + 0.5 * 0.75;
    EXPECT_NEAR(EvaluateClassifierPerformanceWithFandH(&params, 2, labels, n_labels, 2, f,
                                                       predicted, n_predicted),
                expected, 1e-12);
  }
}

// Removing the k worst trees: three single-leaf trees predicting {0}, {} and
// {0, 1} on instances all labelled {0}: Hamming losses 0, 1/2 and 1/2. k = 2
// keeps the perfect one.
TEST(MLRandomForest, RemovekWorstMembersKeepsTheBest) {
  MLSet s = MakeMLSet({{1}, {2}, {3}, {4}}, {{0}, {0}, {0}, {0}}, 2);
  GlobalParameters params =
      MakeParameters({{"Evaluation weight EB Hamming loss", "1"}, {"CV folds", "0"}});
  FILE *out = tmpfile();
  params.output_file = out;
  const double leaf_scores[3][2] = {{0.9, 0.1}, {0.2, 0.1}, {0.9, 0.8}};
  MLRandomForestClassifier forest{};
  forest.n_trees = 3;
  ALLOCATE(forest.trees, 3);
  ALLOCATE(forest.global_freqs, 2);
  for (int t = 0; t < 3; t++) {
    forest.trees[t].w = nullptr;
    ALLOCATE(forest.trees[t].root, 1);
    *forest.trees[t].root = MLDTNode{1, 0, -1, 0.0, 0.0, nullptr, nullptr, nullptr};
    ALLOCATE(forest.trees[t].root->probabilities, 2);
    for (int l = 0; l < 2; l++) forest.trees[t].root->probabilities[l] = leaf_scores[t][l];
  }
  omp_set_num_threads(1);
  RemovekWorstMLMembers(&params, &forest, s.data(), 1, 2, nullptr, nullptr, s.label_lists(), s.n, 2,
                        s.counts());
  ASSERT_EQ(forest.n_trees, 1);
  EXPECT_EQ(forest.trees[0].root->probabilities[0], 0.9);
  EXPECT_EQ(forest.trees[0].root->probabilities[1], 0.1);
  rewind(out);
  char line[80] = "";
  ASSERT_NE(fgets(line, sizeof line, out), nullptr);
  EXPECT_STREQ(line, "Effective ensemble size after pruning: 1\n");
  fclose(out);
  FreeMLRandomForest(&forest);
}

// With every evaluation weight at 0 each removal scores alike, and pruning without
// improvement once removed every tree: the empty forest predicted every label.
TEST(MLCrazyForest, PruningWithoutEvaluationWeightsKeepsEveryTree) {
  MLSet s = MakeNoisySet(40, 5);
  GlobalParameters params = MakeParameters({{"Random forest trees", "4"},
                                            {"CrazyForest prune trees", "true"},
                                            {"CV folds", "0"},
                                            {"DT minimum samples to split", "4"}});
  ChildResult r = RunInChild([&] {
    srandom(4);
    MLRandomForestClassifier forest{};
    MLCrazyForestTrain(&params, s.data(), s.n, s.label_lists(), s.features, &forest, nullptr,
                       nullptr, s.L, nullptr, s.counts(), false, nullptr);
    printf("trees: %d\n", forest.n_trees);
    FreeMLRandomForest(&forest);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.output.find("WARNING: Every evaluation weight is 0: the pruning of the forest has "
                          "nothing to optimise and keeps every tree\n"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("trees: 4\n"), std::string::npos) << r.output;
}

TEST(MLCrazyForest, PruningRepeatsAndNeverGrowsTheForest) {
  MLSet s = MakeNoisySet(40, 5);
  GlobalParameters params = MakeParameters({{"Random forest trees", "8"},
                                            {"CrazyForest prune trees", "true"},
                                            {"Evaluation weight EB Hamming loss", "1"},
                                            {"CV folds", "0"},
                                            {"DT minimum samples to split", "4"}});
  omp_set_num_threads(1);
  std::string runs[2];
  for (std::string &run : runs) {
    srandom(4);
    MLRandomForestClassifier forest{};
    MLCrazyForestTrain(&params, s.data(), s.n, s.label_lists(), s.features, &forest, nullptr,
                       nullptr, s.L, nullptr, s.counts(), false, nullptr);
    EXPECT_LE(forest.n_trees, 8);
    EXPECT_GE(forest.n_trees, 1);
    run = DescribeForest(forest, s.L);
    FreeMLRandomForest(&forest);
  }
  EXPECT_EQ(runs[0], runs[1]);
}

TEST(MLDecisionTree, EntropyWalkRoadsGrowTheSameTrees) {
  // The entropy walk over a tree's presorted columns skips forming the cuts it
  // passes over where the index says every midpoint lies inside, forms only the
  // winner's, and moves an instance of up to four rows by tables of
  // differences; both walks (entropy and, with pct, variance) read the index's
  // 16-bit ranks and a one-label instance's label from its record, the
  // variance search the ends' ranks, a node forms only the winning feature's
  // cut and a split tells its rows' sides by their ranks, the presort keeps
  // its ranks in order, the variance walk moves label lanes and scores only
  // the cuts near the largest products, a node whose rows hold one label set
  // is not searched, and the entropy walk forms its right counts from the
  // node's, and holds its left counts in a word's lanes, and the variance
  // walk moves twelve labels by wide lanes and forms eight cuts at a time in
  // vector registers, a node's variance searches share its set-up and list
  // their near cuts ascending, by products in floats, counting the rows of
  // a tree of one row an instance, walking every column up, leaving
  // columns that cannot beat the best before them unscored, taking the
  // 256-bit walk before the 512-bit one where both are on, and a
  // split keeps only the entries of a child that may split: each road
  // against the old one, on a set with mostly
  // distinct values, on one with few values, neighbouring
  // doubles (a column without cuts_inside), NaNs and a bootstrap whose
  // repeats reach weights beyond the tables, and on one of twelve labels
  // whose counts fit a word's lanes only below the root.
  struct Road {
    const char *name;
    int *on;
    bool pct;
    int *held_off = nullptr;  // a switch held at 0 for the road, or NULL
  };
  const Road roads[] = {{"cuts inside", &ml_walk_reads_cuts_inside, false},
                        {"steps", &ml_walk_moves_by_steps, false},
                        {"winning cut only", &ml_walk_forms_winning_cut_only, false},
                        {"narrow ranks", &ml_walks_read_narrow_ranks, false},
                        {"narrow ranks, variance", &ml_walks_read_narrow_ranks, true},
                        {"first label kept", &ml_walks_read_kept_first_label, false},
                        {"first label kept, variance", &ml_walks_read_kept_first_label, true},
                        {"end ranks, variance", &ml_pct_walk_reads_end_ranks, true},
                        {"winner's cut only", &ml_node_forms_winning_cut_only, false},
                        {"winner's cut only, variance", &ml_node_forms_winning_cut_only, true},
                        {"sides by ranks", &ml_split_compares_ranks, false},
                        {"sides by ranks, variance", &ml_split_compares_ranks, true},
                        {"far scores skipped, variance", &ml_pct_walk_skips_far_scores, true},
                        {"far scores skipped, labels one by one", &ml_pct_walk_skips_far_scores,
                         true, &ml_pct_walk_moves_label_lanes},
                        {"kept ranks", &ml_presort_keeps_ranks, false},
                        {"kept ranks, variance", &ml_presort_keeps_ranks, true},
                        {"label lanes, variance", &ml_pct_walk_moves_label_lanes, true},
                        {"uniform nodes skipped", &ml_uniform_nodes_skip_search, false},
                        {"uniform nodes skipped, variance", &ml_uniform_nodes_skip_search, true},
                        {"right counts formed", &ml_entropy_walk_forms_right_counts, false},
                        {"counts in a word", &ml_entropy_walk_counts_in_words, false},
                        {"wide label lanes, variance", &ml_pct_walk_moves_wide_label_lanes, true},
                        {"label lanes in vectors, variance", &ml_pct_walk_scores_in_vectors, true,
                         &ml_pct_walk_takes_avx2_first},
                        {"label lanes in 256-bit vectors, variance", &ml_pct_walk_scores_in_avx2,
                         true, &ml_pct_walk_scores_in_vectors},
                        {"wide label lanes in 256-bit vectors, variance",
                         &ml_pct_walk_scores_wide_in_avx2, true},
                        {"a node's columns at once, variance",
                         &ml_pct_node_searches_columns_at_once, true,
                         &ml_pct_walk_scores_in_vectors},
                        {"near cuts listed ascending, variance",
                         &ml_pct_walk_lists_near_cuts_ascending, true,
                         &ml_pct_walk_scores_in_vectors},
                        {"a node's cuts listed by floats, variance",
                         &ml_pct_node_lists_cuts_by_floats, true, &ml_pct_walk_scores_in_vectors},
                        {"a node's unit rows counted, variance", &ml_pct_node_counts_unit_rows,
                         true, &ml_pct_walk_scores_in_vectors},
                        {"a node's columns walked up, variance", &ml_pct_node_walks_up_only, true,
                         &ml_pct_walk_scores_in_vectors},
                        {"a node's losing columns skipped, variance",
                         &ml_pct_node_skips_losing_columns, true, &ml_pct_walk_scores_in_vectors},
                        {"256-bit walk first, variance", &ml_pct_walk_takes_avx2_first, true},
                        {"one side split", &ml_presort_splits_one_side, false},
                        {"one side split, variance", &ml_presort_splits_one_side, true}};
  for (int fixture = 0; fixture < 3; fixture++) {
    const int n = 240, f = 6;
    MLSet s = fixture < 2 ? MakeNoisySet(n, f) : MakeManyLabelSet(n, f);
    if (fixture == 1) {
      // Neighbouring doubles tell label 2 apart: the midpoint between the
      // middle two is the upper one.
      for (int i = 0; i < n; i++) {
        s.data()[i][1] = std::floor(s.data()[i][1] * 4);
        const int *lab = s.label_lists()[i];
        const bool two = std::find(lab, lab + s.counts()[i], 2) != lab + s.counts()[i];
        s.data()[i][4] = 1.0 + ((two ? 2 : 0) + i % 2) * DBL_EPSILON;
        // A few missing values, all of rows with label 2, which sort last
        // and end the walks: fewer than the lowest value's rows, so that a
        // walk down would score the cut beside them.
        if (two && i % 9 == 0) s.data()[i][1] = std::nan("");
      }
    }
    DTColumns *columns = BuildDTColumns(s.data(), n, f, nullptr, nullptr);
    ASSERT_NE(columns, nullptr);
    ASSERT_NE(columns->narrow_rank, nullptr);
    // Draws from a few instances more often, up to a dozen rows each.
    std::vector<int> origin(n), b_n_labels(n);
    std::vector<double *> b_data(n);
    std::vector<int *> b_labels(n);
    unsigned state = 99;
    for (int j = 0; j < n; j++) {
      state = state * 1103515245u + 12345u;
      origin[j] = j % 5 == 0 ? static_cast<int>((state >> 8) % 20)
                             : static_cast<int>((state >> 8) % n);
      b_data[j] = s.data()[origin[j]];
      b_labels[j] = s.label_lists()[origin[j]];
      b_n_labels[j] = s.counts()[origin[j]];
    }
    GlobalParameters params = MakeParameters({{"DT minimum samples to split", "2"}});
    for (const Road &road : roads) {
      for (int bootstrap = 0; bootstrap < 2; bootstrap++) {
        SCOPED_TRACE(testing::Message() << road.name << " fixture " << fixture
                                        << (bootstrap ? " bootstrap" : ""));
        std::string text[2];
        if (road.held_off != nullptr) *road.held_off = 0;
        for (int k = 0; k < 2; k++) {
          *road.on = k;
          MLDTClassifier tree{};
          MLDecisionTreeTrainOnColumns(
              &params, bootstrap ? b_data.data() : s.data(), n,
              bootstrap ? b_labels.data() : s.label_lists(), f, &tree, nullptr, nullptr, s.L,
              nullptr, bootstrap ? b_n_labels.data() : s.counts(), false, road.pct, nullptr,
              false, false, nullptr, columns, bootstrap ? origin.data() : nullptr);
          Describe(tree.root, s.L, &text[k]);
          FreeMLDecisionTree(&tree);
        }
        *road.on = 1;
        if (road.held_off != nullptr) *road.held_off = 1;
        EXPECT_EQ(text[0], text[1]);
        EXPECT_NE(text[0].find("(f"), std::string::npos);
      }
    }
    FreeDTColumns(columns);
  }
}

TEST(MLDecisionTree, PlainValuesFromTheExtremesAsFromEveryValue) {
  // A column's values pass the entropy walk's checks of its ends (finite,
  // below 1e300 in size, moved by 0.1 either way) whether every value is
  // checked or only the two extremes; a negative or a positive end may fail
  // alone.
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::vector<double> values;
    bool plain;
  };
  const Case cases[] = {{{}, true},
                        {{-1.0, 0.0, 2.5}, true},
                        {{-2.8e14, 7.0, 2.8e14}, true},
                        {{-1e301, 0.0, 1.0}, false},
                        {{0.0, 1.0, 1e301}, false},
                        {{-1e17, -5.0, 3.0}, false},
                        {{-3.0, 2.0, 1e16}, false},
                        {{-5e15, -1.0}, false},
                        {{-inf, 0.0}, false},
                        {{0.0, inf}, false}};
  for (const Case &c : cases) {
    for (int extremes = 0; extremes < 2; extremes++) {
      ml_plain_values_read_extremes = extremes;
      EXPECT_EQ(MLColumnHasPlainValues(c.values.data(), static_cast<int>(c.values.size())),
                c.plain)
          << "extremes " << extremes << " first "
          << (c.values.empty() ? 0.0 : c.values.front());
    }
  }
  ml_plain_values_read_extremes = 1;
}

TEST(MLDecisionTree, VarianceWalkKeepsTheSmallestOfEqualCuts) {
  // The cuts at 0.5 and 2.5 score alike, bit for bit, and the walk goes down
  // (two rows at the lowest value, one at the highest): the later met, the
  // smaller, wins, whether the walk scores every cut or lists those near the
  // largest products, moving labels one by one or in lanes.
  MLSet s = MakeMLSet({{0}, {0}, {1}, {2}, {3}, {4}}, {{0}, {0}, {1}, {0}, {1}, {1}}, 2);
  DTColumns *columns = BuildDTColumns(s.data(), s.n, s.features, nullptr, nullptr);
  ASSERT_NE(columns, nullptr);
  GlobalParameters params = MakeParameters({{"DT minimum samples to split", "2"}});
  for (int lanes = 0; lanes < 2; lanes++) {
    for (int skips = 0; skips < 2; skips++) {
      ml_pct_walk_moves_label_lanes = lanes;
      ml_pct_walk_skips_far_scores = skips;
      MLDTClassifier tree{};
      MLDecisionTreeTrainOnColumns(&params, s.data(), s.n, s.label_lists(), s.features, &tree,
                                   nullptr, nullptr, s.L, nullptr, s.counts(), false, true,
                                   nullptr, false, false, nullptr, columns, nullptr);
      EXPECT_EQ(tree.root->cut, 0.5) << "lanes " << lanes << " skips " << skips;
      FreeMLDecisionTree(&tree);
    }
  }
  ml_pct_walk_moves_label_lanes = 1;
  ml_pct_walk_skips_far_scores = 1;
  FreeDTColumns(columns);
}

TEST(MLDecisionTree, VarianceWalkNeverCutsBesideMissingValues) {
  // Fewer NaN rows than the lowest value's: a walk down from the top would
  // score the cut between the numbers and the NaN row, which separates label
  // 1 best but whose threshold is NaN. Either road of the ends walks up and
  // stops before the NaN: the best cut is between 5 and 6.
  const double nan = std::nan("");
  MLSet s = MakeMLSet({{1}, {1}, {2}, {3}, {4}, {5}, {6}, {nan}},
                      {{0}, {0}, {0}, {0}, {0}, {0}, {0}, {1}}, 2);
  DTColumns *columns = BuildDTColumns(s.data(), s.n, s.features, nullptr, nullptr);
  ASSERT_NE(columns, nullptr);
  GlobalParameters params = MakeParameters({{"DT minimum samples to split", "2"}});
  std::string text[2];
  for (int k = 0; k < 2; k++) {
    ml_pct_walk_reads_end_ranks = k;
    MLDTClassifier tree{};
    MLDecisionTreeTrainOnColumns(&params, s.data(), s.n, s.label_lists(), s.features, &tree,
                                 nullptr, nullptr, s.L, nullptr, s.counts(), false, true, nullptr,
                                 false, false, nullptr, columns, nullptr);
    Describe(tree.root, s.L, &text[k]);
    EXPECT_EQ(tree.root->cut, 5.5);
    FreeMLDecisionTree(&tree);
  }
  ml_pct_walk_reads_end_ranks = 1;
  EXPECT_EQ(text[0], text[1]);
  FreeDTColumns(columns);
}
