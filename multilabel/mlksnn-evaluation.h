// The fitness of ML-ksNN k vectors over one searched set, shared by every per-label
// k search.
//
// A search scores thousands of k vectors on the same instances: the fitness
// (CombineWeightedMeasures) of an ML-ksNN model with those k's classifying the set
// itself, instance i through row i of the neighbour cache. All of that depends on
// the k's only through the counts "how many of the first k neighbours of instance
// i hold label l", so the neighbourhood below orders every instance's neighbours
// once, up to the largest k a search tries, and keeps for every instance and label
// the places of the holders; each label's classification for a k is one column,
// which a search may tabulate once for all its scores. A score then gathers L
// columns, and no neighbour is searched again.
#pragma once

struct GlobalParameters;

// The neighbour lists of a searched set. Slot p (< width) of instance i is the
// p-th place of its training list: the instances other than i in increasing
// distance (ties in instance order), those that S leaves out (entry 0 or below)
// skipped and one selected c times taking c places. The list i is classified with
// is the same list with i's own places (self_copies[i]) put in at place self_at[i]:
// last for a cache built with self-exclusion, at its distance (0, after equal
// instances of lower number) without a cache, or where the cache put it.
//
// Leave-one-out. With a cache built with self-exclusion an instance is classified
// without itself among its neighbours, and the scores here also classify it with
// the tables that the other instances alone give: its own count and weight leave
// the prior and the histograms, and each instance that had it among its k nearest
// counts over its k nearest others instead. That is the model trained without the
// instance, so a score is a true leave-one-out estimate. A model trained on all
// instances and classifying them through the cache would keep each instance in
// its own count bin, which makes the sparse bins of large k's look good, and with
// k near n the others' counts would give its label away: a search would drift to
// the largest k's. Without such a cache (resubstitution) the scores are exactly
// those of training and classifying a model.
struct MLksNNNeighbourhood {
  int n = 0, L = 0, width = 0;
  int slot_width = 0;       // the slots kept: width + the largest selection entry
  int **labels = nullptr;   // the set's label lists (not owned)
  int *n_labels = nullptr;  // (not owned)
  const int *S = nullptr;   // selection vector or NULL (not owned)
  int *holder_start = nullptr;     // [n * L + 1]: the holders of l among i's slots are
  int *holder_position = nullptr;  //   holder_position[holder_start[i L + l] ...], ascending
  int *filled = nullptr;           // [n] slots that hold an instance (the rest are empty)
  int *self_at = nullptr;          // [n]
  int *self_copies = nullptr;      // [n]
  unsigned char *holds = nullptr;  // [n * L] 1 when instance i holds label l
  double *prior = nullptr;         // [L] ML-kNN's prior of the set
  double *weight = nullptr;        // [n] an instance's weight in the tables (0: not counted)
  double *holder_weight = nullptr; // [L] the weight of the holders of l
  double total_weight = 0.0;
  // Read from a cache that ranks every instance last in its own row: an instance
  // classified without itself is also left out of the tables it is classified with.
  bool leave_one_out = false;
  // With leave_one_out: the instances j that have i among their first width slots,
  // reverse_instance[reverse_start[i] ...], with i's first place in j's slots
  // (reverse_position), in increasing place.
  int *reverse_start = nullptr;
  int *reverse_instance = nullptr;
  int *reverse_position = nullptr;
  // Optional table of classified columns (TabulateMLksNNColumns): column
  // l (width + 1) + k holds the scores before normalisation and the relevance of
  // every instance for label l with k neighbours, or NULL when not tabulated.
  double **column_raw = nullptr;
  unsigned char **column_relevant = nullptr;
  // With the local-k reading of a multi-selection the lists are not prefixes of one
  // another; the neighbourhood then trains and classifies a model for each score.
  bool direct = false;
  double **data = nullptr;
  int **index = nullptr;
  int features = 0;
  int **cache = nullptr;  // the cache classification reads, NULL for resubstitution
};

// Orders the neighbours of the n instances (data, index, features, labels,
// n_labels, L; S may be NULL) up to `width` places. With a cache (the set's
// neighbour-order matrix) the lists are read from it; with `resubstitution` the
// instance itself stands at its distance in the list it is classified with, as a
// classification without a cache has it, whatever the cache did with it. Without a
// cache the order is computed here, once, and classification sees the instance
// itself. The arrays are only referenced. Release with FreeMLksNNNeighbourhood.
void BuildMLksNNNeighbourhood(const GlobalParameters *params, MLksNNNeighbourhood *nb,
                              double **data, int n, int **index, int features, int **labels,
                              int *n_labels, int L, const int *S, int **cache, int width,
                              bool resubstitution);
void FreeMLksNNNeighbourhood(MLksNNNeighbourhood *nb);

// Classifies every instance for every label and every k up to the width once (in
// parallel), so that later scores only gather their columns; a search that scores
// many k vectors calls it before its loops. With only_k (L entries) label l gets
// only the column of k = only_k[l], or all of them where only_k[l] is -1. Does
// nothing when the table would take more than 512 MiB (scores then classify their
// columns each time), or when called twice.
void TabulateMLksNNColumns(const GlobalParameters *params, MLksNNNeighbourhood *nb,
                           const int *only_k = nullptr);

// The fitness (CombineWeightedMeasures over all n instances) of an ML-ksNN model of
// p labels: column q is label columns[q] of the set (q itself when columns is NULL)
// with k = ks[q] (0 to width; any other k ends the run with status 9), scored
// against `labels`/`n_labels`, the set's lists restricted and renumbered to the
// columns (the set's own lists when NULL). "Show progress" above 2 prints the
// "Evaluated classifier performance" line. Reads the neighbourhood only.
double EvaluateMLksNNOnNeighbourhood(const GlobalParameters *params,
                                     const MLksNNNeighbourhood *nb, const int *ks,
                                     const int *columns, int p, int **labels, int *n_labels);

// The leave-one-out performance of the two-class k-NN vote for label `label` (has
// it or not) over all n instances, each classified through the list it is
// classified with (k places; a class needs strictly more votes than the other to
// win over class 0), by the single-label measure `measure` of the `performance`
// table: Accuracy, AverageAccuracy, GMean, Kappa, RecallMacro, RecallMacroGMean,
// PrecisionMacro, F1Macro, CC, or Margin (the mean |votes(1) - votes(0)| / k).
// Other measures end the run with status 1.
double OneLabelkNNPerformance(const MLksNNNeighbourhood *nb, int label, int k, int measure);

// Trains an ML-ksNN model with the k's `ks` on the n instances (S, cache as
// TrainMultiLabelKsNearestNeighbors takes them), classifies every instance i with
// it (cache row i) and returns CombineWeightedMeasures of the result: the fitness the
// neighbourhood reproduces, computed the long way.
double EvaluateMLksNNDirectly(const GlobalParameters *params, double **data, int n, int **labels,
                              int *n_labels, int L, const int *S, int features, int **index,
                              int **cache, const int *ks);
