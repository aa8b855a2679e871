// The local-k searches: the k-NN vote over cached rows with its margins, the
// optimal local k and the artificial population of its estimate.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/parameters.h"
#include "core/matrix.h"
#include "selection/evolutionary-local-k.h"
#include "selection/large-cache-knn.h"
#include "selection/local-k.h"
#include "support/parameters-fixture.h"
#include "support/test-support.h"

namespace {

// Points on a line with their classes, and cached rows of every point: all points
// by increasing distance (the lower number first on a tie), then the markers.
struct Line {
  std::vector<std::vector<double>> values;
  std::vector<double *> rows;
  std::vector<int> labels;
  std::vector<std::vector<int>> order;
  std::vector<std::vector<double>> distance;
  std::vector<int *> order_rows;
  std::vector<double *> distance_rows;
  int n;
  Line(const std::vector<double> &x, const std::vector<int> &classes)
      : labels(classes), n(static_cast<int>(x.size())) {
    for (double v : x) values.push_back({v});
    for (auto &v : values) rows.push_back(v.data());
    for (int i = 0; i < n; i++) {
      std::vector<int> o(n);
      for (int j = 0; j < n; j++) o[j] = j;
      std::stable_sort(o.begin(), o.end(), [&](int a, int b) {
        return std::fabs(x[a] - x[i]) < std::fabs(x[b] - x[i]);
      });
      std::vector<double> d;
      for (int j : o) d.push_back(std::fabs(x[j] - x[i]));
      o.push_back(-1);
      d.push_back(-1.0);
      order.push_back(o);
      distance.push_back(d);
    }
    for (auto &o : order) order_rows.push_back(o.data());
    for (auto &d : distance) distance_rows.push_back(d.data());
  }
  // Classifies instance i with the selection S; returns the class, the margin into *m.
  int Vote(const GlobalParameters &p, int i, const std::vector<int> &S, int k, double *m,
           std::vector<int> *slots = nullptr, int normalizer = 0, int classes = 2) {
    std::vector<int> own(k > 0 ? k : 1);
    std::vector<int> &out = slots != nullptr ? *slots : own;
    out.resize(k > 0 ? k : 1);
    return kNearestNeighbourLargeCache(&p, i, S.data(), n, out.data(), labels.data(), k,
                                       order_rows.data(), distance_rows.data(), classes, m, 1,
                                       labels[i], normalizer, rows.data(), nullptr, nullptr);
  }
};

TEST(LargeCacheVote, MarginsOfTheVotes) {
  // Instance 0 (class 0) with four class-0 and one class-1 neighbours (itself out).
  Line line({0, 1, 2, 3, 4, 5, 9}, {0, 0, 0, 1, 0, 0, 1});
  std::vector<int> S(7, 1);
  S[0] = 0;
  double m = 0.0;
  const struct {
    const char *method;
    double expected;
  } cases[] = {
      {"Votes difference", 3.0},
      {"Normalized Votes Difference", 0.6},
      {"Smoothed Votes Difference", 0.6 * 2 * (1 / (std::exp(-0.057 * 5) + 1) - 0.5)},
      // Ranks 5, 4, 2, 1 for class 0 and 3 for class 1.
      {"Ordered Votes Difference", 12.0 - 3.0},
      {"Normalized", 9.0 / 15.0},
      // Same-class mean (1 + 2 + 4 + 5) / 4 = 3, other-class mean 3.
      {"Average neighborhood margin", 0.0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.method);
    GlobalParameters p = MakeParameters({{"Margin method", c.method}});
    EXPECT_EQ(line.Vote(p, 0, S, 5, &m), 0);
    EXPECT_NEAR(m, c.expected, 1e-12);
  }
}

TEST(LargeCacheVote, MultiSelectionTiesAndShortRows) {
  Line line({0, 1, 2, 3}, {0, 1, 0, 1});
  GlobalParameters p = MakeParameters({{"Margin method", "Ordered Votes Difference"}});
  double m = 0.0;
  std::vector<int> slots;
  // Instance 1 selected 3 times fills three slots in a row: ranks 4, 3, 2 for class 1.
  EXPECT_EQ(line.Vote(p, 0, {0, 3, 1, 1}, 4, &m, &slots), 1);
  EXPECT_EQ(slots, (std::vector<int>{1, 1, 1, 2}));
  EXPECT_EQ(m, 1.0 - 9.0);
  // Equal votes: the lower class wins.
  EXPECT_EQ(line.Vote(p, 0, {0, 1, 1, 1}, 2, &m, &slots), 0);
  // Fewer selected instances than k: the other slots stay empty.
  line.Vote(p, 0, {0, 1, 0, 0}, 3, &m, &slots);
  EXPECT_EQ(slots, (std::vector<int>{1, -1, -1}));
  // One class only: the votes difference is votes[true] + 1.
  Line one({0, 1, 2, 3}, {0, 0, 0, 0});
  GlobalParameters d = MakeParameters({{"Margin method", "Votes difference"}});
  EXPECT_EQ(one.Vote(d, 0, {0, 1, 1, 1}, 3, &m, &slots, 0, 1), 0);
  EXPECT_EQ(m, 3.0 + 1.0);
}

TEST(LargeCacheVote, NormalizedNeighbourhoodMarginAndItsZeroNormalizer) {
  Line line({0, 1, 2, 5}, {0, 0, 1, 1});
  GlobalParameters p =
      MakeParameters({{"Margin method", "Normalized Average Neighborhood Margin"}});
  std::vector<int> S{0, 1, 1, 1};
  double m = 0.0;
  line.Vote(p, 0, S, 3, &m, nullptr, 4);
  EXPECT_NEAR(m, ((2.0 + 5.0) / 2 - 1.0) / 4, 1e-12);
  // A normaliser of 0 (distances below 1) leaves the margin as it is, not infinite.
  line.Vote(p, 0, S, 3, &m, nullptr, 0);
  EXPECT_NEAR(m, (2.0 + 5.0) / 2 - 1.0, 1e-12);
}

TEST(LargeCacheVote, WeightedAndSymmetricVotes) {
  // Instance 0 at 0: neighbours 1 (class 1, at 1) and 2 (class 0, at 3).
  Line line({0, 1, 3, 10}, {0, 1, 0, 0});
  double m = 0.0;
  std::vector<int> S{0, 1, 1, 1};
  GlobalParameters plain = MakeParameters();
  EXPECT_EQ(line.Vote(plain, 0, S, 2, &m), 0);  // 1 : 1, the lower class
  GlobalParameters weighted = MakeParameters({{"k-NN with weighted votes", "true"}});
  EXPECT_EQ(line.Vote(weighted, 0, S, 2, &m), 1);  // the nearest weighs 1, the last 0
  // Symmetric: instances 1 and 2 have 0 within their own 2nd entry (themselves
  // first); instance 3 does not.
  GlobalParameters symmetric = MakeParameters({{"Symmetric k-NN", "true"}});
  EXPECT_EQ(line.Vote(symmetric, 0, S, 2, &m), 0);
}

TEST(LargeCacheVote, RefusesAnUnknownMarginMethod) {
  const ChildResult r = RunInChild([] {
    Line line({0, 1}, {0, 1});
    GlobalParameters p = MakeParameters();
    p.margin_method = 8;
    double m;
    line.Vote(p, 0, {0, 1}, 1, &m);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "Not yet implemented: Bad margin method\n");
}

// Two groups on a line: class 0 around 0, class 1 around 10.
Line Groups() {
  return Line({0, 0.5, 1, 1.5, 2, 10, 10.5, 11, 11.5, 12, 1.2, 10.2},
              {0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 0});
}

std::vector<int> Optimal(std::initializer_list<std::pair<const char *, const char *>> settings,
                         Line *line, int *S = nullptr, int fill = -7) {
  GlobalParameters p = MakeParameters(settings);
  std::vector<int> k(line->n, fill);
  OptimalLocalK(&p, k.data(), line->rows.data(), line->n, line->labels.data(), 1, 1, 2, 1, S, 1,
                nullptr, nullptr);
  return k;
}

TEST(OptimalLocalK, EqualCandidatesTakeTheSmallestAndEmptyRangesTheDefault) {
  // One class only: every k classifies everything right, so the minimum wins.
  Line one({0, 1, 2, 3, 4, 5}, {0, 0, 0, 0, 0, 0});
  const std::initializer_list<std::pair<const char *, const char *>> loo = {
      {"Local k error estimation method", "Leave One Out"}, {"Minimum local k", "2"},
      {"Maximum local k", "5"}, {"Local k lambda", "4"}};
  EXPECT_EQ(Optimal(loo, &one), std::vector<int>(6, 2));
  // Maximum below minimum: the default k ("Local k lambda") everywhere.
  EXPECT_EQ(Optimal({{"Local k error estimation method", "Leave One Out"},
                     {"Minimum local k", "5"}, {"Maximum local k", "2"}, {"Local k lambda", "4"}},
                    &one),
            std::vector<int>(6, 4));
  // k-FOLDCV with every term weighted 0: nothing scores above 0.
  EXPECT_EQ(Optimal({{"Local k alpha accuracy", "0"}, {"Local k lambda", "4"}}, &one),
            std::vector<int>(6, 4));
}

TEST(OptimalLocalK, UnselectedInstancesKeepTheirValue) {
  Line line = Groups();
  std::vector<int> S(line.n, 1);
  S[3] = 0;
  S[7] = 0;
  const std::vector<int> k = Optimal({{"Maximum local k", "5"}}, &line, S.data(), -7);
  for (int i = 0; i < line.n; i++) {
    if (S[i] == 0) {
      EXPECT_EQ(k[i], -7);
    } else {
      EXPECT_GE(k[i], 1);
      EXPECT_LE(k[i], 5);
    }
  }
}

TEST(OptimalLocalK, AnotherSetGetsItsOwnCache) {
  // Without the rebuild flag a cache of another set must not be reused.
  srandom(3);
  Line a = Groups();
  Optimal({{"Local k error estimation method", "Leave One Out"}}, &a);
  Line b({0, 1, 2, 3, 4, 5}, {0, 1, 0, 1, 0, 1});
  GlobalParameters p = MakeParameters({{"Local k error estimation method", "Leave One Out"}});
  // The k of b with whatever cache a call without rebuild finds, and with none.
  auto expect_fresh = [&] {
    std::vector<int> reused(6, 0), fresh(6, 0);
    for (std::vector<int> *k : {&reused, &fresh}) {
      if (k == &fresh) ReleaseOptimalLocalKCache();
      srandom(5);
      OptimalLocalK(&p, k->data(), b.rows.data(), 6, b.labels.data(), 1, 1, 2, 1, nullptr, 0,
                    nullptr, nullptr);
    }
    EXPECT_EQ(reused, fresh);
  };
  expect_fresh();
  // New values in the same rows (a set freed and another read into its place).
  for (int i = 0; i < 6; i++) b.values[i][0] = (i % 3) * 4.0 + i * 0.1;
  expect_fresh();
}

TEST(OptimalLocalK, RefusalsComeBeforeAnyWork) {
  const struct {
    std::vector<std::pair<const char *, const char *>> settings;
    bool with_S;
    int n;
    int status;
    const char *output;
  } cases[] = {
      {{{"Local k error estimation method", "Resubstitution"}}, true, 6, 6,
       "Invalid arguments: S only taken into account for LOO or kFOLDCV\n"},
      {{{"Performance measure", "auROC"}}, false, 6, 6,
       "Invalid arguments: auROC only compatible with resubstitution error estimation\n"},
      {{{"Local k error estimation method", "Hold Out"}}, false, 6, 1,
       "Not yet implemented: BS, E632 or HOLDOUT error estimation\n"},
      {{{"Local k error estimation method", "Artificial Data"}}, false, 6, 6,
       "Invalid arguments: Not applicable to optimal k\n"},
      // 200,000 instances would need 480 GB of cache.
      {{}, false, 200000, 4, "Memory error: OptimalLocalK: the neighbour cache of 200000 "},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.output);
    const ChildResult r = RunInChild([&] {
      GlobalParameters p = MakeParameters({});
      for (const auto &s : c.settings) {
        GlobalParameters q = MakeParameters({{s.first, s.second}});
        p = q;
      }
      double value = 0.0;
      std::vector<double *> rows(c.n, &value);
      std::vector<int> labels(c.n, 0), k(c.n, 0), S(c.n, 1);
      OptimalLocalK(&p, k.data(), rows.data(), c.n, labels.data(), 1, 1, 2, 1,
                    c.with_S ? S.data() : nullptr, 1, nullptr, nullptr);
    });
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.output.substr(0, std::string(c.output).size()), c.output);
  }
}

TEST(OptimalLocalK, ResubstitutionScoresEachCandidateByItsAuroc) {
  Line line = Groups();
  GlobalParameters p = MakeParameters({{"Local k error estimation method", "Resubstitution"},
                                       {"Performance measure", "auROC"},
                                       {"Maximum local k", "3"},
                                       {"Local k lambda", "4"},
                                       {"Verbose", "0"},
                                       {"k-NN k", "2"}});
  char *text = nullptr;
  size_t size = 0;
  p.output_file = open_memstream(&text, &size);
  std::vector<int> k(line.n, -7);
  OptimalLocalK(&p, k.data(), line.rows.data(), line.n, line.labels.data(), 1, 1, 2, 1, nullptr, 1,
                nullptr, nullptr);
  fclose(p.output_file);
  const std::string lines = text;
  free(text);
  // Every instance gets a candidate or, when the instances that have it among their
  // first three entries are of one class only, the default k.
  int defaults = 0;
  for (int i = 0; i < line.n; i++) {
    EXPECT_TRUE((k[i] >= 1 && k[i] <= 3) || k[i] == 4) << i;
    defaults += k[i] == 4;
  }
  EXPECT_GT(defaults, 0);
  EXPECT_EQ(lines.substr(0, 30), "@Instances with no neighbors: ");
  // The learner is trained on the instances it is scored on: with k = 1 each votes
  // for itself, which no larger k beats, so 1.2 (class 1 among class 0, named by
  // both classes) takes k = 1.
  EXPECT_EQ(k[10], 1);
}

TEST(OptimalLocalK, ResubstitutionRefusals) {
  const struct {
    std::vector<std::pair<const char *, const char *>> settings;
    int status;
    const char *output;
  } cases[] = {
      {{{"Local k error estimation method", "Resubstitution"}}, 6,
       "Invalid arguments: Resubstitution not available for other measure than auROC\n"},
      {{{"Local k error estimation method", "Resubstitution"},
        {"Performance measure", "auROC"},
        {"Local k lambda", "0"}},
       1, "Not yet implemented: auROC for performance evaluation\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.output);
    const ChildResult r = RunInChild([&] {
      Line line = Groups();
      GlobalParameters p = MakeParameters(c.settings);
      std::vector<int> k(line.n, 0);
      OptimalLocalK(&p, k.data(), line.rows.data(), line.n, line.labels.data(), 1, 1, 2, 1,
                    nullptr, 1, nullptr, nullptr);
    });
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.output, c.output);
  }
}

// Local k values applied to a test set: the k of the nearest selected training
// instance, the vote among the selected ones.
TEST(LocalKOnATestSet, KappaAccuracyAndGMeasure) {
  // Training: class 0 at 0, 1, 2 and class 1 at 3, 10, 11; instance 3 takes k = 5.
  Line train({0, 1, 2, 3, 10, 11}, {0, 0, 0, 1, 1, 1});
  Line test({0.2, 2.9, 10.4, 12}, {0, 1, 1, 1});
  const std::vector<int> local_k = {1, 1, 1, 5, 1, 1};
  GlobalParameters p = MakeParameters({});
  int **confusion;
  AllocateIntegerMatrix(&confusion, 2, 2);
  char *text = nullptr;
  size_t size = 0;
  FILE *stream = open_memstream(&text, &size);
  double accuracy = -1.0, g = -1.0;
  const double kappa = KappaForLocalK(&p, train.rows.data(), 6, train.labels.data(), local_k.data(),
                                      test.rows.data(), 4, test.labels.data(), confusion, 2, 1,
                                      nullptr, nullptr, nullptr, nullptr, stream, &accuracy, &g);
  fclose(stream);
  // 2.9 is nearest to 3 (k = 5: three of class 0 against two): class 0, wrong.
  EXPECT_EQ(confusion[0][0], 1);
  EXPECT_EQ(confusion[1][0], 1);
  EXPECT_EQ(confusion[1][1], 2);
  EXPECT_DOUBLE_EQ(accuracy, 0.75);
  EXPECT_DOUBLE_EQ(g, std::sqrt(2.0 / 3.0));
  EXPECT_DOUBLE_EQ(kappa, 0.5);
  EXPECT_EQ(std::string(text),
            "Test contingency table\n        | Predicted\nActual  |       0       1\n"
            "-------------------------\n  0     |       1       0\n  1     |       1       2\n"
            "-------------------------\n");
  free(text);
  FreeIntegerMatrix(&confusion, 2);
  // The same vector as an individual: instance 3 unselected (gene 0) leaves 2.9 to
  // instance 2 (k = 1, class 0) as well; G measure with class 1 positive.
  std::vector<int> individual = local_k;
  individual[3] = 0;
  srandom(1);
  EXPECT_DOUBLE_EQ(EvaluateLocalK(&p, individual.data(), train.rows.data(), 6, train.labels.data(),
                                  test.rows.data(), 4, test.labels.data(), nullptr, 1, 2, 1,
                                  nullptr, nullptr),
                   0.75);
  GlobalParameters gmean = MakeParameters({{"Performance measure", "GMean"}});
  EXPECT_DOUBLE_EQ(EvaluateLocalK(&gmean, individual.data(), train.rows.data(), 6,
                                  train.labels.data(), test.rows.data(), 4, test.labels.data(),
                                  nullptr, 1, 2, 1, nullptr, nullptr),
                   std::sqrt(2.0 / 3.0));
  const ChildResult r = RunInChild([&] {
    GlobalParameters auroc = MakeParameters({{"Performance measure", "auROC"}});
    EvaluateLocalK(&auroc, individual.data(), train.rows.data(), 6, train.labels.data(),
                   test.rows.data(), 4, test.labels.data(), nullptr, 1, 2, 1, nullptr, nullptr);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "Not yet implemented: Evaluate with AUC not yet implemented\n");
}

TEST(SMOTEPopulate, StopsAfterTheFirstNeighbourOfAnotherClass) {
  srandom(8);
  // Instance 0 at 0: neighbours 1 (same class, at 1), 2 (other, at 2), 3 (same, at 3).
  Line line({0, 1, 2, 3}, {0, 0, 1, 0});
  double **data;
  int *labels, count;
  const char mask[] = {1, 0, 0, 0};
  SMOTEPopulate(&data, &labels, &count, line.rows.data(), 4, line.labels.data(), 1, 2, 2, 3,
                mask);
  ASSERT_EQ(count, 4);
  for (int a = 0; a < 4; a++) {
    EXPECT_EQ(labels[a], 0);
    EXPECT_GE(data[a][0], 0.0);
    // Two towards instance 1, then two at most half-way towards instance 2.
    EXPECT_LE(data[a][0], 1.0);
    FREE(data[a]);
  }
  FREE(data);
  FREE(labels);
}

}  // namespace
