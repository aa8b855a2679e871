// Ensemble pruning and member evaluation.
//
// Members and whole ensembles are scored on the training set by one single-label
// measure. Removal of the k worst and greedy pruning release the members they
// switch off and compact the record; EPIC (Lu et al., "Ensemble pruning via
// individual contribution ordering", KDD 2010) only switches votes off. EPIC's
// contribution of member j on an instance of class y, with v the ensemble's class
// probabilities and c its class: the second largest v when both j and the ensemble
// are right, 2 v_max - v[h_j] when only j is right, and -(v[y] - v_max + v[h_j])
// when j is wrong.
#include "ensembles/pruning.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "core/error.h"
#include "core/matrix.h"
#include "core/names.h"
#include "core/parameters.h"
#include "core/vector.h"
#include "data/metrics-class.h"
#include "ensembles/ensemble.h"
#include "ensembles/members.h"
#include "single/learner.h"

namespace {

// A member whose |alpha| is at most this no longer votes.
constexpr double kSwitchedOff = 1e-6;
// Products like T(1 - p) are rounded up only beyond this, so 50 x 0.6 keeps 30.
constexpr double kCeilingSlack = 1e-9;

// The score of a confusion matrix of n instances.
double ScoreOfConfusion(const GlobalParameters *params, int **confusion, int n_classes, int n,
                        int measure) {
  PerformanceMeasures measures{};
  PrintMulticlassMeasures(params, confusion, n_classes, n, nullptr, "", &measures);
  return EnsembleScoreOfMeasure(measures, measure);
}

// Releases every member that no longer votes and reports the new size.
void CompactEnsemble(const GlobalParameters *params, BoostEnsemble *e, int n_classes,
                     int n_features) {
  ReleaseSwitchedOffMembers(params, e, n_classes, n_features);
  FILE *out = params->output_file;
  if (out) {
    fprintf(out, "Effective ensemble size after pruning: %d\n", e->T);
    fflush(out);
  }
}

// (member, score) for every member, highest score first (ties in member order).
std::vector<IndexValue> RankMembers(const GlobalParameters *params, const BoostEnsemble *e,
                                    double **data, int n_features, int n_classes, int **sparse,
                                    const int *features, const int *labels, const int *subset,
                                    int n, const double *scores) {
  std::vector<IndexValue> ranks(e->T > 0 ? e->T : 0);
#pragma omp parallel for schedule(dynamic, 1)
  for (int i = 0; i < e->T; i++)
    ranks[i] = {i, scores ? scores[i]
                          : EvaluateMember(params, e, i, data, n_features, n_classes, sparse,
                                           features, labels, subset, n)};
  SortIndexValues(ranks.data(), e->T);
  return ranks;
}

}  // namespace

double EnsembleScoreOfMeasure(const PerformanceMeasures &m, int measure) {
  switch (measure) {
    case PERFORMANCE_ACCURACY:
      return m.accuracy;
    case PERFORMANCE_KAPPA:
      return m.kappa / 2.0 + 0.5;
    case PERFORMANCE_F1MACRO:
      return m.f1_macro;
    case PERFORMANCE_CEN:
      return 1.0 - m.cen;
    case PERFORMANCE_F1MICRO:
      return m.f1_micro;
    case PERFORMANCE_MCC:
      return m.mcc;
    default:
      break;
  }
  return (m.kappa / 2.0 + 0.5 + m.accuracy + m.f1_macro + 1.0 - m.cen + m.mcc) / 5.0;
}

double EvaluateMember(const GlobalParameters *params, const BoostEnsemble *ensemble, int t,
                      double **data, int n_features, int n_classes, int **sparse,
                      const int *features, const int *labels, const int *subset, int n) {
  if (n < 1 || n_classes < 1) return 0.0;
  const EnsembleSet set = {data, n, labels, n_features, n_classes, sparse, subset, features};
  int **confusion = nullptr;
  AllocateIntegerMatrix(&confusion, n_classes, n_classes);
  ZeroIntegerMatrix(confusion, n_classes, n_classes);
  for (int i = 0; i < n; i++) {
    const int c = MemberClass(params, ensemble->base, &ensemble->bcs[t], set, features, i);
    if (c >= 0 && c < n_classes) confusion[labels[i]][c]++;
  }
  const double score = ScoreOfConfusion(params, confusion, n_classes, n,
                                        params->cross_validation_performance_measure);
  FreeIntegerMatrix(&confusion, n_classes);
  return score;
}

double EvaluateAdaBoostEnsemble(const GlobalParameters *params, const BoostEnsemble *ensemble,
                                double **data, int n_features, int n_classes, int **sparse,
                                const int *features, const int *labels, const int *subset, int n,
                                int measure) {
  if (n < 1 || n_classes < 1) return 0.0;
  int **confusion = nullptr;
  AllocateIntegerMatrix(&confusion, n_classes, n_classes);
  ZeroIntegerMatrix(confusion, n_classes, n_classes);
  for (int i = 0; i < n; i++) {
    const int c = AdaBoostOutput(params, ensemble, data[i], n_features, n_classes,
                                 sparse ? sparse[i] : nullptr, features, data, n, labels, subset,
                                 labels[i], sparse, nullptr);
    if (c >= 0 && c < n_classes) confusion[labels[i]][c]++;
  }
  const double score = ScoreOfConfusion(params, confusion, n_classes, n, measure);
  FreeIntegerMatrix(&confusion, n_classes);
  return score;
}

void RemovekWorstMembers(const GlobalParameters *params, BoostEnsemble *ensemble, double **data,
                         int n_features, int n_classes, int **sparse, const int *features,
                         const int *labels, const int *subset, int n, int k, const double *scores) {
  const std::vector<IndexValue> ranks = RankMembers(params, ensemble, data, n_features, n_classes,
                                                    sparse, features, labels, subset, n, scores);
  const int T = ensemble->T;
  const int cleared = k < 0 ? 0 : (k > T ? T : k);
  for (int r = T - cleared; r < T; r++) ensemble->alpha[ranks[r].index] = 0.0;
  CompactEnsemble(params, ensemble, n_classes, n_features);
}

int PruneEnsembleMembers(const GlobalParameters *params, BoostEnsemble *ensemble, double **data,
                         int n_features, int n_classes, int **sparse, const int *features,
                         const int *labels, const int *subset, int n) {
  const std::vector<IndexValue> ranks = RankMembers(params, ensemble, data, n_features, n_classes,
                                                    sparse, features, labels, subset, n, nullptr);
  const int measure = params->crazyforest_performance_measure;
  double baseline = EvaluateAdaBoostEnsemble(params, ensemble, data, n_features, n_classes, sparse,
                                             features, labels, subset, n, measure);
  int removed = 0;
  for (int r = ensemble->T - 1; r >= 0; r--) {
    const int member = ranks[r].index;
    const double kept_alpha = ensemble->alpha[member];
    ensemble->alpha[member] = 0.0;
    const double score = EvaluateAdaBoostEnsemble(params, ensemble, data, n_features, n_classes,
                                                  sparse, features, labels, subset, n, measure);
    const bool stands =
        params->crazyforest_prune_with_no_improvement ? score >= baseline : score > baseline;
    if (stands) {
      removed++;
      baseline = score;
      if (params->show_progress >= 2) {
        printf("Removed %3d/%3d tree/total with performance: %lf\n", member + 1, removed, score);
        fflush(stdout);
      }
    } else {
      ensemble->alpha[member] = kept_alpha;
    }
  }
  CompactEnsemble(params, ensemble, n_classes, n_features);
  return removed;
}

void EnsembleEPICPrune(const GlobalParameters *params, int learner_id, void *const *ensemble_slot,
                       double **data, int n, const int *labels, double p, int n_features,
                       int n_classes, int **sparse, const int *subset, const int *features) {
  BoostEnsemble *e = static_cast<BoostEnsemble *>(*ensemble_slot);
  const int T = e->T;
  if (T < 1 || n_classes < 1) return;
  const EnsembleSet set = {data, n, labels, n_features, n_classes, sparse, subset, features};
  std::vector<IndexValue> contribution(T);
  for (int j = 0; j < T; j++) contribution[j] = {j, 0.0};
  std::vector<double> v(n_classes);
  std::vector<int> h(T);
  for (int i = 0; i < n; i++) {
    const int y = labels[i];
    const int c = ClassifierProbabilities(
        params, learner_id, data[i], n_features, n_classes, sparse ? sparse[i] : nullptr, features,
        data, n, labels, subset, nullptr, y, nullptr, -1, sparse, v.data(), ensemble_slot);
    for (int j = 0; j < T; j++) h[j] = MemberClass(params, e->base, &e->bcs[j], set, features, i);
    const double v_max = MaximumOfVector(v.data(), n_classes);
    // With one class there is no second entry; it contributes nothing.
    const double second =
        n_classes > 1 ? v[IndexOfSecondMaximumOfScalarVector(v.data(), n_classes)] : 0.0;
    for (int j = 0; j < T; j++) {
      if (h[j] < 0 || h[j] >= n_classes) continue;
      if (h[j] == y && c == y)
        contribution[j].value += second;
      else if (h[j] == y)
        contribution[j].value += 2.0 * v_max - v[h[j]];
      else
        contribution[j].value -= v[y] - v_max + v[h[j]];
    }
  }
  // ceil(T(1 - p)) members keep their votes; a share outside [0, 1] keeps all or none.
  const double wanted = std::ceil(T * (1.0 - p) - kCeilingSlack);
  const int keep = wanted <= 0.0 ? 0 : (wanted >= T ? T : static_cast<int>(wanted));
  SortIndexValues(contribution.data(), T);
  for (int r = keep; r < T; r++) e->alpha[contribution[r].index] = 0.0;
}

void ReleaseSwitchedOffMembers(const GlobalParameters *params, BoostEnsemble *e, int n_classes,
                               int n_features) {
  int i = 0;
  while (i < e->T) {
    if (std::fabs(e->alpha[i]) <= kSwitchedOff) {
      ClassifierFree(params, &e->bcs[i], e->base, n_classes, n_features, nullptr);
      const int last = e->T - 1;
      e->alpha[i] = e->alpha[last];
      if (e->side_vote) {
        e->side_vote[2 * i] = e->side_vote[2 * last];
        e->side_vote[2 * i + 1] = e->side_vote[2 * last + 1];
      }
      e->bcs[i] = e->bcs[last];
      e->bcs[last].any = nullptr;
      e->T--;
    } else {
      i++;
    }
  }
}
