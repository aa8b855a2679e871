// Internally boosted trees (learner 7, "IBT").
//
// The decision tree of trees/decision-tree.h grown with instance weights: the root
// starts with uniform weights and every child re-weights its instances by a
// boosting rule that treats the parent node as a weak classifier predicting its
// majority class (AdaBoost, Freund and Schapire 1997; MultiBoost, Webb 2000). Every
// node gets a vote weight alpha, and an instance is classified by letting every
// node on its path from the root to its leaf vote for its class with its alpha.
#pragma once

struct DTNode;
struct GlobalParameters;

// The weight vector of a child whose n_child instance numbers are in child_list,
// by "IBT ensemble method" (NoBoost, AdaBoost or MultiBoost); parent_class is the
// parent's majority class and n_total the number of rows of the training set (the
// vector's length; entries of other instances are 0). The caller frees the result.
// FilterBoost ends the run with status 6, "Ensemble method not suitable for IBTs",
// other methods with status 1, "Ensemble method for IBTs"; allocation failure with
// status 4, "AllocateCopyAndUpdateInstanceWeights: train_instances".
double *AllocateCopyAndUpdateInstanceWeights(const GlobalParameters *params,
                                             const double *parent_weights, int n_child,
                                             const int *labels, int parent_class,
                                             const int *child_list, int n_total);

// The vote weight of a node whose n instances are in list and whose class is
// node_class: 1 with "IBT fixed node weight"; else by "IBT alpha method" the share
// of the node's instances of its class (NoBoost) or 0.05 ln((1 - e) / e) clamped
// to [0, 10] with e the summed weight of the other classes (AdaBoost, MultiBoost).
// Other methods end the run with status 1, "Ensemble method for IBTs".
double GetAlpha(const GlobalParameters *params, const double *weights, int n, const int *labels,
                int node_class, const int *list);

// The class of x by the votes of the nodes on its path; votes (n_classes doubles,
// or NULL) receives the raw class scores. With no_internal_nodes the leaf alone
// decides (DecisionTreeClassify); with with_probabilities a node votes alpha times
// its class frequencies instead of alpha for its class.
int IBTClassify(const DTNode *root, const double *x, double *votes, int n_classes,
                bool no_internal_nodes, bool with_probabilities, const int *x_index);

// Adds the votes of node and of every node below it on x's path into votes.
void InternallyBoostedTreeClassify(const DTNode *node, const double *x, double *votes,
                                   int n_classes, bool with_probabilities, const int *x_index);

// The process-wide node counter of the MultiBoost rule (never reset by the system;
// tests read it to predict re-initialisations).
int IBTNodeCounter();
