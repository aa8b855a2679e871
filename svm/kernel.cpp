// Kernel functions, the three Q matrices of the solvers and the LRU row cache.
#include "svm/kernel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/error.h"
#include "svm/lane-roads.h"
#include "svm/string-kernels.h"

namespace {

// Floats of bookkeeping charged to the cache for each row's head.
constexpr long kHeadFloats = 8;

double powi(double base, int times) {
  double tmp = base, ret = 1.0;
  for (int t = times; t > 0; t /= 2) {
    if (t % 2 == 1) ret *= tmp;
    tmp = tmp * tmp;
  }
  return ret;
}

// Node number `position` of a row, or 0 when the row ends before it.
double PrecomputedValue(const svm_node *row, int position) {
  if (position < 0) return 0.0;
  for (int k = 0; k < position; k++)
    if (row[k].index == -1) return 0.0;
  return row[position].index == -1 ? 0.0 : row[position].value;
}

}  // namespace

// ----------------------------------------------------------------------------
// Cache

int svm_cache_swaps_batched = 1;
int svm_cache_swaps_on_fetch = 1;

Cache::Cache(int l_, long size) : l(l_) {
  heads = static_cast<head_t *>(calloc(l > 0 ? l : 1, sizeof(head_t)));
  if (heads == nullptr) OnErrorExit(kMemoryError, "Cache: heads");
  // A shrink swaps fewer pairs than there are rows; a longer run of swaps is
  // applied whenever the room fills.
  // Rows taking their pairs when requested keep a longer run (a stale row's
  // catching up costs what the walk would have).
  on_fetch = svm_cache_swaps_batched && svm_cache_swaps_on_fetch;
  pending_room = (l > 0 ? l : 1) * (on_fetch ? 4 : 1);
  pending = static_cast<int *>(malloc(sizeof(int) * 2 * static_cast<size_t>(pending_room)));
  if (pending == nullptr) OnErrorExit(kMemoryError, "Cache: pending");
  pending_count = 0;
  pending_least = l;
  free_space = size / static_cast<long>(sizeof(Qfloat));
  free_space -= static_cast<long>(l) * kHeadFloats;
  if (free_space < 2L * l) free_space = 2L * l;
  lru_ring.next = lru_ring.prev = &lru_ring;
  lru_ring.data = nullptr;
  lru_ring.len = 0;
}

Cache::~Cache() {
  for (head_t *h = lru_ring.next; h != &lru_ring; h = h->next) free(h->data);
  free(heads);
  free(pending);
}

void Cache::drop(head_t *h) {
  lru_delete(h);
  free(h->data);
  free_space += h->len;
  h->data = nullptr;
  h->len = 0;
}

// Applies the pending pairs from `from` on to h's row, prefetching the same
// entries of the row at `ahead`; the row is dropped at the first pair that
// reaches inside it but past its end (rather than keep a hole).
void Cache::apply_pairs(head_t *h, int from, const Qfloat *ahead) {
  const int len = h->len;
  Qfloat *row = h->data;
  for (int p = from; p < pending_count; p++) {
    const int i = pending[2 * p], j = pending[2 * p + 1];
    __builtin_prefetch(ahead + i, 1);
    __builtin_prefetch(ahead + j, 1);
    if (len <= i) continue;
    if (len <= j) {
      drop(h);
      return;
    }
    std::swap(row[i], row[j]);
  }
}

// Applies the pending pairs to every cached row (those it has not taken), each
// row's pairs in their order. A row keeps its length through the swaps (it is
// only dropped), and the heads' exchanges only move rows between heads (with the
// count of pairs taken), so a row ends as the swaps applied one at a time would
// leave it: the same entries, or dropped at the first pair that reaches inside it
// but past its end. A row taking its pairs when asked for ends the same way.
void Cache::apply_pending() {
  if (pending_count == 0) return;
  for (head_t *h = lru_ring.next; h != &lru_ring;) {
    head_t *next = h->next;
    // The walk waits on the rows' entries: the next row's entries of the same
    // pairs are fetched while this row's are swapped.
    if (on_fetch || h->len > pending_least)
      apply_pairs(h, h->applied, next != &lru_ring ? next->data : h->data);
    h->applied = 0;
    h = next;
  }
  pending_count = 0;
  pending_least = l;
}

int Cache::fetch(head_t *h, Qfloat **data, int len) {
  if (!on_fetch)
    apply_pending();
  else if (h->len > 0)
    apply_pairs(h, h->applied, h->data);
  h->applied = pending_count;
  if (h->len) lru_delete(h);
  int result = len;
  const int more = len - h->len;
  if (more > 0) {
    while (free_space < more) {
      head_t *old = lru_ring.next;
      drop(old);
    }
    Qfloat *grown = static_cast<Qfloat *>(realloc(h->data, sizeof(Qfloat) * len));
    if (grown == nullptr) OnErrorExit(kMemoryError, "Cache::get_data: h->data");
    h->data = grown;
    free_space -= more;
    result = h->len;
    h->len = len;
  }
  lru_insert(h);
  *data = h->data;
  return result;
}

void Cache::swap_index(int i, int j) {
  if (i == j) return;
  if (heads[i].len) lru_delete(&heads[i]);
  if (heads[j].len) lru_delete(&heads[j]);
  std::swap(heads[i].data, heads[j].data);
  std::swap(heads[i].len, heads[j].len);
  std::swap(heads[i].applied, heads[j].applied);
  if (heads[i].len) lru_insert(&heads[i]);
  if (heads[j].len) lru_insert(&heads[j]);
  if (i > j) std::swap(i, j);
  if (pending_count == pending_room) apply_pending();
  pending[2 * pending_count] = i;
  pending[2 * pending_count + 1] = j;
  pending_count++;
  if (i < pending_least) pending_least = i;
  if (!svm_cache_swaps_batched) apply_pending();
}

// ----------------------------------------------------------------------------
// Kernel

// The member kernel of a kernel type; other codes never reach it (the parameter
// check refuses them).
Kernel::KernelMember Kernel::SelectMember(int kernel_type) {
  switch (kernel_type) {
    case LINEAR:
      return &Kernel::kernel_linear;
    case POLY:
      return &Kernel::kernel_poly;
    case RBF:
      return &Kernel::kernel_rbf;
    case SIGMOID:
      return &Kernel::kernel_sigmoid;
    case PRECOMPUTED:
      return &Kernel::kernel_precomputed;
    case WD:
      return &Kernel::kernel_wd;
    case WDS:
      return &Kernel::kernel_wds;
    case LI:
      return &Kernel::kernel_li;
    case SPECTRUM:
      return &Kernel::kernel_spectrum;
    case MISMATCH:
      return &Kernel::kernel_mismatch;
    case SMITHWATERMAN:
      return &Kernel::kernel_smithwaterman;
    case WILDCARD:
      return &Kernel::kernel_wildcard;
    default:
      return &Kernel::kernel_hybrid;
  }
}

Kernel::Kernel(int l, svm_node *const *x_, const svm_parameter &param)
    : kernel_member(SelectMember(param.kernel_type)),
      self_dot(nullptr),
      kernel_type(param.kernel_type),
      degree(param.degree),
      gamma(param.gamma),
      coef0(param.coef0),
      hktype(param.hktype),
      offset(param.offset) {
  ALLOCATE(x, l);
  for (int i = 0; i < l; i++) x[i] = x_[i];
  if (kernel_type == RBF) {
    ALLOCATE(self_dot, l);
    for (int i = 0; i < l; i++) self_dot[i] = dot(x[i], x[i]);
  }
}

Kernel::~Kernel() {
  FREE(x);
  if (self_dot != nullptr) FREE(self_dot);
}

double Kernel::kernel_function(int i, int j) const { return (this->*kernel_member)(i, j); }

void Kernel::swap_index(int i, int j) {
  std::swap(x[i], x[j]);
  if (self_dot != nullptr) std::swap(self_dot[i], self_dot[j]);
}

double Kernel::dot(const svm_node *px, const svm_node *py) {
  double sum = 0;
  while (px->index != -1 && py->index != -1) {
    if (px->index == py->index) {
      sum += px->value * py->value;
      ++px;
      ++py;
    } else if (px->index > py->index) {
      ++py;
    } else {
      ++px;
    }
  }
  return sum;
}

double Kernel::FromDot(int kernel_type, int degree, double gamma, double coef0, double dot,
                       double self_dot_i, double self_dot_j) {
  switch (kernel_type) {
    case POLY:
      return powi(gamma * dot + coef0, degree);
    case RBF:
      return exp(-gamma * (self_dot_i + self_dot_j - 2 * dot));
    case SIGMOID:
      return tanh(gamma * dot + coef0);
    default:
      return dot;
  }
}

double Kernel::kernel_linear(int i, int j) const { return dot(x[i], x[j]); }
double Kernel::kernel_poly(int i, int j) const {
  return FromDot(POLY, degree, gamma, coef0, dot(x[i], x[j]), 0, 0);
}
double Kernel::kernel_rbf(int i, int j) const {
  return FromDot(RBF, degree, gamma, coef0, dot(x[i], x[j]), self_dot[i], self_dot[j]);
}
double Kernel::kernel_sigmoid(int i, int j) const {
  return FromDot(SIGMOID, degree, gamma, coef0, dot(x[i], x[j]), 0, 0);
}
double Kernel::kernel_precomputed(int i, int j) const {
  return PrecomputedValue(x[i], TruncateToInt(x[j][0].value));
}
double Kernel::kernel_wd(int i, int j) const { return WeightedDegreeKernel(x[i], x[j], degree); }
double Kernel::kernel_wds(int i, int j) const {
  return WeightedDegreeKernelWithShifts(x[i], x[j], degree, gamma);
}
double Kernel::kernel_li(int i, int j) const {
  return LocalityImprovedKernel(x[i], x[j], degree, gamma);
}
double Kernel::kernel_spectrum(int i, int j) const {
  return SpectrumKernel(x[i], x[j], degree, TruncateToInt(gamma), offset, coef0);
}
double Kernel::kernel_mismatch(int i, int j) const {
  return MismatchKernel(x[i], x[j], degree, TruncateToInt(gamma), offset);
}
double Kernel::kernel_smithwaterman(int i, int j) const {
  return SmithWatermanKernel(x[i], x[j], degree, gamma, coef0);
}
double Kernel::kernel_wildcard(int i, int j) const {
  return WildcardKernel(x[i], x[j], degree, TruncateToInt(gamma), offset, coef0);
}
double Kernel::kernel_hybrid(int i, int j) const {
  return HybridKernel(x[i], x[j], hktype, offset, gamma, degree);
}

double Kernel::k_function(const svm_node *x, const svm_node *y, const svm_parameter &param) {
  const int g = TruncateToInt(param.gamma);
  switch (param.kernel_type) {
    case LINEAR:
      return dot(x, y);
    case POLY:
      return powi(param.gamma * dot(x, y) + param.coef0, param.degree);
    case RBF: {
      double sum = 0;
      while (x->index != -1 && y->index != -1) {
        if (x->index == y->index) {
          const double d = x->value - y->value;
          sum += d * d;
          ++x;
          ++y;
        } else if (x->index > y->index) {
          sum += y->value * y->value;
          ++y;
        } else {
          sum += x->value * x->value;
          ++x;
        }
      }
      for (; x->index != -1; ++x) sum += x->value * x->value;
      for (; y->index != -1; ++y) sum += y->value * y->value;
      return exp(-param.gamma * sum);
    }
    case SIGMOID:
      return tanh(param.gamma * dot(x, y) + param.coef0);
    case PRECOMPUTED:
      return PrecomputedValue(x, TruncateToInt(y[0].value));
    case WD:
      return WeightedDegreeKernel(x, y, param.degree);
    case WDS:
      return WeightedDegreeKernelWithShifts(x, y, param.degree, param.gamma);
    case LI:
      return LocalityImprovedKernel(x, y, param.degree, param.gamma);
    case SPECTRUM:
      return SpectrumKernel(x, y, param.degree, g, param.offset, param.coef0);
    case MISMATCH:
      return MismatchKernel(x, y, param.degree, g, param.offset);
    case SMITHWATERMAN:
      return SmithWatermanKernel(x, y, param.degree, param.gamma, param.coef0);
    case WILDCARD:
      return WildcardKernel(x, y, param.degree, g, param.offset, param.coef0);
    case HYBRID:
      return HybridKernel(x, y, param.hktype, param.offset, param.gamma, param.degree);
    default:
      return 0;
  }
}

// ----------------------------------------------------------------------------
// Dense rows and the kernel table

namespace {

// Lane vectors of kLanes doubles: a packed block is 32 / kLanes of them per feature.
template <int kLanes>
struct DotTypes {
  typedef double Lanes __attribute__((vector_size(kLanes * sizeof(double))));
  typedef double LanesAt
      __attribute__((vector_size(kLanes * sizeof(double)), aligned(sizeof(double))));
};

// The packed products at a width of kLanes: lane r of a block's sums adds its row's
// products in feature order from +0, as the scalar walk does, so every width and
// clone gives the same bits (the build keeps floating-point contraction off for
// this file).
template <int kLanes>
struct PackedDots {
  typedef typename DotTypes<kLanes>::Lanes Lanes;
  typedef typename DotTypes<kLanes>::LanesAt LanesAt;
  static constexpr int kGroups = kPackedKernelRows / kLanes;
  static constexpr int kHalfGroups = kGroups / 2;

  static inline __attribute__((always_inline)) const LanesAt *At(const double *block, long f) {
    return reinterpret_cast<const LanesAt *>(block + f * kPackedKernelRows);
  }

  // Kernel::dot of xd with each row of one packed block.
  static inline __attribute__((always_inline)) void Block(const double *xd, const double *block,
                                                          int width, double *out) {
    Lanes sum[kGroups] = {};
    for (int f = 0; f < width; f++) {
      const Lanes a = xd[f] - Lanes{};  // v - +0 is v, -0 included
      const LanesAt *p = At(block, f);
#pragma GCC unroll 8
      for (int g = 0; g < kGroups; g++) sum[g] += a * p[g];
    }
    for (int g = 0; g < kGroups; g++)
      for (int r = 0; r < kLanes; r++) out[kLanes * g + r] = sum[g][r];
  }

  // Block of the dense row that holds x's first `count` entries and zeros
  // elsewhere. The products of the zeros are ±0 (the packed values are finite),
  // added to sums that are never -0, so walking x's entries alone adds the same
  // nonzero terms in the same order and gives the same bits. Onward, the sums go
  // on from those in out (of the row's earlier entries).
  static inline __attribute__((always_inline)) void Entries(const svm_node *x, int count,
                                                            const double *block, double *out,
                                                            bool onward) {
    Lanes sum[kGroups] = {};
    for (int g = 0; g < kGroups && onward; g++)
      sum[g] = *reinterpret_cast<const LanesAt *>(out + kLanes * g);
    for (int k = 0; k < count; k++) {
      const Lanes a = x[k].value - Lanes{};
      const LanesAt *p = At(block, x[k].index);
#pragma GCC unroll 8
      for (int g = 0; g < kGroups; g++) sum[g] += a * p[g];
    }
    for (int g = 0; g < kGroups; g++)
      for (int r = 0; r < kLanes; r++) out[kLanes * g + r] = sum[g][r];
  }

  // Entries of the dense row that stores xd[f] at every feature f from `from` to
  // `to` (the row's entries there, in feature order): the same products added in
  // the same order as Entries of those nodes.
  static inline __attribute__((always_inline)) void DenseSpan(const double *xd, int from, int to,
                                                              const double *block, double *out,
                                                              bool onward) {
    Lanes sum[kGroups] = {};
    for (int g = 0; g < kGroups && onward; g++)
      sum[g] = *reinterpret_cast<const LanesAt *>(out + kLanes * g);
    for (int f = from; f < to; f++) {
      const Lanes a = xd[f] - Lanes{};
      const LanesAt *p = At(block, f);
#pragma GCC unroll 8
      for (int g = 0; g < kGroups; g++) sum[g] += a * p[g];
    }
    for (int g = 0; g < kGroups; g++)
      for (int r = 0; r < kLanes; r++) out[kLanes * g + r] = sum[g][r];
  }

  // Block of two dense rows with the sixteen packed rows of half a block (whose
  // rows are kPackedKernelRows apart): each packed value is loaded once for both.
  static inline __attribute__((always_inline)) void TwoWithHalf(const double *xa, const double *xb,
                                                                const double *half, int width,
                                                                double *out_a, double *out_b) {
    Lanes sum_a[kHalfGroups] = {};
    Lanes sum_b[kHalfGroups] = {};
    for (int f = 0; f < width; f++) {
      const Lanes a = xa[f] - Lanes{};
      const Lanes b = xb[f] - Lanes{};
      const LanesAt *p = At(half, f);
#pragma GCC unroll 4
      for (int g = 0; g < kHalfGroups; g++) {
        sum_a[g] += a * p[g];
        sum_b[g] += b * p[g];
      }
    }
    for (int g = 0; g < kHalfGroups; g++)
      for (int r = 0; r < kLanes; r++) {
        out_a[kLanes * g + r] = sum_a[g][r];
        out_b[kLanes * g + r] = sum_b[g][r];
      }
  }
};

// The products at both widths: eight lanes for processors with 512-bit vectors,
// clones of four lanes for the others.
#define SVM_PACKED_DOT_ROADS(name, params, args) \
  SVM_WIDE_AND_LANE_ROADS(PackedDots, name, params, args)
SVM_PACKED_DOT_ROADS(Block, (const double *xd, const double *block, int width, double *out),
                     (xd, block, width, out))
SVM_PACKED_DOT_ROADS(Entries,
                     (const svm_node *x, int count, const double *block, double *out,
                      bool onward),
                     (x, count, block, out, onward))
SVM_PACKED_DOT_ROADS(DenseSpan,
                     (const double *xd, int from, int to, const double *block, double *out,
                      bool onward),
                     (xd, from, to, block, out, onward))
SVM_PACKED_DOT_ROADS(TwoWithHalf,
                     (const double *xa, const double *xb, const double *half, int width,
                      double *out_a, double *out_b),
                     (xa, xb, half, width, out_a, out_b))
#undef SVM_PACKED_DOT_ROADS

bool PackedDotsWide() { return svm_packed_dots_wide && CpuRunsX86_64V4(); }

// Kernel::dot of xd with each row of one packed block.
void DotsWithPackedBlock(const double *xd, const double *block, int width, double *out) {
  if (PackedDotsWide())
    BlockWide(xd, block, width, out);
  else
    BlockInLanes(xd, block, width, out);
}

// DotsWithPackedBlock of the dense row that holds x's first `count` entries and
// zeros elsewhere; onward, going on from the sums in out; wide, eight lanes at a
// time where the processor has them.
void DotsOfEntriesWithPackedBlock(const svm_node *x, int count, const double *block, double *out,
                                  bool onward = false, bool wide = true) {
  if (wide && PackedDotsWide())
    EntriesWide(x, count, block, out, onward);
  else
    EntriesInLanes(x, count, block, out, onward);
}

// DotsOfEntriesWithPackedBlock of a dense row's entries from feature `from` to `to`.
void DotsOfDenseSpanWithPackedBlock(const double *xd, int from, int to, const double *block,
                                    double *out, bool onward, bool wide) {
  if (wide && PackedDotsWide())
    DenseSpanWide(xd, from, to, block, out, onward);
  else
    DenseSpanInLanes(xd, from, to, block, out, onward);
}

// The packed values of the half block that starts at row `first`: blocks hold
// kPackedKernelRows rows feature by feature, so a half starts inside its block.
inline const double *HalfBlockAt(const double *values, int width, int first) {
  return values + (first / kPackedKernelRows) * static_cast<long>(width) * kPackedKernelRows +
         first % kPackedKernelRows;
}

// DotsWithPackedBlock of two dense rows with the sixteen packed rows of half a block.
void DotsOfTwoWithHalfBlock(const double *xa, const double *xb, const double *half, int width,
                            double *out_a, double *out_b) {
  if (PackedDotsWide())
    TwoWithHalfWide(xa, xb, half, width, out_a, out_b);
  else
    TwoWithHalfInLanes(xa, xb, half, width, out_a, out_b);
}

// A dense walk costs about a sixteenth of a merge step per entry: beyond this
// many entries per stored one the merge is the cheaper road.
constexpr long kDenseEntriesPerStored = 64;
// The packed block is kept within this many doubles.
constexpr long kPackedDoubles = 1L << 24;

long PackedBlocks(int l) { return (l + kPackedKernelRows - 1) / kPackedKernelRows; }

bool KernelOfDots(int kernel_type) {
  return kernel_type == LINEAR || kernel_type == POLY || kernel_type == RBF ||
         kernel_type == SIGMOID;
}

}  // namespace

bool RowAllowsDenseDot(const svm_node *x) {
  int previous = -1;
  for (; x->index != -1; ++x) {
    if (x->index <= previous || !std::isfinite(x->value)) return false;
    previous = x->index;
  }
  return true;
}

int svm_kernel_tables = 1;
int svm_packed_dots_wide = 1;
int svm_packs_repeats_once = 1;

namespace {

bool SameRow(const svm_node *a, const svm_node *b) {
  if (a == b) return true;
  for (; a->index != -1; ++a, ++b)
    if (a->index != b->index || memcmp(&a->value, &b->value, sizeof(double)) != 0) return false;
  return b->index == -1;
}

// Whether a row allows the dense dot (RowAllowsDenseDot), with its entry count,
// width and a hash of its entries (rows with equal entries hash alike; the terms
// are independent of each other, so the walk is not one chain of products).
bool WalkPackedRow(const svm_node *x, long *stored, int *width, uint64_t *hash) {
  int previous = -1;
  uint64_t h = 0;
  const svm_node *p = x;
  for (; p->index != -1; ++p) {
    if (p->index <= previous || !std::isfinite(p->value)) return false;
    previous = p->index;
    uint64_t bits;
    memcpy(&bits, &p->value, sizeof bits);
    h += (bits ^ (bits >> 29)) * (2 * static_cast<uint64_t>(static_cast<uint32_t>(p->index)) + 1);
  }
  *stored += p - x;
  if (previous + 1 > *width) *width = previous + 1;
  *hash = (h ^ (h >> 31)) * 0x9E3779B97F4A7C15ULL + static_cast<uint64_t>(p - x);
  return true;
}

// Numbers the rows of x, a row that repeats an earlier one's entries bit for bit
// by that row's number, the others in order: of[r] for each row; returns how many
// numbers there are. hash[r] is WalkPackedRow's hash of row r.
int NumberRepeatedRows(int l, const svm_node *const *x, const uint64_t *hash, int *of) {
  std::vector<std::pair<uint64_t, int>> keys(l);
  for (int r = 0; r < l; r++) keys[r] = {hash[r], r};
  std::sort(keys.begin(), keys.end());
  // first[r]: the first row with row r's entries.
  std::vector<int> first(l);
  for (size_t g = 0; g < keys.size();) {
    size_t end = g;
    while (end < keys.size() && keys[end].first == keys[g].first) end++;
    for (size_t k = g; k < end; k++) {
      const int r = keys[k].second;
      first[r] = r;
      for (size_t e = g; e < k; e++) {
        const int earlier = keys[e].second;
        if (first[earlier] == earlier && SameRow(x[earlier], x[r])) {
          first[r] = earlier;
          break;
        }
      }
    }
    g = end;
  }
  int held = 0;
  for (int r = 0; r < l; r++) of[r] = first[r] == r ? held++ : of[first[r]];
  return held;
}

}  // namespace

bool PackedRowsWithinBound(int l, int width, long stored) {
  const long entries = PackedBlocks(l) * kPackedKernelRows * static_cast<long>(width);
  return width > 0 && entries <= kPackedDoubles && entries <= kDenseEntriesPerStored * (stored + l);
}

namespace {

// The walks of a set's rows (WalkPackedRow's), kept by their addresses, for packs
// of rows drawn from the set: a row at one of these addresses is that row, as the
// set's rows live as long as the walks are kept.
struct KnownRowWalks {
  const std::unordered_map<const svm_node *, int> *number;
  const uint64_t *hash;
  const long *stored;
  const int *width;
};

// Row h of a pack's values written from the nodes x.
void WritePackedRow(const svm_node *x, int h, PackedRows *packed) {
  double *block = packed->values +
                  (h / kPackedKernelRows) * static_cast<long>(packed->width) * kPackedKernelRows;
  for (const svm_node *p = x; p->index != -1; ++p)
    block[static_cast<long>(p->index) * kPackedKernelRows + h % kPackedKernelRows] = p->value;
}

// The values of a pack laid out without them (PackRows with defer_values): held
// row a from first[a], the first of the rows it holds.
void WriteDeferredValues(const std::vector<const svm_node *> &first, PackedRows *packed) {
  const long held_doubles =
      PackedBlocks(packed->held) * kPackedKernelRows * static_cast<long>(packed->width);
  packed->values = static_cast<double *>(AllocateLines(
      sizeof(double) * static_cast<size_t>(held_doubles), true, "PackKernelRows", "values"));
  for (int a = 0; a < packed->held; a++) WritePackedRow(first[a], a, packed);
}

// PackKernelRows, where rows at the addresses of `known` take their walk from
// there instead of walking their entries, and, with defer_values, without the
// values (written later by WriteDeferredValues; packed->values stays NULL).
bool PackRows(int l, const svm_node *const *x, PackedRows *packed, uint64_t *hashes,
              const KnownRowWalks *known, bool defer_values) {
  packed->l = 0;
  packed->width = 0;
  packed->values = nullptr;
  packed->held = 0;
  packed->held_entries = 0;
  packed->of = nullptr;
  if (l <= 0 || !svm_kernel_tables) return false;
  long stored = 0;
  int width = 0;
  std::vector<uint64_t> hash(l);
  // Rows listed more than once (shared by a sample's draws) are walked once.
  std::unordered_map<const svm_node *, int> walked;
  std::vector<long> entries_of(l);
  for (int i = 0; i < l; i++) {
    const auto listed = walked.emplace(x[i], i);
    if (!listed.second) {
      hash[i] = hash[listed.first->second];
      stored += entries_of[i] = entries_of[listed.first->second];
      continue;
    }
    if (known != nullptr) {
      const auto at = known->number->find(x[i]);
      if (at != known->number->end()) {
        const int k = at->second;
        hash[i] = known->hash[k];
        stored += entries_of[i] = known->stored[k];
        if (known->width[k] > width) width = known->width[k];
        continue;
      }
    }
    const long before = stored;
    if (!WalkPackedRow(x[i], &stored, &width, &hash[i])) return false;
    entries_of[i] = stored - before;
  }
  if (!PackedRowsWithinBound(l, width, stored)) return false;
  int held = l;
  if (svm_packs_repeats_once) {
    ALLOCATE(packed->of, l);
    held = NumberRepeatedRows(l, x, hash.data(), packed->of);
    if (held == l) FREE(packed->of);
  }
  const long held_doubles = PackedBlocks(held) * kPackedKernelRows * static_cast<long>(width);
  packed->width = width;
  if (!defer_values)
    packed->values = static_cast<double *>(AllocateLines(
        sizeof(double) * static_cast<size_t>(held_doubles), true, "PackKernelRows", "values"));
  packed->held_entries = 0;
  for (int i = 0, next = 0; i < l; i++) {
    const int h = HeldRowOf(*packed, i);
    if (h != next) continue;  // a repeat, held already
    next++;
    packed->held_entries += entries_of[i];
    if (!defer_values) WritePackedRow(x[i], h, packed);
  }
  packed->l = l;
  packed->held = held;
  if (hashes != nullptr) std::copy(hash.begin(), hash.end(), hashes);
  return true;
}

}  // namespace

bool PackKernelRows(int l, const svm_node *const *x, PackedRows *packed, uint64_t *hashes) {
  return PackRows(l, x, packed, hashes, nullptr, false);
}

void FreeKernelRows(PackedRows *packed) {
  if (packed->values != nullptr) free(packed->values);
  if (packed->of != nullptr) FREE(packed->of);
  if (packed->laid != nullptr) {
    free(packed->laid->values);
    delete packed->laid;  // its `of` is the pack's
    packed->laid = nullptr;
  }
  if (packed->row_at != nullptr) FREE(packed->row_at);
  if (packed->own != nullptr) FREE(packed->own);
  if (packed->set_rows != nullptr) FreeReadBackRows(packed->set_rows);
  packed->set_rows = nullptr;
  packed->values = nullptr;
  packed->l = 0;
  packed->width = 0;
  packed->held = 0;
}

namespace {

// DotsWithPackedRows over the held rows alone: out[packed.held].
void DotsWithHeldRows(const double *xd, const PackedRows &packed, double *out) {
  const long blocks = PackedBlocks(packed.held);
  const long block_size = static_cast<long>(packed.width) * kPackedKernelRows;
  for (long b = 0; b < blocks; b++) {
    const int first = static_cast<int>(b * kPackedKernelRows);
    if (first + kPackedKernelRows <= packed.held) {
      DotsWithPackedBlock(xd, packed.values + b * block_size, packed.width, out + first);
    } else {
      double last[kPackedKernelRows];
      DotsWithPackedBlock(xd, packed.values + b * block_size, packed.width, last);
      for (int r = 0; first + r < packed.held; r++) out[first + r] = last[r];
    }
  }
}

// Each row's value from its held row's: out[r] = held[of[r]].
void SpreadHeldValues(const PackedRows &packed, const double *held, double *out) {
  for (int r = 0; r < packed.l; r++) out[r] = held[packed.of[r]];
}

}  // namespace

void DotsWithPackedRows(const double *xd, const PackedRows &packed, double *out) {
  if (packed.of == nullptr) {
    DotsWithHeldRows(xd, packed, out);
    return;
  }
  std::vector<double> held(packed.held);
  DotsWithHeldRows(xd, packed, held.data());
  SpreadHeldValues(packed, held.data(), out);
}

int svm_dots_over_entries = 1;
int svm_dots_in_feature_spans = 1;

namespace {
// Features of a block read for every row of a batch at a time: 32 rows of 96
// doubles are 24 KB.
constexpr int kSpanFeatures = 96;

// The dot products of `rows` rows with every packed row, block by block of the
// pack, span by span of `span` features within a block: dots(q, s, block, sums,
// onward) adds row q's products of span s with a block's rows into sums (going
// on from them when onward); wide, eight lanes where the processor has them.
template <typename SpanDots>
void DotsOfRowsInSpans(int rows, const PackedRows &packed, int span, double *const *out,
                       SpanDots dots) {
  // With repeats, each row's held values go to a scratch row first.
  const int held_rows = packed.held;
  std::vector<double> scratch(packed.of != nullptr ? static_cast<size_t>(rows) * held_rows : 0);
  std::vector<double *> into(rows > 0 ? rows : 1);
  for (int q = 0; q < rows; q++)
    into[q] = packed.of != nullptr ? scratch.data() + static_cast<size_t>(q) * held_rows : out[q];
  const long blocks = PackedBlocks(held_rows);
  const long block_size = static_cast<long>(packed.width) * kPackedKernelRows;
  const int spans = (packed.width + span - 1) / span;
  double last[kPackedKernelRows];
  std::vector<double> sums(static_cast<size_t>(rows > 0 ? rows : 1) * kPackedKernelRows);
  for (long b = 0; b < blocks; b++) {
    const int first = static_cast<int>(b * kPackedKernelRows);
    const bool whole = first + kPackedKernelRows <= held_rows;
    const double *block = packed.values + b * block_size;
    // A span of the block's features is read for every row while it stays in
    // the first-level cache; each row's sums go on from span to span in feature
    // order, the order of one walk.
    for (int s = 0; s < spans; s++)
      for (int q = 0; q < rows; q++)
        dots(q, s, block, &sums[static_cast<size_t>(q) * kPackedKernelRows], s > 0);
    for (int q = 0; q < rows; q++) {
      const double *sum = &sums[static_cast<size_t>(q) * kPackedKernelRows];
      double *into_q = whole ? into[q] + first : last;
      for (int r = 0; r < kPackedKernelRows; r++) into_q[r] = sum[r];
      if (!whole)
        for (int r = 0; first + r < held_rows; r++) into[q][first + r] = last[r];
    }
  }
  for (int q = 0; q < rows && packed.of != nullptr; q++) SpreadHeldValues(packed, into[q], out[q]);
}

// One row reads each block once, from memory: it takes neither spans nor the wide
// lanes, which gain nothing there.
int SpanOfRows(int rows, const PackedRows &packed) {
  return svm_dots_in_feature_spans && rows > 1 ? kSpanFeatures : packed.width;
}

}  // namespace

void DotsOfRowsWithPackedRows(const svm_node *const *x, int rows, const PackedRows &packed,
                              double *const *out) {
  std::vector<int> count(rows > 0 ? rows : 1);
  for (int q = 0; q < rows; q++)
    for (count[q] = 0; x[q][count[q]].index != -1 && x[q][count[q]].index < packed.width;)
      count[q]++;
  const int span = SpanOfRows(rows, packed);
  const int spans = (packed.width + span - 1) / span;
  // Row q's entries of span s: from bound[q * (spans + 1) + s] on.
  std::vector<int> bound(static_cast<size_t>(rows > 0 ? rows : 1) * (spans + 1));
  for (int q = 0; q < rows; q++) {
    int *at = &bound[static_cast<size_t>(q) * (spans + 1)];
    at[0] = 0;
    for (int s = 1; s <= spans; s++) {
      const int to = s * span;
      int end = at[s - 1];
      while (end < count[q] && x[q][end].index < to) end++;
      at[s] = end;
    }
  }
  const bool batch = rows > 1;
  DotsOfRowsInSpans(rows, packed, span, out,
                    [&](int q, int s, const double *block, double *sums, bool onward) {
                      const int *at = &bound[static_cast<size_t>(q) * (spans + 1) + s];
                      DotsOfEntriesWithPackedBlock(x[q] + at[0], at[1] - at[0], block, sums,
                                                   onward, batch);
                    });
}

int svm_dense_rows_unbuilt = 1;

void DotsOfDenseRowsWithPackedRows(const double *const *xd, int features, int rows,
                                   const PackedRows &packed, double *const *out) {
  const int span = SpanOfRows(rows, packed);
  const int stored = std::min(features, packed.width);
  const bool batch = rows > 1;
  DotsOfRowsInSpans(rows, packed, span, out,
                    [&](int q, int s, const double *block, double *sums, bool onward) {
                      DotsOfDenseSpanWithPackedBlock(xd[q], std::min(s * span, stored),
                                                     std::min((s + 1) * span, stored), block,
                                                     sums, onward, batch);
                    });
}

void DotsOfRowWithPackedRows(const svm_node *x, const PackedRows &packed, double *out) {
  DotsOfRowsWithPackedRows(&x, 1, packed, &out);
}

void ScatterRow(const svm_node *x, int width, double *xd) {
  for (int f = 0; f < width; f++) xd[f] = 0;
  for (; x->index != -1 && x->index < width; ++x) xd[x->index] = x->value;
}

int svm_fills_from_set_dots = 1;
int svm_tables_know_set_rows = 1;
int svm_fills_own_products_once = 1;
int svm_fills_own_from_set_rows = 1;
int svm_fills_own_from_dense_rows = 1;

namespace {
// The table of a set's dot products referred on this thread (ReferDots).
thread_local const KernelTable *referred_set_dots = nullptr;
// The dense rows of node rows referred on this thread (ReferNodeRowsDense).
thread_local const NodeRowsDense *referred_node_dense = nullptr;
}  // namespace

KernelTable *KernelTable::Create(int l, svm_node *const *x, const svm_parameter &param) {
  if (!KernelOfDots(param.kernel_type) || l <= 0) return nullptr;
  const double bound =
      std::min(param.cache_size * (1 << 20), static_cast<double>(kKernelTableBytes));
  if (static_cast<double>(l) * l * sizeof(double) > bound) return nullptr;
  PackedRows packed;
  const KernelTable *set_dots = svm_fills_from_set_dots ? referred_set_dots : nullptr;
  std::vector<uint64_t> hashes(set_dots != nullptr ? l : 0);
  // Rows drawn from the set take their walks from the set's, and the values wait
  // until a product is taken by the pack: a table whose rows are all the set's
  // takes every one from the set's products and never needs them.
  const bool knows = set_dots != nullptr && svm_tables_know_set_rows &&
                     !set_dots->set_row_number.empty();
  KnownRowWalks known{};
  if (knows)
    known = {&set_dots->set_row_number, set_dots->set_row_hash.data(),
             set_dots->set_row_stored.data(), set_dots->set_row_width.data()};
  if (!PackRows(l, x, &packed, set_dots != nullptr ? hashes.data() : nullptr,
                knows ? &known : nullptr, knows))
    return nullptr;
  KernelTable *table = new KernelTable;
  table->packed = packed;
  table->values_deferred = knows;
  table->node_dense = svm_fills_own_from_dense_rows ? referred_node_dense : nullptr;
  if (set_dots != nullptr) {
    table->set_dots = set_dots;
    table->first_row.assign(packed.held, nullptr);
    table->first_hash.assign(packed.held, 0);
    if (knows) table->first_set_row.assign(packed.held, -1);
    for (int i = 0; i < l; i++) {
      const int a = table->Id(i);
      if (table->first_row[a] != nullptr) continue;
      table->first_row[a] = x[i];
      table->first_hash[a] = hashes[i];
      if (knows) {
        const auto at = set_dots->set_row_number.find(x[i]);
        if (at != set_dots->set_row_number.end()) table->first_set_row[a] = at->second;
      }
    }
  }
  table->kernel_type = param.kernel_type;
  table->degree = param.degree;
  table->gamma = param.gamma;
  table->coef0 = param.coef0;
  const int held = packed.held;
  table->rows =
      static_cast<double **>(AllocateBlock(held, sizeof(double *), "KernelTable", "rows"));
  for (int i = 0; i < held; i++) table->rows[i] = nullptr;
  table->self_dot = nullptr;
  if (param.kernel_type == RBF) {
    ALLOCATE(table->self_dot, held);
    for (int i = 0; i < l; i++) table->self_dot[table->Id(i)] = Kernel::dot(x[i], x[i]);
  }
  ALLOCATE(table->scratch, packed.width);
  return table;
}

KernelTable::~KernelTable() {
  for (int i = 0; i < packed.held; i++)
    if (rows[i] != nullptr) FREE(rows[i]);
  FREE(rows);
  if (self_dot != nullptr) FREE(self_dot);
  FREE(scratch);
  FreeKernelRows(&packed);
}

namespace {

// Held row a of a pack into xd[width].
void UnpackRow(const PackedRows &packed, int a, double *xd) { UnpackHeldRow(packed, a, xd); }

// Guards the blocks laid out from packs holding their rows one by one.
std::mutex laid_lock;

}  // namespace

void UnpackHeldRow(const PackedRows &packed, int a, double *dense) {
  if (packed.row_at != nullptr) {
    memcpy(dense, packed.row_at[a], sizeof(double) * static_cast<size_t>(packed.width));
    return;
  }
  const double *block =
      packed.values + (a / kPackedKernelRows) * static_cast<long>(packed.width) * kPackedKernelRows;
  for (int f = 0; f < packed.width; f++)
    dense[f] = block[static_cast<long>(f) * kPackedKernelRows + a % kPackedKernelRows];
}

const PackedRows &BlockPack(const PackedRows &packed) {
  if (packed.row_at == nullptr) return packed;
  std::lock_guard<std::mutex> hold(laid_lock);
  if (packed.laid == nullptr) {
    PackedRows *laid = new PackedRows{};
    laid->l = packed.l;
    laid->width = packed.width;
    laid->held = packed.held;
    laid->of = packed.of;
    laid->held_entries = packed.held_entries;
    const long width = packed.width;
    laid->values = static_cast<double *>(AllocateLines(
        sizeof(double) * static_cast<size_t>(PackedBlocks(packed.held) * kPackedKernelRows * width),
        true, "BlockPack", "values"));
    for (int a = 0; a < packed.held; a++) {
      double *block = laid->values + (a / kPackedKernelRows) * width * kPackedKernelRows +
                      a % kPackedKernelRows;
      const double *row = packed.row_at[a];
      for (long f = 0; f < width; f++) block[f * kPackedKernelRows] = row[f];
    }
    packed.laid = laid;
  }
  return *packed.laid;
}

namespace {

// Held row a of a pack as nodes, see PackedRowNodes; returns its entry count.
int HeldRowNodes(const PackedRows &packed, int a, svm_node *row) {
  // A row held one by one is read as a block of one row.
  const bool alone = packed.row_at != nullptr;
  const double *block =
      alone ? packed.row_at[a]
            : packed.values +
                  (a / kPackedKernelRows) * static_cast<long>(packed.width) * kPackedKernelRows;
  const long stride = alone ? 1 : kPackedKernelRows;
  const long lane = alone ? 0 : a % kPackedKernelRows;
  int m = 0;
  for (int f = 0; f < packed.width; f++) {
    const double v = block[f * stride + lane];
    if (v == 0) continue;
    row[m].index = f;
    row[m].value = v;
    row[m].spectrum = nullptr;
    m++;
  }
  row[m].index = -1;
  row[m].value = 0;
  row[m].spectrum = nullptr;
  return m;
}

}  // namespace

void PackedRowNodes(const PackedRows &packed, int a, svm_node *row) {
  HeldRowNodes(packed, HeldRowOf(packed, a), row);
}

void KernelTable::FromDots(int a) {
  if (kernel_type == LINEAR) return;
  for (int b = 0; b < packed.held; b++)
    rows[a][b] = Kernel::FromDot(kernel_type, degree, gamma, coef0, rows[a][b],
                                 self_dot ? self_dot[a] : 0, self_dot ? self_dot[b] : 0);
}

void KernelTable::PackValues() {
  if (!values_deferred) return;
  WriteDeferredValues(first_row, &packed);
  values_deferred = false;
}

const double *KernelTable::Row(int a) {
  if (rows[a] != nullptr) return rows[a];
  PackValues();
  ALLOCATE(rows[a], packed.held);
  UnpackRow(packed, a, scratch);
  DotsWithHeldRows(scratch, packed, rows[a]);
  FromDots(a);
  return rows[a];
}

int svm_table_fills_over_entries = 1;

void KernelTable::FillAll() {
  const int l = packed.held;
  const int width = packed.width;
  std::vector<bool> had(l);
  for (int a = 0; a < l; a++) {
    had[a] = rows[a] != nullptr;
    if (!had[a]) ALLOCATE(rows[a], l);
  }
  // Each held row's number among the set's rows, where a set's dot products were
  // referred: worth taking when at most two fifths of the rows are not the set's
  // (a row of its own takes its products with every row, where filling the
  // whole table takes each pair once).
  // Taking each pair of rows of their own once (svm_fills_own_products_once), the
  // set's products are worth taking with any share of such rows, where the rows
  // would be filled by the dense road: the rows of their own meet the set's rows
  // and each other, where filling the whole table takes every pair.
  const bool over_entries = svm_table_fills_over_entries == 2 ||
                            (svm_table_fills_over_entries == 1 &&
                             2 * packed.held_entries <= static_cast<long>(l) * width);
  const bool once = svm_fills_own_products_once && !over_entries && !first_row.empty();
  std::vector<int> of_set;
  int others = 0;
  if (set_dots != nullptr && svm_fills_from_set_dots) {
    of_set.resize(l);
    // A row at a set row's address is that row: its number there is known.
    for (int a = 0; a < l && (once || 5 * others <= 2 * l); a++) {
      of_set[a] = !first_set_row.empty() && first_set_row[a] >= 0
                      ? set_dots->Id(first_set_row[a])
                      : set_dots->MatchRow(first_row[a], first_hash[a]);
      others += of_set[a] < 0;
    }
  }
  const bool from_set = set_dots != nullptr && svm_fills_from_set_dots &&
                        (5 * others <= 2 * l || (once && others < l));
  if (!from_set) PackValues();
  if (from_set) {
    if (once)
      FillOwnProductsOnce(had, of_set);
    else
      FillAllFromSetDots(had, of_set);
  } else if (over_entries) {
    // Sparse rows: each row walks its entries (its nonzero values in feature
    // order) alone against the blocks up to its own, whose rows' values with it it
    // gives to both rows.
    const long block_size = static_cast<long>(width) * kPackedKernelRows;
    double out[kPackedKernelRows];
    std::vector<svm_node> nodes(width + 1);
    const svm_node *x = nodes.data();
    for (int a = 0; a < l; a++) {
      const int count = HeldRowNodes(packed, a, nodes.data());
      for (int first = 0; first <= a; first += kPackedKernelRows) {
        DotsOfEntriesWithPackedBlock(x, count,
                                     packed.values + first / kPackedKernelRows * block_size, out);
        const int last = std::min(a + 1, first + kPackedKernelRows);
        for (int j = first; j < last; j++) {
          if (!had[a]) rows[a][j] = out[j - first];
          if (!had[j]) rows[j][a] = out[j - first];
        }
      }
    }
  } else {
    FillAllDense(had);
  }
  for (int a = 0; a < l; a++)
    if (!had[a]) FromDots(a);
}

// The products of two of the set's rows are read from the set's table.
void KernelTable::CopySetPairs(const std::vector<bool> &had, const std::vector<int> &of) {
  const int l = packed.held;
  for (int a = 0; a < l; a++) {
    if (had[a] || of[a] < 0) continue;
    const double *from = set_dots->rows[of[a]];
    for (int b = 0; b < l; b++)
      if (of[b] >= 0) rows[a][b] = from[of[b]];
  }
}

void KernelTable::FillAllFromSetDots(const std::vector<bool> &had, const std::vector<int> &of) {
  const int l = packed.held;
  CopySetPairs(had, of);
  // The rows of their own, two at a time against half blocks, give their dot
  // products to every row, as K(a, b) and K(b, a) have the same bits.
  std::vector<int> own;
  for (int a = 0; a < l; a++)
    if (of[a] < 0) own.push_back(a);
  if (own.empty()) return;
  PackValues();
  const int width = packed.width;
  constexpr int kHalf = kPackedKernelRows / 2;
  std::vector<double> dense(own.size() * static_cast<size_t>(width));
  for (size_t k = 0; k < own.size(); k++) UnpackRow(packed, own[k], &dense[k * width]);
  double out_a[kHalf], out_b[kHalf];
  for (size_t k = 0; k < own.size(); k += 2) {
    const size_t k_b = k + 1 < own.size() ? k + 1 : k;
    const int a = own[k], b = own[k_b];
    for (int first = 0; first < l; first += kHalf) {
      const double *half = HalfBlockAt(packed.values, width, first);
      DotsOfTwoWithHalfBlock(&dense[k * width], &dense[k_b * width], half, width, out_a, out_b);
      const int last = std::min(l, first + kHalf);
      for (int j = first; j < last; j++) {
        if (!had[a]) rows[a][j] = out_a[j - first];
        if (!had[j]) rows[j][a] = out_a[j - first];
        if (!had[b]) rows[b][j] = out_b[j - first];
        if (!had[j]) rows[j][b] = out_b[j - first];
      }
    }
  }
}

void KernelTable::FillOwnProductsOnce(const std::vector<bool> &had, const std::vector<int> &of) {
  const int l = packed.held;
  const int width = packed.width;
  CopySetPairs(had, of);
  // The rows laid out again, the set's first (s of them): a half block holding a
  // row of their own is taken against the rows up to its end, two at a time, as
  // FillAllDense takes them, so that each pair with a row of their own is taken
  // once (a pair of the set's rows, taken where the set's end a half block, is
  // not written again). A lane's product does not depend on its place in the
  // block, nor on which of the two rows comes first.
  std::vector<int> order;
  order.reserve(l);
  for (int a = 0; a < l; a++)
    if (of[a] >= 0) order.push_back(a);
  const int s = static_cast<int>(order.size());
  for (int a = 0; a < l; a++)
    if (of[a] < 0) order.push_back(a);
  if (s == l) return;
  constexpr int kHalf = kPackedKernelRows / 2;
  // Only the half blocks from the one holding row s on are read as packed rows:
  // the rows before the block holding that half are not laid out. The set's
  // rows are read as dense rows from the set's table, whose rows hold theirs and
  // zeros past their entries, as a scatter writes them (a row of the set has no
  // entry at or past the table's width, the widest of its rows).
  const int set_width = set_dots->packed.width;
  const bool from_set = svm_fills_own_from_set_rows && width <= set_width &&
                        !set_dots->dense_rows.empty();
  const int base = from_set ? s / kHalf * kHalf / kPackedKernelRows * kPackedKernelRows : 0;
  PackedRows laid{};
  laid.width = width;
  const long doubles = PackedBlocks(l - base) * kPackedKernelRows * static_cast<long>(width);
  laid.values = static_cast<double *>(AllocateLines(sizeof(double) * static_cast<size_t>(doubles),
                                                    true, "KernelTable", "laid out rows"));
  // Rows of their own whose dense rows were referred are read there.
  const bool own_dense = from_set && node_dense != nullptr && width <= node_dense->features;
  std::vector<const double *> dense_of(l, nullptr);
  int scattered = 0;
  for (int r = 0; r < l; r++) {
    if (from_set && r < s) {
      dense_of[r] = &set_dots->dense_rows[static_cast<size_t>(of[order[r]]) * set_width];
      continue;
    }
    if (own_dense) {
      const auto at = node_dense->of.find(first_row[order[r]]);
      if (at != node_dense->of.end()) dense_of[r] = at->second;
    }
    scattered += dense_of[r] == nullptr;
  }
  std::unique_ptr<double[]> dense(new double[static_cast<size_t>(scattered) * width + 1]);
  for (int r = 0, next = 0; r < l; r++) {
    if (r >= base) WritePackedRow(first_row[order[r]], r - base, &laid);
    if (dense_of[r] != nullptr) continue;
    double *row = &dense[static_cast<size_t>(next++) * width];
    ScatterRow(first_row[order[r]], width, row);
    dense_of[r] = row;
  }
  double out_a[kHalf], out_b[kHalf];
  for (int first = s / kHalf * kHalf; first < l; first += kHalf) {
    const double *half = HalfBlockAt(laid.values, width, first - base);
    const int last = std::min(l, first + kHalf);
    for (int a = 0; a < last; a += 2) {
      const int b = a + 1 < l ? a + 1 : a;
      DotsOfTwoWithHalfBlock(dense_of[a], dense_of[b], half, width, out_a, out_b);
      const int row_a = order[a], row_b = order[b];
      for (int j = first; j < last; j++) {
        const int row_j = order[j];
        if (a >= s || j >= s) {
          if (!had[row_a]) rows[row_a][row_j] = out_a[j - first];
          if (!had[row_j]) rows[row_j][row_a] = out_a[j - first];
        }
        if (b >= s || j >= s) {
          if (!had[row_b]) rows[row_b][row_j] = out_b[j - first];
          if (!had[row_j]) rows[row_j][row_b] = out_b[j - first];
        }
      }
    }
  }
  free(laid.values);
}

void KernelTable::FillAllDense(const std::vector<bool> &had) {
  const int l = packed.held;
  const int width = packed.width;
  constexpr int kHalf = kPackedKernelRows / 2;
  std::vector<double> dense(static_cast<size_t>(l) * width);
  for (int a = 0; a < l; a++) UnpackRow(packed, a, &dense[static_cast<size_t>(a) * width]);
  double out_a[kHalf], out_b[kHalf];
  for (int first = 0; first < l; first += kHalf) {
    const double *half = HalfBlockAt(packed.values, width, first);
    const int last = std::min(l, first + kHalf);
    // Pairs (a, j) with a >= last are taken from j's side in a later half.
    for (int a = 0; a < last; a += 2) {
      const int b = a + 1 < l ? a + 1 : a;
      DotsOfTwoWithHalfBlock(&dense[static_cast<size_t>(a) * width],
                             &dense[static_cast<size_t>(b) * width], half, width, out_a, out_b);
      for (int j = first; j < last; j++) {
        if (!had[a]) rows[a][j] = out_a[j - first];
        if (!had[j]) rows[j][a] = out_a[j - first];
        if (!had[b]) rows[b][j] = out_b[j - first];
        if (!had[j]) rows[j][b] = out_b[j - first];
      }
    }
  }
}

int svm_tables_shared = 1;

namespace {

// Guards the offered table and every table's users.
std::mutex shared_tables_lock;
KernelTable *offered_table = nullptr;

uint64_t BitsOf(double v) {
  uint64_t bits;
  memcpy(&bits, &v, sizeof bits);
  return bits;
}

}  // namespace

bool KernelTable::HoldsRow(int a, const svm_node *x) const {
  const double *row = &dense_rows[static_cast<size_t>(a) * packed.width];
  int f = 0;
  for (; x->index != -1; ++x) {
    if (x->index >= packed.width) return false;
    for (; f < x->index; f++)
      if (BitsOf(row[f]) != 0) return false;
    if (BitsOf(row[f]) != BitsOf(x->value)) return false;
    f++;
  }
  for (; f < packed.width; f++)
    if (BitsOf(row[f]) != 0) return false;
  return true;
}

KernelTable *KernelTable::FindShared(int l, svm_node *const *x, const svm_parameter &param,
                                     int *ids) {
  if (!svm_tables_shared || !svm_kernel_tables || l <= 0) return nullptr;
  KernelTable *table;
  {
    std::lock_guard<std::mutex> hold(shared_tables_lock);
    table = offered_table;
    if (table == nullptr || table->kernel_type != param.kernel_type ||
        table->degree != param.degree || BitsOf(table->gamma) != BitsOf(param.gamma) ||
        BitsOf(table->coef0) != BitsOf(param.coef0))
      return nullptr;
    table->users++;
  }
  std::unordered_map<const svm_node *, int> listed;
  for (int i = 0; i < l; i++) {
    const auto earlier = listed.emplace(x[i], i);
    if (!earlier.second) {
      ids[i] = ids[earlier.first->second];
      continue;
    }
    long stored = 0;
    int width = 0;
    uint64_t hash;
    ids[i] = WalkPackedRow(x[i], &stored, &width, &hash) ? table->MatchRow(x[i], hash) : -1;
    if (ids[i] < 0) {
      Release(table);
      return nullptr;
    }
  }
  return table;
}

int KernelTable::MatchRow(const svm_node *x, uint64_t hash) const {
  for (auto c = std::lower_bound(by_hash.begin(), by_hash.end(), std::make_pair(hash, -1));
       c != by_hash.end() && c->first == hash; ++c)
    if (HoldsRow(c->second, x)) return c->second;
  return -1;
}

void KernelTable::KeepRowsForMatching(int l, svm_node *const *x) {
  const int width = packed.width;
  std::vector<bool> hashed(packed.held, false);
  dense_rows.assign(static_cast<size_t>(packed.held) * width, 0.0);
  for (int i = 0; i < l; i++) {
    const int a = Id(i);
    if (hashed[a]) continue;
    hashed[a] = true;
    long stored = 0;
    int row_width = 0;
    uint64_t hash;
    WalkPackedRow(x[i], &stored, &row_width, &hash);
    by_hash.push_back({hash, a});
    ScatterRow(x[i], width, &dense_rows[static_cast<size_t>(a) * width]);
  }
  std::sort(by_hash.begin(), by_hash.end());
}

const double *KernelTable::KeptColumn(const svm_node *x, uint64_t hash) const {
  const auto range = kept_by_hash.equal_range(hash);
  for (auto k = range.first; k != range.second; ++k)
    if (SameRow(kept_rows[k->second].data(), x)) return kept_columns[k->second].data();
  return nullptr;
}

void KernelTable::DotsOfRows(int m, const svm_node *const *x, const double **columns,
                             std::vector<double> *scratch) const {
  const int l = packed.l;
  std::vector<uint64_t> hash(m > 0 ? m : 1);
  for (int q = 0; q < m; q++) {
    long stored = 0;
    int width = 0;
    WalkPackedRow(x[q], &stored, &width, &hash[q]);
  }
  std::vector<int> missing;
  {
    std::lock_guard<std::mutex> hold(kept_lock);
    for (int q = 0; q < m; q++) {
      columns[q] = KeptColumn(x[q], hash[q]);
      if (columns[q] == nullptr) missing.push_back(q);
    }
  }
  if (missing.empty()) return;
  // The rows met for the first time, computed together outside the lock (a row
  // another thread computes meanwhile has the same bits).
  const int fresh = static_cast<int>(missing.size());
  scratch->assign(static_cast<size_t>(fresh) * l, 0.0);
  // Scattered, each row's products are those of its entries and zeros, the same
  // bits (RowAllowsDenseDot), taken by the dense road's longer runs.
  const int width = packed.width;
  std::vector<double> dense(static_cast<size_t>(fresh) * width);
  std::vector<const double *> rows(fresh);
  std::vector<double *> out(fresh);
  for (int k = 0; k < fresh; k++) {
    ScatterRow(x[missing[k]], width, &dense[static_cast<size_t>(k) * width]);
    rows[k] = &dense[static_cast<size_t>(k) * width];
    out[k] = scratch->data() + static_cast<size_t>(k) * l;
  }
  // In batches of rows over the threads, as batch prediction takes them (each
  // row's products are its own, whatever batch it is in).
  constexpr int kFreshBatch = 16;
  const int batches = (fresh + kFreshBatch - 1) / kFreshBatch;
#pragma omp parallel for schedule(dynamic, 1) if (static_cast<long>(fresh) * l >= 128L * 128)
  for (int c = 0; c < batches; c++) {
    const int first = c * kFreshBatch;
    DotsOfDenseRowsWithPackedRows(rows.data() + first, width, std::min(kFreshBatch, fresh - first),
                                  packed, out.data() + first);
  }
  std::lock_guard<std::mutex> hold(kept_lock);
  for (int k = 0; k < fresh; k++) {
    const int q = missing[k];
    columns[q] = KeptColumn(x[q], hash[q]);
    if (columns[q] != nullptr) continue;
    columns[q] = out[k];
    const svm_node *end = x[q];
    while (end->index != -1) ++end;
    const long bytes = l * static_cast<long>(sizeof(double)) +
                       (end + 1 - x[q]) * static_cast<long>(sizeof(svm_node));
    if (kept_bytes + bytes > kKernelTableBytes || met_once.insert(hash[q]).second) continue;
    kept_rows.emplace_back(x[q], end + 1);
    kept_columns.emplace_back(out[k], out[k] + l);
    kept_by_hash.emplace(hash[q], static_cast<int>(kept_rows.size()) - 1);
    kept_bytes += bytes;
    columns[q] = kept_columns.back().data();
  }
}

KernelTable *KernelTable::CreateDots(int l, svm_node *const *x) {
  svm_parameter linear{};
  linear.kernel_type = LINEAR;
  linear.cache_size = static_cast<double>(kKernelTableBytes >> 20);
  const KernelTable *referred = ReferDots(nullptr);
  KernelTable *table = Create(l, x, linear);
  ReferDots(referred);
  if (table == nullptr) return nullptr;
  table->FillAll();
  table->KeepRowsForMatching(l, x);
  table->set_row_hash.resize(l);
  table->set_row_stored.resize(l);
  table->set_row_width.resize(l);
  for (int i = 0; i < l; i++) {
    long stored = 0;
    int width = 0;
    WalkPackedRow(x[i], &stored, &width, &table->set_row_hash[i]);
    table->set_row_stored[i] = stored;
    table->set_row_width[i] = width;
    table->set_row_number.emplace(x[i], i);
  }
  return table;
}

const NodeRowsDense *ReferNodeRowsDense(const NodeRowsDense *rows) {
  const NodeRowsDense *previous = referred_node_dense;
  referred_node_dense = rows;
  return previous;
}

const KernelTable *KernelTable::ReferDots(const KernelTable *dots) {
  const KernelTable *previous = referred_set_dots;
  referred_set_dots = dots;
  return previous;
}

void KernelTable::Share(KernelTable *table, int l, svm_node *const *x) {
  table->KeepRowsForMatching(l, x);
  KernelTable *replaced;
  {
    std::lock_guard<std::mutex> hold(shared_tables_lock);
    table->users++;
    replaced = nullptr;
    // A table of fewer rows (a sample's) leaves a larger one offered, which the
    // samples of its rows find.
    if (offered_table == nullptr || table->packed.held >= offered_table->packed.held) {
      replaced = offered_table;
      offered_table = table;
      if (replaced != nullptr && replaced->users > 0) replaced = nullptr;  // its last user frees it
    }
  }
  delete replaced;
}

void KernelTable::Release(KernelTable *table) {
  bool unused;
  {
    std::lock_guard<std::mutex> hold(shared_tables_lock);
    unused = --table->users == 0 && table != offered_table;
  }
  if (unused) delete table;
}

void KernelTable::Withdraw() {
  KernelTable *unused = nullptr;
  {
    std::lock_guard<std::mutex> hold(shared_tables_lock);
    if (offered_table != nullptr && offered_table->users == 0) unused = offered_table;
    offered_table = nullptr;
  }
  delete unused;
}

// ----------------------------------------------------------------------------
// The three matrices

namespace {
long CacheBytes(const svm_parameter &param) {
  return static_cast<long>(param.cache_size * (1 << 20));
}
}  // namespace

SVC_Q::SVC_Q(const svm_problem &prob, const svm_parameter &param, const schar *y_,
             KernelTableView view)
    : Kernel(prob.l, prob.x, param), table(view.table), owns_table(false), table_id(nullptr) {
  ALLOCATE(y, prob.l);
  for (int i = 0; i < prob.l; i++) y[i] = y_[i];
  ALLOCATE(y_sign, prob.l);
  for (int i = 0; i < prob.l; i++) y_sign[i] = y[i];
  cache = new Cache(prob.l, CacheBytes(param));
  if (table == nullptr) {
    table = KernelTable::Create(prob.l, prob.x, param);
    owns_table = table != nullptr;
  }
  if (table != nullptr) {
    ALLOCATE(table_id, prob.l);
    for (int i = 0; i < prob.l; i++)
      table_id[i] = view.table != nullptr ? view.ids[i] : table->Id(i);
  }
  // A row the table already holds gives its own kernel value with the same bits.
  ALLOCATE(q_diagonal, prob.l);
  for (int i = 0; i < prob.l; i++) {
    const double *held = table != nullptr ? table->HeldRow(table_id[i]) : nullptr;
    q_diagonal[i] = held != nullptr ? held[table_id[i]] : kernel_function(i, i);
  }
}

SVC_Q::~SVC_Q() {
  FREE(y);
  FREE(y_sign);
  delete cache;
  FREE(q_diagonal);
  if (owns_table) delete table;
  if (table_id != nullptr) FREE(table_id);
}

int svm_q_rows_by_sign_bits = 1;

namespace {

// Entries [start, len) of a row of Q from its kernel row k: sign_i sign[j] k[id[j]]
// rounded to single precision, where the signs are y as doubles (+1 or -1). The
// product of the signs is y_i y_j exactly, and the one with k as the original's,
// so each entry has the bits of RoundQ(y_i y_j k); the entries are taken two at a
// time, without the integer product and its conversion.
void SignedRoundedEntries(const double *k, const int *id, const double *sign, double sign_i,
                          int start, int len, Qfloat *data) {
  int j = start;
#if defined(__SSE2__)
  const __m128d of_i = _mm_set1_pd(sign_i);
  for (; j + 2 <= len; j += 2) {
    const __m128d v = _mm_set_pd(k[id[j + 1]], k[id[j]]);
    const __m128d signed_v = _mm_mul_pd(_mm_mul_pd(of_i, _mm_loadu_pd(sign + j)), v);
    _mm_storeu_pd(data + j, _mm_cvtps_pd(_mm_cvtpd_ps(signed_v)));
  }
#endif
  for (; j < len; j++) data[j] = RoundQ(sign_i * sign[j] * k[id[j]]);
}

}  // namespace

Qfloat *SVC_Q::get_Q(int i, int len) {
  Qfloat *data;
  const int start = cache->get_data(i, &data, len);
  if (table != nullptr && start < len) {
    const double *k = table->Row(table_id[i]);
    if (svm_q_rows_by_sign_bits) {
      SignedRoundedEntries(k, table_id, y_sign, y_sign[i], start, len, data);
      return data;
    }
    for (int j = start; j < len; j++)
      data[j] = RoundQ(static_cast<double>(y[i] * y[j]) * k[table_id[j]]);
    return data;
  }
  for (int j = start; j < len; j++)
    data[j] = RoundQ(static_cast<double>(y[i] * y[j]) * kernel_function(i, j));
  return data;
}

void SVC_Q::swap_index(int i, int j) {
  cache->swap_index(i, j);
  if (table_id != nullptr) std::swap(table_id[i], table_id[j]);
  Kernel::swap_index(i, j);
  std::swap(y[i], y[j]);
  std::swap(y_sign[i], y_sign[j]);
  std::swap(q_diagonal[i], q_diagonal[j]);
}

ONE_CLASS_Q::ONE_CLASS_Q(const svm_problem &prob, const svm_parameter &param)
    : Kernel(prob.l, prob.x, param) {
  cache = new Cache(prob.l, CacheBytes(param));
  ALLOCATE(q_diagonal, prob.l);
  for (int i = 0; i < prob.l; i++) q_diagonal[i] = kernel_function(i, i);
}

ONE_CLASS_Q::~ONE_CLASS_Q() {
  delete cache;
  FREE(q_diagonal);
}

Qfloat *ONE_CLASS_Q::get_Q(int i, int len) {
  Qfloat *data;
  const int start = cache->get_data(i, &data, len);
  for (int j = start; j < len; j++) data[j] = RoundQ(kernel_function(i, j));
  return data;
}

void ONE_CLASS_Q::swap_index(int i, int j) {
  cache->swap_index(i, j);
  Kernel::swap_index(i, j);
  std::swap(q_diagonal[i], q_diagonal[j]);
}

SVR_Q::SVR_Q(const svm_problem &prob, const svm_parameter &param)
    : Kernel(prob.l, prob.x, param), l(prob.l), buffer_turn(0) {
  cache = new Cache(l, CacheBytes(param));
  ALLOCATE(q_diagonal, 2 * l);
  ALLOCATE(signs, 2 * l);
  ALLOCATE(real_index, 2 * l);
  for (int k = 0; k < l; k++) {
    signs[k] = 1;
    signs[k + l] = -1;
    real_index[k] = k;
    real_index[k + l] = k;
    q_diagonal[k] = kernel_function(k, k);
    q_diagonal[k + l] = q_diagonal[k];
  }
  ALLOCATE(buffers[0], 2 * l);
  ALLOCATE(buffers[1], 2 * l);
}

SVR_Q::~SVR_Q() {
  delete cache;
  FREE(signs);
  FREE(real_index);
  FREE(buffers[0]);
  FREE(buffers[1]);
  FREE(q_diagonal);
}

Qfloat *SVR_Q::get_Q(int i, int len) {
  Qfloat *data;
  const int real_i = real_index[i];
  if (cache->get_data(real_i, &data, l) < l)
    for (int j = 0; j < l; j++) data[j] = RoundQ(kernel_function(real_i, j));
  Qfloat *buf = buffers[buffer_turn];
  buffer_turn = 1 - buffer_turn;
  const schar si = signs[i];
  for (int j = 0; j < len; j++)
    buf[j] = static_cast<Qfloat>(si) * static_cast<Qfloat>(signs[j]) * data[real_index[j]];
  return buf;
}

void SVR_Q::swap_index(int i, int j) {
  std::swap(signs[i], signs[j]);
  std::swap(real_index[i], real_index[j]);
  std::swap(q_diagonal[i], q_diagonal[j]);
}
