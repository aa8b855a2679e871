// Two local ensembles on the k-means clusters of the training set, trainers of the
// common frame (ensembles/trainer-frame.h) with one record and one release.
//
// - The cluster-based ensemble ("ClusterBased", 79): k-means into "Ensemble size"
//   clusters; every non-empty cluster keeps its centroid and either its single
//   class (a pure cluster) or a member trained on its instances. An instance is
//   answered by the cluster of the nearest centroid.
// - DELAK (84): k-means into "Ensemble size" clusters; member t learns the
//   (int)(n "DELAK phi") training instances nearest to centroid t, and every member
//   votes for its class with the inverse of the instance's distance to its centroid.
//
// The members of both train side by side (TrainMembersInParallel,
// ensembles/members.h), after k-means and the samples are drawn.
#pragma once

struct GlobalParameters;
union LearnerModel;

// The record. DELAK's (DelakEnsemble) has no `cluster_class`.
struct ClusterEnsemble {
  int count;              // clusters kept (non-empty ones; DELAK: "Ensemble size")
  int *cluster_class;     // [count] the class of a pure cluster, -1 when it has a member; or NULL
  double *alpha;          // [count] 1.0 each, not read by the outputs
  LearnerModel *bcs;      // [count] the members (the slot of a pure cluster stays empty)
  int base;               // "Multi-classifier base learner"
  double **centroids;     // [count] centroid rows as kMeans returns them (data/kmeans.h)
  int **centroids_index;  // [count] their index rows for sparse data, else NULL
};
using DelakEnsemble = ClusterEnsemble;

// Allocation failures: status 4, "TrainClusterBasedEnsemble: <variable>" and those
// of kMeans. "Ensemble size" below 1 or an empty training set gives a record
// without clusters, which answers class 0.
ClusterEnsemble *TrainClusterBasedEnsemble(const GlobalParameters *params, double **data, int n,
                                           const int *labels, int n_features, int n_classes,
                                           int **sparse, const int *subset, const int *features);

// The nearest cluster's answer: its class with probability 1 and margin +-1 for a
// pure cluster, else its member's class with the member's scores (margin from
// them as ScoreMargin, ensembles/trainer-frame.h). Ties go to the earlier cluster.
int ClusterBasedEnsembleOutput(const GlobalParameters *params, const ClusterEnsemble *cluster_e,
                               const double *x, int n_features, int n_classes, const int *x_index,
                               const int *features, double **train_data, int n_train,
                               const int *train_labels, const int *train_subset, int true_label,
                               int **train_sparse, double *probabilities, double *margin);

// Releases what the record owns (its weights, class array, members, centroid rows
// and arrays); a missing weight array or centroid row ends the run with status 4,
// "Attempt to free NULL pointer". The record block stays. Serves DELAK as well.
void FreeClusterBasedEnsemble(ClusterEnsemble *cluster_e, const GlobalParameters *params,
                              int n_classes, int n_features);

// k-means into T clusters of the instances inside the mask, then row t of
// `samples` (T rows of m ints) receives the m training instances nearest to
// centroid t (kNNCategory's order; -1 where fewer are eligible). The centroid rows
// (and their index rows for sparse data) become the caller's. Allocation failures:
// status 4, "kMeansSampling; partition" and those of kMeans.
void kMeansSampling(const GlobalParameters *params, double **data, int n, int **sparse,
                    const int *subset, int n_features, int T, int **samples, int m,
                    double ***centroids, int ***centroids_index, const int *features,
                    const int *labels, int n_classes);

// A member per centroid on its sample; a member whose sample is empty
// ((int)(n "DELAK phi") below 1) is not trained and does not vote. Allocation
// failures: status 4, "TrainDelak: <variable>".
DelakEnsemble *TrainDelak(const GlobalParameters *params, double **data, int n, const int *labels,
                          int n_features, int n_classes, int **sparse, const int *subset,
                          const int *features);

// Every member votes for its class with 1 / d, d the distance from x to its
// centroid (100000 when d is at most 1e-6); probabilities: the votes over their sum;
// the first class of most votes (class 0 without votes).
int DelakOutput(const GlobalParameters *params, const DelakEnsemble *delak, const double *x,
                int n_features, int n_classes, const int *x_index, const int *features,
                double **train_data, int n_train, const int *train_labels, const int *train_subset,
                int true_label, int **train_sparse, double *probabilities, double *margin);

// The learner table's records (single/learner-family.h).
struct LearnerFamily;
extern const LearnerFamily kClusterBasedLearners;
extern const LearnerFamily kDelakLearners;
