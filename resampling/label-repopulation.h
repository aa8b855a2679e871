// Evolutionary label repopulation: a CHC-like search for label changes (adding
// missing relevant labels, flipping labels, or in partial multi-label learning
// removing candidate labels) under which a multi-label method trained on the
// changed labels scores best, less a charge for the amount of change; with
// "Repopulate with instance selection" an instance selection is searched beside.
// The best individual's changes are written into the training set.
#pragma once

struct GlobalParameters;

// Runs the search on the training set ("Population size", "Generations", the
// mating threshold from "Repopulation initial ratio" and "ML CHC minimum distance
// factor", restarts by "Best individual fitness improvement generations",
// elitism and bit mutation, fitness smoothing by "Exponential average alpha") and
// writes the best individual's label changes into the label lists; with instance
// selection the unselected instances are removed, keeping the order (a selection
// that keeps nothing keeps one drawn instance). Every candidate is scored by
// EvaluateRepopulatedLabels (resampling/repopulation-fitness.h) with the
// generation it is scored in; the evaluations of a generation run in parallel,
// each with its own records and generator state, so a fixed seed gives the same
// search with any number of threads. "DT maximum depth" is 10 while it runs.
//
// Writes "CHC initialization probability", "Effective minimum distance", at most
// one stop line with "@Actual number of evaluations", "@False repopulation ratio"
// (with "Repopulation with false labels"), "@Repopulation ratio" and "@Percentage of
// new labelsets". *evaluations receives the evaluations counted (initial
// population, re-evaluations and offspring) and *generations_performed the
// generations completed. Refusal: status 1 "Evolutionary scheme for Evolutionary
// SMOTE" for a scheme other than CHCGA when a generation starts.
void EvolutionaryLabelRepopulation(GlobalParameters *params, double ***data, int *instances,
                                   int ***in_index, int features, int label_count, int ***labels,
                                   const int *feature_mask, int *evaluations,
                                   int *generations_performed, int **n_labels);

// The share of instances whose new labelset equals the original labelset of no
// instance.
double CraetedNewLabelsets(int **labels, const int *n_labels, int n, int **new_labels,
                           const int *new_n_labels);

// The mean Hamming distance over all pairs of the `count` vectors of `length` ints
// (0 below two vectors).
double PopulationAverageHammingDistance(int **population, int count, int length);
