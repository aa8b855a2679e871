// A trained model is only read by its output and margin functions, so many threads
// may classify with one model at once and must get what one thread gets.
#include <gtest/gtest.h>
#include <omp.h>

#include <cstdlib>
#include <functional>
#include <vector>

#include "core/error.h"
#include "learner-fixtures.h"
#include "single/bp-network.h"
#include "single/elm.h"
#include "single/gaussian-nb.h"
#include "single/logistic-regression.h"
#include "single/naive-bayes.h"

namespace {

// Scores and margins of every fixture instance, computed with `threads` threads.
std::vector<double> ScoresWith(int threads, const LearnerData &d,
                               const std::function<double(int, int)> &score) {
  // One flat index covers class scores and margins. With 9 instances and 3 classes there are 36
  // values; k = 7 gives instance 7 / 4 = 1 and entry 7 % 4 = 3, the margin of instance 1.
  const int n_values = d.n * (d.classes + 1);
  std::vector<double> values(n_values);
  // The OpenMP thread count outlives this function, so the old value is put back for whatever runs
  // next.
  const int saved = omp_get_max_threads();
  omp_set_num_threads(threads);
#pragma omp parallel for schedule(dynamic, 1)
  // Each iteration writes only its own element, so no lock is needed. Handing out one k at a time
  // lets different threads score the same instance together.
  for (int k = 0; k < n_values; k++) values[k] = score(k / (d.classes + 1), k % (d.classes + 1));
  omp_set_num_threads(saved);
  return values;
}

TEST(LearnerThreads, OneModelGivesTheSameScoresOnOneAndManyThreads) {
  LearnerData d = ThreeClassFixture();
  GlobalParameters options = DefaultOptions();
  options.elm_hidden_nodes = 12;
  options.nodes = 6;
  options.number_of_epochs = 200;
  // Fixes the weights drawn in training. The comparison itself does not rest on the seed, because
  // both thread counts query the same trained models.
  srandom(9);

  ELMModel elm;
  CreateAndInitializeELM(&options, &elm, d.features, d.classes);
  TrainELM(&elm, d.Rows(), d.Labels(), d.n, d.features, d.classes, nullptr, nullptr, nullptr);
  // The trainer returns a pointer to the record, which is why the clean-up calls FREE(mlp) after
  // FreeClassifier has released its contents.
  NetworkClassifier *mlp = TrainMultiLayerPerceptron(&options, d.Rows(), d.n, d.classes, d.features,
                                                     d.Labels(), nullptr, nullptr, nullptr);
  NBCModel nbc;
  options.naive_bayes_learner_discretization = 0;
  options.naive_bayes_learner_intervals = 3;
  TrainNBCClassifier(&options, &nbc, d.n, d.Labels(), d.features, d.Rows(), d.classes, nullptr,
                     nullptr);
  GNBCModel *gnbc;
  ALLOCATE(gnbc, 1);
  TrainGaussianNBCClassifier(gnbc, d.n, d.Labels(), d.features, d.Rows(), d.classes, nullptr,
                             nullptr);
  LRModel lr;
  TrainLogisticRegressionClassifier(&options, &lr, d.n, d.Labels(), d.features, d.Rows(), d.classes,
                                    nullptr, nullptr, nullptr);

  // Entry c < classes of an instance is its class score, entry `classes` its margin.
  const int C = d.classes, F = d.features;
  // The lambdas hold the models by reference, so the models may be freed only after the last
  // ScoresWith call. Each call has its own `out`, which keeps threads from sharing a buffer; its
  // three entries match the fixture's class count.
  const std::function<double(int, int)> learners[] = {
      [&](int i, int c) {
        double out[3];
        ELMPredictClass(&elm, d.rows[i], F, C, nullptr, out, nullptr);
        // The output function runs even when the margin is asked for, so output and margin calls
        // can overlap on one model.
        return c < C ? out[c] : ELMMargin(&elm, d.rows[i], F, C, nullptr, d.labels[i], nullptr);
      },
      [&](int i, int c) {
        double out[3];
        NetworkActualOutput(&options, mlp, d.rows[i], out, C, nullptr);
        return c < C ? out[c] : MLPMargin(&options, mlp, d.rows[i], C, d.labels[i], nullptr);
      },
      [&](int i, int c) {
        double out[3];
        NBCOutput(&nbc, d.rows[i], F, C, out, nullptr, nullptr);
        return c < C ? out[c] : NBCMargin(&nbc, d.rows[i], F, C, nullptr, d.labels[i], nullptr);
      },
      [&](int i, int c) {
        double out[3];
        GaussianNBCOutput(&options, gnbc, d.rows[i], F, C, out, nullptr, nullptr);
        return c < C ? out[c]
                     : GaussianNBCMargin(&options, gnbc, d.rows[i], F, C, nullptr, d.labels[i],
                                         nullptr);
      },
      [&](int i, int c) {
        double out[3];
        LROutput(&lr, d.rows[i], F, C, out, nullptr, nullptr);
        return c < C ? out[c] : LRMargin(&lr, d.rows[i], F, C, nullptr, d.labels[i], nullptr);
      },
  };
  // The vectors must match in length and in every element exactly. A NaN would fail as well, since
  // it is not equal to itself.
  for (const auto &score : learners) EXPECT_EQ(ScoresWith(1, d, score), ScoresWith(4, d, score));

  DestroyELM(&elm, C);
  FreeClassifier(&options, mlp, C);
  FREE(mlp);
  FreeNBC(&nbc, F, C);
  GaussianFreeNBC(gnbc, C);
  FreeLR(&lr);
}

}  // namespace
