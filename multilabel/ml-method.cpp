// The four dispatchers of the multi-label method interface, one switch each over
// the `ml_method` ids in table order. Ids outside the table do nothing; the cases
// of method families that are not part of this build end the run with status 1
// and the method's name.
#include "multilabel/ml-method.h"

#include <cstdio>

#include "core/error.h"
#include "core/matrix.h"
#include "core/names.h"
#include "core/parameters.h"
#include "data/ml-dataset.h"
#include "multilabel/adaboost-mh.h"
#include "multilabel/dml-knn.h"
#include "multilabel/dwknn.h"
#include "multilabel/fronec.h"
#include "multilabel/fv-knn.h"
#include "multilabel/iblr.h"
#include "multilabel/ml-crazy-forest.h"
#include "multilabel/ml-ensembles.h"
#include "multilabel/mlrs.h"
#include "multilabel/mr-knn.h"
#include "multilabel/stacked-mlknn.h"

namespace {

bool OutsideTable(int method) { return method < 0 || method >= n_mlmethod; }

[[noreturn]] void NotYetBuilt(int method) { OnErrorExit(kNotYetImplemented, ml_method[method]); }

void RefuseSubspace(const int *subspace, const char *message) {
  if (subspace != nullptr) OnErrorExit(kNotYetImplemented, message);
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

// The rows a dense-only method trains on: the caller's dense rows, or dense copies
// of sparse ones that Release() frees after training.
struct DenseRows {
  double **rows = nullptr;
  bool copied = false;
  int n = 0;

  DenseRows(double **data, int **index, int n_rows, int features) : rows(data), n(n_rows) {
    if (index == nullptr) return;
    AllocateScalarMatrix(&rows, n, features);
    CopyToDenseFormat(data, index, n, rows, features);
    copied = true;
  }
  ~DenseRows() {
    if (copied) FreeScalarMatrix(&rows, n);
  }
  DenseRows(const DenseRows &) = delete;
  DenseRows &operator=(const DenseRows &) = delete;
};

// The instance a dense-only method classifies: x itself, or its dense form.
struct DenseInstance {
  const double *row;
  double *copy = nullptr;

  DenseInstance(const double *x, const int *x_index, int features) : row(x) {
    if (x_index == nullptr) return;
    AllocateOrExit(&copy, static_cast<uint32_t>(features), "ClassifyInstance", "dense");
    ConvertToDenseFormat(x, x_index, features, copy);
    row = copy;
  }
  ~DenseInstance() {
    if (copy != nullptr) FREE(copy);
  }
  DenseInstance(const DenseInstance &) = delete;
  DenseInstance &operator=(const DenseInstance &) = delete;
};

}  // namespace

void TrainMultiLabelClassifier(GlobalParameters *params, int method, double **data, int n,
                               int **labels, int *n_labels, int L, int features, int *S,
                               int *chain, int **index, int **cache, int **label_selection,
                               MLClassifier *model, int k, int *ks, int **la_ks, int n_clusters,
                               int *subspace, MLEnsemble *ensemble) {
  if (OutsideTable(method)) return;
  // Arguments of the families that are not part of this build yet.
  (void)chain, (void)ks, (void)la_ks, (void)n_clusters, (void)ensemble;
  CallLabels lists;
  lists.Build(params, labels, n_labels, n, L, label_selection);
  switch (static_cast<MlMethodId>(method)) {
    case ML_ML_KNN:
      TrainMultiLabelkNearestNeighbors(params, data, n, lists.labels, lists.n_labels, L, S, features,
                                       index, cache, &model->mlknn, label_selection, k, true,
                                       subspace);
      break;
    case ML_LAML_KNN:
      RefuseSubspace(subspace, "Subspace for LAML-kNN");
      NotYetBuilt(method);
      break;
    case ML_ML_KSNN:
      RefuseSubspace(subspace, "Subspace for ML-ksNN");
      NotYetBuilt(method);
      break;
    case ML_LAML_KSNN:
      RefuseSubspace(subspace, "Subspace for LAML-ksNN");
      NotYetBuilt(method);
      break;
    case ML_RAKEL_O:
    case ML_RAKEL_D:
      model->rakel.h = nullptr;  // labelsets are always drawn anew
      TrainRAkELModels(params, data, n, lists.labels, lists.n_labels, L, features, &model->rakel,
                       subspace, params->cross_validate_hyper_parameters,
                       params->rakel_classification_model, S, label_selection, index,
                       method == ML_RAKEL_O);
      break;
    case ML_CLR:
      TrainCalibratedLabelRankingModels(params, data, n, lists.labels, lists.n_labels, L, features,
                                        &model->clr, subspace,
                                        params->cross_validate_hyper_parameters,
                                        params->clr_classification_model, S, label_selection,
                                        index, method == ML_TSCCM, method == ML_TSPCCM);
      break;
    case ML_HOMER_B:
    case ML_HOMER_K:
    case ML_HOMER_R:
      TrainHOMERModels(params, data, n, lists.labels, lists.n_labels, L, features, &model->homer,
                       subspace, params->cross_validate_hyper_parameters,
                       params->homer_classification_model, S, label_selection, index,
                       method != ML_HOMER_R, method == ML_HOMER_B);
      break;
    case ML_ML_DT:
      MLDecisionTreeTrain(params, data, n, lists.labels, features, &model->mldt, S, subspace, L,
                          index, lists.n_labels, false, false, label_selection, false, false,
                          nullptr);
      break;
    case ML_ML_BASICBP: {
      DenseRows dense(data, index, n, features);
      TrainMLBasicBP(params, &model->basicbp, dense.rows, n, L, features, lists.labels,
                     lists.n_labels, subspace, S);
      break;
    }
    case ML_BP_MLL: {
      DenseRows dense(data, index, n, features);
      TrainBPMLL(params, &model->bpmll, dense.rows, n, L, features, lists.labels, lists.n_labels,
                 subspace, S);
      break;
    }
    case ML_ML_RF:
      MLRandomForestTrainForMethod(params, method, data, n, lists.labels, features, &model->mlrf, S,
                                   subspace, L, index, lists.n_labels, label_selection);
      break;
    case ML_DBR:
      TrainDependentBinaryRelevanceModels(params, data, n, lists.labels, lists.n_labels, L, features,
                                          &model->dbr, subspace,
                                          params->cross_validate_hyper_parameters,
                                          params->dbr_classification_model, S, label_selection,
                                          index);
      break;
    case ML_STA:
      TrainMLStackingModels(params, data, n, lists.labels, lists.n_labels, L, features, &model->sta,
                            subspace, params->cross_validate_hyper_parameters,
                            params->sta_classification_model, S, label_selection, index);
      break;
    case ML_IBLR_ML:
    case ML_IBLR_ML_PLUS:
      TrainIBLRMLModels(params, data, n, lists.labels, lists.n_labels, L, features, &model->iblr,
                        subspace, S, label_selection, index, method == ML_IBLR_ML_PLUS);
      break;
    case ML_PCT:
      MLDecisionTreeTrain(params, data, n, lists.labels, features, &model->mldt, S, subspace, L,
                          index, lists.n_labels, false, true, label_selection, false, false,
                          nullptr);
      break;
    case ML_E_PCT:
    case ML_RF_PCT:
      MLRandomForestTrainForMethod(params, method, data, n, lists.labels, features, &model->mlrf, S,
                                   subspace, L, index, lists.n_labels, label_selection);
      break;
    case ML_TSVM:
    case ML_TSCCM:
    case ML_TSPCCM:
      TrainCalibratedLabelRankingModels(params, data, n, lists.labels, lists.n_labels, L, features,
                                        &model->clr, subspace,
                                        params->cross_validate_hyper_parameters,
                                        params->clr_classification_model, S, label_selection,
                                        index, method == ML_TSCCM, method == ML_TSPCCM);
      break;
    case ML_ML_TREE:
      TrainMLTreeModels(params, data, n, lists.labels, lists.n_labels, L, features, &model->mltree,
                        subspace, params->cross_validate_hyper_parameters,
                        params->ml_tree_classification_model, S, label_selection, index);
      break;
    case ML_ML_FOREST:
      MLForestTrain(params, data, n, lists.labels, features, &model->mlforest, S, subspace, L,
                    index, lists.n_labels);
      break;
    case ML_MLRS:
      TrainMLBasedOnNeighborhoodRoughSets(params, &model->mlrs, lists.labels, lists.n_labels, L, n,
                                          S, data, index, subspace, features);
      break;
    case ML_MLRS_LC:
      TrainMLBasedOnNeighborhoodRoughSetsLocalCorrelation(params, &model->mlrslc, lists.labels,
                                                          lists.n_labels, L, n, S, data, index,
                                                          subspace, features);
      break;
    case ML_OPCT:
      OptionMLDecisionTreeTrain(params, data, n, lists.labels, features, &model->opct, S, subspace, L,
                                index, lists.n_labels, false, true);
      break;
    case ML_STACKED_ML_KNN:
      TrainStackedMLkNN(params, data, n, lists.labels, lists.n_labels, L, S, features, index, cache,
                        &model->stacked, label_selection, k, true, subspace);
      break;
    case ML_DML_KNN:
      TrainDMultiLabelkNearestNeighbors(params, data, n, lists.labels, lists.n_labels, L, S,
                                        features, index, cache, &model->dmlknn, label_selection, k,
                                        true, subspace);
      break;
    case ML_MR_KNN:
      TrainMrKNN(params, &model->mrknn, data, n, lists.labels, lists.n_labels, index, L, S, subspace,
                 features, cache);
      break;
    case ML_MLC_DWKNN_D:
    case ML_MLC_DWKNN_M:
    case ML_MLC_DWKNN_Z:
      TrainDWkNN(params, &model->dwknn);
      break;
    case ML_FRONEC_1_H:
    case ML_FRONEC_2_H:
    case ML_FRONEC_3_H:
    case ML_FRONEC_1_LD:
    case ML_FRONEC_2_LD:
    case ML_FRONEC_3_LD:
      TrainFRONEC(params, &model->fronec, L, lists.labels, lists.n_labels, n, features, data,
                  index);
      break;
    case ML_FV_KNN:
      TrainFVkNN(&model->fvknn, params, data, n, lists.labels, lists.n_labels, L, cache, S,
                 label_selection, subspace, index, features);
      break;
    case ML_E_DT:
    case ML_EXTRA_PCT:
      MLRandomForestTrainForMethod(params, method, data, n, lists.labels, features, &model->mlrf, S,
                                   subspace, L, index, lists.n_labels, label_selection);
      break;
    case ML_EPS:
      TrainMultiLabelBagging(params, ensemble, data, n, lists.labels, lists.n_labels, L, features, S,
                             index, label_selection, subspace, params->eps_size, ML_PRUNEDSETS,
                             false);
      break;
    case ML_PPT_C:
      TrainLabelPowersetModel(params, data, n, lists.labels, lists.n_labels, L, features,
                              &model->lp, subspace, params->cross_validate_hyper_parameters,
                              params->ps_classification_model, S, label_selection, index, false,
                              !params->ppt_c_with_no_loss, params->ppt_c_with_no_loss, nullptr);
      break;
    case ML_EXTRA_MLDT:
      MLRandomForestTrainForMethod(params, method, data, n, lists.labels, features, &model->mlrf, S,
                                   subspace, L, index, lists.n_labels, label_selection);
      break;
    case ML_BR:
      TrainBinaryRelevanceModels(params, data, n, lists.labels, lists.n_labels, L, features,
                                 &model->br, subspace, params->cross_validate_hyper_parameters,
                                 params->br_classification_model, S, label_selection, index);
      break;
    case ML_CC:
    case ML_NS:
    case ML_NSSC:
      TrainClassifierChainModels(
          params, data, n, lists.labels, lists.n_labels, L, features, &model->cc, subspace,
          params->cross_validate_hyper_parameters,
          method == ML_CC ? params->cc_classification_model : params->ns_classification_model, S,
          chain, label_selection, index, method != ML_CC);
      break;
    case ML_LP:
    case ML_PRUNEDSETS:
    case ML_PPT:
    case ML_PPT_N:
      TrainLabelPowersetModel(
          params, data, n, lists.labels, lists.n_labels, L, features, &model->lp, subspace,
          params->cross_validate_hyper_parameters,
          method == ML_LP ? params->lp_classification_model : params->ps_classification_model, S,
          label_selection, index, method == ML_PRUNEDSETS, method == ML_PPT, method == ML_PPT_N,
          nullptr);
      break;
    case ML_ECC:
      TrainECCModel(params, data, n, lists.labels, lists.n_labels, L, features, &model->ecc,
                    subspace, params->cross_validate_hyper_parameters,
                    params->cc_classification_model, S, label_selection, index);
      break;
    case ML_ZERO:
      break;  // ZERO learns nothing
    case ML_PYRAMID:
    case ML_MASSIVE:
    case ML_COOPMASSIVE:
      NotYetBuilt(method);
      break;
    case ML_CRAZYMLDT:
      MLDecisionTreeTrain(params, data, n, lists.labels, features, &model->mldt, S, subspace, L,
                          index, lists.n_labels, false, false, label_selection, false, true,
                          nullptr);
      break;
    case ML_CRAZYMLRF:
    case ML_CRAZYEDT:
      MLCrazyForestTrain(params, data, n, lists.labels, features, &model->mlrf, S, subspace, L, index,
                         lists.n_labels, method == ML_CRAZYEDT, label_selection);
      break;
    case ML_BAGGING:
      TrainMultiLabelBagging(params, ensemble, data, n, lists.labels, lists.n_labels, L, features, S,
                             index, label_selection, subspace, params->ml_ensemble_size,
                             params->ml_base_classifier, true);
      break;
    case ML_REALADABOOST_RE:
    case ML_DISCRETEADABOOST_RE:
      TrainAdaBoostByResampling(params, ensemble, data, n, lists.labels, lists.n_labels, L,
                                features, S, index, label_selection, subspace,
                                method == ML_REALADABOOST_RE);
      break;
    case ML_REALADABOOST_MH:
    case ML_DISCRETEADABOOST_MH:
      TrainAdaBoostMH(params, ensemble, data, n, lists.labels, lists.n_labels, L, features, S, index,
                      label_selection, subspace, method == ML_REALADABOOST_MH,
                      params->cross_validate_hyper_parameters);
      break;
    case ML_METHOD_COUNT:
      break;  // not a method: excluded by the range check
  }
  lists.Release();
}

void ClassifyInstance(const GlobalParameters *params, int method, double *x, int *predicted,
                      double *scores, bool *classification, bool *ranking, double **train_data,
                      int n_train, int **train_labels, int *train_n_labels, int L,
                      int *n_predicted, int features, int *x_index, int **train_index, int *S,
                      int **cache, int instance, int **label_selection, const MLClassifier *model,
                      int *subspace, int **train_labels2, int *train_n_labels2,
                      const MLEnsemble *ensemble) {
  if (OutsideTable(method)) return;
  (void)train_labels2, (void)train_n_labels2, (void)ensemble;
  switch (static_cast<MlMethodId>(method)) {
    case ML_ML_KNN:
    {
      // A private copy: the classifier may write k into the record it is given.
      MLkNNClassifier mlknn = model->mlknn;
      MultiLabelkNearestNeighbors(params, x, train_data, n_train, train_labels, train_n_labels, L,
                                  predicted, n_predicted, S, scores, features, x_index,
                                  train_index, cache, instance, &mlknn, label_selection, nullptr,
                                  nullptr, -1, subspace);
      break;
    }
      NotYetBuilt(method);
      break;
    case ML_LAML_KNN:
      RefuseSubspace(subspace, "Subspace for LAML-kNN");
      NotYetBuilt(method);
      break;
    case ML_ML_KSNN:
      RefuseSubspace(subspace, "Subspace for ML-ksNN");
      NotYetBuilt(method);
      break;
    case ML_LAML_KSNN:
      RefuseSubspace(subspace, "Subspace for LAML-ksNN");
      NotYetBuilt(method);
      break;
    case ML_RAKEL_O:
    case ML_RAKEL_D:
      ClassifierRAkELInstance(params, x, predicted, scores, classification, ranking, train_data,
                              n_train, L, n_predicted, features, x_index, &model->rakel, subspace,
                              S, train_index);
      break;
    case ML_CLR:
      CalibratedLabelRankingClassifyInstance(params, x, predicted, scores, classification, ranking,
                                             train_data, n_train, L, n_predicted, features, x_index,
                                             &model->clr, subspace, train_index);
      break;
    case ML_HOMER_B:
    case ML_HOMER_K:
    case ML_HOMER_R:
      ClassifierHOMERInstance(params, x, predicted, scores, classification, ranking, train_data,
                              n_train, L, n_predicted, features, x_index, &model->homer, subspace,
                              S, train_index);
      break;
    case ML_ML_DT:
      MLDecisionTreeClassify(model->mldt.root, x, scores, L, x_index, predicted, n_predicted,
                             classification, ranking, model->mldt.w);
      break;
    case ML_ML_BASICBP: {
      DenseInstance dense(x, x_index, features);
      MLBasciBPClassifyInstance(&model->basicbp, dense.row, scores, predicted, n_predicted,
                                features, L, subspace, classification, ranking);
      break;
    }
    case ML_BP_MLL: {
      DenseInstance dense(x, x_index, features);
      BPMLLClassifyInstance(&model->bpmll, dense.row, scores, predicted, n_predicted, features, L,
                            subspace, classification, ranking);
      break;
    }
    case ML_ML_RF:
      MLRandomForestClassify(&model->mlrf, x, scores, L, x_index, predicted, n_predicted,
                             classification, ranking, params->ml_rf_real_votes);
      break;
    case ML_DBR:
      DependentBinaryRelevanceClassifyInstance(params, x, predicted, scores, classification,
                                               ranking, L, n_predicted, features, x_index,
                                               &model->dbr, subspace, S, label_selection,
                                               train_index);
      break;
    case ML_STA:
      MLStackingClassifyInstance(params, x, predicted, scores, classification, ranking, train_data,
                                 n_train, L, n_predicted, features, x_index, &model->sta, subspace,
                                 S, label_selection, train_index);
      break;
    case ML_IBLR_ML:
    case ML_IBLR_ML_PLUS:
      IBLRMLClassifyInstance(x, predicted, scores, classification, ranking, train_data, n_train, L,
                             n_predicted, features, x_index, &model->iblr, subspace, S,
                             label_selection, train_index, train_labels, train_n_labels,
                             method == ML_IBLR_ML_PLUS);
      break;
    case ML_PCT:
      MLDecisionTreeClassify(model->mldt.root, x, scores, L, x_index, predicted, n_predicted,
                             classification, ranking, model->mldt.w);
      break;
    case ML_E_PCT:
    case ML_RF_PCT:
      MLRandomForestClassify(&model->mlrf, x, scores, L, x_index, predicted, n_predicted,
                             classification, ranking, params->ml_rf_real_votes);
      break;
    case ML_TSVM:
    case ML_TSCCM:
    case ML_TSPCCM:
      TwoStageVotingMethodClassifyInstance(params, x, predicted, scores, classification, ranking,
                                           train_data, n_train, L, n_predicted, features, x_index,
                                           &model->clr, subspace, train_index,
                                           method == ML_TSCCM, method == ML_TSPCCM);
      break;
    case ML_ML_TREE:
      MLTreeClassifyInstance(params, x, predicted, scores, classification, ranking, train_data,
                             n_train, L, n_predicted, features, x_index, &model->mltree, subspace,
                             S, train_index);
      break;
    case ML_ML_FOREST:
      MLForestClassify(params, &model->mlforest, x, scores, L, x_index, predicted, n_predicted,
                       classification, ranking, train_data, n_train, features, subspace,
                       train_index);
      break;
    case ML_MLRS:
      MLRSClassify(&model->mlrs, x, scores, L, train_index, predicted, n_predicted, classification,
                   ranking, train_data, n_train, features, x_index, subspace, S, train_labels,
                   train_n_labels);
      break;
    case ML_MLRS_LC:
      MLRSLCClassify(&model->mlrslc, x, scores, L, train_index, predicted, n_predicted,
                     classification, ranking, train_data, n_train, features, x_index, subspace, S,
                     train_labels, train_n_labels);
      break;
    case ML_OPCT:
      OptionMLDecisionTreeClassify(model->opct, x, scores, L, x_index, predicted, n_predicted,
                                   classification, ranking);
      break;
    case ML_STACKED_ML_KNN:
      MultiLabelStackedkNearestNeighbors(params, x, train_data, n_train, train_labels,
                                         train_n_labels, L, predicted, n_predicted, S, scores,
                                         features, x_index, train_index, cache, instance,
                                         &model->stacked, label_selection, subspace);
      break;
    case ML_DML_KNN:
      DMultiLabelkNearestNeighbors(params, x, train_data, n_train, train_labels2, train_n_labels2,
                                   L, predicted, n_predicted, S, scores, features, x_index,
                                   train_index, cache, instance, &model->dmlknn, label_selection,
                                   subspace);
      break;
    case ML_MR_KNN:
      MrKNNClassify(&model->mrknn, x, x_index, train_data, n_train, train_index, L, S, subspace,
                    features, cache, instance, scores, predicted, n_predicted);
      break;
    case ML_MLC_DWKNN_D:
    case ML_MLC_DWKNN_M:
    case ML_MLC_DWKNN_Z:
      DWkNNClassify(method, &model->dwknn, x, train_data, train_index, features, x_index, nullptr,
                    label_selection, S, train_labels, train_n_labels, L, subspace, n_predicted,
                    predicted, scores, n_train);
      break;
    case ML_FRONEC_1_H:
    case ML_FRONEC_2_H:
    case ML_FRONEC_3_H:
    case ML_FRONEC_1_LD:
    case ML_FRONEC_2_LD:
    case ML_FRONEC_3_LD:
      FRONECClassifyInstance(&model->fronec, x, train_data, n_train, train_index, features,
                             x_index, S, cache, instance, label_selection, L, subspace,
                             train_labels, train_n_labels, method, scores, n_predicted, predicted);
      break;
    case ML_FV_KNN:
      FVkNNClassify(&model->fvknn, x, train_data, n_train, train_index, x_index, features, S,
                    label_selection, cache, L, subspace, scores, n_predicted, predicted);
      break;
    case ML_E_DT:
    case ML_EXTRA_PCT:
      MLRandomForestClassify(&model->mlrf, x, scores, L, x_index, predicted, n_predicted,
                             classification, ranking, params->ml_rf_real_votes);
      break;
    case ML_EPS:
      BaggingClassifyInstance(params, ensemble, x, predicted, scores, classification, ranking,
                              train_data, n_train, train_labels, train_n_labels, L, n_predicted,
                              features, x_index, train_index, S, cache, instance, label_selection,
                              subspace);
      break;
    case ML_PPT_C:
      PPTcClassifyInstance(params, x, predicted, scores, classification, ranking, train_data,
                           n_train, L, n_predicted, features, x_index, &model->lp, subspace, S,
                           train_index);
      break;
    case ML_EXTRA_MLDT:
      MLRandomForestClassify(&model->mlrf, x, scores, L, x_index, predicted, n_predicted,
                             classification, ranking, params->ml_rf_real_votes);
      break;
    case ML_BR:
      BinaryRelevanceClassifyInstance(params, x, predicted, scores, classification, ranking,
                                      train_data, n_train, L, n_predicted, features, x_index,
                                      &model->br, subspace, S, label_selection, train_index);
      break;
    case ML_CC:
    case ML_NS:
    case ML_NSSC:
      ClassifierChainClassifyInstance(params, x, predicted, scores, classification, ranking,
                                      train_data, n_train, L, n_predicted, features, x_index,
                                      &model->cc, subspace, S, label_selection, train_index,
                                      method == ML_NSSC);
      break;
    case ML_LP:
    case ML_PRUNEDSETS:
    case ML_PPT:
    case ML_PPT_N:
      LabelPowersetClassifyInstance(params, x, predicted, scores, classification, ranking,
                                    train_data, n_train, L, n_predicted, features, x_index,
                                    &model->lp, subspace, S, train_index);
      break;
    case ML_ECC:
      ECCClassifyInstance(params, x, predicted, scores, classification, ranking, train_data,
                          n_train, L, n_predicted, features, x_index, &model->ecc, subspace, S,
                          label_selection, train_index);
      break;
    case ML_ZERO:
      // ZERO predicts no label and gives no ranking.
      *n_predicted = 0;
      *classification = true;
      *ranking = false;
      return;
    case ML_PYRAMID:
    case ML_MASSIVE:
    case ML_COOPMASSIVE:
      NotYetBuilt(method);
      break;
    case ML_CRAZYMLDT:
      MLDecisionTreeClassify(model->mldt.root, x, scores, L, x_index, predicted, n_predicted,
                             classification, ranking, model->mldt.w);
      break;
    case ML_CRAZYMLRF:
    case ML_CRAZYEDT:
      MLRandomForestClassify(&model->mlrf, x, scores, L, x_index, predicted, n_predicted,
                             classification, ranking, params->ml_rf_real_votes);
      break;
    case ML_BAGGING:
    case ML_REALADABOOST_RE:
    case ML_DISCRETEADABOOST_RE:
      BaggingClassifyInstance(params, ensemble, x, predicted, scores, classification, ranking,
                              train_data, n_train, train_labels, train_n_labels, L, n_predicted,
                              features, x_index, train_index, S, cache, instance, label_selection,
                              subspace);
      break;
    case ML_REALADABOOST_MH:
    case ML_DISCRETEADABOOST_MH:
      AdaBoostMHClassifyInstance(params, x, x_index, ensemble, train_data, L, features, train_index,
                                 subspace, predicted, scores, n_predicted, n_train, classification,
                                 ranking);
      break;
    case ML_METHOD_COUNT:
      break;  // not a method: excluded by the range check
  }
  // Every method but ZERO and the ensembles (which set the flags themselves) is
  // measured as a bipartition and as a ranking.
  *classification = true;
  *ranking = true;
}

void ClassifyDataset(const GlobalParameters *params, int method, double **test_data,
                     int **predicted, double **scores, bool *classification, bool *ranking,
                     double **train_data, int n_train, int **train_labels, int *train_n_labels,
                     int L, int *n_predicted, int features, int **test_index, int **train_index,
                     int n_test, int *S, int **cache, int **label_selection,
                     const MLClassifier *model, int *subspace, const MLEnsemble *ensemble) {
  if (OutsideTable(method)) return;
  CallLabels lists;
  lists.Build(params, train_labels, train_n_labels, n_train, L, label_selection);
  int width = 1;
  for (int t = n_test; t >= 10 && width < 10; t /= 10) width++;
  const bool show = params->show_progress > 2;
  // Each iteration reports its flags in private copies; the reductions combine
  // them after the loop, so no two iterations write the caller's flags.
  bool any_classification = false, any_ranking = false;
#pragma omp parallel for schedule(dynamic, 1) reduction(|| : any_classification, any_ranking)
  for (int i = 0; i < n_test; i++) {
    bool c = false, r = false;
    ClassifyInstance(params, method, test_data[i], predicted[i], scores[i], &c, &r, train_data,
                     n_train, lists.labels, lists.n_labels, L, &n_predicted[i], features,
                     test_index != nullptr ? test_index[i] : nullptr, train_index, S, cache, i,
                     label_selection, model, subspace, lists.labels, lists.n_labels, ensemble);
    any_classification = any_classification || c;
    any_ranking = any_ranking || r;
    if (show) {
      printf("Classified instance: %*d/%d\r", width, i + 1, n_test);
      fflush(stdout);
      printf("%*d: ", width, i + 1);
      fflush(stdout);
      for (int l = 0; l < L; l++) {
        bool in = false;
        for (int j = 0; j < n_predicted[i]; j++) in = in || predicted[i][j] == l;
        printf("%d/(%6.4lf) ", in ? 1 : 0, scores[i][l]);
        fflush(stdout);
      }
      printf("\n");
    }
    fflush(stdout);
  }
  if (show) printf("\n");
  fflush(stdout);
  *classification = any_classification;
  *ranking = any_ranking;
  lists.Release();
}

void FreeMLClassifier(GlobalParameters *params, MLClassifier *model, int method, int L,
                      int features, int n_train, MLEnsemble *ensemble) {
  if (OutsideTable(method)) return;
  (void)params, (void)features, (void)n_train, (void)ensemble;
  switch (static_cast<MlMethodId>(method)) {
    case ML_ML_KNN:
      FreeMLkNN(&model->mlknn, L);
      break;
    case ML_LAML_KNN:
    case ML_ML_KSNN:
    case ML_LAML_KSNN:
      NotYetBuilt(method);
      break;
    case ML_RAKEL_O:
    case ML_RAKEL_D:
      FreeRAkEL(params, &model->rakel, features);
      break;
    case ML_CLR:
      FreeCalibratedLabelRanking(params, &model->clr, L, features);
      break;
    case ML_HOMER_B:
    case ML_HOMER_K:
    case ML_HOMER_R:
      FreeHOMER(params, &model->homer, features);
      break;
    case ML_ML_DT:
      FreeMLDecisionTree(&model->mldt);
      break;
    case ML_ML_BASICBP:
      FreeMLBasicBP(&model->basicbp, L);
      break;
    case ML_BP_MLL:
      FreeBPMLL(&model->bpmll, features);
      break;
    case ML_ML_RF:
      FreeMLRandomForest(&model->mlrf);
      break;
    case ML_DBR:
      FreeDependentBinaryRelevance(params, &model->dbr, L, features);
      break;
    case ML_STA:
      FreeMLStacking(params, &model->sta, L, features);
      break;
    case ML_IBLR_ML:
    case ML_IBLR_ML_PLUS:
      FreeIBLRML(&model->iblr, L);
      break;
    case ML_PCT:
      FreeMLDecisionTree(&model->mldt);
      break;
    case ML_E_PCT:
    case ML_RF_PCT:
      FreeMLRandomForest(&model->mlrf);
      break;
    case ML_TSVM:
    case ML_TSCCM:
    case ML_TSPCCM:
      FreeCalibratedLabelRanking(params, &model->clr, L, features);
      break;
    case ML_ML_TREE:
      FreeMLTree(params, &model->mltree, features);
      break;
    case ML_ML_FOREST:
      FreeMLForest(params, &model->mlforest, features);
      break;
    case ML_MLRS:
      MLRSFree(&model->mlrs, L);
      break;
    case ML_MLRS_LC:
      MLRSLCFree(&model->mlrslc, L);
      break;
    case ML_OPCT:
      FreeOptionMLDecisionTree(&model->opct);
      break;
    case ML_STACKED_ML_KNN:
      FreeStackedMLkNN(&model->stacked, L, n_train);
      break;
    case ML_DML_KNN:
      FreeDMLkNN(&model->dmlknn, n_train);
      break;
    case ML_MR_KNN:
      FreeMrKNN(&model->mrknn, L);
      break;
    case ML_MLC_DWKNN_D:
    case ML_MLC_DWKNN_M:
    case ML_MLC_DWKNN_Z:
      break;  // the model is k alone
    case ML_FRONEC_1_H:
    case ML_FRONEC_2_H:
    case ML_FRONEC_3_H:
    case ML_FRONEC_1_LD:
    case ML_FRONEC_2_LD:
    case ML_FRONEC_3_LD:
      FreeFRONEC(&model->fronec);
      break;
    case ML_FV_KNN:
      FreeFVkNN(&model->fvknn, n_train);
      break;
    case ML_E_DT:
    case ML_EXTRA_PCT:
      FreeMLRandomForest(&model->mlrf);
      break;
    case ML_EPS:
      FreeBaggingEnsemble(params, ensemble, L, features, n_train);
      break;
    case ML_PPT_C:
      FreeLabelPowerset(params, &model->lp, features);
      break;
    case ML_EXTRA_MLDT:
      FreeMLRandomForest(&model->mlrf);
      break;
    case ML_BR:
      FreeBinaryRelevance(params, &model->br, L, features);
      break;
    case ML_CC:
    case ML_NS:
    case ML_NSSC:
      FreeClassifierChain(params, &model->cc, L, features);
      break;
    case ML_LP:
    case ML_PRUNEDSETS:
    case ML_PPT:
    case ML_PPT_N:
      FreeLabelPowerset(params, &model->lp, features);
      break;
    case ML_ECC:
      FreeECC(params, &model->ecc, L, features);
      break;
    case ML_ZERO:
      break;  // nothing to release
    case ML_PYRAMID:
    case ML_MASSIVE:
    case ML_COOPMASSIVE:
      NotYetBuilt(method);
      break;
    case ML_CRAZYMLDT:
      FreeMLDecisionTree(&model->mldt);
      break;
    case ML_CRAZYMLRF:
    case ML_CRAZYEDT:
      FreeMLRandomForest(&model->mlrf);
      break;
    case ML_BAGGING:
    case ML_REALADABOOST_RE:
    case ML_DISCRETEADABOOST_RE:
      FreeBaggingEnsemble(params, ensemble, L, features, n_train);
      break;
    case ML_REALADABOOST_MH:
    case ML_DISCRETEADABOOST_MH:
      FreeAdaBoostMHEnsemble(params, ensemble, L, features);
      break;
    case ML_METHOD_COUNT:
      break;  // not a method: excluded by the range check
  }
}
