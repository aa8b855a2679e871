// The editing and condensing methods routed by the dispatcher beside the
// DROP/CNN families: IB3, PSRCG, the classifier filters, PSA, entropy partition,
// SMOTE, RMHC, hit-miss network editing, MCS, and the LVQ pruning and CHC
// individual they build on.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/matrix.h"
#include "core/names.h"
#include "core/random.h"
#include "selection/boost-based-is.h"
#include "selection/chc-individual.h"
#include "selection/classifier-filters.h"
#include "selection/hit-miss-network.h"
#include "selection/ib3.h"
#include "selection/instance-selection.h"
#include "selection/lvq-pruning.h"
#include "selection/ml-selection-fixtures.h"
#include "selection/selection-fixtures.h"
#include "support/test-support.h"

namespace {

// Row of the mislabelled instance in ClustersWithNoise, the last of its 21 rows. Expectations such
// as 20.0 / 21 count it as the single error.
constexpr int kNoisy = 20;

// Runs one method through the dispatcher with two features, two classes and no caches. The
// dispatcher takes the addresses of the pointers and of n, but here these are locals, so a method
// that replaces the arrays or changes n cannot report it to the caller. The SMOTE test therefore
// calls the dispatcher itself. S needs one entry per instance.
int Dispatch(const GlobalParameters &o, int algorithm, std::vector<int> &S, SelectionSet &set,
             int c = -1) {
  int *s = S.data();
  double **data = set.data();
  int n = set.n();
  int *labels = set.labels.data();
  return InstanceSelectionAlgorithm(&o, algorithm, &s, &data, &n, 2, 0.5, &labels, 2, nullptr,
                                    nullptr, nullptr, c, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, false, nullptr, false, nullptr);
}

// Counts the nonzero entries instead of adding them up, so an entry of 2 would still count as one
// kept instance.
int Sum(const std::vector<int> &v) {
  int s = 0;
  for (int x : v) s += x != 0;
  return s;
}

TEST(PeripherySelectionTest, MethodsCountWhatTheyKeep) {
  // PSA and PSRCG keep only instances whose neighbourhoods mix the classes: the
  // border around the mislabelled instance, none of the pure class-1 cluster.
  // The entropy partition splits these few points into groups of at most four,
  // whose medoid and three nearest are every member.
  struct Case {
    const char *name;
    int algorithm;
    int k;
    // A false drops_noise or reduces only leaves that check out, while both_classes is compared
    // either way: false demands that no class 1 instance is kept.
    bool drops_noise, reduces, both_classes;
  } cases[] = {
      {"IB3", ISALGORITHM_IB3, 1, true, true, true},
      {"PSRCG", ISALGORITHM_PSRCG, 3, false, true, true},
      {"RC45", ISALGORITHM_RC45, 1, false, true, true},
      {"CFilter", ISALGORITHM_CFILTER, 1, true, true, true},
      {"PSA", ISALGORITHM_PSA, 5, true, true, false},
      {"Entropy", ISALGORITHM_ENTROPY, 1, false, false, true},
      {"RMHC", ISALGORITHM_RMHC, 1, false, true, true},
      {"HMNEI", ISALGORITHM_HMNEI, 1, true, true, true},
      {"MCS", ISALGORITHM_MCS, 1, false, true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SelectionSet set = ClustersWithNoise();
    GlobalParameters o = SelectionOptions();
    o.resampling = true;
    o.k_nn_k = c.k;
    o.rmhc_iterations = 50;
    std::vector<int> S(set.n(), 0);
    const int count = Dispatch(o, c.algorithm, S, set);
    // The returned count and the mask are two separate results of a method, and callers may use
    // either, so they must agree.
    EXPECT_EQ(count, Sum(S));
    if (c.reduces) {
      EXPECT_LT(count, set.n());
    }
    int per_class[2] = {0, 0};
    // Tallies the kept instances by their given label, so the mislabelled instance counts for the
    // class it is labelled with.
    for (int i = 0; i < set.n(); i++) per_class[set.labels[i]] += S[i] != 0;
    EXPECT_GE(per_class[0], 1);
    // For PSA the right side is false, so a single kept class 1 instance fails the test. For the
    // other methods at least one must remain.
    EXPECT_EQ(per_class[1] >= 1, c.both_classes);
    if (c.drops_noise) {
      EXPECT_EQ(S[kNoisy], 0);
    }
  }
}

TEST(PeripherySelectionTest, ConsistentSetClassifiesEveryInstanceByItsNearestKept) {
  SelectionSet set = ClustersWithNoise();
  GlobalParameters o = SelectionOptions();
  std::vector<int> S(set.n(), 0);
  Dispatch(o, ISALGORITHM_MCS, S, set);
  // A consistent set must hold the mislabelled instance: nothing else is
  // nearer to it with its label.
  EXPECT_EQ(S[kNoisy], 1);
  // The helper lists the instances whose nearest kept instance has another label. An empty list
  // means that the kept set reproduces all 21 labels, the wrong one included.
  EXPECT_EQ(MisclassifiedByNearestKept(set, S), std::vector<int>());
}

// Called directly, IB3 may return an empty selection: here it keeps 0 of 1. The dispatcher must
// not pass that on, so the same input through it gives a count of 1 and S[0] set.
TEST(PeripherySelectionTest, IB3OnOneInstanceFallsBackToIt) {
  SelectionSet set({{1.0}}, {0});
  GlobalParameters o = SelectionOptions();
  o.resampling = true;
  std::vector<int> S(1, 0);
  EXPECT_EQ(IB3Algorithm(S.data(), set.data(), 1, set.labels.data(), 1, nullptr, 1, nullptr,
                         nullptr, nullptr, nullptr),
            0);
  int *s = S.data();
  double **data = set.data();
  int n = 1;
  int *labels = set.labels.data();
  EXPECT_EQ(InstanceSelectionAlgorithm(&o, ISALGORITHM_IB3, &s, &data, &n, 1, 0.0, &labels, 1,
                                       nullptr, nullptr, nullptr, -1, nullptr, nullptr, nullptr,
                                       nullptr, nullptr, false, nullptr, false, nullptr),
            1);
  EXPECT_EQ(S[0], 1);
}

// At k = 1 the only neighbour is the instance itself, so no neighbourhood can mix the classes and
// PSA has nothing to keep. The two instances counted here come from the fallback. S starts with
// ones, so the old mask must be overwritten too.
TEST(PeripherySelectionTest, PSAWithOneNeighbourSeesOnlyItselfAndFallsBack) {
  SelectionSet set = ClustersWithNoise();
  GlobalParameters o = SelectionOptions();
  o.k_nn_k = 1;
  std::vector<int> S(set.n(), 1);
  EXPECT_EQ(Dispatch(o, ISALGORITHM_PSA, S, set), 2);
  EXPECT_EQ(Sum(S), 2);
}

TEST(PeripherySelectionTest, RMHCKeepsItsSizeAndZeroIterationsKeepTheDraw) {
  SelectionSet set = ClustersWithNoise();
  GlobalParameters o = SelectionOptions();
  // The size of the selection is fixed at three. The search may exchange members during its 200
  // iterations, but the count must stay the same.
  o.rmhc_m = 3;
  o.rmhc_iterations = 200;
  std::vector<int> S(set.n(), 0);
  EXPECT_EQ(Dispatch(o, ISALGORITHM_RMHC, S, set), 3);
  EXPECT_EQ(Sum(S), 3);

  // Without iterations the selection is the initial draw of the same seed.
  o.rmhc_iterations = 0;
  // The same seed is set before the dispatch and again before the loop below, so both read the
  // same random sequence. S still holds the result of the first run, which must not influence the
  // new draw.
  srandom(5);
  EXPECT_EQ(Dispatch(o, ISALGORITHM_RMHC, S, set), 3);
  std::vector<int> drawn(S);
  srandom(5);
  std::vector<int> first(set.n(), 0);
  // Repeats the initial draw by hand. A repeated index is rejected but still uses up a random
  // number: draws 4, 4, 9, 1 would select {1, 4, 9} after four steps. Rejecting in another way
  // would shift the sequence and break the comparison.
  for (int got = 0; got < 3;) {
    const int i = RandomIndex(0, set.n());
    if (!first[i]) {
      first[i] = 1;
      got++;
    }
  }
  EXPECT_EQ(drawn, first);
}

TEST(PeripherySelectionTest, ProgressAndVerboseLines) {
  SelectionSet set = ClustersWithNoise();
  {
    CapturedParameters cp({{"Show progress", "2"}});
    GlobalParameters &o = cp.params;
    o.k_nn_k = 1;
    std::vector<int> S(set.n(), 0);
    const int count = Dispatch(o, ISALGORITHM_HMNEI, S, set);
    const std::string text = cp.Text();
    // One line per editing step, the last being the step that was undone.
    int lines = 0;
    // Searching on from at + 1 steps past the match just found; searching from at again would find
    // the same one for ever.
    for (size_t at = text.find("HMNEI iteration"); at != std::string::npos;
         at = text.find("HMNEI iteration", at + 1))
      lines++;
    // Two is the least possible here: one step that stood and the final one that was undone.
    EXPECT_GE(lines, 2);
    EXPECT_NE(text.find("HMNEI iteration  1: "), std::string::npos) << text;
    EXPECT_EQ(count, Sum(S));
  }
  {
    CapturedParameters cp({{"Verbose", "1"}});
    cp.params.k_nn_k = 1;
    std::vector<int> S(set.n(), 0);
    const int count = Dispatch(cp.params, ISALGORITHM_CFILTER, S, set);
    // The filter votes with its own k, so 3 is expected although k_nn_k is 1.
    EXPECT_TRUE(cp.Has("K for filter: 3"));
    // The method returns the number kept while the line reports the number removed. With 20 of 21
    // kept it would read 1.
    EXPECT_TRUE(cp.Has("CF removed " + std::to_string(set.n() - count) + " instances"));
  }
  {
    CapturedParameters cp({{"Verbose", "1"}});
    cp.params.k_nn_k = 3;
    std::vector<int> S(set.n(), 0);
    const int count = Dispatch(cp.params, ISALGORITHM_PSRCG, S, set);
    EXPECT_TRUE(cp.Has("PSRCG second step removed " + std::to_string(set.n() - count) +
                       " instances"))
        << cp.Text();

  }
}

TEST(PeripherySelectionTest, RelativeCertaintyGainOfAPureSelectionIsZero) {
  // Three instances of one class, fully linked: no class uncertainty to gain on.
  char r0[] = {1, 1, 1}, r1[] = {1, 1, 1}, r2[] = {1, 1, 1};
  char *graph[] = {r0, r1, r2};
  const int labels[] = {0, 0, 0}, S[] = {1, 1, 1};
  // Filled by ComputeRCG with one local uncertainty per instance, so it needs as many entries as
  // the graph has rows.
  double Uloc[3];
  // Zero class uncertainty would make the gain 0 / 0, so this input needs its own result. It is
  // compared exactly, without a tolerance.
  EXPECT_EQ(ComputeRCG(graph, 3, labels, Uloc, S, 2), 0.0);
  // The class shares are 1/3 and 2/3, so U0 = 1 - 1/9 - 4/9 = 4/9. Every row links all three
  // instances, so each neighbourhood has that same mix and the graph gains nothing.
  const int mixed[] = {0, 1, 1};
  // U0 = 4/9, every local uncertainty 4/9, H = 3 x 3 x 4/9 = 4, L = 6:
  // (4/9 - 4 / (3 + 6)) / (4/9) = 0.
  EXPECT_NEAR(ComputeRCG(graph, 3, mixed, Uloc, S, 2), 0.0, 1e-12);
  EXPECT_NEAR(Uloc[0], 4.0 / 9, 1e-12);
}

// SMOTE appends instances, so S, data, labels and n are all passed by address and must be read
// again after the call. The arrays come from AllocateOrExit, not from vectors, because the method
// has to be able to enlarge them.
TEST(PeripherySelectionTest, SMOTEGrowsTheMinorityAndKeepsEveryInstance) {
  // 12 instances of class 0, 4 of class 1, in dense rows the library owns.
  const int n0 = 16;
  double **data = nullptr;
  int *labels = nullptr;
  AllocateOrExit(&data, n0, "test", "data");
  AllocateOrExit(&labels, n0, "test", "labels");
  for (int i = 0; i < n0; i++) {
    AllocateOrExit(&data[i], 2, "test", "row");
    data[i][0] = i < 12 ? 0.1 * i : 5.0 + 0.3 * i;
    data[i][1] = i % 3;
    labels[i] = i < 12 ? 0 : 1;
  }
  int *S = nullptr;
  AllocateOrExit(&S, n0, "test", "S");
  // An undersampling ratio of 0 leaves the majority alone. N = 2 makes two new instances for each
  // of the 4 minority ones, 8 in all, and 8 / 16 gives the reported oversampling of 0.5.
  CapturedParameters cp({{"SMOTE undersampling ratio", "0"}, {"Smote N", "2"}, {"Smote k", "3"}});
  int n = n0;
  const int count = InstanceSelectionAlgorithm(&cp.params, ISALGORITHM_SMOTE, &S, &data, &n, 2,
                                               0.0, &labels, 2, nullptr, nullptr, nullptr, 1,
                                               nullptr, nullptr, nullptr, nullptr, nullptr, false,
                                               nullptr, false, nullptr);
  EXPECT_EQ(n, n0 + 2 * 4);
  EXPECT_EQ(count, n);
  for (int i = 0; i < n; i++) EXPECT_EQ(S[i], 1);
  for (int i = n0; i < n; i++) {
    EXPECT_EQ(labels[i], 1);
    // New instances lie between existing minority ones, whose first feature runs from 5.0 + 0.3 x
    // 12 = 8.6 to 5.0 + 0.3 x 15 = 9.5. The small margin allows for rounding.
    EXPECT_GE(data[i][0], 5.0 + 0.3 * 12 - 1e-9);
    EXPECT_LE(data[i][0], 5.0 + 0.3 * 15 + 1e-9);
  }
  EXPECT_TRUE(cp.Has("@SMOTE added instances: 8"));
  EXPECT_TRUE(cp.Has("@SMOTE oversampling: 0.500000"));
  // n now includes the appended rows, so this loop releases them together with the original 16.
  for (int i = 0; i < n; i++) FREE(data[i]);
  FREE(data);
  FREE(labels);
  FREE(S);
}

TEST(PeripherySelectionTest, CHCIndividualScoresAndRefusals) {
  SelectionSet set = ClustersWithNoise();
  GlobalParameters o = SelectionOptions();
  // Starting at -1, a value no result can take, shows that the call writes both outputs even when
  // it scores the individual 0.
  double measure = -1, reduction = -1;
  std::vector<int> one_class(set.n(), 0);
  // The first ten rows are one whole cluster, so the selection lacks the other class and the
  // score, the measure and the reduction must all be 0.
  for (int i = 0; i < 10; i++) one_class[i] = 1;
  EXPECT_EQ(EvaluateCHCIndividual(&o, one_class.data(), &measure, &reduction, set.data(), set.n(),
                                  0.5, 0.5, set.labels.data(), nullptr, -1, nullptr, 2, 2, false,
                                  nullptr, nullptr, nullptr, 0),
            0.0);
  EXPECT_EQ(measure, 0.0);
  EXPECT_EQ(reduction, 0.0);

  // Two instances, one per cluster, classify all but the mislabelled one.
  std::vector<int> two(set.n(), 0);
  two[0] = two[10] = 1;
  // With leave-one-out off, a kept instance may be its own nearest neighbour, so both kept ones
  // count as right and the measure is 20/21.
  o.loo_for_k_nn_performance = false;
  const double f = EvaluateCHCIndividual(&o, two.data(), &measure, &reduction, set.data(),
                                         set.n(), 0.5, 0.5, set.labels.data(), nullptr, -1,
                                         nullptr, 2, 2, false, nullptr, nullptr, nullptr, 0);
  EXPECT_NEAR(measure, 20.0 / 21, 1e-12);
  EXPECT_NEAR(reduction, 1 - 2.0 / 21, 1e-12);
  // Both weights are 0.5: 0.5 x 20/21 + 0.5 x 19/21 = 39/42, about 0.929.
  EXPECT_NEAR(f, 0.5 * measure + 0.5 * reduction, 1e-12);

  ChildResult r = RunInChild([&] {
    GlobalParameters bad = o;
    bad.performance_measure = PERFORMANCE_AUROC;
    EvaluateCHCIndividual(&bad, two.data(), &measure, &reduction, set.data(), set.n(), 1, 0,
                          set.labels.data(), nullptr, -1, nullptr, 2, 2, false, nullptr, nullptr,
                          nullptr, 0);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "Not yet implemented: Performance measure\n");
  r = RunInChild([&] {
    GlobalParameters gm = o;
    // The mutation refuses this measure with another status and message than the evaluation above,
    // so the two refusals can be told apart.
    gm.performance_measure = PERFORMANCE_GMEAN;
    RNNMutationCHC(&gm, two.data(), 0, set.n(), set.labels.data(), nullptr, -1, nullptr,
                   set.data(), 2, 2, nullptr, false, nullptr, nullptr, nullptr);
  });
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.output, "Unspecified error: Need updating\n");
}

TEST(PeripherySelectionTest, RNNMutationDropsWhatTheVoteDoesNotNeed) {
  SelectionSet set = ClustersWithNoise();
  GlobalParameters o = SelectionOptions();
  std::vector<int> all(set.n(), 1);
  double evaluations = 0;
  const int removed = RNNMutationCHC(&o, all.data(), 0, set.n(), set.labels.data(), nullptr, -1,
                                     nullptr, set.data(), 2, 2, &evaluations, false, nullptr,
                                     nullptr, nullptr);
  // The mutation clears entries of the mask in place and returns how many it cleared.
  EXPECT_EQ(removed, set.n() - Sum(all));
  EXPECT_GT(removed, 10);
  EXPECT_GT(evaluations, 1.0);
  // The 1-NN over what is left errs no more often than over every instance
  // (the full set errs nowhere, each instance being its own nearest).
  double m, r;
  o.loo_for_k_nn_performance = false;
  EvaluateCHCIndividual(&o, all.data(), &m, &r, set.data(), set.n(), 1, 0, set.labels.data(),
                        nullptr, -1, nullptr, 2, 2, false, nullptr, nullptr, nullptr, 0);
  // Exactly 1.0 means that all 21 instances are classified by their given label, the mislabelled
  // one included, after more than ten have been dropped.
  EXPECT_EQ(m, 1.0);
}

// Three prototypes for each of two classes make the 6 of the initialization line. Pruning may
// remove some, but at least two must remain, and the network may misclassify no more than one of
// the 21 instances.
TEST(PeripherySelectionTest, LVQPruningKeepsAtLeastOnePrototypePerClass) {
  SelectionSet set = ClustersWithNoise();
  CapturedParameters cp({{"LVQ Npc", "3"}});
  srandom(3);
  LVQNetwork *net = LVQPruning(&cp.params, set.data(), set.n(), set.labels.data(), 2, 2);
  ASSERT_NE(net, nullptr);
  EXPECT_TRUE(cp.Has("Initialization: 6 prototypes")) << cp.Text();
  EXPECT_GE(net->count, 2);
  EXPECT_GE(TestLVQNetwork(net, set.data(), set.n(), set.labels.data(), 2), 20.0 / 21 - 1e-12);
  // Takes the address of the pointer, because it also resets it to null after releasing the
  // network.
  FreeLVQNetwork(&net);
  EXPECT_EQ(net, nullptr);
}

TEST(PeripherySelectionTest, BoostBasedSelectionKeepsFewInstancesThatClassifyTheRest) {
  SelectionSet set = ClustersWithNoise();
  GlobalParameters o = SelectionOptions();
  // Noise filtering has to be on for the kNoisy check below, and the method refuses to run without
  // the cache.
  o.filter_noise = true;
  o.is_use_cache = true;
  std::vector<int> S(set.n(), 0);
  const int count = Dispatch(o, ISALGORITHM_BOOSTBASED, S, set);
  EXPECT_EQ(count, Sum(S));
  EXPECT_LE(count, 4);
  EXPECT_EQ(S[kNoisy], 0);  // Wilson editing marks it before the search
  // The kept instances classify every other instance by the 1-NN rule.
  EXPECT_EQ(MisclassifiedByNearestKept(set, S), std::vector<int>({kNoisy}));
}

TEST(PeripherySelectionTest, BoostBasedRefusalsAndFirstRestart) {
  SelectionSet set = ClustersWithNoise();
  struct Case {
    const char *name;
    bool weighted, cache;
    int method;
    int status;
    const char *line;
  } cases[] = {
      {"weighted votes", true, true, ENSEMBLES_MULTIBOOST, 1,
       "Not yet implemented: Weighted votes with Boosted IS\n"},
      {"no cache", false, false, ENSEMBLES_MULTIBOOST, 1,
       "Not yet implemented: Boost based instance selection without cache\n"},
      {"bagging", false, true, ENSEMBLES_BAGGING, 6, "Invalid arguments: Ensemble method not valid\n"},
      {"floatboost", false, true, ENSEMBLES_FLOATBOOST, 1,
       "Not yet implemented: eFloatBoost for Boosted-Based IS\n"},
      {"realadaboost", false, true, ENSEMBLES_REALADABOOST, 6,
       "Invalid arguments: Boosting method not valid\n"},
  };
  // Each case starts from fresh options and runs in a child, since a refusal ends the process. The
  // statuses differ: 1 for what is not implemented, 6 for an invalid argument.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    GlobalParameters o = SelectionOptions();
    o.k_nn_with_weighted_votes = c.weighted;
    o.is_use_cache = c.cache;
    o.boosting_based_is_ensemble_method = c.method;
    ChildResult r = RunInChild([&] {
      std::vector<int> S(set.n(), 1);
      Dispatch(o, ISALGORITHM_BOOSTBASED, S, set);
    });
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.output, c.line);
  }
  // MultiBoost restarts at iteration 0: the first weight update draws anew.
  GlobalParameters o = SelectionOptions();
  o.show_progress = 2;
  o.verbose = 1;
  // This run is expected to succeed. The child serves to collect the printed lines, whose order is
  // checked below.
  ChildResult r = RunInChild([&] {
    std::vector<int> S(set.n(), 1);
    Dispatch(o, ISALGORITHM_BOOSTBASED, S, set);
  });
  EXPECT_EQ(r.status, 0);
  const size_t added = r.output.find("Added instance: ");
  const size_t restart = r.output.find("Reinitializing weights with error ");
  ASSERT_NE(added, std::string::npos) << r.output;
  EXPECT_GT(restart, added);
  EXPECT_NE(r.output.find("Accuracy: "), std::string::npos);
}

TEST(PeripherySelectionTest, PerformanceWithCacheMeasures) {
  // Predictions given: class 0 rows 3 right 1 wrong, class 1 rows 1 right 1 wrong.
  const int labels[] = {0, 0, 0, 0, 1, 1};
  const int predictions[] = {0, 0, 0, 1, 1, 0};
  const int S[] = {1, 1, 1, 1, 1, 1};
  // Predictions are handed in and the data and cache pointers are null, so only the scoring is
  // tested. m selects the measure.
  auto measure = [&](int m, int p) {
    return PerformanceWithCache(1, S, nullptr, labels, 6, 2, nullptr, 1, false, nullptr,
                                predictions, false, m, p, nullptr, nullptr);
  };
  EXPECT_NEAR(measure(0, 0), 4.0 / 6, 1e-12);
  // The geometric mean of the class recalls, 1 of 2 and 3 of 4, about 0.612.
  EXPECT_NEAR(measure(1, 1), std::sqrt(0.5 * 0.75), 1e-12);
  // kappa: (6 x 4 - (4 x 4 + 2 x 2)) / (36 - 20) = 0.25
  EXPECT_NEAR(measure(2, 0), 0.25, 1e-12);
  // The plain mean of the same two recalls, 0.625, unlike the overall accuracy of 4/6, which gives
  // the larger class more weight.
  EXPECT_NEAR(measure(5, 0), (0.75 + 0.5) / 2, 1e-12);
  ChildResult r = RunInChild([&] { measure(6, 0); });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "Not yet implemented: Performance metric with cache\n");
}

}  // namespace
