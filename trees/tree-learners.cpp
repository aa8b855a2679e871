// The decision-tree learners of the single-learner interface, each a thin call
// into trees/decision-tree.h and trees/boosted-tree.h with the learner's criterion.
#include "trees/tree-learners.h"

#include <limits>
#include <vector>

#include "core/error.h"
#include "core/names.h"
#include "core/parameters.h"
#include "single/learner-family.h"
#include "trees/boosted-tree.h"
#include "trees/decision-tree.h"

// Maps a learner id to the split criterion its trees are grown with. Four ids have a fixed
// criterion, while LEARNER_IBT takes its measure from the options. The -1 for any other id is what
// the two column trainers below test for before they train.
int TreeLearnerCriterion(const GlobalParameters *options, int learner_id) {
  switch (learner_id) {
    case LEARNER_DT_ACCURACY:
      return kSplitAccuracy;
    case LEARNER_IBT:
      return options->ibt_split_measure;
    case LEARNER_DT_CART:
      return kSplitGini;
    case LEARNER_DT_C4_5:
      return kSplitGainRatio;
    case LEARNER_DT_ID3:
      return kSplitInformationGain;
    default:
      return -1;
  }
}

// Trains on the rows themselves and returns the root as an untyped pointer. Weights given for
// LEARNER_IBT are not used: the copy below stays empty and the trainer gets a null pointer in
// their place.
void *TrainTreeLearner(const GlobalParameters *options, int learner_id, double **rows, int n,
                       const int *labels, int F, int C, int **index, const int *mask,
                       const int *instance_mask, const double *weights) {
  const bool ibt = learner_id == LEARNER_IBT;
  // A tree's node weights sum to 1 over the node's instances (its scores read them
  // so), whatever scale the caller's weights have; weights without any mass leave
  // the tree unweighted.
  std::vector<double> normalised;
  if (weights && !ibt) {
    double sum = 0.0;
    // Only instances inside the mask count towards the sum. With weights 2, 1, 1 and mask 1, 0, 1
    // the sum is 3, and the two instances kept get 2/3 and 1/3, which add up to 1.
    for (int i = 0; i < n; i++)
      if (!instance_mask || instance_mask[i]) sum += weights[i];
    if (sum > 0.0) {
      // The division works on a copy, so the caller's weights stay as they were. Entries outside
      // the mask are scaled too, though they were not summed.
      normalised.assign(weights, weights + n);
      for (double &w : normalised) w /= sum;
    }
  }
  // An empty copy stands for an unweighted tree. The copy is local, so the pointer handed over
  // holds only for the length of this call.
  return DecisionTreeTrain(options, rows, n, labels, F, instance_mask, mask, C, ibt, index,
                           TreeLearnerCriterion(options, learner_id), false, false, nullptr,
                           normalised.empty() ? nullptr : normalised.data());
}

void *TrainTreeLearnerOnColumns(const GlobalParameters *options, int learner_id,
                                const DTColumns *columns, int n_rows, const int *instance,
                                const int *labels, const int *count, int C) {
  // A null result means that no tree was trained: LEARNER_IBT is refused here although it has a
  // criterion, as is every id without one.
  if (learner_id == LEARNER_IBT || TreeLearnerCriterion(options, learner_id) < 0) return nullptr;
  return DecisionTreeTrainOnColumns(options, columns, n_rows, instance, labels, count, C,
                                    TreeLearnerCriterion(options, learner_id), false, false,
                                    nullptr);
}

int TreeLearnerOutput(const GlobalParameters *options, int learner_id, const void *root,
                      const double *x, int C, const int *x_index, double *v) {
  const DTNode *tree = static_cast<const DTNode *>(root);
  // The two IBT options shape only this learner's output; the other trees are classified without
  // them.
  if (learner_id == LEARNER_IBT)
    return IBTClassify(tree, x, v, C, options->ibt_do_not_use_internal_nodes,
                       options->ibt_predict_with_probabilities, x_index);
  return DecisionTreeClassify(tree, x, v, C, x_index);
}

double TreeLearnerMargin(const GlobalParameters *options, int learner_id, const void *root,
                         const double *x, int y, int C, const int *x_index) {
  // One call serves both kinds of tree: the flag tells it whether the root is an IBT tree, and the
  // IBT options are passed either way.
  return DecisionTreeMargin(static_cast<const DTNode *>(root), x, y, C, learner_id == LEARNER_IBT,
                            options->ibt_do_not_use_internal_nodes,
                            options->ibt_predict_with_probabilities, x_index);
}

// Takes the address of the root pointer so that it can be set to null afterwards; a second call on
// the same slot then meets the check instead of releasing the nodes again.
void FreeTreeLearner(void **root) {
  if (*root == nullptr) OnErrorExit(kMemoryError, "Attempt to free NULL pointer");
  DTNode *tree = static_cast<DTNode *>(*root);
  FreeDecisionTree(tree);
  // The root node is released separately, after FreeDecisionTree has gone through the tree, which
  // needs the root still in place.
  FREE(tree);
  *root = nullptr;
}

// ---- The record of the learner table ----------------------------------------------

static void TrainTreeLearnerRow(const GlobalParameters *o, const LearnerRow &row,
                                const LearnerTrainingSet &t, LearnerModel *m, void **) {
  // The root is kept in m->dt, the slot that the output, margin and release functions below read.
  m->dt = TrainTreeLearner(o, row.id, t.rows, t.n, t.labels, t.F, t.C, t.index, t.mask,
                           t.instance_mask, t.weights);
}
static int TreeLearnerRowOutput(const GlobalParameters *o, const LearnerRow &row,
                                const LearnerQuery &q, const LearnerModel *m, void *const *,
                                double *v) {
  return TreeLearnerOutput(o, row.id, m->dt, q.x, q.C, q.x_index, v);
}
static double TreeLearnerRowMargin(const GlobalParameters *o, const LearnerRow &row,
                                   const LearnerQuery &q, const LearnerModel *m, void *const *) {
  return TreeLearnerMargin(o, row.id, m->dt, q.x, q.y, q.C, q.x_index);
}
static void FreeTreeLearnerRow(const GlobalParameters *, const LearnerRow &, LearnerModel *m,
                               void **, int, int) {
  FreeTreeLearner(&m->dt);
}

// The entries are matched to the fields by position, so their order must follow LearnerFamily.
// TreeLearnerRowOutput fills two neighbouring places.
const LearnerFamily kTreeLearners = {"decision trees",           LEARNER_MODEL_SLOT,
                                     TrainTreeLearnerRow,        TreeLearnerRowOutput,
                                     TreeLearnerRowOutput,       TwoClassFromProbabilities,
                                     TreeLearnerRowMargin,       FreeTreeLearnerRow,
                                     WarnNoHyperParameterSearch, kNoRefusal};

// Trains as TrainTreeLearnerOnColumns does, with the same refusals, and also writes each row's
// class scores from the leaf recorded for it, so that the rows need no walk down the finished
// tree. row_scores must have room for n_rows times C numbers.
void *TrainTreeLearnerOnColumnsScoringRows(const GlobalParameters *options, int learner_id,
                                           const DTColumns *columns, int n_rows,
                                           const int *instance, const int *labels,
                                           const int *count, int C, double *row_scores) {
  if (learner_id == LEARNER_IBT || TreeLearnerCriterion(options, learner_id) < 0) return nullptr;
  // Kept by the thread from tree to tree.
  thread_local std::vector<const DTNode *> row_leaf;
  // The buffer only grows and old entries are not cleared, so the training call has to set the
  // first n_rows entries, with null for a row that has no leaf. Entries past n_rows are not read.
  if (row_leaf.size() < static_cast<size_t>(n_rows)) row_leaf.resize(n_rows);
  DTNode *tree = DecisionTreeTrainOnColumnsWithLeaves(
      options, columns, n_rows, instance, labels, count, nullptr, C,
      TreeLearnerCriterion(options, learner_id), nullptr, row_leaf.data());
  for (int r = 0; r < n_rows; r++) {
    // Row r's scores start at r * C: with C = 3, row 2 fills places 6 to 8. The cast keeps the
    // product from overflowing an int.
    double *v = row_scores + static_cast<size_t>(r) * C;
    // The probabilities are copied, so the scores outlive the tree. A row without a leaf gets NaN
    // in its first score alone and its other places are left untouched, so a reader must test the
    // first one.
    if (const DTNode *leaf = row_leaf[r])
      for (int k = 0; k < C; k++) v[k] = leaf->probabilities[k];
    else
      v[0] = std::numeric_limits<double>::quiet_NaN();
  }
  return tree;
}
