// Editing by neighbourhood uncertainty and by classifiers: PSRCG, prototype
// selection by relative certainty gain (Sebban, Nock and Lallich, "Stopping
// criterion for boosting-based data reduction techniques: from binary to
// multiclass problems", JMLR 3, 2002), the robust decision tree filter (John,
// "Robust decision trees: removing outliers from databases", KDD 1995) and the
// consensus filter (Brodley and Friedl, "Identifying mislabeled training data",
// JAIR 11, 1999).
//
// All three rewrite S completely (0/1) and return the number kept.
#pragma once

#include "core/parameters.h"

// The relative certainty gain of the selection over the graph (n rows of n
// chars): 1 - H / U0 scaled as (U0 - H / (N + 2 floor(L / 2))) / U0, H the
// degree-weighted local uncertainties, L the links, U0 the class uncertainty of
// the N selected instances. Fills Uloc (n doubles) for the selected instances.
// A selection without class uncertainty (no instance or one class) has gain 0.
double ComputeRCG(char **graph, int n, const int *labels, double *Uloc, const int *S,
                  int n_classes);

// PSRCG on the symmetric k-nearest-neighbour graph (k = `k`): removes the
// instance of highest local uncertainty while the gain does not fall (the removal
// that would lower it is undone), then the instances whose neighbourhood is pure.
// "Verbose" above 0 writes the removals of both steps into the output file.
int PSRCGAlgorithm(const GlobalParameters *params, int *S, double **data, int n, const int *labels,
                   int k, int n_features, int n_classes, int **index, const int *subspace);

// Trains a decision tree with the C4.5 criterion on the selected instances and
// drops every selected instance it misclassifies, until a tree misclassifies none.
int RobustDT(const GlobalParameters *params, int *S, double **data, int n, const int *labels,
             int n_features, int n_classes, const int *subspace, int **index);

// Five classifiers trained on all instances vote on each instance: an ID3
// decision tree, a linear and a radial-basis SVM, the 1-NN and the K-NN rule
// (K = max(3, "k-NN k")), both nearest-neighbour votes leaving the instance out.
// An instance that more than two of them misclassify is dropped. Sets the C4.5
// trial count TRIALS to 1 for the rest of the run. "Verbose" above 0 writes
// "K for filter" and "CF removed" lines.
int ConsensusFilter(const GlobalParameters *params, int *S, double **data, int n, const int *labels,
                    int n_features, int n_classes, int **index, const int *subspace);
