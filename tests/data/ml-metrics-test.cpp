#include "data/ml-metrics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "support/test-support.h"

namespace {

// Label lists held as vectors, viewed as the (lists, counts) arrays of the measures.
struct LabelSet {
  std::vector<std::vector<int>> lists;
  std::vector<int *> rows;
  std::vector<int> counts;
  explicit LabelSet(std::vector<std::vector<int>> l) : lists(std::move(l)) {
    for (auto &list : lists) {
      rows.push_back(list.data());
      counts.push_back(static_cast<int>(list.size()));
    }
  }
  int **data() { return rows.data(); }
  int *n() { return counts.data(); }
};

struct ScoreSet {
  std::vector<std::vector<double>> values;
  std::vector<double *> rows;
  explicit ScoreSet(std::vector<std::vector<double>> v) : values(std::move(v)) {
    for (auto &row : values) rows.push_back(row.data());
  }
  double **data() { return rows.data(); }
};

// The main fixture: 4 instances, 4 labels; label 3 is relevant for no instance.
const std::vector<std::vector<int>> kActual = {{0, 1}, {2}, {0}, {1, 2}};
const int kN = 4, kL = 4;

constexpr double kTolerance = 1e-12;

TEST(MultiLabelMeasures, ClassificationTable) {
  // Field order: subset accuracy, Hamming loss, accuracy, precision, recall, F1,
  // Jaccard, accuracy/precision/recall/F1 macro, the same micro, F1 alternative.
  struct Case {
    const char *name;
    std::vector<std::vector<int>> predicted;
    double expected[16];
  };
  const Case cases[] = {
      // Per instance (common, union, |P|, |A|): (1,2,1,2) (1,2,2,1) (0,1,0,1) (2,2,2,2).
      // Per label (TP, FP, TN, FN): l0 (1,0,2,1) l1 (1,0,2,1) l2 (2,0,2,0) l3 (0,1,3,0);
      // sums TP 4, FP 1, TN 9, FN 2.
      {"mixed",
       {{0}, {2, 3}, {}, {1, 2}},
       {1.0 / 4,                    // only instance 3 matches
        3.0 / 16,                   // one wrong label in each of instances 0-2
        (0.5 + 0.5 + 0 + 1) / 4,    // common / union
        (1 + 0.5 + 0 + 1) / 4,      // common / |P|, 0 for the empty prediction
        (0.5 + 1 + 0 + 1) / 4,      // common / |A|
        0.625,                      // 2 p r / (p + r) with p = r = 0.625
        (0.5 + 0.5 + 0 + 1) / 4,    // Jaccard = common / union
        (0.75 + 0.75 + 1 + 0.75) / 4,  // (TP + TN) / n per label
        (1 + 1 + 1 + 0) / 4.0,      // label 3: 0 / 1
        (0.5 + 0.5 + 1 + 0) / 4,    // label 3: 0 / 0 guarded to 0
        (2.0 / 3 + 2.0 / 3 + 1 + 0) / 4,  // per-label F1 of (p, r) = (1, .5) (1, .5) (1, 1) (0, 0)
        13.0 / 16,                  // (4 + 9) / 16
        4.0 / 5,                    // 4 / (4 + 1)
        4.0 / 6,                    // 4 / (4 + 2)
        8.0 / 11,                   // 2 (4/5)(2/3) / (4/5 + 2/3)
        (2.0 / 3 + 2.0 / 3 + 0 + 1) / 4}},  // 2 common / (|A| + |P|)
      // Perfect: label 3 is neither relevant nor predicted, so its precision, recall and
      // F1 are guarded 0/0 and the macro averages are 3/4.
      {"perfect",
       kActual,
       {1, 0, 1, 1, 1, 1, 1, 1, 0.75, 0.75, 0.75, 1, 1, 1, 1, 1}},
      // Empty predictions: TN per label 2, 2, 2, 4; nothing predicted, all guarded.
      {"empty",
       {{}, {}, {}, {}},
       {0, 6.0 / 16, 0, 0, 0, 0, 0, 10.0 / 16, 0, 0, 0, 10.0 / 16, 0, 0, 0, 0}},
      // Inverted: every label wrong everywhere, TP = TN = 0.
      {"inverted",
       {{2, 3}, {0, 1, 3}, {1, 2, 3}, {0, 3}},
       {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LabelSet actual(kActual), predicted(c.predicted);
    MultiLabelMetrics m;
    PrintClassificationMetrics(&m, actual.data(), actual.n(), predicted.data(), predicted.n(), kN,
                               kL, true, nullptr, nullptr, false);
    const double got[16] = {m.subset_accuracy, m.hamming_loss,    m.accuracy,
                            m.precision,       m.recall,          m.f1,
                            m.jaccard,         m.accuracy_macro,  m.precision_macro,
                            m.recall_macro,    m.f1_macro,        m.accuracy_micro,
                            m.precision_micro, m.recall_micro,    m.f1_micro,
                            m.f1_alternative};
    for (int k = 0; k < 16; k++) {
      SCOPED_TRACE(k + 1);
      EXPECT_NEAR(got[k], c.expected[k], kTolerance);
    }
    // The single functions agree with the record.
    EXPECT_NEAR(ExampleBasedAccuracy(actual.data(), actual.n(), predicted.data(), predicted.n(), kN),
                m.accuracy, kTolerance);
    EXPECT_NEAR(ExampleBasedF1(actual.data(), actual.n(), predicted.data(), predicted.n(), kN, -1, -1),
                m.f1, kTolerance);
  }
}

TEST(MultiLabelMeasures, RankingTable) {
  // Field order: one-error, coverage, ranking loss, average precision, AUC macro,
  // AUC micro, AUC example based, auROC macro, auPRC macro; then optimal coverage.
  struct Case {
    const char *name;
    std::vector<std::vector<int>> actual;
    std::vector<std::vector<double>> scores;
    int L;
    double expected[10];
  };
  // ROC areas by iterated trapezoids (see roc-areas-test.cpp for the derivation): the
  // curve value at x = 0 is the first point's y, 0, so level 1 is short and every
  // later level halves the remaining error; the iteration stops at level 18 (or 17)
  // with the error .25/2^16 (.125/2^16, 2^-17).
  const double e16 = 1.0 / 65536;
  const Case cases[] = {
      // Ranks (OrderOfValue): i0 1,2,3,4 (labels 1 and 2 tie at .3, label 1 first);
      // i1 1,2,3,4 (three-way tie); i2 3,1,4,2; i3 4,1,2,3.
      {"ties and an absent label",
       kActual,
       {{0.9, 0.3, 0.3, 0.1}, {0.5, 0.5, 0.5, 0.2}, {0.2, 0.8, 0.1, 0.4}, {0.1, 0.7, 0.6, 0.2}},
       4,
       {2.0 / 4,                      // i1's top is label 0 by the tie rule, i2's is label 1
        (2 + 3 + 3 + 2) / 4.0 - 1,    // deepest relevant rank per instance
        (1.0 / 4 + 2.0 / 3 + 2.0 / 3 + 0) / 4,  // ties count as errors: i0 (1,2), i1 (2,0) (2,1)
        (1 + 1.0 / 3 + 1.0 / 3 + 1) / 4,
        (0.75 + 0.25 + 1 + 0) / 4,    // per label positive-negative pairs, ties correct
        48.0 / 60,                    // 6 relevant x 10 irrelevant pairs, 48 ordered
        (1 + 1 + 1.0 / 3 + 1) / 4,    // per instance, ties correct
        ((0.75 - 0.25 * e16) + (0.25 - 0.125 * e16) + (1 - e16 / 2) + 0) / 4,
        0,                            // every label has at most two positives
        6.0 / 4 - 1}},
      // Label 0: positives .9 .8 .7, negatives .85 .1 (precision-recall area 5/9);
      // label 1 is relevant everywhere, so it adds 0 to every per-label AUC.
      {"precision-recall curve and a label present everywhere",
       {{0, 1}, {0, 1}, {0, 1}, {1}, {1}},
       {{0.9, 0.5}, {0.8, 0.5}, {0.7, 0.5}, {0.85, 0.5}, {0.1, 0.5}},
       2,
       {1.0 / 5,                      // i3's top is the irrelevant label 0
        (2 + 2 + 2 + 2 + 1) / 5.0 - 1,
        1.0 / 5,                      // only i3 has a pair, and it is wrong
        (1 + 1 + 1 + 0.5 + 1) / 5,
        (4.0 / 6 + 0) / 2,
        9.0 / 16,                     // 8 relevant x 2 irrelevant pairs, 9 ordered
        1.0 / 5,                      // i0-i2 have no irrelevant label, i3 is wrong
        ((2.0 / 3 - 0.25 * e16) + 0) / 2,
        (5.0 / 9 + 0) / 2,
        8.0 / 5 - 1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LabelSet actual(c.actual);
    ScoreSet scores(c.scores);
    const int n = static_cast<int>(c.actual.size());
    MultiLabelMetrics m;
    PrintRankingMetrics(&m, actual.data(), actual.n(), scores.data(), n, c.L, nullptr, nullptr, false);
    const double got[9] = {m.one_error,   m.coverage,  m.ranking_loss,      m.average_precision,
                           m.auc_macro,   m.auc_micro, m.auc_example_based, m.auroc_macro,
                           m.auprc_macro};
    for (int k = 0; k < 9; k++) {
      SCOPED_TRACE(k + 17);
      EXPECT_NEAR(got[k], c.expected[k], 1e-9);
    }
    double optimal;
    Coverage(actual.data(), actual.n(), scores.data(), n, c.L, &optimal);
    EXPECT_NEAR(optimal, c.expected[9], kTolerance);
    // The two micro AUC forms agree.
    EXPECT_NEAR(AUCMicro(actual.data(), actual.n(), scores.data(), n, c.L), m.auc_micro, kTolerance);
  }
}

TEST(MultiLabelMeasures, DegenerateSets) {
  // No relevant pair at all: both micro AUCs are 0; an instance without labels adds 0.
  LabelSet none(std::vector<std::vector<int>>(2));
  ScoreSet scores({{0.3, 0.1}, {0.2, 0.4}});
  EXPECT_EQ(AUCMicro(none.data(), none.n(), scores.data(), 2, 2), 0.0);
  EXPECT_EQ(AUCMicro2(none.data(), none.n(), scores.data(), 2, 2), 0.0);
  EXPECT_EQ(RankingLoss(none.data(), none.n(), scores.data(), 2, 2), 0.0);
  EXPECT_EQ(AveragePrecision(none.data(), none.n(), scores.data(), 2, 2), 0.0);
  // Empty actual and predicted lists: subset accuracy 1, F1 alternative guarded to 0.
  LabelSet empty(std::vector<std::vector<int>>(1));
  EXPECT_EQ(SubsetAccuracy(empty.data(), empty.n(), empty.data(), empty.n(), 1), 1.0);
  EXPECT_EQ(HammingLoss(empty.data(), empty.n(), empty.data(), empty.n(), 1, 3), 0.0);
  EXPECT_EQ(F1Instance(empty.data(), empty.n(), empty.data(), empty.n(), 1), 0.0);
  EXPECT_EQ(JaccardCoefficient(empty.data(), empty.n(), empty.data(), empty.n(), 1), 0.0);
  // Example-based F1 from given precision and recall: 0.5 and 0 give 0, both 0 give 0.
  EXPECT_EQ(ExampleBasedF1(nullptr, nullptr, nullptr, nullptr, 0, 0.5, 0.0), 0.0);
  EXPECT_EQ(ExampleBasedF1(nullptr, nullptr, nullptr, nullptr, 0, 0.0, 0.0), 0.0);
}

TEST(MultiLabelMeasures, Helpers) {
  const int a[] = {1, 3, 5}, b[] = {3, 4};
  EXPECT_EQ(HammingDistanceListOfIntegers(a, b, 3, 2), 3);  // 1, 4, 5
  EXPECT_EQ(IntersectionCardinality(a, b, 3, 2), 1);
  EXPECT_EQ(UnionCardinality(a, b, 3, 2), 4);
  EXPECT_EQ(UnionCardinality(a, b, 3, 0), 3);
  EXPECT_DOUBLE_EQ(JaccardDistanceListOfIntegers(a, b, 3, 2), 0.25);
  EXPECT_EQ(JaccardDistanceListOfIntegers(a, b, 0, 0), 0.0);

  int out[6];
  EXPECT_EQ(ComplementVector(a, out, 0, 4), 4);
  EXPECT_EQ(std::vector<int>(out, out + 4), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(ComplementVector(a, out, 3, 6), 3);
  EXPECT_EQ(std::vector<int>(out, out + 3), (std::vector<int>{0, 2, 4}));

  const double v[] = {0.2, 0.7, 0.7};
  int index = -1;
  EXPECT_EQ(Maximum(v, 3, &index), 0.7);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(Minimum(v, 3, &index), 0.2);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(OrderOfValue(v, 3, 2, 0.7), 2);
  EXPECT_EQ(OrderOfValue(v, 3, 1, 0.7), 1);
  EXPECT_EQ(OrderOfValue(v, 0, 0, 0.7), 1);
  const int iv[] = {2, 3};
  EXPECT_EQ(VectorSum(nullptr, iv, 2), 5.0);
  EXPECT_EQ(VectorSum(v, iv, 0), 0.0);
  EXPECT_TRUE(ValueInVector(3, iv, 2));
  EXPECT_FALSE(ValueInVector(3, iv, 1));
}

// ---------------------------------------------------------------------------
// Printers
// ---------------------------------------------------------------------------

std::string Capture(const std::function<void(FILE *)> &body) {
  char *text = nullptr;
  size_t size = 0;
  FILE *out = open_memstream(&text, &size);
  body(out);
  fclose(out);
  std::string s(text, size);
  free(text);
  return s;
}

TEST(MultiLabelPrinters, BlocksOfSeventeenAndTwelveLines) {
  LabelSet actual({{0}, {1}});
  LabelSet predicted({{0}, {0, 1}});
  ScoreSet scores({{0.9, 0.1}, {0.4, 0.6}});
  MultiLabelMetrics m;
  const std::string classification = Capture([&](FILE *out) {
    PrintClassificationMetrics(&m, actual.data(), actual.n(), predicted.data(), predicted.n(), 2, 2,
                               true, out, "Training ML-kNN", true);
  });
  // Hamming loss 1/4 (one wrong flag of four); instance 1 has precision 1/2.
  EXPECT_EQ(classification,
            "CLASSIFICATION PERFORMANCE METRICS\n"
            "@Training ML-kNN Subset Accuracy (+): 0.500000\n"
            "@Training ML-kNN Hamming Loss (-): 0.250000\n"
            "@Training ML-kNN Jaccard coefficient (+): 0.750000\n"
            "@Training ML-kNN Accuracy (example based, +): 0.750000\n"
            "@Training ML-kNN Precision (example based, +): 0.750000\n"
            "@Training ML-kNN Recall (example based, +): 1.000000\n"
            "@Training ML-kNN F1 (example based, +): 0.857143\n"
            "@Training ML-kNN F1 alternative (example based, +): 0.833333\n"
            "@Training ML-kNN Accuracy macro average (label based, +): 0.750000\n"
            "@Training ML-kNN Precision macro average (label based, +): 0.750000\n"
            "@Training ML-kNN Recall macro average (label based, +): 1.000000\n"
            "@Training ML-kNN F1 macro average (label based, +): 0.833333\n"
            "@Training ML-kNN Accuracy micro average (label based, +): 0.750000\n"
            "@Training ML-kNN Precision micro average (label based, +): 0.666667\n"
            "@Training ML-kNN Recall micro average (label based, +): 1.000000\n"
            "@Training ML-kNN F1 micro average (label based, +): 0.800000\n");
  const std::string ranking = Capture([&](FILE *out) {
    PrintRankingMetrics(&m, actual.data(), actual.n(), scores.data(), 2, 2, out, "ML-kNN", true);
  });
  // A perfect ranking: coverage 0, so the relative coverage prints 0. Each label has
  // one positive and one negative: ROC point 1 is (0, 1), area 1; one positive gives
  // a precision-recall area of 0.
  EXPECT_EQ(ranking,
            "RANKING PERFORMANCE METRICS\n"
            "@ML-kNN One-error (-): 0.000000\n"
            "@ML-kNN Coverage (-): 0.000000\n"
            "@ML-kNN Optimal coverage: 0.000000\n"
            "@ML-kNN Relative coverage (+): 0.000000\n"
            "@ML-kNN Ranking loss (-): 0.000000\n"
            "@ML-kNN Average precision (+): 1.000000\n"
            "@ML-kNN AUC macro (+): 1.000000\n"
            "@ML-kNN AUC (example based, +): 1.000000\n"
            "@ML-kNN AUC micro (+): 1.000000\n"
            "@ML-kNN auROC macro (+): 1.000000\n"
            "@ML-kNN auPRC macro (+): 0.000000\n");
}

TEST(MultiLabelPrinters, UnsortedListsAreRefusedOrSorted) {
  struct Case {
    const char *name;
    std::vector<std::vector<int>> actual, predicted;
    const char *line;
  };
  const Case cases[] = {
      {"predicted out of order", {{1, 3}}, {{3, 1}}, "Unexpected result: Predicted labels unsorted\n"},
      {"predicted repeated", {{1, 3}}, {{2, 2}}, "Unexpected result: Predicted labels unsorted\n"},
      {"actual out of order", {{3, 1}}, {{1, 3}}, "Unexpected result: Actual labels unsorted\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ChildResult r = RunInChild([&] {
      LabelSet actual(c.actual), predicted(c.predicted);
      MultiLabelMetrics m;
      PrintClassificationMetrics(&m, actual.data(), actual.n(), predicted.data(), predicted.n(), 1,
                                 4, true, nullptr, nullptr, false);
    });
    EXPECT_EQ(r.status, 9);
    EXPECT_EQ(r.output, c.line);
  }
  LabelSet actual({{1, 3}}), predicted({{3, 1}});
  MultiLabelMetrics m;
  PrintClassificationMetrics(&m, actual.data(), actual.n(), predicted.data(), predicted.n(), 1, 4,
                             false, nullptr, nullptr, false);
  EXPECT_EQ(predicted.lists[0], (std::vector<int>{1, 3}));
  EXPECT_EQ(m.subset_accuracy, 1.0);
}

}  // namespace

TEST(MultiLabelMeasures, MicroAucMatchesThePairByPairCount) {
  // Scores on a coarse grid make many ties, which the count must take as correctly ordered.
  std::mt19937 gen(2385);
  std::uniform_int_distribution<int> grid(0, 4), coin(0, 2);
  const int n = 9, L = 5;
  std::vector<std::vector<int>> lists(n);
  std::vector<std::vector<double>> rows(n, std::vector<double>(L));
  for (int i = 0; i < n; i++)
    for (int l = 0; l < L; l++) {
      rows[i][l] = 0.25 * grid(gen);
      if (coin(gen) == 0) lists[i].push_back(l);
    }
  LabelSet actual(lists);
  ScoreSet scores(rows);
  double ordered = 0, pairs = 0;
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++)
      for (int r : lists[i])
        for (int s = 0; s < L; s++)
          if (std::find(lists[j].begin(), lists[j].end(), s) == lists[j].end()) {
            pairs += 1;
            ordered += rows[i][r] >= rows[j][s];
          }
  ASSERT_GT(pairs, 0);
  EXPECT_DOUBLE_EQ(AUCMicro2(actual.data(), actual.n(), scores.data(), n, L), ordered / pairs);
}

// AUC macro counts, per label, the (relevant, irrelevant) pairs whose scores are
// ordered (>=, so ties count and a NaN never does): the count from sorted scores
// must be the pair-by-pair one, bit for bit.
TEST(MLMetrics, AUCMacroCountsOrderedPairsWithTiesAndNaN) {
  std::mt19937 g(5);
  const int n = 40, L = 3;
  std::vector<std::vector<int>> lists(n);
  std::vector<std::vector<double>> score_rows(n, std::vector<double>(L));
  const double values[] = {0.0, -0.0, 0.25, 0.5, 0.5, 1.0, NAN};
  for (int i = 0; i < n; i++) {
    for (int l = 0; l < L; l++) {
      if (g() % 2) lists[i].push_back(l);
      score_rows[i][l] = values[g() % 7];
    }
  }
  std::vector<int *> actual;
  std::vector<int> counts;
  std::vector<double *> scores;
  for (int i = 0; i < n; i++) {
    actual.push_back(lists[i].data());
    counts.push_back(static_cast<int>(lists[i].size()));
    scores.push_back(score_rows[i].data());
  }
  double expected = 0.0;
  for (int l = 0; l < L; l++) {
    double ordered = 0.0, positives = 0.0, negatives = 0.0;
    for (int a = 0; a < n; a++) {
      const bool pa = std::count(lists[a].begin(), lists[a].end(), l) > 0;
      pa ? positives++ : negatives++;
      for (int b = 0; b < n; b++) {
        const bool pb = std::count(lists[b].begin(), lists[b].end(), l) > 0;
        if (pa && !pb && score_rows[a][l] >= score_rows[b][l]) ordered += 1.0;
      }
    }
    expected += ordered / (positives * negatives);
  }
  EXPECT_EQ(AUCMacro(actual.data(), counts.data(), scores.data(), n, L), expected / L);
}
