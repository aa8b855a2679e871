// Distances between two instances, dense or sparse.
//
// Dense row: `features` doubles, feature f (0-based) at position f. Sparse row: a
// value row whose slot 0 is unused and whose slot k holds the k-th present value,
// with an index row [m, f1, ..., fm, -1] of ascending 1-based feature numbers; an
// absent feature has the value 0. Masks hold one int per 0-based feature.
//
// Every function is reentrant and allocates nothing: they sit in the innermost loop
// of every neighbour search and are called from many threads at once. Dense forms
// give 0 for a feature count of 0 or less.
#pragma once

struct GlobalParameters;

// The distance of every neighbour search: Euclidean, each squared difference
// multiplied by the feature's mask entry (no mask: all features). Sparse when an
// index row is given; a sparse row against a dense one (one index row NULL) is
// compared feature by feature as well.
double EuclideanDistanceSparseDataSubspace(const double *x, const double *y, int features,
                                           const int *x_index, const int *y_index, const int *mask);
// The distances of x to the rows rows[which[0]], ..., rows[which[m - 1]] into
// out[0 .. m - 1], each exactly EuclideanDistanceSparseDataSubspace (x, that row,
// features, x_index, its index row (index NULL: dense rows), mask). Dense rows are
// summed several at a time, each in its own feature order, which hides the latency
// of one long chain of additions.
void EuclideanDistancesSparseDataSubspace(const double *x, double **rows, const int *which, int m,
                                          int features, const int *x_index, int **index,
                                          const int *mask, double *out);
// Dense rows packed for the distances of many rows to many queries: a block of
// kPackedRows rows, feature f of row l at packed[f * kPackedRows + l] (rows beyond
// the count are 0). PackDenseRows fills a block from rows[first], ...,
// rows[first + count - 1] (count <= kPackedRows).
constexpr int kPackedRows = 32;
void PackDenseRows(double **rows, int first, int count, int features, double *packed);
// The distances of the dense row x to the kPackedRows rows of a packed block into
// out[0 .. kPackedRows - 1], each exactly EuclideanDistanceSparseDataSubspace of
// x and that row (dense rows, mask as there). The rows are summed side by side in
// vector registers, each in its own feature order.
void EuclideanDistancesToPackedRows(const double *x, const double *packed, int features,
                                    const int *mask, double *out);
// The roads of EuclideanDistancesToPackedRows (1: taken where the processor serves):
// the clone of 512-bit vectors, and the 256-bit registers' road, which serves
// where the former does not.
extern int distance_packed_rows_in_wide_lanes;
extern int distance_packed_rows_avx2;
// Euclidean distance over all features; sparse when x_index is given. Here and in
// every function below, a row whose index row is given is read as sparse and one
// without as dense, so a mixed call never reads a value row past its end.
double EuclideanDistanceSparseData(const double *x, const double *y, int features,
                                   const int *x_index, const int *y_index);
double EuclideanDistance(const double *x, const double *y, int features);
// Sum of squared differences (no square root).
double SqEuclideanDistance(const double *x, const double *y, int features);
// Euclidean distance over the features whose mask entry is not 0 (all without a mask).
double EuclideanDistanceSubspace(const double *x, const double *y, int features, const int *mask);
// (sum |x_f - y_f|^p)^(1/p) over the features whose mask entry is not 0, dense rows.
double MinkowskiDistance(const double *x, const double *y, int features, const int *mask, double p);
// The Minkowski distance; sparse when an index row is given (the mask is then not
// used), else dense with the optional mask.
double MinkowskiDistanceSparse(const double *x, const double *y, int features, const int *mask,
                               const int *x_index, const int *y_index, double p);
// The Minkowski distance between x (sparse when x_index is given) and the dense row
// y; the mask multiplies each term (sparse x) or drops the features where it is 0.
double MinkowskiDistanceSparseDense(const double *x, const double *y, int features, const int *mask,
                                    const int *x_index, double p);
// dot(x, y) / (|x| |y|); 0 when the product of the norms is not above 1e-6.
double CosineSimilaritySparseData(const double *x, const double *y, int features,
                                  const int *x_index, const int *y_index);
// By the "General distance metric" index: 0 Euclidean, 1 one minus the cosine
// similarity; any other index ends the run with status 9, "I should not be here".
double DistanceSparseData(int general_distance_metric, const double *x, const double *y,
                          int features, const int *x_index, const int *y_index);
// The same, by the record's `general_distance_metric`.
double DistanceSparseData(const GlobalParameters *params, const double *x, const double *y,
                          int features, const int *x_index, const int *y_index);
