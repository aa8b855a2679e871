#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include <omp.h>

#include "core/matrix.h"
#include "core/names.h"
#include "core/parameters.h"
#include "data/metrics-class.h"
#include "single/learner.h"
#include "support/parameters-fixture.h"
#include "support/test-support.h"

namespace {

// A C x C confusion matrix from rows of counts.
struct Confusion {
  int **m = nullptr;
  int classes;
  explicit Confusion(std::initializer_list<std::initializer_list<int>> rows)
      : classes(static_cast<int>(rows.size())) {
    AllocateIntegerMatrix(&m, classes, classes);
    int r = 0;
    for (const auto &row : rows) {
      int c = 0;
      for (int v : row) m[r][c++] = v;
      r++;
    }
  }
  ~Confusion() { FreeIntegerMatrix(&m, classes); }
};

// Everything a printer writes into a temporary stream.
template <typename Print>
std::string Captured(Print print) {
  FILE *f = tmpfile();
  print(f);
  std::string text;
  rewind(f);
  for (int ch; (ch = fgetc(f)) != EOF;) text.push_back(static_cast<char>(ch));
  fclose(f);
  return text;
}

}  // namespace

// The matrix [[3,1,0],[1,2,1],[0,0,2]] of n = 10 instances, worked by hand:
// rows 4 4 2, columns 4 3 3; TP 3 2 2, FP 1 1 1, FN 1 2 0, TN 5 5 7.
//   accuracy 7/10; micro precision = recall = F1 = 7/10;
//   macro precision (3/4 + 2/3 + 2/3)/3 = 0.694444, macro recall (3/4 + 1/2 + 1)/3 = 0.75;
//   F1 per class 3/4, 4/7, 4/5, mean 0.707143; recall G-mean 0.375^(1/3) = 0.721125;
//   Accuracy_M (8 + 7 + 9)/30 = 0.8; kappa (70 - 34)/(100 - 34) = 0.545455 with
//   sum row x column = 16 + 12 + 6 = 34;
//   MCC: numerator n trace - 34 = 36, s1 = 4x6 + 3x7 + 3x7 = 66, s2 = 4x6 + 4x6 + 2x8
//   = 64, 36 / (sqrt 66 x 8) = 0.553912;
//   CEN: weights 8/20, 7/20, 5/20; class entropies (log base 4) 0.375, 3/7 log4 7 =
//   0.601576 and 0.2 log4 5 = 0.232193; 0.15 + 0.210552 + 0.058048 = 0.418600.
// Cells are n = 10 wide 2, so the rules have (2 + 3) x 3 + 8 = 23 dashes.
TEST(PrintMulticlassMeasures, BlockMatchesHandComputedMatrix) {
  Confusion M({{3, 1, 0}, {1, 2, 1}, {0, 0, 2}});
  GlobalParameters options{};
  PerformanceMeasures m{};
  const std::string text = Captured(
      [&](FILE *f) { PrintMulticlassMeasures(&options, M.m, 3, 10, f, "kNN", &m); });
  const std::string rule = "-----------------------\n";
  EXPECT_EQ(text,
            "Accuracy = 1-score_\xce\xbc = Precision_\xce\xbc = Recall_\xce\xbc\n"
            "Recall_M = Balanced_accuracy\n"
            "Accuracy_M = One-vs-rest Accuracy Averaged Across Classes\n"
            "Error_rate = 1 - Accuracy\n"
            "@kNN Accuracy: 0.700000\n"
            "@kNN Accuracy_M: 0.800000\n"
            "@kNN Error rate (-): 0.300000\n"
            "@kNN Precision_\xce\xbc: 0.700000\n"
            "@kNN Recall_\xce\xbc: 0.700000\n"
            "@kNN F1-score_\xce\xbc: 0.700000\n"
            "@kNN Precision_M: 0.694444\n"
            "@kNN Recall_M: 0.750000\n"
            "@kNN Recall_M G-mean: 0.721125\n"
            "@kNN F1-score_M: 0.707143\n"
            "@kNN Kappa: 0.545455\n"
            "@kNN MCC: 0.553912\n"
            "@kNN CEN (-): 0.418600\n"
            "kNN contingency table\n" +
                rule +
                "       | Predicted\n"
                "Actual |    1    2    3\n" +
                rule +
                "  1    |    3    1    0\n"
                "  2    |    1    2    1\n"
                "  3    |    0    0    2\n" +
                rule);
  EXPECT_DOUBLE_EQ(m.one_vs_rest_accuracy, 24.0 / 30.0);
  // The old macro F1 is the harmonic mean of macro precision and recall.
  options.use_old_f1_macro_metric = true;
  PrintMulticlassMeasures(&options, M.m, 3, 10, nullptr, "kNN", &m);
  EXPECT_NEAR(m.f1_macro, 2 * (25.0 / 36) * 0.75 / (25.0 / 36 + 0.75), 1e-12);
}

TEST(PrintMulticlassMeasures, EdgeMatrices) {
  GlobalParameters options{};
  struct Case {
    const char *name;
    Confusion M;
    int n;
    double kappa, mcc, cen;
  };
  Case cases[] = {
      {"perfect", Confusion({{5, 0}, {0, 5}}), 10, 1.0, 1.0, 0.0},
      // All predicted class 0: zero column cross sum, so the MCC is -1.
      // CEN: class 0 has weight 15/20 and entropy (1/3) log2 3; class 1 none.
      {"one predicted class", Confusion({{5, 0}, {5, 0}}), 10, 0.0, -1.0, 0.25 * log2(3.0)},
      // Every instance on the diagonal: kappa 1 whatever the class counts.
      {"diagonal, unequal classes", Confusion({{9, 0, 0}, {0, 1, 0}, {0, 0, 0}}), 10, 1.0, 1.0, 0.0},
      // One class: no logarithm base, no entropy term.
      {"one class", Confusion({{4}}), 4, 1.0, -1.0, 0.0},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    PerformanceMeasures m{};
    PrintMulticlassMeasures(&options, c.M.m, c.M.classes, c.n, nullptr, nullptr, &m);
    EXPECT_NEAR(m.kappa, c.kappa, 1e-12);
    EXPECT_NEAR(m.mcc, c.mcc, 1e-12);
    EXPECT_NEAR(m.cen, c.cen, 1e-12);
  }
  // The empty class 2 of the diagonal case is left out of the recall G-mean
  // ((1 x 1)^(1/3) = 1) while its F1 of 0 still enters the macro mean (2/3).
  PerformanceMeasures m{};
  PrintMulticlassMeasures(&options, cases[2].M.m, 3, 10, nullptr, nullptr, &m);
  EXPECT_DOUBLE_EQ(m.recall_macro_gmean, 1.0);
  EXPECT_NEAR(m.f1_macro, 2.0 / 3.0, 1e-12);
}

TEST(ContingencyTable, CellWidthFollowsTheDigitsOfN) {
  GlobalParameters options{};
  struct Case {
    int n;
    size_t dashes;
  };
  // n = 7: width 1, rule (1 + 3) x 3 + 8 = 20; n = 10: width 2, rule 23;
  // n = 1000: width 4, rule 29.
  const Case cases[] = {{7, 20}, {10, 23}, {1000, 29}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.n);
    Confusion M({{1, 0, 0}, {0, 1, 0}, {0, 0, c.n - 2}});
    PerformanceMeasures m{};
    const std::string text =
        Captured([&](FILE *f) { PrintMulticlassMeasures(&options, M.m, 3, c.n, f, "x", &m); });
    EXPECT_NE(text.find("\n" + std::string(c.dashes, '-') + "\n"), std::string::npos);
    EXPECT_EQ(text.find(std::string(c.dashes + 1, '-')), std::string::npos);
  }
}

// [[4, 1], [2, 3]] with positive class 0: TP 4, TN 3, FP 2, FN 1; P 5, N 5, PP 6,
// PN 4. Specificity 3/5, sensitivity 4/5, precision 4/6, NPV 3/4, FP-rate 2/5,
// FN-rate 1/5, F 2(0.8)(2/3)/(0.8 + 2/3) = 0.727273, G-mean sqrt 0.48 = 0.692820,
// MCC (12 - 2)/sqrt 600 = 0.408248, ACP (0.8 + 2/3 + 0.6 + 0.75)/4 = 0.704167,
// AC 0.408333, informedness 0.4, markedness 2/3 + 3/4 - 1 = 0.416667.
TEST(PrintTwoClassMeasures, BlockMatchesHandComputedCells) {
  PerformanceMeasures m{};
  const std::string text =
      Captured([&](FILE *f) { PrintTwoClassMeasures(f, "C4.5", &m, 4, 3, 2, 1); });
  EXPECT_EQ(text,
            "@C4.5 TP: 4\n"
            "@C4.5 FN: 1\n"
            "@C4.5 TN: 3\n"
            "@C4.5 FP: 2\n"
            "@C4.5 Specificity: 0.600000\n"
            "@C4.5 TN-rate: 0.600000\n"
            "@C4.5 Sensitivity: 0.800000\n"
            "@C4.5 Recall: 0.800000\n"
            "@C4.5 TP-rate: 0.800000\n"
            "@C4.5 POC: 0.800000\n"
            "@C4.5 G-mean: 0.692820\n"
            "@C4.5 F-measure: 0.727273\n"
            "@C4.5 F1-score: 0.727273\n"
            "@C4.5 Precision: 0.666667\n"
            "@C4.5 PPV: 0.666667\n"
            "@C4.5 NPV: 0.750000\n"
            "@C4.5 FP-rate (-): 0.400000\n"
            "@C4.5 Fall-out: 0.400000\n"
            "@C4.5 FN-rate (-): 0.200000\n"
            "@C4.5 FDR: 0.333333\n"
            "@C4.5 BAC: 0.700000\n"
            "@C4.5 CCR: 0.700000\n"
            "@C4.5 MCC: 0.408248\n"
            "@C4.5 CC: 0.408248\n"
            "@C4.5 Informedness: 0.400000\n"
            "@C4.5 Markedness: 0.416667\n"
            "@C4.5 ACP: 0.704167\n"
            "@C4.5 AC: 0.408333\n");
}

TEST(PrintTwoClassMeasures, DegenerateCellsAndTheSharedMcc) {
  // [[5, 0], [5, 0]] with positive class 1: TP 0, TN 5, FP 0, FN 5; PP = 0.
  Confusion M({{5, 0}, {5, 0}});
  GlobalParameters options{};
  PerformanceMeasures m{};
  PrintMulticlassMeasures(&options, M.m, 2, 10, nullptr, nullptr, &m);
  EXPECT_EQ(m.mcc, -1.0);
  PrintTwoClassMeasures(nullptr, nullptr, &m, M.m[1][1], M.m[0][0], M.m[0][1], M.m[1][0]);
  EXPECT_EQ(m.sensitivity, 0.0);
  EXPECT_EQ(m.precision, 0.0);
  EXPECT_EQ(m.f_measure, 0.0);
  EXPECT_EQ(m.mcc, 0.0);  // the two-class value, written last, stays
  EXPECT_EQ(m.acp, 0.0);
  EXPECT_EQ(m.ac, -1.0);
  // The perfect matrix: both MCCs, ACP and AC are 1.
  PrintTwoClassMeasures(nullptr, nullptr, &m, 5, 5, 0, 0);
  EXPECT_EQ(m.mcc, 1.0);
  EXPECT_EQ(m.acp, 1.0);
  EXPECT_EQ(m.ac, 1.0);
}

TEST(KappaMetric, AgreementOfTwoLabellings) {
  // Labellings 0 0 1 1 and 0 1 1 1: matrix [[1, 1], [0, 2]], trace 3, row x
  // column sums 2x1 + 2x3 = 8, kappa (4 x 3 - 8)/(16 - 8) = 0.5.
  const int first[4] = {0, 0, 1, 1}, second[4] = {0, 1, 1, 1};
  EXPECT_DOUBLE_EQ(KappaMetric(first, second, 2, 4), 0.5);
  EXPECT_DOUBLE_EQ(KappaMetric(first, first, 2, 4), 1.0);
  const int same[3] = {1, 1, 1};
  EXPECT_DOUBLE_EQ(KappaMetric(same, same, 2, 3), 1.0);  // no room for chance
  EXPECT_DOUBLE_EQ(logbase(2.0, 8.0), 3.0);
}

namespace {

// The two blocks that PrintClassifierPerformanceMetrics writes for 1-NN trained
// on two separated groups, with the given number of threads.
std::string ClassifierBlock(int threads) {
  omp_set_num_threads(threads);
  double values[6][2] = {{0, 0}, {0.5, 0.2}, {0.1, 0.4}, {10, 10}, {10.3, 9.7}, {9.6, 10.2}};
  double *rows[6];
  for (int i = 0; i < 6; i++) rows[i] = values[i];
  const int labels[6] = {0, 0, 0, 1, 1, 1};
  GlobalParameters options = MakeParameters();
  LearnerModel model{};
  void *ensemble = nullptr;
  ClassifierTraining(&options, LEARNER_1_NN, rows, 6, labels, 2, 2, nullptr, nullptr, nullptr,
                     false, &model, &ensemble, nullptr);
  const std::string text = Captured([&](FILE *f) {
    options.output_file = f;
    PrintClassifierPerformanceMetrics(&options, 6, 2, rows, 2, nullptr, nullptr, nullptr, labels,
                                      LEARNER_1_NN, &model, &ensemble, 1);
  });
  ClassifierFree(&options, &model, LEARNER_1_NN, 2, 2, &ensemble);
  return text;
}

}  // namespace

TEST(PrintClassifierPerformanceMetrics, BothBlocksUnderTheLearnersName) {
  const int threads = omp_get_max_threads();
  const std::string one = ClassifierBlock(1);
  // Every instance's nearest neighbour is in its own group: accuracy 1, and for the
  // positive class 1 three true positives and three true negatives.
  EXPECT_NE(one.find("@1-NN Accuracy: 1.000000\n"), std::string::npos);
  EXPECT_NE(one.find("1-NN contingency table\n"), std::string::npos);
  EXPECT_NE(one.find("@1-NN TP: 3\n@1-NN FN: 0\n@1-NN TN: 3\n@1-NN FP: 0\n"), std::string::npos);
  EXPECT_NE(one.find("@1-NN AC: 1.000000\n"), std::string::npos);
  EXPECT_EQ(ClassifierBlock(2), one);  // the parallel loop gives the same block
  omp_set_num_threads(threads);
}
