// Pieces shared by the per-label and per-pair two-class models of calibrated label
// ranking, dependent binary relevance and stacking: the targets and selection of
// one label's problem and the training of one two-class model on a private copy of
// the option record.
#pragma once

struct GlobalParameters;
union LearnerModel;

// targets[i] = 1 when `label` is in instance i's ascending list, else 0.
void FillLabelTargets(int **labels, const int *n_labels, int n, int label, int *targets);

// Thins the selection of one two-class problem (targets 0/1) by undersampling
// when "Multi-label undersample binary learners" is on; otherwise leaves it.
void ThinLabelSubset(const GlobalParameters *params, int *targets, int *subset, int n);

// A fresh selection for the problem of label l: a copy of row l of
// label_selection when given, else a copy of S, else all 1; thinned by
// undersampling when "Multi-label undersample binary learners" is on. The caller
// frees it. Allocation failure: status 4, "TrainBinaryRelevanceModels: S".
int *MakeLabelSubset(const GlobalParameters *params, int **label_selection, int *S, int l, int n,
                     int *targets);

// Trains one two-class model of learner `base` on (rows, n, targets, F features,
// index, mask, subset) into the slot pair, on a private copy of *params that the
// learner's own hyper-parameter search tunes first when cross_validate is set.
void TrainTwoClassLabelModel(const GlobalParameters *params, int base, double **rows, int n,
                             int *targets, int F, int **index, int *mask, int *subset,
                             bool cross_validate, LearnerModel *model, void **ensemble);

// A mask of features + extra ints: the subspace (all 1 when NULL) followed by
// `extra` ones. Allocation failure: status 4, "<function>: l_subspace".
int *MakeExtendedMask(const int *subspace, int features, int extra, const char *function);

// True for the base learners refused by the transformations whose classifiers see
// rows of their own that are not kept with the model (chain features, appended
// meta-features, node subsets): those whose outputs read their training classes
// (LearnerReadsTrainingClasses: they consult the training rows again at every
// output), IBT and OVO.
bool RefusedRowBoundBase(const GlobalParameters *params, int base);

// Decimal digits of value clamped to 1 .. 10: the width of a progress counter.
int CounterWidth(int value);
