// The output-code ensembles: coding matrices, AdaBoost.OC/ECC/SECC, ECOC, the
// vote, k-NN members and thread counts; and AdaBoost.M2/MH.
#include "ensembles/output-codes.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/matrix.h"
#include "core/scripted-draws.h"
#include "ensemble-fixtures.h"
#include "ensembles/adaboost-erp.h"
#include "ensembles/adaboost-m2.h"
#include "ensembles/members.h"
#include "ensembles/msmooth-boost.h"
#include "support/test-support.h"
#include "trees/decision-tree.h"
#include "trees/tree-fixtures.h"

namespace {

// Learner ids of the output-code family and the trainer each one calls.
enum Trainer { kOC, kECC, kSECC, kECOC, kECOCSparse };

ECOCEnsemble *TrainCodes(const GlobalParameters &o, SmallSet &d, Trainer which) {
  switch (which) {
    case kOC:
      return TrainAdaBoostOC(&o, d.Rows(), d.n, d.Labels(), d.F, d.C, 1.0, nullptr, nullptr,
                             nullptr, false);
    case kECC:
      return TrainAdaBoostOC(&o, d.Rows(), d.n, d.Labels(), d.F, d.C, 1.0, nullptr, nullptr,
                             nullptr, true);
    case kSECC:
      return TrainAdaBoostOC(&o, d.Rows(), d.n, d.Labels(), d.F, d.C, o.adaboost_secc_eta, nullptr,
                             nullptr, nullptr, true);
    case kECOC:
    case kECOCSparse:
      return TrainECOC(&o, d.Rows(), d.n, d.Labels(), d.F, d.C, nullptr, nullptr, nullptr,
                       which == kECOCSparse);
  }
  return nullptr;
}

void Release(const GlobalParameters &o, ECOCEnsemble *e, int C, int F) {
  void *slot = e;
  FreeAdaBoostOCSlot(&slot, &o, C, F);
}

// The answers and probabilities of every training instance, then the alphas.
std::vector<double> Answers(const GlobalParameters &o, const ECOCEnsemble *e, SmallSet &d,
                            int *right) {
  std::vector<double> out;
  *right = 0;
  for (int i = 0; i < d.n; i++) {
    std::vector<double> p(d.C);
    const int c = AdaBoostOCOutput(&o, e, d.rows[i], d.F, d.C, nullptr, nullptr, d.Rows(), d.n,
                                   d.Labels(), nullptr, d.labels[i], nullptr, p.data(), nullptr);
    *right += c == d.labels[i];
    out.push_back(c);
    out.insert(out.end(), p.begin(), p.end());
  }
  out.insert(out.end(), e->alpha, e->alpha + e->T);
  return out;
}

bool BothSigns(int **code, int rows, int column) {
  bool plus = false, minus = false;
  for (int r = 0; r < rows; r++) {
    plus = plus || code[r][column] == 1;
    minus = minus || code[r][column] == -1;
  }
  return plus && minus;
}

}  // namespace

// Every column of a drawn matrix of two or more rows holds both signs: dense
// codes by their flip, sparse codes by their repair, also with two rows, where a
// repair that overwrote the only entry of the other sign would undo itself.
TEST(OutputCodesTest, CodingMatricesHoldBothSigns) {
  for (int rows : {1, 2, 3, 7}) {
    SCOPED_TRACE(rows);
    int **code;
    AllocateIntegerMatrix(&code, rows, 300);
    srandom(2385);
    CreateRandomOutputCodingMatrix(code, 300, rows);
    for (int c = 0; c < 300; c++) {
      for (int r = 0; r < rows; r++) EXPECT_TRUE(code[r][c] == 1 || code[r][c] == -1);
      if (rows > 1) {
        EXPECT_TRUE(BothSigns(code, rows, c)) << c;
      }
    }
    CreateSparseRandomOutputCodingMatrix(code, 300, rows);
    for (int c = 0; c < 300; c++) {
      for (int r = 0; r < rows; r++) EXPECT_TRUE(code[r][c] >= -1 && code[r][c] <= 1);
      if (rows > 1) {
        EXPECT_TRUE(BothSigns(code, rows, c)) << c;
      }
    }
    FreeIntegerMatrix(&code, rows);
  }
}

// Scripted draws: a sparse column drawn all 0 gets +1 and -1 in two distinct rows
// (the second row drawn equal to the first moves on by one); a column of one +1
// and zeros whose repair draws that +1 draws again.
TEST(OutputCodesTest, SparseRepairs) {
  int **code;
  AllocateIntegerMatrix(&code, 3, 1);
  {
    // Entries 0, 0, 0 (u = 0.5); rows a = (int)(3 * 0.4) = 1 and b = 1 -> 2.
    ScriptedDraws draws({0.5, 0.5, 0.5, 0.4, 0.4});
    CreateSparseRandomOutputCodingMatrix(code, 1, 3);
    EXPECT_EQ(draws.used(), 5u);
  }
  EXPECT_EQ(code[0][0], 0);
  EXPECT_EQ(code[1][0], 1);
  EXPECT_EQ(code[2][0], -1);
  {
    // Entries +1, 0, 0 (u = 0.9, 0.5, 0.5); the repair draws row 0, the only +1,
    // then row 2.
    ScriptedDraws draws({0.9, 0.5, 0.5, 0.1, 0.8});
    CreateSparseRandomOutputCodingMatrix(code, 1, 3);
    EXPECT_EQ(draws.used(), 5u);
  }
  EXPECT_EQ(code[0][0], 1);
  EXPECT_EQ(code[1][0], 0);
  EXPECT_EQ(code[2][0], -1);
  FreeIntegerMatrix(&code, 3);
}

// The vote on a hand-made record: a member answering 1 adds its alpha to the
// classes coded +1 in its column, never to one coded 0; probabilities are the
// normalised scores and the margin compares them.
TEST(OutputCodesTest, VoteOnHandRecord) {
  GlobalParameters o = EnsembleOptions();
  o.ensemble_size = 2;
  ECOCEnsemble *e = NewECOCEnsemble(&o, 3, "Test");
  ASSERT_EQ(e->T, 3);  // max(2, 3 classes)
  // Columns: (+1, -1, 0), (-1, +1, +1), (+1, +1, -1); members answer 1, 1, 0.
  const int code[3][3] = {{1, -1, 1}, {-1, 1, 1}, {0, 1, -1}};
  for (int k = 0; k < 3; k++)
    for (int t = 0; t < 3; t++) e->code[k][t] = code[k][t];
  const int answers[3] = {1, 1, 0};
  const double alphas[3] = {0.5, 0.7, 0.2};
  for (int t = 0; t < 3; t++) {
    e->bcs[t] = ConstantMember(o, answers[t], 2);
    e->alpha[t] = alphas[t];
  }
  // Scores: class 0 gets 0.5, class 1 0.7, class 2 0.7 + 0.2.
  const double x = 1.0;
  double p[3], margin = 0.0;
  SmallSet d = OnLine({1.0}, {0}, 3);
  EXPECT_EQ(AdaBoostOCOutput(&o, e, &x, 1, 3, nullptr, nullptr, d.Rows(), 1, d.Labels(), nullptr, 2,
                             nullptr, p, &margin),
            2);
  EXPECT_NEAR(p[0], 0.5 / 2.1, 1e-12);
  EXPECT_NEAR(p[2], 0.9 / 2.1, 1e-12);
  EXPECT_NEAR(margin, 0.2 / 2.1, 1e-12);  // p(2) - p(1)
  AdaBoostOCOutput(&o, e, &x, 1, 3, nullptr, nullptr, d.Rows(), 1, d.Labels(), nullptr, 0, nullptr,
                   nullptr, &margin);
  EXPECT_NEAR(margin, -0.4 / 2.1, 1e-12);  // p(0) - p(2)
  Release(o, e, 3, 1);
}

// Every trainer learns three separable classes; T is max("Ensemble size", K); the
// coding matrix goes into the output file under its title, one row per class.
TEST(OutputCodesTest, TrainersFitThreeClasses) {
  const struct {
    Trainer which;
    const char *title;
  } cases[] = {{kOC, "AdaBoost.OC coding matrix"},
               {kECC, "AdaBoost.OC coding matrix"},
               {kSECC, "AdaBoost.OC coding matrix"},
               {kECOC, "ECOC coding matrix"},
               {kECOCSparse, "ECOC coding matrix"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.which);
    SmallSet d = ThreeClasses();
    GlobalParameters o = EnsembleOptions();
    o.ensemble_size = 2;
    TempDir dir;
    const std::string path = dir.path() + "/out.txt";
    o.output_file = fopen(path.c_str(), "w");
    srandom(5);
    ECOCEnsemble *e = TrainCodes(o, d, c.which);
    fclose(o.output_file);
    o.output_file = nullptr;
    EXPECT_EQ(e->T, 3);
    int right = 0;
    Answers(o, e, d, &right);
    if (c.which != kECOCSparse) {
      EXPECT_EQ(right, d.n);
    }
    const std::string text = ReadFile(path);
    ASSERT_EQ(text.find(std::string(c.title) + "\n"), 0u) << text;
    // Three rows of three "%3d " entries.
    EXPECT_EQ(text.size(), std::string(c.title).size() + 1 + 3 * (3 * 4 + 1));
    Release(o, e, d.C, d.F);
  }
}

// AdaBoost.SECC with eta 1 trains exactly like AdaBoost.ECC.
TEST(OutputCodesTest, SECCWithEtaOneIsECC) {
  omp_set_num_threads(1);
  SmallSet d =
      OnLine({0.1, 0.5, 0.9, 1.4, 2.2, 2.9, 3.3, 4.1, 4.4, 5.0}, {0, 1, 0, 1, 2, 2, 1, 2, 0, 2}, 3);
  GlobalParameters o = EnsembleOptions();
  o.ensemble_size = 6;
  o.adaboost_secc_eta = 1.0;
  std::vector<double> runs[2];
  for (int r = 0; r < 2; r++) {
    srandom(41);
    ECOCEnsemble *e = TrainCodes(o, d, r == 0 ? kECC : kSECC);
    int right = 0;
    runs[r] = Answers(o, e, d, &right);
    Release(o, e, d.C, d.F);
  }
  EXPECT_EQ(runs[0], runs[1]);
  omp_set_num_threads(omp_get_num_procs());
}

// k-NN members read the two-class labels of their own column: with 1-NN members
// every training instance finds itself and is classified right, by ECOC and by
// the boosted codes alike.
TEST(OutputCodesTest, NearestNeighbourMembersGetTheirColumnLabels) {
  for (Trainer which : {kOC, kECC, kECOC, kECOCSparse}) {
    SCOPED_TRACE(which);
    SmallSet d = ThreeClasses();
    GlobalParameters o = EnsembleOptions();
    o.multi_classifier_base_learner = LEARNER_1_NN;
    o.ensemble_size = 8;
    srandom(13);
    ECOCEnsemble *e = TrainCodes(o, d, which);
    int right = 0;
    Answers(o, e, d, &right);
    EXPECT_EQ(right, d.n);
    Release(o, e, d.C, d.F);
  }
}

// ECOC members train in parallel from seeds drawn beforehand: crazy-tree members
// give the same record with one thread and with three.
TEST(OutputCodesTest, ECOCIsThreadCountFree) {
  std::vector<double> runs[2];
  const int threads[2] = {1, 3};
  for (int r = 0; r < 2; r++) {
    omp_set_num_threads(threads[r]);
    SmallSet d = ThreeClasses();
    GlobalParameters o = EnsembleOptions();
    o.multi_classifier_base_learner = LEARNER_CRAZYTREE;
    o.ensemble_size = 9;
    srandom(77);
    ECOCEnsemble *e = TrainCodes(o, d, kECOC);
    int right = 0;
    runs[r] = Answers(o, e, d, &right);
    for (int k = 0; k < d.C; k++) runs[r].insert(runs[r].end(), e->code[k], e->code[k] + e->T);
    Release(o, e, d.C, d.F);
  }
  EXPECT_EQ(runs[0], runs[1]);
  omp_set_num_threads(omp_get_num_procs());
}

// ---- AdaBoost.M2 and AdaBoost.MH -------------------------------------------------

// The updates on a member that always answers class 0 (probability 1), over the
// instances of classes 0, 1, 0 (three classes).
TEST(AdaBoostM2Test, PairWeightUpdates) {
  GlobalParameters o = EnsembleOptions();
  SmallSet d = OnLine({0.5, 1.0, 1.5}, {0, 1, 0}, 3);
  LearnerModel member = ConstantMember(o, 0, 3);
  double **D;
  AllocateScalarMatrix(&D, 3, 3);

  // M2 starts the pairs of each instance's own class at 0, and they stay 0.
  for (int i = 0; i < 3; i++)
    for (int k = 0; k < 3; k++) D[i][k] = k == d.labels[i] ? 0.0 : 1.0 / 6.0;
  double alpha = 0.0;
  GenerateAdaBoostM2Sample(&o, &member, D, D, &alpha, 3, 3, d.Rows(), d.Labels(), 1, LEARNER_DT_ID3,
                           nullptr, nullptr, nullptr, false);
  for (int i = 0; i < 3; i++) EXPECT_EQ(D[i][d.labels[i]], 0.0);
  // Loss: instance 1 contributes (1 - 0 + 1) / 6 for class 0 and (1 - 0 + 0) / 6
  // for class 2, so eps = 0.5 * 3/6 = 0.25, beta = 1/3, alpha = ln 3.
  EXPECT_NEAR(alpha, std::log(3.0), 1e-12);
  double total = 0.0;
  for (int i = 0; i < 3; i++)
    for (int k = 0; k < 3; k++) total += D[i][k];
  EXPECT_NEAR(total, 1.0, 1e-12);

  // MH, every pair 1/6: the member misclassifies instance 1 only; its pairs of
  // classes 1 (true) and 0 (answered) grow by e^(a/2), all others shrink by
  // e^(-a/2).
  for (int i = 0; i < 3; i++)
    for (int k = 0; k < 3; k++) D[i][k] = 1.0 / 6.0;
  GenerateAdaBoostM2Sample(&o, &member, D, D, &alpha, 3, 3, d.Rows(), d.Labels(), 1, LEARNER_DT_ID3,
                           nullptr, nullptr, nullptr, true);
  // eps = 0.5 (1/6 + 1/6) = 1/6, beta = 1/5, alpha = ln 5.
  EXPECT_NEAR(alpha, std::log(5.0), 1e-12);
  EXPECT_NEAR(D[1][0] / D[1][2], 5.0, 1e-9);
  EXPECT_NEAR(D[1][1] / D[0][1], 5.0, 1e-9);
  EXPECT_NEAR(D[0][0] / D[0][1], 1.0, 1e-12);  // sigma tau = +1 for both

  // MH with a perfect member: the minimum alpha, and D unchanged once normalised.
  SmallSet same = OnLine({0.5, 1.0, 1.5}, {0, 0, 0}, 3);
  for (int i = 0; i < 3; i++)
    for (int k = 0; k < 3; k++) D[i][k] = (1.0 + i + k) / 27.0;
  GenerateAdaBoostM2Sample(&o, &member, D, D, &alpha, 3, 3, same.Rows(), same.Labels(), 1,
                           LEARNER_DT_ID3, nullptr, nullptr, nullptr, true);
  EXPECT_EQ(alpha, o.boosting_minimum_alpha);
  for (int i = 0; i < 3; i++)
    for (int k = 0; k < 3; k++) EXPECT_NEAR(D[i][k], (1.0 + i + k) / 27.0, 1e-12);

  FreeScalarMatrix(&D, 3);
  ClassifierFree(&o, &member, LEARNER_DT_ID3, 3, 1, nullptr);
}

// The vote weights and tree members of T rounds as exact text.
static std::string MembersText(int T, const double *alpha, const LearnerModel *bcs, int n_classes) {
  std::string text;
  for (int t = 0; t < T; t++) {
    char a[40];
    snprintf(a, sizeof a, "%a ", alpha[t]);
    text += a;
    AppendExact(static_cast<const DTNode *>(bcs[t].dt), n_classes, &text);
  }
  return text;
}

// Grows the members with the switch *kept at 0 (members applied again) and at 1
// (answers kept from their growth), eight rounds from the same seed each time,
// and expects the same text of members bit for bit.
static void ExpectKeptRoadGrowsTheSameMembers(
    int *kept, const std::function<std::string(GlobalParameters *)> &grow) {
  std::string runs[2];
  for (int road : {0, 1}) {
    *kept = road;
    GlobalParameters o = EnsembleOptions();
    o.ensemble_size = 8;
    srandom(3);
    runs[road] = grow(&o);
  }
  *kept = 1;
  EXPECT_GT(runs[0].size(), 2000u);
  EXPECT_EQ(runs[0], runs[1]);
}

// A tree member's answers kept from its training give the weights, vote weights
// and next members of the member applied again, bit for bit: eight rounds of
// AdaBoost.M2 and AdaBoost.MH on a noisy three-class set with NaN values.
TEST(AdaBoostM2Test, KeptAnswersAreTheAppliedAnswers) {
  TreeData d = MixedColumns(70, 8);
  for (bool mh : {false, true}) {
    SCOPED_TRACE(mh ? "MH" : "M2");
    ExpectKeptRoadGrowsTheSameMembers(&m2_kept_answers, [&d, mh](GlobalParameters *o) {
      BoostEnsemble *e = TrainAdaBoostM1(o, d.data(), d.n(), d.labels.data(), d.features(), 3,
                                         nullptr, nullptr, nullptr, mh);
      const std::string text = MembersText(e->T, e->alpha, e->bcs, 3);
      ReleaseEnsemble(*o, e, 3, d.features());
      return text;
    });
  }
}

// The output-code boosting loops read a tree member's answers on the training set
// from the classes kept from its growth: the same vote weights and members as
// applying the member again, over eight rounds on the same set, for AdaBoost.OC,
// ECC, SECC, MSmoothBoost and AdaBoost.ERP (whose recoded columns also read the
// kept leaves' scores; its code goes into the text).
TEST(OutputCodesTest, KeptClassesAreTheAppliedAnswers) {
  TreeData d = MixedColumns(70, 8);
  for (int which = 0; which < 5; which++) {
    SCOPED_TRACE(which);
    ExpectKeptRoadGrowsTheSameMembers(&output_code_kept_classes, [&d, which](GlobalParameters *o) {
      ECOCEnsemble *e = which == 4 ? TrainAdaBoostERP(o, d.data(), d.n(), d.labels.data(),
                                                      d.features(), 3, nullptr, nullptr, nullptr)
                        : which == 3
                            ? TrainMSmoothBoost(o, d.data(), d.n(), d.labels.data(), d.features(),
                                                3, nullptr, nullptr, nullptr)
                            : TrainAdaBoostOC(o, d.data(), d.n(), d.labels.data(), d.features(), 3,
                                              which == 2 ? o->adaboost_secc_eta : 1.0, nullptr,
                                              nullptr, nullptr, which > 0);
      std::string text = MembersText(e->T, e->alpha, e->bcs, 2);
      for (int k = 0; k < 3; k++)
        for (int t = 0; t < e->T; t++) text += std::to_string(e->code[k][t]) + " ";
      Release(*o, e, 3, d.features());
      return text;
    });
  }
}

// AdaBoost.ERP's members grown from the draws' counts per instance are those grown
// on the member arrays filled from the draws with the column's classes: the same
// members, vote weights and code over eight rounds, with kept answers and with
// every member applied again.
TEST(OutputCodesTest, ERPDrawnCountsGrowTheMembersOfTheArrays) {
  TreeData d = MixedColumns(70, 8);
  for (int kept : {1, 0}) {
    SCOPED_TRACE(kept);
    output_code_kept_classes = kept;
    ExpectKeptRoadGrowsTheSameMembers(&drawn_member_counts, [&d](GlobalParameters *o) {
      ECOCEnsemble *e = TrainAdaBoostERP(o, d.data(), d.n(), d.labels.data(), d.features(), 3,
                                         nullptr, nullptr, nullptr);
      std::string text = MembersText(e->T, e->alpha, e->bcs, 2);
      for (int k = 0; k < 3; k++)
        for (int t = 0; t < e->T; t++) text += std::to_string(e->code[k][t]) + " ";
      Release(*o, e, 3, d.features());
      return text;
    });
  }
  output_code_kept_classes = 1;
}

// AdaBoost.ERP's repetitions keep the column's share of D and its running sums
// while the recoded column sets the same classes apart, and the instances' column
// classes while the column stays as it is; D's rows lie in one block: the same
// members, vote weights and code as forming them again every time and as rows of
// their own, on four noisy classes and on two (where every recoding keeps or
// turns the column).
TEST(OutputCodesTest, ERPKeptCutsAreTheFormedCuts) {
  TreeData four = MixedColumns(70, 8), two = FrequentValueColumns(70, 12);
  // Classes the features barely tell apart, so that recoding moves the cuts.
  for (int i = 0; i < four.n(); i++) four.labels[i] = (i * 7 + i / 5) % 4;
  for (int *road : {&erp_reuses_cuts, &erp_flat_weights})
    for (int C : {4, 2}) {
      SCOPED_TRACE(C);
      TreeData &d = C == 4 ? four : two;
      ExpectKeptRoadGrowsTheSameMembers(road, [&d, C](GlobalParameters *o) {
        ECOCEnsemble *e = TrainAdaBoostERP(o, d.data(), d.n(), d.labels.data(), d.features(), C,
                                           nullptr, nullptr, nullptr);
        std::string text = MembersText(e->T, e->alpha, e->bcs, 2);
        for (int k = 0; k < C; k++)
          for (int t = 0; t < e->T; t++) text += std::to_string(e->code[k][t]) + " ";
        Release(*o, e, C, d.features());
        return text;
      });
    }
}

// AdaBoost.ERP's step of D is exp(-a h (c(y) - c(k))) formed for every pair, to
// the bit: answers +-1 and others, codes of +-1 and 0, and vote weights of either
// sign, 0, infinite and NaN.
TEST(OutputCodesTest, ERPPairWeightsAreTheFormula) {
  const int n = 6, K = 3;
  const int labels[n] = {0, 1, 2, 0, 1, 2};
  const int h[n] = {1, -1, 1, -1, 3, 1};
  std::vector<int> rows[K] = {{1, -1}, {-1, 0}, {0, 1}};
  int *code[K] = {rows[0].data(), rows[1].data(), rows[2].data()};
  const double alphas[] = {0.7, -1.3, 0.0, 1e-300, 400.0, HUGE_VAL, std::nan("")};
  for (double a : alphas)
    for (int t = 0; t < 2; t++) {
      SCOPED_TRACE(std::to_string(a) + " " + std::to_string(t));
      double **D;
      AllocateScalarMatrix(&D, n, K);
      for (int i = 0; i < n; i++)
        for (int k = 0; k < K; k++) D[i][k] = 0.01 * (1 + i * K + k);
      ScalePairWeights(D, labels, code, t, h, a, n, K);
      for (int i = 0; i < n; i++)
        for (int k = 0; k < K; k++) {
          const double expected =
              0.01 * (1 + i * K + k) * std::exp(-a * h[i] * (code[labels[i]][t] - code[k][t]));
          EXPECT_EQ(memcmp(&D[i][k], &expected, sizeof expected), 0) << i << " " << k;
        }
      FreeScalarMatrix(&D, n);
    }
}

// The first member learns the whole separable set and is perfect, so it gets the
// minimum alpha. With one instance duplicated under another class no member can
// be perfect, and the AdaBoost vote misses at most that duplicate and one more.
TEST(AdaBoostM2Test, TrainsThroughTheVote) {
  for (bool mh : {false, true}) {
    SCOPED_TRACE(mh ? "MH" : "M2");
    SmallSet d = ThreeClasses();
    GlobalParameters o = EnsembleOptions();
    o.ensemble_size = 8;
    srandom(3);
    BoostEnsemble *e =
        TrainAdaBoostM1(&o, d.Rows(), d.n, d.Labels(), d.F, d.C, nullptr, nullptr, nullptr, mh);
    EXPECT_EQ(e->T, 8);
    EXPECT_EQ(e->alpha[0], o.boosting_minimum_alpha);
    ReleaseEnsemble(o, e, d.C, d.F);

    std::vector<std::vector<double>> rows = d.values;
    std::vector<int> labels = d.labels;
    rows.push_back(rows[0]);
    labels.push_back(1);
    SmallSet noisy(rows, labels, 3);
    srandom(3);
    e = TrainAdaBoostM1(&o, noisy.Rows(), noisy.n, noisy.Labels(), noisy.F, noisy.C, nullptr,
                        nullptr, nullptr, mh);
    int right = 0;
    for (int i = 0; i < noisy.n; i++)
      right += AdaBoostOutput(&o, e, noisy.rows[i], noisy.F, noisy.C, nullptr, nullptr,
                              noisy.Rows(), noisy.n, noisy.Labels(), nullptr, noisy.labels[i],
                              nullptr, nullptr) == noisy.labels[i];
    EXPECT_GE(right, noisy.n - 2);
    ReleaseEnsemble(o, e, noisy.C, noisy.F);
  }
}
