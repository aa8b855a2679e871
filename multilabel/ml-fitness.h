// The fitness of one configuration of a multi-label method, as the evolutionary
// and greedy searches maximise it.
#pragma once

struct GlobalParameters;
union MLClassifier;
struct MLEnsemble;

// Trains `method` into `model` (unless `trained`), classifies the training set
// itself (instance i with cache row i, so cache-based methods leave it out) and
// combines the measures whose "Evaluation weight ..." is above 1e-6 into a weighted
// sum, or with "Combine metrics using G-mean" a weighted product raised to the sum
// W of the bipartition weights. With "CV folds" not 0 and `trained` set the result
// is the n-fold evaluation of the nearest-neighbour family instead. The model (and
// ensemble) stay with the caller, who releases them with FreeMLClassifier.
// chain: label order for CC (method 2) or NULL (a chain is then drawn for the call
// and discarded); ignored by other methods.
double EvaluateClassifierPerformance(GlobalParameters *params, int method, MLClassifier *model,
                                     int *S, int *partition, int **cache, int n, int **labels,
                                     int *n_labels, int L, double **data, int **index,
                                     int features, int **label_selection, bool trained,
                                     int *chain, int k, int *ks, int n_clusters, int *subspace,
                                     MLEnsemble *ensemble);

// The combination of EvaluateClassifierPerformance applied to given outputs of n
// instances: h and n_h the predicted lists and counts, f the L scores per instance,
// against the actual lists. predicted_count_factor: in the weighted product the
// number-of-predicted-labels term multiplies by weight x measure instead of
// measure^weight (the crazy forests' pruning score). Prints "Evaluated classifier
// performance: %6.4lf" on standard output when "Show progress" is above 2.
double CombineWeightedMeasures(const GlobalParameters *params, int **labels, int *n_labels, int **h,
                               int *n_h, double **f, int n, int L, bool predicted_count_factor);
