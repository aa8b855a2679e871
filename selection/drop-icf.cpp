// DROP2, DROP3 and ICF decremental instance selection.
//
// DROP judges an instance by its associates, the instances that list it among
// their k + 1 nearest neighbours: it goes when at least as many associates are
// classified correctly without it as with it. ICF compares an instance's
// reachable set (the instances nearer than its nearest enemy) with its coverage
// set (the instances whose reachable set holds it) and drops the instances that
// reach more than they cover.
#include "selection/drop-icf.h"

#include <cstdio>
#include <vector>

#include "core/distance.h"
#include "core/error.h"
#include "core/genetic.h"
#include "core/random.h"
#include "single/knn-votes.h"

namespace {

// The "no enemy found yet" distance.
constexpr double kFarAway = 1e21;

double Distance(double **data, double **distance_cache, int i, int j, int n_features, int **index,
                const int *subspace) {
  // A given cache takes precedence: the rows, the index and the subspace are then ignored, so it
  // has to hold distances over the same features already.
  if (distance_cache) return distance_cache[i][j];
  return EuclideanDistanceSparseDataSubspace(data[i], data[j], n_features,
                                             index ? index[i] : nullptr,
                                             index ? index[j] : nullptr, subspace);
}

// The shared vote: k nearest of i over S, weighted as the options say.
int Vote(const GlobalParameters *params, int i, const int *S, int n, int *neighbours,
         const int *labels, int k, int **neighbors_cache, double **data, int n_features,
         int n_classes, const double *r, int **index, const int *subspace) {
  return kNearestNeighbourCache(i, S, n, neighbours, labels, k, neighbors_cache, data, n_features,
                                n_classes, params->k_nn_with_weighted_votes, r, nullptr, index,
                                subspace);
}

// Wilson editing: every selected instance that the leave-one-out vote
// misclassifies is dropped, unless it is the last of its class. Returns the new
// running count.
int WilsonEditing(const GlobalParameters *params, int *S, double **data, int n, const int *labels,
                  int n_features, int n_classes, int **neighbors_cache, char *remove,
                  int *class_count, int count, const double *r, int **index,
                  const int *subspace) {
  const int k = params->k_nn_k;
  // At least one entry, so that a k of 0 or less still hands the vote a real buffer.
  std::vector<int> neighbours(k > 0 ? k : 1);
  for (int i = 0; i < n; i++) remove[i] = 0;
  for (int i = 0; i < n; i++) {
    if (S[i] == 0) continue;
    const int saved = S[i];
    // The instance leaves the selection for its own vote, so that it cannot vote for itself. Its
    // multiplicity goes back right after, because the next vote must see the whole selection.
    S[i] = 0;
    if (Vote(params, i, S, n, neighbours.data(), labels, k, neighbors_cache, data, n_features,
             n_classes, r, index, subspace) != labels[i])
      remove[i] = 1;
    S[i] = saved;
  }
  // Removal waits until every vote is in, so the verdicts do not depend on the order of the
  // instances. The class count is read afresh each time: when all three members of a fully
  // selected class are marked, the first two go (3, 2, 1) and the third stays.
  for (int i = 0; i < n; i++) {
    if (remove[i] && S[i] != 0 && class_count[labels[i]] > 1) {
      // All copies go at once and count falls by one, because it holds instances here and not
      // copies.
      S[i] = 0;
      class_count[labels[i]]--;
      count--;
    }
  }
  return count;
}

void WriteWilsonLine(const GlobalParameters *params, int n, int count) {
  fprintf(params->output_file, "Wilson's editing reduction: %d (%6.4lf%%) \n", n - count,
          1.0 - static_cast<double>(count) / n);
}

// Count of non-zero entries and the class counts of every instance.
int CountSelection(const int *S, int n, const int *labels, int n_classes, int *class_count) {
  for (int c = 0; c < n_classes; c++) class_count[c] = 0;
  int count = 0;
  for (int i = 0; i < n; i++) {
    if (S[i] != 0) count++;
    // Labels outside 0 .. n_classes - 1 are not counted; they would index past the array.
    if (labels[i] >= 0 && labels[i] < n_classes) class_count[labels[i]]++;
  }
  return count;
}

// The k + 1 nearest of i over S into list, repeats of a multiply selected
// instance collapsed to one entry (the others become -1).
void NeighbourList(const GlobalParameters *params, int i, const int *S, int n, int *list,
                   const int *labels, int k, int **neighbors_cache, double **data, int n_features,
                   int n_classes, const double *r, int **index, const int *subspace) {
  // Only the neighbour list matters here and the voted class is discarded. The list needs k + 1
  // entries.
  Vote(params, i, S, n, list, labels, k + 1, neighbors_cache, data, n_features, n_classes, r,
       index, subspace);
  // Relies on copies standing side by side. The last copy survives: with k = 2, {4, 4, 7} becomes
  // {-1, 4, 7}. Slot k is never cleared, and Drop3 depends on that when it looks for a new
  // neighbour.
  for (int j = 0; j < k; j++)
    if (list[j] == list[j + 1]) list[j] = -1;
}

// The associates of D that the vote over S classifies correctly, each counted
// with its weight (1 without weights), repeats counted again.
double CorrectAssociates(const GlobalParameters *params, const int *S, int n, const int *labels,
                         const double *weights, const int *associates, int n_associates,
                         int *nearest, int k, int **neighbors_cache, double **data,
                         int n_features, int n_classes, const double *r, int **index,
                         const int *subspace) {
  double sum = 0.0;
  // There is no test of S[a], so an associate that was dropped earlier still counts for its
  // neighbours. With weights, two correct associates of weight 2 and 0.5 give 2.5.
  for (int t = 0; t < n_associates; t++) {
    const int a = associates[t];
    if (Vote(params, a, S, n, nearest, labels, k, neighbors_cache, data, n_features, n_classes, r,
             index, subspace) == labels[a])
      sum += weights ? weights[a] : 1.0;
  }
  return sum;
}

// Appends a to the associate list of `owner` (room for n entries).
void AddAssociate(int **associates, int *n_associates, int owner, int a, int n) {
  // A full list takes no more entries, without a message. Duplicates are not checked here; that is
  // the caller's task.
  if (n_associates[owner] < n) associates[owner][n_associates[owner]++] = a;
}

}  // namespace

// ---- Interfaces ------------------------------------------------------------------

int Drop3(const GlobalParameters *params, int *S, double **data, int n, const int *labels,
          bool filter, const double *weights, int n_features, int n_classes,
          int **neighbors_cache, double **distance_cache, const char *mask, int **index,
          const int *subspace, bool drop2) {
  if (n <= 0) return 0;
  // A k below 1 is raised to 1, so slot k of every neighbour list is at least the second entry.
  const int k = params->k_nn_k > 0 ? params->k_nn_k : 1;
  char *remove;
  double *enemy;
  int *list, **knn, **associates, *n_associates, *nearest;
  ALLOCATE(remove, n);
  ALLOCATE(enemy, n);
  ALLOCATE(list, n);
  ALLOCATE(knn, n);
  ALLOCATE(associates, n);
  ALLOCATE(n_associates, n);
  ALLOCATE(nearest, k + 1);
  for (int i = 0; i < n; i++) {
    ALLOCATE(knn[i], k + 1);
    // Each list has room for all n instances, which AddAssociate takes for granted; the memory
    // grows with the square of n.
    ALLOCATE(associates[i], n);
    for (int j = 0; j <= k; j++) knn[i][j] = -1;  // never built: an empty list
    n_associates[i] = 0;
  }
  double *r;
  ALLOCATE(r, n);
  for (int i = 0; i < n; i++) r[i] = 1.0;
  std::vector<int> class_count(n_classes > 0 ? n_classes : 1);

  int count = CountSelection(S, n, labels, n_classes, class_count.data());
  // Editing has to come before the neighbour lists, so that no instance it removes appears in one
  // of them.
  if (filter) {
    count = WilsonEditing(params, S, data, n, labels, n_features, n_classes, neighbors_cache,
                          remove, class_count.data(), count, r, index, subspace);
    if (params->verbose >= 1) WriteWilsonLine(params, n, count);
  }

  for (int i = 0; i < n; i++) {
    // An instance skipped here keeps its list of -1 entries and starts as nobody's associate.
    if (S[i] == 0 || (mask && !mask[i])) continue;
    NeighbourList(params, i, S, n, knn[i], labels, k, neighbors_cache, data, n_features,
                  n_classes, r, index, subspace);
    // Turns the lists round: i becomes an associate of every instance it lists. The collapsed
    // repeats keep it from entering the same list twice.
    for (int j = 0; j <= k; j++)
      if (knn[i][j] != -1) AddAssociate(associates, n_associates, knn[i][j], i, n);
  }

  for (int i = 0; i < n; i++) {
    // Without a selected enemy an instance keeps the far distance and is judged among the first.
    // Unselected ones get 0, which sorts them towards the end.
    enemy[i] = S[i] != 0 ? kFarAway : 0.0;
    if (S[i] == 0) continue;
    for (int j = 0; j < n; j++) {
      if (S[j] == 0 || labels[j] == labels[i]) continue;
      const double d = Distance(data, distance_cache, i, j, n_features, index, subspace);
      if (d < enemy[i]) enemy[i] = d;
    }
  }
  // The order is fixed once; enemies dropped later do not change it.
  OrderedList(enemy, list, n, true);

  for (int t = 0; t < n; t++) {
    const int D = list[t];
    if (S[D] == 0) continue;
    // Both counts ask the same associates and differ only by the one copy of D taken out between
    // them.
    const double with = CorrectAssociates(params, S, n, labels, weights, associates[D],
                                          n_associates[D], nearest, k, neighbors_cache, data,
                                          n_features, n_classes, r, index, subspace);
    S[D]--;
    const double without = CorrectAssociates(params, S, n, labels, weights, associates[D],
                                             n_associates[D], nearest, k, neighbors_cache, data,
                                             n_features, n_classes, r, index, subspace);
    // A tie removes the copy: 5 correct before and 5 after lets it go, 4 after puts it back. An
    // instance without associates compares 0 with 0 and goes on to the class check.
    if (without < with) {
      S[D]++;
      continue;
    }
    if (class_count[labels[D]] > 1) {
      count--;
      // S[D] already lacks the copy here, so 0 means that the instance itself has left its class.
      if (S[D] == 0) class_count[labels[D]]--;
    } else if (S[D] > 1) {
      count--;  // a spare copy of the last instance of its class
    } else {
      S[D]++;
      continue;
    }
    // D's associates look for a new neighbour to replace it.
    for (int t2 = 0; t2 < n_associates[D]; t2++) {
      const int a = associates[D][t2];
      // The list is rebuilt over the reduced selection even for an associate outside the mask; the
      // mask only stops it from being attached to a new neighbour.
      NeighbourList(params, a, S, n, knn[a], labels, k, neighbors_cache, data, n_features,
                    n_classes, r, index, subspace);
      if (mask && !mask[a]) continue;
      // Slot k is the last of the k + 1 nearest, the place where a replacement for D turns up. It
      // is -1 when too few instances are selected to fill the list.
      const int last = knn[a][k];
      if (last == -1) continue;
      bool listed = false;
      // The associate may be on that list already; a second entry would count its vote twice.
      for (int u = 0; u < n_associates[last] && !listed; u++) listed = associates[last][u] == a;
      if (!listed) AddAssociate(associates, n_associates, last, a, n);
    }
    if (drop2) {
      // D leaves the associate lists of its own neighbours, so its classification no longer counts
      // when they are judged. Each list is closed up in place and keeps its order: {3, D, 8}
      // becomes {3, 8}.
      for (int j = 0; j <= k; j++) {
        const int e = knn[D][j];
        if (e == -1) continue;
        int kept = 0;
        for (int u = 0; u < n_associates[e]; u++)
          if (associates[e][u] != D) associates[e][kept++] = associates[e][u];
        n_associates[e] = kept;
      }
    }
  }

  for (int i = 0; i < n; i++) {
    FREE(knn[i]);
    FREE(associates[i]);
  }
  FREE(remove);
  FREE(enemy);
  FREE(list);
  FREE(knn);
  FREE(associates);
  FREE(n_associates);
  FREE(nearest);
  FREE(r);
  return count;
}

void ComputeReachableAndCoverage(const GlobalParameters *params, double *reachable,
                                 double *coverage, const int *S, double **data, const int *labels,
                                 int n, int n_features, int n_classes, int **neighbors_cache,
                                 double **distance_cache, const char *mask, int k, const double *r,
                                 int **index, const int *subspace) {
  // Both arrays start from zero because ICFAlgorithm calls this again on every pass.
  for (int i = 0; i < n; i++) reachable[i] = coverage[i] = 0.0;
  std::vector<int> neighbours(k > 0 ? k : 1);
  for (int i = 0; i < n; i++) {
    if (S[i] == 0) continue;
    double h = kFarAway;
    for (int j = 0; j < n; j++) {
      if (S[j] == 0 || labels[j] == labels[i]) continue;
      const double d = Distance(data, distance_cache, i, j, n_features, index, subspace);
      if (d < h) h = d;
    }
    // No label test is needed inside: an instance of another class lies at h or farther. The
    // comparison is strict, so with h = 2 and distances 0, 1.5 and 2 the first two are reached and
    // the enemy is not. Each hit is entered on both sides, as reached by i and as covering for j.
    if (h < kFarAway) {
      for (int j = 0; j < n; j++) {
        if (S[j] == 0 || (mask && !mask[j])) continue;
        if (Distance(data, distance_cache, i, j, n_features, index, subspace) < h) {
          coverage[j] += 1.0;
          reachable[i] += 1.0;
        }
      }
    } else {
      // Without an enemy there is no radius, as when a single class is left in the selection. The
      // call is made for the neighbours; the class it returns is not used.
      kNearestNeighbourCache(i, S, n, neighbours.data(), labels, k, neighbors_cache, data,
                             n_features, n_classes, params->k_nn_with_weighted_votes, r, nullptr,
                             index, subspace);
      for (int t = 0; t < k; t++) {
        const int j = neighbours[t];
        // Unfilled slots hold -1 and must not be used as an index.
        if (j == -1 || (mask && !mask[j])) continue;
        bool seen = false;  // a multiply selected neighbour counts once
        for (int u = 0; u < t && !seen; u++) seen = neighbours[u] == j;
        if (seen) continue;
        reachable[i] += 1.0;
        coverage[j] += 1.0;
      }
    }
  }
}

int ICFAlgorithm(const GlobalParameters *params, int *S, double **data, int n, const int *labels,
                 bool filter, int n_features, int n_classes, int **neighbors_cache,
                 double **distance_cache, const char *mask, int **index, const int *subspace) {
  if (n <= 0) return 0;
  const int k = params->k_nn_k > 0 ? params->k_nn_k : 1;
  double *reachable, *coverage, *r;
  char *remove;
  ALLOCATE(reachable, n);
  ALLOCATE(coverage, n);
  ALLOCATE(remove, n);
  ALLOCATE(r, n);
  for (int i = 0; i < n; i++) r[i] = 1.0;
  std::vector<int> class_count(n_classes > 0 ? n_classes : 1);

  int count = CountSelection(S, n, labels, n_classes, class_count.data());
  if (filter) {
    count = WilsonEditing(params, S, data, n, labels, n_features, n_classes, neighbors_cache,
                          remove, class_count.data(), count, r, index, subspace);
    if (params->verbose >= 2) {
      WriteWilsonLine(params, n, count);
      fflush(params->output_file);
    }
  }

  // Keeps the multiplicity, the running count and the class count in step. The caller has to make
  // sure that S[i] is above 0.
  auto drop_one_copy = [&](int i) {
    S[i]--;
    count--;
    if (S[i] == 0) class_count[labels[i]]--;
  };
  bool removed;
  int it = 1;
  do {
    ComputeReachableAndCoverage(params, reachable, coverage, S, data, labels, n, n_features,
                                n_classes, neighbors_cache, distance_cache, mask, k, r, index,
                                subspace);
    // All marks are set before anything is removed, so the whole pass judges one and the same
    // selection. Reaching 5 and covering 3 marks an instance; 4 against 4 does not.
    for (int i = 0; i < n; i++) remove[i] = S[i] != 0 && reachable[i] > coverage[i];
    removed = false;
    for (int i = 0; i < n; i++) {
      // The class count falls during this loop, so the guard is read anew for each instance. Every
      // pass that leads to another takes away at least one copy, which bounds the number of
      // passes.
      if (S[i] != 0 && remove[i] && (class_count[labels[i]] > 1 || S[i] > 1)) {
        drop_one_copy(i);
        removed = true;
      }
    }
    if (params->verbose >= 3) {
      fprintf(params->output_file, "Iteration: %3d\tReduction:  %6.4lf\n", it,
              1.0 - static_cast<double>(count) / n);
      fflush(params->output_file);
    }
    it++;
  } while (removed);

  bool balanced = true;
  // The last pass removed nothing, so both arrays describe the current selection. Unselected
  // instances compare 0 with 0.
  for (int i = 0; i < n; i++) balanced = balanced && reachable[i] == coverage[i];
  if (count == n && balanced) {
    int *list;
    ALLOCATE(list, n);
    for (int i = 0; i < n; i++) list[i] = i;
    // The shuffle decides which instance of each class survives: the guard below spares the last
    // one reached. With single copies and classes of 3 and 2, count goes from 5 to 2.
    RandomizeVector(list, n);
    for (int t = 0; t < n; t++) {
      const int i = list[t];
      if (S[i] != 0 && (class_count[labels[i]] > 1 || S[i] > 1)) drop_one_copy(i);
    }
    FREE(list);
  }

  FREE(reachable);
  FREE(coverage);
  FREE(remove);
  FREE(r);
  return count;
}
