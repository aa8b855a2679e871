// DECORATE (83; Melville and Mooney, "Creating diversity in ensembles using
// artificial data", Information Fusion 2005): every member after the first learns
// the training set together with R = (int)(n "DECORATE R") artificial instances,
// drawn feature by feature from normal distributions with the training set's means
// and deviations and labelled against the current ensemble: a class the ensemble
// finds unlikely (class probability p) is a likely label, by roulette over
// 1 / (0.01 + p). All members vote with weight 1 through AdaBoostOutput. A trainer
// of the common frame (ensembles/trainer-frame.h); its members follow one another.
#pragma once

struct GlobalParameters;
struct BoostEnsemble;

// max(1, "Ensemble size") members; member 0 learns the training set alone. The
// combined set's instance mask is the caller's for the training instances and 1
// for the artificial ones. Allocation failures: status 4, "TrainDecorate:
// <variable>".
BoostEnsemble *TrainDecorate(const GlobalParameters *params, double **data, int n,
                             const int *labels, int n_features, int n_classes, int **sparse,
                             const int *subset, const int *features);

// Per feature the mean and the population deviation over all n rows (sparse rows
// count their absent features as 0; a negative variance from rounding counts 0).
void GetDescriptiveStats(double **data, int n, double *mean, double *stddev, int n_features,
                         int **sparse);

// Draws the R artificial rows (dense, or made sparse when `index` is given: each
// index row then replaces the previous one) and their labels under the first
// boost->T members.
void AddArtificialInstances(const GlobalParameters *params, double **rows, int *labels_out,
                            int **index, int R, int n_features, const double *mean,
                            const double *stddev, const BoostEnsemble *boost, double **data,
                            int n_classes, int **sparse, const int *features, const int *subset,
                            const int *labels, int n);

// The learner table's record (single/learner-family.h).
struct LearnerFamily;
extern const LearnerFamily kDecorateLearners;
