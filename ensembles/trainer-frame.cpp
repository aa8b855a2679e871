// The refusals, member weights and the CrazyTree removal clause of the common
// trainer frame.
#include "ensembles/trainer-frame.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "core/names.h"
#include "core/parameters.h"
#include "core/vector.h"
#include "ensembles/ensemble.h"
#include "ensembles/members.h"
#include "ensembles/pruning.h"
#include "single/learner.h"

namespace {

// An error at most this makes a perfect member (the maximum alpha).
constexpr double kPerfectError = 1e-6;

// True when the mask is given and its entries do not sum to n.
bool PartialMask(const int *mask, int n) {
  if (mask == nullptr) return false;
  // Only the sum is compared, not the single entries, so the test relies on masks of 0s and 1s,
  // where a sum of n means that nothing is left out.
  long sum = 0;
  for (int i = 0; i < n; i++) sum += mask[i];
  return sum != n;
}

}  // namespace

void RefuseUnlessTwoClasses(int n_classes, const char *message) {
  if (n_classes != 2) OnErrorExit(kInvalidArguments, message);
}

void RefuseSparseData(int **sparse, const char *message) {
  // The pointer alone marks the data as sparse; the index rows are not read.
  if (sparse != nullptr) OnErrorExit(kNotYetImplemented, message);
}

void RefusePartialInstanceMask(const int *subset, int n, const char *message) {
  if (PartialMask(subset, n)) OnErrorExit(kNotYetImplemented, message);
}

void RefusePartialFeatureMask(const int *features, int n_features, const char *message) {
  if (PartialMask(features, n_features)) OnErrorExit(kNotYetImplemented, message);
}

double LogRatioAlpha(const GlobalParameters *params, double e, bool too_large, double factor,
                     bool *outside) {
  // Set ahead of the early returns, so that each of them reports the error as outside; only the
  // logarithm path below clears it.
  if (outside) *outside = true;
  if (too_large) return params->boosting_minimum_alpha;
  if (e <= kPerfectError) return params->boosting_maximum_alpha;
  // A NaN error (weights that are all gone) is no evidence either way.
  if (!(e < 1.0)) return params->boosting_minimum_alpha;
  // Here 1e-6 < e < 1, so the logarithm is finite. With e = 0.2 and factor 0.5 it gives 0.5 ln 4,
  // about 0.693. The flag stays false even where ClampAlpha then cuts the value to a bound.
  if (outside) *outside = false;
  return ClampAlpha(params, factor * std::log((1.0 - e) / e));
}

double ScoreMargin(const double *p, int n_classes, int c, int true_label) {
  // Must come first: the next line indexes p by true_label.
  if (true_label < 0 || true_label >= n_classes) return -p[c];
  if (true_label != c) return p[true_label] - p[c];
  // A single class has no rival, and the search below would start by reading p[1].
  if (n_classes < 2) return p[c];
  // The search starts from a class other than c, so c is never its own rival. For p = {0.5, 0.2,
  // 0.3} and c = 0 it moves from 1 to 2, and the margin is 0.2.
  int other = c == 0 ? 1 : 0;
  for (int k = 0; k < n_classes; k++)
    if (k != c && p[k] > p[other]) other = k;
  return p[c] - p[other];
}

void AddWeightedMemberScores(const GlobalParameters *params, int base, const LearnerModel *bcs,
                             const double *alpha, int T, const double *x, int n_features,
                             int n_classes, const int *x_index, const int *features,
                             double **train_data, int n_train, const int *train_labels,
                             const int *train_subset, int true_label, int **train_sparse,
                             const double *g, double *score) {
  std::vector<double> p(n_classes > 0 ? n_classes : 1);
  for (int t = 0; t < T; t++) {
    // Cleared for each member, so that no score of the previous one can be counted again.
    std::fill(p.begin(), p.end(), 0.0);
    ClassifierProbabilities(params, base, x, n_features, n_classes, x_index, features, train_data,
                            n_train, train_labels, train_subset, &bcs[t], true_label, nullptr, -1,
                            train_sparse, p.data(), nullptr);
    // Adds to what score holds, so the caller sets its starting values.
    for (int c = 0; c < n_classes; c++) score[c] += alpha[t] * p[c] * (g ? g[c] : 1.0);
  }
}

int ScoreOutput(double *score, int n_classes, int true_label, double *probabilities,
                double *margin) {
  const int answer = IndexOfMaximumOfScalarVector(score, n_classes);
  // Works in place on the caller's array and must precede the copy and the margin, which both read
  // the normalised scores: {3, 1} becomes {0.75, 0.25}, a margin of 0.5 for true class 0 and -0.5
  // for class 1.
  NormalizeVector(score, n_classes);
  if (probabilities)
    for (int c = 0; c < n_classes; c++) probabilities[c] = score[c];
  if (margin) *margin = ScoreMargin(score, n_classes, answer, true_label);
  return answer;
}

void RemoveWorstCrazyTrees(const GlobalParameters *params, BoostEnsemble *boost,
                           const EnsembleSet &s) {
  const double r = params->crazyforest_remove_worst_trees_ratio;
  // Written as a negated comparison so that a NaN ratio also removes nothing.
  if (boost->base != LEARNER_CRAZYTREE || !(r > kPerfectError)) return;
  // Truncated, and taken before the removal lowers T: 50 members at ratio 0.25 give 12. A small
  // product gives 0, which is still reported and passed on.
  const int k = static_cast<int>(boost->T * r);
  if (params->output_file) {
    fprintf(params->output_file, "Removed %d trees from ensemble\n", k);
    fflush(params->output_file);
  }
  RemovekWorstMembers(params, boost, s.data, s.n_features, s.n_classes, s.sparse, s.features,
                      s.labels, s.subset, s.n, k, nullptr);
}
