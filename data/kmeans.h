// k-means clustering, the division of data into subsets of bounded size, and the
// two k-means samplers.
//
// Rows are dense (features doubles) or sparse (value rows with index rows).
// `partition` holds one cluster number per instance (-1 for an instance outside the
// mask) and `count` one size per cluster. The functions draw from the process-wide
// random generator (initial centroids, random halving) and take no lock.
#pragma once

struct GlobalParameters;

// Lloyd's k-means with k centroids started at the rows of k shuffled instances
// (the mask plays no part in that choice); an instance joins the first nearest
// centroid under "General distance metric"; at most maximum_iterations assignment
// passes. Needs 1 <= k; centroids beyond the n-th start at the origin. With
// `centroids` given, the k centroid rows (features + 1 doubles) and, for sparse
// data, their index rows (features + 2 ints) are handed to the caller; otherwise
// they are released.
void kMeans(const GlobalParameters *options, int *partition, int *count, double **data, int n,
            int k, int features, int maximum_iterations, int **index, const int *mask,
            double ***centroids, int ***centroids_index);

// Rewrites a centroid accumulated densely in positions 0 .. features - 1
// (features + 1 doubles of room) into the SparseRow form: the values whose
// magnitude exceeds 1e-6, slot 0 unused, with their feature numbers in `index`
// (features + 2 ints: the count, the numbers, -1). `scratch` holds features doubles.
void DenseToSparseCentroid(double *centroid, int *index, int features, double *scratch);

// Fills count and the dense mean rows (k rows of features doubles, given) of a
// partition; instances numbered -1 are skipped and empty clusters keep zero rows.
void CalculateCentroids(double **data, int n, double **centroids, int k, int features, int *count,
                        const int *partition, int **index);

// The smallest between-cluster distance over the largest within-cluster distance
// (dense Euclidean); 10 for fewer than two instances or no within-cluster pair.
double DunnIndex(double **data, int n, int features, const int *partition);

// Divides the data into subsets of at most maximum_size instances: k-means with *k
// clusters, removal of empty and small clusters, then every subset larger than the
// maximum split again by k-means (halved at random when k-means cannot split it).
// *k becomes the number of subsets and *count is reallocated to hold them. Writes
// "@kMeans subset size: (smallest, mean, largest)" to the output file.
void DataDivisionkMeans(const GlobalParameters *options, int *partition, int **count,
                        double **data, int n, int *k, int features, int maximum_iterations,
                        int **index, int maximum_size);

// A sample of about m instances: for each non-empty k-means cluster (m clusters)
// the training instance nearest to its centroid, plus the first instance of every
// class left without a representative. The sample rows are fresh copies owned by
// the caller. With release_input, the input rows and labels are released. Dense
// data only ("Sparse data for k-Means sampling", status 1).
void kMeansSample(const GlobalParameters *options, double ***data, int n, int **labels,
                  double ***sampled_data, int **sampled_labels, int *sampled_instances,
                  int classes, int features, int m, int **index, bool release_input);

// As kMeansSample, per class: class y contributes k_y = (int)(count_y / n x m)
// representatives (at least 1). An empty dataset gives an empty sample.
void kMeansStratifiedSample(const GlobalParameters *options, double ***data, int n, int **labels,
                            double ***sampled_data, int **sampled_labels, int *sampled_instances,
                            int classes, int features, int m, int **index, bool release_input);
