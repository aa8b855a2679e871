// The individual of evolutionary SMOTE, what it stands for and how it is scored,
// and the operators of its own that the search applies besides the generic
// genetic operators of core/genetic.h.
//
// The training set is a two-class single-label set (dense rows). Its minority
// class m is class 1 when count(0) > count(1), else 0; M = count(m); minority
// instance k is the k-th minority instance in instance order. Every minority
// instance has maxN synthetic slots, slot s = k maxN + j (S = maxN M slots); an
// individual holds:
//   pair   S ints: slot s's neighbour, a position in neighbors[k] (0 .. K - 1), or
//          negative for no synthetic instance;
//   weight S x inputs doubles in [0, 1]: slot s's interpolation weights from
//          s x inputs on (only the first with "EvoSMOTE use only one weight");
//   subset n + S ints: 0 drops original instance i (entry i) or disables slot s
//          (entry n + s);
//   N      only the slots j < N of each minority instance are used.
// The row and label arrays of the set have room for n + S instances, rows n ..
// n + S - 1 being scratch rows into which the individual being scored is written.
#pragma once

struct GlobalParameters;

// Writes the synthetic instances of an individual into rows n, n + 1, ... (label m):
// for every minority instance k in list order and slot j < N whose pair gene is not
// negative and whose slot flag is set, x + w (y - x) feature by feature, x being
// minority instance k, y its neighbour neighbors[k][pair[s]] and w the slot's
// weight of the feature (its first weight with `one_weight`). Returns their number.
int AddInstances(double **data, int n, int S, int *labels, const int *minority_list, int m,
                 const int *pair, const double *weight, int N, int inputs, int **neighbors,
                 int maxN, const int *subset, bool one_weight);

// The Euclidean distance of x and y, summed in feature order and given up as soon
// as its square reaches bound^2: then 1e21 when it is above it. A bound of 0 gives 0.
double EuclideanDistanceWithMinimum(const double *x, const double *y, int inputs, double bound);

// The nearest selected instance other than itself of every original instance (and,
// with `evaluate_new`, of every created instance n .. n + added - 1) into nns[i]
// (-1 when there is none) and dist[i]. The first call of a search (orig_dist[0]
// negative) stores each original instance's nearest other original instance, from
// all of them, in orig_nns and orig_dist; later calls start from it: a selected
// nearest original of class m answers at once, another one is compared with the
// created instances only. Scans over created instances stop once the nearest so far
// is of class m (every later candidate is of class m too), so the distance found is
// then only an upper bound. With `originals_only` only the stored originals are
// made. The loops run in parallel, each instance writing only its own entries.
// Index rows or a feature mask end the run with status 1 "Subspace of sparse format
// for Evo SMOTE".
void ListOfNearestNeighborsAndMinimumDistance(int *nns, double *dist, double **data, int n,
                                              int added, int inputs, bool originals_only,
                                              int *orig_nns, double *orig_dist, int **index,
                                              const int *feature_mask, bool evaluate_new,
                                              const int *selection, const int *labels, int m);

// Materialises the individual and scores it (higher is better). The evaluated
// instances are the n originals (all n + added with "EvoSMOTE evaluate new
// instances"), the selection the individual's flags of the originals and 1 for
// every created instance. With "auROC fitness weight" above 0 the fitness is the
// area under the ROC curve (class m positive) of the "CHC wrapper" learner trained
// on the selection; otherwise every evaluated instance is classified by its nearest
// selected neighbour (or, when "EvoSMOTE  wrapper evaluation interval" I is not 0
// and generation + 1 is a multiple of I, by the "CHC wrapper" learner trained on
// the selection), the twelve weighted measures of the confusion matrix are summed
// (or combined as a weighted geometric mean with "Combine metrics using G-mean")
// into *performance, and the reduction, oversampling and balance terms added.
// An evaluated instance without any other selected instance counts as predicted
// majority. A NaN or infinite fitness ends the run with status 9 "Fitness NaN of
// infinite".
double EvoSMOTEEvaluateFitness(const GlobalParameters *params, double **data, int n, int S,
                               int *labels, const int *minority_list, int m, const int *pair,
                               const double *weight, int inputs, int **neighbors, int classes,
                               int zero, const int *feature_mask, const int *subset, int **index,
                               double *reduction, int *orig_nns, double *orig_dist, int N,
                               int generation, double *performance, int maxN, double *balance);

// ---- Operators ----

// Slot by slot: an even slot gives child 1 parent b's gene and weight block and
// child 2 parent a's, an odd slot the other way round. No draws.
void EvoSMOTECrossover(const int *pair_a, const int *pair_b, int *child1, int *child2, int S,
                       const double *weight_a, const double *weight_b, double *weight1,
                       double *weight2, int inputs);

// Unselects each selected original majority instance with probability
// p = 1 - (b / c) ratio, c being the selected majority instances and b the selected
// others plus the used slots (pair gene >= 0, flag set, j < N); nothing when p is
// not above 0 or no majority instance is selected. One draw per selected majority
// instance.
void RandomUndersamplingMutation(int *subset, int n, const int *labels, int majority,
                                 const int *pair, int N, double ratio, int S, int maxN);

// Unselects every selected instance of class m none of whose k nearest selected
// instances is of class m. Returns their number.
int NoisyMinorityClassInstancesMutation(double **data, int count, const int *labels, int m, int k,
                                        int *selection, const int *feature_mask, int inputs,
                                        int **index, int minority_count);

// The k nearest instances to `query` into out (k ints, -1 when unfilled), never the
// query's own row. With `order` (the query's instances by ascending distance) the
// first k of it, of class `cls` with `class_filter`, among its first `count`
// entries. Otherwise among rows 0 .. count - 1 (selected ones when `selection` is
// given, of class `cls` with `class_filter`) by the Euclidean distance under the
// feature mask; a candidate at a distance not above the k-th enters before the
// first place whose distance is not below its own.
void GetkNeighborsForSMOTE(const double *query, double **data, const int *feature_mask, int count,
                           int k, int inputs, const int *labels, int *out, int **index,
                           const int *query_index, bool class_filter, int cls, const int *order,
                           const int *selection);

// Removes every instance whose selection entry is 0, moving the last instance into
// its place (so the order changes), frees its row and index row, and shrinks the
// arrays to the new count. Returns the number removed.
int RemoveUnselectedInstances(double ***data, int *n, int **labels, int ***index, int *selection);
