// Hyper-parameter cross-validation of the built-in multi-label methods, and the
// weighted score of a trained model on part of a dataset.
#pragma once

struct GlobalParameters;
union MLClassifier;
struct MLEnsemble;

// The candidate grids of the methods; each method's row in ML_METHOD_LIST
// (core/names.h) names its grid.
enum MLGridKind : int {
  GRID_NO_HYPER_PARAMETERS,  // "NO hyper-parameters for %s"
  GRID_TOO_EXPENSIVE,        // "Method %s TOO computationally expensive ..."
  GRID_SET_IN_TRAINING,      // Mr.KNN
  GRID_K,                    // ML-kNN and the k-based family
  GRID_LAML_KNN,
  GRID_RAKEL_O,
  GRID_RAKEL_D,
  GRID_HOMER,
  GRID_DT_DEPTH,
  GRID_BASICBP_NODES,
  GRID_BPMLL_NODES,
  GRID_ML_RF_THRESHOLD,
  GRID_IBLR,
  GRID_IBLR_PLUS,
  GRID_MLRS,
  GRID_STACKED_ML_KNN,
  GRID_PRUNED_SETS,
  GRID_EPS,
  GRID_PPT,
  GRID_PPT_N,
  GRID_PPT_C,
  GRID_ENSEMBLE_THRESHOLD,
};

// Chooses the hyper-parameters of `method` by `folds`-fold cross-validation over
// the method's fixed grid of candidates, writes the winning values into *params and
// reports them as result lines in params->output_file. Candidates run in parallel,
// each on its own copy of the option record and its own model; a candidate wins
// with a strictly greater mean fold score, and equal means go to the lower grid
// index whatever the thread count. With every evaluation weight at 0 all scores
// are 0, so the first candidate wins; a "WARNING: " line says so once per run.
// Methods without a grid (CRAZYMLDT, CRAZYMLRF and CRAZYEDT included) print their
// message at "Show progress" above 0 and return. Folds below 1 count as 1.
// S: selection vector or NULL; subspace: feature mask or NULL; index: sparse index
// rows or NULL.
void CrossValidateHyperParametersForMultiLabel(GlobalParameters *params, int method,
                                               double **data, int n, int n_features,
                                               int *n_labels, int **labels, int L, int **index,
                                               int *S, int *subspace, int folds);

// True when some weight of EvaluateFoldPerformance is above 1e-6; with none every
// prediction scores 0, so a search by it has nothing to tell apart.
bool AnyEvaluationWeight(const GlobalParameters *params);

// True when some measure weight ("Evaluation weight ...") is above 1e-6: every
// one, or without the EB subset accuracy or the EB Jaccard coefficient for a
// fitness that treats the first apart or has no term for the second. The one
// list of the measure weights.
bool AnyMeasureWeight(const GlobalParameters *params, bool with_subset_accuracy,
                      bool with_jaccard);

// The weighted sum of the multi-label measures switched on by the options
// "Evaluation weight ..." over the instances whose mask entry is non-zero (all
// when mask is NULL). When h is NULL the function classifies all n instances with
// the trained model (the dataset serving as its own reference set under S);
// otherwise h, n_h and f are predictions already made for all n instances.
// `extra` is handed to classification unchanged (no caller passes one).
double EvaluateFoldPerformance(const GlobalParameters *params, int n, int **labels, int *n_labels,
                               int L, int n_features, double **data, int *S, int *extra,
                               int **index, const int *mask, const MLClassifier *model,
                               int method, int *subspace, const MLEnsemble *ensemble, int **h,
                               int *n_h, double **f);

// Whether a resubstitution threshold search (the vote thresholds of Bagging, EPS,
// AdaBoost.MH and the multi-label forests) has something to optimise. Its
// candidates are scored by EvaluateFoldPerformance, so with every evaluation weight
// at 0 they all score 0 and the lowest threshold would win, predicting nearly every
// label. Then the answer is false, the caller skips the search and keeps the
// threshold its options give, and a "WARNING: " line says so once per run.
bool ThresholdSearchHasObjective(const GlobalParameters *params);

// The same for the greedy pruning of the multi-label crazy forests ("CrazyForest
// prune trees"): with every evaluation weight at 0 removing any tree leaves the
// score unchanged, and pruning without improvement would remove every tree. Then
// the answer is false, the caller keeps every tree, and a "WARNING: " line says so
// once per run.
bool ForestPruningHasObjective(const GlobalParameters *params);

// The weights of the eight label-based measures, in the order of LabelBasedMeasures
// (data/ml-metrics.h): "Evaluation weight LB accuracy macro" ... "LB F1 micro".
void LabelBasedWeights(const GlobalParameters *params, double weights[8]);

// 1 minus the mean over the n instances of |predicted count - actual count| /
// max(predicted count, actual count); an instance with neither predicted nor actual
// labels agrees fully.
double AverageNumberOfPredictedLabelsDifference(const int *n_predicted, const int *n_labels,
                                                int n);
