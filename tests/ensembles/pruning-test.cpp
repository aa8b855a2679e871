// Removal of the k worst members, greedy pruning, EPIC and the member scores.
#include "ensembles/pruning.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cstdio>
#include <string>
#include <vector>

#include "data/metrics-class.h"
#include "ensemble-fixtures.h"
#include "ensembles/ensemble.h"

namespace {

// The classes the members of e answer, in member order.
std::vector<int> MemberClasses(const GlobalParameters &o, const BoostEnsemble *e, int C) {
  const double x[] = {1.0};
  std::vector<int> out;
  for (int t = 0; t < e->T; t++)
    out.push_back(ClassifierOutput(&o, e->base, x, 1, C, nullptr, nullptr, nullptr, 0, nullptr,
                                   nullptr, &e->bcs[t], 0, nullptr, -1, nullptr, nullptr));
  return out;
}

std::string Drain(FILE *file) {
  fflush(file);
  rewind(file);
  std::string text;
  for (int c; (c = fgetc(file)) != EOF;) text += static_cast<char>(c);
  return text;
}

TEST(RemoveWorstTest, GivenScores) {
  struct Case {
    const char *name;
    std::vector<double> alphas;
    std::vector<double> scores;
    int k;
    std::vector<int> kept;  // classes of the members left, in place order
  } cases[] = {
      // Scores [0.9, 0.2, 0.5, 0.1]: members 1 and 3 go; member 3 first moves into
      // place 1 and goes too, then member 2 moves there.
      {"two worst", {1, 1, 1, 1}, {0.9, 0.2, 0.5, 0.1}, 2, {0, 2}},
      // k = 0 still releases the members switched off before.
      {"nothing ranked out", {1, 0, 1, 1}, {0.9, 0.2, 0.5, 0.1}, 0, {0, 1, 2}},
      {"all of them", {1, 1, 1, 1}, {0.9, 0.2, 0.5, 0.1}, 9, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    GlobalParameters o = EnsembleOptions();
    FILE *out = tmpfile();
    o.output_file = out;
    BoostEnsemble *e = HandEnsemble(o, {0, 1, 2, 1}, c.alphas, 3);
    RemovekWorstMembers(&o, e, nullptr, 1, 3, nullptr, nullptr, nullptr, nullptr, 0, c.k,
                        c.scores.data());
    EXPECT_EQ(MemberClasses(o, e, 3), c.kept);
    EXPECT_EQ(Drain(out),
              "Effective ensemble size after pruning: " + std::to_string(c.kept.size()) + "\n");
    ReleaseEnsemble(o, e, 3);
    fclose(out);
  }
}

// Without scores each member is scored by its accuracy on the set: on four
// instances of class 1 the members [0, 1, 2] score [0, 1, 0]; the last of the
// ranks (the first of equal scores ranks first) is member 2.
TEST(RemoveWorstTest, OwnEvaluation) {
  GlobalParameters o = EnsembleOptions();
  SmallSet d = OnLine({0.3, 0.6, 0.9, 1.2}, {1, 1, 1, 1}, 3);
  BoostEnsemble *e = HandEnsemble(o, {0, 1, 2}, {1, 1, 1}, 3);
  EXPECT_EQ(EvaluateMember(&o, e, 1, d.Rows(), 1, 3, nullptr, nullptr, d.Labels(), nullptr, d.n),
            1.0);
  RemovekWorstMembers(&o, e, d.Rows(), 1, 3, nullptr, nullptr, d.Labels(), nullptr, d.n, 1,
                      nullptr);
  EXPECT_EQ(MemberClasses(o, e, 3), (std::vector<int>{0, 1}));
  ReleaseEnsemble(o, e, 3);
}

// Members [1, 1, 0] on labels [1, 1, 1, 0]: the ensemble's accuracy is 0.75 with
// or without either class-1 member and 0.25 without all, so with "prune with no
// improvement" members 2 and 1 go; without it no removal improves strictly.
TEST(PruneTest, GreedyRemovals) {
  struct Case {
    bool no_improvement;
    int removed;
    std::vector<int> kept;
  } cases[] = {{true, 2, {1}}, {false, 0, {1, 1, 0}}};
  // The member scores are computed in parallel: one thread or two, same removals.
  for (int threads : {1, 2})
    for (const Case &c : cases) {
      SCOPED_TRACE(c.no_improvement);
      SCOPED_TRACE(threads);
      omp_set_num_threads(threads);
      GlobalParameters o = EnsembleOptions();
      o.crazyforest_prune_with_no_improvement = c.no_improvement;
      SmallSet d = OnLine({0.3, 0.6, 0.9, 1.2}, {1, 1, 1, 0}, 2);
      BoostEnsemble *e = HandEnsemble(o, {1, 1, 0}, {1, 1, 1}, 2);
      EXPECT_EQ(
          PruneEnsembleMembers(&o, e, d.Rows(), 1, 2, nullptr, nullptr, d.Labels(), nullptr, d.n),
          c.removed);
      EXPECT_EQ(MemberClasses(o, e, 2), c.kept);
      ReleaseEnsemble(o, e, 2);
    }
  omp_set_num_threads(omp_get_num_procs());
}

// Members [0, 0, 1] on labels [0, 0, 0, 1]: the ensemble's probabilities are
// [5/9, 4/9] and it answers 0 everywhere. Contributions: members 0 and 1 get 4/9
// on each class-0 instance and -(4/9 - 5/9 + 5/9) on the class-1 one, 8/9 in all;
// member 2 gets -(5/9 - 5/9 + 4/9) three times and 2 (5/9) - 4/9 once, -6/9.
TEST(EPICTest, KeepsTheBestShare) {
  struct Case {
    const char *name;
    double p;
    std::vector<double> alphas;
  } cases[] = {
      {"p = 0.4 keeps ceil(1.8) = 2", 0.4, {1, 1, 0}},
      {"p = 0.7 keeps 1, the first of equals", 0.7, {1, 0, 0}},
      {"p = 0 keeps all", 0.0, {1, 1, 1}},
      {"p below 0 keeps all", -1.0, {1, 1, 1}},
      {"p above 1 keeps none", 2.0, {0, 0, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    GlobalParameters o = EnsembleOptions();
    SmallSet d = OnLine({0.3, 0.6, 0.9, 1.2}, {0, 0, 0, 1}, 2);
    void *slot = HandEnsemble(o, {0, 0, 1}, {1, 1, 1}, 2);
    EnsembleEPICPrune(&o, LEARNER_ADABOOST, &slot, d.Rows(), d.n, d.Labels(), c.p, 1, 2, nullptr,
                      nullptr, nullptr);
    BoostEnsemble *e = BoostEnsembleOf(&slot);
    EXPECT_EQ(e->T, 3);
    EXPECT_EQ(std::vector<double>(e->alpha, e->alpha + 3), c.alphas);
    ReleaseEnsemble(o, e, 2);
  }
}

// A perfect classifier scores 1 by every measure, the mean of the others included.
TEST(MeasureScoreTest, PerfectScoresOne) {
  PerformanceMeasures m{};
  m.accuracy = 1.0;
  m.kappa = 1.0;
  m.f1_macro = 1.0;
  m.f1_micro = 1.0;
  m.cen = 0.0;
  m.mcc = 1.0;
  for (int measure = 0; measure < n_performance; measure++) {
    SCOPED_TRACE(performance[measure]);
    EXPECT_DOUBLE_EQ(EnsembleScoreOfMeasure(m, measure), 1.0);
  }
  // Kappa 0 maps to 0.5.
  m.kappa = 0.0;
  EXPECT_DOUBLE_EQ(EnsembleScoreOfMeasure(m, PERFORMANCE_KAPPA), 0.5);
}

}  // namespace
