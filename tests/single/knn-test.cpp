// k-NN vote, margins, votes from caches and the reverse k-NN on small hand-checked
// one-feature fixtures.
#include "single/knn.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/matrix.h"
#include "single/knn-cache.h"
#include "single/knn-votes.h"
#include "single/reverse-knn.h"

namespace {

// Dense one-feature training set.
struct Line {
  std::vector<double> values;
  std::vector<double *> rows;
  std::vector<int> labels;
  Line(std::vector<double> v, std::vector<int> l) : values(std::move(v)), labels(std::move(l)) {
    for (double &x : values) rows.push_back(&x);
  }
  double **data() { return rows.data(); }
  int n() const { return static_cast<int>(values.size()); }
};

// Rows at 0, 1, 2, 10 with classes A, A, B, B (A = 0, B = 1).
Line FourPoints() { return Line({0.0, 1.0, 2.0, 10.0}, {0, 0, 1, 1}); }

TEST(KnnCategoryTest, TableOfQueries) {
  struct Case {
    const char *name;
    double query;
    int k;
    std::vector<int> mask;  // empty = no mask
    std::vector<int> neighbours;
    std::vector<int> votes;
    int expected;
  } cases[] = {
      // Distances from 1.4: 1.4, 0.4, 0.6, 8.6.
      {"k = 3", 1.4, 3, {}, {1, 2, 0}, {2, 1}, 0},
      // Row 1 masked out: rows 2 (0.6) and 0 (1.4), one vote each: lowest class.
      {"k = 2 with mask", 1.4, 2, {1, 0, 1, 1}, {2, 0}, {1, 1}, 0},
      // Rows 1 and 2 at 0.5 each: row 1 is kept, row 2 does not replace it.
      {"tie at the boundary", 1.5, 1, {}, {1}, {1, 0}, 0},
      // A query equal to row 3 finds it first.
      {"query equals a row", 10.0, 2, {}, {3, 2}, {0, 2}, 1},
      // More slots than candidates: the last slot stays empty.
      {"k above n", 9.0, 5, {}, {3, 2, 1, 0, -1}, {2, 2}, 0},
  };
  Line line = FourPoints();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> neighbours(c.k, 99), votes(2, 99);
    double x = c.query;
    const int cls = kNNCategory(&x, line.data(), nullptr, line.n(), c.k, 1, line.labels.data(), 2,
                                neighbours.data(), c.mask.empty() ? nullptr : c.mask.data(),
                                votes.data(), nullptr, -1, nullptr, nullptr);
    EXPECT_EQ(cls, c.expected);
    EXPECT_EQ(neighbours, c.neighbours);
    EXPECT_EQ(votes, c.votes);
  }
}

TEST(KnnCategoryTest, CacheRowWithMask) {
  // Order row [3, 0, 2, 1], k = 2, mask [1, 0, 1, 0]: instance 3 is skipped
  // (mask 0), then 0 and 2 are taken; a mask entry of 3 on instance 0 counts once.
  Line line = FourPoints();
  int row[] = {3, 0, 2, 1};
  int *cache[] = {row};
  struct Case {
    const char *name;
    std::vector<int> mask;
  } cases[] = {{"plain mask", {1, 0, 1, 0}}, {"entry 3 counts once", {3, 0, 1, 0}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    int neighbours[2];
    int votes[2];
    double x = 0.0;
    const int cls = kNNCategory(&x, line.data(), nullptr, 4, 2, 1, line.labels.data(), 2,
                                neighbours, c.mask.data(), votes, cache, 0, nullptr, nullptr);
    EXPECT_EQ(neighbours[0], 0);
    EXPECT_EQ(neighbours[1], 2);
    EXPECT_EQ(votes[0], 1);
    EXPECT_EQ(votes[1], 1);
    EXPECT_EQ(cls, 0);
  }
}

TEST(KnnCategoryTest, OneClassAnswersZero) {
  Line line({0.0, 1.0}, {0, 0});
  double x = 0.7;
  int neighbours[1];
  EXPECT_EQ(kNNCategory(&x, line.data(), nullptr, 2, 1, 1, line.labels.data(), 1, neighbours,
                        nullptr, nullptr, nullptr, -1, nullptr, nullptr),
            0);
}

TEST(KnnMarginTest, NearestNeighbourMargin) {
  struct Case {
    const char *name;
    std::vector<double> rows;
    std::vector<int> labels;
    int true_class;
    double expected;
  } cases[] = {
      // Only rows of the other class, at 0.5: -1 / 0.5.
      {"only other at 0.5", {0.5, 1.5}, {1, 1}, 0, -2.0},
      // Only other class at 1e-7 (not above 1e-6): -1.
      {"only other very near", {1e-7}, {1}, 0, -1.0},
      // Same class at 0.2, other at 0.7: 0.7 - 0.2.
      {"both", {0.2, -0.7}, {0, 1}, 0, 0.5},
      // Only same class at 0.25: 1 / 0.25.
      {"only same", {0.25}, {0}, 0, 4.0},
      {"no candidate", {}, {}, 0, 0.0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Line line(c.rows, c.labels);
    double x = 0.0;
    EXPECT_NEAR(NearestNeighbourMargin(&x, c.true_class, nullptr, line.data(), line.n(), 1,
                                       line.labels.data(), nullptr, nullptr, nullptr),
                c.expected, 1e-12);
  }
}

TEST(KnnMarginTest, KNearestNeighbourMargin) {
  // Four nearest of the query at 0: three of class 0 and one of class 1 -> (3 - 1) / 4;
  // all four of class 1 with true class 0 -> (0 - 4) / 4.
  Line mixed({0.1, 0.2, 0.3, 0.4, 5.0}, {0, 0, 1, 0, 1});
  Line other({0.1, 0.2, 0.3, 0.4}, {1, 1, 1, 1});
  double x = 0.0;
  EXPECT_DOUBLE_EQ(kNearestNeighbourMargin(&x, 0, nullptr, mixed.data(), mixed.n(), 1, 4,
                                           mixed.labels.data(), 2, nullptr, nullptr, nullptr),
                   0.5);
  EXPECT_DOUBLE_EQ(kNearestNeighbourMargin(&x, 0, nullptr, other.data(), other.n(), 1, 4,
                                           other.labels.data(), 2, nullptr, nullptr, nullptr),
                   -1.0);
}

TEST(KnnOfOneClassTest, NearestOfTheGivenClass) {
  Line line = FourPoints();
  double x = 1.4;
  int neighbours[2];
  kNNOfOneClass(&x, line.data(), 1, line.n(), 2, 1, line.labels.data(), neighbours);
  EXPECT_EQ(neighbours[0], 2);
  EXPECT_EQ(neighbours[1], 3);
}

TEST(KnnVotesTest, WalkOfTheOrderRow) {
  // Row i = [4, 7, 1, 9, 0, ...] for i = 0 over ten instances.
  int row[] = {4, 7, 1, 9, 0, 2, 3, 5, 6, 8};
  int *cache[] = {row};
  std::vector<int> labels = {0, 1, 0, 1, 1, 0, 0, 1, 0, 1};
  struct Case {
    const char *name;
    int k;
    std::vector<int> mask;
    std::vector<int> slots;
  } cases[] = {
      {"multi-selection", 3, {1, 1, 1, 1, 2, 1, 1, 0, 1, 1}, {4, 4, 1}},
      {"stops inside copies", 3, {1, 1, 1, 1, 3, 1, 1, 0, 1, 1}, {4, 4, 4}},
      {"no mask", 2, {}, {4, 7}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> slots(c.k);
    kNearestNeighbourCache(0, c.mask.empty() ? nullptr : c.mask.data(), 10, slots.data(),
                           labels.data(), c.k, cache, nullptr, 1, 2, false, nullptr, nullptr,
                           nullptr, nullptr);
    EXPECT_EQ(slots, c.slots);
  }
}

TEST(KnnVotesTest, OnlyOneSelectedBesidesItself) {
  // Matrix built with exclusion: instance 0 stands last in its own row.
  Line line({0.0, 1.0, 2.0, 3.0}, {0, 1, 1, 0});
  int **order = nullptr;
  int size = 0;
  ConstructAllNeighborsCache(line.data(), 4, 1, nullptr, &order, nullptr, nullptr, &size, nullptr,
                             true);
  const int mask[] = {1, 0, 1, 0};
  int slots[3];
  kNearestNeighbourCache(0, mask, 4, slots, line.labels.data(), 3, order, line.data(), 1, 2, false,
                         nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(slots[0], 2);
  EXPECT_EQ(slots[1], 0);
  EXPECT_EQ(slots[2], -1);
  FreeCacheMatrix(&order, 4);
}

TEST(KnnVotesTest, WeightVotes) {
  struct Case {
    const char *name;
    std::vector<double> distances;
    std::vector<double> votes;
  } cases[] = {
      // Spread 2: slot 0 weighs 1, slot 1 (3 - 2) / 2, slot 2 0.
      {"linear weights", {1.0, 2.0, 3.0}, {1.0, 0.5}},
      // Spread 0: plain counts.
      {"equal distances", {2.0, 2.0, 2.0}, {1.0, 2.0}},
  };
  const int neighbours[] = {0, 1, 2};
  const int labels[] = {0, 1, 1};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    double votes[2];
    WeightVotes(votes, 3, c.distances.data(), neighbours, labels, 2);
    EXPECT_DOUBLE_EQ(votes[0], c.votes[0]);
    EXPECT_DOUBLE_EQ(votes[1], c.votes[1]);
  }
  double one[1];
  const double d[] = {4.0};
  WeightVotes(one, 1, d, neighbours, labels, 1);
  EXPECT_DOUBLE_EQ(one[0], 1.0);
}

TEST(KnnVotesTest, WeightedVoteFromTheMatrixPicksTheNearerClass) {
  // From instance 0 at 0: instance 1 (class 0) at 1, instances 2 and 3 (class 1)
  // at 2 and 3: weights 1, 0.5, 0 -> class 0 although class 1 has two slots.
  Line line({0.0, 1.0, 2.0, 3.0}, {1, 0, 1, 1});
  int **order = nullptr;
  int size = 0;
  ConstructAllNeighborsCache(line.data(), 4, 1, nullptr, &order, nullptr, nullptr, &size, nullptr,
                             true);
  const double divisors[] = {1, 1, 1, 1};
  int slots[3];
  EXPECT_EQ(kNearestNeighbourCache(0, nullptr, 4, slots, line.labels.data(), 3, order, line.data(),
                                   1, 2, true, divisors, nullptr, nullptr, nullptr),
            0);
  EXPECT_EQ(kNearestNeighbourCache(0, nullptr, 4, slots, line.labels.data(), 3, order, line.data(),
                                   1, 2, false, divisors, nullptr, nullptr, nullptr),
            1);
  FreeCacheMatrix(&order, 4);
}

TEST(KnnVotesTest, WithoutMatrixEqualsKnnCategory) {
  Line line = FourPoints();
  const int mask[] = {3, 1, 1, 1};
  int a[3], b[3];
  const int cls = kNearestNeighbourCache(1, mask, 4, a, line.labels.data(), 3, nullptr, line.data(),
                                         1, 2, false, nullptr, nullptr, nullptr, nullptr);
  const int expected = kNNCategory(line.rows[1], line.data(), nullptr, 4, 3, 1, line.labels.data(),
                                   2, b, mask, nullptr, nullptr, 1, nullptr, nullptr);
  EXPECT_EQ(cls, expected);
  for (int s = 0; s < 3; s++) EXPECT_EQ(a[s], b[s]);
  EXPECT_EQ(a[0], 1);  // itself at distance 0, counted once despite entry 1
}

TEST(KnnVotesTest, DistanceMatrixVariants) {
  Line line = FourPoints();
  double **distance = nullptr;
  int size = 0;
  ConstructAllNeighborsCache(line.data(), 4, 1, &distance, nullptr, nullptr, nullptr, &size,
                             nullptr, true);
  // Mask entry 2 on instance 1 (the nearest of instance 0): both slots hold it.
  const int mask[] = {1, 2, 1, 1};
  EXPECT_EQ(kNearestNeighbourCached(0, mask, distance, 2, 4, line.labels.data(), 2, false), 0);
  // Candidates 2 and 3 only: class 1.
  const int list[] = {3, 2};
  int slots[2];
  EXPECT_EQ(
      kNearestNeighbourWithListCached(0, list, 2, 2, slots, line.labels.data(), distance, 2, false),
      1);
  EXPECT_EQ(slots[0], 2);
  EXPECT_EQ(slots[1], 3);
  FreeScalarMatrix(&distance, 4);
}

TEST(ReverseKnnTest, RadiiVotesAndMargins) {
  Line line = FourPoints();
  KNNModel model = {};
  ReversekNNTraining(&model, line.data(), nullptr, line.n(), 1, 1, nullptr, nullptr);
  // Distance to the nearest other instance: 1, 1, 1, 8.
  const double radii[] = {1.0, 1.0, 1.0, 8.0};
  for (int i = 0; i < 4; i++) EXPECT_DOUBLE_EQ(model.distance_to_furthest_neighbor[i], radii[i]);

  struct Case {
    const char *name;
    double query;
    int true_class;
    int expected;
    double margin;
  } cases[] = {
      {"covered by row 10 only", 5.0, 1, 1, 1.0},
      {"rows 1 and 2, tie to class 0", 1.4, 1, 0, 0.0},
      {"same query, true class 0", 1.4, 0, 0, 0.0},
      {"covered by nobody", 20.0, 1, 0, 0.0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    double x = c.query, margin = 99.0;
    int votes[2];
    EXPECT_EQ(ReversekNNCategory(&model, &x, line.data(), nullptr, 4, 1, line.labels.data(), 2,
                                 nullptr, nullptr, nullptr, c.true_class, &margin, votes),
              c.expected);
    EXPECT_DOUBLE_EQ(margin, c.margin);
  }
  free(model.distance_to_furthest_neighbor);
}

TEST(ReverseKnnTest, MaskedRowCastsNoVoteAndDuplicates) {
  Line line = FourPoints();
  const int mask[] = {1, 1, 0, 1};
  KNNModel model = {};
  ReversekNNTraining(&model, line.data(), nullptr, 4, 1, 1, mask, nullptr);
  // Row 2 is nobody's neighbour: the nearest other of row 3 is row 1 (9). Row 2
  // still gets a radius; being masked out itself, its two slots hold rows 1 (at 1)
  // and 0 (at 2), so its radius is 2.
  EXPECT_DOUBLE_EQ(model.distance_to_furthest_neighbor[2], 2.0);
  EXPECT_DOUBLE_EQ(model.distance_to_furthest_neighbor[3], 9.0);
  double x = 2.0;
  int votes[2];
  ReversekNNCategory(&model, &x, line.data(), nullptr, 4, 1, line.labels.data(), 2, mask, nullptr,
                     nullptr, -1, nullptr, votes);
  // Row 1 (radius 1, distance 1) and row 3 (radius 9, distance 8) cover it;
  // row 0 (radius 1, distance 2) does not and row 2 casts no vote.
  EXPECT_EQ(votes[0], 1);
  EXPECT_EQ(votes[1], 1);
  free(model.distance_to_furthest_neighbor);

  Line same({2.385, 2.385, 2.385}, {0, 1, 1});
  KNNModel dup = {};
  ReversekNNTraining(&dup, same.data(), nullptr, 3, 1, 1, nullptr, nullptr);
  for (int i = 0; i < 3; i++) EXPECT_DOUBLE_EQ(dup.distance_to_furthest_neighbor[i], 0.0);
  double q = 2.385;
  EXPECT_EQ(ReversekNNCategory(&dup, &q, same.data(), nullptr, 3, 1, same.labels.data(), 2, nullptr,
                               nullptr, nullptr, -1, nullptr, votes),
            1);
  EXPECT_EQ(votes[0] + votes[1], 3);
  free(dup.distance_to_furthest_neighbor);
}

TEST(ReverseKnnTest, NeverReadsPastItsRadii) {
  // A model trained on the first two rows is handed four training rows.
  Line line = FourPoints();
  KNNModel model = {};
  ReversekNNTraining(&model, line.data(), nullptr, 2, 1, 1, nullptr, nullptr);
  double x = 10.0;
  int votes[2];
  ReversekNNCategory(&model, &x, line.data(), nullptr, 4, 1, line.labels.data(), 2, nullptr,
                     nullptr, nullptr, -1, nullptr, votes);
  EXPECT_EQ(votes[0] + votes[1], 0);
  free(model.distance_to_furthest_neighbor);
}

}  // namespace
