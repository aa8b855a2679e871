// The operators and evaluations of co-operative MASSIVE (method 59), which
// evolves two populations that depend on each other: the labelsets of the pool
// (each with its label-powerset model) and the vectors over the pool of MASSIVE
// (combinations). MassiveCoEvolutionaryModel itself is declared in
// multilabel/massive.h beside MassiveEvolutionaryModel.
#pragma once

#include "multilabel/massive.h"

struct GlobalParameters;

// HUX crossover of two labelsets as 0/1 rows over the L labels: labels in both or
// in neither parent go to both children; of those in exactly one, taken in
// ascending order, the 1st, 3rd, ... stay on their side and the 2nd, 4th, ... are
// exchanged. An empty child gets one label (int)(u L) (child 1 draws first). The
// children's lists (by reference) are replaced by ascending lists of their length.
void LabelsetsCrossover(const int *labelset1, int k1, const int *labelset2, int k2, int **child1,
                        int *child1_k, int **child2, int *child2_k, int L);

// Flips label (int)(u L) in the labelset; an emptied labelset gets label
// (int)(u' L). The list (by reference) is rebuilt ascending with its new length.
void LabelsetRandomMutation(int **labelset, int *k, int L);

// Exchanges labelsets a and b of the record (method, k, h and the model) and, when
// given, their cache rows in F, H and n_H; s, reps, level and w stay in place.
void ExchangeLabelsets(PyramidClassifier *pyramid, int a, int b, int ***H, int **n_H,
                       double ***F);

// The index of the first smallest fitness among the entries whose protection
// flag is false, and in *second the first smallest among the rest of them; -1 for
// each that does not exist.
int WorstIndividualWithMask(const double *fitness, int n, const bool *protection, int *second);

// Picks `count` (at most n) of the n rows at random: the row pointers, label
// lists and counts, and when given the index rows and selection entries, of the
// first `count` positions of a shuffle of 0 .. n - 1.
void RandomTrainingSet(double **data, int n, int **labels, int *n_labels, int **index, int *S,
                       double **out_data, int count, int **out_labels, int *out_n_labels,
                       int **out_index, int *out_S);

// True when the two lists are equal, entry by entry.
bool SubsetAccuracyInstance(const int *a, int na, const int *b, int nb);

// How well labelset j's model predicts its own labels on the evaluation set: the
// first measure whose "Evaluation weight" is above 1e-6 (subset accuracy, Hamming
// loss, accuracy, ..., average precision, the local lists against each other)
// times its weight, plus the weighted coverage term (over the full lists). With the
// cache, H[j] and n_H[j] give the predictions and e->scores the scores of the
// labelset alone (GetFFromCache of its one-hot vector, done by the caller).
double EvaluateAccuracyForLabelset(const GlobalParameters *params, const PyramidClassifier *pyramid,
                                   int j, MassiveEvaluation *e);

// The mean fitness of the combinations that use labelset j, weighted by the gene;
// 0 when none does.
double EvaluateIndividualGlobally(int j, int **combinations, int count, const double *fitness);

// The mean loss of fitness of the combinations that use labelset j when they stop
// using it; 0 when none does. Leaves s and reps of the record holding the last
// combination evaluated.
double EvaluateIndividualDifference(const GlobalParameters *params, int j, int **combinations,
                                    int count, const double *fitness, PyramidClassifier *pyramid,
                                    MassiveEvaluation *e);

// The fitness of labelset j: its own accuracy (when one of the local weights is
// set; also written to *performance, else 0) plus "CoopMassive average performance
// weight" x EvaluateIndividualGlobally, "CoopMassive labelset size weight" x k / L
// and "CoopMassive difference performance weight" x EvaluateIndividualDifference.
double EvaluateLabelsetIndividual(const GlobalParameters *params, int j,
                                  PyramidClassifier *pyramid, MassiveEvaluation *e,
                                  int **combinations, int count, const double *fitness,
                                  double *performance);
