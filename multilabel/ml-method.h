// The multi-label method interface: the only road to a built-in multi-label method.
//
// Four operations take the method id (the index of the method's name in the name
// table `ml_method`, 68 entries) and call the method's family through its row of
// the method table (multilabel/ml-method-family.h, rows in ML_METHOD_LIST of
// core/names.h): TrainMultiLabelClassifier trains one method into a caller-owned
// MLClassifier (and MLEnsemble for the ensemble methods), ClassifyInstance
// classifies one instance with it, ClassifyDataset classifies a whole set in
// parallel, and FreeMLClassifier releases what training allocated. The caller's
// order is: train, any number of classifications with the same training arrays,
// selection, subspace, model and ensemble, then free with the same L, features
// and n_train before the record is trained again. A method id outside 0..67 makes
// every operation do nothing; a method whose family is not part of this build ends
// the run with status 1, "Not yet implemented: <name>".
#pragma once

#include "multilabel/binary-relevance.h"
#include "multilabel/calibrated-label-ranking.h"
#include "multilabel/classifier-chains.h"
#include "multilabel/dependent-br.h"
#include "multilabel/dml-knn.h"
#include "multilabel/dwknn.h"
#include "multilabel/ecc.h"
#include "multilabel/fronec.h"
#include "multilabel/fv-knn.h"
#include "multilabel/homer.h"
#include "multilabel/iblr.h"
#include "multilabel/label-powerset.h"
#include "multilabel/laml-knn.h"
#include "multilabel/laml-ksnn.h"
#include "multilabel/ml-decision-tree.h"
#include "multilabel/ml-networks.h"
#include "multilabel/ml-random-forest.h"
#include "multilabel/ml-tree.h"
#include "multilabel/mlknn.h"
#include "multilabel/mlksnn.h"
#include "multilabel/mlrs.h"
#include "multilabel/mr-knn.h"
#include "multilabel/option-tree.h"
#include "multilabel/pyramid.h"
#include "multilabel/rakel.h"
#include "multilabel/stacked-mlknn.h"

struct GlobalParameters;
struct BoostEnsemble;

// Size of the model record in pointer-sized words. Other families rely on it:
// the PYRAMID record, the largest member, fills it exactly, and the ensembles
// keep arrays of these records.
constexpr int kMLClassifierWords = 11;

// The model record of one trained multi-label method: a union of plain
// per-method records, owned by the caller. Each family adds its record here;
// `words` fixes the size and lets a caller clear the leading word.
union MLClassifier {
  void *words[kMLClassifierWords];
  MLkNNClassifier mlknn;  // method 0
  LAMLkNNClassifier lamlknn;  // method 3
  MLksNNClassifier mlksnn;  // method 4
  LAMLksNNClassifier lamlksnn;  // method 5
  BRClassifier br;        // method 1
  CCClassifier cc;        // methods 2, 19, 47
  LPClassifier lp;        // methods 8, 50, 52, 53, 54
  ECCClassifier ecc;      // method 20
  RAkELClassifier rakel;  // methods 6, 7
  CLRClassifier clr;      // methods 9, 26, 27, 28
  HOMERClassifier homer;  // methods 10, 11, 12
  DBRClassifier dbr;      // method 17
  STAClassifier sta;      // method 18
  IBLRMLClassifier iblr;  // methods 21, 22
  MLRSClassifier mlrs;  // method 31
  MLRSLCClassifier mlrslc;  // method 32
  StackedMLkNNClassifier stacked;  // method 34
  DMLkNNClassifier dmlknn;  // method 35
  MrKNNClassifier mrknn;  // method 36
  DWkNNClassifier dwknn;  // methods 37, 38, 39
  MLDTClassifier mldt;    // methods 13, 23, 60
  MLRandomForestClassifier mlrf;  // methods 16, 24, 25, 48, 49, 55
  OptionMLDTNode *opct;           // method 33
  MLBasicBPClassifier basicbp;    // method 14
  BPMLLClassifier bpmll;          // method 15
  MLTreeClassifier mltree;        // method 29
  MLForestClassifier mlforest;    // method 30
  FRONECClassifier fronec;  // methods 40 to 45
  FVkNNClassifier fvknn;  // method 46
  PyramidClassifier pyramid;  // methods 57, 58, 59
};
static_assert(sizeof(MLClassifier) == kMLClassifierWords * sizeof(void *),
              "MLClassifier must stay eleven pointer-sized words");
static_assert(sizeof(MLkNNClassifier) <= sizeof(MLClassifier), "ML-kNN record too large");
static_assert(sizeof(PyramidClassifier) == sizeof(MLClassifier),
              "the PYRAMID record fills the model record exactly");

// The ensemble record passed beside the model record; only the ensemble
// methods (EPS, Bagging, the AdaBoost.RE and AdaBoost.MH methods) touch it.
struct MLEnsemble {
  BoostEnsemble *boost;     // EPS, Bagging, AdaBoost.RE: members are MLClassifier records
  BoostEnsemble *adaboost;  // AdaBoost.MH: per round one two-class model per label
  double threshold;         // vote threshold for the normalised votes
};

// Trains method `method` on the training set (data, n, labels, n_labels, L,
// features, index) into `model` (and `ensemble`). S: selection vector or NULL;
// chain: L entries of label order for the chain methods; cache: neighbour-order
// matrix of the training set or NULL; label_selection: L rows of n entries or
// NULL; k: the k of the k-based methods; ks: L per-label k's; la_ks: initial
// per-cluster k's of LAML-ksNN; n_clusters: clusters of LAML-kNN; subspace:
// feature mask or NULL. With a per-label selection and "Instance selection
// symmetric evolution" on, the trainer sees augmented label lists (every label
// whose selection entry is -1 is added) built for the call and freed after it.
void TrainMultiLabelClassifier(GlobalParameters *params, int method, double **data, int n,
                               int **labels, int *n_labels, int L, int features, int *S,
                               int *chain, int **index, int **cache, int **label_selection,
                               MLClassifier *model, int k, int *ks, int **la_ks, int n_clusters,
                               int *subspace, MLEnsemble *ensemble);

// Classifies one instance x (x_index its sparse index row or NULL): writes the
// predicted labels in ascending order into predicted[L] and their number into
// *n_predicted, one score per label into scores[L], and sets *classification and
// *ranking to tell which measures apply. `instance` is the row of the neighbour
// cache for a training instance classified leave-one-out, else -1.
// train_labels2/train_n_labels2 are the training label arrays once more.
void ClassifyInstance(const GlobalParameters *params, int method, double *x, int *predicted,
                      double *scores, bool *classification, bool *ranking, double **train_data,
                      int n_train, int **train_labels, int *train_n_labels, int L,
                      int *n_predicted, int features, int *x_index, int **train_index, int *S,
                      int **cache, int instance, int **label_selection, const MLClassifier *model,
                      int *subspace, int **train_labels2, int *train_n_labels2,
                      const MLEnsemble *ensemble);

// Classifies instances 0..n_test-1 of test_data in one OpenMP loop (dynamic
// schedule, one instance a step); instance i writes only row i of predicted and
// scores and entry i of n_predicted. The two flags are combined after the loop,
// so they reach the caller without a data race. A family that classifies many
// instances together (the record's classify_rows: BR over a base learner that
// answers rows together) does so instead, with the same results and lines. The cache (the training set's
// neighbour rows) and the instance number reach the method only when the set
// classified is the training set itself (test_data == train_data); instances of any
// other set are classified without cache, as instance -1.
void ClassifyDataset(const GlobalParameters *params, int method, double **test_data,
                     int **predicted, double **scores, bool *classification, bool *ranking,
                     double **train_data, int n_train, int **train_labels, int *train_n_labels,
                     int L, int *n_predicted, int features, int **test_index, int **train_index,
                     int n_test, int *S, int **cache, int **label_selection,
                     const MLClassifier *model, int *subspace, const MLEnsemble *ensemble);

// Releases what training allocated for `method` and sets the freed pointers to
// NULL; a missing block ends the run with status 4.
void FreeMLClassifier(GlobalParameters *params, MLClassifier *model, int method, int L,
                      int features, int n_train, MLEnsemble *ensemble);
