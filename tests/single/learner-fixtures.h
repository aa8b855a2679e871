// Small single-label datasets and option records for the learner tests.
#pragma once

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "core/parameters.h"
#include "support/parameters-fixture.h"

// A single-label dataset held as the arrays the learners take: dense row pointers,
// labels, and (after MakeSparse) SparseRow value and index rows allocated at their
// exact sizes, so a learner that reads past a value row is caught by the sanitizer.
struct LearnerData {
  int n = 0;
  int features = 0;
  int classes = 0;
  std::vector<std::vector<double>> dense;
  std::vector<double *> rows;
  std::vector<int> labels;
  std::vector<std::unique_ptr<double[]>> sparse_values;
  std::vector<std::unique_ptr<int[]>> sparse_index;
  std::vector<double *> value_rows;
  std::vector<int *> index_rows;

  LearnerData(std::vector<std::vector<double>> values, std::vector<int> y, int n_classes)
      : n(static_cast<int>(values.size())),
        features(values.empty() ? 0 : static_cast<int>(values[0].size())),
        classes(n_classes),
        dense(std::move(values)),
        labels(std::move(y)) {
    for (auto &r : dense) rows.push_back(r.data());
    for (auto &r : dense) {
      int m = 0;
      for (double v : r)
        if (std::fabs(v) >= 1e-6) m++;
      std::unique_ptr<double[]> value(new double[m + 1]);
      std::unique_ptr<int[]> index(new int[m + 2]);
      value[0] = 0.0;
      index[0] = m;
      int k = 1;
      for (int f = 0; f < features; f++)
        if (std::fabs(r[f]) >= 1e-6) {
          value[k] = r[f];
          index[k] = f + 1;
          k++;
        }
      index[k] = -1;
      value_rows.push_back(value.get());
      index_rows.push_back(index.get());
      sparse_values.push_back(std::move(value));
      sparse_index.push_back(std::move(index));
    }
  }
  double **Rows() { return rows.data(); }
  double **ValueRows() { return value_rows.data(); }
  int **IndexRows() { return index_rows.data(); }
  const int *Labels() const { return labels.data(); }
};

// Two classes, two features, separable through the origin: class 0 lies at negative
// values of both features, class 1 at positive ones. Feature values are of the size
// of standardised inputs.
inline LearnerData TwoClassFixture() {
  return LearnerData({{-1.385, -0.912},
                      {-0.947, -1.204},
                      {-1.611, -0.433},
                      {-0.722, -1.517},
                      {1.212, 0.874},
                      {0.803, 1.391},
                      {1.547, 0.611},
                      {0.988, 1.136}},
                     {0, 0, 0, 0, 1, 1, 1, 1}, 2);
}

// Three classes at the angles 0, 120 and 240 degrees around the origin; every pair
// of classes is separable by a line through the origin.
inline LearnerData ThreeClassFixture() {
  return LearnerData({{2.385, 0.142},
                      {2.011, -0.236},
                      {2.604, 0.318},
                      {-1.187, 2.093},
                      {-0.934, 2.311},
                      {-1.402, 1.877},
                      {-1.113, -2.204},
                      {-1.321, -1.958},
                      {-0.879, -2.412}},
                     {0, 0, 0, 1, 1, 1, 2, 2, 2}, 3);
}

// The option record with every built-in default.
inline GlobalParameters DefaultOptions() { return MakeParameters(); }
