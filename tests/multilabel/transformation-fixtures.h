// Small multi-label datasets for the transformation tests, held as the parallel
// arrays the library takes, dense or in SparseRow form.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "core/parameters.h"
#include "trees/default-parameters.h"

struct TransformSet {
  int n = 0, features = 0, L = 0;
  std::vector<std::vector<double>> value_rows;
  std::vector<std::vector<int>> index_rows, label_rows;
  std::vector<double *> rows;
  std::vector<int *> index, labels;
  std::vector<int> n_labels;

  double **data() { return rows.data(); }
  int **index_or_null() { return index.empty() ? nullptr : index.data(); }
  int *index_row(int i) { return index.empty() ? nullptr : index[i]; }
};

inline TransformSet MakeTransformSet(const std::vector<std::vector<double>> &x,
                                     const std::vector<std::vector<int>> &y, int L,
                                     bool sparse = false) {
  TransformSet s;
  s.n = static_cast<int>(x.size());
  s.features = s.n > 0 ? static_cast<int>(x[0].size()) : 0;
  s.L = L;
  for (int i = 0; i < s.n; i++) {
    if (!sparse) {
      s.value_rows.push_back(x[i]);
    } else {
      std::vector<double> v{0.0};
      std::vector<int> ix{0};
      for (int f = 0; f < s.features; f++)
        if (x[i][f] != 0.0) {
          v.push_back(x[i][f]);
          ix.push_back(f + 1);
        }
      ix[0] = static_cast<int>(ix.size()) - 1;
      ix.push_back(-1);
      s.value_rows.push_back(v);
      s.index_rows.push_back(ix);
    }
    s.label_rows.push_back(y[i]);
    s.n_labels.push_back(static_cast<int>(y[i].size()));
  }
  for (int i = 0; i < s.n; i++) {
    s.rows.push_back(s.value_rows[i].data());
    s.labels.push_back(s.label_rows[i].data());
    if (sparse) s.index.push_back(s.index_rows[i].data());
  }
  return s;
}

// Sixteen instances on a 4 x 4 grid of two features: label 0 when the first
// feature is high, label 1 when the second is high, label 2 unless both are high,
// so the label sets are {2}, {0, 2}, {1, 2} and {0, 1}, four instances each. A tree
// separates every label exactly.
inline TransformSet GridSet(bool sparse = false) {
  const double first[] = {1.25, 2.385, 7.5, 8.125};
  const double second[] = {0.5, 3.25, 6.75, 9.0};
  std::vector<std::vector<double>> x;
  std::vector<std::vector<int>> y;
  for (double a : first)
    for (double b : second) {
      x.push_back({a, b});
      const bool high_a = a > 5, high_b = b > 5;
      std::vector<int> set;
      if (high_a) set.push_back(0);
      if (high_b) set.push_back(1);
      if (!(high_a && high_b)) set.push_back(2);
      y.push_back(set);
    }
  return MakeTransformSet(x, y, 3, sparse);
}

// The defaults with trees that split nodes of two or more instances.
inline GlobalParameters TransformParameters() {
  GlobalParameters p = DefaultParameters();
  p.dt_minimum_samples_to_split = 2;
  return p;
}

// The predictions of one method on every instance of a set.
struct Predictions {
  std::vector<std::vector<int>> labels;
  std::vector<std::vector<double>> scores;
  bool operator==(const Predictions &o) const { return labels == o.labels && scores == o.scores; }
};
