// The multi-label ensembles whose members are whole multi-label models: EPS
// (method 51, members of PRUNEDSETS on the distinct instances of bootstrap
// samples), Bagging (63, members of "ML base classifier" on bootstrap samples) and
// AdaBoost.RE (64 real, 65 discrete: members on samples drawn by boosting weights
// of the (instance, label) pairs). All three vote against a threshold and share the
// vote classifier and the release; EPS and Bagging tune the threshold on the
// training set. Their members live in the shared BoostEnsemble record
// (ensembles/ensemble.h): `ml_bcs` here, `rounds` for AdaBoost.MH.
#pragma once

#include "ensembles/ensemble.h"

struct GlobalParameters;
struct MLEnsemble;
union MLClassifier;
union LearnerModel;

// True for the methods that need an ensemble record of their own (51 and 63 to
// 67); they cannot be members of an ensemble.
bool IsMultiLabelEnsembleMethod(int method);

// Ends the run with status 6 ("<method> needs an ensemble record") when ensemble
// is NULL: the ensemble methods keep their members there.
void RequireEnsembleRecordOf(const MLEnsemble *ensemble, int method);

// Trains EPS (bagging false) or Bagging (true) into ensemble->boost with T
// members of member_method. Each member trains on its own copy of the option
// record. A per-label selection ends the run with status 1 ("VAZUR for bagging
// ensembles"); a member method that needs an ensemble record of its own with
// status 6. The threshold is "EPS t" / "ML ensemble threshold", or the
// resubstitution choice (see SetEnsembleThresholdByResubstitution).
void TrainMultiLabelBagging(GlobalParameters *params, MLEnsemble *ensemble, double **data, int n,
                            int **labels, int *n_labels, int L, int n_features, int *S, int **index,
                            int **label_selection, int *subspace, int T, int member_method,
                            bool bagging);

// Trains RealAdaBoost.RE (real) or DiscreteAdaBoost.RE into ensemble->boost: T =
// "ML ensemble size" members of "ML base classifier", each on a sample drawn by the
// current pair weights ("ML resampling method"). A per-label selection ends the run
// with status 6 ("Partial selection not valid for AdaBoost.RE"), a selection with a
// zero entry with status 6 ("Selection not valid for AdaBoost.RE"), a member method
// that needs an ensemble record of its own with status 6.
void TrainAdaBoostByResampling(GlobalParameters *params, MLEnsemble *ensemble, double **data, int n,
                               int **labels, int *n_labels, int L, int n_features, int *S,
                               int **index, int **label_selection, int *subspace, bool real);

// Reweights W (n x L) after member `member` of method `base`: the member classifies
// the training set (the set itself as reference) and the real or discrete
// AdaBoost.RE rule is applied with vote weight alpha.
void AdaBoostREUpdateWeights(const GlobalParameters *params, int n, const MLClassifier *member,
                             double **data, int **labels, int *n_labels, double alpha, int L,
                             int n_features, int **index, double **W, int *subspace, int *S,
                             bool real, int base);

// Classifies x by the members' votes (EPS, Bagging, AdaBoost.RE): the members are
// asked through ClassifyInstance with the reference training set and per-instance
// arguments given; label l is predicted when its summed vote weight / T reaches
// the threshold; scores[L] are the votes normalised by their sum. Both flags are set.
void BaggingClassifyInstance(const GlobalParameters *params, const MLEnsemble *ensemble, double *x,
                             int *predicted, double *scores, bool *classification, bool *ranking,
                             double **train_data, int n_train, int **train_labels,
                             int *train_n_labels, int L, int *n_predicted, int features,
                             int *x_index, int **train_index, int *S, int **cache, int instance,
                             int **label_selection, int *subspace);

// Releases every member (FreeMLClassifier with n_train), the members and alpha.
void FreeBaggingEnsemble(GlobalParameters *params, MLEnsemble *ensemble, int L, int n_features,
                         int n_train);

// The resubstitution choice of the vote threshold, when "ML ensemble set threshold
// by resubstitution" is on, "Cross-validate multi-label hyper-parameters" off and
// some evaluation weight is above 0 (ThresholdSearchHasObjective):
// votes (n x L, the ensemble's summed vote weights on the training instances) are
// turned into predictions for each candidate 0.1, 0.2, ..., 0.9 (label l when
// votes[l] / T >= t, or votes[l] >= T t when per_round is set) and scored with
// EvaluateFoldPerformance over the instances that S selects (all when NULL); the
// first strictly best candidate (scores start at -1) becomes ensemble->threshold
// (0.0 when none beats -1) and "@ML ensemble best cross-validated threshold:
// %3.1lf\n" goes into the output file. `method` is handed to the score.
void SetEnsembleThresholdByResubstitution(const GlobalParameters *params, MLEnsemble *ensemble,
                                          int method, double **votes, int T, bool per_round,
                                          double **data, int n, int **labels, int *n_labels, int L,
                                          int n_features, int *S, int **index, int *subspace);

// The records of the method table (multilabel/ml-method-family.h).
struct MLMethodFamily;
extern const MLMethodFamily kMLBaggingMethods;
extern const MLMethodFamily kEPSMethods;
extern const MLMethodFamily kAdaBoostREMethods;
