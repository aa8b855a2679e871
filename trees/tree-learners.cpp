// The decision-tree learners of the single-learner interface, each a thin call
// into trees/decision-tree.h and trees/boosted-tree.h with the learner's criterion.
#include "trees/tree-learners.h"

#include "core/error.h"
#include "core/names.h"
#include "core/parameters.h"
#include "trees/boosted-tree.h"
#include "trees/decision-tree.h"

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

void *TrainTreeLearner(const GlobalParameters *options, int learner_id, double **rows, int n,
                       const int *labels, int F, int C, int **index, const int *mask,
                       const int *instance_mask) {
  return DecisionTreeTrain(
      options, rows, n, labels, F, instance_mask, mask, C, learner_id == LEARNER_IBT, index,
      TreeLearnerCriterion(options, learner_id), false, false, nullptr, nullptr);
}

int TreeLearnerOutput(const GlobalParameters *options, int learner_id, const void *root,
                      const double *x, int C, const int *x_index, double *v) {
  const DTNode *tree = static_cast<const DTNode *>(root);
  if (learner_id == LEARNER_IBT)
    return IBTClassify(tree, x, v, C, options->ibt_do_not_use_internal_nodes,
                       options->ibt_predict_with_probabilities, x_index);
  return DecisionTreeClassify(tree, x, v, C, x_index);
}

double TreeLearnerMargin(const GlobalParameters *options, int learner_id, const void *root,
                         const double *x, int y, int C, const int *x_index) {
  return DecisionTreeMargin(static_cast<const DTNode *>(root), x, y, C, learner_id == LEARNER_IBT,
                            options->ibt_do_not_use_internal_nodes,
                            options->ibt_predict_with_probabilities, x_index);
}

void FreeTreeLearner(void **root) {
  if (*root == nullptr) OnErrorExit(kMemoryError, "Attempt to free NULL pointer");
  DTNode *tree = static_cast<DTNode *>(*root);
  FreeDecisionTree(tree);
  FREE(tree);
  *root = nullptr;
}
