/*
 * Checks two condensing methods on tiny one-feature sets whose kept instances can be worked out by
 * hand from the distance of each instance to the nearest one of the other class. The direct
 * two-class calls run both with prebuilt neighbour and distance caches and with null ones, and
 * both runs must give the same mask. The dispatcher is then asked for the same methods on the same
 * set, where the counts must match the direct calls, and a neighbour count other than one must end
 * the process.
 */
#include "selection/mss-gcnn.h"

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

// Builds the distance and neighbour matrices in the constructor and releases them at scope end.
// Releasing needs the row count, so n is kept beside the pointers.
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

// Class 0 at 0, 0.5, 1 and class 1 at 10, 10.4: nearest-enemy distances 10,
// 9.5, 9, 9, 9.4.
SelectionSet TwoClusters() {
  return SelectionSet({{0.0}, {0.5}, {1.0}, {10.0}, {10.4}}, {0, 0, 0, 1, 1});
}

TEST(MssTest, FirstOfEachClassInEnemyOrderCoversItsClass) {
  // Order by enemy distance: 2 (9), 3 (9), 4, 1, 0. Instance 2 covers itself,
  // 1 and 0 (each nearer than its own enemy) but not 3 (9 is not below 9);
  // instance 3 covers itself and 4. Kept: 2 and 3.
  SelectionSet set = TwoClusters();
  BothCaches cache(set);
  for (bool cached : {false, true}) {
    SCOPED_TRACE(cached ? "cached" : "computed");
    // Starts with every instance kept, so the zeros expected below prove that the method clears
    // entries itself.
    std::vector<int> S(set.n(), 1);
    EXPECT_EQ(MSSAlgorithm(S.data(), set.data(), set.n(), set.labels.data(), 1,
                           cached ? cache.neighbors : nullptr, cached ? cache.distances : nullptr,
                           nullptr, nullptr),
              2);
    EXPECT_EQ(S, std::vector<int>({0, 0, 1, 1, 0}));
  }
}

TEST(GcnnTest, GrowsPrototypesFromUnabsorbedInstances) {
  // Every draw u = 0 takes the first member of a list. delta = 9, rho delta =
  // 8.91. Start {0, 3}. Pass 1: 0.5 has 9.5 - 0.5 = 9 > 8.91 (absorbed); 1.0
  // has 9 - 1 = 8 (not absorbed) and becomes a prototype; 10.4 has 10 - 0.4.
  // Pass 2 absorbs 0.5 (9.5 - 0.5) and 10.4: done with 3 prototypes.
  struct Case {
    const char *name;
    SelectionSet set;
    std::vector<int> expected;
    int count;
  } cases[] = {
      {"two passes", TwoClusters(), {1, 0, 1, 1, 0}, 3},
      // Diameters below 1 % of delta = 9.92: all absorbed at once.
      {"tight classes", SelectionSet({{0.0}, {0.05}, {0.08}, {10.0}, {10.04}}, {0, 0, 0, 1, 1}),
       {1, 0, 0, 1, 0}, 2},
  };
  // Must outlive the loop: the expected masks hold only while each draw takes the first member of
  // its list.
  FixedDraws draws;
  for (Case &c : cases) {
    BothCaches cache(c.set);
    for (bool cached : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (cached ? ", cached" : ""));
      std::vector<int> S(c.set.n(), 1);
      EXPECT_EQ(GeneralizedCondensedNearestNeighborRule(
                    S.data(), c.set.data(), c.set.n(), c.set.labels.data(), 1,
                    cached ? cache.neighbors : nullptr, 0.99, 2,
                    cached ? cache.distances : nullptr, 1, nullptr, nullptr),
                c.count);
      // In the tight case rho delta = 0.99 x 9.92 = 9.8208. Instance 2 has 9.92 - 0.08 = 9.84,
      // just above it, so the starting prototypes {0, 3} suffice.
      EXPECT_EQ(S, c.expected);
    }
  }
}

// With one class there is no enemy distance to compare with, so one prototype is enough. The draws
// are not fixed here, so only the count is asserted, not which instance stays.
TEST(GcnnTest, OneClassKeepsOnlyTheFirstPrototype) {
  SelectionSet set({{0.0}, {1.5}, {2.385}}, {0, 0, 0});
  std::vector<int> S(3, 1);
  EXPECT_EQ(GeneralizedCondensedNearestNeighborRule(S.data(), set.data(), 3, set.labels.data(), 1,
                                                    nullptr, 0.99, 1, nullptr, 1, nullptr,
                                                    nullptr),
            1);
}

TEST(GcnnTest, DispatchAndRefusal) {
  SelectionSet set = TwoClusters();
  GlobalParameters o = SelectionOptions();
  // Same rho as in the direct calls, so GCNN must again end with three prototypes.
  o.gcnn_rho = 0.99;
  int *data_labels = set.labels.data();
  double **data = set.data();
  int n = set.n();
  for (int algorithm : {ISALGORITHM_MSS, ISALGORITHM_GCNN}) {
    SCOPED_TRACE(isalgorithm[algorithm]);
    FixedDraws draws;
    // All zeros here, ones in the direct calls: the counts must not depend on what S held before.
    std::vector<int> S(set.n(), 0);
    int *s = S.data();
    EXPECT_EQ(InstanceSelectionAlgorithm(&o, algorithm, &s, &data, &n, 1, 0.0, &data_labels, 2,
                                         nullptr, nullptr, nullptr, -1, nullptr, nullptr, nullptr,
                                         nullptr, nullptr, false, nullptr, false, nullptr),
              algorithm == ISALGORITHM_MSS ? 2 : 3);
  }
  // The refusal ends the process, so the call runs in a child whose exit status and message are
  // compared.
  o.k_nn_k = 3;
  ChildResult r = RunInChild([&] {
    std::vector<int> S(set.n(), 0);
    int *s = S.data();
    InstanceSelectionAlgorithm(&o, ISALGORITHM_GCNN, &s, &data, &n, 1, 0.0, &data_labels, 2,
                               nullptr, nullptr, nullptr, -1, nullptr, nullptr, nullptr, nullptr,
                               nullptr, false, nullptr, false, nullptr);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "Not yet implemented: GCNN is for k=1\n");
}

}  // namespace
