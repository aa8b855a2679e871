// Clustering of rows of doubles: bisecting k-means with a per-cluster spread,
// agglomerative clustering with single, complete, average and Ward linkage on one
// Lance-Williams update, the renumbering of a partition, and the silhouette.
//
// PYRAMID clusters labels with it: one row per label holding, per training
// instance, 1.0 when the label is relevant and 0.0 otherwise, so the instances
// play the role of features. Distances are those of "General distance metric"
// (DistanceSparseData), except in the silhouette, which always uses the dense
// Euclidean distance. Rows are dense (features values) or, with index rows, the
// value rows of SparseRows.
//
// A partition matrix is int*[rows] of int[count] rows, allocated and released by
// the caller; row r is one whole partition (entry i the cluster of row i). No
// input is checked: partitions, cluster numbers and counts are trusted.
#pragma once

struct GlobalParameters;

// Mean distance of the members of `cluster` (partition entry equal to it and, with
// a selection, selection entry not 0) to their centroid; 0 without members. With
// index rows the centroid is a SparseRow of the features whose mean exceeds 1e-6
// in absolute value. Allocation failure: status 4, "SSE: centroid" or
// "SSE: centroid_index".
double SSE(const GlobalParameters *params, const int *partition, int cluster, double **rows,
           int features, int **index, int count, const int *selection);

// Bisecting k-means: row 0 puts every row in cluster 0; row r (1 .. clusters - 1)
// splits the cluster of largest spread (SSE, the first on ties; cluster 0 at
// r = 1) of row r - 1 by two-means ("k-Means maximum iterations"), the members the
// two-means puts in its second cluster becoming cluster r. With clusters <= 1 only
// row 0 is written.
void BisectingkMeans(const GlobalParameters *params, int **partition, double **rows, int count,
                     int features, int clusters, int **index, const int *selection);

// Agglomerative clustering over the full count x count distance matrix with a
// nearest-neighbour array: row s of the partition holds count - s clusters (row 0
// every row alone, row count - 1 all together). The merge update of the distances
// is Lance-Williams, D(i,k) = ai D(i,k) + aj D(j,k) + b D(i,j) + g |D(i,k) - D(j,k)|,
// with the given constants, or the size-weighted ones of average linkage
// (`average`) or Ward's method (`ward`). After a merge only the surviving row's
// nearest neighbour is recomputed (and entries that pointed at the merged row are
// redirected), so other rows may keep a stale nearest neighbour: exact for single
// linkage, an approximation for the others that existing results rely on. The
// distance matrix and the partition (before and after renumbering rows 1 to
// count - 2) are printed on standard output.
void AgglomerativeClustering(const GlobalParameters *params, int **partition, double **rows,
                             int count, int features, int **index, double alpha_i,
                             double alpha_j, double beta, double gamma, bool average, bool ward);
void SingleLinkageClustering(const GlobalParameters *params, int **partition, double **rows,
                             int count, int features, int **index);
void CompleteLinkageClustering(const GlobalParameters *params, int **partition, double **rows,
                               int count, int features, int **index);
void AverageLinkageClustering(const GlobalParameters *params, int **partition, double **rows,
                              int count, int features, int **index);
void WardClustering(const GlobalParameters *params, int **partition, double **rows, int count,
                    int features, int **index);

// Renumbers the clusters of one partition row 0, 1, ... in order of first
// appearance ({3, 3, 1, 3, 1} becomes {0, 0, 1, 0, 1}). Cluster numbers must lie
// in 0 .. count - 1. Allocation failure: status 4, "ReindexClusters: index".
void ReindexClusters(int *partition, int count);

// The position of the first smallest entry below the diagonal of an n x n matrix,
// (1, 0) when n <= 2.
void SquaredMatrixMinimumIndex(double **matrix, int n, int *row, int *column);

// Silhouette coefficient (B - A) / max(A, B) of instance x in cluster `cluster`: A
// its mean Euclidean distance to the rows of its own cluster (itself included,
// divided by the full size), B the mean distance to the rows of the cluster, other
// than its own, whose centroid is nearest to x. With a single cluster there is no
// B and the coefficient is 0; with A and B both 0 it is 0 as well. `x_distances`,
// when given, holds the Euclidean distances of x to the rows (EuclideanDistance's
// values), read instead of computed. `other_cluster`, when not -2, is that nearest
// other cluster (-1 for none), found by the caller.
double SilhouetteCoefficient(const double *x, int cluster, double **rows, const int *partition,
                             int count, int features, double **centroids, int clusters,
                             const int *sizes, const double *x_distances = nullptr,
                             int other_cluster = -2);
// The mean silhouette coefficient of all count rows (0 for no rows); `distances`,
// when given, the count x count Euclidean distances between the rows, for a caller
// that scores many partitions of the same rows; `other_clusters`, when given, each
// row's other_cluster.
double SilhouetteScore(double **rows, const int *partition, int count, int features,
                       double **centroids, int clusters, const int *sizes,
                       double *const *distances = nullptr, const int *other_clusters = nullptr);
