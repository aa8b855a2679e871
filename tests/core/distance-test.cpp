#include "core/distance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/parameter-file.h"
#include "core/parameters.h"
#include "support/test-support.h"

namespace {

constexpr int kFeatures = 8;

// One instance in both forms: the dense row and the sparse value and index rows.
struct Row {
  double dense[kFeatures];
  std::vector<double> values;  // slot 0 unused
  std::vector<int> index;      // [m, f1, ..., fm, -1], 1-based

  explicit Row(std::initializer_list<double> d) : dense{}, values{0.0}, index{0} {
    int f = 0;
    for (double x : d) dense[f++] = x;
    for (int k = 0; k < kFeatures; k++)
      if (dense[k] != 0.0) {
        values.push_back(dense[k]);
        index.push_back(k + 1);
      }
    index[0] = static_cast<int>(values.size()) - 1;
    index.push_back(-1);
  }
};

}  // namespace

// The dense, sparse and mixed forms of every distance agree on a table of pairs, with
// and without a feature mask.
TEST(Distances, DenseSparseAndMaskedFormsAgree) {
  struct Case {
    const char *name;
    Row x, y;
    int mask[kFeatures];
    double euclidean;         // all features, derived by hand
    double masked_euclidean;  // features whose mask entry is 1
  };
  const Case cases[] = {
      // Features 3 and 7 (1-based): x = (1 at 3, 2 at 7), y = (5 at 7).
      // All: sqrt(1 + 9) = sqrt(10); mask drops feature 3: sqrt(9) = 3.
      {"x [3,7] against y [7]",
       Row({0, 0, 1.0, 0, 0, 0, 2.0, 0}),
       Row({0, 0, 0, 0, 0, 0, 5.0, 0}),
       {1, 1, 0, 1, 1, 1, 1, 1},
       sqrt(10.0),
       3.0},
      // No feature in common: sqrt(2.385^2 + 1.5^2 + 0.5^2 + 4^2); the mask keeps 1 and 8.
      {"no common feature",
       Row({2.385, 0, 1.5, 0, 0, 0, 0, 0}),
       Row({0, 0, 0, 0, 0.5, 0, 0, 4.0}),
       {1, 0, 0, 0, 0, 0, 0, 1},
       sqrt(2.385 * 2.385 + 2.25 + 0.25 + 16.0),
       sqrt(2.385 * 2.385 + 16.0)},
      // Differing only at feature 2: a mask that is 0 there gives 0.
      {"mask hides the only difference",
       Row({1.0, 3.0, 0, 0, 0, 0, 0, 7.0}),
       Row({1.0, -1.0, 0, 0, 0, 0, 0, 7.0}),
       {1, 0, 1, 1, 1, 1, 1, 1},
       4.0,
       0.0},
      {"all-zero mask",
       Row({1.0, 2.0, 3.0, 0, 0, 0, 0, 0}),
       Row({0, 0, 0, 4.0, 0, 0, 0, 0}),
       {0, 0, 0, 0, 0, 0, 0, 0},
       sqrt(30.0),
       0.0},
      {"zero rows", Row({0.0}), Row({0.0}), {1, 1, 1, 1, 1, 1, 1, 1}, 0.0, 0.0},
  };
  const double tolerance = 16 * 2.220446e-16 * 10.0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const double *xd = c.x.dense, *yd = c.y.dense;
    const double *xs = c.x.values.data(), *ys = c.y.values.data();
    const int *xi = c.x.index.data(), *yi = c.y.index.data();

    EXPECT_NEAR(EuclideanDistance(xd, yd, kFeatures), c.euclidean, tolerance);
    EXPECT_NEAR(SqEuclideanDistance(xd, yd, kFeatures), c.euclidean * c.euclidean, tolerance);
    EXPECT_NEAR(EuclideanDistanceSparseDataSubspace(xd, yd, kFeatures, nullptr, nullptr, nullptr),
                c.euclidean, tolerance);
    EXPECT_NEAR(EuclideanDistanceSparseDataSubspace(xs, ys, kFeatures, xi, yi, nullptr),
                c.euclidean, tolerance);
    EXPECT_NEAR(EuclideanDistanceSparseDataSubspace(xs, yd, kFeatures, xi, nullptr, nullptr),
                c.euclidean, tolerance);
    EXPECT_NEAR(EuclideanDistanceSparseDataSubspace(xd, ys, kFeatures, nullptr, yi, nullptr),
                c.euclidean, tolerance);
    EXPECT_NEAR(EuclideanDistanceSparseData(xd, yd, kFeatures, nullptr, nullptr), c.euclidean,
                tolerance);
    EXPECT_NEAR(EuclideanDistanceSparseData(xs, ys, kFeatures, xi, yi), c.euclidean, tolerance);
    EXPECT_NEAR(EuclideanDistanceSparseData(xs, yd, kFeatures, xi, nullptr), c.euclidean,
                tolerance);
    EXPECT_NEAR(EuclideanDistanceSparseData(xd, ys, kFeatures, nullptr, yi), c.euclidean,
                tolerance);
    EXPECT_NEAR(DistanceSparseData(0, xs, ys, kFeatures, xi, yi), c.euclidean, tolerance);
    EXPECT_NEAR(EuclideanDistanceSubspace(xd, yd, kFeatures, nullptr), c.euclidean, tolerance);

    EXPECT_NEAR(EuclideanDistanceSparseDataSubspace(xd, yd, kFeatures, nullptr, nullptr, c.mask),
                c.masked_euclidean, tolerance);
    EXPECT_NEAR(EuclideanDistanceSparseDataSubspace(xs, ys, kFeatures, xi, yi, c.mask),
                c.masked_euclidean, tolerance);
    EXPECT_NEAR(EuclideanDistanceSubspace(xd, yd, kFeatures, c.mask), c.masked_euclidean,
                tolerance);

    // Minkowski with p = 2 is the Euclidean distance in every form.
    EXPECT_NEAR(MinkowskiDistance(xd, yd, kFeatures, nullptr, 2.0), c.euclidean, 1e-12);
    EXPECT_NEAR(MinkowskiDistance(xd, yd, kFeatures, c.mask, 2.0), c.masked_euclidean, 1e-12);
    EXPECT_NEAR(MinkowskiDistanceSparse(xs, ys, kFeatures, nullptr, xi, yi, 2.0), c.euclidean,
                1e-12);
    EXPECT_NEAR(MinkowskiDistanceSparse(xd, yd, kFeatures, c.mask, nullptr, nullptr, 2.0),
                c.masked_euclidean, 1e-12);
    EXPECT_NEAR(MinkowskiDistanceSparseDense(xs, yd, kFeatures, nullptr, xi, 2.0), c.euclidean,
                1e-12);
    EXPECT_NEAR(MinkowskiDistanceSparseDense(xs, yd, kFeatures, c.mask, xi, 2.0),
                c.masked_euclidean, 1e-12);
    EXPECT_NEAR(MinkowskiDistanceSparseDense(xd, yd, kFeatures, c.mask, nullptr, 2.0),
                c.masked_euclidean, 1e-12);

    // The cosine similarity agrees between the forms too.
    const double cosine = CosineSimilaritySparseData(xd, yd, kFeatures, nullptr, nullptr);
    EXPECT_NEAR(CosineSimilaritySparseData(xs, ys, kFeatures, xi, yi), cosine, 1e-12);
    EXPECT_NEAR(CosineSimilaritySparseData(xd, ys, kFeatures, nullptr, yi), cosine, 1e-12);
    EXPECT_NEAR(MinkowskiDistanceSparse(xd, ys, kFeatures, nullptr, nullptr, yi, 2.0), c.euclidean,
                1e-12);
  }
}

TEST(Distances, HandComputedValues) {
  Row x({0, 0, 1.0, 0, 0, 0, 2.0, 0});
  Row y({0, 0, 0, 0, 0, 0, 5.0, 0});
  // Index rows [2, 3, 7, -1] and [1, 7, -1]: sqrt(1 + 9) = 3.1623.
  EXPECT_NEAR(EuclideanDistanceSparseData(x.values.data(), y.values.data(), 8, x.index.data(),
                                          y.index.data()),
              3.1623, 5e-5);
  // p = 1: feature 3 in x only gives 1, feature 7 gives |2 - 5| = 3; total 4.
  EXPECT_DOUBLE_EQ(MinkowskiDistanceSparse(x.values.data(), y.values.data(), 8, nullptr,
                                           x.index.data(), y.index.data(), 1.0),
                   4.0);
  // Cosine: dot 10, norms sqrt(5) and 5: 10 / (5 sqrt 5) = 2 / sqrt(5).
  EXPECT_NEAR(CosineSimilaritySparseData(x.values.data(), y.values.data(), 8, x.index.data(),
                                         y.index.data()),
              2.0 / sqrt(5.0), 1e-12);
  EXPECT_NEAR(
      DistanceSparseData(1, x.values.data(), y.values.data(), 8, x.index.data(), y.index.data()),
      1.0 - 2.0 / sqrt(5.0), 1e-12);

  // A zero row has cosine similarity 0, so cosine distance 1.
  Row zero({0.0});
  EXPECT_EQ(CosineSimilaritySparseData(zero.values.data(), y.values.data(), 8, zero.index.data(),
                                       y.index.data()),
            0.0);
  EXPECT_EQ(DistanceSparseData(1, zero.dense, y.dense, 8, nullptr, nullptr), 1.0);

  // The masked sparse form multiplies by the mask entry: a weight 2 doubles the term.
  const int weights[] = {1, 1, 1, 1, 1, 1, 2, 1};
  EXPECT_DOUBLE_EQ(EuclideanDistanceSparseDataSubspace(x.values.data(), y.values.data(), 8,
                                                       x.index.data(), y.index.data(), weights),
                   sqrt(1.0 + 2.0 * 9.0));
  // No features: 0 for the dense forms.
  EXPECT_EQ(EuclideanDistance(x.dense, y.dense, 0), 0.0);
}

TEST(Distances, UnknownMetricEndsTheRun) {
  ChildResult r = RunInChild([] {
    const double x[] = {1.0}, y[] = {2.0};
    DistanceSparseData(2, x, y, 1, nullptr, nullptr);
  });
  EXPECT_EQ(r.status, 9);
  EXPECT_EQ(r.output, "Unexpected result: I should not be here\n");
}

TEST(Distances, MetricFromTheOptionRecord) {
  GlobalParameters params;
  SetDefaultsParameterValues(&params);
  const double x[] = {1.0, 0.0}, y[] = {0.0, 1.0};
  params.general_distance_metric = DISTANCES_EUCLIDEAN;
  EXPECT_DOUBLE_EQ(DistanceSparseData(&params, x, y, 2, nullptr, nullptr), sqrt(2.0));
  params.general_distance_metric = DISTANCES_COSINE;
  EXPECT_DOUBLE_EQ(DistanceSparseData(&params, x, y, 2, nullptr, nullptr), 1.0);  // orthogonal
}
