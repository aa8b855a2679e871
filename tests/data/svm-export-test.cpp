#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "data/svm-export.h"
#include "support/test-support.h"

TEST(SaveSVMTextData, WritesClassAndPairs) {
  double values0[3] = {0.0, 0.5, 1.0};
  int index0[4] = {2, 3, 7, -1};
  double values1[1] = {0.0};
  int index1[2] = {0, -1};
  double *data[2] = {values0, values1};
  int *index[2] = {index0, index1};
  const int labels[2] = {2, 0};
  TempDir dir;
  const std::string path = dir.path() + "/out.svm";
  SaveSVMTextData(data, index, labels, 2, path.c_str());
  EXPECT_EQ(ReadFile(path), "2 3:0.5 7:1\n0\n");

  ChildResult r = RunInChild([&] {
    const std::string bad = dir.path() + "/missing/out.svm";
    SaveSVMTextData(data, index, labels, 2, bad.c_str());
  });
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.output, "File error: Cannot open file for sparse data in SVM text format\n");
}

namespace {

double **Rows(int n) {
  double **rows = static_cast<double **>(malloc(n * sizeof(double *)));
  for (int i = 0; i < n; i++) {
    rows[i] = static_cast<double *>(malloc(sizeof(double)));
    rows[i][0] = i;
  }
  return rows;
}

int *Labels(std::initializer_list<int> values) {
  int *labels = static_cast<int *>(malloc(values.size() * sizeof(int)));
  int i = 0;
  for (int v : values) labels[i++] = v;
  return labels;
}

}  // namespace

TEST(RemapClasses, RemovesClassesMissingFromEitherSet) {
  // Class 1 has no test instance: its training instances (1 and 3) go, class 2
  // becomes 1 in both sets and there are 2 classes left. Instance 1 is replaced
  // by the last (4, class 2), which is examined again; then instance 3 by the new
  // last (row 3 itself is released and the count drops).
  double **train = Rows(5);
  int *train_labels = Labels({0, 1, 2, 1, 2});
  double **test = Rows(3);
  int *test_labels = Labels({2, 0, 0});
  int n_train = 5, n_test = 3, classes = 3;
  RemapClasses(&train, &n_train, &train_labels, nullptr, &test, &n_test, &test_labels, nullptr,
               &classes);
  EXPECT_EQ(classes, 2);
  ASSERT_EQ(n_train, 3);
  const int rows_left[3] = {0, 4, 2};
  const int labels_left[3] = {0, 1, 1};
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(train[i][0], rows_left[i]);
    EXPECT_EQ(train_labels[i], labels_left[i]);
  }
  ASSERT_EQ(n_test, 3);
  EXPECT_EQ(test_labels[0], 1);
  EXPECT_EQ(test_labels[1], 0);
  for (int i = 0; i < n_train; i++) free(train[i]);
  for (int i = 0; i < n_test; i++) free(test[i]);
  free(train);
  free(test);
  free(train_labels);
  free(test_labels);
}

TEST(GetCIMetrics, ImbalanceRatioAndDegree) {
  struct Case {
    const char *name;
    std::initializer_list<int> train, test;
    int classes;
    double ratio, degree;
  };
  // 3 and 1 instances: shares 4/6 and 2/6, ratio 2, one minority class, reference
  // (0, 1), degree d(p, e) / d(ref, e) = 0.2357 / 0.7071 = 1/3.
  // Equal counts: ratio 1 and degree 0. Three classes of 5, 1, 0 over train+test:
  // shares 6/9, 2/9, 1/9, two minority classes, reference (0, 0, 1):
  // d(p, e) = sqrt((3/9)^2 + (1/9)^2 + (2/9)^2) = sqrt(14)/9, d(ref, e) = sqrt(6)/3,
  // degree = sqrt(14)/(3 sqrt(6)) + 1.
  const Case cases[] = {
      {"3 and 1", {0, 0, 1}, {0}, 2, 2.0, 1.0 / 3.0},
      {"balanced", {0, 1}, {1, 0}, 2, 1.0, 0.0},
      {"three classes", {0, 0, 0, 1}, {0, 0}, 3, 6.0, sqrt(14.0) / (3.0 * sqrt(6.0)) + 1.0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    int *train = Labels(c.train), *test = Labels(c.test);
    double ratio = -1, degree = -1, third = -1;
    GetCIMetrics(static_cast<int>(c.train.size()), static_cast<int>(c.test.size()), train, test,
                 c.classes, &ratio, &degree, &third);
    EXPECT_NEAR(ratio, c.ratio, 1e-12);
    EXPECT_NEAR(degree, c.degree, 1e-12);
    EXPECT_EQ(third, 0.0);
    free(train);
    free(test);
  }
}
