// Recursive feature elimination with the weights of a support vector machine
// (Guyon et al. 2002): train on the features still in play, score each by the mean
// absolute weight the pairwise weight vectors give it, drop the lowest, repeat; the
// step in which a feature goes is its rank (later = more important).
#pragma once

struct GlobalParameters;
struct svm_model;

// One feature's record; the fields in this order.
struct RFERanking {
  double w;       // cumulative score over the steps
  double w_step;  // score of the last step
  int index;      // feature number (0-based)
  int step;       // elimination step (0 = removed first)
};

// Ranks the features with mask entry not 0 (the others come back with step 0 and
// scores -1.0) by training an SVM with the record's SVM settings once per selected
// feature on dense rows; equal step scores remove the lower feature number first.
// `ranking` (n_features records) is returned in feature order. No feature ends the
// run with status 6.
void RFE(GlobalParameters *params, RFERanking *ranking, int n_features, double **data, int n,
         int *classes, const int *mask);

// The weight vector of every pair of classes (i, j), i < j, i outer: the
// coefficient-weighted sum of the support vectors of both classes as dense rows of
// n_features values. C(C - 1)/2 vectors; the caller frees each and the array.
double **GetSVMW(const svm_model *model, int n_features);

// output[f] = sum over the `count` vectors v of coefficient[v] x vectors[v][f].
void Product(const double *coefficient, double **vectors, double *output, int count, int length);

// Three-way comparators for the stable sorts over ranking records: by step score
// ascending, by feature number ascending, by elimination step descending.
int CompareWInv(const void *a, const void *b);
int CompareIndex(const void *a, const void *b);
int CompareRanking(const void *a, const void *b);
