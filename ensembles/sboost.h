// sBoost-1 (98) and sBoost-2 (99): two-class boosting whose instance weights
// carry, beside the exponential term, a penalty omega built from the instance's
// local class overlap theta (the share of its "sBoost k" nearest other instances
// that belong to the other class) and from how well the ensemble built so far
// separates it (a softmax of its normalised margins over the iterations):
//
//   w_i <- w_i exp(-alpha_t e_t(i) y_i - omega_i),   y_i, e_t(i) in {-1, +1},
//   omega_i = (sum_s alpha_s softmax_s(i)) / max_j (...) * alpha_t * theta_i.
//
// Member weights are alpha_t = 0.5 ln(A / B), A = the sum over the instances the
// member gets right of exp(-omega_i) + w_i, B = the sum of y_i e_t(i). Both ids
// share one trainer; they differ in the answer: sBoost-1 answers by the members'
// confidence-rated vote, sBoost-2 answers class 1 at once when all its "sBoost q"
// nearest training instances are of class 1. A trainer of the common frame
// (ensembles/trainer-frame.h).
#pragma once

struct GlobalParameters;
struct BoostEnsemble;

// "Ensemble size" members of "Multi-classifier base learner". e_t(i) is the
// member's answer as a sign (+1 for class 1, -1 for class 0). A member with A <= B
// gets "Boosting minimum alpha" and the next sample is drawn uniformly; one whose
// B is not above 0 (right on no more instances than it gets wrong) gets the
// minimum alpha and the update. Sparse data and both masks are accepted;
// instances outside the instance mask are never neighbours. "sBoost k" below 1
// gives every instance theta 0. n_classes other than 2: status 6, "sBoost only
// valid for two class problems". Allocation failures: status 4, "TrainsBoost:
// <variable>".
BoostEnsemble *TrainsBoost(const GlobalParameters *params, double **data, int n, const int *labels,
                           int n_features, int n_classes, int **sparse, const int *subset,
                           const int *features);

// The answer for x: with neighbour_test (sBoost-2) and q = "sBoost q" of at least
// 1, class 1 when all q nearest training instances are of class 1 (probabilities
// (0, 1), margin +1 for true class 1, else -1). Otherwise F = sum_t alpha_t (2
// p1_t - 1) over the members' class-1 scores, S the alpha sum: class 1 when F >=
// 0, probabilities (1 - p, p) with p = 0.5 F / S + 0.5, margin F / S for true
// class 1, else -F / S (F / S counts as 0 for an empty record).
int sBoostOutput(const GlobalParameters *params, const BoostEnsemble *boost, const double *x,
                 int n_features, const int *x_index, const int *features, double **train_data,
                 int n_train, const int *train_labels, const int *train_subset, int true_label,
                 int **train_sparse, double *probabilities, double *margin, bool neighbour_test);

// The learner table's records (single/learner-family.h): the row's flag (1 for
// sBoost-2) switches the neighbour test on. sBoost-1's record answers rows
// together; sBoost-2's answers instance by instance, where its neighbour search is
// shared by the labels of binary relevance.
struct LearnerFamily;
extern const LearnerFamily ksBoostLearners;
extern const LearnerFamily ksBoostNeighbourLearners;
