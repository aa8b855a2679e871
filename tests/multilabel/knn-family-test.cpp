// The multi-label nearest-neighbour family: IBLR-ML(+) and distance-weighted kNN.
#include <gtest/gtest.h>
#include <omp.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "core/matrix.h"
#include "core/names.h"
#include "ml-fixture.h"
#include "multilabel/dml-knn.h"
#include "multilabel/dwknn.h"
#include "multilabel/fronec.h"
#include "multilabel/fv-knn.h"
#include "multilabel/iblr.h"
#include "multilabel/ml-method.h"
#include "multilabel/mlrs.h"
#include "multilabel/mr-knn.h"
#include "multilabel/stacked-mlknn.h"
#include "single/logistic-regression.h"
#include "support/test-support.h"

namespace {

// Three instances on a line at 0, 1 and 3 with labels {0}, {0,1} and {1}.
MLSet Line(bool sparse = false) {
  return MakeMLSet({{0.0}, {1.0}, {3.0}}, {{0}, {0, 1}, {1}}, 2, sparse);
}

// A two-feature set of four instances in two groups, labels tied to the groups.
MLSet Groups(bool sparse = false) {
  return MakeMLSet({{0.2, 1.3}, {0.4, 1.1}, {2.385, 0.1}, {2.6, 0.3}}, {{0}, {0, 2}, {1}, {1, 2}},
                   3, sparse);
}

// Trains a logistic model per label on explicit meta rows: the reference the
// IBLR models must equal when the meta rows are right.
std::vector<std::vector<double>> ReferenceWeights(const GlobalParameters &p,
                                                  std::vector<std::vector<double>> meta,
                                                  const MLSet &s) {
  std::vector<double *> rows;
  for (auto &r : meta) rows.push_back(r.data());
  const int w = static_cast<int>(meta[0].size());
  std::vector<std::vector<double>> weights;
  for (int l = 0; l < s.L; l++) {
    std::vector<int> target(s.n, 0);
    for (int i = 0; i < s.n; i++) {
      for (int m : s.label_rows[i]) target[i] = target[i] || m == l;
    }
    LRModel lr{};
    TrainLogisticRegressionClassifier(&p, &lr, s.n, target.data(), w, rows.data(), 2, nullptr,
                                      nullptr, nullptr);
    weights.emplace_back(lr.weights[0], lr.weights[0] + w);
    FreeLR(&lr);
  }
  return weights;
}

void ExpectModelWeights(const IBLRMLClassifier &iblr,
                        const std::vector<std::vector<double>> &reference) {
  for (size_t l = 0; l < reference.size(); l++) {
    ASSERT_EQ(iblr.lrs[l].count, 1);
    for (size_t j = 0; j < reference[l].size(); j++) {
      SCOPED_TRACE(testing::Message() << "label " << l << " weight " << j);
      EXPECT_NEAR(iblr.lrs[l].weights[0][j], reference[l][j], 1e-12);
    }
  }
}

}  // namespace

// With k = 1 and no duplicates every instance is its own nearest neighbour, so
// its meta row is its own label vector: the logistic models equal models trained
// on the label vectors directly.
TEST(IBLRML, KOneMetaRowsAreTheLabelVectors) {
  GlobalParameters p = TestParameters();
  p.iblr_number_of_neighbors = 1;
  MLSet s = Line();
  IBLRMLClassifier iblr{};
  TrainIBLRMLModels(&p, s.data(), s.n, s.label_lists(), s.counts(), s.L, s.features, &iblr, nullptr,
                    nullptr, nullptr, nullptr, false);
  ExpectModelWeights(iblr, ReferenceWeights(p, {{1, 0}, {1, 1}, {0, 1}}, s));
  FreeIBLRML(&iblr, s.L);
  EXPECT_EQ(iblr.lrs, nullptr);
}

// Fewer candidates than k: the shares still divide by the configured k. With
// k = 5 and three instances every instance sees all three: label 0 is held by 2
// of them (2/5), label 1 by 2 (2/5). IBLR-ML+ puts the feature value in front.
TEST(IBLRML, MissingNeighboursCountForNothing) {
  GlobalParameters p = TestParameters();
  p.iblr_number_of_neighbors = 5;
  MLSet s = Line();
  for (bool plus : {false, true}) {
    SCOPED_TRACE(plus ? "IBLR-ML+" : "IBLR-ML");
    IBLRMLClassifier iblr{};
    TrainIBLRMLModels(&p, s.data(), s.n, s.label_lists(), s.counts(), s.L, s.features, &iblr,
                      nullptr, nullptr, nullptr, nullptr, plus);
    std::vector<std::vector<double>> meta;
    for (int i = 0; i < s.n; i++) {
      std::vector<double> row;
      if (plus) row.push_back(s.value_rows[i][0]);
      row.push_back(0.4);
      row.push_back(0.4);
      meta.push_back(row);
    }
    ExpectModelWeights(iblr, ReferenceWeights(p, meta, s));
    FreeIBLRML(&iblr, s.L);
  }
}

// Sparse meta rows carry the same values as dense ones (a zero share is simply
// absent), so the sparse form classifies as the dense form does.
TEST(IBLRML, SparseAndDenseAgree) {
  GlobalParameters p = TestParameters();
  p.iblr_number_of_neighbors = 2;
  for (bool plus : {false, true}) {
    SCOPED_TRACE(plus ? "IBLR-ML+" : "IBLR-ML");
    std::vector<double> scores[2];
    std::vector<int> predicted[2];
    for (bool sparse : {false, true}) {
      MLSet s = Groups(sparse);
      IBLRMLClassifier iblr{};
      TrainIBLRMLModels(&p, s.data(), s.n, s.label_lists(), s.counts(), s.L, s.features, &iblr,
                        nullptr, nullptr, nullptr, s.index_or_null(), plus);
      std::vector<int> out(s.L);
      std::vector<double> sc(s.L);
      int count = 0;
      bool c = false, r = false;
      IBLRMLClassifyInstance(s.rows[1], out.data(), sc.data(), &c, &r, s.data(), s.n, s.L, &count,
                             s.features, sparse ? s.index[1] : nullptr, &iblr, nullptr, nullptr,
                             nullptr, s.index_or_null(), s.label_lists(), s.counts(), plus);
      EXPECT_TRUE(c && r);
      out.resize(count);
      scores[sparse] = sc;
      predicted[sparse] = out;
      double sum = 0;
      for (double v : sc) sum += v;
      EXPECT_NEAR(sum, 1.0, 8 * DBL_EPSILON);  // normalised scores
      FreeIBLRML(&iblr, s.L);
    }
    EXPECT_EQ(predicted[0], predicted[1]);
    for (int l = 0; l < 3; l++) EXPECT_NEAR(scores[0][l], scores[1][l], 1e-9);
  }
}

// A feature subspace masks the own features only; the logistic models of
// IBLR-ML+ get a mask as wide as their rows (the run stays in bounds under ASan).
TEST(IBLRML, SubspaceMasksOnlyTheOwnFeatures) {
  GlobalParameters p = TestParameters();
  p.iblr_number_of_neighbors = 2;
  MLSet s = Groups();
  int subspace[2] = {1, 0};
  for (bool plus : {false, true}) {
    IBLRMLClassifier iblr{};
    TrainIBLRMLModels(&p, s.data(), s.n, s.label_lists(), s.counts(), s.L, s.features, &iblr,
                      subspace, nullptr, nullptr, nullptr, plus);
    std::vector<int> out(s.L);
    std::vector<double> sc(s.L);
    int count = -1;
    bool c = false, r = false;
    IBLRMLClassifyInstance(s.rows[2], out.data(), sc.data(), &c, &r, s.data(), s.n, s.L, &count,
                           s.features, nullptr, &iblr, subspace, nullptr, nullptr, nullptr,
                           s.label_lists(), s.counts(), plus);
    EXPECT_GE(count, 0);
    for (double v : sc) EXPECT_TRUE(std::isfinite(v));
    FreeIBLRML(&iblr, s.L);
  }
}

// With a per-label selection and no S, the training search admits every
// instance some label selects; the run trains and classifies without S.
TEST(IBLRML, PerLabelSelectionTrains) {
  GlobalParameters p = TestParameters();
  p.iblr_number_of_neighbors = 1;
  MLSet s = Groups();
  std::vector<int> row0 = {1, 1, 0, 0}, row1 = {0, 0, 1, 1}, row2 = {1, 0, 0, 1};
  int *selection[3] = {row0.data(), row1.data(), row2.data()};
  IBLRMLClassifier iblr{};
  TrainIBLRMLModels(&p, s.data(), s.n, s.label_lists(), s.counts(), s.L, s.features, &iblr, nullptr,
                    nullptr, selection, nullptr, false);
  EXPECT_EQ(iblr.k, 1);
  FreeIBLRML(&iblr, s.L);
}

// ---------------------------------------------------------------------------
// Distance-weighted kNN

TEST(DWkNN, WeightFunctions) {
  struct Case {
    const char *name;
    double value, expected;
  } cases[] = {
      {"Dudani nearest", Dudani(0.5, 0.5, 2.5), 1.0},
      {"Dudani farthest", Dudani(2.5, 0.5, 2.5), 0.0},
      {"Dudani middle", Dudani(1.5, 0.5, 2.5), 0.5},
      {"Dudani equal distances", Dudani(1.0, 1.0, 1.0 + 1e-7), 1.0},
      {"Macleod nearest", Macleod(0.5, 0.5, 2.5), 1.0},
      {"Macleod farthest", Macleod(2.5, 0.5, 2.5), 0.5},
      {"Macleod equal distances", Macleod(2.0, 2.0, 2.0), 1.0},
      {"Zavrel", Zavrel(2.385), std::exp(-2.385)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(c.value, c.expected, 4 * DBL_EPSILON);
  }
}

namespace {

struct DWResult {
  std::vector<int> predicted;
  std::vector<double> scores;
};

DWResult RunDW(MLSet &s, int method, int k, const double *x, const int *x_index,
               const int *S = nullptr) {
  DWkNNClassifier model{k};
  DWResult r;
  r.predicted.assign(s.L, -1);
  r.scores.assign(s.L, -1.0);
  int count = -1;
  DWkNNClassify(method, &model, x, s.data(), s.index_or_null(), s.features, x_index, nullptr,
                nullptr, S, s.label_lists(), s.counts(), s.L, nullptr, &count, r.predicted.data(),
                r.scores.data(), s.n);
  r.predicted.resize(count);
  return r;
}

}  // namespace

// Query at 0.2 against 0 {0}, 1 {0,1}, 3 {1} with k = 3: distances 0.2, 0.8, 2.8.
// Dudani: weights 1, 2/2.6 = 10/13, 0. Votes: label 0 = 1 + 10/13 > 0, label 1 =
// -1 + 10/13 < 0. Scores are the holders' weights 23/13 and 10/13, normalised
// 23/33 and 10/33. Macleod: weights 1, (2 + 2.6)/5.2 = 23/26, 1/2. Label 1:
// -1 + 23/26 + 1/2 > 0. Holders' weights 49/26 and 36/26 -> 49/85, 36/85.
// Zavrel: weights e^-0.2, e^-0.8, e^-2.8; label 1 vote -e^-0.2 + e^-0.8 + e^-2.8 < 0.
// Query at 0.5, k = 3 (Dudani): weights 1, 1, 0; label 1's vote is exactly 0 and
// the label is predicted; scores 2/3, 1/3.
TEST(DWkNN, HandComputedVotes) {
  const double z0 = std::exp(-0.2), z1 = std::exp(-0.8), z2 = std::exp(-2.8);
  struct Case {
    const char *name;
    int method;
    double x;
    std::vector<int> predicted;
    std::vector<double> scores;
  } cases[] = {
      {"Dudani", ML_MLC_DWKNN_D, 0.2, {0}, {23.0 / 33.0, 10.0 / 33.0}},
      {"Macleod", ML_MLC_DWKNN_M, 0.2, {0, 1}, {49.0 / 85.0, 36.0 / 85.0}},
      {"Zavrel",
       ML_MLC_DWKNN_Z,
       0.2,
       {0},
       {(z0 + z1) / (z0 + 2 * z1 + z2), (z1 + z2) / (z0 + 2 * z1 + z2)}},
      {"Dudani tie", ML_MLC_DWKNN_D, 0.5, {0, 1}, {2.0 / 3.0, 1.0 / 3.0}},
  };
  for (bool sparse : {false, true}) {
    MLSet s = Line(sparse);
    for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << (sparse ? " sparse" : " dense"));
      double x_dense[1] = {c.x};
      double x_sparse[2] = {0.0, c.x};
      int x_index[3] = {1, 1, -1};
      DWResult r = sparse ? RunDW(s, c.method, 3, x_sparse, x_index)
                          : RunDW(s, c.method, 3, x_dense, nullptr);
      EXPECT_EQ(r.predicted, c.predicted);
      for (int l = 0; l < 2; l++) EXPECT_NEAR(r.scores[l], c.scores[l], 16 * DBL_EPSILON);
    }
  }
}

// One neighbour weighs 1: the prediction is its label set, its labels score 1.
TEST(DWkNN, SingleNeighbourGivesItsLabels) {
  MLSet s = Line();
  double x[1] = {2.9};
  for (int method : {ML_MLC_DWKNN_D, ML_MLC_DWKNN_M}) {
    DWResult r = RunDW(s, method, 1, x, nullptr);
    EXPECT_EQ(r.predicted, std::vector<int>({1}));
    EXPECT_NEAR(r.scores[0], 0.0, DBL_EPSILON);
    EXPECT_NEAR(r.scores[1], 1.0, DBL_EPSILON);
  }
}

// No neighbour (k below 1, or a selection that admits nobody): there is no vote,
// so nothing is predicted and every score is 0 (not every label on a 0 vote).
TEST(DWkNN, NoNeighbourPredictsNothing) {
  MLSet s = Line();
  double x[1] = {1.0};
  int none[3] = {0, 0, 0};
  struct Case {
    const char *name;
    int k;
    const int *S;
  } cases[] = {{"k = 0", 0, nullptr}, {"k = -2", -2, nullptr}, {"empty selection", 3, none}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    DWResult r = RunDW(s, ML_MLC_DWKNN_Z, c.k, x, nullptr, c.S);
    EXPECT_TRUE(r.predicted.empty());
    EXPECT_EQ(r.scores, std::vector<double>({0.0, 0.0}));
  }
}

// ---------------------------------------------------------------------------
// DML-kNN

namespace {

struct DMLRun {
  std::vector<int> predicted;
  std::vector<double> scores;
};

DMLRun ClassifyDML(const GlobalParameters &p, MLSet &s, const DMLkNNClassifier &model, double x) {
  DMLRun r;
  r.predicted.assign(s.L, -1);
  r.scores.assign(s.L, -1.0);
  int count = -1;
  double row[1] = {x};
  DMultiLabelkNearestNeighbors(&p, row, s.data(), s.n, s.label_lists(), s.counts(), s.L,
                               r.predicted.data(), &count, nullptr, r.scores.data(), 1, nullptr,
                               nullptr, nullptr, -1, &model, nullptr, nullptr);
  r.predicted.resize(count);
  return r;
}

}  // namespace

// Line set 0 {0}, 1 {0,1}, 3 {1}, k = 1. Nearest other instance: 0 -> 1, 1 -> 0,
// 3 -> 1, so the stored counts are [1,1], [1,0], [1,1] (counting itself would
// give instance 1 its own labels [1,1]). C = [2,2], C' = [1,1], prior = 3/5.
TEST(DMLkNN, TrainingCountsLeaveTheInstanceOut) {
  GlobalParameters p = TestParameters();
  MLSet s = Line();
  DMLkNNClassifier model{};
  TrainDMultiLabelkNearestNeighbors(&p, s.data(), s.n, s.label_lists(), s.counts(), s.L, nullptr,
                                    s.features, nullptr, nullptr, &model, nullptr, 1, true,
                                    nullptr);
  const int expected[3][2] = {{1, 1}, {1, 0}, {1, 1}};
  for (int i = 0; i < 3; i++) {
    for (int l = 0; l < 2; l++) EXPECT_EQ(model.counts[i][l], expected[i][l]);
  }
  for (int l = 0; l < 2; l++) {
    EXPECT_EQ(model.C[l], 2.0);
    EXPECT_EQ(model.Cprimer[l], 1.0);
    EXPECT_NEAR(model.prior[l], 0.6, DBL_EPSILON);
  }
  FreeDMLkNN(&model, s.n);
}

// With S = {2, 1, 1} and k = 2, instance 1's list is 0, 0 (instance 0 fills two
// slots), so its counts are [2, 0]; N = 4, C = [3, 2], C' = [1, 2].
TEST(DMLkNN, SelectedTwiceCountsTwice) {
  GlobalParameters p = TestParameters();
  MLSet s = Line();
  int S[3] = {2, 1, 1};
  DMLkNNClassifier model{};
  TrainDMultiLabelkNearestNeighbors(&p, s.data(), s.n, s.label_lists(), s.counts(), s.L, S,
                                    s.features, nullptr, nullptr, &model, nullptr, 2, true,
                                    nullptr);
  EXPECT_EQ(model.counts[1][0], 2);
  EXPECT_EQ(model.counts[1][1], 0);
  EXPECT_EQ(model.C[0], 3.0);
  EXPECT_EQ(model.C[1], 2.0);
  EXPECT_EQ(model.Cprimer[0], 1.0);
  EXPECT_EQ(model.Cprimer[1], 2.0);
  FreeDMLkNN(&model, s.n);
}

// Query 0.2: its neighbour is instance 0, c = [1, 0].
// delta 0: only instance 1 ([1,0]) matches and votes for both labels: A = [1,1].
//   p1 = 2/4 * 0.6 = 0.3, p0 = 1/3 * 0.4; both predicted, equal scores 1/2.
// delta 1: all match. Instance 0 {0}: A[0]; instance 1: A[0], A[1]; instance 2
//   {1}: B[0]. A = [2,1], B = [1,0]: label 0 p1 = 0.45, p0 = 0.8/3 -> 27/43;
//   label 1 p1 = 0.3, p0 = 0.4/3 -> 9/13; normalised by their sum.
// Query 3.0 with delta 0: c = [0,1] matches nobody; the priors decide:
//   p1 = 1/4 * 0.6 = 0.15 > p0 = 1/3 * 0.4, both predicted.
TEST(DMLkNN, HandComputedMatches) {
  MLSet s = Line();
  const double a = 27.0 / 43.0, b = 9.0 / 13.0;
  const double n0 = 0.15 / (0.15 + 0.4 / 3.0);
  struct Case {
    const char *name;
    int delta;
    double x;
    std::vector<int> predicted;
    std::vector<double> scores;
  } cases[] = {
      {"delta 0", 0, 0.2, {0, 1}, {0.5, 0.5}},
      {"delta 1", 1, 0.2, {0, 1}, {a / (a + b), b / (a + b)}},
      {"no match", 0, 3.0, {0, 1}, {n0 / (2 * n0), n0 / (2 * n0)}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    GlobalParameters p = TestParameters();
    p.dml_knn_delta = c.delta;
    DMLkNNClassifier model{};
    TrainDMultiLabelkNearestNeighbors(&p, s.data(), s.n, s.label_lists(), s.counts(), s.L, nullptr,
                                      s.features, nullptr, nullptr, &model, nullptr, 1, true,
                                      nullptr);
    DMLRun r = ClassifyDML(p, s, model, c.x);
    EXPECT_EQ(r.predicted, c.predicted);
    for (int l = 0; l < 2; l++) EXPECT_NEAR(r.scores[l], c.scores[l], 16 * DBL_EPSILON);
    FreeDMLkNN(&model, s.n);
  }
}

// ---------------------------------------------------------------------------
// Stacked ML-kNN

// The training scores are the first layer's resubstitution scores, and a query's
// result is the second layer's ML-kNN applied to the query's first-layer scores.
// The feature subspace (two entries for three score columns) reaches only the
// first layer, so nothing reads past its end.
TEST(StackedMLkNN, SecondLayerClassifiesTheFirstLayerScores) {
  for (bool masked : {false, true}) {
    SCOPED_TRACE(masked ? "with a subspace" : "no subspace");
    GlobalParameters p = TestParameters();
    p.sml_knn_second_layer_k = 2;
    MLSet s = Groups();
    int subspace[2] = {1, 0};
    const int *mask = masked ? subspace : nullptr;
    StackedMLkNNClassifier model{};
    TrainStackedMLkNN(&p, s.data(), s.n, s.label_lists(), s.counts(), s.L, nullptr, s.features,
                      nullptr, nullptr, &model, nullptr, 2, true, const_cast<int *>(mask));
    EXPECT_EQ(model.layer1.k, 2);
    EXPECT_EQ(model.layer2.k, 2);
    std::vector<int> out(3), ref_out(3);
    std::vector<double> first(3), sc(3), ref(3);
    int count = 0, ref_count = 0;
    for (int i = 0; i < s.n; i++) {
      MLkNNClassifier layer1 = model.layer1;
      MultiLabelkNearestNeighbors(&p, s.rows[i], s.data(), s.n, s.label_lists(), s.counts(), s.L,
                                  out.data(), &count, nullptr, first.data(), s.features, nullptr,
                                  nullptr, nullptr, -1, &layer1, nullptr, nullptr, nullptr, -1,
                                  mask);
      for (int l = 0; l < 3; l++) EXPECT_NEAR(model.train_scores[i][l], first[l], 1e-15);
    }
    double x[2] = {2.5, 0.2};
    MLkNNClassifier layer1 = model.layer1, layer2 = model.layer2;
    MultiLabelkNearestNeighbors(&p, x, s.data(), s.n, s.label_lists(), s.counts(), s.L, out.data(),
                                &count, nullptr, first.data(), s.features, nullptr, nullptr,
                                nullptr, -1, &layer1, nullptr, nullptr, nullptr, -1, mask);
    MultiLabelkNearestNeighbors(&p, first.data(), model.train_scores, s.n, s.label_lists(),
                                s.counts(), s.L, ref_out.data(), &ref_count, nullptr, ref.data(),
                                s.L, nullptr, nullptr, nullptr, -1, &layer2, nullptr, nullptr,
                                nullptr, -1, nullptr);
    MultiLabelStackedkNearestNeighbors(&p, x, s.data(), s.n, s.label_lists(), s.counts(), s.L,
                                       out.data(), &count, nullptr, sc.data(), s.features, nullptr,
                                       nullptr, nullptr, -1, &model, nullptr, mask);
    ASSERT_EQ(count, ref_count);
    for (int j = 0; j < count; j++) EXPECT_EQ(out[j], ref_out[j]);
    for (int l = 0; l < 3; l++) EXPECT_EQ(sc[l], ref[l]);
    FreeStackedMLkNN(&model, s.L, s.n);
    EXPECT_EQ(model.train_scores, nullptr);
  }
}

// ---------------------------------------------------------------------------
// Fuzzy c-means and Mr.KNN

namespace {

// 0 {0}, 1 {0,1}, 4 {1}: initial centroids V0 = 0.5, V1 = 2.5.
MLSet Skewed(bool sparse = false) {
  return MakeMLSet({{0.0}, {1.0}, {4.0}}, {{0}, {0, 1}, {1}}, 2, sparse);
}

std::vector<std::vector<double>> Memberships(MLSet &s, int iterations, double f) {
  double **M;
  AllocateScalarMatrix(&M, s.L, s.n);
  MultiLabelFuzzyCMeans(s.data(), s.n, s.label_lists(), s.counts(), s.L, s.features, f, M, nullptr,
                        iterations, nullptr, s.index_or_null());
  std::vector<std::vector<double>> out;
  for (int l = 0; l < s.L; l++) out.emplace_back(M[l], M[l] + s.n);
  FreeScalarMatrix(&M, s.L);
  return out;
}

}  // namespace

// One iteration (f = 1): instance 1 is 0.5 from V0 and 1.5 from V1: raw 2 and
// 2/3, normalised 3/4 and 1/4; single-label instances get 1.
// Two iterations: V0 = (0 + (3/4)^2 * 1) / (1 + 9/16) = 0.36, V1 = ((1/4)^2 * 1 +
// 4) / (1 + 1/16) = 65/17; instance 1: raw 1/0.64 and 1/(65/17 - 1) = 17/48.
TEST(FuzzyCMeans, HandComputedMemberships) {
  const double u0 = 1.0 / 0.64, u1 = 17.0 / 48.0;
  struct Case {
    const char *name;
    int iterations;
    double m0, m1;
  } cases[] = {{"one iteration", 1, 0.75, 0.25},
               {"two iterations", 2, u0 / (u0 + u1), u1 / (u0 + u1)}};
  for (bool sparse : {false, true}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << (sparse ? " sparse" : " dense"));
      MLSet s = Skewed(sparse);
      auto M = Memberships(s, c.iterations, 1.0);
      EXPECT_NEAR(M[0][0], 1.0, 1e-15);
      EXPECT_NEAR(M[1][0], 0.0, 1e-15);
      EXPECT_NEAR(M[0][1], c.m0, 1e-12);
      EXPECT_NEAR(M[1][1], c.m1, 1e-12);
      EXPECT_NEAR(M[0][2], 0.0, 1e-15);
      EXPECT_NEAR(M[1][2], 1.0, 1e-15);
    }
  }
}

// An instance on the centroid of one of its labels (d = 0) takes the raw value 1
// there. Instance 0 at 1 {0,1} is the only holder of label 0, so V0 = 1 (d = 0,
// raw 1); V1 = mean(1, 3) = 2 (f = 2: d = 1, raw 1); normalised 1/2 each.
TEST(FuzzyCMeans, InstanceOnACentroid) {
  MLSet s = MakeMLSet({{1.0}, {3.0}}, {{0, 1}, {1}}, 2);
  auto M = Memberships(s, 1, 2.0);
  EXPECT_NEAR(M[0][0], 0.5, 1e-15);
  EXPECT_NEAR(M[1][0], 0.5, 1e-15);
  EXPECT_NEAR(M[1][1], 1.0, 1e-15);
}

// Query 0.5 against 0 and 1 (k = 2, f = 1): both at distance 0.5, so the scores
// are proportional to the summed memberships [1 + 3/4, 1/4] -> [7/8, 1/8]. A score
// equal to the threshold does not predict its label.
TEST(MrKNN, HandComputedScoresAndStrictThreshold) {
  MLSet s = Skewed();
  auto M = Memberships(s, 1, 1.0);
  double row0[3] = {M[0][0], M[0][1], M[0][2]}, row1[3] = {M[1][0], M[1][1], M[1][2]};
  double *memberships[2] = {row0, row1};
  struct Case {
    double threshold;
    std::vector<int> predicted;
  } cases[] = {{0.125, {0}}, {0.0, {0, 1}}, {0.875, {}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.threshold);
    MrKNNClassifier model{2, 1.0, c.threshold, memberships};
    double x[1] = {0.5}, scores[2];
    int predicted[2], count = -1;
    MrKNNClassify(&model, x, nullptr, s.data(), s.n, nullptr, s.L, nullptr, nullptr, s.features,
                  nullptr, -1, scores, predicted, &count);
    EXPECT_NEAR(scores[0], 0.875, 1e-15);
    EXPECT_NEAR(scores[1], 0.125, 1e-15);
    EXPECT_EQ(std::vector<int>(predicted, predicted + count), c.predicted);
  }
}

namespace {

struct MrResult {
  int k;
  double f, threshold;
  std::vector<double> memberships;
  bool operator==(const MrResult &o) const {
    return k == o.k && f == o.f && threshold == o.threshold && memberships == o.memberships;
  }
};

MrResult TrainMr(GlobalParameters *p, MLSet &s, int threads) {
  omp_set_num_threads(threads);
  MrKNNClassifier model{};
  TrainMrKNN(p, &model, s.data(), s.n, s.label_lists(), s.counts(), s.index_or_null(), s.L, nullptr,
             nullptr, s.features, nullptr);
  MrResult r{model.k, model.f, model.threshold, {}};
  for (int l = 0; l < s.L; l++)
    r.memberships.insert(r.memberships.end(), model.memberships[l], model.memberships[l] + s.n);
  FreeMrKNN(&model, s.L);
  omp_set_num_threads(omp_get_num_procs());
  return r;
}

}  // namespace

// The grid: with four instances every k from 5 to 40 sees the same neighbours,
// so each f value's margin ties across k; the earliest pair must win with any
// thread count (k = 5), and the model is the same with one and two threads.
TEST(MrKNN, GridIsDeterministicOnTies) {
  GlobalParameters p = TestParameters();
  p.cross_validate_hyper_parameters = true;
  p.k_means_maximum_iterations = 5;
  MLSet s = Groups();
  MrResult one = TrainMr(&p, s, 1);
  EXPECT_EQ(one.k, 5);
  for (int run = 0; run < 3; run++) EXPECT_EQ(TrainMr(&p, s, 2), one);
}

// Without the grid, k and f come from the options and the threshold lies on the
// 0.01 grid below 0.5.
TEST(MrKNN, OptionsWithoutTheGrid) {
  GlobalParameters p = TestParameters();
  p.ml_knn_k = 2;
  p.mr_knn_f = 2.0;
  MLSet s = Groups();
  MrResult r = TrainMr(&p, s, 1);
  EXPECT_EQ(r.k, 2);
  EXPECT_EQ(r.f, 2.0);
  EXPECT_GE(r.threshold, 0.0);
  EXPECT_LT(r.threshold, 0.495);
}

// ---------------------------------------------------------------------------
// FRONEC

// Line set: ranges 3, prior 2/3 for both labels. R(0.5, 0) = 1 - 0.5/3.
// Label distribution of {1} against {0,1}: G = 1 - 2/3, D = 1 -> (1/3)/(5/6) = 2/5;
// {1} against itself: G = 2/3 (lacking 0) + 1/3 (holding 1) = 1, D = 0 -> 1.
// OWA with t = 2: weights 1/3 and 2/3.
TEST(FRONEC, FuzzyOperators) {
  const double ranges[1] = {3.0}, prior[2] = {2.0 / 3.0, 2.0 / 3.0};
  const double a[1] = {0.5}, b[1] = {0.0};
  const int one[1] = {1}, both[2] = {0, 1};
  struct Case {
    const char *name;
    double value, expected;
  } cases[] = {
      {"R", R(a, b, 1, ranges), 5.0 / 6.0},
      {"I capped", I(0.3, 0.9), 1.0},
      {"I", I(0.8, 0.5), 0.7},
      {"T floored", T(0.3, 0.2), 0.0},
      {"T", T(0.8, 0.5), 0.3},
      {"Hamming", RdHammingBased(one, 1, both, 2, 2), 0.5},
      {"Hamming equal", RdHammingBased(both, 2, both, 2, 2), 1.0},
      {"label distribution", RdLabelDistributionBased(one, 1, both, 2, 2, prior), 0.4},
      {"label distribution equal", RdLabelDistributionBased(one, 1, one, 1, 2, prior), 1.0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(c.value, c.expected, 8 * DBL_EPSILON);
  }
}

namespace {

DMLRun ClassifyFRONEC(MLSet &s, int method, int k, double x, const int *S = nullptr) {
  GlobalParameters p = TestParameters();
  p.ml_knn_k = k;
  FRONECClassifier model{};
  TrainFRONEC(&p, &model, s.L, s.label_lists(), s.counts(), s.n, s.features, s.data(), nullptr);
  DMLRun r;
  r.predicted.assign(s.L, -1);
  r.scores.assign(s.L, -1.0);
  int count = -1;
  double row[1] = {x};
  FRONECClassifyInstance(&model, row, s.data(), s.n, nullptr, s.features, nullptr, S, nullptr, -1,
                         nullptr, s.L, nullptr, s.label_lists(), s.counts(), method,
                         r.scores.data(), &count, r.predicted.data());
  r.predicted.resize(count);
  FreeFRONEC(&model);
  return r;
}

}  // namespace

// Query 2.5, k = 2: neighbours 3 {1} (s = 5/6) and 1 {0,1} (s = 1/2).
// Candidate {1}: lower values I(5/6, 1) = 1, I(1/2, 1/2) = 1 -> Q1 = 1; upper
// T = 5/6, 0 -> Q2 = 2/3 * 5/6 = 5/9. Candidate {0,1}: lower I(5/6, 1/2) = 2/3,
// I(1/2, 1) = 1 -> Q1 = 1/3 + 4/9 = 7/9; upper 1/3, 1/2 -> Q2 = 4/9. Every
// variant keeps the single candidate {1}: it predicts {1}, scores [0, 1].
// (Ld: r = 2/5, candidate {0,1} Q1 = 1/3 + 2/3 * 17/30 < candidate {1}'s 14/15.)
// Query 0.5, k = 2: neighbours 0 {0} and 1 {0,1}, both s = 5/6 and mirror-image
// values, so both candidates are best (M = 2): label 0 counted 2, label 1 once,
// both >= 1 and predicted; scores [2/3, 1/3].
TEST(FRONEC, HandComputedConsensus) {
  MLSet s = Line();
  struct Case {
    const char *name;
    int method;
    double x;
    std::vector<int> predicted;
    std::vector<double> scores;
  } cases[] = {
      {"1.H", ML_FRONEC_1_H, 2.5, {1}, {0.0, 1.0}},
      {"2.H", ML_FRONEC_2_H, 2.5, {1}, {0.0, 1.0}},
      {"3.H", ML_FRONEC_3_H, 2.5, {1}, {0.0, 1.0}},
      {"1.Ld", ML_FRONEC_1_LD, 2.5, {1}, {0.0, 1.0}},
      {"3.Ld", ML_FRONEC_3_LD, 2.5, {1}, {0.0, 1.0}},
      {"two best, 1.H", ML_FRONEC_1_H, 0.5, {0, 1}, {2.0 / 3.0, 1.0 / 3.0}},
      {"two best, 2.Ld", ML_FRONEC_2_LD, 0.5, {0, 1}, {2.0 / 3.0, 1.0 / 3.0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    DMLRun r = ClassifyFRONEC(s, c.method, 2, c.x);
    EXPECT_EQ(r.predicted, c.predicted);
    for (int l = 0; l < 2; l++) EXPECT_NEAR(r.scores[l], c.scores[l], 8 * DBL_EPSILON);
  }
}

// One neighbour: its label set is predicted. No neighbour (empty selection, or
// k = 0): nothing is predicted and every score is 0.
TEST(FRONEC, OneAndNoNeighbour) {
  MLSet s = Line();
  DMLRun one = ClassifyFRONEC(s, ML_FRONEC_3_H, 1, 0.9);
  EXPECT_EQ(one.predicted, std::vector<int>({0, 1}));
  int none[3] = {0, 0, 0};
  for (int k : {0, 2}) {
    DMLRun r = ClassifyFRONEC(s, ML_FRONEC_1_H, k, 0.9, k == 2 ? none : nullptr);
    EXPECT_TRUE(r.predicted.empty());
    EXPECT_EQ(r.scores, std::vector<double>({0.0, 0.0}));
  }
}

// ---------------------------------------------------------------------------
// FV-kNN

// Line set, k = 2 (each instance is among its own neighbours): votes
// 0 {0}: [1, 0.245]; 1 {0,1}: [1, 0.755]; 3 {1}: [0.245, 1].
// Query 0.0: neighbours 0 (0), 1 (1), reference 3 (3): weights 1 and 2/3.
//   label 0: max(1, 2/3) = 1; label 1: max(0.245, 2/3 * 0.755) = 0.503333 > 0.5.
// Query 0.5: weights 1, 1 (reference at 2.5): [1, 0.755].
// Query 2.9 (k = 1, so instance 3's only neighbour is itself: votes [0, 1]):
//   neighbour 3 (weight 1), reference 1: [0, 1] -> {1}.
TEST(FVkNN, HandComputedVotes) {
  MLSet s = Line();
  const double v = 2.0 / 3.0 * 0.755;
  struct Case {
    const char *name;
    int k;
    double x;
    std::vector<int> predicted;
    std::vector<double> scores;
  } cases[] = {
      {"query 0", 2, 0.0, {0, 1}, {1.0 / (1.0 + v), v / (1.0 + v)}},
      {"query 0.5", 2, 0.5, {0, 1}, {1.0 / 1.755, 0.755 / 1.755}},
      {"query 2.9, k = 1", 1, 2.9, {1}, {0.0, 1.0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    GlobalParameters p = TestParameters();
    p.ml_knn_k = c.k;
    FVkNNClassifier model{};
    TrainFVkNN(&model, &p, s.data(), s.n, s.label_lists(), s.counts(), s.L, nullptr, nullptr,
               nullptr, nullptr, nullptr, s.features);
    double x[1] = {c.x}, scores[2];
    int out[2], count = -1;
    FVkNNClassify(&model, x, s.data(), s.n, nullptr, nullptr, 1, nullptr, nullptr, nullptr, 2,
                  nullptr, scores, &count, out);
    EXPECT_EQ(std::vector<int>(out, out + count), c.predicted);
    for (int l = 0; l < 2; l++) EXPECT_NEAR(scores[l], c.scores[l], 1e-12);
    FreeFVkNN(&model, s.n);
  }
}

// Equally distant neighbours weigh 0, and fewer than two neighbours give no
// vote: nothing predicted, scores 0. An instance without neighbours (k = 0)
// votes its own labels alone.
TEST(FVkNN, NoWeightedVote) {
  MLSet s = MakeMLSet({{1.0}, {3.0}}, {{0}, {1}}, 2);
  for (int k : {1, 0}) {
    SCOPED_TRACE(k);
    GlobalParameters p = TestParameters();
    p.ml_knn_k = k;
    FVkNNClassifier model{};
    TrainFVkNN(&model, &p, s.data(), s.n, s.label_lists(), s.counts(), s.L, nullptr, nullptr,
               nullptr, nullptr, nullptr, s.features);
    if (k == 0) {
      EXPECT_EQ(model.votes[0][0], 0.51);
      EXPECT_EQ(model.votes[0][1], 0.0);
    }
    double x[1] = {2.0}, scores[2];
    int out[2], count = -1;
    FVkNNClassify(&model, x, s.data(), s.n, nullptr, nullptr, 1, nullptr, nullptr, nullptr, 2,
                  nullptr, scores, &count, out);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(scores[0], 0.0);
    EXPECT_EQ(scores[1], 0.0);
    FreeFVkNN(&model, s.n);
  }
}

// ---------------------------------------------------------------------------
// MLRS and MLRS-LC

// Line set, s = 1: counts [2, 2], labels 0 and 1 co-occur once, so both
// off-diagonal correlations are 1 / (2 + 1). Query 2.5 with k = 2, beta 0.9:
// neighbours 3 {1} and 1 {0,1}, c = [1, 2]. Label 1: 2 >= 1.8 -> 1. Label 0 is in
// the boundary (0.2 < 1 < 1.8): p = [1/3, 2/3], score 1/3 + (1/3)(2/3) = 5/9.
// Normalised: [5/14, 9/14].
TEST(MLRS, HandComputedScores) {
  GlobalParameters p = TestParameters();
  p.mlrs_k = 2.7;  // truncated to 2
  MLSet s = Line();
  MLRSClassifier model{};
  TrainMLBasedOnNeighborhoodRoughSets(&p, &model, s.label_lists(), s.counts(), s.L, s.n, nullptr,
                                      s.data(), nullptr, nullptr, s.features);
  EXPECT_EQ(model.k, 2);
  EXPECT_NEAR(model.correlation[0][1], 1.0 / 3.0, DBL_EPSILON);
  EXPECT_NEAR(model.correlation[1][0], 1.0 / 3.0, DBL_EPSILON);
  EXPECT_EQ(model.correlation[0][0], 1.0);
  double x[1] = {2.5}, scores[2];
  int out[2], count = -1;
  bool c = false, r = false;
  MLRSClassify(&model, x, scores, s.L, nullptr, out, &count, &c, &r, s.data(), s.n, s.features,
               nullptr, nullptr, nullptr, s.label_lists(), s.counts());
  EXPECT_TRUE(c && r);
  EXPECT_NEAR(scores[0], 5.0 / 14.0, 4 * DBL_EPSILON);
  EXPECT_NEAR(scores[1], 9.0 / 14.0, 4 * DBL_EPSILON);
  // The calibrated threshold is one of 0, 0.05, ..., 0.95.
  const double steps = model.threshold / 0.05;
  EXPECT_NEAR(steps, std::round(steps), 1e-9);
  EXPECT_LT(model.threshold, 0.96);
  MLRSFree(&model, s.L);
}

// MLRS-LC with one cluster per distinct label vector: n = 3 below L = 4 gives
// three clusters; instances outside S are in none; same seed, same model.
TEST(MLRSLC, ClustersAndSelection) {
  GlobalParameters p = TestParameters();
  p.mlrs_k = 2;
  MLSet s = MakeMLSet({{0.0}, {1.0}, {3.0}}, {{0}, {0, 1}, {2, 3}}, 4);
  int S[3] = {1, 0, 1};
  MLRSLCClassifier a{}, b{};
  srandom(5);
  TrainMLBasedOnNeighborhoodRoughSetsLocalCorrelation(&p, &a, s.label_lists(), s.counts(), s.L, s.n,
                                                      S, s.data(), nullptr, nullptr, s.features);
  srandom(5);
  TrainMLBasedOnNeighborhoodRoughSetsLocalCorrelation(&p, &b, s.label_lists(), s.counts(), s.L, s.n,
                                                      S, s.data(), nullptr, nullptr, s.features);
  EXPECT_EQ(a.n_clusters, 3);
  EXPECT_EQ(a.partition[1], -1);
  EXPECT_GE(a.partition[0], 0);
  EXPECT_GE(a.partition[2], 0);
  EXPECT_EQ(a.threshold, b.threshold);
  for (int i = 0; i < 3; i++) EXPECT_EQ(a.partition[i], b.partition[i]);
  double x[1] = {0.4}, scores[4];
  int out[4], count = -1;
  bool c = false, r = false;
  MLRSLCClassify(&a, x, scores, s.L, nullptr, out, &count, &c, &r, s.data(), s.n, s.features,
                 nullptr, nullptr, S, s.label_lists(), s.counts());
  double sum = 0.0;
  for (double v : scores) sum += v;
  EXPECT_NEAR(sum, 1.0, 8 * DBL_EPSILON);
  // k = 2: the neighbours are the admitted 0 {0} and 2 {2,3}, each its own
  // cluster with share 1/2 (beta 0.9: counts of 1 lie in the boundary).
  // Cluster of 0: R = [1, 0, 0, 0]. Cluster of 2: P = [0, 0, 1/2, 1/2] and
  // correlation 1/(1 + 1) between 2 and 3, so R[2] = R[3] = 1/2 + 1/4 = 3/4.
  // Scores: label 0 = 1/2 * 1; labels 2, 3 = 1/2 * (3/4 + 1/2 * 3/4) = 9/16;
  // normalised by 26/16: [8/26, 0, 9/26, 9/26].
  EXPECT_NEAR(scores[0], 8.0 / 26.0, 4 * DBL_EPSILON);
  EXPECT_NEAR(scores[1], 0.0, DBL_EPSILON);
  EXPECT_NEAR(scores[2], 9.0 / 26.0, 4 * DBL_EPSILON);
  EXPECT_NEAR(scores[3], 9.0 / 26.0, 4 * DBL_EPSILON);
  MLRSLCFree(&a, s.L);
  MLRSLCFree(&b, s.L);
  EXPECT_EQ(a.partition, nullptr);
}

// ---------------------------------------------------------------------------
// Through the method interface

namespace {

struct Run {
  std::vector<std::vector<int>> predicted;
  std::vector<std::vector<double>> scores;
  bool operator==(const Run &o) const { return predicted == o.predicted && scores == o.scores; }
};

Run RunMethod(GlobalParameters *p, int method, MLSet &s, int threads) {
  omp_set_num_threads(threads);
  srandom(17);  // MLRS-LC clusters with k-means: the same seed for every run
  MLClassifier model{};
  MLEnsemble ensemble{};
  TrainMultiLabelClassifier(p, method, s.data(), s.n, s.label_lists(), s.counts(), s.L, s.features,
                            nullptr, nullptr, s.index_or_null(), nullptr, nullptr, &model,
                            p->ml_knn_k, nullptr, nullptr, 0, nullptr, &ensemble);
  int **predicted;
  double **scores;
  AllocateIntegerMatrix(&predicted, s.n, s.L);
  AllocateScalarMatrix(&scores, s.n, s.L);
  std::vector<int> count(s.n);
  bool c = false, r = false;
  ClassifyDataset(p, method, s.data(), predicted, scores, &c, &r, s.data(), s.n, s.label_lists(),
                  s.counts(), s.L, count.data(), s.features, s.index_or_null(), s.index_or_null(),
                  s.n, nullptr, nullptr, nullptr, &model, nullptr, &ensemble);
  EXPECT_TRUE(c && r);
  Run run;
  for (int i = 0; i < s.n; i++) {
    run.predicted.emplace_back(predicted[i], predicted[i] + count[i]);
    run.scores.emplace_back(scores[i], scores[i] + s.L);
  }
  FreeIntegerMatrix(&predicted, s.n);
  FreeScalarMatrix(&scores, s.n);
  FreeMLClassifier(p, &model, method, s.L, s.features, s.n, &ensemble);
  omp_set_num_threads(omp_get_num_procs());
  return run;
}

const int kFamily[] = {ML_IBLR_ML, ML_IBLR_ML_PLUS, ML_MLC_DWKNN_D, ML_MLC_DWKNN_M, ML_MLC_DWKNN_Z};

}  // namespace

TEST(KnnFamily, SameResultWithOneAndTwoThreads) {
  for (bool sparse : {false, true}) {
    for (int method : kFamily) {
      SCOPED_TRACE(testing::Message() << ml_method[method] << (sparse ? " sparse" : " dense"));
      GlobalParameters p = TestParameters();
      p.iblr_number_of_neighbors = 2;
      p.ml_knn_k = 2;
      MLSet s = Groups(sparse);
      EXPECT_EQ(RunMethod(&p, method, s, 1), RunMethod(&p, method, s, 2));
    }
  }
}

// Refusals and invalid settings end the run with the stated status and message.
TEST(KnnFamily, Refusals) {
  struct Case {
    const char *name;
    std::function<void()> body;
    int status;
    const char *line;
  };
  const std::vector<Case> cases = {
      {"IBLR with both selections",
       [] {
         GlobalParameters p = TestParameters();
         MLSet s = Line();
         int S[3] = {1, 1, 1};
         std::vector<int> row = {1, 1, 1};
         int *selection[2] = {row.data(), row.data()};
         IBLRMLClassifier iblr{};
         TrainIBLRMLModels(&p, s.data(), s.n, s.label_lists(), s.counts(), s.L, s.features, &iblr,
                           nullptr, S, selection, nullptr, false);
       },
       6, "Invalid arguments: Partial and standard instance selection are incompatible\n"},
      {"IBLR with k = 0",
       [] {
         GlobalParameters p = TestParameters();
         p.iblr_number_of_neighbors = 0;
         MLSet s = Line();
         IBLRMLClassifier iblr{};
         TrainIBLRMLModels(&p, s.data(), s.n, s.label_lists(), s.counts(), s.L, s.features, &iblr,
                           nullptr, nullptr, nullptr, nullptr, true);
       },
       6, "Invalid arguments: IBLR number of neighbors must be at least 1\n"},
      {"DWkNN with a per-label selection",
       [] {
         MLSet s = Line();
         std::vector<int> row = {1, 1, 1};
         int *selection[2] = {row.data(), row.data()};
         DWkNNClassifier model{2};
         double x[1] = {0.0};
         int out[2], count;
         double scores[2];
         DWkNNClassify(ML_MLC_DWKNN_D, &model, x, s.data(), nullptr, 1, nullptr, nullptr, selection,
                       nullptr, s.label_lists(), s.counts(), 2, nullptr, &count, out, scores, s.n);
       },
       1, "Not yet implemented: Partial instance selection for MLC-DWkNN\n"},
      {"DWkNN with another method id",
       [] {
         MLSet s = Line();
         DWkNNClassifier model{2};
         double x[1] = {0.0};
         int out[2], count;
         double scores[2];
         DWkNNClassify(ML_ML_KNN, &model, x, s.data(), nullptr, 1, nullptr, nullptr, nullptr,
                       nullptr, s.label_lists(), s.counts(), 2, nullptr, &count, out, scores, s.n);
       },
       6, "Invalid arguments: Should not be in DWKNN function\n"},
      {"DML-kNN training with a per-label selection",
       [] {
         GlobalParameters p = TestParameters();
         MLSet s = Line();
         std::vector<int> row = {1, 1, 1};
         int *selection[2] = {row.data(), row.data()};
         DMLkNNClassifier model{};
         TrainDMultiLabelkNearestNeighbors(&p, s.data(), s.n, s.label_lists(), s.counts(), s.L,
                                           nullptr, s.features, nullptr, nullptr, &model, selection,
                                           1, true, nullptr);
       },
       1, "Not yet implemented: Partial instance selection for DML-kNN\n"},
      {"DML-kNN classification with a per-label selection",
       [] {
         GlobalParameters p = TestParameters();
         MLSet s = Line();
         std::vector<int> row = {1, 1, 1};
         int *selection[2] = {row.data(), row.data()};
         DMLkNNClassifier model{};
         int out[2], count;
         double scores[2], x[1] = {0.0};
         DMultiLabelkNearestNeighbors(&p, x, s.data(), s.n, s.label_lists(), s.counts(), s.L, out,
                                      &count, nullptr, scores, 1, nullptr, nullptr, nullptr, -1,
                                      &model, selection, nullptr);
       },
       1, "Not yet implemented: Partial instance selection for DML-kNN\n"},
      {"DML-kNN released twice",
       [] {
         GlobalParameters p = TestParameters();
         MLSet s = Line();
         DMLkNNClassifier model{};
         TrainDMultiLabelkNearestNeighbors(&p, s.data(), s.n, s.label_lists(), s.counts(), s.L,
                                           nullptr, s.features, nullptr, nullptr, &model, nullptr,
                                           1, true, nullptr);
         FreeDMLkNN(&model, s.n);
         FreeDMLkNN(&model, s.n);
       },
       4, "Memory error: Attempt to free NULL pointer\n"},
      {"Mr.KNN without a c-means iteration",
       [] {
         GlobalParameters p = TestParameters();
         p.k_means_maximum_iterations = 0;
         MLSet s = Line();
         MrKNNClassifier model{};
         TrainMrKNN(&p, &model, s.data(), s.n, s.label_lists(), s.counts(), nullptr, s.L, nullptr,
                    nullptr, s.features, nullptr);
       },
       6, "Invalid arguments: k-Means maximum iterations must be at least 1 for Mr.KNN\n"},
      {"FRONEC training on sparse data",
       [] {
         GlobalParameters p = TestParameters();
         MLSet s = Line(true);
         FRONECClassifier model{};
         TrainFRONEC(&p, &model, s.L, s.label_lists(), s.counts(), s.n, s.features, s.data(),
                     s.index_or_null());
       },
       1, "Not yet implemented: Sparse format for FRONEC method\n"},
      {"FRONEC classifying a sparse instance",
       [] {
         MLSet s = Line();
         double prior[2] = {0.5, 0.5}, ranges[1] = {3.0};
         FRONECClassifier model{2, prior, ranges};
         double x[2] = {0.0, 1.0}, scores[2];
         int x_index[3] = {1, 1, -1}, out[2], count;
         FRONECClassifyInstance(&model, x, s.data(), s.n, nullptr, 1, x_index, nullptr, nullptr, -1,
                                nullptr, 2, nullptr, s.label_lists(), s.counts(), ML_FRONEC_1_H,
                                scores, &count, out);
       },
       1, "Not yet implemented: Sparse format for FRONEC method\n"},
      {"FRONEC with another method id",
       [] {
         MLSet s = Line();
         double prior[2] = {0.5, 0.5}, ranges[1] = {3.0};
         FRONECClassifier model{2, prior, ranges};
         double x[1] = {0.0}, scores[2];
         int out[2], count;
         FRONECClassifyInstance(&model, x, s.data(), s.n, nullptr, 1, nullptr, nullptr, nullptr, -1,
                                nullptr, 2, nullptr, s.label_lists(), s.counts(), ML_FV_KNN, scores,
                                &count, out);
       },
       9, "Unexpected result: Should not be in FRONEC classification function\n"},
      {"FRONEC released twice",
       [] {
         GlobalParameters p = TestParameters();
         MLSet s = Line();
         FRONECClassifier model{};
         TrainFRONEC(&p, &model, s.L, s.label_lists(), s.counts(), s.n, s.features, s.data(),
                     nullptr);
         FreeFRONEC(&model);
         FreeFRONEC(&model);
       },
       4, "Memory error: Attempt to free NULL pointer\n"},
      {"FV-kNN training with a per-label selection",
       [] {
         GlobalParameters p = TestParameters();
         MLSet s = Line();
         std::vector<int> row = {1, 1, 1};
         int *selection[2] = {row.data(), row.data()};
         FVkNNClassifier model{};
         TrainFVkNN(&model, &p, s.data(), s.n, s.label_lists(), s.counts(), s.L, nullptr, nullptr,
                    selection, nullptr, nullptr, s.features);
       },
       1, "Not yet implemented: Partial instance selection for FV-kNN\n"},
      {"FV-kNN classifying through a cache",
       [] {
         MLSet s = Line();
         std::vector<int> order = {0, 1, 2};
         int *cache[3] = {order.data(), order.data(), order.data()};
         FVkNNClassifier model{1, nullptr};
         double x[1] = {0.0}, scores[2];
         int out[2], count;
         FVkNNClassify(&model, x, s.data(), s.n, nullptr, nullptr, 1, nullptr, nullptr, cache, 2,
                       nullptr, scores, &count, out);
       },
       1, "Not yet implemented: Neighbors cache for FV-kNN\n"},
      {"MLRS with k below 1",
       [] {
         GlobalParameters p = TestParameters();
         p.mlrs_k = 0.7;
         MLSet s = Line();
         MLRSClassifier model{};
         TrainMLBasedOnNeighborhoodRoughSets(&p, &model, s.label_lists(), s.counts(), s.L, s.n,
                                             nullptr, s.data(), nullptr, nullptr, s.features);
       },
       6, "Invalid arguments: MLRS k must be at least 1\n"},
      {"MLRS-LC with k below 1",
       [] {
         GlobalParameters p = TestParameters();
         p.mlrs_k = 0.0;
         MLSet s = Line();
         MLRSLCClassifier model{};
         TrainMLBasedOnNeighborhoodRoughSetsLocalCorrelation(
             &p, &model, s.label_lists(), s.counts(), s.L, s.n, nullptr, s.data(), nullptr, nullptr,
             s.features);
       },
       6, "Invalid arguments: MLRS k must be at least 1\n"},
      {"IBLR released twice",
       [] {
         GlobalParameters p = TestParameters();
         MLSet s = Line();
         IBLRMLClassifier iblr{};
         TrainIBLRMLModels(&p, s.data(), s.n, s.label_lists(), s.counts(), s.L, s.features, &iblr,
                           nullptr, nullptr, nullptr, nullptr, false);
         FreeIBLRML(&iblr, s.L);
         FreeIBLRML(&iblr, s.L);
       },
       4, "Memory error: Attempt to free NULL pointer\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ChildResult r = RunInChild(c.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.output, c.line);
  }
}
