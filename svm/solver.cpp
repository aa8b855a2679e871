// SMO solvers: Solve, working-set selection, offset, shrinking and gradient
// reconstruction for the C formulations (Solver) and the nu formulations
// (Solver_NU).
#include "svm/solver.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <immintrin.h>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/error.h"
#include "svm/lane-roads.h"

namespace {

// The floor that replaces a non-positive curvature of a pair.
constexpr double TAU = 1e-12;
constexpr double INF = HUGE_VAL;

std::atomic<bool> iteration_warning{false};

}  // namespace

void SetSolverIterationWarning(bool on) { iteration_warning = on; }

namespace {

// The lane scans of Solver over kLanes entries a vector: a vector is one 512-bit
// register on processors that have them (LaneScans<8>), else one 256-bit register
// or two narrower ones (LaneScans<4>). The lanes' choices and sums are the same at
// either width.
template <int kLanes>
struct ScanTypes {
  typedef double Lanes __attribute__((vector_size(kLanes * sizeof(double))));
  typedef double LanesAt
      __attribute__((vector_size(kLanes * sizeof(double)), aligned(sizeof(double))));
  typedef long long Mask __attribute__((vector_size(kLanes * sizeof(long long))));
};
// The second scan's mask operations on the 512-bit road, where a compare writes a
// mask register: the test whether a block needs its divisions is then one OR of
// masks and a mask test, not a reduction of the lanes. These carry the road's
// target themselves (its intrinsics may only be inlined into code built for it)
// and are inlined once the scan is inlined into the 512-bit function.
struct WideLaneMasks {
  typedef ScanTypes<8>::Lanes Lanes;
  // The lanes where a >= b (neither NaN), one bit a lane.
  static inline __attribute__((target("arch=x86-64-v4"))) unsigned AtLeast(const Lanes &a,
                                                                          const Lanes &b) {
    return _mm512_cmp_pd_mask(reinterpret_cast<const __m512d &>(a),
                              reinterpret_cast<const __m512d &>(b), _CMP_GE_OQ);
  }
  // The lanes of `where` where a is not below b (b NaN included), one bit a lane.
  static inline __attribute__((target("arch=x86-64-v4"))) unsigned NotBelowWhere(
      unsigned where, const Lanes &a, const Lanes &b) {
    return _mm512_mask_cmp_pd_mask(static_cast<__mmask8>(where),
                                   reinterpret_cast<const __m512d &>(a),
                                   reinterpret_cast<const __m512d &>(b), _CMP_NLT_UQ);
  }
  // The lanes where a > b (neither NaN), one bit a lane.
  static inline __attribute__((target("arch=x86-64-v4"))) unsigned Above(const Lanes &a,
                                                                        const Lanes &b) {
    return _mm512_cmp_pd_mask(reinterpret_cast<const __m512d &>(a),
                              reinterpret_cast<const __m512d &>(b), _CMP_GT_OQ);
  }
  // c + a * b rounded once: the same value as the product rounded and added when
  // a * b is exact.
  static inline __attribute__((target("arch=x86-64-v4"))) void MoreExactProduct(
      const Lanes &c, const Lanes &a, const Lanes &b, Lanes *out) {
    const __m512d r = _mm512_fmadd_pd(reinterpret_cast<const __m512d &>(a),
                                      reinterpret_cast<const __m512d &>(b),
                                      reinterpret_cast<const __m512d &>(c));
    *out = reinterpret_cast<const Lanes &>(r);
  }
  // a * b rounded down, so never above the product, a subnormal one included.
  static inline __attribute__((target("arch=x86-64-v4"))) void ProductDown(const Lanes &a,
                                                                          const Lanes &b,
                                                                          Lanes *out) {
    // Through the zero-masking form with every lane kept: the plain form's unset
    // pass-through draws a may-be-uninitialized warning from g++ 12.
    const __m512d r = _mm512_maskz_mul_round_pd(
        static_cast<__mmask8>(0xff), reinterpret_cast<const __m512d &>(a),
        reinterpret_cast<const __m512d &>(b), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    *out = reinterpret_cast<const Lanes &>(r);
  }
  // c - a * b rounded once: the same value as the product rounded and subtracted
  // when a * b is exact.
  static inline __attribute__((target("arch=x86-64-v4"))) void LessExactProduct(
      const Lanes &c, const Lanes &a, const Lanes &b, Lanes *out) {
    const __m512d r = _mm512_fnmadd_pd(reinterpret_cast<const __m512d &>(a),
                                       reinterpret_cast<const __m512d &>(b),
                                       reinterpret_cast<const __m512d &>(c));
    *out = reinterpret_cast<const Lanes &>(r);
  }
  // TakeByPlace in mask registers: the lanes where v is better than *best
  // (kLarger: above it), or equal to it with place above *at, take v and place.
  template <bool kLarger>
  static inline __attribute__((target("arch=x86-64-v4"))) void TakeByPlace(
      const Lanes &v, const ScanTypes<8>::Mask &place, Lanes *best, ScanTypes<8>::Mask *at) {
    const __m512d a = reinterpret_cast<const __m512d &>(v);
    const __m512d b = reinterpret_cast<const __m512d &>(*best);
    const __m512i p = reinterpret_cast<const __m512i &>(place);
    const __m512i q = reinterpret_cast<const __m512i &>(*at);
    const __mmask8 better = _mm512_cmp_pd_mask(a, b, kLarger ? _CMP_GT_OQ : _CMP_LT_OQ);
    const __mmask8 tie = _mm512_mask_cmpgt_epi64_mask(_mm512_cmp_pd_mask(a, b, _CMP_EQ_OQ), p, q);
    const __mmask8 take = better | tie;
    const __m512d kept = _mm512_mask_mov_pd(b, take, a);
    const __m512i kept_at = _mm512_mask_mov_epi64(q, take, p);
    *best = reinterpret_cast<const Lanes &>(kept);
    *at = reinterpret_cast<const ScanTypes<8>::Mask &>(kept_at);
  }
  // The lanes of `part` read from p, `fill` in the others, which are not read (they
  // may lie past the array).
  static inline __attribute__((target("arch=x86-64-v4"))) void LoadPart(const double *p,
                                                                       unsigned part,
                                                                       double fill, Lanes *out) {
    const __m512d r = _mm512_mask_loadu_pd(_mm512_set1_pd(fill), static_cast<__mmask8>(part), p);
    *out = reinterpret_cast<const Lanes &>(r);
  }
  // The lanes of `part` of v written to p, the others left as they are.
  static inline __attribute__((target("arch=x86-64-v4"))) void StorePart(double *p, unsigned part,
                                                                        const Lanes &v) {
    _mm512_mask_storeu_pd(p, static_cast<__mmask8>(part), reinterpret_cast<const __m512d &>(v));
  }
};

// A scan's last group holding fewer than a vector's entries (std::true_type), or a
// whole group.
typedef std::true_type PartGroup;
typedef std::false_type WholeGroup;

template <int kLanes>
struct LaneScans {
  // Named through ScanTypes, so that the vector types are formed per width.
  typedef typename ScanTypes<kLanes>::Lanes ScanLanes;
  typedef typename ScanTypes<kLanes>::LanesAt ScanLanesAt;
  typedef typename ScanTypes<kLanes>::Mask ScanMask;
  // The index a lane records before it takes an entry: negative after any offset.
  static constexpr long long kNoIndex = -(1LL << 40);

// Lanes all holding v (v - +0 is v, -0 and NaN included) or the index v. Vectors
// go by reference only: their passing differs between instruction sets.
#define SPLAT(v) ((v) - ScanLanes{})
#define SPLAT_INDEX(v) (ScanMask{} + static_cast<long long>(v))
  // The group of kLanes entries at p: every lane, or, in a scan's last group on the
  // 512-bit road (Part: PartGroup), the lanes of `part`, with `fill` in the others.
  template <typename Part>
  static inline __attribute__((always_inline)) void Load(Part, const double *p, unsigned part,
                                                        double fill, ScanLanes *out) {
    if constexpr (Part::value) {
      static_assert(kLanes == 8, "only the 512-bit road reads part of a group");
      WideLaneMasks::LoadPart(p, part, fill, out);
    } else {
      *out = *reinterpret_cast<const ScanLanesAt *>(p);
    }
  }

  // The group of kLanes entries at p written from v, as Load reads it: every lane,
  // or the lanes of `part` alone.
  template <typename Part>
  static inline __attribute__((always_inline)) void Store(Part, double *p, unsigned part,
                                                         const ScanLanes &v) {
    if constexpr (Part::value) {
      static_assert(kLanes == 8, "only the 512-bit road writes part of a group");
      WideLaneMasks::StorePart(p, part, v);
    } else {
      *reinterpret_cast<ScanLanesAt *>(p) = v;
    }
  }

  // The largest (kLarger) or smallest of the lanes (none NaN) into every lane of
  // *out: doubles or indices.
  template <bool kLarger, typename Vector>
  static inline __attribute__((always_inline)) void ExtremeInAll(const Vector &lanes,
                                                                 Vector *out) {
    Vector m = lanes;
    auto keep = [](Vector *kept, const Vector &other) __attribute__((always_inline)) {
      if constexpr (kLarger)
        *kept = *kept > other ? *kept : other;
      else
        *kept = *kept < other ? *kept : other;
    };
    if constexpr (kLanes == 8) {
      keep(&m, __builtin_shufflevector(m, m, 4, 5, 6, 7, 0, 1, 2, 3));
      keep(&m, __builtin_shufflevector(m, m, 2, 3, 0, 1, 6, 7, 4, 5));
      keep(&m, __builtin_shufflevector(m, m, 1, 0, 3, 2, 5, 4, 7, 6));
    } else {
      static_assert(kLanes == 4, "four or eight lanes");
      keep(&m, __builtin_shufflevector(m, m, 2, 3, 0, 1));
      keep(&m, __builtin_shufflevector(m, m, 1, 0, 3, 2));
    }
    *out = m;
  }

  // Whether a lane of `mask` is set: the OR of the lanes' bits is not 0.
  static inline __attribute__((always_inline)) bool AnyLaneSet(const ScanMask &mask) {
    ScanMask m = mask;
    static_assert(kLanes == 4, "the 512-bit road tests mask registers");
    m |= __builtin_shufflevector(m, m, 2, 3, 0, 1);
    return (m[0] | m[1]) != 0;
  }

  // The running "take when not worse" scans keep, per lane, the last index of the
  // best value seen; across lanes the best value wins and, among equal values, the
  // larger index, which is where the scalar scan ends (the scalar scan's choice is
  // the last index holding the best value, whatever order the lanes saw the
  // entries in). `chains` chains of lanes record the first index of their group
  // (kNoIndex for none), from the worst value; a lane's own offset and its chain's
  // are added here (a lane with none stays negative). None found gives the worst
  // value and -1. The scalar scan then goes on from that state over the last few
  // entries. One reduction of the chains' values and one of the indices holding
  // the best value, over every chain at once, find it; the value is the best, with
  // the sign of a zero of any lane holding it (the scans' values are only compared,
  // and added to values that are then compared or, when above 0, squared).
  template <bool kLarger>
  static inline __attribute__((always_inline)) void CombineChains(int chains,
                                                                  const ScanLanes *best,
                                                                  const ScanMask *at,
                                                                  double *value, int *index) {
    CombineBest<kLarger, true>(chains, best, at, value, index);
  }
  // CombineChains' reduction; kIndexed: at[c] holds the entry indices' offsets
  // from each lane's own (lane + kLanes * c), else the places themselves.
  template <bool kLarger, bool kIndexed>
  static inline __attribute__((always_inline)) void CombineBest(int chains,
                                                                const ScanLanes *best,
                                                                const ScanMask *at,
                                                                double *value, int *index) {
    ScanMask lane;
    for (int r = 0; r < kLanes; r++) lane[r] = kIndexed ? r : 0;
    ScanLanes merged = best[0];
#pragma GCC unroll 4
    for (int c = 1; c < chains; c++) {
      if constexpr (kLarger)
        merged = best[c] > merged ? best[c] : merged;
      else
        merged = best[c] < merged ? best[c] : merged;
    }
    ScanLanes extreme;
    ExtremeInAll<kLarger>(merged, &extreme);
    const ScanMask none = SPLAT_INDEX(kNoIndex);
    ScanMask holding = none;
#pragma GCC unroll 4
    for (int c = 0; c < chains; c++) {
      const ScanMask k = best[c] == extreme ? at[c] + (lane + (kIndexed ? kLanes * c : 0)) : none;
      holding = k > holding ? k : holding;
    }
    ScanMask last;
    ExtremeInAll<true>(holding, &last);
    *value = extreme[0];
    *index = last[0] < 0 ? -1 : static_cast<int>(last[0]);
  }

  // The scans over groups of copies (Solver::EnterGroups) keep, per lane, the
  // best value and the largest place (a position of the solver) holding it: a
  // group's place is where its last takeable copy lies, and groups are not in the
  // order of their places. `v` is taken when better than the lane's best (kLarger:
  // above it), or equal to it at a larger place; NaN is never taken.
  template <bool kLarger>
  static inline __attribute__((always_inline)) void TakeByPlace(const ScanLanes &v,
                                                                const ScanMask &place,
                                                                ScanLanes *best, ScanMask *at) {
    if constexpr (kLanes == 8) {
      WideLaneMasks::TakeByPlace<kLarger>(v, place, best, at);
      return;
    }
    ScanMask better;
    if constexpr (kLarger)
      better = v > *best;
    else
      better = v < *best;
    const ScanMask take = better | ((v == *best) & (place > *at));
    *best = take ? v : *best;
    *at = take ? place : *at;
  }
  // CombineChains of lanes that hold places: the best value of every chain's
  // lanes, and the largest place holding it (-1 for none).
  template <bool kLarger>
  static inline __attribute__((always_inline)) void CombinePlaces(int chains,
                                                                  const ScanLanes *best,
                                                                  const ScanMask *at,
                                                                  double *value, int *index) {
    CombineBest<kLarger, false>(chains, best, at, value, index);
  }

  // The lanes read each entry's value as its gradient times its scan factor
  // (Solver::set_scan_signs): the exact -y G or y G, or NaN for an entry the scan
  // must pass over, which fails every compare as the scalar scan's tests do.
  // Lanes record the first index of the group of kLanes that set their best; the
  // lane's own offset is added when they are combined.

  // The first scan runs this many independent chains of lanes, so that a
  // chain's compare-and-keep waits on its own last step only.
  static constexpr int kScanChains = 2;

  // Every chain of the first scans empty: the worst value, no index.
  static inline __attribute__((always_inline)) void StartChains(ScanLanes *best, ScanMask *at) {
    for (int c = 0; c < kScanChains; c++) {
      best[c] = SPLAT(-INF);
      at[c] = SPLAT_INDEX(kNoIndex);
    }
  }

  // The most violating index of select_working_set's first scan over the first
  // `whole` entries (a multiple of kLanes): -1 and -INF when no entry may move.
  static inline __attribute__((always_inline)) void
  MaxViolating(int whole, const double *rise_sign, const double *gradient, double *gmax,
                      int *index) {
    ScanLanes best[kScanChains];
    ScanMask at[kScanChains];
    StartChains(best, at);
    int t = 0;
    for (; t + kLanes * kScanChains <= whole; t += kLanes * kScanChains) {
      const ScanMask first = SPLAT_INDEX(t);
#pragma GCC unroll 4
      for (int c = 0; c < kScanChains; c++) {
        const ScanLanes v = *reinterpret_cast<const ScanLanesAt *>(gradient + t + kLanes * c) *
                            *reinterpret_cast<const ScanLanesAt *>(rise_sign + t + kLanes * c);
        const ScanMask take = v >= best[c];
        best[c] = take ? v : best[c];
        at[c] = take ? first : at[c];
      }
    }
    // The last groups go to the first chain, whose lanes' offsets are their own.
    for (; t < whole; t += kLanes) {
      const ScanMask first = SPLAT_INDEX(t);
      const ScanLanes v = *reinterpret_cast<const ScanLanesAt *>(gradient + t) *
                          *reinterpret_cast<const ScanLanesAt *>(rise_sign + t);
      const ScanMask take = v >= best[0];
      best[0] = take ? v : best[0];
      at[0] = take ? first : at[0];
    }
    CombineChains<true>(kScanChains, best, at, gmax, index);
  }

  // MaxViolating over `whole` groups (a multiple of kLanes), each taken at its
  // place `rise_at`: the largest -y G and the largest place holding it.
  static inline __attribute__((always_inline)) void
  MaxViolatingOverGroups(int whole, const double *rise_sign, const double *gradient,
                         const long long *rise_at, double *gmax, int *index) {
    ScanLanes best[kScanChains];
    ScanMask at[kScanChains];
    StartChains(best, at);
    int t = 0;
    for (; t < whole; t += kLanes * kScanChains) {
#pragma GCC unroll 4
      for (int c = 0; c < kScanChains; c++) {
        const int k = t + kLanes * c;
        if (k >= whole) break;
        const ScanLanes v = *reinterpret_cast<const ScanLanesAt *>(gradient + k) *
                            *reinterpret_cast<const ScanLanesAt *>(rise_sign + k);
        TakeByPlace<true>(v, *reinterpret_cast<const ScanMask *>(rise_at + k), &best[c], &at[c]);
      }
    }
    CombinePlaces<true>(kScanChains, best, at, gmax, index);
  }

  // select_working_set's second scan over the first `whole` entries (a multiple of
  // kLanes) and, on the 512-bit road, the `rest` entries after them (fewer than
  // kLanes, read as a group under a mask): the largest of the y G values that may
  // move down (into *gmax2, by value), and the last index of the smallest objective
  // decrease -(d * d) / q with its value.
  //
  // The divisions are the scan's cost, and most entries cannot win: once some
  // entry's ratio (d * d) / q is A, an entry whose rounded ratio is below A cannot
  // be the last best, nor does its lane's state matter to the choice (a lane
  // holding a best entry reaches it whatever it passed over before). With K = A (1
  // - 2^-50) rounded, both normal numbers (A within 2^-900 and 2^900), an entry
  // with d * d < q K rounded (a normal number or +INF) has d * d / q < A (1 -
  // 2^-51), so its rounded ratio is below A: blocks of such entries skip their
  // divisions. The 512-bit road rounds q K down instead, never above q K (a
  // subnormal product included), so that an entry with d * d below it has d * d /
  // q < K < A (1 - 2^-51) without asking whether the product is normal.
  //
  // With twice_y (2 y of every entry; kLean), a group's test against the bound
  // takes the curvature as it comes and the open entries by a mask: the divisor's
  // floor TAU and the NaN squares of the entries that may not be taken are formed
  // only in blocks that divide. A curvature not above 0 (or NaN) then gives a bound
  // not above 0 (or NaN), which no square is below: such an entry is divided,
  // where the exact floor might have passed over it, which only adds an exact
  // decrease to the choice. kPositive: y_i is +1 (the curvature subtracts 2 y_j
  // Q_ij rather than adding it).
  //
  // kByPlace: the entries are groups of copies (whole of them, rest 0), each taken
  // at its place fall_at (TakeByPlace).
  template <bool kLean, bool kPositive, bool kByPlace = false>
  static inline __attribute__((always_inline)) void
  SecondOrderOf(int whole, const double *fall_sign, const double *gradient, const double *qd,
                     const Qfloat *q_i, double qd_i, double twice_y_i, const double *twice_y,
                     double gmax, int rest, double *gmax2, double *obj_min, int *index,
                     const long long *fall_at = nullptr) {
    constexpr int kGroups = 2;  // groups of kLanes entries per block
    unsigned part = 0;          // the lanes of the last group, when it is part of one
    const ScanLanes zero = SPLAT(0);
    const ScanLanes tau = SPLAT(TAU);
    const ScanLanes smallest_normal = SPLAT(DBL_MIN);
    ScanLanes second[2] = {SPLAT(-INF), SPLAT(-INF)};
    ScanLanes best = SPLAT(INF);
    ScanMask at = SPLAT_INDEX(kNoIndex);
    ScanLanes ratio_floor = SPLAT(-INF);  // A in every lane
    ScanLanes skip_below = zero;          // K, or 0 while there is no usable A
    const ScanLanes not_open = SPLAT(NAN);
    // The decrease's divisor and the squared difference of the group at k, NaN in
    // the lanes that may not be taken (so that no compare takes them). Every mask is
    // a single compare feeding selects: combined masks are not kept in mask registers
    // by every clone.
    auto terms = [&](auto in_part, int k, const ScanLanes &u, const ScanLanes &sign,
                     ScanLanes *divisor, ScanLanes *square) __attribute__((always_inline)) {
      const ScanLanes grad_diff = gmax + u;
      ScanLanes q, qd_k;
      Load(in_part, q_i + k, part, 0, &q);
      Load(in_part, qd + k, part, 0, &qd_k);
      const ScanLanes diagonals = qd_i + qd_k;
      const ScanLanes cross = twice_y_i * q;
      // sign * cross is exact (sign is 1, -1 or NaN), so a fused subtraction
      // rounds as the subtraction of the product does.
      ScanLanes quad;
      if constexpr (kLanes == 8)
        WideLaneMasks::LessExactProduct(diagonals, sign, cross, &quad);
      else
        quad = diagonals - sign * cross;
      *divisor = quad > zero ? quad : tau;
      *square = grad_diff > zero ? grad_diff * grad_diff : not_open;
    };
    // The scan factor and value y G (NaN where the entry may not move down) of each
    // group of a block from j, kept in the running maximum (a maximum instruction,
    // where an equal u is kept out, which changes only the sign of a zero maximum,
    // and the maximum is only added to gmax and compared), then, with a row i, to
    // `group`.
    // A scan's last group, when part of one, reads its lanes alone: the others take
    // the factor NaN.
    auto each_group = [&](auto in_part, int j, int groups, auto &&group)
                          __attribute__((always_inline)) {
#pragma GCC unroll 4
      for (int h = 0; h < groups; h++) {
        const int k = j + kLanes * h;
        ScanLanes sign, g;
        Load(in_part, fall_sign + k, part, NAN, &sign);
        Load(in_part, gradient + k, part, 0, &g);
        const ScanLanes u = g * sign;
        second[h % 2] = u > second[h % 2] ? u : second[h % 2];
        if (q_i != nullptr) group(h, k, u, sign);
      }
    };
    // The exact floor's road: the terms of every group, and whether an entry needs
    // its division (an open entry whose square is not below a normal bound).
    auto exact_floor_terms = [&](auto in_part, int j, int groups, ScanLanes *divisor,
                                 ScanLanes *square) __attribute__((always_inline)) {
      // The entries needing division: a lane mask on the 512-bit road, lanes of
      // all ones at the others.
      unsigned needed_lanes = 0;
      ScanMask needed = ScanMask{};
      each_group(in_part, j, groups,
                 [&](int h, int k, const ScanLanes &u, const ScanLanes &sign)
                     __attribute__((always_inline)) {
        terms(in_part, k, u, sign, &divisor[h], &square[h]);
        if constexpr (kLanes == 8) {
          ScanLanes bound;
          WideLaneMasks::ProductDown(divisor[h], skip_below, &bound);
          needed_lanes |= WideLaneMasks::AtLeast(square[h], bound);
        } else {
          const ScanLanes product = divisor[h] * skip_below;
          const ScanLanes bound = product >= smallest_normal ? product : zero;
          needed |= square[h] >= bound;
        }
      });
      if (q_i == nullptr) return false;
      if constexpr (kLanes == 8)
        return needed_lanes != 0;
      else
        return AnyLaneSet(needed);
    };
    // The divisions of a block: each decrease against the lanes' best and its ratio
    // against the block's floor.
    auto divide = [&](int j, int groups, const ScanLanes *divisor, const ScanLanes *square)
                      __attribute__((always_inline)) {
      ScanLanes floor = ratio_floor;
#pragma GCC unroll 4
      for (int h = 0; h < groups; h++) {
        const int k = j + kLanes * h;
        const ScanLanes obj = -square[h] / divisor[h];
        if constexpr (kByPlace) {
          TakeByPlace<false>(obj, *reinterpret_cast<const ScanMask *>(fall_at + k), &best, &at);
        } else {
          const ScanMask take = obj <= best;
          best = take ? obj : best;
          at = take ? SPLAT_INDEX(k) : at;
        }
        const ScanLanes ratio = -obj;
        floor = ratio > floor ? ratio : floor;
      }
      ExtremeInAll<true>(floor, &ratio_floor);
      if (ratio_floor[0] >= 0x1p-900 && ratio_floor[0] <= 0x1p900)
        skip_below = ratio_floor * (1 - 0x1p-50);
    };
    // The lean road's curvature of the group at k: qd_i + qd_k - 2 y_i y_k Q_ik, the
    // product exact, as terms forms it for an open entry.
    auto curvature = [&](auto in_part, int k, ScanLanes *quad) __attribute__((always_inline)) {
      ScanLanes q, qd_k, twice;
      Load(in_part, q_i + k, part, 0, &q);
      Load(in_part, qd + k, part, 0, &qd_k);
      Load(in_part, twice_y + k, part, 0, &twice);
      const ScanLanes diagonals = qd_i + qd_k;
      if constexpr (kLanes == 8 && kPositive)
        WideLaneMasks::LessExactProduct(diagonals, twice, q, quad);
      else if constexpr (kLanes == 8)
        WideLaneMasks::MoreExactProduct(diagonals, twice, q, quad);
      else if constexpr (kPositive)
        *quad = diagonals - twice * q;
      else
        *quad = diagonals + twice * q;
    };
    // A block of `groups` groups from j: the terms of every group first, then the
    // divisions of the groups when an entry needs its division.
    auto block = [&](auto in_part, int j, int groups) __attribute__((always_inline)) {
      ScanLanes divisor[kGroups], square[kGroups];
      if constexpr (kLean) {
        ScanLanes grad_diff[kGroups], quad[kGroups];
        unsigned needed_lanes = 0;  // bit kLanes * h + r: lane r of group h
        ScanMask needed = ScanMask{};
        each_group(in_part, j, groups, [&](int h, int k, const ScanLanes &u, const ScanLanes &)
                                           __attribute__((always_inline)) {
          grad_diff[h] = gmax + u;
          curvature(in_part, k, &quad[h]);
          const ScanLanes bare_square = grad_diff[h] * grad_diff[h];
          if constexpr (kLanes == 8) {
            ScanLanes bound;
            WideLaneMasks::ProductDown(quad[h], skip_below, &bound);
            needed_lanes |= WideLaneMasks::NotBelowWhere(
                                WideLaneMasks::Above(grad_diff[h], zero), bare_square, bound)
                            << (kLanes * h);
          } else {
            const ScanLanes product = quad[h] * skip_below;
            const ScanLanes bound = product >= smallest_normal ? product : zero;
            // bound is never NaN here.
            needed |= (grad_diff[h] > zero) & (bare_square >= bound);
          }
        });
        if (q_i == nullptr) return;
        if constexpr (kLanes == 8) {
          if (needed_lanes == 0) return;
        } else if (!AnyLaneSet(needed)) {
          return;
        }
        for (int h = 0; h < groups; h++) {
          divisor[h] = quad[h] > zero ? quad[h] : tau;
          square[h] = grad_diff[h] > zero ? grad_diff[h] * grad_diff[h] : not_open;
        }
      } else {
        if (!exact_floor_terms(in_part, j, groups, divisor, square)) return;
      }
      divide(j, groups, divisor, square);
    };

    int j = 0;
    for (; j + kLanes * kGroups <= whole; j += kLanes * kGroups) block(WholeGroup(), j, kGroups);
    // The last groups, fewer than a block, take the bound as well.
    if (j < whole) block(WholeGroup(), j, (whole - j) / kLanes);
    // The 512-bit road takes the `rest` entries after them as a group of their lanes.
    if constexpr (kLanes == 8) {
      if (rest > 0) {
        part = (1u << rest) - 1;
        block(PartGroup(), whole, 1);
      }
    }
    ScanLanes largest;
    ExtremeInAll<true>(second[0] > second[1] ? second[0] : second[1], &largest);
    *gmax2 = largest[0];
    if constexpr (kByPlace)
      CombinePlaces<false>(1, &best, &at, obj_min, index);
    else
      CombineChains<false>(1, &best, &at, obj_min, index);
  }
  // SecondOrderOf's road: lean with twice_y (not nullptr), for the sign of y_i.
  static inline __attribute__((always_inline)) void
  SecondOrder(int whole, const double *fall_sign, const double *gradient, const double *qd,
              const Qfloat *q_i, double qd_i, double twice_y_i, const double *twice_y,
              double gmax, int rest, double *gmax2, double *obj_min, int *index) {
    if (twice_y == nullptr)
      SecondOrderOf<false, true>(whole, fall_sign, gradient, qd, q_i, qd_i, twice_y_i, twice_y,
                                 gmax, rest, gmax2, obj_min, index);
    else if (twice_y_i >= 0)
      SecondOrderOf<true, true>(whole, fall_sign, gradient, qd, q_i, qd_i, twice_y_i, twice_y,
                                gmax, rest, gmax2, obj_min, index);
    else
      SecondOrderOf<true, false>(whole, fall_sign, gradient, qd, q_i, qd_i, twice_y_i, twice_y,
                                 gmax, rest, gmax2, obj_min, index);
  }

  // SecondOrder over `whole` groups of copies (a multiple of kLanes), on the lean
  // road, each taken at its place fall_at.
  static inline __attribute__((always_inline)) void
  SecondOrderOverGroups(int whole, const double *fall_sign, const double *gradient,
                        const double *qd, const Qfloat *q_i, double qd_i, double twice_y_i,
                        const double *twice_y, double gmax, const long long *fall_at,
                        double *gmax2, double *obj_min, int *index) {
    if (twice_y_i >= 0)
      SecondOrderOf<true, true, true>(whole, fall_sign, gradient, qd, q_i, qd_i, twice_y_i,
                                      twice_y, gmax, 0, gmax2, obj_min, index, fall_at);
    else
      SecondOrderOf<true, false, true>(whole, fall_sign, gradient, qd, q_i, qd_i, twice_y_i,
                                       twice_y, gmax, 0, gmax2, obj_min, index, fall_at);
  }

  // The gradient change of a step on the pair (i, j) over n entries, kLanes at a time:
  // each entry's sum is formed as the scalar loop forms it. The next first scan
  // (MaxViolatingInLanes, from the factors of the step's new states) runs over the
  // new gradient while it is at hand, over the first *scanned entries: with
  // `in_lanes_to_end`, on the 512-bit road, every entry (the last ones as a group
  // of their lanes).
  //
  // kByPlace: the entries are n groups of copies (a multiple of kLanes), each
  // taken at its place rise_at (TakeByPlace). The scan runs kChains chains of
  // lanes: a take by place waits on three instructions of its chain's last.
  template <bool kByPlace, int kChains = 2>
  static inline __attribute__((always_inline)) void
  AddStepOf(int n, double *gradient, const Qfloat *q_i, const Qfloat *q_j, double delta_i,
            double delta_j, const double *rise_sign, const long long *rise_at,
            bool in_lanes_to_end, double *gmax, int *index, int *scanned) {
    unsigned part = 0;  // the lanes of the last group, when it is part of one
    ScanLanes best[kChains];
    ScanMask at[kChains];
    for (int c = 0; c < kChains; c++) {
      best[c] = SPLAT(-INF);
      at[c] = SPLAT_INDEX(kNoIndex);
    }
    // One group at k into chain c, whose lanes record first.
    auto group = [&](auto in_part, int k, int c, int first) __attribute__((always_inline)) {
      ScanLanes a, b, g, sign;
      Load(in_part, q_i + k, part, 0, &a);
      Load(in_part, q_j + k, part, 0, &b);
      Load(in_part, gradient + k, part, 0, &g);
      const ScanLanes updated = g + (a * delta_i + b * delta_j);
      Store(in_part, gradient + k, part, updated);
      Load(in_part, rise_sign + k, part, NAN, &sign);
      const ScanLanes v = updated * sign;
      if constexpr (kByPlace) {
        TakeByPlace<true>(v, *reinterpret_cast<const ScanMask *>(rise_at + k), &best[c], &at[c]);
      } else {
        const ScanMask take = v >= best[c];
        best[c] = take ? v : best[c];
        at[c] = take ? SPLAT_INDEX(first) : at[c];
      }
    };
    int k = 0;
    for (; k + kLanes * kChains <= n; k += kLanes * kChains) {
#pragma GCC unroll 4
      for (int c = 0; c < kChains; c++) group(WholeGroup(), k + kLanes * c, c, k);
    }
    for (; k + kLanes <= n; k += kLanes) group(WholeGroup(), k, 0, k);
    if constexpr (kLanes == 8) {
      if (in_lanes_to_end && k < n) {
        part = (1u << (n - k)) - 1;
        group(PartGroup(), k, 0, k);
        k = n;
      }
    }
    *scanned = k;
    for (; k < n; k++) gradient[k] += q_i[k] * delta_i + q_j[k] * delta_j;
    if constexpr (kByPlace)
      CombinePlaces<true>(kChains, best, at, gmax, index);
    else
      CombineChains<true>(kChains, best, at, gmax, index);
  }
  static inline __attribute__((always_inline)) void
  AddStep(int n, double *gradient, const Qfloat *q_i, const Qfloat *q_j, double delta_i,
          double delta_j, const double *rise_sign, bool in_lanes_to_end, double *gmax, int *index,
          int *scanned) {
    AddStepOf<false>(n, gradient, q_i, q_j, delta_i, delta_j, rise_sign, nullptr,
                     in_lanes_to_end, gmax, index, scanned);
  }
  // AddStep in four chains: the same sums, and the same choice (each lane keeps
  // the last index of its best, and the largest such index holding the best wins).
  static inline __attribute__((always_inline)) void
  AddStepInFour(int n, double *gradient, const Qfloat *q_i, const Qfloat *q_j, double delta_i,
                double delta_j, const double *rise_sign, bool in_lanes_to_end, double *gmax,
                int *index, int *scanned) {
    AddStepOf<false, 4>(n, gradient, q_i, q_j, delta_i, delta_j, rise_sign, nullptr,
                        in_lanes_to_end, gmax, index, scanned);
  }
  // AddStep over n groups of copies (a multiple of kLanes).
  static inline __attribute__((always_inline)) void
  AddStepOverGroups(int n, double *gradient, const Qfloat *q_i, const Qfloat *q_j,
                    double delta_i, double delta_j, const double *rise_sign,
                    const long long *rise_at, double *gmax, int *index) {
    int scanned;
    AddStepOf<true>(n, gradient, q_i, q_j, delta_i, delta_j, rise_sign, rise_at, false, gmax,
                    index, &scanned);
  }
  // AddStepOverGroups in four chains: the same sums, and the same choice (a take
  // by place does not depend on the order of the takes).
  static inline __attribute__((always_inline)) void
  AddStepOverGroupsInFour(int n, double *gradient, const Qfloat *q_i, const Qfloat *q_j,
                          double delta_i, double delta_j, const double *rise_sign,
                          const long long *rise_at, double *gmax, int *index) {
    int scanned;
    AddStepOf<true, 4>(n, gradient, q_i, q_j, delta_i, delta_j, rise_sign, rise_at, false, gmax,
                       index, &scanned);
  }

#undef SPLAT
#undef SPLAT_INDEX
};

// The scans at both widths: the 512-bit road for processors that have it, and
// clones of the 256-bit road for the others.
#define SVM_LANE_SCAN_ROADS(name, params, args) \
  SVM_WIDE_AND_LANE_ROADS(LaneScans, name, params, args)
SVM_LANE_SCAN_ROADS(MaxViolating,
                    (int whole, const double *rise_sign, const double *gradient, double *gmax,
                     int *index),
                    (whole, rise_sign, gradient, gmax, index))
SVM_LANE_SCAN_ROADS(SecondOrder,
                    (int whole, const double *fall_sign, const double *gradient,
                     const double *qd, const Qfloat *q_i, double qd_i, double twice_y_i,
                     const double *twice_y, double gmax, int rest, double *gmax2,
                     double *obj_min, int *index),
                    (whole, fall_sign, gradient, qd, q_i, qd_i, twice_y_i, twice_y, gmax, rest,
                     gmax2, obj_min, index))
SVM_LANE_SCAN_ROADS(AddStep,
                    (int n, double *gradient, const Qfloat *q_i, const Qfloat *q_j,
                     double delta_i, double delta_j, const double *rise_sign,
                     bool in_lanes_to_end, double *gmax, int *index, int *scanned),
                    (n, gradient, q_i, q_j, delta_i, delta_j, rise_sign, in_lanes_to_end, gmax,
                     index, scanned))
SVM_LANE_SCAN_ROADS(MaxViolatingOverGroups,
                    (int whole, const double *rise_sign, const double *gradient,
                     const long long *rise_at, double *gmax, int *index),
                    (whole, rise_sign, gradient, rise_at, gmax, index))
SVM_LANE_SCAN_ROADS(SecondOrderOverGroups,
                    (int whole, const double *fall_sign, const double *gradient,
                     const double *qd, const Qfloat *q_i, double qd_i, double twice_y_i,
                     const double *twice_y, double gmax, const long long *fall_at,
                     double *gmax2, double *obj_min, int *index),
                    (whole, fall_sign, gradient, qd, q_i, qd_i, twice_y_i, twice_y, gmax,
                     fall_at, gmax2, obj_min, index))
SVM_LANE_SCAN_ROADS(AddStepOverGroups,
                    (int n, double *gradient, const Qfloat *q_i, const Qfloat *q_j,
                     double delta_i, double delta_j, const double *rise_sign,
                     const long long *rise_at, double *gmax, int *index),
                    (n, gradient, q_i, q_j, delta_i, delta_j, rise_sign, rise_at, gmax, index))
SVM_LANE_SCAN_ROADS(AddStepInFour,
                    (int n, double *gradient, const Qfloat *q_i, const Qfloat *q_j,
                     double delta_i, double delta_j, const double *rise_sign,
                     bool in_lanes_to_end, double *gmax, int *index, int *scanned),
                    (n, gradient, q_i, q_j, delta_i, delta_j, rise_sign, in_lanes_to_end, gmax,
                     index, scanned))
SVM_LANE_SCAN_ROADS(AddStepOverGroupsInFour,
                    (int n, double *gradient, const Qfloat *q_i, const Qfloat *q_j,
                     double delta_i, double delta_j, const double *rise_sign,
                     const long long *rise_at, double *gmax, int *index),
                    (n, gradient, q_i, q_j, delta_i, delta_j, rise_sign, rise_at, gmax, index))
#undef SVM_LANE_SCAN_ROADS

// The entries a lane vector of the scans holds here: 8 on the 512-bit road.
int ScanLaneCount() { return svm_scan_lanes_wide && CpuRunsX86_64V4() ? 8 : 4; }

double *AllocateScanArray(int l, const char *name) {
  return static_cast<double *>(AllocateLines(sizeof(double) * static_cast<size_t>(l), false,
                                             "Solver::Solve", name));
}
}  // namespace

bool CpuRunsX86_64V4() {
  static const bool runs = [] {
    __builtin_cpu_init();
#if defined(__clang__)
    // clang knows no level names here; these are the level's AVX-512 parts, and a
    // processor with them has every feature of the levels below.
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512cd") && __builtin_cpu_supports("avx512dq") &&
           __builtin_cpu_supports("avx512vl");
#else
    return __builtin_cpu_supports("x86-64-v4");
#endif
  }();
  return runs;
}

int svm_scan_in_lanes = 1;
int svm_scans_copies_once = 1;
long svm_copy_group_row_bytes = 16L << 20;
int svm_group_rows_gathered_in_place = 1;
int svm_group_rows_kept_unmoved = 1;
int svm_groups_refresh_on_change = 1;
int svm_scan_lanes_wide = 1;
int svm_scan_divisors_on_division = 1;
int svm_scan_ends_in_lanes = 1;
int svm_group_steps_in_four_chains = 1;
int svm_steps_in_four_chains = 1;

// The groups of copies of one stretch between shrinks. Arrays over groups are
// `room` long (the groups rounded up to whole vectors); the groups past `count`
// take no entry (NaN factors).
struct Solver::CopyGroups {
  enum State { kOpen, kTaken, kNotThisStretch };
  State state = kOpen;
  const int *numbers = nullptr;  // Q's row numbers (following the swaps)
  int count = 0, room = 0;
  int capacity = 0;                   // of the arrays over groups
  std::vector<int> of;                // group of each active entry
  std::vector<int> start, members;    // each group's copies, by rising place
  std::vector<int> lead;              // each group's first copy
  std::vector<int> member_at;         // each active entry's place in members
  std::vector<int> first_of_number;   // the last group made of each row number, or -1
  std::vector<int> same_number;       // the group made before of the same number, or -1
  double *gradient = nullptr, *rise_sign = nullptr, *fall_sign = nullptr;
  double *diagonal = nullptr, *twice_y = nullptr;
  long long *rise_at = nullptr, *fall_at = nullptr;
  // Rows of Q over the groups, kept for the stretch: group g's at slot[g] (-1 for
  // none), `rows_room` of them at most.
  double *rows = nullptr;
  int rows_room = 0, rows_held = 0, rows_capacity = 0;
  std::vector<int> slot;
  // Each group's key, its row number twice plus 1 for label +1: groups of equal
  // keys have equal rows of Q, so a stretch takes the rows of the stretch before
  // it, gathered into its groups' order (from `spare`, the rows of the stretch
  // before), when every group of its own had a group of that key there.
  std::vector<int> key, next_key, next_slot, before;
  std::vector<int> group_of_key;  // -1 between uses
  double *spare = nullptr;
  int spare_capacity = 0;
  // Gathering in place: the slot before of each slot kept (rising), each slot
  // before's new slot (-1: none, -2: kept, not yet placed), one row gathered.
  std::vector<int> kept_was, slot_of_was;
  std::vector<double> gathered;
  // Whether next_gmax and next_gmax_idx hold the first scan over the groups.
  bool scan_ready = false;

  ~CopyGroups() {
    for (double **p : {&gradient, &rise_sign, &fall_sign, &diagonal, &twice_y, &rows, &spare})
      if (*p != nullptr) FreeBlock(reinterpret_cast<void **>(p));
    for (long long **p : {&rise_at, &fall_at})
      if (*p != nullptr) FreeBlock(reinterpret_cast<void **>(p));
  }
};

namespace {
// Groups pay when they take at most this share of the active entries.
constexpr double kGroupsPayBelow = 0.85;

// *p replaced by a block of n values on whole lines (unset).
template <typename T>
void GrowLines(T **p, size_t n) {
  if (*p != nullptr) FreeBlock(reinterpret_cast<void **>(p));
  *p = static_cast<T *>(AllocateLines(sizeof(T) * n, false, "Solver::EnterGroups", "groups"));
}
}  // namespace

bool Solver::EnterGroups() {
  CopyGroups &c = *groups;
  c.state = CopyGroups::kNotThisStretch;
  c.scan_ready = false;
  const int n = active_count;
  if (c.first_of_number.empty()) {
    int largest = 0;
    for (int k = 0; k < l; k++) largest = std::max(largest, c.numbers[k]);
    c.first_of_number.assign(static_cast<size_t>(largest) + 1, -1);
    c.of.resize(l);
  }
  // Group each entry with an earlier one of its row number, label and gradient
  // bits (the diagonal follows from the row, but is compared as cheaply).
  c.same_number.clear();
  c.start.assign(1, 0);  // counts first, then starts
  int count = 0;
  for (int k = 0; k < n; k++) {
    const int number = c.numbers[k];
    int g = c.first_of_number[number];
    for (; g >= 0; g = c.same_number[g]) {
      const int first = c.start[g + 1];  // the group's first copy (held while counting)
      if (y[first] == y[k] && std::memcmp(&gradient[first], &gradient[k], sizeof(double)) == 0 &&
          std::memcmp(&q_diagonal[first], &q_diagonal[k], sizeof(double)) == 0)
        break;
    }
    if (g < 0) {
      g = count++;
      c.same_number.push_back(c.first_of_number[number]);
      c.first_of_number[number] = g;
      c.start.push_back(k);
    }
    c.of[k] = g;
  }
  for (int k = 0; k < n; k++) c.first_of_number[c.numbers[k]] = -1;
  if (count == 0 || count > kGroupsPayBelow * n) return false;
  // Members by rising place: counts, starts, then each entry in order.
  std::vector<int> &start = c.start;
  start.assign(static_cast<size_t>(count) + 1, 0);
  for (int k = 0; k < n; k++) start[c.of[k] + 1]++;
  for (int g = 0; g < count; g++) start[g + 1] += start[g];
  c.members.resize(n);
  c.member_at.resize(n);
  {
    std::vector<int> fill(start.begin(), start.end() - 1);
    for (int k = 0; k < n; k++) {
      c.member_at[k] = fill[c.of[k]]++;
      c.members[c.member_at[k]] = k;
    }
  }
  c.lead.resize(count);
  for (int g = 0; g < count; g++) c.lead[g] = c.members[start[g]];
  const int count_before = c.count;
  const int room_before = c.room;
  c.count = count;
  c.room = (count + 7) & ~7;
  if (c.room > c.capacity) {
    // Each array grows to the room of a stretch with every active entry apart.
    const int room = (n + 7) & ~7;
    for (double **p : {&c.gradient, &c.rise_sign, &c.fall_sign, &c.diagonal, &c.twice_y})
      GrowLines(p, room);
    for (long long **p : {&c.rise_at, &c.fall_at}) GrowLines(p, room);
    c.capacity = room;
  }
  for (int g = 0; g < count; g++) {
    const int first = c.lead[g];
    c.gradient[g] = gradient[first];
    c.diagonal[g] = q_diagonal[first];
    c.twice_y[g] = twice_y[first];
    int rise_at = -1, fall_at = -1;
    for (int m = c.start[g]; m < c.start[g + 1]; m++) {
      const int p = c.members[m];
      if (!std::isnan(rise_sign[p])) rise_at = p;
      if (!std::isnan(fall_sign[p])) fall_at = p;
    }
    c.rise_sign[g] = rise_at >= 0 ? rise_sign[rise_at] : NAN;
    c.fall_sign[g] = fall_at >= 0 ? fall_sign[fall_at] : NAN;
    c.rise_at[g] = rise_at;
    c.fall_at[g] = fall_at;
  }
  for (int g = count; g < c.room; g++) {
    c.gradient[g] = 0;
    c.rise_sign[g] = NAN;
    c.fall_sign[g] = NAN;
    c.diagonal[g] = 0;
    c.twice_y[g] = 0;
    c.rise_at[g] = -1;
    c.fall_at[g] = -1;
  }
  c.rows_room = static_cast<int>(
      std::max(2L, std::min<long>(count, svm_copy_group_row_bytes / (8L * c.room))));
  const bool in_place = svm_group_rows_gathered_in_place != 0;
  if (!in_place && c.rows_room * c.room > c.spare_capacity) {
    c.spare_capacity = c.rows_room * c.room;
    GrowLines(&c.spare, c.spare_capacity);
  }
  c.next_key.resize(count);
  for (int g = 0; g < count; g++)
    c.next_key[g] = 2 * c.numbers[c.lead[g]] + (y[c.lead[g]] > 0 ? 1 : 0);
  c.next_slot.assign(count, -1);
  int held = 0;
  if (c.rows_held > 0) {
    // The group of each key before, then each group's group before (-1: none).
    if (c.group_of_key.empty()) c.group_of_key.assign(2 * c.first_of_number.size(), -1);
    for (int g = 0; g < count_before; g++) c.group_of_key[c.key[g]] = g;
    c.before.resize(count);
    bool every = true;
    for (int g = 0; g < count; g++) {
      c.before[g] = c.group_of_key[c.next_key[g]];
      every = every && c.before[g] >= 0;
    }
    for (int g = 0; g < count_before; g++) c.group_of_key[c.key[g]] = -1;
    // A shrink that moved no group (every group its own group before, at the same
    // place) leaves every kept row where it lies: gathering would copy each onto
    // itself.
    bool unchanged = in_place && every && svm_group_rows_kept_unmoved && count == count_before;
    for (int g = 0; unchanged && g < count; g++) unchanged = c.before[g] == g;
    if (unchanged) {
      for (int g = 0; g < count; g++) c.next_slot[g] = c.slot[g];
      held = c.rows_held;
    } else if (in_place && every) {
      held = GatherRowsInPlace(room_before);
    }
    for (int g = 0; !in_place && every && g < count && held < c.rows_room; g++) {
      const int was = c.slot[c.before[g]];
      if (was < 0) continue;
      const double *from = c.rows + static_cast<size_t>(was) * room_before;
      double *row = c.spare + static_cast<size_t>(held) * c.room;
      const int *before = c.before.data();
      for (int h = 0; h < count; h++) row[h] = from[before[h]];
      for (int h = count; h < c.room; h++) row[h] = 0;
      c.next_slot[g] = held++;
    }
  }
  if (!in_place) {
    std::swap(c.rows, c.spare);
    std::swap(c.rows_capacity, c.spare_capacity);
  } else if (held == 0 && c.rows_room * c.room > c.rows_capacity) {
    c.rows_capacity = c.rows_room * c.room;
    GrowLines(&c.rows, c.rows_capacity);
  }
  std::swap(c.key, c.next_key);
  std::swap(c.slot, c.next_slot);
  c.rows_held = held;
  c.state = CopyGroups::kTaken;
  return true;
}

int Solver::GatherRowsInPlace(int room_before) {
  CopyGroups &c = *groups;
  const int count = c.count, room = c.room;
  // Longer rows (the active set grew back), or more of them than the block
  // holds: none is gathered, and each is taken again when asked for.
  if (room > room_before || static_cast<long>(c.rows_room) * room > c.rows_capacity) return 0;
  // The rows before that a group takes, the first rows_room of them in the
  // groups' order; groups of one key take one row (equal rows of Q).
  c.slot_of_was.assign(c.rows_held, -1);
  c.kept_was.clear();
  for (int g = 0; g < count; g++) {
    const int was = c.slot[c.before[g]];
    if (was < 0 || c.slot_of_was[was] != -1) continue;
    if (static_cast<int>(c.kept_was.size()) == c.rows_room) continue;
    c.slot_of_was[was] = -2;
    c.kept_was.push_back(was);
  }
  // Kept in rising order of their slots before, row k starts at or below its
  // row before (rows no longer than before), so it never covers a row not yet
  // read but that one itself: that one is gathered aside first.
  std::sort(c.kept_was.begin(), c.kept_was.end());
  const int held = static_cast<int>(c.kept_was.size());
  for (int k = 0; k < held; k++) c.slot_of_was[c.kept_was[k]] = k;
  for (int g = 0; g < count; g++) {
    const int was = c.slot[c.before[g]];
    if (was >= 0 && c.slot_of_was[was] >= 0) c.next_slot[g] = c.slot_of_was[was];
  }
  c.gathered.resize(room);
  const int *before = c.before.data();
  for (int k = 0; k < held; k++) {
    const int was = c.kept_was[k];
    const double *from = c.rows + static_cast<size_t>(was) * room_before;
    double *row = c.rows + static_cast<size_t>(k) * room;
    const bool aside = static_cast<long>(k + 1) * room > static_cast<long>(was) * room_before;
    double *to = aside ? c.gathered.data() : row;
    for (int h = 0; h < count; h++) to[h] = from[before[h]];
    for (int h = count; h < room; h++) to[h] = 0;
    if (aside) std::memcpy(row, to, sizeof(double) * room);
  }
  return held;
}

void Solver::LeaveGroups() {
  if (groups == nullptr) return;
  CopyGroups &c = *groups;
  if (c.state == CopyGroups::kTaken) {
    for (int g = 0; g < c.count; g++)
      for (int m = c.start[g]; m < c.start[g + 1]; m++) gradient[c.members[m]] = c.gradient[g];
  }
  c.state = CopyGroups::kOpen;
  c.scan_ready = false;
}

namespace {
// A group's factor and place in one scan after its copy p's factor (p_sign)
// changed: p when it may be taken and lies above the place; when p was the place
// and may not be taken any more, the last copy below it that may (walking down
// members from p's, `first` the group's first).
inline void MovePlace(int p, int p_at, int first, const int *members, const double *sign,
                      double *group_sign, long long *group_at) {
  if (!std::isnan(sign[p])) {
    if (p > *group_at) {
      *group_at = p;
      *group_sign = sign[p];
    }
  } else if (p == *group_at) {
    int m = p_at - 1;
    while (m >= first && std::isnan(sign[members[m]])) m--;
    *group_at = m >= first ? members[m] : -1;
    *group_sign = m >= first ? sign[members[m]] : NAN;
  }
}
}  // namespace

void Solver::RefreshGroup(int p) {
  CopyGroups &c = *groups;
  const int g = c.of[p];
  const int first = c.start[g];
  const int p_at = c.member_at[p];
  MovePlace(p, p_at, first, c.members.data(), rise_sign, &c.rise_sign[g], &c.rise_at[g]);
  MovePlace(p, p_at, first, c.members.data(), fall_sign, &c.fall_sign[g], &c.fall_at[g]);
}

inline const Qfloat *Solver::GroupRow(int i, int keep) {
  CopyGroups &c = *groups;
  const int slot = c.slot[c.of[i]];
  if (slot >= 0) return c.rows + static_cast<size_t>(slot) * c.room;
  return TakeGroupRow(i, keep);
}

const Qfloat *Solver::TakeGroupRow(int i, int keep) {
  CopyGroups &c = *groups;
  const int g = c.of[i];
  if (c.rows_held == c.rows_room) {
    // Full: start again, the kept row moved to the first slot.
    const int kept = keep >= 0 ? c.slot[keep] : -1;
    for (int h = 0; h < c.count; h++) c.slot[h] = -1;
    c.rows_held = 0;
    if (kept >= 0) {
      if (kept > 0) std::memcpy(c.rows, c.rows + static_cast<size_t>(kept) * c.room,
                                sizeof(double) * c.room);
      c.slot[keep] = c.rows_held++;
    }
  }
  double *row = c.rows + static_cast<size_t>(c.rows_held) * c.room;
  c.slot[g] = c.rows_held++;
  const Qfloat *q = Q->get_Q(i, active_count);
  const int *lead = c.lead.data();
  for (int h = 0; h < c.count; h++) row[h] = q[lead[h]];
  for (int h = c.count; h < c.room; h++) row[h] = 0;
  return row;
}

void Solver::swap_index(int i, int j) {
  Q->swap_index(i, j);
  std::swap(y[i], y[j]);
  std::swap(gradient[i], gradient[j]);
  std::swap(bound_state[i], bound_state[j]);
  std::swap(alpha[i], alpha[j]);
  std::swap(linear_term[i], linear_term[j]);
  std::swap(active_order[i], active_order[j]);
  std::swap(bounded_gradient[i], bounded_gradient[j]);
  std::swap(rise_sign[i], rise_sign[j]);
  std::swap(fall_sign[i], fall_sign[j]);
  std::swap(twice_y[i], twice_y[j]);
}

void Solver::reconstruct_gradient() {
  LeaveGroups();
  next_scan_count = -1;
  if (active_count == l) return;
  int nr_free = 0;
  for (int j = active_count; j < l; j++) gradient[j] = bounded_gradient[j] + linear_term[j];
  for (int j = 0; j < active_count; j++)
    if (is_free(j)) nr_free++;
  // Take whichever loop fetches fewer kernel entries.
  if (static_cast<int64_t>(nr_free) * l >
      2 * static_cast<int64_t>(active_count) * (l - active_count)) {
    for (int i = active_count; i < l; i++) {
      const Qfloat *Q_i = Q->get_Q(i, active_count);
      for (int j = 0; j < active_count; j++)
        if (is_free(j)) gradient[i] += alpha[j] * Q_i[j];
    }
  } else {
    for (int i = 0; i < active_count; i++) {
      if (is_free(i)) {
        const Qfloat *Q_i = Q->get_Q(i, l);
        const double alpha_i = alpha[i];
        for (int j = active_count; j < l; j++) gradient[j] += alpha_i * Q_i[j];
      }
    }
  }
}

void Solver::Solve(int l_, QMatrix &Q_, const double *p_, const schar *y_, double *alpha_,
                   double Cp, double Cn, double eps_, SolutionInfo *si, int shrinking) {
  l = l_;
  Q = &Q_;
  q_diagonal = Q->get_QD();
  ALLOCATE(linear_term, l);
  ALLOCATE(y, l);
  ALLOCATE(alpha, l);
  for (int i = 0; i < l; i++) {
    linear_term[i] = p_[i];
    y[i] = y_[i];
    alpha[i] = alpha_[i];
  }
  c_positive = Cp;
  c_negative = Cn;
  next_scan_count = -1;
  row_of_i = nullptr;
  scan_lanes = ScanLaneCount();
  eps = eps_;
  unshrunk = false;
  groups = nullptr;
  if (svm_scans_copies_once && svm_scan_in_lanes && svm_scan_divisors_on_division &&
      Q->row_numbers() != nullptr) {
    groups = new CopyGroups;
    groups->numbers = Q->row_numbers();
  }

  ALLOCATE(bound_state, l);
  // The scans' own arrays start on a line, so that no 512-bit vector of them
  // spans two lines.
  rise_sign = AllocateScanArray(l, "rise_sign");
  fall_sign = AllocateScanArray(l, "fall_sign");
  twice_y = AllocateScanArray(l, "twice_y");
  for (int i = 0; i < l; i++) twice_y[i] = 2.0 * y[i];
  for (int i = 0; i < l; i++) update_alpha_status(i);
  ALLOCATE(active_order, l);
  for (int i = 0; i < l; i++) active_order[i] = i;
  active_count = l;

  gradient = AllocateScanArray(l, "gradient");
  ALLOCATE(bounded_gradient, l);
  for (int i = 0; i < l; i++) {
    gradient[i] = linear_term[i];
    bounded_gradient[i] = 0;
  }
  for (int i = 0; i < l; i++) {
    if (!is_lower_bound(i)) {
      const Qfloat *Q_i = Q->get_Q(i, l);
      const double alpha_i = alpha[i];
      for (int j = 0; j < l; j++) gradient[j] += alpha_i * Q_i[j];
      if (is_upper_bound(i))
        for (int j = 0; j < l; j++) bounded_gradient[j] += get_C(i) * Q_i[j];
    }
  }

  int iter = 0;
  const int max_iter = l > INT32_MAX / 100 ? INT32_MAX : std::max(10000000, 100 * l);
  int counter = std::min(l, 1000) + 1;

  while (iter < max_iter) {
    if (--counter == 0) {
      counter = std::min(l, 1000);
      if (shrinking) do_shrinking();
    }
    int i, j;
    if (select_working_set(i, j) != 0) {
      reconstruct_gradient();
      active_count = l;
      if (select_working_set(i, j) != 0) break;
      counter = 1;  // shrink at the next iteration
    }
    ++iter;

    // Over groups of copies, the rows and gradients are the groups' (entry
    // group_i of row i, for instance); else the entries'.
    const bool grouped = groups != nullptr && groups->state == CopyGroups::kTaken;
    const int group_i = grouped ? groups->of[i] : i;
    const int group_j = grouped ? groups->of[j] : j;
    double *const entry_gradient = grouped ? groups->gradient : gradient;
    const Qfloat *Q_i, *Q_j;
    if (grouped) {
      // Row j first, keeping row i where it is.
      Q_j = GroupRow(j, group_i);
      Q_i = GroupRow(i, -1);
    } else {
      // Fetching row i again would only move it to where the last fetch left it.
      Q_i = row_of_i != nullptr ? row_of_i : Q->get_Q(i, active_count);
      Q_j = Q->get_Q(j, active_count);
    }
    const double C_i = get_C(i);
    const double C_j = get_C(j);
    const double old_alpha_i = alpha[i];
    const double old_alpha_j = alpha[j];

    if (y[i] != y[j]) {
      double quad_coef = q_diagonal[i] + q_diagonal[j] + 2 * static_cast<float>(Q_i[group_j]);
      if (quad_coef <= 0) quad_coef = TAU;
      const double delta = (-entry_gradient[group_i] - entry_gradient[group_j]) / quad_coef;
      const double diff = alpha[i] - alpha[j];
      alpha[i] += delta;
      alpha[j] += delta;
      if (diff > 0) {
        if (alpha[j] < 0) {
          alpha[j] = 0;
          alpha[i] = diff;
        }
      } else {
        if (alpha[i] < 0) {
          alpha[i] = 0;
          alpha[j] = -diff;
        }
      }
      if (diff > C_i - C_j) {
        if (alpha[i] > C_i) {
          alpha[i] = C_i;
          alpha[j] = C_i - diff;
        }
      } else {
        if (alpha[j] > C_j) {
          alpha[j] = C_j;
          alpha[i] = C_j + diff;
        }
      }
    } else {
      double quad_coef = q_diagonal[i] + q_diagonal[j] - 2 * static_cast<float>(Q_i[group_j]);
      if (quad_coef <= 0) quad_coef = TAU;
      const double delta = (entry_gradient[group_i] - entry_gradient[group_j]) / quad_coef;
      const double sum = alpha[i] + alpha[j];
      alpha[i] -= delta;
      alpha[j] += delta;
      if (sum > C_i) {
        if (alpha[i] > C_i) {
          alpha[i] = C_i;
          alpha[j] = sum - C_i;
        }
      } else {
        if (alpha[j] < 0) {
          alpha[j] = 0;
          alpha[i] = sum;
        }
      }
      if (sum > C_j) {
        if (alpha[j] > C_j) {
          alpha[j] = C_j;
          alpha[i] = sum - C_j;
        }
      } else {
        if (alpha[i] < 0) {
          alpha[i] = 0;
          alpha[j] = sum;
        }
      }
    }

    const double delta_alpha_i = alpha[i] - old_alpha_i;
    const double delta_alpha_j = alpha[j] - old_alpha_j;
    const bool ui = is_upper_bound(i);
    const bool uj = is_upper_bound(j);
    const char state_i = bound_state[i];
    const char state_j = bound_state[j];
    update_alpha_status(i);
    update_alpha_status(j);
    if (grouped) {
      // An entry's scan factors follow from its label and bound state alone; an
      // entry that kept its state leaves its group's factors and places as they
      // are (most steps keep both states).
      const bool every = !svm_groups_refresh_on_change;
      if (every || bound_state[i] != state_i) RefreshGroup(i);
      if (every || bound_state[j] != state_j) RefreshGroup(j);
      const bool four = svm_group_steps_in_four_chains != 0;
      (scan_lanes == 8 ? (four ? AddStepOverGroupsInFourWide : AddStepOverGroupsWide)
                       : (four ? AddStepOverGroupsInFourInLanes : AddStepOverGroupsInLanes))(
          groups->room, groups->gradient, Q_i, Q_j, delta_alpha_i, delta_alpha_j,
          groups->rise_sign, groups->rise_at, &next_gmax, &next_gmax_idx);
      groups->scan_ready = true;
    } else if (svm_scan_in_lanes) {
      const bool four = svm_steps_in_four_chains != 0;
      (scan_lanes == 8 ? (four ? AddStepInFourWide : AddStepWide)
                       : (four ? AddStepInFourInLanes : AddStepInLanes))(
          active_count, gradient, Q_i, Q_j, delta_alpha_i, delta_alpha_j, rise_sign,
          svm_scan_ends_in_lanes != 0, &next_gmax, &next_gmax_idx, &next_scanned);
      next_scan_count = active_count;
    } else {
      for (int k = 0; k < active_count; k++)
        gradient[k] += Q_i[k] * delta_alpha_i + Q_j[k] * delta_alpha_j;
    }

    if (ui != is_upper_bound(i)) {
      const Qfloat *row = Q->get_Q(i, l);
      if (ui) {
        for (int k = 0; k < l; k++) bounded_gradient[k] -= C_i * row[k];
      } else {
        for (int k = 0; k < l; k++) bounded_gradient[k] += C_i * row[k];
      }
    }
    if (uj != is_upper_bound(j)) {
      const Qfloat *row = Q->get_Q(j, l);
      if (uj) {
        for (int k = 0; k < l; k++) bounded_gradient[k] -= C_j * row[k];
      } else {
        for (int k = 0; k < l; k++) bounded_gradient[k] += C_j * row[k];
      }
    }
  }

  LeaveGroups();
  delete groups;
  groups = nullptr;
  if (iter >= max_iter) {
    if (active_count < l) {
      reconstruct_gradient();
      active_count = l;
    }
    if (iteration_warning) fprintf(stderr, "\nWARNING: reaching max number of iterations\n");
  }

  si->rho = calculate_rho();
  double v = 0;
  for (int i = 0; i < l; i++) v += alpha[i] * (gradient[i] + linear_term[i]);
  si->objective = v / 2;
  for (int i = 0; i < l; i++) alpha_[active_order[i]] = alpha[i];
  si->upper_bound_positive = Cp;
  si->upper_bound_negative = Cn;

  FREE(linear_term);
  FREE(y);
  FREE(alpha);
  FREE(bound_state);
  FREE(active_order);
  FREE(gradient);
  FREE(bounded_gradient);
  FREE(rise_sign);
  FREE(fall_sign);
  FREE(twice_y);
}


int Solver::SelectOverGroups(int &out_i, int &out_j) {
  CopyGroups &c = *groups;
  double Gmax, Gmax2, obj_diff_min;
  int i, j;
  if (c.scan_ready) {
    // The last step's gradient update scanned the groups.
    Gmax = next_gmax;
    i = next_gmax_idx;
  } else {
    (scan_lanes == 8 ? MaxViolatingOverGroupsWide : MaxViolatingOverGroupsInLanes)(
        c.room, c.rise_sign, c.gradient, c.rise_at, &Gmax, &i);
  }
  c.scan_ready = false;
  const Qfloat *Q_i = i != -1 ? GroupRow(i, -1) : nullptr;
  (scan_lanes == 8 ? SecondOrderOverGroupsWide : SecondOrderOverGroupsInLanes)(
      c.room, c.fall_sign, c.gradient, c.diagonal, Q_i, i != -1 ? q_diagonal[i] : 0,
      i != -1 ? 2.0 * y[i] : 0, c.twice_y, Gmax, c.fall_at, &Gmax2, &obj_diff_min, &j);
  if (Gmax + Gmax2 < eps || j == -1) return 1;
  out_i = i;
  out_j = j;
  return 0;
}

int Solver::select_working_set(int &out_i, int &out_j) {
  if (groups != nullptr) {
    if (groups->state == CopyGroups::kOpen) EnterGroups();
    if (groups->state == CopyGroups::kTaken) return SelectOverGroups(out_i, out_j);
  }
  double Gmax = -INF;
  double Gmax2 = -INF;
  int Gmax_idx = -1;
  int Gmin_idx = -1;
  double obj_diff_min = INF;

  const int lanes = scan_lanes;
  const int whole = svm_scan_in_lanes ? active_count & -lanes : 0;  // lanes: 4 or 8
  // The entries after whole, which the 512-bit road's second scan takes as a group
  // of their lanes: the scalar scan's last entries wait on divisions one at a time,
  // and its branches on their bound states are hard to predict.
  const int rest = whole > 0 && lanes == 8 && svm_scan_ends_in_lanes ? active_count - whole : 0;
  int scanned = whole;
  if (whole > 0 && next_scan_count == active_count) {
    // The last step's gradient update scanned these entries.
    Gmax = next_gmax;
    Gmax_idx = next_gmax_idx;
    scanned = next_scanned;
  } else if (whole > 0) {
    (lanes == 8 ? MaxViolatingWide : MaxViolatingInLanes)(whole, rise_sign, gradient, &Gmax,
                                                          &Gmax_idx);
  }
  next_scan_count = -1;
  for (int t = scanned; t < active_count; t++) {
    if (y[t] == +1) {
      if (!is_upper_bound(t) && -gradient[t] >= Gmax) {
        Gmax = -gradient[t];
        Gmax_idx = t;
      }
    } else {
      if (!is_lower_bound(t) && gradient[t] >= Gmax) {
        Gmax = gradient[t];
        Gmax_idx = t;
      }
    }
  }
  const int i = Gmax_idx;
  const Qfloat *Q_i = nullptr;
  if (i != -1) Q_i = Q->get_Q(i, active_count);
  row_of_i = Q_i;

  if (whole > 0)
    (lanes == 8 ? SecondOrderWide : SecondOrderInLanes)(
        whole, fall_sign, gradient, q_diagonal, Q_i, i != -1 ? q_diagonal[i] : 0,
        i != -1 ? 2.0 * y[i] : 0, svm_scan_divisors_on_division ? twice_y : nullptr, Gmax, rest,
        &Gmax2, &obj_diff_min, &Gmin_idx);
  for (int j = whole + rest; j < active_count; j++) {
    if (y[j] == +1) {
      if (!is_lower_bound(j)) {
        const double grad_diff = Gmax + gradient[j];
        if (gradient[j] >= Gmax2) Gmax2 = gradient[j];
        if (grad_diff > 0 && Q_i != nullptr) {
          const double quad_coef = q_diagonal[i] + q_diagonal[j] - 2.0 * y[i] * Q_i[j];
          const double obj_diff =
              quad_coef > 0 ? -(grad_diff * grad_diff) / quad_coef : -(grad_diff * grad_diff) / TAU;
          if (obj_diff <= obj_diff_min) {
            Gmin_idx = j;
            obj_diff_min = obj_diff;
          }
        }
      }
    } else {
      if (!is_upper_bound(j)) {
        const double grad_diff = Gmax - gradient[j];
        if (-gradient[j] >= Gmax2) Gmax2 = -gradient[j];
        if (grad_diff > 0 && Q_i != nullptr) {
          const double quad_coef = q_diagonal[i] + q_diagonal[j] + 2.0 * y[i] * Q_i[j];
          const double obj_diff =
              quad_coef > 0 ? -(grad_diff * grad_diff) / quad_coef : -(grad_diff * grad_diff) / TAU;
          if (obj_diff <= obj_diff_min) {
            Gmin_idx = j;
            obj_diff_min = obj_diff;
          }
        }
      }
    }
  }
  if (Gmax + Gmax2 < eps || Gmin_idx == -1) return 1;
  out_i = Gmax_idx;
  out_j = Gmin_idx;
  return 0;
}

bool Solver::be_shrunk(int i, double Gmax1, double Gmax2) {
  if (is_upper_bound(i)) {
    if (y[i] == +1) return -gradient[i] > Gmax1;
    return -gradient[i] > Gmax2;
  }
  if (is_lower_bound(i)) {
    if (y[i] == +1) return gradient[i] > Gmax2;
    return gradient[i] > Gmax1;
  }
  return false;
}

void Solver::do_shrinking() {
  LeaveGroups();
  next_scan_count = -1;
  double Gmax1 = -INF;  // max over up variables of -y G
  double Gmax2 = -INF;  // max over low variables of y G
  for (int i = 0; i < active_count; i++) {
    if (y[i] == +1) {
      if (!is_upper_bound(i) && -gradient[i] >= Gmax1) Gmax1 = -gradient[i];
      if (!is_lower_bound(i) && gradient[i] >= Gmax2) Gmax2 = gradient[i];
    } else {
      if (!is_upper_bound(i) && -gradient[i] >= Gmax2) Gmax2 = -gradient[i];
      if (!is_lower_bound(i) && gradient[i] >= Gmax1) Gmax1 = gradient[i];
    }
  }
  if (!unshrunk && Gmax1 + Gmax2 <= eps * 10) {
    unshrunk = true;
    reconstruct_gradient();
    active_count = l;
  }
  for (int i = 0; i < active_count; i++) {
    if (be_shrunk(i, Gmax1, Gmax2)) {
      active_count--;
      while (active_count > i) {
        if (!be_shrunk(active_count, Gmax1, Gmax2)) {
          swap_index(i, active_count);
          break;
        }
        active_count--;
      }
    }
  }
}

double Solver::calculate_rho() {
  int nr_free = 0;
  double ub = INF, lb = -INF, sum_free = 0;
  for (int i = 0; i < active_count; i++) {
    const double yG = y[i] * gradient[i];
    if (is_upper_bound(i)) {
      if (y[i] == -1)
        ub = std::min(ub, yG);
      else
        lb = std::max(lb, yG);
    } else if (is_lower_bound(i)) {
      if (y[i] == +1)
        ub = std::min(ub, yG);
      else
        lb = std::max(lb, yG);
    } else {
      ++nr_free;
      sum_free += yG;
    }
  }
  if (nr_free > 0) return sum_free / nr_free;
  return (ub + lb) / 2;
}

// ----------------------------------------------------------------------------
// Solver_NU

int Solver_NU::select_working_set(int &out_i, int &out_j) {
  row_of_i = nullptr;
  double Gmaxp = -INF, Gmaxp2 = -INF, Gmaxn = -INF, Gmaxn2 = -INF;
  int Gmaxp_idx = -1, Gmaxn_idx = -1, Gmin_idx = -1;
  double obj_diff_min = INF;

  for (int t = 0; t < active_count; t++) {
    if (y[t] == +1) {
      if (!is_upper_bound(t) && -gradient[t] >= Gmaxp) {
        Gmaxp = -gradient[t];
        Gmaxp_idx = t;
      }
    } else {
      if (!is_lower_bound(t) && gradient[t] >= Gmaxn) {
        Gmaxn = gradient[t];
        Gmaxn_idx = t;
      }
    }
  }
  const int ip = Gmaxp_idx;
  const int in = Gmaxn_idx;
  const Qfloat *Q_ip = nullptr;
  const Qfloat *Q_in = nullptr;
  if (ip != -1) Q_ip = Q->get_Q(ip, active_count);
  if (in != -1) Q_in = Q->get_Q(in, active_count);

  for (int j = 0; j < active_count; j++) {
    if (y[j] == +1) {
      if (!is_lower_bound(j)) {
        const double grad_diff = Gmaxp + gradient[j];
        if (gradient[j] >= Gmaxp2) Gmaxp2 = gradient[j];
        if (grad_diff > 0 && Q_ip != nullptr) {
          const double quad_coef =
              q_diagonal[ip] + q_diagonal[j] - 2 * static_cast<float>(Q_ip[j]);
          const double obj_diff =
              quad_coef > 0 ? -(grad_diff * grad_diff) / quad_coef : -(grad_diff * grad_diff) / TAU;
          if (obj_diff <= obj_diff_min) {
            Gmin_idx = j;
            obj_diff_min = obj_diff;
          }
        }
      }
    } else {
      if (!is_upper_bound(j)) {
        const double grad_diff = Gmaxn - gradient[j];
        if (-gradient[j] >= Gmaxn2) Gmaxn2 = -gradient[j];
        if (grad_diff > 0 && Q_in != nullptr) {
          const double quad_coef =
              q_diagonal[in] + q_diagonal[j] - 2 * static_cast<float>(Q_in[j]);
          const double obj_diff =
              quad_coef > 0 ? -(grad_diff * grad_diff) / quad_coef : -(grad_diff * grad_diff) / TAU;
          if (obj_diff <= obj_diff_min) {
            Gmin_idx = j;
            obj_diff_min = obj_diff;
          }
        }
      }
    }
  }
  if (std::max(Gmaxp + Gmaxp2, Gmaxn + Gmaxn2) < eps || Gmin_idx == -1) return 1;
  out_i = (y[Gmin_idx] == +1) ? Gmaxp_idx : Gmaxn_idx;
  out_j = Gmin_idx;
  return 0;
}

bool Solver_NU::be_shrunk(int i, double Gmax1, double Gmax2, double Gmax3, double Gmax4) {
  if (is_upper_bound(i)) {
    if (y[i] == +1) return -gradient[i] > Gmax1;
    return -gradient[i] > Gmax4;
  }
  if (is_lower_bound(i)) {
    if (y[i] == +1) return gradient[i] > Gmax2;
    return gradient[i] > Gmax3;
  }
  return false;
}

void Solver_NU::do_shrinking() {
  next_scan_count = -1;
  double Gmax1 = -INF, Gmax2 = -INF, Gmax3 = -INF, Gmax4 = -INF;
  for (int i = 0; i < active_count; i++) {
    if (!is_upper_bound(i)) {
      if (y[i] == +1) {
        if (-gradient[i] > Gmax1) Gmax1 = -gradient[i];
      } else if (-gradient[i] > Gmax4) {
        Gmax4 = -gradient[i];
      }
    }
    if (!is_lower_bound(i)) {
      if (y[i] == +1) {
        if (gradient[i] > Gmax2) Gmax2 = gradient[i];
      } else if (gradient[i] > Gmax3) {
        Gmax3 = gradient[i];
      }
    }
  }
  if (!unshrunk && std::max(Gmax1 + Gmax2, Gmax3 + Gmax4) <= eps * 10) {
    unshrunk = true;
    reconstruct_gradient();
    active_count = l;
  }
  for (int i = 0; i < active_count; i++) {
    if (be_shrunk(i, Gmax1, Gmax2, Gmax3, Gmax4)) {
      active_count--;
      while (active_count > i) {
        if (!be_shrunk(active_count, Gmax1, Gmax2, Gmax3, Gmax4)) {
          swap_index(i, active_count);
          break;
        }
        active_count--;
      }
    }
  }
}

double Solver_NU::calculate_rho() {
  int nr_free1 = 0, nr_free2 = 0;
  double ub1 = INF, ub2 = INF, lb1 = -INF, lb2 = -INF, sum_free1 = 0, sum_free2 = 0;
  for (int i = 0; i < active_count; i++) {
    if (y[i] == +1) {
      if (is_upper_bound(i))
        lb1 = std::max(lb1, gradient[i]);
      else if (is_lower_bound(i))
        ub1 = std::min(ub1, gradient[i]);
      else {
        ++nr_free1;
        sum_free1 += gradient[i];
      }
    } else {
      if (is_upper_bound(i))
        lb2 = std::max(lb2, gradient[i]);
      else if (is_lower_bound(i))
        ub2 = std::min(ub2, gradient[i]);
      else {
        ++nr_free2;
        sum_free2 += gradient[i];
      }
    }
  }
  const double r1 = nr_free1 > 0 ? sum_free1 / nr_free1 : (ub1 + lb1) / 2;
  const double r2 = nr_free2 > 0 ? sum_free2 / nr_free2 : (ub2 + lb2) / 2;
  info->r = (r1 + r2) / 2;
  return (r1 - r2) / 2;
}
