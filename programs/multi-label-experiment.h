// The experiment of the `multi-label` program after its start-up, and the steps
// of it that the `partlab` program shares.
#pragma once

#include <cstdio>
#include <ctime>

#include "programs/start-up.h"

struct GlobalParameters;

// One multi-label dataset as the readers return it.
struct MultiLabelSet {
  double **data = nullptr;
  int **labels = nullptr;
  int *n_labels = nullptr;
  int **index = nullptr;  // SparseRow index rows, NULL for dense data
  int n = 0;
  int features = 0;
  int L = 0;
};

// Runs one experiment on the problem of `operands` with the loaded option record
// (params->output_file open, random generators seeded): reads the training and test
// sets that the start-up located, standardises, shuffles and describes them, applies
// the switched-on label simulations, resampling and selections, rejects NaN or
// infinite values and instances without labels (status 8), evaluates every
// switched-on method and ends the output file with "@Total time: %ld" (seconds
// since start_time) and "@Ok", then closes it. Every failure ends the run through
// OnErrorExit; the output file then never ends with "@Ok". A dataset found nowhere
// ends it with status 3 and the message of its location ("Training file not found:
// <name> (searched ...)", "Test file not found: ..."). Options whose subsystem is
// not part of this build end the run with status 1, "Not yet implemented: <option
// or method>".
void RunMultiLabelExperiment(GlobalParameters *params, const ProgramOperands &operands,
                             time_t start_time);

// ---- Steps shared by both programs ----

// Finds "<problem>.train" and "<problem>.gen" below ".", then below
// $HOME/<Data directory> (a missing folder or HOME is not searched). A dataset found
// nowhere gets an empty path and the message "Training file not found: <name>
// (searched ...)" or "Test file not found: ..." naming the folders searched; a
// second file of the name below "." is noted in `also`.
void LocateExperimentDatasets(const GlobalParameters *params, const char *problem,
                              DatasetLocation *training, DatasetLocation *test);

// Reads the training set (switching a sparse set whose sparse size is not below its
// dense size to dense form, which turns "Sparse format" off), refuses an "ML-kNN k"
// above its instances minus one (status 6), limits "ML-kNN maximum k" to its size
// and raises "ML-k'sNN maximum k" to at least that, reads the test set, standardises
// both with the training statistics when "Typify" is on, refuses NaN or infinite
// values (status 8, also those that standardisation made), shuffles the training
// set and switches "ML Use hash table" off when the ML-kNN k range is not one value.
// The sets are new arrays owned by the caller. A dataset found nowhere: status 3
// with its location's message; two datasets of the name below ".": a warning line
// naming the one read, also in the output file. A set without labels, without
// features or without an instance holding a label: status 3 ("Training set has no
// labels: <path>", "... no features ...", "No labeled training instances: <path>",
// the same for "Test"). Sets of different label or feature counts: status 3,
// "Input file wrong format: <test path> has ...".
void ReadExperimentSets(GlobalParameters *params, const ProgramOperands &operands,
                        MultiLabelSet *train, MultiLabelSet *test);
// The dataset report of both sets into `report` (NULL: statistics only), after
// a "Threads: %d" line with the parallel loops' thread count;
// `label_counts` receives the training count of every label when not NULL.
void DescribeExperimentSets(const GlobalParameters *params, const MultiLabelSet &train,
                            const MultiLabelSet &test, FILE *report, int *label_counts);
// Ends the run with status 8 at the first training, then test, instance holding a
// NaN or infinite value ("Train data contains NaN or infinite", "Test data ...") or
// no relevant label ("Train instance with no relevant labels", "Test instance ...").
void CheckExperimentSets(const MultiLabelSet &train, const MultiLabelSet &test);
// Writes "@Total time: %ld" (seconds since start_time) and "@Ok" into the output
// file and closes it; with "Show progress" the elapsed time goes to standard output.
// A failed write, flush or close of the output file ends the run with status 3,
// "Cannot write output file: <name>".
void FinishExperiment(GlobalParameters *params, time_t start_time);
