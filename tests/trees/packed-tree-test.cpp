// Packed trees (PackDecisionTree) against the same trees left node by node: the
// records, every walk and the release.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/parameters.h"
#include "core/random.h"
#include "support/test-support.h"
#include "trees/boosted-tree.h"
#include "trees/decision-tree.h"
#include "trees/default-parameters.h"
#include "trees/tree-columns.h"
#include "trees/tree-fixtures.h"

namespace {

void Release(DTNode *&root) {
  FreeDecisionTree(root);
  FREE(root);
}

std::string Exact(const DTNode *root, int C) {
  std::string text;
  AppendExact(root, C, &text);
  return text;
}

// Every cut of the tree.
void CollectCuts(const DTNode *node, std::vector<std::pair<int, double>> *cuts) {
  if (node->leaf) return;
  cuts->push_back({node->feature, node->cut});
  CollectCuts(node->left, cuts);
  CollectCuts(node->right, cuts);
}

// The rows the walks are compared on: the training rows, and copies of the
// first rows with one tested feature at its cut, just below or above it, NaN or
// an infinity.
TreeData Probes(const TreeData &d, const DTNode *tree) {
  std::vector<std::vector<double>> rows = d.rows;
  std::vector<std::pair<int, double>> cuts;
  CollectCuts(tree, &cuts);
  const double inf = std::numeric_limits<double>::infinity();
  int r = 0;
  for (const auto &[feature, cut] : cuts)
    for (double value : {cut, std::nextafter(cut, -inf), std::nextafter(cut, inf), 0.0,
                         static_cast<double>(NAN), inf, -inf}) {
      std::vector<double> row = d.rows[r++ % d.n()];
      row[feature] = value;
      rows.push_back(row);
    }
  return TreeData(rows, std::vector<int>(rows.size(), 0));
}

// Expects `packed` to be `grown` laid out in one block: the same records, and on
// every probe (dense and sparse) the same class, frequencies to the last bit and
// margins, internally boosted votes included.
void ExpectSameTree(const TreeData &d, const DTNode *grown, const DTNode *packed, int C) {
  EXPECT_EQ(grown->packed, 0);
  EXPECT_EQ(packed->packed, grown->leaf ? 0 : 1);
  EXPECT_EQ(Exact(grown, C), Exact(packed, C));
  EXPECT_EQ(CountDTNodes(grown), CountDTNodes(packed));
  TreeData probes = Probes(d, grown);
  for (bool sparse : {false, true}) {
    for (int i = 0; i < probes.n(); i++) {
      SCOPED_TRACE(std::to_string(i) + (sparse ? " sparse" : " dense"));
      const double *x = sparse ? probes.sparse_pointers[i] : probes.pointers[i];
      const int *x_index = sparse ? probes.index_pointers[i] : nullptr;
      std::vector<double> a(C, -1.0), b(C, -2.0);
      ASSERT_EQ(DecisionTreeClassify(grown, x, a.data(), C, x_index),
                DecisionTreeClassify(packed, x, b.data(), C, x_index));
      EXPECT_EQ(std::memcmp(a.data(), b.data(), sizeof(double) * C), 0);
      EXPECT_EQ(DecisionTreeClassify(grown, x, nullptr, C, x_index),
                DecisionTreeClassify(packed, x, nullptr, C, x_index));
      for (int y : {0, 1, C - 1})
        for (bool ibt : {false, true})
          for (bool leaf_only : {false, true})
            EXPECT_EQ(DecisionTreeMargin(grown, x, y, C, ibt, leaf_only, true, x_index),
                      DecisionTreeMargin(packed, x, y, C, ibt, leaf_only, true, x_index));
      std::vector<double> va(C), vb(C);
      EXPECT_EQ(IBTClassify(grown, x, va.data(), C, false, false, x_index),
                IBTClassify(packed, x, vb.data(), C, false, false, x_index));
      EXPECT_EQ(std::memcmp(va.data(), vb.data(), sizeof(double) * C), 0);
    }
  }
}

// Grows a tree with `grow` node by node and again packed, under the same member
// generator, and expects the same tree (at least `nodes` nodes).
void ExpectPackedGrowth(const TreeData &d, int C, int nodes,
                        const std::function<DTNode *()> &grow) {
  DTNode *trees[2];
  for (int pack = 0; pack < 2; pack++) {
    dt_pack_grown_trees = pack;
    MemberRandomState member;
    SeedMemberRandomState(&member, 77);
    MemberRandomScope scope(&member);
    srandom(5);
    trees[pack] = grow();
  }
  dt_pack_grown_trees = 1;
  ASSERT_NE(trees[0], nullptr);
  ASSERT_NE(trees[1], nullptr);
  EXPECT_GE(CountDTNodes(trees[0]), nodes);
  ExpectSameTree(d, trees[0], trees[1], C);
  Release(trees[0]);
  Release(trees[1]);
}

}  // namespace

// Every trainer's trees over columns of many kinds with NaN values, dense and
// sparse rows, each criterion, internally boosted and forest trees, the column
// index with counts and with weights, two, three and twenty classes.
TEST(PackDecisionTree, TrainersReturnTheGrownTreePacked) {
  const TreeData mixed = MixedColumns(90, 4101);
  const TreeData frequent = FrequentValueColumns(80, 4102);
  const TreeData many =
      DrawnColumns(120, 4103, [](FixtureDraws &draw, int, std::vector<double> &r) {
        for (int f = 0; f < 4; f++) r.push_back(static_cast<double>(draw.Next(50)) * 0.1);
        return static_cast<int>(r[0] + r[1] + draw.Next(3)) % 20;
      });
  struct Set {
    const TreeData *d;
    int C;
  };
  for (const Set &set : {Set{&mixed, 3}, Set{&frequent, 2}, Set{&many, 20}}) {
    TreeData d = *set.d;
    const int C = set.C, n = d.n(), F = d.features();
    GlobalParameters p = DefaultParameters();
    p.dt_minimum_samples_to_split = 3;
    p.ibt_ensemble_method = 1;
    for (bool sparse : {false, true}) {
      double **data = sparse ? d.sparse_pointers.data() : d.data();
      int **index = sparse ? d.index_pointers.data() : nullptr;
      for (int criterion = 0; criterion < 4; criterion++) {
        for (int kind = 0; kind < 3; kind++) {
          SCOPED_TRACE(std::to_string(C) + " classes, criterion " + std::to_string(criterion) +
                       (sparse ? " sparse" : " dense") + " kind " + std::to_string(kind));
          // kind 0 plain, 1 internally boosted, 2 random candidates and cuts.
          ExpectPackedGrowth(d, C, kind == 2 ? 3 : 9, [&] {
            return DecisionTreeTrain(&p, data, n, d.labels.data(), F, nullptr, nullptr, C,
                                     kind == 1, index, criterion, kind == 2, kind == 2, nullptr,
                                     nullptr);
          });
        }
      }
      DTColumns *columns = BuildDTColumns(data, n, F, index, nullptr);
      ASSERT_NE(columns, nullptr);
      std::vector<int> instance, count;
      std::vector<double> weights;
      for (int i = 0; i < n; i++) {
        instance.push_back(i);
        count.push_back(1 + i % 3);
        weights.push_back((1.0 + i % 5) / (3.0 * n));
      }
      for (int criterion = 0; criterion < 4; criterion++) {
        SCOPED_TRACE(std::to_string(C) + " classes over the index, criterion " +
                     std::to_string(criterion) + (sparse ? " sparse" : " dense"));
        ExpectPackedGrowth(d, C, 3, [&] {
          return DecisionTreeTrainOnColumns(&p, columns, n, instance.data(), d.labels.data(),
                                            count.data(), C, criterion, true, false, nullptr);
        });
        // The index of a set with NaN grows no weighted tree.
        if (C == 20)
          ExpectPackedGrowth(d, C, 9, [&] {
            return DecisionTreeTrainOnColumnsWithWeights(
                &p, columns, n, instance.data(), d.labels.data(), weights.data(), C, criterion);
          });
      }
      FreeDTColumns(columns);
    }
  }
}

// A tree of one leaf stays as it is; a packed tree is packed once.
TEST(PackDecisionTree, LeavesAndPackedTreesStay) {
  TreeData d({{1.0}, {2.0}, {3.0}}, {1, 1, 1});
  GlobalParameters p = DefaultParameters();
  p.dt_minimum_samples_to_split = 2;
  DTNode *leaf = DecisionTreeTrain(&p, d.data(), d.n(), d.labels.data(), 1, nullptr, nullptr, 2,
                                   false, nullptr, kSplitGini, false, false, nullptr, nullptr);
  EXPECT_EQ(leaf->packed, 0);
  EXPECT_EQ(PackDecisionTree(leaf, 2), leaf);
  EXPECT_EQ(DecisionTreeClassify(leaf, d.rows[0].data(), nullptr, 2, nullptr), 1);
  Release(leaf);

  TreeData two({{1.0}, {2.0}, {3.0}, {4.0}}, {0, 0, 1, 1});
  dt_pack_grown_trees = 0;
  DTNode *grown = DecisionTreeTrain(&p, two.data(), two.n(), two.labels.data(), 1, nullptr, nullptr,
                                    2, false, nullptr, kSplitGini, false, false, nullptr, nullptr);
  dt_pack_grown_trees = 1;
  const std::string before = Exact(grown, 2);
  DTNode *packed = PackDecisionTree(grown, 2);
  EXPECT_EQ(packed->packed, 1);
  EXPECT_EQ(PackDecisionTree(packed, 2), packed);
  EXPECT_EQ(Exact(packed, 2), before);
  EXPECT_EQ(DecisionTreeClassify(packed, two.rows[0].data(), nullptr, 2, nullptr), 0);
  EXPECT_EQ(DecisionTreeClassify(packed, two.rows[3].data(), nullptr, 2, nullptr), 1);
  Release(packed);
}

// The block is one allocation: its failure ends the run as every other one does.
TEST(PackDecisionTree, FailedBlockIsFatal) {
  ChildResult r = RunInChild([] {
    TreeData two({{1.0}, {2.0}, {3.0}, {4.0}}, {0, 0, 1, 1});
    GlobalParameters p = DefaultParameters();
    p.dt_minimum_samples_to_split = 2;
    dt_pack_grown_trees = 0;
    DTNode *grown =
        DecisionTreeTrain(&p, two.data(), two.n(), two.labels.data(), 1, nullptr, nullptr, 2, false,
                          nullptr, kSplitGini, false, false, nullptr, nullptr);
    SetAllocationFailureCountdown(0);
    PackDecisionTree(grown, 2);
  });
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.output, "Memory error: PackDecisionTree: block\n");
}

// Trees over indexes of different sizes, one after another on one thread, grown
// with the thread's kept zeroed tables and scratch, pooled nodes and small nodes'
// scans cleared by their entries, and again with tables, scratch and nodes of
// their own and every scan cleared by its present bits: the same trees, to the
// last bit, and the kept tables are left zero after every tree. Larger indexes come before and after smaller ones,
// so a tree also takes tables laid out for another.
TEST(PackDecisionTree, KeptTablesAndPooledNodesGrowTheSameTrees) {
  const TreeData mixed = MixedColumns(150, 4201);
  const TreeData frequent = FrequentValueColumns(120, 4202);
  const TreeData small = FrequentValueColumns(25, 4203);
  const TreeData many =
      DrawnColumns(140, 4204, [](FixtureDraws &draw, int, std::vector<double> &r) {
        for (int f = 0; f < 5; f++) r.push_back(static_cast<double>(draw.Next(300)) * 0.1);
        return static_cast<int>(r[0] + r[1] + draw.Next(3)) % 7;
      });
  struct Set {
    const TreeData *d;
    int C;
    bool sparse;
  };
  const Set sets[] = {{&many, 7, false}, {&frequent, 2, true}, {&small, 2, true},
                      {&mixed, 3, false}, {&small, 2, false}, {&frequent, 2, false},
                      {&mixed, 2, true},  {&many, 2, false}};
  GlobalParameters p = DefaultParameters();
  p.dt_minimum_samples_to_split = 3;
  std::vector<std::string> trees[2];
  for (int keep = 0; keep < 2; keep++) {
    dt_keep_zeroed_tables = dt_pool_grown_nodes = dt_keep_tree_scratch = keep;
    dt_clear_node_entries = keep;
    MemberRandomState member;
    SeedMemberRandomState(&member, 91);
    MemberRandomScope scope(&member);
    srandom(7);
    for (const Set &set : sets) {
      TreeData d = *set.d;
      const int C = set.C, n = d.n(), F = d.features();
      std::vector<int> labels = d.labels;
      for (int &y : labels) y %= C;
      double **data = set.sparse ? d.sparse_pointers.data() : d.data();
      int **index = set.sparse ? d.index_pointers.data() : nullptr;
      DTColumns *columns = BuildDTColumns(data, n, F, index, nullptr);
      ASSERT_NE(columns, nullptr);
      std::vector<int> instance, count;
      std::vector<double> weights;
      double total = 0.0;
      for (int i = 0; i < n; i++) {
        instance.push_back(i);
        count.push_back(i % 4);
        weights.push_back(1.0 + i % 5);
        total += weights.back();
      }
      for (double &w : weights) w /= total;
      for (int criterion = 0; criterion < 4; criterion++) {
        // kind 0 counts, 1 random candidates and cuts, 2 weights, 3 the rows.
        for (int kind = 0; kind < 4; kind++) {
          SCOPED_TRACE(std::to_string(C) + " classes, criterion " + std::to_string(criterion) +
                       " kind " + std::to_string(kind) + " keep " + std::to_string(keep));
          DTNode *tree = nullptr;
          if (kind < 2)
            tree = DecisionTreeTrainOnColumns(&p, columns, n, instance.data(), labels.data(),
                                              count.data(), C, criterion, kind == 1, kind == 1,
                                              nullptr);
          else if (kind == 2)
            tree = DecisionTreeTrainOnColumnsWithWeights(&p, columns, n, instance.data(),
                                                         labels.data(), weights.data(), C,
                                                         criterion);
          else
            tree = DecisionTreeTrain(&p, data, n, labels.data(), F, nullptr, nullptr, C, false,
                                     index, criterion, false, false, nullptr, weights.data());
          EXPECT_TRUE(DTKeptTablesClear());
          if (!tree) {
            trees[keep].push_back("none");
            continue;
          }
          trees[keep].push_back(Exact(tree, C));
          Release(tree);
        }
      }
      FreeDTColumns(columns);
    }
  }
  dt_keep_zeroed_tables = dt_pool_grown_nodes = dt_keep_tree_scratch = 1;
  dt_clear_node_entries = 1;
  ASSERT_EQ(trees[0].size(), trees[1].size());
  int grown = 0;
  for (size_t t = 0; t < trees[0].size(); t++) {
    SCOPED_TRACE("tree " + std::to_string(t));
    EXPECT_EQ(trees[0][t], trees[1][t]);
    grown += trees[0][t].size() > 200;
  }
  EXPECT_GE(grown, 60);
}
