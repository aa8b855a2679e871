// The multi-label class-imbalance front and its switch over the resamplers.
#include "resampling/ml-imbalance.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/error.h"
#include "core/matrix.h"
#include "core/names.h"
#include "core/parameters.h"
#include "core/random.h"
#include "data/ml-dataset.h"
#include "data/ml-selected.h"
#include "external/shell.h"
#include "resampling/ml-random-resampling.h"
#include "resampling/ml-smote.h"
#include "resampling/mlsol.h"
#include "resampling/remedial.h"
#include "resampling/resampling-common.h"
#include "selection/ml-data-partition.h"

namespace {

// Allocates label_selection as label_count rows of n ints, every entry 1 when
// `fill` is set.
void AllocateLabelSelection(int ***label_selection, int label_count, int n, bool fill) {
  // The first index is the label and the second the instance, so a row belongs to one label across
  // the whole set. With `fill` unset the caller has to write the entries itself before anything
  // reads them.
  AllocateIntegerMatrix(label_selection, label_count, n);
  if (fill) FillMatrix(nullptr, *label_selection, label_count, n, 1.0);
}

// PLSMOTE: the outside script resamples a copy of the training set and returns the
// new set with its per-label selection.
void RunPLSmoteScript(GlobalParameters *params, int *instances, double ***data, int ***labels,
                      int **n_labels, int label_count, int features, int ***in_index,
                      int ***label_selection) {
  // B and its two result files go on every path, failures included: B holds a full
  // copy of the training set.
  ExchangeFiles exchange(false);
  const std::string base = MakeTemporaryPrefix(".", "plsmote");
  const std::string data_file = base + ".data";
  const std::string selection_file = base + ".sel";
  // The three paths are registered before the dataset is written, so there is no stretch in which
  // a file exists that `exchange` does not know about.
  for (const std::string &path : {base, data_file, selection_file}) exchange.Add(path);
  // Dense data arrives either as a null `in_index` or as a valid address holding NULL. Both must
  // be tested before `*in_index` is used, here and in the release loop below.
  const bool sparse = in_index != nullptr && *in_index != nullptr;
  int **index = sparse ? *in_index : nullptr;
  SaveSelectedDataset(*data, *labels, *instances, features, *n_labels, label_count, index, nullptr,
                      base.c_str());
  // The script takes three arguments in this order: the path of the saved set, the neighbour count
  // and the strategy's name. The path and the name are shell-quoted because the command is one
  // string with shell redirections appended to it; the number needs no quoting.
  std::string command = "VAZUR-MLSMOTE.py " + ShellQuote(base) + " " +
                        std::to_string(params->smote_k) + " " +
                        ShellQuote(plsmote_strat[params->plsmote_strategy]);
  // Below progress level 2 both output streams of the script are discarded, so its own error text
  // shows only at level 2 or higher.
  if (params->show_progress < 2) command += " >/dev/null 2>&1";
  if (!RunOutsideProgram(command, kFamilyRule))
    OnErrorExit(kUnspecifiedError, "Python learning method failed");
  // The old set is released only now, after the script has succeeded, and before the read below
  // overwrites the pointers and `*instances`. The loop still needs the old count, and the rows
  // must go before the arrays that hold their addresses.
  for (int i = 0; i < *instances; i++) {
    FREE((*data)[i]);
    FREE((*labels)[i]);
    if (sparse) FREE((*in_index)[i]);
  }
  FREE(*data);
  FREE(*labels);
  FREE(*n_labels);
  if (sparse) FREE(*in_index);
  // The shape found in the file goes into locals because `features` and `label_count` were fixed
  // by the caller, whose statistics and mask are sized by them. The two pairs are compared before
  // anything else uses the new set.
  int read_features = 0, read_labels = 0;
  ReadMultiLabelData(params, data, labels, n_labels, instances, &read_features, &read_labels,
                     data_file.c_str(), in_index);
  // A set of another shape would be read out of bounds by every later step.
  if (read_features != features || read_labels != label_count) {
    const std::string message = "Input file wrong format: " + data_file + " has " +
                                std::to_string(read_features) + " features and " +
                                std::to_string(read_labels) + " labels";
    OnErrorExit(kFileError, message.c_str());
  }
  // This has to follow the read, since `*instances` now holds the size of the resampled set. No
  // fill is needed: the loop below writes all entries or ends in an error.
  AllocateLabelSelection(label_selection, label_count, *instances, false);
  FILE *file = fopen(selection_file.c_str(), "r");
  if (file == nullptr) OnErrorExit(kFileError, "Cannot open selection file");
  // The file runs instance by instance while the matrix is stored label by label, hence the
  // swapped indices. With 3 labels the fifth integer read lands in [1][1], the second label of the
  // second instance. `%d` skips white space, so line breaks in the file carry no meaning.
  for (int i = 0; i < *instances; i++) {
    for (int l = 0; l < label_count; l++) {
      if (fscanf(file, "%d", &(*label_selection)[l][i]) != 1) {
        fclose(file);
        OnErrorExit(kFileError, "Selection file wrong format");
      }
    }
  }
  fclose(file);
}

// The attribute matters to the switch below: cases that end in this call have no `break`, and they
// do not fall into the next case because control never comes back.
[[noreturn]] void NotInThisBuild(int method) {
  // `method` indexes the name table directly, so it must already be in range; the switch is
  // reached only after that check.
  const std::string what =
      std::string("ML Class-imbalance method ") + ml_class_imbalance_method[method];
  OnErrorExit(kNotYetImplemented, what.c_str());
}

}  // namespace

// Applies one resampling method in place and reports the change in size. The set is passed by
// address because a resampler may replace the arrays as well as the count. It runs once on the
// whole set or once per subset, then possibly on several threads at a time, so whatever it writes
// through its pointers must belong to that call; the output stream is the exception.
void ClassImbalanceMethodMultiLabelAlgorithm(
    GlobalParameters *params, int *instances, double ***data, int ***labels, int **n_labels,
    int label_count, int features, int ***in_index, double *irlbl, double *mean_ir,
    int *label_frequency, double *cvir, const int *feature_mask, int ***label_selection,
    int *generations_performed, double **test_data, int test_instances, int **test_index,
    int **test_labels, int *test_n_labels) {
  (void)generations_performed;
  (void)test_data;
  (void)test_instances;
  (void)test_index;
  (void)test_labels;
  (void)test_n_labels;
  const int method = params->ml_class_imbalance_method;
  // Taken before the switch because the resamplers change `*instances`, and the report at the end
  // needs both sizes.
  const int before = *instances;
  const double os_ratio = params->ml_random_oversampling_m_m_ratio;
  const double us_ratio = params->ml_random_undersampling_m_m_ratio;
  // An id outside the table returns silently, with the set untouched and no report line. This
  // check also protects the enum cast and the name lookups further down.
  if (method < 0 || method >= n_ml_class_imbalance_method) return;
  switch (static_cast<MlClassImbalanceMethodId>(method)) {
    case ML_CLASS_IMBALANCE_METHOD_NONE:
      break;
    case ML_CLASS_IMBALANCE_METHOD_RANDOMOS:
      MLRandomOversampling(params, instances, data, labels, n_labels, label_count, os_ratio,
                           features, in_index, irlbl, mean_ir, label_frequency);
      break;
    case ML_CLASS_IMBALANCE_METHOD_MLSMOTE:
      MultiLabelSmote(params, instances, data, labels, n_labels, label_count, features, in_index,
                      irlbl, mean_ir, cvir, label_frequency, feature_mask);
      break;
    case ML_CLASS_IMBALANCE_METHOD_ML_ESO:
      NotInThisBuild(method);
    case ML_CLASS_IMBALANCE_METHOD_RANDOMUS:
      MLRandomUndersampling(params, instances, data, labels, n_labels, label_count, us_ratio,
                            features, in_index, irlbl, mean_ir);
      break;
    case ML_CLASS_IMBALANCE_METHOD_PRUS:
      // The partial methods work on pairs of label and instance: a 0 in the selection takes an
      // instance out for one label while its row stays in the set. They start from all ones,
      // meaning nothing is dropped. Undersampling receives the count by value, so it cannot change
      // the number of rows.
      AllocateLabelSelection(label_selection, label_count, *instances, true);
      PartialRandomUndersampling(params, *labels, *n_labels, label_count, *instances,
                                 *label_selection, us_ratio);
      break;
    case ML_CLASS_IMBALANCE_METHOD_PROS:
      AllocateLabelSelection(label_selection, label_count, *instances, true);
      // Unlike the undersampling call, this one takes the count, the arrays and the selection by
      // address, because added rows need matching columns in the selection.
      PartialRandomOversampling(params, labels, n_labels, label_count, instances, label_selection,
                                os_ratio, data, in_index, features);
      break;
    case ML_CLASS_IMBALANCE_METHOD_PRUOS:
      AllocateLabelSelection(label_selection, label_count, *instances, true);
      // Undersampling comes first here, so it sees only the original rows, and the oversampling
      // that follows starts from a selection that may already contain zeros.
      PartialRandomUndersampling(params, *labels, *n_labels, label_count, *instances,
                                 *label_selection, us_ratio);
      PartialRandomOversampling(params, labels, n_labels, label_count, instances, label_selection,
                                os_ratio, data, in_index, features);
      break;
    case ML_CLASS_IMBALANCE_METHOD_PROUS:
      AllocateLabelSelection(label_selection, label_count, *instances, true);
      // The reverse order of the case above. The undersampling call reads `*instances` and
      // `*label_selection` again after the oversampling, so it covers the added rows too and uses
      // the selection as it then stands.
      PartialRandomOversampling(params, labels, n_labels, label_count, instances, label_selection,
                                os_ratio, data, in_index, features);
      PartialRandomUndersampling(params, *labels, *n_labels, label_count, *instances,
                                 *label_selection, us_ratio);
      break;
    case ML_CLASS_IMBALANCE_METHOD_PEVUS:
      NotInThisBuild(method);
    case ML_CLASS_IMBALANCE_METHOD_REPOPLABELS:
      NotInThisBuild(method);
    case ML_CLASS_IMBALANCE_METHOD_REMEDIAL:
      REMEDIALOversampling(instances, data, labels, n_labels, label_count, features, in_index,
                           irlbl);
      break;
    case ML_CLASS_IMBALANCE_METHOD_MLUL:
      MLULUndersampling(instances, data, labels, n_labels, label_count, features, params->limb_p,
                        in_index, params->limb_k, feature_mask);
      break;
    case ML_CLASS_IMBALANCE_METHOD_MLSOL:
      MLSOLOversampling(instances, data, labels, n_labels, label_count, features, params->limb_p,
                        in_index, params->limb_k, feature_mask);
      break;
    case ML_CLASS_IMBALANCE_METHOD_PLSMOTE:
      // No selection is allocated here, unlike for the partial methods: its width is known only
      // once the script's result has been read, so the function allocates it itself.
      RunPLSmoteScript(params, instances, data, labels, n_labels, label_count, features, in_index,
                       label_selection);
      break;
    case ML_CLASS_IMBALANCE_METHOD_COUNT:
      break;
  }
  FILE *out = params->output_file;
  const int after = *instances;
  fprintf(out, "CI %s method: %d -> %d instances\n", ml_class_imbalance_method[method], before,
          after);
  // The value is negative when the set grew: 1000 -> 1250 prints -0.25, while 1000 -> 800 prints
  // 0.2.
  fprintf(out, "@CI reduction: %lf\n", 1.0 - static_cast<double>(after) / before);
  // PRUS leaves the number of rows alone, so the reduction above is 0 for it. Its effect is
  // measured instead as the share of zeros among all label and instance pairs: 45 zeros with 3
  // labels and 100 instances give 0.15.
  if (method == ML_CLASS_IMBALANCE_METHOD_PRUS && *label_selection != nullptr) {
    long cleared = 0;
    for (int l = 0; l < label_count; l++) {
      for (int i = 0; i < after; i++) cleared += (*label_selection)[l][i] == 0 ? 1 : 0;
    }
    fprintf(out, "@CI per label reduction: %lf\n",
            static_cast<double>(cleared) / (static_cast<double>(label_count) * after));
  }
}

namespace {

// The partitioned front: the subsets of the data partition are resampled in
// parallel, each with its own copy of the option record, of the label statistics
// and of the per-label selection (and its own generator state), then joined in
// subset order. The subsets' per-label selections, where made, are joined column
// by column in the same order, and the statistics are recomputed over the joined
// set.
void ResampleSubsets(GlobalParameters *params, int *instances, double ***data, int ***labels,
                     int **n_labels, int label_count, int features, int ***in_index,
                     double *irlbl, double *mean_ir, int *label_frequency, double *cvir,
                     const int *feature_mask, int ***label_selection, double **test_data,
                     int test_instances, int **test_index, int **test_labels,
                     int *test_n_labels) {
  FILE *out = params->output_file;
  const int method = params->ml_class_imbalance_method;
  const bool sparse = in_index != nullptr && *in_index != nullptr;
  MLPartition partition;
  AllocateMLPartition(&partition, AnnouncePartition(params, *instances), params->subset_size,
                      sparse, "ClassImbalanceMethodMultiLabel");
  PartitionTrainingSet(params, &partition, *data, *instances, *labels, *n_labels,
                       sparse ? *in_index : nullptr, features);
  // Written before the resampling, so these are the sizes the subsets start with, not the ones
  // they end with.
  WriteSubsetSizes(out, partition);
  const int subsets = partition.subsets;
  // Holds what a call of the algorithm may write through its pointers, one record per subset, so
  // that parallel iterations do not meet in the same memory. The option record is copied by plain
  // assignment, which copies pointers as they are: `output_file` is the same stream in every copy.
  struct SubsetState {
    GlobalParameters params;
    double *irlbl;
    int *label_frequency;
    double mean_ir, cvir;
    int **label_selection;
    int generations;
  };
  SubsetState *state;
  AllocateOrExit(&state, static_cast<uint32_t>(subsets), "ClassImbalanceMethodMultiLabel",
                 "subset_state");
  for (int i = 0; i < subsets; i++) {
    SubsetState &s = state[i];
    s.params = *params;
    AllocateOrExit(&s.irlbl, static_cast<uint32_t>(label_count), "ClassImbalanceMethodMultiLabel",
                   "irlbl");
    AllocateOrExit(&s.label_frequency, static_cast<uint32_t>(label_count),
                   "ClassImbalanceMethodMultiLabel", "label_frequency");
    // Each subset starts from the statistics of the whole training set, not from values computed
    // on its own rows. A missing `label_frequency` becomes zeros and a missing `cvir` 0.0, so the
    // algorithm gets valid addresses either way.
    for (int l = 0; l < label_count; l++) {
      s.irlbl[l] = irlbl[l];
      s.label_frequency[l] = label_frequency != nullptr ? label_frequency[l] : 0;
    }
    s.mean_ir = *mean_ir;
    s.cvir = cvir != nullptr ? *cvir : 0.0;
    // NULL has to be set explicitly, because after the loop a non-null pointer is the sign that
    // the method made a selection for this subset.
    s.label_selection = nullptr;
    s.generations = 0;
  }
  int generations_total = 0;
  // An iteration works on its own slot of `state` and `partition`, including
  // `partition.instances[i]`, which then holds the resampled size. The joining code below relies
  // on those updated counts.
  ForEachWithMemberState(0, subsets, [&](int i) {
    SubsetState &s = state[i];
    ClassImbalanceMethodMultiLabelAlgorithm(
        &s.params, &partition.instances[i], &partition.data[i], &partition.labels[i],
        &partition.n_labels[i], label_count, features, &partition.index[i], s.irlbl, &s.mean_ir,
        s.label_frequency, &s.cvir, feature_mask, &s.label_selection, &s.generations, test_data,
        test_instances, test_index, test_labels, test_n_labels);
    // The number printed is the subset's position, not how many are done; with several threads the
    // lines can appear in any order.
    fprintf(out, "Finished subset %d/%d\n", i + 1, subsets);
    fflush(out);
    // The running total of the subsets' generations.
#pragma omp critical
    generations_total += s.generations;
  });
  if (method == ML_CLASS_IMBALANCE_METHOD_ML_ESO) {
    fprintf(out, "@Actual generations performed: %d\n", generations_total / subsets);
  }
  fflush(out);
  fprintf(out, "Finished all %d subsets\n", subsets);
  fflush(out);

  bool any_selection = false;
  for (int i = 0; i < subsets; i++) any_selection = any_selection || state[i].label_selection;
  if (any_selection) {
    // Summed after the resampling, so the joined selection is as wide as the resampled subsets
    // together, whatever the original size was.
    int total = 0;
    for (int i = 0; i < subsets; i++) total += partition.instances[i];
    // A selection left from before has the old width, so it is released and not reused.
    if (*label_selection != nullptr) FreeIntegerMatrix(label_selection, label_count);
    // Filling with ones means that a subset without a selection of its own counts as keeping all
    // its labels.
    AllocateLabelSelection(label_selection, label_count, total, true);
    // `column` is where the current subset starts in the joined matrix. Resampled sizes 40, 55 and
    // 50 start at columns 0, 40 and 95. This must match the order in which the rows are joined, or
    // the selection would describe the wrong instances.
    int column = 0;
    for (int i = 0; i < subsets; i++) {
      const int m = partition.instances[i];
      if (state[i].label_selection != nullptr) {
        for (int l = 0; l < label_count; l++) {
          for (int j = 0; j < m; j++) {
            (*label_selection)[l][column + j] = state[i].label_selection[l][j];
          }
        }
      }
      // Advanced also for a subset without a selection, since its rows still take up columns.
      column += m;
    }
  }
  JoinMLPartition(partition, data, labels, n_labels, in_index, instances,
                  "ClassImbalanceMethodMultiLabel");
  // The subsets' own statistics are dropped without being merged: they cannot be combined into
  // values for the whole set, which is why they are computed afresh below.
  for (int i = 0; i < subsets; i++) {
    FREE(state[i].irlbl);
    FREE(state[i].label_frequency);
    if (state[i].label_selection != nullptr) {
      FreeIntegerMatrix(&state[i].label_selection, label_count);
    }
  }
  FREE(state);
  FreeMLPartition(&partition);
  // Must follow the join, because it reads the joined labels and the new `*instances`. It
  // overwrites the caller's statistics, which until here still describe the set before resampling.
  ComputeLabelImbalance(*instances, *labels, *n_labels, label_count, irlbl, mean_ir, cvir,
                        label_frequency);
}

}  // namespace

void ClassImbalanceMethodMultiLabel(GlobalParameters *params, int *instances, double ***data,
                                    int ***labels, int **n_labels, int label_count, int features,
                                    int ***in_index, double *irlbl, double *mean_ir,
                                    int *label_frequency, double *cvir, const int *feature_mask,
                                    int ***label_selection, double **test_data, int test_instances,
                                    int **test_index, int **test_labels, int *test_n_labels) {
  const int before = *instances;
  const int method = params->ml_class_imbalance_method;
  // ML-RUS reads the key as the share of the instances to delete: 1 or more would
  // delete every instance without a minority label (scene kept 1 of 1,211).
  const double us_ratio = params->ml_random_undersampling_m_m_ratio;
  // Written as a negated range so that NaN is refused along with 0, 1 and anything outside. It is
  // checked once, before any partitioning, as the subsets work with copies of the same options.
  // The other undersampling methods take the ratio without this limit.
  if (method == ML_CLASS_IMBALANCE_METHOD_RANDOMUS && !(us_ratio > 0.0 && us_ratio < 1.0))
    OnErrorExit(kInvalidArguments,
                "ML Random undersampling M/m ratio must lie in (0, 1) for RandomUS (the share of "
                "instances to delete)");
  FILE *out = params->output_file;
  if (PartitionRequested(params, *instances)) {
    // Only the two single partial methods are refused with a partition; their combinations PRUOS
    // and PROUS go on, and their selections are joined in `ResampleSubsets`.
    if (method == ML_CLASS_IMBALANCE_METHOD_PRUS || method == ML_CLASS_IMBALANCE_METHOD_PROS) {
      OnErrorExit(kNotYetImplemented, "Data partition for PRUS/PROS");
    }
    ResampleSubsets(params, instances, data, labels, n_labels, label_count, features, in_index,
                    irlbl, mean_ir, label_frequency, cvir, feature_mask, label_selection,
                    test_data, test_instances, test_index, test_labels, test_n_labels);
  } else {
    int generations_performed = 0;
    ClassImbalanceMethodMultiLabelAlgorithm(
        params, instances, data, labels, n_labels, label_count, features, in_index, irlbl,
        mean_ir, label_frequency, cvir, feature_mask, label_selection, &generations_performed,
        test_data, test_instances, test_index, test_labels, test_n_labels);
    if (method == ML_CLASS_IMBALANCE_METHOD_ML_ESO) {
      fprintf(out, "@Actual generations performed: %d\n", generations_performed);
    }
  }
  fflush(out);
  const int after = *instances;
  // The range is tested again because the algorithm returns quietly for an unknown id, and control
  // still reaches this lookup. The name is then empty and the line reports 0 instances.
  const char *method_name =
      method >= 0 && method < n_ml_class_imbalance_method ? ml_class_imbalance_method[method] : "";
  // Compares the whole set before and after, once, whereas the algorithm's own report appears once
  // per subset when the data is partitioned. 1000 -> 1250 prints "ADDED 250"; an unchanged size
  // prints "REMOVED 0", as after PRUS.
  fprintf(out, "%s CI method %s %d instances\n", method_name, after > before ? "ADDED" : "REMOVED",
          after > before ? after - before : before - after);
  fflush(out);
}
