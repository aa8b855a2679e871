// ML-ksNN: ML-kNN (Zhang and Zhou, Pattern Recognition 40(7), 2007) with one k per
// label. Label l's posterior tables are built on the counts of holders of l among
// the ks[l] nearest other training instances, and a query counts its holders among
// its own ks[l] nearest; the prior is ML-kNN's. With every k equal to ML-kNN's k
// the model is ML-kNN.
#include "multilabel/mlksnn.h"

#include <algorithm>
#include <cstdio>

#include "core/error.h"
#include "core/names.h"
#include "core/parameters.h"
#include "multilabel/ml-cross-validation.h"
#include "multilabel/ml-method-family.h"
#include "multilabel/mlknn.h"
#include "multilabel/mlksnn-search.h"

namespace {

int LargestK(const int *ks, int L) {
  int kmax = 0;
  for (int l = 0; l < L; l++) kmax = std::max(kmax, ks[l]);
  return kmax;
}

// Replaces every posterior row by one with room for counts 0 .. max_k.
void GrowPosteriorRows(MLksNNClassifier *model, int L, int max_k) {
  for (int i = 0; i < L; i++) {
    FREE(model->post_0[i]);
    FREE(model->post_1[i]);
    AllocateOrExit(&model->post_0[i], static_cast<uint32_t>(max_k + 1), "CreateMLksNNClassifier",
                   "mlksnn->post_0[i]");
    AllocateOrExit(&model->post_1[i], static_cast<uint32_t>(max_k + 1), "CreateMLksNNClassifier",
                   "mlksnn->post_1[i]");
  }
  model->max_k = max_k;
}

// Turns a negative "ML-k'sNN minimum k" and its maximum into absolute bounds around
// the cross-validated k of ML-kNN, for the rest of the run.
void AdjustKInterval(GlobalParameters *params, double **data, int n, int *n_labels, int **labels,
                     int L, int features, int **index) {
  // ML-kNN's cross-validation writes its winner into the record it is given; a
  // private copy keeps the caller's "ML-kNN k" as it is.
  GlobalParameters copy = MLksNNSearchOptions(params);
  CrossValidateHyperParametersForMultiLabel(&copy, ML_ML_KNN, data, n, features, n_labels, labels,
                                            L, index, nullptr, nullptr, params->cv_folds);
  const int kcv = copy.ml_knn_k;
  const int lower = kcv + params->ml_k_snn_minimum_k;
  const int minimum = lower > 0 ? lower : 1;
  const int shortfall = lower < 0 ? -lower : 0;
  const int maximum = std::min(n, std::min(n, kcv + params->ml_k_snn_maximum_k) + shortfall);
  // The bounds stay adjusted for the rest of the run: later models find a positive
  // minimum and take the bounds as they are.
  params->ml_k_snn_minimum_k = minimum;
  params->ml_k_snn_maximum_k = maximum;
  printf("Interval for multiple k's adjusted to [%d, %d]\n", minimum, maximum);
  fflush(stdout);
  fprintf(params->output_file, "Interval for multiple k's adjusted to [%d, %d]\n", minimum,
          maximum);
  fflush(params->output_file);
}

}  // namespace

void CreateMLksNNClassifier(GlobalParameters *params, MLksNNClassifier *model, int L,
                            const int *initial_ks, double **data, int n, int *n_labels,
                            int **labels, int features, int **index) {
  if (params->ml_k_snn_minimum_k < 0) {
    AdjustKInterval(params, data, n, n_labels, labels, L, features, index);
  }
  AllocateOrExit(&model->ks, static_cast<uint32_t>(L), "main", "ks");
  for (int l = 0; l < L; l++) model->ks[l] = initial_ks != nullptr ? initial_ks[l] : -1;
  const int M = std::max(params->ml_k_snn_maximum_k, 0);
  model->max_k = M;
  AllocateOrExit(&model->prior, static_cast<uint32_t>(L), "CreateMLksNNClassifier",
                 "mlksnn->prior");
  AllocateOrExit(&model->post_0, static_cast<uint32_t>(L), "CreateMLksNNClassifier",
                 "mlksnn->post_0");
  AllocateOrExit(&model->post_1, static_cast<uint32_t>(L), "CreateMLksNNClassifier",
                 "mlksnn->post_1");
  for (int i = 0; i < L; i++) {
    AllocateOrExit(&model->post_0[i], static_cast<uint32_t>(M + 1), "CreateMLksNNClassifier",
                   "mlksnn->post_0[i]");
    AllocateOrExit(&model->post_1[i], static_cast<uint32_t>(M + 1), "CreateMLksNNClassifier",
                   "mlksnn->post_1[i]");
  }
}

void FreeMLksNN(MLksNNClassifier *model, int L) {
  FREE(model->ks);
  FREE(model->prior);
  for (int i = 0; i < L; i++) {
    FREE(model->post_0[i]);
    FREE(model->post_1[i]);
  }
  FREE(model->post_0);
  FREE(model->post_1);
}

void TrainMultiLabelKsNearestNeighbors(GlobalParameters *params, double **data, int n,
                                       int **labels, int *n_labels, int L, int *S, int features,
                                       int **index, int **cache, MLksNNClassifier *model,
                                       int **label_selection, const int *initial_ks,
                                       bool create) {
  if (create) {
    CreateMLksNNClassifier(params, model, L, initial_ks, data, n, n_labels, labels, features,
                           index);
  }
  if (L <= 0) return;
  // Only the first k is tested: a vector whose first k is set is taken as it is.
  if (model->ks[0] == -1) {
    GetKPerLabel(params, n, data, labels, n_labels, L, features, index, model->ks, S);
  }
  for (int l = 0; l < L; l++) {
    if (model->ks[l] < 0) {
      char message[96];
      snprintf(message, sizeof message, "ML-ksNN k of label %d below 0", l + 1);
      OnErrorExit(kInvalidArguments, message);
    }
  }
  ComputePriorProbabilities(params, model->prior, n, S, label_selection, n_labels, labels, L);
  const int kmax = LargestK(model->ks, L);
  // A k given by the caller or chosen by a search bounded by another option may
  // exceed the rows sized by "ML-k'sNN maximum k": every count must index a row.
  if (kmax > model->max_k) GrowPosteriorRows(model, L, kmax);
  ComputePosteriorProbabilities(params, data, n, labels, n_labels, kmax, params->ml_knn_s, L, S,
                                features, index, model->post_0, model->post_1, cache,
                                label_selection, model->ks, nullptr, -1, nullptr);
}

void MLksNNClassifyInstance(const GlobalParameters *params, const double *x, double **train_data,
                            int n_train, int **train_labels, const int *train_n_labels, int L,
                            int *predicted, int *n_predicted, const int *S, double *scores,
                            int features, const int *x_index, int **train_index, int **cache,
                            int row, const MLksNNClassifier *model, int **label_selection) {
  // ML-kNN's classifier with the model's tables and k's; it writes max(ks) into the
  // record it is given, so it gets a record of its own.
  MLkNNClassifier view{0, model->prior, model->post_0, model->post_1};
  MultiLabelkNearestNeighbors(params, x, train_data, n_train, train_labels, train_n_labels, L,
                              predicted, n_predicted, S, scores, features, x_index, train_index,
                              cache, row, &view, label_selection, model->ks, nullptr, -1,
                              nullptr);
}

// ---- The record of the method table (multilabel/ml-method-family.h) ----

namespace {

// ML-ksNN measures distances over all features: a feature subspace is refused.
void RefuseSubspace(const int *subspace) {
  if (subspace != nullptr) OnErrorExit(kNotYetImplemented, "Subspace for ML-ksNN");
}

void TrainMLksNNMethod(GlobalParameters *params, const MLMethodRow &, const MLTrainingCall &c) {
  RefuseSubspace(c.subspace);
  TrainMultiLabelKsNearestNeighbors(params, c.data, c.n, c.labels, c.n_labels, c.L, c.S,
                                    c.features, c.index, c.cache, &c.model->mlksnn,
                                    c.label_selection, c.ks, true);
}
void ClassifyMLksNNMethod(const GlobalParameters *params, const MLMethodRow &,
                          const MLClassifyCall &c) {
  RefuseSubspace(c.subspace);
  MLksNNClassifyInstance(params, c.x, c.train_data, c.n_train, c.train_labels, c.train_n_labels,
                         c.L, c.predicted, c.n_predicted, c.S, c.scores, c.features, c.x_index,
                         c.train_index, c.cache, c.instance, &c.model->mlksnn,
                         c.label_selection);
}
void FreeMLksNNMethod(GlobalParameters *, const MLMethodRow &, MLClassifier *model, int L, int,
                      int, MLEnsemble *) {
  FreeMLksNN(&model->mlksnn, L);
}

}  // namespace

const MLMethodFamily kMLksNNMethods = {
    "ML-ksNN",        TrainMLksNNMethod,          ClassifyMLksNNMethod,
    FreeMLksNNMethod, ML_BIPARTITION_AND_RANKING, kNoRefusal};
