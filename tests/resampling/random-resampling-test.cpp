// ML-ROS, ML-RUS, PRUS and PROS on the eight-instance imbalanced fixture.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/matrix.h"
#include "core/scripted-draws.h"
#include "resampling/ml-random-resampling.h"
#include "resampling/resampling-common.h"
#include "resampling/resampling-fixtures.h"
#include "support/parameters-fixture.h"

namespace {

struct Statistics {
  double irlbl[3];
  double mean_ir;
  double cvir;
  int frequency[3];
  explicit Statistics(const ResamplingData &d) {
    ComputeLabelImbalance(d.n, d.labels, d.n_labels, d.L, irlbl, &mean_ir, &cvir, frequency);
  }
};

TEST(MLRandomOversampling, ClonesTheMinorityLabelUntilItReachesTheMean) {
  for (bool sparse : {false, true}) {
    SCOPED_TRACE(sparse ? "sparse" : "dense");
    ResamplingData *d = MakeImbalanced(sparse);
    Statistics s(*d);
    GlobalParameters params = MakeParameters();
    params.output_file = tmpfile();
    srandom(1);
    // (int)(8 x 0.5) = 4 passes, but after one clone of instance 4 label 2 has
    // frequency 2 and IRLbl 7 / 2 = 3.5 <= 3.8333, so the loop ends.
    MLRandomOversampling(&params, &d->n, &d->data, &d->labels, &d->n_labels, d->L, 0.5, d->features,
                         sparse ? &d->index : nullptr, s.irlbl, &s.mean_ir, s.frequency);
    ASSERT_EQ(d->n, 9);
    EXPECT_EQ(d->Labels(8), (std::vector<int>{0, 2}));
    EXPECT_DOUBLE_EQ(d->Value(8, 0), 1.1);
    EXPECT_DOUBLE_EQ(d->Value(8, 1), 0.3);
    EXPECT_EQ(s.frequency[2], 2);
    EXPECT_DOUBLE_EQ(s.irlbl[2], 3.5);
    EXPECT_DOUBLE_EQ(s.mean_ir, (1.0 + 3.5 + 3.5) / 3.0);
    EXPECT_EQ(StreamText(params.output_file),
              "@Minority samples: 1\n@Minority samples ratio: 0.125000\n");
    fclose(params.output_file);
    delete d;
  }
}

// Equally frequent labels: no minority label (ML-ROS) and every instance holds a
// minority label (ML-RUS, IRLbl >= MeanIR): both return without writing.
TEST(RandomResampling, BalancedLabelsChangeNothing) {
  ResamplingData d({{2.385}, {1.5}}, {{0}, {1}}, 2);
  Statistics s(d);
  GlobalParameters params = MakeParameters();
  params.output_file = tmpfile();
  MLRandomOversampling(&params, &d.n, &d.data, &d.labels, &d.n_labels, d.L, 1.0, d.features,
                       nullptr, s.irlbl, &s.mean_ir, s.frequency);
  MLRandomUndersampling(&params, &d.n, &d.data, &d.labels, &d.n_labels, d.L, 1.0, d.features,
                        nullptr, s.irlbl, &s.mean_ir);
  EXPECT_EQ(d.n, 2);
  EXPECT_EQ(StreamText(params.output_file), "");
  fclose(params.output_file);
}

TEST(CalculateMinorityInstances, MarksTheHoldersOfMinorityLabels) {
  ResamplingData *d = MakeImbalanced();
  Statistics s(*d);
  unsigned char marks[8];
  // Only label 2 (IRLbl 7) is at or above MeanIR 3.8333; only instance 4 holds it.
  EXPECT_EQ(CalculateMinorityInstances(3, marks, d->labels, d->n_labels, s.irlbl, 8, s.mean_ir), 7);
  for (int i = 0; i < 8; i++) EXPECT_EQ(marks[i], i == 4 ? 1 : 0) << i;
  delete d;
}

TEST(MLRandomUndersampling, DeletesTheRequestedShareOfUnprotectedInstances) {
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    ResamplingData *d = MakeImbalanced(seed == 2);
    Statistics s(*d);
    GlobalParameters params = MakeParameters();
    params.output_file = tmpfile();
    srandom(seed);
    MLRandomUndersampling(&params, &d->n, &d->data, &d->labels, &d->n_labels, d->L, 0.25,
                          d->features, seed == 2 ? &d->index : nullptr, s.irlbl, &s.mean_ir);
    // (int)(8 x 0.25) = 2 deletions; the minority instance survives.
    ASSERT_EQ(d->n, 6);
    int holders = 0;
    for (int i = 0; i < d->n; i++) holders += d->Labels(i) == std::vector<int>{0, 2} ? 1 : 0;
    EXPECT_EQ(holders, 1);
    EXPECT_EQ(StreamText(params.output_file).substr(0, 21), "@Majority samples: 7\n");
    fclose(params.output_file);
    delete d;
  }
}

// Instances {0}, {0}, {0, 1}: label 1 (IRLbl 3 >= MeanIR 2) protects instance 2.
// The first draw (p = 0) deletes instance 0 and moves instance 2 into its place; the
// second draw hits position 0 again and must spare it (its mark moved with it); the
// third (p = (int)(0.9 x 2) = 1) deletes instance 1. Then every label is equally
// frequent and nothing is left to delete.
TEST(MLRandomUndersampling, AMovedMinorityInstanceStaysProtected) {
  ResamplingData d({{2.385}, {1.5}, {0.5}}, {{0}, {0}, {0, 1}}, 2);
  double irlbl[2], mean_ir, cvir;
  ComputeLabelImbalance(d.n, d.labels, d.n_labels, 2, irlbl, &mean_ir, &cvir, nullptr);
  GlobalParameters params = MakeParameters();
  {
    ScriptedDraws draws({0.1, 0.1, 0.9});
    MLRandomUndersampling(&params, &d.n, &d.data, &d.labels, &d.n_labels, 2, 1.0, 1, nullptr, irlbl,
                          &mean_ir);
    EXPECT_EQ(draws.used(), 3u);
  }
  ASSERT_EQ(d.n, 1);
  EXPECT_EQ(d.Labels(0), (std::vector<int>{0, 1}));
  EXPECT_DOUBLE_EQ(d.Value(0, 0), 0.5);
}

int **SelectionOfOnes(int L, int n) {
  int **selection;
  AllocateIntegerMatrix(&selection, L, n);
  FillMatrix(nullptr, selection, L, n, 1.0);
  return selection;
}

TEST(PartialRandomUndersampling, ClearsMajorityEntriesPerLabel) {
  struct Case {
    const char *name;
    double ratio;
    bool relative;
    int cleared[3];  // per label
  };
  // (r, i) per label: (7, 1), (2, 6), (1, 7).
  const Case cases[] = {
      // Keeps min(r, i) x 10 >= the majority side: nothing cleared.
      {"default ratio", 10.0, false, {0, 0, 0}},
      // Keeps 2, 4 and 2 of the majority sides 7, 6 and 7.
      {"ratio 2", 2.0, false, {5, 2, 5}},
      // Keeps max(min, (int)(0.7 x max)) = 4, 4 and 4.
      {"relative 0.3", 0.3, true, {3, 2, 3}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ResamplingData *d = MakeImbalanced();
    int **selection = SelectionOfOnes(3, 8);
    GlobalParameters params = MakeParameters();
    params.ml_prus_ratio_is_relative = c.relative;
    srandom(4);
    PartialRandomUndersampling(&params, d->labels, d->n_labels, 3, 8, selection, c.ratio);
    for (int l = 0; l < 3; l++) {
      int cleared = 0;
      for (int i = 0; i < 8; i++) cleared += selection[l][i] == 0 ? 1 : 0;
      EXPECT_EQ(cleared, c.cleared[l]) << l;
    }
    // The minority sides stay selected: instance 6 for label 0, 2 and 6 for label 1,
    // 4 for label 2.
    EXPECT_EQ(selection[0][6], 1);
    EXPECT_EQ(selection[1][2], 1);
    EXPECT_EQ(selection[1][6], 1);
    EXPECT_EQ(selection[2][4], 1);
    FreeIntegerMatrix(&selection, 3);
    delete d;
  }
}

TEST(PartialRandomOversampling, CopiesAreSelectedOnlyForTheirLabels) {
  ResamplingData *d = MakeImbalanced(true);
  int **selection = SelectionOfOnes(3, 8);
  GlobalParameters params = MakeParameters();
  params.output_file = tmpfile();
  srandom(9);
  PartialRandomOversampling(&params, &d->labels, &d->n_labels, 3, &d->n, &selection, 2.0, &d->data,
                            &d->index, d->features);
  // Copies c = (int)((r + i - s) x 2 - s): label 0 gives instance 6 13, label 1 gives
  // 5 each to instances 2 and 6, label 2 gives instance 4 13: 5 + 13 + 13 = 31.
  ASSERT_EQ(d->n, 39);
  for (int l = 0; l < 3; l++) {
    for (int i = 0; i < 8; i++) EXPECT_EQ(selection[l][i], 1);
  }
  int copies_of[8] = {0};
  int selected[3][8] = {{0}};
  for (int x = 8; x < d->n; x++) {
    int source = -1;
    for (int i = 0; i < 8; i++) {
      if (d->Labels(x) == d->Labels(i) && d->Value(x, 0) == d->Value(i, 0)) source = i;
    }
    ASSERT_GE(source, 0);
    copies_of[source]++;
    for (int l = 0; l < 3; l++) selected[l][source] += selection[l][x];
  }
  EXPECT_EQ(copies_of[2], 5);
  EXPECT_EQ(copies_of[4], 13);
  EXPECT_EQ(copies_of[6], 13);
  // Instance 4's copies serve label 2 only; instance 6's serve label 0 all and label 1 five.
  EXPECT_EQ(selected[2][4], 13);
  EXPECT_EQ(selected[0][4] + selected[1][4], 0);
  EXPECT_EQ(selected[0][6], 13);
  EXPECT_EQ(selected[1][6], 5);
  EXPECT_EQ(selected[1][2], 5);
  EXPECT_EQ(StreamText(params.output_file),
            "Minority class OVER-sampling: (7,1)->(7,14) (2,6)->(12,6) (1,7)->(14,7) \n");
  fclose(params.output_file);
  FreeIntegerMatrix(&selection, 3);
  delete d;
}

}  // namespace
