// PEVUS, partial evolutionary undersampling: a CHC-style search over per-label
// selection matrices (L rows of n flags: instance i takes part in label l's
// problem), started from PRUS solutions, whose fitness rewards per-label
// imbalance ratios at or below a target and instances that no label keeps.
#pragma once

struct GlobalParameters;

// The fitness of matrix M (L rows of n) with target x: 0.5 exp(-0.25 |S / L' - x|) +
// 0.5 (1 - kept / n), kept the instances some row selects, S the sum over the
// labels of max(ratio, x), ratio = larger / smaller of the selected instances in
// which the label is and is not relevant. A label that keeps no instance of one
// side makes the fitness 0, unless the whole set lacks that side: such a label (one
// in no instance, or in every one) cannot be balanced by any matrix and is left out
// (L' counts the others; without any, the first term is 0.5).
double UndersamplingFitness(int **M, int L, int n, int **labels, const int *n_labels, double x);

// Fills template_matrix (L rows of n) with 1 where instance i lies on label l's
// minority side: the instances in which l is relevant when they are fewer than
// those in which it is not, else the others (a tie makes the not-relevant side the
// minority side).
void GetMinorityTemplate(int **labels, const int *n_labels, int L, int n, int **template_matrix);

// Runs the search ("Population size" P, raised to an even number, "Generations",
// target and PRUS ratio "ML Random undersampling M/m ratio", "PEVUS random
// initialization" with "ML CHC initialization probability") and writes the best
// matrix into label_selection (L rows of n ints, allocated by the caller). Then
// writes "Majority class UNDER-sampling: " with "(%d,%d) --> (%d,%d) " per label
// (relevant, not relevant, and of them the selected), removes every instance that
// no row selects (with "PEVUS remove null label instances": every instance none of
// whose relevant labels selects it), the last instance and its column moving into
// each gap, and writes the same line "AFTER removing instances" and "@PEVUS
// instance reduction: %lf". Only the first *instances columns of label_selection
// are meaningful afterwards. Runs in the calling thread (its draws are the
// caller's); the evaluations run in parallel and draw nothing.
void PartialEvolutionaryUndersampling(const GlobalParameters *params, int ***labels, int **n_labels,
                                      int L, int *instances, int **label_selection,
                                      double ***data, int ***in_index);
