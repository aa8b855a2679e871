// Crazy trees, crazy forests with their scoring and pruning, and the oblique
// crazy trees.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/names.h"
#include "core/parameters.h"
#include "core/random.h"
#include "data/metrics-class.h"
#include "support/test-support.h"
#include "trees/crazy-forest-scoring.h"
#include "trees/crazy-forest.h"
#include "trees/crazy-oblique.h"
#include "trees/crazy-tree.h"
#include "trees/forest-fixtures.h"
#include "trees/forest-learners.h"
#include "trees/tree-fixtures.h"
#include "trees/forest-rforest.h"

namespace {

constexpr double kTolerance = 1e-12;

// The draw v of random() gives u = (v - 1) / 2147483647.
long fixed_draw = 1;
long FixedDraw() { return fixed_draw; }

struct FixedSource {
  explicit FixedSource(long v) {
    fixed_draw = v;
    random_source_override = FixedDraw;
  }
  ~FixedSource() { random_source_override = nullptr; }
};

void ReleaseForest(Forest *forest) {
  FreeRForest(forest);
  FREE(forest);
}

int VotingTrees(const Forest *f) {
  int voting = 0;
  for (int t = 0; t < f->n_trees; t++) voting += std::fabs(f->alpha[t]) > 1e-6;
  return voting;
}

}  // namespace

// A two-valued feature offers three cuts: below both values, the midpoint and
// above both, for L = (int)(3u) = 0, 1, 2.
TEST(CrazyTree, TwoValuedFeatureOffersThreeCuts) {
  TreeData d({{1.5}, {1.5}, {4.0}, {4.0}}, {0, 0, 1, 1});
  GlobalParameters o = ForestOptions();
  const int list[] = {0, 1, 2, 3};
  struct Case {
    long draw;
    double cut;
    double score;
  } cases[] = {{1, 1.4, 0.5}, {1073741824, 2.75, 1.0}, {2147483647, 4.1, 0.5}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.draw);
    FixedSource source(c.draw);
    double cut = 0, score = 0;
    GetRandomCutPoint(&o, d.data(), d.labels.data(), 4, list, 0, &cut, &score, 2, nullptr, false);
    EXPECT_NEAR(cut, c.cut, kTolerance);
    // Score: (largest left class count + largest right class count) / 4.
    EXPECT_NEAR(score, c.score, kTolerance);
  }
  // A one-valued feature scores -1 with cut 0.
  TreeData flat({{2.385}, {2.385}}, {0, 1});
  double cut = 1, score = 0;
  GetRandomCutPoint(&o, flat.data(), flat.labels.data(), 2, list, 0, &cut, &score, 2, nullptr,
                    false);
  EXPECT_EQ(cut, 0.0);
  EXPECT_EQ(score, -1.0);
}

// With roulette, totals (3, 1) over 4 instances: the first largest doubled gives
// frequencies (6 / 4, 1 / 4).
TEST(CrazyTree, RouletteFrequenciesKeepTheDoubledTotal) {
  const int labels[] = {0, 0, 1, 0};
  const int list[] = {0, 1, 2, 3};
  double p[2];
  FixedSource source(1);  // u = 0 draws the first class
  EXPECT_EQ(GetCrazyMajorityClass(true, labels, list, 4, 2, p, nullptr, nullptr), 0);
  EXPECT_NEAR(p[0], 1.5, kTolerance);
  EXPECT_NEAR(p[1], 0.25, kTolerance);
  // A class divisor of 0 (a class absent from the training set under Freq) leaves
  // the total as it is instead of 0 / 0.
  const double divisors[3] = {0.75, 0.25, 0.0};
  double q[3];
  EXPECT_EQ(GetCrazyMajorityClass(false, labels, list, 4, 3, q, divisors, nullptr), 0);
  EXPECT_NEAR(q[0], 1.0, kTolerance);  // 3 / 0.75 / 4
  EXPECT_NEAR(q[1], 1.0, kTolerance);  // 1 / 0.25 / 4
  EXPECT_EQ(q[2], 0.0);
}

// Two classes without weights counted in registers give the totals of 1.0 added a
// row: the same class and frequencies bit for bit, with labels outside the
// classes, with and without class divisors and roulette, over no row, one row and
// many.
TEST(CrazyTree, MajorityCountedInRegistersAsAdded) {
  std::vector<int> labels, list;
  unsigned x = 7;
  for (int i = 0; i < 300; i++) {
    x = x * 1103515245u + 12345u;
    labels.push_back(static_cast<int>((x >> 16) % 9) - 1 > 5 ? 1 : ((x >> 16) % 13 == 0 ? -1 : 0));
    if ((x >> 20) % 3 != 0) list.push_back(i);
  }
  labels[5] = 2;
  const double divisors[2] = {0.3, 0.7};
  for (const int n : {0, 1, static_cast<int>(list.size())})
    for (const bool roulette : {false, true})
      for (const double *divide : {static_cast<const double *>(nullptr), divisors}) {
        SCOPED_TRACE(testing::Message() << n << roulette << (divide != nullptr));
        double p[2][2];
        int c[2];
        for (int way = 0; way < 2; way++) {
          crazy_majority_counts_in_registers = way;
          srandom(3);
          c[way] = GetCrazyMajorityClass(roulette, labels.data(), list.data(), n, 2, p[way], divide,
                                         nullptr);
        }
        crazy_majority_counts_in_registers = 1;
        EXPECT_EQ(c[0], c[1]);
        EXPECT_EQ(memcmp(p[0], p[1], sizeof p[0]), 0);
      }
}

TEST(CrazyTree, SubspaceSizes) {
  GlobalParameters o = ForestOptions();
  struct Case {
    const char *name;
    double p;
    int fixed;
    int n_features;
    int expected;
  } cases[] = {{"half of ten", 0.5, 0, 10, 5},
               {"fixed size of all", 0.5, 10, 10, 10},
               {"fixed size above all", 0.5, 12, 10, 10},
               {"square root", 0.0, 0, 16, 4},
               {"probability above 1 is capped", 1.5, 0, 6, 6}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    o.rsm_probability = c.p;
    o.crazyfores_rsm_fixed_size = c.fixed;
    std::vector<int> mask(c.n_features, -1);
    GetSubspace(&o, c.n_features, mask.data(), nullptr);
    int count = 0;
    for (int m : mask) count += m;
    EXPECT_EQ(count, c.expected);
    std::vector<double> weights(c.n_features, 1.0);
    weights[0] = 100.0;
    GetSubspace(&o, c.n_features, mask.data(), weights.data());
    count = 0;
    for (int m : mask) count += m;
    EXPECT_EQ(count, c.expected);
  }
}

// A node whose features all have one value is split by force while shallower than
// "DT minimum depth": everything goes to one side, the other is a leaf with the
// parent's class.
TEST(CrazyTree, ForcedSplitOfAConstantNode) {
  TreeData d({{2.385}, {2.385}, {2.385}}, {0, 1, 1});
  GlobalParameters o = ForestOptions();
  o.dt_minimum_depth = 2;
  srandom(1);
  DTNode *root = CrazyTreeTrain(&o, d.data(), 3, d.labels.data(), 1, nullptr, nullptr, 2, nullptr,
                                false, nullptr, false, nullptr);
  ASSERT_EQ(root->leaf, 0);
  // cut 0: every instance (2.385) goes right; the left child copies the class.
  EXPECT_EQ(root->left->leaf, 1);
  EXPECT_EQ(root->left->node_class, root->node_class);
  EXPECT_EQ(root->right->leaf, 0);
  EXPECT_EQ(root->right->right->leaf, 1);
  EXPECT_EQ(root->right->right->depth, 2);
  FreeDecisionTree(root);
  FREE(root);
  // Without a minimum depth the node stays a leaf.
  o.dt_minimum_depth = 0;
  root = CrazyTreeTrain(&o, d.data(), 3, d.labels.data(), 1, nullptr, nullptr, 2, nullptr, false,
                        nullptr, false, nullptr);
  EXPECT_EQ(root->leaf, 1);
  EXPECT_EQ(root->node_class, 1);
  FreeDecisionTree(root);
  FREE(root);
}

TEST(CrazyForestScoring, MeasureTable) {
  PerformanceMeasures m{};
  m.accuracy = 0.75;
  m.kappa = 0.0;
  m.f1_macro = 0.6;
  m.cen = 0.2;
  m.f1_micro = 0.7;
  m.mcc = 0.1;
  struct Case {
    int measure;
    double expected;
  } cases[] = {{PERFORMANCE_ACCURACY, 0.75},
               {PERFORMANCE_KAPPA, 0.5},
               {PERFORMANCE_F1MACRO, 0.6},
               {PERFORMANCE_CEN, 0.8},
               {PERFORMANCE_F1MICRO, 0.7},
               {PERFORMANCE_MCC, 0.1},
               // (0.5 + 0.75 + 0.6 + 0.8 + 0.1) / 5
               {PERFORMANCE_GMEAN, 0.55}};
  for (const Case &c : cases) {
    SCOPED_TRACE(performance[c.measure]);
    EXPECT_NEAR(CrazyMeasureScore(m, c.measure), c.expected, kTolerance);
  }
}

TEST(CrazyForest, TreeWeights) {
  GlobalParameters o = ForestOptions();
  struct Case {
    const char *name;
    double score;
    bool negative;
    double expected;
  } cases[] = {{"perfect tree", 1.0, false, 10.0},
               {"coin flip clamped to the minimum", 0.5, false, 0.01},
               // 0.5 ln(0.9 / 0.1) = 1.0986...
               {"good tree", 0.9, false, 0.5 * std::log(9.0)},
               {"negative score (MCC) gets the minimum, not NaN", -0.2, false, 0.01},
               {"negative weights allowed", 0.2, true, 0.5 * std::log(0.25)}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    o.ensemble_allow_negative_weights = c.negative;
    EXPECT_NEAR(CrazyTreeWeight(&o, c.score), c.expected, 1e-12);
  }
}

// Default options: one forest of T trees in parallel, every alpha 1.0.
TEST(CrazyForest, DefaultsGrowAllTreesWithUnitWeights) {
  TreeData d = SeparableSet();
  GlobalParameters o = ForestOptions();
  srandom(2);
  Forest *f = TrainCrazyForest(&o, d.data(), nullptr, d.n(), d.labels.data(), 2, nullptr, nullptr,
                               2, false, false, nullptr);
  ASSERT_EQ(f->n_trees, 9);
  for (int t = 0; t < 9; t++) EXPECT_EQ(f->alpha[t], 1.0);
  ReleaseForest(f);
}

// A forest over the column index the labels' forests share is the forest over its
// own index: built by the first forest, taken by the next, or built per forest;
// over dense and sparse rows, with and without a feature mask (the index holds
// every feature either way).
TEST(CrazyForest, SharedColumnsGrowTheSameForest) {
  TreeData d = FrequentValueColumns(160, 11);
  const int F = d.features();
  std::vector<int> mask(F, 1);
  mask[1] = 0;
  GlobalParameters o = ForestOptions();
  for (bool sparse : {false, true})
    for (bool masked : {false, true}) {
      SCOPED_TRACE(testing::Message() << sparse << masked);
      // Per forest, shared and built, shared and taken.
      std::string print[3];
      for (int way = 0; way < 3; way++) {
        crazyforest_shares_columns = way > 0;
        srandom(37);
        Forest *f = TrainCrazyForest(&o, sparse ? d.sparse_pointers.data() : d.data(),
                                     masked ? mask.data() : nullptr, d.n(), d.labels.data(), F,
                                     nullptr, sparse ? d.index_pointers.data() : nullptr, 2,
                                     false, false, nullptr);
        ASSERT_NE(f, nullptr);
        print[way] = Fingerprint(f);
        ReleaseForest(f);
      }
      crazyforest_shares_columns = 1;
      EXPECT_EQ(print[0], print[1]);
      EXPECT_EQ(print[0], print[2]);
      EXPECT_GT(print[0].size(), 400u);
    }
}

// Crazy forests over the column index grow the same trees, every field to the
// last bit, and leave the same next draw, whether a node's cut comes from its
// present rank bits or from the list of its ranks, whether its rows are split
// keeping their order or by swaps from both ends, whether both read the index's
// 16-bit ranks or its ints, whether a column of few values sets its present
// bits in a register or in memory, and whether the rows' labels are read beside
// the list or through it: over columns of wide gaps,
// values closer than 1e-6, NaN values, values so large that the outside cuts and
// midpoints fall on them, infinities, with labels outside the classes, under the
// scored, random-score and full-tree draws, with and without bagging and weights.
TEST(CrazyForest, CutsByPresentBitsGrowTheSameForest) {
  // A set of every kind of column, with NaN values in one or none (where no node
  // sorts values with NaN among them, the rows' order is free).
  auto kinds = [](bool nan) {
    return DrawnColumns(140, 5, [nan](FixtureDraws &draw, int i, std::vector<double> &r) {
      r.push_back(static_cast<double>(draw.Next(300)) * 0.01);
      r.push_back(1.0 + static_cast<double>(draw.Next(12)) * 4e-7);
      r.push_back(nan && draw.Next(8) == 0 ? NAN : static_cast<double>(draw.Next(50)));
      r.push_back(1e17 + static_cast<double>(draw.Next(4)) * 16.0);
      r.push_back(draw.Next(9) == 0 ? INFINITY : (draw.Next(9) == 0 ? -INFINITY : draw.Next(3)));
      r.push_back(static_cast<double>(i) * 0.001);
      return (r[0] > 1.5) ^ (draw.Next(6) == 0 ? 1 : 0) ^ (r[3] > 1e17 + 20.0);
    });
  };
  TreeData close = kinds(true), plain = kinds(false);
  TreeData mixed = MixedColumns(150, 9);  // labels 0 .. 2 of two classes: 2 is outside
  TreeData frequent = FrequentValueColumns(160, 13);
  std::vector<double> weights(160);
  for (size_t i = 0; i < weights.size(); i++) weights[i] = 0.3 + 0.1 * static_cast<double>(i % 7);
  struct Case {
    TreeData *set;
    bool random_score, full, bagging, weighted;
  } cases[] = {{&plain, false, false, false, false}, {&plain, true, false, true, false},
               {&plain, false, true, false, false},  {&plain, false, false, true, true},
               {&close, false, false, false, false}, {&close, true, false, true, false},
               {&mixed, false, false, false, false}, {&frequent, false, false, true, false},
               {&frequent, true, false, false, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(&c - cases);
    GlobalParameters o = ForestOptions();
    o.random_forest_trees = 6;
    o.dt_grow_full_tree = c.full;
    o.crazyforest_with_bagging = c.bagging;
    std::string print[6];
    double next[6];
    for (int way = 0; way < 6; way++) {
      crazy_cuts_by_present_bits = way > 0;
      crazy_partition_in_order = way > 1;
      crazy_reads_narrow_ranks = way > 2;
      crazy_few_ranks_in_register = way > 3;
      crazy_labels_beside_rows = way > 4;
      srandom(21);
      Forest *f = TrainCrazyForest(&o, c.set->data(), nullptr, c.set->n(), c.set->labels.data(),
                                   c.set->features(), nullptr, nullptr, 2, c.random_score, false,
                                   c.weighted ? weights.data() : nullptr);
      ASSERT_NE(f, nullptr);
      for (int t = 0; t < f->n_trees; t++) AppendExact(f->trees[t], 2, &print[way]);
      next[way] = RandomUniform();
      ReleaseForest(f);
    }
    crazy_cuts_by_present_bits = 1;
    crazy_partition_in_order = 1;
    crazy_reads_narrow_ranks = 1;
    crazy_few_ranks_in_register = 1;
    crazy_labels_beside_rows = 1;
    for (int way = 1; way < 6; way++) {
      EXPECT_EQ(print[0], print[way]);
      EXPECT_EQ(next[0], next[way]);
    }
    EXPECT_GT(print[0].size(), 1000u);
  }
}

// Crazy trees whose nodes below the root come from the thread's pool, returned
// packed, are the trees grown node by node: every field to the last bit, the same
// class and frequencies for every row, the same next draw. Forests over the column
// index (two and three classes, weighted, bagged, random scores) and over sparse
// rows, and a lone tree over the rows themselves.
TEST(CrazyForest, PooledNodesGrowTheSameTrees) {
  TreeData mixed = MixedColumns(150, 9), frequent = FrequentValueColumns(160, 13);
  std::vector<double> weights(160);
  for (size_t i = 0; i < weights.size(); i++) weights[i] = 0.3 + 0.1 * static_cast<double>(i % 7);
  struct Case {
    TreeData *set;
    int classes;
    bool sparse, weighted, bagging, random_score, lone;
  } cases[] = {{&mixed, 3, false, false, false, false, false},
               {&mixed, 2, false, true, true, false, false},
               {&frequent, 2, true, false, true, false, false},
               {&frequent, 2, false, false, false, true, false},
               {&mixed, 3, false, false, false, false, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(&c - cases);
    GlobalParameters o = ForestOptions();
    o.random_forest_trees = 5;
    o.crazyforest_with_bagging = c.bagging;
    double **rows = c.sparse ? c.set->sparse_pointers.data() : c.set->data();
    int **index = c.sparse ? c.set->index_pointers.data() : nullptr;
    const double *w = c.weighted ? weights.data() : nullptr;
    std::string print[2];
    for (int way = 0; way < 2; way++) {
      crazy_pooled_nodes = way;
      srandom(23);
      std::vector<DTNode *> trees;
      Forest *f = nullptr;
      if (c.lone) {
        trees.push_back(CrazyTreeTrain(&o, rows, c.set->n(), c.set->labels.data(),
                                       c.set->features(), nullptr, nullptr, c.classes, index,
                                       false, nullptr, false, w));
      } else {
        f = TrainCrazyForest(&o, rows, nullptr, c.set->n(), c.set->labels.data(),
                             c.set->features(), nullptr, index, c.classes, c.random_score, false,
                             w);
        ASSERT_NE(f, nullptr);
        trees.assign(f->trees, f->trees + f->n_trees);
      }
      for (const DTNode *tree : trees) {
        EXPECT_TRUE(way == 0 ? !tree->packed : tree->packed || tree->leaf);
        AppendExact(tree, c.classes, &print[way]);
        for (int i = 0; i < c.set->n(); i++) {
          double p[3];
          const int k = DecisionTreeClassify(tree, rows[i], p, c.classes,
                                             index ? index[i] : nullptr);
          char line[80];
          snprintf(line, sizeof line, " %d %a %a", k, p[0], p[c.classes - 1]);
          print[way] += line;
        }
      }
      print[way] += " next " + std::to_string(RandomUniform());
      if (f) {
        ReleaseForest(f);
      } else {
        FreeDecisionTree(trees[0]);
        FREE(trees[0]);
      }
    }
    crazy_pooled_nodes = 1;
    EXPECT_EQ(print[0], print[1]);
    EXPECT_GT(print[0].size(), 2000u);
  }
}

// Streaming growth with T = 10 and r = 0.5: K = (int)(0.5 x 10 + 1) = 6 slots,
// five voting trees and the last slot at alpha 0.
TEST(CrazyForest, StreamingGrowthKeepsTheBest) {
  TreeData d = SeparableSet();
  GlobalParameters o = ForestOptions();
  o.random_forest_trees = 10;
  o.crazyforest_remove_worst_trees_ratio = 0.5;
  o.crazyforest_weighting_measure = PERFORMANCE_KAPPA;
  omp_set_num_threads(1);
  srandom(8);
  Forest *f = TrainCrazyForest(&o, d.data(), nullptr, d.n(), d.labels.data(), 2, nullptr, nullptr,
                               2, false, false, nullptr);
  ASSERT_EQ(f->n_trees, 6);
  EXPECT_EQ(VotingTrees(f), 5);
  EXPECT_EQ(f->alpha[5], 0.0);
  ReleaseForest(f);
  omp_set_num_threads(2);
}

// Incremental construction: at most ratio x T attempts, never more than T trees,
// the first tree always stays.
TEST(CrazyForest, IncrementalConstructionAcceptsOnlyImprovements) {
  TreeData d = SeparableSet();
  GlobalParameters o = ForestOptions();
  o.random_forest_trees = 6;
  o.crazyforest_incremental_construction = true;
  o.dt_minimum_depth = 0;
  o.dt_maximum_depth = 1;
  FILE *out = tmpfile();
  o.output_file = out;
  omp_set_num_threads(1);
  srandom(4);
  Forest *f = TrainCrazyForest(&o, d.data(), nullptr, d.n(), d.labels.data(), 2, nullptr, nullptr,
                               2, false, false, nullptr);
  EXPECT_GE(f->n_trees, 1);
  EXPECT_LE(f->n_trees, 6);
  const std::string text = ReadBack(out);
  EXPECT_EQ(text, "CrazyForest actual size: " + std::to_string(f->n_trees) + "\n");
  fclose(out);
  ReleaseForest(f);
  omp_set_num_threads(2);
}

// Bagging, subspaces with roulette, weighting, pruning, the k worst and several
// iterations together: the result is a forest whose trees all exist.
TEST(CrazyForest, AllOptionsTogether) {
  TreeData d = SeparableSet();
  GlobalParameters o = ForestOptions();
  o.crazyforest_with_bagging = true;
  o.crazyforest_bagging_maximum_instances = 10;
  o.crazyforest_evaluate_with_out_of_the_bag_samples = true;
  o.crazyforest_with_rsm = true;
  o.crazyforest_rsm_with_roulette = true;
  o.crazyforest_weight_trees = true;
  o.crazyforest_prune_trees = true;
  o.crazyforest_remove_worst_trees_ratio = 0.2;
  o.crazyforest_iterations = 2;
  o.crazytree_compensate_ci = COMPENSATE_CI_FREQ;
  o.crazytree_compensate_ci_global_distribution = true;
  FILE *out = tmpfile();
  o.output_file = out;
  std::vector<double> weights(d.n(), 1.0);
  omp_set_num_threads(1);
  srandom(6);
  Forest *f = TrainCrazyForest(&o, d.data(), nullptr, d.n(), d.labels.data(), 2, nullptr, nullptr,
                               2, true, true, weights.data());
  ASSERT_NE(f, nullptr);
  for (int t = 0; t < f->n_trees; t++) EXPECT_NE(f->trees[t], nullptr);
  const std::string text = ReadBack(out);
  EXPECT_NE(text.find("RSM Roulette final vector: "), std::string::npos);
  EXPECT_NE(text.find("CrazyForest pruned "), std::string::npos);
  fclose(out);
  ReleaseForest(f);
  omp_set_num_threads(2);
}

// The parallel scoring of CrazyRemovekWorst gives the same removals with one and
// two threads.
TEST(CrazyForestScoring, RemoveKWorstIsThreadIndependent) {
  TreeData d = SeparableSet();
  GlobalParameters o = ForestOptions();
  o.random_forest_trees = 12;
  o.dt_minimum_depth = 0;
  o.dt_maximum_depth = 1;
  omp_set_num_threads(1);
  srandom(12);
  Forest *f = TrainCrazyForest(&o, d.data(), nullptr, d.n(), d.labels.data(), 2, nullptr, nullptr,
                               2, false, false, nullptr);
  std::vector<double> alphas[2];
  for (int k = 0; k < 2; k++) {
    omp_set_num_threads(k + 1);
    for (int t = 0; t < f->n_trees; t++) f->alpha[t] = 1.0;
    CrazyRemovekWorst(&o, f, d.data(), 2, 2, nullptr, nullptr, d.labels.data(), nullptr, d.n(), 4,
                      nullptr);
    alphas[k].assign(f->alpha, f->alpha + f->n_trees);
  }
  EXPECT_EQ(alphas[0], alphas[1]);
  EXPECT_EQ(VotingTrees(f), 8);
  ReleaseForest(f);
  omp_set_num_threads(2);
}

TEST(CrazyForestScoring, RemoveWorst) {
  GlobalParameters o = ForestOptions();
  // One tree: it is its own worst and stops voting.
  Forest *one = NewForestRecord("test");
  one->n_trees = 1;
  ALLOCATE(one->trees, 1);
  ALLOCATE(one->alpha, 1);
  TreeData d({{1}, {2}}, {0, 1});
  one->trees[0] = CrazyTreeTrain(&o, d.data(), 2, d.labels.data(), 1, nullptr, nullptr, 2, nullptr,
                                 false, nullptr, false, nullptr);
  one->alpha[0] = 1.0;
  double one_score[1] = {0.5};
  CrazyRemoveWorst(&o, one, one_score, false);
  EXPECT_EQ(one->alpha[0], 0.0);
  ReleaseForest(one);

  // Equal lowest scores in slots 0 and 2: slot 0 goes to the end.
  Forest *f = NewForestRecord("test");
  f->n_trees = 3;
  ALLOCATE(f->trees, 3);
  ALLOCATE(f->alpha, 3);
  for (int t = 0; t < 3; t++) {
    f->trees[t] = CrazyTreeTrain(&o, d.data(), 2, d.labels.data(), 1, nullptr, nullptr, 2, nullptr,
                                 false, nullptr, false, nullptr);
    f->alpha[t] = 1.0 + t;
  }
  DTNode *first = f->trees[0];
  DTNode *last = f->trees[2];
  double scores[3] = {0.25, 0.5, 0.25};
  CrazyRemoveWorst(&o, f, scores, true);
  EXPECT_EQ(f->trees[0], last);
  EXPECT_EQ(f->trees[2], nullptr);  // released
  (void)first;
  EXPECT_EQ(f->alpha[0], 3.0);
  EXPECT_EQ(f->alpha[2], 0.0);
  EXPECT_EQ(scores[2], 0.25);
  ReleaseForest(f);
}

// Pruning: with no voting tree nothing is removed and the size line still shows
// n_trees; with "prune with no improvement" on, trees whose removal keeps the
// score go, off they stay.
TEST(CrazyForestScoring, Pruning) {
  TreeData d = SeparableSet();
  GlobalParameters o = ForestOptions();
  o.random_forest_trees = 5;
  FILE *out = tmpfile();
  srandom(9);
  Forest *f = TrainCrazyForest(&o, d.data(), nullptr, d.n(), d.labels.data(), 2, nullptr, nullptr,
                               2, false, false, nullptr);
  o.output_file = out;
  for (int t = 0; t < 5; t++) f->alpha[t] = 0.0;
  EXPECT_EQ(PruneCrazyForest(&o, f, d.data(), 2, 2, nullptr, nullptr, d.labels.data(), nullptr,
                             d.n(), nullptr),
            0);
  EXPECT_EQ(ReadBack(out), "@Actual forest size after pruning: 5\n");
  fclose(out);
  o.output_file = nullptr;
  // Every tree classifies the separable set perfectly (score 1): removing one keeps
  // the forest's score, so all but the best-ranked one go when equality counts.
  for (int t = 0; t < 5; t++) f->alpha[t] = 1.0;
  o.crazyforest_prune_with_no_improvement = false;
  EXPECT_EQ(PruneCrazyForest(&o, f, d.data(), 2, 2, nullptr, nullptr, d.labels.data(), nullptr,
                             d.n(), nullptr),
            0);
  o.crazyforest_prune_with_no_improvement = true;
  EXPECT_EQ(PruneCrazyForest(&o, f, d.data(), 2, 2, nullptr, nullptr, d.labels.data(), nullptr,
                             d.n(), nullptr),
            4);
  EXPECT_EQ(VotingTrees(f), 1);
  ReleaseForest(f);
}

// ---- Oblique trees ---------------------------------------------------------------

// With the defaults every internal node tests exactly two features; with no
// coefficients every hyperplane is a signed sum compared with 0.
TEST(CrazyOblique, HyperplanesUseTheConfiguredFeatures) {
  TreeData d = SeparableSet();
  for (bool signs : {false, true}) {
    SCOPED_TRACE(signs);
    GlobalParameters o = ForestOptions();
    o.crazyobliqueforest_no_coefficients = signs;
    srandom(17);
    ObliqueDTNode *root = CrazyObliqueTreeTrain(&o, d.data(), d.n(), d.labels.data(), 2, nullptr,
                                                nullptr, 2, nullptr);
    std::vector<const ObliqueDTNode *> stack = {root};
    int internal = 0;
    while (!stack.empty()) {
      const ObliqueDTNode *node = stack.back();
      stack.pop_back();
      if (node->leaf) continue;
      internal++;
      ASSERT_EQ(node->n_terms, 2);
      EXPECT_EQ(node->terms[0], 0);
      EXPECT_EQ(node->terms[1], 1);
      EXPECT_NE(node->w[0], 0.0);
      EXPECT_NE(node->w[1], 0.0);
      if (signs) {
        EXPECT_EQ(std::fabs(node->w[0]), 1.0);
        EXPECT_EQ(node->cut, 0.0);
      }
      stack.push_back(node->left);
      stack.push_back(node->right);
    }
    EXPECT_GT(internal, 0);
    int count = 0;
    CountAllObliqueNodes(root, &count);
    EXPECT_EQ(count, CountDObliqueTNodes(root));
    EXPECT_EQ(count, 2 * internal + 1);
    FreeObliqueDecisionTree(root);
    FREE(root);
  }
}

// The sparse weighted sum equals the dense one, and a node's sum over its terms
// alone sends every row where the sum over every feature did.
TEST(CrazyOblique, SparseAndDenseSidesAgree) {
  TreeData d({{0.0, 2.385, -1.25, 0.5}, {3.5, 0.0, 0.0, -0.75}, {-1.5, 0.25, 2.0, 0.0}}, {0, 1, 0});
  const double planes[3][4] = {{0.5, -0.25, 1.0, 0.0}, {0.0, 0.75, 0.0, -1.0}, {0, 0, 0, 0}};
  for (const double *w : planes)
    for (double cut : {-2.0, -1.0, 0.0, 0.1875, 1.75, 2.0}) {
      SCOPED_TRACE(cut);
      int terms[4];
      double coefficient[4];
      int n_terms = 0;
      for (int f = 0; f < 4; f++)
        if (w[f] != 0.0) {
          terms[n_terms] = f;
          coefficient[n_terms++] = w[f];
        }
      ObliqueDTNode node{0,           0,   0,       0.0,     nullptr, 1.0,
                         coefficient, cut, nullptr, nullptr, n_terms, terms};
      for (int i = 0; i < d.n(); i++) {
        double every = 0.0;
        for (int f = 0; f < 4; f++) every += w[f] * d.rows[i][f];
        const bool left = every <= cut;
        EXPECT_EQ(LeftHandNode(d.rows[i].data(), nullptr, 4, w, cut), left);
        EXPECT_EQ(LeftHandNode(d.sparse_pointers[i], d.index_pointers[i], 4, w, cut), left);
        EXPECT_EQ(ObliqueNodeLeft(&node, d.rows[i].data(), nullptr), left);
        EXPECT_EQ(ObliqueNodeLeft(&node, d.sparse_pointers[i], d.index_pointers[i]), left);
      }
    }
  // A missing value outside the hyperplane leaves the side to the hyperplane's own
  // features (it used to turn the sum into NaN and send the row right).
  const double w[3] = {1.0, 0.0, 0.0};
  const double x[3] = {-1.0, std::nan(""), 0.0};
  EXPECT_TRUE(LeftHandNode(x, nullptr, 3, w, 0.0));
}

// Weighting by training error: a tree that classifies its whole sample correctly
// gets "Boosting maximum alpha"; two classes with equal votes answer the lower.
TEST(CrazyOblique, ForestWeightsAndTies) {
  TreeData d = SeparableSet();
  GlobalParameters o = ForestOptions();
  o.crazyobliqueforest_weight_trees = true;
  o.random_forest_trees = 4;
  omp_set_num_threads(1);
  srandom(21);
  ObliqueForest *f = TrainCrazyObliqueForest(&o, d.data(), nullptr, d.n(), d.labels.data(), 2,
                                             nullptr, nullptr, 2);
  for (int t = 0; t < f->n_trees; t++) {
    int wrong = 0;
    for (int i = 0; i < d.n(); i++)
      wrong += ObliqueDecisionTreeClassify(f->trees[t], d.data()[i], nullptr, 2, nullptr, 2) !=
               d.labels[i];
    if (wrong == 0) {
      EXPECT_EQ(f->alpha[t], o.boosting_maximum_alpha);
    }
  }
  // Equal votes: trees 0 and 1 weigh 1, and two leaves answering 0 and 1.
  for (int t = 0; t < f->n_trees; t++) f->alpha[t] = 0.0;
  ObliqueDTNode *saved[2] = {f->trees[0], f->trees[1]};
  ObliqueDTNode leaves[2];
  double p0[2] = {1, 0}, p1[2] = {0, 1};
  for (int k = 0; k < 2; k++) {
    leaves[k] = ObliqueDTNode{1,   0,       k,       0.0, k == 0 ? p0 : p1, 1.0, nullptr,
                              0.0, nullptr, nullptr, 0,   nullptr};
    f->trees[k] = &leaves[k];
    f->alpha[k] = 1.0;
  }
  LayOutObliqueForest(f);
  double v[2];
  EXPECT_EQ(RObliqueForestClassify(f, d.data()[0], nullptr, 2, nullptr, 2, v), 0);
  EXPECT_EQ(v[0], 0.5);
  EXPECT_EQ(ObliqueRForestMargin(f, d.data()[0], 1, 2, 2, nullptr, nullptr), 0.0);
  f->trees[0] = saved[0];
  f->trees[1] = saved[1];
  FreeObliqueRForest(f);
  FREE(f);
  omp_set_num_threads(2);
}

// A forest votes through its layout as through its trees: the same classes, votes
// and margins bit for bit, on dense and sparse rows, with hyperplanes of two terms
// (held in the layout's records) and of up to five (held beside them).
TEST(CrazyOblique, LayoutVotesAsTheTrees) {
  TreeData d = FrequentValueColumns(300, 5);
  const int F = d.features();
  omp_set_num_threads(1);
  for (int most : {2, 5}) {
    SCOPED_TRACE(most);
    GlobalParameters o = ForestOptions();
    o.random_forest_trees = 12;
    o.crazyobliquetree_maximum_features_per_node = most;
    srandom(29);
    ObliqueForest *f = TrainCrazyObliqueForest(&o, d.data(), nullptr, 200, d.labels.data(), F,
                                               nullptr, nullptr, 2);
    ASSERT_NE(f, nullptr);
    for (int i = 0; i < d.n(); i++)
      for (bool sparse : {false, true}) {
        SCOPED_TRACE(i);
        const double *x = sparse ? d.sparse_pointers[i] : d.pointers[i];
        const int *x_index = sparse ? d.index_pointers[i] : nullptr;
        double on[2], off[2];
        crazy_oblique_votes_by_layout = 0;
        const int c_off = RObliqueForestClassify(f, x, x_index, F, nullptr, 2, off);
        const double m_off = ObliqueRForestMargin(f, x, d.labels[i], 2, F, nullptr, x_index);
        crazy_oblique_votes_by_layout = 1;
        const int c_on = RObliqueForestClassify(f, x, x_index, F, nullptr, 2, on);
        const double m_on = ObliqueRForestMargin(f, x, d.labels[i], 2, F, nullptr, x_index);
        EXPECT_EQ(c_on, c_off);
        EXPECT_EQ(memcmp(on, off, sizeof on), 0);
        EXPECT_EQ(memcmp(&m_on, &m_off, sizeof m_on), 0);
      }
    FreeObliqueRForest(f);
    FREE(f);
  }
  omp_set_num_threads(2);
}

// A forest grows over the rows laid out by column (values, or codes of each
// feature's at most 256 values) and votes on a sparse row spread once, and walking
// eight trees side by side, as it does reading each value from the rows (looking
// it up in a sparse row) one tree after another: the same trees
// (over dense and sparse rows, hyperplanes of two terms and of up to five, with
// and without an instance mask, over values that are negative, NaN or absent),
// and the same classes, votes and margins bit for bit, row after row through one
// spread row, in forests of 12 trees (a group of eight and a part).
TEST(CrazyOblique, ColumnsAndSpreadRowsGrowAndVoteAsLookups) {
  TreeData d = FrequentValueColumns(240, 7);
  const int F = d.features();
  std::vector<int> instance_mask(d.n());
  for (int i = 0; i < d.n(); i++) instance_mask[i] = i % 7 != 3;
  omp_set_num_threads(1);
  for (bool sparse : {false, true})
    for (int most : {2, 5})
      for (bool masked : {false, true}) {
        SCOPED_TRACE(testing::Message() << sparse << most << masked);
        GlobalParameters o = ForestOptions();
        o.random_forest_trees = 12;
        o.crazyobliquetree_maximum_features_per_node = most;
        // Read from the rows, from the columns' values, and from their codes.
        std::string print[3];
        ObliqueForest *f[3];
        for (int way = 0; way < 3; way++) {
          crazy_oblique_grows_over_columns = way > 0;
          crazy_oblique_codes_columns = way == 2;
          srandom(29);
          f[way] = TrainCrazyObliqueForest(&o, sparse ? d.sparse_pointers.data() : d.data(),
                                           nullptr, d.n(), d.labels.data(), F,
                                           masked ? instance_mask.data() : nullptr,
                                           sparse ? d.index_pointers.data() : nullptr, 2);
          ASSERT_NE(f[way], nullptr);
          for (int t = 0; t < f[way]->n_trees; t++)
            AppendObliqueNode(f[way]->trees[t], F, &print[way]);
        }
        crazy_oblique_grows_over_columns = crazy_oblique_codes_columns = 1;
        EXPECT_EQ(print[0], print[1]);
        EXPECT_EQ(print[0], print[2]);
        EXPECT_GT(print[0].size(), 2000u);
        for (int i = 0; i < d.n(); i++) {
          SCOPED_TRACE(i);
          const double *x = d.sparse_pointers[i];
          const int *x_index = d.index_pointers[i];
          // Every way of voting: rows spread or looked up, trees walked side by
          // side or one after another.
          double votes[4][2], margin[4];
          int cls[4];
          for (int way = 0; way < 4; way++) {
            crazy_oblique_votes_over_spread_rows = way & 1;
            crazy_oblique_votes_together = way >> 1;
            cls[way] = RObliqueForestClassify(f[1], x, x_index, F, nullptr, 2, votes[way]);
            margin[way] = ObliqueRForestMargin(f[1], x, d.labels[i], 2, F, nullptr, x_index);
          }
          crazy_oblique_votes_over_spread_rows = crazy_oblique_votes_together = 1;
          for (int way = 1; way < 4; way++) {
            EXPECT_EQ(cls[way], cls[0]) << way;
            EXPECT_EQ(memcmp(votes[way], votes[0], sizeof votes[0]), 0) << way;
            EXPECT_EQ(memcmp(&margin[way], &margin[0], sizeof margin[0]), 0) << way;
          }
        }
        for (ObliqueForest *forest : f) {
          FreeObliqueRForest(forest);
          FREE(forest);
        }
      }
  omp_set_num_threads(2);
}

// A tree dividing its rows in place with one set of rooms grows the forest it grows
// with lists and rooms of its own at every node: the same nodes bit for bit, and
// the same next draw, with the cut scored (two classes over the columns, three
// over the rows) or not (a full tree), over dense, sparse and bagged rows.
TEST(CrazyOblique, RowsDividedInPlaceGrowTheSameTrees) {
  TreeData d = FrequentValueColumns(260, 11);
  const int F = d.features();
  std::vector<int> three(d.labels);
  for (int i = 0; i < d.n(); i++)
    if (i % 5 == 2) three[i] = 2;
  std::vector<int> instance_mask(d.n());
  for (int i = 0; i < d.n(); i++) instance_mask[i] = i % 6 != 1;
  struct Case {
    bool sparse, full, bagging, masked;
    int classes, most;
  };
  const Case cases[] = {{false, false, false, false, 2, 2}, {true, false, false, true, 2, 5},
                        {false, false, true, true, 2, 2},   {false, false, false, true, 3, 5},
                        {true, true, false, false, 2, 2},   {false, true, true, false, 3, 2}};
  omp_set_num_threads(1);
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.sparse << c.full << c.bagging << c.masked << c.classes
                                    << c.most);
    GlobalParameters o = ForestOptions();
    o.random_forest_trees = 12;
    o.crazyobliquetree_maximum_features_per_node = c.most;
    o.crazyforest_with_bagging = c.bagging;
    o.dt_grow_full_tree = c.full;
    std::string print[2];
    long next[2];
    for (int way = 0; way < 2; way++) {
      crazy_oblique_rows_partitioned_in_place = way;
      srandom(31);
      ObliqueForest *f = TrainCrazyObliqueForest(
          &o, c.sparse ? d.sparse_pointers.data() : d.data(), nullptr, d.n(),
          c.classes == 3 ? three.data() : d.labels.data(), F,
          c.masked ? instance_mask.data() : nullptr, c.sparse ? d.index_pointers.data() : nullptr,
          c.classes);
      ASSERT_NE(f, nullptr);
      for (int t = 0; t < f->n_trees; t++) AppendObliqueNode(f->trees[t], F, &print[way]);
      next[way] = random();
      FreeObliqueRForest(f);
      FREE(f);
    }
    crazy_oblique_rows_partitioned_in_place = 1;
    EXPECT_EQ(print[0], print[1]);
    EXPECT_EQ(next[0], next[1]);
    EXPECT_GT(print[0].size(), 1500u);
  }
  omp_set_num_threads(2);
}

// A forest answers dense rows together, walking each tree for sixteen rows side by
// side, with each row's class and probabilities of its own call, to the bit: two
// and three classes, hyperplanes of two terms (summed in the walk) and of one to
// five (TermsLeft's), rows holding NaN, a last group of fewer rows than lanes;
// and leaves the rows to their own calls where the forest votes without its layout.
TEST(CrazyOblique, RowsTogetherAnswerAsEachRowAlone) {
  TreeData d = FrequentValueColumns(250, 13);
  const int F = d.features();
  std::vector<int> three(d.labels);
  for (int i = 0; i < d.n(); i++)
    if (i % 4 == 1) three[i] = 2;
  omp_set_num_threads(1);
  for (int classes : {2, 3})
    for (int most : {2, 5}) {
      SCOPED_TRACE(testing::Message() << classes << most);
      GlobalParameters o = ForestOptions();
      o.random_forest_trees = 11;
      o.crazyobliquetree_minimum_features_per_node = most == 2 ? 2 : 1;
      o.crazyobliquetree_maximum_features_per_node = most;
      srandom(37);
      ObliqueForest *f = TrainCrazyObliqueForest(&o, d.data(), nullptr, 200,
                                                 classes == 3 ? three.data() : d.labels.data(), F,
                                                 nullptr, nullptr, classes);
      ASSERT_NE(f, nullptr);
      const int n = d.n();
      std::vector<int> together(n, -7);
      std::vector<double> p(static_cast<size_t>(n) * classes, -7.0);
      ASSERT_TRUE(ObliqueForestClassifyRows(f, d.data(), n, classes, together.data(), p.data()));
      std::vector<double> alone(classes);
      for (int i = 0; i < n; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(together[i],
                  RObliqueForestClassify(f, d.pointers[i], nullptr, F, nullptr, classes,
                                         alone.data()));
        EXPECT_EQ(memcmp(&p[static_cast<size_t>(i) * classes], alone.data(),
                         sizeof(double) * classes),
                  0);
      }
      crazy_oblique_votes_rows_together = 0;
      EXPECT_FALSE(ObliqueForestClassifyRows(f, d.data(), n, classes, together.data(), p.data()));
      crazy_oblique_votes_rows_together = 1;
      FreeObliqueRForest(f);
      FREE(f);
    }
  omp_set_num_threads(2);
}

// The learner's forest, each tree laid out and dropped as it is grown (or grown
// straight into its records), answers every row (dense and sparse) with the
// class, probabilities and margin, to the bit, of the forest that keeps its trees
// and lays them out at the end: over hyperplanes of two terms (held in the
// records) and of up to five (kept apart), full trees (the sides found after the
// draw, some of them empty), with the trees weighted or not; and it releases
// soundly.
TEST(CrazyOblique, LearnerDroppingItsTreesAnswersAsKeepingThem) {
  TreeData d = FrequentValueColumns(200, 17);
  const int F = d.features();
  struct Case {
    int most;
    bool weighted, full;
  };
  const Case cases[] = {{2, false, false}, {5, false, false}, {2, true, false},
                        {2, false, true},  {5, false, true}};
  omp_set_num_threads(1);
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.most << c.weighted << c.full);
    GlobalParameters o = ForestOptions();
    o.random_forest_trees = 10;
    o.crazyobliquetree_maximum_features_per_node = c.most;
    o.crazyobliqueforest_weight_trees = c.weighted;
    o.dt_grow_full_tree = c.full;
    // Kept; dropped once laid out; grown into records.
    std::string answers[3];
    for (int way = 0; way < 3; way++) {
      crazy_oblique_learner_drops_trees = way > 0;
      crazy_oblique_grows_records = way == 2;
      srandom(43);
      void *model = TrainForestLearner(&o, LEARNER_CRAZYOBLIQUEFOREST, d.data(), d.n(),
                                       d.labels.data(), F, 2, nullptr, nullptr, nullptr, nullptr);
      ASSERT_NE(model, nullptr);
      const ObliqueForest *f = static_cast<const ObliqueForest *>(model);
      int kept = 0;
      for (int t = 0; t < f->n_trees; t++) kept += f->trees[t] != nullptr;
      EXPECT_EQ(kept, way > 0 ? 0 : f->n_trees);
      answers[way] += std::to_string(random()) + ";";
      for (int i = 0; i < d.n(); i++)
        for (bool sparse : {false, true}) {
          const double *x = sparse ? d.sparse_pointers[i] : d.pointers[i];
          const int *x_index = sparse ? d.index_pointers[i] : nullptr;
          double v[2];
          const int cls = ForestLearnerOutput(&o, LEARNER_CRAZYOBLIQUEFOREST, model, x, F,
                                              nullptr, 2, x_index, v);
          double margin = ForestLearnerMargin(&o, LEARNER_CRAZYOBLIQUEFOREST, model, x,
                                              d.labels[i], F, nullptr, 2, x_index);
          answers[way] += std::to_string(cls) +
                          std::string(reinterpret_cast<char *>(v), sizeof v) +
                          std::string(reinterpret_cast<char *>(&margin), sizeof margin);
        }
      FreeForestLearner(&o, LEARNER_CRAZYOBLIQUEFOREST, &model);
    }
    crazy_oblique_learner_drops_trees = crazy_oblique_grows_records = 1;
    EXPECT_EQ(answers[0], answers[1]);
    EXPECT_EQ(answers[0], answers[2]);
  }
  omp_set_num_threads(2);
}

// Settings outside the domain end soundly: "CrazyForest iterations" 0 grows one
// forest; an oblique tree without a candidate feature is a root leaf; a crazy tree
// over an empty subset is a root leaf of score 0 (not 0 / 0).
TEST(CrazyForest, SettingsOutsideTheDomain) {
  TreeData d = SeparableSet();
  GlobalParameters o = ForestOptions();
  o.crazyforest_iterations = 0;
  srandom(1);
  Forest *f = TrainCrazyForest(&o, d.data(), nullptr, d.n(), d.labels.data(), 2, nullptr, nullptr,
                               2, false, false, nullptr);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->n_trees, o.random_forest_trees);
  ReleaseForest(f);

  const int none[2] = {0, 0};
  ObliqueDTNode *leaf =
      CrazyObliqueTreeTrain(&o, d.data(), d.n(), d.labels.data(), 2, nullptr, none, 2, nullptr);
  EXPECT_EQ(leaf->leaf, 1);
  EXPECT_EQ(CountDObliqueTNodes(leaf), 1);
  FreeObliqueDecisionTree(leaf);
  FREE(leaf);

  const std::vector<int> empty(d.n(), 0);
  DTNode *root = CrazyTreeTrain(&o, d.data(), d.n(), d.labels.data(), 2, empty.data(), nullptr, 2,
                                nullptr, false, nullptr, false, nullptr);
  EXPECT_EQ(root->leaf, 1);
  EXPECT_EQ(root->score, 0.0);
  FreeDecisionTree(root);
  FREE(root);
}

// Progress lines: the seventh of 100 trees grown in parallel shows 007/100 in its
// BEGIN and FINISH lines, each ended by a carriage return; streaming growth
// reports each tree's training and evaluation time in whole milliseconds.
TEST(CrazyForest, ProgressLines) {
  TreeData d = SeparableSet();
  ChildResult parallel = RunInChild([&] {
    GlobalParameters o = ForestOptions();
    o.random_forest_trees = 100;
    o.show_progress = 2;
    omp_set_num_threads(1);
    srandom(3);
    Forest *f = TrainCrazyForest(&o, d.data(), nullptr, d.n(), d.labels.data(), 2, nullptr, nullptr,
                                 2, false, false, nullptr);
    ReleaseForest(f);
  });
  EXPECT_EQ(parallel.status, 0);
  EXPECT_NE(parallel.output.find("CrazyForest BEGIN  training 007/100 tree\r"), std::string::npos);
  EXPECT_NE(parallel.output.find("CrazyForest FINISH training 007/100 tree\r"), std::string::npos);

  ChildResult streaming = RunInChild([&] {
    GlobalParameters o = ForestOptions();
    o.random_forest_trees = 4;
    o.crazyforest_remove_worst_trees_ratio = 0.5;
    o.show_progress = 2;
    // A forked child cannot use the parent's thread team.
    omp_set_num_threads(1);
    srandom(3);
    Forest *f = TrainCrazyForest(&o, d.data(), nullptr, d.n(), d.labels.data(), 2, nullptr, nullptr,
                                 2, false, false, nullptr);
    ReleaseForest(f);
  });
  EXPECT_EQ(streaming.status, 0);
  EXPECT_NE(streaming.output.find("CrazyForest BEGIN  training 3/4 tree\n"), std::string::npos);
  EXPECT_NE(streaming.output.find("CrazyForest 4 tree training time: "), std::string::npos);
  EXPECT_NE(streaming.output.find("CrazyForest 4 tree evaluation time: "), std::string::npos);
  EXPECT_NE(streaming.output.find("Removed worst tree performance: "), std::string::npos);
}

// With bagging, each tree receives the weights of the instances drawn into its
// sample (slot k carries the weight of the instance in slot k), not the caller's
// first m weights. Weight 1 for class 1 and 0 for class 0 makes every root leaf
// answer class 1 with frequency 1 for it.
TEST(CrazyForest, BaggedTreesWeighTheirOwnInstances) {
  TreeData d = SeparableSet();
  GlobalParameters o = ForestOptions();
  o.crazyforest_with_bagging = true;
  o.crazyforest_bagging_maximum_instances = 8;
  o.dt_minimum_samples_to_split = 100;  // every tree is its root leaf
  o.dt_minimum_depth = 0;
  std::vector<double> weights(d.n());
  for (int i = 0; i < d.n(); i++) weights[i] = d.labels[i] == 1 ? 1.0 : 0.0;
  omp_set_num_threads(1);
  srandom(19);
  Forest *f = TrainCrazyForest(&o, d.data(), nullptr, d.n(), d.labels.data(), 2, nullptr, nullptr,
                               2, false, false, weights.data());
  for (int t = 0; t < f->n_trees; t++) {
    SCOPED_TRACE(t);
    EXPECT_EQ(f->trees[t]->leaf, 1);
    EXPECT_EQ(f->trees[t]->node_class, 1);
    EXPECT_EQ(f->trees[t]->probabilities[0], 0.0);
  }
  ReleaseForest(f);
  omp_set_num_threads(2);
}

// A crazy tree grown over the column index of the training set (rows of a
// bagging sample mapped to their instances) is the tree grown over the sample's
// rows, with the same draws: boundary cuts counted or sorted by rank, random
// cuts, random scores and roulette classes, dense rows with a NaN value, sparse
// rows, a subspace mask and instance weights.
TEST(CrazyTree, TrainingOnTheColumnIndexMatchesTheRows) {
  const int n = 80, F = 7, C = 3;
  TreeData d = MixedColumns(n, 31);
  const std::vector<int> &labels = d.labels;
  FixtureDraws draw{32};
  std::vector<int> drawn, drawn_labels;
  std::vector<double> weights;
  for (int k = 0; k < n; k++) {
    drawn.push_back(static_cast<int>(draw.Next(n)));
    drawn_labels.push_back(labels[drawn.back()]);
    weights.push_back(0.5 + static_cast<double>(draw.Next(10)) * 0.1);
  }
  const int subspace[F] = {1, 1, 0, 1, 1, 0, 1};
  for (bool sparse : {false, true}) {
    std::vector<double *> bdata;
    std::vector<int *> bindex;
    for (int k = 0; k < n; k++) {
      bdata.push_back(sparse ? d.sparse_pointers[drawn[k]] : d.pointers[drawn[k]]);
      bindex.push_back(d.index_pointers[drawn[k]]);
    }
    DTColumns *columns = BuildDTColumns(sparse ? d.sparse_pointers.data() : d.data(), n, F,
                                        sparse ? d.index_pointers.data() : nullptr, nullptr);
    for (int variant = 0; variant < 5; variant++) {
      SCOPED_TRACE(std::to_string(variant) + (sparse ? " sparse" : " dense"));
      GlobalParameters o = ForestOptions();
      o.dt_minimum_samples_to_split = 4;
      o.crazytree_random_cut = variant == 1;
      const bool random_score = variant == 2, roulette = variant == 3;
      const int *mask = variant == 4 ? subspace : nullptr;
      const double *w = variant == 4 ? weights.data() : nullptr;
      ExpectRoadsAgree(
          [&](int road) {
            DTNode *root =
                road == 0
                    ? CrazyTreeTrain(&o, bdata.data(), n, drawn_labels.data(), F, nullptr, mask, C,
                                     sparse ? bindex.data() : nullptr, random_score, nullptr,
                                     roulette, w)
                    : CrazyTreeTrainOnColumns(&o, columns, drawn.data(), n, drawn_labels.data(),
                                              nullptr, mask, C, random_score, nullptr, roulette, w);
            double alpha = 1.0;
            const Forest one{1, &root, &alpha, nullptr};
            const std::string tree = Fingerprint(&one);
            FreeDecisionTree(root);
            FREE(root);
            return tree;
          },
          300);
    }
    FreeDTColumns(columns);
  }
}
