// Real-coded multi-selection for ML-kNN ("Multi-selection of instances" with "ML
// relative multi-selection"): every instance carries a real gene in [0, 1] read as
// a share of the individual's own k, so that the instance is selected ceil(k x
// gene) times. Beside the genes an individual carries a k table and a number of
// clusters. An elitist (P + P) search: shuffled pairs mate by simulated binary
// crossover (K. Deb, R. B. Agrawal, "Simulated binary crossover for continuous
// search space", Complex Systems 9, 1995), optional non-uniform mutation, the best
// P of parents and offspring survive. Candidates are scored by the candidate
// fitness, the offspring of a generation in parallel, each from a generator state
// of its own, so a fixed seed gives the same selection with any number of threads.
#pragma once

struct GlobalParameters;

// Runs the search and writes the best individual's multiplicities into S (n ints);
// its k into "ML-kNN k" and its number of clusters into "LAML-kNN number of
// clusters", row 0 of its k table into ks and rows 0 .. C - 1 ("LAML-kNN maximum
// number of clusters") into k_table when those are given; *generations receives
// the generations run. Writes "@RCGA best ML-kNN k: %d". "Population size" is made
// even. Returns the number of instances selected at least once. Refusals: status 6
// "Function only available for multi-selection", "LAML-k'sNN not suitable for
// instance selection", "Relative multi-selection only available for ML-kNN";
// status 1 "RCGA MS for BR/CC/RAkEL methods", "Multi-selection for instance
// selection per label", "Undersampling initialization wiht RCGA algorithm",
// "Evaluation with LOO without cache".
int RCGAMultiSelectionForML(GlobalParameters *params, int n, double **data, int **labels,
                            int *n_labels, int L, int features, int *S, int **index, int *ks,
                            int method, int **k_table, int *generations);

// Simulated binary crossover with one draw u for all genes: beta = (2u)^(1 / (eta +
// 1)) for u <= 0.5, else (1 / (2 (1 - u)))^(1 / (eta + 1)); child 1 = ((1 + beta)
// p1 + (1 - beta) p2) / 2 and child 2 = ((1 - beta) p1 + (1 + beta) p2) / 2, both
// within [low, high].
void SimulatedBinaryCrossover(double *child1, double *child2, const double *parent1,
                              const double *parent2, int n, int eta, double low, double high);

// Non-uniform mutation of real genes: each gene, with probability p, moves up (a
// second draw below 0.5) by DeltaNUM(t, T, high - gene) or down by DeltaNUM(t, T,
// gene - low), within [low, high].
void RCGANonUniformMutation(double *genes, int n, int t, int T, int low, int high, double p);
