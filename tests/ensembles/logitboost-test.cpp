// LogitBoost with trees and with the linear fit, its refusals, its outputs and
// the weighted least squares.
#include "ensembles/logitboost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/matrix.h"
#include "ensemble-fixtures.h"
#include "core/names.h"
#include "ensembles/regression-tree.h"
#include "single/learner.h"
#include "support/test-support.h"

namespace {

LogitBoostEnsemble *Train(const GlobalParameters &o, SmallSet &d, const int *subset = nullptr) {
  return TrainLogitBoost(&o, d.Rows(), d.n, d.Labels(), d.F, d.C, nullptr, subset, nullptr);
}

void Release(LogitBoostEnsemble *logit, int C) {
  void *slot = logit;
  FreeLogitBoostSlot(&slot, C);
}

// Checks that two ensembles hold the same trees to the bit; returns their nodes.
int SameTrees(const LogitBoostEnsemble *a, const LogitBoostEnsemble *b, int T, int K) {
  int nodes = 0;
  std::function<void(const RegressionTreeNode *, const RegressionTreeNode *)> same =
      [&](const RegressionTreeNode *x, const RegressionTreeNode *y) {
        ASSERT_EQ(x->leaf, y->leaf);
        ASSERT_EQ(x->feature, y->feature);
        EXPECT_EQ(x->cut, y->cut);
        EXPECT_EQ(std::memcmp(&x->error, &y->error, sizeof(double)), 0);
        EXPECT_EQ(std::memcmp(&x->y, &y->y, sizeof(double)), 0);
        nodes++;
        if (!x->leaf) same(x->left, y->left), same(x->right, y->right);
      };
  EXPECT_EQ(a->T, T);
  EXPECT_EQ(b->T, T);
  for (int t = 0; t < T; t++)
    for (int k = 0; k < K; k++) same(a->rt[t][k], b->rt[t][k]);
  return nodes;
}

// Trains on d with every word's common run summed and with the screened ones
// only, and checks that the trees are the same; returns their nodes.
int ScreenedTreesAreTheSame(const GlobalParameters &o, SmallSet &d) {
  LogitBoostEnsemble *logit[2];
  for (int screening = 0; screening < 2; screening++) {
    regression_tree_screening = screening;
    logit[screening] = Train(o, d);
  }
  regression_tree_screening = 1;
  const int nodes = SameTrees(logit[0], logit[1], o.ensemble_size, d.C);
  Release(logit[0], d.C);
  Release(logit[1], d.C);
  return nodes;
}

}  // namespace

// Trees and the linear fit both learn three separable classes; the F values of
// every instance sum to 0, and the margin of a right answer is the gap to the
// second best F.
TEST(LogitBoostTest, FitsThreeClasses) {
  for (bool trees : {true, false}) {
    SCOPED_TRACE(trees ? "trees" : "linear");
    SmallSet d = ThreeClasses();
    GlobalParameters o = EnsembleOptions();
    o.ensemble_size = 6;
    o.logitboost_use_regression_tree = trees;
    LogitBoostEnsemble *logit = Train(o, d);
    EXPECT_EQ(logit->T, 6);
    for (int i = 0; i < d.n; i++) {
      double F[3];
      EXPECT_EQ(LogitBoostOutput(&o, logit, d.rows[i], d.F, d.C, nullptr, F, nullptr), d.labels[i]);
      EXPECT_NEAR(F[0] + F[1] + F[2], 0.0, 1e-12);
      double others = -1e300;
      for (int k = 0; k < 3; k++)
        if (k != d.labels[i]) others = std::max(others, F[k]);
      EXPECT_DOUBLE_EQ(
          LogitBoostMargin(&o, logit, d.rows[i], d.C, d.F, nullptr, d.labels[i], nullptr),
          F[d.labels[i]] - others);
      // A wrong true class gives F(true) - F(best) < 0.
      const int wrong = (d.labels[i] + 1) % 3;
      EXPECT_LT(LogitBoostMargin(&o, logit, d.rows[i], d.C, d.F, nullptr, wrong, nullptr), 0.0);
    }
    Release(logit, d.C);
  }
}

// Stumps on labels they cannot fit leave some instances with p of their class
// far below 1/4, where 1 / p would pass 4: the clamped responses keep every tree
// estimate (a mean of responses) within [-4, 4].
TEST(LogitBoostTest, WorkingResponsesAreClamped) {
  SmallSet d = OnLine({0.1, 0.2, 0.3, 0.4, 5.0, 5.1, 5.2, 5.3}, {0, 1, 0, 1, 1, 0, 1, 0}, 2);
  GlobalParameters o = EnsembleOptions();
  o.ensemble_size = 30;
  o.dt_maximum_depth = 1;
  LogitBoostEnsemble *logit = Train(o, d);
  double largest = 0.0;
  for (int t = 0; t < logit->T; t++)
    for (int k = 0; k < 2; k++)
      for (int i = 0; i < d.n; i++)
        largest = std::max(largest,
                           std::fabs(RegressionTreeEstimate(logit->rt[t][k], d.rows[i], nullptr)));
  EXPECT_GT(largest, 2.0);
  EXPECT_LE(largest, 4.0);
  Release(logit, 2);
}

// An all-ones instance mask is accepted; "Ensemble size" 0 answers class 0; a
// trim quantile of 0.5 trains; "DT print tree" writes each round's trees.
TEST(LogitBoostTest, MasksSizesAndPrinting) {
  SmallSet d = ThreeClasses();
  GlobalParameters o = EnsembleOptions();
  o.ensemble_size = 0;
  const std::vector<int> ones(d.n, 1);
  LogitBoostEnsemble *logit = Train(o, d, ones.data());
  EXPECT_EQ(logit->T, 0);
  EXPECT_EQ(LogitBoostOutput(&o, logit, d.rows[5], d.F, d.C, nullptr, nullptr, nullptr), 0);
  Release(logit, d.C);

  o.ensemble_size = 2;
  o.logitboost_weight_trim_quantile = 0.5;
  o.dt_print_tree = true;
  TempDir dir;
  const std::string path = dir.path() + "/out.txt";
  o.output_file = fopen(path.c_str(), "w");
  logit = Train(o, d);
  fclose(o.output_file);
  o.output_file = nullptr;
  int right = 0;
  for (int i = 0; i < d.n; i++)
    right +=
        LogitBoostOutput(&o, logit, d.rows[i], d.F, d.C, nullptr, nullptr, nullptr) == d.labels[i];
  EXPECT_GE(right, 8);
  Release(logit, d.C);
  const std::string text = ReadFile(path);
  EXPECT_NE(text.find("Regression tree for member 1 and class 1\n"), std::string::npos);
  EXPECT_NE(text.find("Regression tree for member 2 and class 3\n"), std::string::npos);
  EXPECT_NE(text.find("REGRESSION TREE"), std::string::npos);
}

// Refusals, each with its status and message.
TEST(LogitBoostTest, Refusals) {
  struct Case {
    const char *name;
    bool trees;
    double quantile;
    bool partial_mask;
    int status;
    const char *line;
  };
  const Case cases[] = {
      {"sampling", true, 0.0, true, 1, "Not yet implemented: LogitBoost with sampling"},
      {"trim with linear fit", false, 0.5, false, 1,
       "Not yet implemented: LogitBoost trim quantile with weighted regression"},
      {"trim quantile of 1", true, 1.0, false, 6,
       "Invalid arguments: LogitBoost weight trim quantile must be below 1"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ChildResult r = RunInChild([&] {
      SmallSet d = ThreeClasses();
      GlobalParameters o = EnsembleOptions();
      o.logitboost_use_regression_tree = c.trees;
      o.logitboost_weight_trim_quantile = c.quantile;
      std::vector<int> mask(d.n, 1);
      mask[3] = 0;
      Train(o, d, c.partial_mask ? mask.data() : nullptr);
    });
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.output.find(c.line), std::string::npos) << r.output;
  }
}

// Weighted least squares: the normal equations X'WX b = X'Wz hold for a full-rank
// design (b = (1, 2) for z = x1 + 2 x2 exactly), and a design with a zero column
// goes through the pseudo-inverse to finite coefficients, 0 for that column.
TEST(LogitBoostTest, WeightedLeastSquares) {
  double r0[] = {1.0, 0.0}, r1[] = {0.0, 1.0}, r2[] = {1.0, 1.0}, r3[] = {2.385, -0.5};
  double *X[] = {r0, r1, r2, r3};
  const double w[] = {0.5, 2.0, 1.0, 0.25};
  double z[4];
  for (int i = 0; i < 4; i++) z[i] = X[i][0] + 2.0 * X[i][1];
  double b[2];
  WeightedLeastSquares(X, w, z, b, 4, 2);
  EXPECT_NEAR(b[0], 1.0, 1e-12);
  EXPECT_NEAR(b[1], 2.0, 1e-12);

  double s0[] = {1.0, 0.0}, s1[] = {2.0, 0.0}, s2[] = {3.0, 0.0};
  double *S[] = {s0, s1, s2};
  const double ws[] = {1.0, 1.0, 1.0}, zs[] = {0.5, 1.0, 1.5};
  WeightedLeastSquares(S, ws, zs, b, 3, 2);
  EXPECT_TRUE(std::isfinite(b[0]));
  EXPECT_NEAR(b[0], 0.5, 1e-9);
  EXPECT_EQ(b[1], 0.0);
}

// The trees are the weighted least-squares fits of the Newton step: a leaf
// estimates the weighted mean of its working responses and a split is chosen by
// the weighted error of its sides. With a rare class the weights of the
// instances already fitted fall towards 0, so rounds of small trees turn to the
// few rare instances still missed and fit them all; leaves of plain means kept
// pushing the common class and missed every rare instance.
TEST(LogitBoostTest, SmallTreesFitARareClass) {
  std::vector<double> x;
  std::vector<int> y;
  for (int i = 0; i < 30; i++) {
    x.push_back(i);
    y.push_back(i == 5 || i == 6 || i == 20 || i == 21 || i == 22 ? 1 : 0);
  }
  SmallSet d = OnLine(x, y, 2);
  GlobalParameters o = EnsembleOptions();
  o.ensemble_size = 40;
  o.dt_maximum_depth = 2;
  o.dt_minimum_samples_to_split = 2;
  LogitBoostEnsemble *logit = Train(o, d);
  int wrong = 0;
  for (int i = 0; i < d.n; i++)
    wrong += LogitBoostOutput(&o, logit, d.rows[i], d.F, d.C, nullptr, nullptr, nullptr) != y[i];
  EXPECT_EQ(wrong, 0);
  Release(logit, 2);
}

// Words' presence (features of two values held by every instance): rounds whose
// trees sum a word's common run only where a bound leaves the word a possible
// choice grow the trees of summing every word's, to the bit, as the weights
// p (1 - p) of the instances fitted fall towards 0 over the rounds.
TEST(LogitBoostTest, ScreenedWordsGrowTheSameTrees) {
  const int n = 80, F = 24;
  std::vector<std::vector<double>> values(n, std::vector<double>(F));
  std::vector<int> y(n);
  unsigned state = 99u;
  auto next = [&]() { return (state = state * 1103515245u + 12345u) >> 16; };
  for (int i = 0; i < n; i++) {
    y[i] = static_cast<int>(next() % 3);
    for (int f = 0; f < F; f++) {
      const bool tells = f % 3 == y[i] && next() % 4 != 0;
      const bool present = tells || static_cast<int>(next() % 100) < 3 + 4 * (f % 5);
      values[i][f] = present ? 2.0 + 0.1 * f : -0.3 - 0.01 * f;
    }
  }
  SmallSet d(values, y, 3);
  GlobalParameters o = EnsembleOptions();
  o.ensemble_size = 12;
  o.dt_maximum_depth = 5;
  EXPECT_GT(ScreenedTreesAreTheSame(o, d), 200);
}

// A rare class among word presences, as binary relevance's labels mostly are:
// after a few rounds most weights p (1 - p) are tiny and most responses lie a
// hair from -1, so nodes' errors are a sliver of their sums of w y^2 and many
// words (copies of one another among them) split a node off nearly or exactly
// as well as the best one, their errors apart by a few units of rounding. The
// bound that passes over words there still grows the trees of summing every
// word's, to the bit.
TEST(LogitBoostTest, ScreenedWordsOfARareClassGrowTheSameTrees) {
  const int n = 150, F = 40;
  std::vector<std::vector<double>> values(n, std::vector<double>(F));
  std::vector<int> y(n);
  unsigned state = 2718u;
  auto next = [&]() { return (state = state * 1103515245u + 12345u) >> 16; };
  for (int i = 0; i < n; i++) {
    y[i] = next() % 100 < 9 ? 1 : 0;
    for (int f = 0; f < F; f++) {
      const bool tells = y[i] == 1 && f % 4 == 0 && next() % 3 != 0;
      const bool present = tells || static_cast<int>(next() % 100) < 1 + (f % 7) * 3;
      values[i][f] = present ? 3.0 + 0.05 * f : -0.2 - 0.003 * f;
    }
    // Copies of telling words, and one that differs from its copy in one instance.
    values[i][F - 1] = values[i][0];
    values[i][F - 2] = values[i][4];
    values[i][F - 3] = i != 17 ? values[i][8] : values[i][8] > 0.0 ? -0.2 - 0.024 : 3.4;
  }
  SmallSet d(values, y, 2);
  GlobalParameters o = EnsembleOptions();
  o.ensemble_size = 25;
  o.dt_maximum_depth = 0;
  o.dt_minimum_samples_to_split = 2;
  EXPECT_GT(ScreenedTreesAreTheSame(o, d), 300);
}

// The presort shared by trainers on the same rows: training on rows equal to
// the bit (other copies of them, dense or sparse) takes the kept one, and rows
// changed in place or another feature mask make a new one; every training,
// its two classes' trees grown side by side, grows the trees of sorting its
// own rows and growing one tree at a time, to the bit.
TEST(LogitBoostTest, SharedPresortAndPairedTreesGrowTheTreesOfTheOwnRoad) {
  const int n = 60, F = 9;
  std::vector<std::vector<double>> values(n, std::vector<double>(F));
  std::vector<int> y(n);
  unsigned state = 4242u;
  auto next = [&]() { return (state = state * 1103515245u + 12345u) >> 16; };
  for (int i = 0; i < n; i++) {
    y[i] = static_cast<int>(next() % 2);
    for (int f = 0; f < F; f++) {
      const bool word = f % 3 == 0;
      const bool tells = f % 2 == y[i] && next() % 3 != 0;
      values[i][f] = word ? (tells ? 1.0 : 0.0)
                          : (next() % 4 == 0 ? 0.0 : static_cast<double>(next() % 50) / 7.0 +
                                                         (tells ? 3.0 : 0.0));
    }
  }
  SmallSet d(values, y, 2), copy(values, y, 2);
  // The same rows held sparse: present values only.
  std::vector<std::vector<double>> sparse_values(n);
  std::vector<std::vector<int>> index(n);
  std::vector<double *> sparse_rows(n);
  std::vector<int *> index_rows(n);
  for (int i = 0; i < n; i++) {
    sparse_values[i] = {0.0};
    index[i] = {0};
    for (int f = 0; f < F; f++)
      if (values[i][f] != 0.0) sparse_values[i].push_back(values[i][f]), index[i].push_back(f + 1);
    index[i][0] = static_cast<int>(index[i].size()) - 1;
    sparse_rows[i] = sparse_values[i].data();
    index_rows[i] = index[i].data();
  }
  GlobalParameters o = EnsembleOptions();
  o.ensemble_size = 6;
  o.dt_maximum_depth = 4;
  std::vector<int> mask(F, 1);
  mask[4] = 0;
  auto train = [&](double **rows, int **sparse, const int *features, int new_road) {
    logitboost_shares_presort = new_road;
    logitboost_grows_pairs = new_road;
    LogitBoostEnsemble *logit =
        TrainLogitBoost(&o, rows, n, d.Labels(), F, 2, sparse, nullptr, features);
    logitboost_shares_presort = 1;
    logitboost_grows_pairs = 1;
    return logit;
  };
  // Each case against its own sort: the kept presort is made, taken again by a
  // copy of the rows, made anew for a feature mask, for sparse rows, and for
  // rows changed in place.
  ReleaseSharedRegressionTreePresort();
  auto check = [&](double **rows, int **sparse, const int *features) {
    LogitBoostEnsemble *own = train(rows, sparse, features, 0);
    LogitBoostEnsemble *shared = train(rows, sparse, features, 1);
    EXPECT_GT(SameTrees(own, shared, o.ensemble_size, 2), 30);
    // Sparse rows answered from their dense copies and from themselves.
    for (int i = 0; sparse && i < n; i++) {
      double out[2][2];
      for (int dense = 0; dense < 2; dense++) {
        logitboost_dense_queries = dense;
        LogitBoostOutput(&o, shared, rows[i], F, 2, sparse[i], out[dense], features);
      }
      logitboost_dense_queries = 1;
      EXPECT_EQ(std::memcmp(out[0], out[1], sizeof(out[0])), 0);
    }
    // The rows answered one at a time and together (blocks of rows and a part
    // block): the same classes and scores.
    void *slot = shared;
    std::string answers[2];
    for (int together = 0; together < 2; together++) {
      logitboost_rows_together = together;
      std::vector<int> classes(n, -7);
      std::vector<double> scores(n, -7.0);
      Classifier2ClassOutputsOfRows(&o, LEARNER_LOGITBOOST, rows, sparse, n, F, 2, features,
                                    rows, n, d.Labels(), nullptr, nullptr, scores.data(),
                                    classes.data(), sparse, &slot);
      char buffer[64];
      for (int i = 0; i < n; i++) {
        snprintf(buffer, sizeof buffer, "%d %a\n", classes[i], scores[i]);
        answers[together] += buffer;
      }
    }
    logitboost_rows_together = 1;
    EXPECT_EQ(answers[0], answers[1]);
    EXPECT_NE(answers[0].find("0 "), std::string::npos);
    EXPECT_NE(answers[0].find("1 "), std::string::npos);
    Release(own, 2);
    Release(shared, 2);
  };
  std::shared_ptr<const RegressionTreeOrder> kept;
  auto presort = [&](double **rows, int **sparse, const int *features) {
    return SharedRegressionTreePresort(rows, n, F, nullptr, features, sparse);
  };
  check(d.Rows(), nullptr, nullptr);
  kept = presort(d.Rows(), nullptr, nullptr);
  check(copy.Rows(), nullptr, nullptr);
  EXPECT_EQ(presort(copy.Rows(), nullptr, nullptr), kept);
  check(d.Rows(), nullptr, mask.data());
  EXPECT_NE(presort(d.Rows(), nullptr, mask.data()), kept);
  check(sparse_rows.data(), index_rows.data(), nullptr);
  kept = presort(sparse_rows.data(), index_rows.data(), nullptr);
  for (int i = 0; i < n; i += 7) sparse_rows[i][1] += 0.5;
  check(sparse_rows.data(), index_rows.data(), nullptr);
  EXPECT_NE(presort(sparse_rows.data(), index_rows.data(), nullptr), kept);
  for (int i = 0; i < n; i += 5) d.rows[i][1] = d.rows[i][1] == 0.0 ? 2.5 : 0.0;
  check(d.Rows(), nullptr, nullptr);
  kept.reset();
  ReleaseSharedRegressionTreePresort();
}

// Whether rows are told apart by their fingerprint or by a copy, the shared
// presort is handed out again for a copy of the rows and made anew for other
// values, another feature mask or other sparse values, and it is the order the
// rows sort into.
TEST(LogitBoostTest, SharedPresortTellsRowsApartOnBothRoads) {
  std::vector<std::vector<double>> values;
  for (int i = 0; i < 30; i++)
    values.push_back({static_cast<double>(i % 7), i % 4 ? 0.0 : 1.5 + i, 0.25 * (i % 5)});
  SmallSet d(values, std::vector<int>(30, 0), 2), copy(values, std::vector<int>(30, 0), 2),
      other(values, std::vector<int>(30, 0), 2);
  other.rows[11][0] += 0.5;
  const std::vector<int> mask = {1, 0, 1};
  RegressionTreeOrder own;
  RegressionTreePresort(d.Rows(), 30, 3, nullptr, nullptr, nullptr, &own);
  for (int road = 0; road < 2; road++) {
    SCOPED_TRACE(road);
    regression_presort_by_fingerprint = road;
    ReleaseSharedRegressionTreePresort();
    auto presort = [&](SmallSet &rows, const int *features) {
      return SharedRegressionTreePresort(rows.Rows(), 30, 3, nullptr, features, nullptr);
    };
    const std::shared_ptr<const RegressionTreeOrder> kept = presort(d, nullptr);
    EXPECT_EQ(kept->sorted, own.sorted);
    EXPECT_EQ(kept->values, own.values);
    EXPECT_EQ(presort(copy, nullptr), kept);
    EXPECT_NE(presort(other, nullptr), kept);
    EXPECT_NE(presort(d, nullptr), kept);  // the other rows' presort replaced it
    EXPECT_NE(presort(d, mask.data()), presort(d, nullptr));
  }
  regression_presort_by_fingerprint = 1;
  ReleaseSharedRegressionTreePresort();
}

// Trainers in parallel asking for the shared presort of two sets of rows by
// turns each get the sort of their own rows.
TEST(LogitBoostTest, SharedPresortAskedInParallel) {
  std::vector<std::vector<double>> values[2];
  unsigned state = 77u;
  auto next = [&]() { return (state = state * 1103515245u + 12345u) >> 16; };
  for (int set = 0; set < 2; set++)
    for (int i = 0; i < 40; i++)
      values[set].push_back({static_cast<double>(next() % 9), static_cast<double>(next() % 300),
                             next() % 4 ? 0.0 : 1.0});
  SmallSet d[2] = {SmallSet(values[0], std::vector<int>(40, 0), 2),
                   SmallSet(values[1], std::vector<int>(40, 0), 2)};
  RegressionTreeOrder own[2];
  for (int set = 0; set < 2; set++)
    RegressionTreePresort(d[set].Rows(), 40, 3, nullptr, nullptr, nullptr, &own[set]);
  ReleaseSharedRegressionTreePresort();
  std::vector<int> wrong(64, 0);
#pragma omp parallel for schedule(dynamic, 1) num_threads(4)
  for (int call = 0; call < 64; call++) {
    const int set = (call / 3) % 2;
    std::shared_ptr<const RegressionTreeOrder> order =
        SharedRegressionTreePresort(d[set].Rows(), 40, 3, nullptr, nullptr, nullptr);
    wrong[call] = order->sorted != own[set].sorted || order->values != own[set].values ||
                  order->start != own[set].start;
  }
  EXPECT_EQ(std::count(wrong.begin(), wrong.end(), 1), 0);
  ReleaseSharedRegressionTreePresort();
}
