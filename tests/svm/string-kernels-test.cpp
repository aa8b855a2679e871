// String kernels on tiny sequences against hand-computed values.
#include "svm/string-kernels.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <vector>

#include "core/error.h"
#include "support/test-support.h"
#include "svm-fixtures.h"
#include "svm/kernel.h"

namespace {

using Seq = std::vector<double>;

TEST(PositionKernels, WeightedDegree) {
  struct Case {
    const char *name;
    Seq x, y;
    int d;
    double expected;
  };
  const Case cases[] = {
      // m_1 = 2, m_2 = 1: (2*2 + 1*1) / (2*3 + 1*2).
      {"one differing position", {1, 2, 3}, {1, 2, 4}, 2, 0.625},
      // Only k = 1 matches once: 6 / (6*2 + 5*1); windows 3 to 6 add nothing.
      {"degree above the length", {1, 2}, {1, 3}, 6, 6.0 / 17},
      {"different lengths compare the shorter", {1, 2, 3, 4}, {1, 2}, 3, 1.0},
      {"both empty", {}, {}, 3, 1.0},
      {"nothing in common", {1, 1}, {2, 2}, 2, 0.0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto x = SequenceRow(c.x);
    const auto y = SequenceRow(c.y);
    EXPECT_NEAR(WeightedDegreeKernel(x.data(), y.data(), c.d), c.expected, 1e-15);
  }
}

TEST(PositionKernels, ShiftsReduceToWeightedDegreeWithoutShifts) {
  const auto x = SequenceRow({1, 2, 3, 1, 2});
  const auto y = SequenceRow({1, 2, 4, 1, 3});
  EXPECT_NEAR(WeightedDegreeKernelWithShifts(x.data(), y.data(), 3, 0.0),
              WeightedDegreeKernel(x.data(), y.data(), 3), 1e-15);
  EXPECT_EQ(WeightedDegreeKernelWithShifts(x.data(), x.data(), 3, 0.5), 1.0);
  EXPECT_EQ(S(0, 0.75), 0);
  EXPECT_EQ(S(-3, 0.75), 2);
  // (1,2,3) against (9,1,2), d = 1, sigma 1: unshifted nothing matches, so WDSf
  // collects only shifted terms. S(0) = 0, so position 0 is never shifted; s = 1,
  // t = 1 (B: x[1] = 2 vs y[2] = 2) adds 1 / (2 * 2); s = 2 has no room to shift.
  const auto a = SequenceRow({1, 2, 3});
  const auto b = SequenceRow({9, 1, 2});
  EXPECT_NEAR(WDSf(a.data(), b.data(), 1, 3, 1.0), 0.25, 1e-15);
  EXPECT_EQ(WDSf(a.data(), b.data(), 0, 3, 1.0), 0.0);
}

TEST(PositionKernels, LocalityImproved) {
  const auto x = SequenceRow({1, 2, 3, 4, 5});
  // Positions 2 and 3 with weights 1 and 2, each window holding 2 matches.
  EXPECT_NEAR(LocalityImprovedKernel(x.data(), x.data(), 2, 1.0), 4.0 / 3, 1e-15);
  EXPECT_NEAR(LocalityImprovedKernel(x.data(), x.data(), 3, 1.0), 3 * pow(2.0 / 3, 3), 1e-15);
  const auto short_row = SequenceRow({1, 2, 3});
  EXPECT_EQ(LocalityImprovedKernel(short_row.data(), short_row.data(), 2, 1.0), 0.0);
  // A y shorter than x reads no node beyond its own end.
  const auto y = SequenceRow({1, 2});
  EXPECT_NEAR(LocalityImprovedKernel(x.data(), y.data(), 1, 1.0), 1.0 / 3 + 0.0, 1e-15);
}

TEST(PositionKernels, Hybrid) {
  // Sequence part (1, 2) in both rows, real parts (1:2.0) and (1:3.0).
  std::vector<svm_node> x = {{1, 1, nullptr}, {2, 2, nullptr}, {1, 2.0, nullptr}, {-1, 0, nullptr}};
  std::vector<svm_node> y = {{1, 1, nullptr}, {2, 2, nullptr}, {1, 3.0, nullptr}, {-1, 0, nullptr}};
  EXPECT_EQ(HybridKernel(x.data(), y.data(), 1, 2, 0.5, 3), 7.0);
  EXPECT_EQ(HybridKernel(x.data(), y.data(), 0, 2, 0.5, 3), 6.0);
  EXPECT_NEAR(HybridKernel(x.data(), y.data(), 2, 2, 0.5, 3), exp(-0.5), 1e-15);
  // hktype outside the table and a split past the row's end stay inside the rows.
  EXPECT_EQ(HybridKernel(x.data(), y.data(), 3, 2, 0.5, 3), 0.0);
  EXPECT_EQ(HybridKernel(x.data(), y.data(), 0, 10, 0.5, 3), 0.0);
}

// A row with its own empty cache.
struct CachedRow {
  explicit CachedRow(const Seq &symbols) : row(SequenceRow(symbols)) { row[0].spectrum = &cache; }
  ~CachedRow() { FreeSpectrumCache(&cache); }
  SpectrumCache cache{-1, nullptr, -1.0, nullptr};
  std::vector<svm_node> row;
};

TEST(KmerKernels, SpectrumListAndValue) {
  CachedRow x({1, 2, 1, 2});
  CachedRow y({2, 1, 2, 3});
  EXPECT_EQ(SpectrumKernel(x.row.data(), x.row.data(), 2, 4, 0, 1.0), 1.0);
  EXPECT_EQ(x.cache.n, -1);  // the same row does not fill its cache
  // x: codes 1 + 2*4 = 9 (twice) and 2 + 1*4 = 6; y: 6, 9 and 2 + 3*4 = 14.
  EXPECT_NEAR(SpectrumKernel(x.row.data(), y.row.data(), 2, 4, 0, 1.0), 3 / sqrt(15.0), 1e-15);
  ASSERT_EQ(x.cache.n, 2);
  EXPECT_EQ(x.cache.list[0], 6);
  EXPECT_EQ(x.cache.list[1], 9);
  EXPECT_EQ(x.cache.count[0], 1);
  EXPECT_EQ(x.cache.count[1], 2);
  EXPECT_EQ(x.cache.norm, sqrt(5.0));
  CachedRow z({0, 0, 3, 3});
  EXPECT_EQ(SpectrumKernel(x.row.data(), z.row.data(), 2, 4, 0, 1.0), 0.0);
  // A row shorter than k has no k-mers and shares none: 0 rather than 0 / 0.
  CachedRow short_row({1});
  EXPECT_EQ(SpectrumKernel(x.row.data(), short_row.row.data(), 2, 4, 0, 1.0), 0.0);
  EXPECT_EQ(short_row.cache.n, 0);
  EXPECT_EQ(short_row.cache.norm, 0.0);
  EXPECT_EQ(SpectrumKernel(x.row.data(), short_row.row.data(), 2, 4, 1, 1.0), 0.0);
}

TEST(KmerKernels, SpectrumVariants) {
  // Symbol frequencies over the distinct k-mer counts: x (1,2,1,2) has 2 distinct
  // codes, f_x = (0, 2/2, 2/2, 0); y (2,1,2,3) has 3, f_y = (0, 1/3, 2/3, 1/3).
  const double s = 3 / sqrt(15.0);
  const double xy = 1.0 / 3 + 2.0 / 3, xx = 2, yy = 6.0 / 9;
  const double cosine = xy / sqrt(xx * yy);
  const double gaussian = exp(-0.5 * (xx + yy - 2 * xy));
  const double expected[] = {s, s * cosine, s + cosine, s * gaussian, s + gaussian};
  for (int variant = 0; variant <= 4; variant++) {
    SCOPED_TRACE(variant);
    CachedRow x({1, 2, 1, 2});
    CachedRow y({2, 1, 2, 3});
    EXPECT_NEAR(SpectrumKernel(x.row.data(), y.row.data(), 2, 4, variant, 0.5), expected[variant],
                1e-12);
  }
}

TEST(KmerKernels, MismatchAndWildcardReduceToSpectrum) {
  const double spectrum = 3 / sqrt(15.0);
  {
    CachedRow x({1, 2, 1, 2});
    CachedRow y({2, 1, 2, 3});
    EXPECT_NEAR(MismatchKernel(x.row.data(), y.row.data(), 2, 4, 0), spectrum, 1e-15);
  }
  {
    CachedRow x({1, 2, 1, 2});
    CachedRow y({2, 1, 2, 3});
    EXPECT_NEAR(WildcardKernel(x.row.data(), y.row.data(), 2, 4, 0, 1.0), spectrum, 1e-15);
  }
  {
    // m >= k: every pair of distinct codes are neighbours; x's counts become
    // 1 + 2 = 3 and 2 + 1 = 3, y's 1 + 2 = 3 each: (3*3 + 3*3) / (sqrt 18 sqrt 27).
    CachedRow x({1, 2, 1, 2});
    CachedRow y({2, 1, 2, 3});
    EXPECT_NEAR(MismatchKernel(x.row.data(), y.row.data(), 2, 4, 2), 18 / sqrt(18.0 * 27), 1e-12);
  }
  EXPECT_TRUE(InNeighborhood(4, 1, 9, 13));   // (1,2) and (1,3)
  EXPECT_FALSE(InNeighborhood(4, 1, 9, 14));  // (1,2) and (2,3)
  EXPECT_FALSE(InNeighborhood(4, -1, 9, 9));
}

TEST(KmerKernels, WildcardPatterns) {
  // k = 2, A = 3 (base 4), w = 1: the k-mer (1, 2) has code 1 + 2*4 = 9 and yields
  // (3, 2) = 3 + 8 = 11 and (1, 3) = 1 + 12 = 13, each with lambda times its count.
  double *list, *count;
  ALLOCATE(list, 1);
  ALLOCATE(count, 1);
  list[0] = 9;
  count[0] = 2;
  int n = 1;
  const double powers[] = {1, 4};
  AddWildCardPatterns(&list, &count, &n, 2, 3, 1, 0.5, powers);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(list[0], 9);
  EXPECT_EQ(list[1], 11);
  EXPECT_EQ(list[2], 13);
  EXPECT_EQ(count[1], 1.0);
  EXPECT_EQ(count[2], 1.0);
  FREE(list);
  FREE(count);
  const int pattern[] = {3, 2};
  const int wildcard[] = {1, 0};
  EXPECT_TRUE(MatchWithWildcard(pattern, wildcard, 2, 4, 9));
  EXPECT_FALSE(MatchWithWildcard(pattern, wildcard, 2, 4, 13));
  double l2[4] = {1, 5, 9, 0};
  double c2[4] = {1, 1, 1, 0};
  int n2 = 3;
  InsertOrdered(l2, &n2, c2, 7, 2.5);
  EXPECT_EQ(n2, 4);
  EXPECT_EQ(l2[2], 7);
  EXPECT_EQ(c2[2], 2.5);
  EXPECT_EQ(l2[3], 9);
}

TEST(KmerKernels, KernelTypeEightTakesTheAlphabetFromGamma) {
  CachedRow x({1, 2, 1, 2});
  CachedRow y({2, 1, 2, 3});
  svm_parameter p = DefaultParameter(C_SVC, SPECTRUM);
  p.degree = 2;
  p.gamma = 4.9;
  p.offset = 0;
  EXPECT_NEAR(Kernel::k_function(x.row.data(), y.row.data(), p), 3 / sqrt(15.0), 1e-15);
  // The codes were built in base 4: 1 + 2*4 = 9.
  EXPECT_EQ(x.cache.list[1], 9);
}

TEST(SmithWaterman, Values) {
  struct Case {
    const char *name;
    Seq x, y;
    int use_minimum;
    double expected;
  };
  const Case cases[] = {
      // H[3][3] = 1 - 0.33 + 1 = 1.67 over the shorter length 3.
      {"one mismatch", {1, 2, 3}, {1, 4, 3}, 1, 1.67 / 3},
      {"same sequence", {4, 1, 2}, {4, 1, 2}, 0, 1.0},
      {"nothing matches", {1, 1}, {2, 2, 2}, 1, 0.0},
      // The 4 symbols inside 16: 4 / (sqrt 4 sqrt 16).
      {"contained sequence",
       {1, 2, 3, 4},
       {5, 5, 5, 5, 5, 5, 1, 2, 3, 4, 5, 5, 5, 5, 5, 5},
       0,
       0.5},
      {"empty row", {}, {1, 2}, 1, 0.0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto x = SequenceRow(c.x);
    const auto y = SequenceRow(c.y);
    EXPECT_NEAR(SmithWatermanKernel(x.data(), y.data(), c.use_minimum, 0.33, 1.33), c.expected,
                1e-6);
  }
  const auto x = SequenceRow({1, 2});
  EXPECT_EQ(SmithWatermanKernel(x.data(), x.data(), 1, 0.33, 1.33), 1.0);
  const double a[] = {0.5, 2.385, -1};
  EXPECT_EQ(FindArrayMax(a, 3), 2.385);
  EXPECT_EQ(FindArrayMax(a, 1), 0.5);
}

TEST(KmerKernels, AllocationFailureNamesTheList) {
  CachedRow x({1, 2, 1, 2});
  CachedRow y({2, 1, 2, 3});
  ChildResult r = RunInChild([&] {
    // The powers table succeeds; the first row's list does not.
    SetAllocationFailureCountdown(1);
    SpectrumKernel(x.row.data(), y.row.data(), 2, 4, 0, 1.0);
  });
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.output, "Memory error: SpectrumKernel: x[0].spectrum->list\n");
}

// Predictions of a string-kernel model shared by several threads, whose stored rows'
// caches are filled on first use.
std::vector<double> PredictShared(int kernel_type, int threads) {
  omp_set_num_threads(threads);
  Problem problem;
  const Seq sequences[] = {{0, 1, 2, 1, 0, 1}, {0, 1, 2, 2, 0, 1}, {1, 1, 2, 1, 0, 0},
                           {2, 2, 0, 0, 1, 2}, {2, 0, 0, 1, 1, 2}, {2, 2, 0, 1, 2, 2}};
  for (int i = 0; i < 6; i++) problem.Add(SequenceRow(sequences[i]), i < 3 ? 1 : 2);
  svm_parameter p = DefaultParameter(C_SVC, kernel_type);
  p.degree = 2;
  p.gamma = 3;
  p.coef0 = 0.5;
  p.offset = 1;
  svm_model *model = svm_train(problem.Get(true), &p);
  TempDir dir;
  const std::string path = dir.path() + "/shared.model";
  EXPECT_EQ(svm_save_model(path.c_str(), model), 0);
  svm_free_and_destroy_model(&model);
  svm_model *loaded = svm_load_model(path.c_str());
  std::vector<double> out(24);
#pragma omp parallel for schedule(dynamic, 1)
  for (int i = 0; i < 24; i++) {
    std::vector<svm_node> row = SequenceRow(sequences[i % 6]);
    SpectrumCache cache{-1, nullptr, -1.0, nullptr};
    row[0].spectrum = &cache;
    double dec;
    svm_predict_values(loaded, row.data(), &dec);
    out[i] = dec;
    FreeSpectrumCache(&cache);
  }
  svm_free_and_destroy_model(&loaded);
  return out;
}

TEST(KmerKernels, SharedModelGivesTheSameValuesWithOneAndTwoThreads) {
  for (int kernel : {SPECTRUM, MISMATCH, WILDCARD, WD, SMITHWATERMAN}) {
    SCOPED_TRACE(kernel);
    EXPECT_EQ(PredictShared(kernel, 1), PredictShared(kernel, 2));
  }
  omp_set_num_threads(1);
}

}  // namespace
