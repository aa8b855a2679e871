// Two two-class boosting learners that resample the training set by roulette draws
// after every member and differ in how they weight the instances.
//
// - EmphasisBoost (57; Gómez-Verdejo, Ortega-Moral, Arenas-García and
//   Figueiras-Vidal, "Boosting by weighting critical and erroneous samples",
//   Neurocomputing 2006): with f the ensemble's output 2 q - 1 (q its class-1
//   probability under RealAdaBoostOutput) and s = 2 y - 1, every instance weighs
//   exp(lambda (f - s)^2 - (1 - lambda) f^2): lambda = 1 stresses the errors,
//   lambda = 0 the instances near the boundary. A member's vote weight comes from
//   its edge r = sum w s (2 p - 1) as 0.5 ln((1 + r) / (1 - r)); it answers through
//   RealAdaBoostOutput, which does not read the weights (the CrazyTree removal
//   clause does).
// - Vote-boosting (64; Sabzevari, Martínez-Muñoz and Suárez, "Vote-boosting
//   ensembles", Pattern Recognition 2018): an instance weighs I_x(p0, p1), the
//   regularised incomplete beta function of the smoothed share x = (votes for
//   class 1 + 1) / (members + 2) of the members so far, with the class priors as
//   its parameters; every member votes with weight 1 through AdaBoostOutput.
//
// Both are trainers of the common frame (ensembles/trainer-frame.h). The first
// member of each learns the whole training set.
#pragma once

#include <vector>

struct GlobalParameters;
struct BoostEnsemble;
struct MemberArrays;
union LearnerModel;

// "Ensemble size" members of "Multi-classifier base learner". n_classes other than
// 2 ends the run with status 6, "Discrete/Real/Modest AdaBoost only valid for
// 2-class problems". Allocation failures: status 4, "TrainEmphasisBoost: <variable>".
BoostEnsemble *TrainEmphasisBoost(const GlobalParameters *params, double **data, int n,
                                  const int *labels, int n_features, int n_classes, int **sparse,
                                  const int *subset, const int *features);

// EmphasisBoost's update after member t (already in boost->bcs[t]): writes member
// t's vote weight into *alpha_t and the new instance weights, normalised, into w
// (n doubles; the new weights do not depend on the old ones, which only weigh the
// edge). The record's T is t + 1 while the ensemble's probabilities are taken and
// restored afterwards. `kept` (or NULL), when it holds RealAdaBoostOutput's vote
// sums of members 0 .. t - 1 on the n instances (F0, F1 of instance i at 2i, 2i +
// 1, the sum S at 2n; AddRealVote), gains member t's vote and gives the ensemble's
// probabilities instead of applying every member again. `m` (or NULL): the member
// arrays member t was grown on, whose kept leaves give its answers
// (KeptMemberAnswers).
void GenerateEmphasisSample(const GlobalParameters *params, BoostEnsemble *boost, int t, double *w,
                            double *alpha_t, int n, double lambda, double **data, const int *labels,
                            int n_features, int **sparse, const int *features, const int *subset,
                            std::vector<double> *kept = nullptr, const MemberArrays *m = nullptr);

// "Ensemble size" members, all voting with weight 1. n_classes other than 2 ends
// the run with status 6, "Vote-Boosting only valid for 2-class problems". A
// training set without one of its classes has no beta prior: its members learn
// uniform resamples. Allocation failures: status 4, "TrainVoteBoosting: <variable>".
BoostEnsemble *TrainVoteBoosting(const GlobalParameters *params, double **data, int n,
                                 const int *labels, int n_features, int n_classes, int **sparse,
                                 const int *subset, const int *features);

// The learner table's records of EmphasisBoost and Voting-boost (single/learner-family.h).
struct LearnerFamily;
extern const LearnerFamily kEmphasisBoostLearners;
extern const LearnerFamily kVoteBoostingLearners;
