// The test-all loop gives every method its own copy of the options: a multi-label
// hyper-parameter search's winner never reaches the run's record.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/names.h"
#include "core/parameters.h"
#include "multilabel/test-all.h"
#include "multilabel/transformation-fixtures.h"

// With every evaluation weight 0 the search keeps the grid's first k, 1; the run's
// "ML-kNN k" stays at its default 3 afterwards.
// (In process: a forked child must not enter the parallel loops once the parent
// has run OpenMP.)
TEST(TestAllOptions, SearchWinnerStaysWithItsMethod) {
  TransformSet train = GridSet(), test = GridSet();
  GlobalParameters p = DefaultParameters();
  p.output_file = tmpfile();
  p.cross_validate_multi_label_hyper_parameters = true;
  p.evaluate_ml_with[ML_ML_KNN] = true;
  TestAllMultiLabelClassifiers(&p, test.data(), test.labels.data(), test.n_labels.data(),
                               train.data(), train.n, train.labels.data(), train.n_labels.data(),
                               train.L, train.features, nullptr, nullptr, test.n, nullptr, nullptr,
                               nullptr, "grid", p.ml_knn_k, nullptr, nullptr, nullptr, nullptr);
  std::string out;
  rewind(p.output_file);
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, p.output_file)) > 0) out.append(buffer, got);
  fclose(p.output_file);
  EXPECT_NE(out.find("cross-validated k: 1\n"), std::string::npos);
  EXPECT_EQ(p.ml_knn_k, 3);
}
