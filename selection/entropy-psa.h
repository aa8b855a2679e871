// Selection by class entropy: a recursive partition of the training set along
// the features of lowest class entropy, keeping a medoid and its nearest members
// per final subset, and the pattern selection algorithm (Shin and Cho, "Neighbor
// property-based pattern selection for support vector machines", Neural
// Computation 19, 2007), which keeps the instances whose k nearest neighbours
// are of mixed classes.
#pragma once

// The feature (of those whose candidate entry is not 0; NULL: all) of lowest
// class entropy over the instances of subset `subset` of `partition`, their
// values grouped as value groups (an instance joins the first group whose first
// value lies closer than 0.1); -1 when no feature is a candidate. Dense rows.
int LowestEntropy(double **data, int n, const int *labels, const int *partition, int subset,
                  const int *candidates, int n_features, int n_classes);

// Splits subset `subset` by the value groups of its lowest-entropy candidate
// feature into new subsets numbered from *count on, marks that feature 0 in
// `used`, and splits every new subset that holds two classes or more with the
// remaining candidates.
void PerformPartition(double **data, int n, int *partition, int subset, int *count, int *used,
                      const int *labels, const int *candidates, int n_features, int n_classes);

// Renumbers the subsets of `partition` 0, 1, ... in increasing order of their old
// numbers; returns their number.
int ReorderSubsetsLables(int *partition, int n);

// Marks in S the medoid of subset `subset` (smallest sum of distances to its
// members under `distance_mask`) and the three members nearest to it over all
// features.
void RepresentativesOfSubset(double **data, int n, const int *partition, int subset,
                             const int *distance_mask, int *S, const int *labels, int n_features,
                             int n_classes);

// The entropy partition of all instances, then the representatives of every
// subset. Dense data only: index rows end the run with status 1 "Entropy
// instance selection for sparse data". Returns the number selected.
int EntropyInstanceSelection(int *S, double **data, int n, const int *labels, int n_features,
                             int n_classes, int **index);

// PSA with k = `k`: an instance is kept when the class entropy of its k nearest
// instances (itself included, under `subspace`) is positive and its own class
// holds at least 1 / n_classes of them. Returns the number kept.
int PatternSelectionAlgorithm(int *S, double **data, int n, const int *labels, int k,
                              int n_features, int n_classes, const int *subspace, int **index);
