// ExtremeBoost and ExtremeBoostC: AdaBoost with roulette resampling whose members
// are chosen after training by the weight vectors they learned from.
//
// Every member is trained on a roulette sample of the caller's set drawn by the
// weight vector of its round (the AdaBoost rule, GenerateAdaSample, with a Poisson
// restart after a useless or perfect member), and that vector is remembered. After
// the last round only a few members keep their vote:
// - ExtremeBoost (107, flag 0) keeps the s - 1 members trained on the weights
//   farthest (Euclidean) from the uniform vector and the one nearest to it (member
//   0, whose weights are uniform, unless distances tie), s = "ExtremeBoost size";
// - ExtremeBoostC (108, flag 1) clusters the members' weight vectors into
//   s clusters by k-means and keeps one member per cluster (SelectMembers).
// The other members are released. Both answer through AdaBoostOutput; they take
// any class count, sparse data and both masks. A trainer of the common frame
// (ensembles/trainer-frame.h).
#pragma once

struct GlobalParameters;
struct BoostEnsemble;

// "Ensemble size" rounds with "Multi-classifier base learner" members, then the
// selection of `cluster` (1: ExtremeBoostC, 0: ExtremeBoost) and the release of
// every member whose alpha is 0. With CrazyTree members and "CrazyForest remove
// worst trees ratio" r above 1e-6, "Removed %d trees from ensemble\n" reports
// trunc(T - (1 - r) T0) (T0 members trained, T kept) and, when that is above 0,
// the trunc(T r) worst members are removed. "ExtremeBoost size" below 1 ends the
// run with status 6, "ExtremeBoost size must be 1 or more". Allocation failures:
// status 4, "TrainExtremeBoost: <variable>".
BoostEnsemble *TrainExtremeBoost(const GlobalParameters *params, double **data, int n,
                                 const int *labels, int n_features, int n_classes, int **sparse,
                                 const int *subset, const int *features, int cluster);

// Clusters the first ensemble->T rows of `weight_rows` (n doubles each, one per
// member) into k clusters (at most one per member) with kMeans ("k-Means maximum
// iterations") and keeps in every cluster the alpha of one member: the one of
// largest alpha with "ExtremeBoostC choose best alpha" (the first of equal ones),
// else the one whose row is nearest to the cluster's centroid; every other alpha
// becomes 0 and an empty cluster keeps nobody. Writes "Alphas: " and the new
// alphas (PrintVector) into the output file.
void SelectMembers(const GlobalParameters *params, BoostEnsemble *ensemble, double **weight_rows,
                   int k, int n);

// The learner table's record (single/learner-family.h); the row's flag is
// `cluster`.
struct LearnerFamily;
extern const LearnerFamily kExtremeBoostLearners;
