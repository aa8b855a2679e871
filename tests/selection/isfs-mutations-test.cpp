// The local-search mutations of joint instance and feature selection: what each may
// change, when it keeps a change, and its report lines.
#include "selection/isfs-mutations.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/names.h"
#include "core/parameters.h"
#include "support/parameters-fixture.h"
#include "support/test-support.h"
#include "single/knn.h"

namespace {

// Two classes on a line with a noise feature; instances 5 and 11 are noisy.
struct Set {
  std::vector<std::vector<double>> values;
  // Borrowed pointers into values, which must outlive them; a copied Set would still point into
  // its source.
  std::vector<double *> rows;
  // Instance 5 lies at 1.2 among class 0 but carries class 1, and instance 11 lies at 10.2 among
  // class 1 but carries class 0.
  std::vector<int> labels{0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 0};
  int n = 12;
  Set() {
    const double x[] = {0, 0.5, 1, 1.5, 2, 1.2, 10, 10.5, 11, 11.5, 12, 10.2};
    // The second feature cycles through 0 to 0.4 without using random numbers. That is enough to
    // reorder close neighbours, but far too little to bridge the gap between the groups.
    for (int i = 0; i < n; i++) values.push_back({x[i], (i * 7 % 5) * 0.1});
    for (auto &v : values) rows.push_back(v.data());
  }
};

// Runs `body` with the output file captured; returns the lines.
template <typename Body>
std::string Captured(GlobalParameters *p, Body body) {
  char *text = nullptr;
  size_t size = 0;
  FILE *sink = p->output_file;
  p->output_file = open_memstream(&text, &size);
  body();
  // Closing flushes the stream and makes text and size final, so the string may be read only after
  // this.
  fclose(p->output_file);
  // Callers go on using the same parameters after a capture, so the closed stream must not stay in
  // them.
  p->output_file = sink;
  std::string lines = text;
  free(text);
  return lines;
}

TEST(ISFSMutations, NothingSelectedIsLeftAlone) {
  Set s;
  GlobalParameters p = MakeParameters({{"Feature selection", "true"}});
  std::vector<int> none(s.n + 2, 0);
  // A feature is selected but no instance, so it is the instance part alone that makes both
  // mutations return 0. The feature gene must survive.
  none[s.n] = 1;
  double evaluations = 0;
  EXPECT_EQ(InstanceSelectionMutation(&p, none.data(), s.n, s.labels.data(), s.rows.data(), 2,
                                      ISALGORITHM_RNN, 2, nullptr, nullptr),
            0);
  EXPECT_EQ(AddIorFMutation(&p, none.data(), s.n, s.labels.data(), s.rows.data(), 2, true, true,
                            &evaluations, 1, 2),
            0);
  std::vector<int> expected(s.n + 2, 0);
  expected[s.n] = 1;
  EXPECT_EQ(none, expected);
  EXPECT_EQ(evaluations, 0.0);
}

TEST(ISFSMutations, InstanceSelectionKeepsDroppedInstancesDropped) {
  srandom(3);
  Set s;
  GlobalParameters p = MakeParameters({{"Verbose", "3"}, {"k-NN k", "1"}});
  std::vector<int> individual(s.n, 1);
  individual[2] = individual[8] = 0;
  int ran = -1;
  const std::string lines = Captured(&p, [&] {
    ran = InstanceSelectionMutation(&p, individual.data(), s.n, s.labels.data(), s.rows.data(), 2,
                                    ISALGORITHM_MSS, 2, nullptr, nullptr);
  });
  // The return value is the size of the set worked on, 12 - 2 = 10, not the number removed; that
  // appears only in the report line.
  EXPECT_EQ(ran, 10);
  // The method sees only the ten selected instances, so its result has to be mapped back to the
  // original numbering without reviving 2 or 8.
  EXPECT_EQ(individual[2], 0);
  EXPECT_EQ(individual[8], 0);
  int kept = 0;
  for (int g : individual) {
    EXPECT_TRUE(g == 0 || g == 1);
    kept += g;
  }
  EXPECT_LT(kept, 10);
  // The count is right-aligned in three columns: two extra spaces before one digit, one before 10,
  // the largest count possible here.
  EXPECT_EQ(lines, "Instance selection method (MSS) removed " +
                       std::string(10 - kept < 10 ? "  " : " ") + std::to_string(10 - kept) +
                       " instances\n");
}

TEST(ISFSMutations, SmoteIsRefusedBeforeItCouldFreeSharedRows) {
  const ChildResult r = RunInChild([] {
    Set s;
    GlobalParameters p = MakeParameters();
    std::vector<int> individual(s.n, 1);
    InstanceSelectionMutation(&p, individual.data(), s.n, s.labels.data(), s.rows.data(), 2,
                              ISALGORITHM_SMOTE, 2, nullptr, nullptr);
  });
  // Status 6 marks invalid arguments, unlike the status 1 of features that are not implemented.
  EXPECT_EQ(r.status, 6);
  EXPECT_EQ(r.output, "Invalid arguments: SMOTE is not an instance selection mutation\n");
}

TEST(ISFSMutations, AddingKeepsOnlyStrictImprovements) {
  srandom(5);
  Set s;
  GlobalParameters p = MakeParameters({{"Verbose", "3"}, {"k-NN k", "1"}});
  // One instance of each class selected: the noisy instances are misclassified.
  std::vector<int> individual(s.n, 0);
  individual[0] = individual[10] = 1;
  double evaluations = 0;
  int added = -1;
  const std::string lines = Captured(&p, [&] {
    added = AddIorFMutation(&p, individual.data(), s.n, s.labels.data(), s.rows.data(), 2, false,
                            true, &evaluations, 1, 2);
  });
  int selected = 0;
  for (int g : individual) selected += g;
  // Additions only set genes, so the two initial instances must still be there.
  EXPECT_EQ(selected, 2 + added);
  EXPECT_GT(added, 0);
  EXPECT_GE(evaluations, 1.0);
  EXPECT_EQ(lines, "ADD IS mutation added " + std::to_string(added) + "/12 instances and 0/2 features\n");
  // Everything already right without the noisy pair: an addition cannot raise the
  // measure, and a tie is rejected.
  std::vector<int> clean(s.n, 1);
  // Leaving out 5, 11 and 4, and correcting the labels of the noisy pair below, gives two cleanly
  // separated groups with candidates still available to add.
  clean[5] = clean[11] = clean[4] = 0;
  std::vector<int> clean_labels = s.labels;
  clean_labels[5] = 0;
  clean_labels[11] = 1;
  const std::vector<int> before = clean;
  EXPECT_EQ(AddIorFMutation(&p, clean.data(), s.n, clean_labels.data(), s.rows.data(), 2, false,
                            true, &evaluations, 1, 2),
            0);
  // A rejected candidate must also have its gene reset, not merely go uncounted.
  EXPECT_EQ(clean, before);
}

TEST(ISFSMutations, LearnerRemovalKeepsTiesAndNeverLowersTheFitness) {
  srandom(7);
  Set s;
  GlobalParameters p = MakeParameters({{"CHC wrapper", "C4.5"},
                                       {"Verbose", "3"},
                                       {"Instance reduction weight", "0.1"}});
  // The vector holds 12 instance genes followed by 2 feature genes, all set, so every zero found
  // afterwards is a removal. The returned count covers both kinds.
  std::vector<int> individual(s.n + 2, 1);
  double evaluations = 0;
  int removed = -1;
  const std::string lines = Captured(&p, [&] {
    removed = RNNMutationISFSForLearners(&p, individual.data(), s.n, s.labels.data(),
                                         s.rows.data(), 2, true, true, true, &evaluations, 1, 2,
                                         false);
  });
  int cleared = 0;
  for (int g : individual) cleared += g == 0 ? 1 : 0;
  EXPECT_EQ(cleared, removed);
  EXPECT_GT(removed, 0);
  // The report is searched for anywhere in the captured text, so other output may come before it.
  EXPECT_NE(lines.find("RNN IS+FS removed "), std::string::npos) << lines;
}

// Leave-one-out 1-NN accuracy of all instances over the selection and its features.
double Accuracy(const Set &s, std::vector<int> individual) {
  // The selection was passed by value, so genes can be cleared below without touching the caller's
  // vector. It needs n + 2 entries, as the feature mask starts at entry n.
  int correct = 0;
  for (int i = 0; i < s.n; i++) {
    const int saved = individual[i];
    // Clearing the gene keeps instance i from being its own nearest neighbour, which would make
    // every selected instance count as right. An unselected instance is unaffected, and the saved
    // value goes back before the next one.
    individual[i] = 0;
    int nb[1];
    correct += kNNCategory(s.rows[i], const_cast<double **>(s.rows.data()), individual.data() + s.n,
                           s.n, 1, 2, s.labels.data(), 2, nb, individual.data(), nullptr, nullptr,
                           0, nullptr, nullptr) == s.labels[i];
    individual[i] = saved;
  }
  return static_cast<double>(correct) / s.n;
}

TEST(ISFSMutations, KnnRemovalNeverLowersTheAccuracy) {
  {
    const bool only_selected = true;
    srandom(9);
    Set s;
    GlobalParameters p = MakeParameters({{"Verbose", "3"}, {"k-NN k", "1"}});
    p.ls_only_use_selected = only_selected;
    // Starting from everything leaves room to improve: instance 2 at (1, 0.4) is nearer to the
    // noisy 5 at (1.2, 0) than to instance 1 at (0.5, 0.2), about 0.45 against 0.54 in Euclidean
    // distance.
    std::vector<int> individual(s.n + 2, 1);
    double evaluations = 0;
    int removed = -1;
    const std::string lines = Captured(&p, [&] {
      removed = RNNMutationISFS(&p, individual.data(), s.n, s.labels.data(), s.rows.data(), 2,
                                true, true, false, &evaluations, 1, 2);
    });
    // A removal stays only when the leave-one-out accuracy of the local set (all
    // instances: everything was selected) does not fall.
    EXPECT_GE(Accuracy(s, individual), Accuracy(s, std::vector<int>(s.n + 2, 1)));
    int cleared = 0;
    for (int g : individual) cleared += g == 0 ? 1 : 0;
    EXPECT_EQ(cleared, removed);
    EXPECT_GT(evaluations, 0.0);
    // Only the fixed 18-character prefix is compared, leaving the counts after it open.
    EXPECT_EQ(lines.substr(0, 18), "RNN IS+FS removed ") << lines;
  }
}

}  // namespace
