// Two-class resampling: which class each operation balances, what it keeps, adds
// and refuses, and the balanced subsamples of instance numbers.
#include "selection/two-class-resampling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/random.h"
#include "support/test-support.h"

namespace {

// A dense two-feature set owned by the holder: instance i is (i, 10 i), classes as
// given.
struct Set {
  // The operations receive the addresses of these fields and may replace the arrays and change n.
  // That is why they are raw pointers from ALLOCATE and not vectors.
  double **data = nullptr;
  int *labels = nullptr;
  int n = 0;
  explicit Set(const std::vector<int> &classes) {
    n = static_cast<int>(classes.size());
    ALLOCATE(data, n);
    ALLOCATE(labels, n);
    for (int i = 0; i < n; i++) {
      ALLOCATE(data[i], 2);
      // The first value records the original instance number, and the second is ten times it. A
      // test can thus tell where a row came from and whether its values stayed together after
      // being moved or copied.
      data[i][0] = i;
      data[i][1] = 10.0 * i;
      labels[i] = classes[i];
    }
  }
  // Uses n as the operation left it, so it releases the rows of the resampled set.
  ~Set() {
    for (int i = 0; i < n; i++) FREE(data[i]);
    FREE(data);
    FREE(labels);
  }
  int Count(int c) const { return static_cast<int>(std::count(labels, labels + n, c)); }
};

// Class 0 comes first: in Classes(20, 100) instances 0 to 19 are class 0 and 20 to 119 are class
// 1.
std::vector<int> Classes(int zeros, int ones) {
  std::vector<int> v(zeros, 0);
  v.insert(v.end(), ones, 1);
  return v;
}

TEST(UndersampleData, AlternatesEachMinorityInstanceWithDistinctMajorityOnes) {
  srandom(3);
  Set s(Classes(20, 100));
  UndersampleData(&s.data, &s.n, 2, 2, &s.labels, 1, nullptr);
  // Ratio 1 keeps one majority instance for each of the 20 minority ones.
  ASSERT_EQ(s.n, 40);
  std::set<int> majority;
  for (int i = 0; i < s.n; i++) {
    EXPECT_EQ(s.labels[i], i % 2);
    // Rows keep their values: the class shows in the first value.
    EXPECT_EQ(s.data[i][1], 10.0 * s.data[i][0]);
    if (i % 2 == 0) {
      EXPECT_EQ(s.data[i][0], i / 2);  // minority in instance order
    } else {
      majority.insert(static_cast<int>(s.data[i][0]));
    }
  }
  // Twenty different numbers in twenty draws: the majority is sampled without replacement.
  EXPECT_EQ(majority.size(), 20u);
}

TEST(UndersampleData, LeavesTheSetWhenNothingNeedsRemoving) {
  // In the first case ratio 2 asks for 2 x 5 = 10 majority instances and there are 8. In the
  // second, class 0 is empty and there is no minority to balance against.
  for (const auto &c : {std::make_pair(Classes(5, 8), 2), std::make_pair(Classes(0, 8), 1)}) {
    Set s(c.first);
    double **before = s.data;
    UndersampleData(&s.data, &s.n, 2, 2, &s.labels, c.second, nullptr);
    // The same pointer shows that the row array was not even rebuilt.
    EXPECT_EQ(s.data, before);
    EXPECT_EQ(s.n, 13 - (c.first.size() == 8 ? 5 : 0));
  }
}

// Ratio 0 asks for 0 x 3 majority instances. With three of each class, the survivors are instances
// 3 to 5 of class 1, while OversampleData breaks the same tie the other way.
TEST(UndersampleData, RatioZeroKeepsTheMinorityAndATieMakesClassOneTheMinority) {
  Set s(Classes(3, 3));
  UndersampleData(&s.data, &s.n, 2, 2, &s.labels, 0, nullptr);
  ASSERT_EQ(s.n, 3);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(s.labels[i], 1);
    EXPECT_EQ(s.data[i][0], 3 + i);
  }
}

TEST(UndersampleData, SparseRowsKeepTheirIndexRows) {
  // Value slot 0 unused; index row [p, f1 .. fp, -1].
  int n = 4;
  double **data;
  int *labels, **index;
  ALLOCATE(data, n);
  ALLOCATE(labels, n);
  ALLOCATE(index, n);
  // Row lengths alternate between one and two values, so an index row paired with the wrong data
  // row would show. Row 3 holds values 301 and 302 with indices 5 and 7.
  for (int i = 0; i < 4; i++) {
    const int p = i % 2 + 1;
    ALLOCATE(data[i], p + 1);
    ALLOCATE(index[i], p + 2);
    index[i][0] = p;
    for (int k = 1; k <= p; k++) {
      data[i][k] = 100 * i + k;
      index[i][k] = 2 * k + i;
    }
    index[i][p + 1] = -1;
    // Instance 0 alone is the minority, so ratio 2 leaves 1 + 2 x 1 = 3 rows.
    labels[i] = i == 0 ? 0 : 1;
  }
  UndersampleData(&data, &n, 3, 2, &labels, 2, &index);
  ASSERT_EQ(n, 3);
  for (int i = 0; i < n; i++) {
    // Recovers the original row from its first value, 301 / 100 = 3, so the checks hold whichever
    // two majority rows were drawn.
    const int source = static_cast<int>(data[i][1]) / 100;
    const int p = source % 2 + 1;
    ASSERT_EQ(index[i][0], p);
    for (int k = 1; k <= p; k++) {
      EXPECT_EQ(data[i][k], 100 * source + k);
      EXPECT_EQ(index[i][k], 2 * k + source);
    }
    EXPECT_EQ(index[i][p + 1], -1);
    FREE(data[i]);
    FREE(index[i]);
  }
  // The minority row comes first, as in the dense case.
  EXPECT_EQ(labels[0], 0);
  FREE(data);
  FREE(labels);
  FREE(index);
}

TEST(TwoClassResampling, RefusesMoreThanTwoClassesAndBadSettings) {
  const struct {
    const char *expected;
    // Takes the set by pointer, so a case can spoil it before the call.
    std::function<void(Set *)> run;
  } cases[] = {
      {"Read failed: Undersampling not valid for more than two classes\n",
       [](Set *s) { UndersampleData(&s->data, &s->n, 2, 3, &s->labels, 1, nullptr); }},
      {"Read failed: Oversampling not valid for more than two classes\n",
       [](Set *s) { OversampleData(&s->data, &s->n, 2, 3, &s->labels, 1.0); }},
      {"Read failed: SMOTE not valid for more than two classes\n",
       [](Set *s) { SMOTEOverSampling(&s->data, &s->n, 2, 3, &s->labels, 1, 1); }},
      {"Read failed: Cluster Based Undersampling not valid for more than two classes\n",
       [](Set *s) { ClusterBasedUndersampling(&s->data, &s->n, 2, 3, &s->labels); }},
      {"Not yet implemented: This function must be update\n",
       [](Set *s) { ClusterBasedUndersampling(&s->data, &s->n, 2, 2, &s->labels); }},
      {"k: 5, minority: 3\nNot yet implemented: Cannot apply SMOTE with k greater than minority "
       "samples\n",
       [](Set *s) { SMOTEOverSampling(&s->data, &s->n, 2, 2, &s->labels, 2, 5); }},
      {"Invalid arguments: OversampleData: instance 2 has class 2, outside 0 .. 1\n",
       [](Set *s) {
         // Index 1 is reported as instance 2, because the message counts from 1.
         s->labels[1] = 2;
         OversampleData(&s->data, &s->n, 2, 2, &s->labels, 1.0);
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.expected);
    // A refusal ends the process, so each case builds its set and runs in a child.
    const ChildResult r = RunInChild([&] {
      Set s(Classes(7, 3));
      c.run(&s);
    });
    // The cases end with different kinds of error, so the exact message identifies the refusal and
    // the status need only be non-zero.
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.output, c.expected);
  }
}

TEST(OversampleData, CopiesMinorityRowsUpToTheRatioOfTheMajority) {
  srandom(5);
  Set s(Classes(10, 4));
  OversampleData(&s.data, &s.n, 2, 2, &s.labels, 1.0);
  ASSERT_EQ(s.n, 20);  // 14 + (1 x 10 - 4)
  // The original rows stay in front in their order, and the copies are appended after them.
  for (int i = 0; i < 14; i++) EXPECT_EQ(s.data[i][0], i);
  for (int i = 14; i < 20; i++) {
    EXPECT_EQ(s.labels[i], 1);
    // Class 1 holds instances 10 to 13, so a first value of at least 10 marks a copy of a minority
    // row.
    EXPECT_GE(s.data[i][0], 10);
    EXPECT_EQ(s.data[i][1], 10.0 * s.data[i][0]);
  }
  // Already balanced at that ratio, or without a minority instance: no change.
  Set t(Classes(10, 4));
  // The target 0.4 x 10 = 4 is what the minority already has.
  OversampleData(&t.data, &t.n, 2, 2, &t.labels, 0.4);
  EXPECT_EQ(t.n, 14);
  Set u(Classes(0, 4));
  OversampleData(&u.data, &u.n, 2, 2, &u.labels, 3.0);
  EXPECT_EQ(u.n, 4);
  // A tie makes class 0 the minority.
  Set v(Classes(3, 3));
  OversampleData(&v.data, &v.n, 2, 2, &v.labels, 2.0);
  // The target is 2 x 3 = 6 of class 0, so three copies join the six rows.
  EXPECT_EQ(v.n, 9);
  EXPECT_EQ(v.Count(0), 6);
}

TEST(SMOTEOverSampling, SyntheticRowsLieInTheBoxOfSeedAndNeighbour) {
  srandom(7);
  Set s(Classes(10, 4));
  SMOTEOverSampling(&s.data, &s.n, 2, 2, &s.labels, 3, 2);
  // Four distinct minority rows on a line: every seed has two neighbours.
  ASSERT_EQ(s.n, 14 + 4 * 3);
  for (int i = 14; i < s.n; i++) {
    EXPECT_EQ(s.labels[i], 1);
    // A synthetic value lies between those of its seed and a minority neighbour, so it cannot
    // leave the minority's range, 10 to 13 and 100 to 130. The ten to one relation of the two
    // values is not checked here.
    EXPECT_GE(s.data[i][0], 10.0);
    EXPECT_LE(s.data[i][0], 13.0);
    EXPECT_GE(s.data[i][1], 100.0);
    EXPECT_LE(s.data[i][1], 130.0);
  }
  // N = 0 adds nothing.
  Set t(Classes(10, 4));
  // k = 4 equals the minority count, which is still accepted.
  SMOTEOverSampling(&t.data, &t.n, 2, 2, &t.labels, 0, 4);
  EXPECT_EQ(t.n, 14);
}

TEST(SMOTEOverSampling, CoincidingMinorityRowsHaveNoNeighbours) {
  Set s(Classes(6, 3));
  // All three minority rows become (1, 1). Coinciding rows do not count as neighbours, so no seed
  // has a partner and nothing is added.
  for (int i = 6; i < 9; i++) s.data[i][0] = s.data[i][1] = 1.0;
  SMOTEOverSampling(&s.data, &s.n, 2, 2, &s.labels, 4, 3);
  EXPECT_EQ(s.n, 9);
  // k equal to the minority count is accepted; one slot stays empty.
  srandom(11);
  Set t(Classes(6, 3));
  SMOTEOverSampling(&t.data, &t.n, 2, 2, &t.labels, 30, 3);
  EXPECT_GT(t.n, 9);
  // Three seeds with 30 tries give at most 90 rows. With k = 3 a seed has two real neighbours and
  // one empty slot, and a try that hits the empty slot adds nothing.
  EXPECT_LT(t.n, 9 + 90);
}

TEST(GetkNearestNeighbours, NearestFirstWithoutCoincidingRows) {
  double values[5][1] = {{0}, {2}, {-2}, {0}, {5}};
  double *rows[5];
  for (int i = 0; i < 5; i++) rows[i] = values[i];
  int nb[4];
  // Three rows differ from the query, at distances 2, 2 and 5, so the fourth slot is filled with
  // -1.
  GetkNearestNeighbours(values[0], nullptr, rows, 5, 1, 4, nb);
  // Rows 1 and 2 tie: the later one goes first; rows 0 and 3 coincide with the query.
  EXPECT_EQ(std::vector<int>(nb, nb + 4), (std::vector<int>{2, 1, 4, -1}));
  // With a list, the count passed is the list's length and only the listed rows compete. Row 2,
  // which wins the tie above, is not listed, so row 1 at distance 2 beats row 4 at distance 5.
  const int list[] = {4, 1};
  GetkNearestNeighbours(values[0], list, rows, 2, 1, 1, nb);
  EXPECT_EQ(nb[0], 1);
}

TEST(MulticlassUndersampleData, KeepsRatioTimesTheSmallestPresentClass) {
  srandom(2);
  // The class sizes are 5, 2, 0 and 4. The smallest present class has 2, so ratio 1 keeps two of
  // each of the three present classes.
  Set s({0, 0, 0, 0, 0, 1, 1, 3, 3, 3, 3});
  MulticlassUndersampleData(&s.data, &s.n, 2, 4, &s.labels, 1);
  // Class 2 has no instance: it does not empty the set.
  ASSERT_EQ(s.n, 6);
  EXPECT_EQ(s.Count(0), 2);
  EXPECT_EQ(s.Count(1), 2);
  EXPECT_EQ(s.Count(3), 2);
}

TEST(ClassImbalanceRandomSubsampling, AlternatesOrTakesAllOfTheClass) {
  srandom(4);
  const std::vector<int> labels = Classes(6, 4);
  const int counts[] = {6, 4};
  std::vector<int> out(10, -1);
  // Size 5 is odd and class 1 holds enough: six entries, other class first.
  ASSERT_EQ(ClassImbalanceRandomSubsampling(10, labels.data(), 1, counts, out.data(), 0.5), 6);
  // Half of ten is 5, rounded up to three pairs. The output holds instance numbers, not flags.
  for (int j = 0; j < 6; j++) EXPECT_EQ(labels[out[j]], j % 2 == 0 ? 0 : 1);
  // Size 9 > 2 x 4: all of class 1 and five of class 0.
  ASSERT_EQ(ClassImbalanceRandomSubsampling(10, labels.data(), 1, counts, out.data(), 0.9), 9);
  EXPECT_EQ(std::count_if(out.begin(), out.begin() + 9, [&](int i) { return labels[i] == 1; }),
            4);
  // Nine different numbers: no instance is taken twice to reach the size.
  EXPECT_EQ(std::set<int>(out.begin(), out.begin() + 9).size(), 9u);
  // A ratio above 1 takes at most every instance.
  ASSERT_EQ(ClassImbalanceRandomSubsampling(10, labels.data(), 1, counts, out.data(), 3.0), 10);
}

TEST(ClassImbalanceSubsampling, DrawsByWeightWithinEachClass) {
  srandom(9);
  const std::vector<int> labels = Classes(6, 4);
  const int counts[] = {6, 4};
  // Only instances 0 and 7 carry weight.
  std::vector<double> weights(10, 0.0);
  weights[0] = weights[7] = 1.0;
  // The fill value 5 shows that entries of undrawn instances are set to 0 and not left as they
  // were.
  std::vector<int> selection(10, 5);
  EXPECT_EQ(ClassImbalanceSubsampling(10, labels.data(), 1, counts, selection.data(),
                                      weights.data(), 0.8),
            8);
  // The size is 0.8 x 10 = 8, four draws per class, and they all land on instances 0 and 7. The
  // selection marks a drawn instance with 1 however often it is drawn, while the returned 8 does
  // not shrink to the two marked.
  EXPECT_EQ(selection, (std::vector<int>{1, 0, 0, 0, 0, 0, 0, 1, 0, 0}));
  // A class without weight gets no draw.
  std::fill(weights.begin(), weights.end(), 0.0);
  // The weights need not sum to 1. Class 1 now has none, so instance 7, marked by the previous
  // call, must be cleared.
  weights[1] = 2.0;
  ClassImbalanceSubsampling(10, labels.data(), 1, counts, selection.data(), weights.data(), 0.8);
  EXPECT_EQ(selection, (std::vector<int>{0, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
}

}  // namespace
