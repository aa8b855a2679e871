#include "multilabel/balanced-kmeans.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/test-support.h"

namespace {

// Label columns over four instances:
//   label 0: 1 1 0 0    label 1: 1 1 0 0    label 2: 0 0 1 1    label 3: 0 0 1 0
// Instance lists are the rows of that table.
std::vector<std::vector<int>> kLists = {{0, 1}, {0, 1}, {2, 3}, {2}};

struct Result {
  std::vector<std::vector<int>> clusters;
};

Result Cluster(int k, const std::vector<int> &label_list, int iterations, bool balanced,
               const std::vector<std::vector<int>> &lists = kLists) {
  const int m = static_cast<int>(label_list.size());
  std::vector<int *> rows;
  std::vector<int> counts;
  for (const auto &l : lists) {
    rows.push_back(const_cast<int *>(l.data()));
    counts.push_back(static_cast<int>(l.size()));
  }
  std::vector<std::vector<int>> storage(k, std::vector<int>(m, -1));
  std::vector<int *> clusters;
  for (auto &c : storage) clusters.push_back(c.data());
  std::vector<int> sizes(k, -1);
  BalancedKMeans(k, label_list.data(), m, rows.data(), counts.data(), iterations,
                 static_cast<int>(lists.size()), clusters.data(), sizes.data(), balanced);
  Result r;
  for (int c = 0; c < k; c++) {
    r.clusters.emplace_back(storage[c].begin(), storage[c].begin() + sizes[c]);
  }
  return r;
}

using Clusters = std::vector<std::vector<int>>;

}  // namespace

TEST(BalancedKMeans, HandComputedPasses) {
  struct Case {
    const char *name;
    int k, iterations;
    bool balanced;
    Clusters expected;
  } cases[] = {
      // Pass 1: both centres are column 0 = column 1, so every distance ties and
      // every label goes to cluster 0; label 1 (distance 0, placed after label 0
      // at distance 0) stands first, then label 3 (sqrt 3) before label 2 (2).
      {"plain, one pass: one cluster", 2, 1, false, {{1, 0, 3, 2}, {}}},
      // Pass 2: centre 0 is the mean (.5, .5, .5, .25), centre 1 still (1, 1, 0, 0):
      // labels 0 and 1 are at 0 from centre 1; label 2 at sqrt(1.3125) from
      // centre 0 (against 2), label 3 at sqrt(.8125) (against sqrt 3).
      {"plain, two passes: split", 2, 2, false, {{3, 2}, {1, 0}}},
      // Capacity 2: label 2 overflows cluster 0 as its farthest member and moves
      // to cluster 1; label 3 then overflows cluster 0 again, moves and, nearer
      // (sqrt 3 < 2), stands before label 2.
      {"balanced, one pass", 2, 1, true, {{1, 0}, {3, 2}}},
      {"no pass: all empty", 2, 0, true, {{}, {}}},
      // One cluster: from pass 2 on the centre is the mean (.5, .5, .5, .25), and
      // labels 0, 1 and 3 all lie at sqrt(.8125) from it (label 2 at sqrt(1.3125)),
      // so each later one of the three stands before the earlier ones.
      {"one cluster takes all", 1, 3, true, {{3, 1, 0, 2}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Cluster(c.k, {0, 1, 2, 3}, c.iterations, c.balanced).clusters, c.expected);
  }
}

TEST(BalancedKMeans, ReturnsLabelNumbersOfTheList) {
  // The same columns under the label numbers 7, 5, 2, 4 of a node's list:
  // label 7 is column 0 ... label 4 is column 3 (lists rewritten accordingly).
  const Clusters lists = {{5, 7}, {5, 7}, {2, 4}, {2}};
  EXPECT_EQ(Cluster(2, {7, 5, 2, 4}, 2, false, lists).clusters, (Clusters{{4, 2}, {5, 7}}));
}

TEST(BalancedKMeans, BalancedSizesRespectTheCapacity) {
  // Seven labels, three clusters: capacity ceil(7 / 3) = 3. Instance lists from a
  // fixed linear congruential sequence (not random()).
  unsigned state = 12345;
  Clusters lists(20);
  for (auto &l : lists) {
    for (int label = 0; label < 7; label++) {
      state = state * 1103515245u + 12345u;
      if ((state >> 16) % 3 == 0) l.push_back(label);
    }
  }
  for (int iterations : {1, 5, 50}) {
    SCOPED_TRACE(iterations);
    const Result r = Cluster(3, {0, 1, 2, 3, 4, 5, 6}, iterations, true, lists);
    std::vector<int> seen(7, 0);
    int total = 0;
    for (const auto &c : r.clusters) {
      EXPECT_LE(c.size(), 3u);
      total += static_cast<int>(c.size());
      for (int label : c) seen[label]++;
    }
    EXPECT_EQ(total, 7);
    EXPECT_EQ(seen, std::vector<int>(7, 1));
  }
}

TEST(BalancedKMeans, MoreClustersThanLabelsIsRefused) {
  struct Case {
    const char *name;
    int k;
    const char *line;
  } cases[] = {
      {"k above m", 5, "Invalid arguments: Balanced k-means: 5 clusters for 4 labels\n"},
      {"k zero", 0, "Invalid arguments: Balanced k-means: 0 clusters for 4 labels\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult r = RunInChild([&] { Cluster(c.k, {0, 1, 2, 3}, 1, true); });
    EXPECT_EQ(r.status, 6);
    EXPECT_EQ(r.output, c.line);
  }
}

TEST(BalancedKMeans, DistanceToACentre) {
  // Column 2 is (0, 0, 1, 1); centre (0.5, 0, 1, 0): sqrt(0.25 + 0 + 0 + 1).
  int rows[4][4] = {{1, 1, 0, 0}, {1, 1, 0, 0}, {0, 0, 1, 1}, {0, 0, 1, 0}};
  int *Y[4] = {rows[0], rows[1], rows[2], rows[3]};
  const double centre[4] = {0.5, 0.0, 1.0, 0.0};
  EXPECT_DOUBLE_EQ(DistanceFromLabelToCluster(2, centre, Y, 4), std::sqrt(1.25));
}
