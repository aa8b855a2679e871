/*
 * Tests HOMER training, its label tree and its release. Most tests build a small four-label set,
 * train through one helper or through the shared method interface, and then inspect the tree or
 * the predictions. A recursive check walks the tree and gathers the leaf labels, which the caller
 * compares with the full label set. Settings that must be refused run in a child process, because
 * the refusal ends the process with a status and a message. Random splits are seeded before
 * training, and each tree trained in the test process is released afterwards.
 */
#include "multilabel/homer.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "ensembles-fixture.h"
#include "support/test-support.h"

namespace {

// Four labels over six instances, each label in its own group of features.
LabelledSet FourLabels(bool sparse = false) {
  // Feature f is nonzero exactly when label f is present. In sparse form the zeros drop out: the
  // second row keeps features 0 and 2 and gets the index row {2, 1, 3, -1}, a count, one-based
  // positions and an end mark.
  return MakeLabelledSet({{2.385, 0.0, 0.0, 0.0},
                          {2.1, 0.0, 1.9, 0.0},
                          {0.0, 2.6, 0.0, 0.0},
                          {0.0, 2.2, 0.0, 2.45},
                          {0.0, 0.0, 2.3, 0.0},
                          {0.0, 0.0, 0.0, 1.85},
                          {2.4, 2.0, 0.0, 0.0},
                          {0.0, 0.0, 2.05, 2.5}},
                         {{0}, {0, 2}, {1}, {1, 3}, {2}, {3}, {0, 1}, {2, 3}}, 4, sparse);
}

// The branching limit comes from p->homer_k, so set it before the call. The caller owns the
// returned tree and must pass it to FreeHOMER.
HOMERClassifier Train(GlobalParameters *p, LabelledSet &set, bool kmeans, bool balanced) {
  HOMERClassifier homer{};
  TrainHOMERModels(p, set.data(), set.n, set.labels.data(), set.n_labels.data(), set.L,
                   set.features, &homer, nullptr, false, kTestLearner, nullptr, nullptr,
                   set.index_or_null(), kmeans, balanced);
  return homer;
}

// Checks the invariants of the tree: leaves hold at most k labels, internal
// nodes more than k and 2 .. k children partitioning their labels.
void CheckNode(const HOMERNode &node, int k, int level, std::vector<int> *leaf_labels) {
  EXPECT_EQ(node.level, level);
  if (node.n_children == 0) {
    EXPECT_LE(node.size, k);
    // The list grows across the whole recursion in visiting order, so the caller sorts it before
    // comparing.
    for (int p = 0; p < node.size; p++) leaf_labels->push_back(node.labels[p]);
    return;
  }
  EXPECT_GT(node.size, k);
  EXPECT_GE(node.n_children, 2);
  EXPECT_LE(node.n_children, k);
  int total = 0;
  for (int c = 0; c < node.n_children; c++) {
    total += node.children[c].size;
    // A child as large as its parent would mean that the split separated nothing.
    EXPECT_LT(node.children[c].size, node.size);
    CheckNode(node.children[c], k, level + 1, leaf_labels);
  }
  // Equal totals alone would miss one label held twice while another is lost; the caller's
  // comparison of the leaf labels catches that.
  EXPECT_EQ(total, node.size);
}

}  // namespace

// 11 = 1 + 2 + 8, so bits 0, 1 and 3 are set and bit 2 is clear.
TEST(HOMER, IntegerToBinaryIsLeastSignificantFirst) {
  int bits[4];
  IntegerToBinary(11, bits, 4);
  EXPECT_EQ(std::vector<int>(bits, bits + 4), (std::vector<int>{1, 1, 0, 1}));
  IntegerToBinary(11, bits, 2);  // only the two lowest bits
  EXPECT_EQ(std::vector<int>(bits, bits + 2), (std::vector<int>{1, 1}));
}

TEST(HOMER, TreesKeepTheirInvariants) {
  struct Case {
    const char *name;
    bool kmeans, balanced;
    int k;
  } cases[] = {{"HOMER-B k 2", true, true, 2},
               {"HOMER-K k 2", true, false, 2},
               {"HOMER-R k 3", false, false, 3},
               {"HOMER-R k 2", false, false, 2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    GlobalParameters p = TestOptions();
    p.homer_k = c.k;
    LabelledSet set = FourLabels();
    srandom(5);
    HOMERClassifier homer = Train(&p, set, c.kmeans, c.balanced);
    std::vector<int> leaves;
    // With four labels and k of 2 or 3 the root exceeds k, so each case exercises the
    // internal-node checks.
    CheckNode(*homer.hierarchy, c.k, 0, &leaves);
    std::sort(leaves.begin(), leaves.end());
    EXPECT_EQ(leaves, (std::vector<int>{0, 1, 2, 3}));
    FreeHOMER(&p, &homer, set.features);
    EXPECT_EQ(homer.hierarchy, nullptr);
  }
}

TEST(HOMER, RandomSplitOfFourLabelsWithKThree) {
  // Three children of one label each, and the fourth label joins one of them.
  GlobalParameters p = TestOptions();
  LabelledSet set = FourLabels();
  srandom(11);
  HOMERClassifier homer = Train(&p, set, false, false);
  // This assertion is fatal because the loop below reads three children.
  ASSERT_EQ(homer.hierarchy->n_children, 3);
  std::vector<int> sizes;
  for (int c = 0; c < 3; c++) sizes.push_back(homer.hierarchy->children[c].size);
  // Which child receives the fourth label depends on the random split, so only the sorted sizes
  // are compared.
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes, (std::vector<int>{1, 1, 2}));
  FreeHOMER(&p, &homer, set.features);
}

// Four labels with k = 4 is the boundary case: a node is split only when it holds more than k
// labels.
TEST(HOMER, FewLabelsMakeTheRootALeaf) {
  GlobalParameters p = TestOptions();
  p.homer_k = 4;
  LabelledSet set = FourLabels();
  HOMERClassifier homer = Train(&p, set, true, true);
  EXPECT_EQ(homer.hierarchy->n_children, 0);
  EXPECT_EQ(homer.hierarchy->size, 4);
  FreeHOMER(&p, &homer, set.features);
}

TEST(HOMER, SeparableLabelsAreLearnt) {
  for (bool sparse : {false, true}) {
    for (int method : {ML_HOMER_B, ML_HOMER_K, ML_HOMER_R}) {
      SCOPED_TRACE(testing::Message() << ml_method[method] << (sparse ? " sparse" : " dense"));
      GlobalParameters p = TestOptions();
      p.homer_k = 2;
      LabelledSet set = FourLabels(sparse);
      const MethodResult r = RunMethod(&p, method, set);
      int correct = 0;
      // The vectors must match exactly, order included, so predictions have to come in ascending
      // label order.
      for (int i = 0; i < set.n; i++) correct += r.predicted[i] == set.label_rows[i];
      // One of the eight instances may be wrong.
      EXPECT_GE(correct, set.n - 1);
      EXPECT_TRUE(r.classification && r.ranking);
    }
  }
}

TEST(HOMER, RefusalsEndTheRunAtTraining) {
  struct Case {
    const char *name;
    int base, k;
    bool label_selection;
    int status;
    const char *line;
  } cases[] = {
      {"k-NN", LEARNER_K_NN, 3, false, 1, "Not yet implemented: HOMER classification method\n"},
      {"OVO", LEARNER_OVO, 3, false, 1, "Not yet implemented: HOMER classification method\n"},
      {"per-label selection", kTestLearner, 3, true, 1,
       "Not yet implemented: HOMER for partial instance selection\n"},
      {"k 1", kTestLearner, 1, false, 6, "Invalid arguments: HOMER k must be at least 2\n"},
      {"k 0", kTestLearner, 0, false, 6, "Invalid arguments: HOMER k must be at least 2\n"},
      {"k 31", kTestLearner, 31, false, 6, "Invalid arguments: HOMER k must be at most 30\n"},
  };
  // The learner and selection cases use k = 3, which is within 2 to 30, so the limits on k cannot
  // be what ends them.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    GlobalParameters p = TestOptions();
    p.homer_k = c.k;
    LabelledSet set = FourLabels();
    const ChildResult child = RunInChild([&] {
      std::vector<std::vector<int>> rows(4, std::vector<int>(set.n, 1));
      std::vector<int *> ls = {rows[0].data(), rows[1].data(), rows[2].data(), rows[3].data()};
      HOMERClassifier homer{};
      // Called directly because the Train helper fixes the base learner and passes no per-label
      // selection.
      TrainHOMERModels(&p, set.data(), set.n, set.labels.data(), set.n_labels.data(), 4,
                       set.features, &homer, nullptr, false, c.base, nullptr,
                       c.label_selection ? ls.data() : nullptr, nullptr, true, true);
    });
    EXPECT_EQ(child.status, c.status);
    EXPECT_EQ(child.output, c.line);
  }
}

TEST(HOMER, NoKMeansPassLeavesEveryClusterEmpty) {
  GlobalParameters p = TestOptions();
  // k must stay below the four labels; otherwise the root would be a leaf and no clustering would
  // be needed.
  p.homer_k = 2;
  p.homer_balanced_k_means_iterations = 0;
  LabelledSet set = FourLabels();
  const ChildResult child = RunInChild([&] { Train(&p, set, true, true); });
  EXPECT_EQ(child.status, 9);
  EXPECT_EQ(child.output, "Unexpected result: All HOMER clusters are empty\n");
}
