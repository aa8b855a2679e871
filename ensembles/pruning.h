// Thinning a trained BoostEnsemble on the training set it was trained on: removing
// the k worst members, greedy pruning while the ensemble's score does not drop,
// and EPIC (ensemble pruning via individual contribution ordering; Lu, Wu, Zhu and
// Bongard, KDD 2010), which switches off the votes of all but the best share.
#pragma once

struct GlobalParameters;
struct BoostEnsemble;

// Score of member t on the n instances by "Cross-validation performance measure":
// a confusion matrix of member t's classes (every instance counts; the subset is
// only handed on as the training-set argument) turned into a score by
// EnsembleScoreOfMeasure.
double EvaluateMember(const GlobalParameters *params, const BoostEnsemble *ensemble, int t,
                      double **data, int n_features, int n_classes, int **sparse,
                      const int *features, const int *labels, const int *subset, int n);

// Score of the whole ensemble (AdaBoostOutput) by `measure`, an index of the
// `performance` table.
double EvaluateAdaBoostEnsemble(const GlobalParameters *params, const BoostEnsemble *ensemble,
                                double **data, int n_features, int n_classes, int **sparse,
                                const int *features, const int *labels, const int *subset, int n,
                                int measure);

// The score of a measure from a filled measures record: Accuracy accuracy, Kappa
// kappa / 2 + 0.5, F1Macro macro F1, CEN 1 - CEN, F1Micro micro F1, MCC MCC; any
// other measure the mean of those five values other than micro F1.
struct PerformanceMeasures;
double EnsembleScoreOfMeasure(const PerformanceMeasures &m, int measure);

// Releases every member whose |alpha| <= 1e-6 (ClassifierFree), in slot order: the
// last member (with its side votes) moves into the freed place and is examined
// there, and T decreases. The arrays are not reallocated.
void ReleaseSwitchedOffMembers(const GlobalParameters *params, BoostEnsemble *ensemble,
                               int n_classes, int n_features);

// Sets the alphas of the k members of lowest score to 0 (scores: T doubles, higher
// better, or NULL to score each member with EvaluateMember in a parallel loop),
// then releases every member whose |alpha| <= 1e-6, moving the last member into
// its place and lowering T, and writes "Effective ensemble size after pruning:
// %d\n" into the output file. k <= 0 switches nothing off; k >= T clears all.
void RemovekWorstMembers(const GlobalParameters *params, BoostEnsemble *ensemble, double **data,
                         int n_features, int n_classes, int **sparse, const int *features,
                         const int *labels, const int *subset, int n, int k, const double *scores);

// Greedy pruning from the worst-scored member up: a member is switched off when
// the ensemble's score by "CrazyForest performance measure" stays at least the
// baseline (strictly above it unless "CrazyForest prune with no improvement"),
// then compacted as in RemovekWorstMembers. Returns the number removed.
int PruneEnsembleMembers(const GlobalParameters *params, BoostEnsemble *ensemble, double **data,
                         int n_features, int n_classes, int **sparse, const int *features,
                         const int *labels, const int *subset, int n);

// EPIC: orders the members by their contribution to the ensemble's votes on the n
// training instances (the ensemble's class probabilities come from
// ClassifierProbabilities with `learner_id`, the ensemble's own id) and keeps the
// ceil(T(1 - p)) members of highest contribution voting (all when p <= 0, none
// when p >= 1); the other alphas become 0. Members are not released or moved.
// Note the order: n and labels before n_features and n_classes, the subset before
// the feature mask.
void EnsembleEPICPrune(const GlobalParameters *params, int learner_id, void *const *ensemble_slot,
                       double **data, int n, const int *labels, double p, int n_features,
                       int n_classes, int **sparse, const int *subset, const int *features);
