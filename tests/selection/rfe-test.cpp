// Recursive feature elimination with SVM weights: the order of removal, its ties,
// the features left out, and the pairwise weight vectors.
#include "selection/rfe.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/error.h"
#include "core/parameters.h"
#include "support/parameters-fixture.h"
#include "support/test-support.h"
#include "svm/svm-adapter.h"
#include "svm/svm.h"

namespace {

// Eight instances of three features: feature 0 separates the classes widely,
// feature 1 follows them weakly, feature 2 copies feature 1.
struct Rows {
  std::vector<std::vector<double>> values;
  std::vector<double *> rows;
  std::vector<int> classes{0, 0, 0, 0, 1, 1, 1, 1};
  Rows() {
    for (int i = 0; i < 8; i++) {
      const double side = i < 4 ? -1.0 : 1.0;
      const double weak = side * 0.2 + (i % 2 == 0 ? 0.3 : -0.3);
      values.push_back({side * 2.0, weak, weak});
    }
    for (auto &v : values) rows.push_back(v.data());
  }
};

std::vector<RFERanking> Rank(Rows *r, const std::vector<int> &mask) {
  GlobalParameters p = MakeParameters();
  std::vector<RFERanking> ranking(3);
  RFE(&p, ranking.data(), 3, r->rows.data(), 8, r->classes.data(), mask.data());
  return ranking;
}

TEST(RFE, TheSeparatingFeatureGoesLastAndEqualScoresTakeTheLowerNumber) {
  Rows r;
  const std::vector<RFERanking> all = Rank(&r, {1, 1, 1});
  for (int f = 0; f < 3; f++) EXPECT_EQ(all[f].index, f);
  // Features 1 and 2 are equal columns: equal weights, so 1 goes first.
  EXPECT_EQ(all[1].step, 0);
  EXPECT_EQ(all[2].step, 1);
  EXPECT_EQ(all[0].step, 2);
  EXPECT_GT(all[0].w, all[1].w);
  // A feature left out keeps step 0 and scores from -1; one selected feature: one step.
  const std::vector<RFERanking> one = Rank(&r, {0, 1, 0});
  EXPECT_EQ(one[1].step, 0);
  EXPECT_GE(one[1].w, 0.0);
  EXPECT_EQ(one[0].step, 0);
  EXPECT_EQ(one[0].w, -1.0);
  EXPECT_EQ(one[2].w, -1.0);
}

TEST(RFE, TwoClassWeightIsTheLinearMachinesWeight) {
  Rows r;
  GlobalParameters p = MakeParameters();
  int mask[] = {1, 1, 1};
  svm_model *model = TrainSVMClassifierRealInputs(&p, r.rows.data(), mask, 8, r.classes.data(), 3);
  double **w = GetSVMW(model, 3);
  // The decision value of a row is w.x - rho with the linear kernel.
  std::vector<double> decision(1);
  for (int i = 0; i < 8; i++) {
    svm_node x[4] = {{0, r.values[i][0], nullptr}, {1, r.values[i][1], nullptr},
                     {2, r.values[i][2], nullptr}, {-1, 0, nullptr}};
    svm_predict_values(model, x, decision.data());
    const double dot = w[0][0] * r.values[i][0] + w[0][1] * r.values[i][1] + w[0][2] * r.values[i][2];
    EXPECT_NEAR(decision[0], dot - model->rho[0], 1e-9);
  }
  FREE(w[0]);
  FREE(w);
  svm_free_and_destroy_model(&model);
}

TEST(RFE, RefusesASetWithoutFeatures) {
  const ChildResult c = RunInChild([] {
    GlobalParameters p = MakeParameters();
    RFE(&p, nullptr, 0, nullptr, 0, nullptr, nullptr);
  });
  EXPECT_EQ(c.status, 6);
  EXPECT_EQ(c.output, "Invalid arguments: RFE without features\n");
}

}  // namespace
