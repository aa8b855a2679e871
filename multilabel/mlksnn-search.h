// The per-label k search of ML-ksNN: the frame that runs one of the searches for
// "ML-k'sNN rounds" rounds (on resamples with "ML ensemble method" eBagging, with
// label-instance weights with AdaBoostMH), averages the rounds' k's and optionally
// regularises them towards ML-kNN's cross-validated k; and the searches it runs:
//   "SingleLabel"            CrossValidateKPerLabel: each label's k by the k-NN vote of
//                            that label alone;
//   "PerpendicularSearch"    PerpendicularSearchPerLabel: each label's k by the fitness
//                            of a whole model whose other labels keep "ML-kNN k";
//   "GreedyPerLabel"         GreedyKPerLabel: labels added one at a time in random order;
//   "Evolutionary"           EvolveKPerLabel: a generational genetic algorithm;
//   "DifferentialEvolution"  DifferentialEvolutionMLksNN.
//
// Every search scores k vectors by the fitness of an ML-ksNN model classifying the
// searched instances, leave-one-out through the neighbour cache when there is one
// (the model without the instance, see mlksnn-evaluation.h) and by resubstitution
// otherwise, computed on one shared ordering of every instance's neighbours, minus
// the penalty RegularizationTerm. The searches read the option record only.
//
// With every evaluation weight 0 the fitness is 0 for every k vector and a search
// could only keep its first candidate; the search then scores by Hamming loss
// (MLksNNSearchOptions), and says so once per run with a "WARNING: " line.
//
// Randomness comes from core/random.h, always drawn on the calling thread in the
// order of a one-thread run, so a fixed seed gives the same k's with any number of
// threads.
#pragma once

struct GlobalParameters;

// The options a k search runs with: a copy of *params, with "Evaluation weight EB
// Hamming loss" 1 when no term of the fitness has a weight.
GlobalParameters MLksNNSearchOptions(const GlobalParameters *params);

// Fills ks[L] (caller-owned) with a k per label for the n instances (S: selection
// vector or NULL). Writes its rounds, the "ML-kNN k per label:" line and "@Average
// ML-ksNN k's: " into the output file. With "ML ensemble method" eBagging it
// switches "ML-k'sNN per label sampling" off in *params for the rest of the run;
// ML-kNN's cross-validated k (kcv) is found on a private copy. Refusals: "ML-k'sNN
// method" LAMLksNNEvolutionary (status 9), "ML-k'sNN rounds" below 1 and a minimum
// k above its maximum (status 6).
void GetKPerLabel(GlobalParameters *params, int n, double **data, int **labels, int *n_labels,
                  int L, int features, int **index, int *ks, int *S);

// Draws a sample of the n instances into the caller's arrays (n entries each;
// out_index may be NULL when index is): with "ML ensemble method" AdaBoostMH by the
// roulette over the weights (label -1: the weight columns summed over the labels;
// else that label's row), otherwise uniformly; n draws with replacement, or, with
// "ML-k'sNN sampling with replacement" off, the distinct drawn instances in their
// order. Sets *out_n, and builds the sample's neighbour cache into *out_cache (NULL
// when "Use neighbors cache" is off or it would not fit); release it with
// FreeCacheMatrix(out_cache, *out_n).
void MLksNNSampling(const GlobalParameters *params, double **data, int n, int **labels,
                    int *n_labels, int **index, const int *S, double **out_data, int *out_n,
                    int **out_labels, int *out_n_labels, int **out_index, int *out_S,
                    double **weights, int L, int label, int ***out_cache, int features);

// AdaBoost.MH-style update of the L x n label-instance weights from the predictions
// of the trained ML-ksNN model on the n instances (classified without a cache):
// every weight gains exp(-y h) (y, h = +1 or -1 for held and predicted), then each
// label's row is divided by its sum when the sum is above 1e-6. A method other than
// ML-ksNN (4) ends the run with status 1.
struct MLksNNClassifier;
void UpdateAdaBoostMHMLWeights(const GlobalParameters *params, double **weights, double **data,
                               int n, int *n_labels, int **labels, int **index, int L,
                               int features, int *S, int method, const MLksNNClassifier *model);

// For each label in turn whose k differs from kcv: replaces it by kcv when that
// scores strictly better (leave-one-out through `cache`, or resubstitution when it
// is NULL), and keeps it otherwise. Returns the number of replaced k's.
int RegularizeMLksNN(const GlobalParameters *params, int n, double **data, int **labels,
                     int *n_labels, int L, int features, int **index, int *ks, int *S,
                     int **cache, int kcv);

// The near-tie rule of the scans and the greedy search: k (scoring `score`) replaces
// best_k (scoring `best`) when it scores strictly higher, or, with "ML-k'sNN resolve
// ties with closer to cross-validated k", when the two lie within 1e-6 and k is
// strictly closer to kcv.
bool MLksNNImprovesOnBest(const GlobalParameters *params, double score, double best, int k,
                          int best_k, int kcv);

// The penalty of a k vector: (distinct k's / L) x "ML-k'sNN different k's penalty"
// + (mean |k - mean k|) x "ML-k'sNN rubber band penalty".
double RegularizationTerm(const GlobalParameters *params, const int *ks, int L);

// The k in start .. end whose window of fitness[k - window/2 .. k + window/2]
// (cut at the ends of the range) has the highest mean, the first of equal means;
// prints "Best window [%d, %d, %d] with averaged fitness: %lf" on standard output.
int BestWindowedValue(int start, int end, int window, const double *fitness);

// ---- The searches (all fill ks[L]; cache: neighbour-order matrix of the n
// instances or NULL; weights: the L x n weights of AdaBoostMH rounds or NULL;
// kcv: ML-kNN's cross-validated k, or 0, for the near-tie rule) ----

// "SingleLabel": needs "CV folds" 0 (otherwise status 1, "MLksNN.SL using
// cross-validation and OpenMP").
void CrossValidateKPerLabel(const GlobalParameters *params, int n, double **data, int **labels,
                            int *n_labels, int L, int features, int **index, int *ks, int *S,
                            int **cache, double **weights, int kcv);
// "PerpendicularSearch".
void PerpendicularSearchPerLabel(const GlobalParameters *params, int n, double **data,
                                 int **labels, int *n_labels, int L, int features, int **index,
                                 int *ks, int *S, double **weights, int **cache, int kcv);
// "GreedyPerLabel": needs "ML evaluate with leave-one-out" and no window. ks_out
// keeps its values when no attempt scores above -1.
void GreedyKPerLabel(const GlobalParameters *params, int n, double **data, int **labels,
                     int *n_labels, int L, int features, int **index, int *ks_out, int *S,
                     int **cache, int kcv);
// Restricts every instance's labels to those whose mask entry is set, renumbered
// 0, 1, ... in label order, into out_labels[i] (room for L) and out_n_labels[i].
void MaskLabels(const int *n_labels, int **labels, int *out_n_labels, int **out_labels, int n,
                const int *mask, int L);
// "Evolutionary": "Population size" must be even and at least 2 (status 6).
void EvolveKPerLabel(const GlobalParameters *params, int n, double **data, int **labels,
                     int *n_labels, int L, int features, int **index, int *ks, int **cache);
// One label of v, drawn at random, set to its best k of the range; returns the
// penalised fitness of the new v.
double MLksNNMemeticMutation(const GlobalParameters *params, int *v, double **data, int n,
                             int **labels, int *n_labels, int **index, int features, int L,
                             int **cache);
// A hill climb of +-1 steps on random labels; returns the penalised fitness of v.
double MLksNNLocalSearchMutation(const GlobalParameters *params, int *v, double **data, int n,
                                 int **labels, int *n_labels, int **index, int features, int L,
                                 int **cache);
// "DifferentialEvolution" (DE/rand/1/bin over the k's, bounded by "ML-kNN minimum
// k" and "ML-kNN maximum k"): "DE NP" must be at least 4 (status 6); the window is
// refused (status 1) and so is leave-one-out without a cache (status 1).
void DifferentialEvolutionMLksNN(const GlobalParameters *params, int n, double **data,
                                 int **labels, int *n_labels, int L, int features, int **index,
                                 int *ks);
// out[i] = base[i] + F (x1[i] - x2[i]), clamped to [lo, hi].
void DifferentialMutation(double *out, const double *base, const double *x1, const double *x2,
                          int count, double F, double lo, double hi);
// Binomial crossover: j_r = (int)(u count); entry i takes the mutant's value when
// CR > u_i (u_i drawn first) or i = j_r, else the target's; clamped to [lo, hi].
// count + 1 draws.
void Recombination(double *trial, const double *target, const double *mutant, int count,
                   double CR, double lo, double hi);
