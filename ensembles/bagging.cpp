// Bagging and BBOB.
//
// BBOB selection walks the bagged pool like AdaBoost walks its iterations: with
// instance weights starting at 1/n, the unchosen member of lowest weighted error
// e <= 0.5 is chosen and the weights of the instances it classifies correctly are
// divided by 2(1 - e), the others by 2e. A member with e > 0.5 resets the weights
// to 1/n; two such resets in a row end the selection.
#include "ensembles/bagging.h"

#include <cstdio>
#include <vector>

#include "core/error.h"
#include "core/parameters.h"
#include "core/random.h"
#include "ensembles/ensemble.h"
#include "ensembles/members.h"
#include "single/learner-family.h"
#include "single/learner.h"

bool bbob_member_answers_kept = true;

namespace {

// MemberWeightedError's sum, in its order, from the rows a member answers wrongly.
double KeptWeightedError(const unsigned char *wrong, const double *w, int n) {
  double error = 0.0;
  for (int i = 0; i < n; i++)
    if (wrong[i]) error += w[i];
  return error;
}

// Chooses members of the pool by boosting and switches off the votes of the rest;
// returns the number chosen.
int SelectBBOBMembers(const GlobalParameters *params, BoostEnsemble *boost,
                      const EnsembleSet &set) {
  const int n = set.n, T = boost->T;
  double *w;
  AllocateOrExit(&w, static_cast<uint32_t>(n), "TrainBagging", "w");
  for (int i = 0; i < n; i++) w[i] = 1.0 / n;
  std::vector<int> chosen(T, 0);
  // Every choice asks each unchosen member's error again, and a member's
  // answers never change: the members answer the rows once, together.
  std::vector<unsigned char> wrong;
  if (bbob_member_answers_kept) {
    std::vector<int> classes(static_cast<size_t>(n) * T + 1);
    if (TreeMemberClassesOfRows(boost->base, boost->bcs, T, set.data, set.sparse, n,
                                set.n_features, classes.data())) {
      wrong.resize(static_cast<size_t>(n) * T + 1);
      for (int i = 0; i < n; i++)
        for (int j = 0; j < T; j++)
          wrong[static_cast<size_t>(j) * n + i] =
              classes[static_cast<size_t>(i) * T + j] != set.labels[i];
    }
  }
  const bool kept = !wrong.empty();
  int n_chosen = 0;
  bool retry = false;
  while (n_chosen < params->ensemble_size) {
    double best_error = 1.1;
    int best = -1;
    for (int j = 0; j < T; j++) {
      if (chosen[j]) continue;
      const double error =
          kept ? KeptWeightedError(wrong.data() + static_cast<size_t>(j) * n, w, n)
               : MemberWeightedError(params, boost->base, &boost->bcs[j], set, w, false);
      if (error < best_error) {
        best_error = error;
        best = j;
      }
    }
    if (best >= 0 && best_error <= 0.5) {
      chosen[best] = 1;
      n_chosen++;
      for (int i = 0; i < n; i++) {
        const bool right =
            kept ? !wrong[static_cast<size_t>(best) * n + i]
                 : MemberClass(params, boost->base, &boost->bcs[best], set, set.features, i) ==
                       set.labels[i];
        w[i] /= right ? 2.0 * (1.0 - best_error) : 2.0 * best_error;
      }
      retry = false;
    } else {
      for (int i = 0; i < n; i++) w[i] = 1.0 / n;
      if (retry) break;
      retry = true;
    }
  }
  for (int j = 0; j < T; j++)
    if (!chosen[j]) boost->alpha[j] = 0.0;
  if (n_chosen == 0 && T > 0) boost->alpha[RandomIndex(0, T)] = 1.0;
  FREE(w);
  return n_chosen;
}

}  // namespace

BoostEnsemble *TrainBagging(const GlobalParameters *params, double **data, int n, const int *labels,
                            int n_features, int n_classes, int **sparse, const int *subset,
                            const int *features, bool bbob) {
  const int T = bbob ? params->bbob_maximum_size : params->ensemble_size;
  if (T < 0)
    OnErrorExit(kInvalidArguments,
                bbob ? "BBOB maximum size must be 0 or more" : "Ensemble size must be 0 or more");
  const EnsembleSet set = {data, n, labels, n_features, n_classes, sparse, subset, features};
  MemberArrays m{};
  AllocateMemberArrays(&m, set, "TrainBagging");
  BoostEnsemble *boost =
      NewBoostEnsemble(T, params->multi_classifier_base_learner, "TrainBagging", "boost");
  for (int i = 0; i < T; i++) {
    TrainMember(params, boost->base, m, set, &boost->bcs[i], nullptr);
    DrawMemberArrays(&m, set, nullptr);
  }
  FreeMemberArrays(&m);
  if (bbob) {
    const int chosen = SelectBBOBMembers(params, boost, set);
    if (params->output_file)
      fprintf(params->output_file, "@BBOB actual ensemble size: %d\n", chosen);
  }
  return boost;
}

// ---- The records of the learner table ---------------------------------------------
// Bagging (flag 0) and BBOB (flag 1) vote with AdaBoostOutput; CascadeVoting
// trains as Bagging and votes until a class reaches "Cascade voting threshold".

static void TrainBaggingLearner(const GlobalParameters *o, const LearnerRow &row,
                                const LearnerTrainingSet &t, LearnerModel *, void **ensemble) {
  *ensemble = TrainBagging(o, t.rows, t.n, t.labels, t.F, t.C, t.index, t.instance_mask, t.mask,
                           row.flag != 0);
}
static int CascadeVotingLearnerOutput(const GlobalParameters *o, const LearnerRow &,
                                      const LearnerQuery &q, const LearnerModel *,
                                      void *const *ensemble, double *v) {
  return CascadeVotingOutput(o, BoostEnsembleOf(ensemble), q.x, q.F, q.C, q.x_index, q.mask, q.T,
                             q.nT, q.TL, q.TM, q.y, q.TI, v, nullptr, o->cascade_voting_threshold);
}
static double CascadeVotingLearnerMargin(const GlobalParameters *o, const LearnerRow &,
                                         const LearnerQuery &q, const LearnerModel *,
                                         void *const *ensemble) {
  double margin = 0.0;
  CascadeVotingOutput(o, BoostEnsembleOf(ensemble), q.x, q.F, q.C, q.x_index, q.mask, q.T, q.nT,
                      q.TL, q.TM, q.y, q.TI, nullptr, &margin, o->cascade_voting_threshold);
  return margin;
}

const LearnerFamily kBaggingLearners = {
    "Bagging",          LEARNER_ENSEMBLE_SLOT, TrainBaggingLearner,
    VoteEnsembleOutput, VoteEnsembleOutput,    TwoClassFromProbabilities,
    VoteEnsembleMargin, FreeVoteEnsemble,      WarnNoHyperParameterSearch,
    kNoRefusal,         VoteEnsembleTwoClassOutputsOfRows};
const LearnerFamily kCascadeVotingLearners = {"CascadeVoting",
                                              LEARNER_ENSEMBLE_SLOT,
                                              TrainBaggingLearner,
                                              CascadeVotingLearnerOutput,
                                              CascadeVotingLearnerOutput,
                                              TwoClassFromProbabilities,
                                              CascadeVotingLearnerMargin,
                                              FreeVoteEnsemble,
                                              WarnNoHyperParameterSearch,
                                              kNoRefusal};
