// The experiment of the `multi-label` program after its start-up, and the steps
// of it that the `partlab` program shares.
#pragma once

#include <cstdio>
#include <ctime>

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

// Runs one experiment on the problem `problem` with the loaded option record
// (params->output_file open, random generators seeded): finds and reads
// "<problem>.train" and "<problem>.gen" (under "." first, then under
// $HOME/<Data directory>), standardises, shuffles and describes them, applies the
// switched-on label simulations, resampling and selections, rejects NaN or
// infinite values and instances without labels (status 8), evaluates every
// switched-on method and ends the output file with "@Total time: %ld" (seconds
// since start_time) and "@Ok", then closes it. Every failure ends the run through
// OnErrorExit; the output file then never ends with "@Ok". A missing training file
// ends it with status 3 "Training file not found", a missing test file with status
// 3 "Test file not found". Options whose subsystem is not part of this build end
// the run with status 1, "Not yet implemented: <option or method>".
void RunMultiLabelExperiment(GlobalParameters *params, const char *problem, time_t start_time);

// ---- Steps shared by both programs ----

// Finds and reads the training set "<problem>.train" (switching a sparse set whose
// sparse size is not below its dense size to dense form, which turns "Sparse
// format" off), limits "ML-kNN maximum k" to its size and raises "ML-k'sNN maximum
// k" to at least that, finds and reads the test set "<problem>.gen", standardises
// both with the training statistics when "Typify" is on, shuffles the training set
// and switches "ML Use hash table" off when the ML-kNN k range is not one value.
// The sets are new arrays owned by the caller. Missing files: status 3 ("Training
// file not found", "Test file not found"); sets of different label or feature
// counts: status 3, "Input file wrong format".
void ReadExperimentSets(GlobalParameters *params, const char *problem, MultiLabelSet *train,
                        MultiLabelSet *test);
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
void FinishExperiment(GlobalParameters *params, time_t start_time);
