// Block distances: the approximations stay within their bound of the exact sums,
// and a search inside a block returns exactly what the plain search returns, on
// data built to defeat approximations (exact ties, ties broken by one unit in the
// last place, large offsets that cancel, masks with weights, sparse rows).
#include "single/knn-blocks.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "core/constants.h"
#include "core/distance.h"
#include "core/error.h"
#include "core/matrix.h"
#include "single/knn-cache.h"
#include "single/knn.h"
#include "single/reverse-knn.h"

namespace {

// A set of rows as the library takes them: dense rows, or the SparseRow form of
// the same values (exact zeros left out).
struct Rows {
  int n = 0, features = 0;
  std::vector<std::vector<double>> values;
  std::vector<std::vector<int>> index_rows;
  std::vector<double *> rows;
  std::vector<int *> index;
  double **data() { return rows.data(); }
  int **index_or_null() { return index.empty() ? nullptr : index.data(); }
  const int *IndexRow(int i) const { return index.empty() ? nullptr : index[i]; }
};

Rows MakeRows(const std::vector<std::vector<double>> &x, bool sparse) {
  Rows r;
  r.n = static_cast<int>(x.size());
  r.features = r.n > 0 ? static_cast<int>(x[0].size()) : 0;
  for (const auto &row : x) {
    if (!sparse) {
      r.values.push_back(row);
      continue;
    }
    std::vector<double> v{0.0};
    std::vector<int> ix{0};
    for (int f = 0; f < r.features; f++)
      if (row[f] != 0.0) {
        v.push_back(row[f]);
        ix.push_back(f + 1);
      }
    ix[0] = static_cast<int>(ix.size()) - 1;
    ix.push_back(-1);
    r.values.push_back(v);
    r.index_rows.push_back(ix);
  }
  for (int i = 0; i < r.n; i++) {
    r.rows.push_back(r.values[i].data());
    if (sparse) r.index.push_back(r.index_rows[i].data());
  }
  return r;
}

enum Kind {
  kGrid,        // small integers: many rows at exactly the same distance
  kNearTies,    // copies of three prototypes moved by a few units in the last place
  kCancelling,  // a large common offset: |x|^2 + |y|^2 - 2 x.y cancels badly
  kMostlyZero,  // four values in five are 0 (sparse rows)
};

const Kind kKinds[] = {kGrid, kNearTies, kCancelling, kMostlyZero};
const char *const kKindNames[] = {"grid", "near ties", "cancelling", "mostly zero"};

std::vector<std::vector<double>> RandomValues(Kind kind, int n, int features, unsigned seed) {
  std::mt19937 g(seed);
  std::uniform_int_distribution<int> small(0, 2), ulps(-3, 3), pick(0, 2);
  std::uniform_real_distribution<double> real(-3.0, 3.0), unit(0.0, 1.0);
  std::vector<std::vector<double>> prototypes(3, std::vector<double>(features));
  for (int p = 0; p < 3; p++)
    for (int f = 0; f < features; f++) prototypes[p][f] = 2.385 * (f + 1) + 0.5 * p;
  std::vector<std::vector<double>> x(n, std::vector<double>(features));
  for (int i = 0; i < n; i++) {
    for (int f = 0; f < features; f++) {
      switch (kind) {
        case kGrid:
          x[i][f] = small(g);
          break;
        case kNearTies:
          x[i][f] = prototypes[i % 3][f];
          break;
        case kCancelling:
          x[i][f] = 1e7 + real(g);
          break;
        case kMostlyZero:
          x[i][f] = unit(g) < 0.8 ? 0.0 : real(g);
          break;
      }
    }
    if (kind == kNearTies && i >= 3) {
      // A few features moved by up to three units in the last place; some rows
      // stay exact copies of their prototype.
      for (int m = 0; m < pick(g); m++) {
        double &v = x[i][g() % features];
        for (int u = ulps(g); u != 0; u += u > 0 ? -1 : 1)
          v = std::nextafter(v, u > 0 ? HUGE_VAL : -HUGE_VAL);
      }
    }
  }
  return x;
}

// Masks: none, keep/drop, weights up to 3, and one negative entry (which blocks
// cannot bound: the searches must fall back to the plain way).
std::vector<std::vector<int>> Masks(int features, unsigned seed) {
  std::mt19937 g(seed);
  std::vector<std::vector<int>> masks(3, std::vector<int>(features));
  for (int f = 0; f < features; f++) {
    masks[0][f] = static_cast<int>(g() % 2);
    masks[1][f] = static_cast<int>(g() % 4);
    masks[2][f] = 1;
  }
  masks[0][0] = 1;
  masks[2][features - 1] = -1;
  return masks;
}

// The exact squared distance as the distance functions sum it.
double ExactSum(const std::vector<double> &x, const std::vector<double> &y, const int *mask) {
  double sum = 0.0;
  for (size_t f = 0; f < x.size(); f++) {
    const double t = (x[f] - y[f]) * (x[f] - y[f]);
    sum += mask ? t * mask[f] : t;
  }
  return sum;
}

struct NearestList {
  std::vector<int> index;
  std::vector<double> distance;
  int filled = 0;
  bool operator==(const NearestList &o) const {
    return filled == o.filled && index == o.index &&
           std::memcmp(distance.data(), o.distance.data(), distance.size() * sizeof(double)) == 0;
  }
};

// The search of query q among the first n training rows (n < 0: all of them).
NearestList Search(Rows &train, Rows &queries, int q, int k, const int *mask,
                   const int *instance_mask, int n = -1) {
  NearestList r;
  r.index.assign(std::max(k, 1), -7);
  r.distance.assign(std::max(k, 1), -7.0);
  r.filled = SearchNearestList(queries.rows[q], train.data(), mask, n < 0 ? train.n : n, k,
                               train.features, instance_mask, train.index_or_null(),
                               queries.IndexRow(q), r.index.data(), r.distance.data());
  return r;
}

// The lists that searches(q) returns for every query q, run plainly (plain) and in
// one run of blocks (blocked).
template <typename Searches>
void PlainAndBlocked(Rows &train, Rows &queries, Searches searches,
                     std::vector<std::vector<NearestList>> *plain,
                     std::vector<std::vector<NearestList>> *blocked) {
  plain->assign(queries.n, {});
  blocked->assign(queries.n, {});
  for (int q = 0; q < queries.n; q++) (*plain)[q] = searches(q);
  ForEachQueryInBlocks(queries.data(), queries.index_or_null(), queries.n, train.data(),
                       train.index_or_null(), train.n, train.features,
                       [&](int q) { (*blocked)[q] = searches(q); });
}

// Every search of every query, plain and inside blocks, compared: every k, with
// and without the instance selection, in one run of blocks per mask.
void ExpectSameLists(Rows &train, Rows &queries, const int *mask, const int *selection) {
  const int k_values[] = {1, 2, 5, train.n - 1, train.n, train.n + 3};
  auto searches = [&](int q) {
    std::vector<NearestList> lists;
    for (const int *instance_mask : {static_cast<const int *>(nullptr), selection})
      for (int k : k_values) lists.push_back(Search(train, queries, q, k, mask, instance_mask));
    return lists;
  };
  std::vector<std::vector<NearestList>> plain, blocked;
  PlainAndBlocked(train, queries, searches, &plain, &blocked);
  for (int q = 0; q < queries.n; q++)
    for (size_t c = 0; c < plain[q].size(); c++)
      EXPECT_TRUE(plain[q][c] == blocked[q][c])
          << "query " << q << (c < 6 ? "" : " selected") << " k " << k_values[c % 6];
}

// Two threads: several blocks per run, and few thread wake-ups for the many runs.
class NeighbourBlocks : public testing::Test {
 protected:
  void SetUp() override { omp_set_num_threads(2); }
  void TearDown() override { omp_set_num_threads(omp_get_num_procs()); }
};

}  // namespace

TEST_F(NeighbourBlocks, ApproximationsStayWithinTheirSlack) {
  for (int kind = 0; kind < 4; kind++) {
    for (bool sparse : {false, true}) {
      const auto x = RandomValues(kKinds[kind], 40, 6, 11 + kind);
      const auto y = RandomValues(kKinds[kind], 9, 6, 91 + kind);
      Rows train = MakeRows(x, sparse), queries = MakeRows(y, sparse);
      const auto masks = Masks(6, 5);
      for (int m = -1; m < 2; m++) {
        SCOPED_TRACE(testing::Message() << kKindNames[kind] << (sparse ? " sparse" : " dense")
                                        << " mask " << m);
        const int *mask = m < 0 ? nullptr : masks[m].data();
        int served = 0;
        ForEachQueryInBlocks(queries.data(), queries.index_or_null(), queries.n, train.data(),
                             train.index_or_null(), train.n, train.features, [&](int q) {
                               BlockDistances d;
                               if (!FindBlockDistances(queries.rows[q], queries.IndexRow(q),
                                                       train.data(), train.index_or_null(),
                                                       train.n, train.features, mask, &d))
                                 return;
#pragma omp atomic
                               served++;
                               EXPECT_EQ(d.n, train.n);
                               for (int i = 0; i < train.n; i++) {
                                 const double exact = ExactSum(y[q], x[i], mask);
                                 EXPECT_LE(std::fabs(d.approximate[i] - exact), d.slack)
                                     << "row " << i;
                               }
                             });
        EXPECT_EQ(served, queries.n);
      }
    }
  }
}

TEST_F(NeighbourBlocks, NearestListsAreThoseOfThePlainSearch) {
  for (int kind = 0; kind < 4; kind++) {
    for (bool sparse : {false, true}) {
      const auto x = RandomValues(kKinds[kind], 37, 5, 3 + kind);
      auto y = RandomValues(kKinds[kind], 6, 5, 71 + kind);
      y.push_back(x[4]);  // a query equal to a training row
      y.push_back(x[4]);
      y.back()[0] = std::nextafter(y.back()[0], HUGE_VAL);  // and one unit away from it
      Rows train = MakeRows(x, sparse), queries = MakeRows(y, sparse);
      Rows itself = MakeRows(x, sparse);
      const auto masks = Masks(5, 23);
      std::vector<int> selection(train.n);
      std::mt19937 g(99);
      for (int &s : selection) s = static_cast<int>(g() % 4) - (g() % 3 == 0 ? 1 : 0);
      for (int m = -1; m < 3; m++) {
        SCOPED_TRACE(testing::Message() << kKindNames[kind] << (sparse ? " sparse" : " dense")
                                        << " mask " << m);
        const int *mask = m < 0 ? nullptr : masks[m].data();
        ExpectSameLists(train, queries, mask, selection.data());
        // The training rows searching their own set (leave-one-in).
        ExpectSameLists(train, itself, mask, selection.data());
      }
    }
  }
}

// Searches of one query that follow each other (the models of several labels)
// may reuse the list found before only while the row count, k and the contents of
// both masks are the same: masks changed in place between searches still count.
TEST_F(NeighbourBlocks, RepeatedSearchesReuseOnlyAnUnchangedList) {
  for (bool sparse : {false, true}) {
    SCOPED_TRACE(sparse ? "sparse" : "dense");
    const auto x = RandomValues(kNearTies, 41, 5, 17);
    const auto y = RandomValues(kNearTies, 9, 5, 57);
    Rows train = MakeRows(x, sparse), queries = MakeRows(y, sparse);
    const auto masks = Masks(5, 31);
    auto sequence = [&](int q) {
      std::vector<int> mask = masks[1], selection(train.n, 1);
      std::vector<NearestList> lists;
      auto search = [&](int k, int n) {
        lists.push_back(Search(train, queries, q, k, mask.data(), selection.data(), n));
        return lists.back();
      };
      const NearestList first = search(3, train.n);
      search(3, train.n);
      selection[first.index[0]] = 0;  // the nearest row leaves the selection
      search(3, train.n);
      search(3, train.n);
      selection[first.index[0]] = 1;
      mask[2] = masks[1][2] + 1;  // a feature weighs more
      search(3, train.n);
      search(4, train.n);
      search(4, train.n - 1);
      mask[2] = masks[1][2];
      search(4, train.n - 1);
      search(3, train.n);
      return lists;
    };
    std::vector<std::vector<NearestList>> plain, blocked;
    PlainAndBlocked(train, queries, sequence, &plain, &blocked);
    for (int q = 0; q < queries.n; q++)
      for (size_t c = 0; c < plain[q].size(); c++)
        EXPECT_TRUE(plain[q][c] == blocked[q][c]) << "query " << q << " search " << c;
  }
}

TEST_F(NeighbourBlocks, SameListsWithOneAndThreeThreads) {
  const auto x = RandomValues(kNearTies, 60, 4, 8);
  Rows train = MakeRows(x, false);
  std::vector<NearestList> runs[2];
  for (int t = 0; t < 2; t++) {
    omp_set_num_threads(t == 0 ? 1 : 3);
    runs[t].resize(train.n);
    ForEachQueryInBlocks(train.data(), nullptr, train.n, train.data(), nullptr, train.n,
                         train.features,
                         [&](int q) { runs[t][q] = Search(train, train, q, 4, nullptr, nullptr); });
  }
  for (int q = 0; q < train.n; q++) EXPECT_TRUE(runs[0][q] == runs[1][q]) << "query " << q;
}

TEST_F(NeighbourBlocks, FewCandidatesSurviveOnSeparatedData) {
  // Rows at 0, 10, 20, ...: the nearest of a query at 10 i + 1 is row i alone.
  std::vector<std::vector<double>> x;
  for (int i = 0; i < 50; i++) x.push_back({10.0 * i, 2.385});
  Rows train = MakeRows(x, false);
  ForEachQueryInBlocks(train.data(), nullptr, train.n, train.data(), nullptr, train.n, 2,
                       [&](int q) {
                         BlockDistances d;
                         ASSERT_TRUE(FindBlockDistances(train.rows[q], nullptr, train.data(),
                                                        nullptr, train.n, 2, nullptr, &d));
                         const double t =
                             CandidateThreshold(d, DepthApproximation(d, 1, [](int) { return true; }));
                         std::vector<int> out(train.n);
                         const int m = CollectBlockCandidates(d, t, [](int) { return true; }, out.data());
                         ASSERT_EQ(m, 1);
                         EXPECT_EQ(out[0], q);
                         // The one-pass selection keeps the same rows.
                         std::vector<int> one_pass(train.n);
                         auto all = [](int) { return true; };
                         ASSERT_EQ(NearestCandidates(d, 1, all, all, one_pass.data()), 1);
                         EXPECT_EQ(one_pass[0], q);
                         EXPECT_EQ(NearestCandidates(d, train.n + 1, all, all, one_pass.data()), -1);
                       });
}

TEST_F(NeighbourBlocks, SearchesOutsideTheBlockComputeAsUsual) {
  Rows train = MakeRows(RandomValues(kGrid, 12, 3, 4), false);
  Rows other = MakeRows(RandomValues(kGrid, 12, 3, 5), false);
  Rows sparse = MakeRows(RandomValues(kMostlyZero, 12, 3, 6), true);
  std::vector<int> negative(3, 1);
  negative[1] = -1;
  BlockDistances d;
  // No block open.
  EXPECT_FALSE(FindBlockDistances(train.rows[0], nullptr, train.data(), nullptr, train.n, 3,
                                  nullptr, &d));
  // Queries run on several threads: each keeps its own answer.
  ForEachQueryInBlocks(train.data(), nullptr, 6, train.data(), nullptr, train.n, 3, [&](int q) {
    BlockDistances d;
    EXPECT_TRUE(FindBlockDistances(train.rows[q], nullptr, train.data(), nullptr, train.n, 3,
                                   nullptr, &d));
    // Fewer rows than the block's: served; more rows, another set, a query the
    // block does not hold, another feature count or a negative mask entry: not.
    EXPECT_TRUE(FindBlockDistances(train.rows[q], nullptr, train.data(), nullptr, 5, 3, nullptr,
                                   &d));
    EXPECT_EQ(d.n, 5);
    EXPECT_FALSE(FindBlockDistances(train.rows[q], nullptr, train.data(), nullptr, train.n + 1, 3,
                                    nullptr, &d));
    EXPECT_FALSE(FindBlockDistances(train.rows[q], nullptr, other.data(), nullptr, train.n, 3,
                                    nullptr, &d));
    EXPECT_FALSE(FindBlockDistances(other.rows[q], nullptr, train.data(), nullptr, train.n, 3,
                                    nullptr, &d));
    EXPECT_FALSE(FindBlockDistances(train.rows[q], nullptr, train.data(), nullptr, train.n, 2,
                                    nullptr, &d));
    EXPECT_FALSE(FindBlockDistances(train.rows[q], nullptr, train.data(), nullptr, train.n, 3,
                                    negative.data(), &d));
  });
  // A sparse row naming a feature beyond the count: the block declines.
  sparse.index_rows[3][1] = 4;
  ForEachQueryInBlocks(sparse.data(), sparse.index_or_null(), sparse.n, sparse.data(),
                       sparse.index_or_null(), sparse.n, 3, [&](int q) {
                         BlockDistances d;
                         EXPECT_FALSE(FindBlockDistances(sparse.rows[q], sparse.IndexRow(q),
                                                         sparse.data(), sparse.index_or_null(),
                                                         sparse.n, 3, nullptr, &d));
                       });
}

// A block tells its queries, the asked one's place among them and a number no
// other block has had, from the innermost block that holds the query; a query no
// open block holds, or one asked on another thread, is told nothing. A block of
// a run also tells the run's queries and its first among them (a block opened
// alone tells no run).
TEST_F(NeighbourBlocks, BlocksTellTheirQueries) {
  Rows train = MakeRows(RandomValues(kGrid, 12, 3, 4), false);
  Rows sparse = MakeRows(RandomValues(kMostlyZero, 12, 3, 6), true);
  OpenBlockQueries q;
  EXPECT_FALSE(FindOpenBlockQueries(train.rows[0], nullptr, &q));
  NeighbourSet *set = OpenNeighbourSet(train.data(), nullptr, train.n, 3);
  NeighbourBlock *outer = OpenNeighbourBlock(set, train.data() + 2, nullptr, 8);
  NeighbourBlock *inner = OpenNeighbourBlock(set, train.data() + 4, nullptr, 3);
  ASSERT_TRUE(FindOpenBlockQueries(train.rows[5], nullptr, &q));
  EXPECT_EQ(q.queries, train.data() + 4);
  EXPECT_EQ(q.query_index, nullptr);
  EXPECT_EQ(q.count, 3);
  EXPECT_EQ(q.query, 1);
  EXPECT_EQ(q.run, nullptr);
  EXPECT_EQ(q.run_count, 0);
  const unsigned long long inner_serial = q.serial;
  ASSERT_TRUE(FindOpenBlockQueries(train.rows[9], nullptr, &q));
  EXPECT_EQ(q.queries, train.data() + 2);
  EXPECT_EQ(q.count, 8);
  EXPECT_EQ(q.query, 7);
  EXPECT_NE(q.serial, inner_serial);
  EXPECT_FALSE(FindOpenBlockQueries(train.rows[1], nullptr, &q));
  EXPECT_FALSE(FindOpenBlockQueries(train.rows[10], nullptr, &q));
  // A dense query is not a sparse one of the same row.
  const int index_row[2] = {1, -1};
  EXPECT_FALSE(FindOpenBlockQueries(train.rows[5], index_row, &q));
  bool told_elsewhere = true;
#pragma omp parallel num_threads(2)
  if (omp_get_thread_num() == 1) told_elsewhere = FindOpenBlockQueries(train.rows[5], nullptr, &q);
  EXPECT_FALSE(told_elsewhere);
  CloseNeighbourBlock(inner);
  CloseNeighbourBlock(outer);
  // A block opened again has another number.
  NeighbourBlock *again = OpenNeighbourBlock(set, train.data() + 4, nullptr, 3);
  ASSERT_TRUE(FindOpenBlockQueries(train.rows[5], nullptr, &q));
  EXPECT_NE(q.serial, inner_serial);
  CloseNeighbourBlock(again);
  CloseNeighbourSet(set);
  // Sparse queries: told with their index rows.
  ForEachQueryInBlocks(sparse.data(), sparse.index_or_null(), sparse.n, sparse.data(),
                       sparse.index_or_null(), sparse.n, 3, [&](int i) {
                         OpenBlockQueries found;
                         EXPECT_TRUE(
                             FindOpenBlockQueries(sparse.rows[i], sparse.IndexRow(i), &found));
                         EXPECT_EQ(found.queries[found.query], sparse.rows[i]);
                         EXPECT_EQ(found.query_index[found.query], sparse.IndexRow(i));
                         EXPECT_NE(found.run, nullptr);
                         EXPECT_EQ(found.run_queries, sparse.data());
                         EXPECT_EQ(found.run_query_index, sparse.index_or_null());
                         EXPECT_EQ(found.run_count, sparse.n);
                         EXPECT_EQ(found.run_first + found.query, i);
                       });
}

// A value kept by a run is made once, at the first ask of any thread, is the one
// every later ask of that tag and key gets, and is released when the run closes.
TEST_F(NeighbourBlocks, RunsKeepValuesUntilClosed) {
  Rows train = MakeRows(RandomValues(kGrid, 40, 3, 8), false);
  static int made, released;
  made = released = 0;
  struct Value {
    int key;
  };
  static const char tag = 0, other_tag = 0;
  const auto make = [](void *arg) -> void * {
#pragma omp atomic
    made++;
    return new Value{*static_cast<int *>(arg)};
  };
  const auto release = [](void *value) {
#pragma omp atomic
    released++;
    delete static_cast<Value *>(value);
  };
  std::vector<int> seen(train.n * 3, -1);
  const auto ask = [&](const OpenBlockQueries &q, const char *asker, int key, int value) {
    return static_cast<Value *>(HeldByRun(q.run, asker, key, make, &value, release))->key;
  };
  ForEachQueryInBlocks(train.data(), nullptr, train.n, train.data(), nullptr, train.n, 3,
                       [&](int i) {
                         OpenBlockQueries q;
                         ASSERT_TRUE(FindOpenBlockQueries(train.rows[i], nullptr, &q));
                         seen[3 * i] = ask(q, &tag, 0, 0);
                         seen[3 * i + 1] = ask(q, &tag, 1, 1);
                         seen[3 * i + 2] = ask(q, &other_tag, 0, 7);
                       });
  EXPECT_EQ(made, 3);
  EXPECT_EQ(released, 3);
  for (int i = 0; i < train.n; i++) {
    EXPECT_EQ(seen[3 * i], 0);
    EXPECT_EQ(seen[3 * i + 1], 1);
    EXPECT_EQ(seen[3 * i + 2], 7);
  }
}

TEST_F(NeighbourBlocks, NonFiniteRowsAreAlwaysCandidates) {
  // A row of huge values (its norm overflows) and one holding NaN: the plain
  // search offers them like any other row (NaN never enters), the block as well.
  auto x = RandomValues(kGrid, 20, 3, 12);
  x[3] = {1e200, 1e200, 1e200};
  x[7][1] = NAN;
  std::vector<std::vector<double>> y = {{1e200, 1e200, 1e200}, {0.0, 1.0, 2.0}};
  Rows train = MakeRows(x, false), queries = MakeRows(y, false);
  std::vector<int> selection(train.n, 1);
  selection[5] = 0;
  ExpectSameLists(train, queries, nullptr, selection.data());
}

TEST_F(NeighbourBlocks, BatchedDistancesAreTheSingleOnes) {
  const auto x = RandomValues(kCancelling, 11, 7, 2);
  for (bool sparse : {false, true}) {
    Rows r = MakeRows(x, sparse);
    const auto masks = Masks(7, 1);
    // The packed form: rows 3 .. 10 in one block, the rest of the block empty; by
    // the clone of the widest vectors the processor has, and by the 256-bit
    // registers' road where that is switched off.
    for (const int wide : {1, 0})
      for (int m = -1; m < 2 && !sparse; m++) {
        distance_packed_rows_in_wide_lanes = wide;
        std::vector<double> packed(static_cast<size_t>(7) * kPackedRows);
        PackDenseRows(r.data(), 3, 8, 7, packed.data());
        const int *mask = m < 0 ? nullptr : masks[m].data();
        std::vector<double> out(kPackedRows);
        EuclideanDistancesToPackedRows(r.rows[5], packed.data(), 7, mask, out.data());
        const std::vector<double> empty(7, 0.0);
        for (int l = 0; l < kPackedRows; l++) {
          const double single = EuclideanDistanceSparseDataSubspace(
              r.rows[5], l < 8 ? r.rows[3 + l] : empty.data(), 7, nullptr, nullptr, mask);
          EXPECT_EQ(std::memcmp(&out[l], &single, sizeof(double)), 0) << wide << m << l;
        }
      }
    distance_packed_rows_in_wide_lanes = 1;
    std::vector<int> which = {10, 3, 3, 0, 7, 1, 2, 9, 4};
    for (int m = -1; m < 2; m++) {
      const int *mask = m < 0 ? nullptr : masks[m].data();
      std::vector<double> out(which.size());
      EuclideanDistancesSparseDataSubspace(r.rows[5], r.data(), which.data(),
                                           static_cast<int>(which.size()), 7, r.IndexRow(5),
                                           r.index_or_null(), mask, out.data());
      for (size_t c = 0; c < which.size(); c++) {
        const double single = EuclideanDistanceSparseDataSubspace(
            r.rows[5], r.rows[which[c]], 7, r.IndexRow(5), r.IndexRow(which[c]), mask);
        EXPECT_EQ(std::memcmp(&out[c], &single, sizeof(double)), 0) << c;
      }
    }
  }
}

// Reverse k-NN training searches every instance's radius in blocks.
TEST_F(NeighbourBlocks, ReverseRadiiAreThoseOfThePlainSearch) {
  for (bool sparse : {false, true}) {
    Rows train = MakeRows(RandomValues(kNearTies, 40, 4, 17), sparse);
    std::vector<int> selection(train.n, 1);
    selection[2] = selection[9] = 0;
    for (const int *instance_mask : {static_cast<const int *>(nullptr),
                                     static_cast<const int *>(selection.data())}) {
      KNNModel model{};
      ReversekNNTraining(&model, train.data(), nullptr, train.n, 3, train.features, instance_mask,
                         train.index_or_null());
      for (int i = 0; i < train.n; i++) {
        const double plain =
            GetDistanceTokNeighbor(4, train.rows[i], train.n, instance_mask, train.data(),
                                   train.features, train.index_or_null(), train.IndexRow(i), nullptr);
        EXPECT_EQ(std::memcmp(&plain, &model.distance_to_furthest_neighbor[i], sizeof(double)), 0)
            << "instance " << i;
      }
      FreeOrExit(&model.distance_to_furthest_neighbor);
    }
  }
}

// The caches sum dense rows many at a time from packed blocks (and sparse rows
// pair by pair): every entry is the distance function's, bit for bit, and every
// order row the stable order of those entries.
TEST_F(NeighbourBlocks, CacheEntriesAreTheDistanceFunctions) {
  for (int kind = 0; kind < 4; kind++) {
    for (bool sparse : {false, true}) {
      Rows r = MakeRows(RandomValues(kKinds[kind], 45, 7, 31 + kind), sparse);
      const auto masks = Masks(7, 3);
      for (int m = -1; m < 2; m++) {
        SCOPED_TRACE(testing::Message() << kKindNames[kind] << (sparse ? " sparse" : " dense")
                                        << " mask " << m);
        const int *mask = m < 0 ? nullptr : masks[m].data();
        double **distance = nullptr;
        int **order = nullptr, **order_only = nullptr;
        int size = 0, size_only = 0;
        const bool exclude = m == 0;  // the instance itself last in its row
        ConstructAllNeighborsCache(r.data(), r.n, r.features, &distance, &order, nullptr,
                                   r.index_or_null(), &size, mask, exclude);
        ConstructAllNeighborsCache(r.data(), r.n, r.features, nullptr, &order_only, nullptr,
                                   r.index_or_null(), &size_only, mask, exclude);
        for (int i = 0; i < r.n; i++) {
          std::vector<std::pair<double, int>> expected;
          for (int j = 0; j < r.n; j++) {
            double d = EuclideanDistanceSparseDataSubspace(r.rows[i], r.rows[j], r.features,
                                                           r.IndexRow(i), r.IndexRow(j), mask);
            if (i == j && exclude) d = kAbsentDistance;
            ASSERT_EQ(std::memcmp(&d, &distance[i][j], sizeof(double)), 0) << i << " " << j;
            expected.push_back({i == j ? (exclude ? kAbsentDistance : 0.0) : d, j});
          }
          std::sort(expected.begin(), expected.end());
          for (int p = 0; p < r.n; p++) {
            ASSERT_EQ(order[i][p], expected[p].second) << i << " " << p;
            ASSERT_EQ(order_only[i][p], expected[p].second) << i << " " << p;
          }
        }
        FreeScalarMatrix(&distance, r.n);
        FreeCacheMatrix(&order, r.n);
        FreeCacheMatrix(&order_only, r.n);
      }
    }
  }
}
