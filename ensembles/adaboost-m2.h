// AdaBoost.M2 (53) and AdaBoost.MH (56) for single-label data (Freund and
// Schapire 1997; Schapire and Singer 1999): boosting over weights D[i][k] of
// (instance, class) pairs instead of instances. Members are ordinary multi-class
// base learners trained on roulette samples drawn by the instances' row sums of
// D; the result is answered, margined and released like AdaBoost's
// (ensembles/ensemble.h).
//
//   M2: eps = 0.5 sum_i sum_{k != y_i} (1 - p_i(y_i) + p_i(k)) D[i][k],
//       beta = eps / (1 - eps) within [0, 100], D[i][k] *= beta^(1 + p_i(y_i) - p_i(k));
//   MH: eps = 0.5 sum_{i: c_i != y_i} (D[i][y_i] + D[i][c_i]),
//       D[i][k] *= exp(-(alpha / 2) sigma tau), sigma = +-1 by k = y_i, tau = +-1 by k = c_i;
// with alpha = ln(1 / beta) within the alpha bounds, and D normalised after each
// member. A member whose loss is at most 1e-6 gets beta = 100, so the minimum
// alpha, not the maximum, and the M2 exponent has no factor 1/2: both as the
// method has always been defined here. The MH update takes half the vote weight:
// with all of it the weights overshoot so far that the ensemble does worse than
// predicting no label.
#pragma once

struct GlobalParameters;
struct BoostEnsemble;
union LearnerModel;
struct MemberArrays;

// Trains "Ensemble size" members (the first on the whole set), AdaBoost.MH when
// `mh` is set, else AdaBoost.M2. Returns a new record for the caller's ensemble
// slot (release: FreeBoostEnsembleSlot).
BoostEnsemble *TrainAdaBoostM1(const GlobalParameters *params, double **rows, int n,
                               const int *classes, int n_features, int n_classes, int **sparse,
                               const int *subset, const int *features, bool mh);

// Scores the member on the whole training set, writes its alpha into *alpha and
// updates D (n x n_classes) in place (D and new_D are the same matrix), then
// normalises it. With `arrays`, the member arrays it was trained from, a tree
// member's classes and scores come from its training (KeptMemberAnswers).
void GenerateAdaBoostM2Sample(const GlobalParameters *params, const LearnerModel *member,
                              double **D, double **new_D, double *alpha, int n, int n_classes,
                              double **rows, const int *classes, int n_features, int base,
                              int **sparse, const int *features, const int *subset, bool mh,
                              const MemberArrays *arrays = nullptr);

// 1 (the default): AdaBoost.M2 and AdaBoost.MH read a tree member's answers on the
// training set from its training; 0 applies it again (tests).
extern int m2_kept_answers;

// The learner table's record of AdaBoost.M2 (row flag 0) and AdaBoost.MH (1)
// (single/learner-family.h).
struct LearnerFamily;
extern const LearnerFamily kAdaBoostM2Learners;
