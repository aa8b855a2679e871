// k-means clustering, the division of data into subsets of bounded size, and the
// two k-means samplers.
//
// Rows are dense (features doubles) or sparse (value rows with index rows).
// `partition` holds one cluster number per instance (-1 for an instance outside the
// mask) and `count` one size per cluster. The functions draw from the process-wide
// random generator (initial centroids, random halving) and take no lock.
#pragma once

struct GlobalParameters;

// Whether k-means over two-valued dense rows keeps each row's distance bounds from
// pass to pass, summing again only those to centroids that moved (true), or sums
// them all for every row it measures; both give the same clusters. For tests.
extern bool kmeans_keeps_row_bounds;
// Whether those kept bounds wait, for a row whose centroid the other bounds settle,
// until the row is next measured (true), or are summed for every row every pass;
// both give the same clusters. For tests.
extern bool kept_bounds_wait;
// Whether k-means over other dense rows (Euclidean) keeps each row's bounds on
// its distances to its own and to the other centroids (Hamerly's), measuring
// again only the rows they cannot settle (true), or measures every row every
// pass; both give the same clusters. For tests.
extern bool kmeans_packed_bounds;
// Whether k-means over a draw of held rows finds the copies of a row by the row
// numbers drawn where no two held rows lie at one place (true), or by sorting the
// rows' places; both find the same copies. For tests.
extern bool held_copies_by_number;
// Whether k-means over rows of exception lists chooses a row's nearest centroid
// from its bounds with every centroid in a vector lane, where at most 16 are
// (true), or one centroid after another; both give the same clusters. For tests.
extern bool kmeans_nearest_in_lanes;
// Whether the narrow copy of the few centroids' terms that kept bounds read is
// written as the centroid table is refreshed (true), or copied from the table
// afterwards; both give the same clusters. For tests.
extern bool kmeans_narrow_with_table;
// Whether two-valued rows' sums (on processors with 512-bit vectors) take the
// blocks of features left after whole groups of eight and the features past the
// last whole block as one group (true), or blocks in groups of four, two and one
// and those features one at a time; both give the same bits. For tests.
extern bool kmeans_two_valued_tail_in_lanes;
// Whether k-means over two-valued rows (every row weighing 1) moves each centroid
// to a mean formed from its cluster's counts of each feature's two values, with a
// proven bound on how far that lies from the mean summed row by row, summing the
// rows themselves only for a centroid a choice cannot be made without (true), or
// sums every moved cluster's rows; both give the same clusters and centroids. For
// tests.
extern bool kmeans_centroids_from_counts;
// Whether k-means over dense rows off the exception lists sums each moved
// cluster's rows with its sums held in vector registers across them (true, on
// processors with 512-bit vectors), or adds every row into the sums in memory one
// after another; both give the same centroids. For tests.
extern bool kmeans_dense_sums_in_lanes;
// Whether k-means packs dense rows into blocks for their distances by 8 x 8
// transposes in vector registers (true, on processors with 512-bit vectors), or
// value by value (PackDenseRows); the same blocks. For tests.
extern bool kmeans_packs_in_lanes;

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

// The exception lists of a set of dense rows (each row's values that differ from
// its feature's common value), built once for many clusterings of its rows, as
// a boosting learner's rounds or a search over k make; NULL never. The rows must
// outlive it and keep their values. With same_values, a hold of rows of the same
// values (n rows of `features` each, wherever they lie, held while this one is),
// its lists are read instead of built again.
struct KMeansRows;
KMeansRows *HoldKMeansRows(double **data, int n, int features,
                           const KMeansRows *same_values = nullptr);
void ReleaseKMeansRows(KMeansRows **held);
// Whether most values of the held rows are their feature's common value (their
// exception lists serve the clusterings; word presence, raw or standardised).
bool KMeansRowsMostlyCommon(const KMeansRows *held);

// kMeans over the dense rows data[rows[p]], p < n, of a held set (no mask), with
// the same draws, assignments and centroids, reading the held lists instead of
// building its own from the rows.
void kMeansOfHeldRows(const GlobalParameters *options, int *partition, int *count,
                      const KMeansRows *held, const int *rows, int n, int k,
                      int maximum_iterations, double ***centroids);

// For each row data[rows[p]] of a held set, in cluster partition[p], the other
// cluster whose centroid is nearest under EuclideanDistance (the lower number on
// ties; -1 with no other cluster), as a scan over every centroid finds it, from
// the held exception lists: false, with `other` untouched, where they cannot serve.
bool NearestOtherCentroids(const KMeansRows *held, const int *rows, int n, double **centroids,
                           int k, const int *partition, int *other);

// Rewrites in place a sparse centroid whose values sit by feature number in slots
// 1 .. features (features + 1 doubles of room) into a SparseRow: the features
// whose value exceeds 1e-6 in magnitude, ascending, value slot 0 at 0, with their
// numbers in `index` (features + 2 ints: the count, the numbers, -1).
void CompactSparseCentroid(double *centroid, int *index, int features);

// The clustering of the locally adaptive ML-kNN methods: Lloyd's k-means with the
// Euclidean distance into n_clusters caller-owned centroid rows (n_features + 1
// doubles each) and, for sparse data (index given), centroid index rows (room for
// n_features + 2 ints each); every centroid ends as the weighted mean of its
// cluster in the form of the data (a SparseRow keeps the features whose mean
// exceeds 1e-6 in magnitude). An instance takes part when S is NULL or its entry is
// above 0, and counts with that entry as its weight; partition[i] receives its
// cluster, -1 for an instance left out. Seeding: the first n_clusters instances of
// a random order of all n (left-out ones included; the only draws of the call);
// with more clusters than instances the surplus centroids start at the origin,
// where they may still win instances. Ties go to the lower cluster, a cluster left
// without instances moves to the origin, and at least one pass is made even when
// max_iterations is below 1. Sparse rows stay sparse: only the centroids are
// accumulated densely. n_clusters below 1: status 6. Allocation failure: status 4,
// "kMeansSparse: old_belong".
void kMeansSparse(double **data, int n, int n_clusters, int n_features, int max_iterations,
                  int **index, double **centroids, int **centroids_index, int *partition,
                  const int *S);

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

// Whether k-means over two-valued rows moving centroids by counts steps the
// counts once for a row and all its copies (true), or once for every copy;
// both give the same counts. For tests.
extern bool kmeans_counts_by_copies;
// Whether a moved centroid that gets a mean formed from counts is written over
// by it (true), or zeroed first; the same centroids. For tests.
extern bool kmeans_counted_means_written_over;
// Whether those counted means are formed in vector lanes where the processor
// has them (true), or one feature after another in this file's own loop; the
// same bits. For tests.
extern bool kmeans_counted_means_in_lanes;
// Whether k-means over two-valued rows with kept bounds and counted centroids
// chooses the nearest centroids of eight rows at once, a row in each vector lane
// (true), or row after row; the same clusters and bounds. For tests.
extern bool kmeans_rows_chosen_in_lanes;
// Whether those eight rows' bounds are read into the lanes by 8 x 8 transposes
// (true) or gathered centroid by centroid; the same values. For tests.
extern bool kmeans_bounds_turned_in_lanes;
// Whether the centroid tables that the bound kernels read 64 bytes at a time
// start on a cache line (true), or 16 bytes into one; the same values. For tests.
extern bool kmeans_tables_on_lines;
// Whether the narrow lines of few fresh centroids are cleared as one run before
// they are filled (true), or lane by lane past the fresh ones, feature after
// feature; the same lines. For tests.
extern bool kmeans_narrow_lines_cleared_whole;
// Where a moved centroid's two-valued rows are summed, whether they are summed
// from their bits in 512-bit lanes where the processor has them (1), and in
// 256-bit registers where those do not serve (1); 0 each: the rows written out
// and summed as dense ones. The same bits. For tests.
extern int kmeans_two_valued_sums_in_wide_lanes;
extern int kmeans_two_valued_sums_avx2;
// Whether two-valued rows' bound terms are summed in 512-bit blocks where the
// processor has them (1), and, for a table of two blocks of lanes, in 256-bit
// registers where those do not serve (1); 0 each: the plain loop. The same
// clusters. For tests.
extern int kmeans_other_terms_in_wide_lanes;
extern int kmeans_other_terms_wide_avx2;
// Where two-valued rows' centroids are moved to means formed from counts, whether
// the counts are stepped and the nearest centroids chosen in 512-bit lanes where
// the processor has them (1), and in 256-bit registers where those do not serve
// (1); 0 each: the centroids summed row by row. The same clusters. For tests.
extern int kmeans_counted_centroids_in_wide_lanes;
extern int kmeans_counted_centroids_avx2;
// Whether, on the 256-bit road of counted centroids, rows with kept bounds are
// chosen four at a time (1) rather than one by one (0). The same clusters. For
// tests.
extern int kmeans_rows_chosen_in_quads;
// Test hook (NULL: none): called with the start of every centroid table of
// exception terms (two-valued rows) or of values made for a clustering.
extern void (*kmeans_table_hook)(const double *table);
