// IBLR-ML and IBLR-ML+: instance-based learning by logistic regression.
//
// Every instance is described by meta-features: for each label the share of its k
// nearest training instances that hold the label (count / k, k the configured
// number). One two-class logistic regression per label learns the label from the
// meta-features (IBLR-ML) or from the instance's own features followed by the
// meta-features (IBLR-ML+). A query's label scores are the logistic outputs.
// Reference: Cheng and Hüllermeier, "Combining instance-based learning and
// logistic regression for multilabel classification", Machine Learning 76 (2009).
#pragma once

#include "single/logistic-regression.h"

struct GlobalParameters;

// The IBLR-ML model (methods 21 and 22): the leading words of MLClassifier.
struct IBLRMLClassifier {
  int k;         // number of neighbours, "IBLR number of neighbors" at training
  LRModel *lrs;  // [L] one two-class logistic model per label
};

// Trains the L logistic models on the meta rows of the n training instances
// (plus: IBLR-ML+, own features in front). S and per_label_selection select
// instances; both together end the run with status 6, "Partial and standard
// instance selection are incompatible". The subspace masks the instance's own
// features in the neighbour search and in the logistic models of IBLR-ML+; the
// meta-features are never masked. The model owns lrs until FreeIBLRML.
void TrainIBLRMLModels(const GlobalParameters *params, double **data, int n, int **labels,
                       const int *n_labels, int L, int n_features, IBLRMLClassifier *iblr,
                       const int *subspace, const int *S, int **per_label_selection, int **index,
                       bool plus);

// Classifies x (x_index its sparse index row or NULL): relevant labels (logistic
// output at least 0.5) ascending in out_labels, their number in *out_count, the L
// scores normalised by their sum (unchanged below 1e-4) in out_scores; sets both
// flags. Only reads the model; the per-label selection is not used.
void IBLRMLClassifyInstance(const double *x, int *out_labels, double *out_scores,
                            bool *out_classification_flag, bool *out_ranking_flag, double **data,
                            int n, int L, int *out_count, int n_features, const int *x_index,
                            const IBLRMLClassifier *iblr, const int *subspace, const int *S,
                            int **per_label_selection, int **index, int **labels,
                            const int *n_labels, bool plus);

// Releases every label's logistic model and the lrs array (status 4 when missing).
void FreeIBLRML(IBLRMLClassifier *iblr, int L);

// The record of the method table (multilabel/ml-method-family.h).
struct MLMethodFamily;
extern const MLMethodFamily kIBLRMethods;
