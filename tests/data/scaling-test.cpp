#include "core/scaling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/test-support.h"

namespace {

TEST(Scaling, DenseStandardisationUsesTrainingStatisticsAlone) {
  // Feature 0: training 1, 2, 3: mean 2, population sigma sqrt(2/3); the test value 4
  // becomes 2 / sqrt(2/3) = sqrt(6) = 2.4495. Feature 1 is constant (sigma 0) and is
  // left alone in both sets, whatever the test value.
  double t0[] = {1, 5}, t1[] = {2, 5}, t2[] = {3, 5}, g0[] = {4, 9};
  double *train[] = {t0, t1, t2};
  double *test[] = {g0};
  TypifyInputData(train, test, 3, 1, 2);
  const double sigma = std::sqrt(2.0 / 3);
  EXPECT_NEAR(t0[0], -1 / sigma, 1e-12);
  EXPECT_NEAR(t1[0], 0.0, 1e-12);
  EXPECT_NEAR(t2[0], 1 / sigma, 1e-12);
  EXPECT_NEAR(g0[0], std::sqrt(6.0), 1e-12);
  EXPECT_EQ(t0[1], 5.0);
  EXPECT_EQ(g0[1], 9.0);
  TypifyInputData(train, nullptr, 3, 0, 2);  // no test set
}

TEST(Scaling, SparseDividesPresentValuesByTheirDeviation) {
  // Feature 1 present in two training rows with 2 and 4: mean 3, sigma 1, so the values
  // stay (division by 1). Feature 2 present with 1.5 and 4.5: sigma 1.5. Feature 3
  // present once: sigma 0, unchanged. The test row keeps 6 for feature 1.
  double v0[] = {0, 2, 1.5}, v1[] = {0, 4, 4.5, 7}, g0[] = {0, 6, 3};
  int i0[] = {2, 1, 2, -1}, i1[] = {3, 1, 2, 3, -1}, j0[] = {2, 1, 2, -1};
  double *train[] = {v0, v1};
  int *train_index[] = {i0, i1};
  double *test[] = {g0};
  int *test_index[] = {j0};
  TypifySparseData(train, test, 2, 1, 4, train_index, test_index);
  EXPECT_EQ(v0[1], 2.0);
  EXPECT_EQ(v1[1], 4.0);
  EXPECT_EQ(v0[2], 1.0);
  EXPECT_EQ(v1[2], 3.0);
  EXPECT_EQ(v1[3], 7.0);
  EXPECT_EQ(g0[1], 6.0);
  EXPECT_EQ(g0[2], 2.0);
}

TEST(Scaling, MinMaxScalingAndItsFile) {
  // Training values 0 and 10 to [-1, 1]: a = 0.2, b = -1, so 5 maps to 0.
  double t0[] = {0}, t1[] = {10}, g0[] = {5};
  double *train[] = {t0, t1};
  double *test[] = {g0};
  TempDir dir;
  const std::string path = dir.path() + "/scaling";
  ScaleInputData(train, test, 2, 1, 1, path.c_str(), -1, 1);
  EXPECT_EQ(t0[0], -1.0);
  EXPECT_EQ(t1[0], 1.0);
  EXPECT_EQ(g0[0], 0.0);
  EXPECT_EQ(ReadFile(path), "0.200000 -1.000000\n");

  double v0[] = {0, 0}, v1[] = {0, 10};
  int i0[] = {1, 2, -1}, i1[] = {1, 2, -1};
  double *sparse[] = {v0, v1};
  int *index[] = {i0, i1};
  ScaleInputSparseData(sparse, nullptr, 2, 0, 2, nullptr, -1, 1, index, nullptr);
  EXPECT_EQ(v0[1], -1.0);
  EXPECT_EQ(v1[1], 1.0);

  ChildResult r = RunInChild([&] { ScaleInputData(train, test, 2, 1, 1, "/nonexistent/x", -1, 1); });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "Not yet implemented: Cannot open file for writing scaling values\n");
}

}  // namespace
