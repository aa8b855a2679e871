// The label subpopulations of cooperative coevolutionary instance selection: every
// label owns a subpopulation of candidate instance selections (its members, int
// vectors of n entries, 1 = selected), a combination picks one member per label
// (a negative entry: that label contributes none), and the merge rule of "Merge
// method" turns a combination into one selection of the whole training set.
//
// A subpopulation holds 2 Ps slots ("Subpopulations size" Ps): slots 0 .. Ps - 1
// are the current members, Ps .. 2 Ps - 1 the offspring area of a generation. One
// generation is a CHC generation of one label (mating with incest prevention by a
// Hamming-distance threshold, half-uniform crossover, optional DROP3 / one-sided
// selection editing, elitist replacement that spares the members the population's
// elite uses, restart from flipped copies of the best member on stagnation).
// Members are scored by a weighted sum of six terms (EvaluateSubindividualFitness).
#pragma once

#include "selection/candidate-fitness.h"

struct GlobalParameters;
struct HashTable;

// Merges combination `combination` (L member indexes, negative: none) of
// `subpops` into S (n ints, zeroed first) by "Merge method": And (selected by
// every label with a member, every instance when none has one), Or (by at least
// one), MajorityVoting and QuorumSensing (the votes of the labels' members, each 1
// or, with `weights`, weights[l][member], reach 0.5, or qs, times the total vote:
// the members' weights summed, or L without weights; a quota not above 0 selects
// every instance). Returns the number of selected instances; any other merge value
// selects nothing.
int CreateSelectionFromSubpopulations(const GlobalParameters *params, const int *combination,
                                      int ***subpops, int L, int *S, int n, double qs,
                                      double **weights);

// Allocates L subpopulations of 2 Ps slots of n ints (*subpops) and L first-time
// bytes set to 1 (*first_time), and draws the first Ps members of every label:
// with "Initialize ML instance selection with undersampling" every minority-side
// instance and majority-side instances with probability minority / majority; with
// "Evolve undersampled subpopulations" a balanced set of all minority instances and
// as many shuffled majority ones, each drawn with "Subpopulations CHC
// initialization probability"; otherwise every instance with that probability.
// The caller releases everything. Allocation failures: status 4
// ("InitializeSubpopulations: ...").
void InitializeSubpopulations(const GlobalParameters *params, int ****subpops, int L,
                              char **first_time, int n, int **labels, const int *n_labels);
// Releases what InitializeSubpopulations allocated.
void FreeSubpopulations(const GlobalParameters *params, int ****subpops, int L, char **first_time,
                        int n);

// What the evaluations of the members read, shared by every label.
struct SubpopulationContext : SearchTrainingSet {
  int **cache = nullptr;     // neighbour order of the training set, or NULL
  int Ps = 0;
  int ***subpops = nullptr;  // every label's members as the combinations see them
  int n_subpopulations = 0;
  // The population of combinations (NULL without one): "Population size" rows of L
  // member indexes with their fitness, qs and k, and its evaluated-individual list.
  int **population = nullptr;
  const double *population_fitness = nullptr;
  const double *qs = nullptr;
  const int *k = nullptr;
  HashTable *population_hash = nullptr;
  double **member_weights = nullptr;  // subpop_accuracy, the vote weights of the merge
};

// The state one label's generation reads and writes.
struct LabelSubpopulation {
  int label = 0;
  int **members = nullptr;          // the label's 2 Ps slots (live)
  int *threshold = nullptr;         // the label's mating threshold
  double *fitness = nullptr;        // 2 Ps
  double *accuracy = nullptr;       // 2 Ps one-label performances, or NULL
  const char *first_time = nullptr; // given: the current members are re-evaluated
  HashTable *hash = nullptr;        // evaluated-member list (with "ML Use hash table")
  double *difference = nullptr;     // out: mean member difference, or NULL
  const int *elite = nullptr;       // Ps flags: members no generation may change
};

// Runs one generation of the label's subpopulation (see the file comment).
// Randomness is drawn from the calling thread's generator, and the parallel loops
// over slots give every slot a generator state of its own, so the result does not
// depend on the number of threads. A method other than ML-kNN ends the run with
// status 1, "CC IS for other method than ML-kNN".
void PerformGeneration(const SubpopulationContext &ctx, const LabelSubpopulation &sub);

// The fitness of member `member` (slot number `slot`) of label `label`: the sum of
// the weighted terms fitness (the mean fitness of the combinations using the
// member), isolated (the candidate fitness of the member alone as S), difference
// and substitution (the mean loss of performance of the users when the member is
// dropped, or replaced by a random one), reduction and one label (its k-NN
// performance on the label alone, also written to *one_label when that is given).
// *difference receives the difference term (1 without difference and
// substitution weights). weights: fitness, isolated, difference, substitution,
// reduction, one label. Status 1 "CC instance selection for other than ML-kNN
// ML-ksNN" for another method.
double EvaluateSubindividualFitness(const SubpopulationContext &ctx, const int *member, int label,
                                    int slot, const double *weights, double *difference,
                                    double *one_label, HashTable *hash);

// The candidate fitness of a combination with its qs and k (the members of
// ctx.subpops merged, the vote weights ctx.member_weights), or of a selection S
// when `combination` is NULL; writes the performance part through `performance`
// when given. `hash` is the evaluated-individual list or NULL.
double CombinationFitness(const SubpopulationContext &ctx, const int *combination, const int *S,
                          const double *qs, int k, double *performance, HashTable *hash,
                          int generation);

// The one-label performance of a member (slot `slot` of label `label`): the k-NN
// vote of "Binary learner" restricted to the member, with k = "k-NN k" (0: derived
// from the combinations using the member), measured by "Subpopulation performance
// measure"; looked up in and added to `hash` with "ML Use hash table".
double MemberOneLabelPerformance(const SubpopulationContext &ctx, const int *member, int label,
                                 int slot, HashTable *hash);

// The option weights of the six terms, in EvaluateSubindividualFitness's order.
void SubpopulationFitnessWeights(const GlobalParameters *params, double *weights);
// Whether the member fitness reads other labels' members (difference or
// substitution terms, or random weights that may choose them).
bool SubpopulationFitnessReadsCombinations(const GlobalParameters *params);
