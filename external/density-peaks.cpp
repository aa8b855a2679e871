// Density-peak clustering (Rodriguez and Laio, "Clustering by fast search and find
// of density peaks", Science 2014) with the peaks found by an outside script: the
// script picks the k rows of highest local density that lie far from any denser
// row, and each row here joins its nearest peak. Example: rows 0, 1, 10 and 11 on a
// line with peaks 1 and 10 give the clusters 0, 0, 1, 1.
#include "external/density-peaks.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/distance.h"
#include "core/error.h"
#include "core/parameters.h"
#include "external/shell.h"

namespace {

// Reads the k peak numbers and count row values of the result file; on failure
// *problem says what is wrong.
bool ReadResult(const std::string &path, int count, int k, int *peaks, double *values,
                std::string *problem) {
  std::vector<std::string> words;
  if (!ReadFileWords(path, &words)) {
    *problem = "cannot be read";
    return false;
  }
  if (words.size() != static_cast<size_t>(k) + static_cast<size_t>(count)) {
    *problem = "holds " + std::to_string(words.size()) + " numbers instead of " +
               std::to_string(k) + " peaks and " + std::to_string(count) + " row values";
    return false;
  }
  for (int c = 0; c < k; c++) {
    const char *text = words[c].c_str();
    char *end = nullptr;
    errno = 0;
    const long peak = strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || peak < 0 || peak >= count) {
      *problem = "peak " + std::to_string(c + 1) + " is \"" + words[c] +
                 "\", not a row number from 0 to " + std::to_string(count - 1);
      return false;
    }
    peaks[c] = static_cast<int>(peak);
  }
  for (int i = 0; i < count; i++) {
    const std::string &word = words[static_cast<size_t>(k) + i];
    char *end = nullptr;
    values[i] = strtod(word.c_str(), &end);
    if (*end != '\0' || !std::isfinite(values[i])) {
      *problem = "row value " + std::to_string(i + 1) + " is \"" + word + "\", not a number";
      return false;
    }
  }
  return true;
}

[[noreturn]] void Fail(const GlobalParameters *params) {
  // Not "@ok": a collector must not count the failed run as finished.
  if (params->output_file) {
    fprintf(params->output_file, "External DPC failed\n");
    fflush(params->output_file);
  }
  OnErrorExit(kUnspecifiedError, "Python DPC method failed");
}

}  // namespace

void DensityPeakClustering(const GlobalParameters *params, double **rows, int count, int features,
                           int k, int *peaks, double *values, int *clusters) {
  // The exchange file goes on every path, the run's end included, unless it is
  // kept for a look after a failure.
  ExchangeFiles exchange(params->external_classifiers_keep_files);
  const std::string path = MakeTemporaryPrefix(".", "dpc");
  exchange.Add(path);
  FILE *file = fopen(path.c_str(), "w");
  if (file == nullptr) OnErrorExit(kFileError, "Cannot create data file for external DPC");
  for (int i = 0; i < count; i++) {
    for (int f = 0; f < features; f++) fprintf(file, f + 1 < features ? "%lf," : "%lf", rows[i][f]);
    fprintf(file, "\n");
  }
  if (fclose(file) != 0) OnErrorExit(kFileError, "Cannot create data file for external DPC");
  const std::string command = "dpca.py " + ShellQuote(path) + " " + std::to_string(k);
  if (!RunOutsideProgram(command, kFamilyRule)) Fail(params);
  std::string problem;
  if (!ReadResult(path, count, k, peaks, values, &problem)) {
    printf("DPC result file %s %s\n", path.c_str(), problem.c_str());
    printf("Failed command: %s\n", command.c_str());
    Fail(params);
  }
  remove(path.c_str());
  for (int i = 0; i < count; i++) {
    // Without peaks a row belongs to no cluster.
    int best = -1;
    double nearest = 0.0;
    for (int c = 0; c < k; c++) {
      const double d = EuclideanDistance(rows[i], rows[peaks[c]], features);
      if (best == -1 || d < nearest) {
        best = c;
        nearest = d;
      }
    }
    clusters[i] = best;
  }
}
