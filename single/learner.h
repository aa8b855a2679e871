// The single-learner interface: every single-label learner of the system is
// trained, applied, scored and released through these operations, dispatched on
// the learner id (the index of its name in the `learner` table of core/names.h).
//
// A trained classifier is three things its owner keeps side by side: the learner
// id, a model slot (LearnerModel) and an ensemble slot (one pointer to an ensemble
// record). Ensemble learners (IsEnsemble) live in the ensemble slot, every other
// learner in the model slot; the other slot is never touched. Both slots start
// empty (NULL); training never releases what a slot held before. An id above 112
// names no learner: training does nothing, the class operations answer -1 and the
// margin -1.0.
//
// Argument names used below: x an instance row and x_index its index row (NULL for
// dense data); F the number of features, C the number of classes; mask the feature
// mask (int per feature, 0 = not used, NULL = all); T, nT, TL, TM, TI the training
// rows, their count, labels, instance mask and index rows, handed again to every
// output because the lazy learners (k-NN, 1-NN, reverse k-NN) consult them.
//
// Learners whose code is not built yet (some of the ensembles) end the run with
// status 1 and "Not yet implemented: <learner name>".
#pragma once

struct GlobalParameters;
struct KNNModel;
struct ELMModel;
struct NBCModel;
struct GNBCModel;
struct LRModel;
struct NetworkClassifier;
struct OutputCoder;
struct svm_model;
struct C45Node;

// The model slot: one pointer whose member in use is decided by the learner id.
union LearnerModel {
  void *any;               // the slot as a plain pointer (empty = NULL)
  KNNModel *knn;           // 1 k-NN, 9 1-NN, 18 Rk-NN
  ELMModel *elm;           // 3 ELM
  NetworkClassifier *mlp;  // 4 MLP
  NBCModel *nbc;           // 5 NBC
  GNBCModel *gnbc;         // 10 GaussianNBC
  LRModel *lr;             // 14 LR
  OutputCoder *ocoder;     // 24 OVO, 45 OVA
  svm_model *svm;          // 0 SVM, 17 SVM-k, 23 FCNNSVM
  C45Node *c45;            // 2 C4.5
  void *dt;                // 6, 7, 11, 12, 13, 19 decision trees, IBT, CrazyTree
  void *rf;                // 8 RF
  void *forest;            // 15, 16, 21, 22, 91, 104, 109, 111, 112
  void *oblique_tree;      // 20 CrazyObliqueTree
  void *oblique_forest;    // 110 CrazyObliqueForest
};

// True for the learners whose trained classifier lives in the ensemble slot:
// ids 25-44, 46-90, 92-103 and 105-108; false for every other value.
bool IsEnsemble(int learner_id);

// True for the learners whose outputs read the classes of the training set they
// are handed again: the lazy learners (LearnerKeepsTrainingClasses, single/knn.h),
// the ensembles whose members are lazy ("Multi-classifier base learner") and
// sBoost-2, whose answer looks at the classes of the nearest training instances. A
// caller that trains one on classes of its own (a label's 0/1 targets, labelset
// codes) keeps them and hands them back at every output.
bool LearnerReadsTrainingClasses(const GlobalParameters *options, int learner_id);

// Trains learner `learner_id` on rows (n rows, labels 0 .. C - 1) and fills the
// slot the id uses. `release` is handed to C4.5 and to the coders' members;
// `weights` (one per instance, or NULL) reaches the learners that take them. With
// "Maximum number of instances for training" m, 0 < m < n, the learner is trained
// on a class-stratified random sample of m instances (drawn even for an id above
// 112). Allocation failures end the run with status 4
// ("ClassifierTraining: learner->knn", ...). Note the order: feature mask before
// instance mask.
void ClassifierTraining(const GlobalParameters *options, int learner_id, double **rows, int n,
                        const int *labels, int F, int C, int **index, const int *mask,
                        const int *instance_mask, bool release, LearnerModel *model,
                        void **ensemble, const double *weights);

// True when ClassifierTraining hands learner `learner_id` its n rows as given: no
// "Maximum number of instances for training" sample and no instance selection, so a
// caller may grow the learner's model by another road that gives the same model.
bool ClassifierTrainsOnGivenRows(const GlobalParameters *options, int learner_id, int n);

// Runs the learner's hyper-parameter search on the given training set and writes
// the chosen values into *options (callers that must keep their options pass a
// copy). k-NN and Rk-NN run their k searches; 1-NN and ids above 112 do nothing;
// other learners without a search print
// "WARNING: No hyper-parameters CV available for %s\n" when "Verbose" > 0.
void SetCrossValidatedParameters(GlobalParameters *options, double **rows, int n, const int *labels,
                                 const int *mask, int F, int C, int learner_id, int positive_class,
                                 int *instance_mask, int **index);

// Predicted class of x; -1 for an id above 112. A neighbour-order matrix with the
// row of x (cache_row) may be given for the k-NN vote (NULL and -1 otherwise).
int ClassifierOutput(const GlobalParameters *options, int learner_id, const double *x, int F, int C,
                     const int *x_index, const int *mask, double **T, int nT, const int *TL,
                     const int *TM, const LearnerModel *model, int y, int **neighbors_cache,
                     int cache_row, int **TI, void *const *ensemble);

// Predicted class of x and v (C doubles) filled with one score per class,
// normalised by its sum when the sum is at least 1e-4. -1 and no scores for an
// id above 112.
int ClassifierProbabilities(const GlobalParameters *options, int learner_id, const double *x, int F,
                            int C, const int *x_index, const int *mask, double **T, int nT,
                            const int *TL, const int *TM, const LearnerModel *model, int y,
                            int **neighbors_cache, int cache_row, int **TI, double *v,
                            void *const *ensemble);

// Class of x by a two-class classifier and *score = P(class 0) - P(class 1):
// positive prefers class 0. C other than 2: status 6, "Using 2-class classifier
// for M-class problem". Both slots empty: class 0 and score 0.0. An id above 112
// gives -1 and leaves the score unset. `ignored` is not read.
int Classifier2ClassOutput(const GlobalParameters *options, int learner_id, const double *x, int F,
                           int C, const int *x_index, const int *mask, double **T, int nT,
                           const int *TL, const int *TM, const LearnerModel *model, int ignored,
                           double *score, int **TI, void *const *ensemble);

// True when the learner's family answers many rows of Classifier2ClassOutputsOfRows
// together (a trained model whose answer for a row reads only the model and the
// row); every other learner answers them one by one.
bool LearnerAnswersRowsTogether(int learner_id);

// Classifier2ClassOutput of each of the n rows x[i] (index rows x_index[i], or x_index
// NULL for dense rows): classes[i] and scores[i], the same bits as one call per row
// (a score the one-row call leaves unset stays as the caller put it).
void Classifier2ClassOutputsOfRows(const GlobalParameters *options, int learner_id,
                                   double *const *x, int *const *x_index, int n, int F, int C,
                                   const int *mask, double **T, int nT, const int *TL,
                                   const int *TM, const LearnerModel *model, double *scores,
                                   int *classes, int **TI, void *const *ensemble);

// Margin of the true class y (positive when x is classified correctly); -1.0 for
// an id above 112. Note the order: y after the masks, TI last.
double ClassifierMargin(const GlobalParameters *options, int learner_id, const double *x, int F,
                        int C, const int *x_index, const int *mask, int y, double **T, int nT,
                        const int *TL, const int *TM, const LearnerModel *model,
                        void *const *ensemble, int **TI);

// Releases what training put into the slot the id uses and empties the model slot
// (the ensemble slot's value is left as it was and must not be used again). An
// empty model slot of ids 1, 6, 7, 9, 11, 12, 13, 18, 19 or 20, or a reverse k-NN
// model without radii, ends the run with status 4, "Attempt to free NULL pointer";
// an empty slot of ids 0, 17, 23 is released quietly. The small random forest
// (id 8) is released by its own release function. An id above 112 does nothing.
void ClassifierFree(const GlobalParameters *options, LearnerModel *model, int learner_id, int C,
                    int F, void **ensemble);

// LearnerTrainsOnColumns: whether the learner can (an index pays for itself only
// then). ClassifierTrainingOnColumns: ClassifierTraining over a sample of a
// training set that `columns` indexes (built
// over the caller's rows with the learner's feature mask): row r is instance
// instance[r] with class labels[r], held count[r] times (0: left out), standing
// for the n_given rows a ClassifierTraining call would be handed (the training
// cap and the instance selection read that number). The model is the one
// ClassifierTraining grows over rows listing instance[r] count[r] times, with the
// same draws. token: the index's name for the trees (NewDTColumnsToken, for an
// index kept as it is while they grow) or 0. row_scores (n_rows doubles, or NULL;
// two classes only): Classifier2ClassOutput's score of row r's instance where the
// growth tells it, NaN where the caller must ask. False, the slot untouched, where the learner does not train on an
// index (only the plain decision trees do) or the cap or a selection would change
// the rows it trains on.
struct DTColumns;
bool LearnerTrainsOnColumns(int learner_id);
bool ClassifierTrainingOnColumns(const GlobalParameters *options, int learner_id, int n_given,
                                 const DTColumns *columns, int n_rows, const int *instance,
                                 const int *labels, const int *count, int C,
                                 unsigned long long token, LearnerModel *model,
                                 double *row_scores);
