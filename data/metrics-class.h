// Single-label measures: the multi-class printer over a confusion matrix, the
// two-class printer over the four cells of a two-class problem, Cohen's kappa of
// two labellings and the confusion entropy.
//
// A confusion matrix is C x C ints (row = actual class, column = predicted class),
// allocated by the caller with the integer-matrix helpers. The printers keep no
// state and take no lock: a caller printing from parallel code holds the
// process-wide critical section.
#pragma once

#include <cstdio>

struct GlobalParameters;
union LearnerModel;

// The 41 single-label measures, filled by PrintMulticlassMeasures (fields 1-13
// and `mcc`) and PrintTwoClassMeasures (fields 14-41, `mcc` again). Owned by the
// caller.
struct PerformanceMeasures {
  double error_rate;            // 1 - accuracy
  double precision_micro;       // sum TP / sum (TP + FP)
  double recall_micro;          // sum TP / sum (TP + FN)
  double f1_micro;              // harmonic mean of the two above
  double precision_macro;       // mean of TP / (TP + FP) over classes
  double recall_macro;          // mean of TP / (TP + FN) over classes
  double f1_macro;              // mean F1 per class (or the old harmonic form)
  double accuracy;              // trace / n
  double recall_macro_gmean;    // geometric mean of the class recalls
  double kappa;                 // Cohen's kappa of the matrix
  double cen;                   // confusion entropy
  double accuracy_macro;        // mean of (TP + TN) / n over classes
  double one_vs_rest_accuracy;  // sum (TP + TN) / sum (TP + TN + FP + FN)
  double specificity;           // TN / (TN + FP)
  double sensitivity;           // TP / (TP + FN)
  double precision;             // TP / (TP + FP)
  double fn_rate;               // FN / (TP + FN)
  double ccr;                   // (sensitivity + specificity) / 2
  double mcc;                   // multi-class MCC, then (two classes) the two-class MCC
  double recall;                // = sensitivity
  double tp_rate;               // = sensitivity
  double tn_rate;               // = specificity
  double poc;                   // = sensitivity
  double f_measure;             // 2 sensitivity precision / (sensitivity + precision)
  double f1_score;              // = f_measure
  double ppv;                   // = precision
  double npv;                   // TN / (TN + FN)
  double fp_rate;               // FP / (TN + FP)
  double fall_out;              // = fp_rate
  double fdr;                   // 1 - precision
  double acp;                   // mean of the four conditional probabilities
  double tp;
  double tn;
  double fp;
  double fn;
  double g_mean;                // sqrt(sensitivity specificity)
  double bac;                   // = ccr
  double cc;                    // = two-class mcc
  double informedness;          // specificity + TP-rate - 1
  double markedness;            // PPV + NPV - 1
  double ac;                    // 2 ACP - 1
};
static_assert(sizeof(PerformanceMeasures) == 41 * sizeof(double), "41 measures");

// Fills fields 1-13 and `mcc` from the C x C confusion matrix of n instances and,
// when both stream and name are given, prints the block (legend, 13 "@<name> ..."
// lines, the contingency table) and flushes the stream. Reads only "Use old
// F1-macro metric" from the options. Ratios whose denominator is not above 0 count
// as 0; callers pass C >= 1 and n >= 1.
void PrintMulticlassMeasures(const GlobalParameters *options, int **confusion, int classes, int n,
                             FILE *stream, const char *name, PerformanceMeasures *measures);

// Fills fields 14-41 and `mcc` from the four cells and, when both stream and name
// are given, prints 28 lines and flushes. Ratios whose denominator is not above
// 1e-6 count as 0. Callers take, for the positive class p and q = (p + 1) mod 2,
// TP = M[p][p], TN = M[q][q], FP = M[q][p], FN = M[p][q].
void PrintTwoClassMeasures(FILE *stream, const char *name, PerformanceMeasures *measures, double TP,
                           double TN, double FP, double FN);

// Cohen's kappa of two labellings of the same n instances; 1 when the chance
// agreement leaves no room.
double KappaMetric(const int *first, const int *second, int classes, int n);

// The confusion entropy of a C x C matrix; 0 for one class.
double ConfusionEntropy(int **confusion, int classes);

// ln x / ln base.
double logbase(double base, double x);

// Classifies the n instances (rows, index rows when sparse) with a trained
// single-label classifier (its learner id and its two slots, the same rows serving
// as training set), in parallel, and prints the multi-class block and, for two
// classes, the two-class block of the positive class into the run's output file
// under the learner's name. Outputs outside the classes (-1: no answer) add no
// cell; an id outside the learner table prints nothing.
void PrintClassifierPerformanceMetrics(const GlobalParameters *options, int n, int features,
                                       double **data, int classes, int **index, const int *mask,
                                       const int *instance_mask, const int *labels, int learner_id,
                                       const LearnerModel *model, void *const *ensemble,
                                       int positive_class);
