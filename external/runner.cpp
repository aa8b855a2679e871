// The single-label external runner and its two small writers.
#include "external/runner.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/matrix.h"
#include "core/names.h"
#include "core/parameters.h"
#include "data/svm-export.h"
#include "external/arff-writer.h"
#include "external/boosting-program.h"
#include "external/command-table.h"
#include "external/dense-writer.h"
#include "external/shell.h"

namespace {

// Runs the command through the shell with a CPU-time limit on the started command
// only. Returns false, after reporting on standard error, when the limit cannot
// be set; otherwise stores the wait status.
bool RunWithTimeLimit(const std::string &command, long seconds, int *wait_status) {
  // The pipe tells a failed setrlimit apart from a failed command: the child sends errno through
  // it on failure and closes it unused on success. The parent thus reads either a whole int or an
  // immediate end of file.
  int fds[2];
  if (pipe(fds) != 0) {
    perror("Failed to set time limit");
    return false;
  }
  // Pushes out text already printed, so it appears ahead of what the command prints.
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    perror("Failed to set time limit");
    return false;
  }
  if (pid == 0) {
    close(fds[0]);
    struct rlimit limit;
    // The limit counts CPU seconds, not elapsed time, so a command that sleeps is not stopped by
    // it. With the hard limit equal to the soft one, an unprivileged command cannot raise it
    // again; the limit survives exec and is inherited by the shell's children.
    limit.rlim_cur = static_cast<rlim_t>(seconds);
    limit.rlim_max = static_cast<rlim_t>(seconds);
    if (setrlimit(RLIMIT_CPU, &limit) != 0) {
      const int error = errno;
      if (write(fds[1], &error, sizeof error) < 0) _exit(127);
      _exit(127);
    }
    // Must be closed before exec: the shell would otherwise inherit the write end, and the
    // parent's read would block until the command had ended.
    close(fds[1]);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
    // Reached only when exec itself fails; 127 is the status a shell gives for a command not
    // found. _exit leaves the stdio buffers copied from the parent unflushed.
    _exit(127);
  }
  // The parent's own copy of the write end has to go too, or the read below would never see the
  // end of the file.
  close(fds[1]);
  int error = 0;
  const ssize_t got = read(fds[0], &error, sizeof error);
  close(fds[0]);
  int status = 0;
  // Retries when a signal interrupts the wait. The child is reaped before the limit error is
  // looked at, so no zombie is left on that path either.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (got == static_cast<ssize_t>(sizeof error)) {
    fprintf(stderr, "Failed to set time limit: %s\n", strerror(error));
    return false;
  }
  *wait_status = status;
  return true;
}

// Picks the file format, with the first match winning: ARFF for the Weka kind, SVM text as soon as
// either set is sparse, then the two CSV variants. The test set is always written whole, because
// the predictions are later matched to test_labels by row number.
void WriteDataFiles(const ExternalCommand &c, double **test_data, int test_instances,
                    const int *test_labels, const int *subset, const int *feature_mask, int classes,
                    int inputs, double **training_data, int training_instances,
                    const int *training_labels, int **test_index, int **training_index) {
  if (c.kind == EXTERNAL_CASE_WEKA) {
    SaveDatasetAsARFFForSampling(c.training.c_str(), inputs, training_data, training_instances,
                                 training_index, training_labels, classes);
    SaveDatasetAsARFFForSampling(c.test.c_str(), inputs, test_data, test_instances, test_index,
                                 test_labels, classes);
    return;
  }
  if (training_index != nullptr || test_index != nullptr) {
    // A set that is dense while the other is sparse still goes out in SVM text
    // form, through the dense SVM text writer: its rows have no index to follow.
    if (training_index != nullptr) {
      SaveSVMTextData(training_data, training_index, training_labels, training_instances,
                      c.training.c_str());
    } else {
      SaveSVMTextFormat(training_data, training_instances, inputs, training_labels, nullptr,
                        nullptr, c.training.c_str());
    }
    if (test_index != nullptr) {
      SaveSVMTextData(test_data, test_index, test_labels, test_instances, c.test.c_str());
    } else {
      SaveSVMTextFormat(test_data, test_instances, inputs, test_labels, nullptr, nullptr,
                        c.test.c_str());
    }
    return;
  }
  if (c.kind == EXTERNAL_CASE_ABCBOOST) {
    SaveCSVFormat(training_data, training_instances, inputs, training_labels, feature_mask, subset,
                  c.training.c_str(), true, false, true, nullptr);
    SaveCSVFormat(test_data, test_instances, inputs, test_labels, feature_mask, nullptr,
                  c.test.c_str(), false, true, true, nullptr);
    return;
  }
  // Both files take the same feature mask, so their columns agree, but only the training file
  // takes the subset.
  SaveCSVFormat(training_data, training_instances, inputs, training_labels, feature_mask, subset,
                c.training.c_str(), false, false, false, nullptr);
  SaveCSVFormat(test_data, test_instances, inputs, test_labels, feature_mask, nullptr,
                c.test.c_str(), false, false, false, nullptr);
}

// Runs training and then prediction, and renames the results to the .preds and .probs names that
// the rest of the runner reads for every kind. A failure in either program shows up later: without
// a prediction file there is nothing to rename, and the runner returns false on the missing
// .preds.
void RunAbcBoost(const ExternalCommand &c) {
  // The abcboost programs' exit status is not examined.
  RunShellCommand(c.command);
  RunShellCommand(c.prediction_command);
  // The model is deleted only after the prediction command has finished.
  remove((c.training + "_" + c.model + ".model").c_str());
  remove((c.training + "_" + c.model + ".trainlog").c_str());
  remove((c.test + "_" + c.model + ".testlog").c_str());
  rename((c.test + "_" + c.model + ".prediction").c_str(), (c.test + ".preds").c_str());
  rename((c.test + "_" + c.model + ".probability").c_str(), (c.test + ".probs").c_str());
}

// Kept as a string and written with fputs because this box-drawing character does not fit in one
// char.
const char *const kRule = "\u2500";

// Copies the tree file between two rules of equal width: 21 characters, the 20-character title and
// 23 more make 64, the length of the closing rule. Changing the title means adjusting these
// counts.
void CopyTree(FILE *out, const std::string &path) {
  FILE *f = fopen(path.c_str(), "r");
  if (f == nullptr) OnErrorExit(kFileError, "Cannot open tree file");
  for (int i = 0; i < 21; i++) fputs(kRule, out);
  fputs(" CART DECISION TREE ", out);
  for (int i = 0; i < 23; i++) fputs(kRule, out);
  fputc('\n', out);
  // Not a limit on line length: fgets hands over a longer line in pieces, which are written back
  // to back.
  char line[31268];
  while (fgets(line, sizeof line, f) != nullptr) fputs(line, out);
  for (int i = 0; i < 64; i++) fputs(kRule, out);
  fputc('\n', out);
  fclose(f);
  remove(path.c_str());
}

// `format` holds the literal text expected before the number and a single %lf; `line` is the
// output format, also with a single %lf. fscanf returns 1 only if the text matches and a number
// follows, so a differently worded file ends the run like a missing one.
void ReportNodes(FILE *out, const std::string &path, const char *format, const char *line) {
  FILE *f = fopen(path.c_str(), "r");
  if (f == nullptr) OnErrorExit(kFileError, "Cannot open number of nodes info file");
  double nodes = 0.0;
  const int read = fscanf(f, format, &nodes);
  fclose(f);
  // A node file without its number is as useless as a missing one.
  if (read != 1) OnErrorExit(kFileError, "Cannot open number of nodes info file");
  fprintf(out, line, nodes);
  remove(path.c_str());
}

// Reads the .probs file as one row per test instance with one number per class, and derives
// margins, two-class scores or both from it. Each result is produced only when both of its
// addresses are given.
void ReadMarginsAndScores(const ExternalCommand &c, int test_instances, const int *test_labels,
                          int classes, double *average_margin, double *minimum_margin,
                          double *margins, int positive_class, double *positive_scores,
                          double *negative_scores) {
  const bool want_margins = average_margin != nullptr && minimum_margin != nullptr;
  const bool want_scores = positive_scores != nullptr && negative_scores != nullptr;
  if (!want_margins && !want_scores) return;
  // Missing entries (a missing or short file) count as 0.
  std::vector<std::vector<double>> p(test_instances, std::vector<double>(classes, 0.0));
  FILE *f = fopen((c.test + ".probs").c_str(), "r");
  const bool have_file = f != nullptr;
  if (have_file) {
    bool ok = true;
    // Reading stops at the first entry that is not a number; that entry's row and the later ones
    // keep 0 in whatever was not read.
    for (int i = 0; i < test_instances && ok; i++) {
      for (int k = 0; k < classes && ok; k++) ok = fscanf(f, "%lf", &p[i][k]) == 1;
    }
    fclose(f);
  }
  if (want_margins) {
    double sum = 0.0;
    double minimum = 1e21;
    for (int i = 0; i < test_instances; i++) {
      const int actual = test_labels[i];
      double other = 0.0;
      for (int k = 0; k < classes; k++) {
        if (k != actual && p[i][k] > other) other = p[i][k];
      }
      // The actual class's value minus the largest other one: for 0.2 0.5 0.3 the margin is 0.2
      // when class 1 is actual and -0.3 when class 0 is. Without a file every margin is 0.
      const double margin = !have_file ? 0.0 : p[i][actual] - other;
      sum += margin;
      if (margin < minimum) minimum = margin;
      if (margins != nullptr) margins[i] = margin;
    }
    *average_margin = !have_file || test_instances == 0 ? 0.0 : sum / test_instances;
    *minimum_margin = !have_file ? 0.0 : minimum;
  }
  if (want_scores) {
    // Separate counters pack the scores by actual class, so the position in either array is not
    // the test index. The caller's arrays need room for as many scores as there are test instances
    // of that side.
    int np = 0;
    int nn = 0;
    for (int i = 0; i < test_instances; i++) {
      // With two classes, (positive_class + 1) % 2 is the other class: for 0.3 0.7 and positive
      // class 1 the score is 0.7 - 0.3 = 0.4. A single class has no opponent and scores 0.
      const double score =
          classes >= 2 ? p[i][positive_class] - p[i][(positive_class + 1) % 2] : 0.0;
      if (test_labels[i] == positive_class) {
        positive_scores[np++] = score;
      } else {
        negative_scores[nn++] = score;
      }
    }
  }
}

// The parameters file is optional, so its absence is silent, while one that exists but cannot be
// opened ends the run. Only its first line is echoed, up to 999 characters, and an empty file
// prints an empty value. The file is removed even when exchange files are kept.
void EchoParameters(FILE *out, const ExternalCommand &c, int method) {
  const char *tag = ExternalMethodTag(method);
  // Has to be built exactly as in the `reports` list of GetConfusionMatrixWithPython, null tag
  // included, or the cleanup there would miss the file.
  const std::string path = c.training + "." + (tag != nullptr ? tag : "") + ".parameters";
  if (access(path.c_str(), F_OK) != 0) return;
  FILE *f = fopen(path.c_str(), "r");
  if (f == nullptr) OnErrorExit(kFileError, "Cannot open parameters file");
  char line[1000] = "";
  if (fgets(line, sizeof line, f) == nullptr) line[0] = '\0';
  fclose(f);
  fprintf(out, "External %s parameters: %s\n", external[method], line);
  fflush(out);
  remove(path.c_str());
}

void ReportKappaError(const GlobalParameters *params, FILE *out, const ExternalCommand &c,
                      int method) {
  const std::string path = c.test + ".ke";
  if (access(path.c_str(), R_OK) != 0) return;
  FILE *f = fopen(path.c_str(), "r");
  if (f == nullptr) OnErrorExit(kFileError, "Cannot open kappa-error file");
  char line[1000] = "";
  // Holds the latest complete read, because `line` cannot be relied on once fgets has been called
  // again.
  char last[1000] = "";
  while (fgets(line, sizeof line, f) != nullptr) memcpy(last, line, sizeof line);
  fclose(f);
  double kappa = 0.0;
  double error = 0.0;
  // Both numbers and the comma are required; an empty file or a blank last line ends the run.
  if (sscanf(last, "%lf, %lf", &kappa, &error) != 2) {
    OnErrorExit(kFileError, "Cannot open kappa-error file");
  }
  fprintf(out, "@%s Kappa-Error Kappa: %lf\n", external[method], kappa);
  fprintf(out, "@%s Kappa-Error Error: %lf\n", external[method], error);
  if (!params->external_classifiers_keep_files) remove(path.c_str());
}

// Reads the .preds file a second time and writes the predictions as they stand, without the
// clamping done for the confusion matrix: with 3 classes a prediction of 7 is counted as 2 but
// listed as 7. The output is named from the caller's prefix, not the reserved stem, so it outlives
// the cleanup and a later run with the same prefix overwrites it.
void SaveOutputs(const ExternalCommand &c, const char *prefix, int test_instances,
                 const int *test_labels) {
  FILE *in = fopen((c.test + ".preds").c_str(), "r");
  FILE *out = fopen((std::string(prefix) + ".out").c_str(), "w");
  if (in == nullptr || out == nullptr) {
    OnErrorExit(kFileError, "Error accesing prediction/output files");
  }
  fprintf(out, "Actual\tPredicted\n");
  for (int i = 0; i < test_instances; i++) {
    int prediction = 0;
    if (fscanf(in, "%d\n", &prediction) != 1)
      OnErrorExit(kFileError, "Error reading predictions file");
    fprintf(out, "%d\t%d\n", test_labels[i], prediction);
  }
  fclose(in);
  fclose(out);
}

}  // namespace

// Builds the command, writes the data files, runs the program and counts its predictions; the
// reports and scores are read last. A method that fails gives false, so the caller can carry on
// with others, whereas a broken report file ends the run. When the command fails, `confusion` has
// not been touched yet.
bool GetConfusionMatrixWithPython(GlobalParameters *params, double **test_data, int test_instances,
                                  const int *test_labels, const int *subset,
                                  const int *feature_mask, int classes, int inputs,
                                  double **training_data, int training_instances,
                                  const int *training_labels, int **test_index,
                                  int **training_index, int **confusion, const char *prefix,
                                  double *average_margin, double *minimum_margin, double *margins,
                                  int method, int positive_class, double *positive_scores,
                                  double *negative_scores) {
  // The files are named from a reserved stem, so concurrent runs in one folder never
  // share them; the stem's own empty file goes when the run is over.
  ExchangeFiles reservation(false);
  const std::string stem = ReserveExchangeStem(prefix);
  reservation.Add(stem);
  const ExternalCommand c = BuildExternalSingleLabelCommand(params, method, stem, classes, inputs,
                                                            training_index != nullptr);
  // The two boosting kinds do their own work from `prefix` and need none of the files below, so
  // they leave before the lists are set up. They receive no score arrays, so positive_scores and
  // negative_scores stay as the caller left them.
  if (c.kind == EXTERNAL_CASE_BOOSTING_OVA || c.kind == EXTERNAL_CASE_BOOSTING_OVO) {
    if (c.kind == EXTERNAL_CASE_BOOSTING_OVA) {
      GetConfusionMatrixWithRustOVA(params, test_data, test_instances, test_labels, subset,
                                    feature_mask, classes, inputs, training_data,
                                    training_instances, training_labels, confusion, prefix,
                                    average_margin, minimum_margin, margins, method);
    } else {
      GetConfusionMatrixWithRustOVO(params, test_data, test_instances, test_labels, subset,
                                    feature_mask, classes, inputs, training_data,
                                    training_instances, training_labels, confusion, prefix,
                                    average_margin, minimum_margin, margins, method);
    }
    return true;
  }
  // The data and result files, removed unless kept; the files that only carry a
  // report back (tree, node count, parameters, the abcboost model and logs) go in
  // any case. Both sets also go when the run ends on a fatal error first.
  ExchangeFiles exchange(params->external_classifiers_keep_files);
  // Registered before anything is written, so the early returns below are covered as well.
  for (const std::string &path :
       {c.training, c.test, c.test + ".preds", c.test + ".probs", c.test + ".ke"})
    exchange.Add(path);
  ExchangeFiles reports(false);
  const char *tag = ExternalMethodTag(method);
  for (const std::string &path : {c.test + ".tree", c.test + ".nodes",
                                  c.training + "." + (tag != nullptr ? tag : "") + ".parameters"})
    reports.Add(path);
  if (c.kind == EXTERNAL_CASE_ABCBOOST) {
    for (const std::string &path :
         {c.training + "_" + c.model + ".model", c.training + "_" + c.model + ".trainlog",
          c.test + "_" + c.model + ".testlog", c.test + "_" + c.model + ".prediction",
          c.test + "_" + c.model + ".probability"})
      reports.Add(path);
  }
  FILE *out = params->output_file;
  // Shows the command without the redirection, which is added to a copy further down.
  if (params->show_progress > 3) printf("Command: %s\n", c.command.c_str());
  WriteDataFiles(c, test_data, test_instances, test_labels, subset, feature_mask, classes, inputs,
                 training_data, training_instances, training_labels, test_index, training_index);

  if (c.kind == EXTERNAL_CASE_ABCBOOST) {
    RunAbcBoost(c);
  } else {
    std::string command = c.command;
    if (params->show_progress < 2) command += " >/dev/null 2>&1";
    int status = 0;
    // A time limit of 0 runs the command unlimited. If the limit cannot be set, the method counts
    // as failed.
    if (params->time_limit > 0) {
      if (!RunWithTimeLimit(command, static_cast<long>(params->time_limit), &status)) return false;
    } else {
      status = RunShellCommand(command);
    }
    // A command killed by the time limit (SIGXCPU) is a death by a signal: failed.
    std::string reason;
    if (!ProgramSucceeded(status, kFamilyRule, &reason)) {
      printf(" (FAILED)\nFailed command: %s%s\n", command.c_str(), reason.c_str());
      fflush(stdout);
      return false;
    }
  }

  // Cleared only once the command has succeeded; from here on a false return leaves the matrix all
  // zero.
  ZeroIntegerMatrix(confusion, classes, classes);
  const std::string predictions = c.test + ".preds";
  // A missing predictions file is a failed method even when the program reported success.
  FILE *f = access(predictions.c_str(), R_OK) == 0 ? fopen(predictions.c_str(), "r") : nullptr;
  if (f == nullptr) return false;
  for (int i = 0; i < test_instances; i++) {
    int prediction = 0;
    if (fscanf(f, "%d", &prediction) != 1) {
      // A short or malformed predictions file is no better than a missing one.
      fclose(f);
      ZeroIntegerMatrix(confusion, classes, classes);
      return false;
    }
    // Predictions are 0-based here, so they are used as columns directly; with 3 classes, -1 is
    // counted as 0 and 5 as 2.
    if (prediction < 0) prediction = 0;
    if (prediction > classes - 1) prediction = classes - 1;
    confusion[test_labels[i]][prediction]++;
  }
  fclose(f);

  // For these two methods the node file is mandatory: one that is missing or unreadable ends the
  // run although the predictions were fine.
  if (method == EXTERNAL_DECISIONTREE) {
    if (params->dt_print_tree) CopyTree(out, c.test + ".tree");
    ReportNodes(out, c.test + ".nodes", "Number of nodes: %lf", "@Decision Tree Nodes: %lf\n");
  }
  if (method == EXTERNAL_RANDOMFOREST) {
    ReportNodes(out, c.test + ".nodes", "Average number of nodes: %lf",
                "@RandomForest Average Nodes: %lf\n");
  }
  ReadMarginsAndScores(c, test_instances, test_labels, classes, average_margin, minimum_margin,
                       margins, positive_class, positive_scores, negative_scores);
  EchoParameters(out, c, method);
  ReportKappaError(params, out, c, method);
  // Needs the .preds file, so it has to run while the exchange files still exist.
  if (params->save_outputs) SaveOutputs(c, prefix, test_instances, test_labels);
  return true;
}

// Writes sparse text lines with 1-based feature numbers: label 1 with values 0.5, 0, 2 becomes "1
// 1:0.500000 3:2.000000 ". Instances with a 0 in `subset` are left out.
void SaveSVMTextFormat(double **data, int instances, int inputs, const int *labels,
                       const int *feature_mask, const int *subset, const char *path) {
  FILE *f = fopen(path, "w");
  if (f == nullptr) OnErrorExit(kFileError, "Cannot create training file in SVM text format");
  for (int i = 0; i < instances; i++) {
    if (subset != nullptr && subset[i] == 0) continue;
    fprintf(f, "%d ", labels[i]);
    for (int k = 0; k < inputs; k++) {
      // A feature masked to 0 is dropped just like a value within 1e-6 of zero; the remaining
      // features keep their original numbers.
      const double masked = feature_mask != nullptr ? data[i][k] * feature_mask[k] : data[i][k];
      if (std::fabs(masked) > 1e-6) fprintf(f, "%d:%lf ", k + 1, data[i][k]);
    }
    fputc('\n', f);
  }
  fclose(f);
}

// Writes a dense CSV with a header. Unlike the SVM text writer it keeps masked features, as
// columns of zeros, so every row has `inputs` values to match F1 to Fn.
void SaveTwinSVMFormat(double **data, int instances, int inputs, const int *labels,
                       const int *feature_mask, const int *subset, const char *path, int classes) {
  FILE *f = fopen(path, "w");
  if (f == nullptr) OnErrorExit(kFileError, "Cannot create training file for TwinSVM");
  fprintf(f, "class");
  for (int k = 1; k <= inputs; k++) fprintf(f, ",F%d", k);
  fputc('\n', f);
  for (int i = 0; i < instances; i++) {
    if (subset != nullptr && subset[i] == 0) continue;
    // Two classes become -1 and 1 (2 * 0 - 1 and 2 * 1 - 1); with more classes the labels turn
    // 1-based, so 0, 1, 2 become 1, 2, 3.
    fprintf(f, "%d", classes == 2 ? 2 * labels[i] - 1 : labels[i] + 1);
    for (int k = 0; k < inputs; k++) {
      fprintf(f, ",%lf", feature_mask != nullptr ? data[i][k] * feature_mask[k] : data[i][k]);
    }
    fputc('\n', f);
  }
  fclose(f);
}
