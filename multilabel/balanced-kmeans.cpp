// Balanced k-means of labels.
//
// Labels are clustered by their relevance columns: label j is the vector
// (Y[0][j], ..., Y[n-1][j]), and the distance to a centre is the Euclidean one.
// The balanced variant caps each cluster at ceil(m / k) labels and evicts the
// farthest member of an overflowing cluster, in the spirit of the balanced
// clustering used by HOMER (Tsoumakas, Katakis and Vlahavas, "Effective and
// efficient multilabel classification in domains with large number of labels",
// 2008). There is no convergence test: a fixed number of passes runs, and the
// assignment returned is that of the last pass.
#include "multilabel/balanced-kmeans.h"

#include <cmath>
#include <cstdio>

#include "core/constants.h"
#include "core/dataset-search.h"
#include "core/error.h"
#include "core/matrix.h"

namespace {

// The members of one cluster, nearest to the centre first, with their distances.
struct MemberList {
  int *member;
  double *distance;
  int size;
};

// Inserts label position j at distance d before the first member whose distance
// is not below d, so a later label at an equal distance stands first.
void InsertMember(MemberList *list, int j, double d) {
  int p = 0;
  while (p < list->size && list->distance[p] < d) p++;
  for (int q = list->size; q > p; q--) {
    list->member[q] = list->member[q - 1];
    list->distance[q] = list->distance[q - 1];
  }
  list->member[p] = j;
  list->distance[p] = d;
  list->size++;
}

int NearestCluster(const double *row, int k) {
  int best = 0;
  for (int c = 1; c < k; c++) {
    if (row[c] < row[best]) best = c;
  }
  return best;
}

}  // namespace

double DistanceFromLabelToCluster(int j, const double *centre, int **Y, int n) {
  double sum = 0.0;
  for (int i = 0; i < n; i++) {
    const double d = Y[i][j] - centre[i];
    sum += d * d;
  }
  return std::sqrt(sum);
}

void BalancedKMeans(int k, const int *label_list, int m, int **labels, const int *n_labels,
                    int iterations, int n, int **clusters, int *sizes, bool balanced) {
  if (k < 1 || k > m) {
    // The initial centres are the columns of k distinct labels, so there can be
    // no more clusters than labels.
    char message[96];
    snprintf(message, sizeof(message), "Balanced k-means: %d clusters for %d labels", k, m);
    OnErrorExit(kInvalidArguments, message);
  }
  int **Y;
  double **centre;
  double **D;
  AllocateIntegerMatrix(&Y, n, m);
  AllocateScalarMatrix(&centre, k, n);
  AllocateScalarMatrix(&D, m, k);
  MemberList *lists;
  ALLOCATE(lists, k);
  for (int c = 0; c < k; c++) {
    // One spare place: a balanced cluster briefly holds cap + 1 members before
    // it evicts one.
    ALLOCATE(lists[c].member, m + 1);
    ALLOCATE(lists[c].distance, m + 1);
    lists[c].size = 0;
  }
  for (int i = 0; i < n; i++) {
    for (int j = 0; j < m; j++) Y[i][j] = LabelInList(label_list[j], labels[i], n_labels[i]);
  }
  for (int c = 0; c < k; c++) {
    for (int i = 0; i < n; i++) centre[c][i] = Y[i][c];
  }
  const int cap = static_cast<int>(std::ceil(static_cast<double>(m) / k));

  for (int pass = 0; pass < iterations; pass++) {
    for (int c = 0; c < k; c++) lists[c].size = 0;
    for (int j = 0; j < m; j++) {
      for (int c = 0; c < k; c++) D[j][c] = DistanceFromLabelToCluster(j, centre[c], Y, n);
    }
    for (int j = 0; j < m; j++) {
      // Place j; in balanced mode an overflow evicts the farthest member, which is
      // placed again with the cluster it left barred. Every eviction bars one more
      // (label, cluster) pair and k x cap >= m leaves room somewhere, so this ends.
      int label = j;
      while (true) {
        const int c = NearestCluster(D[label], k);
        InsertMember(&lists[c], label, D[label][c]);
        if (!balanced || lists[c].size <= cap) break;
        lists[c].size--;
        label = lists[c].member[lists[c].size];
        D[label][c] = kAbsentDistance;
      }
    }
    for (int c = 0; c < k; c++) {
      if (lists[c].size == 0) continue;  // an empty cluster keeps its centre
      for (int i = 0; i < n; i++) {
        int sum = 0;
        for (int p = 0; p < lists[c].size; p++) sum += Y[i][lists[c].member[p]];
        centre[c][i] = static_cast<double>(sum) / lists[c].size;
      }
    }
  }

  for (int c = 0; c < k; c++) {
    // With no pass run the lists were never filled: every cluster is empty.
    sizes[c] = iterations > 0 ? lists[c].size : 0;
    for (int p = 0; p < sizes[c]; p++) clusters[c][p] = label_list[lists[c].member[p]];
    FREE(lists[c].member);
    FREE(lists[c].distance);
  }
  FREE(lists);
  FreeScalarMatrix(&D, m);
  FreeScalarMatrix(&centre, k);
  FreeIntegerMatrix(&Y, n);
}
