// Neighbour caches: for every instance of a training set, all instances in
// increasing distance from it (the neighbour-order matrix) and, optionally, the
// full matrix of distances.
//
// Leave-one-out k-NN evaluations of one training set (instance selection, the
// per-label k searches, resampling) walk one row of the order matrix instead of
// computing n distances per vote. The caller owns both matrices and a size record
// (the instance count the matrices were last sized for, 0 before the first call);
// the builders allocate, resize and refill them.
#pragma once

// Builds the neighbour-order matrix (n rows of n ints, released with
// FreeCacheMatrix) and, when asked for, the distance matrix (n rows of n doubles,
// released with FreeScalarMatrix) of `rows`.
//
// Row i of *neighbors_cache lists 0 .. n - 1 in increasing distance from instance
// i, equal distances in increasing instance order. Entry [i][j] of *distance_cache
// is the Euclidean distance of instances i and j over the features kept by
// `mask` (sparse when `index` is given), divided by divisors[j] when divisors are
// given. With `exclude_self` the instance itself counts as distance 1e21: it stands
// last in its own row and [i][i] is 1e21.
//
// Either matrix address may be NULL (that matrix is not built); when both are NULL
// nothing happens and *size is not touched. The matrices are resized when n differs
// from *size (a NULL size record counts as 0) and every entry is recomputed. Both
// loops are parallel over rows and give the same result with any thread count.
// Allocation failures end the run with status 4 ("main: distance_cache",
// "main: distance_cache[i]", "main: neighbors_cache", "main: r").
void ConstructAllNeighborsCache(double **rows, int n, int features, double ***distance_cache,
                                int ***neighbors_cache, const double *divisors, int **index,
                                int *size, const int *mask, bool exclude_self);

// Whether a cache of `bytes` bytes may be built: below 256 GiB, the ceiling of
// every neighbour cache, and below half the machine's physical memory (a larger one
// could not be allocated, or would push the searches using it out of memory).
bool NeighborsCacheFits(double bytes);
// The same test, announced first at `show` as "Cache size (maximum size):
// %.1lfGb (%.1lfGb)" with the size and the 256 GiB ceiling (standard output,
// flushed either way).
bool AnnounceNeighborsCache(double bytes, bool show);

// Sequential builder of a k-neighbours block: one contiguous block of n * (k + 1)
// ints with n row pointers into it, row i holding the k + 1 nearest instances of i
// (itself included, at distance 0) in increasing distance, equal distances in
// increasing instance order; all features, sparse when `index` is given. The block
// is reallocated when n differs from *size; release it by freeing row 0 and then
// the row array. A negative k copies nothing. k + 1 must not exceed n.
void ConstructkNeighborsCache(double **rows, int n, int features, int ***neighbors_cache,
                              const double *divisors, int **index, int k, int *size);
