// Small fixtures shared by the instance-selection tests.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "support/parameters-fixture.h"
#include "core/parameters.h"
#include "core/random.h"

// A dense single-label dataset held in vectors, with row pointers for the library.
struct SelectionSet {
  std::vector<std::vector<double>> values;
  std::vector<int> labels;
  std::vector<double *> rows;
  SelectionSet(std::vector<std::vector<double>> v, std::vector<int> l)
      : values(std::move(v)), labels(std::move(l)) {
    for (auto &r : values) rows.push_back(r.data());
  }
  // Moving keeps the row buffers (and so the row pointers); copying would not.
  SelectionSet(const SelectionSet &) = delete;
  SelectionSet &operator=(const SelectionSet &) = delete;
  SelectionSet(SelectionSet &&) = default;
  int n() const { return static_cast<int>(labels.size()); }
  double **data() { return rows.data(); }
};

// One feature, two classes, no equal distances between the instances that
// matter. Sorted by x: 0 (i0, c0), 0.9 (i1, c0), 2.0 (i3, c0), 3.4 (i6, c0),
// 3.6 (i5, c1), 5.0 (i2, c1), 6.0 (i4, c1). Instances 5 and 6 are each other's
// nearest neighbour across the class border: the only Tomek link.
inline SelectionSet BorderLine() {
  return SelectionSet({{0.0}, {0.9}, {5.0}, {2.0}, {6.0}, {3.6}, {3.4}}, {0, 0, 1, 0, 1, 1, 0});
}

// Two separated clusters of ten instances in two features, class 0 near the
// origin and class 1 near (5, 5), with instance 20 labelled 1 inside class 0's
// cluster: the one instance an editor should remove.
inline SelectionSet ClustersWithNoise() {
  std::vector<std::vector<double>> v;
  std::vector<int> l;
  for (int i = 0; i < 10; i++) {
    v.push_back({0.13 * i, 0.07 * (i % 4)});
    l.push_back(0);
  }
  for (int i = 0; i < 10; i++) {
    v.push_back({5.0 + 0.11 * i, 5.0 + 0.09 * (i % 3)});
    l.push_back(1);
  }
  v.push_back({0.61, 0.1});
  l.push_back(1);
  return SelectionSet(v, l);
}

// The instances of `set` whose nearest instance among those S keeps (squared
// Euclidean distance, the first among equals) carries another label.
inline std::vector<int> MisclassifiedByNearestKept(const SelectionSet &set,
                                                   const std::vector<int> &S) {
  std::vector<int> wrong;
  for (int i = 0; i < set.n(); i++) {
    int nearest = -1;
    double best = 0;
    for (int j = 0; j < set.n(); j++) {
      if (!S[j]) continue;
      double d = 0;
      for (size_t f = 0; f < set.values[i].size(); f++)
        d += (set.values[i][f] - set.values[j][f]) * (set.values[i][f] - set.values[j][f]);
      if (nearest < 0 || d < best) {
        nearest = j;
        best = d;
      }
    }
    if (nearest < 0 || set.labels[nearest] != set.labels[i]) wrong.push_back(i);
  }
  return wrong;
}

// The smallest draw: every uniform u is 0, so RandomIndex(0, n) is 0 and
// RandomizeVector leaves its list in order.
inline long SmallestDraw() { return 1; }

// Installs SmallestDraw for the scope of a test.
struct FixedDraws {
  FixedDraws() { random_source_override = SmallestDraw; }
  ~FixedDraws() { random_source_override = nullptr; }
};

inline GlobalParameters SelectionOptions(FILE *out = stdout) {
  GlobalParameters o = MakeParameters();
  o.output_file = out;
  o.k_nn_k = 1;
  o.k_nn_with_weighted_votes = false;
  o.verbose = 0;
  return o;
}
