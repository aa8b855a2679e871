// The external single-label entry and the `ranger` random forest program.
#pragma once

struct GlobalParameters;

// Evaluates external method `method` (an `external` id) on a training and a test
// set into `confusion` (classes x classes, rows actual). With "Maximum number of
// instances for training" non-zero and below training_instances it first draws a
// class-stratified sample of that many training instances (the subset mask follows
// the drawn instances). RandomForest (2) with "Use 'ranger' for random forest" goes
// to GetRandomForestConfusionMatrix (true); every other case to the runner
// GetConfusionMatrixWithPython, whose result it returns (false: the method failed
// and no measures are to be printed). Margins, scores: as the runner.
bool GetExternalClassifierConfusionMatrix(
    GlobalParameters *params, int method, double **test_data, int test_instances,
    const int *test_labels, const int *subset, const int *feature_mask, int classes, int inputs,
    double **training_data, int training_instances, const int *training_labels, int **test_index,
    int **training_index, int **confusion, const char *prefix, double *average_margin,
    double *minimum_margin, double *margins, int positive_class, double *positive_scores,
    double *negative_scores);

// Runs `ranger` on "<B>.RandomForest.training" (the subset, inputs of the feature
// mask, classes written 1-based) and "<B>.RandomForest.test", B being "<prefix>."
// and 6 characters reserved with mkstemp (ranger's own files are named from B too,
// and all go on every path unless "External classifiers keep files" is on), with
// "Random forest trees" trees, mtry = used inputs x "Random forest percentage of
// features" (at least 1) and "DT maximum depth", and counts its predictions into
// `confusion`. With both margin addresses it also runs the per-tree prediction and
// computes the vote margins (divided by the number of trees). Ends the run: sparse
// data (status 1 "Random forest evaluation for sparse data"), a file that cannot be
// created (3 "Cannot create training file for rotation forest"), a non-zero exit
// status or a death by a signal ("Failed command: %s%s" on standard output, then 2
// "Random forest training failed" / "Random forest testing failed"), a
// prediction file that is missing or malformed (3 "Cannot open predictions file",
// "Cannot open prediction file"), a per-tree block without its "Tree %d:" line (3
// "Error in tag of prediction file"). Predictions outside 1 .. classes are clamped.
void GetRandomForestConfusionMatrix(GlobalParameters *params, double **test_data,
                                    int test_instances, const int *test_labels, const int *subset,
                                    const int *feature_mask, int classes, int inputs,
                                    double **training_data, int training_instances,
                                    const int *training_labels, int **test_index,
                                    int **training_index, int **confusion, const char *prefix,
                                    double *average_margin, double *minimum_margin,
                                    double *margins);
