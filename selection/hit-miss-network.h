// Hit-miss network editing (Marchiori, "Hit miss networks with applications to
// instance selection", JMLR 9, 2008): every instance points, per class, at its
// nearest selected instance of that class; an instance pointed at mostly by
// instances of other classes (misses) rather than its own (hits) is removed,
// and the editing repeats while the score of the selection does not fall.
#pragma once

#include "core/parameters.h"

// The network of the selection S: n rows of n_classes ints, entry [i][c] the
// nearest instance x != i of class c with S[x] != 0 (walking row i of the
// neighbour cache), -1 when there is none. Rows exist for every instance,
// selected or not. The caller releases it with FreeIntegerMatrix(&m, n).
int **HitMissNetwork(int n, int **neighbors_cache, int n_classes, const int *labels, const int *S);

// One editing step over the current S: hit and miss in-degrees of every
// instance, then the four rules (removal when miss x p + epsilon > hit x (1 - p),
// p the share of its class; kept when its class would otherwise keep fewer than
// 4 instances and it has an in-edge; with more than 3 classes kept when it has
// fewer than n_classes / 2 misses and an in-edge; kept when its hits reach a
// quarter of its class). Selected instances get 1 (kept) or 0; unselected ones
// stay 0. Returns the number of ones.
int HitMissNetworkForEditing(int *S, int n, int **neighbors_cache, int n_classes,
                             const int *labels, double epsilon);

// Iterated editing with epsilon = "HMNEI epsilon": S starts as all ones; a step
// is kept while the score of the selection (EvaluateCHCIndividual with
// classification weight 1 and reduction weight 0: the "Performance measure" of
// the "CHC wrapper") rises, or stays equal while the selection shrinks. At the
// end S holds the last selection kept and the result is its size (the step that
// stopped the editing is undone). With "Show progress" above 1 one
// "HMNEI iteration" line per step goes into the output file. Without a
// neighbour cache one is built over all instances and released.
int HitMissNetworkForEditingIterate(const GlobalParameters *params, int *S, int n,
                                    int **neighbors_cache, int n_classes, const int *labels,
                                    double **data, int class_of_interest, int n_features,
                                    int **index, const int *subspace);
