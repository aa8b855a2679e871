// k-NN evaluation of an instance selection on one label: the label's presence
// turns the multi-label set into a two-class problem, and a k-NN classifier
// restricted to the selected instances is scored on it leave-one-out through the
// neighbour-order matrix (single/knn-cache.h). The label subpopulations of the
// cooperative coevolution score their members this way, and the per-label k
// searches score a fold's instances.
#pragma once

struct GlobalParameters;

// The performance of a k-NN vote of the instances `selection` keeps on label
// `label` (classes: 1 when the instance holds the label, else 0), measured by
// `measure` (a `performance` id, see EvaluatekNNCache) over the n training
// instances or the `n_list` instances of `list`. With k 0, k is derived from the
// population: over the "Population size" individuals (rows of `population`, one
// chosen member index per label), the mean of a start value 1 and the k
// (`population_k`) of every individual that chooses this member (`member`) for
// the label, rounded up; 1 for a population below 1 individual. A learner other
// than k-NN ends the run with status 1, "Selected classifier".
double EvaluateSelectionOneLabel(const GlobalParameters *params, double **data, int n,
                                 int **labels, int features, int learner, const int *selection,
                                 int **cache, int **index, int k, const int *population_k,
                                 int label, int **population, int member, const int *n_labels,
                                 int measure, const int *list, int n_list);

// Evaluates the training instances themselves (the listed ones, or 0 .. n_eval - 1
// without a list), each by the k-NN vote of the selected training instances:
// - "Margin": the mean of |votes(1) - votes(0)| / k over the k nearest selected
//   instances (each once, whatever its multiplicity);
// - "Accuracy", "AverageAccuracy", "GMean", "Kappa", "RecallMacro",
//   "RecallMacroGMean", "PrecisionMacro", "F1Macro", "CC": from the confusion
//   counts of kNearestNeighbourCache's votes (class 1 the positive one; a ratio
//   whose denominator is not above 1e-6 counts as 0);
// - any other measure: status 1, "Performance measure for subpopulation
//   evaluation".
// `classes` holds the true class of every instance, `train_classes` those the
// votes count (the same vector for the one-label evaluation). Without the matrix
// the distances are computed, the instance itself among the candidates.
double EvaluatekNNCache(int n_eval, const int *classes, const int *S, double **data, int n,
                        const int *train_classes, int features, int n_classes, int k,
                        bool weighted, const double *divisors, const double *unused,
                        int **index, int **cache, int measure, const int *list, int n_list);

// The k-NN category of instance x (row `row` of the matrix when one is given) among
// the selected training instances, written to *category (the first class of most
// votes), and its margin: (votes of the category - the largest other vote) / k,
// votes(0) / k with one class. `neighbours` (k ints) receives the neighbours, -1
// in empty slots.
double kNNSingleLabelCategoryAndMargin(const double *x, double **data, const int *subspace, int n,
                                       int k, int features, const int *classes, int n_classes,
                                       int *neighbours, const int *S, int **cache, int row,
                                       int **index, const int *x_index, int *category);
