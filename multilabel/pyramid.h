// PYRAMID (method 57): an ensemble of label-powerset models, each trained on one
// labelset. The labelsets come in levels: level c splits the L labels into c + 1
// groups (by clustering the labels over the training instances, or at random), so
// the first labelset holds every label and the last levels hold small ones. Every
// active model votes for the labels of its labelset, and a label is predicted when
// its summed votes reach a per-label threshold set on the training set.
//
// The record PyramidClassifier is also the model of MASSIVE (58) and co-operative
// MASSIVE (59, multilabel/massive.h), which choose their labelsets and vote counts
// by evolutionary searches; the three classify and release alike.
#pragma once

#include <cstdio>

#include "multilabel/label-powerset.h"

struct GlobalParameters;

// The labelset ensemble (the leading words of MLClassifier for 57, 58, 59). All
// arrays of m entries are indexed by labelset and move together.
struct PyramidClassifier {
  int *method;          // [m] learner id of each label-powerset model
  bool *s;              // [m] the model votes (true) or is switched off (never freed)
  int *k;               // [m] labels of each labelset
  int m;                // labelsets and models
  int **h;              // [m][k] label numbers; local label p of model i is h[i][p]
  int n_clusters;       // levels of a generated pyramid; -1 for a MASSIVE pool
  int *reps;            // [m] vote count: 1 + merged duplicates, or MASSIVE's gene
  int *level;           // [m] level of generation; -1 in a MASSIVE pool
  double *threshold;    // [L] summed votes a label needs
  double *w;            // [m] weight of each model's votes
  LPClassifier *models;  // [m] one label-powerset model per labelset
};

// ---- The record --------------------------------------------------------------------

// Classifies x (dense, or a SparseRow value row with x_index): every active model
// adds, per label of its labelset, w x reps when it predicts the label ("PYRAMID
// voting", the default) or its local score x reps x w (without voting). The
// predicted labels, ascending, are those whose score reaches their threshold
// (equality predicts); the scores are then normalised by their sum when
// `normalise` is set and the sum is at least 1e-4. Both flags are set. The
// training rows, count, feature mask, selection and index rows go to every model
// unchanged (lazy base learners read them). Reads the record only, so any number
// of threads may classify with it at once. Allocation failure: status 4,
// "ClassifierPyramidInstance: local_h" or "ClassifierPyramidInstance: local_f".
void ClassifierPyramidInstance(const GlobalParameters *params, double *x, int *predicted,
                               double *scores, bool *classification, bool *ranking,
                               double **train_data, int n_train, int L, int *n_predicted,
                               int features, int *x_index, const PyramidClassifier *pyramid,
                               int *subspace, int *S, int **train_index, bool normalise);

// The labels whose score reaches their threshold (equality predicts), ascending,
// into predicted; returns their number.
int PredictByThreshold(const double *scores, const double *threshold, int L, int *predicted);

// The raw summed votes (ClassifierPyramidInstance without normalisation) of the n
// rows of a set that is also the training-set argument of the models, classified
// in parallel (each row written by its own iteration) with S as selection.
void ClassifyPyramidRawScores(const GlobalParameters *params, const PyramidClassifier *pyramid,
                              double **data, int n, int L, int features, int **index,
                              int *subspace, int *S, double **scores);

// Releases every labelset, the arrays and all m models (active or not); the
// record itself stays with the caller. An array already released ends the run
// with status 4, "Attempt to free NULL pointer".
void FreePyramid(const GlobalParameters *params, PyramidClassifier *pyramid, int features);

// Writes "PYRAMID powersets" and one line per active labelset (labels 0-based).
void SavePyramidPowersets(const PyramidClassifier *pyramid, FILE *stream);

// ---- Labelset generation -----------------------------------------------------------

// Fills the labelsets of a record that holds n_clusters, m = n_clusters (n_clusters
// + 1) / 2 and the arrays s, reps, method and w of m entries: level after level (c
// + 1 groups at level c, empty groups dropped) by "PYRAMID clustering method" or,
// with "PYRAMID random powersets", at random; then duplicates are merged into the
// first copy, whose reps grows by one each (unless "PYRAMID remove duplicated
// powersets"; none are merged with "PYRAMID allow redundant classifiers"). Creates
// h, k, level (at the largest m) and threshold (L zeros) and lowers m. k-means
// with an instance selection ends the run with status 1, "(Balanced) k-Means for
// selection".
void GeneratePowersetsForPyramid(const GlobalParameters *params, PyramidClassifier *pyramid,
                                 int **labels, int *n_labels, int L, int n, int *S);

// ---- Training and thresholds -------------------------------------------------------

// Trains a PYRAMID record: unless `labelsets_given`, sizes the pyramid ("PYRAMID
// fixed depth", "PYRAMID depth ratio"), generates the labelsets, trains one
// label-powerset model per labelset in parallel (each with its own generator
// state, so a fixed seed gives the same models with any number of threads), sets
// the thresholds ("PYRAMID set threshold by resubstitution" or "... by G-mean",
// exactly one of them, else status 6) and prunes with "PYRAMID prune". With
// `labelsets_given` the record already holds every array: only models first to
// end - 1 (end 0 = m) whose skip entry is 0 are trained, and nothing follows the
// training. agreement[i] (when given) receives model i's mean Jaccard agreement
// on the training set. The models array is allocated when there is no skip mask
// and `allocate` is set. A per-label selection ends the run with status 1,
// "Pyramid for partial instance selection"; per-model training subsets that
// conflict with the selection or with "PYRAMID discard zero class" with status 6.
void TrainPyramidModels(const GlobalParameters *params, double **data, int n, int **labels,
                        int *n_labels, int L, int features, PyramidClassifier *pyramid,
                        int *subspace, bool cross_validate, int *S, int **label_selection,
                        int **index, bool labelsets_given, double *agreement, const bool *skip,
                        int first, int end, bool allocate);

// Sets the thresholds by resubstitution: per label in turn, the ratio r of 0 ..
// 0.8 (threshold = the label's coverage by the active labelsets x r) whose
// weighted performance on the training set is best, ties going to the larger
// ratio. `scores`: the raw summed votes of the n instances (n rows of L), or NULL
// to classify them here.
void GetThresholdByResubstitution(const GlobalParameters *params, PyramidClassifier *pyramid,
                                  double **data, int n, int L, int features, int **index,
                                  int *subspace, int *S, int **labels, int *n_labels,
                                  double **scores);

// Sets every label's threshold to the midpoint between consecutive distinct raw
// scores of the training set with the best G-mean of sensitivity and specificity
// (ties to the larger); a label with one distinct score keeps its threshold.
void PyramidGetOptimumThreshold(const GlobalParameters *params, int **labels, int *n_labels,
                                int n, int L, PyramidClassifier *pyramid, double **data,
                                int **index, int features, int *S, int *subspace);

// A training-set size in [low, high] drawn with weight 1 / log10(size), so smaller
// sizes are favoured. The cumulative weights of each (low, high) pair are built
// once, under a lock, and never change or go away, so threads read them freely.
// low = 1 (an infinite first weight) always gives 1; high below low gives low.
int GetRouletteTrainingSetSize(int low, int high);

// ---- Pruning -----------------------------------------------------------------------

// Switches labelsets off one at a time in one sweep (the last first with "PYRAMID
// reverse prune"), keeping each off when the pyramid does at least as well on the
// training set without it; a removal scales the thresholds of its labels by
// (occurrences - 1) / occurrences. `coverage`: per label the reps of the
// labelsets holding it. Every model is applied to every training instance once,
// and only what the vote rule needs is kept: one byte per labelset label and
// instance with "PYRAMID voting", one double without it (sum of the labelset
// sizes x n entries, at most the levels x the n x L label matrix). Writes the
// removals and "@PYRAMID prune ratio", "@PYRAMID removed classifiers" into the
// output file. Without any evaluation weight every removal stands (a warning
// says so).
void PrunePyramid(const GlobalParameters *params, PyramidClassifier *pyramid, double **data,
                  int **index, int n, int **labels, int *n_labels, int features, int *S,
                  int *subspace, int L, const int *coverage);

// ---- The method table --------------------------------------------------------------

// The record of methods 57, 58 and 59 (multilabel/ml-method-family.h).
struct MLMethodFamily;
extern const MLMethodFamily kPyramidMethods;
