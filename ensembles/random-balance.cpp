// Adjustable random balance, random undersampling and RBBoost.
#include "ensembles/random-balance.h"

#include <immintrin.h>
#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/matrix.h"
#include "core/parameters.h"
#include "core/random.h"
#include "core/vector.h"
#include "ensembles/distance-order.h"
#include "ensembles/ensemble.h"
#include "ensembles/members.h"
#include "ensembles/shared-set.h"
#include "ensembles/trainer-frame.h"
#include "ensembles/tree-members.h"
#include "single/knn.h"
#include "trees/tree-columns.h"

bool interpolation_tests_pairs = true;
bool listed_zeros_from_index = true;
bool synthetic_cells_by_column = true;
bool interpolation_reads_entries = true;
bool ring_jumps_draws = true;
bool synthetic_rows_give_cells = true;
bool places_index_over_held = true;
bool interpolation_in_lanes = true;
int deferred_draws_in_zmm = 1;
bool synthetic_cells_kept_by_pair = true;
bool round_cells_room_fresh = true;
bool round_cells_counted_by_pair = true;
bool pair_cells_in_flat_table = true;
bool pair_cells_on_huge_pages = true;
bool round_cells_fetched_ahead = true;
bool pair_columns_listed_apart = true;
bool weight_powers_reused = true;
bool minus_zeros_held_for_set = true;
bool deferred_draws_end_at_pair = true;

namespace {

constexpr const char *kBuilder = "AdjustableRandomBalance";
// RBBoost's bounds of beta, and the error of a perfect member.
constexpr double kBetaLow = 0.01, kBetaHigh = 100.0;
constexpr double kPerfectError = 1e-6;

// The rows of each class of a two-class set, in the caller's order.
struct ClassSplit {
  int m = 1, M = 0;                     // the minority and the majority class
  std::vector<int> minority, majority;  // instance numbers
};

ClassSplit SplitClasses(const int *labels, int n) {
  int count[2] = {0, 0};
  for (int i = 0; i < n; i++) count[labels[i] == 1]++;
  ClassSplit s;
  s.m = count[0] >= count[1] ? 1 : 0;
  s.M = 1 - s.m;
  for (int i = 0; i < n; i++) (labels[i] == s.m ? s.minority : s.majority).push_back(i);
  return s;
}

// The output blocks of a builder for `count` instances.
void AllocateBalancedSet(int count, int n_features, double ***n_data, int **n_labels,
                         double **n_w) {
  AllocateScalarMatrix(n_data, count, n_features);
  AllocateOrExit(n_labels, static_cast<uint32_t>(count), kBuilder, "*n_labels");
  AllocateOrExit(n_w, static_cast<uint32_t>(count), kBuilder, "*n_w");
}

// The copies of b's places (every synthetic row written) as a builder's output.
void CopyPlaces(double **data, int n_features, const BalancedPlaces &b, double ***n_data,
                int **n_labels, int *n_n, double **n_w) {
  const int count = static_cast<int>(b.origin.size());
  AllocateBalancedSet(count, n_features, n_data, n_labels, n_w);
  *n_n = count;
  for (int q = 0, t = 0; q < count; q++) {
    const double *row = b.origin[q] >= 0
                            ? data[b.origin[q]]
                            : b.synthetic.data() + static_cast<size_t>(t++) * n_features;
    memcpy((*n_data)[q], row, sizeof(double) * n_features);
    (*n_labels)[q] = b.labels[q];
    (*n_w)[q] = b.weights[q];
  }
}

// The ordered distances of the caller's instances, walked for the nearest rows of
// one class: its rows' instances, and per instance the class position of its row
// (none for the other class).
struct ClassWalk {
  CachedDistanceOrder *order;
  const std::vector<int> *instances;
  const std::vector<std::vector<int>> *rows_of;
};

// The generator's ring (31 values) and the run of draws formed after it.
constexpr int kRingLength = 31, kShortLag = 3;

// The ring of the additive generator after n more values as a linear map of the
// ring before (its values add modulo 2^32): per ring place i, the ring the unit
// ring e_i leaves, kJumpLanes values (the last one 0). Formed once per n by each
// thread.
constexpr int kJumpLanes = 32;
const uint32_t *RingJump(int n) {
  thread_local int formed_for = -1;
  thread_local std::vector<uint32_t> jump;
  if (formed_for != n) {
    jump.assign(static_cast<size_t>(kRingLength) * kJumpLanes, 0);
    std::vector<uint32_t> stream(kRingLength + static_cast<size_t>(n));
    for (int i = 0; i < kRingLength; i++) {
      std::fill(stream.begin(), stream.begin() + kRingLength, 0U);
      stream[i] = 1;
      FormAdditiveStream(stream.data(), kRingLength, stream.size());
      std::copy(stream.begin() + n, stream.begin() + n + kRingLength,
                jump.begin() + static_cast<long>(i) * kJumpLanes);
    }
    formed_for = n;
  }
  return jump.data();
}

// ring[r] = sum over i of jump[i][r] x[i] (modulo 2^32) for r < kJumpLanes: built
// for processors with AVX2 (eight places a multiplication) and plainly.
__attribute__((target_clones("arch=x86-64-v3", "default"))) void JumpRing(
    const uint32_t *__restrict jump, const uint32_t *__restrict x, uint32_t *__restrict ring) {
  // Eight places a vector, the sums kept in registers from one ring place to the
  // next.
  typedef uint32_t Eight __attribute__((vector_size(32), may_alias, aligned(4)));
  constexpr int kVectors = kJumpLanes / 8;
  Eight sum[kVectors] = {};
  for (int i = 0; i < kRingLength; i++) {
    const Eight *column = reinterpret_cast<const Eight *>(jump + i * kJumpLanes);
#pragma GCC unroll 4
    for (int h = 0; h < kVectors; h++) sum[h] += column[h] * x[i];
  }
  for (int h = 0; h < kVectors; h++) *reinterpret_cast<Eight *>(ring + 8 * h) = sum[h];
}

// n draws of the generator in order, the values n calls of RandomDraw give, as
// x[kRingLength + k] >> 1 (x: room for kRingLength + n values): a member's
// generator of random()'s additive kind (the one MemberRandStepper steps) is
// formed as one stream after its ring, in the three lanes of the short lag, and
// its ring written back as n single draws leave it. Without `values` (the caller
// keeps only the ring before them, x[0 .. kRingLength), to form them later) the
// ring after them is reached by one linear map instead of forming them.
bool DrawInOrder(uint32_t *x, int n, bool values) {
  MemberRandomState *state = CurrentMemberRandomState();
  if (random_source_override == nullptr && state && state->data.rand_type == 3 &&
      state->data.rand_deg == kRingLength && state->data.rand_sep == kShortLag &&
      (state->data.fptr - state->data.rptr + kRingLength) % kRingLength == kShortLag) {
    random_data *d = &state->data;
    const int front = static_cast<int>(d->fptr - d->state);
    // The ring from the front on holds the last 31 values, oldest first: two runs,
    // from the front to the ring's end and from its start (a remainder a value
    // costs more than the copy).
    const int32_t *ring = d->state;
    std::transform(ring + front, ring + kRingLength, x,
                   [](int32_t v) { return static_cast<uint32_t>(v); });
    std::transform(ring, ring + front, x + (kRingLength - front),
                   [](int32_t v) { return static_cast<uint32_t>(v); });
    // The ring after the draws, oldest first: the stream's last values, or mapped.
    uint32_t jumped[kJumpLanes];
    const uint32_t *last = x + n;
    if (values || !ring_jumps_draws) {
      FormAdditiveStream(x, kRingLength, kRingLength + static_cast<size_t>(n));
    } else {
      JumpRing(RingJump(n), x, jumped);
      last = jumped;
    }
    const int after = static_cast<int>((front + static_cast<long>(n)) % kRingLength);
    std::transform(last, last + (kRingLength - after), d->state + after,
                   [](uint32_t v) { return static_cast<int32_t>(v); });
    std::transform(last + (kRingLength - after), last + kRingLength, d->state,
                   [](uint32_t v) { return static_cast<int32_t>(v); });
    d->fptr = d->state + after;
    d->rptr = d->state + (after + kRingLength - kShortLag) % kRingLength;
    return true;
  }
  // RandomDraw's values are below 2^31: doubled, they fit the stream's cells.
  for (int k = 0; k < n; k++) x[kRingLength + k] = static_cast<uint32_t>(RandomDraw()) << 1;
  return false;
}

// The uniform value of a feature's draw (x >> 1), by products where by_product
// (uniform_by_product, read once by the caller), else by the division.
inline double UniformOfFeatureDraw(uint32_t x, bool by_product) {
  const double k = static_cast<double>(x >> 1) - 1.0;
  return by_product ? UniformOfDrawByProduct(k) : k / 2147483647.0;
}

// Whether the interpolation between a and b is a itself whatever the draw: both
// hold one finite number other than -0 (a + u (b - a) is then that number, and
// its uniform value, a division, is not needed).
inline bool KeepsEnd(double a, double b) {
  return a == b && std::isfinite(a) && !(a == 0.0 && std::signbit(a));
}

// out[f] = a[f] + u (b[f] - a[f]) for every feature, u the uniform value of draw
// x[kRingLength + f] >> 1, except where KeepsEnd (out[f] = a[f]). The row is
// copied first and the features tested two at a time: SMOTE rows of sparse data
// hold their ends' number in most features.
// Interpolate's features where KeepsEnd fails, tested eight at a time with AVX2
// (the whole eights); returns the first feature not yet tested.
__attribute__((target("avx2"))) int InterpolateAvx2(const double *a, const double *b,
                                                    const uint32_t *x, int n_features,
                                                    double *out, bool by_product) {
  const __m256d infinity = _mm256_set1_pd(std::numeric_limits<double>::infinity());
  const __m256d sign = _mm256_set1_pd(-0.0), zero = _mm256_setzero_pd();
  int f = 0;
  for (; f + 8 <= n_features; f += 8) {
    int other = 0;
    for (int h = 0; h < 2; h++) {
      const __m256d va = _mm256_loadu_pd(a + f + 4 * h), vb = _mm256_loadu_pd(b + f + 4 * h);
      const __m256d kept =
          _mm256_and_pd(_mm256_cmp_pd(va, vb, _CMP_EQ_OQ),
                        _mm256_cmp_pd(_mm256_andnot_pd(sign, va), infinity, _CMP_LT_OQ));
      const int negative_zero =
          _mm256_movemask_pd(_mm256_cmp_pd(va, zero, _CMP_EQ_OQ)) & _mm256_movemask_pd(va);
      const int four = (~_mm256_movemask_pd(kept) | negative_zero) & 15;
      if (interpolation_in_lanes && four) {
        // The four interpolated side by side, each with the operations of one
        // (the same operands first: NaN keeps the same bits), and each lane
        // that keeps its end left with it.
        const __m128i draws = _mm_srli_epi32(
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(x + kRingLength + f + 4 * h)), 1);
        const __m256d k = _mm256_sub_pd(_mm256_cvtepi32_pd(draws), _mm256_set1_pd(1.0));
        // UniformOfDrawByProduct's products and sum, lane by lane.
        const __m256d u =
            by_product
                ? _mm256_add_pd(_mm256_mul_pd(k, _mm256_set1_pd(0x1p-31)),
                                _mm256_mul_pd(k, _mm256_set1_pd(0x1p-62 + 0x1p-93)))
                : _mm256_div_pd(k, _mm256_set1_pd(2147483647.0));
        const __m256d formed = _mm256_add_pd(_mm256_mul_pd(u, _mm256_sub_pd(vb, va)), va);
        const __m256i lane_bits = _mm256_setr_epi64x(1, 2, 4, 8);
        const __m256d interpolated = _mm256_castsi256_pd(
            _mm256_cmpeq_epi64(_mm256_and_si256(_mm256_set1_epi64x(four), lane_bits), lane_bits));
        _mm256_storeu_pd(out + f + 4 * h, _mm256_blendv_pd(va, formed, interpolated));
        continue;
      }
      other |= four << (4 * h);
    }
    for (; other; other &= other - 1) {
      const int g = f + __builtin_ctz(other);
      const double u = UniformOfFeatureDraw(x[kRingLength + g], by_product);
      out[g] = a[g] + u * (b[g] - a[g]);
    }
  }
  return f;
}

void Interpolate(const double *a, const double *b, const uint32_t *x, int n_features,
                 double *out) {
  memcpy(out, a, sizeof(double) * n_features);
  int f = 0;
  const bool by_product = uniform_by_product;
  if (__builtin_cpu_supports("avx2")) f = InterpolateAvx2(a, b, x, n_features, out, by_product);
  const __m128d infinity = _mm_set1_pd(std::numeric_limits<double>::infinity());
  const __m128d sign = _mm_set1_pd(-0.0), zero = _mm_setzero_pd();
  auto interpolate = [&](int g) {
    const double u = UniformOfFeatureDraw(x[kRingLength + g], by_product);
    out[g] = a[g] + u * (b[g] - a[g]);
  };
  for (; f + 2 <= n_features; f += 2) {
    const __m128d va = _mm_loadu_pd(a + f), vb = _mm_loadu_pd(b + f);
    // Equal, finite (|a| < inf, false for NaN), and not -0 (zero with the sign bit).
    const __m128d kept = _mm_and_pd(_mm_cmpeq_pd(va, vb), _mm_cmplt_pd(_mm_andnot_pd(sign, va),
                                                                        infinity));
    const int negative_zero = _mm_movemask_pd(_mm_cmpeq_pd(va, zero)) & _mm_movemask_pd(va);
    const int other = ~_mm_movemask_pd(kept) | negative_zero;
    if ((other & 3) == 0) continue;
    if (other & 1) interpolate(f);
    if (other & 2) interpolate(f + 1);
  }
  for (; f < n_features; f++)
    if (!KeepsEnd(a[f], b[f])) interpolate(f);
}

// The features a synthetic row tests, from the caller's column index: the instance
// of each class position, and the features tested whatever the entries.
struct ListedEnds {
  const DTColumns *columns;
  const std::vector<int> *instances;
  const std::vector<int> *unlisted;
  const unsigned char *plus_zero;  // ListedNumber's, or NULL
};

// Marks minus_zero[f] (n_features marks, 0 before) not 0 where one of the n rows
// holds -0 in feature f, found by its bits (-0 has one pattern): every row's
// features in a loop without branches, four at a time with AVX2.
__attribute__((target("avx2"))) void MarkMinusZerosAvx2(double **data, int n, int n_features,
                                                        uint64_t *minus_zero) {
  const __m256i pattern = _mm256_set1_epi64x(static_cast<long long>(0x8000000000000000ULL));
  for (int i = 0; i < n; i++) {
    const double *row = data[i];
    int f = 0;
    for (; f + 4 <= n_features; f += 4) {
      __m256i *marks = reinterpret_cast<__m256i *>(minus_zero + f);
      const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(row + f));
      _mm256_storeu_si256(
          marks, _mm256_or_si256(_mm256_loadu_si256(marks), _mm256_cmpeq_epi64(x, pattern)));
    }
    for (; f < n_features; f++) minus_zero[f] |= row[f] == 0.0 && std::signbit(row[f]);
  }
}

void MarkMinusZeros(double **data, int n, int n_features, uint64_t *minus_zero) {
  if (__builtin_cpu_supports("avx2")) {
    MarkMinusZerosAvx2(data, n, n_features, minus_zero);
    return;
  }
  for (int i = 0; i < n; i++)
    for (int f = 0; f < n_features; f++)
      minus_zero[f] |= data[i][f] == 0.0 && std::signbit(data[i][f]);
}

// The marks of MarkMinusZeros over a set's rows, shared by every trainer of a set
// with the same values (the labels of binary relevance): each would otherwise
// read every value of the rows again.
SharedSetPlace shared_minus_zeros;

void *BuildMinusZeros(const EnsembleSet &s) {
  auto *marks = new std::vector<uint64_t>(s.n_features, 0);
  MarkMinusZeros(s.data, s.n, s.n_features, marks->data());
  return marks;
}

void FreeMinusZeros(void *value, int) { delete static_cast<std::vector<uint64_t> *>(value); }

// The features of the data (n rows) where two rows holding a column's default rank
// may not both hold its default number bit for bit, or that number is no finite one
// other than -0 (KeepsEnd would fail): features without a column, a default that is
// NaN, infinite or -0, and a default of +0 where a row holds -0 (one value in the
// index). The other features whose default is +0 hold no -0 (*plus_zero marks them).
std::vector<int> UnlistedFeatures(const DTColumns *c, double **data, int n, int n_features,
                                  const uint64_t *held_minus_zero,
                                  std::vector<unsigned char> *plus_zero) {
  std::vector<char> unlisted(n_features, 0), zero(n_features, 0);
  for (int f = 0; f < n_features; f++) {
    const int j = c->column_of[f];
    if (j < 0 || c->default_rank[j] >= c->n_distinct[j]) {
      unlisted[f] = 1;
      continue;
    }
    const double v = c->values[c->first_value[j] + c->default_rank[j]];
    if (!std::isfinite(v) || (v == 0.0 && std::signbit(v))) unlisted[f] = 1;
    zero[f] = v == 0.0;
  }
  std::vector<uint64_t> marked;
  const uint64_t *minus_zero = held_minus_zero;
  if (!minus_zero) {
    marked.assign(n_features, 0);
    MarkMinusZeros(data, n, n_features, marked.data());
    minus_zero = marked.data();
  }
  for (int f = 0; f < n_features; f++)
    if (zero[f] && minus_zero[f]) unlisted[f] = 1;
  std::vector<int> list;
  plus_zero->assign(n_features, 0);
  for (int f = 0; f < n_features; f++) {
    if (unlisted[f]) list.push_back(f);
    (*plus_zero)[f] = zero[f] && !unlisted[f];
  }
  return list;
}

// The number of column j at rank r of the listed index (c) in a row holding it
// (feature f): other than zero or NaN it is read from the index's values (the
// row's own bits: one distinct number each); a zero (-0 and 0 are one value
// there) or NaN from the row, but a zero of a feature plus_zero marks (given), whose
// every zero is the index's default +0: from the index too, rather than from a row
// out of the cache.
inline double ListedNumber(const DTColumns *c, const double *row, int f, int j, int r,
                           const unsigned char *plus_zero) {
  if (r < c->n_distinct[j]) {
    const double v = c->values[c->first_value[j] + r];
    if (v != 0.0 || (plus_zero && plus_zero[f])) return v;
  }
  return row[f];
}

// The features whose zeros ListedNumber reads from the index, or NULL.
inline const unsigned char *ListedPlusZero(const RandomBalanceNeighbours &neighbours) {
  return listed_zeros_from_index ? neighbours.plus_zero.data() : nullptr;
}

// a + u (b - a), u the uniform value of the draw >> 1.
inline double InterpolatedByDraw(double a, double b, uint32_t draw, bool by_product) {
  const double u = UniformOfFeatureDraw(draw, by_product);
  return a + u * (b - a);
}

// a + u (b - a), u the uniform value of draw x[kRingLength + f] >> 1.
inline double Interpolated(double a, double b, const uint32_t *x, int f, bool by_product) {
  return InterpolatedByDraw(a, b, x[kRingLength + f], by_product);
}

// The number InterpolateListed writes in feature f (column j) of a row between a
// and z, which hold ranks ra and rb there, from the feature's draw.
inline double ListedInterpolated(const DTColumns *c, const double *a, const double *z, int f, int j,
                                 int ra, int rb, const unsigned char *plus_zero, uint32_t draw,
                                 bool by_product) {
  const double va = ListedNumber(c, a, f, j, ra, plus_zero),
               vb = ListedNumber(c, z, f, j, rb, plus_zero);
  return KeepsEnd(va, vb) ? a[f] : InterpolatedByDraw(va, vb, draw, by_product);
}

// Interpolate for the instances ia and ib (rows a and b) of the listed index: only
// the features where one of them lists an entry, and the unlisted ones, are tested.
void InterpolateListed(const double *a, const double *b, int ia, int ib, const ListedEnds &e,
                       const uint32_t *x, int n_features, double *out) {
  memcpy(out, a, sizeof(double) * n_features);
  const DTColumns *c = e.columns;
  const bool by_product = uniform_by_product;
  ForEachColumnListedByTwo(c, ia, ib, [&](int j, int ra, int rb) {
    const int f = c->feature_of[j];
    const double va = ListedNumber(c, a, f, j, ra, e.plus_zero),
                 vb = ListedNumber(c, b, f, j, rb, e.plus_zero);
    if (!KeepsEnd(va, vb)) out[f] = Interpolated(va, vb, x, f, by_product);
  });
  // Tested again where also listed: the same value.
  for (const int f : *e.unlisted)
    if (!KeepsEnd(a[f], b[f])) out[f] = Interpolated(a[f], b[f], x, f, by_product);
}

// A synthetic row into `out` from its ends a and b (the caller's instances ia and
// ib where `listed`) and its feature draws x[kRingLength ..]: by the listed
// entries, two features at a time, or one by one.
void InterpolateRow(const double *a, const double *b, int ia, int ib, const ListedEnds *listed,
                    const uint32_t *x, int n_features, double *out) {
  if (listed) {
    InterpolateListed(a, b, ia, ib, *listed, x, n_features, out);
  } else if (interpolation_tests_pairs) {
    Interpolate(a, b, x, n_features, out);
  } else {
    for (int f = 0; f < n_features; f++) {
      if (KeepsEnd(a[f], b[f])) {
        out[f] = a[f];
        continue;
      }
      const double u = UniformOfFeatureDraw(x[kRingLength + f], uniform_by_product);
      out[f] = a[f] + u * (b[f] - a[f]);
    }
  }
}

// The kept lists of one class's rows: row r's list at slots[r width ..], `width`
// places (kk, at least 2), searched[r] once it is searched. One block rather than
// a list apart per row: a round reads the lists of rows drawn at random.
struct KeptLists {
  int *slots;
  char *searched;
};

// A SMOTE instance of one class into `out`: a random row a of the class, b one of
// its kk - 1 nearest rows of the class after a itself (list places 1 .. kk - 1),
// or another random row when the drawn place is empty; each feature between them
// (`x` room for kRingLength + n_features draws). With `kept`, the list of row a is
// searched once and kept there. With `walk`, the list is walked from the ordered
// distances of a's instance instead of scanning the class's rows. With `defer`, the
// row is left unwritten where its feature draws can be formed again from the
// generator's ring before them, then in x[0 .. kRingLength) (*deferred tells).
// Returns the class positions of a and b.
std::pair<int, int> SyntheticInstance(double **rows, int count, int kk, int n_features,
                                      const int *labels, double *out, uint32_t *x,
                                      const KeptLists *kept, const ClassWalk *walk,
                                      const ListedEnds *listed, bool defer, bool *deferred) {
  const int drawn = static_cast<int>(RandomUniform() * count);
  const double *a = rows[drawn];
  // Room for place 1 even when kk is 1: the place stays empty and b is drawn.
  const int width = kk > 2 ? kk : 2;
  std::vector<int> searched;
  int *neighbours;
  bool fresh = true;
  if (kept) {
    neighbours = kept->slots + static_cast<size_t>(drawn) * width;
    fresh = !kept->searched[drawn];
    kept->searched[drawn] = 1;
  } else {
    searched.resize(width);
    neighbours = searched.data();
  }
  if (fresh) {
    std::fill(neighbours, neighbours + width, -1);
    if (walk && kk > 0) {
      std::vector<double> distance(kk);
      WalkNearestList(walk->order, (*walk->instances)[drawn], kk, *walk->rows_of, neighbours,
                      distance.data());
    } else {
      kNNCategory(a, rows, nullptr, count, kk, n_features, labels, 2, neighbours, nullptr, nullptr,
                  nullptr, -1, nullptr, nullptr);
    }
  }
  const int place = static_cast<int>(RandomUniform() * (kk - 1) + 1);
  int j = place >= 0 && place < width ? neighbours[place] : -1;
  if (j < 0 || j >= count) j = static_cast<int>(RandomUniform() * count);
  const bool ring = DrawInOrder(x, n_features, !defer);
  // Left for later (the ring before the feature draws kept in x) when asked and
  // the draws can be formed again from it.
  if (!(*deferred = defer && ring))
    InterpolateRow(a, rows[j], listed ? (*listed->instances)[drawn] : -1,
                   listed ? (*listed->instances)[j] : -1, listed, x, n_features, out);
  return {drawn, j};
}

// The rows (by pointer) and the weights of the instances listed.
void GatherClass(double **data, const double *w, const std::vector<int> &list,
                 std::vector<double *> *rows, double *class_w) {
  for (size_t k = 0; k < list.size(); k++) {
    rows->push_back(data[list[k]]);
    class_w[k] = w[list[k]];
  }
}

}  // namespace

const uint64_t *HoldMinusZeros(const EnsembleSet &s) {
  if (s.sparse || s.n <= 0) return nullptr;
  const auto *marks = static_cast<const std::vector<uint64_t> *>(
      HoldSharedSetValue(&shared_minus_zeros, s, BuildMinusZeros, FreeMinusZeros));
  return marks ? marks->data() : nullptr;
}

void ReleaseMinusZeros(const uint64_t *held) {
  if (held) ReleaseSharedSetValue(&shared_minus_zeros);
}

void RandomBalancePlaces(const GlobalParameters *params, double **data, int n, const double *w,
                         const int *labels, int n_features, bool random_size,
                         RandomBalanceNeighbours *neighbours, BalancedPlaces *b) {
  const ClassSplit s = SplitClasses(labels, n);
  const int n_m = static_cast<int>(s.minority.size());
  const int n_M = static_cast<int>(s.majority.size());
  b->origin.assign(n, -1);
  b->labels.assign(n, 0);
  b->weights.assign(n, 0.0);
  b->n_synthetic = 0;
  b->from.clear();
  b->to.clear();
  auto place_copy = [&](int i, int q) {
    b->origin[q] = i;
    b->labels[q] = labels[i];
    b->weights[q] = w[i];
  };
  // One class only: there is no proportion to change.
  if (n_m == 0) {
    for (int i = 0; i < n; i++) place_copy(i, i);
    NormalizeVector(b->weights.data(), n);
    return;
  }
  double *m_w, *M_w;
  AllocateOrExit(&m_w, static_cast<uint32_t>(n_m), kBuilder, "m_w");
  AllocateOrExit(&M_w, static_cast<uint32_t>(n_M), kBuilder, "M_w");
  std::vector<double *> minority_rows, majority_rows;
  GatherClass(data, w, s.minority, &minority_rows, m_w);
  GatherClass(data, w, s.majority, &majority_rows, M_w);

  const double p = params->weighted_hybrid_ensemble_ratio;
  const double u = RandomUniform();
  int l;
  if (random_size) {
    l = static_cast<int>(u * (n - 4) + 2);
  } else {
    const int lo = (1.0 - p) * n_M < 2 ? 2 : static_cast<int>((1.0 - p) * n_M);
    const int hi = p * n_m + n_M > n - 2 ? n - 2 : static_cast<int>(p * n_m + n_M);
    l = static_cast<int>(u * (hi - lo) + lo);
  }
  // Small sets would otherwise lose a class (or take more rows than they have).
  if (l > n - 1) l = n - 1;
  if (l < 1) l = 1;
  const int k = params->weighted_hybrid_ensemble_smote_k;
  const int kk = k < n_m ? k + 1 : n_m;
  std::vector<int> class_labels(n_m > n_M ? n_m : n_M, 0);
  // The kept lists of the minority (0) and the majority (1) rows.
  KeptLists kept_lists[2];
  const KeptLists *kept[2] = {nullptr, nullptr};
  if (neighbours) {
    const int counts[2] = {n_m, n_M}, width = kk > 2 ? kk : 2;
    for (int c = 0; c < 2; c++) {
      if (static_cast<int>(neighbours->searched[c].size()) != counts[c]) {
        neighbours->searched[c].assign(counts[c], 0);
        neighbours->rows_of[c].clear();
      }
      if (neighbours->width[c] != width)
        std::fill(neighbours->searched[c].begin(), neighbours->searched[c].end(), 0);
      neighbours->width[c] = width;
      neighbours->lists[c].resize(static_cast<size_t>(counts[c]) * width);
      kept_lists[c] = {neighbours->lists[c].data(), neighbours->searched[c].data()};
      kept[c] = &kept_lists[c];
    }
  }

  // The synthetic instances fill the places from `q` on, of class `y`, from the rows
  // of their class (`instances`).
  auto fill_synthetic = [&](int q, double **rows, const std::vector<int> &instances, int y,
                            const KeptLists *list, int c) {
    const int count = static_cast<int>(instances.size());
    const bool walked = neighbours && neighbours->order && neighbours->order->n == n;
    ClassWalk walk{walked ? neighbours->order : nullptr, &instances,
                   walked ? &neighbours->rows_of[c] : nullptr};
    if (walked && neighbours->rows_of[c].empty()) {
      neighbours->rows_of[c].resize(n);
      for (int r = 0; r < count; r++) neighbours->rows_of[c][instances[r]].push_back(r);
    }
    b->n_synthetic = n - q;
    // Every value is written below (or when its row is formed): a larger block from
    // an earlier call is kept. Room for the most rows a call can make, once: a block
    // grown call by call would be copied at every growth.
    if (b->synthetic.size() < static_cast<size_t>(b->n_synthetic) * n_features) {
      b->synthetic.reserve(static_cast<size_t>(n) * n_features);
      b->synthetic.resize(static_cast<size_t>(b->n_synthetic) * n_features);
    }
    b->from.resize(b->n_synthetic);
    b->to.resize(b->n_synthetic);
    b->formed.assign(b->n_synthetic, 1);
    if (b->defer) b->rings.resize(static_cast<size_t>(b->n_synthetic) * kRingLength);
    std::vector<uint32_t> x(kRingLength + static_cast<size_t>(n_features));
    const DTColumns *index =
        neighbours && interpolation_reads_entries ? neighbours->columns : nullptr;
    const bool listing =
        index && index->n == n && index->n_features == n_features && index->default_rank != nullptr;
    if (listing && !neighbours->unlisted_found) {
      neighbours->unlisted = UnlistedFeatures(index, data, n, n_features, neighbours->minus_zero,
                                              &neighbours->plus_zero);
      neighbours->unlisted_found = true;
    }
    const ListedEnds listed{index, &instances, listing ? &neighbours->unlisted : nullptr,
                            listing ? ListedPlusZero(*neighbours) : nullptr};
    b->listed = listing;
    for (int t = 0; q < n; q++, t++) {
      bool deferred = false;
      const std::pair<int, int> ends = SyntheticInstance(
          rows, count, kk, n_features, class_labels.data(),
          b->synthetic.data() + static_cast<size_t>(t) * n_features, x.data(), list,
          walked ? &walk : nullptr, listing ? &listed : nullptr, b->defer, &deferred);
      if (deferred) {
        b->formed[t] = 0;
        std::copy(x.data(), x.data() + kRingLength,
                  b->rings.data() + static_cast<size_t>(t) * kRingLength);
      }
      b->from[t] = instances[ends.first];
      b->to[t] = instances[ends.second];
      b->labels[q] = y;
      b->weights[q] = 1.0 / n;
    }
  };
  int *list;
  if (l < n_M) {
    AllocateOrExit(&list, static_cast<uint32_t>(n_M), kBuilder, "list");
    for (int j = 0; j < n_M; j++) list[j] = s.majority[j];
    RandomizeVector(list, n_M);
    int q = 0;
    for (; q < l; q++) place_copy(list[q], q);
    for (int j = 0; j < n_m; j++, q++) place_copy(s.minority[j], q);
    fill_synthetic(q, minority_rows.data(), s.minority, s.m, kept[0], 0);
  } else {
    AllocateOrExit(&list, static_cast<uint32_t>(n_m), kBuilder, "list");
    for (int j = 0; j < n_m; j++) list[j] = s.minority[j];
    RandomizeVector(list, n_m);
    int q = 0;
    for (int j = 0; j < n_M; j++, q++) place_copy(s.majority[j], q);
    for (int j = 0; j < n - l; j++, q++) place_copy(list[j], q);
    fill_synthetic(q, majority_rows.data(), s.majority, s.M, kept[1], 1);
  }
  NormalizeVector(b->weights.data(), n);
  FREE(list);
  FREE(m_w);
  FREE(M_w);
}

namespace {

// The feature draws of deferred synthetic row t of b, formed again from its ring
// (x[kRingLength + f] for feature f), in the thread's room kept from row to row:
// those of the features below `end` (n_features: all); the room's later draws are
// an earlier row's.
const uint32_t *DeferredDraws(const BalancedPlaces &b, int t, int n_features, int end) {
  thread_local std::vector<uint32_t> x;
  if (x.size() < kRingLength + static_cast<size_t>(n_features))
    x.resize(kRingLength + static_cast<size_t>(n_features));
  const uint32_t *ring = b.rings.data() + static_cast<size_t>(t) * kRingLength;
  std::copy(ring, ring + kRingLength, x.data());
  // A row's draws are one long run, formed as every other stream is (AVX2's road
  // first); where that road is switched off, in 512-bit vectors (sixteen values a
  // step) where the processor keeps its clock under them (AMD's cores).
  static const bool amd = __builtin_cpu_is("amd");
  const bool zmm = deferred_draws_in_zmm == 2 || (deferred_draws_in_zmm == 1 && amd);
  FormAdditiveStreamIn(x.data(), kRingLength, kRingLength + static_cast<size_t>(end),
                       !zmm && additive_stream_in_ymm);
  return x.data();
}

}  // namespace

void FormSyntheticRow(double **data, int n_features, const RandomBalanceNeighbours *neighbours,
                      int t, BalancedPlaces *b) {
  if (b->formed[t]) return;
  const ListedEnds listed{b->listed ? neighbours->columns : nullptr, nullptr,
                          b->listed ? &neighbours->unlisted : nullptr,
                          b->listed ? ListedPlusZero(*neighbours) : nullptr};
  InterpolateRow(data[b->from[t]], data[b->to[t]], b->from[t], b->to[t],
                 b->listed ? &listed : nullptr, DeferredDraws(*b, t, n_features, n_features),
                 n_features, b->synthetic.data() + static_cast<size_t>(t) * n_features);
  b->formed[t] = 1;
}

long SyntheticRowCells(double **data, int n_features, const RandomBalanceNeighbours *neighbours,
                       int t, const BalancedPlaces &b, DTAddedCell *cells) {
  const DTColumns *c = neighbours->columns;
  const int ia = b.from[t], ib = b.to[t];
  const double *a = data[ia], *z = data[ib];
  // A row written at once is read; a deferred one's numbers are those
  // InterpolateListed would write (where also unlisted, tested again there from
  // the same bits: the same number).
  const double *row =
      b.formed[t] ? b.synthetic.data() + static_cast<size_t>(t) * n_features : nullptr;
  const uint32_t *x = row ? nullptr : DeferredDraws(b, t, n_features, n_features);
  const unsigned char *plus_zero = ListedPlusZero(*neighbours);
  const bool by_product = uniform_by_product;
  // Each field stored on its own: a cell gathered first and copied whole would be
  // read back before its parts are stored.
  DTAddedCell *cell = cells;
  ForEachColumnListedByTwo(c, ia, ib, [&](int j, int ra, int rb) {
    cell->column = j;
    if (DTRankKeptBetween(c, j, ra, rb)) {
      cell->rank = ra;
      (cell++)->value = 0.0;
      return;
    }
    const int f = c->feature_of[j];
    cell->rank = kDTReadRank;
    (cell++)->value =
        row ? row[f]
            : ListedInterpolated(c, a, z, f, j, ra, rb, plus_zero, x[kRingLength + f], by_product);
  });
  return cell - cells;
}

namespace {

// A synthetic row's cells as its two ends give them, before its draws: per column
// where one of the ends lists an entry, the rank both keep there or kDTReadRank,
// and the places among the index's values of the numbers a and b the row lies
// between there (a + u (b - a), u the feature's uniform value; one place where
// the ends keep one number whatever u, KeepsEnd's). Places rather than numbers:
// the block of every pair's cells stays small.
struct PairCell {
  int column, rank, start, end;
};

// The cells of every pair of ends met so far, listed from the index `columns`
// (none while NULL): a pair's at cells[at[pair].first ..], at[pair].second cells
// (-1: a pair whose numbers are not all the index's, merged row by row).
struct KeptPairCells {
  const DTColumns *columns = nullptr;
  // Per pair its cells' first place and count, and the features its rows
  // interpolate end below `end`.
  struct Listed {
    long first, count;
    int end;
  };
  std::unordered_map<unsigned long long, Listed> at;
  // Or (pair_cells_in_flat_table) the same in one block probed from the pair's
  // hash: a lookup a row reads one line rather than a chain of nodes.
  struct Slot {
    unsigned long long key;  // kNoPair where empty
    int first, count, end;
  };
  static constexpr unsigned long long kNoPair = ~0ULL;
  std::vector<Slot> table;
  long n_pairs = 0;
  int shift = 64;
  // The slot of key, or the empty slot where it would go.
  Slot *Probe(unsigned long long key) {
    const size_t mask = table.size() - 1;
    for (size_t h = static_cast<size_t>((key * 0x9E3779B97F4A7C15ULL) >> shift);; h = (h + 1) & mask)
      if (table[h].key == key || table[h].key == kNoPair) return &table[h];
  }
  // Adds key (not there) with its cells, the table kept at most half full.
  void Add(unsigned long long key, long first, long count, int end) {
    if (2 * (n_pairs + 1) > static_cast<long>(table.size())) {
      std::vector<Slot> old;
      old.swap(table);
      const size_t size = std::max<size_t>(4096, 2 * old.size());
      table.assign(size, Slot{kNoPair, 0, 0, 0});
      shift = 64 - __builtin_ctzll(size);
      for (const Slot &e : old)
        if (e.key != kNoPair) *Probe(e.key) = e;
    }
    *Probe(key) = {key, static_cast<int>(first), static_cast<int>(count), end};
    n_pairs++;
  }
  PairCell *cells = nullptr;
  // Each cell's column again, in a block of their own: a round counts its columns'
  // cells reading four bytes a cell rather than the whole cell.
  int *columns_of = nullptr;
  long size = 0, room = 0;
  void Clear() {
    columns = nullptr;
    at.clear();
    if (n_pairs > 0) std::fill(table.begin(), table.end(), Slot{kNoPair, 0, 0, 0});
    n_pairs = 0;
    size = 0;
  }
  // Room for `count` cells at least. A block of its own from the system rather
  // than from the heap, where it would sit among the blocks the rounds free and
  // take again and leave them in pieces; its pages are taken as they are reached,
  // once a thread.
  void Reserve(long count) {
    if (count <= room && huge == pair_cells_on_huge_pages) return;
    Release();
    huge = pair_cells_on_huge_pages;
    // In whole huge pages where asked: a thread's first pass over the block then
    // faults once per 2 MiB rather than once per page.
    constexpr long kHugePage = 2L << 20;
    const long cell_bytes = static_cast<long>(sizeof(PairCell) + sizeof(int)) * count;
    const long bytes = pair_cells_on_huge_pages
                           ? (cell_bytes + kHugePage - 1) / kHugePage * kHugePage
                           : cell_bytes;
    void *block =
        mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) return;
    if (pair_cells_on_huge_pages) madvise(block, bytes, MADV_HUGEPAGE);
    cells = static_cast<PairCell *>(block);
    columns_of = reinterpret_cast<int *>(cells + count);
    room = count;
    mapped = bytes;
  }
  void Release() {
    if (cells) munmap(cells, mapped);
    cells = nullptr;
    columns_of = nullptr;
    size = room = mapped = 0;
  }
  long mapped = 0;
  bool huge = false;
  ~KeptPairCells() { Release(); }
};

// The thread's record while a trainer that keeps pairs' cells runs (NULL outside),
// and the block it lends them, kept with its room from trainer to trainer: blocks
// freed and taken again would leave the heaps of parallel trainers in pieces.
thread_local KeptPairCells *kept_pair_cells = nullptr;
thread_local KeptPairCells thread_pair_cells;

// The most cells kept, per entry of the index, beyond a floor: pairs met once the
// block is full are merged row by row. (A boosting loop over a sparse set met
// pairs of up to three cells per entry, but one per entry held the pairs of 97 %
// of its rows.)
constexpr long kKeptPairCellsPerEntry = 1, kKeptPairCellsFloor = 1L << 16;

// The limit of p's cells for the index c.
long KeptPairCellsLimit(const DTColumns *c) {
  return std::max(kKeptPairCellsFloor, kKeptPairCellsPerEntry * c->entry_start[c->n]);
}

// The cells of the row between the caller's instances ia and ib kept in p (listed
// the first time the pair comes), *count of them, and in *end one past the last
// feature they interpolate (0: none); NULL (*count, *end as they were) where p is
// full or one of the row's numbers is not the index's (a zero read from a row).
const PairCell *PairCellsOf(const RandomBalanceNeighbours *neighbours, int ia, int ib,
                            KeptPairCells *p, long *count, int *end) {
  const DTColumns *c = neighbours->columns;
  const unsigned long long key =
      static_cast<unsigned long long>(static_cast<unsigned>(ia)) << 32 | static_cast<unsigned>(ib);
  const bool flat = pair_cells_in_flat_table;
  if (flat && p->n_pairs > 0) {
    const KeptPairCells::Slot *slot = p->Probe(key);
    if (slot->key == key) {
      if (slot->count < 0) return nullptr;
      *count = slot->count;
      *end = slot->end;
      return p->cells + slot->first;
    }
  } else if (!flat) {
    const auto found = p->at.find(key);
    if (found != p->at.end()) {
      if (found->second.count < 0) return nullptr;
      *count = found->second.count;
      *end = found->second.end;
      return p->cells + found->second.first;
    }
  }
  const long *listed = c->entry_start;
  const long most = listed[ia + 1] - listed[ia] + listed[ib + 1] - listed[ib];
  const long first = p->size;
  if (first + most > p->room) return nullptr;
  PairCell *cell = p->cells + first;
  int *column = p->columns_of + first;
  const unsigned char *plus_zero = ListedPlusZero(*neighbours);
  // ListedNumber's number of rank r, where it is the index's: its place there.
  const auto place = [&](int j, int f, int r) {
    const long at = c->first_value[j] + r;
    return r < c->n_distinct[j] && (c->values[at] != 0.0 || (plus_zero && plus_zero[f])) ? at
                                                                                        : -1L;
  };
  bool listed_numbers = true;
  int feature_end = 0;
  ForEachColumnListedByTwo(c, ia, ib, [&](int j, int ra, int rb) {
    if (DTRankKeptBetween(c, j, ra, rb)) {
      *cell++ = {j, ra, 0, 0};
      *column++ = j;
      return;
    }
    const int f = c->feature_of[j];
    const long at_a = place(j, f, ra), at_b = place(j, f, rb);
    listed_numbers &= at_a >= 0 && at_b >= 0;
    if (at_a < 0 || at_b < 0) return;
    // a + u (b - a), or a where KeepsEnd (a finite number other than -0, a's own
    // bits, which adding u 0 leaves as they are).
    const bool keeps = KeepsEnd(c->values[at_a], c->values[at_b]);
    if (!keeps && f >= feature_end) feature_end = f + 1;
    *cell++ = {j, kDTReadRank, static_cast<int>(at_a), static_cast<int>(keeps ? at_a : at_b)};
    *column++ = j;
  });
  const long listed_cells = cell - (p->cells + first);
  p->size = first + (listed_numbers ? listed_cells : 0);
  if (flat)
    p->Add(key, first, listed_numbers ? listed_cells : -1L, feature_end);
  else
    p->at.emplace(key, KeptPairCells::Listed{first, listed_numbers ? listed_cells : -1L,
                                             feature_end});
  if (!listed_numbers) return nullptr;
  *count = listed_cells;
  *end = feature_end;
  return p->cells + first;
}

}  // namespace

// Each column and row has room for every entry of the rows' ends (the room of a
// column counted once for an end shared by several rows), or, for a row whose
// pair of ends lists its cells (round_cells_counted_by_pair), for those cells
// alone: the cells are written in their columns as the rows are walked, rather
// than written in the rows' order, counted and dealt after.
void SyntheticColumnCells(double **data, int n_features, const RandomBalanceNeighbours *neighbours,
                          const BalancedPlaces &b, PlacesRound *r) {
  const DTColumns *c = neighbours->columns;
  const int J = c->n_columns, n = c->n;
  const std::vector<int> &ts = r->extended_synthetic;
  const int count = static_cast<int>(ts.size());
  const long *listed = c->entry_start;
  r->column_first.assign(static_cast<size_t>(J) + 1, 0);
  int *column_first = r->column_first.data();
  r->row_first.resize(count);
  r->row_end.resize(count);
  r->ends.assign(n, 0);
  KeptPairCells *pairs = synthetic_cells_kept_by_pair ? kept_pair_cells : nullptr;
  if (pairs && pairs->columns != c) {
    pairs->Clear();
    // Room for the most, never moved: a growing block would be copied, the old
    // and new one held at once.
    pairs->Reserve(KeptPairCellsLimit(c));
    pairs->columns = c;
  }
  // A pair's cells are as many as the columns its two ends list, fewer than their
  // entries where both list a column (near rows share many): counted from its
  // list, the columns' room is their cells', and the block stays small and dense.
  const bool by_pair = pairs && round_cells_counted_by_pair;
  r->pair_first.resize(count);
  r->pair_end.resize(count);
  const bool apart = pair_columns_listed_apart;
  long room = 0;
  for (int k = 0; k < count; k++) {
    const int t = ts[k], ia = b.from[t], ib = b.to[t];
    r->row_first[k] = r->row_end[k] = room;
    r->pair_first[k] = -1;
    long row_cells = 0;
    int end = n_features;
    const PairCell *pair =
        by_pair ? PairCellsOf(neighbours, ia, ib, pairs, &row_cells, &end) : nullptr;
    r->pair_end[k] = end;
    if (pair) {
      if (apart) {
        const int *columns = pairs->columns_of + (pair - pairs->cells);
        for (long e = 0; e < row_cells; e++) column_first[columns[e] + 1]++;
      } else {
        for (long e = 0; e < row_cells; e++) column_first[pair[e].column + 1]++;
      }
      r->pair_first[k] = pair - pairs->cells;
      r->row_end[k] = room + row_cells;
      room += row_cells;
      continue;
    }
    r->ends[ia]++;
    r->ends[ib]++;
    room += listed[ia + 1] - listed[ia] + listed[ib + 1] - listed[ib];
  }
  for (int i = 0; i < n; i++)
    if (r->ends[i])
      for (long e = listed[i]; e < listed[i + 1]; e++)
        column_first[c->entry_column[e] + 1] += r->ends[i];
  for (int j = 0; j < J; j++) column_first[j + 1] += column_first[j];
  r->column_end.assign(column_first, column_first + J);
  int *column_end = r->column_end.data();
  if (static_cast<long>(r->column_cells.size()) < room) {
    if (round_cells_room_fresh) {
      // The last round's cells are not read again: the old block goes first (no
      // copy, and the heap may hand its pages back), and a quarter more room
      // spares the growths of the next few larger rounds.
      decltype(r->column_cells)().swap(r->column_cells);
      r->column_cells.resize(static_cast<size_t>(room + room / 4));
    } else {
      r->column_cells.resize(room);
    }
  }
  DTColumnCell *cells = r->column_cells.data();
  const unsigned char *plus_zero = ListedPlusZero(*neighbours);
  const bool by_product = uniform_by_product;
  const bool ahead = round_cells_fetched_ahead;
  constexpr uintptr_t kCacheLine = 64;
  for (int k = 0; k < count; k++) {
    const int t = ts[k], ia = b.from[t], ib = b.to[t];
    const double *a = data[ia], *z = data[ib];
    const double *row =
        b.formed[t] ? b.synthetic.data() + static_cast<size_t>(t) * n_features : nullptr;
    long row_cells = 0;
    // A boosting loop draws rows between the same pairs of ends round after
    // round: each pair's entries are merged once (a row counted by its pair
    // found it there already; a row that found none finds none again).
    const PairCell *pair = nullptr;
    int end = n_features;
    if (by_pair) {
      if (r->pair_first[k] >= 0) {
        pair = pairs->cells + r->pair_first[k];
        row_cells = r->row_end[k] - r->row_first[k];
        end = r->pair_end[k];
      }
    } else if (pairs) {
      pair = PairCellsOf(neighbours, ia, ib, pairs, &row_cells, &end);
    }
    // A pair's cells read the draws of the features it interpolates alone (a kept
    // cell's draw, whatever it is, is cleared): those after them are not formed.
    if (!pair || !deferred_draws_end_at_pair) end = n_features;
    const uint32_t *x = row ? nullptr : DeferredDraws(b, t, n_features, end);
    if (pair) {
      const int *feature_of = c->feature_of;
      const double *numbers = c->values;
      // A pair cell's place in its column. Each of the round's columns (a
      // thousand or so) writes a stream of its own, more lines than the
      // first-level cache holds: a column's next line is fetched for writing a
      // line ahead, so that its first cell, a few rows later, does not wait on
      // the line (the block was written a round before).
      const auto place = [&](const PairCell &p) __attribute__((always_inline)) {
        DTColumnCell *cell = cells + column_end[p.column]++;
        if (ahead)
          __builtin_prefetch(
              reinterpret_cast<const void *>(reinterpret_cast<uintptr_t>(cell) + kCacheLine), 1,
              3);
        return cell;
      };
      if (row) {
        for (long e = 0; e < row_cells; e++) {
          const PairCell p = pair[e];
          DTColumnCell *cell = place(p);
          *cell = {k, p.rank, p.rank >= 0 ? 0.0 : row[feature_of[p.column]]};
        }
        r->row_end[k] = r->row_first[k] + row_cells;
        continue;
      }
      // Every cell formed alike, without a branch on which are kept (a kept
      // cell's number, formed from the first value, is cleared by its bits); the
      // cell copied, the stores cannot alias it, and the uniform value's road
      // fixed for the row's loop.
      const auto form = [&](auto product) {
        for (long e = 0; e < row_cells; e++) {
          const PairCell p = pair[e];
          DTColumnCell *cell = place(p);
          const double va = numbers[p.start], vb = numbers[p.end];
          const double v =
              va + UniformOfFeatureDraw(x[kRingLength + feature_of[p.column]],
                                        decltype(product)::value) *
                       (vb - va);
          uint64_t bits;
          memcpy(&bits, &v, sizeof bits);
          bits &= 0ULL - static_cast<uint64_t>(p.rank < 0);
          cell->row = k;
          cell->rank = p.rank;
          memcpy(&cell->value, &bits, sizeof bits);
        }
      };
      if (by_product)
        form(std::true_type());
      else
        form(std::false_type());
      r->row_end[k] = r->row_first[k] + row_cells;
      continue;
    }
    ForEachColumnListedByTwo(c, ia, ib, [&](int j, int ra, int rb) {
      DTColumnCell &cell = cells[column_end[j]++];
      row_cells++;
      cell.row = k;
      if (DTRankKeptBetween(c, j, ra, rb)) {
        cell.rank = ra;
        cell.value = 0.0;
        return;
      }
      const int f = c->feature_of[j];
      cell.rank = kDTReadRank;
      cell.value =
          row ? row[f]
              : ListedInterpolated(c, a, z, f, j, ra, rb, plus_zero, x[kRingLength + f], by_product);
    });
    r->row_end[k] = r->row_first[k] + row_cells;
  }
}

void AdjustableRandomBalance(const GlobalParameters *params, double **data, int n, const double *w,
                             const int *labels, int n_features, double ***n_data, int **n_labels,
                             int *n_n, double **n_w, bool random_size,
                             RandomBalanceNeighbours *neighbours) {
  BalancedPlaces b;
  RandomBalancePlaces(params, data, n, w, labels, n_features, random_size, neighbours, &b);
  CopyPlaces(data, n_features, b, n_data, n_labels, n_n, n_w);
}

void RandomUndersamplePlaces(int n, const double *w, const int *labels, BalancedPlaces *b) {
  const ClassSplit s = SplitClasses(labels, n);
  const int n_m = static_cast<int>(s.minority.size());
  b->n_synthetic = 0;
  b->from.clear();
  b->to.clear();
  b->formed.clear();
  b->listed = false;
  // Without a minority instance every instance stays: an empty set helps no one.
  if (n_m == 0) {
    WholeSetPlaces(n, w, labels, b);
    NormalizeVector(b->weights.data(), n);
    return;
  }
  std::vector<int> majority = s.majority;
  RandomizeVector(majority.data(), static_cast<int>(majority.size()));
  b->origin.resize(2 * static_cast<size_t>(n_m));
  for (int j = 0; j < n_m; j++) {
    b->origin[j] = s.minority[j];
    b->origin[n_m + j] = majority[j];
  }
  b->labels.resize(b->origin.size());
  b->weights.resize(b->origin.size());
  for (int q = 0; q < 2 * n_m; q++) {
    b->labels[q] = labels[b->origin[q]];
    b->weights[q] = w[b->origin[q]];
  }
  NormalizeVector(b->weights.data(), 2 * n_m);
}

void WholeSetPlaces(int n, const double *w, const int *labels, BalancedPlaces *b) {
  b->origin.resize(n);
  for (int i = 0; i < n; i++) b->origin[i] = i;
  b->labels.assign(labels, labels + n);
  b->weights.assign(w, w + n);
  b->n_synthetic = 0;
  b->from.clear();
  b->to.clear();
  b->formed.clear();
  b->listed = false;
}

void RandomUndersample(double **data, int n, const double *w, const int *labels, int n_features,
                       double ***n_data, int **n_labels, int *n_n, double **n_w) {
  BalancedPlaces b;
  RandomUndersamplePlaces(n, w, labels, &b);
  CopyPlaces(data, n_features, b, n_data, n_labels, n_n, n_w);
}

EnsembleSet DrawFromPlaces(double **data, int n_features, BalancedPlaces *b, MemberArrays *m,
                           PlacesRound *r) {
  const int count = static_cast<int>(b->origin.size());
  r->place_rows.resize(count);
  for (int q = 0, t = 0; q < count; q++)
    r->place_rows[q] = b->origin[q] >= 0
                           ? data[b->origin[q]]
                           : b->synthetic.data() + static_cast<size_t>(t++) * n_features;
  const EnsembleSet places = {
      r->place_rows.data(), count, b->labels.data(), n_features, 2, nullptr, nullptr, nullptr};
  r->cdf.resize(count);
  RunningSums(b->weights.data(), r->cdf.data(), count);
  DrawMemberArrays(m, places, r->cdf.data());
  return places;
}

void FormDrawnSyntheticRows(double **data, int n_features,
                            const RandomBalanceNeighbours *neighbours, const MemberArrays &m,
                            BalancedPlaces *b) {
  // The synthetic places are the last n_synthetic, in the order of their rows.
  const int first = static_cast<int>(b->origin.size()) - b->n_synthetic;
  for (int k = 0; k < m.n; k++)
    if (m.source[k] >= first)
      FormSyntheticRow(data, n_features, neighbours, m.source[k] - first, b);
}

namespace {

// GivePlacesColumns over an index of the caller's instances drawn into m (r->sampled,
// in order) and the synthetic rows drawn (written, in place order) alone
// (ExtendDTColumnsOverHeld): the same members, their answers on s's instances kept
// through s's index. An empty set where no such index is formed (nothing handed).
EnsembleSet GivePlacesColumnsOverHeld(const EnsembleSet &s, const DTColumns *columns,
                                      const RandomBalanceNeighbours *neighbours, BalancedPlaces *b,
                                      MemberArrays *m, PlacesRound *r) {
  const int n = s.n;
  r->held.clear();
  r->extended_rows.clear();
  r->extended_labels.clear();
  for (int i = 0; i < n; i++)
    if (r->sampled[i]) {
      r->held.push_back(i);
      r->extended_rows.push_back(s.data[i]);
      r->extended_labels.push_back(s.labels[i]);
    }
  const int n_held = static_cast<int>(r->held.size());
  r->extended_from.clear();
  r->extended_to.clear();
  // Each drawn place's instance here: a drawn instance of s at its rank among
  // those drawn, a synthetic row after them.
  r->place_of.resize(r->instance_of.size());
  const int count = static_cast<int>(b->origin.size());
  for (int q = 0, t = -1; q < count; q++) {
    t += b->origin[q] < 0;
    const int i = r->instance_of[q];
    if (i >= 0) {
      r->place_of[q] = r->sampled[i]
                           ? static_cast<int>(std::lower_bound(r->held.begin(), r->held.end(), i) -
                                              r->held.begin())
                           : -1;
      continue;
    }
    r->place_of[q] = -1;
    if (i != -2) continue;
    FormSyntheticRow(s.data, s.n_features, neighbours, t, b);
    r->place_of[q] = static_cast<int>(r->extended_rows.size());
    r->extended_rows.push_back(r->place_rows[q]);
    r->extended_labels.push_back(b->labels[q]);
    r->extended_from.push_back(b->from[t]);
    r->extended_to.push_back(b->to[t]);
  }
  const EnsembleSet extended = {r->extended_rows.data(),
                                static_cast<int>(r->extended_rows.size()),
                                r->extended_labels.data(),
                                s.n_features,
                                2,
                                nullptr,
                                nullptr,
                                nullptr};
  DTColumns *index =
      ExtendDTColumnsOverHeld(columns, r->held.data(), n_held, r->extended_rows.data() + n_held,
                              extended.n - n_held, r->extended_from.data(), r->extended_to.data());
  if (index == nullptr) return {nullptr, 0, nullptr, s.n_features, 2, nullptr, nullptr, nullptr};
  for (int k = 0; k < m->n; k++) SetMemberEntry(m, extended, k, r->place_of[m->source[k]]);
  GiveMemberColumnsAnswering(*m, extended, index, s, columns);
  return extended;
}

}  // namespace

EnsembleSet GivePlacesColumns(const EnsembleSet &s, const DTColumns *columns,
                              const RandomBalanceNeighbours *neighbours, BalancedPlaces *b,
                              MemberArrays *m, PlacesRound *r) {
  double **data = s.data;
  const int n = s.n, n_features = s.n_features;
  const int count = static_cast<int>(b->origin.size());
  // The caller's instances, then the synthetic ones drawn, in place order: the
  // others need no place in the index.
  r->instance_of.assign(b->origin.begin(), b->origin.end());
  r->sampled.assign(n, 0);
  bool any_synthetic = false;
  for (int k = 0; k < m->n; k++) {
    const int q = m->source[k];
    if (r->instance_of[q] < 0) {
      r->instance_of[q] = -2;
      any_synthetic = true;
    } else {
      r->sampled[r->instance_of[q]] = 1;
    }
  }
  // Copies of the caller's instances alone: its own index serves.
  if (!any_synthetic) {
    for (int k = 0; k < m->n; k++) SetMemberEntry(m, s, k, r->instance_of[m->source[k]]);
    ShareMemberColumns(*m, s);
    return s;
  }
  // Without per-instance entries every column's ranks are written for every
  // instance of the index: one of the caller's drawn instances and the synthetic
  // rows alone (a round draws a fraction of the caller's set, boosting's weights
  // leaning on few instances) rather than all.
  if (places_index_over_held && columns->default_rank == nullptr) {
    const EnsembleSet held = GivePlacesColumnsOverHeld(s, columns, neighbours, b, m, r);
    if (held.n > 0) return held;
  }
  r->extended_rows.assign(data, data + n);
  r->extended_labels.assign(s.labels, s.labels + n);
  // A synthetic row lies between the two rows it was drawn from: its ranks are
  // theirs wherever they hold the same value. Where the index reads a row only
  // at the columns its ends list, those cells are formed instead of the row
  // (the tree reads the index alone).
  const bool by_cells = synthetic_rows_give_cells && b->listed && DTColumnsExtendByCells(columns);
  r->extended_from.clear();
  r->extended_to.clear();
  r->extended_synthetic.clear();
  r->cell_start.clear();
  long n_cells = 0;
  for (int q = 0, t = -1; q < count; q++) {
    t += b->origin[q] < 0;
    if (r->instance_of[q] != -2) continue;
    r->instance_of[q] = static_cast<int>(r->extended_rows.size());
    if (by_cells && synthetic_cells_by_column) {
      // Their cells are found once every row drawn is known.
    } else if (by_cells) {
      // Room for a cell per entry of either end.
      const long *listed = columns->entry_start;
      const long room = n_cells + listed[b->from[t] + 1] - listed[b->from[t]] +
                        listed[b->to[t] + 1] - listed[b->to[t]];
      if (static_cast<long>(r->cells.size()) < room) r->cells.resize(2 * static_cast<size_t>(room));
      r->cell_start.push_back(n_cells);
      n_cells += SyntheticRowCells(data, n_features, neighbours, t, *b, r->cells.data() + n_cells);
    } else {
      FormSyntheticRow(data, n_features, neighbours, t, b);
    }
    r->extended_rows.push_back(r->place_rows[q]);
    r->extended_labels.push_back(b->labels[q]);
    r->extended_from.push_back(b->from[t]);
    r->extended_to.push_back(b->to[t]);
    r->extended_synthetic.push_back(t);
  }
  r->cell_start.push_back(n_cells);
  const EnsembleSet extended = {r->extended_rows.data(),
                                static_cast<int>(r->extended_rows.size()),
                                r->extended_labels.data(),
                                n_features,
                                2,
                                nullptr,
                                nullptr,
                                nullptr};
  for (int k = 0; k < m->n; k++) SetMemberEntry(m, extended, k, r->instance_of[m->source[k]]);
  // The index is the member's alone: its columns' ranks are written only where
  // the tree reads them (a tree that scans its nodes' entries reads those of the
  // columns it cuts on), and only the sampled caller's instances list their
  // entries.
  if (by_cells && synthetic_cells_by_column)
    SyntheticColumnCells(data, n_features, neighbours, *b, r);
  DTColumns *index =
      by_cells && synthetic_cells_by_column
          ? ExtendDTColumnsForTreeByColumnCells(
                columns, extended.n - n, r->column_cells.data(), r->column_first.data(),
                r->column_end.data(), r->row_first.data(), r->row_end.data(), r->sampled.data())
      : by_cells ? ExtendDTColumnsForTreeByCells(columns, extended.n - n, r->cells.data(),
                                                 r->cell_start.data(), r->sampled.data())
                 : ExtendDTColumnsForTree(columns, r->extended_rows.data() + n, extended.n - n,
                                          r->extended_from.data(), r->extended_to.data(),
                                          r->sampled.data());
  // Without an index the member reads the rows.
  if (by_cells && index == nullptr)
    for (const int t : r->extended_synthetic) FormSyntheticRow(data, n_features, neighbours, t, b);
  GiveMemberColumns(*m, extended, index);
  return extended;
}

namespace {

// The powers of one base, the last few exponents' kept by their bits.
class PowersOf {
 public:
  explicit PowersOf(double base) : base_(base) {}
  double Of(double exponent) {
    uint64_t bits;
    memcpy(&bits, &exponent, sizeof bits);
    Kept &k = kept_[(bits * 0x9E3779B97F4A7C15ULL) >> (64 - kBits)];
    if (!k.valid || k.bits != bits) k = {bits, std::pow(base_, exponent), true};
    return k.power;
  }

 private:
  static constexpr int kBits = 3;
  struct Kept {
    uint64_t bits;
    double power;
    bool valid;
  };
  double base_;
  Kept kept_[1 << kBits] = {};
};

}  // namespace

BoostEnsemble *TrainRBBoost(const GlobalParameters *params, double **data, int n, const int *labels,
                            int n_features, int n_classes, int **sparse, const int *subset,
                            const int *features) {
  RefuseUnlessTwoClasses(n_classes, "TrainRBBoost only valid for two class problems");
  RefuseSparseData(sparse, "Sparse format for TrainRBBoost method");
  RefusePartialInstanceMask(subset, n, "TrainRBBoost for subset selection");
  RefusePartialFeatureMask(features, n_features, "TrainRBBoost for subspace selection");
  BoostEnsemble *boost = NewBoostEnsemble(
      params->ensemble_size, params->multi_classifier_base_learner, "TrainRBBoost", "boost");
  // No instance: no member can learn anything, the record stays empty.
  if (n <= 0) boost->T = 0;
  if (boost->T <= 0) return boost;
  double *w;
  AllocateOrExit(&w, static_cast<uint32_t>(n), "TrainRBBoost", "w");
  for (int i = 0; i < n; i++) w[i] = 1.0 / n;
  // The members are applied to the caller's set, without masks (every one passed).
  const EnsembleSet set = {data, n, labels, n_features, 2, nullptr, nullptr, nullptr};
  std::vector<int> classes(n);
  std::vector<double> p(2 * static_cast<size_t>(n));
  // Every round balances the same rows: each row's SMOTE neighbours are searched once,
  // walked from the distances between the rows, computed and ordered once for every
  // label's set under binary relevance.
  // The rows are only read: the distances and the members' column index are held
  // by one fingerprint of the set.
  const SharedSetTold told = TellSharedSetFingerprint(set);
  HeldDistances held = HoldDistances(set);
  RandomBalanceNeighbours neighbours;
  neighbours.order = held.order;
  // A round's set repeats rows of the caller's and adds synthetic ones: tree members
  // read the caller's column index (shared by every label of binary relevance)
  // extended by the synthetic rows alone, instead of an index of a copied set.
  const int base = boost->base;
  DTColumns *columns = TreeMembersReadColumns(params, base, n) ? HoldSharedColumns(set) : nullptr;
  MemberArrays drawn{};
  if (columns) AllocateMemberSample(&drawn, set, n, "TrainRBBoost");
  // Synthetic rows differ from their first end only where one of the ends lists an
  // entry of the index.
  neighbours.columns = columns;
  const uint64_t *minus_zero =
      columns && minus_zeros_held_for_set ? HoldMinusZeros(set) : nullptr;
  neighbours.minus_zero = minus_zero;
  BalancedPlaces b;
  // Only the synthetic rows drawn into a round's sample are read: the others are
  // never written.
  b.defer = columns != nullptr;
  // The rounds draw rows between the same pairs of ends again and again.
  KeptPairCells *const outer_pair_cells = kept_pair_cells;
  kept_pair_cells = outer_pair_cells ? nullptr : &thread_pair_cells;
  if (kept_pair_cells) kept_pair_cells->Clear();
  PlacesRound round;
  for (int t = 0; t < boost->T; t++) {
    if (columns) {
      RandomBalancePlaces(params, data, n, w, labels, n_features, true, &neighbours, &b);
      DrawFromPlaces(data, n_features, &b, &drawn, &round);
      const EnsembleSet extended = GivePlacesColumns(set, columns, &neighbours, &b, &drawn, &round);
      TrainMember(params, base, drawn, extended, &boost->bcs[t], nullptr);
    } else {
      double **b_data;
      int *b_labels, b_n;
      double *b_w;
      AdjustableRandomBalance(params, data, n, w, labels, n_features, &b_data, &b_labels, &b_n,
                              &b_w, true, &neighbours);
      const EnsembleSet balanced = {b_data, b_n, b_labels, n_features, 2, nullptr, nullptr, nullptr};
      MemberArrays m{};
      AllocateMemberArrays(&m, balanced, "TrainRBBoost");
      double *cdf;
      AllocateOrExit(&cdf, static_cast<uint32_t>(b_n), "TrainRBBoost", "cdf");
      RunningSums(b_w, cdf, b_n);
      DrawMemberArrays(&m, balanced, cdf);
      TrainMember(params, base, m, balanced, &boost->bcs[t], nullptr);
      FREE(cdf);
      FreeMemberArrays(&m);
      FREE(b_labels);
      FREE(b_w);
      FreeScalarMatrix(&b_data, b_n);
    }
    // The members grown over the extended index have kept their answers on the
    // caller's instances, the first of the extended set.
    if (columns) {
      KeptMemberAnswers(params, base, &boost->bcs[t], drawn, set, classes.data(), p.data());
      // Released before the next round's index is built: two of them at once would
      // set every thread's peak of memory.
      GiveMemberColumns(drawn, set, nullptr);
    } else {
      MemberAnswers(params, base, &boost->bcs[t], set, classes.data(), p.data());
    }
    double e = 0.0;
    for (int i = 0; i < n; i++) {
      const int y = labels[i] == 1;
      // Over every instance and halved: summed over the misclassified ones only and
      // whole, a crisp member's loss is twice its error, so a member right on 70%
      // of the weight would count as worse than chance and the update would raise
      // the weights of the instances it gets right.
      e += 0.5 * (1.0 - p[2 * i + y] + p[2 * i + 1 - y]) * w[i];
    }
    const double beta =
        e < 1.0 ? AssignWithinBoundsScalar(kBetaLow, e / (1.0 - e), kBetaHigh) : kBetaHigh;
    boost->alpha[t] = e <= kPerfectError ? params->boosting_maximum_alpha
                      : e >= 0.5         ? params->boosting_minimum_alpha
                                         : ClampAlpha(params, 1.0 / beta);
    // A tree member's scores take a few values, one per leaf: the power of each
    // exponent met lately is taken again rather than computed (the same bits).
    PowersOf powers(beta);
    const bool reused = weight_powers_reused;
    for (int i = 0; i < n; i++) {
      const int y = labels[i] == 1;
      const double exponent = 0.5 * (1.0 + p[2 * i + y] - p[2 * i + 1 - y]);
      w[i] *= reused ? powers.Of(exponent) : std::pow(beta, exponent);
    }
    NormalizeVector(w, n);
  }
  if (kept_pair_cells) kept_pair_cells->Clear();
  kept_pair_cells = outer_pair_cells;
  if (columns) {
    FreeMemberArrays(&drawn);
    ReleaseSharedColumns();
  }
  ReleaseMinusZeros(minus_zero);
  ReleaseDistances(&held);
  RestoreSharedSetFingerprint(told);
  FREE(w);
  return boost;
}

// ---- The record of the learner table ----------------------------------------------

// A label's test rows walk the tree members a member at a time, as AdaBoost's do:
// a row at a time walked every member's nodes, which many labels' ensembles do
// not keep in cache.
static constexpr LearnerFamily RBBoostFamily() {
  LearnerFamily family = EnsembleFamily("RBBoost", TrainFrameLearner<TrainRBBoost>,
                                        VoteEnsembleOutput, VoteEnsembleMargin, FreeVoteEnsemble);
  family.two_class_rows = VoteEnsembleTwoClassOutputsOfRows;
  return family;
}

const LearnerFamily kRBBoostLearners = RBBoostFamily();
