// Fixtures of the neighbour-based method tests (ML-ksNN and its k searches, the
// locally adaptive methods): a seeded random multi-label set, neighbour caches,
// single-thread runs and the text of a captured output file.
#pragma once

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/matrix.h"
#include "ml-fixture.h"
#include "single/knn-cache.h"
#include "support/test-support.h"

// n instances of `features` values drawn from a seeded generator (one decimal, so
// distances tie now and then), each holding label l when a noisy linear score of
// its values is high; instances 5 and 9, and 12 and 3, are copies of each other
// (ties at distance 0). At least one label each.
inline MLSet RandomSet(int n, int features, int L, unsigned seed, bool sparse = false) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<std::vector<double>> x(n, std::vector<double>(features));
  std::vector<std::vector<int>> y(n);
  for (int i = 0; i < n; i++) {
    for (int f = 0; f < features; f++) {
      // Sparse rows need zeros to be sparse.
      const double v = std::round(u(g) * 10.0) / 10.0;
      x[i][f] = v < 0.3 ? 0.0 : v;
    }
  }
  if (n > 12) {
    x[9] = x[5];
    x[12] = x[3];
  }
  for (int i = 0; i < n; i++) {
    for (int l = 0; l < L; l++) {
      double score = 0.0;
      for (int f = 0; f < features; f++) score += x[i][f] * ((f + l) % 3 - 1.0);
      if (score + 0.6 * (u(g) - 0.5) > 0.0) y[i].push_back(l);
    }
    if (y[i].empty()) y[i].push_back(static_cast<int>(u(g) * L));
  }
  return MakeMLSet(x, y, L, sparse);
}

// A neighbour-order matrix of the set, released at the end of the scope.
struct Cache {
  int **rows = nullptr;
  int n = 0;
  Cache(MLSet &s, bool exclude_self) : n(s.n) {
    int size = 0;
    ConstructAllNeighborsCache(s.data(), s.n, s.features, nullptr, &rows, nullptr,
                               s.index_or_null(), &size, nullptr, exclude_self);
  }
  ~Cache() { FreeCacheMatrix(&rows, n); }
};

// RunInChild with one OpenMP thread: a forked child must not wake the parent's
// thread pool.
inline ChildResult RunAlone(const std::function<void()> &body) {
  return RunInChild([&] {
    omp_set_num_threads(1);
    body();
  });
}

// Runs the scope's parallel loops on one thread (many tiny loops: the scores
// are compared, not timed).
struct OneThread {
  OneThread() { omp_set_num_threads(1); }
  ~OneThread() { omp_set_num_threads(omp_get_num_procs()); }
};

inline std::string ReadStream(FILE *f) {
  std::string text;
  rewind(f);
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, got);
  return text;
}

inline int CountLines(const std::string &text, const std::string &start) {
  std::istringstream in(text);
  std::string line;
  int count = 0;
  while (std::getline(in, line)) count += line.rfind(start, 0) == 0 ? 1 : 0;
  return count;
}

inline std::string FirstLine(const std::string &text, const std::string &start) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(start, 0) == 0) return line;
  }
  return "(missing: " + start + ")";
}
