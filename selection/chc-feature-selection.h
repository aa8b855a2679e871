// Multi-label feature selection: the front of the `multi-label` driver and CHC
// feature selection, a CHC search (Eshelman 1991: incest prevention, half-uniform
// crossover, elitist survival, restarts around the best) over binary feature masks
// that carry the method's k and label chain, each scored by the candidate fitness
// (selection/candidate-fitness.h) with the mask as the trainer's subspace.
#pragma once

struct GlobalParameters;

// Runs CHC feature selection on the training set and returns the number of
// features the best mask keeps; the mask (features ints, 1 used, 0 not) goes into
// `mask`, its k into "ML-kNN k", its chain into `chain` (L ints, NULL: not wanted;
// then "Best chain:" and the chain are written into the output file). *generations
// receives the generations run ("Generations", or fewer under "Time limit").
// "Population size" is made even (at least 2). Refusals: status 6 "LAML-k'sNN not
// suitable for feature selection"; status 1 "FS for this method" (LAML-kNN and
// ML-ksNN, whose k tables the masks do not carry).
int CHCFeatureSelectionForML(GlobalParameters *params, int n, double **data, int **labels,
                             int *n_labels, int L, int features, int *mask, int **index,
                             int method, int *generations, int *chain);

// The front: with "ML feature selection algorithm" None returns 0 and leaves *mask
// alone; with CHCFS runs the search into *mask (the caller's `features` ints) and
// returns the number of features kept, allocating the chain at *chain for method
// CC ("FeatureSelectionAlgorithmML: chain", status 4). Refusals, before any work,
// status 1: a per-label subspace request ("Per label subspace selection"), a data
// partition ("Data partition method" and "Subset size" both non-zero: "Partition
// for ML feature selection").
// When every candidate would score the same (FitnessIsConstant) the search does not
// run: "WARNING: every evaluation weight is 0: there is nothing to optimise and every
// feature is kept" goes to standard output, every entry of the mask is 1, the count
// of features is returned and "ML-kNN k" and the chain stay as given.
double FeatureSelectionML(GlobalParameters *params, double **data, int **labels, int *n_labels,
                          int n, int features, int L, int **index, int **mask,
                          int **per_label_request, int method, int **chain);

// The switch alone: as FeatureSelectionML, except that None releases *mask and
// sets it to NULL (a NULL mask ends the run with status 4, "Attempt to free NULL
// pointer") and the generations run go into *generations.
double FeatureSelectionAlgorithmML(GlobalParameters *params, double **data, int **labels,
                                   int *n_labels, int n, int features, int L, int **index,
                                   int **mask, int **per_label_request, int method,
                                   int *generations, int **chain);
