// Leave-one-out k-NN votes of training instances read from the neighbour caches
// (single/knn-cache.h): the inner loop of instance selection, where one training
// set is re-evaluated under thousands of selections.
#pragma once

// Class votes from k slots in increasing distance: with spread = d[k-1] - d[0]
// not above 1e-6 each filled slot adds 1; otherwise slot s adds
// (d[k-1] - d[s]) / spread (the nearest weighs 1, the last 0). Empty slots
// (instance -1) add nothing.
void WeightVotes(double *votes, int k, const double *distances, const int *neighbours,
                 const int *labels, int classes);

// Class of training instance i by its k nearest selected instances, walking row i
// of the neighbour-order matrix: an instance with mask entry c > 0 fills c slots
// (multi-selection), entry 0 or -1 in the row is skipped; the walk stops when k
// slots are filled or after position n - 1. `neighbours` (k ints) receives the
// slots, -1 when empty. With `weighted`, the slots' distances (divided by the
// neighbour's divisor when divisors are given) weigh the votes (WeightVotes).
// Ties go to the lowest class; with one class or fewer the class is 0. Without
// a matrix the result is kNNCategory's distance search (each selected instance
// once, i itself a candidate unless masked out; `weighted` unused).
// `unused` is not read.
int kNearestNeighbourCache(int i, const int *instance_mask, int n, int *neighbours,
                           const int *labels, int k, int **neighbors_cache, double **rows,
                           int features, int classes, bool weighted, const double *divisors,
                           const double *unused, int **index, const int *mask);

// The same vote read from the distance matrix: every instance j with mask entry
// c > 0 is offered c times to the sorted nearest list (strictly nearer only); the
// mask is required.
int kNearestNeighbourCached(int i, const int *instance_mask, double **distance_cache, int k, int n,
                            const int *labels, int classes, bool weighted);

// The same over the m instances of `candidates`, in list order, each once;
// `neighbours` (k ints) receives the slots.
int kNearestNeighbourWithListCached(int i, const int *candidates, int m, int k, int *neighbours,
                                    const int *labels, double **distance_cache, int classes,
                                    bool weighted);
