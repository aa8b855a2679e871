// The random subspace method: members trained in parallel on the whole training
// set, each through a feature mask drawn beforehand, and an unweighted vote.
#include "ensembles/random-subspace.h"

#include <vector>

#include "core/error.h"
#include "core/matrix.h"
#include "core/parameters.h"
#include "core/random.h"
#include "core/vector.h"
#include "single/learner-family.h"
#include "single/learner.h"

namespace {

// Fills mask with the caller's feature mask thinned by "RSM probability"; an
// empty result gets one feature drawn over every feature, so that the member
// has something to learn from.
void DrawSubspace(const GlobalParameters *params, const int *features, int n_features, int *mask) {
  int kept = 0;
  for (int f = 0; f < n_features; f++) {
    // A null features pointer admits every feature, and a nonzero entry becomes 1, so the mask
    // holds only 0 and 1.
    mask[f] = features ? (features[f] ? 1 : 0) : 1;
    if (mask[f]) {
      // Only a feature the caller admits costs a draw here, so changing the caller's mask shifts
      // the draws that later members get from the same seed.
      if (params->rsm_probability > RandomUniform())
        kept++;
      else
        mask[f] = 0;
    }
  }
  if (kept == 0 && n_features > 0) {
    // With n_features = 4, a draw of 0.6 gives 2.4, cut to feature 2.
    int f = static_cast<int>(RandomUniform() * n_features);
    // A draw of exactly 1.0 would give n_features, one past the end of the mask.
    if (f >= n_features) f = n_features - 1;
    mask[f] = 1;
  }
}

// Normalised votes of the members into p (C entries); returns the first class
// of most votes.
int RSMVotes(const GlobalParameters *params, const RSMEnsemble *ensemble, const double *x,
             int n_features, int n_classes, const int *x_index, double **train_data, int n_train,
             const int *train_labels, const int *train_subset, int true_label, int **train_sparse,
             double *p) {
  for (int c = 0; c < n_classes; c++) p[c] = 0.0;
  for (int t = 0; t < ensemble->T; t++) {
    // Model and mask are paired by t alone, so reordering bcs or subspace without the other would
    // apply a member through a mask it was not trained with.
    const int c =
        ClassifierOutput(params, ensemble->base, x, n_features, n_classes, x_index,
                         ensemble->subspace[t], train_data, n_train, train_labels, train_subset,
                         &ensemble->bcs[t], true_label, nullptr, -1, train_sparse, nullptr);
    // An answer outside the classes casts no vote and stays out of the sum below: answers 1, 1 and
    // -1 give class 1 a share of 1.0, not 2/3.
    if (c >= 0 && c < n_classes) p[c] += 1.0;
  }
  // The strict comparison leaves a tie with the lower class: votes 2, 3, 3 give class 1. Without
  // votes the answer is class 0.
  int best = 0;
  for (int c = 1; c < n_classes; c++)
    if (p[c] > p[best]) best = c;
  double sum = 0.0;
  for (int c = 0; c < n_classes; c++) sum += p[c];
  // No vote at all (an empty ensemble) leaves every class equally likely.
  for (int c = 0; c < n_classes; c++) p[c] = sum > 0.0 ? p[c] / sum : 1.0 / n_classes;
  return best;
}

}  // namespace

RSMEnsemble *TrainRandomSubspaceMethod(const GlobalParameters *params, double **data, int n,
                                       const int *labels, int n_features, int n_classes,
                                       int **sparse, const int *subset, const int *features) {
  const int T = params->ensemble_size;
  // Checked before T sizes an allocation. A T of 0 passes and gives a record without members,
  // which RSMVotes can still answer for.
  if (T < 0) OnErrorExit(kInvalidArguments, "Ensemble size must be 0 or more");
  RSMEnsemble *rsm;
  ALLOCATE(rsm, 1);
  rsm->T = T;
  // Kept in the record because voting and release choose the member type from it, not from the
  // parameters passed to them.
  rsm->base = params->multi_classifier_base_learner;
  ALLOCATE(rsm->bcs, T);
  for (int t = 0; t < T; t++) rsm->bcs[t].any = nullptr;
  AllocateIntegerMatrix(&rsm->subspace, T, n_features);
  // Masks first, in member order on this thread, so that a seed fixes them
  // whatever the number of threads.
  for (int t = 0; t < T; t++) DrawSubspace(params, features, n_features, rsm->subspace[t]);
  // The members' own draws come from generators of their own.
  ForEachWithMemberState(0, T, [&](int t) {
    // Each task writes to its own bcs[t] and reads its own mask; the array and the masks are
    // complete before the tasks start, while the data and labels are shared by the members.
    ClassifierTraining(params, rsm->base, data, n, labels, n_features, n_classes, sparse,
                       rsm->subspace[t], subset, true, &rsm->bcs[t], nullptr, nullptr);
  });
  return rsm;
}

int RSMOutput(const GlobalParameters *params, const RSMEnsemble *ensemble, const double *x,
              int n_features, int n_classes, const int *x_index, double **train_data, int n_train,
              const int *train_labels, const int *train_subset, int true_label, int **train_sparse,
              double *probabilities) {
  // The vote always needs a buffer to count in, even when the caller passes no probabilities.
  std::vector<double> p(n_classes > 0 ? n_classes : 1, 0.0);
  const int best =
      RSMVotes(params, ensemble, x, n_features, n_classes, x_index, train_data, n_train,
               train_labels, train_subset, true_label, train_sparse, p.data());
  if (probabilities)
    for (int c = 0; c < n_classes; c++) probabilities[c] = p[c];
  return best;
}

// Shares 0.5, 0.3, 0.2 give a margin of 0.2 when class 0 is true and -0.3 when class 2 is. A true
// class that ties for the top but has a higher number than the winner gets 0.
double RSMMargin(const GlobalParameters *params, const RSMEnsemble *ensemble, const double *x,
                 int true_label, int n_classes, int n_features, const int *x_index,
                 double **train_data, int n_train, const int *train_labels, const int *train_subset,
                 int **train_sparse) {
  // At least one element, since p[k] is read below with k = 0 even when there are no classes.
  std::vector<double> p(n_classes > 0 ? n_classes : 1, 0.0);
  const int k = RSMVotes(params, ensemble, x, n_features, n_classes, x_index, train_data, n_train,
                         train_labels, train_subset, true_label, train_sparse, p.data());
  // A true label outside the classes counts as a share of 0, so the margin is then -p[k].
  if (true_label != k)
    return (true_label >= 0 && true_label < n_classes ? p[true_label] : 0.0) - p[k];
  if (n_classes < 2) return p[k];
  const double best = p[k];
  // Shares lie between 0 and 1, so this value takes the winner out of the search for the
  // runner-up. Its share must be saved first, as it is overwritten here.
  p[k] = -100000.0;
  double other = p[0];
  for (int c = 1; c < n_classes; c++)
    if (p[c] > other) other = p[c];
  return best - other;
}

void FreeRSM(RSMEnsemble *ensemble, const GlobalParameters *params, int n_classes, int n_features) {
  if (ensemble->bcs == nullptr) OnErrorExit(kMemoryError, "Attempt to free NULL pointer");
  // Members go before the array that holds them, and T and base must still be those set in
  // training.
  for (int t = 0; t < ensemble->T; t++)
    ClassifierFree(params, &ensemble->bcs[t], ensemble->base, n_classes, n_features, nullptr);
  FREE(ensemble->bcs);
  FreeIntegerMatrix(&ensemble->subspace, ensemble->T);
}

void FreeRSMSlot(void **slot, const GlobalParameters *params, int n_classes, int n_features) {
  if (slot == nullptr || *slot == nullptr)
    OnErrorExit(kMemoryError, "Attempt to free NULL pointer");
  // The block goes last, because FreeRSM reads the arrays, T and base from it.
  RSMEnsemble *rsm = static_cast<RSMEnsemble *>(*slot);
  FreeRSM(rsm, params, n_classes, n_features);
  FREE(rsm);
  *slot = nullptr;
}

// ---- The record of the learner table ----------------------------------------------

static void TrainRSMLearner(const GlobalParameters *o, const LearnerRow &,
                            const LearnerTrainingSet &t, LearnerModel *, void **ensemble) {
  *ensemble = TrainRandomSubspaceMethod(o, t.rows, t.n, t.labels, t.F, t.C, t.index,
                                        t.instance_mask, t.mask);
}
int RSMLearnerOutput(const GlobalParameters *o, const LearnerRow &, const LearnerQuery &q,
                     const LearnerModel *, void *const *ensemble, double *v) {
  return RSMOutput(o, RSMEnsembleOf(ensemble), q.x, q.F, q.C, q.x_index, q.T, q.nT, q.TL, q.TM, q.y,
                   q.TI, v);
}
double RSMLearnerMargin(const GlobalParameters *o, const LearnerRow &, const LearnerQuery &q,
                        const LearnerModel *, void *const *ensemble) {
  // RSMMargin takes the class count before the feature count, RSMOutput the reverse; both are
  // ints, so a swap would compile unnoticed.
  return RSMMargin(o, RSMEnsembleOf(ensemble), q.x, q.y, q.C, q.F, q.x_index, q.T, q.nT, q.TL, q.TM,
                   q.TI);
}
void FreeRSMLearner(const GlobalParameters *o, const LearnerRow &, LearnerModel *, void **ensemble,
                    int C, int F) {
  FreeRSMSlot(ensemble, o, C, F);
}

// The entries fill the fields of LearnerFamily by position, so their order matters; the vote
// serves two of them.
const LearnerFamily kRSMLearners = {"RSM",
                                    LEARNER_ENSEMBLE_SLOT,
                                    TrainRSMLearner,
                                    RSMLearnerOutput,
                                    RSMLearnerOutput,
                                    TwoClassFromProbabilities,
                                    RSMLearnerMargin,
                                    FreeRSMLearner,
                                    WarnNoHyperParameterSearch,
                                    kNoRefusal};
