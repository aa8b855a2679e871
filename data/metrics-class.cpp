// Single-label measure printers.
//
// From a confusion matrix M (row = actual, column = predicted) every class c has
// TP = M[c][c], FP = column sum - TP, FN = row sum - TP and TN = n - TP - FP - FN.
// The multi-class block reports micro and macro averages, Cohen's kappa, the
// multi-class MCC (Gorodkin, 2004) and the confusion entropy (Wei et al., 2010);
// the two-class block reports the classic rates of the positive class.
// Example: the perfect matrix [[5, 0], [0, 5]] has accuracy, kappa, both MCCs and
// ACP 1 and confusion entropy 0.
#include "data/metrics-class.h"

#include <cmath>
#include <vector>

#include "core/constants.h"
#include "core/error.h"
#include "core/matrix.h"
#include "core/names.h"
#include "core/parameters.h"
#include "single/learner.h"

namespace {

// a / b, or 0 when b is not above `floor`.
double Ratio(double a, double b, double floor) { return b > floor ? a / b : 0.0; }

// Width of the contingency-table cells: the decimal digits of n, clamped to 1..10.
int CellWidth(int n) {
  // For whole numbers from 1 up, ceil(log10(n)) is the digit count except at exact powers of ten,
  // where it is one short; the added 1 covers those. So 7 gives 1, 10 gives 1 + 1 = 2 and 250
  // gives 3. The early return keeps log10 away from 0 and negative counts.
  if (n <= 0) return 1;
  const double l = log10(static_cast<double>(n));
  int w = static_cast<int>(ceil(l)) + (l == floor(l) ? 1 : 0);
  return w < 1 ? 1 : (w > 10 ? 10 : w);
}

// The 8 is the width of the row label ("%3d    |") and width + 3 that of a cell with its three
// leading blanks, so a change to either format in PrintContingencyTable must be matched here.
// Three classes at width 2 give 5 x 3 + 8 = 23 dashes.
void PrintRule(FILE *stream, int width, int classes) {
  for (int i = 0; i < (width + 3) * classes + 8; i++) fputc('-', stream);
  fputc('\n', stream);
}

// The cell width comes from n, which bounds a cell as long as the matrix counts at most n
// instances. Classes are stored from 0 but shown from 1.
void PrintContingencyTable(FILE *stream, int **confusion, int classes, int n) {
  const int w = CellWidth(n);
  PrintRule(stream, w, classes);
  fprintf(stream, "       | Predicted\n");
  fprintf(stream, "Actual |");
  for (int c = 0; c < classes; c++) fprintf(stream, "   %*d", w, c + 1);
  fprintf(stream, "\n");
  PrintRule(stream, w, classes);
  for (int r = 0; r < classes; r++) {
    fprintf(stream, "%3d    |", r + 1);
    for (int c = 0; c < classes; c++) fprintf(stream, "   %*d", w, confusion[r][c]);
    fprintf(stream, "\n");
  }
  PrintRule(stream, w, classes);
}

// Multi-class MCC: sum_k sum_l sum_m (M[k][k] M[m][l] - M[k][m] M[l][k]) over the
// square roots of the column and row cross sums; -1 when either is zero.
double MulticlassMCC(int **M, int C) {
  // Summed over l and m, the terms of one k come to M[k][k] x total - row sum k x column sum k;
  // the loops take time cubic in C. The casts come before the products, so large counts cannot
  // overflow int.
  double numerator = 0.0;
  for (int k = 0; k < C; k++)
    for (int l = 0; l < C; l++)
      for (int m = 0; m < C; m++)
        numerator += static_cast<double>(M[k][k]) * M[m][l] - static_cast<double>(M[k][m]) * M[l][k];
  std::vector<double> row(C, 0.0), col(C, 0.0);
  double rows = 0.0, cols = 0.0;
  for (int k = 0; k < C; k++)
    for (int l = 0; l < C; l++) {
      row[k] += M[k][l];
      col[l] += M[k][l];
    }
  for (int k = 0; k < C; k++) {
    rows += row[k];
    cols += col[k];
  }
  double s1 = 0.0, s2 = 0.0;
  for (int k = 0; k < C; k++) {
    // s1 is 0 when all predictions fall in one class, and s2 is 0 when all actual labels do;
    // either one leads to the -1 below. For [[5, 0], [0, 5]] both are 5 x 5 + 5 x 5 = 50 and the
    // numerator is 25 + 25 = 50, which gives 1.
    s1 += col[k] * (cols - col[k]);
    s2 += row[k] * (rows - row[k]);
  }
  const double denominator = sqrt(s1) * sqrt(s2);
  return denominator > 0.0 ? numerator / denominator : -1.0;
}

}  // namespace

double logbase(double base, double x) { return log(x) / log(base); }

// Each class gets an entropy over its misclassifications in both directions, weighted by its share
// P[j] of all row and column entries. Worked example: [[3, 1], [0, 4]] has S = 8, T = 7 and 9, and
// logarithms to base 2, so the result is 7/16 x log2(7)/7 + 9/16 x log2(9)/9, about 0.374.
double ConfusionEntropy(int **confusion, int classes) {
  const int C = classes;
  double S = 0.0;
  for (int j = 0; j < C; j++)
    for (int k = 0; k < C; k++) S += confusion[j][k];
  double *P = nullptr;
  ALLOCATE(P, C);
  double cen = 0.0;
  // With one class the logarithm base 2(C - 1) would be 0; there is no term.
  const double base = log(2.0 * (C - 1));
  for (int j = 0; j < C; j++) {
    double T = 0.0;
    // The diagonal cell enters twice, once through the row and once through the column. The T of
    // all classes therefore add up to 2S, and the weights P[j] to 1.
    for (int k = 0; k < C; k++) T += confusion[j][k] + confusion[k][j];
    P[j] = S > 0.0 ? T / (2.0 * S) : 0.0;
    // A class that is neither actual nor predicted anywhere has T = 0; leaving it here avoids the
    // divisions by T below.
    if (T <= 0.0) continue;
    double cen_j = 0.0;
    for (int k = 0; k < C; k++) {
      // Correct predictions count in T but have no term of their own, so a purely diagonal matrix
      // gives 0.
      if (k == j) continue;
      const double a = confusion[k][j] / T, b = confusion[j][k] / T;
      // A zero share is skipped because log(0) is minus infinity and 0 times it would be NaN; the
      // limit of a log a is 0.
      if (a > 0.0) cen_j -= a * log(a) / base;
      if (b > 0.0) cen_j -= b * log(b) / base;
    }
    cen += P[j] * cen_j;
  }
  FREE(P);
  return cen;
}

// Labels index the matrix unchecked, so both arrays must hold values in 0 .. classes - 1. Swapping
// the labellings only transposes the matrix and leaves the result unchanged. Example: {0, 0, 1, 1}
// against {0, 1, 1, 1} has trace 3 and chance 2 x 1 + 2 x 3 = 8, giving (4 x 3 - 8) / (16 - 8) =
// 0.5.
double KappaMetric(const int *first, const int *second, int classes, int n) {
  int **M = nullptr;
  AllocateIntegerMatrix(&M, classes, classes);
  ZeroIntegerMatrix(M, classes, classes);
  for (int i = 0; i < n; i++) M[first[i]][second[i]]++;
  double trace = 0.0, chance = 0.0;
  for (int c = 0; c < classes; c++) {
    trace += M[c][c];
    double row = 0.0, col = 0.0;
    for (int k = 0; k < classes; k++) {
      row += M[c][k];
      col += M[k][c];
    }
    chance += row * col;
  }
  FreeIntegerMatrix(&M, classes);
  const double nn = static_cast<double>(n) * n;
  // The denominator is 0 when both labellings put all instances in the same single class, and also
  // when n is 0; both cases count as full agreement.
  return fabs(nn - chance) > 0.0 ? (n * trace - chance) / (nn - chance) : 1.0;
}

void PrintMulticlassMeasures(const GlobalParameters *options, int **confusion, int classes, int n,
                             FILE *stream, const char *name, PerformanceMeasures *measures) {
  const int C = classes;
  PerformanceMeasures &m = *measures;
  std::vector<double> tp(C), fp(C), fn(C), tn(C), row(C, 0.0), col(C, 0.0);
  for (int r = 0; r < C; r++)
    for (int c = 0; c < C; c++) {
      row[r] += confusion[r][c];
      col[c] += confusion[r][c];
    }
  double trace = 0.0, sum_tp_fp = 0.0, sum_tp_fn = 0.0, correct = 0.0, all = 0.0;
  double precision_sum = 0.0, recall_sum = 0.0, accuracy_macro = 0.0, f1_sum = 0.0;
  double gmean = 1.0, chance = 0.0;
  for (int c = 0; c < C; c++) {
    tp[c] = confusion[c][c];
    fp[c] = col[c] - tp[c];
    fn[c] = row[c] - tp[c];
    // Taking TN as the remainder makes the four counts of a class add up to n, so the
    // accuracy_macro term below divides by n.
    tn[c] = n - tp[c] - fp[c] - fn[c];
    trace += tp[c];
    sum_tp_fp += tp[c] + fp[c];
    sum_tp_fn += tp[c] + fn[c];
    correct += tp[c] + tn[c];
    all += tp[c] + tn[c] + fp[c] + fn[c];
    accuracy_macro += (tp[c] + tn[c]) / (tp[c] + tn[c] + fp[c] + fn[c]);
    const double p = Ratio(tp[c], tp[c] + fp[c], 0.0);
    const double r = Ratio(tp[c], tp[c] + fn[c], 0.0);
    precision_sum += p;
    recall_sum += r;
    f1_sum += Ratio(2.0 * p * r, p + r, 0.0);
    // Classes without actual instances are left out of the product, not zeroed.
    if (tp[c] + fn[c] > 0.0) gmean *= r;
    chance += row[c] * col[c];
  }
  // The division is by n, not by the matrix total, so an instance that added no cell counts as
  // wrong.
  m.accuracy = trace / n;
  m.error_rate = 1.0 - m.accuracy;
  m.one_vs_rest_accuracy = Ratio(correct, all, 0.0);
  m.accuracy_macro = accuracy_macro / C;
  // Both denominators equal the matrix total, once by columns and once by rows, so micro
  // precision, recall and F1 coincide. They equal the accuracy only if all n instances have a
  // cell: with 10 instances, 8 answered and 6 right, accuracy is 0.6 and these are 0.75.
  m.precision_micro = Ratio(trace, sum_tp_fp, 0.0);
  m.recall_micro = Ratio(trace, sum_tp_fn, 0.0);
  m.f1_micro = Ratio(2.0 * m.precision_micro * m.recall_micro, m.precision_micro + m.recall_micro,
                     0.0);
  m.precision_macro = precision_sum / C;
  m.recall_macro = recall_sum / C;
  // A single class that has instances but no hit makes the product, and with it this mean, 0.
  m.recall_macro_gmean = pow(gmean, 1.0 / C);
  // The two forms differ in general. [[3, 1], [0, 4]] has precisions 1 and 0.8 and recalls 0.75
  // and 1: the old form joins the means 0.9 and 0.875 to about 0.887, while the mean of the class
  // F1 values is about 0.873.
  if (options->use_old_f1_macro_metric)
    m.f1_macro = Ratio(2.0 * m.precision_macro * m.recall_macro,
                       m.precision_macro + m.recall_macro, 0.0);
  else
    m.f1_macro = f1_sum / C;
  const double nn = static_cast<double>(n) * n;
  // If one class holds all actual and predicted labels, chance equals nn and the quotient would be
  // 0 / 0; trace is then n, so the first branch catches it.
  m.kappa = n == trace ? 1.0 : (n * trace - chance) / (nn - chance);
  m.mcc = MulticlassMCC(confusion, C);
  m.cen = ConfusionEntropy(confusion, C);

  // The measures are complete by now, so a null stream or name serves a caller that wants only the
  // numbers.
  if (stream == nullptr || name == nullptr) return;
  fprintf(stream, "Accuracy = 1-score_\u03bc = Precision_\u03bc = Recall_\u03bc\n");
  fprintf(stream, "Recall_M = Balanced_accuracy\n");
  fprintf(stream, "Accuracy_M = One-vs-rest Accuracy Averaged Across Classes\n");
  fprintf(stream, "Error_rate = 1 - Accuracy\n");
  fprintf(stream, "@%s Accuracy: %lf\n", name, m.accuracy);
  fprintf(stream, "@%s Accuracy_M: %lf\n", name, m.accuracy_macro);
  fprintf(stream, "@%s Error rate (-): %lf\n", name, m.error_rate);
  fprintf(stream, "@%s Precision_\u03bc: %lf\n", name, m.precision_micro);
  fprintf(stream, "@%s Recall_\u03bc: %lf\n", name, m.recall_micro);
  fprintf(stream, "@%s F1-score_\u03bc: %lf\n", name, m.f1_micro);
  fprintf(stream, "@%s Precision_M: %lf\n", name, m.precision_macro);
  fprintf(stream, "@%s Recall_M: %lf\n", name, m.recall_macro);
  fprintf(stream, "@%s Recall_M G-mean: %lf\n", name, m.recall_macro_gmean);
  fprintf(stream, "@%s F1-score_M: %lf\n", name, m.f1_macro);
  fprintf(stream, "@%s Kappa: %lf\n", name, m.kappa);
  fprintf(stream, "@%s MCC: %lf\n", name, m.mcc);
  fprintf(stream, "@%s CEN (-): %lf\n", name, m.cen);
  fprintf(stream, "%s contingency table\n", name);
  PrintContingencyTable(stream, confusion, C, n);
  fflush(stream);
}

// Worked example: TP = 4, TN = 3, FP = 1, FN = 0 gives P = 4, N = 4, PP = 5, PN = 3, hence MCC =
// 12 / sqrt(240), about 0.775, and ACP = (1 + 0.8 + 0.75 + 1) / 4 = 0.8875.
void PrintTwoClassMeasures(FILE *stream, const char *name, PerformanceMeasures *measures, double TP,
                           double TN, double FP, double FN) {
  PerformanceMeasures &m = *measures;
  const double floor = kRatioDenominatorMinimum;
  const double P = TP + FN, N = TN + FP, PP = TP + FP, PN = TN + FN;
  m.tp = TP;
  m.tn = TN;
  m.fp = FP;
  m.fn = FN;
  // With no actual negatives both this and fp_rate are 0, so the two need not add up to 1; the
  // same holds for sensitivity and fn_rate without actual positives.
  m.specificity = Ratio(TN, N, floor);
  m.sensitivity = Ratio(TP, P, floor);
  m.precision = Ratio(TP, PP, floor);
  m.fn_rate = Ratio(FN, P, floor);
  m.npv = Ratio(TN, PN, floor);
  m.fp_rate = m.fall_out = Ratio(FP, N, floor);
  m.recall = m.tp_rate = m.poc = m.sensitivity;
  m.tn_rate = m.specificity;
  m.ppv = m.precision;
  m.ccr = m.bac = (m.sensitivity + m.specificity) * 0.5;
  m.f_measure = m.f1_score =
      Ratio(2.0 * m.sensitivity * m.precision, m.sensitivity + m.precision, floor);
  // With no positive predictions precision counts as 0, so this becomes 1.
  m.fdr = 1.0 - m.precision;
  m.g_mean = pow(m.sensitivity * m.specificity, 0.5);
  m.informedness = m.specificity + m.tp_rate - 1.0;
  m.markedness = m.ppv + m.npv - 1.0;
  const double product = P * PP * N * PN;
  // This replaces the multi-class value when both printers share one record. An empty row or
  // column gives 0 here, where MulticlassMCC gives -1.
  m.mcc = m.cc = product > 0.0 ? (TP * TN - FP * FN) / sqrt(product) : 0.0;
  double acp = 0.0;
  // An empty row or column leaves ACP at 0 and therefore AC at -1.
  if (P != 0.0 && PP != 0.0 && N != 0.0 && PN != 0.0) {
    const double sum = TP / P + TP / PP + TN / N + TN / PN;
    if (sum > 0.0) acp = sum / 4.0;
  }
  m.acp = acp;
  m.ac = 2.0 * acp - 1.0;

  if (stream == nullptr || name == nullptr) return;
  fprintf(stream, "@%s TP: %.0lf\n", name, m.tp);
  fprintf(stream, "@%s FN: %.0lf\n", name, m.fn);
  fprintf(stream, "@%s TN: %.0lf\n", name, m.tn);
  fprintf(stream, "@%s FP: %.0lf\n", name, m.fp);
  fprintf(stream, "@%s Specificity: %lf\n", name, m.specificity);
  fprintf(stream, "@%s TN-rate: %lf\n", name, m.tn_rate);
  fprintf(stream, "@%s Sensitivity: %lf\n", name, m.sensitivity);
  fprintf(stream, "@%s Recall: %lf\n", name, m.recall);
  fprintf(stream, "@%s TP-rate: %lf\n", name, m.tp_rate);
  fprintf(stream, "@%s POC: %lf\n", name, m.poc);
  fprintf(stream, "@%s G-mean: %lf\n", name, m.g_mean);
  fprintf(stream, "@%s F-measure: %lf\n", name, m.f_measure);
  fprintf(stream, "@%s F1-score: %lf\n", name, m.f1_score);
  fprintf(stream, "@%s Precision: %lf\n", name, m.precision);
  fprintf(stream, "@%s PPV: %lf\n", name, m.ppv);
  fprintf(stream, "@%s NPV: %lf\n", name, m.npv);
  fprintf(stream, "@%s FP-rate (-): %lf\n", name, m.fp_rate);
  fprintf(stream, "@%s Fall-out: %lf\n", name, m.fall_out);
  fprintf(stream, "@%s FN-rate (-): %lf\n", name, m.fn_rate);
  fprintf(stream, "@%s FDR: %lf\n", name, m.fdr);
  fprintf(stream, "@%s BAC: %lf\n", name, m.bac);
  fprintf(stream, "@%s CCR: %lf\n", name, m.ccr);
  fprintf(stream, "@%s MCC: %lf\n", name, m.mcc);
  fprintf(stream, "@%s CC: %lf\n", name, m.cc);
  fprintf(stream, "@%s Informedness: %lf\n", name, m.informedness);
  fprintf(stream, "@%s Markedness: %lf\n", name, m.markedness);
  fprintf(stream, "@%s ACP: %lf\n", name, m.acp);
  fprintf(stream, "@%s AC: %lf\n", name, m.ac);
  fflush(stream);
}

// The unnamed critical sections inside share one process-wide lock that a thread cannot take
// twice, so a caller must not already be in such a section. Labels index the matrix rows unchecked
// and must lie in 0 .. classes - 1.
void PrintClassifierPerformanceMetrics(const GlobalParameters *options, int n, int features,
                                       double **data, int classes, int **index, const int *mask,
                                       const int *instance_mask, const int *labels, int learner_id,
                                       const LearnerModel *model, void *const *ensemble,
                                       int positive_class) {
  int **confusion = nullptr;
  AllocateIntegerMatrix(&confusion, classes, classes);
  ZeroIntegerMatrix(confusion, classes, classes);
#pragma omp parallel for schedule(dynamic, 1)
  for (int i = 0; i < n; i++) {
    const int output = ClassifierOutput(options, learner_id, data[i], features, classes,
                                        index != nullptr ? index[i] : nullptr, mask, data, n,
                                        labels, instance_mask, model, labels[i], nullptr, i, index,
                                        ensemble);
    // A learner without an answer (-1) adds no cell.
    if (output < 0 || output >= classes) continue;
    // The confusion matrix, shared by all instances.
#pragma omp critical
    confusion[labels[i]][output]++;
  }
  // The parallel loop ends with a barrier, so the matrix is complete and can be read without the
  // lock. The range test also guards the lookup of the name.
  if (learner_id >= 0 && learner_id < n_classifier) {
    PerformanceMeasures record{};
    const char *name = learner[learner_id];
    // The output file, shared with the parallel loops of the callers.
#pragma omp critical
    PrintMulticlassMeasures(options, confusion, classes, n, options->output_file, name, &record);
    if (classes == 2) {
      // Any positive_class other than 1 selects class 0.
      const int p = positive_class == 1 ? 1 : 0, q = (p + 1) % 2;
      // The output file, as above.
#pragma omp critical
      PrintTwoClassMeasures(options->output_file, name, &record, confusion[p][p], confusion[q][q],
                            confusion[q][p], confusion[p][q]);
    }
  }
  FreeIntegerMatrix(&confusion, classes);
}
