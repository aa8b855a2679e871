// The semi-supervised front of the `partlab` program: hiding a share of the
// training labels, labelling them again with the configured semi-supervised
// method and dropping what stays hidden.
//
// A hidden instance has a negative label count; its label list keeps its true
// labels, -count of them.
#pragma once

struct GlobalParameters;

// Hides the labels of ceil(n * ratio) instances (n * ratio when integral, never
// more than n, none for a ratio not above 0): the list 0 .. n-1 is shuffled by n
// swaps of two drawn positions and the counts of its first instances are negated.
void SemiSuperviseDataset(int *n_labels, int n, double ratio);

// Runs "Semi-supervised multi-label method" on the training set (addresses of its
// four arrays and of n; *in_index NULL for dense data) and writes "@Labeled
// instances: %d" (the number of instances it labelled) into the output file. With
// "EvolutionarySelfTraining" the set is replaced by its labelled part; with "NoSS"
// nothing changes. With a data partition ("Data partition method" not
// NoDataPartition, "Subset size" not 0 and n at least "Subset size") the method
// runs on every subset of DataPartitionML in parallel, each with its own copy of
// the option record ("Actual number of subsets: %d [sizes]", "Finished subset
// %d/%d", "Finished all %d subsets"), and the subsets are joined in subset order.
void SemiSupervisedMultiLabel(GlobalParameters *params, int *n, double ***data, int ***labels,
                              int **n_labels, int L, int features, int ***in_index);

// The dispatch over "Semi-supervised multi-label method": the number of instances
// the method labelled (0 and no change for NoSS).
int SemiSupervisedMultiLabelAlgorithm(GlobalParameters *params, double ***data, int ***in_index,
                                      int ***labels, int **n_labels, int *n, int L, int features);

// Removes every instance whose label count is negative, releasing its rows and
// label list and moving the last instance into its place, and shrinks the arrays
// to the new n. A missing row ends the run with status 4, "Attempt to free NULL
// pointer".
void RemoveUnlabeledInstances(double ***data, int ***labels, int **n_labels, int ***in_index,
                              int *n);
