// The test-all loop of an experiment and the outputs files.
#pragma once

#include <cstdio>

struct GlobalParameters;

// Evaluates every built-in multi-label method whose switch "Evaluate ML with
// <name>" is on, in id order: optional hyper-parameter cross-validation, training
// on the training set, optional evaluation on the training set ("Evaluate training
// error"), classification of the test set, the time lines, label-count lines and
// measure blocks in params->output_file, optional outputs files
// "<prefix>.training.<name>.outputs" / "<prefix>.testing.<name>.outputs" ("Save
// outputs"), release of the model and "@ok". Each method's lines end with "@ok".
// The time lines read "@%s training time: %ld" in `multi-label` and without the
// "@" in `partlab` (core/program.h). chain: L entries or NULL (the loop
// then keeps its own, shared by the chain methods of the run); ks, la_ks, subspace,
// S, label_selection, cache: as in the method interface, NULL for none. All
// buffers are the loop's own; failures end the run (status 4 for allocations, 3
// for an outputs file that cannot be opened, 9 for unsorted label lists).
void TestAllMultiLabelClassifiers(GlobalParameters *params, double **test_data, int **test_labels,
                                  int *test_n_labels, double **train_data, int n_train,
                                  int **train_labels, int *train_n_labels, int L, int features,
                                  int **test_index, int **train_index, int n_test, int *S,
                                  int **cache, int **label_selection, const char *prefix, int k,
                                  int *ks, int **la_ks, int *chain, int *subspace);

// The label-count lines ("@%s average number of PREDICTED relevant labels: %.2lf",
// "... ACTUAL ...") and the measure blocks of n classified instances, written into
// `out` under `name` ("<method>", "Training <method>", ...); `classification` and
// `ranking` tell which blocks apply. Unsorted label lists end the run (status 9).
void PrintSetResults(FILE *out, const char *name, int **actual, const int *n_actual,
                     int **predicted, const int *n_predicted, double **scores, int n, int L,
                     bool classification, bool ranking);

// Writes the outputs file at `path`: "Actual\tPredicted\n", then per instance the
// L actual flags ("%d " each), a tab, the L predicted flags and a newline. Lists
// must be ascending. A file that cannot be opened ends the run with status 3,
// "Cannot open file for outputs".
void SaveMLOutputs(const char *path, int n, int L, int **predicted, const int *n_predicted,
                   int **actual_labels, const int *actual_n_labels);
