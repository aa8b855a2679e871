// Cross-validated k: a fixture whose best k is known by hand, thread-count
// independence, the caller's dataset left in its order, the configured k kept when
// nothing is tried, the measure's own name in the progress line, and refusals.
#include "single/knn-cv.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/names.h"
#include "core/parameters.h"
#include "single/knn.h"
#include "single/reverse-knn.h"
#include "support/test-support.h"
#include "tests/single/single-fixtures.h"

namespace {

// Six instances per class; class 0 (a0..a5) first, then class 1 (b0..b5). The
// stratified order is a0 b0 a1 b1 ... a5 b5; with two folds, fold 0 validates
// a0 b0 a1 b1 a2 b2 and trains on the rest, fold 1 the other way round. Each
// training half holds, per region, two clean instances and one noisy instance of
// the other class (a2, a5 sit among class 1; b2, b5 among class 0). Walking the
// nearest lists by hand (lowest class on a tie) gives correct validations:
//   k = 1: fold 0 a0 b0 b2 (3), fold 1 a3 a4 b4 (3) -> 6 / 12 = 0.5
//   k = 2: fold 0 a0 a1 a2 (3), fold 1 a3 a4 a5 (3) -> 0.5
//   k = 3: fold 0 a0 b0 a1 b1 (4), fold 1 a3 b3 a4 b4 (4) -> 8 / 12
// so k = 3 is the best k of 1 .. 3.
Dataset NoisyPairs() {
  return OnLine({0.0, 1.0, 10.55, 0.3, 1.3, 10.9, 10.0, 11.0, 0.65, 10.3, 11.3, 0.9},
                {0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1});
}

GlobalParameters SearchOptions() {
  GlobalParameters o = TestOptions();
  o.cv_folds = 2;
  o.minimum_k = 1;
  o.maximum_k = 3;
  o.k_nn_k = 7;
  return o;
}

int SearchWithThreads(int threads, Dataset *set) {
  omp_set_num_threads(threads);
  GlobalParameters o = SearchOptions();
  CrossValidatedParameterskNN(&o, set->data(), set->n(), set->labels.data(), nullptr, 1, 2, -1,
                              nullptr, nullptr);
  omp_set_num_threads(omp_get_num_procs());
  return o.k_nn_k;
}

// The search validates every k from one list per instance and fold, made for the
// largest k: the list of each smaller k must be exactly that of a search for it,
// also where rows tie at the k-th distance (ties are everywhere on this line), or
// be refused when the longer list may lack rows of that tie.
TEST(KnnCrossValidationTest, ListsOfSmallerKFollowFromTheLongestList) {
  Dataset set = OnLine({3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3, 2, 3, 8, 4},
                       std::vector<int>(20, 0));
  const int n = set.n();
  int derived = 0;
  for (int width : {4, 7, 11, n, n + 2}) {
    for (int q = 0; q < n; q++) {
      std::vector<int> rows(width);
      std::vector<double> distance(width);
      const int filled = SearchNearestList(set.rows[q], set.data(), nullptr, n, width, 1, nullptr,
                                           nullptr, nullptr, rows.data(), distance.data());
      std::vector<std::pair<int, double>> by_row;
      for (int s = 0; s < filled; s++) by_row.push_back({rows[s], distance[s]});
      std::sort(by_row.begin(), by_row.end());
      for (int s = 0; s < filled; s++) {
        rows[s] = by_row[s].first;
        distance[s] = by_row[s].second;
      }
      for (int k = 1; k <= width; k++) {
        std::vector<int> slot(k), fresh(k);
        std::vector<double> slot_distance(k), fresh_distance(k);
        const int count = NearestListFromLongerList(rows.data(), distance.data(), filled, width,
                                                    k, slot.data(), slot_distance.data());
        const int fresh_count =
            SearchNearestList(set.rows[q], set.data(), nullptr, n, k, 1, nullptr, nullptr,
                              nullptr, fresh.data(), fresh_distance.data());
        // A list that is not full holds every row: it always tells.
        if (width > n) {
          EXPECT_GE(count, 0) << "query " << q << " k " << k;
        }
        if (count < 0) continue;
        derived++;
        EXPECT_EQ(count, fresh_count) << "width " << width << " query " << q << " k " << k;
        EXPECT_EQ(slot, fresh) << "width " << width << " query " << q << " k " << k;
        EXPECT_EQ(slot_distance, fresh_distance);
      }
    }
  }
  EXPECT_GT(derived, 3 * n);
}

TEST(KnnCrossValidationTest, PicksTheKnownBestKWithAnyThreadCount) {
  Dataset set = NoisyPairs();
  const std::vector<double *> rows_before = set.rows;
  const std::vector<int> labels_before = set.labels;
  EXPECT_EQ(SearchWithThreads(1, &set), 3);
  EXPECT_EQ(SearchWithThreads(3, &set), 3);
  // The caller's row pointers and labels keep their order.
  EXPECT_EQ(set.rows, rows_before);
  EXPECT_EQ(set.labels, labels_before);
}

TEST(KnnCrossValidationTest, ProgressLinesNameTheMeasure) {
  Dataset set = NoisyPairs();
  ChildResult r = RunInChild([&set] {
    GlobalParameters o = SearchOptions();
    o.show_progress = 2;
    CrossValidatedParameterskNN(&o, set.data(), set.n(), set.labels.data(), nullptr, 1, 2, -1,
                                nullptr, nullptr);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output,
            "Accuracy: 0.500000\tk = 1\nAccuracy: 0.500000\tk = 2\nAccuracy: 0.666667\tk = 3\n");
  ChildResult kappa = RunInChild([&set] {
    GlobalParameters o = SearchOptions();
    o.show_progress = 2;
    o.maximum_k = 1;
    o.cross_validation_performance_measure = PERFORMANCE_KAPPA;
    CrossValidatedParameterskNN(&o, set.data(), set.n(), set.labels.data(), nullptr, 1, 2, -1,
                                nullptr, nullptr);
  });
  EXPECT_EQ(kappa.output.rfind("Kappa: ", 0), 0u) << kappa.output;
}

TEST(KnnCrossValidationTest, NoKTriedKeepsTheConfiguredK) {
  Dataset set = NoisyPairs();
  TempDir dir;
  const std::string path = dir.path() + "/out.txt";
  FILE *out = fopen(path.c_str(), "w");
  GlobalParameters o = SearchOptions();
  o.output_file = out;
  o.show_progress = 1;
  o.minimum_k = 5;
  o.maximum_k = 3;
  CrossValidatedParameterskNN(&o, set.data(), set.n(), set.labels.data(), nullptr, 1, 2, -1,
                              nullptr, nullptr);
  fclose(out);
  EXPECT_EQ(o.k_nn_k, 7);
  EXPECT_EQ(ReadFile(path), "Best k: 7 (from cross-validation)\n");
}

TEST(KnnCrossValidationTest, MaskedInstancesAreValidatedButNeverNeighbours) {
  // With every class-1 instance masked out, no validation instance can be given
  // class 1: every k predicts class 0, accuracy 0.5 for all, and the smallest k wins.
  Dataset set = NoisyPairs();
  const std::vector<int> mask = {1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0};
  GlobalParameters o = SearchOptions();
  CrossValidatedParameterskNN(&o, set.data(), set.n(), set.labels.data(), nullptr, 1, 2, -1,
                              mask.data(), nullptr);
  EXPECT_EQ(o.k_nn_k, 1);
}

TEST(KnnCrossValidationTest, ObtainKeepsTheOption) {
  Dataset set = NoisyPairs();
  GlobalParameters o = SearchOptions();
  EXPECT_EQ(ObtainkCrossValidation(&o, nullptr, set.data(), set.n(), set.labels.data(), 1, 2,
                                   nullptr, nullptr),
            3);
  EXPECT_EQ(o.k_nn_k, 7);
}

TEST(KnnCrossValidationTest, Refusals) {
  Dataset set = NoisyPairs();
  Dataset three = OnLine({0, 1, 2, 3, 4, 5}, {0, 1, 2, 0, 1, 2});
  struct Case {
    const char *name;
    int measure;
    bool reverse;
    bool three_classes;
    int status;
    const char *output;
  } cases[] = {
      {"auPRC", PERFORMANCE_AUPRC, false, false, 1,
       "Not yet implemented: Metric for cross-validation of parameters\n"},
      {"F1Macro", PERFORMANCE_F1MACRO, false, false, 1,
       "Not yet implemented: Metric for cross-validation of parameters\n"},
      {"GMean with three classes", PERFORMANCE_GMEAN, false, true, 6,
       "Invalid arguments: Two-class measure for multi-class problem\n"},
      {"reverse k-NN with Margin", PERFORMANCE_MARGIN, true, false, 1,
       "Not yet implemented: Margin or AUC for CV k for ReversekNN\n"},
      {"reverse k-NN with auROC", PERFORMANCE_AUROC, true, false, 1,
       "Not yet implemented: Margin or AUC for CV k for ReversekNN\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ChildResult r = RunInChild([&] {
      GlobalParameters o = SearchOptions();
      o.cross_validation_performance_measure = c.measure;
      Dataset &d = c.three_classes ? three : set;
      if (c.reverse)
        CrossValidateRkNN(&o, d.data(), d.n(), d.labels.data(), nullptr, 1, c.three_classes ? 3 : 2,
                          -1, nullptr, nullptr);
      else
        CrossValidatedParameterskNN(&o, d.data(), d.n(), d.labels.data(), nullptr, 1,
                                    c.three_classes ? 3 : 2, -1, nullptr, nullptr);
    });
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.output, c.output);
  }
  ChildResult sparse = RunInChild([&set] {
    GlobalParameters o = SearchOptions();
    int row[] = {0, -1};
    std::vector<int *> index(set.n(), row);
    ObtainkCrossValidation(&o, nullptr, set.data(), set.n(), set.labels.data(), 1, 2, index.data(),
                           nullptr);
  });
  EXPECT_EQ(sparse.status, 1);
  EXPECT_EQ(sparse.output, "Not yet implemented: Sparse format for cross-validated k\n");
}

TEST(KnnCrossValidationTest, PreSampling) {
  Dataset set = NoisyPairs();
  const std::vector<double *> rows_before = set.rows;
  struct Case {
    const char *name;
    int method;
    int size;
  } cases[] = {
      // A sampling size of at least n draws nothing: the hand-checked k = 3 again.
      {"size above n", SAMPLINGMETHOD_STRATIFIED, 50},
      {"stratified", SAMPLINGMETHOD_STRATIFIED, 6},
      {"k-means", SAMPLINGMETHOD_KMEANS, 6},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    srandom(7);
    GlobalParameters o = SearchOptions();
    o.sampling_for_cross_validation_of_hyper_parameters = c.method;
    o.sampling_size_for_cross_validation_of_hyper_parameters = c.size;
    CrossValidatedParameterskNN(&o, set.data(), set.n(), set.labels.data(), nullptr, 1, 2, -1,
                                nullptr, nullptr);
    if (c.size >= set.n()) {
      EXPECT_EQ(o.k_nn_k, 3);
    } else {
      EXPECT_GE(o.k_nn_k, 1);
      EXPECT_LE(o.k_nn_k, 3);
    }
    EXPECT_EQ(set.rows, rows_before);
  }
}

TEST(KnnCrossValidationTest, MarginMeasureAndReverseSearchRun) {
  Dataset set = NoisyPairs();
  GlobalParameters o = SearchOptions();
  o.cross_validation_performance_measure = PERFORMANCE_MARGIN;
  CrossValidatedParameterskNN(&o, set.data(), set.n(), set.labels.data(), nullptr, 1, 2, -1,
                              nullptr, nullptr);
  EXPECT_GE(o.k_nn_k, 1);
  EXPECT_LE(o.k_nn_k, 3);
  GlobalParameters r = SearchOptions();
  CrossValidateRkNN(&r, set.data(), set.n(), set.labels.data(), nullptr, 1, 2, -1, nullptr,
                    nullptr);
  EXPECT_GE(r.k_nn_k, 1);
  EXPECT_LE(r.k_nn_k, 3);
}

}  // namespace
