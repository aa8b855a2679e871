// MASSIVE (method 58): a large pool of random labelsets, one label-powerset model
// each, and a CHC-style genetic search for the best integer vector over the pool
// (gene j = 0 leaves labelset j out, g > 0 makes it vote g times), scored on an
// evaluation set by the weighted multi-label measures. The best vector becomes the
// active flags and vote counts of a PyramidClassifier (multilabel/pyramid.h),
// which then classifies and is released as PYRAMID. The output cache, the fitness
// of a vector, the pool generator and the operators here serve co-operative
// MASSIVE too (multilabel/coop-massive.h).
#pragma once

#include "multilabel/pyramid.h"

struct GlobalParameters;

// ---- The output cache --------------------------------------------------------------

// Applies models first .. end - 1 of the record to the n evaluation rows, in
// parallel over the models: H[j][i] receives the positions model j predicts for
// row i (NULL when none), n_H[j][i] their number and F[j][i] its k[j] local scores
// (F: m x n x L, allocated by the caller). With `allocate` H and n_H are created
// (m entries; a row of lists and a row of counts per model of the range);
// otherwise the existing lists are resized or released. Allocation failure:
// status 4, "GetHFCache: ...".
void GetHFCache(const GlobalParameters *params, const PyramidClassifier *pyramid, double **data,
                int n, int L, int **index, int *subspace, int features, int *S, int ****H,
                int ***n_H, double ***F, int first, int end, bool allocate);

// The unnormalised scores of `individual` from the cache into scores (n rows of
// L), exactly the sums the PYRAMID classification makes for the same vote counts.
void GetFFromCache(const GlobalParameters *params, const PyramidClassifier *pyramid,
                   const int *individual, int ***H, int **n_H, double **scores, int n, int L,
                   double ***F);

// Releases every list, row and the array, and sets *H to NULL (m models, n rows).
void FreeHCacheMatrix(int ****H, int m, int n);

// ---- The fitness of a vector -------------------------------------------------------

// Writes the individual into the record (s and reps) and returns its fitness on
// the evaluation set (rows, index, n, labels, n_labels, S): the reduction term
// ("Evaluation weight reduction" x unused labelsets / m) plus |w| x measure for
// every "Evaluation weight" of the bipartition, ranking and predicted-count
// measures above 1e-6 in magnitude, coverage entering as |w| x optimal /
// coverage. With a bipartition weight the thresholds are set first by
// resubstitution on the evaluation set. `cached`: the individual's raw scores
// from GetFFromCache, or NULL to classify the set (only when a weight needs the
// outputs). The ranking measures read the scores normalised as the PYRAMID
// classification gives them, so the cached and classified roads agree exactly.
// *performance receives the fitness without the reduction and predicted-count
// terms.
double EvaluateMassiveIndividual(const GlobalParameters *params, const int *individual,
                                 PyramidClassifier *pyramid, double **data, int **index, int n,
                                 int **labels, int *n_labels, int L, int features, int *S,
                                 int *subspace, double *performance, double **cached);

// True when some evaluation weight makes the fitness read the models' outputs.
bool MassiveFitnessReadsOutputs(const GlobalParameters *params);

// The evaluation set and the output cache of one search, and the evaluation of a
// vector through them (GetFFromCache first when the cache exists and the fitness
// reads outputs).
struct MassiveEvaluation {
  double **data;
  int n;
  int **labels;
  int *n_labels;
  int **index;
  int *S;
  int L;
  int features;
  int *subspace;
  // The cache (all NULL without "Massive use cache").
  int ***H;
  int **n_H;
  double ***F;
  double **scores;
};
double EvaluateMassiveCandidate(const GlobalParameters *params, PyramidClassifier *pyramid,
                                MassiveEvaluation *e, const int *individual, double *performance);

// Allocates F and the score rows of the evaluation set and fills the cache for all
// the record's models; returns the growth of the heap in gigabytes.
double BuildMassiveCache(const GlobalParameters *params, const PyramidClassifier *pyramid,
                         MassiveEvaluation *e);
// Releases the cache of m models (nothing when there is none).
void FreeMassiveCache(MassiveEvaluation *e, int m);

// ---- The pool and the operators ----------------------------------------------------

// Without `keep`: makes the record a pool of m labelsets (n_clusters and every
// level -1, reps 1, w 1.0, all active, thresholds 0); when m is at least 2^L - 1
// (counted in 64 bits, saturating) and there are no per-model subsets the pool is
// exhaustive: labelset i holds the labels of the bits of i + 1. Otherwise, and for
// the labelsets whose keep entry is false, draws each labelset: a size ("Poisson
// lambda" by a Poisson draw with "Massive use Poisson distribution", else uniform
// in 1 .. L) and the first labels of a running shuffle of the labels.
void GenerateMassiveLabelsets(const GlobalParameters *params, PyramidClassifier *pyramid, int m,
                              int L, const bool *keep, bool subsets);

// Gene by gene with a flag that starts true and flips after every gene: two
// non-zero parent genes give each child an independent uniform draw within half
// their difference around them, clamped to [lowest, highest] and truncated;
// otherwise the children take the parents' genes straight (flag true) or
// exchanged.
void HUXBLXAlphaCrossover(int *child1, int *child2, const int *parent1, const int *parent2, int m,
                          int lowest, int highest);
// Each gene with u < rate becomes (gene + 1) mod 2.
void RandomBinaryMutation(int *individual, int m, double rate);
// Each gene with u < rate becomes 0 when it was not, else (int)(u' R + 1).
void RandomNonBinaryMutation(int *individual, int m, int R, double rate);

// ---- Pieces of the population search shared with co-operative MASSIVE ------------

// Genes 0 .. m - 1 of a new individual: each active with the activation
// probability ("ML CHC initialization probability", or a fresh u 0.98 + 0.01 for
// the individual with "CHC random initialization probability"), an active gene
// taking (int)(u R + 1) for R = "Massive maximum repetitions".
void InitializeMassiveIndividual(const GlobalParameters *params, int *individual, int m);

// Mates a and b into the two children over genes 0 .. m - 1 by the operator a
// roulette over "Massive BLX-alpha ratio", "Massive HUX ratio" and "Massive HUX,
// BLX-alpha ratio" draws: BLX-alpha, HUX (parents b, a) or HUXBLXAlphaCrossover,
// genes within 1 .. "Massive maximum repetitions".
void MassiveCrossover(const GlobalParameters *params, const int *a, const int *b, int *child1,
                      int *child2, int m);

// Mutates genes 0 .. m - 1 with rate "Bit mutation": RandomBinaryMutation when
// "Massive maximum repetitions" is at most 1, else RandomNonBinaryMutation.
void MassiveMutation(const GlobalParameters *params, int *individual, int m);

// Moves the best P of rows 0 .. rows - 1 to rows 0 .. P - 1 in descending order of
// fitness (at each position the first row of highest fitness among the rest),
// each row with its fitness and performance.
void SelectBestRows(int **population, double *fitness, double *performance, int P, int rows);

// The end of both searches: the record takes `best` (m genes) as its active flags
// and vote counts; with `retrain` the models it uses are trained again on all n
// rows; the thresholds are set by resubstitution on all n rows; the active
// labelsets, the thresholds and "@MASSIVE effective size: <sum of the genes>" go
// to the output file. `caller` names the allocation of the retraining mask.
void FinishMassiveRecord(const GlobalParameters *params, PyramidClassifier *pyramid,
                         const int *best, int m, bool retrain, double **data, int n, int **labels,
                         int *n_labels, int L, int features, int *S, int **index, int *subspace,
                         const char *caller);

// Ends the run with status 6 for a population, a number of repetitions or a
// pool ("Massive ML method n") below 1; warns when no evaluation weight gives
// the search anything to tell vectors apart by.
void CheckMassiveOptions(const GlobalParameters *params);

// The start of both searches: the options checked, then a new empty record
// (`caller` names its allocation).
PyramidClassifier *NewMassiveRecord(const GlobalParameters *params, const char *caller);

// ---- MASSIVE -----------------------------------------------------------------------

// Trains the pool on the model-training rows, evolves the vector on the
// evaluation rows ("Massive evaluation instances" / "percentage": the last rows;
// all rows for both when the split would leave no training rows) and returns a
// new record (the caller owns it and its contents until FreePyramid). generations
// receives "Generations" or the generation at which "Time limit" stopped the
// search.
PyramidClassifier *MassiveEvolutionaryModel(const GlobalParameters *params, int n, double **data,
                                            int **labels, int *n_labels, int L, int features,
                                            int *S, int **index, int *generations,
                                            int *subspace);

// Co-operative MASSIVE: evolves the labelsets of the pool and the vectors over
// them together; the same arguments and result as MassiveEvolutionaryModel. With
// 0 < "CoopMassive training set size" <= n, "Sampling size for cross-validation
// of hyper-parameters" is set to it in *params for the rest of the run.
PyramidClassifier *MassiveCoEvolutionaryModel(GlobalParameters *params, int n, double **data,
                                              int **labels, int *n_labels, int L, int features,
                                              int *S, int **index, int *generations,
                                              int *subspace);
