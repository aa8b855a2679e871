// Tests of the C4.5 inducer: split evaluation, growing, pruning, soft thresholds,
// the names file, the printer, the adapter and the module lock.
#include <dirent.h>
#include <gtest/gtest.h>
#include <omp.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/parameters.h"
#include "support/parameters-fixture.h"
#include "support/test-support.h"
#include "trees/c45-adapter.h"

using namespace c45;

namespace {

// Runs every test in its own temporary current directory, where the adapter
// writes its names files.
class C45Test : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getcwd(previous_, sizeof previous_), nullptr);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    TRIALS = 1;
  }
  void TearDown() override {
    ReleaseItems();
    ReleaseTreeData();
    EXPECT_EQ(chdir(previous_), 0);
  }
  TempDir dir_;
  char previous_[4096];
};

// Files left in the current directory.
[[maybe_unused]] int FilesInCurrentDirectory() {
  DIR *d = opendir(".");
  int count = 0;
  for (dirent *e = readdir(d); e != nullptr; e = readdir(d)) {
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) count++;
  }
  closedir(d);
  return count;
}

// Reads the names file "<base>.names", keeping the adapter's FileName.
void ReadNames(char *base) {
  char *saved = FileName;
  FileName = base;
  GetNames();
  FileName = saved;
}

// Sets the names tables for `classes` classes and `features` continuous
// attributes through the adapter's names file, and the case table to the rows
// (class last), with fresh work tables and unit weights.
[[maybe_unused]] void LoadCases(int classes, int features,
                                const std::vector<std::vector<double>> &rows) {
  static char base[100];
  WriteNamesFile(classes, features, base);
  ReadNames(base);
  remove((std::string(base) + ".names").c_str());
  ReleaseItems();
  Item = static_cast<C45AttValue **>(
      AllocateBlock(static_cast<uint32_t>(rows.size()), sizeof(C45AttValue *), "test", "Item"));
  for (const auto &r : rows) {
    C45AttValue *row =
        static_cast<C45AttValue *>(AllocateBlock(features + 1, sizeof(C45AttValue), "test", "row"));
    for (int a = 0; a < features; a++) row[a].cval = static_cast<float>(r[a]);
    row[features].dval = static_cast<int>(r[features]);
    Item[++MaxItem] = row;
  }
  InitialiseTreeData();
  InitialiseWeights(nullptr);
  AllKnown = true;
}

std::string Printed(const C45Node *tree) {
  char *text = nullptr;
  size_t size = 0;
  FILE *stream = open_memstream(&text, &size);
  PrintTree(tree, stream);
  fclose(stream);
  std::string result(text, size);
  free(text);
  return result;
}

// A dense dataset held as row pointers.
struct Dataset {
  std::vector<std::vector<double>> values;
  std::vector<double *> rows;
  std::vector<int> labels;
  int features = 0;
  Dataset(const std::vector<std::vector<double>> &v, const std::vector<int> &l)
      : values(v), labels(l) {
    for (auto &r : values) rows.push_back(r.data());
    features = values.empty() ? 0 : static_cast<int>(values[0].size());
  }
  int n() const { return static_cast<int>(rows.size()); }
  double **data() { return rows.data(); }
};

// Class 0 when x0 <= 4; above it class 1 when x1 > 5, else class 0.
Dataset TwoLevelData() {
  std::vector<std::vector<double>> v;
  std::vector<int> l;
  for (int i = 1; i <= 12; i++) {
    for (int j = 1; j <= 10; j += 3) {
      v.push_back({static_cast<double>(i), static_cast<double>(j)});
      l.push_back(i <= 4 ? 0 : (j > 5 ? 1 : 0));
    }
  }
  return Dataset(v, l);
}

// ---- Split evaluation ---------------------------------------------------------

TEST_F(C45Test, TotalInfoAndAddErrsKnownValues) {
  // TotalInfo of (2, 4): 6 log2 6 - 2 log2 2 - 4 log2 4 = 15.509775 - 2 - 8.
  const float counts[] = {2, 4};
  EXPECT_NEAR(TotalInfo(counts, 0, 1), 5.509775, 1e-5);
  EXPECT_EQ(TotalInfo(counts, 1, 0), 0.0f);
  // AddErrs(1, 0) = 1 - 0.25; e + 0.5 >= n gives 0.67 (n - e).
  EXPECT_NEAR(AddErrs(1, 0), 0.75, 1e-6);
  EXPECT_NEAR(AddErrs(2, 1.5f), 0.335, 1e-6);
  // AddErrs(5, 1) with Coeff = 0.6925^2 = 0.47955625:
  // Pr = (1.5 + Coeff/2 + sqrt(Coeff (1.5 (1 - 1.5/5) + Coeff/4))) / (5 + Coeff) = 0.454197.
  EXPECT_NEAR(AddErrs(5, 1), 5 * 0.4541974 - 1, 1e-4);
}

TEST_F(C45Test, ContinuousAttributeGainRatioByHand) {
  // x = 1..8 with classes 0 0 0 0 1 1 1 1 and one unknown of class 1.
  LoadCases(2, 1, {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 1}, {6, 1}, {7, 1}, {8, 1}, {-999, 1}});
  AllKnown = true;
  EvalContinuousAtt(0, 0, MaxItem);
  // Items 9, Known 8, UnknownRate 1/9. MinSplit = max(2, 0.1 x 8 / 2) = 2, so cuts
  // after 2..6 known cases are tried: Tries 5. The cut 4|5 separates the classes:
  // gain (1 - 1/9) x (1 - 0) = 0.888889, less log2(5) / 9 = 0.257992.
  EXPECT_NEAR(UnknownRate[0], 1.0 / 9, 1e-6);
  EXPECT_NEAR(Gain[0], 8.0 / 9 - std::log2(5.0) / 9, 1e-5);
  // Split information over (unknown 1, below 4, above 4): (9 log2 9 - 4 x 2 - 4 x 2) / 9.
  EXPECT_NEAR(Info[0], (9 * std::log2(9.0) - 16) / 9, 1e-5);
  EXPECT_FLOAT_EQ(Bar[0], 4.5f);
  // Gain ratio of the attribute when its gain is the average.
  EXPECT_NEAR(Worth(Info[0], Gain[0], Gain[0]), Gain[0] / Info[0], 1e-6);
  // The test's threshold is the largest training value at or below the midpoint.
  C45Node *node = Leaf(ClassFreq, 0, 9, 4);
  ContinTest(node, 0);
  EXPECT_EQ(node->kind, 2);
  EXPECT_FLOAT_EQ(node->cut, 4.0f);
  EXPECT_FLOAT_EQ(node->lower, 4.0f);
  ReleaseTree(node);
}

TEST_F(C45Test, WorthRules) {
  struct Case {
    const char *name;
    float info, gain, min_gain, expected;
  } cases[] = {
      {"gain at the average", 0.5f, 0.2f, 0.2f, 0.4f},
      {"gain 0.001 below the average still competes", 0.5f, 0.1995f, 0.2f, 0.399f},
      {"gain below the average", 0.5f, 0.1f, 0.2f, kNoGain},
      {"split information too small", 0.0005f, 0.2f, 0.0f, kNoGain},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(Worth(c.info, c.gain, c.min_gain), c.expected, 1e-6);
  }
}

TEST_F(C45Test, FewKnownValuesAndCloseValuesGiveNoTest) {
  // Three known values weigh less than 2 x MINOBJS.
  LoadCases(2, 1, {{1, 0}, {2, 0}, {3, 1}, {-999, 1}, {-999, 0}});
  EvalContinuousAtt(0, 0, MaxItem);
  EXPECT_FLOAT_EQ(Gain[0], kNoGain);
  EXPECT_FLOAT_EQ(Info[0], 0.0f);
  // Values no more than 0.00001 apart are never separated.
  LoadCases(2, 1, {{1, 0}, {1, 0}, {1, 0}, {1.000005, 1}, {1.000005, 1}, {1.000005, 1}});
  EvalContinuousAtt(0, 0, MaxItem);
  EXPECT_FLOAT_EQ(Gain[0], kNoGain);
}

TEST_F(C45Test, QuicksortOrdersEqualBlocksAndTinyRanges) {
  LoadCases(2, 1, {{3, 0}, {1, 0}, {3, 1}, {2, 1}, {3, 0}, {0.5, 1}, {3, 1}});
  Quicksort(0, MaxItem, 0, Swap);
  for (int i = 0; i < MaxItem; i++) EXPECT_LE(CVal(Item[i], 0), CVal(Item[i + 1], 0));
  // Weights follow their rows.
  for (int i = 0; i <= MaxItem; i++) Weight[i] = CVal(Item[i], 0);
  Quicksort(3, 3, 0, Swap);
  Quicksort(4, 3, 0, Swap);
  for (int i = 0; i <= MaxItem; i++) EXPECT_EQ(Weight[i], CVal(Item[i], 0));
}

// ---- Growing --------------------------------------------------------------------

TEST_F(C45Test, OneClassAndFewCasesGiveALeaf) {
  LoadCases(2, 1, {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}});
  C45Node *tree = FormTree(0, MaxItem);
  EXPECT_EQ(tree->kind, 0);
  EXPECT_EQ(tree->best_class, 1);
  EXPECT_FLOAT_EQ(tree->errors, 0.0f);
  ReleaseTree(tree);
  // Three cases (below 2 x MINOBJS) of two classes: a leaf with one error.
  LoadCases(2, 1, {{1, 0}, {2, 1}, {3, 0}});
  tree = FormTree(0, MaxItem);
  EXPECT_EQ(tree->kind, 0);
  EXPECT_EQ(tree->best_class, 0);
  EXPECT_FLOAT_EQ(tree->errors, 1.0f);
  ReleaseTree(tree);
}

TEST_F(C45Test, FormTreeSplitsAndCountsUnknownsFractionally) {
  LoadCases(2, 1, {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 1}, {6, 1}, {7, 1}, {8, 1}, {-999, 1}});
  C45Node *tree = FormTree(0, MaxItem);
  ASSERT_EQ(tree->kind, 2);
  EXPECT_FLOAT_EQ(tree->cut, 4.0f);
  // The unknown case goes down both branches with weight 4/8 each.
  EXPECT_FLOAT_EQ(tree->branch[1]->items, 4.5f);
  EXPECT_FLOAT_EQ(tree->branch[2]->items, 4.5f);
  EXPECT_FLOAT_EQ(tree->branch[1]->errors, 0.5f);
  EXPECT_FLOAT_EQ(tree->errors, 0.5f);
  // The weights are restored afterwards.
  for (int i = 0; i <= MaxItem; i++) EXPECT_FLOAT_EQ(Weight[i], 1.0f);
  EXPECT_EQ(TreeSize(tree), 3);
  ReleaseTree(tree);
}

TEST_F(C45Test, FormTargetServesTheRarestClassFirst) {
  // Classes of 2, 30 and 8 cases, window 12: class 0 gets min(2, 12/3) = 2, then
  // class 2 min(8, 10/2) = 5, then class 1 min(30, 5/1) = 5.
  std::vector<std::vector<double>> rows;
  for (int i = 0; i < 2; i++) rows.push_back({1.0 * i, 0});
  for (int i = 0; i < 30; i++) rows.push_back({1.0 * i, 1});
  for (int i = 0; i < 8; i++) rows.push_back({1.0 * i, 2});
  LoadCases(3, 1, rows);
  C45_ALLOCATE_ZEROED(TargetClassFreq, 3);
  FormTarget(12);
  EXPECT_EQ(TargetClassFreq[0], 2);
  EXPECT_EQ(TargetClassFreq[1], 5);
  EXPECT_EQ(TargetClassFreq[2], 5);
  FREE(TargetClassFreq);
}

// ---- Pruning and soft thresholds -----------------------------------------------

// A threshold node on attribute a at cut with two given subtrees, for the
// current class count.
C45Node *ThresholdNode(int a, float cut, C45Node *low, C45Node *high) {
  const float none[3] = {0, 0, 0};
  C45Node *node = Leaf(none, 0, 0, 0);
  Sprout(node, 2);
  node->kind = 2;
  node->attribute = a;
  node->cut = node->lower = node->upper = cut;
  node->branch[1] = low;
  node->branch[2] = high;
  return node;
}

C45Node *ClassLeaf(short c) {
  const float dist[2] = {c == 0 ? 1.0f : 0.0f, c == 1 ? 1.0f : 0.0f};
  return Leaf(dist, c, 1, 0);
}

TEST_F(C45Test, PruningReplacesASubtreeByALeaf) {
  // x0 <= 5 holds three cases of class 0; above it one case of each class.
  LoadCases(2, 1, {{1, 0}, {2, 0}, {3, 0}, {6, 0}, {7, 1}});
  C45Node *tree = ThresholdNode(0, 5, ClassLeaf(0), ClassLeaf(1));
  EXPECT_TRUE(Prune(tree, nullptr, nullptr));
  // Subtree: AddErrs(3, 0) = 3 (1 - 0.25^(1/3)) = 1.110118 on the left; on the right
  // 1 + AddErrs(2, 1) = 1.796241; in all 2.906359. As a leaf: 1 + AddErrs(5, 1) =
  // 2.270987, within 0.1 of the largest branch's 2.270987 and below the subtree.
  EXPECT_EQ(tree->kind, 0);
  EXPECT_EQ(tree->best_class, 0);
  EXPECT_FLOAT_EQ(tree->items, 5);
  EXPECT_NEAR(tree->errors, 2.270987, 1e-4);
  EXPECT_FLOAT_EQ(tree->class_dist[0], 4);
  EXPECT_FLOAT_EQ(tree->class_dist[1], 1);
  EXPECT_EQ(tree->branch, nullptr);
  ReleaseTree(tree);
}

TEST_F(C45Test, PruningReplacesANodeByItsLargestBranch) {
  // Every case takes branch 1 of the root (x0 <= 5), whose test on x1 separates
  // the classes: the root is replaced by that test, rewritten with all six cases.
  LoadCases(2, 2, {{1, 1, 0}, {1, 2, 0}, {1, 3, 0}, {1, 7, 1}, {1, 8, 1}, {1, 9, 1}});
  C45Node *tree =
      ThresholdNode(0, 5, ThresholdNode(1, 3, ClassLeaf(0), ClassLeaf(1)), ClassLeaf(1));
  EXPECT_TRUE(Prune(tree, nullptr, nullptr));
  ASSERT_EQ(tree->kind, 2);
  EXPECT_EQ(tree->attribute, 1);
  EXPECT_FLOAT_EQ(tree->items, 6);
  EXPECT_EQ(TreeSize(tree), 3);
  // Two leaves of three cases without errors: 2 x AddErrs(3, 0).
  EXPECT_NEAR(tree->errors, 2 * 3 * (1 - std::pow(0.25, 1.0 / 3)), 1e-4);
  ReleaseTree(tree);
}

TEST_F(C45Test, PruningANodeWhoseCasesAreAllUnknownMakesALeaf) {
  // No case has a known x0, so no branch receives a case: there is no largest
  // branch, and the node becomes a leaf instead of following an empty branch slot.
  LoadCases(2, 2, {{-999, 1, 0}, {-999, 2, 0}, {-999, 3, 1}});
  C45Node *tree = ThresholdNode(0, 5, ClassLeaf(0), ClassLeaf(1));
  Prune(tree, nullptr, nullptr);
  EXPECT_EQ(tree->kind, 0);
  EXPECT_EQ(tree->best_class, 0);
  EXPECT_FLOAT_EQ(tree->items, 3);
  ReleaseTree(tree);
}

TEST_F(C45Test, SofteningKeepsTheCutAndTheClassification) {
  std::vector<std::vector<double>> rows;
  for (int i = 0; i < 40; i++) rows.push_back({0.25 * i, i < 18 || i == 25 ? 0.0 : 1.0});
  LoadCases(2, 1, rows);
  C45Node *tree = FormTree(0, MaxItem);
  ASSERT_EQ(tree->kind, 2);
  const float cut = tree->cut;
  // Softening reorders the case rows, so the classes are kept per row.
  std::vector<C45AttValue *> rows_before(Item, Item + MaxItem + 1);
  std::vector<short> before;
  for (C45AttValue *r : rows_before) before.push_back(Category(r, tree));
  SoftenThresh(tree, nullptr, nullptr);
  EXPECT_FLOAT_EQ(tree->cut, cut);
  EXPECT_LE(tree->lower, cut + 0.000001);
  EXPECT_GE(tree->upper, cut);
  EXPECT_LT(tree->lower, tree->upper);
  for (size_t i = 0; i < rows_before.size(); i++)
    EXPECT_EQ(Category(rows_before[i], tree), before[i]);
  ReleaseTree(tree);
}

// ---- Classification -----------------------------------------------------------------

TEST_F(C45Test, CategorySpreadsUnknownsAndBreaksTiesLow) {
  LoadCases(2, 1, {{1, 0}});
  const float low_dist[2] = {3, 1}, high_dist[2] = {0, 4};
  C45Node *tree = ThresholdNode(0, 5, Leaf(low_dist, 0, 4, 1), Leaf(high_dist, 1, 4, 0));
  tree->items = 8;
  C45AttValue row[2];
  row[0].cval = -999;
  // Half the weight down each branch: class 0 gets 0.5 x 3/4, class 1 0.5 x (1/4 + 1).
  EXPECT_EQ(Category(row, tree), 1);
  EXPECT_FLOAT_EQ(ClassSum[0], 0.375f);
  EXPECT_FLOAT_EQ(ClassSum[1], 0.625f);
  // Equal weights go to the lower class.
  const float even[2] = {2, 2};
  C45Node *leaf = Leaf(even, 1, 4, 2);
  EXPECT_EQ(Category(row, leaf), 0);
  // A leaf without items gives its whole weight to its class.
  C45Node *empty = Leaf(even, 1, 0, 0);
  EXPECT_EQ(Category(row, empty), 1);
  EXPECT_FLOAT_EQ(ClassSum[1], 1.0f);
  ReleaseTree(tree);
  ReleaseTree(leaf);
  ReleaseTree(empty);
}

TEST_F(C45Test, MarginAndValuesFromClassWeights) {
  LoadCases(2, 1, {{1, 0}});
  const float dist[2] = {3, 2};  // weights 0.6 and 0.4
  C45Node *leaf = Leaf(dist, 0, 5, 2);
  const double x[1] = {1.0};
  EXPECT_NEAR(C45Margin(leaf, x, 0, 2, 1, nullptr), 0.2, 1e-6);
  EXPECT_NEAR(C45Margin(leaf, x, 1, 2, 1, nullptr), -0.2, 1e-6);
  double values[3] = {-1, -1, -1};
  EXPECT_EQ(C45OutputValues(leaf, x, nullptr, 1, 3, values), 0);
  EXPECT_NEAR(values[0], 0.6, 1e-6);
  EXPECT_NEAR(values[1], 0.4, 1e-6);
  EXPECT_EQ(values[2], 0.0);  // a class the tree was not grown with
  ReleaseTree(leaf);
  // One class: its weight plus 1e21.
  MaxClass = 0;
  const float one[1] = {4};
  C45Node *single = Leaf(one, 0, 4, 0);
  EXPECT_DOUBLE_EQ(C45Margin(single, x, 0, 1, 1, nullptr), 1.0 + 1e21);
  ReleaseTree(single);
}

// ---- Printer ----------------------------------------------------------------------------

TEST_F(C45Test, PrintedTreeByteForByte) {
  // Class 0 when x0 <= 4; above it class 1 when x1 > 5. The root takes x1 (cut
  // 4|7 leaves 24 cases of class 0 on one side: gain ratio 0.426 against 0.196 for
  // x0 at 4|5), the right branch x0 at 4|5.
  Dataset d = TwoLevelData();
  GlobalParameters p = MakeParameters();
  TRIALS = 1;
  C45Node *tree =
      TrainC45(&p, d.data(), nullptr, d.n(), d.labels.data(), d.features, true, nullptr, 2);
  EXPECT_EQ(Printed(tree),
            "Decision Tree:\n"
            "\n"
            "x1 <= 4 : o1 (24.0)\n"
            "x1 > 4 :\n"
            "|   x0 <= 4 : o1 (8.0)\n"
            "|   x0 > 4 : o2 (16.0)\n"
            "\n");
  EXPECT_EQ(TreeSize(tree), 5);
  EXPECT_EQ(TreeSize(nullptr), 0);
  EXPECT_EQ(Printed(nullptr), "");
  // Errors and soft bounds print too.
  tree->branch[1]->errors = 1.5f;
  tree->lower = 3.5f;
  tree->upper = 4.25f;
  EXPECT_EQ(Printed(tree),
            "Decision Tree:\n"
            "\n"
            "x1 <= 4 [3.5,4.25]: o1 (24.0/1.5)\n"
            "x1 > 4 [3.5,4.25]:\n"
            "|   x0 <= 4 : o1 (8.0)\n"
            "|   x0 > 4 : o2 (16.0)\n"
            "\n");
  ReleaseTree(tree);
}

TEST_F(C45Test, WideSubtreesAreSetAside) {
  // A long attribute name makes every test below the root wider than 80 columns.
  const std::string long_name(70, 'a');
  std::string names = "yes, no.\nd: ";
  for (int v = 1; v <= 101; v++) names += (v > 1 ? ", v" : "v") + std::to_string(v);
  names += "\n" + long_name + ": continuous\n";
  const std::string path = dir_.Write("wide.names", names);
  static char base[200];
  snprintf(base, sizeof base, "%s", path.substr(0, path.size() - 6).c_str());
  ReadNames(base);
  ASSERT_EQ(MaxAtt, 1);
  ASSERT_EQ(MaxAttVal[0], 101);
  EXPECT_EQ(MaxDiscrVal, 101);

  // Root on d with 101 branches, each a threshold test on the long attribute.
  const float none[2] = {1, 0};
  C45Node *root = Leaf(none, 0, 1, 0);
  Sprout(root, 101);
  root->kind = 1;
  root->attribute = 0;
  for (int v = 1; v <= 101; v++)
    root->branch[v] = ThresholdNode(1, 0.5f, ClassLeaf(0), ClassLeaf(1));
  const std::string text = Printed(root);
  EXPECT_NE(text.find("\nd = v1:[S1]"), std::string::npos);
  EXPECT_NE(text.find("\nd = v99:[S99]"), std::string::npos);
  EXPECT_NE(text.find("\nd = v100:[S??]"), std::string::npos);
  EXPECT_NE(text.find("\n\nSubtree [S1]\n\n" + long_name + " <= 0.5 : yes (1.0)\n" + long_name +
                      " > 0.5 : no (1.0)\n"),
            std::string::npos);
  EXPECT_EQ(text.find("Subtree [S100]"), std::string::npos);
  ReleaseTree(root);
}

TEST_F(C45Test, ConfusionMatrixPrinter) {
  LoadCases(2, 1, {{1, 0}});
  const ChildResult r = RunInChild([] {
    int row0[2] = {5, 0}, row1[2] = {1, 3};
    int *matrix[2] = {row0, row1};
    PrintConfusionMatrix(matrix);
  });
  EXPECT_EQ(r.output,
            "\n\n\t  (a)  (b)\t<-classified as\n\t ---- ----\n"
            "\t    5     \t(a): class o1\n"
            "\t    1    3\t(b): class o2\n\n");
}

TEST_F(C45Test, EvaluatePrintsTheConfusionMatrixOfATrial) {
  LoadCases(2, 1, {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 1}, {6, 1}, {7, 1}, {8, 1}, {8, 0}});
  const ChildResult r = RunInChild([] {
    OneTree(true, nullptr, nullptr);
    Evaluate(0, nullptr);
  });
  // The pruned tree cuts at 4: the case (8, class 0) is its only error.
  EXPECT_EQ(r.output,
            "\n\n\t  (a)  (b)\t<-classified as\n\t ---- ----\n"
            "\t    4    1\t(a): class o1\n"
            "\t         4\t(b): class o2\n\n");
}

// ---- Names file ---------------------------------------------------------------------------

TEST_F(C45Test, NamesFileRoundTrip) {
  char base[100];
  WriteNamesFile(2, 3, base);
  EXPECT_EQ(strncmp(base, "./c45-", 6), 0);
  EXPECT_EQ(ReadFile(std::string(base) + ".names"),
            "o1, o2\n\nx0: continuous\nx1: continuous\nx2: continuous\n");
  ReadNames(base);
  EXPECT_EQ(MaxClass, 1);
  EXPECT_STREQ(ClassName[0], "o1");
  EXPECT_STREQ(ClassName[1], "o2");
  EXPECT_EQ(MaxAtt, 2);
  EXPECT_STREQ(AttName[2], "x2");
  for (int a = 0; a <= 2; a++) EXPECT_EQ(MaxAttVal[a], 0);
  remove((std::string(base) + ".names").c_str());
  // Two names never coincide.
  char other[100];
  WriteNamesFile(1, 1, other);
  char third[100];
  WriteNamesFile(1, 1, third);
  EXPECT_STRNE(other, third);
  EXPECT_EQ(ReadFile(std::string(other) + ".names"), "o1\n\nx0: continuous\n");
}

TEST_F(C45Test, TrainingRemovesItsNamesFile) {
  Dataset d = TwoLevelData();
  GlobalParameters p = MakeParameters();
  C45Node *tree =
      TrainC45(&p, d.data(), nullptr, d.n(), d.labels.data(), d.features, true, nullptr, 2);
  EXPECT_EQ(FilesInCurrentDirectory(), 0);
  EXPECT_EQ(strncmp(FileName, "./c45-", 6), 0);
  EXPECT_EQ(Item, nullptr);
  ReleaseTree(tree);
}

// Reads `text` as a names file in the current directory.
void ReadNamesText(const std::string &text) {
  FILE *f = fopen("case.names", "w");
  fputs(text.c_str(), f);
  fclose(f);
  static char base[] = "case";
  ReadNames(base);
}

TEST_F(C45Test, NamesFileGrammar) {
  ReadNamesText(
      "good,  bad   one. | classes\n"
      "colour: red, green,\n  blue\n"
      "size  :continuous.\n"
      "id: ignore\n"
      "tag: discrete 5\n"
      "a\\,b: x\\:y, 2.5, z.w\n");
  ASSERT_EQ(MaxClass, 1);
  EXPECT_STREQ(ClassName[0], "good");
  EXPECT_STREQ(ClassName[1], "bad one");
  ASSERT_EQ(MaxAtt, 4);
  EXPECT_STREQ(AttName[0], "colour");
  EXPECT_EQ(MaxAttVal[0], 3);
  EXPECT_STREQ(AttValName[0][3], "blue");
  EXPECT_STREQ(AttName[1], "size");
  EXPECT_EQ(MaxAttVal[1], 0);
  EXPECT_EQ(SpecialStatus[1], 0);
  EXPECT_EQ(SpecialStatus[2], 1);
  EXPECT_EQ(SpecialStatus[3], 2);
  EXPECT_EQ(MaxAttVal[3], 0);
  EXPECT_EQ(reinterpret_cast<intptr_t>(AttValName[3][0]), 5);
  EXPECT_STREQ(AttName[4], "a,b");
  EXPECT_STREQ(AttValName[4][1], "x:y");
  EXPECT_STREQ(AttValName[4][2], "2.5");
  EXPECT_STREQ(AttValName[4][3], "z.w");
  EXPECT_GE(MaxDiscrVal, 5);
}

TEST_F(C45Test, OverlongNamesAreCutAtTheBuffer) {
  ReadNamesText("p, q\n" + std::string(5000, 'n') + ": continuous\n");
  ASSERT_EQ(MaxAtt, 0);
  EXPECT_EQ(strlen(AttName[0]), 999u);
}

TEST_F(C45Test, NamesFileErrors) {
  struct Case {
    const char *name;
    const char *text;
    int status;
    const char *output;
  } cases[] = {
      {"discrete count below 2", "a, b\nk: discrete 1\n", 1,
       "** k: illegal number of discrete values\n"},
      {"one value", "a, b\nk: only\nm: continuous\n", 0,
       "\nERROR:  attribute k has only one value\n"},
      {"colon missing", "a, b\nk\n", 0, "\nERROR:  colon expected after attribute name k\n"},
      {"end of file in a value list", "a, b\nk: u, v,", 0,
       "\nERROR:  unexpected eof while reading attribute k\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult r = RunInChild([&] { ReadNamesText(c.text); });
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.output.find(c.output), std::string::npos) << r.output;
  }
  std::string many = "a, b\n";
  for (int i = 0; i < 11; i++) many += "k" + std::to_string(i) + ": only\n";
  const ChildResult r = RunInChild([&] { ReadNamesText(many); });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("attribute k10 has only one value\nError limit exceeded\n"),
            std::string::npos);
  const ChildResult missing = RunInChild([&] {
    static char base[] = "./absent";
    ReadNames(base);
  });
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.output, "\nERROR:  cannot open file ./absent.names\n");
}

// ---- Adapter ------------------------------------------------------------------------------

TEST_F(C45Test, NoItemsEndsTheRun) {
  Dataset d = TwoLevelData();
  GlobalParameters p = MakeParameters();
  std::vector<int> none(d.n(), 0);
  const ChildResult r = RunInChild([&] {
    TrainC45(&p, d.data(), nullptr, d.n(), d.labels.data(), d.features, true, none.data(), 2);
  });
  EXPECT_EQ(r.status, 9);
  EXPECT_EQ(r.output, "Unexpected result: No items\n");
}

TEST_F(C45Test, SubsetAndMaskSelectCasesAndFeatures) {
  Dataset d = TwoLevelData();
  GlobalParameters p = MakeParameters();
  // The mask makes x1 the constant 0. Then x0 at 4|5 is the only test, and its
  // branch above 4 (16 + 16 cases) cannot be split: the test's 16 errors do not
  // improve on the leaf's 16, so it collapses into one leaf.
  const int mask[2] = {1, 0};
  C45Node *tree =
      TrainC45(&p, d.data(), mask, d.n(), d.labels.data(), d.features, true, nullptr, 2);
  EXPECT_EQ(tree->kind, 0);
  EXPECT_FLOAT_EQ(tree->errors, 16);
  EXPECT_EQ(tree->branch, nullptr);
  ReleaseTree(tree);
  // Only the instances with x0 <= 4 (all class 0): one leaf of 16 items.
  std::vector<int> subset(d.n());
  for (int j = 0; j < d.n(); j++) subset[j] = d.values[j][0] <= 4;
  tree =
      TrainC45(&p, d.data(), nullptr, d.n(), d.labels.data(), d.features, true, subset.data(), 2);
  EXPECT_EQ(tree->kind, 0);
  EXPECT_FLOAT_EQ(tree->items, 16);
  ReleaseTree(tree);
}

// A two-feature set of n instances, one label in `noise` flipped, from a
// fixed-seed generator of its own.
Dataset NoisyData(int n, unsigned seed, unsigned noise = 10) {
  std::vector<std::vector<double>> v;
  std::vector<int> l;
  for (int i = 0; i < n; i++) {
    seed = seed * 1103515245u + 12345u;
    const double a = (seed >> 8) % 1000 / 100.0;
    seed = seed * 1103515245u + 12345u;
    const double b = (seed >> 8) % 1000 / 100.0;
    seed = seed * 1103515245u + 12345u;
    const bool flip = (seed >> 8) % noise == 0;
    v.push_back({a, b});
    l.push_back(((a + b > 9.0) != flip) ? 1 : 0);
  }
  return Dataset(v, l);
}

TEST_F(C45Test, PruneTreeReturnsThePrunedCopy) {
  // A set where pruning removes one test (9 nodes raw, 7 pruned).
  Dataset d = NoisyData(100, 7, 5);
  GlobalParameters p = MakeParameters();
  C45Node *raw =
      TrainC45(&p, d.data(), nullptr, d.n(), d.labels.data(), d.features, true, nullptr, 2);
  p.prune_tree = true;
  C45Node *pruned =
      TrainC45(&p, d.data(), nullptr, d.n(), d.labels.data(), d.features, true, nullptr, 2);
  EXPECT_LT(TreeSize(pruned), TreeSize(raw));
  ReleaseTree(raw);
  ReleaseTree(pruned);
}

TEST_F(C45Test, OneTrialDrawsNoRandomNumbers) {
  Dataset d = NoisyData(100, 3);
  GlobalParameters p = MakeParameters();
  srandom(11);
  const long expected = random();
  srandom(11);
  TRIALS = 1;
  ReleaseTree(
      TrainC45(&p, d.data(), nullptr, d.n(), d.labels.data(), d.features, true, nullptr, 2));
  EXPECT_EQ(random(), expected);
}

TEST_F(C45Test, WindowedTrialsAreReproducibleAndKeepTheirWindow) {
  Dataset d = NoisyData(100, 5);
  GlobalParameters p = MakeParameters();
  WINDOW = 0;
  INCREMENT = 0;
  TRIALS = 3;
  srandom(42);
  C45Node *first =
      TrainC45(&p, d.data(), nullptr, d.n(), d.labels.data(), d.features, true, nullptr, 2);
  // 2 sqrt(100) = 20 exceeds 100 / 5 = 20? No: equal, so N / 5 = 20; increment 4.
  EXPECT_EQ(WINDOW, 20);
  EXPECT_EQ(INCREMENT, 4);
  srandom(42);
  C45Node *second =
      TrainC45(&p, d.data(), nullptr, d.n(), d.labels.data(), d.features, true, nullptr, 2);
  EXPECT_EQ(Printed(first), Printed(second));
  // A smaller set keeps the window of the first windowed training.
  Dataset small = NoisyData(30, 9);
  ReleaseTree(TrainC45(&p, small.data(), nullptr, small.n(), small.labels.data(), small.features,
                       true, nullptr, 2));
  EXPECT_EQ(WINDOW, 20);
  ReleaseTree(first);
  ReleaseTree(second);
}

TEST_F(C45Test, TrialsBelowOneGrowOneTree) {
  Dataset d = NoisyData(60, 4);
  GlobalParameters p = MakeParameters();
  TRIALS = 1;
  C45Node *one =
      TrainC45(&p, d.data(), nullptr, d.n(), d.labels.data(), d.features, true, nullptr, 2);
  TRIALS = 0;
  C45Node *zero =
      TrainC45(&p, d.data(), nullptr, d.n(), d.labels.data(), d.features, true, nullptr, 2);
  ASSERT_NE(zero, nullptr);
  EXPECT_EQ(Printed(one), Printed(zero));
  ReleaseTree(one);
  ReleaseTree(zero);
}

// ---- Lock ------------------------------------------------------------------------------------

TEST_F(C45Test, ConcurrentTrainingsGiveTheTreesOfSerialOnes) {
  Dataset a = NoisyData(200, 21), b = NoisyData(150, 22);
  GlobalParameters p = MakeParameters();
  p.prune_tree = true;
  p.soften_thresholds = true;
  auto train = [&](Dataset &d) {
    C45Node *tree =
        TrainC45(&p, d.data(), nullptr, d.n(), d.labels.data(), d.features, false, nullptr, 2);
    std::string text = Printed(tree);
    int agree = 0;
    for (int j = 0; j < d.n(); j++) agree += C45Output(tree, d.rows[j], nullptr, 2) == d.labels[j];
    ReleaseTree(tree);
    return text + std::to_string(agree);
  };
  const std::string serial_a = train(a), serial_b = train(b);
  EXPECT_NE(serial_a, serial_b);
  for (int round = 0; round < 5; round++) {
    std::string got_a, got_b;
    std::thread ta([&] { got_a = train(a); });
    std::thread tb([&] { got_b = train(b); });
    ta.join();
    tb.join();
    EXPECT_EQ(got_a, serial_a);
    EXPECT_EQ(got_b, serial_b);
  }
}

// The trees of four trainings in an OpenMP loop, as the per-label transformations
// run them.
std::vector<std::string> TrainInParallelLoop(int threads) {
  std::vector<Dataset> sets;
  for (int k = 0; k < 4; k++) sets.push_back(NoisyData(80 + 20 * k, 30 + k));
  GlobalParameters p = MakeParameters({{"Prune tree", "true"}});
  std::vector<std::string> trees(4);
  omp_set_num_threads(threads);
#pragma omp parallel for schedule(dynamic, 1)
  for (int k = 0; k < 4; k++) {
    Dataset &d = sets[k];
    C45Node *tree =
        TrainC45(&p, d.data(), nullptr, d.n(), d.labels.data(), d.features, true, nullptr, 2);
    trees[k] = Printed(tree);
    ReleaseTree(tree);
  }
  return trees;
}

TEST_F(C45Test, ParallelLoopGivesTheTreesOfOneThread) {
  const std::vector<std::string> one = TrainInParallelLoop(1);
  EXPECT_EQ(TrainInParallelLoop(3), one);
  omp_set_num_threads(omp_get_num_procs());
}

// ---- Discrete attributes, value subsets and tree files ------------------------------

// Cases over a discrete attribute "shape" (values 1..4) and a continuous one.
const char *kShapeNames = "p, q\nshape: round, square, flat, tall\nsize: continuous\n";

void LoadShapeCases(const std::vector<std::vector<double>> &rows) {
  FILE *f = fopen("shape.names", "w");
  fputs(kShapeNames, f);
  fclose(f);
  static char base[] = "shape";
  ReadNames(base);
  ReleaseItems();
  Item = static_cast<C45AttValue **>(
      AllocateBlock(static_cast<uint32_t>(rows.size()), sizeof(C45AttValue *), "test", "Item"));
  for (const auto &r : rows) {
    C45AttValue *row =
        static_cast<C45AttValue *>(AllocateBlock(3, sizeof(C45AttValue), "test", "row"));
    row[0].dval = static_cast<int>(r[0]);
    row[1].cval = static_cast<float>(r[1]);
    row[2].dval = static_cast<int>(r[2]);
    Item[++MaxItem] = row;
  }
  InitialiseTreeData();
  InitialiseWeights(nullptr);
  AllKnown = true;
}

// Shapes 1 and 2 are class p, 3 and 4 class q; size is noise.
std::vector<std::vector<double>> ShapeRows() {
  std::vector<std::vector<double>> rows;
  for (int i = 0; i < 24; i++) {
    const int shape = 1 + i % 4;
    rows.push_back(
        {static_cast<double>(shape), static_cast<double>((i * 7) % 5), shape <= 2 ? 0.0 : 1.0});
  }
  return rows;
}

TEST_F(C45Test, DiscreteAttributeGrowsOneBranchPerValue) {
  LoadShapeCases(ShapeRows());
  C45Node *tree = FormTree(0, MaxItem);
  ASSERT_EQ(tree->kind, 1);
  EXPECT_EQ(tree->attribute, 0);
  EXPECT_EQ(tree->forks, 4);
  EXPECT_EQ(Printed(tree),
            "Decision Tree:\n\n"
            "shape = round: p (6.0)\n"
            "shape = square: p (6.0)\n"
            "shape = flat: q (6.0)\n"
            "shape = tall: q (6.0)\n\n");
  // A value number of 0 or above the branches spreads over every branch.
  C45AttValue row[3];
  row[0].dval = 0;
  EXPECT_EQ(Category(row, tree), 0);  // an even split goes to the lower class
  EXPECT_FLOAT_EQ(ClassSum[0], 0.5f);
  row[0].dval = 9;
  Category(row, tree);
  EXPECT_FLOAT_EQ(ClassSum[1], 0.5f);
  ReleaseTree(tree);
}

TEST_F(C45Test, ValueSubsetsMergeValuesOfOneClass) {
  LoadShapeCases(ShapeRows());
  SUBSET = true;
  C45Node *tree = FormTree(0, MaxItem);
  SUBSET = false;
  ASSERT_EQ(tree->kind, 3);
  ASSERT_EQ(tree->forks, 2);
  EXPECT_EQ(Printed(tree),
            "Decision Tree:\n\n"
            "shape in {round,square}: p (12.0)\n"
            "shape in {flat,tall}: q (12.0)\n\n");
  C45AttValue row[3];
  row[0].dval = 4;
  EXPECT_EQ(Category(row, tree), 1);
  C45Node *copy = CopyTree(tree);
  EXPECT_EQ(Printed(copy), Printed(tree));
  ReleaseTree(copy);
  ReleaseTree(tree);
}

TEST_F(C45Test, TreeFileRoundTrip) {
  LoadShapeCases(ShapeRows());
  C45Node *tree = FormTree(0, MaxItem);
  SaveTree(tree, ".tree", "saved");
  C45Node *threshold = ThresholdNode(1, 2.5f, ClassLeaf(0), ClassLeaf(1));
  threshold->lower = 2;
  threshold->upper = 3;
  SaveTree(threshold, ".other", "saved");  // a new extension closes the first file
  C45Node *back = GetTree(".tree", "saved");
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(Printed(back), Printed(tree));
  C45Node *back2 = GetTree(".other", "saved");
  ASSERT_NE(back2, nullptr);
  EXPECT_EQ(Printed(back2), Printed(threshold));
  ReleaseTree(back);
  ReleaseTree(back2);
  ReleaseTree(threshold);
  ReleaseTree(tree);
  // An empty file holds no tree.
  fclose(fopen("empty.tree", "w"));
  EXPECT_EQ(GetTree(".tree", "empty"), nullptr);
}

TEST_F(C45Test, MalformedTreeFilesEndTheRun) {
  LoadShapeCases(ShapeRows());
  struct Case {
    const char *name;
    std::string bytes;
    const char *output;
  } cases[] = {
      {"truncated node", std::string("\n\x00\x00", 3), "File error: Truncated C4.5 tree file\n"},
      {"unknown kind", std::string("\n\x07\x00\x00\x00", 5) + std::string(16, '\0'),
       "File error: Malformed C4.5 tree file\n"},
      {"attribute out of range",
       std::string("\n\x02\x00\x00\x00", 5) + std::string(8 + 8, '\0') +
           std::string("\x09\x00\x00\x00\x02\x00", 6),
       "File error: Malformed C4.5 tree file\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FILE *f = fopen("bad.tree", "wb");
    fwrite(c.bytes.data(), 1, c.bytes.size(), f);
    fclose(f);
    const ChildResult r = RunInChild([] { GetTree(".tree", "bad"); });
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.output, c.output);
  }
}

TEST_F(C45Test, TreesOfMoreClassesClassifyOverTheirOwnClasses) {
  // A tree grown for three classes, used after a training of two.
  std::vector<std::vector<double>> rows;
  for (int i = 0; i < 30; i++) rows.push_back({1.0 * i, static_cast<double>(i / 10)});
  LoadCases(3, 1, rows);
  C45Node *three = FormTree(0, MaxItem);
  ASSERT_EQ(three->classes, 3);
  Dataset d = TwoLevelData();
  GlobalParameters p = MakeParameters();
  C45Node *two =
      TrainC45(&p, d.data(), nullptr, d.n(), d.labels.data(), d.features, true, nullptr, 2);
  const double x[1] = {25};
  double values[3];
  EXPECT_EQ(C45OutputValues(three, x, nullptr, 1, 3, values), 2);
  EXPECT_DOUBLE_EQ(values[0] + values[1] + values[2], 1.0);
  EXPECT_EQ(values[2], 1.0);
  // A tree testing x1 given an instance of one feature reads x1 as unknown.
  EXPECT_EQ(C45Output(two, x, nullptr, 1), 0);
  // The names tables now hold two classes and two attributes; the third class
  // prints by its number instead of being read past the table.
  EXPECT_NE(Printed(three).find(": o3 (10.0)"), std::string::npos);
  ReleaseTree(three);
  ReleaseTree(two);
}

// ---- Malformed input --------------------------------------------------------------

// Random bytes drawn from a names-file alphabet, by a generator of the test's own.
std::string RandomText(unsigned *seed, size_t length, const char *alphabet) {
  const size_t letters = strlen(alphabet);
  std::string text;
  for (size_t i = 0; i < length; i++) {
    *seed = *seed * 1103515245u + 12345u;
    text += alphabet[(*seed >> 8) % letters];
  }
  return text;
}

TEST_F(C45Test, RandomNamesFilesEndCleanly) {
  // Every file either reads or ends with the reader's own exit status 1; none
  // crashes (the sanitizer build checks that nothing is read or written past a
  // buffer).
  unsigned seed = 17;
  for (int round = 0; round < 40; round++) {
    const std::string text =
        RandomText(&seed, 20 + round * 40, "ab,:.| \t\n\\0123456789discretontiuygr");
    const ChildResult r = RunInChild([&] { ReadNamesText(text); });
    EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status << " for " << text;
  }
}

TEST_F(C45Test, RandomTreeFilesEndCleanly) {
  LoadShapeCases(ShapeRows());
  unsigned seed = 23;
  for (int round = 0; round < 40; round++) {
    std::string bytes = "\n";
    for (int i = 0; i < 4 + round * 3; i++) {
      seed = seed * 1103515245u + 12345u;
      bytes += static_cast<char>((seed >> 8) % 4);
    }
    FILE *f = fopen("random.tree", "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    const ChildResult r = RunInChild([] {
      C45Node *tree = GetTree(".tree", "random");
      ReleaseTree(tree);
    });
    EXPECT_TRUE(r.status == 0 || r.status == 3) << r.status;
  }
}

TEST_F(C45Test, NoFeaturesOrOneClassGrowALeaf) {
  Dataset d = TwoLevelData();
  GlobalParameters p = MakeParameters();
  C45Node *tree = TrainC45(&p, d.data(), nullptr, d.n(), d.labels.data(), 0, true, nullptr, 2);
  EXPECT_EQ(tree->kind, 0);
  EXPECT_FLOAT_EQ(tree->items, 48);
  EXPECT_FLOAT_EQ(tree->errors, 16);
  ReleaseTree(tree);
  std::vector<int> zeros(d.n(), 0);
  tree = TrainC45(&p, d.data(), nullptr, d.n(), zeros.data(), d.features, true, nullptr, 1);
  EXPECT_EQ(Printed(tree), "Decision Tree:\n o1 (48.0)\n\n");
  ReleaseTree(tree);
  // A class beyond the class count ends the run instead of counting past the tables.
  const ChildResult r = RunInChild([&] {
    TrainC45(&p, d.data(), nullptr, d.n(), d.labels.data(), d.features, true, nullptr, 1);
  });
  EXPECT_EQ(r.status, 6);
  EXPECT_EQ(r.output, "Invalid arguments: C4.5 class out of range\n");
  const ChildResult no_class = RunInChild([&] {
    TrainC45(&p, d.data(), nullptr, d.n(), d.labels.data(), d.features, true, nullptr, 0);
  });
  EXPECT_EQ(no_class.status, 6);
  EXPECT_EQ(no_class.output,
            "Invalid arguments: C4.5 needs a class and no negative feature count\n");
}

}  // namespace
