// The local k of every training instance: the number of neighbours k-NN uses when
// that instance is the nearest selected neighbour of the instance classified.
//
// OptimalLocalK picks, per instance, the k between "Minimum local k" and "Maximum
// local k" with which k-NN best classifies the instances that have this instance
// among their "k-NN k" nearest ("Local k error estimation method": Leave One Out or
// k-FOLDCV; Resubstitution with "Performance measure" auROC is not in this build).
// It keeps a neighbour cache of the training set (every instance's row of all
// instances by increasing distance divided by the other's weight) between calls,
// so the calls of one evolutionary search pay its n x n distances once.
//
// SMOTEPopulate makes the SMOTE-style artificial instances that "Populate for
// optimal k" adds to the estimate.
#pragma once

#include <cstdio>

struct GlobalParameters;

// Fills local_k[i] for every instance with S[i] not 0 (S NULL: every instance; the
// others keep their value). With `build` the cache is made, or kept when it was
// made for the same values (a fingerprint of the rows) unless `rebuild` is set;
// without `build` the existing cache is used, and made when there is none for
// these values. A kept cache keeps the weights of its build.
// A cache that would take more than half of the machine's memory is refused with
// status 4 and its size before anything is allocated. Calls are serialised (the
// cache is shared), so parallel callers wait for each other.
void OptimalLocalK(GlobalParameters *params, int *local_k, double **rows, int n,
                   const int *labels, int build, int features, int classes, int positive_class,
                   int *S, int rebuild, const double *weights, int **index);

// Releases the cache of OptimalLocalK (nothing when there is none).
void ReleaseOptimalLocalKCache();

// The bytes the cache of OptimalLocalK takes for n instances.
double OptimalLocalKCacheBytes(int n);

// For every instance i not masked out (mask NULL: all), its k_a nearest other
// instances, nearest first: `copies` artificial instances towards each, every
// feature at x_i[f] + u g (x_t[f] - x_i[f]) (u drawn per feature, g = 1 for a
// neighbour of i's class, 0.5 for another), labelled with i's class; the walk stops
// after the first neighbour of another class. Allocates *data, *labels (shrunk to
// the count made) and sets *count. Dense rows only.
void SMOTEPopulate(double ***data, int **labels, int *count, double **rows, int n,
                   const int *classes_of, int features, int copies, int classes, int k_a,
                   const char *mask);

// Classifies a test set with local k values: each test instance takes the k of its
// nearest selected training instance (Euclidean distance divided by that instance's
// weight, weights NULL: 1; the first of equal distances in the visiting order
// `order`, NULL: instance order) and is classified by the k-NN vote among the
// selected training instances (S NULL: all; an entry 0 drops the instance). With
// "Symmetric k-NN" every selected training instance whose own distance to its k-th
// nearest selected instance reaches the test instance adds a vote (the ties of the
// vote go to the lower class). `predicted` (test_n ints) receives the classes. The
// instances are classified in parallel; no draws.
void ClassifyWithLocalK(const GlobalParameters *params, double **rows, int n, const int *labels,
                        const int *local_k, const int *S, const int *order, const double *weights,
                        int **index, double **test_rows, int test_n, int **test_index,
                        int features, int classes, int *predicted);

// Classifies the test set with local k values (ClassifyWithLocalK, S NULL: every
// training instance), fills `confusion` (C x C, [actual][predicted], cleared
// here), prints it to `stream` (when not NULL) as "Test contingency table", writes
// the accuracy and the two-class G measure (the square root of the product of the
// two classes' recalls, a recall whose denominator is not above 1e-6 left out)
// through their pointers when given, and returns Cohen's kappa of the matrix.
double KappaForLocalK(const GlobalParameters *params, double **rows, int n, const int *labels,
                      const int *local_k, double **test_rows, int test_n, const int *test_labels,
                      int **confusion, int classes, int features, const int *S,
                      const double *weights, int **index, int **test_index, FILE *stream,
                      double *accuracy, double *g_measure);
