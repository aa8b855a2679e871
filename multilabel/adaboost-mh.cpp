// AdaBoost.MH (Schapire and Singer, "BoosTexter: a boosting-based system for text
// categorization", Machine Learning 2000) with single-label two-class members.
//
// The weights W[i][l] of the (instance, label) pairs start at 1 / (n L). In round
// t the member of label l learns "label l relevant" from a sample of the training
// set drawn by the column W[.][l] (round 0 uses the whole set); afterwards every
// pair is reweighted so that the pairs the round got wrong weigh more: the real
// rule multiplies W by exp(-y f) (y = +1 for a relevant label, -1 otherwise, f the
// member's confidence that the label is present), the discrete rule by
// exp(-alpha y h) with h = +1 / -1 the member's prediction and
// alpha = 1/2 ln((1 - e) / e) from the round's weighted error e. Each round then
// votes with weight 1 for the labels its members predict.
#include "multilabel/adaboost-mh.h"

#include <cstdio>

#include "core/error.h"
#include "core/matrix.h"
#include "core/names.h"
#include "core/parameters.h"
#include "core/random.h"
#include "core/vector.h"
#include "multilabel/label-models.h"
#include "multilabel/ml-boost-weights.h"
#include "multilabel/ml-cross-validation.h"
#include "multilabel/ml-ensembles.h"
#include "multilabel/ml-method-family.h"
#include "multilabel/ml-method.h"
#include "single/knn.h"
#include "single/learner.h"

namespace {

// The votes of every round for x (vote weight alpha[t] per predicted label).
void RoundVotes(const GlobalParameters *params, const BoostEnsemble *boost, const double *x,
                const int *x_index, double **train_data, int n_train, int **train_index, int L,
                int n_features, const int *subspace, double *votes) {
  void *const no_ensemble = nullptr;
  ZeroVector(votes, nullptr, L);
  for (int t = 0; t < boost->T; t++) {
    for (int l = 0; l < L; l++) {
      double s = 0.0;
      const int c = Classifier2ClassOutput(params, boost->base, x, n_features, 2, x_index, subspace,
                                           train_data, n_train, nullptr, nullptr,
                                           &boost->rounds[t][l], 1, &s, train_index, &no_ensemble);
      if (c == 1) votes[l] += boost->alpha[t];
    }
  }
}

// Trains the member of label l in one round on the sample `drawn` (n instance
// numbers) with a private copy of the option record.
void TrainRoundMember(const GlobalParameters *params, int base, double **data, int n, int **index,
                      int n_features, int *subspace, int **Y, int l, const int *drawn,
                      bool cross_validate, LearnerModel *slot) {
  double **ldata;
  int *llabels;
  int **lindex = nullptr;
  AllocateOrExit(&ldata, static_cast<uint32_t>(n), "TrainAdaBoostMH", "ldata");
  AllocateOrExit(&llabels, static_cast<uint32_t>(n), "TrainAdaBoostMH", "llabels");
  if (index != nullptr)
    AllocateOrExit(&lindex, static_cast<uint32_t>(n), "TrainAdaBoostMH", "lindex");
  for (int s = 0; s < n; s++) {
    ldata[s] = data[drawn[s]];
    llabels[s] = Y[l][drawn[s]];
    if (index != nullptr) lindex[s] = index[drawn[s]];
  }
  GlobalParameters copy = *params;
  if (cross_validate) {
    SetCrossValidatedParameters(&copy, ldata, n, llabels, subspace, n_features, 2, base, 1, nullptr,
                                lindex);
  }
  void *no_ensemble = nullptr;
  ClassifierTraining(&copy, base, ldata, n, llabels, n_features, 2, lindex, subspace, nullptr, true,
                     slot, &no_ensemble, nullptr);
  FREE(ldata);
  FREE(llabels);
  if (lindex != nullptr) FREE(lindex);
}

}  // namespace

// ---- Exported entry points -------------------------------------------------------

double AdaBoostMHUpdateWeights(const GlobalParameters *params, int n, LearnerModel *round,
                               double **data, int **labels, int *n_labels, double alpha, int L,
                               int n_features, int **index, double **W, int *subspace, bool real,
                               int base) {
  int **relevant, **predicted;
  double **presence;
  AllocateIntegerMatrix(&relevant, n, L);
  AllocateIntegerMatrix(&predicted, n, L);
  AllocateScalarMatrix(&presence, n, L);
#pragma omp parallel for schedule(dynamic, 1)
  for (int i = 0; i < n; i++) {
    void *no_ensemble = nullptr;
    ZeroVector(nullptr, relevant[i], L);
    for (int p = 0; p < n_labels[i]; p++) relevant[i][labels[i][p]] = 1;
    for (int l = 0; l < L; l++) {
      double s = 0.0;
      const int c = Classifier2ClassOutput(params, base, data[i], n_features, 2,
                                           index != nullptr ? index[i] : nullptr, subspace, data, n,
                                           nullptr, nullptr, &round[l], 1, &s, index, &no_ensemble);
      predicted[i][l] = c == 1 ? 1 : 0;
      // The learners' score favours class 0 (label absent); the rules want the
      // confidence that the label is present.
      presence[i][l] = -s;
    }
  }
  const double round_alpha =
      UpdateMultiLabelBoostWeights(params, W, relevant, predicted, presence, n, L, alpha,
                                   real ? kRealAdaBoostMHRule : kDiscreteAdaBoostMHRule);
  FreeScalarMatrix(&presence, n);
  FreeIntegerMatrix(&predicted, n);
  FreeIntegerMatrix(&relevant, n);
  return round_alpha;
}

void TrainAdaBoostMH(GlobalParameters *params, MLEnsemble *ensemble, double **data, int n,
                     int **labels, int *n_labels, int L, int n_features, int *S, int **index,
                     int **label_selection, int *subspace, bool real, bool cross_validate) {
  (void)label_selection;
  RequireEnsembleRecordOf(ensemble, real ? ML_REALADABOOST_MH : ML_DISCRETEADABOOST_MH);
  const int base = params->multi_classifier_base_learner;
  if (LearnerKeepsTrainingClasses(base) || base == LEARNER_OVO) {
    OnErrorExit(kInvalidArguments, "Invalid base learner for AdaBoost.MH/AdaBoost.MR");
  }
  if (IsEnsemble(base)) {
    OnErrorExit(kInvalidArguments,
                "Base learner for AdaBoost.MH/AdaBoost.MR cannot be an ensemble");
  }
  const int T = params->ml_ensemble_size;
  if (T < 1) OnErrorExit(kInvalidArguments, "Multi-label ensembles need at least one member");
  int **Y, **drawn;
  double **W;
  double *cdf;
  AllocateIntegerMatrix(&Y, L, n);
  AllocateIntegerMatrix(&drawn, L, n);
  AllocateScalarMatrix(&W, n, L);
  AllocateOrExit(&cdf, static_cast<uint32_t>(n), "TrainAdaBoostMH", "cdf");
  for (int l = 0; l < L; l++) FillLabelTargets(labels, n_labels, n, l, Y[l]);
  FillMatrix(W, nullptr, n, L, 1.0 / (static_cast<double>(n) * L));

  BoostEnsemble *boost;
  AllocateOrExit(&boost, 1, "TrainAdaBoostMH", "ensemble->adaboost");
  boost->T = T;
  boost->extra = 0;
  boost->base = base;
  boost->bcs = nullptr;
  boost->ml_bcs = nullptr;
  boost->side_vote = nullptr;
  AllocateOrExit(&boost->alpha, static_cast<uint32_t>(T), "TrainAdaBoostMH",
                 "ensemble->adaboost->alpha");
  AllocateOrExit(&boost->rounds, static_cast<uint32_t>(T), "TrainAdaBoostMH",
                 "ensemble->adaboost->bcs");
  for (int t = 0; t < T; t++) {
    AllocateOrExit(&boost->rounds[t], static_cast<uint32_t>(L), "TrainAdaBoostMH",
                   "ensemble->adaboost->bcs[t]");
    for (int l = 0; l < L; l++) boost->rounds[t][l].any = nullptr;
  }
  ensemble->adaboost = boost;
  ensemble->threshold = params->ml_ensemble_threshold;
  const int width = CounterWidth(L);

  for (int t = 0; t < T; t++) {
    // The samples are drawn label after label before the round trains, so the
    // draws do not depend on how the labels are spread over threads.
    for (int l = 0; l < L; l++) {
      if (t == 0) {
        for (int i = 0; i < n; i++) drawn[l][i] = i;
        continue;
      }
      double sum = 0.0;
      for (int i = 0; i < n; i++) cdf[i] = sum += W[i][l];
      for (int s = 0; s < n; s++) drawn[l][s] = DrawByCumulativeWeights(cdf, n);
    }
    ForEachWithMemberState(0, L, [&](int l) {
      if (params->show_progress > 0) {
        printf("BR training model %*d/%d for label %*d\r", width, l + 1, L, width, l + 1);
      }
      fflush(stdout);
      TrainRoundMember(params, base, data, n, index, n_features, subspace, Y, l, drawn[l],
                       cross_validate, &boost->rounds[t][l]);
      if (params->show_progress > 0) {
        printf("BR finished training model %*d/%d for label %*d\r", width, l + 1, L, width, l + 1);
      }
      fflush(stdout);
    });
    boost->alpha[t] = 1.0;
    AdaBoostMHUpdateWeights(params, n, boost->rounds[t], data, labels, n_labels, 1.0, L, n_features,
                            index, W, subspace, real, base);
  }

  if (params->ml_ensemble_set_threshold_by_resubstitution &&
      !params->cross_validate_multi_label_hyper_parameters && ThresholdSearchHasObjective(params)) {
    double **votes;
    AllocateScalarMatrix(&votes, n, L);
#pragma omp parallel for schedule(dynamic, 1)
    for (int i = 0; i < n; i++) {
      RoundVotes(params, boost, data[i], index != nullptr ? index[i] : nullptr, data, n, index, L,
                 n_features, subspace, votes[i]);
    }
    SetEnsembleThresholdByResubstitution(
        params, ensemble, real ? ML_REALADABOOST_MH : ML_DISCRETEADABOOST_MH, votes, T, true, data,
        n, labels, n_labels, L, n_features, S, index, subspace);
    FreeScalarMatrix(&votes, n);
  }
  FREE(cdf);
  FreeScalarMatrix(&W, n);
  FreeIntegerMatrix(&drawn, L);
  FreeIntegerMatrix(&Y, L);
}

void AdaBoostMHClassifyInstance(const GlobalParameters *params, double *x, int *x_index,
                                const MLEnsemble *ensemble, double **train_data, int L,
                                int n_features, int **train_index, int *subspace, int *predicted,
                                double *scores, int *n_predicted, int n_train, bool *classification,
                                bool *ranking) {
  const BoostEnsemble *boost = ensemble->adaboost;
  RoundVotes(params, boost, x, x_index, train_data, n_train, train_index, L, n_features, subspace,
             scores);
  *n_predicted = 0;
  for (int l = 0; l < L; l++) {
    if (scores[l] >= boost->T * ensemble->threshold) predicted[(*n_predicted)++] = l;
  }
  NormalizeVector(scores, L);
  *classification = true;
  *ranking = true;
}

void FreeAdaBoostMHEnsemble(const GlobalParameters *params, MLEnsemble *ensemble, int L,
                            int n_features) {
  BoostEnsemble *boost = ensemble->adaboost;
  for (int t = 0; t < boost->T; t++) {
    for (int l = 0; l < L; l++) {
      void *no_ensemble = nullptr;
      ClassifierFree(params, &boost->rounds[t][l], boost->base, 2, n_features, &no_ensemble);
    }
    FREE(boost->rounds[t]);
  }
  FREE(boost->rounds);
  FREE(boost->alpha);
  FREE(ensemble->adaboost);
}

// ---- The record of the method table (multilabel/ml-method-family.h) ----

namespace {

void TrainAdaBoostMHMethod(GlobalParameters *params, const MLMethodRow &row,
                           const MLTrainingCall &c) {
  TrainAdaBoostMH(params, c.ensemble, c.data, c.n, c.labels, c.n_labels, c.L, c.features, c.S,
                  c.index, c.label_selection, c.subspace, row.id == ML_REALADABOOST_MH,
                  params->cross_validate_hyper_parameters);
}
void ClassifyAdaBoostMHMethod(const GlobalParameters *params, const MLMethodRow &,
                              const MLClassifyCall &c) {
  AdaBoostMHClassifyInstance(params, c.x, c.x_index, c.ensemble, c.train_data, c.L, c.features,
                             c.train_index, c.subspace, c.predicted, c.scores, c.n_predicted,
                             c.n_train, c.classification, c.ranking);
}
void FreeAdaBoostMHMethod(GlobalParameters *params, const MLMethodRow &, MLClassifier *, int L,
                          int features, int, MLEnsemble *ensemble) {
  FreeAdaBoostMHEnsemble(params, ensemble, L, features);
}

}  // namespace

const MLMethodFamily kAdaBoostMHMethods = {
    "AdaBoost.MH",        TrainAdaBoostMHMethod,      ClassifyAdaBoostMHMethod,
    FreeAdaBoostMHMethod, ML_BIPARTITION_AND_RANKING, kNoRefusal};
