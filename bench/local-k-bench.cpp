// Benchmark of the optimal local k: for each named multi-label training set (default
// yeast and enron in ../shared/data, else ../../shared/data) it reads the set as a
// two-class problem (the first label present or absent), runs OptimalLocalK with the
// defaults (k-FOLDCV, k from 1 to 25) and prints the time, the size of its
// neighbour cache and the peak resident memory of the process that ran it (each
// set in a child of its own, so the peak is that set's alone).
//
// Usage: local-k-bench [directory [name ...]]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench-datasets.h"
#include "core/parameter-file.h"
#include "core/parameters.h"
#include "core/random.h"
#include "core/matrix.h"
#include "data/ml-dataset.h"
#include "selection/local-k.h"

namespace {

void BenchOne(const std::string &directory, const std::string &name) {
  const std::string path = directory + "/" + name + ".train";
  double **data = nullptr;
  int **labels = nullptr, *n_labels = nullptr, **index = nullptr;
  int n = 0, features = 0, label_count = 0;
  MultiLabelReadFailure failure;
  if (!TryReadMultiLabelData(0, false, &data, &labels, &n_labels, &n, &features, &label_count,
                             path.c_str(), &index, &failure)) {
    printf("%-10s cannot be read: %s\n", name.c_str(), failure.message.c_str());
    return;
  }
  std::vector<int> classes(n, 0), local_k(n, 0);
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n_labels[i]; j++)
      if (labels[i][j] == 0) classes[i] = 1;
  // The defaults, as a parameter file without any key gives them.
  GlobalParameters params;
  char text[] = "Program: multi-label\n";
  FILE *file = fmemopen(text, sizeof text - 1, "r");
  SetDefaultsParameterValues(&params);
  ReadParameterKeys(&params, file);
  fclose(file);
  params.output_file = fopen("/dev/null", "w");
  srandom(1);
  const int64_t t0 = get_posix_clock_time();
  OptimalLocalK(&params, local_k.data(), data, n, classes.data(), 1, features, 2, 1, nullptr, 1,
                nullptr, nullptr);
  const int64_t t1 = get_posix_clock_time();
  double mean_k = 0.0;
  for (int k : local_k) mean_k += k;
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  printf("%-10s n=%5d F=%5d  time: %8.3f s  cache: %7.1f MiB  peak RSS: %7.1f MiB  mean k: %.2f\n",
         name.c_str(), n, features, (t1 - t0) / 1e6, OptimalLocalKCacheBytes(n) / 1048576.0,
         usage.ru_maxrss / 1024.0, n > 0 ? mean_k / n : 0.0);
  fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) { return RunEachDataset(argc, argv, {"yeast", "enron"}, BenchOne); }
