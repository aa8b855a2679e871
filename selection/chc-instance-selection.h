// CHC instance selection for a multi-label method (Eshelman's CHC: incest
// prevention by a mating threshold on the Hamming distance, half-uniform
// crossover, elitist survival of the best P of parents and offspring, and a
// restart from mutated copies of the best individual when the population stops
// producing offspring or stops improving). Every individual carries, beside its
// instance genome, the hyper-parameters the method is scored with: a k table (row
// 0: the method's k and the k per label), a number of clusters and a label chain.
// Individuals are scored by EvaluateIndividualFitness (selection/candidate-
// fitness.h); the evaluations of a generation run in parallel, each with its own
// model record and its own generator state, so a fixed seed gives the same search
// with any number of threads.
//
// Genome forms: 0/1 selection; multiplicities ("Multi-selection of instances");
// signed multiplicities ("Instance selection symmetric evolution"); one row per
// label ("ML instance selection per label"); three-way rows ("Three way instance
// selection": 1 keep, 0 drop, -1 change the label).
#pragma once

struct GlobalParameters;

// Runs the search on the training set and returns the size of the chosen
// selection: its non-zero genes (n x L of them in per-label mode, where the
// selection goes into label_selection, L rows of n ints; otherwise into S, n ints).
// mean_ir and irlbl (L doubles) mark the minority labels (IRLbl above MeanIR).
// Optional outputs (NULL when not wanted): ks (L ints, row 0 of the best k table),
// k_table ("LAML-kNN maximum number of clusters" rows of L ints) and chain (L ints).
// *generations receives the generations run. The best individual's k and clusters
// go into "ML-kNN k" and "LAML-kNN number of clusters"; "Population size" is made
// even (at least 2). With three-way selection the labels and counts are edited in
// place by the best individual.
//
// Refusals: status 6 "LAML-k'sNN not suitable for instance selection" (method
// LAML-ksNN) and "Relative multi-selection only available for ML-kNN"; status 1
// "Symmetric evolution for instance selection per label", "Minority class for per
// label selection", "Undersample binary learners for per label selection",
// "Evaluation with LOO without cache" (ML-kNN evaluated leave-one-out without a
// neighbour cache). With "Multi-selection of instances" and "ML relative
// multi-selection" the real-coded multi-selection (RCGAMultiSelectionForML) runs
// instead and its count is returned.
int CHCInstanceSelectionForML(GlobalParameters *params, int n, double **data, int **labels,
                              int *n_labels, int L, double mean_ir, int features, int *S,
                              int **index, int **label_selection, int *ks, int method,
                              int **k_table, int *generations, const double *irlbl, int *chain);
