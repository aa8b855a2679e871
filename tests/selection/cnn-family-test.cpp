#include "selection/cnn-family.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "core/matrix.h"
#include "selection/selection-fixtures.h"
#include "single/knn-cache.h"
#include "support/test-support.h"

namespace {

// The neighbour-order matrix of a set (self included, at distance 0).
struct OrderCache {
  int **neighbors = nullptr;
  int size = 0;
  int n;
  explicit OrderCache(SelectionSet &set) : n(set.n()) {
    ConstructAllNeighborsCache(set.data(), n, 1, nullptr, &neighbors, nullptr, nullptr, &size,
                               nullptr, false);
  }
  ~OrderCache() { FreeCacheMatrix(&neighbors, n); }
};

TEST(CondensedNearestNeighbourTest, KeepsWhatTheGrowingSelectionMisclassifiesInOnePass) {
  // Hand trace with every draw u = 0 (instance 0 starts the selection).
  // Plain: {0}; 0.9 -> 0 right; 5.0 -> 0 wrong, add 2; 2.0 -> 0 (2 < 3) right;
  // 6.0 -> 2 right; 3.6 -> 2 (1.4 < 3.6) right; 3.4 -> 2 (1.6) wrong, add 6.
  // Instance 5 is now misclassified by 6 but the single pass does not come back.
  // Keep class 1: {2, 4, 5} plus the first draw of class 0 (instance 0); 0.9
  // right; 2.0 -> 5 (1.6 < 2) wrong, add 3; 3.4 -> 5 wrong, add 6.
  struct Case {
    const char *name;
    bool keep_class;
    bool cache;
    std::vector<int> expected;
    int count;
  } cases[] = {
      {"plain", false, false, {1, 0, 1, 0, 0, 0, 1}, 3},
      {"plain, cached", false, true, {1, 0, 1, 0, 0, 0, 1}, 3},
      {"keep class 1", true, false, {1, 0, 1, 1, 1, 1, 1}, 6},
      {"keep class 1, cached", true, true, {1, 0, 1, 1, 1, 1, 1}, 6},
  };
  SelectionSet set = BorderLine();
  OrderCache cache(set);
  FixedDraws draws;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> S(set.n(), 7);
    const int count = CondensedNearestNeighborRule(
        S.data(), set.data(), set.n(), set.labels.data(), 1, c.keep_class, 1,
        c.cache ? cache.neighbors : nullptr, nullptr, 1, 2, nullptr, nullptr);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(S, c.expected);
  }
}

TEST(CondensedNearestNeighbourTest, OneClassEdges) {
  SelectionSet set({{1.5}, {2.385}, {4.0}, {7.25}}, {1, 1, 1, 1});
  std::vector<int> S(4, 3);
  // Without the keep-class flag only the drawn instance survives.
  EXPECT_EQ(CondensedNearestNeighborRule(S.data(), set.data(), 4, set.labels.data(), 1, false, -1,
                                         nullptr, nullptr, 1, 2, nullptr, nullptr),
            1);
  int kept = 0;
  for (int s : S) kept += s;
  EXPECT_EQ(kept, 1);
  // With it, class c is all there is: its size comes back at once.
  EXPECT_EQ(CondensedNearestNeighborRule(S.data(), set.data(), 4, set.labels.data(), 1, true, 1,
                                         nullptr, nullptr, 1, 2, nullptr, nullptr),
            4);
  EXPECT_EQ(S, std::vector<int>({1, 1, 1, 1}));
}

TEST(CondensedNearestNeighbourTest, MaskLimitsTheCandidates) {
  // Only instances 1 and 4 may join; 2 and 6, which plain CNN adds, may not.
  SelectionSet set = BorderLine();
  FixedDraws draws;
  const char mask[] = {0, 1, 0, 0, 1, 0, 0};
  std::vector<int> S(set.n(), 0);
  EXPECT_EQ(CondensedNearestNeighborRule(S.data(), set.data(), set.n(), set.labels.data(), 1,
                                         false, -1, nullptr, mask, 1, 2, nullptr, nullptr),
            2);
  // The start draw is instance 0 and only masked candidates are tested: 0.9 and
  // 6.0 are both voted class 0 by {0}; 0.9 is right, 6.0 is wrong and joins.
  EXPECT_EQ(S, std::vector<int>({1, 0, 0, 0, 1, 0, 0}));
}

TEST(TomekLinksTest, FindsTheBorderPairFromBothSides) {
  SelectionSet set = BorderLine();
  OrderCache cache(set);
  for (bool cached : {false, true}) {
    SCOPED_TRACE(cached ? "cached" : "searched");
    std::vector<int> S(set.n(), 1);
    S[3] = 2;  // a multiply selected instance comes back as 1
    std::vector<int> origin(2 * set.n()), dest(2 * set.n());
    int links = -1;
    GetTomekLinks(S.data(), set.data(), set.n(), set.labels.data(), 1, origin.data(), dest.data(),
                  &links, 2, nullptr, cached ? cache.neighbors : nullptr);
    ASSERT_EQ(links, 2);
    EXPECT_EQ(origin[0], 5);
    EXPECT_EQ(dest[0], 6);
    EXPECT_EQ(origin[1], 6);
    EXPECT_EQ(dest[1], 5);
    EXPECT_EQ(S, std::vector<int>(set.n(), 1));
  }
}

TEST(TomekLinksTest, LoneSelectedInstanceFormsNoLink) {
  SelectionSet set = BorderLine();
  std::vector<int> S = {0, 0, 1, 0, 0, 0, 0};
  int origin[14], dest[14], links = -1;
  GetTomekLinks(S.data(), set.data(), set.n(), set.labels.data(), 1, origin, dest, &links, 2,
                nullptr, nullptr);
  EXPECT_EQ(links, 0);
}

TEST(CnnTomekLinksTest, DropsTheOtherClassEndOfEveryLink) {
  // CNN keeping class 1 gives {0, 2, 3, 4, 5, 6} (see above); the link 5-6 drops
  // 6 (class 0); the reverse link finds 6 already dropped. Class 1 stays whole.
  SelectionSet set = BorderLine();
  FixedDraws draws;
  std::vector<int> S(set.n(), 0);
  EXPECT_EQ(CNNAndTomekLinks(S.data(), set.data(), set.n(), set.labels.data(), 1, 1, 1, 2,
                             nullptr),
            5);
  EXPECT_EQ(S, std::vector<int>({1, 0, 1, 1, 1, 1, 0}));
}

TEST(OneSidedSelectionTest, CleansLinksThenCondensesTheRest) {
  // Links over the whole set drop 6; CNN keeping class 1 over candidates
  // {0, .., 5} in order: {2, 4, 5} + 0; 0.9 right; 2.0 -> 5 wrong, add 3.
  SelectionSet set = BorderLine();
  OrderCache cache(set);
  FixedDraws draws;
  for (bool cached : {false, true}) {
    SCOPED_TRACE(cached ? "cached" : "searched");
    std::vector<int> S(set.n(), 0);
    EXPECT_EQ(OneSidedSelection(S.data(), set.data(), set.n(), set.labels.data(), 1, 1, 1, 2,
                                nullptr, cached ? cache.neighbors : nullptr, false),
              5);
    EXPECT_EQ(S, std::vector<int>({1, 0, 1, 1, 1, 1, 0}));
  }
}

TEST(ReducedNearestNeighbourTest, CondensesThenRemovesHarmlessInstances) {
  // Condensing (k = 1): {0}; 5.0 wrong -> {0, 2}, restart; 3.4 wrong -> add 6,
  // restart; 3.6 now voted by 6 -> add 5, restart; all right: {0, 2, 5, 6}.
  // Reduction: without 0 every vote stays right (0, 0.9 and 2.0 go to 6), and
  // without 2 too (5.0 and 6.0 go to 5); 5 and 6 are each needed.
  SelectionSet set = BorderLine();
  TempDir dir;
  const std::string path = dir.path() + "/out.txt";
  FILE *out = fopen(path.c_str(), "w");
  GlobalParameters o = SelectionOptions(out);
  o.verbose = 2;
  std::vector<int> S(set.n(), 9);
  EXPECT_EQ(ReducedNearestNeighbor(&o, S.data(), set.data(), set.n(), set.labels.data(), 1, 1, 2,
                                   nullptr, nullptr, nullptr),
            2);
  fclose(out);
  EXPECT_EQ(S, std::vector<int>({0, 0, 0, 0, 0, 1, 1}));
  EXPECT_EQ(ReadFile(path),
            "CNN removed    3 instances out of    7\n"
            "Multiple selected instances by CNN: 0 of 4 selected\n"
            "Accuracy after CNN: 1.000000\n"
            "Accuracy after RNN: 1.000000\n"
            "RNN removed    2 instances out of    4\n");
}

TEST(ReducedNearestNeighbourTest, QuietBelowVerboseTwoAndSameWithCache) {
  SelectionSet set = BorderLine();
  OrderCache cache(set);
  TempDir dir;
  const std::string path = dir.path() + "/out.txt";
  FILE *out = fopen(path.c_str(), "w");
  GlobalParameters o = SelectionOptions(out);
  o.verbose = 1;
  std::vector<int> S(set.n(), 0);
  EXPECT_EQ(ReducedNearestNeighbor(&o, S.data(), set.data(), set.n(), set.labels.data(), 1, 1, 2,
                                   cache.neighbors, nullptr, nullptr),
            2);
  fclose(out);
  EXPECT_EQ(S, std::vector<int>({0, 0, 0, 0, 0, 1, 1}));
  EXPECT_EQ(ReadFile(path), "");
}

TEST(CondensedNearestNeighbourTest, Refusals) {
  SelectionSet set = BorderLine();
  std::vector<int> S(set.n(), 1);
  struct Case {
    const char *name;
    std::function<void()> body;
    const char *line;
  } cases[] = {
      {"CNN with k = 3",
       [&] {
         CondensedNearestNeighborRule(S.data(), set.data(), set.n(), set.labels.data(), 1, false,
                                      -1, nullptr, nullptr, 3, 2, nullptr, nullptr);
       },
       "Invalid arguments: CNN is for k = 1\n"},
      {"CNN+TL with k = 3",
       [&] { CNNAndTomekLinks(S.data(), set.data(), set.n(), set.labels.data(), 1, 1, 3, 2,
                              nullptr); },
       "Invalid arguments: CNN is for k = 1\n"},
      {"OSS with k = 3, after the links",
       [&] {
         OneSidedSelection(S.data(), set.data(), set.n(), set.labels.data(), 1, 1, 3, 2, nullptr,
                           nullptr, false);
       },
       "Invalid arguments: CNN is for k = 1\n"},
      {"OSS with three classes",
       [&] {
         OneSidedSelection(S.data(), set.data(), set.n(), set.labels.data(), 1, 1, 1, 3, nullptr,
                           nullptr, false);
       },
       "Invalid arguments: OSS only available for 2-class problems\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ChildResult r = RunInChild(c.body);
    EXPECT_EQ(r.status, 6);
    EXPECT_EQ(r.output, c.line);
  }
}

}  // namespace
