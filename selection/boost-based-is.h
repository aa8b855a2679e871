// Boosting-based instance selection (Garcia-Pedrajas and de Haro-Garcia,
// "Boosting instance selection algorithms", Knowledge-Based Systems 67, 2014): a
// sequential search that adds and removes one instance at a time, each step
// taking the instance that maximises the boosting-weighted accuracy of the k-NN
// over the training set, the instance weights updated after every step by the
// rule of a boosting method so that later steps favour the hard instances.
#pragma once

#include "core/parameters.h"

// The search ("Heuristic search": SFS, SBS, LRS with "Plus l" / "Minus r", SFFS,
// SFBS) from the incoming S (`start_from_s`) or from the search's own start (the
// empty set, with "Boosting-Based IS select best instance from every class" one
// representative per class; every instance for the backward searches). Weights
// follow "Boosting-Based IS ensemble method"; "Filter noise" first marks the
// instances that Wilson editing ("Noise filtering k", cross-validated when below
// 1) or the incoming S excludes; "k-NN k" below 1 is cross-validated. The search
// stops when the (averaged, with "Use averaged accuracy for stop") score has not
// improved "Second chances" + 1 times; S receives the best selection seen and the
// result is its number of selected instances. Distances of a pair are divided by
// the `distance_scale` entry of its lower-numbered instance; missing caches are
// built and released. Refusals (status 1): "Weighted votes with Boosted IS",
// "Boost based instance selection without cache"; the weight rules refuse
// Bagging and RandomSubsampling (status 6 "Ensemble method not valid"),
// FloatBoost (status 1 "eFloatBoost for Boosted-Based IS") and the other methods
// without a rule (status 6 "Boosting method not valid"). `unused` is not read.
int BoostBasedInstanceSelection(const GlobalParameters *params, int *S, double **data, int n,
                                const int *labels, bool use_cache, int n_features, int n_classes,
                                bool weighted, const double *distance_scale, const double *unused,
                                int class_of_interest, bool start_from_s, int **index,
                                double **dist_cache, int **neighbors_cache, const int *subspace);

// A performance measure of the k-NN over the selection S, from the given
// predictions (n ints) or from votes over the neighbour cache (leave-one-out
// with `loo`): 0 accuracy; 1 the G-mean of the two class rates with p positive;
// 2 kappa; 3, 4, 5, 7 and 8 the mean per-class recall. Other measures end the run
// with status 1 "Performance metric with cache".
double PerformanceWithCache(int k, const int *S, int **neighbors_cache, const int *labels, int n,
                            int n_classes, double **data, int n_features, bool weighted,
                            const double *distance_scale, const int *predictions, bool loo,
                            int measure, int p, int **index, const int *subspace);
