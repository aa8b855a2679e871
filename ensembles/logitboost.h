// Multi-class LogitBoost (Friedman, Hastie and Tibshirani, "Additive logistic
// regression: a statistical view of boosting", Annals of Statistics 2000), learner
// LogitBoost (34): an additive model F_k(x), one function per class, fitted by
// Newton steps on the multinomial log-likelihood. Every round regresses, for each
// class k, the working responses z = (y_k - p_k) / (p_k (1 - p_k)) (clamped to
// [-4, 4]) with the weights p_k (1 - p_k), either by a weighted least-squares
// regression tree (ensembles/regression-tree.h, "LogitBoost use regression tree",
// the default) or by linear weighted least squares, and adds
// ((K - 1) / K) (f_k - mean_j f_j) to F_k.
#pragma once

struct GlobalParameters;
struct RegressionTreeNode;

// The model, held in the caller's ensemble slot. Exactly one of coef and rt is
// set, by "LogitBoost use regression tree", which the output reads again.
struct LogitBoostEnsemble {
  int T;                     // rounds; "Ensemble size" after training
  double ***coef;            // [T][K][n_features] linear coefficients (no intercept)
  RegressionTreeNode ***rt;  // [T][K] tree roots
};

// Trains "Ensemble size" rounds on every instance. Refusals: an instance mask whose
// entries do not sum to n (status 1, "LogitBoost with sampling"); "LogitBoost
// weight trim quantile" above 1e-6 with the linear fit (status 1, "LogitBoost trim
// quantile with weighted regression"), or at 1 or more with trees (status 6); a
// NaN or infinite linear coefficient (status 8, "Regression coefficients
// NaN/Infinite"). The class regressions of a round run in parallel. With "DT print
// tree" each tree is written into the output file. Returns a new record for the
// caller's ensemble slot (release: FreeLogitBoostSlot).
LogitBoostEnsemble *TrainLogitBoost(const GlobalParameters *params, double **rows, int n,
                                    const int *classes, int n_features, int n_classes, int **sparse,
                                    const int *subset, const int *features);

// 1 (the default): the trees take the presort shared by trainers on the same
// rows (SharedRegressionTreePresort); 0: each training sorts its own (tests).
// The trees are the same.
extern int logitboost_shares_presort;
// 1 (the default): with two classes, each round's two trees grow side by side
// (RegressionTreeTrainPresortedTwo) where the classes would not run on threads
// of their own; 0: one at a time (tests). The trees are the same.
extern int logitboost_grows_pairs;
// 1 (the default): the trees of LogitBoostOutput read a sparse instance from a
// dense copy of it; 0: from the sparse row itself (tests). The F values are
// the same.
extern int logitboost_dense_queries;

// The first class of largest F(x); F (n_classes doubles, or NULL) receives the F
// values, which sum to 0 over the classes (they are no probabilities). The linear
// fit weighs every feature by its mask entry when a mask is given.
int LogitBoostOutput(const GlobalParameters *params, const LogitBoostEnsemble *logit,
                     const double *x, int n_features, int n_classes, const int *x_index, double *F,
                     const int *features);

// F(true) - F(b) when the first best class b is not the true class, else F(b)
// minus the best other F. Note the order: n_classes before n_features.
double LogitBoostMargin(const GlobalParameters *params, const LogitBoostEnsemble *logit,
                        const double *x, int n_classes, int n_features, const int *x_index,
                        int true_class, const int *features);

// Releases the coefficients or every tree of every round and class (roots
// included) and the round rows; the record block stays. A missing piece ends the
// run with status 4, "Attempt to free NULL pointer".
void FreeLogitBoost(LogitBoostEnsemble *logit, int n_classes);

// FreeLogitBoost, then the record block, leaving *slot NULL (status 4 when empty).
void FreeLogitBoostSlot(void **slot, int n_classes);

// b (p doubles) = (X' W X)^-1 X' W z with W = diag(w), X n x p. The inverse comes
// from the LU factors when ln |det X' W X| is above 1e-6, else from the
// Moore-Penrose pseudo-inverse (singular values not above 1e-5 times the largest
// count as 0), so a singular design gives finite coefficients. X' W X and X' W z
// are formed from the diagonal, never from an n x n matrix.
void WeightedLeastSquares(double **X, const double *w, const double *z, double *b, int n, int p);

inline LogitBoostEnsemble *LogitBoostEnsembleOf(void *const *slot) {
  return static_cast<LogitBoostEnsemble *>(*slot);
}

// The learner table's record of LogitBoost (single/learner-family.h).
struct LearnerFamily;
extern const LearnerFamily kLogitBoostLearners;

// 1 (the default): binary relevance's test rows are answered together
// (LogitBoostTwoClassOutputsOfRows); 0 one at a time (tests). The same answers.
extern int logitboost_rows_together;

// TwoClassFromProbabilities of LogitBoost's output on every row, each row's F
// summed round by round as LogitBoostOutput sums it, the rows walked through
// each tree together; false, nothing written, for the linear fits, more than two
// classes, or index rows that LogitBoostOutput would not spread into dense ones.
struct LearnerRow;
struct LearnerQuery;
union LearnerModel;
bool LogitBoostTwoClassOutputsOfRows(const GlobalParameters *options, const LearnerRow &row,
                                     const LearnerQuery &q, double *const *x, int *const *x_index,
                                     int n, const LearnerModel *model, void *const *ensemble,
                                     int *classes, double *scores);
