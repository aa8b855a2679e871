// Single-label ARFF writer.
#include "external/arff-writer.h"

#include <cstdio>

#include "core/error.h"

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
      for (int k = 0; k < inputs; k++) fprintf(f, "%g, ", data[i][k]);
      fprintf(f, "%d\n", labels[i]);
    } else {
      fputc('{', f);
      for (int k = 1; index[i][k] != -1; k++) {
        fprintf(f, "%s%d %g", k > 1 ? ", " : "", index[i][k] - 1, data[i][k]);
      }
      fprintf(f, ", %d %d}\n", inputs, labels[i]);
    }
  }
  fclose(f);
}
