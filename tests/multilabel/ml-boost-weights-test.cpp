#include "multilabel/ml-boost-weights.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "core/parameters.h"
#include "core/random.h"
#include "support/test-support.h"

namespace {

// A small n x L problem held as row-pointer matrices.
struct Pairs {
  int n, L;
  std::vector<std::vector<double>> w, p;
  std::vector<std::vector<int>> y, h;
  std::vector<double *> W, P;
  std::vector<int *> Y, H;

  Pairs(std::vector<std::vector<double>> weights, std::vector<std::vector<int>> relevant,
        std::vector<std::vector<int>> predicted, std::vector<std::vector<double>> presence)
      : n(static_cast<int>(weights.size())),
        L(static_cast<int>(weights[0].size())),
        w(std::move(weights)),
        p(std::move(presence)),
        y(std::move(relevant)),
        h(std::move(predicted)) {
    if (p.empty()) p.assign(n, std::vector<double>(L, 0.0));
    if (h.empty()) h.assign(n, std::vector<int>(L, 0));
    for (int i = 0; i < n; i++) {
      W.push_back(w[i].data());
      P.push_back(p[i].data());
      Y.push_back(y[i].data());
      H.push_back(h[i].data());
    }
  }
  double Update(int rule, double a = 1.0) {
    GlobalParameters params{};
    params.boosting_minimum_alpha = 0.01;
    params.boosting_maximum_alpha = 10.0;
    return UpdateMultiLabelBoostWeights(&params, W.data(), Y.data(), H.data(), P.data(), n, L, a,
                                        rule);
  }
};

}  // namespace

TEST(MultiLabelBoostWeights, RealRulesRaiseTheWeightOfWrongPairs) {
  struct Case {
    const char *name;
    int rule;
  } cases[] = {{"RealAdaBoost.MH", kRealAdaBoostMHRule}, {"RealAdaBoost.RE", kRealAdaBoostRERule}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Label 0 is relevant but the round leans to absence (presence -0.6): wrong,
    // factor e^0.6. Label 1 is absent and the round agrees: factor e^-0.6.
    Pairs pairs({{0.5, 0.5}}, {{1, 0}}, {}, {{-0.6, -0.6}});
    pairs.Update(c.rule);
    const double grown = std::exp(0.6) / (std::exp(0.6) + std::exp(-0.6));
    EXPECT_NEAR(pairs.w[0][0], grown, 1e-15);
    EXPECT_NEAR(pairs.w[0][1], 1.0 - grown, 1e-15);
    EXPECT_GT(pairs.w[0][0], 0.5);
  }
}

TEST(MultiLabelBoostWeights, RealRuleScalesExponentsByTheVoteWeight) {
  // Two relevant pairs with presence 1 and -1 under a = 0.5: factors e^-0.5, e^0.5.
  Pairs pairs({{0.5}, {0.5}}, {{1}, {1}}, {}, {{1.0}, {-1.0}});
  pairs.Update(kRealAdaBoostMHRule, 0.5);
  EXPECT_NEAR(pairs.w[0][0], std::exp(-0.5) / (std::exp(-0.5) + std::exp(0.5)), 1e-15);
}

TEST(MultiLabelBoostWeights, DiscreteAdaBoostMHUsesTheRoundError) {
  struct Case {
    const char *name;
    std::vector<std::vector<int>> predicted;
    double alpha;  // expected round alpha
    double w00;    // expected weight of pair (0, 0) afterwards
  } cases[] = {
      // One wrong pair, (1, 1), of four equal weights: e = 1/4, alpha = 1/2 ln 3;
      // the wrong pair is multiplied by sqrt 3 and the three right ones by
      // 1/sqrt 3, so the wrong pair ends with half the weight and each right one,
      // pair (0, 0) among them, with (1/sqrt3) / (2 sqrt3) = 1/6.
      {"e = 1/4", {{1, 0}, {0, 0}}, 0.5 * std::log(3.0), 1.0 / 6.0},
      // No wrong pair: e = 0 gives the maximum alpha 10; all pairs shrink alike.
      {"perfect round", {{1, 0}, {0, 1}}, 10.0, 0.25},
      // Three wrong pairs, (0, 0) among them: e = 3/4 > 1/2 gives the minimum
      // alpha 0.01; wrong pairs x e^0.01, the right one x e^-0.01.
      {"worse than chance",
       {{0, 1}, {1, 1}},
       0.01,
       std::exp(0.01) / (3 * std::exp(0.01) + std::exp(-0.01))},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Pairs pairs({{0.25, 0.25}, {0.25, 0.25}}, {{1, 0}, {0, 1}}, c.predicted, {});
    EXPECT_NEAR(pairs.Update(kDiscreteAdaBoostMHRule), c.alpha, 1e-12);
    EXPECT_NEAR(pairs.w[0][0], c.w00, 1e-12);
    double total = 0.0;
    for (const auto &row : pairs.w) total += row[0] + row[1];
    EXPECT_NEAR(total, 1.0, 1e-12);
  }
}

TEST(MultiLabelBoostWeights, DiscreteAdaBoostREDividesByTwiceTheError) {
  // Five instances of weight 0.2 for one label, one of them wrong: e = 0.2; the
  // wrong pair becomes 0.2 / 0.4 = 0.5 and each right pair 0.2 / 1.6 = 0.125
  // (already summing to 1, so the normalisation keeps them).
  Pairs pairs({{0.2}, {0.2}, {0.2}, {0.2}, {0.2}}, {{1}, {1}, {0}, {0}, {0}},
              {{0}, {1}, {0}, {0}, {0}}, {});
  pairs.Update(kDiscreteAdaBoostRERule);
  EXPECT_NEAR(pairs.w[0][0], 0.5, 1e-15);
  for (int i = 1; i < 5; i++) EXPECT_NEAR(pairs.w[i][0], 0.125, 1e-15);
}

TEST(MultiLabelBoostWeights, DiscreteAdaBoostRERestartsAPerfectLabel) {
  // Label 0 is predicted perfectly (e = 0): its weights become fresh Poisson draws;
  // label 1 has e = 1/2 and restarts too. Both columns then share the normalisation.
  srandom(11);
  std::vector<double> draws;
  for (int i = 0; i < 4; i++) draws.push_back(Poisson());
  double total = 0.0;
  for (double d : draws) total += d;
  srandom(11);
  Pairs pairs({{0.25, 0.25}, {0.25, 0.25}}, {{1, 1}, {0, 0}}, {{1, 0}, {0, 0}}, {});
  pairs.Update(kDiscreteAdaBoostRERule);
  EXPECT_NEAR(pairs.w[0][0], draws[0] / total, 1e-15);
  EXPECT_NEAR(pairs.w[1][0], draws[1] / total, 1e-15);
  EXPECT_NEAR(pairs.w[0][1], draws[2] / total, 1e-15);
  EXPECT_NEAR(pairs.w[1][1], draws[3] / total, 1e-15);
}

TEST(ResampleForML, PerLabelDrawsThenUniformFill) {
  // n = 10, L = 3: q = 3 draws by each label's column. Label l puts all its weight
  // on instance 3 l, so its draws all land there; place 9 is uniform.
  std::vector<std::vector<double>> w(10, std::vector<double>(3, 0.0));
  for (int l = 0; l < 3; l++) w[3 * l][l] = 1.0;
  std::vector<double *> W;
  for (auto &row : w) W.push_back(row.data());
  std::vector<int> list(10, -1);
  srandom(3);
  ResampleForML(W.data(), list.data(), 10, 3, 0);
  for (int s = 0; s < 9; s++) EXPECT_EQ(list[s], 3 * (s / 3)) << s;
  // The tenth place is the tenth draw's uniform index.
  srandom(3);
  for (int d = 0; d < 9; d++) RandomUniform();
  EXPECT_EQ(list[9], RandomIndex(0, 10));
}

TEST(ResampleForML, MoreLabelsThanInstancesIsAllUniform) {
  // L = 12 > n = 10: q = 0, so all ten places are uniform draws.
  std::vector<std::vector<double>> w(10, std::vector<double>(12, 1.0));
  std::vector<double *> W;
  for (auto &row : w) W.push_back(row.data());
  std::vector<int> list(10, -1);
  srandom(5);
  ResampleForML(W.data(), list.data(), 10, 12, 0);
  srandom(5);
  for (int s = 0; s < 10; s++) EXPECT_EQ(list[s], RandomIndex(0, 10));
}

TEST(ResampleForML, PerInstanceFollowsRowSums) {
  // Only instance 2 carries weight (over two labels): every draw lands on it.
  std::vector<std::vector<double>> w(4, std::vector<double>(2, 0.0));
  w[2][0] = 0.3;
  w[2][1] = 0.7;
  std::vector<double *> W;
  for (auto &row : w) W.push_back(row.data());
  std::vector<int> list(4, -1);
  srandom(9);
  ResampleForML(W.data(), list.data(), 4, 2, 1);
  EXPECT_EQ(list, (std::vector<int>{2, 2, 2, 2}));
}

TEST(ResampleForML, PartialResamplingIsRefused) {
  std::vector<double> row(1, 1.0);
  double *W[1] = {row.data()};
  int list[1];
  const ChildResult r = RunInChild([&] { ResampleForML(W, list, 1, 1, 2); });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "Not yet implemented: Partial resampling for AdaBoost.RE\n");
}

TEST(DrawByCumulativeWeights, MatchesTheRouletteSelection) {
  // Cumulative weights with flat runs (zero weights) and a zero start: the
  // bisection must land where the linear roulette lands for the same draws.
  const double cumulative[] = {0.0, 0.0, 0.125, 0.25, 0.25, 0.625, 0.625, 0.9, 1.0, 1.0};
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    srandom(seed);
    std::vector<int> linear;
    for (int d = 0; d < 200; d++) linear.push_back(RouletteSelection(cumulative, 10));
    srandom(seed);
    std::vector<int> bisected;
    for (int d = 0; d < 200; d++) bisected.push_back(DrawByCumulativeWeights(cumulative, 10));
    EXPECT_EQ(linear, bisected);
  }
}
