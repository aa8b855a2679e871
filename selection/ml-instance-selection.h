// The multi-label instance-selection driver: runs the search named by "ML
// instance selection algorithm" (None, CooperativeCoevolution, CHCIS, LAML-kNNIS,
// DEIS) on the whole training set, or, with a data partition, on every subset in
// parallel, merging the subsets' selections into one over the whole set.
//
// The outcome is a selection vector S (n ints: 0 dropped, 1 kept, c > 1 kept c
// times) or, with "ML instance selection per label" (or "Three way instance
// selection"), a per-label selection (L rows of n ints). Both are allocated here
// and belong to the caller afterwards.
#pragma once

struct GlobalParameters;

// Selects instances and returns the reduction, the share of instances (per-label
// mode: of label-instance entries) dropped. Arguments: the training set (data,
// labels, n_labels, n, features, L, index), MeanIR and IRLbl (L doubles; a label
// with IRLbl above MeanIR is a minority label), the out addresses *S and
// *label_selection, the outputs ks (L ints: the best k per label, row 0 of the k
// table) and k_table ("LAML-kNN maximum number of clusters" rows of L ints), either
// NULL when not wanted, the method `method` (`ml_method`) the instances are
// selected for, the test set (for the searches that read it), and *chain (a chain
// of L ints is allocated there for CC under CHC).
//
// Partitioned ("Data partition method" not NoDataPartition, "Subset size" s not 0
// and n >= s): ceil(n / s) subsets (DataPartitionML) searched in parallel, each with
// its own copy of the option record, its own outputs and its own generator state; the
// reduction is the mean of the subsets' reductions, the k's the rounded means of
// theirs, the chain that of the first subset. CHC writes "@Actual generations
// performed: %d" (partitioned: the integer mean over the subsets; unpartitioned
// also for LAML-kNNIS). A selection vector that keeps no instance gets one random
// instance, the reduction becoming (n - 1) / n. With three-way selection the
// caller's label lists are edited by the final selection (in place, reallocated).
//
// When every candidate would score the same (FitnessIsConstant: every evaluation
// weight 0 and no external evaluator) no search runs and nothing is partitioned:
// "WARNING: every evaluation weight is 0: there is nothing to optimise and every
// instance is kept" goes to standard output, every instance is kept (every entry of
// the vector or of the per-label matrix is 1), the reduction is 0, CHC and LAML-kNNIS
// write "@Actual generations performed: 0", and the k's, the chain and the labels
// stay as given.
//
// CooperativeCoevolution and DEIS leave their best k in "ML-kNN k" (partitioned:
// the rounded mean of the subsets'). LAML-kNNIS with "ML instance selection per
// label" ends the run with status 1, "Instance selection per label for LAML-kNN
// instance selection"; LAML-kNNIS trains LAML-kNN models, so it ends the run with
// status 1, "Not yet implemented: LAML-kNN", in a build without that method; it
// writes the test-set measures of its best individual ("LAML-kNN IS"). Allocation
// failures: status 4 ("InstanceSelectionML: ...").
double InstanceSelectionML(GlobalParameters *params, double **data, int **labels, int *n_labels,
                           int n, int features, double mean_ir, int L, int **index, int **S,
                           int ***label_selection, int *ks, int method, int **k_table,
                           double **test_data, int **test_labels, int *test_n_labels, int n_test,
                           int **test_index, const double *irlbl, int **chain);

// The switch over the algorithms on one dataset: allocates the outputs (*S or
// *label_selection, and the chain for CC under CHC), runs the search, writes the
// generations it ran into *generations and returns the reduction (0 for None or
// an id outside the table).
double InstanceSelectionAlgorithmML(GlobalParameters *params, double **data, int **labels,
                                    int *n_labels, int n, int features, double mean_ir, int L,
                                    int **index, int **S, int ***label_selection, int *ks,
                                    int method, int **k_table, double **test_data,
                                    int **test_labels, int *test_n_labels, int n_test,
                                    int **test_index, int *generations, const double *irlbl,
                                    int **chain);

// Writes the selection's result lines into the output file: "@Reduction: %lf";
// in per-label mode under CooperativeCoevolution or CHCIS the share of instances no
// label keeps as the reduction and "@Per label reduction: %lf"; otherwise the given
// reduction, "Selected instances: %d/%d" with a selection vector and, with
// "Multi-selection of instances", the histogram of multiplicities ("Results for
// multi-selection of instances:", "[Unselected: %d]", " [%d time(s): %d]" for every
// multiplicity that occurs, "@Multi-selection average number of times each instance
// is selected: %lf"). The histogram reaches "ML maximum intelligent oversampling
// ratio" (or "ML-kNN maximum k" when that is 0), or the largest multiplicity when it
// is higher ("main: count", status 4, when it cannot be allocated).
void ShowMLInstanceSelectionInfo(const GlobalParameters *params, int n, int L, const int *S,
                                 int **label_selection, double reduction);
