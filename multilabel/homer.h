// HOMER, hierarchy of multi-label classifiers: HOMER-B (method 10, balanced
// k-means split), HOMER-K (11, plain k-means split) and HOMER-R (12, random
// split). The labels are split recursively into a tree whose nodes each hold one
// single-label model over the subsets of their children (or, at a leaf, of their
// own labels).
#pragma once

#include "single/learner.h"

struct GlobalParameters;

// One node of the label hierarchy; a node owns its labels, its children and its
// model.
struct HOMERNode {
  int *labels;          // label numbers of the node (the root holds 0 .. L-1)
  int size;             // number of labels
  int n_children;       // 0 at a leaf
  int level;            // depth, 0 at the root
  HOMERNode *children;  // [n_children], NULL at a leaf
  LearnerModel model;   // the node's single-label model ...
  void *ensemble;       // ... or ensemble, as the learner fills one or the other
};

// The model record of methods 10 to 12.
struct HOMERClassifier {
  int base;              // learner id of every node model ("HOMER classification model")
  int k;                 // "HOMER k" at training
  HOMERNode *hierarchy;  // the root
};

// Builds and trains the whole tree into homer. kmeans/balanced select the split:
// (1, 1) HOMER-B, (1, 0) HOMER-K, (0, 0) HOMER-R. S: selection or NULL; subspace:
// feature mask or NULL; index: sparse rows or NULL. Base learners k-NN (1), IBT
// (7), 1-NN (9), Rk-NN (18) and OVO (24) end the run with status 1 ("HOMER classification
// method"), a per-label selection with status 1 ("HOMER for partial instance
// selection"), "HOMER k" below 2 or above 30 with status 6 ("HOMER k must be at
// least 2", "HOMER k must be at most 30").
void TrainHOMERModels(GlobalParameters *params, double **data, int n, int **labels, int *n_labels,
                      int L, int features, HOMERClassifier *homer, int *subspace,
                      bool cross_validate, int base, int *S, int **label_selection, int **index,
                      bool kmeans, bool balanced);

// Classifies x from the root down: predicted receives the labels of the leaves
// reached that the leaf models predict (ascending), *n_predicted their number,
// scores[L] the leaves' marginal label probabilities normalised by their sum.
// `features` is the feature mask (NULL = all). Both flags are set.
void ClassifierHOMERInstance(const GlobalParameters *params, double *x, int *predicted,
                             double *scores, bool *classification, bool *ranking,
                             double **train_data, int n_train, int L, int *n_predicted,
                             int n_features, int *x_index, const HOMERClassifier *homer,
                             int *features, int *S, int **train_index);

// Releases the tree and its models, leaving homer->hierarchy NULL.
void FreeHOMER(const GlobalParameters *params, HOMERClassifier *homer, int n_features);

// bits[t] = bit t of value (least significant first), t = 0 .. count-1.
void IntegerToBinary(int value, int *bits, int count);

// The record of the method table (multilabel/ml-method-family.h).
struct MLMethodFamily;
extern const MLMethodFamily kHOMERMethods;
