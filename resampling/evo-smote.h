// Evolutionary SMOTE: a CHC-style search over the individuals of
// resampling/evo-smote-individual.h (how many synthetic minority instances each
// minority instance seeds, towards which of its nearest neighbours, with which
// interpolation weights, and which original instances stay), whose best individual
// replaces the two-class training set.
#pragma once

struct GlobalParameters;

// Runs the search on the *n dense instances (two classes, each present) and leaves
// the resampled set in *data, *n and *labels: the kept original instances and the
// best individual's synthetic ones, then the final operations that negative special
// mutation rates ask for. `index` must be absent (status 1 "Evo SMOTE for sparse
// data"). *evaluations receives the fitness evaluations of the initial population
// and the offspring, *generation the generations run.
// The option "EvoSMOTE use only minority class" is switched off in *params when the
// minority class has at most "EvoSMOTE use majority class threshold" instances.
// All draws come from the calling thread's generator and the parallel loops draw
// nothing, so a fixed seed gives the same result with any number of threads.
// Refusals: a class without instances, "EvoSMOTE minimum N" negative or above a
// positive maximum (status 6); "EvoSMOTE, balanced dataset and undersampling
// incompatible" (6); "Evolutionary scheme for Evo SMOTE" (1); the SMOTE instance
// selection as special mutation (6); a population whose synthetic slots would not
// fit in half of the machine's memory (4).
void EvolutionarySMOTE(GlobalParameters *params, double ***data, int *n, int ***index, int inputs,
                       int classes, int **labels, const int *feature_mask, int *evaluations,
                       int *generation);
