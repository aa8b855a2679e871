// Small datasets, option records and hand-made ensembles for the ensemble tests.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/names.h"
#include "core/parameters.h"
#include "core/random.h"
#include "ensembles/distance-order.h"
#include "ensembles/ensemble.h"
#include "single/learner.h"
#include "support/parameters-fixture.h"
#include "trees/tree-fixtures.h"

// The output file of a run, read back as text.
struct CapturedOutput {
  FILE *file = tmpfile();
  ~CapturedOutput() { fclose(file); }
  std::string Text() {
    fflush(file);
    rewind(file);
    std::string text;
    for (int c; (c = fgetc(file)) != EOF;) text += static_cast<char>(c);
    return text;
  }
};

// A dense single-label dataset held as the arrays the trainers take.
struct SmallSet {
  std::vector<std::vector<double>> values;
  std::vector<double *> rows;
  std::vector<int> labels;
  int n = 0, F = 0, C = 0;
  SmallSet(std::vector<std::vector<double>> v, std::vector<int> y, int classes)
      : values(std::move(v)), labels(std::move(y)), C(classes) {
    n = static_cast<int>(values.size());
    F = n > 0 ? static_cast<int>(values[0].size()) : 0;
    for (auto &r : values) rows.push_back(r.data());
  }
  SmallSet(const SmallSet &other) : SmallSet(other.values, other.labels, other.C) {}
  double **Rows() { return rows.data(); }
  const int *Labels() const { return labels.data(); }
};

// One feature with the given values.
inline SmallSet OnLine(const std::vector<double> &x, const std::vector<int> &y, int classes) {
  std::vector<std::vector<double>> v;
  for (double value : x) v.push_back({value});
  return SmallSet(v, y, classes);
}

// Forty instances on a line of repeated values (many equal distances), one in four
// of class 1, with their distance cache (CacheDistances).
struct RepeatedLine {
  std::vector<double> x;
  std::vector<int> y;
  SmallSet d;
  std::vector<std::vector<double>> cache_rows;
  std::vector<double *> cache;
  RepeatedLine() : d(Make(&x, &y)), cache_rows(d.n, std::vector<double>(d.n)), cache(d.n) {
    for (int a = 0; a < d.n; a++) cache[a] = cache_rows[a].data();
    CacheDistances(d.Rows(), d.n, 1, nullptr, nullptr, cache.data());
  }
  static SmallSet Make(std::vector<double> *x, std::vector<int> *y) {
    for (int i = 0; i < 40; i++) {
      x->push_back(0.5 * (i % 9) + (i % 3 == 0 ? 0.25 : 0.0));
      y->push_back(i % 4 == 0 ? 1 : 0);
    }
    return OnLine(*x, *y, 2);
  }
};

// n rows drawn with repeats from a RepeatedLine after srandom(seed): the instance
// behind each row, its row and label, and a mask entry (1 with probability 0.9).
struct LineResample {
  std::vector<int> source, labels, mask;
  std::vector<double *> rows;
  LineResample(RepeatedLine &line, unsigned seed) {
    srandom(seed);
    const int n = line.d.n;
    for (int j = 0; j < n; j++) {
      source.push_back(static_cast<int>(RandomUniform() * n));
      rows.push_back(line.d.Rows()[source.back()]);
      labels.push_back(line.y[source.back()]);
      mask.push_back(RandomUniform() < 0.9 ? 1 : 0);
    }
  }
};

// Three classes around the origin, four instances each, separable by a tree.
inline SmallSet ThreeClasses() {
  return SmallSet({{2.385, 0.142},
                   {2.011, -0.317},
                   {2.642, 0.405},
                   {1.874, 0.233},
                   {-1.105, 2.013},
                   {-0.874, 1.722},
                   {-1.302, 2.261},
                   {-0.951, 1.904},
                   {-1.193, -2.087},
                   {-0.912, -1.751},
                   {-1.347, -2.208},
                   {-1.021, -1.933}},
                  {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2}, 3);
}

// Sixty instances whose columns mostly hold one value, so that the column index
// lists the others: binary, many values among zeros (-0 among them), a default of
// 0.25, NaN now and then, infinities now and then, a constant; one in four of class
// 1, high on the first columns.
inline SmallSet FrequentColumns() {
  std::vector<std::vector<double>> v;
  std::vector<int> y;
  FixtureDraws draw{77};
  for (int i = 0; i < 60; i++) {
    const int c = i % 4 == 0 ? 1 : 0;
    const double inf = draw.Next(2) ? INFINITY : -INFINITY;
    v.push_back({draw.Next(6 - 4 * c) == 0 ? 1.0 : 0.0,
                 draw.Next(5 - 3 * c) == 0 ? draw.Next(40) * 0.1 - 2.0
                 : draw.Next(2)            ? 0.0
                                           : -0.0,
                 draw.Next(5) == 0 ? static_cast<double>(draw.Next(4)) : 0.25,
                 draw.Next(7) == 0 ? NAN : 0.0, draw.Next(8) == 0 ? inf : 0.0, -3.0});
    y.push_back(draw.Next(9) == 0 ? 1 - c : c);
  }
  return SmallSet(v, y, 2);
}

// Defaults with quiet output, small ensembles and decision trees (DT(ID3)) that
// split down to two instances.
inline GlobalParameters EnsembleOptions() {
  GlobalParameters o = MakeParameters();
  o.output_file = nullptr;
  o.show_progress = 0;
  o.verbose = -1;
  o.maximum_number_of_instances_for_training = 0;
  o.multi_classifier_base_learner = LEARNER_DT_ID3;
  o.dt_minimum_samples_to_split = 2;
  o.ensemble_size = 5;
  return o;
}

// A member that answers class c for every instance: a tree grown on two instances
// of class c.
inline LearnerModel ConstantMember(const GlobalParameters &o, int c, int C, int F = 1) {
  std::vector<double> a(F, 0.5), b(F, 1.5);
  double *rows[] = {a.data(), b.data()};
  const int labels[] = {c, c};
  LearnerModel model{};
  ClassifierTraining(&o, LEARNER_DT_ID3, rows, 2, labels, F, C, nullptr, nullptr, nullptr, true,
                     &model, nullptr, nullptr);
  return model;
}

// An ensemble of constant members answering classes[t] with vote weights alphas[t].
inline BoostEnsemble *HandEnsemble(const GlobalParameters &o, const std::vector<int> &classes,
                                   const std::vector<double> &alphas, int C, int F = 1) {
  BoostEnsemble *e =
      NewBoostEnsemble(static_cast<int>(classes.size()), LEARNER_DT_ID3, "Test", "boost");
  for (size_t t = 0; t < classes.size(); t++) {
    e->bcs[t] = ConstantMember(o, classes[t], C, F);
    e->alpha[t] = alphas[t];
  }
  return e;
}

// Releases a record made by HandEnsemble or a trainer.
inline void ReleaseEnsemble(const GlobalParameters &o, BoostEnsemble *e, int C, int F = 1) {
  void *slot = e;
  FreeBoostEnsembleSlot(&slot, &o, C, F);
}

// The rows of a set in sparse form (every feature present): value rows with slot 0
// unused and index rows [F, 1, ..., F, -1].
struct SparseRows {
  std::vector<std::vector<double>> values;
  std::vector<std::vector<int>> index;
  std::vector<double *> rows;
  std::vector<int *> rows_index;
  explicit SparseRows(const SmallSet &d) {
    for (const auto &row : d.values) {
      values.push_back({0.0});
      values.back().insert(values.back().end(), row.begin(), row.end());
      index.push_back({d.F});
      for (int f = 1; f <= d.F; f++) index.back().push_back(f);
      index.back().push_back(-1);
    }
    for (int i = 0; i < d.n; i++) {
      rows.push_back(values[i].data());
      rows_index.push_back(index[i].data());
    }
  }
  double **Rows() { return rows.data(); }
  int **Index() { return rows_index.data(); }
};

// An output file in memory for the lines a trainer writes.
struct MemoryOutput {
  char buffer[1 << 14] = {0};
  FILE *file = fmemopen(buffer, sizeof(buffer), "w");
  std::string Text() {
    fflush(file);
    return std::string(buffer);
  }
  ~MemoryOutput() { fclose(file); }
};
