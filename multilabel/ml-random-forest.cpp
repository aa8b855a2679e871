// Multi-label random forest: bootstrap samples, parallel tree growth, the
// resubstitution threshold search and the vote classification.
#include "multilabel/ml-random-forest.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "core/error.h"
#include "core/matrix.h"
#include "core/names.h"
#include "core/parameters.h"
#include "core/random.h"
#include "core/vector.h"
#include "data/partitions.h"
#include "multilabel/ml-crazy-forest.h"
#include "multilabel/ml-cross-validation.h"
#include "multilabel/ml-fitness.h"
#include "multilabel/ml-method-family.h"
#include "multilabel/ml-method.h"
#include "trees/tree-columns.h"

// Trains, applies, prunes and releases a forest held in a plain record of trees, a vote threshold
// and per-label factors. Training grows the trees in parallel and can then let
// SearchMLForestThreshold replace the threshold. Classification adds up each label's leaf scores
// and votes over the trees and compares one of the two with a bar that scales with n_trees. The
// adapters at the end unpack the method table's call records into these functions, and the crazy
// forests share all but the training adapter. This switch selects the block-wise adapter, which
// declines the call when it is 0.
int ml_forest_classifies_rows_by_trees = 1;

namespace {

// Candidate vote thresholds of the resubstitution search, in trial order.
constexpr double kThresholdCandidates[] = {0.05, 0.1,  0.2, 0.225, 0.25, 0.275,
                                           0.3,  0.35, 0.4, 0.5,   0.6};

// Counts digits by repeated division by ten, so 250 passes through 25 and 2 and gives 3; zero and
// negative numbers give 1. The result is the field width that keeps the progress counters aligned.
int CounterWidth(int n) {
  int digits = 1;
  for (int v = n; v >= 10; v /= 10) digits++;
  return std::min(10, std::max(1, digits));
}

}  // namespace

void SearchMLForestThreshold(const GlobalParameters *params, MLRandomForestClassifier *forest,
                             double **data, int n, int **labels, int *n_labels, int L,
                             int n_features, const int *S, int **in_index, const int *mask,
                             const double *candidates, int n_candidates, bool crazy) {
  if (!ThresholdSearchHasObjective(params)) return;
  int *eval_mask = nullptr;
  ALLOCATE(eval_mask, n);
  // The evaluation gets a mask of its own: the values of S when there is a selection, otherwise 1
  // for every instance.
  for (int i = 0; i < n; i++) eval_mask[i] = S != nullptr ? S[i] : 1;
  // If no score rises above -1.0 (a NaN never does), the threshold stays 0.0 before the shift is
  // taken off.
  double best = -1.0, best_threshold = 0.0;
  for (int c = 0; c < n_candidates; c++) {
    const double t = candidates[c];
    MLClassifier model{};
    // A shallow copy: the model shares the trees and global_freqs with the forest and differs only
    // in its threshold. The forest still owns them, so the model must not be released.
    model.mlrf = *forest;
    model.mlrf.threshold = t;
    const double score = EvaluateFoldPerformance(
        params, n, labels, n_labels, L, n_features, data, const_cast<int *>(S), nullptr,
        in_index, eval_mask, &model, ML_ML_RF, const_cast<int *>(mask), nullptr, nullptr,
        nullptr, nullptr);
    if (crazy) {
      fprintf(params->output_file, "Evaluated %5.3lf threshold with performance: %6.4lf\n", t,
              score);
      fflush(params->output_file);
    }
    if (params->show_progress > (crazy ? 0 : 1)) {
      printf("Evaluated %5.3lf threshold with performance: %6.4lf\n", t, score);
    }
    if (score > best) {
      best = score;
      best_threshold = t;
    }
  }
  // The shift is subtracted once, after the search: a best candidate of 0.3 with a shift of 0.05
  // stores 0.25.
  forest->threshold = best_threshold - params->ml_rf_threshold_shift;
  fprintf(params->output_file, "@DT ensemble best cross-validated threshold (shift): %5.3lf (%5.3lf)\n",
          forest->threshold, params->ml_rf_threshold_shift);
  FREE(eval_mask);
}

// Overwrites the record without releasing what it held, so a forest trained earlier must go
// through FreeMLRandomForest first.
void MLRandomForestTrain(const GlobalParameters *params, double **data, int n, int **labels,
                         int n_features, MLRandomForestClassifier *forest, const int *S,
                         const int *mask, int L, int **in_index, int *n_labels, bool pct,
                         bool bagging_only, int **iss, bool random_cut) {
  forest->n_trees = params->random_forest_trees;
  forest->threshold = params->ml_rf_threshold;
  ALLOCATE(forest->global_freqs, L);
  // Factors of 1.0 give all labels the same bar, n_trees x threshold. They must be in place before
  // the threshold search, because classification multiplies by them.
  std::fill(forest->global_freqs, forest->global_freqs + L, 1.0);
  ALLOCATE(forest->trees, forest->n_trees);
  if (S != nullptr && iss != nullptr) {
    OnErrorExit(kInvalidArguments, "Partial and standard instance selection are incompatible");
  }
  const int width = CounterWidth(forest->n_trees);
  // Every tree draws from its own generator, seeded in tree order.
  std::vector<unsigned> seeds(forest->n_trees > 0 ? forest->n_trees : 1);
  // Drawn before the parallel loop, so the order in which threads pick up trees cannot change a
  // tree's seed.
  DrawMemberSeeds(seeds.data(), forest->n_trees);
  // The trees read their values through one column index of the training set.
  DTColumns *columns = BuildDTColumns(data, n, n_features, in_index, mask);
#pragma omp parallel for schedule(dynamic, 1)
  // An iteration writes only its own slot trees[t] and buffers it allocates itself, so the trees
  // need no locking.
  for (int t = 0; t < forest->n_trees; t++) {
    MemberRandomState member;
    SeedMemberRandomState(&member, seeds[t]);
    // The scope lasts until the end of the iteration, so the bootstrap draws below come from this
    // tree's generator.
    MemberRandomScope scope(&member);
    if (params->show_progress > 1) printf("Training tree %*d/%d\n", width, t + 1, forest->n_trees);
    double **l_data = nullptr;
    int **l_labels = nullptr, *l_n_labels = nullptr, **l_index = nullptr, *l_S = nullptr;
    int **l_iss = nullptr, *origin = nullptr;
    ALLOCATE(l_data, n);
    ALLOCATE(origin, n);
    ALLOCATE(l_labels, n);
    ALLOCATE(l_n_labels, n);
    if (in_index != nullptr) ALLOCATE(l_index, n);
    if (S != nullptr) ALLOCATE(l_S, n);
    if (iss != nullptr) AllocateIntegerMatrix(&l_iss, L, n);
    for (int j = 0; j < n; j++) {
      // Draws with replacement by truncation: with n = 5 a uniform value of 0.73 gives 3.65 and so
      // row 3. Some rows repeat and others are left out.
      const int i = static_cast<int>(RandomUniform() * n);
      // Maps the tree's row j back to the training row, which is how the tree finds its rank in
      // the column index built over the unsampled set.
      origin[j] = i;
      // Only row pointers are copied, so repeated draws share one row and the later FREE releases
      // the pointer array alone.
      l_data[j] = data[i];
      l_labels[j] = labels[i];
      l_n_labels[j] = n_labels[i];
      if (l_index != nullptr) l_index[j] = in_index[i];
      if (l_S != nullptr) l_S[j] = S[i];
      if (l_iss != nullptr) {
        // The selection is stored label first, so a drawn instance's flags are copied one label at
        // a time instead of through a row pointer.
        for (int l = 0; l < L; l++) l_iss[l][j] = iss[l][i];
      }
    }
    forest->trees[t] = MLDTClassifier{};
    // The tree gets the sampled rows together with the shared columns and origin, and these must
    // describe the same draw. Optional inputs the caller left out stay NULL here as well.
    MLDecisionTreeTrainOnColumns(params, l_data, n, l_labels, n_features, &forest->trees[t], l_S,
                                 mask, L, l_index, l_n_labels, !bagging_only, pct, l_iss,
                                 random_cut, false, nullptr, columns, origin);
    if (params->show_progress > 1) {
      int depth = 0;
      const int nodes = MLDTCountNodes(&forest->trees[t], &depth);
      printf("Added tree %*d/%d with %d, %d depth, nodes\n", width, t + 1, forest->n_trees, depth,
             nodes);
    }
    FREE(l_data);
    FREE(origin);
    FREE(l_labels);
    FREE(l_n_labels);
    if (l_index != nullptr) FREE(l_index);
    if (l_S != nullptr) FREE(l_S);
    if (l_iss != nullptr) FreeIntegerMatrix(&l_iss, L);
  }
  // Released only after the loop, since every tree was handed this one index.
  if (columns != nullptr) FreeDTColumns(columns);
  if (params->ml_ensemble_set_threshold_by_resubstitution &&
      !params->cross_validate_multi_label_hyper_parameters) {
    // The candidate count follows from the table's size, 11 entries at present, so each search
    // evaluates the whole forest that many times.
    SearchMLForestThreshold(params, forest, data, n, labels, n_labels, L, n_features, S, in_index,
                            mask, kThresholdCandidates,
                            static_cast<int>(sizeof kThresholdCandidates / sizeof(double)), false);
  }
}

void MLRandomForestTrainForMethod(const GlobalParameters *params, int method, double **data,
                                  int n, int **labels, int n_features,
                                  MLRandomForestClassifier *forest, const int *S, const int *mask,
                                  int L, int **in_index, int *n_labels, int **iss) {
  // ML_E_PCT sets both pct and bagging_only, ML_RF_PCT only pct and ML_E_DT only bagging_only. An
  // id named in none of these tests grows its trees with all three flags false.
  const bool pct = method == ML_E_PCT || method == ML_RF_PCT;
  const bool bagging_only = method == ML_E_PCT || method == ML_E_DT;
  const bool random_cut = method == ML_EXTRA_PCT || method == ML_EXTRA_MLDT;
  MLRandomForestTrain(params, data, n, labels, n_features, forest, S, mask, L, in_index, n_labels,
                      pct, bagging_only, iss, random_cut);
}

// Keeps two tallies per label, the summed leaf scores and the number of trees predicting it;
// real_votes picks the one that decides. The caller provides room for L entries in both scores and
// predicted.
void MLRandomForestClassify(const MLRandomForestClassifier *forest, const double *x,
                            double *scores, int L, const int *x_index, int *predicted,
                            int *n_predicted, bool *flag_a, bool *flag_b, bool real_votes) {
  double *tree_scores = nullptr;
  int *votes = nullptr, *tree_predicted = nullptr;
  ALLOCATE(tree_scores, L);
  ALLOCATE(votes, L);
  ALLOCATE(tree_predicted, L);
  std::fill(scores, scores + L, 0.0);
  std::fill(votes, votes + L, 0);
  for (int t = 0; t < forest->n_trees; t++) {
    int m = 0;
    bool a, b;
    // The count m starts at 0 for each tree, and the tree's own two flags are dropped.
    MLDecisionTreeClassify(forest->trees[t].root, x, tree_scores, L, x_index, tree_predicted, &m,
                           &a, &b, forest->trees[t].w);
    for (int l = 0; l < L; l++) scores[l] += tree_scores[l];
    for (int k = 0; k < m; k++) votes[tree_predicted[k]]++;
  }
  *n_predicted = 0;
  for (int l = 0; l < L; l++) {
    const double v = real_votes ? scores[l] : votes[l];
    // Reaching the bar is enough: with 100 trees, a threshold of 0.25 and a factor of 1.0, 25
    // votes predict the label and 24 do not.
    if (v >= forest->n_trees * forest->threshold * forest->global_freqs[l]) {
      predicted[(*n_predicted)++] = l;
    }
  }
  // Must follow the test above, which compares the raw sums over the trees with a bar on that same
  // scale.
  NormalizeVector(scores, L);
  *flag_a = true;
  *flag_b = true;
  FREE(tree_scores);
  FREE(votes);
  FREE(tree_predicted);
}

double EvaluateMLDecisionTree(GlobalParameters *params, MLDTClassifier *tree, double **data, int n,
                              int **labels, int *n_labels, int L, int **in_index, int n_features,
                              const int *mask, int *partition) {
  MLClassifier model{};
  // Copies the record but not the nodes, which still belong to the caller's tree.
  model.mldt = *tree;
  return EvaluateClassifierPerformance(
      params, ML_ML_DT, &model, nullptr, partition, nullptr, n, labels, n_labels, L, data,
      in_index, n_features, nullptr, true, nullptr, 0, nullptr, 0, const_cast<int *>(mask),
      nullptr);
}

int *DrawScoringPartition(const GlobalParameters *params, int n) {
  if (params->cv_folds <= 0) return nullptr;
  int *count = nullptr, *partition = nullptr;
  AllocateOrExit(&count, static_cast<uint32_t>(params->cv_folds), "EvolveKPerLabel", "count");
  AllocateOrExit(&partition, static_cast<uint32_t>(n), "EvolveKPerLabel", "partition");
  RandomPartition(partition, count, n, params->cv_folds);
  // The counts serve only the draw; the partition alone goes to the caller.
  FREE(count);
  return partition;
}

void RemovekWorstMLMembers(GlobalParameters *params, MLRandomForestClassifier *forest,
                           double **data, int n_features, int L, int **in_index, const int *mask,
                           int **labels, int n, int k, int *n_labels) {
  const int T = forest->n_trees;
  IndexValue *ranks = nullptr;
  AllocateOrExit(&ranks, static_cast<uint32_t>(T), "RemovekWorstMLMembers", "ranks");
  const int width = CounterWidth(T);
  if (params->show_progress > 1) printf("\n");
  int *partition = DrawScoringPartition(params, n);
#pragma omp parallel for schedule(dynamic, 1)
  for (int t = 0; t < T; t++) {
    if (params->show_progress > 1) printf("Evaluating tree %*d/%d for pruning\n", width, t + 1, T);
    // The index travels with the score through the sort, so a rank can be traced back to its tree.
    ranks[t].index = t;
    ranks[t].value = EvaluateMLDecisionTree(params, &forest->trees[t], data, n, labels, n_labels, L,
                                            in_index, n_features, mask, partition);
  }
  if (partition != nullptr) FREE(partition);
  if (params->show_progress > 1) printf("\n");
  SortIndexValues(ranks, T);
  int *marked = nullptr;
  AllocateOrExit(&marked, static_cast<uint32_t>(T), "RemovekWorstMLMembers", "marked");
  std::fill(marked, marked + T, 0);
  // Marks the tail of the ranking: with T = 10 and k = 3, ranks 7 to 9. A k above T marks every
  // tree, and a k of 0 or less marks none.
  for (int r = std::max(0, T - k); r < T; r++) marked[ranks[r].index] = 1;
  // A marked tree is released and the last tree, with its mark, takes its slot.
  for (int t = 0; t < forest->n_trees;) {
    if (!marked[t]) {
      t++;
      continue;
    }
    FreeMLDecisionTree(&forest->trees[t]);
    // The index t does not advance, because the tree moved in may be marked too. With five trees
    // and marks on 1 and 4, slot 1 first receives tree 4, is released again and then receives tree
    // 3, leaving 0, 3, 2. The order of the survivors can therefore change.
    forest->n_trees--;
    forest->trees[t] = forest->trees[forest->n_trees];
    marked[t] = marked[forest->n_trees];
  }
  // The vote bar shrinks with the forest: at a threshold of 0.25, going from 100 trees to 80
  // lowers it from 25 votes to 20.
  fprintf(params->output_file, "Effective ensemble size after pruning: %d\n", forest->n_trees);
  FREE(marked);
  FREE(ranks);
}

int MLRFCountNodes(const MLRandomForestClassifier *forest) {
  int total = 0;
  for (int t = 0; t < forest->n_trees; t++) {
    int depth = 0;
    // The count also reports a depth, which is not used here.
    total += MLDTCountNodes(&forest->trees[t], &depth);
  }
  return total;
}

void FreeMLRandomForest(MLRandomForestClassifier *forest) {
  for (int t = 0; t < forest->n_trees; t++) FreeMLDecisionTree(&forest->trees[t]);
  FREE(forest->trees);
  FREE(forest->global_freqs);
  // With a count of 0, loops over the record's trees do nothing.
  forest->n_trees = 0;
}

// ---- The records of the method table (multilabel/ml-method-family.h) ----

namespace {

void TrainMLRandomForestMethod(GlobalParameters *params, const MLMethodRow &row,
                               const MLTrainingCall &c) {
  // The row's id carries the method, so one adapter serves several table rows; subspace arrives as
  // the feature mask and label_selection as iss.
  MLRandomForestTrainForMethod(params, row.id, c.data, c.n, c.labels, c.features, &c.model->mlrf,
                               c.S, c.subspace, c.L, c.index, c.n_labels, c.label_selection);
}
void ClassifyMLRandomForestMethod(const GlobalParameters *params, const MLMethodRow &,
                                  const MLClassifyCall &c) {
  MLRandomForestClassify(&c.model->mlrf, c.x, c.scores, c.L, c.x_index, c.predicted, c.n_predicted,
                         c.classification, c.ranking, params->ml_rf_real_votes);
}
void FreeMLRandomForestMethod(GlobalParameters *, const MLMethodRow &, MLClassifier *model, int,
                              int, int, MLEnsemble *) {
  FreeMLRandomForest(&model->mlrf);
}

// Instances a block of the rows road takes through the trees together.
constexpr int kForestRowsBlock = 64;

// MLRandomForestClassify for every row of the call, a block of rows at a time
// through one tree after the other: a tree's nodes are read by the block's
// rows in turn, where row by row every row read every tree's anew. Each row's
// scores add the trees' in tree order, as there, so the bits are the same.
bool ClassifyMLRandomForestRows(const GlobalParameters *params, const MLMethodRow &,
                                const MLClassifyRowsCall &c) {
  // Returns before anything is written, leaving the rows to the row-by-row road.
  if (ml_forest_classifies_rows_by_trees == 0) return false;
  const MLRandomForestClassifier *forest = &c.model->mlrf;
  const int L = c.L, n = c.n_test, T = forest->n_trees;
  const bool real_votes = params->ml_rf_real_votes;
  // Rounds up: 130 rows make 3 blocks of 64, 64 and 2, and no rows make no block.
  const int blocks = (n + kForestRowsBlock - 1) / kForestRowsBlock;
#pragma omp parallel for schedule(dynamic, 1)
  for (int b = 0; b < blocks; b++) {
    const int first = b * kForestRowsBlock, last = std::min(n, first + kForestRowsBlock);
    double *tree_scores = nullptr;
    int *votes = nullptr, *tree_predicted = nullptr;
    ALLOCATE(tree_scores, L);
    // Each block has its own buffers, so threads share none. Votes need L counters per row, since
    // all rows of the block are in progress at once.
    ALLOCATE(votes, L * (last - first));
    ALLOCATE(tree_predicted, L);
    std::fill(votes, votes + L * (last - first), 0);
    // The trees add to the caller's score rows, which must therefore start at zero.
    for (int i = first; i < last; i++) std::fill(c.scores[i], c.scores[i] + L, 0.0);
    for (int t = 0; t < T; t++) {
      for (int i = first; i < last; i++) {
        int m = 0;
        bool a, b_flag;
        MLDecisionTreeClassify(forest->trees[t].root, c.test_data[i], tree_scores, L,
                               c.test_index != nullptr ? c.test_index[i] : nullptr,
                               tree_predicted, &m, &a, &b_flag, forest->trees[t].w);
        double *scores = c.scores[i];
        for (int l = 0; l < L; l++) scores[l] += tree_scores[l];
        // Row 70 of the block starting at 64, with L = 5, has its counters from offset 30.
        int *row_votes = votes + L * (i - first);
        for (int k = 0; k < m; k++) row_votes[tree_predicted[k]]++;
      }
    }
    for (int i = first; i < last; i++) {
      double *scores = c.scores[i];
      const int *row_votes = votes + L * (i - first);
      c.n_predicted[i] = 0;
      for (int l = 0; l < L; l++) {
        const double v = real_votes ? scores[l] : row_votes[l];
        // The same test as in MLRandomForestClassify; a change to one must be made in the other,
        // or the two roads will predict different labels.
        if (v >= forest->n_trees * forest->threshold * forest->global_freqs[l]) {
          c.predicted[i][c.n_predicted[i]++] = l;
        }
      }
      NormalizeVector(scores, L);
    }
    FREE(tree_scores);
    FREE(votes);
    FREE(tree_predicted);
  }
  return true;
}

// The crazy forests classify and release as the random forests.
void TrainMLCrazyForestMethod(GlobalParameters *params, const MLMethodRow &row,
                              const MLTrainingCall &c) {
  // Fills the same mlrf member as the random forests, which is why their classify and release
  // adapters fit; the id test passes on whether the row is ML_CRAZYEDT.
  MLCrazyForestTrain(params, c.data, c.n, c.labels, c.features, &c.model->mlrf, c.S, c.subspace,
                     c.L, c.index, c.n_labels, row.id == ML_CRAZYEDT, c.label_selection);
}

}  // namespace

// The entries are positional, so their order must match the fields of MLMethodFamily.
const MLMethodFamily kMLRandomForestMethods = {
    "multi-label random forest", TrainMLRandomForestMethod,  ClassifyMLRandomForestMethod,
    FreeMLRandomForestMethod,    ML_BIPARTITION_AND_RANKING, kNoRefusal,
    ClassifyMLRandomForestRows};
const MLMethodFamily kMLCrazyForestMethods = {
    "multi-label crazy forest", TrainMLCrazyForestMethod,   ClassifyMLRandomForestMethod,
    FreeMLRandomForestMethod,   ML_BIPARTITION_AND_RANKING, kNoRefusal,
    ClassifyMLRandomForestRows};
