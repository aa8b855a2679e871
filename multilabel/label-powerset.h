// Label powerset (method 8 "LP") and pruned sets (50 "PRUNEDSETS", 52 "PPT",
// 53 "PPT-n"; 54 "PPT-c" trains here too).
//
// Every distinct label set of the training set becomes one class of a single-label
// learner; an instance is classified by predicting a class and decoding it back
// into its label set. Pruned sets drop the instances whose label set occurs at most
// "PS p" times and optionally reintroduce them with frequent subsets of their
// labels (Read, Pfahringer and Holmes 2008).
#pragma once

#include <cstdint>

#include "single/learner.h"

struct GlobalParameters;

// The probability given to a class PPT-c has already taken.
constexpr double kPPTcTakenProbability = -10.0;

// The label-powerset model (the leading words of MLClassifier for 8, 50, 52-54).
struct LPClassifier {
  int base;            // learner id of the single-label learner
  LearnerModel model;  // the trained single-label model
  void *ensemble;      // the trained ensemble of an ensemble learner
  int **decoded;       // decoded[c][l] = 1 when label l is in the set of class c
  int n_classes;       // distinct label sets
  // With a base whose outputs read the training classes (LearnerReadsTrainingClasses:
  // a lazy learner, or an ensemble of lazy members) the vote needs the rows it was
  // trained on: the working copy when pruning appended instances (owned, else
  // NULL, and the caller's rows are used), its size, the selection after pruning
  // and undersampling and the rows' labelset classes (both owned; NULL for other
  // bases).
  double **knn_data;
  int **knn_index;
  int *knn_selection;
  int *knn_classes;
  int knn_n;
};

// ---- Label-set codes ----
// A label set is the number sum 2^l over its labels l, held as 64-bit words
// (word l / 64, bit l % 64), so sets of any number of labels are told apart.

// Number of 64-bit words of a code over L labels (at least 1).
int LabelSetWords(int L);
// Writes the code of a label list into `code` (words entries).
void LabelsToPowerset(const int *labels, int count, uint64_t *code, int words);
// Writes the L 0/1 flags of a code.
void DecodifyLabelPowerset(int L, int *flags, const uint64_t *code);
// Compares two codes as numbers: -1, 0 or 1.
int CompareLabelSetCodes(const uint64_t *a, const uint64_t *b, int words);

// ---- Pruning helpers ----

// Copies n instances into preallocated rows: the counts, each label list, and the
// dense rows (n_features values) or the sparse value and index rows up to the -1.
void CopyMultiLabelDataset(double **data, int **labels, const int *n_labels, int **in_index,
                           double **data_copy, int **labels_copy, int *n_labels_copy,
                           int **in_index_copy, int n, int n_features);

// Grows the arrays to new_count instances and fills the last one: a copy of the
// row (and index row) of instance `source`, the label list `subset` and selection 1.
void AddInstance(double ***data, int new_count, int ***labels, int **n_labels, int ***in_index,
                 const int *subset, int subset_size, int n_features, int source, int **S);

// Fills rows[j - 1] with the labels at the positions whose bit is set in j, for
// j = 1 .. 2^m - 2, and sizes[j - 1] with their number (rows hold m entries).
void GetSubCombinations(const int *labels, int m, int **rows, int *sizes);

// Prunes and reintroduces on the working copy (all arrays by address, since
// reintroduction grows them); returns the number of instances appended.
int PruneSubsets(int p, int b, int ***labels, int **n_labels, int n, int **S, double ***data,
                 int ***in_index, int strategy, int n_features, int labels_upper_limit, bool ppt,
                 bool ppt_n);

// ---- The method ----

// Trains lp. subspace: feature mask or NULL; cross_validate runs the base learner's
// own search on a copy of the options; ps, ppt, ppt_n select the pruned-set
// variants; error_out (or NULL) receives the training error. Base learner 7 ends
// the run with status 1, "LP classification method"; a per-label selection with
// status 1, "LP for partial instance selection".
void TrainLabelPowersetModel(const GlobalParameters *params, double **data, int n, int **labels,
                             int *n_labels, int L, int n_features, LPClassifier *lp, int *subspace,
                             bool cross_validate, int base, int *S, int **label_selection,
                             int **in_index, bool ps, bool ppt, bool ppt_n, double *error_out);

// Predicts the class of x and writes its label set (ascending) into out_labels and
// out_count, and per label the summed class probabilities of the sets holding it,
// normalised, into scores; sets both flags.
void LabelPowersetClassifyInstance(const GlobalParameters *params, double *x, int *out_labels,
                                   double *scores, bool *out_classified, bool *out_ranked,
                                   double **train_data, int n_train, int L, int *out_count,
                                   int n_features, int *x_index, const LPClassifier *lp,
                                   int *subspace, int *S, int **in_index);

// PPT-c (method 54) on a model trained like PPT: up to "PPT-c k" classes, the most
// probable first (the first on ties, each then set to probability -10 so it is
// not taken again), add 0.5 + 0.5 p to every label of their set; a class whose
// probability is not above 0 ends the choice. The scores are normalised by their
// sum (when it is at least 1e-4) and the labels whose normalised score is strictly
// above "PPT-c t" are predicted, ascending. Taken literally, every class after the
// probable ones (a tree base learner gives most classes probability 0) was taken
// by position, and each label of any chosen set was predicted (each contribution
// is at least 0.5 > t): on emotions and yeast that did worse than predicting no
// label. "PPT-c k" 0 or less predicts nothing with all scores 0. Reads only the
// model; sets both flags. Allocation failure: status 4,
// "PPTcClassifyInstance: output".
void PPTcClassifyInstance(const GlobalParameters *params, double *x, int *out_labels,
                          double *scores, bool *out_classified, bool *out_ranked,
                          double **train_data, int n_train, int L, int *out_count, int n_features,
                          int *x_index, const LPClassifier *lp, int *subspace, int *S,
                          int **in_index);

// Releases the k-NN class copy (bases 1 and 9), `decoded` and the base model.
void FreeLabelPowerset(const GlobalParameters *params, LPClassifier *lp, int n_features);

// The record of the method table (multilabel/ml-method-family.h).
struct MLMethodFamily;
extern const MLMethodFamily kLabelPowersetMethods;
