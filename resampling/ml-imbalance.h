// The multi-label class-imbalance front: resamples the training set of a
// `multi-label` run with the method chosen by "ML Class-imbalance method".
//
// The dataset arrays, the instance count, mean_ir, cvir and label_selection are
// passed by address: the resamplers grow, shrink and reallocate the arrays, add
// rows and free the rows of removed instances. irlbl (L doubles), mean_ir, cvir and
// label_frequency (L ints) are the training set's label imbalance statistics;
// some resamplers keep them up to date. label_selection starts as NULL and is
// allocated (label_count rows of `instances` ints) by PRUS, PROS, PRUOS, PROUS and
// PLSMOTE; it then belongs to the caller. The test set is read only.
#pragma once

struct GlobalParameters;

// The front: runs the switch on the whole training set, or, with a data partition
// ("Data partition method" not NoDataPartition, "Subset size" not 0 and at least
// that many instances), on every subset of DataPartitionML in parallel
// ("Actual number of subsets: %d [sizes]", "Finished subset %d/%d" per subset in
// completion order, "Finished all %d subsets"), then joins the subsets in subset
// order. Each subset works on its own copies of the option record and of the label
// statistics; the statistics are recomputed over the joined set, and per-label
// selections made by the subsets are joined column by column. Then writes
// "%s CI method %s %d instances" (method name, "ADDED" or "REMOVED", the absolute
// change in the instance count). Refusals: RandomUS (ML-RUS) with an "ML Random
// undersampling M/m ratio" outside (0, 1), the share of instances it deletes
// (status 6, naming the key; PRUS keeps the key's meaning of a majority-to-minority
// ratio); partitioned PRUS or PROS end the run with status 1, "Data partition for
// PRUS/PROS".
void ClassImbalanceMethodMultiLabel(GlobalParameters *params, int *instances, double ***data,
                                    int ***labels, int **n_labels, int label_count, int features,
                                    int ***in_index, double *irlbl, double *mean_ir,
                                    int *label_frequency, double *cvir, const int *feature_mask,
                                    int ***label_selection, double **test_data, int test_instances,
                                    int **test_index, int **test_labels, int *test_n_labels);

// The switch on one dataset: runs the chosen resampler, then writes
// "CI %s method: %d -> %d instances", "@CI reduction: %lf" and, for PRUS, the share
// of cleared entries of label_selection ("@CI per label reduction: %lf"). A value
// outside the table runs nothing. ML-ESO, PEVUS and RepopLabels end the run with
// status 1, "ML Class-imbalance method <name>" (not part of this build). PLSMOTE
// runs the script "VAZUR-MLSMOTE.py" on a mkstemp-named file in the current
// directory (every name quoted for the shell), judged by the exit-status rule of
// the system's scripts (external/shell.h): a zero exit status, a missing script or
// a death by a signal ends the run with "Failed command: %s%s" and status 2
// "Python learning method failed"; a result set of another shape ends it with
// status 3 "Input file wrong format: <file> has ..."; a missing selection file with
// status 3 "Cannot open selection file", a short one with status 3 "Selection file
// wrong format". The copy of the training set and the result files are removed on
// every path.
void ClassImbalanceMethodMultiLabelAlgorithm(
    GlobalParameters *params, int *instances, double ***data, int ***labels, int **n_labels,
    int label_count, int features, int ***in_index, double *irlbl, double *mean_ir,
    int *label_frequency, double *cvir, const int *feature_mask, int ***label_selection,
    int *generations_performed, double **test_data, int test_instances, int **test_index,
    int **test_labels, int *test_n_labels);
