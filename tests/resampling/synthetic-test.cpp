// ML-SMOTE, REMEDIAL, MLUL and MLSOL on small hand-checked fixtures.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "core/matrix.h"
#include "core/scripted-draws.h"
#include "resampling/ml-smote.h"
#include "resampling/mlsol.h"
#include "resampling/remedial.h"
#include "resampling/resampling-common.h"
#include "resampling/resampling-fixtures.h"
#include "support/parameters-fixture.h"

namespace {

// Scripted draws give their uniform values to 5e-10.
constexpr double kDrawTolerance = 1e-8;

struct Statistics {
  double irlbl[3];
  double mean_ir;
  double cvir;
  int frequency[3];
  explicit Statistics(const ResamplingData &d) {
    ComputeLabelImbalance(d.n, d.labels, d.n_labels, d.L, irlbl, &mean_ir, &cvir, frequency);
  }
};

// Grows the arrays of `d` by one instance slot (for the builders of one instance).
void MakeRoom(ResamplingData *d) {
  const size_t grown = static_cast<size_t>(d->n) + 1;
  ResizeOrExit(&d->data, grown, "test", "data");
  ResizeOrExit(&d->labels, grown, "test", "labels");
  ResizeOrExit(&d->n_labels, grown, "test", "n_labels");
  if (d->index != nullptr) ResizeOrExit(&d->index, grown, "test", "index");
}

// ---------------------------------------------------------------------------
// ML-SMOTE
// ---------------------------------------------------------------------------

// Instance 4 (1.1, 0.3) {0, 2} seeds the one synthetic instance of label 2. Its
// nearest others are 2 (0.608), 3 (0.721) and 1 (0.825); without the cache the
// seed itself comes first (2 and 3 follow). Partner position (int)(0.5 x 3) = 1;
// features at u = 0.5. Votes over seed and neighbours: label 0 held by all four,
// labels 1 and 2 by at most 2, not above (3 + 1) / 2 = 2.
TEST(MultiLabelSmote, OneSyntheticInstancePerSeed) {
  struct Case {
    const char *name;
    bool cache;
    bool sparse;
    double x0, x1;
  };
  const Case cases[] = {
      {"cache, leave-one-out", true, false, 0.9, 0.6},  // partner 3 (0.7, 0.9)
      {"no cache", false, false, 0.8, 0.35},            // partner 2 (0.5, 0.4)
      {"no cache, sparse", false, true, 0.8, 0.35},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ResamplingData *d = MakeImbalanced(c.sparse);
    Statistics s(*d);
    GlobalParameters params = MakeParameters({{"ML-kNN k", "3"}});
    params.use_neighbors_cache = c.cache;
    {
      ScriptedDraws draws({0.5, 0.5, 0.5});
      MultiLabelSmote(&params, &d->n, &d->data, &d->labels, &d->n_labels, d->L, d->features,
                      c.sparse ? &d->index : nullptr, s.irlbl, &s.mean_ir, &s.cvir, s.frequency,
                      nullptr);
      EXPECT_EQ(draws.used(), 3u);
    }
    ASSERT_EQ(d->n, 9);
    EXPECT_NEAR(d->Value(8, 0), c.x0, kDrawTolerance);
    EXPECT_NEAR(d->Value(8, 1), c.x1, kDrawTolerance);
    EXPECT_EQ(d->Labels(8), std::vector<int>{0});
    // Statistics recomputed over nine instances: label 0 now in 8.
    EXPECT_EQ(s.frequency[0], 8);
    EXPECT_DOUBLE_EQ(s.irlbl[2], 8.0);
    delete d;
  }
}

TEST(MultiLabelSmote, NoMinorityLabelAddsNothingButRecomputes) {
  ResamplingData d({{2.385}, {1.5}}, {{0}, {1}}, 2);
  double irlbl[2] = {5.0, 5.0};  // stale values, replaced by the recomputation
  double mean_ir = 9.0, cvir = 0.0;
  int frequency[2] = {0, 0};
  GlobalParameters params = MakeParameters();
  MultiLabelSmote(&params, &d.n, &d.data, &d.labels, &d.n_labels, d.L, d.features, nullptr, irlbl,
                  &mean_ir, &cvir, frequency, nullptr);
  EXPECT_EQ(d.n, 2);
  EXPECT_DOUBLE_EQ(irlbl[0], 1.0);
  EXPECT_DOUBLE_EQ(mean_ir, 1.0);
  EXPECT_EQ(frequency[1], 1);
}

// Sparse: a feature only in the seed is scaled by (1 - u), one only in the partner
// by u; the vote of seed {0} and neighbour {0, 1} with k = 1 keeps label 0 (2 > 1).
TEST(AddNewInstance, SparseFeaturesOfOneRowOnly) {
  ResamplingData d({{2.0, 0.0}, {0.0, 4.0}}, {{0}, {0, 1}}, 2, true);
  MakeRoom(&d);
  const int neighbors[1] = {1};
  {
    ScriptedDraws draws({0.25, 0.5});
    AddNewInstance(d.data, d.index, d.labels, d.n_labels, 2, 0, 1, neighbors, 2, 2, 1);
  }
  d.n = 3;
  EXPECT_NEAR(d.Value(2, 0), 1.5, kDrawTolerance);
  EXPECT_NEAR(d.Value(2, 1), 2.0, kDrawTolerance);
  EXPECT_EQ(d.Labels(2), std::vector<int>{0});
}

// A vote without labels gives exactly one random label.
TEST(AddNewInstance, EmptyVoteGetsOneRandomLabel) {
  ResamplingData d({{1.0}, {2.0}}, {{0}, {1}}, 3);
  MakeRoom(&d);
  const int neighbors[1] = {1};
  {
    ScriptedDraws draws({0.5, 0.9});  // the feature, then the label (int)(3 x 0.9) = 2
    AddNewInstance(d.data, nullptr, d.labels, d.n_labels, 2, 0, 1, neighbors, 1, 3, 1);
  }
  d.n = 3;
  EXPECT_NEAR(d.Value(2, 0), 1.5, kDrawTolerance);
  EXPECT_EQ(d.Labels(2), std::vector<int>{2});
}

// ---------------------------------------------------------------------------
// REMEDIAL
// ---------------------------------------------------------------------------

// SCUMBLE of instance 2 {0, 1}: 1 - sqrt(3.5) / 2.25 = 0.1685; of instance 4
// {0, 2}: 1 - sqrt(7) / 4 = 0.3386; all others 0; mean 0.0634. Instance 2 keeps
// no label above MeanIR 3.8333 and is replaced by its clone; instance 4 keeps {2}
// and its clone at the end takes {0}.
TEST(REMEDIALOversampling, SplitsTheInstancesAboveTheMeanScumble) {
  for (bool sparse : {false, true}) {
    SCOPED_TRACE(sparse ? "sparse" : "dense");
    ResamplingData *d = MakeImbalanced(sparse);
    Statistics s(*d);
    REMEDIALOversampling(&d->n, &d->data, &d->labels, &d->n_labels, d->L, d->features,
                         sparse ? &d->index : nullptr, s.irlbl);
    ASSERT_EQ(d->n, 9);
    EXPECT_EQ(d->Labels(2), (std::vector<int>{0, 1}));
    EXPECT_DOUBLE_EQ(d->Value(2, 0), 0.5);
    EXPECT_EQ(d->Labels(4), std::vector<int>{2});
    EXPECT_EQ(d->Labels(8), std::vector<int>{0});
    EXPECT_DOUBLE_EQ(d->Value(8, 0), 1.1);
    EXPECT_DOUBLE_EQ(d->Value(8, 1), 0.3);
    delete d;
  }
}

TEST(REMEDIALOversampling, LeavesDataWithoutMixedInstancesAlone) {
  struct Case {
    const char *name;
    std::vector<std::vector<int>> labels;
  };
  const Case cases[] = {
      {"single labels only", {{0}, {1}, {0}}},
      // An instance without labels makes the mean SCUMBLE a NaN: no comparison holds.
      {"an instance without labels", {{0, 1}, {}, {0}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ResamplingData d({{2.385}, {1.5}, {0.5}}, c.labels, 2);
    Statistics s(d);
    REMEDIALOversampling(&d.n, &d.data, &d.labels, &d.n_labels, d.L, d.features, nullptr, s.irlbl);
    EXPECT_EQ(d.n, 3);
  }
}

// ---------------------------------------------------------------------------
// Local label distribution and MLUL
// ---------------------------------------------------------------------------

// Six instances {0} x 4, {0, 1}, {1}; k = 2 neighbours given by hand. Label 0 is
// relevant in 5 >= 6 / 2 (minority value 0), label 1 in 2 < 3 (minority value 1).
// Label 1: instances 4 and 5 each disagree with one of their two neighbours, C =
// 0.5, so S = 0.5 / 2 positive entries = 0.25. Instance 5 is on label 0's minority
// side but both neighbours disagree (C = 1), so S = -1.
TEST(ComputeLocalLabelDistribution, HandCheckedSixInstances) {
  ResamplingData d({{0}, {1}, {2}, {3}, {4}, {5}}, {{0}, {0}, {0}, {0}, {0, 1}, {1}}, 2);
  int **knns;
  AllocateIntegerMatrix(&knns, 6, 2);
  const int given[6][2] = {{1, 2}, {0, 2}, {1, 3}, {2, 4}, {3, 5}, {4, 3}};
  for (int i = 0; i < 6; i++) {
    knns[i][0] = given[i][0];
    knns[i][1] = given[i][1];
  }
  int minority[2];
  double **C, **S;
  double w[6];
  AllocateScalarMatrix(&C, 6, 2);
  AllocateScalarMatrix(&S, 6, 2);
  ComputeLocalLabelDistribution(6, d.labels, d.n_labels, 2, knns, 2, minority, C, S, w);
  EXPECT_EQ(minority[0], 0);
  EXPECT_EQ(minority[1], 1);
  EXPECT_DOUBLE_EQ(C[4][0], 0.5);
  EXPECT_DOUBLE_EQ(C[5][0], 1.0);
  EXPECT_DOUBLE_EQ(C[3][1], 0.5);
  EXPECT_DOUBLE_EQ(S[4][1], 0.25);
  EXPECT_DOUBLE_EQ(S[5][1], 0.25);
  EXPECT_DOUBLE_EQ(S[5][0], -1.0);
  EXPECT_DOUBLE_EQ(S[3][1], -1.0);  // majority side
  const double expected_w[6] = {0, 0, 0, 0, 0.25, 0.25};
  for (int i = 0; i < 6; i++) EXPECT_DOUBLE_EQ(w[i], expected_w[i]) << i;
  EXPECT_TRUE(SamplesShareRelevancy(1, d.labels[0], 1, d.labels[1], 1));
  EXPECT_FALSE(SamplesShareRelevancy(1, d.labels[4], 2, d.labels[0], 1));
  FreeIntegerMatrix(&knns, 6);
  FreeScalarMatrix(&C, 6);
  FreeScalarMatrix(&S, 6);
}

TEST(MLULUndersampling, KeepsTheShareOneMinusP) {
  struct Case {
    const char *name;
    double p;
    bool sparse;
    int kept;
  };
  const Case cases[] = {
      {"p 0.25", 0.25, false, 6},  // (int)(0.75 x 8)
      {"p 0.25 sparse", 0.25, true, 6},
      {"p 0 keeps all", 0.0, false, 8},
      // (int)(0 x 8) = 0 would empty the training set: one instance stays.
      {"p 1 keeps one", 1.0, false, 1},
      {"p 0.95 keeps one", 0.95, true, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ResamplingData *d = MakeImbalanced(c.sparse);
    srandom(6);
    MLULUndersampling(&d->n, &d->data, &d->labels, &d->n_labels, d->L, d->features, c.p,
                      c.sparse ? &d->index : nullptr, 3, nullptr);
    EXPECT_EQ(d->n, c.kept);
    // The kept instances are distinct originals.
    for (int i = 0; i < d->n; i++) {
      for (int j = 0; j < i; j++) EXPECT_NE(d->Value(i, 0), d->Value(j, 0));
    }
    delete d;
  }
}

// All instances alike: every weight is 0, so the roulette has no share to give;
// the remaining instances are drawn uniformly and the method ends.
TEST(MLULUndersampling, EqualWeightsStillEnd) {
  ResamplingData d({{1}, {2}, {3}, {4}, {5}, {6}}, {{0}, {0}, {0}, {0}, {0}, {0}}, 1);
  srandom(2);
  MLULUndersampling(&d.n, &d.data, &d.labels, &d.n_labels, d.L, d.features, 0.5, nullptr, 2,
                    nullptr);
  EXPECT_EQ(d.n, 3);
}

// ---------------------------------------------------------------------------
// MLSOL
// ---------------------------------------------------------------------------

TEST(MLSOLOversampling, AddsTheShareP) {
  struct Case {
    const char *name;
    double p;
    bool sparse;
    int after;
  };
  const Case cases[] = {
      {"p 0.5", 0.5, false, 12},
      {"p 0.5 sparse", 0.5, true, 12},
      {"p 0", 0.0, false, 8},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ResamplingData *d = MakeImbalanced(c.sparse);
    srandom(8);
    MLSOLOversampling(&d->n, &d->data, &d->labels, &d->n_labels, d->L, d->features, c.p,
                      c.sparse ? &d->index : nullptr, 3, nullptr);
    EXPECT_EQ(d->n, c.after);
    for (int i = 8; i < d->n; i++) EXPECT_GE(d->n_labels[i], 1);
    delete d;
  }
}

// Seed 0 at 0.0, partner 1 at 1.0; the feature draw 0.25 puts x at 0.25, so cd =
// 0.25 / (0.25 + 0.75) = 0.25.
struct CreateCase {
  const char *name;
  std::vector<int> seed_labels, partner_labels;
  std::vector<int> seed_types, partner_types;
  std::vector<int> expected;
};

TEST(CreateInstance, LabelsByTypeAndRelativeDistance) {
  const CreateCase cases[] = {
      // Label 0 agreed; 1 safe (0.5 >= 0.25: seed's); 2 rare (seed's); 3 outlier
      // (-0.00001 < 0.25: partner's).
      {"seed as reference", {0, 1, 3}, {0, 2}, {0, 0, 2, 3}, {4, 4, 4, 4}, {0, 1}},
      // The seed lies on label 0's majority side: the rare partner becomes the
      // reference, cd = 0.75 <= 1.00001, and x takes the reference's (partner's)
      // value.
      {"partner as reference", {}, {0}, {4}, {2}, {0}},
      // Same, an outlier partner (-0.00001 < 0.75): x takes the other (seed's)
      // value, and with no label left gets one random label: (int)(1 x 0.5) = 0.
      {"outlier partner", {}, {0}, {4}, {3}, {0}},
  };
  for (const CreateCase &c : cases) {
    SCOPED_TRACE(c.name);
    const int L = static_cast<int>(c.seed_types.size());
    ResamplingData d({{0.0}, {1.0}}, {c.seed_labels, c.partner_labels}, L);
    int **T;
    AllocateIntegerMatrix(&T, 2, L);
    for (int j = 0; j < L; j++) {
      T[0][j] = c.seed_types[j];
      T[1][j] = c.partner_types[j];
    }
    {
      ScriptedDraws draws({0.25, 0.5});
      CreateInstance(0, 1, T, &d.data, &d.labels, &d.index, &d.n_labels, 2, 1, nullptr, L);
    }
    d.n = 3;
    EXPECT_NEAR(d.Value(2, 0), 0.25, kDrawTolerance);
    EXPECT_EQ(d.Labels(2), c.expected);
    FreeIntegerMatrix(&T, 2);
  }
}

// Sparse rows keep negative values: (-2) + 0.5 x ((-4) - (-2)) = -3 is stored.
TEST(CreateInstance, SparseNegativeValuesAreKept) {
  ResamplingData d({{-2.0, 0.0}, {-4.0, 0.0}}, {{0}, {0}}, 1, true);
  int **T;
  AllocateIntegerMatrix(&T, 2, 1);
  T[0][0] = T[1][0] = 4;
  {
    ScriptedDraws draws({0.5});
    CreateInstance(0, 1, T, &d.data, &d.labels, &d.index, &d.n_labels, 2, 2, nullptr, 1);
  }
  d.n = 3;
  ASSERT_EQ(d.index[2][0], 1);
  EXPECT_EQ(d.index[2][1], 1);
  EXPECT_EQ(d.index[2][2], -1);
  EXPECT_NEAR(d.data[2][1], -3.0, kDrawTolerance);
  EXPECT_EQ(d.Labels(2), std::vector<int>{0});
  FreeIntegerMatrix(&T, 2);
}

}  // namespace

namespace {

// The neighbour cache of ML-SMOTE is built by parallel loops: one and two threads
// give the same synthetic instances.
TEST(MultiLabelSmote, SameResultWithOneAndTwoThreads) {
  const int threads = omp_get_max_threads();
  std::vector<double> values[2];
  for (int t = 0; t < 2; t++) {
    omp_set_num_threads(t + 1);
    ResamplingData *d = MakeImbalanced();
    Statistics s(*d);
    GlobalParameters params = MakeParameters({{"ML-kNN k", "2"}});
    srandom(12);
    MultiLabelSmote(&params, &d->n, &d->data, &d->labels, &d->n_labels, d->L, d->features, nullptr,
                    s.irlbl, &s.mean_ir, &s.cvir, s.frequency, nullptr);
    for (int i = 0; i < d->n; i++) {
      values[t].push_back(d->Value(i, 0));
      values[t].push_back(d->Value(i, 1));
      for (int l : d->Labels(i)) values[t].push_back(100 + l);
    }
    delete d;
  }
  omp_set_num_threads(threads);
  EXPECT_EQ(values[0], values[1]);
}

}  // namespace
