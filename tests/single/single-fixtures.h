// Small fixtures shared by the tests of the single-label layer.
#pragma once

#include <vector>

#include "core/names.h"
#include "core/parameters.h"
#include "support/parameters-fixture.h"

// The defaults of the parameter file with the values these tests rely on set
// explicitly, and no output stream.
inline GlobalParameters TestOptions() {
  GlobalParameters o = MakeParameters();
  o.output_file = nullptr;
  o.k_nn_k = 3;
  o.maximum_number_of_instances_for_training = 0;
  o.multi_classifier_output_coding_base_learner = LEARNER_1_NN;
  o.verbose = -1;
  o.show_progress = 0;
  o.cv_folds = 2;
  o.minimum_k = 1;
  o.maximum_k = 25;
  o.cross_validation_performance_measure = PERFORMANCE_ACCURACY;
  o.sampling_for_cross_validation_of_hyper_parameters = SAMPLINGMETHOD_NONE;
  o.sampling_size_for_cross_validation_of_hyper_parameters = 0;
  o.stratified_sampling = true;
  o.random_undersampling_ratio = 1.0;
  o.evaluate_margin = true;
  return o;
}

// A dense training set held by value: rows point into `values`.
struct Dataset {
  std::vector<std::vector<double>> values;
  std::vector<double *> rows;
  std::vector<int> labels;
  Dataset(std::vector<std::vector<double>> v, std::vector<int> l)
      : values(std::move(v)), labels(std::move(l)) {
    for (auto &r : values) rows.push_back(r.data());
  }
  Dataset(const Dataset &other) : Dataset(other.values, other.labels) {}
  Dataset &operator=(const Dataset &other) {
    values = other.values;
    labels = other.labels;
    rows.clear();
    for (auto &r : values) rows.push_back(r.data());
    return *this;
  }
  double **data() { return rows.data(); }
  int n() const { return static_cast<int>(values.size()); }
  int features() const { return values.empty() ? 0 : static_cast<int>(values[0].size()); }
};

// One-feature rows at the given positions.
inline Dataset OnLine(std::vector<double> xs, std::vector<int> labels) {
  std::vector<std::vector<double>> v;
  for (double x : xs) v.push_back({x});
  return Dataset(v, labels);
}
