// Dependent binary relevance (DBR, method 17) and multi-label stacking (STA,
// method 18): two two-class models per label. The first level sees the features
// only; the second level of label l sees the features plus meta-features made from
// the first level's outputs: those of every other label (DBR) or of all L labels
// (STA). A label is predicted when its second-level model gives class 1.
//
// The meta-feature of a label is the first level's presence score (the negated
// class-0 score) on dense data and its presence flag (1 when the first level
// predicts the label) on sparse data, both at training (on the training instances)
// and at classification.
#pragma once

struct GlobalParameters;
union LearnerModel;

// The model record of DBR and of STA.
struct DBRClassifier {
  int base;                  // learner id of all 2L models
  LearnerModel *models;      // [L] first-level model slots
  void **mensembles;         // [L] first-level ensemble slots
  LearnerModel *predictors;  // [L] second-level model slots
  void **pensembles;         // [L] second-level ensemble slots
};
using STAClassifier = DBRClassifier;

// Trains DBR. S: selection or NULL; label_selection: L rows of n or NULL;
// subspace: feature mask or NULL; index: sparse rows or NULL. Base learners k-NN
// (1), IBT (7), 1-NN (9), Rk-NN (18) and OVO (24) end the run with status 1 ("DBR
// classification method").
void TrainDependentBinaryRelevanceModels(GlobalParameters *params, double **data, int n,
                                         int **labels, int *n_labels, int L, int features,
                                         DBRClassifier *dbr, int *subspace, bool cross_validate,
                                         int base, int *S, int **label_selection, int **index);

// Classifies x: predicted receives the labels whose second-level model gives class
// 1 (ascending), *n_predicted their number, scores[L] the second-level presence
// scores normalised by their sum. `features` is the feature mask (NULL = all).
void DependentBinaryRelevanceClassifyInstance(const GlobalParameters *params, double *x,
                                              int *predicted, double *scores, bool *classification,
                                              bool *ranking, int L, int *n_predicted,
                                              int n_features, int *x_index,
                                              const DBRClassifier *dbr, int *features, int *S,
                                              int **label_selection, int **train_index);

void FreeDependentBinaryRelevance(const GlobalParameters *params, DBRClassifier *dbr, int L,
                                  int n_features);

// Trains STA; as DBR with "ML MLStacking classification method" as the refusal.
void TrainMLStackingModels(GlobalParameters *params, double **data, int n, int **labels,
                           int *n_labels, int L, int features, STAClassifier *sta, int *subspace,
                           bool cross_validate, int base, int *S, int **label_selection,
                           int **index);

// Classifies x with STA; outputs as DependentBinaryRelevanceClassifyInstance.
void MLStackingClassifyInstance(const GlobalParameters *params, double *x, int *predicted,
                                double *scores, bool *classification, bool *ranking,
                                double **train_data, int n_train, int L, int *n_predicted,
                                int n_features, int *x_index, const STAClassifier *sta,
                                int *features, int *S, int **label_selection, int **train_index);

void FreeMLStacking(const GlobalParameters *params, STAClassifier *sta, int L, int n_features);

// The records of the method table (multilabel/ml-method-family.h).
struct MLMethodFamily;
extern const MLMethodFamily kDBRMethods;
extern const MLMethodFamily kStackingMethods;
