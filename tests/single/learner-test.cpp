// The single-learner interface: the table of rows and family records, routing of
// every id, the two slots, the k-NN outputs, the two-class score, probabilities,
// margins, release and the ids above the table.
#include "single/learner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/names.h"
#include "core/parameters.h"
#include "single/coding.h"
#include "single/knn.h"
#include "single/learner-family.h"
#include "single/reverse-knn.h"
#include "support/test-support.h"
#include "tests/single/single-fixtures.h"
#include "trees/decision-tree.h"

namespace {

// ---- The table -------------------------------------------------------------------

// The operations of a family record, with their names for the messages.
struct NamedOperation {
  const char *name;
  bool present;
};
std::vector<NamedOperation> OperationsOf(const LearnerFamily &f) {
  return {{"train", f.train != nullptr},
          {"output", f.output != nullptr},
          {"probabilities", f.probabilities != nullptr},
          {"two_class", f.two_class != nullptr},
          {"margin", f.margin != nullptr},
          {"release", f.release != nullptr},
          {"grid", f.grid != nullptr}};
}

// One row per id, in id order, each naming a family; nothing outside the table.
TEST(LearnerTableTest, OneRowPerIdInIdOrder) {
  EXPECT_EQ(LearnerRowOf(-1), nullptr);
  EXPECT_EQ(LearnerRowOf(n_classifier), nullptr);
  for (int id = 0; id < n_classifier; id++) {
    SCOPED_TRACE(learner[id]);
    const LearnerRow *row = LearnerRowOf(id);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->id, id);
    ASSERT_NE(row->family, nullptr);
    ASSERT_NE(row->family->name, nullptr);
    EXPECT_EQ(IsEnsemble(id), row->family->slot == LEARNER_ENSEMBLE_SLOT);
  }
}

// Every operation of every row is a function, or the family declares the refusal
// its missing operations end the run with.
TEST(LearnerTableTest, EveryOperationIsAFunctionOrARefusal) {
  for (int id = 0; id < n_classifier; id++) {
    const LearnerFamily &f = *LearnerRowOf(id)->family;
    SCOPED_TRACE(std::string(learner[id]) + " (" + f.name + ")");
    for (const NamedOperation &op : OperationsOf(f)) {
      if (!op.present) {
        EXPECT_NE(f.refusal.status, 0) << op.name << " is neither";
      }
    }
  }
  // The shared record of the learners not built yet refuses everything but the
  // grid, which only warns.
  for (const NamedOperation &op : OperationsOf(kNotYetImplementedLearners)) {
    EXPECT_EQ(op.present, std::string(op.name) == "grid") << op.name;
  }
  EXPECT_EQ(kNotYetImplementedLearners.refusal.status, kNotYetImplemented);
}

// Each refusal, reached through its entry point, ends the run with the family's
// status and message (the learner's name by default): once per family and
// missing operation, with both slots filled so that the two-class output gets
// past its empty-slot answer.
TEST(LearnerTableTest, RefusalsEndWithTheFamilyMessage) {
  std::vector<const LearnerFamily *> seen;
  for (int id = 0; id < n_classifier; id++) {
    const LearnerFamily *f = LearnerRowOf(id)->family;
    if (std::find(seen.begin(), seen.end(), f) != seen.end()) continue;
    seen.push_back(f);
    const std::string message =
        std::string(f->refusal.message != nullptr ? f->refusal.message : learner[id]) + "\n";
    for (const NamedOperation &op : OperationsOf(*f)) {
      if (op.present) continue;
      SCOPED_TRACE(std::string(learner[id]) + " " + op.name);
      ChildResult r = RunInChild([&] {
        GlobalParameters o = TestOptions();
        Dataset set = OnLine({0.0, 1.0, 2.0, 3.0}, {0, 1, 0, 1});
        int filled = 0;
        LearnerModel model{};
        model.any = &filled;
        void *ensemble = &filled;
        double x = 0.5, v[2], score;
        const std::string which = op.name;
        if (which == "train")
          ClassifierTraining(&o, id, set.data(), 4, set.labels.data(), 1, 2, nullptr, nullptr,
                             nullptr, true, &model, &ensemble, nullptr);
        if (which == "output")
          ClassifierOutput(&o, id, &x, 1, 2, nullptr, nullptr, set.data(), 4, set.labels.data(),
                           nullptr, &model, 0, nullptr, -1, nullptr, &ensemble);
        if (which == "probabilities")
          ClassifierProbabilities(&o, id, &x, 1, 2, nullptr, nullptr, set.data(), 4,
                                  set.labels.data(), nullptr, &model, 0, nullptr, -1, nullptr, v,
                                  &ensemble);
        if (which == "two_class")
          Classifier2ClassOutput(&o, id, &x, 1, 2, nullptr, nullptr, set.data(), 4,
                                 set.labels.data(), nullptr, &model, 0, &score, nullptr, &ensemble);
        if (which == "margin")
          ClassifierMargin(&o, id, &x, 1, 2, nullptr, nullptr, 0, set.data(), 4, set.labels.data(),
                           nullptr, &model, &ensemble, nullptr);
        if (which == "release") ClassifierFree(&o, &model, id, 2, 1, &ensemble);
        if (which == "grid")
          SetCrossValidatedParameters(&o, set.data(), 4, set.labels.data(), nullptr, 1, 2, id, 0,
                                      nullptr, nullptr);
      });
      EXPECT_EQ(r.status, f->refusal.status);
      ASSERT_GE(r.output.size(), message.size()) << r.output;
      EXPECT_EQ(r.output.substr(r.output.size() - message.size()), message);
    }
  }
  EXPECT_GE(seen.size(), 2u);
}

// ---- The entry points --------------------------------------------------------------

TEST(LearnerInterfaceTest, IsEnsembleRanges) {
  struct Case {
    int id;
    bool expected;
  } cases[] = {{-1, false}, {0, false},  {24, false},  {25, true},   {44, true},  {45, false},
               {46, true},  {90, true},  {91, false},  {92, true},   {103, true}, {104, false},
               {105, true}, {108, true}, {109, false}, {112, false}, {113, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(IsEnsemble(c.id), c.expected);
  }
}

// Every id of the table reaches its trainer and fills the slot it answers from;
// none falls through unrouted or ends "Not yet implemented".
TEST(LearnerInterfaceTest, EveryIdRoutes) {
  Dataset set = OnLine({0.0, 1.0, 2.0, 3.0, 4.0, 5.0}, {0, 1, 0, 1, 0, 1});
  for (int id = 0; id < n_classifier; id++) {
    SCOPED_TRACE(learner[id]);
    ChildResult r = RunInChild([&] {
      // DPF-EL clusters through the shipped stand-in of its outside script.
      const char *path = getenv("PATH");
      setenv("PATH",
             (std::string(WORKBENCH_SOURCE_DIR) + "/tests/external/scripts:" + (path ? path : ""))
                 .c_str(),
             1);
      GlobalParameters o = TestOptions();
      LearnerModel model{};
      void *ensemble = nullptr;
      ClassifierTraining(&o, id, set.data(), set.n(), set.labels.data(), 1, 2, nullptr, nullptr,
                         nullptr, true, &model, &ensemble, nullptr);
      // The slot the id uses is filled; the other is untouched.
      if (IsEnsemble(id) ? (ensemble == nullptr || model.any != nullptr)
                         : (model.any == nullptr || ensemble != nullptr))
        _exit(42);
      ClassifierFree(&o, &model, id, 2, 1, &ensemble);
    });
    EXPECT_EQ(r.status, 0) << r.output;
  }
}

TEST(LearnerInterfaceTest, KnnModelsStoreKAndN) {
  GlobalParameters o = TestOptions();
  o.k_nn_k = 7;
  Dataset set = OnLine({0.0, 1.0, 2.0}, {0, 1, 0});
  struct Case {
    int id;
    int k;
  } cases[] = {{LEARNER_K_NN, 7}, {LEARNER_1_NN, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(learner[c.id]);
    LearnerModel model{};
    void *ensemble = nullptr;
    ClassifierTraining(&o, c.id, set.data(), 3, set.labels.data(), 1, 2, nullptr, nullptr, nullptr,
                       true, &model, &ensemble, nullptr);
    ASSERT_NE(model.knn, nullptr);
    EXPECT_EQ(model.knn->k, c.k);
    EXPECT_EQ(model.knn->n, 3);
    EXPECT_EQ(ensemble, nullptr);
    ClassifierFree(&o, &model, c.id, 2, 1, &ensemble);
    EXPECT_EQ(model.knn, nullptr);
  }
}

// Five neighbours, four of class 0: score (4 - 1) / 5; with 1-NN the score is +-1.
TEST(LearnerInterfaceTest, TwoClassScoreOfKnn) {
  GlobalParameters o = TestOptions();
  o.k_nn_k = 5;
  Dataset set = OnLine({0.1, 0.2, 0.3, 0.4, 0.5, 9.0}, {0, 0, 1, 0, 0, 1});
  for (int id : {LEARNER_K_NN, LEARNER_1_NN}) {
    SCOPED_TRACE(learner[id]);
    LearnerModel model{};
    void *ensemble = nullptr;
    ClassifierTraining(&o, id, set.data(), set.n(), set.labels.data(), 1, 2, nullptr, nullptr,
                       nullptr, true, &model, &ensemble, nullptr);
    double x = 0.0, score = 99.0;
    const int cls =
        Classifier2ClassOutput(&o, id, &x, 1, 2, nullptr, nullptr, set.data(), set.n(),
                               set.labels.data(), nullptr, &model, 1, &score, nullptr, &ensemble);
    EXPECT_EQ(cls, 0);
    EXPECT_DOUBLE_EQ(score, id == LEARNER_K_NN ? 0.6 : 1.0);
    double far = 8.9;
    Classifier2ClassOutput(&o, LEARNER_1_NN, &far, 1, 2, nullptr, nullptr, set.data(), set.n(),
                           set.labels.data(), nullptr, &model, 0, &score, nullptr, &ensemble);
    EXPECT_DOUBLE_EQ(score, -1.0);
    ClassifierFree(&o, &model, id, 2, 1, &ensemble);
  }
}

TEST(LearnerInterfaceTest, ProbabilitiesFromVotes) {
  GlobalParameters o = TestOptions();
  o.k_nn_k = 5;
  // Votes (3, 1, 1) of the five rows nearest to 0 -> (0.6, 0.2, 0.2).
  Dataset set = OnLine({0.1, 0.2, 0.3, 0.4, 0.5, 7.0}, {0, 1, 0, 2, 0, 1});
  LearnerModel model{};
  void *ensemble = nullptr;
  ClassifierTraining(&o, LEARNER_K_NN, set.data(), set.n(), set.labels.data(), 1, 3, nullptr,
                     nullptr, nullptr, true, &model, &ensemble, nullptr);
  double x = 0.0, v[3];
  EXPECT_EQ(ClassifierProbabilities(&o, LEARNER_K_NN, &x, 1, 3, nullptr, nullptr, set.data(),
                                    set.n(), set.labels.data(), nullptr, &model, -1, nullptr, -1,
                                    nullptr, v, &ensemble),
            0);
  EXPECT_DOUBLE_EQ(v[0], 0.6);
  EXPECT_DOUBLE_EQ(v[1], 0.2);
  EXPECT_DOUBLE_EQ(v[2], 0.2);
  // Every training instance masked out: no vote, v stays all zero (no division).
  const int none[] = {0, 0, 0, 0, 0, 0};
  ClassifierProbabilities(&o, LEARNER_K_NN, &x, 1, 3, nullptr, nullptr, set.data(), set.n(),
                          set.labels.data(), none, &model, -1, nullptr, -1, nullptr, v, &ensemble);
  EXPECT_DOUBLE_EQ(v[0] + v[1] + v[2], 0.0);
  ClassifierFree(&o, &model, LEARNER_K_NN, 3, 1, &ensemble);
}

TEST(LearnerInterfaceTest, EmptySlotsScoreZeroForAnyId) {
  GlobalParameters o = TestOptions();
  for (int id : {0, 1, 44, 200}) {
    SCOPED_TRACE(id);
    LearnerModel model{};
    void *ensemble = nullptr;
    double x = 1.0, score = 99.0;
    EXPECT_EQ(Classifier2ClassOutput(&o, id, &x, 1, 2, nullptr, nullptr, nullptr, 0, nullptr,
                                     nullptr, &model, 0, &score, nullptr, &ensemble),
              0);
    EXPECT_EQ(score, 0.0);
  }
}

TEST(LearnerInterfaceTest, TwoClassOutputRefusesThreeClasses) {
  ChildResult r = RunInChild([] {
    GlobalParameters o = TestOptions();
    LearnerModel model{};
    void *ensemble = nullptr;
    double x = 1.0, score;
    Classifier2ClassOutput(&o, 1, &x, 1, 3, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &model,
                           0, &score, nullptr, &ensemble);
  });
  EXPECT_EQ(r.status, 6);
  EXPECT_EQ(r.output, "Invalid arguments: Using 2-class classifier for M-class problem\n");
}

TEST(LearnerInterfaceTest, IdAboveTheTableAnswersNothing) {
  GlobalParameters o = TestOptions();
  o.maximum_number_of_instances_for_training = 2;  // the sample is drawn and released
  Dataset set = OnLine({0.0, 1.0, 2.0, 3.0}, {0, 1, 0, 1});
  KNNModel held{};
  held.k = 3;
  held.n = 4;
  LearnerModel model{};
  model.knn = &held;
  void *ensemble = nullptr;
  ClassifierTraining(&o, 200, set.data(), 4, set.labels.data(), 1, 2, nullptr, nullptr, nullptr,
                     true, &model, &ensemble, nullptr);
  EXPECT_EQ(model.knn, &held);
  EXPECT_EQ(ensemble, nullptr);
  double x = 0.5, v[2] = {7.0, 7.0}, score = 5.0;
  EXPECT_EQ(ClassifierOutput(&o, 200, &x, 1, 2, nullptr, nullptr, set.data(), 4, set.labels.data(),
                             nullptr, &model, 0, nullptr, -1, nullptr, &ensemble),
            -1);
  EXPECT_EQ(
      ClassifierProbabilities(&o, 200, &x, 1, 2, nullptr, nullptr, set.data(), 4, set.labels.data(),
                              nullptr, &model, 0, nullptr, -1, nullptr, v, &ensemble),
      -1);
  EXPECT_EQ(v[0], 7.0);
  EXPECT_EQ(
      Classifier2ClassOutput(&o, 200, &x, 1, 2, nullptr, nullptr, set.data(), 4, set.labels.data(),
                             nullptr, &model, 0, &score, nullptr, &ensemble),
      -1);
  EXPECT_EQ(score, 5.0);
  EXPECT_EQ(ClassifierMargin(&o, 200, &x, 1, 2, nullptr, nullptr, 0, set.data(), 4,
                             set.labels.data(), nullptr, &model, &ensemble, nullptr),
            -1.0);
  ClassifierFree(&o, &model, 200, 2, 1, &ensemble);
  EXPECT_EQ(model.knn, &held);
}

TEST(LearnerInterfaceTest, TrainingCapRecordsTheSampleSize) {
  GlobalParameters o = TestOptions();
  Dataset set = OnLine({0.0, 1.0, 2.0, 3.0, 4.0, 5.0}, {0, 1, 0, 1, 0, 1});
  struct Case {
    const char *name;
    int cap;
    int n;
  } cases[] = {{"no cap", 0, 6}, {"cap above n", 6, 6}, {"cap 4", 4, 4}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    o.maximum_number_of_instances_for_training = c.cap;
    LearnerModel model{};
    void *ensemble = nullptr;
    ClassifierTraining(&o, LEARNER_K_NN, set.data(), 6, set.labels.data(), 1, 2, nullptr, nullptr,
                       nullptr, true, &model, &ensemble, nullptr);
    EXPECT_EQ(model.knn->n, c.n);
    ClassifierFree(&o, &model, LEARNER_K_NN, 2, 1, &ensemble);
  }
}

// Under the cap a lazy model votes with the sample it was drawn, not with the first
// m rows of the training set handed to its outputs: those are all of class 0 here,
// while the class-stratified sample holds both classes, so a query among the
// class-1 rows is answered 1. The reverse k-NN's radii belong to the sample's rows.
TEST(LearnerInterfaceTest, TrainingCapModelsVoteWithTheirSample) {
  Dataset set = OnLine({0.0, 0.5, 1.0, 1.5, 2.0, 2.5, 10.0, 10.5, 11.0, 11.5, 12.0, 12.5},
                       {0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1});
  for (int id : {LEARNER_K_NN, LEARNER_1_NN, LEARNER_RK_NN}) {
    SCOPED_TRACE(learner[id]);
    GlobalParameters o = TestOptions();
    o.maximum_number_of_instances_for_training = 6;
    o.k_nn_k = 1;
    LearnerModel model{};
    void *ensemble = nullptr;
    srandom(7);
    ClassifierTraining(&o, id, set.data(), 12, set.labels.data(), 1, 2, nullptr, nullptr, nullptr,
                       true, &model, &ensemble, nullptr);
    ASSERT_EQ(model.knn->n, 6);
    for (double x : {1.0, 11.0}) {
      SCOPED_TRACE(x);
      const int expected = x > 5.0 ? 1 : 0;
      double v[2] = {0.0, 0.0}, score = 0.0;
      EXPECT_EQ(ClassifierProbabilities(&o, id, &x, 1, 2, nullptr, nullptr, set.data(), 12,
                                        set.labels.data(), nullptr, &model, -1, nullptr, -1,
                                        nullptr, v, &ensemble),
                expected);
      EXPECT_EQ(
          Classifier2ClassOutput(&o, id, &x, 1, 2, nullptr, nullptr, set.data(), 12,
                                 set.labels.data(), nullptr, &model, 1, &score, nullptr, &ensemble),
          expected);
      EXPECT_GT(expected == 0 ? score : -score, 0.0);
    }
    ClassifierFree(&o, &model, id, 2, 1, &ensemble);
  }
}

// Under the training-size cap the instance mask follows the sampled instances: with
// every instance masked out no sampled row is anybody's neighbour, so every radius
// of the reverse k-NN is 0; with every instance selected the distinct rows get
// radii above 0.
TEST(LearnerInterfaceTest, TrainingCapCarriesTheInstanceMask) {
  Dataset set = OnLine({0.0, 1.0, 2.385, 10.0, 11.0, 12.5}, {0, 0, 0, 1, 1, 1});
  struct Case {
    const char *name;
    int entry;
    bool radii_above_zero;
  } cases[] = {{"all masked out", 0, false}, {"all selected", 1, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    GlobalParameters o = TestOptions();
    o.maximum_number_of_instances_for_training = 4;
    o.k_nn_k = 1;
    const std::vector<int> mask(6, c.entry);
    LearnerModel model{};
    void *ensemble = nullptr;
    ClassifierTraining(&o, LEARNER_RK_NN, set.data(), 6, set.labels.data(), 1, 2, nullptr, nullptr,
                       mask.data(), true, &model, &ensemble, nullptr);
    ASSERT_EQ(model.knn->n, 4);
    for (int i = 0; i < 4; i++)
      EXPECT_EQ(model.knn->distance_to_furthest_neighbor[i] > 0.0, c.radii_above_zero);
    ClassifierFree(&o, &model, LEARNER_RK_NN, 2, 1, &ensemble);
  }
}

// The reverse k-NN trained through the interface with a feature mask and an
// instance mask that differ: a swap of the two would change every radius.
TEST(LearnerInterfaceTest, MasksReachTheTrainerInTheirOrder) {
  GlobalParameters o = TestOptions();
  o.k_nn_k = 1;
  // Feature 0 counts, feature 1 (large values) is masked out; row 2 is not in the
  // training set. Each radius is the second slot of a two-slot list over rows 0, 1
  // and 3 on feature 0: row 0 -> row 1 at 1; row 1 -> row 0 at 1; row 2 (at 2, not a
  // candidate itself) -> rows 1 and 3 both at 1; row 3 -> row 1 at 2.
  Dataset set({{0.0, 50.0}, {1.0, -40.0}, {2.0, 7.0}, {3.0, 0.0}}, {0, 0, 1, 1});
  const int feature_mask[] = {1, 0};
  const int instance_mask[] = {1, 1, 0, 1};
  LearnerModel model{};
  void *ensemble = nullptr;
  ClassifierTraining(&o, LEARNER_RK_NN, set.data(), 4, set.labels.data(), 2, 2, nullptr,
                     feature_mask, instance_mask, true, &model, &ensemble, nullptr);
  const double expected[] = {1.0, 1.0, 1.0, 2.0};
  for (int i = 0; i < 4; i++)
    EXPECT_DOUBLE_EQ(model.knn->distance_to_furthest_neighbor[i], expected[i]);
  // Margin: y comes after the masks. A query at 2.9 is covered by row 3 (radius 2,
  // distance 0.1) and by nobody else selected: class 1, margin (1 - 0) / 1 for y = 1.
  double x[] = {2.9, 1000.0};
  EXPECT_DOUBLE_EQ(
      ClassifierMargin(&o, LEARNER_RK_NN, x, 2, 2, nullptr, feature_mask, 1, set.data(), 4,
                       set.labels.data(), instance_mask, &model, &ensemble, nullptr),
      1.0);
  EXPECT_EQ(ClassifierOutput(&o, LEARNER_RK_NN, x, 2, 2, nullptr, feature_mask, set.data(), 4,
                             set.labels.data(), instance_mask, &model, -1, nullptr, -1, nullptr,
                             &ensemble),
            1);
  ClassifierFree(&o, &model, LEARNER_RK_NN, 2, 2, &ensemble);
  EXPECT_EQ(model.knn, nullptr);
}

TEST(LearnerInterfaceTest, KnnMarginsThroughTheInterface) {
  GlobalParameters o = TestOptions();
  o.k_nn_k = 4;
  Dataset set = OnLine({0.1, 0.2, 0.3, 0.4, 5.0}, {0, 0, 1, 0, 1});
  LearnerModel model{};
  void *ensemble = nullptr;
  ClassifierTraining(&o, LEARNER_K_NN, set.data(), 5, set.labels.data(), 1, 2, nullptr, nullptr,
                     nullptr, true, &model, &ensemble, nullptr);
  double x = 0.0;
  // Votes 3 and 1 among the four nearest: (3 - 1) / 4.
  EXPECT_DOUBLE_EQ(ClassifierMargin(&o, LEARNER_K_NN, &x, 1, 2, nullptr, nullptr, 0, set.data(), 5,
                                    set.labels.data(), nullptr, &model, &ensemble, nullptr),
                   0.5);
  ClassifierFree(&o, &model, LEARNER_K_NN, 2, 1, &ensemble);
}

TEST(LearnerInterfaceTest, ReleaseOfAnEmptyKnnSlot) {
  for (int id : {LEARNER_K_NN, LEARNER_1_NN, LEARNER_RK_NN}) {
    SCOPED_TRACE(learner[id]);
    ChildResult r = RunInChild([id] {
      GlobalParameters o = TestOptions();
      LearnerModel model{};
      void *ensemble = nullptr;
      ClassifierFree(&o, &model, id, 2, 1, &ensemble);
    });
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.output, "Memory error: Attempt to free NULL pointer\n");
  }
}

TEST(LearnerInterfaceTest, EmptySvmSlotIsReleasedQuietly) {
  for (int id : {LEARNER_SVM, LEARNER_SVM_K, LEARNER_FCNNSVM}) {
    SCOPED_TRACE(learner[id]);
    ChildResult r = RunInChild([id] {
      GlobalParameters o = TestOptions();
      LearnerModel model{};
      void *ensemble = nullptr;
      ClassifierFree(&o, &model, id, 2, 1, &ensemble);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "");
  }
}

TEST(LearnerInterfaceTest, SearchWarningByVerbosity) {
  struct Case {
    const char *name;
    int id;
    int verbose;
    const char *output;
  } cases[] = {
      {"1-NN silent", LEARNER_1_NN, 1, ""},
      {"ELM verbose", LEARNER_ELM, 1, "WARNING: No hyper-parameters CV available for ELM\n"},
      {"ELM quiet", LEARNER_ELM, 0, ""},
      {"id above the table", 150, 1, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ChildResult r = RunInChild([&c] {
      GlobalParameters o = TestOptions();
      o.verbose = c.verbose;
      SetCrossValidatedParameters(&o, nullptr, 0, nullptr, nullptr, 1, 2, c.id, -1, nullptr,
                                  nullptr);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, c.output);
  }
}

TEST(LearnerInterfaceTest, SparseC45IsRefusedBeforeTraining) {
  ChildResult r = RunInChild([] {
    GlobalParameters o = TestOptions();
    double v[] = {0.0, 1.0};
    int i[] = {1, 1, -1};
    double *rows[] = {v};
    int *index[] = {i};
    const int labels[] = {0};
    LearnerModel model{};
    void *ensemble = nullptr;
    ClassifierTraining(&o, LEARNER_C4_5, rows, 1, labels, 1, 2, index, nullptr, nullptr, true,
                       &model, &ensemble, nullptr);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "Not yet implemented: Sparse data for C4.5\n");
}

}  // namespace

namespace {

// Two well separated clusters of ten instances: class 0 around (0, 0), class 1
// around (5, 5).
Dataset TwoClusters() {
  std::vector<std::vector<double>> rows;
  std::vector<int> labels;
  for (int i = 0; i < 20; i++) {
    const double jitter = 0.1 * (i % 5) - 0.2 + 0.013 * i;
    const double base = i < 10 ? 0.0 : 5.0;
    rows.push_back({base + jitter, base - 0.7 * jitter});
    labels.push_back(i < 10 ? 0 : 1);
  }
  return Dataset(rows, labels);
}

// The learners of svm/ and trees/ through the interface: class, probabilities,
// two-class score (positive for class 0), margin of the true class and release.
TEST(LearnerInterfaceTest, SvmAndTreeLearnersThroughTheInterface) {
  Dataset set = TwoClusters();
  const int ids[] = {LEARNER_SVM, LEARNER_SVM_K,   LEARNER_C4_5,    LEARNER_DT_ACCURACY,
                     LEARNER_IBT, LEARNER_DT_CART, LEARNER_DT_C4_5, LEARNER_DT_ID3};
  const double queries[][2] = {{0.1, -0.1}, {4.9, 5.2}};
  for (int id : ids) {
    SCOPED_TRACE(learner[id]);
    GlobalParameters o = TestOptions();
    LearnerModel model{};
    void *ensemble = nullptr;
    ClassifierTraining(&o, id, set.data(), set.n(), set.labels.data(), 2, 2, nullptr, nullptr,
                       nullptr, true, &model, &ensemble, nullptr);
    ASSERT_NE(model.any, nullptr);
    for (int c = 0; c < 2; c++) {
      const double *x = queries[c];
      EXPECT_EQ(
          ClassifierOutput(&o, id, x, 2, 2, nullptr, nullptr, set.data(), set.n(),
                           set.labels.data(), nullptr, &model, c, nullptr, -1, nullptr, &ensemble),
          c);
      double v[2] = {0.0, 0.0}, score = 0.0;
      EXPECT_EQ(ClassifierProbabilities(&o, id, x, 2, 2, nullptr, nullptr, set.data(), set.n(),
                                        set.labels.data(), nullptr, &model, c, nullptr, -1, nullptr,
                                        v, &ensemble),
                c);
      EXPECT_GT(v[c], v[1 - c]);
      EXPECT_EQ(
          Classifier2ClassOutput(&o, id, x, 2, 2, nullptr, nullptr, set.data(), set.n(),
                                 set.labels.data(), nullptr, &model, 0, &score, nullptr, &ensemble),
          c);
      EXPECT_TRUE(c == 0 ? score > 0.0 : score < 0.0) << score;
      // The SVM's two-class margin is its decision value, whatever the true class.
      if (id != LEARNER_SVM && id != LEARNER_SVM_K) {
        EXPECT_GT(ClassifierMargin(&o, id, x, 2, 2, nullptr, nullptr, c, set.data(), set.n(),
                                   set.labels.data(), nullptr, &model, &ensemble, nullptr),
                  0.0);
      }
    }
    ClassifierFree(&o, &model, id, 2, 2, &ensemble);
    EXPECT_EQ(model.any, nullptr);
  }
}

// The instance weights of ClassifierTraining reach the four decision trees that
// take them (Wagging's members learn by them): of every eight instances feature 0
// answers the first six and feature 1 the last six, so the weight of the instances
// only one of them answers decides the root's feature. IBT grows with its own
// weights.
TEST(LearnerInterfaceTest, InstanceWeightsReachTheDecisionTrees) {
  std::vector<std::vector<double>> v;
  std::vector<int> y;
  std::vector<double> first, last;
  for (int i = 0; i < 16; i++) {
    const int c = i % 2, k = i % 8;
    y.push_back(c);
    v.push_back({static_cast<double>(k < 6 ? c : 1 - c), static_cast<double>(k >= 2 ? c : 1 - c)});
    first.push_back(k < 2 ? 5.0 : 1.0);
    last.push_back(k >= 6 ? 5.0 : 1.0);
  }
  Dataset set(v, y);
  const int ids[] = {LEARNER_DT_ACCURACY, LEARNER_DT_CART, LEARNER_DT_C4_5, LEARNER_DT_ID3,
                     LEARNER_IBT};
  for (int id : ids) {
    SCOPED_TRACE(learner[id]);
    GlobalParameters o = TestOptions();
    int root[2];
    for (int k = 0; k < 2; k++) {
      LearnerModel model{};
      void *ensemble = nullptr;
      ClassifierTraining(&o, id, set.data(), set.n(), set.labels.data(), 2, 2, nullptr, nullptr,
                         nullptr, true, &model, &ensemble, k == 0 ? first.data() : last.data());
      ASSERT_NE(model.dt, nullptr);
      root[k] = static_cast<const DTNode *>(model.dt)->feature;
      ClassifierFree(&o, &model, id, 2, 2, &ensemble);
    }
    if (id == LEARNER_IBT) {
      EXPECT_EQ(root[0], root[1]);
    } else {
      EXPECT_EQ(root[0], 0);
      EXPECT_EQ(root[1], 1);
    }
  }
}

TEST(LearnerInterfaceTest, SparseInstanceForC45IsRefused) {
  Dataset set = TwoClusters();
  ChildResult r = RunInChild([&set] {
    GlobalParameters o = TestOptions();
    LearnerModel model{};
    void *ensemble = nullptr;
    ClassifierTraining(&o, LEARNER_C4_5, set.data(), set.n(), set.labels.data(), 2, 2, nullptr,
                       nullptr, nullptr, true, &model, &ensemble, nullptr);
    double v[] = {0.0, 1.0};
    int xi[] = {1, 1, -1};
    ClassifierOutput(&o, LEARNER_C4_5, v, 2, 2, xi, nullptr, set.data(), set.n(), set.labels.data(),
                     nullptr, &model, 0, nullptr, -1, nullptr, &ensemble);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "Not yet implemented: Sparse data for C4.5\n");
}

// The default coder member, DT(ID3), now trains: one-vs-one over three classes.
TEST(LearnerInterfaceTest, CoderWithTheDefaultTreeMembers) {
  // Eight instances per class (a tree splits only nodes of enough instances).
  std::vector<double> xs;
  std::vector<int> labels;
  for (int c = 0; c < 3; c++)
    for (int i = 0; i < 8; i++) {
      xs.push_back(5.0 * c + 0.1 * i);
      labels.push_back(c);
    }
  Dataset set = OnLine(xs, labels);
  GlobalParameters o = TestOptions();
  o.multi_classifier_output_coding_base_learner = LEARNER_DT_ID3;
  LearnerModel model{};
  void *ensemble = nullptr;
  ClassifierTraining(&o, LEARNER_OVO, set.data(), set.n(), set.labels.data(), 1, 3, nullptr,
                     nullptr, nullptr, true, &model, &ensemble, nullptr);
  const double queries[] = {0.25, 5.25, 10.25};
  for (int c = 0; c < 3; c++)
    EXPECT_EQ(
        ClassifierOutput(&o, LEARNER_OVO, &queries[c], 1, 3, nullptr, nullptr, set.data(), set.n(),
                         set.labels.data(), nullptr, &model, c, nullptr, -1, nullptr, &ensemble),
        c);
  ClassifierFree(&o, &model, LEARNER_OVO, 3, 1, &ensemble);
}

}  // namespace
