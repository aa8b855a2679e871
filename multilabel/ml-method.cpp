// The multi-label method interface: a range check, a look-up of the method's row
// in the table built from ML_METHOD_LIST (core/names.h) and a call of the
// operation of the row's family record (multilabel/ml-method-family.h). The
// family records live beside their families' code; this file keeps what every
// method shares: the label lists of a per-label selection, the measure flags, the
// parallel classification of a dataset, and the records of ZERO and of the
// methods not built yet.
#include "multilabel/ml-method.h"

#include <cstdio>
#include <iterator>
#include <vector>

#include "core/error.h"
#include "core/names.h"
#include "core/parameters.h"
// The family headers (these and those of ml-method.h) declare the records the
// rows name.
#include "multilabel/adaboost-mh.h"
#include "multilabel/dml-knn.h"
#include "multilabel/dwknn.h"
#include "multilabel/fronec.h"
#include "multilabel/fv-knn.h"
#include "multilabel/iblr.h"
#include "multilabel/ml-ensembles.h"
#include "multilabel/ml-method-family.h"
#include "multilabel/mlrs.h"
#include "multilabel/mr-knn.h"
#include "multilabel/stacked-mlknn.h"
#include "single/knn-blocks.h"

namespace {

// ---- The table -------------------------------------------------------------------

#define WORKBENCH_ML_METHOD_ROW(id, name, family, grid) {id, &family, grid},
constexpr MLMethodRow kMLMethodRows[] = {ML_METHOD_LIST(WORKBENCH_ML_METHOD_ROW)};
#undef WORKBENCH_ML_METHOD_ROW

static_assert(std::size(kMLMethodRows) == ML_METHOD_COUNT, "one row per method id");
static_assert(RowsInIdOrder(kMLMethodRows), "the rows are in id order");

// The operation `op` of the row's family (or its refusal).
template <typename Op>
Op Operation(const MLMethodRow &row, Op MLMethodFamily::*op) {
  return OperationOrRefusal(*row.family, op, ml_method[row.id]);
}

// The label lists a method sees during one call: the caller's own, or the
// augmented three-way lists built from a per-label selection (every label whose
// selection entry for the instance is -1 joins the instance's list). The
// augmented lists are fresh blocks released by Release(); the caller's arrays are
// never written.
struct CallLabels {
  int **labels = nullptr;
  int *n_labels = nullptr;
  bool augmented = false;
  int n = 0;

  void Build(const GlobalParameters *params, int **caller_labels, int *caller_n_labels, int n_rows,
             int L, int **label_selection) {
    labels = caller_labels;
    n_labels = caller_n_labels;
    n = n_rows;
    if (label_selection == nullptr || !params->instance_selection_symmetric_evolution) return;
    augmented = true;
    int **local_labels;
    int *local_n_labels;
    int *marks;
    AllocateOrExit(&local_labels, static_cast<uint32_t>(n), "TrainMultiLabelClassifier",
                   "local_labels");
    AllocateOrExit(&local_n_labels, static_cast<uint32_t>(n), "TrainMultiLabelClassifier",
                   "local_n_labels");
    AllocateOrExit(&marks, static_cast<uint32_t>(L), "TrainMultiLabelClassifier", "labels");
    for (int i = 0; i < n; i++) {
      for (int l = 0; l < L; l++) marks[l] = label_selection[l][i] == -1 ? 1 : 0;
      for (int j = 0; j < caller_n_labels[i]; j++) marks[caller_labels[i][j]] = 1;
      int count = 0;
      for (int l = 0; l < L; l++) count += marks[l];
      AllocateOrExit(&local_labels[i], static_cast<uint32_t>(count), "TrainMultiLabelClassifier",
                     "local_labels[i]");
      local_n_labels[i] = 0;
      for (int l = 0; l < L; l++) {
        if (marks[l]) local_labels[i][local_n_labels[i]++] = l;
      }
    }
    FREE(marks);
    labels = local_labels;
    n_labels = local_n_labels;
  }

  void Release() {
    if (!augmented) return;
    for (int i = 0; i < n; i++) FREE(labels[i]);
    FREE(labels);
    FREE(n_labels);
    augmented = false;
  }
};

// ---- ZERO and the methods not built yet ---------------------------------------------

void ZeroTrain(GlobalParameters *, const MLMethodRow &, const MLTrainingCall &) {}
// ZERO predicts no label and gives no ranking.
void ZeroClassify(const GlobalParameters *, const MLMethodRow &, const MLClassifyCall &call) {
  *call.n_predicted = 0;
  *call.classification = true;
  *call.ranking = false;
}
void ZeroFree(GlobalParameters *, const MLMethodRow &, MLClassifier *, int, int, int,
              MLEnsemble *) {}

}  // namespace

const MLMethodFamily kZeroMethods = {
    "ZERO", ZeroTrain, ZeroClassify, ZeroFree, ML_FLAGS_OF_THE_METHOD, kNoRefusal};
const MLMethodFamily kNotYetImplementedMethods = {
    "Not yet implemented",   nullptr, nullptr, nullptr, ML_BIPARTITION_AND_RANKING,
    kRefuseNotYetImplemented};

const MLMethodRow *MLMethodRowOf(int method) {
  return method >= 0 && method < n_mlmethod ? &kMLMethodRows[method] : nullptr;
}

// ---- Entry points -----------------------------------------------------------------

void TrainMultiLabelClassifier(GlobalParameters *params, int method, double **data, int n,
                               int **labels, int *n_labels, int L, int features, int *S, int *chain,
                               int **index, int **cache, int **label_selection, MLClassifier *model,
                               int k, int *ks, int **la_ks, int n_clusters, int *subspace,
                               MLEnsemble *ensemble) {
  const MLMethodRow *row = MLMethodRowOf(method);
  if (row == nullptr) return;
  CallLabels lists;
  lists.Build(params, labels, n_labels, n, L, label_selection);
  const MLTrainingCall call = {
      data,  n,          lists.labels, lists.n_labels,  L,     features, S,
      chain, index,      cache,        label_selection, model, k,        ks,
      la_ks, n_clusters, subspace,     ensemble};
  Operation(*row, &MLMethodFamily::train)(params, *row, call);
  lists.Release();
}

void ClassifyInstance(const GlobalParameters *params, int method, double *x, int *predicted,
                      double *scores, bool *classification, bool *ranking, double **train_data,
                      int n_train, int **train_labels, int *train_n_labels, int L, int *n_predicted,
                      int features, int *x_index, int **train_index, int *S, int **cache,
                      int instance, int **label_selection, const MLClassifier *model, int *subspace,
                      int **train_labels2, int *train_n_labels2, const MLEnsemble *ensemble) {
  const MLMethodRow *row = MLMethodRowOf(method);
  if (row == nullptr) return;
  const MLClassifyCall call = {x,
                               predicted,
                               scores,
                               classification,
                               ranking,
                               train_data,
                               n_train,
                               train_labels,
                               train_n_labels,
                               L,
                               n_predicted,
                               features,
                               x_index,
                               train_index,
                               S,
                               cache,
                               instance,
                               label_selection,
                               model,
                               subspace,
                               train_labels2,
                               train_n_labels2,
                               ensemble};
  Operation(*row, &MLMethodFamily::classify)(params, *row, call);
  if (row->family->flags == ML_BIPARTITION_AND_RANKING) {
    *classification = true;
    *ranking = true;
  }
}

namespace {

// The line "show_progress" above 2 prints for instance i of n_test.
void PrintClassifiedInstance(int i, int n_test, int width, const int *predicted, int n_predicted,
                             const double *scores, int L) {
  printf("Classified instance: %*d/%d\r", width, i + 1, n_test);
  fflush(stdout);
  printf("%*d: ", width, i + 1);
  fflush(stdout);
  for (int l = 0; l < L; l++) {
    bool in = false;
    for (int j = 0; j < n_predicted; j++) in = in || predicted[j] == l;
    printf("%d/(%6.4lf) ", in ? 1 : 0, scores[l]);
    fflush(stdout);
  }
  printf("\n");
}

}  // namespace

void ClassifyDataset(const GlobalParameters *params, int method, double **test_data,
                     int **predicted, double **scores, bool *classification, bool *ranking,
                     double **train_data, int n_train, int **train_labels, int *train_n_labels,
                     int L, int *n_predicted, int features, int **test_index, int **train_index,
                     int n_test, int *S, int **cache, int **label_selection,
                     const MLClassifier *model, int *subspace, const MLEnsemble *ensemble) {
  const MLMethodRow *row = MLMethodRowOf(method);
  if (row == nullptr) return;
  int width = 1;
  for (int t = n_test; t >= 10 && width < 10; t /= 10) width++;
  const bool show = params->show_progress > 2;
  // A family that classifies the instances together does so when it can; each
  // instance's line is then printed in instance order.
  const MLClassifyRowsCall rows = {test_data,   test_index, n_test,          predicted, scores,
                                   n_predicted, train_data, n_train,         L,         features,
                                   train_index, S,          label_selection, model,     subspace};
  if (n_test > 0 && row->family->classify_rows != nullptr &&
      row->family->classify_rows(params, *row, rows)) {
    for (int i = 0; i < n_test; i++) {
      if (show)
        PrintClassifiedInstance(i, n_test, width, predicted[i], n_predicted[i], scores[i], L);
      fflush(stdout);
    }
    if (show) printf("\n");
    fflush(stdout);
    *classification = true;
    *ranking = true;
    return;
  }
  CallLabels lists;
  lists.Build(params, train_labels, train_n_labels, n_train, L, label_selection);
  // Each instance reports its flags in its own slot; they are combined after the
  // loop, so no two instances write the caller's flags. The instances run in
  // blocks, so that the neighbour searches of the nearest-neighbour methods
  // compute their distances together (single/knn-blocks.h).
  std::vector<char> classified(n_test > 0 ? n_test : 1, 0), ranked(n_test > 0 ? n_test : 1, 0);
  // The rows of a neighbour cache are the training instances' neighbour lists: an
  // instance of any other set has no row (instance -1) and searches by distance.
  const bool training_set = test_data == train_data;
  int **instance_cache = training_set ? cache : nullptr;
  ForEachQueryInBlocks(test_data, test_index, n_test, train_data, train_index, n_train, features,
                       [&](int i) {
    bool c = false, r = false;
    ClassifyInstance(params, method, test_data[i], predicted[i], scores[i], &c, &r, train_data,
                     n_train, lists.labels, lists.n_labels, L, &n_predicted[i], features,
                     test_index != nullptr ? test_index[i] : nullptr, train_index, S,
                     instance_cache, training_set ? i : -1, label_selection, model, subspace,
                     lists.labels, lists.n_labels, ensemble);
    classified[i] = c;
    ranked[i] = r;
    if (show) PrintClassifiedInstance(i, n_test, width, predicted[i], n_predicted[i], scores[i], L);
    fflush(stdout);
  });
  if (show) printf("\n");
  fflush(stdout);
  bool any_classification = false, any_ranking = false;
  for (int i = 0; i < n_test; i++) {
    any_classification = any_classification || classified[i];
    any_ranking = any_ranking || ranked[i];
  }
  *classification = any_classification;
  *ranking = any_ranking;
  lists.Release();
}

void FreeMLClassifier(GlobalParameters *params, MLClassifier *model, int method, int L,
                      int features, int n_train, MLEnsemble *ensemble) {
  const MLMethodRow *row = MLMethodRowOf(method);
  if (row == nullptr) return;
  Operation(*row, &MLMethodFamily::release)(params, *row, model, L, features, n_train, ensemble);
}
