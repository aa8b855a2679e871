/*
 * Pins down small numeric helpers on vectors and matrices with inputs short enough to check by
 * hand: positions of extremes, sums, normalisation, clamping, sorting, transfer functions,
 * duplicate removal and printing. Several tests walk a table of named cases, and the name is put
 * into the failure trace so that a broken row can be told from its neighbours. Helpers that accept
 * either doubles or integers get two pointers, and the test passes nullptr for the kind not in
 * use. In-place helpers work on local arrays or on matrices allocated and freed within the test,
 * so the tests share nothing but constants and the stream-capturing function.
 */
#include "core/vector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "core/matrix.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Everything written to a temporary stream, as text.
template <typename Print>
std::string Printed(Print print) {
  // The printers write to a FILE, so their text goes through an unnamed temporary file that
  // disappears when closed.
  FILE *f = tmpfile();
  print(f);
  // Without going back to the start, the read would begin after the printed text and find nothing.
  rewind(f);
  std::string text;
  // The character is held as an int so that EOF stays distinct from every byte value; it is
  // narrowed only once it is known to be a real character.
  for (int c = fgetc(f); c != EOF; c = fgetc(f)) text.push_back(static_cast<char>(c));
  fclose(f);
  return text;
}

}  // namespace

TEST(VectorUtilities, IndexesOfExtremesKeepTheFirstPosition) {
  struct Case {
    const char *name;
    // Shorter cases leave trailing zeros here, so n has to bound the search: for 7 3 5 the unused
    // fourth entry, 0, would otherwise be the minimum.
    double v[4];
    int n;
    int maximum;         // IndexOfMaximumOfScalarVector
    int second_maximum;  // IndexOfSecondMaximumOfScalarVector (n >= 2)
    int minimum;         // IndexOfMinimumOfVector
    int second_minimum;  // IndexOfSecondMinimumOfScalarVector
  };
  const Case cases[] = {
      // Repeated maximum 7: first at 1, the second maximum is its second occurrence.
      {"3 7 7 1", {3, 7, 7, 1}, 4, 1, 2, 3, 0},
      {"7 3 5", {7, 3, 5}, 3, 0, 2, 1, 2},
      {"2.5 1.0", {2.5, 1.0}, 2, 0, 1, 1, 0},
      // Equal runners-up 2.385: the first of them wins.
      {"9 2.385 2.385", {9, 2.385, 2.385}, 3, 0, 1, 1, 2},
      {"one entry", {4.2}, 1, 0, -1, 0, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IndexOfMaximumOfScalarVector(c.v, c.n), c.maximum);
    EXPECT_EQ(MaxVectorIndex(c.v, nullptr, c.n), c.maximum);
    EXPECT_EQ(IndexOfMaximumOfVector(c.v, nullptr, c.n), c.maximum);
    EXPECT_EQ(IndexOfMinimumOfVector(c.v, nullptr, c.n), c.minimum);
    // A single entry has no runner-up, so the -1 values in that row are fillers that are not
    // compared.
    if (c.n >= 2) {
      EXPECT_EQ(IndexOfSecondMaximumOfScalarVector(c.v, c.n), c.second_maximum);
      EXPECT_EQ(IndexOfSecondMinimumOfScalarVector(c.v, c.n), c.second_minimum);
    }
  }
  const int iv[] = {4, 2, 2};
  // The minimum 2 occurs at positions 1 and 2, and the first is expected, as for doubles.
  EXPECT_EQ(IndexOfMinimumOfVector(nullptr, iv, 3), 1);
  EXPECT_EQ(IndexOfMaximumOfIntegerVector(iv, 3), 0);
}

// Comparisons with NaN are false, so a running extreme that starts from 2.0 is not displaced by
// the NaN at position 1. A NaN in the first position is not covered here.
TEST(VectorUtilities, ExtremesIgnoreLaterNaN) {
  const double v[] = {2.0, kNaN, 5.0, -1.0};
  EXPECT_EQ(MaximumOfVector(v, 4), 5.0);
  EXPECT_EQ(MinimumOfVector(v, 4), -1.0);
  const int iv[] = {3, -8, 12};
  EXPECT_EQ(MaximumOfIntegerVector(iv, 3), 12);
  EXPECT_EQ(MinimumOfIntegerVector(iv, 3), -8);
}

TEST(VectorUtilities, SumsAndMeans) {
  const double v[] = {1.5, 2.385, -0.885};
  const int iv[] = {1, 2, 4};
  EXPECT_DOUBLE_EQ(SumVector(v, nullptr, 3), 3.0);
  EXPECT_DOUBLE_EQ(SumVector(nullptr, iv, 3), 7.0);
  // A count of zero or below gives the empty sum, 0.
  EXPECT_EQ(SumVector(v, nullptr, 0), 0.0);
  EXPECT_EQ(SumVector(v, nullptr, -2), 0.0);
  EXPECT_DOUBLE_EQ(AverageScalarVector(v, 3), 1.0);
  EXPECT_DOUBLE_EQ(AverageIntegerVector(iv, 3), 7.0 / 3.0);
  // The mean of no entries is NaN, and NaN is unequal even to itself, so isnan is needed in place
  // of an equality check.
  EXPECT_TRUE(std::isnan(AverageIntegerVector(iv, 0)));
  EXPECT_TRUE(std::isnan(AverageScalarVector(v, 0)));

  int **im;
  AllocateIntegerMatrix(&im, 2, 2);
  im[0][0] = 1, im[0][1] = 2, im[1][0] = 3, im[1][1] = 6;
  EXPECT_DOUBLE_EQ(SumMatrix(nullptr, im, 2, 2), 12.0);
  EXPECT_DOUBLE_EQ(AverageIntegerMatrix(im, 2, 2), 3.0);
  // Column 1 holds 2 and 6, so its maximum is 6; the total 1 + 2 + 3 + 6 = 12 over four entries
  // gives the mean 3 above.
  EXPECT_DOUBLE_EQ(MaximumOfMatrixColumn(nullptr, im, 2, 1), 6.0);
  EXPECT_EQ(EmptyColumn(im, 2, 0), 0);
  // With no rows there is no nonzero entry to find, so the column counts as empty.
  EXPECT_EQ(EmptyColumn(im, 0, 0), 1);
  FreeIntegerMatrix(&im, 2);
}

TEST(VectorUtilities, Tests) {
  const double finite[] = {1.0, -2.0};
  const double infinite[] = {1.0, kInf};
  const double nan[] = {kNaN, 1.0};
  // The two checks have opposite senses: CheckVector returns 1 when the values are finite,
  // VectorNaNorInf returns 1 when one of them is not.
  EXPECT_EQ(CheckVector(finite, 2), 1);
  EXPECT_EQ(CheckVector(infinite, 2), 0);
  EXPECT_EQ(VectorNaNorInf(infinite, 2), 1);
  EXPECT_EQ(VectorNaNorInf(nan, 2), 1);
  EXPECT_EQ(VectorNaNorInf(finite, 2), 0);
  const int zero[] = {0, 0, 0};
  const int some[] = {0, 1, 0};
  EXPECT_EQ(EmptyRow(zero, 3), 1);
  EXPECT_EQ(EmptyRow(some, 3), 0);
  EXPECT_EQ(EmptyRow(some, 0), 1);
  const int ascending[] = {1, 3, 5};
  const int repeated[] = {1, 3, 3};
  EXPECT_EQ(CheckSorted(ascending, 3), 1);
  // Sorted means strictly ascending here: the repeated 3 is enough to fail, while a single entry
  // passes.
  EXPECT_EQ(CheckSorted(repeated, 3), 0);
  EXPECT_EQ(CheckSorted(repeated, 1), 1);
}

TEST(VectorUtilities, NormalisationFloors) {
  struct Case {
    const char *name;
    double v[2];
    double expected[2];
  };
  const Case cases[] = {
      {"sum 0.00008 below the floor", {0.00004, 0.00004}, {0.00004, 0.00004}},
      {"1 3 by their sum 4", {1, 3}, {0.25, 0.75}},
      {"negative sum left alone", {-1, 0.5}, {-1, 0.5}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The cases are const and NormalizeVector writes into its argument, so it gets a copy.
    double v[2] = {c.v[0], c.v[1]};
    NormalizeVector(v, 2);
    EXPECT_DOUBLE_EQ(v[0], c.expected[0]);
    EXPECT_DOUBLE_EQ(v[1], c.expected[1]);
  }

  double w[] = {1.0, 3.0};
  EXPECT_DOUBLE_EQ(NormalizeVectorToN(w, 2), 2.0);  // mean 2
  EXPECT_DOUBLE_EQ(w[0], 0.5);
  EXPECT_DOUBLE_EQ(w[1], 1.5);
  double tiny[] = {0.00002, 0.00003};
  // The return value changes meaning below the floor: it is the sum 0.00005, not the mean
  // 0.000025, and the entries stay as they were.
  EXPECT_DOUBLE_EQ(NormalizeVectorToN(tiny, 2), 0.00005);  // the sum, unchanged
  EXPECT_DOUBLE_EQ(tiny[0], 0.00002);

  double **m;
  AllocateScalarMatrix(&m, 2, 2);
  // Column 0 sums to 4 and is normalised; column 1 sums to 0.00005 and is not.
  m[0][0] = 1, m[1][0] = 3, m[0][1] = 0.00002, m[1][1] = 0.00003;
  NormalizeColumns(m, 2, 2);
  EXPECT_DOUBLE_EQ(m[0][0], 0.25);
  EXPECT_DOUBLE_EQ(m[1][1], 0.00003);
  // Total exactly 1e-6 is not above the floor: unchanged.
  m[0][0] = 0.5e-6, m[1][0] = 0.5e-6, m[0][1] = 0.0, m[1][1] = 0.0;
  NormalizeMatrix(m, 2, 2);
  EXPECT_DOUBLE_EQ(m[0][0], 0.5e-6);
  m[0][0] = 1, m[1][0] = 1, m[0][1] = 1, m[1][1] = 1;
  // Unlike NormalizeColumns, this divides by the total of the whole matrix: four ones sum to 4, so
  // an entry becomes 0.25. By columns it would be 0.5.
  NormalizeMatrix(m, 2, 2);
  EXPECT_DOUBLE_EQ(m[1][1], 0.25);
  FreeScalarMatrix(&m, 2);
}

TEST(VectorUtilities, Clamping) {
  // The value to clamp is the middle argument, between the lower and the upper bound.
  EXPECT_EQ(AssignWithinBoundsScalar(0, -0.5, 1), 0.0);
  EXPECT_EQ(AssignWithinBoundsScalar(0, 1, 1), 1.0);
  EXPECT_EQ(AssignWithinBoundsScalar(0, 0.385, 1), 0.385);
  EXPECT_EQ(AssignWithinBoundsInteger(1, 7, 5), 5);
  EXPECT_EQ(AssignWithinBoundsInteger(1, 5, 5), 5);
  EXPECT_EQ(AssignWithinBoundsInteger(1, -3, 5), 1);
}

TEST(VectorUtilities, ComparatorsAndStableSorts) {
  IndexValue r[] = {{0, 0.2}, {1, 0.9}, {2, 0.5}};
  // The order is descending by value: 0.9, 0.5, 0.2 puts the indexes at 1, 2, 0.
  SortIndexValues(r, 3);
  EXPECT_EQ(r[0].index, 1);
  EXPECT_EQ(r[1].index, 2);
  EXPECT_EQ(r[2].index, 0);

  // Ties keep their input order, through the typed and the qsort-shaped sort alike.
  IndexValue ties[] = {{0, 0.5}, {1, 0.7}, {2, 0.5}, {3, 0.7}, {4, 0.5}};
  IndexValue copy[5];
  // The copy must be taken before the first sort, or the second would start from data already in
  // order and prove nothing about ties.
  for (int i = 0; i < 5; i++) copy[i] = ties[i];
  SortIndexValues(ties, 5);
  StableSort(copy, 5, sizeof(IndexValue), Compare);
  const int expected[] = {1, 3, 0, 2, 4};
  for (int i = 0; i < 5; i++) {
    EXPECT_EQ(ties[i].index, expected[i]);
    EXPECT_EQ(copy[i].index, expected[i]);
  }

  const double a = 1.0, b = 2.0, nan = kNaN;
  EXPECT_EQ(CompareDouble(&a, &b), -1);
  EXPECT_EQ(CompareDouble(&b, &a), 1);
  EXPECT_EQ(CompareDouble(&a, &a), 0);
  // NaN is neither below nor above a number, so the comparator reports a tie.
  EXPECT_EQ(CompareDouble(&a, &nan), 0);
  const int i1 = 4, i2 = 9;
  EXPECT_EQ(CompareInt(&i1, &i2), -1);
  const float f1 = 2.5f, f2 = 1.5f;
  EXPECT_EQ(CompareFloat(&f1, &f2), 1);
  const IndexValue low = {0, 0.1}, high = {1, 0.8}, nan_value = {2, kNaN};
  EXPECT_EQ(Compare(&low, &high), 1);  // the higher value sorts first
  EXPECT_EQ(Compare(&high, &low), -1);
  EXPECT_EQ(Compare(&high, &nan_value), 0);

  int labels[] = {5, 1, 3};
  SortInts(labels, 3);
  EXPECT_EQ(labels[0], 1);
  EXPECT_EQ(labels[2], 5);
  double d[] = {2.385, -1.0, 0.5};
  SortDoubles(d, 3);
  EXPECT_EQ(d[0], -1.0);
  EXPECT_EQ(d[2], 2.385);
}

TEST(VectorUtilities, TransferFunctions) {
  struct Case {
    const char *name;
    // 0 is Log, 1 HypTan, 2 Sin and 3 Linear; another number falls back to Sin.
    int type;
    double x, a, s, expected;
  };
  const Case cases[] = {
      {"Log above 45 is the amplitude", 0, 50, 2.5, 1.0, 2.5},
      {"Log below -45 is 0", 0, -50, 2.5, 1.0, 0.0},
      {"Log at 0 is half the amplitude", 0, 0, 2.5, 3.0, 1.25},
      {"HypTan below -45", 1, -50, 2.0, 1.0, -2.0},
      {"HypTan tests x, not s x", 1, 40, 1.0, 0.5, tanh(20.0)},
      {"Sin", 2, 0.5, 2.0, 3.0, 2.0 * sin(1.5)},
      {"Linear", 3, 2.385, 9.0, 9.0, 2.385},
      {"unknown type 7 is Sin", 7, 0.5, 2.0, 3.0, 2.0 * sin(1.5)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(TransferFunction(c.type, c.x, c.a, c.s), c.expected);
  }
  // With x = 0 the logistic is a / (1 + 1), so amplitude 2 gives 1 whatever the slope s.
  EXPECT_DOUBLE_EQ(Logistic(0.0, 2.0, 1.0), 1.0);
  EXPECT_DOUBLE_EQ(HyperbolicTangent(1.0, 2.0, 0.5), 2.0 * tanh(0.5));
  EXPECT_DOUBLE_EQ(Sine(0.25, 3.0, 2.0), 3.0 * sin(0.5));
}

TEST(VectorUtilities, CompactVector) {
  struct Case {
    const char *name;
    double v[4];
    int n;
    int expected_n;
    double expected[4];
  };
  const Case cases[] = {
      {"1 1 1 2", {1, 1, 1, 2}, 4, 2, {1, 2}},
      // Each removal compares with the kept 1: 1.0000008 - 1 is still within 1e-6.
      {"1 1.0000005 1.0000008 2", {1, 1.0000005, 1.0000008, 2}, 4, 2, {1, 2}},
      {"no duplicates", {1, 2, 3, 4}, 4, 4, {1, 2, 3, 4}},
      {"one entry", {7}, 1, 1, {7}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    double v[4];
    for (int i = 0; i < 4; i++) v[i] = c.v[i];
    int n = c.n;
    CompactVector(v, nullptr, &n);
    // ASSERT stops the test on a wrong length, so the loop below cannot read past the expected
    // entries.
    ASSERT_EQ(n, c.expected_n);
    for (int i = 0; i < n; i++) EXPECT_EQ(v[i], c.expected[i]);
  }
  int iv[] = {2, 2, 5, 5, 5, 9};
  int n = 6;
  // The length is passed by address and shrinks from 6 to 3 as 2 2 5 5 5 9 becomes 2 5 9; entries
  // beyond the new length are not checked.
  CompactVector(nullptr, iv, &n);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(iv[1], 5);
  EXPECT_EQ(iv[2], 9);
}

TEST(VectorUtilities, TextAndPrinting) {
  char text[] = "Hamming LOSS";
  EXPECT_STREQ(ToLower(text), "hamming loss");
  const double v[] = {0.5, 2.385};
  const int iv[] = {3, -1};
  // Doubles print with four decimals, and a space follows the last value too, before the newline.
  EXPECT_EQ(Printed([&](FILE *f) { PrintVector(v, nullptr, 2, f); }), "0.5000 2.3850 \n");
  EXPECT_EQ(Printed([&](FILE *f) { PrintVector(nullptr, iv, 2, f); }), "3 -1 \n");
  double **m;
  AllocateScalarMatrix(&m, 1, 2);
  m[0][0] = 1.5, m[0][1] = -2.25;
  // Width 2 + 2 + 1 = 5 with 2 decimals.
  EXPECT_EQ(Printed([&](FILE *f) { PrintMatrix(m, 1, 2, f, 2, 2); }), " 1.50 -2.25 \n");
  FreeScalarMatrix(&m, 1);
  int **im;
  AllocateIntegerMatrix(&im, 1, 2);
  im[0][0] = 4, im[0][1] = 12;
  // The title takes its own line; the numbers are then right-aligned to three characters with a
  // space after each, so 4 and 12 line up.
  EXPECT_EQ(Printed([&](FILE *f) { PrintIntegerMatrix(im, 1, 2, f, "Counts"); }),
            "Counts\n  4  12 \n");
  FreeIntegerMatrix(&im, 1);
}
