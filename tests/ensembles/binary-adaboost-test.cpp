// The two-class AdaBoost loop, its rules and outputs, through the single-learner
// interface and on hand-made ensembles.
#include "ensembles/binary-adaboost.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/names.h"
#include "ensemble-fixtures.h"
#include "support/test-support.h"

namespace {

// Two classes on a line, class 1 above 3: a depth-one tree separates them.
SmallSet TwoClassLine() {
  return OnLine({0.142, 0.874, 1.302, 2.011, 3.385, 4.105, 4.642, 5.193}, {0, 0, 0, 0, 1, 1, 1, 1},
                2);
}

const int kLearners[] = {LEARNER_DISCRETEADABOOST, LEARNER_REALADABOOST,
                         LEARNER_MODESTADABOOST,   LEARNER_BCEI,
                         LEARNER_MARGINBOOST,      LEARNER_WEIGHTBOOST};

// Trains learner id through the interface into the returned ensemble slot.
void *TrainThrough(const GlobalParameters &o, int id, SmallSet &d) {
  void *slot = nullptr;
  LearnerModel model{};
  ClassifierTraining(&o, id, d.Rows(), d.n, d.Labels(), d.F, d.C, nullptr, nullptr, nullptr, true,
                     &model, &slot, nullptr);
  return slot;
}

// Classes and probabilities of every training instance, in order.
std::vector<double> Answers(const GlobalParameters &o, int id, SmallSet &d, void *slot,
                            int *correct) {
  std::vector<double> out;
  *correct = 0;
  for (int i = 0; i < d.n; i++) {
    double v[2] = {-1.0, -1.0};
    const int c = ClassifierProbabilities(&o, id, d.rows[i], d.F, d.C, nullptr, nullptr, d.Rows(),
                                          d.n, d.Labels(), nullptr, nullptr, d.labels[i], nullptr,
                                          -1, nullptr, v, &slot);
    if (c == d.labels[i]) (*correct)++;
    out.push_back(c);
    out.push_back(v[0]);
    out.push_back(v[1]);
  }
  return out;
}

void Release(const GlobalParameters &o, int id, SmallSet &d, void *slot) {
  LearnerModel model{};
  ClassifierFree(&o, &model, id, d.C, d.F, &slot);
}

// Every learner of the loop fits the separable line, with probabilities that sum
// to 1 and a positive margin on every training instance.
TEST(BinaryAdaBoostTest, EveryLearnerFitsSeparableLine) {
  omp_set_num_threads(1);
  for (int id : kLearners) {
    SCOPED_TRACE(learner[id]);
    SmallSet d = TwoClassLine();
    GlobalParameters o = EnsembleOptions();
    srandom(2385);
    void *slot = TrainThrough(o, id, d);
    ASSERT_NE(slot, nullptr);
    EXPECT_GE(BoostEnsembleOf(&slot)->T, 1);
    int correct = 0;
    const std::vector<double> a = Answers(o, id, d, slot, &correct);
    EXPECT_EQ(correct, d.n);
    for (int i = 0; i < d.n; i++) {
      EXPECT_NEAR(a[3 * i + 1] + a[3 * i + 2], 1.0, 1e-12);
      EXPECT_GT(a[3 * i + 1 + d.labels[i]], 0.5);
      LearnerModel model{};
      EXPECT_GT(ClassifierMargin(&o, id, d.rows[i], d.F, d.C, nullptr, nullptr, d.labels[i],
                                 d.Rows(), d.n, d.Labels(), nullptr, &model, &slot, nullptr),
                0.0);
    }
    Release(o, id, d, slot);
  }
}

// The same seed with one thread gives the same ensemble answers.
TEST(BinaryAdaBoostTest, SameSeedSameResult) {
  omp_set_num_threads(1);
  for (int id : kLearners) {
    SCOPED_TRACE(learner[id]);
    std::vector<double> runs[2];
    for (auto &run : runs) {
      SmallSet d = OnLine({0.142, 2.874, 1.302, 2.011, 3.385, 1.105, 4.642, 5.193},
                          {0, 1, 0, 1, 1, 0, 1, 0}, 2);
      GlobalParameters o = EnsembleOptions();
      srandom(17);
      void *slot = TrainThrough(o, id, d);
      int correct = 0;
      run = Answers(o, id, d, slot, &correct);
      for (int t = 0; t < BoostEnsembleOf(&slot)->T; t++)
        run.push_back(BoostEnsembleOf(&slot)->alpha[t]);
      Release(o, id, d, slot);
    }
    EXPECT_EQ(runs[0], runs[1]);
  }
}

// "CrazyForest iterations" 3 with crazy-tree members: the candidates draw from
// generator states of their own, so one and three threads give the same members.
TEST(BinaryAdaBoostTest, CandidatePoolIsThreadCountFree) {
  std::vector<double> runs[2];
  const int threads[2] = {1, 3};
  for (int r = 0; r < 2; r++) {
    omp_set_num_threads(threads[r]);
    SmallSet d = OnLine({0.142, 2.874, 1.302, 2.011, 3.385, 1.105, 4.642, 5.193, 0.77, 3.9},
                        {0, 1, 0, 1, 1, 0, 1, 0, 0, 1}, 2);
    GlobalParameters o = EnsembleOptions();
    o.multi_classifier_base_learner = LEARNER_CRAZYTREE;
    o.crazyforest_iterations = 3;
    o.ensemble_size = 6;
    srandom(23);
    void *slot = TrainThrough(o, LEARNER_DISCRETEADABOOST, d);
    int correct = 0;
    runs[r] = Answers(o, LEARNER_DISCRETEADABOOST, d, slot, &correct);
    for (int t = 0; t < BoostEnsembleOf(&slot)->T; t++)
      runs[r].push_back(BoostEnsembleOf(&slot)->alpha[t]);
    Release(o, LEARNER_DISCRETEADABOOST, d, slot);
  }
  EXPECT_EQ(runs[0], runs[1]);
  omp_set_num_threads(omp_get_num_procs());
}

// Refusals of the loop, each with its status and line.
TEST(BinaryAdaBoostTest, Refusals) {
  struct Case {
    const char *name;
    int classes;
    int size;
    int status;
    const char *output;
  } cases[] = {
      {"three classes", 3, 5, 6,
       "Invalid arguments: Discrete/Real/Modest AdaBoost only valid for 2-class problems\n"},
      {"negative size", 2, -1, 6, "Invalid arguments: Ensemble size must be 0 or more\n"},
  };
  for (const Case &c : cases) {
    for (int id : kLearners) {
      SCOPED_TRACE(std::string(c.name) + " " + learner[id]);
      ChildResult r = RunInChild([&] {
        SmallSet d = c.classes == 3 ? ThreeClasses() : TwoClassLine();
        GlobalParameters o = EnsembleOptions();
        o.ensemble_size = c.size;
        TrainThrough(o, id, d);
      });
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.output, c.output);
    }
  }
}

// Hand-made ensembles of constant members: the deciding rule of each output.
TEST(BinaryAdaBoostTest, OutputsOnHandEnsembles) {
  GlobalParameters o = EnsembleOptions();
  SmallSet d = TwoClassLine();
  const double x[] = {2.385};
  struct Case {
    const char *name;
    std::vector<int> classes;
    std::vector<double> alphas;
    int discrete, real, modest, margin;  // real -1: not checked
  } cases[] = {
      // Two members of equal alpha that disagree: the outputs break the tie
      // toward class 1 (Modest: F = 0; Margin: F0 = F1). Real's F0 is only
      // nearly 0 (0.9999 and 1e-4 are not exact complements), so it is not checked.
      {"tie", {0, 1}, {0.7, 0.7}, 1, -1, 1, 1},
      // Alphas summing to 0: Modest F = 1 (2*0 - 1) + (-1)(2*1 - 1) = -2 < 0 gives
      // class 0; Margin F0 = 1*1 + (-1)(-1) = 2 and F1 = -2 give class 0.
      {"alphas sum to zero", {0, 1}, {1.0, -1.0}, 0, -1, 0, 0},
      {"one class-0 member", {0}, {0.4}, 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    BoostEnsemble *e = HandEnsemble(o, c.classes, c.alphas, 2);
    double p[2];
    EXPECT_EQ(DiscreteAdaBoostOutput(&o, e, x, 1, 2, nullptr, nullptr, d.Rows(), d.n, d.Labels(),
                                     nullptr, 0, nullptr, p, nullptr),
              c.discrete);
    EXPECT_NEAR(p[0] + p[1], 1.0, 1e-12);
    const int real = RealAdaBoostOutput(&o, e, x, 1, 2, nullptr, nullptr, d.Rows(), d.n, d.Labels(),
                                        nullptr, 0, nullptr, p, nullptr);
    if (c.real >= 0) {
      EXPECT_EQ(real, c.real);
    }
    // Every member's score lies within 0.5 ln 9999 of 0 and the shift is 0.5 ln
    // 99999 per member, so the probabilities stay strictly inside (0, 1).
    EXPECT_GT(p[0], 0.0);
    EXPECT_GT(p[1], 0.0);
    EXPECT_NEAR(p[0] + p[1], 1.0, 1e-12);
    EXPECT_EQ(ModestAdaBoostOutput(&o, e, x, 1, 2, nullptr, nullptr, d.Rows(), d.n, d.Labels(),
                                   nullptr, 0, nullptr, p, nullptr),
              c.modest);
    EXPECT_NEAR(p[0] + p[1], 1.0, 1e-12);
    EXPECT_EQ(MarginBoostOutput(&o, e, x, 1, 2, nullptr, nullptr, d.Rows(), d.n, d.Labels(),
                                nullptr, 0, nullptr, p, nullptr),
              c.margin);
    EXPECT_NEAR(p[0] + p[1], 1.0, 1e-12);
    ReleaseEnsemble(o, e, 2);
  }
}

// A member that answers class 0 everywhere on a balanced set: Modest gives it
// alpha 0 (no instance falls on the class-1 side), and MarginBoost's edge is 0,
// so the weights stay as they were.
TEST(BinaryAdaBoostTest, RulesOnConstantMember) {
  GlobalParameters o = EnsembleOptions();
  SmallSet d = TwoClassLine();
  LearnerModel member = ConstantMember(o, 0, 2);
  std::vector<double> w(d.n, 1.0 / d.n), new_w(d.n, -1.0);
  double alpha = -1.0;
  GenerateModestAdaSample(&o, &member, w.data(), new_w.data(), d.n, 2, d.Rows(), d.Labels(), 1,
                          LEARNER_DT_ID3, nullptr, nullptr, nullptr, &alpha);
  EXPECT_EQ(alpha, 0.0);
  BoostEnsemble *e = HandEnsemble(o, {0}, {1.0}, 2);
  EXPECT_EQ(
      GenerateMarginBoostSample(&o, &e->bcs[0], w.data(), new_w.data(), d.n, 2, d.Rows(),
                                d.Labels(), 1, LEARNER_DT_ID3, nullptr, nullptr, nullptr, e, 1),
      1);
  EXPECT_EQ(new_w, w);
  // Discrete: the constant member misses half the weight, e = 0.5, so alpha =
  // 0.5 ln(0.5 / 0.5) = 0 clamped to "Boosting minimum alpha".
  const double error =
      GenerateDiscreteAdaSample(&o, &e->bcs[0], w.data(), new_w.data(), &alpha, d.n, 2, d.Rows(),
                                d.Labels(), 1, LEARNER_DT_ID3, nullptr, nullptr, nullptr);
  EXPECT_NEAR(error, 0.5, 1e-12);
  EXPECT_EQ(alpha, o.boosting_minimum_alpha);
  ReleaseEnsemble(o, e, 2);
  ClassifierFree(&o, &member, LEARNER_DT_ID3, 2, 1, nullptr);
}

// Modest's rule on a member with two mixed sides (class 0 up to 1, class 1 above):
// each side gets its own modest value f_s = (1 - Q+) P+ - (1 - Q-) P- from its own
// instances, the weights follow exp(-y f_s), and alpha is the larger |f_s|. The
// class-1 side below holds more class 0 than class 1, so it votes against class 1.
TEST(BinaryAdaBoostTest, ModestRuleValuesEachSide) {
  GlobalParameters o = EnsembleOptions();
  SmallSet split = OnLine({0.5, 1.5}, {0, 1}, 2);
  LearnerModel member{};
  ClassifierTraining(&o, LEARNER_DT_ID3, split.Rows(), 2, split.Labels(), 1, 2, nullptr, nullptr,
                     nullptr, true, &member, nullptr, nullptr);
  SmallSet d = OnLine({0.2, 0.4, 0.6, 1.2, 1.4, 1.6, 1.8}, {0, 0, 1, 1, 0, 0, 0}, 2);
  const std::vector<double> w = {0.05, 0.1, 0.15, 0.2, 0.1, 0.25, 0.15};
  std::vector<double> bar(d.n);
  double bar_sum = 0.0;
  for (int i = 0; i < d.n; i++) bar_sum += bar[i] = 1.0 - w[i];
  double P[2][2] = {{0, 0}, {0, 0}}, Q[2][2] = {{0, 0}, {0, 0}};  // [side][class]
  for (int i = 0; i < d.n; i++) {
    const int side = d.rows[i][0] > 1.0 ? 1 : 0;
    P[side][d.labels[i]] += w[i];
    Q[side][d.labels[i]] += bar[i] / bar_sum;
  }
  double f[2];
  for (int s = 0; s < 2; s++) f[s] = (1.0 - Q[s][1]) * P[s][1] - (1.0 - Q[s][0]) * P[s][0];
  ASSERT_LT(f[1], 0.0);  // the fixture's point: the class-1 side is mostly class 0
  std::vector<double> expected(d.n);
  double sum = 0.0;
  for (int i = 0; i < d.n; i++)
    sum += expected[i] = w[i] * std::exp(-(2.0 * d.labels[i] - 1.0) * f[d.rows[i][0] > 1.0]);

  std::vector<double> new_w(d.n, -1.0);
  double alpha = -1.0, side_vote[2] = {9.0, 9.0};
  GenerateModestAdaSample(&o, &member, w.data(), new_w.data(), d.n, 2, d.Rows(), d.Labels(), 1,
                          LEARNER_DT_ID3, nullptr, nullptr, nullptr, &alpha, side_vote);
  EXPECT_NEAR(alpha, std::max(std::fabs(f[0]), std::fabs(f[1])), 1e-15);
  for (int s = 0; s < 2; s++) EXPECT_NEAR(alpha * side_vote[s], f[s], 1e-15) << s;
  for (int i = 0; i < d.n; i++) EXPECT_NEAR(new_w[i], expected[i] / sum, 1e-15) << i;
  ClassifierFree(&o, &member, LEARNER_DT_ID3, 2, 1, nullptr);
}

// A member votes alpha times the side vote of the side it favours, which may be
// against its own class; a record without side votes keeps alpha (2 p1 - 1).
TEST(BinaryAdaBoostTest, ModestOutputVotesTheSideValue) {
  GlobalParameters o = EnsembleOptions();
  SmallSet d = TwoClassLine();
  const double x[] = {2.385};
  BoostEnsemble *e = HandEnsemble(o, {1, 0}, {0.5, 0.25}, 2);
  double p[2];
  EXPECT_EQ(ModestAdaBoostOutput(&o, e, x, 1, 2, nullptr, nullptr, d.Rows(), d.n, d.Labels(),
                                 nullptr, 0, nullptr, p, nullptr),
            1);  // 0.5 - 0.25
  AllocateOrExit(&e->side_vote, 4, "Test", "side_vote");
  // Member 0 favours class 1 but its side votes -0.4; member 1 favours class 0
  // and its side votes -1: F = 0.5 (-0.4) + 0.25 (-1) = -0.45 of S = 0.75.
  const double sides[] = {0.3, -0.4, -1.0, 0.2};
  std::copy(sides, sides + 4, e->side_vote);
  double margin = 0.0;
  EXPECT_EQ(ModestAdaBoostOutput(&o, e, x, 1, 2, nullptr, nullptr, d.Rows(), d.n, d.Labels(),
                                 nullptr, 0, nullptr, p, &margin),
            0);
  EXPECT_NEAR(p[1], (-0.45 + 0.75) / 1.5, 1e-15);
  EXPECT_NEAR(p[0] + p[1], 1.0, 1e-15);
  EXPECT_NEAR(margin, p[0] - p[1], 1e-15);
  ReleaseEnsemble(o, e, 2);
}

// A label without class-1 instances: every member puts the whole set on one side,
// which votes nothing (P = Q there). The first member votes its plain class
// instead, the second ends training with the size line, and the ensemble answers
// class 0.
TEST(BinaryAdaBoostTest, ModestStopsOnMemberThatVotesNothing) {
  omp_set_num_threads(1);
  SmallSet d = OnLine({0.142, 0.874, 1.302, 2.011, 3.385, 4.105}, {0, 0, 0, 0, 0, 0}, 2);
  GlobalParameters o = EnsembleOptions();
  MemoryOutput out;
  o.output_file = out.file;
  srandom(7);
  void *slot = TrainThrough(o, LEARNER_MODESTADABOOST, d);
  const BoostEnsemble *e = BoostEnsembleOf(&slot);
  ASSERT_EQ(e->T, 1);
  EXPECT_EQ(out.Text(), "@ModestAdaBoost actual size: 1\n");
  EXPECT_EQ(e->alpha[0], 1.0);
  int correct = 0;
  Answers(o, LEARNER_MODESTADABOOST, d, slot, &correct);
  EXPECT_EQ(correct, d.n);
  o.output_file = nullptr;
  Release(o, LEARNER_MODESTADABOOST, d, slot);
  omp_set_num_threads(omp_get_num_procs());
}

// MarginBoost's rule gives 1/n^2 - 1 to the instances beyond the margin: those
// become 0 instead of negative weights. A class-0 member on three class-0 and one
// class-1 instance has a positive edge; the class-0 instances lie beyond the
// margin and the class-1 instance takes all the weight. With every instance beyond
// the margin no weight is left, and the old weights stay.
TEST(BinaryAdaBoostTest, MarginBoostWeightsAreNeverNegative) {
  GlobalParameters o = EnsembleOptions();
  const struct {
    const char *name;
    std::vector<int> labels;
    std::vector<double> expected;
    int kept;
  } cases[] = {
      {"one instance inside", {0, 0, 1, 0}, {0.0, 0.0, 1.0, 0.0}, 0},
      {"every instance beyond", {0, 0, 0, 0}, {0.1, 0.2, 0.3, 0.4}, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    SmallSet d = OnLine({1.0, 2.0, 3.0, 4.0}, c.labels, 2);
    BoostEnsemble *e = HandEnsemble(o, {0}, {1.0}, 2);
    std::vector<double> w = {0.1, 0.2, 0.3, 0.4};
    // The rule writes over the weights it reads, as the boosting loop calls it.
    EXPECT_EQ(
        GenerateMarginBoostSample(&o, &e->bcs[0], w.data(), w.data(), d.n, 2, d.Rows(), d.Labels(),
                                  1, LEARNER_DT_ID3, nullptr, nullptr, nullptr, e, 1),
        c.kept);
    for (int i = 0; i < d.n; i++) EXPECT_NEAR(w[i], c.expected[i], 1e-12) << i;
    ReleaseEnsemble(o, e, 2);
  }
}

TEST(BinaryAdaBoostTest, SmallHelpers) {
  struct Case {
    double x, sign;
  } cases[] = {{2.385, 1.0}, {-0.5, -1.0}, {0.0, 0.0}, {-0.0, 0.0}};
  for (const Case &c : cases) EXPECT_EQ(Sign(c.x), c.sign) << c.x;
  int v[4] = {-1, -1, -1, -1};
  DecodifyInteger(5, 4, v);  // 5 = 101 in binary, lowest bit first
  EXPECT_EQ(std::vector<int>(v, v + 4), (std::vector<int>{1, 0, 1, 0}));
  // C(100, 0): sqrt(ln 100 / 100) = 0.2146 > 0, so 1 + 1/10000.
  EXPECT_NEAR(C(100, 0.0), 1.0001, 1e-12);
}

}  // namespace
