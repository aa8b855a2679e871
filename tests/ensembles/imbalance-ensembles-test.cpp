// The cluster-balanced set and CSBBoost; adjustable random balance, random
// undersampling and RBBoost.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/matrix.h"
#include "core/random.h"
#include "core/vector.h"
#include "ensemble-fixtures.h"
#include "ensembles/csbboost.h"
#include "ensembles/distance-order.h"
#include "ensembles/random-balance.h"
#include "ensembles/tree-members.h"
#include "single/learner.h"
#include "support/test-support.h"
#include "trees/decision-tree.h"
#include "trees/forest-fixtures.h"
#include "trees/forest-rforest.h"
#include "trees/tree-columns.h"
#include "trees/tree-fixtures.h"

namespace {

// Two classes on one feature: n0 instances of class 0 spread over [0, 1) and n1
// of class 1 over [5, 6), in alternating order while both last.
SmallSet TwoBands(int n0, int n1) {
  std::vector<double> x;
  std::vector<int> y;
  for (int a = 0, b = 0; a < n0 || b < n1;) {
    if (a < n0) {
      x.push_back(static_cast<double>(a) / n0 + 0.0123);
      y.push_back(0);
      a++;
    }
    if (b < n1) {
      x.push_back(5.0 + static_cast<double>(b) / n1 + 0.0123);
      y.push_back(1);
      b++;
    }
  }
  return OnLine(x, y, 2);
}

// The output of a builder, released on destruction.
struct Balanced {
  double **data = nullptr;
  int *labels = nullptr;
  double *w = nullptr;
  int n = 0;
  bool rows_one_by_one = false;  // CreateCSBBoostDataset's rows
  ~Balanced() {
    if (data == nullptr) return;
    if (rows_one_by_one) {
      for (int i = 0; i < n; i++) FREE(data[i]);
      FREE(data);
    } else {
      FreeScalarMatrix(&data, n);
    }
    FREE(labels);
    if (w) FREE(w);
  }
  int Count(int c) const { return static_cast<int>(std::count(labels, labels + n, c)); }
  double Sum() const {
    double s = 0.0;
    for (int i = 0; i < n; i++) s += w[i];
    return s;
  }
};

// True when every instance of class c lies inside the range of the input's class c
// (a synthetic instance lies between two of them).
bool InsideClassRanges(const SmallSet &in, const Balanced &out) {
  for (int i = 0; i < out.n; i++) {
    double lo = 1e300, hi = -1e300;
    for (int j = 0; j < in.n; j++) {
      if (in.labels[j] != out.labels[i]) continue;
      lo = std::min(lo, in.values[j][0]);
      hi = std::max(hi, in.values[j][0]);
    }
    if (out.data[i][0] < lo - 1e-12 || out.data[i][0] > hi + 1e-12) return false;
  }
  return true;
}

// ---- The cluster-balanced set ----------------------------------------------------

TEST(CreateCSBBoostDataset, SmallClassOrNoInstanceCopiesTheInput) {
  GlobalParameters o = EnsembleOptions();
  SmallSet d = TwoBands(12, 4);
  Balanced b;
  b.rows_one_by_one = true;
  CreateCSBBoostDataset(&o, d.Rows(), d.n, d.Labels(), d.F, &b.data, &b.labels, &b.n);
  ASSERT_EQ(b.n, d.n);
  for (int i = 0; i < d.n; i++) {
    EXPECT_NE(b.data[i], d.rows[i]);  // a fresh copy
    EXPECT_EQ(b.data[i][0], d.values[i][0]);
    EXPECT_EQ(b.labels[i], d.labels[i]);
  }
  Balanced empty;
  empty.rows_one_by_one = true;
  CreateCSBBoostDataset(&o, d.Rows(), 0, d.Labels(), d.F, &empty.data, &empty.labels, &empty.n);
  EXPECT_EQ(empty.n, 0);
}

// Two equal classes of 10: class 1 is the minority; every majority cluster's share
// is its size, so all 10 majority rows stay, and the minority keeps its 10 and gains
// one synthetic row per cluster. With "CSBBoost minimum k" above every k that can
// be tried the class is one cluster instead of being dropped.
TEST(CreateCSBBoostDataset, EqualClassesAndClusterCounts) {
  struct Case {
    const char *name;
    int minimum_k, maximum_k;
    int lowest_extra, highest_extra;  // synthetic minority rows
  };
  const Case cases[] = {
      {"defaults", 2, 10, 1, 9},
      {"maximum k above the class size", 2, 50, 1, 9},
      {"minimum k above the bound", 20, 30, 1, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    GlobalParameters o = EnsembleOptions();
    o.csbboost_minimum_k = c.minimum_k;
    o.csbboost_maximum_k = c.maximum_k;
    srandom(7);
    SmallSet d = TwoBands(10, 10);
    Balanced b;
    b.rows_one_by_one = true;
    CreateCSBBoostDataset(&o, d.Rows(), d.n, d.Labels(), d.F, &b.data, &b.labels, &b.n);
    EXPECT_EQ(b.Count(0), 10);
    EXPECT_GE(b.Count(1), 10 + c.lowest_extra);
    EXPECT_LE(b.Count(1), 10 + c.highest_extra);
    EXPECT_TRUE(InsideClassRanges(d, b));
    // Every majority row is one of the input's, each once.
    std::vector<double> majority;
    for (int i = 0; i < b.n; i++)
      if (b.labels[i] == 0) majority.push_back(b.data[i][0]);
    std::sort(majority.begin(), majority.end());
    for (int a = 0; a < 10; a++) EXPECT_DOUBLE_EQ(majority[a], a / 10.0 + 0.0123);
  }
}

// An imbalanced set comes out with both classes near n / 2.
TEST(CreateCSBBoostDataset, ImbalancedClassesMeetNearHalf) {
  GlobalParameters o = EnsembleOptions();
  srandom(11);
  SmallSet d = TwoBands(60, 12);
  Balanced b;
  b.rows_one_by_one = true;
  CreateCSBBoostDataset(&o, d.Rows(), d.n, d.Labels(), d.F, &b.data, &b.labels, &b.n);
  // Shares truncate per cluster (at most one row lost each, one row at least).
  EXPECT_LE(b.Count(0), 36);
  EXPECT_GE(b.Count(0), 36 - 10);
  EXPECT_GE(b.Count(1), 36 - 10);
  EXPECT_LE(b.Count(1), 36 + 10);
  EXPECT_TRUE(InsideClassRanges(d, b));
}

// Two interleaved classes that each form clear groups (three of the majority, two
// of the minority, repeated points among them).
SmallSet GroupedClasses() {
  std::vector<std::vector<double>> v;
  std::vector<int> y;
  const double majority[3][2] = {{0, 0}, {10, 0}, {0, 10}}, minority[2][2] = {{5, 5}, {20, 20}};
  for (int i = 0; i < 72; i++) {
    const bool few = i % 3 == 0;
    const double *centre = few ? minority[(i / 3) % 2] : majority[i % 3 == 1 ? (i / 3) % 3 : 2];
    v.push_back({centre[0] + 0.1 * (i % 4), centre[1] + 0.1 * (i % 5)});
    y.push_back(few ? 1 : 0);
  }
  return SmallSet(v, y, 2);
}

// Whether two balanced sets are the same, row for row and bit for bit.
void ExpectSameSet(const Balanced &a, const Balanced &b, int n_features) {
  ASSERT_EQ(a.n, b.n);
  for (int i = 0; i < a.n; i++) {
    EXPECT_EQ(a.labels[i], b.labels[i]) << i;
    EXPECT_EQ(0, memcmp(a.data[i], b.data[i], sizeof(double) * n_features)) << i;
  }
}

// The silhouettes read from the distances between all the instances choose the
// clusters the distances between each class's own rows choose: the same set, row
// for row. The classes interleave (the cached rows are read in runs of one and
// two instances), so that distances read for the wrong instances would choose
// other clusters.
TEST(CreateCSBBoostDataset, CachedDistancesGiveTheSameSet) {
  GlobalParameters o = EnsembleOptions();
  SmallSet d = GroupedClasses();
  std::vector<std::vector<double>> distances(d.n, std::vector<double>(d.n));
  std::vector<double *> cache(d.n);
  for (int a = 0; a < d.n; a++) cache[a] = distances[a].data();
  CacheDistances(d.Rows(), d.n, d.F, nullptr, nullptr, cache.data());
  Balanced b[2];
  for (int road = 0; road < 2; road++) {
    b[road].rows_one_by_one = true;
    srandom(17);
    CreateCSBBoostDataset(&o, d.Rows(), d.n, d.Labels(), d.F, &b[road].data, &b[road].labels,
                          &b[road].n, road == 1 ? cache.data() : nullptr);
  }
  ExpectSameSet(b[0], b[1], d.F);
}

// Inside a member's generator scope (as binary relevance trains each label) the
// synthetic rows' draws stepped in place are RandomUniform's: the same set, and the
// generator left where the draws one by one leave it.
TEST(CreateCSBBoostDataset, SteppedMemberDrawsGiveTheSameSet) {
  GlobalParameters o = EnsembleOptions();
  SmallSet d = GroupedClasses();
  Balanced b[2];
  long after[2];
  for (int road = 0; road < 2; road++) {
    csbboost_steps_member_draws = road == 1;
    MemberRandomState member;
    SeedMemberRandomState(&member, 41u);
    MemberRandomScope scope(&member);
    b[road].rows_one_by_one = true;
    CreateCSBBoostDataset(&o, d.Rows(), d.n, d.Labels(), d.F, &b[road].data, &b[road].labels,
                          &b[road].n);
    after[road] = RandomDraw();
  }
  csbboost_steps_member_draws = true;
  EXPECT_GT(b[0].Count(1), d.n / 3);  // synthetic rows were formed
  ExpectSameSet(b[0], b[1], d.F);
  EXPECT_EQ(after[0], after[1]);
}

// Through the learner table: the forest lands in the model slot and separates the
// two bands; a full mask passes.
TEST(TrainCSBBoost, LearnsThroughTheLearnerTable) {
  GlobalParameters o = EnsembleOptions();
  o.random_forest_trees = 5;
  // Half of one feature rounds to none: the trees could not split.
  o.random_forest_percentage_of_features = 1.0;
  srandom(3);
  SmallSet d = TwoBands(30, 9);
  std::vector<int> full(d.n, 1);
  LearnerModel model{};
  void *ensemble = nullptr;
  ClassifierTraining(&o, LEARNER_CSBBOOST, d.Rows(), d.n, d.Labels(), d.F, 2, nullptr, nullptr,
                     full.data(), true, &model, &ensemble, nullptr);
  ASSERT_NE(model.any, nullptr);
  EXPECT_EQ(ensemble, nullptr);
  for (int i = 0; i < d.n; i++) {
    EXPECT_EQ(
        ClassifierOutput(&o, LEARNER_CSBBOOST, d.rows[i], d.F, 2, nullptr, nullptr, d.Rows(), d.n,
                         d.Labels(), nullptr, &model, d.labels[i], nullptr, -1, nullptr, &ensemble),
        d.labels[i]);
  }
  ClassifierFree(&o, &model, LEARNER_CSBBOOST, 2, d.F, &ensemble);
  EXPECT_EQ(model.any, nullptr);
}

// The forest grown over the caller's index extended by the synthetic rows is the
// forest grown over an index of the balanced set, tree for tree, and the balanced
// set is the same row for row: imbalanced sets of mostly one value per feature
// (synthetic rows between instances that share values, -0 beside +0, exceptions
// of many values) with up to 10 clusters or 3, a set whose minority is too small to
// cluster (every row a copy), and a set of many values per feature (its ends left
// untold: the set's own index). Over the caller's index, synthetic rows that repeat
// an instance named as it or indexed as rows of their own grow the same forest.
TEST(TrainCSBBoost, CallersIndexGrowsTheSameForest) {
  unsigned state = 23u;
  auto next = [&state]() {
    state = state * 1103515245u + 12345u;
    return (state >> 8) % 1000;
  };
  struct Case {
    const char *name;
    int minority_every;  // one instance in this many is of class 1
    int maximum_k;
    int exceptions_in;   // a value differs from its feature's common one in one in this many
    bool ends_told;
  };
  const Case cases[] = {{"imbalanced", 4, 10, 8, true},
                        {"few clusters", 3, 3, 8, true},
                        {"tiny minority", 30, 10, 8, true},
                        {"many values", 4, 10, 1, false}};
  int repeats = 0;  // synthetic rows whose two ends are one instance
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<double>> v;
    std::vector<int> y;
    for (int i = 0; i < 90; i++) {
      const bool few = i % c.minority_every == 0;
      // Exceptions to the common values, more often in the minority's first features.
      auto exception = [&](int f) {
        return static_cast<int>(next()) % c.exceptions_in == 0 || (few && f < 2 && next() % 3 == 0);
      };
      v.push_back({exception(0) ? static_cast<double>(1 + next() % 3) : 0.0,
                   exception(1) ? next() * 0.001 - 0.5 : 0.25,
                   exception(2) ? 2.5 : i > 0 && next() % 16 == 0 ? -0.0 : 0.0,
                   exception(3) ? 1.0 : 0.0, exception(4) ? next() * 0.01 : -1.5});
      y.push_back(few ? 1 : 0);
    }
    SmallSet d(v, y, 2);
    GlobalParameters o = EnsembleOptions();
    o.random_forest_trees = 10;
    o.csbboost_maximum_k = c.maximum_k;
    std::string print[3];
    Balanced b[3];
    for (int road = 0; road < 3; road++) {
      csbboost_extends_caller_index = road >= 1;
      csbboost_repeats_share_instances = road == 1;
      srandom(29);
      Forest *forest = TrainCSBBoost(&o, d.Rows(), d.n, d.Labels(), d.F, 2, nullptr, nullptr,
                                     nullptr);
      ASSERT_NE(forest, nullptr);
      print[road] = Fingerprint(forest);
      FreeRForest(forest);
      FREE(forest);
      // The set the forest learnt, drawn again from the same seed.
      b[road].rows_one_by_one = true;
      srandom(29);
      std::vector<int> ends;
      CreateCSBBoostDataset(&o, d.Rows(), d.n, d.Labels(), d.F, &b[road].data, &b[road].labels,
                            &b[road].n, nullptr, road == 1 ? &ends : nullptr);
      if (road != 1) continue;
      ASSERT_EQ(ends.size(), c.ends_told ? 2u * b[road].n : 0u);
      for (int r = 0; r < b[road].n; r++) {
        const int a = ends[2 * r], e = ends[2 * r + 1];
        repeats += c.ends_told && a == e;
        // A copy holds its instance's values, a synthetic row those its ends share.
        for (int f = 0; f < d.F; f++) {
          const bool shared = e < 0 || d.values[a][f] == d.values[e][f];
          EXPECT_TRUE(!shared || b[road].data[r][f] == d.values[a][f]) << r << " " << f;
        }
      }
    }
    csbboost_extends_caller_index = true;
    csbboost_repeats_share_instances = true;
    EXPECT_EQ(print[0], print[1]);
    EXPECT_EQ(print[1], print[2]);
    EXPECT_GT(print[0].size(), 300u);
    ExpectSameSet(b[0], b[1], d.F);
    // The same set with the copies borrowed: the caller's rows themselves, and the
    // same draws after them.
    double **lent = nullptr;
    int *lent_labels = nullptr, lent_n = 0;
    std::vector<char> borrowed;
    srandom(29);
    CreateCSBBoostDataset(&o, d.Rows(), d.n, d.Labels(), d.F, &lent, &lent_labels, &lent_n,
                          nullptr, nullptr, &borrowed);
    ASSERT_EQ(lent_n, b[0].n);
    ASSERT_EQ(borrowed.size(), static_cast<size_t>(lent_n));
    for (int r = 0; r < lent_n; r++) {
      EXPECT_EQ(lent_labels[r], b[0].labels[r]);
      EXPECT_EQ(0, memcmp(lent[r], b[0].data[r], sizeof(double) * d.F)) << r;
      const bool caller_row = std::find(d.Rows(), d.Rows() + d.n, lent[r]) != d.Rows() + d.n;
      EXPECT_EQ(borrowed[r] != 0, caller_row) << r;
      if (!borrowed[r]) FREE(lent[r]);
    }
    // Only a set whose ends are told is indexed over the caller's rows.
    EXPECT_EQ(std::count(borrowed.begin(), borrowed.end(), 1) > 0, c.ends_told);
    FREE(lent);
    FREE(lent_labels);
  }
  EXPECT_GT(repeats, 0);
}

// ---- Adjustable random balance and random undersampling ---------------------------

// Random size on n = 10 (7 and 3): the majority ends with 2 to 7 instances; the ratio
// band with n_M = 90, n_m = 10 and p = 0.9 draws the majority size from 8 to 97. The
// size stays n, the weights sum to 1, and every synthetic instance lies between two
// of its class. "Weighted Hybrid Ensemble SMOTE k" 0 leaves no neighbour to take.
TEST(AdjustableRandomBalance, SizesWeightsAndSegments) {
  struct Case {
    const char *name;
    int n0, n1;
    bool random_size;
    int smote_k;
    int lowest_majority, highest_majority;
  };
  const Case cases[] = {
      {"random size", 7, 3, true, 3, 2, 7},
      {"ratio band", 90, 10, false, 3, 8, 97},
      {"no neighbour", 7, 3, true, 0, 2, 7},
      {"one minority instance", 9, 1, true, 3, 2, 7},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    GlobalParameters o = EnsembleOptions();
    o.weighted_hybrid_ensemble_smote_k = c.smote_k;
    SmallSet d = TwoBands(c.n0, c.n1);
    std::vector<double> w(d.n, 2.385);
    int lowest = d.n, highest = 0;
    for (int seed = 1; seed <= 40; seed++) {
      srandom(seed);
      Balanced b;
      AdjustableRandomBalance(&o, d.Rows(), d.n, w.data(), d.Labels(), d.F, &b.data, &b.labels,
                              &b.n, &b.w, c.random_size);
      ASSERT_EQ(b.n, d.n);
      EXPECT_NEAR(b.Sum(), 1.0, 1e-12);
      EXPECT_TRUE(InsideClassRanges(d, b));
      EXPECT_GE(b.Count(1), 1);
      lowest = std::min(lowest, b.Count(0));
      highest = std::max(highest, b.Count(0));
    }
    EXPECT_GE(lowest, c.lowest_majority);
    EXPECT_LE(highest, c.highest_majority);
  }
}

// Real instances keep their weights, synthetic ones get 1/n (before normalising);
// one class only comes back as a copy.
TEST(AdjustableRandomBalance, WeightsOfRealAndSyntheticInstances) {
  GlobalParameters o = EnsembleOptions();
  SmallSet d = TwoBands(6, 4);
  std::vector<double> w(d.n);
  for (int i = 0; i < d.n; i++) w[i] = 0.05 * (i + 1);  // sum 2.75
  srandom(5);
  Balanced b;
  AdjustableRandomBalance(&o, d.Rows(), d.n, w.data(), d.Labels(), d.F, &b.data, &b.labels, &b.n,
                          &b.w, true);
  double total = 0.0;  // the weights as they were before normalising
  for (int i = 0; i < b.n; i++) {
    int source = -1;
    for (int j = 0; j < d.n; j++)
      if (d.values[j][0] == b.data[i][0]) source = j;
    total += source >= 0 ? w[source] : 0.1;
  }
  for (int i = 0; i < b.n; i++) {
    int source = -1;
    for (int j = 0; j < d.n; j++)
      if (d.values[j][0] == b.data[i][0]) source = j;
    EXPECT_NEAR(b.w[i], (source >= 0 ? w[source] : 0.1) / total, 1e-12);
  }

  SmallSet one = OnLine({0.5, 1.5, 2.5}, {0, 0, 0}, 2);
  std::vector<double> w3 = {1, 1, 2};
  Balanced copy;
  AdjustableRandomBalance(&o, one.Rows(), 3, w3.data(), one.Labels(), 1, &copy.data, &copy.labels,
                          &copy.n, &copy.w, true);
  ASSERT_EQ(copy.n, 3);
  EXPECT_EQ(copy.data[2][0], 2.5);
  EXPECT_DOUBLE_EQ(copy.w[2], 0.5);
}

TEST(RandomUndersample, KeepsTheMinorityAndAsManyMajority) {
  SmallSet equal = TwoBands(5, 5);
  std::vector<double> w(10, 1.0);
  srandom(9);
  Balanced b;
  RandomUndersample(equal.Rows(), 10, w.data(), equal.Labels(), 1, &b.data, &b.labels, &b.n, &b.w);
  ASSERT_EQ(b.n, 10);
  // Class 1 (the minority of a tie) first, in order; then all of class 0.
  for (int j = 0; j < 5; j++) {
    EXPECT_EQ(b.labels[j], 1);
    EXPECT_EQ(b.data[j][0], 5.0 + j / 5.0 + 0.0123);
    EXPECT_EQ(b.labels[5 + j], 0);
  }
  EXPECT_NEAR(b.Sum(), 1.0, 1e-12);

  SmallSet uneven = TwoBands(9, 3);
  std::vector<double> w12(12, 0.5);
  Balanced u;
  RandomUndersample(uneven.Rows(), 12, w12.data(), uneven.Labels(), 1, &u.data, &u.labels, &u.n,
                    &u.w);
  EXPECT_EQ(u.n, 6);
  EXPECT_EQ(u.Count(0), 3);
  EXPECT_EQ(u.Count(1), 3);
  EXPECT_DOUBLE_EQ(u.w[0], 1.0 / 6);
}

// ---- RBBoost ---------------------------------------------------------------------

// The refusals of both trainers, in their order: the class count, sparse data, a
// partial instance mask, a partial feature mask (each case also breaks the later
// rules, which must not speak first).
TEST(ImbalanceTrainers, RefusalsInOrder) {
  SmallSet d = TwoBands(8, 8);
  SparseRows sparse(d);
  std::vector<int> partial(d.n, 1), features = {0};
  partial[3] = 0;
  struct Case {
    const char *name;
    int classes;
    int **index;
    const int *subset, *mask;
    int status;
    const char *message;  // after the category, with %s for the trainer's name
  };
  const Case cases[] = {
      {"three classes", 3, sparse.Index(), nullptr, nullptr, 6,
       "Invalid arguments: %s only valid for two class problems\n"},
      {"sparse", 2, sparse.Index(), partial.data(), nullptr, 1,
       "Not yet implemented: Sparse format for %s method\n"},
      {"subset", 2, nullptr, partial.data(), features.data(), 1,
       "Not yet implemented: %s for subset selection\n"},
      {"subspace", 2, nullptr, nullptr, features.data(), 1,
       "Not yet implemented: %s for subspace selection\n"},
  };
  for (const char *trainer : {"CSBBoost", "TrainRBBoost"}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(trainer) + " " + c.name);
      GlobalParameters o = EnsembleOptions();
      ChildResult r = RunInChild([&] {
        if (std::string(trainer) == "CSBBoost")
          TrainCSBBoost(&o, d.Rows(), d.n, d.Labels(), d.F, c.classes, c.index, c.subset, c.mask);
        else
          TrainRBBoost(&o, d.Rows(), d.n, d.Labels(), d.F, c.classes, c.index, c.subset, c.mask);
      });
      char message[160];
      snprintf(message, sizeof message, c.message, trainer);
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.output, message);
    }
  }
}

// Ensemble size 0 gives an empty record that answers class 0; on separable bands
// every member is perfect (the balanced set's synthetic instances stay inside their
// class), so each gets the maximum alpha and the ensemble separates the bands; the
// same seed gives the same record.
TEST(TrainRBBoost, EmptyAndPerfectMembers) {
  GlobalParameters o = EnsembleOptions();
  SmallSet d = TwoBands(20, 6);
  o.ensemble_size = 0;
  BoostEnsemble *none =
      TrainRBBoost(&o, d.Rows(), d.n, d.Labels(), d.F, 2, nullptr, nullptr, nullptr);
  EXPECT_EQ(none->T, 0);
  EXPECT_EQ(AdaBoostOutput(&o, none, d.rows[0], 1, 2, nullptr, nullptr, d.Rows(), d.n, d.Labels(),
                           nullptr, -1, nullptr, nullptr),
            0);
  ReleaseEnsemble(o, none, 2);

  o.ensemble_size = 4;
  auto train = [&] {
    srandom(13);
    return TrainRBBoost(&o, d.Rows(), d.n, d.Labels(), d.F, 2, nullptr, nullptr, nullptr);
  };
  BoostEnsemble *a = train();
  BoostEnsemble *b = train();
  ASSERT_EQ(a->T, 4);
  for (int t = 0; t < a->T; t++) {
    EXPECT_EQ(a->alpha[t], o.boosting_maximum_alpha) << t;
    EXPECT_EQ(a->alpha[t], b->alpha[t]);
  }
  for (int i = 0; i < d.n; i++) {
    EXPECT_EQ(AdaBoostOutput(&o, a, d.rows[i], 1, 2, nullptr, nullptr, d.Rows(), d.n, d.Labels(),
                             nullptr, d.labels[i], nullptr, nullptr),
              d.labels[i]);
  }
  ReleaseEnsemble(o, a, 2);
  ReleaseEnsemble(o, b, 2);
}

// Overlapping classes: members err and their alphas fall inside the bounds, most
// of them above the minimum.
TEST(TrainRBBoost, ErringMembersStayWithinTheAlphaBounds) {
  GlobalParameters o = EnsembleOptions();
  o.ensemble_size = 6;
  o.multi_classifier_base_learner = LEARNER_DT_ID3;
  std::vector<double> x;
  std::vector<int> y;
  for (int i = 0; i < 40; i++) {
    x.push_back(std::fmod(i * 0.618034, 1.0) + (i % 3 == 0 ? 0.4 : 0.0));
    y.push_back(i % 3 == 0 ? 1 : 0);
  }
  SmallSet d = OnLine(x, y, 2);
  srandom(17);
  BoostEnsemble *e = TrainRBBoost(&o, d.Rows(), d.n, d.Labels(), d.F, 2, nullptr, nullptr, nullptr);
  int weighed = 0;
  for (int t = 0; t < e->T; t++) {
    EXPECT_GE(e->alpha[t], o.boosting_minimum_alpha);
    EXPECT_LE(e->alpha[t], o.boosting_maximum_alpha);
    weighed += e->alpha[t] > o.boosting_minimum_alpha;
  }
  EXPECT_GE(weighed, e->T / 2);
  // The first member learns under uniform weights and its tree's scores are crisp
  // (pure leaves), so its pseudo-loss is its error rate on the set and its alpha
  // (1 - error) / error.
  int wrong = 0;
  for (int i = 0; i < d.n; i++)
    wrong += ClassifierOutput(&o, e->base, d.rows[i], 1, 2, nullptr, nullptr, d.Rows(), d.n,
                              d.Labels(), nullptr, &e->bcs[0], d.labels[i], nullptr, -1, nullptr,
                              nullptr) != d.labels[i];
  const double error = static_cast<double>(wrong) / d.n;
  ASSERT_GT(error, 0.0);
  ASSERT_LT(error, 0.5);
  EXPECT_NEAR(e->alpha[0], std::min((1.0 - error) / error, o.boosting_maximum_alpha), 1e-9);
  ReleaseEnsemble(o, e, 2);
}

}  // namespace

namespace {

// Fifty instances of four kinds of columns (few values, many values, binary, fine
// steps), one in four of class 1 and those mostly high on the first two.
SmallSet ImbalancedColumns() {
  std::vector<std::vector<double>> v;
  std::vector<int> y;
  unsigned state = 99;
  auto next = [&state](int k) {
    state = state * 1103515245u + 12345u;
    return static_cast<int>((state >> 8) % k);
  };
  for (int i = 0; i < 50; i++) {
    const int c = i % 4 == 0 ? 1 : 0;
    v.push_back({static_cast<double>(next(4) + c), next(300) * 0.01 + c, next(2) * 1.0,
                 i * 0.013});
    y.push_back(next(9) == 0 ? 1 - c : c);
  }
  return SmallSet(v, y, 2);
}

std::string Record(const GlobalParameters &o, BoostEnsemble *e, int F) {
  std::string record;
  for (int t = 0; t < e->T; t++) {
    // Every bit of alpha: it sums the weights the rounds before left.
    char alpha[32];
    snprintf(alpha, sizeof alpha, "%a ", e->alpha[t]);
    record += alpha;
    AppendExact(static_cast<const DTNode *>(e->bcs[t].dt), 2, &record);
  }
  ReleaseEnsemble(o, e, 2);
  (void)F;
  return record;
}

}  // namespace

// The SMOTE neighbours walked from the ordered distances of the rows are the ones
// the search finds, and those kept from round to round (searched or walked) the
// ones found afresh in every round: the same balanced sets for the same draws.
TEST(AdjustableRandomBalance, WalkedNeighboursAreTheSearchedOnes) {
  GlobalParameters o = EnsembleOptions();
  SmallSet d = ImbalancedColumns();
  const EnsembleSet s = {d.Rows(), d.n, d.Labels(), d.F, 2, nullptr, nullptr, nullptr};
  HeldDistances held = HoldDistances(s);
  ASSERT_NE(held.order, nullptr);
  std::vector<double> w(d.n, 1.0);
  for (int k : {1, 3, 5}) {
    o.weighted_hybrid_ensemble_smote_k = k;
    RandomBalanceNeighbours searched, walked;
    walked.order = held.order;
    for (int round = 0; round < 6; round++) {
      SCOPED_TRACE("k " + std::to_string(k) + " round " + std::to_string(round));
      Balanced a, b, c;
      srandom(40 + round);
      AdjustableRandomBalance(&o, d.Rows(), d.n, w.data(), d.Labels(), d.F, &a.data, &a.labels,
                              &a.n, &a.w, true, &searched);
      srandom(40 + round);
      AdjustableRandomBalance(&o, d.Rows(), d.n, w.data(), d.Labels(), d.F, &b.data, &b.labels,
                              &b.n, &b.w, true, &walked);
      srandom(40 + round);
      AdjustableRandomBalance(&o, d.Rows(), d.n, w.data(), d.Labels(), d.F, &c.data, &c.labels,
                              &c.n, &c.w, true, nullptr);
      for (const Balanced *other : {&b, &c}) {
        ASSERT_EQ(a.n, other->n);
        for (int i = 0; i < a.n; i++) {
          EXPECT_EQ(a.labels[i], other->labels[i]);
          EXPECT_EQ(a.w[i], other->w[i]);
          for (int f = 0; f < d.F; f++) EXPECT_EQ(a.data[i][f], other->data[i][f]) << i << " " << f;
        }
      }
    }
  }
  ReleaseDistances(&held);
}

// The index of a round's synthetic rows placed only where their two ends differ is
// the index of every value placed: over the rounds of random balance (any draws),
// and for rows at the ends of the draws' range and beyond the ends.
TEST(ExtendDTColumnsBetween, IsTheIndexOfEveryValuePlaced) {
  GlobalParameters o = EnsembleOptions();
  SmallSet d = FrequentColumns();
  DTColumns *base = BuildDTColumns(d.Rows(), d.n, d.F, nullptr, nullptr);
  ASSERT_NE(base->default_rank, nullptr);
  std::vector<double> w(d.n, 1.0 / d.n);
  RandomBalanceNeighbours neighbours;
  BalancedPlaces b;
  int new_values = 0;
  for (int round = 0; round < 8; round++) {
    SCOPED_TRACE(round);
    srandom(60 + round);
    RandomBalancePlaces(&o, d.Rows(), d.n, w.data(), d.Labels(), d.F, true, &neighbours, &b);
    std::vector<double *> rows;
    for (int t = 0; t < b.n_synthetic; t++) rows.push_back(b.synthetic.data() + t * d.F);
    DTColumns *old_road = ExtendDTColumns(base, rows.data(), b.n_synthetic);
    DTColumns *new_road =
        ExtendDTColumnsBetween(base, rows.data(), b.n_synthetic, b.from.data(), b.to.data());
    ExpectSameIndex(old_road, new_road);
    new_values += old_road->first_value[d.F - 1] + old_road->n_distinct[d.F - 1] -
                  (base->first_value[d.F - 1] + base->n_distinct[d.F - 1]);
    FreeDTColumns(old_road);
    FreeDTColumns(new_road);
  }
  EXPECT_GT(new_values, 20);
  // Rows at u = 0, 1, the lowest draw, and outside [0, 1].
  const double weights[] = {0.0, 1.0, -1.0 / 2147483647.0, 1.5, -0.5, 0.37};
  std::vector<std::vector<double>> rows;
  std::vector<int> from, to;
  for (int t = 0; t < 36; t++) {
    from.push_back((7 * t) % d.n);
    to.push_back((11 * t + 3) % d.n);
    std::vector<double> row(d.F);
    for (int f = 0; f < d.F; f++) {
      const double a = d.values[from[t]][f], c = d.values[to[t]][f];
      row[f] = a + weights[t % 6] * (c - a);
    }
    rows.push_back(row);
  }
  std::vector<double *> pointers;
  for (auto &r : rows) pointers.push_back(r.data());
  DTColumns *old_road = ExtendDTColumns(base, pointers.data(), 36);
  DTColumns *new_road = ExtendDTColumnsBetween(base, pointers.data(), 36, from.data(), to.data());
  ExpectSameIndex(old_road, new_road);
  FreeDTColumns(old_road);
  FreeDTColumns(new_road);
  FreeDTColumns(base);
}

MemberRandomState *hooked_state = nullptr;
std::vector<long> hooked_draws;
long HookedDraw() {
  int32_t r = 0;
  random_r(&hooked_state->data, &r);
  hooked_draws.push_back(r);
  return r;
}

// Under a member's generator the synthetic rows' draws are stepped in place: the
// same rows as one call per draw (through the test hook) from the same state,
// -0, NaN and infinities among the values; the last row is a + u (b - a) of the
// last draws in every feature, and every row lies between its ends.
TEST(RandomBalancePlaces, SteppedDrawsGiveTheCalledOnes) {
  GlobalParameters o = EnsembleOptions();
  SmallSet d = FrequentColumns();
  std::vector<double> w(d.n, 1.0 / d.n);
  int synthetic = 0;
  for (int round = 0; round < 8; round++) {
    SCOPED_TRACE(round);
    BalancedPlaces b[2];
    MemberRandomState state[2];
    for (int road = 0; road < 2; road++) {
      SeedMemberRandomState(&state[road], 80 + round);
      MemberRandomScope scope(&state[road]);
      hooked_state = &state[road];
      random_source_override = road == 1 ? HookedDraw : nullptr;
      RandomBalanceNeighbours neighbours;
      RandomBalancePlaces(&o, d.Rows(), d.n, w.data(), d.Labels(), d.F, true, &neighbours,
                          &b[road]);
      random_source_override = nullptr;
    }
    ASSERT_EQ(b[0].n_synthetic, b[1].n_synthetic);
    synthetic += b[0].n_synthetic;
    if (b[0].n_synthetic > 0) {
      const int t = b[0].n_synthetic - 1;
      for (int f = 0; f < d.F; f++) {
        const double a = d.values[b[1].from[t]][f], c = d.values[b[1].to[t]][f];
        const double u =
            (static_cast<double>(hooked_draws[hooked_draws.size() - d.F + f]) - 1.0) / 2147483647.0;
        const double expected = a + u * (c - a), got = b[0].synthetic[t * d.F + f];
        EXPECT_EQ(memcmp(&expected, &got, sizeof got), 0) << f << " " << expected << " " << got;
      }
    }
    // Every row holds its ends' number where they hold one finite number (not -0),
    // and a number between two different finite ones other than the first.
    for (int t = 0; t < b[0].n_synthetic; t++)
      for (int f = 0; f < d.F; f++) {
        const double a = d.values[b[0].from[t]][f], c = d.values[b[0].to[t]][f];
        const double got = b[0].synthetic[t * d.F + f];
        if (a == c && std::isfinite(a) && !(a == 0.0 && std::signbit(a))) {
          EXPECT_EQ(memcmp(&a, &got, sizeof got), 0) << t << " " << f;
        } else if (a != c && std::isfinite(a) && std::isfinite(c)) {
          EXPECT_NE(got, a) << t << " " << f;
          EXPECT_TRUE(got >= std::min(a, c) && got <= std::max(a, c)) << t << " " << f;
        }
      }
    EXPECT_EQ(b[0].origin, b[1].origin);
    EXPECT_EQ(b[0].from, b[1].from);
    EXPECT_EQ(b[0].to, b[1].to);
    const size_t values = static_cast<size_t>(b[0].n_synthetic) * d.F;
    if (values > 0) {
      EXPECT_EQ(memcmp(b[0].synthetic.data(), b[1].synthetic.data(), sizeof(double) * values), 0);
    }
    MemberRandomScope scope(&state[0]);
    const long next = RandomDraw();
    MemberRandomScope other(&state[1]);
    EXPECT_EQ(next, RandomDraw());
  }
  EXPECT_GT(synthetic, 30);
}

// Synthetic rows whose features are tested two at a time are those tested one by
// one, bit for bit (-0, NaN and infinities among the ends' values, odd and even
// feature counts).
TEST(RandomBalancePlaces, PairedTestsGiveTheRowsOfSingleTests) {
  GlobalParameters o = EnsembleOptions();
  for (bool frequent : {true, false}) {
    // Each row four times over: more features than one block of eight tests.
    SmallSet narrow = frequent ? FrequentColumns() : ImbalancedColumns();
    std::vector<std::vector<double>> wide;
    for (const auto &row : narrow.values) {
      wide.emplace_back();
      for (int copy = 0; copy < 4; copy++) wide.back().insert(wide.back().end(), row.begin(), row.end());
    }
    SmallSet d(wide, narrow.labels, 2);
    std::vector<double> w(d.n, 1.0 / d.n);
    // The rows' first F features (the last one left out: an odd count).
    for (int F : {d.F, d.F - 1}) {
      SCOPED_TRACE(F);
      int synthetic = 0;
      for (int round = 0; round < 6; round++) {
        // Roads: tested in eights and interpolated in lanes, one by one, in eights
        // and interpolated one by one.
        BalancedPlaces b[3];
        for (int road = 0; road < 3; road++) {
          MemberRandomState state;
          SeedMemberRandomState(&state, 90 + round);
          MemberRandomScope scope(&state);
          interpolation_tests_pairs = road != 1;
          interpolation_in_lanes = road == 0;
          RandomBalanceNeighbours neighbours;
          RandomBalancePlaces(&o, d.Rows(), d.n, w.data(), d.Labels(), F, true, &neighbours,
                              &b[road]);
          interpolation_tests_pairs = true;
          interpolation_in_lanes = true;
        }
        for (int road = 1; road < 3; road++) {
          ASSERT_EQ(b[0].n_synthetic, b[road].n_synthetic);
          const size_t values = static_cast<size_t>(b[0].n_synthetic) * F;
          if (values > 0) {
            EXPECT_EQ(
                memcmp(b[0].synthetic.data(), b[road].synthetic.data(), sizeof(double) * values), 0)
                << road;
          }
        }
        synthetic += b[0].n_synthetic;
      }
      EXPECT_GT(synthetic, 20);
    }
  }
}

// RandomBalancePlaces (random sizes) over d from a member generator seeded `seed`;
// returns the generator's next draw after it.
long BalanceFromSeed(const GlobalParameters &o, SmallSet &d, const std::vector<double> &w,
                     unsigned seed, RandomBalanceNeighbours *neighbours, BalancedPlaces *b) {
  MemberRandomState state;
  SeedMemberRandomState(&state, seed);
  MemberRandomScope scope(&state);
  RandomBalancePlaces(&o, d.Rows(), d.n, w.data(), d.Labels(), d.F, true, neighbours, b);
  return RandomDraw();
}

// The same places, ends, labels, weights and synthetic rows (F features), bit for bit.
void ExpectSameBalance(const BalancedPlaces &a, const BalancedPlaces &b, int F) {
  ASSERT_EQ(a.n_synthetic, b.n_synthetic);
  EXPECT_EQ(a.origin, b.origin);
  EXPECT_EQ(a.from, b.from);
  EXPECT_EQ(a.to, b.to);
  EXPECT_EQ(a.labels, b.labels);
  EXPECT_EQ(a.weights, b.weights);
  const size_t values = static_cast<size_t>(a.n_synthetic) * F;
  if (values > 0) {
    EXPECT_EQ(memcmp(a.synthetic.data(), b.synthetic.data(), sizeof(double) * values), 0);
  }
}

// For `rounds` seeds from `seed` on, BalanceFromSeed (equal weights) by two roads
// into b[0] and b[1], which give the same balance and the same draw after it:
// road 0 with *road_switch true, road 1 with it false (true again after), each
// with a fresh neighbours record over `index` and places deferring rows where
// `defer`; form(road, neighbours, b) reads a road's records before they go.
// Returns the synthetic rows of road 0.
template <typename Form>
int ExpectSameByTwoRoads(const GlobalParameters &o, SmallSet &d, int rounds, unsigned seed,
                         bool *road_switch, const DTColumns *index, bool defer, Form form) {
  const std::vector<double> w(d.n, 1.0 / d.n);
  int synthetic = 0;
  for (int round = 0; round < rounds; round++) {
    SCOPED_TRACE(round);
    BalancedPlaces b[2];
    long next[2];
    for (int road = 0; road < 2; road++) {
      *road_switch = road == 0;
      RandomBalanceNeighbours neighbours;
      neighbours.columns = index;
      b[road].defer = defer;
      next[road] = BalanceFromSeed(o, d, w, seed + round, &neighbours, &b[road]);
      *road_switch = true;
      form(road, neighbours, b);
    }
    ExpectSameBalance(b[0], b[1], d.F);
    EXPECT_EQ(next[0], next[1]);
    synthetic += b[0].n_synthetic;
  }
  return synthetic;
}

// Synthetic rows that test only the features their ends list in the column index
// (and those its defaults cannot vouch for: +0 and -0 at one rank, NaN, infinities;
// -0 and +0 listed as one value) are those that test every feature, bit for bit,
// with the same draws after them.
TEST(RandomBalancePlaces, ListedEntriesGiveTheRowsOfEveryTest) {
  GlobalParameters o = EnsembleOptions();
  for (bool frequent : {true, false}) {
    SCOPED_TRACE(frequent ? "frequent values" : "many values");
    SmallSet plain = frequent ? FrequentColumns() : ImbalancedColumns();
    // -0 and +0 off the default (0.25) of the third column: one value in the index.
    std::vector<std::vector<double>> values = plain.values;
    for (int i = 0; frequent && i < plain.n; i += 5) values[i][2] = i % 10 ? -0.0 : 0.0;
    SmallSet d(values, plain.labels, 2);
    DTColumns *index = BuildDTColumns(d.Rows(), d.n, d.F, nullptr, nullptr);
    ASSERT_NE(index, nullptr);
    if (frequent) {
      ASSERT_NE(index->default_rank, nullptr);
    }
    const int synthetic =
        ExpectSameByTwoRoads(o, d, 8, 60, &interpolation_reads_entries, index, false,
                             [](int, const RandomBalanceNeighbours &, BalancedPlaces *) {});
    EXPECT_GT(synthetic, 30);
    FreeDTColumns(index);
  }
}

// A zero at an end of a synthetic row taken from the index where every zero of the
// feature is the index's +0 gives the rows and cells of the zero read from the end's
// row, bit for bit, rows written at once and deferred; a feature holding -0 (at
// its default, beside numbers so small that a share of them rounds to a zero whose
// sign the end's zero decides) keeps reading the rows.
TEST(RandomBalancePlaces, ZerosFromTheIndexAreTheRowsZeros) {
  GlobalParameters o = EnsembleOptions();
  SmallSet plain = FrequentColumns();
  std::vector<std::vector<double>> values = plain.values;
  for (int i = 0; i < plain.n; i += 4) values[i][1] = -std::numeric_limits<double>::denorm_min();
  SmallSet d(values, plain.labels, 2);
  DTColumns *index = BuildDTColumns(d.Rows(), d.n, d.F, nullptr, nullptr);
  ASSERT_NE(index, nullptr);
  ASSERT_TRUE(DTColumnsExtendByCells(index));
  for (bool defer : {false, true}) {
    SCOPED_TRACE(defer ? "deferred" : "written at once");
    std::vector<DTAddedCell> cells[2];
    long negative_zeros = 0;
    const auto form = [&](int road, const RandomBalanceNeighbours &neighbours, BalancedPlaces *b) {
      listed_zeros_from_index = road == 0;
      cells[road].clear();
      for (int t = 0; t < b[road].n_synthetic; t++) {
        const long at = static_cast<long>(cells[road].size());
        cells[road].resize(at + 2 * d.F);
        cells[road].resize(at + SyntheticRowCells(d.Rows(), d.F, &neighbours, t, b[road],
                                                  cells[road].data() + at));
        FormSyntheticRow(d.Rows(), d.F, &neighbours, t, &b[road]);
      }
      listed_zeros_from_index = true;
      if (road == 0) return;
      ASSERT_EQ(cells[0].size(), cells[1].size());
      for (size_t k = 0; k < cells[0].size(); k++) {
        EXPECT_EQ(cells[0][k].column, cells[1][k].column);
        EXPECT_EQ(cells[0][k].rank, cells[1][k].rank);
        EXPECT_EQ(memcmp(&cells[0][k].value, &cells[1][k].value, sizeof(double)), 0);
        negative_zeros += cells[0][k].value == 0.0 && std::signbit(cells[0][k].value);
      }
    };
    const int synthetic =
        ExpectSameByTwoRoads(o, d, 24, 90, &listed_zeros_from_index, index, defer, form);
    EXPECT_GT(synthetic, 60);
    EXPECT_GT(negative_zeros, 5);
  }
  FreeDTColumns(index);
}

// The features whose rows hold -0, held for the set, list the features the rows
// read and those whose zeros the index gives as marking them row by row does, and
// balance the same sets: -0 at a default of +0 (the fixture's second column), and
// none.
TEST(RandomBalancePlaces, HeldMinusZerosListTheSameFeatures) {
  GlobalParameters o = EnsembleOptions();
  SmallSet plain = FrequentColumns();
  for (bool minus : {true, false}) {
    SCOPED_TRACE(minus ? "-0 at a default" : "no -0");
    std::vector<std::vector<double>> values = plain.values;
    if (!minus)
      for (auto &row : values) row[1] = row[1] == 0.0 ? 0.0 : row[1];
    SmallSet d(values, plain.labels, 2);
    const EnsembleSet set = {d.Rows(), d.n, d.Labels(), d.F, 2, nullptr, nullptr, nullptr};
    DTColumns *index = BuildDTColumns(d.Rows(), d.n, d.F, nullptr, nullptr);
    ASSERT_NE(index, nullptr);
    const uint64_t *held = HoldMinusZeros(set);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held[1] != 0, minus);
    const std::vector<double> w(d.n, 1.0 / d.n);
    RandomBalanceNeighbours neighbours[2];
    BalancedPlaces b[2];
    for (int road = 0; road < 2; road++) {
      neighbours[road].columns = index;
      neighbours[road].minus_zero = road == 1 ? held : nullptr;
      BalanceFromSeed(o, d, w, 31, &neighbours[road], &b[road]);
    }
    EXPECT_EQ(neighbours[0].unlisted, neighbours[1].unlisted);
    EXPECT_EQ(neighbours[0].plus_zero, neighbours[1].plus_zero);
    EXPECT_EQ(std::count(neighbours[0].unlisted.begin(), neighbours[0].unlisted.end(), 1), minus);
    ExpectSameBalance(b[0], b[1], d.F);
    ReleaseMinusZeros(held);
    FreeDTColumns(index);
  }
}

// Synthetic rows and cells whose draws' uniform values are formed by products are
// those formed by the division, bit for bit: rows tested four features side by
// side, two at a time and by the index's entries, written at once and deferred, and
// their cells in their rows' order and column by column.
TEST(RandomBalancePlaces, UniformsByProductGiveTheRowsOfTheDivision) {
  GlobalParameters o = EnsembleOptions();
  for (bool frequent : {true, false}) {
    // Each row four times over: blocks of eight features and a remainder.
    const SmallSet narrow = frequent ? FrequentColumns() : ImbalancedColumns();
    std::vector<std::vector<double>> wide;
    for (const auto &row : narrow.values) {
      wide.emplace_back();
      for (int copy = 0; copy < 4; copy++)
        wide.back().insert(wide.back().end(), row.begin(), row.end() - (copy == 3));
    }
    SmallSet d(wide, narrow.labels, 2);
    DTColumns *index = frequent ? BuildDTColumns(d.Rows(), d.n, d.F, nullptr, nullptr) : nullptr;
    for (bool listed : {false, true}) {
      if (listed && !frequent) continue;
      for (bool defer : {false, true}) {
        SCOPED_TRACE(testing::Message() << frequent << listed << defer);
        std::vector<DTAddedCell> cells[2];
        std::vector<DTColumnCell> by_column[2];
        long interpolated = 0;
        const auto form = [&](int road, const RandomBalanceNeighbours &neighbours,
                              BalancedPlaces *b) {
          uniform_by_product = road == 0;
          cells[road].clear();
          PlacesRound r;
          for (int t = 0; t < b[road].n_synthetic; t++) {
            if (listed) {
              const long at = static_cast<long>(cells[road].size());
              cells[road].resize(at + 2 * d.F);
              cells[road].resize(at + SyntheticRowCells(d.Rows(), d.F, &neighbours, t, b[road],
                                                        cells[road].data() + at));
              r.extended_synthetic.push_back(t);
            }
            FormSyntheticRow(d.Rows(), d.F, &neighbours, t, &b[road]);
          }
          if (listed) {
            SyntheticColumnCells(d.Rows(), d.F, &neighbours, b[road], &r);
            // Each column's cells (the room between them is not written).
            by_column[road].clear();
            for (size_t j = 0; j < r.column_end.size(); j++)
              by_column[road].insert(by_column[road].end(),
                                     r.column_cells.begin() + r.column_first[j],
                                     r.column_cells.begin() + r.column_end[j]);
          }
          uniform_by_product = true;
          if (road == 0) return;
          ASSERT_EQ(cells[0].size(), cells[1].size());
          for (size_t k = 0; k < cells[0].size(); k++) {
            EXPECT_EQ(cells[0][k].rank, cells[1][k].rank);
            EXPECT_EQ(memcmp(&cells[0][k].value, &cells[1][k].value, sizeof(double)), 0);
            interpolated += cells[0][k].rank == kDTReadRank;
          }
          ASSERT_EQ(by_column[0].size(), by_column[1].size());
          for (size_t k = 0; k < by_column[0].size(); k++) {
            EXPECT_EQ(by_column[0][k].row, by_column[1][k].row);
            EXPECT_EQ(memcmp(&by_column[0][k].value, &by_column[1][k].value, sizeof(double)), 0);
          }
        };
        const int synthetic = ExpectSameByTwoRoads(o, d, 6, 120, &uniform_by_product,
                                                   listed ? index : nullptr, defer, form);
        EXPECT_GT(synthetic, 30);
        EXPECT_EQ(interpolated > 30, listed);
      }
    }
    if (index) FreeDTColumns(index);
  }
}

// Synthetic rows left for later and written afterwards, in any order, are those
// written at once, bit for bit, and the draws after the call are the same (rows
// tested by the index's entries and by every feature). Over the fixture's columns
// once and thirteen times over, a deferred row's draws formed in 512-bit vectors
// (2) and in the streams' own (0), both with the stream's AVX2 road off, and by
// that road (the default, taken first).
TEST(RandomBalancePlaces, DeferredRowsAreTheRowsWrittenAtOnce) {
  GlobalParameters o = EnsembleOptions();
  const SmallSet plain = FrequentColumns();
  for (int copies : {1, 13})
    for (const auto &[zmm, avx2] : {std::pair{2, 0}, std::pair{0, 0}, std::pair{1, 1}}) {
      SCOPED_TRACE(testing::Message() << copies << " copies, draws road " << zmm << ", avx2 "
                                      << avx2);
      additive_stream_in_avx2 = avx2;
      std::vector<std::vector<double>> values(plain.n);
      for (int i = 0; i < plain.n; i++)
        for (int k = 0; k < copies; k++)
          values[i].insert(values[i].end(), plain.values[i].begin(), plain.values[i].end());
      SmallSet d(values, plain.labels, 2);
      DTColumns *index = BuildDTColumns(d.Rows(), d.n, d.F, nullptr, nullptr);
      ASSERT_NE(index, nullptr);
      std::vector<double> w(d.n, 1.0 / d.n);
      deferred_draws_in_zmm = zmm;
      for (bool listed : {true, false}) {
        SCOPED_TRACE(listed ? "listed" : "every feature");
        int deferred = 0;
        for (int round = 0; round < 8; round++) {
          SCOPED_TRACE(round);
          BalancedPlaces b[2];
          long next[2];
          RandomBalanceNeighbours neighbours[2];
          for (int road = 0; road < 2; road++) {
            neighbours[road].columns = listed ? index : nullptr;
            b[road].defer = road == 1;
            next[road] = BalanceFromSeed(o, d, w, 40 + round, &neighbours[road], &b[road]);
          }
          // The later rows first, then the rest.
          for (int t = b[1].n_synthetic - 1; t >= 0; t -= 2) {
            deferred += !b[1].formed[t];
            FormSyntheticRow(d.Rows(), d.F, &neighbours[1], t, &b[1]);
          }
          for (int t = 0; t < b[1].n_synthetic; t++) {
            deferred += !b[1].formed[t];
            FormSyntheticRow(d.Rows(), d.F, &neighbours[1], t, &b[1]);
          }
          ExpectSameBalance(b[0], b[1], d.F);
          EXPECT_EQ(next[0], next[1]);
        }
        EXPECT_GT(deferred, 30);
      }
      deferred_draws_in_zmm = 1;
      additive_stream_in_avx2 = 1;
      FreeDTColumns(index);
    }
}

// Deferred rows reach the generator's ring after their draws by one linear map
// instead of forming the draws: the same kept rings, rows and later draws, with
// fewer features than the ring holds and with more (the fixture's columns repeated).
TEST(RandomBalancePlaces, MappedRingIsTheRingOfFormedDraws) {
  GlobalParameters o = EnsembleOptions();
  const SmallSet plain = FrequentColumns();
  for (int copies : {1, 6, 13}) {
    SCOPED_TRACE(copies);
    std::vector<std::vector<double>> values(plain.n);
    for (int i = 0; i < plain.n; i++)
      for (int k = 0; k < copies; k++)
        values[i].insert(values[i].end(), plain.values[i].begin(), plain.values[i].end());
    SmallSet d(values, plain.labels, 2);
    int deferred = 0;
    ExpectSameByTwoRoads(
        o, d, 6, 30, &ring_jumps_draws, nullptr, true,
        [&](int road, const RandomBalanceNeighbours &neighbours, BalancedPlaces *b) {
          for (int t = 0; t < b[road].n_synthetic; t++) {
            deferred += road == 0 && !b[road].formed[t];
            FormSyntheticRow(d.Rows(), d.F, &neighbours, t, &b[road]);
          }
          if (road == 1) {
            EXPECT_EQ(b[0].rings, b[1].rings);
          }
        });
    EXPECT_GT(deferred, 30);
  }
}

// The index extended by synthetic rows' cells is the index extended by the rows
// written, for rows deferred and written at once, with -0 and +0 off a default,
// NaN and infinities among the values; an index whose rows read every column
// takes no cells.
TEST(ExtendDTColumnsForTreeByCells, IsTheIndexOfTheRowsWritten) {
  GlobalParameters o = EnsembleOptions();
  SmallSet plain = FrequentColumns();
  std::vector<std::vector<double>> values = plain.values;
  for (int i = 0; i < plain.n; i += 5) values[i][2] = i % 10 ? -0.0 : 0.0;
  SmallSet d(values, plain.labels, 2);
  DTColumns *index = BuildDTColumns(d.Rows(), d.n, d.F, nullptr, nullptr);
  ASSERT_NE(index, nullptr);
  ASSERT_TRUE(DTColumnsExtendByCells(index));
  const std::vector<double> w(d.n, 1.0 / d.n);
  for (bool defer : {true, false}) {
    SCOPED_TRACE(defer ? "deferred" : "written at once");
    int read = 0, deferred = 0;
    for (int round = 0; round < 8; round++) {
      SCOPED_TRACE(round);
      RandomBalanceNeighbours neighbours;
      neighbours.columns = index;
      BalancedPlaces b;
      b.defer = defer;
      BalanceFromSeed(o, d, w, 70 + round, &neighbours, &b);
      ASSERT_TRUE(b.listed);
      std::vector<DTAddedCell> cells;
      std::vector<long> cell_start;
      cell_start.push_back(0);
      for (int t = 0; t < b.n_synthetic; t++) {
        const long *listed = index->entry_start, at = cell_start.back();
        cells.resize(at + listed[b.from[t] + 1] - listed[b.from[t]] + listed[b.to[t] + 1] -
                     listed[b.to[t]]);
        deferred += !b.formed[t];
        cell_start.push_back(
            at + SyntheticRowCells(d.Rows(), d.F, &neighbours, t, b, cells.data() + at));
      }
      for (long k = 0; k < cell_start.back(); k++) read += cells[k].rank == kDTReadRank;
      DTColumns *by_cells = ExtendDTColumnsForTreeByCells(index, b.n_synthetic, cells.data(),
                                                          cell_start.data(), nullptr);
      // The same cells written column by column, every row and every other one,
      // the index reading them as it forms a column or copying them.
      for (int step : {1, 2})
      for (int kept : {1, 0}) {
        SCOPED_TRACE(step == 1 ? "every row by columns" : "every other row by columns");
        SCOPED_TRACE(kept ? "cells read where kept" : "cells copied");
        extension_reads_kept_cells = kept;
        PlacesRound r;
        std::vector<DTAddedCell> some;
        std::vector<long> some_start = {0};
        std::vector<unsigned char> held(d.n, 0);
        for (int i = 0; i < d.n; i += 3) held[i] = 1;
        for (int t = 0; t < b.n_synthetic; t += step) {
          r.extended_synthetic.push_back(t);
          some.insert(some.end(), cells.begin() + cell_start[t], cells.begin() + cell_start[t + 1]);
          some_start.push_back(static_cast<long>(some.size()));
        }
        const int count = static_cast<int>(r.extended_synthetic.size());
        SyntheticColumnCells(d.Rows(), d.F, &neighbours, b, &r);
        DTColumns *by_columns = ExtendDTColumnsForTreeByColumnCells(
            index, count, r.column_cells.data(), r.column_first.data(), r.column_end.data(),
            r.row_first.data(), r.row_end.data(), held.data());
        DTColumns *dealt = ExtendDTColumnsForTreeByCells(index, count, some.data(),
                                                         some_start.data(), held.data());
        ASSERT_NE(by_columns, nullptr);
        ASSERT_NE(dealt, nullptr);
        for (int j = 0; j < index->n_columns; j++) {
          FormDTColumn(by_columns, j);
          FormDTColumn(dealt, j);
        }
        extension_reads_kept_cells = 1;
        ExpectSameIndex(dealt, by_columns);
        FreeDTColumns(by_columns);
        FreeDTColumns(dealt);
      }
      std::vector<double *> rows;
      for (int t = 0; t < b.n_synthetic; t++) {
        FormSyntheticRow(d.Rows(), d.F, &neighbours, t, &b);
        rows.push_back(b.synthetic.data() + static_cast<size_t>(t) * d.F);
      }
      DTColumns *by_rows = ExtendDTColumnsForTree(index, rows.data(), b.n_synthetic, b.from.data(),
                                                  b.to.data(), nullptr);
      ASSERT_NE(by_cells, nullptr);
      ASSERT_NE(by_rows, nullptr);
      for (int j = 0; j < index->n_columns; j++) {
        FormDTColumn(by_cells, j);
        FormDTColumn(by_rows, j);
      }
      ExpectSameIndex(by_rows, by_cells);
      FreeDTColumns(by_cells);
      FreeDTColumns(by_rows);
    }
    EXPECT_GT(read, 60);
    EXPECT_EQ(deferred > 30, defer);
  }
  // Rows whose ends list no entry: no cells, and no block of them, handed column by
  // column; the index holds every added row at the defaults, as rows without cells
  // in their rows' order give it.
  {
    const std::vector<int> none(index->n_columns, 0);
    const long rows[] = {0, 0}, starts[] = {0, 0, 0};
    DTColumns *empty = ExtendDTColumnsForTreeByColumnCells(index, 2, nullptr, none.data(),
                                                           none.data(), rows, rows, nullptr);
    DTColumns *dealt = ExtendDTColumnsForTreeByCells(index, 2, nullptr, starts, nullptr);
    ASSERT_NE(empty, nullptr);
    ASSERT_NE(dealt, nullptr);
    for (int j = 0; j < index->n_columns; j++) {
      FormDTColumn(empty, j);
      FormDTColumn(dealt, j);
      EXPECT_EQ(empty->rank[static_cast<long>(j) * empty->n + index->n], index->default_rank[j]);
    }
    ExpectSameIndex(dealt, empty);
    FreeDTColumns(empty);
    FreeDTColumns(dealt);
  }
  FreeDTColumns(index);
  SmallSet many = ImbalancedColumns();
  DTColumns *unlisted = BuildDTColumns(many.Rows(), many.n, many.F, nullptr, nullptr);
  ASSERT_NE(unlisted, nullptr);
  EXPECT_FALSE(DTColumnsExtendByCells(unlisted));
  const long start[] = {0, 0};
  EXPECT_EQ(ExtendDTColumnsForTreeByCells(unlisted, 1, nullptr, start, nullptr), nullptr);
  FreeDTColumns(unlisted);
}

// An index extended by synthetic rows whose new numbers are dealt into two or four
// buckets a number before their insertion, their counts summed in lanes or one
// by one, or whose few new numbers are written at their ranks, is the index of
// one bucket a number summed one by one, bit for bit: over a base with entries
// (rows read by their cells) and over the instances held of a base without, the
// rows of several balances at once (many new numbers at a place, crowded towards
// one end).
TEST(ExtendDTColumns, WiderBucketsGiveTheSameIndex) {
  GlobalParameters o = EnsembleOptions();
  for (bool frequent : {true, false}) {
    SCOPED_TRACE(frequent ? "entries" : "held");
    SmallSet d = frequent ? FrequentColumns() : ImbalancedColumns();
    DTColumns *index = BuildDTColumns(d.Rows(), d.n, d.F, nullptr, nullptr);
    ASSERT_NE(index, nullptr);
    ASSERT_EQ(index->default_rank != nullptr, frequent);
    const std::vector<double> w(d.n, 1.0 / d.n);
    BalancedPlaces b[6];
    std::vector<double *> rows;
    std::vector<int> from, to, held;
    for (int round = 0; round < 6; round++) {
      RandomBalanceNeighbours neighbours;
      BalanceFromSeed(o, d, w, 150 + round, &neighbours, &b[round]);
      for (int t = 0; t < b[round].n_synthetic; t++) {
        rows.push_back(b[round].synthetic.data() + static_cast<size_t>(t) * d.F);
        from.push_back(b[round].from[t]);
        to.push_back(b[round].to[t]);
      }
    }
    // Every fourth row a copy of its first end moved a tenth of the way, near it.
    std::vector<std::vector<double>> near(rows.size());
    for (size_t t = 0; t < rows.size(); t += 4) {
      for (int f = 0; f < d.F; f++) {
        const double a = d.Rows()[from[t]][f], z = d.Rows()[to[t]][f];
        near[t].push_back(a == z ? a : a + 0.001 * static_cast<double>(t % 7 + 1) * (z - a));
      }
      rows[t] = near[t].data();
    }
    // Every tenth row twice: equal new numbers at a place.
    for (size_t t = 1, end = rows.size(); t < end; t += 10) {
      rows.push_back(rows[t]);
      from.push_back(from[t]);
      to.push_back(to[t]);
    }
    for (int i = 0; i < d.n; i += 1 + i % 2) held.push_back(i);
    const int count = static_cast<int>(rows.size());
    ASSERT_GT(count, 60);
    // Roads (buckets a number, summed in lanes, few numbers by their ranks): one,
    // one by one (the plain road); two (the default); four; two, one by one; two,
    // few numbers dealt as many.
    const int buckets[] = {1, 2, 4, 2, 2}, lanes[] = {0, 1, 1, 0, 1}, ranks[] = {0, 1, 1, 1, 0};
    DTColumns *c[5];
    for (int road = 0; road < 5; road++) {
      const int kept = extension_buckets_per_number;
      extension_buckets_per_number = buckets[road];
      extension_sorts_buckets_in_lanes = lanes[road];
      extension_sorts_few_by_ranks = ranks[road];
      c[road] = frequent ? ExtendDTColumnsBetween(index, rows.data(), count, from.data(), to.data())
                         : ExtendDTColumnsOverHeld(index, held.data(), static_cast<int>(held.size()),
                                                   rows.data(), count, from.data(), to.data());
      extension_buckets_per_number = kept;
      extension_sorts_buckets_in_lanes = 1;
      extension_sorts_few_by_ranks = 1;
      ASSERT_NE(c[road], nullptr);
    }
    for (int road = 1; road < 5; road++) ExpectSameIndex(c[0], c[road]);
    for (DTColumns *e : {c[0], c[1], c[2], c[3], c[4], index}) FreeDTColumns(e);
  }
}

// A round's places over an index of the instances drawn alone (a set without
// entries) grow the member grown over the index of every instance, and the
// answers kept from its growth on the caller's instances are the member's
// answers (MemberAnswers), classes and scores bit for bit, with weights leaning
// on a few instances as boosting's do.
TEST(GivePlacesColumns, DrawnInstancesAloneKeepTheMembersAnswers) {
  GlobalParameters o = EnsembleOptions();
  SmallSet d = ImbalancedColumns();
  const EnsembleSet set = {d.Rows(), d.n, d.Labels(), d.F, 2, nullptr, nullptr, nullptr};
  DTColumns *columns = HoldSharedColumns(set);
  ASSERT_NE(columns, nullptr);
  ASSERT_EQ(columns->default_rank, nullptr);
  std::vector<double> w(d.n);
  for (int i = 0; i < d.n; i++) w[i] = i % 7 == 0 ? 6.0 : 1.0;
  NormalizeVector(w.data(), d.n);
  int fewer = 0;
  for (int base : {LEARNER_DT_ID3, LEARNER_DT_C4_5})
    for (int round = 0; round < 6; round++) {
      SCOPED_TRACE(std::to_string(base) + " round " + std::to_string(round));
      std::string trees[2];
      std::vector<int> classes[2];
      std::vector<double> scores[2];
      for (int road = 0; road < 2; road++) {
        places_index_over_held = road == 0;
        srandom(40 + round);
        RandomBalanceNeighbours neighbours;
        BalancedPlaces b;
        PlacesRound r;
        MemberArrays m{};
        AllocateMemberSample(&m, set, d.n, "test");
        RandomBalancePlaces(&o, d.Rows(), d.n, w.data(), d.Labels(), d.F, true, &neighbours, &b);
        DrawFromPlaces(d.Rows(), d.F, &b, &m, &r);
        const EnsembleSet extended = GivePlacesColumns(set, columns, &neighbours, &b, &m, &r);
        places_index_over_held = true;
        fewer += road == 0 && extended.n < d.n;
        LearnerModel member{};
        TrainMember(&o, base, m, extended, &member, nullptr);
        // Kept from the growth on either road, not applied again.
        const int *kept = KeptMemberClasses(m, set, &member);
        ASSERT_EQ(kept != nullptr, road == 0 || extended.data == set.data);
        classes[road].resize(d.n);
        scores[road].resize(2 * static_cast<size_t>(d.n));
        KeptMemberAnswers(&o, base, &member, m, set, classes[road].data(), scores[road].data());
        std::vector<int> applied(d.n);
        std::vector<double> applied_scores(2 * static_cast<size_t>(d.n));
        MemberAnswers(&o, base, &member, set, applied.data(), applied_scores.data());
        EXPECT_EQ(classes[road], applied);
        EXPECT_EQ(memcmp(scores[road].data(), applied_scores.data(),
                         sizeof(double) * applied_scores.size()),
                  0);
        if (kept) {
          EXPECT_EQ(std::vector<int>(kept, kept + d.n), applied);
        }
        AppendExact(static_cast<const DTNode *>(member.dt), 2, &trees[road]);
        ClassifierFree(&o, &member, base, 2, d.F, nullptr);
        GiveMemberColumns(m, set, nullptr);
        FreeMemberArrays(&m);
      }
      EXPECT_GT(trees[0].size(), 100u);
      EXPECT_EQ(trees[0], trees[1]);
    }
  EXPECT_GT(fewer, 6);
  ReleaseSharedColumns();
}

// RBBoost grows the same members over the training set's index extended by each
// round's synthetic rows (handed to it as cells, or written and read; on a set
// without entries, over the instances drawn alone or over every one) as over
// copies of the balanced sets (the road taken while the shared index is held for
// another set), for each tree learner, drawing from the process's generator and
// from a member's (whose synthetic rows are written only when drawn). The
// members' answers that weigh the next round come from the index either way.
TEST(TrainRBBoost, ExtendedIndexGrowsTheMembersOfTheCopies) {
  for (bool member : {false, true})
  for (bool frequent : {false, true}) {
  SCOPED_TRACE(member ? "member generator" : "process generator");
  SCOPED_TRACE(frequent ? "frequent values" : "many values");
  SmallSet d = frequent ? FrequentColumns() : ImbalancedColumns(), other = TwoBands(9, 4);
  const EnsembleSet elsewhere = {other.Rows(), other.n, other.Labels(), other.F,
                                 2,            nullptr, nullptr,        nullptr};
  // Many values: an index without entries, whose rounds index the instances drawn.
  DTColumns *own = BuildDTColumns(d.Rows(), d.n, d.F, nullptr, nullptr);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->default_rank == nullptr, !frequent);
  FreeDTColumns(own);
  for (int base : {LEARNER_DT_ACCURACY, LEARNER_DT_ID3, LEARNER_DT_CART, LEARNER_DT_C4_5}) {
    SCOPED_TRACE(base);
    GlobalParameters o = EnsembleOptions();
    o.ensemble_size = 6;
    o.multi_classifier_base_learner = base;
    // Roads: cells by columns (or the instances drawn alone), rows written, copies,
    // every instance indexed, cells in their rows' order, cells by columns with
    // every row's ends merged again, cells by columns with room for every entry of
    // the ends and grown with the cells before copied, pairs found in a map, pairs'
    // cells in the system's pages, cells written without their columns' next lines
    // fetched, columns' cells counted from the pairs' whole cells, every weight's
    // power computed, the features holding -0 found for each set, a deferred row's
    // every draw formed.
    std::string records[14];
    for (int road = 0; road < 14; road++) {
      const bool copies = road == 2;
      DTColumns *held = copies ? HoldSharedColumns(elsewhere) : nullptr;
      ASSERT_EQ(held != nullptr, copies);
      srandom(23);
      MemberRandomState state;
      SeedMemberRandomState(&state, 23);
      MemberRandomScope scope(member ? &state : nullptr);
      synthetic_rows_give_cells = road == 0 || road == 4;
      synthetic_cells_by_column = road != 4;
      places_index_over_held = road != 3;
      synthetic_cells_kept_by_pair = road != 5;
      round_cells_counted_by_pair = road != 6;
      round_cells_room_fresh = road != 6;
      pair_cells_in_flat_table = road != 7;
      pair_cells_on_huge_pages = road != 8;
      round_cells_fetched_ahead = road != 9;
      pair_columns_listed_apart = road != 10;
      weight_powers_reused = road != 11;
      minus_zeros_held_for_set = road != 12;
      deferred_draws_end_at_pair = road != 13;
      records[road] = Record(
          o, TrainRBBoost(&o, d.Rows(), d.n, d.Labels(), d.F, 2, nullptr, nullptr, nullptr), d.F);
      synthetic_rows_give_cells = true;
      synthetic_cells_by_column = true;
      places_index_over_held = true;
      synthetic_cells_kept_by_pair = true;
      round_cells_counted_by_pair = true;
      round_cells_room_fresh = true;
      pair_cells_in_flat_table = true;
      pair_cells_on_huge_pages = true;
      round_cells_fetched_ahead = true;
      pair_columns_listed_apart = true;
      weight_powers_reused = true;
      minus_zeros_held_for_set = true;
      deferred_draws_end_at_pair = true;
      if (held) ReleaseSharedColumns();
    }
    EXPECT_GT(records[0].size(), 100u);
    for (int road = 1; road < 14; road++) EXPECT_EQ(records[0], records[road]) << road;
  }
  }
}
