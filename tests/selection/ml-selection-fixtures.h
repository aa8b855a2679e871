// Multi-label fixtures and helpers shared by the multi-label selection tests.
#pragma once

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/parameters.h"
#include "resampling/resampling-fixtures.h"
#include "support/parameters-fixture.h"

// n instances in three blobs of two features (blob c = i % 3 around (3c, 3c)), label
// c relevant for blob c and label (c + 1) % 3 as well for every fourth instance; the
// positions come from a generator of its own with a fixed seed.
inline ResamplingData ThreeBlobs(int n, bool sparse = false) {
  std::mt19937 generator(2385);
  std::uniform_real_distribution<double> jitter(-1.0, 1.0);
  std::vector<std::vector<double>> rows;
  std::vector<std::vector<int>> lists;
  for (int i = 0; i < n; i++) {
    const int c = i % 3;
    rows.push_back({3.0 * c + jitter(generator), 3.0 * c + 1.0 + jitter(generator)});
    std::vector<int> labels = {c};
    if (i % 4 == 0) labels.push_back((c + 1) % 3);
    if (labels.size() == 2 && labels[0] > labels[1]) std::swap(labels[0], labels[1]);
    lists.push_back(labels);
  }
  return ResamplingData(rows, lists, 3, sparse);
}

// An option record writing its result lines into a temporary file that Text() reads.
struct CapturedParameters {
  GlobalParameters params;
  FILE *file;
  explicit CapturedParameters(
      std::initializer_list<std::pair<const char *, const char *>> settings = {})
      : params(MakeParameters(settings)), file(tmpfile()) {
    params.output_file = file;
  }
  ~CapturedParameters() { fclose(file); }
  CapturedParameters(const CapturedParameters &) = delete;
  CapturedParameters &operator=(const CapturedParameters &) = delete;
  std::string Text() {
    fflush(file);
    std::string text;
    rewind(file);
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
    fseek(file, 0, SEEK_END);
    return text;
  }
  bool Has(const std::string &line) { return Text().find(line + "\n") != std::string::npos; }
};
