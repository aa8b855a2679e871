// Gabriel and relative neighbourhood graphs and the editing that reads them.
#include "selection/proximity-graph.h"

#include <algorithm>
#include <vector>

#include "core/distance.h"
#include "core/error.h"
#include "core/names.h"
#include "selection/instance-selection.h"

namespace {

// The distance matrix the graphs read: the caller's cache, or a full symmetric
// matrix computed here (released by ReleaseDistances).
double **GraphDistances(double **data, int n_features, int n, int **index,
                        double **distance_cache, const int *subspace) {
  // A supplied cache is only borrowed and goes back as the same pointer, which is how
  // ReleaseDistances tells it from a matrix built here.
  if (distance_cache) return distance_cache;
  double **distances;
  AllocateOrExit(&distances, static_cast<uint32_t>(n), "GabrielGraph", "distances");
  for (int i = 0; i < n; i++)
    AllocateOrExit(&distances[i], static_cast<uint32_t>(n), "GabrielGraph", "distances");
  // Each pair is measured once and mirrored, n(n - 1) / 2 distances in all; the graph code can
  // then read d[j][k] in either order.
  for (int i = 0; i < n; i++) {
    distances[i][i] = 0.0;
    for (int j = i + 1; j < n; j++)
      distances[i][j] = distances[j][i] = EuclideanDistanceSparseDataSubspace(
          data[i], data[j], n_features, index ? index[i] : nullptr, index ? index[j] : nullptr,
          subspace);
  }
  return distances;
}

void ReleaseDistances(double **distances, double **distance_cache, int n) {
  // Equal pointers mean that the matrix belongs to the caller, who may go on using it after the
  // graph is built.
  if (distances == distance_cache) return;
  for (int i = 0; i < n; i++) FREE(distances[i]);
  FREE(distances);
}

// Links every pair that no third instance separates under `separates`.
template <typename Separates>
void LinkPairs(char **graph, double **d, int n, Separates separates) {
  for (int i = 0; i < n; i++) {
    graph[i][i] = 0;
    for (int j = i + 1; j < n; j++) {
      bool linked = true;
      // The endpoints are skipped because only a third instance may separate a pair. The scan
      // stops at the first separator, yet a linked pair costs a full pass, so the work can grow
      // with the cube of n.
      for (int k = 0; k < n && linked; k++)
        if (k != i && k != j && separates(d[i][j], d[i][k], d[j][k])) linked = false;
      graph[i][j] = graph[j][i] = linked ? 1 : 0;
    }
  }
}

}  // namespace

char **GabrielGraph(double **data, int n_features, int n, int **index, double **distance_cache,
                    const int *subspace) {
  char **gg;
  ALLOCATE(gg, n);
  for (int i = 0; i < n; i++) ALLOCATE(gg[i], n);
  double **d = GraphDistances(data, n_features, n, index, distance_cache, subspace);
  // The strict comparison keeps a link when k lies exactly on the boundary: sides 3 and 4 against
  // 5 give 25 < 25, still linked, while 3 and 3 give 18 < 25 and break it.
  LinkPairs(gg, d, n, [](double ij, double ik, double jk) { return ik * ik + jk * jk < ij * ij; });
  ReleaseDistances(d, distance_cache, n);
  return gg;
}

char **RelativeNeighborhoodGraph(double **data, int n_features, int n, int **index,
                                 double **distance_cache, const int *subspace) {
  char **rng;
  ALLOCATE(rng, n);
  for (int i = 0; i < n; i++) ALLOCATE(rng[i], n);
  double **d = GraphDistances(data, n_features, n, index, distance_cache, subspace);
  // This test is the harsher one: with ij = 5 and ik = jk = 4, 4 < 5 breaks the link, whereas the
  // Gabriel test has 32 < 25 and keeps it.
  LinkPairs(rng, d, n, [](double ij, double ik, double jk) { return std::max(ik, jk) < ij; });
  ReleaseDistances(d, distance_cache, n);
  return rng;
}

void FreeProximityGraph(char ***graph, int n) {
  for (int i = 0; i < n; i++) FREE((*graph)[i]);
  FREE(*graph);
}

int RelativeNeighborhoodGraphEditing(int kind, int *S, double **data, int n, const int *labels,
                                     int n_classes, int n_features, int **index,
                                     double **distance_cache, const int *subspace) {
  if (kind != PROXIMITY_GABRIEL && kind != PROXIMITY_RELATIVENEIGHBORHOOD)
    OnErrorExit(kUnspecifiedError, "Bad PG option");
  char **graph = kind == PROXIMITY_GABRIEL
                     ? GabrielGraph(data, n_features, n, index, distance_cache, subspace)
                     : RelativeNeighborhoodGraph(data, n_features, n, index, distance_cache,
                                                 subspace);
  // At least one counter is allocated, so the vector has storage even when n_classes is 0.
  std::vector<int> votes(n_classes > 0 ? n_classes : 1);
  int kept = 0;
  for (int i = 0; i < n; i++) {
    std::fill(votes.begin(), votes.end(), 0);
    // Labels outside 0 .. n_classes - 1 cast no vote, which also keeps the index inside the
    // vector.
    for (int j = 0; j < n; j++)
      if (graph[i][j] && labels[j] >= 0 && labels[j] < n_classes) votes[labels[j]]++;
    // Votes read the graph and the labels but not S, so an instance dropped earlier still votes
    // for its neighbours and the result does not depend on the order of i.
    S[i] = VectorMaxIndex(votes.data(), n_classes) == labels[i] ? 1 : 0;
    kept += S[i];
  }
  FreeProximityGraph(&graph, n);
  return kept;
}
