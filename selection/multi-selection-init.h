// Initialisers of instance-selection individuals that are not uniform: per-label
// random undersampling of the majority side of one label, selection in proportion
// to an instance's number of labels, and multiplicities drawn by a harmonic law.
// An individual is an int vector of `instances` entries in the sense of S (0 not
// selected, c > 0 selected c times), or one label's row of a per-label selection;
// it is written in place. Draws come from core/random.h in the order documented.
#pragma once

struct GlobalParameters;

// Splits the instances into those without `label` (N) and those with it (P); the
// longer list is the majority (N on a tie) and is shuffled. Every entry becomes 0;
// then the first min(majority, ceil(minority x "Random undersampling ratio"))
// shuffled majority instances are each selected with probability p (with
// `multi_selection` a multiplicity (int)(1 + u (M - 1)), M = "ML maximum intelligent
// oversampling ratio" or "ML-kNN maximum k" when that is 0; else 1), and every
// minority instance is selected (1) with probability p. Nothing is selected from a
// label that no instance or every instance holds. Allocation failures: status 4
// ("MultiSelectionIndividulaWithRandomUndersampling: z", "...: bar_z").
void MultiSelectionIndividulaWithRandomUndersampling(const GlobalParameters *params,
                                                     int *individual, int **labels,
                                                     const int *n_labels, int label,
                                                     int instances, double p,
                                                     bool multi_selection);

// Instance i is selected with probability p x n_labels[i] / L, with a multiplicity
// (int)(1 + u K), K = "ML-kNN maximum k"; otherwise 0.
void MultiSelectionIndividualWithCardinality(const GlobalParameters *params, int *individual,
                                             const int *n_labels, int L, int instances, double p);

// Every instance is selected with probability p, with a multiplicity j in 1 .. K
// ("ML-kNN maximum k") drawn by roulette with weight proportional to 1 / j;
// otherwise 0. Allocation failure: status 4 ("MultiSelectionWithRoulette: probs").
void MultiSelectionWithRoulette(const GlobalParameters *params, int *individual, int instances,
                                double p);
