// ML-ksNN: the model, the shared neighbourhood of the k searches against the long
// way of training and classifying, the searches and their frame, the n-fold
// evaluation of a trained configuration.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/matrix.h"
#include "core/names.h"
#include "core/random.h"
#include "multilabel/ml-cross-validation.h"
#include "multilabel/ml-fitness.h"
#include "multilabel/ml-method.h"
#include "multilabel/mlknn.h"
#include "multilabel/mlksnn-evaluation.h"
#include "multilabel/mlksnn-search.h"
#include "multilabel/mlksnn.h"
#include "ml-fixture.h"
#include "single/knn-cache.h"
#include "support/test-support.h"

namespace {

// n instances of `features` values drawn from a seeded generator (one decimal, so
// distances tie now and then), each holding label l when a noisy linear score of
// its values is high; instances 5 and 9, and 12 and 3, are copies of each other
// (ties at distance 0). At least one label each.
MLSet RandomSet(int n, int features, int L, unsigned seed, bool sparse = false) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<std::vector<double>> x(n, std::vector<double>(features));
  std::vector<std::vector<int>> y(n);
  for (int i = 0; i < n; i++) {
    for (int f = 0; f < features; f++) {
      // Sparse rows need zeros to be sparse.
      const double v = std::round(u(g) * 10.0) / 10.0;
      x[i][f] = v < 0.3 ? 0.0 : v;
    }
  }
  if (n > 12) {
    x[9] = x[5];
    x[12] = x[3];
  }
  for (int i = 0; i < n; i++) {
    for (int l = 0; l < L; l++) {
      double score = 0.0;
      for (int f = 0; f < features; f++) score += x[i][f] * ((f + l) % 3 - 1.0);
      if (score + 0.6 * (u(g) - 0.5) > 0.0) y[i].push_back(l);
    }
    if (y[i].empty()) y[i].push_back(static_cast<int>(u(g) * L));
  }
  return MakeMLSet(x, y, L, sparse);
}

// A neighbour-order matrix of the set, released at the end of the scope.
struct Cache {
  int **rows = nullptr;
  int n = 0;
  Cache(MLSet &s, bool exclude_self) : n(s.n) {
    int size = 0;
    ConstructAllNeighborsCache(s.data(), s.n, s.features, nullptr, &rows, nullptr,
                               s.index_or_null(), &size, nullptr, exclude_self);
  }
  ~Cache() { FreeCacheMatrix(&rows, n); }
};

// The weights of several fitness terms at once, so that one comparison covers
// bipartition, ranking and coverage measures.
GlobalParameters WeightedParameters(bool g_mean = false) {
  GlobalParameters p = TestParameters();
  p.evaluation_weight_eb_hamming_loss = 1.0;
  p.evaluation_weight_eb_subset_accuracy = 0.4;
  p.evaluation_weight_eb_average_precision = 0.5;
  p.evaluation_weight_lb_auc_macro = 0.3;
  p.evaluation_weight_lb_f1_micro = 0.2;
  p.evaluation_weight_eb_coverage = 1.0;
  p.combine_metrics_using_g_mean = g_mean;
  return p;
}

// RunInChild with one OpenMP thread: a forked child must not wake the parent's
// thread pool.
ChildResult RunAlone(const std::function<void()> &body) {
  return RunInChild([&] {
    omp_set_num_threads(1);
    body();
  });
}

// Runs the scope's parallel loops on one thread (many tiny loops: the scores
// are compared, not timed).
struct OneThread {
  OneThread() { omp_set_num_threads(1); }
  ~OneThread() { omp_set_num_threads(omp_get_num_procs()); }
};

std::string ReadStream(FILE *f) {
  std::string text;
  rewind(f);
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, got);
  return text;
}

int CountLines(const std::string &text, const std::string &start) {
  std::istringstream in(text);
  std::string line;
  int count = 0;
  while (std::getline(in, line)) count += line.rfind(start, 0) == 0 ? 1 : 0;
  return count;
}

std::string FirstLine(const std::string &text, const std::string &start) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(start, 0) == 0) return line;
  }
  return "(missing: " + start + ")";
}

// ---------------------------------------------------------------------------
// The neighbourhood against training and classifying a model
// ---------------------------------------------------------------------------

// Without leave-one-out tables (no cache, a cache that keeps each instance at its
// distance, or resubstitution over a self-excluding cache) a score is exactly the
// fitness of training an ML-ksNN model and classifying the set with it: every
// count, table and normalised score agrees bit for bit. The k's reach past n, the
// selection repeats and drops instances, and instances 5/9 and 3/12 tie at 0.
TEST(MLksNNNeighbourhood, ScoresEqualTrainingAndClassifying) {
  OneThread one;
  enum Mode { kNoCache, kCacheWithSelf, kResubstitution };
  std::vector<int> selection(24, 1);
  selection[2] = 0;
  selection[7] = 3;
  selection[9] = 2;
  selection[15] = 0;
  const std::vector<std::vector<int>> vectors = {
      {3, 3, 3, 3}, {1, 7, 0, 12}, {26, 2, 5, 23}, {4, 11, 9, 1}};
  for (bool sparse : {false, true}) {
    for (Mode mode : {kNoCache, kCacheWithSelf, kResubstitution}) {
      for (bool selected : {false, true}) {
        for (bool g_mean : {false, true}) {
          SCOPED_TRACE(testing::Message() << (sparse ? "sparse" : "dense") << " mode " << mode
                                          << (selected ? " selection" : "")
                                          << (g_mean ? " g-mean" : ""));
          MLSet s = RandomSet(24, 4, 4, 11, sparse);
          const GlobalParameters p = WeightedParameters(g_mean);
          Cache with_self(s, false), without_self(s, true);
          int **cache = mode == kCacheWithSelf   ? with_self.rows
                        : mode == kResubstitution ? without_self.rows
                                                  : nullptr;
          const int *S = selected ? selection.data() : nullptr;
          MLksNNNeighbourhood nb;
          BuildMLksNNNeighbourhood(&p, &nb, s.data(), s.n, s.index_or_null(), s.features,
                                   s.label_lists(), s.counts(), s.L, S, cache, 26,
                                   mode == kResubstitution);
          EXPECT_FALSE(nb.leave_one_out);
          for (int tabulated = 0; tabulated < 2; tabulated++) {
            if (tabulated) TabulateMLksNNColumns(&p, &nb);
            for (const std::vector<int> &ks : vectors) {
              const double fast = EvaluateMLksNNOnNeighbourhood(&p, &nb, ks.data(), nullptr, s.L,
                                                                nullptr, nullptr);
              const double slow = EvaluateMLksNNDirectly(
                  &p, s.data(), s.n, s.label_lists(), s.counts(), s.L, S, s.features,
                  s.index_or_null(), mode == kCacheWithSelf ? with_self.rows : nullptr,
                  ks.data());
              EXPECT_EQ(fast, slow) << "ks " << ks[0] << " " << ks[1];
            }
          }
          FreeMLksNNNeighbourhood(&nb);
        }
      }
    }
  }
}

// A subset of the labels, renumbered, scores as a model trained on the restricted
// label lists (the greedy search's steps).
TEST(MLksNNNeighbourhood, LabelSubsetScoresAsARestrictedModel) {
  MLSet s = RandomSet(24, 4, 4, 5);
  const GlobalParameters p = WeightedParameters();
  MLksNNNeighbourhood nb;
  BuildMLksNNNeighbourhood(&p, &nb, s.data(), s.n, nullptr, s.features, s.label_lists(),
                           s.counts(), s.L, nullptr, nullptr, 10, false);
  const int mask[] = {1, 0, 1, 1};
  const int columns[] = {0, 2, 3};
  const int ks[] = {2, 9, 5};
  std::vector<int> n_sub(s.n);
  int **sub;
  AllocateIntegerMatrix(&sub, s.n, s.L);
  MaskLabels(s.counts(), s.label_lists(), n_sub.data(), sub, s.n, mask, s.L);
  const double fast = EvaluateMLksNNOnNeighbourhood(&p, &nb, ks, columns, 3, sub, n_sub.data());
  const double slow = EvaluateMLksNNDirectly(&p, s.data(), s.n, sub, n_sub.data(), 3, nullptr,
                                             s.features, nullptr, nullptr, ks);
  EXPECT_EQ(fast, slow);
  FreeIntegerMatrix(&sub, s.n);
  FreeMLksNNNeighbourhood(&nb);
}

// Leave-one-out through a self-excluding cache is the model trained without the
// instance: here, for every instance i, every other instance's count is taken
// over the cache row with i skipped, the histograms and the prior leave i out, and
// i is classified by the holders among its own k nearest others. With k = n - 1 the
// counts of the others would give i's label away if i stayed in their lists (all
// instances right); without it they do not.
TEST(MLksNNNeighbourhood, LeaveOneOutIsTheModelTrainedWithoutTheInstance) {
  OneThread one;
  MLSet s = RandomSet(30, 3, 3, 23);
  GlobalParameters p = TestParameters();
  p.evaluation_weight_eb_hamming_loss = 1.0;
  Cache cache(s, true);
  MLksNNNeighbourhood nb;
  BuildMLksNNNeighbourhood(&p, &nb, s.data(), s.n, nullptr, s.features, s.label_lists(),
                           s.counts(), s.L, nullptr, cache.rows, s.n - 1, false);
  ASSERT_TRUE(nb.leave_one_out);
  const double sm = p.ml_knn_s;
  auto holds = [&](int i, int l) {
    for (int j = 0; j < s.n_labels[i]; j++)
      if (s.labels[i][j] == l) return true;
    return false;
  };
  // The holders of l among the first k entries of row j, skipping j and `left`.
  auto count = [&](int j, int l, int k, int left) {
    int c = 0, taken = 0;
    for (int q = 0; q < s.n && taken < k; q++) {
      const int b = cache.rows[j][q];
      if (b == j || b == left) continue;
      taken++;
      c += holds(b, l) ? 1 : 0;
    }
    return c;
  };
  const std::vector<std::vector<int>> vectors = {{1, 1, 1}, {3, 8, 12}, {29, 29, 29}};
  for (const std::vector<int> &ks : vectors) {
    int errors = 0;
    for (int l = 0; l < s.L; l++) {
      const int k = ks[l];
      for (int i = 0; i < s.n; i++) {
        std::vector<int> c0(k + 1, 0), c1(k + 1, 0);
        int holders = 0;
        for (int j = 0; j < s.n; j++) {
          if (j == i) continue;
          (holds(j, l) ? c1 : c0)[count(j, l, k, i)]++;
          holders += holds(j, l) ? 1 : 0;
        }
        double total_1 = 0, total_0 = 0;
        for (int m = 0; m <= k; m++) {
          total_1 += c1[m];
          total_0 += c0[m];
        }
        const double prior = (sm + holders) / (2 * sm + s.n - 1);
        const int c = count(i, l, k, i);
        const double p1 = prior * (sm + c1[c]) / (sm * (k + 1) + total_1);
        const double p0 = (1 - prior) * (sm + c0[c]) / (sm * (k + 1) + total_0);
        errors += (p1 > p0) != holds(i, l) ? 1 : 0;
      }
    }
    SCOPED_TRACE(testing::Message() << "k " << ks[0] << " " << ks[1] << " " << ks[2]);
    const double expected = 1.0 - static_cast<double>(errors) / (s.n * s.L);
    EXPECT_NEAR(EvaluateMLksNNOnNeighbourhood(&p, &nb, ks.data(), nullptr, s.L, nullptr, nullptr),
                expected, 1e-12);
  }
  FreeMLksNNNeighbourhood(&nb);
}

// The one-label k-NN vote reads the same lists as the single-label k-NN vote
// through the cache; ties go to class 0.
TEST(MLksNNNeighbourhood, OneLabelVoteMatchesTheCachedkNNVote) {
  MLSet s = RandomSet(24, 4, 3, 17);
  Cache cache(s, true);
  GlobalParameters p = TestParameters();
  MLksNNNeighbourhood nb;
  BuildMLksNNNeighbourhood(&p, &nb, s.data(), s.n, nullptr, s.features, s.label_lists(),
                           s.counts(), s.L, nullptr, cache.rows, 6, false);
  for (int l = 0; l < s.L; l++) {
    for (int k = 1; k <= 6; k++) {
      double TP = 0, TN = 0, FP = 0, FN = 0;
      for (int i = 0; i < s.n; i++) {
        int votes = 0;
        for (int j = 0; j < k; j++) {
          const int b = cache.rows[i][j];
          for (int m = 0; m < s.n_labels[b]; m++) votes += s.labels[b][m] == l ? 1 : 0;
        }
        bool own = false;
        for (int m = 0; m < s.n_labels[i]; m++) own = own || s.labels[i][m] == l;
        const bool predicted = votes > k - votes;
        (own ? (predicted ? TP : FN) : (predicted ? FP : TN)) += 1;
      }
      SCOPED_TRACE(testing::Message() << "label " << l << " k " << k);
      EXPECT_DOUBLE_EQ(OneLabelkNNPerformance(&nb, l, k, PERFORMANCE_ACCURACY),
                       (TP + TN) / s.n);
      EXPECT_DOUBLE_EQ(OneLabelkNNPerformance(&nb, l, k, PERFORMANCE_RECALLMACRO),
                       TP + FN > 0 ? TP / (TP + FN) : 0.0);
    }
  }
  FreeMLksNNNeighbourhood(&nb);
  ChildResult r = RunAlone([&] {
    MLksNNNeighbourhood other;
    BuildMLksNNNeighbourhood(&p, &other, s.data(), s.n, nullptr, s.features, s.label_lists(),
                             s.counts(), s.L, nullptr, cache.rows, 2, false);
    OneLabelkNNPerformance(&other, 0, 1, PERFORMANCE_AUROC);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "Not yet implemented: Performance measure for subpopulation evaluation\n");
}

// ---------------------------------------------------------------------------
// The model
// ---------------------------------------------------------------------------

struct Model {
  MLksNNClassifier m{};
  int L = 0;
  ~Model() {
    if (m.prior != nullptr) FreeMLksNN(&m, L);
  }
};

// With every k equal to ML-kNN's k the model is ML-kNN: same labels, same scores.
TEST(MLksNN, EqualKsGiveMLkNN) {
  MLSet train = RandomSet(30, 3, 4, 3), test = RandomSet(12, 3, 4, 4);
  GlobalParameters p = TestParameters();
  FILE *out = tmpfile();
  p.output_file = out;
  const int ks[] = {3, 3, 3, 3};
  Model a;
  a.L = train.L;
  TrainMultiLabelKsNearestNeighbors(&p, train.data(), train.n, train.label_lists(),
                                    train.counts(), train.L, nullptr, train.features, nullptr,
                                    nullptr, &a.m, nullptr, ks, true);
  MLkNNClassifier b{};
  TrainMultiLabelkNearestNeighbors(&p, train.data(), train.n, train.label_lists(), train.counts(),
                                   train.L, nullptr, train.features, nullptr, nullptr, &b, nullptr,
                                   3, true, nullptr);
  for (int i = 0; i < test.n; i++) {
    int pa[4], pb[4], na = 0, nb = 0;
    double sa[4], sb[4];
    MLksNNClassifyInstance(&p, test.rows[i], train.data(), train.n, train.label_lists(),
                           train.counts(), 4, pa, &na, nullptr, sa, train.features, nullptr,
                           nullptr, nullptr, -1, &a.m, nullptr);
    MLkNNClassifier copy = b;
    MultiLabelkNearestNeighbors(&p, test.rows[i], train.data(), train.n, train.label_lists(),
                                train.counts(), 4, pb, &nb, nullptr, sb, train.features, nullptr,
                                nullptr, nullptr, -1, &copy, nullptr, nullptr, nullptr, -1,
                                nullptr);
    ASSERT_EQ(na, nb);
    for (int j = 0; j < na; j++) EXPECT_EQ(pa[j], pb[j]);
    for (int l = 0; l < 4; l++) EXPECT_EQ(sa[l], sb[l]);
  }
  FreeMLkNN(&b, 4);
  // k's given by the caller: no search, nothing written.
  EXPECT_EQ(ReadStream(out), "");
  fclose(out);
}

// k's beyond "ML-k'sNN maximum k" (given by a caller, or by a search bounded by
// ML-kNN's bounds) widen the posterior rows instead of writing past them.
TEST(MLksNN, TablesGrowForLargerKs) {
  MLSet s = RandomSet(20, 3, 3, 8);
  GlobalParameters p = MakeParameters({{"ML-k'sNN maximum k", "2"}});
  const int ks[] = {2, 9, 30};
  Model m;
  m.L = s.L;
  TrainMultiLabelKsNearestNeighbors(&p, s.data(), s.n, s.label_lists(), s.counts(), s.L, nullptr,
                                    s.features, nullptr, nullptr, &m.m, nullptr, ks, true);
  EXPECT_EQ(m.m.max_k, 30);
  const double slow = EvaluateMLksNNDirectly(&p, s.data(), s.n, s.label_lists(), s.counts(), s.L,
                                             nullptr, s.features, nullptr, nullptr, ks);
  EXPECT_GE(slow, 0.0);
}

// "ML-k'sNN minimum k" -3 and maximum 2 become kcv - 3 (at least 1) and kcv + 2
// (raised by what the minimum lost below 0, at most n): a window of at most 6
// k's. The bounds stay in the record: a second model neither cross-validates nor
// reports again.
TEST(MLksNN, NegativeMinimumAdjustsTheIntervalOnce) {
  MLSet s = RandomSet(30, 3, 3, 9);
  ChildResult r = RunAlone([&] {
    GlobalParameters p = MakeParameters({{"ML-k'sNN minimum k", "-3"},
                                         {"ML-k'sNN maximum k", "2"},
                                         {"ML-kNN k", "4"}});
    p.output_file = tmpfile();
    Model a, b;
    a.L = b.L = s.L;
    CreateMLksNNClassifier(&p, &a.m, s.L, nullptr, s.data(), s.n, s.counts(), s.label_lists(),
                           s.features, nullptr);
    const int lo = p.ml_k_snn_minimum_k, hi = p.ml_k_snn_maximum_k;
    CreateMLksNNClassifier(&p, &b.m, s.L, nullptr, s.data(), s.n, s.counts(), s.label_lists(),
                           s.features, nullptr);
    const std::string written = ReadStream(p.output_file);
    printf("bounds %d %d, ML-kNN k %d, same %d, lines %d, ks %d\n", lo, hi, p.ml_knn_k,
           p.ml_k_snn_minimum_k == lo && p.ml_k_snn_maximum_k == hi,
           CountLines(written, "Interval for multiple k's adjusted to"), a.m.ks[0]);
  });
  ASSERT_EQ(r.status, 0) << r.output;
  int lo = 0, hi = 0, k = 0, same = 0, lines = 0, ks = 0;
  const size_t at = r.output.find("bounds ");
  ASSERT_NE(at, std::string::npos) << r.output;
  ASSERT_EQ(sscanf(r.output.c_str() + at, "bounds %d %d, ML-kNN k %d, same %d, lines %d, ks %d",
                   &lo, &hi, &k, &same, &lines, &ks),
            6);
  EXPECT_GE(lo, 1);
  EXPECT_LE(hi - lo, 5);
  EXPECT_LE(hi, s.n);
  EXPECT_EQ(k, 4);  // the record's "ML-kNN k" is untouched
  EXPECT_EQ(same, 1);
  EXPECT_EQ(lines, 1);
  EXPECT_EQ(ks, -1);
  EXPECT_EQ(CountLines(r.output, "Interval for multiple k's adjusted to"), 1);
}

// ---------------------------------------------------------------------------
// Search pieces
// ---------------------------------------------------------------------------

TEST(MLksNNSearch, BestWindowedValue) {
  // Windows of 3 over k = 1..5: means 0.7, 0.633, 0.733, 0.7 and 0.8 (the ends
  // are shorter), so k = 5.
  const double fitness[] = {0.0, 0.5, 0.9, 0.5, 0.8, 0.8};
  ChildResult r = RunAlone([&] { printf("-> %d\n", BestWindowedValue(1, 5, 3, fitness)); });
  EXPECT_EQ(r.output, "Best window [4, 5, 5] with averaged fitness: 0.800000\n-> 5\n");
}

// With kcv 5: 0.80 at k = 3, then 0.7999996 at k = 4 (within 1e-6 and closer to 5)
// replaces it, and 0.7999995 at k = 7 does not (not closer than 4).
TEST(MLksNNSearch, NearTiesMoveTowardsTheCrossValidatedK) {
  GlobalParameters p = TestParameters();
  int best_k = -1;
  double best = -1e21;
  const struct {
    int k;
    double score;
  } steps[] = {{3, 0.80}, {4, 0.7999996}, {7, 0.7999995}};
  for (const auto &s : steps) {
    if (MLksNNImprovesOnBest(&p, s.score, best, s.k, best_k, 5)) {
      best_k = s.k;
      best = s.score;
    }
  }
  EXPECT_EQ(best_k, 4);
  EXPECT_EQ(best, 0.7999996);
  p.ml_k_snn_resolve_ties_with_closer_to_cross_validated_k = false;
  EXPECT_FALSE(MLksNNImprovesOnBest(&p, 0.7999996, 0.8, 4, 3, 5));
  EXPECT_FALSE(MLksNNImprovesOnBest(&p, 0.8, 0.8, 4, 3, 5));
}

TEST(MLksNNSearch, RegularizationTerm) {
  GlobalParameters p = TestParameters();
  const int ks[] = {1, 1, 4};
  EXPECT_EQ(RegularizationTerm(&p, ks, 3), 0.0);
  // Two distinct k's of three; mean 2, mean distance (1 + 1 + 2) / 3.
  p.ml_k_snn_different_k_s_penalty = 1.0;
  p.ml_k_snn_rubber_band_penalty = 0.5;
  EXPECT_DOUBLE_EQ(RegularizationTerm(&p, ks, 3), 2.0 / 3.0 + 0.5 * 4.0 / 3.0);
  // A k above the table bounds of "ML-k'sNN maximum k" is counted like any other.
  const int large[] = {500, 3};
  EXPECT_DOUBLE_EQ(RegularizationTerm(&p, large, 2), 1.0 + 0.5 * 248.5);
}

TEST(MLksNNSearch, MaskLabelsRenumbersTheKeptLabels) {
  std::vector<int> a = {0, 2, 3}, b = {1}, c = {1, 3};
  int *labels[] = {a.data(), b.data(), c.data()};
  const int n_labels[] = {3, 1, 2};
  const int mask[] = {0, 1, 0, 1};
  int out_rows[3][4], n_out[3];
  int *out[] = {out_rows[0], out_rows[1], out_rows[2]};
  MaskLabels(n_labels, labels, n_out, out, 3, mask, 4);
  EXPECT_EQ(n_out[0], 1);
  EXPECT_EQ(out[0][0], 1);
  EXPECT_EQ(n_out[1], 1);
  EXPECT_EQ(out[1][0], 0);
  EXPECT_EQ(n_out[2], 2);
  EXPECT_EQ(out[2][0], 0);
  EXPECT_EQ(out[2][1], 1);
}

std::vector<long> draws;
size_t next_draw = 0;
long ScriptedDraw() { return draws[next_draw++ % draws.size()]; }

TEST(MLksNNSearch, DifferentialOperators) {
  const double base[] = {5, 2}, x1[] = {9, 2}, x2[] = {1, 2};
  double out[2];
  DifferentialMutation(out, base, x1, x2, 2, 0.8, 1, 10);
  EXPECT_EQ(out[0], 10.0);  // 11.4 clamped
  EXPECT_EQ(out[1], 2.0);
  const double target[] = {1, 2, 3, 4}, mutant[] = {5, 6, 7, 8};
  double trial[4];
  // u = (draw - 1) / 2147483647: the first draw puts j_r at 2, the others are the u_i.
  draws = {1073741825, 1, 2147483647, 1, 1};
  random_source_override = ScriptedDraw;
  next_draw = 0;
  Recombination(trial, target, mutant, 4, 0.0, 0, 100);
  EXPECT_EQ(next_draw, 5u);
  EXPECT_EQ(std::vector<double>(trial, trial + 4), (std::vector<double>{1, 2, 7, 4}));
  next_draw = 0;
  Recombination(trial, target, mutant, 4, 1.0, 0, 6.5);
  EXPECT_EQ(std::vector<double>(trial, trial + 4), (std::vector<double>{5, 6, 6.5, 6.5}));
  random_source_override = nullptr;
}

// ---------------------------------------------------------------------------
// The searches and their frame
// ---------------------------------------------------------------------------

struct SearchRun {
  std::vector<int> ks;
  std::string written;
};

SearchRun RunSearch(GlobalParameters p, MLSet &s, int threads, unsigned seed = 3) {
  omp_set_num_threads(threads);
  srandom(seed);
  FILE *out = tmpfile();
  p.output_file = out;
  SearchRun run;
  run.ks.assign(s.L, -1);
  GetKPerLabel(&p, s.n, s.data(), s.label_lists(), s.counts(), s.L, s.features,
               s.index_or_null(), run.ks.data(), nullptr);
  run.written = ReadStream(out);
  fclose(out);
  omp_set_num_threads(omp_get_num_procs());
  return run;
}

// The options of one search case, set on a record of defaults.
GlobalParameters SearchParameters(int method) {
  GlobalParameters p = TestParameters();
  p.ml_k_snn_method = method;
  p.ml_k_snn_maximum_k = 12;
  p.evaluation_weight_eb_hamming_loss = 1.0;
  switch (method) {
    case ML_KPERLABEL_METHOD_SINGLELABEL:
      p.cv_folds = 0;
      break;
    case ML_KPERLABEL_METHOD_GREEDYPERLABEL:
      p.ml_k_snn_stepwise_attempts = 2;
      break;
    case ML_KPERLABEL_METHOD_EVOLUTIONARY:
      p.population_size = 6;
      p.generations = 4;
      p.ml_chc_random_mutation = 0.3;
      p.ml_k_snn_memetic_mutation = 0.2;
      p.ml_k_snn_local_search_mutation = 0.2;
      p.ml_k_snn_local_search_mutation_steps = 3;
      break;
    case ML_KPERLABEL_METHOD_DIFFERENTIALEVOLUTION:
      p.de_np = 6;
      p.generations = 4;
      p.ml_knn_maximum_k = 15;
      break;
    default:
      break;
  }
  return p;
}

// Every search, with a fixed seed, finds the same k's with one thread and with
// three, all within its bounds; the frame writes one round.
TEST(MLksNNSearch, EverySearchIsDeterministicAndBounded) {
  const int methods[] = {ML_KPERLABEL_METHOD_PERPENDICULARSEARCH, ML_KPERLABEL_METHOD_SINGLELABEL,
                         ML_KPERLABEL_METHOD_GREEDYPERLABEL, ML_KPERLABEL_METHOD_EVOLUTIONARY,
                         ML_KPERLABEL_METHOD_DIFFERENTIALEVOLUTION};
  MLSet s = RandomSet(40, 4, 3, 31);
  for (int method : methods) {
    SCOPED_TRACE(ml_kperlabel_method[method]);
    const GlobalParameters p = SearchParameters(method);
    const SearchRun one = RunSearch(p, s, 1), three = RunSearch(p, s, 3);
    EXPECT_EQ(one.ks, three.ks);
    EXPECT_EQ(one.written, three.written);
    const int hi = method == ML_KPERLABEL_METHOD_DIFFERENTIALEVOLUTION ? 15 : 12;
    for (int k : one.ks) {
      EXPECT_GE(k, 1);
      EXPECT_LE(k, hi);
    }
    EXPECT_EQ(CountLines(one.written, "LAST iteration ML-ksNN: ("), 1);
  }
}

// With the defaults (the perpendicular search, one round) the output file gets
// ML-kNN's cross-validated k (the near-tie rule needs it), one "LAST iteration"
// line, one "Current BEST" line with the same k's, two rules, the per-label line
// and the average; no performance lines below "Show progress" 1.
TEST(MLksNNSearch, DefaultFrameLines) {
  MLSet s = RandomSet(40, 4, 3, 31);
  GlobalParameters p = TestParameters();
  p.evaluation_weight_eb_hamming_loss = 1.0;
  p.ml_k_snn_maximum_k = 20;
  const SearchRun run = RunSearch(p, s, 2);
  const std::string &w = run.written;
  EXPECT_EQ(CountLines(w, "@ML-kNN/DML-kNN/DW-kNN/FV-kNN/FRONEC cross-validated k: "), 1);
  ASSERT_EQ(CountLines(w, "LAST iteration ML-ksNN: ("), 1);
  ASSERT_EQ(CountLines(w, "Current BEST ML-ksNN:   ("), 1);
  EXPECT_EQ(FirstLine(w, "LAST iteration ML-ksNN: (").substr(25),
            FirstLine(w, "Current BEST ML-ksNN:   (").substr(25));
  char last[64];
  snprintf(last, sizeof last, "LAST iteration ML-ksNN: (%2d, %2d, %2d)", run.ks[0], run.ks[1],
           run.ks[2]);
  EXPECT_EQ(FirstLine(w, "LAST iteration"), last);
  EXPECT_EQ(CountLines(w, std::string(24, ' ') + std::string(12, '-')), 2);
  char per_label[96];
  snprintf(per_label, sizeof per_label, "ML-kNN k per label: [1, k=%d] [2, k=%d] [3, k=%d]",
           run.ks[0], run.ks[1], run.ks[2]);
  EXPECT_EQ(FirstLine(w, "ML-kNN k per label:"), per_label);
  char average[64];
  snprintf(average, sizeof average, "@Average ML-ksNN k's: %lf",
           (run.ks[0] + run.ks[1] + run.ks[2]) / 3.0);
  EXPECT_EQ(FirstLine(w, "@Average"), average);
  EXPECT_EQ(CountLines(w, "Last iteration performance"), 0);
  EXPECT_EQ(w.find("Interval"), std::string::npos);
}

// Three eBagging rounds: three rounds of lines, and "ML-k'sNN per label sampling"
// switched off in the caller's record for the rest of the run. AdaBoostMH rounds
// reweight, with and without per-label samples. The averages are whole numbers of
// the bounds. With every evaluation weight 0 the search still runs (on Hamming
// loss) and says so.
TEST(MLksNNSearch, EnsembleRounds) {
  OneThread one;
  MLSet s = RandomSet(40, 4, 3, 31);
  for (int ensemble : {ML_ENSEMBLE_METHODS_EBAGGING, ML_ENSEMBLE_METHODS_ADABOOSTMH}) {
    for (bool per_label : {false, true}) {
      SCOPED_TRACE(testing::Message() << ml_ensemble_methods[ensemble] << " " << per_label);
      GlobalParameters p = TestParameters();
      p.ml_ensemble_method = ensemble;
      p.ml_k_snn_rounds = 3;
      p.ml_k_snn_per_label_sampling = per_label;
      p.ml_k_snn_maximum_k = 10;
      p.sampling_with_replacement = !per_label;
      p.output_file = tmpfile();
      std::vector<int> ks(s.L, -1);
      srandom(5);
      GetKPerLabel(&p, s.n, s.data(), s.label_lists(), s.counts(), s.L, s.features, nullptr,
                   ks.data(), nullptr);
      const std::string w = ReadStream(p.output_file);
      fclose(p.output_file);
      EXPECT_EQ(CountLines(w, "LAST iteration ML-ksNN: ("), 3);
      EXPECT_EQ(CountLines(w, "Current BEST ML-ksNN:   ("), 3);
      for (int k : ks) {
        EXPECT_GE(k, 1);
        EXPECT_LE(k, 10);
      }
      if (ensemble == ML_ENSEMBLE_METHODS_EBAGGING) {
        EXPECT_FALSE(p.ml_k_snn_per_label_sampling);
      } else {
        EXPECT_EQ(p.ml_k_snn_per_label_sampling, per_label);
      }
    }
  }
}

// Regularisation: each k that differs from kcv is replaced by it when that scores
// strictly better; a tie keeps the label's own k.
TEST(MLksNNSearch, RegularizationKeepsOwnKOnTies) {
  MLSet s = RandomSet(30, 3, 3, 2);
  GlobalParameters p = TestParameters();
  // Without weights every score is 0: every comparison is a tie.
  std::vector<int> ks = {2, 5, 9};
  ChildResult r = RunAlone([&] {
    printf("%d\n", RegularizeMLksNN(&p, s.n, s.data(), s.label_lists(), s.counts(), s.L,
                                    s.features, nullptr, ks.data(), nullptr, nullptr, 5));
    printf("%d %d %d\n", ks[0], ks[1], ks[2]);
  });
  EXPECT_EQ(r.output, "Regularization for ML-ksNN removed 0 k's\n0\n2 5 9\n");
  p.evaluation_weight_eb_hamming_loss = 1.0;
  const int replaced = RegularizeMLksNN(&p, s.n, s.data(), s.label_lists(), s.counts(), s.L,
                                        s.features, nullptr, ks.data(), nullptr, nullptr, 5);
  int changed = 0;
  for (int l = 0; l < 3; l++) changed += ks[l] == 5 && l != 1 ? 1 : 0;
  EXPECT_EQ(replaced, changed);
}

TEST(MLksNNSearch, AdaBoostMHWeights) {
  MLSet s = RandomSet(20, 3, 2, 6);
  GlobalParameters p = TestParameters();
  const int ks[] = {1, 1};
  Model m;
  m.L = 2;
  TrainMultiLabelKsNearestNeighbors(&p, s.data(), s.n, s.label_lists(), s.counts(), 2, nullptr,
                                    s.features, nullptr, nullptr, &m.m, nullptr, ks, true);
  double **w;
  AllocateScalarMatrix(&w, 2, s.n);
  FillMatrix(w, nullptr, 2, s.n, 1.0 / (2 * s.n));
  UpdateAdaBoostMHMLWeights(&p, w, s.data(), s.n, s.counts(), s.label_lists(), nullptr, 2,
                            s.features, nullptr, ML_ML_KSNN, &m.m);
  for (int l = 0; l < 2; l++) {
    double sum = 0.0, low = 1.0, high = 0.0;
    for (int i = 0; i < s.n; i++) {
      sum += w[l][i];
      low = std::min(low, w[l][i]);
      high = std::max(high, w[l][i]);
    }
    EXPECT_NEAR(sum, 1.0, 1e-12);
    // A wrong prediction gains e, a right one 1/e, on top of the same old weight.
    if (high > low + 1e-12) {
      EXPECT_NEAR(high / low,
                  (1.0 / (2 * s.n) + std::exp(1.0)) / (1.0 / (2 * s.n) + std::exp(-1.0)), 1e-9);
    }
  }
  FreeScalarMatrix(&w, 2);
  ChildResult r = RunAlone([&] {
    UpdateAdaBoostMHMLWeights(&p, nullptr, s.data(), s.n, s.counts(), s.label_lists(), nullptr,
                              2, s.features, nullptr, ML_ML_KNN, &m.m);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "Not yet implemented: AdaBoost.MH for a classifier other than ML-ksNN\n");
}

TEST(MLksNNSearch, Refusals) {
  MLSet s = RandomSet(20, 3, 2, 6);
  struct Case {
    const char *name;
    void (*set)(GlobalParameters *);
    int status;
    const char *output;
  };
  const Case cases[] = {
      {"LAML method", [](GlobalParameters *p) {
         p->ml_k_snn_method = ML_KPERLABEL_METHOD_LAMLKSNNEVOLUTIONARY;
       }, 9, "Unexpected result: With LAML-k'sNN Evolutionary method you should not be here\n"},
      {"no round", [](GlobalParameters *p) { p->ml_k_snn_rounds = 0; }, 6,
       "Invalid arguments: ML-k'sNN rounds below 1\n"},
      {"empty range", [](GlobalParameters *p) { p->ml_k_snn_minimum_k = 9, p->ml_k_snn_maximum_k = 4; },
       6, "Invalid arguments: ML-k'sNN minimum k above ML-k'sNN maximum k\n"},
      {"single label with folds", [](GlobalParameters *p) {
         p->ml_k_snn_method = ML_KPERLABEL_METHOD_SINGLELABEL;
       }, 1, "Not yet implemented: MLksNN.SL using cross-validation and OpenMP\n"},
      {"greedy without LOO", [](GlobalParameters *p) {
         p->ml_k_snn_method = ML_KPERLABEL_METHOD_GREEDYPERLABEL;
         p->ml_evaluate_with_leave_one_out = false;
       }, 1, "Not yet implemented: Greedy approach without LOO\n"},
      {"greedy window", [](GlobalParameters *p) {
         p->ml_k_snn_method = ML_KPERLABEL_METHOD_GREEDYPERLABEL;
         p->ml_k_snn_use_window_for_best_k = true;
       }, 1, "Not yet implemented: Window for greedy ML-ksNN\n"},
      {"odd population", [](GlobalParameters *p) {
         p->ml_k_snn_method = ML_KPERLABEL_METHOD_EVOLUTIONARY;
         p->population_size = 7;
       }, 6, "Invalid arguments: Population size must be even and at least 2\n"},
      {"small DE", [](GlobalParameters *p) {
         p->ml_k_snn_method = ML_KPERLABEL_METHOD_DIFFERENTIALEVOLUTION;
         p->de_np = 3;
       }, 6, "Invalid arguments: DE NP below 4\n"},
      {"DE window", [](GlobalParameters *p) {
         p->ml_k_snn_method = ML_KPERLABEL_METHOD_DIFFERENTIALEVOLUTION;
         p->ml_k_snn_use_window_for_best_k = true;
       }, 1, "Not yet implemented: Window for differential evolution ML-ksNN\n"},
      {"DE leave-one-out without cache", [](GlobalParameters *p) {
         p->ml_k_snn_method = ML_KPERLABEL_METHOD_DIFFERENTIALEVOLUTION;
         p->use_neighbors_cache = false;
       }, 1, "Not yet implemented: Evaluation with LOO without cache\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    GlobalParameters p = TestParameters();
    p.evaluation_weight_eb_hamming_loss = 1.0;
    p.ml_k_snn_maximum_k = 5;
    p.generations = 1;
    c.set(&p);
    ChildResult r = RunAlone([&] {
      std::vector<int> ks(s.L, -1);
      GetKPerLabel(&p, s.n, s.data(), s.label_lists(), s.counts(), s.L, s.features, nullptr,
                   ks.data(), nullptr);
    });
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.output, c.output);
  }
}

// ---------------------------------------------------------------------------
// n-fold evaluation of a trained configuration
// ---------------------------------------------------------------------------

// The trained ML-kNN model is not trained again: each held-out instance is
// classified with the other folds as the instance selection, and the folds' scores
// are averaged. A fold without instances is left out.
TEST(EvaluateNFoldsCrossValidation, ClassifiesEachFoldWithTheOthers) {
  OneThread one;
  MLSet s = RandomSet(24, 3, 3, 14);
  GlobalParameters p = TestParameters();
  p.evaluation_weight_eb_hamming_loss = 1.0;
  MLClassifier model{};
  TrainMultiLabelkNearestNeighbors(&p, s.data(), s.n, s.label_lists(), s.counts(), s.L, nullptr,
                                   s.features, nullptr, nullptr, &model.mlknn, nullptr, 3, true,
                                   nullptr);
  std::vector<int> partition(s.n);
  for (int i = 0; i < s.n; i++) partition[i] = i % 3 == 0 ? 0 : 2;  // fold 1 is empty
  double expected = 0.0;
  for (int fold : {0, 2}) {
    std::vector<int> selection(s.n), mask(s.n);
    for (int i = 0; i < s.n; i++) {
      selection[i] = partition[i] != fold;
      mask[i] = partition[i] == fold;
    }
    expected += EvaluateFoldPerformance(&p, s.n, s.label_lists(), s.counts(), s.L, s.features,
                                        s.data(), selection.data(), nullptr, nullptr, mask.data(),
                                        &model, ML_ML_KNN, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
  }
  expected /= 2;
  EXPECT_DOUBLE_EQ(EvaluateNFoldsCrossValidation(&p, 3, partition.data(), nullptr, s.data(), s.n,
                                                 nullptr, nullptr, s.counts(), s.label_lists(),
                                                 s.L, s.features, &model, ML_ML_KNN),
                   expected);
  // The fitness asks for it with a trained model and "CV folds" above 0.
  p.cv_folds = 3;
  EXPECT_DOUBLE_EQ(EvaluateClassifierPerformance(&p, ML_ML_KNN, &model, nullptr, partition.data(),
                                                 nullptr, s.n, s.label_lists(), s.counts(), s.L,
                                                 s.data(), nullptr, s.features, nullptr, true,
                                                 nullptr, 3, nullptr, 0, nullptr, nullptr),
                   expected);
  // Without a partition one is drawn; its folds hold every instance once.
  srandom(4);
  const double drawn = EvaluateClassifierPerformance(
      &p, ML_ML_KNN, &model, nullptr, nullptr, nullptr, s.n, s.label_lists(), s.counts(), s.L,
      s.data(), nullptr, s.features, nullptr, true, nullptr, 3, nullptr, 0, nullptr, nullptr);
  EXPECT_GT(drawn, 0.0);
  EXPECT_LE(drawn, 1.0);
  p.cv_folds = -1;
  ChildResult r = RunAlone([&] {
    EvaluateClassifierPerformance(&p, ML_ML_KNN, &model, nullptr, nullptr, nullptr, s.n,
                                  s.label_lists(), s.counts(), s.L, s.data(), nullptr, s.features,
                                  nullptr, true, nullptr, 3, nullptr, 0, nullptr, nullptr);
  });
  EXPECT_EQ(r.status, 6);
  EXPECT_EQ(r.output, "Invalid arguments: CV folds below 0\n");
  FreeMLkNN(&model.mlknn, s.L);
}

}  // namespace
