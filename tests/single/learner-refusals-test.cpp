// Every refusal and fatal path of the five base learners, as rows of one table: each
// row runs in a forked child and must end with its status and exact output line.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "core/error.h"
#include "core/matrix.h"
#include "learner-fixtures.h"
#include "single/bp-network.h"
#include "single/elm.h"
#include "single/gaussian-nb.h"
#include "single/logistic-regression.h"
#include "single/naive-bayes.h"
#include "support/test-support.h"

namespace {

// Each row of the table holds a closure that builds its own data and then makes the call expected
// to end the process. RunInChild executes it in a child, so neither the exit nor an armed
// allocation countdown reaches the parent or the next row. Status 6 goes with invalid arguments, 8
// with numerical errors and 4 with memory errors. TrainElm is the shared body of the ELM training
// rows, which differ only in options or in the selected instances. Setup before the failing call
// must succeed silently, or the compared output would change.
void TrainElm(GlobalParameters options, const int *subset) {
  LearnerData d = TwoClassFixture();
  ELMModel elm;
  CreateAndInitializeELM(&options, &elm, d.features, d.classes);
  // No DestroyELM follows, because the rows using this helper expect the process to end before it
  // returns.
  TrainELM(&elm, d.Rows(), d.Labels(), d.n, d.features, d.classes, subset, nullptr, nullptr);
}

TEST(LearnerRefusals, EachEndsWithItsStatusAndMessage) {
  struct Case {
    const char *name;
    std::function<void()> body;
    int status;
    // Compared with the child's whole output, final newline included, so one extra printed line
    // fails the row.
    const char *line;
  };
  const Case cases[] = {
      {"ELM without standardised inputs",
       [] {
         GlobalParameters options = DefaultOptions();
         options.typify = false;
         TrainElm(options, nullptr);
       },
       6, "Invalid arguments: ELM must work with normalized inputs\n"},
      {"ELM with no selected instance (would hand GSL an empty matrix)",
       [] {
         // One entry for each of the eight instances in TwoClassFixture, all zero, so none is
         // selected.
         const int none[8] = {0};
         TrainElm(DefaultOptions(), none);
       },
       6, "Invalid arguments: ELM needs at least one training instance and one hidden node\n"},
      {"ELM with no hidden node",
       [] {
         GlobalParameters options = DefaultOptions();
         // This shares its message with the row above, so only the row name tells which of the two
         // conditions was provoked.
         options.elm_hidden_nodes = 0;
         TrainElm(options, nullptr);
       },
       6, "Invalid arguments: ELM needs at least one training instance and one hidden node\n"},
      {"pseudo-inverse of a matrix without rows",
       [] {
         double *row = nullptr;
         // Zero rows by three columns. The only row pointer is null, so the refusal has to come
         // before an element is read.
         MoorePenroseGeneralizedInverse(&row, &row, 0, 3);
       },
       6, "Invalid arguments: Pseudo-inverse of a matrix without rows or columns\n"},
      {"pseudo-inverse of a NaN matrix",
       [] {
         // calloc zeroes the matrix, so the single NaN at (0, 1) is the only bad value and must be
         // enough for the refusal.
         gsl_matrix *m = gsl_matrix_calloc(2, 2);
         gsl_matrix_set(m, 0, 1, NAN);
         moore_penrose_pinv(m, 1e-15);
       },
       8, "Numerical error: Pseudo-inverse of a matrix with NaN or infinite values\n"},
      {"Gaussian NBC margin that is NaN",
       [] {
         LearnerData d = TwoClassFixture();
         GNBCModel *m;
         ALLOCATE(m, 1);
         TrainGaussianNBCClassifier(m, d.n, d.Labels(), d.features, d.Rows(), 2, nullptr, nullptr);
         // Spoiled only after a normal training, so the failure comes from the margin of instance
         // 0, whose true class is the one with the NaN prior.
         m->class_freq[0] = NAN;
         GlobalParameters options = DefaultOptions();
         GaussianNBCMargin(&options, m, d.rows[0], 2, 2, nullptr, 0, nullptr);
       },
       8, "Numerical error: Margin infinite or NaN\n"},
      {"NBC with no equal-width interval",
       [] {
         LearnerData d = TwoClassFixture();
         GlobalParameters options = DefaultOptions();
         // The interval count is what is refused here; the threads test trains with the same
         // discretization value and 3 intervals.
         options.naive_bayes_learner_discretization = 0;
         options.naive_bayes_learner_intervals = 0;
         NBCModel m;
         TrainNBCClassifier(&options, &m, d.n, d.Labels(), 2, d.Rows(), 2, nullptr, nullptr);
       },
       6, "Invalid arguments: Naive Bayes learner intervals must be at least 1\n"},
      {"network without a hidden unit",
       [] {
         GlobalParameters options = DefaultOptions();
         options.nodes = 0;
         LearnerData d = TwoClassFixture();
         TrainMultiLayerPerceptron(&options, d.Rows(), d.n, 2, 2, d.Labels(), nullptr, nullptr,
                                   nullptr);
       },
       6, "Invalid arguments: The network needs at least one hidden unit\n"},
      {"ELM released twice",
       [] {
         GlobalParameters options = DefaultOptions();
         options.elm_hidden_nodes = 3;
         ELMModel elm;
         CreateAndInitializeELM(&options, &elm, 2, 2);
         // The first release must pass silently and leave a null pointer behind, since the
         // expected message is the one for freeing NULL.
         DestroyELM(&elm, 2);
         DestroyELM(&elm, 2);
       },
       4, "Memory error: Attempt to free NULL pointer\n"},
      {"NBC released twice",
       [] {
         LearnerData d = TwoClassFixture();
         GlobalParameters options = DefaultOptions();
         options.naive_bayes_learner_discretization = 1;
         NBCModel m;
         TrainNBCClassifier(&options, &m, d.n, d.Labels(), 2, d.Rows(), 2, nullptr, nullptr);
         FreeNBC(&m, 2, 2);
         FreeNBC(&m, 2, 2);
       },
       4, "Memory error: Attempt to free NULL pointer\n"},
      {"network released twice",
       [] {
         GlobalParameters options = DefaultOptions();
         NetworkClassifier net;
         // The record itself is a local, so both releases concern only what AllocateClassifier
         // attached to it.
         AllocateClassifier(&options, &net, 2, 3, true, 1, 2, 0);
         FreeClassifier(&options, &net, 2);
         FreeClassifier(&options, &net, 2);
       },
       4, "Memory error: Attempt to free NULL pointer\n"},
      {"MLP record allocation",
       [] {
         GlobalParameters options = DefaultOptions();
         LearnerData d = TwoClassFixture();
         // Zero makes the very next counted allocation fail. It is armed after the options and
         // data are built, directly before the trainer whose first allocation is the target.
         SetAllocationFailureCountdown(0);
         TrainMultiLayerPerceptron(&options, d.Rows(), d.n, 2, 2, d.Labels(), nullptr, nullptr,
                                   nullptr);
       },
       4, "Memory error: TrainMultiLayerPerceptron: classifier\n"},
      {"ELM weight allocation",
       [] {
         GlobalParameters options = DefaultOptions();
         ELMModel elm;
         SetAllocationFailureCountdown(0);
         CreateAndInitializeELM(&options, &elm, 2, 2);
       },
       4, "Memory error: CreateAndInitializeELM: elm->ih_w\n"},
      {"Gaussian NBC prior allocation",
       [] {
         LearnerData d = TwoClassFixture();
         GNBCModel m;
         SetAllocationFailureCountdown(0);
         TrainGaussianNBCClassifier(&m, d.n, d.Labels(), 2, d.Rows(), 2, nullptr, nullptr);
       },
       4, "Memory error: TrainGaussianNBCClassifier: cl->class_freq\n"},
      {"LR gradient buffer (named after the outer trainer)",
       [] {
         LearnerData d = TwoClassFixture();
         GlobalParameters options = DefaultOptions();
         LRModel m;
         // Two allocations pass and the third, the gradient buffer, fails. If the weight matrix
         // came to need another row, this number would have to grow with it.
         SetAllocationFailureCountdown(2);  // the weight matrix: row array and one row
         TrainLogisticRegressionClassifier(&options, &m, d.n, d.Labels(), 2, d.Rows(), 2, nullptr,
                                           nullptr, nullptr);
       },
       4, "Memory error: TrainLogisticRegressionClassifier: delta\n"},
      {"LR votes",
       [] {
         LRModel m;
         m.count = 3;
         // The weights are allocated before the countdown is armed; the other way round, this
         // allocation would fail instead of the votes in LROutput.
         AllocateScalarMatrix(&m.weights, 3, 1);
         const double x[] = {1.0};
         SetAllocationFailureCountdown(0);
         LROutput(&m, x, 1, 3, nullptr, nullptr, nullptr);
       },
       4, "Memory error: LROutput: votes\n"},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ChildResult r = RunInChild(c.body);
    EXPECT_EQ(r.status, c.status);
    // The status alone is too coarse: eight rows end with 4, and the line shows which allocation
    // failed or that a release was repeated.
    EXPECT_EQ(r.output, c.line);
  }
}

}  // namespace
