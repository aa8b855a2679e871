// The AdaBoost loop (Freund and Schapire, "Experiments with a new boosting
// algorithm", ICML 1996) with its variants as flags: each iteration trains one
// member on a sample drawn by the instance weights, then the variant's weight rule
// (ensembles/weight-rules.h) sets the member's vote weight and the next weights.
// MultiBoost (Webb 2000) restarts the weights with Poisson draws every
// T / floor(sqrt(T)) members; VadaBoost (Shivaswamy and Jebara 2011) samples by
// n lambda w^2 + (1 - lambda) w instead of w.
#include "ensembles/adaboost.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "core/error.h"
#include "core/matrix.h"
#include "core/names.h"
#include "core/parameters.h"
#include "core/vector.h"
#include "ensembles/ensemble.h"
#include "ensembles/members.h"
#include "ensembles/pruning.h"
#include "ensembles/tree-members.h"
#include "ensembles/weight-rules.h"
#include "single/learner-family.h"
#include "single/learner.h"
#include "trees/crazy-tree.h"

namespace {

// A member whose |alpha| or error is at most this counts as 0.
constexpr double kRatioGuard = 1e-6;

// The width of a progress counter: the digits of the total, within 1 .. 10.
int CounterWidth(int total) {
  int digits = 1;
  for (int v = total; v >= 10; v /= 10) digits++;
  return digits < 1 ? 1 : (digits > 10 ? 10 : digits);
}

// The rule of the first flag that has one, in the loop's order.
WeightRule ChooseRule(bool gentle, bool reweight, bool arcing, bool nc, bool boostma, bool aveboost,
                      bool aboosting) {
  if (gentle) return WEIGHT_RULE_GENTLEBOOST;
  if (reweight) return WEIGHT_RULE_REWEIGHTBOOST;
  if (arcing) return WEIGHT_RULE_ARCING;
  if (nc) return WEIGHT_RULE_ADABOOST_NC;
  if (boostma) return WEIGHT_RULE_BOOSTMA;
  if (aveboost) return WEIGHT_RULE_AVEBOOST;
  if (aboosting) return WEIGHT_RULE_A_BOOSTING;
  return WEIGHT_RULE_ADABOOST;
}

}  // namespace

int *MultiBoostIterationTable(int T) {
  int *table;
  if (T < 0) T = 0;
  AllocateOrExit(&table, static_cast<uint32_t>(T + 1), "UpdateMultiBoostWeightsIS", "table");
  const int k = static_cast<int>(std::sqrt(static_cast<double>(T)));
  table[0] = 0;
  for (int i = 1; i < k; i++) table[i] = (i * T) / k;
  for (int i = k; i <= T; i++) table[i] = T;
  return table;
}

int reweightboost_kept_window = 1;

BoostEnsemble *TrainAdaBoost(const GlobalParameters *params, double **data, int n,
                             const int *labels, int n_features, int n_classes, int **sparse,
                             const int *subset, const int *features, bool mada, bool multi,
                             bool gentle, bool reweight, bool arcing, bool m1, bool nc, bool m1w,
                             bool boostma, bool aveboost, bool aboosting, bool vada) {
  const int T = params->ensemble_size;
  if (T < 0) OnErrorExit(kInvalidArguments, "Ensemble size must be 0 or more");
  const EnsembleSet set = {data, n, labels, n_features, n_classes, sparse, subset, features};
  const WeightRule rule = ChooseRule(gentle, reweight, arcing, nc, boostma, aveboost, aboosting);

  // Set-up.
  int *table = multi ? MultiBoostIterationTable(T) : nullptr;
  double prior = 0.0;
  if (boostma && n > 0) {
    std::vector<double> frequency(n_classes > 0 ? n_classes : 1, 0.0);
    for (int i = 0; i < n; i++)
      if (labels[i] >= 0 && labels[i] < n_classes) frequency[labels[i]] += 1.0 / n;
    for (double f : frequency) prior += f * f;
  }
  double *u = nullptr;
  if (vada) ALLOCATE(u, n);
  BoostEnsemble *boost =
      NewBoostEnsemble(T, params->multi_classifier_base_learner, "TrainAdaBoost", "boost");
  boost->extra = reweight ? params->ereweightboost_r : 0;
  const int base = boost->base;
  const bool use_weights = params->crazyboost_use_weights;
  MemberArrays m{};
  if (use_weights)
    m = {data, const_cast<int *>(labels), const_cast<int *>(subset), sparse, nullptr, n};
  else
    AllocateMemberArrays(&m, set, "TrainAdaBoost");
  double *w, *cdf, *w_accuracy;
  ALLOCATE(w, n);
  ALLOCATE(cdf, n);
  ALLOCATE(w_accuracy, T);
  for (int i = 0; i < n; i++) w[i] = 1.0 / n;
  for (int t = 0; t < T; t++) w_accuracy[t] = 0.0;
  double *misses = nullptr, *w_c = nullptr;
  if (arcing) {
    ALLOCATE(misses, n);
    ZeroVector(misses, nullptr, n);
  }
  if (aboosting) {
    ALLOCATE(w_c, n);
    ZeroVector(w_c, nullptr, n);
  }
  // AdaBoost.NC's unweighted votes of the members so far on the training set;
  // not with "CrazyForest with RSM", whose rule applies every member through the
  // round's own subspace.
  const bool keep_votes = nc && !params->crazyforest_with_rsm;
  std::vector<double> votes(
      keep_votes ? static_cast<size_t>(n) * (n_classes > 0 ? n_classes : 0) : 0, 0.0);
  // ReweightBoost's classes of the members of its window on the training set, kept
  // from round to round; not with "CrazyForest with RSM", whose rule applies every
  // member of the window through the round's own subspace.
  const int window_rows = boost->extra > 0 ? std::min(boost->extra, T - 1) + 1 : 1;
  std::vector<int> window_classes(
      reweight && reweightboost_kept_window && !params->crazyforest_with_rsm && T > 0
          ? static_cast<size_t>(window_rows) * n
          : 0);
  if (params->crazyforest_evaluate_with_out_of_the_bag_samples) {
    if (params->crazyboost_remove_k_worst_using_weights)
      OnErrorExit(kInvalidArguments,
                  "Out_of_the_bag samples and remove k-worst using weights incompatible");
    if (use_weights)
      OnErrorExit(kInvalidArguments, "Out_of_the_bag samples and use weights incompatible");
  }
  if (params->show_progress >= 2) printf("\n");
  fflush(stdout);

  WeightRuleArgs args{};
  args.rule = rule;
  args.params = params;
  args.ensemble = boost;
  args.base = base;
  args.data = data;
  args.n = n;
  args.labels = labels;
  args.n_features = n_features;
  args.n_classes = n_classes;
  args.sparse = sparse;
  args.features = features;
  args.subset = subset;
  args.w = w;
  args.new_w = w;
  args.misses = misses;
  args.w_c = w_c;
  args.votes = votes.empty() ? nullptr : votes.data();
  args.window_classes = window_classes.empty() ? nullptr : window_classes.data();
  args.window_rows = window_rows;
  args.lambda = params->adaboost_nc_lambda;
  args.prior = prior;
  args.mada = mada;
  args.m1 = m1;
  args.m1w = m1w;

  int position = 1;
  const int width = CounterWidth(T);
  for (int t = 0; t < T; t++) {
    // Member training: one member, or the best of a candidate pool.
    const double *member_weights = use_weights ? w : nullptr;
    if (params->crazyforest_iterations <= 1 && !use_weights)
      TrainDrawnMember(params, base, &m, set, nullptr, &boost->bcs[t]);
    else if (params->crazyforest_iterations <= 1)
      TrainMember(params, base, m, set, &boost->bcs[t], member_weights);
    else
      TrainCandidatePool(params, base, params->crazyforest_iterations, m, set, w, member_weights,
                         &boost->bcs[t]);
    if (params->show_progress >= 2) printf("Generated classifier %*d/%d\r", width, t + 1, T);
    fflush(stdout);

    // The rule applies the member through a random feature subspace with
    // "CrazyForest with RSM"; the member itself learned with the caller's mask.
    int *subspace = nullptr;
    if (params->crazyforest_with_rsm) {
      AllocateOrExit(&subspace, static_cast<uint32_t>(n_features), "TrainCrazyForest", "bsubspace");
      GetSubspace(params, n_features, subspace, nullptr);
    }
    args.features = subspace ? subspace : features;
    // A tree member's classes of the instances its sample held, from its training;
    // not for a member applied through another feature mask than it learned with.
    args.member_classes = subspace || params->crazyforest_iterations > 1
                              ? nullptr
                              : KeptMemberClasses(m, set, &boost->bcs[t]);
    args.member_leaves =
        args.member_classes ? KeptMemberLeaves(m, set, &boost->bcs[t]) : nullptr;

    // Weight rule: alpha[t] and the next weights.
    args.t = t;
    args.member = &boost->bcs[t];
    args.alpha_t = &boost->alpha[t];
    const double error = GenerateWeightRuleSample(args);
    if (rule == WEIGHT_RULE_ADABOOST) w_accuracy[t] = 1.0 - error;
    if (subspace) FREE(subspace);

    // Sampling vector.
    if (vada) {
      const double lambda = params->vadaboost_lambda;
      for (int i = 0; i < n; i++) u[i] = n * lambda * w[i] * w[i] + (1.0 - lambda) * w[i];
      RunningSums(u, cdf, n);
    } else {
      RunningSums(w, cdf, n);
    }
    // MultiBoost restart: it reaches the sample only after next, as the sample
    // below is still drawn from the sums just formed.
    if (multi && t == table[position]) {
      PoissonWeights(w, n);
      position++;
    }
    // A lone member learns the draws through TrainDrawnMember, which fills the
    // entries only where it needs them; a candidate pool reads them.
    if (!use_weights && params->crazyforest_iterations <= 1)
      DrawMemberSources(&m, set, cdf);
    else if (!use_weights)
      DrawMemberArrays(&m, set, cdf);
  }

  if (params->show_progress >= 2) printf("\n");
  fflush(stdout);
  FILE *out = params->output_file;
  if (base == LEARNER_CRAZYTREE && params->crazyforest_remove_worst_trees_ratio > kRatioGuard) {
    const int k = static_cast<int>(T * params->crazyforest_remove_worst_trees_ratio);
    if (out) {
      fprintf(out, "Removed %d trees from ensemble\n", k);
      fflush(out);
    }
    // Only the default rule records a weighted accuracy; the members of the other
    // rules are scored by the removal itself.
    const bool by_weights =
        params->crazyboost_remove_k_worst_using_weights && rule == WEIGHT_RULE_ADABOOST;
    RemovekWorstMembers(params, boost, data, n_features, n_classes, sparse, features, labels,
                        subset, n, k, by_weights ? w_accuracy : nullptr);
  }
  if (params->show_progress >= 2 && out) {
    fprintf(out, "Boosting weigths: ");
    PrintVector(boost->alpha, nullptr, boost->T, out);
  }
  if (base == LEARNER_CRAZYTREE && params->crazyforest_prune_trees) {
    const int pruned = PruneEnsembleMembers(params, boost, data, n_features, n_classes, sparse,
                                            features, labels, subset, n);
    if (out) fprintf(out, "AdaBoost Crazy pruned %d trees\n", pruned);
  }

  if (!use_weights) FreeMemberArrays(&m);
  FREE(w);
  FREE(cdf);
  FREE(w_accuracy);
  if (misses) FREE(misses);
  if (w_c) FREE(w_c);
  if (u) FREE(u);
  if (table) FREE(table);
  return boost;
}

BoostEnsemble *TrainAdaBoostVariant(const GlobalParameters *params, double **data, int n,
                                    const int *labels, int n_features, int n_classes, int **sparse,
                                    const int *subset, const int *features, AdaBoostFlag flag) {
  return TrainAdaBoost(params, data, n, labels, n_features, n_classes, sparse, subset, features,
                       flag == ADABOOST_FLAG_MADABOOST, flag == ADABOOST_FLAG_MULTIBOOST,
                       flag == ADABOOST_FLAG_GENTLEBOOST, flag == ADABOOST_FLAG_REWEIGHTBOOST,
                       flag == ADABOOST_FLAG_ARCING, flag == ADABOOST_FLAG_ADABOOST_M1,
                       flag == ADABOOST_FLAG_ADABOOST_NC, flag == ADABOOST_FLAG_ADABOOST_M1W,
                       flag == ADABOOST_FLAG_BOOSTMA, flag == ADABOOST_FLAG_AVEBOOST,
                       flag == ADABOOST_FLAG_A_BOOSTING, flag == ADABOOST_FLAG_VADABOOST);
}

// ---- The records of the learner table ---------------------------------------------
// The row's flag is the weight rule (AdaBoostFlag).

static void TrainAdaBoostLearner(const GlobalParameters *o, const LearnerRow &row,
                                 const LearnerTrainingSet &t, LearnerModel *, void **ensemble) {
  *ensemble = TrainAdaBoostVariant(o, t.rows, t.n, t.labels, t.F, t.C, t.index, t.instance_mask,
                                   t.mask, static_cast<AdaBoostFlag>(row.flag));
}
static int ReweightBoostLearnerOutput(const GlobalParameters *o, const LearnerRow &,
                                      const LearnerQuery &q, const LearnerModel *,
                                      void *const *ensemble, double *v) {
  return ReweightBoostOutput(o, BoostEnsembleOf(ensemble), q.x, q.F, q.C, q.x_index, q.mask, q.T,
                             q.nT, q.TL, q.TM, q.y, q.TI, v);
}
static double ReweightBoostLearnerMargin(const GlobalParameters *o, const LearnerRow &,
                                         const LearnerQuery &q, const LearnerModel *,
                                         void *const *ensemble) {
  return AdaBoostMargin(o, BoostEnsembleOf(ensemble), q.x, q.y, q.C, q.F, q.mask, q.x_index, q.T,
                        q.nT, q.TL, q.TM, q.TI, true);
}
static void TrainAdaBoostEPICLearner(const GlobalParameters *o, const LearnerRow &row,
                                     const LearnerTrainingSet &t, LearnerModel *model,
                                     void **ensemble) {
  TrainAdaBoostLearner(o, row, t, model, ensemble);
  EnsembleEPICPrune(o, row.id, ensemble, t.rows, t.n, t.labels, o->epic_p, t.F, t.C, t.index,
                    t.instance_mask, t.mask);
}

const LearnerFamily kAdaBoostLearners = {
    "AdaBoost loop",    LEARNER_ENSEMBLE_SLOT, TrainAdaBoostLearner,
    VoteEnsembleOutput, VoteEnsembleOutput,    TwoClassFromProbabilities,
    VoteEnsembleMargin, FreeVoteEnsemble,      WarnNoHyperParameterSearch,
    kNoRefusal,         VoteEnsembleTwoClassOutputsOfRows};
const LearnerFamily kReweightBoostLearners = {"ReweightBoost",
                                              LEARNER_ENSEMBLE_SLOT,
                                              TrainAdaBoostLearner,
                                              ReweightBoostLearnerOutput,
                                              ReweightBoostLearnerOutput,
                                              TwoClassFromProbabilities,
                                              ReweightBoostLearnerMargin,
                                              FreeVoteEnsemble,
                                              WarnNoHyperParameterSearch,
                                              kNoRefusal};
const LearnerFamily kAdaBoostEPICLearners = {
    "AdaBoostEPIC",     LEARNER_ENSEMBLE_SLOT, TrainAdaBoostEPICLearner,
    VoteEnsembleOutput, VoteEnsembleOutput,    TwoClassFromProbabilities,
    VoteEnsembleMargin, FreeVoteEnsemble,      WarnNoHyperParameterSearch,
    kNoRefusal,         VoteEnsembleTwoClassOutputsOfRows};
