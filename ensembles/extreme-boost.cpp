// ExtremeBoost and ExtremeBoostC: AdaBoost with roulette resampling, then member
// selection by the weight vectors the members learned from.
#include "ensembles/extreme-boost.h"

#include <cstdio>
#include <vector>

#include "core/constants.h"
#include "core/distance.h"
#include "core/error.h"
#include "core/matrix.h"
#include "core/names.h"
#include "core/parameters.h"
#include "core/vector.h"
#include "data/kmeans.h"
#include "ensembles/ensemble.h"
#include "ensembles/members.h"
#include "ensembles/pruning.h"
#include "ensembles/trainer-frame.h"
#include "ensembles/tree-members.h"
#include "ensembles/weight-rules.h"

namespace {

// A ratio at most this switches the CrazyTree removal off.
constexpr double kRatioOff = 1e-6;

// ExtremeBoost's selection: the members at ranking positions s - 1 .. T - 2 lose
// their vote, so the s - 1 most extreme and the least extreme one keep it.
void KeepExtremeMembers(BoostEnsemble *boost, const std::vector<IndexValue> &ranking, int s) {
  const int T = static_cast<int>(ranking.size());
  if (s >= T) return;
  for (int position = s - 1; position <= T - 2; position++)
    boost->alpha[ranking[position].index] = 0.0;
}

}  // namespace

void SelectMembers(const GlobalParameters *params, BoostEnsemble *ensemble, double **weight_rows,
                   int k, int n) {
  const int T = ensemble->T;
  if (T <= 0) return;
  // More clusters than members would leave clusters seeded at the origin.
  if (k > T) k = T;
  std::vector<int> partition(T, -1), count(k, 0);
  double **centroids = nullptr;
  kMeans(params, partition.data(), count.data(), weight_rows, T, k, n,
         params->k_means_maximum_iterations, nullptr, nullptr, &centroids, nullptr);
  std::vector<double> kept(T, 0.0);
  for (int c = 0; c < k; c++) {
    int chosen = -1;
    if (params->extremeboostc_choose_best_alpha) {
      double best = -1.0;
      for (int t = 0; t < T; t++)
        if (partition[t] == c && ensemble->alpha[t] > best) {
          best = ensemble->alpha[t];
          chosen = t;
        }
    } else {
      double nearest = kAbsentDistance;
      for (int t = 0; t < T; t++) {
        if (partition[t] != c) continue;
        const double d = EuclideanDistance(weight_rows[t], centroids[c], n);
        if (d < nearest) {
          nearest = d;
          chosen = t;
        }
      }
    }
    if (chosen >= 0) kept[chosen] = ensemble->alpha[chosen];
  }
  for (int t = 0; t < T; t++) ensemble->alpha[t] = kept[t];
  if (FILE *out = params->output_file) {
    fprintf(out, "Alphas: ");
    PrintVector(ensemble->alpha, nullptr, T, out);
  }
  FreeScalarMatrix(&centroids, k);
}

BoostEnsemble *TrainExtremeBoost(const GlobalParameters *params, double **data, int n,
                                 const int *labels, int n_features, int n_classes, int **sparse,
                                 const int *subset, const int *features, int cluster) {
  const int s = params->extremeboost_size;
  if (s < 1) OnErrorExit(kInvalidArguments, "ExtremeBoost size must be 1 or more");
  const char *const f = "TrainExtremeBoost";
  const EnsembleSet set = {data, n, labels, n_features, n_classes, sparse, subset, features};
  MemberArrays m{};
  AllocateMemberArrays(&m, set, f);
  BoostEnsemble *boost =
      NewBoostEnsemble(params->ensemble_size, params->multi_classifier_base_learner, f, "boost");
  const int T0 = boost->T;
  double **W = nullptr;
  AllocateScalarMatrix(&W, T0 + 1, n);
  double *uniform, *cdf;
  AllocateOrExit(&uniform, static_cast<uint32_t>(n), f, "uniform");
  AllocateOrExit(&cdf, static_cast<uint32_t>(n), f, "w");
  for (int i = 0; i < n; i++) W[0][i] = uniform[i] = 1.0 / n;

  std::vector<IndexValue> ranking(T0);
  for (int t = 0; t < T0; t++) {
    ranking[t] = {t, EuclideanDistance(W[t], uniform, n)};
    TrainMember(params, boost->base, m, set, &boost->bcs[t], nullptr);
    // The AdaBoost rule: the error over W(t), alpha(t), and W(t + 1) normalised
    // (a Poisson restart after an error above 0.5 or of at most 1e-6), with a tree
    // member's classes from its training.
    GenerateAdaSample(params, &boost->bcs[t], W[t], W[t + 1], &boost->alpha[t], n, n_classes, data,
                      labels, n_features, boost->base, sparse, features, subset, false, false,
                      false, KeptMemberClasses(m, set, &boost->bcs[t]));
    RunningSums(W[t + 1], cdf, n);
    DrawMemberArrays(&m, set, cdf);
  }
  SortIndexValues(ranking.data(), T0);

  if (cluster)
    SelectMembers(params, boost, W, s, n);
  else
    KeepExtremeMembers(boost, ranking, s);
  FreeScalarMatrix(&W, T0 + 1);
  ReleaseSwitchedOffMembers(params, boost, n_classes, n_features);

  const double r = params->crazyforest_remove_worst_trees_ratio;
  if (boost->base == LEARNER_CRAZYTREE && r > kRatioOff) {
    const int c = static_cast<int>(boost->T - (1.0 - r) * T0);
    if (FILE *out = params->output_file) {
      fprintf(out, "Removed %d trees from ensemble\n", c);
      fflush(out);
    }
    if (c > 0)
      RemovekWorstMembers(params, boost, data, n_features, n_classes, sparse, features, labels,
                          subset, n, static_cast<int>(boost->T * r), nullptr);
  }
  FREE(uniform);
  FREE(cdf);
  FreeMemberArrays(&m);
  return boost;
}

// ---- The record of the learner table ----------------------------------------------

const LearnerFamily kExtremeBoostLearners = WithVoteRows(
    EnsembleFamily("ExtremeBoost", TrainFlaggedFrameLearner<TrainExtremeBoost>, VoteEnsembleOutput,
                   VoteEnsembleMargin, FreeVoteEnsemble));
