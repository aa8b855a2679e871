// Fixtures of the multi-label transformation and ensemble tests: a small labelled
// set in dense or SparseRow form, and one train-classify-release run of a method
// through the multi-label method interface.
#pragma once

#include <omp.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "core/names.h"
#include "core/parameters.h"
#include "multilabel/ml-method.h"
#include "support/parameters-fixture.h"

// The model-based two-class learner the tests train (k-NN-like learners are
// refused by most of these methods).
constexpr int kTestLearner = LEARNER_GAUSSIANNBC;

struct LabelledSet {
  int n = 0, features = 0, L = 0;
  std::vector<std::vector<double>> value_rows;
  std::vector<std::vector<int>> index_rows, label_rows;
  std::vector<double *> rows;
  std::vector<int *> index, labels;
  std::vector<int> n_labels;
  double **data() { return rows.data(); }
  int **index_or_null() { return index.empty() ? nullptr : index.data(); }
};

inline LabelledSet MakeLabelledSet(const std::vector<std::vector<double>> &x,
                                   const std::vector<std::vector<int>> &y, int L,
                                   bool sparse = false) {
  LabelledSet s;
  s.n = static_cast<int>(x.size());
  s.features = static_cast<int>(x[0].size());
  s.L = L;
  for (int i = 0; i < s.n; i++) {
    if (!sparse) {
      s.value_rows.push_back(x[i]);
    } else {
      std::vector<double> v{0.0};
      std::vector<int> ix{0};
      for (int f = 0; f < s.features; f++) {
        if (std::fabs(x[i][f]) > 1e-6) {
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

// Four well separated groups of three instances over two features: label 0 when
// x0 < 0, label 1 when x0 > 0, label 2 when x1 > 0 (every instance has a label).
inline LabelledSet FourGroups(bool sparse = false) {
  return MakeLabelledSet(
      {{-2.385, -1.7},
       {-2.1, -1.95},
       {-2.6, -1.45},
       {2.1, -1.9},
       {2.35, -2.2},
       {1.85, -1.6},
       {-2.2, 2.3},
       {-1.95, 2.05},
       {-2.45, 2.6},
       {2.5, 2.2},
       {2.2, 1.9},
       {2.75, 2.45}},
      {{0}, {0}, {0}, {1}, {1}, {1}, {0, 2}, {0, 2}, {0, 2}, {1, 2}, {1, 2}, {1, 2}}, 3, sparse);
}

// What one run gives for every instance of the classified set.
struct MethodResult {
  std::vector<std::vector<int>> predicted;
  std::vector<std::vector<double>> scores;
  bool classification = false, ranking = false;
  bool operator==(const MethodResult &o) const {
    return predicted == o.predicted && scores == o.scores && classification == o.classification &&
           ranking == o.ranking;
  }
};

// Trains `method` on `train`, classifies `test` (the training set itself when
// NULL) and releases the model, with `threads` OpenMP threads and random()
// seeded with `seed` first.
inline MethodResult RunMethod(GlobalParameters *params, int method, LabelledSet &train,
                              LabelledSet *test = nullptr, int threads = 1, unsigned seed = 1) {
  if (test == nullptr) test = &train;
  const int saved = omp_get_max_threads();
  omp_set_num_threads(threads);
  srandom(seed);
  MLClassifier model{};
  MLEnsemble ensemble{};
  TrainMultiLabelClassifier(params, method, train.data(), train.n, train.labels.data(),
                            train.n_labels.data(), train.L, train.features, nullptr, nullptr,
                            train.index_or_null(), nullptr, nullptr, &model, params->ml_knn_k,
                            nullptr, nullptr, -1, nullptr, &ensemble);
  const int L = train.L;
  std::vector<std::vector<int>> h(test->n, std::vector<int>(L, -1));
  std::vector<std::vector<double>> f(test->n, std::vector<double>(L, 0.0));
  std::vector<int *> hp;
  std::vector<double *> fp;
  for (int i = 0; i < test->n; i++) {
    hp.push_back(h[i].data());
    fp.push_back(f[i].data());
  }
  std::vector<int> n_h(test->n, 0);
  MethodResult r;
  ClassifyDataset(params, method, test->data(), hp.data(), fp.data(), &r.classification, &r.ranking,
                  train.data(), train.n, train.labels.data(), train.n_labels.data(), L, n_h.data(),
                  train.features, test->index_or_null(), train.index_or_null(), test->n, nullptr,
                  nullptr, nullptr, &model, nullptr, &ensemble);
  FreeMLClassifier(params, &model, method, L, train.features, train.n, &ensemble);
  omp_set_num_threads(saved);
  for (int i = 0; i < test->n; i++) {
    r.predicted.emplace_back(h[i].begin(), h[i].begin() + n_h[i]);
    r.scores.push_back(f[i]);
  }
  return r;
}

// The default options with every base learner of these methods set to
// kTestLearner and ensembles of five members; tests change fields directly.
inline GlobalParameters TestOptions() {
  GlobalParameters p = MakeParameters();
  p.rakel_classification_model = kTestLearner;
  p.clr_classification_model = kTestLearner;
  p.homer_classification_model = kTestLearner;
  p.dbr_classification_model = kTestLearner;
  p.sta_classification_model = kTestLearner;
  p.ps_classification_model = kTestLearner;
  p.multi_classifier_base_learner = kTestLearner;
  p.ml_ensemble_size = 5;
  p.eps_size = 5;
  return p;
}
