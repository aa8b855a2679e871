// Decremental instance selection: DROP2 and DROP3 (Wilson and Martinez,
// "Reduction techniques for instance-based learning algorithms", Machine
// Learning 38, 2000) and ICF, the iterative case filter (Brighton and Mellish,
// "Advances in instance selection for instance-based learning algorithms",
// Data Mining and Knowledge Discovery 6, 2002).
//
// Both start from the caller's selection S (one int per instance, c > 0 = kept c
// times), may first apply Wilson editing ("Filter noise"), use the k-NN vote of
// single/knn-votes.h over S with k = "k-NN k" (weighted with "k-NN with weighted
// votes"), never remove the last copy of the last instance of a class, and
// return the running count: the number of non-zero entries on entry minus one
// per copy removed. Distances come from `distance_cache` when given, else from
// the rows (sparse with `index`) under `subspace`.
#pragma once

#include "core/parameters.h"

// DROP3 (DROP2 with `drop2`): in decreasing order of nearest-enemy distance, an
// instance loses one copy unless that lowers the (weighted) number of its
// associates that the vote classifies correctly. The candidate mask (or NULL)
// limits which instances get a neighbour list and are attached to a new
// neighbour. Writes "Wilson's editing reduction" when "Verbose" is at least 1.
int Drop3(const GlobalParameters *params, int *S, double **data, int n, const int *labels,
          bool filter, const double *weights, int n_features, int n_classes,
          int **neighbors_cache, double **distance_cache, const char *mask, int **index,
          const int *subspace, bool drop2);

// ICF: while a pass removes something, every selected instance whose reachable
// set is larger than its coverage set loses one copy. When nothing at all was
// removed and every reachable count equals its coverage count, one random copy
// per class is kept (the others are removed in a shuffled order). The candidate
// mask (or NULL) limits the members of reachable sets. Writes the Wilson line
// when "Verbose" is at least 2 and one line per pass when it is at least 3.
int ICFAlgorithm(const GlobalParameters *params, int *S, double **data, int n, const int *labels,
                 bool filter, int n_features, int n_classes, int **neighbors_cache,
                 double **distance_cache, const char *mask, int **index, const int *subspace);

// Fills reachable and coverage (n doubles each) over the current selection: for
// a selected instance i with a selected enemy at distance h, every selected j
// (i included, allowed by the mask) nearer than h adds 1 to reachable[i] and to
// coverage[j]; without an enemy its k nearest by the vote (r the distance
// weights, or NULL) play that part, each distinct neighbour once.
void ComputeReachableAndCoverage(const GlobalParameters *params, double *reachable,
                                 double *coverage, const int *S, double **data, const int *labels,
                                 int n, int n_features, int n_classes, int **neighbors_cache,
                                 double **distance_cache, const char *mask, int k, const double *r,
                                 int **index, const int *subspace);
