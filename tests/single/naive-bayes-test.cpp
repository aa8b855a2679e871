#include "single/naive-bayes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "learner-fixtures.h"

namespace {

enum {
  kEwd = NBCINTERVAL_EWD,
  kEfd = NBCINTERVAL_EFD,
  kPkid = NBCINTERVAL_PKID,
  kWpkid = NBCINTERVAL_WPKID,
  kFandi = NBCINTERVAL_FANDI
};

NBCModel Train(int discretization, int intervals, LearnerData &d, const int *subset = nullptr,
               bool sparse = false) {
  GlobalParameters options = DefaultOptions();
  options.naive_bayes_learner_discretization = discretization;
  options.naive_bayes_learner_intervals = intervals;
  NBCModel model;
  TrainNBCClassifier(&options, &model, d.n, d.Labels(), d.features,
                     sparse ? d.ValueRows() : d.Rows(), d.classes, subset,
                     sparse ? d.IndexRows() : nullptr);
  return model;
}

// One feature, n instances with values 0.5, 1.5, ... and alternating classes.
LearnerData Ramp(int n) {
  std::vector<std::vector<double>> v;
  std::vector<int> y;
  for (int i = 0; i < n; i++) {
    v.push_back({0.5 + i});
    y.push_back(i % 2);
  }
  return LearnerData(v, y, 2);
}

TEST(NBC, PriorsAreSmoothedClassFrequencies) {
  // Classes 0, 0, 1 among 3 selected instances and 3 classes: (2+1)/6, (1+1)/6, (0+1)/6.
  LearnerData d({{0.1}, {0.2}, {0.3}, {0.4}}, {0, 0, 1, 2}, 3);
  const int subset[] = {1, 1, 1, 0};
  NBCModel m = Train(kEwd, 4, d, subset);
  EXPECT_DOUBLE_EQ(m.class_freq[0], 3.0 / 6.0);
  EXPECT_DOUBLE_EQ(m.class_freq[1], 2.0 / 6.0);
  EXPECT_DOUBLE_EQ(m.class_freq[2], 1.0 / 6.0);
  // Class 2 has no selected instance: every interval has frequency 1 / t.
  for (int b = 0; b < 4; b++) EXPECT_DOUBLE_EQ(m.freq[2][0][b], 0.25);
  FreeNBC(&m, 1, 3);
}

TEST(NBC, IntervalCountsOfEachDiscretization) {
  struct Case {
    const char *name;
    int discretization;
    int n;
    int expected;
  };
  const Case cases[] = {
      {"PKID, 10 instances: (int)sqrt(10) = 3", kPkid, 10, 3},
      {"PKID, 8 instances: sqrt gives 2.83, truncated to 2", kPkid, 8, 2},
      {"PKID, 3 instances: 1 is raised to 2", kPkid, 3, 2},
      {"WPKID, 400 instances: sqrt(625) - 15 = 10", kWpkid, 400, 10},
      {"WPKID, 30 instances: 1.25 is raised to 2", kWpkid, 30, 2},
      {"EWD takes the option", kEwd, 5, 7},
      {"EFD takes the option", kEfd, 5, 7},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LearnerData d = Ramp(c.n);
    NBCModel m = Train(c.discretization, 7, d);
    EXPECT_EQ(m.n_intervals[0], c.expected);
    FreeNBC(&m, 1, 2);
  }
}

TEST(NBC, HandComputedFrequenciesScoresAndMargin) {
  // EWD with 2 intervals over 0 .. 4: width 2, limits (2, 4). Class 0 holds 0 and 1
  // (both in interval 0): (2+1)/(2+2) and (0+1)/4; class 1 holds 3 and 4 (interval 1):
  // 1/4 and 3/4. Priors (2+1)/(4+2) = 1/2 each.
  LearnerData d({{0.0}, {1.0}, {3.0}, {4.0}}, {0, 0, 1, 1}, 2);
  NBCModel m = Train(kEwd, 2, d);
  EXPECT_DOUBLE_EQ(m.limit[0][0], 2.0);
  EXPECT_DOUBLE_EQ(m.freq[0][0][0], 0.75);
  EXPECT_DOUBLE_EQ(m.freq[0][0][1], 0.25);
  EXPECT_DOUBLE_EQ(m.freq[1][0][0], 0.25);
  EXPECT_DOUBLE_EQ(m.freq[1][0][1], 0.75);
  // x = 2.0 equals the first limit, so it lies in interval 0: products 1/2 x 3/4 and
  // 1/2 x 1/4, posteriors 0.75 and 0.25; margin of class 0 is 0.75 - 0.25.
  const double x[] = {2.0};
  double out[2];
  EXPECT_EQ(NBCOutput(&m, x, 1, 2, out, nullptr, nullptr), 0);
  EXPECT_NEAR(out[0], 0.75, 1e-12);
  EXPECT_NEAR(out[1], 0.25, 1e-12);
  EXPECT_NEAR(NBCMargin(&m, x, 1, 2, nullptr, 0, nullptr), 0.5, 1e-12);
  EXPECT_NEAR(NBCMargin(&m, x, 1, 2, nullptr, 1, nullptr), -0.5, 1e-12);
  FreeNBC(&m, 1, 2);
}

TEST(NBC, ConstantFeatureAndFewValues) {
  // EWD on a constant feature: every limit is that value; larger test values fall
  // into the last interval.
  LearnerData constant({{1.5}, {1.5}, {1.5}}, {0, 1, 0}, 2);
  NBCModel m = Train(kEwd, 3, constant);
  for (int b = 0; b < 3; b++) EXPECT_EQ(m.limit[0][b], 1.5);
  // Class 0: two values in interval 0 of 3: (2+1)/(2+3); the last interval 1/5.
  // Class 1: one value: (1+1)/(1+3) and 1/4.
  const double equal[] = {1.5}, larger[] = {2.0};
  double out_equal[2], out_larger[2];
  NBCOutput(&m, equal, 1, 2, out_equal, nullptr, nullptr);
  NBCOutput(&m, larger, 1, 2, out_larger, nullptr, nullptr);
  const double p0 = m.class_freq[0], p1 = m.class_freq[1];
  EXPECT_NEAR(out_equal[0], p0 * 0.6 / (p0 * 0.6 + p1 * 0.5), 1e-12);
  EXPECT_NEAR(out_larger[0], p0 * 0.2 / (p0 * 0.2 + p1 * 0.25), 1e-12);
  FreeNBC(&m, 1, 2);
  // EFD with fewer values than intervals: per = 0, so every limit is the smallest.
  LearnerData few({{3.25}, {1.75}}, {0, 1}, 2);
  NBCModel e = Train(kEfd, 5, few);
  for (int b = 0; b < 5; b++) EXPECT_EQ(e.limit[0][b], 1.75);
  FreeNBC(&e, 1, 2);
}

// Three hundred features make every product of frequencies underflow; the
// posteriors still tell the classes apart.
TEST(NBC, ManyFeaturesKeepTheirPosteriors) {
  std::vector<std::vector<double>> rows;
  std::vector<int> labels;
  for (int i = 0; i < 8; i++) {
    rows.emplace_back(300, i < 4 ? 0.25 * i : 10.0 + 0.25 * i);
    labels.push_back(i < 4 ? 0 : 1);
  }
  LearnerData d(rows, labels, 2);
  NBCModel m = Train(kEwd, 4, d);
  for (int i = 0; i < d.n; i++) {
    double out[2];
    EXPECT_EQ(NBCOutput(&m, d.rows[i], 300, 2, out, nullptr, nullptr), labels[i]);
    EXPECT_NEAR(out[0] + out[1], 1.0, 1e-12);
    EXPECT_GT(out[labels[i]], 0.99);
  }
  FreeNBC(&m, 300, 2);
}

TEST(NBC, SeparableFixturesDenseAndSparse) {
  // Three equal-width intervals per feature separate the three clusters (equal
  // frequency puts the limit on a value of the next cluster there); PKID and WPKID
  // make 2 intervals for 8 instances, enough for two classes; the supervised FANDI
  // cuts (the default) fall between the clusters.
  struct Case {
    LearnerData d;
    int method;
  };
  Case cases[] = {{TwoClassFixture(), kEwd},    {TwoClassFixture(), kEfd},
                  {TwoClassFixture(), kPkid},   {TwoClassFixture(), kWpkid},
                  {ThreeClassFixture(), kEwd},  {TwoClassFixture(), kFandi},
                  {ThreeClassFixture(), kFandi}};
  for (Case &c : cases)
    for (bool sparse : {false, true}) {
      SCOPED_TRACE(c.method);
      SCOPED_TRACE(sparse ? "sparse" : "dense");
      LearnerData &d = c.d;
      NBCModel m = Train(c.method, 3, d, nullptr, sparse);
      for (int i = 0; i < d.n; i++) {
        const double *x = sparse ? d.value_rows[i] : d.rows[i];
        const int *xi = sparse ? d.index_rows[i] : nullptr;
        EXPECT_EQ(NBCOutput(&m, x, d.features, d.classes, nullptr, nullptr, xi), d.labels[i]);
        EXPECT_GT(NBCMargin(&m, x, d.features, d.classes, nullptr, d.labels[i], xi), 0.0);
      }
      FreeNBC(&m, d.features, d.classes);
    }
}

TEST(NBC, FandiTakesTheCutsOfTheDiscretiser) {
  // The default discretisation. Values 1, 2, 3, 4 with classes 0, 0, 1, 1: the only
  // class change gives the cut (2 + 3) / 2 = 2.5 and 2 intervals; class 0 then has
  // frequencies (2+1)/(2+2) and 1/4.
  EXPECT_EQ(DefaultOptions().naive_bayes_learner_discretization, kFandi);
  LearnerData d({{1.0}, {2.0}, {3.0}, {4.0}}, {0, 0, 1, 1}, 2);
  NBCModel m = Train(kFandi, 100, d);
  EXPECT_EQ(m.n_intervals[0], 2);
  EXPECT_EQ(m.limit[0][0], 2.5);
  EXPECT_DOUBLE_EQ(m.freq[0][0][0], 0.75);
  EXPECT_DOUBLE_EQ(m.freq[0][0][1], 0.25);
  FreeNBC(&m, 1, 2);
}

TEST(NBC, MaskedFeatureNeverInfluencesAScore) {
  LearnerData d = ThreeClassFixture();
  NBCModel m = Train(kEfd, 3, d);
  const int mask[] = {0, 1};
  const double a[] = {-5.0, 0.3}, b[] = {NAN, 0.3};
  double out_a[3], out_b[3];
  NBCOutput(&m, a, 2, 3, out_a, mask, nullptr);
  NBCOutput(&m, b, 2, 3, out_b, mask, nullptr);
  for (int c = 0; c < 3; c++) EXPECT_EQ(out_a[c], out_b[c]);
  FreeNBC(&m, 2, 3);
}

TEST(NBC, NoSelectedInstanceGivesUniformFrequencies) {
  LearnerData d = TwoClassFixture();
  const int none[8] = {0};
  for (int method : {kEwd, kEfd, kPkid, kWpkid, kFandi}) {
    SCOPED_TRACE(method);
    NBCModel m = Train(method, 4, d, none);
    for (int c = 0; c < 2; c++)
      for (int f = 0; f < 2; f++)
        for (int b = 0; b < m.n_intervals[f]; b++)
          EXPECT_DOUBLE_EQ(m.freq[c][f][b], 1.0 / m.n_intervals[f]);
    FreeNBC(&m, 2, 2);
  }
}

}  // namespace
