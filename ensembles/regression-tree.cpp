// The regression tree of LogitBoost. A node's candidate cuts are scored from its
// weight totals T = (sum w, sum w y, sum w y^2) and running sums of one side of
// each cut, the other side being T minus them; a side's weighted squared error
// is sum w y^2 - (sum w y)^2 / sum w.
//
// Every feature keeps, sorted by (value, instance), only the instances whose
// value is not 0; the zeros of a node are the rest of its instances. A side that
// holds the zeros is always the one taken from T, so a cut costs only the
// entries of the other side: the left side summed upwards from the smallest
// value when no zero lies left of the cut, else the right side summed downwards
// from the largest. Sparse features thus cost their present values, never their
// absent ones.
//
// The instances are sorted by each candidate feature once per training set; a
// split partitions every feature's entries stably into the two children's
// ranges, so no node sorts again. Features of two values held by every
// instance (a standardised word's presence) are not partitioned at all: a node
// sums their lower run from its own instance list (SumLowerRuns), and only for
// the words that a bound from their exceptions' sums leaves possible choices
// (ScreenLowerRuns). Skipped work never changes a tree: a cut or a word is
// passed over only when its error is certainly above one already reached.
#include "ensembles/regression-tree.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "core/error.h"
#include "core/matrix.h"
#include "core/parameters.h"
#include "ensembles/members.h"
#include "ensembles/shared-set.h"
#include "trees/decision-tree.h"

int regression_tree_screening = 1;
int regression_tree_marks_from_bits = 1;
int regression_tree_open_in_zmm = 1;
int regression_tree_bounds_in_zmm = 1;
int regression_presort_by_fingerprint = 1;
int regression_tree_squares_when_asked = 1;

namespace {

// A weight total not above this leaves a side (or a set) without an error.
constexpr double kWeightMinimum = 1e-6;
// Features of at most this many distinct values (and few of them for their
// entries) are held as runs of values (RegressionTreeOrder::by_runs).
constexpr size_t kRunsMaximum = 64;
// Responses this close to the node's first one make the node a leaf.
constexpr double kResponseTolerance = 1e-4;

// The weight sums of a set of instances.
struct Sums {
  double w = 0.0, wy = 0.0, wy2 = 0.0;
};

// Each instance's terms w, w y and w y^2 (that is (w y) y), formed once per tree
// and kept side by side, as the sums read them.
struct Terms {
  std::vector<Sums> of;
  bool signed_weights = false;  // some weight is negative or not a number
  double reach = 0.0;           // the largest |response| (infinite for a NaN)
  void Fill(const double *responses, const double *weights, int n) {
    of.resize(n > 0 ? n : 1);
    signed_weights = false;
    reach = 0.0;
    for (int k = 0; k < n; k++) {
      Sums &t = of[k];
      t.w = weights ? weights[k] : 1.0;
      signed_weights |= !(t.w >= 0.0);
      const double r = std::fabs(responses[k]);
      reach = r <= reach ? reach : (r == r ? r : HUGE_VAL);
      t.wy = t.w * responses[k];
      t.wy2 = t.wy * responses[k];
    }
  }
};

Sums TotalsOf(const Terms &t, const int *list, int count) {
  Sums s;
  for (int i = 0; i < count; i++) {
    const Sums &term = t.of[list[i]];
    s.w += term.w;
    s.wy += term.wy;
    s.wy2 += term.wy2;
  }
  return s;
}

// The weighted squared error of a side around its weighted mean, times its
// weight (cancellation may leave a tiny negative: 0).
inline double SideSSE(double w, double wy, double wy2) {
  const double e = wy2 - wy * wy / w;
  return e > 0.0 ? e : 0.0;
}

// The weighted squared error of a split times the node's weight; kRegressionNoSplit
// for a side without weight.
inline double SplitSSE(double lw, double lwy, double lwy2, double rw, double rwy, double rwy2) {
  const double e = SideSSE(lw, lwy, lwy2) + SideSSE(rw, rwy, rwy2);
  return lw <= kWeightMinimum || rw <= kWeightMinimum ? kRegressionNoSplit : e;
}

double WeightOf(const double *weights, int i) { return weights ? weights[i] : 1.0; }

// The weighted mean of the listed responses (the first count without a list):
// the least-squares estimate of the weighted instances. A set without weight
// (every weight trimmed to 0) takes the plain mean, and no instance 0.
double NodeMean(const double *responses, const int *list, int count, const double *weights) {
  if (count <= 0) return 0.0;
  double sum = 0.0, swy = 0.0, sw = 0.0;
  for (int i = 0; i < count; i++) {
    const int k = list ? list[i] : i;
    const double w = WeightOf(weights, k);
    sum += responses[k];
    swy += w * responses[k];
    sw += w;
  }
  return weights && sw > kWeightMinimum ? swy / sw : sum / count;
}

// Running sums of a feature's entries, upwards (up[m]: the first m entries) and
// downwards (down[m]: the entries m .. end), and the split errors of many cuts.
struct CutScratch {
  std::vector<double> uw, uwy, uwy2, dw, dwy, dwy2, error;
  std::vector<double> run_values;  // ScoreFewValues's runs
  std::vector<int> run_counts;
  void Resize(int count) {
    const size_t size = static_cast<size_t>(count > 0 ? count : 0) + 1;
    for (std::vector<double> *v : {&uw, &uwy, &uwy2, &dw, &dwy, &dwy2, &error}) v->resize(size);
  }
};

// The split error of the cut after the first m entries: the left side summed
// upwards, the right side T minus it (ScoreFeature's `upward`).
inline double UpwardError(const double *uw, const double *uwy, const double *uwy2, const Sums &T,
                          int m) {
  return SplitSSE(uw[m], uwy[m], uwy2[m], T.w - uw[m], T.wy - uwy[m], T.wy2 - uwy2[m]);
}

#ifdef __SSE2__
// SplitSSE of two cuts, their left sides' sums lane by lane (the same
// operations on each lane, so the same values).
inline __m128d SplitErrorsTwo(__m128d lw, __m128d lwy, __m128d lwy2, const Sums &T) {
  const __m128d zero = _mm_setzero_pd(), minimum = _mm_set1_pd(kWeightMinimum);
  const __m128d rw = _mm_sub_pd(_mm_set1_pd(T.w), lw), rwy = _mm_sub_pd(_mm_set1_pd(T.wy), lwy),
                rwy2 = _mm_sub_pd(_mm_set1_pd(T.wy2), lwy2);
  // SideSSE: wy2 - wy * wy / w, at least 0 (max_pd(e, 0) is e > 0 ? e : 0).
  const __m128d el = _mm_max_pd(_mm_sub_pd(lwy2, _mm_div_pd(_mm_mul_pd(lwy, lwy), lw)), zero);
  const __m128d er = _mm_max_pd(_mm_sub_pd(rwy2, _mm_div_pd(_mm_mul_pd(rwy, rwy), rw)), zero);
  const __m128d e = _mm_add_pd(el, er);
  const __m128d light = _mm_or_pd(_mm_cmple_pd(lw, minimum), _mm_cmple_pd(rw, minimum));
  return _mm_or_pd(_mm_and_pd(light, _mm_set1_pd(kRegressionNoSplit)), _mm_andnot_pd(light, e));
}
#endif

// UpwardError for m = begin .. end - 1 into error[m], two cuts at a time where
// the processor has SSE2 (the same operations on each lane, so the same values;
// the compiler keeps the scalar loop, whose comparisons might trap, unvectorised).
void UpwardErrors(const double *uw, const double *uwy, const double *uwy2, const Sums &T, int begin,
                  int end, double *error) {
  int m = begin;
#ifdef __SSE2__
  for (; m + 1 < end; m += 2)
    _mm_storeu_pd(error + m, SplitErrorsTwo(_mm_loadu_pd(uw + m), _mm_loadu_pd(uwy + m),
                                            _mm_loadu_pd(uwy2 + m), T));
#endif
  for (; m < end; m++) error[m] = UpwardError(uw, uwy, uwy2, T, m);
}

// UpwardErrors over n cuts whose left sums of w and w y lie side by side in
// sab (a, b pairs) and whose sums of w y^2 are in sc, into error[0 .. n - 1].
void UpwardErrorsPacked(const double *sab, const double *sc, const Sums &T, int n, double *error) {
  int i = 0;
#ifdef __SSE2__
  for (; i + 1 < n; i += 2) {
    const __m128d x = _mm_loadu_pd(sab + 2 * i), y = _mm_loadu_pd(sab + 2 * i + 2);
    _mm_storeu_pd(error + i, SplitErrorsTwo(_mm_unpacklo_pd(x, y), _mm_unpackhi_pd(x, y),
                                            _mm_loadu_pd(sc + i), T));
  }
#endif
  for (; i < n; i++) {
    const double a = sab[2 * i], b = sab[2 * i + 1], c = sc[i];
    error[i] = SplitSSE(a, b, c, T.w - a, T.wy - b, T.wy2 - c);
  }
}

// The split error of the cut between a side of sums (w, wy, wy2) and the rest of
// the node (T minus them): SplitSSE(w, wy, wy2, T.w - w, T.wy - wy, T.wy2 - wy2),
// kRegressionNoSplit when `tied` (no cut between equal values). Where the
// processor has SSE2 both sides' divisions share one instruction, each lane
// doing what SideSSE does (so the same value).
inline double CutError(double w, double wy, double wy2, const Sums &T, bool tied) {
#ifdef __SSE2__
  const __m128d W = _mm_set_pd(T.w - w, w), WY = _mm_set_pd(T.wy - wy, wy),
                WY2 = _mm_set_pd(T.wy2 - wy2, wy2);
  const __m128d S =
      _mm_max_pd(_mm_sub_pd(WY2, _mm_div_pd(_mm_mul_pd(WY, WY), W)), _mm_setzero_pd());
  const double e = _mm_cvtsd_f64(S) + _mm_cvtsd_f64(_mm_unpackhi_pd(S, S));
  const bool light = w <= kWeightMinimum || T.w - w <= kWeightMinimum;
  return tied || light ? kRegressionNoSplit : e;
#else
  return tied ? kRegressionNoSplit : SplitSSE(w, wy, wy2, T.w - w, T.wy - wy, T.wy2 - wy2);
#endif
}

// The lowest error of a group of cuts and the position it is first found at (-1
// when no cut of the group has an error below kRegressionNoSplit).
struct Lowest {
  double error = kRegressionNoSplit;
  int position = -1;
};

// UpwardPass::Open's factors of a node's sum of w y^2 and of a cut's
// quotient: 16 and 32 units of rounding off 1.
constexpr double kCutLow = 1.0 - 16.0 * 0x1p-53, kCutHigh = 1.0 + 32.0 * 0x1p-53;

#if defined(__x86_64__) && defined(__GNUC__)
// UpwardPass::Open four cuts at a time where the processor has AVX2 (chosen
// when the program runs), over the first n - n % 4 cuts of sab; returns their
// number. Each lane does what Open's scalar test does, so the same bits.
__attribute__((target("avx2"))) int OpenAvx2(const double *sab, int n, double W, double Y,
                                             double H, uint32_t *open) {
  const __m256d w4 = _mm256_set1_pd(W), y4 = _mm256_set1_pd(Y), h4 = _mm256_set1_pd(H);
  const __m256d high = _mm256_set1_pd(kCutHigh);
  int i = 0;
  uint32_t closed = 0;  // by four cuts, in the lanes' order
  for (; i + 3 < n; i += 4) {
    const __m256d p = _mm256_loadu_pd(sab + 2 * i), q = _mm256_loadu_pd(sab + 2 * i + 4);
    // Lanes hold cuts i, i + 2, i + 1, i + 3.
    const __m256d a = _mm256_unpacklo_pd(p, q), b = _mm256_unpackhi_pd(p, q);
    const __m256d r = _mm256_sub_pd(w4, a), s = _mm256_sub_pd(y4, b);
    const __m256d N = _mm256_add_pd(_mm256_mul_pd(_mm256_mul_pd(b, b), r),
                                    _mm256_mul_pd(_mm256_mul_pd(s, s), a));
    const __m256d out = _mm256_cmp_pd(_mm256_mul_pd(h4, _mm256_mul_pd(a, r)),
                                      _mm256_mul_pd(N, high), _CMP_GT_OQ);
    closed |= static_cast<uint32_t>(_mm256_movemask_pd(out)) << i;
  }
  // The middle two bits of every four trade places, then the open ones are
  // those not closed.
  const uint32_t swap = (closed ^ (closed >> 1)) & 0x22222222u;
  closed ^= swap | (swap << 1);
  *open |= ~closed & (i < 32 ? (1u << i) - 1u : ~0u);
  return i;
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
// OpenAvx2 eight cuts at a time, where the processor has AVX-512 (chosen when
// the program runs): each lane does what a lane of OpenAvx2 does, so the same
// bits, read in the cuts' order.
__attribute__((target("avx512f"))) int OpenAvx512(const double *sab, int n, double W, double Y,
                                                  double H, uint32_t *open) {
  const __m512d w8 = _mm512_set1_pd(W), y8 = _mm512_set1_pd(Y), h8 = _mm512_set1_pd(H);
  const __m512d high = _mm512_set1_pd(kCutHigh);
  const __m512i even = _mm512_set_epi64(14, 12, 10, 8, 6, 4, 2, 0);
  const __m512i odd = _mm512_set_epi64(15, 13, 11, 9, 7, 5, 3, 1);
  int i = 0;
  uint32_t closed = 0;
  for (; i + 7 < n; i += 8) {
    const __m512d p = _mm512_loadu_pd(sab + 2 * i), q = _mm512_loadu_pd(sab + 2 * i + 8);
    const __m512d a = _mm512_permutex2var_pd(p, even, q), b = _mm512_permutex2var_pd(p, odd, q);
    const __m512d r = _mm512_sub_pd(w8, a), s = _mm512_sub_pd(y8, b);
    // The sum with its rounding named (to nearest, as every other operation
    // here), so that it is never fused with a product: each rounds alone.
    const __m512d N = _mm512_maskz_add_round_pd(0xff, _mm512_mul_pd(_mm512_mul_pd(b, b), r),
                                                _mm512_mul_pd(_mm512_mul_pd(s, s), a),
                                                _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const __mmask8 out = _mm512_cmp_pd_mask(_mm512_mul_pd(h8, _mm512_mul_pd(a, r)),
                                            _mm512_mul_pd(N, high), _CMP_GT_OQ);
    closed |= static_cast<uint32_t>(out) << i;
  }
  *open |= ~closed & (i < 32 ? (1u << i) - 1u : ~0u);
  return i;
}

// Whether the processor has AVX2, asked once.
const bool kHasAvx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
const bool kHasAvx512 = (__builtin_cpu_init(), __builtin_cpu_supports("avx512f"));
#endif

// Cuts are weighed in blocks of this many (UpwardPass).
constexpr int kBoundBlock = 32;

// Sums the terms of the first `count` entries upwards into *up and finds the
// lowest error among the cuts after entries m = 1 .. count - 1 (the left side
// the first m entries) between distinct values, the first of equal ones, in the
// pass that forms the running sums (which are never stored).
// The state of UpwardLowest over one feature, so that two features' passes
// may run side by side (UpwardLowestTwo).
//
// The cuts come in blocks: the sums of a block's cuts are gathered first, and
// once an error is reached only the cuts whose lower bound (Open) is not above
// the lowest error so far have their errors formed (with weights not negative,
// see Terms::signed_weights). Every cut passed over has an error above the
// lowest so far, so neither the winner nor a tie among equal errors changes.
struct UpwardPass {
  const int *ids = nullptr;
  const double *v = nullptr;  // NULL: the entries' values are read from the rows
  int count = 0;
  const Sums *T = nullptr;
  double a = 0.0, b = 0.0, c = 0.0;
  Lowest low;
  bool bound = false;  // cuts may be passed over
  // An error reached by a feature weighed before this one (ties going to the
  // earlier): cuts above it cannot be chosen, so blocks above it are passed
  // over too. The lowest error found is then exact whenever it is at most this.
  double reached = kRegressionNoSplit;
  // The gathered cuts' left sums: w and w y side by side, w y^2.
  alignas(16) double sab[2 * kBoundBlock];
  double sc[kBoundBlock];
  // Where v is NULL: the rows and the feature the values come from.
  double **rows = nullptr;
  int **sparse = nullptr;
  int feature = -1;
  // Where `squares_asked`, the gathers leave the sum of w y^2 alone: nearly
  // every block's bound passes its cuts over without it, so it is summed (in
  // the same order, each entry once) only up to a block whose errors are
  // formed (Squares), c then holding the first c_at entries' sum.
  const Sums *of = nullptr;
  int c_at = 0;
  bool squares_asked = false;
  UpwardPass() = default;
  UpwardPass(const int *ids_, const double *v_, int count_, const Sums &T_, const Terms &t)
      : ids(ids_),
        v(v_),
        count(count_),
        T(&T_),
        bound(!t.signed_weights && T_.w > 0.0 && T_.w < 1e100 && T_.wy2 > 1e-280 &&
              T_.wy2 < 1e280),
        of(t.of.data()) {
#ifdef __SSE2__
    squares_asked = regression_tree_squares_when_asked != 0;
#endif
    if (count > 0) Add(t, 0);
    c_at = count > 0 ? 1 : 0;
  }
  // Where squares_asked: sc of the gathered cuts after the first m0 .. m1 - 1
  // entries, the sum of w y^2 first brought up to entry m0.
  void Squares(int m0, int m1) {
    if (!squares_asked) return;
    double z = c;
    int m = c_at;
    for (; m < m0; m++) z += of[ids[m]].wy2;
    for (int i = 0; m < m1; m++, i++) {
      sc[i] = z;
      z += of[ids[m]].wy2;
    }
    c = z;
    c_at = m;
  }
  void Add(const Terms &t, int m) {
    const Sums &term = t.of[ids[m]];
    a += term.w;
    b += term.wy;
    c += term.wy2;
  }
  // Keeps the sums of the cuts after the first m0 .. m1 - 1 entries, each
  // before entry m joins the sums (held in locals, which the terms' loads
  // cannot alias).
  void Gather(const Terms &t, int m0, int m1) { GatherGroup<1>(t, this, m0, m1); }
  // Gather for n passes side by side (an array of them), each lane of a pair
  // of sums w and w y adding what the scalar sum adds.
  template <int n>
  static void GatherGroup(const Terms &t, UpwardPass *p, int m0, int m1) {
    const Sums *of = t.of.data();
#ifdef __SSE2__
    __m128d ab[n];
    double c[n];
    // The passes' entries in locals, which the stores of the sums cannot change.
    const int *ids[n];
    if (p[0].squares_asked) {
#pragma GCC unroll 4
      for (int k = 0; k < n; k++) ab[k] = _mm_set_pd(p[k].b, p[k].a), ids[k] = p[k].ids;
      for (int m = m0, i = 0; m < m1; m++, i++) {
#pragma GCC unroll 4
        for (int k = 0; k < n; k++) {
          _mm_store_pd(p[k].sab + 2 * i, ab[k]);
          ab[k] = _mm_add_pd(ab[k], _mm_loadu_pd(&of[ids[k][m]].w));
        }
      }
#pragma GCC unroll 4
      for (int k = 0; k < n; k++) {
        p[k].a = _mm_cvtsd_f64(ab[k]);
        p[k].b = _mm_cvtsd_f64(_mm_unpackhi_pd(ab[k], ab[k]));
      }
      return;
    }
#pragma GCC unroll 4
    for (int k = 0; k < n; k++) ab[k] = _mm_set_pd(p[k].b, p[k].a), c[k] = p[k].c, ids[k] = p[k].ids;
    for (int m = m0, i = 0; m < m1; m++, i++) {
      // Unrolled, so that the sums stay in registers.
#pragma GCC unroll 4
      for (int k = 0; k < n; k++) {
        _mm_store_pd(p[k].sab + 2 * i, ab[k]);
        p[k].sc[i] = c[k];
        const Sums &term = of[ids[k][m]];
        ab[k] = _mm_add_pd(ab[k], _mm_loadu_pd(&term.w));
        c[k] += term.wy2;
      }
    }
#pragma GCC unroll 4
    for (int k = 0; k < n; k++) {
      p[k].a = _mm_cvtsd_f64(ab[k]);
      p[k].b = _mm_cvtsd_f64(_mm_unpackhi_pd(ab[k], ab[k]));
      p[k].c = c[k];
    }
#else
    for (int k = 0; k < n; k++) {
      double x = p[k].a, y = p[k].b, z = p[k].c;
      for (int m = m0, i = 0; m < m1; m++, i++) {
        p[k].sab[2 * i] = x, p[k].sab[2 * i + 1] = y, p[k].sc[i] = z;
        const Sums &term = of[p[k].ids[m]];
        x += term.w, y += term.wy, z += term.wy2;
      }
      p[k].a = x, p[k].b = y, p[k].c = z;
    }
#endif
  }
  // The value of entry m.
  double Value(int m) const {
    if (v) return v[m];
    return sparse ? DTFeatureValue(rows[ids[m]], sparse[ids[m]], feature) : rows[ids[m]][feature];
  }
  // The gathered cut i's split error.
  double CutError(int i) const {
    const double a = sab[2 * i], b = sab[2 * i + 1], c = sc[i];
    return SplitSSE(a, b, c, T->w - a, T->wy - b, T->wy2 - c);
  }
  // A bit for each of the n gathered cuts whose error may be at most
  // `ceiling`: all but those whose bound is above it. With W, Y, Q the node's
  // totals and (a, b, c) a cut's left sums (those CutError takes), exactly
  //   X = (c - b^2 / a) + ((Q - c) - (Y - b)^2 / (W - a))
  //     = Q - (b^2 / a + (Y - b)^2 / (W - a)),
  // free of c. A cut whose a or W - a (rounded) is not above kWeightMinimum
  // splits nothing. For the others, every operation of SplitSSE rounds by at
  // most a unit u of its result and taking the larger of 0 and a side's error
  // only raises it, so CutError is at least
  //   X - u (7.01 (b^2 / a + (Y - b)^2 / (W - a)) + 3.01 (c + |Q - c|)),
  // where 0 <= c <= Q (1 + 2.01 count u) (the weights are not negative). The
  // quotient q = N / D, N = b^2 r + s^2 a and D = a r formed in doubles
  // (r = W - a and s = Y - b rounded), is b^2 / a + (Y - b)^2 / (W - a)
  // within 7.1 units of it, as long as no product falls below the normal
  // doubles or beyond them (Q within 1e-280 .. 1e280 and W below 1e100; an
  // infinite N or one not a number passes nothing over). So CutError is at
  // least Q (1 - 6.1 u) - q (1 + 14.3 u), and above `ceiling` where
  // (Q (1 - 6.1 u) - ceiling) D > N (1 + 14.3 u). That holds where the
  // rounded H D is above N kCutHigh rounded, H = Q kCutLow - ceiling rounded:
  // H is at most (Q (1 - 14.9 u) - ceiling) (1 + u), each product is within
  // a unit of it, and kCutHigh (1 - u) / (1 + u)^2 is above 1 + 28.9 u. Where
  // H or D is not above 0 nothing is passed over (a cut with D not above 0
  // splits nothing: a side without weight).
  uint32_t Open(int n, double ceiling) const {
    const double W = T->w, Y = T->wy;
    const double H = T->wy2 * kCutLow - ceiling;
    uint32_t open = 0;
    int i = 0;
#if defined(__x86_64__) && defined(__GNUC__)
    if (kHasAvx512 && regression_tree_open_in_zmm)
      i = OpenAvx512(sab, n, W, Y, H, &open);
    else if (kHasAvx2)
      i = OpenAvx2(sab, n, W, Y, H, &open);
#endif
    for (; i < n; i++) {
      const double a = sab[2 * i], b = sab[2 * i + 1];
      const double r = W - a, s = Y - b;
      if (!(H * (a * r) > (b * b * r + s * s * a) * kCutHigh)) open |= 1u << i;
    }
    return open;
  }
  // Takes the first cut of the least error below the lowest so far among those
  // of `open` (error[i] for every cut when `error`, else formed here), unless
  // it lies between equal values: then the next such cut.
  void Take(int m0, int n, uint32_t open, double *error) {
    double own[kBoundBlock];
    if (!error) {
      // Only the open cuts' errors, in ascending order (the others count as
      // kRegressionNoSplit, which is never below the lowest so far).
      for (uint32_t bits = open; bits; bits &= bits - 1) {
        const int i = __builtin_ctz(bits);
        own[i] = CutError(i);
      }
      error = own;
    }
    open &= n < 32 ? (1u << n) - 1u : ~0u;
    for (;;) {
      double e = low.error;
      int at = -1;
      for (uint32_t bits = open; bits; bits &= bits - 1) {
        const int i = __builtin_ctz(bits);
        if (error[i] < e) e = error[i], at = i;
      }
      if (at < 0) return;
      if (Value(m0 + at - 1) != Value(m0 + at)) {
        low.error = e;
        low.position = m0 + at;
        return;
      }
      open &= ~(1u << at);
    }
  }
  // Weighs the gathered cuts after the first m0 .. m1 - 1 entries: all of them
  // until an error is reached, then only those whose bound leaves them open.
  void Settle(int m0, int m1) {
    const int n = m1 - m0;
    const double ceiling = std::min(low.error, reached);
    if (bound && ceiling < kRegressionNoSplit) {
      const uint32_t open = Open(n, ceiling);
      if (open) {
        Squares(m0, m1);
        Take(m0, n, open, nullptr);
      }
      return;
    }
    Squares(m0, m1);
    double error[kBoundBlock];
    UpwardErrorsPacked(sab, sc, *T, n, error);
    Take(m0, n, ~0u, error);
  }
  // The cuts after the first m0 .. m1 - 1 entries, block by block.
  void Run(const Terms &t, int m0, int m1) {
    for (int m = m0; m < m1; m += kBoundBlock) {
      const int end = std::min(m + kBoundBlock, m1);
      Gather(t, m, end);
      Settle(m, end);
    }
  }
};

Lowest UpwardLowest(const int *ids, const double *v, int count, const Sums &T, const Terms &t,
                    Sums *up) {
  UpwardPass pass(ids, v, count, T, t);
  pass.Run(t, 1, count);
  pass.Squares(count, count);
  *up = {pass.a, pass.b, pass.c};
  return pass.low;
}

// UpwardLowest of n features side by side (none waits for its own previous
// sums), the passes p[0 .. n - 1] of one node's features, every one of its
// instances an entry. After each block every pass knows the lowest error the
// others have reached (an error some cut reaches, whichever feature's it is,
// rules out the blocks above it).
template <int n>
void UpwardLowestGroup(UpwardPass *p, const Terms &t) {
  const int count = p[0].count;
  for (int m = 1; m < count; m += kBoundBlock) {
    const int end = std::min(m + kBoundBlock, count);
    UpwardPass::GatherGroup<n>(t, p, m, end);
    double reached = p[0].reached;
    for (int k = 0; k < n; k++) {
      p[k].Settle(m, end);
      reached = std::min(reached, p[k].low.error);
    }
    for (int k = 0; k < n; k++) p[k].reached = std::min(p[k].reached, reached);
  }
}

// Sums the terms of entries end - 1 down to begin into *down and finds the lowest
// error among the cuts before entries m = begin + 1 .. end - 1 (the right side
// the entries m .. end - 1) between distinct values, the lowest m of equal
// errors, in the pass that forms the running sums.
Lowest DownwardLowest(const int *ids, const double *v, int begin, int end, const Sums &T,
                      const Terms &t, Sums *down) {
  Lowest low;
  double a = 0.0, b = 0.0, c = 0.0;
  for (int m = end - 1; m >= begin; m--) {
    const Sums &term = t.of[ids[m]];
    a += term.w;
    b += term.wy;
    c += term.wy2;
    if (m == begin) break;
    const double e = CutError(a, b, c, T, v[m - 1] == v[m]);
    if (e <= low.error && e < kRegressionNoSplit) {
      low.error = e;
      low.position = m;
    }
  }
  down->w = a;
  down->wy = b;
  down->wy2 = c;
  return low;
}

// The lowest split error (times the node's weight T.w) of one feature over a
// node, its cut into *cut (0 with kRegressionNoSplit when nothing splits). The
// node holds `zeros` instances of value 0 and the `nnz` entries `ids` of values
// `v`, ascending. Candidate cuts are the midpoints of neighbouring distinct
// values in ascending order; a cut takes every value at most itself leftwards
// (a midpoint rounded onto the upper value takes that value too), and of equal
// errors the first wins.
// The sums of the terms of a[0 .. na - 1] and of b[0 .. nb - 1], each summed
// upwards: the two running sums advance side by side, so that neither waits for
// its own previous addition as one alone would (each lane of a pair of w and
// w y adds what the scalar sum adds).
void SumTwo(const Terms &t, const int *a, int na, const int *b, int nb, Sums *sa, Sums *sb) {
  const int both = std::min(na, nb);
#ifdef __SSE2__
  __m128d A = _mm_setzero_pd(), B = _mm_setzero_pd();
  double A2 = 0.0, B2 = 0.0;
  int i = 0;
  for (; i < both; i++) {
    const Sums &x = t.of[a[i]], &y = t.of[b[i]];
    A = _mm_add_pd(A, _mm_loadu_pd(&x.w));
    A2 += x.wy2;
    B = _mm_add_pd(B, _mm_loadu_pd(&y.w));
    B2 += y.wy2;
  }
  for (int k = i; k < na; k++) {
    const Sums &x = t.of[a[k]];
    A = _mm_add_pd(A, _mm_loadu_pd(&x.w));
    A2 += x.wy2;
  }
  for (int k = i; k < nb; k++) {
    const Sums &y = t.of[b[k]];
    B = _mm_add_pd(B, _mm_loadu_pd(&y.w));
    B2 += y.wy2;
  }
  double pair[2];
  _mm_storeu_pd(pair, A);
  *sa = {pair[0], pair[1], A2};
  _mm_storeu_pd(pair, B);
  *sb = {pair[0], pair[1], B2};
#else
  (void)both;
  *sa = *sb = Sums();
  for (int i = 0; i < na; i++) {
    sa->w += t.of[a[i]].w;
    sa->wy += t.of[a[i]].wy;
    sa->wy2 += t.of[a[i]].wy2;
  }
  for (int i = 0; i < nb; i++) {
    sb->w += t.of[b[i]].w;
    sb->wy += t.of[b[i]].wy;
    sb->wy2 += t.of[b[i]].wy2;
  }
#endif
}

// ScoreFeature for a feature of few values whose midpoints never round, its
// entries of the node runs of the values value[0 .. R - 1] (ascending,
// distinct), count[q] entries of value[q]: the values are known from the
// counts and never read by entry, and the running sums are read only at the
// cuts, as they pass. The cuts of the positive values come from the largest
// downwards, so of equal errors there the later (lower) one wins. `first_sums`
// (or NULL) holds the sums of the first run's entries, summed upwards.
double ScoreRuns(const double *value, const int *count, int R, const int *ids, int nnz, int zeros,
                 const Sums &T, const Terms &t, const Sums *first_sums, double *cut) {
  *cut = 0.0;
  int first = 0, last = R - 1;
  while (first < R && count[first] == 0) first++;
  while (last >= 0 && count[last] == 0) last--;
  if (zeros == 0 ? nnz < 2 || first == last : nnz == 0) return kRegressionNoSplit;
  int negatives = 0;
  for (int q = first; q <= last && value[q] < 0.0; q++) negatives += count[q];
  auto add = [&](Sums &sums, int m) {
    const Sums &term = t.of[ids[m]];
    sums.w += term.w;
    sums.wy += term.wy;
    sums.wy2 += term.wy2;
  };
  // The next (previous) run holding entries after (before) run q.
  auto next = [&](int q) {
    for (q++; count[q] == 0; q++) {
    }
    return q;
  };
  auto previous = [&](int q) {
    for (q--; count[q] == 0; q--) {
    }
    return q;
  };
  double best = kRegressionNoSplit;
  Sums up;
  const int up_end = zeros == 0 ? nnz : negatives;
  for (int q = first, m = 0; m < up_end; q++) {
    if (count[q] == 0) continue;
    // Without zeros the last entry has no cut after it; with zeros the cut
    // after the last negative value is the one below 0.
    if (zeros == 0 && m + count[q] == nnz) break;
    if (q == first && first_sums) {
      up = *first_sums;
      m = count[q];
    } else {
      for (const int end = m + count[q]; m < end; m++) add(up, m);
    }
    const double e = SplitSSE(up.w, up.wy, up.wy2, T.w - up.w, T.wy - up.wy, T.wy2 - up.wy2);
    if (e < best) {
      best = e;
      *cut = m < up_end ? (value[q] + value[next(q)]) / 2.0 : (value[q] + 0.0) / 2.0;
    }
  }
  if (zeros == 0 || negatives == nnz) return best;
  Sums down;
  double low = kRegressionNoSplit, low_cut = 0.0;
  for (int q = last, m = nnz; m > negatives; q--) {
    if (count[q] == 0) continue;
    for (const int begin = m - count[q]; m > begin;) add(down, --m);
    const double e =
        SplitSSE(T.w - down.w, T.wy - down.wy, T.wy2 - down.wy2, down.w, down.wy, down.wy2);
    if (e <= low) {
      low = e;
      low_cut = m > negatives ? (value[previous(q)] + value[q]) / 2.0 : (0.0 + value[q]) / 2.0;
    }
  }
  if (low < best) {
    best = low;
    *cut = low_cut;
  }
  return best;
}

// ScoreRuns over the runs of equal values of v[0 .. nnz - 1], each run's end
// found by bisection.
double ScoreFewValues(const double *v, const int *ids, int nnz, int zeros, const Sums &T,
                      const Terms &t, CutScratch *s, double *cut) {
  s->run_values.clear();
  s->run_counts.clear();
  for (int m = 0; m < nnz;) {
    const int end = static_cast<int>(std::upper_bound(v + m, v + nnz, v[m]) - v);
    s->run_values.push_back(v[m]);
    s->run_counts.push_back(end - m);
    m = end;
  }
  return ScoreRuns(s->run_values.data(), s->run_counts.data(),
                   static_cast<int>(s->run_values.size()), ids, nnz, zeros, T, t, nullptr, cut);
}

// `many` says whether the feature has many distinct values (a quarter of its
// entries or more at the root): its errors are then formed for every position
// side by side, otherwise at its cuts only; both give the same errors.
// `exact` says that no two neighbouring distinct values of the feature at the
// root (0 among them) have a midpoint rounded onto the upper one, nor one beyond
// the doubles; neighbours in a node lie at least as far apart, so their
// midpoints never round either.
double ScoreFeature(const double *v, const int *ids, int nnz, int zeros, bool many, bool exact,
                    const Sums &T, const Terms &t, CutScratch *s, double *cut) {
  *cut = 0.0;
  if (zeros == 0 ? nnz < 2 || v[0] == v[nnz - 1] : nnz == 0) return kRegressionNoSplit;
  double best = kRegressionNoSplit;
  // The entries of negative values come first; with zeros they are summed
  // upwards and those of positive values downwards, without zeros all upwards.
  const int negatives = zeros == 0 ? nnz : static_cast<int>(std::lower_bound(v, v + nnz, 0.0) - v);
  if (exact && !many) return ScoreFewValues(v, ids, nnz, zeros, T, t, s, cut);
  auto consider = [&](double e, double c) {
    if (e < best) {
      best = e;
      *cut = c;
    }
  };
  if (exact) {
    // No midpoint rounds onto its upper value: the cuts are the positions
    // between distinct values, each taking the entries below it. The groups are
    // weighed in the order of the cuts, each group's lowest error winning only
    // when below the best so far.
    auto take = [&](const Lowest &low) {
      if (low.position > 0 && low.error < best) {
        best = low.error;
        *cut = (v[low.position - 1] + v[low.position]) / 2.0;
      }
    };
    Sums up, down;
    if (zeros == 0) {
      take(UpwardLowest(ids, v, nnz, T, t, &up));
      return best;
    }
    take(UpwardLowest(ids, v, negatives, T, t, &up));
    const Lowest positives = DownwardLowest(ids, v, negatives, nnz, T, t, &down);
    // The cut between the largest negative value and 0, then the one between 0
    // and the smallest positive value, each with its sums (the zeros' side T
    // minus them).
    if (negatives > 0)
      consider(SplitSSE(up.w, up.wy, up.wy2, T.w - up.w, T.wy - up.wy, T.wy2 - up.wy2),
               (v[negatives - 1] + 0.0) / 2.0);
    if (negatives < nnz)
      consider(SplitSSE(T.w - down.w, T.wy - down.wy, T.wy2 - down.wy2, down.w, down.wy, down.wy2),
               (0.0 + v[negatives]) / 2.0);
    take(positives);
    return best;
  }
  double *uw = s->uw.data(), *uwy = s->uwy.data(), *uwy2 = s->uwy2.data();
  uw[0] = uwy[0] = uwy2[0] = 0.0;
  {
    double a = 0.0, b = 0.0, c = 0.0;
    for (int i = 0; i < negatives; i++) {
      const Sums &term = t.of[ids[i]];
      uw[i + 1] = a += term.w;
      uwy[i + 1] = b += term.wy;
      uwy2[i + 1] = c += term.wy2;
    }
  }
  double *dw = s->dw.data(), *dwy = s->dwy.data(), *dwy2 = s->dwy2.data();
  dw[nnz] = dwy[nnz] = dwy2[nnz] = 0.0;
  {
    double a = 0.0, b = 0.0, c = 0.0;
    for (int i = nnz - 1; i >= negatives; i--) {
      const Sums &term = t.of[ids[i]];
      dw[i] = a += term.w;
      dwy[i] = b += term.wy;
      dwy2[i] = c += term.wy2;
    }
  }
  // The left side of the first m entries (and no zero) summed upwards.
  auto upward = [&](int m) { return UpwardError(uw, uwy, uwy2, T, m); };
  // The right side of the entries m .. nnz - 1 summed downwards, the zeros left.
  auto downward = [&](int m) {
    return SplitSSE(T.w - dw[m], T.wy - dwy[m], T.wy2 - dwy2[m], dw[m], dwy[m], dwy2[m]);
  };
  double *error = s->error.data();
  // Entries at most c from position m on: the midpoint c of v[m - 1] and v[m]
  // takes v[m]'s run too when rounded onto it.
  auto reach = [&](int m, double c) {
    while (m < nnz && v[m] <= c) m++;
    return m;
  };
  // Cuts among the upward entries; many of them: every error side by side.
  const int up_end = zeros == 0 ? nnz : negatives;
  if (up_end > 1) {
    if (many) {
      UpwardErrors(uw, uwy, uwy2, T, 1, up_end, error);
      for (int i = 0; i + 1 < up_end; i++) {
        if (v[i] == v[i + 1]) continue;
        const double c = (v[i] + v[i + 1]) / 2.0;
        if (c < v[i + 1]) {
          // The usual midpoint: the first i + 1 entries go left.
          if (error[i + 1] < best) {
            best = error[i + 1];
            *cut = c;
          }
          continue;
        }
        const int m = reach(i + 1, c);
        // Without zeros every cut keeps an entry right of it but the one past the end.
        if (zeros == 0 && m == nnz) continue;
        consider(m < up_end ? error[m] : upward(m), c);
      }
    } else {
      for (int i = 0; i + 1 < up_end; i++) {
        if (v[i] == v[i + 1]) continue;
        const double c = (v[i] + v[i + 1]) / 2.0;
        const int m = reach(i + 1, c);
        if (zeros == 0 && m == nnz) continue;
        consider(upward(m), c);
      }
    }
  }
  if (zeros == 0) return best;
  // The cut between the largest negative value and 0.
  if (negatives > 0) {
    const double c = (v[negatives - 1] + 0.0) / 2.0;
    if (c < 0.0) {
      consider(upward(negatives), c);
    } else if (negatives < nnz) {
      consider(downward(negatives), c);  // rounded onto 0: the zeros go left
    }
  }
  // The cut between 0 and the smallest positive value, then among the positives.
  if (negatives < nnz) {
    const double c0 = (0.0 + v[negatives]) / 2.0;
    const int m0 = c0 < v[negatives] ? negatives : reach(negatives, c0);
    if (m0 < nnz) consider(downward(m0), c0);
    for (int i = negatives; i + 1 < nnz; i++) {
      if (v[i] == v[i + 1]) continue;
      const double c = (v[i] + v[i + 1]) / 2.0;
      const int m = c < v[i + 1] ? i + 1 : reach(i + 1, c);
      if (m < nnz) consider(downward(m), c);
    }
  }
  return best;
}

// A node's sums of the upper runs of the slots whose lower run is the common
// one and their numbers of the node's instances (four doubles a slot: w,
// w y, w y^2 and the number, so that an instance adds to a slot in two
// vector additions), and bounds of the sums' rounding (w, w y, w y^2): the
// exceptions' sums, in any order (ScreenLowerRuns only bounds with them).
struct OddSums {
  double *sums = nullptr;
  double ew = 0.0, ey = 0.0, eq = 0.0;
  // The sums of w y are `sign` times those held (another tree's: MirrorOddSums).
  double sign = 1.0;
};

// Everything the growth of one tree reads. Feature j's entries are ids and
// values [start[j], start[j] + length[j]) at the root; a node owns a range of
// each feature's entries.
struct Growth {
  const GlobalParameters *params;
  double **rows;
  const double *responses;
  const double *weights;  // NULL: every weight 1.0
  int **sparse;
  const int *features;
  const char *many;      // by candidate feature: many distinct values
  const char *exact;     // by candidate feature: no midpoint rounds
  const char *single;    // by candidate feature: one value not 0, kept in `shared`
  const char *by_runs;   // by candidate feature: held as runs of values (RegressionTreeOrder)
  const int *run_start;  // by candidate feature: its runs' place
  const double *run_values;
  int n_runs;
  const double *shared;   // the order's values
  const int *shared_ids;  // the order's instances
  int n_features;
  double *fitted;  // NULL, or by instance: the estimate of its leaf
  Terms terms;
  // The nodes' entries, two copies (ReadIds); every place is written before a
  // node reads it, so they start unfilled.
  std::unique_ptr<int[]> ids[2];
  std::unique_ptr<double[]> values[2];
  std::vector<char> goes_left;  // by instance number, during a partition
  std::vector<int> right_ids;   // a partition's right side (PartitionFeature)
  std::vector<double> right_values;
  CutScratch cuts;
  std::vector<int> first_run;  // by candidate feature: see SumFirstRuns
  std::vector<Sums> first_sums;
  std::vector<char> paired;  // by candidate feature: see PairUpwardPasses
  // By candidate feature: every instance an entry, many values, none of whose
  // midpoints rounds, so that every node weighs it by PairUpwardPasses, which
  // reads a value only where a cut improves: its values never move below the
  // root and are read from the rows (BareValues).
  std::vector<char> bare;
  std::vector<Lowest> lowest;
  // The features held as two runs (RegressionTreeOrder::slot_of) and, by slot,
  // a node's sums of the lower run (w, w y, w y^2 side by side; SumLowerRuns).
  const RegressionTreeOrder *order;
  std::vector<double> slot_sums;
  std::vector<double> saved;
  // By slot: the node that last filled its slot_sums (`stamp` numbers the
  // nodes; a slot not filled for a node cannot be its choice and scores no
  // split: ScreenLowerRuns), and for the slots whose lower run is the common
  // one a bound of the error. By instance: marks of upper runs.
  std::vector<unsigned> slot_stamp;
  unsigned stamp = 0;
  std::vector<double> least;
  std::vector<unsigned char> marks;
  // By instance: where its exceptions of the slots from common_low on start.
  std::vector<int> high_start;
  // By slot below common_low, a row of bit words by instance number: the bit
  // of instance k is set where k is in the slot's upper run (SumSomeLowerRuns
  // reads a node's marks from them). Empty where they would take too much room.
  std::vector<uint64_t> upper_bits;
  size_t bit_words = 0;
  // A node's own OddSums when its parent gave none, and by depth d the two
  // children's of a node at depth d (side 0 left, 1 right, at 2 d + side).
  std::vector<double> odd_sums;
  OddSums odd;
  std::vector<std::vector<double>> child_sums;
  // By depth: a node's children's instance lists (the left ones, then the
  // right ones), their ranges and their runs. A node's are read until it
  // returns, and only nodes below it (deeper) or after it write the same depth's.
  struct Level {
    std::vector<int> sides, left_length, right_length, child_runs;
    std::vector<size_t> right_start;
  };
  std::vector<Level> levels;
  // The second of two trees grown side by side (GrowTwo) whose terms are near
  // the first's, those of w y near `mirror_sign` times the first's (LogitBoost's
  // two classes): its nodes take the first tree's upper sums (MirrorOddSums).
  bool mirrors = false;
  double mirror_sign = 1.0;
  // What the growth of one tree sized for the next (a scratch's Growth serves
  // the trees of one order): the copies' sizes and the order high_start was
  // found for.
  size_t ids_size = 0, values_size = 0;
  const RegressionTreeOrder *high_order = nullptr;
  // The candidate features held as runs but not two of them (SumFirstRuns
  // reads only theirs), and those of many values none of whose midpoints
  // rounds (PairUpwardPasses weighs only those; `paired` stays 0 for the others).
  std::vector<int> run_features, pair_features;
};

double ValueOf(double **rows, int **sparse, int k, int feature) {
  return sparse ? DTFeatureValue(rows[k], sparse[k], feature) : rows[k][feature];
}

// Makes `node` a leaf over the listed instances at `depth`.
void MakeLeaf(const Growth &g, RegressionTreeNode *node, const int *list, int count, int depth) {
  node->leaf = 1;
  node->depth = depth;
  node->feature = -1;
  node->cut = 0.0;
  node->y = NodeMean(g.responses, list, count, g.weights);
  node->error = SquaredError(g.responses, list, count, g.weights, node->y);
  node->left = node->right = nullptr;
}

// The estimate of a leaf for the instances that reach it in training.
void KeepFitted(const Growth &g, const RegressionTreeNode *leaf, const int *list, int count) {
  if (g.fitted)
    for (int i = 0; i < count; i++) g.fitted[list[i]] = leaf->y;
}

bool FlatResponses(const double *responses, const int *list, int count) {
  for (int i = 1; i < count; i++)
    if (std::fabs(responses[list[i]] - responses[list[0]]) > kResponseTolerance) return false;
  return true;
}

// The entries a node at `depth` reads: the order's at the root, below it those
// its parent's split wrote. A split writes its children's entries into the
// other copy, within the node's ranges, so that a node's entries stay until its
// split has read them and a sibling's are never touched.
const int *ReadIds(const Growth &g, int depth) {
  return depth == 0 ? g.shared_ids : g.ids[(depth - 1) & 1].get();
}
const double *ReadValues(const Growth &g, int depth) {
  return depth == 0 ? g.shared : g.values[(depth - 1) & 1].get();
}

// Feature j's values of a node reading own_values (ReadValues), from start:
// NULL below the root for a feature whose values stay in the rows (bare).
const double *BareValues(const Growth &g, int j, const double *own_values, size_t start) {
  if (g.single[j]) return g.shared + start;
  return g.bare[j] && own_values != g.shared ? nullptr : own_values + start;
}

// Calls step(p) for the `length` entries of feature j, a feature of one value
// or held as runs (by_runs), run by run; for the latter, counts into out_runs,
// by run (the node's runs `runs`), how far *placed advanced over the run.
template <typename Step>
void RunByRun(const Growth &g, int j, int length, const int *runs, int *out_runs, const int *placed,
              Step step) {
  const int first = g.run_start[j], n_runs = g.by_runs[j] ? g.run_start[j + 1] - first : 1;
  const int *count = g.by_runs[j] ? runs + first : &length;
  for (int q = 0, p = 0; q < n_runs; q++) {
    const int before = *placed;
    for (const int end = p + count[q]; p < end; p++) step(p);
    if (g.by_runs[j]) out_runs[first + q] = *placed - before;
  }
}

// Partitions feature j's range of the node at `depth` stably into the copy its
// children read, the instances marked in goes_left first; returns how many went
// left. Each entry is written, without branches, both to the next place of the
// left side and to the next place of the right side's scratch (right_ids): the
// place of the side it does not go to is written over by that side's next
// entry, or lies past that side's end (the left side's end is the right
// side's first place, written last, when the scratch is copied behind the left
// side). A feature held as runs (by_runs) partitions run by run, the node's
// runs `runs`, the entries of each run that go left counted into left_runs.
int PartitionFeature(Growth &g, int j, size_t start, int length, int depth, const int *runs,
                     int *left_runs) {
  const int *__restrict from = ReadIds(g, depth) + start;
  int *__restrict to = g.ids[depth & 1].get() + start;
  const char *__restrict goes_left = g.goes_left.data();
  int *__restrict right = g.right_ids.data();
  int l = 0;
  if (g.bare[j] || g.single[j] || g.by_runs[j]) {
    // Every entry holds the same value, or the runs tell the values, or the
    // values stay in the rows: only the instances move.
    auto step = [&](int p) {
      const int k = from[p];
      const int left = goes_left[k];
      to[l] = k;
      right[p - l] = k;
      l += left;
    };
    if (g.bare[j]) {
      // The same steps on pointers, the marks read as unsigned.
      const unsigned char *__restrict side = reinterpret_cast<const unsigned char *>(goes_left);
      size_t left_count = 0;
      for (size_t p = 0, end = static_cast<size_t>(length); p < end; p++) {
        const int k = from[p];
        to[left_count] = k;
        right[p - left_count] = k;
        left_count += side[static_cast<unsigned>(k)];
      }
      l = static_cast<int>(left_count);
    } else {
      RunByRun(g, j, length, runs, left_runs, &l, step);
    }
    std::memcpy(to + l, right, sizeof(int) * static_cast<size_t>(length - l));
    return l;
  }
  const double *__restrict from_values = ReadValues(g, depth) + start;
  double *__restrict values = g.values[depth & 1].get() + start;
  double *__restrict right_values = g.right_values.data();
  for (int p = 0; p < length; p++) {
    const int k = from[p];
    const int left = goes_left[k];
    const double v = from_values[p];
    to[l] = k;
    values[l] = v;
    right[p - l] = k;
    right_values[p - l] = v;
    l += left;
  }
  std::memcpy(to + l, right, sizeof(int) * static_cast<size_t>(length - l));
  std::memcpy(values + l, right_values, sizeof(double) * static_cast<size_t>(length - l));
  return l;
}

// Keeps, at the start of feature j's range of the copy the children of the node
// at `depth` read, the entries whose goes_left mark is `side`, in their order;
// returns their number. A feature held as runs counts those of each of the
// node's runs `runs` into kept_runs.
int KeepFeature(Growth &g, int j, size_t start, int length, int side, int depth, const int *runs,
                int *kept_runs) {
  const int *__restrict from = ReadIds(g, depth) + start;
  int *__restrict to = g.ids[depth & 1].get() + start;
  const char *__restrict goes_left = g.goes_left.data();
  const char kept = static_cast<char>(side);
  int l = 0;
  if (g.bare[j]) {
    // A mark of 0 or 1 is kept when it equals the side, that is when its
    // exclusive or with the side's complement is 1.
    const unsigned char *__restrict mark = reinterpret_cast<const unsigned char *>(goes_left);
    const size_t flip = side ? 0 : 1;
    int *at = to;
    for (const int *f = from, *end = from + length; f < end; f++) {
      const int k = *f;
      *at = k;
      at += mark[static_cast<unsigned>(k)] ^ flip;
    }
    return static_cast<int>(at - to);
  }
  if (g.single[j] || g.by_runs[j]) {
    RunByRun(g, j, length, runs, kept_runs, &l, [&](int p) {
      const int k = from[p];
      to[l] = k;
      l += goes_left[k] == kept;
    });
    return l;
  }
  const double *__restrict from_values = ReadValues(g, depth) + start;
  double *__restrict values = g.values[depth & 1].get() + start;
  for (int p = 0; p < length; p++) {
    const int k = from[p];
    to[l] = k;
    values[l] = from_values[p];
    l += goes_left[k] == kept;
  }
  return l;
}

// The sums of the first run of every feature held as runs whose scores sum it
// upwards from the node's first entry (ScoreRuns), two features side by side:
// first_run[j] receives the number of its entries (0 where not summed) and
// first_sums[j] their sums.
void SumFirstRuns(Growth &g, const int *ids, int count, const size_t *start, const int *length,
                  const int *runs) {
  int waiting = -1;
  for (const int j : g.run_features) {
    g.first_run[j] = 0;
    if (length[j] == 0) continue;
    const int *c = runs + g.run_start[j];
    const int R = g.run_start[j + 1] - g.run_start[j];
    int first = 0, last = R - 1;
    while (c[first] == 0) first++;
    while (c[last] == 0) last--;
    const bool zeros = count > length[j];
    if (zeros ? !(g.run_values[g.run_start[j] + first] < 0.0) : first == last) continue;
    g.first_run[j] = c[first];
    if (waiting < 0) {
      waiting = j;
      continue;
    }
    SumTwo(g.terms, ids + start[waiting], g.first_run[waiting], ids + start[j], g.first_run[j],
           &g.first_sums[waiting], &g.first_sums[j]);
    waiting = -1;
  }
  if (waiting >= 0) {
    Sums none;
    SumTwo(g.terms, ids + start[waiting], g.first_run[waiting], ids, 0, &g.first_sums[waiting],
           &none);
  }
}

// ScoreFeature's pass over the features of many values without zeros in the
// node, four at a time side by side (UpwardLowestGroup): paired[j] says
// whether feature j's lowest cut error is in lowest[j]. Each pass knows the
// lowest error reached so far by any feature (UpwardPass::reached): a
// feature's lowest error is exact when it is at most that, and above it
// otherwise, and a cut of that very error is never passed over, so the node's
// choice (the first feature of least error) stays the same.
void PairUpwardPasses(Growth &g, const int *ids, const double *own_values, int count,
                      const size_t *start, const int *length, const Sums &T) {
  double reached = kRegressionNoSplit;
  // (Each pass is built where it stays: built aside and assigned, its fields
  // would be stored twice.)
  auto pass = [&](UpwardPass *x, int j) {
    new (x) UpwardPass(ids + start[j], BareValues(g, j, own_values, start[j]), length[j], T,
                       g.terms);
    x->rows = g.rows, x->sparse = g.sparse, x->feature = g.features[j];
  };
  UpwardPass group[4];
  int members[4], n = 0;
  auto run = [&]() {
    for (int k = 0; k < n; k++) group[k].reached = reached;
    switch (n) {
      case 1: UpwardLowestGroup<1>(group, g.terms); break;
      case 2: UpwardLowestGroup<2>(group, g.terms); break;
      case 3: UpwardLowestGroup<3>(group, g.terms); break;
      default: UpwardLowestGroup<4>(group, g.terms); break;
    }
    for (int k = 0; k < n; k++) {
      g.lowest[members[k]] = group[k].low;
      reached = std::min(reached, group[k].low.error);
    }
    n = 0;
  };
  for (const int j : g.pair_features) {
    const int nnz = length[j];
    g.paired[j] = 0;
    if (nnz != count || nnz < 2) continue;
    pass(&group[n], j);
    if (!(group[n].Value(0) != group[n].Value(nnz - 1))) continue;
    g.paired[j] = 1;
    members[n++] = j;
    if (n == 4) run();
  }
  if (n > 0) run();
}

// Adds an instance's terms to the sums of slots 0 .. A - 1 (three doubles a
// slot): two slots' sums are six doubles, the terms in the pattern they repeat.
void AddToSlots(double *sums, int A, const Sums &t) {
  int q = 0;
#ifdef __SSE2__
  const __m128d x = _mm_set_pd(t.wy, t.w), y = _mm_set_pd(t.w, t.wy2), z = _mm_set_pd(t.wy2, t.wy);
  for (; q + 1 < A; q += 2) {
    double *s = sums + 3 * static_cast<size_t>(q);
    _mm_storeu_pd(s, _mm_add_pd(_mm_loadu_pd(s), x));
    _mm_storeu_pd(s + 2, _mm_add_pd(_mm_loadu_pd(s + 2), y));
    _mm_storeu_pd(s + 4, _mm_add_pd(_mm_loadu_pd(s + 4), z));
  }
#endif
  for (; q < A; q++) {
    double *s = sums + 3 * static_cast<size_t>(q);
    s[0] += t.w, s[1] += t.wy, s[2] += t.wy2;
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
// AddToSlots four slots (twelve doubles) at a time, where the processor has AVX
// (chosen when the program runs): the same additions, so the same sums.
__attribute__((target("avx"))) void AddToSlotsAvx(double *sums, int A, const Sums &t) {
  int q = 0;
  const __m256d x = _mm256_set_pd(t.w, t.wy2, t.wy, t.w), y = _mm256_set_pd(t.wy, t.w, t.wy2, t.wy),
                z = _mm256_set_pd(t.wy2, t.wy, t.w, t.wy2);
  for (; q + 3 < A; q += 4) {
    double *s = sums + 3 * static_cast<size_t>(q);
    _mm256_storeu_pd(s, _mm256_add_pd(_mm256_loadu_pd(s), x));
    _mm256_storeu_pd(s + 4, _mm256_add_pd(_mm256_loadu_pd(s + 4), y));
    _mm256_storeu_pd(s + 8, _mm256_add_pd(_mm256_loadu_pd(s + 8), z));
  }
  for (; q < A; q++) {
    double *s = sums + 3 * static_cast<size_t>(q);
    s[0] += t.w, s[1] += t.wy, s[2] += t.wy2;
  }
}
#endif

// Copies a slot's three sums.
inline void CopySums(double *to, const double *from) {
#ifdef __SSE2__
  _mm_storeu_pd(to, _mm_loadu_pd(from));
#else
  to[0] = from[0], to[1] = from[1];
#endif
  to[2] = from[2];
}

// For every feature held as two runs (RegressionTreeOrder::slot_of), the sums
// of the node's instances in its lower run, added in the order of `list` (which
// is the entries' order within the run), into slot_sums. Every instance is
// added to each slot whose lower run is the common one and then, for the few
// slots where it is not in that run, the slot's sums before it are put back;
// where the upper run is the common one it is added to its exceptions only. A
// running sum that starts at +0 never becomes -0, so it is what the entries of
// the run alone would add up to.
void SumLowerRuns(Growth &g, const int *list, int count) {
  const RegressionTreeOrder &o = *g.order;
  const int A = o.common_low, B = static_cast<int>(o.slot_feature.size());
  double *sums = g.slot_sums.data();
  std::fill(sums, sums + 3 * static_cast<size_t>(B), 0.0);
  double *saved = g.saved.data();
  const int *odd_start = o.odd_start.data(), *odd_slots = o.odd_slots.data();
#if defined(__x86_64__) && defined(__GNUC__)
  void (*add_to_slots)(double *, int, const Sums &) =
      __builtin_cpu_supports("avx") ? AddToSlotsAvx : AddToSlots;
#else
  void (*add_to_slots)(double *, int, const Sums &) = AddToSlots;
#endif
  for (int i = 0; i < count; i++) {
    const int k = list[i];
    const Sums &t = g.terms.of[k];
    const int *first = odd_slots + odd_start[k], *last = odd_slots + odd_start[k + 1];
    const int *p = first;
    for (double *keep = saved; p < last && *p < A; p++, keep += 3)
      CopySums(keep, sums + 3 * static_cast<size_t>(*p));
    const int *low_end = p;
    for (; p < last; p++) {
      double *s = sums + 3 * static_cast<size_t>(*p);
      s[0] += t.w, s[1] += t.wy, s[2] += t.wy2;
    }
    add_to_slots(sums, A, t);
    const double *keep = saved;
    for (p = first; p < low_end; p++, keep += 3) CopySums(sums + 3 * static_cast<size_t>(*p), keep);
  }
}

// For each bit b of the marks, the sums of w, w y and w y^2 over the listed
// instances whose mark lacks bit b, each added in list order into sums[.][b]
// (a marked instance adds +0, which leaves a running sum from +0 unchanged).
void SumUnmarked(const int *list, int count, const unsigned char *mark, const Sums *of,
                 double sums[3][8]) {
  double s[3][8] = {};
  for (int i = 0; i < count; i++) {
    const int k = list[i];
    const unsigned m = mark[k];
    const Sums &t = of[k];
#pragma GCC unroll 8
    for (int b = 0; b < 8; b++) {
      const bool out = (m >> b) & 1u;
      s[0][b] += out ? 0.0 : t.w;
      s[1][b] += out ? 0.0 : t.wy;
      s[2][b] += out ? 0.0 : t.wy2;
    }
  }
  std::copy(&s[0][0], &s[0][0] + 24, &sums[0][0]);
}

#if defined(__x86_64__) && defined(__GNUC__)
// SumUnmarked four bits to a vector, where the processor has AVX2 (chosen when
// the program runs): each lane adds what the scalar sum adds.
__attribute__((target("avx2"))) void SumUnmarkedAvx2(const int *list, int count,
                                                     const unsigned char *mark, const Sums *of,
                                                     double sums[3][8]) {
  const __m256i low = _mm256_set_epi64x(8, 4, 2, 1), high = _mm256_set_epi64x(128, 64, 32, 16);
  const __m256i none = _mm256_setzero_si256();
  __m256d w0 = _mm256_setzero_pd(), w1 = w0, y0 = w0, y1 = w0, q0 = w0, q1 = w0;
  for (int i = 0; i < count; i++) {
    const int k = list[i];
    const __m256i m = _mm256_set1_epi64x(mark[k]);
    // All ones where the bit is clear: the instance counts there.
    const __m256d in0 = _mm256_castsi256_pd(_mm256_cmpeq_epi64(_mm256_and_si256(m, low), none));
    const __m256d in1 = _mm256_castsi256_pd(_mm256_cmpeq_epi64(_mm256_and_si256(m, high), none));
    const Sums &t = of[k];
    const __m256d tw = _mm256_set1_pd(t.w), ty = _mm256_set1_pd(t.wy), tq = _mm256_set1_pd(t.wy2);
    w0 = _mm256_add_pd(w0, _mm256_and_pd(in0, tw));
    w1 = _mm256_add_pd(w1, _mm256_and_pd(in1, tw));
    y0 = _mm256_add_pd(y0, _mm256_and_pd(in0, ty));
    y1 = _mm256_add_pd(y1, _mm256_and_pd(in1, ty));
    q0 = _mm256_add_pd(q0, _mm256_and_pd(in0, tq));
    q1 = _mm256_add_pd(q1, _mm256_and_pd(in1, tq));
  }
  _mm256_storeu_pd(sums[0], w0), _mm256_storeu_pd(sums[0] + 4, w1);
  _mm256_storeu_pd(sums[1], y0), _mm256_storeu_pd(sums[1] + 4, y1);
  _mm256_storeu_pd(sums[2], q0), _mm256_storeu_pd(sums[2] + 4, q1);
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
// SumUnmarked of the marks read from the slots' bit rows, the eight bits in
// one vector where the processor has AVX-512 (chosen when the program runs): a
// marked lane keeps its sum, which is what adding +0 to it gives.
__attribute__((target("avx512f"))) void SumUnmarkedOfBitsAvx512(const int *list, int count,
                                                                const uint64_t *const *bits,
                                                                int n, const Sums *of,
                                                                double sums[3][8]) {
  __m512d w = _mm512_setzero_pd(), y = w, q = w;
  for (int i = 0; i < count; i++) {
    const unsigned k = static_cast<unsigned>(list[i]);
    unsigned m = 0;
    for (int b = 0; b < n; b++) m |= static_cast<unsigned>(bits[b][k >> 6] >> (k & 63) & 1u) << b;
    const __mmask8 in = static_cast<__mmask8>(~m);
    const Sums &t = of[k];
    w = _mm512_mask_add_pd(w, in, w, _mm512_set1_pd(t.w));
    y = _mm512_mask_add_pd(y, in, y, _mm512_set1_pd(t.wy));
    q = _mm512_mask_add_pd(q, in, q, _mm512_set1_pd(t.wy2));
  }
  _mm512_storeu_pd(sums[0], w);
  _mm512_storeu_pd(sums[1], y);
  _mm512_storeu_pd(sums[2], q);
}
#endif

// The exact sums of the lower runs of the given slots (at most eight, whose
// lower run is the common one) over the listed instances, as SumLowerRuns
// forms them (each slot's instances added in list order), into slot_sums. An
// instance of a slot's upper run is marked by the slot's bit (from the runs
// or from the instances' exceptions, whichever is shorter) and adds +0 there (a running
// sum from +0 never is -0, so +0 leaves it unchanged).
void SumSomeLowerRuns(Growth &g, const int *list, int count, const int *slots, int n) {
  const RegressionTreeOrder &o = *g.order;
  unsigned char *mark = g.marks.data();
  const Sums *of = g.terms.of.data();
  const bool from_bits = regression_tree_marks_from_bits && !g.upper_bits.empty();
  if (from_bits) {
    // Each instance's marks read from the slots' bit rows: a few operations an
    // instance and slot, where the runs cost their entries over every instance
    // and the search of its exceptions a dozen steps.
    // At most eight slots (said again for the compiler's bounds checks).
    const int m = n < 8 ? n : 8;
    const uint64_t *bits[8];
    for (int b = 0; b < m; b++) bits[b] = g.upper_bits.data() + g.bit_words * slots[b];
#if defined(__x86_64__) && defined(__GNUC__)
    if (kHasAvx512 && regression_tree_marks_from_bits == 1) {
      double sums[3][8];
      SumUnmarkedOfBitsAvx512(list, count, bits, m, of, sums);
      for (int b = 0; b < m; b++) {
        double *s = g.slot_sums.data() + 3 * static_cast<size_t>(slots[b]);
        s[0] = sums[0][b], s[1] = sums[1][b], s[2] = sums[2][b];
      }
      return;
    }
#endif
    for (int i = 0; i < count; i++) {
      const unsigned k = static_cast<unsigned>(list[i]);
      unsigned bits_of_k = 0;
      for (int b = 0; b < m; b++)
        bits_of_k |= static_cast<unsigned>(bits[b][k >> 6] >> (k & 63) & 1u) << b;
      mark[k] = static_cast<unsigned char>(bits_of_k);
    }
  }
  long run_entries = 0;
  for (int b = 0; b < n && !from_bits; b++) {
    const int j = o.slot_feature[slots[b]];
    run_entries += static_cast<long>(o.start[j + 1] - o.start[j]) - o.run_counts[o.run_start[j]];
  }
  // Marking from the instances costs a search per slot and instance.
  const bool by_runs = !from_bits && run_entries <= 3L * count * n;
  auto each_upper = [&](auto visit) {
    for (int b = 0; b < n; b++) {
      const int j = o.slot_feature[slots[b]];
      for (size_t e = o.start[j] + o.run_counts[o.run_start[j]]; e < o.start[j + 1]; e++)
        visit(o.sorted[e], b);
    }
  };
  if (by_runs) {
    each_upper([&](int k, int b) { mark[k] |= static_cast<unsigned char>(1u << b); });
  } else if (!from_bits) {
    // Each instance's exceptions are ascending, and so are the slots.
    for (int i = 0; i < count; i++) {
      const int k = list[i];
      const int *p = o.odd_slots.data() + o.odd_start[k], *last = o.odd_slots.data() + o.odd_start[k + 1];
      unsigned m = 0;
      for (int b = 0; b < n && p < last; b++) {
        p = std::lower_bound(p, last, slots[b]);
        if (p < last && *p == slots[b]) m |= 1u << b;
      }
      mark[k] = static_cast<unsigned char>(m);
    }
  }
  double sums[3][8];
#if defined(__x86_64__) && defined(__GNUC__)
  if (__builtin_cpu_supports("avx2"))
    SumUnmarkedAvx2(list, count, mark, of, sums);
  else
#endif
    SumUnmarked(list, count, mark, of, sums);
  if (by_runs) {
    each_upper([&](int k, int) { mark[k] = 0; });
  } else {
    for (int i = 0; i < count; i++) mark[list[i]] = 0;
  }
  for (int b = 0; b < n; b++) {
    double *s = g.slot_sums.data() + 3 * static_cast<size_t>(slots[b]);
    s[0] = sums[0][b], s[1] = sums[1][b], s[2] = sums[2][b];
  }
}

constexpr double kUnit = 0x1p-53;  // the unit of rounding of a double

// Bounds of the absolute sums of w, w y and w y^2 over a node of totals T,
// its weights not negative: |w y| sums to at most sqrt(T.w T.wy2).
Sums AbsoluteSums(const Sums &T) {
  Sums a;
  a.w = T.w * (1.0 + 1e-6);
  a.wy = std::sqrt(T.w * T.wy2) * (1.0 + 1e-6);
  a.wy2 = T.wy2 * (1.0 + 1e-6);
  return a;
}

// The listed instances' exceptions: the upper-run sums and counts of the
// slots below A into *odd (when `low`; filled from 0, rounding bounds from
// the totals T) and, when `high`, the lower-run sums of the slots from A on
// into slot_sums, added in list order (exactly SumLowerRuns's additions).
void SumExceptions(Growth &g, const int *list, int count, const Sums &T, OddSums *odd, bool low,
                   bool high) {
  const RegressionTreeOrder &o = *g.order;
  const int A = o.common_low, B = static_cast<int>(o.slot_feature.size());
  double *sums = g.slot_sums.data();
  if (high) std::fill(sums + 3 * static_cast<size_t>(A), sums + 3 * static_cast<size_t>(B), 0.0);
  if (low) {
    std::fill(odd->sums, odd->sums + 4 * static_cast<size_t>(A), 0.0);
    const Sums S = AbsoluteSums(T);
    const double reach = 2.0 * (count + 2.0) * kUnit;
    odd->ew = reach * S.w, odd->ey = reach * S.wy, odd->eq = reach * S.wy2;
  }
  const int *odd_start = o.odd_start.data(), *odd_slots = o.odd_slots.data();
  const int *high_start = g.high_start.data();
  const Sums *of = g.terms.of.data();
  for (int i = 0; i < count; i++) {
    const int k = list[i];
    const Sums &t = of[k];
    if (low) {
      double *u = odd->sums;
#ifdef __SSE2__
      const __m128d ab = _mm_loadu_pd(&t.w), c1 = _mm_set_pd(1.0, t.wy2);
#endif
      for (const int *p = odd_slots + odd_start[k], *last = odd_slots + high_start[k]; p < last;
           p++) {
        double *x = u + 4 * static_cast<size_t>(*p);
#ifdef __SSE2__
        _mm_storeu_pd(x, _mm_add_pd(_mm_loadu_pd(x), ab));
        _mm_storeu_pd(x + 2, _mm_add_pd(_mm_loadu_pd(x + 2), c1));
#else
        x[0] += t.w, x[1] += t.wy, x[2] += t.wy2, x[3] += 1.0;
#endif
      }
    }
    if (high)
      for (const int *p = odd_slots + high_start[k], *last = odd_slots + odd_start[k + 1]; p < last;
           p++) {
        double *x = sums + 3 * static_cast<size_t>(*p);
        x[0] += t.w, x[1] += t.wy, x[2] += t.wy2;
      }
  }
}

// The children's OddSums from their parent's (`node`, totals T): the smaller
// child's from its exceptions, the larger's the parent's less the smaller's,
// their rounding bounds adding up.
void ChildOddSums(Growth &g, const OddSums &node, const Sums &T, const int *small_list,
                  int n_small, OddSums *small, OddSums *large) {
  const int A = g.order->common_low;
  SumExceptions(g, small_list, n_small, T, small, true, false);
  // Three buffers apart (the parent's, at a depth above the children's).
  const double *__restrict node_sums = node.sums, *__restrict small_sums = small->sums;
  double *__restrict large_sums = large->sums;
  for (size_t x = 0; x < 4 * static_cast<size_t>(A); x++)
    large_sums[x] = node_sums[x] - small_sums[x];
  const Sums S = AbsoluteSums(T);
  large->ew = node.ew + small->ew + 2.0 * kUnit * S.w;
  large->ey = node.ey + small->ey + 2.0 * kUnit * S.wy;
  large->eq = node.eq + small->eq + 2.0 * kUnit * S.wy2;
}

// ScreenLowerRuns's bounds of the slots below A: least[q] the bound of slot
// q, 0 where a side's weight lies near the least, kRegressionNoSplit where
// the slot certainly splits nothing; *top the first slot of least estimate
// among those bounded (*top_estimate its estimate).
struct SlotBounds {
  const Sums &T;
  double sign, dw, light, margin;
  int count;
  const double *sums;
  double *least;
  void Each(int q0, int q1, int *top, double *top_estimate) const {
    for (int q = q0; q < q1; q++) {
      least[q] = kRegressionNoSplit;
      const double *u = sums + 4 * static_cast<size_t>(q);
      if (u[3] == 0.0 || u[3] == count) continue;  // one run empty
      const double a = T.w - u[0], b = T.wy - sign * u[1];
      const double r = T.w - a;
      if (a + dw <= kWeightMinimum || r + 2.0 * dw <= kWeightMinimum) continue;
      if (!(a > light && r > light)) {
        least[q] = 0.0;  // a side's weight near the least: no bound
        continue;
      }
      const double s = T.wy - b;
      const double estimate = T.wy2 - (b * b * r + s * s * a) / (a * r);
      least[q] = std::max(0.0, estimate - margin);
      if (estimate < *top_estimate) *top_estimate = estimate, *top = q;
    }
  }
#if defined(__x86_64__) && defined(__GNUC__)
  // Each over the slots below A - A % 4, four at a time where the processor
  // has AVX2 (chosen when the program runs): each lane does what Each does
  // (a lane whose slot Each passes over computes what is then set aside), so
  // the same bounds; returns the first slot left.
  __attribute__((target("avx2"))) int FourAtATime(int A, int *top, double *top_estimate) const {
    const __m256d W = _mm256_set1_pd(T.w), Y = _mm256_set1_pd(T.wy), Q = _mm256_set1_pd(T.wy2);
    const __m256d S = _mm256_set1_pd(sign), D = _mm256_set1_pd(dw), D2 = _mm256_set1_pd(2.0 * dw);
    const __m256d L = _mm256_set1_pd(light), M = _mm256_set1_pd(margin);
    const __m256d least_weight = _mm256_set1_pd(kWeightMinimum), zero = _mm256_setzero_pd();
    const __m256d none = _mm256_set1_pd(kRegressionNoSplit);
    const __m256d all = _mm256_set1_pd(count);
    int q = 0;
    for (; q + 3 < A; q += 4) {
      const double *u = sums + 4 * static_cast<size_t>(q);
      const __m256d c = _mm256_set_pd(u[15], u[11], u[7], u[3]);
      const __m256d one_run =
          _mm256_or_pd(_mm256_cmp_pd(c, zero, _CMP_EQ_OQ), _mm256_cmp_pd(c, all, _CMP_EQ_OQ));
      if (_mm256_movemask_pd(one_run) == 15) {
        _mm256_storeu_pd(least + q, none);  // no slot splits
        continue;
      }
      const __m256d u0 = _mm256_set_pd(u[12], u[8], u[4], u[0]);
      const __m256d u1 = _mm256_set_pd(u[13], u[9], u[5], u[1]);
      const __m256d a = _mm256_sub_pd(W, u0), b = _mm256_sub_pd(Y, _mm256_mul_pd(S, u1));
      const __m256d r = _mm256_sub_pd(W, a);
      const __m256d dead = _mm256_or_pd(
          _mm256_or_pd(one_run, _mm256_cmp_pd(_mm256_add_pd(a, D), least_weight, _CMP_LE_OQ)),
          _mm256_cmp_pd(_mm256_add_pd(r, D2), least_weight, _CMP_LE_OQ));
      const __m256d bounded =
          _mm256_and_pd(_mm256_cmp_pd(a, L, _CMP_GT_OQ), _mm256_cmp_pd(r, L, _CMP_GT_OQ));
      const __m256d s = _mm256_sub_pd(Y, b);
      const __m256d estimate = _mm256_sub_pd(
          Q, _mm256_div_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_mul_pd(b, b), r),
                                         _mm256_mul_pd(_mm256_mul_pd(s, s), a)),
                           _mm256_mul_pd(a, r)));
      // max_pd(x, 0) is x > 0 ? x : 0, as std::max(0.0, x).
      const __m256d bound = _mm256_and_pd(bounded, _mm256_max_pd(_mm256_sub_pd(estimate, M), zero));
      _mm256_storeu_pd(least + q, _mm256_blendv_pd(bound, none, dead));
      // The lanes that may hold the top, in order: those below the top so far.
      const int candidates = _mm256_movemask_pd(_mm256_andnot_pd(
          dead, _mm256_and_pd(bounded, _mm256_cmp_pd(estimate, _mm256_set1_pd(*top_estimate),
                                                     _CMP_LT_OQ))));
      if (candidates) {
        alignas(32) double e[4];
        _mm256_store_pd(e, estimate);
        for (int lane = 0; lane < 4; lane++)
          if ((candidates >> lane & 1) && e[lane] < *top_estimate)
            *top_estimate = e[lane], *top = q + lane;
      }
    }
    return q;
  }
  // FourAtATime eight slots at a time, where the processor has AVX-512 (chosen
  // when the program runs): each lane does what a lane of FourAtATime does; a
  // difference and a sum that follow a product have their rounding named, so
  // that neither is fused with it.
  __attribute__((target("avx512f"))) int EightAtATime(int A, int *top, double *top_estimate) const {
    constexpr int kNear = _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC;
    const __m512d W = _mm512_set1_pd(T.w), Y = _mm512_set1_pd(T.wy), Q = _mm512_set1_pd(T.wy2);
    const __m512d S = _mm512_set1_pd(sign), D = _mm512_set1_pd(dw), D2 = _mm512_set1_pd(2.0 * dw);
    const __m512d L = _mm512_set1_pd(light), M = _mm512_set1_pd(margin);
    const __m512d least_weight = _mm512_set1_pd(kWeightMinimum), zero = _mm512_setzero_pd();
    const __m512d none = _mm512_set1_pd(kRegressionNoSplit);
    const __m512d all = _mm512_set1_pd(count);
    // Four slots' sums (w, w y, w y^2, number each) to their w and numbers, or
    // their w y, then eight slots' of the two halves.
    const __m512i w_and_count = _mm512_set_epi64(15, 11, 7, 3, 12, 8, 4, 0);
    const __m512i wy = _mm512_set_epi64(15, 11, 7, 3, 13, 9, 5, 1);
    const __m512i low_halves = _mm512_set_epi64(11, 10, 9, 8, 3, 2, 1, 0);
    const __m512i high_halves = _mm512_set_epi64(15, 14, 13, 12, 7, 6, 5, 4);
    int q = 0;
    for (; q + 7 < A; q += 8) {
      const double *u = sums + 4 * static_cast<size_t>(q);
      const __m512d z0 = _mm512_loadu_pd(u), z1 = _mm512_loadu_pd(u + 8);
      const __m512d z2 = _mm512_loadu_pd(u + 16), z3 = _mm512_loadu_pd(u + 24);
      const __m512d wc01 = _mm512_permutex2var_pd(z0, w_and_count, z1);
      const __m512d wc23 = _mm512_permutex2var_pd(z2, w_and_count, z3);
      const __m512d c = _mm512_permutex2var_pd(wc01, high_halves, wc23);
      const __mmask8 one_run =
          _mm512_cmp_pd_mask(c, zero, _CMP_EQ_OQ) | _mm512_cmp_pd_mask(c, all, _CMP_EQ_OQ);
      if (one_run == 0xff) {
        _mm512_storeu_pd(least + q, none);  // no slot splits
        continue;
      }
      const __m512d u0 = _mm512_permutex2var_pd(wc01, low_halves, wc23);
      const __m512d u1 = _mm512_permutex2var_pd(_mm512_permutex2var_pd(z0, wy, z1), low_halves,
                                                _mm512_permutex2var_pd(z2, wy, z3));
      const __m512d a = _mm512_sub_pd(W, u0);
      const __m512d b = _mm512_maskz_sub_round_pd(0xff, Y, _mm512_mul_pd(S, u1), kNear);
      const __m512d r = _mm512_sub_pd(W, a);
      const __mmask8 dead = one_run |
                            _mm512_cmp_pd_mask(_mm512_add_pd(a, D), least_weight, _CMP_LE_OQ) |
                            _mm512_cmp_pd_mask(_mm512_add_pd(r, D2), least_weight, _CMP_LE_OQ);
      const __mmask8 bounded =
          _mm512_cmp_pd_mask(a, L, _CMP_GT_OQ) & _mm512_cmp_pd_mask(r, L, _CMP_GT_OQ);
      const __m512d s = _mm512_sub_pd(Y, b);
      const __m512d N = _mm512_maskz_add_round_pd(0xff, _mm512_mul_pd(_mm512_mul_pd(b, b), r),
                                                  _mm512_mul_pd(_mm512_mul_pd(s, s), a), kNear);
      const __m512d estimate = _mm512_sub_pd(Q, _mm512_div_pd(N, _mm512_mul_pd(a, r)));
      // max_pd(x, 0) is x > 0 ? x : 0, as std::max(0.0, x); 0 where not bounded.
      const __m512d bound = _mm512_maskz_max_pd(bounded, _mm512_sub_pd(estimate, M), zero);
      _mm512_storeu_pd(least + q, _mm512_mask_blend_pd(dead, bound, none));
      // The lanes that may hold the top, in order: those below the top so far.
      const unsigned candidates =
          static_cast<unsigned>(~dead & bounded) &
          _mm512_cmp_pd_mask(estimate, _mm512_set1_pd(*top_estimate), _CMP_LT_OQ);
      if (candidates) {
        alignas(64) double e[8];
        _mm512_store_pd(e, estimate);
        for (int lane = 0; lane < 8; lane++)
          if ((candidates >> lane & 1) && e[lane] < *top_estimate)
            *top_estimate = e[lane], *top = q + lane;
      }
    }
    return q;
  }
#endif
};

// Fills slot_sums and marks the slots it holds (slot_stamp) for the node's
// listed instances, as SumLowerRuns would for every slot, but summing the
// common lower runs only of the features that may be the node's choice. T
// minus the upper runs' sums (`given` by the parent, or summed here into
// g.odd) is each lower run's sums but for rounding, which is bounded ((count +
// 4) * 8 units of the last place of the terms' absolute sums for the totals
// and the exact sums, the terms' weights not negative, |w y| summing to at
// most sqrt(T.w T.wy2), and twice the upper sums' own bounds; `given` may be
// the other tree's, MirrorOddSums). The split error moves by at most
// m^2 dw + 4 |m| dy with the sums (the sides' means within m of 0, m a
// hundredth above the largest |response|), so each feature's split error has
// a lower bound (`least`, and never below 0; see `margin`). The feature of lowest estimate is summed
// exactly first, then the others in feature order, eight at a time; a feature
// cannot be the node's choice, and scores no split, once its bound exceeds the
// lowest exact error E known, or reaches E where a feature before it has E
// (the earlier wins a tie). A feature one of whose runs holds none of the
// node's instances, or for certain none of their weight, splits nothing and
// scores so. Returns the node's upper sums (NULL when every slot was summed).
const OddSums *ScreenLowerRuns(Growth &g, const int *list, int count, const Sums &T,
                               const OddSums *given) {
  const RegressionTreeOrder &o = *g.order;
  const int A = o.common_low, B = static_cast<int>(o.slot_feature.size());
  unsigned *known = g.slot_stamp.data();
  const unsigned stamp = ++g.stamp;
  const bool sound = !g.terms.signed_weights && std::isfinite(g.terms.reach) &&
                     std::isfinite(T.w) && std::isfinite(T.wy) && std::isfinite(T.wy2) && T.w > 0.0;
  if (!regression_tree_screening || !sound) {
    SumLowerRuns(g, list, count);
    std::fill(known, known + B, stamp);
    return nullptr;
  }
  SumExceptions(g, list, count, T, &g.odd, !given, true);
  const OddSums &node = given ? *given : g.odd;
  double *sums = g.slot_sums.data();
  // The lowest exact error E and the first slot's feature having it.
  double E = kRegressionNoSplit;
  int E_feature = -1;
  auto exact = [&](int q) {
    known[q] = stamp;
    const double *s = sums + 3 * static_cast<size_t>(q);
    const double e = SplitSSE(s[0], s[1], s[2], T.w - s[0], T.wy - s[1], T.wy2 - s[2]);
    const int j = o.slot_feature[q];
    if (e < E || (e == E && j < E_feature)) E = e, E_feature = j;
  };
  for (int q = A; q < B; q++) exact(q);
  // The bounds: sums within d of T minus the upper sums.
  const double slack = 8.0 * (count + 4.0) * kUnit * (1.0 + 1e-6);
  const Sums S = AbsoluteSums(T);
  const double dw = slack * S.w + 2.0 * node.ew, dy = slack * S.wy + 2.0 * node.ey,
               dq = slack * S.wy2 + 2.0 * node.eq;
  // A side's mean, at sums between the exact and the estimated ones, is within
  // 1 % of the largest |response| for sides of weight above `light` (a side's
  // exact weight is then above 1e3 dw, far above the rounding of its sums).
  const double m = g.terms.reach * 1.01;
  const double light = std::max(kWeightMinimum, 1e3 * dw) + 2.0 * dw;
  // The bound of a slot whose estimated sums (a', b') = T - upper sums leave
  // both sides above `light`, its exact sums (a, b, c) within (dw, dy) of
  // them (dq is not needed). With W, Y, Q the totals, exactly
  //   X(a, b) = (c - b^2 / a) + ((Q - c) - (Y - b)^2 / (W - a))
  //           = Q - b^2 / a - (Y - b)^2 / (W - a),
  // which does not depend on c. Each operation of SplitSSE rounds by at most
  // one unit u = kUnit of its result, and taking the larger of 0 and a side's
  // error only raises it, so the error the node decides by is at least
  //   X(a, b) - u (7.01 (b^2 / a + (Y - b)^2 / (W - a)) + 3.01 (c + |Q - c|)).
  // The weights are not negative, so 0 <= c <= Q (1 + 2.01 count u), and each
  // side's mean b / a, (Y - b) / (W - a) is within m: b^2 / a + (Y - b)^2 /
  // (W - a) is at most m^2 W. The loss is thus below 8 u Z, Z = Q + m^2 W.
  // Between (a', b') and (a, b) the partial derivatives of X are
  // (b / a)^2 - ((Y - b) / (W - a))^2 and 2 (Y - b) / (W - a) - 2 b / a, at
  // most m^2 and 4 m in size (the means stay within m on the way), so
  // X(a, b) >= X(a', b') - m^2 dw - 4 m dy. The estimate is X(a', b') formed
  // as Q - (b'^2 r + s^2 a') / (a' r) in doubles, r = W - a' and s = Y - b'
  // rounded: the quotient is b'^2 / a' + (Y - b')^2 / (W - a')
  // (at most m^2 W) within 7.01 units of it, and the estimate thus within
  // 8 u Z of X(a', b'), as long as no product falls below the normal doubles
  // (Z above 1e-280, or no bound at all); a' = T.w - upper and b' = T.wy -
  // upper, rounded once, are each within a unit of T minus the upper sums
  // (2 u S.w and 2 u S.wy more for dw and dy). So every slot's error is at
  // least its estimate less
  //   m^2 (dw + 2 u S.w) + 4 m (dy + 2 u S.wy) + 16 u Z,
  // and `margin` is that with room to spare (32 u Z, and the rounding of the
  // margin and of estimate - margin covered by its factor and by the rest).
  // An estimate beyond the doubles (infinite or not a number) bounds nothing:
  // the bound is then 0.
  const double Z = T.wy2 + m * m * T.w;
  const double margin =
      Z > 1e-280 ? (m * m * (dw + 2.0 * kUnit * S.w) + 4.0 * m * (dy + 2.0 * kUnit * S.wy) +
                    32.0 * kUnit * Z) *
                       (1.0 + 1e-6)
                 : HUGE_VAL;
  (void)dq;
  double *least = g.least.data();  // by slot < A: the bound, kRegressionNoSplit: no split
  const SlotBounds bounds{T, node.sign, dw, light, margin, count, node.sums, least};
  int top = -1;
  double top_estimate = kRegressionNoSplit;
  int q0 = 0;
#if defined(__x86_64__) && defined(__GNUC__)
  if (kHasAvx512 && regression_tree_bounds_in_zmm)
    q0 = bounds.EightAtATime(A, &top, &top_estimate);
  else if (kHasAvx2)
    q0 = bounds.FourAtATime(A, &top, &top_estimate);
#endif
  bounds.Each(q0, A, &top, &top_estimate);
  auto open = [&](int q) {
    const double l = least[q];
    return l < kRegressionNoSplit && !(l > E) && !(l == E && o.slot_feature[q] > E_feature);
  };
  if (top >= 0 && open(top)) {
    SumSomeLowerRuns(g, list, count, &top, 1);
    exact(top);
  }
  int group[8];
  for (int q = 0; q < A;) {
    int n = 0;
    while (q < A && n < 8) {
#ifdef __SSE2__
      // Four bounds all above E (none is a number it is not) open no slot.
      if ((q & 3) == 0 && q + 3 < A) {
        const __m128d e = _mm_set1_pd(E);
        if (!_mm_movemask_pd(_mm_or_pd(_mm_cmple_pd(_mm_loadu_pd(least + q), e),
                                       _mm_cmple_pd(_mm_loadu_pd(least + q + 2), e)))) {
          q += 4;
          continue;
        }
      }
#endif
      if (q != top && open(q)) group[n++] = q;
      q++;
    }
    if (n == 0) continue;
    SumSomeLowerRuns(g, list, count, group, n);
    for (int b = 0; b < n; b++) exact(group[b]);
  }
  return &node;
}

// ScoreRuns for the feature of slot `slot`, held as two runs (values value[0] <
// value[1]) with every one of the node's `count` instances an entry, from
// SumLowerRuns: the one cut between the runs, the lower run's sums upwards.
// When one run holds none of the node's instances nothing splits, and the
// sums tell it: the lower run's are then 0 or, added in the same order as T,
// T itself, so that one side has no weight.
double ScoreTwoRuns(const Growth &g, int slot, const double *value, const Sums &T, double *cut) {
  *cut = 0.0;
  if (g.slot_stamp[slot] != g.stamp) return kRegressionNoSplit;
  const double *s = g.slot_sums.data() + 3 * static_cast<size_t>(slot);
  const double e = SplitSSE(s[0], s[1], s[2], T.w - s[0], T.wy - s[1], T.wy2 - s[2]);
  if (!(e < kRegressionNoSplit)) return kRegressionNoSplit;
  *cut = (value[0] + value[1]) / 2.0;
  return e;
}

// A node's split as Grow finds it, and the buffers its children read.
struct NodeSplit {
  Sums T;
  const int *ids;
  const double *own_values;
  int feature, chosen;
  double cut, o;
  const OddSums *node_odd;
  int *sides, *left_length, *right_length, *child_runs;
  size_t *right_start;
  int n_left, n_right;
  bool left_stops, right_stops;
  OddSums child[2];
};

// Grow's weighing of the node: makes it a leaf and returns false, or sets its
// test and returns true, the split in *s. `odd`: the node's OddSums from its
// parent, or NULL.
bool DecideSplit(Growth &g, RegressionTreeNode *node, const int *list, int count, double x,
                 int depth, const size_t *start, const int *length, const int *runs,
                 const OddSums *odd, NodeSplit *s) {
  const GlobalParameters *p = g.params;
  s->node_odd = nullptr;
  if (p->show_progress > 1) printf("Depth %d, memory: %.2lfMB\n", depth, MemoryUsage() / 1048576.0);
  fflush(stdout);
  if (count < 2 || FlatResponses(g.responses, list, count) ||
      count < p->dt_minimum_samples_to_split ||
      (p->dt_maximum_depth != 0 && depth >= p->dt_maximum_depth)) {
    MakeLeaf(g, node, list, count, depth);
    KeepFitted(g, node, list, count);
    return false;
  }
  const Sums T = TotalsOf(g.terms, list, count);
  const int *ids = ReadIds(g, depth);
  const double *own_values = ReadValues(g, depth);
  double best = kRegressionNoSplit, cut = 0.0;
  int feature = -1, chosen = -1;
  SumFirstRuns(g, ids, count, start, length, runs);
  const OddSums *node_odd = nullptr;
  if (!g.order->slot_feature.empty()) node_odd = ScreenLowerRuns(g, list, count, T, odd);
  s->node_odd = node_odd;
  PairUpwardPasses(g, ids, own_values, count, start, length, T);
  // Feature j's lowest split error and its cut.
  auto score = [&](int j, double *c) {
    const int slot = g.order->slot_of[j];
    if (slot >= 0) return ScoreTwoRuns(g, slot, g.run_values + g.run_start[j], T, c);
    const double *values = BareValues(g, j, own_values, start[j]);
    if (g.paired[j]) {
      const Lowest &low = g.lowest[j];
      *c = 0.0;
      if (!(low.position > 0 && low.error < kRegressionNoSplit)) return kRegressionNoSplit;
      const int m = low.position, *at = ids + start[j];
      *c = values ? (values[m - 1] + values[m]) / 2.0
                  : (ValueOf(g.rows, g.sparse, at[m - 1], g.features[j]) +
                     ValueOf(g.rows, g.sparse, at[m], g.features[j])) /
                        2.0;
      return low.error;
    }
    // A bare feature not paired is constant on the node (or of one instance).
    if (!values) {
      *c = 0.0;
      return kRegressionNoSplit;
    }
    const int q = g.run_start[j];
    if (g.by_runs[j])
      return ScoreRuns(g.run_values + q, runs + q, g.run_start[j + 1] - q, ids + start[j],
                       length[j], count - length[j], T, g.terms,
                       g.first_run[j] > 0 ? &g.first_sums[j] : nullptr, c);
    return ScoreFeature(values, ids + start[j], length[j], count - length[j], g.many[j], g.exact[j],
                        T, g.terms, &g.cuts, c);
  };
  for (int j = 0; j < g.n_features; j++) {
    double c;
    const double e = score(j, &c);
    if (e < best) {
      best = e;
      cut = c;
      feature = g.features[j];
      chosen = j;
    }
  }
  const double o = feature >= 0 ? best / T.w : kRegressionNoSplit;
  const bool improves = feature >= 0 && o < (1.0 - p->regression_tree_delta) * x;
  if (p->show_progress > 1)
    printf("Improves: %s, %6.4lf ---> %6.4lf\n", improves ? "YES" : " NO", x, o);
  if (!improves) {
    MakeLeaf(g, node, list, count, depth);
    KeepFitted(g, node, list, count);
    return false;
  }
  node->leaf = 0;
  node->depth = depth;
  node->feature = feature;
  node->cut = cut;
  node->error = o;
  node->y = NodeMean(g.responses, list, count, g.weights);
  s->T = T;
  s->ids = ids;
  s->own_values = own_values;
  s->feature = feature;
  s->chosen = chosen;
  s->cut = cut;
  s->o = o;
  return true;
}

// The sides of the split (goes_left, and the left instances first, then the
// right ones, each in the node's list order, in s->sides) and this depth's
// buffers; the children's upper sums are ChildSums's.
void MarkSides(Growth &g, const int *list, int count, int depth, const size_t *start,
               const int *length, const int *runs, NodeSplit *s) {
  const GlobalParameters *p = g.params;
  const int *ids = s->ids;
  const int chosen = s->chosen, feature = s->feature;
  const double cut = s->cut;
  // This depth's buffers; pointers into them, since the deeper nodes may move
  // the Level records (never their buffers).
  const size_t F = static_cast<size_t>(g.n_features);
  if (g.levels.size() <= static_cast<size_t>(depth)) g.levels.resize(depth + 1);
  int *sides;
  {
    Growth::Level &level = g.levels[depth];
    if (level.sides.size() < static_cast<size_t>(count)) level.sides.resize(count);
    if (level.left_length.size() < F + 1) {
      level.left_length.resize(F + 1);
      level.right_length.resize(F + 1);
      level.right_start.resize(F + 1);
    }
    // The runs of the child that grows (the left one first when both do).
    if (level.child_runs.size() < static_cast<size_t>(g.n_runs) + 1)
      level.child_runs.resize(g.n_runs + 1);
    sides = s->sides = level.sides.data();
    s->left_length = level.left_length.data();
    s->right_length = level.right_length.data();
    s->right_start = level.right_start.data();
    s->child_runs = level.child_runs.data();
  }
  // The sides from the chosen feature's entries: its values not 0 are there,
  // the node's other instances hold 0.
  const char zeros_left = 0.0 <= cut;
  for (int i = 0; i < count; i++) g.goes_left[list[i]] = zeros_left;
  if (g.order->slot_of[chosen] >= 0) {
    // Never partitioned. Its order holds every instance, in two runs of the
    // rows' values: the node's instances take the side of the common value,
    // then every instance of the other run (in the node or not: goes_left of
    // the others is never read) the side of its value; or, where that run is
    // long beside the node, the values are read from the rows.
    const RegressionTreeOrder &o = *g.order;
    const int q = g.run_start[chosen];
    const size_t begin = o.start[chosen], middle = begin + o.run_counts[q], end = o.start[chosen + 1];
    const bool low_common = middle - begin >= end - middle;
    const size_t odd_begin = low_common ? middle : begin, odd_end = low_common ? end : middle;
    if (odd_end - odd_begin <= 4 * static_cast<size_t>(count)) {
      const char common_left = g.run_values[low_common ? q : q + 1] <= cut;
      const char odd_left = g.run_values[low_common ? q + 1 : q] <= cut;
      for (int i = 0; i < count; i++) g.goes_left[list[i]] = common_left;
      for (size_t e = odd_begin; e < odd_end; e++) g.goes_left[o.sorted[e]] = odd_left;
    } else {
      for (int i = 0; i < count; i++)
        g.goes_left[list[i]] = ValueOf(g.rows, g.sparse, list[i], feature) <= cut;
    }
  } else if (g.by_runs[chosen]) {
    for (int q = g.run_start[chosen], p = 0; q < g.run_start[chosen + 1]; q++)
      for (const int end = p + runs[q]; p < end; p++)
        g.goes_left[ids[start[chosen] + p]] = g.run_values[q] <= cut;
  } else {
    const double *chosen_values = BareValues(g, chosen, s->own_values, start[chosen]);
    if (chosen_values) {
      for (int p = 0; p < length[chosen]; p++)
        g.goes_left[ids[start[chosen] + p]] = chosen_values[p] <= cut;
    } else {
      for (int i = 0; i < count; i++)
        g.goes_left[list[i]] = ValueOf(g.rows, g.sparse, list[i], feature) <= cut;
    }
  }
  int n_left = 0;
  for (int i = 0; i < count; i++) n_left += g.goes_left[list[i]];
  const int n_right = count - n_left;
  s->n_left = n_left;
  s->n_right = n_right;
  // The left instances first, then the right ones, each in the node's list order.
  for (int i = 0, l = 0, r = n_left; i < count; i++)
    sides[g.goes_left[list[i]] ? l++ : r++] = list[i];
  // The children's ranges: the left ones start where the node's do. A child
  // that stops never reads its ranges or runs (nor the runs of the features
  // never partitioned, slot_of), which are left as they were.
  // Children that the stop rules make leaves whatever their responses never read
  // their ranges: when both are, nothing moves.
  auto leaf = [&](int n_side) {
    return n_side < 2 || n_side < p->dt_minimum_samples_to_split ||
           (p->dt_maximum_depth != 0 && depth + 1 >= p->dt_maximum_depth);
  };
  const bool left_stops = leaf(n_left), right_stops = leaf(n_right);
  s->left_stops = left_stops;
  s->right_stops = right_stops;
  s->child[0] = s->child[1] = OddSums();
}

// The children's upper sums of a split node (MarkSides), from the smaller
// child's exceptions. A node holding another tree's sums of w y turned
// (MirrorOddSums) gives none: its children sum their own.
void ChildSums(Growth &g, int depth, NodeSplit *s) {
  OddSums *child = s->child;
  const int n_left = s->n_left, n_right = s->n_right;
  const int *sides = s->sides;
  if (s->node_odd && s->node_odd->sign == 1.0 && !(s->left_stops && s->right_stops)) {
    const size_t A = static_cast<size_t>(g.order->common_low), level = 2 * static_cast<size_t>(depth);
    if (g.child_sums.size() < level + 2) g.child_sums.resize(level + 2);
    for (int side = 0; side < 2; side++) {
      g.child_sums[level + side].resize(4 * A + 1);
      child[side].sums = g.child_sums[level + side].data();
    }
    const int small = n_left <= n_right ? 0 : 1;
    ChildOddSums(g, *s->node_odd, s->T, small == 0 ? sides : sides + n_left,
                 small == 0 ? n_left : n_right, &child[small], &child[1 - small]);
  }
}

// Moves every feature's entries of the node into the ranges its growing
// children read (PartitionFeature, KeepFeature).
void DivideEntries(Growth &g, int depth, const size_t *start, const int *length, const int *runs,
                   NodeSplit *s) {
  const size_t F = static_cast<size_t>(g.n_features);
  const int n_left = s->n_left, n_right = s->n_right;
  const bool left_stops = s->left_stops, right_stops = s->right_stops;
  int *left_length = s->left_length, *right_length = s->right_length, *child_runs = s->child_runs;
  size_t *right_start = s->right_start;
  if (!left_stops && !right_stops) {
    for (size_t j = 0; j < F; j++) {
      if (g.order->slot_of[j] >= 0) {
        left_length[j] = n_left;
        right_start[j] = start[j];
        right_length[j] = n_right;
        continue;
      }
      left_length[j] =
          PartitionFeature(g, static_cast<int>(j), start[j], length[j], depth, runs, child_runs);
      right_start[j] = start[j] + left_length[j];
      right_length[j] = length[j] - left_length[j];
    }
  } else if (left_stops != right_stops) {
    // One child grows: only its entries are kept, in order, from where the
    // node's start.
    const int side = right_stops ? 1 : 0;
    int *kept = right_stops ? left_length : right_length;
    for (size_t j = 0; j < F; j++) {
      right_start[j] = start[j];
      if (g.order->slot_of[j] >= 0) {
        kept[j] = right_stops ? n_left : n_right;
        continue;
      }
      kept[j] = KeepFeature(g, static_cast<int>(j), start[j], length[j], side, depth, runs,
                            child_runs);
    }
  }
}

void Grow(Growth &g, RegressionTreeNode *node, const int *list, int count, double x, int depth,
          const size_t *start, const int *length, const int *runs, const OddSums *odd);

// The children of a node split by s, after DivideEntries.
void GrowChildren(Growth &g, RegressionTreeNode *node, const int *list, int count, int depth,
                  const size_t *start, const int *runs, NodeSplit *s) {
  const int n_left = s->n_left, n_right = s->n_right;
  AllocateOrExit(&node->left, 1, "RegressionTreeBuild", "tree->left");
  AllocateOrExit(&node->right, 1, "RegressionTreeBuild", "tree->right");
  // An empty side estimates with its parent, at its parent's depth.
  if (n_left > 0)
    Grow(g, node->left, s->sides, n_left, s->o, depth + 1, start, s->left_length, s->child_runs,
         s->child[0].sums ? &s->child[0] : nullptr);
  else
    MakeLeaf(g, node->left, list, count, depth);
  // The right child's runs are the node's less the left child's.
  if (!s->left_stops && !s->right_stops)
    for (int q = 0; q < g.n_runs; q++) s->child_runs[q] = runs[q] - s->child_runs[q];
  if (n_right > 0)
    Grow(g, node->right, s->sides + n_left, n_right, s->o, depth + 1, s->right_start,
         s->right_length, s->child_runs, s->child[1].sums ? &s->child[1] : nullptr);
  else
    MakeLeaf(g, node->right, list, count, depth);
}

void Grow(Growth &g, RegressionTreeNode *node, const int *list, int count, double x, int depth,
          const size_t *start, const int *length, const int *runs, const OddSums *odd) {
  NodeSplit s;
  if (!DecideSplit(g, node, list, count, x, depth, start, length, runs, odd, &s)) return;
  MarkSides(g, list, count, depth, start, length, runs, &s);
  ChildSums(g, depth, &s);
  DivideEntries(g, depth, start, length, runs, &s);
  GrowChildren(g, node, list, count, depth, start, runs, &s);
}

// The entries DivideEntries wrote for the children of a node of tree a into
// the copy of tree b the same children read: every feature's range of the
// node but those never divided (slot_of), with the values that move.
void CopyEntries(const Growth &a, Growth &b, int depth, const size_t *start, const int *length) {
  const int *from = a.ids[depth & 1].get();
  int *to = b.ids[depth & 1].get();
  const double *from_values = a.values[depth & 1].get();
  double *values = b.values[depth & 1].get();
  for (int j = 0; j < a.n_features; j++) {
    if (a.order->slot_of[j] >= 0 || length[j] == 0) continue;
    const size_t at = start[j], m = static_cast<size_t>(length[j]);
    std::memcpy(to + at, from + at, sizeof(int) * m);
    if (!a.bare[j] && !a.single[j] && !a.by_runs[j])
      std::memcpy(values + at, from_values + at, sizeof(double) * m);
  }
}

// The upper sums of b's node from a's (`from`, over the same listed
// instances): the same sums, those of w y times b.mirror_sign, their bounds
// widened by the listed instances' sums of |b's term - a's term| (a's w y
// times the sign), which bound how far b's exact upper sums lie from a's
// exact ones so turned (the sums of |.| are formed within a millionth). False,
// with nothing written, where that would leave b's bounds far wider than its
// own sums' rounding: b then sums its own.
bool MirrorOddSums(const Growth &a, const Growth &b, const int *list, int count,
                   const OddSums &from, OddSums *out) {
  const Sums *ta = a.terms.of.data(), *tb = b.terms.of.data();
  const double sign = b.mirror_sign;
  double dw = 0.0, dy = 0.0, dq = 0.0, sw = 0.0, sq = 0.0;
  for (int i = 0; i < count; i++) {
    const Sums &x = ta[list[i]], &y = tb[list[i]];
    dw += std::fabs(y.w - x.w);
    dy += std::fabs(y.wy - sign * x.wy);
    dq += std::fabs(y.wy2 - x.wy2);
    sw += std::fabs(y.w);
    sq += std::fabs(y.wy2);
  }
  const double loose = 32.0 * (count + 4.0) * kUnit;
  if (!(dw <= loose * sw && dy <= loose * std::sqrt(sw * sq) && dq <= loose * sq)) return false;
  const double up = 1.0 + 1e-6;
  *out = from;
  out->sign = sign * from.sign;
  out->ew = (from.ew + dw) * up;
  out->ey = (from.ey + dy) * up;
  out->eq = (from.eq + dq) * up;
  return true;
}

// Grow for a node of two trees grown on the same order whose ancestors split
// alike, so that both read the same entries: each weighs its own split; where
// both split the instances alike, the entries are divided once and copied into
// the second tree's copy, and the children grow side by side again; otherwise
// each tree grows on alone. Every buffer of b but its copies of the entries
// (its sides, ranges and runs) is a's while the two grow side by side, which
// a's deeper nodes never write.
void GrowTwo(Growth &a, Growth &b, RegressionTreeNode *na, RegressionTreeNode *nb, const int *list,
             int count, double xa, double xb, int depth, const size_t *start, const int *length,
             const int *runs, const OddSums *odd_a, const OddSums *odd_b) {
  NodeSplit sa, sb;
  const bool split_a = DecideSplit(a, na, list, count, xa, depth, start, length, runs, odd_a, &sa);
  OddSums mirrored;
  if (!odd_b && b.mirrors && sa.node_odd &&
      MirrorOddSums(a, b, list, count, *sa.node_odd, &mirrored))
    odd_b = &mirrored;
  const bool split_b = DecideSplit(b, nb, list, count, xb, depth, start, length, runs, odd_b, &sb);
  if (split_a) MarkSides(a, list, count, depth, start, length, runs, &sa);
  if (split_b) MarkSides(b, list, count, depth, start, length, runs, &sb);
  const bool alike = split_a && split_b && sa.n_left == sb.n_left &&
                     std::memcmp(sa.sides, sb.sides, sizeof(int) * static_cast<size_t>(count)) == 0;
  if (split_a) ChildSums(a, depth, &sa);
  // Children growing side by side take a's sums again where b mirrors a.
  if (split_b && !(alike && b.mirrors)) ChildSums(b, depth, &sb);
  if (!alike) {
    if (split_a) {
      DivideEntries(a, depth, start, length, runs, &sa);
      GrowChildren(a, na, list, count, depth, start, runs, &sa);
    }
    if (split_b) {
      DivideEntries(b, depth, start, length, runs, &sb);
      GrowChildren(b, nb, list, count, depth, start, runs, &sb);
    }
    return;
  }
  DivideEntries(a, depth, start, length, runs, &sa);
  if (!sa.left_stops || !sa.right_stops) CopyEntries(a, b, depth, start, length);
  const int n_left = sa.n_left, n_right = sa.n_right;
  for (RegressionTreeNode *node : {na, nb}) {
    AllocateOrExit(&node->left, 1, "RegressionTreeBuild", "tree->left");
    AllocateOrExit(&node->right, 1, "RegressionTreeBuild", "tree->right");
  }
  auto odd = [](NodeSplit &s, int side) { return s.child[side].sums ? &s.child[side] : nullptr; };
  if (n_left > 0) {
    GrowTwo(a, b, na->left, nb->left, sa.sides, n_left, sa.o, sb.o, depth + 1, start,
            sa.left_length, sa.child_runs, odd(sa, 0), odd(sb, 0));
  } else {
    MakeLeaf(a, na->left, list, count, depth);
    MakeLeaf(b, nb->left, list, count, depth);
  }
  if (!sa.left_stops && !sa.right_stops)
    for (int q = 0; q < a.n_runs; q++) sa.child_runs[q] = runs[q] - sa.child_runs[q];
  if (n_right > 0) {
    GrowTwo(a, b, na->right, nb->right, sa.sides + n_left, n_right, sa.o, sb.o, depth + 1,
            sa.right_start, sa.right_length, sa.child_runs, odd(sa, 1), odd(sb, 1));
  } else {
    MakeLeaf(a, na->right, list, count, depth);
    MakeLeaf(b, nb->right, list, count, depth);
  }
}

// The distinct values of a feature of few values, ascending, and their
// numbers of entries (n < 0: not known).
struct FewValues {
  static constexpr int kFew = 8;
  int n = -1;
  double value[kFew];
  int count[kFew];
};

// Sorts entries taken in ascending instance order by (value, instance) when
// they hold at most a few distinct values (none NaN): each value's entries keep
// their order. Returns false, leaving them, otherwise. With `few`, the sorted
// entries are appended to ids and values instead (keyed stays as it was) and
// their values are summed up into *few; `ascending` says the list is known
// to be ascending.
bool FewValuesInOrder(const int *list, int count, std::vector<std::pair<double, int>> *keyed,
                      bool ascending, FewValues *few_out, std::vector<int> *ids,
                      std::vector<double> *values) {
  constexpr int kFew = FewValues::kFew;
  if (!ascending)
    for (int i = 1; i < count; i++)
      if (list[i - 1] >= list[i]) return false;
  double few[kFew];
  int n_few = 0;
  for (const std::pair<double, int> &e : *keyed) {
    int d = 0;
    while (d < n_few && few[d] != e.first) d++;
    if (d < n_few) continue;
    if (n_few == kFew || e.first != e.first) return false;
    // Kept ascending as they come.
    for (d = n_few++; d > 0 && few[d - 1] > e.first; d--) few[d] = few[d - 1];
    few[d] = e.first;
  }
  if (few_out) {
    // Each value's entries placed after the smaller values', in their order.
    few_out->n = n_few;
    int place[kFew] = {};
    for (const std::pair<double, int> &e : *keyed) {
      int d = 0;
      while (few[d] != e.first) d++;
      place[d]++;
    }
    const size_t base = ids->size();
    for (int d = 0, at = 0; d < n_few; d++) {
      few_out->value[d] = few[d];
      few_out->count[d] = place[d];
      const int c = place[d];
      place[d] = at;
      at += c;
    }
    ids->resize(base + keyed->size());
    values->resize(base + keyed->size());
    for (const std::pair<double, int> &e : *keyed) {
      int d = 0;
      while (few[d] != e.first) d++;
      (*ids)[base + place[d]] = e.second;
      (*values)[base + place[d]++] = e.first;
    }
    return true;
  }
  std::vector<std::pair<double, int>> sorted;
  sorted.reserve(keyed->size());
  for (int d = 0; d < n_few; d++)
    for (const std::pair<double, int> &e : *keyed)
      if (e.first == few[d]) sorted.push_back(e);
  keyed->swap(sorted);
  return true;
}

// The entries of the listed instances of value not 0 for `feature`, sorted by
// (value, instance), appended to ids and values. With `few` (the list then
// ascending), a feature of few values is summed up there and leaves keyed
// unsorted; otherwise keyed holds the sorted entries.
void SortedEntries(double **rows, int **sparse, const int *list, int count, int feature,
                   std::vector<std::pair<double, int>> *keyed, std::vector<int> *ids,
                   std::vector<double> *values, FewValues *few = nullptr) {
  keyed->clear();
  for (int i = 0; i < count; i++) {
    const int k = list[i];
    const double v = ValueOf(rows, sparse, k, feature);
    if (v != 0.0) keyed->push_back({v, k});
  }
  if (few) {
    few->n = -1;
    if (FewValuesInOrder(list, count, keyed, true, few, ids, values)) return;
  }
  if (!FewValuesInOrder(list, count, keyed, false, nullptr, nullptr, nullptr))
    std::sort(keyed->begin(), keyed->end());
  for (const std::pair<double, int> &e : *keyed) {
    ids->push_back(e.second);
    values->push_back(e.first);
  }
}

// The number of distinct values of sorted entries.
size_t DistinctValues(const std::vector<std::pair<double, int>> &keyed) {
  size_t distinct = 0;
  for (size_t i = 0; i < keyed.size(); i++)
    distinct += i == 0 || keyed[i].first != keyed[i - 1].first;
  return distinct;
}

// Whether sorted entries hold a quarter of their number or more distinct values.
char ManyValues(const std::vector<std::pair<double, int>> &keyed) {
  int cuts = 0;
  for (size_t i = 0; i + 1 < keyed.size(); i++) cuts += keyed[i].first != keyed[i + 1].first;
  return 4 * static_cast<size_t>(cuts) >= keyed.size();
}

// Whether no midpoint of neighbouring values among n distinct ascending values
// (0 among them when `zeros`) rounds onto the upper one: values of magnitude
// within [1e-300, 1e300], whose midpoints are finite and not subnormal.
char ExactMidpoints(const double *values, size_t n, bool zeros) {
  std::vector<double> distinct;
  bool zero_placed = !zeros;
  for (size_t i = 0; i < n; i++) {
    const double v = values[i];
    const double a = std::fabs(v);
    if (!(a >= 1e-300 && a <= 1e300)) return 0;
    if (!zero_placed && v > 0.0) distinct.push_back(0.0), zero_placed = true;
    distinct.push_back(v);
  }
  if (!zero_placed) distinct.push_back(0.0);
  for (size_t i = 0; i + 1 < distinct.size(); i++)
    if (!((distinct[i] + distinct[i + 1]) / 2.0 < distinct[i + 1])) return 0;
  return 1;
}

// ExactMidpoints of the values of sorted entries.
char ExactMidpoints(const std::vector<std::pair<double, int>> &keyed, bool zeros) {
  std::vector<double> distinct;
  for (const std::pair<double, int> &e : keyed)
    if (distinct.empty() || distinct.back() != e.first) distinct.push_back(e.first);
  return ExactMidpoints(distinct.data(), distinct.size(), zeros);
}

}  // namespace

void RegressionTreePresort(double **rows, int n, int n_features, const int *instance_mask,
                           const int *feature_mask, int **sparse, RegressionTreeOrder *order) {
  order->instances.clear();
  order->features.clear();
  order->start.clear();
  order->sorted.clear();
  order->values.clear();
  for (int i = 0; i < n; i++)
    if (!instance_mask || instance_mask[i] != 0) order->instances.push_back(i);
  for (int f = 0; f < n_features; f++)
    if (!feature_mask || feature_mask[f] != 0) order->features.push_back(f);
  std::vector<std::pair<double, int>> keyed;
  keyed.reserve(order->instances.size());
  FewValues few;
  const int count = static_cast<int>(order->instances.size());
  order->many.clear();
  order->exact.clear();
  order->single.clear();
  order->by_runs.clear();
  order->run_start.clear();
  order->run_values.clear();
  order->run_counts.clear();
  for (int f : order->features) {
    order->start.push_back(order->sorted.size());
    SortedEntries(rows, sparse, order->instances.data(), count, f, &keyed, &order->sorted,
                  &order->values, &few);
    order->run_start.push_back(static_cast<int>(order->run_values.size()));
    if (few.n >= 0) {
      // The same figures from the few values and their counts.
      const size_t entries = keyed.size();
      order->many.push_back(4 * static_cast<size_t>(few.n > 0 ? few.n - 1 : 0) >= entries);
      order->single.push_back(few.n <= 1);
      order->exact.push_back(
          ExactMidpoints(few.value, static_cast<size_t>(few.n), entries < static_cast<size_t>(count)));
      const bool by_runs = order->exact.back() && !order->many.back() && !order->single.back() &&
                           static_cast<size_t>(few.n) <= kRunsMaximum;
      order->by_runs.push_back(by_runs);
      if (by_runs)
        for (int d = 0; d < few.n; d++) {
          order->run_values.push_back(few.value[d]);
          order->run_counts.push_back(few.count[d]);
        }
      continue;
    }
    order->many.push_back(ManyValues(keyed));
    order->single.push_back(keyed.empty() || keyed.front().first == keyed.back().first);
    order->exact.push_back(ExactMidpoints(keyed, keyed.size() < static_cast<size_t>(count)));
    // A feature of few values keeps them as runs: its entries move without them.
    const bool by_runs = order->exact.back() && !order->many.back() && !order->single.back() &&
                         DistinctValues(keyed) <= kRunsMaximum;
    order->by_runs.push_back(by_runs);
    if (by_runs)
      for (size_t e = 0; e < keyed.size(); e++) {
        if (e == 0 || keyed[e].first != keyed[e - 1].first) {
          order->run_values.push_back(keyed[e].first);
          order->run_counts.push_back(0);
        }
        order->run_counts.back()++;
      }
  }
  order->run_start.push_back(static_cast<int>(order->run_values.size()));
  order->start.push_back(order->sorted.size());
  // The features of two runs with every instance an entry take slots, those
  // whose lower run is the common one first.
  const int F = static_cast<int>(order->features.size());
  order->slot_of.assign(F, -1);
  order->slot_feature.clear();
  for (int pass = 0; pass < 2; pass++) {
    for (int j = 0; j < F; j++) {
      const int q = order->run_start[j];
      if (!order->by_runs[j] || order->run_start[j + 1] - q != 2 ||
          order->start[j + 1] - order->start[j] != static_cast<size_t>(count))
        continue;
      const bool low = order->run_counts[q] >= order->run_counts[q + 1];
      if (low != (pass == 0)) continue;
      order->slot_of[j] = static_cast<int>(order->slot_feature.size());
      order->slot_feature.push_back(j);
    }
    if (pass == 0) order->common_low = static_cast<int>(order->slot_feature.size());
  }
  // Each instance's exceptions, by slot ascending (a counting sort by instance).
  const size_t rows_n = order->instances.empty() ? 0 : order->instances.back() + 1;
  order->odd_start.assign(rows_n + 2, 0);
  order->odd_slots.clear();
  auto each_odd = [&](auto visit) {
    for (size_t s = 0; s < order->slot_feature.size(); s++) {
      const int j = order->slot_feature[s];
      const double odd =
          order
              ->run_values[order->run_start[j] + (static_cast<int>(s) < order->common_low ? 1 : 0)];
      for (size_t e = order->start[j]; e < order->start[j + 1]; e++)
        if (order->values[e] == odd) visit(order->sorted[e], static_cast<int>(s));
    }
  };
  each_odd([&](int k, int) { order->odd_start[k + 2]++; });
  for (size_t k = 2; k < order->odd_start.size(); k++)
    order->odd_start[k] += order->odd_start[k - 1];
  order->odd_slots.resize(order->odd_start.back());
  each_odd([&](int k, int s) { order->odd_slots[order->odd_start[k + 1]++] = s; });
  order->odd_start.pop_back();
}

namespace {

// What a shared presort was made from: the listed instances and features, and
// the listed instances' rows (a sparse row's index row and values).
struct PresortSource {
  int n = 0, n_features = 0;
  bool sparse = false;
  std::vector<int> instances, features, index;
  std::vector<double> values;
};

// The listed instances and features of the masks (all without one).
void ListOfMask(const int *mask, int n, std::vector<int> *list) {
  list->clear();
  for (int i = 0; i < n; i++)
    if (!mask || mask[i] != 0) list->push_back(i);
}

// Whether the rows' listed part (of the instances `instances`) is the one kept,
// to the bit; with `keep`, copies it there instead.
bool SameRows(double **rows, int **sparse, int n_features, const std::vector<int> &instances,
              PresortSource *source, bool keep) {
  size_t at_index = 0, at_value = 0;
  if (keep) {
    // Room for the whole copy at once: growing it row by row moved it again
    // and again (a dense set of a thousand features is megabytes).
    size_t values = 0, index = 0;
    for (int i : instances) {
      const size_t count = static_cast<size_t>(sparse ? sparse[i][0] : n_features);
      values += count;
      index += sparse ? count + 1 : 0;
    }
    source->values.reserve(values);
    source->index.reserve(index);
  }
  for (int i : instances) {
    const int count = sparse ? sparse[i][0] : n_features;
    const double *v = sparse ? rows[i] + 1 : rows[i];
    if (keep) {
      if (sparse) source->index.insert(source->index.end(), sparse[i], sparse[i] + count + 1);
      source->values.insert(source->values.end(), v, v + count);
      continue;
    }
    if (sparse) {
      if (at_index + count + 1 > source->index.size() ||
          std::memcmp(sparse[i], source->index.data() + at_index, sizeof(int) * (count + 1)) != 0)
        return false;
      at_index += count + 1;
    }
    if (at_value + count > source->values.size() ||
        std::memcmp(v, source->values.data() + at_value, sizeof(double) * count) != 0)
      return false;
    at_value += count;
  }
  return keep || (at_index == source->index.size() && at_value == source->values.size());
}

struct SharedPresort {
  PresortSource source;
  // The rows told apart by their fingerprint (SharedSetFingerprint) instead of
  // the copy in source, which then holds none.
  bool fingerprinted = false;
  unsigned long long fingerprint = 0;
  RegressionTreeOrder order;
  std::once_flag made;  // the order is made outside the lock, once
};

std::mutex shared_presort_lock;
std::shared_ptr<SharedPresort> shared_presort;

}  // namespace

std::shared_ptr<const RegressionTreeOrder> SharedRegressionTreePresort(
    double **rows, int n, int n_features, const int *instance_mask, const int *feature_mask,
    int **sparse) {
  std::vector<int> instances, features;
  ListOfMask(instance_mask, n, &instances);
  ListOfMask(feature_mask, n_features, &features);
  // Binary relevance tells its labels' trainers the rows' fingerprint once
  // (TellSharedSetFingerprintOnce): comparing it reads none of the rows, where
  // the copy's comparison read the whole set again for every label.
  const bool by_fingerprint = regression_presort_by_fingerprint != 0;
  const EnsembleSet rows_set = {rows, n, nullptr, n_features, 2, sparse, nullptr, feature_mask};
  const unsigned long long fingerprint = by_fingerprint ? SharedSetFingerprint(rows_set) : 0;
  std::shared_ptr<SharedPresort> kept;
  {
    // The rows are compared and copied under the lock; the order is made
    // outside it, once: trainers on the same rows wait for it, others go on.
    std::lock_guard<std::mutex> hold(shared_presort_lock);
    kept = shared_presort;
    const bool same = kept && kept->source.n == n && kept->source.n_features == n_features &&
                      kept->source.sparse == (sparse != nullptr) &&
                      kept->source.instances == instances && kept->source.features == features &&
                      kept->fingerprinted == by_fingerprint &&
                      (by_fingerprint
                           ? kept->fingerprint == fingerprint
                           : SameRows(rows, sparse, n_features, instances, &kept->source, false));
    if (!same) {
      shared_presort.reset();
      kept = std::make_shared<SharedPresort>();
      PresortSource &s = kept->source;
      s.n = n, s.n_features = n_features, s.sparse = sparse != nullptr;
      s.instances.swap(instances);
      s.features.swap(features);
      kept->fingerprinted = by_fingerprint;
      kept->fingerprint = fingerprint;
      if (!by_fingerprint) SameRows(rows, sparse, n_features, s.instances, &s, true);
      shared_presort = kept;
    }
  }
  std::call_once(kept->made, [&]() {
    RegressionTreePresort(rows, n, n_features, instance_mask, feature_mask, sparse, &kept->order);
  });
  return std::shared_ptr<const RegressionTreeOrder>(kept, &kept->order);
}

void ReleaseSharedRegressionTreePresort() {
  std::lock_guard<std::mutex> hold(shared_presort_lock);
  shared_presort.reset();
}

struct RegressionTreeScratch {
  Growth growth;
};

RegressionTreeScratch *NewRegressionTreeScratch() { return new RegressionTreeScratch(); }

void FreeRegressionTreeScratch(RegressionTreeScratch *scratch) { delete scratch; }

namespace {

// Sets up g (a scratch's, or a new one) for one tree. Every buffer is written
// before it is read, but for the marks (kept 0 between uses) and the stamps:
// a scratch's buffers serve again as they are.
void PrepareGrowth(Growth &g, const GlobalParameters *params, double **rows, int n,
                   const double *responses, int **sparse, const double *weights,
                   const RegressionTreeOrder *order, double *fitted) {
  const int count = static_cast<int>(order->instances.size());
  const int n_candidates = static_cast<int>(order->features.size());
  g.params = params;
  g.rows = rows;
  g.responses = responses;
  g.weights = weights;
  g.sparse = sparse;
  g.features = order->features.data();
  g.many = order->many.data();
  g.exact = order->exact.data();
  g.single = order->single.data();
  g.by_runs = order->by_runs.data();
  g.run_start = order->run_start.data();
  g.run_values = order->run_values.data();
  g.n_runs = static_cast<int>(order->run_values.size());
  g.shared = order->values.data();
  g.shared_ids = order->sorted.data();
  g.n_features = n_candidates;
  g.fitted = fitted;
  g.order = order;
  g.mirrors = false;
  g.terms.Fill(responses, weights, n);
  // The root reads the order; its split fills these. The values of a feature of
  // one value never move: they are always read where the order keeps them.
  if (g.ids_size < order->sorted.size() + 1 || g.values_size < order->values.size() + 1) {
    g.ids_size = order->sorted.size() + 1;
    g.values_size = order->values.size() + 1;
    for (int copy = 0; copy < 2; copy++) {
      g.ids[copy].reset(new int[g.ids_size]);
      g.values[copy].reset(new double[g.values_size]);
    }
  }
  g.goes_left.resize(n > 0 ? n : 1);
  g.right_ids.resize(count + 1);
  g.right_values.resize(count + 1);
  g.cuts.Resize(count);
  g.first_run.resize(n_candidates > 0 ? n_candidates : 1);
  g.first_sums.resize(n_candidates > 0 ? n_candidates : 1);
  g.paired.resize(n_candidates > 0 ? n_candidates : 1);
  g.bare.assign(n_candidates > 0 ? n_candidates : 1, 0);
  for (int j = 0; j < n_candidates; j++)
    g.bare[j] = !order->by_runs[j] && !order->single[j] && order->many[j] && order->exact[j] &&
                order->slot_of[j] < 0 &&
                order->start[j + 1] - order->start[j] == static_cast<size_t>(count);
  g.lowest.resize(n_candidates > 0 ? n_candidates : 1);
  const size_t slots = order->slot_feature.size();
  g.slot_sums.resize(3 * slots + 1);
  g.saved.resize(3 * slots + 1);
  g.slot_stamp.assign(slots + 1, 0);
  g.stamp = 0;
  g.least.resize(slots + 1);
  g.odd_sums.resize(4 * static_cast<size_t>(order->common_low) + 1);
  g.odd.sums = g.odd_sums.data();
  const size_t bit_words = (static_cast<size_t>(n > 0 ? n : 1) + 63) / 64;
  if (g.high_order != order || g.bit_words != bit_words) {
    g.high_order = order;
    g.run_features.clear();
    g.pair_features.clear();
    std::fill(g.paired.begin(), g.paired.end(), 0);
    for (int j = 0; j < n_candidates; j++) {
      if (order->by_runs[j] && order->slot_of[j] < 0) g.run_features.push_back(j);
      if (!order->by_runs[j] && order->many[j] && order->exact[j]) g.pair_features.push_back(j);
    }
    g.high_start.resize(order->odd_start.empty() ? 1 : order->odd_start.size());
    for (size_t k = 0; k + 1 < order->odd_start.size(); k++)
      g.high_start[k] = static_cast<int>(
          std::lower_bound(order->odd_slots.begin() + order->odd_start[k],
                           order->odd_slots.begin() + order->odd_start[k + 1], order->common_low) -
          order->odd_slots.begin());
    // The bit rows, up to 8 MB of them, from each instance's exceptions below
    // common_low (read in a row, where the slots' runs lie far apart).
    const size_t A = static_cast<size_t>(order->common_low);
    g.bit_words = bit_words;
    g.upper_bits.clear();
    if (A * bit_words <= (size_t{1} << 20) && order->odd_start.size() <= 64 * bit_words + 1) {
      g.upper_bits.assign(A * bit_words, 0);
      for (size_t k = 0; k + 1 < order->odd_start.size(); k++)
        for (int e = order->odd_start[k]; e < g.high_start[k]; e++)
          g.upper_bits[static_cast<size_t>(order->odd_slots[e]) * bit_words + (k >> 6)] |=
              uint64_t{1} << (k & 63);
    }
  }
  if (g.marks.size() < static_cast<size_t>(n > 0 ? n : 1)) g.marks.assign(n > 0 ? n : 1, 0);
}

// Each candidate feature's number of entries at the root.
std::vector<int> RootLengths(const RegressionTreeOrder *order) {
  const int n_candidates = static_cast<int>(order->features.size());
  std::vector<int> length(n_candidates > 0 ? n_candidates : 1);
  for (int j = 0; j < n_candidates; j++)
    length[j] = static_cast<int>(order->start[j + 1] - order->start[j]);
  return length;
}

}  // namespace

RegressionTreeNode *RegressionTreeTrainPresorted(const GlobalParameters *params, double **rows,
                                                 int n, const double *responses, int **sparse,
                                                 const double *weights,
                                                 const RegressionTreeOrder *order, double *fitted,
                                                 RegressionTreeScratch *scratch) {
  const int count = static_cast<int>(order->instances.size());
  RegressionTreeNode *tree;
  AllocateOrExit(&tree, 1, "RegressionTreeTrain", "tree");
  Growth own;
  Growth &g = scratch ? scratch->growth : own;
  PrepareGrowth(g, params, rows, n, responses, sparse, weights, order, fitted);
  const std::vector<int> length = RootLengths(order);
  MakeLeaf(g, tree, order->instances.data(), count, 0);
  Grow(g, tree, order->instances.data(), count, tree->error, 0, order->start.data(), length.data(),
       order->run_counts.data(), nullptr);
  return tree;
}

void RegressionTreeTrainPresortedTwo(const GlobalParameters *params, double **rows, int n,
                                     const double *const responses[2], int **sparse,
                                     const double *const weights[2],
                                     const RegressionTreeOrder *order, double *const fitted[2],
                                     RegressionTreeScratch *const scratch[2],
                                     RegressionTreeNode *roots[2]) {
  const int count = static_cast<int>(order->instances.size());
  Growth own[2];
  Growth *g[2];
  for (int t = 0; t < 2; t++) {
    AllocateOrExit(&roots[t], 1, "RegressionTreeTrain", "tree");
    g[t] = scratch[t] ? &scratch[t]->growth : &own[t];
    PrepareGrowth(*g[t], params, rows, n, responses[t], sparse, weights[t], order, fitted[t]);
    MakeLeaf(*g[t], roots[t], order->instances.data(), count, 0);
  }
  // The second tree takes the first one's upper sums, those of w y turned
  // where its terms of w y are nearer the first one's turned.
  {
    const Sums *ta = g[0]->terms.of.data(), *tb = g[1]->terms.of.data();
    double same = 0.0, turned = 0.0;
    for (const int k : order->instances) {
      same += std::fabs(tb[k].wy - ta[k].wy);
      turned += std::fabs(tb[k].wy + ta[k].wy);
    }
    g[1]->mirrors = true;
    g[1]->mirror_sign = turned < same ? -1.0 : 1.0;
  }
  const std::vector<int> length = RootLengths(order);
  GrowTwo(*g[0], *g[1], roots[0], roots[1], order->instances.data(), count, roots[0]->error,
          roots[1]->error, 0, order->start.data(), length.data(), order->run_counts.data(), nullptr,
          nullptr);
}

RegressionTreeNode *RegressionTreeTrain(const GlobalParameters *params, double **rows, int n,
                                        const double *responses, int n_features,
                                        const int *instance_mask, const int *feature_mask,
                                        int **sparse, const double *weights) {
  RegressionTreeOrder order;
  RegressionTreePresort(rows, n, n_features, instance_mask, feature_mask, sparse, &order);
  return RegressionTreeTrainPresorted(params, rows, n, responses, sparse, weights, &order, nullptr);
}

double RegressionGetBestCupPoint(double **rows, const double *responses, int count, const int *list,
                                 int feature, const double *weights, int **sparse, double *cut) {
  int n = 0;
  for (int i = 0; i < count; i++) n = std::max(n, list[i] + 1);
  Terms t;
  t.Fill(responses, weights, n);
  std::vector<std::pair<double, int>> keyed;
  std::vector<int> ids;
  std::vector<double> values;
  SortedEntries(rows, sparse, list, count, feature, &keyed, &ids, &values);
  const bool many = ManyValues(keyed);
  const bool exact = ExactMidpoints(keyed, keyed.size() < static_cast<size_t>(count));
  CutScratch scratch;
  scratch.Resize(count);
  const Sums T = TotalsOf(t, list, count);
  const int nnz = static_cast<int>(ids.size());
  const double e =
      ScoreFeature(values.data(), ids.data(), nnz, count - nnz, many, exact, T, t, &scratch, cut);
  return e < kRegressionNoSplit ? e / T.w : kRegressionNoSplit;
}

double SquaredError(const double *responses, const int *list, int count, const double *weights,
                    double value) {
  double sum = 0.0, total = 0.0;
  for (int i = 0; i < count; i++) {
    const int k = list ? list[i] : i;
    const double d = responses[k] - value;
    sum += WeightOf(weights, k) * d * d;
    total += WeightOf(weights, k);
  }
  return total > kWeightMinimum ? sum / total : kRegressionNoSplit;
}

double SquaredErrorSplit(int n_left, int n_right, const double *left_responses,
                         const double *right_responses, const double *left_weights,
                         const double *right_weights) {
  if (n_left <= 0 || n_right <= 0) return kRegressionNoSplit;
  Sums l, r;
  for (int i = 0; i < n_left; i++) {
    const double w = WeightOf(left_weights, i), wy = w * left_responses[i];
    l.w += w;
    l.wy += wy;
    l.wy2 += wy * left_responses[i];
  }
  for (int i = 0; i < n_right; i++) {
    const double w = WeightOf(right_weights, i), wy = w * right_responses[i];
    r.w += w;
    r.wy += wy;
    r.wy2 += wy * right_responses[i];
  }
  const double e = SplitSSE(l.w, l.wy, l.wy2, r.w, r.wy, r.wy2);
  return e < kRegressionNoSplit ? e / (l.w + r.w) : kRegressionNoSplit;
}

double RegressionTreeEstimate(const RegressionTreeNode *root, const double *x, const int *x_index) {
  const RegressionTreeNode *node = root;
  while (!node->leaf)
    node = DTFeatureValue(x, x_index, node->feature) <= node->cut ? node->left : node->right;
  return node->y;
}

void FreeRegressionTree(RegressionTreeNode *node) {
  if (node->left) {
    FreeRegressionTree(node->left);
    FREE(node->left);
  }
  if (node->right) {
    FreeRegressionTree(node->right);
    FREE(node->right);
  }
}

void PrintRTNode(const RegressionTreeNode *node, FILE *stream) {
  for (int d = 0; d < node->depth; d++) fprintf(stream, "%2c   ", '|');
  fprintf(stream, "%2d\t", node->depth);
  if (node->leaf)
    fprintf(stream, "y: %6.4lf (e = %6.4lf)\n", node->y, node->error);
  else
    fprintf(stream, "===>\tFeat: %3d (<= %lf)\n", node->feature + 1, node->cut);
  if (node->left) PrintRTNode(node->left, stream);
  if (node->right) PrintRTNode(node->right, stream);
}

void PrintRTree(const RegressionTreeNode *root, FILE *stream) {
  fprintf(stream, "───────────────────────── REGRESSION TREE ──────────────────────\n");
  if (root) PrintRTNode(root, stream);
  for (int i = 0; i < 64; i++) fputs("─", stream);
  fputc('\n', stream);
}
