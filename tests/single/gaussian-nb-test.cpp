#include "single/gaussian-nb.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "core/error.h"
#include "learner-fixtures.h"

namespace {

GNBCModel *Train(LearnerData &d, const int *subset = nullptr, bool sparse = false) {
  GNBCModel *model;
  ALLOCATE(model, 1);
  TrainGaussianNBCClassifier(model, d.n, d.Labels(), d.features, sparse ? d.ValueRows() : d.Rows(),
                             d.classes, subset, sparse ? d.IndexRows() : nullptr);
  return model;
}

// One feature; class 0 holds 1.0 and 3.0, class 1 holds 6.0.
LearnerData SmallFixture() { return LearnerData({{1.0}, {3.0}, {6.0}}, {0, 0, 1}, 2); }

TEST(GaussianNBC, HandComputedEstimates) {
  LearnerData d = SmallFixture();
  GNBCModel *m = Train(d);
  // Priors 2/3 and 1/3; means 2 and 6; variance of class 0 is ((1-2)^2 + (3-2)^2) / 2
  // plus the floor 0.1; class 1 has one instance, so only the floor.
  EXPECT_DOUBLE_EQ(m->class_freq[0], 2.0 / 3.0);
  EXPECT_DOUBLE_EQ(m->class_freq[1], 1.0 / 3.0);
  EXPECT_DOUBLE_EQ(m->means[0][0], 2.0);
  EXPECT_DOUBLE_EQ(m->means[1][0], 6.0);
  EXPECT_DOUBLE_EQ(m->variances[0][0], 1.1);
  EXPECT_DOUBLE_EQ(m->variances[1][0], 0.1);
  GaussianFreeNBC(m, 2);
}

TEST(GaussianNBC, FarValuesAndEmptySparseRowsFallBackToThePriors) {
  LearnerData d = SmallFixture();
  GNBCModel *m = Train(d);
  const double far[] = {250.0};
  const double empty_values[] = {0.0};
  const int empty_index[] = {0, -1};
  struct Case {
    const char *name;
    bool use_logs;
    const double *x;
    const int *x_index;
  };
  // Direct mode: both products underflow (sum below 1e-6), so the priors replace
  // them. Log mode: both densities are floored at 1e-10, so the priors decide. An
  // instance that stores no feature has only the priors in both modes.
  const Case cases[] = {
      {"direct, far value", false, far, nullptr},
      {"logs, far value", true, far, nullptr},
      {"direct, empty sparse row", false, empty_values, empty_index},
      {"logs, empty sparse row", true, empty_values, empty_index},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    GlobalParameters options = DefaultOptions();
    options.gaussian_nbc_use_logs = c.use_logs;
    double out[2];
    EXPECT_EQ(GaussianNBCOutput(&options, m, c.x, 1, 2, out, nullptr, c.x_index), 0);
    EXPECT_NEAR(out[0], 2.0 / 3.0, 1e-12);
    EXPECT_NEAR(out[1], 1.0 / 3.0, 1e-12);
  }
  GaussianFreeNBC(m, 2);
}

TEST(GaussianNBC, ClassWithoutInstancesHasProbabilityZero) {
  LearnerData d({{1.0}, {3.0}, {6.0}}, {0, 0, 1}, 3);
  GNBCModel *m = Train(d);
  EXPECT_EQ(m->class_freq[2], 0.0);
  EXPECT_EQ(m->means[2][0], 0.0);
  EXPECT_EQ(m->variances[2][0], 0.1);
  GlobalParameters options = DefaultOptions();
  const double x[] = {0.0};
  double out[3];
  GaussianNBCOutput(&options, m, x, 1, 3, out, nullptr, nullptr);
  EXPECT_EQ(out[2], 0.0);
  EXPECT_NEAR(out[0] + out[1] + out[2], 1.0, 1e-12);
  GaussianFreeNBC(m, 3);
}

TEST(GaussianNBC, EqualScoresGoToTheLargerPriorThenTheLowerClass) {
  // Equal priors and identical estimates: the scores tie and class 0 wins.
  LearnerData same({{2.0}, {2.0}}, {0, 1}, 2);
  GNBCModel *m = Train(same);
  GlobalParameters options = DefaultOptions();
  options.gaussian_nbc_use_logs = false;
  const double x[] = {2.0};
  EXPECT_EQ(GaussianNBCOutput(&options, m, x, 1, 2, nullptr, nullptr, nullptr), 0);
  // An exact tie with unequal priors, set on the record: at x = the common mean the
  // density is 1 / sqrt(2 pi v), so variance 0.4 gives exactly half the density of
  // variance 0.1 (scaling by 4 under the root is exact); with priors 1/3 and 2/3 the
  // direct products are bit-identical, and the larger prior, class 1, wins.
  m->class_freq[0] = 1.0 / 3.0;
  m->class_freq[1] = 2.0 / 3.0;
  m->variances[0][0] = 0.1;
  m->variances[1][0] = 0.4;
  double out[2];
  EXPECT_EQ(GaussianNBCOutput(&options, m, x, 1, 2, out, nullptr, nullptr), 1);
  EXPECT_EQ(out[0], out[1]);
  GaussianFreeNBC(m, 2);
}

TEST(GaussianNBC, SeparableFixturesThroughBothModes) {
  LearnerData fixtures[] = {TwoClassFixture(), ThreeClassFixture()};
  for (LearnerData &d : fixtures)
    for (bool logs : {true, false})
      for (bool sparse : {false, true}) {
        SCOPED_TRACE(logs ? "logs" : "direct");
        SCOPED_TRACE(sparse ? "sparse" : "dense");
        GNBCModel *m = Train(d, nullptr, sparse);
        GlobalParameters options = DefaultOptions();
        options.gaussian_nbc_use_logs = logs;
        for (int i = 0; i < d.n; i++) {
          double out[3];
          const double *x = sparse ? d.value_rows[i] : d.rows[i];
          const int *xi = sparse ? d.index_rows[i] : nullptr;
          EXPECT_EQ(GaussianNBCOutput(&options, m, x, d.features, d.classes, out, nullptr, xi),
                    d.labels[i]);
          double sum = 0.0;
          for (int c = 0; c < d.classes; c++) sum += out[c];
          EXPECT_NEAR(sum, 1.0, 1e-12);
          EXPECT_GT(
              GaussianNBCMargin(&options, m, x, d.features, d.classes, nullptr, d.labels[i], xi),
              0.0);
        }
        GaussianFreeNBC(m, d.classes);
      }
}

TEST(GaussianNBC, MaskedFeatureNeverInfluencesAnOutput) {
  LearnerData d = TwoClassFixture();
  GNBCModel *m = Train(d);
  GlobalParameters options = DefaultOptions();
  const int mask[] = {0, 1};
  const double a[] = {-3.5, 0.25}, b[] = {NAN, 0.25};
  double out_a[2], out_b[2];
  GaussianNBCOutput(&options, m, a, 2, 2, out_a, mask, nullptr);
  GaussianNBCOutput(&options, m, b, 2, 2, out_b, mask, nullptr);
  EXPECT_EQ(out_a[0], out_b[0]);
  EXPECT_EQ(out_a[1], out_b[1]);
  GaussianFreeNBC(m, 2);
}

TEST(GaussianNBC, NoSelectedInstanceGivesEqualPriors) {
  LearnerData d = SmallFixture();
  const int none[] = {0, 0, 0};
  GNBCModel *m = Train(d, none);
  EXPECT_EQ(m->class_freq[0], 0.5);
  EXPECT_EQ(m->class_freq[1], 0.5);
  GaussianFreeNBC(m, 2);
}

}  // namespace
