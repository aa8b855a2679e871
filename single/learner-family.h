// The learner table behind the single-learner interface (single/learner.h): one
// row per learner id, one record of operations per learner family.
//
// The rows are the columns of LEARNER_LIST in core/names.h:
//
//   X(LEARNER_ADABOOST_M1, "AdaBoost.M1", kAdaBoostLearners, ADABOOST_FLAG_ADABOOST_M1)
//     id                   name           family record      flag for the family
//
// The entry points of single/learner.h check the id's range, look its row up and
// call the operation of the row's family; the family reads the row's id and flag
// where one record serves several learners. A family record is defined in the
// family's own file beside its code (`const LearnerFamily kXLearners = {...};`)
// and declared in the family's header (`extern const LearnerFamily kXLearners;`,
// with `struct LearnerFamily;` in front: the header needs nothing else). Learners
// whose code is not built yet share kNotYetImplementedLearners.
#pragma once

#include "core/dispatch-table.h"
#include "single/learner.h"

struct LearnerFamily;

// One row of the table.
struct LearnerRow {
  int id;                       // the learner id: the row's index
  const LearnerFamily *family;  // its operations
  int flag;                     // the family's variant for this id (0 where it has none)
};

// Where a family's trained classifier lives (IsEnsemble is true for the ensemble slot).
enum LearnerSlot : int { LEARNER_MODEL_SLOT, LEARNER_ENSEMBLE_SLOT };

// The training set a trainer receives, after the training-size cap of
// ClassifierTraining ("Maximum number of instances for training").
struct LearnerTrainingSet {
  double **rows;
  int n;
  const int *labels;
  int F;
  int C;
  int **index;
  const int *mask;
  const int *instance_mask;
  bool release;           // handed to C4.5 and to the output coders' members
  const double *weights;  // one per instance of this set, or NULL
};

// One instance to apply a trained classifier to, and the training set the lazy
// learners consult (see single/learner.h for the argument names).
struct LearnerQuery {
  const double *x;
  int F;
  int C;
  const int *x_index;
  const int *mask;
  double **T;
  int nT;
  const int *TL;
  const int *TM;
  int **TI;
  int y;                  // the true class where the caller gives one, else -1
  int **neighbors_cache;  // neighbour-order matrix of the k-NN vote, or NULL
  int cache_row;          // x's row in it, or -1
};

// The operations of a family. `output` is called with v NULL (the class only),
// `probabilities` with v holding C scores to fill (ClassifierProbabilities
// normalises them afterwards); one function often serves both.
using LearnerTrainOp = void (*)(const GlobalParameters *options, const LearnerRow &row,
                                const LearnerTrainingSet &set, LearnerModel *model,
                                void **ensemble);
using LearnerOutputOp = int (*)(const GlobalParameters *options, const LearnerRow &row,
                                const LearnerQuery &q, const LearnerModel *model,
                                void *const *ensemble, double *v);
using LearnerTwoClassOp = int (*)(const GlobalParameters *options, const LearnerRow &row,
                                  const LearnerQuery &q, const LearnerModel *model,
                                  void *const *ensemble, double *score);
using LearnerMarginOp = double (*)(const GlobalParameters *options, const LearnerRow &row,
                                   const LearnerQuery &q, const LearnerModel *model,
                                   void *const *ensemble);
using LearnerFreeOp = void (*)(const GlobalParameters *options, const LearnerRow &row,
                               LearnerModel *model, void **ensemble, int C, int F);
using LearnerGridOp = void (*)(GlobalParameters *options, const LearnerRow &row, double **rows,
                               int n, const int *labels, const int *mask, int F, int C,
                               int positive_class, int *instance_mask, int **index);
// The two-class outputs of rows x[0 .. n - 1] (index rows x_index[i], or x_index NULL
// for dense rows) taken together: q holds every argument of the one-row call but x
// and x_index. Writes classes[i] and scores[i] with the bits of the family's
// two_class on row i, or writes nothing and returns false when it cannot.
using LearnerTwoClassRowsOp = bool (*)(const GlobalParameters *options, const LearnerRow &row,
                                       const LearnerQuery &q, double *const *x, int *const *x_index,
                                       int n, const LearnerModel *model, void *const *ensemble,
                                       int *classes, double *scores);

// The record of one family, written in this order:
//   const LearnerFamily kXLearners = {"X", LEARNER_MODEL_SLOT, TrainX, XOutput, XOutput,
//                                     TwoClassFromProbabilities, XMargin, FreeX,
//                                     WarnNoHyperParameterSearch, kNoRefusal};
// and, where the family has it, XTwoClassOutputsOfRows last.
struct LearnerFamily {
  const char *name;               // the family, for messages and tests
  LearnerSlot slot;               // the slot its classifiers live in
  LearnerTrainOp train;           // fills the slot
  LearnerOutputOp output;         // ClassifierOutput
  LearnerOutputOp probabilities;  // ClassifierProbabilities
  LearnerTwoClassOp two_class;    // Classifier2ClassOutput (C is 2, a slot is filled)
  LearnerMarginOp margin;         // ClassifierMargin
  LearnerFreeOp release;          // ClassifierFree (the entry point empties the slot after)
  LearnerGridOp grid;             // SetCrossValidatedParameters
  FamilyRefusal refusal;          // what the NULL operations do (core/dispatch-table.h)
  // Classifier2ClassOutputsOfRows, where the family answers rows together faster
  // than one by one; NULL (left out of the record) for the one-by-one road.
  LearnerTwoClassRowsOp two_class_rows = nullptr;
};

// The row of learner `id`; NULL outside 0 .. n_classifier - 1.
const LearnerRow *LearnerRowOf(int id);

// ---- Operations shared by many families ----------------------------------------

// Two-class output from the family's probabilities: the scores of x (true class
// unknown, no neighbour cache) normalised, and *score = P(class 0) - P(class 1).
int TwoClassFromProbabilities(const GlobalParameters *options, const LearnerRow &row,
                              const LearnerQuery &q, const LearnerModel *model,
                              void *const *ensemble, double *score);
// Its score from the probabilities v[2] the family's output wrote (v is normalised).
double TwoClassScoreOfProbabilities(double *v);

// The grid of a family without hyper-parameter search: prints
// "WARNING: No hyper-parameters CV available for <name>" when "Verbose" > 0.
void WarnNoHyperParameterSearch(GlobalParameters *options, const LearnerRow &row, double **rows,
                                int n, const int *labels, const int *mask, int F, int C,
                                int positive_class, int *instance_mask, int **index);

// The grid of a family with nothing to search (1-NN): does nothing.
void NoHyperParameterSearch(GlobalParameters *options, const LearnerRow &row, double **rows, int n,
                            const int *labels, const int *mask, int F, int C, int positive_class,
                            int *instance_mask, int **index);

// The learners whose code is not built yet: every operation but the grid (which
// warns) ends the run with status 1 and the learner's name. Every such learner is
// an ensemble, so the record uses the ensemble slot.
extern const LearnerFamily kNotYetImplementedLearners;
