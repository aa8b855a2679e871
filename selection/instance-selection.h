// Single-label instance selection: one entry that runs the method an
// `isalgorithm` index names and leaves its result in the selection vector S
// (one int per instance: 0 = dropped, 1 = kept, c > 1 = kept c times; the caller
// allocates and owns it), plus the trivial methods the entry carries out itself.
#pragma once

#include "core/parameters.h"

// Runs instance-selection method `algorithm` (an `isalgorithm` index) on the
// training set (*data, *n rows, *labels, n_classes classes; `index` the sparse
// index rows or NULL; `subspace` n_features ints, 0 = feature unused, or NULL).
// The neighbour caches, candidate mask, weights, counters and flags are those the
// methods take (NULL when absent); `ratio` is random selection's kept fraction and
// `class_of_interest` the minority class of the two-class methods (-1: none).
// Unless `keep_selection`, S is set to all ones before NoIS, DROP2, DROP3, ICF,
// MSS and BoostBased. Returns the number of selected instances as the method
// counts it; when that is below n_classes, S is replaced by one random instance
// of each class and n_classes is returned. An index outside the table runs no
// method (count 0, so the one-per-class fallback follows).
// Refusals end the run through OnErrorExit before S is touched: "Re-weighting
// not possible" (status 1, DROP2, DROP3 and IB3 without "Resampling"),
// "Instance selection algorithm does not accept subspaces" (status 6, CNNTL,
// OSS, SMOTE, Entropy, LVQPRU with a subspace), "SMOTE for sparse data" (1),
// "LVQPRU convert results to instance selection" (1), "Unsuitable Instance
// Selection method" (6), "MCS only valid for k = 1" (6). SMOTE (dense two-class
// data) rewrites *data, *n and *labels and reallocates *S, which keeps every
// instance. CHC counts its kept fraction times the entry count, truncated; with
// "Evolutionary local k" S must hold 2n ints.
int InstanceSelectionAlgorithm(const GlobalParameters *params, int algorithm, int **S,
                               double ***data, int *n, int n_features, double ratio,
                               int **labels, int n_classes, int **index, int **neighbors_cache,
                               double **distance_cache, int class_of_interest, int *generation,
                               const double *weights, const char *mask, double *evaluations,
                               const double *distance_weights, bool keep_class,
                               const double *boost_distance_weights, bool keep_selection,
                               const int *subspace);

// False for the methods that rewrite the training set instead of marking S (SMOTE
// appends and removes rows, so a caller that shares its rows with another set or
// maps S back onto them must refuse it before the call).
bool InstanceSelectionKeepsInstanceCount(int algorithm);

// Random selection: S becomes 0 everywhere, then m = ratio x n instances get 1:
// without replacement ceil(m) distinct instances (at most n), drawn uniformly,
// with replacement ceil(m) uniform draws (a repeat leaves its entry at 1).
// Returns the number selected (the number of draws with replacement).
int RandomSelection(int *S, double **data, int n, const int *labels, bool with_replacement,
                    int n_features, int n_classes, double ratio);

// Two-class random undersampling: every instance of class c gets 1 and, from the
// others in a shuffled order, the first j = max(1, ceil(ratio x count of c))
// (at most all of them) get 1; ratio x count not above 0 keeps class c only.
// Returns the number selected.
int RandomUndersampling(int *S, int n, const int *labels, int c, double ratio);

// S becomes 0 everywhere, then one uniformly drawn instance of each class, in
// increasing class number, gets 1 (a class without instances gets none).
void SelectOneRandomSampleFromEveryClass(int *S, int n, const int *labels, int n_classes);

// The index of the first largest entry of v (0 for fewer than two entries).
int VectorMaxIndex(const int *v, int n);
