// The weighted k-NN accuracy with the prediction cache and the ensembles of
// selections that the boosting-based instance selection builds on: the
// alpha-weighted k-NN votes of member selections and their weight rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "core/matrix.h"
#include "core/names.h"
#include "selection/boost-based-is.h"
#include "single/evaluation.h"
#include "selection/selection-fixtures.h"
#include "single/knn-cache.h"
#include "support/test-support.h"

namespace {

// BorderLine sorted by x: i0 0 (c0), i1 0.9 (c0), i3 2.0 (c0), i6 3.4 (c0),
// i5 3.6 (c1), i2 5.0 (c1), i4 6.0 (c1). The 1-NN over each member errs on:
//   kEnds   {i0, i4}: i6 (3.4 is nearer 6.0 than 0.0)
//   kMiddle {i3, i2}: nothing
//   kLeft   {i0, i5}: i3 and i6 (both nearer 3.6 than 0.0)
const std::vector<int> kEnds = {1, 0, 0, 0, 1, 0, 0};
const std::vector<int> kMiddle = {0, 0, 1, 1, 0, 0, 0};
const std::vector<int> kLeft = {1, 0, 0, 0, 0, 1, 0};

// A member list over copies of the given selections.
struct Members {
  std::vector<std::vector<int>> genes;
  std::vector<int *> rows;
  std::vector<double> alpha;
  SelectionEnsemble ensemble{};
  Members(std::vector<std::vector<int>> g, std::vector<double> a)
      : genes(std::move(g)), alpha(std::move(a)) {
    for (auto &m : genes) rows.push_back(m.data());
    ensemble = {rows.data(), alpha.data(), static_cast<int>(rows.size())};
  }
};

// Neighbour order and distances of every pair of a set.
struct Caches {
  int **order = nullptr;
  double **distance = nullptr;
  int size = 0;
  explicit Caches(SelectionSet &set) {
    ConstructAllNeighborsCache(set.data(), set.n(), 1, &distance, &order, nullptr, nullptr, &size,
                               nullptr, false);
  }
  ~Caches() {
    FreeCacheMatrix(&order, size);
    FreeScalarMatrix(&distance, size);
  }
};

double Sum(const std::vector<double> &w) { return std::accumulate(w.begin(), w.end(), 0.0); }

TEST(BoostEnsembleTest, VotesMarginsAndAccuracyByHand) {
  SelectionSet set = BorderLine();
  Members m({kEnds, kMiddle, kLeft}, {1.0, 0.5, 0.75});
  Caches caches(set);
  // Votes for (i6, label 0) over all three: c0 0.5, c1 1.75 of 2.25; over the
  // last two: c0 0.5, c1 0.75 of 1.25. For (i3, label 0): c0 1.5, c1 0.75 of
  // all three; the last two outvote it as for i6.
  struct Case {
    const char *name;
    int last, instance, cls;
    double margin;
  } cases[] = {
      {"i6 all members", 0, 6, 1, -1.25 / 2.25},
      {"i6 last two", 2, 6, 1, -0.25 / 1.25},
      {"i3 all members", 3, 3, 0, 0.75 / 2.25},
      {"i3 last two", 2, 3, 1, -0.25 / 1.25},
      {"i3 more than the members", 9, 3, 0, 0.75 / 2.25},
      {"i2 last one", 1, 2, 1, 1.0},
  };
  for (int **order : {static_cast<int **>(nullptr), caches.order}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.name) + (order ? " with the cache" : " by distance"));
      bool right = !(c.cls == set.labels[c.instance]);
      EXPECT_EQ(kNearestNeighbourEnsemble(&m.ensemble, c.last, c.instance, 1, set.n(),
                                          set.labels.data(), 2, order, set.data(), 1, nullptr,
                                          nullptr),
                c.cls);
      EXPECT_NEAR(kNearestNeighbourEnsembleMargin(&m.ensemble, c.last, c.instance, 1, set.n(),
                                                  set.labels.data(), 2, order, set.data(), 1,
                                                  nullptr, nullptr, &right),
                  c.margin, 1e-12);
      EXPECT_EQ(right, c.cls == set.labels[c.instance]);
    }
    // All three err only on i6; the last two on i3 and i6.
    EXPECT_NEAR(kNearestNeighbourEnsembleAccuracy(&m.ensemble, 0, 1, set.n(), set.labels.data(), 2,
                                                  order, set.data(), 1, nullptr, nullptr),
                6.0 / 7, 1e-12);
    EXPECT_NEAR(kNearestNeighbourEnsembleAccuracy(&m.ensemble, 2, 1, set.n(), set.labels.data(), 2,
                                                  order, set.data(), 1, nullptr, nullptr),
                5.0 / 7, 1e-12);
  }
  // A tie goes to the first class; members without vote weight decide nothing.
  Members tie({kEnds, kLeft}, {1.0, 1.0});
  bool right = false;
  EXPECT_EQ(kNearestNeighbourEnsemble(&tie.ensemble, 0, 3, 1, set.n(), set.labels.data(), 2,
                                      nullptr, set.data(), 1, nullptr, nullptr),
            0);
  EXPECT_EQ(kNearestNeighbourEnsembleMargin(&tie.ensemble, 0, 3, 1, set.n(), set.labels.data(), 2,
                                            nullptr, set.data(), 1, nullptr, nullptr, &right),
            0.0);
  EXPECT_TRUE(right);
  Members silent({kEnds}, {0.0});
  EXPECT_EQ(kNearestNeighbourEnsembleMargin(&silent.ensemble, 0, 6, 1, set.n(), set.labels.data(),
                                            2, nullptr, set.data(), 1, nullptr, nullptr, &right),
            0.0);
}

TEST(BoostEnsembleTest, CachedPredictionsMatchFreshVotes) {
  // With two classes and no equal distances a kept prediction is exactly what a
  // fresh vote gives, along a chain of adds and removals each committed as the
  // previous predictions, for one voter and for three.
  SelectionSet set = ClustersWithNoise();
  const int n = set.n();
  Caches caches(set);
  std::vector<double> w(n);
  for (int i = 0; i < n; i++) w[i] = (i + 1.0) / (n * (n + 1) / 2.0);
  for (int k : {1, 3}) {
    SCOPED_TRACE(k);
    std::vector<int> S(n, 0);
    S[0] = S[12] = S[20] = 1;
    std::vector<int> prediction(n), cached_prediction(n), fresh_prediction(n);
    std::vector<double> dist(n), cached_dist(n), fresh_dist(n);
    auto evaluate = [&](int changed, bool added, std::vector<int> &pred, std::vector<double> &d,
                        std::vector<char> *ok) {
      return EvaluatekWithWeights(k, S.data(), n, set.labels.data(), 2, w.data(), changed, added,
                                  prediction.data(), dist.data(), pred.data(), d.data(),
                                  ok ? ok->data() : nullptr, caches.order, caches.distance,
                                  set.data(), 2, nullptr, nullptr);
    };
    std::vector<char> ok(n);
    const double start = evaluate(-1, true, prediction, dist, &ok);
    double expected = 0.0;
    for (int i = 0; i < n; i++) {
      EXPECT_EQ(ok[i], prediction[i] == set.labels[i]);
      if (ok[i]) expected += w[i];
    }
    EXPECT_NEAR(start, expected, 1e-12);
    // i4 (0.52, 0) lies nearer the mislabelled i20 than i0: voted class 1.
    if (k == 1) {
      EXPECT_EQ(prediction[4], 1);
    }
    // Every instance in turn toggled, then every third toggled back.
    std::vector<int> steps(n);
    std::iota(steps.begin(), steps.end(), 0);
    for (int c = 0; c < n; c += 3) steps.push_back(c);
    for (int c : steps) {
      SCOPED_TRACE(c);
      const bool added = S[c] == 0;
      S[c] = added ? 1 : 0;
      const double cached = evaluate(c, added, cached_prediction, cached_dist, nullptr);
      const double fresh = evaluate(-1, added, fresh_prediction, fresh_dist, nullptr);
      EXPECT_NEAR(cached, fresh, 1e-12);
      EXPECT_EQ(cached_prediction, fresh_prediction);
      for (int i = 0; i < n; i++) EXPECT_GE(cached_dist[i], fresh_dist[i]) << i;
      prediction = cached_prediction;
      dist = cached_dist;
    }
  }
}

TEST(BoostEnsembleTest, AdaBoostRuleByHand) {
  SelectionSet set = BorderLine();
  GlobalParameters o = SelectionOptions();
  o.classifier = LEARNER_K_NN;
  const int n = set.n();
  // kEnds errs on i6 alone: e = 1/7, l = 6; AdaBoost leaves half the weight on
  // the wrong instance, MadaBoost only shrinks the right ones by sqrt(1/6).
  for (bool mada : {false, true}) {
    SCOPED_TRACE(mada ? "MadaBoost" : "AdaBoost");
    std::vector<double> w(n, 3.0);  // normalised first
    const double alpha = UpdateAdaBoostWeightsIS(&o, kEnds.data(), set.data(), n,
                                                 set.labels.data(), 1, 2, nullptr, w.data(), mada);
    EXPECT_NEAR(alpha, std::log(6.0), 1e-12);
    const double right = mada ? 1 / std::sqrt(6.0) / (std::sqrt(6.0) + 1) : 1.0 / 12;
    const double wrong = mada ? 1 / (std::sqrt(6.0) + 1) : 0.5;
    for (int i = 0; i < n; i++) EXPECT_NEAR(w[i], i == 6 ? wrong : right, 1e-12) << i;
  }
  // A member with no error, one erring on most, and an empty one: fixed alphas
  // and fresh weights.
  struct Case {
    const char *name;
    std::vector<int> S;
    double alpha;
  } cases[] = {
      {"no error", kMiddle, 10.0},
      {"error above one half", {0, 0, 0, 0, 1, 0, 0}, 0.1},
      {"empty selection", {0, 0, 0, 0, 0, 0, 0}, 0.1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> w(n, 1.0 / n);
    EXPECT_EQ(UpdateAdaBoostWeightsIS(&o, c.S.data(), set.data(), n, set.labels.data(), 1, 2,
                                      nullptr, w.data(), false),
              c.alpha);
    EXPECT_NEAR(Sum(w), 1.0, 1e-12);
  }
}

TEST(BoostEnsembleTest, GentleAndReweightRules) {
  SelectionSet set = BorderLine();
  const int n = set.n();
  GlobalParameters o = SelectionOptions();
  o.classifier = LEARNER_K_NN;
  // GentleBoost over kEnds with 1-NN: the margin of i0 is 6 (its class at 0,
  // the other at 6), of i6 -0.8; i6's weight 0.5 e^0.8 is capped at 1.
  std::vector<double> w = {1, 0, 0, 0, 0, 0, 1};
  UpdateGentleBoostWeightsIS(&o, kEnds.data(), set.data(), n, set.labels.data(), 1, 2, nullptr,
                             nullptr, w.data());
  const double w0 = 0.5 * std::exp(-6.0);
  EXPECT_NEAR(w[0], w0 / (1 + w0), 1e-12);
  EXPECT_NEAR(w[6], 1 / (1 + w0), 1e-12);

  // eReweightBoost for the last member kLeft (errs on i3 and i6: e = 2/7,
  // alpha = 0.5 ln 2.5). The vote of the last two members (kMiddle at 0.25)
  // gets i3 and i6 wrong; of all three (kEnds at 1) only i6.
  struct Case {
    const char *name;
    int r;
    std::vector<int> wrong;
  } cases[] = {{"last two", 2, {3, 6}}, {"all members", 5, {6}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    o.ereweightboost_r = c.r;
    Members m({kEnds, kMiddle, kLeft}, {1.0, 0.25, 0.0});
    std::vector<double> v(n, 1.0);
    const double alpha = UpdateeReweightBoostWeightsIS(&o, &m.ensemble, set.data(), n,
                                                       set.labels.data(), 1, 2, nullptr, nullptr,
                                                       nullptr, v.data());
    EXPECT_NEAR(alpha, 0.5 * std::log(2.5), 1e-12);
    EXPECT_EQ(m.alpha[2], alpha);
    const double shrunk = 1 / std::sqrt(2.5);
    const double total = (n - c.wrong.size()) + c.wrong.size() * shrunk;
    for (int i = 0; i < n; i++) {
      const bool wrong = std::count(c.wrong.begin(), c.wrong.end(), i) > 0;
      EXPECT_NEAR(v[i], (wrong ? shrunk : 1.0) / total, 1e-12) << i;
    }
  }
  // A last member erring on most restarts the weights with alpha 0.1.
  Members most({kEnds, {0, 0, 0, 0, 1, 0, 0}}, {1.0, 0.0});
  std::vector<double> v(n, 1.0);
  EXPECT_EQ(UpdateeReweightBoostWeightsIS(&o, &most.ensemble, set.data(), n, set.labels.data(), 1,
                                          2, nullptr, nullptr, nullptr, v.data()),
            0.1);
  EXPECT_NEAR(Sum(v), 1.0, 1e-12);

  // Both rules are k-NN rules only.
  o.classifier = LEARNER_C4_5;
  ChildResult gentle = RunInChild([&] {
    UpdateGentleBoostWeightsIS(&o, kEnds.data(), set.data(), n, set.labels.data(), 1, 2, nullptr,
                               nullptr, w.data());
  });
  EXPECT_EQ(gentle.status, 1);
  EXPECT_EQ(gentle.output, "Not yet implemented: eGentleBoost for C4.5 or SVM\n");
  ChildResult reweight = RunInChild([&] {
    Members m({kEnds}, {0.0});
    UpdateeReweightBoostWeightsIS(&o, &m.ensemble, set.data(), n, set.labels.data(), 1, 2, nullptr,
                                  nullptr, nullptr, w.data());
  });
  EXPECT_EQ(reweight.status, 1);
  EXPECT_EQ(reweight.output,
            "Not yet implemented: eReweightBoost not yet implemented for C4.5 or SVM\n");
}

}  // namespace

TEST(BoostEnsembleTest, WeightRulesOnAnyLearnersMargins) {
  // Margins of five instances: the fourth and fifth are wrong (margin not above
  // 0), so with equal weights e = 2/5.
  const std::vector<double> margins = {0.5, 1.0, 2.0, 0.0, -1.0};
  const int n = 5;
  const double e = 0.4, l = (1 - e) / e;
  struct Case {
    const char *name;
    int method;
    std::vector<double> factor;  // before normalising, from equal weights
  } cases[] = {
      {"NoBoost", ENSEMBLES_NOBOOST, {1, 1, 1, 1, 1}},
      {"AdaBoost",
       ENSEMBLES_ADABOOST,
       {1 / std::sqrt(l), 1 / std::sqrt(l), 1 / std::sqrt(l), std::sqrt(l), std::sqrt(l)}},
      {"MadaBoost",
       ENSEMBLES_MADABOOST,
       {1 / std::sqrt(l), 1 / std::sqrt(l), 1 / std::sqrt(l), 1, 1}},
      {"GentleBoost",
       ENSEMBLES_GENTLEBOOST,
       {std::exp(-0.5), std::exp(-1.0), std::exp(-2.0), 1, std::exp(1.0)}},
      {"ReweightBoost",
       ENSEMBLES_REWEIGHTBOOST,
       {1, 1, 1, 1 / std::sqrt(l), 1 / std::sqrt(l)}},
  };
  GlobalParameters o = SelectionOptions();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    o.boosting_based_is_ensemble_method = c.method;
    std::vector<double> w(n, 0.2);
    UpdateWeights(&o, w.data(), n, margins.data(), 1, LEARNER_K_NN, nullptr, 0, nullptr, nullptr,
                  nullptr, 1, 2, nullptr);
    const double total = std::accumulate(c.factor.begin(), c.factor.end(), 0.0);
    for (int i = 0; i < n; i++) EXPECT_NEAR(w[i], c.factor[i] / total, 1e-12) << i;
  }
  // MultiBoost restarts on the first iteration of every period; Bagging has no rule.
  o.boosting_based_is_ensemble_method = ENSEMBLES_MULTIBOOST;
  o.multiboost_reinitialization_iterations = 10;
  std::vector<double> w(n, 0.2);
  UpdateWeights(&o, w.data(), n, margins.data(), 3, LEARNER_K_NN, nullptr, 0, nullptr, nullptr,
                nullptr, 1, 2, nullptr);
  EXPECT_NEAR(w[4], std::sqrt(l) / (3 / std::sqrt(l) + 2 * std::sqrt(l)), 1e-12);
  o.boosting_based_is_ensemble_method = ENSEMBLES_BAGGING;
  ChildResult bagging = RunInChild([&] {
    UpdateWeights(&o, w.data(), n, margins.data(), 1, LEARNER_K_NN, nullptr, 0, nullptr, nullptr,
                  nullptr, 1, 2, nullptr);
  });
  EXPECT_EQ(bagging.status, 6);

  // Without margins the learner's own come from ClassifierDatasetMargin: the
  // 1-NN trained on BorderLine's ends and evaluated on every instance.
  SelectionSet set = BorderLine();
  const int m = set.n();
  o = SelectionOptions();
  o.boosting_based_is_ensemble_method = ENSEMBLES_GENTLEBOOST;
  double *ends[] = {set.data()[0], set.data()[4]};
  const int ends_labels[] = {set.labels[0], set.labels[4]};
  std::vector<double> own(m), given_w(m, 1.0), own_w(m, 1.0);
  double minimum = 0;
  ClassifierDatasetMargin(&o, LEARNER_1_NN, ends, 2, ends_labels, set.data(), m,
                          set.labels.data(), 1, 2, nullptr, &minimum, nullptr, own.data(),
                          nullptr, nullptr, false, nullptr, nullptr);
  UpdateWeights(&o, given_w.data(), m, own.data(), 1, LEARNER_1_NN, nullptr, 0, nullptr, nullptr,
                nullptr, 1, 2, nullptr);
  UpdateWeights(&o, own_w.data(), m, nullptr, 1, LEARNER_1_NN, ends, 2, ends_labels, set.data(),
                set.labels.data(), 1, 2, nullptr);
  EXPECT_EQ(own_w, given_w);
  EXPECT_NE(own_w, std::vector<double>(m, 1.0 / m));
}
