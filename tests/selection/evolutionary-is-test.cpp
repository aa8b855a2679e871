// The evolutionary instance selection behind the dispatcher's "CHC" entry.
#include "selection/evolutionary-is.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/names.h"
#include "selection/instance-selection.h"
#include "selection/local-k.h"
#include "selection/ml-selection-fixtures.h"
#include "selection/selection-fixtures.h"
#include "single/knn-cache.h"
#include "core/matrix.h"
#include "support/test-support.h"

namespace {

// Options for a search small enough for a test: 10 individuals, 15 generations, and accuracy and
// reduction weighing equally in the fitness. It returns a copy, so each test changes further
// fields on its own object before the search.
GlobalParameters Small(FILE *out = stdout) {
  GlobalParameters o = SelectionOptions(out);
  o.individuals = 10;
  o.generations = 15;
  o.classification_weight = 0.5;
  o.reduction_weight = 0.5;
  return o;
}

// Runs one search over the whole set and returns the number of instances kept.
// EvolutionaryInstanceSelection returns the kept fraction, not a count, so each call also checks
// that the fraction agrees with the mask. The counters may be null when a test has no use for
// them.
int Evolve(const GlobalParameters &o, SelectionSet &set, std::vector<int> &S, int scheme,
        int n_classes = 2, int *generations = nullptr, double *evaluations = nullptr) {
  // Sizes the mask to the set and clears it, so nothing from an earlier run remains and the caller
  // may pass an empty vector.
  S.assign(set.n(), 0);
  const double kept = EvolutionaryInstanceSelection(
      &o, S.data(), set.data(), set.n(), set.labels.data(), nullptr, o.filter_noise, true, 2,
      generations, evaluations, n_classes, 1, scheme, false, 1, 25, nullptr, nullptr, nullptr,
      nullptr);
  int count = 0;
  // Counts non-zero entries instead of adding them up, so an entry above 1 would still be one kept
  // instance.
  for (int x : S) count += x != 0;
  EXPECT_DOUBLE_EQ(kept, static_cast<double>(count) / set.n());
  return count;
}

// Each scheme must end with a small mask that covers both classes and must give the same mask
// again from the same seed.
TEST(EvolutionaryISTest, EverySchemeFindsASmallSelectionThatClassifiesTheClusters) {
  for (int scheme : {EVOLUTIONARY_SCHEME_CHCGA, EVOLUTIONARY_SCHEME_SSGA,
                     EVOLUTIONARY_SCHEME_SSMA, EVOLUTIONARY_SCHEME_GGA}) {
    SCOPED_TRACE(evolutionary_scheme[scheme]);
    SelectionSet set = ClustersWithNoise();
    GlobalParameters o = Small();
    // Steady-state schemes replace only a few individuals per generation, so SSGA and SSMA get 300
    // generations where the generational ones manage with 15.
    o.generations = scheme == EVOLUTIONARY_SCHEME_CHCGA || scheme == EVOLUTIONARY_SCHEME_GGA
                        ? 15
                        : 300;
    // The seed makes the search repeatable; the bounds below and the second run depend on it.
    srandom(11);
    std::vector<int> S;
    int generations = -1;
    double evaluations = 0;
    const int count = Evolve(o, set, S, scheme, 2, &generations, &evaluations);
    // Two is the least that can hold one instance of each class.
    EXPECT_GE(count, 2);
    EXPECT_LE(count, 8);
    // The counter equals the whole budget, so the search did not stop early.
    EXPECT_EQ(generations, o.generations);
    // The initial population alone costs one evaluation per individual.
    EXPECT_GE(evaluations, o.individuals);
    // Both classes kept: a one-class selection scores 0.
    int per_class[2] = {0, 0};
    for (int i = 0; i < set.n(); i++) per_class[set.labels[i]] += S[i] != 0;
    EXPECT_GE(per_class[0], 1);
    EXPECT_GE(per_class[1], 1);
    // The same seed repeats the search.
    srandom(11);
    // The second run passes no counters, which also shows that they can be null without changing
    // the result.
    std::vector<int> again;
    Evolve(o, set, again, scheme);
    EXPECT_EQ(again, S);
  }
}

// The search reports a fraction, while the dispatcher must return a count. The mask is counted
// independently here and compared with the returned value.
TEST(EvolutionaryISTest, DispatcherCountsTheKeptFraction) {
  SelectionSet set = ClustersWithNoise();
  GlobalParameters o = Small();
  srandom(3);
  std::vector<int> S(set.n(), 1);
  int *s = S.data();
  // The dispatcher takes the mask, data, size and labels by address, so each needs a local
  // variable to point at.
  double **data = set.data();
  int n = set.n();
  int *labels = set.labels.data();
  int generation = -1;
  double evaluations = 0;
  const int count = InstanceSelectionAlgorithm(
      &o, ISALGORITHM_CHC, &s, &data, &n, 2, 0.0, &labels, 2, nullptr, nullptr, nullptr, 1,
      &generation, nullptr, nullptr, &evaluations, nullptr, false, nullptr, false, nullptr);
  int kept = 0;
  for (int x : S) kept += x != 0;
  EXPECT_EQ(count, kept);
  EXPECT_EQ(generation, o.generations);
  // Strictly more than the population size: offspring were evaluated too, not just the initial
  // individuals.
  EXPECT_GT(evaluations, o.individuals);
}

// Three separate runs, each with its own captured output: the progress lines, the stop on the
// evaluation limit and the stop on a stale population.
TEST(EvolutionaryISTest, ProgressLinesAndStops) {
  SelectionSet set = ClustersWithNoise();
  {
    CapturedParameters cp({{"Verbose", "2"}});
    GlobalParameters o = Small(cp.file);
    o.verbose = 2;
    o.evolutionary_scheme = EVOLUTIONARY_SCHEME_GGA;
    // Generations are numbered from 0 in the report, so three of them print indices 0 to 2 and no
    // line for 3.
    o.generations = 3;
    std::vector<int> S;
    Evolve(o, set, S, EVOLUTIONARY_SCHEME_GGA);
    const std::string text = cp.Text();
    EXPECT_NE(text.find("Best[  0]\tAccuracy: "), std::string::npos) << text;
    EXPECT_NE(text.find("Best[  2]\tAccuracy: "), std::string::npos);
    EXPECT_EQ(text.find("Best[  3]"), std::string::npos);
  }
  {
    CapturedParameters cp;
    GlobalParameters o = Small(cp.file);
    // The limit is noticed after a whole generation, so the count can pass it: 30 evaluations are
    // three batches of 10 individuals, the first total above 25. The budget of 100 generations is
    // too large to end the run first.
    o.maximum_evaluations = 25;
    o.generations = 100;
    std::vector<int> S;
    int generations = 0;
    Evolve(o, set, S, EVOLUTIONARY_SCHEME_GGA, 2, &generations);
    EXPECT_NE(cp.Text().find("Reached limit at generation 2 and 30 evaluations\n"),
              std::string::npos)
        << cp.Text();
    // The value handed back is one less than the generation named in the message.
    EXPECT_EQ(generations, 1);
  }
  {
    // Three instances make the mating threshold (int)(0.5 x 0.25 x 3) = 0: the
    // first generation mates and then, without restarts, ends the search.
    SelectionSet three({{0.0}, {0.2}, {3.0}}, {0, 0, 1});
    CapturedParameters cp;
    GlobalParameters o = Small(cp.file);
    // Without this the population could be restarted at threshold 0 and the search would go on.
    // With 1000 generations allowed, a result of 0 can only come from the early stop.
    o.reinitialize_at_distance_0 = false;
    o.generations = 1000;
    std::vector<int> S(3, 0);
    int generations = -1;
    EvolutionaryInstanceSelection(&o, S.data(), three.data(), 3, three.labels.data(), nullptr,
                                  false, true, 1, &generations, nullptr, 2, 1,
                                  EVOLUTIONARY_SCHEME_CHCGA, false, 1, 25, nullptr, nullptr,
                                  nullptr, nullptr);
    EXPECT_TRUE(cp.Has("Staled population finishing"));
    EXPECT_EQ(generations, 0);
  }
}

// A refusal ends the process, so each case runs in a child and the parent compares its exit status
// and its text. In this table "Not yet implemented" goes with status 1 and "Invalid arguments"
// with status 6.
TEST(EvolutionaryISTest, Refusals) {
  SelectionSet set = ClustersWithNoise();
  // Passed as the subspace in all cases, although only the last row is refused because of it. The
  // other rows must therefore reach their own refusal first.
  const int every_feature[] = {1, 1};
  struct Case {
    const char *name;
    std::function<void(GlobalParameters &)> set_up;
    int scheme, classes, status;
    const char *line;
  } cases[] = {
      {"multi-selection with k 1",
       [](GlobalParameters &o) { o.multi_selection_of_instances = true; }, 0, 2, 1,
       "Not yet implemented: Multi-selection of instances not valid for k=1 or wrapper not "
       "k-NN\n"},
      {"G-mean, three classes",
       [](GlobalParameters &o) { o.performance_measure = PERFORMANCE_GMEAN; }, 0, 3, 1,
       "Not yet implemented: Cannot use G measure with more than 2 classes\n"},
      {"SSMA without cache", [](GlobalParameters &o) { o.is_use_cache = false; }, 2, 2, 6,
       "Invalid arguments: Steady state memetic algorithm needs a neighbors cache\n"},
      {"scheme 4", [](GlobalParameters &) {}, 4, 2, 1,
       "Not yet implemented: Bad evolutionary scheme\n"},
      {"add mutation with a subspace", [](GlobalParameters &o) { o.add_is_mutation = 0.5; }, 0,
       2, 1, "Not yet implemented: Add IS mutation with subspaces\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    GlobalParameters o = Small();
    // Each row changes at most one option; the scheme and the number of classes go in as arguments
    // instead.
    c.set_up(o);
    ChildResult r = RunInChild([&] {
      std::vector<int> S(set.n(), 0);
      EvolutionaryInstanceSelection(&o, S.data(), set.data(), set.n(), set.labels.data(), nullptr,
                                    false, o.is_use_cache, 2, nullptr, nullptr, c.classes, 1,
                                    c.scheme, false, 1, 25, nullptr, nullptr, nullptr,
                                    every_feature);
    });
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.output, c.line);
  }
}

// Each borrowed mutation, alone at rate 1, runs on the individuals (its own report
// line shows it did) and the search still ends with a small selection of both
// classes.
TEST(EvolutionaryISTest, BorrowedMutationsRunOnTheIndividuals) {
  struct Case {
    const char *name;
    std::function<void(GlobalParameters &)> set_up;
    // When true, the search also evolves one k per instance, stored after the selection in the
    // same array.
    bool local_k;
    const char *line;
  } cases[] = {
      {"DROP3", [](GlobalParameters &o) { o.drop3_mutation = 1.0; }, false,
       "Instance selection method (DROP3) removed"},
      {"ICF", [](GlobalParameters &o) { o.icf_mutation = 1.0; }, false,
       "Instance selection method (ICF) removed"},
      {"MSS", [](GlobalParameters &o) { o.mss_mutation = 1.0; }, false,
       "Instance selection method (MSS) removed"},
      {"IB3", [](GlobalParameters &o) { o.ib3_mutation = 1.0; }, false,
       "Instance selection method (IB3) removed"},
      {"standard RNN", [](GlobalParameters &o) { o.rnn_standard_mutation = 1.0; }, false,
       "Instance selection method (RNN) removed"},
      {"add", [](GlobalParameters &o) { o.add_is_mutation = 1.0; }, false,
       "ADD IS mutation added"},
      {"local k over the selection", [](GlobalParameters &o) { o.local_k_mutation_rate = 1.0; },
       true, "Local k mutation average fitness increment: "},
  };
  SelectionSet set = ClustersWithNoise();
  const int n = set.n();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    CapturedParameters cp;
    GlobalParameters o = Small(cp.file);
    // The report lines searched for below are progress output, so the verbosity is raised.
    o.verbose = 3;
    o.generations = 4;
    o.maximum_local_k = 5;
    c.set_up(o);
    srandom(3);
    // The first n entries are the selection and the next n the k of each instance. The array has
    // this size in every case, though only the local k row reads the second half.
    std::vector<int> S(2 * n, 0);
    const double kept = EvolutionaryInstanceSelection(
        &o, S.data(), set.data(), n, set.labels.data(), nullptr, false, true, 2, nullptr, nullptr,
        2, 1, EVOLUTIONARY_SCHEME_CHCGA, c.local_k, 1, 5, nullptr, nullptr, nullptr, nullptr);
    EXPECT_NE(cp.Text().find(c.line), std::string::npos) << cp.Text();
    // Strictly between the bounds: a mutation at rate 1 may neither empty the selection nor leave
    // the whole set in it.
    EXPECT_GT(kept, 0.0);
    EXPECT_LT(kept, 1.0);
    int classes[2] = {0, 0};
    for (int i = 0; i < n; i++)
      if (S[i] != 0) classes[set.labels[i]]++;
    EXPECT_GT(classes[0], 0);
    EXPECT_GT(classes[1], 0);
    if (c.local_k)
      for (int i = 0; i < n; i++) {
        // The k of an instance that is not selected is not checked; for the others it must lie in
        // 1 to 5, the maximum set above.
        if (S[i] == 0) continue;
        EXPECT_GE(S[n + i], 1);
        EXPECT_LE(S[n + i], 5);
      }
  }
  {
    // Over the whole set every individual gets the same k genes: those of
    // OptimalLocalK without a selection (one generation, which mates).
    CapturedParameters cp;
    GlobalParameters o = Small(cp.file);
    o.generations = 1;
    o.maximum_local_k = 5;
    o.local_k_mutation_rate = 1.0;
    // At rate 1 the k values are computed from the whole set each time, not from the individual's
    // own selection, so they do not depend on which individual wins.
    o.local_k_mutation_with_no_selection = 1.0;
    srandom(3);
    std::vector<int> S(2 * n, 0);
    int generations = -1;
    EvolutionaryInstanceSelection(&o, S.data(), set.data(), n, set.labels.data(), nullptr, false,
                                  true, 2, &generations, nullptr, 2, 1, EVOLUTIONARY_SCHEME_CHCGA,
                                  true, 1, 5, nullptr, nullptr, nullptr, nullptr);
    // The reference comes from a direct call with the same options and is compared with the second
    // half of S only.
    std::vector<int> expected(n, 0);
    OptimalLocalK(&o, expected.data(), set.data(), n, set.labels.data(), true, 2, 2, 1, nullptr,
                  false, nullptr, nullptr);
    EXPECT_EQ(std::vector<int>(S.begin() + n, S.end()), expected);
  }
  // The local k vote has no subspace form.
  GlobalParameters o = Small();
  // The rate only has to be above 0 for the local k mutation to be in use; together with a
  // subspace it is refused.
  o.local_k_mutation_rate = 0.5;
  const int every_feature[] = {1, 1};
  ChildResult r = RunInChild([&] {
    std::vector<int> S(2 * n, 0);
    EvolutionaryInstanceSelection(&o, S.data(), set.data(), n, set.labels.data(), nullptr, false,
                                  true, 2, nullptr, nullptr, 2, 1, EVOLUTIONARY_SCHEME_CHCGA, true,
                                  1, 5, nullptr, nullptr, nullptr, every_feature);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "Not yet implemented: Local k with subspaces\n");
}

// Calls the local search of the memetic scheme directly, without a population. It starts from the
// full selection and edits the mask in place, using only the neighbour order and the labels.
TEST(EvolutionaryISTest, MemeticSearchDropsWhatTheOneNearestNeighbourDoesNotNeed) {
  SelectionSet set = ClustersWithNoise();
  int **cache = nullptr;
  int size = 0;
  // The distances are not requested, since the local search takes only the neighbour indices.
  ConstructAllNeighborsCache(set.data(), set.n(), 2, nullptr, &cache, nullptr, nullptr, &size,
                             nullptr, false);
  std::vector<int> all(set.n(), 1);
  srandom(5);
  MemeOptimization(all.data(), cache, set.n(), set.labels.data());
  int kept = 0;
  for (int x : all) kept += x;
  // Something must have been dropped, but not everything.
  EXPECT_LT(kept, set.n());
  EXPECT_GE(kept, 1);
  // The cache is a matrix with one row per instance, so freeing it needs the same n.
  FreeCacheMatrix(&cache, set.n());
}

}  // namespace
