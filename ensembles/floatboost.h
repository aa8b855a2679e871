// FloatBoost (Li and Zhang, "FloatBoost learning and statistical face
// detection", IEEE TPAMI 2004), learner 31: boosting by resampling in which each
// new member is included and members are then excluded again while leaving one
// out beats the best ensemble of that smaller size seen so far. Members vote with
// equal weight through AdaBoostOutput (ensembles/ensemble.h).
#pragma once

struct GlobalParameters;
struct BoostEnsemble;

// Trains up to "Ensemble size" members of "Multi-classifier base learner" (at
// most 100 iterations of one inclusion and any number of exclusions); an
// "Ensemble size" below 1 trains nothing. Writes "@FloatBoost final ensemble
// size: %d\n" to the output file. Returns a new record whose T is the final size
// (its arrays keep "Ensemble size" entries) for the caller's ensemble slot
// (release: FreeBoostEnsembleSlot). Allocation failures: status 4,
// "TrainAdaBoost: <variable>".
BoostEnsemble *TrainFloatBoost(const GlobalParameters *params, double **data, int n,
                               const int *labels, int n_features, int n_classes, int **sparse,
                               const int *subset, const int *features);

// w_i = exp(-m_i), m_i the margin of instance i's true class under the ensemble
// in `slot` (learner 31), then normalised: the weights depend on the current
// ensemble only, not on the incoming w.
void UpdateFloatBoostWeights(const GlobalParameters *params, int n_features, int n_classes,
                             int **sparse, const int *features, double **data, int n,
                             const int *labels, const int *subset, double *w, void **slot);

// 1 (the default): each inclusion adds the new member's votes to the kept counts,
// and with two classes the errors without each member are found together from the
// instances one vote can turn, and the next weights once per vote count and label;
// 0 counts every vote again, scores each member's removal over every instance and
// weighs every instance on its own (tests).
extern int floatboost_shortcuts;

// The record of "FloatBoost" in the learner table (single/learner-family.h).
struct LearnerFamily;
extern const LearnerFamily kFloatBoostLearners;

// Each round's sample is drawn as sources alone over a roulette kept from round to
// round, and a tree member grows from their counts (TrainDrawnMember) (1, the
// default); 0 fills the member arrays' entries (DrawMemberArrays) and trains on
// them (tests). The same members.
extern int floatboost_drawn_members;
