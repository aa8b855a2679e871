// One-vs-one and one-vs-all output coding (learners 24 "OVO" and 45 "OVA"): a
// multi-class classifier built from two-class members of the learner
// "Multi-classifier output coding base learner", trained, applied and released
// through the single-learner interface.
#pragma once

#include "single/learner.h"

struct GlobalParameters;

// The coder held in the `ocoder` member of a model slot. Column j's member is a
// two-class classifier (learner `base`) whose class 0 is the +1 side of the column
// and class 1 the -1 side. Besides the member slots the coder keeps each column's
// training set (row pointers into the caller's rows, 0/1 labels, index-row
// pointers), so that members which consult their training set at output time
// (1-NN, reverse k-NN, sBoost-2, ...) read the instances they were trained on.
struct OutputCoder {
  int **code;             // C rows of n_columns: +1, -1, or 0 (no part in the column)
  int n_columns;          // C(C-1)/2 for one-vs-one, C for one-vs-all
  int base;               // the members' learner id
  LearnerModel **binary;  // per column: its model slot, or NULL (no training instance)
  void ***binary_ens;     // per column: its ensemble slot, or NULL likewise
  int n_classes;          // C, the rows of `code`
  double ***column_rows;  // per column: its training row pointers, or NULL
  int **column_labels;    // per column: 0/1 labels, or NULL
  int ***column_index;    // per column: index-row pointers (sparse data), or NULL
  int *column_count;      // per column: its number of training instances
};

// A new coder for C classes with its code matrix, its per-column arrays (contents
// unset) and `base` from the options. Status 1 "k-NN for OVO method" when the base
// learner is k-NN; status 2 "I should not be here" when neither flag is set.
OutputCoder *CreateOutputCodingClassifier(const GlobalParameters *options, int C, bool one_vs_one,
                                          bool one_vs_all);

// Trains every column's member on the instances (kept by instance_mask) whose
// class takes part in the column; a column without instances has no member.
// With "Cross-validate hyper-parameters" (or "... for testing") each column runs
// the member's search on its own copy of the options.
void OutputCodingTraining(const GlobalParameters *options, double **rows, int n, const int *labels,
                          int F, int C, int **index, const int *mask, const int *instance_mask,
                          bool release, LearnerModel *model);

// One-vs-one: each member votes for the pair's lower class when its score is at
// least 1e-6, else for the higher (a NaN score gives no vote); the class is the
// first with most votes; v (C doubles, or NULL) receives the normalised votes.
// The training arguments are not read: members consult their column's own set.
int OneVsOneOutput(const GlobalParameters *options, const OutputCoder *coder, const double *x,
                   const int *mask, int F, int C, double **T, int nT, const int *TL, const int *TM,
                   const int *x_index, int **TI, double *v);

// One-vs-all: the class is the first with the largest member score s_c; v receives
// s_c + 1 normalised. A column without member scores -1.
int OneVsAllOutput(const GlobalParameters *options, const OutputCoder *coder, const double *x,
                   const int *mask, int F, int C, double **T, int nT, const int *TL, const int *TM,
                   const int *x_index, int **TI, double *v);

// Margin of y: v[y] minus the largest other entry of the normalised output vector
// (the winner's distance to the runner-up when correct, <= 0 otherwise).
double OutputCodingMargin(const GlobalParameters *options, const OutputCoder *coder,
                          const double *x, const int *mask, int F, int C, double **T, int nT,
                          const int *TL, const int *TM, const int *x_index, int **TI, int y,
                          bool one_vs_one, bool one_vs_all);

// Allocates and fills the one-vs-all matrix (C x C, +1 on the diagonal, -1
// elsewhere) into coder->code; returns C.
int CreateOVAMatrix(OutputCoder *coder, int C);
// Allocates and fills the one-vs-one matrix (C x C(C-1)/2) into coder->code;
// returns the number of columns.
int CreateOVOMatrix(OutputCoder *coder, int C);

// Releases the coder in model->ocoder with its members and empties the slot.
void FreeOutputCoder(const GlobalParameters *options, LearnerModel *model, int C, int F);

// v[i] = (v[i] + x) / x for i = 0 .. n - 1; x must not be 0.
void ShiftVector(double *v, int n, double x);

// The records of "OVO" and "OVA" in the learner table (single/learner-family.h).
struct LearnerFamily;
extern const LearnerFamily kOneVsOneLearners;
extern const LearnerFamily kOneVsAllLearners;
