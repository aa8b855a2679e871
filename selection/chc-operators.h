// Operators of the CHC multi-label searches that other searches share: mutations
// of integer genomes, two memetic steps that improve one individual by trial
// evaluations, the baseline measures of a method trained on every instance, a
// per-k report of a population, and the order crossover of label chains.
//
// A CHC individual is an int genome (selection vector or multiplicities; n x L
// genes in per-label mode, row l being genes l n .. l n + n - 1), a k table whose
// row 0 gives the method's k (its first entry) and the k per label (the whole row),
// a number of clusters and a label chain (a permutation of 0 .. L - 1).
#pragma once

struct GlobalParameters;
struct MultiLabelMetrics;

// Integer mode: NonUniformMutation of every gene with probability p within [low,
// bound], low being -bound with "Instance selection symmetric evolution" and 0
// otherwise; returns 1. Otherwise every gene, with probability p, flips (a zero gene
// becomes 1, any other 0); returns 1 when a gene flipped, else 0.
int RandomMLMutation(const GlobalParameters *params, int *genome, int length, int generation,
                     int generations, bool integer_mode, double p, int bound);

// Swaps the values at two positions drawn uniformly (equal positions: no change).
void RandomMutationForPermutations(int *v, int length);

// Greedy reduction of multiplicities: every gene j < n above 1 is set to 1, kept
// when the individual's fitness rises strictly (the new fitness is stored in
// *fitness), restored otherwise; trials go in gene order. Evaluations (no
// evaluated-individual list, a private model) use the genome as selection vector,
// k and the k per label from row 0 of `k_table`, `clusters`, `chain` and `baseline`.
void MultiSelectionMutation(GlobalParameters *params, int *genome, double **data, int n,
                            int **labels, int *n_labels, int L, int **cache, int method,
                            double *fitness, int **k_table, int clusters, int features,
                            int **index, const MultiLabelMetrics *baseline, int *chain);

// Exhaustive search of k: every k from "ML-kNN minimum k" to "ML-kNN maximum k" is
// evaluated in turn; a strictly higher fitness adopts it, an equal one with
// probability 0.5. The k lives in the first entry of row 0 of `k_table`; in
// per-label mode the genome is evaluated as the per-label matrix.
void kMemeticMutation(GlobalParameters *params, int *genome, double **data, int n, int **labels,
                      int *n_labels, int L, int **cache, int method, double *fitness,
                      int **k_table, int clusters, int features, int **index,
                      const MultiLabelMetrics *baseline, int *chain);

// The measures of `method` trained on every instance and applied to the training
// set itself (leave-one-out through a cache built without each instance), into
// *metrics; nothing is written into the output file.
void GetPerformanceWithAllInstances(GlobalParameters *params, int method, int *n_labels, int n,
                                    int k, double **data, int **index, int features,
                                    int **labels, int L, int **cache, MultiLabelMetrics *metrics,
                                    int *ks, int clusters);

// Prints "[%2d, %4.2lf, %6.4lf] " for every k from "ML-kNN minimum k" to "ML-kNN
// maximum k": k, the share of the `count` individuals whose k (first entry of row 0
// of their k table) it is, and their mean fitness (0 when none), then a newline.
void kInfo(const GlobalParameters *params, int ***k_tables, int count, const double *fitness);

// Set-up shared by the CHC searches: "Population size" raised to an even number of
// at least 2 (the pairs of the mating need both) and written back; returned.
int EvenPopulationSize(GlobalParameters *params);
// ML-kNN's k chosen by cross-validation ("CV folds") and fixed for the search:
// "ML-kNN minimum k" and "ML-kNN maximum k" become it, and "WARNING: k fixed to %d,
// not evolved" is printed on standard output.
void FixKByCrossValidation(GlobalParameters *params, double **data, int n, int features,
                           int *n_labels, int **labels, int L, int **index);
// Writes "Effective minimum distance: %d" into the output file (flushed) and, with
// "Show progress" above 0, on standard output.
void ReportMinimumDistance(const GlobalParameters *params, int threshold);
// The chain 0 .. L - 1, shuffled.
void ShuffledChain(int *chain, int L);

// One-point order crossover: a cut c drawn in 0 .. length - 2; child 1 takes parent
// 1's first c entries and then parent 2's entries not yet in it, in parent 2's
// order (child 2 the other way round). Children of permutations are permutations.
void OnePointPermutationCrossover(const int *parent1, const int *parent2, int *child1,
                                  int *child2, int length);
