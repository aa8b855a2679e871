// One-vs-one and one-vs-all coding: code matrices, decoding rules, margins, and
// coders trained and applied through the single-learner interface.
#include "single/coding.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/error.h"
#include "core/names.h"
#include "core/parameters.h"
#include "single/knn.h"
#include "single/learner.h"
#include "support/test-support.h"
#include "tests/single/single-fixtures.h"

namespace {

std::vector<std::vector<int>> CodeOf(const OutputCoder *coder, int C) {
  std::vector<std::vector<int>> m(C);
  for (int c = 0; c < C; c++) m[c].assign(coder->code[c], coder->code[c] + coder->n_columns);
  return m;
}

TEST(OutputCodingTest, CodeMatrices) {
  GlobalParameters o = TestOptions();
  struct Case {
    const char *name;
    int C;
    bool ovo;
    std::vector<std::vector<int>> expected;
  } cases[] = {
      // Columns (0,1), (0,2), (1,2).
      {"one-vs-one C = 3", 3, true, {{1, 1, 0}, {-1, 0, 1}, {0, -1, -1}}},
      {"one-vs-all C = 3", 3, false, {{1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}}},
      {"one-vs-one C = 2", 2, true, {{1}, {-1}}},
      {"one-vs-one C = 1", 1, true, {{}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LearnerModel model{};
    model.ocoder = CreateOutputCodingClassifier(&o, c.C, c.ovo, !c.ovo);
    EXPECT_EQ(CodeOf(model.ocoder, c.C), c.expected);
    FreeOutputCoder(&o, &model, c.C, 1);
    EXPECT_EQ(model.ocoder, nullptr);
  }
}

TEST(OutputCodingTest, KnnBaseIsRefused) {
  ChildResult r = RunInChild([] {
    GlobalParameters o = TestOptions();
    o.multi_classifier_output_coding_base_learner = LEARNER_K_NN;
    CreateOutputCodingClassifier(&o, 3, false, true);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "Not yet implemented: k-NN for OVO method\n");
}

TEST(OutputCodingTest, ShiftVector) {
  double v[] = {0.0, -2.0, 2.0};
  ShiftVector(v, 3, 2.0);
  EXPECT_DOUBLE_EQ(v[0], 1.0);
  EXPECT_DOUBLE_EQ(v[1], 0.0);
  EXPECT_DOUBLE_EQ(v[2], 2.0);
}

// A coder whose members are k-NN models (id 1, k = the number of rows of each
// column) over identical rows: every column's score is (zeros - ones) / k of its
// own 0/1 labels, so the decoding can be driven score by score.
struct HandCoder {
  GlobalParameters options = TestOptions();
  LearnerModel model{};
  double row[1] = {0.0};
  int C;
  HandCoder(int classes, bool ovo, const std::vector<std::vector<int>> &column_labels)
      : C(classes) {
    model.ocoder = CreateOutputCodingClassifier(&options, C, ovo, !ovo);
    OutputCoder *coder = model.ocoder;
    coder->base = LEARNER_K_NN;
    for (int j = 0; j < coder->n_columns; j++) {
      const int h = static_cast<int>(column_labels[j].size());
      if (h == 0) continue;  // a column without member
      ALLOCATE(coder->column_rows[j], h);
      ALLOCATE(coder->column_labels[j], h);
      for (int i = 0; i < h; i++) {
        coder->column_rows[j][i] = row;
        coder->column_labels[j][i] = column_labels[j][i];
      }
      coder->column_count[j] = h;
      ALLOCATE(coder->binary[j], 1);
      ALLOCATE(coder->binary_ens[j], 1);
      *coder->binary_ens[j] = nullptr;
      ALLOCATE(coder->binary[j]->knn, 1);
      *coder->binary[j]->knn = KNNModel{};
      coder->binary[j]->knn->k = h;
      coder->binary[j]->knn->n = h;
    }
  }
  ~HandCoder() { FreeOutputCoder(&options, &model, C, 1); }
  int Output(bool ovo, std::vector<double> *v) {
    v->assign(C, 0.0);
    double x = 0.0;
    return ovo ? OneVsOneOutput(&options, model.ocoder, &x, nullptr, 1, C, nullptr, 0, nullptr,
                                nullptr, nullptr, nullptr, v->data())
               : OneVsAllOutput(&options, model.ocoder, &x, nullptr, 1, C, nullptr, 0, nullptr,
                                nullptr, nullptr, nullptr, v->data());
  }
  double Margin(bool ovo, int y) {
    double x = 0.0;
    return OutputCodingMargin(&options, model.ocoder, &x, nullptr, 1, C, nullptr, 0, nullptr,
                              nullptr, nullptr, nullptr, y, ovo, !ovo);
  }
};

TEST(OutputCodingTest, OneVsOneDecoding) {
  // Columns (0,1), (0,2), (1,2). Scores +1, -1, +1 give one vote each to 0, 2 and
  // 1: votes (1, 1, 1), class 0 wins the tie.
  HandCoder tie(3, true, {{0, 0}, {1, 1}, {0, 0}});
  std::vector<double> v;
  EXPECT_EQ(tie.Output(true, &v), 0);
  for (double p : v) EXPECT_DOUBLE_EQ(p, 1.0 / 3.0);
  // A score of exactly 0 votes for the pair's higher class: (0,1) -> 1, (0,2) -> 0,
  // (1,2) -> 1: votes (1, 2, 0), class 1.
  HandCoder zero(3, true, {{0, 1}, {0, 0}, {0, 0}});
  EXPECT_EQ(zero.Output(true, &v), 1);
  EXPECT_DOUBLE_EQ(v[1], 2.0 / 3.0);
  // A pair of two absent classes has no member and gives no vote: votes (1, 0, 0).
  HandCoder absent(3, true, {{0}, {0}, {}});
  EXPECT_EQ(absent.Output(true, &v), 0);
  EXPECT_DOUBLE_EQ(v[0], 1.0);
  EXPECT_DOUBLE_EQ(v[1] + v[2], 0.0);
}

TEST(OutputCodingTest, OneVsOneMargin) {
  // Votes (2, 1, 0), normalised (2/3, 1/3, 0): true class 0 -> 2/3 - 1/3; true class
  // 1 -> 1/3 - 2/3.
  HandCoder coder(3, true, {{0}, {0}, {0}});
  EXPECT_NEAR(coder.Margin(true, 0), 1.0 / 3.0, 1e-12);
  EXPECT_NEAR(coder.Margin(true, 1), -1.0 / 3.0, 1e-12);
}

TEST(OutputCodingTest, OneVsAllDecoding) {
  // Ten rows per column: 4, 7 and 2 of them labelled 0 give the scores
  // (4 - 6) / 10 = -0.2, (7 - 3) / 10 = 0.4 and (2 - 8) / 10 = -0.6: class 1, and
  // v = (0.8, 1.4, 0.4) / 2.6.
  auto labels = [](int zeros) {
    std::vector<int> l(10, 1);
    for (int i = 0; i < zeros; i++) l[i] = 0;
    return l;
  };
  HandCoder coder(3, false, {labels(4), labels(7), labels(2)});
  std::vector<double> v;
  EXPECT_EQ(coder.Output(false, &v), 1);
  EXPECT_NEAR(v[0], 0.8 / 2.6, 1e-12);
  EXPECT_NEAR(v[1], 1.4 / 2.6, 1e-12);
  EXPECT_NEAR(v[2], 0.4 / 2.6, 1e-12);
  // Correct class 1: 1.4/2.6 - 0.8/2.6.
  EXPECT_NEAR(coder.Margin(false, 1), 0.6 / 2.6, 1e-12);
}

// Three classes on a line, coders of 1-NN members trained through the interface.
TEST(OutputCodingTest, CodersThroughTheInterface) {
  Dataset set = OnLine({0.0, 0.5, 4.0, 4.5, 9.0, 9.5, 20.0}, {0, 0, 1, 1, 2, 2, 1});
  // Instance 6 is masked out: its class-1 label at 20 must not pull the far queries.
  const int instance_mask[] = {1, 1, 1, 1, 1, 1, 0};
  struct Case {
    double query;
    int expected;
  } queries[] = {{0.2, 0}, {4.4, 1}, {8.0, 2}, {19.0, 2}};
  for (int id : {LEARNER_OVO, LEARNER_OVA}) {
    SCOPED_TRACE(learner[id]);
    GlobalParameters o = TestOptions();
    LearnerModel model{};
    void *ensemble = nullptr;
    ClassifierTraining(&o, id, set.data(), set.n(), set.labels.data(), 1, 3, nullptr, nullptr,
                       instance_mask, true, &model, &ensemble, nullptr);
    ASSERT_NE(model.ocoder, nullptr);
    EXPECT_EQ(model.ocoder->n_columns, 3);
    for (const Case &q : queries) {
      SCOPED_TRACE(q.query);
      double x = q.query, v[3];
      EXPECT_EQ(ClassifierOutput(&o, id, &x, 1, 3, nullptr, nullptr, set.data(), set.n(),
                                 set.labels.data(), instance_mask, &model, -1, nullptr, -1, nullptr,
                                 &ensemble),
                q.expected);
      EXPECT_EQ(ClassifierProbabilities(&o, id, &x, 1, 3, nullptr, nullptr, set.data(), set.n(),
                                        set.labels.data(), instance_mask, &model, -1, nullptr, -1,
                                        nullptr, v, &ensemble),
                q.expected);
      EXPECT_NEAR(v[0] + v[1] + v[2], 1.0, 1e-12);
      EXPECT_GT(
          ClassifierMargin(&o, id, &x, 1, 3, nullptr, nullptr, q.expected, set.data(), set.n(),
                           set.labels.data(), instance_mask, &model, &ensemble, nullptr),
          0.0);
    }
    ClassifierFree(&o, &model, id, 3, 1, &ensemble);
    EXPECT_EQ(model.ocoder, nullptr);
  }
}

// A label outside the coder's classes takes part in no column (it would index
// past the code matrix): the coder trains on the other instances.
TEST(OutputCodingTest, LabelOutsideTheClassesIsLeftOut) {
  Dataset set = OnLine({0.0, 5.0, 10.0, 2.385}, {0, 1, 2, 7});
  GlobalParameters o = TestOptions();
  LearnerModel model{};
  void *ensemble = nullptr;
  ClassifierTraining(&o, LEARNER_OVA, set.data(), set.n(), set.labels.data(), 1, 3, nullptr,
                     nullptr, nullptr, true, &model, &ensemble, nullptr);
  for (int c = 0; c < 3; c++) EXPECT_EQ(model.ocoder->column_count[c], 3);
  double x = 2.0;
  EXPECT_EQ(
      ClassifierOutput(&o, LEARNER_OVA, &x, 1, 3, nullptr, nullptr, set.data(), set.n(),
                       set.labels.data(), nullptr, &model, -1, nullptr, -1, nullptr, &ensemble),
      0);
  ClassifierFree(&o, &model, LEARNER_OVA, 3, 1, &ensemble);
}

}  // namespace
