// Evolutionary instance selection over one single-label training set: a CHC
// algorithm with incest prevention and restarts, a steady-state genetic and a
// steady-state memetic algorithm, and a generational genetic algorithm with
// elitism ("Evolutionary scheme" CHCGA, SSGA, SSMA, GGA). Individuals are
// selection vectors scored by EvaluateCHCIndividual (selection/chc-individual.h)
// with "Classification weight" and "Reduction weight".
#pragma once

struct GlobalParameters;

// Runs the search and writes the best individual into S (2n ints with local k:
// its k genes into entries n .. 2n - 1); returns the fraction of instances it
// keeps. `weights` (or NULL) go to the mutations; `filter_noise` runs Wilson
// editing first (the instances it removes start unselected in every individual);
// `use_cache` builds a neighbour cache for the k-NN wrapper when `neighbors_cache`
// is NULL. *generation and *evaluations (either may be NULL) receive the
// generations run and the evaluations made. `distance_scale` divides every
// distance to instance j by its entry j. Refusals, status 1: "Multi-selection of
// instances not valid for k=1 or wrapper not k-NN", "Local k not valid for other
// method than k-NN", "Cannot use G measure with more than 2 classes", "Bad
// evolutionary scheme", "Add instance mutation for evolutionary local k"; status
// 6: "Steady state memetic algorithm needs a neighbors cache"; status 1 before any
// work: "Add IS mutation for sparse data", "Add IS mutation with subspaces" and,
// with local k, "Local k with subspaces".
// After each scheme step the mutations whose rate is above 1e-6 run on each
// individual with that probability, in this order: "RNN IS mutation", "DROP3
// mutation", "ICF mutation", "MSS mutation", "IB3 mutation", "RNN standard
// mutation" (the classic selection on the individual, InstanceSelectionMutation),
// "Boost-based IS mutation", "Add IS mutation" (AddIorFMutation, instances only)
// and, with local k, "Local k mutation rate" (OptimalLocalK writes the k genes,
// from the whole set with "Local k mutation with no selection", else for the
// selected instances and kept only when the fitness does not fall). A changed
// individual is evaluated again. The borrowed mutations see no feature genes.
double EvolutionaryInstanceSelection(const GlobalParameters *params, int *S, double **data, int n,
                                     const int *labels, const double *weights, bool filter_noise,
                                     bool use_cache, int n_features, int *generation,
                                     double *evaluations, int n_classes, int class_of_interest,
                                     int scheme, bool local_k, int kmin, int kmax,
                                     const double *distance_scale, int **index,
                                     int **neighbors_cache, const int *subspace);

// Removes selected instances of `individual` one at a time, drawn among the
// untried, while the 1-NN resubstitution accuracy over the n training instances
// (read from the neighbour cache) does not drop; stops when one would be left.
void MemeOptimization(int *individual, int **neighbors_cache, int n, const int *labels);
