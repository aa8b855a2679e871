// One instance-selection individual of the single-label searches: its fitness
// (the evolutionary selection, hit-miss network editing and random mutation hill
// climbing score a selection with it) and the reduced-nearest-neighbour mutation
// of the evolutionary selection.
//
// An individual is n ints (0 dropped, 1 kept, c > 1 kept c times), followed by n
// k genes when local k is on (the k the k-NN uses when that instance is the
// nearest selected neighbour).
#pragma once

#include "core/parameters.h"

// Fitness = cw x measure + rw x reduction, the measure that "Performance
// measure" names of the "CHC wrapper" learner on the first c instances (c = 0:
// all n) with the individual as its training selection, the reduction
// 1 - selected / n (a multiplicity counts once). The k-NN wrapper votes over the
// neighbour cache (or by distances when it is NULL), leave-one-out with "LOO for
// k-NN performance", with k = "k-NN k" or, with local k, the k gene of the
// instance's nearest selected neighbour (1 when there is none), distances divided
// by `distance_scale` when given. Any other wrapper is trained and applied through
// the single-learner interface. Two-class measures take `class_of_interest` (0
// when it is negative) as the positive class. With "EBUS GS GM" and GMean the
// fitness is the G-mean minus 0.2. An individual without a selected instance, or
// whose selected instances are of one class, scores 0 (measure and reduction 0).
// Measures other than Accuracy, GMean, Kappa, RecallMacro, RecallMacroGMean,
// AverageAccuracy and F1 end the run with status 1 "Performance measure".
// `weights` is not read.
double EvaluateCHCIndividual(const GlobalParameters *params, const int *individual,
                             double *measure, double *reduction, double **data, int n, double cw,
                             double rw, const int *labels, const double *weights,
                             int class_of_interest, int **neighbors_cache, int n_features,
                             int n_classes, bool local_k, const double *distance_scale,
                             int **index, const int *subspace, int c);

// Reduced-nearest-neighbour mutation: in a random order, every selected instance
// is dropped unless that makes the (weighted) number of training instances the
// k-NN over the individual misclassifies exceed the number it misclassified on
// entry. Votes as in EvaluateCHCIndividual, not leave-one-out. Adds
// (n + tried) / n to *evaluations; writes "Individual %d: RNN removed %3d
// instances" when "Verbose" is above 3. Returns the number removed. GMean ends
// the run with status 2 "Need updating". `class_of_interest` is not read.
int RNNMutationCHC(const GlobalParameters *params, int *individual, int which, int n,
                   const int *labels, const double *weights, int class_of_interest,
                   int **neighbors_cache, double **data, int n_features, int n_classes,
                   double *evaluations, bool local_k, const double *distance_scale,
                   int **index, const int *subspace);

// The G-mean variant of the mutation: ends the run with status 2 "Need updating".
[[noreturn]] void RNNMutationCHCUsingGMeasure();
