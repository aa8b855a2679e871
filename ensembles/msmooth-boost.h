// MSmoothBoost (100): multi-class smooth boosting over a random output code.
// Member t learns the classes coded +1 in column t of the code against those
// coded -1. Every instance keeps one weight per class, a smooth measure D(i, k)
// held so that D(i, y_i) + lambda sum_{k != y_i} D(i, k) = 1 (lambda = "MSmoothBost
// Lambda"); in iteration t the products P(i, k) = D(i, k) D(i, y_i), normalised,
// give the instance distribution d_t(i) ~ sum of P(i, k) over the classes k whose
// code differs from y_i's, from which member t's sample is drawn and under which
// its error e is measured. alpha = 0.25 ln((1 - e) / e), and D(i, k) grows by
// exp(alpha c(k) h_t(i)) before the renormalisation. The record is an
// ECOCEnsemble (ensembles/output-codes.h) answered by AdaBoostOCOutput. A
// trainer of the common frame (ensembles/trainer-frame.h).
#pragma once

struct GlobalParameters;
struct ECOCEnsemble;

// max("Ensemble size", n_classes) two-class members of "Multi-classifier base
// learner"; the random coding matrix is written into the output file under
// "AdaBoost.OC coding matrix" before the first member. Every member learns a
// sample drawn from its own iteration's distribution d_t. Any number of classes;
// sparse data and both masks are handed on to the members. Allocation failures:
// status 4, "TrainMSmoothBoost: <variable>".
ECOCEnsemble *TrainMSmoothBoost(const GlobalParameters *params, double **data, int n,
                                const int *labels, int n_features, int n_classes, int **sparse,
                                const int *subset, const int *features);

// The new class weights of one instance of class y from its weights D (K
// entries), the member's answer h (+1/-1), the code column c and alpha a:
// g(k) = D(k) exp(a c(k) h) divided by N = g(y) + lambda sum_{k != y} g(k); every
// entry 0.001 when N is not above 1e-6. Writes them into next.
void SmoothClassWeights(const double *D, int K, int y, int h, const int *c, double a, double lambda,
                        double *next);

// The learner table's record (single/learner-family.h).
struct LearnerFamily;
extern const LearnerFamily kMSmoothBoostLearners;
