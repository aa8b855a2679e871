// Three two-class boosting trainers of the common frame (ensembles/trainer-frame.h)
// for class-imbalanced data, whose members learn samples balanced or tilted
// towards the minority class; all three answer through AdaBoostOutput.
//
// - MPSUBoost (101): every member learns the minority class's weighted bootstrap
//   and as many majority instances, picked evenly from the majority's weighted
//   bootstrap ranked by distance to the iteration's representative (farthest
//   first, the nearest last).
//   The representatives are chosen once: the majority, ranked by distance to its
//   mean, is cut into T bands, and each band gives the instance farthest from the
//   representatives chosen before. Member weights are half the log-odds of the
//   weighted error, bounded, and the weights follow the members' real-valued
//   scores exponentially.
// - CUSBoost (102; Rayhan, Ahmed, Mahbub, Jani, Shatabda and Farid, "CUSBoost:
//   cluster-based under-sampling with boosting for imbalanced classification",
//   2017): every member learns the minority's weighted bootstrap and a share
//   ("CUSBoost undersampling ratio") of every k-means cluster of the majority's
//   weighted bootstrap; AdaBoost.M1's member weights and update.
// - AsymBC (103): before every member the weights are tilted towards the minority
//   class by a factor lambda from the imbalance ratio, the current ratio of the
//   class weights (which the tilt brings near balance) and the factors of the
//   earlier iterations (Lambda_m); then a weighted resample, and the exponential
//   update with the members' real-valued scores.
//
// Every one refuses, in this order: a class count other than 2 (status 6), sparse
// data, an instance mask that leaves out an instance and a feature mask that
// leaves out a feature (status 1); the messages name the method.
#pragma once

struct GlobalParameters;
struct BoostEnsemble;
struct EnsembleSet;
struct KMeansRows;

// Whether MPSUBoost's and CUSBoost's roulette draws find their places through a
// guide to the running sums (true) or by bisection of all of them; both give the
// same draws. For tests.
extern bool minority_boost_guided_draws;

// The k-means lists of the rows of s (HoldKMeansRows), reading those built once for
// every trainer of a set with the same values (the labels of binary relevance)
// while they are at hand. Each hold is given back by ReleaseKMeansRowsOfSet.
struct HeldKMeansRows {
  KMeansRows *rows = nullptr;
  bool shared = false;
};
HeldKMeansRows HoldKMeansRowsOfSet(const EnsembleSet &s);
void ReleaseKMeansRowsOfSet(HeldKMeansRows *held);

// min("Ensemble size", n_M - 1) members (n_M the majority count; class 0 is the
// majority on a tie), each trained on 2 n_m instances, half of each class. A
// training set of one class gives members that learn the majority's bootstrap
// alone. Allocation failures: status 4, "TrainMPSUBoost: <variable>".
BoostEnsemble *TrainMPSUBoost(const GlobalParameters *params, double **data, int n,
                              const int *labels, int n_features, int n_classes, int **sparse,
                              const int *subset, const int *features);

// "Ensemble size" members. Every iteration clusters the majority's bootstrap into
// min("CUSBoost k", n_M) clusters (kMeans, "k-Means maximum iterations") and keeps
// ceil(size x ratio) randomly chosen rows of each cluster of positive share. "CUSBoost
// k" below 1 or a ratio outside [0, 1] ends the run with status 6 (the key named);
// a member whose sample would be empty (one class, ratio 0) learns the majority's
// whole bootstrap. Allocation failures: status 4, "TrainCUSBoost: <variable>" and
// those of kMeans.
BoostEnsemble *TrainCUSBoost(const GlobalParameters *params, double **data, int n,
                             const int *labels, int n_features, int n_classes, int **sparse,
                             const int *subset, const int *features);

// "Ensemble size" members. Class 1 is the minority on a tie. A training set of one
// class has no imbalance ratio: its weights are not tilted (every lambda is 1).
// Allocation failures: status 4, "TrainAsymmetricBoostedClassifier: <variable>".
BoostEnsemble *TrainAsymmetricBoostedClassifier(const GlobalParameters *params, double **data,
                                                int n, const int *labels, int n_features,
                                                int n_classes, int **sparse, const int *subset,
                                                const int *features);

// The asymmetry factor of iteration m - 1 (m from 1) of T:
//   exp((log10(k) - L) / (T - m + 1) + (T - m) / (T - m + 1) ln(rho)),
// L the sum of log10(lambda[j]) over the earlier iterations j = 0 .. m - 2, rho the
// weight total of the class other than c over that of class c (100 when the
// latter is not above 1e-4 of their sum), k the imbalance ratio n_M / n_m. The
// exponent is kept within [-600, 600], so that the factor and the weights it
// scales stay finite whatever the imbalance.
double Lambda_m(const double *lambda, int T, int m, const double *w, int n, const int *labels,
                double k, int c);

// The learner table's records (single/learner-family.h).
struct LearnerFamily;
extern const LearnerFamily kMPSUBoostLearners;
extern const LearnerFamily kCUSBoostLearners;
extern const LearnerFamily kAsymBCLearners;
