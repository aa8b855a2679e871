// Kappa-error diagrams and the routing of KappaError.
#include "ensembles/kappa-error.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "ensemble-fixtures.h"
#include "ensembles/ensemble.h"
#include "single/test-all.h"
#include "support/test-support.h"
#include "trees/forest-rforest.h"

namespace {

// Members [0, 1, 1] on labels [0, 0, 1, 1]: each errs on half. Pairs (1, 0) and
// (2, 0) disagree everywhere with no chance agreement: kappa 0; pair (2, 1) agrees
// on a constant: kappa 1 by the zero-denominator rule.
TEST(KappaErrorTest, DiagramOfConstantMembers) {
  GlobalParameters o = EnsembleOptions();
  TempDir dir;
  const std::string file = dir.path() + "/run.AdaBoost.test.ke";
  SmallSet d = OnLine({0.3, 0.6, 0.9, 1.2}, {0, 0, 1, 1}, 2);
  // The braces give each member's constant answer, then each member's weight of 1. Member 0
  // answers 0 and errs on the last two instances, members 1 and 2 answer 1 and err on the first
  // two.
  BoostEnsemble *e = HandEnsemble(o, {0, 1, 1}, {1, 1, 1}, 2);
  // Both results start at a value the checks below reject, so a call that leaves them unwritten
  // fails.
  double kappa = -1.0, error = -1.0;
  AdaBoostKappaError(&o, e, 1, 2, nullptr, nullptr, d.Rows(), d.n, d.Labels(), &kappa, &error,
                     file.c_str(), false);
  // Pairs come in the order (1, 0), (2, 0), (2, 1), with kappa before error on each line. The
  // exact comparison also pins six decimals and the final newline.
  EXPECT_EQ(ReadFile(file), "0.000000, 0.500000\n0.000000, 0.500000\n1.000000, 0.500000\n");
  // The mean over the pairs is (0 + 0 + 1) / 3.
  EXPECT_NEAR(kappa, 1.0 / 3.0, 1e-12);
  EXPECT_NEAR(error, 0.5, 1e-12);
  // Appending adds the three lines again.
  void *slot = e;
  // The same ensemble now goes through the router, which takes it by the address of a void
  // pointer. The model may be null here because this learner's state is in that slot.
  KappaError(&o, LEARNER_ADABOOST, 1, 2, nullptr, nullptr, d.Rows(), d.n, d.Labels(), &slot,
             nullptr, &kappa, &error, file.c_str(), true);
  // A line is 19 characters, so two runs of three lines make 114. A truncating second run would
  // leave 57.
  EXPECT_EQ(ReadFile(file).size(), 2 * std::string("0.000000, 0.500000\n").size() * 3);
  ReleaseEnsemble(o, e, 2);
}

// One member has no pair: an empty file and means of 0, not 0/0.
TEST(KappaErrorTest, SingleMemberHasNoPairs) {
  GlobalParameters o = EnsembleOptions();
  TempDir dir;
  const std::string file = dir.path() + "/one.ke";
  SmallSet d = OnLine({0.3, 0.6}, {0, 1}, 2);
  BoostEnsemble *e = HandEnsemble(o, {1}, {1}, 2);
  double kappa = -1.0, error = -1.0;
  AdaBoostKappaError(&o, e, 1, 2, nullptr, nullptr, d.Rows(), d.n, d.Labels(), &kappa, &error,
                     file.c_str(), false);
  EXPECT_EQ(ReadFile(file), "");
  EXPECT_EQ(kappa, 0.0);
  EXPECT_EQ(error, 0.0);
  ReleaseEnsemble(o, e, 2);
}

// Each case runs in a child process so that its exit status and its printed text can be compared
// as a whole. An empty expected text therefore means the route must stay silent.
TEST(KappaErrorTest, Routing) {
  struct Case {
    const char *name;
    int id;
    int status;
    std::string output;
  } cases[] = {
      {"base learner", LEARNER_DT_ID3, 0, "WARNING: No Kappa-error diagram for this model"},
      {"coder of base learners", LEARNER_OVA, 0, "WARNING: No Kappa-error diagram for this model"},
      {"small random forest", LEARNER_RF, 0,
       "WARNING: Kappa-error diagram not yet implemented for this model"},
      {"cascade voting", LEARNER_CASCADEVOTING, 0,
       "WARNING: Kappa-error diagram not yet implemented for this model"},
      {"empty ensemble slot", LEARNER_ADABOOST, 0, ""},
      {"outside the table", 113, 0, ""},
      {"empty forest slot", LEARNER_RFOREST, 0, ""},
      {"empty WHMBoost slot", LEARNER_WHMBOOST, 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ChildResult r = RunInChild([&] {
      GlobalParameters o = EnsembleOptions();
      SmallSet d = OnLine({0.3, 0.6}, {0, 1}, 2);
      // Value initialization leaves the model's pointers null, which together with the null
      // ensemble below makes the slots empty.
      LearnerModel model{};
      void *ensemble = nullptr;
      double kappa = -1.0, error = -1.0;
      // The directory does not exist, so a route that tried to open the diagram would end with
      // status 3 and a file error, as UnwritableFileEndsTheRun shows. Status 0 thus also proves
      // that these routes return before opening it.
      KappaError(&o, c.id, 1, 2, nullptr, nullptr, d.Rows(), d.n, d.Labels(), &ensemble, &model,
                 &kappa, &error, "/nonexistent-directory/never.ke", false);
      // A failed expectation inside the child would not reach the parent's test result, so the
      // check is turned into an exit status that no case expects. Both means must be set to 0 even
      // when a route just warns or finds an empty slot.
      if (kappa != 0.0 || error != 0.0) _exit(42);
    });
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.output, c.output);
  }
}

// Coders whose columns are ensembles: one diagram per column, all appended to the
// one file (even when a fresh file was asked for). Three classes give three
// columns either way; three members give three pairs per column.
TEST(KappaErrorTest, CoderColumnsOfEnsembles) {
  for (int id : {LEARNER_OVO, LEARNER_OVA}) {
    SCOPED_TRACE(learner[id]);
    GlobalParameters o = EnsembleOptions();
    o.multi_classifier_output_coding_base_learner = LEARNER_ADABOOST;
    o.ensemble_size = 3;
    TempDir dir;
    const std::string file = dir.path() + "/coder.ke";
    SmallSet d = ThreeClasses();
    LearnerModel model{};
    void *ensemble = nullptr;
    // A fixed seed makes the draws from random() repeat from run to run.
    srandom(5);
    ClassifierTraining(&o, id, d.Rows(), d.n, d.Labels(), d.F, d.C, nullptr, nullptr, nullptr, true,
                       &model, &ensemble, nullptr);
    double kappa = -1.0, error = -1.0;
    KappaError(&o, id, d.F, d.C, nullptr, nullptr, d.Rows(), d.n, d.Labels(), &ensemble, &model,
               &kappa, &error, file.c_str(), false);
    const std::string text = ReadFile(file);
    // Three columns times three pairs give 9 lines. If each column started the file afresh, just
    // the last column's 3 would remain.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 9);
    // A NaN fails these bounds too, since its comparisons are false. An unwritten kappa of -1
    // would pass here, but an unwritten error of -1 fails its lower bound.
    EXPECT_GE(kappa, -1.0);
    EXPECT_LE(kappa, 1.0);
    EXPECT_GE(error, 0.0);
    EXPECT_LE(error, 1.0);
    // The class count comes before the feature count here, the reverse of KappaError's order.
    ClassifierFree(&o, &model, id, d.C, d.F, &ensemble);
  }
}

// A forest's diagram has one line per pair of its trees.
TEST(KappaErrorTest, ForestDiagram) {
  GlobalParameters o = EnsembleOptions();
  TempDir dir;
  const std::string file = dir.path() + "/forest.ke";
  SmallSet d = ThreeClasses();
  LearnerModel model{};
  void *ensemble = nullptr;
  srandom(3);
  ClassifierTraining(&o, LEARNER_RFOREST, d.Rows(), d.n, d.Labels(), d.F, d.C, nullptr, nullptr,
                     nullptr, true, &model, &ensemble, nullptr);
  // The fatal form stops the test before the next line dereferences a null forest.
  ASSERT_NE(model.forest, nullptr);
  // The tree count is read from the trained forest, so the expected number of lines follows the
  // options: 5 trees would give 5 * 4 / 2 = 10.
  const int T = static_cast<const Forest *>(model.forest)->n_trees;
  double kappa = -1.0, error = -1.0;
  KappaError(&o, LEARNER_RFOREST, d.F, d.C, nullptr, nullptr, d.Rows(), d.n, d.Labels(), &ensemble,
             &model, &kappa, &error, file.c_str(), false);
  const std::string text = ReadFile(file);
  EXPECT_EQ(static_cast<int>(std::count(text.begin(), text.end(), '\n')), T * (T - 1) / 2);
  ClassifierFree(&o, &model, LEARNER_RFOREST, d.C, d.F, &ensemble);
}

TEST(KappaErrorTest, UnwritableFileEndsTheRun) {
  ChildResult r = RunInChild([] {
    GlobalParameters o = EnsembleOptions();
    SmallSet d = OnLine({0.3, 0.6}, {0, 1}, 2);
    // Two members are enough for one pair. The ensemble is not released because the call is
    // expected to end the process.
    BoostEnsemble *e = HandEnsemble(o, {0, 1}, {1, 1}, 2);
    double kappa = 0.0, error = 0.0;
    AdaBoostKappaError(&o, e, 1, 2, nullptr, nullptr, d.Rows(), d.n, d.Labels(), &kappa, &error,
                       "/nonexistent-directory/diagram.ke", false);
  });
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.output,
            "File error: Cannot open kappa-error file /nonexistent-directory/diagram.ke\n");
}

}  // namespace

namespace {

// The single-label test-all loop writes the diagram of an evaluated ensemble as
// "<problem>.<learner>.test.ke" and reports its two means.
TEST(KappaErrorTest, FromTheTestAllLoop) {
  GlobalParameters o = EnsembleOptions();
  TempDir dir;
  // The problem name carries the temporary directory as a prefix, so the diagram named after it
  // lands there as well.
  const std::string problem = dir.path() + "/problem";
  const std::string output = dir.path() + "/run.txt";
  // The learner must be switched on for evaluation as well as the diagram itself.
  o.evaluate_with[LEARNER_ADABOOST] = true;
  o.evaluate_kappa_error = true;
  SmallSet d = ThreeClasses();
  FILE *out = fopen(output.c_str(), "w");
  o.output_file = out;
  srandom(29);
  // The same rows serve as training set and test set.
  TestAllClassifiers(&o, d.Rows(), d.n, d.Labels(), d.C, d.Rows(), d.n, d.Labels(), d.F, nullptr,
                     nullptr, problem.c_str(), 0, false, nullptr, nullptr, nullptr, nullptr,
                     nullptr, nullptr);
  // Closing flushes the buffered report, which must be on disk before ReadFile looks at it.
  fclose(out);
  const std::string diagram = ReadFile(problem + ".AdaBoost.test.ke");
  EXPECT_EQ(std::count(diagram.begin(), diagram.end(), '\n'), 10);  // 5 members, 10 pairs
  const std::string text = ReadFile(output);
  EXPECT_NE(text.find("@AdaBoost Kappa-Error Kappa: "), std::string::npos);
  EXPECT_NE(text.find("@AdaBoost Kappa-Error Error: "), std::string::npos);
}

}  // namespace
