#include "core/rotation.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "core/scripted-draws.h"
#include "support/test-support.h"

namespace {

constexpr double kTwoPi = 2.0 * M_PI;

// Runs body in a child with standard error sent to the captured standard output.
ChildResult RunWithStderr(const std::function<void()> &body) {
  return RunInChild([&] {
    dup2(1, 2);
    body();
  });
}

// The directions of `steps` calls of getVec(3) after getVec(2, d, step) under seed 1.
std::vector<double> Tour(int d, double step, int steps) {
  srandom(1);
  getVec(2, d, step);
  std::vector<double> out;
  std::vector<double> v(d);
  for (int s = 0; s < steps; s++) {
    getVec(3, v.data());
    out.insert(out.end(), v.begin(), v.end());
  }
  getVec(4);
  return out;
}

}  // namespace

TEST(Rotations, PlaneRotationsInAngleOrder) {
  // d = 2, angle pi/2: (1, 0) -> (cos a, -sin a) = (0, -1).
  double x[] = {1.0, 0.0};
  const double quarter[] = {M_PI / 2};
  applyRotation(2, quarter, x);
  EXPECT_NEAR(x[0], 0.0, 1e-15);
  EXPECT_NEAR(x[1], -1.0, 1e-15);

  // d = 3: angles for the planes (0,1), (0,2), (1,2). With only the (1,2) angle set,
  // e1 is left alone and e2 becomes (0, cos a, -sin a).
  const double third[] = {0.0, 0.0, 0.3};
  double e1[] = {1, 0, 0}, e2[] = {0, 1, 0};
  applyRotation(3, third, e1);
  applyRotation(3, third, e2);
  EXPECT_EQ(e1[0], 1.0);
  EXPECT_EQ(e1[1], 0.0);
  EXPECT_NEAR(e2[1], cos(0.3), 1e-15);
  EXPECT_NEAR(e2[2], -sin(0.3), 1e-15);
  // Only the (0,2) angle: e1 becomes (cos a, 0, -sin a).
  const double second[] = {0.0, 0.3, 0.0};
  double f1[] = {1, 0, 0};
  applyRotation(3, second, f1);
  EXPECT_NEAR(f1[0], cos(0.3), 1e-15);
  EXPECT_NEAR(f1[2], -sin(0.3), 1e-15);
  // Rotations keep lengths.
  const double any[] = {0.4, 2.385, -1.1};
  double g[] = {1.0, -2.0, 0.5};
  applyRotation(3, any, g);
  EXPECT_NEAR(norm(3, g), sqrt(5.25), 1e-14);
}

TEST(Rotations, VectorHelpers) {
  double v[] = {3.0, 4.0};
  EXPECT_EQ(norm(2, v), 5.0);
  normalize(2, v);
  EXPECT_DOUBLE_EQ(v[0], 0.6);
  zeros(2, v);
  EXPECT_EQ(v[1], 0.0);
  ones(2, v);
  EXPECT_EQ(v[0], 1.0);
  ChildResult r = RunInChild([] {
    const double w[] = {0.5, -1.0};
    printvec(2, w);
  });
  EXPECT_EQ(r.output, "[0.5000 -1.0000 ]\n");
}

TEST(Rotations, NextAlphaSegments) {
  // d = 2, p = 1. Start: next = 0.25 * 2 pi; D = pi / 2; with stepSize 90,
  // nsteps = (int)(360 (pi / 2) / (90 * 2 pi) + 0.5) = (int)(1.5) = 1, a segment too
  // short to end by itself: it takes two steps, the start and the target.
  ScriptedDraws draws({0.25, 0.5});
  double last[1], next[1], alpha[1];
  nextAlpha(2, 1, last, next, nullptr, 90.0);
  EXPECT_EQ(last[0], 0.0);
  EXPECT_NEAR(next[0], kTwoPi * 0.25, 1e-8);
  nextAlpha(2, 1, last, next, alpha, 90.0);  // first step: alpha = last
  EXPECT_EQ(alpha[0], 0.0);
  // The segment ended: last is the old target and a new target was drawn.
  EXPECT_NEAR(last[0], kTwoPi * 0.25, 1e-8);
  EXPECT_NEAR(next[0], kTwoPi * 0.5, 1e-8);
  EXPECT_EQ(draws.used(), 2u);
}

TEST(Rotations, NextAlphaInterpolates) {
  // d = 2, stepSize 10: D = 0.5 * 2 pi = pi, nsteps = (int)(360 pi / (20 pi) + 0.5) = 18,
  // step 1/18. Step k (0-based) gives alpha = (k / 18) next.
  ScriptedDraws draws({0.5});
  double last[1], next[1], alpha[1];
  nextAlpha(2, 1, last, next, nullptr, 10.0);
  for (int k = 0; k < 17 - 1; k++) {
    nextAlpha(2, 1, last, next, alpha, 10.0);
    EXPECT_NEAR(alpha[0], k / 18.0 * next[0], 1e-12);
  }
  EXPECT_EQ(draws.used(), 1u);
}

TEST(Rotations, GetVecStartsFromTheFirstUnitVector) {
  // After mode 2 the current angles are the start (all 0): the first direction is e1.
  srandom(1);
  getVec(2, 3, 5.0);
  double v[3];
  getVec(3, v);
  EXPECT_EQ(v[0], 1.0);
  EXPECT_EQ(v[1], 0.0);
  EXPECT_EQ(v[2], 0.0);
  // A start vector is normalised.
  const double start[] = {0.0, 3.0, 4.0};
  getVec(1, const_cast<double *>(start));
  getVec(3, v);
  EXPECT_NEAR(norm(3, v), 1.0, 1e-14);
  getVec(4);
}

TEST(Rotations, GetVecCanBeUsedAgainAfterRelease) {
  // Two tours in one process, each released after use, draw the same sequence under
  // the same seed: the second use repeats a first use exactly.
  const std::vector<double> first = Tour(4, 2.0, 30);
  const std::vector<double> second = Tour(4, 2.0, 30);
  EXPECT_EQ(first, second);
  // Release without a start is harmless.
  getVec(4);
}

TEST(Rotations, MisuseEndsTheProcessWithStatus255) {
  struct Case {
    const char *name;
    std::function<void()> body;
    const char *text;
  };
  const Case cases[] = {
      {"start twice",
       [] {
         getVec(2, 3, 1.0);
         getVec(2, 3, 1.0);
       },
       "getVec error: already initialized\n"},
      {"step after release",
       [] {
         double v[3];
         getVec(2, 3, 1.0);
         getVec(4);
         getVec(3, v);
       },
       "getVec error: no initialization\n"},
      {"start vector before start",
       [] {
         double v[3] = {1, 0, 0};
         getVec(1, v);
       },
       "getVec error: no initialization\n"},
      {"zero step size",
       [] {
         double last[1] = {7}, next[1] = {7};
         nextAlpha(2, 1, last, next, nullptr, 0.0);
       },
       "Error in nextAlpha: stepSize must be positive and non zero\n"},
      {"zero step size at start", [] { getVec(2, 3, 0.0); },
       "Error in nextAlpha: stepSize must be positive and non zero\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ChildResult r = RunWithStderr(c.body);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.output, c.text);
  }
}

TEST(Rotations, TinyStepSizeGivesTheLongestSegment) {
  // 360 D / (1e-300 * 2 pi) is far beyond the int range: the segment is held at the
  // largest count, so the angles barely move and no new target is drawn.
  ScriptedDraws draws({0.5});
  double last[1], next[1], alpha[1];
  nextAlpha(2, 1, last, next, nullptr, 1e-300);
  nextAlpha(2, 1, last, next, alpha, 1e-300);
  nextAlpha(2, 1, last, next, alpha, 1e-300);
  EXPECT_GT(alpha[0], 0.0);
  EXPECT_LT(alpha[0], 1e-8);
  EXPECT_EQ(draws.used(), 1u);
}
