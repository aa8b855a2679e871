// ML-SMOTE synthetic oversampling (Charte, Rivera, del Jesus and Herrera, "MLSMOTE:
// Approaching imbalanced multilabel learning through synthetic instance
// generation", Knowledge-Based Systems 2015).
#pragma once

struct GlobalParameters;

// For every minority label l (irlbl[l] > mean_ir at entry), in ascending order, and
// every instance s present at entry in which l is relevant, appends one synthetic
// instance between s and a random one of its k = "ML-kNN k" nearest neighbours
// among the instances present at entry, labelled by the vote of s and all its
// neighbours. Uses the neighbour cache when "Use neighbors cache" is on and it would
// take less than 256 GiB (the seed then leaves its own neighbours with "ML evaluate
// with leave-one-out"). Afterwards irlbl, mean_ir, cvir and label_frequency are
// recomputed over the grown set. Allocation failures end the run with status 4.
void MultiLabelSmote(const GlobalParameters *params, int *instances, double ***data, int ***labels,
                     int **n_labels, int label_count, int features, int ***in_index, double *irlbl,
                     double *mean_ir, double *cvir, int *label_frequency, const int *feature_mask);

// Fills instance `x` (the arrays are already large enough): its features lie on the
// segment from the seed to the partner (one draw per feature; sparse rows over the
// features present in either row), its labels are those held by more than
// (k + 1) / 2 of the seed and the k neighbours in `neighbors` (-1 entries add
// nothing); a vote without labels gives one random label.
void AddNewInstance(double **data, int **in_index, int **labels, int *n_labels, int x, int seed,
                    int partner, const int *neighbors, int features, int label_count, int k);
