// SVM parameter grid search.
//
// Every grid row is written into the option record, scored by k-fold
// cross-validation (validation part of N / folds consecutive instances, training
// part of the N - v instances after it, wrapping around), and the strictly best
// row is written back at the end. Optional sampling first reduces the data to a
// k-means or a stratified sample.
#include "svm/svm-grid-search.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "core/error.h"
#include "core/matrix.h"
#include "data/kmeans.h"
#include "data/metrics-class.h"
#include "data/partitions.h"
#include "data/sampling.h"
#include "single/roc-areas.h"
#include "svm/svm-adapter.h"
#include "svm/svm.h"

namespace {

// The score every row must beat.
constexpr double kWorstScore = -1e21;

// Indexed directly by the kernel constant, so the entries must stay in the constants' order:
// LINEAR is 0, PRECOMPUTED 4 and HYBRID 12. PRECOMPUTED and HYBRID have no grid rows; their names
// hold the places of the others.
const char *const kernel_names[] = {
    "LINEAR", "POLY",     "RBF",      "SIGMOID",       "PRECOMPUTED", "WD",    "WDS",
    "LI",     "SPECTRUM", "MISMATCH", "SMITHWATERMAN", "WILDCARD",    "HYBRID"};

// One candidate setting. What p1 and p2 mean depends on the kernel, and WriteRow holds the mapping
// to option fields: for WDS p1 is the degree and p2 the sigma, for SMITHWATERMAN p1 is mu and p2
// delta. Whole-number parameters are kept as doubles and cast back when written or printed.
struct GridRow {
  double C;
  double p1;
  double p2;
  int kernel;
};

// The rows of a kernel's grid, C outermost, the first list varying slowest.
std::vector<GridRow> KernelGrid(int kernel) {
  // The order of the rows matters beyond printing: the search replaces its best row only on a
  // strictly higher score, so among equal scores the row pushed first wins.
  std::vector<GridRow> rows;
  switch (kernel) {
    case LINEAR:
      // This list is not ascending. On equal scores 0.1 and 1.0 are therefore preferred to 0.001
      // and 0.01, which come after them.
      for (double C : {0.0001, 0.1, 1.0, 0.001, 0.01, 10.0, 100.0, 1000.0})
        rows.push_back({C, 0, 0, kernel});
      break;
    case POLY:
      // Four C values times three degrees give 12 rows.
      for (double C : {0.01, 0.1, 1.0, 10.0})
        for (int degree = 1; degree <= 3; degree++) rows.push_back({C, double(degree), 0, kernel});
      // Changes the last row pushed, C 10 with degree 3, to C 10.1. It relies on that row being
      // last, so rows added after the loops would move the change to another setting.
      rows.back().C = 10.1;
      break;
    case RBF:
    case SIGMOID:
      // Both kernels share these 18 rows, six C values times three gammas; the row's kernel field
      // tells them apart.
      for (double C : {0.0001, 0.001, 0.01, 0.1, 1.0, 10.0})
        for (double gamma : {0.1, 1.0, 10.0}) rows.push_back({C, gamma, 0, kernel});
      break;
    case WD:
      for (double C : {0.01, 0.1, 1.0, 10.0, 100.0})
        for (int degree = 1; degree <= 10; degree++) {
          // Comparing doubles with == is exact here because C is a copy of the literal 10.0 in the
          // list, not a computed value. Of the 50 rows, those for degrees 5, 8 and 10 at C 10 get
          // 10.1.
          const bool bumped = C == 10.0 && (degree == 5 || degree == 8 || degree == 10);
          rows.push_back({bumped ? 10.1 : C, double(degree), 0, kernel});
        }
      break;
    case WDS:
      // Four C values, three sigmas and four degrees give 48 rows, with the degree changing
      // fastest.
      for (double C : {0.01, 0.1, 1.0, 10.0})
        for (double sigma : {0.25, 0.5, 0.75})
          for (int degree = 3; degree <= 6; degree++) {
            // Holds for each of the three sigmas, so three rows carry 10.1.
            const bool bumped = C == 10.0 && degree == 5;
            rows.push_back({bumped ? 10.1 : C, double(degree), sigma, kernel});
          }
      break;
    case LI:
      for (double C : {0.01, 0.1, 1.0, 10.0, 100.0})
        for (int degree = 2; degree <= 4; degree++)
          for (double l : {2.0, 3.0, 4.0}) rows.push_back({C, double(degree), l, kernel});
      break;
    case SPECTRUM:
    case WILDCARD:
      for (double C : {0.01, 0.1, 1.0, 10.0, 100.0})
        for (double p2 : {1.0, 0.1})
          for (int k = 1; k <= 5; k++) {
            // Holds once for each p2, so the rows with C 10.1 are k 5 with p2 1.0 and k 5 with p2
            // 0.1.
            const bool bumped = C == 10.0 && k == 5;
            rows.push_back({bumped ? 10.1 : C, double(k), p2, kernel});
          }
      break;
    case MISMATCH:
      for (double C : {0.01, 0.1, 1.0, 10.0, 100.0})
        for (int k = 1; k <= 6; k++) {
          const bool bumped = C == 10.0 && (k == 3 || k == 6);
          rows.push_back({bumped ? 10.1 : C, double(k), 0, kernel});
        }
      break;
    case SMITHWATERMAN:
      // Delta is the outer of the two parameter loops, yet it is stored as p2 and mu as p1.
      // WriteRow and both print functions depend on that placement.
      for (double C : {0.01, 0.1, 1.0, 10.0})
        for (double delta : {1.0, 1.25, 1.5})
          for (double mu : {0.25, 0.5, 0.75}) {
            const bool bumped = C == 10.0 && mu == 0.75;
            rows.push_back({bumped ? 10.1 : C, mu, delta, kernel});
          }
      break;
  }
  // A kernel without a case gives an empty list. The search turns such kernels away before
  // calling, since it later reads grid[best] and needs at least one row.
  return rows;
}

// A fixed list of 22 rows that mixes kernels: 4 linear, 6 polynomial, 8 RBF and 4 sigmoid. The
// linear rows stand first, so they win ties against the others.
std::vector<GridRow> SvmKGrid() {
  return {
      {0.0001, 0, 0, LINEAR}, {0.01, 0, 0, LINEAR}, {0.1, 0, 0, LINEAR},    {1, 0, 0, LINEAR},
      {0.01, 2, 0, POLY},     {0.01, 3, 0, POLY},   {0.1, 2, 0, POLY},      {0.1, 3, 0, POLY},
      {1, 2, 0, POLY},        {1, 3, 0, POLY},      {0.0001, 0.1, 0, RBF},  {0.0001, 1, 0, RBF},
      {0.01, 0.1, 0, RBF},    {0.01, 1, 0, RBF},    {0.1, 0.1, 0, RBF},     {0.1, 1, 0, RBF},
      {1, 0.1, 0, RBF},       {1, 1, 0, RBF},       {0.1, 0.1, 0, SIGMOID}, {0.1, 1, 0, SIGMOID},
      {1, 0.1, 0, SIGMOID},   {1, 1, 0, SIGMOID}};
}

// Writes a row into the option record; fields of other kernels are not touched.
void WriteRow(GlobalParameters *params, const GridRow &row, bool svm_k) {
  params->c = row.C;
  // Outside SVM-k the record already holds this kernel, because the grid was built from it, so the
  // field needs no write.
  if (svm_k) params->kernel = row.kernel;
  // A LINEAR row matches no case and sets nothing beyond C.
  switch (row.kernel) {
    case POLY:
    case WD:
    case MISMATCH:
      // The cast loses nothing, as the grids hold small whole degrees and lengths such as 3.0.
      params->polynomial_degree = static_cast<int>(row.p1);
      break;
    case RBF:
    case SIGMOID:
      params->gamma = row.p1;
      break;
    case WDS:
    case LI:
    case SPECTRUM:
      params->polynomial_degree = static_cast<int>(row.p1);
      // The second value goes to gamma for these kernels, whereas WILDCARD below puts its second
      // value into r. A WDS row {0.1, 4, 0.25} sets c 0.1, degree 4 and gamma 0.25.
      params->gamma = row.p2;
      break;
    case SMITHWATERMAN:
      // Here gamma takes the first value, mu, and r the second, delta; no whole-number field is
      // written.
      params->gamma = row.p1;
      params->r = row.p2;
      break;
    case WILDCARD:
      params->polynomial_degree = static_cast<int>(row.p1);
      params->r = row.p2;
      break;
  }
}

// Prints the setting about to be scored and ends with a tab instead of a newline: the search
// prints the score on the same line once the folds are done.
void PrintProgressLine(const GridRow &row) {
  const char *name = kernel_names[row.kernel];
  // Used only in the cases whose first parameter is a whole number. For an RBF gamma of 0.1 it is
  // 0, and that case prints row.p1 instead.
  const int p1 = static_cast<int>(row.p1);
  switch (row.kernel) {
    case LINEAR:
      printf("Kernel = %s\tC = %8.4lf\t", name, row.C);
      break;
    case POLY:
      printf("Kernel = %s\tC = %8.4lf\t%s = %d\t", name, row.C, "Degree", p1);
      break;
    case MISMATCH:
      printf("Kernel = %s\tC = %8.4lf\t%s = %d\t", name, row.C, "k", p1);
      break;
    case RBF:
    case SIGMOID:
      printf("Kernel = %s\tC = %8.4lf\tGamma = %8.4lf\t", name, row.C, row.p1);
      break;
    case WD:
      printf("Kernel = %s\tC = %8.4lf\tDegree = %d\t", name, row.C, p1);
      break;
    case WDS:
      printf("Kernel = %s\tC = %8.4lf\tDegree = %d\tSigma = %8.4lf\t", name, row.C, p1, row.p2);
      break;
    case LI:
      printf("Kernel = %s\tC = %8.4lf\tDegree = %d\tGamma = %8.4lf\t", name, row.C, p1, row.p2);
      break;
    case SPECTRUM:
      printf("Kernel = %s\tC = %8.4lf\tK = %d\tGamma = %8.4lf\t", name, row.C, p1, row.p2);
      break;
    case SMITHWATERMAN:
      printf("Kernel = %s\tC = %8.4lf\tmu = %8.4lf\tDelta = %8.4lf\t", name, row.C, row.p1, row.p2);
      break;
    case WILDCARD:
      printf("Kernel = %s\tC = %8.4lf\tL = %d\tlambda = %8.4lf\t", name, row.C, p1, row.p2);
      break;
  }
}

// Writes the closing line for the chosen row. The stream is a parameter because the search sends
// the same line to the screen and to the output file under different progress levels.
void PrintResultLine(FILE *stream, const char *measure, double score, const GridRow &row) {
  const char *name = kernel_names[row.kernel];
  const int p1 = static_cast<int>(row.p1);
  switch (row.kernel) {
    case LINEAR:
      fprintf(stream, "Best parameters. %s %lf\tKernel: %s\tC: %lf\n", measure, score, name, row.C);
      break;
    case POLY:
    case MISMATCH:
      fprintf(stream, "Best parameters. %s %lf\tKernel: %s\tC: %5.2lf\t%s: %d\n", measure, score,
              name, row.C, row.kernel == POLY ? "Degree" : "k", p1);
      break;
    case RBF:
    case SIGMOID:
      fprintf(stream, "Best parameters. %s %lf\tKernel: %s\tC: %5.2lf\tGamma: %7.4lf\n", measure,
              score, name, row.C, row.p1);
      break;
    case WD:
      fprintf(stream, "Best parameters. %s %lf\tKernel: %s\tC: %5.2lf\tDegree: %d\n", measure,
              score, name, row.C, p1);
      break;
    case WDS:
    case LI:
      fprintf(stream, "Best parameters. %s %lf\tKernel: %s\tC: %5.2lf\tDegree: %d\tGamma: %lf\n",
              measure, score, name, row.C, p1, row.p2);
      break;
    case SPECTRUM:
      fprintf(stream, "Best parameters. %s %lf\tKernel: %s\tC: %5.2lf\tk: %d\tGamma: %lf\n",
              measure, score, name, row.C, p1, row.p2);
      break;
    case SMITHWATERMAN:
      fprintf(stream, "Best parameters. %s %lf\tKernel: %s\tC: %5.2lf\tmu: %8.4lf\tGamma: %lf\n",
              measure, score, name, row.C, row.p1, row.p2);
      break;
    case WILDCARD:
      fprintf(stream, "Best parameters. %s %lf\tKernel: %s\tC: %5.2lf\tk: %d\tlambda: %lf\n",
              measure, score, name, row.C, p1, row.p2);
      break;
  }
}

// The mean margin of the validation instances, NaN or infinite margins left out of
// the sum but not of the count (the learner-0 margin of the single-learner
// interface).
double ValidationMargin(svm_model *model, double **data, int *labels, int **index, int n,
                        int *features, int n_features, int n_classes) {
  double sum = 0;
  for (int i = 0; i < n; i++) {
    const double m = SupportVectorMachineMargin(model, data[i], labels[i], features, n_classes,
                                                n_features, index ? index[i] : nullptr);
    // One NaN added to the sum would make the whole row's score NaN, and such a score can never
    // win the comparison. Margins 1, NaN and 3 give 4 / 3, as the divisor still counts all three.
    if (std::isfinite(m)) sum += m;
  }
  // n is 0 when there are fewer instances than folds, and the test avoids dividing by it.
  return n > 0 ? sum / n : 0;
}

// The areas under the ROC and precision-recall curves of the validation instances
// scored by the positive-class probability margin, with iterated integration.
void ValidationAreas(svm_model *model, double **data, int *labels, int **index, int n,
                     int *features, int n_features, int positive_class, double *auroc,
                     double *auprc) {
  std::vector<double> pos, neg;
  for (int i = 0; i < n; i++) {
    double score = 0;
    // The score is handed back through the pointer, and the true label then decides which of the
    // two lists receives it.
    SupportVectorMachine2ClassOutput(model, data[i], n_features, &score, features, positive_class,
                                     index ? index[i] : nullptr);
    (labels[i] == positive_class ? pos : neg).push_back(score);
  }
  // The lists are sized by the label counts; one spare entry keeps data() valid
  // for an empty list. Both functions sort the lists in place, which leaves them the
  // same lists for the second.
  pos.push_back(0);
  neg.push_back(0);
  *auroc = ScoreListAUROC(labels, n, positive_class, false, false, nullptr, pos.data(), neg.data());
  *auprc = ScoreListAUPRC(labels, n, positive_class, false, nullptr, pos.data(), neg.data());
}

// The score of the chosen measure from the pooled confusion matrix and the sums.
double MeasureScore(GlobalParameters *params, int measure, int **confusion, int n_classes,
                    int positive_class, double auroc_sum, double auprc_sum, double margin_sum,
                    int folds) {
  // The summed measures are divided by the number of folds, including folds that were skipped and
  // added nothing. With 5 folds, one of them skipped and 0.9 in each of the others, the result is
  // 3.6 / 5 = 0.72.
  switch (measure) {
    case PERFORMANCE_AUROC:
      return auroc_sum / folds;
    case PERFORMANCE_AUPRC:
      return auprc_sum / folds;
    case PERFORMANCE_MARGIN:
      return margin_sum / folds;
    case PERFORMANCE_PRECISIONMACRO:
      OnErrorExit(kNotYetImplemented, "Metric for cross-validation of parameters");
    default:
      break;
  }
  // Sums the matrix pooled over the folds, so each counted instance weighs the same whichever fold
  // it was in. Predictions or labels outside the class range were not entered and are missing from
  // this total.
  int total = 0;
  for (int i = 0; i < n_classes; i++)
    for (int j = 0; j < n_classes; j++) total += confusion[i][j];
  // Nothing classified (every fold skipped): no measure to compute.
  if (total == 0) return 0;
  // The braces set every field to zero before the measure functions fill the record.
  PerformanceMeasures m{};
  PrintMulticlassMeasures(params, confusion, n_classes, total, nullptr, nullptr, &m);
  if (measure == PERFORMANCE_GMEAN || measure == PERFORMANCE_CC || measure == PERFORMANCE_F1) {
    // Without a positive class (-1) the first class stands in for it.
    const int p = positive_class == 1 ? 1 : 0;
    // The other class of the two. Rows of the matrix are true classes and columns predicted ones,
    // so with p = 1 and q = 0 the call passes the hits [1][1] and [0][0], then the false positives
    // [0][1] and the false negatives [1][0]. Indexing by 0 and 1 is valid because the search
    // refuses these measures unless there are two classes.
    const int q = (p + 1) % 2;
    PrintTwoClassMeasures(nullptr, nullptr, &m, confusion[p][p], confusion[q][q], confusion[q][p],
                          confusion[p][q]);
  }
  switch (measure) {
    case PERFORMANCE_ACCURACY:
      return m.accuracy;
    case PERFORMANCE_GMEAN:
      return m.g_mean;
    case PERFORMANCE_KAPPA:
      return m.kappa;
    case PERFORMANCE_RECALLMACRO:
      return m.recall_macro;
    case PERFORMANCE_RECALLMACROGMEAN:
      return m.recall_macro_gmean;
    case PERFORMANCE_AVERAGEACCURACY:
      return m.one_vs_rest_accuracy;
    case PERFORMANCE_F1MACRO:
      return m.f1_macro;
    case PERFORMANCE_CC:
      return m.cc;
    case PERFORMANCE_F1:
      return m.f1_score;
    case PERFORMANCE_CEN:
      return m.cen;
    case PERFORMANCE_F1MICRO:
      return m.f1_micro;
    case PERFORMANCE_MCC:
      return m.mcc;
    default:
      // A measure without a case scores 0 for every row, which leaves the first row of the grid as
      // the winner.
      return 0;
  }
}

}  // namespace

// Uses *params as its working record: each row is written there before training, which takes its
// settings from it, and the winner is written last. In between, every row goes through the same
// folds, so scores differ by the setting and not by the split. The caller's data, labels, mask and
// index rows are only referred to; the samples and fold arrays made here are released at the end.
void CrossValidatedParametersSupportVectorMachine(GlobalParameters *params, double **data, int n,
                                                  int *labels, int *features, int n_features,
                                                  int n_classes, int positive_class, int *subset,
                                                  int **sparse, bool svm_k) {
  const int measure = params->cross_validation_performance_measure;
  // Checked before any work is done, because MeasureScore reads the matrix as two by two for these
  // measures.
  if (n_classes != 2 &&
      (measure == PERFORMANCE_GMEAN || measure == PERFORMANCE_CC || measure == PERFORMANCE_F1))
    OnErrorExit(kInvalidArguments, "Two-class measure for multi-class problem");
  if (params->show_progress > 2) printf("\n");
  fflush(stdout);

  std::vector<GridRow> grid;
  // With svm_k the kernel in the record on entry plays no part; each row brings its own.
  if (svm_k) {
    grid = SvmKGrid();
  } else {
    const int kernel = params->kernel;
    if (kernel == HYBRID) OnErrorExit(kNotYetImplemented, "This kernel");
    // Returns before anything is allocated or written to the record. Together with the HYBRID test
    // it ensures that the grid below has rows.
    if (kernel == PRECOMPUTED || kernel < LINEAR || kernel > HYBRID) {
      if (params->show_progress > 0) printf("No hyper-parameters for %d kernel\n", kernel);
      return;
    }
    grid = KernelGrid(kernel);
  }

  // Sampling.
  int m = n;
  // m is the number of instances the mask lets through; the sampling test compares the sample size
  // with this number and not with n.
  if (subset != nullptr) {
    m = 0;
    for (int i = 0; i < n; i++)
      if (subset[i] != 0) m++;
  }
  const int s = params->sampling_size_for_cross_validation_of_hyper_parameters;
  double **sample_data = nullptr;
  int *sample_labels = nullptr;
  int sample_n = 0;
  double **n_data = nullptr;
  int *n_labels = nullptr;
  int **n_index = nullptr;
  double ***ext_str_data = nullptr;
  int **ext_str_labels = nullptr;
  int ***ext_str_index = nullptr;
  int *ext_str_list = nullptr;
  int **ext_str_positions = nullptr;
  int n_parts = 0;
  bool kmeans_sample = false;
  // The folds read through these use_ variables, which point at the caller's arrays or at a
  // sample. They own nothing, so the cleanup goes by the sample variables instead.
  double **use_data = data;
  int *use_labels = labels;
  int **use_index = sparse;
  int *use_subset = subset;
  int N = n;
  const int sampling = params->sampling_for_cross_validation_of_hyper_parameters;
  // Sampling takes place only when it makes the data smaller. A size of 100 with 80 selected
  // instances leaves all the data in use, as does a size of 0 or a method outside the range.
  if (s != 0 && s < m && sampling >= SAMPLINGMETHOD_NONE && sampling <= SAMPLINGMETHOD_STRATIFIED) {
    if (sampling == SAMPLINGMETHOD_NONE)
      OnErrorExit(kInvalidArguments, "None sampling and sampling size makes no sense");
    // The subset's instances, gathered as row references.
    const int gathered = subset != nullptr ? m : n;
    ALLOCATE(n_data, gathered);
    ALLOCATE(n_labels, gathered);
    if (sparse != nullptr) ALLOCATE(n_index, gathered);
    // k advances only on selected instances, so the result has no gaps and keeps the order. A mask
    // of 1, 0, 1 puts instance 0 at k 0 and instance 2 at k 1.
    for (int i = 0, k = 0; i < n; i++) {
      if (subset != nullptr && subset[i] == 0) continue;
      n_data[k] = data[i];
      n_labels[k] = labels[i];
      if (sparse != nullptr) n_index[k] = sparse[i];
      k++;
    }
    if (sampling == SAMPLINGMETHOD_KMEANS) {
      if (sparse != nullptr)
        OnErrorExit(kInvalidArguments, "K-Means sampling for sparse data is not adequate");
      if (params->stratified_sampling)
        kMeansStratifiedSample(params, &n_data, gathered, &n_labels, &sample_data, &sample_labels,
                               &sample_n, n_classes, n_features, s, nullptr, false);
      else
        kMeansSample(params, &n_data, gathered, &n_labels, &sample_data, &sample_labels, &sample_n,
                     n_classes, n_features, s, nullptr, false);
      // Tells the cleanup that the sample is a matrix with rows of its own, to be released by row
      // count.
      kmeans_sample = true;
      use_data = sample_data;
      use_labels = sample_labels;
      // K-means samples are dense, and index rows were refused above, so the folds run without
      // them.
      use_index = nullptr;
      N = sample_n;
    } else {
      // Division rounded up: n 1000 and s 300 give (1000 + 299) / 300 = 4 parts, each with room
      // for s instances.
      n_parts = (n + s - 1) / s;
      ALLOCATE(ext_str_data, n_parts);
      ALLOCATE(ext_str_labels, n_parts);
      ALLOCATE(ext_str_list, n_parts);
      ALLOCATE(ext_str_positions, n_parts);
      if (sparse != nullptr) ALLOCATE(ext_str_index, n_parts);
      for (int i = 0; i < n_parts; i++) {
        ALLOCATE(ext_str_data[i], s);
        ALLOCATE(ext_str_labels[i], s);
        ALLOCATE(ext_str_positions[i], s);
        if (sparse != nullptr) ALLOCATE(ext_str_index[i], s);
      }
      DataPartition(params, n_data, gathered, n_labels, nullptr, &n_parts, &ext_str_data,
                    &ext_str_list, &ext_str_labels, n_classes, &ext_str_positions, n_index,
                    sparse != nullptr ? &ext_str_index : nullptr, n_features, s, PARTITIONS_RANDOM,
                    params->stratified_sampling, nullptr);
      // The first part alone serves as the sample, although all parts are allocated and have to be
      // released.
      use_data = ext_str_data[0];
      use_labels = ext_str_labels[0];
      use_index = sparse != nullptr ? ext_str_index[0] : nullptr;
      N = ext_str_list[0];
    }
    // The sample was drawn from instances that had already passed the mask. The mask is indexed by
    // original position, so applying it to sample positions would drop the wrong instances.
    use_subset = nullptr;
  }

  // A fold count of zero or less becomes 1, which keeps the divisions by it defined.
  const int folds = params->cv_folds > 0 ? params->cv_folds : 1;
  // Rounded down, so a remainder is left out of validation. With N 103 and 5 folds, v is 20 and t
  // 83: positions 100 to 102 are never validated but take part in training in every fold.
  const int v = N / folds;
  const int t = N - v;
  double **data_v, **data_t;
  int *label_v, *label_t;
  int **index_v = nullptr, **index_t = nullptr;
  ALLOCATE(data_v, v);
  ALLOCATE(label_v, v);
  // t is the upper limit of a training part; the mask can leave fewer rows, and t_count holds the
  // number in use.
  ALLOCATE(data_t, t);
  ALLOCATE(label_t, t);
  if (use_index != nullptr) {
    ALLOCATE(index_v, v);
    ALLOCATE(index_t, t);
  }
  int **confusion;
  AllocateIntegerMatrix(&confusion, n_classes, n_classes);

  // Weighted sampling takes precedence: when both options are set, no undersampling is done here.
  const bool undersample = params->random_undersampling_for_training &&
                           !params->weighted_sampling_for_training && n_classes == 2;
  double best_score = kWorstScore;
  // If no score beats the starting value, as when each one is NaN, the first row is written back.
  size_t best = 0;
  for (size_t r = 0; r < grid.size(); r++) {
    WriteRow(params, grid[r], svm_k);
    if (params->show_progress > 2) PrintProgressLine(grid[r]);
    // Cleared once per row and not per fold, since the matrix gathers the predictions of all the
    // row's folds.
    ZeroIntegerMatrix(confusion, n_classes, n_classes);
    double margin_sum = 0, auroc_sum = 0, auprc_sum = 0;
    for (int f = 0; f < folds; f++) {
      for (int i = 0; i < v; i++) {
        // f * v + i stays below N, so the remainder changes nothing here. With N 0 both loops are
        // empty and the remainder is not computed.
        const int p = (f * v + i) % N;
        data_v[i] = use_data[p];
        label_v[i] = use_labels[p];
        if (use_index != nullptr) index_v[i] = use_index[p];
      }
      int t_count = 0;
      for (int i = 0; i < t; i++) {
        // Starts right behind the validation part and wraps. In the example of 103 instances, fold
        // 4 validates 80 to 99 and trains on 100, 101, 102 and then 0 to 79.
        const int p = (f * v + v + i) % N;
        if (use_subset != nullptr && use_subset[p] == 0) continue;
        data_t[t_count] = use_data[p];
        label_t[t_count] = use_labels[p];
        if (use_index != nullptr) index_t[t_count] = use_index[p];
        t_count++;
      }
      bool one_class = true;
      // Compares each label with the first. A single training row leaves one_class true, so it is
      // skipped like a part with equal labels.
      for (int i = 1; i < t_count && one_class; i++) one_class = label_t[i] == label_t[0];
      // A skipped fold enters neither the matrix nor the sums, yet MeasureScore still divides the
      // sums by all folds.
      if (t_count == 0 || one_class) continue;

      svm_model *model;
      if (undersample) {
        if (use_index != nullptr)
          OnErrorExit(kNotYetImplemented, "Temporal undersampling for training with sparse data");
        double **under_data;
        int *under_labels;
        int under_n;
        TemporalUndersampleDataForTraining(data_t, t_count, n_classes, label_t,
                                           static_cast<int>(params->random_undersampling_ratio),
                                           &under_data, &under_labels, &under_n, positive_class);
        model = TrainSupportVectorMachine(params, under_data, features, under_n, under_labels,
                                          n_features, nullptr, nullptr);
        FREE(under_data);
        FREE(under_labels);
      } else {
        model = TrainSupportVectorMachine(params, data_t, features, t_count, label_t, n_features,
                                          nullptr, index_t);
      }
      // A mask that selects no feature gives no model: the fold adds nothing.
      if (model == nullptr) continue;
      // Adds this fold's mean, so the final score is a mean of fold means.
      if (measure == PERFORMANCE_MARGIN)
        margin_sum +=
            ValidationMargin(model, data_v, label_v, index_v, v, features, n_features, n_classes);
      if (measure == PERFORMANCE_AUROC || measure == PERFORMANCE_AUPRC) {
        double auroc, auprc;
        ValidationAreas(model, data_v, label_v, index_v, v, features, n_features, positive_class,
                        &auroc, &auprc);
        if (measure == PERFORMANCE_AUROC) auroc_sum += auroc;
        if (measure == PERFORMANCE_AUPRC) auprc_sum += auprc;
      }
      // Runs for every measure, although MeasureScore returns before reading the matrix for the
      // margin and the two curve areas.
      for (int i = 0; i < v; i++) {
        const int predicted = SupportVectorMachineOutput(model, data_v[i], n_features, features,
                                                         index_v ? index_v[i] : nullptr, nullptr);
        // Both values index the matrix, so this test keeps the write inside it; an instance that
        // fails it is left out of the counts.
        if (label_v[i] >= 0 && label_v[i] < n_classes && predicted >= 0 && predicted < n_classes)
          confusion[label_v[i]][predicted]++;
      }
      // Each fold trains a new model, so it has to be released here before the next one replaces
      // the pointer.
      svm_free_and_destroy_model(&model);
    }
    const double score = MeasureScore(params, measure, confusion, n_classes, positive_class,
                                      auroc_sum, auprc_sum, margin_sum, folds);
    // Strictly greater keeps the earlier row on a tie, and a NaN score fails the comparison and is
    // passed over.
    if (score > best_score) {
      best_score = score;
      best = r;
    }
    if (params->show_progress > 2) {
      printf("%s: %7.5lf\n", performance[measure], score);
      fflush(stdout);
    }
  }

  // The record still holds the last row tried, so the winner has to be written again before
  // returning.
  WriteRow(params, grid[best], svm_k);
  if (params->show_progress > 2)
    PrintResultLine(stdout, performance[measure], best_score, grid[best]);
  // The file gets the line from progress level 1 on, the screen only from level 3.
  if (params->show_progress > 0 && params->output_file != nullptr)
    PrintResultLine(params->output_file, performance[measure], best_score, grid[best]);
  fflush(stdout);
  if (params->output_file != nullptr) fflush(params->output_file);

  FreeIntegerMatrix(&confusion, n_classes);
  FREE(data_v);
  FREE(label_v);
  FREE(data_t);
  FREE(label_t);
  if (index_v != nullptr) FREE(index_v);
  if (index_t != nullptr) FREE(index_t);
  // These rows were made for the sample, so they are released along with the array that points to
  // them.
  if (kmeans_sample) {
    FreeScalarMatrix(&sample_data, sample_n);
    FREE(sample_labels);
  }
  if (ext_str_data != nullptr) {
    // The inner arrays go first, since they are reached through the outer ones freed after the
    // loop.
    for (int i = 0; i < n_parts; i++) {
      FREE(ext_str_data[i]);
      FREE(ext_str_labels[i]);
      FREE(ext_str_positions[i]);
      if (ext_str_index != nullptr) FREE(ext_str_index[i]);
    }
    FREE(ext_str_data);
    FREE(ext_str_labels);
    FREE(ext_str_list);
    FREE(ext_str_positions);
    if (ext_str_index != nullptr) FREE(ext_str_index);
  }
  // Releases the array of references only; the rows it points to belong to the caller.
  if (n_data != nullptr) FREE(n_data);
  if (n_labels != nullptr) FREE(n_labels);
  if (n_index != nullptr) FREE(n_index);
}
