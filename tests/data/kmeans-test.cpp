#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/distance.h"
#include "core/matrix.h"
#include "core/parameters.h"
#include "core/random.h"
#include "data/kmeans.h"
#include "data/partitions.h"
#include "multilabel/label-clustering.h"
#include "support/test-support.h"

namespace {

// Dense rows owned by the fixture.
struct Dense {
  double **rows = nullptr;
  int n, features;
  Dense(std::initializer_list<std::initializer_list<double>> values)
      : n(static_cast<int>(values.size())), features(static_cast<int>(values.begin()->size())) {
    AllocateScalarMatrix(&rows, n, features);
    int i = 0;
    for (const auto &row : values) {
      int f = 0;
      for (double v : row) rows[i][f++] = v;
      i++;
    }
  }
  ~Dense() {
    if (rows != nullptr) FreeScalarMatrix(&rows, n);
  }
};

// The same rows as value and index rows of SparseRows (a value is present when it
// is not 0), owned by the holder.
struct SparseRows {
  std::vector<std::vector<double>> values;
  std::vector<std::vector<int>> index;
  std::vector<double *> rows;
  std::vector<int *> index_rows;
  explicit SparseRows(const Dense &d)
      : SparseRows(std::vector<double *>(d.rows, d.rows + d.n), d.features) {}
  SparseRows(const std::vector<double *> &dense, int features)
      : values(dense.size()), index(dense.size()), rows(dense.size()), index_rows(dense.size()) {
    for (size_t i = 0; i < dense.size(); i++) {
      values[i] = {0.0};
      index[i] = {0};
      for (int f = 0; f < features; f++) {
        if (dense[i][f] == 0.0) continue;
        values[i].push_back(dense[i][f]);
        index[i].push_back(f + 1);
      }
      index[i][0] = static_cast<int>(index[i].size()) - 1;
      index[i].push_back(-1);
      rows[i] = values[i].data();
      index_rows[i] = index[i].data();
    }
  }
};

// Two tight groups far apart: instances 0-3 near (0, 0), 4-7 near (10, 10).
Dense TwoBlobs() {
  return Dense({{0, 0}, {0.5, 0.1}, {0.2, 0.4}, {0.1, 0.3},
                {10, 10}, {10.4, 9.9}, {9.8, 10.2}, {10.1, 10.3}});
}

GlobalParameters Options() {
  GlobalParameters options{};
  options.k_means_maximum_iterations = 100;
  options.minimum_cluster_size = 1;
  return options;
}

}  // namespace

TEST(kMeans, SeparatesTwoBlobsWhateverTheStart) {
  Dense d = TwoBlobs();
  const GlobalParameters options = Options();
  for (unsigned seed = 1; seed <= 20; seed++) {
    SCOPED_TRACE(seed);
    srandom(seed);
    int partition[8], count[2];
    double **centroids = nullptr;
    kMeans(&options, partition, count, d.rows, 8, 2, 2, 100, nullptr, nullptr, &centroids,
           nullptr);
    for (int i = 1; i < 4; i++) EXPECT_EQ(partition[i], partition[0]);
    for (int i = 5; i < 8; i++) EXPECT_EQ(partition[i], partition[4]);
    EXPECT_NE(partition[0], partition[4]);
    EXPECT_EQ(count[0], 4);
    EXPECT_EQ(count[1], 4);
    // The centroids are the means of the final clusters: (0.2, 0.2) and (10.075, 10.1).
    const int low = partition[0];
    EXPECT_NEAR(centroids[low][0], 0.2, 1e-12);
    EXPECT_NEAR(centroids[low][1], 0.2, 1e-12);
    EXPECT_NEAR(centroids[1 - low][0], 10.075, 1e-12);
    FreeScalarMatrix(&centroids, 2);
  }
}

TEST(kMeans, OneClusterMaskAndSparseRows) {
  Dense d = TwoBlobs();
  const GlobalParameters options = Options();
  int partition[8], count[1];
  kMeans(&options, partition, count, d.rows, 8, 1, 2, 100, nullptr, nullptr, nullptr, nullptr);
  for (int i = 0; i < 8; i++) EXPECT_EQ(partition[i], 0);
  EXPECT_EQ(count[0], 8);

  // Instance 3 left out by the mask: -1 at the end, sizes add up to 7.
  const int mask[8] = {1, 1, 1, 0, 1, 1, 1, 1};
  int two[2];
  srandom(4);
  kMeans(&options, partition, two, d.rows, 8, 2, 2, 100, nullptr, mask, nullptr, nullptr);
  EXPECT_EQ(partition[3], -1);
  EXPECT_EQ(two[0] + two[1], 7);

  // The same data as sparse rows gives the same clusters under the same seed.
  SparseRows sparse(d);
  for (unsigned seed = 1; seed <= 5; seed++) {
    int dense_partition[8], sparse_partition[8];
    srandom(seed);
    kMeans(&options, dense_partition, two, d.rows, 8, 2, 2, 100, nullptr, nullptr, nullptr,
           nullptr);
    srandom(seed);
    double **centroids = nullptr;
    int **centroids_index = nullptr;
    kMeans(&options, sparse_partition, two, sparse.rows.data(), 8, 2, 2, 100,
           sparse.index_rows.data(), nullptr, &centroids, &centroids_index);
    EXPECT_EQ(std::vector<int>(dense_partition, dense_partition + 8),
              std::vector<int>(sparse_partition, sparse_partition + 8));
    EXPECT_EQ(centroids_index[0][centroids_index[0][0] + 1], -1);
    FreeScalarMatrix(&centroids, 2);
    FreeIntegerMatrix(&centroids_index, 2);
  }
}

TEST(CalculateCentroids, MeansOfThePartition) {
  Dense d({{1, 2}, {3, 4}, {10, 0}});
  const int partition[3] = {0, 0, 2};
  double **centroids;
  AllocateScalarMatrix(&centroids, 3, 2);
  int count[3];
  CalculateCentroids(d.rows, 3, centroids, 3, 2, count, partition, nullptr);
  EXPECT_EQ(centroids[0][0], 2.0);
  EXPECT_EQ(centroids[0][1], 3.0);
  EXPECT_EQ(centroids[1][0], 0.0);  // empty cluster keeps a zero row
  EXPECT_EQ(centroids[2][0], 10.0);
  EXPECT_EQ(count[0], 2);
  EXPECT_EQ(count[1], 0);
  FreeScalarMatrix(&centroids, 3);
}

TEST(DunnIndex, HandComputedCases) {
  Dense two({{0, 0}, {2, 0}});
  const int together[2] = {0, 0}, apart[2] = {0, 1};
  EXPECT_EQ(DunnIndex(two.rows, 2, 2, together), 1e21 / 2);  // no between-cluster pair
  EXPECT_EQ(DunnIndex(two.rows, 2, 2, apart), 10.0);         // no within-cluster pair
  EXPECT_EQ(DunnIndex(two.rows, 1, 2, apart), 10.0);
  // Clusters {0, 1} and {2}: nearest between-cluster pair at 3 (from (2, 0) to
  // (5, 0)), widest cluster 2: index 1.5.
  Dense three({{0, 0}, {2, 0}, {5, 0}});
  const int p[3] = {0, 0, 1};
  EXPECT_DOUBLE_EQ(DunnIndex(three.rows, 3, 2, p), 1.5);
}

TEST(DataDivisionkMeans, SubsetsRespectTheMaximumSize) {
  // Twelve points in three loose groups, maximum subset size 5.
  Dense d({{0, 0}, {0.1, 0}, {0.2, 0}, {0.3, 0}, {0.4, 0}, {0.5, 0}, {0.6, 0}, {5, 5},
           {5.1, 5}, {5.2, 5}, {9, 0}, {9.1, 0}});
  GlobalParameters options = Options();
  options.output_file = tmpfile();
  for (unsigned seed = 1; seed <= 10; seed++) {
    SCOPED_TRACE(seed);
    srandom(seed);
    int partition[12];
    int *count = static_cast<int *>(malloc(2 * sizeof(int)));
    int k = 2;
    DataDivisionkMeans(&options, partition, &count, d.rows, 12, &k, 2, 100, nullptr, 5);
    int total = 0;
    for (int c = 0; c < k; c++) {
      EXPECT_LE(count[c], 5);
      EXPECT_GT(count[c], 0);
      total += count[c];
    }
    EXPECT_EQ(total, 12);
    EXPECT_FALSE(CheckPartition(&options, k, partition, count, 12));
    free(count);
  }
  rewind(options.output_file);
  char line[100];
  ASSERT_NE(fgets(line, sizeof line, options.output_file), nullptr);
  EXPECT_EQ(std::string(line).rfind("@kMeans subset size: (", 0), 0u);
  fclose(options.output_file);

  // Identical rows cannot be split by k-means: random halving still ends with
  // subsets of at most the maximum size.
  Dense same({{1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}});
  options.output_file = nullptr;
  srandom(2);
  int partition[6];
  int *count = static_cast<int *>(malloc(sizeof(int)));
  int k = 1;
  DataDivisionkMeans(&options, partition, &count, same.rows, 6, &k, 2, 100, nullptr, 2);
  for (int c = 0; c < k; c++) EXPECT_LE(count[c], 2);
  free(count);
}

TEST(kMeansSample, EveryClassIsRepresented) {
  // One cluster (m = 1) has its centroid at (1.325, 1.25), nearest to instance 1
  // of class 0; class 1 joins with its first instance (number 3, copied).
  Dense d({{0, 0}, {0.2, 0}, {0.1, 0}, {5, 5}});
  int labels_storage[4] = {0, 0, 0, 1};
  int *labels = labels_storage;
  const GlobalParameters options = Options();
  double **sample;
  int *sample_labels, m;
  srandom(1);
  kMeansSample(&options, &d.rows, 4, &labels, &sample, &sample_labels, &m, 2, 2, 1, nullptr,
               false);
  ASSERT_EQ(m, 2);
  EXPECT_EQ(sample_labels[0], 0);
  EXPECT_EQ(sample_labels[1], 1);
  EXPECT_EQ(sample[0][0], 0.2);
  EXPECT_NE(sample[1], d.rows[3]);  // a copy, not the source row
  EXPECT_EQ(sample[1][0], 5.0);
  FreeScalarMatrix(&sample, m);
  free(sample_labels);
}

TEST(kMeansStratifiedSample, SmallClassContributesOneInstance) {
  // n = 100, m = 10: a class of 5 gets k = 1 (5/100 x 10 = 0.5 is not above 1),
  // the class of 95 gets (int)9.5 = 9 clusters, so at most 9 representatives.
  double **rows;
  AllocateScalarMatrix(&rows, 100, 1);
  int *labels = static_cast<int *>(malloc(100 * sizeof(int)));
  for (int i = 0; i < 100; i++) {
    rows[i][0] = 2.385 * i;
    labels[i] = i < 5 ? 1 : 0;
  }
  const GlobalParameters options = Options();
  double **sample;
  int *sample_labels, m;
  srandom(3);
  kMeansStratifiedSample(&options, &rows, 100, &labels, &sample, &sample_labels, &m, 2, 1, 10,
                         nullptr, true);
  EXPECT_EQ(rows, nullptr);  // input released as asked
  EXPECT_EQ(labels, nullptr);
  int per_class[2] = {0, 0};
  for (int j = 0; j < m; j++) per_class[sample_labels[j]]++;
  EXPECT_EQ(per_class[1], 1);
  EXPECT_GE(per_class[0], 1);
  EXPECT_LE(per_class[0], 9);
  FreeScalarMatrix(&sample, m);
  free(sample_labels);
}

TEST(kMeansStratifiedSample, EmptyDatasetGivesAnEmptySample) {
  ChildResult r = RunInChild([] {
    GlobalParameters options = Options();
    options.show_progress = 1;
    double **rows = nullptr, **sample = nullptr;
    int *labels = nullptr, *sample_labels = nullptr, m = -1;
    kMeansStratifiedSample(&options, &rows, 0, &labels, &sample, &sample_labels, &m, 2, 3, 10,
                           nullptr, false);
    printf("m=%d\n", m);
    free(sample);
    free(sample_labels);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "Sampled using k-Means to 0 instances\nm=0\n");
}

TEST(kMeansSample, SparseDataIsRefused) {
  ChildResult r = RunInChild([] {
    const GlobalParameters options = Options();
    double **rows = nullptr, **sample;
    int *labels = nullptr, *sample_labels, m;
    int *index[1] = {nullptr};
    kMeansSample(&options, &rows, 1, &labels, &sample, &sample_labels, &m, 2, 3, 10, index, false);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "Not yet implemented: Sparse data for k-Means sampling\n");
}

namespace {
// Every draw u = 0: the shuffle swaps (0, 0) and keeps the order, so the initial
// centroids are the first k rows.
long FirstDraw() { return 1; }
}  // namespace

TEST(kMeans, IterationLimitAndTiesWithKnownStart) {
  random_source_override = FirstDraw;
  const GlobalParameters options = Options();
  // Rows 0, 1, 10, 11 with centroids 0 and 1: the first pass gives {0} and
  // {1, 10, 11} (centroids 0 and 22/3); the second moves 1 to cluster 0.
  Dense d({{0}, {1}, {10}, {11}});
  int partition[4], count[2];
  kMeans(&options, partition, count, d.rows, 4, 2, 1, 1, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(std::vector<int>(partition, partition + 4), (std::vector<int>{0, 1, 1, 1}));
  kMeans(&options, partition, count, d.rows, 4, 2, 1, 10, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(std::vector<int>(partition, partition + 4), (std::vector<int>{0, 0, 1, 1}));
  // Row 2 (value 1) lies halfway between the centroids 0 and 2: the lower number wins.
  Dense tie({{0}, {2}, {1}});
  kMeans(&options, partition, count, tie.rows, 3, 2, 1, 1, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(partition[2], 0);
  random_source_override = nullptr;
}

// ---- kMeansSparse ----

namespace {

// Caller-owned centroid rows as the LAML records hold them.
struct Centroids {
  int k, features;
  double **rows = nullptr;
  int **index = nullptr;
  Centroids(int clusters, int f, bool sparse) : k(clusters), features(f) {
    AllocateScalarMatrix(&rows, k, features + 1);
    if (sparse) AllocateIntegerMatrix(&index, k, features + 2);
  }
  ~Centroids() {
    FreeScalarMatrix(&rows, k);
    if (index != nullptr) FreeIntegerMatrix(&index, k);
  }
  // Feature f (1-based) of centroid c in either form.
  double Value(int c, int f) const {
    if (index == nullptr) return rows[c][f - 1];
    for (int t = 1; t <= index[c][0]; t++)
      if (index[c][t] == f) return rows[c][t];
    return 0.0;
  }
};

// Runs kMeansSparse on d (as SparseRows when `sparse`) with the first k rows as
// seeds (every draw u = 0).
std::vector<int> RunSparseKMeans(const Dense &d, int k, int iterations, const int *S, bool sparse,
                                 Centroids *c) {
  random_source_override = FirstDraw;
  SparseRows s(d);
  std::vector<int> partition(d.n);
  kMeansSparse(sparse ? s.rows.data() : d.rows, d.n, k, d.features, iterations,
               sparse ? s.index_rows.data() : nullptr, c->rows, c->index, partition.data(), S);
  random_source_override = nullptr;
  return partition;
}

}  // namespace

// Hand computation: seeds 0 and 1; pass 1 puts 1 (weight 3), 10 and 11 in cluster
// 1 (mean 24/5); pass 2 moves 1 to cluster 0, whose mean becomes (0 + 3)/4 = 0.75,
// and cluster 1 becomes 10.5; pass 3 changes nothing. Row 12 (entry 0) stays out.
// Three copies of row 1 without weights give the same centroids.
TEST(kMeansSparse, AWeightCountsAsCopiesInBothForms) {
  const int S[] = {1, 3, 1, 1, 0};
  Dense d({{0}, {1}, {10}, {11}, {12}});
  Dense copies({{0}, {1}, {1}, {1}, {10}, {11}});
  for (bool sparse : {false, true}) {
    SCOPED_TRACE(sparse ? "sparse" : "dense");
    Centroids weighted(2, 1, sparse), copied(2, 1, sparse);
    EXPECT_EQ(RunSparseKMeans(d, 2, 100, S, sparse, &weighted), (std::vector<int>{0, 0, 1, 1, -1}));
    RunSparseKMeans(copies, 2, 100, nullptr, sparse, &copied);
    EXPECT_DOUBLE_EQ(weighted.Value(0, 1), 0.75);
    EXPECT_DOUBLE_EQ(weighted.Value(1, 1), 10.5);
    for (int c = 0; c < 2; c++) EXPECT_DOUBLE_EQ(weighted.Value(c, 1), copied.Value(c, 1));
  }
}

// A limit below 1 still makes one assignment and one update (the first pass of
// the four-row example of kMeans), and more clusters than instances leave the
// surplus centroids at the origin instead of reading past the rows.
TEST(kMeansSparse, OnePassAtLeastAndSurplusClustersAtTheOrigin) {
  Dense d({{0}, {1}, {10}, {11}});
  for (bool sparse : {false, true}) {
    SCOPED_TRACE(sparse ? "sparse" : "dense");
    Centroids two(2, 1, sparse);
    EXPECT_EQ(RunSparseKMeans(d, 2, 0, nullptr, sparse, &two), (std::vector<int>{0, 1, 1, 1}));
    Dense pair({{5, 2.385}, {7, 1}});
    Centroids four(4, 2, sparse);
    EXPECT_EQ(RunSparseKMeans(pair, 4, 100, nullptr, sparse, &four), (std::vector<int>{0, 1}));
    for (int c = 2; c < 4; c++) {
      EXPECT_EQ(four.Value(c, 1), 0.0);
      EXPECT_EQ(four.Value(c, 2), 0.0);
      if (sparse) {
        EXPECT_EQ(four.index[c][0], 0);
      }
    }
  }
}

// Identical seeds: every instance joins the lower cluster, and the other becomes
// an empty SparseRow at the origin. A mean of at most 1e-6 in magnitude leaves the
// sparse centroid, the last feature stays like any other.
TEST(kMeansSparse, EmptyClustersAndSmallMeansLeaveTheSparseRow) {
  Dense same({{3, 1}, {3, 1}, {3, 1}});
  Centroids c(2, 2, true);
  EXPECT_EQ(RunSparseKMeans(same, 2, 100, nullptr, true, &c), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(c.index[1][0], 0);
  EXPECT_EQ(c.index[1][1], -1);

  Dense small({{2e-6, 0, 2}, {0, -1e-7, 4}});
  Centroids one(1, 3, true);
  RunSparseKMeans(small, 1, 100, nullptr, true, &one);
  // Means: 1e-6 (not above the limit), -5e-8 and 3.
  EXPECT_EQ(std::vector<int>(one.index[0], one.index[0] + 3), (std::vector<int>{1, 3, -1}));
  EXPECT_EQ(one.rows[0][0], 0.0);
  EXPECT_DOUBLE_EQ(one.rows[0][1], 3.0);
}

TEST(kMeansSparse, NoClusterEndsTheRun) {
  Dense d({{0}, {1}});
  ChildResult r = RunInChild([&] {
    Centroids c(1, 1, false);
    int partition[2];
    kMeansSparse(d.rows, 2, 0, 1, 10, nullptr, c.rows, nullptr, partition, nullptr);
  });
  EXPECT_EQ(r.status, 6);
  EXPECT_EQ(r.output, "Invalid arguments: kMeansSparse: number of clusters below 1\n");
}

// A resample that repeats rows by pointer (as a boosting round's weighted draw
// does) clusters as the same rows copied one by one, to the same centroids, and
// as their sparse form (each distance summed on its own): one packed block of
// centroids and two.
TEST(kMeans, RepeatedRowsClusterAsTheirCopies) {
  std::vector<std::vector<double>> distinct(40, std::vector<double>(5));
  unsigned state = 7;
  auto next = [&state]() {
    state = state * 1103515245u + 12345u;
    return static_cast<double>((state >> 8) % 1000) * 0.01 + 1.0;
  };
  for (auto &row : distinct)
    for (double &v : row) v = next();
  const int n = 70;
  std::vector<double *> repeated(n);
  std::vector<std::vector<double>> copies(n);
  std::vector<double *> copied(n);
  for (int i = 0; i < n; i++) {
    const int source = (i * 17 + i / 3) % 40;
    repeated[i] = distinct[source].data();
    copies[i] = distinct[source];
    copied[i] = copies[i].data();
  }
  // Every value is at least 1: the sparse rows list all five.
  SparseRows sparse(copied, 5);
  const GlobalParameters options = Options();
  for (int k : {3, 35}) {
    SCOPED_TRACE(k);
    std::vector<int> partition[3], count(k);
    std::vector<double> centroid_rows[3];
    for (int road = 0; road < 3; road++) {
      partition[road].assign(n, 0);
      double **centroids = nullptr;
      int **centroids_index = nullptr;
      srandom(11);
      kMeans(&options, partition[road].data(), count.data(),
             road == 0 ? repeated.data() : road == 1 ? copied.data() : sparse.rows.data(), n, k, 5,
             100, road == 2 ? sparse.index_rows.data() : nullptr, nullptr, &centroids,
             road == 2 ? &centroids_index : nullptr);
      for (int c = 0; c < k && road < 2; c++)
        centroid_rows[road].insert(centroid_rows[road].end(), centroids[c], centroids[c] + 5);
      FreeScalarMatrix(&centroids, k);
      if (centroids_index) FreeIntegerMatrix(&centroids_index, k);
    }
    EXPECT_EQ(partition[0], partition[1]);
    EXPECT_EQ(partition[0], partition[2]);
    EXPECT_EQ(centroid_rows[0], centroid_rows[1]);
  }
}

// Rows where most features hold one common value (word presence, raw or
// standardised) take the road that bounds distances from the exceptions alone;
// with many exact ties among the distances, they must cluster as the sparse form
// of the same rows does, each distance summed over every feature on its own, and
// end at the same centroids. Rows of 30 features and of 125 (sums of eight, four,
// two and one blocks of eight features at a time, and five left over). The dense
// rows also cluster the same with their tables 16 bytes into a cache line.
TEST(kMeans, MostlyCommonRowsClusterAsEveryDistanceSummed) {
  const int n = 60;
  struct Case {
    double common;
    std::vector<double> exceptions;
  };
  const Case cases[] = {{0.0, {1.0}}, {0.0, {1.0, 2.0, 0.5}}, {1.25, {3.5}}, {0.75, {2.25, 0.1}}};
  for (const int features : {30, 125}) {
    for (const Case &values : cases) {
      SCOPED_TRACE(testing::Message() << features << " " << values.common);
      unsigned state = 3;
      auto next = [&state](unsigned range) {
        state = state * 1103515245u + 12345u;
        return static_cast<int>((state >> 8) % range);
      };
      std::vector<std::vector<double>> distinct(40, std::vector<double>(features, values.common));
      for (auto &row : distinct)
        for (int e = 1 + next(4); e > 0; e--)
          row[next(features)] =
              values.exceptions[next(static_cast<unsigned>(values.exceptions.size()))];
      // Repeated rows share one row, as a bootstrap's copies do.
      std::vector<double *> dense(n);
      for (int i = 0; i < n; i++) dense[i] = distinct[(i * 7 + i / 4) % 40].data();
      SparseRows sparse(dense, features);
      const GlobalParameters options = Options();
      // One block of bounds, two, and more clusters than two blocks hold.
      for (int k : {2, 5, 12, 20}) {
        SCOPED_TRACE(k);
        std::vector<int> partition[3], count[3];
        std::vector<double> centroid_rows[3];
        for (int road = 0; road < 3; road++) {
          kmeans_tables_on_lines = road != 2;
          partition[road].assign(n, 0);
          count[road].assign(k, 0);
          double **centroids = nullptr;
          int **centroids_index = nullptr;
          srandom(5);
          kMeans(&options, partition[road].data(), count[road].data(),
                 road != 1 ? dense.data() : sparse.rows.data(), n, k, features, 100,
                 road == 1 ? sparse.index_rows.data() : nullptr, nullptr, &centroids,
                 road == 1 ? &centroids_index : nullptr);
          for (int c = 0; c < k; c++) {
            std::vector<double> row(features, 0.0);
            if (road != 1)
              row.assign(centroids[c], centroids[c] + features);
            else
              for (int t = 1; centroids_index[c][t] != -1; t++)
                row[centroids_index[c][t] - 1] = centroids[c][t];
            centroid_rows[road].insert(centroid_rows[road].end(), row.begin(), row.end());
          }
          FreeScalarMatrix(&centroids, k);
          if (centroids_index) FreeIntegerMatrix(&centroids_index, k);
        }
        kmeans_tables_on_lines = true;
        for (int road = 1; road < 3; road++) {
          EXPECT_EQ(partition[0], partition[road]);
          EXPECT_EQ(count[0], count[road]);
          EXPECT_EQ(centroid_rows[0], centroid_rows[road]);
        }
      }
    }
  }
}

// Held rows and a draw of n of them by number (with repeats), as a boosting
// round makes: `drawn` holds the drawn rows themselves.
struct HeldDraw {
  std::vector<double *> data, drawn;
  std::vector<int> of;
  KMeansRows *held;
  HeldDraw(std::vector<std::vector<double>> &rows, int n, const std::function<int(unsigned)> &next)
      : data(rows.size()), drawn(n), of(n) {
    for (size_t i = 0; i < rows.size(); i++) data[i] = rows[i].data();
    held = HoldKMeansRows(data.data(), static_cast<int>(rows.size()),
                          static_cast<int>(rows[0].size()));
    for (int p = 0; p < n; p++) {
      of[p] = next(static_cast<unsigned>(rows.size()));
      drawn[p] = data[of[p]];
    }
  }
  ~HeldDraw() { ReleaseKMeansRows(&held); }
};

// Clustering the rows of a held set by number (as CUSBoost's rounds and CSBBoost's
// k's do) gives what kMeans gives on the same rows: the same draws, assignments,
// sizes and centroid bits, for two-valued rows (word presence, raw and
// standardised), rows of several exception values, rows where no common value
// stands out, and a resample that repeats rows; also through a hold of a copy of
// the rows that reads the first hold's lists.
TEST(kMeans, HeldRowsClusterAsTheRowsThemselves) {
  const int distinct = 50, features = 21, n = 90;
  struct Case {
    double common;
    std::vector<double> exceptions;
    bool dense;  // every value drawn: the held lists cannot serve
  };
  const Case cases[] = {{0.0, {1.0}, false},
                        {-0.375, {2.625}, false},
                        {0.5, {1.5, -2.0, 0.25}, false},
                        {0.0, {}, true}};
  for (const Case &values : cases) {
    SCOPED_TRACE(values.common);
    unsigned state = 9;
    auto next = [&state](unsigned range) {
      state = state * 1103515245u + 12345u;
      return static_cast<int>((state >> 8) % range);
    };
    std::vector<std::vector<double>> rows(distinct, std::vector<double>(features, values.common));
    for (auto &row : rows) {
      if (values.dense) {
        for (double &v : row) v = next(1000) * 0.01;
        continue;
      }
      for (int e = next(6); e > 0; e--)
        row[next(features)] = values.exceptions[next(static_cast<unsigned>(values.exceptions.size()))];
    }
    HeldDraw draw(rows, n, next);
    const std::vector<int> &of = draw.of;
    std::vector<double *> &drawn = draw.drawn;
    // A copy of the rows elsewhere, whose hold reads the lists of the first.
    std::vector<std::vector<double>> copy = rows;
    std::vector<double *> copy_rows(distinct);
    for (int i = 0; i < distinct; i++) copy_rows[i] = copy[i].data();
    KMeansRows *reading = HoldKMeansRows(copy_rows.data(), distinct, features, draw.held);
    const GlobalParameters options = Options();
    for (int k : {3, 10, 19}) {
      SCOPED_TRACE(k);
      std::vector<int> partition[3], count[3];
      std::vector<double> centroid_rows[3];
      long next_draw[3];
      for (int road = 0; road < 3; road++) {
        partition[road].assign(n, -2);
        count[road].assign(k, -1);
        double **centroids = nullptr;
        srandom(3);
        if (road == 0)
          kMeans(&options, partition[road].data(), count[road].data(), drawn.data(), n, k,
                 features, 100, nullptr, nullptr, &centroids, nullptr);
        else
          kMeansOfHeldRows(&options, partition[road].data(), count[road].data(),
                           road == 1 ? draw.held : reading, of.data(), n, k, 100, &centroids);
        next_draw[road] = random();
        for (int c = 0; c < k; c++)
          centroid_rows[road].insert(centroid_rows[road].end(), centroids[c],
                                     centroids[c] + features);
        FreeScalarMatrix(&centroids, k);
      }
      for (int road = 1; road < 3; road++) {
        SCOPED_TRACE(road);
        EXPECT_EQ(partition[0], partition[road]);
        EXPECT_EQ(count[0], count[road]);
        EXPECT_EQ(next_draw[0], next_draw[road]);
        // Bit for bit: memcmp, as -0 and +0 compare equal.
        ASSERT_EQ(centroid_rows[0].size(), centroid_rows[road].size());
        EXPECT_EQ(memcmp(centroid_rows[0].data(), centroid_rows[road].data(),
                         sizeof(double) * centroid_rows[0].size()),
                  0);
      }
    }
    ReleaseKMeansRows(&reading);
  }
  KMeansRows *held = HoldKMeansRows(nullptr, 0, 3);
  ReleaseKMeansRows(&held);
  EXPECT_EQ(held, nullptr);
}

// Each row's nearest other centroid from the held lists is the one a scan of
// every centroid finds (the lower cluster on ties: clusters left empty share the
// origin), and the silhouette read with it, or with the distances held, is the
// silhouette itself, bit for bit.
TEST(kMeans, NearestOtherCentroidsAsTheScanFindsThem) {
  const int features = 13;
  for (int distinct : {6, 40}) {
    SCOPED_TRACE(distinct);
    unsigned state = 21;
    auto next = [&state](unsigned range) {
      state = state * 1103515245u + 12345u;
      return static_cast<int>((state >> 8) % range);
    };
    std::vector<std::vector<double>> rows(distinct, std::vector<double>(features, -0.25));
    for (auto &row : rows)
      for (int e = 1 + next(4); e > 0; e--) row[next(features)] = 1.75;
    const int n = 2 * distinct;
    HeldDraw draw(rows, n, next);
    const std::vector<int> &of = draw.of;
    std::vector<double *> &drawn = draw.drawn;
    KMeansRows *held = draw.held;
    const GlobalParameters options = Options();
    for (int k : {1, 4, 10, 16}) {
      SCOPED_TRACE(k);
      std::vector<int> partition(n), count(k), other(n, -3);
      double **centroids = nullptr;
      srandom(8);
      kMeansOfHeldRows(&options, partition.data(), count.data(), held, of.data(), n, k, 100,
                       &centroids);
      ASSERT_TRUE(NearestOtherCentroids(held, of.data(), n, centroids, k, partition.data(),
                                        other.data()));
      for (int p = 0; p < n; p++) {
        int scan = -1;
        double nearest = 0.0;
        for (int c = 0; c < k; c++) {
          if (c == partition[p]) continue;
          const double d = EuclideanDistance(drawn[p], centroids[c], features);
          if (scan == -1 || d < nearest) {
            scan = c;
            nearest = d;
          }
        }
        EXPECT_EQ(other[p], scan) << p;
      }
      const double plain = SilhouetteScore(drawn.data(), partition.data(), n, features, centroids,
                                           k, count.data());
      const double read = SilhouetteScore(drawn.data(), partition.data(), n, features, centroids,
                                          k, count.data(), nullptr, other.data());
      EXPECT_EQ(memcmp(&plain, &read, sizeof plain), 0);
      // With the distances held, the sums read each cluster's rows from lists,
      // in the same order.
      std::vector<std::vector<double>> held_rows(n, std::vector<double>(n));
      std::vector<double *> held_distances(n);
      for (int p = 0; p < n; p++) {
        for (int q = 0; q < n; q++)
          held_rows[p][q] = EuclideanDistance(drawn[p], drawn[q], features);
        held_distances[p] = held_rows[p].data();
      }
      const int *found = other.data();
      for (const int *others : {static_cast<const int *>(nullptr), found}) {
        const double listed = SilhouetteScore(drawn.data(), partition.data(), n, features,
                                              centroids, k, count.data(), held_distances.data(),
                                              others);
        EXPECT_EQ(memcmp(&plain, &listed, sizeof plain), 0);
      }
      FreeScalarMatrix(&centroids, k);
    }
  }
  // Rows where no value is common: the lists do not serve.
  Dense spread({{0.1, 2.0}, {3.0, 0.4}, {5.5, 6.5}});
  KMeansRows *held = HoldKMeansRows(spread.rows, 3, 2);
  const int rows[] = {0, 1, 2}, partition[] = {0, 1, 0};
  int other[3] = {-3, -3, -3};
  EXPECT_FALSE(NearestOtherCentroids(held, rows, 3, spread.rows, 2, partition, other));
  EXPECT_EQ(other[0], -3);
  ReleaseKMeansRows(&held);
}

namespace {

// A clustering's assignments, sizes, centroid rows and the next draw after it.
struct Clustering {
  std::vector<int> partition, count;
  std::vector<double> centroid_rows;
  long next_draw = 0;
};

// Runs `cluster` (partition, count, centroids out) after seeding the generator.
Clustering Cluster(int n, int k, int features, unsigned seed,
                   const std::function<void(int *, int *, double ***)> &cluster) {
  Clustering out;
  out.partition.assign(n, -2);
  out.count.assign(k, -1);
  double **centroids = nullptr;
  srandom(seed);
  cluster(out.partition.data(), out.count.data(), &centroids);
  out.next_draw = random();
  for (int c = 0; c < k; c++)
    out.centroid_rows.insert(out.centroid_rows.end(), centroids[c], centroids[c] + features);
  FreeScalarMatrix(&centroids, k);
  return out;
}

// The same clustering, centroid bits included (memcmp: -0 and +0 compare equal).
void ExpectSameClustering(const Clustering &a, const Clustering &b) {
  EXPECT_EQ(a.partition, b.partition);
  EXPECT_EQ(a.count, b.count);
  EXPECT_EQ(a.next_draw, b.next_draw);
  ASSERT_EQ(a.centroid_rows.size(), b.centroid_rows.size());
  EXPECT_EQ(memcmp(a.centroid_rows.data(), b.centroid_rows.data(),
                   sizeof(double) * a.centroid_rows.size()),
            0);
}

}  // namespace

// Two-valued rows keep their distance bounds from pass to pass and sum again only
// those to centroids that moved; clustering without kept bounds (every measured
// row summed whole) gives the same draws, assignments, sizes and centroid bits,
// whether one, a few (a narrow table) or most centroids move in a pass; so do kept
// bounds summed for every row every pass, not only for the rows measured, and the
// nearest centroid chosen from the bounds one centroid after another, not in
// vector lanes (with kept bounds and without), the narrow copy of the few fresh
// centroids' terms copied from the table, not written with it, the sums'
// blocks past whole groups of eight in smaller groups and the last features one
// at a time (37 features: four blocks and five features), and every moved
// centroid summed row by row, not formed from counts (rows of common value 0 are
// summed from their exceptions alone and never counted), and the counts stepped
// for every copy of a row, not once for all of them, and a counted mean's
// centroid zeroed before it is written and formed one feature at a time, and the
// rows' nearest centroids chosen row after row, not eight rows at once, and those
// eight rows' bounds gathered, not turned by transposes, and the tables read from
// 16 bytes into a cache line, not from its start (each table starting where the
// road puts it), and the moved centroids' rows (not counted) summed from their
// bits in 256-bit registers where the 512-bit lanes are switched off, then
// written out and summed as dense rows, and the bound terms of more than eight
// centroids summed in 256-bit registers where the 512-bit blocks are switched
// off, then by the plain loop, and the counted centroids' counts stepped and
// nearest centroids chosen in 256-bit registers where the 512-bit kernels are
// switched off, four rows at a time and then row after row, then the centroids
// summed row by row.
TEST(kMeans, KeptRowBoundsClusterAsBoundsSummedWhole) {
  const int distinct = 120, features = 37, n = 200;
  for (const double common : {0.0, -0.3125, -0.2136028700913}) {
    SCOPED_TRACE(common);
    unsigned state = 17;
    auto next = [&state](unsigned range) {
      state = state * 1103515245u + 12345u;
      return static_cast<int>((state >> 8) % range);
    };
    // Rows around a few prototypes, so that clusters settle over several passes.
    std::vector<std::vector<double>> rows(distinct, std::vector<double>(features, common));
    for (auto &row : rows) {
      const int prototype = next(5);
      for (int f = prototype * 6; f < prototype * 6 + 6; f++)
        if (next(4) != 0) row[f] = common + 2.5;
      for (int e = next(5); e > 0; e--) row[next(features)] = common + 2.5;
    }
    HeldDraw draw(rows, n, next);
    const GlobalParameters options = Options();
    for (int k : {2, 4, 7, 10, 16}) {
      SCOPED_TRACE(k);
      Clustering road[22];
      for (int r = 0; r < 22; r++) {
        kmeans_keeps_row_bounds = r != 1 && r != 4;
        kept_bounds_wait = r == 0 || r >= 3;
        kmeans_nearest_in_lanes = r < 3 || r == 7;
        kmeans_narrow_with_table = r != 5;
        kmeans_two_valued_tail_in_lanes = r != 6;
        kmeans_centroids_from_counts = r != 7 && r < 15;
        kmeans_counts_by_copies = r != 8;
        kmeans_counted_means_written_over = r != 9;
        kmeans_counted_means_in_lanes = r != 10;
        kmeans_rows_chosen_in_lanes = r != 11;
        kmeans_bounds_turned_in_lanes = r != 12;
        kmeans_tables_on_lines = r != 13;
        kmeans_narrow_lines_cleared_whole = r != 14;
        kmeans_two_valued_sums_in_wide_lanes = r < 15;
        kmeans_two_valued_sums_avx2 = r != 16;
        kmeans_other_terms_in_wide_lanes = r < 17;
        kmeans_other_terms_wide_avx2 = r != 18;
        // 19: counted centroids by the 256-bit kernels; 20: their rows chosen
        // one by one; 21: summed row by row.
        kmeans_counted_centroids_in_wide_lanes = r < 19;
        kmeans_rows_chosen_in_quads = r != 20;
        kmeans_counted_centroids_avx2 = r != 21;
        road[r] = Cluster(n, k, features, 23, [&](int *partition, int *count, double ***c) {
          kMeansOfHeldRows(&options, partition, count, draw.held, draw.of.data(), n, k, 100, c);
        });
      }
      kmeans_keeps_row_bounds = true;
      kept_bounds_wait = true;
      kmeans_nearest_in_lanes = true;
      kmeans_narrow_with_table = true;
      kmeans_two_valued_tail_in_lanes = true;
      kmeans_centroids_from_counts = true;
      kmeans_counts_by_copies = true;
      kmeans_counted_means_written_over = true;
      kmeans_counted_means_in_lanes = true;
      kmeans_rows_chosen_in_lanes = true;
      kmeans_bounds_turned_in_lanes = true;
      kmeans_tables_on_lines = true;
      kmeans_narrow_lines_cleared_whole = true;
      kmeans_two_valued_sums_in_wide_lanes = 1;
      kmeans_two_valued_sums_avx2 = 1;
      kmeans_other_terms_in_wide_lanes = 1;
      kmeans_other_terms_wide_avx2 = 1;
      kmeans_counted_centroids_in_wide_lanes = 1;
      kmeans_counted_centroids_avx2 = 1;
      kmeans_rows_chosen_in_quads = 1;
      for (int r = 1; r < 22; r++) ExpectSameClustering(road[0], road[r]);
      // Where the tables started: on a line, and 16 bytes into one.
      static std::vector<int> offsets;
      kmeans_table_hook = [](const double *table) {
        offsets.push_back(static_cast<int>(reinterpret_cast<uintptr_t>(table) % 64));
      };
      for (const bool on_lines : {true, false}) {
        offsets.clear();
        kmeans_tables_on_lines = on_lines;
        Cluster(n, k, features, 23, [&](int *partition, int *count, double ***c) {
          kMeansOfHeldRows(&options, partition, count, draw.held, draw.of.data(), n, k, 100, c);
        });
        EXPECT_FALSE(offsets.empty());
        EXPECT_EQ(offsets, std::vector<int>(offsets.size(), on_lines ? 0 : 16));
      }
      kmeans_table_hook = nullptr;
      kmeans_tables_on_lines = true;
    }
  }
}

// A draw of held rows with repeats finds each row's copies by the row numbers
// drawn as by sorting the rows' places: the same draws, assignments, sizes and
// centroid bits, for two-valued rows and rows of several values, also where two
// held rows lie at one place (the numbers then do not tell the copies).
TEST(kMeans, HeldCopiesByNumberClusterAsCopiesByPlace) {
  const int distinct = 60, features = 23, n = 140;
  for (const int values : {1, 3}) {
    for (const bool shared_place : {false, true}) {
      SCOPED_TRACE(std::to_string(values) + (shared_place ? " shared" : ""));
      unsigned state = 53;
      auto next = [&state](unsigned range) {
        state = state * 1103515245u + 12345u;
        return static_cast<int>((state >> 8) % range);
      };
      std::vector<std::vector<double>> rows(distinct, std::vector<double>(features, -0.5));
      for (auto &row : rows)
        for (int e = 1 + next(5); e > 0; e--) row[next(features)] = 1.5 + next(values);
      std::vector<double *> data(distinct);
      for (int i = 0; i < distinct; i++) data[i] = rows[i].data();
      if (shared_place) data[7] = data[3];
      KMeansRows *held = HoldKMeansRows(data.data(), distinct, features);
      std::vector<int> of(n);
      for (int p = 0; p < n; p++) of[p] = next(distinct);
      const GlobalParameters options = Options();
      for (int k : {2, 5, 9}) {
        SCOPED_TRACE(k);
        Clustering road[2];
        for (int r = 0; r < 2; r++) {
          held_copies_by_number = r == 0;
          road[r] = Cluster(n, k, features, 37, [&](int *partition, int *count, double ***c) {
            kMeansOfHeldRows(&options, partition, count, held, of.data(), n, k, 100, c);
          });
        }
        held_copies_by_number = true;
        ExpectSameClustering(road[0], road[1]);
      }
      ReleaseKMeansRows(&held);
    }
  }
}

// Dense rows off the exception road keep Hamerly's bounds and measure again only
// the rows the bounds cannot settle (one by one when a block holds few of them);
// measuring every row every pass gives the same draws, assignments, sizes and
// centroid bits, with repeated rows, and with rows holding an infinite or
// not-a-number value (whose distances vouch for nothing).
TEST(kMeans, PackedBoundsClusterAsEveryRowMeasured) {
  const int distinct = 150, features = 7, n = 260;
  for (const int odd : {0, 1}) {
    SCOPED_TRACE(odd);
    unsigned state = 29;
    auto next = [&state](unsigned range) {
      state = state * 1103515245u + 12345u;
      return static_cast<int>((state >> 8) % range);
    };
    // Rows around a few centres, so that clusters settle over several passes.
    std::vector<std::vector<double>> rows(distinct, std::vector<double>(features));
    for (auto &row : rows) {
      const int centre = next(6);
      for (int f = 0; f < features; f++) row[f] = centre * ((f % 3) + 1) + next(1000) * 0.004;
    }
    if (odd) {
      rows[3][2] = std::numeric_limits<double>::quiet_NaN();
      rows[40][0] = HUGE_VAL;
    }
    std::vector<double *> drawn(n);
    for (int p = 0; p < n; p++) drawn[p] = rows[next(distinct)].data();
    const GlobalParameters options = Options();
    for (int k : {1, 3, 6, 11}) {
      SCOPED_TRACE(k);
      Clustering road[2];
      for (int r = 0; r < 2; r++) {
        kmeans_packed_bounds = r == 0;
        road[r] = Cluster(n, k, features, 31, [&](int *partition, int *count, double ***c) {
          kMeans(&options, partition, count, drawn.data(), n, k, features, 100, nullptr, nullptr,
                 c, nullptr);
        });
      }
      kmeans_packed_bounds = true;
      ExpectSameClustering(road[0], road[1]);
    }
  }
}

// Dense rows off the exception road sum each moved cluster's rows with its sums
// held in registers, and are packed for their distances by transposes in
// registers; adding the rows one after another into the sums in memory and
// packing value by value give the same draws, assignments, sizes and centroid
// bits: for features filling groups of blocks whole and in part, repeated rows,
// and rows weighted by the mask of the weighted k-means (a weight 0 leaves the
// row out).
TEST(kMeans, DenseSumsInLanesClusterAsRowByRow) {
  const int distinct = 120, n = 200;
  for (const int features : {7, 19, 70}) {
    SCOPED_TRACE(features);
    unsigned state = 41;
    auto next = [&state](unsigned range) {
      state = state * 1103515245u + 12345u;
      return static_cast<int>((state >> 8) % range);
    };
    std::vector<std::vector<double>> rows(distinct, std::vector<double>(features));
    for (auto &row : rows) {
      const int centre = next(5);
      for (int f = 0; f < features; f++) row[f] = centre * ((f % 4) + 1) + next(1000) * 0.003;
    }
    std::vector<double *> drawn(n);
    std::vector<int> weight(n);
    for (int p = 0; p < n; p++) {
      drawn[p] = rows[next(distinct)].data();
      weight[p] = next(4);
    }
    const GlobalParameters options = Options();
    for (int k : {1, 4, 11}) {
      SCOPED_TRACE(k);
      Clustering road[2], weighted[2];
      for (int r = 0; r < 2; r++) {
        kmeans_dense_sums_in_lanes = kmeans_packs_in_lanes = r == 1;
        road[r] = Cluster(n, k, features, 17, [&](int *partition, int *count, double ***c) {
          kMeans(&options, partition, count, drawn.data(), n, k, features, 100, nullptr, nullptr,
                 c, nullptr);
        });
        weighted[r] = Cluster(n, k, features, 23, [&](int *partition, int *, double ***c) {
          AllocateScalarMatrix(c, k, features + 1);
          kMeansSparse(drawn.data(), n, k, features, 100, nullptr, *c, nullptr, partition,
                       weight.data());
        });
      }
      kmeans_dense_sums_in_lanes = kmeans_packs_in_lanes = true;
      ExpectSameClustering(road[0], road[1]);
      ExpectSameClustering(weighted[0], weighted[1]);
    }
  }
}
