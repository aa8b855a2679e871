// WHMBoost, the weighted hybrid ensemble: its refusals, the kinds of its members,
// a one-class training set, the vote with its ties and margins, and its
// kappa-error diagram.
#include "ensembles/hybrid-ensemble.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/random.h"
#include "ensemble-fixtures.h"
#include "ensembles/kappa-error.h"
#include "ensembles/trainer-frame.h"
#include "single/learner.h"
#include "support/test-support.h"
#include "svm/kernel.h"
#include "svm/svm-adapter.h"
#include "trees/tree-fixtures.h"

namespace {

// Thirty-six instances of two classes in the plane, class 1 (nine of them) in the
// upper right, so both classes have more than five instances.
SmallSet Corner() {
  std::vector<std::vector<double>> rows;
  std::vector<int> labels;
  for (int i = 0; i < 36; i++) {
    const double x = (i % 6) * 1.3 + 0.0371 * (i % 5), y = (i / 6) * 1.1 + 0.0213 * (i % 7);
    rows.push_back({x, y});
    labels.push_back(x > 3.5 && y > 2.5 ? 1 : 0);
  }
  return SmallSet(rows, labels, 2);
}

// Forty-eight instances on a small integer grid, every point twice, so that many
// distances between rows are equal; class 1 (sixteen) in a band across the grid.
SmallSet TiedGrid() {
  std::vector<std::vector<double>> rows;
  std::vector<int> labels;
  for (int i = 0; i < 48; i++) {
    const int k = i % 24;
    rows.push_back({static_cast<double>(k % 6), static_cast<double>(k / 6), (k % 3) * 0.5});
    labels.push_back(k % 6 == 2 || k % 6 == 3 ? 1 : 0);
  }
  return SmallSet(rows, labels, 2);
}

void Release(const GlobalParameters &o, HybridEnsemble *h, int C, int F) {
  void *slot = h;
  ReleaseFrameRecord(FreeHybrid, &o, &slot, C, F);
}

// Seventeen instances on a line, all of class 0: the trainer relabels one.
SmallSet OneClass() {
  std::vector<std::vector<double>> rows;
  for (int i = 0; i < 17; i++) rows.push_back({0.5 * (i % 9), 1.0 * (i % 4)});
  return SmallSet(rows, std::vector<int>(17, 0), 2);
}

// WHMBoost trained on d from the calling thread's generator, written out exactly:
// every member's kind and alpha, every tree, and the vote on every instance.
std::string Record(const GlobalParameters &o, SmallSet &d) {
  HybridEnsemble *h = TrainWeightedHybridEnsemble(&o, d.Rows(), d.n, d.Labels(), d.F, d.C, nullptr,
                                                  nullptr, nullptr);
  std::string record;
  char buffer[64];
  for (int t = 0; t < h->T; t++) {
    snprintf(buffer, sizeof(buffer), "%d %a ", h->base[t], h->alpha[t]);
    record += buffer;
    if (h->base[t] == LEARNER_DT_C4_5)
      AppendExact(static_cast<const DTNode *>(h->bcs[t].dt), 2, &record);
  }
  for (int i = 0; i < d.n; i++) {
    double p[2], margin;
    const int answer = HybridOutput(&o, h, d.rows[i], d.F, d.C, nullptr, nullptr, d.Rows(), d.n,
                                    d.Labels(), nullptr, d.labels[i], nullptr, p, &margin);
    snprintf(buffer, sizeof(buffer), "%d %a %a %a ", answer, p[0], p[1], margin);
    record += buffer;
  }
  // The learner table's road for many rows, on the set's rows and on rows beside
  // them (one value a little off), twice (the second time from what the first
  // kept).
  SmallSet beside = d;
  for (int i = 0; i < beside.n; i += 2) beside.values[i][i % beside.F] += 0.3125;
  LearnerModel none{};
  void *slot = h;
  for (SmallSet *rows : {&d, &beside, &d, &beside}) {
    std::vector<int> classes(rows->n, -1);
    std::vector<double> scores(rows->n, 0.0);
    Classifier2ClassOutputsOfRows(&o, LEARNER_WHMBOOST, rows->Rows(), nullptr, rows->n, rows->F,
                                  rows->C, nullptr, d.Rows(), d.n, d.Labels(), nullptr, &none,
                                  scores.data(), classes.data(), nullptr, &slot);
    for (int i = 0; i < rows->n; i++) {
      snprintf(buffer, sizeof(buffer), "%d %a ", classes[i], scores[i]);
      record += buffer;
    }
  }
  Release(o, h, d.C, d.F);
  return record;
}

// Options of T members with the rebalancing probabilities p1 and p2 and the tree
// probability dt.
GlobalParameters HybridOptions(int T, double p1, double p2, double dt) {
  GlobalParameters o = EnsembleOptions();
  o.ensemble_size = T;
  o.weighted_hybrid_ensemble_p1 = p1;
  o.weighted_hybrid_ensemble_p2 = p2;
  o.weighted_hybrid_ensemble_dt_probability = dt;
  return o;
}

// WHMBoost on d by the plain road (*road_switch false) and by the new one (true,
// as it is left), both from `seed`, in the process's generator or, with `member`,
// in a member's: the same record.
template <typename Switch>
void ExpectSameByTwoRoads(const GlobalParameters &o, SmallSet &d, Switch *road_switch,
                          unsigned seed, bool member) {
  std::string record[2];
  for (int road = 0; road < 2; road++) {
    *road_switch = road == 1;
    srandom(seed);
    MemberRandomState state;
    SeedMemberRandomState(&state, seed);
    MemberRandomScope scope(member ? &state : nullptr);
    record[road] = Record(o, d);
  }
  *road_switch = true;
  EXPECT_GT(record[0].size(), 200u);
  EXPECT_EQ(record[0], record[1]);
}

// A record of hand-made constant members (DT(ID3) trees answering classes[t]).
HybridEnsemble *HandHybrid(const GlobalParameters &o, const std::vector<int> &classes,
                           const std::vector<double> &alphas) {
  HybridEnsemble *h;
  AllocateOrExit(&h, 1, "Test", "hybrid");
  h->T = static_cast<int>(classes.size());
  AllocateOrExit(&h->alpha, static_cast<uint32_t>(h->T), "Test", "alpha");
  AllocateOrExit(&h->bcs, static_cast<uint32_t>(h->T), "Test", "bcs");
  AllocateOrExit(&h->base, static_cast<uint32_t>(h->T), "Test", "base");
  h->sv_numbers = nullptr;
  for (int t = 0; t < h->T; t++) {
    h->bcs[t] = ConstantMember(o, classes[t], 2);
    h->alpha[t] = alphas[t];
    h->base[t] = LEARNER_DT_ID3;
  }
  return h;
}

}  // namespace

// The class count first (status 6), then sparse rows and partial masks (status 1),
// each with its own line, through the learner table with its swapped masks.
TEST(HybridEnsembleTest, Refusals) {
  struct Case {
    const char *name;
    bool three_classes, sparse, instance_mask, feature_mask;
    int status;
    const char *output;
  };
  const Case cases[] = {
      {"three classes and sparse", true, true, false, false, 6,
       "Invalid arguments: TrainWeightedHybridEnsemble only valid for two class problems\n"},
      {"sparse", false, true, false, false, 1,
       "Not yet implemented: Sparse format for TrainWeightedHybridEnsemble method\n"},
      {"instance mask", false, false, true, false, 1,
       "Not yet implemented: TrainWeightedHybridEnsemble for subset selection\n"},
      {"feature mask", false, false, false, true, 1,
       "Not yet implemented: TrainWeightedHybridEnsemble for subspace selection\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ChildResult r = RunInChild([&] {
      GlobalParameters o = EnsembleOptions();
      SmallSet d = c.three_classes ? ThreeClasses() : Corner();
      SparseRows rows(d);
      std::vector<int> subset(d.n, 1), features(d.F, 1);
      subset[0] = 0;
      features[0] = 0;
      LearnerModel model{};
      void *ensemble = nullptr;
      ClassifierTraining(
          &o, LEARNER_WHMBOOST, c.sparse ? rows.Rows() : d.Rows(), d.n, d.Labels(), d.F, d.C,
          c.sparse ? rows.Index() : nullptr, c.feature_mask ? features.data() : nullptr,
          c.instance_mask ? subset.data() : nullptr, true, &model, &ensemble, nullptr);
    });
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.output, c.output);
  }
}

// "Weighted Hybrid Ensemble DT probability" 1 makes every member a DT(C4.5) tree,
// 0 every one an SVM; either way the ensemble learns the corner better than the
// majority class (27 of 36).
TEST(HybridEnsembleTest, MemberKinds) {
  for (const double dt : {1.0, 0.0}) {
    SCOPED_TRACE(dt);
    GlobalParameters o = EnsembleOptions();
    o.ensemble_size = 6;
    o.weighted_hybrid_ensemble_dt_probability = dt;
    SmallSet d = Corner();
    srandom(3);
    HybridEnsemble *h = TrainWeightedHybridEnsemble(&o, d.Rows(), d.n, d.Labels(), d.F, d.C,
                                                    nullptr, nullptr, nullptr);
    ASSERT_EQ(h->T, 6);
    for (int t = 0; t < h->T; t++) EXPECT_EQ(h->base[t], dt > 0.5 ? LEARNER_DT_C4_5 : LEARNER_SVM);
    int right = 0;
    for (int i = 0; i < d.n; i++)
      right += HybridOutput(&o, h, d.rows[i], d.F, d.C, nullptr, nullptr, d.Rows(), d.n, d.Labels(),
                            nullptr, d.labels[i], nullptr, nullptr, nullptr) == d.labels[i];
    EXPECT_GE(right, 30);
    Release(o, h, d.C, d.F);
  }
}

// Every row's SMOTE neighbours kept from round to round and walked from the set's
// ordered distances give the members the plain search gives: the same trees,
// alphas, and votes on every instance, bit for bit, with tied distances, with tree
// and SVM members, under each rebalancing.
TEST(HybridEnsembleTest, KeptNeighboursGrowTheSameMembers) {
  struct Case {
    const char *name;
    SmallSet (*fixture)();
    double p1, p2, dt;
    int smote_k;
  };
  const Case cases[] = {
      {"corner, balance only, trees", Corner, 0.0, 1.0, 1.0, 5},
      {"tied grid, balance only, trees", TiedGrid, 0.0, 1.0, 1.0, 3},
      {"tied grid, mixed, both kinds", TiedGrid, 0.3, 0.5, 0.5, 1},
      {"corner, mixed, SVMs", Corner, 0.2, 0.6, 0.0, 5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    GlobalParameters o = HybridOptions(8, c.p1, c.p2, c.dt);
    o.weighted_hybrid_ensemble_smote_k = c.smote_k;
    SmallSet d = c.fixture();
    ExpectSameByTwoRoads(o, d, &hybrid_keeps_neighbours, 11, false);
  }
}

// SVM members answering the training rows in batches give the same alphas,
// members and votes as answering them one by one.
TEST(HybridEnsembleTest, SvmAnswersInBatchesGrowTheSameMembers) {
  struct Case {
    const char *name;
    SmallSet (*fixture)();
    double p1, p2, dt;
  };
  const Case cases[] = {
      {"corner, mixed, SVMs", Corner, 0.2, 0.6, 0.0},
      {"tied grid, mixed, both kinds", TiedGrid, 0.3, 0.5, 0.5},
      {"one class, mixed, SVMs", OneClass, 0.3, 0.4, 0.0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SmallSet d = c.fixture();
    ExpectSameByTwoRoads(HybridOptions(8, c.p1, c.p2, c.dt), d, &svm_outputs_in_batches, 13,
                         false);
  }
}

// SVM members whose kernel tables take the dot products of the set's rows from
// one table of the set's give the same alphas, members and votes as members
// filling their own tables: drawn rows alone, with synthetic rows among them and
// with repeated rows. So do members whose answers on the set's rows take their
// dot products from that table's kept values of the support vectors met before,
// and members whose support vectors are numbered, answering the set's rows and
// others from the values kept under the numbers, and members trained on the
// set's node rows built once, and members whose support vectors that are rows
// of the set are numbered from the first model holding them, read back from the
// set's kept rows, and whose tables read their own rows from the instances'.
TEST(HybridEnsembleTest, SvmTablesTakingTheSetsDotsGrowTheSameMembers) {
  struct Case {
    const char *name;
    SmallSet (*fixture)();
    double p1, p2, dt;
  };
  const Case cases[] = {
      {"corner, undersampling and whole set, SVMs", Corner, 0.5, 0.0, 0.0},
      {"corner, mixed, SVMs", Corner, 0.2, 0.6, 0.0},
      {"tied grid, mixed, both kinds", TiedGrid, 0.3, 0.3, 0.5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SmallSet d = c.fixture();
    ExpectSameByTwoRoads(HybridOptions(10, c.p1, c.p2, c.dt), d, &svm_fills_from_set_dots, 19,
                         false);
    ExpectSameByTwoRoads(HybridOptions(10, c.p1, c.p2, c.dt), d, &svm_outputs_from_row_dots, 19,
                         false);
    ExpectSameByTwoRoads(HybridOptions(10, c.p1, c.p2, c.dt), d, &hybrid_numbers_support_vectors,
                         19, false);
    ExpectSameByTwoRoads(HybridOptions(10, c.p1, c.p2, c.dt), d, &svm_rows_from_set, 19, false);
    for (int *road : {&svm_set_rows_numbered_at_first, &svm_read_back_rows_kept_by_set,
                      &svm_fills_own_from_dense_rows, &svm_members_refer_set_rows,
                      &svm_columns_in_long_batches})
      ExpectSameByTwoRoads(HybridOptions(10, c.p1, c.p2, c.dt), d, road, 19, false);
  }
}

// Members drawn from the places of each round's set (its trees over the set's
// column index extended by the synthetic rows drawn, its SVMs over the set's rows
// and the synthetic ones) are the members of the copied sets: the same kinds,
// trees, alphas and votes, bit for bit, under each rebalancing alone and mixed,
// drawing from the process's generator and from a member's (whose synthetic rows
// are written only when drawn), with tied values, columns of one frequent value
// (whose synthetic rows reach the index as cells) and a class relabelled.
TEST(HybridEnsembleTest, PlacesGrowTheMembersOfTheCopies) {
  struct Case {
    const char *name;
    SmallSet (*fixture)();
    double p1, p2, dt;
  };
  const Case cases[] = {
      {"corner, undersampling only, trees", Corner, 1.0, 0.0, 1.0},
      {"corner, balance only, trees", Corner, 0.0, 1.0, 1.0},
      {"tied grid, whole set only, trees", TiedGrid, 0.0, 0.0, 1.0},
      {"tied grid, mixed, both kinds", TiedGrid, 0.3, 0.5, 0.6},
      {"corner, mixed, both kinds", Corner, 0.3, 0.4, 0.5},
      {"frequent values, balance only, trees", FrequentColumns, 0.0, 1.0, 1.0},
      {"frequent values, mixed, trees", FrequentColumns, 0.3, 0.4, 1.0},
      {"one class, mixed, both kinds", OneClass, 0.3, 0.4, 0.5},
  };
  for (const Case &c : cases)
    for (const bool member : {false, true}) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(member ? "member generator" : "process generator");
      SmallSet d = c.fixture();
      ExpectSameByTwoRoads(HybridOptions(10, c.p1, c.p2, c.dt), d, &hybrid_trees_read_set_index, 17,
                           member);
    }
}

// A one-class training set: one drawn instance stands for the other class in the
// trainer's own labels; the caller's labels stay as they were.
TEST(HybridEnsembleTest, OneClassSetLeavesTheCallersLabels) {
  GlobalParameters o = EnsembleOptions();
  o.ensemble_size = 3;
  SmallSet d = Corner();
  std::vector<int> zeros(d.n, 0);
  srandom(5);
  HybridEnsemble *h = TrainWeightedHybridEnsemble(&o, d.Rows(), d.n, zeros.data(), d.F, d.C,
                                                  nullptr, nullptr, nullptr);
  EXPECT_EQ(zeros, std::vector<int>(d.n, 0));
  EXPECT_EQ(h->T, 3);
  Release(o, h, d.C, d.F);
}

// The vote: a tie answers class 0 with margin 0 for a true class 0; a wrong answer
// has a negative margin; the probabilities are the normalised vote.
TEST(HybridEnsembleTest, VoteTiesAndMargins) {
  GlobalParameters o = EnsembleOptions();
  SmallSet d = Corner();
  struct Case {
    const char *name;
    std::vector<int> classes;
    std::vector<double> alphas;
    int truth, answer;
    double margin, p1;
  };
  // Scores (0.75, 0.75) tie; (0.5, 1.5): class 1, margins 1.5 - 0.5 and 0.5 - 1.5.
  const Case cases[] = {
      {"tie, true 0", {0, 1}, {0.75, 0.75}, 0, 0, 0.0, 0.5},
      {"tie, true 1", {0, 1}, {0.75, 0.75}, 1, 0, 0.0, 0.5},
      {"right", {0, 1, 1}, {0.5, 1.0, 0.5}, 1, 1, 1.0, 0.75},
      {"wrong", {0, 1, 1}, {0.5, 1.0, 0.5}, 0, 1, -1.0, 0.75},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    HybridEnsemble *h = HandHybrid(o, c.classes, c.alphas);
    double p[2] = {-1, -1}, margin = 7.0;
    EXPECT_EQ(HybridOutput(&o, h, d.rows[0], d.F, 2, nullptr, nullptr, d.Rows(), d.n, d.Labels(),
                           nullptr, c.truth, nullptr, p, &margin),
              c.answer);
    EXPECT_DOUBLE_EQ(margin, c.margin);
    EXPECT_DOUBLE_EQ(p[1], c.p1);
    EXPECT_DOUBLE_EQ(p[0] + p[1], 1.0);
    Release(o, h, 2, d.F);
  }
}

// The kappa-error diagram through the dispatch: T (T - 1) / 2 lines "%lf, %lf"
// and the means; with one member an empty file and means of 0.
TEST(HybridEnsembleTest, KappaErrorDiagram) {
  GlobalParameters o = EnsembleOptions();
  SmallSet d = Corner();
  TempDir dir;
  const std::string file = dir.path() + "/whm.ke";
  // Members answering 0, 0, 1: pairs (1, 0) agree completely (kappa 1 by the
  // no-room rule), (2, 0) and (2, 1) never agree; errors 9/36, 9/36, 27/36.
  HybridEnsemble *h = HandHybrid(o, {0, 0, 1}, {1.0, 1.0, 1.0});
  void *slot = h;
  double kappa = -1, error = -1;
  KappaError(&o, LEARNER_WHMBOOST, d.F, 2, nullptr, nullptr, d.Rows(), d.n, d.Labels(), &slot,
             nullptr, &kappa, &error, file.c_str(), false);
  const std::string text = ReadFile(file);
  int lines = 0;
  for (char ch : text) lines += ch == '\n';
  EXPECT_EQ(lines, 3);
  EXPECT_EQ(text.substr(0, text.find('\n')), "1.000000, 0.250000");
  EXPECT_NEAR(error, (0.25 + 0.5 + 0.5) / 3, 1e-12);
  Release(o, h, 2, d.F);

  HybridEnsemble *one = HandHybrid(o, {1}, {1.0});
  slot = one;
  KappaError(&o, LEARNER_WHMBOOST, d.F, 2, nullptr, nullptr, d.Rows(), d.n, d.Labels(), &slot,
             nullptr, &kappa, &error, file.c_str(), false);
  EXPECT_EQ(ReadFile(file), "");
  EXPECT_EQ(kappa, 0.0);
  EXPECT_EQ(error, 0.0);
  Release(o, one, 2, d.F);
}
