// Distance-weighted multi-label kNN (methods MLC-DWkNN.D, .M and .Z).
//
// The k nearest training instances vote for every label they hold and against
// every label they lack, each with a weight that falls with its distance d:
// Dudani (dk - d) / (dk - d1), Macleod ((dk - d) + (dk - d1)) / (2 (dk - d1)) or
// Zavrel exp(-d), d1 and dk the nearest and farthest counted distances. A label
// is predicted when its vote is at least 0. Training stores k only.
// References: Dudani, IEEE Trans. SMC 6 (1976); Macleod et al., IEEE Trans. SMC
// 17 (1987); Zavrel, Proc. Benelearn (1997).
#pragma once

struct GlobalParameters;

// The model: k alone, the leading word of MLClassifier.
struct DWkNNClassifier {
  int k;  // "ML-kNN k"
};

// The three weights; when dk - d1 is within 1e-6 Dudani and Macleod give 1.
double Dudani(double d, double d1, double dk);
double Macleod(double d, double d1, double dk);
double Zavrel(double d);

// Stores k = "ML-kNN k".
void TrainDWkNN(const GlobalParameters *params, DWkNNClassifier *model);

// Classifies x against the n training instances with the weight of `method`
// (an `ml_method` id: MLC-DWkNN.D, .M or .Z; any other ends the run with status 6,
// "Should not be in DWKNN function"). Writes the labels whose vote is at least 0
// ascending into predicted, their number into *n_predicted and the L scores (the
// weight of the neighbours holding each label, normalised by their sum) into
// scores. When no neighbour is found nothing is predicted and every score is 0.
// A per-label selection ends the run with status 1, "Partial instance selection
// for MLC-DWkNN".
void DWkNNClassify(int method, const DWkNNClassifier *model, const double *x, double **data,
                   int **index, int features, const int *x_index, int **cache,
                   int **label_selection, const int *S, int **labels, const int *n_labels, int L,
                   const int *subspace, int *n_predicted, int *predicted, double *scores, int n);

// The record of the method table (multilabel/ml-method-family.h).
struct MLMethodFamily;
extern const MLMethodFamily kDWkNNMethods;
