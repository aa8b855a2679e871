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

namespace {

bool IsDirectory(const std::string &path) {
  struct stat s;
  return stat(path.c_str(), &s) == 0 && S_ISDIR(s.st_mode);
}

// Finds `name` under the current directory, then under the dataset folder
// $HOME/<Data directory>. A dataset folder that does not exist (or an unset HOME)
// is not searched, so a missing dataset is reported as missing rather than as an
// unreadable folder. Ends the run with status 3 and `missing` when not found.
std::string LocateDataset(const GlobalParameters *params, const std::string &name,
                          const char *missing) {
  std::string path;
  bool found = false;
  FindFileRecursive(name.c_str(), ".", &path, &found);
  if (!found) {
    const char *home = getenv("HOME");
    if (home != nullptr) {
      const std::string folder = std::string(home) + "/" + params->data_directory;
      if (IsDirectory(folder)) FindFileRecursive(name.c_str(), folder.c_str(), &path, &found);
    }
  }
  if (!found) OnErrorExit(kFileError, missing);
  return path;
}

void ReadSet(const GlobalParameters *params, const std::string &path, MultiLabelSet *set) {
  MultiLabelReadFailure failure;
  if (!TryReadMultiLabelData(params->show_progress, params->sparse_format, &set->data,
                             &set->labels, &set->n_labels, &set->n, &set->features, &set->L,
                             path.c_str(), &set->index, &failure)) {
    OnErrorExit(failure.status, failure.message);
  }
  if (!params->sparse_format) set->index = nullptr;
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
  ReadSet(params, path, train);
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
  ReadSet(params, path, train);
}

// Options whose subsystems are not part of this build end the run here, before
// any of their work would start.
[[noreturn]] void NotYetBuilt(const std::string &what) {
  OnErrorExit(kNotYetImplemented, what.c_str());
}

}  // namespace

void ReadExperimentSets(GlobalParameters *params, const char *problem, MultiLabelSet *train,
                        MultiLabelSet *test) {
  const std::string train_path =
      LocateDataset(params, std::string(problem) + ".train", "Training file not found");
  ReadTrainingSet(params, train_path, train);
  params->ml_knn_maximum_k = std::min(params->ml_knn_maximum_k, train->n);
  params->ml_k_snn_maximum_k = std::max(params->ml_k_snn_maximum_k, params->ml_knn_maximum_k);
  const std::string test_path =
      LocateDataset(params, std::string(problem) + ".gen", "Test file not found");
  ReadSet(params, test_path, test);
  if (test->L != train->L || test->features != train->features) {
    // Two sets of different shapes would be read out of bounds by every method.
    OnErrorExit(kFileError, "Input file wrong format");
  }
  if (params->typify) {
    if (params->sparse_format) {
      TypifySparseData(train->data, test->data, train->n, test->n, train->features, train->index,
                       test->index);
    } else {
      TypifyInputData(train->data, test->data, train->n, test->n, train->features);
    }
  }
  RandomizeMultiLabelData(train->data, train->labels, train->n_labels, train->n, train->index);
  if (params->ml_knn_minimum_k != params->ml_knn_maximum_k) params->ml_use_hash_table = false;
}

namespace {

// Ends the run with status 8 at the first instance with a NaN or infinite value
// (every dense value, every present sparse value) or without relevant labels.
void CheckSet(const MultiLabelSet &set, const char *nan_message, const char *no_labels_message) {
  for (int i = 0; i < set.n; i++) {
    if (set.index != nullptr) {
      for (int j = 1; j <= set.index[i][0]; j++) {
        if (!std::isfinite(set.data[i][j])) OnErrorExit(kNumericalError, nan_message);
      }
    } else {
      for (int f = 0; f < set.features; f++) {
        if (!std::isfinite(set.data[i][f])) OnErrorExit(kNumericalError, nan_message);
      }
    }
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
  fclose(out);
  params->output_file = nullptr;
}

void RunMultiLabelExperiment(GlobalParameters *params, const char *problem, time_t start_time) {
  FILE *out = params->output_file;
  MultiLabelSet train, test;

  ReadExperimentSets(params, problem, &train, &test);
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
    NotYetBuilt(std::string("ML instance selection algorithm ") +
                ml_instance_selection[params->ml_instance_selection_algorithm]);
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
    if (params->data_partition_method != 0 && params->subset_size != 0) {
      OnErrorExit(kNotYetImplemented, "Partition for ML feature selection");
    }
    if (params->ml_feature_selection_algorithm == ML_FEATURE_SELECTION_CHCFS) {
      NotYetBuilt("ML feature selection algorithm CHCFS");
    }
    // The reduction ratio is a double: printing an int through %lf is undefined.
    const double reduction = 0.0;
    fprintf(out, "Feature reduction: %lf\n", reduction);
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
