#include "core/random.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <immintrin.h>
#include <mutex>
#include <utility>

RandomSource random_source_override = nullptr;
namespace {
thread_local MemberRandomState *member_random_state = nullptr;

long MemberRandom(MemberRandomState *state) {
  int32_t r = 0;
  random_r(&state->data, &r);
  return r;
}
}  // namespace

MemberRandomState *CurrentMemberRandomState() { return member_random_state; }
void SetMemberRandomState(MemberRandomState *state) { member_random_state = state; }

long RandomDraw() {
  if (random_source_override) return random_source_override();
  if (member_random_state) return MemberRandom(member_random_state);
  return random();
}

int MemberRand() {
  if (member_random_state) return static_cast<int>(MemberRandom(member_random_state));
  return rand();
}

void SeedMemberRandomState(MemberRandomState *state, unsigned seed) {
  // initstate_r reads the record's state pointer, so the record starts zeroed.
  std::memset(&state->data, 0, sizeof state->data);
  initstate_r(seed, state->state, sizeof state->state, &state->data);
  state->normal_has_spare = false;
  state->normal_spare = 0.0;
}

void DrawMemberSeeds(unsigned *seeds, int count) {
  // SplitMix64 of the draw and the member number: seeds of neighbouring members
  // share no visible pattern, and the draw fixes them all.
  const uint64_t origin = static_cast<uint64_t>(RandomDraw());
  for (int p = 0; p < count; p++) {
    uint64_t z = origin + 0x9E3779B97F4A7C15ULL * static_cast<uint64_t>(p + 1);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    seeds[p] = static_cast<unsigned>(z ^ (z >> 31));
  }
}

int RouletteSelection(const double *cumulative, int n) {
  const double x = RandomUniform() * cumulative[n - 1];
  for (int i = 0; i < n; i++)
    if (x <= cumulative[i]) return i;
  return n - 1;
}

int RouletteSelectionOnRunningSums(const double *cumulative, int n) {
  const double x = RandomUniform() * cumulative[n - 1];
  const int i = static_cast<int>(std::lower_bound(cumulative, cumulative + n, x) - cumulative);
  return i < n ? i : n - 1;
}

bool shuffle_forms_draws_in_runs = true;

bool additive_stream_in_vectors = true;

bool additive_stream_in_ymm = true;

bool shuffle_places_by_product = true;

bool uniform_by_product = true;

int shuffle_draws_in_zmm = 1;

bool shuffle_swaps_in_fours = true;

bool shuffle_stream_carried = true;

int additive_stream_in_avx2 = 1;

namespace {

// Values [shift, shift + 16) of low's and high's 32 (the masked form: the plain
// one's unused source reads as uninitialized to g++ 12).
template <int shift>
__attribute__((target("avx512f"))) inline __m512i Window(__m512i high, __m512i low) {
  return _mm512_mask_alignr_epi32(low, static_cast<__mmask16>(0xffff), high, low, shift);
}

// The sixteen values after a, b and c (the last 48, newest in a), which move on
// by sixteen.
__attribute__((target("avx512f"))) inline __m512i NextSixteen(__m512i *a, __m512i *b, __m512i *c) {
  const __m512i older = _mm512_add_epi32(
      _mm512_add_epi32(Window<14>(*b, *c), Window<11>(*b, *c)),
      _mm512_add_epi32(_mm512_add_epi32(Window<8>(*b, *c), Window<5>(*b, *c)), Window<2>(*b, *c)));
  const __m512i v =
      _mm512_add_epi32(_mm512_add_epi32(Window<14>(*a, *b), Window<1>(*a, *b)), older);
  *c = *b;
  *b = *a;
  *a = v;
  return v;
}

// Sixteen values at a time: six short lags on, x[k] = x[k - 18] + x[k - 31] +
// x[k - 34] + ... + x[k - 46], every lag past the vector's own values. The last
// 48 values stay in three registers and the lagged windows are shifted out of
// them: loading them back would wait on the stores still in flight.
__attribute__((target("avx512f"))) size_t FormAdditiveStreamAvx512(uint32_t *x, size_t k,
                                                                    size_t end) {
  __m512i c = _mm512_loadu_si512(x + k - 48), b = _mm512_loadu_si512(x + k - 32),
          a = _mm512_loadu_si512(x + k - 16);
  for (; k + 16 <= end; k += 16) _mm512_storeu_si512(x + k, NextSixteen(&a, &b, &c));
  return k;
}

// GCC starts a function's loops on 32-byte lines where asked; clang has no such
// attribute (its own placement stands).
#if defined(__clang__)
#define STREAM_LOOP_ON_A_LINE
#else
#define STREAM_LOOP_ON_A_LINE __attribute__((optimize("align-loops=32")))
#endif

// Values [shift, shift + 8) of low's and high's 16.
template <int shift>
__attribute__((target("avx512f,avx512vl"))) inline __m256i Window8(__m256i high, __m256i low) {
  return _mm256_mask_alignr_epi32(low, static_cast<__mmask8>(0xff), high, low, shift);
}

// The 40 values before x in five registers, newest first (a).
__attribute__((target("avx2"), always_inline)) inline void LoadLastForty(const uint32_t *x,
                                                                        __m256i *a, __m256i *b,
                                                                        __m256i *c, __m256i *d,
                                                                        __m256i *e) {
  const __m256i *from = reinterpret_cast<const __m256i *>(x - 40);
  *e = _mm256_loadu_si256(from);
  *d = _mm256_loadu_si256(from + 1);
  *c = _mm256_loadu_si256(from + 2);
  *b = _mm256_loadu_si256(from + 3);
  *a = _mm256_loadu_si256(from + 4);
}

// Eight values at a time, in 256-bit registers: x[k] = x[k - 9] + x[k - 31] +
// x[k - 34] + x[k - 37] (the short lag unrolled twice, every lag past the
// vector's own values), the last 40 values held in five registers. The 512-bit
// road forms its own values faster, but a server core lowers its clock for a
// while after 512-bit work, and the draws form short runs between other work (a
// forest's shuffle at every node, a member's draws), which then ran slower. The
// loop starts on a 32-byte line: started mid-line, the same loop formed
// FeatureBoost's draws 20-30 % slower on a server core.
__attribute__((target("avx512f,avx512vl"))) STREAM_LOOP_ON_A_LINE size_t
FormAdditiveStreamYmm(uint32_t *x, size_t k, size_t end) {
  __m256i a, b, c, d, e;
  LoadLastForty(x + k, &a, &b, &c, &d, &e);
  for (; k + 8 <= end; k += 8) {
    const __m256i older = _mm256_add_epi32(Window8<3>(d, e), Window8<6>(d, e));
    const __m256i v = _mm256_add_epi32(_mm256_add_epi32(Window8<7>(a, b), Window8<1>(c, d)), older);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(x + k), v);
    e = d;
    d = c;
    c = b;
    b = a;
    a = v;
  }
  return k;
}

// Values [shift, shift + 8) of low's and high's 16 where AVX2 has no shift
// across the halves: from low, high and their middle [low's upper half, high's
// lower one], one in-half shift.
template <int shift>
__attribute__((target("avx2"))) inline __m256i HalvesWindow8(__m256i high, __m256i middle,
                                                             __m256i low) {
  if (shift == 0) return low;
  if (shift == 4) return middle;
  if (shift < 4) return _mm256_alignr_epi8(middle, low, 4 * (shift & 3));
  return _mm256_alignr_epi8(high, middle, 4 * (shift & 3));
}

// The middle of older and newer: older's upper half, newer's lower one. By an
// insert of newer's half rather than a lane permute: it lies on the stream's one
// chain of values, and the insert is the shorter step.
__attribute__((target("avx2"))) inline __m256i Middle(__m128i older_upper, __m256i newer) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(older_upper), _mm256_castsi256_si128(newer),
                                 1);
}

// Eight values at a time in AVX2's 256-bit registers: x[k] = x[k - 12] + x[k -
// 31] + x[k - 34] + x[k - 37] + x[k - 40] (the short lag unrolled three times),
// the last 40 values held in five registers a to e (newest first) with the
// middles of each two. The nearest lag, x[k - 12 .. k - 4), is the middle of the
// last two vectors, one insert off the last sum; the others are windows of older
// vectors, whose middles move on with them rather than being formed again. (Read
// back from memory, the windows waited on the stores still in flight; five steps
// a turn, to keep each vector in one register, ran slower.)
__attribute__((target("avx2"))) STREAM_LOOP_ON_A_LINE size_t
FormAdditiveStreamAvx2(uint32_t *x, size_t k, size_t end) {
  __m256i a, b, c, d, e;
  LoadLastForty(x + k, &a, &b, &c, &d, &e);
  __m256i de = Middle(_mm256_extracti128_si256(e, 1), d),
          cd = Middle(_mm256_extracti128_si256(d, 1), c),
          bc = Middle(_mm256_extracti128_si256(c, 1), b),
          ab = Middle(_mm256_extracti128_si256(b, 1), a);
  for (; k + 8 <= end; k += 8) {
    const __m256i older =
        _mm256_add_epi32(_mm256_add_epi32(HalvesWindow8<1>(c, cd, d), HalvesWindow8<6>(d, de, e)),
                         _mm256_add_epi32(HalvesWindow8<3>(d, de, e), e));
    const __m256i v = _mm256_add_epi32(ab, older);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(x + k), v);
    de = cd;
    cd = bc;
    bc = ab;
    ab = Middle(_mm256_extracti128_si256(a, 1), v);
    e = d;
    d = c;
    c = b;
    b = a;
    a = v;
  }
  return k;
}

}  // namespace

void FormAdditiveStreamIn(uint32_t *x, size_t from, size_t end, bool ymm) {
  static const bool avx512 = __builtin_cpu_supports("avx512f");
  static const bool avx512vl = avx512 && __builtin_cpu_supports("avx512vl");
  static const bool avx2 = __builtin_cpu_supports("avx2");
  size_t k = from;
  // AVX2's road before the AVX-512 ones: on a Zen 5 core it formed a run in 55-80 %
  // of the 256-bit road's time and 75-90 % of the 512-bit one's, whose shifts
  // across the halves cost more there than an insert and an in-half shift.
  const bool in_avx2 =
      avx2 && additive_stream_in_vectors && end >= from + 48 && additive_stream_in_avx2 != 0;
  if (in_avx2) {
    for (; k < 40; k++) x[k] = x[k - 3] + x[k - 31];
    k = FormAdditiveStreamAvx2(x, k, end);
  } else if (ymm && avx512vl && additive_stream_in_vectors && end >= from + 48) {
    for (; k < 40; k++) x[k] = x[k - 3] + x[k - 31];
    k = FormAdditiveStreamYmm(x, k, end);
  } else if (avx512 && additive_stream_in_vectors && end >= 64) {
    for (; k < 48; k++) x[k] = x[k - 3] + x[k - 31];
    k = FormAdditiveStreamAvx512(x, k, end);
  }
  // The short lag makes three independent lanes: each lane's last value stays in
  // a register, so only the long lag's value, stored long before, is read back.
  uint32_t a = x[k - 3], b = x[k - 2], c = x[k - 1];
  for (; k + 3 <= end; k += 3) {
    a += x[k - 31];
    b += x[k - 30];
    c += x[k - 29];
    x[k] = a;
    x[k + 1] = b;
    x[k + 2] = c;
  }
  for (; k < end; k++) x[k] = x[k - 3] + x[k - 31];
}

void FormAdditiveStreamInHalves(uint32_t *x, size_t from, size_t end) {
  size_t k = from;
  for (; k < 40 && k < end; k++) x[k] = x[k - 3] + x[k - 31];
  if (k + 8 <= end) k = FormAdditiveStreamAvx2(x, k, end);
  for (; k < end; k++) x[k] = x[k - 3] + x[k - 31];
}

void FormAdditiveStream(uint32_t *x, size_t from, size_t end) {
  FormAdditiveStreamIn(x, from, end, additive_stream_in_ymm);
}

namespace {

// The index (int)((x - 1) / 2147483647.0 * n) of a draw x, by the integer
// quotient where it is the same (integer_index: n < 2^20).
inline int ShuffleIndex(long x, int n, bool integer_index) {
  if (integer_index) return IndexOfDraw(x, n);
  return static_cast<int>((static_cast<double>(x) - 1.0) / 2147483647.0 * n);
}

// The places of a run's draws x[i] >> 1 by integer quotients (n < 2^20). The
// quotient q of p = (x - 1) n by M = 2^31 - 1 is s >> 31, s = p + (p >> 31) + 1,
// while q <= 2^31 (write p = qM + r: p >> 31 is q - 1 when r < q, else q); the low
// 31 bits of s are r or r + 1, so they are 0 or 1 when the quotient may be exact
// (r = 0) or the draw 0 (p taken as 0): those runs (true) take the rule instead.
bool FormShuffleIndicesFrom(const uint32_t *x, int from, int run, int n, int *place) {
  uint32_t open = 0;
  for (int i = from; i < run; i++) {
    const uint32_t draw = x[i] >> 1;
    const uint64_t p = static_cast<uint64_t>(draw - (draw > 0)) * static_cast<uint32_t>(n);
    const uint64_t sum = p + (p >> 31) + 1;
    open |= static_cast<uint32_t>((sum & 2147483647u) <= 1);
    place[i] = static_cast<int>(sum >> 31);
  }
  return open != 0;
}

// Eight draws at a time: the even and odd lanes' products side by side.
__attribute__((target("avx2"))) bool FormShuffleIndicesAvx2(const uint32_t *x, int run, int n,
                                                            int *place) {
  const __m256i count = _mm256_set1_epi64x(n), one = _mm256_set1_epi64x(1);
  const __m256i low_bits = _mm256_set1_epi64x(0x7ffffffe), zero = _mm256_setzero_si256();
  __m256i open = zero;
  int i = 0;
  for (; i + 8 <= run; i += 8) {
    __m256i draw = _mm256_srli_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(x + i)), 1);
    draw = _mm256_add_epi32(draw, _mm256_cmpgt_epi32(draw, _mm256_setzero_si256()));
    const __m256i p_even = _mm256_mul_epu32(draw, count);
    const __m256i p_odd = _mm256_mul_epu32(_mm256_srli_epi64(draw, 32), count);
    const __m256i s_even =
        _mm256_add_epi64(_mm256_add_epi64(p_even, _mm256_srli_epi64(p_even, 31)), one);
    const __m256i s_odd = _mm256_add_epi64(_mm256_add_epi64(p_odd, _mm256_srli_epi64(p_odd, 31)), one);
    open = _mm256_or_si256(open, _mm256_cmpeq_epi64(_mm256_and_si256(s_even, low_bits), zero));
    open = _mm256_or_si256(open, _mm256_cmpeq_epi64(_mm256_and_si256(s_odd, low_bits), zero));
    const __m256i q = _mm256_blend_epi32(_mm256_srli_epi64(s_even, 31),
                                         _mm256_slli_epi64(_mm256_srli_epi64(s_odd, 31), 32), 0xAA);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(place + i), q);
  }
  const bool tail = FormShuffleIndicesFrom(x, i, run, n, place);
  return tail || !_mm256_testz_si256(open, open);
}

bool FormShuffleIndices(const uint32_t *x, int run, int n, int *place) {
  if (__builtin_cpu_supports("avx2")) return FormShuffleIndicesAvx2(x, run, n, place);
  return FormShuffleIndicesFrom(x, 0, run, n, place);
}

// The places of a run's draws x[i] >> 1 as (int)((draw - 1) * c), c the double
// nearest n / 2147483647 (n < 2^20): the index rule's places. The product is off
// the quotient q = (draw - 1) n / 2147483647 by less than 2^-32 (two roundings of
// a value under 2^20), while q lies at least 1/2147483647 from every integer
// unless it is one; 2147483647 is prime and n and draw - 1 are below it, so q is
// an integer only for draw 1 (q = 0), and draw 0 gives -c: both truncate to 0, as
// the rule does.
void FormShuffleIndicesByProductFrom(const uint32_t *x, int from, int run, double c, int *place) {
  for (int i = from; i < run; i++)
    place[i] = static_cast<int>((static_cast<double>(x[i] >> 1) - 1.0) * c);
}

// Four lanes, not eight: a processor that runs 512-bit floating-point work lowers
// its clock for a while after, and the scalar work after such a shuffle ran 6-8 %
// slower.
__attribute__((target("avx2"))) void FormShuffleIndicesByProductAvx2(const uint32_t *x, int run,
                                                                      double c, int *place) {
  const __m256d scale = _mm256_set1_pd(c), one = _mm256_set1_pd(1.0);
  int i = 0;
  for (; i + 4 <= run; i += 4) {
    const __m128i draw =
        _mm_srli_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(x + i)), 1);
    const __m256d product = _mm256_mul_pd(_mm256_sub_pd(_mm256_cvtepi32_pd(draw), one), scale);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(place + i), _mm256_cvttpd_epi32(product));
  }
  FormShuffleIndicesByProductFrom(x, i, run, c, place);
}

// Eight lanes, for a processor that keeps its clock under 512-bit work
// (ShuffleDrawsInZmm): each lane's steps are the four-lane road's. The masked
// forms: the plain ones read an undefined source in this compiler's headers.
__attribute__((target("avx512f,avx512vl"))) void FormShuffleIndicesByProductAvx512(
    const uint32_t *x, int run, double c, int *place) {
  const __m512d scale = _mm512_set1_pd(c), one = _mm512_set1_pd(1.0);
  int i = 0;
  for (; i + 8 <= run; i += 8) {
    const __m256i draw = _mm256_maskz_srli_epi32(
        0xff, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(x + i)), 1);
    const __m512d product =
        _mm512_mul_pd(_mm512_sub_pd(_mm512_maskz_cvtepi32_pd(0xff, draw), one), scale);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(place + i),
                        _mm512_maskz_cvttpd_epi32(0xff, product));
  }
  FormShuffleIndicesByProductFrom(x, i, run, c, place);
}

// Whether ShuffleInRuns forms its draws sixteen at a time in 512-bit vectors and
// their places eight at a time: on AMD's cores, which run 512-bit work at their
// clock (shuffle_draws_in_zmm 1), or on any with AVX-512 (2, tests).
bool ShuffleDrawsInZmm() {
  static const bool avx512 =
      __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
  static const bool amd = __builtin_cpu_is("amd");
  return avx512 && additive_stream_in_vectors &&
         (shuffle_draws_in_zmm == 2 || (shuffle_draws_in_zmm == 1 && amd));
}

void FormShuffleIndicesByProduct(const uint32_t *x, int run, double c, int *place) {
  if (__builtin_cpu_supports("avx2"))
    FormShuffleIndicesByProductAvx2(x, run, c, place);
  else
    FormShuffleIndicesByProductFrom(x, 0, run, c, place);
}

// Swaps v[place[i]] and v[place[i + 1]] for even i < run, in order. Four swaps'
// places are read before the first of them is made: the places of the next swaps
// are then known while the last ones' stores wait, which took the shuffle's swaps
// about a sixth less time than reading each swap's places as it comes.
void SwapPlaces(int *v, const int *place, int run) {
  int i = 0;
  if (shuffle_swaps_in_fours)
    for (; i + 8 <= run; i += 8) {
      const int a0 = place[i], b0 = place[i + 1], a1 = place[i + 2], b1 = place[i + 3];
      const int a2 = place[i + 4], b2 = place[i + 5], a3 = place[i + 6], b3 = place[i + 7];
      std::swap(v[a0], v[b0]);
      std::swap(v[a1], v[b1]);
      std::swap(v[a2], v[b2]);
      std::swap(v[a3], v[b3]);
    }
  for (; i < run; i += 2) std::swap(v[place[i]], v[place[i + 1]]);
}

// The places of sixteen draws x >> 1 (x in `drawn`), as
// FormShuffleIndicesByProductAvx512 forms them eight at a time. The masked forms:
// the plain ones read an undefined source.
__attribute__((target("avx512f,avx512vl"))) inline void PlacesOfSixteenByProduct(__m512i drawn,
                                                                                 double c,
                                                                                 int *place) {
  const __m512d scale = _mm512_set1_pd(c), one = _mm512_set1_pd(1.0);
  const __m512i draw = _mm512_maskz_srli_epi32(0xffff, drawn, 1);
  const __m256i low = _mm512_maskz_extracti64x4_epi64(0xf, draw, 0),
                high = _mm512_maskz_extracti64x4_epi64(0xf, draw, 1);
  const __m512d p_low =
      _mm512_mul_pd(_mm512_sub_pd(_mm512_maskz_cvtepi32_pd(0xff, low), one), scale);
  const __m512d p_high =
      _mm512_mul_pd(_mm512_sub_pd(_mm512_maskz_cvtepi32_pd(0xff, high), one), scale);
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(place), _mm512_maskz_cvttpd_epi32(0xff, p_low));
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(place + 8),
                      _mm512_maskz_cvttpd_epi32(0xff, p_high));
}

// ShuffleInRuns' road with the draws in 512-bit vectors and their places by
// products: each vector's places are taken as it is formed (its values still in a
// register), and the stream's last 48 values stay in three registers from run to
// run, so only the first run forms values one at a time (18 of them, after the
// ring's 31); a run ends where its last vector does (the last one's extra values
// are never read). A pass of its own read the places' draws back, and each run
// read its first values back from the stores just made and formed its first and
// last ones one at a time. The same draws, places and swaps, the ring written
// back as ShuffleInRuns writes it.
__attribute__((target("avx512f,avx512vl"))) void ShuffleInRunsCarried(random_data *d, int *v,
                                                                      int n) {
  constexpr int kLag = 31, kShort = 3, kRun = 512, kFirst = 18;
  // The run's draws from kLag on, the 31 before them below; room for a run, the
  // first run's kFirst and a vector's extra values.
  uint32_t x[kLag + kRun + 32];
  int place[kRun + 32];
  const int front = static_cast<int>(d->fptr - d->state);
  std::memcpy(x, d->state + front, static_cast<size_t>(kLag - front) * sizeof x[0]);
  std::memcpy(x + kLag - front, d->state, static_cast<size_t>(front) * sizeof x[0]);
  for (int k = kLag; k < kLag + kFirst; k++) x[k] = x[k - kShort] + x[k - kLag];
  __m512i c = _mm512_loadu_si512(x + kLag + kFirst - 48),
          b = _mm512_loadu_si512(x + kLag + kFirst - 32),
          a = _mm512_loadu_si512(x + kLag + kFirst - 16);
  int have = kFirst;  // the run's draws formed, and their places
  const double scale = static_cast<double>(n) / 2147483647.0;
  FormShuffleIndicesByProductFrom(x + kLag, 0, kFirst, scale, place);
  const long draws = 2L * n;
  for (long done = 0; done < draws;) {
    const int want = static_cast<int>(std::min<long>(kRun, draws - done));
    for (; have < want; have += 16) {
      const __m512i drawn = NextSixteen(&a, &b, &c);
      _mm512_storeu_si512(x + kLag + have, drawn);
      PlacesOfSixteenByProduct(drawn, scale, place + have);
    }
    // A run holds an even count of draws: kFirst and the vectors' are even.
    const int run = static_cast<int>(std::min<long>(have, draws - done));
    SwapPlaces(v, place, run);
    std::memmove(x, x + run, kLag * sizeof x[0]);
    done += run;
    have = 0;
  }
  const int after = static_cast<int>((front + draws) % kLag);
  std::memcpy(d->state + after, x, static_cast<size_t>(kLag - after) * sizeof x[0]);
  std::memcpy(d->state, x + kLag - after, static_cast<size_t>(after) * sizeof x[0]);
  d->fptr = d->state + after;
  d->rptr = d->state + (after + kLag - kShort) % kLag;
}

// RandomizeVector's swaps on random_r's additive state `d`: the 2n draws are
// formed in runs (a straight buffer after the ring's 31 values), their indices
// taken in a loop of their own, then the run's swaps made; the ring is written
// back as 2n single draws would leave it.
void ShuffleInRuns(random_data *d, int *v, int n) {
  constexpr int kLag = 31, kShort = 3, kRun = 512;
  uint32_t x[kLag + kRun];
  int place[kRun];
  const int front = static_cast<int>(d->fptr - d->state);
  // The ring from the front on holds the last 31 values, oldest first.
  std::memcpy(x, d->state + front, static_cast<size_t>(kLag - front) * sizeof x[0]);
  std::memcpy(x + kLag - front, d->state, static_cast<size_t>(front) * sizeof x[0]);
  const bool integer_index = n < (1 << 20);
  const bool zmm = ShuffleDrawsInZmm();
  if (zmm && integer_index && shuffle_places_by_product && shuffle_stream_carried) {
    ShuffleInRunsCarried(d, v, n);
    return;
  }
  const long draws = 2L * n;
  for (long done = 0; done < draws;) {
    const int run = static_cast<int>(std::min<long>(kRun, draws - done));
    if (zmm)
      FormAdditiveStreamIn(x, kLag, kLag + static_cast<size_t>(run), false);
    else
      FormAdditiveStream(x, kLag, kLag + static_cast<size_t>(run));
    if (integer_index && shuffle_places_by_product && zmm)
      FormShuffleIndicesByProductAvx512(x + kLag, run, static_cast<double>(n) / 2147483647.0,
                                        place);
    else if (integer_index && shuffle_places_by_product)
      FormShuffleIndicesByProduct(x + kLag, run, static_cast<double>(n) / 2147483647.0, place);
    else if (!integer_index || FormShuffleIndices(x + kLag, run, n, place))
      for (int i = 0; i < run; i++)
        place[i] = ShuffleIndex(static_cast<long>(x[kLag + i] >> 1), n, integer_index);
    SwapPlaces(v, place, run);
    std::memmove(x, x + run, kLag * sizeof x[0]);
    done += run;
  }
  const int after = static_cast<int>((front + draws) % kLag);
  std::memcpy(d->state + after, x, static_cast<size_t>(kLag - after) * sizeof x[0]);
  std::memcpy(d->state, x + kLag - after, static_cast<size_t>(after) * sizeof x[0]);
  d->fptr = d->state + after;
  d->rptr = d->state + (after + kLag - kShort) % kLag;
}

}  // namespace

void RandomizeVector(int *v, int n) {
  if (!random_source_override && member_random_state) {
    // The forests shuffle their candidate features at every node: the member's
    // generator is stepped here (the same draws).
    random_data *d = &member_random_state->data;
    if (shuffle_forms_draws_in_runs && n > 0 && d->rand_type == 3 && d->rand_deg == 31 &&
        d->rand_sep == 3 && (d->fptr - d->rptr + 31) % 31 == 3) {
      ShuffleInRuns(d, v, n);
      return;
    }
    MemberRandStepper draw;
    const bool integer_index = n < (1 << 20);
    for (int s = 0; s < n; s++) {
      const int a = ShuffleIndex(draw(), n, integer_index);
      const int b = ShuffleIndex(draw(), n, integer_index);
      std::swap(v[a], v[b]);
    }
    return;
  }
  for (int s = 0; s < n; s++) {
    const int a = RandomIndex(0, n);
    const int b = RandomIndex(0, n);
    std::swap(v[a], v[b]);
  }
}

void RandomizeScalarVector(double *v, int n) {
  for (int s = 0; s < n; s++) {
    const int a = RandomIndex(0, n);
    const int b = RandomIndex(0, n);
    std::swap(v[a], v[b]);
  }
}

void GetRandomisedVector(int *v, int n) {
  for (int i = 0; i < n; i++) v[i] = i;
  for (int p = 0; p < n; p++) std::swap(v[p], v[RandomIndex(0, n)]);
}

void GenerateRandomPopulation(int **population, int individuals, int genes, double p) {
  for (int i = 0; i < individuals; i++) {
    int ones = 0;
    for (int g = 0; g < genes; g++) {
      population[i][g] = RandomEvent(p) ? 1 : 0;
      ones += population[i][g];
    }
    if (ones == 0) population[i][static_cast<int>(RandomUniform() * genes)] = 1;
  }
}

void InitVectorRandomly(double *v, int *iv, int n, double lo, double hi) {
  for (int i = 0; i < n; i++) {
    const double x = lo + RandomUniform() * (hi - lo);
    if (v != nullptr)
      v[i] = x;
    else
      iv[i] = static_cast<int>(x);
  }
}

void randvec(int n, double *v) {
  for (int i = 0; i < n; i++) v[i] = RandomUniform();
}

void randvecOfAngles(int n, double *v) {
  for (int i = 0; i < n; i++) v[i] = RandomUniform() * 2.0 * 3.141592653589793;
}

int PoissonRandomNumber(int lambda) {
  const double limit = exp(-static_cast<double>(lambda));
  double product = 1.0;
  int count = 0;
  do {
    count++;
    product *= RandomUniform();
  } while (product > limit);
  return count - 1;
}

double Poisson() { return -log10((1.0 + 999.0 * RandomUniform()) / 1000.0); }

namespace {
std::mutex normal_mutex;
bool normal_has_spare = false;
double normal_spare = 0.0;
}  // namespace

double Normal(double mean, double sd) {
  // A member's draws keep their spare value in the member's own state.
  MemberRandomState *member = member_random_state;
  std::unique_lock<std::mutex> lock(normal_mutex, std::defer_lock);
  if (!member) lock.lock();
  bool &has_spare = member ? member->normal_has_spare : normal_has_spare;
  double &spare = member ? member->normal_spare : normal_spare;
  if (has_spare) {
    has_spare = false;
    return spare * sd + mean;
  }
  double a, b, s;
  do {
    a = 2.0 * RandomUniform() - 1.0;
    b = 2.0 * RandomUniform() - 1.0;
    s = a * a + b * b;
  } while (s >= 1.0 || s == 0.0);  // s == 0 would make log(s) / s undefined
  const double f = sqrt(-2.0 * log(s) / s);
  spare = a * f;
  has_spare = true;
  return b * f * sd + mean;
}

void ResetNormalSpare() {
  std::lock_guard<std::mutex> lock(normal_mutex);
  normal_has_spare = false;
  normal_spare = 0.0;
}

double ExponentialDist(double rate) { return log(1.0 - RandomUniform()) - 1.0 / rate; }

double Exponential() {
  const double m = log10(RandomUniform() + 1e-9);
  return RandomUniform() < 0.5 ? m : -m;
}
