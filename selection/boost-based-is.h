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

// The weighted accuracy of the k-NN (k, no leave-one-out) over the selection S:
// the sum of w over the instances whose vote gives their label (`ok`, n bytes or
// NULL, flags them). With `changed` an instance just added to S (`added`) or
// just removed from it, and the previous predictions and distances to the
// farthest voter given, an instance's previous prediction is kept where the
// change cannot alter its vote: an added instance of the predicted class or not
// nearer than the farthest voter, a removed instance farther than it (or, with
// k = 1, of another class than the prediction). Every other instance is voted
// anew (all of them with `changed` -1). `prediction` and `dist_to_nn` (n each,
// 1e21 while fewer than k vote) receive the outcome, ready to become the
// previous ones; a kept prediction keeps its distance, never below the fresh
// one. Exact with two classes and no equal distances. Needs both caches.
double EvaluatekWithWeights(int k, const int *S, int n, const int *labels, int n_classes,
                            const double *w, int changed, bool added,
                            const int *previous_prediction, const double *previous_dist_to_nn,
                            int *prediction, double *dist_to_nn, char *ok, int **neighbors_cache,
                            double **dist_cache, double **data, int n_features, int **index,
                            const int *subspace);

// An ensemble of selections: `size` member selections (rows of n genes) and
// their vote weights.
struct SelectionEnsemble {
  int **members;
  double *alpha;
  int size;
};

// The class of training instance i by the alpha-weighted votes of the k-NN
// predictions (over the neighbour cache, or by distance search without one) of
// the last `last` members (all when `last` is not in 1 .. size); the first class
// with the most votes.
int kNearestNeighbourEnsemble(const SelectionEnsemble *ensemble, int last, int i, int k, int n,
                              const int *labels, int n_classes, int **neighbors_cache,
                              double **data, int n_features, int **index, const int *subspace);
// (votes of i's class - largest other vote) / total alpha of the voting members
// (0 when that total is 0); `right` (or NULL) tells whether the ensemble's class
// is i's label.
double kNearestNeighbourEnsembleMargin(const SelectionEnsemble *ensemble, int last, int i, int k,
                                       int n, const int *labels, int n_classes,
                                       int **neighbors_cache, double **data, int n_features,
                                       int **index, const int *subspace, bool *right);
// The share of the n instances whose ensemble class is their label.
double kNearestNeighbourEnsembleAccuracy(const SelectionEnsemble *ensemble, int last, int k,
                                         int n, const int *labels, int n_classes,
                                         int **neighbors_cache, double **data, int n_features,
                                         int **index, const int *subspace);

// Boosting weight rules for one new member S of an ensemble of selections; each
// normalises w (n doubles) before and after.
// AdaBoost (MadaBoost with `madaboost`): e is the weighted error of "Classifier"
// trained on S (an instance repeated by its gene; an empty S errs everywhere);
// e from 0.5 - 1e-6 up: alpha 0.1, e not above 1e-6: alpha 10, both drawing
// every weight anew (Poisson); otherwise alpha = min(ln l, 10) with l = (1-e)/e,
// the right instances times sqrt(1/l), the wrong ones times sqrt(l) (unchanged
// with `madaboost`). Returns alpha.
double UpdateAdaBoostWeightsIS(const GlobalParameters *params, const int *S, double **data,
                               int n, const int *labels, int n_features, int n_classes,
                               const int *subspace, double *w, bool madaboost);
// GentleBoost: w = min(1, w exp(-m)), m the "k-NN k" margin of each instance's
// class over S. "Classifier" other than k-NN: status 1 "eGentleBoost for C4.5 or
// SVM".
void UpdateGentleBoostWeightsIS(const GlobalParameters *params, const int *S, double **data,
                                int n, const int *labels, int n_features, int n_classes,
                                int **index, const int *subspace, double *w);
// eReweightBoost for the ensemble's last member: e is the weighted error of its
// k-NN; alpha 0.1 (e >= 0.5) or 10 (e <= 1e-6) with every weight drawn anew,
// otherwise min(0.5 ln((1-e)/e), 10), and the instances that the vote of the last
// "eReweightBoost r" members (this one's new alpha included) gets wrong are
// multiplied by exp(-0.5 ln((1-e)/e)). Writes alpha into the member's entry and
// returns it. "Classifier" other than k-NN: status 1 "eReweightBoost not yet
// implemented for C4.5 or SVM".
double UpdateeReweightBoostWeightsIS(const GlobalParameters *params, SelectionEnsemble *ensemble,
                                     double **data, int n, const int *labels, int n_features,
                                     int n_classes, int **neighbors_cache, int **index,
                                     const int *subspace, double *w);

// The weight rule of "Boosting-Based IS ensemble method" (the search's own rule)
// on the margins of any learner: `margins` (n values) when given, else those
// `ClassifierDatasetMargin` gives for `learner_id` trained on T (nT rows, classes
// TL) over the n `rows` and their `labels`. An instance is right
// when its margin is above 0, e is the weight of the wrong ones over the total,
// GentleBoost multiplies by exp(-margin) and ReweightBoost reweights the wrong
// ones; t counts the iterations for MultiBoost's restarts. The weights end
// normalised.
void UpdateWeights(const GlobalParameters *params, double *w, int n, const double *margins,
                   int t, int learner_id, double **T, int nT, const int *TL, double **rows,
                   const int *labels, int n_features, int n_classes, const int *mask);
