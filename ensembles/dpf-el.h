// DPF-EL (97): two-class boosting for imbalanced data over a density-peak
// partition of the majority class. The majority class is clustered once by
// density peaks (external/density-peaks.h); every member then learns a sample of
// as many roulette draws from the minority class as it has instances and, from
// every majority cluster c, trunc(G(c) F(c)) roulette draws, G(c) the cluster's
// size and F(c) its share of the summed density values (scaled up to at least as
// many majority draws as minority ones). Member weights are
// alpha = ln((1 - e) / e) of the weighted error e, and the instance weights fall
// by exp(-alpha (2 y - 1) (2 p1 - 1)), p1 the member's class-1 score. The record
// is a BoostEnsemble answered by AdaBoostOutput. A trainer of the common frame
// (ensembles/trainer-frame.h).
#pragma once

struct GlobalParameters;
struct BoostEnsemble;

// "Ensemble size" members of "Multi-classifier base learner", each trained on two
// classes with the caller's feature mask. The majority class is class 1 when it
// has more instances than class 0, else class 0; it is clustered into
// min(majority count, "DPF-EL C") clusters (at least one) by the outside script
// "dpca.py" (its failure ends the run as DensityPeakClustering says). A set that
// lacks one of the two classes gets one uniformly drawn instance relabelled to the
// missing class in the trainer's own copy of the labels: the caller's labels are
// never changed. Refusals, in this order: n_classes other than 2 (status 6,
// "DPF-EL only valid for two class problems"), sparse data (status 1, "Sparse
// format for DPF-EL method"), a feature mask that leaves a feature out (status 1,
// "Subspace for DPF-EL method"), an instance mask that leaves an instance out
// (status 1, "Subset for DPF-EL method"). Allocation failures: status 4,
// "TrainDPF_EL: <variable>".
BoostEnsemble *TrainDPF_EL(const GlobalParameters *params, double **data, int n, const int *labels,
                           int n_features, int n_classes, int **sparse, const int *subset,
                           const int *features);

// The number of draws of each majority cluster: draws[c] = trunc(G(c) F(c)) (0
// below 1), G(c) the cluster's size and F the cluster shares of the density values
// (normalised by their sum when it is at least 1e-4; by size when the density
// values are all 0 or less). When the sum of G(c) F(c) falls below `minimum` (the
// minority count), every G(c) F(c) is scaled up so that they sum to it: a sample
// with fewer majority draws than minority ones would turn the imbalance around.
// Returns the total of the draws.
int DensityClusterDraws(const int *clusters, const double *density, int count, int n_clusters,
                        int minimum, int *draws);

// The learner table's record (single/learner-family.h).
struct LearnerFamily;
extern const LearnerFamily kDPFELLearners;
