// Option multi-label decision tree (OPCT, after Kocev et al. 2010 and Kohavi &
// Kunz 1997): a predictive clustering tree in which a node near the root may
// hold several alternative splits (options) whose gains are within a factor
// 1 - epsilon of the best; classification follows every option, adds their
// normalised label scores and predicts the labels whose normalised score exceeds 0.5.
#pragma once

struct GlobalParameters;

struct OptionMLDTNode {
  unsigned char leaf;        // 1 = leaf
  int depth;                 // root 0
  int feature;               // -1 in a leaf and in an option node
  int n_options;             // 0 in an ordinary node
  double cut;                // value <= cut goes left
  double gain;               // gain of the split
  double *probabilities;     // L label frequencies (owned; unused in an option node)
  OptionMLDTNode *left, *right;  // owned children of an ordinary split
  OptionMLDTNode *options;   // n_options ordinary splits held inline (owned) or NULL
};

// Grows an option tree on the instances S selects (all when NULL) over the
// features the mask keeps (all when NULL) into a new *root. Options are made at
// levels up to "Option PCT l", at most "Option PCT O" of them, with the ratio
// bound "Option PCT epsilon"; the other keys are those of ml-decision-tree.h.
void OptionMLDecisionTreeTrain(const GlobalParameters *params, double **data, int n,
                               int **labels, int n_features, OptionMLDTNode **root, const int *S,
                               const int *mask, int L, int **in_index, int *n_labels, bool forest,
                               bool pct);

// Classifies x (x_index its sparse index row or NULL) into the caller's zeroed
// scores[L], normalised to sum 1, and the labels with score above 0.5; sets both flags.
void OptionMLDecisionTreeClassify(const OptionMLDTNode *node, const double *x, double *scores,
                                  int L, const int *x_index, int *predicted, int *n_predicted,
                                  bool *flag_a, bool *flag_b);

// Every node, option entry and node below them, once; 0 without root.
int OptionMLDTCountNodes(const OptionMLDTNode *root);

// Releases the tree and sets *root to NULL.
void FreeOptionMLDecisionTree(OptionMLDTNode **root);
void FreeOptionMLDecisionTreeNodes(OptionMLDTNode *node);

// The record of the method table (multilabel/ml-method-family.h).
struct MLMethodFamily;
extern const MLMethodFamily kOptionTreeMethods;
