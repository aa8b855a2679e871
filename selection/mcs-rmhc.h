// The minimal consistent set (Dasarathy, "Minimal consistent set (MCS)
// identification for optimal nearest neighbor decision systems design", IEEE
// Trans. SMC 24, 1994) and random mutation hill climbing over selections of a
// fixed size (Skalak, "Prototype and feature selection by sampling and random
// mutation hill climbing algorithms", ICML 1994).
#pragma once

#include "core/parameters.h"

// MCS for the 1-NN rule: every instance votes for the selected instances of its
// class nearer than its nearest unlike neighbour (NUN); the candidates (the
// selected instances and the unselected ones that no candidate's NUN ball of
// another class reaches) enter a new selection most-voted first, each entry
// covering its voters, until every vote is covered. The passes repeat on their
// own result while it shrinks; S holds the last pass's selection and the result
// is its size. "Show progress" above 1 writes the pass and inner-loop lines on
// standard output. Without caches both are built over all instances and
// released; distances come from `distance_cache` when given.
int MinimalConsistentSet(const GlobalParameters *params, int *S, double **data, int n,
                         const int *labels, int n_features, int **neighbors_cache, int n_classes,
                         int **index, const int *subspace, double **distance_cache);

// A random subset of max("RMHC m", n_classes) distinct instances (all when n is
// smaller), then "RMHC iterations" random swaps of one selected and one
// unselected instance, each kept when it strictly raises the score of the
// selection (EvaluateCHCIndividual, classification weight 1, reduction weight
// 0). Returns the size of the selection. Without a neighbour cache one is built
// and released.
int RandomMutationHillClimbingInstanceSelection(const GlobalParameters *params, int *S,
                                                double **data, const int *labels, int n,
                                                int n_classes, int **neighbors_cache,
                                                int n_features, int class_of_interest,
                                                int **index, const int *subspace);
