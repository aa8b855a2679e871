// Dependent binary relevance (Montañés, Senge, Barranquero, Quevedo, del Coz and
// Hüllermeier, "Dependent binary relevance models for multi-label
// classification", Pattern Recognition 2014) and multi-label stacking (Godbole
// and Sarawagi, "Discriminative methods for multi-labeled classification", 2004).
//
// Both train a first level of binary-relevance models and a second level whose
// model for label l also sees what the first level says about the labels (the
// others for DBR, all for STA). The second level is trained and applied on the
// same kind of meta-feature: the first level's presence score of each label on
// dense data (its presence flag on sparse data, where a zero value leaves no
// entry), computed on the training instances at training and on the query at
// classification, so the second level never meets values at classification that
// it did not see in training.
#include "multilabel/dependent-br.h"

#include <cstdio>

#include "core/error.h"
#include "core/matrix.h"
#include "core/names.h"
#include "core/parameters.h"
#include "core/vector.h"
#include "core/random.h"
#include "multilabel/appended-features.h"
#include "multilabel/label-models.h"
#include "multilabel/ml-method-family.h"
#include "single/learner.h"

namespace {

// The names that tell the two methods apart in messages and progress lines.
struct Variant {
  const char *trainer;     // allocation messages of training
  const char *classifier;  // allocation messages of classification
  const char *refusal;     // refused base learner
  const char *progress;    // "DBR" or "STA"
  bool leave_own_out;      // DBR: label l's second level does not see label l
};

constexpr Variant kDBR = {"TrainDependentBinaryRelevanceModels",
                          "DependentBinaryRelevanceClassifyInstance", "DBR classification method",
                          "DBR", true};
constexpr Variant kSTA = {"TrainMLStackingModels", "MLStackingClassifyInstance",
                          "ML MLStacking classification method", "STA", false};

int MetaCount(const Variant &v, int L) { return v.leave_own_out ? L - 1 : L; }

// The meta-features of one instance for the second level of label l (all L
// labels when l is -1 or the variant keeps every label), from the first level's
// presence scores (dense) or flags (sparse).
void MetaValues(const Variant &v, const double *presence, const int *flag, bool sparse, int L,
                int l, double *out) {
  int c = 0;
  for (int k = 0; k < L; k++) {
    if (v.leave_own_out && k == l) continue;
    out[c++] = sparse ? (flag[k] ? 1.0 : 0.0) : presence[k];
  }
}

// The first level's outputs for one row: presence[l] = the negated class-0 score
// and flag[l] = 1 when the first level predicts label l.
void FirstLevelOutputs(const GlobalParameters *params, const DBRClassifier *model, const double *x,
                       int features, const int *x_index, const int *mask, double **train_data,
                       int n_train, int **train_index, int L, double *presence, int *flag) {
  for (int l = 0; l < L; l++) {
    double s = 0.0;
    const int c = Classifier2ClassOutput(params, model->base, x, features, 2, x_index, mask,
                                         train_data, n_train, nullptr, nullptr, &model->models[l],
                                         1, &s, train_index, &model->mensembles[l]);
    presence[l] = -s;
    flag[l] = c == 1 ? 1 : 0;
  }
}

void TrainTwoLevelModels(const Variant &v, const GlobalParameters *params, double **data, int n,
                         int **labels, int *n_labels, int L, int features, DBRClassifier *model,
                         int *subspace, bool cross_validate, int base, int *S,
                         int **label_selection, int **index) {
  if (RefusedRowBoundBase(params, base)) {
    // These learners consult their training rows and classes when they classify,
    // and the second level's rows (with their meta-features) are not kept.
    OnErrorExit(kNotYetImplemented, v.refusal);
  }
  int *mask = MakeExtendedMask(subspace, features, L, v.trainer);
  int **Y;
  AllocateIntegerMatrix(&Y, L, n);
  for (int l = 0; l < L; l++) FillLabelTargets(labels, n_labels, n, l, Y[l]);
  model->base = base;
  AllocateOrExit(&model->models, static_cast<uint32_t>(L), v.trainer, "dbr->models");
  AllocateOrExit(&model->mensembles, static_cast<uint32_t>(L), v.trainer, "dbr->mensembles");
  AllocateOrExit(&model->predictors, static_cast<uint32_t>(L), v.trainer, "dbr->predictors");
  AllocateOrExit(&model->pensembles, static_cast<uint32_t>(L), v.trainer, "dbr->pensembles");
  for (int l = 0; l < L; l++) {
    model->models[l].any = model->predictors[l].any = nullptr;
    model->mensembles[l] = model->pensembles[l] = nullptr;
  }
  const int width = CounterWidth(L);

  ForEachWithMemberState(0, L, [&](int l) {
    int *subset = MakeLabelSubset(params, label_selection, S, l, n, Y[l]);
    if (params->show_progress >= 1) {
      printf("%s training 1st level model %*d/%d for label %*d\r", v.progress, width, l + 1, L,
             width, l + 1);
    }
    fflush(stdout);
    TrainTwoClassLabelModel(params, base, data, n, Y[l], features, index, mask, subset,
                            cross_validate, &model->models[l], &model->mensembles[l]);
    FREE(subset);
  });
  if (params->show_progress >= 1) printf("\n");
  fflush(stdout);

  // The first level's outputs on every training instance.
  double **presence;
  int **flag;
  AllocateScalarMatrix(&presence, n, L);
  AllocateIntegerMatrix(&flag, n, L);
#pragma omp parallel for schedule(dynamic, 1)
  for (int k = 0; k < n; k++) {
    FirstLevelOutputs(params, model, data[k], features, index != nullptr ? index[k] : nullptr, mask,
                      data, n, index, L, presence[k], flag[k]);
  }

  const int meta = MetaCount(v, L);
  const bool sparse = index != nullptr;
  ForEachWithMemberState(0, L, [&](int l) {
    int *subset = MakeLabelSubset(params, label_selection, S, l, n, Y[l]);
    double **rows;
    int **rows_index;
    double *values;
    AllocateExtendedRows(data, index, n, features, meta, &rows, &rows_index, v.trainer);
    AllocateOrExit(&values, static_cast<uint32_t>(L), v.trainer, "count");
    for (int k = 0; k < n; k++) {
      MetaValues(v, presence[k], flag[k], sparse, L, l, values);
      SetAppendedFeatures(rows[k], sparse ? rows_index[k] : nullptr, features,
                          sparse ? index[k][0] : 0, values, meta, sparse);
    }
    if (params->show_progress >= 1) {
      printf("%s training 2nd level model %*d/%d for label %*d\r", v.progress, width, l + 1, L,
             width, l + 1);
    }
    fflush(stdout);
    TrainTwoClassLabelModel(params, base, rows, n, Y[l], features + meta, rows_index, mask, subset,
                            cross_validate, &model->predictors[l], &model->pensembles[l]);
    FreeExtendedRows(&rows, &rows_index, n);
    FREE(values);
    FREE(subset);
  });
  if (params->show_progress >= 1) printf("\n");
  fflush(stdout);
  FreeScalarMatrix(&presence, n);
  FreeIntegerMatrix(&flag, n);
  FreeIntegerMatrix(&Y, L);
  FREE(mask);
}

void ClassifyTwoLevelInstance(const Variant &v, const GlobalParameters *params, double *x,
                              int *predicted, double *scores, bool *classification, bool *ranking,
                              double **train_data, int n_train, int L, int *n_predicted,
                              int n_features, int *x_index, const DBRClassifier *model,
                              int *features, int **train_index) {
  const int meta = MetaCount(v, L);
  double *q;
  int *q_index;
  AllocateExtendedInstance(x, x_index, n_features, meta, &q, &q_index, v.classifier, "data",
                           "iquery_index");
  int *mask = MakeExtendedMask(features, n_features, L, "TrainDependentBinaryRelevanceModels");
  double *presence, *values;
  int *flag;
  ALLOCATE(presence, L);
  ALLOCATE(values, L);
  ALLOCATE(flag, L);
  FirstLevelOutputs(params, model, x, n_features, x_index, features, train_data, n_train,
                    train_index, L, presence, flag);
  const int own_entries = x_index != nullptr ? x_index[0] : 0;
  *n_predicted = 0;
  for (int l = 0; l < L; l++) {
    if (l == 0 || v.leave_own_out) {
      MetaValues(v, presence, flag, x_index != nullptr, L, l, values);
      SetAppendedFeatures(q, q_index, n_features, own_entries, values, meta, x_index != nullptr);
    }
    double s = 0.0;
    const int c = Classifier2ClassOutput(
        params, model->base, q, n_features + meta, 2, q_index, mask, train_data, n_train, nullptr,
        nullptr, &model->predictors[l], 1, &s, train_index, &model->pensembles[l]);
    // Rank by the score of the label being present, as binary relevance does.
    scores[l] = -s;
    if (c == 1) predicted[(*n_predicted)++] = l;
  }
  *classification = true;
  *ranking = true;
  NormalizeVector(scores, L);
  FREE(presence);
  FREE(values);
  FREE(flag);
  FREE(mask);
  FREE(q);
  if (q_index != nullptr) FREE(q_index);
}

void FreeTwoLevelModels(const Variant &v, const GlobalParameters *params, DBRClassifier *model,
                        int L, int n_features) {
  for (int l = 0; l < L; l++) {
    ClassifierFree(params, &model->models[l], model->base, 2, n_features, &model->mensembles[l]);
    ClassifierFree(params, &model->predictors[l], model->base, 2, n_features + MetaCount(v, L),
                   &model->pensembles[l]);
  }
  FREE(model->models);
  FREE(model->mensembles);
  FREE(model->predictors);
  FREE(model->pensembles);
}

}  // namespace

// ---- Exported entry points -------------------------------------------------------

void TrainDependentBinaryRelevanceModels(GlobalParameters *params, double **data, int n,
                                         int **labels, int *n_labels, int L, int features,
                                         DBRClassifier *dbr, int *subspace, bool cross_validate,
                                         int base, int *S, int **label_selection, int **index) {
  TrainTwoLevelModels(kDBR, params, data, n, labels, n_labels, L, features, dbr, subspace,
                      cross_validate, base, S, label_selection, index);
}

void DependentBinaryRelevanceClassifyInstance(const GlobalParameters *params, double *x,
                                              int *predicted, double *scores, bool *classification,
                                              bool *ranking, int L, int *n_predicted,
                                              int n_features, int *x_index,
                                              const DBRClassifier *dbr, int *features, int *S,
                                              int **label_selection, int **train_index) {
  // The selections only matter to learners that consult their training set, and
  // those are refused at training.
  (void)S, (void)label_selection;
  ClassifyTwoLevelInstance(kDBR, params, x, predicted, scores, classification, ranking, nullptr, 0,
                           L, n_predicted, n_features, x_index, dbr, features, train_index);
}

void FreeDependentBinaryRelevance(const GlobalParameters *params, DBRClassifier *dbr, int L,
                                  int n_features) {
  FreeTwoLevelModels(kDBR, params, dbr, L, n_features);
}

void TrainMLStackingModels(GlobalParameters *params, double **data, int n, int **labels,
                           int *n_labels, int L, int features, STAClassifier *sta, int *subspace,
                           bool cross_validate, int base, int *S, int **label_selection,
                           int **index) {
  TrainTwoLevelModels(kSTA, params, data, n, labels, n_labels, L, features, sta, subspace,
                      cross_validate, base, S, label_selection, index);
}

void MLStackingClassifyInstance(const GlobalParameters *params, double *x, int *predicted,
                                double *scores, bool *classification, bool *ranking,
                                double **train_data, int n_train, int L, int *n_predicted,
                                int n_features, int *x_index, const STAClassifier *sta,
                                int *features, int *S, int **label_selection, int **train_index) {
  (void)S, (void)label_selection;
  ClassifyTwoLevelInstance(kSTA, params, x, predicted, scores, classification, ranking, train_data,
                           n_train, L, n_predicted, n_features, x_index, sta, features,
                           train_index);
}

void FreeMLStacking(const GlobalParameters *params, STAClassifier *sta, int L, int n_features) {
  FreeTwoLevelModels(kSTA, params, sta, L, n_features);
}

// ---- The records of the method table (multilabel/ml-method-family.h) ----

namespace {

void TrainDBRMethod(GlobalParameters *params, const MLMethodRow &, const MLTrainingCall &c) {
  TrainDependentBinaryRelevanceModels(
      params, c.data, c.n, c.labels, c.n_labels, c.L, c.features, &c.model->dbr, c.subspace,
      params->cross_validate_hyper_parameters, params->dbr_classification_model, c.S,
      c.label_selection, c.index);
}
void ClassifyDBRMethod(const GlobalParameters *params, const MLMethodRow &,
                       const MLClassifyCall &c) {
  DependentBinaryRelevanceClassifyInstance(
      params, c.x, c.predicted, c.scores, c.classification, c.ranking, c.L, c.n_predicted,
      c.features, c.x_index, &c.model->dbr, c.subspace, c.S, c.label_selection, c.train_index);
}
void FreeDBRMethod(GlobalParameters *params, const MLMethodRow &, MLClassifier *model, int L,
                   int features, int, MLEnsemble *) {
  FreeDependentBinaryRelevance(params, &model->dbr, L, features);
}

void TrainStackingMethod(GlobalParameters *params, const MLMethodRow &, const MLTrainingCall &c) {
  TrainMLStackingModels(params, c.data, c.n, c.labels, c.n_labels, c.L, c.features, &c.model->sta,
                        c.subspace, params->cross_validate_hyper_parameters,
                        params->sta_classification_model, c.S, c.label_selection, c.index);
}
void ClassifyStackingMethod(const GlobalParameters *params, const MLMethodRow &,
                            const MLClassifyCall &c) {
  MLStackingClassifyInstance(params, c.x, c.predicted, c.scores, c.classification, c.ranking,
                             c.train_data, c.n_train, c.L, c.n_predicted, c.features, c.x_index,
                             &c.model->sta, c.subspace, c.S, c.label_selection, c.train_index);
}
void FreeStackingMethod(GlobalParameters *params, const MLMethodRow &, MLClassifier *model, int L,
                        int features, int, MLEnsemble *) {
  FreeMLStacking(params, &model->sta, L, features);
}

}  // namespace

const MLMethodFamily kDBRMethods = {
    "DBR",       TrainDBRMethod, ClassifyDBRMethod, FreeDBRMethod, ML_BIPARTITION_AND_RANKING,
    kNoRefusal};
const MLMethodFamily kStackingMethods = {"STA",
                                         TrainStackingMethod,
                                         ClassifyStackingMethod,
                                         FreeStackingMethod,
                                         ML_BIPARTITION_AND_RANKING,
                                         kNoRefusal};
