// MPBoost: refusals, the accuracy window, the kept size and its output line.
#include "ensembles/mpboost.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/random.h"
#include "ensemble-fixtures.h"
#include "ensembles/random-subspace.h"
#include "support/test-support.h"
#include "trees/decision-tree.h"
#include "trees/tree-fixtures.h"

namespace {

// Sixty instances of two overlapping classes over three features.
SmallSet Overlapping() {
  std::vector<std::vector<double>> rows;
  std::vector<int> labels;
  for (int i = 0; i < 60; i++) {
    const int y = i % 2;
    const double a = ((i * 37) % 23) / 23.0, b = ((i * 11) % 17) / 17.0;
    rows.push_back({y + 0.9 * a, b, 0.5 * a + b});
    labels.push_back(y);
  }
  return SmallSet(rows, labels, 2);
}

RSMEnsemble *Train(const GlobalParameters &o, SmallSet &d, const int *subset = nullptr,
                   const int *features = nullptr) {
  return TrainMPBoost(&o, d.Rows(), d.n, d.Labels(), d.F, d.C, nullptr, subset, features);
}

}  // namespace

// The refusals, in their order, each with its status-6 line.
TEST(MPBoostTest, Refusals) {
  struct Case {
    const char *name;
    int classes, base;
    bool partial_features, partial_subset;
    const char *line;
  };
  const Case cases[] = {
      {"three classes", 3, LEARNER_DT_ID3, false, false, "MP-Boost only valid for binary problems"},
      {"k-NN", 2, LEARNER_K_NN, false, false, "MP-Boost needs a decision tree as base learner"},
      {"subspace", 2, LEARNER_DT_CART, true, false, "MP-Boost incompatible with subspaces"},
      {"sampling", 2, LEARNER_DT_ACCURACY, false, true, "MP-Boost incompatible with sampling"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ChildResult r = RunInChild([&] {
      SmallSet d = Overlapping();
      d.C = c.classes;
      GlobalParameters o = EnsembleOptions();
      o.multi_classifier_base_learner = c.base;
      std::vector<int> features = {1, 0, 1}, subset(d.n, 1);
      subset[7] = 0;
      Train(o, d, c.partial_subset ? subset.data() : nullptr,
            c.partial_features ? features.data() : nullptr);
    });
    EXPECT_EQ(r.status, 6);
    EXPECT_NE(r.output.find(std::string("Invalid arguments: ") + c.line), std::string::npos)
        << r.output;
  }
}

// The window holds the integer part of ln n entries, and one at least (n <= 2
// would otherwise leave it empty).
TEST(MPBoostTest, WindowLength) {
  const int cases[][2] = {{100, 4}, {1000, 6}, {3, 1}, {2, 1}, {1, 1}, {0, 1}};
  for (const auto &c : cases) EXPECT_EQ(MPBoostWindowLength(c[0]), c[1]) << c[0];
}

// The kept size lies between the minimum and the maximum, equals the record's T
// and is written as "MPBoost actual size: %d"; every kept member answers through
// its feature sample of ceil(3 * 0.5) = 2 features. Tiny sets (n = 2) and an
// unreachable feature ratio (stopped after 10,000 draws) train without trouble.
TEST(MPBoostTest, KeptSizeAndFeatureSamples) {
  struct Case {
    const char *name;
    int n;
    double feature_ratio;
    int mask_sum;
  };
  const Case cases[] = {{"sixty", 60, 0.5, 2}, {"two", 2, 0.5, 2}, {"ratio above 1", 60, 1.5, 3}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SmallSet all = Overlapping();
    std::vector<std::vector<double>> rows(all.values.begin(), all.values.begin() + c.n);
    std::vector<int> labels(all.labels.begin(), all.labels.begin() + c.n);
    SmallSet d(rows, labels, 2);
    GlobalParameters o = EnsembleOptions();
    o.mpboost_minimum_ensemble_size = 3;
    o.mpboost_maximum_ensemble_size = 12;
    o.mpboost_instance_ratio = 0.5;
    o.mpboost_feature_ratio = c.feature_ratio;
    TempDir dir;
    const std::string path = dir.path() + "/out.txt";
    o.output_file = fopen(path.c_str(), "w");
    srandom(31);
    RSMEnsemble *e = Train(o, d);
    fclose(o.output_file);
    o.output_file = nullptr;
    EXPECT_GE(e->T, 3);
    EXPECT_LE(e->T, 12);
    EXPECT_EQ(ReadFile(path), "MPBoost actual size: " + std::to_string(e->T) + "\n");
    for (int t = 0; t < e->T; t++)
      EXPECT_EQ(e->subspace[t][0] + e->subspace[t][1] + e->subspace[t][2], c.mask_sum);
    int right = 0;
    for (int i = 0; i < d.n; i++)
      right += RSMOutput(&o, e, d.rows[i], d.F, d.C, nullptr, d.Rows(), d.n, d.Labels(), nullptr,
                         d.labels[i], nullptr, nullptr) == d.labels[i];
    if (c.n == 60) {
      EXPECT_GE(right, 45);
    }
    void *slot = e;
    FreeRSMSlot(&slot, &o, d.C, d.F);
  }
}

// The members grown over the shared column index, each round's feature sample a
// mask over it, scored through its ranks, and the samples drawn through a guide
// to the running sums, are those of the rows' road, bit for bit, with the same
// kept size and next draw: every tree criterion, dense and sparse rows (binary
// columns, ties, NaN), the run's generator and a member's (whose values are
// formed in runs).
TEST(MPBoostTest, ColumnRoadKeepsTheMembers) {
  std::vector<std::vector<double>> rows;
  std::vector<int> labels;
  for (int i = 0; i < 90; i++) {
    std::vector<double> r;
    for (int f = 0; f < 10; f++) r.push_back((i * (f + 3) + f) % (f + 4) == 0 ? 1.0 : 0.0);
    r.push_back(((i * 37) % 23) / 23.0);
    r.push_back(i % 11 == 0 ? NAN : ((i * 13) % 7) * 0.5);
    labels.push_back((r[0] + r[2] + r[10] > 1.0) ^ (i % 9 == 0));
    rows.push_back(r);
  }
  SmallSet d(rows, labels, 2);
  SparseRows sparse(d);
  const int bases[] = {LEARNER_DT_ACCURACY, LEARNER_DT_CART, LEARNER_DT_C4_5, LEARNER_DT_ID3};
  for (int base : bases)
    for (bool in_sparse : {false, true})
      for (bool member : {false, true}) {
        SCOPED_TRACE(std::to_string(base) + (in_sparse ? " sparse" : " dense") +
                     (member ? " member generator" : " run generator"));
        GlobalParameters o = EnsembleOptions();
        o.multi_classifier_base_learner = base;
        o.mpboost_minimum_ensemble_size = 3;
        o.mpboost_maximum_ensemble_size = 15;
        o.mpboost_instance_ratio = 0.6;
        std::string runs[2];
        for (int road = 0; road < 2; road++) {
          mpboost_guided_draws = road;
          mpboost_trees_on_columns = road;
          MemberRandomState state;
          SeedMemberRandomState(&state, 77);
          MemberRandomScope scope(member ? &state : nullptr);
          srandom(77);
          RSMEnsemble *e =
              TrainMPBoost(&o, in_sparse ? sparse.Rows() : d.Rows(), d.n, d.Labels(), d.F, d.C,
                           in_sparse ? sparse.Index() : nullptr, nullptr, nullptr);
          runs[road] = std::to_string(e->T);
          for (int t = 0; t < e->T; t++) {
            for (int f = 0; f < d.F; f++) runs[road] += e->subspace[t][f] ? "1" : "0";
            AppendExact(static_cast<const DTNode *>(e->bcs[t].dt), 2, &runs[road]);
          }
          runs[road] += " next draw " + std::to_string(RandomDraw());
          void *slot = e;
          FreeRSMSlot(&slot, &o, d.C, d.F);
        }
        EXPECT_GT(runs[0].size(), 600u);
        EXPECT_EQ(runs[1], runs[0]);
      }
  mpboost_guided_draws = 1;
  mpboost_trees_on_columns = 1;
}
