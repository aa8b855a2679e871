// Discretisation of numeric features: recursive minimal-entropy cuts accepted by
// the minimum-description-length test of Fayyad and Irani, and weighted
// proportional k-interval discretisation (WPKID).
//
// Per feature i the result is limits[i] (a growable array of doubles owned by the
// caller, NULL or reallocated on entry) and intervals[i]. After
// FayyadAndIraniMDLMethod intervals[i] is the number of cut points plus one (at
// least 2) and the first intervals[i] - 1 entries of limits[i] are the cut points
// in ascending order. A value x falls into interval 0 when x <= limits[i][0], else
// into the first j with x <= limits[i][j], else into the last interval.
#pragma once

struct GlobalParameters;

// A (value, class) pair of one feature; sorted by value ascending.
struct SortInfo {
  double value;
  int label;
};

// qsort comparator of SortInfo pairs: ascending by value (-1, 0, 1).
int CompareInfo(const void *a, const void *b);

// Discretises every feature from the instances the mask admits (all without a
// mask); rows are dense, or sparse with index rows.
void FayyadAndIraniMDLMethod(double **data, int n, int classes, const int *labels, int features,
                             double **limits, int *intervals, const int *mask, int **index);

// The recursive step on `count` pairs sorted by value: chooses the cut of least
// class-information entropy (ties to the last), accepts it unconditionally as the
// feature's first cut and otherwise by the MDL test, stores it and recurses on the
// two sides. A feature without any class change gets the single cut 0.0.
void DiscretizeFeature(const SortInfo *pairs, int count, int classes, int *intervals,
                       double **limits);

// Class-information entropy E = |S1|/N Ent(S1) + |S2|/N Ent(S2) of the cut, S1
// being the leading pairs with value <= cut (at least the first); k1 and k2 count
// the classes present in each part, e1 and e2 are its two terms.
double EvaluateCutPointCIF(const SortInfo *pairs, int N, int classes, int *k1, int *k2, double *e1,
                           double cut, double *e2);

// True when Ent(S) - E > (log2(3^k - 2) - (k Ent(S) - k1 Ent(S1) - k2 Ent(S2))) / N
// + log2(N - 1) / N.
bool EvaluateMDLCriterion(const SortInfo *pairs, int N, int classes, int k1, int k2, double E,
                          double entropy1, double entropy2);

// h = max(2, (int)(sqrt(n + 225) - 15)) intervals per feature; limits[i][j] is
// the sorted value at position (j + 1) x (n / h) for the positions below n.
void WPKIDMethod(double **data, int n, int features, double **limits, int *intervals, int **index);

// Rewrites every value of the dense training and test rows, feature by feature, to
// the representative of its interval under the method of "Discretizer" (FAYYAD or
// WPKID on the training rows; NONE leaves the data alone): with j the first limit
// such that x <= L[j], the midpoint of L[j] and L[j + 1]. Without a following
// limit, x <= L[j] becomes L[j], and a value above every limit becomes the largest
// training value of the feature when that lies above the last limit.
void DiscretizeDataset(const GlobalParameters *options, int features, double **data,
                       const int *labels, int classes, int n, double **test_data, int n_test);
