// The ensemble record shared by the vote ensembles, their outputs, margin and
// release.
//
// A trained vote ensemble is one BoostEnsemble held in its owner's ensemble slot
// (the single-learner interface, single/learner.h). Its T members are single-label
// base learners of one learner id (`base`), each in its own LearnerModel slot, and
// each votes for its class with weight alpha[t]; a member whose alpha is 0 has been
// switched off by pruning. The multi-label ensembles (multilabel/ml-ensembles.h,
// multilabel/adaboost-mh.h) keep their members in the same record, in `ml_bcs` or
// `rounds`.
#pragma once

struct GlobalParameters;
union LearnerModel;
union MLClassifier;

// The ensemble record. `alpha` and the member array hold T entries when created;
// pruning compacts them in place and lowers T without reallocating.
struct BoostEnsemble {
  int T;                  // number of members ("Ensemble size" for most trainers)
  int extra;              // ReweightBoost's vote window r ("eReweightBoost r"); else 0
  double *alpha;          // [T] vote weights; 1.0 at creation, 0 = switched off
  LearnerModel *bcs;      // [T] single-label members, learner id `base`
  int base;               // learner id of the members ("Multi-classifier base learner");
                          // for the multi-label ensembles the members' method id
  MLClassifier *ml_bcs;   // EPS, Bagging, AdaBoost.RE: [T] multi-label member records
  LearnerModel **rounds;  // AdaBoost.MH: [T][L] two-class member slots
  double *side_vote;      // ModestAdaBoost: [2T], member t votes alpha[t] * side_vote[2t + s],
                          // s = 1 where it favours class 1, else 0; NULL for the others
};

// A new record of T single-label members of learner `base`: every alpha 1.0,
// every member slot empty, extra 0, no multi-label arrays, no side votes. Allocation failures end
// the run with status 4 and "<function>: <variable>", "<function>:
// <variable>->alpha" or "<function>: <variable>->bcs" (for example
// "TrainAdaBoost: boost->alpha"). T below 0 counts as 0.
BoostEnsemble *NewBoostEnsemble(int T, int base, const char *function, const char *variable);

// The weighted vote: every member t adds alpha[t] to the score of its class. With
// `probabilities` (C doubles) given, the scores shifted by the alpha sum S,
// (score + S) / S, normalised by their sum; when S is not above 1e-12 or some
// score + S is negative (negative alphas), the scores minus the lowest one,
// normalised, and 1 / C each when every score is equal (every vote switched off). Returns the first class of highest score (0 for an
// empty ensemble). Members are applied through ClassifierOutput with the record's
// `base`, the training-set arguments (read only by lazy members) and true_label;
// the record is only read, so calls for different instances may run in parallel.
int AdaBoostOutput(const GlobalParameters *params, const BoostEnsemble *ensemble, const double *x,
                   int n_features, int n_classes, const int *x_index, const int *features,
                   double **train_data, int n_train, const int *train_labels,
                   const int *train_subset, int true_label, int **train_sparse,
                   double *probabilities);

// ReweightBoost's windowed vote: member j's weight goes to the first majority
// class of members max(0, j - extra) .. j (a negative extra counts as 0).
// `probabilities` receives the scores normalised by their sum (no shift).
// Members are applied with the record's `base`.
int ReweightBoostOutput(const GlobalParameters *params, const BoostEnsemble *ensemble,
                        const double *x, int n_features, int n_classes, const int *x_index,
                        const int *features, double **train_data, int n_train,
                        const int *train_labels, const int *train_subset, int true_label,
                        int **train_sparse, double *probabilities);

// Cascade voting: members vote in order, unweighted, until the class just voted
// for reaches `threshold` votes. `probabilities` gets the vote shares; `margin`
// (when given) the share of the true class minus the share of the predicted class,
// or, when the prediction is right, minus the share of the best other class (with
// one class the share itself). Returns the first class of most votes.
int CascadeVotingOutput(const GlobalParameters *params, const BoostEnsemble *ensemble,
                        const double *x, int n_features, int n_classes, const int *x_index,
                        const int *features, double **train_data, int n_train,
                        const int *train_labels, const int *train_subset, int true_label,
                        int **train_sparse, double *probabilities, double *margin, int threshold);

// AdaBoostOutput's probabilities (n_classes doubles) from its class scores and
// the alpha sum S, for a trainer that keeps the scores of its ensemble.
void VoteProbabilities(const double *score, double S, int n_classes, double *probabilities);

// AdaBoostMargin's margin of true_label from the probabilities p (n_classes
// doubles, overwritten).
double ProbabilityMargin(double *p, int true_label, int n_classes);

// Margin of true_label under AdaBoostOutput's probabilities (ReweightBoostOutput's
// when `reweight` is set): p[true] - p[k] when the first best class k is not the
// true one, else p[true] minus the best other class (p[true] itself with one
// class). Note the order: true_label fourth, n_classes before n_features.
double AdaBoostMargin(const GlobalParameters *params, const BoostEnsemble *ensemble,
                      const double *x, int true_label, int n_classes, int n_features,
                      const int *features, const int *x_index, double **train_data, int n_train,
                      const int *train_labels, const int *train_subset, int **train_sparse,
                      bool reweight);

// Releases alpha, every member t < T (ClassifierFree with `base`) and the member
// array, setting the record's pointers to NULL; the record block itself stays with
// its owner. An alpha or member array that is already NULL ends the run with
// status 4, "Attempt to free NULL pointer".
void FreeAdaBoost(BoostEnsemble *ensemble, const GlobalParameters *params, int n_classes,
                  int n_features);

// The release of an ensemble slot holding a BoostEnsemble: FreeAdaBoost, then the
// record block, leaving *slot NULL. An empty slot ends the run with status 4,
// "Attempt to free NULL pointer".
void FreeBoostEnsembleSlot(void **slot, const GlobalParameters *params, int n_classes,
                           int n_features);

// The BoostEnsemble in an ensemble slot of the single-learner interface.
inline BoostEnsemble *BoostEnsembleOf(void *const *slot) {
  return static_cast<BoostEnsemble *>(*slot);
}

// ---- Operations of the learner table (single/learner-family.h) ---------------------
// The operations every family whose trained classifier is one BoostEnsemble voting
// with AdaBoostOutput shares: the vote (probabilities into v when v is given), the
// margin (AdaBoostMargin without the reweighting) and the release of the slot.
struct LearnerRow;
struct LearnerQuery;
int VoteEnsembleOutput(const GlobalParameters *options, const LearnerRow &row,
                       const LearnerQuery &q, const LearnerModel *model, void *const *ensemble,
                       double *v);
double VoteEnsembleMargin(const GlobalParameters *options, const LearnerRow &row,
                          const LearnerQuery &q, const LearnerModel *model, void *const *ensemble);
// TwoClassFromProbabilities of VoteEnsembleOutput on every row, the tree members
// walked one at a time over the rows (TreeMemberClassesOfRows); false, nothing
// written, where the members are not such trees or the classes not two.
bool VoteEnsembleTwoClassOutputsOfRows(const GlobalParameters *options, const LearnerRow &row,
                                       const LearnerQuery &q, double *const *x,
                                       int *const *x_index, int n, const LearnerModel *model,
                                       void *const *ensemble, int *classes, double *scores);
void FreeVoteEnsemble(const GlobalParameters *options, const LearnerRow &row, LearnerModel *model,
                      void **ensemble, int C, int F);
