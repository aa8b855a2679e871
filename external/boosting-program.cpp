// The outside boosting program on one-vs-all and one-vs-one decompositions.
#include "external/boosting-program.h"

#include <cstdio>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/matrix.h"
#include "core/names.h"
#include "core/parameters.h"
#include "ensembles/csbboost.h"
#include "external/dense-writer.h"
#include "external/shell.h"

namespace {

// The four files and the command of one boosting method.
struct BoostingRun {
  std::string stem;  // the reserved base name the files are named from
  std::string training;
  std::string test;
  // One-vs-one reads its votes from this file and one-vs-all reads its scores from the
  // probabilities file. The command names both in either case, so both are recorded for removal.
  std::string predictions;
  std::string probabilities;
  std::string command;
  // CSBBoostXG: the training set is rebalanced first and both files are written
  // blank-separated, class last, without header.
  bool balanced = false;
};

// Names the files and builds the command (the same for every class or pair).
BoostingRun ChooseBoostingRun(const GlobalParameters *params, int method, const char *prefix,
                              int inputs) {
  const char *stem = nullptr;
  const char *program = nullptr;  // the `boosting` algorithm name
  // The two forms of an algorithm get the same program name and differ in the file stem alone. The
  // program is not told which decomposition it serves, because the callers split the problem and
  // hand it plain two-class files.
  switch (method) {
    case EXTERNAL_LPBOOST_OVA:
      stem = "lpova";
      program = "LPBoost";
      break;
    case EXTERNAL_LPBOOST_OVO:
      stem = "lpovo";
      program = "LPBoost";
      break;
    case EXTERNAL_GRAPHSEPBOOST_OVA:
      stem = "grova";
      program = "GraphSepBoost";
      break;
    case EXTERNAL_GRAPHSEPBOOST_OVO:
      stem = "grovo";
      program = "GraphSepBoost";
      break;
    case EXTERNAL_MLPBOOST_OVA:
      stem = "mlpova";
      program = "MLPBoost";
      break;
    case EXTERNAL_MLPBOOST_OVO:
      stem = "mlpovo";
      program = "MLPBoost";
      break;
    case EXTERNAL_CERLPBOOST_OVA:
      stem = "cerlpova";
      program = "CERLPBoost";
      break;
    case EXTERNAL_CERLPBOOST_OVO:
      stem = "cerlpovo";
      program = "CERLPBoost";
      break;
    case EXTERNAL_ERLPBOOST_OVA:
      stem = "erlova";
      program = "ERLPBoost";
      break;
    case EXTERNAL_ERLPBOOST_OVO:
      stem = "erlpovo";
      program = "ERLPBoost";
      break;
    case EXTERNAL_SOFTBOOST_OVA:
      stem = "softova";
      program = "SoftBoost";
      break;
    case EXTERNAL_SOFTBOOST_OVO:
      stem = "softovo";
      program = "SoftBoost";
      break;
    case EXTERNAL_TOTALBOOST_OVA:
      stem = "totalova";
      program = "TotalBoost";
      break;
    case EXTERNAL_TOTALBOOST_OVO:
      stem = "totalovo";
      program = "TotalBoost";
      break;
    case EXTERNAL_ADABOOSTV_OVA:
      stem = "adaova";
      program = "AdaBoostV";
      break;
    case EXTERNAL_ADABOOSTV_OVO:
      stem = "adaovo";
      program = "AdaBoostV";
      break;
    case EXTERNAL_SMOOTHBOOST_OVA:
      stem = "smoothova";
      program = "SmoothBoost";
      break;
    case EXTERNAL_SMOOTHBOOST_OVO:
      stem = "smoothovo";
      program = "SmoothBoost";
      break;
    case EXTERNAL_MADABOOST_OVA:
      stem = "madaova";
      program = "MadaBoost";
      break;
    case EXTERNAL_MADABOOST_OVO:
      stem = "madapovo";
      program = "MadaBoost";
      break;
    case EXTERNAL_GBM_OVA:
      stem = "gbmova";
      program = "GBM";
      break;
    case EXTERNAL_GBM_OVO:
      stem = "gbmovo";
      program = "GBM";
      break;
    case EXTERNAL_CSBBOOSTXG_OVA:
    case EXTERNAL_CSBBOOSTXG_OVO:
      // Both forms share the one-vs-all stem.
      stem = "csbbova";
      break;
    default:
      OnErrorExit(kUnspecifiedError, "Ensemble not given by Rust");
  }
  BoostingRun run;
  // A reserved stem: concurrent runs in one folder never share the files.
  run.stem = ReserveExchangeStem(prefix);
  // With the prefix "out" and a reserved stem "out.Ab12Cd", LPBoost one-vs-all trains on
  // "out.Ab12Cd.lpova.training.csv". The names hold no class or pair number, so each two-class run
  // overwrites the files of the run before it.
  const std::string base = run.stem + "." + stem;
  run.training = base + ".training.csv";
  run.test = base + ".test.csv";
  run.predictions = base + ".test.preds";
  run.probabilities = base + ".test.probs";
  // The CSBBoostXG cases leave the program name null, and that null selects the other script here.
  // A new `boosting` method must therefore set both the stem and the program, or it would be run
  // as CSBBoostXG.
  if (program == nullptr) {
    // This flag must go together with the runxgboost.py command: SaveRunFiles reads it to choose
    // the blank-separated layout, while the `boosting` command goes with the comma-separated one.
    run.balanced = true;
    run.command = FormatText("runxgboost.py -r %s %s %d %d %d -preds %s -probs %s",
                             ShellQuote(run.training).c_str(), ShellQuote(run.test).c_str(), 2,
                             params->ensemble_size, inputs, ShellQuote(run.predictions).c_str(),
                             ShellQuote(run.probabilities).c_str());
  } else {
    run.command = FormatText("boosting %s %s %s %s %s", program, ShellQuote(run.training).c_str(),
                             ShellQuote(run.test).c_str(), ShellQuote(run.predictions).c_str(),
                             ShellQuote(run.probabilities).c_str());
  }
  return run;
}

// CSBBoostXG's training file: the instances of the mask (all without one), their
// +1 labels as 1 and the others as 0, the values times the feature mask,
// rebalanced by CreateCSBBoostDataset and written blank-separated, class last.
void SaveBalancedTrainingFile(const GlobalParameters *params, double **data, int n,
                              const int *plus_minus, const int *subset, const int *feature_mask,
                              int inputs, const char *path) {
  std::vector<double> values;
  std::vector<double *> rows;
  std::vector<int> labels;
  // Room for all instances is an upper bound, since the mask may leave some out. A problem without
  // inputs still reserves n places, which is harmless because nothing is pushed then.
  values.reserve(static_cast<size_t>(n) * (inputs > 0 ? inputs : 1));
  for (int i = 0; i < n; i++) {
    if (subset != nullptr && subset[i] == 0) continue;
    for (int f = 0; f < inputs; f++)
      values.push_back(feature_mask != nullptr ? data[i][f] * feature_mask[f] : data[i][f]);
    // The labels are pushed for kept instances alone, so their number is the number of rows in
    // `values`. That is where the count below comes from.
    labels.push_back(plus_minus[i] > 0 ? 1 : 0);
  }
  const int count = static_cast<int>(labels.size());
  // Row pointers are taken after the last push_back, because growth of the vector could move the
  // buffer and leave earlier pointers dangling. With 3 inputs, row 2 starts at element 6.
  for (int i = 0; i < count; i++) rows.push_back(values.data() + static_cast<size_t>(i) * inputs);
  double **b_data;
  int *b_labels, b_n;
  CreateCSBBoostDataset(params, rows.data(), count, labels.data(), inputs, &b_data, &b_labels,
                        &b_n);
  // Both mask arguments are null on purpose. The values were already multiplied by the feature
  // mask, and the rebalanced rows no longer line up with the indices of the subset mask.
  SaveCSVFormat(b_data, b_n, inputs, b_labels, nullptr, nullptr, path, false, false, false,
                nullptr);
  // The rebalanced rows, the row array and the labels come from CreateCSBBoostDataset and are
  // released here. The input rows belong to the local vectors and must not be freed by hand.
  for (int i = 0; i < b_n; i++) FREE(b_data[i]);
  FREE(b_data);
  FREE(b_labels);
}

// The training and test files of one two-class run.
void SaveRunFiles(const GlobalParameters *params, const BoostingRun &run, double **training_data,
                  int training_instances, const int *t_labels, const int *subset,
                  const int *feature_mask, double **test_data, int test_instances,
                  const int *g_labels, int inputs, const std::string &header) {
  if (run.balanced) {
    SaveBalancedTrainingFile(params, training_data, training_instances, t_labels, subset,
                             feature_mask, inputs, run.training.c_str());
    // The test set is neither rebalanced nor filtered, since the callers expect one result per
    // test instance in the original order. It does get the feature mask, so that its columns match
    // those of the training file.
    SaveCSVFormat(test_data, test_instances, inputs, g_labels, feature_mask, nullptr,
                  run.test.c_str(), false, false, false, nullptr);
    return;
  }
  // The subset mask applies to the training file only. The test file below gets null in that
  // place, which keeps all its instances and so the pairing of result lines with test indices.
  SaveCSVFormat(training_data, training_instances, inputs, t_labels, feature_mask, subset,
                run.training.c_str(), true, false, true, header.c_str());
  SaveCSVFormat(test_data, test_instances, inputs, g_labels, feature_mask, nullptr,
                run.test.c_str(), true, false, true, header.c_str());
}

std::string CsvHeader(int inputs) {
  // The class name comes first because these files carry the class in the first column. Three
  // inputs give "class,f1,f2,f3", and zero inputs give "class" alone.
  std::string header = "class";
  for (int f = 1; f <= inputs; f++) header += FormatText(",f%d", f);
  return header;
}

// Records the run's files for removal: the data and result files unless kept, the
// reserved stem in any case; all of them also when the run ends on a fatal error.
void AddBoostingFiles(const BoostingRun &run, ExchangeFiles *exchange, ExchangeFiles *reservation) {
  // The names are recorded before the first file is written, so a failure in any later run already
  // finds them on the list. Recording once is enough because all runs use the same names.
  for (const std::string *path : {&run.training, &run.test, &run.predictions, &run.probabilities})
    exchange->Add(*path);
  reservation->Add(run.stem);
}

void RunBoostingCommand(const BoostingRun &run) {
  // The exit is fatal for the whole decomposition: one failed class or pair would leave a gap in
  // the scores or votes, and the confusion matrix could not be filled from them.
  if (!RunOutsideProgram(run.command, kFamilyRule))
    OnErrorExit(kUnspecifiedError, "Rust learning method failed");
}

// A result file that is missing, short or not numeric ends the run (the files go
// with OnErrorExit).
[[noreturn]] void EndWithResultFileError(FILE *f) {
  // The pointer is null when the file could not be opened and open when a value could not be read,
  // so the close has to be conditional.
  if (f != nullptr) fclose(f);
  OnErrorExit(kFileError, "Cannot open probabilities file");
}

void ZeroMargins(double *average_margin, double *minimum_margin) {
  // These methods compute no margins. Zero keeps a caller from reading a leftover value, and
  // either pointer may be null when the caller does not want it.
  if (average_margin != nullptr) *average_margin = 0.0;
  if (minimum_margin != nullptr) *minimum_margin = 0.0;
}

}  // namespace

void GetConfusionMatrixWithRustOVA(GlobalParameters *params, double **test_data, int test_instances,
                                   const int *test_labels, const int *subset,
                                   const int *feature_mask, int classes, int inputs,
                                   double **training_data, int training_instances,
                                   const int *training_labels, int **confusion, const char *prefix,
                                   double *average_margin, double *minimum_margin,
                                   double * /*margins*/, int method) {
  const BoostingRun run = ChooseBoostingRun(params, method, prefix, inputs);
  ExchangeFiles exchange(params->external_classifiers_keep_files), reservation(false);
  // This comes ahead of the loop so that the files of the first class are already covered if its
  // command fails.
  AddBoostingFiles(run, &exchange, &reservation);
  double **scores;
  AllocateScalarMatrix(&scores, test_instances, classes);
  int *t_labels;
  int *g_labels;
  ALLOCATE(t_labels, training_instances);
  ALLOCATE(g_labels, test_instances);
  const std::string header = CsvHeader(inputs);
  for (int k = 0; k < classes; k++) {
    // The labels are rewritten for each class over the full training set, and the subset mask is
    // applied later while writing. Labels 0, 2, 1, 2 with k = 2 become -1, 1, -1, 1.
    for (int i = 0; i < training_instances; i++) t_labels[i] = training_labels[i] == k ? 1 : -1;
    for (int i = 0; i < test_instances; i++) g_labels[i] = test_labels[i] == k ? 1 : -1;
    SaveRunFiles(params, run, training_data, training_instances, t_labels, subset, feature_mask,
                 test_data, test_instances, g_labels, inputs, header);
    RunBoostingCommand(run);
    // The scores must be read before the next class starts, since its command writes to the same
    // file name. Column k of the score matrix keeps them until all classes are done.
    FILE *f = fopen(run.probabilities.c_str(), "r");
    if (f == nullptr) EndWithResultFileError(f);
    for (int i = 0; i < test_instances; i++) {
      if (fscanf(f, "%lf", &scores[i][k]) != 1) EndWithResultFileError(f);
    }
    fclose(f);
  }
  exchange.Remove();
  ZeroIntegerMatrix(confusion, classes, classes);
  for (int i = 0; i < test_instances; i++) {
    int best = 0;
    for (int k = 1; k < classes; k++) {
      // The strict comparison keeps the earlier class on equal scores: 0.2, 0.7, 0.7 gives class
      // 1. With a single class the loop does not run and class 0 is predicted.
      if (scores[i][k] > scores[i][best]) best = k;
    }
    confusion[test_labels[i]][best]++;
  }
  ZeroMargins(average_margin, minimum_margin);
  FREE(t_labels);
  FREE(g_labels);
  FreeScalarMatrix(&scores, test_instances);
}

void GetConfusionMatrixWithRustOVO(GlobalParameters *params, double **test_data, int test_instances,
                                   const int *test_labels, const int *subset,
                                   const int *feature_mask, int classes, int inputs,
                                   double **training_data, int training_instances,
                                   const int *training_labels, int **confusion, const char *prefix,
                                   double *average_margin, double *minimum_margin,
                                   double * /*margins*/, int method) {
  const BoostingRun run = ChooseBoostingRun(params, method, prefix, inputs);
  ExchangeFiles exchange(params->external_classifiers_keep_files), reservation(false);
  AddBoostingFiles(run, &exchange, &reservation);
  int **votes;
  AllocateIntegerMatrix(&votes, test_instances, classes);
  ZeroIntegerMatrix(votes, test_instances, classes);
  int *t_labels;
  int *g_labels;
  double **t_data;
  // It stays null when there is no subset mask, because SaveRunFiles takes null as "use all
  // instances".
  int *t_subset = nullptr;
  ALLOCATE(t_labels, training_instances);
  ALLOCATE(g_labels, test_instances);
  ALLOCATE(t_data, training_instances);
  if (subset != nullptr) ALLOCATE(t_subset, training_instances);
  // A test instance may belong to neither class of a pair, so there is no true label to write. The
  // constant column fills the format, and the confusion matrix uses test_labels instead.
  for (int i = 0; i < test_instances; i++) g_labels[i] = 1;
  const std::string header = CsvHeader(inputs);
  // Four classes give the six pairs (1,0), (2,0), (2,1), (3,0), (3,1) and (3,2), so the outside
  // program runs classes * (classes - 1) / 2 times.
  for (int a = 1; a < classes; a++) {
    for (int b = 0; b < a; b++) {
      int n = 0;
      for (int i = 0; i < training_instances; i++) {
        if (training_labels[i] != a && training_labels[i] != b) continue;
        // Just the row pointer is copied. The values still belong to the caller, which is why the
        // cleanup frees the pointer array and not its rows.
        t_data[n] = training_data[i];
        t_labels[n] = training_labels[i] == a ? 1 : -1;
        // The mask is packed in step with the rows, so that t_subset[n] still speaks of t_data[n]
        // after the other classes have been skipped.
        if (t_subset != nullptr) t_subset[n] = subset[i];
        n++;
      }
      SaveRunFiles(params, run, t_data, n, t_labels, t_subset, feature_mask, test_data,
                   test_instances, g_labels, inputs, header);
      RunBoostingCommand(run);
      FILE *f = fopen(run.predictions.c_str(), "r");
      if (f == nullptr) EndWithResultFileError(f);
      for (int i = 0; i < test_instances; i++) {
        double value = 0.0;
        // GBM writes real numbers, which "%d" would cut at the point: "0.7" would read as 0 and
        // the next read would fail on ".7".
        if (method == EXTERNAL_GBM_OVO) {
          if (fscanf(f, "%lf", &value) != 1) EndWithResultFileError(f);
        } else {
          int vote = 0;
          if (fscanf(f, "%d", &vote) != 1) EndWithResultFileError(f);
          value = vote;
        }
        // For the pair (2, 0) a value of 0.3 is a vote for class 2, while 0 or -1 is a vote for
        // class 0.
        votes[i][value > 0 ? a : b]++;
      }
      fclose(f);
    }
  }
  exchange.Remove();
  ZeroIntegerMatrix(confusion, classes, classes);
  for (int i = 0; i < test_instances; i++) {
    int best = 0;
    for (int k = 1; k < classes; k++) {
      if (votes[i][k] > votes[i][best]) best = k;
    }
    confusion[test_labels[i]][best]++;
  }
  ZeroMargins(average_margin, minimum_margin);
  FREE(t_labels);
  FREE(g_labels);
  FREE(t_data);
  if (t_subset != nullptr) FREE(t_subset);
  FreeIntegerMatrix(&votes, test_instances);
}
