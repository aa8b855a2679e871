// Clustering of rows: bisecting k-means, agglomerative linkage, renumbering and
// the silhouette.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/distance.h"
#include "core/matrix.h"
#include "core/parameters.h"
#include "multilabel/label-clustering.h"
#include "multilabel/ml-fixture.h"

namespace {

// One-dimensional rows at the given positions.
struct Rows {
  std::vector<std::vector<double>> values;
  std::vector<double *> pointers;
  explicit Rows(const std::vector<double> &positions) {
    for (double p : positions) values.push_back({p});
    for (auto &v : values) pointers.push_back(v.data());
  }
  double **data() { return pointers.data(); }
  int count() const { return static_cast<int>(values.size()); }
};

struct Partition {
  int **rows = nullptr;
  int n;
  Partition(int r, int count) : n(r) {
    if (r > 0) AllocateIntegerMatrix(&rows, r, count > 0 ? count : 1);
  }
  ~Partition() {
    if (rows != nullptr) FreeIntegerMatrix(&rows, n);
  }
  std::vector<int> Row(int r, int count) const { return std::vector<int>(rows[r], rows[r] + count); }
};

using Linkage = void (*)(const GlobalParameters *, int **, double **, int, int, int **);

// Runs a linkage on the rows and returns its standard output.
std::string Cluster(Linkage linkage, Rows *rows, Partition *partition) {
  GlobalParameters p = TestParameters();
  testing::internal::CaptureStdout();
  linkage(&p, partition->rows, rows->data(), rows->count(), 1, nullptr);
  return testing::internal::GetCapturedStdout();
}

}  // namespace

TEST(LabelClustering, ReindexClustersNumbersByFirstAppearance) {
  int row[] = {3, 3, 1, 3, 1};
  ReindexClusters(row, 5);
  EXPECT_EQ(std::vector<int>(row, row + 5), (std::vector<int>{0, 0, 1, 0, 1}));
}

TEST(LabelClustering, TwoRowsPrintTheirDistancesAndBothPartitions) {
  Rows rows({0.5, 3.0});
  Partition partition(2, 2);
  const std::string out = Cluster(SingleLinkageClustering, &rows, &partition);
  EXPECT_EQ(partition.Row(0, 2), (std::vector<int>{0, 1}));
  EXPECT_EQ(partition.Row(1, 2), (std::vector<int>{0, 0}));
  // The diagonal is the absent distance 1e21 in "%6.4lf" form; the partition is
  // printed before and after renumbering.
  EXPECT_EQ(out,
            "[1000000000000000000000.0000, 2.5000],\n"
            "[2.5000, 1000000000000000000000.0000],\n"
            "Single link partition\n  0   1 \n  0   0 \n"
            "Single link partition\n  0   1 \n  0   0 \n");
}

TEST(LabelClustering, OneAndZeroRowsStillPrintThePartitionTwice) {
  Rows one({2.385});
  Partition p1(1, 1);
  EXPECT_EQ(Cluster(CompleteLinkageClustering, &one, &p1),
            "[1000000000000000000000.0000],\nSingle link partition\n  0 \n"
            "Single link partition\n  0 \n");
  EXPECT_EQ(p1.Row(0, 1), std::vector<int>{0});
  Rows none({});
  Partition p0(0, 0);
  EXPECT_EQ(Cluster(SingleLinkageClustering, &none, &p0),
            "Single link partition\nSingle link partition\n");
}

TEST(LabelClustering, SingleAndCompleteLinkageMergeDifferently) {
  // Positions 4, 16, 27, 29: both merge {27, 29} first. Single linkage then joins
  // 16 to it (16 to 27 is 11, nearer than 16 to 4, 12); complete linkage measures
  // 16 to {27, 29} by its far member (13) and joins 4 and 16 instead.
  const struct {
    const char *name;
    Linkage linkage;
    std::vector<int> two_clusters;
  } cases[] = {{"single", SingleLinkageClustering, {0, 1, 1, 1}},
               {"complete", CompleteLinkageClustering, {0, 0, 1, 1}},
               {"average", AverageLinkageClustering, {0, 0, 1, 1}},
               {"ward", WardClustering, {0, 0, 1, 1}}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Rows rows({4, 16, 27, 29});
    Partition partition(4, 4);
    Cluster(c.linkage, &rows, &partition);
    EXPECT_EQ(partition.Row(0, 4), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(partition.Row(1, 4), (std::vector<int>{0, 1, 2, 2}));
    EXPECT_EQ(partition.Row(2, 4), c.two_clusters);
    EXPECT_EQ(partition.Row(3, 4), (std::vector<int>{0, 0, 0, 0}));
  }
}

TEST(LabelClustering, AfterAMergeOnlyTheMergedRowLooksForItsNearestCluster) {
  // Positions 11, 20, 31, 43, 51, 56 under complete linkage: {51, 56} (5) and
  // {11, 20} (9) merge first. Row 31 kept 20 as its nearest, redirected to {11, 20}
  // (now 20 away), and row 43 kept 51, redirected to {51, 56} (now 13 away); neither
  // looks again, so the pair 31, 43 (12 apart) goes unseen and 43 joins {51, 56}.
  // A fresh search would merge 31 and 43; the kept nearest rows are what existing
  // results rely on.
  Rows rows({11, 20, 31, 43, 51, 56});
  Partition partition(6, 6);
  Cluster(CompleteLinkageClustering, &rows, &partition);
  EXPECT_EQ(partition.Row(2, 6), (std::vector<int>{0, 0, 1, 2, 3, 3}));
  EXPECT_EQ(partition.Row(3, 6), (std::vector<int>{0, 0, 1, 2, 2, 2}));
}

TEST(LabelClustering, BisectingKMeansSplitsTheWidestClusterNext) {
  // Three tight groups, two of them near each other: the first split separates the
  // far group, the second splits the wider of the two clusters, the near pair.
  GlobalParameters p = TestParameters();
  srandom(7);
  Rows rows({0.0, 0.2, 5.0, 5.2, 100.0, 100.2});
  Partition partition(3, 6);
  BisectingkMeans(&p, partition.rows, rows.data(), 6, 1, 3, nullptr, nullptr);
  EXPECT_EQ(partition.Row(0, 6), (std::vector<int>(6, 0)));
  const std::vector<int> first = partition.Row(1, 6);
  EXPECT_EQ(first[0], first[2]);
  EXPECT_NE(first[0], first[4]);
  const std::vector<int> second = partition.Row(2, 6);
  for (int g = 0; g < 3; g++) EXPECT_EQ(second[2 * g], second[2 * g + 1]);
  EXPECT_NE(second[0], second[2]);
  EXPECT_NE(second[2], second[4]);
  EXPECT_NE(second[0], second[4]);
  EXPECT_EQ(second[4], first[4]);
}

TEST(LabelClustering, SSEIsTheMeanDistanceToTheCentroid) {
  GlobalParameters p = TestParameters();
  Rows rows({1.0, 3.0, 10.0});
  const int partition[] = {0, 0, 1};
  // Members 1 and 3, centroid 2: each at distance 1.
  EXPECT_DOUBLE_EQ(SSE(&p, partition, 0, rows.data(), 1, nullptr, 3, nullptr), 1.0);
  EXPECT_DOUBLE_EQ(SSE(&p, partition, 1, rows.data(), 1, nullptr, 3, nullptr), 0.0);
  EXPECT_DOUBLE_EQ(SSE(&p, partition, 2, rows.data(), 1, nullptr, 3, nullptr), 0.0);
  // The selection leaves 3 out: the only member sits on its centroid.
  const int selection[] = {1, 0, 1};
  EXPECT_DOUBLE_EQ(SSE(&p, partition, 0, rows.data(), 1, nullptr, 3, selection), 0.0);
  // The same rows in SparseRow form.
  MLSet sparse = MakeMLSet({{1.0}, {3.0}, {10.0}}, {{0}, {0}, {0}}, 1, true);
  EXPECT_DOUBLE_EQ(SSE(&p, partition, 0, sparse.data(), 1, sparse.index_or_null(), 3, nullptr),
                   1.0);
}

TEST(LabelClustering, SilhouetteOfAnInstanceAloneIsOne) {
  Rows rows({0.0, 10.0, 11.0});
  const int partition[] = {0, 1, 1};
  double c0[] = {0.0}, c1[] = {10.5};
  double *centroids[] = {c0, c1};
  const int sizes[] = {1, 2};
  // A = 0 (only itself), B = (10 + 11) / 2.
  EXPECT_DOUBLE_EQ(SilhouetteCoefficient(rows.data()[0], 0, rows.data(), partition, 3, 1,
                                         centroids, 2, sizes),
                   1.0);
  // Row 10: A = (0 + 1) / 2 = 0.5, B = 10: (10 - 0.5) / 10.
  EXPECT_DOUBLE_EQ(SilhouetteCoefficient(rows.data()[1], 1, rows.data(), partition, 3, 1,
                                         centroids, 2, sizes),
                   0.95);
  EXPECT_NEAR(SilhouetteScore(rows.data(), partition, 3, 1, centroids, 2, sizes),
              (1.0 + 0.95 + (11.0 - 0.5) / 11.0) / 3.0, 1e-12);
  // Distances given instead of computed give the very same score.
  double d0[] = {0.0, 10.0, 11.0}, d1[] = {10.0, 0.0, 1.0}, d2[] = {11.0, 1.0, 0.0};
  double *distances[] = {d0, d1, d2};
  EXPECT_EQ(SilhouetteScore(rows.data(), partition, 3, 1, centroids, 2, sizes, distances),
            SilhouetteScore(rows.data(), partition, 3, 1, centroids, 2, sizes));
  // With one cluster there is nothing to compare with.
  const int together[] = {0, 0, 0};
  const int all[] = {3};
  EXPECT_EQ(SilhouetteCoefficient(rows.data()[0], 0, rows.data(), together, 3, 1, centroids, 1,
                                  all),
            0.0);
}

// The score read from the distances held, where the rows of the same own and other
// cluster walk both lists together four at a time and the rest one by one, is the
// score of the rows scanned one by one, bit for bit: the same sums in the same
// order. The partitions leave groups of every size from one to past eight (and a
// cluster empty), and the other clusters are given or found from the centroids.
TEST(LabelClustering, SilhouetteFromHeldDistancesIsTheScannedOne) {
  const int n = 41, features = 3;
  unsigned state = 5;
  std::vector<std::vector<double>> values(n, std::vector<double>(features));
  std::vector<double *> rows(n);
  for (int i = 0; i < n; i++) {
    for (double &v : values[i]) {
      state = state * 1103515245u + 12345u;
      v = static_cast<double>((state >> 8) % 100000) / 7919.0;
    }
    rows[i] = values[i].data();
  }
  std::vector<std::vector<double>> between(n, std::vector<double>(n));
  std::vector<double *> distances(n);
  for (int i = 0; i < n; i++) {
    for (int j = 0; j < n; j++) between[i][j] = EuclideanDistance(rows[i], rows[j], features);
    distances[i] = between[i].data();
  }
  struct Case {
    int k;
    int stride;  // partition[i] = (i * stride + i / 5) % k
    bool given;  // other clusters given, else found from the centroids
    int empty;   // a cluster no row is in (-1 for none)
  };
  const Case cases[] = {{1, 1, false, -1}, {1, 1, true, -1}, {2, 1, false, -1},
                        {3, 2, true, -1},  {4, 3, false, -1}, {5, 3, true, 2},
                        {7, 5, true, -1},  {10, 7, false, 4}, {10, 3, true, -1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.k * 100 + c.stride);
    std::vector<int> partition(n), sizes(c.k, 0), other(n);
    for (int i = 0; i < n; i++) {
      int p = (i * c.stride + i / 5) % c.k;
      if (p == c.empty) p = (p + 1) % c.k;
      partition[i] = p;
      sizes[p]++;
      // Every other cluster in turn, so that the pairs' groups differ in size.
      other[i] = c.k == 1 ? -1 : (p + 1 + (i / 3) % (c.k - 1)) % c.k;
    }
    std::vector<double *> centroids(c.k);
    for (int j = 0; j < c.k; j++) centroids[j] = rows[(j * 11) % n];
    const int *others = c.given ? other.data() : nullptr;
    const double scanned = SilhouetteScore(rows.data(), partition.data(), n, features,
                                           centroids.data(), c.k, sizes.data(), nullptr, others);
    const double held = SilhouetteScore(rows.data(), partition.data(), n, features,
                                        centroids.data(), c.k, sizes.data(), distances.data(),
                                        others);
    EXPECT_EQ(memcmp(&scanned, &held, sizeof held), 0) << scanned << " " << held;
    if (c.k > 1) {
      EXPECT_NE(scanned, 0.0);
    }
  }
}
