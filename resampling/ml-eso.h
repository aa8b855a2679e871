// ML-ESO, evolutionary synthetic oversampling of multi-label data: a CHC-style
// search for one individual (resampling/ml-eso-individual.h) that decides how many
// synthetic instances each original instance seeds, between it and which of its
// nearest neighbours, with which weights and labels, and which original and
// synthetic instances stay. Candidates are scored by the candidate fitness of the
// instance-selection searches (selection/candidate-fitness.h) on the originals and
// their synthetic instances; the best individual is applied to the training set
// for good.
#pragma once

struct GlobalParameters;

// Runs the search on the n = *instances training instances and leaves the final
// training set in the arrays (grown to n + n "EvoSMOTE maximum N" rows while it
// runs, then shrunk): the best individual's a synthetic instances are appended and
// the instances it does not keep removed (the last instance moving into each gap).
// `in_index` is the address of the index-row array (its value NULL for dense data;
// the address itself may be NULL); sparse synthetic rows are SparseRows.
//
// Evaluations are sequential (every candidate writes its synthetic instances into
// the same rows); a fixed seed gives the same search with any number of threads.
// The neighbour-order cache of ML-kNN ("Multi-Label method" 0 with "Use neighbors
// cache") is built only when the fitness trains a model and its (n + W)^2 distances
// and orders fit in memory (single/knn-cache.h); it is refreshed for every
// evaluation of the initial population and of the offspring.
//
// Writes into the output file, after the search: "Random mutation average fitness
// increment", "@ML-ESO added instances", "@ML-ESO oversampling", "@ML-ESO average N",
// "@Number of undersampled instances", "@ML-ESO undersampling", "@ML-ESO reduction";
// a stop by "Time limit" or "Maximum evaluations" or the restart limit adds its
// lines and "@Actual number of evaluations". *evaluations receives the evaluations
// counted (initial population and offspring) and *generations_performed the
// generations run. When no fitness term tells candidates apart (a warning says so),
// one random individual is applied and no generation runs. Refusals: status 1 "Evolutionary scheme for Evolutionary SMOTE"
// (a scheme other than CHCGA, when the first generation starts); status 6 for the
// N bounds and a negative "Smote k" (resampling/ml-eso-individual.h).
void MultiLabelEvolutionarySyntheticOversampling(GlobalParameters *params, double ***data,
                                                 int *instances, int ***in_index, int features,
                                                 int label_count, double mean_ir, int ***labels,
                                                 const int *feature_mask, int *evaluations,
                                                 int *generations_performed, int **n_labels,
                                                 const double *irlbl);
