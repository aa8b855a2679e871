/*
 * Checks how feature rows are extended with further values, such as label scores or presence
 * flags, behind the original features. Each test allocates a larger copy of a row, lets
 * SetAppendedFeatures fill the extra part, compares the result and frees the copy. Dense rows take
 * the values by position, while sparse rows gain an index entry for each value kept.
 */
#include "multilabel/appended-features.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A SparseRow of features 2 (value 2.385) and 5 (value -0.5) out of 6.
const double kValues[] = {0.0, 2.385, -0.5};
// Slot 0 holds the entry count, the 1-based feature numbers follow, and -1 ends the row; value
// slot 0 is unused so that values and numbers share positions.
const int kIndex[] = {2, 2, 5, -1};

// The length is the count plus two, for the count slot and the terminator: 2 entries give 4
// integers.
std::vector<int> IndexOf(const int *index) { return std::vector<int>(index, index + index[0] + 2); }

}  // namespace

TEST(AppendedFeatures, DenseRowsTakeEveryValueBehindTheFeatures) {
  const double x[3] = {1.5, 0.0, -2.0};
  double *q = nullptr;
  // Starts non-null so that the check below proves the call itself clears it for dense input.
  int *q_index = reinterpret_cast<int *>(1);
  AllocateExtendedInstance(x, nullptr, 3, 2, &q, &q_index, "Test", "q", "q_index");
  EXPECT_EQ(q_index, nullptr);
  const double scores[2] = {0.25, 0.0};
  SetAppendedFeatures(q, nullptr, 3, 0, scores, 2, false);
  EXPECT_EQ(std::vector<double>(q, q + 5), (std::vector<double>{1.5, 0.0, -2.0, 0.25, 0.0}));
  free(q);
}

TEST(AppendedFeatures, SparseRowsKeepOnlyValuesAboveTheFloor) {
  struct Case {
    const char *name;
    std::vector<double> values;
    bool flags;
    std::vector<int> index;      // index row after the call, count to terminator
    std::vector<double> stored;  // value slots 1 .. count
  } cases[] = {
      // Appended feature c is feature number 6 + 1 + c.
      {"scores", {-0.4, 1e-6, 0.75}, false, {4, 2, 5, 7, 9, -1}, {2.385, -0.5, -0.4, 0.75}},
      {"presence flags", {-0.4, 0.0, 0.75}, true, {4, 2, 5, 7, 9, -1}, {2.385, -0.5, 1.0, 1.0}},
      {"nothing above the floor", {1e-7, -1e-6, 0.0}, false, {2, 2, 5, -1}, {2.385, -0.5}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    double *q;
    int *q_index;
    AllocateExtendedInstance(kValues, kIndex, 6, 3, &q, &q_index, "Test", "q", "q_index");
    // The floor applies to the magnitude and excludes 1e-6 itself: -0.4 is kept, as 1.0 when flags
    // are asked for.
    SetAppendedFeatures(q, q_index, 6, 2, c.values.data(), 3, c.flags);
    EXPECT_EQ(IndexOf(q_index), c.index);
    EXPECT_EQ(std::vector<double>(q + 1, q + 1 + q_index[0]), c.stored);
    free(q);
    free(q_index);
  }
}

TEST(AppendedFeatures, RewritingReplacesThePreviousEntries) {
  // Two pairs asked in turn: the second pair's scores are both at most 1e-6 in
  // magnitude, so the row holds no appended entry afterwards.
  double *q;
  int *q_index;
  AllocateExtendedInstance(kValues, kIndex, 6, 2, &q, &q_index, "Test", "q", "q_index");
  const double first[2] = {0.5, -0.25};
  const double second[2] = {1e-6, 0.0};
  SetAppendedFeatures(q, q_index, 6, 2, first, 2, false);
  EXPECT_EQ(IndexOf(q_index), (std::vector<int>{4, 2, 5, 7, 8, -1}));
  // Passing the original count 2, not the current 4, makes writing restart behind the original
  // entries.
  SetAppendedFeatures(q, q_index, 6, 2, second, 2, false);
  EXPECT_EQ(IndexOf(q_index), (std::vector<int>{2, 2, 5, -1}));
  free(q);
  free(q_index);
}

TEST(AppendedFeatures, RowCopiesAreDeepAndReleased) {
  double r0[3] = {0.0, 2.385, -0.5};
  double r1[2] = {0.0, 7.0};
  int i0[4] = {2, 2, 5, -1};
  int i1[3] = {1, 1, -1};
  double *data[2] = {r0, r1};
  int *index[2] = {i0, i1};
  double **copy;
  int **copy_index;
  AllocateExtendedRows(data, index, 2, 6, 1, &copy, &copy_index, "Test");
  ASSERT_NE(copy_index, nullptr);
  EXPECT_NE(copy[0], r0);
  EXPECT_EQ(IndexOf(copy_index[0]), IndexOf(i0));
  EXPECT_EQ(IndexOf(copy_index[1]), IndexOf(i1));
  EXPECT_EQ(copy[1][1], 7.0);
  const double flag[1] = {1.0};
  // The copy needs its reserved slot here, since r1 and i1 have no room for another entry.
  SetAppendedFeatures(copy[1], copy_index[1], 6, 1, flag, 1, true);
  EXPECT_EQ(IndexOf(copy_index[1]), (std::vector<int>{2, 1, 7, -1}));
  EXPECT_EQ(IndexOf(i1), (std::vector<int>{1, 1, -1}));  // the source is untouched
  FreeExtendedRows(&copy, &copy_index, 2);
  EXPECT_EQ(copy, nullptr);
  EXPECT_EQ(copy_index, nullptr);
}
