// The cluster-balanced training set and CSBBoost.
#include "ensembles/csbboost.h"

#include <cstring>
#include <optional>
#include <vector>

#include "core/error.h"
#include "core/matrix.h"
#include "core/parameters.h"
#include "core/random.h"
#include "data/kmeans.h"
#include "ensembles/distance-order.h"
#include "ensembles/minority-boost.h"
#include "ensembles/shared-set.h"
#include "ensembles/trainer-frame.h"
#include "ensembles/tree-members.h"
#include "multilabel/label-clustering.h"
#include "single/learner-family.h"
#include "trees/forest-rforest.h"
#include "trees/tree-columns.h"

namespace {

constexpr const char *kBuilder = "CreateCSBBoostDataset";
// A class of at most this many instances is not clustered: the set is copied.
constexpr int kSmallestClusteredClass = 4;

// The clustering of one class: every row's cluster and the cluster sizes.
struct ClassClusters {
  int k = 0;
  std::vector<int> cluster;  // per row
  std::vector<int> size;     // per cluster
};

// The clustering of highest mean silhouette over the k tried (the first on ties);
// one cluster of every row when no k is tried, so that the class is never lost.
// Row p is instance instances[p] of the held set, whose distances `cache` holds
// when given.
ClassClusters ChooseClusters(const GlobalParameters *params, double **rows, int r, int n_features,
                             const std::vector<int> &instances, double *const *cache,
                             const KMeansRows *held) {
  const int minimum = params->csbboost_minimum_k > 1 ? params->csbboost_minimum_k : 1;
  const int upper = r <= params->csbboost_maximum_k ? r - 1 : params->csbboost_maximum_k;
  ClassClusters best;
  double best_score = -1.0;
  int *current, *sizes;
  std::vector<int> other(r);
  AllocateOrExit(&current, static_cast<uint32_t>(r), kBuilder, "");
  AllocateOrExit(&sizes, static_cast<uint32_t>(upper > 0 ? upper : 1), kBuilder, "");
  // Every k's silhouette reads the distances between the rows: computed once for
  // all of them while they fit the distance cache's limit.
  double **distances = nullptr;
  if (upper >= minimum && static_cast<long>(r) * r <= kDistanceCacheLimit) {
    AllocateScalarMatrix(&distances, r, r);
    if (cache) {
      // Runs of consecutive instances (most of the majority's, whose instances
      // ascend) are copied whole from each cached row.
      std::vector<int> run_start;
      for (int q = 0; q < r; q++)
        if (q == 0 || instances[q] != instances[q - 1] + 1) run_start.push_back(q);
      run_start.push_back(r);
      const int runs = static_cast<int>(run_start.size()) - 1;
      for (int p = 0; p < r; p++) {
        const double *from = cache[instances[p]];
        for (int u = 0; u < runs; u++) {
          const int q = run_start[u];
          memcpy(distances[p] + q, from + instances[q], sizeof(double) * (run_start[u + 1] - q));
        }
      }
    } else {
      CacheDistances(rows, r, n_features, nullptr, nullptr, distances);
    }
  }
  for (int k = minimum; k <= upper; k++) {
    double **centroids = nullptr;
    kMeansOfHeldRows(params, current, sizes, held, instances.data(), r, k,
                     params->k_means_maximum_iterations, &centroids);
    // Each row's nearest other centroid, found from the held lists where they serve.
    const bool found = NearestOtherCentroids(held, instances.data(), r, centroids, k, current,
                                             other.data());
    const double s = SilhouetteScore(rows, current, r, n_features, centroids, k, sizes, distances,
                                     found ? other.data() : nullptr);
    if (s > best_score) {
      best_score = s;
      best.k = k;
      best.cluster.assign(current, current + r);
      best.size.assign(sizes, sizes + k);
    }
    FreeScalarMatrix(&centroids, k);
  }
  FREE(current);
  FREE(sizes);
  if (distances) FreeScalarMatrix(&distances, r);
  if (best.k == 0) {
    best.k = 1;
    best.cluster.assign(r, 0);
    best.size.assign(1, r);
  }
  return best;
}

// RandomUniform's value of a draw.
inline double UniformOfDraw(long x) { return (static_cast<double>(x) - 1.0) / 2147483647.0; }

// A fresh copy of a row.
double *CopyRow(const double *row, int n_features) {
  double *copy;
  AllocateOrExit(&copy, static_cast<uint32_t>(n_features), kBuilder, "(*n_data)[i]");
  memcpy(copy, row, sizeof(double) * n_features);
  return copy;
}

// Hands the rows and labels gathered over to the caller's blocks.
void HandOver(const std::vector<double *> &rows, const std::vector<int> &labels, double ***n_data,
              int **n_labels, int *n_n) {
  const int count = static_cast<int>(rows.size());
  AllocateOrExit(n_data, static_cast<uint32_t>(count), kBuilder, "*n_data");
  AllocateOrExit(n_labels, static_cast<uint32_t>(count), kBuilder, "*n_labels");
  for (int i = 0; i < count; i++) {
    (*n_data)[i] = rows[i];
    (*n_labels)[i] = labels[i];
  }
  *n_n = count;
}

// Whether row holds instance_row's number in every column of the index (a zero
// of either sign the other's: they rank alike).
bool RowRepeatsColumns(const DTColumns *columns, const double *row, const double *instance_row) {
  for (int j = 0; j < columns->n_columns; j++) {
    const int f = columns->feature_of[j];
    if (!(row[f] == instance_row[f])) return false;
  }
  return true;
}

// The balanced set's forest grown over the caller's index (shared by every label
// of binary relevance), extended by the synthetic rows: every other row is a copy
// of one of the caller's instances. NULL, having drawn nothing, where no such index
// is at hand or the set's ends are untold.
Forest *ForestOverCallersIndex(const GlobalParameters *params, const EnsembleSet &set,
                               double **b_data, int b_n, const int *b_labels,
                               const std::vector<int> &ends) {
  if (b_n <= 0 || ends.size() != 2 * static_cast<size_t>(b_n)) return nullptr;
  DTColumns *columns = HoldSharedColumns(set);
  if (columns == nullptr) return nullptr;
  // A synthetic row lies between two instances: it extends the index as instance
  // set.n, set.n + 1, ... in the order of the rows.
  std::vector<int> instance(b_n), from, to;
  std::vector<double *> added;
  for (int r = 0; r < b_n; r++) {
    // A synthetic row holding its first end's number in every column (its two ends
    // one instance, or two of the same values) is that instance's row again: named
    // so, the tree's sample merges it with the instance into one row that counts
    // both, and the index need not grow by it. Most of a small minority's rows are.
    if (ends[2 * r + 1] < 0 ||
        (csbboost_repeats_share_instances &&
         RowRepeatsColumns(columns, b_data[r], set.data[ends[2 * r]]))) {
      instance[r] = ends[2 * r];
      continue;
    }
    instance[r] = set.n + static_cast<int>(added.size());
    from.push_back(ends[2 * r]);
    to.push_back(ends[2 * r + 1]);
    added.push_back(b_data[r]);
  }
  const int count = static_cast<int>(added.size());
  DTColumns *own =
      count > 0 ? ExtendDTColumnsBetween(columns, added.data(), count, from.data(), to.data())
                : columns;
  // One extension a label: the tables it kept would only raise the forest's peak.
  ReleaseDTColumnsBetweenTables();
  Forest *forest = own ? TrainRForestOverIndex(params, own, b_n, instance.data(), b_labels, 2,
                                               false)
                       : nullptr;
  if (own && own != columns) FreeDTColumns(own);
  ReleaseSharedColumns();
  return forest;
}

}  // namespace

bool csbboost_extends_caller_index = true;
bool csbboost_steps_member_draws = true;
bool csbboost_repeats_share_instances = true;

void CreateCSBBoostDataset(const GlobalParameters *params, double **data, int n, const int *labels,
                           int n_features, double ***n_data, int **n_labels, int *n_n,
                           double *const *cache, std::vector<int> *ends,
                           std::vector<char> *borrowed) {
  std::vector<double *> out_rows;
  std::vector<int> out_labels;
  if (borrowed) borrowed->clear();
  // A row of the input, copied or borrowed.
  bool lend = borrowed != nullptr;
  auto add_copy = [&](double *row, int label) {
    out_rows.push_back(lend ? row : CopyRow(row, n_features));
    out_labels.push_back(label);
    if (borrowed) borrowed->push_back(lend);
  };
  // Two entries a row: the instance copied and -1, or a synthetic row's two ends.
  auto came_from = [&](int a, int b) {
    if (ends == nullptr) return;
    ends->push_back(a);
    ends->push_back(b);
  };
  if (ends) ends->clear();
  int count[2] = {0, 0};
  for (int i = 0; i < n; i++) count[labels[i] == 1]++;
  if (n < 1 || count[0] <= kSmallestClusteredClass || count[1] <= kSmallestClusteredClass) {
    for (int i = 0; i < n; i++) {
      add_copy(data[i], labels[i]);
      came_from(i, -1);
    }
    HandOver(out_rows, out_labels, n_data, n_labels, n_n);
    return;
  }
  const int m = count[0] >= count[1] ? 1 : 0, M = 1 - m;
  const int n_m = count[m], n_M = count[M];
  std::vector<double *> minority, majority;
  std::vector<int> minority_instances, majority_instances;
  for (int i = 0; i < n; i++) {
    (labels[i] == m ? minority : majority).push_back(data[i]);
    (labels[i] == m ? minority_instances : majority_instances).push_back(i);
  }
  const double half = n / 2.0;
  // Each class is clustered once for every k tried: the lists are built once, for
  // every label of binary relevance.
  const EnsembleSet set = {data, n, labels, n_features, 2, nullptr, nullptr, nullptr};
  HeldKMeansRows lists = HoldKMeansRowsOfSet(set);
  const KMeansRows *held = lists.rows;
  const bool mostly_common = KMeansRowsMostlyCommon(held);
  // Where the ends go untold (below) the set is indexed anew, from rows of its own
  // laid out in its order.
  lend = lend && mostly_common;

  // The majority: a share of every cluster in proportion to its size.
  const ClassClusters big =
      ChooseClusters(params, majority.data(), n_M, n_features, majority_instances, cache, held);
  std::vector<int> members;
  for (int c = 0; c < big.k; c++) {
    members.clear();
    for (int i = 0; i < n_M; i++)
      if (big.cluster[i] == c) members.push_back(i);
    if (members.empty()) continue;
    const double share = static_cast<double>(big.size[c]) / n_M * half;
    int take = share <= 1.0 ? 1 : static_cast<int>(share);
    if (take > static_cast<int>(members.size())) take = static_cast<int>(members.size());
    RandomizeVector(members.data(), static_cast<int>(members.size()));
    for (int j = 0; j < take; j++) {
      add_copy(majority[members[j]], M);
      came_from(majority_instances[members[j]], -1);
    }
  }

  // The minority: every member, and synthetic ones inside each cluster.
  const ClassClusters small =
      ChooseClusters(params, minority.data(), n_m, n_features, minority_instances, cache, held);
  ReleaseKMeansRowsOfSet(&lists);
  // RandomUniform's draws, taken from a member's generator without a call each.
  const bool stepped = csbboost_steps_member_draws && random_source_override == nullptr &&
                       CurrentMemberRandomState() != nullptr;
  for (int c = 0; c < small.k; c++) {
    members.clear();
    for (int i = 0; i < n_m; i++)
      if (small.cluster[i] == c) members.push_back(i);
    if (members.empty()) continue;
    const int size = static_cast<int>(members.size());
    for (int j : members) {
      add_copy(minority[j], m);
      came_from(minority_instances[j], -1);
    }
    const double extra = static_cast<double>(small.size[c]) / n_m * half - small.size[c];
    const int synthetic = extra <= 1.0 ? 1 : static_cast<int>(extra);
    // A draw every feature: the member's generator stepped in place where the
    // stepper serves (nothing else draws until the cluster's rows are formed).
    std::optional<MemberRandStepper> step;
    if (stepped) step.emplace();
    auto next_draw = [&]() -> long { return step ? (*step)() : RandomDraw(); };
    for (int s = 0; s < synthetic; s++) {
      const int from = members[static_cast<int>(UniformOfDraw(next_draw()) * size)];
      const int to = members[static_cast<int>(UniformOfDraw(next_draw()) * size)];
      const double *a = minority[from], *b = minority[to];
      came_from(minority_instances[from], minority_instances[to]);
      double *row;
      AllocateOrExit(&row, static_cast<uint32_t>(n_features), kBuilder, "(*n_data)[i]");
      for (int f = 0; f < n_features; f++)
        row[f] = a[f] + UniformOfDraw(next_draw()) * (b[f] - a[f]);
      out_rows.push_back(row);
      out_labels.push_back(m);
      if (borrowed) borrowed->push_back(0);
    }
  }
  // Rows of many values per feature leave the ends untold: the caller's index would
  // hold every value of the rows the set leaves out, and its trees would sweep them.
  if (ends && !mostly_common) ends->clear();
  HandOver(out_rows, out_labels, n_data, n_labels, n_n);
}

Forest *TrainCSBBoost(const GlobalParameters *params, double **data, int n, const int *labels,
                      int n_features, int n_classes, int **sparse, const int *subset,
                      const int *features) {
  RefuseUnlessTwoClasses(n_classes, "CSBBoost only valid for two class problems");
  RefuseSparseData(sparse, "Sparse format for CSBBoost method");
  RefusePartialInstanceMask(subset, n, "CSBBoost for subset selection");
  RefusePartialFeatureMask(features, n_features, "CSBBoost for subspace selection");
  double **b_data;
  int *b_labels, b_n;
  // The distances between the instances, computed once for every label's set under
  // binary relevance, serve both classes' silhouettes.
  const EnsembleSet set = {data, n, labels, n_features, n_classes, sparse, subset, features};
  // The rows are only read: the distances, the k-means lists and the caller's index
  // are held by one fingerprint of the set.
  const SharedSetTold told = TellSharedSetFingerprint(set);
  HeldDistances held = HoldDistances(set);
  std::vector<int> ends;
  // Over the caller's index the copied rows are read only as the caller's
  // instances: they are borrowed rather than copied (copied after all should the
  // set be indexed anew).
  std::vector<char> borrowed;
  CreateCSBBoostDataset(params, data, n, labels, n_features, &b_data, &b_labels, &b_n,
                        held.cache, &ends, csbboost_extends_caller_index ? &borrowed : nullptr);
  ReleaseDistances(&held);
  Forest *forest = csbboost_extends_caller_index
                       ? ForestOverCallersIndex(params, set, b_data, b_n, b_labels, ends)
                       : nullptr;
  if (forest == nullptr) {
    for (int i = 0; i < static_cast<int>(borrowed.size()); i++)
      if (borrowed[i]) b_data[i] = CopyRow(b_data[i], n_features);
    borrowed.clear();
    forest = TrainRForest(params, b_data, features, b_n, b_labels, n_features, nullptr, nullptr, 2,
                          false, false, false);
  }
  FREE(b_labels);
  for (int i = 0; i < b_n; i++)
    if (borrowed.empty() || !borrowed[i]) FREE(b_data[i]);
  FREE(b_data);
  RestoreSharedSetFingerprint(told);
  return forest;
}

void TrainCSBBoostLearner(const GlobalParameters *params, const LearnerRow &,
                          const LearnerTrainingSet &t, LearnerModel *model, void **) {
  model->any =
      TrainCSBBoost(params, t.rows, t.n, t.labels, t.F, t.C, t.index, t.instance_mask, t.mask);
}
