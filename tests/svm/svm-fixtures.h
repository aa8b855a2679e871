// Fixture builders for the SVM tests: rows of svm_node from plain vectors.
#pragma once

#include <initializer_list>
#include <vector>

#include "svm/svm.h"

// A row held by value: dense values numbered from 1, or a sequence of symbols.
inline std::vector<svm_node> DenseRow(std::initializer_list<double> values) {
  std::vector<svm_node> row;
  int index = 1;
  for (double v : values) row.push_back({index++, v, nullptr});
  row.push_back({-1, 0.0, nullptr});
  return row;
}

inline std::vector<svm_node> SequenceRow(const std::vector<double> &symbols) {
  std::vector<svm_node> row;
  int index = 1;
  for (double v : symbols) row.push_back({index++, v, nullptr});
  row.push_back({-1, 0.0, nullptr});
  return row;
}

// A training problem that owns its rows; with caches each row gets an empty
// SpectrumCache of its own.
struct Problem {
  std::vector<std::vector<svm_node>> rows;
  std::vector<svm_node *> x;
  std::vector<double> y;
  std::vector<SpectrumCache> caches;
  svm_problem prob{};

  void Add(std::vector<svm_node> row, double label) {
    rows.push_back(std::move(row));
    y.push_back(label);
  }
  // Call after the last Add.
  const svm_problem *Get(bool with_caches = false) {
    x.clear();
    caches.assign(rows.size(), SpectrumCache{-1, nullptr, -1.0, nullptr});
    for (size_t i = 0; i < rows.size(); i++) {
      rows[i][0].spectrum = with_caches ? &caches[i] : nullptr;
      x.push_back(rows[i].data());
    }
    prob.l = static_cast<int>(rows.size());
    prob.x = x.data();
    prob.y = y.data();
    return &prob;
  }
  ~Problem() {
    for (auto &c : caches) FreeSpectrumCache(&c);
  }
};

// Adds l rows of pseudo-random values (a fixed generator) with `classes` labels
// 0..classes-1. Dense rows store every one of `width` features from index 1;
// sparse rows keep about half of them, from index 0. Values mix signs, magnitudes
// from 1e-3 to 8 and exact opposites, so sums in another order round otherwise.
inline void AddRandomRows(Problem *problem, int l, int width, int classes, bool sparse,
                          unsigned seed) {
  unsigned state = seed;
  auto next = [&state]() {
    state = state * 1103515245u + 12345u;
    return (state >> 8) & 0xffffu;
  };
  for (int i = 0; i < l; i++) {
    std::vector<svm_node> row;
    for (int f = 0; f < width; f++) {
      if (sparse && next() % 2 == 0) continue;
      const double scale = (next() % 3 == 0) ? 8.0 : (next() % 2 ? 1.0 : 1e-3);
      double v = scale * (static_cast<double>(next()) / 65536.0 - 0.5);
      if (f % 5 == 4 && !row.empty()) v = -row.back().value;
      row.push_back({sparse ? f : f + 1, v, nullptr});
    }
    row.push_back({-1, 0.0, nullptr});
    problem->Add(row, static_cast<double>(i % classes));
  }
}

inline svm_parameter DefaultParameter(int svm_type, int kernel_type) {
  svm_parameter p{};
  p.svm_type = svm_type;
  p.kernel_type = kernel_type;
  p.degree = 3;
  p.gamma = 0.5;
  p.coef0 = 0;
  p.hktype = 0;
  p.offset = 0;
  p.cache_size = 1;
  p.eps = 1e-5;
  p.C = 10;
  p.weight_count = 0;
  p.weight_labels = nullptr;
  p.weight = nullptr;
  p.nu = 0.5;
  p.p = 0.1;
  p.shrinking = 1;
  p.probability = 0;
  return p;
}
