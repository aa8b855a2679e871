// The forest and crazy-tree learners of the single-learner interface: 8 "RF",
// 15 "RForest", 16 "ExtraTree", 19 "CrazyTree", 20 "CrazyObliqueTree",
// 21 "NoisyForest", 22 "CraziestForest", 91 "iBRF", 104 "CSBBoost" (apply and
// release only: its imbalance trainer grows it), 109 "CrazyForest", 110
// "CrazyObliqueForest", 111 "BitCrazierForest" and 112 "CrazierForest". Each
// dispatcher case of those ids is one call here; the model slot holds the
// learner's record (rf_node ** for 8, Forest * for the forests, DTNode * for 19,
// ObliqueDTNode * for 20, ObliqueForest * for 110).
//
// A forest trainer that finds no feature or no instance leaves the slot empty; an
// empty slot classifies as class 0 with zero scores, has margin 0 and is released
// quietly.
#pragma once

struct GlobalParameters;

// True for the ids handled here.
bool IsForestLearner(int learner_id);

// Trains the learner and returns its model (or NULL). weights (one per instance,
// or NULL) reach the crazy tree and the crazy forests.
void *TrainForestLearner(const GlobalParameters *options, int learner_id, double **rows, int n,
                         const int *labels, int F, int C, int **index, const int *mask,
                         const int *instance_mask, const double *weights);

// The class of x; v (C doubles, may be NULL) receives the class scores (the
// normalised votes of a forest, the leaf frequencies of a tree, the vote counts of
// the small forest).
int ForestLearnerOutput(const GlobalParameters *options, int learner_id, const void *model,
                        const double *x, int F, const int *mask, int C, const int *x_index,
                        double *v);

// The margin of the true class y.
double ForestLearnerMargin(const GlobalParameters *options, int learner_id, const void *model,
                           const double *x, int y, int F, const int *mask, int C,
                           const int *x_index);

// Releases the model with the learner's own release and empties the slot. An
// empty slot of the single trees (19, 20) ends the run with status 4, "Attempt to
// free NULL pointer"; an empty forest slot is released quietly.
void FreeForestLearner(const GlobalParameters *options, int learner_id, void **model);

// The records of these learners in the learner table (single/learner-family.h): every id above but
// 104, and 104 "CSBBoost", trained by TrainCSBBoostLearner (ensembles/csbboost.h).
struct LearnerFamily;
extern const LearnerFamily kForestLearners;
extern const LearnerFamily kCSBBoostLearners;

// A forest of trees trained here (ids 15, 16, 21, 22, 91, 109, 111, 112) frees its
// pointer trees once laid out flat (1, the default) unless the run draws kappa-error
// diagrams; 0 keeps them (tests). The answers are the same.
extern int forest_learner_drops_trees;
