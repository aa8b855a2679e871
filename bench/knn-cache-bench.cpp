// Benchmark of the neighbour caches: for every "<name>.train" multi-label dataset
// in a directory (default ../shared/data, else ../../shared/data), builds the distance matrix and
// the neighbour-order matrix (self excluded) and prints, per dataset and thread count, the build
// time and the peak resident memory of the process that built it.
//
// Each dataset runs in its own child process, so the peak memory is that
// dataset's alone. Usage: knn-cache-bench [directory]
#include <dirent.h>
#include <omp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/matrix.h"
#include "data/ml-dataset.h"
#include "single/knn-cache.h"

namespace {

// Reads the dataset (dense, or sparse when asked), builds both caches with the
// given thread count and prints one line.
void BenchOne(const std::string &path, const std::string &name, bool sparse, int threads) {
  double **data = nullptr;
  int **labels = nullptr, *n_labels = nullptr, **index = nullptr;
  int n = 0, features = 0, label_count = 0;
  MultiLabelReadFailure failure;
  if (!TryReadMultiLabelData(0, sparse, &data, &labels, &n_labels, &n, &features, &label_count,
                             path.c_str(), &index, &failure)) {
    printf("%-10s cannot be read: %s\n", name.c_str(), failure.message.c_str());
    return;
  }
  omp_set_num_threads(threads);
  // Start the thread team before timing: its creation is a one-off cost per process.
  int team = 0;
#pragma omp parallel
  {
#pragma omp atomic
    team++;
  }
  (void)team;
  // Best of three builds of each kind: the machine may be shared.
  double **distance = nullptr;
  int **order = nullptr, **order_only = nullptr;
  int size = 0, size_only = 0;
  double both = 1e300, alone = 1e300;
  for (int repeat = 0; repeat < 3; repeat++) {
    const int64_t t0 = get_posix_clock_time();
    ConstructAllNeighborsCache(data, n, features, &distance, &order, nullptr,
                               sparse ? index : nullptr, &size, nullptr, true);
    const int64_t t1 = get_posix_clock_time();
    // The order matrix alone, distances computed row by row.
    ConstructAllNeighborsCache(data, n, features, nullptr, &order_only, nullptr,
                               sparse ? index : nullptr, &size_only, nullptr, true);
    const int64_t t2 = get_posix_clock_time();
    both = std::min(both, (t1 - t0) / 1e6);
    alone = std::min(alone, (t2 - t1) / 1e6);
  }
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  printf(
      "%-10s %-6s n=%5d F=%5d threads=%d  both: %8.3f s  order only: %8.3f s  peak RSS: %7.1f "
      "MiB\n",
      name.c_str(), sparse ? "sparse" : "dense", n, features, threads, both, alone,
      usage.ru_maxrss / 1024.0);
  fflush(stdout);
  FreeCacheMatrix(&order, n);
  FreeCacheMatrix(&order_only, n);
  FreeScalarMatrix(&distance, n);
}

}  // namespace

int main(int argc, char **argv) {
  // The shared data sits beside the checkout (../shared/data), or one level further
  // up from a worktree.
  std::string directory = argc > 1 ? argv[1] : "../shared/data";
  DIR *dir = opendir(directory.c_str());
  if (dir == nullptr && argc <= 1) {
    directory = "../../shared/data";
    dir = opendir(directory.c_str());
  }
  if (dir == nullptr) {
    printf("No dataset directory %s: nothing to measure\n", directory.c_str());
    return 0;
  }
  std::vector<std::string> names;
  for (struct dirent *e; (e = readdir(dir)) != nullptr;) {
    const std::string file = e->d_name;
    if (file.size() > 6 && file.compare(file.size() - 6, 6, ".train") == 0)
      names.push_back(file.substr(0, file.size() - 6));
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  const int all = omp_get_num_procs();
  for (const std::string &name : names) {
    const std::string path = directory + "/" + name + ".train";
    FILE *f = fopen(path.c_str(), "r");
    char header[64] = {0};
    if (f == nullptr || fgets(header, sizeof header, f) == nullptr) {
      if (f) fclose(f);
      continue;
    }
    fclose(f);
    const bool sparse_file = std::string(header).find("SPARSE") != std::string::npos ||
                             std::string(header).find("sparse") != std::string::npos;
    for (bool sparse : {false, true}) {
      if (sparse && !sparse_file) continue;
      for (int threads : {1, all}) {
        const pid_t pid = fork();
        if (pid == 0) {
          BenchOne(path, name, sparse, threads);
          _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
      }
    }
  }
  return 0;
}
