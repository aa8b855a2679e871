// The test-all loop gives every method its own copy of the options: a multi-label
// hyper-parameter search's winner never reaches the run's record.
#include <gtest/gtest.h>

#include <cstdio>

#include "core/names.h"
#include "core/parameters.h"
#include "multilabel/test-all.h"
#include "multilabel/transformation-fixtures.h"
#include "support/test-support.h"

// With every evaluation weight 0 the search keeps the grid's first k, 1; the run's
// "ML-kNN k" stays at its default 3 afterwards.
TEST(TestAllOptions, SearchWinnerStaysWithItsMethod) {
  ChildResult r = RunInChild([] {
    TransformSet train = GridSet(), test = GridSet();
    GlobalParameters p = DefaultParameters();
    p.output_file = tmpfile();
    p.cross_validate_multi_label_hyper_parameters = true;
    p.evaluate_ml_with[ML_ML_KNN] = true;
    const int before = p.ml_knn_k;
    TestAllMultiLabelClassifiers(&p, test.data(), test.labels.data(), test.n_labels.data(),
                                 train.data(), train.n, train.labels.data(),
                                 train.n_labels.data(), train.L, train.features, nullptr, nullptr,
                                 test.n, nullptr, nullptr, nullptr, "grid", p.ml_knn_k, nullptr,
                                 nullptr, nullptr, nullptr);
    const std::string out = [&] {
      std::string text;
      rewind(p.output_file);
      char buffer[4096];
      size_t got;
      while ((got = fread(buffer, 1, sizeof buffer, p.output_file)) > 0) text.append(buffer, got);
      return text;
    }();
    printf("chosen %d before %d after %d\n",
           out.find("cross-validated k: 1\n") != std::string::npos ? 1 : 0, before, p.ml_knn_k);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.output.find("chosen 1 before 3 after 3\n"), std::string::npos) << r.output;
}
