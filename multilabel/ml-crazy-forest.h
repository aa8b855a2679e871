// Crazy multi-label forests CRAZYMLRF and CRAZYEDT: forests of multi-label trees
// grown in crazy mode (random feature and random cut per node), with leaf
// frequencies optionally widened by each instance's k nearest neighbours, an
// optional replacement phase that keeps a further tree only when it scores better
// than the worst kept one, and the resubstitution threshold search over sixteen
// values. The model is an MLRandomForestClassifier (ml-random-forest.h).
#pragma once

#include "multilabel/ml-random-forest.h"

struct GlobalParameters;

// Fills the caller's forest record. edt: CRAZYEDT (the caller's feature mask,
// nodes not in forest mode); otherwise CRAZYMLRF (a random feature subset per tree,
// forest mode on). S with iss ends the run with status 6, "Partial and standard
// instance selection are incompatible"; "CrazyForest prune trees" ends it with
// status 1, "Not yet implemented: CrazyForest prune trees" (the greedy pruning is
// not part of this build). Draws come from random(): only one thread repeats.
void MLCrazyForestTrain(GlobalParameters *params, double **data, int n, int **labels,
                        int n_features, MLRandomForestClassifier *forest, const int *S,
                        const int *mask, int L, int **in_index, int *n_labels, bool edt,
                        int **iss);

// Index of the first smallest value; 0 when count < 2.
int IndexOfMinimumValue(const double *values, int count);
