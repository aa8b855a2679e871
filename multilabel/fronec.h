// FRONEC: fuzzy rough neighbourhood consensus (methods FRONEC-1.H ... FRONEC-3.Ld).
//
// The label set of each of the k nearest neighbours is a candidate. A candidate
// y is scored by how well the neighbourhood, weighted by the Lukasiewicz fuzzy
// similarity s_z of each neighbour z to the query, agrees with it: the lower
// approximation OWA-min over z of I(s_z, r(y, z)) (Q1), the upper OWA-max of
// T(s_z, r(y, z)) (Q2) or their mean (Q3), r a Hamming or label-distribution
// similarity of label sets. The best candidates decide the labels by consensus.
// Reference: Vluymans, Cornelis, Herrera and Saeys, "Multi-label classification
// using a fuzzy rough neighborhood consensus", Information Sciences 433 (2018).
#pragma once

struct GlobalParameters;

// The FRONEC model: the first three words of MLClassifier.
struct FRONECClassifier {
  int k;           // number of neighbours, "ML-kNN k"
  double *prior;   // [L] fraction of training instances holding each label
  double *ranges;  // [features] max - min per feature (1 when within 1e-6)
};

// Lukasiewicz operators and the two label-set similarities (A, B ascending
// label lists with their counts).
double R(const double *x, const double *y, int features, const double *ranges);
double I(double a, double b);
double T(double a, double b);
double RdHammingBased(const int *A, int n_A, const int *B, int n_B, int L);
double RdLabelDistributionBased(const int *A, int n_A, const int *B, int n_B, int L,
                                const double *prior);

// Trains FRONEC on n dense rows. Sparse data (index given) ends the run with
// status 1, "Sparse format for FRONEC method". The model owns prior and ranges.
void TrainFRONEC(const GlobalParameters *params, FRONECClassifier *fronec, int L, int **labels,
                 const int *n_labels, int n, int features, double **data, int **index);

// Classifies the dense row x with the variant `method` (an `ml_method` id of
// FRONEC; any other ends the run with status 9, "Should not be in FRONEC
// classification function"). Writes the consensus labels ascending, their number
// and the normalised consensus counts. With no neighbour nothing is predicted
// and every score is 0. A sparse x ends the run with status 1. The cache is used
// only with a valid row (cache_row >= 0).
void FRONECClassifyInstance(const FRONECClassifier *fronec, const double *x, double **data, int n,
                            int **index, int features, const int *x_index, const int *S,
                            int **cache, int cache_row, int **label_selection, int L,
                            const int *subspace, int **labels, const int *n_labels, int method,
                            double *scores, int *n_predicted, int *predicted);

// Frees prior and ranges (status 4 when already freed).
void FreeFRONEC(FRONECClassifier *fronec);

// The record of the method table (multilabel/ml-method-family.h).
struct MLMethodFamily;
extern const MLMethodFamily kFRONECMethods;
