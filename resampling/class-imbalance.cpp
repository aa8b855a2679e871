// The two-class class-imbalance front and the outside resampling scripts.
#include "resampling/class-imbalance.h"

#include <omp.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/names.h"
#include "core/parameters.h"
#include "core/random.h"
#include "data/sampling.h"
#include "data/sl-dataset.h"
#include "external/arff-writer.h"
#include "external/shell.h"
#include "resampling/evo-smote.h"
#include "selection/two-class-resampling.h"
#include "single/knn-cv.h"

namespace {

// The outside script of each external method, by method id ("" for the built-in
// ones and "None").
const char *ExternalScript(int method) {
  switch (method) {
    case CLASS_IMBALANCE_METHOD_ROSE: return "rose.py";
    case CLASS_IMBALANCE_METHOD_ADASYN: return "adasyn.py";
    case CLASS_IMBALANCE_METHOD_BORDERLINESMOTE: return "border.py";
    case CLASS_IMBALANCE_METHOD_KMEANSSMOTE: return "kmeans.py";
    case CLASS_IMBALANCE_METHOD_SVMSMOTE: return "svm.py";
    case CLASS_IMBALANCE_METHOD_SMOTETOMEK: return "smotetomek.py";
    case CLASS_IMBALANCE_METHOD_SMOTEENN: return "smoteenn.py";
    case CLASS_IMBALANCE_METHOD_IHT: return "iht.py";
    case CLASS_IMBALANCE_METHOD_NCR: return "ncr.py";
    case CLASS_IMBALANCE_METHOD_NEARMISS: return "nearmiss.py";
    case CLASS_IMBALANCE_METHOD_SMOTEVARIANT: return "variants.py";
    // An empty string rather than a null pointer, so ApplyMethod can test the first character
    // without a null check.
    default: return "";
  }
}

// Shared by both entries: the front runs it before its cross-validation and its split, and
// ApplyMethod repeats it because the entry without partition goes straight there.
void RequireTwoClasses(int classes) {
  if (classes != 2)
    OnErrorExit(kInvalidArguments, "Class-imbalance method not suitable for more than 2 classes");
}

// The method on one set, its result lines into the options' output file.
void ApplyMethod(GlobalParameters *params, double ***data, int *instances, int inputs,
                 int classes, int **labels) {
  RequireTwoClasses(classes);
  // For a subset this is the memory stream set in its private options, so every line below must go
  // through this pointer to stay with its subset.
  FILE *out = params->output_file;
  const int method = params->class_imbalance_method;
  // Kept apart because the methods overwrite *instances; the closing lines compare the two counts.
  const int n_in = *instances;
  const time_t start = time(nullptr);
  switch (method) {
    case CLASS_IMBALANCE_METHOD_OVERSAMPLING:
      OversampleData(data, instances, inputs, classes, labels, params->oversampling_ratio);
      break;
    case CLASS_IMBALANCE_METHOD_UNDERSAMPLING: {
      // The ratio option is real; the undersampling takes its whole part.
      const double ratio = params->random_undersampling_ratio;
      // Written as a negated range so that NaN is refused as well. The upper limit keeps the cast
      // to int defined; a ratio of 1.9 is passed on as 1.
      if (!(ratio >= 0.0 && ratio < 2147483647.0))
        OnErrorExit(kInvalidArguments, "Random undersampling ratio must not be negative");
      UndersampleData(data, instances, inputs, classes, labels, static_cast<int>(ratio), nullptr);
      break;
    }
    case CLASS_IMBALANCE_METHOD_EVOSMOTE: {
      int evaluations = 0, generations = 0;
      EvolutionarySMOTE(params, data, instances, nullptr, inputs, classes, labels, nullptr,
                        &evaluations, &generations);
      fprintf(out, "@Actual generations performed: %d\n", generations + 1);
      fflush(out);
      break;
    }
    case CLASS_IMBALANCE_METHOD_SMOTE:
      SMOTEOverSampling(data, instances, inputs, classes, labels, params->smote_n, params->smote_k);
      // Growth is measured against the incoming count: 100 instances that become 150 print 50
      // added and an oversampling of 0.5.
      fprintf(out, "@SMOTE added instances: %d\n", *instances - n_in);
      fprintf(out, "@SMOTE oversampling: %lf\n",
              n_in > 0 ? static_cast<double>(*instances - n_in) / n_in : 0.0);
      break;
    default: {
      const char *script = ExternalScript(method);
      if (*script == '\0') break;  // "None", or a value outside the table
      std::string command = script;
      // The variant is an argument of the script, so the command reads for example "variants.py
      // 3"; RunExternalCIMethod puts the file name after it.
      if (method == CLASS_IMBALANCE_METHOD_SMOTEVARIANT)
        command += " " + std::to_string(params->smote_variant);
      RunExternalCIMethod(command.c_str(), data, labels, instances, inputs, classes);
      break;
    }
  }
  const int n_out = *instances;
  // A value outside the table ran nothing in the switch, so it is reported as "None" instead of
  // indexing past the table.
  const char *name = method >= 0 && method < n_class_imbalance_method
                         ? class_imbalance_method[method]
                         : class_imbalance_method[CLASS_IMBALANCE_METHOD_NONE];
  fprintf(out, "CI elapsed time: %ld\n", static_cast<long>(time(nullptr) - start));
  // The reduction printed below is one minus the share left: 200 -> 150 gives 0.25, and a method
  // that adds instances gives a negative value, 100 -> 150 being -0.5.
  fprintf(out, "CI %s method: %d -> %d instances\n", name, n_in, n_out);
  // An empty set has nothing to reduce (0/0 would print nan).
  fprintf(out, "@CI method reduction: %lf\n",
          n_in > 0 ? 1.0 - static_cast<double>(n_out) / n_in : 0.0);
}

// One class-stratified subset: its own rows (taken over from the caller's set),
// labels and count, and its result lines.
struct Subset {
  GlobalParameters params;  // private: the method may write options, and its lines go to `text`
  double **data = nullptr;
  int *labels = nullptr;
  int instances = 0;
  char *text = nullptr;
  size_t text_size = 0;
};

}  // namespace

void ClassImbalanceMethodFor2ClassNoStratified(GlobalParameters *params, double ***data,
                                               int *instances, int inputs, int classes,
                                               int **labels) {
  ApplyMethod(params, data, instances, inputs, classes, labels);
}

// Either hands the whole set to ApplyMethod, or splits it, resamples each subset through
// ApplyMethod and joins the results. In the split case the caller's row and label arrays are freed
// and replaced, so no other pointer to them may be used after the call.
void ClassImbalanceMethodFor2Class(GlobalParameters *params, double ***data, int *instances,
                                   int inputs, int classes, int **labels) {
  RequireTwoClasses(classes);
  const int n = *instances;
  const int method = params->class_imbalance_method;
  // Evolutionary SMOTE's wrapper evaluations with k-NN and no k: the cross-validated k
  // of the whole set.
  if (method == CLASS_IMBALANCE_METHOD_EVOSMOTE && params->evosmote_wrapper_evaluation_interval != 0 &&
      params->chc_wrapper == LEARNER_K_NN && params->k_nn_k == 0) {
    // Labels other than 0 and 1 are left out, as they would index outside the two cells.
    int count[2] = {0, 0};
    for (int i = 0; i < n; i++)
      if ((*labels)[i] == 0 || (*labels)[i] == 1) count[(*labels)[i]]++;
    // Counts of 70 and 30 give class 1; equal counts give class 0.
    const int minority = count[0] > count[1] ? 1 : 0;
    // Has to come before the split: the options are copied for each subset later, and the copies
    // must already hold the chosen k.
    CrossValidatedParameterskNN(params, *data, n, *labels, nullptr, inputs, classes, minority,
                                nullptr, nullptr);
    fprintf(params->output_file, "&EvoSMOTE k: %d\n", params->k_nn_k);
  }
  const int m = params->external_subset_size;
  if (!params->external_stratified_partition || m <= 0 || m >= n) {
    ClassImbalanceMethodFor2ClassNoStratified(params, data, instances, inputs, classes, labels);
    return;
  }
  // Division rounded up: 1000 instances with a subset size of 300 give 3 + 1 = 4 subsets, 900 give
  // exactly 3.
  const int S = n / m + (n % m != 0 ? 1 : 0);
  int *fold;
  AllocateOrExit(&fold, static_cast<uint32_t>(n), "ClassImbalanceMethodFor2Class", "set_list");
  StratifiedPartition(n, *labels, S, classes, fold);
  std::vector<Subset> subsets(S);
  std::vector<int> room(S, 0);
  // The sizes are counted first, so that each subset's arrays can be allocated at their exact
  // length before the rows are handed out.
  for (int i = 0; i < n; i++) room[fold[i]]++;
  for (int s = 0; s < S; s++) {
    AllocateOrExit(&subsets[s].data, static_cast<uint32_t>(room[s]),
                   "ClassImbalanceMethodFor2Class", "set_data[i]");
    AllocateOrExit(&subsets[s].labels, static_cast<uint32_t>(room[s]),
                   "ClassImbalanceMethodFor2Class", "set_labels[i]");
  }
  // From here on each row belongs to its subset, whose resampling may free it.
  for (int i = 0; i < n; i++) {
    // The count starts at 0 and doubles as the write position; after the loop it equals the room
    // allocated for the subset.
    Subset &subset = subsets[fold[i]];
    subset.data[subset.instances] = (*data)[i];
    subset.labels[subset.instances] = (*labels)[i];
    subset.instances++;
  }
  // Only the pointer array goes here, not the rows, which the subsets now hold.
  FREE(fold);
  FREE(*data);
  FREE(*labels);
  // The C4.5 inducer keeps its state in process-wide variables: evolutionary SMOTE
  // with it as wrapper resamples the subsets one at a time.
  const bool one_thread =
      method == CLASS_IMBALANCE_METHOD_EVOSMOTE && params->chc_wrapper == LEARNER_C4_5;
  const int threads = omp_get_max_threads();
  if (one_thread) printf("WARNING: Number of OPENMP threads set to 1 (<-- %d)\n", threads);
  // Each call works on subsets[s] alone and only reads the shared options, which is what lets the
  // calls run side by side.
  ForEachWithMemberState(
      0, S,
      [&](int s) {
        Subset &subset = subsets[s];
        // The lines are collected in memory, since direct writes from several threads would mix
        // the subsets' lines in the output file.
        FILE *out = open_memstream(&subset.text, &subset.text_size);
        if (out == nullptr) OnErrorExit(kMemoryError, "ClassImbalanceMethodFor2Class: result lines");
        subset.params = *params;
        subset.params.output_file = out;
        ApplyMethod(&subset.params, &subset.data, &subset.instances, inputs, classes,
                    &subset.labels);
        // Closing the stream brings text and text_size up to date; the buffer may not be read
        // before this.
        fclose(out);
      },
      !one_thread);
  if (one_thread) printf("WARNING: Number of OPENMP threads restored to %d\n", threads);
  long long total = 0;
  // Summed in 64 bits because oversampling can push the joined count past the range of int, which
  // the instance count and the index below use.
  for (const Subset &subset : subsets) total += subset.instances;
  if (total > 2147483647LL)
    OnErrorExit(kInvalidArguments, "ClassImbalanceMethodFor2Class: the joined set is too large");
  double **joined_data;
  int *joined_labels;
  AllocateOrExit(&joined_data, static_cast<uint32_t>(total),
                 "ClassImbalanceMethodFor2ClassNoStratified", "new_data");
  AllocateOrExit(&joined_labels, static_cast<uint32_t>(total), "ClassImbalanceMethodFor2Class",
                 "new_labels");
  int next = 0;
  // Walks the subsets by number, not by the order in which they finished, so rows and result lines
  // come out the same for any thread count. Rows move by pointer; only the subset's own arrays are
  // freed.
  for (Subset &subset : subsets) {
    for (int j = 0; j < subset.instances; j++) {
      joined_data[next] = subset.data[j];
      joined_labels[next] = subset.labels[j];
      next++;
    }
    fputs(subset.text, params->output_file);
    // The buffer was allocated by open_memstream, so it is released with plain free.
    free(subset.text);
    FREE(subset.data);
    FREE(subset.labels);
  }
  *data = joined_data;
  *labels = joined_labels;
  *instances = next;
}

// Hands the set to a script through a file and replaces it with what the script leaves there. The
// old rows are kept until the script has succeeded, and the new set is checked before the caller
// sees it.
void RunExternalCIMethod(const char *command, double ***data, int **labels, int *instances,
                         int inputs, int classes) {
  ExchangeFiles exchange(false);
  const std::string path = MakeTemporaryPrefix(".", "tmp");
  exchange.Add(path);
  // The reader prefers a binary twin; one left by a script must not outlive the run.
  exchange.Add(path + ".bin");
  SaveDatasetAsARFFForSampling(path.c_str(), inputs, *data, *instances, nullptr, *labels,
                               classes);
  // Only the path is quoted; the command may carry an argument of its own, which quoting would
  // fuse with the script name.
  const std::string line = std::string(command) + " " + ShellQuote(path);
  if (!RunOutsideProgram(line, kFamilyRule)) {
    exchange.Remove();
    OnErrorExit(kUnspecifiedError, "Python class-imbalance method failed");
  }
  // Must precede the read, which overwrites both pointers and the count this loop needs to free
  // the old rows.
  for (int i = 0; i < *instances; i++) FREE((*data)[i]);
  FREE(*data);
  FREE(*labels);
  int read_inputs = 0, read_classes = 0;
  ReadDataAndLabels(data, labels, instances, &read_inputs, &read_classes, path.c_str(), false);
  // Rows of another length would be read out of bounds by every later step.
  std::string problem;
  if (read_inputs != inputs) {
    problem = " has " + std::to_string(read_inputs) + " inputs instead of " +
              std::to_string(inputs);
  } else {
    // Stops at the first bad label and counts instances from 1: label 2 at i = 4 in a two-class
    // set is reported as "instance 5: class 2 outside 0 .. 1".
    for (int i = 0; i < *instances && problem.empty(); i++) {
      if ((*labels)[i] < 0 || (*labels)[i] >= classes)
        problem = ", instance " + std::to_string(i + 1) + ": class " +
                  std::to_string((*labels)[i]) + " outside 0 .. " + std::to_string(classes - 1);
    }
  }
  if (!problem.empty()) {
    const std::string message = "Input file wrong format: " + path + problem;
    OnErrorExit(kFileError, message.c_str());
  }
}
