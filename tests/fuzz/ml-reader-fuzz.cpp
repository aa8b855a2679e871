// libFuzzer target: arbitrary bytes as a multi-label dataset file.
//
// The bytes go to a temporary file read by the reader's non-exiting layer, once into
// dense rows and once into SparseRows. A malformed file must come back as a reported
// failure; a crash, a hang or a sanitizer report is a finding. Announced feature
// counts above the fuzzing memory budget are skipped: a dense row of that many
// doubles per line is what such a file legitimately asks for.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "core/error.h"
#include "data/ml-dataset.h"
#include "fuzz-input-file.h"

namespace {

constexpr int kFeatureBudget = 4096;

// The file each input is written into.
std::string temp_path;

// The announced feature count, read as the reader reads it: the header line, then
// the first three lines that hold more than blanks.
bool WithinBudget(const char *path) {
  FILE *file = fopen(path, "r");
  if (file == nullptr) return false;
  char *line = nullptr;
  size_t capacity = 0;
  int counts[3] = {0, 0, 0};
  if (getline(&line, &capacity, file) != -1) {
    for (int &count : counts) {
      bool filled = false;
      while (!filled && getline(&line, &capacity, file) != -1)
        filled = line[strspn(line, " \t\r\n")] != '\0';
      if (!filled || sscanf(line, " $ %d", &count) != 1) break;
    }
  }
  free(line);
  fclose(file);
  return counts[1] <= kFeatureBudget;
}

void Release(double **data, int **labels, int *n_labels, int **in_index, int instances) {
  for (int i = 0; i < instances; i++) {
    FREE(data[i]);
    FREE(labels[i]);
    if (in_index != nullptr) FREE(in_index[i]);
  }
  FREE(data);
  FREE(labels);
  FREE(n_labels);
  if (in_index != nullptr) FREE(in_index);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  temp_path = MakeFuzzInputFile("ml-reader-fuzz");
  // The reader's progress and removal lines are not findings.
  if (freopen("/dev/null", "w", stdout) == nullptr) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
  FILE *file = fopen(temp_path.c_str(), "wb");
  if (file == nullptr) abort();
  if (size > 0 && fwrite(bytes, 1, size, file) != size) abort();
  fclose(file);
  if (!WithinBudget(temp_path.c_str())) return 0;
  for (const bool sparse_format : {false, true}) {
    double **data = nullptr;
    int **labels = nullptr, *n_labels = nullptr, **in_index = nullptr;
    int instances = 0, features = 0, label_count = 0;
    MultiLabelReadFailure failure;
    if (TryReadMultiLabelData(0, sparse_format, &data, &labels, &n_labels, &instances, &features,
                              &label_count, temp_path.c_str(), &in_index, &failure)) {
      // Every kept instance has labels inside the label range, in ascending order.
      for (int i = 0; i < instances; i++) {
        if (n_labels[i] <= 0) abort();
        for (int k = 0; k < n_labels[i]; k++)
          if (labels[i][k] < 0 || labels[i][k] >= label_count ||
              (k > 0 && labels[i][k] < labels[i][k - 1]))
            abort();
      }
      Release(data, labels, n_labels, in_index, instances);
    } else if (failure.status == 0 || failure.message.empty()) {
      abort();
    }
  }
  return 0;
}
