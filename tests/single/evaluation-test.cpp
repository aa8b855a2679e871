// Classifier evaluation: the class output file, confusion matrices, dataset
// margins, weighted error, k-fold evaluation, and the ROC and precision-recall
// areas of a trained k-NN checked against hand-computed curves.
#include "single/evaluation.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/matrix.h"
#include "core/names.h"
#include "core/parameters.h"
#include "data/metrics-class.h"
#include "single/learner.h"
#include "support/test-support.h"
#include "tests/single/single-fixtures.h"

namespace {

// Five clusters of five training instances at 0, 100, 200, 300 and 400 (offsets
// 0.1 .. 0.5), holding 5, 3, 2, 4 and 0 instances of class 0. A k-NN with k = 5
// sees exactly one cluster from each test point at the cluster's centre, so the
// two-class score (v0 - v1) / 5 of the test points is 1, 0.2, -0.2, 0.6, -1.
struct Clusters {
  Dataset train = OnLine({}, {});
  Dataset test = OnLine({0.0, 100.0, 200.0, 300.0, 400.0}, {0, 0, 0, 1, 1});
  Clusters() {
    const int zeros[] = {5, 3, 2, 4, 0};
    std::vector<double> xs;
    std::vector<int> labels;
    for (int c = 0; c < 5; c++)
      for (int i = 0; i < 5; i++) {
        xs.push_back(100.0 * c + 0.1 * (i + 1));
        labels.push_back(i < zeros[c] ? 0 : 1);
      }
    train = OnLine(xs, labels);
  }
};

// With positive class 0 the positive scores are {1, 0.2, -0.2} and the negative
// ones {0.6, -1}.
//   ROC: thresholds run from 1 down to -0.98 in steps of 0.02; the curve is
//   (0, 1/3) while G > 0.6, (0.5, 1/3) down to 0.2, (0.5, 2/3) down to -0.2 and
//   (0.5, 1) below; the area is 0.5 * 1/3 + 0.5 * 1 = 2/3.
//   PR: thresholds 1, 0.2, -0.2 and -0.201, TP 0, 1, 2, 3, FP 0, 1, 1, 1; the
//   points are (0, 1) (the top positive beats the top negative) and (2/3, 2/3);
//   the area is 2/3 * (1 + 2/3) / 2 = 5/9.
TEST(ClassifierAreasTest, TrainedKnnMatchesTheHandCurves) {
  Clusters fx;
  GlobalParameters o = TestOptions();
  o.k_nn_k = 5;
  for (int threads : {1, 3}) {
    SCOPED_TRACE(threads);
    omp_set_num_threads(threads);
    const double exact =
        ClassifierAUROC(&o, LEARNER_K_NN, fx.test.data(), 5, fx.test.labels.data(), fx.train.data(),
                        25, nullptr, nullptr, fx.train.labels.data(), 1, 0, false, nullptr, true,
                        nullptr, 2, nullptr, nullptr, nullptr, nullptr, nullptr, true);
    EXPECT_NEAR(exact, 2.0 / 3.0, 1e-12);
    const double iterated =
        ClassifierAUROC(&o, LEARNER_K_NN, fx.test.data(), 5, fx.test.labels.data(), fx.train.data(),
                        25, nullptr, nullptr, fx.train.labels.data(), 1, 0, false, nullptr, false,
                        nullptr, 2, nullptr, nullptr, nullptr, nullptr, nullptr, true);
    EXPECT_NEAR(iterated, 2.0 / 3.0, 1e-4);
    const double prc =
        ClassifierAUPRC(&o, LEARNER_K_NN, fx.test.data(), 5, fx.test.labels.data(), fx.train.data(),
                        25, fx.train.labels.data(), 1, 0, false, nullptr, nullptr, 2, nullptr,
                        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, true);
    EXPECT_NEAR(prc, 5.0 / 9.0, 1e-9);
  }
  omp_set_num_threads(omp_get_num_procs());
}

TEST(ClassifierAreasTest, ScoreListsAndBorrowedModel) {
  Clusters fx;
  GlobalParameters o = TestOptions();
  o.k_nn_k = 5;
  LearnerModel model{};
  void *ensemble = nullptr;
  ClassifierTraining(&o, LEARNER_K_NN, fx.train.data(), 25, fx.train.labels.data(), 1, 2, nullptr,
                     nullptr, nullptr, true, &model, &ensemble, nullptr);
  double pos[3], neg[2];
  GetPositiveAndNegativeInstancesOutputs(&o, LEARNER_K_NN, fx.train.data(), 25,
                                         fx.train.labels.data(), fx.test.data(), 5,
                                         fx.test.labels.data(), pos, neg, 0, 1, &model, 2, nullptr,
                                         nullptr, nullptr, nullptr, &ensemble, true);
  EXPECT_DOUBLE_EQ(pos[0], 1.0);
  EXPECT_DOUBLE_EQ(pos[1], 0.2);
  EXPECT_DOUBLE_EQ(pos[2], -0.2);
  EXPECT_DOUBLE_EQ(neg[0], 0.6);
  EXPECT_DOUBLE_EQ(neg[1], -1.0);
  // Positive class 1: the scores change sign and the lists swap roles.
  double pos1[2], neg1[3];
  GetPositiveAndNegativeInstancesOutputs(&o, LEARNER_K_NN, fx.train.data(), 25,
                                         fx.train.labels.data(), fx.test.data(), 5,
                                         fx.test.labels.data(), pos1, neg1, 1, 1, &model, 2,
                                         nullptr, nullptr, nullptr, nullptr, &ensemble, true);
  EXPECT_DOUBLE_EQ(pos1[0], -0.6);
  EXPECT_DOUBLE_EQ(neg1[0], -1.0);
  // The score-list form reads only the labels and the lists.
  EXPECT_NEAR(ClassifierAUPRC(&o, LEARNER_K_NN, nullptr, 5, fx.test.labels.data(), nullptr, 0,
                              nullptr, 1, 0, false, nullptr, nullptr, 2, nullptr, nullptr, nullptr,
                              nullptr, pos, neg, nullptr, true),
              5.0 / 9.0, 1e-9);
  ClassifierFree(&o, &model, LEARNER_K_NN, 2, 1, &ensemble);
}

TEST(ClassifierEvaluationTest, ClassOutputFileAndMatrix) {
  // 1-NN on three classes: test points 0.4 (class 0, nearest 0), 5.2 (class 1,
  // nearest 5 of class 1), 9.7 (class 1, nearest 10 of class 2).
  Dataset train = OnLine({0.0, 5.0, 10.0}, {0, 1, 2});
  Dataset test = OnLine({0.4, 5.2, 9.7}, {0, 1, 1});
  GlobalParameters o = TestOptions();
  TempDir dir;
  const std::string path = dir.path() + "/problem.out";
  int **matrix = nullptr;
  AllocateIntegerMatrix(&matrix, 3, 3);
  PerformanceMeasures record{};
  ClassifierEvaluation(&o, test.data(), 3, test.labels.data(), train.data(), 3, train.labels.data(),
                       nullptr, 1, nullptr, false, 3, LEARNER_1_NN, nullptr, 1, matrix, nullptr,
                       &record, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr, path.c_str());
  EXPECT_EQ(ReadFile(path), "Actual\tPredicted\n0\t0\n1\t1\n1\t2\n");
  const int expected[3][3] = {{1, 0, 0}, {0, 1, 1}, {0, 0, 0}};
  for (int a = 0; a < 3; a++)
    for (int p = 0; p < 3; p++) EXPECT_EQ(matrix[a][p], expected[a][p]);
  EXPECT_NEAR(record.accuracy, 2.0 / 3.0, 1e-12);
  FreeIntegerMatrix(&matrix, 3);
}

TEST(ClassifierEvaluationTest, HandsOutTheClassifierAndCountsTheTrainingSet) {
  Dataset train = OnLine({0.0, 1.0, 5.0, 6.0}, {0, 0, 1, 1});
  Dataset test = OnLine({0.5, 5.5}, {0, 1});
  GlobalParameters o = TestOptions();
  o.k_nn_k = 1;
  int **test_matrix = nullptr, **train_matrix = nullptr;
  AllocateIntegerMatrix(&test_matrix, 2, 2);
  AllocateIntegerMatrix(&train_matrix, 2, 2);
  PerformanceMeasures test_record{}, train_record{};
  LearnerModel model{};
  void *ensemble = nullptr;
  ClassifierEvaluation(&o, test.data(), 2, test.labels.data(), train.data(), 4, train.labels.data(),
                       nullptr, 1, nullptr, true, 2, LEARNER_K_NN, &model, 1, test_matrix,
                       train_matrix, &test_record, &train_record, nullptr, "k-NN", "k-NN training",
                       nullptr, nullptr, nullptr, &ensemble, nullptr);
  ASSERT_NE(model.knn, nullptr);
  EXPECT_EQ(train_matrix[0][0] + train_matrix[1][1], 4);
  EXPECT_EQ(test_matrix[0][0] + test_matrix[1][1], 2);
  ClassifierFree(&o, &model, LEARNER_K_NN, 2, 1, &ensemble);
  FreeIntegerMatrix(&test_matrix, 2);
  FreeIntegerMatrix(&train_matrix, 2);
}

// The test set is classified in parallel; the matrix must not depend on the
// number of threads.
std::vector<int> EvaluateWithThreads(int threads) {
  std::vector<double> xs, ts;
  std::vector<int> labels, test_labels;
  unsigned state = 99;
  for (int i = 0; i < 80; i++) {
    state = state * 1103515245u + 12345u;
    const double x = static_cast<double>((state >> 16) % 1000) / 37.0;
    (i < 50 ? xs : ts).push_back(x);
    (i < 50 ? labels : test_labels).push_back(static_cast<int>(x) % 3);
  }
  Dataset train = OnLine(xs, labels), test = OnLine(ts, test_labels);
  GlobalParameters o = TestOptions();
  o.k_nn_k = 4;
  int **matrix = nullptr;
  AllocateIntegerMatrix(&matrix, 3, 3);
  PerformanceMeasures record{};
  omp_set_num_threads(threads);
  ClassifierEvaluation(&o, test.data(), test.n(), test.labels.data(), train.data(), train.n(),
                       train.labels.data(), nullptr, 1, nullptr, false, 3, LEARNER_K_NN, nullptr, 1,
                       matrix, nullptr, &record, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr, nullptr, nullptr);
  omp_set_num_threads(omp_get_num_procs());
  std::vector<int> cells;
  for (int a = 0; a < 3; a++)
    for (int p = 0; p < 3; p++) cells.push_back(matrix[a][p]);
  FreeIntegerMatrix(&matrix, 3);
  return cells;
}

TEST(ClassifierEvaluationTest, ThreadCountDoesNotChangeTheMatrix) {
  EXPECT_EQ(EvaluateWithThreads(1), EvaluateWithThreads(4));
}

TEST(ClassifierEvaluationTest, UnwritableClassFile) {
  ChildResult r = RunInChild([] {
    Dataset train = OnLine({0.0}, {0});
    GlobalParameters o = TestOptions();
    int **matrix = nullptr;
    AllocateIntegerMatrix(&matrix, 1, 1);
    PerformanceMeasures record{};
    ClassifierEvaluation(&o, train.data(), 1, train.labels.data(), train.data(), 1,
                         train.labels.data(), nullptr, 1, nullptr, false, 1, LEARNER_1_NN, nullptr,
                         0, matrix, nullptr, &record, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr, "/nonexistent-dir/x.out");
  });
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.output, "File error: ClassifierEvaluation: Cannot open class output file\n\n");
}

TEST(ClassifierEvaluationTest, DatasetMarginAndWeightedError) {
  // 1-NN margins of the training points against the training set itself, with the
  // instance left in: same class at distance 0 and the other class at |x - y|, so
  // margin = distance to the nearest other-class row: 5, 4, 4, 5.
  Dataset train = OnLine({0.0, 1.0, 5.0, 6.0}, {0, 0, 1, 1});
  GlobalParameters o = TestOptions();
  double minimum = 0.0, margins[4];
  const double mean = ClassifierDatasetMargin(
      &o, LEARNER_1_NN, train.data(), 4, train.labels.data(), train.data(), 4, train.labels.data(),
      1, 2, nullptr, &minimum, nullptr, margins, nullptr, nullptr, true, nullptr, nullptr);
  EXPECT_DOUBLE_EQ(mean, 4.5);
  EXPECT_DOUBLE_EQ(minimum, 4.0);
  EXPECT_DOUBLE_EQ(margins[2], 4.0);
  // Weighted error of a 3-NN trained and evaluated on the same five rows (weights
  // 1/5 each): a class-1 instance at 0.5 sits between two class-0 rows.
  Dataset flipped = OnLine({0.0, 1.0, 5.0, 6.0, 0.5}, {0, 0, 1, 1, 1});
  bool correct[5];
  o.k_nn_k = 3;
  const double error = SingleClassifierWeightedError(&o, LEARNER_K_NN, nullptr, flipped.data(), 1,
                                                     5, flipped.labels.data(), 2, correct, nullptr,
                                                     nullptr, nullptr, nullptr, 0, nullptr);
  // Three nearest of 0.5 are 0.5 (1), 0 (0), 1 (0): class 0, margin (1 - 2) / 3 < 0.
  // Every other instance keeps its majority: error 1/5.
  EXPECT_DOUBLE_EQ(error, 0.2);
  EXPECT_FALSE(correct[4]);
  EXPECT_TRUE(correct[0]);
}

TEST(ClassifierEvaluationTest, KFoldAndOneFold) {
  // Two folds of two: each fold trains 1-NN on the other two instances.
  Dataset set = OnLine({0.0, 10.0, 0.5, 10.5}, {0, 1, 0, 1});
  GlobalParameters o = TestOptions();
  o.cv_folds = 2;
  int **matrix = nullptr;
  AllocateIntegerMatrix(&matrix, 2, 2);
  PerformanceMeasures record{};
  kFoldClassifierEvaluation(&o, set.data(), 4, set.labels.data(), nullptr, 1, nullptr, 2,
                            LEARNER_1_NN, 1, matrix, &record, nullptr, nullptr, 2);
  EXPECT_EQ(matrix[0][0], 2);
  EXPECT_EQ(matrix[1][1], 2);
  FreeIntegerMatrix(&matrix, 2);
  ChildResult r = RunInChild([&set] {
    GlobalParameters p = TestOptions();
    int **m = nullptr;
    AllocateIntegerMatrix(&m, 2, 2);
    PerformanceMeasures rec{};
    kFoldClassifierEvaluation(&p, set.data(), 4, set.labels.data(), nullptr, 1, nullptr, 2,
                              LEARNER_1_NN, 1, m, &rec, nullptr, nullptr, 1);
  });
  EXPECT_EQ(r.status, 6);
  EXPECT_EQ(r.output, "Invalid arguments: CV with just one fold\n");
}

}  // namespace
