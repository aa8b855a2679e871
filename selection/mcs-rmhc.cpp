// Minimal consistent set and random mutation hill climbing.
#include "selection/mcs-rmhc.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "core/constants.h"
#include "core/distance.h"
#include "core/error.h"
#include "core/matrix.h"
#include "core/random.h"
#include "data/sl-common.h"
#include "selection/chc-individual.h"
#include "single/knn-cache.h"

namespace {

// The neighbour caches a method reads: the caller's, or both built here over all
// instances (released by Release).
struct Caches {
  // Either the caller's cache or one built here; the own_ flags record which, and only owned ones
  // are released.
  int **neighbors = nullptr;
  double **distances = nullptr;
  bool own_neighbors = false, own_distances = false;
  int n = 0;
  Caches(double **data, int n_, int n_features, int **index, const int *subspace,
         int **neighbors_cache, double **distance_cache, bool want_distances)
      : neighbors(neighbors_cache), distances(distance_cache), n(n_) {
    // Distances are built only together with the neighbours. A caller who passes neighbours but no
    // distances gets them computed one pair at a time by Distance.
    const bool build_neighbors = neighbors == nullptr;
    const bool build_distances = want_distances && distances == nullptr && build_neighbors;
    if (!build_neighbors) return;
    int size = 0;
    ConstructAllNeighborsCache(data, n, n_features, build_distances ? &distances : nullptr,
                               &neighbors, nullptr, index, &size, subspace, false);
    own_neighbors = true;
    own_distances = build_distances;
  }
  // Runs on every return of the method that holds the object, so neither method needs its own
  // release code.
  ~Caches() {
    if (own_neighbors) FreeCacheMatrix(&neighbors, n);
    if (own_distances) FreeScalarMatrix(&distances, n);
  }
  // A copy would carry the same pointers and own_ flags, and both destructors would release the
  // same memory.
  Caches(const Caches &) = delete;
  Caches &operator=(const Caches &) = delete;
};

// Reads the matrix when there is one and otherwise computes the distance from the two rows. A null
// index means dense rows, and then both index rows are passed as null.
double Distance(const Caches &caches, double **data, int i, int j, int n_features, int **index,
                const int *subspace) {
  if (caches.distances) return caches.distances[i][j];
  return EuclideanDistanceSparseDataSubspace(data[i], data[j], n_features,
                                             index ? index[i] : nullptr,
                                             index ? index[j] : nullptr, subspace);
}

}  // namespace

int MinimalConsistentSet(const GlobalParameters *params, int *S, double **data, int n,
                         const int *labels, int n_features, int **neighbors_cache, int n_classes,
                         int **index, const int *subspace, double **distance_cache) {
  (void)n_classes;
  if (n <= 0) return 0;
  Caches caches(data, n, n_features, index, subspace, neighbors_cache, distance_cache, true);
  const bool progress = params->show_progress > 1;
  const int width = sldata::CounterWidth(n);
  // The distance from each instance to its nearest selected instance of another class, set anew in
  // each pass.
  std::vector<double> nun(n);
  std::vector<int> votes(n), candidate(n, 0), entered(n);
  std::vector<char> covered(n);
  // voted_for[i]: the selected instances of i's class nearer than i's nearest
  // unlike neighbour, the instances i votes for.
  std::vector<std::vector<int>> voted_for(n), voters(n);

  // The first pass starts from the full set, so every instance is a candidate in it.
  for (int i = 0; i < n; i++) S[i] = 1;
  int previous = n, count = 0;
  for (int pass = 1;; pass++) {
    if (progress) {
      printf("MCS iteration %3d with %*d selected instances\n", pass, width, previous);
      fflush(stdout);
    }
    std::fill(votes.begin(), votes.end(), 0);
    for (int i = 0; i < n; i++) voters[i].clear();
    for (int i = 0; i < n; i++) {
      voted_for[i].clear();
      // Remains in place when no selected instance of another class turns up in the row.
      nun[i] = kAbsentDistance;
      for (int t = 0; t < n; t++) {
        // The row runs from near to far, so the first selected instance of another class is the
        // nearest unlike neighbour, and every selected one met before it is nearer and of the same
        // class. Negative entries are skipped.
        const int x = caches.neighbors[i][t];
        if (x < 0 || S[x] == 0) continue;
        if (labels[x] != labels[i]) {
          nun[i] = Distance(caches, data, i, x, n_features, index, subspace);
          break;
        }
        voted_for[i].push_back(x);
        // voters is the inverse of voted_for and votes[x] is the length of voters[x]. The covering
        // step below needs both directions to take votes back.
        voters[x].push_back(i);
        votes[x]++;
      }
    }
    // Selected instances stay candidates without a test. An unselected one must lie outside the
    // ball of each candidate of another class; the comparison is strict, so a distance equal to
    // nun[k] still passes. The flags are updated in place, so for k above j the value of the
    // previous pass is read.
    for (int j = 0; j < n; j++) {
      if (S[j] != 0) {
        candidate[j] = 1;
        continue;
      }
      int ok = 1;
      for (int k = 0; k < n && ok; k++)
        if (candidate[k] && labels[k] != labels[j] &&
            Distance(caches, data, j, k, n_features, index, subspace) < nun[k])
          ok = 0;
      candidate[j] = ok;
    }

    std::fill(entered.begin(), entered.end(), 0);
    std::fill(covered.begin(), covered.end(), 0);
    count = 0;
    int total;
    do {
      count++;
      int best = -1;
      // The strict comparison gives the lowest index among equally voted candidates, which makes
      // the result repeatable.
      for (int x = 0; x < n; x++)
        if (candidate[x] && !entered[x] && (best < 0 || votes[x] > votes[best])) best = x;
      if (best < 0) break;
      entered[best] = 1;
      // The entry covers its voters: they vote for nobody any more.
      for (int v : voters[best]) {
        // An instance may vote for several entries, but its votes are taken back only once. If x
        // has voters 1, 2, 3 and y has 2, 3, 4, entering x covers three voters and y drops from 3
        // votes to 1, which comes from 4.
        if (covered[v]) continue;
        covered[v] = 1;
        for (int y : voted_for[v]) votes[y]--;
      }
      votes[best] = 0;
      total = 0;
      // While a candidate holds a vote some instance is still uncovered, so a positive total asks
      // for another entry.
      for (int x = 0; x < n; x++)
        if (candidate[x]) total += votes[x];
      if (progress) {
        printf("MCS inner loop %*d votes remaining\r", width, total);
        fflush(stdout);
      }
    } while (total > 0);
    if (progress) printf("\n");
    // The last round may have found no candidate left: count what entered.
    count = 0;
    for (int i = 0; i < n; i++) {
      S[i] = entered[i];
      count += entered[i];
    }
    // A further pass needs a strictly smaller selection, so the loop must end. Sizes of 50, 20, 15
    // and 15 stop after the fourth pass. S is written before this test, so it matches the returned
    // count.
    if (count >= previous) break;
    previous = count;
  }
  return count;
}

int RandomMutationHillClimbingInstanceSelection(const GlobalParameters *params, int *S,
                                                double **data, const int *labels, int n,
                                                int n_classes, int **neighbors_cache,
                                                int n_features, int class_of_interest,
                                                int **index, const int *subspace) {
  for (int i = 0; i < n; i++) S[i] = 0;
  if (n <= 0) return 0;
  // The cap at n is what lets the drawing loop below finish. With rmhc_m 5, 8 classes and 100
  // instances 8 are drawn; with 6 instances all 6 are.
  const int wanted = std::min(n, std::max(params->rmhc_m, n_classes));
  int selected = 0;
  while (selected < wanted) {
    const int i = RandomIndex(0, n);
    // An instance already drawn is drawn again without counting, so the subset has distinct
    // members.
    if (S[i] != 0) continue;
    S[i] = 1;
    selected++;
  }
  // The two lists split the instances by their S flag. Drawing a position in each picks a valid
  // swap directly, without searching S.
  std::vector<int> s_list, u_list;
  for (int i = 0; i < n; i++) (S[i] ? s_list : u_list).push_back(i);
  Caches caches(data, n, n_features, index, subspace, neighbors_cache, nullptr, false);
  double measure, reduction;
  // Scores S as it stands at the call, so a swap has to be written into S first. The measure and
  // reduction outputs are overwritten by each call and not read here.
  auto score = [&] {
    return EvaluateCHCIndividual(params, S, &measure, &reduction, data, n, 1.0, 0.0, labels,
                                 nullptr, class_of_interest, caches.neighbors, n_features,
                                 n_classes, false, nullptr, index, subspace, 0);
  };
  double best = score();
  // When all instances are selected u_list is empty and no swap exists; drawing from it would have
  // no valid index.
  if (!s_list.empty() && !u_list.empty()) {
    for (int t = 0; t < params->rmhc_iterations; t++) {
      const int a = RandomIndex(0, static_cast<int>(s_list.size()));
      const int b = RandomIndex(0, static_cast<int>(u_list.size()));
      S[s_list[a]] = 0;
      S[u_list[b]] = 1;
      const double value = score();
      // S already holds the swap, so accepting it only brings the lists into line. An equal score
      // is rejected and the two flags are put back while the lists stay untouched.
      if (value > best) {
        best = value;
        std::swap(s_list[a], u_list[b]);
      } else {
        S[s_list[a]] = 1;
        S[u_list[b]] = 0;
      }
    }
  }
  // Each swap takes one instance out and puts one in, so the size of the initial draw still holds.
  return selected;
}
