// ML-TREE and ML-FOREST: trees of binary classifiers and their bagged forest.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/names.h"
#include "core/parameters.h"
#include "multilabel/ml-fixture.h"
#include "multilabel/ml-tree.h"
#include "support/parameters-fixture.h"
#include "support/test-support.h"
#include "trees/tree-fixtures.h"

namespace {

// Three clusters of six instances: A near (0, 0) with {0}, B near (5, 0) with {1},
// C near (0, 5) with {1, 2}. Label 1 (12 of 18) reaches lambda 0.5 at the root;
// labels 0 and 2 get binary models. A goes to the label-0 model; B (probability 0
// from both models: a tie) to the first, the label-0 model too; C to the label-2
// model. Below, the A + B node fixes label 0 (6 of 12) and is left with one model
// (label 2): a leaf; the C node fixes label 2 and becomes a leaf as well.
MLSet ClusterSet(bool sparse = false) {
  std::vector<std::vector<double>> x;
  std::vector<std::vector<int>> y;
  const double offsets[] = {0.0, 0.25, -0.375, 0.5, -0.125, 0.385};
  for (int c = 0; c < 3; c++)
    for (double d : offsets) {
      x.push_back({(c == 1 ? 5.0 : 0.0) + d, (c == 2 ? 5.0 : 0.0) - d});
      y.push_back(c == 0 ? std::vector<int>{0} : c == 1 ? std::vector<int>{1} : std::vector<int>{1, 2});
    }
  return MakeMLSet(x, y, 3, sparse);
}

GlobalParameters TreeParameters(std::initializer_list<std::pair<const char *, const char *>> more = {}) {
  GlobalParameters p = MakeParameters(more);
  p.dt_minimum_samples_to_split = 2;
  return p;
}

struct TreeOutput {
  std::vector<std::vector<int>> predicted;
  std::vector<std::vector<double>> scores;
  bool operator==(const TreeOutput &o) const {
    return predicted == o.predicted && scores == o.scores;
  }
};

TreeOutput ClassifyAll(const GlobalParameters &p, MLSet &s, const MLTreeClassifier *tree) {
  TreeOutput out;
  for (int i = 0; i < s.n; i++) {
    std::vector<int> predicted(s.L);
    std::vector<double> scores(s.L);
    int n_predicted = -1;
    bool a = false, b = false;
    MLTreeClassifyInstance(&p, s.rows[i], predicted.data(), scores.data(), &a, &b, s.data(), s.n,
                           s.L, &n_predicted, s.features,
                           s.index.empty() ? nullptr : s.index[i], tree, nullptr, nullptr,
                           s.index_or_null());
    EXPECT_TRUE(a && b);
    predicted.resize(n_predicted);
    out.predicted.push_back(predicted);
    out.scores.push_back(scores);
  }
  return out;
}


}  // namespace

// The cluster tree (see ClusterSet) with each base learner: DT(ID3), the lazy 1-NN
// and k-NN (which vote with the rows of their node), on dense and sparse rows.
TEST(MLTree, ClusterTreeWithEagerAndLazyBases) {
  for (int base : {LEARNER_DT_ID3, LEARNER_1_NN, LEARNER_K_NN}) {
    for (bool sparse : {false, true}) {
      if (base == LEARNER_DT_ID3 && sparse) continue;
      SCOPED_TRACE(std::string(learner[base]) + (sparse ? " sparse" : " dense"));
      GlobalParameters p = TreeParameters();
      p.k_nn_k = 3;
      MLSet s = ClusterSet(sparse);
      MLTreeClassifier tree{};
      TrainMLTreeModels(&p, s.data(), s.n, s.label_lists(), s.counts(), s.L, s.features, &tree,
                        nullptr, false, base, nullptr, nullptr, s.index_or_null());
      ASSERT_EQ(tree.root->count, 2);
      EXPECT_EQ(MLTreeCountNodes(&tree), 2);
      for (int c = 0; c < 2; c++) EXPECT_EQ(tree.root->children[c].count, 0);
      const TreeOutput out = ClassifyAll(p, s, &tree);
      for (int i = 0; i < s.n; i++) {
        SCOPED_TRACE(i);
        // Label 1, fixed at the root, is predicted at every leaf.
        if (i < 12) {
          EXPECT_EQ(out.predicted[i], (std::vector<int>{0, 1}));
          // The A + B leaf: frequencies (1/2, 1/2, 0), already summing to 1.
          EXPECT_EQ(out.scores[i], (std::vector<double>{0.5, 0.5, 0.0}));
        } else {
          EXPECT_EQ(out.predicted[i], (std::vector<int>{1, 2}));
          EXPECT_EQ(out.scores[i], (std::vector<double>{0.0, 0.5, 0.5}));
        }
      }
      FreeMLTree(&p, &tree, s.features);
      EXPECT_EQ(tree.root, nullptr);
    }
  }
}

// With a depth limit of 1 the root splits and its children are leaves; the number
// of nodes goes to the output file only when progress is shown.
TEST(MLTree, DepthLimitAndNodeCountLine) {
  MLSet s = ClusterSet();
  for (const char *progress : {"0", "1"}) {
    SCOPED_TRACE(progress);
    GlobalParameters p = TreeParameters({{"ML-TREE maximum depth", "1"}, {"Show progress", progress}});
    CapturedOutput out;
    p.output_file = out.file;
    MLTreeClassifier tree{};
    TrainMLTreeModels(&p, s.data(), s.n, s.label_lists(), s.counts(), s.L, s.features, &tree,
                      nullptr, false, LEARNER_DT_ID3, nullptr, nullptr, nullptr);
    EXPECT_EQ(tree.root->count, 2);
    EXPECT_EQ(out.Text(), progress[0] == '1' ? "@ML-TREE number of nodes: 2\n" : "");
    FreeMLTree(&p, &tree, s.features);
  }
}

// The tree and its predictions do not depend on the number of threads, also when
// the binary models draw random numbers (crazy trees with random cuts).
TEST(MLTree, SameTreeWithOneAndFourThreads) {
  // Forty instances of four features from a fixed sequence; three labels that
  // depend on them with noise.
  std::vector<std::vector<double>> x;
  std::vector<std::vector<int>> y;
  unsigned state = 2385;
  auto next = [&state]() {
    state = state * 1103515245u + 12345u;
    return ((state >> 8) % 1000) / 1000.0;
  };
  for (int i = 0; i < 40; i++) {
    x.push_back({next(), next(), next(), next()});
    std::vector<int> set;
    if (x[i][0] + 0.3 * next() > 0.6) set.push_back(0);
    if (x[i][1] > 0.4) set.push_back(1);
    if (x[i][2] + x[i][3] > 1.1) set.push_back(2);
    y.push_back(set);
  }
  MLSet s = MakeMLSet(x, y, 3);
  GlobalParameters p = TreeParameters({{"ML-TREE lambda", "0.7"}});
  TreeOutput runs[2];
  const int threads[] = {1, 4};
  for (int r = 0; r < 2; r++) {
    omp_set_num_threads(threads[r]);
    srandom(6);
    MLTreeClassifier tree{};
    TrainMLTreeModels(&p, s.data(), s.n, s.label_lists(), s.counts(), s.L, s.features, &tree,
                      nullptr, false, LEARNER_CRAZYTREE, nullptr, nullptr, nullptr);
    runs[r] = ClassifyAll(p, s, &tree);
    FreeMLTree(&p, &tree, s.features);
  }
  omp_set_num_threads(1);
  EXPECT_EQ(runs[0], runs[1]);
}

TEST(MLTree, Refusals) {
  MLSet s = ClusterSet();
  std::vector<int> row(s.n, 1);
  std::vector<int *> iss(s.L, row.data());
  struct Case {
    const char *name;
    int base;
    const char *lambda;
    bool both_selections;
    int status;
    const char *output;
  };
  const Case cases[] = {
      // Every label frequent at the root: no model, no child.
      {"every label frequent", LEARNER_DT_ID3, "0", false, 9, "Unexpected result: ML-TREE empty\n"},
      {"OVO", LEARNER_OVO, "0.5", false, 1, "Not yet implemented: ML-TREE classification method\n"},
      {"IBT", LEARNER_IBT, "0.5", false, 1, "Not yet implemented: ML-TREE classification method\n"},
      {"both selections", LEARNER_DT_ID3, "0.5", true, 6,
       "Invalid arguments: Label dependent instance selection and standard instance selection "
       "are incompatible\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult r = RunInChild([&] {
      omp_set_num_threads(1);
      GlobalParameters p = TreeParameters({{"ML-TREE lambda", c.lambda}});
      MLTreeClassifier tree{};
      TrainMLTreeModels(&p, s.data(), s.n, s.label_lists(), s.counts(), s.L, s.features, &tree,
                        nullptr, false, c.base, c.both_selections ? row.data() : nullptr,
                        c.both_selections ? iss.data() : nullptr, nullptr);
    });
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.output, c.output);
  }
}

// ---------------------------------------------------------------- ML-FOREST ----

TEST(MLCut, LargestGapMidpoint) {
  struct Case {
    const char *name;
    std::vector<double> values;
    double expected;
  };
  const Case cases[] = {
      {"largest gap", {0.7, 0.1, 0.6, 0.2}, 0.4},
      // Equal gaps: the first (lowest) pair sets the cut.
      {"first of equal gaps", {0.0, 0.5, 1.0}, 0.25},
      {"all equal", {0.385, 0.385, 0.385}, 0.385},
      {"one value", {0.9}, 0.0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(MLCut(c.values.data(), static_cast<int>(c.values.size())), c.expected);
  }
}

// Hand-made forests of single-leaf trees: leaf t predicts the labels of row t of
// `fixed`. Majority: at least n_trees / 2 votes (2 of 5); MLCut: the fractions cut
// at their largest gap. Scores are vote fractions in both modes.
TEST(MLForest, MajorityAndMLCutVotes) {
  const int fixed[5][3] = {{1, 0, 1}, {1, 1, 0}, {0, 0, 1}, {0, 0, 1}, {1, 0, 1}};
  double p[3] = {0.2, 0.3, 0.5};
  MLTreeNode leaves[5]{};
  MLTreeClassifier trees[5];
  for (int t = 0; t < 5; t++) {
    leaves[t].b = const_cast<int *>(fixed[t]);
    leaves[t].p = p;
    trees[t] = MLTreeClassifier{LEARNER_DT_ID3, &leaves[t]};
  }
  MLForestClassifier forest{5, trees};
  const double x[] = {0.0};
  struct Case {
    const char *name;
    bool mlcut;
    std::vector<int> expected;
  };
  // Votes (3, 1, 4): fractions (3/8, 1/8, 4/8); majority needs 2; the largest gap
  // lies between 1/8 and 3/8, so MLCut predicts labels 0 and 2 as well.
  for (const Case &c : {Case{"majority", false, {0, 2}}, Case{"MLCut", true, {0, 2}}}) {
    SCOPED_TRACE(c.name);
    GlobalParameters params = MakeParameters();
    params.ml_forest_use_mlcut = c.mlcut;
    double scores[3];
    int predicted[3], n_predicted = -1;
    bool a = false, b = false;
    MLForestClassify(&params, &forest, x, scores, 3, nullptr, predicted, &n_predicted, &a, &b,
                     nullptr, 0, 1, nullptr, nullptr);
    EXPECT_EQ(std::vector<int>(predicted, predicted + n_predicted), c.expected);
    EXPECT_DOUBLE_EQ(scores[0], 3.0 / 8);
    EXPECT_DOUBLE_EQ(scores[1], 1.0 / 8);
    EXPECT_DOUBLE_EQ(scores[2], 4.0 / 8);
  }
  // One tree: n_trees / 2 = 0 votes suffice, so every label is predicted.
  forest.n_trees = 1;
  GlobalParameters params = MakeParameters();
  double scores[3];
  int predicted[3], n_predicted = -1;
  bool a, b;
  MLForestClassify(&params, &forest, x, scores, 3, nullptr, predicted, &n_predicted, &a, &b,
                   nullptr, 0, 1, nullptr, nullptr);
  EXPECT_EQ(n_predicted, 3);
}

// A bootstrap tree whose root cannot be split stays a single leaf instead of ending
// the run: with lambda 0 every label is fixed at every root, so every tree is a
// leaf predicting every label. The result lines go into the output file.
TEST(MLForest, UnsplittableBootstrapTreesStayLeaves) {
  MLSet s = ClusterSet();
  GlobalParameters p = TreeParameters({{"ML-TREE lambda", "0"}, {"ML-FOREST number of trees", "4"}});
  CapturedOutput out;
  p.output_file = out.file;
  srandom(3);
  MLForestClassifier forest{};
  MLForestTrain(&p, s.data(), s.n, s.label_lists(), s.features, &forest, nullptr, nullptr, s.L,
                nullptr, s.counts());
  ASSERT_EQ(forest.n_trees, 4);
  EXPECT_EQ(MLForestCountNodes(&forest), 0);
  EXPECT_EQ(out.Text(), "@ML-FOREST number of nodes: 0\n@ML-FOREST number of trees: 4\n");
  double scores[3];
  int predicted[3], n_predicted = -1;
  bool a, b;
  MLForestClassify(&p, &forest, s.rows[0], scores, 3, nullptr, predicted, &n_predicted, &a, &b,
                   s.data(), s.n, s.features, nullptr, nullptr);
  EXPECT_EQ(n_predicted, 3);
  FreeMLForest(&p, &forest, s.features);
}

// Every tree and model draws from a generator of its own: the same seed gives the
// same forest with one and with four threads.
TEST(MLForest, SameForestWithOneAndFourThreads) {
  MLSet s = ClusterSet();
  GlobalParameters p = TreeParameters(
      {{"ML-FOREST number of trees", "6"}, {"ML-TREE classification model", "CrazyTree"}});
  std::vector<std::vector<double>> runs[2];
  const int threads[] = {1, 4};
  for (int r = 0; r < 2; r++) {
    omp_set_num_threads(threads[r]);
    srandom(8);
    MLForestClassifier forest{};
    MLForestTrain(&p, s.data(), s.n, s.label_lists(), s.features, &forest, nullptr, nullptr, s.L,
                  nullptr, s.counts());
    for (int i = 0; i < s.n; i++) {
      std::vector<double> scores(3);
      int predicted[3], n_predicted;
      bool a, b;
      MLForestClassify(&p, &forest, s.rows[i], scores.data(), 3, nullptr, predicted, &n_predicted,
                       &a, &b, s.data(), s.n, s.features, nullptr, nullptr);
      runs[r].push_back(scores);
    }
    FreeMLForest(&p, &forest, s.features);
  }
  omp_set_num_threads(1);
  EXPECT_EQ(runs[0], runs[1]);
}

namespace {

// Every model of the subtree (its tree to the last bit) and every leaf's fixed
// labels and frequencies.
void AppendMLTree(const MLTreeNode *node, int L, std::string *out) {
  char buffer[64];
  if (node->count == 0) {
    for (int l = 0; l < L; l++) {
      snprintf(buffer, sizeof buffer, "%d %a ", node->b[l], node->p[l]);
      out->append(buffer);
    }
    return;
  }
  out->append("[");
  for (int c = 0; c < node->count; c++) {
    AppendExact(static_cast<const DTNode *>(node->models[c].dt), 2, out);
    AppendMLTree(&node->children[c], L, out);
  }
  out->append("]");
}

}  // namespace

// The binary models trained over one column index of the training set (a node's
// rows as counts of its instances) are the trees trained on the node's rows, with
// the same draws, and the rows routed by the leaves they reached while the models
// grew go where the models send them (the models that draw nothing left without
// a generator of their own): each tree learner, dense and sparse rows (NaN among the dense
// values), a feature mask, a selection of the instances and the undersampling of
// a label's rows; a single ML-TREE and a forest. Compared: every model, leaf and
// answer.
TEST(MLForest, ModelsOverTheColumnIndexAreTheModelsOverTheRows) {
  FixtureDraws draw{4417};
  std::vector<std::vector<double>> x;
  std::vector<std::vector<int>> y;
  for (int i = 0; i < 70; i++) {
    std::vector<double> r;
    for (int f = 0; f < 6; f++)
      r.push_back(draw.Next(4) == 0 ? 0.0 : static_cast<double>(draw.Next(9)) * 0.25 - 1.0);
    std::vector<int> set;
    if (r[0] + r[1] > 0.2 || draw.Next(8) == 0) set.push_back(0);
    if (r[2] > 0.0) set.push_back(1);
    if (r[3] - r[4] > 0.5) set.push_back(2);
    if (r[5] < -0.3 || draw.Next(5) == 0) set.push_back(3);
    x.push_back(r);
    y.push_back(set);
  }
  std::vector<std::vector<double>> with_nan = x;
  for (int i = 0; i < 70; i += 9) with_nan[i][1] = NAN;
  std::vector<int> mask = {1, 1, 0, 1, 1, 1}, selected(70, 1);
  for (int i = 0; i < 70; i += 7) selected[i] = 0;
  struct Case {
    const char *name;
    int base;
    bool sparse, masked, selection, undersample, forest;
  };
  const Case cases[] = {
      {"ID3 forest", LEARNER_DT_ID3, false, false, false, false, true},
      {"C4.5 forest, sparse, masked", LEARNER_DT_C4_5, true, true, false, false, true},
      {"CART forest, undersampled, selected", LEARNER_DT_CART, false, false, true, true, true},
      {"Accuracy forest, masked", LEARNER_DT_ACCURACY, false, true, false, false, true},
      {"ID3 tree, sparse, undersampled", LEARNER_DT_ID3, true, false, false, true, false},
      {"C4.5 tree, selected", LEARNER_DT_C4_5, false, false, true, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    MLSet s = MakeMLSet(c.sparse ? x : with_nan, y, 4, c.sparse);
    GlobalParameters p = TreeParameters(
        {{"ML-FOREST number of trees", "5"},
         {"ML-TREE lambda", "0.6"},
         {"Multi-label undersample binary learners", c.undersample ? "true" : "false"}});
    p.ml_tree_classification_model = c.base;
    const int *m = c.masked ? mask.data() : nullptr;
    const int *S = c.selection ? selected.data() : nullptr;
    std::string runs[3];
    for (int road = 0; road < 3; road++) {
      ml_tree_models_train_on_columns = road > 0;
      ml_tree_routes_by_growth_leaves = road == 2;
      ml_tree_models_seeded_when_drawing = road == 2;
      srandom(12);
      std::string &out = runs[road];
      if (c.forest) {
        MLForestClassifier forest{};
        MLForestTrain(&p, s.data(), s.n, s.label_lists(), s.features, &forest, S, m, s.L,
                      s.index_or_null(), s.counts());
        for (int t = 0; t < forest.n_trees; t++) AppendMLTree(forest.trees[t].root, s.L, &out);
        for (int i = 0; i < s.n; i++) {
          double scores[4];
          int predicted[4], n_predicted = -1;
          bool a, b;
          MLForestClassify(&p, &forest, s.rows[i], scores, 4,
                           s.index.empty() ? nullptr : s.index[i], predicted, &n_predicted, &a,
                           &b, s.data(), s.n, s.features, m, s.index_or_null());
          char buffer[160];
          snprintf(buffer, sizeof buffer, "|%d %a %a %a %a", n_predicted, scores[0], scores[1],
                   scores[2], scores[3]);
          out.append(buffer);
          for (int q = 0; q < n_predicted; q++) out.append(std::to_string(predicted[q]));
        }
        FreeMLForest(&p, &forest, s.features);
      } else {
        MLTreeClassifier tree{};
        TrainMLTreeModels(&p, s.data(), s.n, s.label_lists(), s.counts(), s.L, s.features, &tree,
                          m, false, c.base, S, nullptr, s.index_or_null());
        AppendMLTree(tree.root, s.L, &out);
        const TreeOutput answers = ClassifyAll(p, s, &tree);
        for (const std::vector<double> &scores : answers.scores)
          for (double v : scores) {
            char buffer[32];
            snprintf(buffer, sizeof buffer, "%a ", v);
            out.append(buffer);
          }
        FreeMLTree(&p, &tree, s.features);
      }
      out.append(std::to_string(random()));
    }
    ml_tree_models_train_on_columns = 1;
    ml_tree_routes_by_growth_leaves = 1;
    ml_tree_models_seeded_when_drawing = 1;
    EXPECT_GT(std::count(runs[0].begin(), runs[0].end(), '['), c.forest ? 8 : 2);
    EXPECT_EQ(runs[0], runs[1]);
    EXPECT_EQ(runs[0], runs[2]);
  }
}
