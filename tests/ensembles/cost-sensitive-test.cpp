// AdaC and CSB through the single-learner interface, and their updates on a
// hand-made member.
#include "ensembles/cost-sensitive.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "core/names.h"
#include "ensemble-fixtures.h"
#include "support/test-support.h"

namespace {

const int kLearners[] = {LEARNER_ADAC1, LEARNER_ADAC2, LEARNER_ADAC3,
                         LEARNER_CSB0,  LEARNER_CSB1,  LEARNER_CSB2};

void *TrainThrough(const GlobalParameters &o, int id, SmallSet &d) {
  void *slot = nullptr;
  LearnerModel model{};
  ClassifierTraining(&o, id, d.Rows(), d.n, d.Labels(), d.F, d.C, nullptr, nullptr, nullptr, true,
                     &model, &slot, nullptr);
  return slot;
}

// Every variant (CSB with and without the cost matrix) fits three separable
// classes with probabilities summing to 1; a second run with the same seed
// gives the same alphas.
TEST(CostSensitiveTest, EveryLearnerFitsAndRepeats) {
  omp_set_num_threads(1);
  for (int matrix = 0; matrix < 2; matrix++) {
    for (int id : kLearners) {
      SCOPED_TRACE(std::string(learner[id]) + (matrix ? " matrix" : ""));
      std::vector<double> alphas[2];
      for (auto &run : alphas) {
        SmallSet d = ThreeClasses();
        GlobalParameters o = EnsembleOptions();
        o.multi_class_ci_use_cost_matrix = matrix == 1;
        srandom(2385);
        void *slot = TrainThrough(o, id, d);
        const BoostEnsemble *e = BoostEnsembleOf(&slot);
        run.assign(e->alpha, e->alpha + e->T);
        for (int i = 0; i < d.n; i++) {
          double p[3];
          LearnerModel model{};
          EXPECT_EQ(ClassifierProbabilities(&o, id, d.rows[i], d.F, d.C, nullptr, nullptr, d.Rows(),
                                            d.n, d.Labels(), nullptr, &model, d.labels[i], nullptr,
                                            -1, nullptr, p, &slot),
                    d.labels[i]);
          EXPECT_NEAR(p[0] + p[1] + p[2], 1.0, 1e-12);
        }
        LearnerModel model{};
        ClassifierFree(&o, &model, id, d.C, d.F, &slot);
      }
      EXPECT_EQ(alphas[0], alphas[1]);
    }
  }
}

// A member answering class 0 on three instances of class 0 and one of class 1:
// e = 0.25 under uniform weights, a = 0.5 ln 3. Expected weights before
// normalisation: CSB0 keeps correct ones and multiplies the wrong one by its
// cost; CSB1 uses e^-1 and cost * e; CSB2 exp(-a) and cost * exp(a).
TEST(CostSensitiveTest, CSBUpdatesByHand) {
  GlobalParameters o = EnsembleOptions();
  SmallSet d = OnLine({0.385, 1.142, 1.874, 3.642}, {0, 0, 0, 1}, 2);
  LearnerModel member = ConstantMember(o, 0, 2);
  const double cost[] = {0.3, 0.7};
  const double a = 0.5 * std::log(3.0);
  struct Case {
    int variant;
    double correct, wrong;
  } cases[] = {{0, 1.0, 0.7},
               {1, std::exp(-1.0), 0.7 * std::exp(1.0)},
               {2, std::exp(-a), 0.7 * std::exp(a)}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.variant);
    std::vector<double> w(4, 0.25);
    double alpha = 0.0;
    GenerateCSBSample(&o, &member, w.data(), w.data(), &alpha, d.n, 2, d.Rows(), d.Labels(), 1,
                      LEARNER_DT_ID3, nullptr, nullptr, nullptr, c.variant, cost, nullptr);
    EXPECT_NEAR(alpha, a, 1e-12);
    const double sum = 3 * c.correct + c.wrong;
    for (int i = 0; i < 3; i++) EXPECT_NEAR(w[i], c.correct / sum, 1e-12);
    EXPECT_NEAR(w[3], c.wrong / sum, 1e-12);
  }
  // AdaC2 with costs (0.3, 0.7): E = 0.7 * 0.25, S = 0.25 (3 * 0.3 + 0.7), so
  // e = 0.7 / 1.6 and the wrong instance grows by 0.7 exp(a), the others shrink
  // by 0.3 exp(-a).
  std::vector<double> w(4, 0.25);
  double alpha = 0.0;
  GenerateAdaCSample(&o, &member, w.data(), w.data(), &alpha, d.n, 2, d.Rows(), d.Labels(), 1,
                     LEARNER_DT_ID3, nullptr, nullptr, nullptr, 2, cost);
  const double e = 0.7 / 1.6, aa = 0.5 * std::log((1.0 - e) / e);
  EXPECT_NEAR(alpha, aa, 1e-12);
  const double sum = 3 * 0.3 * std::exp(-aa) + 0.7 * std::exp(aa);
  EXPECT_NEAR(w[0], 0.3 * std::exp(-aa) / sum, 1e-12);
  EXPECT_NEAR(w[3], 0.7 * std::exp(aa) / sum, 1e-12);
  ClassifierFree(&o, &member, LEARNER_DT_ID3, 2, 1, nullptr);
}

// A perfect member gets the maximum alpha and random restarted weights that
// still sum to 1.
TEST(CostSensitiveTest, PerfectMemberRestarts) {
  GlobalParameters o = EnsembleOptions();
  SmallSet d = OnLine({0.385, 1.142}, {1, 1}, 2);
  LearnerModel member = ConstantMember(o, 1, 2);
  const double cost[] = {0.5, 0.5};
  std::vector<double> w(2, 0.5);
  double alpha = 0.0;
  srandom(3);
  GenerateCSBSample(&o, &member, w.data(), w.data(), &alpha, d.n, 2, d.Rows(), d.Labels(), 1,
                    LEARNER_DT_ID3, nullptr, nullptr, nullptr, 1, cost, nullptr);
  EXPECT_EQ(alpha, o.boosting_maximum_alpha);
  ClassifierFree(&o, &member, LEARNER_DT_ID3, 2, 1, nullptr);
}

TEST(CostSensitiveTest, ClassCounts) {
  const int labels[] = {0, 2, 2, 1, 2};
  const int mask[] = {1, 0, 1, 1, 1};
  int counts[3];
  CountClasses(labels, 5, 3, mask, counts);
  EXPECT_EQ(std::vector<int>(counts, counts + 3), (std::vector<int>{1, 1, 2}));
}

TEST(CostSensitiveTest, Refusals) {
  for (int id : kLearners) {
    SCOPED_TRACE(learner[id]);
    ChildResult r = RunInChild([&] {
      SmallSet d = ThreeClasses();
      GlobalParameters o = EnsembleOptions();
      o.ensemble_size = -1;
      TrainThrough(o, id, d);
    });
    EXPECT_EQ(r.status, 6);
    EXPECT_EQ(r.output, "Invalid arguments: Ensemble size must be 0 or more\n");
  }
}

}  // namespace
