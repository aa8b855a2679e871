// The RForest family: bootstrap samples, the three variants, the weighted vote,
// the margin, the release and the kappa-error dump (see trees/forest-rforest.h).
#include "trees/forest-rforest.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/distance.h"
#include "core/error.h"
#include "core/matrix.h"
#include "core/names.h"
#include "core/parameters.h"
#include "core/random.h"
#include "core/vector.h"
#include "data/metrics-class.h"
#include "data/sl-dataset.h"
#include "ensembles/shared-set.h"
#include "ensembles/tree-members.h"
#include "single/knn.h"
#include "trees/decision-tree.h"

// One node of the compact copy: an internal node sends x left to `next` when its
// value of `feature` is at most `cut`, else right to next + 1; a leaf has feature
// -1 and its class in `next`.
struct FlatNode {
  double cut;
  int feature;
  int next;
};

// One internal node of the copy without leaf nodes: x goes to kid[0] when its
// value of `feature` is at most `cut`, else to kid[1]. A kid at or above 0 is
// the place of an internal node, below 0 a leaf's class c as -2 - c (the codes
// of LeafCode), so a walk ends on the step that chooses its leaf, without
// loading it.
struct FoldedNode {
  double cut;
  int feature;
  int kid[2];
};

struct FlatTrees {
  // per tree: its root's position, -1 for an empty slot; in the folded copy its
  // root's kid code (a leaf's code where the root is a leaf).
  int *root;
  FlatNode *nodes;
  FoldedNode *folded;  // the copy without leaf nodes (NULL: `nodes` holds the copy)
  // The trees that are not empty slots, n_walked of them in order, and their
  // roots, then the first one's root again (0 where there is none).
  int n_walked;
  int *walked, *walked_root;
  // Folded: the walked trees whose root is internal, n_laned of them, by their
  // place v among the walked and their root, then n_walked and the first one's
  // root again (0 where there is none).
  int n_laned;
  int *laned, *laned_root;
  // Folded: per walked tree, the most internal nodes a walk from its root passes
  // (0 for a root that is a leaf).
  int *depth;
};

namespace {

void FreeFlatTrees(FlatTrees *flat) {
  FREE(flat->root);
  if (flat->nodes) FREE(flat->nodes);
  if (flat->folded) FREE(flat->folded);
  FREE(flat->walked);
  FREE(flat->walked_root);
  if (flat->laned) FREE(flat->laned);
  if (flat->laned_root) FREE(flat->laned_root);
  if (flat->depth) FREE(flat->depth);
  FREE(flat);
}

// A leaf's class as a kid code of FoldedNode (below -1, so apart from an empty
// slot's -1); a class no vote counts becomes one past every class.
constexpr int kNoVoteCode = std::numeric_limits<int>::min();
inline int LeafCode(int c) {
  return c >= 0 && c < std::numeric_limits<int>::max() - 1 ? -2 - c : kNoVoteCode;
}
inline int LeafClass(int code) { return -2 - code; }

// |alpha| at or below this: the tree has been removed and does not vote.
constexpr double kRemovedTreeAlpha = 1e-6;
// The largest vote of no other class in a margin.
constexpr double kNoOtherVote = -100000.0;

}  // namespace

Forest *NewForestRecord(const char *message) {
  // The record's own failure message is the function name alone.
  Forest *forest = static_cast<Forest *>(malloc(sizeof(Forest)));
  if (forest == nullptr) OnErrorExit(kMemoryError, message);
  *forest = Forest{0, nullptr, nullptr, nullptr};
  return forest;
}

// The number of decimal digits of value, clamped to 1..10 (the width of the
// zero-padded tree numbers of the progress lines).
int ForestProgressWidth(int value) {
  int digits = 1;
  for (long v = value; v >= 10; v /= 10) digits++;
  return digits > 10 ? 10 : digits;
}

int rows_merged_by_counting = 1;
int forest_walks_together = 1;
int forest_flat_depth_first = 1;
int forest_flat_leaves_folded = 1;

namespace {

// A forest of the configured number of trees, each of weight 1, none grown yet.
Forest *NewRForestOfTrees(const GlobalParameters *params) {
  Forest *forest = NewForestRecord("TrainRForest");
  forest->n_trees = params->random_forest_trees > 0 ? params->random_forest_trees : 0;
  AllocateOrExit(&forest->trees, forest->n_trees, "TrainRForest", "forest->trees");
  AllocateOrExit(&forest->alpha, forest->n_trees, "TrainRForest", "forest->trees");
  for (int t = 0; t < forest->n_trees; t++) {
    forest->alpha[t] = 1.0;
    forest->trees[t] = nullptr;
  }
  return forest;
}

// Tree t of n_trees grown on the index's rows, between its progress lines.
DTNode *GrowIndexedTree(const GlobalParameters *params, const DTColumns *columns, int rows,
                        const int *instance, const int *row_labels, const int *count,
                        int n_classes, bool extra_tree, int t, int width, int n_trees) {
  if (params->show_progress > 1)
    printf("RForest BEGIN  training %0*d/%d tree\r", width, t + 1, n_trees);
  fflush(stdout);
  DTNode *tree = DecisionTreeTrainOnColumns(params, columns, rows, instance, row_labels, count,
                                            n_classes, params->rforest_split_measure, true,
                                            extra_tree, nullptr);
  if (params->show_progress > 1)
    printf("RForest FINISH training %0*d/%d tree\r", width, t + 1, n_trees);
  fflush(stdout);
  return tree;
}

// One bootstrap sample: pointers into the caller's rows, plus rows appended by
// SMOTE (positions from `own_from` on), which belong to the sample: one block,
// whose start is row own_from.
struct BootstrapSample {
  double **bdata = nullptr;
  int *blabels = nullptr;
  int *bsubset = nullptr;
  int **bindex = nullptr;
  int *binstance = nullptr;  // the training instance drawn into every slot
  int n = 0;
  int own_from = 0;
};

// n draws with replacement, each redrawn until the subset selects it.
int DrawBootstrapInstance(int n, const int *subset) {
  int i;
  do {
    i = static_cast<int>(RandomUniform() * n);
  } while (subset && subset[i] == 0);
  return i;
}

// The n (instance, class) slots as rows of the column index, ascending by instance:
// equal slots merged into one row that counts them (a tree grows the same on
// either). Returns the number of rows.
int MergeEqualRows(const int *slot_instance, const int *slot_labels, int n, int n_classes,
                   int *instance, int *row_labels, int *count) {
  const int classes = n_classes > 0 ? n_classes : 1;
  // Slots over a range of keys a few times their number are counted per key and
  // read in key order, which lists the rows the sort lists.
  int instances = 0;
  bool in_range = true;
  for (int k = 0; k < n; k++) {
    instances = std::max(instances, slot_instance[k] + 1);
    in_range = in_range && slot_instance[k] >= 0 && slot_labels[k] >= 0 && slot_labels[k] < classes;
  }
  if (rows_merged_by_counting && in_range &&
      static_cast<long>(instances) * classes <= 4L * n + 64) {
    std::vector<int> held(static_cast<long>(instances) * classes, 0);
    for (int k = 0; k < n; k++)
      held[static_cast<long>(slot_instance[k]) * classes + slot_labels[k]]++;
    int rows = 0;
    for (int i = 0; i < instances; i++)
      for (int c = 0; c < classes; c++) {
        const int times = held[static_cast<long>(i) * classes + c];
        if (times == 0) continue;
        instance[rows] = i;
        row_labels[rows] = c;
        count[rows] = times;
        rows++;
      }
    return rows;
  }
  std::vector<long long> keys(n);
  for (int k = 0; k < n; k++)
    keys[k] = static_cast<long long>(slot_instance[k]) * classes + slot_labels[k];
  std::sort(keys.begin(), keys.end());
  int rows = 0;
  for (int k = 0; k < n; k++) {
    if (k > 0 && keys[k] == keys[k - 1]) {
      count[rows - 1]++;
      continue;
    }
    instance[rows] = static_cast<int>(keys[k] / classes);
    row_labels[rows] = static_cast<int>(keys[k] % classes);
    count[rows] = 1;
    rows++;
  }
  return rows;
}

// The bootstrap sample as rows of the column index: the n drawn instances with their
// (possibly noisy) classes, equal (instance, class) pairs merged into one row that
// counts them. The draws are those of DrawRForestSample.
int DrawIndexedSample(const GlobalParameters *params, int n, const int *labels, const int *subset,
                      int n_classes, bool noisy, int *instance, int *row_labels, int *count) {
  std::vector<int> drawn(n), drawn_labels(n);
  for (int k = 0; k < n; k++) {
    drawn[k] = DrawBootstrapInstance(n, subset);
    drawn_labels[k] = labels[drawn[k]];
  }
  if (noisy)
    MulticlassNoiseLabels(drawn_labels.data(), n_classes, n, params->noisyforest_noise_ratio);
  return MergeEqualRows(drawn.data(), drawn_labels.data(), n, n_classes, instance, row_labels,
                        count);
}

void DrawRForestSample(double **data, int n, const int *labels, const int *subset, int **sparse,
                       BootstrapSample *s) {
  double **bdata;
  int *blabels;
  int *bsubset = nullptr;
  int **bindex = nullptr;
  AllocateOrExit(&bdata, n, "TrainRForest", "bdata");
  AllocateOrExit(&blabels, n, "TrainRForest", "blabels");
  if (subset) AllocateOrExit(&bsubset, n, "TrainRForest", "bsubset");
  if (sparse) AllocateOrExit(&bindex, n, "TrainRForest", "bindex");
  AllocateOrExit(&s->binstance, n, "TrainRForest", "binstance");
  for (int k = 0; k < n; k++) {
    const int i = DrawBootstrapInstance(n, subset);
    s->binstance[k] = i;
    bdata[k] = data[i];
    blabels[k] = labels[i];
    if (bsubset) bsubset[k] = subset[i];
    if (bindex) bindex[k] = sparse[i];
  }
  s->bdata = bdata;
  s->blabels = blabels;
  s->bsubset = bsubset;
  s->bindex = bindex;
  s->n = n;
  s->own_from = n;
}

void ReleaseSample(BootstrapSample *s) {
  if (s->n > s->own_from) FREE(s->bdata[s->own_from]);  // the block of SMOTE's rows
  FREE(s->bdata);
  FREE(s->blabels);
  if (s->bsubset) FREE(s->bsubset);
  if (s->bindex) FREE(s->bindex);
  if (s->binstance) FREE(s->binstance);
}

int FlatClassify(const FlatNode *nodes, int at, const double *x, const int *x_index) {
  const FlatNode *node = nodes + at;
  // Dense rows are read in place, without a call per node.
  if (!x_index) {
    while (node->feature >= 0) node = nodes + node->next + (x[node->feature] <= node->cut ? 0 : 1);
    return node->next;
  }
  while (node->feature >= 0)
    node = nodes + node->next + (DTFeatureValue(x, x_index, node->feature) <= node->cut ? 0 : 1);
  return node->next;
}

// The class of the leaf x reaches from the folded copy's kid code `code`.
int FoldedClassify(const FoldedNode *nodes, int code, const double *x, const int *x_index) {
  if (!x_index) {
    while (code >= 0) {
      const FoldedNode &node = nodes[code];
      code = node.kid[x[node.feature] <= node.cut ? 0 : 1];
    }
    return LeafClass(code);
  }
  while (code >= 0) {
    const FoldedNode &node = nodes[code];
    code = node.kid[DTFeatureValue(x, x_index, node.feature) <= node.cut ? 0 : 1];
  }
  return LeafClass(code);
}

// The trees of a forest a dense row walks down at once.
constexpr int kWalkedTogether = 8;
constexpr int kFoldedLanes = 8;

// The votes of ForestVotes by the dense row x, its trees walked in
// kWalkedTogether lanes. A walk waits on each node's load before it can take the
// next, so the lanes take a step each per pass and their loads overlap. A lane
// whose tree is at its leaf takes up the next tree at once, so no lane waits for
// the deepest tree of a group (walked a group at a time, the trees of a noisy
// forest took half again as many steps as they hold on their paths; 16 lanes
// measured slower than 8). Without a branch: every step writes its node's next
// place as its tree's leaf, so a tree's last write is its leaf's class, and a
// lane with no tree left walks the first tree again as tree n_walked, written to
// a place no one reads. Every tree but the empty slots is walked (the list is
// the flat copy's), and the voting ones' votes are added in tree order.
void WalkFlatTreesInLanes(const Forest *forest, int n_classes, const double *x, double *votes) {
  const FlatTrees *flat = forest->flat;
  const FlatNode *nodes = flat->nodes;
  const int n_walked = flat->n_walked;
  if (n_walked == 0) return;
  thread_local std::vector<int> leaf_of;
  if (leaf_of.size() < static_cast<size_t>(n_walked) + 1)
    leaf_of.resize(static_cast<size_t>(n_walked) + 1);
  int *leaf = leaf_of.data();
  const int *first = flat->walked_root;
  int walk[kWalkedTogether], tree_of[kWalkedTogether];
  int next = std::min(n_walked, kWalkedTogether);
  for (int l = 0; l < kWalkedTogether; l++) {
    tree_of[l] = l < next ? l : n_walked;
    walk[l] = first[tree_of[l]];
  }
  for (int left = n_walked; left > 0;) {
#pragma GCC unroll 8
    for (int l = 0; l < kWalkedTogether; l++) {
      const FlatNode &node = nodes[walk[l]];
      const bool is_leaf = node.feature < 0;
      const int child = node.next + (x[is_leaf ? 0 : node.feature] <= node.cut ? 0 : 1);
      leaf[tree_of[l]] = node.next;
      left -= is_leaf & (tree_of[l] < n_walked);
      const int taken = is_leaf ? next : tree_of[l];
      next += is_leaf & (next < n_walked);
      walk[l] = is_leaf ? first[taken] : child;
      tree_of[l] = taken;
    }
  }
  for (int v = 0; v < n_walked; v++) {
    const double alpha = forest->alpha[flat->walked[v]];
    const int c = leaf[v];
    if (std::fabs(alpha) > kRemovedTreeAlpha && c >= 0 && c < n_classes) votes[c] += alpha;
  }
}

// WalkFlatTreesInLanes over the folded copy: a lane's step loads only internal
// nodes, and the kid it takes tells whether the walk has ended (a leaf's code),
// one load a tree fewer. The trees whose root is a leaf are not walked; their
// codes are set first. A lane whose tree ends takes the next tree (past the last,
// a spare entry of the list: the first tree again, written to a place no one
// reads) and asks for the root two trees on, which the next lanes to end will
// take: each root lies a tree's nodes away from the last (a cache miss a tree).
// Taking the end as a mask rather than a branch measured slower: the branch lets
// the lanes' next loads start before the compare that ends a walk is known.
void WalkFoldedTreesInLanes(const Forest *forest, int n_classes, const double *x,
                            double *votes) {
  const FlatTrees *flat = forest->flat;
  const FoldedNode *nodes = flat->folded;
  const int n_walked = flat->n_walked, n_laned = flat->n_laned;
  if (n_walked == 0) return;
  thread_local std::vector<int> leaf_of;
  if (leaf_of.size() < static_cast<size_t>(n_walked) + 1)
    leaf_of.resize(static_cast<size_t>(n_walked) + 1);
  int *leaf = leaf_of.data();
  std::copy(flat->walked_root, flat->walked_root + n_walked, leaf);
  if (n_laned > 0) {
    const int *laned = flat->laned, *first = flat->laned_root;
    int walk[kFoldedLanes], tree_of[kFoldedLanes];
    for (int l = 0; l < kFoldedLanes; l++) {
      tree_of[l] = laned[l];
      walk[l] = first[l];
    }
    int next = kFoldedLanes;
    for (int left = n_laned; left > 0;) {
      for (int l = 0; l < kFoldedLanes; l++) {
        const FoldedNode &node = nodes[walk[l]];
        const int kid = node.kid[x[node.feature] <= node.cut ? 0 : 1];
        const int t = tree_of[l];
        leaf[t] = kid;
        walk[l] = kid;
        if (kid < 0) {
          left -= t < n_walked;
          tree_of[l] = laned[next];
          walk[l] = first[next];
          __builtin_prefetch(nodes + first[next + 2]);
          next += next < n_laned;
        }
      }
    }
  }
  for (int v = 0; v < n_walked; v++) {
    const double alpha = forest->alpha[flat->walked[v]];
    const int c = LeafClass(leaf[v]);
    if (std::fabs(alpha) > kRemovedTreeAlpha && c >= 0 && c < n_classes) votes[c] += alpha;
  }
}

// Weighted votes of the voting trees into votes (n_classes doubles, zeroed here).
// The trees vote in their order on the calling thread: the sums of non-integer
// weights then come out the same with any number of threads (and a dataset is
// already classified in parallel over its instances).
void ForestVotes(const Forest *forest, const double *x, const int *x_index, int n_classes,
                 double *votes) {
  for (int c = 0; c < n_classes; c++) votes[c] = 0.0;
  const FlatTrees *flat = forest->flat;
  if (flat && !x_index && forest_walks_together) {
    if (flat->folded)
      WalkFoldedTreesInLanes(forest, n_classes, x, votes);
    else
      WalkFlatTreesInLanes(forest, n_classes, x, votes);
    return;
  }
  for (int t = 0; t < forest->n_trees; t++) {
    if (std::fabs(forest->alpha[t]) <= kRemovedTreeAlpha) continue;
    const int c = !flat                ? DecisionTreeClassify(forest->trees[t], x, nullptr,
                                                              n_classes, x_index)
                  : flat->root[t] == -1 ? -1
                  : flat->folded        ? FoldedClassify(flat->folded, flat->root[t], x, x_index)
                                        : FlatClassify(flat->nodes, flat->root[t], x, x_index);
    if (c < 0 || c >= n_classes) continue;
    votes[c] += forest->alpha[t];
  }
}

// The rows of a forest's rows-together walk taken side by side.
constexpr int kRowLanes = 16;

// ForestVotes of the n <= kRowLanes dense rows x[i] into votes + i * n_classes,
// over the folded copy, one tree at a time for all the rows: a tree's nodes stay
// in the first-level cache while every row walks it, and the rows' walks are
// independent chains of loads that overlap. Each row takes as many steps as the
// deepest walk of them (at most the tree's depth), a row at its leaf keeping its
// code: the lanes then need no branch of their own, whose wrong guess at every
// walk's end would throw away the other lanes' loads in flight; one test a step
// ends the tree's walk. Every row adds its votes in tree order.
void FoldedVotesOfRows(const Forest *forest, int n_classes, const double *const *x, int n,
                       double *votes) {
  const FlatTrees *flat = forest->flat;
  const FoldedNode *nodes = flat->folded;
  std::fill(votes, votes + static_cast<size_t>(n) * n_classes, 0.0);
  const double *row[kRowLanes];
  for (int l = 0; l < kRowLanes; l++) row[l] = x[l < n ? l : 0];
  int code[kRowLanes];
  for (int v = 0; v < flat->n_walked; v++) {
    const int root = flat->walked_root[v];
    for (int l = 0; l < kRowLanes; l++) code[l] = root;
    for (int step = flat->depth[v]; step > 0; step--) {
      int ended = -1;  // its sign bit stays set while every row is at its leaf
#pragma GCC unroll 16
      for (int l = 0; l < kRowLanes; l++) {
        const int c = code[l];
        const FoldedNode &node = nodes[c < 0 ? 0 : c];
        const int kid = node.kid[row[l][node.feature] <= node.cut ? 0 : 1];
        code[l] = c < 0 ? c : kid;
        ended &= code[l];
      }
      if (ended < 0) break;
    }
    const double alpha = forest->alpha[flat->walked[v]];
    if (std::fabs(alpha) <= kRemovedTreeAlpha) continue;
    for (int l = 0; l < n; l++) {
      const int c = LeafClass(code[l]);
      if (c >= 0 && c < n_classes) votes[static_cast<size_t>(l) * n_classes + c] += alpha;
    }
  }
}

// The squared distance by which SMOTE finds a row's nearest neighbour: every
// feature, no mask. Symmetric, as every term squares a difference.
double SmoteDistance(const double *x, const double *y, int n_features) {
  double d = 0.0;
  for (int f = 0; f < n_features; f++) d += (x[f] - y[f]) * (x[f] - y[f]);
  return d;
}

}  // namespace

// SMOTE's distances in a triangle of the pairs a < b, with the distance of an
// instance to itself on its own; of the k-NN distances, every instance's list of
// its nearest instances.
struct PairDistances {
  int n = 0;
  std::vector<double> smote, smote_self;
  // Per instance a, its nearest instances by k-NN distance (itself among them), at
  // most kNearListWidth, ascending: near_count[a] of them from near[a * width],
  // their distances in near_distance. Every instance nearer than near_below[a] is
  // listed (+inf: every instance at a distance that can enter a k-NN list is).
  std::vector<int> near, near_count;
  std::vector<double> near_distance, near_below;
  // Per instance a, bit e of near_tie_ends[a] set where its e-th nearest is the last
  // listed at its distance, and near_usable[a] of them nearer than near_below[a]
  // (every one when that is +inf): a gather reads which instances tie from these
  // rather than from the distances.
  std::vector<uint32_t> near_tie_ends;
  std::vector<int> near_usable;

  // The place of the pair of a != b in a triangle.
  long Place(int a, int b) const {
    if (a > b) std::swap(a, b);
    return static_cast<long>(a) * n - static_cast<long>(a) * (a + 1) / 2 + (b - a - 1);
  }
  double Smote(int a, int b) const { return a == b ? smote_self[a] : smote[Place(a, b)]; }
};

namespace {
// The most pairs whose SMOTE distances a forest keeps (64 MB): a larger set's
// trees measure their own samples.
constexpr long kPairDistanceLimit = 1L << 23;
// The length of an instance's list of nearest instances: a query of the cleaning
// rule reads about k / 0.63 of them (a bootstrap sample holds about 63 % of the
// instances), and scans its sample in the rare case that the list runs out.
constexpr int kNearListWidth = 24;
static_assert(kNearListWidth <= 32, "a list's tie ends are the bits of one word");

// The distance of an empty slot of a k-NN list: no candidate at or beyond it enters.
double AbsentDistance() {
  int slot;
  double distance;
  ClearNearestList(&slot, &distance, 1);
  return distance;
}

// Four lanes of doubles, and the same read at any double's place.
typedef double SumLanes __attribute__((vector_size(4 * sizeof(double))));
typedef double SumLanesAt __attribute__((vector_size(4 * sizeof(double)), aligned(sizeof(double))));
static_assert(kPackedRows == 8 * 4, "a packed block is eight groups of four lanes");

// SmoteDistance of x to each of the kPackedRows rows of a packed block (see
// PackDenseRows) into out: lane l adds its row's terms in feature order as the
// scalar loop does, so every clone gives the same bits (the build keeps
// floating-point contraction off for this file).
__attribute__((target_clones("arch=x86-64-v3", "default"))) void SmoteDistancesToPackedRows(
    const double *x, const double *packed, int n_features, double *out) {
  SumLanes sum[8] = {};
  for (int f = 0; f < n_features; f++) {
    const SumLanes a = {x[f], x[f], x[f], x[f]};
    const SumLanesAt *p =
        reinterpret_cast<const SumLanesAt *>(packed + static_cast<long>(f) * kPackedRows);
#pragma GCC unroll 8
    for (int g = 0; g < 8; g++) {
      const SumLanes t = a - p[g];
      sum[g] += t * t;
    }
  }
  for (int g = 0; g < 8; g++)
    for (int l = 0; l < 4; l++) out[4 * g + l] = sum[g][l];
}

// Whether the k-NN distance under the mask is the square root of SMOTE's: each
// of its terms is SMOTE's times the feature's mask entry, exact when every entry
// is 1.
bool MaskKeepsEveryFeature(const int *features, int n_features) {
  if (features)
    for (int f = 0; f < n_features; f++)
      if (features[f] != 1) return false;
  return true;
}

// The selected instances whose pairs one worker measures against a packed block
// while the block stays in its cache.
constexpr int kMeasuredTile = 16;

// Both distances of every pair a < b of selected instances (pairs of one class
// only for SMOTE's, with labels) and of every selected instance to itself, one
// sum of squared differences each: SMOTE's distance is the sum, the k-NN distance
// (mask keeping every feature) its square root. knn and knn_self in the places of
// MeasurePairDistances.
void MeasureEveryPairOnce(double **data, const int *labels, int n_features,
                          const std::vector<int> &selected, PairDistances *pd,
                          std::vector<double> *knn, std::vector<double> *knn_self) {
  const int m = static_cast<int>(selected.size());
  const int blocks = (m + kPackedRows - 1) / kPackedRows;
  const long block_size = static_cast<long>(kPackedRows) * n_features;
  std::vector<double *> rows(m > 0 ? m : 1);
  for (int q = 0; q < m; q++) rows[q] = data[selected[q]];
  std::vector<double> packed(blocks * block_size + 1);
#pragma omp parallel for schedule(static)
  for (int b = 0; b < blocks; b++)
    PackDenseRows(rows.data(), b * kPackedRows, std::min(kPackedRows, m - b * kPackedRows),
                  n_features, packed.data() + b * block_size);
  const int n = pd->n;
  const int tiles = (m + kMeasuredTile - 1) / kMeasuredTile;
#pragma omp parallel for schedule(dynamic, 1)
  for (int tile = 0; tile < tiles; tile++) {
    const int q0 = tile * kMeasuredTile, q1 = std::min(m, q0 + kMeasuredTile);
    for (int q = q0; q < q1; q++) {
      const int a = selected[q];
      pd->smote_self[a] = SmoteDistance(data[a], data[a], n_features);
      (*knn_self)[a] = std::sqrt(pd->smote_self[a]);
    }
    double sums[kPackedRows];
    for (int b = (q0 + 1) / kPackedRows; b < blocks; b++) {
      const int r0 = b * kPackedRows, r1 = std::min(m, r0 + kPackedRows);
      for (int q = q0; q < q1 && q + 1 < r1; q++) {
        const int a = selected[q];
        const long first = static_cast<long>(a) * n - static_cast<long>(a) * (a + 1) / 2 - a - 1;
        SmoteDistancesToPackedRows(data[a], packed.data() + b * block_size, n_features, sums);
        for (int r = std::max(q + 1, r0); r < r1; r++) {
          const int c = selected[r];
          (*knn)[first + c] = std::sqrt(sums[r - r0]);
          if (!labels || labels[a] == labels[c]) pd->smote[first + c] = sums[r - r0];
        }
      }
    }
  }
}

}  // namespace

int pair_distances_measured_once = 1;
int smote_rows_in_lanes = 1;
int ibrf_extends_selected_rows = 1;
int ibrf_forms_selected_smote_rows = 1;
int ibrf_index_formed_on_read = 1;
int ibrf_smote_copies_share_slots = 1;
int ibrf_index_over_held = 1;
int ibrf_cleans_by_instance = 1;
int ibrf_fills_slots_with_few_offers = 1;
int ibrf_slots_by_row_order = 1;
int ibrf_repeats_read_listed_columns = 1;
int ibrf_forms_listed_smote_columns = 1;
int ibrf_smote_rows_as_cells = 1;
int smote_lists_both_near_classes = 1;

PairDistances *MeasurePairDistances(double **data, int n, const int *labels, const int *subset,
                                    const int *features, int n_features) {
  const long pairs = static_cast<long>(n) * (n - 1) / 2;
  if (pairs > kPairDistanceLimit) return nullptr;
  PairDistances *pd = new PairDistances;
  pd->n = n;
  pd->smote.assign(pairs > 0 ? pairs : 1, 0.0);
  pd->smote_self.assign(n, 0.0);
  const int width = kNearListWidth;
  const double absent = AbsentDistance();
  pd->near.assign(static_cast<long>(n) * width, -1);
  pd->near_distance.assign(pd->near.size(), 0.0);
  pd->near_count.assign(n, 0);
  pd->near_below.assign(n, std::numeric_limits<double>::infinity());
  pd->near_tie_ends.assign(n, 0u);
  pd->near_usable.assign(n, 0);
  // The k-NN distances of the pairs a < b, in the triangle's places: the distance
  // sums the squared differences feature by feature, so the pair's two orders give
  // the same bits and each pair is measured once.
  std::vector<double> knn(pd->smote.size(), 0.0), knn_self(n, 0.0);
  std::vector<int> selected;
  for (int b = 0; b < n; b++)
    if (!subset || subset[b]) selected.push_back(b);
  if (pair_distances_measured_once && MaskKeepsEveryFeature(features, n_features)) {
    MeasureEveryPairOnce(data, labels, n_features, selected, pd, &knn, &knn_self);
  } else {
#pragma omp parallel for schedule(dynamic, 8)
    for (int a = 0; a < n; a++) {
      if (subset && subset[a] == 0) continue;
      pd->smote_self[a] = SmoteDistance(data[a], data[a], n_features);
      const long first = static_cast<long>(a) * n - static_cast<long>(a) * (a + 1) / 2 - a - 1;
      for (int b = a + 1; b < n; b++)
        if ((!subset || subset[b]) && (!labels || labels[a] == labels[b]))
          pd->smote[first + b] = SmoteDistance(data[a], data[b], n_features);
      const int *after = selected.data() +
                         (std::upper_bound(selected.begin(), selected.end(), a) - selected.begin());
      const int m = static_cast<int>(selected.data() + selected.size() - after);
      std::vector<double> out(m > 0 ? m : 1);
      EuclideanDistancesSparseDataSubspace(data[a], data, after, m, n_features, nullptr, nullptr,
                                           features, out.data());
      for (int w = 0; w < m; w++) knn[first + after[w]] = out[w];
      knn_self[a] = EuclideanDistanceSparseDataSubspace(data[a], data[a], n_features, nullptr,
                                                        nullptr, features);
    }
  }
#pragma omp parallel for schedule(dynamic, 8)
  for (int a = 0; a < n; a++) {
    if (subset && subset[a] == 0) continue;
    std::vector<double> from(n, 0.0);
    // A NaN distance or one at the empty slots' never enters a list.
    std::vector<int> near;
    for (int b : selected) {
      from[b] = a == b ? knn_self[a] : knn[pd->Place(a, b)];
      if (from[b] < absent) near.push_back(b);
    }
    auto nearer = [&from](int x, int y) { return from[x] < from[y]; };
    if (static_cast<int>(near.size()) > width) {
      std::nth_element(near.begin(), near.begin() + (width - 1), near.end(), nearer);
      pd->near_below[a] = from[near[width - 1]];
      near.resize(width);
    }
    std::sort(near.begin(), near.end(), nearer);
    const int count = static_cast<int>(near.size());
    uint32_t ends = 0;
    int usable = 0;
    for (int e = 0; e < count; e++) {
      pd->near[static_cast<long>(a) * width + e] = near[e];
      pd->near_distance[static_cast<long>(a) * width + e] = from[near[e]];
      if (e + 1 == count || from[near[e + 1]] != from[near[e]]) ends |= 1u << e;
      if (usable == e && from[near[e]] < pd->near_below[a]) usable++;
    }
    pd->near_count[a] = count;
    pd->near_tie_ends[a] = ends;
    pd->near_usable[a] = usable;
  }
  return pd;
}

void FreePairDistances(PairDistances *distances) { delete distances; }

double MeasuredSmoteDistance(const PairDistances *distances, int a, int b) {
  return distances->Smote(a, b);
}

void MeasuredNearList(const PairDistances *distances, int a, const int **list,
                      const double **distances_of, int *count, double *below) {
  const long at = static_cast<long>(a) * kNearListWidth;
  *list = distances->near.data() + at;
  *distances_of = distances->near_distance.data() + at;
  *count = distances->near_count[a];
  *below = distances->near_below[a];
}

// Per instance u of a listed class, its nearest other instances of the class,
// ascending by (distance, instance), at most kSmoteListWidth: near_count[u] of them
// from near[u * width], their distances in near_distance. Every instance of the
// class nearer than near_below[u] is listed (+inf: every one is).
struct MinorityNeighbours {
  bool listed[2] = {false, false};
  std::vector<int> near, near_count;
  std::vector<double> near_distance, near_below;
};

namespace {
// The length of an instance's list of SMOTE neighbours: a query reads about
// 1 / 0.63 of them (a bootstrap sample holds about 63 % of the instances), and
// compares every pair of its sample in the rare case that the list runs out.
constexpr int kSmoteListWidth = 16;
}  // namespace

MinorityNeighbours *ListMinorityNeighbours(const PairDistances *distances, double **data, int n,
                                           const int *labels, const int *subset,
                                           int n_features) {
  if (distances == nullptr || distances->n != n) return nullptr;
  int count[2] = {0, 0};
  for (int i = 0; i < n; i++)
    if ((!subset || subset[i]) && labels[i] >= 0 && labels[i] < 2) count[labels[i]]++;
  const int minority = count[0] >= count[1] ? 1 : 0;
  // A sample's minority is the set's unless the classes are so near in number that
  // a sample may hold fewer of the other (its count varies by about the root of the
  // set's size): the other class is then listed as well.
  bool listed[2] = {false, false};
  listed[minority] = true;
  listed[1 - minority] =
      smote_lists_both_near_classes &&
      count[1 - minority] - count[minority] <= 4.0 * std::sqrt(count[0] + count[1]) + 2.0;
  // Ties and order among distances are only exact between numbers: a class with a
  // value that is not one is not listed.
  for (int i = 0; i < n; i++) {
    if ((subset && !subset[i]) || labels[i] < 0 || labels[i] > 1 || !listed[labels[i]]) continue;
    for (int f = 0; f < n_features; f++)
      if (!std::isfinite(data[i][f])) listed[labels[i]] = false;
  }
  if (!listed[minority]) return nullptr;
  std::vector<int> members;
  for (int i = 0; i < n; i++)
    if ((!subset || subset[i]) && labels[i] >= 0 && labels[i] < 2 && listed[labels[i]])
      members.push_back(i);
  MinorityNeighbours *mn = new MinorityNeighbours;
  mn->listed[0] = listed[0];
  mn->listed[1] = listed[1];
  const int width = kSmoteListWidth;
  mn->near.assign(static_cast<long>(n) * width, -1);
  mn->near_distance.assign(mn->near.size(), 0.0);
  mn->near_count.assign(n, 0);
  mn->near_below.assign(n, std::numeric_limits<double>::infinity());
  const int m = static_cast<int>(members.size());
#pragma omp parallel for schedule(dynamic, 8)
  for (int a = 0; a < m; a++) {
    const int u = members[a];
    std::vector<std::pair<double, int>> others;
    others.reserve(m);
    for (int v : members)
      if (v != u && labels[v] == labels[u]) others.emplace_back(distances->Smote(u, v), v);
    if (static_cast<int>(others.size()) > width) {
      std::nth_element(others.begin(), others.begin() + (width - 1), others.end());
      mn->near_below[u] = others[width - 1].first;
      others.resize(width);
    }
    std::sort(others.begin(), others.end());
    for (size_t e = 0; e < others.size(); e++) {
      mn->near[static_cast<long>(u) * width + e] = others[e].second;
      mn->near_distance[static_cast<long>(u) * width + e] = others[e].first;
    }
    mn->near_count[u] = static_cast<int>(others.size());
  }
  return mn;
}

void FreeMinorityNeighbours(MinorityNeighbours *neighbours) { delete neighbours; }

namespace {

// The distances of a whole training set, every pair measured: the forests of
// every BR label balance samples of one set of rows, so one measure serves them.
SharedSetPlace shared_pair_distances;

void *MeasureSharedPairDistances(const EnsembleSet &s) {
  return MeasurePairDistances(s.data, s.n, nullptr, nullptr, s.features, s.n_features);
}

void FreeSharedPairDistances(void *distances, int) {
  FreePairDistances(static_cast<PairDistances *>(distances));
}

}  // namespace

namespace {

// The nearest of the other minority rows to row minority_rows[a] by distance(row,
// row) (SmoteDistance between rows of the sample): the first in row order among
// equal distances.
template <typename Distance>
int ScanSmoteNeighbour(const std::vector<int> &minority_rows, int a, Distance distance) {
  int nearest = -1;
  double best = 0.0;
  for (size_t b = 0; b < minority_rows.size(); b++) {
    if (static_cast<int>(b) == a) continue;
    const double d = distance(minority_rows[a], minority_rows[b]);
    if (nearest < 0 || d < best) {
      nearest = minority_rows[b];
      best = d;
    }
  }
  return nearest;
}

// Four lanes of doubles, read and written at any double's place.
typedef double RowLanes __attribute__((vector_size(4 * sizeof(double)), aligned(sizeof(double))));

// row = x + gap (y - x), feature by feature: each lane takes the scalar loop's
// difference, product and sum, so every clone writes the same bits.
__attribute__((target_clones("arch=x86-64-v3", "default"))) void InterpolateRow(
    const double *x, const double *y, double gap, int n_features, double *row) {
  int f = 0;
  for (; f + 4 <= n_features; f += 4) {
    const RowLanes a = *reinterpret_cast<const RowLanes *>(x + f);
    const RowLanes b = *reinterpret_cast<const RowLanes *>(y + f);
    *reinterpret_cast<RowLanes *>(row + f) = a + gap * (b - a);
  }
  for (; f < n_features; f++) row[f] = x[f] + gap * (y[f] - x[f]);
}

// SMOTE row = x + gap (y - x).
void FormSmoteRow(const double *x, const double *y, double gap, int n_features, double *row) {
  if (smote_rows_in_lanes)
    InterpolateRow(x, y, gap, n_features, row);
  else
    for (int f = 0; f < n_features; f++) row[f] = x[f] + gap * (y[f] - x[f]);
}

// Appends, for every selected minority instance, N synthetic rows interpolated
// towards its nearest selected minority neighbour (Chawla et al. 2002, k = 1).
// The new rows are owned by the sample, one block whose start is the first new
// row (freeing it frees them all); *data and *labels are reallocated.
// neighbour(minority_rows, a) is the row ScanSmoteNeighbour finds for the a-th.
// Each new row's two rows (the one it starts from, the one it goes towards) are
// appended to ends. With gaps, the new rows are left unformed and each one's gap
// is appended to gaps instead (FormSmoteRows forms them).
template <typename Neighbour>
void AppendSmoteRows(double ***data, int *n, int **labels, const int *subset, int n_features,
                     int minority, int N, Neighbour neighbour, std::vector<int> *ends,
                     std::vector<double> *gaps) {
  const int n0 = *n;
  std::vector<int> minority_rows;
  for (int i = 0; i < n0; i++)
    if ((*labels)[i] == minority && (!subset || subset[i])) minority_rows.push_back(i);
  const int m = static_cast<int>(minority_rows.size());
  if (m < 2 || N <= 0) return;
  const int grown = n0 + m * N;
  double **rows;
  int *new_labels;
  ALLOCATE(rows, grown);
  ALLOCATE(new_labels, grown);
  for (int i = 0; i < n0; i++) {
    rows[i] = (*data)[i];
    new_labels[i] = (*labels)[i];
  }
  // One allocation for a tree's rows rather than one a row: the sample's rows are
  // made and freed together, and a row of a wide set costs a call each way.
  double *block = static_cast<double *>(AllocateBlock(
      static_cast<uint32_t>(m * N), n_features * sizeof(double), "AppendSmoteRows", "block"));
  int next = n0;
  for (int a = 0; a < m; a++) {
    const int towards = neighbour(minority_rows, a);
    const double *x = rows[minority_rows[a]];
    const double *y = rows[towards];
    for (int s = 0; s < N; s++) {
      ends->push_back(minority_rows[a]);
      ends->push_back(towards);
      const double gap = RandomUniform();
      double *row = block + static_cast<size_t>(next - n0) * n_features;
      if (gaps)
        gaps->push_back(gap);
      else
        FormSmoteRow(x, y, gap, n_features, row);
      rows[next] = row;
      new_labels[next] = minority;
      next++;
    }
  }
  FREE(*data);
  FREE(*labels);
  *data = rows;
  *labels = new_labels;
  *n = grown;
}

// Forms the SMOTE rows from row n0 on that AppendSmoteRows left unformed, those
// the subset selects (every one when it is NULL). With listed (an index of the
// training set, instance[r] the instance of sample row r), a row is formed only at
// the columns where one of its ends lists an entry, each number as FormSmoteRow
// forms it.
void FormSmoteRows(double **rows, int n0, int n, const std::vector<int> &ends,
                   const std::vector<double> &gaps, const int *subset, int n_features,
                   const DTColumns *listed, const int *instance) {
  for (int r = n0; r < n; r++) {
    if (subset && !subset[r]) continue;
    const int e = r - n0;
    const double *x = rows[ends[2 * e]], *y = rows[ends[2 * e + 1]];
    if (listed) {
      const double gap = gaps[e];
      double *row = rows[r];
      ForEachColumnListedByTwo(listed, instance[ends[2 * e]], instance[ends[2 * e + 1]],
                               [&](int j, int, int) {
                                 const int f = listed->feature_of[j];
                                 row[f] = x[f] + gap * (y[f] - x[f]);
                               });
      continue;
    }
    FormSmoteRow(x, y, gaps[e], n_features, rows[r]);
  }
}

}  // namespace

namespace {

// The cleaning rule over the n rows of labels and subset; nearest(i, k,
// neighbours) fills the k slots with the nearest selected rows to row i (row i
// itself deselected meanwhile) and returns their majority class. The rows are
// queried in the order of `order` (a permutation of the n rows; NULL: row by row),
// free to follow the caller's memory: a query only marks rows for removal, and
// the subset changes once every row is queried.
template <typename Nearest>
void CleanNeighbourhoods(int n, const int *labels, int *subset, int k, int minority_class,
                         const int *order, Nearest nearest) {
  int *remove;
  ALLOCATE(remove, n);
  for (int i = 0; i < n; i++) remove[i] = 0;
  if (n <= k) k = n - 1;
  if (k > 0) {
    std::vector<int> neighbours(k);
    for (int q = 0; q < n; q++) {
      const int i = order ? order[q] : q;
      const int saved = subset[i];
      subset[i] = 0;
      const int predicted = nearest(i, k, neighbours.data());
      subset[i] = saved;
      if (predicted == labels[i]) continue;
      if (labels[i] == minority_class) {
        for (int j = 0; j < k; j++)
          if (neighbours[j] >= 0 && labels[neighbours[j]] != minority_class)
            remove[neighbours[j]] = 1;
      } else {
        remove[i] = 1;
      }
    }
  }
  for (int i = 0; i < n; i++)
    if (remove[i]) subset[i] = 0;
  FREE(remove);
}

// The two-class k-NN vote of the rows of a sample of drawn instances (instance[r]
// for row r) from the measured distances: the rows offered in their order as
// kNNCategory offers them, so the same rows fill the slots and the same class
// wins (ties to class 0).
int ScanNearestOfSample(double **rows, const int *features, int n_features, int n,
                        const int *labels, const int *subset, int i, int k, int *neighbours) {
  return kNNCategory(rows[i], rows, features, n, k, n_features, labels, 2, neighbours, subset,
                     nullptr, nullptr, -1, nullptr, nullptr);
}

// The sample's rows per training instance, ascending: slots[start[a] ..
// start[a + 1] - 1] hold instance a.
struct RowsOfInstances {
  std::vector<int> start, slots;
  RowsOfInstances(const int *instance, int n, int n_instances)
      : start(n_instances + 1, 0), slots(n > 0 ? n : 1) {
    for (int r = 0; r < n; r++) start[instance[r] + 1]++;
    for (int a = 0; a < n_instances; a++) start[a + 1] += start[a];
    std::vector<int> next(start.begin(), start.end() - 1);
    for (int r = 0; r < n; r++) slots[next[instance[r]]++] = r;
  }
};

// The rows a gather copies at once, whatever an instance holds.
constexpr int kRowsCopiedAtOnce = 4;

// The sample's rows per training instance that the subset selects, ascending:
// rows[start[a] .. start[a + 1] - 1] hold instance a, and kRowsCopiedAtOnce more
// can be read past the last. place[r]: row r's place among its instance's (-1:
// not selected).
struct SelectedRowsOfInstances {
  std::vector<int> start, rows, place;
  void Select(const RowsOfInstances &of, const int *subset) {
    start.assign(of.start.size(), 0);
    rows.assign(of.slots.size() + kRowsCopiedAtOnce, -1);
    place.assign(of.slots.size(), -1);
    int held = 0;
    for (size_t a = 0; a + 1 < of.start.size(); a++) {
      for (int e = of.start[a]; e < of.start[a + 1]; e++)
        if (subset[of.slots[e]]) {
          place[of.slots[e]] = held - start[a];
          rows[held++] = of.slots[e];
        }
      start[a + 1] = held;
    }
  }
};

// The most slots SlotsByRowOrder takes; a query of more slots offers its rows one
// by one.
constexpr int kSlotsByRowOrder = 16;

// The k slots that offering the rows of offer[0 .. m) one by one in increasing row
// order (OfferNearest) leaves filled, where offer[0 .. c) are nearer than the
// rest, which lie at one distance D, and c < k < m. Those nearer take a slot
// each. Of the rows at D, the first to come take the slots while some are free
// (those among the first k rows by row order); every nearer row coming after
// the slots are full pushes out the earliest of them still held (a later one at
// an equal distance is placed before it), so the last k - c of them stay. Their
// order in the slots is not kept: a cleaning query reads which rows hold them.
// Returns the slots' majority class (ties to class 0).
int SlotsByRowOrder(const int *offer, int c, int m, int k, const int *labels, int *neighbours) {
  // The tie group's first k rows by row order, ascending.
  int low[kSlotsByRowOrder];
  int held = 0;
  for (int q = c; q < m; q++) {
    const int r = offer[q];
    if (held == k && r >= low[k - 1]) continue;
    int j = held < k ? held++ : k - 1;
    for (; j > 0 && low[j - 1] > r; j--) low[j] = low[j - 1];
    low[j] = r;
  }
  // How many of them come among the first k rows of offer[0 .. m).
  int entered = 0;
  for (; entered < held; entered++) {
    int before = 0;
    for (int q = 0; q < c; q++) before += offer[q] < low[entered];
    if (entered + before >= k) break;
  }
  int votes[2] = {0, 0};
  for (int q = 0; q < c; q++) {
    neighbours[q] = offer[q];
    votes[labels[offer[q]]]++;
  }
  for (int q = c; q < k; q++) {
    neighbours[q] = low[entered - k + q];
    votes[labels[neighbours[q]]]++;
  }
  return votes[1] > votes[0] ? 1 : 0;
}

// How many instances ahead NearestOfSelected fetches a list.
constexpr int kListsFetchedAhead = 3;

// NearestOfSample (at most kSlotsByRowOrder slots) offering the selected rows of
// the listed instances: which instances tie is read from the list's tie ends
// rather than from its distances, an instance's rows are copied a few at once
// whatever it holds, row i left out of its own instance's, and the slots are
// taken by SlotsByRowOrder rather than by offering the rows one by one.
int NearestOfSelected(const PairDistances &pd, const SelectedRowsOfInstances &selected,
                      const int *instance, double **rows, const int *features, int n_features,
                      int n, const int *labels, const int *subset, int i, int k, int *neighbours,
                      std::vector<int> *offers) {
  const int a = instance[i];
  const int *list = pd.near.data() + static_cast<long>(a) * kNearListWidth;
  const uint32_t tie_ends = pd.near_tie_ends[a];
  const int usable = pd.near_usable[a];
  // The queries come by instance: the list of one a few instances on is fetched
  // while this one is read.
  if (a + kListsFetchedAhead < pd.n) __builtin_prefetch(list + kListsFetchedAhead * kNearListWidth);
  // Every row is offered at most once, and a copy writes at most
  // kRowsCopiedAtOnce - 1 places past its rows.
  if (offers->size() < static_cast<size_t>(n) + kRowsCopiedAtOnce)
    offers->resize(static_cast<size_t>(n) + kRowsCopiedAtOnce);
  int *offer = offers->data();
  const int *start = selected.start.data(), *selected_rows = selected.rows.data();
  const int own_place = selected.place[i];
  int m = 0;
  // Where the offers at the last distance offered begin.
  int tied = 0;
  for (int p = 0; m < k;) {
    if (p == usable) {
      if (pd.near_below[a] == std::numeric_limits<double>::infinity()) break;
      return ScanNearestOfSample(rows, features, n_features, n, labels, subset, i, k, neighbours);
    }
    tied = m;
    for (bool last = false; !last; p++) {
      last = tie_ends >> p & 1u;
      const int b = list[p];
      const int *from = selected_rows + start[b];
      int held = start[b + 1] - start[b];
      memcpy(offer + m, from, kRowsCopiedAtOnce * sizeof(int));
      for (int e = kRowsCopiedAtOnce; e < held; e++) offer[m + e] = from[e];
      if (b == a && own_place >= 0) {
        held--;
        for (int e = own_place; e < held; e++) offer[m + e] = offer[m + e + 1];
      }
      m += held;
    }
  }
  if (m <= k) {
    int votes[2] = {0, 0};
    for (int q = 0; q < m; q++) {
      neighbours[q] = offer[q];
      votes[labels[offer[q]]]++;
    }
    std::fill(neighbours + m, neighbours + k, -1);
    return votes[1] > votes[0] ? 1 : 0;
  }
  return SlotsByRowOrder(offer, tied, m, k, labels, neighbours);
}

// ScanNearestOfSample from row i's instance's list of nearest instances. The
// scan's list ends with the k smallest distances; which rows hold the last of them
// depends on the order of the offers, so the rows up to that distance are offered
// again in row order. Leaving out the rows beyond it changes nothing: such a row
// only ever pushes out rows beyond it. Scans when the list of instances runs out
// first, or reaches a distance it may not hold every instance of.
int NearestOfSample(const PairDistances &pd, const RowsOfInstances &rows_of, const int *instance,
                    double **rows, const int *features, int n_features, int n, const int *labels,
                    const int *subset, int i, int k, int *neighbours,
                    std::vector<std::pair<int, double>> *offers,
                    std::vector<double> *slot_distance) {
  const int a = instance[i];
  const long at = static_cast<long>(a) * kNearListWidth;
  const int *list = pd.near.data() + at;
  const double *distance_of = pd.near_distance.data() + at;
  const int count = pd.near_count[a];
  const double below = pd.near_below[a];
  // Every row is offered at most once: room for all of them (and one written past
  // the last offer, not taken), written without a test of room or of the subset.
  if (offers->size() < static_cast<size_t>(n) + 1) offers->resize(static_cast<size_t>(n) + 1);
  std::pair<int, double> *offer = offers->data();
  const int *start = rows_of.start.data(), *slots = rows_of.slots.data();
  int m = 0;
  for (int p = 0; m < k;) {
    if (p == count && below == std::numeric_limits<double>::infinity()) break;
    if (p == count || !(distance_of[p] < below))
      return ScanNearestOfSample(rows, features, n_features, n, labels, subset, i, k, neighbours);
    const double d = distance_of[p];
    for (; p < count && distance_of[p] == d; p++)
      for (int e = start[list[p]]; e < start[list[p] + 1]; e++) {
        offer[m] = {slots[e], d};
        m += subset[slots[e]] != 0;
      }
  }
  // No more offers than slots: every one takes a slot whatever their order, and
  // only which rows hold the slots is read (their classes vote, and the
  // cleaning marks them).
  if (m <= k && ibrf_fills_slots_with_few_offers) {
    int votes[2] = {0, 0};
    for (int q = 0; q < m; q++) {
      neighbours[q] = offer[q].first;
      votes[labels[offer[q].first]]++;
    }
    std::fill(neighbours + m, neighbours + k, -1);
    return votes[1] > votes[0] ? 1 : 0;
  }
  std::sort(offer, offer + m);
  slot_distance->resize(k);
  double *distance = slot_distance->data();
  ClearNearestList(neighbours, distance, k);
  double worst = distance[k - 1];
  for (int q = 0; q < m; q++)
    if (offer[q].second < worst)
      worst = OfferNearest(neighbours, distance, k, offer[q].first, offer[q].second);
  int votes[2] = {0, 0};
  for (int s = 0; s < k && neighbours[s] >= 0; s++) votes[labels[neighbours[s]]]++;
  return votes[1] > votes[0] ? 1 : 0;
}

}  // namespace

namespace {

// Whether a row holds the instance row's number in every column of the index
// (equal as doubles, the index's test of one value; NaN in none): its ranks are
// then the instance's in any index extending this one.
bool RowRepeatsInstance(const DTColumns *columns, const double *row, const double *instance_row) {
  for (int j = 0; j < columns->n_columns; j++) {
    const int f = columns->feature_of[j];
    if (!(row[f] == instance_row[f])) return false;
  }
  return true;
}

// RowRepeatsInstance of a SMOTE row between base's instances ia (whose row is
// instance_row) and ib, over an index whose defaults are all finite numbers
// (listed_ends: DTColumnsExtendByCells): only the columns where one of the two
// lists an entry are read. Elsewhere both hold the default, one finite number, so
// the row's difference is a zero and it holds the instance's number (x + g 0 == x).
bool RowRepeatsInstanceOfEnds(const DTColumns *columns, bool listed_ends, const double *row,
                              const double *instance_row, int ia, int ib) {
  if (!listed_ends || !ibrf_repeats_read_listed_columns)
    return RowRepeatsInstance(columns, row, instance_row);
  return EveryColumnListedByTwo(columns, ia, ib, [&](int j, long, long) {
    const int f = columns->feature_of[j];
    return row[f] == instance_row[f];
  });
}

// ScanSmoteNeighbour of the a-th minority row of a sample of drawn instances
// (instance[r] for row r, rows_of its rows per instance) from the lists: the
// least distance among the row's other rows of its instance and the listed
// instances, and among those at it the first row. -1 where the lists cannot tell
// (a distance they may not hold every instance at).
int ListedSmoteNeighbour(const MinorityNeighbours &mn, const PairDistances &pd,
                         const RowsOfInstances &rows_of, const int *instance, const int *labels,
                         const int *subset, const std::vector<int> &minority_rows, int a) {
  const int row = minority_rows[a], u = instance[row];
  // The first minority row of instance v other than `row`.
  auto first_row = [&](int v) {
    for (int e = rows_of.start[v]; e < rows_of.start[v + 1]; e++) {
      const int r = rows_of.slots[e];
      if (r != row && subset[r] && labels[r] == labels[row]) return r;
    }
    return -1;
  };
  int best_row = first_row(u);
  double best = best_row >= 0 ? pd.Smote(u, u) : 0.0;
  const long at = static_cast<long>(u) * kSmoteListWidth;
  const double below = mn.near_below[u];
  for (int p = 0; p < mn.near_count[u]; p++) {
    const double d = mn.near_distance[at + p];
    if (best_row >= 0 && d > best) break;
    if (!(d < below)) return -1;
    const int r = first_row(mn.near[at + p]);
    if (r < 0) continue;
    if (best_row < 0 || d < best || r < best_row) {
      best_row = r;
      best = d;
    }
  }
  return best_row >= 0 && best < below ? best_row : -1;
}

}  // namespace

void ImprovedBalancedOfDrawn(const GlobalParameters *params, double ***data, int *n, int **labels,
                             int **subset, int n_classes, const int *features, int ***sparse,
                             int n_features, const PairDistances *pd, const int *instance) {
  ImprovedBalancedOfDrawn(params, data, n, labels, subset, n_classes, features, sparse, n_features,
                          pd, nullptr, instance);
}

void ImprovedBalancedOfDrawn(const GlobalParameters *params, double ***data, int *n, int **labels,
                             int **subset, int n_classes, const int *features, int ***sparse,
                             int n_features, const PairDistances *pd,
                             const MinorityNeighbours *neighbours, const int *instance,
                             std::vector<int> *smote_ends, bool selected_smote_rows,
                             const DTColumns *listed_columns, std::vector<double> *smote_gaps) {
  std::vector<int> own_ends;
  if (!smote_ends) smote_ends = &own_ends;
  smote_ends->clear();
  if (smote_gaps) smote_gaps->clear();
  if (*subset == nullptr)
    OnErrorExit(kInvalidArguments,
                "Improved balance is carried out using sampling, subset cannot be NULL");
  if (*sparse != nullptr) OnErrorExit(kNotYetImplemented, "iBRF for sparse data");
  int count[2] = {0, 0};
  for (int i = 0; i < *n; i++)
    if ((*subset)[i] && (*labels)[i] >= 0 && (*labels)[i] < 2) count[(*labels)[i]]++;
  const int minority = count[0] >= count[1] ? 1 : 0;
  // The sample's rows per instance (the rows do not change before SMOTE appends).
  std::vector<int> no_instances;
  const RowsOfInstances rows_of(pd ? instance : no_instances.data(), pd ? *n : 0, pd ? pd->n : 0);
  if (pd) {
    if (n_classes != 2)
      OnErrorExit(kInvalidArguments, "Neighborhood Cleaning Rule only for 2 class problems");
    const int rows = *n;
    const int *row_labels = *labels;
    const int *row_subset = *subset;
    std::vector<std::pair<int, double>> offers;
    std::vector<double> slot_distance;
    std::vector<int> selected_offers;
    double **sample_rows = *data;
    const bool by_row_order = ibrf_slots_by_row_order && params->ibrf_k <= kSlotsByRowOrder;
    SelectedRowsOfInstances selected;
    if (by_row_order) selected.Select(rows_of, row_subset);
    // By instance, each instance's list of nearest instances is read once, in
    // the lists' order, however the sample's draws fall.
    CleanNeighbourhoods(
        rows, row_labels, *subset, params->ibrf_k, minority,
        ibrf_cleans_by_instance ? rows_of.slots.data() : nullptr,
        [&](int i, int k, int *neighbours) {
          if (by_row_order)
            return NearestOfSelected(*pd, selected, instance, sample_rows, features, n_features,
                                     rows, row_labels, row_subset, i, k, neighbours,
                                     &selected_offers);
          return NearestOfSample(*pd, rows_of, instance, sample_rows, features, n_features, rows,
                                 row_labels, row_subset, i, k, neighbours, &offers, &slot_distance);
        });
  } else {
    NeighborhoodCleaningRule(*data, *n, *labels, *subset, params->ibrf_k, n_classes, features,
                             nullptr, n_features, minority);
  }
  for (int i = 0; i < *n; i++)
    if ((*labels)[i] != minority && (*subset)[i])
      (*subset)[i] = RandomUniform() < params->ibrf_random_undersampling_ratio ? 0 : 1;
  if (count[minority] > 1) {
    const double ratio = params->ibrf_smote_ratio;
    const int N = static_cast<int>(std::ceil(ratio));
    const int before = *n;
    double **rows = *data;
    // The rows are formed once it is drawn which of them the sample selects.
    std::vector<double> gaps;
    if (pd) {
      auto measured = [&](int a, int b) { return pd->Smote(instance[a], instance[b]); };
      const bool listed = neighbours && neighbours->listed[minority];
      const int *row_labels = *labels, *row_subset = *subset;
      AppendSmoteRows(data, n, labels, *subset, n_features, minority, N,
                      [&](const std::vector<int> &minority_rows, int a) {
                        const int r = listed ? ListedSmoteNeighbour(*neighbours, *pd, rows_of,
                                                                    instance, row_labels,
                                                                    row_subset, minority_rows, a)
                                             : -1;
                        return r >= 0 ? r : ScanSmoteNeighbour(minority_rows, a, measured);
                      },
                      smote_ends, &gaps);
    } else {
      AppendSmoteRows(data, n, labels, *subset, n_features, minority, N,
                      [&](const std::vector<int> &minority_rows, int a) {
                        return ScanSmoteNeighbour(minority_rows, a, [&](int x, int y) {
                          return SmoteDistance(rows[x], rows[y], n_features);
                        });
                      },
                      smote_ends, &gaps);
    }
    int *grown;
    AllocateOrExit(&grown, *n, "ImprovedBalanced", "*subset");
    for (int i = 0; i < before; i++) grown[i] = (*subset)[i];
    for (int i = before; i < *n; i++) grown[i] = N - ratio <= RandomUniform() ? 1 : 0;
    FREE(*subset);
    *subset = grown;
    if (smote_gaps) {
      smote_gaps->swap(gaps);
      return;
    }
    FormSmoteRows(*data, before, *n, *smote_ends, gaps, selected_smote_rows ? grown : nullptr,
                  n_features, selected_smote_rows ? listed_columns : nullptr, instance);
  }
}

void NeighborhoodCleaningRule(double **data, int n, const int *labels, int *subset, int k,
                              int n_classes, const int *features, int **sparse, int n_features,
                              int minority_class) {
  if (n_classes != 2)
    OnErrorExit(kInvalidArguments, "Neighborhood Cleaning Rule only for 2 class problems");
  CleanNeighbourhoods(n, labels, subset, k, minority_class, nullptr,
                      [&](int i, int k_, int *neighbours) {
    return kNNCategory(data[i], data, features, n, k_, n_features, labels, 2, neighbours, subset,
                       nullptr, nullptr, -1, sparse, sparse ? sparse[i] : nullptr);
  });
}

void ImprovedBalanced(const GlobalParameters *params, double ***data, int *n, int **labels,
                      int **subset, int n_classes, const int *features, int ***sparse,
                      int n_features) {
  ImprovedBalancedOfDrawn(params, data, n, labels, subset, n_classes, features, sparse, n_features,
                          nullptr, nullptr);
}

namespace {

// A node the flat copies take as a leaf.
bool FlatLeaf(const DTNode *node) {
  return node->leaf || node->left == nullptr || node->right == nullptr;
}

// FlattenForest's copy without leaf nodes into flat, of the forest's `total`
// nodes: each tree depth first as the flat copy lays it out, its internal nodes
// only (an internal node's internal children side by side, the left one's
// subtree next), each leaf's class in its parent's kid.
void IndexFoldedTrees(int n_trees, const std::vector<int> &tree_depth, FlatTrees *flat);

void FoldForest(const Forest *forest, long total, FlatTrees *flat) {
  // A tree's internal nodes each have two children among its nodes: at most half.
  ALLOCATE(flat->folded, total / 2 + 1);
  struct Pending {
    const DTNode *node;
    int place, depth;
  };
  std::vector<Pending> stack;
  std::vector<int> tree_depth(forest->n_trees, 0);
  int next = 0;
  for (int t = 0; t < forest->n_trees; t++) {
    const DTNode *tree = forest->trees[t];
    if (tree == nullptr) {
      flat->root[t] = -1;
      continue;
    }
    if (FlatLeaf(tree)) {
      flat->root[t] = LeafCode(tree->node_class);
      continue;
    }
    flat->root[t] = next;
    stack.assign(1, {tree, next++, 1});
    while (!stack.empty()) {
      const DTNode *node = stack.back().node;
      FoldedNode *out = flat->folded + stack.back().place;
      const int depth = stack.back().depth;
      tree_depth[t] = std::max(tree_depth[t], depth);
      stack.pop_back();
      out->cut = node->cut;
      out->feature = node->feature;
      const DTNode *left = node->left, *right = node->right;
      out->kid[0] = FlatLeaf(left) ? LeafCode(left->node_class) : next++;
      out->kid[1] = FlatLeaf(right) ? LeafCode(right->node_class) : next++;
      if (out->kid[1] >= 0) stack.push_back({right, out->kid[1], depth + 1});
      if (out->kid[0] >= 0) stack.push_back({left, out->kid[0], depth + 1});
    }
  }
  IndexFoldedTrees(forest->n_trees, tree_depth, flat);
}

// The folded copy's lists of walked and laned trees and their depths, from its
// roots and each tree's depth.
void IndexFoldedTrees(int n_trees, const std::vector<int> &tree_depth, FlatTrees *flat) {
  flat->n_walked = flat->n_laned = 0;
  for (int t = 0; t < n_trees; t++) {
    flat->n_walked += flat->root[t] != -1;
    flat->n_laned += flat->root[t] >= 0;
  }
  ALLOCATE(flat->walked, flat->n_walked + 1);
  ALLOCATE(flat->walked_root, flat->n_walked + 1);
  ALLOCATE(flat->depth, flat->n_walked + 1);
  ALLOCATE(flat->laned, flat->n_laned + 2 * kFoldedLanes);
  ALLOCATE(flat->laned_root, flat->n_laned + 2 * kFoldedLanes);
  int v = 0, k = 0;
  for (int t = 0; t < n_trees; t++) {
    if (flat->root[t] == -1) continue;
    if (flat->root[t] >= 0) {
      flat->laned[k] = v;
      flat->laned_root[k++] = flat->root[t];
    }
    flat->walked[v] = t;
    flat->depth[v] = tree_depth[t];
    flat->walked_root[v++] = flat->root[t];
  }
  flat->walked_root[v] = 0;
  flat->depth[v] = 0;
  // The spare entries: lanes beyond the trees, and the takes of a last round.
  for (int spare = k; spare < k + 2 * kFoldedLanes; spare++) {
    flat->laned[spare] = v;
    flat->laned_root[spare] = k > 0 ? flat->laned_root[0] : 0;
  }
}

}  // namespace

void FlattenForest(Forest *forest) {
  if (forest->flat) FreeFlatTrees(forest->flat);
  long total = 0;
  for (int t = 0; t < forest->n_trees; t++)
    if (forest->trees[t]) total += CountDTNodes(forest->trees[t]);
  FlatTrees *flat;
  ALLOCATE(flat, 1);
  ALLOCATE(flat->root, forest->n_trees);
  flat->nodes = nullptr;
  flat->folded = nullptr;
  flat->laned = flat->laned_root = nullptr;
  flat->depth = nullptr;
  flat->n_laned = 0;
  if (forest_flat_leaves_folded) {
    FoldForest(forest, total, flat);
    forest->flat = flat;
    return;
  }
  ALLOCATE(flat->nodes, total);
  std::vector<const DTNode *> queue;
  std::vector<std::pair<const DTNode *, int>> stack;  // a node and its place, depth first
  int next = 0;
  for (int t = 0; t < forest->n_trees; t++) {
    if (forest->trees[t] == nullptr) {
      flat->root[t] = -1;
      continue;
    }
    const int root = next;
    flat->root[t] = root;
    if (forest_flat_depth_first) {
      // Each internal node's two children side by side, the left child's subtree
      // laid out next and the right child's after it: a walk stepping to a left
      // child finds that child's own pair a line or two on, where breadth first
      // placed every deeper level of the tree between them (a cache miss a step
      // once a forest outgrows the cache). The left child is pushed last, taken first.
      stack.assign(1, {forest->trees[t], root});
      next = root + 1;
      while (!stack.empty()) {
        const DTNode *node = stack.back().first;
        FlatNode *out = flat->nodes + stack.back().second;
        stack.pop_back();
        if (node->leaf || node->left == nullptr || node->right == nullptr) {
          *out = {0.0, -1, node->node_class};
        } else {
          *out = {node->cut, node->feature, next};
          stack.push_back({node->right, next + 1});
          stack.push_back({node->left, next});
          next += 2;
        }
      }
      continue;
    }
    // Breadth first: node k of the queue lands at root + k, and the two children
    // of an internal node are queued together.
    queue.assign(1, forest->trees[t]);
    for (size_t k = 0; k < queue.size(); k++) {
      const DTNode *node = queue[k];
      FlatNode *out = flat->nodes + root + static_cast<int>(k);
      if (node->leaf || node->left == nullptr || node->right == nullptr) {
        *out = {0.0, -1, node->node_class};
      } else {
        *out = {node->cut, node->feature, root + static_cast<int>(queue.size())};
        queue.push_back(node->left);
        queue.push_back(node->right);
      }
    }
    next = root + static_cast<int>(queue.size());
  }
  flat->n_walked = 0;
  for (int t = 0; t < forest->n_trees; t++) flat->n_walked += flat->root[t] >= 0;
  ALLOCATE(flat->walked, flat->n_walked + 1);
  ALLOCATE(flat->walked_root, flat->n_walked + 1);
  int v = 0;
  for (int t = 0; t < forest->n_trees; t++)
    if (flat->root[t] >= 0) {
      flat->walked[v] = t;
      flat->walked_root[v++] = flat->root[t];
    }
  flat->walked_root[v] = v > 0 ? flat->walked_root[0] : 0;
  forest->flat = flat;
}

struct FoldedPiece {
  std::vector<FoldedNode> nodes;  // kids at or above 0 count from the piece's start
  int root;                       // -1 for an empty slot, a leaf's code, or 0
  int depth;
};

FoldedPiece *FoldTreePiece(const DTNode *tree) {
  FoldedPiece *piece = new FoldedPiece;
  piece->depth = 0;
  if (tree == nullptr || FlatLeaf(tree)) {
    piece->root = tree == nullptr ? -1 : LeafCode(tree->node_class);
    return piece;
  }
  piece->root = 0;
  struct Pending {
    const DTNode *node;
    int place, depth;
  };
  // FoldForest's order: a node's internal children take the next places, left
  // first, and the left one's subtree comes next.
  std::vector<Pending> stack(1, {tree, 0, 1});
  int next = 1;
  while (!stack.empty()) {
    const Pending at = stack.back();
    stack.pop_back();
    piece->depth = std::max(piece->depth, at.depth);
    FoldedNode out;
    out.cut = at.node->cut;
    out.feature = at.node->feature;
    const DTNode *left = at.node->left, *right = at.node->right;
    out.kid[0] = FlatLeaf(left) ? LeafCode(left->node_class) : next++;
    out.kid[1] = FlatLeaf(right) ? LeafCode(right->node_class) : next++;
    if (piece->nodes.size() < static_cast<size_t>(next)) piece->nodes.resize(next);
    piece->nodes[at.place] = out;
    if (out.kid[1] >= 0) stack.push_back({right, out.kid[1], at.depth + 1});
    if (out.kid[0] >= 0) stack.push_back({left, out.kid[0], at.depth + 1});
  }
  return piece;
}

void FlattenForestOfPieces(Forest *forest, FoldedPiece **pieces) {
  if (forest->flat) FreeFlatTrees(forest->flat);
  long total = 0;
  for (int t = 0; t < forest->n_trees; t++) total += static_cast<long>(pieces[t]->nodes.size());
  FlatTrees *flat;
  ALLOCATE(flat, 1);
  ALLOCATE(flat->root, forest->n_trees);
  flat->nodes = nullptr;
  flat->laned = flat->laned_root = nullptr;
  flat->depth = nullptr;
  flat->n_laned = 0;
  ALLOCATE(flat->folded, total + 1);
  std::vector<int> tree_depth(forest->n_trees, 0);
  int next = 0;
  for (int t = 0; t < forest->n_trees; t++) {
    FoldedPiece *piece = pieces[t];
    tree_depth[t] = piece->depth;
    const int base = next;
    flat->root[t] = piece->root >= 0 ? base + piece->root : piece->root;
    for (const FoldedNode &node : piece->nodes) {
      FoldedNode &out = flat->folded[next++];
      out = node;
      for (int &kid : out.kid)
        if (kid >= 0) kid += base;
    }
    delete piece;
    pieces[t] = nullptr;
  }
  IndexFoldedTrees(forest->n_trees, tree_depth, flat);
  forest->flat = flat;
}

namespace {

// Tree t's class of x, from its flat copy once its pointer tree is dropped; -1
// for a slot without a tree.
int TreeOrFlatClassify(const Forest *forest, int t, const double *x, const int *x_index,
                       int n_classes) {
  if (forest->trees[t])
    return DecisionTreeClassify(forest->trees[t], x, nullptr, n_classes, x_index);
  const FlatTrees *flat = forest->flat;
  if (flat == nullptr || flat->root[t] == -1) return -1;
  return flat->folded ? FoldedClassify(flat->folded, flat->root[t], x, x_index)
                      : FlatClassify(flat->nodes, flat->root[t], x, x_index);
}

}  // namespace

Forest *TrainRForest(const GlobalParameters *params, double **data, const int *features, int n,
                     const int *labels, int n_features, const int *subset, int **sparse,
                     int n_classes, bool extra_tree, bool ibrf, bool noisy) {
  if (ibrf && n_classes != 2) OnErrorExit(kInvalidArguments, "iBRF only valid for 2 classes");
  if (ibrf && sparse) OnErrorExit(kNotYetImplemented, "iBRF for sparse datasets");
  if (n <= 0 || n_features <= 0) return nullptr;
  int selected_features = 0;
  for (int f = 0; f < n_features; f++)
    if (!features || features[f]) selected_features++;
  int selected_instances = 0;
  for (int i = 0; i < n; i++)
    if (!subset || subset[i]) selected_instances++;
  if (selected_features == 0 || selected_instances == 0) return nullptr;

  Forest *forest = NewRForestOfTrees(params);
  const int width = ForestProgressWidth(forest->n_trees);
  // Every tree reads the training set's column index, built once here; SMOTE makes
  // rows outside the training set, so an iBRF tree reads the index extended by its
  // own SMOTE rows.
  DTColumns *columns = nullptr;
  bool shared_columns = false;
  const EnsembleSet set = {data, n, labels, n_features, n_classes, sparse, subset, features};
  // The set's values are read once to tell it apart, for the index and the
  // distances alike.
  const unsigned long long fingerprint = SharedSetFingerprint(set);
  {
    // The forests of every BR label train on one set of rows: one index serves them.
    columns = HoldSharedColumns(set, fingerprint);
    shared_columns = columns != nullptr;
    if (!columns) columns = BuildDTColumns(data, n, n_features, sparse, features);
  }
  PairDistances *distances = nullptr;
  MinorityNeighbours *neighbours = nullptr;
  bool shared_distances = false;
  if (ibrf) {
    // A set whose instance mask selects every instance (BR's, unless it selects)
    // shares its measure with the other labels' forests; otherwise the forest
    // measures its own selected instances.
    if (selected_instances == n) {
      distances = static_cast<PairDistances *>(
          HoldSharedSetValue(&shared_pair_distances, set, fingerprint, MeasureSharedPairDistances,
                             FreeSharedPairDistances));
      shared_distances = distances != nullptr;
    }
    if (!distances) distances = MeasurePairDistances(data, n, labels, subset, features, n_features);
    neighbours = ListMinorityNeighbours(distances, data, n, labels, subset, n_features);
  }
  // Whether a SMOTE row's test of repeating its first end reads only the columns
  // its ends list.
  const bool listed_ends = ibrf && columns && DTColumnsExtendByCells(columns);
  // Such a tree's index then reads its SMOTE rows at those columns alone (its
  // extension by them is never refused for size, even were every row of the sample
  // extended): its SMOTE rows are formed there alone.
  const bool listed_smote_rows =
      listed_ends && ibrf_repeats_read_listed_columns && ibrf_forms_listed_smote_columns &&
      static_cast<long>(columns->n_columns) *
              (n + static_cast<long>(std::ceil(params->ibrf_smote_ratio)) * n) <=
          kColumnRankLimit;
  // Such a tree forms no SMOTE row: a selected one's listed columns are walked
  // once, for its repeat test and its cells (the index reads no other of its
  // numbers).
  const bool smote_cells = listed_smote_rows && ibrf_smote_rows_as_cells &&
                           ibrf_extends_selected_rows && ibrf_forms_selected_smote_rows &&
                           ibrf_smote_copies_share_slots && ibrf_index_formed_on_read;
  std::vector<unsigned> seeds(forest->n_trees);
  DrawMemberSeeds(seeds.data(), forest->n_trees);

#pragma omp parallel for schedule(dynamic, 1)
  for (int t = 0; t < forest->n_trees; t++) {
    MemberRandomState member;
    SeedMemberRandomState(&member, seeds[t]);
    MemberRandomScope scope(&member);
    if (columns && !ibrf) {
      std::vector<int> instance(n), row_labels(n), count(n);
      const int rows = DrawIndexedSample(params, n, labels, subset, n_classes, noisy,
                                         instance.data(), row_labels.data(), count.data());
      forest->trees[t] = GrowIndexedTree(params, columns, rows, instance.data(), row_labels.data(),
                                         count.data(), n_classes, extra_tree, t, width,
                                         forest->n_trees);
      continue;
    }
    BootstrapSample s;
    DrawRForestSample(data, n, labels, subset, sparse, &s);
    std::vector<int> smote_ends;  // per SMOTE row, the sample rows it lies between
    std::vector<double> smote_gaps;  // with smote_cells, per SMOTE row its gap
    if (ibrf) {
      if (s.bsubset == nullptr) {
        int *subset_of_sample;
        AllocateOrExit(&subset_of_sample, n, "TrainRForest", "subset");
        for (int k = 0; k < n; k++) subset_of_sample[k] = 1;
        s.bsubset = subset_of_sample;
      }
      // A tree over the index reads the SMOTE rows the index is extended by alone.
      const bool selected_smote_rows =
          columns && ibrf_extends_selected_rows && ibrf_forms_selected_smote_rows;
      ImprovedBalancedOfDrawn(params, &s.bdata, &s.n, &s.blabels, &s.bsubset, n_classes, features,
                              &s.bindex, n_features, distances, neighbours, s.binstance,
                              &smote_ends, selected_smote_rows,
                              listed_smote_rows ? columns : nullptr,
                              smote_cells ? &smote_gaps : nullptr);
    }
    if (noisy) MulticlassNoiseLabels(s.blabels, n_classes, s.n, params->noisyforest_noise_ratio);
    if (params->show_progress > 1)
      printf("RForest BEGIN  training %0*d/%d tree\r", width, t + 1, forest->n_trees);
    fflush(stdout);
    // The balanced sample's rows: drawn training instances, then SMOTE's rows (from
    // own_from on), which extend the training set's index as instances n, n + 1, ...
    const int n_smote = s.n - s.own_from;
    // The SMOTE rows the index is extended by, and each sample row's instance in
    // the extended index. A SMOTE row the sample leaves out need not be indexed
    // (with ibrf_extends_selected_rows): a tree reads only its rows' entries, and
    // the kept rows keep their order.
    // A SMOTE row holding its first end's numbers in every column (the two ends are
    // one instance drawn twice, or the gap is 0) is that instance's row again: its
    // slot is the instance's, merged with it into one row that counts both, and it
    // is not indexed.
    std::vector<int> extended, slot_of(n_smote, -1);
    // With smote_cells, the extended rows' cells (from cell_start[x] for extended
    // row x), those ExtendDTColumnsForTree finds in its rows: a kept rank, or the
    // row's number where it is read, formed as FormSmoteRows forms it. The room is
    // the thread's, kept from tree to tree, a cell for every entry of either end.
    thread_local std::vector<DTAddedCell> cells;
    std::vector<long> cell_start;
    long n_cells = 0;
    for (int e = 0; e < n_smote; e++)
      if (!ibrf_extends_selected_rows || !s.bsubset || s.bsubset[s.own_from + e]) {
        if (smote_cells) {
          const int first_end = smote_ends[2 * e], second_end = smote_ends[2 * e + 1];
          const int i = s.binstance[first_end], i_to = s.binstance[second_end];
          const double gap = smote_gaps[e];
          const long *listed = columns->entry_start;
          const long room =
              n_cells + listed[i + 1] - listed[i] + listed[i_to + 1] - listed[i_to];
          if (static_cast<long>(cells.size()) < room) cells.resize(2 * static_cast<size_t>(room));
          DTAddedCell *cell = cells.data() + n_cells;
          // A kept column holds the first end's number (x + g 0 == x): only the
          // read ones tell whether the row repeats it. The ends' numbers are read
          // from the index's values (a few KB) rather than from their rows (cold,
          // one line a column): the same numbers but for the sign of a zero, which
          // changes neither the tests nor a number's rank (x - y is exact where one
          // is a zero, and the sum is a zero only where the gap or y - x is 0, when
          // it ranks as the zero of the first end, a known value).
          bool repeats = true;
          ForEachColumnListedByTwo(columns, i, i_to, [&](int j, int ra, int rb) {
            if (DTRankKeptBetween(columns, j, ra, rb)) {
              *cell++ = {j, ra, 0.0};
              return;
            }
            const double x = DTRankValue(columns, j, ra), y = DTRankValue(columns, j, rb);
            const double v = x + gap * (y - x);
            repeats &= v == x;
            *cell++ = {j, kDTReadRank, v};
          });
          if (repeats) {
            slot_of[e] = i;
            continue;
          }
          cell_start.push_back(n_cells);
          n_cells = cell - cells.data();
        } else if (columns && ibrf_smote_copies_share_slots) {
          const int i = s.binstance[smote_ends[2 * e]];
          if (RowRepeatsInstanceOfEnds(columns, listed_ends, s.bdata[s.own_from + e],
                                       s.bdata[smote_ends[2 * e]], i,
                                       s.binstance[smote_ends[2 * e + 1]])) {
            slot_of[e] = i;
            continue;
          }
        }
        slot_of[e] = n + static_cast<int>(extended.size());
        extended.push_back(e);
      }
    const int n_extended = static_cast<int>(extended.size());
    // The sample's slots (instances of the extended index) and classes.
    std::vector<int> slots, slot_labels;
    for (int k = 0; k < s.n; k++) {
      if (s.bsubset && !s.bsubset[k]) continue;
      slots.push_back(k < s.own_from ? s.binstance[k] : slot_of[k - s.own_from]);
      slot_labels.push_back(s.blabels[k]);
    }
    DTColumns *own = nullptr;
    if (columns && n_extended > 0) {
      // A SMOTE row lies between two drawn training instances: its ranks are theirs
      // wherever they hold the same number.
      std::vector<int> from(n_extended), to(n_extended);
      std::vector<double *> new_rows(n_extended);
      for (int x = 0; x < n_extended; x++) {
        const int e = extended[x];
        from[x] = s.binstance[smote_ends[2 * e]];
        to[x] = s.binstance[smote_ends[2 * e + 1]];
        new_rows[x] = s.bdata[s.own_from + e];
      }
      if (smote_cells) {
        std::vector<unsigned char> held(n, 0);
        for (int k = 0; k < s.own_from; k++)
          if (!s.bsubset || s.bsubset[k]) held[s.binstance[k]] = 1;
        cell_start.push_back(n_cells);
        own = ExtendDTColumnsForTreeByCells(columns, n_extended, cells.data(), cell_start.data(),
                                            held.data());
      } else if (ibrf_index_over_held && columns->default_rank == nullptr) {
        // Every tree reads every column of a set without entries: an index of the
        // tree's own rows holds no rank or value of the instances its sample leaves
        // out (about half of them), so it writes and the tree reads that much less.
        // Its instances are those the slots name, in their order, then the SMOTE
        // rows, so the rows keep their order.
        std::vector<int> here(n, -1), held;
        for (int slot : slots)
          if (slot < n) here[slot] = 0;
        for (int i = 0; i < n; i++)
          if (here[i] == 0) {
            here[i] = static_cast<int>(held.size());
            held.push_back(i);
          }
        const int n_held = static_cast<int>(held.size());
        for (int &slot : slots) slot = slot < n ? here[slot] : slot - n + n_held;
        own = ExtendDTColumnsOverHeld(columns, held.data(), n_held, new_rows.data(), n_extended,
                                      from.data(), to.data());
      } else if (ibrf_index_formed_on_read) {
        // The tree reads the entries of its own rows only, and the ranks of the
        // columns it reads.
        std::vector<unsigned char> held(n, 0);
        for (int k = 0; k < s.own_from; k++)
          if (!s.bsubset || s.bsubset[k]) held[s.binstance[k]] = 1;
        own = ExtendDTColumnsForTree(columns, new_rows.data(), n_extended, from.data(), to.data(),
                                     held.data());
      } else {
        own = ExtendDTColumnsBetween(columns, new_rows.data(), n_extended, from.data(),
                                     to.data());
      }
    } else {
      own = columns;
    }
    if (own) {
      const int held = static_cast<int>(slots.size());
      std::vector<int> rows(held), row_labels(held), count(held);
      const int n_rows = MergeEqualRows(slots.data(), slot_labels.data(), held, n_classes,
                                        rows.data(), row_labels.data(), count.data());
      forest->trees[t] = DecisionTreeTrainOnColumns(
          params, own, n_rows, rows.data(), row_labels.data(), count.data(), n_classes,
          params->rforest_split_measure, true, extra_tree, nullptr);
      if (own != columns) FreeDTColumns(own);
    } else {
      forest->trees[t] = DecisionTreeTrain(
          params, s.bdata, s.n, s.blabels, n_features, s.bsubset, features, n_classes, false,
          s.bindex, params->rforest_split_measure, true, extra_tree, nullptr, nullptr);
    }
    if (params->show_progress > 1)
      printf("RForest FINISH training %0*d/%d tree\r", width, t + 1, forest->n_trees);
    fflush(stdout);
    ReleaseSample(&s);
  }
  if (shared_columns)
    ReleaseSharedColumns();
  else if (columns)
    FreeDTColumns(columns);
  if (neighbours) FreeMinorityNeighbours(neighbours);
  if (shared_distances)
    ReleaseSharedSetValue(&shared_pair_distances);
  else if (distances)
    FreePairDistances(distances);
  FlattenForest(forest);
  if (params->show_progress > 1) printf("\n");
  fflush(stdout);
  return forest;
}

namespace {

// RForestClassify's answer from the forest's votes.
int ClassOfVotes(const double *votes, int n_classes, double *probabilities) {
  const int best = n_classes < 2 ? 0 : IndexOfMaximumOfScalarVector(votes, n_classes);
  if (probabilities) {
    for (int c = 0; c < n_classes; c++) probabilities[c] = votes[c];
    NormalizeVector(probabilities, n_classes);
  }
  return best;
}

}  // namespace

int RForestClassify(const Forest *forest, const double *x, const int *x_index, int, const int *,
                    int n_classes, double *probabilities) {
  std::vector<double> votes(n_classes > 0 ? n_classes : 1, 0.0);
  ForestVotes(forest, x, x_index, n_classes, votes.data());
  return ClassOfVotes(votes.data(), n_classes, probabilities);
}

int forest_rows_walk_together = 1;

void RForestClassifyRows(const Forest *forest, double *const *x, int *const *x_index, int n,
                         int n_classes, int *classes, double *probabilities) {
  const FlatTrees *flat = forest->flat;
  if (x_index || !flat || !flat->folded || !forest_rows_walk_together || n_classes < 1 ||
      flat->n_laned == 0) {
    for (int i = 0; i < n; i++)
      classes[i] = RForestClassify(forest, x[i], x_index ? x_index[i] : nullptr, 0, nullptr,
                                   n_classes, probabilities + static_cast<size_t>(i) * n_classes);
    return;
  }
  std::vector<double> votes(static_cast<size_t>(kRowLanes) * n_classes);
  for (int first = 0; first < n; first += kRowLanes) {
    const int rows = std::min(kRowLanes, n - first);
    FoldedVotesOfRows(forest, n_classes, x + first, rows, votes.data());
    for (int l = 0; l < rows; l++)
      classes[first + l] =
          ClassOfVotes(votes.data() + static_cast<size_t>(l) * n_classes, n_classes,
                       probabilities + static_cast<size_t>(first + l) * n_classes);
  }
}

double RForestMargin(const Forest *forest, const double *x, int true_class, int n_classes, int,
                     const int *, const int *x_index) {
  std::vector<double> votes(n_classes > 0 ? n_classes : 1, 0.0);
  ForestVotes(forest, x, x_index, n_classes, votes.data());
  NormalizeVector(votes.data(), n_classes);
  double other = kNoOtherVote;
  for (int c = 0; c < n_classes; c++)
    if (c != true_class && votes[c] > other) other = votes[c];
  const double own = true_class >= 0 && true_class < n_classes ? votes[true_class] : 0.0;
  return own - other;
}

void FreeRForest(Forest *forest) {
  if (forest->trees == nullptr || forest->alpha == nullptr)
    OnErrorExit(kMemoryError, "Attempt to free NULL pointer");
  for (int t = 0; t < forest->n_trees; t++) {
    if (forest->trees[t] == nullptr) continue;
    FreeDecisionTree(forest->trees[t]);
    FREE(forest->trees[t]);
  }
  FREE(forest->trees);
  FREE(forest->alpha);
  if (forest->flat) FreeFlatTrees(forest->flat);
}

void ForestKappaError(const Forest *forest, int n_classes, int **sparse, double **data, int n,
                      const int *labels, double *mean_kappa, double *mean_error,
                      const char *file_name, bool append) {
  FILE *file = fopen(file_name, append ? "at" : "wt");
  if (file == nullptr) {
    const std::string message = std::string("Cannot open kappa-error file ") + file_name;
    OnErrorExit(kFileError, message.c_str());
  }
  *mean_kappa = 0.0;
  *mean_error = 0.0;
  // A trainer that found nothing to learn leaves no forest: no tree, no pair.
  const int T = forest ? forest->n_trees : 0;
  int **predictions;
  AllocateIntegerMatrix(&predictions, T, n);
  std::vector<double> error(T > 0 ? T : 1, 0.0);
  for (int t = 0; t < T; t++) {
    int wrong = 0;
    for (int i = 0; i < n; i++) {
      // A slot emptied by the streaming growth has no tree and predicts no class; a
      // learner's dropped tree answers from the flat copy.
      predictions[t][i] =
          TreeOrFlatClassify(forest, t, data[i], sparse ? sparse[i] : nullptr, n_classes);
      if (predictions[t][i] != labels[i]) wrong++;
    }
    error[t] = n > 0 ? static_cast<double>(wrong) / n : 0.0;
  }
  for (int t = 1; t < T; t++)
    for (int s = 0; s < t; s++) {
      const double e = 0.5 * (error[t] + error[s]);
      const double kappa = KappaMetric(predictions[t], predictions[s], n_classes, n);
      fprintf(file, "%lf, %lf\n", kappa, e);
      *mean_kappa += kappa;
      *mean_error += e;
    }
  // A forest of fewer than two trees has no pair; its means stay 0.
  const double pairs = T * (T - 1) / 2.0;
  if (pairs > 0) {
    *mean_kappa /= pairs;
    *mean_error /= pairs;
  }
  fclose(file);
  FreeIntegerMatrix(&predictions, T);
}

Forest *TrainRForestOverIndex(const GlobalParameters *params, const DTColumns *columns, int n,
                              const int *instance, const int *labels, int n_classes,
                              bool extra_tree) {
  if (n <= 0 || columns == nullptr) return nullptr;
  Forest *forest = NewRForestOfTrees(params);
  const int width = ForestProgressWidth(forest->n_trees);
  std::vector<unsigned> seeds(forest->n_trees);
  DrawMemberSeeds(seeds.data(), forest->n_trees);

#pragma omp parallel for schedule(dynamic, 1)
  for (int t = 0; t < forest->n_trees; t++) {
    MemberRandomState member;
    SeedMemberRandomState(&member, seeds[t]);
    MemberRandomScope scope(&member);
    // The draws of TrainRForest's sample over the n rows, each named by its row's
    // instance in the index and merged once: the rows, counts and order that merging
    // the drawn rows and then their instances would give.
    std::vector<int> drawn(n), row_labels(n), count(n), slots(n), slot_labels(n);
    for (int k = 0; k < n; k++) {
      const int row = DrawBootstrapInstance(n, nullptr);
      slots[k] = instance[row];
      slot_labels[k] = labels[row];
    }
    const int n_rows = MergeEqualRows(slots.data(), slot_labels.data(), n, n_classes, drawn.data(),
                                      row_labels.data(), count.data());
    forest->trees[t] = GrowIndexedTree(params, columns, n_rows, drawn.data(), row_labels.data(),
                                       count.data(), n_classes, extra_tree, t, width,
                                       forest->n_trees);
  }
  FlattenForest(forest);
  if (params->show_progress > 1) printf("\n");
  fflush(stdout);
  return forest;
}
