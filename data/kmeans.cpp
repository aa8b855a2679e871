// k-means clustering (Lloyd, "Least squares quantization in PCM", 1982): assign
// every instance to its nearest centroid, move every centroid to the mean of its
// instances, and repeat until no instance changes cluster or the iteration limit is
// reached. The division of data into bounded subsets, the two samplers built on
// it and the weighted Euclidean k-means of the locally adaptive ML-kNN methods
// (kMeansSparse) live here too. Example: with k = 1 every admitted instance is in cluster 0 and
// the second pass sees no change.
#include "data/kmeans.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "core/distance.h"
#include "core/error.h"
#include "core/matrix.h"
#include "core/names.h"
#include "core/parameters.h"
#include "core/random.h"
#include "data/partitions.h"
#include "data/sl-common.h"

namespace {

// A centroid value is present in its sparse form when its magnitude exceeds this.
constexpr double kPresent = 1e-6;

// Grows (or shrinks) *p to `count` cells; failure ends the run with `message`.
template <typename T>
void Resize(T **p, long count, const char *message) {
  size_t bytes = static_cast<size_t>(count > 0 ? count : 0) * sizeof(T);
  if (bytes < 10) bytes = 10;
  T *q = static_cast<T *>(realloc(*p, bytes));
  if (q == nullptr) OnErrorExit(kMemoryError, message);
  *p = q;
}

// The first instance nearest to `target` (dense Euclidean, strictly nearer wins).
int NearestInstance(double **rows, int n, const double *target, int features) {
  int best = -1;
  double best_distance = 1e21;
  for (int i = 0; i < n; i++) {
    const double d = EuclideanDistance(rows[i], target, features);
    if (d < best_distance) {
      best_distance = d;
      best = i;
    }
  }
  return best;
}

// Appends a copy of `row` with `label` to the sample, whose arrays have room.
void AppendCopy(double **sampled, int *sampled_labels, int *sampled_instances, const double *row,
                int label, int features, const char *function) {
  AllocateOrExit(&sampled[*sampled_instances], features, function,
                 "(*sampled_data)[*sampled_instances]");
  memcpy(sampled[*sampled_instances], row, sizeof(double) * features);
  sampled_labels[*sampled_instances] = label;
  (*sampled_instances)++;
}

void ReleaseInput(double ***data, int n, int **labels) {
  if (*data != nullptr) FreeScalarMatrix(data, n);
  if (*labels != nullptr) FREE(*labels);
}

}  // namespace

namespace {

// Which instances take part in a clustering and with what weight.
enum class Participation {
  kNonZeroMask,     // kMeans: every instance whose mask entry is not 0, weight 1
  kPositiveWeight,  // kMeansSparse: every instance whose entry is above 0, that weight
};

double ParticipationWeight(const int *S, int i, Participation rule) {
  if (S == nullptr) return 1.0;
  if (rule == Participation::kNonZeroMask) return S[i] != 0 ? 1.0 : 0.0;
  return S[i] > 0 ? S[i] : 0.0;
}

// Seeds the k centroids with copies of the first k instances of a random order of
// all n (the mask plays no part); a centroid beyond the n-th starts at the origin.
// `partition` serves as the order and ends all -1.
void SeedCentroids(double **data, int n, int k, int features, int **index, double **centroids,
                   int **centroids_index, int *partition) {
  for (int i = 0; i < n; i++) partition[i] = i;
  RandomizeVector(partition, n);
  for (int c = 0; c < k; c++) {
    if (c >= n) {
      for (int f = 0; f <= features; f++) centroids[c][f] = 0.0;
      if (index != nullptr) {
        centroids_index[c][0] = 0;
        centroids_index[c][1] = -1;
      }
      continue;
    }
    const int source = partition[c];
    if (index != nullptr) {
      const int m = index[source][0];
      memcpy(centroids[c], data[source], sizeof(double) * (m + 1));
      memcpy(centroids_index[c], index[source], sizeof(int) * (m + 2));
    } else {
      memcpy(centroids[c], data[source], sizeof(double) * features);
    }
  }
  for (int i = 0; i < n; i++) partition[i] = -1;
}

// Lloyd's passes from seeded centroids: assignment of every taking part instance to
// the first nearest centroid under `metric`, then each centroid moved to the
// weighted mean of its instances (a cluster without instances to the origin), until
// no instance changes cluster or `maximum_iterations` passes were made. With
// `at_least_one_pass` a limit below 1 still makes one pass. `weights` (k entries)
// receives the clusters' total weights; `old_belong` has room for n.
void LloydPasses(int metric, double **data, int n, int k, int features, int maximum_iterations,
                 int **index, double **centroids, int **centroids_index, int *partition,
                 const int *S, Participation rule, bool at_least_one_pass, double *weights,
                 int *old_belong) {
  const bool sparse = index != nullptr;
  // Dense Euclidean distances: the rows are packed in blocks once, and each
  // centroid's distances to a block's rows are summed side by side, each exactly as
  // one distance is (a squared difference is the same either way round). A row
  // given twice (a resample's repeated instance) is assigned once, as its first
  // copy is.
  const bool packed = !sparse && metric == DISTANCES_EUCLIDEAN && k > 0;
  std::vector<int> first_copy, computed;
  std::vector<double> row_blocks, to_centroids;
  if (packed) {
    std::vector<int> by_row;
    for (int i = 0; i < n; i++)
      if (ParticipationWeight(S, i, rule) > 0.0) by_row.push_back(i);
    std::stable_sort(by_row.begin(), by_row.end(), [&](int a, int b) {
      return std::less<const double *>()(data[a], data[b]);
    });
    first_copy.assign(n, -1);
    for (size_t q = 1; q < by_row.size(); q++)
      if (data[by_row[q]] == data[by_row[q - 1]])
        first_copy[by_row[q]] =
            first_copy[by_row[q - 1]] >= 0 ? first_copy[by_row[q - 1]] : by_row[q - 1];
    for (int i = 0; i < n; i++)
      if (ParticipationWeight(S, i, rule) > 0.0 && first_copy[i] < 0) computed.push_back(i);
    const int blocks = (static_cast<int>(computed.size()) + kPackedRows - 1) / kPackedRows;
    row_blocks.resize(static_cast<size_t>(blocks) * features * kPackedRows);
    std::vector<double *> rows(kPackedRows);
    for (int b = 0; b < blocks; b++) {
      const int count = std::min(kPackedRows, static_cast<int>(computed.size()) - b * kPackedRows);
      for (int l = 0; l < count; l++) rows[l] = data[computed[b * kPackedRows + l]];
      PackDenseRows(rows.data(), 0, count, features,
                    row_blocks.data() + static_cast<size_t>(b) * features * kPackedRows);
    }
    to_centroids.resize(static_cast<size_t>(k) * kPackedRows);
  }
  int iterations = 0;
  bool changed = true;
  while (changed && (iterations < maximum_iterations || (at_least_one_pass && iterations == 0))) {
    for (int i = 0; i < n; i++)
      if (ParticipationWeight(S, i, rule) > 0.0) old_belong[i] = partition[i];
    if (packed) {
      for (size_t first = 0; first < computed.size(); first += kPackedRows) {
        const double *block = row_blocks.data() + first / kPackedRows * features * kPackedRows;
        for (int c = 0; c < k; c++)
          EuclideanDistancesToPackedRows(centroids[c], block, features, nullptr,
                                         to_centroids.data() + static_cast<size_t>(c) * kPackedRows);
        const int count = std::min(kPackedRows, static_cast<int>(computed.size() - first));
        for (int l = 0; l < count; l++) {
          int best = 0;
          double best_distance = to_centroids[l];
          for (int c = 1; c < k; c++) {
            const double d = to_centroids[static_cast<size_t>(c) * kPackedRows + l];
            if (d < best_distance) {
              best_distance = d;
              best = c;
            }
          }
          partition[computed[first + l]] = best;
        }
      }
      for (int i = 0; i < n; i++)
        if (first_copy[i] >= 0) partition[i] = partition[first_copy[i]];
    } else {
      for (int i = 0; i < n; i++) {
        if (ParticipationWeight(S, i, rule) <= 0.0) continue;
        const int *x_index = sparse ? index[i] : nullptr;
        int best = 0;
        double best_distance = DistanceSparseData(metric, data[i], centroids[0], features, x_index,
                                                  sparse ? centroids_index[0] : nullptr);
        for (int c = 1; c < k; c++) {
          const double d = DistanceSparseData(metric, data[i], centroids[c], features, x_index,
                                              sparse ? centroids_index[c] : nullptr);
          if (d < best_distance) {
            best_distance = d;
            best = c;
          }
        }
        partition[i] = best;
      }
    }
    // Dense sums sit at 0 .. features - 1, sparse ones at their feature numbers.
    const int first = sparse ? 1 : 0;
    for (int c = 0; c < k; c++) {
      weights[c] = 0.0;
      for (int f = 0; f <= features; f++) centroids[c][f] = 0.0;
    }
    for (int i = 0; i < n; i++) {
      const double w = ParticipationWeight(S, i, rule);
      if (w <= 0.0) continue;
      double *centroid = centroids[partition[i]];
      if (sparse) {
        for (int t = 1; index[i][t] != -1; t++) centroid[index[i][t]] += w * data[i][t];
      } else {
        for (int f = 0; f < features; f++) centroid[f] += w * data[i][f];
      }
      weights[partition[i]] += w;
    }
    for (int c = 0; c < k; c++) {
      if (weights[c] > 0.0)
        for (int f = first; f < first + features; f++) centroids[c][f] /= weights[c];
      if (sparse) CompactSparseCentroid(centroids[c], centroids_index[c], features);
    }
    changed = false;
    for (int i = 0; i < n; i++) {
      if (ParticipationWeight(S, i, rule) <= 0.0) continue;
      if (partition[i] != old_belong[i]) changed = true;
    }
    iterations++;
  }
}

}  // namespace

void CompactSparseCentroid(double *centroid, int *index, int features) {
  // Slot m <= f is written only after slot f has been read.
  int m = 0;
  for (int f = 1; f <= features; f++) {
    if (fabs(centroid[f]) > kPresent) {
      m++;
      centroid[m] = centroid[f];
      index[m] = f;
    }
  }
  centroid[0] = 0.0;
  index[0] = m;
  index[m + 1] = -1;
}

void kMeans(const GlobalParameters *options, int *partition, int *count, double **data, int n,
            int k, int features, int maximum_iterations, int **index, const int *mask,
            double ***centroids_out, int ***centroids_index_out) {
  const bool sparse = index != nullptr;
  double **centroids = nullptr;
  int **centroids_index = nullptr;
  int *old_belong = nullptr;
  double *weights = nullptr;
  ALLOCATE(centroids, k);
  if (sparse) ALLOCATE(centroids_index, k);
  ALLOCATE(old_belong, n);
  ALLOCATE(weights, k);
  for (int i = 0; i < k; i++) {
    ALLOCATE(centroids[i], features + 1);
    if (sparse) ALLOCATE(centroids_index[i], features + 2);
  }
  SeedCentroids(data, n, k, features, index, centroids, centroids_index, partition);
  LloydPasses(options->general_distance_metric, data, n, k, features, maximum_iterations, index,
              centroids, centroids_index, partition, mask, Participation::kNonZeroMask, false,
              weights, old_belong);
  for (int c = 0; c < k; c++) count[c] = 0;
  for (int i = 0; i < n; i++)
    if (partition[i] >= 0) count[partition[i]]++;

  FREE(old_belong);
  FREE(weights);
  if (centroids_out != nullptr) {
    *centroids_out = centroids;
    if (sparse && centroids_index_out != nullptr) {
      *centroids_index_out = centroids_index;
      centroids_index = nullptr;
    }
  } else {
    FreeScalarMatrix(&centroids, k);
  }
  if (centroids_index != nullptr) FreeIntegerMatrix(&centroids_index, k);
}

void kMeansSparse(double **data, int n, int n_clusters, int n_features, int max_iterations,
                  int **index, double **centroids, int **centroids_index, int *partition,
                  const int *S) {
  if (n_clusters < 1) OnErrorExit(kInvalidArguments, "kMeansSparse: number of clusters below 1");
  int *old_belong = nullptr;
  double *weights = nullptr;
  ALLOCATE(old_belong, n);
  AllocateOrExit(&weights, static_cast<uint32_t>(n_clusters), "kMeansSparse", "weights");
  SeedCentroids(data, n, n_clusters, n_features, index, centroids, centroids_index, partition);
  LloydPasses(DISTANCES_EUCLIDEAN, data, n, n_clusters, n_features, max_iterations, index,
              centroids, centroids_index, partition, S, Participation::kPositiveWeight, true,
              weights, old_belong);
  FREE(old_belong);
  FREE(weights);
}

void CalculateCentroids(double **data, int n, double **centroids, int k, int features, int *count,
                        const int *partition, int **index) {
  for (int c = 0; c < k; c++) {
    count[c] = 0;
    for (int f = 0; f < features; f++) centroids[c][f] = 0.0;
  }
  for (int i = 0; i < n; i++) {
    const int c = partition[i];
    if (c < 0 || c >= k) continue;
    if (index != nullptr) {
      for (int t = 1; index[i][t] != -1; t++) centroids[c][index[i][t] - 1] += data[i][t];
    } else {
      for (int f = 0; f < features; f++) centroids[c][f] += data[i][f];
    }
    count[c]++;
  }
  for (int c = 0; c < k; c++)
    if (count[c] > 0)
      for (int f = 0; f < features; f++) centroids[c][f] /= count[c];
}

double DunnIndex(double **data, int n, int features, const int *partition) {
  if (n < 2) return 10.0;
  double between = 1e21, within = 0.0;
  for (int i = 0; i < n; i++)
    for (int j = i + 1; j < n; j++) {
      const double d = EuclideanDistance(data[i], data[j], features);
      if (partition[i] == partition[j]) {
        if (d > within) within = d;
      } else if (d < between) {
        between = d;
      }
    }
  return within == 0.0 ? 10.0 : between / within;
}

void DataDivisionkMeans(const GlobalParameters *options, int *partition, int **count,
                        double **data, int n, int *k, int features, int maximum_iterations,
                        int **index, int maximum_size) {
  kMeans(options, partition, *count, data, n, *k, features, maximum_iterations, index, nullptr,
         nullptr, nullptr);
  RemoveEmptyAndSmallClusters(k, *count, partition, n, options->minimum_cluster_size);
  if (CheckPartition(options, *k, partition, *count, n))
    OnErrorExit(kUnexpectedResult, "Partition error");
  // Room for one subset more than in use, as the walk appends subsets one by one.
  Resize(count, *k + 1, "DataDivisionkMeans: (*count)");

  int i = 0;
  while (i < *k) {
    const int size = (*count)[i];
    if (size <= maximum_size) {
      i++;
      continue;
    }
    if (options->show_progress > 0) {
      printf("Partitioning subset %d of size %d\n", i + 1, size);
      fflush(stdout);
    }
    const int s = (size + maximum_size - 1) / maximum_size;
    int *list = nullptr, *cl_partition = nullptr, *cl_count = nullptr;
    double **cl_data = nullptr;
    int **cl_index = nullptr;
    ALLOCATE(list, size);
    ALLOCATE(cl_data, size);
    if (index != nullptr) ALLOCATE(cl_index, size);
    int members = 0;
    for (int t = 0; t < n; t++)
      if (partition[t] == i) {
        if (members == size) OnErrorExit(kUnexpectedResult, "Count and set size do not match");
        list[members] = t;
        cl_data[members] = data[t];
        if (index != nullptr) cl_index[members] = index[t];
        members++;
      }
    if (members != size) OnErrorExit(kUnexpectedResult, "Count and set size do not match");
    ALLOCATE(cl_partition, size);
    ALLOCATE(cl_count, s);
    kMeans(options, cl_partition, cl_count, cl_data, size, s, features, maximum_iterations,
           cl_index, nullptr, nullptr, nullptr);
    // The last subset takes the place of subset i.
    const int last = *k - 1;
    (*count)[i] = (*count)[last];
    for (int t = 0; t < n; t++)
      if (partition[t] == last) partition[t] = i;
    (*k)--;
    int non_empty = 0;
    for (int c = 0; c < s; c++) {
      if (cl_count[c] == 0) continue;
      non_empty++;
      Resize(count, *k + 2, "DataDivisionkMeans: (*count)");
      for (int t = 0; t < size; t++)
        if (cl_partition[t] == c) partition[list[t]] = *k;
      (*count)[*k] = cl_count[c];
      (*k)++;
    }
    if (non_empty == 1) {
      // k-means could not split the subset (identical rows, say): halve it at random.
      Resize(count, *k + 2, "DataDivisionkMeans: (*count)");
      const int whole = *k - 1;
      (*count)[whole] = 0;
      (*count)[*k] = 0;
      for (int t = 0; t < n; t++) {
        if (partition[t] != whole) continue;
        if (RandomUniform() < 0.5) {
          (*count)[whole]++;
        } else {
          partition[t] = *k;
          (*count)[*k]++;
        }
      }
      (*k)++;
    }
    FREE(list);
    FREE(cl_data);
    if (cl_index != nullptr) FREE(cl_index);
    FREE(cl_partition);
    FREE(cl_count);
  }
  RemoveEmptyAndSmallClusters(k, *count, partition, n, options->minimum_cluster_size);
  if (CheckPartition(options, *k, partition, *count, n))
    OnErrorExit(kUnexpectedResult, "Partition error");
  int smallest = n, largest = 0;
  long sum = 0;
  for (int c = 0; c < *k; c++) {
    if ((*count)[c] < smallest) smallest = (*count)[c];
    if ((*count)[c] > largest) largest = (*count)[c];
    sum += (*count)[c];
  }
  if (options->output_file != nullptr)
    fprintf(options->output_file, "@kMeans subset size: (%d, %.1lf, %d)\n", smallest,
            *k > 0 ? static_cast<double>(sum) / *k : 0.0, largest);
}

void kMeansSample(const GlobalParameters *options, double ***data, int n, int **labels,
                  double ***sampled_data, int **sampled_labels, int *sampled_instances,
                  int classes, int features, int m, int **index, bool release_input) {
  if (index != nullptr) OnErrorExit(kNotYetImplemented, "Sparse data for k-Means sampling");
  double **centroids = nullptr;
  int *partition = nullptr, *count = nullptr;
  AllocateScalarMatrix(&centroids, m, features);
  ALLOCATE(partition, n);
  ALLOCATE(count, m);
  ALLOCATE(*sampled_data, m);
  ALLOCATE(*sampled_labels, m);
  *sampled_instances = 0;
  if (n > 0 && m > 0) {
    kMeans(options, partition, count, *data, n, m, features, options->k_means_maximum_iterations,
           nullptr, nullptr, nullptr, nullptr);
    CalculateCentroids(*data, n, centroids, m, features, count, partition, nullptr);
    for (int c = 0; c < m; c++) {
      if (count[c] == 0) continue;
      const int nearest = NearestInstance(*data, n, centroids[c], features);
      AppendCopy(*sampled_data, *sampled_labels, sampled_instances, (*data)[nearest],
                 (*labels)[nearest], features, "kMeansSample");
    }
  }
  if (*sampled_instances < m) {
    Resize(sampled_data, *sampled_instances, "kMeansSample: *sampled_data");
    Resize(sampled_labels, *sampled_instances, "kMeansSample: *sampled_labels");
  }
  // Every class present in the data keeps at least its first instance.
  for (int y = 0; y < classes; y++) {
    bool present = false;
    for (int j = 0; j < *sampled_instances && !present; j++) present = (*sampled_labels)[j] == y;
    if (present) continue;
    for (int i = 0; i < n; i++)
      if ((*labels)[i] == y) {
        Resize(sampled_data, *sampled_instances + 1, "kMeansSample: *sampled_data");
        Resize(sampled_labels, *sampled_instances + 1, "kMeansSample: *sampled_labels");
        AppendCopy(*sampled_data, *sampled_labels, sampled_instances, (*data)[i], y, features,
                   "kMeansSample");
        break;
      }
  }
  if (options->show_progress > 0) {
    printf("Sampled using k-Means to %d instances\n", *sampled_instances);
    fflush(stdout);
  }
  FreeScalarMatrix(&centroids, m);
  FREE(partition);
  FREE(count);
  if (release_input) ReleaseInput(data, n, labels);
}

void kMeansStratifiedSample(const GlobalParameters *options, double ***data, int n, int **labels,
                            double ***sampled_data, int **sampled_labels, int *sampled_instances,
                            int classes, int features, int m, int **index, bool release_input) {
  if (index != nullptr) OnErrorExit(kNotYetImplemented, "Sparse data for k-Means sampling");
  *sampled_instances = 0;
  ALLOCATE(*sampled_data, 0);
  ALLOCATE(*sampled_labels, 0);
  // An empty dataset gives an empty sample (there is no class row to collect).
  if (n > 0) {
    int *class_count = nullptr, *partition = nullptr, *count = nullptr;
    double **centroids = nullptr, **cdata = nullptr;
    ALLOCATE(class_count, classes);
    for (int y = 0; y < classes; y++) class_count[y] = 0;
    for (int i = 0; i < n; i++) class_count[(*labels)[i]]++;
    const int rows = m > 0 ? m : 1;
    AllocateScalarMatrix(&centroids, rows, features);
    ALLOCATE(partition, n);
    ALLOCATE(count, rows);
    ALLOCATE(cdata, n);
    const int width_m = sldata::CounterWidth(m), width_c = sldata::CounterWidth(classes);
    for (int y = 0; y < classes; y++) {
      const int count_y = class_count[y];
      if (count_y == 0) continue;
      int size = 0;
      for (int i = 0; i < n; i++)
        if ((*labels)[i] == y) cdata[size++] = (*data)[i];
      const double product = static_cast<double>(count_y) / n * m;
      int k_y = product > 1.0 ? static_cast<int>(product) : 1;
      if (k_y > rows) k_y = rows;
      kMeans(options, partition, count, cdata, count_y, k_y, features,
             options->k_means_maximum_iterations, nullptr, nullptr, nullptr, nullptr);
      Resize(sampled_data, *sampled_instances + k_y, "kMeansStratifiedSample: *sampled_data");
      Resize(sampled_labels, *sampled_instances + k_y, "kMeansStratifiedSample: *sampled_labels");
      CalculateCentroids(cdata, count_y, centroids, k_y, features, count, partition, nullptr);
      const int before = *sampled_instances;
      for (int c = 0; c < k_y; c++) {
        if (count[c] == 0) continue;
        const int nearest = NearestInstance(cdata, count_y, centroids[c], features);
        AppendCopy(*sampled_data, *sampled_labels, sampled_instances, cdata[nearest], y, features,
                   "kMeansStratifiedSample");
      }
      if (options->show_progress > 1)
        printf("Sampled using k-Means to %*d instances for class %*d\n", width_m,
               *sampled_instances - before, width_c, y + 1);
      fflush(stdout);
    }
    FREE(class_count);
    FREE(partition);
    FREE(count);
    FREE(cdata);
    FreeScalarMatrix(&centroids, rows);
  }
  if (options->show_progress > 0) {
    printf("Sampled using k-Means to %d instances\n", *sampled_instances);
    fflush(stdout);
  }
  if (release_input) ReleaseInput(data, n, labels);
}
