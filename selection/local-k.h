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
