// The AdaBoost loop: the first round by hand, the MultiBoost schedule,
// reproducibility, the candidate pool and the refusals.
#include "ensembles/adaboost.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/error.h"
#include "ensemble-fixtures.h"
#include "ensembles/ensemble.h"
#include "ensembles/members.h"
#include "ensembles/weight-rules.h"
#include "support/test-support.h"
#include "trees/tree-fixtures.h"

namespace {

// Ten points on a line; a stump makes exactly one mistake whichever of its two
// best cuts (3.5 or 5.5) it takes.
SmallSet OneMistakeLine() {
  return OnLine({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {0, 0, 0, 1, 0, 1, 1, 1, 1, 1}, 2);
}

GlobalParameters StumpOptions() {
  GlobalParameters o = EnsembleOptions();
  o.dt_maximum_depth = 1;
  return o;
}

BoostEnsemble *Train(const GlobalParameters &o, SmallSet &d, AdaBoostFlag flag) {
  return TrainAdaBoostVariant(&o, d.Rows(), d.n, d.Labels(), d.F, d.C, nullptr, nullptr, nullptr,
                              flag);
}

// Member 0 learns the whole set: one mistake in ten gives e = 0.1 and alpha =
// 1/2 ln 9; the next weights are 0.1 / 1.8 for the nine right instances and
// 0.1 / 0.2 = 0.5 for the wrong one.
TEST(AdaBoostLoopTest, FirstRoundByHand) {
  GlobalParameters o = StumpOptions();
  o.ensemble_size = 1;
  SmallSet d = OneMistakeLine();
  BoostEnsemble *e = Train(o, d, ADABOOST_NO_FLAG);
  ASSERT_EQ(e->T, 1);
  EXPECT_NEAR(e->alpha[0], 0.5 * std::log(9.0), 1e-12);
  std::vector<double> w(10, 0.1);
  double alpha = 0.0;
  GenerateAdaSample(&o, &e->bcs[0], w.data(), w.data(), &alpha, d.n, 2, d.Rows(), d.Labels(), 1,
                    e->base, nullptr, nullptr, nullptr, false, false, false);
  int heavy = 0;
  for (double v : w) {
    if (std::fabs(v - 0.5) < 1e-12) {
      heavy++;
    } else {
      EXPECT_NEAR(v, 0.1 / 1.8, 1e-12);
    }
  }
  EXPECT_EQ(heavy, 1);
  ReleaseEnsemble(o, e, 2);
}

TEST(AdaBoostLoopTest, RecordFields) {
  GlobalParameters o = StumpOptions();
  o.ensemble_size = 3;
  o.ereweightboost_r = 4;
  SmallSet d = OneMistakeLine();
  struct Case {
    AdaBoostFlag flag;
    int extra;
    bool unit_alphas;
  } cases[] = {{ADABOOST_NO_FLAG, 0, false},
               {ADABOOST_FLAG_REWEIGHTBOOST, 4, false},
               {ADABOOST_FLAG_GENTLEBOOST, 0, true},
               {ADABOOST_FLAG_ARCING, 0, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.flag);
    srandom(7);
    BoostEnsemble *e = Train(o, d, c.flag);
    EXPECT_EQ(e->T, 3);
    EXPECT_EQ(e->extra, c.extra);
    EXPECT_EQ(e->base, LEARNER_DT_ID3);
    for (int t = 0; c.unit_alphas && t < 3; t++) EXPECT_EQ(e->alpha[t], 1.0);
    ReleaseEnsemble(o, e, 2);
  }
}

TEST(AdaBoostLoopTest, MultiBoostSchedule) {
  // T = 50: k = 7, restarts after members 50 i / 7 = 7, 14, 21, 28, 35, 42.
  int *table = MultiBoostIterationTable(50);
  const int expected[] = {0, 7, 14, 21, 28, 35, 42, 50};
  for (int i = 0; i < 8; i++) EXPECT_EQ(table[i], expected[i]);
  EXPECT_EQ(table[50], 50);
  FREE(table);
  // T = 1: the only entry after 0 is 1, which no member index reaches.
  table = MultiBoostIterationTable(1);
  EXPECT_EQ(table[0], 0);
  EXPECT_EQ(table[1], 1);
  FREE(table);
}

// Same seed and one thread: the same ensemble, alphas and classes, for every flag.
TEST(AdaBoostLoopTest, SameSeedSameEnsemble) {
  omp_set_num_threads(1);
  SmallSet d = ThreeClasses();
  GlobalParameters o = StumpOptions();
  o.ensemble_size = 6;
  o.crazyforest_iterations = 2;
  for (int f = ADABOOST_NO_FLAG; f <= ADABOOST_FLAG_VADABOOST; f++) {
    SCOPED_TRACE(f);
    std::vector<double> alphas[2];
    std::vector<int> classes[2];
    for (int run = 0; run < 2; run++) {
      srandom(2385);
      BoostEnsemble *e = Train(o, d, static_cast<AdaBoostFlag>(f));
      alphas[run].assign(e->alpha, e->alpha + e->T);
      for (int i = 0; i < d.n; i++)
        classes[run].push_back(AdaBoostOutput(&o, e, d.rows[i], d.F, d.C, nullptr, nullptr,
                                              d.Rows(), d.n, d.Labels(), nullptr, d.labels[i],
                                              nullptr, nullptr));
      ReleaseEnsemble(o, e, d.C, d.F);
    }
    EXPECT_EQ(alphas[0], alphas[1]);
    EXPECT_EQ(classes[0], classes[1]);
  }
  omp_set_num_threads(omp_get_num_procs());
}

// Every rule's members grown from the draws' counts per instance are those grown
// on the filled member arrays, bit for bit, with the vote weights and the next
// draw: dense rows of three classes with NaN, sparse rows of two classes, and an
// instance mask. MultiBoost restarts the weights between a draw and its member;
// VadaBoost's sums may fall, drawn by the roulette's scan.
TEST(AdaBoostLoopTest, DrawnCountsGrowTheMembersOfTheArrays) {
  TreeData mixed = MixedColumns(80, 5), frequent = FrequentValueColumns(80, 8);
  std::vector<int> subset(80);
  for (int i = 0; i < 80; i++) subset[i] = i % 9 != 4;
  GlobalParameters o = EnsembleOptions();
  o.ensemble_size = 8;
  o.vadaboost_lambda = 0.9;
  for (int f = ADABOOST_NO_FLAG; f <= ADABOOST_FLAG_VADABOOST; f++)
    for (int set = 0; set < 3; set++) {
      SCOPED_TRACE(std::to_string(f) + " set " + std::to_string(set));
      TreeData &d = set == 0 ? mixed : frequent;
      const int C = set == 0 ? 3 : 2;
      std::string roads[2];
      for (int road = 0; road < 2; road++) {
        drawn_member_counts = road;
        srandom(71);
        BoostEnsemble *e = TrainAdaBoostVariant(
            &o, set == 1 ? d.sparse_pointers.data() : d.data(), d.n(), d.labels.data(),
            d.features(), C, set == 1 ? d.index_pointers.data() : nullptr,
            set == 2 ? subset.data() : nullptr, nullptr, static_cast<AdaBoostFlag>(f));
        for (int t = 0; t < e->T; t++) {
          char a[40];
          snprintf(a, sizeof a, "%a ", e->alpha[t]);
          roads[road] += a;
          AppendExact(static_cast<const DTNode *>(e->bcs[t].dt), C, &roads[road]);
        }
        roads[road] += " next " + std::to_string(random());
        ReleaseEnsemble(o, e, C, d.features());
      }
      drawn_member_counts = 1;
      EXPECT_GT(roads[0].size(), 1000u);
      EXPECT_EQ(roads[0], roads[1]);
    }
}

// A deterministic member makes every candidate equal, so the first one wins and
// the size of the pool changes nothing: every pool takes one draw of the run's
// generator for its candidates' seeds, whatever its size. The pool is trained in
// parallel; the thread count must not change the result either.
TEST(AdaBoostLoopTest, CandidatePoolOfEqualMembers) {
  SmallSet d = OneMistakeLine();
  GlobalParameters o = StumpOptions();
  o.ensemble_size = 4;
  std::vector<double> alphas[3];
  const int pools[3][2] = {{2, 1}, {3, 2}, {3, 1}};  // candidates, threads
  for (int r = 0; r < 3; r++) {
    omp_set_num_threads(pools[r][1]);
    o.crazyforest_iterations = pools[r][0];
    srandom(11);
    BoostEnsemble *e = Train(o, d, ADABOOST_NO_FLAG);
    alphas[r].assign(e->alpha, e->alpha + e->T);
    ReleaseEnsemble(o, e, 2);
  }
  EXPECT_EQ(alphas[0], alphas[1]);
  EXPECT_EQ(alphas[0], alphas[2]);
  omp_set_num_threads(omp_get_num_procs());
}

// "CrazyBoost use weights": every member learns the whole, unresampled set, so
// members of a learner that takes no instance weights are all alike; a tree takes
// the boosting weights, so the second stump moves its cut away from the heavy
// mistake of the first (information gain cuts at 5.5 and misses x = 4; then at
// 3.5) and answers x = 4 otherwise.
TEST(AdaBoostLoopTest, UseWeightsTrainsOnTheWholeSet) {
  SmallSet d = OneMistakeLine();
  GlobalParameters o = StumpOptions();
  o.ensemble_size = 3;
  o.crazyboost_use_weights = true;
  auto answer = [&](const BoostEnsemble *e, int t, int i) {
    return ClassifierOutput(&o, e->base, d.rows[i], 1, 2, nullptr, nullptr, d.Rows(), d.n,
                            d.Labels(), nullptr, &e->bcs[t], 0, nullptr, -1, nullptr, nullptr);
  };
  o.multi_classifier_base_learner = LEARNER_GAUSSIANNBC;
  BoostEnsemble *e = Train(o, d, ADABOOST_NO_FLAG);
  for (int i = 0; i < d.n; i++)
    for (int t = 1; t < 3; t++) EXPECT_EQ(answer(e, t, i), answer(e, 0, i)) << i;
  ReleaseEnsemble(o, e, 2);
  o.multi_classifier_base_learner = LEARNER_DT_ID3;
  BoostEnsemble *stumps = Train(o, d, ADABOOST_NO_FLAG);
  EXPECT_EQ(answer(stumps, 0, 3), 0);
  EXPECT_EQ(answer(stumps, 1, 3), 1);
  ReleaseEnsemble(o, stumps, 2);
}

// Lines of the output file: the alphas at "Show progress" 2, and for crazy-tree
// members the removal of the k = (int)(5 x 0.4) = 2 worst and the greedy pruning.
TEST(AdaBoostLoopTest, OutputLines) {
  SmallSet d = ThreeClasses();
  GlobalParameters o = StumpOptions();
  FILE *out = tmpfile();
  o.output_file = out;
  o.show_progress = 2;
  o.multi_classifier_base_learner = LEARNER_CRAZYTREE;
  o.crazyforest_remove_worst_trees_ratio = 0.4;
  o.crazyforest_prune_trees = true;
  srandom(23);
  BoostEnsemble *e = Train(o, d, ADABOOST_NO_FLAG);
  fflush(out);
  rewind(out);
  std::string text;
  for (int c; (c = fgetc(out)) != EOF;) text += static_cast<char>(c);
  fclose(out);
  EXPECT_EQ(text.rfind("Removed 2 trees from ensemble\nEffective ensemble size after pruning: 3\n"
                       "Boosting weigths: ",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find("AdaBoost Crazy pruned "), std::string::npos) << text;
  EXPECT_LE(e->T, 3);
  ReleaseEnsemble(o, e, d.C, d.F);
}

TEST(AdaBoostLoopTest, EmptyEnsembleSize) {
  SmallSet d = OneMistakeLine();
  GlobalParameters o = StumpOptions();
  o.ensemble_size = 0;
  BoostEnsemble *e = Train(o, d, ADABOOST_FLAG_MULTIBOOST);
  EXPECT_EQ(e->T, 0);
  EXPECT_EQ(AdaBoostOutput(&o, e, d.rows[0], 1, 2, nullptr, nullptr, d.Rows(), d.n, d.Labels(),
                           nullptr, 0, nullptr, nullptr),
            0);
  ReleaseEnsemble(o, e, 2);
}

// With random subspaces the rule judges each member through a drawn feature mask;
// the training goes on and a fixed seed still reproduces it.
TEST(AdaBoostLoopTest, RandomSubspacesForTheRule) {
  omp_set_num_threads(1);
  SmallSet d = ThreeClasses();
  GlobalParameters o = StumpOptions();
  o.crazyforest_with_rsm = true;
  std::vector<double> alphas[2];
  for (int run = 0; run < 2; run++) {
    srandom(17);
    BoostEnsemble *e = Train(o, d, ADABOOST_NO_FLAG);
    ASSERT_EQ(e->T, 5);
    alphas[run].assign(e->alpha, e->alpha + e->T);
    for (double a : alphas[run]) {
      EXPECT_GE(a, o.boosting_minimum_alpha);
      EXPECT_LE(a, o.boosting_maximum_alpha);
    }
    ReleaseEnsemble(o, e, d.C, d.F);
  }
  EXPECT_EQ(alphas[0], alphas[1]);
  omp_set_num_threads(omp_get_num_procs());
}

TEST(AdaBoostLoopTest, Refusals) {
  struct Case {
    const char *name;
    void (*set)(GlobalParameters *);
    int status;
    const char *output;
  } cases[] = {
      {"out-of-the-bag with k-worst by weights",
       [](GlobalParameters *o) {
         o->crazyforest_evaluate_with_out_of_the_bag_samples = true;
         o->crazyboost_remove_k_worst_using_weights = true;
       },
       6,
       "Invalid arguments: Out_of_the_bag samples and remove k-worst using weights "
       "incompatible\n"},
      {"out-of-the-bag with weights",
       [](GlobalParameters *o) {
         o->crazyforest_evaluate_with_out_of_the_bag_samples = true;
         o->crazyboost_use_weights = true;
       },
       6, "Invalid arguments: Out_of_the_bag samples and use weights incompatible\n"},
      {"negative size", [](GlobalParameters *o) { o->ensemble_size = -1; }, 6,
       "Invalid arguments: Ensemble size must be 0 or more\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ChildResult r = RunInChild([&] {
      SmallSet d = OneMistakeLine();
      GlobalParameters o = StumpOptions();
      c.set(&o);
      Train(o, d, ADABOOST_NO_FLAG);
    });
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.output, c.output);
  }
}

}  // namespace
