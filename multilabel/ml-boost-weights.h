// The weight rules shared by the multi-label boosting methods (AdaBoost.MH and
// AdaBoost.RE) and the weighted resampling of AdaBoost.RE, on plain arrays.
//
// Every rule works on W, an n x L matrix of (instance, label) weights, from what
// one round's model did on the training set: relevant[i][l] (1 when label l is
// relevant for instance i), predicted[i][l] (1 when the model predicts it) and
// presence[i][l], a real confidence that the label is present (positive = present).
#pragma once

struct GlobalParameters;

// The four weight rules.
enum MLBoostRule {
  kRealAdaBoostMHRule = 0,      // W *= exp(-a y p), y = +1 relevant / -1 not, p presence
  kDiscreteAdaBoostMHRule = 1,  // W *= exp(-a alpha y h), h = +1 predicted / -1 not
  kRealAdaBoostRERule = 2,      // as the real MH rule (p = 2 f - 1 from label scores f)
  kDiscreteAdaBoostRERule = 3,  // per-label error e: W / 2e (wrong), W / 2(1 - e) (right)
};

// Applies one round's reweighting by `rule` with the vote weight a (1.0 in
// training) and normalises W over all its entries (unless the total is at most
// 1e-6). Returns the round's alpha for the discrete AdaBoost.MH rule (from the
// weighted error e over all pairs: "Boosting maximum alpha" when e <= 1e-6,
// "Boosting minimum alpha" when e > 0.5, else 1/2 ln((1 - e) / e) clamped to
// those bounds) and a for the other rules. The discrete AdaBoost.RE rule gives a
// label whose error is at most 1e-6 or at least 0.5 fresh Poisson weights (random
// draws). `presence` is read by the real rules only; `predicted` by the discrete
// ones.
double UpdateMultiLabelBoostWeights(const GlobalParameters *params, double **W, int **relevant,
                                    int **predicted, double **presence, int n, int L, double a,
                                    int rule);

// RouletteSelection for long non-decreasing cumulative weights: one uniform draw
// x = u cumulative[n-1], the first i with x <= cumulative[i] (n - 1 when none),
// found by bisection. Same draws and same results as RouletteSelection.
int DrawByCumulativeWeights(const double *cumulative, int n);

// Draws n training instance indexes into list by the weights W (n x L):
// method 0 (per label): q = n / L roulette draws by each label's column in label
// order, the remaining n - L q places uniform; method 1 (per instance): n roulette
// draws by the row sums; method 2 (partial) ends the run with status 1 and
// "Partial resampling for AdaBoost.RE".
void ResampleForML(double **W, int *list, int n, int L, int method);
