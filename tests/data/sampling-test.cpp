// Stratified samples, orders, folds and class noise. The pinned tables follow the
// glibc random() sequence after srandom(1), whose first uniform draws
// u = (random() - 1) / 2147483647 are:
//   0.840188 0.394383 0.783099 0.798440 0.911647 0.197551 0.335223 0.768230
//   0.277775 0.553970 0.477397 0.628871 0.364784 ...
// A shuffle of n entries makes n swaps of positions (int)(u n), (int)(u' n).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "core/matrix.h"
#include "data/sampling.h"
#include "data/sl-dataset.h"
#include "support/test-support.h"

namespace {

// Rows whose only value is the instance number, so a row pointer names its source.
struct Rows {
  std::vector<double> values;
  std::vector<double *> rows;
  explicit Rows(int n) : values(n), rows(n) {
    for (int i = 0; i < n; i++) {
      values[i] = i;
      rows[i] = &values[i];
    }
  }
};

}  // namespace

TEST(StratifiedRandomSample, PinnedSampleWithSeedOne) {
  // Classes of 3, 2 and 1 instances, m = 3: quotas 1, 1, 0 (total 2); the draw
  // 0.840188 picks class 2, which has room, so the quotas become 1, 1, 1. The
  // shuffle of class 0's list (0 1 2) swaps 1,2 then 2,2 then 0,1 giving (2 0 1),
  // of class 1's list (3 4) swaps 1,0 twice giving (3 4); class 2 keeps (5).
  Rows d(6);
  const int labels[6] = {0, 0, 0, 1, 1, 2};
  int index_storage[6][1];
  int *index[6];
  for (int i = 0; i < 6; i++) index[i] = index_storage[i];
  srandom(1);
  double **s_data;
  int *s_labels, *list, **s_index;
  const int m = StratifiedRandomSample(d.rows.data(), 6, labels, &s_data, &s_labels, 3, 3, &list,
                                       index, &s_index);
  ASSERT_EQ(m, 3);
  const int expected[3] = {2, 3, 5};
  for (int j = 0; j < 3; j++) {
    EXPECT_EQ(list[j], expected[j]);
    EXPECT_EQ(s_data[j], d.rows[expected[j]]);  // shared, not copied
    EXPECT_EQ(s_labels[j], labels[expected[j]]);
    EXPECT_EQ(s_index[j], index[expected[j]]);
  }
  free(s_data);
  free(s_labels);
  free(list);
  free(s_index);
}

TEST(StratifiedRandomSample, NeverGivesAClassMoreThanItHas) {
  // Classes of 7, 2 and 1 with m = 5: quotas 3, 1, 0 and one extra to a class
  // with room; over many seeds no class exceeds its count.
  Rows d(10);
  const int labels[10] = {0, 0, 0, 0, 0, 0, 0, 1, 1, 2};
  for (unsigned seed = 1; seed <= 50; seed++) {
    srandom(seed);
    double **s_data;
    int *s_labels;
    ASSERT_EQ(StratifiedRandomSample(d.rows.data(), 10, labels, &s_data, &s_labels, 5, 3, nullptr,
                                     nullptr, nullptr),
              5);
    int count[3] = {0, 0, 0};
    for (int j = 0; j < 5; j++) count[s_labels[j]]++;
    EXPECT_GE(count[0], 3);
    EXPECT_LE(count[1], 2);
    EXPECT_LE(count[2], 1);
    EXPECT_TRUE(std::is_sorted(s_labels, s_labels + 5));  // grouped by class
    free(s_data);
    free(s_labels);
  }
}

TEST(StratifiedRandomSample, AskingForAllOrMoreReturnsEveryInstance) {
  // The remainder loop could never reach m > n; the whole dataset comes back.
  Rows d(5);
  const int labels[5] = {1, 0, 1, 0, 1};
  for (int m : {5, 9}) {
    SCOPED_TRACE(m);
    double **s_data;
    int *s_labels, *list;
    ASSERT_EQ(StratifiedRandomSample(d.rows.data(), 5, labels, &s_data, &s_labels, m, 2, &list,
                                     nullptr, nullptr),
              5);
    std::vector<int> seen(list, list + 5);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(s_labels[0], 0);
    EXPECT_EQ(s_labels[4], 1);
    free(s_data);
    free(s_labels);
    free(list);
  }
  double *out[5];
  int out_labels[5];
  EXPECT_EQ(StratifiedSample(d.rows.data(), 5, labels, out, out_labels, 7, 2), 5);
}

TEST(StratifiedRandomSubsampling, KeepsTheCeilingOfEachClassShare) {
  struct Case {
    const char *name;
    double ratio;
    int kept;
  };
  // Classes of 3 and 2 instances: ratio 0.5 keeps ceil(1.5) + ceil(1) = 3,
  // ratio 1 keeps all 5 in order, ratio 0 keeps none.
  const Case cases[] = {{"half", 0.5, 3}, {"all", 1.0, 5}, {"none", 0.0, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    double **data;
    AllocateScalarMatrix(&data, 5, 2);
    int *labels = static_cast<int *>(malloc(5 * sizeof(int)));
    const int classes_of[5] = {0, 1, 0, 1, 0};
    double *addresses[5];
    for (int i = 0; i < 5; i++) {
      data[i][0] = 2.385 * i;
      data[i][1] = i;
      labels[i] = classes_of[i];
      addresses[i] = data[i];
    }
    int n = 5;
    srandom(7);
    StratifiedRandomSubsampling(&data, &n, &labels, 2, 2, c.ratio);
    ASSERT_EQ(n, c.kept);
    int previous = -1;
    for (int j = 0; j < n; j++) {
      EXPECT_EQ(data[j], addresses[j]);  // rows keep their addresses
      const int source = static_cast<int>(data[j][1]);
      EXPECT_GT(source, previous);  // kept instances stay in order
      EXPECT_EQ(labels[j], classes_of[source]);
      EXPECT_DOUBLE_EQ(data[j][0], 2.385 * source);
      previous = source;
    }
    FreeScalarMatrix(&data, n);
    free(labels);
  }
}

TEST(StratifiedRandomSubsampling, EmptyDatasetReturnsEmpty) {
  ChildResult r = RunInChild([] {
    double **data = nullptr;
    int *labels = nullptr;
    int n = 0;
    StratifiedRandomSubsampling(&data, &n, &labels, 3, 2, 0.5);
    printf("n=%d\n", n);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "n=0\n");
}

TEST(StratifyDataset, InterleavesClassesInProportion) {
  struct Case {
    const char *name;
    std::vector<int> labels;
    std::vector<int> expected;
  };
  const Case cases[] = {
      // Counts 7 and 3: three passes of 2 + 1, then the last instance of class 0.
      {"7 and 3", {1, 0, 0, 1, 0, 0, 0, 1, 0, 0}, {0, 0, 1, 0, 0, 1, 0, 0, 1, 0}},
      // Counts 6, 3, 0: no pass runs, the dataset comes out sorted by class.
      {"empty class", {1, 0, 1, 0, 0, 1, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 1, 1, 1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const int n = static_cast<int>(c.labels.size());
    Rows d(n);
    std::vector<int> labels = c.labels;
    std::vector<int *> index(n);
    std::vector<int> index_cells(n);
    for (int i = 0; i < n; i++) index[i] = &index_cells[i];
    StratifyDataset(d.rows.data(), n, labels.data(), index.data(), c.labels.size() == 10 ? 2 : 3);
    EXPECT_EQ(labels, c.expected);
    std::vector<int> last(3, -1);
    for (int i = 0; i < n; i++) {
      const int source = static_cast<int>(*d.rows[i]);
      EXPECT_EQ(c.labels[source], labels[i]);
      EXPECT_EQ(index[i], &index_cells[source]);
      EXPECT_GT(source, last[labels[i]]);  // each class keeps ascending order
      last[labels[i]] = source;
    }
  }
}

TEST(StratifiedPartition, PinnedFoldsWithSeedOne) {
  // Class 0 (0 2 3): swaps 2,1 / 2,2 / 2,0 give (2 3 0); start (int)(0.335223 x 2)
  // = 0, so folds 0, 1, 0. Class 1 (1 4): swaps 1,0 twice give (1 4); start
  // (int)(0.628871 x 2) = 1, so folds 1, 0.
  const int labels[5] = {0, 1, 0, 0, 1};
  int fold[5];
  srandom(1);
  StratifiedPartition(5, labels, 2, 2, fold);
  EXPECT_EQ(std::vector<int>(fold, fold + 5), (std::vector<int>{0, 1, 0, 1, 0}));
}

TEST(StratifiedPartition, SevenInstancesInThreeFoldsAndEmptyClassesStillDraw) {
  std::vector<int> labels(7, 1);
  std::vector<int> fold(7);
  srandom(3);
  StratifiedPartition(7, labels.data(), 3, 3, fold.data());
  std::vector<int> sizes(3, 0);
  for (int f : fold) sizes[f]++;
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes, (std::vector<int>{2, 2, 3}));
  // Class 0 (empty) draws its start, class 1 shuffles 7 entries (14 draws) and
  // draws its start, class 2 (empty) draws its start: 17 draws in all.
  srandom(3);
  for (int i = 0; i < 17; i++) random();
  const long after = random();
  srandom(3);
  StratifiedPartition(7, labels.data(), 3, 3, fold.data());
  EXPECT_EQ(random(), after);
}

TEST(TemporalUndersampleDataForTraining, InterleavesOneMinorityWithRatioMajority) {
  struct Case {
    const char *name;
    int ratio;
    int minority_count;
    int expected_n;
  };
  const Case cases[] = {
      {"ratio 2: 3 minority and 6 of the 10 majority", 2, 3, 9},
      {"ratio 4: 12 >= 10, unchanged", 4, 3, 13},
      {"no minority instance, unchanged", 2, 0, 10},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const int n = 10 + c.minority_count;
    Rows d(n);
    std::vector<int> labels(n, 0);
    for (int i = 0; i < c.minority_count; i++) labels[3 * i + 1] = 1;
    double **new_data;
    int *new_labels, new_n;
    srandom(1);
    TemporalUndersampleDataForTraining(d.rows.data(), n, 2, labels.data(), c.ratio, &new_data,
                                       &new_labels, &new_n, 1);
    ASSERT_EQ(new_n, c.expected_n);
    for (int j = 0; j < new_n; j++) {
      const int source = static_cast<int>(*new_data[j]);
      EXPECT_EQ(new_labels[j], labels[source]);
      if (new_n == 9) {
        EXPECT_EQ(new_labels[j], j % 3 == 0 ? 1 : 0);
      }
      if (new_n == n) {
        EXPECT_EQ(source, j);
      }
    }
    free(new_data);
    free(new_labels);
  }
  ChildResult r = RunInChild([] {
    int labels[1] = {0};
    double **nd;
    int *nl, nn;
    TemporalUndersampleDataForTraining(nullptr, 1, 3, labels, 1, &nd, &nl, &nn, 0);
  });
  EXPECT_EQ(r.status, 6);
  EXPECT_EQ(r.output, "Invalid arguments: Undersampling not valid for more than two classes\n");
}

TEST(SortClasses, FoldsKeepClassProportions) {
  // Six instances of class 0 and four of class 1 in three folds. The start fold is
  // (int)(0.840188 x 3) = 2, so class 0 goes to folds 2 0 1 2 0 1 and class 1 to
  // 2 0 1 2: folds of 3, 3 and 4 instances.
  Rows d(10);
  int labels[10] = {0, 1, 0, 0, 1, 0, 1, 0, 0, 1};
  const int original[10] = {0, 1, 0, 0, 1, 0, 1, 0, 0, 1};
  srandom(1);
  SortClasses(d.rows.data(), 10, labels, 2, 3, nullptr);
  EXPECT_EQ(std::vector<int>(labels, labels + 10),
            (std::vector<int>{0, 0, 1, 0, 0, 1, 0, 0, 1, 1}));
  std::vector<int> seen;
  for (int i = 0; i < 10; i++) {
    const int source = static_cast<int>(*d.rows[i]);
    EXPECT_EQ(original[source], labels[i]);
    seen.push_back(source);
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));

  ChildResult r = RunInChild([&] {
    int bad[10] = {0, 1, 0, 0, 1, 0, 5, 0, 0, 1};
    SortClasses(d.rows.data(), 10, bad, 2, 3, nullptr);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "Not yet implemented: Something went wrong in dataset reordering\n");
}

TEST(MulticlassNoiseLabels, RatioDecidesAndOneClassAddsNoNoise) {
  std::vector<int> labels = {0, 1, 2, 0, 1, 2};
  std::vector<int> copy = labels;
  MulticlassNoiseLabels(copy.data(), 3, 6, 0.0);
  EXPECT_EQ(copy, labels);
  srandom(5);
  MulticlassNoiseLabels(copy.data(), 3, 6, 1.0);
  for (int i = 0; i < 6; i++) {
    EXPECT_NE(copy[i], labels[i]);
    EXPECT_GE(copy[i], 0);
    EXPECT_LT(copy[i], 3);
  }
  // With one class no different class exists: the labels stay (no endless redraw).
  std::vector<int> single(4, 0);
  MulticlassNoiseLabels(single.data(), 1, 4, 1.0);
  EXPECT_EQ(single, std::vector<int>(4, 0));
}
