// Selected-instances writer.
#include "data/ml-selected.h"

#include <cstdio>

#include "core/dataset-search.h"
#include "core/error.h"

namespace {

// How many times instance i is written: k for an entry k > 0, once for a negative
// entry, never for 0; once each without a selection vector.
int Copies(const int *S, int i) {
  if (S == nullptr) return 1;
  if (S[i] > 0) return S[i];
  return S[i] < 0 ? 1 : 0;
}

// A sparse row starts at position 1 and ends at the index -1, so its position 0 is not written;
// values are read at the position k of the index row, not at the feature number. A dense row
// covers 0 .. features - 1.
void WriteInstance(FILE *file, double **data, int **labels, int features, int *n_labels,
                   int label_count, int **in_index, int i) {
  if (in_index != nullptr) {
    for (int k = 1; in_index[i][k] != -1; k++) fprintf(file, "%d:%g ", in_index[i][k], data[i][k]);
  } else {
    for (int k = 0; k < features; k++) fprintf(file, "%g ", data[i][k]);
  }
  fprintf(file, "[ ");
  // The loop runs over the labels and not over the stored list, so the entries come out in label
  // order.
  for (int l = 0; l < label_count; l++)
    fprintf(file, "%d ", LabelInList(l, labels[i], n_labels[i]));
  fprintf(file, "]\n");
}

}  // namespace

void SaveSelectedDataset(double **data, int **labels, int instances, int features, int *n_labels,
                         int label_count, int **in_index, const int *S, const char *path) {
  FILE *file = fopen(path, "w");
  if (file == nullptr) OnErrorExit(kFileError, "Cannot open selected instances file");
  int lines = 0;
  // The header stands before the lines, so they are counted first, with the same Copies the
  // writing loop uses: S = {2, 0, -1} gives 2 + 0 + 1 = 3.
  for (int i = 0; i < instances; i++) lines += Copies(S, i);
  fprintf(file, "[MULTILABEL, %s]\n", in_index != nullptr ? "sparse" : "dense");
  fprintf(file, "$ %d\n", lines);
  fprintf(file, "$ %d\n", features);
  fprintf(file, "$ %d\n", label_count);
  for (int i = 0; i < instances; i++)
    for (int c = Copies(S, i); c > 0; c--)
      WriteInstance(file, data, labels, features, n_labels, label_count, in_index, i);
  fclose(file);
}
