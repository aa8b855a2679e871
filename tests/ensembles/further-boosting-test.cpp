// The boosting trainers of the common frame, each on the edge cases of its own
// rules: EmphasisBoost and Vote-boosting, SmoothBoost, EPIBoost and FlexBoost,
// LIUBoost and DBUBoost, Wagging and JOUSBoost, GrPloss and NNBoost, M-AdaBoost and
// SSAdaBoost, and the refusals of them all.
#include <gtest/gtest.h>
#include <omp.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/random.h"
#include "ensemble-fixtures.h"
#include "ensembles/adaboost.h"
#include "ensembles/binary-adaboost.h"
#include "ensembles/emphasis-boost.h"
#include "ensembles/grploss.h"
#include "ensembles/m-adaboost.h"
#include "ensembles/members.h"
#include "ensembles/smooth-boost.h"
#include "ensembles/trainer-frame.h"
#include "ensembles/undersampling-boost.h"
#include "ensembles/wagging.h"
#include "support/test-support.h"
#include "trees/decision-tree.h"
#include "trees/tree-fixtures.h"

namespace {

// Thirty instances of two classes on a line: class 1 above 1.5 (one in three).
SmallSet Line() {
  std::vector<double> x;
  std::vector<int> y;
  for (int i = 0; i < 30; i++) {
    x.push_back(i * 0.1 + 0.0237 * (i % 7));
    y.push_back(x.back() > 1.95 ? 1 : 0);
  }
  return OnLine(x, y, 2);
}

using Trainer = BoostEnsemble *(*)(const GlobalParameters *, double **, int, const int *, int, int,
                                   int **, const int *, const int *);

BoostEnsemble *TrainOn(Trainer train, const GlobalParameters &o, SmallSet &d,
                       const int *subset = nullptr) {
  return train(&o, d.Rows(), d.n, d.Labels(), d.F, d.C, nullptr, subset, nullptr);
}

}  // namespace

// Every two-class learner refuses three classes before it allocates anything,
// with its own line, through the learner table too.
TEST(FurtherBoostingTest, TwoClassRefusals) {
  const std::string real = "Discrete/Real/Modest AdaBoost only valid for 2-class problems";
  const std::string boosting = "Boosting method only valid for 2-class problems";
  struct Case {
    int id;
    std::string message;
  };
  const Case cases[] = {
      {LEARNER_EMPHASISBOOST, real},
      {LEARNER_VOTING_BOOST, "Vote-Boosting only valid for 2-class problems"},
      {LEARNER_SMOOTHBOOST, real},
      {LEARNER_EPIBOOST, real},
      {LEARNER_LIUBOOST, real},
      {LEARNER_DBUBOOST, real},
      {LEARNER_JOUSBOOSTOS, real},
      {LEARNER_JOUSBOOSTUS, real},
      {LEARNER_M_ADABOOST, boosting},
      {LEARNER_SSADABOOST, boosting},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(learner[c.id]);
    ChildResult r = RunInChild([&] {
      GlobalParameters o = EnsembleOptions();
      SmallSet d = ThreeClasses();
      SetAllocationFailureCountdown(0);
      LearnerModel model{};
      void *ensemble = nullptr;
      ClassifierTraining(&o, c.id, d.Rows(), d.n, d.Labels(), d.F, d.C, nullptr, nullptr, nullptr,
                         true, &model, &ensemble, nullptr);
    });
    EXPECT_EQ(r.status, 6);
    EXPECT_EQ(r.output, "Invalid arguments: " + c.message + "\n");
  }
}

// The refusals of the base learner, the option and the data.
TEST(FurtherBoostingTest, OtherRefusals) {
  struct Case {
    const char *name;
    int id, base, delta, status;
    bool sparse, subspace;
    const char *output;
  };
  const Case cases[] = {
      {"Wagging with k-NN", LEARNER_WAGGING, LEARNER_K_NN, 51, 1, false, false,
       "Not yet implemented: Wagging for the given base learner\n"},
      {"Wagging with IBT", LEARNER_WAGGING, LEARNER_IBT, 51, 1, false, false,
       "Not yet implemented: Wagging for the given base learner\n"},
      {"JOUSBoost delta 1", LEARNER_JOUSBOOSTUS, LEARNER_DT_ID3, 1, 6, false, false,
       "Invalid arguments: JOUSBoost delta must be 2 or more\n"},
      {"AdaBoost-P sparse", LEARNER_ADABOOST_P, LEARNER_DT_ID3, 51, 1, true, false,
       "Not yet implemented: AdaBoost-P for sparse data\n"},
      {"AdaBoost-P subspace", LEARNER_ADABOOST_P, LEARNER_DT_ID3, 51, 1, false, true,
       "Not yet implemented: AdaBoost-P for subspaces\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ChildResult r = RunInChild([&] {
      GlobalParameters o = EnsembleOptions();
      o.multi_classifier_base_learner = c.base;
      o.jousboost_delta = c.delta;
      SmallSet d = Line();
      double values[2] = {0.0, 1.0};
      int row[] = {1, 1, -1};
      std::vector<double *> sparse_rows(d.n, values);
      std::vector<int *> index(d.n, row);
      const int mask[] = {0};
      LearnerModel model{};
      void *ensemble = nullptr;
      ClassifierTraining(&o, c.id, c.sparse ? sparse_rows.data() : d.Rows(), d.n, d.Labels(), d.F,
                         d.C, c.sparse ? index.data() : nullptr, c.subspace ? mask : nullptr,
                         nullptr, true, &model, &ensemble, nullptr);
    });
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.output, c.output);
  }
}

// ---- EmphasisBoost and Vote-boosting --------------------------------------------

// A member that answers every label with certainty has edge 1 and the maximum
// weight; the emphasis of an instance is exp(lambda (f - s)^2 - (1 - lambda) f^2)
// with f the ensemble's output, here +-0.8 with the sign of s for every instance
// (RealAdaBoostOutput's clamped scores), so every lambda gives equal weights.
TEST(FurtherBoostingTest, EmphasisOfAPerfectMember) {
  GlobalParameters o = EnsembleOptions();
  SmallSet d = Line();
  BoostEnsemble *boost = NewBoostEnsemble(1, LEARNER_DT_ID3, "Test", "boost");
  ClassifierTraining(&o, LEARNER_DT_ID3, d.Rows(), d.n, d.Labels(), 1, 2, nullptr, nullptr, nullptr,
                     true, &boost->bcs[0], nullptr, nullptr);
  for (double lambda : {0.0, 0.35, 1.0}) {
    SCOPED_TRACE(lambda);
    std::vector<double> w(d.n, 1.0 / d.n);
    double alpha = 0.0;
    GenerateEmphasisSample(&o, boost, 0, w.data(), &alpha, d.n, lambda, d.Rows(), d.Labels(), 1,
                           nullptr, nullptr, nullptr);
    EXPECT_EQ(alpha, o.boosting_maximum_alpha);
    for (int i = 0; i < d.n; i++) EXPECT_NEAR(w[i], 1.0 / d.n, 1e-12);
  }
  ReleaseEnsemble(o, boost, 2);
}

// A training set of one class has no beta prior for Vote-boosting (its members
// learn uniform resamples) and cannot complete M-AdaBoost's samples (they are taken
// as drawn): both train their members and answer the one class.
TEST(FurtherBoostingTest, OneClassTrainingSets) {
  GlobalParameters o = EnsembleOptions();
  for (Trainer train : {TrainVoteBoosting, TrainM_AdaBoost}) {
    for (int y : {0, 1}) {
      SmallSet d = OnLine({0.5, 1.25, 2.385, 3.0}, {y, y, y, y}, 2);
      srandom(3);
      BoostEnsemble *boost = TrainOn(train, o, d);
      EXPECT_EQ(boost->T, 5);
      double p[2];
      EXPECT_EQ(MarginBoostOutput(&o, boost, d.rows[2], 1, 2, nullptr, nullptr, d.Rows(), d.n,
                                  d.Labels(), nullptr, y, nullptr, p, nullptr),
                y);
      ReleaseEnsemble(o, boost, 2);
    }
  }
}

// ---- SmoothBoost, EPIBoost, FlexBoost -------------------------------------------

// kappa above 1 stops before the first member; with gamma 0 every measure stays 1.
TEST(FurtherBoostingTest, SmoothBoostStops) {
  GlobalParameters o = EnsembleOptions();
  SmallSet d = Line();
  o.smoothboost_kappa = 1.5;
  BoostEnsemble *none = TrainOn(TrainSmoothBoost, o, d);
  EXPECT_EQ(none->T, 0);
  EXPECT_EQ(MarginBoostOutput(&o, none, d.rows[0], 1, 2, nullptr, nullptr, d.Rows(), d.n,
                              d.Labels(), nullptr, 0, nullptr, nullptr, nullptr),
            1);
  ReleaseEnsemble(o, none, 2);
  o.smoothboost_kappa = 0.01;
  o.smoothboost_gamma = 0.0;
  BoostEnsemble *all = TrainOn(TrainSmoothBoost, o, d);
  EXPECT_EQ(all->T, 5);
  ReleaseEnsemble(o, all, 2);
}

// A member that learns class 0 alone (the instance mask leaves class 1, two thirds
// of the set, out) has a mixture error above 0.5: with early finish it is kept
// alone and reported; without, every member gets the minimum weight. An "EPIBoost
// r" above n counts as n.
TEST(FurtherBoostingTest, EPIBoostEarlyFinish) {
  GlobalParameters o = EnsembleOptions();
  o.epiboost_r = 1000;
  std::vector<double> x;
  std::vector<int> y, mask;
  for (int i = 0; i < 15; i++) {
    x.push_back(0.2 * i + 0.0137 * (i % 4));
    y.push_back(i % 3 != 0);
    mask.push_back(i % 3 == 0);
  }
  SmallSet d = OnLine(x, y, 2);
  for (bool early : {true, false}) {
    SCOPED_TRACE(early);
    MemoryOutput out;
    o.output_file = out.file;
    o.epiboost_early_finish = early ? 1.0 : 0.0;
    srandom(7);
    BoostEnsemble *boost = TrainOn(TrainEPIBoost, o, d, mask.data());
    EXPECT_EQ(boost->T, early ? 1 : 5);
    for (int t = 0; t < boost->T && !early; t++) EXPECT_EQ(boost->alpha[t], 0.01);
    ReleaseEnsemble(o, boost, 2);
    EXPECT_NE(out.Text().find(early ? "@EPIBoost effective ensemble size: 1\n"
                                    : "@EPIBoost effective ensemble size: 5\n"),
              std::string::npos);
  }
}

// FlexBoost's strengths: K = 0.5 gives factor 0.5 and error e / 2, K = 2 factor 0.5
// and error e / 2, K = 1 factor 1; e = 0 gives factor 1/K.
TEST(FurtherBoostingTest, FlexBoostStrength) {
  struct Case {
    double e, K, factor, error;
  };
  const Case cases[] = {
      {0.3, 0.5, 0.5, 0.15},
      {0.3, 2.0, 0.5, 0.15},
      {0.3, 1.0, 1.0, 0.3},
      {0.0, 0.5, 2.0, 0.0},
  };
  for (const Case &c : cases) {
    double error = -1.0;
    EXPECT_DOUBLE_EQ(FlexBoostStrength(c.e, c.K, &error), c.factor);
    EXPECT_DOUBLE_EQ(error, c.error);
  }
}

// ---- LIUBoost and DBUBoost -------------------------------------------------------

// 30 of class 0 and 70 of class 1 in the mask: 40 of class 1 leave, whatever the
// first labels, and no instance outside the mask changes; a class missing from
// the mask changes nothing.
TEST(FurtherBoostingTest, RandomUndersampling) {
  std::vector<int> labels(110), mask(110, 1);
  for (int i = 0; i < 110; i++) labels[i] = i < 30 ? 0 : 1;
  std::swap(labels[0], labels[30]);
  for (int i = 100; i < 110; i++) mask[i] = 0;
  srandom(5);
  UndersampleDataset(labels.data(), mask.data(), 110);
  int kept[2] = {0, 0};
  for (int i = 0; i < 100; i++)
    if (mask[i]) kept[labels[i]]++;
  EXPECT_EQ(kept[0], 30);
  EXPECT_EQ(kept[1], 30);
  for (int i = 100; i < 110; i++) EXPECT_EQ(mask[i], 0);
  std::vector<int> ones(5, 1), all_in(5, 1);
  UndersampleDataset(ones.data(), all_in.data(), 5);
  EXPECT_EQ(all_in, std::vector<int>(5, 1));
}

// Neighbours all of the instance's class give w_minus = delta and w_plus = 1 / k;
// all of the other class the reverse; k = 0 examines none.
TEST(FurtherBoostingTest, LIUBoostCosts) {
  SmallSet d = OnLine({0.0, 0.1, 0.2, 5.0, 10.0, 10.1, 10.2}, {0, 0, 0, 1, 1, 1, 0}, 2);
  std::vector<double> plus(d.n), minus(d.n);
  WeightAssignment(d.Rows(), d.Labels(), 2, plus.data(), minus.data(), nullptr, 0.01, nullptr,
                   nullptr, d.n, 1);
  // Instance 0: neighbours 1 and 2 (itself at distance 0 comes first and is
  // skipped: of its 3 nearest, the first 2 are itself and instance 1).
  EXPECT_DOUBLE_EQ(plus[0], 1.0);
  EXPECT_DOUBLE_EQ(minus[0], 0.01);
  // Instance 6 (class 0) lies among class 1: its examined neighbour is instance 5.
  EXPECT_DOUBLE_EQ(plus[6], 0.01);
  EXPECT_DOUBLE_EQ(minus[6], 1.0);
  WeightAssignment(d.Rows(), d.Labels(), 0, plus.data(), minus.data(), nullptr, 0.01, nullptr,
                   nullptr, d.n, 1);
  for (int i = 0; i < d.n; i++) {
    EXPECT_DOUBLE_EQ(plus[i], 0.01);
    EXPECT_DOUBLE_EQ(minus[i], 0.01);
  }
}

// Fewer than five of a class leave the mask as it was; otherwise the larger class
// loses its surplus and the other keeps every instance.
TEST(FurtherBoostingTest, DensityBasedUndersampling) {
  std::vector<double> x;
  std::vector<int> y;
  for (int i = 0; i < 12; i++) {
    x.push_back(i < 10 ? 0.1 * i : 50.0 + i);  // class 0: a dense run and two outliers
    y.push_back(0);
  }
  for (int i = 0; i < 6; i++) {
    x.push_back(20.0 + 0.2 * i);
    y.push_back(1);
  }
  SmallSet d = OnLine(x, y, 2);
  std::vector<int> mask(d.n, 1);
  DensityBasesUndersampling(d.Labels(), mask.data(), d.n, 3, d.Rows(), nullptr, 1, nullptr);
  int kept[2] = {0, 0};
  for (int i = 0; i < d.n; i++)
    if (mask[i]) kept[y[i]]++;
  EXPECT_EQ(kept[0], 6);
  EXPECT_EQ(kept[1], 6);
  std::vector<int> few(d.n, 1);
  for (int i = 14; i < d.n; i++) few[i] = 0;  // two of class 1 left
  const std::vector<int> before = few;
  DensityBasesUndersampling(d.Labels(), few.data(), d.n, 3, d.Rows(), nullptr, 1, nullptr);
  EXPECT_EQ(few, before);
}

// Rows whose feature is NaN have no neighbour (every distance to them is NaN) and
// are no one's: their empty places are never read as instances (the sanitizer
// build sees such a read), and the larger class still loses
// exactly its surplus.
TEST(FurtherBoostingTest, DensityUndersamplingWithRowsOfNoNeighbour) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> x;
  std::vector<int> y;
  for (int i = 0; i < 12; i++) {
    x.push_back(i == 3 || i == 11 ? nan : 0.1 * i);
    y.push_back(0);
  }
  for (int i = 0; i < 6; i++) {
    x.push_back(i == 2 ? nan : 20.0 + 0.2 * i);
    y.push_back(1);
  }
  SmallSet d = OnLine(x, y, 2);
  for (int k = 1; k <= 4; k++) {
    std::vector<int> mask(d.n, 1);
    DensityBasesUndersampling(d.Labels(), mask.data(), d.n, k, d.Rows(), nullptr, 1, nullptr);
    int kept[2] = {0, 0};
    for (int i = 0; i < d.n; i++)
      if (mask[i]) kept[y[i]]++;
    EXPECT_EQ(kept[0], 6) << k;
    EXPECT_EQ(kept[1], 6) << k;
  }
}

// Rows drawn with repeats from a set with many equal distances: the neighbour
// lists walked from the sorted distances of the instances behind the rows (a
// short sorted prefix, so that walks also sort whole rows) leave the same mask as
// the scan of every row, for many draws, masks and k.
TEST(FurtherBoostingTest, DensityUndersamplingWalkMatchesScan) {
  RepeatedLine line;
  for (int a = 0; a < line.d.n; a++)
    for (int b = 0; b < line.d.n; b++)
      ASSERT_EQ(line.cache[a][b], std::fabs(line.x[a] - line.x[b]));
  for (int prefix : {2, 1000}) {
    CachedDistanceOrder order;
    OrderCachedDistances(line.cache.data(), line.d.n, prefix, &order);
    for (int draw = 0; draw < 40; draw++) {
      LineResample r(line, 100 + draw);
      std::vector<int> scan = r.mask, walk = r.mask;
      const int k = 1 + draw % 7;
      DensityBasesUndersampling(r.labels.data(), scan.data(), line.d.n, k, r.rows.data(), nullptr,
                                1, nullptr, r.source.data(), line.cache.data());
      DensityBasesUndersampling(r.labels.data(), walk.data(), line.d.n, k, r.rows.data(), nullptr,
                                1, nullptr, r.source.data(), line.cache.data(), &order);
      EXPECT_EQ(walk, scan) << "prefix " << prefix << ", draw " << draw;
    }
    FreeCachedDistanceOrder(&order);
  }
}

// The separations read the lowest density instead of the sorted densities: the
// same masks as the road that sorts every density, on rows with many equal
// densities (walked and scanned), and on a symmetric line whose two outliers
// share the lowest density.
TEST(FurtherBoostingTest, DensityUndersamplingWithoutTheSortedDensities) {
  RepeatedLine line;
  CachedDistanceOrder order;
  OrderCachedDistances(line.cache.data(), line.d.n, 1000, &order);
  int removed = 0;
  for (int draw = 0; draw < 40; draw++) {
    LineResample r(line, 300 + draw);
    const int k = 1 + draw % 7;
    std::vector<int> masks[2] = {r.mask, r.mask};
    for (bool sorts : {false, true}) {
      dbu_sorts_densities = sorts;
      DensityBasesUndersampling(r.labels.data(), masks[sorts].data(), line.d.n, k, r.rows.data(),
                                nullptr, 1, nullptr, r.source.data(), line.cache.data(),
                                draw % 2 ? &order : nullptr);
    }
    dbu_sorts_densities = false;
    EXPECT_EQ(masks[0], masks[1]) << "draw " << draw;
    for (int i = 0; i < line.d.n; i++) removed += r.mask[i] && !masks[0][i];
  }
  EXPECT_GT(removed, 100);
  FreeCachedDistanceOrder(&order);
  // Class 1 holds 0 and the first five of each side, so that one instance of class
  // 0 leaves: the one farther from the outlier read as of lowest density.
  std::vector<double> symmetric = {0.0, 0.1, 0.2, 0.3, 0.4, 20.0, 50.0, 1.0, 0.6, 3.0, 3.4, 3.8};
  for (int i = 11; i >= 1; i--) symmetric.push_back(-symmetric[i]);
  std::vector<int> y;
  for (double v : symmetric) y.push_back(std::fabs(v) <= 0.4 || std::fabs(v) == 20.0);
  SmallSet d = OnLine(symmetric, y, 2);
  for (int k = 2; k <= 4; k++) {
    std::vector<int> masks[2] = {std::vector<int>(d.n, 1), std::vector<int>(d.n, 1)};
    for (bool sorts : {false, true}) {
      dbu_sorts_densities = sorts;
      DensityBasesUndersampling(d.Labels(), masks[sorts].data(), d.n, k, d.Rows(), nullptr, 1,
                                nullptr);
    }
    dbu_sorts_densities = false;
    EXPECT_EQ(masks[0], masks[1]) << k;
  }
}

// The walks taken in instance order over the instances' flags, the separations
// read from the rows' lists and from the last row's cached distances, the
// densities summed eight rows side by side, and the leaving rows picked without
// sorting leave the masks of the walks in row order,
// the distances looked up again and the sorted separations: on rows with many
// equal distances (and so equal separations), walked and scanned (through the
// cache or from the rows themselves).
TEST(FurtherBoostingTest, DensityUndersamplingReadsListDistances) {
  RepeatedLine line;
  CachedDistanceOrder order;
  OrderCachedDistances(line.cache.data(), line.d.n, 1000, &order);
  int removed = 0;
  for (int draw = 0; draw < 30; draw++) {
    LineResample r(line, 500 + draw);
    const int k = 1 + draw % 7;
    std::vector<int> masks[2] = {r.mask, r.mask};
    for (const bool new_road : {false, true}) {
      dbu_walks_by_instance = dbu_reads_list_distances = dbu_walks_by_flags = new_road;
      dbu_selects_leaving = dbu_reads_last_row = dbu_settles_in_groups = new_road;
      const bool cached = draw % 3 != 0;
      DensityBasesUndersampling(r.labels.data(), masks[new_road].data(), line.d.n, k,
                                r.rows.data(), nullptr, 1, nullptr,
                                cached ? r.source.data() : nullptr,
                                cached ? line.cache.data() : nullptr,
                                draw % 3 == 1 ? &order : nullptr);
    }
    dbu_walks_by_instance = dbu_reads_list_distances = dbu_walks_by_flags = true;
    dbu_selects_leaving = dbu_reads_last_row = dbu_settles_in_groups = true;
    EXPECT_EQ(masks[0], masks[1]) << "draw " << draw;
    for (int i = 0; i < line.d.n; i++) removed += r.mask[i] && !masks[0][i];
  }
  EXPECT_GT(removed, 100);
  FreeCachedDistanceOrder(&order);
}

// ---- Wagging and JOUSBoost ---------------------------------------------------------

// v = 40, w = 10, l = 5 undersampling: 40/0, 32/2, 24/4, 16/6; oversampling: l
// times as many.
TEST(FurtherBoostingTest, TiltedSampleSizes) {
  const int expected[4][2] = {{40, 0}, {32, 2}, {24, 4}, {16, 6}};
  for (int j = 0; j < 4; j++) {
    int plus, minus;
    TiltedSampleSizes(j, 5, 40, 10, false, &plus, &minus);
    EXPECT_EQ(plus, expected[j][0]);
    EXPECT_EQ(minus, expected[j][1]);
    TiltedSampleSizes(j, 5, 40, 10, true, &plus, &minus);
    EXPECT_EQ(plus, 5 * expected[j][0]);
    EXPECT_EQ(minus, 5 * expected[j][1]);
  }
}

// A mask holding one class only: a drawn instance stands for the other, and the
// l - 1 members train. A single instance trains too.
TEST(FurtherBoostingTest, JousBoostWithOneClass) {
  GlobalParameters o = EnsembleOptions();
  o.jousboost_delta = 4;
  SmallSet d = Line();
  std::vector<int> mask(d.n, 0);
  for (int i = 0; i < d.n; i++) mask[i] = d.labels[i] == 1;
  srandom(9);
  BoostEnsemble *boost =
      TrainJousBoost(&o, d.Rows(), d.n, d.Labels(), 1, 2, nullptr, mask.data(), nullptr, 0);
  EXPECT_EQ(boost->T, 3);
  for (int t = 0; t < 3; t++) EXPECT_NE(boost->bcs[t].any, nullptr);
  ReleaseEnsemble(o, boost, 2);
  // One instance of each class: every tilted sample after the first truncates to
  // nothing, and those members are left out.
  o.jousboost_delta = 51;
  SmallSet two = OnLine({0.5, 2.385}, {0, 1}, 2);
  BoostEnsemble *first =
      TrainJousBoost(&o, two.Rows(), 2, two.Labels(), 1, 2, nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(first->T, 1);
  EXPECT_NE(first->bcs[0].any, nullptr);
  ReleaseEnsemble(o, first, 2);
  o.jousboost_delta = 4;
  // A single instance stands for the missing class 0 as well, so class 1 is left
  // empty; oversampling draws 0, 1 and 2 minus instances, and the first member,
  // with nothing to learn, is left out.
  SmallSet one = OnLine({2.385}, {1}, 2);
  BoostEnsemble *single =
      TrainJousBoost(&o, one.Rows(), 1, one.Labels(), 1, 2, nullptr, nullptr, nullptr, 1);
  EXPECT_EQ(single->T, 2);
  ReleaseEnsemble(o, single, 2);
}

// The members grow side by side over one column index of the set, each from its
// sample as counts per instance: with one thread and with four, on a set of many
// repeated values, with and without an instance mask, each oversampled or
// undersampled member is the same tree, bit for bit, as the one grown from the
// member arrays of its sample, and the next draw is the same; so are they with
// the draws taken one call at a time instead of from values formed in runs.
TEST(FurtherBoostingTest, JousBoostMembersDoNotDependOnTheThreadsOrTheRoad) {
  std::vector<std::vector<double>> rows;
  std::vector<int> labels, mask;
  for (int i = 0; i < 60; i++) {
    rows.push_back({std::floor(4.0 * std::sin(0.37 * i)), 0.1 * (i % 9), std::cos(1.3 * i)});
    labels.push_back(rows.back()[0] + rows.back()[1] > 0.2 + (i % 5 == 0 ? 1.0 : 0.0));
    mask.push_back(i % 7 != 3);
  }
  SmallSet d(rows, labels, 2);
  GlobalParameters o = EnsembleOptions();
  o.jousboost_delta = 7;
  const int threads = omp_get_max_threads();
  for (const int *subset :
       {static_cast<const int *>(nullptr), static_cast<const int *>(mask.data())})
    for (int oversample : {0, 1}) {
      std::vector<std::string> trees[4];
      for (int run = 0; run < 4; run++) {
        omp_set_num_threads(run == 1 ? 4 : 1);
        jousboost_counts = run != 2;
        jousboost_draws_in_runs = run != 3;
        srandom(2385);
        BoostEnsemble *boost = TrainJousBoost(&o, d.Rows(), d.n, d.Labels(), d.F, 2, nullptr,
                                              subset, nullptr, oversample);
        for (int t = 0; t < boost->T; t++) {
          trees[run].emplace_back();
          AppendExact(static_cast<const DTNode *>(boost->bcs[t].dt), 2, &trees[run].back());
        }
        trees[run].push_back(std::to_string(random()));
        ReleaseEnsemble(o, boost, 2, d.F);
      }
      jousboost_counts = 1;
      jousboost_draws_in_runs = 1;
      EXPECT_EQ(trees[0].size(), 7u);
      EXPECT_GT(trees[0][3].size(), 4 * trees[0][0].size()) << "a member that splits";
      for (int run = 1; run < 4; run++) EXPECT_EQ(trees[0], trees[run]) << oversample << run;
    }
  omp_set_num_threads(threads);
}

// ---- GrPloss and NNBoost -----------------------------------------------------------

// With member weights 1 the output is the sum of the members' class scores.
TEST(FurtherBoostingTest, GrPlossOutputSumsScores) {
  GlobalParameters o = EnsembleOptions();
  SmallSet d = ThreeClasses();
  BoostEnsemble *boost = HandEnsemble(o, {0, 1, 1}, {1.0, 1.0, 1.0}, 3, 2);
  double p[3], margin = 0.0;
  EXPECT_EQ(GrPlossOutput(&o, boost, d.rows[0], 2, 3, nullptr, nullptr, d.Rows(), d.n, d.Labels(),
                          nullptr, 0, nullptr, p, &margin),
            1);
  EXPECT_NEAR(p[0], 1.0 / 3.0, 1e-12);
  EXPECT_NEAR(p[1], 2.0 / 3.0, 1e-12);
  EXPECT_NEAR(p[2], 0.0, 1e-12);
  EXPECT_NEAR(margin, -1.0 / 3.0, 1e-12);  // wrong: p(0) - p(1)
  ReleaseEnsemble(o, boost, 3, 2);
}

// An instance on its class centroid weighs 100000; a class none of whose
// instances is marked keeps a zero centroid (weights 1 / distance to the origin).
TEST(FurtherBoostingTest, NNBoostWeights) {
  SmallSet d = OnLine({1.0, 3.0, 2.0, 4.0, 8.0}, {0, 0, 0, 1, 1}, 2);
  const int mask[] = {1, 1, 1, 0, 0};
  std::vector<double> w(d.n);
  GetNNBoostWeights(d.Rows(), d.n, d.Labels(), nullptr, mask, 2, 1, nullptr, w.data());
  EXPECT_DOUBLE_EQ(w[0], 1.0);
  EXPECT_DOUBLE_EQ(w[1], 1.0);
  EXPECT_DOUBLE_EQ(w[2], 100000.0);
  EXPECT_DOUBLE_EQ(w[3], 0.25);
  EXPECT_DOUBLE_EQ(w[4], 0.125);
  // The same from sparse rows.
  SparseRows sparse(d);
  std::vector<double> sparse_w(d.n);
  GetNNBoostWeights(sparse.Rows(), d.n, d.Labels(), sparse.Index(), mask, 2, 1, nullptr,
                    sparse_w.data());
  EXPECT_EQ(sparse_w, w);
}

// Runs `train` twice in a child, first with the test switch `*kept` at 0 (every
// answer applied again), then at 1 (answers kept from earlier), on a noisy
// two-class set over twelve rounds, and expects the same members and vote weights
// bit for bit.
static void ExpectKeptRoadGrowsTheSameMembers(
    int *kept, const std::function<BoostEnsemble *(GlobalParameters *, TreeData &)> &train) {
  std::string runs[2];
  for (int road : {0, 1}) {
    ChildResult r = RunInChild([kept, road, &train] {
      *kept = road;
      GlobalParameters o = EnsembleOptions();
      o.ensemble_size = 12;
      TreeData d = FrequentValueColumns(80, 611);
      srandom(6);
      BoostEnsemble *boost = train(&o, d);
      for (int t = 0; t < boost->T; t++) {
        std::string tree;
        AppendExact(static_cast<const DTNode *>(boost->bcs[t].dt), 2, &tree);
        printf("%a %s\n", boost->alpha[t], tree.c_str());
      }
      ReleaseEnsemble(o, boost, 2);
    });
    EXPECT_EQ(r.status, 0);
    runs[road] = r.output;
  }
  EXPECT_GT(runs[0].size(), 2000u);
  EXPECT_EQ(runs[0], runs[1]);
}

// ReweightBoost's window vote from the members' classes kept round to round is the
// vote of the window's members applied again, with a window shorter than the run
// (the ring wraps) and one longer than it.
TEST(FurtherBoostingTest, ReweightBoostKeptWindowIsTheAppliedWindow) {
  for (int extra : {3, 20}) {
    SCOPED_TRACE(extra);
    ExpectKeptRoadGrowsTheSameMembers(
        &reweightboost_kept_window, [extra](GlobalParameters *o, TreeData &d) {
          o->ereweightboost_r = extra;
          return TrainAdaBoostVariant(o, d.data(), d.n(), d.labels.data(), d.features(), 2, nullptr,
                                      nullptr, nullptr, ADABOOST_FLAG_REWEIGHTBOOST);
        });
  }
}

// Discrete AdaBoost's pass over the training set reads each member's classes kept
// from its training: the same members as applying the members again.
TEST(FurtherBoostingTest, DiscreteAdaBoostKeptClassesAreTheAppliedClasses) {
  ExpectKeptRoadGrowsTheSameMembers(&discrete_kept_classes, [](GlobalParameters *o, TreeData &d) {
    return TrainBinaryAdaBoost(o, d.data(), d.n(), d.labels.data(), d.features(), 2, nullptr,
                               nullptr, nullptr, true, false, false, false, false);
  });
}

// ---- M-AdaBoost and SSAdaBoost -----------------------------------------------------

// M-AdaBoost's area under the ROC curve of each member from its training scores
// kept from its growth is the area of the member applied again: the same members
// and vote weights.
TEST(FurtherBoostingTest, MAdaBoostKeptScoresGiveTheAppliedArea) {
  ExpectKeptRoadGrowsTheSameMembers(&madaboost_kept_scores, [](GlobalParameters *o, TreeData &d) {
    return TrainM_AdaBoost(o, d.data(), d.n(), d.labels.data(), d.features(), 2, nullptr, nullptr,
                           nullptr);
  });
}

// From the second member on, SSAdaBoost prints the number of instances it keeps:
// n - (int)(n mu) - 1, equal scores included.
TEST(FurtherBoostingTest, SSAdaBoostSelection) {
  ChildResult r = RunInChild([] {
    GlobalParameters o = EnsembleOptions();
    SmallSet d = Line();
    srandom(6);
    BoostEnsemble *boost = TrainOn(TrainSSAdaBoost, o, d);
    ReleaseEnsemble(o, boost, 2);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "20\n20\n20\n20\n");  // 30 - 9 - 1
}

// SSAdaBoost's vote of the members so far, kept from round to round, is the vote
// of those members applied again: the same selections, members and vote weights.
TEST(FurtherBoostingTest, SSAdaBoostKeptVotesAreTheAppliedVotes) {
  ExpectKeptRoadGrowsTheSameMembers(&ssadaboost_kept_votes, [](GlobalParameters *o, TreeData &d) {
    return TrainSSAdaBoost(o, d.data(), d.n(), d.labels.data(), d.features(), 2, nullptr, nullptr,
                           nullptr);
  });
}

// DBUBoost's weight update with each distinct power computed once trains the same
// ensemble as a call for every instance: the same alphas to the bit and the same
// answers, on noisy classes whose members' leaves hold both classes (many distinct
// exponents).
TEST(FurtherBoostingTest, DBUBoostPowersKeptTrainAlike) {
  std::vector<std::vector<double>> v;
  std::vector<int> y;
  unsigned state = 3;
  for (int i = 0; i < 90; i++) {
    state = state * 1103515245u + 12345u;
    const double a = static_cast<double>((state >> 8) % 1000) / 100.0;
    v.push_back({a, static_cast<double>(i % 7)});
    y.push_back((a > 6.0) != ((state >> 20) % 5 == 0));
  }
  SmallSet d(v, y, 2);
  GlobalParameters o = EnsembleOptions();
  o.ensemble_size = 8;
  o.dbuboost_k = 4;
  o.dt_minimum_samples_to_split = 12;
  std::vector<double> alphas[2];
  std::vector<double> margins[2];
  for (const bool kept : {false, true}) {
    dbu_keeps_powers = kept;
    MemberRandomState member;
    SeedMemberRandomState(&member, 5);
    MemberRandomScope scope(&member);
    BoostEnsemble *boost =
        TrainDBUBoost(&o, d.Rows(), d.n, d.Labels(), d.F, 2, nullptr, nullptr, nullptr);
    alphas[kept].assign(boost->alpha, boost->alpha + boost->T);
    for (int i = 0; i < d.n; i++) {
      void *slot = boost;
      margins[kept].push_back(ClassifierMargin(&o, LEARNER_DBUBOOST, d.rows[i], d.F, 2, nullptr,
                                               nullptr, d.labels[i], d.Rows(), d.n, d.Labels(),
                                               nullptr, nullptr, &slot, nullptr));
    }
    ReleaseEnsemble(o, boost, 2);
  }
  dbu_keeps_powers = true;
  ASSERT_EQ(alphas[0].size(), 8u);
  EXPECT_NE(alphas[0][1], alphas[0][2]);
  EXPECT_EQ(0, std::memcmp(alphas[0].data(), alphas[1].data(), 8 * sizeof(double)));
  ASSERT_EQ(margins[0].size(), margins[1].size());
  EXPECT_EQ(0, std::memcmp(margins[0].data(), margins[1].data(),
                           margins[0].size() * sizeof(double)));
}
