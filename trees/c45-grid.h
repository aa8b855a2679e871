// The grid search of the C4.5 learner's hyper-parameters.
#pragma once

struct GlobalParameters;

// Chooses TRIALS (1, 3, 5, 10), "Soften thresholds" and "Prune tree" by "CV
// folds"-fold validation on the n dense instances (or on a sample of
// "Sampling size for cross-validation of hyper-parameters" instances, drawn by
// k-means or a random partition), scored by "Cross-validation performance
// measure"; a later grid point wins only with a strictly better value. Writes the
// choice into TRIALS and into the option record; with "Show progress" above 1 one
// "BEST Accuracy" line per point goes to standard output, above 0 the "Best
// parameters" line to the output file. Works on its own copies of the row
// pointers, labels and selection (the caller's order is left alone). Holds the
// C4.5 module lock for the whole search; draws random numbers for windowed trials
// and for sampling. Fatal: "auPRC", "PrecisionMacro", "F1Macro" (status 1);
// "GMean", "CC", "F1" with more than two classes, "CV folds" below 1, a two-class
// measure or undersampling without positive class 0 or 1 (status 6); sparse rows
// (status 1).
void CrossValidatedParametersC45(GlobalParameters *params, double **data, int n, const int *labels,
                                 const int *features, int n_features, int n_classes,
                                 int positive_class, const int *subset, int **sparse);
