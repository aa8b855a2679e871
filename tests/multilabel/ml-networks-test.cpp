// The optimum threshold and its least-squares threshold function, BP-MLL and
// ML-BASICBP.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "core/error.h"
#include "core/matrix.h"
#include "core/names.h"
#include "core/parameters.h"
#include "multilabel/ml-fixture.h"
#include "multilabel/ml-networks.h"
#include "multilabel/ml-threshold.h"
#include "support/test-support.h"

namespace {

double U(long r) { return (static_cast<double>(r) - 1.0) / 2147483647.0; }

MLSet QuadrantSet() { return MakeQuadrantSet(99); }

// The ranking loss of E = 1 / (|Y| |Y'|) sum exp(-(c_k - c_l)) for one instance.
double PairwiseLoss(const double *c, const std::vector<int> &relevant, int L) {
  double e = 0.0;
  int pairs = 0;
  for (int k : relevant)
    for (int l = 0; l < L; l++) {
      if (std::find(relevant.begin(), relevant.end(), l) != relevant.end()) continue;
      e += std::exp(-(c[k] - c[l]));
      pairs++;
    }
  return e / pairs;
}

// A BP-MLL model with F inputs, H hidden units and L outputs whose weights come
// from a fixed sequence; release with FreeBPMLL.
BPMLLClassifier MakeBPMLL(int F, int H, int L) {
  BPMLLClassifier m{};
  m.n_hidden = H;
  AllocateFlatScalarMatrix(&m.w_ih, F + 1, H);
  AllocateFlatScalarMatrix(&m.w_ho, H + 1, L);
  ALLOCATE(m.w_t, L + 1);
  double v = 0.37;
  for (int f = 0; f <= F; f++)
    for (int k = 0; k < H; k++) m.w_ih[f][k] = (v = std::fmod(v * 7.3 + 0.11, 1.0)) - 0.5;
  for (int k = 0; k <= H; k++)
    for (int l = 0; l < L; l++) m.w_ho[k][l] = (v = std::fmod(v * 7.3 + 0.11, 1.0)) - 0.5;
  for (int l = 0; l <= L; l++) m.w_t[l] = 0.0;
  return m;
}

}  // namespace

// ---------------------------------------------------------------- thresholds ----

TEST(GetOptimumThreshold, CandidatesCorrectDecisionsAndTies) {
  struct Case {
    const char *name;
    std::vector<double> outputs;
    std::vector<int> relevant;
    double expected;
  };
  const Case cases[] = {
      // 0.1: 1 correct; 0.5: 2; 0.9: 3.
      {"best candidate", {0.1, 0.9, 0.5}, {1}, 0.9},
      {"all equal: one candidate", {0.385, 0.385, 0.385}, {0}, 0.385},
      // No relevant label: a candidate counts the outputs below it.
      {"no relevant label", {0.2, 0.7, 0.4}, {}, 0.7},
      // 0.1: 2, 0.4: 3, 0.6: 2, 0.9: 3: the mean of 0.4 and 0.9.
      {"tie gives the mean", {0.1, 0.4, 0.6, 0.9}, {1, 3}, 0.65},
      // 0.3000005 lies within 1e-6 of 0.3: one candidate for both.
      {"near duplicates compacted", {0.3, 0.3000005, 0.8}, {2}, 0.8},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(GetOptimumThreshold(c.outputs.data(), static_cast<int>(c.outputs.size()),
                                    c.relevant.data(), static_cast<int>(c.relevant.size())),
                c.expected, 1e-12);
  }
  EXPECT_EQ(GetOptimumThreshold(nullptr, 0, nullptr, 0), 0.0);
}

// Every instance's optimum threshold is 0.8 (its relevant output; the irrelevant
// one lies below), and the design has full rank: the fit is the constant 0.8.
TEST(FitThresholdWeights, ConstantTargetsGiveABiasOnly) {
  double o0[] = {0.2, 0.8}, o1[] = {0.8, 0.3}, o2[] = {0.8, 0.5};
  double *outputs[] = {o0, o1, o2};
  int l0[] = {1}, l1[] = {0}, l2[] = {0};
  int *labels[] = {l0, l1, l2};
  const int counts[] = {1, 1, 1};
  double w[3];
  FitThresholdWeights(outputs, 3, 2, labels, counts, w);
  EXPECT_NEAR(w[0], 0.0, 1e-9);
  EXPECT_NEAR(w[1], 0.0, 1e-9);
  EXPECT_NEAR(w[2], 0.8, 1e-9);
}

// ---------------------------------------------------------------- BP-MLL ----

// One epoch of one draw on one instance changes every weight by Alpha times the
// negative gradient of the pairwise loss, checked by central differences.
TEST(BPMLL, OneDrawFollowsTheLossGradient) {
  const int F = 2, H = 3, L = 3;
  BPMLLClassifier m = MakeBPMLL(F, H, L);
  BPMLLClassifier before = MakeBPMLL(F, H, L);
  double x[] = {0.6, -1.2};
  double *rows[] = {x};
  double t[] = {1.0, -1.0, 1.0};
  double *targets[] = {t};
  const int counts[] = {2};
  const std::vector<int> relevant = {0, 2};
  GlobalParameters p = TestParameters();
  p.epoch_size = 1;
  p.alpha_2 = 0.01;
  BackPropForBPMLL(&p, &m, 1, rows, 1, targets, F, L, counts);
  auto loss = [&](BPMLLClassifier *model) {
    double out[L], hidden[H];
    GetBPMLLPOutput(model, L, nullptr, x, F, out, hidden);
    return PairwiseLoss(out, relevant, L);
  };
  const double h = 1e-6;
  auto check = [&](double **w_before, double **w_after, int rows_count, int columns) {
    for (int r = 0; r < rows_count; r++)
      for (int c = 0; c < columns; c++) {
        const double saved = w_before[r][c];
        w_before[r][c] = saved + h;
        const double up = loss(&before);
        w_before[r][c] = saved - h;
        const double down = loss(&before);
        w_before[r][c] = saved;
        const double gradient = (up - down) / (2 * h);
        EXPECT_NEAR(w_after[r][c] - saved, -p.alpha_2 * gradient, 1e-9) << r << "," << c;
      }
  };
  check(before.w_ih, m.w_ih, F + 1, H);
  check(before.w_ho, m.w_ho, H + 1, L);
  FreeBPMLL(&m, F);
  FreeBPMLL(&before, F);
}

// Instances with no label or with every label never change the weights, and with
// L + 1 >= n every threshold weight is 0.5, so t = 0.5 (1 + sum of outputs),
// clamped to [-0.9999, 0.9999].
TEST(BPMLL, UninformativeInstancesAndTheDefaultThreshold) {
  MLSet s = MakeMLSet({{0.5, -2.385}, {1.25, 0.75}}, {{}, {0, 1, 2}}, 3);
  GlobalParameters p = TestParameters();
  p.number_of_epochs = 20;
  p.bp_mll_hidden_nodes = 4;
  srandom(5);
  BPMLLClassifier m{};
  TrainBPMLL(&p, &m, s.data(), s.n, s.L, s.features, s.label_lists(), s.counts(), nullptr,
             nullptr);
  ASSERT_EQ(m.n_hidden, 4);
  srandom(5);
  for (int f = 0; f <= 2; f++)
    for (int k = 0; k < 4; k++) EXPECT_EQ(m.w_ih[f][k], U(random()) * 0.2 - 0.1);
  for (int k = 0; k <= 4; k++)
    for (int l = 0; l < 3; l++) EXPECT_EQ(m.w_ho[k][l], U(random()) * 0.2 - 0.1);
  for (int l = 0; l <= 3; l++) EXPECT_EQ(m.w_t[l], 0.5);
  double scores[3];
  int predicted[3], n_predicted = -1;
  bool a = false, b = false;
  const double t =
      BPMLLClassifyInstance(&m, s.rows[0], scores, predicted, &n_predicted, 2, 3, nullptr, &a, &b);
  EXPECT_TRUE(a && b);
  const double expected = 0.5 * (1.0 + scores[0] + scores[1] + scores[2]);
  EXPECT_NEAR(t, std::max(-0.9999, std::min(0.9999, expected)), 1e-12);
  for (int q = 0; q < n_predicted; q++) EXPECT_GE(scores[predicted[q]], t);
  FreeBPMLL(&m, 2);
}

// "BP-MLL hidden nodes" below 2 is a ratio of the features, from 2 on a count; a
// ratio giving no unit leaves outputs that depend on the biases only.
TEST(BPMLL, HiddenUnitsAndAThresholdAboveTheOutputs) {
  std::vector<std::vector<double>> x;
  std::vector<std::vector<int>> y;
  for (int i = 0; i < 6; i++) {
    x.push_back(std::vector<double>(10, 0.1 * i - 0.25));
    y.push_back({i % 2});
  }
  MLSet s = MakeMLSet(x, y, 2);
  struct Case {
    double h;
    int expected;
  };
  for (const Case &c : {Case{0.5, 5}, Case{20.0, 20}, Case{0.05, 0}}) {
    SCOPED_TRACE(c.h);
    GlobalParameters p = TestParameters();
    p.number_of_epochs = 5;
    p.bp_mll_hidden_nodes = c.h;
    srandom(3);
    BPMLLClassifier m{};
    TrainBPMLL(&p, &m, s.data(), s.n, s.L, s.features, s.label_lists(), s.counts(), nullptr,
               nullptr);
    EXPECT_EQ(m.n_hidden, c.expected);
    double first[2], last[2];
    int predicted[2], n_predicted;
    bool a, b;
    BPMLLClassifyInstance(&m, s.rows[0], first, predicted, &n_predicted, 10, 2, nullptr, &a, &b);
    BPMLLClassifyInstance(&m, s.rows[5], last, predicted, &n_predicted, 10, 2, nullptr, &a, &b);
    if (c.expected == 0) {
      EXPECT_EQ(first[0], last[0]);
      EXPECT_EQ(first[1], last[1]);
    }
    // A bias of 5 puts t at 0.9999: only an output of at least 0.9999 is predicted.
    m.w_t[0] = m.w_t[1] = 0.0;
    m.w_t[2] = 5.0;
    EXPECT_EQ(BPMLLClassifyInstance(&m, s.rows[0], first, predicted, &n_predicted, 10, 2, nullptr,
                                    &a, &b),
              0.9999);
    for (int q = 0; q < n_predicted; q++) EXPECT_GE(first[predicted[q]], 0.9999);
    FreeBPMLL(&m, 10);
  }
}

// On the quadrant set the relevant labels end up ranked above the irrelevant ones,
// and the network trains to the same weights with one and with four threads.
TEST(BPMLL, LearnsTheQuadrantsAndRepeatsAtAnyThreadCount) {
  MLSet s = QuadrantSet();
  GlobalParameters p = TestParameters();
  p.number_of_epochs = 2000;
  p.bp_mll_hidden_nodes = 8;
  auto train = [&](int threads) {
    omp_set_num_threads(threads);
    srandom(11);
    BPMLLClassifier m{};
    TrainBPMLL(&p, &m, s.data(), s.n, s.L, s.features, s.label_lists(), s.counts(), nullptr,
               nullptr);
    return m;
  };
  BPMLLClassifier one = train(1), four = train(4);
  omp_set_num_threads(1);
  for (int f = 0; f <= 2; f++)
    for (int k = 0; k < 8; k++) EXPECT_EQ(one.w_ih[f][k], four.w_ih[f][k]);
  int ranked = 0;
  for (int i = 0; i < s.n; i++) {
    double scores[3];
    int predicted[3], n_predicted;
    bool a, b;
    BPMLLClassifyInstance(&one, s.rows[i], scores, predicted, &n_predicted, 2, 3, nullptr, &a, &b);
    double lowest_relevant = 2.0, highest_irrelevant = -2.0;
    for (int l = 0; l < 3; l++) {
      const bool in = std::find(s.label_rows[i].begin(), s.label_rows[i].end(), l) !=
                      s.label_rows[i].end();
      if (in) lowest_relevant = std::min(lowest_relevant, scores[l]);
      if (!in) highest_irrelevant = std::max(highest_irrelevant, scores[l]);
    }
    ranked += lowest_relevant > highest_irrelevant;
  }
  EXPECT_GE(ranked, 18);
  FreeBPMLL(&one, 2);
  FreeBPMLL(&four, 2);
}

TEST(BPMLL, SubspaceIsRefused) {
  MLSet s = QuadrantSet();
  const int mask[] = {1, 0};
  const ChildResult r = RunInChild([&] {
    GlobalParameters p = TestParameters();
    BPMLLClassifier m{};
    TrainBPMLL(&p, &m, s.data(), s.n, s.L, s.features, s.label_lists(), s.counts(), mask,
               nullptr);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "Not yet implemented: Subspace for BP-MLL\n");
}

TEST(RemoveRepeatedLinesWithVector, LastRowTakesTheRepeatedPlace) {
  // Rows 0 and 2 repeat row 0 (within 1e-6); row 3 moves into place 2 and is kept.
  double m[] = {1, 2, 3, 4, 1, 2.0000005, 5, 6};
  double v[] = {10, 20, 30, 40};
  int rows = 4;
  RemoveRepeatedLinesWithVector(m, v, &rows, 2);
  ASSERT_EQ(rows, 3);
  EXPECT_EQ(std::vector<double>(m, m + 6), (std::vector<double>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(std::vector<double>(v, v + 3), (std::vector<double>{10, 20, 40}));
}

// ---------------------------------------------------------------- ML-BASICBP ----

// A hand-made network: with only the constant-zero hidden unit every Log output is
// exactly 0.5 and no label is predicted; with a Linear output the scores are plain
// weighted sums that may leave [0, 1]; the last hidden unit's weights never matter.
TEST(MLBasicBP, OutputsOfAHandMadeNetwork) {
  const int F = 2, L = 2;
  const double x[] = {0.5, -1.0};
  MLBasicBPClassifier m{};
  m.transfer_hidden = TRANSFER_HYPTAN;
  m.transfer_output = TRANSFER_LOG;
  m.a = m.a_output = 1.0;
  m.b = m.b_output = 0.6666;
  m.nodes = 1;
  AllocateFlatScalarMatrix(&m.ih, 1, F + 1);
  AllocateFlatScalarMatrix(&m.ho, L, 1);
  for (int j = 0; j <= F; j++) m.ih[0][j] = 2.385;
  m.ho[0][0] = 3.0;
  m.ho[1][0] = -3.0;
  double scores[2];
  int predicted[2], n_predicted = -1;
  bool a = false, b = false;
  MLBasciBPClassifyInstance(&m, x, scores, predicted, &n_predicted, F, L, nullptr, &a, &b);
  EXPECT_TRUE(a && b);
  EXPECT_EQ(scores[0], 0.5);
  EXPECT_EQ(scores[1], 0.5);
  EXPECT_EQ(n_predicted, 0);
  FreeMLBasicBP(&m, L);

  // Two hidden units: h0 = x0 + x1 + 1 (Linear hidden), the second always 0.
  m.nodes = 2;
  m.transfer_hidden = TRANSFER_LINEAR;
  m.transfer_output = TRANSFER_LINEAR;
  AllocateFlatScalarMatrix(&m.ih, 2, F + 1);
  AllocateFlatScalarMatrix(&m.ho, L, 2);
  for (int j = 0; j <= F; j++) m.ih[0][j] = m.ih[1][j] = 1.0;
  m.ho[0][0] = 4.0;
  m.ho[1][0] = -4.0;
  m.ho[0][1] = 123.0;
  m.ho[1][1] = -45.0;
  MLBasciBPClassifyInstance(&m, x, scores, predicted, &n_predicted, F, L, nullptr, &a, &b);
  EXPECT_EQ(scores[0], 2.0);  // 4 x 0.5
  EXPECT_EQ(scores[1], -2.0);
  ASSERT_EQ(n_predicted, 1);
  EXPECT_EQ(predicted[0], 0);
  // A masked feature is left out: h0 = x1 + 1 = 0.
  const int mask[] = {0, 1};
  MLBasciBPClassifyInstance(&m, x, scores, predicted, &n_predicted, F, L, mask, &a, &b);
  EXPECT_EQ(scores[0], 0.0);
  FreeMLBasicBP(&m, L);
}

// Unselected instances take no part and an instance selected twice counts once:
// the same network as on the selected instances alone.
TEST(MLBasicBP, SelectionTrainsLikeTheSelectedInstances) {
  MLSet all = QuadrantSet();
  std::vector<int> S(all.n);
  std::vector<std::vector<double>> x;
  std::vector<std::vector<int>> y;
  for (int i = 0; i < all.n; i++) {
    S[i] = i % 3 == 0 ? 0 : (i % 3 == 1 ? 2 : 1);
    if (S[i] != 0) {
      x.push_back(all.value_rows[i]);
      y.push_back(all.label_rows[i]);
    }
  }
  MLSet selected = MakeMLSet(x, y, 3);
  GlobalParameters p = TestParameters();
  p.nodes = 6;
  p.number_of_epochs = 200;
  srandom(21);
  MLBasicBPClassifier a{};
  TrainMLBasicBP(&p, &a, all.data(), all.n, 3, 2, all.label_lists(), all.counts(), nullptr,
                 S.data());
  srandom(21);
  MLBasicBPClassifier b{};
  TrainMLBasicBP(&p, &b, selected.data(), selected.n, 3, 2, selected.label_lists(),
                 selected.counts(), nullptr, nullptr);
  ASSERT_EQ(a.nodes, 6);
  for (int k = 0; k < 6 * 3; k++) EXPECT_EQ(a.ih[0][k], b.ih[0][k]);
  for (int k = 0; k < 3 * 6; k++) EXPECT_EQ(a.ho[0][k], b.ho[0][k]);
  FreeMLBasicBP(&a, 3);
  FreeMLBasicBP(&b, 3);
}

// The network learns the quadrant labels: without its constant input it could not
// (every output would be an odd function of inputs centred on 0).
TEST(MLBasicBP, LearnsTheQuadrants) {
  MLSet s = QuadrantSet();
  GlobalParameters p = TestParameters();
  p.nodes = 11;
  p.number_of_epochs = 3000;
  srandom(17);
  MLBasicBPClassifier m{};
  TrainMLBasicBP(&p, &m, s.data(), s.n, 3, 2, s.label_lists(), s.counts(), nullptr, nullptr);
  int wrong = 0;
  for (int i = 0; i < s.n; i++) {
    double scores[3];
    int predicted[3], n_predicted;
    bool a, b;
    MLBasciBPClassifyInstance(&m, s.rows[i], scores, predicted, &n_predicted, 2, 3, nullptr, &a,
                              &b);
    wrong += std::vector<int>(predicted, predicted + n_predicted) != s.label_rows[i];
  }
  EXPECT_LE(wrong, 2);
  FreeMLBasicBP(&m, 3);
}
