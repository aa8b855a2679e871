// LAML-kNN, LAML-ksNN and the evolutionary LAML-ksNN: the cluster models against
// ML-kNN and ML-ksNN, the cluster-restricted search and cache, the fallback of a
// query whose cluster has no model, the copy, and the evolutionary search's
// refusals and determinism.
#include <gtest/gtest.h>
#include <omp.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/matrix.h"
#include "core/names.h"
#include "core/random.h"
#include "mlksnn-fixtures.h"
#include "multilabel/laml-knn.h"
#include "multilabel/laml-ksnn.h"
#include "multilabel/ml-cross-validation.h"
#include "multilabel/mlknn.h"
#include "multilabel/mlksnn-search.h"
#include "support/test-support.h"

namespace {

// What one classification writes.
struct Answer {
  std::vector<int> labels;
  std::vector<double> scores;
  bool operator==(const Answer &o) const { return labels == o.labels && scores == o.scores; }
};

// Classifies every instance of `s` (cache row i when a cache is given) with
// `classify`(x, x_index, row, predicted, count, scores).
template <typename Classify>
std::vector<Answer> ClassifyAll(MLSet &s, Classify classify) {
  std::vector<Answer> answers;
  for (int i = 0; i < s.n; i++) {
    std::vector<int> predicted(s.L);
    std::vector<double> scores(s.L);
    int count = -1;
    classify(s.data()[i], s.index_or_null() != nullptr ? s.index_or_null()[i] : nullptr, i,
             predicted.data(), &count, scores.data());
    predicted.resize(count);
    answers.push_back({predicted, scores});
  }
  return answers;
}

std::vector<Answer> ClassifyLAML(const GlobalParameters &p, MLSet &s, int **cache,
                                 const LAMLkNNClassifier *r, int **ks, const int *S = nullptr) {
  return ClassifyAll(s, [&](double *x, int *x_index, int row, int *h, int *count, double *f) {
    LocallyAdaptiveMultiLabelkNearestNeighbors(
        &p, x, s.data(), s.n, s.label_lists(), s.counts(), s.L, h, count, S, f, s.features, x_index,
        s.index_or_null(), cache, cache ? row : -1, nullptr, r, ks);
  });
}

void TrainLAML(GlobalParameters *p, MLSet &s, int **cache, LAMLkNNClassifier *r, int k,
               int clusters, int *S = nullptr) {
  TrainLocallyAdaptiveMultiLabelkNearestNeighbors(p, s.data(), s.n, s.label_lists(), s.counts(),
                                                  s.L, S, s.features, s.index_or_null(), nullptr, r,
                                                  cache, k, clusters, true);
}

}  // namespace

// ---------------------------------------------------------------------------
// LAML-kNN
// ---------------------------------------------------------------------------

// With one cluster every instance is a member: the cluster model is ML-kNN's model
// and a query's members are its neighbours, so both classify alike, in both data
// forms and with or without the neighbour cache.
TEST(LAMLkNN, OneClusterIsMLkNN) {
  OneThread one;
  for (bool sparse : {false, true}) {
    for (bool cached : {false, true}) {
      SCOPED_TRACE(std::string(sparse ? "sparse" : "dense") + (cached ? ", cache" : ""));
      MLSet s = RandomSet(30, 4, 3, 11, sparse);
      Cache c(s, true);
      int **cache = cached ? c.rows : nullptr;
      GlobalParameters p = TestParameters();
      MLkNNClassifier mlknn{};
      TrainMultiLabelkNearestNeighbors(&p, s.data(), s.n, s.label_lists(), s.counts(), s.L, nullptr,
                                       s.features, s.index_or_null(), cache, &mlknn, nullptr, 4,
                                       true, nullptr);
      LAMLkNNClassifier r{};
      TrainLAML(&p, s, cache, &r, 4, 1);
      const std::vector<Answer> expected =
          ClassifyAll(s, [&](double *x, int *x_index, int row, int *h, int *count, double *f) {
            MultiLabelkNearestNeighbors(&p, x, s.data(), s.n, s.label_lists(), s.counts(), s.L, h,
                                        count, nullptr, f, s.features, x_index, s.index_or_null(),
                                        cache, cached ? row : -1, &mlknn, nullptr, nullptr, nullptr,
                                        -1, nullptr);
          });
      EXPECT_TRUE(ClassifyLAML(p, s, cache, &r, nullptr) == expected);
      FreeMLkNN(&mlknn, s.L);
      FreeLAMLkNN(&r, s.L);
    }
  }
}

// The member-local cache finds the same k nearest members as the search without a
// cache, so the cluster models are equal.
TEST(LAMLkNN, ModelsWithAndWithoutTheCacheAreEqual) {
  OneThread one;
  MLSet s = RandomSet(40, 3, 3, 5);
  Cache c(s, true);
  GlobalParameters p = TestParameters();
  LAMLkNNClassifier with{}, without{};
  srandom(3);
  TrainLAML(&p, s, c.rows, &with, 3, 4);
  srandom(3);
  TrainLAML(&p, s, nullptr, &without, 3, 4);
  EXPECT_EQ(std::vector<int>(with.partition, with.partition + s.n),
            std::vector<int>(without.partition, without.partition + s.n));
  for (int cl = 0; cl < 4; cl++) {
    ASSERT_EQ(with.has_model[cl], without.has_model[cl]);
    if (!with.has_model[cl]) continue;
    for (int l = 0; l < s.L; l++) {
      EXPECT_EQ(with.prior[cl][l], without.prior[cl][l]);
      for (int j = 0; j <= 3; j++) {
        EXPECT_EQ(with.post_0[cl][l][j], without.post_0[cl][l][j]);
        EXPECT_EQ(with.post_1[cl][l][j], without.post_1[cl][l][j]);
      }
    }
  }
  FreeLAMLkNN(&with, s.L);
  FreeLAMLkNN(&without, s.L);
}

TEST(LAMLkNN, TranslateCacheKeepsTheGlobalOrderOfTheMembers) {
  // Instances 0 and 2 and 3 are members 0, 1 and 2; instance 1 is not.
  const int translation[] = {0, -1, 1, 2};
  int rows[4][4] = {{3, 1, 2, 0}, {0, 1, 2, 3}, {1, 0, 3, 2}, {2, 1, 0, 3}};
  int *cache[4] = {rows[0], rows[1], rows[2], rows[3]};
  int **out = nullptr;
  AllocateCacheMatrix(&out, 4, 4);
  TranslateCache(translation, cache, out, 4);
  EXPECT_EQ(std::vector<int>(out[0], out[0] + 3), (std::vector<int>{2, 1, 0}));
  EXPECT_EQ(std::vector<int>(out[1], out[1] + 3), (std::vector<int>{0, 2, 1}));
  EXPECT_EQ(std::vector<int>(out[2], out[2] + 3), (std::vector<int>{1, 0, 2}));
  FreeCacheMatrix(&out, 4);
}

// Instances at 0 .. 4 with cluster 0 = {0, 2, 4}: a query at 0.9 finds 0, 2 and 4,
// padded with -1; an S entry of 3 fills three places, or counts 3 with the local-k
// reading; a cache row is walked past the other cluster's instances.
TEST(LAMLkNN, PartitionSearchListsOnlyTheCluster) {
  MLSet s = MakeMLSet({{0}, {1}, {2}, {3}, {4}}, {{0}, {0}, {0}, {0}, {0}}, 1);
  const int partition[] = {0, 1, 0, 1, 0};
  const int S[] = {1, 1, 3, 1, 1};
  const double x[] = {0.9};
  int order[] = {1, 0, 2, 3, 4};
  int *cache[] = {order, order, order, order, order};
  struct Case {
    const char *name;
    const int *S;
    int **cache;
    bool local_k;
    std::vector<int> expected;
  } cases[] = {
      {"no selection", nullptr, nullptr, false, {0, 2, 4, -1}},
      {"S copies", S, nullptr, false, {0, 2, 2, 2}},
      {"S weights", S, nullptr, true, {0, 2, -1, -1}},
      {"cache", nullptr, cache, false, {0, 2, 4, -1}},
      {"cache with S copies", S, cache, false, {0, 2, 2, 2}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> out(4);
    GetkNeighborsForML(x, s.data(), s.n, nullptr, 1, nullptr, 4, out.data(), c.S, c.cache, 1,
                       c.local_k, nullptr, 1, partition, 0, nullptr);
    EXPECT_EQ(out, c.expected);
  }
}

// A query whose nearest cluster has no model is classified by a cluster that has
// one, the same whatever the row; with no model at all it gets no label and zero
// scores, and the classification ends.
TEST(LAMLkNN, AQueryOfAClusterWithoutModelFallsBack) {
  OneThread one;
  MLSet s = MakeMLSet({{0, 0.1}, {0.2, 0}, {0.1, 0.3}, {9, 9.2}, {9.3, 9}, {8.8, 9.1}},
                      {{0}, {0}, {0, 1}, {1, 2}, {2}, {1, 2}}, 3);
  GlobalParameters p = TestParameters();
  LAMLkNNClassifier r{};
  random_source_override = [] { return 1L; };  // seeds: instances 0 and 1
  TrainLAML(&p, s, nullptr, &r, 2, 2);
  random_source_override = nullptr;
  ASSERT_TRUE(r.has_model[0] && r.has_model[1]);
  // Take cluster 1's model away: every query now ends in cluster 0.
  const int lost = r.partition[4];
  r.has_model[lost] = 0;
  const int kept = 1 - lost;
  MLkNNClassifier view{r.k, r.prior[kept], r.post_0[kept], r.post_1[kept]};
  const std::vector<Answer> expected =
      ClassifyAll(s, [&](double *x, int *x_index, int, int *h, int *count, double *f) {
        MultiLabelkNearestNeighbors(&p, x, s.data(), s.n, s.label_lists(), s.counts(), s.L, h,
                                    count, nullptr, f, s.features, x_index, nullptr, nullptr, -1,
                                    &view, nullptr, nullptr, r.partition, kept, nullptr);
      });
  EXPECT_TRUE(ClassifyLAML(p, s, nullptr, &r, nullptr) == expected);
  FreeLAMLkNN(&r, s.L);

  // No instance takes part: no cluster gets a model.
  const int none[] = {0, 0, 0, 0, 0, 0};
  TrainLAML(&p, s, nullptr, &r, 2, 2, const_cast<int *>(none));
  for (const Answer &a : ClassifyLAML(p, s, nullptr, &r, nullptr, none)) {
    EXPECT_TRUE(a.labels.empty());
    EXPECT_EQ(a.scores, std::vector<double>(s.L, 0.0));
  }
  FreeLAMLkNN(&r, s.L);
}

TEST(LAMLkNN, PerLabelSelectionIsRefused) {
  MLSet s = RandomSet(10, 2, 2, 1);
  std::vector<int> row(s.n, 1);
  int *selection[] = {row.data(), row.data()};
  ChildResult r = RunAlone([&] {
    GlobalParameters p = TestParameters();
    LAMLkNNClassifier model{};
    TrainLocallyAdaptiveMultiLabelkNearestNeighbors(&p, s.data(), s.n, s.label_lists(), s.counts(),
                                                    s.L, nullptr, s.features, nullptr, selection,
                                                    &model, nullptr, 3, 2, true);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "Not yet implemented: Per label prototype selection for LAML-kNN\n");
}

// ---------------------------------------------------------------------------
// LAML-ksNN
// ---------------------------------------------------------------------------

namespace {

// A created LAML-ksNN record with the given k rows (NULL: all -1).
void CreateKs(GlobalParameters *p, MLSet &s, LAMLksNNClassifier *r, int clusters,
              int **initial = nullptr) {
  CreateLAMLksNNClassifier(p, r, s.L, initial, s.data(), s.n, s.counts(), s.label_lists(),
                           s.features, s.index_or_null(), clusters);
}

void TrainKs(GlobalParameters *p, MLSet &s, int **cache, LAMLksNNClassifier *r) {
  TrainLocallyAdaptiveMultiLabelkNearestsNeighbors(p, s.data(), s.n, s.label_lists(), s.counts(),
                                                   s.L, nullptr, s.features, s.index_or_null(),
                                                   nullptr, r, cache);
}

std::vector<Answer> ClassifyKs(const GlobalParameters &p, MLSet &s, const LAMLksNNClassifier *r) {
  return ClassifyAll(s, [&](double *x, int *x_index, int, int *h, int *count, double *f) {
    LocallyAdaptiveMultiLabelkNearestsNeighbors(&p, x, s.data(), s.n, s.label_lists(), s.counts(),
                                                s.L, h, count, nullptr, f, s.features, x_index,
                                                s.index_or_null(), nullptr, -1, nullptr, r);
  });
}

}  // namespace

// Given k rows that all hold LAML-kNN's k are kept (no search, nothing written) and
// give LAML-kNN's answers from the same clustering, in both data forms.
TEST(LAMLksNN, EqualGivenKsAreLAMLkNN) {
  OneThread one;
  for (bool sparse : {false, true}) {
    SCOPED_TRACE(sparse ? "sparse" : "dense");
    MLSet s = RandomSet(36, 4, 3, 8, sparse);
    GlobalParameters p = TestParameters();
    p.output_file = tmpfile();
    std::vector<int> three(s.L, 3);
    int *initial[] = {three.data(), three.data(), three.data()};
    LAMLksNNClassifier ks{};
    CreateKs(&p, s, &ks, 3, initial);
    srandom(21);
    TrainKs(&p, s, nullptr, &ks);
    LAMLkNNClassifier knn{};
    srandom(21);
    TrainLAML(&p, s, nullptr, &knn, 3, 3);
    EXPECT_TRUE(ClassifyKs(p, s, &ks) == ClassifyLAML(p, s, nullptr, &knn, nullptr));
    for (int c = 0; c < 3; c++) EXPECT_EQ(std::vector<int>(ks.ks[c], ks.ks[c] + s.L), three);
    EXPECT_EQ(ReadStream(p.output_file), "");
    fclose(p.output_file);
    FreeLAMLksNN(&ks, s.L);
    FreeLAMLkNN(&knn, s.L);
  }
}

// Rows of -1 are searched on each cluster's members; the search reports every
// cluster's k's, and the report lists the current clusters.
TEST(LAMLksNN, UnsetRowsAreSearchedPerCluster) {
  OneThread one;
  MLSet s = RandomSet(40, 3, 3, 4);
  Cache c(s, true);
  GlobalParameters p = TestParameters();
  p.ml_k_snn_maximum_k = 8;
  p.output_file = tmpfile();
  LAMLksNNClassifier r{};
  CreateKs(&p, s, &r, 3);
  srandom(2);
  TrainKs(&p, s, c.rows, &r);
  int with_members = 0;
  for (int cl = 0; cl < 3; cl++) {
    if (!r.lamlknn->has_model[cl]) continue;
    with_members++;
    for (int l = 0; l < s.L; l++) {
      EXPECT_GE(r.ks[cl][l], 1);
      EXPECT_LE(r.ks[cl][l], 8);
    }
  }
  PrintLAMLksNNReport(&p, &r, s.L, "Optimal LAML-k'sNN");
  const std::string text = ReadStream(p.output_file);
  EXPECT_EQ(CountLines(text, "ML-kNN k per label:"), with_members);
  EXPECT_EQ(FirstLine(text, "@LAML-ksNN best number of clusters:"),
            "@LAML-ksNN best number of clusters: 3");
  EXPECT_EQ(CountLines(text, "Optimal LAML-k'sNN"), 1);
  EXPECT_EQ(CountLines(text, "Cluster "), 3);
  fclose(p.output_file);
  FreeLAMLksNN(&r, s.L);
}

// A negative minimum k: the bounds become [max(kcv - 2, 1), min(n - 1, kcv + 3)
// + shortfall], at most n, around ML-kNN's cross-validated k, written back into
// the options; the record's tables take the new maximum.
TEST(LAMLksNN, NegativeMinimumKMakesTheBoundsAbsolute) {
  OneThread one;
  MLSet s = RandomSet(20, 3, 2, 6);
  GlobalParameters p = TestParameters();
  p.ml_k_snn_minimum_k = -2;
  p.ml_k_snn_maximum_k = 3;
  p.output_file = tmpfile();
  GlobalParameters cv = MLksNNSearchOptions(&p);
  CrossValidateHyperParametersForMultiLabel(&cv, ML_ML_KNN, s.data(), s.n, s.features, s.counts(),
                                            s.label_lists(), s.L, nullptr, nullptr, nullptr,
                                            p.cv_folds);
  const int kcv = cv.ml_knn_k;
  const int low = kcv - 2;
  const int minimum = low > 0 ? low : 1;
  const int maximum = std::min(s.n, std::min(s.n - 1, kcv + 3) + (low < 0 ? -low : 0));
  LAMLksNNClassifier r{};
  CreateKs(&p, s, &r, 2);
  EXPECT_EQ(p.ml_k_snn_minimum_k, minimum);
  EXPECT_EQ(p.ml_k_snn_maximum_k, maximum);
  EXPECT_EQ(r.lamlknn->k, maximum);
  EXPECT_EQ(FirstLine(ReadStream(p.output_file), "Interval"),
            "Interval for multiple k's adjusted to [" + std::to_string(minimum) + ", " +
                std::to_string(maximum) + "]");
  fclose(p.output_file);
  FreeLAMLksNN(&r, s.L);
}

// The copy holds only the source's current clusters and classifies every instance
// as the source did, after the source (created with more cluster rows) is gone.
TEST(LAMLksNN, ACopyClassifiesAsItsSourceAndOutlivesIt) {
  OneThread one;
  for (bool sparse : {false, true}) {
    SCOPED_TRACE(sparse ? "sparse" : "dense");
    MLSet s = RandomSet(30, 4, 3, 9, sparse);
    GlobalParameters p = TestParameters();
    std::vector<int> row{2, 5, 1};
    int *initial[] = {row.data(), row.data(), row.data(), row.data()};
    LAMLksNNClassifier source{}, copy{};
    CreateKs(&p, s, &source, 4, initial);
    source.lamlknn->n_clusters = 3;
    srandom(4);
    TrainKs(&p, s, nullptr, &source);
    const std::vector<Answer> expected = ClassifyKs(p, s, &source);
    CreateKs(&p, s, &copy, 2);
    ReallocateCopyLAMLksNNClassifier(&p, &copy, &source, s.L, s.n, s.features);
    FreeLAMLksNN(&source, s.L);
    EXPECT_EQ(copy.lamlknn->n_clusters, 3);
    EXPECT_EQ(copy.lamlknn->clustered, 1);
    EXPECT_TRUE(ClassifyKs(p, s, &copy) == expected);
    FreeLAMLksNN(&copy, s.L);
  }
}

// ---------------------------------------------------------------------------
// Evolutionary LAML-ksNN
// ---------------------------------------------------------------------------

namespace {

GlobalParameters EvolutionParameters() {
  GlobalParameters p = TestParameters();
  p.cv_folds = 0;
  p.population_size = 4;
  p.generations = 2;
  p.laml_knn_minimum_number_of_clusters = 1;
  p.laml_knn_maximum_number_of_clusters = 3;
  p.ml_k_snn_maximum_k = 5;
  p.ml_chc_random_mutation = 0.5;
  p.ml_elitism = 0.25;
  return p;
}

// One search on s with instance selection into S; returns the output file's text.
std::string Evolve(GlobalParameters p, MLSet &s, int **cache, int *S, LAMLksNNClassifier *model) {
  p.output_file = tmpfile();
  CreateKs(&p, s, model, 2);
  EvolveAndTrainLAMLksNN(&p, s.n, s.data(), s.label_lists(), s.counts(), s.L, s.features,
                         s.index_or_null(), cache, model, S, true);
  const std::string text = ReadStream(p.output_file);
  fclose(p.output_file);
  return text;
}

}  // namespace

TEST(EvolveLAMLksNN, InvalidSettingsAreRefused) {
  struct Case {
    const char *name;
    void (*change)(GlobalParameters *);
    const char *message;
  } cases[] = {
      {"n folds", [](GlobalParameters *p) { p->cv_folds = 2; },
       "Invalid arguments: Cannot evaluate LAML-k'sNN with n-fold cross-validation\n"},
      {"odd population", [](GlobalParameters *p) { p->population_size = 3; },
       "Invalid arguments: Population size must be even and at least 2\n"},
      {"no cluster", [](GlobalParameters *p) { p->laml_knn_minimum_number_of_clusters = 0; },
       "Invalid arguments: LAML-kNN minimum number of clusters below 1\n"},
      {"clusters in the wrong order",
       [](GlobalParameters *p) { p->laml_knn_minimum_number_of_clusters = 4; },
       "Invalid arguments: LAML-kNN minimum number of clusters above LAML-kNN maximum number of "
       "clusters\n"},
      {"k's in the wrong order", [](GlobalParameters *p) { p->ml_k_snn_minimum_k = 6; },
       "Invalid arguments: ML-k'sNN minimum k above ML-k'sNN maximum k\n"},
  };
  MLSet s = RandomSet(12, 2, 2, 3);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ChildResult r = RunAlone([&] {
      GlobalParameters p = EvolutionParameters();
      c.change(&p);
      LAMLksNNClassifier model{};
      Evolve(p, s, nullptr, nullptr, &model);
    });
    EXPECT_EQ(r.status, 6);
    EXPECT_EQ(r.output, c.message);
  }
}

// The same seed gives the same model, selection and report with one thread and
// with three; the genes stay within their bounds, and the selection written into S
// is the one the model was trained on.
TEST(EvolveLAMLksNN, TheSameModelWithAnyNumberOfThreads) {
  for (bool sparse : {false, true}) {
    SCOPED_TRACE(sparse ? "sparse" : "dense");
    MLSet s = RandomSet(30, 3, 3, 12, sparse);
    Cache c(s, false);
    std::vector<std::string> texts;
    std::vector<std::vector<int>> selections;
    std::vector<std::vector<Answer>> answers;
    for (int threads : {1, 3}) {
      omp_set_num_threads(threads);
      srandom(17);
      std::vector<int> S(s.n, 1);
      LAMLksNNClassifier model{};
      const GlobalParameters p = EvolutionParameters();
      texts.push_back(Evolve(p, s, c.rows, S.data(), &model));
      selections.push_back(S);
      answers.push_back(ClassifyKs(p, s, &model));
      const LAMLkNNClassifier *r = model.lamlknn;
      EXPECT_GE(r->n_clusters, 1);
      EXPECT_LE(r->n_clusters, 3);
      for (int cl = 0; cl < r->n_clusters; cl++) {
        for (int l = 0; l < s.L; l++) {
          EXPECT_GE(model.ks[cl][l], 1);
          EXPECT_LE(model.ks[cl][l], 5);
        }
      }
      for (int i = 0; i < s.n; i++) EXPECT_EQ(r->partition[i] < 0, S[i] == 0);
      FreeLAMLksNN(&model, s.L);
    }
    omp_set_num_threads(omp_get_num_procs());
    EXPECT_EQ(texts[0], texts[1]);
    EXPECT_EQ(selections[0], selections[1]);
    EXPECT_TRUE(answers[0] == answers[1]);
    EXPECT_EQ(CountLines(texts[0], "Optimal evolutionary LAML-ksNN"), 1);
    const std::string reduction = FirstLine(texts[0], "@Reduction: ");
    ASSERT_EQ(reduction.rfind("@Reduction: ", 0), 0u);
    const double r = atof(reduction.c_str() + 12);
    EXPECT_GE(r, 0.0);
    EXPECT_LE(r, 1.0);
  }
}
