// Crazy forests: parallel growth, streaming growth, incremental construction, the
// choice among iterations and the finishing steps (see trees/crazy-forest.h).
#include "trees/crazy-forest.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "core/error.h"
#include "core/matrix.h"
#include "core/parameters.h"
#include "core/random.h"
#include "core/vector.h"
#include "ensembles/tree-members.h"
#include "trees/crazy-forest-scoring.h"
#include "trees/crazy-tree.h"
#include "trees/decision-tree.h"
#include "trees/forest-rforest.h"
#include "trees/tree-columns.h"

namespace {

// The training call's arguments and the state shared by every tree.
struct CrazyContext {
  const GlobalParameters *params;
  double **data;
  const int *features;
  int n;
  const int *labels;
  int n_features;
  const int *subset;
  int **sparse;
  int n_classes;
  bool random_score;
  bool roulette;
  const double *weights;
  const double *global_divisors;  // handed to the trees under the global-distribution key
  double *sroulette;              // feature weights of the subspace roulette, or NULL
  const DTColumns *columns;       // the column index of the training set, or NULL
  const unsigned char *column_kinds;  // per column of the index, for its trees
  FoldedPiece **pieces;  // per slot, its tree folded as grown (the tree freed), or NULL
};

// One tree's sample, subspace and out-of-bag mask.
struct CrazySample {
  double **bdata = nullptr;
  int *blabels = nullptr;
  int *bsubset = nullptr;
  int **bindex = nullptr;
  double *bweights = nullptr;
  int *binstance = nullptr;  // the instance drawn into every slot (NULL: slot k is instance k)
  int m = 0;
  char *out_of_the_bag = nullptr;
  int *bsubspace = nullptr;
  bool own = false;
};

bool RouletteSubspaces(const GlobalParameters *p) {
  return p->crazyforest_with_rsm && p->crazyforest_rsm_with_roulette;
}

// Draws the sample (bagging) and the subspace (RSM) of one tree.
void DrawCrazySample(const CrazyContext &ctx, bool out_of_bag_allowed, CrazySample *s) {
  const GlobalParameters *p = ctx.params;
  const int n = ctx.n;
  if (!p->crazyforest_with_bagging) {
    s->bdata = ctx.data;
    s->blabels = const_cast<int *>(ctx.labels);
    s->bsubset = const_cast<int *>(ctx.subset);
    s->bindex = ctx.sparse;
    s->bweights = const_cast<double *>(ctx.weights);
    s->m = n;
    s->own = false;
  } else {
    const int M = p->crazyforest_bagging_maximum_instances;
    const int m = M > 0 && M < n ? M : n;
    s->own = true;
    s->m = m;
    AllocateOrExit(&s->bdata, m, "TrainCrazyForest", "bdata");
    AllocateOrExit(&s->blabels, m, "TrainCrazyForest", "blabels");
    if (ctx.subset) AllocateOrExit(&s->bsubset, m, "TrainCrazyForest", "bsubset");
    if (ctx.sparse) AllocateOrExit(&s->bindex, m, "TrainCrazyForest", "bindex");
    // The weights follow the drawn instances, so slot k of the sample carries the
    // weight of the instance drawn into it.
    if (ctx.weights) AllocateOrExit(&s->bweights, m, "TrainCrazyForest", "bweights");
    AllocateOrExit(&s->binstance, m, "TrainCrazyForest", "binstance");
    if (out_of_bag_allowed && p->crazyforest_evaluate_with_out_of_the_bag_samples) {
      AllocateOrExit(&s->out_of_the_bag, n, "TrainCrazyForest", "out_of_the_bag");
      for (int i = 0; i < n; i++) s->out_of_the_bag[i] = 1;
    }
    for (int k = 0; k < m; k++) {
      int i;
      do {
        i = RandomIndex(0, n);
      } while (ctx.subset && ctx.subset[i] == 0);
      s->bdata[k] = ctx.data[i];
      s->blabels[k] = ctx.labels[i];
      if (s->bsubset) s->bsubset[k] = ctx.subset[i];
      if (s->bindex) s->bindex[k] = ctx.sparse[i];
      if (s->bweights) s->bweights[k] = ctx.weights[i];
      s->binstance[k] = i;
      if (s->out_of_the_bag) s->out_of_the_bag[i] = 0;
    }
    if (s->out_of_the_bag && M != 0 && n - m > M) {
      for (int extra = n - m - M; extra > 0; extra--) {
        int i;
        do {
          i = RandomIndex(0, n);
        } while (s->out_of_the_bag[i] == 0);
        s->out_of_the_bag[i] = 0;
      }
    }
  }
  if (p->crazyforest_with_rsm) {
    AllocateOrExit(&s->bsubspace, ctx.n_features, "TrainCrazyForest", "bsubspace");
    if (ctx.sroulette) {
      // The feature weights: read here, updated after every tree.
#pragma omp critical(crazy_feature_weights)
      GetSubspace(p, ctx.n_features, s->bsubspace, ctx.sroulette);
    } else {
      GetSubspace(p, ctx.n_features, s->bsubspace, nullptr);
    }
  }
}

void ReleaseCrazySample(CrazySample *s) {
  if (s->own) {
    FREE(s->bdata);
    FREE(s->blabels);
    if (s->bsubset) FREE(s->bsubset);
    if (s->bindex) FREE(s->bindex);
    if (s->bweights) FREE(s->bweights);
    FREE(s->binstance);
  }
  if (s->out_of_the_bag) FREE(s->out_of_the_bag);
  if (s->bsubspace) FREE(s->bsubspace);
}

DTNode *GrowCrazyTree(const CrazyContext &ctx, const CrazySample &s) {
  const GlobalParameters *p = ctx.params;
  if (ctx.columns)
    return CrazyTreeTrainOnColumns(
        p, ctx.columns, s.binstance, s.m, s.blabels, s.bsubset,
        s.bsubspace ? s.bsubspace : ctx.features, ctx.n_classes, ctx.random_score,
        p->crazytree_compensate_ci_global_distribution ? ctx.global_divisors : nullptr,
        ctx.roulette, s.bweights, ctx.column_kinds);
  return CrazyTreeTrain(
      p, s.bdata, s.m, s.blabels, ctx.n_features, s.bsubset,
      s.bsubspace ? s.bsubspace : ctx.features, ctx.n_classes, s.bindex, ctx.random_score,
      p->crazytree_compensate_ci_global_distribution ? ctx.global_divisors : nullptr, ctx.roulette,
      s.bweights);
}

// The tree alone under "CrazyForest weighting measure": over the caller's rows
// (those of the out-of-bag mask when there is one), or over its own sample.
double ScoreCrazyTree(const CrazyContext &ctx, const DTNode *tree, const CrazySample &s,
                      bool over_sample, int measure) {
  if (over_sample)
    return EvaluateCrazyness(ctx.params, nullptr, tree, s.bdata, ctx.n_features, ctx.n_classes,
                             s.bindex, ctx.features, s.blabels, s.bsubset, s.m, nullptr, nullptr,
                             measure);
  return EvaluateCrazyness(ctx.params, nullptr, tree, ctx.data, ctx.n_features, ctx.n_classes,
                           ctx.sparse, ctx.features, ctx.labels, ctx.subset, ctx.n,
                           s.out_of_the_bag, nullptr, measure);
}

double ScoreForest(const CrazyContext &ctx, const Forest *forest) {
  return EvaluateCrazyness(ctx.params, forest, nullptr, ctx.data, ctx.n_features, ctx.n_classes,
                           ctx.sparse, ctx.features, ctx.labels, ctx.subset, ctx.n, nullptr,
                           nullptr, ctx.params->crazyforest_performance_measure);
}

// Multiplies the weights of the features the tree tests by its score and
// normalises them.
void UpdateFeatureWeights(const CrazyContext &ctx, const DTNode *tree, double score) {
  if (ctx.sroulette == nullptr) return;
  char *esubspace;
  AllocateOrExit(&esubspace, ctx.n_features, "CrazyTreeTrain", "esubspace");
  for (int f = 0; f < ctx.n_features; f++) esubspace[f] = 0;
  GetUsedFeatures(tree, esubspace);
  // The feature weights: updated here, read by every subspace draw.
#pragma omp critical(crazy_feature_weights)
  {
    for (int f = 0; f < ctx.n_features; f++)
      if (esubspace[f]) ctx.sroulette[f] *= score;
    NormalizeVector(ctx.sroulette, ctx.n_features);
  }
  FREE(esubspace);
}

// Parallel growth of one forest; scores (one per slot, or NULL) receive the tree
// scores when they are stored.
void GrowInParallel(const CrazyContext &ctx, Forest *forest, double *scores) {
  const GlobalParameters *p = ctx.params;
  const int width = ForestProgressWidth(forest->n_trees);
  std::vector<unsigned> seeds(forest->n_trees > 0 ? forest->n_trees : 1);
  DrawMemberSeeds(seeds.data(), forest->n_trees);
  // The subspace roulette reads the feature weights that every finished tree
  // updates: its trees grow one after another, in slot order, so that a seed gives
  // one forest.
#pragma omp parallel for schedule(dynamic, 1) if (ctx.sroulette == nullptr)
  for (int t = 0; t < forest->n_trees; t++) {
    MemberRandomState member;
    SeedMemberRandomState(&member, seeds[t]);
    MemberRandomScope scope(&member);
    CrazySample s;
    DrawCrazySample(ctx, true, &s);
    // Flushed only after a line: the threads growing trees side by side would take
    // the stream's lock in turn for every tree.
    if (p->show_progress > 1) {
      printf("CrazyForest BEGIN  training %0*d/%d tree\r", width, t + 1, forest->n_trees);
      fflush(stdout);
    }
    forest->trees[t] = GrowCrazyTree(ctx, s);
    if (p->show_progress > 1) {
      printf("CrazyForest FINISH training %0*d/%d tree\r", width, t + 1, forest->n_trees);
      fflush(stdout);
    }
    double score = 0.0;
    if (scores) {
      score = ScoreCrazyTree(ctx, forest->trees[t], s, false, p->crazyforest_weighting_measure);
      scores[t] = score;
    }
    if (p->crazyforest_weight_trees)
      forest->alpha[t] = CrazyTreeWeight(p, score);
    else if (p->crazyforest_randomly_weight_trees)
      forest->alpha[t] = RandomUniform();
    else
      forest->alpha[t] = 1.0;
    UpdateFeatureWeights(ctx, forest->trees[t], score);
    ReleaseCrazySample(&s);
    if (ctx.pieces) {
      ctx.pieces[t] = FoldTreePiece(forest->trees[t]);
      if (forest->trees[t]) {
        FreeDecisionTree(forest->trees[t]);
        FREE(forest->trees[t]);
      }
    }
  }
}

// Streaming growth: of the T generated trees only the K - 1 best-scored stay.
// Returns the K tree scores (owned by the caller).
double *GrowStreaming(const CrazyContext &ctx, Forest *forest) {
  const GlobalParameters *p = ctx.params;
  const int T = forest->n_trees;
  const double r = p->crazyforest_remove_worst_trees_ratio;
  const int K = static_cast<int>((1.0 - r) * T + 1);
  FREE(forest->trees);
  FREE(forest->alpha);
  forest->n_trees = K;
  AllocateOrExit(&forest->trees, K, "TrainCrazyForest", "forest[0]->trees");
  AllocateOrExit(&forest->alpha, K, "TrainRForest", "forest[0]->trees");
  for (int t = 0; t < K; t++) {
    forest->trees[t] = nullptr;
    forest->alpha[t] = 1.0;
  }
  double *performance;
  AllocateOrExit(&performance, K, "TrainCrazyForest", "performance");
  for (int t = 0; t < K; t++) performance[t] = 0.0;
  const int width = ForestProgressWidth(T);
  // The generated trees grow in batches, in parallel, each from its own generator
  // (seeded in generation order); the batch then enters the forest one tree at a
  // time in that order, as if grown one after another. Under the subspace
  // roulette every tree reads the weights its predecessors updated: batches of one.
  const int batch = ctx.sroulette ? 1 : 4 * omp_get_max_threads();
  struct Grown {
    DTNode *tree;
    double score, performance, alpha;
  };
  std::vector<Grown> grown(batch);
  // One seed per generated tree, drawn at once: the seeds do not depend on the
  // batches (and so on the number of threads).
  std::vector<unsigned> seeds(T > 0 ? T : 1);
  DrawMemberSeeds(seeds.data(), T);
  for (int g0 = 0; g0 < T; g0 += batch) {
    const int m = std::min(batch, T - g0);
#pragma omp parallel for schedule(dynamic, 1) if (m > 1)
    for (int b = 0; b < m; b++) {
      const int g = g0 + b;
      MemberRandomState member;
      SeedMemberRandomState(&member, seeds[g]);
      MemberRandomScope scope(&member);
      CrazySample s;
      DrawCrazySample(ctx, true, &s);
      if (p->show_progress > 1) {
        printf("CrazyForest BEGIN  training %0*d/%d tree\n", width, g + 1, T);
        fflush(stdout);
      }
      int64_t start = get_posix_clock_time();
      Grown &out = grown[b];
      out.tree = GrowCrazyTree(ctx, s);
      if (p->show_progress > 1) {
        printf("CrazyForest %d tree training time: %ld ms\n", g + 1,
               static_cast<long>((get_posix_clock_time() - start) / 1000));
        fflush(stdout);
      }
      start = get_posix_clock_time();
      out.score = ScoreCrazyTree(ctx, out.tree, s, false, p->crazyforest_weighting_measure);
      if (p->show_progress > 1) {
        printf("CrazyForest %d tree evaluation time: %ld ms\n", g + 1,
               static_cast<long>((get_posix_clock_time() - start) / 1000));
        fflush(stdout);
      }
      if (p->crazyforest_weight_trees)
        out.alpha = CrazyTreeWeight(p, out.score);
      else if (p->crazyforest_randomly_weight_trees)
        out.alpha = RandomUniform();
      else
        out.alpha = 1.0;
      // Past the first K - 1 trees the choice of the worst is made under the
      // performance measure.
      out.performance =
          g >= K - 1 && p->crazyforest_performance_measure != p->crazyforest_weighting_measure
              ? ScoreCrazyTree(ctx, out.tree, s, false, p->crazyforest_performance_measure)
              : out.score;
      ReleaseCrazySample(&s);
    }
    for (int b = 0; b < m; b++) {
      const int g = g0 + b;
      const int slot = g < K - 1 ? g : K - 1;
      forest->trees[slot] = grown[b].tree;
      performance[slot] = grown[b].performance;
      UpdateFeatureWeights(ctx, forest->trees[slot], grown[b].score);
      forest->alpha[slot] = grown[b].alpha;
      if (g >= K - 1) CrazyRemoveWorst(p, forest, performance, g != T - 1);
    }
  }
  return performance;
}

// Incremental construction: a tree stays only when the forest's score rises.
void GrowIncrementally(const CrazyContext &ctx, Forest *forest, double *scores) {
  const GlobalParameters *p = ctx.params;
  const int T = forest->n_trees;
  const double ratio = p->crazyforest_maximum_attempts_ratio;
  const int attempt_width = ForestProgressWidth(static_cast<int>(T * ratio));
  const int size_width = ForestProgressWidth(T);
  forest->n_trees = 0;
  double best = 1.1;  // no forest yet
  int attempts = 0;
  while (forest->n_trees < T && attempts < ratio * T) {
    const int t = forest->n_trees;
    CrazySample s;
    DrawCrazySample(ctx, false, &s);
    const int width = ForestProgressWidth(t);
    if (p->show_progress > 1) printf("CrazyForest BEGIN  training %0*d/%d tree\r", width, t + 1, t);
    fflush(stdout);
    forest->trees[t] = GrowCrazyTree(ctx, s);
    if (p->show_progress > 1) printf("CrazyForest FINISH training %0*d/%d tree\r", width, t + 1, t);
    fflush(stdout);
    double score = 0.0;
    if (scores) {
      score = ScoreCrazyTree(ctx, forest->trees[t], s, true, p->crazyforest_weighting_measure);
      scores[t] = score;
      forest->alpha[t] = CrazyTreeWeight(p, score);
    } else if (p->crazyforest_randomly_weight_trees) {
      forest->alpha[t] = RandomUniform();
    } else {
      forest->alpha[t] = 1.0;
    }
    UpdateFeatureWeights(ctx, forest->trees[t], score);
    ReleaseCrazySample(&s);
    forest->n_trees++;
    const double forest_score = ScoreForest(ctx, forest);
    attempts++;
    const bool added = best == 1.1 || forest_score > best;
    if (p->show_progress > 1)
      printf("%s CrazyForest attempt/size/total %0*d/%0*d/%d tree, %6.4lf --> %6.4lf\n",
             added ? "ADDED    " : "NOT ADDED", attempt_width, attempts, size_width,
             forest->n_trees, static_cast<int>(ratio) * T, best, forest_score);
    fflush(stdout);
    if (added) {
      best = forest_score;
    } else {
      forest->n_trees--;
      FreeDecisionTree(forest->trees[t]);
      FREE(forest->trees[t]);
    }
  }
  if (p->output_file) fprintf(p->output_file, "CrazyForest actual size: %d\n", forest->n_trees);
}

void ReleaseForestRecord(Forest **forest) {
  FreeRForest(*forest);
  FREE(*forest);
}

}  // namespace

double CrazyTreeWeight(const GlobalParameters *params, double s) {
  const double hi = params->crazierforest_maximum_alpha;
  const double lo =
      params->ensemble_allow_negative_weights ? -hi : params->crazierforest_minium_alpha;
  if (s >= 1.0) return hi;
  // A score at or below 0 (possible with MCC) has no logarithm: the lowest weight.
  if (!(s > 0.0)) return lo;
  return AssignWithinBoundsScalar(lo, 0.5 * std::log(s / (1.0 - s)), hi);
}

int crazyforest_shares_columns = 1;

Forest *TrainCrazyForest(const GlobalParameters *params, double **data, const int *features, int n,
                         const int *labels, int n_features, const int *subset, int **sparse,
                         int n_classes, bool random_score, bool roulette, const double *weights,
                         bool drop_trees) {
  if (n <= 0 || n_features <= 0) return nullptr;
  bool any_instance = false, any_feature = false;
  for (int i = 0; i < n && !any_instance; i++) any_instance = !subset || subset[i];
  for (int f = 0; f < n_features && !any_feature; f++) any_feature = !features || features[f];
  if (!any_instance || !any_feature) return nullptr;
  if (params->crazyforest_remove_worst_trees_ratio >= 1.0)
    OnErrorExit(kInvalidArguments, "CrazyForest remove worst trees ratio must be below 1");

  // The option record is read-only here, so the sizes that the adaptive rule
  // changes live in a local copy that the growth reads.
  GlobalParameters local = *params;
  const GlobalParameters *p = &local;

  double *global_class_freq = nullptr;
  const int mode = p->crazytree_compensate_ci;
  if (mode != kCompensateNone && n_classes > 0) {
    AllocateOrExit(&global_class_freq, n_classes, "CrazyTreeTrain", "global_class_freq");
    std::vector<int> count(n_classes, 0);
    for (int i = 0; i < n; i++)
      if (labels[i] >= 0 && labels[i] < n_classes) count[labels[i]]++;
    for (int c = 0; c < n_classes; c++)
      global_class_freq[c] = CompensateDivisor(mode, static_cast<double>(count[c]) / n);
  }

  if (p->crazyforest_adaptive_size && n_features > 2 && !p->crazyforest_random_size &&
      !p->crazyforest_incremental_size) {
    const int T = p->random_forest_trees;
    const double r = p->crazyforest_remove_worst_trees_ratio;
    const double F = (1.0 - r) * T;
    const int generated = static_cast<int>(std::log(n_features * 0.5) * 50000);
    local.random_forest_trees = generated;
    local.crazyforest_remove_worst_trees_ratio = 1.0 - F / generated;
    if (p->output_file) {
      fprintf(p->output_file, "CrazyForest generated trees: %d\n", generated);
      fprintf(p->output_file, "CrazyForest actual size: %d\n",
              static_cast<int>((1.0 - local.crazyforest_remove_worst_trees_ratio) * generated));
    }
  }
  const int T = p->random_forest_trees > 0 ? p->random_forest_trees : 0;
  const double r = p->crazyforest_remove_worst_trees_ratio;
  const int I = p->crazyforest_iterations > 1 ? p->crazyforest_iterations : 1;

  Forest **forest;
  AllocateOrExit(&forest, I, "TrainCrazyForest", "forest");
  for (int iter = 0; iter < I; iter++) {
    forest[iter] = NewForestRecord("TrainCrazyForest: forest");
    int size = T;
    if (p->crazyforest_incremental_size)
      size = p->crazyforest_minimum_size;
    else if (p->crazyforest_random_size)
      size = static_cast<int>(RandomUniform() * (T - T / I) + T / I);
    if (size < 0) size = 0;
    forest[iter]->n_trees = size;
    AllocateOrExit(&forest[iter]->trees, size, "TrainCrazyForest", "forest[iter]->trees");
    AllocateOrExit(&forest[iter]->alpha, size, "TrainRForest", "forest[iter]->trees");
    for (int t = 0; t < size; t++) {
      forest[iter]->trees[t] = nullptr;
      forest[iter]->alpha[t] = 1.0;
    }
  }
  double *sroulette = nullptr;
  if (RouletteSubspaces(p)) {
    AllocateOrExit(&sroulette, n_features, "TrainCrazyForest", "sroulette");
    for (int f = 0; f < n_features; f++) sroulette[f] = 1.0 / n_features;
  }
  // The trees read the training set through its column index, built once here
  // over every feature, since a random subspace may reach beyond the mask. The
  // forests of every BR label train on one set of rows: one index serves them all
  // (the shared place's, built over every feature as here), where building it was
  // over a third of a forest's time on a sparse set.
  DTColumns *columns = nullptr;
  bool shared_columns = false;
  if (crazyforest_shares_columns) {
    const EnsembleSet every_feature = {data, n, labels, n_features, n_classes, sparse,
                                       nullptr, nullptr};
    columns = HoldSharedColumns(every_feature);
    shared_columns = columns != nullptr;
  }
  if (!columns) columns = BuildDTColumns(data, n, n_features, sparse, nullptr);
  // Formed here, before the trees grow in parallel, for every tree of the forest.
  unsigned char *column_kinds =
      crazy_cuts_by_present_bits || crazy_partition_in_order ? CrazyColumnKinds(columns) : nullptr;
  std::vector<double *> score(I, nullptr);
  const bool streaming = I == 1 && !p->crazyforest_incremental_construction && r > 0;
  // A forest whose trees are read by nothing once grown (no removal, pruning,
  // choice among forests or kappa-error diagram) folds each into its flat copy's
  // piece as it is grown and frees it.
  std::vector<FoldedPiece *> pieces;
  if (drop_trees && crazyforest_lays_out_trees_as_grown && forest_flat_leaves_folded && I == 1 &&
      !streaming && !(r > 1e-6) && !p->crazyforest_prune_trees &&
      !p->crazyforest_incremental_construction)
    pieces.assign(forest[0]->n_trees, nullptr);
  const CrazyContext ctx = {p,         data,         features, n,       labels,
                            n_features, subset,      sparse,   n_classes, random_score,
                            roulette,  weights,      global_class_freq, sroulette, columns,
                            column_kinds, pieces.empty() ? nullptr : pieces.data()};

  if (streaming) {
    score[0] = GrowStreaming(ctx, forest[0]);
  } else {
    const bool store =
        p->crazyforest_weight_trees || RouletteSubspaces(p) || p->crazyforest_prune_trees;
    for (int iter = 0; iter < I; iter++) {
      if (store) {
        AllocateOrExit(&score[iter], forest[iter]->n_trees, "TrainCrazyForest", "score[iter]");
        for (int t = 0; t < forest[iter]->n_trees; t++) score[iter][t] = 0.0;
      }
      if (p->crazyforest_incremental_construction)
        GrowIncrementally(ctx, forest[iter], score[iter]);
      else
        GrowInParallel(ctx, forest[iter], score[iter]);
    }
  }

  if (r > 1e-6 && !streaming)
    for (int iter = 0; iter < I; iter++)
      CrazyRemovekWorst(p, forest[iter], data, n_features, n_classes, sparse, features, labels,
                        subset, n, static_cast<int>(r * forest[iter]->n_trees),
                        p->crazyforest_performance_measure == p->crazyforest_weighting_measure
                            ? score[iter]
                            : nullptr);
  if (sroulette) {
    if (p->output_file) {
      fprintf(p->output_file, "RSM Roulette final vector: ");
      PrintVector(sroulette, nullptr, n_features, p->output_file);
    }
    FREE(sroulette);
  }
  if (p->show_progress > 1) printf("\n");
  fflush(stdout);
  if (p->crazyforest_prune_trees)
    for (int iter = 0; iter < I; iter++) {
      const int pruned = PruneCrazyForest(p, forest[iter], data, n_features, n_classes, sparse,
                                          features, labels, subset, n, score[iter]);
      if (p->output_file) fprintf(p->output_file, "CrazyForest pruned %d trees\n", pruned);
    }
  for (int iter = 0; iter < I; iter++)
    if (score[iter]) FREE(score[iter]);

  Forest *chosen = forest[0];
  if (I > 1) {
    int best = 0;
    double best_score = 0.0;
    for (int iter = 0; iter < I; iter++) {
      const double s = ScoreForest(ctx, forest[iter]);
      if (iter == 0 || s > best_score) {
        best = iter;
        best_score = s;
      }
    }
    PrintVector(forest[0]->alpha, nullptr, forest[0]->n_trees, stdout);
    chosen = forest[best];
    for (int iter = 0; iter < I; iter++)
      if (iter != best) ReleaseForestRecord(&forest[iter]);
  }
  FREE(forest);
  if (global_class_freq) FREE(global_class_freq);
  if (column_kinds) FREE(column_kinds);
  if (shared_columns)
    ReleaseSharedColumns();
  else if (columns)
    FreeDTColumns(columns);
  if (!pieces.empty())
    FlattenForestOfPieces(chosen, pieces.data());
  else
    FlattenForest(chosen);
  return chosen;
}

int crazyforest_lays_out_trees_as_grown = 1;
