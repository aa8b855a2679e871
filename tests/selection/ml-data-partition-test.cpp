// The multi-label data partition and the partition record of the subset drivers.
#include "selection/ml-data-partition.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/names.h"
#include "ml-selection-fixtures.h"
#include "support/test-support.h"

namespace {

// Partitions `data` and checks that every instance stands in exactly one subset,
// at its own row, label list and count, with no subset above its room.
void ExpectCoversEveryInstance(const MLPartition &p, const ResamplingData &d) {
  std::vector<int> seen(static_cast<size_t>(d.n), 0);
  for (int s = 0; s < p.subsets; s++) {
    EXPECT_LE(p.instances[s], p.capacity);
    for (int j = 0; j < p.instances[s]; j++) {
      const int i = p.list[s][j];
      ASSERT_GE(i, 0);
      ASSERT_LT(i, d.n);
      seen[i]++;
      EXPECT_EQ(p.data[s][j], d.data[i]);
      EXPECT_EQ(p.labels[s][j], d.labels[i]);
      EXPECT_EQ(p.n_labels[s][j], d.n_labels[i]);
      if (d.index != nullptr) {
        EXPECT_EQ(p.index[s][j], d.index[i]);
      }
    }
  }
  for (int i = 0; i < d.n; i++) EXPECT_EQ(seen[i], 1) << "instance " << i;
}

std::vector<int> Sizes(const MLPartition &p) {
  return std::vector<int>(p.instances, p.instances + p.subsets);
}

}  // namespace

// Random partitions: q = n / subsets instances each, the rest one by one to subsets
// with room. 1,000 instances of at most 300 make 4 subsets of 250; 1,001 of at most
// 250 make 5 subsets of 200 and one instance more in one of them.
TEST(DataPartitionML, RandomPartitionFillsEverySubset) {
  struct Case {
    const char *name;
    int n, subset_size;
    bool sparse;
    std::vector<int> sorted_sizes;
  };
  const Case cases[] = {
      {"1000 by 300", 1000, 300, false, {250, 250, 250, 250}},
      {"1001 by 250", 1001, 250, true, {200, 200, 200, 200, 201}},
      {"7 by 3", 7, 3, false, {2, 2, 3}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    srandom(11);
    ResamplingData d = ThreeBlobs(c.n, c.sparse);
    CapturedParameters cp({{"Data partition method", "RandomPartition"}});
    cp.params.subset_size = c.subset_size;
    ASSERT_TRUE(PartitionRequested(&cp.params, c.n));
    const int subsets = AnnouncePartition(&cp.params, c.n);
    MLPartition p;
    AllocateMLPartition(&p, subsets, c.subset_size, c.sparse, "Test");
    PartitionTrainingSet(&cp.params, &p, d.data, d.n, d.labels, d.n_labels, d.index, 2);
    std::vector<int> sizes = Sizes(p);
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, c.sorted_sizes);
    ExpectCoversEveryInstance(p, d);
    FreeMLPartition(&p);
  }
}

// With one subset every instance goes into it in its order, whatever the method;
// a partition is requested only with a method, a subset size and enough instances.
TEST(DataPartitionML, OneSubsetKeepsTheOrderAndRequestNeedsAllThree) {
  ResamplingData d = ThreeBlobs(9);
  for (const char *method : {"RandomPartition", "Clustering"}) {
    SCOPED_TRACE(method);
    CapturedParameters cp({{"Data partition method", method}, {"Subset size", "9"}});
    EXPECT_TRUE(PartitionRequested(&cp.params, 9));
    EXPECT_FALSE(PartitionRequested(&cp.params, 8));
    MLPartition p;
    AllocateMLPartition(&p, AnnouncePartition(&cp.params, 9), 9, false, "Test");
    ASSERT_EQ(p.subsets, 1);
    PartitionTrainingSet(&cp.params, &p, d.data, d.n, d.labels, d.n_labels, nullptr, 2);
    ASSERT_EQ(p.instances[0], 9);
    for (int j = 0; j < 9; j++) EXPECT_EQ(p.list[0][j], j);
    WriteSubsetSizes(cp.params.output_file, p);
    EXPECT_TRUE(cp.Has("Actual number of subsets: 1 [9]"));
    FreeMLPartition(&p);
  }
  CapturedParameters none({{"Subset size", "3"}});
  EXPECT_FALSE(PartitionRequested(&none.params, 9));
  CapturedParameters zero({{"Data partition method", "RandomPartition"}});
  EXPECT_FALSE(PartitionRequested(&zero.params, 9));
}

// Clustering: k-means subsets of at most the subset size (also when "Maximum cluster
// size" is larger), the counts written as "Subset sizes:", and the joined set in
// subset order.
TEST(DataPartitionML, ClusteringRespectsTheRoomAndJoinsInSubsetOrder) {
  srandom(5);
  ResamplingData d = ThreeBlobs(60);
  CapturedParameters cp({{"Data partition method", "Clustering"},
                         {"Subset size", "25"},
                         {"Maximum cluster size", "40"}});
  MLPartition p;
  AllocateMLPartition(&p, AnnouncePartition(&cp.params, 60), 25, false, "Test");
  PartitionTrainingSet(&cp.params, &p, d.data, d.n, d.labels, d.n_labels, nullptr, 2);
  EXPECT_GE(p.subsets, 3);
  ExpectCoversEveryInstance(p, d);
  std::string sizes = "Subset sizes: ";
  for (int s = 0; s < p.subsets; s++) sizes += std::to_string(p.instances[s]) + " ";
  EXPECT_TRUE(cp.Has(sizes)) << cp.Text();

  std::vector<double *> expected_rows;
  for (int s = 0; s < p.subsets; s++) {
    for (int j = 0; j < p.instances[s]; j++) expected_rows.push_back(p.data[s][j]);
  }
  int n = d.n;
  JoinMLPartition(p, &d.data, &d.labels, &d.n_labels, &d.index, &n, "Test");
  EXPECT_EQ(n, 60);
  for (int i = 0; i < n; i++) EXPECT_EQ(d.data[i], expected_rows[i]);
  FreeMLPartition(&p);
}

// Subsets that cannot hold the instances end the run instead of drawing for ever.
TEST(DataPartitionML, TooSmallSubsetsEndTheRun) {
  const ChildResult r = RunInChild([] {
    ResamplingData d = ThreeBlobs(10);
    CapturedParameters cp({{"Data partition method", "RandomPartition"}});
    MLPartition p;
    AllocateMLPartition(&p, 3, 2, false, "Test");
    PartitionTrainingSet(&cp.params, &p, d.data, d.n, d.labels, d.n_labels, nullptr, 2);
  });
  EXPECT_EQ(r.status, 9);
  EXPECT_EQ(r.output, "Unexpected result: Stratum size exceeded\n");
}
