// Scoring and pruning of the crazy forests (see trees/crazy-forest-scoring.h).
#include "trees/crazy-forest-scoring.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "core/error.h"
#include "core/matrix.h"
#include "core/names.h"
#include "core/parameters.h"
#include "core/vector.h"
#include "data/metrics-class.h"
#include "trees/decision-tree.h"
#include "trees/forest-rforest.h"

namespace {

// |alpha| at or below this: the tree does not vote.
constexpr double kRemovedTreeAlpha = 1e-6;

// The score of one tree over all n instances under "CrazyForest performance measure".
double TreeScore(const GlobalParameters *params, const Forest *forest, int t, double **data,
                 int n_features, int n_classes, int **sparse, const int *features,
                 const int *labels, const int *subset, int n) {
  // With a null forest the tree itself classifies each instance, and with a null mask all n
  // instances are scored.
  return EvaluateCrazyness(params, nullptr, forest->trees[t], data, n_features, n_classes, sparse,
                           features, labels, subset, n, nullptr, nullptr,
                           params->crazyforest_performance_measure);
}

}  // namespace

// Brings the measures to one direction, higher is better, so that callers can rank trees and
// compare forests without knowing which measure was chosen.
double CrazyMeasureScore(const PerformanceMeasures &m, int measure) {
  switch (measure) {
    case PERFORMANCE_ACCURACY:
      return m.accuracy;
    case PERFORMANCE_KAPPA:
      // Kappa runs from -1 to 1, so this maps it onto 0 to 1: a kappa of 0.2 becomes 0.6.
      return 0.5 * m.kappa + 0.5;
    case PERFORMANCE_F1MACRO:
      return m.f1_macro;
    case PERFORMANCE_CEN:
      return 1.0 - m.cen;
    case PERFORMANCE_F1MICRO:
      return m.f1_micro;
    case PERFORMANCE_MCC:
      return m.mcc;
    default:
      return (0.5 * m.kappa + 0.5 + m.accuracy + m.f1_macro + (1.0 - m.cen) + m.mcc) / 5.0;
  }
}

// Classifies the selected instances, tallies them in a confusion matrix (row is the true label,
// column the predicted class) and reduces the matrix to one score.
double EvaluateCrazyness(const GlobalParameters *params, const Forest *forest, const DTNode *tree,
                         double **data, int, int n_classes, int **sparse, const int *,
                         const int *labels, const int *, int n, const char *mask, int **predictions,
                         int measure) {
  int **confusion;
  AllocateIntegerMatrix(&confusion, n_classes, n_classes);
  ZeroIntegerMatrix(confusion, n_classes, n_classes);
  std::vector<double> votes(n_classes > 0 ? n_classes : 1, 0.0);
  int count = 0;
  for (int i = 0; i < n; i++) {
    if (mask && !mask[i]) continue;
    const int *x_index = sparse ? sparse[i] : nullptr;
    int predicted;
    // The cached predictions spare walking every tree again when only alpha has changed, which is
    // what pruning relies on for its repeated trials.
    if (forest && predictions) {
      for (int c = 0; c < n_classes; c++) votes[c] = 0.0;
      for (int t = 0; t < forest->n_trees; t++) {
        const int c = predictions[t][i];
        // An entry of -1, written by PruneCrazyForest for an empty slot, casts no vote.
        if (c >= 0 && c < n_classes) votes[c] += forest->alpha[t];
      }
      predicted = IndexOfMaximumOfScalarVector(votes.data(), n_classes);
    } else if (forest) {
      predicted = RForestClassify(forest, data[i], x_index, 0, nullptr, n_classes, nullptr);
    } else {
      predicted = DecisionTreeClassify(tree, data[i], nullptr, n_classes, x_index);
    }
    // An instance with a label or prediction outside the classes enters neither the matrix nor
    // count, so it does not count as an error.
    if (labels[i] < 0 || labels[i] >= n_classes || predicted < 0 || predicted >= n_classes)
      continue;
    confusion[labels[i]][predicted]++;
    count++;
  }
  double score = 0.0;
  if (count > 0) {
    PerformanceMeasures measures{};
    PrintMulticlassMeasures(params, confusion, n_classes, count, nullptr, nullptr, &measures);
    score = CrazyMeasureScore(measures, measure);
  }
  FreeIntegerMatrix(&confusion, n_classes);
  return score;
}

// Ranks the voting trees, caches every tree's predictions once, then tries removing each ranked
// tree by zeroing its alpha and rescoring the whole forest.
int PruneCrazyForest(const GlobalParameters *params, Forest *forest, double **data, int n_features,
                     int n_classes, int **sparse, const int *features, const int *labels,
                     const int *subset, int n, const double *scores) {
  const int T = forest->n_trees;
  IndexValue *ranks;
  AllocateOrExit(&ranks, T, "CrazyRemovekWorst", "ranks");
  int voting = 0;
  for (int t = 0; t < T; t++) {
    // Trees that no longer vote are left out of the ranking, so they are neither tried nor counted
    // as removed; ranks is filled only up to voting.
    if (std::fabs(forest->alpha[t]) <= kRemovedTreeAlpha) continue;
    ranks[voting].index = t;
    ranks[voting].value = scores ? scores[t]
                                 : TreeScore(params, forest, t, data, n_features, n_classes, sparse,
                                             features, labels, subset, n);
    voting++;
  }
  // Sorts from highest to lowest value, so the weakest trees end up last.
  SortIndexValues(ranks, voting);
  int **predictions;
  AllocateIntegerMatrix(&predictions, T, n);
  for (int t = 0; t < T; t++)
    for (int i = 0; i < n; i++)
      predictions[t][i] = forest->trees[t]
                              ? DecisionTreeClassify(forest->trees[t], data[i], nullptr, n_classes,
                                                     sparse ? sparse[i] : nullptr)
                              : -1;
  const int measure = params->crazyforest_performance_measure;
  double base = EvaluateCrazyness(params, forest, nullptr, data, n_features, n_classes, sparse,
                                  features, labels, subset, n, nullptr, predictions, measure);
  int removed = 0;
  // Each trial builds on the removals accepted before it. With base 0.80, a trial scoring 0.82 is
  // kept and base becomes 0.82; a next trial scoring 0.81 is then undone by restoring the saved
  // alpha.
  for (int r = voting - 1; r >= 0; r--) {
    const int t = ranks[r].index;
    const double saved = forest->alpha[t];
    forest->alpha[t] = 0.0;
    const double s = EvaluateCrazyness(params, forest, nullptr, data, n_features, n_classes, sparse,
                                       features, labels, subset, n, nullptr, predictions, measure);
    if (s > base || (s == base && params->crazyforest_prune_with_no_improvement)) {
      removed++;
      base = s;
      if (params->show_progress > 1)
        printf("Removed %3d/%3d tree/total with performance: %lf\n", t + 1, removed, s);
      fflush(stdout);
    } else {
      forest->alpha[t] = saved;
    }
  }
  if (params->output_file) {
    fprintf(params->output_file, "@Actual forest size after pruning: %d\n", T - removed);
    fflush(params->output_file);
  }
  FreeIntegerMatrix(&predictions, T);
  FREE(ranks);
  return removed;
}

// Unlike PruneCrazyForest, this ranks every slot by its tree's own score and never rescores the
// forest.
void CrazyRemovekWorst(const GlobalParameters *params, Forest *forest, double **data,
                       int n_features, int n_classes, int **sparse, const int *features,
                       const int *labels, const int *subset, int n, int k, const double *scores) {
  const int T = forest->n_trees;
  IndexValue *ranks;
  AllocateOrExit(&ranks, T, "CrazyRemovekWorst", "ranks");
#pragma omp parallel for schedule(dynamic, 1)
  // Each iteration writes only its own entry of ranks, so the schedule does not affect the
  // ranking.
  for (int t = 0; t < T; t++) {
    ranks[t].index = t;
    ranks[t].value = scores ? scores[t]
                            : TreeScore(params, forest, t, data, n_features, n_classes, sparse,
                                        features, labels, subset, n);
  }
  SortIndexValues(ranks, T);
  if (k > T) k = T;
  // The k worst sit at the end after the sort: with T = 10 and k = 3, ranks 7, 8 and 9 lose their
  // vote.
  for (int r = T - k; r < T && k > 0; r++) forest->alpha[ranks[r].index] = 0.0;
  FREE(ranks);
}

// Streaming growth calls this after placing a new tree in the last slot, so that slot is free
// again for the next one.
void CrazyRemoveWorst(const GlobalParameters *params, Forest *forest, double *scores,
                      bool release) {
  const int L = forest->n_trees - 1;
  if (L < 0) return;
  int w = 0;
  // The strict comparison keeps the lowest index among equal scores.
  for (int t = 1; t <= L; t++)
    if (scores[t] < scores[w]) w = t;
  // The order also holds when the worst tree is already last (w == L): alpha is copied onto itself
  // and then zeroed, and both swaps change nothing.
  forest->alpha[w] = forest->alpha[L];
  forest->alpha[L] = 0.0;
  DTNode *tree = forest->trees[w];
  forest->trees[w] = forest->trees[L];
  forest->trees[L] = tree;
  // Scores move with their trees, so later calls still compare the right pairs: 0.7, 0.5, 0.9
  // becomes 0.7, 0.9, 0.5.
  const double score = scores[w];
  scores[w] = scores[L];
  scores[L] = score;
  if (params->show_progress > 1) printf("Removed worst tree performance: %6.4lf\n", scores[L]);
  fflush(stdout);
  // Without release the removed tree stays in the last slot, still owned by the forest, with alpha
  // 0.
  if (release && forest->trees[L]) {
    FreeDecisionTree(forest->trees[L]);
    FREE(forest->trees[L]);
  }
}
