// RAkEL (random k-labelsets): RAkEL-O (method 6, overlapping labelsets drawn at
// random) and RAkEL-D (method 7, a random partition of the labels). Each member is
// a single-label classifier over the 2^k combinations of its labelset's labels; a
// label is predicted when the members holding it vote for it often enough.
#pragma once

struct GlobalParameters;
union LearnerModel;

// The RAkEL member of the model record MLClassifier.
struct RAkELClassifier {
  int base;              // learner id of the members ("RAkEL classification model")
  LearnerModel *models;  // [m] model slots of the members
  void **ensembles;      // [m] ensemble slots of the members
  int *k;                // [m] size of each labelset
  int m;                 // number of labelsets and members
  int **h;               // [m][RAkEL k] label numbers of each labelset
  double *threshold;     // [L] votes a label needs
  int **classes;         // [m][n] class codes of the training rows, kept for a base
                         // whose outputs read them (LearnerReadsTrainingClasses), or NULL
};

// Trains a RAkELClassifier: draws the labelsets (RAkEL-O when `overlapping`) and
// trains one member of learner `base` per labelset in parallel, each on its own
// copy of the option record. When "RAkEL k" is at least L it is lowered to L - 1
// (at least 1) in *params with a warning. S: selection or NULL; label_selection:
// L rows of n entries or NULL; subspace: feature mask or NULL; index: sparse rows
// or NULL. Base learners IBT (7) and OVO (24) end the run with status 1 ("RAkEL
// classification method"); S with label_selection with status 6; "RAkEL k"
// above 29 with status 6 ("RAkEL k must lie between 1 and 29").
void TrainRAkELModels(GlobalParameters *params, double **data, int n, int **labels, int *n_labels,
                      int L, int n_features, RAkELClassifier *rakel, int *subspace,
                      bool cross_validate, int base, int *S, int **label_selection, int **index,
                      bool overlapping);

// Draws the m labelsets into rakel->h and rakel->k (k allocated by the caller) and
// the per-label thresholds (0.5 x the labelsets holding the label for RAkEL-O, 0.5
// for RAkEL-D). With "Fixed seed for RAkEL powersets" random() is re-seeded with
// "Seed" first.
void GeneratePowersetsForRakel(const GlobalParameters *params, RAkELClassifier *rakel, int L,
                               bool overlapping);

// Classifies x (x_index its sparse row or NULL): predicted receives the labels
// with enough votes in ascending order and *n_predicted their number; scores[L]
// the votes over the thresholds, normalised by their sum. A label in no labelset
// is never predicted and scores 0. Both flags are set.
void ClassifierRAkELInstance(const GlobalParameters *params, double *x, int *predicted,
                             double *scores, bool *classification, bool *ranking,
                             double **train_data, int n_train, int L, int *n_predicted,
                             int n_features, int *x_index, const RAkELClassifier *rakel,
                             int *subspace, int *train_S, int **train_index);

// Releases everything the record holds and leaves its pointers NULL.
void FreeRAkEL(const GlobalParameters *params, RAkELClassifier *rakel, int n_features);

// codes[i] = sum of 2^p over the positions p of labelset[0..k-1] relevant for instance i.
void GetSingleLabelFromPowerset(int **labels, const int *n_labels, int n, int k,
                                const int *labelset, int *codes);

// Adds 1 to votes[labelset[p]] for every bit p of code that is set (p < k).
void DecodifyAndAddVotes(int code, int k, const int *labelset, double *votes);

// The record of the method table (multilabel/ml-method-family.h).
struct MLMethodFamily;
extern const MLMethodFamily kRAkELMethods;
