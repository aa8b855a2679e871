// Clustering of rows of doubles for the labelset ensembles.
//
// Bisecting k-means (Steinbach, Karypis and Kumar, "A comparison of document
// clustering techniques", 2000) splits, level after level, the cluster of largest
// spread in two by two-means. Agglomerative clustering merges, step after step,
// the two nearest clusters and updates the distances of the merged cluster by the
// Lance-Williams formula (Lance and Williams 1967): single linkage takes the
// smaller of the two old distances (ai = aj = 1/2, g = -1/2), complete linkage the
// larger (g = +1/2). Example: rows at 0, 1, 5 and 7 on a line merge {0, 1}, then
// {5, 7}, then everything, under either linkage. The silhouette (Rousseeuw 1987)
// scores a partition by how much nearer each row lies to its own cluster than to
// the next one.
#include "multilabel/label-clustering.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "core/constants.h"
#include "core/distance.h"
#include "core/error.h"
#include "core/matrix.h"
#include "core/parameters.h"
#include "core/vector.h"
#include "data/kmeans.h"

namespace {

// The first index of the smallest entry of a row of n doubles.
int NearestIndex(const double *row, int n) {
  int best = 0;
  for (int k = 1; k < n; k++)
    if (row[k] < row[best]) best = k;
  return best;
}

void PrintDistanceMatrix(double **D, int count) {
  for (int i = 0; i < count; i++) {
    printf("[");
    for (int k = 0; k < count - 1; k++) printf("%6.4lf, ", D[i][k]);
    printf("%6.4lf],\n", D[i][count - 1]);
  }
}

}  // namespace

double SSE(const GlobalParameters *params, const int *partition, int cluster, double **rows,
           int features, int **index, int count, const int *selection) {
  auto member = [&](int i) {
    return partition[i] == cluster && (selection == nullptr || selection[i] != 0);
  };
  double *centroid;
  int *centroid_index = nullptr;
  AllocateOrExit(&centroid, static_cast<uint32_t>(features + 1), "SSE", "centroid");
  if (index != nullptr)
    AllocateOrExit(&centroid_index, static_cast<uint32_t>(features + 2), "SSE", "centroid_index");
  // The sum is accumulated densely: dense rows at positions 0 .. features - 1,
  // sparse ones at their feature numbers.
  for (int f = 0; f <= features; f++) centroid[f] = 0.0;
  int members = 0;
  for (int i = 0; i < count; i++) {
    if (!member(i)) continue;
    members++;
    if (index != nullptr) {
      for (int t = 1; index[i][t] != -1; t++) centroid[index[i][t]] += rows[i][t];
    } else {
      for (int f = 0; f < features; f++) centroid[f] += rows[i][f];
    }
  }
  double result = 0.0;
  if (members > 0) {
    const int first = index != nullptr ? 1 : 0;
    for (int f = first; f < first + features; f++) centroid[f] /= members;
    if (index != nullptr) CompactSparseCentroid(centroid, centroid_index, features);
    for (int i = 0; i < count; i++) {
      if (!member(i)) continue;
      result += DistanceSparseData(params, rows[i], centroid, features,
                                   index != nullptr ? index[i] : nullptr, centroid_index);
    }
    result /= members;
  }
  FREE(centroid);
  if (centroid_index != nullptr) FREE(centroid_index);
  return result;
}

void BisectingkMeans(const GlobalParameters *params, int **partition, double **rows, int count,
                     int features, int clusters, int **index, const int *selection) {
  for (int i = 0; i < count; i++) partition[0][i] = 0;
  if (clusters <= 1) return;
  int *sizes, *two_means, *list, *l_subset = nullptr, **l_index = nullptr;
  double *sse, **l_data;
  AllocateOrExit(&sizes, static_cast<uint32_t>(clusters), "BisectingkMeans", "count");
  AllocateOrExit(&two_means, static_cast<uint32_t>(count), "BisectingkMeans", "count");
  AllocateOrExit(&list, static_cast<uint32_t>(count), "BisectingkMeans", "list");
  AllocateOrExit(&sse, static_cast<uint32_t>(clusters), "BisectingkMeans", "sse");
  AllocateOrExit(&l_data, static_cast<uint32_t>(count), "BisectingkMeans", "l_data");
  if (selection != nullptr)
    AllocateOrExit(&l_subset, static_cast<uint32_t>(count), "BisectingkMeans", "l_subset");
  if (index != nullptr)
    AllocateOrExit(&l_index, static_cast<uint32_t>(count), "BisectingkMeans", "l_index");
  ZeroVector(sse, nullptr, clusters);
  sse[0] = SSE(params, partition[0], 0, rows, features, index, count, selection);
  int d = 0;
  for (int r = 1; r < clusters; r++) {
    int members = 0;
    for (int i = 0; i < count; i++) {
      if (partition[r - 1][i] != d) continue;
      list[members] = i;
      l_data[members] = rows[i];
      if (l_index != nullptr) l_index[members] = index[i];
      if (l_subset != nullptr) l_subset[members] = selection[i];
      members++;
    }
    kMeans(params, two_means, sizes, l_data, members, 2, features,
           params->k_means_maximum_iterations, l_index, l_subset, nullptr, nullptr);
    CopyIntegerVector(partition[r - 1], partition[r], count);
    for (int t = 0; t < members; t++)
      if (two_means[t] != 0) partition[r][list[t]] = r;
    sse[d] = SSE(params, partition[r], d, rows, features, index, count, selection);
    sse[r] = SSE(params, partition[r], r, rows, features, index, count, selection);
    if (r < clusters - 1) d = IndexOfMaximumOfScalarVector(sse, r + 1);
  }
  FREE(sizes);
  FREE(two_means);
  FREE(list);
  FREE(sse);
  FREE(l_data);
  if (l_subset != nullptr) FREE(l_subset);
  if (l_index != nullptr) FREE(l_index);
}

void AgglomerativeClustering(const GlobalParameters *params, int **partition, double **rows,
                             int count, int features, int **index, double alpha_i,
                             double alpha_j, double beta, double gamma, bool average, bool ward) {
  double **D = nullptr;
  if (count > 0) AllocateScalarMatrix(&D, count, count);
  for (int i = 0; i < count; i++) {
    D[i][i] = kAbsentDistance;
    for (int k = i + 1; k < count; k++) {
      D[i][k] = D[k][i] =
          DistanceSparseData(params, rows[i], rows[k], features,
                             index != nullptr ? index[i] : nullptr,
                             index != nullptr ? index[k] : nullptr);
    }
  }
  PrintDistanceMatrix(D, count);
  int *closest, *members;
  AllocateOrExit(&closest, static_cast<uint32_t>(count), "SingleLinkageClustering", "closest");
  AllocateOrExit(&members, static_cast<uint32_t>(count), "SingleLinkageClustering", "count");
  for (int i = 0; i < count; i++) {
    partition[0][i] = i;
    members[i] = 1;
    closest[i] = NearestIndex(D[i], count);
  }
  for (int s = 1; s <= count - 2; s++) {
    int i = 0;
    for (int r = 1; r < count; r++)
      if (D[r][closest[r]] < D[i][closest[i]]) i = r;
    const int j = closest[i];
    const double dij = D[i][j];
    const double ni = members[i], nj = members[j];
    for (int k = 0; k < count; k++) {
      double ai = alpha_i, aj = alpha_j, b = beta;
      if (average) {
        ai = ni / (ni + nj);
        aj = nj / (ni + nj);
      } else if (ward) {
        const double nk = members[k];
        ai = (ni + nk) / (ni + nj + nk);
        aj = (nj + nk) / (ni + nj + nk);
        b = -nk / (ni + nj + nk);
      }
      D[i][k] = D[k][i] = ai * D[i][k] + aj * D[j][k] + b * dij + gamma * fabs(D[i][k] - D[j][k]);
    }
    D[i][i] = kAbsentDistance;
    for (int k = 0; k < count; k++) D[j][k] = D[k][j] = kAbsentDistance;
    members[i] += members[j];
    members[j] = 0;
    // Only the merged row looks for its nearest cluster again; the other rows
    // keep theirs (redirected from j to i).
    for (int k = 0; k < count; k++)
      if (closest[k] == j) closest[k] = i;
    closest[i] = NearestIndex(D[i], count);
    for (int k = 0; k < count; k++) partition[s][k] = partition[s - 1][k] == j ? i : partition[s - 1][k];
  }
  if (count > 0)
    for (int k = 0; k < count; k++) partition[count - 1][k] = 0;
  PrintIntegerMatrix(partition, count, count, stdout, "Single link partition");
  for (int s = 1; s <= count - 2; s++) ReindexClusters(partition[s], count);
  PrintIntegerMatrix(partition, count, count, stdout, "Single link partition");
  FREE(closest);
  FREE(members);
  if (D != nullptr) FreeScalarMatrix(&D, count);
}

void SingleLinkageClustering(const GlobalParameters *params, int **partition, double **rows,
                             int count, int features, int **index) {
  AgglomerativeClustering(params, partition, rows, count, features, index, 0.5, 0.5, 0.0, -0.5,
                          false, false);
}

void CompleteLinkageClustering(const GlobalParameters *params, int **partition, double **rows,
                               int count, int features, int **index) {
  AgglomerativeClustering(params, partition, rows, count, features, index, 0.5, 0.5, 0.0, 0.5,
                          false, false);
}

void AverageLinkageClustering(const GlobalParameters *params, int **partition, double **rows,
                              int count, int features, int **index) {
  AgglomerativeClustering(params, partition, rows, count, features, index, 0.0, 0.0, 0.0, 0.0,
                          true, false);
}

void WardClustering(const GlobalParameters *params, int **partition, double **rows, int count,
                    int features, int **index) {
  AgglomerativeClustering(params, partition, rows, count, features, index, 0.0, 0.0, 0.0, 0.0,
                          false, true);
}

void ReindexClusters(int *partition, int count) {
  int *renumbered;
  AllocateOrExit(&renumbered, static_cast<uint32_t>(count), "ReindexClusters", "index");
  for (int c = 0; c < count; c++) renumbered[c] = -1;
  int next = 0;
  for (int i = 0; i < count; i++)
    if (renumbered[partition[i]] == -1) renumbered[partition[i]] = next++;
  for (int i = 0; i < count; i++) partition[i] = renumbered[partition[i]];
  FREE(renumbered);
}

void SquaredMatrixMinimumIndex(double **matrix, int n, int *row, int *column) {
  *row = 1;
  *column = 0;
  for (int i = 2; i < n; i++)
    for (int k = 0; k < i; k++)
      if (matrix[i][k] < matrix[*row][*column]) {
        *row = i;
        *column = k;
      }
}

namespace {

// The cluster other than `cluster` whose centroid is nearest to x (the lower
// number on ties), -1 when there is none.
int NearestOtherCluster(const double *x, int cluster, double **centroids, int clusters,
                        int features) {
  int other = -1;
  double nearest = 0.0;
  for (int c = 0; c < clusters; c++) {
    if (c == cluster) continue;
    const double d = EuclideanDistance(x, centroids[c], features);
    if (other == -1 || d < nearest) {
      other = c;
      nearest = d;
    }
  }
  return other;
}

// The coefficient from the distances to the rows of its own cluster (A) and of
// the other one (B), each summed in row order.
double CoefficientOfSums(double A, double B, int cluster, int other, const int *sizes) {
  A = sizes[cluster] > 0 ? A / sizes[cluster] : 0.0;
  B = sizes[other] > 0 ? B / sizes[other] : 0.0;
  const double larger = A > B ? A : B;
  // Rows that coincide with both clusters are not nearer to either.
  if (larger <= kRatioDenominatorMinimum) return 0.0;
  return (B - A) / larger;
}

}  // namespace

double SilhouetteCoefficient(const double *x, int cluster, double **rows, const int *partition,
                             int count, int features, double **centroids, int clusters,
                             const int *sizes, const double *x_distances, int other_cluster) {
  const int other = other_cluster == -2
                        ? NearestOtherCluster(x, cluster, centroids, clusters, features)
                        : other_cluster;
  // A single cluster has no neighbouring cluster to compare with.
  if (other == -1) return 0.0;
  double A = 0.0, B = 0.0;
  auto distance = [&](int i) {
    return x_distances ? x_distances[i] : EuclideanDistance(x, rows[i], features);
  };
  for (int i = 0; i < count; i++) {
    if (partition[i] == cluster) A += distance(i);
    if (partition[i] == other) B += distance(i);
  }
  return CoefficientOfSums(A, B, cluster, other, sizes);
}

double SilhouetteScore(double **rows, const int *partition, int count, int features,
                       double **centroids, int clusters, const int *sizes,
                       double *const *distances, const int *other_clusters) {
  if (count <= 0) return 0.0;
  bool numbered = distances != nullptr && clusters > 0;
  for (int i = 0; i < count && numbered; i++)
    numbered = partition[i] >= 0 && partition[i] < clusters;
  double sum = 0.0;
  if (!numbered) {
    for (int i = 0; i < count; i++)
      sum += SilhouetteCoefficient(rows[i], partition[i], rows, partition, count, features,
                                   centroids, clusters, sizes, distances ? distances[i] : nullptr,
                                   other_clusters ? other_clusters[i] : -2);
    return sum / count;
  }
  // With the distances held, each row's sums read only the rows of the two
  // clusters, listed once in row order (the order of the additions is kept). The
  // rows of the same own and other cluster walk the two lists together, four at
  // a time, the other list straight after their own, so that a row comes in from
  // memory once for both sums and the chains of additions overlap.
  std::vector<int> start(clusters + 1, 0), members(count), other(count);
  std::vector<int> pair_start(clusters * clusters + 1, 0), by_pair(count);
  for (int i = 0; i < count; i++) {
    start[partition[i] + 1]++;
    other[i] = other_clusters
                   ? other_clusters[i]
                   : NearestOtherCluster(rows[i], partition[i], centroids, clusters, features);
    if (other[i] >= 0) pair_start[partition[i] * clusters + other[i] + 1]++;
  }
  for (int c = 0; c < clusters; c++) start[c + 1] += start[c];
  for (int p = 0; p < clusters * clusters; p++) pair_start[p + 1] += pair_start[p];
  std::vector<int> fill(start.begin(), start.end() - 1);
  for (int i = 0; i < count; i++) members[fill[partition[i]]++] = i;
  fill.assign(pair_start.begin(), pair_start.end() - 1);
  for (int i = 0; i < count; i++)
    if (other[i] >= 0) by_pair[fill[partition[i] * clusters + other[i]]++] = i;
  std::vector<double> A(count), B(count);
  // out[r] = the sum of distances[r] over the list of cluster c, for the m rows r
  // (one to four). Two or three rows walk as four, the last of them repeated: its
  // sum is formed twice alike, and the chains still overlap.
  auto walk = [&](const int *walkers, int m, int c, double *out) {
    const int *list = members.data() + start[c], length = start[c + 1] - start[c];
    if (m == 1) {
      const double *d = distances[walkers[0]];
      double s = 0.0;
      for (int q = 0; q < length; q++) s += d[list[q]];
      out[walkers[0]] = s;
      return;
    }
    const int r0 = walkers[0], r1 = walkers[1], r2 = walkers[m > 2 ? 2 : 1], r3 = walkers[m - 1];
    const double *d0 = distances[r0], *d1 = distances[r1];
    const double *d2 = distances[r2], *d3 = distances[r3];
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    for (int q = 0; q < length; q++) {
      const int t = list[q];
      s0 += d0[t];
      s1 += d1[t];
      s2 += d2[t];
      s3 += d3[t];
    }
    out[r0] = s0;
    out[r1] = s1;
    out[r2] = s2;
    out[r3] = s3;
  };
  for (int p = 0; p < clusters * clusters; p++)
    for (int j = pair_start[p]; j < pair_start[p + 1]; j += 4) {
      const int m = pair_start[p + 1] - j < 4 ? pair_start[p + 1] - j : 4;
      walk(by_pair.data() + j, m, p / clusters, A.data());
      walk(by_pair.data() + j, m, p % clusters, B.data());
    }
  for (int i = 0; i < count; i++)
    // A single cluster gives a coefficient of 0.
    sum += other[i] == -1 ? 0.0 : CoefficientOfSums(A[i], B[i], partition[i], other[i], sizes);
  return sum / count;
}
