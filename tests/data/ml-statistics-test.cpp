/*
 * Checks the multi-label dataset statistics against values worked out by hand. Each test builds
 * two LabelSet objects, and Describe passes them to MLDatasetInfo as pointer arrays, sizes its
 * output arrays and gathers every result in an Info. The report text is captured through an
 * in-memory stream, so tests can compare it character by character, or turn it off and look only
 * at the numbers. Instances of both sets are pooled: three training and one test instance give N =
 * 4.
 */
#include "data/ml-statistics.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// rows holds raw pointers into the buffers of lists, so lists must not be resized after
// construction, and a copied LabelSet would still point at the source's buffers.
struct LabelSet {
  std::vector<std::vector<int>> lists;
  std::vector<int *> rows;
  std::vector<int> counts;
  explicit LabelSet(std::vector<std::vector<int>> l) : lists(std::move(l)) {
    for (auto &list : lists) {
      rows.push_back(list.data());
      counts.push_back(static_cast<int>(list.size()));
    }
  }
  int n() const { return static_cast<int>(lists.size()); }
};

struct Info {
  double cardinality, density, proportion, mean_ir, cvir;
  int diversity;
  // ir is indexed by label, 0 to L - 1; distribution is indexed by how many labels an instance
  // has, 0 to L, and so needs L + 1 entries.
  std::vector<double> ir, distribution;
  std::vector<int> counts;
  std::string report;
};

Info Describe(LabelSet &first, LabelSet &second, int L, bool report, bool distributions) {
  Info r;
  r.ir.resize(L);
  r.distribution.resize(L + 1);
  r.counts.resize(L);
  char *text = nullptr;
  size_t size = 0;
  FILE *out = report ? open_memstream(&text, &size) : nullptr;
  // The 7 is an arbitrary feature count that is only expected back in the "@Features" line.
  MLDatasetInfo(first.n(), first.rows.data(), first.counts.data(), second.n(), second.rows.data(),
                second.counts.data(), L, &r.cardinality, &r.density, &r.diversity, &r.proportion, out,
                &r.mean_ir, r.ir.data(), &r.cvir, r.counts.data(), 7, r.distribution.data(),
                distributions);
  if (out != nullptr) {
    // The stream must be closed first: open_memstream guarantees text and size only after a flush
    // or close. The buffer then belongs to the caller, hence the free.
    fclose(out);
    r.report.assign(text, size);
    free(text);
  }
  return r;
}

TEST(MLDatasetInfo, HandCheckedReport) {
  // Training {0}, {0, 2}, {0}; test {2}; L = 3. N = 4 instances, 5 relevant labels:
  // cardinality 5/4, density 5/12; labelset codes 1, 5, 1, 4 give diversity 3 and
  // proportion 3/4. Label counts (3, 0, 2), largest 3: IR (3/3, 0, 3/2), mean 5/6.
  // Squared deviations 1/36 + 25/36 + 16/36 = 7/6, over L - 1 = 2: 7/12; CVIR =
  // sqrt(7/12) / (5/6) = 0.916515. Label numbers: none 0, one 3/4, two 1/4, three 0;
  // multi-label share 1 - 0 - 3/4 = 1/4.
  LabelSet train({{0}, {0, 2}, {0}}), test(std::vector<std::vector<int>>{{2}});
  const Info r = Describe(train, test, 3, true, false);
  EXPECT_EQ(r.report,
            "@Instances: 4\n"
            "@Features: 7\n"
            "@Labels: 3\n"
            "@Label cardinality: 1.250000\n"
            "@Label density: 0.416667\n"
            "@Label diversity: 3\n"
            "@Proportion of distinct labels: 0.750000\n"
            "@MeanIR: 0.833333\n"
            "@CVIR: 0.916515\n"
            "@Multi-label instances: 0.250000\n"
            "\n");
  // These quotients are exact in binary, so plain equality works without a tolerance.
  EXPECT_EQ(r.ir, (std::vector<double>{1.0, 0.0, 1.5}));
  EXPECT_EQ(r.counts, (std::vector<int>{3, 0, 2}));
  EXPECT_EQ(r.distribution, (std::vector<double>{0, 0.75, 0.25, 0}));
}

TEST(MLDatasetInfo, DistributionsAndPairwiseMatrix) {
  // Same data. Per-label shares 3/4, 0, 2/4. Pairwise: labels 0 and 2 share one
  // instance; 0 without 2: 2 instances, 2 without 0: 1, so P[2][0] = 1/2 and
  // P[0][2] = 2/1; a pair with label 1 (never present) has b = 0 on one side.
  LabelSet train({{0}, {0, 2}, {0}}), test(std::vector<std::vector<int>>{{2}});
  const Info r = Describe(train, test, 3, true, true);
  // The matrix diagonal holds the per-label shares 3/4, 0, 2/4. Labels are printed from 1, so
  // label 2 appears as 3. The cumulative line starts at one label: 0.75, then 0.75 + 0.25 = 1.
  EXPECT_EQ(r.report,
            "SL IR: [1, 0.7500] [2, 0.0000] [3, 0.5000]\n"
            "CI Pairwise: \n"
            "  0.7500   0.0000   2.0000 \n"
            "  0.0000   0.0000   0.0000 \n"
            "  0.5000   0.0000   0.5000 \n"
            "@Instances: 4\n"
            "@Features: 7\n"
            "@Labels: 3\n"
            "@Label cardinality: 1.250000\n"
            "@Label density: 0.416667\n"
            "@Label diversity: 3\n"
            "@Proportion of distinct labels: 0.750000\n"
            "IRLbl: [1, 1.0000] [2, 0.0000] [3, 1.5000]\n"
            "Number of label distribution:            [1, 0.7500] [2, 0.2500] [3, 0.0000]\n"
            "Number of label cumulative distribution: [1, 0.7500] [2, 1.0000] [3, 1.0000]\n"
            "@MeanIR: 0.833333\n"
            "@CVIR: 0.916515\n"
            "@Multi-label instances: 0.250000\n"
            "\n");
}

TEST(MLDatasetInfo, EdgeCases) {
  {
    SCOPED_TRACE("one label: CVIR 0, not a NaN");
    // With L = 1 the squared deviations are 0 and so is the divisor L - 1, which unguarded would
    // be 0/0.
    LabelSet train({{0}, {0}}), none(std::vector<std::vector<int>>{});
    const Info r = Describe(train, none, 1, false, false);
    EXPECT_EQ(r.mean_ir, 1.0);
    EXPECT_EQ(r.cvir, 0.0);
    EXPECT_EQ(r.diversity, 1);
  }
  {
    SCOPED_TRACE("no label present: mean IR 0 and CVIR 0");
    // All label counts are 0, so the mean IR that CVIR divides by is 0 too.
    LabelSet train({{}, {}}), none(std::vector<std::vector<int>>{});
    const Info r = Describe(train, none, 2, false, false);
    EXPECT_EQ(r.mean_ir, 0.0);
    EXPECT_EQ(r.cvir, 0.0);
  }
  {
    // With 51 labels the labelsets are compared as lists; the same labelsets with 50
    // labels are compared by code: both count {0, 50->49}, {3}, {}, {3}, {0, 49} as 3.
    SCOPED_TRACE("list comparison above 50 labels");
    // Equal labelsets are never neighbours here, so comparing adjacent instances alone would count
    // 5. The empty labelset counts as one of the 3.
    LabelSet wide({{0, 50}, {3}, {}, {3}, {0, 50}}), narrow({{0, 49}, {3}, {}, {3}, {0, 49}});
    LabelSet none(std::vector<std::vector<int>>{});
    EXPECT_EQ(Describe(wide, none, 51, false, false).diversity, 3);
    EXPECT_EQ(Describe(narrow, none, 50, false, false).diversity, 3);
  }
}

}  // namespace
