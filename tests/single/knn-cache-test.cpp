// Neighbour caches: order rows with and without self-exclusion, ties, resizing,
// and identical results with one and several threads.
#include "single/knn-cache.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <vector>

#include "core/matrix.h"

namespace {

// Dense one-feature rows held by the fixture.
struct Rows {
  std::vector<std::vector<double>> values;
  std::vector<double *> pointers;
  explicit Rows(std::vector<std::vector<double>> v) : values(std::move(v)) {
    for (auto &r : values) pointers.push_back(r.data());
  }
  double **data() { return pointers.data(); }
  int n() const { return static_cast<int>(values.size()); }
};

std::vector<std::vector<int>> OrderRows(int **m, int n) {
  std::vector<std::vector<int>> out(n);
  for (int i = 0; i < n; i++) out[i].assign(m[i], m[i] + n);
  return out;
}

TEST(NeighbourCacheTest, ThreeInstancesOnALine) {
  // Instances at 0, 1 and 3: from 0 the distances are 0, 1, 3; from 1: 1, 0, 2;
  // from 3: 3, 2, 0. With exclusion the instance itself moves last.
  Rows rows({{0.0}, {1.0}, {3.0}});
  struct Case {
    const char *name;
    bool exclude;
    std::vector<std::vector<int>> expected;
  } cases[] = {
      {"with exclusion", true, {{1, 2, 0}, {0, 2, 1}, {1, 0, 2}}},
      {"without exclusion", false, {{0, 1, 2}, {1, 0, 2}, {2, 1, 0}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    int **order = nullptr;
    double **distance = nullptr;
    int size = 0;
    ConstructAllNeighborsCache(rows.data(), 3, 1, &distance, &order, nullptr, nullptr, &size,
                               nullptr, c.exclude);
    EXPECT_EQ(size, 3);
    EXPECT_EQ(OrderRows(order, 3), c.expected);
    EXPECT_DOUBLE_EQ(distance[0][2], 3.0);
    EXPECT_DOUBLE_EQ(distance[1][1], c.exclude ? 1e21 : 0.0);
    // Only the order matrix: the same order.
    int **alone = nullptr;
    int alone_size = 0;
    ConstructAllNeighborsCache(rows.data(), 3, 1, nullptr, &alone, nullptr, nullptr, &alone_size,
                               nullptr, c.exclude);
    EXPECT_EQ(OrderRows(alone, 3), c.expected);
    FreeCacheMatrix(&alone, 3);
    FreeCacheMatrix(&order, 3);
    FreeScalarMatrix(&distance, 3);
  }
}

TEST(NeighbourCacheTest, DuplicatesKeepInstanceOrder) {
  // Instances 2 and 5 are identical: without exclusion both rows start 2, 5.
  Rows rows({{0.3}, {4.1}, {2.385}, {9.0}, {-1.0}, {2.385}});
  int **order = nullptr;
  int size = 0;
  ConstructAllNeighborsCache(rows.data(), 6, 1, nullptr, &order, nullptr, nullptr, &size, nullptr,
                             false);
  EXPECT_EQ(order[5][0], 2);
  EXPECT_EQ(order[5][1], 5);
  EXPECT_EQ(order[2][0], 2);
  EXPECT_EQ(order[2][1], 5);
  FreeCacheMatrix(&order, 6);
}

TEST(NeighbourCacheTest, BothMatricesAbsentDoesNothing) {
  Rows rows({{0.0}, {1.0}});
  int size = 7;
  ConstructAllNeighborsCache(rows.data(), 2, 1, nullptr, nullptr, nullptr, nullptr, &size, nullptr,
                             true);
  EXPECT_EQ(size, 7);
}

TEST(NeighbourCacheTest, ShrinkingAndRefilling) {
  std::vector<std::vector<double>> ten;
  for (int i = 0; i < 10; i++) ten.push_back({i * 1.5, 2.0 - i});
  Rows big(ten);
  int **order = nullptr;
  double **distance = nullptr;
  int size = 0;
  ConstructAllNeighborsCache(big.data(), 10, 2, &distance, &order, nullptr, nullptr, &size, nullptr,
                             true);
  EXPECT_EQ(size, 10);
  // The first six rows again: the matrices shrink to 6 x 6 and are recomputed.
  ConstructAllNeighborsCache(big.data(), 6, 2, &distance, &order, nullptr, nullptr, &size, nullptr,
                             false);
  EXPECT_EQ(size, 6);
  for (int i = 0; i < 6; i++) {
    EXPECT_EQ(order[i][0], i);  // itself first without exclusion (all rows distinct)
    EXPECT_DOUBLE_EQ(distance[i][i], 0.0);
  }
  // Same n again: no resizing, every entry recomputed.
  ConstructAllNeighborsCache(big.data(), 6, 2, &distance, &order, nullptr, nullptr, &size, nullptr,
                             true);
  for (int i = 0; i < 6; i++) EXPECT_EQ(order[i][5], i);
  FreeCacheMatrix(&order, 6);
  FreeScalarMatrix(&distance, 6);
}

TEST(NeighbourCacheTest, DivisorsScaleTheDistanceToTheNeighbour) {
  // Distances from 0: 1 to instance 1, 2 to instance 2; divisor 4 on instance 2
  // makes it the nearer one (0.5).
  Rows rows({{0.0}, {1.0}, {2.0}});
  const double divisors[] = {1.0, 1.0, 4.0};
  int **order = nullptr;
  double **distance = nullptr;
  int size = 0;
  ConstructAllNeighborsCache(rows.data(), 3, 1, &distance, &order, divisors, nullptr, &size,
                             nullptr, true);
  EXPECT_DOUBLE_EQ(distance[0][2], 0.5);
  EXPECT_EQ(order[0][0], 2);
  EXPECT_EQ(order[0][1], 1);
  FreeCacheMatrix(&order, 3);
  FreeScalarMatrix(&distance, 3);
}

TEST(NeighbourCacheTest, SparseRowsAndMask) {
  // Sparse rows: 0 = {f1: 1}, 1 = {f2: 1}, 2 = {f1: 1.5, f2: 3}. With the mask
  // keeping feature 1 only, instance 1 is at distance 1 from 0 and 1.5 from 2.
  double v0[] = {0.0, 1.0}, v1[] = {0.0, 1.0}, v2[] = {0.0, 1.5, 3.0};
  int i0[] = {1, 1, -1}, i1[] = {1, 2, -1}, i2[] = {2, 1, 2, -1};
  double *rows[] = {v0, v1, v2};
  int *index[] = {i0, i1, i2};
  const int mask[] = {1, 0};
  double **distance = nullptr;
  int **order = nullptr;
  int size = 0;
  ConstructAllNeighborsCache(rows, 3, 2, &distance, &order, nullptr, index, &size, mask, true);
  EXPECT_DOUBLE_EQ(distance[1][0], 1.0);
  EXPECT_DOUBLE_EQ(distance[1][2], 1.5);
  EXPECT_DOUBLE_EQ(distance[0][2], 0.5);
  EXPECT_EQ(OrderRows(order, 3), (std::vector<std::vector<int>>{{2, 1, 0}, {0, 2, 1}, {0, 1, 2}}));
  FreeCacheMatrix(&order, 3);
  FreeScalarMatrix(&distance, 3);
}

// Builds both matrices on a fixed pseudo-random set with `threads` threads.
void BuildWithThreads(int threads, std::vector<std::vector<int>> *order_out,
                      std::vector<std::vector<double>> *distance_out) {
  std::vector<std::vector<double>> values;
  unsigned state = 12345;
  for (int i = 0; i < 60; i++) {
    std::vector<double> r;
    for (int f = 0; f < 3; f++) {
      state = state * 1103515245u + 12345u;
      r.push_back(static_cast<double>((state >> 16) % 7));  // many ties on purpose
    }
    values.push_back(r);
  }
  Rows rows(values);
  omp_set_num_threads(threads);
  int **order = nullptr;
  double **distance = nullptr;
  int size = 0;
  ConstructAllNeighborsCache(rows.data(), 60, 3, &distance, &order, nullptr, nullptr, &size,
                             nullptr, true);
  *order_out = OrderRows(order, 60);
  distance_out->clear();
  for (int i = 0; i < 60; i++) distance_out->emplace_back(distance[i], distance[i] + 60);
  FreeCacheMatrix(&order, 60);
  FreeScalarMatrix(&distance, 60);
}

TEST(NeighbourCacheTest, ThreadCountDoesNotChangeTheCache) {
  std::vector<std::vector<int>> o1, o4;
  std::vector<std::vector<double>> d1, d4;
  BuildWithThreads(1, &o1, &d1);
  BuildWithThreads(4, &o4, &d4);
  omp_set_num_threads(omp_get_num_procs());
  EXPECT_EQ(o1, o4);
  EXPECT_EQ(d1, d4);
}

TEST(NeighbourCacheTest, KNeighboursBlock) {
  // k = 2 on the instances at 0, 1 and 3: rows [0, 1, 2], [1, 0, 2], [2, 1, 0].
  Rows rows({{0.0}, {1.0}, {3.0}});
  int **block = nullptr;
  int size = 0;
  ConstructkNeighborsCache(rows.data(), 3, 1, &block, nullptr, nullptr, 2, &size);
  EXPECT_EQ(size, 3);
  for (int i = 0; i < 3; i++) {
    const int expected[3][3] = {{0, 1, 2}, {1, 0, 2}, {2, 1, 0}};
    for (int j = 0; j < 3; j++) EXPECT_EQ(block[i][j], expected[i][j]);
  }
  free(block[0]);
  free(block);
}

}  // namespace
