// Three boosting trainers of the common frame (ensembles/trainer-frame.h) that
// differ in how they weight the instances and when they stop.
//
// - SmoothBoost (71; Servedio, "Smooth boosting and learning with malicious
//   noise", JMLR 2003), two classes: every instance keeps a cumulative margin N =
//   sum_t (s (2 p_t - 1) - theta), s = 2 y - 1, and is drawn with the measure M = 1
//   while N < 0, else (1 - gamma)^(N / 2); boosting stops when the mean measure
//   falls below kappa. All members weigh 1.
// - EPIBoost (72), two classes: a mixture over K instance distributions, each
//   uniform but for an extra share epsilon on one instance; members learn samples
//   of the mixture, whose weights fall by exp(-alpha (1 - 2 e_k)) with e_k the
//   member's error under distribution k.
// - FlexBoost (73), any number of classes: AdaBoost whose every update takes, among
//   the strengths K, 1 and 1/K of the exponent, the one of smallest weighted error.
//
// SmoothBoost and EPIBoost answer through MarginBoostOutput, FlexBoost through
// AdaBoostOutput.
#pragma once

struct GlobalParameters;
struct BoostEnsemble;

// Members of "Multi-classifier base learner", each on a roulette sample by the
// measures (even the first, drawn uniformly); the record's T counts the members
// trained (at most "Ensemble size"). n_classes other than 2: status 6,
// "Discrete/Real/Modest AdaBoost only valid for 2-class problems".
BoostEnsemble *TrainSmoothBoost(const GlobalParameters *params, double **data, int n,
                                const int *labels, int n_features, int n_classes, int **sparse,
                                const int *subset, const int *features);

// K = "EPIBoost r", or n when it is 0, negative or above n. With "EPIBoost early
// finish" set, a member whose mixture error exceeds 0.5 ends the training and is
// released (the first member is kept); the record's T counts the members kept, and
// "@EPIBoost effective ensemble size: %d\n" goes to the output file (also after a
// full run). n_classes other than 2: status 6, "Discrete/Real/Modest AdaBoost only
// valid for 2-class problems".
BoostEnsemble *TrainEPIBoost(const GlobalParameters *params, double **data, int n,
                             const int *labels, int n_features, int n_classes, int **sparse,
                             const int *subset, const int *features);

// "Ensemble size" members; member t + 1 learns a sample drawn with the weights in
// force before member t's update (member 0 the whole set). An error above 0.5 or
// at most 1e-6 gives the bound alpha and a Poisson restart of the weights.
BoostEnsemble *TrainFlexBoost(const GlobalParameters *params, double **data, int n,
                              const int *labels, int n_features, int n_classes, int **sparse,
                              const int *subset, const int *features);

// FlexBoost's choice for a weighted error e and "FlexBoost K": the factor of the
// exponent (K, 1 or 1/K) whose error (K e, e or e / K) is the smallest, written
// into *error; 1/K when they are all equal.
double FlexBoostStrength(double e, double K, double *error);

// The learner table's records (single/learner-family.h).
struct LearnerFamily;
extern const LearnerFamily kSmoothBoostLearners;
extern const LearnerFamily kEPIBoostLearners;
extern const LearnerFamily kFlexBoostLearners;
