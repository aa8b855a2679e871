// Shared pieces of the per-label two-class models.
#include "multilabel/label-models.h"

#include "core/dataset-search.h"
#include "core/error.h"
#include "core/matrix.h"
#include "core/names.h"
#include "core/parameters.h"
#include "multilabel/binary-relevance.h"
#include "single/learner.h"

// Prepares and trains one two-class model per label. Membership of the label in each row's list
// becomes the target, a 0/1 subset picks the training rows, and both go with an optional feature
// mask to the learner.
void FillLabelTargets(int **labels, const int *n_labels, int n, int label, int *targets) {
  for (int i = 0; i < n; i++) targets[i] = LabelInList(label, labels[i], n_labels[i]);
}

// A per-label selection takes precedence over S, and with neither every row is selected. Fill
// targets first, since thinning receives them. The caller owns the returned array.
int *MakeLabelSubset(const GlobalParameters *params, int **label_selection, int *S, int l, int n,
                     int *targets) {
  int *subset;
  AllocateOrExit(&subset, static_cast<uint32_t>(n), "TrainBinaryRelevanceModels", "S");
  for (int i = 0; i < n; i++) {
    subset[i] = label_selection != nullptr ? label_selection[l][i] : S != nullptr ? S[i] : 1;
  }
  ThinLabelSubset(params, targets, subset, n);
  return subset;
}

void ThinLabelSubset(const GlobalParameters *params, int *targets, int *subset, int n) {
  if (params->multi_label_undersample_binary_learners) {
    UndersampleDataWithLabel(params, targets, subset, n);
  }
}

void TrainTwoClassLabelModel(const GlobalParameters *params, int base, double **rows, int n,
                             int *targets, int F, int **index, int *mask, int *subset,
                             bool cross_validate, LearnerModel *model, void **ensemble) {
  // Tuning writes to this local copy, so values found for one label do not carry over to the next
  // through params.
  GlobalParameters copy = *params;
  if (cross_validate) {
    SetCrossValidatedParameters(&copy, rows, n, targets, mask, F, 2, base, 1, subset, index);
  }
  ClassifierTraining(&copy, base, rows, n, targets, F, 2, index, mask, subset, true, model,
                     ensemble, nullptr);
}

int *MakeExtendedMask(const int *subspace, int features, int extra, const char *function) {
  int *mask;
  AllocateOrExit(&mask, static_cast<uint32_t>(features + extra), function, "l_subspace");
  // Extra features stay on whatever the subspace: {1, 0} with extra 2 gives {1, 0, 1, 1}.
  for (int f = 0; f < features; f++) mask[f] = subspace != nullptr ? subspace[f] : 1;
  for (int c = 0; c < extra; c++) mask[features + c] = 1;
  return mask;
}

int CounterWidth(int value) {
  int digits = 1;
  // 1234 is divided three times, giving 4; zero and negative values give 1.
  while (value >= 10 && digits < 10) {
    value /= 10;
    digits++;
  }
  return digits;
}

bool RefusedRowBoundBase(const GlobalParameters *params, int base) {
  return LearnerReadsTrainingClasses(params, base) || base == LEARNER_IBT || base == LEARNER_OVO;
}
