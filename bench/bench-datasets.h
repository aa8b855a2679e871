// The dataset loop of the benchmarks: `directory` (argv[1], default ../shared/data,
// else ../../shared/data) and the names after it (default `defaults`), each
// measured in a child process of its own, so that the peak memory a benchmark
// reports is that dataset's alone.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

inline int RunEachDataset(int argc, char **argv, const std::vector<std::string> &defaults,
                          void (*bench)(const std::string &directory, const std::string &name)) {
  std::string directory = argc > 1 ? argv[1] : "../shared/data";
  if (argc <= 1 && access(directory.c_str(), R_OK) != 0) directory = "../../shared/data";
  if (access(directory.c_str(), R_OK) != 0) {
    printf("No dataset directory %s: nothing to measure\n", directory.c_str());
    return 0;
  }
  std::vector<std::string> names;
  for (int a = 2; a < argc; a++) names.push_back(argv[a]);
  if (names.empty()) names = defaults;
  for (const std::string &name : names) {
    fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
      bench(directory, name);
      fflush(stdout);
      _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
  }
  return 0;
}
