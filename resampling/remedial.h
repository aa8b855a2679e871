// REMEDIAL and MLUL resampling, and the local label distribution shared with MLSOL.
//
// REMEDIAL (Charte, Rivera, del Jesus and Herrera, "Dealing with difficult minority
// labels in imbalanced multilabel data sets", Neurocomputing 2019) splits instances
// whose labels mix rare and frequent labels (high SCUMBLE) in two. MLUL (Liu and
// Tsoumakas, "Synthetic oversampling of multi-label data based on local label
// distribution", 2019, and its undersampling twin) keeps a weighted random share of
// the instances by how their labels agree with their neighbours and reverse
// neighbours.
#pragma once

// True when `label` is relevant in both label lists or in neither.
bool SamplesShareRelevancy(int label, const int *labels_a, int n_a, const int *labels_b, int n_b);

// The local label distribution of n instances, each with the k neighbours in
// knns[i][0 .. k-1] (-1 for a missing neighbour): minority[j] is 1 when label j is
// relevant in fewer than n / 2 (integer division) instances, else 0; C[i][j] is the
// share of the k neighbours whose relevance of j differs from i's (the divisor stays
// k); S[i][j] is C[i][j] when i is on the minority side of j and C[i][j] < 1, else
// -1, every positive entry then divided by the number of positive entries of its
// column; w[i] is the sum of the positive entries of row i of S. The caller
// allocates minority (L ints), C and S (n x L) and w (n doubles).
void ComputeLocalLabelDistribution(int n, int **labels, const int *n_labels, int L, int **knns,
                                   int k, int *minority, double **C, double **S, double *w);

// REMEDIAL: every instance present at entry whose SCUMBLE is strictly above the mean
// SCUMBLE is split: it keeps its labels with irlbl above MeanIR (the mean of irlbl)
// and a clone appended at the end takes the others. A clone without labels is
// dropped; a source without labels is replaced by its clone. No instance ends
// without labels. Allocation failures end the run with status 4.
void REMEDIALOversampling(int *instances, double ***data, int ***labels, int **n_labels,
                          int label_count, int features, int ***in_index, const double *irlbl);

// MLUL: keeps (int)((1 - p) x n) instances (clamped to 1 .. n: a share that rounds
// to none still keeps one instance, so the training set never ends empty), drawn by roulette
// without replacement over their local weights, and deletes the others (the last
// instance moving into each gap). When the remaining weights are all 0 the
// remaining instances are drawn uniformly among the unmarked ones. Neighbours are
// searched without a cache over the features kept by `feature_mask` (NULL: all).
void MLULUndersampling(int *instances, double ***data, int ***labels, int **n_labels,
                       int label_count, int features, double p, int ***in_index, int k,
                       const int *feature_mask);
