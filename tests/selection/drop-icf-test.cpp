#include "selection/drop-icf.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/matrix.h"
#include "core/names.h"
#include "selection/instance-selection.h"
#include "selection/selection-fixtures.h"
#include "single/knn-cache.h"
#include "support/test-support.h"

namespace {

// Both caches of a one-feature set (self included, at distance 0).
struct BothCaches {
  int **neighbors = nullptr;
  double **distances = nullptr;
  int size = 0;
  int n;
  explicit BothCaches(SelectionSet &set) : n(set.n()) {
    ConstructAllNeighborsCache(set.data(), n, 1, &distances, &neighbors, nullptr, nullptr, &size,
                               nullptr, false);
  }
  ~BothCaches() {
    FreeCacheMatrix(&neighbors, n);
    FreeScalarMatrix(&distances, n);
  }
};

// Runs `body` with the output file in a temporary directory; returns its text.
std::string CaptureOutput(const std::function<void(FILE *)> &body) {
  TempDir dir;
  const std::string path = dir.path() + "/out.txt";
  FILE *out = fopen(path.c_str(), "w");
  body(out);
  fclose(out);
  return ReadFile(path);
}

TEST(DropTest, RemovesInstancesWhoseAssociatesDoNotNeedThem) {
  // x: 0, 1.1, 2 (class 0), 5, 6.3 (class 1); k = 1, lists of 2 (self first).
  // Nearest-enemy order: 0 (5), 4 (4.3), 1 (3.9), 2 (3), 3 (3). Instances 0, 4
  // and 1 are removed (each associate still finds a same-class neighbour);
  // removing 2 or 3 would misclassify their associates, so both stay. DROP2
  // prunes the associate lists differently but ends with the same selection.
  SelectionSet set({{0.0}, {1.1}, {2.0}, {5.0}, {6.3}}, {0, 0, 0, 1, 1});
  BothCaches cache(set);
  GlobalParameters o = SelectionOptions();
  for (bool drop2 : {false, true}) {
    for (bool cached : {false, true}) {
      SCOPED_TRACE(std::string(drop2 ? "DROP2" : "DROP3") + (cached ? ", cached" : ""));
      std::vector<int> S(set.n(), 1);
      EXPECT_EQ(Drop3(&o, S.data(), set.data(), set.n(), set.labels.data(), false, nullptr, 1, 2,
                      cached ? cache.neighbors : nullptr, cached ? cache.distances : nullptr,
                      nullptr, nullptr, nullptr, drop2),
                2);
      EXPECT_EQ(S, std::vector<int>({0, 0, 1, 1, 0}));
    }
  }
}

TEST(DropTest, WilsonEditingFirstWhenAsked) {
  // A class-1 instance at 0.6 among class 0: the leave-one-out 1-NN vote flags
  // it and also 0 and 1.1 (their nearest is the intruder); all three go, and
  // "Verbose" 1 reports 3 removed, 1 - 3/6 = 0.5. On {2, 5, 6.3}: 6.3 goes
  // (3 still classifies it), 2 and 5 stay as each other's border.
  SelectionSet set({{0.0}, {1.1}, {2.0}, {5.0}, {6.3}, {0.6}}, {0, 0, 0, 1, 1, 1});
  GlobalParameters o = SelectionOptions();
  o.verbose = 1;
  std::vector<int> S(set.n(), 1);
  int count = -1;
  const std::string text = CaptureOutput([&](FILE *out) {
    o.output_file = out;
    count = Drop3(&o, S.data(), set.data(), set.n(), set.labels.data(), true, nullptr, 1, 2,
                  nullptr, nullptr, nullptr, nullptr, nullptr, false);
  });
  EXPECT_EQ(count, 2);
  EXPECT_EQ(S, std::vector<int>({0, 0, 1, 1, 0, 0}));
  EXPECT_EQ(text, "Wilson's editing reduction: 3 (0.5000%) \n");
  // Without the filter no line is written.
  o.verbose = 1;
  std::vector<int> all(set.n(), 1);
  EXPECT_EQ(CaptureOutput([&](FILE *out) {
              o.output_file = out;
              Drop3(&o, all.data(), set.data(), set.n(), set.labels.data(), false, nullptr, 1, 2,
                    nullptr, nullptr, nullptr, nullptr, nullptr, false);
            }),
            "");
}

TEST(DropTest, LastInstanceOfAClassStays) {
  // Class 1 has one instance without associates but itself: with = without
  // would remove it, but it is the last of its class.
  SelectionSet set({{0.0}, {1.5}, {2.385}, {9.0}}, {0, 0, 0, 1});
  GlobalParameters o = SelectionOptions();
  std::vector<int> S(set.n(), 1);
  Drop3(&o, S.data(), set.data(), set.n(), set.labels.data(), false, nullptr, 1, 2, nullptr,
        nullptr, nullptr, nullptr, nullptr, false);
  EXPECT_EQ(S[3], 1);
}

TEST(IcfTest, DropsInstancesThatReachMoreThanTheyCover) {
  // x: 0, 1, 2, 2.5 (class 0), 3, 10 (class 1). Pass 1: reachable/coverage
  // 4/2, 4/2, 2/3, 1/4, 1/2, 2/1 -> 0, 1 and 5 go (1 - 3/6 = 0.5). Pass 2 on
  // {2, 2.5, 3}: 2 reaches {2, 2.5} and covers itself only -> goes (0.6667).
  // Pass 3 removes nothing and ends the loop.
  SelectionSet set({{0.0}, {1.0}, {2.0}, {2.5}, {3.0}, {10.0}}, {0, 0, 0, 0, 1, 1});
  BothCaches cache(set);
  for (bool cached : {false, true}) {
    SCOPED_TRACE(cached ? "cached" : "computed");
    GlobalParameters o = SelectionOptions();
    o.verbose = 3;
    std::vector<int> S(set.n(), 1);
    int count = -1;
    const std::string text = CaptureOutput([&](FILE *out) {
      o.output_file = out;
      count = ICFAlgorithm(&o, S.data(), set.data(), set.n(), set.labels.data(), false, 1, 2,
                           cached ? cache.neighbors : nullptr, cached ? cache.distances : nullptr,
                           nullptr, nullptr, nullptr);
    });
    EXPECT_EQ(count, 2);
    EXPECT_EQ(S, std::vector<int>({0, 0, 0, 1, 1, 0}));
    EXPECT_EQ(text,
              "Iteration:   1\tReduction:  0.5000\n"
              "Iteration:   2\tReduction:  0.6667\n"
              "Iteration:   3\tReduction:  0.6667\n");
  }
}

TEST(IcfTest, BalancedSetKeepsOneRandomInstancePerClass) {
  // Alternating classes: every instance's nearest enemy is its neighbour, so
  // each reaches and covers only itself. Nothing goes in the loop; the shuffled
  // pass (identity order when every draw is 0) then drops 0 and 1.
  SelectionSet set({{0.0}, {1.0}, {2.0}, {3.0}}, {0, 1, 0, 1});
  GlobalParameters o = SelectionOptions();
  FixedDraws draws;
  std::vector<int> S(set.n(), 1);
  EXPECT_EQ(ICFAlgorithm(&o, S.data(), set.data(), set.n(), set.labels.data(), false, 1, 2,
                         nullptr, nullptr, nullptr, nullptr, nullptr),
            2);
  EXPECT_EQ(S, std::vector<int>({0, 0, 1, 1}));
}

TEST(IcfTest, ReachableAndCoverageWithoutEnemy) {
  // One class only: the k = 2 nearest (self first) serve as the reachable set.
  SelectionSet set({{0.0}, {1.0}, {3.0}}, {0, 0, 0});
  GlobalParameters o = SelectionOptions();
  const int S[] = {1, 1, 1};
  double reachable[3], coverage[3];
  ComputeReachableAndCoverage(&o, reachable, coverage, S, set.data(), set.labels.data(), 3, 1, 1,
                              nullptr, nullptr, nullptr, 2, nullptr, nullptr, nullptr);
  // 0 -> {0, 1}; 1 -> {1, 0}; 3 -> {2, 1}: coverage 2, 3, 1.
  EXPECT_EQ(std::vector<double>(reachable, reachable + 3), std::vector<double>({2, 2, 2}));
  EXPECT_EQ(std::vector<double>(coverage, coverage + 3), std::vector<double>({2, 3, 1}));
}

TEST(DropIcfDispatchTest, RoutesThroughTheDispatcher) {
  SelectionSet set({{0.0}, {1.1}, {2.0}, {5.0}, {6.3}}, {0, 0, 0, 1, 1});
  GlobalParameters o = SelectionOptions();
  o.filter_noise = false;
  o.resampling = true;
  for (int algorithm : {ISALGORITHM_DROP2, ISALGORITHM_DROP3}) {
    SCOPED_TRACE(isalgorithm[algorithm]);
    std::vector<int> S(set.n(), 0);  // reset to all ones before the method
    int *s = S.data();
    double **data = set.data();
    int n = set.n();
    int *labels = set.labels.data();
    EXPECT_EQ(InstanceSelectionAlgorithm(&o, algorithm, &s, &data, &n, 1, 0.0, &labels, 2,
                                         nullptr, nullptr, nullptr, -1, nullptr, nullptr, nullptr,
                                         nullptr, nullptr, false, nullptr, false, nullptr),
              2);
    EXPECT_EQ(S, std::vector<int>({0, 0, 1, 1, 0}));
  }
}

}  // namespace
