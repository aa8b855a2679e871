// Missing, noisy and partial label simulations on hand-checked draws.
#include "resampling/label-simulations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "core/error.h"
#include "core/scripted-draws.h"
#include "resampling/resampling-fixtures.h"
#include "support/test-support.h"

namespace {

using Lists = std::vector<std::vector<int>>;

ResamplingData *FromLists(const Lists &lists, int L) {
  std::vector<std::vector<double>> rows(lists.size(), std::vector<double>{2.385});
  return new ResamplingData(rows, lists, L);
}

Lists AllLists(const ResamplingData &d) {
  Lists lists;
  for (int i = 0; i < d.n; i++) lists.push_back(d.Labels(i));
  return lists;
}

TEST(MissLabels, HandCheckedDraws) {
  struct Case {
    const char *name;
    Lists before;
    std::vector<double> draws;
    Lists after;
    double ratio;  // removed / total
  };
  const Case cases[] = {
      // {0, 1, 2}: 0.1 < 0.5 removes 0 (2 moves in and draws next), 0.9 keeps 2,
      // 0.9 keeps 1; {1, 2} sorted. The one-label instance draws nothing.
      {"one removal", {{0, 1, 2}, {1}}, {0.1, 0.9, 0.9}, {{1, 2}, {1}}, 1.0 / 4},
      // Every draw removes until one label is left: the last label moves forward.
      {"down to one", {{0, 1, 2}}, {0.1, 0.1}, {{1}}, 2.0 / 3},
      // An instance without labels draws nothing and counts nothing.
      {"no labels", {{}, {0, 2}}, {0.7, 0.7}, {{}, {0, 2}}, 0.0},
      // Without any relevant label the ratio is 0, not 0/0.
      {"no labels at all", {{}, {}}, {}, {{}, {}}, 0.0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ResamplingData *d = FromLists(c.before, 3);
    ScriptedDraws draws(c.draws);
    const double removed = MissLabels(d->labels, d->n_labels, d->n, 0.5);
    EXPECT_EQ(draws.used(), c.draws.size());
    EXPECT_EQ(AllLists(*d), c.after);
    EXPECT_DOUBLE_EQ(removed, c.ratio);
    delete d;
  }
}

// Ratio 1 leaves one label per instance: (total - instances with labels) / total.
TEST(MissLabels, RatioOneLeavesOneLabel) {
  ResamplingData *d = FromLists({{0, 1, 2, 3}, {2}, {1, 3}}, 4);
  srandom(3);
  const double removed = MissLabels(d->labels, d->n_labels, d->n, 1.0);
  EXPECT_DOUBLE_EQ(removed, (7.0 - 3.0) / 7.0);
  for (int i = 0; i < d->n; i++) EXPECT_EQ(d->n_labels[i], 1);
  // [0, 1, 2, 3] -> [3, 1, 2] -> [2, 1] -> [1]: the last label moves forward each time.
  EXPECT_EQ(d->Labels(0), std::vector<int>{1});
  EXPECT_EQ(d->Labels(1), std::vector<int>{2});
  delete d;
}

TEST(NoiseLabels, HandCheckedDraws) {
  struct Case {
    const char *name;
    Lists before;
    std::vector<double> draws;
    Lists after;
  };
  const Case cases[] = {
      // Flags {1, 0, 0}: 0.1 flips label 0, 0.9 keeps 1, 0.2 flips 2.
      {"two flips", {{0}}, {0.1, 0.9, 0.2}, {{2}}},
      // Every flag flips off: one random label, (int)(0.7 x 3) = 2.
      {"emptied", {{0, 1, 2}}, {0.1, 0.1, 0.1, 0.7}, {{2}}},
      // An instance without labels and no flips also gets one.
      {"none to begin with", {{}}, {0.9, 0.9, 0.9, 0.4}, {{1}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ResamplingData *d = FromLists(c.before, 3);
    ScriptedDraws draws(c.draws);
    NoiseLabels(d->labels, d->n_labels, 3, d->n, 0.3);
    EXPECT_EQ(draws.used(), c.draws.size());
    EXPECT_EQ(AllLists(*d), c.after);
    delete d;
  }
}

TEST(PartialMultiLabelSimulate, HandCheckedDraws) {
  struct Case {
    const char *name;
    Lists before;
    double ratio;
    std::vector<double> draws;
    Lists after;
  };
  const Case cases[] = {
      // R = 3, target (int)(3 x 0.7) = 2. Pairs (instance, label): (0, 1) new,
      // (0, 0) already relevant and spent, (1, 2) new.
      {"two additions", {{0}, {1, 2}}, 0.7, {0.2, 0.4, 0.2, 0.1, 0.9, 0.1}, {{0, 1}, {0, 1, 2}}},
      // target 1, limit 10: ten pairs (0, 0) are all spent; the empty instance then
      // gets label (int)(0.1 x 3) = 0 from the 21st draw.
      {"draw limit", {{0, 1, 2}, {}}, 0.5, std::vector<double>(21, 0.1), {{0, 1, 2}, {0}}},
      // target (int)(1 x 0.5) = 0: nothing is added, but the empty list gets a label.
      {"zero target", {{0}, {}}, 0.5, {0.9}, {{0}, {2}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ResamplingData *d = FromLists(c.before, 3);
    const std::vector<double> &draws = c.draws;
    ScriptedDraws scripted(draws);
    PartialMultiLabelSimulate(d->labels, d->n_labels, 3, d->n, c.ratio);
    EXPECT_EQ(scripted.used(), draws.size());
    EXPECT_EQ(AllLists(*d), c.after);
    delete d;
  }
}

TEST(LabelSimulations, SameSeedSameLabels) {
  Lists results[2];
  for (Lists &result : results) {
    ResamplingData *d = FromLists({{0, 1}, {2}, {1, 3}, {0, 2, 3}}, 4);
    srandom(17);
    MissLabels(d->labels, d->n_labels, d->n, 0.3);
    NoiseLabels(d->labels, d->n_labels, 4, d->n, 0.2);
    PartialMultiLabelSimulate(d->labels, d->n_labels, 4, d->n, 0.4);
    result = AllLists(*d);
    for (int i = 0; i < d->n; i++) {
      EXPECT_GE(d->n_labels[i], 1);
      for (int j = 1; j < d->n_labels[i]; j++) EXPECT_LT(d->labels[i][j - 1], d->labels[i][j]);
    }
    delete d;
  }
  EXPECT_EQ(results[0], results[1]);
}

TEST(NoiseLabels, FailedListAllocationEndsTheRun) {
  const ChildResult r = RunInChild([] {
    ResamplingData *d = FromLists({{0}}, 3);
    SetAllocationFailureCountdown(1);  // the work vector, then the first list fails
    NoiseLabels(d->labels, d->n_labels, 3, d->n, 0.3);
  });
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.output, "Memory error: NoiseLabels: labels[i]\n");
}

}  // namespace
