// Binary relevance, label powerset and pruned sets, classifier chains and ECC,
// trained and applied directly on small fixtures.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/names.h"
#include "core/parameters.h"
#include "multilabel/binary-relevance.h"
#include "multilabel/classifier-chains.h"
#include "multilabel/ecc.h"
#include "multilabel/label-powerset.h"
#include "multilabel/ml-method.h"
#include "multilabel/transformation-fixtures.h"
#include "single/knn.h"
#include "single/reverse-knn.h"
#include "support/test-support.h"

namespace {

constexpr double kTolerance = 1e-9;

// Classifies every instance of `set` with `classify` (the method's instance
// classifier bound to its model) and gathers the predictions.
using Classify = std::function<void(TransformSet &, int, int *, double *, int *)>;

Predictions PredictAll(TransformSet &set, const Classify &classify) {
  Predictions out;
  for (int i = 0; i < set.n; i++) {
    std::vector<int> predicted(set.L);
    std::vector<double> scores(set.L);
    int count = -1;
    classify(set, i, predicted.data(), scores.data(), &count);
    predicted.resize(count);
    out.labels.push_back(predicted);
    out.scores.push_back(scores);
  }
  return out;
}

Predictions RunBR(const GlobalParameters &p, TransformSet &s, int base) {
  BRClassifier br;
  TrainBinaryRelevanceModels(&p, s.data(), s.n, s.labels.data(), s.n_labels.data(), s.L, s.features,
                             &br, nullptr, false, base, nullptr, nullptr, s.index_or_null());
  Predictions out = PredictAll(s, [&](TransformSet &t, int i, int *pr, double *sc, int *count) {
    bool c = false, r = false;
    BinaryRelevanceClassifyInstance(&p, t.rows[i], pr, sc, &c, &r, t.data(), t.n, t.L, count,
                                    t.features, t.index_row(i), &br, nullptr, nullptr, nullptr,
                                    t.index_or_null());
    EXPECT_TRUE(c && r);
  });
  FreeBinaryRelevance(&p, &br, s.L, s.features);
  EXPECT_EQ(br.models, nullptr);
  return out;
}

Predictions RunLP(const GlobalParameters &p, TransformSet &s, int base, bool ps, bool ppt,
                  bool ppt_n) {
  LPClassifier lp;
  TrainLabelPowersetModel(&p, s.data(), s.n, s.labels.data(), s.n_labels.data(), s.L, s.features,
                          &lp, nullptr, false, base, nullptr, nullptr, s.index_or_null(), ps, ppt,
                          ppt_n, nullptr);
  Predictions out = PredictAll(s, [&](TransformSet &t, int i, int *pr, double *sc, int *count) {
    bool c = false, r = false;
    LabelPowersetClassifyInstance(&p, t.rows[i], pr, sc, &c, &r, t.data(), t.n, t.L, count,
                                  t.features, t.index_row(i), &lp, nullptr, nullptr,
                                  t.index_or_null());
    EXPECT_TRUE(c && r);
  });
  FreeLabelPowerset(&p, &lp, s.features);
  return out;
}

Predictions RunCC(const GlobalParameters &p, TransformSet &s, bool nested, bool snap,
                  int *chain = nullptr) {
  CCClassifier cc;
  TrainClassifierChainModels(&p, s.data(), s.n, s.labels.data(), s.n_labels.data(), s.L, s.features,
                             &cc, nullptr, false, LEARNER_DT_ID3, nullptr, chain, nullptr,
                             s.index_or_null(), nested);
  Predictions out = PredictAll(s, [&](TransformSet &t, int i, int *pr, double *sc, int *count) {
    bool c = false, r = false;
    ClassifierChainClassifyInstance(&p, t.rows[i], pr, sc, &c, &r, t.data(), t.n, t.L, count,
                                    t.features, t.index_row(i), &cc, nullptr, nullptr, nullptr,
                                    t.index_or_null(), snap);
    EXPECT_TRUE(c && r);
  });
  FreeClassifierChain(&p, &cc, s.L, s.features);
  return out;
}

Predictions RunECC(const GlobalParameters &p, TransformSet &s) {
  ECCClassifier ecc;
  TrainECCModel(&p, s.data(), s.n, s.labels.data(), s.n_labels.data(), s.L, s.features, &ecc,
                nullptr, false, LEARNER_DT_ID3, nullptr, nullptr, s.index_or_null());
  Predictions out = PredictAll(s, [&](TransformSet &t, int i, int *pr, double *sc, int *count) {
    bool c = false, r = false;
    ECCClassifyInstance(&p, t.rows[i], pr, sc, &c, &r, t.data(), t.n, t.L, count, t.features,
                        t.index_row(i), &ecc, nullptr, nullptr, nullptr, t.index_or_null());
  });
  FreeECC(&p, &ecc, s.L, s.features);
  return out;
}

// Every prediction equals the instance's own label set.
void ExpectTrainingSetsRecovered(TransformSet &s, const Predictions &out) {
  for (int i = 0; i < s.n; i++) EXPECT_EQ(out.labels[i], s.label_rows[i]) << "instance " << i;
}

// Every relevant label scores above every irrelevant one.
void ExpectRelevantLabelsRankFirst(TransformSet &s, const Predictions &out) {
  for (int i = 0; i < s.n; i++) {
    for (int a : s.label_rows[i]) {
      for (int b = 0; b < s.L; b++) {
        if (std::find(s.label_rows[i].begin(), s.label_rows[i].end(), b) == s.label_rows[i].end()) {
          EXPECT_GT(out.scores[i][a], out.scores[i][b]) << "instance " << i;
        }
      }
    }
  }
}

template <typename F>
void SameWithOneAndTwoThreads(F run) {
  const int saved = omp_get_max_threads();
  omp_set_num_threads(1);
  const Predictions one = run();
  omp_set_num_threads(2);
  const Predictions two = run();
  omp_set_num_threads(saved);
  EXPECT_TRUE(one == two);
}

}  // namespace

// ------------------------------------------------------------ binary relevance ----

// The grid is separable label by label, so each label's tree is exact: present
// labels have P(class 1) = 1 and absent ones 0; normalised, an instance with the
// set {0, 2} scores (0.5, 0, 0.5). Relevant labels must rank first (the two-class
// score favours class 0 and must not be used as it is).
TEST(BinaryRelevance, RecoversTheGridAndRanksRelevantLabelsFirst) {
  GlobalParameters p = TransformParameters();
  for (bool sparse : {false, true}) {
    SCOPED_TRACE(sparse ? "sparse" : "dense");
    TransformSet s = GridSet(sparse);
    const Predictions out = RunBR(p, s, LEARNER_DT_ID3);
    ExpectTrainingSetsRecovered(s, out);
    ExpectRelevantLabelsRankFirst(s, out);
    // Instance 8 is (7.5, 0.5): labels {0, 2}.
    EXPECT_NEAR(out.scores[8][0], 0.5, kTolerance);
    EXPECT_NEAR(out.scores[8][1], 0.0, kTolerance);
    EXPECT_NEAR(out.scores[8][2], 0.5, kTolerance);
  }
}

// The learners that vote with their training classes get a copy of each label's
// targets; the reverse k-NN, and an ensemble of k-NN members, once crashed without
// them. On the separable grid the nearest training rows of a training instance
// hold its own label set.
TEST(BinaryRelevance, LazyBasesVoteWithTheLabelsTargets) {
  GlobalParameters p = TransformParameters();
  p.k_nn_k = 1;
  p.multi_classifier_base_learner = LEARNER_K_NN;
  p.ensemble_size = 3;
  for (int base : {LEARNER_K_NN, LEARNER_1_NN, LEARNER_RK_NN, LEARNER_BAGGING}) {
    SCOPED_TRACE(learner[base]);
    TransformSet s = GridSet();
    ExpectTrainingSetsRecovered(s, RunBR(p, s, base));
  }
}

TEST(BinaryRelevance, SameResultWithOneAndTwoThreads) {
  GlobalParameters p = TransformParameters();
  TransformSet s = GridSet();
  SameWithOneAndTwoThreads([&] { return RunBR(p, s, LEARNER_DT_CART); });
}

// A k-NN base keeps its own copy of each label's targets; its k search (with
// cross-validation) writes into a copy of the options, never into the caller's.
TEST(BinaryRelevance, NearestNeighbourBaseAndOptionCopies) {
  GlobalParameters p = TransformParameters();
  p.k_nn_k = 1;
  TransformSet s = GridSet();
  BRClassifier br;
  TrainBinaryRelevanceModels(&p, s.data(), s.n, s.labels.data(), s.n_labels.data(), s.L, s.features,
                             &br, nullptr, true, LEARNER_K_NN, nullptr, nullptr, nullptr);
  EXPECT_EQ(p.k_nn_k, 1);
  for (int l = 0; l < s.L; l++) {
    ASSERT_NE(br.classes, nullptr);
    for (int i = 0; i < s.n; i++) {
      const bool holds =
          std::find(s.label_rows[i].begin(), s.label_rows[i].end(), l) != s.label_rows[i].end();
      EXPECT_EQ(br.classes[l][i], holds ? 1 : 0);
    }
  }
  FreeBinaryRelevance(&p, &br, s.L, s.features);
}

// The reverse k-NN votes read the training targets too: each label's model gets
// its copy, and the labels are those of the single-label rule on those targets.
TEST(BinaryRelevance, ReverseNearestNeighbourBaseVotesWithTheLabelTargets) {
  GlobalParameters p = TransformParameters();
  p.k_nn_k = 2;
  for (bool sparse : {false, true}) {
    SCOPED_TRACE(sparse ? "sparse" : "dense");
    TransformSet s = GridSet(sparse);
    const Predictions out = RunBR(p, s, LEARNER_RK_NN);
    for (int l = 0; l < s.L; l++) {
      std::vector<int> targets(s.n);
      for (int i = 0; i < s.n; i++)
        targets[i] = std::count(s.label_rows[i].begin(), s.label_rows[i].end(), l) > 0;
      KNNModel model{};
      ReversekNNTraining(&model, s.data(), nullptr, s.n, 2, s.features, nullptr,
                         s.index_or_null());
      for (int i = 0; i < s.n; i++) {
        const int expected =
            ReversekNNCategory(&model, s.rows[i], s.data(), nullptr, s.n, s.features,
                               targets.data(), 2, nullptr, s.index_or_null(), s.index_row(i), -1,
                               nullptr, nullptr);
        const bool predicted =
            std::count(out.labels[i].begin(), out.labels[i].end(), l) > 0;
        EXPECT_EQ(predicted, expected == 1) << "instance " << i << " label " << l;
      }
      FreeOrExit(&model.distance_to_furthest_neighbor);
    }
  }
}

namespace {

// n instances of four features drawn from `seed` and three overlapping labels with
// noisy borders, so that a label's members disagree on many rows (label 2 held by
// none without `label_two`).
TransformSet NoisySet(int n, unsigned seed, bool sparse, bool label_two = true) {
  unsigned state = seed;
  auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(state >> 8) / (1u << 24);
  };
  std::vector<std::vector<double>> x;
  std::vector<std::vector<int>> y;
  for (int i = 0; i < n; i++) {
    std::vector<double> row(4);
    for (double &v : row) v = 10.0 * next();
    std::vector<int> set;
    if (row[0] + 4.0 * next() > 7.0) set.push_back(0);
    if (row[1] + row[2] > 8.0 + 6.0 * next()) set.push_back(1);
    if ((row[3] < 3.0 + 3.0 * next() || row[0] < 1.5) && label_two) set.push_back(2);
    x.push_back(row);
    y.push_back(set);
  }
  return MakeTransformSet(x, y, 3, sparse);
}

// The predicted labels, their counts and the scores' bits of every test instance,
// the flags, and what "Show progress" 3 printed, classified by ClassifyDataset
// with `threads` threads.
std::string ClassifiedBits(const GlobalParameters &p, TransformSet &train, TransformSet &test,
                           MLClassifier *model, int *subspace, int threads) {
  const int saved = omp_get_max_threads();
  omp_set_num_threads(threads);
  std::vector<std::vector<int>> predicted(test.n, std::vector<int>(test.L, -1));
  std::vector<std::vector<double>> scores(test.n, std::vector<double>(test.L, -1.0));
  std::vector<int *> predicted_rows;
  std::vector<double *> score_rows;
  for (int i = 0; i < test.n; i++) {
    predicted_rows.push_back(predicted[i].data());
    score_rows.push_back(scores[i].data());
  }
  std::vector<int> counts(test.n, -1);
  bool classification = false, ranking = false;
  MLEnsemble ensemble{};
  testing::internal::CaptureStdout();
  ClassifyDataset(&p, ML_BR, test.data(), predicted_rows.data(), score_rows.data(), &classification,
                  &ranking, train.data(), train.n, train.labels.data(), train.n_labels.data(),
                  train.L, counts.data(), train.features, test.index_or_null(),
                  train.index_or_null(), test.n, nullptr, nullptr, nullptr, model, subspace,
                  &ensemble);
  std::string bits = testing::internal::GetCapturedStdout();
  omp_set_num_threads(saved);
  bits += "flags " + std::to_string(classification) + " " + std::to_string(ranking) + "\n";
  for (int i = 0; i < test.n; i++) {
    bits += std::to_string(counts[i]) + ":";
    for (int j = 0; j < test.L; j++) {
      unsigned long long b;
      std::memcpy(&b, &scores[i][j], sizeof b);
      bits += " " + std::to_string(predicted[i][j]) + " " + std::to_string(b);
    }
    bits += "\n";
  }
  return bits;
}

}  // namespace

// A base learner answering many rows together (WHMBoost: its SVM members through
// their batches over the packed support vectors; SVM, on dense and index rows) lets
// each label answer the test rows at once: every instance gets the labels, scores
// and progress line of the instance-by-instance road, bit for bit, with one thread
// and with three, over runs of rows of which the last is partial, and under a
// subspace keeping every feature; an SVM of one class (a label no training row
// holds) answers row by row.
TEST(BinaryRelevance, LabelsAnsweringRowsTogetherClassifyAsOneByOne) {
  struct Case {
    const char *name;
    int base;
    double dt_probability;
    bool subspace, sparse, label_two = true;
  };
  const Case cases[] = {
      {"WHMBoost, SVM members", LEARNER_WHMBOOST, 0.0, false, false},
      {"WHMBoost, trees and SVM members", LEARNER_WHMBOOST, 0.5, false, false},
      {"WHMBoost, subspace of every feature", LEARNER_WHMBOOST, 0.5, true, false},
      {"SVM, dense rows", LEARNER_SVM, 0.0, false, false},
      {"SVM, index rows", LEARNER_SVM, 0.0, false, true},
      {"SVM, index rows, subspace of every feature", LEARNER_SVM, 0.0, true, true},
      {"SVM, a label of one class", LEARNER_SVM, 0.0, false, true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TransformSet train = NoisySet(70, 7, c.sparse, c.label_two);
    TransformSet test = NoisySet(150, 11, c.sparse);
    GlobalParameters p = TransformParameters();
    p.br_classification_model = c.base;
    p.ensemble_size = 6;
    p.weighted_hybrid_ensemble_dt_probability = c.dt_probability;
    std::vector<int> every(train.features, 1);
    int *subspace = c.subspace ? every.data() : nullptr;
    srandom(5);
    MLClassifier model{};
    MLEnsemble ensemble{};
    TrainMultiLabelClassifier(&p, ML_BR, train.data(), train.n, train.labels.data(),
                              train.n_labels.data(), train.L, train.features, nullptr, nullptr,
                              train.index_or_null(), nullptr, nullptr, &model, 1, nullptr, nullptr,
                              10, subspace, &ensemble);
    ASSERT_TRUE(LearnerAnswersRowsTogether(model.br.base));
    p.show_progress = 3;
    br_classifies_labels_together = false;
    const std::string one_by_one = ClassifiedBits(p, train, test, &model, subspace, 1);
    br_classifies_labels_together = true;
    EXPECT_EQ(ClassifiedBits(p, train, test, &model, subspace, 1), one_by_one);
    EXPECT_EQ(ClassifiedBits(p, train, test, &model, subspace, 3), one_by_one);
    EXPECT_NE(one_by_one.find("Classified instance: 150/150"), std::string::npos);
    FreeMLClassifier(&p, &model, ML_BR, train.L, train.features, train.n, &ensemble);
  }
}

// Told one fingerprint of the training set for all labels, taken by the first
// label's learner that asks, the learners that share values between trainers of
// a set (AdaBoost-P's class models and row terms, the tree members' column index,
// the forest's) give the models of labels taking their own, bit for bit, with
// one training thread and with three; a second set of the same shape trained
// next takes its own fingerprint, not the first set's.
TEST(BinaryRelevance, LabelsToldOneFingerprintTrainTheirOwnModels) {
  struct Case {
    const char *name;
    int base, threads;
  };
  const Case cases[] = {
      {"AdaBoost-P", LEARNER_ADABOOST_P, 1},
      {"AdaBoost-P, three threads", LEARNER_ADABOOST_P, 3},
      {"AdaBoost, tree members", LEARNER_ADABOOST, 3},
      {"RForest", LEARNER_RFOREST, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TransformSet test = NoisySet(60, 11, false);
    std::string bits[2][2];
    for (const int told : {0, 1})
      for (const int set : {0, 1}) {
        TransformSet train = NoisySet(70, set ? 9 : 7, false);
        GlobalParameters p = TransformParameters();
        p.br_classification_model = c.base;
        p.ensemble_size = 5;
        br_tells_set_fingerprint = told;
        const int saved = omp_get_max_threads();
        omp_set_num_threads(c.threads);
        srandom(5);
        MLClassifier model{};
        MLEnsemble ensemble{};
        TrainMultiLabelClassifier(&p, ML_BR, train.data(), train.n, train.labels.data(),
                                  train.n_labels.data(), train.L, train.features, nullptr,
                                  nullptr, train.index_or_null(), nullptr, nullptr, &model, 1,
                                  nullptr, nullptr, 10, nullptr, &ensemble);
        omp_set_num_threads(saved);
        bits[told][set] = ClassifiedBits(p, train, test, &model, nullptr, 1);
        FreeMLClassifier(&p, &model, ML_BR, train.L, train.features, train.n, &ensemble);
      }
    br_tells_set_fingerprint = 1;
    EXPECT_EQ(bits[1][0], bits[0][0]);
    EXPECT_EQ(bits[1][1], bits[0][1]);
    EXPECT_NE(bits[0][1], bits[0][0]);
  }
}

TEST(UndersampleDataWithLabel, EqualCountsKeepAndEmptyLabelRefills) {
  GlobalParameters p = TransformParameters();
  const int targets[] = {1, 0, 1, 0, 1, 0};
  int selection[] = {1, 1, 1, 1, 1, 1};
  UndersampleDataWithLabel(&p, targets, selection, 6);
  for (int v : selection) EXPECT_EQ(v, 1);
  // No relevant instance: ratio 0 drops every instance, then random instances
  // return until all n (fewer than 100) are selected again.
  std::vector<int> none(150, 0), all(150, 1);
  srandom(3);
  UndersampleDataWithLabel(&p, none.data(), all.data(), 150);
  EXPECT_EQ(std::count(all.begin(), all.end(), 1), 100);
}

TEST(RkNNOversampling, CountsSeedsAndPartners) {
  // Equal counts: nothing to create.
  {
    TransformSet s = GridSet();
    std::vector<double *> rows(s.rows);
    double **data = rows.data();
    int **index = nullptr;
    std::vector<int> t = {0, 1, 0, 1};
    int *targets = t.data();
    EXPECT_EQ(RkNNOversampling(&data, 4, 2, nullptr, 2, &index, &targets, nullptr), 0);
  }
  // Three target-1 instances against six target-0 ones: three synthetic minority
  // instances, each on the segment side of a seed (the gap is d u with d the
  // seed-partner distance), with target 1 and selection 1.
  std::vector<std::vector<double>> x = {{0, 0},   {1, 0},   {0, 1},   {10, 10}, {11, 10},
                                        {10, 11}, {11, 11}, {12, 12}, {12, 10}};
  std::vector<int> t = {1, 1, 1, 0, 0, 0, 0, 0, 0};
  std::vector<double *> rows;
  for (auto &r : x) rows.push_back(r.data());
  double **data;
  ALLOCATE(data, 9);
  std::copy(rows.begin(), rows.end(), data);
  int *targets;
  ALLOCATE(targets, 9);
  std::copy(t.begin(), t.end(), targets);
  int *selection;
  ALLOCATE(selection, 9);
  std::fill(selection, selection + 9, 1);
  int **index = nullptr;
  srandom(11);
  const int added = RkNNOversampling(&data, 9, 2, nullptr, 2, &index, &targets, &selection);
  ASSERT_EQ(added, 3);
  for (int j = 9; j < 12; j++) {
    EXPECT_EQ(targets[j], 1);
    EXPECT_EQ(selection[j], 1);
    // The minority instances lie in [0, 1]^2 and every gap is below sqrt(2) u.
    EXPECT_GE(data[j][0], -1.5);
    EXPECT_LE(data[j][0], 2.5);
    FREE(data[j]);
  }
  FREE(data);
  FREE(targets);
  FREE(selection);
}

// ------------------------------------------------------------ label powerset ----

TEST(LabelSetCodes, TellApartLabelsBeyondSixtyFour) {
  const int a[] = {3, 70}, b[] = {3, 6};
  const int words = LabelSetWords(80);
  ASSERT_EQ(words, 2);
  uint64_t ca[2], cb[2];
  LabelsToPowerset(a, 2, ca, words);
  LabelsToPowerset(b, 2, cb, words);
  EXPECT_NE(CompareLabelSetCodes(ca, cb, words), 0);
  // {3, 70} = 2^3 + 2^70 is the larger number.
  EXPECT_EQ(CompareLabelSetCodes(ca, cb, words), 1);
  std::vector<int> flags(80);
  DecodifyLabelPowerset(80, flags.data(), ca);
  EXPECT_EQ(std::count(flags.begin(), flags.end(), 1), 2);
  EXPECT_EQ(flags[70], 1);
}

TEST(GetSubCombinations, ProperSubsetsInBitOrder) {
  const int labels[] = {2, 5, 7};
  int flat[6][3];
  int *rows[6];
  for (int j = 0; j < 6; j++) rows[j] = flat[j];
  int sizes[6];
  GetSubCombinations(labels, 3, rows, sizes);
  // j = 1..6: {2}, {5}, {2,5}, {7}, {2,7}, {5,7}.
  const std::vector<std::vector<int>> expected = {{2}, {5}, {2, 5}, {7}, {2, 7}, {5, 7}};
  for (int j = 0; j < 6; j++) EXPECT_EQ(std::vector<int>(rows[j], rows[j] + sizes[j]), expected[j]);
}

// PruneSubsets on label sets {0,1,2} (once), {0,1} (twice), {2} (twice), {3}
// (once), {0,1,2,3}... each row states its expected result.
TEST(PruneSubsets, StrategiesAndVariants) {
  struct Case {
    const char *name;
    int b;
    int strategy;
    bool ppt, ppt_n;
    std::vector<std::vector<int>> appended;
    std::vector<int> selection;
  };
  // Sets: 0 {0,1,2} once, 1-2 {0,1}, 3-4 {2}, 5 {3} once, 6 {0,1,2,3} once.
  // With p = 1 instances 0, 5 and 6 are pruned. Frequent subsets (count > 1) of
  // {0,1,2}: {0,1} (size 2, count 2) and {2} (size 1, count 2). Of {0,1,2,3}:
  // {0,1} and {2}. Instance 5 has one label: no replacement.
  const Case cases[] = {
      {"strategy A, b = 2",
       2,
       PS_STRATEGY_A,
       false,
       false,
       {{0, 1}, {2}, {0, 1}, {2}},
       {0, 1, 1, 1, 1, 0, 0}},
      {"strategy A, b = 1",
       1,
       PS_STRATEGY_A,
       false,
       false,
       {{0, 1}, {0, 1}},
       {0, 1, 1, 1, 1, 0, 0}},
      // Strategy B keeps only subsets of more than b labels.
      {"strategy B, b = 1",
       1,
       PS_STRATEGY_B,
       false,
       false,
       {{0, 1}, {0, 1}},
       {0, 1, 1, 1, 1, 0, 0}},
      {"strategy B, b = 2", 2, PS_STRATEGY_B, false, false, {}, {0, 1, 1, 1, 1, 0, 0}},
      {"PPT drops", 2, PS_STRATEGY_A, true, false, {}, {0, 1, 1, 1, 1, 0, 0}},
      // Greedy disjoint: {0,1} then {2}, which shares no label with it.
      {"PPT-n", 2, PS_STRATEGY_A, false, true, {{0, 1}, {2}, {0, 1}, {2}}, {0, 1, 1, 1, 1, 0, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<double>> x(7, std::vector<double>{2.385, 0.5});
    for (int i = 0; i < 7; i++) x[i][0] += i;
    TransformSet s =
        MakeTransformSet(x, {{0, 1, 2}, {0, 1}, {0, 1}, {2}, {2}, {3}, {0, 1, 2, 3}}, 4);
    // Working arrays owned by the allocation funnel, as the trainer makes them.
    double **data;
    int **labels, *n_labels, *S, **index = nullptr;
    ALLOCATE(data, 7);
    ALLOCATE(labels, 7);
    ALLOCATE(n_labels, 7);
    ALLOCATE(S, 7);
    for (int i = 0; i < 7; i++) {
      ALLOCATE(data[i], 2);
      std::copy(x[i].begin(), x[i].end(), data[i]);
      ALLOCATE(labels[i], s.n_labels[i]);
      std::copy(s.label_rows[i].begin(), s.label_rows[i].end(), labels[i]);
      n_labels[i] = s.n_labels[i];
      S[i] = 1;
    }
    const int added = PruneSubsets(1, c.b, &labels, &n_labels, 7, &S, &data, &index, c.strategy, 2,
                                   10, c.ppt, c.ppt_n);
    ASSERT_EQ(added, static_cast<int>(c.appended.size()));
    EXPECT_EQ(std::vector<int>(S, S + 7), c.selection);
    for (int j = 0; j < added; j++) {
      EXPECT_EQ(std::vector<int>(labels[7 + j], labels[7 + j] + n_labels[7 + j]), c.appended[j]);
      EXPECT_EQ(S[7 + j], 1);
      // The copy carries the features of its pruned instance (0 or 6).
      EXPECT_TRUE(data[7 + j][0] == x[0][0] || data[7 + j][0] == x[6][0]);
    }
    for (int i = 0; i < 7 + added; i++) {
      FREE(data[i]);
      FREE(labels[i]);
    }
    FREE(data);
    FREE(labels);
    FREE(n_labels);
    FREE(S);
  }
}

// When every selected set is unique, p drops to 0 and nothing is pruned.
TEST(PruneSubsets, UniqueSetsPruneNothing) {
  int l0[] = {0}, l1[] = {1}, l2[] = {0, 1};
  int *rows[] = {l0, l1, l2};
  int **labels;
  int *n_labels, *S;
  ALLOCATE(labels, 3);
  ALLOCATE(n_labels, 3);
  ALLOCATE(S, 3);
  std::copy(rows, rows + 3, labels);
  n_labels[0] = 1, n_labels[1] = 1, n_labels[2] = 2;
  std::fill(S, S + 3, 1);
  double **data = nullptr;
  int **index = nullptr;
  EXPECT_EQ(PruneSubsets(1, 2, &labels, &n_labels, 3, &S, &data, &index, PS_STRATEGY_A, 2, 10,
                         false, false),
            0);
  EXPECT_EQ(S[0] + S[1] + S[2], 3);
  FREE(labels);
  FREE(n_labels);
  FREE(S);
}

// LP on the grid: four label sets, numbered by first appearance ({2}, {1,2},
// {0,2}, {0,1}); the tree separates them, so each instance gets its own set back.
TEST(LabelPowerset, RecoversTheGridDenseAndSparse) {
  GlobalParameters p = TransformParameters();
  for (bool sparse : {false, true}) {
    SCOPED_TRACE(sparse ? "sparse" : "dense");
    TransformSet s = GridSet(sparse);
    LPClassifier lp;
    TrainLabelPowersetModel(&p, s.data(), s.n, s.labels.data(), s.n_labels.data(), s.L, s.features,
                            &lp, nullptr, false, LEARNER_DT_ID3, nullptr, nullptr,
                            s.index_or_null(), false, false, false, nullptr);
    ASSERT_EQ(lp.n_classes, 4);
    EXPECT_EQ(std::vector<int>(lp.decoded[0], lp.decoded[0] + 3), (std::vector<int>{0, 0, 1}));
    EXPECT_EQ(std::vector<int>(lp.decoded[1], lp.decoded[1] + 3), (std::vector<int>{0, 1, 1}));
    FreeLabelPowerset(&p, &lp, s.features);
    const Predictions out = RunLP(p, s, LEARNER_DT_ID3, false, false, false);
    ExpectTrainingSetsRecovered(s, out);
    ExpectRelevantLabelsRankFirst(s, out);
  }
}

// The pruned variants with a 1-NN base: pruning appends copies, and the vote reads
// the model's own working rows (never past the caller's n rows).
TEST(LabelPowerset, PrunedVariantsWithTreeAndNearestNeighbourBases) {
  GlobalParameters p = TransformParameters();
  // Bagging's members are 1-NN: the ensemble votes with the working rows too.
  p.multi_classifier_base_learner = LEARNER_1_NN;
  p.ensemble_size = 3;
  // One extra instance with the unique set {0, 1, 2} at the grid's high corner.
  TransformSet grid = GridSet();
  std::vector<std::vector<double>> x = grid.value_rows;
  std::vector<std::vector<int>> y = grid.label_rows;
  x.push_back({9.5, 9.5});
  y.push_back({0, 1, 2});
  for (bool sparse : {false, true}) {
    TransformSet s = MakeTransformSet(x, y, 3, sparse);
    for (int base : {LEARNER_DT_ID3, LEARNER_1_NN, LEARNER_K_NN, LEARNER_RK_NN, LEARNER_BAGGING}) {
      for (int variant = 0; variant < 3; variant++) {
        SCOPED_TRACE(std::string(learner[base]) + " variant " + std::to_string(variant) +
                     (sparse ? " sparse" : " dense"));
        const Predictions out = RunLP(p, s, base, variant == 0, variant == 1, variant == 2);
        // The sixteen grid instances keep their sets.
        for (int i = 0; i < 16; i++) EXPECT_EQ(out.labels[i], s.label_rows[i]);
      }
    }
  }
}

// The reverse k-NN reads the training classes at classification as the other lazy
// bases do: every instance gets one of the training label sets.
TEST(LabelPowerset, ReverseNearestNeighbourBaseAnswersTrainingSets) {
  GlobalParameters p = TransformParameters();
  p.k_nn_k = 2;
  for (bool sparse : {false, true}) {
    SCOPED_TRACE(sparse ? "sparse" : "dense");
    TransformSet s = GridSet(sparse);
    const Predictions out = RunLP(p, s, LEARNER_RK_NN, false, false, false);
    for (int i = 0; i < s.n; i++)
      EXPECT_NE(std::find(s.label_rows.begin(), s.label_rows.end(), out.labels[i]),
                s.label_rows.end())
          << "instance " << i;
  }
}

TEST(LabelPowerset, ErrorOutCountsMisclassifiedTrainingInstances) {
  GlobalParameters p = TransformParameters();
  p.dt_minimum_samples_to_split = 100;  // one leaf: the first class, {2}, for all
  TransformSet s = GridSet();
  LPClassifier lp;
  double error = -1;
  TrainLabelPowersetModel(&p, s.data(), s.n, s.labels.data(), s.n_labels.data(), s.L, s.features,
                          &lp, nullptr, false, LEARNER_DT_ID3, nullptr, nullptr, nullptr, false,
                          false, false, &error);
  // Four of sixteen instances hold {2}: 12 / 16 are wrong.
  EXPECT_NEAR(error, 0.75, kTolerance);
  FreeLabelPowerset(&p, &lp, s.features);
}

// PPT-c on the grid, trained like PPT with a DT(ID3) base.
// - Pure leaves (nodes of two or more instances split): each instance's own class
//   has probability 1 and the others 0, so with the default k = 5 only that class
//   is taken and PPT-c predicts as LP (a set of two labels gives each a share of
//   0.5 > 0.2). With t = 0.5 a share equal to t is not predicted: only {2} remains.
// - One leaf (no split): the four classes have probability 1/4 each and add
//   0.5 + 0.125 to their labels; label 2 lies in three sets: shares 1.25, 1.25 and
//   1.875 of 4.375 (0.286, 0.286, 0.429), all above 0.2, only label 2 above 0.3.
//   k = 1 takes the first class, {2}. k = 0 predicts nothing and scores 0.
TEST(PPTc, MostProbableLabelSetsAndShareThreshold) {
  struct Case {
    const char *name;
    int min_split, k;
    double t;
    std::vector<int> expected_first;  // predictions for instance 0, whose set is {2}
    std::vector<int> expected_last;   // for instance 15 ({0, 1})
  };
  const Case cases[] = {
      {"pure leaves", 2, 5, 0.2, {2}, {0, 1}},
      {"share equal to t", 2, 5, 0.5, {2}, {}},
      {"one leaf", 100, 5, 0.2, {0, 1, 2}, {0, 1, 2}},
      {"one leaf, higher t", 100, 5, 0.3, {2}, {2}},
      {"one leaf, k 1", 100, 1, 0.2, {2}, {2}},
      {"no set", 2, 0, 0.2, {}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    GlobalParameters p = TransformParameters();
    p.dt_minimum_samples_to_split = c.min_split;
    p.ppt_c_k = c.k;
    p.ppt_c_t = c.t;
    TransformSet s = GridSet();
    LPClassifier lp;
    TrainLabelPowersetModel(&p, s.data(), s.n, s.labels.data(), s.n_labels.data(), s.L, s.features,
                            &lp, nullptr, false, LEARNER_DT_ID3, nullptr, nullptr, nullptr, false,
                            true, false, nullptr);
    const Predictions out = PredictAll(s, [&](TransformSet &t, int i, int *pr, double *sc, int *n) {
      bool a = false, b = false;
      PPTcClassifyInstance(&p, t.rows[i], pr, sc, &a, &b, t.data(), t.n, t.L, n, t.features,
                           nullptr, &lp, nullptr, nullptr, nullptr);
      EXPECT_TRUE(a && b);
    });
    FreeLabelPowerset(&p, &lp, s.features);
    EXPECT_EQ(out.labels[0], c.expected_first);
    EXPECT_EQ(out.labels[15], c.expected_last);
    double sum = 0.0;
    for (double v : out.scores[15]) sum += v;
    EXPECT_NEAR(sum, c.k > 0 ? 1.0 : 0.0, kTolerance);
    if (c.min_split == 2 && c.k > 0 && c.t < 0.5) {
      const Predictions lp_out = RunLP(p, s, LEARNER_DT_ID3, false, true, false);
      EXPECT_EQ(out.labels, lp_out.labels);
    }
  }
}

// ------------------------------------------------------------ classifier chains ----

TEST(GetListOfTrainingPowersets, AscendingCodes) {
  int a[] = {1}, b[] = {0}, c[] = {0, 1}, d[] = {1};
  int *labels[] = {a, b, c, d};
  int n_labels[] = {1, 1, 2, 1};
  int **sets;
  int n_sets;
  GetListOfTrainingPowersets(4, labels, n_labels, &sets, &n_sets, 2);
  ASSERT_EQ(n_sets, 3);
  // Codes 1 ({0}), 2 ({1}), 3 ({0, 1}).
  EXPECT_EQ(std::vector<int>(sets[0], sets[0] + 2), (std::vector<int>{1, 0}));
  EXPECT_EQ(std::vector<int>(sets[1], sets[1] + 2), (std::vector<int>{0, 1}));
  EXPECT_EQ(std::vector<int>(sets[2], sets[2] + 2), (std::vector<int>{1, 1}));

  // A listed prediction stays; {} is one label from {0} and from {1}: the first
  // listed (smallest code) wins.
  int predicted[2] = {1, 0};
  int count = 1;
  GetClosestSetOfLabels(predicted, &count, sets, n_sets, 2);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(predicted[0], 1);
  count = 0;
  GetClosestSetOfLabels(predicted, &count, sets, n_sets, 2);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(predicted[0], 0);
  for (int s = 0; s < n_sets; s++) FREE(sets[s]);
  FREE(sets);
}

TEST(ClassifierChains, PlainNestedAndSnappedRecoverTheGrid) {
  GlobalParameters p = TransformParameters();
  struct Case {
    const char *name;
    bool nested, snap;
  };
  const Case cases[] = {{"CC", false, false}, {"NS", true, false}, {"NSSC", true, true}};
  for (bool sparse : {false, true}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.name) + (sparse ? " sparse" : " dense"));
      TransformSet s = GridSet(sparse);
      const Predictions out = RunCC(p, s, c.nested, c.snap);
      ExpectTrainingSetsRecovered(s, out);
      ExpectRelevantLabelsRankFirst(s, out);
      // Scores were 0.5 p + 0.5 in [0.5, 1] before normalisation: each is at least
      // half the largest.
      for (const auto &row : out.scores) {
        const double top = *std::max_element(row.begin(), row.end());
        for (double v : row) EXPECT_GE(v, 0.5 * top - kTolerance);
      }
    }
  }
}

TEST(ClassifierChains, SuppliedOrderAndThreads) {
  GlobalParameters p = TransformParameters();
  TransformSet s = GridSet();
  CCClassifier cc;
  int order[] = {2, 0, 1};
  TrainClassifierChainModels(&p, s.data(), s.n, s.labels.data(), s.n_labels.data(), s.L, s.features,
                             &cc, nullptr, false, LEARNER_DT_ID3, nullptr, order, nullptr, nullptr,
                             false);
  EXPECT_EQ(std::vector<int>(cc.chain, cc.chain + 3), (std::vector<int>{2, 0, 1}));
  EXPECT_EQ(cc.n_sets, 4);
  FreeClassifierChain(&p, &cc, s.L, s.features);
  // A repeated label is no permutation: replaced by 0, 1, 2 and written back.
  int repeated[] = {1, 1, 0};
  TrainClassifierChainModels(&p, s.data(), s.n, s.labels.data(), s.n_labels.data(), s.L, s.features,
                             &cc, nullptr, false, LEARNER_DT_ID3, nullptr, repeated, nullptr,
                             nullptr, false);
  EXPECT_EQ(std::vector<int>(repeated, repeated + 3), (std::vector<int>{0, 1, 2}));
  FreeClassifierChain(&p, &cc, s.L, s.features);
  SameWithOneAndTwoThreads([&] { return RunCC(p, s, false, false); });
  SameWithOneAndTwoThreads([&] { return RunCC(p, s, true, true); });
}

// ------------------------------------------------------------------- ECC ----

TEST(ECC, SeededRunsRepeatAndRecoverTheGrid) {
  GlobalParameters p = TransformParameters();
  p.ecc_trained_with_bagging = false;
  TransformSet s = GridSet();
  // Without bagging every member sees the whole grid and recovers it.
  ExpectTrainingSetsRecovered(s, RunECC(p, s));
  p.ecc_trained_with_bagging = true;
  const int saved = omp_get_max_threads();
  omp_set_num_threads(1);
  srandom(5);
  const Predictions first = RunECC(p, s);
  srandom(5);
  const Predictions second = RunECC(p, s);
  omp_set_num_threads(saved);
  EXPECT_TRUE(first == second);
}

// An ECC without members would predict no label at all: "ECC size" below 1 is
// refused, as the bagging ensembles refuse no member.
TEST(ECC, NoMemberIsRefusedAndChainsArePermutations) {
  GlobalParameters p = TransformParameters();
  TransformSet s = GridSet();
  for (int size : {0, -2}) {
    p.ecc_size = size;
    const ChildResult r = RunInChild([&] { RunECC(p, s); });
    EXPECT_EQ(r.status, 6);
    EXPECT_EQ(r.output, "Invalid arguments: ECC size must be at least 1\n");
  }
  p.ecc_size = 4;
  ECCClassifier ecc;
  TrainECCModel(&p, s.data(), s.n, s.labels.data(), s.n_labels.data(), s.L, s.features, &ecc,
                nullptr, false, LEARNER_DT_ID3, nullptr, nullptr, nullptr);
  ASSERT_EQ(ecc.n, 4);
  for (int m = 0; m < ecc.n; m++) {
    std::vector<int> chain(ecc.ccs[m].chain, ecc.ccs[m].chain + 3);
    std::sort(chain.begin(), chain.end());
    EXPECT_EQ(chain, (std::vector<int>{0, 1, 2}));
  }
  FreeECC(&p, &ecc, s.L, s.features);
  EXPECT_EQ(ecc.ccs, nullptr);
}

// ------------------------------------------------------------------ refusals ----

TEST(Transformations, RefusalsEndTheRunWithTheirStatus) {
  struct Case {
    const char *name;
    std::function<void(GlobalParameters &, TransformSet &)> run;
    int status;
    const char *output;
  };
  static int selection[16];
  static int row[16];
  static int *label_selection[3] = {row, row, row};
  std::fill(selection, selection + 16, 1);
  std::fill(row, row + 16, 1);
  auto br = [](int base, int *S, int **ls) {
    return [=](GlobalParameters &p, TransformSet &s) {
      BRClassifier m;
      TrainBinaryRelevanceModels(&p, s.data(), s.n, s.labels.data(), s.n_labels.data(), s.L,
                                 s.features, &m, nullptr, false, base, S, ls, nullptr);
    };
  };
  auto lp = [](int base, int **ls) {
    return [=](GlobalParameters &p, TransformSet &s) {
      LPClassifier m;
      TrainLabelPowersetModel(&p, s.data(), s.n, s.labels.data(), s.n_labels.data(), s.L,
                              s.features, &m, nullptr, false, base, nullptr, ls, nullptr, false,
                              false, false, nullptr);
    };
  };
  auto cc = [](int base, int *S, int **ls) {
    return [=](GlobalParameters &p, TransformSet &s) {
      CCClassifier m;
      TrainClassifierChainModels(&p, s.data(), s.n, s.labels.data(), s.n_labels.data(), s.L,
                                 s.features, &m, nullptr, false, base, S, nullptr, ls, nullptr,
                                 false);
    };
  };
  auto ecc = [](int base, int **ls) {
    return [=](GlobalParameters &p, TransformSet &s) {
      ECCClassifier m;
      TrainECCModel(&p, s.data(), s.n, s.labels.data(), s.n_labels.data(), s.L, s.features, &m,
                    nullptr, false, base, nullptr, ls, nullptr);
    };
  };
  const char *kIncompatible =
      "Invalid arguments: Label dependent instance selection and standard instance selection "
      "are incompatible\n";
  const Case cases[] = {
      {"BR IBT", br(LEARNER_IBT, nullptr, nullptr), 1,
       "Not yet implemented: BR classification method\n"},
      {"BR OVO", br(LEARNER_OVO, nullptr, nullptr), 1,
       "Not yet implemented: BR classification method\n"},
      {"BR two selections", br(LEARNER_DT_ID3, selection, label_selection), 6, kIncompatible},
      {"LP IBT", lp(LEARNER_IBT, nullptr), 1, "Not yet implemented: LP classification method\n"},
      {"LP per-label selection", lp(LEARNER_DT_ID3, label_selection), 1,
       "Not yet implemented: LP for partial instance selection\n"},
      {"CC k-NN", cc(LEARNER_K_NN, nullptr, nullptr), 1,
       "Not yet implemented: CC classification method\n"},
      {"CC IBT", cc(LEARNER_IBT, nullptr, nullptr), 1,
       "Not yet implemented: CC classification method\n"},
      {"CC 1-NN", cc(LEARNER_1_NN, nullptr, nullptr), 1,
       "Not yet implemented: CC classification method\n"},
      {"CC OVO", cc(LEARNER_OVO, nullptr, nullptr), 1,
       "Not yet implemented: CC classification method\n"},
      {"CC Rk-NN", cc(LEARNER_RK_NN, nullptr, nullptr), 1,
       "Not yet implemented: CC classification method\n"},
      {"CC two selections", cc(LEARNER_DT_ID3, selection, label_selection), 6, kIncompatible},
      {"ECC k-NN", ecc(LEARNER_K_NN, nullptr), 1,
       "Not yet implemented: ECC classification method\n"},
      {"ECC IBT", ecc(LEARNER_IBT, nullptr), 1, "Not yet implemented: ECC classification method\n"},
      {"ECC 1-NN", ecc(LEARNER_1_NN, nullptr), 1,
       "Not yet implemented: ECC classification method\n"},
      {"ECC OVO", ecc(LEARNER_OVO, nullptr), 1, "Not yet implemented: ECC classification method\n"},
      {"ECC Rk-NN", ecc(LEARNER_RK_NN, nullptr), 1,
       "Not yet implemented: ECC classification method\n"},
      {"ECC bagging with per-label selection", ecc(LEARNER_DT_ID3, label_selection), 1,
       "Not yet implemented: Partial instance selection for ECC wiht bagging\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ChildResult r = RunInChild([&] {
      GlobalParameters p = TransformParameters();
      TransformSet s = GridSet();
      c.run(p, s);
    });
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.output, c.output);
  }
}
