// Two two-class boosting trainers of the common frame (ensembles/trainer-frame.h)
// with confidence-rated members (h = 2 p - 1, p the member's class-1 score) that
// answer through MarginBoostOutput.
//
// - M-AdaBoost (86): every member learns a weighted sample of (int)(n "M-AdaBoost
//   p") instances forced to hold both classes, and its weighted error e is
//   discounted by its area A under the ROC curve: alpha = 0.5 ln((1 - V) / V) with
//   V = e (1 - A); weights w exp(-alpha h s), s = 2 y - 1.
// - SSAdaBoost (88): from the second member on, the instances with the highest
//   score L = (exp(-s alpha h) - c) exp(-s H) (H the ensemble's output so far, c a
//   threshold that shrinks by "SSAdaBoost delta" per member) leave the sampling and
//   the error: they look like noise. The number of instances kept is printed on
//   standard output ("%d\n") per member from the second on.
#pragma once

struct GlobalParameters;
struct BoostEnsemble;

// "Ensemble size" members on samples of (int)(n "M-AdaBoost p") instances, two at
// least (one for n = 1). A training set without one of the two classes cannot
// complete a sample: the sample is then taken as drawn. n_classes other than 2:
// status 6, "Boosting method only valid for 2-class problems".
BoostEnsemble *TrainM_AdaBoost(const GlobalParameters *params, double **data, int n,
                               const int *labels, int n_features, int n_classes, int **sparse,
                               const int *subset, const int *features);

// "Ensemble size" members. The weights of the instances a member gets wrong (s h <
// 0) fall by exp(-alpha), the others keep theirs. The selection ranks the
// instances by L, equal scores in instance order, and the (int)(n "SSAdaBoost mu")
// + 1 first leave (at most n), so that equal scores cannot take more than that
// share out. When every instance has left the sampling, the sample is drawn by the
// weights alone. n_classes other than 2: status 6, "Boosting method only valid for
// 2-class problems".
BoostEnsemble *TrainSSAdaBoost(const GlobalParameters *params, double **data, int n,
                               const int *labels, int n_features, int n_classes, int **sparse,
                               const int *subset, const int *features);

// The learner table's records (single/learner-family.h).
struct LearnerFamily;
extern const LearnerFamily kMAdaBoostLearners;
extern const LearnerFamily kSSAdaBoostLearners;

// 1 (the default): SSAdaBoost keeps the vote of its members so far on the training
// instances from round to round; 0 applies them all again every round (tests).
extern int ssadaboost_kept_votes;

// 1 (the default): M-AdaBoost reads a tree member's area under the ROC curve from
// its training scores kept from its growth; 0 applies it to the training set again
// (tests).
extern int madaboost_kept_scores;
