// Bagging (Breiman, "Bagging predictors", Machine Learning 1996) for three
// learners: Bagging (28) and CascadeVoting (60) train the same bootstrap ensemble
// and differ only in their output; BBOB (66) trains a larger bootstrap pool and
// keeps the members that a boosting pass over the pool chooses.
#pragma once

struct GlobalParameters;
struct BoostEnsemble;

// Trains T members of "Multi-classifier base learner" (T = "Ensemble size", or
// "BBOB maximum size" with bbob), member 0 on the whole training set and every
// later one on a uniform bootstrap sample of n draws (a sample is drawn after the
// last member too). Every alpha is 1.0. With bbob the members not chosen by the
// BBOB selection get alpha 0 (one random member keeps its vote when none is
// chosen) and "@BBOB actual ensemble size: %d\n" goes into the output file.
// Returns a new record for the caller's ensemble slot. A size below 0 ends the run
// with status 6; allocation failures with status 4, "TrainBagging: <variable>".
BoostEnsemble *TrainBagging(const GlobalParameters *params, double **data, int n, const int *labels,
                            int n_features, int n_classes, int **sparse, const int *subset,
                            const int *features, bool bbob);

// The records of "Bagging", "BBOB" (flag 1) and "CascadeVoting" in the learner table
// (single/learner-family.h).
struct LearnerFamily;
extern const LearnerFamily kBaggingLearners;
extern const LearnerFamily kCascadeVotingLearners;

// Whether BBOB's selection takes its tree members' answers to the training rows,
// given once for all rows together (true, the default), or asks a member for a
// row's class each time it weighs it (tests); the same choices.
extern bool bbob_member_answers_kept;
