// Kernel values, the row cache and the regression matrix.
#include "svm/kernel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "svm-fixtures.h"

namespace {

TEST(Kernel, ClassicValues) {
  const std::vector<svm_node> a = DenseRow({1.5, 0, 2.385});
  std::vector<svm_node> b = {
      {1, 2.0, nullptr}, {3, -1.0, nullptr}, {4, 0.5, nullptr}, {-1, 0, nullptr}};
  svm_parameter p = DefaultParameter(C_SVC, LINEAR);
  // dot: 1.5 * 2 + 2.385 * -1 = 0.615 (index 2 holds 0, index 4 is absent from a).
  const double dot = 1.5 * 2 - 2.385;
  EXPECT_NEAR(Kernel::k_function(a.data(), b.data(), p), dot, 1e-15);
  p.kernel_type = POLY;
  p.gamma = 0.5;
  p.coef0 = 1;
  p.degree = 3;
  EXPECT_NEAR(Kernel::k_function(a.data(), b.data(), p), pow(0.5 * dot + 1, 3), 1e-12);
  p.degree = 0;
  EXPECT_EQ(Kernel::k_function(a.data(), b.data(), p), 1.0);
  p.kernel_type = SIGMOID;
  EXPECT_NEAR(Kernel::k_function(a.data(), b.data(), p), tanh(0.5 * dot + 1), 1e-15);
  p.kernel_type = RBF;
  // Squared distance over the union of indexes: (1.5-2)^2 + 0^2 + (2.385+1)^2 + 0.5^2.
  const double s = 0.25 + 3.385 * 3.385 + 0.25;
  EXPECT_NEAR(Kernel::k_function(a.data(), b.data(), p), exp(-0.5 * s), 1e-15);
  EXPECT_EQ(Kernel::k_function(a.data(), a.data(), p), 1.0);
  p.kernel_type = 13;
  EXPECT_EQ(Kernel::k_function(a.data(), b.data(), p), 0.0);
}

TEST(Kernel, PrecomputedReadsTheSerialColumn) {
  std::vector<svm_node> a = {
      {0, 1, nullptr}, {1, 4.5, nullptr}, {2, 7.25, nullptr}, {-1, 0, nullptr}};
  std::vector<svm_node> b = {{0, 2, nullptr}, {-1, 0, nullptr}};
  svm_parameter p = DefaultParameter(C_SVC, PRECOMPUTED);
  EXPECT_EQ(Kernel::k_function(a.data(), b.data(), p), 7.25);
  // A serial number past the row's end reads nothing beyond it.
  b[0].value = 9;
  EXPECT_EQ(Kernel::k_function(a.data(), b.data(), p), 0.0);
}

// The member kernels agree with k_function on the diagonal: rbf self value 1.
TEST(Kernel, MatrixDiagonal) {
  Problem problem;
  problem.Add(DenseRow({1, 2}), 1);
  problem.Add(DenseRow({-1, 0.5}), -1);
  svm_parameter p = DefaultParameter(C_SVC, RBF);
  schar y[] = {1, -1};
  SVC_Q q(*problem.Get(), p, y);
  EXPECT_EQ(q.get_QD()[0], 1.0);
  EXPECT_EQ(q.get_QD()[1], 1.0);
  Qfloat *row = q.get_Q(0, 2);
  // Q(0, 1) = y0 y1 K = -exp(-0.5 (4 + 2.25)).
  EXPECT_FLOAT_EQ(row[1], static_cast<float>(-exp(-0.5 * 6.25)));
}

TEST(Cache, SmallCacheHoldsTwoFullRows) {
  Cache cache(5, 4);
  EXPECT_EQ(cache.free_space_for_test(), 10);
  Qfloat *data;
  EXPECT_EQ(cache.get_data(0, &data, 5), 0);
  for (int j = 0; j < 5; j++) data[j] = static_cast<Qfloat>(j);
  EXPECT_EQ(cache.get_data(1, &data, 5), 0);
  EXPECT_EQ(cache.free_space_for_test(), 0);
  // A shorter request of a held row computes nothing.
  EXPECT_EQ(cache.get_data(0, &data, 3), 3);
  EXPECT_EQ(data[4], 4.0f);
  // A third row evicts the least recently used one (row 1).
  EXPECT_EQ(cache.get_data(2, &data, 5), 0);
  EXPECT_EQ(cache.get_data(0, &data, 5), 5);
  EXPECT_EQ(cache.get_data(1, &data, 2), 0);
}

TEST(Cache, ExtendsAShorterRow) {
  Cache cache(10, 1 << 20);
  Qfloat *data;
  EXPECT_EQ(cache.get_data(3, &data, 4), 0);
  for (int j = 0; j < 4; j++) data[j] = 1.5f;
  EXPECT_EQ(cache.get_data(3, &data, 8), 4);
  EXPECT_EQ(data[3], 1.5f);
}

TEST(Cache, SwapEvictsRowsEndingBetweenTheIndexes) {
  Cache cache(10, 1 << 20);
  Qfloat *data;
  cache.get_data(0, &data, 10);  // len 10 > j: entries swapped
  for (int j = 0; j < 10; j++) data[j] = static_cast<Qfloat>(j);
  cache.get_data(1, &data, 5);  // len 5 in (2, 7]: evicted
  cache.get_data(4, &data, 2);  // len 2 <= i: left alone
  cache.swap_index(2, 7);
  EXPECT_EQ(cache.get_data(0, &data, 10), 10);
  EXPECT_EQ(data[2], 7.0f);
  EXPECT_EQ(data[7], 2.0f);
  EXPECT_EQ(cache.get_data(1, &data, 5), 0);
  EXPECT_EQ(cache.get_data(4, &data, 2), 2);
}

TEST(SVR_Q, RowsOfTheTwoHalvesDifferInSign) {
  Problem problem;
  problem.Add(DenseRow({1, 2}), 0.5);
  problem.Add(DenseRow({-1, 0.5}), -0.25);
  problem.Add(DenseRow({0.25, 3}), 1);
  svm_parameter p = DefaultParameter(EPSILON_SVR, RBF);
  SVR_Q q(*problem.Get(), p);
  const int l = 3;
  const Qfloat *upper = q.get_Q(1, 2 * l);
  const Qfloat *lower = q.get_Q(1 + l, 2 * l);
  ASSERT_NE(upper, lower);  // the two buffers alternate
  for (int j = 0; j < 2 * l; j++) EXPECT_EQ(upper[j], -lower[j]);
  EXPECT_EQ(q.get_QD()[1], q.get_QD()[1 + l]);
}

}  // namespace
