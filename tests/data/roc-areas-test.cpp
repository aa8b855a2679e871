#include "single/roc-areas.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

// Scores by class: the labels vector marks which instance is positive (1).
struct Lists {
  std::vector<double> pos, neg;
  std::vector<int> labels;
  Lists(std::vector<double> p, std::vector<double> n) : pos(std::move(p)), neg(std::move(n)) {
    labels.assign(pos.size(), 1);
    labels.insert(labels.end(), neg.size(), 0);
  }
  int n() const { return static_cast<int>(labels.size()); }
  double Roc(bool exact) {
    return ScoreListAUROC(labels.data(), n(), 1, false, exact, nullptr, pos.data(), neg.data());
  }
  double Prc() { return ScoreListAUPRC(labels.data(), n(), 1, false, nullptr, pos.data(), neg.data()); }
};

TEST(RocAreas, AreasFromScoreLists) {
  struct Case {
    const char *name;
    std::vector<double> pos, neg;
    double roc_iterated, roc_exact, prc;
  };
  const Case cases[] = {
      // ROC point 1 is (0, .5), so the area is integrated. The curve is 0 at x = 0 (the
      // first point's y) and 1 on (0, 1]: level 1 gives .5 and every level halves the
      // gap, 2^-k at level k; the relative change falls below 1e-5 at level 17. The
      // exact trapezoid sum is 1. Two positives give a precision-recall area of 0.
      {"separable, first threshold splits the positives", {0.9, 0.8}, {0.1, 0.2},
       1 - 1.0 / 131072, 1.0, 0.0},
      // Point 1 is (0, 1): the area is 1 at once.
      {"equal top positives", {0.9, 0.9}, {0.1}, 1.0, 1.0, 0.0},
      // Thresholds .9 .8 .7 .699, TP 0 1 2 3, FP 0 1 1 1: curve (0, 1), (2/3, 2/3);
      // the area of that segment is (2/3)(1 + 2/3)/2 = 5/9. The ROC curve is 1/3 on
      // (0, .5] and 1 on (.5, 1]: true area 2/3, reached to .25/2^16 at level 18;
      // the exact sum adds the steps: .5 x 1/3 + .5 x 1 = 2/3.
      {"interleaved scores", {0.9, 0.8, 0.7}, {0.85, 0.1}, 2.0 / 3 - 0.25 / 65536, 2.0 / 3, 5.0 / 9},
      {"all positive scores equal", {0.5, 0.5, 0.5}, {0.1, 0.7}, -1, -1, 0.0},
      {"no negative", {0.5, 0.6}, {}, 0.0, 0.0, 0.0},
      {"no positive", {}, {0.5, 0.6}, 0.0, 0.0, 0.0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.roc_iterated >= 0) {
      EXPECT_NEAR(Lists(c.pos, c.neg).Roc(false), c.roc_iterated, 1e-12);
      EXPECT_NEAR(Lists(c.pos, c.neg).Roc(true), c.roc_exact, 1e-12);
    }
    EXPECT_NEAR(Lists(c.pos, c.neg).Prc(), c.prc, 1e-12);
  }
}

TEST(RocAreas, ListsAreSortedInPlace) {
  Lists l({0.8, 0.9}, {0.2, 0.1});
  l.Roc(true);
  EXPECT_EQ(l.pos, (std::vector<double>{0.8, 0.9}));
  EXPECT_EQ(l.neg, (std::vector<double>{0.1, 0.2}));
}

TEST(RocAreas, CurveHelpers) {
  double p0[] = {0, 0}, p1[] = {0.5, 1}, p2[] = {0.5, 0.25}, p3[] = {1, 1};
  double *points[] = {p0, p1, p2, p3};
  EXPECT_EQ(f(points, 4, -1), 0.0);     // below the first x: the first y
  EXPECT_EQ(f(points, 4, 0.25), 0.5);   // interpolated between (0, 0) and (.5, 1)
  EXPECT_EQ(f(points, 4, 0.5), 1.0);    // the first point at that x
  EXPECT_EQ(f(points, 4, 0.75), 0.625); // between (.5, .25) and (1, 1)
  EXPECT_EQ(f(points, 4, 2), 1.0);      // beyond the last x: the last y
  double q0[] = {0, 0}, q1[] = {1, 1};
  double *line[] = {q0, q1};
  EXPECT_DOUBLE_EQ(FastAUC(line, 2), 0.5);
  EXPECT_EQ(FastAUC(line, 1), 0.0);
  EXPECT_DOUBLE_EQ(qtrap(line, 2, 0, 1), 0.5);  // the rule is exact on a line
  double s = 0;
  EXPECT_DOUBLE_EQ(trapzd(line, 1, 2, 0, 1, &s), 0.5);
  EXPECT_DOUBLE_EQ(trapzd(line, 2, 2, 0, 1, &s), 0.5);
}

TEST(RocAreas, Tables) {
  char *text = nullptr;
  size_t size = 0;
  FILE *out = open_memstream(&text, &size);
  Lists l({0.9, 0.8, 0.7}, {0.85, 0.1});
  ScoreListAUROC(l.labels.data(), l.n(), 1, true, false, out, l.pos.data(), l.neg.data());
  ScoreListAUPRC(l.labels.data(), l.n(), 1, true, out, l.pos.data(), l.neg.data());
  fclose(out);
  const std::string s(text, size);
  free(text);
  const std::string rule(62, '=');
  // Threshold .9: TP 1, FP 0: error 2/5, 1-Sp 0, Sn 1/3, G 0.5774, F 0.5, Prec 1, FPrate 0, FNrate 2/3.
  const std::string roc_head = "Error\t1-Sp\tSn\tG\tF\tPrec\tFPrate\tFNrate\n" + rule +
                               "\n0.0000\t0.0000\t0.0000\t0.0000\t0.0000\t0.0000\t0.0000\t1.0000\n"
                               "0.4000\t0.0000\t0.3333\t0.5774\t0.5000\t1.0000\t0.0000\t0.6667\n";
  EXPECT_EQ(s.substr(0, roc_head.size()), roc_head);
  const std::string prc = "1.0000\t1.0000\t1.0000\t1.0000\t1.0000\t1.0000\t1.0000\t0.0000\n" + rule +
                          "\nPrec\tRecall\n==============\n0.0000\t1.0000\n0.6667\t0.6667\n"
                          "==============\n";
  ASSERT_GE(s.size(), prc.size());
  EXPECT_EQ(s.substr(s.size() - prc.size()), prc);
  int lines = 0;
  for (char c : s) lines += c == '\n';
  EXPECT_EQ(lines, 3 + 100 + 2 + 2 + 2 + 1);
}

TEST(RocAreas, SameAreasFromManyThreads) {
  std::vector<double> areas(16);
#pragma omp parallel for schedule(dynamic, 1)
  for (int i = 0; i < 16; i++) {
    Lists l({0.9, 0.8, 0.7}, {0.85, 0.1});
    areas[i] = l.Roc(false) + l.Prc();
  }
  for (double a : areas) EXPECT_EQ(a, areas[0]);
}

}  // namespace

// The integration rule finds the curve's segment by bisection on ascending
// abscissae: every level must equal the sum of f over the same points.
TEST(RocAreas, TrapezoidLevelsEqualTheSumOfTheCurveValues) {
  std::vector<std::vector<double>> curve = {{0.0, 0.0}, {0.1, 0.3},  {0.1, 0.35}, {0.4, 0.5},
                                            {0.7, 0.9}, {0.7, 0.95}, {1.0, 1.0}};
  for (bool ascending : {true, false}) {
    if (!ascending) std::swap(curve[3], curve[4]);  // the walk then applies
    std::vector<double *> points;
    for (auto &p : curve) points.push_back(p.data());
    const int count = static_cast<int>(points.size());
    double s = 0.0;
    trapzd(points.data(), 1, count, 0.0, 1.0, &s);
    double expected = s;
    for (int k = 2; k <= 9; k++) {
      const long it = 1L << (k - 2);
      const double spacing = 1.0 / static_cast<double>(it);
      double sum = 0.0;
      for (long i = 1; i <= it; i++)
        sum += f(points.data(), count, (static_cast<double>(i) - 0.5) * spacing);
      expected = 0.5 * (expected + sum / static_cast<double>(it));
      EXPECT_EQ(trapzd(points.data(), k, count, 0.0, 1.0, &s), expected) << "level " << k;
    }
  }
}

// The ROC table and both areas of a scoring, as exact text.
static std::string RocText(const std::vector<double> &pos, const std::vector<double> &neg) {
  char *text = nullptr;
  size_t size = 0;
  FILE *out = open_memstream(&text, &size);
  Lists l(pos, neg);
  const double iterated =
      ScoreListAUROC(l.labels.data(), l.n(), 1, true, false, out, l.pos.data(), l.neg.data());
  fprintf(out, "%a %a\n", iterated, Lists(pos, neg).Roc(true));
  fclose(out);
  std::string s(text, size);
  free(text);
  return s;
}

// Counting each threshold's scores by bisection gives the table and areas of the
// scan over both lists, bit for bit: ties across and within the classes, scores
// equal to thresholds (hi - j delta lands on integers), signed zeros, infinite
// scores (NaN and infinite thresholds) and NaN scores (the scan's road).
TEST(RocAreas, BisectionCountsAreTheScanCounts) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  std::vector<double> step_pos, step_neg;  // 0 .. 100: every score is a threshold
  for (int i = 0; i <= 100; i++) (i % 3 ? step_neg : step_pos).push_back(100 - i);
  step_pos.push_back(37);
  step_neg.push_back(37);
  struct Case {
    const char *name;
    std::vector<double> pos, neg;
  } cases[] = {
      {"scores on the thresholds", step_pos, step_neg},
      {"ties", {0.5, 0.5, 0.7, 0.2, 0.5, 0.9}, {0.5, 0.2, 0.2, 0.7, 0.1, 0.5, 0.9}},
      {"signed zeros", {0.0, -0.0, 1.0, -1.0}, {-0.0, 0.0, 0.0, -1.0}},
      {"infinite top", {inf, 0.3, 0.6}, {0.1, 0.6, 0.4}},
      {"infinite bottom", {0.3, 0.6, 0.9}, {-inf, 0.6, 0.4}},
      {"both infinities", {inf, 0.3, -inf}, {-inf, 0.6, inf}},
      {"all minus infinity", {-inf, -inf}, {-inf}},
      {"NaN scores", {0.3, nan, 0.8, 0.5}, {0.6, 0.1, nan, 0.4}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string roads[2];
    for (int road : {0, 1}) {
      roc_counts_by_bisection = road;
      roads[road] = RocText(c.pos, c.neg);
    }
    roc_counts_by_bisection = 1;
    EXPECT_EQ(roads[0], roads[1]);
  }
}
