// ExtremeBoost and ExtremeBoostC: how many members keep their vote, the clustering
// selection's two choices, and the data every class count and form they accept.
#include "ensembles/extreme-boost.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "core/random.h"
#include "ensemble-fixtures.h"
#include "ensembles/trainer-frame.h"
#include "support/test-support.h"

namespace {

// Forty instances of two classes on a line with a few labels flipped, so the trees
// err on some weight and the weight vectors move away from uniform.
SmallSet NoisyLine() {
  std::vector<double> x;
  std::vector<int> y;
  for (int i = 0; i < 40; i++) {
    x.push_back(i * 0.25 + 0.0371 * (i % 5));
    y.push_back((i > 19) != (i % 9 == 4) ? 1 : 0);
  }
  return OnLine(x, y, 2);
}

int Count(const std::string &text, const std::string &what) {
  int count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) count++;
  return count;
}

}  // namespace

// Fifty members and "ExtremeBoost size" 5: four of the most extreme weights and
// the least extreme one stay; with a size of at least T every member stays.
TEST(ExtremeBoostTest, KeepsTheExtremeMembers) {
  struct Case {
    const char *name;
    int T, size, kept;
  };
  const Case cases[] = {
      {"50 / 5", 50, 5, 5}, {"8 / 8", 8, 8, 8}, {"6 / 20", 6, 20, 6}, {"10 / 1", 10, 1, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    GlobalParameters o = EnsembleOptions();
    o.ensemble_size = c.T;
    o.extremeboost_size = c.size;
    SmallSet d = NoisyLine();
    srandom(3);
    BoostEnsemble *e =
        TrainExtremeBoost(&o, d.Rows(), d.n, d.Labels(), d.F, d.C, nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(e->T, c.kept);
    for (int t = 0; t < e->T; t++) EXPECT_GT(e->alpha[t], 1e-6);
    ReleaseEnsemble(o, e, d.C);
  }
}

// ExtremeBoostC writes one "Alphas: " line with all T weights, zeros included,
// and at most k members remain afterwards; the vote still learns the line.
TEST(ExtremeBoostTest, ClusteringWritesTheAlphasOnce) {
  GlobalParameters o = EnsembleOptions();
  CapturedOutput out;
  o.output_file = out.file;
  o.ensemble_size = 12;
  o.extremeboost_size = 3;
  SmallSet d = NoisyLine();
  srandom(4);
  BoostEnsemble *e =
      TrainExtremeBoost(&o, d.Rows(), d.n, d.Labels(), d.F, d.C, nullptr, nullptr, nullptr, 1);
  const std::string text = out.Text();
  ASSERT_EQ(Count(text, "Alphas: "), 1);
  std::istringstream line(text.substr(text.find("Alphas: ") + 8));
  std::string entries;
  std::getline(line, entries);
  std::istringstream values(entries);
  int written = 0, zeros = 0;
  for (double alpha; values >> alpha; written++) zeros += alpha == 0.0;
  EXPECT_EQ(written, 12);
  EXPECT_GE(zeros, 12 - 3);
  EXPECT_LE(e->T, 3);
  EXPECT_GE(e->T, 1);
  int right = 0;
  for (int i = 0; i < d.n; i++)
    right += AdaBoostOutput(&o, e, d.rows[i], d.F, d.C, nullptr, nullptr, d.Rows(), d.n, d.Labels(),
                            nullptr, d.labels[i], nullptr, nullptr) == d.labels[i];
  EXPECT_GE(right, 30);
  ReleaseEnsemble(o, e, d.C);
}

// Two well separated pairs of weight rows: each cluster keeps the member nearest
// to its centroid (both are equally near, exactly in binary, so the first), or with "ExtremeBoostC
// choose best alpha" the member of larger alpha.
TEST(ExtremeBoostTest, SelectMembersKeepsOnePerCluster) {
  std::vector<std::vector<double>> rows = {{0.0, 0.0}, {0.0, 0.5}, {10.0, 10.0}, {10.0, 10.5}};
  std::vector<double *> weight_rows;
  for (auto &r : rows) weight_rows.push_back(r.data());
  for (bool best : {false, true}) {
    SCOPED_TRACE(best ? "best alpha" : "nearest to the centroid");
    GlobalParameters o = EnsembleOptions();
    o.extremeboostc_choose_best_alpha = best;
    BoostEnsemble *e = HandEnsemble(o, {0, 1, 0, 1}, {1.0, 3.0, 2.0, 0.5}, 2);
    srandom(7);
    SelectMembers(&o, e, weight_rows.data(), 2, 2);
    const std::vector<double> expected =
        best ? std::vector<double>{0.0, 3.0, 2.0, 0.0} : std::vector<double>{1.0, 0.0, 2.0, 0.0};
    EXPECT_EQ(std::vector<double>(e->alpha, e->alpha + 4), expected);
    ReleaseEnsemble(o, e, 2);
  }
}

// Three classes, sparse rows and both masks are accepted.
TEST(ExtremeBoostTest, AcceptsEveryClassCountAndForm) {
  GlobalParameters o = EnsembleOptions();
  o.ensemble_size = 6;
  o.extremeboost_size = 2;
  SmallSet d = ThreeClasses();
  SparseRows sparse(d);
  std::vector<int> subset(d.n, 1), features = {1, 0};
  subset[0] = 0;
  for (int cluster : {0, 1}) {
    srandom(5);
    BoostEnsemble *e = TrainExtremeBoost(&o, sparse.Rows(), d.n, d.Labels(), d.F, d.C,
                                         sparse.Index(), subset.data(), features.data(), cluster);
    EXPECT_GE(e->T, 1);
    EXPECT_LE(e->T, 2);
    ReleaseEnsemble(o, e, d.C, d.F);
  }
}

// "ExtremeBoost size" below 1 keeps no member: refused before anything is trained.
TEST(ExtremeBoostTest, RefusesASizeBelowOne) {
  ChildResult r = RunInChild([] {
    GlobalParameters o = EnsembleOptions();
    o.extremeboost_size = 0;
    SmallSet d = NoisyLine();
    TrainExtremeBoost(&o, d.Rows(), d.n, d.Labels(), d.F, d.C, nullptr, nullptr, nullptr, 0);
  });
  EXPECT_EQ(r.status, 6);
  EXPECT_EQ(r.output, "Invalid arguments: ExtremeBoost size must be 1 or more\n");
}
