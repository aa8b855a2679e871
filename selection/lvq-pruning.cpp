// LVQ prototype pruning.
#include "selection/lvq-pruning.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "core/distance.h"
#include "core/error.h"
#include "core/random.h"
#include "selection/instance-selection.h"
#include "single/knn.h"

namespace {

// The window of LVQ2.1: the two distances' ratio must exceed (1 - w) / (1 + w).
constexpr double kWindow = (1 - 0.3) / (1 + 0.3);
// The step size of the first learning step. LVQLearning scales it by t / T, so it is an upper
// bound and no step uses a larger one.
constexpr double kInitialRate = 0.03;

// The two nearest prototypes of x (-1 when there are fewer), the first in
// prototype order among equal distances.
void NearestPrototypes(const LVQNetwork *lvq, const double *x, int *nearest) {
  nearest[0] = nearest[1] = -1;
  double d0 = 0.0, d1 = 0.0;
  for (int p = 0; p < lvq->count; p++) {
    const double d = EuclideanDistance(x, lvq->vectors[p], lvq->n_features);
    // A new nearest pushes the old one down to second place, so one scan finds both. With
    // distances 5, 3, 4 the pair goes from (0, -1) to (1, 0) and then to (1, 2). The index tests
    // come first because d0 and d1 mean nothing until their slot is filled.
    if (nearest[0] < 0 || d < d0) {
      nearest[1] = nearest[0];
      d1 = d0;
      nearest[0] = p;
      d0 = d;
    } else if (nearest[1] < 0 || d < d1) {
      nearest[1] = p;
      d1 = d;
    }
  }
}

// Copies the values into the row that `to` already owns, so the two networks share no storage and
// later learning on one leaves the other alone. Both need the same n_features.
void CopyPrototype(LVQNetwork *to, int a, const LVQNetwork *from, int b) {
  to->labels[a] = from->labels[b];
  for (int f = 0; f < from->n_features; f++) to->vectors[a][f] = from->vectors[b][f];
}

// Exchanges the row pointers and not the feature values, so the cost does not grow with the number
// of features and each row stays owned by the network.
void SwapPrototypes(LVQNetwork *lvq, int a, int b) {
  std::swap(lvq->labels[a], lvq->labels[b]);
  std::swap(lvq->vectors[a], lvq->vectors[b]);
}

// Removes prototype l: the last one takes its place.
void RemovePrototype(LVQNetwork *lvq, int l) {
  // The removed row ends up just past count but stays allocated within capacity. Removal changes
  // the order of the prototypes, so a loop that removes by index has to run from the last one
  // down.
  SwapPrototypes(lvq, l, lvq->count - 1);
  lvq->count--;
}

// The target needs a capacity of at least from->count. LVQPruning gives both of its networks the
// same capacity for this reason.
void CopyNetwork(LVQNetwork *to, const LVQNetwork *from) {
  to->count = from->count;
  for (int p = 0; p < from->count; p++) CopyPrototype(to, p, from, p);
}

}  // namespace

LVQNetwork *LVQCreate(int capacity, int n_features) {
  LVQNetwork *lvq;
  AllocateOrExit(&lvq, 1, "LVQLearning", "lvq");
  AllocateOrExit(&lvq->labels, static_cast<uint32_t>(capacity), "LVQLearning", "lvq->labels");
  AllocateOrExit(&lvq->vectors, static_cast<uint32_t>(capacity), "LVQLearning", "lvq->vectors");
  // Every row is allocated up front, so adding or removing a prototype later only changes count
  // and moves pointers.
  for (int p = 0; p < capacity; p++)
    AllocateOrExit(&lvq->vectors[p], static_cast<uint32_t>(n_features), "LVQLearning",
                   "lvq->vectors[i]");
  lvq->count = 0;
  lvq->capacity = capacity;
  lvq->n_features = n_features;
  return lvq;
}

void FreeLVQNetwork(LVQNetwork **lvq) {
  if (*lvq == nullptr) OnErrorExit(kMemoryError, "Attempt to free NULL pointer");
  // Runs over capacity and not count: prototypes that were removed still own their rows beyond
  // count and would leak otherwise.
  for (int p = 0; p < (*lvq)->capacity; p++) FREE((*lvq)->vectors[p]);
  FREE((*lvq)->vectors);
  FREE((*lvq)->labels);
  FREE(*lvq);
}

void LVQLearning(LVQNetwork *lvq, double **data, int n, const int *labels, int T, int n_features) {
  // Each step needs a pair of prototypes and an instance to draw, so with fewer than two
  // prototypes or no data the network stays as it is.
  if (n <= 0 || lvq->count < 2) return;
  int nearest[2];
  // Counting down makes the rate fall from its full value to 1/T of it. With T = 100 alpha is 0.03
  // at t = 100, 0.015 at t = 50 and 0.0003 at t = 1. Steps skipped below still use up their t.
  for (int t = T; t >= 1; t--) {
    // A rate that decays linearly; compounding t / T would leave it near 0 after
    // a handful of steps.
    const double alpha = kInitialRate * t / T;
    const int drawn = RandomIndex(0, n);
    const double *x = data[drawn];
    NearestPrototypes(lvq, x, nearest);
    const int i = nearest[0], j = nearest[1];
    if (i < 0 || j < 0 || lvq->labels[i] == lvq->labels[j]) continue;
    // The floor of 1e-6 keeps both ratios below finite when the instance coincides with a
    // prototype.
    const double di = std::max(EuclideanDistance(x, lvq->vectors[i], n_features), 1e-6);
    const double dj = std::max(EuclideanDistance(x, lvq->vectors[j], n_features), 1e-6);
    // The smaller of the two ratios is compared with 0.7 / 1.3, about 0.538. Distances 2 and 3
    // give 0.667 and the pair is moved; 1 and 3 give 0.333, so the instance is too close to one
    // prototype and the step is skipped.
    if (std::min(di / dj, dj / di) <= kWindow) continue;
    int towards, away;
    // The two labels differ here, so at most one of them is the instance's class. When neither is,
    // no prototype moves.
    if (lvq->labels[i] == labels[drawn]) {
      towards = i;
      away = j;
    } else if (lvq->labels[j] == labels[drawn]) {
      towards = j;
      away = i;
    } else {
      continue;
    }
    for (int f = 0; f < n_features; f++) {
      // Both moves are a fraction alpha of the gap to x. With alpha 0.03 and x = 1, an attracted
      // value 0 becomes 0.03 and a repelled value 2 becomes 2.03.
      lvq->vectors[towards][f] += alpha * (x[f] - lvq->vectors[towards][f]);
      lvq->vectors[away][f] -= alpha * (x[f] - lvq->vectors[away][f]);
    }
  }
}

void CondensedNN(char *keep, double **prototypes, int count, const int *labels, int n_features,
                 int n_classes) {
  for (int p = 0; p < count; p++) keep[p] = 0;
  // The same flags as keep, held as ints because kNNCategory takes its selection in that form. The
  // two must be set together.
  std::vector<int> flagged(count > 0 ? count : 1, 0);
  // Flags are only ever set, and a further pass needs a new one, so there are at most count + 1
  // passes.
  for (bool added = count > 0; added;) {
    added = false;
    for (int p = 0; p < count; p++) {
      if (keep[p]) continue;
      int nearest = -1;
      kNNCategory(prototypes[p], prototypes, nullptr, count, 1, n_features, labels, n_classes,
                  &nearest, flagged.data(), nullptr, nullptr, 0, nullptr, nullptr);
      const int voted = nearest >= 0 ? labels[nearest] : 0;
      if (voted != labels[p]) {
        keep[p] = 1;
        // Takes effect at once: the prototypes after p in this pass are already classified with p
        // among the flagged ones.
        flagged[p] = 1;
        added = true;
      }
    }
  }
}

double TestLVQNetwork(const LVQNetwork *lvq, double **data, int n, const int *labels,
                      int n_features) {
  (void)n_features;
  if (n <= 0) return 0.0;
  int right = 0;
  for (int i = 0; i < n; i++) {
    int nearest[2];
    NearestPrototypes(lvq, data[i], nearest);
    // A network without prototypes gives nearest[0] = -1, so it gets no instance right and scores
    // 0.
    if (nearest[0] >= 0 && lvq->labels[nearest[0]] == labels[i]) right++;
  }
  return static_cast<double>(right) / n;
}

LVQNetwork *LVQPruning(const GlobalParameters *params, double **data, int n, const int *labels,
                       int n_features, int n_classes) {
  FILE *out = params->output_file;
  const int npc = params->lvq_npc > 0 ? params->lvq_npc : 1;
  // Each class adds at most npc prototypes below, so the initial fill cannot run past the
  // capacity.
  const int capacity = std::max(1, n_classes * npc);
  LVQNetwork *lvq = LVQCreate(capacity, n_features);
  std::vector<int> list;
  for (int c = 0; c < n_classes; c++) {
    list.clear();
    for (int i = 0; i < n; i++)
      if (labels[i] == c) list.push_back(i);
    const int m = static_cast<int>(list.size());
    // Shuffling makes the first npc entries a random sample without repeats. A class with npc
    // instances or fewer contributes all of them, in data order and without a draw.
    if (m > npc) RandomizeVector(list.data(), m);
    for (int t = 0; t < std::min(m, npc); t++) {
      lvq->labels[lvq->count] = c;
      for (int f = 0; f < n_features; f++) lvq->vectors[lvq->count][f] = data[list[t]][f];
      lvq->count++;
    }
  }
  fprintf(out, "Initialization: %d prototypes\n", lvq->count);

  // Both tables are indexed by the prototype positions of this moment, so they must be read before
  // removals reorder the network.
  std::vector<int> attracted(lvq->count, 0);
  std::vector<std::vector<int>> histogram(lvq->count, std::vector<int>(n_classes, 0));
  for (int i = 0; i < n; i++) {
    int nearest[2];
    NearestPrototypes(lvq, data[i], nearest);
    if (nearest[0] < 0) continue;
    attracted[nearest[0]]++;
    histogram[nearest[0]][labels[i]]++;
  }
  for (int p = 0; p < lvq->count; p++)
    lvq->labels[p] = VectorMaxIndex(histogram[p].data(), n_classes);
  // Going downwards keeps attracted[p] in step with the network: the prototype that moves into
  // slot p comes from a higher position and has already been examined. The removal after
  // condensing relies on the same order.
  for (int p = lvq->count - 1; p >= 0; p--)
    if (attracted[p] == 0) RemovePrototype(lvq, p);
  fprintf(out, "After removing empty prototypes: %d remaining\n", lvq->count);

  LVQLearning(lvq, data, n, labels, 10 * n, n_features);
  std::vector<char> keep(lvq->count > 0 ? lvq->count : 1);
  CondensedNN(keep.data(), lvq->vectors, lvq->count, lvq->labels, n_features, n_classes);
  for (int p = lvq->count - 1; p >= 0; p--)
    if (!keep[p]) RemovePrototype(lvq, p);
  fprintf(out, "After Condensed Nearest Neighbour: %d remaining\n", lvq->count);

  // Without a pruning step the condensed network is the result.
  LVQNetwork *best = LVQCreate(capacity, n_features);
  CopyNetwork(best, lvq);
  double best_accuracy = 0.0;
  while (lvq->count > n_classes && lvq->count > 1) {
    int worst = -1;
    double highest = 0.0;
    for (int l = 0; l < lvq->count - 1; l++) {
      // Hides prototype l by moving it behind the shortened count, scores the rest, then undoes
      // both steps in reverse. The network is unchanged before the next trial.
      SwapPrototypes(lvq, l, lvq->count - 1);
      lvq->count--;
      const double a = TestLVQNetwork(lvq, data, n, labels, n_features);
      lvq->count++;
      SwapPrototypes(lvq, l, lvq->count - 1);
      // The first trial is always taken, so worst is valid even when every accuracy is 0. Later
      // ones must be strictly better, so the lowest index wins a tie.
      if (worst < 0 || a > highest) {
        worst = l;
        highest = a;
      }
    }
    RemovePrototype(lvq, worst);
    LVQLearning(lvq, data, n, labels, n, n_features);
    const double a = TestLVQNetwork(lvq, data, n, labels, n_features);
    // An equal accuracy also replaces the stored network, so among equally good networks the later
    // and smaller one is returned.
    if (a >= best_accuracy) {
      CopyNetwork(best, lvq);
      best_accuracy = a;
    }
    fprintf(out, "%d prototypes with training error: %6.4lf (best %6.4lf)\n", lvq->count, 1 - a,
            1 - best_accuracy);
  }
  FreeLVQNetwork(&lvq);
  return best;
}
