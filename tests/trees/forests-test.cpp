// The forest learners through the single-learner interface, the RForest family
// and the small random forest.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/names.h"
#include "core/parameters.h"
#include "core/random.h"
#include "ensembles/kappa-error.h"
#include "single/learner.h"
#include "support/test-support.h"
#include "trees/crazy-forest.h"
#include "trees/crazy-oblique.h"
#include "trees/crazy-tree.h"
#include "trees/forest-fixtures.h"
#include "trees/forest-learners.h"
#include "trees/forest-rforest.h"
#include "trees/small-random-forest.h"

namespace {

constexpr double kTolerance = 1e-12;

const int kForestIds[] = {LEARNER_RF,
                          LEARNER_RFOREST,
                          LEARNER_EXTRATREE,
                          LEARNER_CRAZYTREE,
                          LEARNER_CRAZYOBLIQUETREE,
                          LEARNER_NOISYFOREST,
                          LEARNER_CRAZIESTFOREST,
                          LEARNER_IBRF,
                          LEARNER_CRAZYFOREST,
                          LEARNER_CRAZYOBLIQUEFOREST,
                          LEARNER_BITCRAZIERFOREST,
                          LEARNER_CRAZIERFOREST};

std::string Expected(int status, const char *message) {
  return std::string(ErrorCategory(status)) + ": " + message + "\n";
}

// A hand-made forest of single-leaf trees voting for the given classes.
struct LeafForest {
  Forest forest{};
  explicit LeafForest(const std::vector<int> &classes, int n_classes) {
    forest.n_trees = static_cast<int>(classes.size());
    ALLOCATE(forest.trees, forest.n_trees);
    ALLOCATE(forest.alpha, forest.n_trees);
    for (int t = 0; t < forest.n_trees; t++) {
      DTNode *leaf;
      ALLOCATE(leaf, 1);
      ALLOCATE(leaf->probabilities, n_classes);
      for (int c = 0; c < n_classes; c++) leaf->probabilities[c] = c == classes[t] ? 1.0 : 0.0;
      leaf->leaf = 1;
      leaf->packed = 0;
      leaf->depth = 0;
      leaf->feature = -1;
      leaf->cut = 0.0;
      leaf->node_class = classes[t];
      leaf->score = 1.0;
      leaf->alpha = 1.0;
      leaf->left = leaf->right = nullptr;
      forest.trees[t] = leaf;
      forest.alpha[t] = 1.0;
    }
  }
  ~LeafForest() { FreeRForest(&forest); }
};

}  // namespace

// Every forest learner reaches training accuracy 1 on a separable set through the
// interface, scores sum to 1, margins are positive, and each is released by its
// own release (the small forest included: the leak check of the sanitizer build
// sees any tree left behind).
TEST(ForestLearners, SeparableSetIsLearnedAndReleased) {
  TreeData d = SeparableSet();
  GlobalParameters o = ForestOptions();
  o.maximum_number_of_instances_for_training = 0;
  omp_set_num_threads(1);
  for (int id : kForestIds) {
    SCOPED_TRACE(learner[id]);
    srandom(11);
    srand(11);
    LearnerModel model{};
    void *ensemble = nullptr;
    ClassifierTraining(&o, id, d.data(), d.n(), d.labels.data(), d.features(), 2, nullptr, nullptr,
                       nullptr, true, &model, &ensemble, nullptr);
    ASSERT_NE(model.any, nullptr);
    int correct = 0;
    for (int i = 0; i < d.n(); i++) {
      double v[2];
      const int cls = ClassifierProbabilities(&o, id, d.rows[i].data(), d.features(), 2, nullptr,
                                              nullptr, d.data(), d.n(), d.labels.data(), nullptr,
                                              &model, -1, nullptr, -1, nullptr, v, &ensemble);
      correct += cls == d.labels[i];
      EXPECT_NEAR(v[0] + v[1], 1.0, 1e-9);
      EXPECT_EQ(ClassifierOutput(&o, id, d.rows[i].data(), d.features(), 2, nullptr, nullptr,
                                 d.data(), d.n(), d.labels.data(), nullptr, &model, -1, nullptr, -1,
                                 nullptr, &ensemble),
                cls);
      EXPECT_GT(
          ClassifierMargin(&o, id, d.rows[i].data(), d.features(), 2, nullptr, nullptr, d.labels[i],
                           d.data(), d.n(), d.labels.data(), nullptr, &model, &ensemble, nullptr),
          0.0);
    }
    EXPECT_EQ(correct, d.n());
    ClassifierFree(&o, &model, id, 2, d.features(), &ensemble);
    EXPECT_EQ(model.any, nullptr);
  }
  omp_set_num_threads(2);
}

// The same forests on the sparse form of the set give the same training accuracy.
TEST(ForestLearners, SparseRowsAreLearned) {
  TreeData d = SeparableSet();
  GlobalParameters o = ForestOptions();
  omp_set_num_threads(1);
  for (int id : kForestIds) {
    if (id == LEARNER_IBRF) continue;  // refuses sparse data (see the refusals)
    SCOPED_TRACE(learner[id]);
    srandom(5);
    srand(5);
    void *model =
        TrainForestLearner(&o, id, d.sparse_pointers.data(), d.n(), d.labels.data(), d.features(),
                           2, d.index_pointers.data(), nullptr, nullptr, nullptr);
    int correct = 0;
    for (int i = 0; i < d.n(); i++)
      correct += ForestLearnerOutput(&o, id, model, d.sparse_pointers[i], d.features(), nullptr, 2,
                                     d.index_pointers[i], nullptr) == d.labels[i];
    EXPECT_EQ(correct, d.n());
    FreeForestLearner(&o, id, &model);
  }
  omp_set_num_threads(2);
}

// With one thread, the same seed grows the same forest.
TEST(ForestLearners, SameSeedSameForest) {
  TreeData d = SeparableSet();
  GlobalParameters o = ForestOptions();
  omp_set_num_threads(1);
  const int forest_ids[] = {LEARNER_RFOREST, LEARNER_EXTRATREE,   LEARNER_NOISYFOREST,
                            LEARNER_IBRF,    LEARNER_CRAZYFOREST, LEARNER_CRAZIESTFOREST};
  o.noisyforest_noise_ratio = 0.2;
  forest_learner_drops_trees = 0;  // the fingerprint reads the pointer trees
  for (int id : forest_ids) {
    SCOPED_TRACE(learner[id]);
    std::string prints[2];
    for (std::string &print : prints) {
      srandom(23);
      void *model = TrainForestLearner(&o, id, d.data(), d.n(), d.labels.data(), d.features(), 2,
                                       nullptr, nullptr, nullptr, nullptr);
      print = Fingerprint(static_cast<Forest *>(model));
      FreeForestLearner(&o, id, &model);
    }
    EXPECT_EQ(prints[0], prints[1]);
    EXPECT_FALSE(prints[0].empty());
  }
  forest_learner_drops_trees = 1;
  std::string oblique[2], small[2];
  for (int k = 0; k < 2; k++) {
    srandom(23);
    ObliqueForest *f = TrainCrazyObliqueForest(&o, d.data(), nullptr, d.n(), d.labels.data(),
                                               d.features(), nullptr, nullptr, 2);
    for (int t = 0; t < f->n_trees; t++) AppendObliqueNode(f->trees[t], d.features(), &oblique[k]);
    FreeObliqueRForest(f);
    FREE(f);
    srand(23);
    rf_node **rf = TrainRandomForest(&o, d.data(), nullptr, d.n(), d.labels.data(), d.features(),
                                     nullptr, nullptr);
    for (int t = 0; t < o.random_forest_trees; t++) AppendSmallNode(rf[t], &small[k]);
    release_forest(rf, o.random_forest_trees);
  }
  EXPECT_EQ(oblique[0], oblique[1]);
  EXPECT_EQ(small[0], small[1]);
  omp_set_num_threads(2);
}

// The parallel vote gives the same classes and scores with one and two threads.
TEST(ForestLearners, ParallelVoteMatchesOneThread) {
  TreeData d = SeparableSet();
  GlobalParameters o = ForestOptions();
  o.random_forest_trees = 15;
  omp_set_num_threads(1);
  srandom(3);
  Forest *forest = TrainRForest(&o, d.data(), nullptr, d.n(), d.labels.data(), d.features(),
                                nullptr, nullptr, 2, true, false, false);
  auto votes = [&](int threads) {
    omp_set_num_threads(threads);
    std::vector<double> all;
    const double x[2] = {0.05, -0.02};
    double v[2];
    all.push_back(RForestClassify(forest, x, nullptr, 2, nullptr, 2, v));
    all.push_back(v[0]);
    all.push_back(v[1]);
    all.push_back(RForestMargin(forest, x, 1, 2, 0, nullptr, nullptr));
    for (int i = 0; i < d.n(); i++) {
      all.push_back(RForestClassify(forest, d.data()[i], nullptr, 2, nullptr, 2, v));
      all.push_back(v[0]);
    }
    return all;
  };
  EXPECT_EQ(votes(1), votes(2));
  FreeRForest(forest);
  FREE(forest);
  omp_set_num_threads(2);
}

// No forest is grown without a feature or an instance to learn from.
TEST(ForestLearners, NothingToLearnGivesNoForest) {
  TreeData d = SeparableSet();
  GlobalParameters o = ForestOptions();
  const std::vector<int> no_feature(2, 0), no_instance(d.n(), 0);
  struct Case {
    const char *name;
    int n;
    const int *mask;
    const int *subset;
  } cases[] = {{"no feature", d.n(), no_feature.data(), nullptr},
               {"no instance", d.n(), nullptr, no_instance.data()},
               {"empty set", 0, nullptr, nullptr}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TrainRForest(&o, d.data(), c.mask, c.n, d.labels.data(), 2, c.subset, nullptr, 2,
                           false, false, false),
              nullptr);
    EXPECT_EQ(TrainCrazyForest(&o, d.data(), c.mask, c.n, d.labels.data(), 2, c.subset, nullptr, 2,
                               false, false, nullptr),
              nullptr);
    EXPECT_EQ(TrainCrazyObliqueForest(&o, d.data(), c.mask, c.n, d.labels.data(), 2, c.subset,
                                      nullptr, 2),
              nullptr);
    EXPECT_EQ(TrainRandomForest(&o, d.data(), c.mask, c.n, d.labels.data(), 2, c.subset, nullptr),
              nullptr);
    // An empty forest slot answers class 0, margin 0 and is released quietly.
    void *empty = nullptr;
    EXPECT_EQ(ForestLearnerOutput(&o, LEARNER_RFOREST, empty, d.data()[0], 2, nullptr, 2, nullptr,
                                  nullptr),
              0);
    EXPECT_EQ(ForestLearnerMargin(&o, LEARNER_RF, empty, d.data()[0], 0, 2, nullptr, 2, nullptr),
              0.0);
    FreeForestLearner(&o, LEARNER_CRAZYFOREST, &empty);
  }
}

// The refusals and fatal paths of the forests, each with its status and message.
TEST(ForestLearners, Refusals) {
  TreeData d = SeparableSet();
  std::vector<int> three = d.labels;
  three[0] = 2;
  struct Case {
    const char *name;
    std::function<void()> body;
    int status;
    const char *message;
  } cases[] = {
      {"iBRF with three classes",
       [&] {
         GlobalParameters o = ForestOptions();
         TrainRForest(&o, d.data(), nullptr, d.n(), three.data(), 2, nullptr, nullptr, 3, false,
                      true, false);
       },
       6, "iBRF only valid for 2 classes"},
      {"iBRF with sparse rows",
       [&] {
         GlobalParameters o = ForestOptions();
         TrainRForest(&o, d.sparse_pointers.data(), nullptr, d.n(), d.labels.data(), 2, nullptr,
                      d.index_pointers.data(), 2, false, true, false);
       },
       1, "iBRF for sparse datasets"},
      {"balance without a subset",
       [&] {
         GlobalParameters o = ForestOptions();
         double **rows = d.data();
         int n = d.n();
         int *labels = d.labels.data();
         int *subset = nullptr;
         int **sparse = nullptr;
         ImprovedBalanced(&o, &rows, &n, &labels, &subset, 2, nullptr, &sparse, 2);
       },
       6, "Improved balance is carried out using sampling, subset cannot be NULL"},
      {"balance of sparse rows",
       [&] {
         GlobalParameters o = ForestOptions();
         double **rows = d.data();
         int n = d.n();
         int *labels = d.labels.data();
         std::vector<int> all(d.n(), 1);
         int *subset = all.data();
         int **sparse = d.index_pointers.data();
         ImprovedBalanced(&o, &rows, &n, &labels, &subset, 2, nullptr, &sparse, 2);
       },
       1, "iBRF for sparse data"},
      {"cleaning rule with three classes",
       [&] {
         std::vector<int> all(d.n(), 1);
         NeighborhoodCleaningRule(d.data(), d.n(), three.data(), all.data(), 3, 3, nullptr, nullptr,
                                  2, 1);
       },
       6, "Neighborhood Cleaning Rule only for 2 class problems"},
      {"crazy tree without features",
       [&] {
         GlobalParameters o = ForestOptions();
         const int none[2] = {0, 0};
         CrazyTreeTrain(&o, d.data(), d.n(), d.labels.data(), 2, nullptr, none, 2, nullptr, false,
                        nullptr, false, nullptr);
       },
       9, "No features to construct the tree"},
      {"remove-worst ratio of 1",
       [&] {
         GlobalParameters o = ForestOptions();
         o.crazyforest_remove_worst_trees_ratio = 1.0;
         TrainCrazyForest(&o, d.data(), nullptr, d.n(), d.labels.data(), 2, nullptr, nullptr, 2,
                          false, false, nullptr);
       },
       6, "CrazyForest remove worst trees ratio must be below 1"},
      {"tree array allocation",
       [&] {
         GlobalParameters o = ForestOptions();
         SetAllocationFailureCountdown(0);
         TrainRForest(&o, d.data(), nullptr, d.n(), d.labels.data(), 2, nullptr, nullptr, 2, false,
                      false, false);
       },
       4, "TrainRForest: forest->trees"},
      {"forest released twice",
       [&] {
         Forest f{0, nullptr, nullptr, nullptr};
         FreeRForest(&f);
       },
       4, "Attempt to free NULL pointer"},
      {"empty crazy-tree slot",
       [&] {
         GlobalParameters o = ForestOptions();
         void *empty = nullptr;
         FreeForestLearner(&o, LEARNER_CRAZYTREE, &empty);
       },
       4, "Attempt to free NULL pointer"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ChildResult r = RunInChild(c.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.output, Expected(c.status, c.message));
  }
}

// One voting tree: the forest's class is the tree's and its probability is 1.
// Trees of alpha 0 do not vote; with no voting tree every vote is 0, class 0.
TEST(RForest, VotesFollowTheWeights) {
  LeafForest one({1}, 3);
  const double x[1] = {2.385};
  double p[3];
  EXPECT_EQ(RForestClassify(&one.forest, x, nullptr, 1, nullptr, 3, p), 1);
  EXPECT_DOUBLE_EQ(p[1], 1.0);
  EXPECT_DOUBLE_EQ(p[0] + p[2], 0.0);

  LeafForest three({2, 2, 1}, 3);
  three.forest.alpha[0] = 0.0;
  three.forest.alpha[1] = 0.5;
  three.forest.alpha[2] = 2.0;
  EXPECT_EQ(RForestClassify(&three.forest, x, nullptr, 1, nullptr, 3, p), 1);
  // Votes (0, 2, 0.5) over 2.5: margin of class 1 is 0.8 - 0.2; of class 2, 0.2 - 0.8.
  EXPECT_NEAR(RForestMargin(&three.forest, x, 1, 3, 0, nullptr, nullptr), 0.6, kTolerance);
  EXPECT_NEAR(RForestMargin(&three.forest, x, 2, 3, 0, nullptr, nullptr), -0.6, kTolerance);

  for (int t = 0; t < 3; t++) three.forest.alpha[t] = 0.0;
  EXPECT_EQ(RForestClassify(&three.forest, x, nullptr, 1, nullptr, 3, p), 0);
  EXPECT_EQ(p[0] + p[1] + p[2], 0.0);
  // One class: the other vote counts as -100000.
  LeafForest single({0}, 1);
  EXPECT_NEAR(RForestMargin(&single.forest, x, 0, 1, 0, nullptr, nullptr), 100001.0, kTolerance);
}

// T trees give T (T - 1) / 2 lines; identical trees have error means equal to
// their error and kappa 1 (full agreement).
TEST(RForest, KappaErrorFileHasOneLinePerPair) {
  TempDir dir;
  const std::string path = dir.path() + "/kappa-error.txt";
  LeafForest f({1, 1, 1, 1}, 2);
  TreeData d = SeparableSet();
  double kappa = -1, error = -1;
  ForestKappaError(&f.forest, 2, nullptr, d.data(), d.n(), d.labels.data(), &kappa, &error,
                   path.c_str(), false);
  const std::string text = ReadFile(path);
  int lines = 0;
  for (char c : text) lines += c == '\n';
  EXPECT_EQ(lines, 6);
  EXPECT_NEAR(error, 0.5, kTolerance);  // every tree answers 1 for half the set
  EXPECT_NEAR(kappa, 1.0, kTolerance);
  ForestKappaError(&f.forest, 2, nullptr, d.data(), d.n(), d.labels.data(), &kappa, &error,
                   path.c_str(), true);
  lines = 0;
  for (char c : ReadFile(path)) lines += c == '\n';
  EXPECT_EQ(lines, 12);
  // One tree: no pair, means 0 and an empty file.
  LeafForest one({0}, 2);
  ForestKappaError(&one.forest, 2, nullptr, d.data(), d.n(), d.labels.data(), &kappa, &error,
                   path.c_str(), false);
  EXPECT_EQ(kappa, 0.0);
  EXPECT_EQ(error, 0.0);
  EXPECT_EQ(ReadFile(path), "");
  const std::string missing = dir.path() + "/no-such-dir/kappa.txt";
  ChildResult r = RunInChild([&] {
    ForestKappaError(&one.forest, 2, nullptr, d.data(), d.n(), d.labels.data(), &kappa, &error,
                     missing.c_str(), false);
  });
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.output, Expected(3, ("Cannot open kappa-error file " + missing).c_str()));
}

// The kappa-error diagram of the test-all loop reaches the forest's own dump.
TEST(RForest, KappaErrorThroughTheEnsembleInterface) {
  TempDir dir;
  const std::string path = dir.path() + "/diagram.txt";
  TreeData d = SeparableSet();
  GlobalParameters o = ForestOptions();
  o.random_forest_trees = 4;
  srandom(13);
  LearnerModel model{};
  void *ensemble = nullptr;
  ClassifierTraining(&o, LEARNER_RFOREST, d.data(), d.n(), d.labels.data(), 2, 2, nullptr, nullptr,
                     nullptr, true, &model, &ensemble, nullptr);
  double kappa = -1, error = -1;
  KappaError(&o, LEARNER_RFOREST, 2, 2, nullptr, nullptr, d.data(), d.n(), d.labels.data(),
             &ensemble, &model, &kappa, &error, path.c_str(), false);
  int lines = 0;
  for (char c : ReadFile(path)) lines += c == '\n';
  EXPECT_EQ(lines, 6);
  EXPECT_GE(kappa, -1.0);
  EXPECT_LE(kappa, 1.0);
  EXPECT_GE(error, 0.0);
  ClassifierFree(&o, &model, LEARNER_RFOREST, 2, 2, &ensemble);
}

// The cleaning rule: a majority instance inside the minority region removes
// itself; a misclassified minority instance removes its majority neighbours.
TEST(RForest, NeighborhoodCleaningRule) {
  // Feature values: majority (class 0) at 0, 0.1, 0.2, 0.3 and one at 5.05; minority
  // (class 1) at 5, 5.1, 5.2. With k = 3, the majority instance at 5.05 has the
  // neighbours 5, 5.1, 5.2 (class 1) and is removed; nothing else is misclassified.
  TreeData d({{0}, {0.1}, {0.2}, {0.3}, {5.05}, {5}, {5.1}, {5.2}}, {0, 0, 0, 0, 0, 1, 1, 1});
  std::vector<int> subset(d.n(), 1);
  NeighborhoodCleaningRule(d.data(), d.n(), d.labels.data(), subset.data(), 3, 2, nullptr, nullptr,
                           1, 1);
  EXPECT_EQ(subset, (std::vector<int>{1, 1, 1, 1, 0, 1, 1, 1}));
  // A minority instance among majority ones removes its majority neighbours.
  TreeData e({{0}, {0.1}, {0.2}, {0.15}, {5}, {5.1}, {5.2}}, {0, 0, 0, 1, 1, 1, 1});
  std::vector<int> s2(e.n(), 1);
  NeighborhoodCleaningRule(e.data(), e.n(), e.labels.data(), s2.data(), 2, 2, nullptr, nullptr, 1,
                           1);
  // 0.15's two nearest are 0.1 and 0.2; 0 and 0.1 and 0.2 are classified by their
  // majority neighbours correctly.
  EXPECT_EQ(s2, (std::vector<int>{1, 0, 0, 1, 1, 1, 1}));
}

// Balancing a drawn sample from the distances measured once for the training set
// (and from the lists of SMOTE neighbours made of them) gives the sample that
// measuring its own rows gives: the same cleaning (ties between equal rows,
// duplicates of one instance, a feature mask) and the same SMOTE rows, each named
// with the two rows it lies between.
TEST(RForest, BalancingFromMeasuredDistancesEqualsMeasuringTheSample) {
  // 60 instances of three features on a coarse grid, so that many distances tie
  // (more instances than a list of nearest ones holds, more minority instances
  // than a list of SMOTE neighbours holds); class 1 is the minority.
  // Classes of nearly as many instances (29 and 31), where a sample's minority is
  // either class, balanced from lists of the set's minority alone and of both.
  std::vector<std::vector<double>> rows;
  std::vector<int> classes, even;
  for (int i = 0; i < 60; i++) {
    rows.push_back({static_cast<double>(i % 4), static_cast<double>((i * 7) % 3), (i % 5) * 0.5});
    classes.push_back(i % 3 == 0 || i == 7 ? 1 : 0);
    even.push_back((i / 2 + i / 7) % 2 == 1 || i == 4 ? 1 : 0);
  }
  const int mask[3] = {1, 0, 1};
  struct Case {
    bool evenly;
    int both;
  } cases[] = {{false, 1}, {true, 0}, {true, 1}};
  for (const Case &c : cases)
  // The measure of every pair (labels NULL) is the one the labels' forests share.
  for (const int *features : {static_cast<const int *>(nullptr), mask})
    for (int k : {1, 3, 5, 20})  // 20: past the lists of nearest instances
      for (unsigned seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(testing::Message() << "k " << k << " seed " << seed << " mask "
                                        << (features != nullptr) << " even " << c.evenly
                                        << " both " << c.both);
        smote_lists_both_near_classes = c.both;
        TreeData d(rows, c.evenly ? even : classes);
        GlobalParameters o = ForestOptions();
        o.ibrf_k = k;
        const int *measured_labels = seed % 2 ? d.labels.data() : nullptr;
        PairDistances *distances =
            MeasurePairDistances(d.data(), d.n(), measured_labels, nullptr, features, 3);
        ASSERT_NE(distances, nullptr);
        MinorityNeighbours *neighbours =
            ListMinorityNeighbours(distances, d.data(), d.n(), d.labels.data(), nullptr, 3);
        ASSERT_NE(neighbours, nullptr);
        srandom(seed);
        const int m = d.n();
        std::vector<int> instance(m);
        for (int r = 0; r < m; r++) instance[r] = static_cast<int>(random() % m);
        struct Balanced {
          double **rows;
          int *labels, *subset, n;
        } out[3];
        std::vector<int> ends[3];
        for (int way = 0; way < 3; way++) {
          Balanced &b = out[way];
          AllocateOrExit(&b.rows, m, "test", "rows");
          AllocateOrExit(&b.labels, m, "test", "labels");
          AllocateOrExit(&b.subset, m, "test", "subset");
          for (int r = 0; r < m; r++) {
            b.rows[r] = d.data()[instance[r]];
            b.labels[r] = d.labels[instance[r]];
            b.subset[r] = 1;
          }
          b.n = m;
          int **sparse = nullptr;
          srandom(seed + 100);
          ImprovedBalancedOfDrawn(&o, &b.rows, &b.n, &b.labels, &b.subset, 2, features, &sparse, 3,
                                  way == 0 ? nullptr : distances, way == 2 ? neighbours : nullptr,
                                  instance.data(), &ends[way]);
        }
        EXPECT_GT(out[0].n, m);  // SMOTE added rows
        // A SMOTE row is x + u (y - x) of its two minority rows x and y, one u for
        // every feature.
        for (int way = 0; way < 3; way++) {
          ASSERT_EQ(ends[way].size(), 2u * (out[way].n - m));
          EXPECT_EQ(ends[way], ends[0]);
          for (int r = m; r < out[way].n; r++) {
            const int a = ends[way][2 * (r - m)], b = ends[way][2 * (r - m) + 1];
            ASSERT_TRUE(a >= 0 && a < m && b >= 0 && b < m);
            EXPECT_EQ(out[way].labels[a], out[way].labels[r]);
            EXPECT_EQ(out[way].labels[b], out[way].labels[r]);
            double u = -1.0;
            for (int f = 0; f < 3; f++) {
              const double x = out[way].rows[a][f], y = out[way].rows[b][f];
              const double v = out[way].rows[r][f];
              if (x == y) {
                EXPECT_EQ(v, x) << r << " " << f;
                continue;
              }
              const double at = (v - x) / (y - x);
              EXPECT_TRUE(at >= 0.0 && at <= 1.0) << r << " " << f;
              if (u >= 0.0) {
                EXPECT_NEAR(at, u, 1e-12) << r << " " << f;
              }
              u = at;
            }
          }
        }
        for (int way = 1; way < 3; way++) {
          ASSERT_EQ(out[0].n, out[way].n);
          for (int r = 0; r < out[0].n; r++) {
            EXPECT_EQ(out[0].labels[r], out[way].labels[r]) << way << " " << r;
            EXPECT_EQ(out[0].subset[r], out[way].subset[r]) << way << " " << r;
            EXPECT_EQ(0, memcmp(out[0].rows[r], out[way].rows[r], 3 * sizeof(double)))
                << way << " " << r;
          }
        }
        for (Balanced &b : out) {
          if (b.n > m) FREE(b.rows[m]);  // the block of every SMOTE row
          FREE(b.rows);
          FREE(b.labels);
          FREE(b.subset);
        }
        FreeMinorityNeighbours(neighbours);
        FreePairDistances(distances);
      }
  smote_lists_both_near_classes = 1;
}

// SMOTE's rows formed four values at a time in vector lanes are the rows formed
// one value at a time, bit for bit, over a width of lanes and a rest, with
// negative zeros, infinities and NaN among the values; either way the rows are
// one block.
TEST(RForest, SmoteRowsInLanesEqualRowsValueByValue) {
  const int n = 40, F = 11;
  std::vector<std::vector<double>> rows(n, std::vector<double>(F));
  std::vector<int> classes(n);
  for (int i = 0; i < n; i++) {
    for (int f = 0; f < F; f++) rows[i][f] = ((i * 13 + f * 7) % 17) * 0.37 - 2.0;
    rows[i][3] = i % 4 == 0 ? -0.0 : 1e-300 * i;
    if (i % 9 == 2) rows[i][5] = NAN;
    if (i % 11 == 4) rows[i][10] = i % 2 ? INFINITY : -INFINITY;
    classes[i] = i % 3 == 0 ? 1 : 0;
  }
  TreeData d(rows, classes);
  GlobalParameters o = ForestOptions();
  o.ibrf_smote_ratio = 2.5;
  std::vector<double *> out_rows[2];
  int out_n[2];
  for (int lanes = 0; lanes < 2; lanes++) {
    smote_rows_in_lanes = lanes;
    double **sample;
    int *labels, *subset;
    AllocateOrExit(&sample, n, "test", "rows");
    AllocateOrExit(&labels, n, "test", "labels");
    AllocateOrExit(&subset, n, "test", "subset");
    for (int r = 0; r < n; r++) {
      sample[r] = d.data()[r];
      labels[r] = d.labels[r];
      subset[r] = 1;
    }
    int m = n, **sparse = nullptr;
    srandom(17);
    ImprovedBalanced(&o, &sample, &m, &labels, &subset, 2, nullptr, &sparse, F);
    out_n[lanes] = m;
    out_rows[lanes].assign(sample, sample + m);
    FREE(sample);
    FREE(labels);
    FREE(subset);
  }
  smote_rows_in_lanes = 1;
  ASSERT_EQ(out_n[0], out_n[1]);
  EXPECT_GT(out_n[0], n + 10);  // SMOTE added rows
  for (int r = n; r < out_n[0]; r++)
    for (int f = 0; f < F; f++) {
      const double x = out_rows[0][r][f], y = out_rows[1][r][f];
      EXPECT_TRUE(memcmp(&x, &y, sizeof x) == 0 || (std::isnan(x) && std::isnan(y)))
          << r << " " << f << " " << x << " " << y;
    }
  // The SMOTE rows lie one after another in one block, which the first holds.
  for (auto &made : out_rows) {
    for (int r = n; r < static_cast<int>(made.size()); r++)
      EXPECT_EQ(made[r], made[n] + static_cast<long>(r - n) * F) << r;
    FREE(made[n]);
  }
}

// Summing each pair's squared differences once for both distances gives the
// measure of summing them apart, bit for bit: every SMOTE distance (pairs of one
// class with labels, every pair without) and every list of nearest instances, over
// more instances than a packed block holds, with ties, negative zeros, infinities
// and NaN, instances left out, and no mask or one that keeps every feature.
TEST(RForest, PairsMeasuredOnceEqualMeasuringEachDistance) {
  const int n = 83, F = 5;
  std::vector<std::vector<double>> rows(n, std::vector<double>(F));
  std::vector<int> classes(n), subset(n);
  unsigned state = 7u;
  auto next = [&state]() {
    state = state * 1103515245u + 12345u;
    return (state >> 8) % 1000;
  };
  for (int i = 0; i < n; i++) {
    for (int f = 0; f < F; f++) rows[i][f] = static_cast<double>(next() % 7) * 0.3 - 0.9;
    rows[i][1] = next() % 5 == 0 ? -0.0 : rows[i][1] * 1e-3;
    if (i % 29 == 3) rows[i][2] = NAN;
    if (i % 31 == 5) rows[i][3] = i % 2 ? INFINITY : -INFINITY;
    rows[i][4] = static_cast<double>(next()) * 1e153;  // squares past the largest double
    classes[i] = next() % 3 == 0 ? 1 : 0;
    subset[i] = next() % 7 != 0;
  }
  TreeData d(rows, classes);
  const int ones[F] = {1, 1, 1, 1, 1};
  struct Case {
    const int *labels, *subset, *features;
  } cases[] = {{nullptr, nullptr, nullptr},
               {d.labels.data(), nullptr, ones},
               {nullptr, subset.data(), ones},
               {d.labels.data(), subset.data(), nullptr}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message()
                 << (c.labels != nullptr) << (c.subset != nullptr) << (c.features != nullptr));
    PairDistances *measured[2];
    for (int once = 0; once < 2; once++) {
      pair_distances_measured_once = once;
      measured[once] = MeasurePairDistances(d.data(), n, c.labels, c.subset, c.features, F);
      ASSERT_NE(measured[once], nullptr);
    }
    pair_distances_measured_once = 1;
    for (int a = 0; a < n; a++) {
      for (int b = 0; b < n; b++) {
        const double x = MeasuredSmoteDistance(measured[0], a, b);
        const double y = MeasuredSmoteDistance(measured[1], a, b);
        EXPECT_TRUE(memcmp(&x, &y, sizeof x) == 0 || (std::isnan(x) && std::isnan(y)))
            << a << " " << b << " " << x << " " << y;
      }
      const int *list[2];
      const double *distance[2];
      int count[2];
      double below[2];
      for (int once = 0; once < 2; once++)
        MeasuredNearList(measured[once], a, &list[once], &distance[once], &count[once],
                         &below[once]);
      ASSERT_EQ(count[0], count[1]) << a;
      EXPECT_EQ(0, memcmp(&below[0], &below[1], sizeof(double))) << a;
      for (int e = 0; e < count[0]; e++) {
        EXPECT_EQ(list[0][e], list[1][e]) << a << " " << e;
        EXPECT_EQ(0, memcmp(&distance[0][e], &distance[1][e], sizeof(double))) << a << " " << e;
      }
    }
    // The lists were filled: a selected instance lists itself or a nearer one.
    const int *list;
    const double *distance;
    int count;
    double below;
    MeasuredNearList(measured[1], subset[10] ? 10 : 11, &list, &distance, &count, &below);
    EXPECT_GT(count, 0);
    for (PairDistances *m : measured) FreePairDistances(m);
  }
}

// ---- Small random forest --------------------------------------------------------

namespace {

// Draws 0 .. 999 of a small congruential generator, for the tests' fixtures.
struct SmallDraws {
  unsigned state;
  unsigned operator()() {
    state = state * 1103515245u + 12345u;
    return (state >> 8) % 1000;
  }
};

// A tree that always answers `cls` (every row is below +infinity on feature 0).
rf_node *ConstantTree(float cls) {
  rf_node *node = static_cast<rf_node *>(malloc(sizeof(rf_node)));
  *node = rf_node{0, 1e30f, nullptr, nullptr, nullptr, cls, cls};
  return node;
}

}  // namespace

TEST(SmallRandomForest, VotesTiesAndMargins) {
  rf_node **forest = static_cast<rf_node **>(malloc(sizeof(rf_node *) * 4));
  const float classes[] = {3, 1, 3, 1};
  for (int t = 0; t < 4; t++) forest[t] = ConstantTree(classes[t]);
  const double x[1] = {2.385};
  int votes[4];
  // A tie between classes 1 and 3 predicts class 1.
  EXPECT_EQ(RandomForestClassify(forest, x, nullptr, 1, nullptr, 4, 4, votes), 1);
  EXPECT_EQ(votes[1], 2);
  EXPECT_EQ(votes[3], 2);
  release_forest(forest, 4);

  // Three trees vote (2, 1, 0): margin 1 for true class 0, -1 for true class 1.
  forest = static_cast<rf_node **>(malloc(sizeof(rf_node *) * 3));
  const float three[] = {0, 0, 1};
  for (int t = 0; t < 3; t++) forest[t] = ConstantTree(three[t]);
  EXPECT_EQ(RandomForestMargin(forest, x, 0, 3, 1, nullptr, nullptr, 3), 1.0);
  EXPECT_EQ(RandomForestMargin(forest, x, 1, 3, 1, nullptr, nullptr, 3), -1.0);
  release_forest(forest, 3);
}

// With ratio 1.0 the sample holds every row exactly once.
TEST(SmallRandomForest, SampleHoldsEveryRowOnce) {
  std::vector<std::vector<float>> rows(7, std::vector<float>(2, 0.0f));
  std::vector<float *> pointers;
  for (auto &r : rows) pointers.push_back(r.data());
  srand(4);
  float **sample = subsample(pointers.data(), 7, 2, 1.0f);
  std::vector<float *> seen(sample, sample + 7);
  std::sort(seen.begin(), seen.end());
  std::vector<float *> expected(pointers);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(seen, expected);
  free(sample);
}

// Gini of a pure node is 0 at the first candidate and first row; that split
// leaves the left half empty, so both leaf classes are the node's class. With
// "DT maximum depth" 1 the tree is the root split with two leaves.
TEST(SmallRandomForest, SplitsAndDepth) {
  std::vector<std::vector<float>> rows = {{2.385f, 1}, {3.5f, 1}, {4.25f, 1}};
  std::vector<float *> pointers;
  for (auto &r : rows) pointers.push_back(r.data());
  srand(2);
  rf_split split;
  calculate_best_data_split(&split, pointers.data(), 1, 3, 2);
  EXPECT_EQ(split.index, 0);
  EXPECT_EQ(split.value, 2.385f);
  EXPECT_EQ(split.gini, 0.0f);
  EXPECT_EQ(split.groups->left_count, 0);
  rf_node **one = static_cast<rf_node **>(malloc(sizeof(rf_node *)));
  one[0] = static_cast<rf_node *>(malloc(sizeof(rf_node)));
  *one[0] = rf_node{split.index, split.value, split.groups, nullptr, nullptr, -1, -1};
  grow(one[0], 30, 1, 1, 1, 3, 2);
  EXPECT_EQ(one[0]->left_class, 1.0f);
  EXPECT_EQ(one[0]->right_class, 1.0f);
  release_forest(one, 1);

  std::vector<std::vector<float>> mixed = {{1, 0}, {2, 0}, {3, 1}, {4, 1}, {5, 0}, {6, 1}};
  pointers.clear();
  for (auto &r : mixed) pointers.push_back(r.data());
  rf_node **tree = static_cast<rf_node **>(malloc(sizeof(rf_node *)));
  tree[0] = build_tree(pointers.data(), 1, 1, 1, 6, 2);
  EXPECT_EQ(tree[0]->left, nullptr);
  EXPECT_EQ(tree[0]->right, nullptr);
  EXPECT_GE(tree[0]->left_class, 0.0f);
  EXPECT_GE(tree[0]->right_class, 0.0f);
  release_forest(tree, 1);
}

// One selected feature with percentage 0.5 would give (int)0.5 = 0 candidates and
// a split search without a feature (feature 2^31 - 1, read out of bounds by the
// prediction); the candidate count is kept at 1, so every split tests a feature.
TEST(SmallRandomForest, OneSelectedFeatureStillSplits) {
  TreeData d = SeparableSet();
  GlobalParameters o = ForestOptions();
  const int mask[2] = {0, 1};
  srand(9);
  rf_node **forest =
      TrainRandomForest(&o, d.data(), mask, d.n(), d.labels.data(), 2, nullptr, nullptr);
  ASSERT_NE(forest, nullptr);
  for (int t = 0; t < o.random_forest_trees; t++) {
    EXPECT_GE(forest[t]->index, 0);
    EXPECT_LT(forest[t]->index, 2);
  }
  for (int i = 0; i < d.n(); i++) {
    const int cls = RandomForestClassify(forest, d.data()[i], nullptr, 2, mask,
                                         o.random_forest_trees, 2, nullptr);
    EXPECT_TRUE(cls == 0 || cls == 1);
  }
  release_forest(forest, o.random_forest_trees);
}

// More candidates than features cannot be drawn distinct; the search takes every
// feature once instead of drawing forever.
TEST(SmallRandomForest, CandidateCountAboveTheFeaturesEnds) {
  std::vector<std::vector<float>> rows = {{1, 5, 0}, {2, 4, 1}, {3, 3, 1}};
  std::vector<float *> pointers;
  for (auto &r : rows) pointers.push_back(r.data());
  srand(1);
  rf_split split;
  calculate_best_data_split(&split, pointers.data(), 5, 3, 3);
  // Feature 0 at 2 (or feature 1 at 4) separates the classes: Gini 0.
  EXPECT_EQ(split.gini, 0.0f);
  free(split.groups->left);
  free(split.groups->right);
  free(split.groups);
}

// The split search sorts each candidate's values once; it finds what the pass
// per row (split_dataset and gini_index at every row's value, first strictly
// lower Gini) finds: the same feature, value and Gini to the last bit, on rows
// with repeated values, negative zeros, NaN values and three classes, few or many.
TEST(SmallRandomForest, SortedSplitSearchMatchesThePassPerRow) {
  SmallDraws next{5u};
  for (int trial = 0; trial < 40; trial++) {
    SCOPED_TRACE(trial);
    // Every tenth set is large enough for the counting passes of the sort.
    const int n_rows = (trial % 10 == 9 ? 256 : 3) + static_cast<int>(next() % 40), n_cols = 5;
    std::vector<std::vector<float>> rows(n_rows, std::vector<float>(n_cols));
    for (auto &r : rows) {
      r[0] = static_cast<float>(next() % 4);
      r[1] = static_cast<float>(next() % 200) * 0.37f;
      r[2] = next() % 5 == 0 ? -0.0f : (next() % 11 == 0 ? NAN : static_cast<float>(next() % 3));
      // Values a few units in the last place apart (they differ in the low bits alone).
      r[3] = trial % 10 == 9 ? 1.5f + static_cast<float>(next() % 50) * 1.1920929e-7f : 1.5f;
      r[4] = static_cast<float>((r[0] > 1.0f ? 1 : 0) + (next() % 4 == 0 ? 1 : 0) + (trial % 2));
    }
    std::vector<float *> pointers;
    for (auto &r : rows) pointers.push_back(r.data());
    const int n_features = 1 + static_cast<int>(next() % 4);
    rf_split fast;
    {
      MemberRandomState member;
      SeedMemberRandomState(&member, trial);
      MemberRandomScope scope(&member);
      calculate_best_data_split(&fast, pointers.data(), n_features, n_rows, n_cols);
    }
    // The pass per row, with the same candidate draws.
    int n_values = 0;
    float *class_values = get_class_values(pointers.data(), n_rows, n_cols, &n_values);
    std::vector<int> candidates;
    {
      MemberRandomState member;
      SeedMemberRandomState(&member, trial);
      MemberRandomScope scope(&member);
      while (static_cast<int>(candidates.size()) < n_features) {
        const int f = MemberRand() % (n_cols - 1);
        if (!contains_int(candidates.data(), static_cast<int>(candidates.size()), f))
          candidates.push_back(f);
      }
    }
    int index = 2147483647;
    float value = 0.0f, best = 2147483648.0f;
    for (int f : candidates)
      for (int r = 0; r < n_rows; r++) {
        rf_groups *g = split_dataset(f, pointers.data(), n_rows, n_cols, rows[r][f]);
        const float gini = gini_index(g, class_values, n_values, n_cols);
        if (gini < best) {
          best = gini;
          index = f;
          value = rows[r][f];
        }
        free(g->left);
        free(g->right);
        free(g);
      }
    free(class_values);
    EXPECT_EQ(fast.index, index);
    EXPECT_EQ(std::memcmp(&fast.value, &value, sizeof value), 0);
    EXPECT_EQ(std::memcmp(&fast.gini, &best, sizeof best), 0);
    if (fast.groups) {
      free(fast.groups->left);
      free(fast.groups->right);
      free(fast.groups);
    }
  }
}

// The forests fit_model and fit_model_indexed grow on the rows with the same
// draws, node for node (feature, value bits, leaf classes).
void ExpectIndexedForestMatches(std::vector<std::vector<float>> &rows,
                                const rf_parameters &parameters, unsigned seed) {
  std::vector<float *> pointers;
  for (auto &r : rows) pointers.push_back(r.data());
  const int n_rows = static_cast<int>(rows.size()), n_cols = static_cast<int>(rows[0].size());
  std::string fingerprint[2];
  for (int road = 0; road < 2; road++) {
    MemberRandomState member;
    SeedMemberRandomState(&member, seed);
    MemberRandomScope scope(&member);
    rf_node **forest = road == 0
                           ? fit_model(pointers.data(), n_rows, n_cols, 0, parameters)
                           : fit_model_indexed(pointers.data(), n_rows, n_cols, 0, parameters);
    for (int t = 0; t < parameters.n_trees; t++) AppendSmallNode(forest[t], &fingerprint[road]);
    release_forest(forest, parameters.n_trees);
  }
  EXPECT_EQ(fingerprint[0], fingerprint[1]);
  EXPECT_GT(fingerprint[0].size(), 40u);
}

// The forest grown over the rank index of its rows is the forest of the split
// search per node, node for node (feature, value bits, leaf classes), on rows with
// repeated values, negative zeros, NaN values, constant columns, two and three
// classes, deep and shallow trees, few and many candidates.
TEST(SmallRandomForest, IndexedForestMatchesTheSearchPerNode) {
  SmallDraws next{11u};
  for (int trial = 0; trial < 12; trial++) {
    SCOPED_TRACE(trial);
    const int n_rows = 20 + static_cast<int>(next() % 60), n_cols = 7;
    const int n_classes = trial % 3 == 2 ? 3 : 2;
    std::vector<std::vector<float>> rows(n_rows, std::vector<float>(n_cols));
    for (auto &r : rows) {
      r[0] = static_cast<float>(next() % 4);
      r[1] = static_cast<float>(next() % 200) * 0.37f;
      r[2] = next() % 5 == 0 ? -0.0f : (next() % 11 == 0 ? NAN : static_cast<float>(next() % 3));
      r[3] = 1.5f;  // one value
      r[4] = next() % 7 == 0 ? NAN : static_cast<float>(next() % 90) * 1.1920929e-7f;
      r[5] = static_cast<float>(next() % 1000) - 500.0f;
      r[6] = static_cast<float>(((r[0] > 1.0f ? 1 : 0) + (next() % 4 == 0 ? 1 : 0)) % n_classes);
    }
    const rf_parameters parameters = {5, trial % 4 == 3 ? 2 : 30, trial % 2 ? 1 : 4,
                                      1 + static_cast<int>(next() % 6), 1.0f};
    ExpectIndexedForestMatches(rows, parameters, 100 + trial);
  }
}

// Two-class nodes of many rows pass over blocks of cuts their Gini bound rules
// out, and roots holding every row take their candidates' Gini from the search
// over all rows: the same forest as the search per node, on rows of many values,
// NaN values, features that copy or mirror each other, and classes in a pattern
// symmetric about the middle value. In every other set each row has a mirror
// image of its class, so that cuts on both sides of a root tie to the last bit
// and the first row holding the lowest Gini decides.
TEST(SmallRandomForest, TwoClassForestOverCutBlocksMatchesTheSearchPerNode) {
  SmallDraws next{41u};
  for (int trial = 0; trial < 8; trial++) {
    SCOPED_TRACE(trial);
    const bool mirrored = trial % 2 == 0;
    const int n_rows = 300 + static_cast<int>(next() % 100) * 2, n_cols = 7;
    std::vector<std::vector<float>> rows(n_rows, std::vector<float>(n_cols));
    for (int i = 0; i < n_rows; i++) {
      auto &r = rows[i];
      // Row i sits at place `at` of a symmetric pattern of classes.
      const int drawn = static_cast<int>(next() % 1000 * 4 + next() % 4);
      const int at = mirrored && i % 2 ? 3999 - static_cast<int>(rows[i - 1][0]) : drawn;
      const int mirror = std::min(at, 3999 - at);
      r[0] = static_cast<float>(at);
      r[1] = static_cast<float>(3999 - at) * 0.5f;  // the mirror image of column 0
      r[2] = next() % 9 == 0 ? NAN : static_cast<float>(next() % 700) * 0.013f;
      r[3] = static_cast<float>(at) + (next() % 3 == 0 ? 0.25f : 0.0f);
      // Column 0 but for a few rows: Gini values near column 0's, above or below.
      r[4] = next() % 40 == 0 ? static_cast<float>(next() % 1000 * 4) : r[0];
      r[5] = r[0];  // a copy of column 0
      const int noise = next() % 10 == 0 ? 1 : 0;
      r[6] = mirrored && i % 2
                 ? rows[i - 1][6]
                 : static_cast<float>((mirror / (trial % 4 < 2 ? 70 : 250) + noise) % 2);
    }
    const rf_parameters parameters = {4, 30, trial % 3 ? 1 : 5, 2 + static_cast<int>(next() % 4),
                                      trial % 3 == 2 ? 0.8f : 1.0f};
    ExpectIndexedForestMatches(rows, parameters, 300 + trial);
  }
}

// Two-class nodes of many rows keep their rows' class counts per word of 64
// ranks of every feature from their parent's (the smaller child counted, the
// larger the parent's less those) and read a candidate's open words from the rows
// listed in rank order, or count only those words: the same forest as the search
// per node, with splits that peel off a few rows at a time (classes in small
// pockets), features of few values (many rows per rank), negative zeros among
// zeros, ties between features, depth limits, and every row or part of them drawn.
TEST(SmallRandomForest, ForestOverKeptWordCountsMatchesTheSearchPerNode) {
  SmallDraws next{57u};
  for (int trial = 0; trial < 6; trial++) {
    SCOPED_TRACE(trial);
    const int n_rows = 400 + static_cast<int>(next() % 200), n_cols = 7;
    std::vector<std::vector<float>> rows(n_rows, std::vector<float>(n_cols));
    for (auto &r : rows) {
      const int at = static_cast<int>(next() % 3000);
      r[0] = static_cast<float>(at);
      r[1] = static_cast<float>(next() % 12);                             // few values
      r[2] = next() % 3 == 0 ? -0.0f : static_cast<float>(next() % 130);  // 130 values, -0 and 0
      r[3] = static_cast<float>(at / 7) * 0.5f;                           // ties with column 0
      r[4] = static_cast<float>(next() % 1000) * 0.01f - 5.0f;
      r[5] = static_cast<float>(3000 - at) + (next() % 5 == 0 ? 0.5f : 0.0f);
      // Pockets of the rarer class along column 0, and a little noise.
      const bool pocket = at % 300 < 40 || (at % 1000 > 900 && r[1] < 4.0f);
      r[6] = static_cast<float>(pocket != (next() % 25 == 0));
    }
    const rf_parameters parameters = {4, trial % 3 == 1 ? 6 : 30, trial % 2 ? 1 : 5,
                                      1 + static_cast<int>(next() % 5),
                                      trial % 3 == 2 ? 0.75f : 1.0f};
    ExpectIndexedForestMatches(rows, parameters, 500 + trial);
  }
}

// The distinct draws by a product and without a branch (rf_draws_by_product)
// give both growers the trees and the generator's place of the draws by division,
// and the indexed forest's leaves counted from the index's class numbers
// (rf_leaf_classes_from_index) the trees of leaves counted from the rows:
// candidates from one to every feature (and more, held to every feature), many
// features, every row drawn or part of them, a member state or rand()'s own, two
// and three classes, a class cell of -1 (counted for no class).
TEST(SmallRandomForest, DrawsAndLeafClassesOfNewRoadsGrowTheSameForests) {
  struct Case {
    int n_rows, n_cols, n_features;
    float ratio;
    bool member;
    int classes, lowest;
  };
  const Case cases[] = {{60, 5, 1, 1.0f, true, 2, 0},      {90, 5, 4, 1.0f, true, 3, 0},
                        {70, 4, 9, 0.8f, true, 2, 0},      {300, 160, 80, 1.0f, true, 2, 0},
                        {250, 301, 299, 0.6f, true, 3, -1}, {120, 40, 20, 1.0f, false, 3, 0}};
  int *const switches[] = {&rf_draws_by_product, &rf_leaf_classes_from_index};
  SmallDraws next{71u};
  for (int *const road_switch : switches)
  for (const Case &c : cases) {
    SCOPED_TRACE(c.n_cols);
    SCOPED_TRACE(road_switch == &rf_draws_by_product ? "draws" : "leaf classes");
    std::vector<std::vector<float>> rows(c.n_rows, std::vector<float>(c.n_cols));
    for (auto &r : rows) {
      for (int f = 0; f + 1 < c.n_cols; f++)
        r[f] = next() % 3 == 0 ? static_cast<float>(next() % 50) : 0.0f;
      const int high = (r[0] + r[c.n_cols / 2] > 20.0f) ^ (next() % 9 == 0);
      const int other = c.classes > 2 && next() % 4 == 0;
      r[c.n_cols - 1] = static_cast<float>(c.lowest + (high + other) % c.classes);
    }
    std::vector<float *> pointers;
    for (auto &r : rows) pointers.push_back(r.data());
    const rf_parameters parameters = {6, 30, 2, c.n_features, c.ratio};
    std::string fingerprint[2];
    for (int road = 0; road < 2; road++) {
      *road_switch = road;
      for (int grower = 0; grower < 2; grower++) {
        MemberRandomState member;
        SeedMemberRandomState(&member, 500u + c.n_cols);
        MemberRandomScope scope(c.member ? &member : nullptr);
        srand(500u + c.n_cols);
        rf_node **forest = grower == 0
                               ? fit_model(pointers.data(), c.n_rows, c.n_cols, 0, parameters)
                               : fit_model_indexed(pointers.data(), c.n_rows, c.n_cols, 0,
                                                   parameters);
        for (int t = 0; t < parameters.n_trees; t++)
          AppendSmallNode(forest[t], &fingerprint[road]);
        fingerprint[road] += " next " + std::to_string(MemberRand()) + "\n";
        release_forest(forest, parameters.n_trees);
      }
    }
    *road_switch = 1;
    EXPECT_EQ(fingerprint[0], fingerprint[1]);
    EXPECT_GT(fingerprint[0].size(), 100u);
  }
}

// Over sparse rows (most values of a column one value) the nodes read their rows'
// entries off each column's most frequent value instead of every candidate's
// rank: the same forest as the search per node, with that value a number, a
// negative zero among zeros, or NaN, entries of one and of many values, entries
// of NaN, columns without entries, ties, two and three classes, every row drawn or
// part of them.
TEST(SmallRandomForest, ForestOverSparseEntriesMatchesTheSearchPerNode) {
  SmallDraws next{29u};
  for (int trial = 0; trial < 12; trial++) {
    SCOPED_TRACE(trial);
    const int n_rows = 30 + static_cast<int>(next() % 50), n_cols = 11;
    const int n_classes = trial % 3 == 2 ? 3 : 2;
    std::vector<std::vector<float>> rows(n_rows, std::vector<float>(n_cols));
    for (auto &r : rows) {
      const bool word = next() % 6 == 0;
      r[0] = word ? 1.7f : -0.3f;              // a standardised binary word
      r[1] = next() % 9 == 0 ? 2.5f : -0.3f;   // ties with column 0
      r[2] = next() % 10 == 0 ? 0.0f : -0.0f;  // zeros of both signs
      r[3] = next() % 8 == 0 ? static_cast<float>(next() % 40) : 0.0f;   // entries of many values
      r[4] = next() % 12 == 0 ? NAN : (next() % 10 == 0 ? 3.0f : 1.0f);  // entries of NaN
      r[5] = next() % 9 == 0 ? 1.0f : NAN;                               // NaN the default
      r[6] = 0.25f;                                                      // no entries
      r[7] = next() % 15 == 0 ? -4.0f : 0.5f;  // entries below the default
      r[8] = next() % 20 == 0 ? 7.0f : 0.0f;
      r[9] = next() % 11 == 0 ? static_cast<float>(next() % 3) - 1.0f : 0.0f;
      const int signal = (word ? 1 : 0) + (r[3] > 20.0f ? 1 : 0) + (next() % 5 == 0 ? 1 : 0);
      r[10] = static_cast<float>(signal % n_classes);
    }
    // Some forests draw part of the rows: their trees count their own entries.
    const rf_parameters parameters = {5, trial % 4 == 3 ? 3 : 30, trial % 2 ? 1 : 3,
                                      1 + static_cast<int>(next() % 8),
                                      trial % 5 == 4 ? 0.7f : 1.0f};
    ExpectIndexedForestMatches(rows, parameters, 200 + trial);
  }
}

// An iBRF tree reads the training set's index extended by its sample's SMOTE
// rows instead of an index of the sample alone: the extended index gives every
// row its value, and the trees grown both ways are the same, node for node, with
// drawn duplicates, rows left out, ties, negative zeros and NaN, under every
// split measure, with and without random cuts.
TEST(RForest, TreesOverTheExtendedIndexMatchTheSampleIndex) {
  SmallDraws next{3u};
  const int n_base = 40, n_extra = 12, F = 4;
  std::vector<std::vector<double>> base(n_base, std::vector<double>(F)), extra = base;
  extra.resize(n_extra);
  std::vector<int> base_labels(n_base);
  for (int i = 0; i < n_base + n_extra; i++) {
    std::vector<double> &r = i < n_base ? base[i] : extra[i - n_base];
    r[0] = static_cast<double>(next() % 6);
    r[1] = static_cast<double>(next() % 300) * 0.01;
    r[2] = next() % 4 == 0 ? -0.0 : (next() % 9 == 0 ? NAN : static_cast<double>(next() % 3));
    r[3] = i < n_base ? static_cast<double>(next() % 50) : 0.25 + static_cast<double>(next() % 50);
    if (i < n_base) base_labels[i] = (r[0] + r[1] > 3.5) != (next() % 6 == 0);
  }
  std::vector<double *> base_rows, extra_rows;
  for (auto &r : base) base_rows.push_back(r.data());
  for (auto &r : extra) extra_rows.push_back(r.data());
  DTColumns *index = BuildDTColumns(base_rows.data(), n_base, F, nullptr, nullptr);
  DTColumns *extended = ExtendDTColumns(index, extra_rows.data(), n_extra);
  ASSERT_NE(extended, nullptr);
  for (int j = 0; j < F; j++)
    for (int i = 0; i < n_base + n_extra; i++) {
      const double v = i < n_base ? base[i][j] : extra[i - n_base][j];
      const double indexed = DTColumnValue(extended, j, i);
      EXPECT_TRUE(v == indexed || (std::isnan(v) && std::isnan(indexed))) << j << " " << i;
    }
  // A sample: drawn instances (some twice, some left out), then the extra rows.
  std::vector<int> instance, labels;
  std::vector<double *> sample;
  for (int k = 0; k < n_base; k++) {
    const int i = static_cast<int>(next() % n_base);
    if (next() % 5 == 0) continue;
    instance.push_back(i);
    sample.push_back(base_rows[i]);
    labels.push_back(base_labels[i]);
  }
  for (int e = 0; e < n_extra; e++) {
    instance.push_back(n_base + e);
    sample.push_back(extra_rows[e]);
    labels.push_back(e % 3 == 0 ? 0 : 1);
  }
  const int m = static_cast<int>(sample.size());
  DTColumns *own = BuildDTColumns(sample.data(), m, F, nullptr, nullptr);
  std::vector<int> positions(m);
  for (int r = 0; r < m; r++) positions[r] = r;
  GlobalParameters o = ForestOptions();
  for (const int criterion : {kSplitGainRatio, kSplitGini, kSplitInformationGain, kSplitAccuracy})
    for (const bool random_cut : {false, true}) {
      SCOPED_TRACE(criterion * 2 + random_cut);
      std::string fingerprint[2];
      for (int road = 0; road < 2; road++) {
        MemberRandomState member;
        SeedMemberRandomState(&member, 21u + criterion);
        MemberRandomScope scope(&member);
        DTNode *tree = DecisionTreeTrainOnColumns(
            &o, road == 0 ? own : extended, m, road == 0 ? positions.data() : instance.data(),
            labels.data(), nullptr, 2, criterion, true, random_cut, nullptr);
        AppendNode(tree, &fingerprint[road]);
        FreeDecisionTree(tree);
        FREE(tree);
      }
      EXPECT_EQ(fingerprint[0], fingerprint[1]);
      EXPECT_GT(fingerprint[0].size(), 60u);
    }
  FreeDTColumns(own);
  FreeDTColumns(extended);
  FreeDTColumns(index);
}

// The forest grow() makes with the switch `road` at 0 and the one with it at 1
// (where it is left), the generator seeded alike, are the same, tree for tree, and
// print longer than `least`.
template <typename Grow>
void ExpectSameForestBothWays(int *road, size_t least, Grow grow) {
  std::string print[2];
  for (int way = 0; way < 2; way++) {
    *road = way;
    srandom(31);
    Forest *forest = grow();
    if (forest == nullptr) {
      ADD_FAILURE() << "no forest";
      continue;
    }
    print[way] = Fingerprint(forest);
    FreeRForest(forest);
    FREE(forest);
  }
  *road = 1;
  EXPECT_EQ(print[0], print[1]);
  EXPECT_GT(print[0].size(), least);
}

// An iBRF tree over the index extended by the SMOTE rows its sample selects is the
// tree over the index extended by every SMOTE row, node for node, and so is the
// tree of a sample forming only the SMOTE rows it selects, and the tree whose SMOTE
// rows that repeat their first end (an instance drawn twice) take its slot, and
// the tree whose sample's neighbourhoods are cleaned instance by instance rather
// than row by row: the same forest, with and without an instance mask and a
// feature mask, plain and random cuts, and where some minority instances hold an
// infinity (a SMOTE row between two copies of one then holds NaN there, no copy
// of it).
TEST(RForest, IbrfIndexOfSelectedSmoteRowsGrowsTheSameForest) {
  SmallDraws next{11u};
  const int n = 70, F = 5;
  std::vector<std::vector<double>> rows(n, std::vector<double>(F));
  std::vector<int> classes(n), instance_mask(n);
  for (int i = 0; i < n; i++) {
    for (int f = 0; f < F; f++) rows[i][f] = static_cast<double>(next() % (f == 0 ? 4 : 40)) * 0.25;
    classes[i] = (rows[i][1] + rows[i][2] > 9.0) != (next() % 7 == 0) ? 1 : 0;
    instance_mask[i] = next() % 9 != 0;
  }
  std::vector<std::vector<double>> infinite = rows;
  for (int i = 0; i < n; i++)
    if (classes[i] == 1 && i % 3 == 0) infinite[i][3] = -std::numeric_limits<double>::infinity();
  TreeData plain(rows, classes), with_infinities(infinite, classes);
  const int feature_mask[F] = {1, 1, 0, 1, 1};
  GlobalParameters o = ForestOptions();
  o.random_forest_trees = 12;
  for (int *road : {&ibrf_extends_selected_rows, &ibrf_forms_selected_smote_rows,
                    &ibrf_smote_copies_share_slots, &ibrf_cleans_by_instance})
    for (const bool random_cut : {false, true})
      for (const bool masked : {false, true})
        for (TreeData *d : {&plain, &with_infinities}) {
          SCOPED_TRACE(testing::Message() << random_cut << " " << masked << " "
                                          << (road == &ibrf_forms_selected_smote_rows) << " "
                                          << (road == &ibrf_smote_copies_share_slots) << " "
                                          << (road == &ibrf_cleans_by_instance) << " "
                                          << (d == &with_infinities));
          ExpectSameForestBothWays(road, 400, [&]() {
            return TrainRForest(&o, d->data(), masked ? feature_mask : nullptr, n,
                                d->labels.data(), F, masked ? instance_mask.data() : nullptr,
                                nullptr, 2, random_cut, true, false);
          });
        }
}

// ExpectSameForestBothWays for iBRF forests of 12 trees over d, with and without an
// instance mask (leaving out instance i where i % every is left_out) and the
// feature mask, plain and random cuts.
void ExpectSameIbrfForestsBothWays(int *road, TreeData &d, int every, int left_out,
                                   const int *feature_mask) {
  const int n = d.n(), F = d.features();
  std::vector<int> instance_mask(n);
  for (int i = 0; i < n; i++) instance_mask[i] = i % every != left_out;
  GlobalParameters o = ForestOptions();
  o.random_forest_trees = 12;
  for (const bool random_cut : {false, true})
    for (const bool masked : {false, true}) {
      SCOPED_TRACE(testing::Message() << random_cut << " " << masked);
      ExpectSameForestBothWays(road, 800, [&]() {
        return TrainRForest(&o, d.data(), masked ? feature_mask : nullptr, n, d.labels.data(), F,
                            masked ? instance_mask.data() : nullptr, nullptr, 2, random_cut, true,
                            false);
      });
    }
}

// An iBRF tree over an index that forms a column's ranks on first read and lists
// only its held instances' entries grows the tree over the whole index, node for
// node: rows of mostly zeros (the index lists entries) beside rows holding many
// values, so that nodes of the first scan their rows' entries and nodes of the
// second read their candidates' ranks; with and without an instance and a feature
// mask, plain and random cuts.
TEST(RForest, IbrfIndexFormedOnReadGrowsTheSameForest) {
  const int n = 90, F = 10;
  TreeData d = DrawnColumns(n, 43, [](FixtureDraws &draw, int i, std::vector<double> &r) {
    const bool dense = i % 2 == 0;
    for (int f = 0; f < F; f++)
      r.push_back(draw.Next(dense ? 4 : 9) == 0
                      ? 0.0
                      : (dense || draw.Next(4) == 0 ? static_cast<double>(draw.Next(12)) * 0.5
                                                     : 0.0));
    return (r[1] + r[4] > 4.0) != (draw.Next(8) == 0) ? 1 : 0;
  });
  const int feature_mask[F] = {1, 1, 1, 0, 1, 1, 1, 1, 0, 1};
  ExpectSameIbrfForestsBothWays(&ibrf_index_formed_on_read, d, 11, 4, feature_mask);
  // And testing a SMOTE row for repeating its first end at its ends' listed columns
  // alone, and forming it there alone, grow it as reading and forming every column.
  ExpectSameIbrfForestsBothWays(&ibrf_repeats_read_listed_columns, d, 11, 4, feature_mask);
  ExpectSameIbrfForestsBothWays(&ibrf_forms_listed_smote_columns, d, 11, 4, feature_mask);
  // And forming no SMOTE row, its listed columns walked once for the repeat test
  // and the cells handed to the index, grows it as forming the rows and reading them.
  ExpectSameIbrfForestsBothWays(&ibrf_smote_rows_as_cells, d, 11, 4, feature_mask);
  // And a cleaning query with no more offers than slots filling them as they come
  // cleans as sorting and offering them one by one.
  ExpectSameIbrfForestsBothWays(&ibrf_fills_slots_with_few_offers, d, 11, 4, feature_mask);
}

// An iBRF tree over the index of its own rows alone (its held instances and SMOTE
// rows, each column only their values) grows the tree over the index extended by
// its SMOTE rows, node for node: columns of many values, of few, a binary one, one
// whose neighbours are adjacent doubles, NaN in some rows and infinities in some
// minority rows; with and without an instance and a feature mask, plain and random
// cuts.
TEST(RForest, IbrfIndexOverHeldRowsGrowsTheSameForest) {
  const int n = 110, F = 6;
  const double one_up = std::nextafter(1.0, 2.0), two_up = std::nextafter(one_up, 2.0);
  TreeData d = DrawnColumns(n, 67, [&](FixtureDraws &draw, int i, std::vector<double> &r) {
    r.push_back(static_cast<double>(draw.Next(400)) * 0.025);
    r.push_back(static_cast<double>(draw.Next(6)));
    r.push_back(draw.Next(2) ? 1.0 : 3.0);
    r.push_back(draw.Next(3) == 0 ? (draw.Next(2) ? one_up : two_up) : 2.0 + draw.Next(5));
    r.push_back(draw.Next(13) == 0 ? NAN : static_cast<double>(draw.Next(90)) * 0.1);
    const int label = (r[0] + r[3] > 7.0) != (draw.Next(7) == 0) ? 1 : 0;
    r.push_back(label == 1 && i % 5 == 0 ? -INFINITY : static_cast<double>(draw.Next(50)));
    return label;
  });
  const int feature_mask[F] = {1, 1, 0, 1, 1, 1};
  ExpectSameIbrfForestsBothWays(&ibrf_index_over_held, d, 9, 2, feature_mask);
  // And merging the SMOTE rows' numbers into the values held grows it as searching them.
  ExpectSameIbrfForestsBothWays(&extension_merges_held_values, d, 9, 2, feature_mask);
  // And reading the index's 16-bit ranks grows it as reading its ranks.
  ExpectSameIbrfForestsBothWays(&extension_over_held_narrow_ranks, d, 9, 2, feature_mask);
  // And counting the SMOTE rows' numbers among the values held grows it as walking them.
  ExpectSameIbrfForestsBothWays(&extension_merges_held_by_counts, d, 9, 2, feature_mask);
}

// Merging a sample's equal slots by counting them gives the rows that sorting
// them gives: the same forests of RForest, NoisyForest (two and three classes,
// where noise gives one instance two classes) and iBRF (SMOTE rows past the
// training set's instances), with and without an instance mask.
TEST(RForest, RowsMergedByCountingGrowTheSameForests) {
  SmallDraws next{19u};
  const int n = 60, F = 4;
  std::vector<std::vector<double>> rows(n, std::vector<double>(F));
  std::vector<int> two(n), three(n), instance_mask(n);
  for (int i = 0; i < n; i++) {
    for (int f = 0; f < F; f++) rows[i][f] = static_cast<double>(next() % 30) * 0.5;
    two[i] = rows[i][0] + rows[i][1] > 15.0 ? 1 : 0;
    three[i] = static_cast<int>(rows[i][2] + rows[i][3]) % 3;
    instance_mask[i] = next() % 8 != 0;
  }
  TreeData d2(rows, two), d3(rows, three);
  GlobalParameters o = ForestOptions();
  o.noisyforest_noise_ratio = 0.3;
  struct Case {
    TreeData *d;
    int classes;
    bool ibrf, noisy;
  } cases[] = {
      {&d2, 2, false, false}, {&d3, 3, false, true}, {&d2, 2, false, true}, {&d2, 2, true, false}};
  for (const Case &c : cases)
    for (const bool masked : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.classes << c.ibrf << c.noisy << masked);
      ExpectSameForestBothWays(&rows_merged_by_counting, 200, [&]() {
        return TrainRForest(&o, c.d->data(), nullptr, n, c.d->labels.data(), F,
                            masked ? instance_mask.data() : nullptr, nullptr, c.classes, false,
                            c.ibrf, c.noisy);
      });
    }
}

// ExtraTree's drawn cuts grow the same forests whichever road counts the rows on
// either side: from the node scan's counts without listing the node's values, or
// the listed values swept (every node reading its rows' entries); comparing a few
// rows' values with the cut and scoring a gain ratio directly, or searching the
// cut's rank and sweeping (no node scan, over a column of 160 values); counting the
// sides from the ranks kept from the read for the extremes, or reading them again;
// gathering those ranks and summing the sides sixteen rows a step, or in narrower
// steps; gathering them eight rows a step or row by row, with the AVX-512 steps
// switched off.
// Under every criterion, over dense and sparse rows of columns the index lists (a
// default of 0, of 0.25 and of NaN among them), with and without an instance mask.
TEST(RForest, ExtraTreeCutsFromCountsGrowTheSameForest) {
  TreeData d = FrequentValueColumns(160, 13);
  std::vector<int> instance_mask(d.n());
  for (int i = 0; i < d.n(); i++) instance_mask[i] = i % 9 != 4;
  GlobalParameters o = ForestOptions();
  struct Road {
    int *road;
    int node_scan;
    int avx512;
  } roads[] = {
      {&dt_scanned_random_cut, 2, 1},        {&dt_drawn_cut_direct, 0, 1},
      {&dt_drawn_ranks_kept, 0, 1},          {&dt_drawn_cuts_avx512, 0, 1},
      {&dt_drawn_near_ranks_permuted, 0, 1}, {&dt_drawn_cut_rank_counted, 0, 1},
      {&dt_drawn_ranks_gathered_avx2, 0, 0},
  };
  for (const Road &r : roads)
    for (const int measure : {SPLIT_MEASURE_ACCURACY, SPLIT_MEASURE_GINI, SPLIT_MEASURE_GAINRATIO,
                              SPLIT_MEASURE_INFORMATIONGAIN})
      for (const bool sparse : {false, true})
        for (const bool masked : {false, true}) {
          SCOPED_TRACE(testing::Message()
                       << r.node_scan << r.avx512 << measure << sparse << masked);
          dt_sparse_node_scan = r.node_scan;
          dt_drawn_cuts_avx512 = r.avx512;
          o.rforest_split_measure = measure;
          ExpectSameForestBothWays(r.road, 400, [&]() {
            return TrainRForest(&o, sparse ? d.sparse_pointers.data() : d.data(), nullptr, d.n(),
                                d.labels.data(), d.features(),
                                masked ? instance_mask.data() : nullptr,
                                sparse ? d.index_pointers.data() : nullptr, 2, true, false, false);
          });
        }
  dt_sparse_node_scan = 1;
  dt_drawn_cuts_avx512 = 1;
}

// ExtraTree's drawn cuts over columns of many values grow the same forests whether
// a node's rows lying close together in a column pick their ranks from whole
// vectors or gather them, and whether the cut's rank is counted after probes or
// found by a binary search; and whether, with the AVX-512 steps switched off, the
// ranks are gathered eight rows a step or read row by row: 1300 rows, three kinds
// of columns, three of each (a node tries a few): of about 650 values, of about
// 1140 (two rounds of probes) with NaN rows, and rising with the instance number
// (nodes of near rows); with and without an instance mask.
TEST(RForest, ExtraTreeCutsOverManyValuesGrowTheSameForest) {
  TreeData d = DrawnColumns(1300, 41u, [](FixtureDraws &draw, int i, std::vector<double> &r) {
    for (int k = 0; k < 3; k++) {
      r.push_back(static_cast<double>(draw.Next(1000)) * 0.01);
      r.push_back(draw.Next(8) == 0 ? NAN : static_cast<double>(draw.Next(1u << 20)) * 4e-6);
      r.push_back(i * 0.5 + static_cast<double>(draw.Next(7)));
    }
    return (r[0] + r[4] > 7.0 ? 1 : 0) ^ (r[8] > 300.0 && draw.Next(3) == 0 ? 1 : 0);
  });
  std::vector<int> instance_mask(d.n());
  for (int i = 0; i < d.n(); i++) instance_mask[i] = i % 5 != 2;
  GlobalParameters o = ForestOptions();
  struct Road {
    int *road;
    int avx512;
  } roads[] = {{&dt_drawn_near_ranks_permuted, 1},
               {&dt_drawn_cut_rank_counted, 1},
               {&dt_drawn_ranks_gathered_avx2, 0}};
  for (const Road &r : roads)
    for (const bool masked : {false, true}) {
      SCOPED_TRACE(testing::Message() << (&r - roads) << masked);
      dt_drawn_cuts_avx512 = r.avx512;
      ExpectSameForestBothWays(r.road, 2000, [&]() {
        return TrainRForest(&o, d.data(), nullptr, d.n(), d.labels.data(), d.features(),
                            masked ? instance_mask.data() : nullptr, nullptr, 2, true, false,
                            false);
      });
    }
  dt_drawn_cuts_avx512 = 1;
}

// ExtraTree's random cuts answered in a loop of their own per node (the class
// masses once a node, the draws stepped in place, the fallback's one-row ratios
// from the loop's counts, two-valued columns without branches) grow the forests
// the per-candidate search grows. Two-class gain ratio over sparse rows, every
// node reading its entries, with and without an instance mask; columns of two
// values with the default at the lower and at the upper value, with NaN beside
// one value, and of a few values, over 240 rows (nodes whose every drawn cut
// leaves a side below the least rows among them).
TEST(RForest, ExtraTreeRandomCutsInOwnLoopGrowTheSameForest) {
  TreeData d = DrawnColumns(240, 29u, [](FixtureDraws &draw, int, std::vector<double> &r) {
    r.push_back(draw.Next(6) == 0 ? 1.0 : 0.0);
    r.push_back(draw.Next(4) == 0 ? -2.5 : 0.0);
    r.push_back(draw.Next(5) == 0 ? 0.5 : (draw.Next(9) == 0 ? NAN : 0.0));
    r.push_back(draw.Next(3) == 0 ? static_cast<double>(draw.Next(5)) : 0.0);
    r.push_back(draw.Next(7) == 0 ? 3.0 : 0.0);
    return (r[0] > 0.5 || r[1] < -1.0 || r[3] > 2.5 ? 1 : 0) ^ (draw.Next(6) == 0 ? 1 : 0);
  });
  std::vector<int> instance_mask(d.n());
  for (int i = 0; i < d.n(); i++) instance_mask[i] = i % 7 != 3;
  GlobalParameters o = ForestOptions();
  o.rforest_split_measure = SPLIT_MEASURE_GAINRATIO;
  dt_sparse_node_scan = 2;
  int *roads[] = {&dt_random_cuts_own_loop, &dt_random_cuts_stepped,
                  &dt_random_cuts_one_row_ratios, &dt_random_cuts_two_valued};
  for (int r = 0; r < 4; r++)
    for (const bool masked : {false, true}) {
      SCOPED_TRACE(testing::Message() << r << masked);
      ExpectSameForestBothWays(roads[r], 400, [&]() {
        return TrainRForest(&o, d.sparse_pointers.data(), nullptr, d.n(), d.labels.data(),
                            d.features(), masked ? instance_mask.data() : nullptr,
                            d.index_pointers.data(), 2, true, false, false);
      });
    }
  dt_sparse_node_scan = 1;
}

// A dense row walking down the trees several at once, in lanes that take up the
// next tree as theirs reaches its leaf, reaches the leaves it reaches one tree
// after another: the same class, the same vote bits and margins, for forests of
// one tree (fewer trees than lanes), of a lane count and a part, of many trees,
// and of a removed tree (a weight near 0) beside an empty slot and trees of one leaf
// (one of a class no vote counts), with weights that are not integers, on rows
// that hold NaN (which goes right at every cut); and the trees laid out depth first
// reach the leaves laid out breadth first reach, as does the copy without leaf
// nodes, walked either way.
TEST(RForest, TreesWalkedTogetherVoteAsOneByOne) {
  SmallDraws next{23u};
  const int n = 80, F = 5;
  std::vector<std::vector<double>> rows(n, std::vector<double>(F));
  std::vector<int> classes(n);
  for (int i = 0; i < n; i++) {
    for (int f = 0; f < F; f++) rows[i][f] = static_cast<double>(next() % 50) * 0.2;
    classes[i] = static_cast<int>(rows[i][0] + rows[i][3]) % 3;
  }
  TreeData d(rows, classes);
  std::vector<std::vector<double>> queries = rows;
  for (int q = 0; q < 20; q++) {
    std::vector<double> x(F);
    for (int f = 0; f < F; f++)
      x[f] = next() % 4 == 0 ? NAN : static_cast<double>(next() % 60) * 0.17;
    queries.push_back(x);
  }
  GlobalParameters o = ForestOptions();
  o.noisyforest_noise_ratio = 0.3;
  struct Case {
    int trees;
    bool extra, noisy, holes;
  } cases[] = {{1, false, false, false},
               {13, false, true, true},
               {16, true, false, true},
               {37, false, true, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.trees);
    o.random_forest_trees = c.trees;
    srandom(37);
    Forest *forest = TrainRForest(&o, d.data(), nullptr, n, d.labels.data(), F, nullptr, nullptr, 3,
                                  c.extra, false, c.noisy);
    ASSERT_NE(forest, nullptr);
    for (int t = 0; t < c.trees; t++) forest->alpha[t] = 0.1 + 0.37 * t;
    if (c.holes) {
      forest->alpha[2] = 1e-7;  // removed: at most the removed trees' weight, not 0
      FreeDecisionTree(forest->trees[5]);
      FREE(forest->trees[5]);
      forest->trees[5] = nullptr;
      for (int t : {7, 9}) {  // trees of one leaf, of class 1 and of class -1
        DTNode *lone = forest->trees[t];
        FreeDecisionTree(lone);
        *lone = DTNode{};
        lone->leaf = 1;
        lone->feature = -1;
        lone->node_class = t == 7 ? 1 : -1;
        ALLOCATE(lone->probabilities, 3);
      }
    }
    std::string print[8];
    for (int way = 0; way < 8; way++) {
      forest_walks_together = way & 1;
      forest_flat_depth_first = way >> 1 & 1;
      forest_flat_leaves_folded = way >> 2;
      FlattenForest(forest);
      for (const std::vector<double> &x : queries) {
        double p[3];
        const int best = RForestClassify(forest, x.data(), nullptr, F, nullptr, 3, p);
        print[way] +=
            std::to_string(best) + std::string(reinterpret_cast<const char *>(p), sizeof p);
        for (int true_class = 0; true_class < 3; true_class++) {
          const double margin = RForestMargin(forest, x.data(), true_class, 3, 0, nullptr, nullptr);
          print[way] += std::string(reinterpret_cast<const char *>(&margin), sizeof margin);
        }
      }
    }
    forest_walks_together = 1;
    forest_flat_depth_first = 1;
    forest_flat_leaves_folded = 1;
    for (int way = 1; way < 8; way++) EXPECT_EQ(print[0], print[way]);
    // The rows answered together, each tree walked by the rows side by side or
    // one row at a time, answer as each row alone.
    FlattenForest(forest);
    const int nq = static_cast<int>(queries.size());
    std::vector<double *> query_rows;
    for (std::vector<double> &x : queries) query_rows.push_back(x.data());
    std::string rows_print[3];
    for (int q = 0; q < nq; q++) {
      double p[3];
      const int best = RForestClassify(forest, query_rows[q], nullptr, F, nullptr, 3, p);
      rows_print[0] +=
          std::to_string(best) + std::string(reinterpret_cast<const char *>(p), sizeof p);
    }
    for (int together = 0; together < 2; together++) {
      forest_rows_walk_together = together;
      std::vector<int> best(nq, -7);
      std::vector<double> p(3 * nq, -7.0);
      RForestClassifyRows(forest, query_rows.data(), nullptr, nq, 3, best.data(), p.data());
      for (int q = 0; q < nq; q++)
        rows_print[1 + together] +=
            std::to_string(best[q]) +
            std::string(reinterpret_cast<const char *>(&p[3 * q]), 3 * sizeof(double));
    }
    forest_rows_walk_together = 1;
    EXPECT_EQ(rows_print[0], rows_print[1]);
    EXPECT_EQ(rows_print[0], rows_print[2]);
    FreeRForest(forest);
    FREE(forest);
  }
}

// Every forest learner answers two-class rows together (binary relevance's
// test set, label by label) with each row's class and score, to the bit, of its
// own call: the forests of trees walk dense rows side by side (rows holding NaN
// among them, a last group of fewer rows than lanes) and sparse rows one by one;
// the other learners answer each row alone.
TEST(ForestLearners, RowsTogetherAnswerAsEachRowAlone) {
  SmallDraws next{41u};
  const int n = 70, F = 6;
  std::vector<std::vector<double>> rows(n, std::vector<double>(F));
  std::vector<int> labels(n);
  for (int i = 0; i < n; i++) {
    for (int f = 0; f < F; f++) rows[i][f] = next() % 3 == 0 ? 0.0 : (next() % 40) * 0.25;
    labels[i] = (rows[i][0] + rows[i][2] > 6.0) != (next() % 5 == 0);
  }
  TreeData d(rows, labels);
  std::vector<std::vector<double>> queries = rows;
  for (int q = 0; q < 13; q++) {
    std::vector<double> x(F);
    for (int f = 0; f < F; f++) x[f] = next() % 5 == 0 ? NAN : (next() % 45) * 0.23;
    queries.push_back(x);
  }
  std::vector<double *> dense;
  for (std::vector<double> &x : queries) dense.push_back(x.data());
  GlobalParameters o = ForestOptions();
  o.random_forest_trees = 7;
  o.noisyforest_noise_ratio = 0.2;
  omp_set_num_threads(1);
  for (int id : kForestIds)
    for (bool sparse : {false, true}) {
      if (sparse && id == LEARNER_IBRF) continue;  // refuses sparse data
      SCOPED_TRACE(std::string(learner[id]) + (sparse ? " sparse" : " dense"));
      ASSERT_TRUE(LearnerAnswersRowsTogether(id));
      double **x = sparse ? d.sparse_pointers.data() : dense.data();
      int **index = sparse ? d.index_pointers.data() : nullptr;
      const int m = sparse ? n : static_cast<int>(dense.size());
      srandom(11);
      srand(11);
      LearnerModel model{};
      model.any =
          TrainForestLearner(&o, id, x, n, d.labels.data(), F, 2, index, nullptr, nullptr, nullptr);
      void *ensemble = nullptr;
      std::string roads[3];
      char buffer[64];
      for (int i = 0; i < m; i++) {
        double score = -7.0;
        const int cls =
            Classifier2ClassOutput(&o, id, x[i], F, 2, index ? index[i] : nullptr, nullptr, nullptr,
                                   0, nullptr, nullptr, &model, 1, &score, nullptr, &ensemble);
        snprintf(buffer, sizeof buffer, "%d %a\n", cls, score);
        roads[0] += buffer;
      }
      for (int together = 0; together < 2; together++) {
        forest_rows_walk_together = crazy_oblique_votes_rows_together = together;
        std::vector<int> classes(m, -7);
        std::vector<double> scores(m, -7.0);
        Classifier2ClassOutputsOfRows(&o, id, x, index, m, F, 2, nullptr, nullptr, 0, nullptr,
                                      nullptr, &model, scores.data(), classes.data(), nullptr,
                                      &ensemble);
        for (int i = 0; i < m; i++) {
          snprintf(buffer, sizeof buffer, "%d %a\n", classes[i], scores[i]);
          roads[1 + together] += buffer;
        }
      }
      forest_rows_walk_together = crazy_oblique_votes_rows_together = 1;
      EXPECT_EQ(roads[0], roads[1]);
      EXPECT_EQ(roads[0], roads[2]);
      EXPECT_NE(roads[0].find("0 "), std::string::npos);
      EXPECT_NE(roads[0].find("1 "), std::string::npos);
      FreeForestLearner(&o, id, &model.any);
    }
  omp_set_num_threads(2);
}

// A forest of trees that frees its pointer trees once laid out, or folds each as
// grown (the crazy forests), answers every dense and sparse row (class, scores,
// margins) as the forest keeping them, and leaves the
// same draw next, and draws the same kappa-error diagram; a run drawing the
// diagrams keeps them.
TEST(ForestLearners, DroppingPointerTreesAnswersAsKeepingThem) {
  SmallDraws next{57u};
  const int n = 60, F = 5;
  std::vector<std::vector<double>> rows(n, std::vector<double>(F));
  std::vector<int> labels(n);
  for (int i = 0; i < n; i++) {
    for (int f = 0; f < F; f++) rows[i][f] = next() % 3 == 0 ? 0.0 : (next() % 40) * 0.25;
    labels[i] = (rows[i][1] + rows[i][3] > 6.0) != (next() % 6 == 0);
  }
  TreeData d(rows, labels);
  std::vector<double *> dense;
  for (std::vector<double> &x : rows) dense.push_back(x.data());
  TempDir dir;
  GlobalParameters o = ForestOptions();
  o.random_forest_trees = 6;
  o.noisyforest_noise_ratio = 0.2;
  omp_set_num_threads(1);
  for (int id : {LEARNER_RFOREST, LEARNER_EXTRATREE, LEARNER_NOISYFOREST, LEARNER_CRAZIESTFOREST,
                 LEARNER_IBRF, LEARNER_CRAZYFOREST, LEARNER_BITCRAZIERFOREST,
                 LEARNER_CRAZIERFOREST})
    for (bool sparse : {false, true}) {
      if (sparse && id == LEARNER_IBRF) continue;  // refuses sparse data
      SCOPED_TRACE(std::string(learner[id]) + (sparse ? " sparse" : " dense"));
      double **x = sparse ? d.sparse_pointers.data() : dense.data();
      int **index = sparse ? d.index_pointers.data() : nullptr;
      std::string print[4];
      for (int way = 0; way < 4; way++) {
        forest_learner_drops_trees = way > 0;
        o.evaluate_kappa_error = way == 2;
        crazyforest_lays_out_trees_as_grown = way != 3;
        srandom(13);
        srand(13);
        void *model =
            TrainForestLearner(&o, id, x, n, d.labels.data(), F, 2, index, nullptr, nullptr, nullptr);
        ASSERT_NE(model, nullptr);
        const Forest *forest = static_cast<const Forest *>(model);
        bool kept = false;
        for (int t = 0; t < forest->n_trees; t++) kept = kept || forest->trees[t] != nullptr;
        EXPECT_EQ(kept, way == 0 || way == 2);
        print[way] = std::to_string(random()) + "\n";
        // The kappa-error diagram reads each tree alone: a dropped one from its flat copy.
        const std::string diagram = dir.path() + "/ke" + std::to_string(way);
        double kappa = -7.0, error = -7.0;
        ForestKappaError(forest, 2, index, x, n, d.labels.data(), &kappa, &error, diagram.c_str(),
                         false);
        char buffer[96];
        snprintf(buffer, sizeof buffer, "%a %a\n", kappa, error);
        print[way] += buffer + ReadFile(diagram);
        for (int i = 0; i < n; i++) {
          double v[2] = {-7.0, -7.0};
          const int cls = ForestLearnerOutput(&o, id, model, x[i], F, nullptr, 2,
                                              index ? index[i] : nullptr, v);
          const double margin = ForestLearnerMargin(&o, id, model, x[i], labels[i], F, nullptr, 2,
                                                    index ? index[i] : nullptr);
          snprintf(buffer, sizeof buffer, "%d %a %a %a\n", cls, v[0], v[1], margin);
          print[way] += buffer;
        }
        // Dense rows walked together take as many steps as the trees' depths.
        std::vector<int> classes(n, -7);
        std::vector<double> p(2 * n, -7.0);
        if (!sparse) RForestClassifyRows(forest, x, nullptr, n, 2, classes.data(), p.data());
        for (int i = 0; i < n; i++) {
          snprintf(buffer, sizeof buffer, "%d %a %a\n", classes[i], p[2 * i], p[2 * i + 1]);
          print[way] += buffer;
        }
        FreeForestLearner(&o, id, &model);
      }
      forest_learner_drops_trees = crazyforest_lays_out_trees_as_grown = 1;
      o.evaluate_kappa_error = false;
      for (int way = 1; way < 4; way++) EXPECT_EQ(print[0], print[way]);
    }
  omp_set_num_threads(2);
}

// NoisyForest reads "NoisyForest noise ratio", not the label simulation's "Simulate
// noisy labels ratio": the second changes nothing, the first changes the trees.
TEST(RForest, NoisyForestReadsItsOwnNoiseRatio) {
  TreeData d = SeparableSet();
  auto grow = [&](double own, double simulated) {
    GlobalParameters o = ForestOptions();
    o.noisyforest_noise_ratio = own;
    o.simulate_noisy_labels_ratio = simulated;
    srandom(41);
    void *model = TrainForestLearner(&o, LEARNER_NOISYFOREST, d.data(), d.n(), d.labels.data(),
                                     d.features(), 2, nullptr, nullptr, nullptr, nullptr);
    const std::string print = Fingerprint(static_cast<Forest *>(model));
    FreeForestLearner(&o, LEARNER_NOISYFOREST, &model);
    return print;
  };
  forest_learner_drops_trees = 0;  // the fingerprint reads the pointer trees
  const std::string clean = grow(0.0, 0.0);
  EXPECT_EQ(grow(0.0, 0.9), clean);
  EXPECT_NE(grow(0.4, 0.0), clean);
  forest_learner_drops_trees = 1;
}

// A cleaning query taking its slots from the order of the rows at the last
// distance it offers (each instance's selected rows copied a few at once) cleans
// as offering its rows one by one: the same iBRF forests for k of 1 to 6, over
// rows of three values per feature (many instances at one distance beside the
// copies a sample draws of one), with and without an instance and a feature mask,
// plain and random cuts.
TEST(RForest, IbrfSlotsByRowOrderGrowTheSameForest) {
  const int n = 80, F = 4;
  TreeData d = DrawnColumns(n, 29, [](FixtureDraws &draw, int, std::vector<double> &r) {
    for (int f = 0; f < F; f++) r.push_back(static_cast<double>(draw.Next(3)));
    return (r[0] + r[1] > 2.0) != (draw.Next(4) == 0) ? 1 : 0;
  });
  std::vector<int> instance_mask(n);
  for (int i = 0; i < n; i++) instance_mask[i] = i % 7 != 3;
  const int feature_mask[F] = {1, 1, 0, 1};
  GlobalParameters o = ForestOptions();
  o.random_forest_trees = 12;
  for (const int k : {1, 2, 3, 6})
    for (const bool random_cut : {false, true})
      for (const bool masked : {false, true}) {
        SCOPED_TRACE(testing::Message() << k << " " << random_cut << " " << masked);
        o.ibrf_k = k;
        ExpectSameForestBothWays(&ibrf_slots_by_row_order, 800, [&]() {
          return TrainRForest(&o, d.data(), masked ? feature_mask : nullptr, n, d.labels.data(),
                              F, masked ? instance_mask.data() : nullptr, nullptr, 2, random_cut,
                              true, false);
        });
      }
}
