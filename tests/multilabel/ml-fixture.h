// A small multi-label dataset held as the parallel arrays the library takes,
// in dense or in SparseRow form, owned by the holder.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>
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

// Twenty instances of two features in [-1, 1), drawn from a fixed linear
// congruential sequence started at `seed`: label 0 when the first is positive,
// label 1 when the second is, label 2 unless both are; every instance has one or
// two of the three labels.
inline MLSet MakeQuadrantSet(unsigned seed) {
  std::vector<std::vector<double>> x;
  std::vector<std::vector<int>> y;
  unsigned state = seed;
  for (int i = 0; i < 20; i++) {
    state = state * 1103515245u + 12345u;
    const double a = ((state >> 8) % 2000) / 1000.0 - 0.9985;
    state = state * 1103515245u + 12345u;
    const double b = ((state >> 8) % 2000) / 1000.0 - 0.9985;
    x.push_back({a, b});
    std::vector<int> set;
    if (a > 0) set.push_back(0);
    if (b > 0) set.push_back(1);
    if (!(a > 0 && b > 0)) set.push_back(2);
    y.push_back(set);
  }
  return MakeMLSet(x, y, 3);
}

// A temporary output file whose text can be read back.
struct CapturedOutput {
  FILE *file = tmpfile();
  ~CapturedOutput() { fclose(file); }
  std::string Text() const {
    fflush(file);
    rewind(file);
    std::string text;
    for (int c; (c = fgetc(file)) != EOF;) text += static_cast<char>(c);
    return text;
  }
};
