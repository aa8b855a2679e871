// Ensemble of classifier chains.
//
// Each member is a plain classifier chain trained on a bootstrap sample of the
// training set (n draws with replacement, shared by pointer) in its own random
// label order; the members vote per label and a label is relevant when strictly
// more than half of them predict it, so with four members two votes are not
// enough.
#include "multilabel/ecc.h"

#include <omp.h>

#include <algorithm>
#include <cstdio>

#include "core/error.h"
#include "core/names.h"
#include "core/parameters.h"
#include "core/random.h"
#include "core/vector.h"
#include "multilabel/label-models.h"
#include "multilabel/ml-method-family.h"

namespace {

int DecimalDigits(int n) {
  int digits = 1;
  while (n >= 10) {
    n /= 10;
    digits++;
  }
  return std::clamp(digits, 1, 10);
}

}  // namespace

void TrainECCModel(const GlobalParameters *params, double **data, int n, int **labels,
                   int *n_labels, int L, int n_features, ECCClassifier *ecc, int *subspace,
                   bool cross_validate, int base, int *S, int **label_selection, int **in_index) {
  if (RefusedRowBoundBase(params, base)) OnErrorExit(kNotYetImplemented, "ECC classification method");
  if (params->ecc_trained_with_bagging && label_selection)
    OnErrorExit(kNotYetImplemented, "Partial instance selection for ECC wiht bagging");
  // An empty ensemble would vote for no label at all, silently.
  if (params->ecc_size < 1) OnErrorExit(kInvalidArguments, "ECC size must be at least 1");
  ecc->n = params->ecc_size;
  ALLOCATE(ecc->ccs, ecc->n);
  const int width = DecimalDigits(ecc->n);
  // Each member draws its bootstrap sample, its chain order and its models' draws
  // from a generator of its own, so a seed gives the same ensemble with any number
  // of threads.
  ForEachWithMemberState(0, ecc->n, [&](int m) {
    int *order;
    ALLOCATE(order, L);
    for (int l = 0; l < L; l++) order[l] = l;
    double **l_data = data;
    int **l_labels = labels, *l_n_labels = n_labels, *l_subset = S, **l_index = in_index;
    if (params->ecc_trained_with_bagging) {
      ALLOCATE(l_data, n);
      ALLOCATE(l_labels, n);
      ALLOCATE(l_n_labels, n);
      l_subset = nullptr;
      l_index = nullptr;
      if (S) ALLOCATE(l_subset, n);
      if (in_index) ALLOCATE(l_index, n);
      for (int j = 0; j < n; j++) {
        const int i = RandomIndex(0, n);
        l_data[j] = data[i];
        l_labels[j] = labels[i];
        l_n_labels[j] = n_labels[i];
        if (S) l_subset[j] = S[i];
        if (in_index) l_index[j] = in_index[i];
      }
    }
    RandomizeVector(order, L);
    if (params->show_progress > 0) printf("ECC training member %*d/%d\r", width, m + 1, ecc->n);
    fflush(stdout);
    TrainClassifierChainModels(params, l_data, n, l_labels, l_n_labels, L, n_features, &ecc->ccs[m],
                               subspace, cross_validate, base, l_subset, order, label_selection,
                               l_index, false);
    if (params->ecc_trained_with_bagging) {
      FREE(l_data);
      FREE(l_labels);
      FREE(l_n_labels);
      if (l_subset) FREE(l_subset);
      if (l_index) FREE(l_index);
    }
    FREE(order);
  });
  if (params->show_progress > 0) printf("\n");
  fflush(stdout);
}

void ECCClassifyInstance(const GlobalParameters *params, double *x, int *out_labels, double *scores,
                         bool *out_classified, bool *out_ranked, double **train_data, int n_train,
                         int L, int *out_count, int n_features, int *x_index,
                         const ECCClassifier *ecc, int *subspace, int *S, int **label_selection,
                         int **in_index) {
  std::fill(scores, scores + L, 0.0);
  int *member_labels;
  double *member_scores;
  ALLOCATE(member_labels, L);
  ALLOCATE(member_scores, L);
  *out_classified = true;
  *out_ranked = true;
  for (int m = 0; m < ecc->n; m++) {
    int count = 0;
    ClassifierChainClassifyInstance(params, x, member_labels, member_scores, out_classified,
                                    out_ranked, train_data, n_train, L, &count, n_features, x_index,
                                    &ecc->ccs[m], subspace, S, label_selection, in_index, false);
    for (int j = 0; j < count; j++) scores[member_labels[j]] += 1.0;
  }
  *out_count = 0;
  for (int l = 0; l < L; l++)
    if (scores[l] > ecc->n * 0.5) out_labels[(*out_count)++] = l;
  NormalizeVector(scores, L);
  FREE(member_labels);
  FREE(member_scores);
}

void FreeECC(const GlobalParameters *params, ECCClassifier *ecc, int L, int n_features) {
  for (int m = 0; m < ecc->n; m++) FreeClassifierChain(params, &ecc->ccs[m], L, n_features);
  FREE(ecc->ccs);
}

// ---- The record of the method table (multilabel/ml-method-family.h) ----

namespace {

void TrainECCMethod(GlobalParameters *params, const MLMethodRow &, const MLTrainingCall &c) {
  TrainECCModel(params, c.data, c.n, c.labels, c.n_labels, c.L, c.features, &c.model->ecc,
                c.subspace, params->cross_validate_hyper_parameters,
                params->cc_classification_model, c.S, c.label_selection, c.index);
}
void ClassifyECCMethod(const GlobalParameters *params, const MLMethodRow &,
                       const MLClassifyCall &c) {
  ECCClassifyInstance(params, c.x, c.predicted, c.scores, c.classification, c.ranking, c.train_data,
                      c.n_train, c.L, c.n_predicted, c.features, c.x_index, &c.model->ecc,
                      c.subspace, c.S, c.label_selection, c.train_index);
}
void FreeECCMethod(GlobalParameters *params, const MLMethodRow &, MLClassifier *model, int L,
                   int features, int, MLEnsemble *) {
  FreeECC(params, &model->ecc, L, features);
}

}  // namespace

const MLMethodFamily kECCMethods = {
    "ECC",       TrainECCMethod, ClassifyECCMethod, FreeECCMethod, ML_BIPARTITION_AND_RANKING,
    kNoRefusal};
