// A multi-label dataset held in the arrays the resamplers grow, shrink and free.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "core/error.h"
#include "data/ml-dataset.h"

struct ResamplingData {
  double **data = nullptr;
  int **labels = nullptr;
  int *n_labels = nullptr;
  int **index = nullptr;  // NULL for dense data
  int n = 0;
  int features = 0;
  int L = 0;

  // Dense rows and label lists, allocated one block each as the readers do.
  ResamplingData(const std::vector<std::vector<double>> &rows,
                 const std::vector<std::vector<int>> &label_lists, int label_count,
                 bool sparse = false)
      : n(static_cast<int>(rows.size())),
        features(rows.empty() ? 0 : static_cast<int>(rows[0].size())),
        L(label_count) {
    ALLOCATE(data, n);
    ALLOCATE(labels, n);
    ALLOCATE(n_labels, n);
    for (int i = 0; i < n; i++) {
      ALLOCATE(data[i], features);
      for (int f = 0; f < features; f++) data[i][f] = rows[i][f];
      n_labels[i] = static_cast<int>(label_lists[i].size());
      ALLOCATE(labels[i], L);
      for (int j = 0; j < n_labels[i]; j++) labels[i][j] = label_lists[i][j];
    }
    if (sparse) ConvertDatasetToSparseFormat(data, &index, features, n);
  }
  ~ResamplingData() {
    for (int i = 0; i < n; i++) {
      FREE(data[i]);
      FREE(labels[i]);
      if (index != nullptr) FREE(index[i]);
    }
    FREE(data);
    FREE(labels);
    FREE(n_labels);
    if (index != nullptr) FREE(index);
  }
  ResamplingData(const ResamplingData &) = delete;
  ResamplingData &operator=(const ResamplingData &) = delete;

  std::vector<int> Labels(int i) const {
    return std::vector<int>(labels[i], labels[i] + n_labels[i]);
  }
  // The dense value of feature f (0-based) of instance i.
  double Value(int i, int f) const {
    if (index == nullptr) return data[i][f];
    for (int k = 1; k <= index[i][0]; k++) {
      if (index[i][k] == f + 1) return data[i][k];
    }
    return 0.0;
  }
};

// Eight instances, two features, three labels: label 0 in 7 instances, label 1 in
// instances 2 and 6, label 2 in instance 4. IRLbl = (1, 3.5, 7), MeanIR = 3.8333.
inline ResamplingData *MakeImbalanced(bool sparse = false) {
  return new ResamplingData({{0.1, 0.2},
                             {0.3, 0.1},
                             {0.5, 0.4},
                             {0.7, 0.9},
                             {1.1, 0.3},
                             {1.4, 1.2},
                             {2.0, 1.5},
                             {2.2, 0.8}},
                            {{0}, {0}, {0, 1}, {0}, {0, 2}, {0}, {1}, {0}}, 3, sparse);
}

// The text a stream received (the stream is rewound first).
inline std::string StreamText(FILE *stream) {
  fflush(stream);
  rewind(stream);
  std::string text;
  int c;
  while ((c = fgetc(stream)) != EOF) text += static_cast<char>(c);
  return text;
}
