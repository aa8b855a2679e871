// Instance selection for LAML-kNN (the locally adaptive ML-kNN): an elitist
// (P + P) genetic search whose individuals are a selection vector with their own k
// and number of clusters, each held as a model trained on its selection. Offspring
// come from shuffled pairs (half-uniform crossover of the selections, or BLX-alpha
// of multiplicities; BLX-alpha of k and of the number of clusters); the best P of
// parents and offspring survive. The best individual then classifies the test set,
// whose measures are written under the name "LAML-kNN IS".
//
// The models go through the multi-label method interface, so the search runs
// wherever LAML-kNN is part of the build. The parents' creation, the offspring
// pairs and every evaluation run in parallel loops whose iterations draw from
// generator states of their own: a fixed seed gives the same selection with any
// number of threads.
#pragma once

#include "core/names.h"

struct GlobalParameters;
union MLClassifier;

// The share of dropped instances: with a selection vector the entries equal to 0,
// without one the weights not above 1e-6, counted over n.
double Reduction(const int *S, const double *weights, int n);

// The fitness of one individual: the performance of its trained model (k, clusters)
// by EvaluateClassifierPerformance with the trained flag, so "CV folds" folds
// cross-validate it, plus the reduction terms: "Evaluation weight reduction" x (1 -
// selected / n) and, with "Multi-selection of instances", "Evaluation weight
// multi-selection reduction" x (1 - copies / n); with "Combine metrics using
// G-mean" the product perf x r1^w_r x r2^w_m instead.
double EvaluateLAMLkNNFitness(GlobalParameters *params, MLClassifier *model, int *S, int **cache,
                              int n, int **labels, int *n_labels, int L, double **data,
                              int **index, int features, int k, int clusters,
                              int method = ML_LAML_KNN);

// Runs the search on the training set and writes the best selection into S (n
// ints); returns the share of its entries that are 0 or less. *generations is
// "Generations", or the generations completed when "Time limit" stops the search.
// Writes "@LAML-kNN best number of clusters: %d" and "@LAML-kNN best k: %d" and the
// test-set lines and measures of "LAML-kNN IS" into the output file; "ML-kNN k" and
// "LAML-kNN number of clusters" are left as they were. An odd "Population size" is
// raised to the next even number. `method` is the model the individuals train:
// LAML-kNN (ML-kNN, which reads the same k and no clusters, serves the tests).
// Refusal: status 1 "Evaluation with LOO without cache".
double LAMLkNNInstanceSelection(GlobalParameters *params, int n, double **data, int **labels,
                                int *n_labels, int L, int features, int **index, int *S,
                                double **test_data, int **test_labels, int *test_n_labels,
                                int n_test, int **test_index, int *generations,
                                int method = ML_LAML_KNN);
