/*
 * Checks the dispatcher that turns an algorithm index into a selection mask and a count of kept
 * instances. The tests fill the options, call Dispatch on a small one-feature set and compare both
 * the count and the mask, since the two can differ when instances are drawn repeatedly. Random
 * methods are pinned down by FixedDraws or checked only by their totals. Combinations that the
 * dispatcher refuses run in a child process, because a refusal ends the program.
 */
#include "selection/instance-selection.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <vector>

#include "core/names.h"
#include "selection/selection-fixtures.h"
#include "support/test-support.h"

namespace {

// The dispatcher with every optional input absent.
int Dispatch(const GlobalParameters &o, int algorithm, std::vector<int> &S, SelectionSet &set,
             double ratio, int n_classes = 2, int c = -1, bool keep_selection = false,
             const int *subspace = nullptr, int **index = nullptr) {
  // The dispatcher receives the addresses of these locals. The tests read S itself, so a result
  // reaches them only if it is written through the pointer taken here.
  int *s = S.data();
  double **data = set.data();
  int n = set.n();
  int *labels = set.labels.data();
  const int count = InstanceSelectionAlgorithm(&o, algorithm, &s, &data, &n, 1, ratio, &labels,
                                               n_classes, index, nullptr, nullptr, c, nullptr,
                                               nullptr, nullptr, nullptr, nullptr, false, nullptr,
                                               keep_selection, subspace);
  // These methods select by mask, so the size of the set must come back unchanged.
  EXPECT_EQ(n, set.n());
  return count;
}

// Adds the entries themselves, so an instance marked more than once would raise the sum above the
// number of distinct instances.
int Sum(const std::vector<int> &v) {
  int s = 0;
  for (int x : v) s += x;
  return s;
}

// Ten instances, classes 0 and 1 alternating.
SelectionSet TenInstances() {
  // Equally spaced values with alternating labels give five instances per class, and the nearest
  // neighbours of each instance belong to the other class.
  std::vector<std::vector<double>> v;
  std::vector<int> l;
  for (int i = 0; i < 10; i++) {
    v.push_back({2.385 * i});
    l.push_back(i % 2);
  }
  return SelectionSet(v, l);
}

TEST(InstanceSelectionTest, NoSelection) {
  SelectionSet set = TenInstances();
  GlobalParameters o = SelectionOptions();
  // Entries above 1 show whether the mask is really left alone. Five entries are non-zero and they
  // add up to 8, so the expected count of 10 is the size of the set and is not derived from S.
  std::vector<int> S = {0, 2, 0, 1, 0, 1, 0, 3, 0, 1};
  const std::vector<int> given = S;
  EXPECT_EQ(Dispatch(o, ISALGORITHM_NOIS, S, set, 0.0, 2, -1, true), 10);
  EXPECT_EQ(S, given);
  // Without keep_selection the same call resets the mask to all ones.
  EXPECT_EQ(Dispatch(o, ISALGORITHM_NOIS, S, set, 0.0), 10);
  EXPECT_EQ(S, std::vector<int>(10, 1));
}

// An index outside the table selects nothing, and neither does a ratio of 0 (0 x 10 = 0
// instances). In each case the result must be one instance of each class instead of an empty set.
TEST(InstanceSelectionTest, OutOfTableAndEmptySelectionsFallBackToOnePerClass) {
  SelectionSet set = TenInstances();
  GlobalParameters o = SelectionOptions();
  o.random_selection_with_replacement = false;
  struct Case {
    const char *name;
    int algorithm;
    double ratio;
  } cases[] = {{"index 28", 28, 0.5}, {"index -1", -1, 0.5}, {"RANDOM ratio 0", 8, 0.0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Starts full, so the fallback has to clear the entries it does not choose.
    std::vector<int> S(10, 1);
    EXPECT_EQ(Dispatch(o, c.algorithm, S, set, c.ratio), 2);
    int per_class[2] = {0, 0};
    // Adds the mask values, so a total of 1 means exactly one instance of that class, marked once.
    for (int i = 0; i < 10; i++) per_class[set.labels[i]] += S[i];
    EXPECT_EQ(per_class[0], 1);
    EXPECT_EQ(per_class[1], 1);
  }
}

TEST(InstanceSelectionTest, RandomSelection) {
  SelectionSet set = TenInstances();
  GlobalParameters o = SelectionOptions();
  // 0.25 x 10 = 2.5 asks for 3 distinct instances.
  o.random_selection_with_replacement = false;
  std::vector<int> S(10, 0);
  EXPECT_EQ(Dispatch(o, ISALGORITHM_RANDOM, S, set, 0.25), 3);
  EXPECT_EQ(Sum(S), 3);
  // With replacement the 3 draws all hit instance 0 when every u is 0: the
  // count is the number of draws, not of distinct instances.
  o.random_selection_with_replacement = true;
  {
    // Limited to this block, so the calls before and after it use ordinary random draws.
    FixedDraws draws;
    EXPECT_EQ(Dispatch(o, ISALGORITHM_RANDOM, S, set, 0.25), 3);
  }
  // The mask holds 1 although instance 0 was drawn three times; only the returned count shows the
  // repeats.
  EXPECT_EQ(S, std::vector<int>({1, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // A ratio above 1 keeps every instance rather than drawing forever.
  o.random_selection_with_replacement = false;
  // The request would be 1.5 x 10 = 15 distinct instances, more than the 10 there are.
  EXPECT_EQ(Dispatch(o, ISALGORITHM_RANDOM, S, set, 1.5), 10);
  EXPECT_EQ(S, std::vector<int>(10, 1));
}

TEST(InstanceSelectionTest, RandomUndersampling) {
  // 20 instances of class 1 (of interest) and 100 of class 0.
  std::vector<std::vector<double>> v;
  std::vector<int> l;
  for (int i = 0; i < 120; i++) {
    v.push_back({0.5 * i});
    // Every sixth instance is of class 1: 120 / 6 = 20.
    l.push_back(i % 6 == 0 ? 1 : 0);
  }
  SelectionSet set(v, l);
  GlobalParameters o = SelectionOptions();
  // The ratio is taken relative to the 20 instances of interest, all of which are kept. Ratio 1
  // adds 20 others (40 in all), 0.01 x 20 = 0.2 still adds one (21), and 9 x 20 = 180 is capped at
  // the 100 available (120).
  struct Case {
    const char *name;
    double ratio;
    int expected;
  } cases[] = {{"ratio 1", 1.0, 40}, {"ratio 0", 0.0, 20}, {"ratio 0.01 takes one", 0.01, 21},
               {"ratio 9 takes all", 9.0, 120}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    o.random_undersampling_ratio = c.ratio;
    std::vector<int> S(120, 0);
    // The ratio that counts here comes from the options; the argument after set is the general one
    // and stays 0. The last argument names class 1 as the class of interest.
    EXPECT_EQ(Dispatch(o, ISALGORITHM_UNDERSAMPLING, S, set, 0.0, 2, 1), c.expected);
    EXPECT_EQ(Sum(S), c.expected);
    for (int i = 0; i < 120; i++)
      if (l[i] == 1) {
        EXPECT_EQ(S[i], 1);
      }
  }
}

TEST(InstanceSelectionTest, RoutesTheCondensingFamily) {
  // Same hand traces as the family's own tests, through the dispatcher.
  SelectionSet set = BorderLine();
  GlobalParameters o = SelectionOptions();
  // One object serves all the cases, so every draw in the loop is 0 and the masks can be given
  // exactly.
  FixedDraws draws;
  // Each count is the number of ones in its mask. CNNTL and OSS are not subsets of the CNN result:
  // they keep 3, 4 and 5, which CNN leaves out, and lose 6, which CNN keeps.
  struct Case {
    const char *name;
    int algorithm;
    std::vector<int> expected;
    int count;
  } cases[] = {
      {"CNN", ISALGORITHM_CNN, {1, 0, 1, 0, 0, 0, 1}, 3},
      {"CNNTL", ISALGORITHM_CNNTL, {1, 0, 1, 1, 1, 1, 0}, 5},
      {"OSS", ISALGORITHM_OSS, {1, 0, 1, 1, 1, 1, 0}, 5},
      {"RNN", ISALGORITHM_RNN, {0, 0, 0, 0, 0, 1, 1}, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> S(set.n(), 0);
    EXPECT_EQ(Dispatch(o, c.algorithm, S, set, 0.0, 2, 1), c.count);
    EXPECT_EQ(S, c.expected);
  }
}

// Each row is one combination of method and options that must end the process with the given
// status and message.
TEST(InstanceSelectionTest, RefusalsAndUnbuiltMethods) {
  SelectionSet set = TenInstances();
  int subspace[] = {1};
  int index_row[] = {0, -1};
  int *index[10];
  // All ten rows share one index list, because the cases depend only on whether an index is
  // present.
  for (int *&r : index) r = index_row;
  struct Case {
    const char *name;
    int algorithm;
    bool resampling;
    int k;
    const int *subspace;
    // Passes the index rows, which mark the data as sparse. The row "SMOTE subspace" sets this
    // together with a subspace and expects the subspace message, so that check has to come before
    // the sparse one.
    bool sparse;
    int status;
    const char *line;
  } cases[] = {
      {"DROP2 without resampling", 1, false, 1, nullptr, false, 1,
       "Not yet implemented: Re-weighting not possible\n"},
      {"DROP3 without resampling", 2, false, 1, nullptr, false, 1,
       "Not yet implemented: Re-weighting not possible\n"},
      {"IB3 without resampling", 7, false, 1, nullptr, false, 1,
       "Not yet implemented: Re-weighting not possible\n"},
      {"CNNTL subspace", 14, true, 1, subspace, false, 6,
       "Invalid arguments: Instance selection algorithm does not accept subspaces\n"},
      {"OSS subspace", 15, true, 1, subspace, false, 6,
       "Invalid arguments: Instance selection algorithm does not accept subspaces\n"},
      {"SMOTE subspace", 16, true, 1, subspace, true, 6,
       "Invalid arguments: Instance selection algorithm does not accept subspaces\n"},
      {"SMOTE sparse", 16, true, 1, nullptr, true, 1,
       "Not yet implemented: SMOTE for sparse data\n"},
      {"Entropy subspace", 17, true, 1, subspace, false, 6,
       "Invalid arguments: Instance selection algorithm does not accept subspaces\n"},
      {"LVQPRU subspace", 24, true, 1, subspace, false, 6,
       "Invalid arguments: Instance selection algorithm does not accept subspaces\n"},
      {"LVQPRU", 24, true, 1, nullptr, false, 1,
       "Not yet implemented: LVQPRU convert results to instance selection\n"},
      {"SimulatedAnnealing", 25, true, 1, nullptr, false, 6,
       "Invalid arguments: Unsuitable Instance Selection method\n"},
      {"kNNCHC", 26, true, 1, nullptr, false, 6,
       "Invalid arguments: Unsuitable Instance Selection method\n"},
      {"MCS k = 3", 27, true, 3, nullptr, false, 6,
       "Invalid arguments: MCS only valid for k = 1\n"},
      {"CNN k = 3", 13, true, 3, nullptr, false, 6, "Invalid arguments: CNN is for k = 1\n"},
      {"CNNTL k = 3", 14, true, 3, nullptr, false, 6, "Invalid arguments: CNN is for k = 1\n"},
      {"OSS three classes", 15, true, 1, nullptr, false, 6,
       "Invalid arguments: OSS only available for 2-class problems\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    GlobalParameters o = SelectionOptions();
    o.resampling = c.resampling;
    o.k_nn_k = c.k;
    // Algorithm 15 is OSS, which accepts two classes only. Its subspace row also gets three, so
    // the subspace must be refused before the number of classes is looked at. The labels still
    // hold just 0 and 1; only the declared number changes.
    const int classes = c.algorithm == 15 ? 3 : 2;
    ChildResult r = RunInChild([&] {
      std::vector<int> S(10, 1);
      Dispatch(o, c.algorithm, S, set, 0.5, classes, 1, false, c.subspace,
               c.sparse ? index : nullptr);
    });
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.output, c.line);
  }
}

// The largest value, 7, is at positions 1 and 3, and the first one wins. With a length of 1 only
// the 3 is looked at, so the answer is 0.
TEST(InstanceSelectionTest, VectorMaxIndexTakesTheFirstLargest) {
  const int v[] = {3, 7, 2, 7};
  EXPECT_EQ(VectorMaxIndex(v, 4), 1);
  EXPECT_EQ(VectorMaxIndex(v, 1), 0);
}

}  // namespace
