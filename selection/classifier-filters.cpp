// PSRCG, the robust decision tree filter and the consensus filter.
#include "selection/classifier-filters.h"

#include <cstdio>
#include <mutex>
#include <vector>

#include "core/error.h"
#include "core/parameter-file.h"
#include "single/knn.h"
#include "svm/svm-adapter.h"
#include "svm/svm.h"
#include "trees/c45-state.h"
#include "trees/decision-tree.h"

namespace {

// The local uncertainty below which a neighbourhood counts as pure.
constexpr double kPure = 1e-6;

// The graph edits of one removal, so that a removal can be undone.
struct GraphEdits {
  struct Edit {
    int a, b;
    char old;
  };
  std::vector<Edit> edits;
  void Set(char **graph, int a, int b, char value) {
    // Writes that change nothing are not logged, so the log holds real changes only.
    if (graph[a][b] == value) return;
    edits.push_back({a, b, graph[a][b]});
    graph[a][b] = value;
  }
  void Undo(char **graph) {
    // Undoing runs from the newest edit to the oldest, so a cell edited twice would end with its
    // first value.
    for (auto e = edits.rbegin(); e != edits.rend(); ++e) graph[e->a][e->b] = e->old;
    edits.clear();
  }
};

// The m nearest instances of i among those with a non-zero entry in `among`
// (all when NULL), i itself included; returns the m-th, or -1.
int MthNearest(int i, int m, double **data, int n, int n_features, const int *labels,
               int n_classes, const int *among, int **index, const int *subspace,
               std::vector<int> &neighbours) {
  // A k of 0 arrives here from PSRCGAlgorithm; the guard keeps the last line from reading before
  // the start of the vector.
  if (m < 1) return -1;
  // Slots the search leaves unfilled stay -1, which callers take as no such neighbour.
  neighbours.assign(m, -1);
  kNNCategory(data[i], data, subspace, n, m, n_features, labels, n_classes, neighbours.data(),
              among, nullptr, nullptr, 0, index, index ? index[i] : nullptr);
  return neighbours[m - 1];
}

int RowDegree(const char *row, int n) {
  int d = 0;
  for (int x = 0; x < n; x++) d += row[x] != 0;
  return d;
}

}  // namespace

// Returns the share of the class uncertainty of the kept instances that the graph explains, and
// stores each kept instance's local uncertainty in Uloc. With four instances, two per class, U0 is
// 0.5: linking each one to its classmate gives a gain of 1, linking it to one of the other class
// gives 0. Entries of Uloc for dropped instances are not updated.
double ComputeRCG(char **graph, int n, const int *labels, double *Uloc, const int *S,
                  int n_classes) {
  std::vector<double> s(n_classes, 0.0), v(n_classes);
  int N = 0;
  for (int i = 0; i < n; i++)
    if (S[i] != 0) {
      N++;
      s[labels[i]] += 1;
    }
  double H = 0.0;
  long L = 0;
  for (int i = 0; i < n; i++) {
    if (S[i] == 0) continue;
    std::fill(v.begin(), v.end(), 0.0);
    int d = 0;
    for (int x = 0; x < n; x++)
      if (graph[i][x] != 0) {
        d++;
        v[labels[x]] += 1;
      }
    double u = 0.0;
    if (d > 0)
      for (int c = 0; c < n_classes; c++) u += (v[c] / d) * (1 - v[c] / d);
    Uloc[i] = u;
    H += u * d;
    // The degree d includes the self link, so d - 1 counts links to others. Each edge is met from
    // both ends, which makes L / 2 the number of edges.
    L += d - 1;
  }
  double U0 = 0.0;
  if (N > 0)
    for (int c = 0; c < n_classes; c++) U0 += (s[c] / N) * (1 - s[c] / N);
  // No class uncertainty left: nothing to gain (and nothing to divide by).
  if (U0 <= kPure) return 0.0;
  // In a symmetric graph with self links the divisor equals the sum of the degrees, so the term
  // subtracted from U0 is the mean local uncertainty weighted by degree.
  return (U0 - H / (N + 2 * (L / 2))) / U0;
}

// Starts from the full set and works in two steps on a symmetric neighbour graph: first it removes
// the most uncertain instances while the gain does not fall, then it removes those whose
// neighbourhood holds a single class. S receives the selection and its size is returned.
int PSRCGAlgorithm(const GlobalParameters *params, int *S, double **data, int n, const int *labels,
                   int k, int n_features, int n_classes, int **index, const int *subspace) {
  if (n <= 0) return 0;
  char **graph;
  AllocateOrExit(&graph, static_cast<uint32_t>(n), "PSRCG", "knn_graph");
  for (int i = 0; i < n; i++) {
    AllocateOrExit(&graph[i], static_cast<uint32_t>(n), "PSRCG", "knn_graph[i]");
    for (int j = 0; j < n; j++) graph[i][j] = 0;
  }
  double *Uloc;
  AllocateOrExit(&Uloc, static_cast<uint32_t>(n), "PSRCG", "Uloc");
  std::vector<int> neighbours, tied;
  for (int i = 0; i < n; i++) {
    S[i] = 1;
    Uloc[i] = 0.0;
  }
  for (int j = 0; j < n; j++) {
    // The self link gives every kept instance a degree of at least 1 and lets its own label count
    // in its neighbourhood.
    graph[j][j] = 1;
    neighbours.assign(k > 0 ? k : 1, -1);
    if (k > 0)
      kNNCategory(data[j], data, subspace, n, k, n_features, labels, n_classes, neighbours.data(),
                  nullptr, nullptr, nullptr, 0, index, index ? index[j] : nullptr);
    for (int x : neighbours)
      if (x >= 0) graph[x][j] = graph[j][x] = 1;
  }

  double best = ComputeRCG(graph, n, labels, Uloc, S, n_classes);
  int count = n;
  GraphEdits edits;
  while (count > 1) {
    int h = -1;
    // The candidate is the kept instance of highest local uncertainty, the lowest index winning
    // until the tie rule below is applied.
    for (int i = 0; i < n; i++)
      if (S[i] != 0 && (h < 0 || Uloc[i] > Uloc[h])) h = i;
    tied.clear();
    for (int i = 0; i < n; i++)
      if (S[i] != 0 && Uloc[i] == Uloc[h]) tied.push_back(i);
    if (tied.size() > 1) {
      int fewest = -1;
      // Among equally uncertain instances the one with the fewest links goes first, and the lowest
      // index if that ties too.
      for (int i : tied)
        if (fewest < 0 || RowDegree(graph[i], n) < fewest) {
          fewest = RowDegree(graph[i], n);
          h = i;
        }
    }
    // The log of the last accepted removal is dropped, so Undo can only take back the current one.
    edits.edits.clear();
    // This comes before the neighbour searches, which take S as their candidates and would
    // otherwise offer h as its own replacement.
    S[h] = 0;
    // With the self link gone, the loop below visits only the other neighbours of h.
    edits.Set(graph, h, h, 0);
    for (int i = 0; i < n; i++) {
      if (graph[h][i] == 0) continue;
      edits.Set(graph, i, h, 0);
      edits.Set(graph, h, i, 0);
      // With h gone, the k-th nearest kept instance is the one that moves into the freed place.
      // For k = 3, if i had i, h and a as nearest, the next one, b, is now third and gets linked.
      // Where that link exists already, nothing changes.
      const int x = MthNearest(i, k, data, n, n_features, labels, n_classes, S, index, subspace,
                               neighbours);
      if (x >= 0) {
        edits.Set(graph, i, x, 1);
        edits.Set(graph, x, i, 1);
      }
    }
    const double g = ComputeRCG(graph, n, labels, Uloc, S, n_classes);
    // An equal gain is accepted, which favours the smaller set. The gain must also be positive, so
    // a removal that leaves a single class, where ComputeRCG returns 0, is refused.
    if (g >= best && g > 0) {
      best = g;
      count--;
      continue;
    }
    // The removal lowered the gain: it is taken back and the first step ends.
    edits.Undo(graph);
    S[h] = 1;
    break;
  }
  for (int i = 0; i < n; i++) {
    if (S[i] == 0) continue;
    // Each kept instance is linked to one neighbour more than before, so the second step asks for
    // purity over a wider neighbourhood.
    const int x = MthNearest(i, k + 1, data, n, n_features, labels, n_classes, S, index, subspace,
                             neighbours);
    if (x >= 0) graph[i][x] = graph[x][i] = 1;
  }
  if (params->verbose > 0) {
    fprintf(params->output_file, "PSRCG first step removed %d instances\n", n - count);
    fflush(params->output_file);
  }
  // Only Uloc is wanted here: its values date from before the new links and, after a refused
  // removal, from the graph without h.
  ComputeRCG(graph, n, labels, Uloc, S, n_classes);
  // Uloc stays fixed during this pass, so the order of the drops has no effect. If all labels are
  // equal, every value is 0 and nothing stays selected.
  for (int i = 0; i < n; i++)
    if (S[i] != 0 && Uloc[i] <= kPure) {
      S[i] = 0;
      count--;
    }
  if (params->verbose > 0) {
    fprintf(params->output_file, "PSRCG second step removed %d instances\n", n - count);
    fflush(params->output_file);
  }
  for (int i = 0; i < n; i++) FREE(graph[i]);
  FREE(graph);
  FREE(Uloc);
  return count;
}

int RobustDT(const GlobalParameters *params, int *S, double **data, int n, const int *labels,
             int n_features, int n_classes, const int *subspace, int **index) {
  for (int i = 0; i < n; i++) S[i] = 1;
  int count = n;
  // Each round retrains on the survivors and drops those the new tree misclassifies, until a round
  // drops none. Dropped instances never return, so the number of rounds is bounded by n + 1.
  for (bool dropped = n > 0; dropped;) {
    dropped = false;
    DTNode *tree = DecisionTreeTrain(params, data, n, labels, n_features, S, subspace, n_classes,
                                     false, index, kSplitGainRatio, false, false, nullptr, nullptr);
    for (int i = 0; i < n; i++) {
      if (S[i] == 0) continue;
      if (DecisionTreeClassify(tree, data[i], nullptr, n_classes, index ? index[i] : nullptr) !=
          labels[i]) {
        // The tree is already built, so clearing entries during the scan affects only the next
        // round's training.
        S[i] = 0;
        count--;
        dropped = true;
      }
    }
    FreeDecisionTree(tree);
    FREE(tree);
  }
  return count;
}

int ConsensusFilter(const GlobalParameters *params, int *S, double **data, int n, const int *labels,
                    int n_features, int n_classes, int **index, const int *subspace) {
  // The SVM settings are changed in copies, which leaves the caller's parameters as they were.
  GlobalParameters linear = *params;
  const int K = params->k_nn_k > 3 ? params->k_nn_k : 3;
  if (params->verbose > 0) fprintf(params->output_file, "K for filter: %d\n", K);
  {
    std::lock_guard<std::recursive_mutex> hold(C45ModuleLock());
    TRIALS = 1;
  }
  DTNode *tree = DecisionTreeTrain(params, data, n, labels, n_features, nullptr, subspace,
                                   n_classes, false, index, kSplitInformationGain, false, false,
                                   nullptr, nullptr);
  linear.tolerance = 0.1;
  linear.svm_cache_size = 10000;
  linear.svm_type = 0;
  linear.c = 1.0;
  // Copied after the settings above so that both SVMs share them; only the kernel and gamma differ
  // from here on. Gamma shrinks with the number of features, to 0.05 for 20 of them.
  GlobalParameters radial = linear;
  radial.kernel = 2;
  radial.gamma = 1.0 / n_features;
  int *features = const_cast<int *>(subspace);
  int *classes = const_cast<int *>(labels);
  svm_model *first = TrainSupportVectorMachine(&linear, data, features, n, classes, n_features,
                                               nullptr, index);
  svm_model *second = TrainSupportVectorMachine(&radial, data, features, n, classes, n_features,
                                                nullptr, index);
  // Every instance is left out of its own nearest-neighbour votes: found at
  // distance 0 it would always vote for its own label.
  std::vector<int> others(n, 1), neighbours(K);
  int count = 0;
  for (int i = 0; i < n; i++) {
    int *x_index = index ? index[i] : nullptr;
    int wrong = 0;
    wrong += DecisionTreeClassify(tree, data[i], nullptr, n_classes, x_index) != labels[i];
    auto svm_vote = [&](svm_model *model) {
      // A missing model votes for class 0, so it counts as wrong for instances of any other class.
      return model ? SupportVectorMachineOutput(model, data[i], n_features, features, x_index,
                                                nullptr)
                   : 0;
    };
    wrong += svm_vote(first) != labels[i];
    others[i] = 0;
    wrong += kNNCategory(data[i], data, subspace, n, 1, n_features, labels, n_classes,
                         neighbours.data(), others.data(), nullptr, nullptr, 0, index,
                         x_index) != labels[i];
    wrong += svm_vote(second) != labels[i];
    wrong += kNNCategory(data[i], data, subspace, n, K, n_features, labels, n_classes,
                         neighbours.data(), others.data(), nullptr, nullptr, 0, index,
                         x_index) != labels[i];
    // The instance becomes a candidate again for the votes on the others; without this the set of
    // neighbours would shrink as the loop advances.
    others[i] = 1;
    // Five votes are counted, and three wrong ones drop the instance: if the tree and both
    // nearest-neighbour votes miss, it goes, while two misses keep it. S is only written here, so
    // earlier drops do not influence later votes.
    S[i] = wrong > 2 ? 0 : 1;
    count += S[i];
  }
  if (params->verbose > 0) fprintf(params->output_file, "CF removed %d instances\n", n - count);
  FreeDecisionTree(tree);
  FREE(tree);
  if (first) svm_free_and_destroy_model(&first);
  if (second) svm_free_and_destroy_model(&second);
  return count;
}
