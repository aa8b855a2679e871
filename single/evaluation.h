// Evaluation of one single-label learner: train-and-test with a confusion matrix and
// the single-label measure blocks, dataset margins, the weighted training error,
// k-fold evaluation, and the ROC and precision-recall areas of a trained
// classifier. Everything is trained, applied and released through the
// single-learner interface (single/learner.h).
#pragma once

#include <cstdio>

#include "single/learner.h"

struct GlobalParameters;
struct PerformanceMeasures;

// Trains `learner_id` on the training set (after its hyper-parameter search when
// `search` is on and more than 10 training instances are in use; the search writes
// a private copy of the options), classifies the test set in parallel into
// `test_matrix` (C x C, row = actual, column = predicted; zeroed here) and prints
// the multi-class block (and for C = 2 the two-class block of `positive_class`)
// under `test_name`. With a training matrix and record the training set is
// classified and printed under `training_name` as well. With `class_output_path`
// the file gets "Actual\tPredicted\n" and one "%d\t%d\n" line per test instance
// (status 3 "ClassifierEvaluation: Cannot open class output file\n" when it cannot
// be opened). With `model_out` the trained classifier is handed out through
// model_out and ensemble_out; otherwise it is released.
void ClassifierEvaluation(const GlobalParameters *options, double **test_rows, int test_n,
                          const int *test_labels, double **rows, int n, const int *labels,
                          const int *mask, int F, const int *instance_mask, bool search, int C,
                          int learner_id, LearnerModel *model_out, int positive_class,
                          int **test_matrix, int **training_matrix,
                          PerformanceMeasures *test_record, PerformanceMeasures *training_record,
                          FILE *stream, const char *test_name, const char *training_name,
                          int **neighbors_cache, int **test_index, int **index, void **ensemble_out,
                          const char *class_output_path);

// The two-class block of a 2 x 2 confusion matrix m (row = actual) under `name`:
// PrintTwoClassMeasures with positive class p = `positive_class` when it is 0,
// else 1 (-1 included), and q the other class.
void PrintTwoClassBlock(FILE *stream, const char *name, PerformanceMeasures *record, int **m,
                        int positive_class);

// Mean margin of the classifier over the evaluated set; *minimum receives the
// smallest. A classifier is borrowed from `model` (in_model_slot) or `ensemble`
// (otherwise) when given, else trained on the training set and released. Margins
// that are NaN or infinite are skipped but still count in the mean's denominator;
// `margins` (n doubles, or NULL) receives the others.
double ClassifierDatasetMargin(const GlobalParameters *options, int learner_id, double **T, int nT,
                               const int *TL, double **rows, int n, const int *labels, int F, int C,
                               const int *mask, double *minimum, const LearnerModel *model,
                               double *margins, const int *TM, void *const *ensemble,
                               bool in_model_slot, int **index, int **TI);

// Weighted error of the classifier on `rows`: the sum of the weights (1/n each when
// `weights` is NULL) of the instances whose margin is not above 0; `correct`
// (n bools) flags the others and `margins` (or NULL) receives every margin. The
// classifier is `model` when given, else trained on T (default: the evaluated set).
// Status 1 "Weighted undersampling for boost FS method" with "Weighted sampling for
// training" on.
double SingleClassifierWeightedError(const GlobalParameters *options, int learner_id,
                                     const int *mask, double **rows, int F, int n,
                                     const int *labels, int C, bool *correct, const double *weights,
                                     const LearnerModel *model, double *margins, double **T, int nT,
                                     const int *TL);

// Trains (optionally after the search) and classifies `rows` in parallel; `correct`
// and `predicted` (n entries each, or NULL) receive the outcome per instance. With
// model_out the classifier is handed out, else released.
void SingleClassifierClassifyDataset(const GlobalParameters *options, double **rows, int n,
                                     const int *labels, double **T, int nT, const int *TL,
                                     const int *mask, int F, const int *TM, bool search, int C,
                                     int learner_id, LearnerModel *model_out, int positive_class,
                                     bool *correct, int *predicted, void **ensemble_out);

// k-fold evaluation with k = "CV folds" consecutive folds of n / k instances; prints
// the blocks of the summed confusion matrix. `fold_count` 1: status 6, "CV with just
// one fold".
void kFoldClassifierEvaluation(const GlobalParameters *options, double **rows, int n,
                               const int *labels, const int *mask, int F, const int *instance_mask,
                               int C, int learner_id, int positive_class, int **matrix,
                               PerformanceMeasures *record, FILE *stream, const char *name,
                               int fold_count);

// Fills `positive` with the scores (positive = more like `positive_class`) of the
// evaluated instances of the positive class and `negative` with those of the others,
// in instance order, from Classifier2ClassOutput of a borrowed or freshly trained
// classifier.
void GetPositiveAndNegativeInstancesOutputs(const GlobalParameters *options, int learner_id,
                                            double **T, int nT, const int *TL, double **rows, int n,
                                            const int *labels, double *positive, double *negative,
                                            int positive_class, int F, const LearnerModel *model,
                                            int C, int **index, int **TI, const int *TM,
                                            const int *mask, void *const *ensemble,
                                            bool in_model_slot);

// Area under the ROC curve of a classifier on the evaluated set, or of two given
// score lists (sc_pos not NULL: nothing else but labels, n and the positive class
// is read). See single/roc-areas.h for the curve.
double ClassifierAUROC(const GlobalParameters *options, int learner_id, double **rows, int n,
                       const int *labels, double **T, int nT, const int *TM, const int *mask,
                       const int *TL, int F, int positive_class, bool print_table,
                       const LearnerModel *model, bool exact, FILE *stream, int C, int **index,
                       int **TI, double *sc_pos, double *sc_neg, void *const *ensemble,
                       bool in_model_slot);

// Area under the precision-recall curve, in the same two forms.
double ClassifierAUPRC(const GlobalParameters *options, int learner_id, double **rows, int n,
                       const int *labels, double **T, int nT, const int *TL, int F,
                       int positive_class, bool print_table, const LearnerModel *model,
                       FILE *stream, int C, int **index, int **TI, const int *mask, const int *TM,
                       double *sc_pos, double *sc_neg, void *const *ensemble, bool in_model_slot);
