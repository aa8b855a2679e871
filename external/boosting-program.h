// The outside boosting program (`boosting`, and runxgboost.py for CSBBoostXG)
// run on two-class decompositions of a single-label problem: one-vs-all (one run
// per class, a score per test instance) and one-vs-one (one run per class pair,
// a vote per test instance). Methods: ids 94 to 115, 119 and 120 of `external`.
//
// Files of one run, for the method's file stem X and the prefix P: with B = P + "." +
// 6 characters, an empty file reserved with mkstemp in P's folder, B.X.training.csv,
// B.X.test.csv, B.X.test.preds and B.X.test.probs; all four reach the shell
// single-quoted, and all go on every path (unless "External classifiers keep
// files"). The data files are comma-separated with the header "class,f1,...,fF",
// the class (+1 / -1) first, values times the feature mask.
//
// CSBBoostXG (both forms use the stem "csbbova") runs "runxgboost.py -r TRAINING
// TEST 2 E F -preds PREDICTIONS -probs PROBABILITIES" (E "Ensemble size", F the
// inputs). Its training file holds the two-class set of the run (the instances of
// the subset mask, +1 as 1 and -1 as 0, values times the feature mask) rebalanced
// by CreateCSBBoostDataset (ensembles/csbboost.h); both files are blank-separated,
// class last, without header.
#pragma once

struct GlobalParameters;

// One-vs-all: for every class k the training instances of k are +1 and the others
// -1 (the subset mask leaves instances out), the test instances likewise; the
// program's probabilities file gives one score per test instance for class k. The
// predicted class of a test instance is the first class of largest score;
// `confusion` (classes x classes, rows actual) is zeroed and counts every test
// instance. *average_margin and *minimum_margin (when given) come back 0; margins
// is left alone. A run that fails by the exit-status rule (exit status 0, 127 or
// 126, death by a signal) prints "Failed command: %s%s\n" (the command and why) and
// ends the run with status 2 "Rust learning method failed"; a probabilities file
// that is missing, short or malformed ends it with status 3 "Cannot open
// probabilities file". Any other method: status 2 "Ensemble not given by Rust".
void GetConfusionMatrixWithRustOVA(GlobalParameters *params, double **test_data, int test_instances,
                                   const int *test_labels, const int *subset,
                                   const int *feature_mask, int classes, int inputs,
                                   double **training_data, int training_instances,
                                   const int *training_labels, int **confusion, const char *prefix,
                                   double *average_margin, double *minimum_margin, double *margins,
                                   int method);

// One-vs-one: for every pair (a, b), a from 1 to classes - 1 and b from 0 to a - 1,
// the training instances of a (+1) and b (-1) in their order; the test file
// labels every instance +1. A predictions value above 0 ("%lf" for GBM(ovo), "%d"
// otherwise) votes for a, any other for b; the class with most votes wins, the
// lowest on ties. Failures as one-vs-all (the missing predictions file also reads
// "Cannot open probabilities file").
void GetConfusionMatrixWithRustOVO(GlobalParameters *params, double **test_data, int test_instances,
                                   const int *test_labels, const int *subset,
                                   const int *feature_mask, int classes, int inputs,
                                   double **training_data, int training_instances,
                                   const int *training_labels, int **confusion, const char *prefix,
                                   double *average_margin, double *minimum_margin, double *margins,
                                   int method);
