// LAML-kNN, locally adaptive ML-kNN: the training set is split into k-means
// clusters in feature space (kMeansSparse, data/kmeans.h) and every cluster gets
// an ML-kNN model trained on its members only. A query is classified by the model
// of the cluster whose centroid is nearest, its neighbours searched among that
// cluster's members (GetkNeighborsForMLWithPartition, multilabel/mlknn.h).
//
// The record serves three users: method 3 of the method table, LAML-ksNN
// (multilabel/laml-ksnn.h, which embeds it and gives every cluster a k per label),
// and searches that create, cluster, train and release many records themselves
// (the LAML-kNN instance selection). Such a search:
//   1. CreateLAMLkNNClassifier(&r, n, index, features, largest k, most clusters, L);
//   2. per candidate: lowers r.k and r.n_clusters (never above the creation
//      values) and trains with TrainLocallyAdaptiveMultiLabelkNearestNeighbors(...,
//      create = false), which clusters anew with its selection vector; or clusters
//      itself with kMeansSparse into r.centroids, r.centroids_index and r.partition
//      and trains the cluster models with TrainLAMLClusterModels;
//   3. classifies through LocallyAdaptiveMultiLabelkNearestNeighbors (read-only on
//      the record, so many threads may classify with one record at once);
//   4. releases with FreeLAMLkNN.
// Different records may be trained in parallel; randomness comes from
// core/random.h (the k-means seeding at training, and the redraw of a query whose
// nearest cluster has no model, which draws from a generator of its own seeded by
// the record and the query's row, so the answers do not depend on the threads).
#pragma once

struct GlobalParameters;
struct MLMethodFamily;

// The family record of the method table: LAML-kNN (method 3).
extern const MLMethodFamily kLAMLkNNMethods;

// The LAML-kNN model. For method 3 it lies in the leading words of MLClassifier.
// Cluster c's tables {k, prior[c], post_0[c], post_1[c]} are exactly an ML-kNN
// model (MLkNNClassifier), used in place.
struct LAMLkNNClassifier {
  int k;                     // neighbours of every cluster model; rows hold k + 1 counts
  int n_clusters;            // current number of clusters (at most `capacity`)
  int *partition;            // [n] cluster of each training instance, -1 when left out
  double **centroids;        // [capacity][features + 1] dense centroid or SparseRow values
  double **prior;            // [capacity][L]
  double ***post_0;          // [capacity][L][k + 1]
  double ***post_1;          // [capacity][L][k + 1]
  int **centroids_index;     // [capacity][features + 2] SparseRow index rows; NULL for dense
  unsigned char clustered;   // 1 when partition and centroids are current
  int capacity;              // cluster rows allocated at creation
  unsigned char *has_model;  // [capacity] 1 when the last training filled the cluster's tables
  unsigned draw_seed;        // seeds the redraws of a query whose cluster has no model
};

// Allocates partition (n), `n_clusters` centroid rows (and centroid index rows when
// `index` is given: index only tells sparse data from dense), and per cluster the
// prior (L) and posterior tables (L rows of k + 1), all zero; no cluster has a
// model. Sets k, n_clusters, capacity = n_clusters and clustered = 0. A number of
// clusters below 1 or a k below 0 ends the run with status 6; allocation failures
// with status 4 ("CreateLAMLkNNClassifier: partition", ...).
void CreateLAMLkNNClassifier(LAMLkNNClassifier *lamlknn, int n, int **index, int n_features, int k,
                             int n_clusters, int L);

// Trains LAML-kNN on the n training instances (dense rows, or SparseRow value rows
// with their index rows; S: selection vector or NULL, whose entries weigh the
// instances in the clustering and in the cluster models; cache: the training set's
// neighbour-order matrix or NULL). With `create` the record is first created with
// k and n_clusters; otherwise the record's own k and n_clusters hold. The training
// always clusters anew (kMeansSparse with "k-Means maximum iterations"), then
// trains every cluster with members (TrainLAMLClusterModels). With "Time all" the
// seconds of the clustering, of each cache translation and of each cluster model go
// to standard output. A per-label selection ends the run with status 1 ("Per label
// prototype selection for LAML-kNN").
void TrainLocallyAdaptiveMultiLabelkNearestNeighbors(GlobalParameters *params, double **data, int n,
                                                     int **labels, int *n_labels, int L, int *S,
                                                     int n_features, int **index,
                                                     int **per_label_selection,
                                                     LAMLkNNClassifier *lamlknn, int **cache, int k,
                                                     int n_clusters, bool create);

// Trains the model of every current cluster from the record's partition: the
// members (instances whose partition entry is the cluster, in instance order) are
// handed to ML-kNN (ks NULL, with k) or, with ks, to ML-ksNN with the cluster's k
// row ks[c] (a row whose first entry is -1 is searched on the members first), with
// their S entries (1 without S) and, with a cache, the member-local cache
// (TranslateCache). A cluster without members gets no model. Should a k exceed the
// tables, every cluster's rows grow and k is raised. `function` names the caller
// in allocation messages ("<function>: cl_data", ...). With `time_all` each
// cluster's seconds go to standard output.
void TrainLAMLClusterModels(GlobalParameters *params, double **data, int n, int **labels,
                            int *n_labels, int L, int *S, int n_features, int **index,
                            LAMLkNNClassifier *lamlknn, int **cache, int **ks, const char *function,
                            bool time_all);

// Classifies x (value row, index row x_index or NULL) with a trained record: the
// nearest centroid chooses the cluster (ties to the lower number); a cluster
// without a model is replaced by clusters drawn at random, at most 2 x n_clusters
// draws, and then by the nearest cluster that has a model; when no cluster has one
// the query gets no label and zero scores. The cluster's ML-kNN model (with ks
// NULL) or ML-ksNN model (with ks, the records' k rows) classifies x among the
// cluster's members: relevant labels ascending into out_labels[L], their number
// into *out_count, L normalised scores into out_scores. `row` is x's row of the
// cache (and seeds the redraws). Reads the record only. A per-label selection ends
// the run with status 1.
void LocallyAdaptiveMultiLabelkNearestNeighbors(const GlobalParameters *params, const double *x,
                                                double **data, int n, int **labels, int *n_labels,
                                                int L, int *out_labels, int *out_count,
                                                const int *S, double *out_scores, int n_features,
                                                const int *x_index, int **index, int **cache,
                                                int row, int **per_label_selection,
                                                const LAMLkNNClassifier *lamlknn, int **ks);

// As LocallyAdaptiveMultiLabelkNearestNeighbors, with cluster `excluded` treated as
// having no model (-1: none): how a model trained without the only member of that
// cluster classifies it.
void ClassifyLAMLWithoutCluster(const GlobalParameters *params, const double *x, double **data,
                                int n, int **labels, int *n_labels, int L, int *out_labels,
                                int *out_count, const int *S, double *out_scores, int n_features,
                                const int *x_index, int **index, int **cache, int row,
                                const LAMLkNNClassifier *lamlknn, int **ks, int excluded);

// Releases what the record holds (every cluster row allocated at creation, whatever
// the current number of clusters), leaving NULLs; the record block itself stays.
// A missing block ends the run with status 4, "Attempt to free NULL pointer".
void FreeLAMLkNN(LAMLkNNClassifier *lamlknn, int L);

// The member-local cache of one cluster: for every training instance j in order
// whose translation entry is not -1 (the members, in member order), the next row
// of `out` lists the members in the order of cache row j, each as its member
// number; other instances are left out. A cache that ranks each instance last in
// its own row gives a member-local cache that does the same.
void TranslateCache(const int *translation, int **cache, int **out, int n);
