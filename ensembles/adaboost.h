// The AdaBoost training loop behind fourteen learners: AdaBoost.M1 (25), MadaBoost
// (26), MultiBoost (27), GentleBoost (29), ReweightBoost (30), Arcing (33), AdaBoost
// (44), AdaBoost.NC (48), AdaBoost.M1W (58), BoostMa (59), AdaBoostEPIC (61, then
// pruned by EnsembleEPICPrune), Aveboost (62), A-Boosting (63) and VadaBoost (85).
#pragma once

struct GlobalParameters;
struct BoostEnsemble;

// Trains "Ensemble size" members of "Multi-classifier base learner", member t on a
// roulette sample of the training set drawn by the weights after member t - 1
// (member 0 on the whole set; with "CrazyBoost use weights" every member on the
// whole set with the weights handed to it), the best of "CrazyForest iterations"
// candidates when that is above 1. The flags choose the weight rule
// (ensembles/weight-rules.h), in this order: MadaBoost, MultiBoost, GentleBoost,
// ReweightBoost, Arcing, AdaBoost.M1, AdaBoost.NC, AdaBoost.M1W, BoostMa, Aveboost,
// A-Boosting, VadaBoost; all clear is AdaBoost. Returns a new record for the
// caller's ensemble slot (release: FreeBoostEnsembleSlot).
//
// Refusals: "CrazyForest evaluate with out-of-the-bag samples" with "CrazyBoost
// remove k-worst using weights" or "CrazyBoost use weights" (status 6, before any
// member is trained); "Ensemble size" below 0 (status 6). With "CrazyForest with
// RSM" the weight rule applies each member through a random feature subspace
// (GetSubspace). Allocation failures: status 4, "TrainAdaBoost: <variable>".
BoostEnsemble *TrainAdaBoost(const GlobalParameters *params, double **data, int n,
                             const int *labels, int n_features, int n_classes, int **sparse,
                             const int *subset, const int *features, bool mada, bool multi,
                             bool gentle, bool reweight, bool arcing, bool m1, bool nc, bool m1w,
                             bool boostma, bool aveboost, bool aboosting, bool vada);

// Tests: 0 makes ReweightBoost apply the members of its window to the training set
// every round instead of reading their classes kept from earlier rounds (1).
extern int reweightboost_kept_window;

// The MultiBoost iteration table (T + 1 entries, allocated here, released by the
// caller with FREE): with k = floor(sqrt(T)), entry 0 = 0, entry i = i T / k for
// i = 1 .. k - 1, and T from entry k on. The weights restart after member t when t
// equals the entry at the current position (starting at 1).
int *MultiBoostIterationTable(int T);

// The variant flag a learner of the loop sets (AdaBoost and AdaBoostEPIC set none).
enum AdaBoostFlag : int {
  ADABOOST_NO_FLAG,
  ADABOOST_FLAG_MADABOOST,
  ADABOOST_FLAG_MULTIBOOST,
  ADABOOST_FLAG_GENTLEBOOST,
  ADABOOST_FLAG_REWEIGHTBOOST,
  ADABOOST_FLAG_ARCING,
  ADABOOST_FLAG_ADABOOST_M1,
  ADABOOST_FLAG_ADABOOST_NC,
  ADABOOST_FLAG_ADABOOST_M1W,
  ADABOOST_FLAG_BOOSTMA,
  ADABOOST_FLAG_AVEBOOST,
  ADABOOST_FLAG_A_BOOSTING,
  ADABOOST_FLAG_VADABOOST,
};

// TrainAdaBoost with the one flag `flag` set, for the dispatcher's case lines.
BoostEnsemble *TrainAdaBoostVariant(const GlobalParameters *params, double **data, int n,
                                    const int *labels, int n_features, int n_classes, int **sparse,
                                    const int *subset, const int *features, AdaBoostFlag flag);

// The records of the learners of the loop in the learner table (single/learner-family.h); the row's
// flag is the AdaBoostFlag. ReweightBoost votes with its window, AdaBoostEPIC is pruned after
// training.
struct LearnerFamily;
extern const LearnerFamily kAdaBoostLearners;
extern const LearnerFamily kReweightBoostLearners;
extern const LearnerFamily kAdaBoostEPICLearners;
