// DPF-EL, sBoost and MSmoothBoost on the edge cases of their rules: refusals, the
// density-peak draws and the outside clustering script, the caller's labels left
// alone, sBoost-2's neighbour test and the vote's tie, members with soft scores,
// and MSmoothBoost's smooth class weights.
#include <gtest/gtest.h>
#include <omp.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/random.h"
#include "ensemble-fixtures.h"
#include "ensembles/dpf-el.h"
#include "ensembles/msmooth-boost.h"
#include "ensembles/sboost.h"
#include "ensembles/trainer-frame.h"
#include "support/test-support.h"

namespace {

// Ten instances on a line: six of class 0 below 1, four of class 1 above 5.
SmallSet SixAndFour() {
  return OnLine({0.0, 0.1, 0.2, 0.5, 0.7, 0.9, 5.0, 5.5, 6.0, 6.5}, {0, 0, 0, 0, 0, 0, 1, 1, 1, 1},
                2);
}

// A stand-in "dpca.py" that logs "k rows first-value" into dpca.log, answers the
// peaks 0 .. k - 1 and a density of 1 per row, and exits 1 (success).
const char kLoggingDpca[] =
    "#!/bin/sh\n"
    "rows=$(wc -l < \"$1\")\n"
    "echo \"$2 $rows $(head -n 1 \"$1\" | cut -d, -f1)\" >> dpca.log\n"
    "{ seq 0 $(($2 - 1)); yes 1.0 | head -n \"$rows\"; } > \"$1\"\n"
    "exit 1\n";

// Runs body in a fresh folder that holds the logging stand-in, first on PATH.
std::string WithLoggingDpca(const std::function<void()> &body) {
  TempDir dir;
  chmod(dir.Write("dpca.py", kLoggingDpca).c_str(), 0755);
  RunInFolderOnPath(dir, body);
  return ReadFile(dir.path() + "/dpca.log");
}

BoostEnsemble *TrainDPF(const GlobalParameters &o, SmallSet &d) {
  return TrainDPF_EL(&o, d.Rows(), d.n, d.Labels(), d.F, d.C, nullptr, nullptr, nullptr);
}

void Release(const GlobalParameters &o, BoostEnsemble *e, int C, int F) {
  void *slot = e;
  FreeBoostEnsembleSlot(&slot, &o, C, F);
}

}  // namespace

// ---- DPF-EL ---------------------------------------------------------------------------

// Refused in this order: the class count, sparse data, a feature mask, an instance
// mask; a mask that keeps everything passes.
TEST(ImbalanceBoostingTest, DPFELRefusals) {
  GlobalParameters o = EnsembleOptions();
  SmallSet d = SixAndFour();
  SparseRows sparse(d);
  std::vector<int> partial(d.n, 1), full(d.n, 1);
  partial[3] = 0;
  const int no_feature[] = {0};
  struct Case {
    const char *name;
    std::function<void()> train;
    int status;
    const char *message;
  } cases[] = {
      {"three classes first",
       [&] {
         TrainDPF_EL(&o, sparse.Rows(), d.n, d.Labels(), 1, 3, sparse.Index(), nullptr, no_feature);
       },
       6, "DPF-EL only valid for two class problems"},
      {"sparse before the masks",
       [&] {
         TrainDPF_EL(&o, sparse.Rows(), d.n, d.Labels(), 1, 2, sparse.Index(), partial.data(),
                     no_feature);
       },
       1, "Sparse format for DPF-EL method"},
      {"feature mask before instance mask",
       [&] {
         TrainDPF_EL(&o, d.Rows(), d.n, d.Labels(), 1, 2, nullptr, partial.data(), no_feature);
       },
       1, "Subspace for DPF-EL method"},
      {"instance mask",
       [&] { TrainDPF_EL(&o, d.Rows(), d.n, d.Labels(), 1, 2, nullptr, partial.data(), nullptr); },
       1, "Subset for DPF-EL method"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult r = RunInChild(c.train);
    EXPECT_EQ(r.status, c.status) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
  }
  WithLoggingDpca([&] {
    BoostEnsemble *e =
        TrainDPF_EL(&o, d.Rows(), d.n, d.Labels(), 1, 2, nullptr, full.data(), nullptr);
    EXPECT_EQ(e->T, 5);
    Release(o, e, 2, 1);
  });
}

// The draws of the majority clusters: trunc(G F), the minority count as a floor
// of their sum, shares by size when every density is 0, and no draw at all when
// the densities are too small to normalise and nothing asks for more.
TEST(ImbalanceBoostingTest, DensityClusterDraws) {
  struct Case {
    const char *name;
    std::vector<int> clusters;
    std::vector<double> density;
    int minimum;
    std::vector<int> draws;
  } cases[] = {
      {"G F", {0, 0, 0, 1}, {1, 1, 1, 1}, 0, {2, 0}},
      {"dense cluster", {0, 0, 1, 1}, {3, 3, 1, 1}, 0, {1, 0}},
      {"floor of the minority", {0, 0, 1, 1}, {1, 1, 1, 1}, 4, {2, 2}},
      {"floor below the sum", {0, 0, 1, 1}, {1, 1, 1, 1}, 1, {1, 1}},
      {"densities all 0", {0, 0, 0, 1}, {0, 0, 0, 0}, 0, {2, 0}},
      {"densities below 1e-4", {0, 0, 0, 1}, {1e-5, 1e-5, 1e-5, 1e-5}, 0, {0, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> draws(2, -1);
    const int total =
        DensityClusterDraws(c.clusters.data(), c.density.data(), 4, 2, c.minimum, draws.data());
    EXPECT_EQ(draws, c.draws);
    EXPECT_EQ(total, c.draws[0] + c.draws[1]);
  }
}

// The majority class (class 0 on a tie) is clustered, with C no larger than its
// count; a set of one class is repaired in the trainer's own labels: the caller's
// stay as they were.
TEST(ImbalanceBoostingTest, DPFELClustersTheMajority) {
  GlobalParameters o = EnsembleOptions();
  o.dpf_el_c = 10;
  SmallSet d = SixAndFour();
  srandom(3);
  std::string log = WithLoggingDpca([&] { Release(o, TrainDPF(o, d), 2, 1); });
  EXPECT_EQ(log, "6 6 0.000000\n");

  o.dpf_el_c = 2;
  SmallSet tie = OnLine({9.0, 1.0, 8.0, 2.0}, {0, 1, 0, 1}, 2);
  log = WithLoggingDpca([&] { Release(o, TrainDPF(o, tie), 2, 1); });
  EXPECT_EQ(log, "2 2 9.000000\n");

  SmallSet one = OnLine({0.0, 1.0, 2.0, 3.0, 4.0}, {1, 1, 1, 1, 1}, 2);
  log = WithLoggingDpca([&] {
    BoostEnsemble *e = TrainDPF(o, one);
    EXPECT_EQ(e->T, 5);
    Release(o, e, 2, 1);
  });
  EXPECT_EQ(log, "2 5 0.000000\n");
  EXPECT_EQ(one.labels, std::vector<int>({1, 1, 1, 1, 1}));
}

// The clustering script of the tests' own folder: the trained ensemble learns most
// of its set, the exchange file is removed, and the same seed gives the same answers with one
// thread and with four.
TEST(ImbalanceBoostingTest, DPFELWithTheShippedScript) {
  GlobalParameters o = EnsembleOptions();
  o.multi_classifier_base_learner = LEARNER_CRAZYTREE;
  auto run = [&](int threads) {
    omp_set_num_threads(threads);
    SmallSet d = SixAndFour();
    std::vector<int> answers;
    TempDir scripts;
    chmod(scripts
              .Write("dpca.py", ReadFile(std::string(WORKBENCH_SOURCE_DIR) +
                                         "/tests/external/scripts/dpca.py"))
              .c_str(),
          0755);
    RunInFolderOnPath(scripts, [&] {
      srandom(29);
      BoostEnsemble *e = TrainDPF(o, d);
      for (int i = 0; i < d.n; i++)
        answers.push_back(AdaBoostOutput(&o, e, d.rows[i], 1, 2, nullptr, nullptr, d.Rows(), d.n,
                                         d.Labels(), nullptr, d.labels[i], nullptr, nullptr));
      Release(o, e, 2, 1);
    });
    // The exchange file is gone.
    EXPECT_EQ(ListFolder(scripts.path()), std::vector<std::string>({"dpca.py"}));
    return answers;
  };
  const std::vector<int> one = run(1), four = run(4);
  omp_set_num_threads(1);
  EXPECT_EQ(one, four);
  int right = 0;
  for (int i = 0; i < 10; i++) right += one[i] == SixAndFour().labels[i];
  EXPECT_GE(right, 8);
}

// ---- sBoost --------------------------------------------------------------------------

TEST(ImbalanceBoostingTest, sBoostTwoClassesOnly) {
  GlobalParameters o = EnsembleOptions();
  SmallSet d = ThreeClasses();
  const ChildResult r = RunInChild(
      [&] { TrainsBoost(&o, d.Rows(), d.n, d.Labels(), d.F, 3, nullptr, nullptr, nullptr); });
  EXPECT_EQ(r.status, 6);
  EXPECT_NE(r.output.find("sBoost only valid for two class problems"), std::string::npos);
}

// sBoost-2 answers class 1 without the members when all q nearest training
// instances are of class 1, and by the vote otherwise; a tie of the vote answers
// class 1 with even scores.
TEST(ImbalanceBoostingTest, sBoostOutput) {
  GlobalParameters o = EnsembleOptions();
  o.sboost_q = 3;
  SmallSet d = SixAndFour();
  BoostEnsemble *zero = HandEnsemble(o, {0, 0}, {1.0, 2.0}, 2);
  struct Case {
    const char *name;
    double x;
    bool neighbour_test;
    int y;
    int c;
    double p1, margin;
  } cases[] = {
      {"neighbours of class 1", 6.2, true, 1, 1, 1.0, 1.0},
      {"neighbours of class 1, true class 0", 6.2, true, 0, 1, 1.0, -1.0},
      {"sBoost-1 votes", 6.2, false, 1, 0, 0.0, -1.0},
      {"mixed neighbourhood", 3.0, true, 0, 0, 0.0, 1.0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    double p[2], margin = 0.0;
    EXPECT_EQ(sBoostOutput(&o, zero, &c.x, 1, nullptr, nullptr, d.Rows(), d.n, d.Labels(), nullptr,
                           c.y, nullptr, p, &margin, c.neighbour_test),
              c.c);
    EXPECT_DOUBLE_EQ(p[1], c.p1);
    EXPECT_DOUBLE_EQ(p[0] + p[1], 1.0);
    EXPECT_DOUBLE_EQ(margin, c.margin);
  }
  // No training classes handed: the vote decides.
  const double x = 6.2;
  EXPECT_EQ(sBoostOutput(&o, zero, &x, 1, nullptr, nullptr, d.Rows(), d.n, nullptr, nullptr, 1,
                         nullptr, nullptr, nullptr, true),
            0);
  Release(o, zero, 2, 1);

  BoostEnsemble *tie = HandEnsemble(o, {0, 1}, {1.5, 1.5}, 2);
  double p[2], margin = 1.0;
  EXPECT_EQ(sBoostOutput(&o, tie, &x, 1, nullptr, nullptr, d.Rows(), d.n, d.Labels(), nullptr, 0,
                         nullptr, p, &margin, false),
            1);
  EXPECT_DOUBLE_EQ(p[0], 0.5);
  EXPECT_DOUBLE_EQ(margin, 0.0);
  Release(o, tie, 2, 1);
}

// sBoost-2's answer reads the classes of its training set, so the callers that
// train it on classes of their own hand them back; sBoost-1's does not.
TEST(ImbalanceBoostingTest, sBoost2ReadsTrainingClasses) {
  GlobalParameters o = EnsembleOptions();
  EXPECT_TRUE(LearnerReadsTrainingClasses(&o, LEARNER_SBOOST_2));
  EXPECT_FALSE(LearnerReadsTrainingClasses(&o, LEARNER_SBOOST_1));
}

// Members with scores strictly between 0 and 1 still vote with their classes
// (a truncated score would make them abstain everywhere): with "sBoost k" 0 (theta
// and omega 0) a member right on more instances than wrong gets a weight above the
// minimum. With overlap penalties the weights stay within the bounds. The classes
// overlap, so the scores stay away from 0 and 1.
TEST(ImbalanceBoostingTest, sBoostSoftMembers) {
  for (int k : {0, 5}) {
    SCOPED_TRACE(k);
    GlobalParameters o = EnsembleOptions();
    o.multi_classifier_base_learner = LEARNER_GAUSSIANNBC;
    o.sboost_k = k;
    SmallSet d = OnLine({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {0, 0, 0, 1, 0, 1, 1, 1, 1, 1}, 2);
    srandom(7);
    BoostEnsemble *e = TrainsBoost(&o, d.Rows(), d.n, d.Labels(), 1, 2, nullptr, nullptr, nullptr);
    ASSERT_EQ(e->T, 5);
    for (int t = 0; t < e->T; t++) {
      if (k == 0)
        EXPECT_GT(e->alpha[t], o.boosting_minimum_alpha);
      else
        EXPECT_GE(e->alpha[t], o.boosting_minimum_alpha);
      EXPECT_LT(e->alpha[t], o.boosting_maximum_alpha);
    }
    Release(o, e, 2, 1);
  }
}

// ---- MSmoothBoost ---------------------------------------------------------------------

// The new class weights keep D(y) + lambda times the others' sum at 1; a
// vanished normaliser gives every class 0.001.
TEST(ImbalanceBoostingTest, SmoothClassWeights) {
  const double lambda = 0.5, start = 1.0 / (2 * lambda + 1.0);
  const double D[] = {start, start, start};
  const int c[] = {1, -1, -1};
  double next[3];
  SmoothClassWeights(D, 3, 0, 1, c, 0.7, lambda, next);
  EXPECT_NEAR(next[0] + lambda * (next[1] + next[2]), 1.0, 1e-12);
  EXPECT_NEAR(next[0] / next[1], std::exp(1.4), 1e-9);
  const double none[] = {0.0, 0.0, 0.0};
  SmoothClassWeights(none, 3, 1, -1, c, 0.7, lambda, next);
  EXPECT_EQ(std::vector<double>(next, next + 3), std::vector<double>({0.001, 0.001, 0.001}));
}
