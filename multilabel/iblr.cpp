// IBLR-ML and IBLR-ML+: meta-features from the neighbours' labels, then one
// logistic regression per label.
#include "multilabel/iblr.h"

#include <cstdio>
#include <vector>

#include "core/error.h"
#include "core/matrix.h"
#include "core/names.h"
#include "core/parameters.h"
#include "core/vector.h"
#include "multilabel/ml-method-family.h"
#include "multilabel/mlknn.h"
#include "single/knn-blocks.h"

namespace {

// Number of present entries of a SparseRow index row [m, f1..fm, -1].
int PresentCount(const int *x_index) { return x_index[0]; }

// Writes the meta row of one instance from its own row (plus only) and its k
// neighbours. Dense: meta[0..n_features-1] own values (plus), meta[o + l] the
// share of label l. Sparse (x_index given): the instance's present entries
// (plus), then one entry o + l + 1 per label with a share above 0; slot 0 is 0 and
// meta_index gets [m, ..., -1]. Returns nothing; the rows must be wide enough.
void BuildMetaRow(const double *x, const int *x_index, int n_features, int L, int k,
                  const int *neighbours, int **labels, const int *n_labels, bool plus,
                  int *count_scratch, double *meta, int *meta_index) {
  const int offset = plus ? n_features : 0;
  for (int l = 0; l < L; l++) count_scratch[l] = 0;
  for (int j = 0; j < k; j++) {
    const int nb = neighbours[j];
    if (nb < 0) continue;  // a missing neighbour counts for nothing
    for (int m = 0; m < n_labels[nb]; m++) count_scratch[labels[nb][m]]++;
  }
  if (x_index == nullptr) {
    if (plus) CopyScalarVector(x, meta, n_features);
    for (int l = 0; l < L; l++) meta[offset + l] = static_cast<double>(count_scratch[l]) / k;
    return;
  }
  int position = 0;
  meta[0] = 0.0;
  if (plus) {
    for (int m = 1; m <= PresentCount(x_index); m++) {
      position++;
      meta[position] = x[m];
      meta_index[position] = x_index[m];
    }
  }
  for (int l = 0; l < L; l++) {
    if (count_scratch[l] == 0) continue;
    position++;
    meta[position] = static_cast<double>(count_scratch[l]) / k;
    meta_index[position] = offset + l + 1;
  }
  meta_index[0] = position;
  meta_index[position + 1] = -1;
}

// The mask the logistic models see: without a subspace none; for IBLR-ML+ the
// subspace over the own features and 1 for every meta-feature. IBLR-ML has no own
// features, so its meta rows are never masked. A mask of n_features entries is
// never handed to a model of wider rows.
int *WidenedMask(const int *subspace, int n_features, int L, bool plus) {
  if (subspace == nullptr || !plus) return nullptr;
  int *mask;
  ALLOCATE(mask, n_features + L);
  CopyIntegerVector(subspace, mask, n_features);
  for (int l = 0; l < L; l++) mask[n_features + l] = 1;
  return mask;
}

int DecimalDigits(int value) {
  int digits = 1;
  while (value >= 10 && digits < 10) {
    value /= 10;
    digits++;
  }
  return digits;
}

}  // namespace

void TrainIBLRMLModels(const GlobalParameters *params, double **data, int n, int **labels,
                       const int *n_labels, int L, int n_features, IBLRMLClassifier *iblr,
                       const int *subspace, const int *S, int **per_label_selection, int **index,
                       bool plus) {
  if (per_label_selection != nullptr && S != nullptr) {
    OnErrorExit(kInvalidArguments, "Partial and standard instance selection are incompatible");
  }
  // The shares divide by k: a k below 1 would fill every meta row with NaN.
  if (params->iblr_number_of_neighbors < 1) {
    OnErrorExit(kInvalidArguments, "IBLR number of neighbors must be at least 1");
  }
  ALLOCATE(iblr->lrs, L);
  for (int l = 0; l < L; l++) {
    iblr->lrs[l].count = 0;
    iblr->lrs[l].weights = nullptr;
  }
  iblr->k = params->iblr_number_of_neighbors;
  const int k = iblr->k;
  const int w = plus ? n_features + L : L;
  const bool sparse = index != nullptr;

  double **meta_data = nullptr;
  int **meta_index = nullptr;
  int *count;  // per instance the entries its sparse meta row can hold
  ALLOCATE(count, n);
  if (!sparse) {
    AllocateScalarMatrix(&meta_data, n, w);
  } else {
    ALLOCATE(meta_data, n);
    ALLOCATE(meta_index, n);
    for (int i = 0; i < n; i++) {
      count[i] = (plus ? PresentCount(index[i]) : 0) + L;
      ALLOCATE(meta_data[i], count[i] + 1);
      ALLOCATE(meta_index[i], count[i] + 2);
    }
  }

  // The neighbour search admits S, or every instance that some label selects.
  const int *search = S;
  int *derived = nullptr;
  if (S == nullptr && per_label_selection != nullptr) {
    AllocateOrExit(&derived, static_cast<uint32_t>(n), "TrainIBLRMLModels", "S");
    for (int i = 0; i < n; i++) derived[i] = NullColumn(per_label_selection, L, i) ? 0 : 1;
    search = derived;
  }

  // Each instance writes only its own meta row; the searches run in blocks of
  // training instances, which compute their distances together.
  ForEachQueryInBlocks(data, index, n, data, index, n, n_features, [&](int i) {
    const int *x_index = sparse ? index[i] : nullptr;
    std::vector<int> neighbours(k > 0 ? k : 1), label_counts(L > 0 ? L : 1);
    GetkNeighborsForML(data[i], data, n, index, n_features, x_index, k, neighbours.data(), search,
                       nullptr, -1, false, nullptr, L, nullptr, -1, subspace);
    BuildMetaRow(data[i], x_index, n_features, L, k, neighbours.data(), labels, n_labels, plus,
                 label_counts.data(), meta_data[i], sparse ? meta_index[i] : nullptr);
  });

  int **targets;
  AllocateIntegerMatrix(&targets, L, n);
  ZeroIntegerMatrix(targets, L, n);
  for (int i = 0; i < n; i++) {
    for (int m = 0; m < n_labels[i]; m++) targets[labels[i][m]][i] = 1;
  }

  int *mask = WidenedMask(subspace, n_features, L, plus);
  for (int l = 0; l < L; l++) {
    if (params->show_progress > 1) {
      printf("IBLR-ML%s training LR %*d/%d\r", plus ? "+" : "", DecimalDigits(L), l + 1, L);
      fflush(stdout);
    }
    const int *subset = per_label_selection != nullptr ? per_label_selection[l] : S;
    TrainLogisticRegressionClassifier(params, &iblr->lrs[l], n, targets[l], w, meta_data, 2, subset,
                                      mask, meta_index);
  }
  if (params->show_progress > 1) {
    printf("\n");
    fflush(stdout);
  }

  if (mask != nullptr) FREE(mask);
  if (derived != nullptr) FREE(derived);
  FreeIntegerMatrix(&targets, L);
  if (!sparse) {
    FreeScalarMatrix(&meta_data, n);
  } else {
    for (int i = 0; i < n; i++) {
      FREE(meta_data[i]);
      FREE(meta_index[i]);
    }
    FREE(meta_data);
    FREE(meta_index);
  }
  FREE(count);
}

void IBLRMLClassifyInstance(const double *x, int *out_labels, double *out_scores,
                            bool *out_classification_flag, bool *out_ranking_flag, double **data,
                            int n, int L, int *out_count, int n_features, const int *x_index,
                            const IBLRMLClassifier *iblr, const int *subspace, const int *S,
                            int **per_label_selection, int **index, int **labels,
                            const int *n_labels, bool plus) {
  (void)per_label_selection;  // the query searches among the whole training set
  const int k = iblr->k;
  const int w = plus ? n_features + L : L;
  const bool sparse = x_index != nullptr;
  int *neighbours;
  int *label_counts;
  ALLOCATE(neighbours, k);
  ALLOCATE(label_counts, L);
  GetkNeighborsForML(x, data, n, index, n_features, x_index, k, neighbours, S, nullptr, -1, false,
                     nullptr, L, nullptr, -1, subspace);

  double *meta_data;
  int *meta_index = nullptr;
  const int entries = sparse ? (plus ? PresentCount(x_index) : 0) + L : w;
  ALLOCATE(meta_data, entries + 1);
  if (sparse) ALLOCATE(meta_index, entries + 2);
  BuildMetaRow(x, x_index, n_features, L, k, neighbours, labels, n_labels, plus, label_counts,
               meta_data, meta_index);

  int *mask = WidenedMask(subspace, n_features, L, plus);
  double probabilities[2];
  *out_count = 0;
  for (int l = 0; l < L; l++) {
    LROutput(&iblr->lrs[l], meta_data, w, 2, probabilities, mask, meta_index);
    out_scores[l] = probabilities[1];
    if (probabilities[1] >= 0.5) out_labels[(*out_count)++] = l;
  }
  NormalizeVector(out_scores, L);
  *out_classification_flag = true;
  *out_ranking_flag = true;

  if (mask != nullptr) FREE(mask);
  FREE(meta_data);
  if (meta_index != nullptr) FREE(meta_index);
  FREE(neighbours);
  FREE(label_counts);
}

void FreeIBLRML(IBLRMLClassifier *iblr, int L) {
  if (iblr->lrs == nullptr) OnErrorExit(kMemoryError, "Attempt to free NULL pointer");
  for (int l = 0; l < L; l++) FreeLR(&iblr->lrs[l]);
  FREE(iblr->lrs);
}

// ---- The record of the method table (multilabel/ml-method-family.h) ----

namespace {

void TrainIBLRMethod(GlobalParameters *params, const MLMethodRow &row, const MLTrainingCall &c) {
  TrainIBLRMLModels(params, c.data, c.n, c.labels, c.n_labels, c.L, c.features, &c.model->iblr,
                    c.subspace, c.S, c.label_selection, c.index, row.id == ML_IBLR_ML_PLUS);
}
void ClassifyIBLRMethod(const GlobalParameters *, const MLMethodRow &row, const MLClassifyCall &c) {
  IBLRMLClassifyInstance(c.x, c.predicted, c.scores, c.classification, c.ranking, c.train_data,
                         c.n_train, c.L, c.n_predicted, c.features, c.x_index, &c.model->iblr,
                         c.subspace, c.S, c.label_selection, c.train_index, c.train_labels,
                         c.train_n_labels, row.id == ML_IBLR_ML_PLUS);
}
void FreeIBLRMethod(GlobalParameters *, const MLMethodRow &, MLClassifier *model, int L, int, int,
                    MLEnsemble *) {
  FreeIBLRML(&model->iblr, L);
}

}  // namespace

const MLMethodFamily kIBLRMethods = {
    "IBLR-ML",   TrainIBLRMethod, ClassifyIBLRMethod, FreeIBLRMethod, ML_BIPARTITION_AND_RANKING,
    kNoRefusal};
