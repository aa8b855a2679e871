// Benchmark of evolutionary SMOTE through the two-class class-imbalance front: for
// each named multi-label dataset (default emotions and yeast in ../shared/data, else
// ../../shared/data) it makes a two-class problem of the first label (present or
// absent) in the training and the test set, resamples the training set with
// "EvoSMOTE" (the defaults with "G-mean fitness weight" 1, a population of 20 and 20
// generations, so that a run takes seconds) and prints the CPU time, the peak
// resident memory, the counts before and after, and the test G-mean and accuracy of
// C4.5 and k-NN trained on the set before and after resampling.
//
// Usage: evo-smote-bench [directory [name ...]]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "bench/bench-datasets.h"
#include "core/error.h"
#include "core/matrix.h"
#include "core/names.h"
#include "core/parameter-file.h"
#include "core/parameters.h"
#include "data/metrics-class.h"
#include "data/ml-dataset.h"
#include "resampling/class-imbalance.h"
#include "single/evaluation.h"

namespace {

// A multi-label file as a dense two-class set: class 1 when the first label is present.
bool ReadTwoClass(const std::string &path, double ***rows, int **classes, int *n, int *features) {
  double **data = nullptr;
  int **labels = nullptr, *n_labels = nullptr, **index = nullptr, label_count = 0;
  MultiLabelReadFailure failure;
  if (!TryReadMultiLabelData(0, false, &data, &labels, &n_labels, n, features, &label_count,
                             path.c_str(), &index, &failure)) {
    printf("%s cannot be read: %s\n", path.c_str(), failure.message.c_str());
    return false;
  }
  if (index != nullptr) {
    printf("%s is sparse: evolutionary SMOTE takes dense rows\n", path.c_str());
    return false;
  }
  *rows = data;
  ALLOCATE(*classes, *n);
  for (int i = 0; i < *n; i++) {
    (*classes)[i] = 0;
    for (int j = 0; j < n_labels[i]; j++)
      if (labels[i][j] == 0) (*classes)[i] = 1;
  }
  return true;
}

GlobalParameters Parameters(const char *keys) {
  GlobalParameters params;
  std::string text = std::string("Program: multi-label\n") + keys;
  FILE *file = fmemopen(&text[0], text.size(), "r");
  SetDefaultsParameterValues(&params);
  ReadParameterKeys(&params, file);
  fclose(file);
  params.output_file = fopen("/dev/null", "w");
  return params;
}

// Test G-mean and accuracy of `learner` trained on the set.
void Score(const GlobalParameters &params, int learner, double **rows, int n, const int *classes,
           int features, double **test, int test_n, const int *test_classes, double *g,
           double *accuracy) {
  int **matrix;
  AllocateIntegerMatrix(&matrix, 2, 2);
  PerformanceMeasures record{};
  ClassifierEvaluation(&params, test, test_n, test_classes, rows, n, classes, nullptr, features,
                       nullptr, false, 2, learner, nullptr, 1, matrix, nullptr, &record, nullptr,
                       nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  *g = record.g_mean;
  *accuracy = record.accuracy;
  FreeIntegerMatrix(&matrix, 2);
}

void BenchOne(const std::string &directory, const std::string &name) {
  double **rows, **test;
  int *classes, *test_classes, n, test_n, features, test_features;
  if (!ReadTwoClass(directory + "/" + name + ".train", &rows, &classes, &n, &features)) return;
  if (!ReadTwoClass(directory + "/" + name + ".gen", &test, &test_classes, &test_n,
                    &test_features))
    return;
  GlobalParameters params = Parameters(
      "Class-imbalance method: EvoSMOTE\nG-mean fitness weight: 1\nPopulation size: 20\n"
      "Generations: 20\n");
  srandom(1);
  double before[4], after[4];
  Score(params, LEARNER_C4_5, rows, n, classes, features, test, test_n, test_classes, &before[0],
        &before[1]);
  Score(params, LEARNER_K_NN, rows, n, classes, features, test, test_n, test_classes, &before[2],
        &before[3]);
  int ones = 0;
  for (int i = 0; i < n; i++) ones += classes[i];
  const int n_in = n;
  const clock_t c0 = clock();
  ClassImbalanceMethodFor2Class(&params, &rows, &n, features, 2, &classes);
  const clock_t c1 = clock();
  int ones_after = 0;
  for (int i = 0; i < n; i++) ones_after += classes[i];
  Score(params, LEARNER_C4_5, rows, n, classes, features, test, test_n, test_classes, &after[0],
        &after[1]);
  Score(params, LEARNER_K_NN, rows, n, classes, features, test, test_n, test_classes, &after[2],
        &after[3]);
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  printf("%-9s n %4d -> %4d (class 1: %4d -> %4d)  CPU %7.2f s  peak RSS %6.1f MiB\n",
         name.c_str(), n_in, n, ones, ones_after, static_cast<double>(c1 - c0) / CLOCKS_PER_SEC,
         usage.ru_maxrss / 1024.0);
  printf("%-9s test G-mean / accuracy   C4.5 %.4f / %.4f -> %.4f / %.4f   k-NN %.4f / %.4f -> "
         "%.4f / %.4f\n",
         name.c_str(), before[0], before[1], after[0], after[1], before[2], before[3], after[2],
         after[3]);
  fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
  return RunEachDataset(argc, argv, {"emotions", "yeast"}, BenchOne);
}
