// Calibrated label ranking (CLR, method 9) and the two-stage voting methods TSVM
// (26), TSCCM (27) and TSPCCM (28), which classify with the same models: one
// "virtual" two-class model per label (label relevant or not) and one pairwise
// model per label pair (j, i), j < i, trained on the instances where exactly one of
// the two labels is relevant (class 1 = label i).
#pragma once

struct GlobalParameters;
union LearnerModel;

// The model record of methods 9 and 26 to 28.
struct CLRClassifier {
  int base;               // learner id of every model ("CLR classification model")
  unsigned char *maks;    // [L(L-1)/2] 1 when the pair's model was trained
  LearnerModel **models;  // row 0: L virtual models; row i (1..L-1): i pairwise models
  void ***ensembles;      // ensemble slots shaped like models
};

// The number of the pair (j, i), j < i: i(i-1)/2 + j (j itself when i < 2).
int TriangularOrder(int i, int j);

// Trains the virtual and pairwise models into clr. TSCCM (tsccm) appends the L
// virtual scores of an instance to the rows its pairwise models see, TSPCCM
// (tspccm) the scores of the pair's two labels. S: selection or NULL;
// label_selection: L rows of n or NULL; subspace: feature mask or NULL; index:
// sparse rows or NULL. Base learners k-NN (1), IBT (7), 1-NN (9), Rk-NN (18) and OVO (24) end
// the run with status 6 ("CLR classification method"); S with label_selection
// with status 6 ("Standard and partial instance selection are incompatible").
void TrainCalibratedLabelRankingModels(GlobalParameters *params, double **data, int n, int **labels,
                                       int *n_labels, int L, int features, CLRClassifier *clr,
                                       int *subspace, bool cross_validate, int base, int *S,
                                       int **label_selection, int **index, bool tsccm, bool tspccm);

// CLR vote: every virtual model votes for its label or for the virtual label,
// every pairwise model for one of its labels; labels with more votes than the
// virtual label are predicted (ascending into predicted, their number into
// *n_predicted); scores[L] are the normalised votes. `features` is the feature mask
// (NULL = all). Both flags are set.
void CalibratedLabelRankingClassifyInstance(const GlobalParameters *params, double *x,
                                            int *predicted, double *scores, bool *classification,
                                            bool *ranking, double **train_data, int n_train, int L,
                                            int *n_predicted, int n_features, int *x_index,
                                            const CLRClassifier *clr, int *features,
                                            int **train_index);

// Two-stage vote: the virtual models vote as in CLR and give each label a
// presence score (the negated class-0 score); a label whose presence score is
// above "ML TSA threshold" is a candidate, and a pairwise model is asked only when
// both labels of its pair are candidates, otherwise the candidate of the pair
// takes the vote. Outputs as CalibratedLabelRankingClassifyInstance.
void TwoStageVotingMethodClassifyInstance(const GlobalParameters *params, double *x, int *predicted,
                                          double *scores, bool *classification, bool *ranking,
                                          double **train_data, int n_train, int L, int *n_predicted,
                                          int n_features, int *x_index, const CLRClassifier *clr,
                                          int *features, int **train_index, bool tsccm,
                                          bool tspccm);

// Releases every trained model and the record's arrays.
void FreeCalibratedLabelRanking(const GlobalParameters *params, CLRClassifier *clr, int L,
                                int n_features);

// The records of the method table (multilabel/ml-method-family.h).
struct MLMethodFamily;
extern const MLMethodFamily kCLRMethods;
extern const MLMethodFamily kTwoStageVotingMethods;
