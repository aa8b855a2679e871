// The method table behind the multi-label method interface (multilabel/ml-method.h):
// one row per method id, one record of operations per method family.
//
// The rows are the columns of ML_METHOD_LIST in core/names.h:
//
//   X(ML_RAKEL_O, "RAkEL-O", kRAkELMethods, GRID_RAKEL_O)
//     id          name       family record  hyper-parameter grid (ml-cross-validation.h)
//
// TrainMultiLabelClassifier, ClassifyInstance and FreeMLClassifier check the id's
// range, look its row up and call the operation of the row's family; the family
// reads the row's id where one record serves several methods. A family record is
// defined in the family's own file beside its code (`const MLMethodFamily
// kXMethods = {...};`) and declared in the family's header (`extern const
// MLMethodFamily kXMethods;`, with `struct MLMethodFamily;` in front). Methods
// whose code is not built yet share kNotYetImplementedMethods.
#pragma once

#include "core/dispatch-table.h"
#include "multilabel/ml-cross-validation.h"
#include "multilabel/ml-method.h"

struct MLMethodFamily;

// One row of the table.
struct MLMethodRow {
  int id;                        // the method id: the row's index
  const MLMethodFamily *family;  // its operations
  MLGridKind grid;               // its hyper-parameter grid
};

// The arguments of TrainMultiLabelClassifier (see there), with the label lists the
// method sees (augmented under a per-label selection, see ml-method.cpp).
struct MLTrainingCall {
  double **data;
  int n;
  int **labels;
  int *n_labels;
  int L;
  int features;
  int *S;
  int *chain;
  int **index;
  int **cache;
  int **label_selection;
  MLClassifier *model;
  int k;
  int *ks;
  int **la_ks;
  int n_clusters;
  int *subspace;
  MLEnsemble *ensemble;
};

// The arguments of ClassifyInstance (see there).
struct MLClassifyCall {
  double *x;
  int *predicted;
  double *scores;
  bool *classification;
  bool *ranking;
  double **train_data;
  int n_train;
  int **train_labels;
  int *train_n_labels;
  int L;
  int *n_predicted;
  int features;
  int *x_index;
  int **train_index;
  int *S;
  int **cache;
  int instance;
  int **label_selection;
  const MLClassifier *model;
  int *subspace;
  int **train_labels2;
  int *train_n_labels2;
  const MLEnsemble *ensemble;
};

// The arguments of ClassifyDataset that a method classifying many instances
// together reads (see there); instance i writes only predicted[i], scores[i] and
// n_predicted[i].
struct MLClassifyRowsCall {
  double **test_data;
  int **test_index;
  int n_test;
  int **predicted;
  double **scores;
  int *n_predicted;
  double **train_data;
  int n_train;
  int L;
  int features;
  int **train_index;
  int *S;
  int **label_selection;
  const MLClassifier *model;
  int *subspace;
};

using MLTrainOp = void (*)(GlobalParameters *params, const MLMethodRow &row,
                           const MLTrainingCall &call);
using MLClassifyOp = void (*)(const GlobalParameters *params, const MLMethodRow &row,
                              const MLClassifyCall &call);
// Classifies every instance of the call with the bits ClassifyInstance gives each
// (both measures apply to each); false, with nothing written, when the method's
// model cannot take that road.
using MLClassifyRowsOp = bool (*)(const GlobalParameters *params, const MLMethodRow &row,
                                  const MLClassifyRowsCall &call);
using MLFreeOp = void (*)(GlobalParameters *params, const MLMethodRow &row, MLClassifier *model,
                          int L, int features, int n_train, MLEnsemble *ensemble);

// Who sets the two measure flags of a classification.
enum MLMeasureFlags : int {
  ML_BIPARTITION_AND_RANKING,  // ClassifyInstance sets both to true after the call
  ML_FLAGS_OF_THE_METHOD,      // the family's classify sets them (ZERO: no ranking)
};

// The record of one family, written in this order:
//   const MLMethodFamily kXMethods = {"X", TrainX, ClassifyX, FreeX,
//                                     ML_BIPARTITION_AND_RANKING, kNoRefusal};
// and, where the family has it, ClassifyXRows last.
struct MLMethodFamily {
  const char *name;       // the family, for messages and tests
  MLTrainOp train;        // TrainMultiLabelClassifier
  MLClassifyOp classify;  // ClassifyInstance (and so ClassifyDataset)
  MLFreeOp release;       // FreeMLClassifier
  MLMeasureFlags flags;   // who sets *classification and *ranking
  FamilyRefusal refusal;  // what the NULL operations do (core/dispatch-table.h)
  // ClassifyDataset, where the family classifies a set faster than instance by
  // instance; NULL (left out of the record) for the instance-by-instance road.
  MLClassifyRowsOp classify_rows = nullptr;
};

// The row of method `method`; NULL outside 0 .. n_mlmethod - 1.
const MLMethodRow *MLMethodRowOf(int method);

// The methods whose code is not built yet: every operation ends the run with
// status 1 and the method's name.
extern const MLMethodFamily kNotYetImplementedMethods;
// ZERO: learns nothing and predicts no label.
extern const MLMethodFamily kZeroMethods;
