// Class-stratified samples, subsamples, orders and folds of single-label datasets,
// and the undersampling of the majority class of a two-class dataset.
//
// A sample shares rows with its source: row pointers (and index-row pointers) are
// copied, never values, and the caller releases only the arrays of pointers and
// labels that the function allocated, never the rows through them
// (StratifiedRandomSubsampling alone copies values, inside the caller's own rows).
// Every label must lie in 0 .. classes - 1. The functions draw from the
// process-wide random generator in a fixed order, so a seed reproduces a sample.
#pragma once

// A stratified random sample of min(m, n) instances, grouped by class in ascending
// class order; returns the number of entries. m >= n gives every instance (no
// draw). Allocates *s_data and *s_labels (m entries, n when m > n), *list (the
// source instance of each entry) when list is given and *s_index when index is
// given.
int StratifiedRandomSample(double **data, int n, const int *labels, double ***s_data,
                            int **s_labels, int m, int classes, int **list, int **index,
                            int ***s_index);

// As StratifiedRandomSample into caller arrays with room for m entries; returns
// the number of entries written (min(m, n)).
int StratifiedSample(double **data, int n, const int *labels, double **out, int *labels_out,
                     int m, int classes);

// Keeps, in place, ceil(count_c x ratio) random instances of every class c (dense
// rows of `features` values); the kept values move into the leading rows, the rows
// beyond the new count are released and the arrays shrink. An empty dataset is
// left as it is.
void StratifiedRandomSubsampling(double ***data, int *n, int **labels, int features, int classes,
                                 double ratio);

// Reorders the dataset in place so that consecutive instances mix the classes in
// proportion (10 of class 0 and 5 of class 1 become 0 0 1 repeated five times).
void StratifyDataset(double **data, int n, int *labels, int **index, int classes);

// Writes a class-stratified fold number 0 .. k - 1 for every instance whose label
// lies in 0 .. classes - 1 (one shuffle and one starting-fold draw per class, even
// for an empty class).
void StratifiedPartition(int n, const int *labels, int k, int classes, int *fold);

// Builds a new two-class training set that interleaves every minority instance
// with `ratio` majority instances, when ratio x count_minority < count_majority
// and both classes are present; otherwise a copy of all pointers and labels.
// More than two classes end the run with status 6.
void TemporalUndersampleDataForTraining(double **data, int n, int classes, const int *labels,
                                        int ratio, double ***new_data, int **new_labels,
                                        int *new_n, int minority);
