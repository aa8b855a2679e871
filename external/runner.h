// The single-label external runner: one outside learner (`external` ids) on a
// training and a test set, through the files and command line of its case in the
// command table (external/command-table.h).
#pragma once

struct GlobalParameters;

// Runs external method `method`: writes both sets (SVM text form when either set
// is sparse, ARFF for the Weka group, else dense text with the subset and feature
// mask on the training file), runs the command (under a CPU-time limit of "Time
// limit" seconds for the started command only, redirected when "Show progress" is
// below 2) and reads the results. `confusion` (classes x classes, rows actual) is
// zeroed and counts every test instance at (actual, prediction clamped to 0 ..
// classes - 1). With both margin addresses the margins come from the probabilities
// file (0 when it is missing); with both score arrays the two-class scores of
// `positive_class` are appended to positive_scores / negative_scores. Writes the
// tree, node-count, parameters and kappa-error lines into the output file and the
// outputs file "<prefix>.out" with "Save outputs".
// Returns false when the method failed: a command that fails by the exit-status
// rule (exit status 0, 127 or 126, death by a signal, the time limit's SIGXCPU
// included; then " (FAILED)" and the line "Failed command: %s%s" go to standard
// output), a predictions file that is missing or malformed, or a time limit that
// cannot be set. The files are named from a stem reserved with mkstemp next to the
// prefix and are removed on every path unless "External classifiers keep files" is
// on.
// Boosting-program methods go to the one-vs-all / one-vs-one runners and return
// true. Fatal: the command table's checks and the result files the method promised
// (status 3: "Cannot open tree file", "Cannot open number of nodes info file",
// "Cannot open parameters file", "Cannot open kappa-error file", "Error accesing
// prediction/output files", "Error reading predictions file").
bool GetConfusionMatrixWithPython(GlobalParameters *params, double **test_data, int test_instances,
                                  const int *test_labels, const int *subset,
                                  const int *feature_mask, int classes, int inputs,
                                  double **training_data, int training_instances,
                                  const int *training_labels, int **test_index,
                                  int **training_index, int **confusion, const char *prefix,
                                  double *average_margin, double *minimum_margin, double *margins,
                                  int method, int positive_class, double *positive_scores,
                                  double *negative_scores);

// Writes the instances whose `subset` entry is non-zero (all with NULL) as "%d "
// (class) and "%d:%lf " (1-based input, value) for every input whose value times
// its mask entry has a magnitude above 1e-6, then a line end. Failure to create the
// file: status 3 "Cannot create training file in SVM text format".
void SaveSVMTextFormat(double **data, int instances, int inputs, const int *labels,
                       const int *feature_mask, const int *subset, const char *path);

// Writes "class" and ",F%d" per input, then per instance in the subset the class
// (2c - 1 for two classes, c + 1 otherwise) and ",%lf" per input (value times mask
// entry). Failure: status 3 "Cannot create training file for TwinSVM".
void SaveTwinSVMFormat(double **data, int instances, int inputs, const int *labels,
                       const int *feature_mask, const int *subset, const char *path, int classes);
