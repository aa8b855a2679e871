// Member arrays, member training and application, alpha bounds and the Poisson
// restart shared by the ensemble trainers.
#include "ensembles/members.h"

#include <string>
#include <vector>

#include "core/error.h"
#include "core/parameters.h"
#include "core/random.h"
#include "core/vector.h"
#include "ensembles/ensemble.h"
#include "multilabel/ml-boost-weights.h"
#include "single/learner.h"

void AllocateMemberArrays(MemberArrays *m, const EnsembleSet &s, const char *function) {
  m->subset = nullptr;
  m->index = nullptr;
  AllocateOrExit(&m->data, static_cast<uint32_t>(s.n), function, "l_data");
  AllocateOrExit(&m->labels, static_cast<uint32_t>(s.n), function, "l_labels");
  if (s.subset) AllocateOrExit(&m->subset, static_cast<uint32_t>(s.n), function, "l_subset");
  if (s.sparse) AllocateOrExit(&m->index, static_cast<uint32_t>(s.n), function, "l_index");
  AllocateOrExit(&m->source, static_cast<uint32_t>(s.n), function, "l_source");
  for (int i = 0; i < s.n; i++) {
    m->source[i] = i;
    m->data[i] = s.data[i];
    m->labels[i] = s.labels[i];
    if (m->subset) m->subset[i] = s.subset[i];
    if (m->index) m->index[i] = s.sparse[i];
  }
}

void DrawMemberArrays(MemberArrays *m, const EnsembleSet &s, const double *cdf) {
  // Bisection gives the roulette's own index for the same draw in log n steps, but
  // only over non-decreasing sums (VadaBoost's sampling vector can go negative).
  bool ascending = true;
  for (int i = 1; cdf && i < s.n; i++) ascending &= cdf[i] >= cdf[i - 1];
  for (int i = 0; i < s.n; i++) {
    const int k = cdf == nullptr ? RandomIndex(0, s.n)
                  : ascending    ? DrawByCumulativeWeights(cdf, s.n)
                                 : RouletteSelection(cdf, s.n);
    if (m->source) m->source[i] = k;
    m->data[i] = s.data[k];
    m->labels[i] = s.labels[k];
    if (m->subset) m->subset[i] = s.subset[k];
    if (m->index) m->index[i] = s.sparse[k];
  }
}

void FreeMemberArrays(MemberArrays *m) {
  FREE(m->data);
  FREE(m->labels);
  if (m->subset) FREE(m->subset);
  if (m->index) FREE(m->index);
  if (m->source) FREE(m->source);
}

void TrainMember(const GlobalParameters *params, int base, const MemberArrays &m,
                 const EnsembleSet &s, LearnerModel *slot, const double *weights) {
  ClassifierTraining(params, base, m.data, s.n, m.labels, s.n_features, s.n_classes, m.index,
                     s.features, m.subset, true, slot, nullptr, weights);
}

void TrainCandidatePool(const GlobalParameters *params, int base, int P, const MemberArrays &m,
                        const EnsembleSet &set, const double *w, const double *weights,
                        LearnerModel *slot) {
  BoostEnsemble *boost_a = NewBoostEnsemble(P, base, "TrainAdaBoost", "boost_a");
  std::vector<unsigned> seeds(P > 0 ? P : 1);
  DrawMemberSeeds(seeds.data(), P);
#pragma omp parallel for schedule(dynamic, 1)
  for (int p = 0; p < P; p++) {
    GlobalParameters own = *params;
    MemberRandomState state;
    SeedMemberRandomState(&state, seeds[p]);
    MemberRandomScope scope(&state);
    TrainMember(&own, base, m, set, &boost_a->bcs[p], weights);
  }
  const double total = SumVector(w, nullptr, set.n);
  double best_error = 1.1;
  int best = 0;
  for (int p = 0; p < P; p++) {
    const double wrong = MemberWeightedError(params, base, &boost_a->bcs[p], set, w, true);
    const double error = total > 0.0 ? wrong / total : 0.0;
    if (error < best_error) {
      best_error = error;
      best = p;
    }
  }
  *slot = boost_a->bcs[best];
  for (int p = 0; p < P; p++)
    if (p != best)
      ClassifierFree(params, &boost_a->bcs[p], base, set.n_classes, set.n_features, nullptr);
  FREE(boost_a->alpha);
  FREE(boost_a->bcs);
  FREE(boost_a);
}

int MemberClass(const GlobalParameters *params, int base, const LearnerModel *member,
                const EnsembleSet &s, const int *features, int i) {
  return ClassifierOutput(params, base, s.data[i], s.n_features, s.n_classes,
                          s.sparse ? s.sparse[i] : nullptr, features, s.data, s.n, s.labels,
                          s.subset, member, s.labels[i], nullptr, -1, s.sparse, nullptr);
}

double MemberWeightedError(const GlobalParameters *params, int base, const LearnerModel *member,
                           const EnsembleSet &s, const double *w, bool skip_unweighted) {
  double wrong = 0.0;
  for (int i = 0; i < s.n; i++) {
    if (skip_unweighted && !(w[i] > 0.0)) continue;
    if (MemberClass(params, base, member, s, s.features, i) != s.labels[i]) wrong += w[i];
  }
  return wrong;
}

double ClampAlpha(const GlobalParameters *params, double alpha) {
  return AssignWithinBoundsScalar(params->boosting_minimum_alpha, alpha,
                                  params->boosting_maximum_alpha);
}

void PoissonWeights(double *w, int n) {
  for (int i = 0; i < n; i++) w[i] = Poisson();
  NormalizeVector(w, n);
}

void RunningSums(const double *v, double *cdf, int n) {
  double sum = 0.0;
  for (int i = 0; i < n; i++) {
    sum += v[i];
    cdf[i] = sum;
  }
}
