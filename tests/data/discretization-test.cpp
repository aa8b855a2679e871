#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "core/names.h"
#include "core/parameters.h"
#include "data/discretization.h"

namespace {

// One feature given as a column of values; rows point into it.
struct Column {
  std::vector<double> values;
  std::vector<double *> rows;
  explicit Column(std::vector<double> v) : values(std::move(v)), rows(values.size()) {
    for (size_t i = 0; i < values.size(); i++) rows[i] = &values[i];
  }
};

std::vector<double> Cuts(const std::vector<double> &values, const std::vector<int> &labels,
                         int classes, const int *mask = nullptr) {
  Column c(values);
  double *limits[1] = {nullptr};
  int intervals[1] = {0};
  FayyadAndIraniMDLMethod(c.rows.data(), static_cast<int>(values.size()), classes, labels.data(), 1,
                          limits, intervals, mask, nullptr);
  std::vector<double> cuts(limits[0], limits[0] + intervals[0] - 1);
  free(limits[0]);
  return cuts;
}

}  // namespace

TEST(FayyadAndIraniMDLMethod, HandComputedCuts) {
  struct Case {
    const char *name;
    std::vector<double> values;
    std::vector<int> labels;
    std::vector<double> cuts;
  };
  std::vector<double> twenty(20);
  std::vector<int> one_in_twenty(20, 0);
  for (int i = 0; i < 20; i++) twenty[i] = i + 1;
  one_in_twenty[9] = 1;
  const Case cases[] = {
      // One class change: 2.5 with E = 0; neither side has a candidate.
      {"1 2 3 4 of classes 0 0 1 1", {3, 1, 4, 2}, {1, 0, 1, 0}, {2.5}},
      // No class change at all: the single cut 0.0.
      {"one class", {2.385, 7, -1}, {1, 1, 1}, {0.0}},
      // The first cut needs no test. Candidates 1.5 and 3.5 tie at E = 3/4 H(1/3);
      // the later, 3.5, is taken. Its left side 1 2 3 (classes 0 1 1) cuts at 1.5
      // with E = 0: gain H(1/3) = 0.918 > (log2 7 - 2 x 0.918) / 3 + log2 2 / 3 =
      // 0.657, accepted.
      {"second cut passes the MDL test", {1, 2, 3, 4}, {0, 1, 1, 0}, {1.5, 3.5}},
      // Values 1..20 with class 1 only at 10: first cut 10.5 (E = 0.5 H(0.1) =
      // 0.2345 beats 9.5 with 0.55 H(1/11) = 0.2417); the left side's cut 9.5 gains
      // H(0.1) = 0.469 but needs (log2 7 - 2 x 0.469) / 10 + log2 9 / 10 = 0.504.
      {"second cut fails the MDL test", twenty, one_in_twenty, {10.5}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Cuts(c.values, c.labels, 2), c.cuts);
  }
}

TEST(DiscretizeFeature, EqualEntropyGoesToTheLaterCandidate) {
  // Pairs 1 2 3 of classes 0 1 0: candidates 1.5 and 2.5 both have E = 2/3; the
  // first cut stored is the later one.
  const SortInfo pairs[3] = {{1, 0}, {2, 1}, {3, 0}};
  double *limits = nullptr;
  int intervals = 1;
  DiscretizeFeature(pairs, 3, 2, &intervals, &limits);
  ASSERT_GE(intervals, 2);
  EXPECT_EQ(limits[0], 2.5);
  free(limits);
  int k1, k2;
  double e1, e2;
  EXPECT_NEAR(EvaluateCutPointCIF(pairs, 3, 2, &k1, &k2, &e1, 1.5, &e2), 2.0 / 3.0, 1e-15);
  EXPECT_EQ(k1, 1);
  EXPECT_EQ(k2, 2);
  EXPECT_EQ(e1, 0.0);
}

TEST(FayyadAndIraniMDLMethod, MaskAndSparseRowsGiveTheSameCuts) {
  // Feature 2 (1-based) of sparse rows; the masked-out instance would add a class
  // change at the top.
  const double dense[5] = {1, 2, 3, 4, 5};
  const int labels[5] = {0, 0, 1, 1, 0};
  const int mask[5] = {1, 1, 1, 1, 0};
  double values[5][2];
  int index_rows[5][3];
  double *rows[5];
  int *index[5];
  for (int i = 0; i < 5; i++) {
    values[i][0] = 0.0;
    values[i][1] = dense[i];
    index_rows[i][0] = 1;
    index_rows[i][1] = 2;
    index_rows[i][2] = -1;
    rows[i] = values[i];
    index[i] = index_rows[i];
  }
  double *limits[2] = {nullptr, nullptr};
  int intervals[2];
  FayyadAndIraniMDLMethod(rows, 5, 2, labels, 2, limits, intervals, mask, index);
  // Feature 1 is absent everywhere (all 0, two classes adjacent at equal values:
  // the cut is 0.0); feature 2 cuts at 2.5 as the dense fixture does.
  EXPECT_EQ(intervals[0], 2);
  EXPECT_EQ(limits[0][0], 0.0);
  EXPECT_EQ(intervals[1], 2);
  EXPECT_EQ(limits[1][0], 2.5);
  free(limits[0]);
  free(limits[1]);
}

TEST(WPKIDMethod, IntervalsAndLimits) {
  // n = 100: h = (int)(sqrt(325) - 15) = 3, q = 33, limits at sorted positions 33,
  // 66 and 99 (values 34, 67, 100 of the reversed 1..100 column).
  std::vector<double> v(100);
  for (int i = 0; i < 100; i++) v[i] = 100 - i;
  Column c(v);
  double *limits[1] = {nullptr};
  int intervals[1];
  WPKIDMethod(c.rows.data(), 100, 1, limits, intervals, nullptr);
  ASSERT_EQ(intervals[0], 3);
  EXPECT_EQ(limits[0][0], 34);
  EXPECT_EQ(limits[0][1], 67);
  EXPECT_EQ(limits[0][2], 100);
  // n = 30: sqrt(255) - 15 = 0.97, so h = 2 and q = 15: positions 15 (value 16).
  Column small(std::vector<double>(v.begin() + 70, v.end()));
  WPKIDMethod(small.rows.data(), 30, 1, limits, intervals, nullptr);
  EXPECT_EQ(intervals[0], 2);
  EXPECT_EQ(limits[0][0], 16);
  free(limits[0]);
}

TEST(DiscretizeDataset, ValuesBecomeIntervalRepresentatives) {
  struct Case {
    const char *name;
    int discretizer;
    std::vector<double> train, test;
  };
  // FAYYAD on 1 2 3 4 (classes 0 0 1 1): one limit, 2.5. Values up to it take the
  // limit itself (no following limit to take a midpoint with); values above it
  // take the largest training value, 4. NONE leaves both sets alone.
  const Case cases[] = {
      {"FAYYAD", DISCRETIZER_FAYYAD, {2.5, 2.5, 4, 4}, {2.5, 4}},
      {"NONE", DISCRETIZER_NONE, {1, 2, 3, 4}, {0.5, 10}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Column train({1, 2, 3, 4});
    Column test({0.5, 10});
    const int labels[4] = {0, 0, 1, 1};
    GlobalParameters options{};
    options.discretizer = c.discretizer;
    DiscretizeDataset(&options, 1, train.rows.data(), labels, 2, 4, test.rows.data(), 2);
    EXPECT_EQ(train.values, c.train);
    EXPECT_EQ(test.values, c.test);
  }
  // WPKID on 1..30: two intervals, one stored limit at sorted position 15 (16).
  std::vector<double> v(30);
  for (int i = 0; i < 30; i++) v[i] = i + 1;
  Column train(v);
  std::vector<int> labels(30, 0);
  GlobalParameters options{};
  options.discretizer = DISCRETIZER_WPKID;
  DiscretizeDataset(&options, 1, train.rows.data(), labels.data(), 1, 30, nullptr, 0);
  EXPECT_EQ(train.values[0], 16);
  EXPECT_EQ(train.values[15], 16);
  EXPECT_EQ(train.values[16], 30);
}
