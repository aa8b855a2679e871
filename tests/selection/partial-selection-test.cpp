// The per-label single-label thinning step of the multi-label selection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/parameters.h"
#include "ml-selection-fixtures.h"
#include "selection/partial-selection.h"
#include "support/parameters-fixture.h"
#include "support/test-support.h"

// The step maps the method's S back onto the dataset's own rows, so a method that
// frees or appends rows (SMOTE) is refused up front with the option named, and the
// selection rows are left as they were.
TEST(PartialInstanceSelection, RefusesMethodsThatChangeTheInstanceCount) {
  ResamplingData set = ThreeBlobs(12);
  GlobalParameters params = MakeParameters({{"Instance selection algorithm", "SMOTE"}});
  std::vector<std::vector<int>> genes(set.L, std::vector<int>(set.n, 1));
  std::vector<int *> rows;
  for (auto &g : genes) rows.push_back(g.data());
  ChildResult r = RunInChild([&] {
    PartialInstanceSelectionOneLabelOptimization(&params, rows.data(), set.n, set.data,
                                                 set.features, set.L, set.labels, set.n_labels,
                                                 nullptr, nullptr, 0, nullptr, nullptr, 1,
                                                 nullptr, 0);
  });
  EXPECT_EQ(r.status, 6);
  EXPECT_EQ(r.output,
            "Invalid arguments: Instance selection algorithm SMOTE changes the instance count: "
            "not valid with Partial selection single-label instance selection mutation\n");
}

// CHC with a k per instance writes the k genes behind the selection: the step's
// selection has room for them, and the label's rows keep only 0/1 verdicts.
TEST(PartialInstanceSelection, ChcWithLocalKGetsRoomForItsKGenes) {
  ResamplingData set = ThreeBlobs(12);
  CapturedParameters captured({{"Instance selection algorithm", "CHC"},
                               {"Evolutionary local k", "true"},
                               {"Local k memetic mutation ratio", "0"},
                               {"Local k mutation rate", "1"},
                               {"Maximum local k", "3"},
                               {"Individuals", "4"},
                               {"Generations", "2"},
                               {"Verbose", "0"}});
  std::vector<std::vector<int>> genes(set.L, std::vector<int>(set.n, 1));
  std::vector<int *> rows;
  for (auto &g : genes) rows.push_back(g.data());
  PartialInstanceSelectionOneLabelOptimization(&captured.params, rows.data(), set.n, set.data,
                                               set.features, set.L, set.labels, set.n_labels,
                                               nullptr, nullptr, 0, nullptr, nullptr, 1, nullptr,
                                               0);
  for (const auto &g : genes)
    for (int v : g) EXPECT_TRUE(v == 0 || v == 1);
  // The local-k mutation ran the optimal local k.
  EXPECT_NE(captured.Text().find("@Instances with no neighbors: "), std::string::npos);
}
