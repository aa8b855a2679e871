// ML-TREE (method 29) and ML-FOREST (method 30): multi-label trees whose internal
// nodes hold single-label binary classifiers instead of feature tests (after Wu,
// Chen, Chen and Chen, "Multi-label classification with a tree of binary
// classifiers"; ML-FOREST after Wu, Ye and Luo, "ML-FOREST: a multi-label tree
// ensemble method for multi-label classification", IEEE TKDE 2016).
//
// At a node, every label whose frequency among the node's instances reaches
// "ML-TREE lambda" is fixed as predicted for the whole subtree; one binary model
// (label present or not) is trained for every other label, and each instance goes
// down to the child of the model that gives it the highest probability of the
// label. A leaf predicts the labels fixed on its path and scores every label by
// its frequency among the leaf's instances. ML-FOREST grows ML-TREEs on bootstrap
// samples and predicts a label when at least half the trees (integer division)
// predict it, or, with "ML-FOREST use MLCut", when its vote fraction reaches the
// midpoint of the largest gap between consecutive sorted fractions.
//
// Parallelism: the binary models of a node and the children of a node are grown
// in OpenMP loops, so the loops nest; the trainers set the number of active
// levels explicitly for their call (ML-TREE two, ML-FOREST one: the trees fill
// the threads) and put the previous value back. Members go through the
// single-learner interface, whose C4.5 adapter serialises the inducer.
#pragma once

#include "single/learner.h"

struct GlobalParameters;

// One node. Internal: count >= 2 children, child i grown from the instances whose
// highest label probability came from model i. Leaf: count 0, b and p present.
struct MLTreeNode {
  int count;             // children and binary models; 0 at a leaf
  LearnerModel *models;  // binary model of each child (internal only)
  void **ensembles;      // ensemble slot beside each model (internal only)
  int *b;                // leaf only: L flags, 1 for a label fixed on the path
  double *p;             // leaf only: L label frequencies of the leaf's instances
  MLTreeNode *children;  // count child nodes (internal only)
  // Nearest-neighbour base learners (k-NN, 1-NN, Rk-NN) vote with the rows they
  // were trained on: the node's instances (row pointers into the caller's rows,
  // which must outlive the tree), per model its 0/1 targets and its training
  // selection. NULL for every other base learner.
  double **rows;
  int **index_rows;
  int n_rows;
  int **targets;
  int **selections;
};

// The ML-TREE model (the leading words of MLClassifier for method 29).
struct MLTreeClassifier {
  int base;  // learner id of every binary model
  MLTreeNode *root;
};

// The ML-FOREST model (the leading words of MLClassifier for method 30).
struct MLForestClassifier {
  int n_trees;
  MLTreeClassifier *trees;
};

// Grows tree on the instances S selects (each once; all when NULL) with binary
// models of learner `base` (cross_validate: each model first runs its learner's
// own hyper-parameter search on a copy of the options). mask: feature mask or
// NULL; index: sparse index rows or NULL. The per-label selection iss only
// conflicts with S. Base 7 (IBT) or 24 (OVO) ends the run with status 1 "ML-TREE
// classification method"; S with iss with status 6 "Label dependent instance
// selection and standard instance selection are incompatible"; a root that cannot
// be split (every label frequent, or all instances routed to one model) with
// status 9 "ML-TREE empty". With "Show progress" above 0 the number of nodes goes
// to standard output and as "@ML-TREE number of nodes: %d" into the output file.
void TrainMLTreeModels(const GlobalParameters *params, double **rows, int n, int **labels,
                       int *n_labels, int L, int n_features, MLTreeClassifier *tree,
                       const int *mask, bool cross_validate, int base, const int *S, int **iss,
                       int **index);

// Classifies x (x_index its sparse index row or NULL): the reached leaf's
// frequencies, normalised, into scores[L]; its fixed labels, ascending, into
// predicted and *n_predicted; sets both flags. train_rows, n_train, train_S and
// train_index are the caller's training set (read by no built-in base learner:
// the nearest-neighbour ones vote with the rows kept at the node). Reads only the tree.
void MLTreeClassifyInstance(const GlobalParameters *params, const double *x, int *predicted,
                            double *scores, bool *classification, bool *ranking,
                            double **train_rows, int n_train, int L, int *n_predicted,
                            int n_features, const int *x_index, const MLTreeClassifier *tree,
                            const int *mask, const int *train_S, int **train_index);

// Releases every node and binary model and the root; sets tree->root to NULL.
void FreeMLTree(const GlobalParameters *params, MLTreeClassifier *tree, int n_features);

// The number of nodes without the root (the sum of every node's count); 0 without root.
int MLTreeCountNodes(const MLTreeClassifier *tree);
// Adds the same sum for the subtree below node to *count.
void MLTreeCountAllNodes(const MLTreeNode *node, int *count);

// Grows "ML-FOREST number of trees" ML-TREEs, tree t on a bootstrap of n draws.
// Every tree, every binary model and every child subtree draws from a generator
// of its own seeded in order (core/random.h), so a fixed seed gives the same
// forest, and the same ML-TREE, with any number of threads. Unlike a single ML-TREE, a tree whose
// root cannot be split stays as one leaf (its frequent labels predicted, every label scored by its
// frequency): a bootstrap sample in which every label is frequent is a chance event, not a reason
// to end the run. Writes "@ML-FOREST number of nodes: %d" and
// "@ML-FOREST number of trees: %d" into the output file. Refusals as ML-TREE.
void MLForestTrain(const GlobalParameters *params, double **rows, int n, int **labels,
                   int n_features, MLForestClassifier *forest, const int *S, const int *mask, int L,
                   int **index, int *n_labels);

// Votes of the trees: scores[l] = the fraction of votes for label l (normalised
// by the sum of votes when it is at least 1e-4); predicted labels as described
// above, ascending; sets both flags. Reads only the forest.
void MLForestClassify(const GlobalParameters *params, const MLForestClassifier *forest,
                      const double *x, double *scores, int L, const int *x_index, int *predicted,
                      int *n_predicted, bool *classification, bool *ranking, double **train_rows,
                      int n_train, int n_features, const int *mask, int **train_index);

// FreeMLTree on every tree, then the tree array.
void FreeMLForest(const GlobalParameters *params, MLForestClassifier *forest, int n_features);

// The sum of MLTreeCountNodes over the trees.
int MLForestCountNodes(const MLForestClassifier *forest);

// The MLCut point of count values: the midpoint of the first pair of consecutive
// sorted values whose gap is strictly larger than every earlier gap, that is of the
// first largest gap; 0 with fewer than two values. Example: {0.1, 0.2, 0.6, 0.7}
// gives 0.4.
double MLCut(const double *values, int count);

// The records of the method table (multilabel/ml-method-family.h): ML-TREE with
// "ML-TREE classification model" and "Cross-validate hyper-parameters", ML-FOREST.
struct MLMethodFamily;
extern const MLMethodFamily kMLTreeMethods;
extern const MLMethodFamily kMLForestMethods;

// The binary models of a tree learner (DT(Accuracy), DT(CART), DT(C4.5), DT(ID3))
// train over one column index of the training set, a node's rows (and a label's
// thinning of them) given as counts of its instances, instead of sorting the
// node's rows for every model (1, the default); 0 trains them on the rows (tests).
// The models, draws and answers are the same.
extern int ml_tree_models_train_on_columns;

// A node's rows go to their children by the scores of the leaves they reached
// while the models trained over the index grew (1, the default), a row whose leaf
// the growth does not know by asking the model; 0 asks every model for every row
// (tests). The routes are the same.
extern int ml_tree_routes_by_growth_leaves;

// A binary model that draws nothing (a tree trained over the index, the label's
// rows not thinned) runs without a generator of its own seeded (1, the default);
// 0 seeds one for every model (tests). The draws are the same.
extern int ml_tree_models_seeded_when_drawing;
