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
// W of the bipartition weights (CombineWeightedMeasures). The model (and ensemble)
// stay with the caller, who releases them with FreeMLClassifier.
// With "CV folds" not 0 and `trained` set the result is instead the n-fold value
// of EvaluateNFoldsCrossValidation over `partition`, or over a random partition
// drawn for the call when `partition` is NULL; nothing is trained. Negative "CV
// folds" end the run with status 6.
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

// The predictions of n instances that the fitness combines: f (L scores each), h
// (predicted label lists, room for L) and n_h (their counts). Allocation failures
// end the run with status 4 ("main: n_h" for the counts).
struct FitnessPredictions {
  double **f = nullptr;
  int **h = nullptr;
  int *n_h = nullptr;
  int n = 0;
};
void AllocateFitnessPredictions(FitnessPredictions *p, int n, int L);
void FreeFitnessPredictions(FitnessPredictions *p);

// True when at least one term of the fitness has its weight above 1e-6; with none,
// every configuration scores the same and a search has nothing to optimise.
bool FitnessHasTerms(const GlobalParameters *params);

// The mean over the folds 0 .. folds - 1 of the weighted score
// (EvaluateFoldPerformance) of the instances whose partition entry is the fold.
// The trained `model` of `method` is not trained again: it classifies each held-out
// instance i (with cache row i) with the instances of the other folds (those that S
// selects, all when S is NULL) as its instance selection, so the neighbour-based
// methods see no held-out neighbour. A fold that holds no instance is left out of
// the mean (0 when every fold is empty). The model and the arrays are only read.
double EvaluateNFoldsCrossValidation(const GlobalParameters *params, int folds,
                                     const int *partition, const int *S, double **data, int n,
                                     int **cache, int **index, int *n_labels, int **labels, int L,
                                     int features, const MLClassifier *model, int method);
