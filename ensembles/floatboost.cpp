// FloatBoost: forward inclusion of a member trained on a weighted resample, then
// conditional exclusion of the member whose removal lowers the training error
// below the best error recorded for the smaller size.
#include "ensembles/floatboost.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "core/error.h"
#include "core/names.h"
#include "core/parameters.h"
#include "core/vector.h"
#include "ensembles/ensemble.h"
#include "ensembles/members.h"
#include "single/learner-family.h"
#include "single/learner.h"

namespace {

// Iterations after which training stops even when exclusions keep the ensemble
// below its size.
constexpr int kMaximumIterations = 100;

// The fraction of the training set that the ensemble in `slot` misclassifies.
double TrainingError(const GlobalParameters *params, const EnsembleSet &s, void **slot) {
  int wrong = 0;
  for (int i = 0; i < s.n; i++) {
    const int c =
        ClassifierOutput(params, LEARNER_FLOATBOOST, s.data[i], s.n_features, s.n_classes,
                         s.sparse ? s.sparse[i] : nullptr, s.features, s.data, s.n, s.labels,
                         s.subset, nullptr, s.labels[i], nullptr, -1, s.sparse, slot);
    if (c != s.labels[i]) wrong++;
  }
  return s.n > 0 ? static_cast<double>(wrong) / s.n : 0.0;
}

}  // namespace

void UpdateFloatBoostWeights(const GlobalParameters *params, int n_features, int n_classes,
                             int **sparse, const int *features, double **data, int n,
                             const int *labels, const int *subset, double *w, void **slot) {
  for (int i = 0; i < n; i++) {
    const double m = ClassifierMargin(params, LEARNER_FLOATBOOST, data[i], n_features, n_classes,
                                      sparse ? sparse[i] : nullptr, features, labels[i], data, n,
                                      labels, subset, nullptr, slot, sparse);
    w[i] *= std::exp(-m);
  }
  NormalizeVector(w, n);
}

BoostEnsemble *TrainFloatBoost(const GlobalParameters *params, double **data, int n,
                               const int *labels, int n_features, int n_classes, int **sparse,
                               const int *subset, const int *features) {
  const int size = params->ensemble_size > 0 ? params->ensemble_size : 0;
  const EnsembleSet set = {data, n, labels, n_features, n_classes, sparse, subset, features};
  BoostEnsemble *boost =
      NewBoostEnsemble(size, params->multi_classifier_base_learner, "TrainAdaBoost", "boost");
  boost->T = 0;
  const int base = boost->base;
  void *slot = boost;
  FILE *out = params->output_file;
  const bool progress = params->show_progress >= 2;

  if (size >= 1) {
    std::vector<double> best(size + 1, 1.0);
    MemberArrays m{};
    AllocateMemberArrays(&m, set, "TrainAdaBoost");
    double *w, *cdf;
    AllocateOrExit(&w, static_cast<uint32_t>(n), "TrainAdaBoost", "w");
    AllocateOrExit(&cdf, static_cast<uint32_t>(n), "TrainAdaBoost", "w");
    for (int i = 0; i < n; i++) w[i] = 1.0 / n;
    for (int iteration = 1; boost->T < size && iteration <= kMaximumIterations; iteration++) {
      // Forward inclusion.
      TrainMember(params, base, m, set, &boost->bcs[boost->T], nullptr);
      boost->alpha[boost->T] = 1.0;
      boost->T++;
      if (progress) printf("FloatBoost forward inclusion: %d member\n", boost->T + 1);
      fflush(stdout);
      const double e = TrainingError(params, set, &slot);
      if (e < best[boost->T]) best[boost->T] = e;

      // Conditional exclusion.
      while (boost->T > 1) {
        double lowest = 1.0;
        int candidate = -1;
        for (int j = 0; j < boost->T; j++) {
          boost->alpha[j] = 0.0;
          const double without = TrainingError(params, set, &slot);
          boost->alpha[j] = 1.0;
          if (without < lowest) {
            lowest = without;
            candidate = j;
          }
        }
        if (candidate < 0 || !(lowest < best[boost->T - 1])) break;
        best[boost->T - 1] = lowest;
        ClassifierFree(params, &boost->bcs[candidate], base, n_classes, n_features, nullptr);
        boost->bcs[candidate] = boost->bcs[boost->T - 1];
        boost->bcs[boost->T - 1].any = nullptr;
        if (progress) printf("FloatBoost conditional exclusion: %d member\n", boost->T);
        boost->T--;
      }

      UpdateFloatBoostWeights(params, n_features, n_classes, sparse, features, data, n, labels,
                              subset, w, &slot);
      RunningSums(w, cdf, n);
      DrawMemberArrays(&m, set, cdf);
    }
    FreeMemberArrays(&m);
    FREE(w);
    FREE(cdf);
  }
  if (out) {
    fprintf(out, "@FloatBoost final ensemble size: %d\n", boost->T);
    fflush(out);
  }
  if (progress) printf("FloatBoost final ensemble size: %d\n", boost->T + 1);
  fflush(stdout);
  return boost;
}

// ---- The record of the learner table ----------------------------------------------

static void TrainFloatBoostLearner(const GlobalParameters *o, const LearnerRow &,
                                   const LearnerTrainingSet &t, LearnerModel *, void **ensemble) {
  *ensemble = TrainFloatBoost(o, t.rows, t.n, t.labels, t.F, t.C, t.index, t.instance_mask, t.mask);
}

const LearnerFamily kFloatBoostLearners = {
    "FloatBoost",       LEARNER_ENSEMBLE_SLOT, TrainFloatBoostLearner,
    VoteEnsembleOutput, VoteEnsembleOutput,    TwoClassFromProbabilities,
    VoteEnsembleMargin, FreeVoteEnsemble,      WarnNoHyperParameterSearch,
    kNoRefusal};
