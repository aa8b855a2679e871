// Two ensemble learners of the common frame (ensembles/trainer-frame.h) that look
// at the neighbourhoods of the training set and answer through AdaBoostOutput.
//
// - A-Bagging (87): one member per k-means cluster of the training set ("Ensemble
//   size" clusters; empty ones leave no member), weighted by its accuracy on the
//   whole training set. The members train side by side (TrainMembersInParallel,
//   ensembles/members.h).
// - LocalBoost (89): boosting with a local error: each instance's error is the
//   weighted share of misclassified instances among its "LocalBoost k" nearest
//   neighbours, the mean of those shares weighs the member, and the weights move
//   by exp(+-alpha / "LocalBoost beat"), kept within [0, 100000].
#pragma once

struct GlobalParameters;
struct BoostEnsemble;

// Writes "@A-Bagging actual ensemble size: %d\n" with the members kept into the
// output file. Allocation failures: status 4, "TrainA_Bagging: <variable>".
BoostEnsemble *TrainA_Bagging(const GlobalParameters *params, double **data, int n,
                              const int *labels, int n_features, int n_classes, int **sparse,
                              const int *subset, const int *features);

// "Ensemble size" members; the first learns the training set in its order. A local
// error above 0.5 or at most 1e-6 gives the bound alpha and a Poisson restart of
// the weights. Allocation failures: status 4, "TrainLocalBoost: <variable>".
BoostEnsemble *TrainLocalBoost(const GlobalParameters *params, double **data, int n,
                               const int *labels, int n_features, int n_classes, int **sparse,
                               const int *subset, const int *features);

// LocalBoost's local error: the mean over the instances of (sum over the instance's
// neighbours j of w_j (1 - ok_j)) / (sum of their w_j); `neighbours` holds k
// instance numbers per instance, -1 for an empty place; an instance whose
// neighbours weigh nothing adds 0.
double LocalError(int **neighbours, int n, int k, const double *w, const char *ok);

// The learner table's records (single/learner-family.h).
struct LearnerFamily;
extern const LearnerFamily kABaggingLearners;
extern const LearnerFamily kLocalBoostLearners;
