// The two-class AdaBoost loop behind six learners: DiscreteAdaBoost (46),
// RealAdaBoost (47), ModestAdaBoost (49), BCEI (67), MarginBoost (68) and
// WeightBoost (69), with their weight rules and confidence-rated outputs. Class 1
// is the positive class; the +-1 form of a label y is 2y - 1.
#pragma once

#include "single/learner-family.h"

struct GlobalParameters;
struct BoostEnsemble;
union LearnerModel;

// The rule a learner of the loop uses (RealAdaBoost sets no flag).
enum BinaryBoostRule : int {
  BINARY_RULE_REAL,
  BINARY_RULE_DISCRETE,
  BINARY_RULE_MODEST,
  BINARY_RULE_BCEI,
  BINARY_RULE_MARGINBOOST,
  BINARY_RULE_WEIGHTBOOST,
};

// Trains "Ensemble size" members of "Multi-classifier base learner", member t on
// a roulette sample drawn by the weights after member t - 1 (member 0 on the
// whole set), the best of "CrazyForest iterations" candidates when that is above
// 1 (TrainCandidatePool, ensembles/members.h); the flags (at most one set) choose
// the rule, none is RealAdaBoost.
// ModestAdaBoost keeps each member's side votes in the record's side_vote and
// stops early when a later member's alpha is at most 1e-6, i.e. it votes nothing
// on either side (that member is released, "@ModestAdaBoost actual size: %d\n"
// goes to the output file); a first such member votes its plain class instead. Returns a new record for the caller's ensemble slot (release:
// FreeBoostEnsembleSlot). Refusals: n_classes other than 2 (status 6,
// "Discrete/Real/Modest AdaBoost only valid for 2-class problems"), "Ensemble
// size" below 0 (status 6). Allocation failures: status 4,
// "TrainBinaryAdaBoost: <variable>".
BoostEnsemble *TrainBinaryAdaBoost(const GlobalParameters *params, double **data, int n,
                                   const int *labels, int n_features, int n_classes, int **sparse,
                                   const int *subset, const int *features, bool discrete,
                                   bool modest, bool bcei, bool marginboost, bool weightboost);

// TrainBinaryAdaBoost with the one rule `rule`, for the dispatcher's case lines.
BoostEnsemble *TrainBinaryAdaBoostVariant(const GlobalParameters *params, double **data, int n,
                                          const int *labels, int n_features, int n_classes,
                                          int **sparse, const int *subset, const int *features,
                                          BinaryBoostRule rule);

// ---- Weight rules -------------------------------------------------------------
// Each applies the newest member (or the ensemble of the first t1 members) to the
// loop's training set and writes the next weights, normalised, into new_w (which
// may be w itself).

// Discrete: e = weighted error; alpha = 0.5 ln((1 - e) / e) clamped, w exp(-alpha
// y h); e > 0.5 or e <= 1e-6 gives the alpha bound and Poisson weights. Returns e.
// member_classes: the member's classes known from its training, -1 elsewhere
// (KeptMemberClasses; NULL: the member is applied).
double GenerateDiscreteAdaSample(const GlobalParameters *params, const LearnerModel *member,
                                 const double *w, double *new_w, double *alpha_t, int n,
                                 int n_classes, double **data, const int *labels, int n_features,
                                 int base, int **sparse, const int *features, const int *subset,
                                 const int *member_classes = nullptr);

// Tests: 0 makes Discrete AdaBoost apply each member to the training set instead
// of reading the classes kept from its training (1).
extern int discrete_kept_classes;

// Real: w exp(-y f), f half the log-odds of the member's clamped probability of
// class 1. No alpha.
void GenerateRealAdaSample(const GlobalParameters *params, const LearnerModel *member,
                           const double *w, double *new_w, int n, int n_classes, double **data,
                           const int *labels, int n_features, int base, int **sparse,
                           const int *features, const int *subset);

// Modest: each side s of the member (1: the instances with p1 > p0, 0: the others)
// gets the modest value f_s = (1 - Q+) P+ - (1 - Q-) P- over its instances, P the
// weights and Q the complementary weights (1 - w, normalised) of its class-1 (+)
// and class-0 (-) instances; w exp(-y f_s). alpha = max |f_s|, and side_vote (2
// doubles, may be NULL) gets f_0 / alpha and f_1 / alpha (0 when alpha is 0), so
// that the member votes alpha * side_vote[s]. n_classes other than 2: status 6,
// "Modest AdaBoost only available for two-class problems".
void GenerateModestAdaSample(const GlobalParameters *params, const LearnerModel *member,
                             const double *w, double *new_w, int n, int n_classes, double **data,
                             const int *labels, int n_features, int base, int **sparse,
                             const int *features, const int *subset, double *alpha_t,
                             double *side_vote = nullptr);

// BCEI: weights from the Real-AdaBoost pseudo-probabilities of the first t1
// members, independent of the old ones. No alpha.
void GenerateBCEISample(const GlobalParameters *params, BoostEnsemble *ensemble, double *w, int n,
                        int n_classes, double **data, double bcei_alpha, double bcei_beta,
                        const int *labels, int n_features, int **sparse, const int *features,
                        const int *subset, int t1);

// MarginBoost: 1/n^2 +- 1 by the normalised ensemble margin against sqrt(ln n /
// n), clamped at 0 (the instances beyond the margin) and normalised. Returns 1
// (new_w = w) when the newest member's edge is at most 1e-6 or every instance lies
// beyond the margin, else 0. new_w may be w.
int GenerateMarginBoostSample(const GlobalParameters *params, const LearnerModel *member,
                              const double *w, double *new_w, int n, int n_classes, double **data,
                              const int *labels, int n_features, int base, int **sparse,
                              const int *features, const int *subset, BoostEnsemble *ensemble,
                              int t1);

// WeightBoost: the newest member's alpha as in the Discrete rule (no Poisson
// restart), then exp(-y d - beta |d|), d = 2 q1 - 1 of the ensemble. Returns 0.
int GenerateWeightBoostSample(const GlobalParameters *params, const LearnerModel *member,
                              const double *w, double *new_w, int n, int n_classes, double **data,
                              const int *labels, int n_features, int base, int **sparse,
                              const int *features, const int *subset, BoostEnsemble *ensemble,
                              int t1);

// ---- Outputs -------------------------------------------------------------------
// Each returns the class of x; probabilities (2 doubles, summing to 1) and margin
// (score of the true class minus the other) may be NULL. Members are applied with
// the record's `base` and the training-set arguments. When the vote weights sum
// to 0 (or the ensemble is empty) the probabilities are 0.5 each.

// Alpha-weighted class votes; a tie answers class 1.
int DiscreteAdaBoostOutput(const GlobalParameters *params, const BoostEnsemble *ensemble,
                           const double *x, int n_features, int n_classes, const int *x_index,
                           const int *features, double **train_data, int n_train,
                           const int *train_labels, const int *train_subset, int true_label,
                           int **train_sparse, double *probabilities, double *margin);

// Summed half log-odds of the clamped member probabilities; class 0 when F0 > 0.
int RealAdaBoostOutput(const GlobalParameters *params, const BoostEnsemble *ensemble,
                       const double *x, int n_features, int n_classes, const int *x_index,
                       const int *features, double **train_data, int n_train,
                       const int *train_labels, const int *train_subset, int true_label,
                       int **train_sparse, double *probabilities, double *margin);

// RealAdaBoostOutput's vote grown one member at a time, for a trainer that keeps
// it on its training set: AddRealVote adds a member whose class probabilities are
// p0, p1 to the class scores F (2 doubles) and the sum S (both 0 for no member);
// RealVoteProbabilities writes the probabilities of F and S into q (2 doubles) and
// returns the class. The same additions in member order, and the same
// probabilities, as RealAdaBoostOutput over those members.
void AddRealVote(double p0, double p1, double *F, double *S);
int RealVoteProbabilities(const double *F, double S, double *q);

// F = sum alpha_t side_vote[2t + s], s = 1 when the member's p1 > p0 (alpha_t (2
// p1_t - 1) for a record without side votes); class 1 when F >= 0.
int ModestAdaBoostOutput(const GlobalParameters *params, const BoostEnsemble *ensemble,
                         const double *x, int n_features, int n_classes, const int *x_index,
                         const int *features, double **train_data, int n_train,
                         const int *train_labels, const int *train_subset, int true_label,
                         int **train_sparse, double *probabilities, double *margin);

// F_k = sum alpha_t (2 p_k,t - 1); class 1 when F1 >= F0.
int MarginBoostOutput(const GlobalParameters *params, const BoostEnsemble *ensemble,
                      const double *x, int n_features, int n_classes, const int *x_index,
                      const int *features, double **train_data, int n_train,
                      const int *train_labels, const int *train_subset, int true_label,
                      int **train_sparse, double *probabilities, double *margin);

// MarginBoostOutput's vote kept per instance while an ensemble grows: adds one
// member of vote weight a and class probabilities p0, p1 to the class scores F (2
// doubles) and the weight sum *S, the additions the vote makes in member order.
void AddMarginVote(double a, double p0, double p1, double *F, double *S);
// The class and the probabilities q (2 doubles) MarginBoostOutput gives of the
// scores F and the weight sum S.
int MarginVoteOfScores(const double *F, double S, double *q);

// ---- Small helpers -------------------------------------------------------------

// 1 for x > 0, -1 for x < 0, 0 otherwise (also for -0.0 and NaN).
double Sign(double x);

// Sign(sqrt(ln a / a) - x) + 1 / a^2.
double C(int a, double x);

// The lowest `count` bits of a into v, bit i into v[i] (a halved toward zero).
void DecodifyInteger(int a, int count, int *v);

// The records of the loop in the learner table (single/learner-family.h), one per vote:
// DiscreteAdaBoost, RealAdaBoost and BCEI, ModestAdaBoost, MarginBoost and WeightBoost; the row's
// flag is the BinaryBoostRule.
struct LearnerFamily;
extern const LearnerFamily kDiscreteAdaBoostLearners;
extern const LearnerFamily kRealAdaBoostLearners;
extern const LearnerFamily kModestAdaBoostLearners;
extern const LearnerFamily kMarginBoostLearners;

// TwoClassFromProbabilities of MarginBoostOutput on every row, the tree members
// walked one at a time over blocks of rows (TreeMemberProbabilitiesOfRows,
// ensembles/members.h); false, nothing written, where the members are not such
// trees or the classes not two.
bool MarginBoostTwoClassOutputsOfRows(const GlobalParameters *options, const LearnerRow &row,
                                      const LearnerQuery &q, double *const *x, int *const *x_index,
                                      int n, const LearnerModel *model, void *const *ensemble,
                                      int *classes, double *scores);

// A record of a learner voting with MarginBoostOutput, made to answer the test
// rows together.
constexpr LearnerFamily WithMarginRows(LearnerFamily family) {
  family.two_class_rows = MarginBoostTwoClassOutputsOfRows;
  return family;
}
