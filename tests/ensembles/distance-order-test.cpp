// The distance cache shared by the trainers of sets with the same values, as the
// labels of binary relevance are, and the trainers that hold it.
#include <gtest/gtest.h>
#include <omp.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/distance.h"
#include "core/random.h"
#include "ensemble-fixtures.h"
#include "ensembles/distance-order.h"
#include "ensembles/members.h"
#include "ensembles/tlusboost.h"
#include "ensembles/undersampling-boost.h"

namespace {

// Thirty instances of two features, class 1 for those past `cut` on the first.
SmallSet Plane(double shift, double cut) {
  std::vector<std::vector<double>> v;
  std::vector<int> y;
  for (int i = 0; i < 30; i++) {
    v.push_back({shift + 0.1 * i + 0.0237 * (i % 7), 0.05 * (i % 5)});
    y.push_back(v.back()[0] > cut ? 1 : 0);
  }
  return SmallSet(v, y, 2);
}

EnsembleSet SetOf(SmallSet &d, const int *labels = nullptr) {
  return EnsembleSet{d.Rows(), d.n, labels ? labels : d.Labels(), d.F, 2, nullptr, nullptr,
                     nullptr};
}

void ExpectDistancesOf(SmallSet &d, const HeldDistances &held) {
  ASSERT_NE(held.cache, nullptr);
  std::vector<std::vector<double>> rows(d.n, std::vector<double>(d.n));
  std::vector<double *> cache(d.n);
  for (int a = 0; a < d.n; a++) cache[a] = rows[a].data();
  CacheDistances(d.Rows(), d.n, d.F, nullptr, nullptr, cache.data());
  for (int a = 0; a < d.n; a++)
    for (int b = 0; b < d.n; b++) ASSERT_EQ(held.cache[a][b], cache[a][b]) << a << " " << b;
}

}  // namespace

// Every cached distance, whether the rows are summed one pair at a time (few rows)
// or in packed blocks (whole blocks and a part block, with and without a feature
// mask), is the one-by-one feature-order sum, as the callers that read the cache
// instead of computing a distance rely on; values of many magnitudes make any
// other order of the sum show.
TEST(CacheDistancesTest, EveryDistanceIsTheOneByOneSum) {
  const int F = 13;
  std::vector<int> mask(F);
  for (int f = 0; f < F; f++) mask[f] = f % 4 != 1;
  unsigned state = 9;
  auto next = [&state]() {
    state = state * 1103515245u + 12345u;
    return static_cast<double>((state >> 8) % 100000) * 1e-4 * ((state >> 20) % 3 ? 1.0 : 1e7);
  };
  for (int n : {5, 32, 75}) {
    std::vector<std::vector<double>> values(n, std::vector<double>(F));
    for (auto &row : values)
      for (double &v : row) v = next();
    std::vector<double *> rows(n);
    for (int a = 0; a < n; a++) rows[a] = values[a].data();
    for (const int *features : {static_cast<const int *>(nullptr),
                                static_cast<const int *>(mask.data())}) {
      SCOPED_TRACE(std::to_string(n) + (features ? " masked" : ""));
      std::vector<std::vector<double>> cached(n, std::vector<double>(n));
      std::vector<double *> cache(n);
      for (int a = 0; a < n; a++) cache[a] = cached[a].data();
      CacheDistances(rows.data(), n, F, nullptr, features, cache.data());
      for (int a = 0; a < n; a++)
        for (int b = 0; b < n; b++) {
          ASSERT_EQ(cache[a][b], EuclideanDistanceSparseDataSubspace(rows[a], rows[b], F, nullptr,
                                                                     nullptr, features))
              << a << " " << b;
          if (!features) {
            ASSERT_EQ(cache[a][b], EuclideanDistance(rows[a], rows[b], F));
          }
        }
    }
  }
}

// Sets of the same values share one cache wherever their rows lie; a set of other
// values, while that cache is held, computes its own, and takes the place once it is
// free; a set past the limit gets none.
TEST(HoldDistancesTest, SetsOfTheSameValuesShareOneCache) {
  SmallSet a = Plane(0, 1.5), copy = Plane(0, 1.5), b = Plane(0.3, 1.5);
  HeldDistances ha = HoldDistances(SetOf(a)), hc = HoldDistances(SetOf(copy));
  EXPECT_TRUE(ha.shared);
  EXPECT_EQ(ha.cache, hc.cache);
  HeldDistances hb = HoldDistances(SetOf(b));
  EXPECT_FALSE(hb.shared);
  EXPECT_NE(hb.cache, ha.cache);
  ExpectDistancesOf(a, ha);
  ExpectDistancesOf(b, hb);
  ReleaseDistances(&ha);
  ReleaseDistances(&hc);
  ReleaseDistances(&hb);
  EXPECT_EQ(hb.cache, nullptr);
  hb = HoldDistances(SetOf(b));
  EXPECT_TRUE(hb.shared);
  ExpectDistancesOf(b, hb);
  ReleaseDistances(&hb);
  SmallSet wide = OnLine(std::vector<double>(2049, 1.0), std::vector<int>(2049, 0), 2);
  HeldDistances none = HoldDistances(SetOf(wide));
  EXPECT_EQ(none.cache, nullptr);
  ReleaseDistances(&none);
}

// Two labels of one set of rows, trained side by side as binary relevance trains
// them, hold one cache (a test holder keeps the place for their values, so both
// must take that one) and give the records they give with caches of their own (the
// place held for another set), with one thread and with two.
TEST(HoldDistancesTest, LabelsSharingTheCacheGiveTheirOwnRecords) {
  SmallSet rows = Plane(0, 1.5), other = Plane(0.3, 1.5);
  const std::vector<int> labels[2] = {rows.labels, Plane(0, 2.2).labels};
  struct Trainer {
    int id;
    const char *name;
    BoostEnsemble *(*train)(const GlobalParameters *, double **, int, const int *, int, int,
                            int **, const int *, const int *);
  };
  const Trainer trainers[] = {{LEARNER_DBUBOOST, "DBUBoost", TrainDBUBoost},
                              {LEARNER_TLUSBOOST, "TLUSBoost", TrainTLUSBoost}};
  GlobalParameters o = EnsembleOptions();
  o.dbuboost_k = 3;
  const int threads_before = omp_get_max_threads();
  for (const Trainer &trainer : trainers)
    for (const int threads : {1, 2}) {
      SCOPED_TRACE(std::string(trainer.name) + " threads " + std::to_string(threads));
      std::string records[2][2];  // [shared][label]
      for (const bool shared : {false, true}) {
        HeldDistances place = HoldDistances(SetOf(shared ? rows : other));
        ASSERT_TRUE(place.shared);
        omp_set_num_threads(threads);
#pragma omp parallel for schedule(dynamic, 1)
        for (int l = 0; l < 2; l++) {
          MemberRandomState member;
          SeedMemberRandomState(&member, 11 + l);
          MemberRandomScope scope(&member);
          BoostEnsemble *boost = trainer.train(&o, rows.Rows(), rows.n, labels[l].data(), rows.F,
                                               2, nullptr, nullptr, nullptr);
          std::string record;
          for (int t = 0; t < boost->T; t++) record += std::to_string(boost->alpha[t]) + " ";
          for (int i = 0; i < rows.n; i++) {
            void *slot = boost;
            record += std::to_string(ClassifierOutput(
                &o, trainer.id, rows.rows[i], rows.F, 2, nullptr, nullptr, rows.Rows(), rows.n,
                labels[l].data(), nullptr, nullptr, labels[l][i], nullptr, -1, nullptr, &slot));
          }
          records[shared][l] = record;
          ReleaseEnsemble(o, boost, 2);
        }
        ReleaseDistances(&place);
      }
      omp_set_num_threads(threads_before);
      EXPECT_EQ(records[1][0], records[0][0]);
      EXPECT_EQ(records[1][1], records[0][1]);
      EXPECT_NE(records[1][0], records[1][1]);
    }
}

// LIUBoost's costs walked from the held order are those of the nearest-row search,
// on binary rows with many equal distances and repeated rows, with and without an
// instance mask, for several k.
TEST(HoldDistancesTest, LIUBoostCostsWalkedAsSearched) {
  std::vector<std::vector<double>> v;
  std::vector<int> y;
  for (int i = 0; i < 45; i++) {
    const int bits = (i * 7 + i / 9) % 23;
    v.push_back({static_cast<double>(bits & 1), static_cast<double>((bits >> 1) & 1),
                 static_cast<double>((bits >> 2) & 1), static_cast<double>((bits >> 3) & 1),
                 static_cast<double>((bits >> 4) & 1)});
    y.push_back(i % 4 == 1 || bits % 5 == 0 ? 1 : 0);
  }
  SmallSet d(v, y, 2);
  std::vector<int> mask(d.n, 1);
  for (int i = 0; i < d.n; i += 6) mask[i] = 0;
  for (const int *subset : {static_cast<const int *>(nullptr),
                            static_cast<const int *>(mask.data())}) {
    const EnsembleSet s{d.Rows(), d.n, d.Labels(), d.F, 2, nullptr, subset, nullptr};
    HeldDistances held = HoldDistances(s);
    ASSERT_NE(held.order, nullptr);
    for (int k : {1, 3, 6}) {
      SCOPED_TRACE(std::to_string(k) + (subset ? " masked" : ""));
      std::vector<double> plus(d.n), minus(d.n), walked_plus(d.n), walked_minus(d.n);
      WeightAssignment(d.Rows(), d.Labels(), k, plus.data(), minus.data(), nullptr, 0.01, subset,
                       nullptr, d.n, d.F);
      WeightAssignment(d.Rows(), d.Labels(), k, walked_plus.data(), walked_minus.data(), nullptr,
                       0.01, subset, nullptr, d.n, d.F, held.order);
      EXPECT_EQ(plus, walked_plus);
      EXPECT_EQ(minus, walked_minus);
    }
    ReleaseDistances(&held);
  }
}

// The nearest lists walked from an order of whole sorted rows, passing over the
// instances without rows, are those walked from the sorted prefix through every
// place: on binary rows with many equal distances, for an order held by
// HoldDistances (300 instances, past the prefix; whole and prefix rows walked by
// the new road) and for orders of a short prefix (read-only or sorted whole by the
// walk), with every instance one row, rows drawn uniformly, rows drawn from a few
// instances (long walks, runs larger than the list) and fewer rows than places;
// and the entered rows of a run larger than the list found by counting are those
// found by sorting.
TEST(WalkNearestListTest, PassingOverInstancesWithoutRowsWalksAsEveryPlace) {
  const int n = 300;
  std::vector<std::vector<double>> v;
  for (int i = 0; i < n; i++) {
    const int bits = (i * 37 + i / 7) % 311;
    std::vector<double> row;
    for (int f = 0; f < 9; f++) row.push_back(static_cast<double>((bits >> f) & 1));
    v.push_back(row);
  }
  SmallSet d(v, std::vector<int>(n, 0), 2);
  std::vector<std::vector<double>> cached(n, std::vector<double>(n));
  std::vector<double *> cache(n);
  for (int a = 0; a < n; a++) cache[a] = cached[a].data();
  CacheDistances(d.Rows(), n, d.F, nullptr, nullptr, cache.data());

  unsigned state = 5;
  auto next = [&state](int below) {
    state = state * 1103515245u + 12345u;
    return static_cast<int>((state >> 8) % static_cast<unsigned>(below));
  };
  std::vector<std::vector<std::vector<int>>> draws;
  for (const int kind : {0, 1, 2, 3}) {
    std::vector<std::vector<int>> rows_of(n);
    const int count = kind == 3 ? 7 : n;
    for (int r = 0; r < count; r++) {
      const int b = kind == 0 ? r : kind == 2 ? 17 * next(12) + 5 : next(n);
      rows_of[b].push_back(r);
    }
    draws.push_back(rows_of);
  }

  struct Road {
    bool skips;
    CachedDistanceOrder *order;
    bool counts = true;  // the entered rows of an overflowing run by counting
  };
  auto expect_same_walks = [&](Road old_road, Road new_road) {
    for (size_t k = 0; k < draws.size(); k++)
      for (const int K : {1, 2, 6, 21}) {
        SCOPED_TRACE("draw " + std::to_string(k) + " K " + std::to_string(K));
        for (int a = 0; a < n; a++) {
          std::vector<int> slots[2] = {std::vector<int>(K), std::vector<int>(K)};
          std::vector<double> distances[2] = {std::vector<double>(K), std::vector<double>(K)};
          int road = 0;
          for (const Road &r : {old_road, new_road}) {
            distance_walk_skips_empty = r.skips;
            distance_walk_counts_nearer = r.counts;
            WalkNearestList(r.order, a, K, draws[k], slots[road].data(), distances[road].data());
            road++;
          }
          distance_walk_skips_empty = true;
          distance_walk_counts_nearer = true;
          ASSERT_EQ(slots[0], slots[1]) << a;
          ASSERT_EQ(0, std::memcmp(distances[0].data(), distances[1].data(), K * sizeof(double)))
              << a;
        }
      }
  };

  // Held orders: built aside from the shared place, which another set keeps.
  SmallSet other = Plane(0, 1.5);
  HeldDistances keeper = HoldDistances(SetOf(other));
  ASSERT_TRUE(keeper.shared);
  distance_order_sorts_whole = false;
  HeldDistances prefix = HoldDistances(SetOf(d));
  distance_order_sorts_whole = true;
  HeldDistances whole = HoldDistances(SetOf(d));
  ASSERT_FALSE(whole.shared);
  ASSERT_LT(prefix.order->sorted[0], n);
  ASSERT_EQ(whole.order->sorted[0], n);
  // And without the head blocks (the first places read from the order rows).
  distance_order_keeps_head = false;
  HeldDistances headless = HoldDistances(SetOf(d));
  distance_order_keeps_head = true;
  ASSERT_EQ(headless.order->head_width, 0);
  ASSERT_EQ(whole.order->head_width, kHeadPlaces);
  for (CachedDistanceOrder *new_order : {whole.order, prefix.order}) {
    SCOPED_TRACE(new_order == whole.order ? "held whole" : "held prefix");
    expect_same_walks({false, prefix.order}, {true, new_order});
  }
  expect_same_walks({true, headless.order}, {true, whole.order});
  for (CachedDistanceOrder *o : {whole.order, prefix.order}) {
    SCOPED_TRACE(o == whole.order ? "counted, held whole" : "counted, held prefix");
    expect_same_walks({true, o, false}, {true, o, true});
  }
  ReleaseDistances(&headless);
  ReleaseDistances(&whole);
  ReleaseDistances(&prefix);
  ReleaseDistances(&keeper);

  for (const bool read_only : {false, true}) {
    SCOPED_TRACE(read_only ? "read-only prefix" : "prefix sorted by the walks");
    CachedDistanceOrder orders[2];
    for (CachedDistanceOrder &o : orders) {
      OrderCachedDistances(cache.data(), n, 5, &o);
      o.read_only = read_only;
    }
    expect_same_walks({false, &orders[0]}, {true, &orders[1]});
    for (CachedDistanceOrder &o : orders) FreeCachedDistanceOrder(&o);
  }
}
