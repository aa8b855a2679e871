// Small single-label datasets for the tree tests: dense rows with row pointers,
// and the same rows in SparseRow form.
#pragma once

#include <cmath>
#include <string>
#include <vector>

struct TreeData {
  std::vector<std::vector<double>> rows;
  std::vector<int> labels;
  std::vector<double *> pointers;
  // Sparse form: value rows (slot 0 unused) and index rows [m, f1..fm, -1].
  std::vector<std::vector<double>> sparse_values;
  std::vector<std::vector<int>> sparse_index;
  std::vector<double *> sparse_pointers;
  std::vector<int *> index_pointers;

  TreeData(std::vector<std::vector<double>> r, std::vector<int> l)
      : rows(std::move(r)), labels(std::move(l)) {
    for (auto &row : rows) pointers.push_back(row.data());
    for (auto &row : rows) {
      std::vector<double> v{0.0};
      std::vector<int> ix{0};
      for (size_t f = 0; f < row.size(); f++)
        if (row[f] != 0.0) {
          v.push_back(row[f]);
          ix.push_back(static_cast<int>(f) + 1);
        }
      ix[0] = static_cast<int>(ix.size()) - 1;
      ix.push_back(-1);
      sparse_values.push_back(v);
      sparse_index.push_back(ix);
    }
    for (auto &v : sparse_values) sparse_pointers.push_back(v.data());
    for (auto &ix : sparse_index) index_pointers.push_back(ix.data());
  }
  int n() const { return static_cast<int>(rows.size()); }
  int features() const { return rows.empty() ? 0 : static_cast<int>(rows[0].size()); }
  double **data() { return pointers.data(); }
};

// Reads a whole temporary stream back into a string.
inline std::string ReadBack(FILE *f) {
  std::string text;
  fflush(f);
  rewind(f);
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, got);
  return text;
}
