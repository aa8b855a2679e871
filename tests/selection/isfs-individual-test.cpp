// The fitness of joint instance and feature selection: its weights and reductions,
// the wrapper's measure and the leave-one-out two-class error.
#include "selection/isfs-individual.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/parameters.h"
#include "support/parameters-fixture.h"
#include "support/test-support.h"

namespace {

TEST(ISFSFitness, WeightsAndReductions) {
  GlobalParameters p = MakeParameters();
  // Both outputs start at -1 so that the checks prove the call wrote them: with the default
  // weights the joint term has to be stored as 0, not just skipped.
  double R = -1.0, joint = -1.0;
  // The defaults: half the measure.
  EXPECT_DOUBLE_EQ(Fitness(&p, 1, 2, 2, 4, &R, 0.8, &joint), 0.4);
  // One minus the product of the two kept shares: 1 - (1/2) * (2/4) = 0.75.
  EXPECT_DOUBLE_EQ(R, 0.75);
  EXPECT_EQ(joint, 0.0);
  GlobalParameters w = MakeParameters({{"Classification weight", "0"},
                                       {"Instance reduction weight", "1"},
                                       {"Feature reduction weight", "10"},
                                       {"Reduction weight", "100"}});
  // A classification weight of 0 drops the 0.8 altogether. What remains is 1 * (1 - 1/2) + 10 * (1
  // - 2/4) + 100 * 0.75 = 80.5.
  EXPECT_DOUBLE_EQ(Fitness(&w, 1, 2, 2, 4, &R, 0.8, &joint), 0.5 + 5 + 75);
  // This output is the weighted term, 100 * 0.75, whereas R is the bare ratio.
  EXPECT_DOUBLE_EQ(joint, 75.0);
}

TEST(ISFSFitness, ExponentialReductionIsRForLargeProblemsAndNearOneForSmall) {
  GlobalParameters p = MakeParameters({{"Exponential reduction", "true"}});
  double R = 0.0;
  // f x n = 100,000: the flattening vanishes (no 0/0).
  Fitness(&p, 500, 1000, 50, 100, &R, 0.0);
  EXPECT_DOUBLE_EQ(R, 0.75);
  Fitness(&p, 1, 2, 2, 4, &R, 0.0);
  // The kept share is again a quarter, but with only 2 x 4 cells the exponential form lifts R from
  // 0.75 to nearly 1, which it may reach but not pass.
  EXPECT_GT(R, 0.99);
  EXPECT_LE(R, 1.0);
}

// Two separated classes on two features (feature 1 is noise).
struct Rows {
  std::vector<std::vector<double>> values{{0, 5}, {0.5, 1}, {1, 3}, {10, 2}, {10.5, 4}, {11, 0}};
  // Points into the buffers of values, so a copy of this struct would still refer to the
  // original's data.
  std::vector<double *> rows;
  std::vector<int> labels{0, 0, 0, 1, 1, 1};
  Rows() {
    // The loop needs the reference: by value, each stored pointer would dangle after its
    // iteration.
    for (auto &v : values) rows.push_back(v.data());
  }
};

// Genes 0 to 5 select instances and genes 6 and 7 select features, so the first individual keeps
// instances 0, 2 and 3 with feature 0.
TEST(ISFSFitness, WrapperMeasureOfTheSelection) {
  Rows r;
  GlobalParameters p = MakeParameters({{"Feature selection", "true"}, {"k-NN k", "1"}});
  double measure = -1.0, reduction = -1.0, evaluations = 0.0;
  // Three instances and the separating feature.
  const int individual[] = {1, 0, 1, 1, 0, 0, 1, 0};
  const double fitness = EvaluateISFSIndividual(&p, individual, &measure, &reduction,
                                                r.rows.data(), 6, 2, r.labels.data(), nullptr,
                                                &evaluations, 1, nullptr, 2, nullptr);
  // Instance 3 is the only selected one of class 1. Held out of its own vote it would fall to
  // class 0, and the measure would be 5/6 instead of 1.
  EXPECT_DOUBLE_EQ(measure, 1.0);
  EXPECT_DOUBLE_EQ(fitness, 0.5);
  EXPECT_DOUBLE_EQ(reduction, 1.0 - 0.5 * 0.5);
  EXPECT_EQ(evaluations, 1.0);
  // No feature selected: 0, and no evaluation counted.
  const int none[] = {1, 1, 1, 1, 1, 1, 0, 0};
  EXPECT_EQ(EvaluateISFSIndividual(&p, none, &measure, &reduction, r.rows.data(), 6, 2,
                                   r.labels.data(), nullptr, &evaluations, 1, nullptr, 2, nullptr),
            0.0);
  // The counter is a running total across calls, so an unchanged 1 shows that the empty selection
  // returned without adding to it.
  EXPECT_EQ(evaluations, 1.0);
}

// Each refusal ends the process, so it runs in a child whose exit status and output are compared.
TEST(ISFSFitness, Refusals) {
  const struct {
    const char *key, *value;
    bool weights;
    const char *output;
  } cases[] = {
      {"Performance measure", "Accuracy", true,
       "Not yet implemented: IS+FS individual fitness evaluation with weights\n"},
      {"Performance measure", "Margin", false,
       "Not yet implemented: auROC/auPRC/Margin/Average accuracy/CC evaluation for IS+FS "
       "individual fitness\n"},
      {"Performance measure", "AverageAccuracy", false,
       "Not yet implemented: auROC/auPRC/Margin/Average accuracy/CC evaluation for IS+FS "
       "individual fitness\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.value);
    const ChildResult r = RunInChild([&] {
      Rows rows;
      GlobalParameters p = MakeParameters({{c.key, c.value}});
      const int individual[] = {1, 1, 1, 1, 1, 1};
      // Even uniform weights are refused: what counts is that the pointer is not null.
      const std::vector<double> weights(6, 1.0);
      double m, red, e = 0;
      EvaluateISFSIndividual(&p, individual, &m, &red, rows.rows.data(), 6, 2, rows.labels.data(),
                             c.weights ? weights.data() : nullptr, &e, 1, nullptr, 2, nullptr);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, c.output);
  }
  const ChildResult svm = RunInChild([] {
    Rows rows;
    GlobalParameters p = MakeParameters({{"CHC wrapper", "SVM"}});
    const int individual[] = {1, 1, 1, 1, 1, 1};
    double tp, tn;
    EvaluateISFS2ClassError(&p, individual, 6, 2, rows.labels.data(), nullptr, &tp, &tn,
                            rows.rows.data(), 1, nullptr, 2, nullptr, nullptr);
  });
  EXPECT_EQ(svm.status, 1);
  EXPECT_EQ(svm.output, "Not yet implemented: Classifier for 2 class IS+FS evaluation\n");
}

TEST(ISFSFitness, TwoClassLeaveOneOutRates) {
  Rows r;
  GlobalParameters p = MakeParameters({{"k-NN k", "1"}});
  // Instance 5 alone of class 1 selected besides class 0: the class-1 instances
  // 3 and 4 find it, 5 itself finds only class 0.
  const int individual[] = {1, 1, 1, 0, 0, 1};
  // The result is a share of right answers, not of errors. Instances 0 to 4 are right and 5 is
  // wrong, giving 5/6; with three instances per class, the mean of the two rates, (2/3 + 1) / 2,
  // is the same number.
  double tp = -1, tn = -1;
  EXPECT_DOUBLE_EQ(EvaluateISFS2ClassError(&p, individual, 6, 2, r.labels.data(), nullptr, &tp,
                                           &tn, r.rows.data(), 1, nullptr, 2, nullptr, nullptr),
                   5.0 / 6.0);
  EXPECT_DOUBLE_EQ(tp, 2.0 / 3.0);
  EXPECT_DOUBLE_EQ(tn, 1.0);
  // With no instances the result is 0 rather than a division by zero.
  EXPECT_EQ(EvaluateISFS2ClassError(&p, individual, 0, 2, r.labels.data(), nullptr, &tp, &tn,
                                    r.rows.data(), 1, nullptr, 2, nullptr, nullptr),
            0.0);
}

}  // namespace
