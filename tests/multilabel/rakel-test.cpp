#include "multilabel/rakel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "ensembles-fixture.h"
#include "support/test-support.h"

namespace {

struct Labelsets {
  std::vector<std::vector<int>> sets;
  std::vector<double> threshold;
};

Labelsets Draw(GlobalParameters *p, int L, bool overlapping, int m) {
  RAkELClassifier rakel{};
  rakel.m = m;
  rakel.k = static_cast<int *>(malloc(sizeof(int) * m));
  GeneratePowersetsForRakel(p, &rakel, L, overlapping);
  Labelsets r;
  for (int j = 0; j < m; j++) r.sets.emplace_back(rakel.h[j], rakel.h[j] + rakel.k[j]);
  r.threshold.assign(rakel.threshold, rakel.threshold + L);
  for (int j = 0; j < m; j++) free(rakel.h[j]);
  free(rakel.h);
  free(rakel.threshold);
  free(rakel.k);
  return r;
}

}  // namespace

TEST(RAkELLabelsets, DisjointLabelsetsCoverEveryLabelOnce) {
  // L = 10, k = 3: m = ceil(10 / 3) = 4 labelsets of 10 / 4 = 2 labels, and the
  // two left-over labels join labelsets b and b + 1 (mod 4) of the random start b.
  GlobalParameters p = TestOptions();
  srandom(7);
  const Labelsets r = Draw(&p, 10, false, 4);
  std::vector<int> sizes, seen(10, 0);
  for (const auto &s : r.sets) {
    sizes.push_back(static_cast<int>(s.size()));
    for (int l : s) seen[l]++;
  }
  EXPECT_EQ(seen, std::vector<int>(10, 1));
  int b = -1;
  for (int j = 0; j < 4; j++) {
    if (sizes[j] == 3 && sizes[(j + 1) % 4] == 3) b = j;
  }
  EXPECT_NE(b, -1) << "the two longer labelsets are consecutive";
  EXPECT_EQ(std::count(sizes.begin(), sizes.end(), 2), 2);
  EXPECT_EQ(r.threshold, std::vector<double>(10, 0.5));
}

TEST(RAkELLabelsets, OverlappingLabelsetsAreAscendingAndSetTheThresholds) {
  GlobalParameters p = TestOptions();
  srandom(3);
  const Labelsets r = Draw(&p, 10, true, 20);
  std::vector<double> holders(10, 0.0);
  ASSERT_EQ(r.sets.size(), 20u);
  for (const auto &s : r.sets) {
    ASSERT_EQ(s.size(), 3u);
    EXPECT_TRUE(s[0] < s[1] && s[1] < s[2]);
    for (int l : s) holders[l] += 1.0;
  }
  // Each threshold is half the number of labelsets holding the label.
  for (int l = 0; l < 10; l++) EXPECT_DOUBLE_EQ(r.threshold[l], 0.5 * holders[l]) << l;
}

TEST(RAkELLabelsets, FixedSeedRepeatsTheLabelsets) {
  GlobalParameters p = TestOptions();
  p.fixed_seed_for_rakel_powersets = true;
  p.seed = 42;
  srandom(1);
  const Labelsets first = Draw(&p, 8, true, 6);
  srandom(99);
  const Labelsets second = Draw(&p, 8, true, 6);
  EXPECT_EQ(first.sets, second.sets);
}

TEST(RAkELCodes, ClassCodesAndVotesAreInverse) {
  // Labelset {4, 1, 6}: an instance with labels {1, 6} has code 2^1 + 2^2 = 6.
  const int labelset[3] = {4, 1, 6};
  std::vector<std::vector<int>> lists = {{1, 6}, {}, {0, 1, 4, 6}, {4}};
  std::vector<int *> rows;
  std::vector<int> counts;
  for (auto &l : lists) {
    rows.push_back(l.data());
    counts.push_back(static_cast<int>(l.size()));
  }
  int codes[4];
  GetSingleLabelFromPowerset(rows.data(), counts.data(), 4, 3, labelset, codes);
  EXPECT_EQ(std::vector<int>(codes, codes + 4), (std::vector<int>{6, 0, 7, 1}));
  std::vector<double> votes(7, 0.0);
  DecodifyAndAddVotes(6, 3, labelset, votes.data());
  DecodifyAndAddVotes(7, 3, labelset, votes.data());
  EXPECT_EQ(votes, (std::vector<double>{0, 2, 0, 0, 1, 0, 2}));
}

TEST(RAkEL, ALabelInNoLabelsetIsNeverPredicted) {
  // One overlapping labelset of two of the three labels: the third label has
  // no member to vote for it; it must score 0 and never be predicted (it has
  // threshold 0, which every vote count would reach).
  GlobalParameters p = TestOptions();
  p.rakel_m = 1;
  p.rakel_k = 2;
  LabelledSet set = FourGroups();
  const MethodResult r = RunMethod(&p, ML_RAKEL_O, set);
  std::vector<int> held(3, 0);
  for (const auto &h : r.predicted) {
    for (int l : h) held[l]++;
  }
  int missing = -1;
  for (int l = 0; l < 3; l++) {
    bool in_scores = false;
    for (const auto &f : r.scores) in_scores = in_scores || f[l] != 0.0;
    if (!in_scores && held[l] == 0) missing = l;
  }
  EXPECT_NE(missing, -1) << "one label is outside the only labelset and is never predicted";
}

TEST(RAkEL, KAboveTheLabelsIsLoweredInTheCallersOptions) {
  GlobalParameters p = TestOptions();
  p.rakel_k = 6;
  LabelledSet set = FourGroups();
  const ChildResult child = RunInChild([&] {
    RunMethod(&p, ML_RAKEL_D, set);
    printf("|k=%d", p.rakel_k);
  });
  EXPECT_EQ(child.output, "WARNING: k greater than number of labels for RAkEL, adjusting|k=2");
}

TEST(RAkEL, LazyMembersVoteWithTheirOwnClassCodes) {
  // k-NN members classify by the codes stored with them; on the well separated
  // groups 1-NN reproduces every training label set.
  // An ensemble of 1-NN members reads the same codes.
  GlobalParameters p = TestOptions();
  p.multi_classifier_base_learner = LEARNER_1_NN;
  p.ensemble_size = 3;
  for (int base : {LEARNER_1_NN, LEARNER_BAGGING}) {
    SCOPED_TRACE(learner[base]);
    p.rakel_classification_model = base;
    LabelledSet set = FourGroups();
    const MethodResult r = RunMethod(&p, ML_RAKEL_D, set);
    for (int i = 0; i < set.n; i++) EXPECT_EQ(r.predicted[i], set.label_rows[i]) << i;
  }
}

TEST(RAkEL, RefusedBaseLearnersAndSelections) {
  struct Case {
    const char *name;
    int base;
    bool both_selections;
    int status;
    const char *line;
  } cases[] = {
      {"IBT", LEARNER_IBT, false, 1, "Not yet implemented: RAkEL classification method\n"},
      {"OVO", LEARNER_OVO, false, 1, "Not yet implemented: RAkEL classification method\n"},
      {"two selections", kTestLearner, true, 6,
       "Invalid arguments: Label dependent instance selection and standard instance selection "
       "are incompatible\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    GlobalParameters p = TestOptions();
    p.rakel_k = 2;
    LabelledSet set = FourGroups();
    const ChildResult child = RunInChild([&] {
      std::vector<int> S(set.n, 1);
      std::vector<std::vector<int>> rows(3, std::vector<int>(set.n, 1));
      std::vector<int *> ls = {rows[0].data(), rows[1].data(), rows[2].data()};
      RAkELClassifier rakel{};
      TrainRAkELModels(&p, set.data(), set.n, set.labels.data(), set.n_labels.data(), 3,
                       set.features, &rakel, nullptr, false, c.base, S.data(),
                       c.both_selections ? ls.data() : nullptr, nullptr, false);
    });
    EXPECT_EQ(child.status, c.status);
    EXPECT_EQ(child.output, c.line);
  }
}

TEST(RAkEL, MembersPrintTheirTrainingMeasures) {
  // "ML print base learner training error": each member's resubstitution
  // measures go into the output file, one member's blocks at a time.
  GlobalParameters p = TestOptions();
  p.ml_print_base_learner_training_error = true;
  LabelledSet set = FourGroups();
  FILE *out = tmpfile();
  p.output_file = out;
  RunMethod(&p, ML_RAKEL_D, set, nullptr, 2);
  EXPECT_GT(ftell(out), 0L);
  fclose(out);
}
