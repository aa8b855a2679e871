// TLUSBoost: two-class boosting with Tomek-link-like undersampling of the larger
// class (Kumar, Biswas and Devi, "TLUSBoost algorithm: a boosting solution for
// class imbalance problem", Soft Computing 2019).
//
// Every round trains a member on the resampled set (or the best of a candidate
// pool with "CrazyForest iterations" above 1), weighs it by ln((1 - e) / e) of its
// weighted error e (within the alpha bounds), multiplies the weights of the
// misclassified instances by exp(alpha), resamples by roulette and then thins the
// larger class of the resample out with TLRUS. The record answers through
// MarginBoostOutput.
#pragma once

struct GlobalParameters;
struct BoostEnsemble;

// "Ensemble size" members of "Multi-classifier base learner". n_classes other than
// 2: status 6, "Boosting method only valid for 2-class problems".
BoostEnsemble *TrainTLUSBoost(const GlobalParameters *params, double **data, int n,
                              const int *labels, int n_features, int n_classes, int **sparse,
                              const int *subset, const int *features);

// Undersampling of the larger class M among the n instances whose mask entry is
// non-zero (rows dense, or sparse with their index rows): every minority instance
// finds its nearest masked majority instance (the first of equal distances). A
// majority instance that is the nearest of more than "TLUSBoost t" minority
// instances leaves the mask; one that is the nearest of 1 to "TLUSBoost t" of them
// is compared with its own nearest remaining majority instance, and of the two the
// one member t of `boost` gives the lower class-M score (the candidate itself on
// equal scores) leaves the mask. A candidate without another remaining majority
// instance stays. A mask without both classes is left as it is.
// `source` and `order` (or NULL), when the rows are resampled from n instances of
// the caller (source[i] the one behind row i) whose distances `order` orders
// (ensembles/distance-order.h): the nearest instances are walked from the order
// instead of searched among the rows, with the same result.
struct CachedDistanceOrder;
void TLRUS(const GlobalParameters *params, const int *labels, int n, int *mask, double **data,
           const int *features, int n_features, int **index, int t, const BoostEnsemble *boost,
           const int *source = nullptr, CachedDistanceOrder *order = nullptr);

// The learner table's record (single/learner-family.h).
struct LearnerFamily;
extern const LearnerFamily kTLUSBoostLearners;
