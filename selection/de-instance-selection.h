// Instance selection by differential evolution (R. Storn, K. Price, "Differential
// evolution - a simple and efficient heuristic for global optimization over
// continuous spaces", Journal of Global Optimization 11, 1997): DE/rand/1/bin over
// real vectors of one gene per training instance and one for ML-kNN's k. A gene
// truncated to an integer is the instance's multiplicity (without "Multi-selection
// of instances" genes live in [0, 1], so only a gene of exactly 1 selects its
// instance); every candidate is scored by the candidate fitness with ML-kNN.
#pragma once

struct GlobalParameters;

// Runs the search ("DE NP" vectors, "DE F", "DE CR", "Generations", "Time limit")
// and writes the best vector's multiplicities into S (n ints) and its k into
// "ML-kNN k"; returns the share of instances of multiplicity 0. The mutants are all
// made on the calling thread before each generation's parallel loop of
// recombination, scoring and replacement, whose iterations draw from generator
// states of their own: a fixed seed gives the same selection with any number of
// threads. Refusals: status 1 "CHC IS for BR/CC methods", "Differential evolution
// for instance selection per label", "Adjust of initial percentage for DE MS",
// "Evaluation with LOO without cache"; status 6 "LAML-kNN/LAML-k'sNN/ML-k'sNN not
// suitable for differential evolution instance selection", "Relative
// multi-selection should not be here", "DE NP below 4", "DE NP not a whole number".
double DifferentialEvolutionInstanceSelection(GlobalParameters *params, int n, double **data,
                                              int **labels, int *n_labels, int L, int features,
                                              int **index, int *S, int method);
