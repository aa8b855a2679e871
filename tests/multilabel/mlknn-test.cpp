// ML-kNN: neighbour search, prior and posterior tables, classification.
#include "multilabel/mlknn.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cfloat>
#include <vector>

#include "core/matrix.h"
#include "ml-fixture.h"
#include "support/test-support.h"

namespace {

// Four instances on a line at 0, 1, 3 and 7 with labels {0}, {0,1}, {1}, {1}.
// Nearest other instance of each (k = 1): 0 -> 1, 1 -> 0 (distance 1 beats 2),
// 2 -> 1 (2 beats 4), 3 -> 2.
MLSet LineSet(bool sparse = false) {
  return MakeMLSet({{0.0}, {1.0}, {3.0}, {7.0}}, {{0}, {0, 1}, {1}, {1}}, 2, sparse);
}

struct Trained {
  MLkNNClassifier model{};
  int L = 0;
  ~Trained() {
    if (model.prior != nullptr) FreeMLkNN(&model, L);
  }
};

void Train(MLSet &s, int k, Trained *t, const int *S = nullptr, int **cache = nullptr,
           int **label_selection = nullptr, const GlobalParameters *given = nullptr) {
  GlobalParameters p = given != nullptr ? *given : TestParameters();
  t->L = s.L;
  TrainMultiLabelkNearestNeighbors(&p, s.data(), s.n, s.label_lists(), s.counts(), s.L, S,
                                   s.features, s.index_or_null(), cache, &t->model,
                                   label_selection, k, true, nullptr);
}

void ExpectTables(const Trained &t, const std::vector<std::vector<double>> &post_0,
                  const std::vector<std::vector<double>> &post_1) {
  for (int l = 0; l < t.L; l++) {
    for (int j = 0; j <= t.model.k; j++) {
      SCOPED_TRACE(testing::Message() << "label " << l << " count " << j);
      EXPECT_NEAR(t.model.post_0[l][j], post_0[l][j], 8 * DBL_EPSILON);
      EXPECT_NEAR(t.model.post_1[l][j], post_1[l][j], 8 * DBL_EPSILON);
    }
  }
}

TEST(MLkNN, PriorIsSmoothedLabelFrequency) {
  MLSet s = LineSet();
  Trained t;
  Train(s, 1, &t);
  // Label 0 is held by 2 of 4 instances: (1 + 2) / (2 + 4); label 1 by 3: (1 + 3) / 6.
  EXPECT_NEAR(t.model.prior[0], 0.5, DBL_EPSILON);
  EXPECT_NEAR(t.model.prior[1], 4.0 / 6.0, DBL_EPSILON);
}

// The tables count the nearest *other* instance. Label 0: instances 0 and 1
// (holders) see one holder each -> c1 = [0, 2]; instance 2 sees holder 1 and
// instance 3 sees non-holder 2 -> c0 = [1, 1]. Label 1: instance 0 (non-holder)
// sees holder 1 -> c0 = [0, 1]; instance 1 sees non-holder 0, instances 2 and 3
// see holders -> c1 = [1, 2]. Each entry is (1 + c[j]) / (2 + sum c).
// Counting every instance as its own neighbour would give post_0[0] = [0.75, 0.25].
TEST(MLkNN, PosteriorTablesLeaveTheInstanceItselfOut) {
  for (bool sparse : {false, true}) {
    SCOPED_TRACE(sparse ? "sparse" : "dense");
    MLSet s = LineSet(sparse);
    Trained t;
    Train(s, 1, &t);
    ExpectTables(t, {{0.5, 0.5}, {1.0 / 3.0, 2.0 / 3.0}}, {{0.25, 0.75}, {0.4, 0.6}});
  }
}

// A neighbour cache that ranks each instance first in its own row (built without
// self-exclusion) still gives the tables of the nearest other instances.
TEST(MLkNN, CacheWithTheInstanceFirstGivesTheSameTables) {
  MLSet s = LineSet();
  std::vector<std::vector<int>> order = {{0, 1, 2, 3}, {1, 0, 2, 3}, {2, 1, 0, 3}, {3, 2, 1, 0}};
  std::vector<int *> cache;
  for (auto &row : order) cache.push_back(row.data());
  Trained t;
  Train(s, 1, &t, nullptr, cache.data());
  ExpectTables(t, {{0.5, 0.5}, {1.0 / 3.0, 2.0 / 3.0}}, {{0.25, 0.75}, {0.4, 0.6}});
}

// Query 2.0 is equally far (1) from instances 1 and 2; the lower number wins, so
// its neighbour is instance 1 with labels {0, 1}: both counts are 1.
// Label 0: p1 = 0.5 * 0.75, p0 = 0.5 * 0.5 -> score 3/5. Label 1: p1 = 2/3 * 0.6,
// p0 = 1/3 * 2/3 -> score 9/14. Normalised by 3/5 + 9/14 = 87/70: 14/29, 15/29.
TEST(MLkNN, ClassifiesByMaximumAPosteriori) {
  for (bool sparse : {false, true}) {
    SCOPED_TRACE(sparse ? "sparse" : "dense");
    MLSet s = LineSet(sparse);
    MLSet q = MakeMLSet({{2.0}}, {{0}}, 2, sparse);
    Trained t;
    Train(s, 1, &t);
    GlobalParameters p = TestParameters();
    int out[2] = {-7, -7}, count = -1;
    double scores[2];
    MultiLabelkNearestNeighbors(&p, q.rows[0], s.data(), s.n, s.label_lists(), s.counts(), s.L,
                                out, &count, nullptr, scores, s.features,
                                sparse ? q.index[0] : nullptr, s.index_or_null(), nullptr, -1,
                                &t.model, nullptr, nullptr, nullptr, -1, nullptr);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 1);
    EXPECT_NEAR(scores[0], 14.0 / 29.0, 8 * DBL_EPSILON);
    EXPECT_NEAR(scores[1], 15.0 / 29.0, 8 * DBL_EPSILON);
  }
}

// Equal products leave the label out with the score 0.5 before normalisation.
TEST(MLkNN, EqualPosteriorProductsLeaveTheLabelOut) {
  MLSet s = LineSet();
  Trained t;
  Train(s, 1, &t);
  // Hand-set tables: prior 0.5 and equal posteriors for both labels.
  for (int l = 0; l < 2; l++) {
    t.model.prior[l] = 0.5;
    t.model.post_0[l][0] = t.model.post_1[l][0] = 0.3;
    t.model.post_0[l][1] = t.model.post_1[l][1] = 0.7;
  }
  GlobalParameters p = TestParameters();
  double x = 6.5;
  int out[2], count = -1;
  double scores[2];
  MultiLabelkNearestNeighbors(&p, &x, s.data(), s.n, s.label_lists(), s.counts(), s.L, out,
                              &count, nullptr, scores, 1, nullptr, nullptr, nullptr, -1, &t.model,
                              nullptr, nullptr, nullptr, -1, nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_DOUBLE_EQ(scores[0], 0.5);  // 0.5 / (0.5 + 0.5) after normalising
  EXPECT_DOUBLE_EQ(scores[1], 0.5);
}

struct SearchCase {
  const char *name;
  std::vector<int> S;  // empty = no selection
  bool local_k;
  int k;
  std::vector<int> expected;
};

// Searches from the query 0.5 over the line set: distance order 0, 1, 2, 3
// (0.5, 0.5 tie broken by number, then 2.5, 6.5).
TEST(MLkNN, NeighbourSearchWithoutCache) {
  const SearchCase cases[] = {
      {"all instances", {}, false, 3, {0, 1, 2}},
      {"more slots than instances", {}, false, 6, {0, 1, 2, 3, -1, -1}},
      {"selection repeats an instance", {3, 0, 1, 1}, false, 4, {0, 0, 0, 2}},
      {"unselected never a neighbour", {0, 0, 1, 0}, false, 3, {2, -1, -1}},
      {"local k: one slot worth three places", {3, 1, 1, 1}, true, 4, {0, 1, -1, -1}},
  };
  MLSet s = LineSet();
  double x = 0.5;
  for (const SearchCase &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> out(c.k, 99);
    GetkNeighborsForML(&x, s.data(), s.n, nullptr, 1, nullptr, c.k, out.data(),
                       c.S.empty() ? nullptr : c.S.data(), nullptr, -1, c.local_k, nullptr, s.L,
                       nullptr, -1, nullptr);
    EXPECT_EQ(out, c.expected);
  }
}

TEST(MLkNN, NeighbourSearchWithCacheReadsTheRowOnly) {
  MLSet s = LineSet();
  std::vector<std::vector<int>> order = {{1, 2, 3, 0}, {0, 2, 3, 1}, {1, 0, 3, 2}, {2, 1, 0, 3}};
  std::vector<int *> cache;
  for (auto &row : order) cache.push_back(row.data());
  const SearchCase cases[] = {
      {"plain", {}, false, 2, {1, 0}},
      {"selection", {2, 0, 1, 1}, false, 3, {0, 0, 3}},
      {"local k", {2, 0, 1, 1}, true, 3, {0, 3, -1}},
  };
  for (const SearchCase &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> out(c.k, 99);
    // The query values are never read with a cache: pass a NaN row to show it.
    double x = NAN;
    GetkNeighborsForML(&x, s.data(), s.n, nullptr, 1, nullptr, c.k, out.data(),
                       c.S.empty() ? nullptr : c.S.data(), cache.data(), 2, c.local_k, nullptr,
                       s.L, nullptr, -1, nullptr);
    EXPECT_EQ(out, c.expected);
  }
}

// An instance with selection 0 adds nothing to the prior; one with 3 counts three
// times. Selection {3, 1, 0, 1}: label 0 weight 3 + 1 = 4 of total 5 -> 5/7;
// label 1 weight 1 + 1 = 2 of 5 -> 3/7.
TEST(MLkNN, SelectionWeightsThePrior) {
  MLSet s = LineSet();
  GlobalParameters p = TestParameters();
  const int S[] = {3, 1, 0, 1};
  double prior[2];
  ComputePriorProbabilities(&p, prior, s.n, S, nullptr, s.counts(), s.label_lists(), s.L);
  EXPECT_NEAR(prior[0], 5.0 / 7.0, DBL_EPSILON);
  EXPECT_NEAR(prior[1], 3.0 / 7.0, DBL_EPSILON);
}

// With s = 1 and no neighbour holding label l, post_1[l][0] = (1 + c1[0]) / (k + 1 + c1[0]):
// a label held only by instance 3, far from everyone, with k = 2 and c1 = [1, 0, 0].
TEST(MLkNN, FewerInstancesThanKLeaveEmptySlots) {
  MLSet s = MakeMLSet({{0.0}, {1.0}, {50.0}}, {{0}, {0}, {1}}, 2);
  Trained t;
  Train(s, 4, &t);  // two other instances only: two slots stay -1
  EXPECT_NEAR(t.model.post_1[1][0], 2.0 / 6.0, 8 * DBL_EPSILON);
  // Label 0 holders see exactly one other holder: c1 = [0, 2, 0, 0, 0].
  EXPECT_NEAR(t.model.post_1[0][1], 3.0 / 7.0, 8 * DBL_EPSILON);
  EXPECT_NEAR(t.model.post_1[0][4], 1.0 / 7.0, 8 * DBL_EPSILON);
}

TEST(MLkNN, SelectionWithPerLabelSelectionIsRefused) {
  MLSet s = LineSet();
  std::vector<int> row0(4, 1), row1(4, 1);
  int *label_selection[] = {row0.data(), row1.data()};
  const int S[] = {1, 1, 1, 1};
  ChildResult r = RunInChild([&] {
    Trained t;
    Train(s, 1, &t, S, nullptr, label_selection);
  });
  EXPECT_EQ(r.status, 9);
  EXPECT_EQ(r.output,
            "Unexpected result: ML instance selection and per-label instance selection are "
            "incompatible\n");
}

TEST(MLkNN, SubspaceWithPerLabelSelectionIsRefusedAtClassification) {
  MLSet s = LineSet();
  Trained t;
  Train(s, 1, &t);
  std::vector<int> row(4, 1);
  int *label_selection[] = {row.data(), row.data()};
  int subspace[] = {1};
  ChildResult r = RunInChild([&] {
    GlobalParameters p = TestParameters();
    double x = 0.0, scores[2];
    int out[2], count;
    MultiLabelkNearestNeighbors(&p, &x, s.data(), s.n, s.label_lists(), s.counts(), s.L, out,
                                &count, nullptr, scores, 1, nullptr, nullptr, nullptr, -1,
                                &t.model, label_selection, nullptr, nullptr, -1, subspace);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "Not yet implemented: Subspace for partial instance selection\n");
}

// A per-label selection of all ones gives the same model as none.
TEST(MLkNN, AllOnesPerLabelSelectionEqualsNoSelection) {
  MLSet s = LineSet();
  std::vector<int> row(4, 1);
  int *label_selection[] = {row.data(), row.data()};
  for (bool same : {false, true}) {
    SCOPED_TRACE(same ? "same neighbours" : "shared neighbours");
    GlobalParameters p = TestParameters();
    p.ml_instance_selection_per_label_with_the_same_neighbors = same;
    Trained plain, selected;
    Train(s, 2, &plain, nullptr, nullptr, nullptr, &p);
    Train(s, 2, &selected, nullptr, nullptr, label_selection, &p);
    for (int l = 0; l < 2; l++) {
      EXPECT_DOUBLE_EQ(plain.model.prior[l], selected.model.prior[l]);
      for (int j = 0; j <= 2; j++) {
        EXPECT_DOUBLE_EQ(plain.model.post_0[l][j], selected.model.post_0[l][j]);
        EXPECT_DOUBLE_EQ(plain.model.post_1[l][j], selected.model.post_1[l][j]);
      }
    }
  }
}

// Weighted per-label selection, k = 2. Rows: label 0 (2, 1, 0, 0), label 1
// (0, 1, 1, 1). Prior: holders' weights over all weights, (1 + 3) / (2 + 3) both.
// Nearest other instances: 0 -> 1, 2; 1 -> 0, 2; 2 -> 1, 0; 3 -> 2, 1.
// Label 0 (a holder adds min(weight, places left)): instance 0 counts 1 (instance 2
// is unselected), 1 counts 2 (instance 0 weighs 2), 2 counts 1 + 1, 3 counts 1:
// c1 = [0, 1, 1], c0 = [0, 1, 1], each entry (1 + c) / (3 + 2).
// Label 1: instance 0 counts 2 (c0), 1 counts 1 (instance 0 unselected), 2 counts 1,
// 3 counts 2: c1 = [0, 2, 1] -> /6, c0 = [0, 0, 1] -> /4.
TEST(MLkNN, WeightedPerLabelSelection) {
  MLSet s = LineSet();
  std::vector<int> row0 = {2, 1, 0, 0}, row1 = {0, 1, 1, 1};
  int *label_selection[] = {row0.data(), row1.data()};
  Trained t;
  Train(s, 2, &t, nullptr, nullptr, label_selection);
  EXPECT_NEAR(t.model.prior[0], 0.8, DBL_EPSILON);
  EXPECT_NEAR(t.model.prior[1], 0.8, DBL_EPSILON);
  ExpectTables(t, {{0.2, 0.4, 0.4}, {0.25, 0.25, 0.5}},
               {{0.2, 0.4, 0.4}, {1.0 / 6.0, 3.0 / 6.0, 2.0 / 6.0}});
}

TEST(MLkNN, FreeingTwiceIsFatal) {
  MLSet s = LineSet();
  ChildResult r = RunInChild([&] {
    Trained t;
    Train(s, 1, &t);
    FreeMLkNN(&t.model, 2);
    FreeMLkNN(&t.model, 2);
  });
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.output, "Memory error: Attempt to free NULL pointer\n");
}

// A larger pseudo-random set: the tables do not depend on the thread count.
void TrainOnGrid(int threads, std::vector<double> *tables) {
  omp_set_num_threads(threads);
  std::vector<std::vector<double>> x;
  std::vector<std::vector<int>> y;
  unsigned state = 12345;
  for (int i = 0; i < 60; i++) {
    state = state * 1103515245u + 12345u;
    const double a = (state >> 8) % 1000 / 100.0;
    state = state * 1103515245u + 12345u;
    const double b = (state >> 8) % 1000 / 100.0;
    x.push_back({a, b});
    std::vector<int> labels;
    if (a > 5) labels.push_back(0);
    if (b > 4) labels.push_back(1);
    if (a + b > 12 || labels.empty()) labels.push_back(2);
    y.push_back(labels);
  }
  MLSet s = MakeMLSet(x, y, 3);
  Trained t;
  Train(s, 5, &t);
  for (int l = 0; l < 3; l++) {
    tables->push_back(t.model.prior[l]);
    for (int j = 0; j <= 5; j++) {
      tables->push_back(t.model.post_0[l][j]);
      tables->push_back(t.model.post_1[l][j]);
    }
  }
}

TEST(MLkNN, SameTablesWithOneAndTwoThreads) {
  std::vector<double> one, two;
  TrainOnGrid(1, &one);
  TrainOnGrid(2, &two);
  omp_set_num_threads(omp_get_num_procs());
  EXPECT_EQ(one, two);
}

TEST(MLkNN, NullColumn) {
  std::vector<int> a = {0, 2, 0}, b = {0, 0, -1};
  int *m[] = {a.data(), b.data()};
  EXPECT_TRUE(NullColumn(m, 2, 0));
  EXPECT_FALSE(NullColumn(m, 2, 1));
  EXPECT_FALSE(NullColumn(m, 2, 2));
  EXPECT_TRUE(NullColumn(m, 0, 1));
}

}  // namespace
