// Crazy multi-label forest training: neighbour lists, bootstrap samples with
// remapped neighbours, random feature subsets, the replacement phase and the
// threshold search.
#include "multilabel/ml-crazy-forest.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

#include "core/distance.h"
#include "core/error.h"
#include "core/matrix.h"
#include "core/names.h"
#include "core/parameters.h"
#include "core/random.h"
#include "core/vector.h"
#include "multilabel/ml-cross-validation.h"
#include "multilabel/ml-fitness.h"
#include "multilabel/ml-method.h"

namespace {

// Candidate vote thresholds of the crazy forests' search, in trial order.
constexpr double kCrazyThresholds[] = {0.0,  0.001, 0.005, 0.01, 0.05, 0.1,  0.2, 0.225,
                                       0.25, 0.275, 0.3,   0.35, 0.4,  0.5, 0.6, 0.75};
// A ratio or subset sum not above this counts as zero.
constexpr double kCrazyEpsilon = 1e-6;

// Counts the decimal digits of n by repeated division, so that progress counters line up when the
// result is passed to printf as a "*" field width. For 250 the loop sees 250 and 25 and gives 3.
// Zero and negative values give 1.
int CounterWidth(int n) {
  int digits = 1;
  for (int v = n; v >= 10; v /= 10) digits++;
  return std::min(10, std::max(1, digits));
}

// The training arrays one tree sees: the caller's own (no bagging) or a bootstrap.
struct CrazySample {
  // In a bootstrap, data, labels and index hold row pointers borrowed from the caller, so a row
  // drawn twice is one row in memory, and writing through it would change the caller's data.
  double **data = nullptr;
  // index and S stay null when the caller passes none, as do iss and neighbours below; the
  // sampling and release code test for this.
  int **labels = nullptr, *n_labels = nullptr, **index = nullptr, *S = nullptr;
  // Unlike the row pointers above, these two matrices are deep copies in a bootstrap. iss is laid
  // out by label first, iss[l][j], while neighbours has one row of k entries per sample position.
  int **iss = nullptr, **neighbours = nullptr;
  // False means that each pointer above aliases the caller's array, so ReleaseSample must not free
  // any of them.
  bool owned = false;
};

// Builds the training arrays for one tree. Without bagging they are the caller's own pointers.
// With bagging, n positions are filled by drawing instances with replacement, and each optional
// array is allocated only if the caller supplied it. Pair each call with ReleaseSample, using the
// same n and L.
CrazySample DrawSample(const GlobalParameters *params, double **data, int n, int **labels,
                       int *n_labels, int **in_index, const int *S, int L, int **iss,
                       int **neighbours, int k) {
  CrazySample s;
  if (params->crazymldt_with_no_bagging) {
    s = {data, labels, n_labels, in_index, const_cast<int *>(S), iss, neighbours, false};
    return s;
  }
  s.owned = true;
  AllocateOrExit(&s.data, static_cast<uint32_t>(n), "MLCrazyForestTrain", "l_data");
  AllocateOrExit(&s.labels, static_cast<uint32_t>(n), "MLCrazyForestTrain", "l_labels");
  AllocateOrExit(&s.n_labels, static_cast<uint32_t>(n), "MLCrazyForestTrain", "l_n_labels");
  if (in_index != nullptr) {
    AllocateOrExit(&s.index, static_cast<uint32_t>(n), "MLCrazyForestTrain", "l_index");
  }
  if (S != nullptr) AllocateOrExit(&s.S, static_cast<uint32_t>(n), "MLCrazyForestTrain", "l_subset");
  if (iss != nullptr) AllocateIntegerMatrix(&s.iss, L, n);
  int *inverse = nullptr;
  if (neighbours != nullptr) {
    AllocateIntegerMatrix(&s.neighbours, n, k);
    AllocateOrExit(&inverse, static_cast<uint32_t>(n), "MLCrazyForestTrain", "inverse");
    // inverse maps an original instance to its position in the sample; -1 marks instances that
    // have not been drawn.
    std::fill(inverse, inverse + n, -1);
  }
  for (int j = 0; j < n; j++) {
    // One draw i fills position j of all the parallel arrays, which keeps the row, labels, index
    // and neighbours of a sample position in step.
    const int i = static_cast<int>(RandomUniform() * n);
    s.data[j] = data[i];
    s.labels[j] = labels[i];
    s.n_labels[j] = n_labels[i];
    if (s.index != nullptr) s.index[j] = in_index[i];
    if (s.S != nullptr) s.S[j] = S[i];
    if (s.iss != nullptr) {
      for (int l = 0; l < L; l++) s.iss[l][j] = iss[l][i];
    }
    if (inverse != nullptr) {
      // The list is copied, not aliased, because its entries are rewritten below, while the
      // original lists serve all the trees, which are trained in parallel.
      std::copy(neighbours[i], neighbours[i] + k, s.neighbours[j]);
      // An instance drawn more than once keeps its last position. With n = 4 and draws 2, 0, 2, 3,
      // inverse becomes {1, -1, 2, 3}, so neighbour 2 maps to position 2 and neighbour 1 to -1.
      inverse[i] = j;
    }
  }
  if (inverse != nullptr) {
    // Neighbours become sample positions; one never drawn becomes -1.
    for (int j = 0; j < n; j++) {
      // Remapping needs a second pass, since inverse is complete only after the last draw. Entries
      // that are already negative are padding from BuildNeighbourLists and must not be used as an
      // index into inverse.
      for (int q = 0; q < k; q++) {
        const int v = s.neighbours[j][q];
        s.neighbours[j][q] = v < 0 ? -1 : inverse[v];
      }
    }
    FREE(inverse);
  }
  return s;
}

// Frees the pointer arrays but not the rows they point to, which belong to the caller. iss has L
// rows and neighbours has n, so both counts must match those given to DrawSample.
void ReleaseSample(CrazySample *s, int n, int L) {
  if (!s->owned) return;
  FREE(s->data);
  FREE(s->labels);
  FREE(s->n_labels);
  if (s->index != nullptr) FREE(s->index);
  if (s->S != nullptr) FREE(s->S);
  if (s->iss != nullptr) FreeIntegerMatrix(&s->iss, L);
  if (s->neighbours != nullptr) FreeIntegerMatrix(&s->neighbours, n);
}

// The feature subset of one tree: the caller's mask for CRAZYEDT (may be NULL),
// else a random subset with at least one feature. Free with FreeSubset.
int *DrawSubset(const GlobalParameters *params, int n_features, const int *mask, bool edt,
                bool random_percentage) {
  // This is the caller's mask itself, not a copy, which is why the training loops free the subset
  // only when edt is false.
  if (edt) return const_cast<int *>(mask);
  int *subset = nullptr;
  AllocateOrExit(&subset, static_cast<uint32_t>(n_features), "MLCrazyForestTrain", "l_subspace");
  // Each feature is kept with probability p. The parameter is used as a fraction, not out of 100;
  // when it is not positive, p falls back to 1 / sqrt(n_features), so 100 features give p = 0.1
  // and about ten kept.
  double p = params->random_forest_percentage_of_features > 0.0
                 ? params->random_forest_percentage_of_features
                 : 1.0 / std::sqrt(static_cast<double>(n_features));
  // A single draw replaces p for the whole tree, so subset sizes vary widely from one tree to
  // another.
  if (random_percentage) p = RandomUniform();
  double sum = 0.0;
  for (int f = 0; f < n_features; f++) {
    // A feature that is drawn still takes its value from the mask, so a masked-out feature stays 0
    // here. A uniform number is drawn for every feature either way, which keeps the random
    // sequence independent of the mask.
    subset[f] = p > RandomUniform() ? (mask != nullptr ? mask[f] : 1) : 0;
    sum += subset[f];
  }
  if (sum <= kCrazyEpsilon) subset[static_cast<int>(RandomUniform() * n_features)] = 1;
  return subset;
}

// Neighbour lists: row i holds the 2nd to (k + 1)-th nearest of all n instances.
int **BuildNeighbourLists(double **data, int n, int n_features, int **in_index, int k) {
  int **lists = nullptr;
  AllocateIntegerMatrix(&lists, n, k);
#pragma omp parallel for schedule(dynamic, 1)
  for (int i = 0; i < n; i++) {
    // The ranking buffer is local to the iteration and each iteration writes only row i of lists,
    // so the threads share no writable data. The cost is n distance computations and one sort per
    // instance.
    IndexValue *rank = nullptr;
    AllocateOrExit(&rank, static_cast<uint32_t>(n), "main", "MLCrazyForestTrain");
    for (int j = 0; j < n; j++) {
      rank[j].index = j;
      // Negating the distance gives the nearest instance the largest value.
      rank[j].value = -EuclideanDistanceSparseData(
          data[i], data[j], n_features, in_index != nullptr ? in_index[i] : nullptr,
          in_index != nullptr ? in_index[j] : nullptr);
    }
    std::stable_sort(rank, rank + n,
                     [](const IndexValue &a, const IndexValue &b) { return Compare(&a, &b) < 0; });
    // Rank 0 is skipped, as it is normally the instance itself at distance zero. Places beyond the
    // available instances are padded with -1: n = 4 and k = 5 give three neighbours and two
    // entries of -1.
    for (int q = 0; q < k; q++) lists[i][q] = q + 1 < n ? rank[q + 1].index : -1;
    FREE(rank);
  }
  return lists;
}

// ---- Greedy pruning over aggregated outputs ----

void ChangeTreeOutputs(const MLDTClassifier *tree, double **data, int n, int L, int **in_index,
                       double **f, int **h, int sign) {
  // Classifies all n instances with one tree, then adds its label scores to f and one vote per
  // predicted label to h, both multiplied by sign. The two buffers are reused for every instance.
  double *scores = nullptr;
  int *predicted = nullptr;
  ALLOCATE(scores, L);
  ALLOCATE(predicted, L);
  for (int i = 0; i < n; i++) {
    int m = 0;
    bool a, b;
    MLDecisionTreeClassify(tree->root, data[i], scores, L,
                           in_index != nullptr ? in_index[i] : nullptr, predicted, &m, &a, &b,
                           tree->w);
    for (int l = 0; l < L; l++) f[i][l] += sign * scores[l];
    for (int q = 0; q < m; q++) h[i][predicted[q]] += sign;
  }
  FREE(scores);
  FREE(predicted);
}

}  // namespace

// Accumulates into f and h without clearing them, so the caller has to zero both before the first
// tree.
void AddTreeToOutputs(const MLDTClassifier *tree, double **data, int n, int L, int **in_index,
                      double **f, int **h) {
  ChangeTreeOutputs(tree, data, n, L, in_index, f, h, 1);
}

// Undoes AddTreeToOutputs for the same tree and data. The integer votes in h return exactly to
// their earlier values, while the real sums in f may keep a small rounding difference.
void SubstractTreeFromOutputs(const MLDTClassifier *tree, double **data, int n, int L,
                              int **in_index, double **f, int **h) {
  ChangeTreeOutputs(tree, data, n, L, in_index, f, h, -1);
}

void ClassifyFromAggregateOutputs(const MLRandomForestClassifier *forest, bool real_votes, int L,
                                  int n, double **f, int **h, int **predicted, int *n_predicted) {
  for (int i = 0; i < n; i++) {
    n_predicted[i] = 0;
    for (int l = 0; l < L; l++) {
      const double v = real_votes ? f[i][l] : h[i][l];
      if (v >= forest->n_trees * forest->threshold * forest->global_freqs[l]) {
        predicted[i][n_predicted[i]++] = l;
      }
    }
  }
}

// The scores passed on are the raw sums in f, not divided by the number of trees. The pruning loop
// treats a larger result as better.
double EvaluateClassifierPerformanceWithFandH(const GlobalParameters *params, int n, int **labels,
                                              int *n_labels, int L, double **f, int **predicted,
                                              int *n_predicted) {
  return CombineWeightedMeasures(params, labels, n_labels, predicted, n_predicted, f, n, L, true);
}

// Backward elimination in a single pass. Trees are ranked by their individual scores, then each is
// taken out once on trial and dropped for good if the forest's score improves. Keeping running
// sums in f and h means that a trial reclassifies the data with one tree instead of the whole
// forest. Returns the number of trees removed; without a pruning objective the forest is left
// untouched.
int PruneMLCrazyForest(GlobalParameters *params, MLRandomForestClassifier *forest, double **data,
                       int n_features, int L, int **in_index, const int *mask, int **labels,
                       const int *S, int n, int *n_labels) {
  (void)S;  // every training instance takes part
  if (!ForestPruningHasObjective(params)) {
    fprintf(params->output_file, "@Actual forest size after pruning: %d\n", forest->n_trees);
    fflush(params->output_file);
    return 0;
  }
  IndexValue *ranks = nullptr;
  AllocateOrExit(&ranks, static_cast<uint32_t>(forest->n_trees), "PruneMLCrazyForest", "ranks");
  // Drawn once, before the parallel loop, so that all trees are scored on the same partition and
  // their values can be compared. It may be null.
  int *partition = DrawScoringPartition(params, n);
#pragma omp parallel for schedule(dynamic, 1)
  for (int t = 0; t < forest->n_trees; t++) {
    ranks[t].index = t;
    ranks[t].value = EvaluateMLDecisionTree(params, &forest->trees[t], data, n, labels, n_labels, L,
                                            in_index, n_features, mask, partition);
  }
  if (partition != nullptr) FREE(partition);
  const int n_ranks = forest->n_trees;
  std::stable_sort(ranks, ranks + n_ranks,
                   [](const IndexValue &a, const IndexValue &b) { return Compare(&a, &b) < 0; });
  double **f = nullptr;
  int **h = nullptr, **predicted = nullptr, *n_h = nullptr;
  AllocateScalarMatrix(&f, n, L);
  AllocateIntegerMatrix(&h, n, L);
  AllocateIntegerMatrix(&predicted, n, L);
  AllocateOrExit(&n_h, static_cast<uint32_t>(n), "PruneMLCrazyForest", "n_h");
  for (int i = 0; i < n; i++) {
    std::fill(f[i], f[i] + L, 0.0);
    std::fill(h[i], h[i] + L, 0);
  }
  for (int t = 0; t < forest->n_trees; t++) {
    AddTreeToOutputs(&forest->trees[t], data, n, L, in_index, f, h);
  }
  auto score_sums = [&]() {
    ClassifyFromAggregateOutputs(forest, params->ml_rf_real_votes, L, n, f, h, predicted, n_h);
    return EvaluateClassifierPerformanceWithFandH(params, n, labels, n_labels, L, f, predicted,
                                                  n_h);
  };
  double current = score_sums();
  int removed = 0;
  for (int r = n_ranks - 1; r >= 0; r--) {
    const int64_t start = get_posix_clock_time();
    // The index is read at visit time because an earlier removal may have redirected it to another
    // slot.
    const int t = ranks[r].index;
    SubstractTreeFromOutputs(&forest->trees[t], data, n, L, in_index, f, h);
    const double s = score_sums();
    // The last tree stays: an empty forest would predict every label.
    const bool better =
        s > current || (s == current && params->crazyforest_prune_with_no_improvement);
    if (better && forest->n_trees > 1) {
      FreeMLDecisionTree(&forest->trees[t]);
      forest->n_trees--;
      // The last tree fills the freed slot, so the array stays contiguous, and ranks that named
      // the last slot must follow it. Removing t = 1 from five trees moves trees[4] to slot 1 and
      // changes rank index 4 to 1. If t is the last slot, nothing moves.
      forest->trees[t] = forest->trees[forest->n_trees];
      for (int q = 0; q < n_ranks; q++) {
        if (ranks[q].index == forest->n_trees) ranks[q].index = t;
      }
      removed++;
      if (params->show_progress > 0) {
        printf("Removed %d (%d) tree (removed) with performance (previous): %lf (%lf)\t", t + 1,
               removed, s, current);
      }
      current = s;
    } else {
      // The trial failed, so the tree's outputs go back into f and h before the next tree is
      // tried.
      AddTreeToOutputs(&forest->trees[t], data, n, L, in_index, f, h);
      if (params->show_progress > 0) {
        printf("NOT removed %d (%d) tree with performance (previous): %lf (%lf)\t", t + 1,
               removed, s, current);
      }
    }
    if (params->show_progress > 0) {
      printf("Time: %.6f s. Remaining %4d", (get_posix_clock_time() - start) / 1e6, r + 1);
    }
    printf("\n");
  }
  FreeScalarMatrix(&f, n);
  FreeIntegerMatrix(&h, n);
  FreeIntegerMatrix(&predicted, n);
  FREE(n_h);
  FREE(ranks);
  fprintf(params->output_file, "@Actual forest size after pruning: %d\n", forest->n_trees);
  fflush(params->output_file);
  return removed;
}

// Ties go to the lowest index: {0.4, 0.2, 0.2} gives 1.
int IndexOfMinimumValue(const double *values, int count) {
  int best = 0;
  for (int i = 1; i < count; i++) {
    if (values[i] < values[best]) best = i;
  }
  return best;
}

// Trains the trees in parallel, optionally trains extra candidates that replace the worst ones,
// then sets the label factors, the threshold and finally the pruned size. The order of the last
// three matters: the vote cutoff multiplies threshold by global_freqs, so pruning has to see the
// final values of both.
void MLCrazyForestTrain(GlobalParameters *params, double **data, int n, int **labels,
                        int n_features, MLRandomForestClassifier *forest, const int *S,
                        const int *mask, int L, int **in_index, int *n_labels, bool edt,
                        int **iss) {
  const int T = params->random_forest_trees;
  forest->n_trees = T;
  forest->threshold = params->ml_rf_threshold;
  if (S != nullptr && iss != nullptr) {
    OnErrorExit(kInvalidArguments, "Partial and standard instance selection are incompatible");
  }
  const double r = params->crazyforest_remove_worst_trees_ratio;
  int attempts = 0;
  if (r > kCrazyEpsilon) {
    // The replacement attempts are taken out of the tree budget. T = 100 and r = 0.25 keep 75
    // trees and leave 25 attempts. Both products are truncated, so T = 10 gives 7 trees and 2
    // attempts.
    attempts = static_cast<int>(r * T);
    forest->n_trees = static_cast<int>(T * (1.0 - r));
  }
  AllocateOrExit(&forest->trees, static_cast<uint32_t>(forest->n_trees), "MLCrazyForestTrain",
                 "forest->trees");
  AllocateOrExit(&forest->global_freqs, static_cast<uint32_t>(L), "MLRandomForestTrain",
                 "forest->global_freqs");
  // Factors of 1.0 make the cutoff the same for every label unless the adaptive threshold
  // overwrites them below.
  std::fill(forest->global_freqs, forest->global_freqs + L, 1.0);
  const int k = params->crazymldt_k;
  // Built once over the full training set and shared by all trees; each bootstrap remaps its own
  // copy. A k of zero or less turns the lists off.
  int **neighbours = k > 0 ? BuildNeighbourLists(data, n, n_features, in_index, k) : nullptr;
  // The clock starts after the neighbour lists are built, so their cost does not count towards the
  // time limit.
  const int64_t t0 = get_posix_clock_time();
  const int width = CounterWidth(forest->n_trees);
  // Every tree and every replacement attempt draws from its own generator, seeded
  // in order, and the attempts exchange trees in attempt order.
  std::vector<unsigned> seeds(std::max(forest->n_trees, attempts) + 1);
  DrawMemberSeeds(seeds.data(), forest->n_trees);

#pragma omp parallel for schedule(dynamic, 1)
  for (int t = 0; t < forest->n_trees; t++) {
    MemberRandomState member;
    SeedMemberRandomState(&member, seeds[t]);
    // The scope has to open before DrawSample. The sample, the subset and the training then draw
    // in that order, and changing the order would change the forest a given seed produces.
    MemberRandomScope scope(&member);
    CrazySample s = DrawSample(params, data, n, labels, n_labels, in_index, S, L, iss, neighbours, k);
    int *subset = DrawSubset(params, n_features, mask, edt, params->crazymlrf_random_feature_percentage);
    forest->trees[t] = MLDTClassifier{};
    MLDecisionTreeTrain(params, s.data, n, s.labels, n_features, &forest->trees[t], s.S, subset, L,
                        s.index, s.n_labels, !edt, false, s.iss, false, true, s.neighbours);
    if (params->show_progress > 0) {
      int depth = 0;
      const int nodes = MLDTCountNodes(&forest->trees[t], &depth);
      printf("Added tree %*d/%d with %3d, %4d depth, nodes and size %6.2lfMB\n", width, t + 1,
             forest->n_trees, depth, nodes,
             MLDTreeMemory(&forest->trees[t], L + 1, L) / 1048576.0);
    }
    // The sample is freed as soon as training ends, so a trained tree must not keep pointers into
    // its arrays.
    ReleaseSample(&s, n, L);
    if (!edt) FREE(subset);
  }

  if (r > kCrazyEpsilon) {
    double *eval = nullptr;
    AllocateOrExit(&eval, static_cast<uint32_t>(forest->n_trees), "MLCrazyForestTrain", "eval");
    if (params->show_progress > 1) printf("\n");
    // The kept trees and all later candidates are scored with this one partition, which makes
    // score and eval comparable.
    int *partition = DrawScoringPartition(params, n);
#pragma omp parallel for schedule(dynamic, 1)
    for (int t = 0; t < forest->n_trees; t++) {
      if (params->show_progress > 1) {
        printf("Evaluating tree %*d/%d for removing\r", width, t + 1, forest->n_trees);
      }
      eval[t] = EvaluateMLDecisionTree(params, &forest->trees[t], data, n, labels, n_labels, L,
                                       in_index, n_features, mask, partition);
    }
    if (params->show_progress > 1) printf("\n");
    bool stop = false;
    const int attempt_width = CounterWidth(attempts);
    // Overwrites the first phase's seeds, which are no longer needed once that loop has finished.
    DrawMemberSeeds(seeds.data(), attempts);
#pragma omp parallel for schedule(dynamic, 1) ordered
    for (int a = 1; a <= attempts; a++) {
      bool stopped;
#pragma omp atomic read
      stopped = stop;
      // An OpenMP loop cannot be left with break, so the remaining attempts are skipped one by
      // one. Attempts already past this check still finish and may exchange a tree, so a forest
      // cut short by the time limit can differ between runs.
      if (stopped) continue;
      MemberRandomState member;
      SeedMemberRandomState(&member, seeds[a - 1]);
      MemberRandomScope scope(&member);
      CrazySample s = DrawSample(params, data, n, labels, n_labels, in_index, S, L, iss, neighbours, k);
      // The configured fraction applies here even when the first phase drew a random one for each
      // tree.
      int *subset = DrawSubset(params, n_features, mask, edt, false);
      MLDTClassifier candidate{};
      MLDecisionTreeTrain(params, s.data, n, s.labels, n_features, &candidate, s.S, subset, L,
                          s.index, s.n_labels, !edt, false, s.iss, false, true, s.neighbours);
      if (params->show_progress > 0) {
        int depth = 0;
        const int nodes = MLDTCountNodes(&candidate, &depth);
        printf("Trained tree %*d/%d with %3d, %3d depth, nodes\r", attempt_width, a, attempts,
               depth, nodes);
      }
      ReleaseSample(&s, n, L);
      if (!edt) FREE(subset);
      const double score = EvaluateMLDecisionTree(params, &candidate, data, n, labels, n_labels, L,
                                                  in_index, n_features, mask, partition);
      // Guards the kept trees and their scores while the worst one is exchanged.
#pragma omp ordered
      {
        // Looked up again on every attempt, as the previous exchange may have changed the minimum.
        // With scores {0.6, 0.4, 0.5}, a candidate at 0.55 replaces tree 1, and the next one must
        // beat 0.5. On a tie the existing tree stays.
        const int worst = IndexOfMinimumValue(eval, forest->n_trees);
        const size_t bytes = MLDTreeMemory(&candidate, L + 1, L);
        if (score > eval[worst]) {
          if (params->show_progress > 1) {
            printf("\nAdding tree with evaluation %6.4lf (<-- %6.4lf) and size %zu\n", score,
                   eval[worst], bytes);
          }
          FreeMLDecisionTree(&forest->trees[worst]);
          // The struct copy hands the candidate's nodes over to the forest, so only the rejected
          // branch frees the candidate.
          forest->trees[worst] = candidate;
          eval[worst] = score;
        } else {
          if (params->show_progress > 1) {
            printf("\nNOT adding tree with evaluation %6.4lf (<-- %6.4lf) and size %zu\n", score,
                   eval[worst], bytes);
          }
          FreeMLDecisionTree(&candidate);
        }
        fflush(stdout);
      }
      const long elapsed = static_cast<long>((get_posix_clock_time() - t0) / 1000000);
      // Elapsed time is cut to whole seconds and must exceed the limit, so a limit of 60 triggers
      // once 61 seconds have passed. A limit of 0 means no limit.
      if (params->time_limit != 0 && elapsed > params->time_limit) {
        if (params->show_progress > 0) {
          printf("\nTime exhausted after %ld s and %d attemps\n", elapsed, a);
        }
#pragma omp atomic write
        stop = true;
      }
      if (params->show_progress > 1) printf("\n");
    }
    FREE(eval);
    if (partition != nullptr) FREE(partition);
  }
  // Both training phases read these lists, so they can be freed only after the last attempt.
  if (neighbours != nullptr) FreeIntegerMatrix(&neighbours, n);

  if (params->crazymldt_adaptive_threshold) {
    // Replaces the neutral factors with the share of training instances that carry each label,
    // which lowers the cutoff for rare labels. A label on 20 of 100 instances gets 0.2, so 100
    // trees with a threshold of 0.5 need 10 votes instead of 50.
    std::fill(forest->global_freqs, forest->global_freqs + L, 0.0);
    for (int i = 0; i < n; i++) {
      for (int q = 0; q < n_labels[i]; q++) forest->global_freqs[labels[i][q]] += 1.0;
    }
    for (int l = 0; l < L; l++) forest->global_freqs[l] /= n;
  }
  if (params->ml_ensemble_set_threshold_by_resubstitution &&
      !params->cross_validate_multi_label_hyper_parameters) {
    SearchMLForestThreshold(params, forest, data, n, labels, n_labels, L, n_features, S, in_index,
                            mask, kCrazyThresholds,
                            static_cast<int>(sizeof kCrazyThresholds / sizeof(double)), true);
  }
  if (params->crazyforest_prune_trees) {
    const int removed = PruneMLCrazyForest(params, forest, data, n_features, L, in_index, mask,
                                           labels, S, n, n_labels);
    fprintf(params->output_file, "MLCrazyForest pruned for %d trees\n", removed);
  }
}
