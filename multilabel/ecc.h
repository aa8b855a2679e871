// Ensemble of classifier chains (method 20, "ECC"): "ECC size" plain chains, each
// on its own bootstrap sample and with its own random label order, voting on the
// labels (Read et al. 2011).
#pragma once

#include "multilabel/classifier-chains.h"

struct GlobalParameters;

// The ECC model (the leading words of MLClassifier for method 20).
struct ECCClassifier {
  int n;              // members, from "ECC size" at training
  CCClassifier *ccs;  // the member chains
};

// Trains ecc: the members in one parallel loop, each drawing its bootstrap sample
// (with "ECC trained with bagging") and then shuffling its chain order. Base
// learners 1, 7, 9 and 24 end the run with status 1, "ECC classification method";
// a per-label selection with bagging with status 1, "Partial instance selection
// for ECC wiht bagging"; an "ECC size" below 1 with status 6, "ECC size must be at
// least 1".
void TrainECCModel(const GlobalParameters *params, double **data, int n, int **labels,
                   int *n_labels, int L, int n_features, ECCClassifier *ecc, int *subspace,
                   bool cross_validate, int base, int *S, int **label_selection, int **in_index);

// A label is relevant when more than half of the members predict it; the scores
// are the vote counts normalised by their sum.
void ECCClassifyInstance(const GlobalParameters *params, double *x, int *out_labels, double *scores,
                         bool *out_classified, bool *out_ranked, double **train_data, int n_train,
                         int L, int *out_count, int n_features, int *x_index,
                         const ECCClassifier *ecc, int *subspace, int *S, int **label_selection,
                         int **in_index);

// Releases every member chain and the member array.
void FreeECC(const GlobalParameters *params, ECCClassifier *ecc, int L, int n_features);

// The record of the method table (multilabel/ml-method-family.h).
struct MLMethodFamily;
extern const MLMethodFamily kECCMethods;
