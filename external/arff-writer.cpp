// Single-label ARFF writer.
#include "external/arff-writer.h"

#include <cstdio>
#include <cstdlib>

#include "core/error.h"

namespace {

// The shortest of 15 to 17 significant digits that reads back as the same double:
// the resampling scripts' output replaces the training set, so "%g"'s six digits
// would round every feature of it ("%g" and this agree up to six digits).
void WriteValue(FILE *f, double value) {
  char text[40];
  for (int digits = 15; digits <= 17; digits++) {
    snprintf(text, sizeof text, "%.*g", digits, value);
    if (strtod(text, nullptr) == value) break;
  }
  fputs(text, f);
}

}  // namespace

void SaveDatasetAsARFFForSampling(const char *path, int inputs, double **data, int instances,
                                  int **index, const int *labels, int classes) {
  FILE *f = fopen(path, "w");
  if (f == nullptr) {
    printf("%s\n", path);
    OnErrorExit(kFileError, "Cannot open dataset file");
  }
  fprintf(f, "@relation TRAINING\n\n");
  for (int k = 1; k <= inputs; k++) fprintf(f, "@attribute INPUT%d numeric\n", k);
  fprintf(f, "@attribute LABELS {0");
  for (int c = 1; c <= classes - 2; c++) fprintf(f, ", %d", c);
  if (classes >= 2)
    fprintf(f, ", %d}", classes - 1);
  else
    fprintf(f, "}");
  fprintf(f, "\n\n@data\n");
  for (int i = 0; i < instances; i++) {
    if (index == nullptr) {
      for (int k = 0; k < inputs; k++) {
        WriteValue(f, data[i][k]);
        fputs(", ", f);
      }
      fprintf(f, "%d\n", labels[i]);
    } else {
      fputc('{', f);
      for (int k = 1; index[i][k] != -1; k++) {
        fprintf(f, "%s%d ", k > 1 ? ", " : "", index[i][k] - 1);
        WriteValue(f, data[i][k]);
      }
      // A row without present values holds the class pair alone ("{, " is no ARFF).
      fprintf(f, "%s%d %d}\n", index[i][1] != -1 ? ", " : "", inputs, labels[i]);
    }
  }
  fclose(f);
}
