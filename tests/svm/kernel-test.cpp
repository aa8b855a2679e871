// Kernel values, the row cache and the regression matrix.
#include "svm/kernel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "svm-fixtures.h"

namespace {

// A small linear congruential generator: draw(n) is in [0, n).
struct Lcg {
  uint32_t state;
  int operator()(int n) {
    state = state * 1664525u + 1013904223u;
    return static_cast<int>((state >> 8) % static_cast<uint32_t>(n));
  }
};

TEST(Kernel, ClassicValues) {
  const std::vector<svm_node> a = DenseRow({1.5, 0, 2.385});
  std::vector<svm_node> b = {
      {1, 2.0, nullptr}, {3, -1.0, nullptr}, {4, 0.5, nullptr}, {-1, 0, nullptr}};
  svm_parameter p = DefaultParameter(C_SVC, LINEAR);
  // dot: 1.5 * 2 + 2.385 * -1 = 0.615 (index 2 holds 0, index 4 is absent from a).
  const double dot = 1.5 * 2 - 2.385;
  EXPECT_NEAR(Kernel::k_function(a.data(), b.data(), p), dot, 1e-15);
  p.kernel_type = POLY;
  p.gamma = 0.5;
  p.coef0 = 1;
  p.degree = 3;
  EXPECT_NEAR(Kernel::k_function(a.data(), b.data(), p), pow(0.5 * dot + 1, 3), 1e-12);
  p.degree = 0;
  EXPECT_EQ(Kernel::k_function(a.data(), b.data(), p), 1.0);
  p.kernel_type = SIGMOID;
  EXPECT_NEAR(Kernel::k_function(a.data(), b.data(), p), tanh(0.5 * dot + 1), 1e-15);
  p.kernel_type = RBF;
  // Squared distance over the union of indexes: (1.5-2)^2 + 0^2 + (2.385+1)^2 + 0.5^2.
  const double s = 0.25 + 3.385 * 3.385 + 0.25;
  EXPECT_NEAR(Kernel::k_function(a.data(), b.data(), p), exp(-0.5 * s), 1e-15);
  EXPECT_EQ(Kernel::k_function(a.data(), a.data(), p), 1.0);
  p.kernel_type = 13;
  EXPECT_EQ(Kernel::k_function(a.data(), b.data(), p), 0.0);
}

TEST(Kernel, PrecomputedReadsTheSerialColumn) {
  std::vector<svm_node> a = {
      {0, 1, nullptr}, {1, 4.5, nullptr}, {2, 7.25, nullptr}, {-1, 0, nullptr}};
  std::vector<svm_node> b = {{0, 2, nullptr}, {-1, 0, nullptr}};
  svm_parameter p = DefaultParameter(C_SVC, PRECOMPUTED);
  EXPECT_EQ(Kernel::k_function(a.data(), b.data(), p), 7.25);
  // A serial number past the row's end reads nothing beyond it.
  b[0].value = 9;
  EXPECT_EQ(Kernel::k_function(a.data(), b.data(), p), 0.0);
}

// The member kernels agree with k_function on the diagonal: rbf self value 1.
TEST(Kernel, MatrixDiagonal) {
  Problem problem;
  problem.Add(DenseRow({1, 2}), 1);
  problem.Add(DenseRow({-1, 0.5}), -1);
  svm_parameter p = DefaultParameter(C_SVC, RBF);
  schar y[] = {1, -1};
  SVC_Q q(*problem.Get(), p, y);
  EXPECT_EQ(q.get_QD()[0], 1.0);
  EXPECT_EQ(q.get_QD()[1], 1.0);
  Qfloat *row = q.get_Q(0, 2);
  // Q(0, 1) = y0 y1 K = -exp(-0.5 (4 + 2.25)).
  EXPECT_FLOAT_EQ(row[1], static_cast<float>(-exp(-0.5 * 6.25)));
}

TEST(Cache, SmallCacheHoldsTwoFullRows) {
  Cache cache(5, 4);
  EXPECT_EQ(cache.free_space_for_test(), 10);
  Qfloat *data;
  EXPECT_EQ(cache.get_data(0, &data, 5), 0);
  for (int j = 0; j < 5; j++) data[j] = static_cast<Qfloat>(j);
  EXPECT_EQ(cache.get_data(1, &data, 5), 0);
  EXPECT_EQ(cache.free_space_for_test(), 0);
  // A shorter request of a held row computes nothing.
  EXPECT_EQ(cache.get_data(0, &data, 3), 3);
  EXPECT_EQ(data[4], 4.0f);
  // A third row evicts the least recently used one (row 1).
  EXPECT_EQ(cache.get_data(2, &data, 5), 0);
  EXPECT_EQ(cache.get_data(0, &data, 5), 5);
  EXPECT_EQ(cache.get_data(1, &data, 2), 0);
}

TEST(Cache, ExtendsAShorterRow) {
  Cache cache(10, 1 << 20);
  Qfloat *data;
  EXPECT_EQ(cache.get_data(3, &data, 4), 0);
  for (int j = 0; j < 4; j++) data[j] = 1.5f;
  EXPECT_EQ(cache.get_data(3, &data, 8), 4);
  EXPECT_EQ(data[3], 1.5f);
}

TEST(Cache, SwapEvictsRowsEndingBetweenTheIndexes) {
  Cache cache(10, 1 << 20);
  Qfloat *data;
  cache.get_data(0, &data, 10);  // len 10 > j: entries swapped
  for (int j = 0; j < 10; j++) data[j] = static_cast<Qfloat>(j);
  cache.get_data(1, &data, 5);  // len 5 in (2, 7]: evicted
  cache.get_data(4, &data, 2);  // len 2 <= i: left alone
  cache.swap_index(2, 7);
  EXPECT_EQ(cache.get_data(0, &data, 10), 10);
  EXPECT_EQ(data[2], 7.0f);
  EXPECT_EQ(data[7], 2.0f);
  EXPECT_EQ(cache.get_data(1, &data, 5), 0);
  EXPECT_EQ(cache.get_data(4, &data, 2), 2);
}

TEST(SVR_Q, RowsOfTheTwoHalvesDifferInSign) {
  Problem problem;
  problem.Add(DenseRow({1, 2}), 0.5);
  problem.Add(DenseRow({-1, 0.5}), -0.25);
  problem.Add(DenseRow({0.25, 3}), 1);
  svm_parameter p = DefaultParameter(EPSILON_SVR, RBF);
  SVR_Q q(*problem.Get(), p);
  const int l = 3;
  const Qfloat *upper = q.get_Q(1, 2 * l);
  const Qfloat *lower = q.get_Q(1 + l, 2 * l);
  ASSERT_NE(upper, lower);  // the two buffers alternate
  for (int j = 0; j < 2 * l; j++) EXPECT_EQ(upper[j], -lower[j]);
  EXPECT_EQ(q.get_QD()[1], q.get_QD()[1 + l]);
}

uint64_t Bits(double v) {
  uint64_t b;
  memcpy(&b, &v, sizeof b);
  return b;
}

// Drives a small cache through row requests and shrink-like runs of swaps, the
// rows' values naming the original row and column, and logs what every request
// returns: where computing starts (with `counts`, and the free room) and the row's
// bits.
std::vector<uint64_t> CacheRunLog(int batched, int on_fetch, bool counts,
                                  int given_larger_first = 1) {
  svm_cache_swaps_batched = batched;
  svm_cache_swaps_on_fetch = on_fetch;
  const int l = 40;
  // Room for about five full rows, so requests evict and swaps drop rows.
  Cache cache(l, (l * 8 + 5 * l) * static_cast<long>(sizeof(Qfloat)));
  std::vector<int> original(l);
  for (int k = 0; k < l; k++) original[k] = k;
  std::vector<uint64_t> log;
  Lcg draw{12345u};
  for (int step = 0; step < 400; step++) {
    if (step % 7 == 6) {
      // A shrink: first index rising, second falling, then pairs given larger first
      // (which may meet the others, so that a run taken twice is not undone).
      int i = draw(l / 2), j = l - 1 - draw(l / 4);
      while (i < j) {
        cache.swap_index(i, j);
        std::swap(original[i], original[j]);
        i += 1 + draw(3);
        j -= 1 + draw(3);
      }
      for (int extra = 0; extra < given_larger_first; extra++) {
        const int a = 1 + draw(l - 1), b = draw(a);
        cache.swap_index(a, b);
        std::swap(original[a], original[b]);
      }
      // Every other run is left pending for the next request to apply.
      if (step % 14 == 13) {
        const long free_space = cache.free_space_for_test();
        if (counts) log.push_back(static_cast<uint64_t>(free_space));
      }
      continue;
    }
    const int index = draw(l), len = 1 + draw(l);
    Qfloat *data;
    const int start = cache.get_data(index, &data, len);
    for (int k = start; k < len; k++) data[k] = original[index] * 1000.0 + original[k];
    if (counts) log.push_back(static_cast<uint64_t>(start));
    for (int k = 0; k < len; k++) {
      EXPECT_EQ(data[k], original[index] * 1000.0 + original[k]) << step;
      log.push_back(Bits(data[k]));
    }
  }
  svm_cache_swaps_batched = 1;
  svm_cache_swaps_on_fetch = 1;
  return log;
}

// Swaps gathered until the next request leave every row, length, eviction and
// free count as swaps applied one at a time.
TEST(Cache, BatchedSwapsKeepEveryRow) {
  const std::vector<uint64_t> one_at_a_time = CacheRunLog(0, 0, true);
  const std::vector<uint64_t> batched = CacheRunLog(1, 0, true);
  EXPECT_EQ(one_at_a_time, batched);
}

// Rows taking the gathered swaps when they are next asked for (those left stale
// over many runs, past the room for pending pairs, and those dropped on the way
// included) hand out every entry the walk of all rows would: rows are kept and
// evicted otherwise, but what a request returns, once computed, is the same.
TEST(Cache, SwapsTakenOnRequestKeepEveryEntry) {
  for (const int given_larger_first : {1, 6}) {
    const std::vector<uint64_t> walked = CacheRunLog(1, 0, false, given_larger_first);
    const std::vector<uint64_t> on_request = CacheRunLog(1, 1, false, given_larger_first);
    EXPECT_EQ(walked, on_request) << given_larger_first;
  }
}

// The table's values, taken row by row and all at once, have the bits of the
// scalar road's on dense and sparse rows, for every kernel of dot products; 37
// rows leave a partial last block and an odd row out of the pairs. The last 14
// rows repeat the first ones, as drawn samples do: held once or each its own, and
// filled by the dense road or row by row over entries, eight lanes at a time
// (where the processor has them) or four.
TEST(KernelTable, ValuesHaveTheBitsOfTheScalarRoad) {
  const int kernels[] = {LINEAR, POLY, RBF, SIGMOID};
  for (const bool sparse : {false, true}) {
    for (const int kernel : kernels) {
      for (const int repeats_once : {0, 1}) {
        for (const int fills : {0, 2}) {
          for (const int wide : {0, 1}) {
            SCOPED_TRACE(testing::Message()
                         << "sparse " << sparse << " kernel " << kernel << " repeats once "
                         << repeats_once << " fills " << fills << " wide " << wide);
            Problem problem;
            AddRandomRows(&problem, 37, 23, 2, sparse, 11);
            AddRandomRows(&problem, 14, 23, 2, sparse, 11);
            const svm_problem *prob = problem.Get();
            svm_parameter p = DefaultParameter(C_SVC, kernel);
            p.gamma = 0.05;
            p.coef0 = 0.5;
            svm_packs_repeats_once = repeats_once;
            svm_table_fills_over_entries = fills;
            svm_packed_dots_wide = wide;
            KernelTable *by_row = KernelTable::Create(prob->l, prob->x, p);
            KernelTable *filled = KernelTable::Create(prob->l, prob->x, p);
            ASSERT_NE(by_row, nullptr);
            ASSERT_NE(filled, nullptr);
            by_row->Row(5);  // a row taken before the fill is kept as it is
            filled->Row(5);
            filled->FillAll();
            svm_packs_repeats_once = 1;
            svm_table_fills_over_entries = 1;
            svm_packed_dots_wide = 1;
            for (int a = 0; a < prob->l; a++) {
              EXPECT_EQ(filled->Id(a), repeats_once && a >= 37 ? a - 37 : a);
              const double *row = by_row->Row(by_row->Id(a));
              const double *all = filled->Row(filled->Id(a));
              for (int b = 0; b < prob->l; b++) {
                const double dot = Kernel::dot(prob->x[a], prob->x[b]);
                double expected = Kernel::k_function(prob->x[a], prob->x[b], p);
                if (kernel == RBF)
                  expected = exp(-p.gamma * (Kernel::dot(prob->x[a], prob->x[a]) +
                                             Kernel::dot(prob->x[b], prob->x[b]) - 2 * dot));
                ASSERT_EQ(Bits(row[by_row->Id(b)]), Bits(expected)) << a << " " << b;
                ASSERT_EQ(Bits(all[filled->Id(b)]), Bits(expected)) << a << " " << b;
              }
            }
            delete by_row;
            delete filled;
          }
        }
      }
    }
  }
}

// A set of 66 rows, five of them repeats, and the table of its dot products.
KernelTable *SetWithDots(Problem *set, bool sparse, const svm_problem **rows) {
  AddRandomRows(set, 61, 23, 2, sparse, 11);
  AddRandomRows(set, 5, 23, 2, sparse, 11);
  *rows = set->Get();
  return KernelTable::CreateDots((*rows)->l, (*rows)->x);
}

// Tables whose rows are mostly a set's take their dot products from the set's
// (ReferDots) with the bits of a table filling its own: rows drawn from the set
// (repeated, at other addresses), a fifth of rows of their own, more than two
// fifths of them (which fill their own), a row one bit off a set's row, and a row
// taken before the fill, for every kernel of dot products, dense and sparse.
TEST(KernelTable, FillsFromASetsDotsWithTheBitsOfTheirOwn) {
  struct Case {
    const char *name;
    int drawn, own;
  };
  const Case cases[] = {{"drawn", 80, 0}, {"a fifth of their own", 48, 12},
                        {"more than two fifths of their own", 30, 25}};
  const int kernels[] = {LINEAR, POLY, RBF, SIGMOID};
  for (const bool sparse : {false, true}) {
    Problem set;
    const svm_problem *set_rows = nullptr;
    KernelTable *dots = SetWithDots(&set, sparse, &set_rows);
    ASSERT_NE(dots, nullptr);
    for (const Case &c : cases) {
      Problem fit;
      for (int k = 0; k < c.drawn; k++) {
        const int i = (k * 7 + k / 3) % set_rows->l;
        fit.Add(set.rows[i], 1);
      }
      std::vector<svm_node> off = set.rows[3];
      off[2].value = std::nextafter(off[2].value, 100.0);
      fit.Add(off, 0);
      AddRandomRows(&fit, c.own, 23, 2, sparse, 97);
      const svm_problem *prob = fit.Get();
      for (const int kernel : kernels) {
        SCOPED_TRACE(testing::Message()
                     << "sparse " << sparse << " " << c.name << " kernel " << kernel);
        svm_parameter p = DefaultParameter(C_SVC, kernel);
        p.gamma = 0.05;
        p.coef0 = 0.5;
        // A row of the fit's own where it has three, else its last row.
        const int early = std::min(c.drawn + 3, prob->l - 1);
        KernelTable *tables[2];
        for (int way = 0; way < 2; way++) {
          svm_fills_from_set_dots = way;
          const KernelTable *before = KernelTable::ReferDots(dots);
          tables[way] = KernelTable::Create(prob->l, prob->x, p);
          KernelTable::ReferDots(before);
          ASSERT_NE(tables[way], nullptr);
          tables[way]->Row(tables[way]->Id(early));
          tables[way]->FillAll();
        }
        svm_fills_from_set_dots = 1;
        for (int a = 0; a < prob->l; a++) {
          const double *own = tables[0]->Row(tables[0]->Id(a));
          const double *taken = tables[1]->Row(tables[1]->Id(a));
          for (int b = 0; b < prob->l; b++)
            ASSERT_EQ(Bits(taken[tables[1]->Id(b)]), Bits(own[tables[0]->Id(b)]))
                << a << " " << b;
        }
        delete tables[0];
        delete tables[1];
      }
    }
    delete dots;
  }
}

// Rows' products with a pack taken a span of features at a time for every row,
// or each row against whole blocks, have the bits of Kernel::dot: rows wider than
// several spans, dense and sparse, packed rows that repeat, query rows that reach
// past the pack's width or hold no entry.
TEST(KernelTable, RowsTakenBySpansHaveTheBitsOfTheDot) {
  for (const bool sparse : {false, true}) {
    Problem packed_rows;
    AddRandomRows(&packed_rows, 45, 300, 2, sparse, 17);
    AddRandomRows(&packed_rows, 9, 300, 2, sparse, 17);
    Problem queries;
    AddRandomRows(&queries, 6, 330, 2, sparse, 29);
    queries.Add({{-1, 0.0, nullptr}}, 0);
    const svm_problem *pack_of = packed_rows.Get();
    const svm_problem *q = queries.Get();
    PackedRows packed;
    ASSERT_TRUE(PackKernelRows(pack_of->l, pack_of->x, &packed));
    EXPECT_EQ(packed.held, 45);
    for (const int spans : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "sparse " << sparse << " spans " << spans);
      std::vector<std::vector<double>> out(q->l, std::vector<double>(pack_of->l));
      std::vector<double *> into;
      for (auto &row : out) into.push_back(row.data());
      svm_dots_in_feature_spans = spans;
      DotsOfRowsWithPackedRows(q->x, q->l, packed, into.data());
      svm_dots_in_feature_spans = 1;
      for (int i = 0; i < q->l; i++)
        for (int b = 0; b < pack_of->l; b++)
          ASSERT_EQ(Bits(out[i][b]), Bits(Kernel::dot(q->x[i], pack_of->x[b]))) << i << " " << b;
    }
    FreeKernelRows(&packed);
  }
}

// The dense road is refused where its sum could differ or would not pay: a value
// that is not finite, indexes out of order, a kernel not of dot products, and
// rows far sparser than their width.
TEST(KernelTable, RefusedWhereTheDenseSumCouldDiffer) {
  svm_parameter p = DefaultParameter(C_SVC, LINEAR);
  auto create = [&p](std::vector<svm_node> odd) {
    Problem problem;
    AddRandomRows(&problem, 4, 6, 2, false, 3);
    problem.Add(odd, 1);
    const svm_problem *prob = problem.Get();
    KernelTable *table = KernelTable::Create(prob->l, prob->x, p);
    const bool made = table != nullptr;
    delete table;
    return made;
  };
  EXPECT_TRUE(create(DenseRow({1, 2})));
  EXPECT_FALSE(create(DenseRow({1, HUGE_VAL})));
  EXPECT_FALSE(create(DenseRow({1, NAN})));
  EXPECT_FALSE(create({{2, 1.0, nullptr}, {1, 1.0, nullptr}, {-1, 0, nullptr}}));
  EXPECT_FALSE(create({{1, 1.0, nullptr}, {1, 1.0, nullptr}, {-1, 0, nullptr}}));
  EXPECT_FALSE(create({{5000, 1.0, nullptr}, {-1, 0, nullptr}}));
  p.kernel_type = WD;
  EXPECT_FALSE(create(DenseRow({1, 2})));
  p.kernel_type = LINEAR;
  svm_kernel_tables = 0;
  EXPECT_FALSE(create(DenseRow({1, 2})));
  svm_kernel_tables = 1;
}

}  // namespace

// Q's rows from a table, formed two at a time from y held as doubles, have the
// bits of the product of the integer signs rounded: every kernel of dot products,
// odd and even lengths, rows extended after swaps, and rows whose huge values
// overflow to infinities and NaNs (a NaN keeps its own sign either way).
TEST(SVC_Q, TableRowsBySignBitsHaveTheBitsOfTheProduct) {
  const int kernels[] = {LINEAR, POLY, RBF, SIGMOID};
  for (const int kernel : kernels) {
    SCOPED_TRACE(testing::Message() << "kernel " << kernel);
    Problem problem;
    AddRandomRows(&problem, 35, 9, 2, false, 7);
    problem.Add(DenseRow({1e200, -1e200, 3}), 1);
    problem.Add(DenseRow({-1e200, 1e200, 0.5}), 0);
    const svm_problem *prob = problem.Get();
    const int l = prob->l;
    std::vector<schar> y(l);
    for (int i = 0; i < l; i++) y[i] = (i * 7 + i / 5) % 3 == 0 ? -1 : 1;
    svm_parameter p = DefaultParameter(C_SVC, kernel);
    p.gamma = 0.05;
    p.coef0 = 0.5;
    SVC_Q by_product(*prob, p, y.data());
    SVC_Q by_signs(*prob, p, y.data());
    Lcg draw{99u};
    for (int step = 0; step < 300; step++) {
      if (step % 9 == 8) {
        const int a = draw(l), b = draw(l);
        by_product.swap_index(a, b);
        by_signs.swap_index(a, b);
        continue;
      }
      const int i = draw(l), len = 1 + draw(l);
      svm_q_rows_by_sign_bits = 0;
      const Qfloat *old_row = by_product.get_Q(i, len);
      svm_q_rows_by_sign_bits = 1;
      const Qfloat *new_row = by_signs.get_Q(i, len);
      for (int j = 0; j < len; j++) ASSERT_EQ(Bits(new_row[j]), Bits(old_row[j])) << step << " " << j;
    }
  }
}

// Tables over rows at the set's own addresses (as ensemble members take them)
// take the set's walks and numbers, pack their values only when a product is
// taken by the pack, and take each product with a row of their own once, with the
// bits of tables walking, packing and matching every row and taking the set's
// products only up to two fifths of rows of their own: rows drawn from the set,
// copies of them elsewhere, rows of their own (a fifth, more than two fifths, and
// nearly all, with dense rows by the set's products and sparse ones filling their
// own), a row taken before the fill, and a table whose rows are only taken one at
// a time.
TEST(KernelTable, TablesKnowingTheSetsRowsHaveTheBitsOfTheirOwn) {
  struct Case {
    const char *name;
    int drawn, copies, own;
  };
  const Case cases[] = {{"drawn", 80, 0, 0},
                        {"drawn and copied", 60, 10, 0},
                        {"a fifth of their own", 48, 0, 12},
                        {"more than two fifths of their own", 30, 0, 25},
                        {"nearly all their own", 3, 0, 40}};
  for (const bool sparse : {false, true}) {
    Problem set;
    const svm_problem *set_rows = nullptr;
    KernelTable *dots = SetWithDots(&set, sparse, &set_rows);
    ASSERT_NE(dots, nullptr);
    for (const Case &c : cases) {
      Problem others;
      for (int k = 0; k < c.copies; k++) others.Add(set.rows[(k * 5) % set_rows->l], 1);
      AddRandomRows(&others, c.own, 23, 2, sparse, 97);
      const svm_problem *other_rows = others.Get();
      std::vector<svm_node *> x;
      for (int k = 0; k < c.drawn; k++) x.push_back(set_rows->x[(k * 7 + k / 3) % set_rows->l]);
      for (int k = 0; k < other_rows->l; k++) x.push_back(other_rows->x[k]);
      const int l = static_cast<int>(x.size());
      for (const int kernel : {LINEAR, RBF}) {
        SCOPED_TRACE(testing::Message()
                     << "sparse " << sparse << " " << c.name << " kernel " << kernel);
        svm_parameter p = DefaultParameter(C_SVC, kernel);
        p.gamma = 0.05;
        const int early = l - 1;
        // Each way's switches: knowing the set's rows, each product of a row of
        // their own once, the set's rows read from the set's table, the rows of
        // their own read from their dense rows (referred for every other one).
        const int ways[4][4] = {{0, 0, 0, 0}, {1, 1, 0, 0}, {1, 1, 1, 0}, {1, 1, 1, 1}};
        NodeRowsDense own_dense;
        own_dense.features = 24;
        std::vector<std::vector<double>> dense_rows(other_rows->l);
        for (int k = 0; k < other_rows->l; k += 2) {
          dense_rows[k].assign(own_dense.features, 0.0);
          for (const svm_node *e = other_rows->x[k]; e->index != -1; ++e)
            dense_rows[k][e->index] = e->value;
          own_dense.of.emplace(other_rows->x[k], dense_rows[k].data());
        }
        KernelTable *filled[4], *by_row[4];
        for (int way = 0; way < 4; way++) {
          svm_tables_know_set_rows = ways[way][0];
          svm_fills_own_products_once = ways[way][1];
          svm_fills_own_from_set_rows = ways[way][2];
          svm_fills_own_from_dense_rows = ways[way][3];
          const KernelTable *before = KernelTable::ReferDots(dots);
          const NodeRowsDense *dense_before = ReferNodeRowsDense(&own_dense);
          filled[way] = KernelTable::Create(l, x.data(), p);
          by_row[way] = KernelTable::Create(l, x.data(), p);
          ReferNodeRowsDense(dense_before);
          KernelTable::ReferDots(before);
          ASSERT_NE(filled[way], nullptr);
          ASSERT_NE(by_row[way], nullptr);
          filled[way]->Row(filled[way]->Id(early));
          filled[way]->FillAll();
        }
        svm_tables_know_set_rows = 1;
        svm_fills_own_products_once = 1;
        svm_fills_own_from_set_rows = 1;
        svm_fills_own_from_dense_rows = 1;
        for (int way = 1; way < 4; way++)
          for (int a = 0; a < l; a++) {
            ASSERT_EQ(filled[way]->Id(a), filled[0]->Id(a));
            const double *old_filled = filled[0]->Row(filled[0]->Id(a));
            const double *new_filled = filled[way]->Row(filled[way]->Id(a));
            const double *old_row = by_row[0]->Row(by_row[0]->Id(a));
            const double *new_row = by_row[way]->Row(by_row[way]->Id(a));
            for (int b = 0; b < l; b++) {
              const int id = filled[0]->Id(b);
              ASSERT_EQ(Bits(new_filled[id]), Bits(old_filled[id])) << way << " " << a << " " << b;
              ASSERT_EQ(Bits(new_row[id]), Bits(old_row[id])) << way << " " << a << " " << b;
            }
          }
        for (int way = 0; way < 4; way++) {
          delete filled[way];
          delete by_row[way];
        }
      }
    }
    delete dots;
  }
}
