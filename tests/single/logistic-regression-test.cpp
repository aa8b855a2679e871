#include "single/logistic-regression.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/matrix.h"
#include "learner-fixtures.h"

namespace {

LRModel Train(const GlobalParameters &options, LearnerData &d, const int *subset = nullptr,
              const int *features = nullptr, bool sparse = false) {
  LRModel model;
  TrainLogisticRegressionClassifier(&options, &model, d.n, d.Labels(), d.features,
                                    sparse ? d.ValueRows() : d.Rows(), d.classes, subset, features,
                                    sparse ? d.IndexRows() : nullptr);
  return model;
}

// A hand-made model of one feature for `classes` classes with the given weights
// and intercepts 0.
LRModel HandModel(int classes, std::initializer_list<double> weights) {
  LRModel model;
  model.count = classes * (classes - 1) / 2;
  AllocateScalarMatrix(&model.weights, model.count, 2);
  int k = 0;
  for (double w : weights) {
    model.weights[k][0] = w;
    model.weights[k++][1] = 0.0;
  }
  return model;
}

TEST(LR, FirstEpochFromZeroWeights) {
  // Weights start at 0, so h = 0.5 for every instance; with the intercept's input
  // 1 the gradient is (0.5 - 1) (2, 0, 1) + (0.5 - 0) (0, 4, 1) + (0.5 - 0) (0, 0, 1)
  // = (-1, 2, 0.5), averaged over 3 instances and scaled by the learning
  // coefficient 0.01: w = (1/300, -2/300) and intercept -0.5/300.
  GlobalParameters options = DefaultOptions();
  options.lr_number_of_epochs = 1;
  LearnerData d({{2.0, 0.0}, {0.0, 4.0}, {0.0, 0.0}}, {1, 0, 0}, 2);
  LRModel m = Train(options, d);
  EXPECT_EQ(m.count, 1);
  EXPECT_DOUBLE_EQ(m.weights[0][0], 0.01 / 3);
  EXPECT_DOUBLE_EQ(m.weights[0][1], -0.02 / 3);
  EXPECT_DOUBLE_EQ(m.weights[0][2], -0.005 / 3);
  FreeLR(&m);
}

// A label held by one instance in ten, on a feature centred at 0 that does not
// tell it apart: the intercept learns the prior, so the label is predicted for
// nobody (without an intercept h stays 0.5 at the origin and half the instances
// got it).
TEST(LR, InterceptLearnsARareClass) {
  GlobalParameters options = DefaultOptions();
  std::vector<std::vector<double>> rows;
  std::vector<int> labels;
  for (int i = 0; i < 20; i++) {
    rows.push_back({(i % 2 == 0 ? 1.0 : -1.0) * (1 + i / 2) * 0.1});
    labels.push_back(i % 10 == 0 ? 1 : 0);
  }
  LearnerData d(rows, labels, 2);
  LRModel m = Train(options, d);
  EXPECT_LT(m.weights[0][1], 0.0);
  for (int i = 0; i < d.n; i++)
    EXPECT_EQ(LROutput(&m, d.rows[i], 1, 2, nullptr, nullptr, nullptr), 0);
  FreeLR(&m);
}

TEST(LR, PairwiseVoteAndItsTieRule) {
  const double x[] = {1.0};
  struct Case {
    const char *name;
    std::initializer_list<double> weights;  // pairs (0,1), (0,2), (1,2); positive = class i
    int expected;
  };
  const Case cases[] = {
      // (0,1) -> 1, (0,2) -> 0, (1,2) -> 2: one vote each, the lowest class wins.
      {"every class wins one pair", {1.5, -1.5, 2.0}, 0},
      // (0,1) -> 1, (0,2) -> 2, (1,2) -> 2: class 2 has two votes.
      {"class 2 wins two pairs", {1.5, 2.0, 0.5}, 2},
      // h = 0.5 exactly on every pair: the positive (higher) class gets each vote,
      // so (0,1) -> 1, (0,2) -> 2, (1,2) -> 2.
      {"zero weights vote for the higher class", {0.0, 0.0, 0.0}, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LRModel m = HandModel(3, c.weights);
    double out[3];
    EXPECT_EQ(LROutput(&m, x, 1, 3, out, nullptr, nullptr), c.expected);
    // The raw sum of the pair probabilities is 3 pairs; normalised it is 1.
    EXPECT_NEAR(out[0] + out[1] + out[2], 1.0, 1e-12);
    FreeLR(&m);
  }
}

TEST(LR, TwoClassOutputAndMarginIdentities) {
  // w = 0: h = 0.5 exactly, which is class 1.
  LRModel m = HandModel(2, {0.0});
  const double x[] = {2.385};
  double out[2];
  EXPECT_EQ(LROutput(&m, x, 1, 2, out, nullptr, nullptr), 1);
  EXPECT_EQ(out[0], 0.5);
  EXPECT_EQ(out[1], 0.5);
  // w = 0.7: h = 1 / (1 + e^(-0.7 x)); margins 2h - 1 for class 1, 1 - 2h for class 0.
  m.weights[0][0] = 0.7;
  double h = 0.0;
  EXPECT_EQ(LR2ClassOutput(m.weights[0], x, 1, out, nullptr, nullptr, &h), 1);
  EXPECT_DOUBLE_EQ(h, 1.0 / (1.0 + exp(-0.7 * 2.385)));
  EXPECT_DOUBLE_EQ(LRMargin(&m, x, 1, 2, nullptr, 1, nullptr), 2.0 * h - 1.0);
  EXPECT_DOUBLE_EQ(LRMargin(&m, x, 1, 2, nullptr, 0, nullptr), 1.0 - 2.0 * h);
  FreeLR(&m);
}

TEST(LR, PairCountsAndSeparableFixtures) {
  GlobalParameters options = DefaultOptions();
  options.lr_number_of_epochs = 300;
  options.lr_learning_coefficient = 0.5;
  LearnerData fixtures[] = {TwoClassFixture(), ThreeClassFixture()};
  for (LearnerData &d : fixtures)
    for (bool sparse : {false, true}) {
      SCOPED_TRACE(sparse ? "sparse" : "dense");
      LRModel m = Train(options, d, nullptr, nullptr, sparse);
      EXPECT_EQ(m.count, d.classes * (d.classes - 1) / 2);
      for (int i = 0; i < d.n; i++) {
        const double *x = sparse ? d.value_rows[i] : d.rows[i];
        const int *xi = sparse ? d.index_rows[i] : nullptr;
        double out[3];
        EXPECT_EQ(LROutput(&m, x, d.features, d.classes, out, nullptr, xi), d.labels[i]);
        double sum = 0.0;
        for (int c = 0; c < d.classes; c++) sum += out[c];
        EXPECT_NEAR(sum, 1.0, 1e-12);
        EXPECT_GT(LRMargin(&m, x, d.features, d.classes, nullptr, d.labels[i], xi), 0.0);
      }
      FreeLR(&m);
    }
}

TEST(LR, ThreeClassPairOrderAndSparseEqualsDense) {
  // Pair (0,1) has class 1 (the second cluster, at 120 degrees) as its positive
  // class, so its weight on feature 0 is negative; pair (0,2) likewise.
  GlobalParameters options = DefaultOptions();
  LearnerData d = ThreeClassFixture();
  LRModel dense = Train(options, d);
  LRModel sparse = Train(options, d, nullptr, nullptr, true);
  EXPECT_LT(dense.weights[0][0], 0.0);
  EXPECT_LT(dense.weights[1][0], 0.0);
  for (int k = 0; k < 3; k++)
    for (int f = 0; f < 2; f++) EXPECT_NEAR(dense.weights[k][f], sparse.weights[k][f], 1e-12);
  FreeLR(&dense);
  FreeLR(&sparse);
}

TEST(LR, MaskedFeatureNeverInfluencesAnOutput) {
  GlobalParameters options = DefaultOptions();
  LearnerData d = ThreeClassFixture();
  const int mask[] = {1, 0};
  LRModel m = Train(options, d, nullptr, mask);
  const double a[] = {0.8, -4.0}, b[] = {0.8, 9.5}, nan[] = {0.8, NAN};
  double out_a[3], out_b[3], out_nan[3];
  EXPECT_EQ(LROutput(&m, a, 2, 3, out_a, mask, nullptr),
            LROutput(&m, b, 2, 3, out_b, mask, nullptr));
  LROutput(&m, nan, 2, 3, out_nan, mask, nullptr);
  for (int c = 0; c < 3; c++) {
    EXPECT_EQ(out_a[c], out_b[c]);
    EXPECT_EQ(out_a[c], out_nan[c]);
  }
  FreeLR(&m);
}

TEST(LR, NoSelectedInstanceLeavesZeroWeights) {
  GlobalParameters options = DefaultOptions();
  LearnerData d = TwoClassFixture();
  const int none[8] = {0};
  LRModel m = Train(options, d, none);
  EXPECT_EQ(m.weights[0][0], 0.0);
  EXPECT_EQ(m.weights[0][1], 0.0);
  EXPECT_EQ(m.weights[0][2], 0.0);
  FreeLR(&m);
}

}  // namespace
