// AdaBoost.ERP (90; Li, "Multiclass boosting with repartitioning", ICML 2006):
// multi-class boosting by output codes with two-class members. Member t owns
// column t of a random coding matrix; it learns the two-class problem of the
// column on instances drawn from the pseudo-loss distribution D over (instance,
// wrong class) pairs, then the column is re-derived from the member's scores
// (c(k) = sign(B(k) - A(k)), A and B the scores weighted by D against and for each
// class), and the two steps alternate a fixed number of times
// (`erp_repetitions`, 5). alpha = 0.25 ln((1 - e) / e) and D(i, k) falls by
// exp(-alpha h_i (c(y_i) - c(k))). The record is an ECOCEnsemble
// (ensembles/output-codes.h), answered by AdaBoostOCOutput. A trainer of the
// common frame (ensembles/trainer-frame.h).
#pragma once

struct GlobalParameters;
struct ECOCEnsemble;

// max("Ensemble size", n_classes) members; the random coding matrix is written
// into the output file under "AdaBoost.OC coding matrix" before any member (the
// re-coded columns are not). Any number of classes. Allocation failures: status 4,
// "TrainAdaBoostERP: <variable>".
ECOCEnsemble *TrainAdaBoostERP(const GlobalParameters *params, double **data, int n,
                               const int *labels, int n_features, int n_classes, int **sparse,
                               const int *subset, const int *features);

// The re-coding of a column from the member's class-1 scores p (n doubles): with
// s_i = 2 p_i - 1, A(k) = sum_i s_i D(i, k) and B(y_i) += s_i sum_k D(i, k);
// column[k] = Sign(B(k) - A(k)).
void RecodeColumn(double **D, const int *labels, const double *p, int n, int n_classes,
                  int *column);

// D(i, k) *= exp(-a h_i (c(y_i) - c(k))) for every instance i and class k, c column
// t of `code` (code[k][t]): the step of D after member t, h its +-1 answers.
void ScalePairWeights(double **D, const int *labels, int *const *code, int t, const int *h,
                      double a, int n, int n_classes);

// Tests only: 0 makes every repetition of AdaBoost.ERP form its column's share of
// D, the running sums and the instances' column classes again (1, the default,
// keeps the first two while the recoded column sets the same classes apart, the
// classes while it is the same column).
extern int erp_reuses_cuts;

// Tests only: 0 gives AdaBoost.ERP's weights D a row of their own each (1, the
// default, lays the rows back to back in one block); the same members.
extern int erp_flat_weights;

// The learner table's record (single/learner-family.h).
struct LearnerFamily;
extern const LearnerFamily kAdaBoostERPLearners;
