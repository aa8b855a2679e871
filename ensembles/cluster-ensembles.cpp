// The cluster-based ensemble and DELAK: members tied to k-means centroids.
#include "ensembles/cluster-ensembles.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/distance.h"
#include "core/error.h"
#include "core/matrix.h"
#include "core/parameters.h"
#include "core/vector.h"
#include "data/kmeans.h"
#include "ensembles/members.h"
#include "ensembles/trainer-frame.h"
#include "single/knn.h"
#include "single/learner.h"

namespace {

// A distance at most this puts an instance on a centroid.
constexpr double kOnCentroid = 1e-6;
// The vote of a centroid an instance lies on.
constexpr double kOnCentroidVote = 100000.0;

// A record of T clusters with empty member slots and weights 1.0.
ClusterEnsemble *NewClusterEnsemble(const GlobalParameters *params, int T, bool with_class,
                                    const char *function, const char *variable) {
  // The base name from which the labels of the single allocations are built, so that a failure
  // names the field it was for, such as "delak->alpha".
  const std::string name(variable);
  ClusterEnsemble *e;
  AllocateOrExit(&e, 1, function, name.c_str());
  // T is the number of slots allocated. TrainClusterBasedEnsemble lowers the count afterwards to
  // the clusters it keeps, while DELAK keeps T.
  e->count = T;
  e->base = params->multi_classifier_base_learner;
  e->cluster_class = nullptr;
  e->centroids = nullptr;
  e->centroids_index = nullptr;
  AllocateOrExit(&e->alpha, static_cast<uint32_t>(T), function, (name + "->alpha").c_str());
  AllocateOrExit(&e->bcs, static_cast<uint32_t>(T), function, (name + "->bcs").c_str());
  // Without with_class the array stays null, which FreeClusterBasedEnsemble tests before releasing
  // it.
  if (with_class)
    AllocateOrExit(&e->cluster_class, static_cast<uint32_t>(T), function, (name + "->bcs").c_str());
  for (int t = 0; t < T; t++) {
    e->alpha[t] = 1.0;
    // A null member marks a slot without a classifier; DelakOutput and FreeClusterBasedEnsemble
    // skip such slots, so it must be set before any training.
    e->bcs[t].any = nullptr;
    if (with_class) e->cluster_class[t] = -1;
  }
  return e;
}

// A centroid has its own index row only when the training data was sparse; otherwise null is
// passed for it. The feature mask limits the distance to the chosen features.
double CentroidDistance(const ClusterEnsemble *e, int t, const double *x, int n_features,
                        const int *x_index, const int *features) {
  return EuclideanDistanceSparseDataSubspace(x, e->centroids[t], n_features, x_index,
                                             e->centroids_index ? e->centroids_index[t] : nullptr,
                                             features);
}

}  // namespace

// Splits the training set with k-means and gives each non-empty cluster either a fixed class, when
// all its instances share one, or a member trained on its instances alone. The clusters are
// disjoint, so an instance takes part in one member at most.
ClusterEnsemble *TrainClusterBasedEnsemble(const GlobalParameters *params, double **data, int n,
                                           const int *labels, int n_features, int n_classes,
                                           int **sparse, const int *subset, const int *features) {
  const EnsembleSet set = {data, n, labels, n_features, n_classes, sparse, subset, features};
  // With no instances or a size of 0 or less, the result is an ensemble without clusters, and
  // k-means is not run.
  const int T = params->ensemble_size > 0 && n > 0 ? params->ensemble_size : 0;
  ClusterEnsemble *cluster_e =
      NewClusterEnsemble(params, T, true, "TrainClusterBasedEnsemble", "cluster_e");
  AllocateOrExit(&cluster_e->centroids, static_cast<uint32_t>(T), "TrainClusterBasedEnsemble",
                 "cluster_e->centroids");
  if (sparse)
    AllocateOrExit(&cluster_e->centroids_index, static_cast<uint32_t>(T),
                   "TrainClusterBasedEnsemble", "cluster_e->centroids_index");
  // The arrays keep room for T clusters, but none is filled yet, and release walks only the first
  // count slots.
  cluster_e->count = 0;
  if (T == 0) return cluster_e;

  int *partition, *sizes;
  AllocateOrExit(&partition, static_cast<uint32_t>(n), "TrainClusterBasedEnsemble; partition", "");
  AllocateOrExit(&sizes, static_cast<uint32_t>(T), "TrainClusterBasedEnsemble", "sizes");
  double **centroids = nullptr;
  int **centroids_index = nullptr;
  // The centroid rows come back in arrays separate from the record's, because empty clusters are
  // dropped while the rows are moved over.
  kMeans(params, partition, sizes, data, n, T, n_features, params->k_means_maximum_iterations,
         sparse, subset, &centroids, sparse ? &centroids_index : nullptr);

  // The instances grouped by cluster, each group in index order.
  int clustered = 0;
  // The sample gets one entry per clustered instance, so the code relies on sizes[i] being the
  // number of instances whose partition is i.
  for (int i = 0; i < T; i++) clustered += sizes[i];
  MemberArrays m{};
  AllocateMemberSample(&m, set, clustered, "TrainClusterBasedEnsemble");
  // Jobs are only collected in the loop and run together after it. They refer to the sample arrays
  // and to the record's slots, so both must stay in place until training returns.
  std::vector<MemberJob> jobs;
  std::vector<int> per_class(n_classes > 0 ? n_classes : 1);
  // w is the next free slot of the record and first the start of the current cluster in the
  // sample. For sizes 4, 0, 3 the kept clusters get slots 0 and 1 and the sample entries 0 to 3
  // and 4 to 6.
  int w = 0, first = 0;
  for (int i = 0; i < T; i++) {
    // An empty cluster's centroid is released here since the record never takes it over, and w
    // stays put so that the kept slots have no gaps.
    if (sizes[i] == 0) {
      FREE(centroids[i]);
      if (centroids_index) FREE(centroids_index[i]);
      continue;
    }
    // The row itself changes owner and is not copied; from here on FreeClusterBasedEnsemble
    // releases it.
    cluster_e->centroids[w] = centroids[i];
    if (centroids_index) cluster_e->centroids_index[w] = centroids_index[i];
    std::fill(per_class.begin(), per_class.end(), 0);
    int k = first;
    for (int j = 0; j < n; j++)
      if (partition[j] == i) {
        SetMemberEntry(&m, set, k++, j);
        per_class[labels[j]]++;
      }
    // The last class seen is kept in only, which is meaningful just when the count ends at 1.
    int classes_present = 0, only = -1;
    for (int c = 0; c < n_classes; c++)
      if (per_class[c] > 0) {
        classes_present++;
        only = c;
      }
    // Class counts 0, 5, 0 give the fixed class 1 and no job, so the member slot stays null;
    // counts 2, 5, 0 give -1 and a job.
    if (classes_present == 1) {
      cluster_e->cluster_class[w] = only;
    } else {
      cluster_e->cluster_class[w] = -1;
      jobs.push_back(MemberJobOf(m, first, sizes[i], &cluster_e->bcs[w]));
    }
    first = k;
    w++;
  }
  cluster_e->count = w;
  TrainMembersInParallel(params, cluster_e->base, set, jobs.data(), static_cast<int>(jobs.size()));

  FreeMemberArrays(&m);
  FREE(partition);
  FREE(sizes);
  // Only the outer arrays go here, as each row was either handed to the record or released with
  // its empty cluster.
  FREE(centroids);
  if (centroids_index) FREE(centroids_index);
  return cluster_e;
}

// The cluster with the nearest centroid answers alone: a pure one gives its class probability 1, a
// mixed one asks its member. An ensemble without clusters answers class 0 with all probabilities
// 0.
int ClusterBasedEnsembleOutput(const GlobalParameters *params, const ClusterEnsemble *cluster_e,
                               const double *x, int n_features, int n_classes, const int *x_index,
                               const int *features, double **train_data, int n_train,
                               const int *train_labels, const int *train_subset, int true_label,
                               int **train_sparse, double *probabilities, double *margin) {
  std::vector<double> p(n_classes > 0 ? n_classes : 1, 0.0);
  int nearest = -1;
  double best = 0.0;
  for (int t = 0; t < cluster_e->count; t++) {
    const double d = CentroidDistance(cluster_e, t, x, n_features, x_index, features);
    // The strict comparison leaves a tie with the lower slot.
    if (nearest < 0 || d < best) {
      nearest = t;
      best = d;
    }
  }
  int answer = 0;
  if (nearest >= 0 && cluster_e->cluster_class[nearest] >= 0) {
    answer = cluster_e->cluster_class[nearest];
    p[answer] = 1.0;
  } else if (nearest >= 0) {
    answer = ClassifierProbabilities(params, cluster_e->base, x, n_features, n_classes, x_index,
                                     features, train_data, n_train, train_labels, train_subset,
                                     &cluster_e->bcs[nearest], true_label, nullptr, -1,
                                     train_sparse, p.data(), nullptr);
  }
  if (probabilities)
    for (int c = 0; c < n_classes; c++) probabilities[c] = p[c];
  if (margin) {
    // A pure cluster has no competing scores, so its margin is 1 for a right answer and -1 for a
    // wrong one.
    if (nearest >= 0 && cluster_e->cluster_class[nearest] >= 0)
      *margin = answer == true_label ? 1.0 : -1.0;
    else
      *margin = ScoreMargin(p.data(), n_classes, answer, true_label);
  }
  return answer;
}

// Releases what the record holds, but not the record itself. It serves DELAK too, whose record has
// the same layout without cluster_class.
void FreeClusterBasedEnsemble(ClusterEnsemble *cluster_e, const GlobalParameters *params,
                              int n_classes, int n_features) {
  FREE(cluster_e->alpha);
  for (int t = 0; t < cluster_e->count; t++) {
    // A pure cluster, and a DELAK member of an empty sample, have no member.
    if (cluster_e->bcs[t].any != nullptr)
      ClassifierFree(params, &cluster_e->bcs[t], cluster_e->base, n_classes, n_features, nullptr);
    FREE(cluster_e->centroids[t]);
    if (cluster_e->centroids_index) FREE(cluster_e->centroids_index[t]);
  }
  if (cluster_e->cluster_class) FREE(cluster_e->cluster_class);
  FREE(cluster_e->bcs);
  FREE(cluster_e->centroids);
  if (cluster_e->centroids_index) FREE(cluster_e->centroids_index);
}

// Uses k-means only for its centroids and then collects up to m neighbours of each centroid into
// samples[t]. The partition is discarded, so samples may overlap and an instance can serve several
// members.
void kMeansSampling(const GlobalParameters *params, double **data, int n, int **sparse,
                    const int *subset, int n_features, int T, int **samples, int m,
                    double ***centroids, int ***centroids_index, const int *features,
                    const int *labels, int n_classes) {
  int *partition, *sizes;
  AllocateOrExit(&partition, static_cast<uint32_t>(n), "kMeansSampling; partition", "");
  AllocateOrExit(&sizes, static_cast<uint32_t>(T), "kMeansSampling", "sizes");
  kMeans(params, partition, sizes, data, n, T, n_features, params->k_means_maximum_iterations,
         sparse, subset, centroids, sparse ? centroids_index : nullptr);
#pragma omp parallel for schedule(dynamic, 1)
  // Each pass writes only its own row of samples, so the centroids can be handled in parallel.
  for (int t = 0; t < T; t++)
    kNNCategory((*centroids)[t], data, features, n, m, n_features, labels, n_classes, samples[t],
                subset, nullptr, nullptr, -1, sparse, sparse ? (*centroids_index)[t] : nullptr);
  FREE(partition);
  FREE(sizes);
}

DelakEnsemble *TrainDelak(const GlobalParameters *params, double **data, int n, const int *labels,
                          int n_features, int n_classes, int **sparse, const int *subset,
                          const int *features) {
  const EnsembleSet set = {data, n, labels, n_features, n_classes, sparse, subset, features};
  const int T = params->ensemble_size > 0 && n > 0 ? params->ensemble_size : 0;
  DelakEnsemble *delak = NewClusterEnsemble(params, T, false, "TrainDelak", "delak");
  if (T == 0) {
    // kMeansSampling, which otherwise supplies the centroids, is not reached here, and the release
    // passes this pointer to FREE without a test.
    AllocateOrExit(&delak->centroids, 0, "TrainDelak", "delak->centroids");
    return delak;
  }
  const double phi = params->delak_phi;
  // The sample size is the same for every centroid and is cut to a whole number: n = 150 and phi =
  // 0.25 give 37. When it is 0, no member is trained.
  const int m = n * phi > 0.0 ? static_cast<int>(n * phi) : 0;
  int **samples;
  AllocateIntegerMatrix(&samples, T, m);
  kMeansSampling(params, data, n, sparse, subset, n_features, T, samples, m, &delak->centroids,
                 &delak->centroids_index, features, labels, n_classes);

  MemberArrays local{};
  // Centroid t owns the m entries from t * m on; with m = 37, centroid 2 starts at entry 74. The
  // fixed blocks keep the samples apart even when some are not full.
  AllocateMemberSample(&local, set, T * m, "TrainDelak");
  std::vector<MemberJob> jobs;
  for (int t = 0; t < T; t++) {
    int size = 0;
    // Negative entries hold no instance and are skipped. As size grows only for kept ones, they
    // lie together at the start of the block, as the job expects.
    for (int j = 0; j < m; j++)
      if (samples[t][j] >= 0) SetMemberEntry(&local, set, t * m + size++, samples[t][j]);
    if (size > 0) jobs.push_back(MemberJobOf(local, t * m, size, &delak->bcs[t]));
  }
  TrainMembersInParallel(params, delak->base, set, jobs.data(), static_cast<int>(jobs.size()));
  FreeMemberArrays(&local);
  FreeIntegerMatrix(&samples, T);
  return delak;
}

// Every trained member votes for its class with the inverse of its centroid's distance to x, so
// near members count more: distances 0.5 and 0.25 give votes of 2 and 4.
int DelakOutput(const GlobalParameters *params, const DelakEnsemble *delak, const double *x,
                int n_features, int n_classes, const int *x_index, const int *features,
                double **train_data, int n_train, const int *train_labels, const int *train_subset,
                int true_label, int **train_sparse, double *probabilities, double *margin) {
  std::vector<double> votes(n_classes > 0 ? n_classes : 1, 0.0);
  for (int t = 0; t < delak->count; t++) {
    if (delak->bcs[t].any == nullptr) continue;
    const int c = ClassifierOutput(params, delak->base, x, n_features, n_classes, x_index, features,
                                   train_data, n_train, train_labels, train_subset, &delak->bcs[t],
                                   true_label, nullptr, -1, train_sparse, nullptr);
    const double d = CentroidDistance(delak, t, x, n_features, x_index, features);
    // The fixed vote avoids a division by zero when x lies on the centroid. A class outside the
    // range adds no vote.
    if (c >= 0 && c < n_classes) votes[c] += d > kOnCentroid ? 1.0 / d : kOnCentroidVote;
  }
  return ScoreOutput(votes.data(), n_classes, true_label, probabilities, margin);
}

// ---- The records of the learner table ---------------------------------------------

const LearnerFamily kClusterBasedLearners = EnsembleFamily(
    "ClusterBased", TrainFrameLearner<TrainClusterBasedEnsemble>,
    FrameLearnerOutput<ClusterBasedEnsembleOutput>, FrameLearnerMargin<ClusterBasedEnsembleOutput>,
    FreeFrameLearner<FreeClusterBasedEnsemble>);
// DELAK shares the release function with the cluster-based ensemble because both records come from
// NewClusterEnsemble.
const LearnerFamily kDelakLearners =
    EnsembleFamily("DELAK", TrainFrameLearner<TrainDelak>, FrameLearnerOutput<DelakOutput>,
                   FrameLearnerMargin<DelakOutput>, FreeFrameLearner<FreeClusterBasedEnsemble>);
