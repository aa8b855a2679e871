// Two multi-class boosting trainers of the common frame (ensembles/trainer-frame.h).
//
// - GrPloss (80), boosting on the pseudo-loss of class scores: every
//   member's class scores p give each instance the margin-like term u = p(y) -
//   mean of the other classes' scores; the edge r = sum w u weighs the member with
//   ln((1 + r) / (1 - r)) and the weights fall by exp(-alpha u / 2). It answers
//   with the member-weighted sum of the class scores (GrPlossOutput).
// - NNBoost (81): every member's sample is drawn with weights inversely
//   proportional to each instance's distance from the centroid of its class, the
//   centroids taken over the instances the previous member classified correctly; it
//   answers through AdaBoostOutput with member weights (1 - e) / e.
//
// Both keep instance-mask entries in their member arrays always (the caller's, or 1).
#pragma once

struct GlobalParameters;
struct BoostEnsemble;

// "Ensemble size" members of "Multi-classifier base learner". Allocation failures:
// status 4, "TrainGrPloss: <variable>".
BoostEnsemble *TrainGrPloss(const GlobalParameters *params, double **data, int n, const int *labels,
                            int n_features, int n_classes, int **sparse, const int *subset,
                            const int *features);

// score(c) = sum_t alpha_t p_t(c); the first class of highest score; probabilities
// the scores over their sum (left as they are below 1e-4); margin from them as
// ScoreMargin (ensembles/trainer-frame.h).
int GrPlossOutput(const GlobalParameters *params, const BoostEnsemble *boost, const double *x,
                  int n_features, int n_classes, const int *x_index, const int *features,
                  double **train_data, int n_train, const int *train_labels,
                  const int *train_subset, int true_label, int **train_sparse,
                  double *probabilities, double *margin);

// "Ensemble size" members; with n = 0 every member learns the empty set and gets
// "Boosting maximum alpha". Allocation failures: status 4, "TrainNNBoost: <variable>".
BoostEnsemble *TrainNNBoost(const GlobalParameters *params, double **data, int n, const int *labels,
                            int n_features, int n_classes, int **sparse, const int *subset,
                            const int *features);

// One weight per instance (all n): 1 / d, d the distance (under the feature mask)
// from the instance to the mean of the instances of its class whose mask entry is
// 1 (a zero row for a class without one), or 100000 when d is at most 1e-6.
// Sparse rows are added at their features; the centroids are then made sparse.
void GetNNBoostWeights(double **data, int n, const int *labels, int **sparse, const int *mask,
                       int n_classes, int n_features, const int *features, double *weights);

// The learner table's records (single/learner-family.h).
struct LearnerFamily;
extern const LearnerFamily kGrPlossLearners;
extern const LearnerFamily kNNBoostLearners;
