/*
 * Checks the Gabriel and relative-neighbourhood graphs, first as adjacency matrices and then
 * through the editing that drops instances outvoted by their graph neighbours. Point sets small
 * enough to link by hand go into a SelectionSet, whose row pointers feed the library. A built
 * graph is copied by Edges before it is released, and the editing runs both with and without a
 * precomputed distance matrix, expecting one answer. The last test reaches the editing through the
 * general dispatcher and then passes an unknown graph kind in a child process, since that call
 * exits.
 */
#include "selection/proximity-graph.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "core/matrix.h"
#include "core/names.h"
#include "selection/instance-selection.h"
#include "selection/selection-fixtures.h"
#include "single/knn-cache.h"
#include "support/test-support.h"

namespace {

// Widens the char flags to int, so a failed comparison prints numbers and not characters. The
// result is a copy, so the matrix can be freed right after.
std::vector<std::vector<int>> Edges(char **graph, int n) {
  std::vector<std::vector<int>> edges(n, std::vector<int>(n));
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) edges[i][j] = graph[i][j];
  return edges;
}

TEST(ProximityGraphTest, GabrielKeepsTheLongSideTheRelativeGraphDrops) {
  // A(0,0), B(2,0), C(1,1.5): for AB, |AC|^2 + |BC|^2 = 6.5 >= |AB|^2 = 4 keeps
  // the Gabriel link, while max(|AC|, |BC|) = 1.80 < |AB| = 2 breaks the
  // relative-neighbourhood one. AC and BC are linked in both.
  SelectionSet set({{0.0, 0.0}, {2.0, 0.0}, {1.0, 1.5}}, {0, 0, 0});
  char **gg = GabrielGraph(set.data(), 2, 3, nullptr, nullptr, nullptr);
  EXPECT_EQ(Edges(gg, 3), (std::vector<std::vector<int>>{{0, 1, 1}, {1, 0, 1}, {1, 1, 0}}));
  FreeProximityGraph(&gg, 3);
  char **rng = RelativeNeighborhoodGraph(set.data(), 2, 3, nullptr, nullptr, nullptr);
  // AC stays because B is not closer to both ends: max(|AB|, |BC|) = 2 against |AC| = 1.80.
  EXPECT_EQ(Edges(rng, 3), (std::vector<std::vector<int>>{{0, 0, 1}, {0, 0, 1}, {1, 1, 0}}));
  FreeProximityGraph(&rng, 3);
}

TEST(ProximityGraphTest, EditingRemovesTheIntruder) {
  // On a line both graphs are the chain of consecutive points:
  // 0 - 1 - 1.5* - 2 - 3 - 6* - 7* (* class 1). 1.5 sees two class-0
  // neighbours and goes; ties go to class 0, so 1, 2 and 3 stay and 6 (one
  // neighbour of each class) goes; 7 sees only 6 and stays.
  SelectionSet set({{0.0}, {1.0}, {1.5}, {2.0}, {3.0}, {6.0}, {7.0}}, {0, 0, 1, 0, 0, 1, 1});
  int **neighbors = nullptr;
  double **distances = nullptr;
  int size = 0;
  ConstructAllNeighborsCache(set.data(), set.n(), 1, &distances, &neighbors, nullptr, nullptr,
                             &size, nullptr, false);
  for (int kind : {PROXIMITY_GABRIEL, PROXIMITY_RELATIVENEIGHBORHOOD}) {
    for (bool cached : {false, true}) {
      SCOPED_TRACE(std::string(proximity[kind]) + (cached ? ", cached" : ""));
      // The fill value 3 means neither kept nor dropped, so an entry the editing left unwritten
      // would show up.
      std::vector<int> S(set.n(), 3);
      EXPECT_EQ(RelativeNeighborhoodGraphEditing(kind, S.data(), set.data(), set.n(),
                                                 set.labels.data(), 2, 1, nullptr,
                                                 cached ? distances : nullptr, nullptr),
                5);
      // Votes are taken on the whole graph, not on what is left so far: with 6 already gone, 7
      // would be linked to 3 of class 0 and would go too.
      EXPECT_EQ(S, std::vector<int>({1, 1, 0, 1, 1, 0, 1}));
    }
  }
  FreeCacheMatrix(&neighbors, set.n());
  FreeScalarMatrix(&distances, set.n());
}

// Without neighbours both classes have zero votes, and the tie goes to class 0.
TEST(ProximityGraphTest, LoneInstanceStaysOnlyInClassZero) {
  for (int label : {0, 1}) {
    SCOPED_TRACE(label);
    SelectionSet set({{2.385}}, {label});
    int S[1] = {7};
    EXPECT_EQ(RelativeNeighborhoodGraphEditing(PROXIMITY_GABRIEL, S, set.data(), 1,
                                               set.labels.data(), 2, 1, nullptr, nullptr, nullptr),
              label == 0 ? 1 : 0);
    EXPECT_EQ(S[0], label == 0 ? 1 : 0);
  }
}

TEST(ProximityGraphTest, DispatchAndBadKind) {
  SelectionSet set({{0.0}, {1.0}, {1.5}, {2.0}, {3.0}, {6.0}, {7.0}}, {0, 0, 1, 0, 0, 1, 1});
  GlobalParameters o = SelectionOptions();
  o.proximity_graph = PROXIMITY_RELATIVENEIGHBORHOOD;
  std::vector<int> S(set.n(), 0);
  // The dispatcher takes the addresses of these values, so they need variables of their own.
  int *s = S.data();
  double **data = set.data();
  int n = set.n();
  int *labels = set.labels.data();
  EXPECT_EQ(InstanceSelectionAlgorithm(&o, ISALGORITHM_RNGE, &s, &data, &n, 1, 0.0, &labels, 2,
                                       nullptr, nullptr, nullptr, -1, nullptr, nullptr, nullptr,
                                       nullptr, nullptr, false, nullptr, false, nullptr),
            5);
  ChildResult r = RunInChild([&] {
    RelativeNeighborhoodGraphEditing(2, S.data(), set.data(), set.n(), set.labels.data(), 2, 1,
                                     nullptr, nullptr, nullptr);
  });
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.output, "Unspecified error: Bad PG option\n");
}

}  // namespace
