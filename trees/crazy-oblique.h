// Crazy oblique trees and forests: randomised decision trees whose internal nodes
// test a random hyperplane. At every node k candidate features (k between
// "CrazyObliqueTree minimum features per node" and "... maximum ...") get random
// coefficients w in [-1, 1) (or signs under "CrazyObliqueForest no
// coefficients"), a random threshold is drawn, and an instance goes left when
// sum w[f] x[f] <= cut. The split is accepted when its score (the share of the
// majority classes of both sides) is at least the parent's, while the tree is
// shallower than "DT minimum depth", or always under "DT grow full tree".
// Learner 20 "CrazyObliqueTree" is one tree; learner 110 "CrazyObliqueForest" a
// forest of them voting with weights.
#pragma once

struct GlobalParameters;

// One node of an oblique tree.
struct ObliqueDTNode {
  char leaf;                    // 1 at a leaf
  int depth;                    // root 0
  int node_class;               // class of the node's training instances
  double score;                 // score of the accepted hyperplane (root leaf: share of its class)
  double *probabilities;        // n_classes class frequencies (owned)
  double alpha;                 // 1.0
  double *w;                    // n_terms non-zero coefficients (owned; NULL at a leaf)
  double cut;                   // threshold; 0 at a leaf
  ObliqueDTNode *left, *right;  // children (owned; NULL at a leaf)
  // The features of the coefficients of w, ascending (owned; NULL at a leaf). The
  // hyperplane's other coefficients are 0: a node keeps and reads only these.
  int n_terms;
  int *terms;
};

// The trees of a forest laid out for voting (see LayOutObliqueForest).
struct ObliqueForestLayout;

// The forest of learner 110: n_trees oblique roots and their vote weights.
struct ObliqueForest {
  int n_trees;
  ObliqueDTNode **trees;
  double *alpha;
  ObliqueForestLayout *layout;  // owned; NULL until laid out
};

// The values of a forest's rows laid out by column (trees/crazy-oblique.cpp).
struct ObliqueColumns;

// Grows one oblique tree on the rows of the subset (all when NULL) over the
// features of the mask (all when NULL); the caller releases it with
// FreeObliqueDecisionTree and frees the root record. A mask that selects no
// feature gives a root leaf (no hyperplane can be drawn). columns (or NULL): the
// same rows' values by column, read instead of the rows (the same tree).
ObliqueDTNode *CrazyObliqueTreeTrain(const GlobalParameters *params, double **data, int n,
                                     const int *labels, int n_features, const int *subset,
                                     const int *features, int n_classes, int **sparse,
                                     const ObliqueColumns *columns = nullptr);

// Grows the subtree of `tree` over the n listed instances.
void CrazyObliqueTreeBuild(const GlobalParameters *params, ObliqueDTNode *tree, double **data,
                           const int *labels, int n, const int *list, double parent_score,
                           int n_candidates, int *candidates, int n_classes, int depth, int n_total,
                           int **sparse, int n_features, const ObliqueColumns *columns = nullptr);

// Draws a hyperplane into w (n_features) and *cut and scores it into *score. The
// candidate list is shuffled in place.
void GetRandomObliqueCutPoint(const GlobalParameters *params, double **data, const int *labels,
                              int n, const int *list, int n_candidates, int *candidates,
                              double *score, int n_classes, int **sparse, double *w, int n_features,
                              double *cut);

// True when x goes left at the hyperplane (w, n_features coefficients, and cut):
// sum w[f] x[f] <= cut over the non-zero coefficients, with the sparse lookup when
// x_index is given (absent features are 0). A missing value (NaN) of a feature
// outside the hyperplane does not decide the side.
bool LeftHandNode(const double *x, const int *x_index, int n_features, const double *w, double cut);
// The same test at an internal node.
bool ObliqueNodeLeft(const ObliqueDTNode *node, const double *x, const int *x_index);

// The class of the leaf x reaches; probabilities (may be NULL) receives its
// frequencies. n_features is not read (the nodes hold their features).
int ObliqueDecisionTreeClassify(const ObliqueDTNode *root, const double *x, double *probabilities,
                                int n_classes, const int *x_index, int n_features);

// Frequency of the true class at the leaf reached minus the largest of the others
// (p[0] + 1e21 with one class and true class 0). n_features is not read.
double ObliqueDecisionTreeMargin(const ObliqueDTNode *root, const double *x, int true_class,
                                 int n_classes, const int *x_index, int n_features);

// Grows "Random forest trees" oblique trees; NULL when the feature mask selects no
// feature or the subset no instance (or n, n_features <= 0). The caller releases
// it with FreeObliqueRForest and frees the record. Under drop_trees, where the
// forest votes through its layout, each tree is laid out and freed as it is grown
// (its slot of trees NULL): the votes, classes and margins read only the layout,
// and a binary relevance run kept every label's trees beside it, the bulk of its
// memory.
ObliqueForest *TrainCrazyObliqueForest(const GlobalParameters *params, double **data,
                                       const int *features, int n, const int *labels,
                                       int n_features, const int *subset, int **sparse,
                                       int n_classes, bool drop_trees = false);

// (Re)builds the forest's voting layout from its trees, which the votes then read
// instead of the trees; call it after changing a trained forest's trees.
void LayOutObliqueForest(ObliqueForest *forest);

// Test switch, 1 by default: a forest votes through its layout; 0 walks the trees.
extern int crazy_oblique_votes_by_layout;

// Test switch, 1 by default: a forest (without bagging) grows its trees over the
// rows' values laid out by column; 0 reads each value from its row (looked up in a
// sparse one). The trees are the same.
extern int crazy_oblique_grows_over_columns;

// Test switch, 1 by default: columns whose features hold at most 256 values each
// keep a byte a value, numbering it in its feature's table; 0 keeps the values.
// The trees are the same.
extern int crazy_oblique_codes_columns;

// Test switch, 1 by default: a forest voting through its layout on a sparse row
// spreads the row over its features once for all its trees; 0 looks each feature
// up in the row at every level. The votes are the same.
extern int crazy_oblique_votes_over_spread_rows;

// Test switch, 1 by default: a forest voting through its layout walks eight trees
// side by side, a level of each in turn; 0 walks one tree after another. The
// votes are the same.
extern int crazy_oblique_votes_together;

// Test switch, 1 by default: a tree divides its rows between the children in
// place and reuses one set of rooms for every node's sides and terms; 0 gives
// each node lists and rooms of its own. The trees are the same.
extern int crazy_oblique_rows_partitioned_in_place;

// Test switch, 1 by default: ObliqueForestClassifyRows answers the rows together
// (16 at a time walking each tree side by side); 0 leaves them to the caller's
// row-by-row road. The answers are the same.
extern int crazy_oblique_votes_rows_together;

// The first class with the largest alpha-weighted vote; probabilities (may be
// NULL) receives the normalised votes. features is not read.
int RObliqueForestClassify(const ObliqueForest *forest, const double *x, const int *x_index,
                           int n_features, const int *features, int n_classes,
                           double *probabilities);

// Test switch, 1 by default: the learner's forest drops its trees once laid out
// (TrainCrazyObliqueForest's drop_trees, read when it trains); 0 keeps them.
extern int crazy_oblique_learner_drops_trees;

// Test switch, 1 by default: a dropped tree that no weight reads is grown straight
// into its records (no node of it on the heap); 0 grows the tree and lays it out.
extern int crazy_oblique_grows_records;

// RObliqueForestClassify of the dense rows x[0 .. n - 1] into classes[i] and
// probabilities + i * n_classes, taken together through the forest's layout; the
// same bits. False, with nothing written, where the forest votes without its
// layout (or the rows are left to the row-by-row road).
bool ObliqueForestClassifyRows(const ObliqueForest *forest, double *const *x, int n,
                               int n_classes, int *classes, double *probabilities);

// p[true] - p[m] when the first largest class m is not the true class, else p[m]
// minus the largest other p (-100000 when there is none), over the normalised votes.
double ObliqueRForestMargin(const ObliqueForest *forest, const double *x, int true_class,
                            int n_classes, int n_features, const int *features, const int *x_index);

// Releases the subtree below node and node's probabilities and w (not the record).
void FreeObliqueDecisionTree(ObliqueDTNode *node);
// Releases every tree (root records included), trees and alpha; not the record.
void FreeObliqueRForest(ObliqueForest *forest);

// Adds the number of nodes of the subtree to *count; the node count of a tree.
void CountAllObliqueNodes(const ObliqueDTNode *node, int *count);
int CountDObliqueTNodes(const ObliqueDTNode *root);
