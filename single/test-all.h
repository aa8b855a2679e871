// The single-label test-all loop: evaluates every switched-on built-in learner
// ("Evaluate with ..." switches, `evaluate_with`) and then every switched-on
// external method (`evaluate_with_external`) on one training and one test set,
// writing each one's measure blocks, areas, margins and timing into the output
// file and ending each block with "@ok\n".
#pragma once

struct GlobalParameters;

// Arguments: training rows, count and labels; C; test rows, count and labels; F;
// the feature mask and training instance mask; `problem` names the files written:
// with "Save outputs" the class output file "<problem>.<block name>.out" of each
// learner, and with "Evaluate kappa-error" "<problem>.<block name>.test.ke";
// `positive_class` selects the two-class cells and areas; `evaluate_training` adds
// the training-set blocks; `results` (113 + 369 rows of 43 doubles, or NULL) gets
// per evaluated learner its 41 test measures, ROC area and precision-recall area;
// `predictions_path` (or NULL) gets one file per learner, "<path>.<block name>",
// with one predicted class per test instance; `neighbors_cache` is handed to every
// output call; `prefix` (or NULL) starts every block name ("<prefix> <learner>").
// A block name longer than 1,023 bytes is cut there. Status 3 "Cannot open file
// for testing instances output" when a prediction file cannot be opened.
// External methods run through GetExternalClassifierConfusionMatrix
// (external/ranger.h) with `problem` as the prefix of their exchange files: the
// multi-class block, for two classes the two-class block and (with "Obtain AUC")
// the areas of the scores they returned, and their average and minimum margins;
// with `evaluate_training` a second run on the training set gives the training
// blocks. A method that fails (the runner reports it) writes no measures and no
// "@ok", and its results row holds zeros.
void TestAllClassifiers(const GlobalParameters *options, double **rows, int n, const int *labels,
                        int C, double **test_rows, int test_n, const int *test_labels, int F,
                        const int *mask, const int *instance_mask, const char *problem,
                        int positive_class, bool evaluate_training, double **results,
                        const char *predictions_path, int **neighbors_cache, int **index,
                        int **test_index, const char *prefix);
