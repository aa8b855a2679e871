// LAML-ksNN: LAML-kNN (multilabel/laml-knn.h) with a k of its own for every
// cluster and label. Every cluster of the k-means partition gets an ML-ksNN model
// (multilabel/mlksnn.h) whose k's are given or searched on the cluster's members
// by the per-label k search; or the whole model (number of clusters, every k and
// optionally an instance selection) is evolved by EvolveAndTrainLAMLksNN.
#pragma once

#include "multilabel/laml-knn.h"

struct GlobalParameters;
struct MLMethodFamily;

// The family record of the method table: LAML-ksNN (method 5).
extern const MLMethodFamily kLAMLksNNMethods;

// The LAML-ksNN model: the first two words of MLClassifier for method 5. Cluster
// c's ML-ksNN model is {ks[c], prior[c], post_0[c], post_1[c]} of the embedded
// record, used in place.
struct LAMLksNNClassifier {
  int **ks;                    // [capacity][L] the k of label l in cluster c; -1 = not chosen
  LAMLkNNClassifier *lamlknn;  // the embedded record, a block owned by this one
};

// Creates the record: when "ML-k'sNN minimum k" is negative (and data is given) the
// k bounds are first made absolute around ML-kNN's cross-validated k, capped at
// n - 1 before the shortfall is added (AdjustMLksNNKInterval, written back into
// *params for the rest of the run); then n_clusters k rows of L entries, copies of
// initial_ks[c] (n_clusters rows) or all -1 without them, and the embedded record
// created with k = "ML-k'sNN maximum k" and n_clusters. Allocation failures end the
// run with status 4 ("main: ks", "CreateLAMLksNNClassifier: lamlksnn->ks[c]",
// "CreateLAMLksNNClassifier: lamlksnn->lamlknn", or those of the embedded record).
void CreateLAMLksNNClassifier(GlobalParameters *params, LAMLksNNClassifier *lamlksnn, int L,
                              int **initial_ks, double **data, int n, int *n_labels, int **labels,
                              int n_features, int **index, int n_clusters);

// Trains the record on the n training instances (S: selection vector or NULL;
// cache: the training set's neighbour-order matrix or NULL). A record that is not
// clustered yet is clustered with kMeansSparse (a clustered one keeps its
// partition and centroids); then every cluster with members gets its ML-ksNN
// model, its k row searched on the members first when its first entry is -1 (the
// search of "ML-k'sNN method", which writes its lines into the output file). A
// per-label selection ends the run with status 1 ("Per label prototype selection
// for LAML-kNN"); "ML-k'sNN method" LAMLksNNEvolutionary reaching the search ends
// it with status 9.
void TrainLocallyAdaptiveMultiLabelkNearestsNeighbors(GlobalParameters *params, double **data,
                                                      int n, int **labels, int *n_labels, int L,
                                                      int *S, int n_features, int **index,
                                                      int **per_label_selection,
                                                      LAMLksNNClassifier *lamlksnn, int **cache);
// The same without a per-label selection (the evolutionary search's form).
void TrainLocallyAdaptiveMultiLabelkNearestsNeighbors(GlobalParameters *params, double **data,
                                                      int n, int **labels, int *n_labels, int L,
                                                      int *S, int n_features, int **index,
                                                      LAMLksNNClassifier *lamlksnn, int **cache);

// Classifies x as LocallyAdaptiveMultiLabelkNearestNeighbors does with the
// record's k rows: the chosen cluster's model counts each label over its own k
// nearest members. Reads the record only.
void LocallyAdaptiveMultiLabelkNearestsNeighbors(const GlobalParameters *params, const double *x,
                                                 double **data, int n, int **labels, int *n_labels,
                                                 int L, int *out_labels, int *out_count,
                                                 const int *S, double *out_scores, int n_features,
                                                 const int *x_index, int **index, int **cache,
                                                 int row, int **per_label_selection,
                                                 const LAMLksNNClassifier *lamlksnn);

// Releases every k row allocated at creation and the row array, the embedded
// record's contents and its block, leaving NULLs.
void FreeLAMLksNN(LAMLksNNClassifier *lamlksnn, int L);

// Makes `destination` (a created record, released here first) an independent copy
// of the trained `source` for n training instances: the current clusters' k rows,
// centroids, partition, the tables of the clusters that have a model and the seed
// of the query redraws, so the copy classifies every instance as the source does
// and survives the source's release.
void ReallocateCopyLAMLksNNClassifier(GlobalParameters *params, LAMLksNNClassifier *destination,
                                      const LAMLksNNClassifier *source, int L, int n,
                                      int n_features);

// Writes the record's report into the output file: "@LAML-ksNN best number of
// clusters: %d", "@LAML-ksNN average k's: %lf" (over the current clusters and all
// labels), the heading line, then "Cluster c: (k1, k2, ..., kL)" per cluster, the
// k's as wide as the digits of "ML-k'sNN maximum k".
void PrintLAMLksNNReport(const GlobalParameters *params, const LAMLksNNClassifier *lamlksnn, int L,
                         const char *heading);

// Trains `model` (a created record) by a genetic search over whole LAML-ksNN
// models: 2 x "Population size" individuals, each with its own number of clusters
// (between "LAML-kNN minimum number of clusters" and "LAML-kNN maximum number of
// clusters"), its own k per cluster and label (between "ML-k'sNN minimum k" and
// "ML-k'sNN maximum k") and, with `instance_selection`, its own selection mask
// (otherwise S, or all instances). Individuals are clustered and trained as they
// are made; HUX recombines the masks and BLX-0.5 the integer genes, optional
// non-uniform mutation ("ML CHC random mutation", "Bit mutation", "ML elitism")
// moves them, and the best half survives each of "Generations" generations (or
// until "Time limit"). An individual scores the evaluation weights' combination of
// its model classifying the training set leave-one-out: each selected instance by
// its cluster's model trained without it, the others by the whole model; with no
// weight set the score is Hamming loss. The best individual is copied into `model`
// and reported ("Optimal evolutionary LAML-ksNN"); with `instance_selection`
// "@Reduction: r" gives its share of left-out instances and, when S is given, its
// mask is written into S. Scoring runs in parallel over individuals; every draw is
// made on the calling thread, so a fixed seed gives the same model with any number
// of threads. Refusals: "CV folds" other than 0 (status 6, "Cannot evaluate
// LAML-k'sNN with n-fold cross-validation"); an odd or too small "Population
// size", and bounds in the wrong order or below 1 cluster (status 6).
void EvolveAndTrainLAMLksNN(GlobalParameters *params, int n, double **data, int **labels,
                            int *n_labels, int L, int n_features, int **index, int **cache,
                            LAMLksNNClassifier *model, int *S, bool instance_selection);
