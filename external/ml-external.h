// The external multi-label methods: outside scripts started through the shell,
// fed multi-label ARFF files and read back through their predictions, scores and
// parameters files (names in `ml_ext_method`, switches `evaluate_ml_with_external`).
//
// Files of one run, from the caller's prefix P: base name B = P + "." + 6 characters,
// an empty file reserved with mkstemp in P's folder (so concurrent runs never share a
// name); training file B.N.training and testing file T = B.N.testing (N the method
// name); predictions T.preds; scores T.probs (T_scores.preds for LTN and
// SemanticLoss); optional parameters file B.N.parameters. Every file name and the
// prefix reach the shell single-quoted.
#pragma once

#include <string>

struct GlobalParameters;

// Writes a multi-label ARFF file at `path`: "@relation TRAINING", "@attribute
// INPUT%d numeric" per feature, "@attribute LABEL%d {0,1}" per label, "@data", then
// one row per written instance (dense: "%g" values joined by ", " with a blank after
// the last, then ", %d" per label flag; sparse: "{attribute value, ...}" with the
// present features and the relevant labels as "%d 1"). Values are multiplied by
// their `subspace` entry (NULL: every feature used; sparse rows leave out the
// features outside it). Repetitions: entry i of `S` (NULL: once); with
// `label_selection` (label_count rows of one int per instance) an instance no label
// selects is left out and a label the instance is not selected for counts as
// irrelevant. Both `S` and `label_selection`: status 9 "Selection and per-label
// selection are incompatible"; a file that cannot be created: status 3 "Cannot open
// dataset file".
void SaveDatasetAsMLARFF(const char *path, int features, double **data, int instances,
                         int **in_index, int **labels, const int *n_labels, int label_count,
                         const int *S, int **label_selection, const int *subspace);

// The command line of external method `method` (see the command table; stem is
// the base name B, testing the testing file name T, both unquoted). Sets
// *has_scores to false for the methods that leave no scores file. `k` is the
// ML-kNN-py neighbour count. DBPNN ends the run with status 9 "It does not work".
// The redirection for "Show progress" below 2 is not part of the result.
std::string BuildExternalMultiLabelCommand(const GlobalParameters *params, int method,
                                           const std::string &stem, const std::string &testing,
                                           int label_count, int k, bool sparse, bool cross_validate,
                                           bool *has_scores);

// Runs external method `method` on one training/test pair. The training file holds
// the first min(training_instances, "Maximum training set size" when non-zero)
// training instances under S / label_selection / subspace; the testing file every
// test instance under subspace. On return row i of predicted_labels (room for
// label_count ints) starts with the n_h[i] predicted labels, ascending, and, when
// *has_scores is true, row i of scores holds one score per label;
// *has_bipartitions is always true. The exchange files (B included) are removed
// unless "External classifiers keep files" is on, on every path, failures included;
// the parameters file is echoed into the output file ("External %s parameters:
// %s\n") and always removed.
// A script that fails by the exit-status rule (exit status 0, 127 or 126, death by a
// signal) prints "Failed command: %s%s\n" (the command and, but for exit status 0,
// why: " (program not found)", " (killed by signal n)", ...) and ends the run with
// status 2 "Python learning method failed". A predictions or scores file that
// is missing, short or malformed ends the run with status 3 ("Cannot open
// predictions file", "Cannot open probabilities file"); a parameters file that
// exists but cannot be opened: status 3 "Cannot open parameters file".
void ClassifyExternalDataset(GlobalParameters *params, int method, double **test_data,
                             int **predicted_labels, double **scores, double **training_data,
                             int training_instances, int **training_labels, int *training_n_labels,
                             int label_count, int *n_h, int features, int **test_in_index,
                             int **training_in_index, int test_instances, int *S,
                             bool *has_bipartitions, bool *has_scores, const char *prefix,
                             int **test_labels, int *test_n_labels, bool cross_validate,
                             int **label_selection, int *subspace);

// The external test-all loop: for every switched-on external method in table order
// runs ClassifyExternalDataset with the problem name as prefix and writes into
// params->output_file the time line ("@%s evaluation time: %ld" in `multi-label`,
// without "@" in `partlab`), the average predicted and actual label counts, the
// classification block, the ranking block when the method gives scores, the
// outputs file "<problem>.testing.<name>.outputs" with "Save outputs", and "@ok".
// S, label_selection and subspace may be NULL. Failures end the run as
// ClassifyExternalDataset says (status 4 "TestAllMultiLabelClassifiers: n_h" for
// its own buffer).
void TestAllExternalMultiLabelClassifiers(
    GlobalParameters *params, double **test_data, int **test_labels, int *test_n_labels,
    double **training_data, int training_instances, int **training_labels, int *training_n_labels,
    int label_count, int features, int **test_in_index, int **training_in_index, int test_instances,
    int *S, const char *problem, int **label_selection, int *subspace);
