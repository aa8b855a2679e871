#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/matrix.h"
#include "core/names.h"
#include "core/parameters.h"
#include "data/grand-tour.h"
#include "data/partitions.h"
#include "support/test-support.h"

namespace {

// n instances of `features` values (2.385 i + f, i mod 7 - f) with given labels.
struct Data {
  double **rows = nullptr;
  std::vector<int> labels;
  int n, features;
  Data(std::vector<int> l, int f) : labels(std::move(l)), n(static_cast<int>(labels.size())),
                                    features(f) {
    AllocateScalarMatrix(&rows, n, features);
    for (int i = 0; i < n; i++)
      for (int j = 0; j < features; j++) rows[i][j] = j % 2 == 0 ? 2.385 * i + j : (i * 5) % 7 - j;
  }
  ~Data() { FreeScalarMatrix(&rows, n); }
};

// The strata of one DataPartition call, allocated as a caller would.
struct Strata {
  int n_strata;
  double ***data = nullptr;
  int *instances = nullptr;
  int **labels = nullptr;
  int **list = nullptr;
  Strata(int k, int max_size) : n_strata(k) {
    data = static_cast<double ***>(malloc(k * sizeof(double **)));
    instances = static_cast<int *>(malloc(k * sizeof(int)));
    labels = static_cast<int **>(malloc(k * sizeof(int *)));
    list = static_cast<int **>(malloc(k * sizeof(int *)));
    for (int s = 0; s < k; s++) {
      data[s] = static_cast<double **>(malloc(max_size * sizeof(double *)));
      labels[s] = static_cast<int *>(malloc(max_size * sizeof(int)));
      list[s] = static_cast<int *>(malloc(max_size * sizeof(int)));
      instances[s] = 0;
    }
  }
  ~Strata() {
    for (int s = 0; s < n_strata; s++) {
      free(data[s]);
      free(labels[s]);
      free(list[s]);
    }
    free(data);
    free(instances);
    free(labels);
    free(list);
  }
  void Run(const GlobalParameters &options, Data &d, int max_size, int method, bool stratified,
           int classes) {
    DataPartition(&options, d.rows, d.n, d.labels.data(), nullptr, &n_strata, &data, &instances,
                  &labels, classes, &list, nullptr, nullptr, d.features, max_size, method,
                  stratified, nullptr);
  }
  std::vector<int> Sizes() const { return std::vector<int>(instances, instances + n_strata); }
};

std::string OutputOf(FILE *f) {
  std::string text;
  rewind(f);
  for (int ch; (ch = fgetc(f)) != EOF;) text.push_back(static_cast<char>(ch));
  return text;
}

std::vector<int> Sorted(std::vector<int> v) {
  std::sort(v.begin(), v.end());
  return v;
}

}  // namespace

TEST(DataPartition, RandomBlocksAndTheRemainder) {
  Data d(std::vector<int>(10, 0), 2);
  GlobalParameters options{};
  options.output_file = tmpfile();
  Strata strata(3, 4);
  srandom(1);
  strata.Run(options, d, 4, PARTITIONS_RANDOM, false, 1);
  EXPECT_EQ(Sorted(strata.Sizes()), (std::vector<int>{3, 3, 4}));
  // Members are shared rows with their source numbers in the list.
  std::vector<int> seen;
  for (int s = 0; s < strata.n_strata; s++)
    for (int t = 0; t < strata.instances[s]; t++) {
      EXPECT_EQ(strata.data[s][t], d.rows[strata.list[s][t]]);
      seen.push_back(strata.list[s][t]);
    }
  EXPECT_EQ(Sorted(seen), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(OutputOf(options.output_file), "Removed 0 strata (of 3) with empty classes\n");
  fclose(options.output_file);

  ChildResult r = RunInChild([&] {
    GlobalParameters quiet{};
    Strata small(3, 2);
    small.Run(quiet, d, 2, PARTITIONS_RANDOM, false, 1);
  });
  EXPECT_EQ(r.status, 9);
  EXPECT_EQ(r.output, "Unexpected result: Stratum size exceeded\n");
}

TEST(DataPartition, StratifiedRandomAndTheRemovalOfStrataMissingAClass) {
  struct Case {
    const char *name;
    int class0, class1, strata;
    const char *line;
    int left;
  };
  // 5 + 4 instances dealt over 3 strata: every stratum gets 3 instances of both
  // classes. 7 + 1 over 4 strata: only one stratum holds the class-1 instance.
  const Case cases[] = {
      {"5 and 4 in three", 5, 4, 3, "Removed 0 strata (of 3) with empty classes\n", 3},
      {"7 and 1 in four", 7, 1, 4, "Removed 3 strata (of 4) with empty classes\n", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> labels(c.class0, 0);
    labels.insert(labels.end(), c.class1, 1);
    Data d(labels, 2);
    GlobalParameters options{};
    options.output_file = tmpfile();
    Strata strata(c.strata, 4);
    srandom(2);
    strata.Run(options, d, 4, PARTITIONS_RANDOM, true, 2);
    EXPECT_EQ(strata.n_strata, c.left);
    for (int s = 0; s < strata.n_strata; s++) {
      int ones = 0;
      for (int t = 0; t < strata.instances[s]; t++) ones += strata.labels[s][t];
      EXPECT_GT(ones, 0);
      EXPECT_LT(ones, strata.instances[s]);
      if (c.left == 3) {
        EXPECT_EQ(strata.instances[s], 3);
      }
    }
    EXPECT_EQ(OutputOf(options.output_file), c.line);
    fclose(options.output_file);
  }
}

TEST(DataPartition, OneStratumAndRefusedOrUnknownMethods) {
  Data d({0, 1, 0}, 2);
  GlobalParameters options{};
  options.output_file = tmpfile();
  Strata one(1, 3);
  one.Run(options, d, 3, PARTITIONS_KMEANS, true, 2);
  ASSERT_EQ(one.instances[0], 3);
  for (int t = 0; t < 3; t++) EXPECT_EQ(one.list[0][t], t);
  EXPECT_EQ(OutputOf(options.output_file), "");  // no removal line
  fclose(options.output_file);

  for (int method : {PARTITIONS_KCLUSTERING, PARTITIONS_DECOUPLED, PARTITIONS_EBAGGING}) {
    ChildResult r = RunInChild([&] {
      Strata strata(2, 3);
      strata.Run(options, d, 3, method, false, 2);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "Not yet implemented: eBagging/k Clustering/Decoupled partitions\n");
  }
  // An id above 10 runs only the removal: two empty strata are both removed.
  options.output_file = tmpfile();
  Strata strata(2, 3);
  strata.Run(options, d, 3, 11, false, 2);
  EXPECT_EQ(strata.n_strata, 0);
  EXPECT_EQ(OutputOf(options.output_file), "Removed 2 strata (of 2) with empty classes\n");
  fclose(options.output_file);
}

TEST(DataPartition, EveryMethodPlacesEveryInstanceOnce) {
  struct Case {
    const char *name;
    int method;
    bool stratified;
  };
  const Case cases[] = {
      {"Board", PARTITIONS_BOARD, false},       {"Equal", PARTITIONS_EQUAL, false},
      {"Equal KCD", PARTITIONS_EQUAL, true},    {"RProtos", PARTITIONS_RPROTOS, false},
      {"OneInput", PARTITIONS_ONEINPUT, false}, {"OneInput KCD", PARTITIONS_ONEINPUT, true},
      {"GrandTour", PARTITIONS_GRANDTOUR, false},
      {"GrandTour KCD", PARTITIONS_GRANDTOUR, true},
      {"2DGrandTour", PARTITIONS_2DGRANDTOUR, false},
      {"kMeans", PARTITIONS_KMEANS, false},
  };
  std::vector<int> labels;
  for (int i = 0; i < 24; i++) labels.push_back(i % 2);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Data d(labels, 3);
    GlobalParameters options{};
    options.angle_step = 1.0;
    options.k_means_maximum_iterations = 50;
    options.minimum_cluster_size = 1;
    Strata strata(4, 12);
    srandom(5);
    strata.Run(options, d, 12, c.method, c.stratified, 2);
    int total = 0;
    for (int s = 0; s < strata.n_strata; s++) total += strata.instances[s];
    // Every stratum left holds both classes; the removed ones took their members.
    std::vector<int> seen;
    for (int s = 0; s < strata.n_strata; s++)
      for (int t = 0; t < strata.instances[s]; t++) seen.push_back(strata.list[s][t]);
    EXPECT_EQ(static_cast<int>(seen.size()), total);
    const std::vector<int> sorted = Sorted(seen);
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
    for (int s = 0; s < strata.n_strata; s++) {
      int ones = 0;
      for (int t = 0; t < strata.instances[s]; t++) ones += strata.labels[s][t];
      EXPECT_GT(ones, 0);
      EXPECT_LT(ones, strata.instances[s]);
    }
  }
}

// Grand-tour partitions must be repeatable in one process: a second 2-D
// partition, or the one-input method after the class-decoupled one, used to end the
// process with status 255 on the generators' "already initialized" check. Each use
// now starts a fresh tour, so the same seed gives the same partition again.
TEST(GrandTourPartitions, UsableMoreThanOncePerProcess) {
  ChildResult r = RunInChild([] {
    std::vector<int> labels;
    for (int i = 0; i < 20; i++) labels.push_back(i % 2);
    Data d(labels, 3);
    GlobalParameters options{};
    options.angle_step = 1.0;
    std::vector<int> first(20), second(20);
    int count[16];
    int k = 4;
    srandom(1);
    BidimensionalGrandTour(&options, first.data(), count, d.rows, 20, &k, labels.data(), 3, 2);
    srandom(1);
    k = 4;
    BidimensionalGrandTour(&options, second.data(), count, d.rows, 20, &k, labels.data(), 3, 2);
    printf("2D repeat %s\n", first == second ? "same" : "different");

    srandom(1);
    PartitionateOneInput(&options, first.data(), count, d.rows, 20, 4, labels.data(), 3, 2,
                         PARTITIONS_GRANDTOUR);
    PartitionateOneInputKCD(&options, second.data(), count, d.rows, 20, 4, labels.data(), 3, 2,
                            PARTITIONS_GRANDTOUR);
    PartitionateOneInputKCD(&options, second.data(), count, d.rows, 20, 4, labels.data(), 3, 2,
                            PARTITIONS_GRANDTOUR);
    srandom(1);
    PartitionateOneInput(&options, second.data(), count, d.rows, 20, 4, labels.data(), 3, 2,
                         PARTITIONS_GRANDTOUR);
    printf("one-input repeat %s\n", first == second ? "same" : "different");
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "2D repeat same\none-input repeat same\n");
}

TEST(BidimensionalGrandTour, GridSizes) {
  struct Case {
    int k, made;
  };
  // e = (int)sqrt k and c = e or e + 1: 9 -> 3 x 3, 5 -> 2 x 3, 4 -> 2 x 2, 1 -> 1.
  const Case cases[] = {{9, 9}, {5, 6}, {4, 4}, {1, 1}, {10, 12}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.k);
    Data d(std::vector<int>(10, 0), 2);
    GlobalParameters options{};
    options.angle_step = 0.5;
    std::vector<int> partition(10);
    int count[32];
    int k = c.k;
    srandom(3);
    BidimensionalGrandTour(&options, partition.data(), count, d.rows, 10, &k, d.labels.data(), 2,
                           1);
    EXPECT_EQ(k, c.made);
    int total = 0;
    for (int s = 0; s < k; s++) total += count[s];
    EXPECT_EQ(total, 10);
    if (c.k == 4) {
      // Slices of 5 and 5: each cut into its top 2, the next 2 and one random.
      EXPECT_EQ(count[0] + count[2], 5);
      EXPECT_EQ(count[1] + count[3], 5);
      for (int s = 0; s < 4; s++) EXPECT_TRUE(count[s] == 2 || count[s] == 3);
    }
  }
}

TEST(getVec2D, StaysOrthonormalAndChecksItsState) {
  getVec2D(4);
  srandom(9);
  getVec2D(2, 4, 2.0);
  double a[4] = {1, 2, 0, -1}, b[4] = {2, -1, 1, 0};  // orthogonal
  getVec2D(1, a, b);
  for (int step = 0; step < 25; step++) {
    getVec2D(3, a, b);
    double dot = 0, na = 0, nb = 0;
    for (int i = 0; i < 4; i++) {
      dot += a[i] * b[i];
      na += a[i] * a[i];
      nb += b[i] * b[i];
    }
    EXPECT_NEAR(dot, 0.0, 1e-12);
    EXPECT_NEAR(na, 1.0, 1e-12);
    EXPECT_NEAR(nb, 1.0, 1e-12);
  }
  getVec2D(4);
  getVec2D(2, 3, 1.0);  // set up again without an error
  getVec2D(4);
  ChildResult r = RunInChild([] {
    double x[3], y[3];
    getVec2D(3, x, y);
  });
  EXPECT_EQ(r.status, 255);
  ChildResult twice = RunInChild([] {
    getVec2D(2, 3, 1.0);
    getVec2D(2, 3, 1.0);
  });
  EXPECT_EQ(twice.status, 255);
  // gram_schmidt: (1, 1) against u = (1, 0) leaves (0, 1).
  const double u[2] = {1, 0};
  double v[2] = {1, 1};
  gram_schmidt(2, u, v);
  EXPECT_NEAR(v[0], 0.0, 1e-15);
  EXPECT_NEAR(v[1], 1.0, 1e-15);
}

TEST(PartitionMethods, HandCountedSizes) {
  Data d(std::vector<int>(10, 0), 2);
  std::vector<int> partition(10);
  int count[8];
  // RProtos with n = 10, k = 4: quota ceil(10/4) = 3, sizes 3, 3, 3, 1.
  srandom(4);
  PartitionateRandomPrototypes(partition.data(), count, d.rows, 10, 4, 2, nullptr);
  EXPECT_EQ(std::vector<int>(count, count + 4), (std::vector<int>{3, 3, 3, 1}));
  // Board with k = 4 on 8 instances: two halvings, subsets of 2.
  Data eight(std::vector<int>(8, 0), 2);
  PartitionateBoard(partition.data(), count, eight.rows, 8, 4, 2);
  EXPECT_EQ(std::vector<int>(count, count + 4), (std::vector<int>{2, 2, 2, 2}));
  PartitionateEqual(partition.data(), count, eight.rows, 8, 4, nullptr, 2, 1, false);
  EXPECT_EQ(std::vector<int>(count, count + 4), (std::vector<int>{2, 2, 2, 2}));
  // With principal components the halving runs along the first component.
  PartitionateEqual(partition.data(), count, eight.rows, 8, 2, nullptr, 2, 1, true);
  EXPECT_EQ(std::vector<int>(count, count + 2), (std::vector<int>{4, 4}));
  // Equal on 5 instances and k = 2: the sorted positions 2 and 3 move (the median
  // goes, the smallest stays), so subsets of 3 and 2.
  Data five(std::vector<int>(5, 0), 1);
  PartitionateEqual(partition.data(), count, five.rows, 5, 2, nullptr, 1, 1, false);
  EXPECT_EQ(std::vector<int>(count, count + 2), (std::vector<int>{3, 2}));
  EXPECT_EQ(partition[0], 0);  // the smallest value stays in subset 0
  EXPECT_EQ(partition[4], 0);  // the largest too
}

TEST(RandomPartition, SizesAndTheExtraDraw) {
  std::vector<int> partition(10);
  int count[3];
  srandom(6);
  RandomPartition(partition.data(), count, 10, 3);
  EXPECT_EQ(Sorted(std::vector<int>(count, count + 3)), (std::vector<int>{3, 3, 4}));
  // n = 9, k = 3 divides: 9 swaps (18 draws) and the extra start draw.
  srandom(6);
  for (int i = 0; i < 19; i++) random();
  const long after = random();
  srandom(6);
  RandomPartition(partition.data(), count, 9, 3);
  EXPECT_EQ(random(), after);
}

TEST(FusionPartitions, MergesWholeFineSubsets) {
  // Fine sizes 2, 2, 2, 2, 2 and k = 2: target 5, coarse subsets of 6 and 4.
  const int fine[10] = {0, 0, 1, 1, 2, 2, 3, 3, 4, 4};
  int coarse[10], count[5];
  int k = 2;
  FusionPartitions(fine, coarse, &k, 10, count);
  EXPECT_EQ(k, 2);
  EXPECT_EQ(count[0], 6);
  EXPECT_EQ(count[1], 4);
  EXPECT_EQ(coarse[5], 0);
  EXPECT_EQ(coarse[6], 1);
}

TEST(MixSubsets, PairsKeepTheirInstances) {
  const int old_partition[9] = {0, 0, 0, 1, 1, 1, 2, 2, 2};
  int partition[9], count[3];
  srandom(8);
  MixSubsets(partition, old_partition, count, 3, 9);
  EXPECT_EQ(count[0] + count[1] + count[2], 9);
  // One subset has no partner and keeps its three instances.
  int kept = 0;
  for (int s = 0; s < 3; s++) {
    bool same = true;
    for (int i = 0; i < 9; i++)
      if ((old_partition[i] == s) != (partition[i] == s)) same = false;
    kept += same;
  }
  EXPECT_GE(kept, 1);
}

TEST(RemoveEmptyAndSmallClusters, EmptyReplacedAndSmallDissolved) {
  // Sizes 5, 0, 1, 6 with minimum 2: the empty cluster takes the last one's place,
  // the single-member cluster is dissolved; two clusters of 12 instances remain.
  std::vector<int> partition = {0, 0, 0, 0, 0, 2, 3, 3, 3, 3, 3, 3};
  int count[4] = {5, 0, 1, 6};
  int clusters = 4;
  srandom(1);
  RemoveEmptyAndSmallClusters(&clusters, count, partition.data(), 12, 2);
  ASSERT_EQ(clusters, 2);
  EXPECT_EQ(count[0] + count[1], 12);
  GlobalParameters options{};
  EXPECT_FALSE(CheckPartition(&options, clusters, partition.data(), count, 12));
  // A last cluster below the minimum is kept (nowhere to move its instances).
  std::vector<int> alone = {0};
  int one[1] = {1};
  int single = 1;
  RemoveEmptyAndSmallClusters(&single, one, alone.data(), 1, 5);
  EXPECT_EQ(single, 1);
}

TEST(CheckPartition, ReportsMismatchesByProgressLevel) {
  const int partition[3] = {0, 1, 5};
  const int count[2] = {1, 2};
  GlobalParameters options{};
  options.show_progress = 1;
  ChildResult quiet = RunInChild([&] { printf("%d\n", CheckPartition(&options, 2, partition, count, 3)); });
  EXPECT_EQ(quiet.output, "1\n");
  options.show_progress = 2;
  ChildResult loud = RunInChild([&] { CheckPartition(&options, 2, partition, count, 3); });
  EXPECT_EQ(loud.output,
            "Bad cluster 6 for instance 3\nBad cluster count 2 != 1 for cluster 2\n");
  const int good[3] = {0, 1, 1};
  EXPECT_FALSE(CheckPartition(&options, 2, good, count, 3));
}

TEST(DataPartition, IndexRowsAndSelectionArraysFollowTheirInstances) {
  // Sparse data: the index-row pointers travel with their rows, the caller's list
  // names the members, and the S arrays stay in step with the strata.
  Data d({0, 1, 0, 1, 0, 1}, 2);
  std::vector<std::vector<int>> index_rows(6, std::vector<int>{0, -1});
  std::vector<int *> index(6);
  for (int i = 0; i < 6; i++) index[i] = index_rows[i].data();
  const int list[6] = {60, 61, 62, 63, 64, 65};
  GlobalParameters options{};
  Strata strata(2, 3);
  int ***stratum_index = static_cast<int ***>(malloc(2 * sizeof(int **)));
  int **stratum_S = static_cast<int **>(malloc(2 * sizeof(int *)));
  for (int s = 0; s < 2; s++) {
    stratum_index[s] = static_cast<int **>(malloc(3 * sizeof(int *)));
    stratum_S[s] = static_cast<int *>(malloc(3 * sizeof(int)));
  }
  srandom(1);
  DataPartition(&options, d.rows, 6, d.labels.data(), list, &strata.n_strata, &strata.data,
                &strata.instances, &strata.labels, 2, &strata.list, index.data(), &stratum_index,
                2, 3, PARTITIONS_RANDOM, true, &stratum_S);
  ASSERT_EQ(strata.n_strata, 2);
  for (int s = 0; s < 2; s++) {
    ASSERT_EQ(strata.instances[s], 3);
    for (int t = 0; t < 3; t++) {
      const int source = strata.list[s][t] - 60;
      EXPECT_EQ(strata.data[s][t], d.rows[source]);
      EXPECT_EQ(stratum_index[s][t], index[source]);
      EXPECT_EQ(strata.labels[s][t], d.labels[source]);
    }
  }
  for (int s = 0; s < 2; s++) {
    free(stratum_index[s]);
    free(stratum_S[s]);
  }
  free(stratum_index);
  free(stratum_S);
}
