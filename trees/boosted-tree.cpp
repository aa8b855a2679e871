// Internally boosted trees: the weight rule of a child, the vote weight of a node
// and the voting classifier.
//
// A node is read as a weak classifier that predicts its majority class. Under
// AdaBoost the child's weights are renormalised and the instances the parent got
// wrong gain weight: with e the summed weight of the misclassified instances and
// s = sqrt((1 - e) / e), correct instances are divided by s and wrong ones
// multiplied by it. MultiBoost (Webb 2000) also re-initialises the weights with
// Poisson draws every I-th child. A node votes 0.05 ln((1 - e) / e), clamped to
// [0, 10]; with e = 0.2 that is 0.05 ln 4 = 0.0693.
#include "trees/boosted-tree.h"

#include <atomic>
#include <cmath>
#include <cstdio>

#include "core/error.h"
#include "core/names.h"
#include "core/parameters.h"
#include "core/random.h"
#include "trees/decision-tree.h"

namespace {

// Highest vote weight of a node (reached by a pure node, e = 0).
constexpr double kMaximumAlpha = 10.0;
// Scale of the vote weight's log-odds.
constexpr double kAlphaScale = 0.05;

// Counts the MultiBoost children over the whole process.
std::atomic<int> node_counter{0};

void FreshPoissonWeights(double *w, int n_child, const int *child_list) {
  for (int i = 0; i < n_child; i++) w[child_list[i]] = Poisson();
}

void NormaliseChildWeights(double *w, int n_child, const int *child_list) {
  double sum = 0.0;
  for (int i = 0; i < n_child; i++) sum += w[child_list[i]];
  if (sum > 0)
    for (int i = 0; i < n_child; i++) w[child_list[i]] /= sum;
}

// The AdaBoost rule on weights already holding the parent's values.
void AdaBoostChildWeights(const GlobalParameters *params, double *w, int n_child, const int *labels,
                          int parent_class, const int *child_list) {
  NormaliseChildWeights(w, n_child, child_list);
  double e = 0.0;
  for (int i = 0; i < n_child; i++)
    if (labels[child_list[i]] != parent_class) e += w[child_list[i]];
  if (e >= 0.5 || e <= 0) {
    FreshPoissonWeights(w, n_child, child_list);
    if (params->show_progress > 0)
      printf("AdaBoost reinit weights at node %d for %s\n", node_counter.load(),
             e >= 0.5 ? "e > 0.5" : "e = 0");
    fflush(stdout);
  } else {
    const double s = std::sqrt((1.0 - e) / e);
    for (int i = 0; i < n_child; i++) {
      const int row = child_list[i];
      if (labels[row] == parent_class)
        w[row] /= s;
      else
        w[row] *= s;
    }
  }
  NormaliseChildWeights(w, n_child, child_list);
}

}  // namespace

int IBTNodeCounter() { return node_counter.load(); }

double *AllocateCopyAndUpdateInstanceWeights(const GlobalParameters *params,
                                             const double *parent_weights, int n_child,
                                             const int *labels, int parent_class,
                                             const int *child_list, int n_total) {
  const int method = params->ibt_ensemble_method;
  if (method == ENSEMBLES_FILTERBOOST)
    OnErrorExit(kInvalidArguments, "Ensemble method not suitable for IBTs");
  if (method != ENSEMBLES_NOBOOST && method != ENSEMBLES_ADABOOST && method != ENSEMBLES_MULTIBOOST)
    OnErrorExit(kNotYetImplemented, "Ensemble method for IBTs");

  double *train_instances;
  ALLOCATE(train_instances, n_total);
  for (int i = 0; i < n_total; i++) train_instances[i] = 0.0;

  if (method == ENSEMBLES_NOBOOST) {
    for (int i = 0; i < n_child; i++) train_instances[child_list[i]] = 1.0 / n_child;
    return train_instances;
  }
  for (int i = 0; i < n_child; i++) train_instances[child_list[i]] = parent_weights[child_list[i]];
  if (method == ENSEMBLES_MULTIBOOST) {
    const int counter = ++node_counter;
    // A period of 0 or below has no multiples: the weights are never re-initialised.
    if (params->ibt_emultiboost_i > 0 && counter % params->ibt_emultiboost_i == 0) {
      FreshPoissonWeights(train_instances, n_child, child_list);
      NormaliseChildWeights(train_instances, n_child, child_list);
      if (params->show_progress > 0) printf("eMultiBoost reinit weights at node %d\n", counter);
      fflush(stdout);
      return train_instances;
    }
  }
  AdaBoostChildWeights(params, train_instances, n_child, labels, parent_class, child_list);
  return train_instances;
}

double GetAlpha(const GlobalParameters *params, const double *weights, int n, const int *labels,
                int node_class, const int *list) {
  if (params->ibt_fixed_node_weight) return 1.0;
  switch (params->ibt_alpha_method) {
    case ENSEMBLES_NOBOOST: {
      if (n <= 0) return 0.0;
      int hits = 0;
      for (int i = 0; i < n; i++) hits += labels[list[i]] == node_class;
      return static_cast<double>(hits) / n;
    }
    case ENSEMBLES_ADABOOST:
    case ENSEMBLES_MULTIBOOST: {
      double e = 0.0;
      for (int i = 0; i < n; i++)
        if (labels[list[i]] != node_class) e += weights[list[i]];
      if (e <= 0) return kMaximumAlpha;
      if (e >= 1) return 0.0;
      const double alpha = kAlphaScale * std::log((1.0 - e) / e);
      if (alpha <= 0) return 0.0;
      if (alpha >= kMaximumAlpha) return kMaximumAlpha;
      return alpha;
    }
    default:
      OnErrorExit(kNotYetImplemented, "Ensemble method for IBTs");
  }
}

void InternallyBoostedTreeClassify(const DTNode *node, const double *x, double *votes,
                                   int n_classes, bool with_probabilities, const int *x_index) {
  while (node) {
    if (with_probabilities) {
      for (int c = 0; c < n_classes; c++) votes[c] += node->alpha * node->probabilities[c];
    } else {
      votes[node->node_class] += node->alpha;
    }
    if (node->leaf) return;
    node = DTFeatureValue(x, x_index, node->feature) <= node->cut ? node->left : node->right;
  }
}

int IBTClassify(const DTNode *root, const double *x, double *out_votes, int n_classes,
                bool no_internal_nodes, bool with_probabilities, const int *x_index) {
  if (no_internal_nodes) return DecisionTreeClassify(root, x, out_votes, n_classes, x_index);
  double *votes = out_votes;
  if (!votes) ALLOCATE(votes, n_classes);
  for (int c = 0; c < n_classes; c++) votes[c] = 0.0;
  InternallyBoostedTreeClassify(root, x, votes, n_classes, with_probabilities, x_index);
  const int result = MajorityClass(votes, n_classes);
  if (!out_votes) FREE(votes);
  return result;
}
