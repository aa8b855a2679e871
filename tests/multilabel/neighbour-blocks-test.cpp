// The multi-label neighbour searches inside blocks of queries (single/knn-blocks.h):
// every neighbour list, posterior table and classification is the one of the
// plain searches, on data with exact ties and ties broken by a unit in the last
// place, with selections, local k, per-label selections and feature subspaces.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "core/dataset-search.h"
#include "core/matrix.h"
#include "core/names.h"
#include "ml-fixture.h"
#include "multilabel/ml-method.h"
#include "multilabel/mlknn.h"
#include "single/knn-blocks.h"
#include "single/knn-cache.h"

namespace {

enum Kind { kGrid, kNearTies, kMostlyZero };
const char *const kKindNames[] = {"grid", "near ties", "mostly zero"};

// n instances of `features` values and L labels: small integers (exact distance
// ties), copies of three prototypes moved by a few units in the last place, or
// four values in five at 0. Label lists are ascending.
MLSet RandomSet(Kind kind, int n, int features, int L, unsigned seed, bool sparse) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> real(-3.0, 3.0), unit(0.0, 1.0);
  std::vector<std::vector<double>> x(n, std::vector<double>(features));
  std::vector<std::vector<int>> y(n);
  for (int i = 0; i < n; i++) {
    for (int f = 0; f < features; f++) {
      if (kind == kGrid) x[i][f] = static_cast<double>(g() % 3);
      if (kind == kNearTies) x[i][f] = 2.385 * (f + 1) + 0.5 * (i % 3);
      if (kind == kMostlyZero) x[i][f] = unit(g) < 0.8 ? 0.0 : real(g);
    }
    if (kind == kNearTies && i >= 3 && g() % 3 != 0) {
      double &v = x[i][g() % features];
      for (unsigned u = g() % 3; u-- > 0;) v = std::nextafter(v, g() % 2 ? HUGE_VAL : -HUGE_VAL);
    }
    for (int l = 0; l < L; l++)
      if (g() % 3 == 0) y[i].push_back(l);
  }
  return MakeMLSet(x, y, L, sparse);
}

std::vector<int> Selection(int n, unsigned seed) {
  std::mt19937 g(seed);
  std::vector<int> s(n);
  for (int &v : s) v = static_cast<int>(g() % 4);  // 0 (left out) to 3 copies
  return s;
}

// A per-label selection: label l keeps instance i with weight 1, 2 or (rarely)
// leaves it out; one instance is left out by every label.
struct LabelSelection {
  std::vector<std::vector<int>> rows;
  std::vector<int *> pointers;
  LabelSelection(int L, int n, unsigned seed) : rows(L, std::vector<int>(n)) {
    std::mt19937 g(seed);
    for (auto &r : rows)
      for (int &v : r) v = g() % 5 == 0 ? 0 : static_cast<int>(g() % 2) + 1;
    for (auto &r : rows) r[1] = 0;
    for (auto &r : rows) pointers.push_back(r.data());
  }
  int **get() { return pointers.data(); }
};

struct Tables {
  std::vector<double> prior, post;
  bool operator==(const Tables &o) const {
    return prior.size() == o.prior.size() && post.size() == o.post.size() &&
           std::memcmp(prior.data(), o.prior.data(), prior.size() * sizeof(double)) == 0 &&
           std::memcmp(post.data(), o.post.data(), post.size() * sizeof(double)) == 0;
  }
};

Tables Train(const GlobalParameters &p, MLSet &s, int k, const int *S, int **cache,
             int **label_selection, const int *subspace) {
  MLkNNClassifier model{};
  TrainMultiLabelkNearestNeighbors(&p, s.data(), s.n, s.label_lists(), s.counts(), s.L, S,
                                   s.features, s.index_or_null(), cache, &model, label_selection,
                                   k, true, subspace);
  Tables t;
  t.prior.assign(model.prior, model.prior + s.L);
  for (int l = 0; l < s.L; l++) {
    t.post.insert(t.post.end(), model.post_0[l], model.post_0[l] + k + 1);
    t.post.insert(t.post.end(), model.post_1[l], model.post_1[l] + k + 1);
  }
  FreeMLkNN(&model, s.L);
  return t;
}

// Two threads: several blocks per run, and few thread wake-ups for the many runs.
class NeighbourBlocksML : public testing::Test {
 protected:
  void SetUp() override { omp_set_num_threads(2); }
  void TearDown() override { omp_set_num_threads(omp_get_num_procs()); }
};

}  // namespace

// Training searches every instance's neighbours in blocks, leaving the instance
// out; with a neighbour-order matrix it walks the matrix instead, with no
// distance at all. Both must count the same neighbours.
TEST_F(NeighbourBlocksML, TrainingTablesEqualThoseWalkedFromTheOrderMatrix) {
  for (int kind = 0; kind < 3; kind++) {
    for (bool sparse : {false, true}) {
      MLSet s = RandomSet(static_cast<Kind>(kind), 34, 5, 4, 40 + kind, sparse);
      std::vector<int> subspace = {1, 0, 1, 1, 0};
      std::vector<int> S = Selection(s.n, 7);
      LabelSelection per_label(s.L, s.n, 9);
      for (bool masked : {false, true}) {
        const int *mask = masked ? subspace.data() : nullptr;
        int **order = nullptr;
        int size = 0;
        ConstructAllNeighborsCache(s.data(), s.n, s.features, nullptr, &order, nullptr,
                                   s.index_or_null(), &size, mask, false);
        for (int variant = 0; variant < 5; variant++) {
          GlobalParameters p = TestParameters();
          const int *sel = variant == 1 || variant == 2 ? S.data() : nullptr;
          p.multi_selection_of_instances = variant == 2;
          p.multi_selection_of_instances_as_local_k = variant == 2;
          int **labels = variant >= 3 ? per_label.get() : nullptr;
          p.ml_instance_selection_per_label_with_the_same_neighbors = variant == 4;
          for (int k : {1, 3, 8}) {
            SCOPED_TRACE(testing::Message() << kKindNames[kind] << (sparse ? " sparse" : " dense")
                                            << (masked ? " subspace" : "") << " variant "
                                            << variant << " k " << k);
            EXPECT_TRUE(Train(p, s, k, sel, nullptr, labels, mask) ==
                        Train(p, s, k, sel, order, labels, mask));
          }
        }
        FreeCacheMatrix(&order, s.n);
      }
    }
  }
}

// The tables are filled instance by instance; a label counts for an instance when
// LabelInList finds it in the list, also in lists that are not ascending.
TEST_F(NeighbourBlocksML, PosteriorCountsFollowTheLabelLookUp) {
  MLSet s = RandomSet(kGrid, 12, 3, 4, 5, false);
  // Lists out of order and with repeats: LabelInList finds 2 and 3 in {2, 0, 3}
  // but not 0; in {1, 1, 3} it finds 1 once and 3.
  s.label_rows[2] = {2, 0, 3};
  s.label_rows[5] = {1, 1, 3};
  s.label_rows[7] = {};
  for (int i : {2, 5, 7}) {
    s.labels[i] = s.label_rows[i].data();
    s.n_labels[i] = static_cast<int>(s.label_rows[i].size());
  }
  const int k = 3;
  GlobalParameters p = TestParameters();
  const Tables got = Train(p, s, k, nullptr, nullptr, nullptr, nullptr);
  // The reference: each instance's k nearest others by (distance, instance), then
  // per label the counts as (s + c[j]) / (s (k + 1) + sum c).
  std::vector<std::vector<int>> nearest(s.n);
  for (int i = 0; i < s.n; i++) {
    std::vector<std::pair<double, int>> order;
    for (int j = 0; j < s.n; j++) {
      if (j == i) continue;
      double d = 0.0;
      for (int f = 0; f < s.features; f++) d += (s.rows[i][f] - s.rows[j][f]) * (s.rows[i][f] - s.rows[j][f]);
      order.push_back({std::sqrt(d), j});
    }
    std::sort(order.begin(), order.end());
    for (int j = 0; j < k; j++) nearest[i].push_back(order[j].second);
  }
  Tables want;
  want.prior = got.prior;
  for (int l = 0; l < s.L; l++) {
    std::vector<int> c0(k + 1, 0), c1(k + 1, 0);
    for (int i = 0; i < s.n; i++) {
      int held = 0;
      for (int b : nearest[i]) held += LabelInList(l, s.labels[b], s.n_labels[b]);
      (LabelInList(l, s.labels[i], s.n_labels[i]) ? c1 : c0)[held]++;
    }
    for (const auto *c : {&c0, &c1}) {
      double total = 0.0;
      for (int m = 0; m <= k; m++) total += (*c)[m];
      for (int j = 0; j <= k; j++) want.post.push_back((1.0 + (*c)[j]) / (1.0 * (k + 1) + total));
    }
  }
  EXPECT_TRUE(got == want);
}

TEST_F(NeighbourBlocksML, SearchesInsideBlocksEqualPlainOnes) {
  for (int kind = 0; kind < 3; kind++) {
    for (bool sparse : {false, true}) {
      MLSet train = RandomSet(static_cast<Kind>(kind), 31, 4, 3, 60 + kind, sparse);
      MLSet queries = RandomSet(static_cast<Kind>(kind), 9, 4, 3, 80 + kind, sparse);
      std::vector<int> subspace = {2, 1, 0, 1};
      std::vector<int> S = Selection(train.n, 3);
      LabelSelection per_label(train.L, train.n, 4);
      const std::vector<int> ks = {2, 0, 5};
      const int k_values[] = {1, 4, 40};
      // Every search of one query: variants 0 plain, 1 selection, 2 selection as
      // local k, 3 per-label selection, 4 per-label and selection together (entries
      // admitted with no copy), 5 the per-label lists; each with every k.
      auto searches = [&](int q, const int *mask) {
        std::vector<std::vector<int>> out;
        const int *x_index = queries.index_or_null() ? queries.index[q] : nullptr;
        for (int variant = 0; variant < 6; variant++) {
          const int *sel = variant == 1 || variant == 2 || variant == 4 ? S.data() : nullptr;
          int **labels = variant >= 3 ? per_label.get() : nullptr;
          for (int k : k_values) {
            std::vector<int> list(train.L * k, -9);
            if (variant == 5) {
              std::vector<int *> rows;
              for (int l = 0; l < train.L; l++) rows.push_back(list.data() + l * k);
              std::vector<int> ks_k = ks;
              for (int &v : ks_k) v = std::min(v, k);
              GetkNeighborsForMLWithSelectionPerLabel(
                  queries.rows[q], train.data(), train.n, train.index_or_null(), train.features,
                  x_index, k, rows.data(), train.L, nullptr, -1, labels, ks_k.data(), mask);
            } else {
              GetkNeighborsForML(queries.rows[q], train.data(), train.n, train.index_or_null(),
                                 train.features, x_index, k, list.data(), sel, nullptr, -1,
                                 variant == 2, labels, train.L, nullptr, -1, mask);
            }
            out.push_back(list);
          }
        }
        return out;
      };
      for (bool masked : {false, true}) {
        SCOPED_TRACE(testing::Message() << kKindNames[kind] << (sparse ? " sparse" : " dense")
                                        << (masked ? " subspace" : ""));
        const int *mask = masked ? subspace.data() : nullptr;
        std::vector<std::vector<std::vector<int>>> plain(queries.n), blocked(queries.n);
        for (int q = 0; q < queries.n; q++) plain[q] = searches(q, mask);
        ForEachQueryInBlocks(queries.data(), queries.index_or_null(), queries.n, train.data(),
                             train.index_or_null(), train.n, train.features,
                             [&](int q) { blocked[q] = searches(q, mask); });
        for (int q = 0; q < queries.n; q++) {
          for (size_t c = 0; c < plain[q].size(); c++)
            EXPECT_EQ(plain[q][c], blocked[q][c])
                << "query " << q << " variant " << c / 3 << " k " << k_values[c % 3];
        }
      }
    }
  }
}

namespace {

struct Outputs {
  std::vector<std::vector<int>> predicted;
  std::vector<std::vector<double>> scores;
  bool operator==(const Outputs &o) const {
    if (predicted != o.predicted || scores.size() != o.scores.size()) return false;
    for (size_t i = 0; i < scores.size(); i++)
      if (std::memcmp(scores[i].data(), o.scores[i].data(), scores[i].size() * sizeof(double)))
        return false;
    return true;
  }
};

// The test set classified by ClassifyDataset (in blocks) and instance by
// instance with no block open.
void ClassifyBothWays(GlobalParameters *p, int method, MLSet &train, MLSet &test, Outputs *blocks,
                      Outputs *single) {
  MLClassifier model{};
  MLEnsemble ensemble{};
  srandom(17);
  TrainMultiLabelClassifier(p, method, train.data(), train.n, train.label_lists(), train.counts(),
                            train.L, train.features, nullptr, nullptr, train.index_or_null(),
                            nullptr, nullptr, &model, p->ml_knn_k, nullptr, nullptr, 0, nullptr,
                            &ensemble);
  int **predicted;
  double **scores;
  AllocateIntegerMatrix(&predicted, test.n, train.L);
  AllocateScalarMatrix(&scores, test.n, train.L);
  std::vector<int> count(test.n);
  bool c = false, r = false;
  ClassifyDataset(p, method, test.data(), predicted, scores, &c, &r, train.data(), train.n,
                  train.label_lists(), train.counts(), train.L, count.data(), train.features,
                  test.index_or_null(), train.index_or_null(), test.n, nullptr, nullptr, nullptr,
                  &model, nullptr, &ensemble);
  for (int i = 0; i < test.n; i++) {
    blocks->predicted.emplace_back(predicted[i], predicted[i] + count[i]);
    blocks->scores.emplace_back(scores[i], scores[i] + train.L);
  }
  for (int i = 0; i < test.n; i++) {
    ClassifyInstance(p, method, test.rows[i], predicted[i], scores[i], &c, &r, train.data(),
                     train.n, train.label_lists(), train.counts(), train.L, &count[i],
                     train.features, test.index_or_null() ? test.index[i] : nullptr,
                     train.index_or_null(), nullptr, nullptr, i, nullptr, &model, nullptr,
                     train.label_lists(), train.counts(), &ensemble);
    single->predicted.emplace_back(predicted[i], predicted[i] + count[i]);
    single->scores.emplace_back(scores[i], scores[i] + train.L);
  }
  FreeIntegerMatrix(&predicted, test.n);
  FreeScalarMatrix(&scores, test.n);
  FreeMLClassifier(p, &model, method, train.L, train.features, train.n, &ensemble);
}

}  // namespace

TEST_F(NeighbourBlocksML, ClassifyDatasetEqualsInstanceByInstance) {
  const int methods[] = {ML_ML_KNN,      ML_DML_KNN, ML_IBLR_ML,     ML_MLC_DWKNN_D,
                         ML_FV_KNN,      ML_MLRS,    ML_FRONEC_1_H,  ML_MR_KNN,
                         ML_STACKED_ML_KNN};
  for (int kind : {kGrid, kNearTies}) {
    for (bool sparse : {false, true}) {
      MLSet train = RandomSet(static_cast<Kind>(kind), 30, 4, 3, 20 + kind, sparse);
      MLSet test = RandomSet(static_cast<Kind>(kind), 12, 4, 3, 30 + kind, sparse);
      for (int method : methods) {
        if (sparse && method == ML_FRONEC_1_H) continue;  // FRONEC takes dense data only
        SCOPED_TRACE(testing::Message() << ml_method[method] << " " << kKindNames[kind]
                                        << (sparse ? " sparse" : " dense"));
        GlobalParameters p = TestParameters();
        p.ml_knn_k = 4;
        p.iblr_number_of_neighbors = 4;
        Outputs blocks, single;
        ClassifyBothWays(&p, method, train, test, &blocks, &single);
        EXPECT_TRUE(blocks == single);
      }
    }
  }
}
