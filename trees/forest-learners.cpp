// The forest and crazy-tree learners of the single-learner interface (see
// trees/forest-learners.h).
#include "trees/forest-learners.h"

#include <vector>

#include "core/error.h"
#include "core/names.h"
#include "core/parameters.h"
#include "core/vector.h"
#include "ensembles/csbboost.h"
#include "single/learner-family.h"
#include "trees/crazy-forest.h"
#include "trees/crazy-oblique.h"
#include "trees/crazy-tree.h"
#include "trees/decision-tree.h"
#include "trees/forest-rforest.h"
#include "trees/small-random-forest.h"

namespace {

// Routes each call on a forest or crazy-tree learner, by learner id, to the trainer, classifier,
// margin or release that fits its model. Training switches on the id itself, since ids sharing a
// record type need different trainer flags; the later calls switch on the ForestKind that KindOf
// derives, which fixes the type the untyped model pointer is cast to. The Row functions adapt
// these calls to the learner table and keep the model in the slot's any field. The same id must
// therefore accompany a model from training to release.
enum ForestKind {
  kNotAForest,
  kSmallForest,
  kTreeForest,
  kCrazyTree,
  kObliqueTree,
  kObliqueForest
};

// Ids grouped here must share one model type, because the casts in output, margin and release rest
// on this answer alone. LEARNER_EXTRATREE, for example, gives kTreeForest, so its model is read as
// a Forest. Any other id falls to kNotAForest, so callers may ask about ids of other learners.
ForestKind KindOf(int id) {
  switch (id) {
    case LEARNER_RF:
      return kSmallForest;
    case LEARNER_RFOREST:
    case LEARNER_EXTRATREE:
    case LEARNER_NOISYFOREST:
    case LEARNER_CRAZIESTFOREST:
    case LEARNER_IBRF:
    case LEARNER_CSBBOOST:
    case LEARNER_CRAZYFOREST:
    case LEARNER_BITCRAZIERFOREST:
    case LEARNER_CRAZIERFOREST:
      return kTreeForest;
    case LEARNER_CRAZYTREE:
      return kCrazyTree;
    case LEARNER_CRAZYOBLIQUETREE:
      return kObliqueTree;
    case LEARNER_CRAZYOBLIQUEFOREST:
      return kObliqueForest;
    default:
      return kNotAForest;
  }
}

}  // namespace

int forest_learner_drops_trees = 1;

namespace {

// A learner's forest answers, margins included, from its flat copy alone, and
// binary relevance keeps every label's forest until the test rows are answered:
// the pointer trees beside the flat copy were most of that memory, read again
// only by the kappa-error diagram's tree-by-tree predictions.
Forest *DroppedPointerTrees(const GlobalParameters *options, Forest *forest) {
  // Without a flat copy the votes come from the pointer trees, so such a forest must keep them. A
  // null forest, the trainer's answer to an empty selection, passes straight through.
  if (!forest_learner_drops_trees || options->evaluate_kappa_error || forest == nullptr ||
      forest->flat == nullptr)
    return forest;
  // Only the tree slots are emptied: n_trees and alpha stay, because the flat copy's votes still
  // look up each tree's weight by its number.
  for (int t = 0; t < forest->n_trees; t++) {
    if (forest->trees[t] == nullptr) continue;
    FreeDecisionTree(forest->trees[t]);
    FREE(forest->trees[t]);
    // The null marks the slot as released, and FreeRForest skips it later; a stale pointer here
    // would be freed twice.
    forest->trees[t] = nullptr;
  }
  return forest;
}

}  // namespace

// Also true for LEARNER_CSBBOOST, which is applied and released here although TrainForestLearner
// refuses it.
bool IsForestLearner(int id) { return KindOf(id) != kNotAForest; }

void *TrainForestLearner(const GlobalParameters *options, int id, double **rows, int n,
                         const int *labels, int F, int C, int **index, const int *mask,
                         const int *instance_mask, const double *weights) {
  switch (id) {
    case LEARNER_RF:
      return TrainRandomForest(options, rows, mask, n, labels, F, instance_mask, index);
    case LEARNER_RFOREST:
    case LEARNER_EXTRATREE:
    case LEARNER_NOISYFOREST:
    case LEARNER_IBRF:
      // The last three flags pick the variant and at most one is true; LEARNER_RFOREST sets none
      // and grows the plain forest.
      return DroppedPointerTrees(
          options, TrainRForest(options, rows, mask, n, labels, F, instance_mask, index, C,
                                id == LEARNER_EXTRATREE, id == LEARNER_IBRF,
                                id == LEARNER_NOISYFOREST));
    case LEARNER_CRAZYTREE:
      return CrazyTreeTrain(options, rows, n, labels, F, instance_mask, mask, C, index, false,
                            nullptr, options->crazytree_roulette, weights);
    case LEARNER_CRAZYOBLIQUETREE:
      return CrazyObliqueTreeTrain(options, rows, n, labels, F, instance_mask, mask, C, index);
    case LEARNER_CRAZYOBLIQUEFOREST:
      return TrainCrazyObliqueForest(options, rows, mask, n, labels, F, instance_mask, index, C,
                                     crazy_oblique_learner_drops_trees != 0);
    case LEARNER_CRAZYFOREST:
    case LEARNER_CRAZIERFOREST:
    case LEARNER_BITCRAZIERFOREST:
    case LEARNER_CRAZIESTFOREST:
      // The two id tests combine two independent switches: CrazyForest sets neither, CrazierForest
      // the first, BitCrazierForest the second and CraziestForest both. The final argument passes
      // on the conditions under which DroppedPointerTrees drops trees, so the two must stay in
      // step.
      return DroppedPointerTrees(
          options, TrainCrazyForest(options, rows, mask, n, labels, F, instance_mask, index, C,
                                    id == LEARNER_CRAZIERFOREST || id == LEARNER_CRAZIESTFOREST,
                                    id == LEARNER_BITCRAZIERFOREST || id == LEARNER_CRAZIESTFOREST,
                                    weights,
                                    forest_learner_drops_trees && !options->evaluate_kappa_error));
    // The range test guards the lookup in the name table: an id outside 0 to n_classifier - 1 is
    // reported as plain "learner".
    default:
      // 104 is grown by its imbalance trainer, never here.
      OnErrorExit(kNotYetImplemented, id >= 0 && id < n_classifier ? learner[id] : "learner");
  }
}

int ForestLearnerOutput(const GlobalParameters *options, int id, const void *model, const double *x,
                        int F, const int *mask, int C, const int *x_index, double *v) {
  // Tested before the kind, so an empty slot gives class 0 even for an id that is no forest, where
  // a filled slot would give -1.
  if (model == nullptr) {
    if (v)
      for (int c = 0; c < C; c++) v[c] = 0.0;
    return 0;
  }
  switch (KindOf(id)) {
    case kSmallForest: {
      // Votes are counted as integers and copied to v afterwards; the vector has at least one
      // element even when C is 0.
      std::vector<int> votes(C > 0 ? C : 1, 0);
      // The rf_node array is passed without a length of its own, so the tree count comes from the
      // options. random_forest_trees must hold the value used in training here, in the margin and
      // at release.
      const int cls =
          RandomForestClassify(static_cast<rf_node **>(const_cast<void *>(model)), x, x_index, F,
                               mask, options->random_forest_trees, C, votes.data());
      if (v)
        for (int c = 0; c < C; c++) v[c] = votes[c];
      return cls;
    }
    case kTreeForest:
      // RForestClassify ignores F and mask: the trees already name the features they read.
      return RForestClassify(static_cast<const Forest *>(model), x, x_index, F, mask, C, v);
    case kCrazyTree:
      return DecisionTreeClassify(static_cast<const DTNode *>(model), x, v, C, x_index);
    case kObliqueTree:
      return ObliqueDecisionTreeClassify(static_cast<const ObliqueDTNode *>(model), x, v, C,
                                         x_index, F);
    case kObliqueForest:
      return RObliqueForestClassify(static_cast<const ObliqueForest *>(model), x, x_index, F, mask,
                                    C, v);
    case kNotAForest:
      break;
  }
  // Reached only for an id that is no forest; v is then left unwritten.
  return -1;
}

// For a forest of trees this is the share of votes for y less the largest share of another class:
// shares 0.7 and 0.3 with y = 1 give 0.3 - 0.7 = -0.4.
double ForestLearnerMargin(const GlobalParameters *options, int id, const void *model,
                           const double *x, int y, int F, const int *mask, int C,
                           const int *x_index) {
  if (model == nullptr) return 0.0;
  switch (KindOf(id)) {
    case kSmallForest:
      return RandomForestMargin(static_cast<rf_node **>(const_cast<void *>(model)), x, y, C, F,
                                mask, x_index, options->random_forest_trees);
    case kTreeForest:
      return RForestMargin(static_cast<const Forest *>(model), x, y, C, F, mask, x_index);
    case kCrazyTree:
      return DecisionTreeMargin(static_cast<const DTNode *>(model), x, y, C, false, false, false,
                                x_index);
    case kObliqueTree:
      return ObliqueDecisionTreeMargin(static_cast<const ObliqueDTNode *>(model), x, y, C, x_index,
                                       F);
    case kObliqueForest:
      return ObliqueRForestMargin(static_cast<const ObliqueForest *>(model), x, y, C, F, mask,
                                  x_index);
    case kNotAForest:
      break;
  }
  // A real margin can be -1 too, when every vote goes to one wrong class, so this value alone does
  // not reveal an unhandled id.
  return -1.0;
}

// Takes the slot's address so that it can be emptied. A second call on a forest then returns
// quietly, while on a single tree it ends the run.
void FreeForestLearner(const GlobalParameters *options, int id, void **model) {
  const ForestKind kind = KindOf(id);
  if (*model == nullptr) {
    if (kind == kCrazyTree || kind == kObliqueTree)
      OnErrorExit(kMemoryError, "Attempt to free NULL pointer");
    return;
  }
  switch (kind) {
    case kSmallForest:
      release_forest(static_cast<rf_node **>(*model), options->random_forest_trees);
      break;
    case kTreeForest: {
      Forest *forest = static_cast<Forest *>(*model);
      // Releases what the record holds (remaining trees, weights, flat copy) but not the record
      // itself, which is freed next.
      FreeRForest(forest);
      FREE(forest);
      break;
    }
    case kCrazyTree: {
      DTNode *root = static_cast<DTNode *>(*model);
      // The root must outlive this call, which leaves the root node itself to the FREE that
      // follows.
      FreeDecisionTree(root);
      FREE(root);
      break;
    }
    case kObliqueTree: {
      ObliqueDTNode *root = static_cast<ObliqueDTNode *>(*model);
      FreeObliqueDecisionTree(root);
      FREE(root);
      break;
    }
    case kObliqueForest: {
      ObliqueForest *forest = static_cast<ObliqueForest *>(*model);
      FreeObliqueRForest(forest);
      FREE(forest);
      break;
    }
    case kNotAForest:
      break;
  }
  *model = nullptr;
}

// ---- The records of the learner table ---------------------------------------------

static void TrainForestLearnerRow(const GlobalParameters *o, const LearnerRow &row,
                                  const LearnerTrainingSet &t, LearnerModel *m, void **) {
  m->any = TrainForestLearner(o, row.id, t.rows, t.n, t.labels, t.F, t.C, t.index, t.mask,
                              t.instance_mask, t.weights);
}
static int ForestLearnerRowOutput(const GlobalParameters *o, const LearnerRow &row,
                                  const LearnerQuery &q, const LearnerModel *m, void *const *,
                                  double *v) {
  return ForestLearnerOutput(o, row.id, m->any, q.x, q.F, q.mask, q.C, q.x_index, v);
}
static double ForestLearnerRowMargin(const GlobalParameters *o, const LearnerRow &row,
                                     const LearnerQuery &q, const LearnerModel *m, void *const *) {
  return ForestLearnerMargin(o, row.id, m->any, q.x, q.y, q.F, q.mask, q.C, q.x_index);
}
static void FreeForestLearnerRow(const GlobalParameters *o, const LearnerRow &row, LearnerModel *m,
                                 void **, int, int) {
  FreeForestLearner(o, row.id, &m->any);
}

// A forest of trees answers the rows together: a caller with many rows (binary
// relevance's test set, label by label) then walks each tree for all of them
// while its nodes are in cache, where row by row, label by label, every forest
// was fetched from memory again for each row. The other kinds answer row by row.
static bool ForestLearnerTwoClassRows(const GlobalParameters *options, const LearnerRow &row,
                                      const LearnerQuery &q, double *const *x, int *const *x_index,
                                      int n, const LearnerModel *m, void *const *, int *classes,
                                      double *scores) {
  if (KindOf(row.id) == kSmallForest && q.C == 2)
    return RandomForestTwoClassRows(static_cast<rf_node **>(const_cast<void *>(m->any)), x, x_index,
                                    n, q.F, q.mask, options->random_forest_trees, classes, scores);
  // Sparse rows and an empty slot fail this test and reach the return of false below, which leaves
  // them to the row-by-row path.
  if (KindOf(row.id) == kObliqueForest && q.C == 2 && !x_index && m->any) {
    // Two doubles per row, so row 3 has its class probabilities in v[6] and v[7]. The size is
    // computed as size_t to keep 2 * n from overflowing an int.
    std::vector<double> v(2 * static_cast<size_t>(n > 0 ? n : 1), 0.0);
    if (!ObliqueForestClassifyRows(static_cast<const ObliqueForest *>(m->any), x, n, 2, classes,
                                   v.data()))
      return false;
    for (int i = 0; i < n; i++)
      scores[i] = TwoClassScoreOfProbabilities(&v[2 * static_cast<size_t>(i)]);
    return true;
  }
  // False means that nothing was answered here, neither classes nor scores, and the caller must go
  // row by row.
  if (KindOf(row.id) != kTreeForest || q.C != 2) return false;
  // Each row's two probabilities as TwoClassFromProbabilities receives them.
  std::vector<double> v(2 * static_cast<size_t>(n > 0 ? n : 1), 0.0);
  // Dense rows over a folded flat copy are walked in groups of up to 16, so 40 rows go as 16, 16
  // and 8; otherwise this call classifies them singly.
  RForestClassifyRows(static_cast<const Forest *>(m->any), x, x_index, n, 2, classes, v.data());
  for (int i = 0; i < n; i++)
    scores[i] = TwoClassScoreOfProbabilities(&v[2 * static_cast<size_t>(i)]);
  return true;
}

// The entries are matched to LearnerFamily's fields by position, so their order must follow that
// struct. The header's extern declaration gives this const object external linkage. The CSBBoost
// record differs in its trainer and stops before the rows-together entry.
const LearnerFamily kForestLearners = {"forests and crazy trees",  LEARNER_MODEL_SLOT,
                                       TrainForestLearnerRow,      ForestLearnerRowOutput,
                                       ForestLearnerRowOutput,     TwoClassFromProbabilities,
                                       ForestLearnerRowMargin,     FreeForestLearnerRow,
                                       WarnNoHyperParameterSearch, kNoRefusal,
                                       ForestLearnerTwoClassRows};
// CSBBoost's forest is grown on its cluster-balanced set by its imbalance trainer
// (ensembles/csbboost.h); the forest learners apply and release it.
const LearnerFamily kCSBBoostLearners = {
    "CSBBoost forest",       LEARNER_MODEL_SLOT,     TrainCSBBoostLearner,
    ForestLearnerRowOutput,  ForestLearnerRowOutput, TwoClassFromProbabilities,
    ForestLearnerRowMargin,  FreeForestLearnerRow,   WarnNoHyperParameterSearch,
    kNoRefusal};
