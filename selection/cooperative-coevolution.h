// Cooperative coevolutionary instance selection for ML-kNN: every label owns a
// subpopulation of instance selections (selection/subpopulations.h) and a
// population of combinations picks one member per label, each combination with its
// own quorum-sensing threshold qs and its own k. The two levels evolve in turn:
// per cycle the population runs "Np" generations (CHCGA or SSGA; a combination is
// scored by the candidate fitness of its merged selection), then the
// subpopulations run "Nsp" generations, all labels in parallel. The variant without
// a population evolves only the subpopulations and combines the best member of
// every label, with a grid search of qs and k.
//
// The labels' generations nest parallel loops inside the parallel loop over the
// labels (two active levels while the search runs). Every label, and every
// candidate scored in a parallel loop, draws from a generator state of its own
// seeded before the loop, so a fixed seed gives the same selection with any number
// of threads.
#pragma once

#include "selection/subpopulations.h"

struct GlobalParameters;

// The coevolution on the training set. Writes the selection of the best
// combination into S (n ints), or with "ML instance selection per label" its
// members into label_selection (L rows of n ints); sets "ML-kNN k" to its k and
// writes the result lines ("@Quorum sensing threshold: %lf", "@CC best MLkNN k:
// %d", ...). Returns the share of zero entries of the result. Refusals: status 1
// "CC IS for other method than ML-kNN" (method not ML-kNN), "Evaluation with LOO
// without cache", "Evolutionary scheme for ML CC" (SSMA, GGA); status 6 for a
// "Population size" below 1 (below 3 with SSGA) or a "Subpopulations size" below 1.
double CooperativeCoevolutiveInstanceSelection(GlobalParameters *params, double **data,
                                               int **labels, int *n_labels, int n, int features,
                                               int L, int **index, int *S, int **label_selection,
                                               int method);

// The variant without a population ("ML CC combine best subindividuals"): same
// outputs. Status 6 "Parameters incompatible with evolution without a population"
// when a fitness, difference or substitution member weight is above 1e-6.
double CooperativeCoevolutiveInstanceSelectionWithoutPopulation(
    GlobalParameters *params, double **data, int **labels, int *n_labels, int n, int features,
    int L, int **index, int *S, int **label_selection, int method);

// ---- Operators on one combination (L member indexes, negative: none) ----

// Random mutation: the entry at a random label gets a random member (with "ML CC
// allow negative subpopulation individual index" one of -Ps .. Ps - 1), and *qs
// and *k take a non-uniform step (generation of "Generations") within their
// bounds. Returns the new k.
int CCMutateIndividual(const GlobalParameters *params, int *combination, int L, int Ps,
                       double *qs, int generation, int *k);

// The non-uniform step u x range x (1 - generation / generations)^5.
double Delta(int generations, double generation, double range);

// The memetic operators score combinations of set.subpops with the candidate
// fitness (set.member_weights: the vote weights of the merge, or NULL).
//
// Member switching: in shuffled label order every entry e becomes -e, kept when
// the fitness rises strictly (*fitness and *performance follow). Status 1 "CC IS
// for other method than ML-kNN" for another method.
void CCMemeticMutation(GlobalParameters *params, int *combination, double *qs, int k,
                       const SubpopulationContext &set, double *fitness, double *performance);

// Instance flipping: the merged selection's instances, in shuffled order, each
// flipped with probability "ML CC memetic mutation for subpopulations bit ratio";
// a flip that raises the fitness strictly is kept and written into the members the
// combination uses (not into members flagged in `elite_members` unless
// `write_to_elite`).
void CCMemeticMutationForSubpopulations(GlobalParameters *params, int *combination, double *qs,
                                        int k, const SubpopulationContext &set, double *fitness,
                                        double *performance, int **elite_members,
                                        bool write_to_elite);
