// Genetic operators on integer chromosomes, the parent and survivor selection
// schemes and the stop test shared by the evolutionary searches.
//
// All randomness comes from core/random.h, one draw at a time in the order each
// function documents, so a search with one thread repeats itself from the seed.
// Fitness is higher-is-better everywhere. Children are caller-allocated vectors of n
// genes; parents are never changed. Argument order follows the system: HuxCrossover,
// BiasedHuxCrossover and UniformCrossover take the parents first, TwoPointCrossover
// and BLXAlphaCrossover the children first.
#pragma once

#include <cstdint>
#include <cstdio>

struct GlobalParameters;

// ---- Mutations ----

// Michalewicz's non-uniform mutation of int genes: per gene, a draw u decides
// (p > u); a second draw chooses up (< 0.5) or down; a third, r, sets the step
// (high - g or g - low) * (1 - r^((1 - t/T)^5)), truncated towards zero, clamped.
void NonUniformMutation(int *genes, int n, int t, int T, int low, int high, double p);
// The non-uniform step alone for one draw r: y * (1 - r^((1 - t/T)^5)).
double DeltaNUM(int t, int T, double y);
// The same mutation of real genes, without truncation: per gene a draw u decides
// (p > u; one draw is spent also when it fails), a second chooses up (< 0.5) by
// DeltaNUM(t, T, high - g) or down by DeltaNUM(t, T, g - low) (a third draw), and the
// gene is clamped to [low, high]. At t = T every step is 0.
void NonUniformMutationReal(double *genes, int n, int t, int T, double p, double low,
                            double high);

// The option values that RandomMutation reads ("Multi-selection of instances",
// "Multi-select only minority class", "k-NN k").
struct MultiSelectionOptions {
  bool multi_selection_of_instances;
  bool multi_select_only_minority_class;
  int k_nn_k;
};

// Bit mutation of a selection chromosome: per gene a draw u decides (p > u); a
// non-zero gene becomes 0, a zero gene 1 or, with multi-selection (and, when it is
// restricted, for an instance of the minority class), a count (int)(1 + u (k/2 + 1))
// from one more draw. With `extended`, genes n .. 2n - 1 then undergo
// NonUniformMutation(t, T, low, high, p). Returns true when a gene changed (always
// with `extended`). `classes` may be NULL when multi-selection is not restricted.
bool RandomMutation(const MultiSelectionOptions &options, int *genes, int n, const int *classes,
                    int minority_class, bool extended, double p, int low, int high, int t, int T);
// The same, with the three options taken from the record.
bool RandomMutation(const GlobalParameters *params, int *genes, int n, const int *classes,
                    int minority_class, bool extended, double p, int low, int high, int t, int T);
// Ends the run with status 1; kept for callers of the old neighbour-cache interface.
[[noreturn]] void RNNMutation();

// ---- Crossovers ----

// Half-uniform crossover without draws: agreeing genes are copied to both children;
// the differing positions go alternately straight and exchanged, the first straight.
void HuxCrossover(const int *parent1, const int *parent2, int *child1, int *child2, int n);
// HuxCrossover biased towards selecting: at a differing position each child that
// would receive a 0 draws u and takes the other parent's gene when p > u (child 1
// decides and draws first).
void BiasedHuxCrossover(const int *parent1, const int *parent2, int *child1, int *child2, int n,
                        double p);
// One draw per gene: u < 0.5 straight, otherwise exchanged.
void UniformCrossover(const int *parent1, const int *parent2, int *child1, int *child2, int n);
// Draws c1 = (int)(u n), then c2 = (int)(c1 + u (n - c1)); genes in [c1, c2) exchanged.
void TwoPointCrossover(int *child1, int *child2, const int *parent1, const int *parent2, int n);
// BLX-0.5 on int genes: each child draws u in turn and takes m - d/2 + 2 d u (m, M the
// smaller and larger parent gene, d = M - m), low when at most low, high when at
// least high, else truncated towards zero.
void BLXAlphaCrossover(int *child1, int *child2, const int *parent1, const int *parent2, int n,
                       int low, int high);
// BLX-0.5 on real genes: per gene child 1 and then child 2 draw u in turn and take
// m - d/2 + 2 d u, clamped to [low, high] by AssignWithinBoundsScalar (not truncated).
// Equal parent genes give both children that gene.
void BLXAlphaCrossoverReal(double *child1, double *child2, const double *parent1,
                           const double *parent2, int n, double low, double high);
// Number of positions where the two vectors differ.
int HammingDistance(const int *a, const int *b, int n);

// ---- Selection schemes ----

// Place 0: the index of the first maximum (0 when n < 2); place r > 0: the index at
// position r after a stable sort of the fitness, highest first.
int OrderedSelection(const double *fitness, int place, int n);
// Writes the indexes of the k highest fitness values into output, highest first.
void NBestOrderedSelection(const double *fitness, int n, int k, int *output);
// Writes all n indexes into output sorted by value: highest first when `descending`,
// lowest first otherwise; equal values keep their index order either way.
void OrderedList(const double *values, int *output, int n, bool descending);
// Draws `size` indexes in [0, n); returns the drawn index of highest fitness, the
// earliest drawn among equals. n >= 1; a size below 1 counts as 1.
int TournamentSelection(const double *fitness, int size, int n);
// Draws i then j in [0, n); returns i when fitness[i] > fitness[j], else j.
int BinaryTournament(const double *fitness, int n);

// ---- Stop test ----

// True when time_limit is not 0 and elapsed exceeds it ("Reached time limit at
// generation: %d\n" with generation + 1 into the output file); else true when
// maximum_evaluations is not 0 and evaluations exceed it ("Reached evaluations limit
// at generation: %d\n"); else false, silently. The output file may be NULL.
bool StopCriterionMet(int64_t time_limit, int maximum_evaluations, FILE *output_file,
                      int64_t elapsed, int generation, double evaluations);
// The same, with "Time limit", "Maximum evaluations" and the output file taken from
// the record.
bool StopCriterionMet(const GlobalParameters *params, int64_t elapsed, int generation,
                      double evaluations);
