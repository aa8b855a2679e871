// The cluster-balanced training set and CSBBoost (104).
//
// CreateCSBBoostDataset turns a two-class training set into a roughly balanced one
// of about the same size: each class is clustered by k-means, the number of
// clusters chosen by the silhouette score; the majority class is undersampled
// cluster by cluster in proportion to the cluster sizes, and the minority class
// stays whole and is oversampled cluster by cluster with synthetic instances
// interpolated between two members of the same cluster (cluster-based SMOTE
// both-sampling). CSBBoost trains the
// plain random forest of "RForest" on that set; its model is a Forest held in the
// caller's model slot, applied and released by the forest learners
// (trees/forest-learners.h). The outside boosting runner (CSBBoostXG,
// external/boosting-program.h) writes the same set as the training file of its
// outside program.
#pragma once

#include <vector>

struct GlobalParameters;
struct Forest;
struct LearnerRow;
struct LearnerTrainingSet;
union LearnerModel;

// The balanced set of a dense two-class set (labels 0 or 1) into fresh blocks the
// caller owns: *n_data (*n_n rows of n_features doubles, each allocated on its
// own), *n_labels (0 or 1) and the count *n_n; the caller frees every row, the
// row block and the label block. The minority class m is 1 when class 0 has at
// least as many instances as class 1, else 0.
//
// The clusters of a class of r rows: k-means ("k-Means maximum iterations") for k
// = "CSBBoost minimum k" (1 at least) up to r - 1 when r <= "CSBBoost maximum k",
// else up to that maximum; the clustering of highest mean silhouette wins (the
// smallest k on ties). When no k is tried the class is one cluster. Then every
// majority cluster c gives max(1, (int)(size(c) / n_M x n / 2)) of its members,
// chosen at random, and every minority cluster all its members in order plus
// max(1, (int)(size(c) / n_m x n / 2 - size(c))) synthetic instances, each between
// two random members a and b of the cluster (two draws), every feature a(f) + u
// (b(f) - a(f)) with a fresh draw u. A cluster that k-means leaves empty gives
// nothing. n < 1 gives an empty set; a class of at most 4 instances gives a copy
// of the input in order. Allocation failures end the run with status 4 and
// "CreateCSBBoostDataset: *n_data", "...: (*n_data)[i]", "...: *n_labels" or
// "CreateCSBBoostDataset" (the working arrays); k-means reports its own. `cache`,
// when given, holds the distances between the n instances (CacheDistances, no
// masks): the silhouettes read them instead of computing their own. `ends`, when
// given, receives two entries per row of the set: the instance a copied row
// copies and -1, or the two instances a synthetic row lies between (a, then b);
// it is left empty where the rows hold many values per feature (the exception
// lists of k-means do not serve them, KMeansRowsMostlyCommon). `borrowed`, when
// given, makes every copied row of a set whose ends are told the caller's row
// itself (data[i], to be read, never freed), and receives one entry per row: 1
// for such a row, 0 for a row of the set's own.
void CreateCSBBoostDataset(const GlobalParameters *params, double **data, int n, const int *labels,
                           int n_features, double ***n_data, int **n_labels, int *n_n,
                           double *const *cache = nullptr, std::vector<int> *ends = nullptr,
                           std::vector<char> *borrowed = nullptr);

// Whether CSBBoost grows its forest over the caller's column index extended by the
// synthetic rows (true, where that index is at hand and the rows are mostly of one
// value per feature, as word presence is) or indexes the balanced set anew; both
// grow the same trees. For tests.
extern bool csbboost_extends_caller_index;

// Whether the synthetic rows' draws, inside a member's generator scope, step the
// generator in place (true) or call RandomUniform draw by draw; the same draws and
// rows. For tests.
extern bool csbboost_steps_member_draws;

// Whether, over the caller's index, a synthetic row holding its first end's
// number in every column is named as that instance (true) rather than indexed as
// a row of its own; both grow the same trees. For tests.
extern bool csbboost_repeats_share_instances;

// The balanced set's random forest ("Random forest trees" trees of TrainRForest
// with the options of "RForest", two classes, the caller's feature mask), or NULL
// when the set is empty. Refusals in this order: n_classes other than 2 (status 6,
// "CSBBoost only valid for two class problems"), sparse data ("Sparse format for
// CSBBoost method"), a partial instance mask ("CSBBoost for subset selection") or
// feature mask ("CSBBoost for subspace selection"), status 1.
Forest *TrainCSBBoost(const GlobalParameters *params, double **data, int n, const int *labels,
                      int n_features, int n_classes, int **sparse, const int *subset,
                      const int *features);

// The train operation of the learner table's CSBBoost record (the forest into the
// model slot; the record is kCSBBoostLearners of trees/forest-learners.h).
void TrainCSBBoostLearner(const GlobalParameters *params, const LearnerRow &row,
                          const LearnerTrainingSet &set, LearnerModel *model, void **ensemble);
