// Classifier chains (method 2 "CC"), nested stacking (19 "NS") and nested stacking
// with snapping to the closest training label set (47 "NSSC").
//
// The labels are put in an order, and the two-class classifier of chain position p
// sees the instance's features followed by one feature per earlier position: the
// true 0/1 label when a plain chain is trained, the earlier classifiers'
// probabilities when nested stacking is trained and whenever an instance is
// classified (Read et al. 2011; Senge, del Coz and Hüllermeier 2013).
#pragma once

#include "single/learner.h"

struct GlobalParameters;

// The classifier-chain model (the leading words of MLClassifier for 2, 19, 47, and
// each member of ECC). Classifiers are indexed by chain position.
struct CCClassifier {
  int base;              // learner id of the base learner
  LearnerModel *models;  // L model slots, or NULL (ensemble learner)
  void **ensembles;      // L ensemble slots, or NULL
  int *chain;            // chain[p] = the label at position p
  int n_sets;            // distinct training label sets
  int **sets;            // n_sets rows of L 0/1 flags, ascending by label-set code
};

// Trains cc. chain (L entries, or NULL) is the caller's order: a permutation is
// used as it is; anything else is overwritten with 0..L-1 (shuffled with "CC
// random order of labels") and used. nested selects nested stacking. Base learners
// 1, 7, 9 and 24 end the run with status 1, "CC classification method"; S with a
// per-label selection with status 6.
void TrainClassifierChainModels(const GlobalParameters *params, double **data, int n, int **labels,
                                int *n_labels, int L, int n_features, CCClassifier *cc,
                                int *subspace, bool cross_validate, int base, int *S, int *chain,
                                int **label_selection, int **in_index, bool nested);

// Classifies x along the chain: the relevant labels (ascending) and their number,
// per label the probability of class 1 mapped to 0.5 p + 0.5 and normalised; with
// snap the prediction becomes the closest training label set. label_selection is
// accepted and not consulted.
void ClassifierChainClassifyInstance(const GlobalParameters *params, double *x, int *out_labels,
                                     double *scores, bool *out_classified, bool *out_ranked,
                                     double **train_data, int n_train, int L, int *out_count,
                                     int n_features, int *x_index, const CCClassifier *cc,
                                     int *subspace, int *S, int **label_selection, int **in_index,
                                     bool snap);

// Releases the chain's classifiers, the slot array, the chain and the set list.
void FreeClassifierChain(const GlobalParameters *params, CCClassifier *cc, int L, int n_features);

// The distinct label sets of the training set as L-entry 0/1 rows, ascending by
// their label-set codes.
void GetListOfTrainingPowersets(int n, int **labels, const int *n_labels, int ***sets, int *n_sets,
                                int L);

// Replaces a predicted label list (ascending, *count entries) by the first listed
// set at the smallest Hamming distance, unless it is one of the sets.
void GetClosestSetOfLabels(int *labels, int *count, int **sets, int n_sets, int L);

// The record of the method table (multilabel/ml-method-family.h).
struct MLMethodFamily;
extern const MLMethodFamily kClassifierChainMethods;
