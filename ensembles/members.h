// What every ensemble trainer of this folder does with its members: the training
// set as the members are applied to it, the member arrays refilled by resampling,
// member training and application through the single-learner interface, the alpha
// bounds and the Poisson restart of the weights.
#pragma once

struct GlobalParameters;
union LearnerModel;

// The training set a trainer received. Members are applied to it (its rows are
// also the training-set arguments of lazy members); `features` is the feature
// mask they are applied with, `subset` the instance mask (NULL = all).
struct EnsembleSet {
  double **data;
  int n;
  const int *labels;
  int n_features;
  int n_classes;
  int **sparse;
  const int *subset;
  const int *features;
};

// The training arrays of the next member: row pointers, labels, instance-mask
// entries and sparse index rows of the caller's instances (rows are shared, never
// copied). `subset` and `index` exist only when the caller gave them; `source`
// (the caller's number of each member instance) only when AllocateMemberArrays
// made the arrays.
struct MemberArrays {
  double **data;
  int *labels;
  int *subset;
  int **index;
  int *source;
};

// Allocates the member arrays as copies of the caller's (so the first member
// learns the whole set). Allocation failures end the run with status 4 and
// "<function>: l_data", "l_labels", "l_subset", "l_index" or "l_source".
void AllocateMemberArrays(MemberArrays *m, const EnsembleSet &s, const char *function);

// Refills the member arrays with n draws with replacement: by roulette over the
// running sums `cdf` (RouletteSelection's draws and results), or, with cdf NULL, uniformly by the
// index rule.
void DrawMemberArrays(MemberArrays *m, const EnsembleSet &s, const double *cdf);

void FreeMemberArrays(MemberArrays *m);

// Trains one member of learner `base` on the member arrays into `slot` with the
// caller's feature mask, the release flag set and the instance weights (or NULL).
void TrainMember(const GlobalParameters *params, int base, const MemberArrays &m,
                 const EnsembleSet &s, LearnerModel *slot, const double *weights);

// Trains the P candidates of one boosting iteration in parallel on the member
// arrays, exactly as TrainMember would, and moves the one of lowest weighted error
// on the caller's set into *slot: the summed weight w of the instances with weight
// above 0 that it misclassifies over the total weight, the first of equal ones
// winning. The others are released. Each candidate trains with its own copy of
// the options and its own generator state, seeded before the loop
// (DrawMemberSeeds: one draw of the run's generator), so a fixed seed gives the
// same winner with any number of threads. Allocation failures: status 4,
// "TrainAdaBoost: boost_a", "...->alpha" or "...->bcs".
void TrainCandidatePool(const GlobalParameters *params, int base, int P, const MemberArrays &m,
                        const EnsembleSet &set, const double *w, const double *weights,
                        LearnerModel *slot);

// The class that `member` (learner `base`) gives instance i of the set, applied
// with `features` and the set itself as the training-set arguments.
int MemberClass(const GlobalParameters *params, int base, const LearnerModel *member,
                const EnsembleSet &s, const int *features, int i);

// The summed weight of the instances the member misclassifies (not divided by the
// total). With `skip_unweighted` the instances whose weight is not above 0 are not
// applied and add nothing.
double MemberWeightedError(const GlobalParameters *params, int base, const LearnerModel *member,
                           const EnsembleSet &s, const double *w, bool skip_unweighted);

// alpha within ["Boosting minimum alpha", "Boosting maximum alpha"].
double ClampAlpha(const GlobalParameters *params, double alpha);

// Every weight replaced by an independent Poisson draw, then normalised.
void PoissonWeights(double *w, int n);

// cdf[i] = v[0] + ... + v[i].
void RunningSums(const double *v, double *cdf, int n);
