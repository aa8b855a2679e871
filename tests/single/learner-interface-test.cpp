// The five learners of this folder through the single-learner interface: trained
// and applied by learner id, with the interface's probability vectors, two-class
// scores and margins.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/names.h"
#include "learner-fixtures.h"
#include "single/learner.h"

namespace {

// Everything here goes through calls that take a learner id, so one table of ids drives the main
// test. A model is always trained, queried and then freed within one pass, and the random
// generator is seeded just before training. The first test puts every training instance back
// through the class, probability and margin calls and expects each to agree with its label. The
// second trains twice from one seed and compares the probability vectors bit for bit.
struct Learner {
  int id;
  bool scores_are_probabilities;  // ELM's raw linear scores may be negative
};

// The flag only switches the non-negative and sum-to-one checks. The class returned along with the
// vector is compared with the label for ELM too.
const Learner kLearners[] = {{LEARNER_ELM, false},
                             {LEARNER_MLP, true},
                             {LEARNER_NBC, true},
                             {LEARNER_GAUSSIANNBC, true},
                             {LEARNER_LR, true}};

// One record serves every id and both tests, so a value changed here can move the results of
// either.
GlobalParameters InterfaceOptions() {
  GlobalParameters options = DefaultOptions();
  options.elm_hidden_nodes = 20;
  options.nodes = 11;
  options.number_of_epochs = 3000;
  options.naive_bayes_learner_discretization = NBCINTERVAL_EWD;
  options.naive_bayes_learner_intervals = 3;
  options.lr_number_of_epochs = 300;
  options.lr_learning_coefficient = 0.5;
  return options;
}

TEST(LearnerInterface, SeparableFixturesAreLearntExactly) {
  const GlobalParameters options = InterfaceOptions();
  // Rows() hands out pointers into the object's own vectors, so the loop below works on references
  // to these two objects.
  LearnerData fixtures[] = {TwoClassFixture(), ThreeClassFixture()};
  for (const Learner &entry : kLearners)
    for (LearnerData &d : fixtures) {
      SCOPED_TRACE(learner[entry.id]);
      SCOPED_TRACE(d.classes);
      // Seeding again before each training keeps a result independent of which learners ran
      // earlier in the loop.
      srandom(13);
      LearnerModel model;
      model.any = nullptr;
      void *ensemble = nullptr;
      ClassifierTraining(&options, entry.id, d.Rows(), d.n, d.Labels(), d.features, d.classes,
                         nullptr, nullptr, nullptr, true, &model, &ensemble, nullptr);
      // The pointer was null before training, so this shows that a model was stored. ASSERT leaves
      // the whole test, since the queries below need that model.
      ASSERT_NE(model.any, nullptr);
      for (int i = 0; i < d.n; i++) {
        const int y = d.labels[i];
        EXPECT_EQ(ClassifierOutput(&options, entry.id, d.rows[i], d.features, d.classes, nullptr,
                                   nullptr, d.Rows(), d.n, d.Labels(), nullptr, &model, y, nullptr,
                                   -1, nullptr, &ensemble),
                  y);
        // Three entries fit the larger fixture; with two classes only v[0] and v[1] are looked at.
        double v[3];
        EXPECT_EQ(ClassifierProbabilities(&options, entry.id, d.rows[i], d.features, d.classes,
                                          nullptr, nullptr, d.Rows(), d.n, d.Labels(), nullptr,
                                          &model, y, nullptr, -1, nullptr, v, &ensemble),
                  y);
        if (entry.scores_are_probabilities) {
          double sum = 0.0;
          for (int c = 0; c < d.classes; c++) {
            EXPECT_GE(v[c], 0.0);
            sum += v[c];
          }
          EXPECT_NEAR(sum, 1.0, 1e-9);
        }
        // Strictly above zero: a tie between the true class and another, margin 0, counts as a
        // failure.
        EXPECT_GT(
            ClassifierMargin(&options, entry.id, d.rows[i], d.features, d.classes, nullptr, nullptr,
                             y, d.Rows(), d.n, d.Labels(), nullptr, &model, &ensemble, nullptr),
            0.0);
        if (d.classes == 2) {
          // Score = P(class 0) - P(class 1): positive exactly for the class-0 instances.
          double score = 0.0;
          EXPECT_EQ(Classifier2ClassOutput(&options, entry.id, d.rows[i], d.features, 2, nullptr,
                                           nullptr, d.Rows(), d.n, d.Labels(), nullptr, &model, 1,
                                           &score, nullptr, &ensemble),
                    y);
          // A score of exactly 0 fails in either branch.
          if (y == 0)
            EXPECT_GT(score, 0.0);
          else
            EXPECT_LT(score, 0.0);
        }
      }
      ClassifierFree(&options, &model, entry.id, d.classes, d.features, &ensemble);
    }
}

TEST(LearnerInterface, SameSeedGivesTheSameScores) {
  // ELM and MLP draw their initial weights; with one thread a seed reproduces them.
  const GlobalParameters options = InterfaceOptions();
  LearnerData d = ThreeClassFixture();
  for (int id : {LEARNER_ELM, LEARNER_MLP}) {
    SCOPED_TRACE(learner[id]);
    // Sized as run, instance and class for the nine rows and three classes of ThreeClassFixture; a
    // larger fixture needs larger bounds.
    double scores[2][9][3];
    for (int run = 0; run < 2; run++) {
      // Without this second seeding, run 1 would continue the random sequence where run 0 left it
      // and start from other weights.
      srandom(77);
      LearnerModel model;
      model.any = nullptr;
      void *ensemble = nullptr;
      ClassifierTraining(&options, id, d.Rows(), d.n, d.Labels(), d.features, d.classes, nullptr,
                         nullptr, nullptr, true, &model, &ensemble, nullptr);
      for (int i = 0; i < d.n; i++)
        ClassifierProbabilities(&options, id, d.rows[i], d.features, d.classes, nullptr, nullptr,
                                d.Rows(), d.n, d.Labels(), nullptr, &model, -1, nullptr, -1,
                                nullptr, scores[run][i], &ensemble);
      ClassifierFree(&options, &model, id, d.classes, d.features, &ensemble);
    }
    // Exact equality without a tolerance: the same draws and the same arithmetic must give
    // identical doubles.
    for (int i = 0; i < d.n; i++)
      for (int c = 0; c < 3; c++) EXPECT_EQ(scores[0][i][c], scores[1][i][c]);
  }
}

}  // namespace
