// The experiment driver of the `multi-label` program: datasets, their
// transformations and checks, the evaluation loops and the closing lines.
#include "programs/multi-label-experiment.h"

#include <omp.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/dataset-search.h"
#include "core/error.h"
#include "core/matrix.h"
#include "core/names.h"
#include "core/parameters.h"
#include "core/scaling.h"
#include "data/ml-dataset.h"
#include "data/ml-selected.h"
#include "data/ml-statistics.h"
#include "external/ml-external.h"
#include "multilabel/test-all.h"
#include "resampling/label-simulations.h"
#include "resampling/ml-imbalance.h"
#include "resampling/resampling-common.h"
#include "selection/chc-feature-selection.h"
#include "selection/ml-instance-selection.h"

namespace {

bool IsDirectory(const std::string &path) {
  struct stat s;
  return stat(path.c_str(), &s) == 0 && S_ISDIR(s.st_mode);
}

// Finds `name` under the current directory, then under the dataset folder
// $HOME/<Data directory>. A dataset folder that does not exist (or an unset HOME)
// is not searched, so a missing dataset is reported as missing rather than as an
// unreadable folder. A second file of the name below "." is noted: which one is
// read must not be a silent choice.
DatasetLocation LocateDataset(const GlobalParameters *params, const std::string &name,
                              const char *what) {
  DatasetLocation location;
  std::vector<std::string> found;
  FindFileMatches(name.c_str(), ".", 2, &found);
  if (!found.empty()) {
    location.path = found[0];
    if (found.size() > 1) location.also = found[1];
    return location;
  }
  std::string searched = "below .";
  const char *home = getenv("HOME");
  if (home == nullptr || home[0] == '\0') {
    searched += "; HOME is not set";
  } else {
    const std::string folder = std::string(home) + "/" + params->data_directory;
    if (IsDirectory(folder)) {
      FindFileMatches(name.c_str(), folder.c_str(), 1, &found);
      if (!found.empty()) {
        location.path = found[0];
        return location;
      }
      searched += " and below " + folder;
    } else {
      searched += "; " + folder + " is no folder";
    }
  }
  location.missing = std::string(what) + ": " + name + " (searched " + searched + ")";
  return location;
}

// Ends the run with status 8 and `message` at the first NaN or infinite value
// (every dense value, every present sparse value). A value whose square overflows
// (above about 1.3e154) counts as infinite: no distance can be computed with it,
// and it is what a column whose statistics overflowed keeps after standardisation.
void CheckValues(const MultiLabelSet &set, const char *message) {
  for (int i = 0; i < set.n; i++) {
    const int count = set.index != nullptr ? set.index[i][0] : set.features;
    const double *values = set.index != nullptr ? set.data[i] + 1 : set.data[i];
    for (int k = 0; k < count; k++) {
      if (!std::isfinite(values[k] * values[k])) OnErrorExit(kNumericalError, message);
    }
  }
}

// Reads one set and refuses a set that nothing can be learnt from or measured on:
// no labels, no features, or no instance left holding a label once the reader has
// removed the instances without one (status 3).
void ReadSet(const GlobalParameters *params, const std::string &path, bool training,
             MultiLabelSet *set) {
  MultiLabelReadFailure failure;
  if (!TryReadMultiLabelData(params->show_progress, params->sparse_format, &set->data,
                             &set->labels, &set->n_labels, &set->n, &set->features, &set->L,
                             path.c_str(), &set->index, &failure)) {
    OnErrorExit(failure.status, failure.message.c_str());
  }
  if (!params->sparse_format) set->index = nullptr;
  const char *const which = training ? "training" : "test";
  std::string problem;
  if (set->L == 0) {
    problem = std::string(training ? "Training" : "Test") + " set has no labels";
  } else if (set->features == 0) {
    problem = std::string(training ? "Training" : "Test") + " set has no features";
  } else if (set->n == 0) {
    problem = std::string("No labeled ") + which + " instances";
  }
  if (!problem.empty()) OnErrorExit(kFileError, (problem + ": " + path).c_str());
}

// Releases the value and index rows of a sparse set (a NULL row is fatal).
void FreeRows(MultiLabelSet *set) {
  for (int i = 0; i < set->n; i++) {
    FREE(set->data[i]);
    FREE(set->index[i]);
  }
  FREE(set->data);
  FREE(set->index);
  for (int i = 0; i < set->n; i++) FREE(set->labels[i]);
  FREE(set->labels);
  FREE(set->n_labels);
}

void ReadTrainingSet(GlobalParameters *params, const std::string &path, MultiLabelSet *train) {
  ReadSet(params, path, true, train);
  if (!params->sparse_format) return;
  // Sizes in GB of the two forms: 16 bytes per row of pointers, 12 per present
  // value and terminator (value and feature number), against 8 per dense value.
  const double gigabyte = 1073741824.0;
  double present = 0.0;
  for (int i = 0; i < train->n; i++) present += train->index[i][0] + 1;
  const double sparse = (16.0 * train->n + 12.0 * present) / gigabyte;
  const double dense = (8.0 * train->n * train->features + 8.0 * train->n) / gigabyte;
  if (params->show_progress > 0) printf("Sparse size: %.5lf GB\nDense size:  %.5lf GB\n", sparse, dense);
  fflush(stdout);
  if (sparse < dense) return;
  if (params->show_progress > 0) printf("Switching to dense format%c", '\n');
  fflush(stdout);
  params->sparse_format = false;
  FreeRows(train);
  *train = MultiLabelSet();
  ReadSet(params, path, true, train);
}

// The dataset path, or the end of the run when it was found nowhere; a second file
// of the name below "." is reported, with the one read, in the output file.
const std::string &DatasetPath(const GlobalParameters *params, const DatasetLocation &where) {
  if (where.path.empty()) OnErrorExit(kFileError, where.missing.c_str());
  if (!where.also.empty())
    PrintWarningTo(params->output_file, "two datasets of the name below .: read %s, not %s\n",
                   where.path.c_str(), where.also.c_str());
  return where.path;
}

}  // namespace

void LocateExperimentDatasets(const GlobalParameters *params, const char *problem,
                              DatasetLocation *training, DatasetLocation *test) {
  *training = LocateDataset(params, std::string(problem) + ".train", "Training file not found");
  *test = LocateDataset(params, std::string(problem) + ".gen", "Test file not found");
}

void ReadExperimentSets(GlobalParameters *params, const ProgramOperands &operands,
                        MultiLabelSet *train, MultiLabelSet *test) {
  ReadTrainingSet(params, DatasetPath(params, operands.training), train);
  // A neighbour count the training set cannot supply (leave-one-out needs k others).
  if (params->ml_knn_k > train->n - 1) {
    const std::string message = "ML-kNN k " + std::to_string(params->ml_knn_k) +
                                " above the training instances minus one (" +
                                std::to_string(train->n - 1) + ")";
    OnErrorExit(kInvalidArguments, message.c_str());
  }
  params->ml_knn_maximum_k = std::min(params->ml_knn_maximum_k, train->n);
  params->ml_k_snn_maximum_k = std::max(params->ml_k_snn_maximum_k, params->ml_knn_maximum_k);
  const std::string &test_path = DatasetPath(params, operands.test);
  ReadSet(params, test_path, false, test);
  if (test->L != train->L || test->features != train->features) {
    // Two sets of different shapes would be read out of bounds by every method.
    const std::string message = std::string("Input file wrong format: ") + test_path + " has " +
                                std::to_string(test->features) + " features and " +
                                std::to_string(test->L) + " labels, the training set " +
                                std::to_string(train->features) + " and " +
                                std::to_string(train->L);
    OnErrorExit(kFileError, message.c_str());
  }
  if (params->typify) {
    if (params->sparse_format) {
      TypifySparseData(train->data, test->data, train->n, test->n, train->features, train->index,
                       test->index);
    } else {
      TypifyInputData(train->data, test->data, train->n, test->n, train->features);
    }
  }
  // Values whose statistics overflow (a column of +-1e308) turn into NaN here; no
  // distance may see them.
  CheckValues(*train, "Train data contains NaN or infinite");
  CheckValues(*test, "Test data contains NaN or infinite");
  RandomizeMultiLabelData(train->data, train->labels, train->n_labels, train->n, train->index);
  if (params->ml_knn_minimum_k != params->ml_knn_maximum_k) params->ml_use_hash_table = false;
}

namespace {

// Ends the run with status 8 at the first instance with a NaN or infinite value
// (every dense value, every present sparse value) or without relevant labels.
void CheckSet(const MultiLabelSet &set, const char *nan_message, const char *no_labels_message) {
  CheckValues(set, nan_message);
  for (int i = 0; i < set.n; i++) {
    if (set.n_labels[i] == 0) OnErrorExit(kNumericalError, no_labels_message);
  }
}

}  // namespace

void DescribeExperimentSets(const GlobalParameters *params, const MultiLabelSet &train,
                  const MultiLabelSet &test, FILE *report, int *label_counts) {
  double cardinality, density, proportion, mean_ir, cvir;
  int diversity;
  double *ir, *distribution;
  ALLOCATE(ir, train.L);
  ALLOCATE(distribution, train.L + 1);
  // The parallel loops' thread count: a run repeats its result lines with any, but
  // its times depend on it.
  if (report != nullptr) fprintf(report, "Threads: %d\n", omp_get_max_threads());
  MLDatasetInfo(train.n, train.labels, train.n_labels, test.n, test.labels, test.n_labels,
                train.L, &cardinality, &density, &diversity, &proportion, report, &mean_ir, ir,
                &cvir, label_counts, train.features, distribution,
                params->show_ml_datasets_pairwise_imbalance_ratio);
  FREE(ir);
  FREE(distribution);
}

void CheckExperimentSets(const MultiLabelSet &train, const MultiLabelSet &test) {
  CheckSet(train, "Train data contains NaN or infinite", "Train instance with no relevant labels");
  CheckSet(test, "Test data contains NaN or infinite", "Test instance with no relevant labels");
}

void FinishExperiment(GlobalParameters *params, time_t start_time) {
  FILE *out = params->output_file;
  const long total = static_cast<long>(time(nullptr) - start_time);
  fprintf(out, "@Total time: %ld\n", total);
  if (params->show_progress > 0) {
    printf("Elapsed time: %02ld:%02ld:%02ld\n", total / 3600, (total % 3600) / 60, total % 60);
  }
  fflush(stdout);
  fprintf(out, "@Ok\n");
  // A full disk must not pass for a finished run.
  CloseRunOutputFile();
  params->output_file = nullptr;
}

void RunMultiLabelExperiment(GlobalParameters *params, const ProgramOperands &operands,
                             time_t start_time) {
  FILE *out = params->output_file;
  const char *problem = operands.problem;
  MultiLabelSet train, test;

  ReadExperimentSets(params, operands, &train, &test);
  const int L = train.L;
  const int features = train.features;
  DescribeExperimentSets(params, train, test, out, nullptr);

  if (params->simulate_missing_labels_ratio > 0) {
    const double effective = MissLabels(train.labels, train.n_labels, train.n,
                                        params->simulate_missing_labels_ratio);
    fprintf(out, "@Missing labels effective ratio: %lf\n", effective);
  }
  if (params->simulate_noisy_labels_ratio > 0) {
    NoiseLabels(train.labels, train.n_labels, L, train.n, params->simulate_noisy_labels_ratio);
    fprintf(out, "@Noisy labels ratio: %lf\n", params->simulate_noisy_labels_ratio);
  }
  if (params->partial_multi_label_ratio > 0) {
    PartialMultiLabelSimulate(train.labels, train.n_labels, L, train.n,
                              params->partial_multi_label_ratio);
    fprintf(out, "@PML ratio: %lf\n", params->partial_multi_label_ratio);
  }

  // The label imbalance statistics of the (possibly damaged) training labels.
  int *clabel;
  double *irlbl;
  double mean_ir = 0.0, cvir = 0.0;
  AllocateOrExit(&clabel, static_cast<uint32_t>(L), "main", "clabel");
  AllocateOrExit(&irlbl, static_cast<uint32_t>(L), "main", "irlbl");
  ComputeLabelImbalance(train.n, train.labels, train.n_labels, L, irlbl, &mean_ir, &cvir, clabel);

  int *S = nullptr;
  int **label_selection = nullptr;
  ClassImbalanceMethodMultiLabel(params, &train.n, &train.data, &train.labels, &train.n_labels, L,
                                 features, &train.index, irlbl, &mean_ir, clabel, &cvir, nullptr,
                                 &label_selection, test.data, test.n, test.index, test.labels,
                                 test.n_labels);

  const int clusters = std::max(params->laml_knn_maximum_number_of_clusters, 0);
  int **la_ks;
  int *ks;
  AllocateOrExit(&la_ks, static_cast<uint32_t>(clusters), "main", "la_ks");
  for (int c = 0; c < clusters; c++) {
    // This message has a full stop where the others have a colon.
    la_ks[c] = static_cast<int *>(malloc(std::max<size_t>(10, sizeof(int) * L)));
    if (la_ks[c] == nullptr) OnErrorExit(kMemoryError, "main. la_ks[i]");
    for (int l = 0; l < L; l++) la_ks[c][l] = -1;
  }
  AllocateOrExit(&ks, static_cast<uint32_t>(L), "main", "ks");
  for (int l = 0; l < L; l++) ks[l] = -1;

  int *chain = nullptr;
  if (params->ml_instance_selection_algorithm != ML_INSTANCE_SELECTION_NONE) {
    const double reduction = InstanceSelectionML(
        params, train.data, train.labels, train.n_labels, train.n, features, mean_ir, L,
        train.index, &S, &label_selection, ks, params->multi_label_method, la_ks, test.data,
        test.labels, test.n_labels, test.n, test.index, irlbl, &chain);
    ShowMLInstanceSelectionInfo(params, train.n, L, S, label_selection, reduction);
  }
  if (params->save_selection) {
    const std::string selected = std::string(problem) + ".selected";
    SaveSelectedDataset(train.data, train.labels, train.n, features, train.n_labels, L,
                        train.index, S, selected.c_str());
  }

  int *subspace = nullptr;
  if (params->ml_feature_selection_algorithm != ML_FEATURE_SELECTION_NONE) {
    if (features != 0) {
      AllocateOrExit(&subspace, static_cast<uint32_t>(features), "main", "subspace");
      for (int f = 0; f < features; f++) subspace[f] = 0;
    }
    // The count of features kept, printed under the name the result collectors know.
    const double kept =
        FeatureSelectionML(params, train.data, train.labels, train.n_labels, train.n, features, L,
                           train.index, &subspace, nullptr, params->multi_label_method, &chain);
    fprintf(out, "Feature reduction: %lf\n", kept);
  }

  const char *prefix = params->save_outputs ? problem : nullptr;
  CheckExperimentSets(train, test);

  const int k = ks[0] != -1 && L > 0 ? ks[0] : params->ml_knn_k;
  TestAllMultiLabelClassifiers(params, test.data, test.labels, test.n_labels, train.data, train.n,
                               train.labels, train.n_labels, L, features, test.index, train.index,
                               test.n, S, nullptr, label_selection, prefix, k, ks, la_ks, chain,
                               subspace);
  TestAllExternalMultiLabelClassifiers(params, test.data, test.labels, test.n_labels, train.data,
                                       train.n, train.labels, train.n_labels, L, features,
                                       test.index, train.index, test.n, S, problem,
                                       label_selection, subspace);
  FinishExperiment(params, start_time);

  FREE(ks);
  FreeIntegerMatrix(&la_ks, clusters);
  FREE(clabel);
  FREE(irlbl);
  if (subspace != nullptr) FREE(subspace);
  // The datasets live until the process ends, right after this returns.
}
