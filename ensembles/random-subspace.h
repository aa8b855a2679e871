// The random subspace method (Ho, "The random subspace method for constructing
// decision forests", IEEE TPAMI 1998), learner RSM (36): every member learns the
// whole training set through its own random feature mask, and the ensemble
// answers by an unweighted vote in which each member sees only its own features.
// The record also serves MPBoost (50).
#pragma once

struct GlobalParameters;
union LearnerModel;

// The ensemble record: T members of learner `base`, member t applied with the
// feature mask subspace[t] (n_features ints, 1 = usable).
struct RSMEnsemble {
  int T;
  int **subspace;     // [T][n_features], AllocateIntegerMatrix
  LearnerModel *bcs;  // [T]
  int base;
};

// Draws T = "Ensemble size" masks in member order on the calling thread (each
// feature of the caller's mask kept when "RSM probability" > a uniform draw; an
// empty mask gets one feature drawn over all n_features), then trains the members
// in parallel on the whole set. Returns a new record for the caller's ensemble
// slot (release: FreeRSMSlot). "Ensemble size" below 0: status 6. Allocation
// failures: status 4, "TrainRandomSubspaceMethod: rsm" or "...: rsm->bcs".
RSMEnsemble *TrainRandomSubspaceMethod(const GlobalParameters *params, double **data, int n,
                                       const int *labels, int n_features, int n_classes,
                                       int **sparse, const int *subset, const int *features);

// The unweighted vote; `probabilities` (C doubles, or NULL) receives the votes
// normalised by their sum (1 / C each for an empty ensemble). Returns the first
// class of most votes.
int RSMOutput(const GlobalParameters *params, const RSMEnsemble *ensemble, const double *x,
              int n_features, int n_classes, const int *x_index, double **train_data, int n_train,
              const int *train_labels, const int *train_subset, int true_label, int **train_sparse,
              double *probabilities);

// p[true] - p[k] for the first best class k when it is not the true one, else
// p[true] minus the best other class (p[true] itself with one class).
double RSMMargin(const GlobalParameters *params, const RSMEnsemble *ensemble, const double *x,
                 int true_label, int n_classes, int n_features, const int *x_index,
                 double **train_data, int n_train, const int *train_labels, const int *train_subset,
                 int **train_sparse);

// Releases the members, the member array (status 4, "Attempt to free NULL
// pointer", when already NULL) and the masks; the record block stays.
void FreeRSM(RSMEnsemble *ensemble, const GlobalParameters *params, int n_classes, int n_features);

// FreeRSM, then the record block, leaving *slot NULL. An empty slot ends the run
// with status 4, "Attempt to free NULL pointer".
void FreeRSMSlot(void **slot, const GlobalParameters *params, int n_classes, int n_features);

inline RSMEnsemble *RSMEnsembleOf(void *const *slot) { return static_cast<RSMEnsemble *>(*slot); }

// The record of "RSM" in the learner table (single/learner-family.h).
struct LearnerFamily;
extern const LearnerFamily kRSMLearners;

// The output (the vote), margin and release of an RSMEnsemble in the ensemble
// slot, as the learner table calls them; MPBoost's record uses them too.
struct LearnerRow;
struct LearnerQuery;
int RSMLearnerOutput(const GlobalParameters *o, const LearnerRow &row, const LearnerQuery &q,
                     const LearnerModel *model, void *const *ensemble, double *v);
double RSMLearnerMargin(const GlobalParameters *o, const LearnerRow &row, const LearnerQuery &q,
                        const LearnerModel *model, void *const *ensemble);
void FreeRSMLearner(const GlobalParameters *o, const LearnerRow &row, LearnerModel *model,
                    void **ensemble, int C, int F);
