// Condensing by nearest-enemy distances: the modified selective subset (MSS,
// Barandela, Ferri and Sanchez, "Decision boundary preserving prototype
// selection for nearest neighbor classification", IJPRAI 19, 2005) and the
// generalized condensed nearest neighbour rule (GCNN, Chou, Kuo and Chang,
// "The generalized condensed nearest neighbor rule as a data reduction
// method", ICPR 2006).
#pragma once

// MSS: in increasing order of nearest-enemy distance, an instance q is kept when
// it covers some instance x still uncovered (at q's position or later, with a
// non-zero entry in S) by being nearer to x than x's nearest enemy; covered
// instances get 0 in S. S then becomes the 0/1 indicator of the kept
// instances; returns their number. Distances come from `distance_cache` when
// given (with `neighbors_cache` too, the nearest enemy is the first instance of
// another class in the instance's row), else from the rows under `subspace`.
int MSSAlgorithm(int *S, double **data, int n, const int *labels, int n_features,
                 int **neighbors_cache, double **distance_cache, int **index,
                 const int *subspace);

// GCNN: one random prototype per class, then passes that each add one random
// prototype per class among the instances not absorbed (an instance is absorbed
// when its nearest other-class prototype is farther than its nearest same-class
// prototype by more than rho x delta, delta the smallest distance between two
// classes). Without `neighbors_cache` both caches are built here and released.
// With one class only, every instance counts as absorbed. Returns the number of
// prototypes. k other than 1 ends the run with status 1 "GCNN is for k=1".
int GeneralizedCondensedNearestNeighborRule(int *S, double **data, int n, const int *labels,
                                            int n_features, int **neighbors_cache, double rho,
                                            int n_classes, double **distance_cache, int k,
                                            int **index, const int *subspace);
