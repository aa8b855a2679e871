// WHMBoost (105), the weighted hybrid ensemble for imbalanced two-class data: a
// boosting learner whose members are of two kinds, a C4.5-style decision tree
// (DT(C4.5)) with probability "Weighted Hybrid Ensemble DT probability" and an SVM
// otherwise. Before every member the training set is rebalanced at random (random
// undersampling with probability "Weighted Hybrid Ensemble p1", adjustable random
// balance with probability "Weighted Hybrid Ensemble p2", the whole set
// otherwise; ensembles/random-balance.h) and resampled by roulette over the
// carried weights. Member t's real score h_t(x) = 2 p_t(1 | x) - 1 gives the
// exponential update w(i) <- w(i) exp(-alpha_t y_i h_t(x_i)), y in {-1, 1}, with
// alpha_t = 0.5 ln((1 - e) / e) of its weighted error e. The ensemble answers by
// the alpha-weighted vote of its members' classes.
//
// A trainer of the common frame (ensembles/trainer-frame.h) with a record of its
// own, since its members differ in learner id.
#pragma once

#include <cstdio>

struct GlobalParameters;
union LearnerModel;

// T members, member t of learner base[t] (DT(C4.5) or SVM) in bcs[t], voting with
// weight alpha[t]. An SVM member's support vectors have the numbers
// sv_numbers[t] (NumberSupportVectors, svm/svm-adapter.h), or NULL; sv_numbers
// is NULL for a record without them.
struct HybridEnsemble {
  int T;
  double *alpha;
  LearnerModel *bcs;
  int *base;
  int **sv_numbers;
};

// "Ensemble size" members on the caller's two-class dense set. A class without
// instances gets one: a uniformly drawn instance is relabelled in the trainer's own
// copy of the labels (the caller's array is never written). A minority class of at
// most 5 instances is never rebalanced. Refusals, in this order: n_classes other
// than 2 (status 6, "TrainWeightedHybridEnsemble only valid for two class
// problems"); sparse data ("Sparse format for TrainWeightedHybridEnsemble
// method"), a partial instance mask ("TrainWeightedHybridEnsemble for subset
// selection") or feature mask ("TrainWeightedHybridEnsemble for subspace
// selection"), status 1. Allocation failures: status 4,
// "TrainWeightedHybridEnsemble: <variable>".
HybridEnsemble *TrainWeightedHybridEnsemble(const GlobalParameters *params, double **data, int n,
                                            const int *labels, int n_features, int n_classes,
                                            int **sparse, const int *subset, const int *features);

// Tests only: false makes every adjustable random balance search its rows' SMOTE
// neighbours afresh (the plain road) instead of keeping each row's list from one
// round to the next, walked from the set's ordered distances.
extern bool hybrid_keeps_neighbours;
// Tests only: false makes the SVM members answer many rows (the training rows
// and the rows of HybridTwoClassOutputsOfRows) without their support vectors'
// numbers: each answer reads the vectors' values to find their kept dot
// products, or computes them, instead of finding them by number in one store
// for the set's rows and one for the rows answered, shared across labels.
extern bool hybrid_numbers_support_vectors;
// Tests only: false makes every member read copies of its round's rows (its trees
// over an index of the copies: the plain road) instead of the set's rows, and its
// trees the set's column index extended by the round's synthetic rows drawn.
extern bool hybrid_trees_read_set_index;

// The weighted vote (an output of the frame): score(c) = the summed alphas of the
// members answering c; the first class of highest score. `probabilities` receives
// the scores normalised by their sum, `margin` the raw score of the true class
// minus the best other score when the answer is right, else minus the answer's
// score (so a tie answered 0 gives a true class 0 the margin 0).
int HybridOutput(const GlobalParameters *params, const HybridEnsemble *hybrid, const double *x,
                 int n_features, int n_classes, const int *x_index, const int *features,
                 double **train_data, int n_train, const int *train_labels, const int *train_subset,
                 int true_label, int **train_sparse, double *probabilities, double *margin);

// Releases alpha, every member (ClassifierFree with its own learner id), base and
// the member array; the record block stays with its owner.
void FreeHybrid(HybridEnsemble *hybrid, const GlobalParameters *params, int n_classes,
                int n_features);

// The kappa-error diagram of the members on the n given instances
// (KappaErrorOfPredictions, ensembles/kappa-error.h): one "%lf, %lf\n" line per
// pair of members into `file_name` ("at" when append, else "wt"), the means into
// *kappa and *error (0 with fewer than two members).
void HybridKappaError(const GlobalParameters *params, const HybridEnsemble *hybrid, int n_features,
                      int n_classes, int **sparse, const int *features, double **data, int n,
                      const int *labels, double *kappa, double *error, const char *file_name,
                      bool append);

// The learner table's record (single/learner-family.h).
struct LearnerFamily;
extern const LearnerFamily kHybridEnsembleLearners;
