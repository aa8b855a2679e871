// HOMER (Tsoumakas, Katakis and Vlahavas, "Effective and efficient multilabel
// classification in domains with large number of labels", 2008).
//
// A node with more than k labels splits them among at most k children (balanced
// or plain k-means of the label columns, or a random deal) and learns, as one
// single-label problem with 2^c classes, which of its c children an instance
// belongs to (the class code sets bit t when the instance has a label of child t);
// a leaf learns the combination of its own labels. Classification descends into
// the children whose bits the node's class sets, and the leaves reached decide
// their labels. With L <= k the root is a leaf and HOMER is a label powerset.
#include "multilabel/homer.h"

#include <cstdio>

#include "core/dataset-search.h"
#include "core/error.h"
#include "core/matrix.h"
#include "core/names.h"
#include "core/parameters.h"
#include "core/random.h"
#include "core/vector.h"
#include "multilabel/balanced-kmeans.h"
#include "multilabel/label-models.h"
#include "multilabel/ml-method-family.h"

namespace {

// What every node of one training shares.
struct HOMERTraining {
  const GlobalParameters *params;
  double **data;
  int n;
  int **labels;
  int *n_labels;
  int features;
  int *mask;
  bool cross_validate;
  int base;
  int *S;
  int **index;
  bool kmeans, balanced;
  int k;
};

int ClassCount(const HOMERNode *node) {
  return 1 << (node->n_children > 0 ? node->n_children : node->size);
}

void StartNode(HOMERNode *node, int level) {
  node->n_children = 0;
  node->level = level;
  node->children = nullptr;
  node->model.any = nullptr;
  node->ensemble = nullptr;
}

// Trains the model of one node on all training instances (S as subset): the
// class of an instance codes which children (or, at a leaf, which labels) it has.
void TrainModelForLevel(const HOMERTraining &t, HOMERNode *node) {
  int *subset, *meta_labels;
  ALLOCATE(subset, t.n);
  ALLOCATE(meta_labels, t.n);
  for (int i = 0; i < t.n; i++) subset[i] = t.S != nullptr ? t.S[i] : 1;
  const int c = node->n_children > 0 ? node->n_children : node->size;
  for (int i = 0; i < t.n; i++) {
    meta_labels[i] = 0;
    for (int b = 0; b < c; b++) {
      bool present = false;
      if (node->n_children > 0) {
        const HOMERNode &child = node->children[b];
        for (int p = 0; p < child.size && !present; p++) {
          present = LabelInList(child.labels[p], t.labels[i], t.n_labels[i]);
        }
      } else {
        present = LabelInList(node->labels[b], t.labels[i], t.n_labels[i]);
      }
      if (present) meta_labels[i] += 1 << b;
    }
  }
  GlobalParameters copy = *t.params;
  if (t.cross_validate) {
    SetCrossValidatedParameters(&copy, t.data, t.n, meta_labels, t.mask, t.features, 1 << c, t.base,
                                1, subset, t.index);
  }
  ClassifierTraining(&copy, t.base, t.data, t.n, meta_labels, t.features, 1 << c, t.index, t.mask,
                     subset, true, &node->model, &node->ensemble, nullptr);
  FREE(subset);
  FREE(meta_labels);
}

void MakeChild(HOMERNode *child, const int *labels, int size, int room, int level) {
  StartNode(child, level);
  AllocateOrExit(&child->labels, static_cast<uint32_t>(room), "RecursiveHierarchy",
                 "hierarchy->children[i].labels");
  CopyIntegerVector(labels, child->labels, size);
  child->size = size;
}

// Splits the node's labels by (balanced) k-means; empty clusters are dropped by
// moving the last cluster into their place, and a single surviving cluster is cut
// in two halves.
void SplitByKMeans(const HOMERTraining &t, HOMERNode *node) {
  int **clusters;
  int *sizes;
  AllocateIntegerMatrix(&clusters, t.k + 1, node->size);
  ALLOCATE(sizes, t.k + 1);
  BalancedKMeans(t.k, node->labels, node->size, t.labels, t.n_labels,
                 t.params->homer_balanced_k_means_iterations, t.n, clusters, sizes, t.balanced);
  int kept = t.k;
  for (int c = 0; c < kept;) {
    if (sizes[c] > 0) {
      c++;
      continue;
    }
    kept--;
    CopyIntegerVector(clusters[kept], clusters[c], sizes[kept]);
    sizes[c] = sizes[kept];
  }
  if (kept == 0) OnErrorExit(kUnexpectedResult, "All HOMER clusters are empty");
  if (kept == 1) {
    const int s = sizes[0];
    const int first = (s + 1) / 2;
    CopyIntegerVector(clusters[0] + first, clusters[1], s - first);
    sizes[1] = s - first;
    sizes[0] = first;
    kept = 2;
  }
  node->n_children = kept;
  AllocateOrExit(&node->children, static_cast<uint32_t>(kept), "RecursiveHierarchy",
                 "hierarchy->children");
  for (int c = 0; c < kept; c++) {
    MakeChild(&node->children[c], clusters[c], sizes[c], sizes[c], node->level + 1);
  }
  FREE(sizes);
  FreeIntegerMatrix(&clusters, t.k + 1);
}

// Deals the shuffled labels out in k equal blocks; the left-over labels go to
// children drawn at random.
void SplitAtRandom(const HOMERTraining &t, HOMERNode *node, int *copy) {
  RandomizeVector(copy, node->size);
  const int block = node->size / t.k;
  node->n_children = t.k;
  AllocateOrExit(&node->children, static_cast<uint32_t>(t.k), "RecursiveHierarchy",
                 "hierarchy->children");
  for (int c = 0; c < t.k; c++) {
    // Room for every label of the node: left-over labels may join any child.
    MakeChild(&node->children[c], copy + c * block, block, node->size, node->level + 1);
  }
  for (int p = t.k * block; p < node->size; p++) {
    HOMERNode &sibling = node->children[RandomIndex(0, t.k)];
    sibling.labels[sibling.size++] = copy[p];
  }
}

void RecursiveHierarchy(const HOMERTraining &t, HOMERNode *node) {
  if (node->size <= t.k) {
    TrainModelForLevel(t, node);
    return;
  }
  int *copy;
  AllocateOrExit(&copy, static_cast<uint32_t>(node->size), "RecursiveHierarchy",
                 "RecursiveHierarchy");
  CopyIntegerVector(node->labels, copy, node->size);
  if (t.kmeans) {
    SplitByKMeans(t, node);
  } else {
    SplitAtRandom(t, node, copy);
  }
  FREE(copy);
  TrainModelForLevel(t, node);
  if (t.params->show_progress > 1) printf("HOMER adding level %d to hierarchy\n", node->level + 1);
  fflush(stdout);
  // Each child's subtree draws from a generator of its own.
  ForEachWithMemberState(0, node->n_children, [&](int c) {
    node->children[c].level = node->level + 1;
    RecursiveHierarchy(t, &node->children[c]);
  });
}

void RecursiveClassifierHOMERInstance(const GlobalParameters *params, double *x,
                                      double **train_data, int n_train, int n_features,
                                      int *x_index, const HOMERNode *node, int *features, int *S,
                                      int **train_index, double *scores, int *relevant, int base) {
  const int classes = ClassCount(node);
  double *probabilities;
  ALLOCATE(probabilities, classes);
  ZeroVector(probabilities, nullptr, classes);
  const int e = ClassifierProbabilities(params, base, x, n_features, classes, x_index, features,
                                        train_data, n_train, nullptr, S, &node->model, -1, nullptr,
                                        -1, train_index, probabilities, &node->ensemble);
  if (node->n_children > 0) {
    for (int t = 0; t < node->n_children; t++) {
      if (e >= 0 && (e >> t) & 1) {
        RecursiveClassifierHOMERInstance(params, x, train_data, n_train, n_features, x_index,
                                         &node->children[t], features, S, train_index, scores,
                                         relevant, base);
      }
    }
  } else {
    for (int t = 0; t < node->size; t++) {
      if (e >= 0 && (e >> t) & 1) relevant[node->labels[t]] = 1;
    }
    // A leaf label's score is its marginal probability over the leaf's classes.
    for (int j = 0; j < classes; j++) {
      for (int t = 0; t < node->size; t++) {
        if ((j >> t) & 1) scores[node->labels[t]] += probabilities[j];
      }
    }
  }
  FREE(probabilities);
}

void RecursiveFreeHiearchy(const GlobalParameters *params, HOMERNode *node, int n_features,
                           int base) {
  for (int c = 0; c < node->n_children; c++) {
    RecursiveFreeHiearchy(params, &node->children[c], n_features, base);
  }
  FREE(node->labels);
  if (node->n_children > 0) FREE(node->children);
  ClassifierFree(params, &node->model, base, ClassCount(node), n_features, &node->ensemble);
}

}  // namespace

// ---- Exported entry points -------------------------------------------------------

void IntegerToBinary(int value, int *bits, int count) {
  for (int t = 0; t < count; t++) {
    bits[t] = value % 2;
    value /= 2;
  }
}

void TrainHOMERModels(GlobalParameters *params, double **data, int n, int **labels, int *n_labels,
                      int L, int features, HOMERClassifier *homer, int *subspace,
                      bool cross_validate, int base, int *S, int **label_selection, int **index,
                      bool kmeans, bool balanced) {
  // Node models are asked without training labels, which the nearest-neighbour
  // learners need.
  if (RefusedRowBoundBase(params, base)) {
    OnErrorExit(kNotYetImplemented, "HOMER classification method");
  }
  if (label_selection != nullptr) {
    OnErrorExit(kNotYetImplemented, "HOMER for partial instance selection");
  }
  // An internal node needs at least two children; with k below 2 the splits
  // could not shrink a node and the tree would never end.
  if (params->homer_k < 2) OnErrorExit(kInvalidArguments, "HOMER k must be at least 2");
  // A node's model has 2^k classes at most, which must stay a count of int.
  if (params->homer_k > 30) OnErrorExit(kInvalidArguments, "HOMER k must be at most 30");
  homer->base = base;
  homer->k = params->homer_k;
  HOMERTraining t{};
  t.params = params;
  t.data = data;
  t.n = n;
  t.labels = labels;
  t.n_labels = n_labels;
  t.features = features;
  t.cross_validate = cross_validate;
  t.base = base;
  t.S = S;
  t.index = index;
  t.kmeans = kmeans;
  t.balanced = balanced;
  t.k = homer->k;
  t.mask = subspace;
  if (subspace == nullptr) {
    AllocateOrExit(&t.mask, static_cast<uint32_t>(features), "TrainHOMERModels", "l_subspace");
    FillVector(nullptr, t.mask, features, 1.0);
  }
  AllocateOrExit(&homer->hierarchy, 1, "CreateHierarchy", "*hierarchy");
  HOMERNode *root = homer->hierarchy;
  StartNode(root, 0);
  AllocateOrExit(&root->labels, static_cast<uint32_t>(L), "CreateHierarchy", "*hierarchy->labels");
  for (int l = 0; l < L; l++) root->labels[l] = l;
  root->size = L;
  RecursiveHierarchy(t, root);
  if (subspace == nullptr) FREE(t.mask);
}

void ClassifierHOMERInstance(const GlobalParameters *params, double *x, int *predicted,
                             double *scores, bool *classification, bool *ranking,
                             double **train_data, int n_train, int L, int *n_predicted,
                             int n_features, int *x_index, const HOMERClassifier *homer,
                             int *features, int *S, int **train_index) {
  int *relevant;
  AllocateOrExit(&relevant, static_cast<uint32_t>(L), "ClassifierHOMERInstance", "relevant");
  ZeroVector(nullptr, relevant, L);
  ZeroVector(scores, nullptr, L);
  RecursiveClassifierHOMERInstance(params, x, train_data, n_train, n_features, x_index,
                                   homer->hierarchy, features, S, train_index, scores, relevant,
                                   homer->base);
  *n_predicted = 0;
  for (int l = 0; l < L; l++) {
    if (relevant[l] > 0) predicted[(*n_predicted)++] = l;
  }
  *classification = true;
  *ranking = true;
  NormalizeVector(scores, L);
  FREE(relevant);
}

void FreeHOMER(const GlobalParameters *params, HOMERClassifier *homer, int n_features) {
  RecursiveFreeHiearchy(params, homer->hierarchy, n_features, homer->base);
  FREE(homer->hierarchy);
}

// ---- The record of the method table (multilabel/ml-method-family.h) ----

namespace {

void TrainHOMERMethod(GlobalParameters *params, const MLMethodRow &row, const MLTrainingCall &c) {
  TrainHOMERModels(params, c.data, c.n, c.labels, c.n_labels, c.L, c.features, &c.model->homer,
                   c.subspace, params->cross_validate_hyper_parameters,
                   params->homer_classification_model, c.S, c.label_selection, c.index,
                   row.id != ML_HOMER_R, row.id == ML_HOMER_B);
}
void ClassifyHOMERMethod(const GlobalParameters *params, const MLMethodRow &,
                         const MLClassifyCall &c) {
  ClassifierHOMERInstance(params, c.x, c.predicted, c.scores, c.classification, c.ranking,
                          c.train_data, c.n_train, c.L, c.n_predicted, c.features, c.x_index,
                          &c.model->homer, c.subspace, c.S, c.train_index);
}
void FreeHOMERMethod(GlobalParameters *params, const MLMethodRow &, MLClassifier *model, int,
                     int features, int, MLEnsemble *) {
  FreeHOMER(params, &model->homer, features);
}

}  // namespace

const MLMethodFamily kHOMERMethods = {
    "HOMER",         TrainHOMERMethod,           ClassifyHOMERMethod,
    FreeHOMERMethod, ML_BIPARTITION_AND_RANKING, kNoRefusal};
