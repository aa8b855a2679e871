// The dense text writer shared by the single-label runner and the boosting runners.
#include "external/dense-writer.h"

#include <cstdio>

#include "core/error.h"

void SaveCSVFormat(double **data, int instances, int inputs, const int *labels,
                   const int *feature_mask, const int *subset, const char *path, bool class_first,
                   bool class_omitted, bool comma, const char *header) {
  FILE *f = fopen(path, "w");
  if (f == nullptr) OnErrorExit(kFileError, "Cannot create training file for external classifier");
  const char separator = comma ? ',' : ' ';
  if (header != nullptr) fprintf(f, "%s\n", header);
  for (int i = 0; i < instances; i++) {
    if (subset != nullptr && subset[i] == 0) continue;
    if (class_first && !class_omitted) fprintf(f, "%d%c", labels[i], separator);
    for (int j = 0; j < inputs; j++) {
      // The mask is multiplied in rather than tested: an entry of 0 turns 3.5 into 0.000000 and
      // keeps the column, 1 leaves the value alone.
      const double value = feature_mask != nullptr ? data[i][j] * feature_mask[j] : data[i][j];
      fprintf(f, "%lf", value);
      // Separators stand between values only, and a class in last place brings its own: with
      // commas, two inputs and class 2 last the line is "0.500000,1.250000,2".
      if (j < inputs - 1) fputc(separator, f);
    }
    if (!class_first && !class_omitted) fprintf(f, "%c%d", separator, labels[i]);
    fputc('\n', f);
  }
  fclose(f);
}
