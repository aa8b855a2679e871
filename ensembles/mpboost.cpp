// MPBoost: sequential members, each a decision tree on a weighted sample of
// instances and features; the stopping rule compares every member's
// out-of-sample accuracy with a window of the best ones seen, scaled by
// theta = ln(n * instance ratio) / n + 1.
#include "ensembles/mpboost.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "core/error.h"
#include "core/matrix.h"
#include "core/names.h"
#include "core/parameters.h"
#include "core/random.h"
#include "core/vector.h"
#include "ensembles/members.h"
#include "ensembles/random-subspace.h"
#include "ensembles/tree-members.h"
#include "multilabel/ml-boost-weights.h"
#include "single/learner-family.h"
#include "single/learner.h"
#include "trees/decision-tree.h"
#include "trees/tree-columns.h"
#include "trees/tree-learners.h"

namespace {

// Roulette draws allowed to fill one member's feature sample.
constexpr int kFeatureDraws = 10000;

// The split criterion of a decision-tree base learner, or -1 for any other learner.
int TreeCriterion(const GlobalParameters *params, int base) {
  switch (base) {
    case LEARNER_DT_ACCURACY:
    case LEARNER_DT_CART:
    case LEARNER_DT_C4_5:
    case LEARNER_DT_ID3:
      return TreeLearnerCriterion(params, base);
    default:
      return -1;
  }
}

void CheckArguments(const GlobalParameters *params, int n, int n_features, int n_classes,
                    const int *subset, const int *features) {
  if (n_classes != 2) OnErrorExit(kInvalidArguments, "MP-Boost only valid for binary problems");
  if (TreeCriterion(params, params->multi_classifier_base_learner) < 0)
    OnErrorExit(kInvalidArguments, "MP-Boost needs a decision tree as base learner");
  long sum = 0;
  for (int f = 0; features && f < n_features; f++) sum += features[f];
  if (features && sum != n_features)
    OnErrorExit(kInvalidArguments, "MP-Boost incompatible with subspaces");
  sum = 0;
  for (int i = 0; subset && i < n; i++) sum += subset[i];
  if (subset && sum != n) OnErrorExit(kInvalidArguments, "MP-Boost incompatible with sampling");
}

// Whether the running sums cdf of n weights never fall.
bool Ascending(const double *cdf, int n) {
  bool ascending = true;
  for (int i = 1; i < n && ascending; i++) ascending = cdf[i] >= cdf[i - 1];
  return ascending;
}

// RouletteSelection over the running sums cdf of n weights: by bisection where
// they never fall (the same draw and index in log n steps), else by the scan.
int DrawBySums(const double *cdf, int n, bool ascending) {
  return ascending ? DrawByCumulativeWeights(cdf, n) : RouletteSelection(cdf, n);
}

// The draws of one sample by roulette over running sums: where they never fall,
// through a guide to their bands (the same places as the bisection) and, on a
// member generator, uniform values formed in runs; else as DrawBySums draws.
struct SumsRoulette {
  const double *cdf = nullptr;
  int n = 0;
  bool ascending = true, guided = false;
  SumsGuide guide;

  void Ready(const double *sums, int count) {
    cdf = sums;
    n = count;
    ascending = Ascending(sums, count);
    guided = mpboost_guided_draws && ascending && guide.Build(sums, count);
  }
  // Draws until more() is false or `limit` draws, take(place) for each; the
  // number drawn.
  template <typename More, typename Take>
  int DrawWhile(int limit, More more, Take take) const {
    int draw = 0;
    if (guided) {
      MemberDrawRuns runs(true);
      if (runs.on()) {
        while (draw < limit && more()) {
          int count;
          const double *u = runs.Values(&count);
          int used = 0;
          while (used < count && draw < limit && more()) {
            take(guide.Place(u[used++]));
            draw++;
          }
          runs.Take(used);
        }
        return draw;
      }
    }
    for (; draw < limit && more(); draw++)
      take(guided ? guide.Draw() : DrawBySums(cdf, n, ascending));
    return draw;
  }
};

// Index of the smallest entry, the first of equal ones.
int SmallestEntry(const std::vector<double> &v) {
  int k = 0;
  for (size_t i = 1; i < v.size(); i++)
    if (v[i] < v[k]) k = static_cast<int>(i);
  return k;
}

}  // namespace

int mpboost_guided_draws = 1;
int mpboost_trees_on_columns = 1;

int MPBoostWindowLength(int n) {
  const int length = n > 0 ? static_cast<int>(std::log(static_cast<double>(n))) : 0;
  // With n <= 2 the integer part of ln n is 0, and the stopping rule would read
  // the smallest entry of an empty window.
  return length > 1 ? length : 1;
}

RSMEnsemble *TrainMPBoost(const GlobalParameters *params, double **data, int n, const int *labels,
                          int n_features, int n_classes, int **sparse, const int *subset,
                          const int *features) {
  CheckArguments(params, n, n_features, n_classes, subset, features);
  const int base = params->multi_classifier_base_learner;
  const int criterion = TreeCriterion(params, base);
  const int max_size =
      params->mpboost_maximum_ensemble_size > 0 ? params->mpboost_maximum_ensemble_size : 0;
  const int min_size = params->mpboost_minimum_ensemble_size;
  const double ratio = params->mpboost_instance_ratio;
  const double mu = params->mpboost_mu;

  RSMEnsemble *rsm;
  AllocateOrExit(&rsm, 1, "TrainMPBoost", "rsm");
  rsm->T = 0;
  rsm->base = base;
  AllocateOrExit(&rsm->bcs, static_cast<uint32_t>(max_size), "TrainMPBoost", "rsm->bcs");
  for (int t = 0; t < max_size; t++) rsm->bcs[t].any = nullptr;
  AllocateIntegerMatrix(&rsm->subspace, max_size, n_features);

  double *p, *cdf, *q, *q_cdf, *importance, *F, *G;
  int *s;
  AllocateOrExit(&p, static_cast<uint32_t>(n), "TrainMPBoost", "p");
  AllocateOrExit(&cdf, static_cast<uint32_t>(n), "TrainMPBoost", "cdf");
  AllocateOrExit(&q, static_cast<uint32_t>(n_features), "TrainMPBoost", "q");
  AllocateOrExit(&q_cdf, static_cast<uint32_t>(n_features), "TrainMPBoost", "cdf");
  AllocateOrExit(&importance, static_cast<uint32_t>(n_features), "TrainMPBoost", "importance");
  AllocateOrExit(&s, static_cast<uint32_t>(n), "TrainMPBoost", "s");
  AllocateOrExit(&F, static_cast<uint32_t>(n), "TrainMPBoost", "F");
  AllocateOrExit(&G, static_cast<uint32_t>(n), "TrainMPBoost", "G");
  for (int i = 0; i < n; i++) {
    p[i] = 1.0 / n;
    F[i] = G[i] = 0.0;
  }
  for (int f = 0; f < n_features; f++) q[f] = 1.0 / n_features;

  const double theta = std::log(n * ratio) / n + 1.0;
  std::vector<double> window(MPBoostWindowLength(n), -1.0);
  const int instance_draws = static_cast<int>(std::ceil(n * ratio));
  const double feature_target = n_features * params->mpboost_feature_ratio;
  // Every round's tree grows on a sample of the same rows: over their column
  // index, sorted once (shared with the other trainers of the set), where there
  // is one; each round's feature sample is a mask over its columns.
  const EnsembleSet set = {data, n, labels, n_features, n_classes, sparse, subset, features};
  const DTColumns *columns =
      mpboost_trees_on_columns && max_size > 0 && n > 0 ? HoldSharedColumns(set) : nullptr;
  if (columns) SetDTColumnsToken(columns, NewDTColumnsToken());
  std::vector<int> classes(columns ? n : 0), instance(columns ? n : 0);
  for (int i = 0; i < static_cast<int>(instance.size()); i++) instance[i] = i;
  std::vector<const DTNode *> leaves(columns ? n : 0), row_leaf(columns ? n : 0);
  std::vector<double> second(columns ? n : 0);
  SumsRoulette instance_roulette, feature_roulette;
  int stall = 0, best_size = 0, trained = 0;
  for (int t = 0; t < max_size; t++) {
    rsm->T = t + 1;
    trained = t + 1;
    // Instance and feature samples.
    for (int i = 0; i < n; i++) s[i] = 0;
    RunningSums(p, cdf, n);
    instance_roulette.Ready(cdf, n);
    if (n > 0)
      instance_roulette.DrawWhile(instance_draws, [] { return true; }, [s](int i) { s[i] = 1; });
    int *mask = rsm->subspace[t];
    for (int f = 0; f < n_features; f++) mask[f] = 0;
    RunningSums(q, q_cdf, n_features);
    feature_roulette.Ready(q_cdf, n_features);
    int set_features = 0;
    feature_roulette.DrawWhile(
        kFeatureDraws, [&] { return set_features < feature_target; },
        [&](int f) {
          set_features += !mask[f];
          mask[f] = 1;
        });
    // The tree, and its scores in and out of the sample.
    if (columns) {
      // The sample's instances take the leaves they reached as the tree grew.
      if (tree_members_leaves_from_growth) {
        DTNode *tree = DecisionTreeTrainOnColumnsWithLeaves(params, columns, n, instance.data(),
                                                            labels, s, mask, n_classes, criterion,
                                                            importance, row_leaf.data());
        rsm->bcs[t].dt = tree;
        ClassifyIndexedSetFromRows(tree, columns, n, instance.data(), row_leaf.data(),
                                   classes.data(), leaves.data());
      } else {
        DTNode *tree = DecisionTreeTrainOnMaskedColumns(params, columns, n, instance.data(),
                                                        labels, s, mask, n_classes, criterion,
                                                        importance);
        rsm->bcs[t].dt = tree;
        ClassifyIndexedSet(tree, columns, classes.data(), leaves.data());
      }
      TwoClassLeafScores(leaves.data(), n, second.data());
      for (int k = 0; k < n; k++) (s[k] ? F[k] : G[k]) += 2.0 * second[k] - 1.0;
    } else {
      rsm->bcs[t].dt = DecisionTreeTrain(params, data, n, labels, n_features, s, mask, n_classes,
                                         false, sparse, criterion, false, false, importance,
                                         nullptr);
      for (int k = 0; k < n; k++) {
        double v[2] = {0.0, 0.0};
        ClassifierProbabilities(params, base, data[k], n_features, n_classes,
                                sparse ? sparse[k] : nullptr, mask, data, n, labels, s,
                                &rsm->bcs[t], labels[k], nullptr, -1, sparse, v, nullptr);
        (s[k] ? F[k] : G[k]) += 2.0 * v[1] - 1.0;
      }
    }
    int right = 0;
    for (int k = 0; k < n; k++)
      if ((G[k] > 0.0 && labels[k] == 1) || (G[k] < 0.0 && labels[k] == 0)) right++;
    const double a = n > 0 ? static_cast<double>(right) / n : 0.0;
    // Next instance and feature weights.
    for (int k = 0; k < n; k++) p[k] = std::exp(-(2.0 * labels[k] - 1.0) * F[k]);
    NormalizeVector(p, n);
    double S = 0.0;
    for (int f = 0; f < n_features; f++)
      if (mask[f]) S += q[f];
    for (int f = 0; f < n_features; f++) q[f] = mu * S * importance[f] + (1.0 - mu) * q[f];
    NormalizeVector(q, n_features);
    // Stopping rule.
    bool beats_all = true;
    for (double entry : window) beats_all = beats_all && a > entry;
    if (beats_all) best_size = t + 1;
    if (stall > static_cast<int>(window.size()) && min_size < t) break;
    const int smallest = SmallestEntry(window);
    const double m = window[smallest];
    stall = theta * m > a ? stall + 1 : 0;
    if (a > m) window[smallest] = a;
  }

  if (columns) {
    SetDTColumnsToken(nullptr, 0);
    ReleaseSharedColumns();
  }

  int kept = best_size > min_size ? best_size : min_size;
  if (kept > trained) kept = trained;
  if (kept < 0) kept = 0;
  for (int t = kept; t < trained; t++)
    ClassifierFree(params, &rsm->bcs[t], base, n_classes, n_features, nullptr);
  // The masks of members never trained or released go too: the release of the
  // record frees the first T rows only.
  for (int t = kept; t < max_size; t++) FREE(rsm->subspace[t]);
  rsm->T = kept;
  if (params->output_file) fprintf(params->output_file, "MPBoost actual size: %d\n", kept);

  FREE(p);
  FREE(cdf);
  FREE(q);
  FREE(q_cdf);
  FREE(importance);
  FREE(s);
  FREE(F);
  FREE(G);
  return rsm;
}

// ---- The record of the learner table ----------------------------------------------

static void TrainMPBoostLearner(const GlobalParameters *o, const LearnerRow &,
                                const LearnerTrainingSet &t, LearnerModel *, void **ensemble) {
  *ensemble = TrainMPBoost(o, t.rows, t.n, t.labels, t.F, t.C, t.index, t.instance_mask, t.mask);
}

// The record answers, margins and releases like RSM's.
const LearnerFamily kMPBoostLearners = {
    "MPBoost",        LEARNER_ENSEMBLE_SLOT, TrainMPBoostLearner,
    RSMLearnerOutput, RSMLearnerOutput,      TwoClassFromProbabilities,
    RSMLearnerMargin, FreeRSMLearner,        WarnNoHyperParameterSearch,
    kNoRefusal};
