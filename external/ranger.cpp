// The external single-label entry and the `ranger` random forest.
#include "external/ranger.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/matrix.h"
#include "core/names.h"
#include "core/parameters.h"
#include "data/sampling.h"
#include "external/runner.h"
#include "external/shell.h"

namespace {

// Writes one space-separated row per instance under a header naming each column by its original
// position, so mask {1,0,1} gives "x1 x3 Class". Training and test files are written with the same
// mask and so get matching headers. A null mask or subset means that nothing is left out.
void WriteRangerFile(const std::string &path, double **data, int instances, const int *labels,
                     const int *subset, const int *feature_mask, int inputs) {
  FILE *f = fopen(path.c_str(), "w");
  if (f == nullptr) OnErrorExit(kFileError, "Cannot create training file for rotation forest");
  for (int k = 0; k < inputs; k++) {
    if (feature_mask == nullptr || feature_mask[k] != 0) fprintf(f, "x%d ", k + 1);
  }
  fprintf(f, "Class\n");
  for (int i = 0; i < instances; i++) {
    if (subset != nullptr && subset[i] == 0) continue;
    for (int k = 0; k < inputs; k++) {
      if (feature_mask == nullptr || feature_mask[k] != 0) fprintf(f, "%lf ", data[i][k]);
    }
    // Classes go out 1-based; the readers below subtract 1 again, so class 0 travels as 1 and
    // comes back as 0.
    fprintf(f, "%d\n", labels[i] + 1);
  }
  fclose(f);
}

// The command is taken by value, so the redirection stays out of the caller's string; the
// prediction command is reused later with an option appended. A failed run does not return to the
// caller: it ends the whole run with `message`.
void RunRanger(const GlobalParameters *params, std::string command, const char *message) {
  if (params->show_progress < 2) command += " >/dev/null 2>&1";
  if (!RunOutsideProgram(command, kUsualRule)) OnErrorExit(kUnspecifiedError, message);
}

// Reads one line (any length); false at the end of the file.
bool ReadLine(FILE *f, std::string *line) {
  // getline allocates the buffer and may do so even when it fails, hence the free on both
  // outcomes. The newline stays in `line`, which the "Tree %d:\n" comparison relies on; at the end
  // of the file `line` keeps its former content.
  char *buffer = nullptr;
  size_t size = 0;
  const ssize_t n = getline(&buffer, &size, f);
  if (n >= 0) line->assign(buffer, static_cast<size_t>(n));
  free(buffer);
  return n >= 0;
}

// Keeps a matrix column index within 0 .. classes - 1: with 3 classes, -1 becomes 0 and 4 becomes
// 2.
int ClampClass(int c, int classes) { return c < 0 ? 0 : c > classes - 1 ? classes - 1 : c; }

}  // namespace

void GetRandomForestConfusionMatrix(GlobalParameters *params, double **test_data,
                                    int test_instances, const int *test_labels, const int *subset,
                                    const int *feature_mask, int classes, int inputs,
                                    double **training_data, int training_instances,
                                    const int *training_labels, int **test_index,
                                    int **training_index, int **confusion, const char *prefix,
                                    double *average_margin, double *minimum_margin,
                                    double *margins) {
  // The writer walks dense rows of `inputs` values, so an index on either set is refused before a
  // file name is reserved.
  if (test_index != nullptr || training_index != nullptr) {
    OnErrorExit(kNotYetImplemented, "Random forest evaluation for sparse data");
  }
  // A reserved stem, so concurrent runs in one folder never share ranger's files;
  // all of them go on every path unless kept, the stem's own empty file in any case.
  ExchangeFiles reservation(false);
  const std::string p = ReserveExchangeStem(prefix);
  reservation.Add(p);
  const std::string training = p + ".RandomForest.training";
  const std::string test = p + ".RandomForest.test";
  const std::string prediction = p + ".prediction";
  ExchangeFiles exchange(params->external_classifiers_keep_files);
  // The names are registered before the first file is written, so that a failure halfway still
  // finds them on the list.
  for (const std::string &path :
       {training, test, prediction, p + ".confusion", p + ".forest", p + ".log"})
    exchange.Add(path);
  WriteRangerFile(training, training_data, training_instances, training_labels, subset,
                  feature_mask, inputs);
  int used = 0;
  for (int k = 0; k < inputs; k++) used += feature_mask == nullptr || feature_mask[k] != 0;
  // The cast truncates: 10 used features at 0.25 give 2, while 3 at 0.25 give 0, which is then
  // raised to 1. Features masked out do not count, because they are not in the file.
  int mtry = static_cast<int>(used * params->random_forest_percentage_of_features);
  if (mtry <= 0) mtry = 1;
  const int trees = params->random_forest_trees;
  const std::string q_prefix = ShellQuote(p);
  RunRanger(params,
            FormatText("ranger --file %s --depvarname Class --write --outprefix %s --ntree %d "
                       "--mtry %d --maxdepth %d",
                       ShellQuote(training).c_str(), q_prefix.c_str(), trees, mtry,
                       params->dt_maximum_depth),
            "Random forest training failed");
  // The test set is written without a subset: row i must stay test instance i, since predictions
  // are matched to test_labels by position alone.
  WriteRangerFile(test, test_data, test_instances, test_labels, nullptr, feature_mask, inputs);
  const std::string predict =
      FormatText("ranger --file %s --depvarname Class --predict %s --outprefix %s",
                 ShellQuote(test).c_str(), ShellQuote(p + ".forest").c_str(), q_prefix.c_str());
  RunRanger(params, predict, "Random forest testing failed");

  FILE *f = fopen(prediction.c_str(), "r");
  if (f == nullptr) OnErrorExit(kFileError, "Cannot open predictions file");
  std::string line;
  // Skips the heading line of the predictions file; the numbers follow in test order.
  ReadLine(f, &line);
  ZeroIntegerMatrix(confusion, classes, classes);
  for (int i = 0; i < test_instances; i++) {
    int value = 0;
    if (fscanf(f, "%d", &value) != 1) {
      fclose(f);
      OnErrorExit(kFileError, "Cannot open predictions file");
    }
    // Rows are actual classes and columns predicted ones; the subtraction undoes the 1-based class
    // written to the file.
    confusion[test_labels[i]][ClampClass(value - 1, classes)]++;
  }
  fclose(f);

  // Both addresses are needed for this second pass; `margins` alone does not start it.
  if (average_margin != nullptr && minimum_margin != nullptr) {
    int **votes;
    AllocateIntegerMatrix(&votes, test_instances, classes);
    ZeroIntegerMatrix(votes, test_instances, classes);
    // This run writes to the same predictions path, so the confusion matrix has to be counted
    // before it starts.
    RunRanger(params, predict + " --predall", "Random forest testing failed");
    f = fopen(prediction.c_str(), "r");
    if (f == nullptr) OnErrorExit(kFileError, "Cannot open prediction file");
    ReadLine(f, &line);
    // Expected layout after the heading: for each tree a "Tree j:" line counted from 0, one
    // prediction line per test instance, then one separator line. Checking the tag catches a block
    // that is too long or too short before its lines are counted as votes for the wrong instance.
    for (int j = 0; j < trees; j++) {
      if (!ReadLine(f, &line) || line != FormatText("Tree %d:\n", j)) {
        fclose(f);
        OnErrorExit(kFileError, "Error in tag of prediction file");
      }
      for (int i = 0; i < test_instances; i++) {
        if (!ReadLine(f, &line)) {
          fclose(f);
          OnErrorExit(kFileError, "Cannot open prediction file");
        }
        // Each tree adds exactly one vote per instance, so a finished row of `votes` sums to
        // `trees`.
        votes[i][ClampClass(atoi(line.c_str()) - 1, classes)]++;
      }
      // The separator's result is not checked, so the last block may end the file without one.
      ReadLine(f, &line);
    }
    fclose(f);
    double sum = 0.0;
    // Starts above any possible margin, as margins lie between -1 and 1.
    double minimum = 1e21;
    for (int i = 0; i < test_instances; i++) {
      const int actual = test_labels[i];
      int other = 0;
      for (int k = 0; k < classes; k++) {
        if (k != actual && votes[i][k] > other) other = votes[i][k];
      }
      // Votes for the actual class minus those of the strongest other class, as a share of the
      // trees: with 100 trees, 60 against 30 gives 0.3 and 20 against 70 gives -0.5. A negative
      // margin means that another class won.
      const double margin = static_cast<double>(votes[i][actual] - other) / trees;
      sum += margin;
      if (margin < minimum) minimum = margin;
      if (margins != nullptr) margins[i] = margin;
    }
    *average_margin = test_instances > 0 ? sum / test_instances : 0.0;
    *minimum_margin = minimum;
    FreeIntegerMatrix(&votes, test_instances);
  }

  // Comes after the margin pass, which still needs the test and forest files.
  exchange.Remove();
}

// Works on local pointers that first name the caller's full training set and are switched to the
// drawn sample when a limit applies, so both evaluators below are called the same way in either
// case. The test set is never sampled.
bool GetExternalClassifierConfusionMatrix(
    GlobalParameters *params, int method, double **test_data, int test_instances,
    const int *test_labels, const int *subset, const int *feature_mask, int classes, int inputs,
    double **training_data, int training_instances, const int *training_labels, int **test_index,
    int **training_index, int **confusion, const char *prefix, double *average_margin,
    double *minimum_margin, double *margins, int positive_class, double *positive_scores,
    double *negative_scores) {
  double **data = training_data;
  const int *labels = training_labels;
  int **index = training_index;
  const int *mask = subset;
  int n = training_instances;
  double **s_data = nullptr;
  int *s_labels = nullptr;
  int *list = nullptr;
  int **s_index = nullptr;
  int *s_subset = nullptr;
  const int limit = params->maximum_number_of_instances_for_training;
  // A limit of 0 means no limit, and a limit equal to the set size keeps the full set.
  const bool sampled = limit != 0 && limit < training_instances;
  if (sampled) {
    // `n` is what the sampler returns, not the limit itself. `list` gives each drawn instance's
    // position in the full set, and `s_index` is requested only for sparse training data.
    n = StratifiedRandomSample(training_data, training_instances, training_labels, &s_data,
                               &s_labels, limit, classes, &list, training_index,
                               training_index != nullptr ? &s_index : nullptr);
    data = s_data;
    labels = s_labels;
    index = s_index;
    if (subset != nullptr) {
      // The mask describes the full set: each drawn instance keeps its own entry.
      ALLOCATE(s_subset, n);
      // With list {4, 0}, s_subset[0] is subset[4] and s_subset[1] is subset[0].
      for (int j = 0; j < n; j++) s_subset[j] = subset[list[j]];
      mask = s_subset;
    }
  }
  bool result = true;
  if (method == EXTERNAL_RANDOMFOREST && params->use_ranger_for_random_forest) {
    GetRandomForestConfusionMatrix(
        params, test_data, test_instances, test_labels, mask, feature_mask, classes, inputs, data,
        n, labels, test_index, index, confusion, prefix, average_margin, minimum_margin, margins);
  } else {
    result = GetConfusionMatrixWithPython(
        params, test_data, test_instances, test_labels, mask, feature_mask, classes, inputs, data,
        n, labels, test_index, index, confusion, prefix, average_margin, minimum_margin, margins,
        method, positive_class, positive_scores, negative_scores);
  }
  // The evaluators read the sample through `data`, `labels`, `index` and `mask`, so it can be
  // released only once they have returned.
  if (sampled) {
    FREE(s_data);
    FREE(s_labels);
    FREE(list);
    if (s_index != nullptr) FREE(s_index);
    if (s_subset != nullptr) FREE(s_subset);
  }
  return result;
}
