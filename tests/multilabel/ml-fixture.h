// A small multi-label dataset held as the parallel arrays the library takes,
// in dense or in SparseRow form, owned by the holder.
#pragma once

#include <cmath>
#include <vector>

#include "core/parameters.h"
#include "support/parameters-fixture.h"

struct MLSet {
  int n = 0, features = 0, L = 0;
  std::vector<std::vector<double>> value_rows;
  std::vector<std::vector<int>> index_rows, label_rows;
  std::vector<double *> rows;
  std::vector<int *> index, labels;
  std::vector<int> n_labels;

  double **data() { return rows.data(); }
  int **index_or_null() { return index.empty() ? nullptr : index.data(); }
  int **label_lists() { return labels.data(); }
  int *counts() { return n_labels.data(); }
};

// Dense rows (sparse = false) or SparseRow form (value slot 0 unused, index row
// [m, f1..fm, -1]) of the same values; labels are ascending lists.
inline MLSet MakeMLSet(const std::vector<std::vector<double>> &x,
                       const std::vector<std::vector<int>> &y, int L, bool sparse = false) {
  MLSet s;
  s.n = static_cast<int>(x.size());
  s.features = s.n > 0 ? static_cast<int>(x[0].size()) : 0;
  s.L = L;
  for (int i = 0; i < s.n; i++) {
    if (!sparse) {
      s.value_rows.push_back(x[i]);
    } else {
      std::vector<double> v{0.0};
      std::vector<int> ix{0};
      for (int f = 0; f < s.features; f++) {
        if (std::fabs(x[i][f]) >= 1e-6) {
          v.push_back(x[i][f]);
          ix.push_back(f + 1);
        }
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

// The option record of an empty parameter file: every default ("ML-kNN s" 1,
// "ML-kNN k" 3, "CV folds" 2, every evaluation weight 0, every switch off).
inline GlobalParameters TestParameters() { return MakeParameters(); }
