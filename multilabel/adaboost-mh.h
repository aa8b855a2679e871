// AdaBoost.MH over (instance, label) pairs: RealAdaBoost.MH (method 66) and
// DiscreteAdaBoost.MH (67). Every round trains one two-class member per label on a
// sample drawn by that label's pair weights, then reweights the pairs; a label is
// predicted when enough rounds' members predict it.
#pragma once

struct GlobalParameters;
struct MLEnsemble;
union LearnerModel;

// Trains into ensemble->adaboost: T = "ML ensemble size" rounds of L members of
// "Multi-classifier base learner", round 0 on the whole training set, later rounds
// on samples drawn (in label order, before the round's parallel training) by the
// pair weights. Then sets the threshold ("ML ensemble threshold", or the
// resubstitution choice). S only restricts the threshold search; label_selection
// is not used. Base learners k-NN (1), 1-NN (9), Rk-NN (18) and OVO (24) end the
// run with status 6 ("Invalid base learner for AdaBoost.MH/AdaBoost.MR"), an
// ensemble learner with status 6 ("Base learner for AdaBoost.MH/AdaBoost.MR cannot
// be an ensemble").
void TrainAdaBoostMH(GlobalParameters *params, MLEnsemble *ensemble, double **data, int n,
                     int **labels, int *n_labels, int L, int n_features, int *S, int **index,
                     int **label_selection, int *subspace, bool real, bool cross_validate);

// The reweighting of one round: the members `round` (L slots of learner `base`)
// classify every training instance and W (n x L) is updated by the real rule
// (presence = the negated class-0 score) or the discrete rule, with every exponent
// multiplied by alpha, then normalised. Returns the round's alpha (discrete) or
// alpha (real).
double AdaBoostMHUpdateWeights(const GlobalParameters *params, int n, LearnerModel *round,
                               double **data, int **labels, int *n_labels, double alpha, int L,
                               int n_features, int **index, double **W, int *subspace, bool real,
                               int base);

// Classifies x: label l is predicted when the vote weight of the rounds whose
// member predicts it reaches T x threshold; scores[L] are the votes normalised by
// their sum. Both flags are set.
void AdaBoostMHClassifyInstance(const GlobalParameters *params, double *x, int *x_index,
                                const MLEnsemble *ensemble, double **train_data, int L,
                                int n_features, int **train_index, int *subspace, int *predicted,
                                double *scores, int *n_predicted, int n_train, bool *classification,
                                bool *ranking);

// Releases every member, the rounds and alpha.
void FreeAdaBoostMHEnsemble(const GlobalParameters *params, MLEnsemble *ensemble, int L,
                            int n_features);

// The record of the method table (multilabel/ml-method-family.h).
struct MLMethodFamily;
extern const MLMethodFamily kAdaBoostMHMethods;
