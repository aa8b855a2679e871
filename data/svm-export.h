// Three small services on single-label datasets: the SVM text writer for external
// programs, the renumbering of classes after some have vanished from a training or
// test set, and two class-imbalance measures of a class distribution.
#pragma once

// Writes one line per instance: the class as "%d", then " %d:%g" for every entry of
// the instance's sparse row (1-based feature number, value), then a newline. An
// existing file is replaced; a file that cannot be opened ends the run with status 3
// and "Cannot open file for sparse data in SVM text format".
void SaveSVMTextData(double **data, int **index, const int *labels, int instances,
                     const char *path);

// Removes from both sets the instances of every class that either set lacks
// (their rows, and index rows when the index array exists, are released; the last
// instance moves into the freed position) and renumbers the rest so that class c
// becomes the number of kept classes below c; *classes becomes the number kept.
// The arrays shrink to the new counts. Nothing changes when every class is in both.
void RemapClasses(double ***train_data, int *train_instances, int **train_labels,
                  int ***train_index, double ***test_data, int *test_instances,
                  int **test_labels, int ***test_index, int *classes);

// The imbalance ratio (largest over smallest class share) and the imbalance degree
// of the class distribution of both sets together, each share counted with one
// instance added per class; *third is set to 0. A balanced distribution has ratio
// 1 and degree 0.
void GetCIMetrics(int train_instances, int test_instances, const int *train_labels,
                  const int *test_labels, int classes, double *imbalance_ratio,
                  double *imbalance_degree, double *third);
