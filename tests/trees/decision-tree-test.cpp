#include "trees/decision-tree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/parameters.h"
#include "core/random.h"
#include "support/test-support.h"
#include "trees/boosted-tree.h"
#include "trees/default-parameters.h"
#include "trees/tree-fixtures.h"

namespace {

constexpr double kTolerance = 1e-6;

// One feature, values 1..6 with classes 0 0 1 0 1 1 (and a constant second
// feature). Cuts 0.9, 1.5, 2.5, 3.5, 4.5, 5.5, 6.1; left class counts after them
// (0,0) (1,0) (2,0) (2,1) (3,1) (3,2) (3,3).
TreeData SixInstances() {
  return TreeData({{1, 7}, {2, 7}, {3, 7}, {4, 7}, {5, 7}, {6, 7}}, {0, 0, 1, 0, 1, 1});
}

// Two levels: feature 1 separates class 3 (values 5) from the rest, feature 2 then
// separates classes 1 and 2 among the instances with feature 1 = 1.
TreeData TwoLevels() {
  return TreeData({{1, 1}, {1, 1}, {1, 5}, {1, 5}, {5, 1}, {5, 5}, {5, 1}, {5, 5}},
                  {0, 0, 1, 1, 2, 2, 2, 2});
}

std::string Print(const GlobalParameters &p, const DTNode *root, bool with_alpha, int criterion) {
  FILE *f = tmpfile();
  PrintDTree(&p, root, f, with_alpha, criterion);
  std::string text = ReadBack(f);
  fclose(f);
  return text;
}

void Release(DTNode *&root) {
  FreeDecisionTree(root);
  FREE(root);
}

}  // namespace

TEST(DecisionTreeCriteria, HandComputedValues) {
  const double even[] = {2, 2}, skew[] = {3, 1};
  // H(1/2) = 1; H(3/4) = -(0.75 log2 0.75 + 0.25 log2 0.25) = 0.811278.
  EXPECT_NEAR(DTClassEntropy(4, 2, even), 1.0, kTolerance);
  EXPECT_NEAR(DTClassEntropy(4, 2, skew), 0.811278, kTolerance);
  EXPECT_EQ(DTClassEntropy(4, 0, skew), 0.0);
  // 1 - (9 + 1) / 16.
  EXPECT_NEAR(Gini(4, 2, skew), 0.375, kTolerance);
  EXPECT_EQ(Gini(4, 0, skew), 1.0);
  const double l1[] = {2, 0}, r1[] = {1, 1};
  // Left pure (0), right 0.5, each with half the instances.
  EXPECT_NEAR(GiniSplit(4, 2, l1, r1), 0.25, kTolerance);
  const double l2[] = {1, 0}, r2[] = {1, 2};
  // Gain 1 - 3/4 H(1/3) = 1 - 0.75 x 0.918296 = 0.311278; split information
  // H(1/4) = 0.811278; ratio 0.383689.
  EXPECT_NEAR(InformationGain(4, 2, l2, r2, 1, 1.0), 0.311278, kTolerance);
  EXPECT_NEAR(GainRatio(4, 2, l2, r2, 1.0), 0.383689, kTolerance);
  const double none[] = {0, 0}, all[] = {2, 2};
  EXPECT_EQ(GainRatio(4, 2, none, all, 1.0), -kNoSplitScore);
  EXPECT_EQ(GiniSplit(4, 2, all, none), kNoSplitScore);
}

TEST(DecisionTreeCriteria, MajorityClassTakesTheFirstLargest) {
  const double votes[] = {1, 3, 3};
  EXPECT_EQ(MajorityClass(votes, 3), 1);
  EXPECT_EQ(MajorityClass(votes, 1), 0);
  const int labels[] = {2, 1, 1, 2, 0};
  const int list[] = {0, 1, 2, 3, 4};
  double p[3];
  EXPECT_EQ(GetMajorityClass(labels, list, 5, 3, p), 1);
  EXPECT_NEAR(p[0], 0.2, kTolerance);
  EXPECT_NEAR(p[2], 0.4, kTolerance);
  EXPECT_EQ(GetMajorityClass(labels, list, 0, 3, p), 0);
  EXPECT_EQ(p[1], 0.0);
}

// The best cut of feature 0 under each criterion. Scores of the cut 2.5 from the
// left counts (2,0) and right counts (1,3): accuracy (2 + 3) / 6; Gini 4/6 x 0.375;
// information gain 1 - 4/6 H(1/4) = 0.459148; gain ratio 0.459148 / H(1/3) = 0.5.
// The cut 4.5 scores the same under every criterion, and the smaller cut wins.
TEST(GetBestCupPoint, EachCriterionScoresTheHandCheckedCut) {
  struct Case {
    const char *name;
    int criterion;
    double score;
  };
  const Case cases[] = {{"accuracy", kSplitAccuracy, 5.0 / 6.0},
                        {"gini", kSplitGini, 0.25},
                        {"gain ratio", kSplitGainRatio, 0.5},
                        {"information gain", kSplitInformationGain, 0.459148}};
  GlobalParameters p = DefaultParameters();
  TreeData d = SixInstances();
  const int list[] = {0, 1, 2, 3, 4, 5};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    double cut = -1, score = -1;
    GetBestCupPoint(&p, d.data(), d.labels.data(), 6, list, 0, &cut, &score, 2, nullptr, nullptr,
                    c.criterion, false);
    EXPECT_DOUBLE_EQ(cut, 2.5);
    EXPECT_NEAR(score, c.score, kTolerance);
    // The constant feature cannot split: 0, or the Gini no-split value.
    GetBestCupPoint(&p, d.data(), d.labels.data(), 6, list, 1, &cut, &score, 2, nullptr, nullptr,
                    c.criterion, false);
    EXPECT_EQ(cut, 0.0);
    EXPECT_EQ(score, c.criterion == kSplitGini ? kNoSplitScore : 0.0);
  }
}

// Whole trees on the six instances with "DT minimum samples to split" 2. Every
// criterion cuts the root at 2.5 (left pure class 0). The right node {3:1, 4:0,
// 5:1, 6:1} is compared with itself: accuracy scores every cut 3/4, no better than
// its own majority share 3/4, so it stays a leaf of class 1 with frequencies
// (0.25, 0.75); Gini's best cut (0.25 at 4.5) is below its own impurity 0.375
// (a comparison with the root's split score 0.25 would have stopped it). Gini
// and the gains cut it at 4.5 (gain 0.811278 - 0.5 = 0.311278, ratio the same
// over H(1/2) = 1) and split {3, 4} at 3.5 into two pure leaves.
TEST(DecisionTreeTrain, HandCheckedTreesForEachCriterion) {
  struct Case {
    const char *name;
    int criterion;
    int nodes;
  };
  const Case cases[] = {{"accuracy", kSplitAccuracy, 3},
                        {"gini", kSplitGini, 7},
                        {"gain ratio", kSplitGainRatio, 7},
                        {"information gain", kSplitInformationGain, 7}};
  GlobalParameters p = DefaultParameters();
  p.dt_minimum_samples_to_split = 2;
  TreeData d = SixInstances();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    DTNode *root = DecisionTreeTrain(&p, d.data(), d.n(), d.labels.data(), 2, nullptr, nullptr, 2,
                                     false, nullptr, c.criterion, false, false, nullptr, nullptr);
    EXPECT_EQ(root->feature, 0);
    EXPECT_DOUBLE_EQ(root->cut, 2.5);
    EXPECT_EQ(root->left->leaf, 1);
    EXPECT_EQ(root->left->node_class, 0);
    EXPECT_EQ(CountDTNodes(root), c.nodes);
    if (c.nodes == 7) {
      EXPECT_DOUBLE_EQ(root->right->cut, 4.5);
      EXPECT_DOUBLE_EQ(root->right->left->cut, 3.5);
      // Every training instance is classified correctly.
      for (int i = 0; i < d.n(); i++)
        EXPECT_EQ(DecisionTreeClassify(root, d.pointers[i], nullptr, 2, nullptr), d.labels[i]);
    } else {
      EXPECT_EQ(root->right->leaf, 1);
      EXPECT_EQ(root->right->node_class, 1);
      EXPECT_NEAR(root->right->probabilities[1], 0.75, kTolerance);
    }
    Release(root);
  }
}

// Forty rows along one feature, class 1 mostly above 20.5 (6 of the first 20, 14
// of the last 20), the first row of class 0 and the last of class 1. Cutting off
// that one row has a gain of 0.025 (the half-and-half cut 0.119) but a split
// information of 0.169, so its gain ratio 0.151 beat the half-and-half cut's
// 0.119 and every node peeled a row. A side must now hold 2 rows (a tenth of
// 20): every road of the cut search cuts the root at 20.5.
TEST(DecisionTreeTrain, GainRatioDoesNotPeelSingleRows) {
  const int y[40] = {0, 1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, 0,
                     1, 1, 0, 1, 1, 1, 0, 1, 1, 0, 1, 1, 1, 0, 1, 1, 0, 1, 0, 1};
  std::vector<std::vector<double>> rows;
  std::vector<int> labels(y, y + 40);
  for (int i = 0; i < 40; i++) rows.push_back({static_cast<double>(i + 1)});
  TreeData d(rows, labels);
  GlobalParameters p = DefaultParameters();
  p.dt_maximum_depth = 1;
  const std::vector<double> uniform(40, 1.0 / 40);
  DTColumns *columns = BuildDTColumns(d.data(), 40, 1, nullptr, nullptr);
  std::vector<int> instance(40), count(40, 1);
  for (int i = 0; i < 40; i++) instance[i] = i;
  const int saved = dt_histogram_values_per_row;
  for (int road = 0; road < 4; road++) {
    SCOPED_TRACE("road " + std::to_string(road));
    dt_histogram_values_per_row = road == 3 ? 0 : saved;
    DTNode *root =
        road < 2 ? DecisionTreeTrain(&p, d.data(), 40, labels.data(), 1, nullptr, nullptr, 2, false,
                                     nullptr, kSplitGainRatio, false, false, nullptr,
                                     road == 1 ? uniform.data() : nullptr)
                 : DecisionTreeTrainOnColumns(&p, columns, 40, instance.data(), labels.data(),
                                              count.data(), 2, kSplitGainRatio, false, false,
                                              nullptr);
    ASSERT_EQ(root->leaf, 0);
    EXPECT_DOUBLE_EQ(root->cut, 20.5);
    EXPECT_NEAR(root->score, 0.118709, kTolerance);
    Release(root);
  }
  dt_histogram_values_per_row = saved;
  FreeDTColumns(columns);
}

// One candidate feature per node and one drawn cut, as an extra tree with the
// smallest feature share grows: 78 rows at 0 .. 1 whose class changes at 0.5 and
// two class-1 rows at 100, so nearly every cut drawn at the root leaves those two
// alone on the right, fewer than the 4 rows a side a gain-ratio search allows. Such
// a cut is not chosen, so it splits: the root stayed a leaf and every row was
// called class 0.
TEST(DecisionTreeTrain, DrawnCutsSplitBelowTheGainRatioMinimumSide) {
  std::vector<std::vector<double>> rows;
  std::vector<int> labels;
  for (int i = 0; i < 78; i++) {
    rows.push_back({i / 77.0});
    labels.push_back(i < 39 ? 0 : 1);
  }
  for (int i = 0; i < 2; i++) {
    rows.push_back({100.0});
    labels.push_back(1);
  }
  const int n = static_cast<int>(rows.size());
  TreeData d(rows, labels);
  GlobalParameters p = DefaultParameters();
  p.random_forest_percentage_of_features = 0.0001;
  DTColumns *columns = BuildDTColumns(d.data(), n, 1, nullptr, nullptr);
  std::vector<int> instance(n), count(n, 1);
  for (int i = 0; i < n; i++) instance[i] = i;
  for (int road = 0; road < 2; road++)
    for (unsigned seed = 1; seed <= 5; seed++) {
      SCOPED_TRACE("road " + std::to_string(road) + " seed " + std::to_string(seed));
      srandom(seed);
      DTNode *root = road == 0 ? DecisionTreeTrain(&p, d.data(), n, labels.data(), 1, nullptr,
                                                   nullptr, 2, false, nullptr, kSplitGainRatio,
                                                   true, true, nullptr, nullptr)
                               : DecisionTreeTrainOnColumns(&p, columns, n, instance.data(),
                                                            labels.data(), count.data(), 2,
                                                            kSplitGainRatio, true, true, nullptr);
      EXPECT_EQ(root->leaf, 0);
      int right = 0;
      for (int i = 0; i < n; i++)
        right += DecisionTreeClassify(root, d.data()[i], nullptr, 2, nullptr) == labels[i];
      EXPECT_GE(right, 70);
      Release(root);
    }
  FreeDTColumns(columns);
}

TEST(DecisionTreeTrain, OneClassGivesOneLeaf) {
  GlobalParameters p = DefaultParameters();
  TreeData d({{2.385, 1}, {0.5, 2}, {1.25, 3}}, {1, 1, 1});
  DTNode *root =
      DecisionTreeTrain(&p, d.data(), d.n(), d.labels.data(), 2, nullptr, nullptr, 2, false,
                        nullptr, kSplitInformationGain, false, false, nullptr, nullptr);
  EXPECT_EQ(root->leaf, 1);
  EXPECT_EQ(root->node_class, 1);
  EXPECT_EQ(root->probabilities[1], 1.0);
  EXPECT_EQ(root->feature, -1);
  EXPECT_EQ(CountDTNodes(root), 1);
  EXPECT_EQ(CountDTNodes(nullptr), 0);
  Release(root);
}

// A forest's node tries a fraction of its features, at least one and at most all:
// with one feature and the default half, the fraction rounded down to nothing and
// the trees of the forests never split.
TEST(RandomSubsetSize, AtLeastOneAtMostAll) {
  struct Case {
    double fraction;
    int n, size;
  };
  const Case cases[] = {{0.5, 1, 1}, {0.5, 7, 3}, {0.1, 5, 1}, {2.0, 4, 4},
                        {0.0, 9, 3}, {0.0, 10, 4}, {0.5, 0, 0}, {0.0, 0, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.fraction) + " of " + std::to_string(c.n));
    EXPECT_EQ(RandomSubsetSize(c.fraction, c.n), c.size);
  }
  GlobalParameters p = DefaultParameters();
  p.dt_minimum_samples_to_split = 2;
  p.random_forest_percentage_of_features = 0.5;
  TreeData d({{0}, {1}, {2}, {3}}, {0, 0, 1, 1});
  DTNode *root =
      DecisionTreeTrain(&p, d.data(), d.n(), d.labels.data(), 1, nullptr, nullptr, 2, false,
                        nullptr, kSplitGini, true, false, nullptr, nullptr);
  EXPECT_EQ(CountDTNodes(root), 3);
  Release(root);
}

TEST(DecisionTreeTrain, StoppingRules) {
  TreeData d = SixInstances();
  struct Case {
    const char *name;
    int minimum_samples;
    int maximum_depth;
    int nodes;
  };
  // Default minimum 10 > 6 instances: one leaf. Depth 1: the root and two leaves.
  const Case cases[] = {
      {"minimum samples", 10, 30, 1}, {"depth one", 2, 1, 3}, {"unlimited depth", 2, 0, 7}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    GlobalParameters p = DefaultParameters();
    p.dt_minimum_samples_to_split = c.minimum_samples;
    p.dt_maximum_depth = c.maximum_depth;
    DTNode *root =
        DecisionTreeTrain(&p, d.data(), d.n(), d.labels.data(), 2, nullptr, nullptr, 2, false,
                          nullptr, kSplitInformationGain, false, false, nullptr, nullptr);
    EXPECT_EQ(CountDTNodes(root), c.nodes);
    Release(root);
  }
}

// The subset and the feature mask: without feature 1 and without instances 2 and
// 3 the classes 0 0 _ _ 1 1 are cut at 3.5 (midpoint of 2 and 5) on feature 0.
TEST(DecisionTreeTrain, SubsetAndFeatureMask) {
  GlobalParameters p = DefaultParameters();
  p.dt_minimum_samples_to_split = 2;
  TreeData d({{1, 9}, {2, 1}, {3, 5}, {4, 5}, {5, 9}, {6, 1}}, {0, 0, 1, 0, 1, 1});
  const int subset[] = {1, 1, 0, 0, 1, 1};
  const int mask[] = {1, 0};
  double importance[2] = {-1, -1};
  DTNode *root = DecisionTreeTrain(&p, d.data(), d.n(), d.labels.data(), 2, subset, mask, 2, false,
                                   nullptr, kSplitGini, false, false, importance, nullptr);
  EXPECT_EQ(root->feature, 0);
  EXPECT_DOUBLE_EQ(root->cut, 3.5);
  EXPECT_EQ(CountDTNodes(root), 3);
  // The one split holds all the improvement; the masked feature holds 0.
  EXPECT_DOUBLE_EQ(importance[0], 1.0);
  EXPECT_EQ(importance[1], 0.0);
  Release(root);
}

// The printed tree of a two-level ID3 tree, byte for byte. The root cuts feature 1
// at 3 (gain 1.5 - 0.5 x 1 = 1.0 against 0.5 for feature 2), its left child cuts
// feature 2 at 3 into classes 1 and 2, its right child is the pure class 3.
TEST(PrintDTree, TwoLevelTreeByteForByte) {
  GlobalParameters p = DefaultParameters();
  p.dt_minimum_samples_to_split = 2;
  TreeData d = TwoLevels();
  DTNode *root =
      DecisionTreeTrain(&p, d.data(), d.n(), d.labels.data(), 2, nullptr, nullptr, 3, false,
                        nullptr, kSplitInformationGain, false, false, nullptr, nullptr);
  std::string rule;
  for (int i = 0; i < 64; i++) rule += "─";
  const std::string expected =
      "──────────────────── DECISION TREE: ID3 ────────────────────────\n"
      " 0\t===>\tFeat:   1 (<= 3.000000)\n"
      " |    1\t===>\tFeat:   2 (<= 3.000000)\n"
      " |    |    2\tClass:  1\n"
      " |    |    2\tClass:  2\n"
      " |    1\tClass:  3\n" +
      rule + "\n";
  EXPECT_EQ(Print(p, root, false, kSplitInformationGain), expected);
  // With node weights (alpha 1.0 in a tree without instance weights).
  const std::string weighted =
      "──────────────────── DECISION TREE: CART ───────────────────────\n"
      " 0\t===>\tFeat:   1 (<= 3.000000)\tClass:  3\tAlpha: 1.0000\n"
      " |    1\t===>\tFeat:   2 (<= 3.000000)\tClass:  1\tAlpha: 1.0000\n"
      " |    |    2\tClass:  1\tAlpha: 1.0000\n"
      " |    |    2\tClass:  2\tAlpha: 1.0000\n"
      " |    1\tClass:  3\tAlpha: 1.0000\n" +
      rule + "\n";
  EXPECT_EQ(Print(p, root, true, kSplitGini), weighted);
  EXPECT_EQ(Print(p, nullptr, false, kSplitAccuracy),
            "──────────────────── DECISION TREE: Accuracy ───────────────────\n" + rule + "\n");

  // "DT print tree" prints the same text into the run's output file at training.
  FILE *out = tmpfile();
  p.output_file = out;
  p.dt_print_tree = true;
  DTNode *again =
      DecisionTreeTrain(&p, d.data(), d.n(), d.labels.data(), 2, nullptr, nullptr, 3, false,
                        nullptr, kSplitInformationGain, false, false, nullptr, nullptr);
  EXPECT_EQ(ReadBack(out), expected);
  fclose(out);
  Release(again);
  Release(root);
}

// Sparse rows give the tree and the answers of their dense form, absent values
// reading as 0.
TEST(DecisionTreeTrain, SparseRowsMatchDenseRows) {
  GlobalParameters p = DefaultParameters();
  p.dt_minimum_samples_to_split = 2;
  TreeData d({{0, 2.385, 0}, {1.5, 0, 0}, {0, 0, -1}, {2.5, 0.5, 0}, {0, 0, 0}, {3, 1, 2}},
             {0, 1, 0, 1, 0, 1});
  for (int criterion = 0; criterion < 4; criterion++) {
    SCOPED_TRACE(criterion);
    DTNode *dense = DecisionTreeTrain(&p, d.data(), d.n(), d.labels.data(), 3, nullptr, nullptr, 2,
                                      false, nullptr, criterion, false, false, nullptr, nullptr);
    DTNode *sparse = DecisionTreeTrain(&p, d.sparse_pointers.data(), d.n(), d.labels.data(), 3,
                                       nullptr, nullptr, 2, false, d.index_pointers.data(),
                                       criterion, false, false, nullptr, nullptr);
    EXPECT_EQ(Print(p, dense, false, criterion), Print(p, sparse, false, criterion));
    for (int i = 0; i < d.n(); i++)
      EXPECT_EQ(
          DecisionTreeClassify(dense, d.pointers[i], nullptr, 2, nullptr),
          DecisionTreeClassify(sparse, d.sparse_pointers[i], nullptr, 2, d.index_pointers[i]));
    Release(dense);
    Release(sparse);
  }
}

// Rows walked side by side reach the classes and leaf frequencies each row's own
// walk reaches: a packed tree of three classes over rows with NaN values (more
// rows than a pass holds), and a tree of one leaf (not packed); every third
// class place written.
TEST(DecisionTreeClassesOfRows, GiveEachRowsOwnClass) {
  GlobalParameters p = DefaultParameters();
  p.dt_minimum_samples_to_split = 2;
  TreeData d = MixedColumns(45, 17);
  const int n = d.n();
  for (bool one_class : {false, true}) {
    SCOPED_TRACE(one_class ? "one class" : "three classes");
    std::vector<int> labels = d.labels;
    if (one_class) std::fill(labels.begin(), labels.end(), 2);
    DTNode *root = DecisionTreeTrain(&p, d.data(), n, labels.data(), d.features(), nullptr,
                                     nullptr, 3, false, nullptr, kSplitGini, false, false, nullptr,
                                     nullptr);
    EXPECT_EQ(root->packed != 0, !one_class);
    std::vector<int> classes(3 * static_cast<size_t>(n), -7);
    DecisionTreeClassesOfRows(root, d.data(), n, classes.data(), 3);
    for (int i = 0; i < n; i++) {
      EXPECT_EQ(classes[3 * i], DecisionTreeClassify(root, d.data()[i], nullptr, 3, nullptr)) << i;
      EXPECT_EQ(classes[3 * i + 1], -7);
    }
    std::vector<double> frequencies(3 * static_cast<size_t>(n), -7.0);
    DecisionTreeFrequenciesOfRows(root, d.data(), n, frequencies.data(), 3);
    for (int i = 0; i < n; i++) {
      double own[3];
      DecisionTreeClassify(root, d.data()[i], own, 3, nullptr);
      EXPECT_EQ(memcmp(own, &frequencies[3 * i], sizeof own), 0) << i;
    }
    Release(root);
  }
}

// A leaf with frequencies (0.7, 0.3): margin 0.7 - 0.3 for class 0, the reverse
// for class 1.
TEST(DecisionTreeMargin, LeafFrequencies) {
  GlobalParameters p = DefaultParameters();
  std::vector<std::vector<double>> rows(10, std::vector<double>{1.0});
  TreeData d(rows, {0, 0, 0, 0, 0, 0, 0, 1, 1, 1});
  DTNode *root = DecisionTreeTrain(&p, d.data(), d.n(), d.labels.data(), 1, nullptr, nullptr, 2,
                                   false, nullptr, kSplitGini, false, false, nullptr, nullptr);
  double x[] = {1.0};
  EXPECT_NEAR(DecisionTreeMargin(root, x, 0, 2, false, false, false, nullptr), 0.4, kTolerance);
  EXPECT_NEAR(DecisionTreeMargin(root, x, 1, 2, false, false, false, nullptr), -0.4, kTolerance);
  Release(root);
}

// Forced splitting ("DT grow full tree") of a node whose instances share every
// feature value: with a depth limit each forced split leaves one side empty, a
// leaf at the parent's depth; without one the node must become a leaf instead of
// splitting the same instances forever.
TEST(DecisionTreeTrain, ForcedSplitOfAnInseparableNodeEnds) {
  std::vector<std::vector<double>> rows(12, std::vector<double>{2.385, 0.5});
  TreeData d(rows, {0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 0});
  GlobalParameters p = DefaultParameters();
  p.dt_grow_full_tree = true;
  p.dt_maximum_depth = 3;
  DTNode *root =
      DecisionTreeTrain(&p, d.data(), d.n(), d.labels.data(), 2, nullptr, nullptr, 2, false,
                        nullptr, kSplitInformationGain, false, false, nullptr, nullptr);
  // Depths 0, 1, 2 split (all values > cut 0 go right), each with an empty left
  // leaf; depth 3 is a leaf: 3 x 2 + 1 nodes.
  EXPECT_EQ(CountDTNodes(root), 7);
  EXPECT_EQ(root->left->leaf, 1);
  EXPECT_EQ(root->left->depth, 0);
  EXPECT_EQ(root->left->node_class, root->node_class);
  Release(root);

  ChildResult r = RunInChild([&] {
    GlobalParameters q = DefaultParameters();
    q.dt_grow_full_tree = true;
    q.dt_maximum_depth = 0;
    DTNode *t =
        DecisionTreeTrain(&q, d.data(), d.n(), d.labels.data(), 2, nullptr, nullptr, 2, false,
                          nullptr, kSplitInformationGain, false, false, nullptr, nullptr);
    printf("nodes %d class %d\n", CountDTNodes(t), t->node_class);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "nodes 1 class 0\n");
}

TEST(FreeDecisionTree, MissingProbabilitiesIsFatal) {
  ChildResult r = RunInChild([] {
    DTNode node{};
    node.leaf = 1;
    FreeDecisionTree(&node);
  });
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.output, "Memory error: Attempt to free NULL pointer\n");
}

// A tree grown without random subsets sorts each feature once per tree; growing the
// same root through DecisionTreeBuild, which sorts at every node, gives the same
// tree. Random rows (own generator) with values on a coarse grid, so ties abound,
// some absent (0) values in the sparse form, three classes, every criterion, with
// and without IBT weights.
TEST(DecisionTreeTrain, PresortedGrowingMatchesPerNodeSorting) {
  unsigned state = 2385;
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return (state >> 8) % 1000;
  };
  std::vector<std::vector<double>> rows;
  std::vector<int> labels;
  for (int i = 0; i < 120; i++) {
    std::vector<double> r;
    for (int f = 0; f < 5; f++) r.push_back(static_cast<double>(next() % 12) * 0.5 - 1.0);
    rows.push_back(r);
    labels.push_back((r[0] + r[2] > 1.0 ? 1 : 0) + (next() % 7 == 0 ? 1 : 0));
  }
  TreeData d(rows, labels);
  for (bool sparse : {false, true}) {
    for (int criterion = 0; criterion < 4; criterion++) {
      for (bool ibt : {false, true}) {
        SCOPED_TRACE(std::to_string(criterion) + (sparse ? " sparse" : " dense") +
                     (ibt ? " ibt" : ""));
        GlobalParameters p = DefaultParameters();
        p.dt_minimum_samples_to_split = 4;
        p.ibt_ensemble_method = 1;  // AdaBoost weights, no random draws without resets
        double **data = sparse ? d.sparse_pointers.data() : d.data();
        int **index = sparse ? d.index_pointers.data() : nullptr;
        srandom(3);
        DTNode *presorted =
            DecisionTreeTrain(&p, data, d.n(), d.labels.data(), 5, nullptr, nullptr, 3, ibt, index,
                              criterion, false, false, nullptr, nullptr);
        // The same root grown node by node.
        GlobalParameters leaf = p;
        leaf.dt_minimum_samples_to_split = 1000;
        DTNode *per_node =
            DecisionTreeTrain(&leaf, data, d.n(), d.labels.data(), 5, nullptr, nullptr, 3, false,
                              index, criterion, false, false, nullptr, nullptr);
        std::vector<int> list(d.n()), candidates = {0, 1, 2, 3, 4};
        for (int i = 0; i < d.n(); i++) list[i] = i;
        std::vector<double> w(d.n(), 1.0 / d.n());
        if (ibt)
          per_node->alpha =
              GetAlpha(&p, w.data(), d.n(), d.labels.data(), per_node->node_class, list.data());
        srandom(3);
        DecisionTreeBuild(&p, per_node, data, d.labels.data(), d.n(), list.data(), per_node->score,
                          5, candidates.data(), 3, 0, ibt ? w.data() : nullptr, d.n(), index,
                          criterion, false, false, nullptr);
        if (criterion != kSplitAccuracy || ibt) {
          EXPECT_GT(CountDTNodes(presorted), 3);
        }
        EXPECT_EQ(Print(p, presorted, ibt, criterion), Print(p, per_node, ibt, criterion));
        Release(presorted);
        Release(per_node);
      }
    }
  }
}

namespace {

// Expects the tree grown over the column index of d's training set (rows of a
// bootstrap with counts, ranks counted or sorted per node, or the nodes' entries
// read once) to be the tree that the per-node search grows over the bootstrap's
// rows, with the same draws: every criterion, with and without random candidate
// subsets and random cuts, dense and sparse rows, a feature mask, and a sample
// whose repeated instance carries two classes (the noisy forests). `size`: the
// least fingerprint length of a tree.
void ExpectColumnRoadsMatch(TreeData d, int C, bool expect_entries, size_t size) {
  const int n = d.n(), F = d.features();
  const std::vector<int> &labels = d.labels;
  FixtureDraws draw{978};
  // The bootstrap: n draws, the first drawn instance twice more with another class.
  std::vector<int> drawn, drawn_labels;
  for (int k = 0; k < n; k++) {
    drawn.push_back(static_cast<int>(draw.Next(n)));
    drawn_labels.push_back(labels[drawn.back()]);
  }
  for (int k = 0; k < 2; k++) {
    drawn.push_back(drawn[0]);
    drawn_labels.push_back((labels[drawn[0]] + 1) % C);
  }
  const int slots = static_cast<int>(drawn.size());
  // The rows of the index: (instance, class) pairs with their counts.
  std::vector<int> instance, row_labels, count;
  for (int k = 0; k < slots; k++) {
    bool merged = false;
    for (size_t r = 0; r < instance.size() && !merged; r++)
      if (instance[r] == drawn[k] && row_labels[r] == drawn_labels[k]) merged = ++count[r] > 0;
    if (!merged) {
      instance.push_back(drawn[k]);
      row_labels.push_back(drawn_labels[k]);
      count.push_back(1);
    }
  }
  std::vector<int> mask(F, 1);
  mask[F - 2] = 0;
  for (bool sparse : {false, true}) {
    std::vector<double *> bdata;
    std::vector<int *> bindex;
    for (int k = 0; k < slots; k++) {
      bdata.push_back(sparse ? d.sparse_pointers[drawn[k]] : d.pointers[drawn[k]]);
      bindex.push_back(d.index_pointers[drawn[k]]);
    }
    for (const int *features :
         {static_cast<const int *>(nullptr), static_cast<const int *>(mask.data())}) {
      DTColumns *columns = BuildDTColumns(sparse ? d.sparse_pointers.data() : d.data(), n, F,
                                          sparse ? d.index_pointers.data() : nullptr, features);
      ASSERT_NE(columns, nullptr);
      EXPECT_EQ(columns->entry_start != nullptr, expect_entries);
      if (columns->entry_start)
        for (long e = 0; e < columns->entry_start[n]; e++) {
          const int j = columns->entry_column[e];
          ASSERT_EQ(columns->entry_slot[e], columns->first_value[j] + j + columns->entry_rank[e]);
        }
      for (int criterion = 0; criterion < 4; criterion++) {
        for (int random : {0, 1, 2}) {
          const bool random_subset = random > 0, random_cut = random == 2;
          SCOPED_TRACE(std::to_string(criterion) + (sparse ? " sparse" : " dense") +
                       (features ? " masked" : "") + (random_subset ? " random subset" : "") +
                       (random_cut ? " random cut" : ""));
          GlobalParameters p = DefaultParameters();
          p.dt_minimum_samples_to_split = 3;
          p.random_forest_percentage_of_features = 0.0;
          ExpectRoadsAgree(
              [&](int road) {
                DTNode *root = road == 0
                                   ? DecisionTreeTrain(&p, bdata.data(), slots, drawn_labels.data(),
                                                       F, nullptr, features, C, false,
                                                       sparse ? bindex.data() : nullptr, criterion,
                                                       random_subset, random_cut, nullptr, nullptr)
                                   : DecisionTreeTrainOnColumns(
                                         &p, columns, static_cast<int>(instance.size()),
                                         instance.data(), row_labels.data(), count.data(), C,
                                         criterion, random_subset, random_cut, nullptr);
                std::string tree;
                AppendExact(root, C, &tree);
                Release(root);
                return tree;
              },
              size);
        }
      }
      FreeDTColumns(columns);
    }
  }
}

}  // namespace

// Columns of many kinds, NaN values among them: the index lists no entries.
TEST(DecisionTreeTrainOnColumns, MatchesThePerNodeSearch) {
  ExpectColumnRoadsMatch(MixedColumns(90, 977), 3, false, 200);
}

// Twenty classes, more than the sweeps keep on the stack: over a few rows a
// random cut's two sides take more entries than the tree has rows, over more rows
// they fit; NaN values and ties among them.
TEST(DecisionTreeTrainOnColumns, ManyClassesMatchThePerNodeSearch) {
  for (int n : {30, 90}) {
    SCOPED_TRACE(std::to_string(n) + " rows");
    TreeData d = DrawnColumns(n, 13, [](FixtureDraws &draw, int, std::vector<double> &r) {
      r.push_back(static_cast<double>(draw.Next(50)) * 0.1);
      r.push_back(draw.Next(9) == 0 ? NAN : static_cast<double>(draw.Next(200)) * 0.01);
      r.push_back(static_cast<double>(draw.Next(3)));
      return static_cast<int>(draw.Next(20));
    });
    ExpectColumnRoadsMatch(d, 20, false, 60);
  }
}

// Columns where most instances share a value (0, 0.25, NaN): the index lists the
// other entries, and a node that reads them once grows the same tree.
TEST(DecisionTreeTrainOnColumns, NodeEntriesMatchThePerNodeSearch) {
  // A column's held ranks listed four slots at a time, and one by one.
  for (const int groups : {1, 0}) {
    SCOPED_TRACE(groups ? "held pairs in groups" : "held pairs one by one");
    dt_held_pairs_in_groups = groups;
    ExpectColumnRoadsMatch(FrequentValueColumns(120, 31), 2, true, 150);
  }
  dt_held_pairs_in_groups = 1;
}

// Two-valued columns, the binary features of sparse sets, which a two-class node
// scores without sweeping: the frequent value the lower or the higher one, NaN
// among them, and values too large for a cut 0.1 below them (every column but
// the fourth is scored so).
TreeData TwoValuedColumnData() {
  return DrawnColumns(150, 57, [](FixtureDraws &draw, int, std::vector<double> &r) {
    r.push_back(draw.Next(5) == 0 ? 1.0 : 0.0);
    r.push_back(draw.Next(4) == 0 ? -2.0 : 3.0);
    r.push_back(draw.Next(9) == 0 ? NAN : (draw.Next(5) == 0 ? 1.0 : 0.0));
    r.push_back(draw.Next(5) == 0 ? 2e17 : 1e17);
    r.push_back(draw.Next(6) == 0 ? 4.0 : 7.0);
    const bool one = r[0] > 0.5 || r[1] < 0.0 || (r[4] < 5.0 && r[3] > 1.5e17);
    return (one ? 1 : 0) ^ (draw.Next(8) == 0 ? 1 : 0);
  });
}

TEST(DecisionTreeTrainOnColumns, TwoValuedColumnsMatchThePerNodeSearch) {
  ExpectColumnRoadsMatch(TwoValuedColumnData(), 2, true, 150);
}

// Sparse binary columns as words of a text: most rows hold 0, every fourth of the
// first 60 repeats the one two before it (equal scores, where the first must win
// at every node). Column 19 holds 0, 1 or 2 and column 25 whether it is above 0
// (the same gain, the first column winning, where column 19's four slots and
// column 20, 0 in every row, lie at the end of a word of the node scan and
// column 25 in the next); then a column mostly 1,
// one of the values 2 and 5, one of many values and one with NaN among its
// entries, then 40 more binary columns. The node scan's pairs of two-valued
// columns, their scores in one walk and the histograms the children take from
// their parent make the tree the general steps make.
TEST(DecisionTreeTrainOnColumns, SparseWordColumnsMatchThePerNodeSearch) {
  TreeData d = DrawnColumns(160, 71, [](FixtureDraws &draw, int, std::vector<double> &r) {
    for (int f = 0; f < 60; f++) {
      if (f == 19)
        r.push_back(draw.Next(3) == 0 ? 1.0 + draw.Next(2) : 0.0);
      else if (f == 20)
        r.push_back(0.0);
      else if (f == 25)
        r.push_back(r[19] > 0.0 ? 1.0 : 0.0);
      else
        r.push_back(f % 4 == 3 ? r[f - 2] : (draw.Next(3 + f % 5) == 0 ? 1.0 : 0.0));
    }
    r.push_back(draw.Next(7) == 0 ? 0.0 : 1.0);
    r.push_back(draw.Next(6) == 0 ? 5.0 : 2.0);
    r.push_back(draw.Next(5) == 0 ? static_cast<double>(draw.Next(30)) * 0.5 : 0.0);
    r.push_back(draw.Next(12) == 0 ? NAN : (draw.Next(6) == 0 ? 1.0 : 0.0));
    for (int f = 0; f < 40; f++) r.push_back(draw.Next(4) == 0 ? 1.0 : 0.0);
    const bool one = r[19] > 0.0 ? (r[1] > 0.5 || r[5] > 0.5 || r[62] > 7.0)
                                 : ((r[60] < 0.5 && r[33] > 0.5) || (r[61] > 3.0 && r[45] > 0.5) ||
                                    (r[70] > 0.5 && r[90] > 0.5));
    return (one ? 1 : 0) ^ (draw.Next(9) == 0 ? 1 : 0);
  });
  ExpectColumnRoadsMatch(d, 2, true, 90);
}

// A node's rows read once (dt_node_rows_once) and record by record for each use,
// its rank searches in a loop of their own and in the general candidate loop, its
// rows' sides told by one comparison and by each side's, and a weighted node's
// two-valued columns' sums formed from lists of their rows, grow one tree, with
// the same next draw: every criterion, with and without random candidate subsets
// and random cuts, and weighted, over dense and sparse rows of two and three
// classes, NaN among them, each row counted one to three times.
TEST(DecisionTreeTrainOnColumns, NodeRowsReadOnceKeepTheTrees) {
  struct Case {
    TreeData d;
    int C;
  };
  Case cases[] = {
      {MixedColumns(90, 977), 3},
      {TwoValuedColumnData(), 2},
      {FrequentValueColumns(120, 31), 2},
      {DrawnColumns(600, 61, [](FixtureDraws &draw, int, std::vector<double> &r) {
         r.push_back(draw.Next(6) == 0 ? NAN : static_cast<double>(draw.Next(900)) * 0.01);
         r.push_back(static_cast<double>(draw.Next(700)) * 0.5);
         r.push_back(static_cast<double>(draw.Next(5)));
         const bool noise = draw.Next(4) == 0;
         return (std::isnan(r[0]) ? draw.Next(2) == 0 : r[0] + 0.01 * r[1] > 5.0) != noise ? 1 : 0;
       }),
       2},
      // Two-valued columns without NaN, where the weighted trainer grows its trees.
      {DrawnColumns(140, 83, [](FixtureDraws &draw, int, std::vector<double> &r) {
         for (int f = 0; f < 6; f++) r.push_back(draw.Next(2 + f) == 0 ? 1.0 : 0.0);
         r.push_back(draw.Next(3) == 0 ? -1.5 : 2.5);
         r.push_back(static_cast<double>(draw.Next(40)) * 0.25);
         return (r[0] > 0.5 || r[6] < 0.0 ? 1 : 0) + (r[3] > 0.5 && draw.Next(3) == 0 ? 1 : 0);
       }),
       3},
      {DrawnColumns(130, 89, [](FixtureDraws &draw, int, std::vector<double> &r) {
         for (int f = 0; f < 6; f++) r.push_back(draw.Next(2 + f) == 0 ? 1.0 : 0.0);
         r.push_back(draw.Next(3) == 0 ? -1.5 : 2.5);
         return (r[0] > 0.5 || r[6] < 0.0) != (draw.Next(6) == 0) ? 1 : 0;
       }),
       2},
  };
  GlobalParameters p = DefaultParameters();
  for (Case &c : cases) {
    const int n = c.d.n(), F = c.d.features();
    std::vector<int> instance(n), count(n);
    std::vector<double> weights(n);
    for (int i = 0; i < n; i++) {
      instance[i] = i;
      count[i] = 1 + i % 3;
      weights[i] = (1.0 + i % 5) / (3.0 * n);
    }
    for (bool sparse : {false, true}) {
      DTColumns *columns = BuildDTColumns(sparse ? c.d.sparse_pointers.data() : c.d.data(), n, F,
                                          sparse ? c.d.index_pointers.data() : nullptr, nullptr);
      ASSERT_NE(columns, nullptr);
      for (int criterion = 0; criterion < 4; criterion++)
        for (int kind = 0; kind < 4; kind++) {
          SCOPED_TRACE(std::to_string(n) + " rows" + (sparse ? " sparse" : "") + ", criterion " +
                       std::to_string(criterion) + " kind " + std::to_string(kind));
          // 0: every road on; 1: the rows read for each use; 2: the rank searches
          // in the general candidate loop; 3: the sides tested one by one; 4: the
          // cut column's ranks not fetched ahead of the split; 5: a weighted node's
          // two-valued columns read in every pass; 6: their lists summed in
          // 256-bit lanes; 7: a column at a time.
          std::string trees[8];
          for (int road = 0; road < 8; road++) {
            dt_node_rows_once = road != 1;
            dt_rank_candidates_own_loop = road != 2;
            dt_split_rows_lean = road != 3;
            dt_split_rows_ranks_fetched = road != 4;
            dt_two_valued_weighted_lists = road != 5;
            dt_two_valued_weighted_in_lanes = road != 6 && road != 7;
            dt_two_valued_weighted_avx2 = road != 7;
            MemberRandomState member;
            SeedMemberRandomState(&member, 43);
            MemberRandomScope scope(&member);
            DTNode *root =
                kind < 3 ? DecisionTreeTrainOnColumns(&p, columns, n, instance.data(),
                                                      c.d.labels.data(), count.data(), c.C,
                                                      criterion, kind > 0, kind == 2, nullptr)
                         : DecisionTreeTrainOnColumnsWithWeights(&p, columns, n, instance.data(),
                                                                 c.d.labels.data(),
                                                                 weights.data(), c.C, criterion);
            // The weighted trainer gives no tree over NaN values.
            if (root) AppendExact(root, c.C, &trees[road]);
            trees[road] += " next draw " + std::to_string(RandomDraw());
            if (root) Release(root);
          }
          if (kind == 0) {
            EXPECT_GT(trees[0].size(), 150u);
          }
          for (int road = 1; road < 8; road++) EXPECT_EQ(trees[road], trees[0]) << "road " << road;
        }
      FreeDTColumns(columns);
    }
  }
  dt_node_rows_once = 1;
  dt_rank_candidates_own_loop = 1;
  dt_split_rows_lean = 1;
  dt_split_rows_ranks_fetched = 1;
  dt_two_valued_weighted_lists = 1;
  dt_two_valued_weighted_in_lanes = 1;
  dt_two_valued_weighted_avx2 = 1;
}

// Weighted trees (the root's rows of different weights, every deeper node's of
// one, or of two as a boosted tree's) over many-valued and two-valued columns, of two, three and five classes,
// a column repeated and one mirrored so that cuts tie across columns, and a root
// of 49 rows of one weight (1/49 times 49 is not 1): the gain bounds of a node
// of one weight and of a node of different weights, the two-valued columns' sums
// in four groups of lanes, their rows marked in lanes and the lanes of 256 bits
// give, each off, the trees of every road on, under every criterion, over dense
// and sparse rows.
TEST(DecisionTreeTrainOnColumns, WeightedBoundsAndLanesKeepTheTrees) {
  struct Case {
    TreeData d;
    int C;
    bool one_weight;
    bool summed_to_one = false;  // drawn weights scaled to sum to 1, as an ensemble's
  };
  auto draw_row = [](int C) {
    return [C](FixtureDraws &draw, int, std::vector<double> &r) {
      for (int f = 0; f < 9; f++) r.push_back(draw.Next(2 + f % 4) == 0 ? 1.0 : 0.0);
      r.push_back(static_cast<double>(draw.Next(300)) * 0.125);
      r.push_back(r[9]);         // repeated: the same cuts, the later column never wins a tie
      r.push_back(-r[9] * 2.0);  // mirrored
      r.push_back(static_cast<double>(draw.Next(7)));
      const int k = (r[9] > 18.0) + (r[5] > 0.5) + (r[12] > 3.0 ? 2 : 0) + (draw.Next(5) == 0);
      return k % C;
    };
  };
  // Sixteen more two-valued columns, most rows at 0, a few leaning to the class:
  // the index lists its entries, and its nodes scan them.
  auto draw_sparse_row = [&draw_row](int C) {
    return [C, row = draw_row(C)](FixtureDraws &draw, int i, std::vector<double> &r) {
      const int k = row(draw, i, r);
      for (int f = 0; f < 16; f++)
        r.push_back(draw.Next(f % 2 == 0 && k == 1 ? 3 : 9) == 0 ? 1.0 : 0.0);
      return k;
    };
  };
  Case cases[] = {
      {DrawnColumns(300, 76, draw_sparse_row(2)), 2, false, true},
      {DrawnColumns(150, 77, draw_sparse_row(2)), 2, true},
      {DrawnColumns(333, 71, draw_row(2)), 2, false},
      {DrawnColumns(250, 72, draw_row(3)), 3, false},
      {DrawnColumns(180, 73, draw_row(5)), 5, false},
      {DrawnColumns(49, 74, draw_row(2)), 2, true},
      {DrawnColumns(333, 75, draw_row(2)), 2, false, true},
      // Children of enough rows that the bucket bound's long boxes hold a winning cut.
      {DrawnColumns(600, 78, draw_row(2)), 2, false, true},
  };
  GlobalParameters p = DefaultParameters();
  for (Case &c : cases) {
    const int n = c.d.n(), F = c.d.features();
    std::vector<int> instance(n);
    std::vector<double> weights(n);
    FixtureDraws draw{91};
    for (int i = 0; i < n; i++) {
      instance[i] = i;
      weights[i] = c.one_weight ? 1.0 / n : 0.05 + 0.01 * draw.Next(300);
    }
    if (c.summed_to_one) {
      double sum = 0.0;
      for (double w : weights) sum += w;
      for (double &w : weights) w /= sum;
    }
    for (bool sparse : {false, true}) {
      DTColumns *columns = BuildDTColumns(sparse ? c.d.sparse_pointers.data() : c.d.data(), n, F,
                                          sparse ? c.d.index_pointers.data() : nullptr, nullptr);
      ASSERT_NE(columns, nullptr);
      // Children's weights of one weight each (0) or the boosted tree's (1, of two).
      for (int criterion = 0; criterion < 8; criterion++) {
        p.ibt_ensemble_method = criterion / 4;
        SCOPED_TRACE(std::to_string(n) + " rows" + (sparse ? " sparse" : "") + ", criterion " +
                     std::to_string(criterion % 4) + " weights " + std::to_string(criterion / 4));
        // 15: the lanes in 256-bit registers; 16: no lanes, every column
        // searched alone; 17: the rows marked row by row; 18: the records'
        // class sums in the sides' arrays; 19: the records written where the
        // count sends them; 20: the bucket bound four buckets a box; 21: the
        // two-valued middle cuts bounded by GainMassBelow alone; 22: the sums and
        // terms of weight 1 summed and looked up.
        std::string trees[23];
        for (int road = 0; road < 23; road++) {
          dt_uniform_gain_buckets = road != 12;
          dt_uniform_gain_bucket_sweep = road != 13;
          dt_records_gain_buckets = road != 14;
          dt_uniform_gain_runs = road != 5;
          dt_uniform_gain_prefix_runs = road != 6;
          dt_records_gain_runs = road != 7;
          dt_uniform_gain_two_values = road != 8;
          dt_uniform_two_valued_search = road != 9;
          dt_uniform_two_valued_ends_once = road != 10;
          dt_two_valued_weighted_bounded = road != 11;
          dt_uniform_gain_bounded = road != 1;
          dt_two_valued_weighted_in_groups = road != 2;
          dt_two_valued_marks_in_lanes = road != 3 && road != 17;
          dt_two_valued_marks_avx2 = road != 17;
          dt_weighted_gain_bounded = road != 4;
          dt_two_valued_weighted_in_lanes = road != 15 && road != 16;
          dt_two_valued_weighted_avx2 = road != 16;
          dt_records_two_class_registers = road != 18;
          dt_records_placed_first = road != 19;
          dt_records_buckets_long_runs = road != 20;
          dt_uniform_two_valued_unit_first = road != 21;
          dt_uniform_terms_by_counts = road != 22;
          // The boosted tree's children draw fresh weights where the rule fails.
          MemberRandomState member;
          SeedMemberRandomState(&member, 47);
          MemberRandomScope scope(&member);
          DTNode *root = DecisionTreeTrainOnColumnsWithWeights(
              &p, columns, n, instance.data(), c.d.labels.data(), weights.data(), c.C,
              criterion % 4);
          ASSERT_NE(root, nullptr);
          AppendExact(root, c.C, &trees[road]);
          Release(root);
        }
        EXPECT_GT(trees[0].size(), 800u);
        for (int road = 1; road < 23; road++) EXPECT_EQ(trees[road], trees[0]) << "road " << road;
      }
      FreeDTColumns(columns);
    }
  }
  dt_weighted_gain_bounded = 1;
  dt_uniform_gain_runs = 1;
  dt_uniform_gain_prefix_runs = 1;
  dt_records_gain_runs = 1;
  dt_uniform_gain_two_values = 1;
  dt_uniform_two_valued_search = 1;
  dt_uniform_two_valued_ends_once = 1;
  dt_two_valued_weighted_bounded = 1;
  dt_uniform_gain_buckets = 1;
  dt_uniform_gain_bucket_sweep = 1;
  dt_records_gain_buckets = 1;
  dt_uniform_gain_bounded = 1;
  dt_two_valued_weighted_in_groups = 1;
  dt_two_valued_marks_in_lanes = 1;
  dt_two_valued_weighted_in_lanes = 1;
  dt_two_valued_weighted_avx2 = 1;
  dt_two_valued_marks_avx2 = 1;
  dt_records_two_class_registers = 1;
  dt_records_placed_first = 1;
  dt_records_buckets_long_runs = 1;
  dt_uniform_two_valued_unit_first = 1;
  dt_uniform_terms_by_counts = 1;
}

// The tables an index with entries keeps for its trees are the same whether it is
// built at once or extended by rows, and an index without entries has none.
TEST(BuildDTColumns, EntryTablesOfBuiltAndExtendedIndex) {
  TreeData d = TwoValuedColumnData();
  const int n = d.n(), F = d.features(), extra = 12;
  DTColumns *built = BuildDTColumns(d.data(), n, F, nullptr, nullptr);
  DTColumns *base = BuildDTColumns(d.data(), n - extra, F, nullptr, nullptr);
  DTColumns *extended = ExtendDTColumns(base, d.data() + n - extra, extra);
  ASSERT_NE(extended, nullptr);
  const unsigned char two_valued[] = {1, 1, 1, 0, 1};
  for (const DTColumns *c : {built, extended}) {
    ASSERT_NE(c->entry_start, nullptr);
    ASSERT_EQ(c->n_columns, F);
    for (int j = 0; j < F; j++) {
      EXPECT_EQ(c->two_valued[j], two_valued[j]) << j;
      for (int r = 0; r <= c->n_distinct[j]; r++)
        EXPECT_EQ(c->slot_column[c->first_value[j] + j + r], j) << j << " " << r;
    }
    for (long e = 0; e < c->entry_start[n]; e++)
      ASSERT_EQ(c->slot_column[c->entry_slot[e]], c->entry_column[e]);
  }
  TreeData mixed = MixedColumns(30, 5);
  DTColumns *dense = BuildDTColumns(mixed.data(), mixed.n(), mixed.features(), nullptr, nullptr);
  EXPECT_EQ(dense->entry_start, nullptr);
  EXPECT_EQ(dense->slot_column, nullptr);
  EXPECT_EQ(dense->two_valued, nullptr);
  for (DTColumns *c : {built, base, extended, dense}) FreeDTColumns(c);
}

namespace {

// The index of base and the added rows (pointers; rows[t] between instances from[t]
// and to[t]) with every added number placed by a search is the index the sort of
// every column's added numbers gives, bit for bit, extended row by row and between
// the rows; between them over a base with entries (read by cells), the new numbers
// placed in one pass or ordered by place first give it too. Returns each column's
// count of new values.
std::vector<int> ExpectPlacedAsSorted(const DTColumns *base, std::vector<double *> &pointers,
                                      std::vector<int> &from, std::vector<int> &to) {
  const int added = static_cast<int>(pointers.size()), F = base->n_columns;
  std::vector<int> fresh(F, 0);
  for (bool between : {false, true}) {
    SCOPED_TRACE(between ? "between" : "row by row");
    auto extend = [&](bool sorts, int one_pass) {
      extension_sorts_values = sorts;
      extension_places_cells_in_one_pass = one_pass;
      DTColumns *c = between
                         ? ExtendDTColumnsBetween(base, pointers.data(), added, from.data(), to.data())
                         : ExtendDTColumns(base, pointers.data(), added);
      extension_places_cells_in_one_pass = 1;
      extension_sorts_values = false;
      return c;
    };
    DTColumns *sorted = extend(true, 1), *by_place = extend(false, 0), *placed = extend(false, 1);
    // Ranks mapped through the tables by the vector gather.
    extension_maps_ranks_by_loads = 0;
    DTColumns *gathered = extend(false, 1);
    extension_maps_ranks_by_loads = 1;
    // Two-valued columns' cells walked in 256-bit lanes, and one by one, rather
    // than in 512-bit lanes.
    extension_walks_cells_in_lanes = 0;
    DTColumns *in_avx2 = extend(false, 1);
    extension_walks_cells_in_avx2 = 0;
    DTColumns *one_by_one = extend(false, 1);
    extension_walks_cells_in_avx2 = 1;
    extension_walks_cells_in_lanes = 1;
    EXPECT_NE(sorted, nullptr);
    EXPECT_NE(by_place, nullptr);
    EXPECT_NE(placed, nullptr);
    EXPECT_NE(gathered, nullptr);
    EXPECT_NE(in_avx2, nullptr);
    EXPECT_NE(one_by_one, nullptr);
    if (sorted && by_place && placed && gathered && in_avx2 && one_by_one) {
      ExpectSameIndex(sorted, placed);
      ExpectSameIndex(by_place, placed);
      ExpectSameIndex(gathered, placed);
      ExpectSameIndex(in_avx2, placed);
      ExpectSameIndex(one_by_one, placed);
      for (int j = 0; j < F; j++) fresh[j] = placed->n_distinct[j] - base->n_distinct[j];
    }
    for (DTColumns *c : {sorted, by_place, placed, gathered, in_avx2, one_by_one})
      if (c) FreeDTColumns(c);
  }
  return fresh;
}

}  // namespace

// Added rows placed by a search among base's values give the index the sort of
// every column's added numbers gives, bit for bit, extended row by row or between
// two rows: many and few values with repeats, NaN, -0 in base beside 0 added, new
// zeros of both signs, numbers below, above and among base's (several new ones at
// one place, equal ones in many rows), infinities; columns without entries and
// with them.
TEST(ExtendDTColumns, PlacesBySearchAsBySort) {
  const double inf = INFINITY;
  TreeData dense = DrawnColumns(90, 23, [&](FixtureDraws &draw, int, std::vector<double> &r) {
    r.push_back(draw.Next(10) == 0 ? NAN : static_cast<double>(draw.Next(150)) * 0.5 - 20.0);
    r.push_back(draw.Next(8) == 0 ? NAN : -1.0 + 3.0 * draw.Next(3));
    r.push_back(draw.Next(3) == 0 ? -0.0 : 3.0 + 4.0 * draw.Next(2));
    r.push_back(draw.Next(15) == 0 ? inf : static_cast<double>(draw.Next(1000)) * 1e-3);
    return static_cast<int>(draw.Next(2));
  });
  TreeData frequent = DrawnColumns(90, 29, [&](FixtureDraws &draw, int, std::vector<double> &r) {
    r.push_back(draw.Next(6) == 0 ? 1.0 : (draw.Next(4) == 0 ? -0.0 : 0.0));
    r.push_back(draw.Next(5) == 0 ? static_cast<double>(draw.Next(40)) * 0.1 - 2.0 : 0.0);
    r.push_back(draw.Next(5) == 0 ? static_cast<double>(draw.Next(4)) : 0.25);
    r.push_back(draw.Next(6) == 0 ? (draw.Next(2) ? NAN : 5.0) : 1.0);
    r.push_back(0.0);
    r.push_back(draw.Next(7) == 0 ? -inf : 0.0);
    return static_cast<int>(draw.Next(2));
  });
  int searched = 0;
  for (TreeData *d : {&dense, &frequent}) {
    const int n = d->n(), F = d->features(), added = 100;
    DTColumns *base = BuildDTColumns(d->data(), n, F, nullptr, nullptr);
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(base->default_rank != nullptr, d == &frequent);
    // Rows t and t + 40 repeat one another; where their ends differ, some rows hold
    // a zero of either sign, NaN, a number beyond base's or a number shared by many.
    const double gaps[] = {0.0, 1.0, 0.5, 0.37, 0.8125};
    const double odd[] = {0.0, -0.0, NAN, -1e9, 1e9, 0.0625};
    std::vector<std::vector<double>> rows(added, std::vector<double>(F));
    std::vector<int> from(added), to(added);
    std::vector<double *> pointers;
    for (int t = 0; t < added; t++) {
      from[t] = (7 * (t % 40)) % n;
      to[t] = (11 * (t % 40) + 3) % n;
      for (int f = 0; f < F; f++) {
        const double a = d->rows[from[t]][f], b = d->rows[to[t]][f];
        rows[t][f] = a + gaps[t % 5] * (b - a);
        if (a != b && t % 7 == 3) rows[t][f] = odd[(t / 7 + f) % 6];
      }
      pointers.push_back(rows[t].data());
    }
    SCOPED_TRACE(d == &dense ? "dense" : "frequent");
    // Counted once for the two roads (the columns with new values, on each).
    for (int j : ExpectPlacedAsSorted(base, pointers, from, to)) searched += 2 * (j > 0);
    FreeDTColumns(base);
  }
  EXPECT_GT(searched, 8);
}

// Many numbers at one place among base's values (interpolated between two values
// of a binary column, between neighbours of a column of many, between values whose
// span overflows or whose scale over it does, between values a few doubles apart,
// equal numbers among them) are put in
// order as the sort of every column's added numbers does, bit for bit: columns
// without entries and with them.
TEST(ExtendDTColumns, ManyNumbersAtOnePlaceAsBySort) {
  for (bool frequent : {false, true}) {
    SCOPED_TRACE(frequent ? "frequent" : "dense");
    const unsigned rare = frequent ? 5 : 2;
    TreeData d = DrawnColumns(60, 47, [&](FixtureDraws &draw, int i, std::vector<double> &r) {
      const bool on = draw.Next(rare) == 0;
      r.push_back(on ? 1.0 : 0.0);
      r.push_back(on ? (draw.Next(2) ? 1e308 : -1e308) : 0.0);
      r.push_back(draw.Next(rare) == 0 ? 1e-320 : 0.0);
      r.push_back(frequent && draw.Next(rare) ? 0.0 : static_cast<double>(draw.Next(30)) * 0.5);
      // Four doubles apart: the numbers between are each other's neighbours, and some
      // of their cuts cannot fall inside.
      r.push_back(i % 5 == 2 ? 1.0 + 4 * DBL_EPSILON : 1.0);
      return static_cast<int>(draw.Next(2));
    });
    const int n = d.n(), F = d.features(), added = 400;
    DTColumns *base = BuildDTColumns(d.data(), n, F, nullptr, nullptr);
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(base->default_rank != nullptr, frequent);
    FixtureDraws draw{53};
    std::vector<std::vector<double>> rows(added, std::vector<double>(F));
    std::vector<int> from(added), to(added);
    std::vector<double *> pointers;
    for (int t = 0; t < added; t++) {
      from[t] = static_cast<int>(draw.Next(n));
      to[t] = static_cast<int>(draw.Next(n));
      // Three hundred gaps: many numbers repeat.
      const double u = static_cast<double>(draw.Next(300)) / 299.0;
      for (int f = 0; f < F; f++) {
        const double a = d.rows[from[t]][f], b = d.rows[to[t]][f];
        rows[t][f] = a + u * (b - a);
      }
      pointers.push_back(rows[t].data());
    }
    const std::vector<int> fresh = ExpectPlacedAsSorted(base, pointers, from, to);
    EXPECT_GT(fresh[0], 40);
    EXPECT_GT(fresh[1], 16);
    EXPECT_GT(fresh[2], 0);
    EXPECT_GT(fresh[3], 40);
    EXPECT_EQ(fresh[4], 3);
    EXPECT_EQ(base->cuts_inside[4], 1);
    FreeDTColumns(base);
  }
}

// An index formed for one tree, every column formed in a scrambled order, is the
// index extended between the same rows, bit for bit, but for the entries: it lists
// them by their slots, the same slots, and none of the instances it does not hold:
// columns of a frequent value with
// NaN, -0, infinities and many values, rows between ends that differ in many
// columns (on an end now and then, or never); with no instance held, some and all.
TEST(ExtendDTColumns, FormedForOneTreeIsTheIndexBetween) {
  const double inf = INFINITY;
  TreeData d = DrawnColumns(80, 37, [&](FixtureDraws &draw, int i, std::vector<double> &r) {
    const bool dense = i % 3 == 0;
    r.push_back(draw.Next(5) == 0 ? 1.0 : (draw.Next(4) == 0 ? -0.0 : 0.0));
    r.push_back(draw.Next(dense ? 2 : 6) == 0 ? static_cast<double>(draw.Next(40)) * 0.1 : 0.0);
    r.push_back(draw.Next(6) == 0 ? (draw.Next(2) ? NAN : 5.0) : 1.0);
    r.push_back(draw.Next(9) == 0 ? (draw.Next(2) ? inf : -inf) : 0.0);
    for (int f = 0; f < 5; f++) r.push_back(draw.Next(dense ? 2 : 7) == 0 ? 1.0 : 0.0);
    return static_cast<int>(draw.Next(2));
  });
  const int n = d.n(), F = d.features(), added = 60;
  DTColumns *base = BuildDTColumns(d.data(), n, F, nullptr, nullptr);
  ASSERT_NE(base, nullptr);
  ASSERT_NE(base->default_rank, nullptr);
  // Rows on their ends now and then (some holding a default where an end lists an
  // entry), or never: every cell an entry of its row.
  for (bool on_ends : {true, false}) {
  SCOPED_TRACE(on_ends ? "on ends" : "between ends");
  const double gaps[] = {0.5, 0.37, 0.8125, on_ends ? 0.0 : 0.25, on_ends ? 1.0 : 0.625};
  std::vector<std::vector<double>> rows(added, std::vector<double>(F));
  std::vector<int> from(added), to(added);
  std::vector<double *> pointers;
  for (int t = 0; t < added; t++) {
    from[t] = (7 * t) % n;
    to[t] = (13 * t + 5) % n;
    for (int f = 0; f < F; f++) {
      const double a = d.rows[from[t]][f], b = d.rows[to[t]][f];
      rows[t][f] = a + gaps[(t + f) % 5] * (b - a);
    }
    pointers.push_back(rows[t].data());
  }
  DTColumns *between =
      ExtendDTColumnsBetween(base, pointers.data(), added, from.data(), to.data());
  ASSERT_NE(between, nullptr);
  ASSERT_NE(between->entry_start, nullptr);
  EXPECT_EQ(between->unformed, nullptr);
  const int J = between->n_columns, N = between->n;
  for (int every : {0, 3, 1}) {
    SCOPED_TRACE(every);
    std::vector<unsigned char> held(n);
    for (int i = 0; i < n; i++) held[i] = every > 0 && i % every != 1;
    DTColumns *c =
        ExtendDTColumnsForTree(base, pointers.data(), added, from.data(), to.data(), held.data());
    ASSERT_NE(c, nullptr);
    ASSERT_NE(c->unformed, nullptr);
    for (int k = 0; k < J; k++) {
      const int j = (5 * k + 2) % J;
      EXPECT_EQ(c->unformed[j], 1);
      FormDTColumn(c, j);
      FormDTColumn(c, j);
      EXPECT_EQ(c->unformed[j], 0);
    }
    EXPECT_EQ(memcmp(c->rank, between->rank, sizeof(int) * J * N), 0);
    EXPECT_EQ(memcmp(c->n_distinct, between->n_distinct, sizeof(int) * J), 0);
    EXPECT_EQ(memcmp(c->first_value, between->first_value, sizeof(long) * J), 0);
    const long n_values = c->first_value[J - 1] + c->n_distinct[J - 1];
    EXPECT_EQ(memcmp(c->values, between->values, sizeof(double) * n_values), 0);
    EXPECT_EQ(memcmp(c->cuts_inside, between->cuts_inside, J), 0);
    EXPECT_EQ(memcmp(c->default_rank, between->default_rank, sizeof(int) * J), 0);
    EXPECT_EQ(memcmp(c->slot_column, between->slot_column, sizeof(int) * (n_values + J)), 0);
    EXPECT_EQ(memcmp(c->two_valued, between->two_valued, J), 0);
    long listed = 0;
    for (int i = 0; i < N; i++) {
      const long a = c->entry_start[i], b = between->entry_start[i];
      const long m = c->entry_start[i + 1] - a;
      if (i < n && !held[i]) {
        EXPECT_EQ(m, 0) << i;
        continue;
      }
      ASSERT_EQ(m, between->entry_start[i + 1] - b) << i;
      listed += m;
      EXPECT_EQ(memcmp(c->entry_slot + a, between->entry_slot + b, sizeof(int) * m), 0) << i;
      for (long e = 0; e < m; e++) {
        const int j = c->slot_column[c->entry_slot[a + e]];
        EXPECT_EQ(j, between->entry_column[b + e]);
        EXPECT_EQ(c->entry_slot[a + e] - c->first_value[j] - j, between->entry_rank[b + e]);
      }
    }
    EXPECT_EQ(c->entry_column, nullptr);
    EXPECT_EQ(c->entry_rank, nullptr);
    EXPECT_GT(listed, every == 0 ? 100 : 300);
    FreeDTColumns(c);
  }
  int moved = 0;
  for (int j = 0; j < J; j++) moved += between->n_distinct[j] > base->n_distinct[j];
  EXPECT_GT(moved, 5);
  FreeDTColumns(between);
  }
  FreeDTColumns(base);
}

// An index of some of base's instances and added rows alone is the index extended
// between the same rows kept to the values those hold, bit for bit: per column the
// values the held instances and the added rows hold there, ascending, each row's
// rank among them (NaN's past them), and cuts_inside as its values give it. Columns
// of many values with NaN, -0 in base beside 0 added, infinities, neighbours that
// are adjacent doubles (cuts not inside until one of them is dropped), a binary
// column; added rows on their ends, between them and holding new zeros; no instance
// held, some and all; added numbers placed by a search and by the sort.
TEST(ExtendDTColumns, OverHeldInstancesIsTheIndexBetweenKeptToTheirValues) {
  const double inf = INFINITY, one_up = std::nextafter(1.0, 2.0);
  const double two_up = std::nextafter(one_up, 2.0);
  TreeData d = DrawnColumns(90, 61, [&](FixtureDraws &draw, int i, std::vector<double> &r) {
    r.push_back(draw.Next(9) == 0 ? NAN : static_cast<double>(draw.Next(300)) * 0.03 - 4.0);
    r.push_back(draw.Next(4) == 0 ? -0.0 : 1.0 + static_cast<double>(draw.Next(20)));
    r.push_back(draw.Next(11) == 0 ? (draw.Next(2) ? inf : -inf) : 0.5 * draw.Next(40) + 0.25);
    r.push_back(i % 10 == 7 ? (i % 20 == 7 ? two_up : one_up) : 3.0 + draw.Next(3));
    r.push_back(draw.Next(2) ? 1.0 : 3.0);
    r.push_back(static_cast<double>(draw.Next(1000)) * 1e-3);
    // NaN's held in a column the merge takes (no zero: the first one's new zeros
    // send it to the search), without a draw of its own.
    r.push_back(i % 7 == 3 ? NAN : r[5] * 3.0 - 1.0);
    return static_cast<int>(draw.Next(2));
  });
  const int n = d.n(), F = d.features(), added = 70;
  DTColumns *base = BuildDTColumns(d.data(), n, F, nullptr, nullptr);
  ASSERT_NE(base, nullptr);
  ASSERT_EQ(base->default_rank, nullptr);
  EXPECT_EQ(base->cuts_inside[3], 0);
  const double gaps[] = {0.5, 0.0, 0.37, 1.0, 0.8125};
  std::vector<std::vector<double>> rows(added, std::vector<double>(F));
  std::vector<int> from(added), to(added);
  std::vector<double *> pointers;
  double least6 = INFINITY;
  for (int i = 0; i < n; i++) least6 = std::fmin(least6, d.rows[i][6]);
  for (int t = 0; t < added; t++) {
    // No end among the rows holding the two adjacent doubles, which only some
    // instances held then hold.
    from[t] = (7 * t + 1) % n;
    to[t] = (13 * t + 4) % n;
    from[t] += from[t] % 10 == 7;
    to[t] += to[t] % 10 == 7;
    for (int f = 0; f < F; f++) {
      const double a = d.rows[from[t]][f], b = d.rows[to[t]][f];
      rows[t][f] = a + gaps[(t + f) % 5] * (b - a);
    }
    // New zeros of both signs where base holds no zero, and zeros where base holds
    // -0 (at an end or not).
    if (t % 17 == 5) rows[t][0] = t % 2 ? 0.0 : -0.0;
    if (t % 13 == 6) rows[t][1] = 0.0;
    // Numbers a double above the lower end, or below the upper one in another
    // column, whose cuts against the value beside them cannot fall inside, and
    // one too large for a cut below it.
    if (t % 31 == 12 && d.rows[from[t]][1] != d.rows[to[t]][1]) rows[t][1] = 2e307;
    const double a4 = d.rows[from[t]][4], b4 = d.rows[to[t]][4];
    const double a5 = d.rows[from[t]][5], b5 = d.rows[to[t]][5];
    if (t % 23 == 8 && a5 != b5) rows[t][5] = std::nextafter(std::min(a5, b5), 2.0);
    if (t % 29 == 10 && a4 != b4) rows[t][4] = std::nextafter(std::max(a4, b4), 0.0);
    // Beside an end holding NaN (its rank U, past the values), the least value: not
    // that end's number.
    if (std::isnan(d.rows[from[t]][6]) || std::isnan(d.rows[to[t]][6])) rows[t][6] = least6;
    pointers.push_back(rows[t].data());
  }
  int dropped = 0, inside_gained = 0, inside_lost = 0;
  // Roads: the added numbers merged into the values held, searched, sorted.
  for (int road : {0, 1, 2})
    for (int every : {0, 4, 2, 1}) {
      SCOPED_TRACE(testing::Message() << road << " " << every);
      const bool sorts = road == 2;
      extension_sorts_values = sorts;
      DTColumns *between =
          ExtendDTColumnsBetween(base, pointers.data(), added, from.data(), to.data());
      // Held: none, every fourth, every other (the ends among them or not), all.
      std::vector<int> held;
      for (int i = 0; i < n; i++)
        if (every > 0 && i % every == 0) held.push_back(i);
      const int h = static_cast<int>(held.size());
      extension_merges_held_values = road == 0;
      DTColumns *c = ExtendDTColumnsOverHeld(base, held.data(), h, pointers.data(), added,
                                             from.data(), to.data());
      // Ranks mapped through the tables by the vector gather; merged by a walk along
      // the values held.
      extension_maps_ranks_by_loads = 0;
      DTColumns *gathered = ExtendDTColumnsOverHeld(base, held.data(), h, pointers.data(), added,
                                                    from.data(), to.data());
      extension_maps_ranks_by_loads = 1;
      extension_merges_held_by_counts = 0;
      DTColumns *walked = ExtendDTColumnsOverHeld(base, held.data(), h, pointers.data(), added,
                                                  from.data(), to.data());
      extension_merges_held_by_counts = 1;
      extension_merges_held_values = 1;
      extension_sorts_values = false;
      ASSERT_NE(between, nullptr);
      ASSERT_NE(c, nullptr);
      ASSERT_NE(gathered, nullptr);
      ExpectSameIndex(gathered, c);
      ExpectSameIndex(walked, c);
      FreeDTColumns(gathered);
      FreeDTColumns(walked);
      ASSERT_EQ(c->n, h + added);
      ASSERT_EQ(c->n_columns, F);
      EXPECT_EQ(c->default_rank, nullptr);
      // Instance k here is instance there(k) of the index between.
      auto there = [&](int k) { return k < h ? held[k] : n + k - h; };
      long first = 0;
      for (int j = 0; j < F; j++) {
        const int U = between->n_distinct[j];
        const int *rank = between->rank + static_cast<long>(j) * between->n;
        std::vector<char> used(U + 1, 0);
        for (int k = 0; k < c->n; k++) used[rank[there(k)]] = 1;
        std::vector<double> kept;
        std::vector<int> here(U + 1);
        for (int r = 0; r < U; r++) {
          here[r] = static_cast<int>(kept.size());
          if (used[r]) kept.push_back(between->values[between->first_value[j] + r]);
        }
        const int m = static_cast<int>(kept.size());
        here[U] = m;
        dropped += U - m;
        ASSERT_EQ(c->n_distinct[j], m) << j;
        EXPECT_EQ(c->first_value[j], first) << j;
        first += m;
        EXPECT_EQ(memcmp(c->values + c->first_value[j], kept.data(), sizeof(double) * m), 0) << j;
        for (int k = 0; k < c->n; k++)
          ASSERT_EQ(c->rank[static_cast<long>(j) * c->n + k], here[rank[there(k)]]) << j << " " << k;
        // The 16-bit copy holds the same ranks.
        ASSERT_NE(c->narrow_rank, nullptr);
        for (long k = static_cast<long>(j) * c->n; k < static_cast<long>(j + 1) * c->n; k++)
          ASSERT_EQ(c->narrow_rank[k], c->rank[k]) << j << " " << k;
        bool inside = true;
        for (int r = 0; r < m; r++)
          inside = inside && std::fabs(kept[r]) <= 1e307 && kept[r] - 0.1 < kept[r] &&
                   (r == 0 || (kept[r - 1] <= (kept[r - 1] + kept[r]) * 0.5 &&
                               (kept[r - 1] + kept[r]) * 0.5 < kept[r]));
        EXPECT_EQ(c->cuts_inside[j], inside ? 1 : 0) << j;
        inside_gained += inside && !between->cuts_inside[j];
        inside_lost += !inside && base->cuts_inside[j];
      }
      FreeDTColumns(c);
      FreeDTColumns(between);
    }
  EXPECT_GT(dropped, 300);
  EXPECT_GT(inside_gained, 0);
  EXPECT_GT(inside_lost, 0);
  // Nothing to index, and a base that lists entries: no index.
  EXPECT_EQ(ExtendDTColumnsOverHeld(base, nullptr, 0, pointers.data(), 0, from.data(), to.data()),
            nullptr);
  TreeData frequent = DrawnColumns(40, 5, [](FixtureDraws &draw, int, std::vector<double> &r) {
    r.push_back(draw.Next(6) == 0 ? 1.0 : 0.0);
    return static_cast<int>(draw.Next(2));
  });
  DTColumns *listed = BuildDTColumns(frequent.data(), 40, 1, nullptr, nullptr);
  ASSERT_NE(listed->default_rank, nullptr);
  const int one = 0;
  EXPECT_EQ(ExtendDTColumnsOverHeld(listed, &one, 1, pointers.data(), 0, from.data(), to.data()),
            nullptr);
  FreeDTColumns(listed);
  FreeDTColumns(base);
}

// Columns whose cuts do not all fall strictly around their values: neighbours
// that are adjacent doubles (their midpoint rounds onto the upper one), few or
// many of them, values too large for a cut 0.1 below them, values near the
// largest double (their midpoints overflow), beside columns of ordinary values,
// few and many, NaN among them. Many values take the nodes' histograms over
// present ranks.
TEST(DecisionTreeTrainOnColumns, AwkwardCutsMatchThePerNodeSearch) {
  const double one_up = std::nextafter(1.0, 2.0), two_up = std::nextafter(one_up, 2.0);
  const double epsilon = std::nextafter(1.0, 2.0) - 1.0;
  TreeData d = DrawnColumns(160, 91, [&](FixtureDraws &draw, int, std::vector<double> &r) {
    const double fine[4] = {1.0, one_up, two_up, 3.0};
    r.push_back(fine[draw.Next(4)]);
    r.push_back(1e16 + 2.0 * draw.Next(20));
    r.push_back(1.5e308 - 1e307 * draw.Next(6));
    r.push_back(static_cast<double>(draw.Next(50)) * 0.1);
    r.push_back(1.0 + epsilon * draw.Next(150));
    r.push_back(static_cast<double>(draw.Next(300)) * 0.01);
    r.push_back(draw.Next(4) == 0 ? NAN : static_cast<double>(draw.Next(200)) * 0.05);
    const bool one = r[0] > 1.0 + (r[3] > 2.5 ? 0.0 : 1.0) || r[1] > 1e16 + 30.0 ||
                     r[2] < 1.2e308 || (r[4] > 1.0 + 90 * epsilon && r[5] < 1.5) ||
                     std::isnan(r[6]);
    return (one ? 1 : 0) ^ (draw.Next(9) == 0 ? 1 : 0);
  });
  DTColumns *columns = BuildDTColumns(d.data(), 160, 7, nullptr, nullptr);
  ASSERT_NE(columns, nullptr);
  const int inside[7] = {0, 0, 0, 1, 0, 1, 1};
  for (int j = 0; j < 7; j++) EXPECT_EQ(columns->cuts_inside[j], inside[j]) << "column " << j;
  EXPECT_GT(columns->n_distinct[4], 64);
  EXPECT_GT(columns->n_distinct[5], 64);
  FreeDTColumns(columns);
  ExpectColumnRoadsMatch(d, 2, false, 90);
}

// Two classes over columns of many values, so that the nodes' gain-ratio sweeps
// pass over blocks of cuts: the best cut lies inside a band of one column's
// values, the others hold ties, NaN values and few values; the NaN rows of the
// last column count past its 128 values, a whole number of words of ranks.
TEST(DecisionTreeTrainOnColumns, ManyValuesMatchThePerNodeSearch) {
  TreeData d = DrawnColumns(600, 7, [](FixtureDraws &draw, int i, std::vector<double> &r) {
    r.push_back(static_cast<double>(draw.Next(1000)) * 0.01);
    r.push_back(draw.Next(7) == 0 ? NAN : static_cast<double>(draw.Next(500)) * 0.02);
    r.push_back(static_cast<double>(draw.Next(4)));
    r.push_back(i >= 256 && draw.Next(3) == 0 ? NAN : static_cast<double>((i * 37) % 128));
    const bool one = (r[0] > 3.0 && r[0] < 6.5) != (draw.Next(6) == 0) || std::isnan(r[3]);
    return one ? 1 : 0;
  });
  DTColumns *columns = BuildDTColumns(d.data(), d.n(), d.features(), nullptr, nullptr);
  ASSERT_NE(columns, nullptr);
  EXPECT_EQ(columns->n_distinct[3], 128);
  FreeDTColumns(columns);
  ExpectColumnRoadsMatch(d, 2, false, 90);
}

// The rows of a training set whose instance i is held 1 + i % cycle times: the
// index's instances with their counts, and the rows listing each that many times
// (with their classes) for the per-node search.
struct CountedRows {
  std::vector<int> instance, count;
  std::vector<double *> rows;
  std::vector<int> row_labels;
  CountedRows(TreeData &d, int cycle) : instance(d.n()), count(d.n()) {
    for (int i = 0; i < d.n(); i++) {
      instance[i] = i;
      count[i] = 1 + i % cycle;
      for (int k = 0; k < count[i]; k++) {
        rows.push_back(d.data()[i]);
        row_labels.push_back(d.labels[i]);
      }
    }
  }
  // The tree of the per-node search over the rows, or over the index.
  DTNode *Grow(const GlobalParameters &p, TreeData &d, const DTColumns *columns, bool rows_road,
               int criterion, bool random_subset) {
    return rows_road
               ? DecisionTreeTrain(&p, rows.data(), static_cast<int>(rows.size()),
                                   row_labels.data(), d.features(), nullptr, nullptr, 2, false,
                                   nullptr, criterion, random_subset, false, nullptr, nullptr)
               : DecisionTreeTrainOnColumns(&p, columns, d.n(), instance.data(), d.labels.data(),
                                            count.data(), 2, criterion, random_subset, false,
                                            nullptr);
  }
};

namespace {

// The trees of `held` over `columns` under both two-class criteria that sweep
// distinct values, grown with a test switch of the column road off and on and by
// the per-node search: one tree (at least `size` characters of it) from all three.
// The switch is left on.
void ExpectSwitchKeepsTrees(int *road_switch, TreeData &d, const DTColumns *columns,
                            CountedRows *held, size_t size) {
  GlobalParameters p = DefaultParameters();
  for (int criterion : {kSplitInformationGain, kSplitGainRatio}) {
    SCOPED_TRACE("criterion " + std::to_string(criterion));
    std::string trees[3];
    for (int road = 0; road < 3; road++) {
      *road_switch = road == 1 ? 1 : 0;
      DTNode *root = held->Grow(p, d, columns, road == 2, criterion, false);
      AppendExact(root, 2, &trees[road]);
      Release(root);
    }
    *road_switch = 1;
    EXPECT_GT(trees[0].size(), size);
    EXPECT_EQ(trees[1], trees[0]);
    EXPECT_EQ(trees[2], trees[0]);
  }
}

// ExpectSwitchKeepsTrees over the index of d's dense rows, each counted one to
// three times, whose column 1 holds more than `distinct` values.
void ExpectSwitchKeepsDenseTrees(int *road_switch, TreeData &d, int distinct, size_t size) {
  DTColumns *columns = BuildDTColumns(d.data(), d.n(), d.features(), nullptr, nullptr);
  ASSERT_NE(columns, nullptr);
  EXPECT_GT(columns->n_distinct[1], distinct);
  CountedRows held(d, 3);
  ExpectSwitchKeepsTrees(road_switch, d, columns, &held, size);
  FreeDTColumns(columns);
}
}  // namespace

// Two classes over a thousand rows of many values, NaN among them (of either
// class at random), and noisy classes, so that the trees end in many nodes of a few rows over
// many words of ranks, whose ranks are sorted, some cut off their NaN rows: the trees of both listings of those nodes and of
// the per-node search are one, each row counted once or twice; so are those of
// the nodes of up to 32 rows sorted in 512-bit lanes where the picked road
// would sort them, and of the picked places of 256-bit lanes, which sort more of
// those nodes.
TEST(DecisionTreeTrainOnColumns, FewRowNodesMatchTheWalkOverRanks) {
  TreeData d = DrawnColumns(1100, 29, [](FixtureDraws &draw, int, std::vector<double> &r) {
    r.push_back(draw.Next(6) == 0 ? NAN : static_cast<double>(draw.Next(3000)) * 0.01);
    r.push_back(static_cast<double>(draw.Next(2000)) * 0.5);
    r.push_back(static_cast<double>(draw.Next(5)));
    const bool noise = draw.Next(3) == 0;
    return (std::isnan(r[0]) ? draw.Next(2) == 0 : (r[1] > 400.0) != noise) ? 1 : 0;
  });
  const int n = d.n();
  DTColumns *columns = BuildDTColumns(d.data(), n, d.features(), nullptr, nullptr);
  ASSERT_NE(columns, nullptr);
  EXPECT_GT(columns->n_distinct[0], 640);
  CountedRows held(d, 2);
  ExpectSwitchKeepsTrees(&dt_sorted_few_rows, d, columns, &held, 20000);
  // Where the processor has 512-bit lanes, the nodes of up to 32 rows that the
  // picked road would sort are sorted in them.
  ExpectSwitchKeepsTrees(&dt_few_rows_lanes_listed, d, columns, &held, 20000);
  // Where the processor has 256-bit lanes, the rows' places picked, with the
  // nodes that sort more.
  dt_few_rows_in_lanes = 0;
  ExpectSwitchKeepsTrees(&dt_few_rows_picked, d, columns, &held, 20000);
  dt_few_rows_in_lanes = 1;
  FreeDTColumns(columns);
}

// Two classes over 5000 rows, one column of about as many values (NaN among
// them), noisy classes: nodes of up to forty rows sort that column's ranks, in
// one, two and three blocks of sixteen lanes. The trees with the ranks sorted
// and summed in lanes (where the processor has them), row by row and by the
// per-node search are one; so are those with the places of up to 32 rows picked
// in 256-bit lanes (where the processor has them) instead of the 512-bit road.
TEST(DecisionTreeTrainOnColumns, FewRowNodesOfManyValuesSortInLanes) {
  TreeData d = DrawnColumns(5000, 37, [](FixtureDraws &draw, int, std::vector<double> &r) {
    r.push_back(draw.Next(8) == 0 ? NAN : static_cast<double>(draw.Next(1u << 20)) * 0.001);
    r.push_back(static_cast<double>(draw.Next(4000)) * 0.5);
    const bool noise = draw.Next(3) == 0;
    return (std::isnan(r[0]) ? draw.Next(2) == 0 : (r[1] > 900.0) != noise) ? 1 : 0;
  });
  DTColumns *columns = BuildDTColumns(d.data(), d.n(), d.features(), nullptr, nullptr);
  ASSERT_NE(columns, nullptr);
  EXPECT_GT(columns->n_distinct[0], 4300);
  CountedRows held(d, 2);
  ExpectSwitchKeepsTrees(&dt_few_rows_in_lanes, d, columns, &held, 20000);
  dt_few_rows_in_lanes = 0;
  ExpectSwitchKeepsTrees(&dt_few_rows_picked, d, columns, &held, 20000);
  dt_few_rows_in_lanes = 1;
  FreeDTColumns(columns);
}

// Two classes over 1400 rows of eight columns of many values, NaN in one (of
// either class), the classes set by three columns with noise, each row counted
// one to three times: the nodes of many rows and of few each sweep columns that
// lose to the best one so far, by blocks of words and by listed ranks. The trees
// where those columns' cuts are left unformed, where they are formed and of the
// per-node search are one; so are those where the listed sweeps hold their cuts
// until the node's winning column is known and where each forms its own, and
// those whose nodes take their lists and cuts from the thread's kept blocks or
// from the heap.
TEST(DecisionTreeTrainOnColumns, LosingColumnsLeaveTheTrees) {
  TreeData d = DrawnColumns(1400, 83, [](FixtureDraws &draw, int, std::vector<double> &r) {
    r.push_back(draw.Next(7) == 0 ? NAN : static_cast<double>(draw.Next(2000)) * 0.25);
    for (int f = 1; f < 8; f++) r.push_back(static_cast<double>(draw.Next(1200 + 300 * f)) * 0.5);
    const bool noise = draw.Next(4) == 0;
    const double v = (std::isnan(r[0]) ? 250.0 : r[0]) + 0.3 * r[2] - 0.2 * r[5];
    return (v > 300.0) != noise ? 1 : 0;
  });
  ExpectSwitchKeepsDenseTrees(&dt_losing_cuts_unread, d, 800, 25000);
  ExpectSwitchKeepsDenseTrees(&dt_winning_cut_formed_once, d, 800, 25000);
  ExpectSwitchKeepsDenseTrees(&dt_node_lists_stacked, d, 800, 25000);
}

// Two classes over 1200 rows of ten columns of many values, NaN in one (of either
// class), the classes set by two columns with much noise, each row counted one to
// three times: the trees end in many nodes of a few rows, and of more, where some
// column's cut parts the classes before the later columns are read. The trees
// where those columns are answered unread, where they are swept and of the
// per-node search are one.
TEST(DecisionTreeTrainOnColumns, PartedNodesKeepTheTrees) {
  TreeData d = DrawnColumns(1200, 71, [](FixtureDraws &draw, int, std::vector<double> &r) {
    r.push_back(draw.Next(6) == 0 ? NAN : static_cast<double>(draw.Next(2400)) * 0.01);
    for (int f = 1; f < 10; f++) r.push_back(static_cast<double>(draw.Next(1100 + 200 * f)) * 0.5);
    const bool noise = draw.Next(3) == 0;
    const bool one = std::isnan(r[0]) ? draw.Next(2) == 0 : r[0] - 0.01 * r[3] > 10.0;
    return one != noise ? 1 : 0;
  });
  ExpectSwitchKeepsDenseTrees(&dt_parted_nodes_end_search, d, 700, 20000);
}

// Two classes over 1200 rows of ten columns of many values, NaN in one (of either
// class), and one of five values, the classes set by two columns with much noise,
// each row counted one to three times: nodes of many rows bound their columns'
// runs of buckets under information gain, and parted nodes of a few rows reach
// columns of five values and of more values than 256 a row, whose ranks are
// sorted. The trees where the parted answer is formed once a node and given on
// every road, and where the gain's whole runs are tested in their own loop,
// where neither is, and of the per-node search are one.
TEST(DecisionTreeTrainOnColumns, PartedAnswersAndGainRunsKeepTheTrees) {
  TreeData d = DrawnColumns(1200, 73, [](FixtureDraws &draw, int, std::vector<double> &r) {
    r.push_back(draw.Next(6) == 0 ? NAN : static_cast<double>(draw.Next(2400)) * 0.01);
    for (int f = 1; f < 9; f++) r.push_back(static_cast<double>(draw.Next(1100 + 200 * f)) * 0.5);
    r.push_back(static_cast<double>(draw.Next(5)));
    const bool noise = draw.Next(3) == 0;
    const bool one = std::isnan(r[0]) ? draw.Next(2) == 0 : r[0] - 0.01 * r[3] + r[9] > 12.0;
    return one != noise ? 1 : 0;
  });
  for (int *road_switch : {&dt_parted_nodes_once, &dt_gain_runs_in_registers})
    ExpectSwitchKeepsDenseTrees(road_switch, d, 700, 20000);
}

// Two classes over 1500 rows of six columns of many values, one with NaN rows (of
// either class), the classes set by two columns with noise: most nodes pass the
// blocked sweeps of the weaker columns over from their rows' counts per 64 ranks,
// others count them per rank. The trees of both and of the per-node search are one,
// each row counted one to three times.
TEST(DecisionTreeTrainOnColumns, WordSumBoundsKeepTheTrees) {
  TreeData d = DrawnColumns(1500, 47, [](FixtureDraws &draw, int, std::vector<double> &r) {
    r.push_back(draw.Next(5) == 0 ? NAN : static_cast<double>(draw.Next(3000)) * 0.01);
    for (int f = 1; f < 6; f++) r.push_back(static_cast<double>(draw.Next(2500)) * 0.5);
    const bool noise = draw.Next(5) == 0;
    const bool one = std::isnan(r[0]) ? draw.Next(3) == 0 : r[0] + 0.02 * r[1] > 30.0;
    return one != noise ? 1 : 0;
  });
  ExpectSwitchKeepsDenseTrees(&dt_bound_from_word_sums, d, 1000, 20000);
}

// Two classes over 1400 rows of six columns of many values, NaN in one (of either
// class), each row counted one to three times: nodes of many rows gather their
// ranks with and without sums per word, nodes of fewer count them per rank or sort
// them, and every split finds its rows' sides, from the index's 16-bit ranks, which
// are its ranks. The trees of both readings and of the per-node search are one. A
// column of 65535 values (NaN's rank 65535) has 16-bit ranks, one of 65536 none.
TEST(DecisionTreeTrainOnColumns, NarrowRanksKeepTheTrees) {
  TreeData d = DrawnColumns(1400, 61, [](FixtureDraws &draw, int, std::vector<double> &r) {
    r.push_back(draw.Next(6) == 0 ? NAN : static_cast<double>(draw.Next(2600)) * 0.01);
    for (int f = 1; f < 6; f++) r.push_back(static_cast<double>(draw.Next(1500 + 400 * f)) * 0.5);
    const bool noise = draw.Next(5) == 0;
    const bool one = std::isnan(r[0]) ? draw.Next(3) == 0 : r[0] - 0.01 * r[2] > 8.0;
    return one != noise ? 1 : 0;
  });
  DTColumns *columns = BuildDTColumns(d.data(), d.n(), d.features(), nullptr, nullptr);
  ASSERT_NE(columns, nullptr);
  ASSERT_NE(columns->narrow_rank, nullptr);
  const long size = static_cast<long>(columns->n_columns) * columns->n;
  EXPECT_TRUE(std::equal(columns->rank, columns->rank + size, columns->narrow_rank));
  FreeDTColumns(columns);
  ExpectSwitchKeepsDenseTrees(&dt_narrow_ranks_read, d, 1000, 20000);
  for (int U : {65535, 65536}) {
    std::vector<double> values(65536);
    std::vector<double *> rows(65536);
    for (int i = 0; i < 65536; i++) {
      values[i] = static_cast<double>(std::min(i, U - 1));
      rows[i] = &values[i];
    }
    DTColumns *wide = BuildDTColumns(rows.data(), 65536, 1, nullptr, nullptr);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(wide->n_distinct[0], U);
    if (U == 65535) {
      ASSERT_NE(wide->narrow_rank, nullptr);
      EXPECT_TRUE(std::equal(wide->rank, wide->rank + 65536, wide->narrow_rank));
    } else {
      EXPECT_EQ(wide->narrow_rank, nullptr);
    }
    FreeDTColumns(wide);
  }
}

namespace {

// Every column's bucket sums GainBelowFloor forms, as text, and how many came
// from a parent's.
struct SeenBucketSums {
  std::vector<std::string> lines;
  int from_parent = 0;
};
SeenBucketSums seen_bucket_sums;

void SeeBucketSums(int column, int rows, int buckets, const unsigned long long *sums,
                   bool from_parent) {
  SeenBucketSums &seen = seen_bucket_sums;
  std::string line = std::to_string(column) + "/" + std::to_string(rows) + ":";
  for (int b = 0; b < buckets; b++) line += " " + std::to_string(sums[b]);
  seen.lines.push_back(line);
  seen.from_parent += from_parent;
}

}  // namespace

// Two classes over 1500 rows of many values, one column with NaN rows (whose
// splits leave rows on neither side), each row held one to three times: the
// larger children's bucket sums formed from their parents' less their smaller
// siblings' rows, or from an older kept frame's less every row that left the line
// of larger children since, are those of their own rows, word for word, where the
// children's buckets are their parents' and where they are wider, with every
// candidate and with random subsets (a forest's), whose parents summed other
// columns; the trees and the next draw are the same. Roads: own rows, the
// parent's frame, the nearest kept frame holding the column, both formed in the
// kept frame's words, and that last with each row's rank read as its sum is
// added rather than eight rows' ranks first.
TEST(DecisionTreeTrainOnColumns, BucketSumsFromTheParentAreTheRowsSums) {
  TreeData d = DrawnColumns(1500, 53, [](FixtureDraws &draw, int, std::vector<double> &r) {
    r.push_back(draw.Next(6) == 0 ? NAN : static_cast<double>(draw.Next(3000)) * 0.01);
    for (int f = 1; f < 7; f++) r.push_back(static_cast<double>(draw.Next(2000)) * 0.5);
    const bool noise = draw.Next(4) == 0;
    const bool one = std::isnan(r[0]) ? draw.Next(3) == 0 : r[0] + 0.03 * r[1] - 0.02 * r[2] > 40.0;
    return one != noise ? 1 : 0;
  });
  DTColumns *columns = BuildDTColumns(d.data(), d.n(), d.features(), nullptr, nullptr);
  ASSERT_NE(columns, nullptr);
  CountedRows held(d, 3);
  GlobalParameters p = DefaultParameters();
  dt_bucket_sums_seen = SeeBucketSums;
  for (bool random_subset : {false, true}) {
    SCOPED_TRACE(random_subset ? "random subsets" : "every candidate");
    // Per road: from the parent, from older frames, in the kept frame's words,
    // the ranks read first.
    constexpr int kRoads = 6;
    const int roads[kRoads][4] = {{0, 0, 0, 1}, {1, 0, 0, 1}, {1, 1, 0, 1},
                                  {1, 0, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 0}};
    std::string trees[kRoads];
    std::vector<std::string> sums[kRoads];
    int from_parent[kRoads];
    for (int road = 0; road < kRoads; road++) {
      dt_bucket_sums_from_parent = roads[road][0];
      dt_bucket_sums_from_ancestors = roads[road][1];
      dt_bucket_sums_in_place = roads[road][2];
      dt_bucket_ranks_read_first = roads[road][3];
      seen_bucket_sums = SeenBucketSums();
      MemberRandomState member;
      SeedMemberRandomState(&member, 91);
      MemberRandomScope scope(&member);
      DTNode *root = held.Grow(p, d, columns, false, kSplitInformationGain, random_subset);
      AppendExact(root, 2, &trees[road]);
      trees[road] += " next draw " + std::to_string(RandomDraw());
      Release(root);
      sums[road] = seen_bucket_sums.lines;
      from_parent[road] = seen_bucket_sums.from_parent;
    }
    dt_bucket_sums_from_parent = 1;
    dt_bucket_sums_from_ancestors = 1;
    dt_bucket_sums_in_place = 1;
    dt_bucket_ranks_read_first = 1;
    EXPECT_GT(trees[0].size(), 20000u);
    EXPECT_EQ(from_parent[0], 0);
    EXPECT_GT(from_parent[1], random_subset ? 20 : 200);
    // Only a parent that summed other columns leaves the older frames theirs.
    if (random_subset)
      EXPECT_GT(from_parent[2], from_parent[1] + 10);
    else
      EXPECT_EQ(from_parent[2], from_parent[1]);
    // The frames' words are far from the thread's cap: the same columns either way.
    EXPECT_EQ(from_parent[3], from_parent[1]);
    EXPECT_EQ(from_parent[4], from_parent[2]);
    EXPECT_EQ(from_parent[5], from_parent[4]);
    for (int road = 1; road < kRoads; road++) {
      SCOPED_TRACE("road " + std::to_string(road));
      EXPECT_EQ(trees[road], trees[0]);
      ASSERT_EQ(sums[road].size(), sums[0].size());
      for (size_t k = 0; k < sums[0].size(); k++)
        ASSERT_EQ(sums[road][k], sums[0][k]) << "sums " << k;
    }
  }
  dt_bucket_sums_seen = nullptr;
  FreeDTColumns(columns);
}

namespace {

// The rows of the gain-ratio bound tests below.
TreeData RatioBoundRows(unsigned seed) {
  return DrawnColumns(1500, seed, [](FixtureDraws &draw, int, std::vector<double> &r) {
    r.push_back(draw.Next(5) == 0 ? NAN : static_cast<double>(draw.Next(3000)) * 0.01);
    for (int f = 1; f < 10; f++) r.push_back(static_cast<double>(draw.Next(1800 + 100 * f)) * 0.5);
    const bool noise = draw.Next(4) == 0;
    const bool one = std::isnan(r[0]) ? draw.Next(3) == 0 : r[0] + 0.01 * r[3] > 24.0;
    return one != noise ? 1 : 0;
  });
}

}  // namespace

// Two classes over 1500 rows of ten columns of many values, NaN in one (of either
// class), the classes set by two columns with noise, each row counted one to
// three times: under the gain ratio most nodes of many rows pass their weaker
// columns over from the rows' counts per bucket of ranks, bounding only the cuts
// that leave both sides their least rows (the first and last buckets' boxes
// reach the empty sides). The trees of both roads and of the per-node search are
// one, and the ratio's bound forms sums only on its road.
TEST(DecisionTreeTrainOnColumns, RatioBucketBoundsKeepTheTrees) {
  TreeData d = RatioBoundRows(59);
  ExpectSwitchKeepsDenseTrees(&dt_ratio_bound_from_word_sums, d, 1000, 20000);
  DTColumns *columns = BuildDTColumns(d.data(), d.n(), d.features(), nullptr, nullptr);
  ASSERT_NE(columns, nullptr);
  CountedRows held(d, 3);
  GlobalParameters p = DefaultParameters();
  dt_bucket_sums_seen = SeeBucketSums;
  size_t formed[2];
  for (int road = 0; road < 2; road++) {
    dt_ratio_bound_from_word_sums = road;
    seen_bucket_sums = SeenBucketSums();
    DTNode *root = held.Grow(p, d, columns, false, kSplitGainRatio, false);
    Release(root);
    formed[road] = seen_bucket_sums.lines.size();
  }
  dt_bucket_sums_seen = nullptr;
  EXPECT_EQ(formed[0], 0u);
  EXPECT_GT(formed[1], 200u);
  FreeDTColumns(columns);
}

// The same rows and columns, grown as a forest grows its trees (random subsets
// of candidates, each row counted one to three times) and with every candidate:
// the ratio bound's whole runs tested in registers give, off, on and by the
// per-node search, one set of trees and the same next draw.
TEST(DecisionTreeTrainOnColumns, RatioRunsInRegistersKeepTheTrees) {
  TreeData d = RatioBoundRows(67);
  DTColumns *columns = BuildDTColumns(d.data(), d.n(), d.features(), nullptr, nullptr);
  ASSERT_NE(columns, nullptr);
  CountedRows held(d, 3);
  GlobalParameters p = DefaultParameters();
  std::string trees[3];
  for (int road = 0; road < 3; road++) {
    dt_ratio_runs_in_registers = road == 1 ? 1 : 0;
    MemberRandomState member;
    SeedMemberRandomState(&member, 23);
    MemberRandomScope scope(&member);
    for (int t = 0; t < 3; t++) {
      DTNode *root = held.Grow(p, d, columns, road == 2, kSplitGainRatio, true);
      AppendExact(root, 2, &trees[road]);
      Release(root);
    }
    trees[road] += " next draw " + std::to_string(RandomDraw());
  }
  dt_ratio_runs_in_registers = 1;
  EXPECT_GT(trees[0].size(), 20000u);
  EXPECT_EQ(trees[1], trees[0]);
  EXPECT_EQ(trees[2], trees[0]);
  ExpectSwitchKeepsTrees(&dt_ratio_runs_in_registers, d, columns, &held, 20000);
  FreeDTColumns(columns);
}

// Two classes over columns where most rows share a value (0, 0.25 or NaN, or
// none), every node read through its node scan and grown to full depth: a
// column's entries listed in one walk of its present ranks, the default rank's
// put in its place after (at the end, or left out where the node holds none of
// it), give the trees of the two walks under every criterion, with counts, with
// random candidates and cuts, and with weights.
TEST(DecisionTreeTrainOnColumns, ScannedPairsInOneWalkKeepTheTrees) {
  struct Case {
    int n;
    unsigned seed;
  };
  const Case cases[] = {{120, 4301}, {600, 4302}};
  GlobalParameters p = DefaultParameters();
  p.dt_grow_full_tree = true;
  dt_sparse_node_scan = 2;
  for (const Case &k : cases) {
    TreeData d = FrequentValueColumns(k.n, k.seed);
    const int n = d.n();
    DTColumns *columns = BuildDTColumns(d.sparse_pointers.data(), n, d.features(),
                                        d.index_pointers.data(), nullptr);
    ASSERT_NE(columns, nullptr);
    std::vector<int> instance(n), count(n);
    std::vector<double> weights(n);
    for (int i = 0; i < n; i++) {
      instance[i] = i;
      count[i] = i % 4;
      weights[i] = (1.0 + i % 5) / (3.0 * n);
    }
    for (int criterion = 0; criterion < 4; criterion++)
      for (int kind = 0; kind < 3; kind++) {
        SCOPED_TRACE(std::to_string(k.n) + " rows, criterion " + std::to_string(criterion) +
                     " kind " + std::to_string(kind));
        std::string trees[2];
        for (int walk = 0; walk < 2; walk++) {
          dt_scan_pairs_in_one_walk = walk;
          MemberRandomState member;
          SeedMemberRandomState(&member, 43);
          MemberRandomScope scope(&member);
          DTNode *root =
              kind < 2 ? DecisionTreeTrainOnColumns(&p, columns, n, instance.data(),
                                                    d.labels.data(), count.data(), 2, criterion,
                                                    kind == 1, kind == 1, nullptr)
                       : DecisionTreeTrainOnColumnsWithWeights(&p, columns, n, instance.data(),
                                                               d.labels.data(), weights.data(),
                                                               2, criterion);
          // The weighted trainer gives no tree for the criteria it does not take.
          if (root) AppendExact(root, 2, &trees[walk]);
          trees[walk] += " next draw " + std::to_string(RandomDraw());
          if (root) Release(root);
        }
        if (kind < 2) {
          EXPECT_GT(trees[0].size(), 1000u);
        }
        EXPECT_EQ(trees[1], trees[0]);
      }
    FreeDTColumns(columns);
  }
  dt_scan_pairs_in_one_walk = 1;
  dt_sparse_node_scan = 1;
}

// Two classes over columns where most rows share a value and some hold one of
// many others (the rows of one class mostly, as interpolated rows do), the shared
// value the lowest, in the middle or the highest, NaN in one column, beside a
// binary column; every node read through its node scan and split by the gain
// ratio, rows held up to three times. The listed sweep that passes over the
// columns bounded below the node's best column so far gives the trees of the
// sweep of every cut: with every candidate and with random ones (the same next
// draw), grown to full depth or stopping where no cut gains. Also over 60 rows
// where each column holds two rows off its shared value, so that no cut leaves
// both sides the least rows and the root, grown to full depth, splits at its
// first candidate's first cut, and where they are two-valued. Also over 900
// rows of two-valued columns, most of them off their shared value (0, or 1 in
// every third column) in a few rows, beside a column of one value: the trees
// where a node answers its two-valued columns none of whose cuts is scored
// without a sweep and scores the others from one sweep of its own, and where it
// sweeps each, and where it forms their one scored cut's ratio from its sweep's
// masses or moves both values through a copy of the sweep. On every set the
// trees are also those where a split node finds its rows' sides again at every
// reading, where a column the node holds only at its default value reads its NaN
// slot before it is answered or is searched through its call, and where a left child, the smaller side, takes its
// histogram back from the waiting stack after the right side's went there rather
// than growing in a spare one (left zeroed, as the kept tables), where a column
// is swept through ScannedBestCut's questions rather than called directly,
// where the listed sweep lists its ranks before it bounds its cuts or walks the
// present bits again to its first and last scored cuts, and where the node
// searches its candidates in the loop of every road, where its loop finds a
// candidate's held ranks word by word, and where the node scan's
// present bits are set and cleared at each entry rather than formed from its
// counts. Also over 700 rows of two-valued columns only, where a node sorts its
// candidates by what its rows hold of them and where it searches them one by one,
// and where it lists their codes as it finds the held ones or looks them up again,
// and where a node of few pairs of counts scores only the pairs its columns hold,
// and where the listed bound adds up a column's held slots rather than reading the
// column sums the node scan keeps, or where their upkeep reads the index's own
// slot_column rather than the thread's 16-bit copy, or where a scan of more
// entries than slots adds them up at every entry rather than from each column's
// slots, or where a node scan's counts are cleared slot by slot or a word's run
// whole rather than by masked stores of each word's held pairs.
TEST(DecisionTreeTrainOnColumns, ScannedRatioBoundsKeepTheTrees) {
  TreeData spread = DrawnColumns(1200, 4401, [](FixtureDraws &draw, int, std::vector<double> &r) {
    const bool one = draw.Next(3) == 0;
    auto off = [&](double shared, int odds) {
      return draw.Next(odds) == 0 ? static_cast<double>(draw.Next(500)) * 0.002 : shared;
    };
    r.push_back(one && draw.Next(3) != 0 ? static_cast<double>(draw.Next(300)) * 0.003 + 0.1
                                         : 0.0);
    for (int k = 0; k < 12; k++) r.push_back(off(k % 3 == 0 ? 0.0 : (k % 3 == 1 ? 0.5 : 2.0), 6 + k));
    r.push_back(draw.Next(8) == 0 ? NAN : off(0.0, 3));
    r.push_back(draw.Next(4) == 0 ? 1.0 : 0.0);
    return one != (draw.Next(5) == 0) ? 1 : 0;
  });
  TreeData rare = DrawnColumns(60, 4402, [](FixtureDraws &, int i, std::vector<double> &r) {
    for (int k = 0; k < 3; k++)
      r.push_back(i == 5 + 17 * k ? 0.25 + 0.5 * k : (i == 6 + 17 * k ? 0.375 + 0.5 * k : 0.0));
    return i % 2;
  });
  TreeData rare_pairs = DrawnColumns(60, 4404, [](FixtureDraws &, int i, std::vector<double> &r) {
    for (int k = 0; k < 3; k++) r.push_back(i == 5 + 17 * k || i == 6 + 17 * k ? 1.0 : 0.0);
    return i % 2;
  });
  TreeData binary = DrawnColumns(900, 4403, [](FixtureDraws &draw, int, std::vector<double> &r) {
    const bool one = draw.Next(3) == 0;
    for (int k = 0; k < 24; k++) {
      const bool off = draw.Next(k < 4 ? 4 : 40 + 30 * k) < (k < 4 && one ? 3u : 1u);
      r.push_back(k % 3 == 2 ? (off ? 0.0 : 1.0) : (off ? 1.0 : 0.0));
    }
    r.push_back(2.0);
    return one != (draw.Next(6) == 0) ? 1 : 0;
  });
  // Two-valued columns only, some mostly 1, one a copy of another (equal scores:
  // the first candidate wins), one with NaN in a few rows (a node holding one
  // searches in GrowNode's loop).
  TreeData pairs = DrawnColumns(700, 4405, [](FixtureDraws &draw, int, std::vector<double> &r) {
    const bool one = draw.Next(3) == 0;
    for (int k = 0; k < 15; k++) {
      const bool off = draw.Next(k < 5 ? 3 : 10 + 6 * k) < (k < 5 && one ? 2u : 1u);
      r.push_back(k % 3 == 2 ? (off ? 0.0 : 1.0) : (off ? 1.0 : 0.0));
    }
    r.push_back(r[1]);
    r.push_back(draw.Next(50) == 0 ? NAN : (draw.Next(4) == 0 ? 1.0 : 0.0));
    return one != (draw.Next(6) == 0) ? 1 : 0;
  });
  dt_sparse_node_scan = 2;
  for (TreeData *d : {&spread, &rare, &rare_pairs, &binary, &pairs}) {
    const int n = d->n();
    DTColumns *columns = BuildDTColumns(d->sparse_pointers.data(), n, d->features(),
                                        d->index_pointers.data(), nullptr);
    ASSERT_NE(columns, nullptr);
    ASSERT_NE(columns->entry_start, nullptr);
    std::vector<int> instance(n), count(n);
    for (int i = 0; i < n; i++) {
      instance[i] = i;
      count[i] = d == &rare || d == &rare_pairs ? 1 : 1 + i % 3;
    }
    for (bool full : {true, false})
      for (bool random_subset : {false, true}) {
        SCOPED_TRACE(std::to_string(n) + " rows, " + (full ? "full depth" : "gaining splits") +
                     (random_subset ? ", random candidates" : ", every candidate"));
        GlobalParameters p = DefaultParameters();
        p.dt_grow_full_tree = full;
        std::string trees[34];
        double root_cut[34] = {};
        // Every road on, the blocks' bounds off, the direct answers off, the rows'
        // sides found again at every reading, the direct answers' ratios moved
        // through a copy of the node's sweep, the NaN slot read for empty columns,
        // the left side's histogram moved through the stack, empty columns called,
        // the listed sweep called through ScannedBestCut, its ranks listed first,
        // the candidates searched in the loop of every road, every two-valued
        // score formed, a split's small side counted in 64-bit words, the NaN
        // slot read for the listed bound, the bound's walks over the present bits,
        // the present bits set and cleared at each entry and slot, the held
        // two-valued candidates' codes looked up again (by their counts, then
        // each one's own), the candidates' held ranks found word by word, a
        // split's small side read through the node's whole list, the held
        // two-valued candidates found one at a time, the listed loop searching every
        // candidate after a cut parting the classes, the few pairs' scores of a
        // node formed only for the pairs its columns hold, the listed bound's held
        // slots added up, the sums' columns read from the index's slot_column,
        // a scan's sums added up at every entry, the counts cleared slot by slot
        // (by whole lines where the masked stores are off, then slot by slot),
        // the listed loop's empty columns told by their present bits alone, its
        // columns read before the box of their sums is bounded, the box bounded
        // again by the listed sweep's road, a split's large side's sums taken
        // column by column, the present bits formed from the counts slot by slot.
        for (int road = 0; road < 34; road++) {
          dt_scan_listed_blocks = road != 1;
          dt_two_valued_ratio_direct = road != 2;
          dt_node_sides_kept = road != 3;
          dt_two_valued_ratio_quotient = road != 4;
          dt_listed_empty_columns_early = road != 5;
          dt_small_left_spare_scan = road != 6;
          dt_empty_columns_before_call = road != 7;
          dt_listed_called_direct = road != 8;
          dt_listed_bound_before_listing = road != 9;
          dt_listed_candidates_own_loop = road != 10;
          dt_two_valued_candidates_by_kind = road != 11;
          dt_two_valued_scores_by_counts = road != 12 && road != 18;
          dt_side_counts_halved = road != 13;
          dt_listed_nan_slot_by_bit = road != 14;
          dt_listed_bound_pairs_kept = road != 15;
          dt_present_bits_in_lanes = road != 16;
          dt_two_valued_codes_listed = road != 17 && road != 18;
          dt_listed_held_in_two_words = road != 19;
          dt_small_side_rows_listed = road != 20;
          dt_two_valued_held_in_fours = road != 21;
          dt_listed_parted_search_ends = road != 22;
          dt_two_valued_few_pairs = road != 23;
          dt_listed_column_sums = road != 24;
          dt_narrow_slot_columns = road != 25;
          dt_scan_sums_by_runs = road != 26;
          dt_clear_held_pairs_in_lanes = road != 27 && road != 28;
          dt_clear_held_lines = road != 28;
          dt_listed_empty_by_sums = road != 29;
          dt_listed_box_by_sums = road != 30;
          dt_listed_box_not_again = road != 31;
          dt_split_sums_in_lanes = road != 32;
          dt_present_words_avx2 = road != 33;
          MemberRandomState member;
          SeedMemberRandomState(&member, 53);
          MemberRandomScope scope(&member);
          DTNode *root = DecisionTreeTrainOnColumns(&p, columns, n, instance.data(),
                                                    d->labels.data(), count.data(), 2,
                                                    kSplitGainRatio, random_subset, false, nullptr);
          AppendExact(root, 2, &trees[road]);
          trees[road] += " next draw " + std::to_string(RandomDraw());
          EXPECT_TRUE(DTKeptTablesClear());
          root_cut[road] = root->cut;
          Release(root);
        }
        dt_scan_listed_blocks = 1;
        dt_two_valued_ratio_direct = 1;
        dt_node_sides_kept = 1;
        dt_two_valued_ratio_quotient = 1;
        dt_listed_empty_columns_early = 1;
        dt_small_left_spare_scan = 1;
        dt_empty_columns_before_call = 1;
        dt_listed_called_direct = 1;
        dt_listed_bound_before_listing = 1;
        dt_listed_candidates_own_loop = 1;
        dt_two_valued_candidates_by_kind = 1;
        dt_two_valued_scores_by_counts = 1;
        dt_side_counts_halved = 1;
        dt_listed_nan_slot_by_bit = 1;
        dt_listed_bound_pairs_kept = 1;
        dt_present_bits_in_lanes = 0;
        dt_two_valued_codes_listed = 1;
        dt_listed_held_in_two_words = 1;
        dt_small_side_rows_listed = 1;
        dt_two_valued_held_in_fours = 1;
        dt_listed_parted_search_ends = 1;
        dt_two_valued_few_pairs = 1;
        dt_listed_column_sums = 1;
        dt_narrow_slot_columns = 1;
        dt_scan_sums_by_runs = 1;
        dt_clear_held_pairs_in_lanes = 1;
        dt_clear_held_lines = 1;
        dt_listed_empty_by_sums = 1;
        dt_listed_box_by_sums = 1;
        dt_listed_box_not_again = 1;
        dt_split_sums_in_lanes = 1;
        dt_present_words_avx2 = 1;
        if (d == &spread) {
          // The shared value's rank: the lowest, in the middle, the highest.
          EXPECT_EQ(columns->default_rank[1], 0);
          EXPECT_GT(columns->default_rank[2], 0);
          EXPECT_EQ(columns->default_rank[3], columns->n_distinct[3] - 1);
          EXPECT_GT(trees[0].size(), 5000u);
        } else if (d == &pairs) {
          EXPECT_EQ(columns->default_rank[2], 1);
          EXPECT_GT(trees[0].size(), full ? 3000u : 1000u);
        } else if (d != &binary && full && !random_subset) {
          EXPECT_EQ(root_cut[0], d == &rare ? 0.125 : 0.5);
        } else if (d == &binary) {
          EXPECT_EQ(columns->default_rank[0], 0);
          EXPECT_EQ(columns->default_rank[2], 1);
          EXPECT_EQ(columns->n_distinct[24], 1);
          EXPECT_GT(trees[0].size(), full ? 3000u : 1000u);
        }
        for (int road = 1; road < 34; road++) EXPECT_EQ(trees[road], trees[0]) << "road " << road;
      }
    FreeDTColumns(columns);
  }
  dt_sparse_node_scan = 1;
}

// Two classes over 1500 rows of many values with noisy classes, each row held one
// to three times, grown by gain ratio to full depth: the blocked and listed sweeps
// pass blocks by the corner bound of gain less ratio times split information or
// by the looser bound of gain over split, and give the trees of the per-node
// search; with random candidate subsets (a forest's trees) both bounds give one
// tree and the same next draw.
TEST(DecisionTreeTrainOnColumns, RatioCornerBoundKeepsTheTrees) {
  TreeData d = DrawnColumns(1500, 31, [](FixtureDraws &draw, int, std::vector<double> &r) {
    for (int f = 0; f < 5; f++) r.push_back(static_cast<double>(draw.Next(4000)) * 0.25);
    const double v = r[0] + 0.5 * r[1] - 0.25 * r[2];
    return (v > 800.0) != (draw.Next(4) == 0) ? 1 : 0;
  });
  const int n = d.n();
  DTColumns *columns = BuildDTColumns(d.data(), n, d.features(), nullptr, nullptr);
  ASSERT_NE(columns, nullptr);
  CountedRows held(d, 3);
  GlobalParameters p = DefaultParameters();
  for (bool random_subset : {false, true}) {
    SCOPED_TRACE(random_subset ? "random subsets" : "every candidate");
    std::string trees[3];
    for (int road = 0; road < 3; road++) {
      dt_ratio_corner_bound = road == 0 ? 1 : 0;
      MemberRandomState member;
      SeedMemberRandomState(&member, 77);
      MemberRandomScope scope(&member);
      DTNode *root = held.Grow(p, d, columns, road == 2, kSplitGainRatio, random_subset);
      AppendExact(root, 2, &trees[road]);
      trees[road] += " next draw " + std::to_string(RandomDraw());
      Release(root);
    }
    dt_ratio_corner_bound = 1;
    EXPECT_GT(trees[0].size(), 30000u);
    EXPECT_EQ(trees[1], trees[0]);
    // The per-node search over rows listing each instance count times draws its
    // candidates alike only without subsets.
    if (!random_subset) {
      EXPECT_EQ(trees[2], trees[0]);
    }
  }
  FreeDTColumns(columns);
}

// A node of eleven rows over a column of a thousand values: eight values of
// alternating classes, the largest of class 0, and three NaN rows of class 1. Its
// best cut lies above every value, also where its ranks are sorted.
TEST(DecisionTreeTrainOnColumns, FewRowNodeCutsAboveEveryValue) {
  std::vector<std::vector<double>> rows;
  std::vector<int> labels;
  for (int i = 0; i < 1000; i++) {
    rows.push_back({static_cast<double>(i)});
    labels.push_back(i / 111 % 2 == 0 ? 1 : 0);
  }
  for (int i = 0; i < 3; i++) {
    rows.push_back({NAN});
    labels.push_back(1);
  }
  TreeData d(rows, labels);
  DTColumns *columns = BuildDTColumns(d.data(), d.n(), 1, nullptr, nullptr);
  std::vector<int> instance{0, 111, 222, 333, 444, 555, 666, 777, 1000, 1001, 1002};
  const int n = static_cast<int>(instance.size());
  std::vector<int> node_labels, count(n, 1);
  for (int i : instance) node_labels.push_back(labels[i]);
  GlobalParameters p = DefaultParameters();
  p.dt_maximum_depth = 1;
  for (int criterion : {kSplitInformationGain, kSplitGainRatio})
    for (int sorted : {0, 1}) {
      SCOPED_TRACE(std::to_string(criterion) + (sorted ? " sorted" : " walked"));
      dt_sorted_few_rows = sorted;
      DTNode *root =
          DecisionTreeTrainOnColumns(&p, columns, n, instance.data(), node_labels.data(),
                                     count.data(), 2, criterion, false, false, nullptr);
      ASSERT_EQ(root->leaf, 0);
      EXPECT_EQ(root->cut, 777.1);
      Release(root);
    }
  dt_sorted_few_rows = 1;
  FreeDTColumns(columns);
}

// A hundred values of alternating classes, the largest of class 0, and thirty
// NaN rows of class 1: the best cut lies above every value, sending the NaN rows
// alone to the right, on every road of the cut search.
TEST(DecisionTreeTrainOnColumns, CutAboveEveryValue) {
  std::vector<std::vector<double>> rows;
  std::vector<int> labels;
  for (int i = 0; i < 100; i++) {
    rows.push_back({static_cast<double>(i + 1)});
    labels.push_back(i % 2 == 0 ? 1 : 0);
  }
  for (int i = 0; i < 30; i++) {
    rows.push_back({NAN});
    labels.push_back(1);
  }
  TreeData d(rows, labels);
  const int n = static_cast<int>(rows.size());
  GlobalParameters p = DefaultParameters();
  p.dt_maximum_depth = 1;
  DTColumns *columns = BuildDTColumns(d.data(), n, 1, nullptr, nullptr);
  std::vector<int> instance(n), count(n, 1);
  for (int i = 0; i < n; i++) instance[i] = i;
  for (int road = 0; road < 3; road++) {
    SCOPED_TRACE("road " + std::to_string(road));
    dt_distinct_pair_sweep = road == 2 ? 0 : 1;
    DTNode *root = road == 0 ? DecisionTreeTrain(&p, d.data(), n, labels.data(), 1, nullptr,
                                                 nullptr, 2, false, nullptr, kSplitInformationGain,
                                                 false, false, nullptr, nullptr)
                             : DecisionTreeTrainOnColumns(
                                   &p, columns, n, instance.data(), labels.data(), count.data(), 2,
                                   kSplitInformationGain, false, false, nullptr);
    ASSERT_EQ(root->leaf, 0);
    EXPECT_EQ(root->cut, 100.1);
    Release(root);
  }
  dt_distinct_pair_sweep = 1;
  FreeDTColumns(columns);
}

// Two best cuts of equal gain, the class runs of a column mirrored about its
// middle: k rows of class a, 2 k of class b, k of class a (values 0 .. 4 k - 1,
// each row counted `times`), so the cut after the first run and the one before
// the last split the same counts. The first must win on every road, also where
// the blocked sweeps bound a block of cuts by the gain another cut reaches: at k
// = 64 and 128 the first cut ends a block of ranks, at 96 it lies inside one.
// Information gain, and the gain ratio (equal split masses too).
TEST(DecisionTreeTrainOnColumns, FirstOfMirroredBestCutsWins) {
  for (int k : {64, 96, 128}) {
    for (int a : {0, 1}) {
      for (int times : {1, 2}) {
        for (int criterion : {kSplitInformationGain, kSplitGainRatio}) {
          SCOPED_TRACE(std::to_string(k) + " class " + std::to_string(a) + " times " +
                       std::to_string(times) + " criterion " + std::to_string(criterion));
          std::vector<std::vector<double>> rows;
          std::vector<int> labels;
          for (int i = 0; i < 4 * k; i++) {
            rows.push_back({static_cast<double>(i)});
            labels.push_back(i < k || i >= 3 * k ? a : 1 - a);
          }
          TreeData d(rows, labels);
          const int n = d.n();
          GlobalParameters p = DefaultParameters();
          p.dt_maximum_depth = 1;
          DTColumns *columns = BuildDTColumns(d.data(), n, 1, nullptr, nullptr);
          std::vector<int> instance(n), count(n, times);
          for (int i = 0; i < n; i++) instance[i] = i;
          for (int road = 0; road < 3; road++) {
            SCOPED_TRACE("road " + std::to_string(road));
            dt_distinct_pair_sweep = road == 2 ? 0 : 1;
            DTNode *root =
                road == 0 ? DecisionTreeTrain(&p, d.data(), n, labels.data(), 1, nullptr, nullptr,
                                              2, false, nullptr, criterion, false, false, nullptr,
                                              nullptr)
                          : DecisionTreeTrainOnColumns(&p, columns, n, instance.data(),
                                                       labels.data(), count.data(), 2, criterion,
                                                       false, false, nullptr);
            ASSERT_EQ(root->leaf, 0);
            EXPECT_EQ(root->cut, k - 0.5);
            Release(root);
          }
          dt_distinct_pair_sweep = 1;
          FreeDTColumns(columns);
        }
      }
    }
  }
}

// The index of a sparse column: absent features are 0 and rank among the stored
// values; NaN ranks last; a mask leaves its features out.
TEST(BuildDTColumns, RanksAndValues) {
  TreeData d({{0, 2.5}, {-1, 0}, {3, 2.5}, {0, NAN}, {-1, 7}}, {0, 1, 0, 1, 0});
  for (bool sparse : {false, true}) {
    SCOPED_TRACE(sparse ? "sparse" : "dense");
    DTColumns *c = BuildDTColumns(sparse ? d.sparse_pointers.data() : d.data(), d.n(), 2,
                                  sparse ? d.index_pointers.data() : nullptr, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->n_distinct[0], 3);  // -1 0 3
    EXPECT_EQ(c->n_distinct[1], 3);  // 0 2.5 7
    const int ranks0[] = {1, 0, 2, 1, 0}, ranks1[] = {1, 0, 1, 3, 2};
    for (int i = 0; i < d.n(); i++) {
      EXPECT_EQ(c->rank[i], ranks0[i]);
      EXPECT_EQ(c->rank[d.n() + i], ranks1[i]);
      const double v = d.rows[i][1];
      if (std::isnan(v))
        EXPECT_TRUE(std::isnan(DTColumnValue(c, 1, i)));
      else
        EXPECT_EQ(DTColumnValue(c, 1, i), v);
    }
    FreeDTColumns(c);
    const int mask[] = {0, 1};
    c = BuildDTColumns(sparse ? d.sparse_pointers.data() : d.data(), d.n(), 2,
                       sparse ? d.index_pointers.data() : nullptr, mask);
    EXPECT_EQ(c->n_columns, 1);
    EXPECT_EQ(c->column_of[0], -1);
    EXPECT_EQ(c->feature_of[0], 1);
    FreeDTColumns(c);
  }
}

// Two classes over 240 rows of columns of 70 to 300 values (2 to 5 words of
// ranks), NaN among them, each row held once or twice: nodes of a few to 63 rows
// list the ranks of words holding fewer or more of them than the ranks written
// ahead of every word. The trees of both listings and of the per-node search
// are one.
TEST(DecisionTreeTrainOnColumns, RanksListedAheadKeepTheTrees) {
  TreeData d = DrawnColumns(240, 93, [](FixtureDraws &draw, int, std::vector<double> &r) {
    r.push_back(static_cast<double>(draw.Next(300)) * 0.01);
    r.push_back(static_cast<double>(draw.Next(150)) * 0.1);
    r.push_back(static_cast<double>(draw.Next(70)));
    r.push_back(draw.Next(5) == 0 ? NAN : static_cast<double>(draw.Next(200)) * 0.05);
    const bool one = (r[0] < 1.5) != (r[1] > 7.0) || (r[2] > 50.0 && r[3] < 4.0) ||
                     std::isnan(r[3]);
    return one != (draw.Next(7) == 0) ? 1 : 0;
  });
  DTColumns *columns = BuildDTColumns(d.data(), d.n(), d.features(), nullptr, nullptr);
  ASSERT_NE(columns, nullptr);
  EXPECT_GT(columns->n_distinct[0], 128);
  CountedRows held(d, 2);
  ExpectSwitchKeepsTrees(&dt_word_ranks_ahead, d, columns, &held, 3000);
  FreeDTColumns(columns);
}

// Two classes over 1500 rows of ten columns of many values, NaN in one (of either
// class), each row counted one to three times: the information-gain bucket bound
// tests its last run of fewer than four buckets with its whole runs, and a run
// found not below goes on to its halves without its whole box tested again; the
// gain ratio's bound leaves nodes of fewer than 32 rows to their sweeps, nodes
// of fewer rows than the blocked sweep's sum buckets of three rows instead of
// five, the gain ratio's buckets at larger nodes hold six instead of eight, and
// the bounds read their corners' terms from the node's tables; the bounds'
// sums and the blocked sweeps' counts read eight rows' ranks before adding to
// them; the gain ratio's listed sweeps bound each cut against the node's best
// before dividing. Grown with every candidate and as a forest grows its trees (random
// subsets: lower floors, so more runs fail), under both criteria, the trees with
// each road taken, not taken and by the per-node search are one, with the same
// next draw.
TEST(DecisionTreeTrainOnColumns, GainRunsToTheLastKeepTheTrees) {
  TreeData d = RatioBoundRows(71);
  DTColumns *columns = BuildDTColumns(d.data(), d.n(), d.features(), nullptr, nullptr);
  ASSERT_NE(columns, nullptr);
  CountedRows held(d, 3);
  GlobalParameters p = DefaultParameters();
  for (int *road_switch : {&dt_failed_runs_not_retested, &dt_gain_tail_in_registers,
                           &dt_ratio_bound_rows_raised, &dt_bucket_few_rows_finer,
                           &dt_ratio_buckets_finer, &dt_bucket_corner_tables,
                           &dt_bucket_ranks_read_first, &dt_touched_ranks_read_first,
                           &dt_listed_cuts_bounded}) {
    ExpectSwitchKeepsDenseTrees(road_switch, d, 1000, 20000);
    for (int criterion : {kSplitInformationGain, kSplitGainRatio}) {
      SCOPED_TRACE("criterion " + std::to_string(criterion));
      std::string trees[3];
      for (int road = 0; road < 3; road++) {
        *road_switch = road == 1 ? 1 : 0;
        MemberRandomState member;
        SeedMemberRandomState(&member, 31);
        MemberRandomScope scope(&member);
        for (int t = 0; t < 3; t++) {
          DTNode *root = held.Grow(p, d, columns, road == 2, criterion, true);
          AppendExact(root, 2, &trees[road]);
          Release(root);
        }
        trees[road] += " next draw " + std::to_string(RandomDraw());
      }
      *road_switch = 1;
      EXPECT_GT(trees[0].size(), 20000u);
      EXPECT_EQ(trees[1], trees[0]);
      EXPECT_EQ(trees[2], trees[0]);
    }
  }
  FreeDTColumns(columns);
}

// Two classes over 900 rows of columns where most rows share a value (the lowest,
// one in the middle, the highest) and a few hold one of many others, those of
// the first class more often (as interpolated rows do), NaN in one, beside a
// binary column; every node read through its node scan and split by information
// gain, rows held one to three times. A column none of whose cuts can beat the
// node's best column so far is passed over from its sums before its values are
// listed: the trees where it is and where every column is listed and swept are
// one, and one with those whose listed ranks are swept as a run of counts left of
// each cut, with every candidate and with random ones (the same next draw), grown
// to full depth or stopping where no cut gains, through the node's walk of its
// present slots and through the loop of every road.
TEST(DecisionTreeTrainOnColumns, ScannedGainBoundsKeepTheTrees) {
  TreeData d = DrawnColumns(900, 4501, [](FixtureDraws &draw, int, std::vector<double> &r) {
    const bool one = draw.Next(3) == 0;
    auto off = [&](double shared, int odds) {
      return draw.Next(one ? odds / 2 : odds) == 0 ? static_cast<double>(draw.Next(400)) * 0.005
                                                   : shared;
    };
    for (int k = 0; k < 9; k++)
      r.push_back(off(k % 3 == 0 ? 0.0 : (k % 3 == 1 ? 0.5 : 2.0), 4 + 3 * k));
    r.push_back(draw.Next(9) == 0 ? NAN : off(0.0, 5));
    r.push_back(draw.Next(5) == 0 ? 1.0 : 0.0);
    return one != (draw.Next(6) == 0) ? 1 : 0;
  });
  const int n = d.n();
  DTColumns *columns =
      BuildDTColumns(d.sparse_pointers.data(), n, d.features(), d.index_pointers.data(), nullptr);
  ASSERT_NE(columns, nullptr);
  ASSERT_NE(columns->entry_start, nullptr);
  EXPECT_EQ(columns->default_rank[0], 0);
  EXPECT_GT(columns->default_rank[1], 0);
  EXPECT_EQ(columns->default_rank[2], columns->n_distinct[2] - 1);
  std::vector<int> instance(n), count(n);
  for (int i = 0; i < n; i++) {
    instance[i] = i;
    count[i] = 1 + i % 3;
  }
  dt_sparse_node_scan = 2;
  for (int walk : {1, 0})
    for (bool full : {true, false})
      for (bool random_subset : {false, true}) {
        SCOPED_TRACE(std::string(walk ? "slot walk" : "loop of every road") +
                     (full ? ", full depth" : ", gaining splits") +
                     (random_subset ? ", random candidates" : ", every candidate"));
        GlobalParameters p = DefaultParameters();
        p.dt_grow_full_tree = full;
        dt_node_scan_pairs = walk;
        std::string trees[3];
        for (int road = 0; road < 3; road++) {
          dt_scan_pairs_bounded_first = road > 0;
          dt_gain_pairs_swept_listed = road == 2;
          MemberRandomState member;
          SeedMemberRandomState(&member, 59);
          MemberRandomScope scope(&member);
          DTNode *root = DecisionTreeTrainOnColumns(
              &p, columns, n, instance.data(), d.labels.data(), count.data(), 2,
              kSplitInformationGain, random_subset, false, nullptr);
          AppendExact(root, 2, &trees[road]);
          trees[road] += " next draw " + std::to_string(RandomDraw());
          Release(root);
        }
        EXPECT_GT(trees[0].size(), full ? 20000u : 2000u);
        EXPECT_EQ(trees[1], trees[0]);
        EXPECT_EQ(trees[2], trees[0]);
      }
  dt_scan_pairs_bounded_first = 1;
  dt_gain_pairs_swept_listed = 1;
  dt_node_scan_pairs = 1;
  dt_sparse_node_scan = 1;
  FreeDTColumns(columns);
}

// Two classes over rows of two-valued columns, most rows at 0 in most columns and
// at 1 in every fifth, the rows of one class at the rarer value more often in
// every third column, and every seventh column of many values off its shared 0,
// rows held one to three times; every node read through its node scan and split
// by information gain. Passing over the columns whose bound on the gain falls
// short of the node's best so far, a word of slots at a time, searching the
// least held counts that reach it from the last ones, passing over a column's
// later slots once its first is met, and over the many-valued columns the node
// holds at their default only, and scoring those it holds at one other value in
// place, gives the trees of sweeping every column,
// searching from 0 and meeting every slot, and so do the last two or three alone,
// grown to full depth and stopping where no cut gains, over many rows and few
// columns and over few rows and many.
TEST(DecisionTreeTrainOnColumns, WalkBoundedInLanesKeepsTheTrees) {
  struct Case {
    int n, columns;
    unsigned seed;
    int spread;  // every spread-th column many-valued (0: none, words of pairs only)
  };
  const Case cases[] = {{600, 150, 4701, 7}, {240, 400, 4702, 7}, {500, 300, 4703, 0}};
  dt_sparse_node_scan = 2;
  for (const Case &k : cases) {
    TreeData d = DrawnColumns(k.n, k.seed, [&k](FixtureDraws &draw, int, std::vector<double> &r) {
      const bool one = draw.Next(3) == 0;
      for (int j = 0; j < k.columns; j++) {
        const unsigned odds = 3 + j % 11;
        const bool rare = draw.Next(one && j % 3 == 0 ? odds / 2 + 1 : odds) == 0;
        if (k.spread && j % k.spread == k.spread - 1)
          r.push_back(rare ? 0.25 * draw.Next(40) : 0.0);
        else
          r.push_back(j % 5 == 4 ? (rare ? 0.0 : 1.0) : (rare ? 1.0 : 0.0));
      }
      return one ? 1 : 0;
    });
    const int n = d.n();
    DTColumns *columns =
        BuildDTColumns(d.sparse_pointers.data(), n, d.features(), d.index_pointers.data(), nullptr);
    ASSERT_NE(columns, nullptr);
    std::vector<int> instance(n), count(n);
    for (int i = 0; i < n; i++) {
      instance[i] = i;
      count[i] = 1 + i % 3;
    }
    for (bool full : {true, false}) {
      SCOPED_TRACE(std::to_string(k.n) + " rows" + (full ? ", full depth" : ", gaining splits"));
      GlobalParameters p = DefaultParameters();
      p.dt_grow_full_tree = full;
      std::string trees[6];
      for (int road = 0; road < 6; road++) {
        dt_walk_bounded_in_lanes = road == 1 || road == 4;
        dt_walk_least_from_last = road == 1 || road == 2 || road == 4;
        dt_walk_passes_columns = road == 1 || road == 3 || road == 4 || road == 5;
        dt_walk_bound_far_sides = road != 4;
        dt_walk_passes_unheld_spread = road != 0;
        dt_walk_one_held_in_place = road != 0 && road != 5;
        MemberRandomState member;
        SeedMemberRandomState(&member, 61);
        MemberRandomScope scope(&member);
        DTNode *root = DecisionTreeTrainOnColumns(&p, columns, n, instance.data(), d.labels.data(),
                                                  count.data(), 2, kSplitInformationGain, false,
                                                  false, nullptr);
        AppendExact(root, 2, &trees[road]);
        trees[road] += " next draw " + std::to_string(RandomDraw());
        Release(root);
      }
      EXPECT_GT(trees[0].size(), full ? 3000u : 1000u);
      EXPECT_EQ(trees[1], trees[0]);
      EXPECT_EQ(trees[2], trees[0]);
      EXPECT_EQ(trees[3], trees[0]);
      EXPECT_EQ(trees[4], trees[0]);
      EXPECT_EQ(trees[5], trees[0]);
    }
    FreeDTColumns(columns);
  }
  dt_walk_passes_unheld_spread = 1;
  dt_walk_one_held_in_place = 1;
  dt_walk_bound_far_sides = 1;
  dt_walk_bounded_in_lanes = 1;
  dt_walk_least_from_last = 1;
  dt_walk_passes_columns = 1;
  dt_sparse_node_scan = 1;
}

// A feature mask over an index of every column grows the tree DecisionTreeTrain
// grows over the rows with that mask (a boosting round's feature sample over a set
// indexed once), with the same importances: columns of many kinds, frequent values
// listed as entries, two-valued and sparse binary columns (whose pairs a node scan
// otherwise scores in one walk over every column), dense and sparse rows, every
// criterion, the node scan where it pays and always.
TEST(DecisionTreeTrainOnColumns, MaskedColumnsMatchTheMaskedTree) {
  struct Case {
    const char *name;
    TreeData d;
    int C;
  };
  Case cases[] = {
      {"mixed", MixedColumns(90, 977), 3},
      {"frequent values", FrequentValueColumns(120, 31), 2},
      {"two-valued", TwoValuedColumnData(), 2},
      {"binary words", DrawnColumns(140, 83,
                                    [](FixtureDraws &draw, int, std::vector<double> &r) {
                                      for (int f = 0; f < 24; f++)
                                        r.push_back(draw.Next(f % 3 ? 6 : 3) == 0 ? 1.0 : 0.0);
                                      return (r[1] + r[4] + r[9] + r[14] > 0.5 ? 1 : 0) ^
                                             (draw.Next(9) == 0 ? 1 : 0);
                                    }),
       2},
  };
  for (Case &c : cases) {
    const int n = c.d.n(), F = c.d.features();
    std::vector<int> instance(n), subset(n);
    for (int i = 0; i < n; i++) {
      instance[i] = i;
      subset[i] = i % 4 != 1;
    }
    std::vector<std::vector<int>> masks = {std::vector<int>(F, 1), std::vector<int>(F, 0),
                                           std::vector<int>(F, 0)};
    for (int f = 0; f < F; f++) {
      masks[1][f] = f % 2 == 1;
      masks[2][f] = f % 3 != 0;
    }
    for (bool sparse : {false, true}) {
      double **rows = sparse ? c.d.sparse_pointers.data() : c.d.data();
      int **index = sparse ? c.d.index_pointers.data() : nullptr;
      DTColumns *columns = BuildDTColumns(rows, n, F, index, nullptr);
      ASSERT_NE(columns, nullptr);
      for (int scan : {1, 2})
        for (int criterion = 0; criterion < 4; criterion++)
          for (size_t m = 0; m < masks.size(); m++) {
            SCOPED_TRACE(std::string(c.name) + (sparse ? " sparse" : " dense") + " scan " +
                         std::to_string(scan) + " criterion " + std::to_string(criterion) +
                         " mask " + std::to_string(m));
            dt_sparse_node_scan = scan;
            GlobalParameters p = DefaultParameters();
            p.dt_minimum_samples_to_split = 3;
            std::vector<double> importance[2] = {std::vector<double>(F, -1.0),
                                                 std::vector<double>(F, -1.0)};
            std::string trees[2];
            for (int road = 0; road < 2; road++) {
              DTNode *root =
                  road == 0 ? DecisionTreeTrain(&p, rows, n, c.d.labels.data(), F, subset.data(),
                                                masks[m].data(), c.C, false, index, criterion,
                                                false, false, importance[0].data(), nullptr)
                            : DecisionTreeTrainOnMaskedColumns(
                                  &p, columns, n, instance.data(), c.d.labels.data(),
                                  subset.data(), masks[m].data(), c.C, criterion,
                                  importance[1].data());
              AppendExact(root, c.C, &trees[road]);
              for (double v : importance[road]) {
                char text[40];
                snprintf(text, sizeof text, " %a", v);
                trees[road] += text;
              }
              Release(root);
            }
            EXPECT_GT(trees[0].size(), m == 1 ? 60u : 200u);
            EXPECT_EQ(trees[1], trees[0]);
          }
      FreeDTColumns(columns);
    }
  }
  dt_sparse_node_scan = 1;
}
