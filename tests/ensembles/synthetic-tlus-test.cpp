// TLUSBoost with its neighbourhood undersampling TLRUS, and SIBag, MIBag, SIBoost
// and MIBoost with synthetic instance oversampling through the outside imputer
// (the shipped stand-in tests/external/scripts/impute.py).
#include <gtest/gtest.h>
#include <omp.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/matrix.h"
#include "core/random.h"
#include "ensemble-fixtures.h"
#include "ensembles/members.h"
#include "ensembles/synthetic-bagging.h"
#include "ensembles/tlusboost.h"
#include "support/test-support.h"

namespace {

// A folder to run in (the imputer's exchange file goes to the current folder),
// the stand-in imputer on PATH, and its log of arguments and row counts.
struct ImputerFolder {
  TempDir work;
  std::string log = work.path() + "/impute.log";
  // Enters the folder and puts the stand-in first on PATH (in a child).
  void Enter() const {
    const std::string shipped = std::string(WORKBENCH_SOURCE_DIR) + "/tests/external/scripts";
    const char *path = getenv("PATH");
    setenv("PATH", (shipped + ":" + (path ? path : "")).c_str(), 1);
    setenv("IMPUTE_LOG", log.c_str(), 1);
    if (chdir(work.path().c_str()) != 0) _exit(99);
  }
  std::string Log() const { return access(log.c_str(), F_OK) == 0 ? ReadFile(log) : ""; }
};

// Majority instances (class 0) on a line at 0, 1, 2, 3, 10, 11 and minority
// instances (class 1) at 0.4 and 10.6: the minority instances' nearest majority
// instances are 0 and 11, whose own nearest remaining majority instances are 1
// and 10.
SmallSet Pairs() { return OnLine({0, 1, 2, 3, 10, 11, 0.4, 10.6}, {0, 0, 0, 0, 0, 0, 1, 1}, 2); }

// The mask TLRUS leaves on Pairs() with "TLUSBoost t" t and member 0 of `boost`.
std::vector<int> Thinned(int t, const BoostEnsemble *boost) {
  GlobalParameters o = EnsembleOptions();
  o.tlusboost_t = t;
  SmallSet d = Pairs();
  std::vector<int> mask(d.n, 1);
  TLRUS(&o, d.Labels(), d.n, mask.data(), d.Rows(), nullptr, d.F, nullptr, 0, boost);
  return mask;
}

// Forty instances of two classes on a line, one in five of class 1 (above 3.05).
SmallSet Imbalanced() {
  std::vector<double> x;
  std::vector<int> y;
  for (int i = 0; i < 40; i++) {
    x.push_back(i * 0.1 + 0.0237 * (i % 7));
    y.push_back(x.back() > 3.05 ? 1 : 0);
  }
  return OnLine(x, y, 2);
}

// The classes a record gives the instances of a set through the learner table.
std::string Answers(const GlobalParameters &o, int id, void *ensemble, SmallSet &d) {
  std::string out;
  for (int i = 0; i < d.n; i++)
    out += std::to_string(ClassifierOutput(&o, id, d.rows[i], d.F, 2, nullptr, nullptr, d.Rows(),
                                           d.n, d.Labels(), nullptr, nullptr, d.labels[i], nullptr,
                                           -1, nullptr, &ensemble));
  return out;
}

std::string Truth(const SmallSet &d) {
  std::string out;
  for (int y : d.labels) out += std::to_string(y);
  return out;
}

}  // namespace

// ---- TLRUS ----------------------------------------------------------------------

TEST(TLRUSTest, RemovesCrowdedAndLessConfidentMajorityInstances) {
  GlobalParameters o = EnsembleOptions();
  // A constant member gives every instance the same class-0 score: the candidate
  // itself leaves, not its neighbour.
  BoostEnsemble *constant = HandEnsemble(o, {0}, {1.0}, 2);
  EXPECT_EQ(Thinned(3, constant), (std::vector<int>{0, 1, 1, 1, 1, 0, 1, 1}));
  // With t 0 every majority instance nearest to a minority one leaves at once and
  // nothing is compared.
  EXPECT_EQ(Thinned(0, constant), (std::vector<int>{0, 1, 1, 1, 1, 0, 1, 1}));
  ReleaseEnsemble(o, constant, 2);
  // A tree grown on 0 (class 0) and 1 (class 1) is sure of class 0 at 0 and of
  // class 1 at 1, 10 and 11: candidate 0 is the more confident one, so its
  // neighbour 1 leaves; candidate 11 and its neighbour 10 tie, so 11 leaves.
  BoostEnsemble *tree = NewBoostEnsemble(1, LEARNER_DT_ID3, "Test", "boost");
  SmallSet two = OnLine({0, 1}, {0, 1}, 2);
  ClassifierTraining(&o, LEARNER_DT_ID3, two.Rows(), 2, two.Labels(), 1, 2, nullptr, nullptr,
                     nullptr, true, &tree->bcs[0], nullptr, nullptr);
  EXPECT_EQ(Thinned(3, tree), (std::vector<int>{1, 0, 1, 1, 1, 0, 1, 1}));
  ReleaseEnsemble(o, tree, 2);
}

TEST(TLRUSTest, MajorityNearestToManyMinorityInstancesLeaves) {
  // Both minority instances (-0.3, 0.3) have 0 as their nearest majority instance:
  // with t 1 it leaves without comparison; with t 2 it is compared with 1.
  GlobalParameters o = EnsembleOptions();
  BoostEnsemble *constant = HandEnsemble(o, {0}, {1.0}, 2);
  SmallSet d = OnLine({0, 1, 2, -0.3, 0.3}, {0, 0, 0, 1, 1}, 2);
  for (const int t : {1, 2}) {
    SCOPED_TRACE(t);
    o.tlusboost_t = t;
    std::vector<int> mask(d.n, 1);
    TLRUS(&o, d.Labels(), d.n, mask.data(), d.Rows(), nullptr, 1, nullptr, 0, constant);
    EXPECT_EQ(mask, (std::vector<int>{0, 1, 1, 1, 1}));
  }
  ReleaseEnsemble(o, constant, 2);
}

// Rows drawn with repeats from a line of repeated values (many equal distances):
// the nearest instances walked from the ordered distances of the instances behind
// the rows (a short sorted prefix, so that walks also sort whole rows) leave the
// same mask as the searches among the rows.
TEST(TLRUSTest, WalkedNeighboursMatchSearches) {
  GlobalParameters o = EnsembleOptions();
  BoostEnsemble *constant = HandEnsemble(o, {0}, {1.0}, 2);
  RepeatedLine line;
  for (int prefix : {2, 1000}) {
    CachedDistanceOrder order;
    OrderCachedDistances(line.cache.data(), line.d.n, prefix, &order);
    for (int draw = 0; draw < 8; draw++) {
      LineResample r(line, 200 + draw);
      o.tlusboost_t = 1 + draw % 3;
      std::vector<int> searched = r.mask, walked = r.mask;
      TLRUS(&o, r.labels.data(), line.d.n, searched.data(), r.rows.data(), nullptr, 1, nullptr, 0,
            constant);
      TLRUS(&o, r.labels.data(), line.d.n, walked.data(), r.rows.data(), nullptr, 1, nullptr, 0,
            constant, r.source.data(), &order);
      EXPECT_EQ(walked, searched) << "prefix " << prefix << ", draw " << draw;
    }
    FreeCachedDistanceOrder(&order);
  }
  ReleaseEnsemble(o, constant, 2);
}

TEST(TLRUSTest, LeavesMasksItCannotThin) {
  GlobalParameters o = EnsembleOptions();
  BoostEnsemble *constant = HandEnsemble(o, {0}, {1.0}, 2);
  SmallSet d = Pairs();
  // Only class 0 inside the mask.
  std::vector<int> one_class = {1, 1, 1, 0, 1, 1, 0, 0};
  std::vector<int> mask = one_class;
  TLRUS(&o, d.Labels(), d.n, mask.data(), d.Rows(), nullptr, 1, nullptr, 0, constant);
  EXPECT_EQ(mask, one_class);
  // One majority instance: it is the candidate and has no neighbour to lose to.
  std::vector<int> lonely = {1, 0, 0, 0, 0, 0, 1, 0};
  mask = lonely;
  TLRUS(&o, d.Labels(), d.n, mask.data(), d.Rows(), nullptr, 1, nullptr, 0, constant);
  EXPECT_EQ(mask, lonely);
  ReleaseEnsemble(o, constant, 2);
}

// ---- TLUSBoost --------------------------------------------------------------------

TEST(TLUSBoostTest, LearnsTheLineWithAnyThreadCount) {
  SmallSet d = Imbalanced();
  std::string answers[2];
  for (const int threads : {1, 2}) {
    SCOPED_TRACE(threads);
    GlobalParameters o = EnsembleOptions();
    o.crazyforest_iterations = 3;  // a candidate pool trained side by side
    o.crazyboost_use_weights = true;
    omp_set_num_threads(threads);
    srandom(7);
    BoostEnsemble *boost =
        TrainTLUSBoost(&o, d.Rows(), d.n, d.Labels(), d.F, 2, nullptr, nullptr, nullptr);
    ASSERT_EQ(boost->T, 5);
    for (int t = 0; t < boost->T; t++) {
      EXPECT_GE(boost->alpha[t], o.boosting_minimum_alpha);
      EXPECT_LE(boost->alpha[t], o.boosting_maximum_alpha);
    }
    answers[threads - 1] = Answers(o, LEARNER_TLUSBOOST, boost, d);
    EXPECT_EQ(answers[threads - 1], Truth(d));
    ReleaseEnsemble(o, boost, 2);
  }
  EXPECT_EQ(answers[0], answers[1]);
}

// The neighbour searches read sparse rows through their index rows: the sparse
// form of the set gives the same record.
TEST(TLUSBoostTest, SparseRowsGiveTheDenseRecord) {
  SmallSet d = Imbalanced();
  SparseRows s(d);
  GlobalParameters o = EnsembleOptions();
  std::vector<double> alphas[2];
  for (const bool sparse : {false, true}) {
    srandom(5);
    BoostEnsemble *boost = TrainTLUSBoost(&o, sparse ? s.Rows() : d.Rows(), d.n, d.Labels(), d.F, 2,
                                          sparse ? s.Index() : nullptr, nullptr, nullptr);
    alphas[sparse].assign(boost->alpha, boost->alpha + boost->T);
    ReleaseEnsemble(o, boost, 2);
  }
  EXPECT_EQ(alphas[0], alphas[1]);
}

// ---- SIOS and the synthetic bagging and boosting ---------------------------------------

TEST(SIOSTest, AddsRatioTimesTheSourceThroughTheImputer) {
  const struct {
    const char *name;
    double ratio, missing_rate;
    bool multiple;
    int added;
    const char *log;
  } cases[] = {
      // (int)(2.5 x 4) = 10 rows: 6 new ones, 6 lines for the imputer.
      {"ratio 2.5", 2.5, 0.35, false, 6, "|6\n"},
      {"multiple imputation", 2.5, 0.35, true, 6, "-m|6\n"},
      // Nothing blank: the imputer still runs and the copies come back.
      {"no blanks", 2.0, 0.0, false, 4, "|4\n"},
      // Not above 1: no row, no imputer.
      {"ratio 1", 1.0, 0.35, false, 0, ""},
      {"ratio 1.2", 1.2, 0.35, false, 0, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ImputerFolder folder;
    ChildResult r = RunInChild([&] {
      folder.Enter();
      GlobalParameters o = EnsembleOptions();
      o.sios_missing_rate = c.missing_rate;
      double values[4][2] = {{1, 10}, {2, 20}, {3, 30}, {4, 40}};
      double *source[] = {values[0], values[1], values[2], values[3]};
      double **rows = nullptr;
      srandom(3);
      const int added = SIOS(&o, source, 4, 2, &rows, c.multiple, c.ratio);
      printf("%d", added);
      // Without blanks every new row is a source row.
      for (int i = 0; i < added && c.missing_rate == 0.0; i++)
        if (rows[i][1] != 10 * rows[i][0]) printf(" changed");
      if (added > 0) FreeScalarMatrix(&rows, added);
      if (added == 0 && rows != nullptr) printf(" rows");
    });
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, std::to_string(c.added));
    EXPECT_EQ(folder.Log(), c.log);
  }
}

TEST(SyntheticBaggingTest, Refusals) {
  const struct {
    int id, classes;
    bool sparse;
    int status;
    const char *output;
  } cases[] = {
      {LEARNER_TLUSBOOST, 3, false, 6,
       "Invalid arguments: Boosting method only valid for 2-class problems\n"},
      {LEARNER_SIBAG, 3, true, 6, "Invalid arguments: SIBag only valid for two class problems\n"},
      {LEARNER_MIBOOST, 3, false, 6,
       "Invalid arguments: SIBoost only valid for two class problems\n"},
      {LEARNER_MIBAG, 2, true, 1, "Not yet implemented: Sparse format for SIBag mewethod\n"},
      {LEARNER_SIBOOST, 2, true, 1, "Not yet implemented: Sparse format for SIBoost mewethod\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(learner[c.id]);
    ChildResult r = RunInChild([&] {
      GlobalParameters o = EnsembleOptions();
      SmallSet d = c.classes == 3 ? ThreeClasses() : Imbalanced();
      SparseRows s(d);
      SetAllocationFailureCountdown(0);
      LearnerModel model{};
      void *ensemble = nullptr;
      ClassifierTraining(&o, c.id, c.sparse ? s.Rows() : d.Rows(), d.n, d.Labels(), d.F, d.C,
                         c.sparse ? s.Index() : nullptr, nullptr, nullptr, true, &model, &ensemble,
                         nullptr);
    });
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.output, c.output);
  }
}

// Ten instances of class 0 and two of class 1, two members: member 0 (E = 0.5)
// draws 10 majority and 5 minority instances, and the ratio 0.5 x 10 / 2 = 2.5
// makes (int)(2.5 x 5) - 5 = 7 synthetic rows; member 1 (E = 1) draws 10 and 10
// and makes none. The bagging members vote with 1, the boosting ones with their
// alphas; all of them learn the classes.
TEST(SyntheticBaggingTest, BagsAndVotes) {
  const struct {
    int id;
    const char *log;
    bool boosting;
  } cases[] = {
      {LEARNER_SIBAG, "|7\n", false},
      {LEARNER_MIBAG, "-m|7\n", false},
      {LEARNER_SIBOOST, "|7\n", true},
      {LEARNER_MIBOOST, "-m|7\n", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(learner[c.id]);
    ImputerFolder folder;
    ChildResult r = RunInChild([&] {
      folder.Enter();
      GlobalParameters o = EnsembleOptions();
      o.ensemble_size = 2;
      SmallSet d = OnLine({0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5, 4, 4.5, 8.25, 9.5},
                          {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1}, 2);
      srandom(11);
      LearnerModel model{};
      void *ensemble = nullptr;
      ClassifierTraining(&o, c.id, d.Rows(), d.n, d.Labels(), d.F, 2, nullptr, nullptr, nullptr,
                         true, &model, &ensemble, nullptr);
      const BoostEnsemble *boost = BoostEnsembleOf(&ensemble);
      for (int t = 0; t < boost->T; t++) printf("%s ", boost->alpha[t] == 1.0 ? "1" : "a");
      printf("%s", Answers(o, c.id, ensemble, d) == Truth(d) ? "right" : "wrong");
      ClassifierFree(&o, &model, c.id, 2, 1, &ensemble);
    });
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, c.boosting ? "a a right" : "1 1 right");
    EXPECT_EQ(folder.Log(), c.log);
  }
}

// Without minority instances the members learn majority draws alone and answer
// the one class; no synthetic row is made.
TEST(SyntheticBaggingTest, OneClassOnly) {
  for (const int id : {LEARNER_SIBAG, LEARNER_SIBOOST}) {
    SCOPED_TRACE(learner[id]);
    ImputerFolder folder;
    ChildResult r = RunInChild([&] {
      folder.Enter();
      GlobalParameters o = EnsembleOptions();
      SmallSet d = OnLine({0, 1, 2, 3}, {0, 0, 0, 0}, 2);
      LearnerModel model{};
      void *ensemble = nullptr;
      ClassifierTraining(&o, id, d.Rows(), d.n, d.Labels(), d.F, 2, nullptr, nullptr, nullptr, true,
                         &model, &ensemble, nullptr);
      printf("%s", Answers(o, id, ensemble, d).c_str());
      ClassifierFree(&o, &model, id, 2, 1, &ensemble);
    });
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "0000");
    EXPECT_EQ(folder.Log(), "");
  }
}
