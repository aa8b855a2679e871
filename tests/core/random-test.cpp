#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include <omp.h>

#include "core/random.h"

namespace {

// glibc's first random() values after srandom(1); printed once with a three-line
// C program (srandom(1); printf("%ld\n", random()) ...) on this machine's glibc.
const long kFirstDraws[] = {1804289383, 846930886, 1681692777, 1714636915, 1957747793,
                            424238335,  719885386, 1649760492, 596516649,  1189641421};

double U(long r) { return (static_cast<double>(r) - 1.0) / 2147483647.0; }

long scripted[16];
int scripted_next = 0;
long ScriptedSource() { return scripted[scripted_next++]; }

class Scripted {
 public:
  explicit Scripted(std::initializer_list<long> values) {
    int i = 0;
    for (long v : values) scripted[i++] = v;
    scripted_next = 0;
    random_source_override = ScriptedSource;
  }
  ~Scripted() { random_source_override = nullptr; }
};

}  // namespace

TEST(RandomDraws, GlibcSequenceUnderSeedOne) {
  srandom(1);
  for (long r : kFirstDraws) ASSERT_EQ(random(), r);

  srandom(1);
  EXPECT_DOUBLE_EQ(RandomUniform(), U(kFirstDraws[0]));       // 0.840188...
  EXPECT_EQ(RandomIndex(0, 10), 3);                            // u = 0.394383
  EXPECT_EQ(RandomIndex(5, 15), 12);                           // 5 + 0.783099 * 10
  EXPECT_FALSE(RandomEvent(0.798440033));                      // u = 0.798440033..., not below p
  EXPECT_TRUE(RandomEvent(0.92));                              // u = 0.911647

  srandom(1);
  int v[3] = {10, 20, 30};
  // u = 0.840, 0.394 -> swap (2,1); 0.783, 0.798 -> (2,2); 0.912, 0.198 -> (2,0).
  RandomizeVector(v, 3);
  EXPECT_EQ(v[0], 20);
  EXPECT_EQ(v[1], 30);
  EXPECT_EQ(v[2], 10);
}

TEST(RandomDraws, ExtremesOfRandom) {
  {
    Scripted s({0, 0, 0});
    EXPECT_DOUBLE_EQ(RandomUniform(), -1.0 / 2147483647.0);
    EXPECT_EQ(RandomIndex(0, 7), 0);
    EXPECT_NEAR(Poisson(), 3.0000002, 1e-7);
  }
  {
    Scripted s({2147483647, 2147483647});
    EXPECT_EQ(RandomIndex(0, 1000003), 1000002);
    EXPECT_EQ(RandomIndex(0, 2), 1);
  }
  {
    Scripted s({0});
    double v;
    InitVectorRandomly(&v, nullptr, 1, 3.0, 5.0);
    EXPECT_LT(v, 3.0);
    int iv;
    Scripted t({0});
    InitVectorRandomly(nullptr, &iv, 1, 3.0, 5.0);
    EXPECT_EQ(iv, 2);
  }
}

TEST(RandomDraws, RouletteNeverPicksAZeroWidthEntry) {
  const double cumulative[] = {0.2, 0.2, 0.7, 1.0};
  struct Case {
    double u;
    int expected;
  } cases[] = {{0.1, 0}, {0.2, 0}, {0.21, 2}, {0.7, 2}, {0.71, 3}, {0.99, 3}};
  for (const Case &c : cases) {
    Scripted s({static_cast<long>(c.u * 2147483647.0 + 1.0)});
    EXPECT_EQ(RouletteSelection(cumulative, 4), c.expected) << c.u;
  }
}

TEST(RandomDraws, PopulationPoissonAndNormal) {
  srandom(7);
  int storage[4][5];
  int *population[4];
  for (int i = 0; i < 4; i++) population[i] = storage[i];
  GenerateRandomPopulation(population, 4, 5, 0.0);
  for (int i = 0; i < 4; i++) {
    int ones = 0;
    for (int g = 0; g < 5; g++) ones += population[i][g];
    EXPECT_EQ(ones, 1);
  }
  EXPECT_EQ(PoissonRandomNumber(0), 0);

  // The second Normal call returns the spare of the first pair, scaled by its own sd.
  ResetNormalSpare();
  srandom(1);
  double a = 2 * U(kFirstDraws[0]) - 1, b = 2 * U(kFirstDraws[1]) - 1;
  double s = a * a + b * b;  // 0.5339... < 1, accepted at once
  double f = sqrt(-2 * log(s) / s);
  EXPECT_DOUBLE_EQ(Normal(10.0, 2.0), b * f * 2.0 + 10.0);
  EXPECT_DOUBLE_EQ(Normal(0.0, 3.0), a * f * 3.0);
  EXPECT_LE(ExponentialDist(1.0), 0.0);
}

// A member state seeded with s draws what srandom(s) would, and only on the
// thread of its scope; the run's generator goes on where it was.
TEST(RandomDraws, MemberStateDrawsItsOwnSequence) {
  srandom(7);
  const long before = random();
  srandom(7);
  MemberRandomState state;
  SeedMemberRandomState(&state, 1);
  {
    MemberRandomScope scope(&state);
    for (long r : kFirstDraws) ASSERT_EQ(RandomDraw(), r);
    MemberRandomState inner;
    SeedMemberRandomState(&inner, 1);
    {
      // Scopes nest: the inner one starts its own sequence and hands back.
      MemberRandomScope nested(&inner);
      EXPECT_EQ(RandomDraw(), kFirstDraws[0]);
    }
    SeedMemberRandomState(&state, 1);
    EXPECT_EQ(RandomDraw(), kFirstDraws[0]);
  }
  EXPECT_EQ(RandomDraw(), before);
}

// The seeds of a loop cost one draw whatever their count, are distinct, and the
// first ones do not depend on the count.
TEST(RandomDraws, MemberSeedsTakeOneDraw) {
  unsigned three[3], five[5];
  srandom(3);
  DrawMemberSeeds(three, 3);
  const long after_three = random();
  srandom(3);
  DrawMemberSeeds(five, 5);
  EXPECT_EQ(random(), after_three);
  for (int p = 0; p < 3; p++) EXPECT_EQ(three[p], five[p]);
  for (int p = 0; p < 5; p++)
    for (int q = p + 1; q < 5; q++) EXPECT_NE(five[p], five[q]);
}

// Iterations of a loop with member states draw the same values with one thread, with
// four, and run in order on the calling thread.
TEST(RandomDraws, LoopWithMemberStatesIsIndependentOfThreads) {
  auto draws_with = [](int threads, bool parallel) {
    srandom(7);
    std::vector<long> out(16);
    omp_set_num_threads(threads);
    ForEachWithMemberState(
        0, 16,
        [&](int i) {
          long sum = 0;
          for (int d = 0; d < 1000; d++) sum += RandomDraw() % 1000;
          out[i] = sum;
        },
        parallel);
    omp_set_num_threads(omp_get_num_procs());
    out.push_back(RandomDraw());  // one draw of the run's generator went to the seeds
    return out;
  };
  EXPECT_EQ(draws_with(1, true), draws_with(4, true));
  EXPECT_EQ(draws_with(1, true), draws_with(4, false));
}

// The index of a draw by the integer quotient is the rule's, at the ends of the
// draws, beside every place's first draw, and for random draws, below and past
// 2^20 places.
TEST(RandomDraws, IndexOfDrawFollowsTheRule) {
  for (const int n : {1, 2, 3, 7, 103, 1001, 32768, (1 << 20) - 1, (1 << 20) + 5}) {
    SCOPED_TRACE(n);
    std::vector<long> draws = {0, 1, 2, 3, 2147483646, 2147483647};
    for (long q = 1; q < n && q < 5000; q += 1 + q / 3) {
      const long at = 1 + static_cast<long>(static_cast<double>(q) * 2147483647.0 / n);
      for (long x = at - 2; x <= at + 2; x++) draws.push_back(x);
    }
    uint32_t r = 99u + static_cast<uint32_t>(n);
    for (int i = 0; i < 5000; i++) draws.push_back((r = r * 1103515245u + 12345u) >> 1);
    for (const long x : draws)
      ASSERT_EQ(IndexOfDraw(x, n),
                static_cast<int>((static_cast<double>(x) - 1.0) / 2147483647.0 * n))
          << "draw " << x;
  }
}

// A member's shuffle steps the generator and takes the index of every draw
// without the call and the division: it swaps the places the rule gives for the
// member's draws, for lists of many lengths (past 2^20 the rule itself).
TEST(RandomDraws, MemberShuffleFollowsTheRule) {
  for (const int n : {1, 2, 3, 103, 1001, (1 << 20) + 5}) {
    SCOPED_TRACE(n);
    std::vector<int> fast(n), rule(n);
    for (int k = 0; k < n; k++) fast[k] = rule[k] = k;
    MemberRandomState a, b;
    SeedMemberRandomState(&a, 77u + n);
    SeedMemberRandomState(&b, 77u + n);
    for (int round = 0; round < 3; round++) {
      {
        MemberRandomScope scope(&a);
        RandomizeVector(fast.data(), n);
      }
      MemberRandomScope scope(&b);
      for (int s = 0; s < n; s++) {
        const int i =
            static_cast<int>((static_cast<double>(RandomDraw()) - 1.0) / 2147483647.0 * n);
        const int j =
            static_cast<int>((static_cast<double>(RandomDraw()) - 1.0) / 2147483647.0 * n);
        std::swap(rule[i], rule[j]);
      }
    }
    EXPECT_EQ(fast, rule);
    // Both generators stand at the same place afterwards.
    MemberRandomScope scope_a(&a);
    const long next_a = RandomDraw();
    MemberRandomScope scope_b(&b);
    EXPECT_EQ(next_a, RandomDraw());
  }
}

// A member's shuffle formed in runs swaps the places the draw-by-draw road gives
// and leaves the generator where that road leaves it, for lengths around the
// generator's lags and past a run, from several member states (one of them moved
// off its seed's first place), its swaps' places read four swaps at a time (from
// the seed's first place) or one swap at a time (moved off it).
TEST(RandomDraws, ShuffleInRunsFollowsTheDrawByDrawRoad) {
  for (const int n : {1, 2, 3, 30, 31, 32, 1001, 5000, (1 << 20) - 1}) {
    for (const unsigned seed : {1u, 12345u, 987654321u}) {
      for (const int offset : {0, 7}) {
        SCOPED_TRACE(testing::Message() << n << " " << seed << " " << offset);
        std::vector<int> runs(n), single(n);
        for (int k = 0; k < n; k++) runs[k] = single[k] = 3 * k + 1;
        MemberRandomState a, b;
        SeedMemberRandomState(&a, seed);
        SeedMemberRandomState(&b, seed);
        {
          MemberRandomScope scope(&a);
          shuffle_swaps_in_fours = offset == 0;
          for (int s = 0; s < offset; s++) RandomDraw();
          for (int round = 0; round < 2; round++) RandomizeVector(runs.data(), n);
          shuffle_swaps_in_fours = true;
        }
        {
          MemberRandomScope scope(&b);
          shuffle_forms_draws_in_runs = false;
          for (int s = 0; s < offset; s++) RandomDraw();
          for (int round = 0; round < 2; round++) RandomizeVector(single.data(), n);
          shuffle_forms_draws_in_runs = true;
        }
        ASSERT_EQ(runs, single);
        // The ring itself and its places as the single draws leave them, and the
        // draws after.
        ASSERT_EQ(a.data.fptr - a.data.state, b.data.fptr - b.data.state);
        ASSERT_EQ(a.data.rptr - a.data.state, b.data.rptr - b.data.state);
        ASSERT_EQ(0, std::memcmp(a.state, b.state, sizeof a.state));
        std::vector<long> next_runs, next_single;
        {
          MemberRandomScope scope(&a);
          for (int s = 0; s < 40; s++) next_runs.push_back(RandomDraw());
        }
        MemberRandomScope scope(&b);
        for (int s = 0; s < 40; s++) next_single.push_back(RandomDraw());
        ASSERT_EQ(next_runs, next_single);
      }
    }
  }
}

// The places taken as products of the draws by n / 2147483647 are the integer
// quotients' (and the rule's where a quotient is exact), on the sixteen-value road
// and on the scalar lanes, and (where the processor has AVX-512) with the draws
// in 512-bit vectors and their places eight at a time (the stream's last values
// kept in registers from run to run, or each run formed afresh), from seeded rings and from
// a ring of small values whose draws start at 0 and 1 (the exact quotients) and
// stay small for a while.
TEST(RandomDraws, ShufflePlacesByProductFollowTheQuotients) {
  for (const int road : {0, 1, 2, 3}) {
    const bool vectors = road != 1;
    for (const int n : {1, 2, 3, 9, 17, 31, 32, 257, 1001, 5000, (1 << 20) - 1}) {
      for (const int ring : {0, 1, 2}) {
        SCOPED_TRACE(testing::Message() << road << " " << n << " " << ring);
        std::vector<int> product(n), quotient(n);
        for (int k = 0; k < n; k++) product[k] = quotient[k] = k;
        MemberRandomState a, b;
        for (MemberRandomState *state : {&a, &b}) {
          SeedMemberRandomState(state, ring == 1 ? 987654321u : 1u);
          if (ring == 2) {
            for (int i = 0; i < 31; i++) state->data.state[i] = 0;
            state->data.state[4] = 2;
            state->data.state[20] = 3;
          }
        }
        additive_stream_in_vectors = vectors;
        shuffle_draws_in_zmm = road >= 2 ? 2 : 0;
        shuffle_stream_carried = road == 2;
        {
          MemberRandomScope scope(&a);
          for (int round = 0; round < 2; round++) RandomizeVector(product.data(), n);
        }
        shuffle_stream_carried = true;
        shuffle_draws_in_zmm = 0;
        shuffle_places_by_product = false;
        {
          MemberRandomScope scope(&b);
          for (int round = 0; round < 2; round++) RandomizeVector(quotient.data(), n);
        }
        shuffle_places_by_product = true;
        additive_stream_in_vectors = true;
        shuffle_draws_in_zmm = 1;
        ASSERT_EQ(product, quotient);
        ASSERT_EQ(0, std::memcmp(a.state, b.state, sizeof a.state));
      }
    }
  }
}

namespace {

// Bits of a double, to tell -0 from +0.
uint64_t BitsOf(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

// For draws x from + 1 .. to (k = x - 1 from from to to - 1), the count whose uniform value by UniformOfDrawByProduct
// (fused: its sum fused with either of its products, the forms a processor with
// fused operations may take) differs from the quotient. Built for four lanes.
template <bool fused>
__attribute__((always_inline)) inline long UniformsOffTheQuotient(int from, int to) {
  long differ = 0;
  for (int i = from; i < to; i++) {
    const double k = i;
    const uint64_t q = BitsOf(k / 2147483647.0);
    if (fused) {
      differ += BitsOf(std::fma(k, 0x1p-31, k * (0x1p-62 + 0x1p-93))) != q;
      differ += BitsOf(std::fma(k, 0x1p-62 + 0x1p-93, k * 0x1p-31)) != q;
    } else {
      differ += BitsOf(UniformOfDrawByProduct(k)) != q;
    }
  }
  return differ;
}

__attribute__((target("avx2"))) long UniformsOffTheQuotientAvx2(int from, int to) {
  return UniformsOffTheQuotient<false>(from, to);
}

__attribute__((target("avx2,fma"))) long FusedUniformsOffTheQuotient(int from, int to) {
  return UniformsOffTheQuotient<true>(from, to);
}

}  // namespace

// The uniform value of a draw by two products and a sum is the quotient of the
// division, bit for bit, for every draw the generator can give (0 to 2^31 - 1),
// fused or not.
TEST(RandomDraws, UniformByProductIsTheQuotientOfEveryDraw) {
  // k from -1 (the draw 0) to 2147483646.
  const int end = 2147483647;
  EXPECT_EQ(__builtin_cpu_supports("avx2") ? UniformsOffTheQuotientAvx2(-1, end)
                                           : UniformsOffTheQuotient<false>(-1, end),
            0);
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
    EXPECT_EQ(FusedUniformsOffTheQuotient(-1, end), 0);
  }
  // A single product by the nearest double to 1 / 2147483647 is not the quotient
  // everywhere: the test tells one from the other.
  const double k = 4194306.0 - 1.0;
  EXPECT_NE(BitsOf(k * (1.0 / 2147483647.0)), BitsOf(k / 2147483647.0));
  EXPECT_EQ(BitsOf(UniformOfDrawByProduct(k)), BitsOf(k / 2147483647.0));
}

// The stream formed in vectors (eight values at a time in 256-bit registers,
// AVX-512's or AVX2's, sixteen in 512-bit ones) is the one the scalar lanes
// form, and both are random_r's own draws, for starts before and past the vector
// roads' registers, ends around a vector's length and long runs.
TEST(RandomDraws, AdditiveStreamInVectorsFollowsTheScalarLanes) {
  MemberRandomState state;
  SeedMemberRandomState(&state, 12345u);
  // The ring's 31 values, then the draws after them.
  std::vector<uint32_t> drawn(31 + 4000);
  {
    MemberRandomScope scope(&state);
    const int front = static_cast<int>(state.data.fptr - state.data.state);
    for (int i = 0; i < 31; i++) drawn[i] = static_cast<uint32_t>(state.data.state[(front + i) % 31]);
    for (size_t i = 31; i < drawn.size(); i++) drawn[i] = static_cast<uint32_t>(RandomDraw());
  }
  struct Case {
    size_t from, end;
  };
  // AVX2's road where the processor has it (1), and the AVX-512 roads (0).
  for (const int avx2 : {0, 1})
    for (const bool ymm : {true, false})
      for (const Case c :
           {Case{31, 64}, Case{31, 65}, Case{31, 331}, Case{40, 111}, Case{48, 64}, Case{48, 95},
            Case{63, 64}, Case{100, 200}, Case{31, 40}, Case{31, 78}, Case{31, 79}, Case{31, 87},
            Case{39, 94}, Case{41, 97}, Case{200, 331}, Case{31, 4031}, Case{53, 4026}}) {
        SCOPED_TRACE(testing::Message()
                     << c.from << " " << c.end << " ymm " << ymm << " avx2 " << avx2);
        additive_stream_in_avx2 = avx2;
        // The values before `from`: the ring's, then the stream's own.
        std::vector<uint32_t> vectors(c.end, 0);
        std::copy(drawn.begin(), drawn.begin() + 31, vectors.begin());
        FormAdditiveStreamIn(vectors.data(), 31, c.from, !ymm);
        std::vector<uint32_t> lanes = vectors;
        FormAdditiveStreamIn(vectors.data(), c.from, c.end, ymm);
        additive_stream_in_vectors = false;
        FormAdditiveStream(lanes.data(), c.from, c.end);
        additive_stream_in_vectors = true;
        additive_stream_in_avx2 = 1;
        ASSERT_EQ(vectors, lanes);
        // A draw is the stored value's top 31 bits.
        for (size_t i = 31; i < c.end; i++) ASSERT_EQ(drawn[i], vectors[i] >> 1) << i;
      }
}
