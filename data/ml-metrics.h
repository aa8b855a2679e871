// Multi-label performance measures, the label-set and vector helpers beneath them,
// and the two printers that fill MultiLabelMetrics and write the result lines.
//
// A set of n instances travels as label lists (0-based, ascending, no repeats) with a
// count array, in the order (lists, counts); ranking measures take one score row of L
// doubles per instance (higher = more relevant). Per-label counts TP, FP, TN, FN are
// double arrays of L entries. A ratio whose denominator is not above 1e-6 counts as 0.
// Every function here is reentrant: no globals, buffers per call.
#pragma once

#include <cstdio>

// The 25 measures of one evaluation, in this order (callers read the fields by it).
struct MultiLabelMetrics {
  double subset_accuracy;
  double hamming_loss;
  double accuracy;
  double precision;
  double recall;
  double f1;
  double jaccard;
  double accuracy_macro;
  double precision_macro;
  double recall_macro;
  double f1_macro;
  double accuracy_micro;
  double precision_micro;
  double recall_micro;
  double f1_micro;
  double f1_alternative;
  double one_error;
  double coverage;
  double ranking_loss;
  double average_precision;
  double auc_macro;
  double auc_micro;
  double auc_example_based;
  double auroc_macro;
  double auprc_macro;
};

// ---------------------------------------------------------------------------
// Label-set helpers (both lists ascending; counts may be 0)
// ---------------------------------------------------------------------------

int HammingDistanceListOfIntegers(const int *a, const int *b, int na, int nb);
int IntersectionCardinality(const int *a, const int *b, int na, int nb);
int UnionCardinality(const int *a, const int *b, int na, int nb);
// The Jaccard index |a ∩ b| / |a ∪ b|; 0 when the union is empty.
double JaccardDistanceListOfIntegers(const int *a, const int *b, int na, int nb);
// Fills the four per-label count arrays (L entries each) over n instances.
void BinaryPerformancePerLabel(double *TP, double *FP, double *TN, double *FN, int **actual,
                               const int *n_actual, int **predicted, const int *n_predicted, int n,
                               int L);
// The eight label-based measures from the per-label counts, in the order of the
// "Evaluation weight LB ..." keys: accuracy, precision, recall and F1 macro, then the
// same four micro. Allocation failures end the run with status 4.
void LabelBasedMeasures(int **actual, const int *n_actual, int **predicted,
                        const int *n_predicted, int n, int L, double measures[8]);

// ---------------------------------------------------------------------------
// Vector helpers
// ---------------------------------------------------------------------------

double Average(const double *v, int n);
// Sum of the double vector when it is not NULL, else of the int vector; 0 for n <= 0.
double VectorSum(const double *v, const int *iv, int n);
// Largest (smallest) value and the index of its first occurrence; for n <= 1 the
// first value and index 0.
double Maximum(const double *v, int n, int *index);
double Minimum(const double *v, int n, int *index);
bool ValueInVector(int value, const int *list, int n);
// 1-based rank of v at label position p in a score row: 1 + the scores above v + the
// scores equal to v at positions before p (so the lower label wins a tie).
int OrderOfValue(const double *scores, int L, int p, double v);
// Writes the labels 0..L-1 missing from the ascending list into `out` (room for L)
// and returns their number.
int ComplementVector(const int *list, int *out, int n, int L);

// ---------------------------------------------------------------------------
// Bipartition measures
// ---------------------------------------------------------------------------

double SubsetAccuracy(int **actual, const int *n_actual, int **predicted, const int *n_predicted, int n);
double HammingLoss(int **actual, const int *n_actual, int **predicted, const int *n_predicted, int n,
                   int L);
double ExampleBasedAccuracy(int **actual, const int *n_actual, int **predicted,
                            const int *n_predicted, int n);
double ExampleBasedPrecision(int **actual, const int *n_actual, int **predicted,
                             const int *n_predicted, int n);
double ExampleBasedRecall(int **actual, const int *n_actual, int **predicted,
                          const int *n_predicted, int n);
// Precision, recall, accuracy and F1 (example based) in one pass.
void ExampleBased(int **actual, const int *n_actual, int **predicted, const int *n_predicted, int n,
                  double *precision, double *recall, double *accuracy, double *f1);
// F1 from the given precision and recall; a negative one is computed from the data.
double ExampleBasedF1(int **actual, const int *n_actual, int **predicted, const int *n_predicted,
                      int n, double precision, double recall);
// Mean of 2 |A ∩ P| / (|A| + |P|); an instance with neither labels nor predictions
// adds 0 (its ratio is 0/0).
double F1Instance(int **actual, const int *n_actual, int **predicted, const int *n_predicted, int n);
double JaccardCoefficient(int **actual, const int *n_actual, int **predicted,
                          const int *n_predicted, int n);

double AccuracyMacro(const double *TP, const double *TN, int L, int n);
double PrecisionMacro(const double *TP, const double *FP, int L);
double RecallMacro(const double *TP, const double *FN, int L);
double F1Macro(const double *TP, const double *FN, const double *FP, int L);
double AccuracyMicro(const double *TP, const double *TN, const double *FP, const double *FN, int n,
                     int L);
double PrecisionMicro(const double *TP, const double *FP, int L);
double RecallMicro(const double *TP, const double *FN, int L);
double F1Micro(const double *TP, const double *FN, const double *FP, int L);

// ---------------------------------------------------------------------------
// Ranking measures
// ---------------------------------------------------------------------------

double OneError(int **actual, const int *n_actual, double **scores, int n, int L);
// Coverage; writes the optimal coverage (sum of |A|) / n - 1.
double Coverage(int **actual, const int *n_actual, double **scores, int n, int L,
                double *optimal_coverage);
double RankingLoss(int **actual, const int *n_actual, double **scores, int n, int L);
// Ends the run with status 9 "Average precision outside bounds" outside [0, 1].
double AveragePrecision(int **actual, const int *n_actual, double **scores, int n, int L);
double AUCMacro(int **actual, const int *n_actual, double **scores, int n, int L);
double AUCInstance(int **actual, const int *n_actual, double **scores, int n, int L);
double AUCMicro(int **actual, const int *n_actual, double **scores, int n, int L);
double AUCMicro2(int **actual, const int *n_actual, double **scores, int n, int L);

// ---------------------------------------------------------------------------
// Printers
// ---------------------------------------------------------------------------

// Fills fields 1-16 of the record from predicted label lists and, when `print`, writes
// the 17-line classification block to `out` under `name` ("@%s Subset Accuracy (+):
// %lf" ...). With `check_sorted` a predicted (then actual) list that is not strictly
// ascending ends the run with status 9 "Predicted labels unsorted" ("Actual labels
// unsorted"); without it the predicted lists are sorted in place.
void PrintClassificationMetrics(MultiLabelMetrics *metrics, int **actual, const int *n_actual,
                                int **predicted, const int *n_predicted, int n, int L,
                                bool check_sorted, FILE *out, const char *name, bool print);

// Fills fields 17-25 of the record from score rows and, when `print`, writes the
// 12-line ranking block to `out` under `name`.
void PrintRankingMetrics(MultiLabelMetrics *metrics, int **actual, const int *n_actual,
                         double **scores, int n, int L, FILE *out, const char *name, bool print);
