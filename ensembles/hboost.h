// HBoost (65), a heterogeneous boosting ensemble: one AdaBoost.M1 sub-ensemble per
// base learner switched on by "HBoost models" (positions 1 to 6: SVM, ELM, NBC,
// GaussianNBC, DT(C4.5), LR), then, rank by rank of member weight, the combination
// of sub-ensembles whose members of that rank disagree most on the training set
// keeps them, with the mean weight of the rank, and the others get weight 0. The
// disagreement of L chosen members on an instance with m of them right is
// min(m, L - m) / (L / 2), averaged over the instances. The output is the weighted
// vote of every member of every sub-ensemble.
//
// A trainer of the common frame (ensembles/trainer-frame.h) with a record of its own.
#pragma once

struct GlobalParameters;
struct BoostEnsemble;

// The record: `count` sub-ensembles (0 to 6), in the order of their positions.
struct HBoostEnsemble {
  int count;
  BoostEnsemble **boost;
};

// The learner ids of positions 1 to 6 of "HBoost models".
inline constexpr int kHBoostModelCount = 6;
extern const int kHBoostModels[kHBoostModelCount];

// Trains the sub-ensembles side by side (each with a private copy of the options
// naming its base learner, and a generator state of its own, so the caller's
// options are never changed and a fixed seed gives the same record with any thread
// count), then sets the member weights rank by rank. With one sub-ensemble every
// member keeps its weight. Allocation failures: status 4, "TrainHBoost: hboost",
// "TrainHBOost: hboost->boost", "main: rank"; a sub-ensemble's own refusals and
// failures end the run inside its training.
HBoostEnsemble *TrainHBoost(const GlobalParameters *params, double **data, int n, const int *labels,
                            int n_features, int n_classes, int **sparse, const int *subset,
                            const int *features);

// The combination search over one rank: `members` names one member of each
// sub-ensemble; `choice` (count ints) receives 1 for the sub-ensembles of the most
// disagreeing combination of two or more (the lowest pattern among equals). With
// fewer than two sub-ensembles `choice` is left as it was.
void GetBestCombinationUsingEntropy(const GlobalParameters *params, const HBoostEnsemble *hboost,
                                    const int *members, double **data, int **sparse, int n,
                                    const int *labels, const int *subset, const int *features,
                                    int n_features, int n_classes, int *choice);

// Weighted vote of every member of every sub-ensemble (members of weight 0 are
// applied too); probabilities: the scores normalised by their sum (left as they
// are below 1e-4); margin on the normalised scores: p(answer) minus the best other
// for a right answer, else p(true) - p(answer). The first class of highest score;
// class 0 for an empty record.
int HBoostOutput(const GlobalParameters *params, const HBoostEnsemble *hboost, const double *x,
                 int n_features, int n_classes, const int *x_index, const int *features,
                 double **train_data, int n_train, const int *train_labels, const int *train_subset,
                 int true_label, int **train_sparse, double *probabilities, double *margin);

// Releases every sub-ensemble (its weights, members and member array, and its
// record block) and the sub-ensemble array; a missing array ends the run with
// status 4, "Attempt to free NULL pointer". The HBoost record block stays.
void FreeHBoost(HBoostEnsemble *hboost, const GlobalParameters *params, int n_classes,
                int n_features);

// The learner table's record of HBoost (single/learner-family.h).
struct LearnerFamily;
extern const LearnerFamily kHBoostLearners;
