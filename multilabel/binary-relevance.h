// Binary relevance (method 1, "BR"): one two-class single-label classifier per
// label decides whether the label is relevant. Also the two selection tools that
// other per-label transformations share: random undersampling of one label's
// training selection and reverse-nearest-neighbour oversampling of its minority.
#pragma once

#include "single/learner.h"

struct GlobalParameters;

// The binary-relevance model (the leading words of MLClassifier for method 1).
// Exactly one of the two slot arrays exists: `ensembles` when the base learner is
// an ensemble learner, else `models`. A base whose outputs read the training
// classes (LearnerReadsTrainingClasses: a lazy learner, or an ensemble of lazy
// members) votes with the labels' 0/1 targets over the first n training rows,
// kept in `classes`.
struct BRClassifier {
  int base;              // learner id of the base learner
  LearnerModel *models;  // L model slots, or NULL
  void **ensembles;      // L ensemble slots, or NULL
  int **classes;         // L rows of n 0/1 targets, or NULL
};

// Trains br on the 0/1 target of every label, the labels in one parallel loop,
// each training on its own copy of the options and of its selection. subspace:
// feature mask or NULL; S: selection vector; label_selection: per-label selection
// (at most one of the two). Base learners 7 (IBT) and 24 (OVO) end the run with
// status 1, "BR classification method"; S together with label_selection with
// status 6, "Label dependent instance selection and standard instance selection
// are incompatible"; allocation failures with status 4.
void TrainBinaryRelevanceModels(const GlobalParameters *params, double **data, int n, int **labels,
                                int *n_labels, int L, int n_features, BRClassifier *br,
                                int *subspace, bool cross_validate, int base, int *S,
                                int **label_selection, int **in_index);

// Writes the relevant labels of x (ascending) and their number, and per label the
// classifier's probability that the label is present (class 1), normalised by
// their sum; sets both flags. The training set, S and label_selection are those of
// training (the nearest-neighbour learners read them).
void BinaryRelevanceClassifyInstance(const GlobalParameters *params, double *x, int *out_labels,
                                     double *scores, bool *out_classified, bool *out_ranked,
                                     double **train_data, int n_train, int L, int *out_count,
                                     int n_features, int *x_index, const BRClassifier *br,
                                     int *subspace, int *S, int **label_selection, int **in_index);

// Test switch: false makes ClassifyDataset classify a BR model instance by
// instance (BinaryRelevanceClassifyInstance) even when its base learner answers
// many rows together (LearnerAnswersRowsTogether); true lets each label's
// classifier answer the test rows together.
extern bool br_classifies_labels_together;

// The labels' learners are told one fingerprint of the training set, taken
// once by the first that asks (ensembles/shared-set.h), rather than each taking
// its own (1, the default); 0 lets each take its own (tests). The models are
// the same bit for bit.
extern int br_tells_set_fingerprint;

// Releases the label classifiers (and the k-NN target copies) and the slot array.
void FreeBinaryRelevance(const GlobalParameters *params, BRClassifier *br, int L, int n_features);

// Thins the selection (n entries, changed in place) of one two-class problem with
// 0/1 targets: the majority target is kept with probability minority/majority,
// then, while fewer than 100 (and fewer than n) remain, random instances return.
void UndersampleDataWithLabel(const GlobalParameters *params, const int *targets, int *selection,
                              int n);

// Appends synthetic minority instances between minority seeds with at least two
// reverse nearest neighbours and one of those neighbours; the row pointers, index
// rows (when *index is not NULL), targets and selection grow in place. Returns the
// number appended (the majority count minus the minority count, or 0 without a
// seed). The appended rows belong to the caller.
int RkNNOversampling(double ***data, int n, int k, const int *subspace, int n_features,
                     int ***index, int **targets, int **selection);

// The record of the method table (multilabel/ml-method-family.h).
struct MLMethodFamily;
extern const MLMethodFamily kBRMethods;
