// LAML-kNN, locally adaptive ML-kNN: ML-kNN (Zhang and Zhou, Pattern Recognition
// 40(7), 2007) trained per k-means cluster of the feature space. The training set
// is partitioned by kMeansSparse; cluster c's prior and posterior tables are
// ML-kNN's, built on the k nearest other members of c of every member; a query
// takes the model of its nearest centroid and counts label holders among its k
// nearest members of that cluster. With one cluster the method is ML-kNN.
#include "multilabel/laml-knn.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/distance.h"
#include "core/error.h"
#include "core/matrix.h"
#include "core/parameters.h"
#include "core/random.h"
#include "data/kmeans.h"
#include "multilabel/ml-method-family.h"
#include "multilabel/mlknn.h"
#include "multilabel/mlksnn.h"

namespace {

// Draws of another cluster per cluster of the record, before a query whose nearest
// cluster has no model falls back to the nearest cluster that has one.
constexpr int kRedrawsPerCluster = 2;

// Works in whole seconds, so a stage that starts and ends within the same second is reported as 0.
long SecondsSince(time_t start) { return static_cast<long>(time(nullptr) - start); }

// Only a null pointer passes. Training and classification both call this before they touch the
// record, so a refused run has allocated and changed nothing in it.
void RefusePerLabelSelection(int **per_label_selection) {
  if (per_label_selection != nullptr) {
    OnErrorExit(kNotYetImplemented, "Per label prototype selection for LAML-kNN");
  }
}

// The maximum starts at 0, so the result is never negative: {3, 7, 5} gives 7, while a row of -1
// entries or L = 0 gives 0. A row length computed as result + 1 is therefore at least 1.
int LargestK(const int *ks, int L) {
  int kmax = 0;
  for (int l = 0; l < L; l++) kmax = std::max(kmax, ks[l]);
  return kmax;
}

// Gives every cluster row except `except` posterior rows of new_k + 1 counts,
// keeping the counts they hold, and raises the record's k to new_k.
void GrowClusterRows(LAMLkNNClassifier *lamlknn, int L, int new_k, int except) {
  // The present row length has to come from the old k, which is overwritten only after every row
  // has been replaced.
  const int old_length = lamlknn->k + 1;
  // Runs over capacity, not n_clusters: one k describes all rows of the record, and a later
  // training with more clusters would otherwise meet rows that are too short.
  for (int c = 0; c < lamlknn->capacity; c++) {
    // The skipped cluster is one whose rows already have the new length. With -1 no cluster is
    // skipped.
    if (c == except) continue;
    for (double ***table : {&lamlknn->post_0[c], &lamlknn->post_1[c]}) {
      for (int l = 0; l < L; l++) {
        double *row = nullptr;
        AllocateOrExit(&row, static_cast<uint32_t>(new_k + 1), "CreateLAMLkNNClassifier",
                       "lamlknn->post_0[i][j]");
        // Going from k = 2 to new_k = 4, entries 0 to 2 are copied and entries 3 and 4 become 0.
        // Reading past old_length would run off the old row.
        for (int j = 0; j <= new_k; j++) row[j] = j < old_length ? (*table)[l][j] : 0.0;
        FREE((*table)[l]);
        (*table)[l] = row;
      }
    }
  }
  lamlknn->k = new_k;
}

// The number c must be a valid cluster row. An `excluded` of -1 equals no cluster, so then the
// flag alone decides.
bool HasModel(const LAMLkNNClassifier *lamlknn, int c, int excluded) {
  return c != excluded && lamlknn->has_model[c] != 0;
}

// The first cluster at the smallest distance from x, among those with a model
// when `with_model` is set (-1 when there is none).
int NearestCluster(const LAMLkNNClassifier *lamlknn, const double *x, const int *x_index,
                   int n_features, bool with_model, int excluded) {
  int best = -1;
  double best_distance = 0.0;
  for (int c = 0; c < lamlknn->n_clusters; c++) {
    // Without `with_model` the excluded cluster still competes, so the caller can learn that the
    // nearest cluster is unusable and react to it.
    if (with_model && !HasModel(lamlknn, c, excluded)) continue;
    const int *c_index =
        lamlknn->centroids_index != nullptr ? lamlknn->centroids_index[c] : nullptr;
    const double d =
        EuclideanDistanceSparseData(x, lamlknn->centroids[c], n_features, x_index, c_index);
    // The test on best accepts the first candidate whatever its distance, and the strict
    // comparison keeps the lower number on a tie: distances 2.0, 1.5, 1.5 give cluster 1.
    if (best < 0 || d < best_distance) {
      best = c;
      best_distance = d;
    }
  }
  return best;
}

// The cluster whose model classifies x: the nearest one, or, when it has no model,
// one drawn uniformly among all clusters until a drawn one has a model, at most
// kRedrawsPerCluster x n_clusters draws; then the nearest cluster with a model.
// The draws come from a generator seeded by the record and the query's row, so a
// query gets the same cluster whichever thread classifies it.
int ChooseCluster(const LAMLkNNClassifier *lamlknn, const double *x, const int *x_index,
                  int n_features, int row, int excluded) {
  const int nearest = NearestCluster(lamlknn, x, x_index, n_features, false, excluded);
  // A negative result here means that there are no clusters at all, so there is nothing to draw
  // from either.
  if (nearest < 0 || HasModel(lamlknn, nearest, excluded)) return nearest;
  MemberRandomState state;
  // Adding 1 lets row 0 alter the seed too, since a factor of 0 would leave draw_seed as it is.
  // The product is unsigned, so overflow wraps around in a defined way.
  SeedMemberRandomState(&state,
                        lamlknn->draw_seed ^ (static_cast<unsigned>(row + 1) * 2654435761u));
  {
    // The scope lives only in this block, so it ends both on the early return and before the
    // fallback search below.
    MemberRandomScope scope(&state);
    // With 5 clusters this allows 10 draws. They are made with replacement, so the same modelless
    // clusters can come up each time, which is why a fallback must follow.
    const int draws = kRedrawsPerCluster * lamlknn->n_clusters;
    for (int d = 0; d < draws; d++) {
      // The upper bound keeps the index inside has_model even if a draw came out equal to
      // n_clusters.
      const int c = std::min(RandomIndex(0, lamlknn->n_clusters), lamlknn->n_clusters - 1);
      if (HasModel(lamlknn, c, excluded)) return c;
    }
  }
  return NearestCluster(lamlknn, x, x_index, n_features, true, excluded);
}

// Common path of both public classifiers, which differ in `excluded` only: choose a cluster, wrap
// its tables as an ML-kNN model without copying them, and let ML-kNN classify within that cluster.
// With ks, the largest k of the cluster's row must fit its tables, which training ensures by
// growing them.
void ClassifyGeneric(const GlobalParameters *params, const double *x, double **data, int n,
                     int **labels, int *n_labels, int L, int *out_labels, int *out_count,
                     const int *S, double *out_scores, int n_features, const int *x_index,
                     int **index, int **cache, int row, const LAMLkNNClassifier *lamlknn, int **ks,
                     int excluded) {
  const int c = ChooseCluster(lamlknn, x, x_index, n_features, row, excluded);
  if (c < 0) {
    // No cluster has a model (no instance took part in the training).
    *out_count = 0;
    // The scores are cleared because a caller reads all L of them. out_labels stays unwritten, as
    // a count of 0 says that none of its entries hold a label.
    for (int l = 0; l < L; l++) out_scores[l] = 0.0;
    return;
  }
  // A record of its own: the classifier writes the largest k of ks into it.
  MLkNNClassifier view{ks != nullptr ? LargestK(ks[c], L) : lamlknn->k, lamlknn->prior[c],
                       lamlknn->post_0[c], lamlknn->post_1[c]};
  // The whole training set goes in together with the partition and c, so `row`, the cache and the
  // neighbours keep training-set numbers here. Training differs: it passes compact arrays of
  // members with numbers of their own.
  MultiLabelkNearestNeighbors(params, x, data, n, labels, n_labels, L, out_labels, out_count, S,
                              out_scores, n_features, x_index, index, cache, row, &view, nullptr,
                              ks != nullptr ? ks[c] : nullptr, lamlknn->partition, c, nullptr);
}

}  // namespace

// ---------------------------------------------------------------------------
// Record
// ---------------------------------------------------------------------------

void CreateLAMLkNNClassifier(LAMLkNNClassifier *lamlknn, int n, int **index, int n_features, int k,
                             int n_clusters, int L) {
  // Both arguments are checked before the first allocation. A k of 0 is allowed and gives
  // posterior rows of a single count.
  if (n_clusters < 1) OnErrorExit(kInvalidArguments, "LAML-kNN number of clusters below 1");
  if (k < 0) OnErrorExit(kInvalidArguments, "LAML-kNN k below 0");
  lamlknn->k = k;
  lamlknn->n_clusters = n_clusters;
  // n_clusters may be lowered later for a smaller training, while capacity keeps the number of
  // rows that exist and must be released.
  lamlknn->capacity = n_clusters;
  lamlknn->clustered = 0;
  lamlknn->draw_seed = 0;
  AllocateOrExit(&lamlknn->partition, static_cast<uint32_t>(n), "CreateLAMLkNNClassifier",
                 "partition");
  // -1 equals no cluster number, so an instance that keeps it is a member of no cluster.
  for (int i = 0; i < n; i++) lamlknn->partition[i] = -1;
  AllocateOrExit(&lamlknn->centroids, static_cast<uint32_t>(n_clusters), "CreateLAMLkNNClassifier",
                 "lamlknn->centroids");
  // Null marks dense data. The distance search and the release both test this pointer, so it must
  // be set even when no index rows are made.
  lamlknn->centroids_index = nullptr;
  if (index != nullptr) {
    AllocateOrExit(&lamlknn->centroids_index, static_cast<uint32_t>(n_clusters),
                   "CreateLAMLkNNClassifier", "lamlknn->centroids_index");
  }
  for (int c = 0; c < n_clusters; c++) {
    AllocateOrExit(&lamlknn->centroids[c], static_cast<uint32_t>(n_features + 1),
                   "CreateLAMLkNNClassifier", "lamlknn->centroids[i]");
    for (int f = 0; f <= n_features; f++) lamlknn->centroids[c][f] = 0.0;
    if (index != nullptr) {
      AllocateOrExit(&lamlknn->centroids_index[c], static_cast<uint32_t>(n_features + 2),
                     "CreateLAMLkNNClassifier", "lamlknn->centroids_index[i]");
      lamlknn->centroids_index[c][0] = 0;
      lamlknn->centroids_index[c][1] = -1;
    }
  }
  AllocateOrExit(&lamlknn->prior, static_cast<uint32_t>(n_clusters), "CreateLAMLkNNClassifier",
                 "lamlknn->prior");
  AllocateOrExit(&lamlknn->post_0, static_cast<uint32_t>(n_clusters), "CreateLAMLkNNClassifier",
                 "lamlknn->post_0");
  AllocateOrExit(&lamlknn->post_1, static_cast<uint32_t>(n_clusters), "CreateLAMLkNNClassifier",
                 "lamlknn->post_1");
  AllocateOrExit(&lamlknn->has_model, static_cast<uint32_t>(n_clusters), "CreateLAMLkNNClassifier",
                 "lamlknn->has_model");
  for (int c = 0; c < n_clusters; c++) {
    // Until a training sets a flag, no cluster can be chosen, so a query on a fresh record gets no
    // label and zero scores.
    lamlknn->has_model[c] = 0;
    AllocateOrExit(&lamlknn->prior[c], static_cast<uint32_t>(L), "CreateLAMLkNNClassifier",
                   "lamlknn->prior[i]");
    AllocateOrExit(&lamlknn->post_0[c], static_cast<uint32_t>(L), "CreateLAMLkNNClassifier",
                   "lamlknn->post_0[i]");
    AllocateOrExit(&lamlknn->post_1[c], static_cast<uint32_t>(L), "CreateLAMLkNNClassifier",
                   "lamlknn->post_1[i]");
    for (int l = 0; l < L; l++) {
      lamlknn->prior[c][l] = 0.0;
      // Among k neighbours a label can have 0 to k holders, which makes k + 1 cases: k = 3 needs 4
      // counts.
      AllocateOrExit(&lamlknn->post_0[c][l], static_cast<uint32_t>(k + 1),
                     "CreateLAMLkNNClassifier", "lamlknn->post_0[i][j]");
      AllocateOrExit(&lamlknn->post_1[c][l], static_cast<uint32_t>(k + 1),
                     "CreateLAMLkNNClassifier", "lamlknn->post_1[i][j]");
      for (int j = 0; j <= k; j++) lamlknn->post_0[c][l][j] = lamlknn->post_1[c][l][j] = 0.0;
    }
  }
}

// L must be the value used at creation, because the record does not store it and the posterior
// rows are released by it. Inner rows go before the arrays that point to them.
void FreeLAMLkNN(LAMLkNNClassifier *lamlknn, int L) {
  FREE(lamlknn->partition);
  for (int c = 0; c < lamlknn->capacity; c++) {
    FREE(lamlknn->prior[c]);
    for (int l = 0; l < L; l++) {
      FREE(lamlknn->post_0[c][l]);
      FREE(lamlknn->post_1[c][l]);
    }
    FREE(lamlknn->post_0[c]);
    FREE(lamlknn->post_1[c]);
    FREE(lamlknn->centroids[c]);
    if (lamlknn->centroids_index != nullptr) FREE(lamlknn->centroids_index[c]);
  }
  FREE(lamlknn->prior);
  FREE(lamlknn->post_0);
  FREE(lamlknn->post_1);
  FREE(lamlknn->has_model);
  FREE(lamlknn->centroids);
  if (lamlknn->centroids_index != nullptr) FREE(lamlknn->centroids_index);
}

// Example with n = 4 and members 1 and 3: translation is {-1, 0, -1, 1}, and cache row 1 = {3, 0,
// 2, 1} becomes row 0 of out = {1, 0}. Each row of out needs room for as many entries as there are
// members.
void TranslateCache(const int *translation, int **cache, int **out, int n) {
  int w = 0;
  for (int j = 0; j < n; j++) {
    // w does not advance for a non-member, so the rows of out stay packed and row w belongs to
    // member w.
    if (translation[j] == -1) continue;
    int m = 0;
    for (int p = 0; p < n; p++) {
      const int b = cache[j][p];
      // The sign test comes first because a negative entry must not index translation. Entries of
      // out beyond m keep what they held, so only the first m are meaningful.
      if (b >= 0 && translation[b] != -1) out[w][m++] = translation[b];
    }
    w++;
  }
}

// ---------------------------------------------------------------------------
// Training
// ---------------------------------------------------------------------------

void TrainLAMLClusterModels(GlobalParameters *params, double **data, int n, int **labels,
                            int *n_labels, int L, int *S, int n_features, int **index,
                            LAMLkNNClassifier *lamlknn, int **cache, int **ks, const char *function,
                            bool time_all) {
  // The seed of the redraws of queries whose cluster has no model: one draw of the
  // calling thread per training.
  lamlknn->draw_seed = static_cast<unsigned>(RandomDraw());
  // Clears every allocated row, as the record may be trained again: a cluster that has no members
  // this time still holds old tables and must not pass for trained.
  for (int c = 0; c < lamlknn->capacity; c++) lamlknn->has_model[c] = 0;
  const uint32_t rows = static_cast<uint32_t>(n);
  double **cl_data = nullptr;
  int **cl_index = nullptr, **cl_labels = nullptr, **local_cache = nullptr;
  int *cl_n_labels = nullptr, *cl_S = nullptr, *translation = nullptr;
  // Each array has n entries because one cluster may hold the whole training set, and all clusters
  // reuse them in turn. They hold pointers to the caller's rows, so the release at the end frees
  // the arrays but not the rows.
  AllocateOrExit(&cl_data, rows, function, "cl_data");
  if (index != nullptr) AllocateOrExit(&cl_index, rows, function, "cl_index");
  AllocateOrExit(&cl_labels, rows, function, "cl_labels");
  AllocateOrExit(&cl_n_labels, rows, function, "cl_n_labels");
  AllocateOrExit(&cl_S, rows, function, "cl_S");
  AllocateOrExit(&translation, rows, function, "translation");
  if (cache != nullptr && n > 0) AllocateCacheMatrix(&local_cache, n, n);

  for (int c = 0; c < lamlknn->n_clusters; c++) {
    int w = 0;
    for (int j = 0; j < n; j++) {
      // Reset for each cluster, or members of the previous one would still look like members in
      // TranslateCache.
      translation[j] = -1;
      if (lamlknn->partition[j] != c) continue;
      translation[j] = w;
      cl_data[w] = data[j];
      if (index != nullptr) cl_index[w] = index[j];
      cl_labels[w] = labels[j];
      cl_n_labels[w] = n_labels[j];
      cl_S[w] = S != nullptr ? S[j] : 1;
      w++;
    }
    // An empty cluster is skipped with its flag at 0, so queries near its centroid go through the
    // redraws.
    if (w == 0) continue;
    if (local_cache != nullptr) {
      const time_t t0 = time(nullptr);
      // Overwrites the matrix left by the previous cluster. Only the first w entries of the first
      // w rows belong to this one.
      TranslateCache(translation, cache, local_cache, n);
      if (time_all) {
        printf("Translate cache: %ld s\n", SecondsSince(t0));
        fflush(stdout);
      }
    }
    const time_t t1 = time(nullptr);
    if (ks == nullptr) {
      // The view is temporary but points at the record's own tables, so what training writes
      // through it stays in the record.
      MLkNNClassifier view{lamlknn->k, lamlknn->prior[c], lamlknn->post_0[c], lamlknn->post_1[c]};
      TrainMultiLabelkNearestNeighbors(params, cl_data, w, cl_labels, cl_n_labels, L, cl_S,
                                       n_features, cl_index, local_cache, &view, nullptr,
                                       lamlknn->k, false, nullptr);
    } else {
      // Given k's must fit the tables before training fills them: with k = 5 and a row {3, 8}, all
      // rows grow to 9 counts. A row starting with -1 has no k's yet, so its growth can only be
      // settled after the search.
      if (L > 0 && ks[c][0] != -1 && LargestK(ks[c], L) > lamlknn->k) {
        GrowClusterRows(lamlknn, L, LargestK(ks[c], L), -1);
      }
      // Built after any growth, so that max_k states the current length of the rows.
      MLksNNClassifier view{ks[c], lamlknn->prior[c], lamlknn->post_0[c], lamlknn->post_1[c],
                            lamlknn->k};
      TrainMultiLabelKsNearestNeighbors(params, cl_data, w, cl_labels, cl_n_labels, L, cl_S,
                                        n_features, cl_index, local_cache, &view, nullptr, nullptr,
                                        false);
      // A searched k beyond the tables grew this cluster's rows; the others follow.
      if (view.max_k > lamlknn->k) GrowClusterRows(lamlknn, L, view.max_k, c);
    }
    // Set only once training has returned, so a set flag means that the tables are filled.
    lamlknn->has_model[c] = 1;
    if (time_all) {
      printf("Training ML-kNN cache: %ld s\n", SecondsSince(t1));
      fflush(stdout);
    }
  }

  if (local_cache != nullptr) FreeCacheMatrix(&local_cache, n);
  FREE(cl_data);
  if (cl_index != nullptr) FREE(cl_index);
  FREE(cl_labels);
  FREE(cl_n_labels);
  FREE(cl_S);
  FREE(translation);
}

void TrainLocallyAdaptiveMultiLabelkNearestNeighbors(GlobalParameters *params, double **data, int n,
                                                     int **labels, int *n_labels, int L, int *S,
                                                     int n_features, int **index,
                                                     int **per_label_selection,
                                                     LAMLkNNClassifier *lamlknn, int **cache, int k,
                                                     int n_clusters, bool create) {
  RefusePerLabelSelection(per_label_selection);
  if (create) CreateLAMLkNNClassifier(lamlknn, n, index, n_features, k, n_clusters, L);
  // A record just created passes by construction. The check is for a reused one whose n_clusters
  // was changed, since a larger number would index rows that were never allocated.
  if (lamlknn->n_clusters < 1 || lamlknn->n_clusters > lamlknn->capacity) {
    OnErrorExit(kInvalidArguments, "LAML-kNN number of clusters outside 1 .. its record's rows");
  }
  const bool time_all = params->time_all != 0.0;
  // Stays 0 while partition and centroids are being rewritten, and returns to 1 once they match
  // the new clustering.
  lamlknn->clustered = 0;
  const time_t t0 = time(nullptr);
  kMeansSparse(data, n, lamlknn->n_clusters, n_features, params->k_means_maximum_iterations, index,
               lamlknn->centroids, lamlknn->centroids_index, lamlknn->partition, S);
  lamlknn->clustered = 1;
  if (time_all) {
    printf("k-Means sparse algorithm: %ld s\n", SecondsSince(t0));
    fflush(stdout);
  }
  // The null k rows select the ML-kNN branch, in which each cluster and label uses the record's
  // single k.
  TrainLAMLClusterModels(params, data, n, labels, n_labels, L, S, n_features, index, lamlknn, cache,
                         nullptr, "TrainLocallyAdaptiveMultiLabelkNearestNeighbors", time_all);
}

// ---------------------------------------------------------------------------
// Classification
// ---------------------------------------------------------------------------

void LocallyAdaptiveMultiLabelkNearestNeighbors(const GlobalParameters *params, const double *x,
                                                double **data, int n, int **labels, int *n_labels,
                                                int L, int *out_labels, int *out_count,
                                                const int *S, double *out_scores, int n_features,
                                                const int *x_index, int **index, int **cache,
                                                int row, int **per_label_selection,
                                                const LAMLkNNClassifier *lamlknn, int **ks) {
  RefusePerLabelSelection(per_label_selection);
  // The final -1 excludes no cluster.
  ClassifyGeneric(params, x, data, n, labels, n_labels, L, out_labels, out_count, S, out_scores,
                  n_features, x_index, index, cache, row, lamlknn, ks, -1);
}

// The excluded cluster still takes part in the first nearest-centroid search. If it wins, its
// model is refused and the query goes on to the redraws, just as for a cluster without members.
void ClassifyLAMLWithoutCluster(const GlobalParameters *params, const double *x, double **data,
                                int n, int **labels, int *n_labels, int L, int *out_labels,
                                int *out_count, const int *S, double *out_scores, int n_features,
                                const int *x_index, int **index, int **cache, int row,
                                const LAMLkNNClassifier *lamlknn, int **ks, int excluded) {
  ClassifyGeneric(params, x, data, n, labels, n_labels, L, out_labels, out_count, S, out_scores,
                  n_features, x_index, index, cache, row, lamlknn, ks, excluded);
}

// ---- The record of the method table (multilabel/ml-method-family.h) ----

namespace {

// LAML-kNN clusters and searches over all features: a feature subspace is refused.
void RefuseSubspace(const int *subspace) {
  if (subspace != nullptr) OnErrorExit(kNotYetImplemented, "Subspace for LAML-kNN");
}

// Creates the record's arrays on each call, so a model must be released with FreeLAMLkNNMethod
// before it is trained again, or the earlier arrays are lost.
void TrainLAMLkNNMethod(GlobalParameters *params, const MLMethodRow &, const MLTrainingCall &c) {
  RefuseSubspace(c.subspace);
  TrainLocallyAdaptiveMultiLabelkNearestNeighbors(
      params, c.data, c.n, c.labels, c.n_labels, c.L, c.S, c.features, c.index, c.label_selection,
      &c.model->lamlknn, c.cache, c.k, c.n_clusters, true);
}
// Null k rows make every label use the record's k. c.instance serves both as the query's cache row
// and as the seed of its redraws, so it should identify the query.
void ClassifyLAMLkNNMethod(const GlobalParameters *params, const MLMethodRow &,
                           const MLClassifyCall &c) {
  RefuseSubspace(c.subspace);
  LocallyAdaptiveMultiLabelkNearestNeighbors(
      params, c.x, c.train_data, c.n_train, c.train_labels, c.train_n_labels, c.L, c.predicted,
      c.n_predicted, c.S, c.scores, c.features, c.x_index, c.train_index, c.cache, c.instance,
      c.label_selection, &c.model->lamlknn, nullptr);
}
// Releases the arrays inside the model but not the model block itself. L must match the training
// call.
void FreeLAMLkNNMethod(GlobalParameters *, const MLMethodRow &, MLClassifier *model, int L, int,
                       int, MLEnsemble *) {
  FreeLAMLkNN(&model->lamlknn, L);
}

}  // namespace

// The initialisers are positional, so their order must follow the fields of MLMethodFamily.
const MLMethodFamily kLAMLkNNMethods = {
    "LAML-kNN",        TrainLAMLkNNMethod,         ClassifyLAMLkNNMethod,
    FreeLAMLkNNMethod, ML_BIPARTITION_AND_RANKING, kNoRefusal};
