// The multi-label method interface: the table of rows and family records,
// dispatch, ZERO, refusals, augmented label lists and the parallel classification
// of a dataset.
#include "multilabel/ml-method.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "core/matrix.h"
#include "core/names.h"
#include "single/knn-cache.h"
#include "multilabel/ml-method-family.h"
#include "ml-fixture.h"
#include "support/test-support.h"

namespace {

MLSet LineSet() {
  return MakeMLSet({{0.0, 2.385}, {1.0, 2.0}, {3.0, 0.5}, {7.0, 0.25}, {8.5, 0.0}},
                   {{0}, {0, 1}, {1}, {1, 2}, {2}}, 3);
}

struct Outputs {
  int **predicted = nullptr;
  double **scores = nullptr;
  std::vector<int> n_predicted;
  int rows = 0;
  Outputs(int n, int L) : n_predicted(n, -1), rows(n) {
    AllocateIntegerMatrix(&predicted, n, L);
    AllocateScalarMatrix(&scores, n, L);
  }
  ~Outputs() {
    FreeIntegerMatrix(&predicted, rows);
    FreeScalarMatrix(&scores, rows);
  }
};

// ---- The table -------------------------------------------------------------------

struct NamedOperation {
  const char *name;
  bool present;
};
std::vector<NamedOperation> OperationsOf(const MLMethodFamily &f) {
  return {{"train", f.train != nullptr},
          {"classify", f.classify != nullptr},
          {"release", f.release != nullptr}};
}

// One row per id, in id order, each naming a family and a grid; nothing outside.
TEST(MLMethodTable, OneRowPerIdInIdOrder) {
  EXPECT_EQ(MLMethodRowOf(-1), nullptr);
  EXPECT_EQ(MLMethodRowOf(n_mlmethod), nullptr);
  for (int method = 0; method < n_mlmethod; method++) {
    SCOPED_TRACE(ml_method[method]);
    const MLMethodRow *row = MLMethodRowOf(method);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->id, method);
    ASSERT_NE(row->family, nullptr);
    ASSERT_NE(row->family->name, nullptr);
    EXPECT_GE(row->grid, GRID_NO_HYPER_PARAMETERS);
    EXPECT_LE(row->grid, GRID_ENSEMBLE_THRESHOLD);
  }
}

// Every operation of every row is a function, or the family declares the refusal
// its missing operations end the run with.
TEST(MLMethodTable, EveryOperationIsAFunctionOrARefusal) {
  for (int method = 0; method < n_mlmethod; method++) {
    const MLMethodFamily &f = *MLMethodRowOf(method)->family;
    SCOPED_TRACE(std::string(ml_method[method]) + " (" + f.name + ")");
    for (const NamedOperation &op : OperationsOf(f)) {
      if (!op.present) {
        EXPECT_NE(f.refusal.status, 0) << op.name << " is neither";
      }
    }
  }
  for (const NamedOperation &op : OperationsOf(kNotYetImplementedMethods)) {
    EXPECT_FALSE(op.present) << op.name;
  }
  EXPECT_EQ(kNotYetImplementedMethods.refusal.status, kNotYetImplemented);
  // Only ZERO sets its own measure flags.
  for (int method = 0; method < n_mlmethod; method++) {
    EXPECT_EQ(MLMethodRowOf(method)->family->flags == ML_FLAGS_OF_THE_METHOD, method == ML_ZERO)
        << ml_method[method];
  }
}

// Each refusal, reached through its entry point, ends the run with the family's
// status and message (the method's name by default), once per family and
// missing operation.
TEST(MLMethodTable, RefusalsEndWithTheFamilyMessage) {
  MLSet s = LineSet();
  std::vector<const MLMethodFamily *> seen;
  for (int method = 0; method < n_mlmethod; method++) {
    const MLMethodFamily *f = MLMethodRowOf(method)->family;
    if (std::find(seen.begin(), seen.end(), f) != seen.end()) continue;
    seen.push_back(f);
    const std::string expected =
        std::string(f->refusal.message != nullptr ? f->refusal.message : ml_method[method]) + "\n";
    for (const NamedOperation &op : OperationsOf(*f)) {
      if (op.present) continue;
      SCOPED_TRACE(std::string(ml_method[method]) + " " + op.name);
      ChildResult r = RunInChild([&] {
        omp_set_num_threads(1);
        GlobalParameters p = TestParameters();
        MLClassifier model{};
        MLEnsemble ensemble{};
        const std::string which = op.name;
        if (which == "train")
          TrainMultiLabelClassifier(&p, method, s.data(), s.n, s.label_lists(), s.counts(), s.L,
                                    s.features, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    &model, 3, nullptr, nullptr, 10, nullptr, &ensemble);
        if (which == "classify") {
          Outputs o(s.n, s.L);
          bool classification = false, ranking = false;
          ClassifyInstance(&p, method, s.data()[0], o.predicted[0], o.scores[0], &classification,
                           &ranking, s.data(), s.n, s.label_lists(), s.counts(), s.L,
                           &o.n_predicted[0], s.features, nullptr, nullptr, nullptr, nullptr, -1,
                           nullptr, &model, nullptr, s.label_lists(), s.counts(), &ensemble);
        }
        if (which == "release")
          FreeMLClassifier(&p, &model, method, s.L, s.features, s.n, &ensemble);
      });
      EXPECT_EQ(r.status, f->refusal.status);
      ASSERT_GE(r.output.size(), expected.size()) << r.output;
      EXPECT_EQ(r.output.substr(r.output.size() - expected.size()), expected);
    }
  }
  EXPECT_GE(seen.size(), 2u);
}

// ---- The entry points --------------------------------------------------------------

TEST(MLMethod, RecordsHaveTheContractedLayout) {
  EXPECT_EQ(sizeof(MLClassifier), 11 * sizeof(void *));
  EXPECT_TRUE(std::is_standard_layout<MLClassifier>::value);
  EXPECT_TRUE(std::is_trivially_copyable<MLClassifier>::value);
  EXPECT_EQ(offsetof(MLEnsemble, boost), 0u);
  EXPECT_EQ(offsetof(MLEnsemble, adaboost), sizeof(void *));
  EXPECT_EQ(offsetof(MLEnsemble, threshold), 2 * sizeof(void *));
}

TEST(MLMethod, ZeroPredictsNothingAndHasNoRanking) {
  MLSet s = LineSet();
  GlobalParameters p = TestParameters();
  MLClassifier model{};
  MLEnsemble ensemble{};
  TrainMultiLabelClassifier(&p, ML_ZERO, s.data(), s.n, s.label_lists(), s.counts(), s.L,
                            s.features, nullptr, nullptr, nullptr, nullptr, nullptr, &model, 3,
                            nullptr, nullptr, 10, nullptr, &ensemble);
  Outputs o(s.n, s.L);
  bool classification = false, ranking = true;
  ClassifyDataset(&p, ML_ZERO, s.data(), o.predicted, o.scores, &classification, &ranking,
                  s.data(), s.n, s.label_lists(), s.counts(), s.L, o.n_predicted.data(),
                  s.features, nullptr, nullptr, s.n, nullptr, nullptr, nullptr, &model, nullptr,
                  &ensemble);
  EXPECT_TRUE(classification);
  EXPECT_FALSE(ranking);
  EXPECT_EQ(o.n_predicted, std::vector<int>(s.n, 0));
  FreeMLClassifier(&p, &model, ML_ZERO, s.L, s.features, s.n, &ensemble);
}

TEST(MLMethod, IdsOutsideTheTableDoNothing) {
  MLSet s = LineSet();
  GlobalParameters p = TestParameters();
  MLClassifier model{};
  MLEnsemble ensemble{};
  for (int method : {-1, 68, 1000}) {
    SCOPED_TRACE(method);
    TrainMultiLabelClassifier(&p, method, s.data(), s.n, s.label_lists(), s.counts(), s.L,
                              s.features, nullptr, nullptr, nullptr, nullptr, nullptr, &model, 3,
                              nullptr, nullptr, 10, nullptr, &ensemble);
    Outputs o(s.n, s.L);
    bool classification = false, ranking = false;
    ClassifyDataset(&p, method, s.data(), o.predicted, o.scores, &classification, &ranking,
                    s.data(), s.n, s.label_lists(), s.counts(), s.L, o.n_predicted.data(),
                    s.features, nullptr, nullptr, s.n, nullptr, nullptr, nullptr, &model,
                    nullptr, &ensemble);
    EXPECT_FALSE(classification);
    EXPECT_FALSE(ranking);
    EXPECT_EQ(o.n_predicted, std::vector<int>(s.n, -1));
    FreeMLClassifier(&p, &model, method, s.L, s.features, s.n, &ensemble);
  }
  EXPECT_EQ(model.words[0], nullptr);
}

struct RefusalCase {
  const char *name;
  int method;
  bool subspace;
  const char *expected;
};

// The neighbour methods search over all features: a subspace is refused.
TEST(MLMethod, NeighbourMethodsRefuseASubspace) {
  const RefusalCase cases[] = {
      {"LAML-kNN with a subspace", ML_LAML_KNN, true,
       "Not yet implemented: Subspace for LAML-kNN\n"},
      {"ML-ksNN with a subspace", ML_ML_KSNN, true, "Not yet implemented: Subspace for ML-ksNN\n"},
      {"LAML-ksNN with a subspace", ML_LAML_KSNN, true,
       "Not yet implemented: Subspace for LAML-ksNN\n"},
  };
  MLSet s = LineSet();
  for (const RefusalCase &c : cases) {
    SCOPED_TRACE(c.name);
    ChildResult r = RunInChild([&] {
      // A forked child must not wake the parent's OpenMP threads: one thread.
      omp_set_num_threads(1);
      GlobalParameters p = TestParameters();
      MLClassifier model{};
      MLEnsemble ensemble{};
      int subspace[] = {1, 1};
      TrainMultiLabelClassifier(&p, c.method, s.data(), s.n, s.label_lists(), s.counts(), s.L,
                                s.features, nullptr, nullptr, nullptr, nullptr, nullptr, &model,
                                3, nullptr, nullptr, 10, c.subspace ? subspace : nullptr,
                                &ensemble);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, c.expected);
  }
}

bool RoutedToTransformationFamilies(int method) {
  switch (method) {
    case ML_RAKEL_O: case ML_RAKEL_D: case ML_CLR: case ML_HOMER_B: case ML_HOMER_K:
    case ML_HOMER_R: case ML_DBR: case ML_STA: case ML_TSVM: case ML_TSCCM: case ML_TSPCCM:
    case ML_EPS: case ML_BAGGING: case ML_REALADABOOST_RE: case ML_DISCRETEADABOOST_RE:
    case ML_REALADABOOST_MH: case ML_DISCRETEADABOOST_MH:
      return true;
    default:
      return false;
  }
}

// The nearest-neighbour family members built so far.
bool RoutedToNeighbourFamily(int method) {
  const int built[] = {ML_IBLR_ML,     ML_IBLR_ML_PLUS,   ML_MLC_DWKNN_D, ML_MLC_DWKNN_M,
                       ML_MLC_DWKNN_Z, ML_STACKED_ML_KNN, ML_DML_KNN,     ML_MR_KNN,
                       ML_FRONEC_1_H,  ML_FRONEC_2_H,     ML_FRONEC_3_H,  ML_FRONEC_1_LD,
                       ML_FRONEC_2_LD, ML_FRONEC_3_LD,    ML_FV_KNN,      ML_MLRS,
                       ML_MLRS_LC,     ML_ML_KSNN,        ML_LAML_KNN,    ML_LAML_KSNN};
  for (int b : built) {
    if (b == method) return true;
  }
  return false;
}

// Every id of the table is either built or ends with its own name: none falls
// through silently.
TEST(MLMethod, EveryIdIsRouted) {
  MLSet s = LineSet();
  for (int method = 0; method < n_mlmethod; method++) {
    SCOPED_TRACE(ml_method[method]);
    ChildResult r = RunInChild([&] {
      // A forked child must not wake the parent's OpenMP threads: one thread.
      omp_set_num_threads(1);
      GlobalParameters p = TestParameters();
      MLClassifier model{};
      MLEnsemble ensemble{};
      TrainMultiLabelClassifier(&p, method, s.data(), s.n, s.label_lists(), s.counts(), s.L,
                                s.features, nullptr, nullptr, nullptr, nullptr, nullptr, &model,
                                3, nullptr, nullptr, 10, nullptr, &ensemble);
      FreeMLClassifier(&p, &model, method, s.L, s.features, s.n, &ensemble);
    });
    const int built[] = {ML_ML_KNN,    ML_ZERO,      ML_BR,       ML_CC,         ML_LP,
                         ML_NS,        ML_ECC,       ML_NSSC,     ML_PRUNEDSETS, ML_PPT,
                         ML_PPT_N,     ML_ML_DT,     ML_PCT,      ML_CRAZYMLDT,  ML_ML_RF,
                         ML_E_PCT,     ML_RF_PCT,    ML_E_DT,     ML_EXTRA_PCT,  ML_EXTRA_MLDT,
                         ML_OPCT,      ML_CRAZYMLRF, ML_CRAZYEDT, ML_ML_BASICBP, ML_BP_MLL,
                         ML_ML_FOREST, ML_PPT_C,     ML_PYRAMID,  ML_MASSIVE,    ML_COOPMASSIVE};
    if (std::find(std::begin(built), std::end(built), method) != std::end(built)) {
      EXPECT_EQ(r.status, 0);
    } else if (method == ML_ML_TREE) {
      // Every label of the fixture is frequent at the root: a single ML-TREE refuses.
      EXPECT_EQ(r.output, "Unexpected result: ML-TREE empty\n");
    } else if (RoutedToNeighbourFamily(method)) {
      EXPECT_EQ(r.status, 0);
    } else if (RoutedToTransformationFamilies(method)) {
      // Built in multilabel/ (RAkEL, CLR, HOMER, DBR, STA, the ensembles): they
      // train or end with their base learner's own message, never their own name.
      EXPECT_NE(r.output, std::string("Not yet implemented: ") + ml_method[method] + "\n");
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.output, std::string("Not yet implemented: ") + ml_method[method] + "\n");
    }
  }
}

void ClassifyWithMLkNN(int threads, std::vector<int> *flat, bool *classification, bool *ranking) {
  omp_set_num_threads(threads);
  MLSet s = LineSet();
  GlobalParameters p = TestParameters();
  MLClassifier model{};
  MLEnsemble ensemble{};
  TrainMultiLabelClassifier(&p, ML_ML_KNN, s.data(), s.n, s.label_lists(), s.counts(), s.L,
                            s.features, nullptr, nullptr, nullptr, nullptr, nullptr, &model, 2,
                            nullptr, nullptr, 10, nullptr, &ensemble);
  Outputs o(s.n, s.L);
  ClassifyDataset(&p, ML_ML_KNN, s.data(), o.predicted, o.scores, classification, ranking,
                  s.data(), s.n, s.label_lists(), s.counts(), s.L, o.n_predicted.data(),
                  s.features, nullptr, nullptr, s.n, nullptr, nullptr, nullptr, &model, nullptr,
                  &ensemble);
  for (int i = 0; i < s.n; i++) {
    flat->push_back(o.n_predicted[i]);
    for (int j = 0; j < o.n_predicted[i]; j++) flat->push_back(o.predicted[i][j]);
    for (int j = 1; j < o.n_predicted[i]; j++) EXPECT_LT(o.predicted[i][j - 1], o.predicted[i][j]);
  }
  FreeMLClassifier(&p, &model, ML_ML_KNN, s.L, s.features, s.n, &ensemble);
  EXPECT_EQ(model.mlknn.prior, nullptr);
}

TEST(MLMethod, ClassifyDatasetIsTheSameWithOneAndTwoThreads) {
  std::vector<int> one, two;
  bool c1 = false, r1 = false, c2 = false, r2 = false;
  ClassifyWithMLkNN(1, &one, &c1, &r1);
  ClassifyWithMLkNN(2, &two, &c2, &r2);
  omp_set_num_threads(omp_get_num_procs());
  EXPECT_EQ(one, two);
  EXPECT_TRUE(c1 && r1 && c2 && r2);
}

// A neighbour cache holds the training instances' rows: classifying another set
// with it gives what classifying without it gives (once the nearest neighbours of
// a training instance stood in for those of the test instance with its number).
TEST(MLMethod, TestInstancesNeverReadTheCacheRowOfTheirNumber) {
  MLSet train = LineSet();
  MLSet test = MakeMLSet({{8.0, 0.1}, {0.5, 2.2}, {7.5, 0.2}, {2.0, 1.0}, {0.2, 2.3}},
                         {{2}, {0}, {1, 2}, {0, 1}, {0}}, 3);
  int **cache = nullptr;
  int size = 0;
  ConstructAllNeighborsCache(train.data(), train.n, train.features, nullptr, &cache, nullptr,
                             nullptr, &size, nullptr, true);
  for (int method : {ML_ML_KNN, ML_STACKED_ML_KNN, ML_DML_KNN, ML_MR_KNN, ML_FRONEC_1_H}) {
    SCOPED_TRACE(ml_method[method]);
    GlobalParameters p = TestParameters();
    MLClassifier model{};
    MLEnsemble ensemble{};
    TrainMultiLabelClassifier(&p, method, train.data(), train.n, train.label_lists(),
                              train.counts(), train.L, train.features, nullptr, nullptr, nullptr,
                              nullptr, nullptr, &model, 2, nullptr, nullptr, 10, nullptr,
                              &ensemble);
    std::vector<std::vector<int>> answers[2];
    for (int with_cache = 0; with_cache < 2; with_cache++) {
      Outputs o(test.n, test.L);
      bool classification = false, ranking = false;
      ClassifyDataset(&p, method, test.data(), o.predicted, o.scores, &classification, &ranking,
                      train.data(), train.n, train.label_lists(), train.counts(), train.L,
                      o.n_predicted.data(), train.features, nullptr, nullptr, test.n, nullptr,
                      with_cache ? cache : nullptr, nullptr, &model, nullptr, &ensemble);
      for (int i = 0; i < test.n; i++)
        answers[with_cache].emplace_back(o.predicted[i], o.predicted[i] + o.n_predicted[i]);
    }
    EXPECT_EQ(answers[0], answers[1]);
    FreeMLClassifier(&p, &model, method, train.L, train.features, train.n, &ensemble);
  }
  FreeIntegerMatrix(&cache, train.n);
}

// "Show progress" 3 writes one line per classified instance with its flags and
// scores. Scores from ML-kNN's own test: 1.8 -> 14/29, 15/29; 6.5 -> 14/41, 27/41.
TEST(MLMethod, ClassifyDatasetProgressLines) {
  MLSet train = MakeMLSet({{0.0}, {1.0}, {3.0}, {7.0}}, {{0}, {0, 1}, {1}, {1}}, 2);
  MLSet test = MakeMLSet({{1.8}, {6.5}}, {{0}, {1}}, 2);
  ChildResult r = RunInChild([&] {
    omp_set_num_threads(1);
    GlobalParameters p = TestParameters();
    MLClassifier model{};
    MLEnsemble ensemble{};
    TrainMultiLabelClassifier(&p, ML_ML_KNN, train.data(), train.n, train.label_lists(),
                              train.counts(), 2, 1, nullptr, nullptr, nullptr, nullptr, nullptr,
                              &model, 1, nullptr, nullptr, 10, nullptr, &ensemble);
    p.show_progress = 3;
    Outputs o(2, 2);
    bool classification, ranking;
    ClassifyDataset(&p, ML_ML_KNN, test.data(), o.predicted, o.scores, &classification, &ranking,
                    train.data(), train.n, train.label_lists(), train.counts(), 2,
                    o.n_predicted.data(), 1, nullptr, nullptr, 2, nullptr, nullptr, nullptr,
                    &model, nullptr, &ensemble);
    FreeMLClassifier(&p, &model, ML_ML_KNN, 2, 1, train.n, &ensemble);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output,
            "Classified instance: 1/2\r1: 1/(0.4828) 1/(0.5172) \n"
            "Classified instance: 2/2\r2: 0/(0.3415) 1/(0.6585) \n\n");
}

// With the symmetric option on, a -1 entry of the per-label selection adds the
// label to the instance's list for the call: the ML-kNN prior then counts it.
// Selection all 1 except label 2 of instance 0 at -1: label 2 is held by
// instances 0 (weight 1), 3 and 4 -> (1 + 3) / (2 + 5); without the option by 3
// and 4 only -> 3/7. The caller's lists are unchanged afterwards.
TEST(MLMethod, SymmetricSelectionAugmentsTheLabelListsForTheCall) {
  for (bool symmetric : {false, true}) {
    SCOPED_TRACE(symmetric ? "symmetric" : "plain");
    MLSet s = LineSet();
    std::vector<std::vector<int>> rows(3, std::vector<int>(s.n, 1));
    rows[2][0] = -1;
    int *label_selection[] = {rows[0].data(), rows[1].data(), rows[2].data()};
    GlobalParameters p = TestParameters();
    p.instance_selection_symmetric_evolution = symmetric;
    MLClassifier model{};
    MLEnsemble ensemble{};
    TrainMultiLabelClassifier(&p, ML_ML_KNN, s.data(), s.n, s.label_lists(), s.counts(), s.L,
                              s.features, nullptr, nullptr, nullptr, nullptr, label_selection,
                              &model, 1, nullptr, nullptr, 10, nullptr, &ensemble);
    EXPECT_DOUBLE_EQ(model.mlknn.prior[2], symmetric ? 4.0 / 7.0 : 3.0 / 7.0);
    EXPECT_EQ(s.n_labels[0], 1);
    EXPECT_EQ(s.labels[0][0], 0);
    FreeMLClassifier(&p, &model, ML_ML_KNN, s.L, s.features, s.n, &ensemble);
  }
}

}  // namespace
