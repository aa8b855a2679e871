// The small random forest of learner 8 (see trees/small-random-forest.h).
#include "trees/small-random-forest.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "core/error.h"
#include "core/parameters.h"
#include "core/random.h"
#include "ensembles/shared-set.h"
#include "single/learner-family.h"
#include "trees/decision-tree.h"
#include "trees/forest-rforest.h"
#include "trees/tree-columns.h"

int rf_draws_by_product = 1;
int rf_leaf_classes_from_index = 1;
int rf_shares_set_rows = 1;
int rf_entry_ginis_at_once = 1;
int rf_dense_rows_in_lanes = 1;
int rf_two_valued_entry_cuts = 1;
int rf_word_sums_four_features = 1;
int rf_walks_trees_side_by_side = 1;
int rf_ranks_by_row = 1;
int rf_open_blocks_in_lanes = 1;
int rf_entry_cuts_without_branches = 1;
int rf_child_entries_by_difference = 1;
int rf_entry_cuts_one_a_candidate = 1;
int rf_keeps_entry_tables = 1;
int rf_larger_child_sums_in_place = 1;
int rf_ginis_screened_by_products = 1;
int rf_small_cuts_by_comparison = 1;
int rf_open_rows_by_comparison = 1;
int rf_blocks_formed_without_chain = 1;
int rf_open_rows_by_narrow_ranks = 1;
int rf_listed_rows_kept_with_ranks = 1;
int rf_listed_candidates_bounded_first = 1;
int rf_listed_best_candidate_first = 1;
int rf_rows_below_in_512_bits = 1;
int rf_classifies_rows_together = 1;
int rf_draws_in_runs = 1;
int rf_listed_rows_kept_in_lanes = 1;
int rf_open_rows_picked_in_lanes = 1;
int rf_listed_rows_kept_by_bits = 1;

namespace {

// The Gini value every split improves on.
constexpr float kNoGini = 2147483648.0f;
// The feature of a split search that found nothing to split.
constexpr int kNoFeature = INT_MAX;
// The largest vote of no other class in a margin.
constexpr double kNoOtherVote = -100000.0;

void release_groups(rf_groups *groups) {
  if (groups == nullptr) return;
  free(groups->left);
  free(groups->right);
  free(groups);
}

void release_node(rf_node *node) {
  if (node == nullptr) return;
  release_node(node->left);
  release_node(node->right);
  release_groups(node->groups);
  free(node);
}

void *allocate_or_exit(size_t bytes, const char *message) {
  void *p = malloc(bytes > 0 ? bytes : 1);
  if (p == nullptr) OnErrorExit(kMemoryError, message);
  return p;
}

rf_node *create_node(const rf_split &split) {
  rf_node *node = static_cast<rf_node *>(allocate_or_exit(sizeof(rf_node), "create_node: node"));
  node->index = split.index;
  node->value = split.value;
  node->groups = split.groups;
  node->left = node->right = nullptr;
  node->left_class = node->right_class = -1.0f;
  return node;
}

// The n values of a dense instance as floats, masked (each times its mask entry),
// four at a time: the same products and roundings as one by one.
__attribute__((target_clones("avx2", "default"))) void FillDenseRow(float *__restrict row,
                                                                    const double *__restrict x,
                                                                    int n,
                                                                    const int *__restrict features) {
  typedef double FourDoubles __attribute__((vector_size(32)));
  typedef float FourFloats __attribute__((vector_size(16)));
  typedef int FourInts __attribute__((vector_size(16)));
  int k = 0;
  if (features) {
    for (; k + 4 <= n; k += 4) {
      FourDoubles v;
      FourInts mask;
      std::memcpy(&v, x + k, sizeof v);
      std::memcpy(&mask, features + k, sizeof mask);
      const FourFloats out =
          __builtin_convertvector(v * __builtin_convertvector(mask, FourDoubles), FourFloats);
      std::memcpy(row + k, &out, sizeof out);
    }
    for (; k < n; k++) row[k] = static_cast<float>(x[k] * features[k]);
  } else {
    for (; k + 4 <= n; k += 4) {
      FourDoubles v;
      std::memcpy(&v, x + k, sizeof v);
      const FourFloats out = __builtin_convertvector(v, FourFloats);
      std::memcpy(row + k, &out, sizeof out);
    }
    for (; k < n; k++) row[k] = static_cast<float>(x[k]);
  }
}

// Fills row (n_features + 1 entries, the last 0) from a dense or sparse instance,
// masked.
void FillRow(float *row, const double *x, const int *x_index, int n_features,
             const int *features) {
  if (x_index == nullptr && rf_dense_rows_in_lanes) {
    // Every value is written: nothing to clear first.
    FillDenseRow(row, x, n_features, features);
    row[n_features] = 0.0f;
    return;
  }
  for (int k = 0; k <= n_features; k++) row[k] = 0.0f;
  if (x_index == nullptr) {
    for (int k = 0; k < n_features; k++)
      row[k] = static_cast<float>(features ? x[k] * features[k] : x[k]);
  } else {
    for (int j = 1; j <= x_index[0]; j++) {
      const int f = x_index[j] - 1;
      if (f >= 0 && f < n_features && (!features || features[f])) row[f] = static_cast<float>(x[j]);
    }
  }
}

// A float row of n_features entries from a dense or sparse instance, masked.
float *MakeRow(const double *x, const int *x_index, int n_features, const int *features,
               const char *message) {
  float *row = static_cast<float *>(allocate_or_exit(sizeof(float) * (n_features + 1), message));
  FillRow(row, x, x_index, n_features, features);
  return row;
}

}  // namespace

int contains_int(const int *a, int n, int v) {
  for (int i = 0; i < n; i++)
    if (a[i] == v) return 1;
  return 0;
}

int contains_float(const float *a, int n, float v) {
  for (int i = 0; i < n; i++)
    if (a[i] == v) return 1;
  return 0;
}

float **combine_arrays(float **a, float **b, int n_a, int n_b, int) {
  float **all =
      static_cast<float **>(allocate_or_exit(sizeof(float *) * (n_a + n_b), "combine_arrays"));
  for (int i = 0; i < n_a; i++) all[i] = a[i];
  for (int i = 0; i < n_b; i++) all[n_a + i] = b[i];
  return all;
}

float *get_class_values(float **rows, int n_rows, int n_cols, int *n_values) {
  float *values =
      static_cast<float *>(allocate_or_exit(sizeof(float) * (n_rows + 1), "get_class_values"));
  int m = 0;
  for (int i = 0; i < n_rows; i++)
    if (!contains_float(values, m, rows[i][n_cols - 1])) values[m++] = rows[i][n_cols - 1];
  *n_values = m;
  return values;
}

namespace {

// The leaf class of n rows, row i's class number class_number(i): the smallest
// of the most frequent (a negative number counts for none).
template <typename ClassNumber>
float MajorityLeafClass(int n, ClassNumber class_number) {
  int K = 2;
  for (int i = 0; i < n; i++) {
    const int c = class_number(i);
    if (c + 1 > K) K = c + 1;
  }
  std::vector<int> count(K, 0);
  for (int i = 0; i < n; i++) {
    const int c = class_number(i);
    if (c >= 0) count[c]++;
  }
  int best = 0;
  for (int c = 1; c < K; c++)
    if (count[c] > count[best]) best = c;
  return static_cast<float>(best);
}

}  // namespace

float get_leaf_node_class(float **rows, int n_rows, int n_cols) {
  return MajorityLeafClass(n_rows, [&](int i) { return static_cast<int>(rows[i][n_cols - 1]); });
}

float gini_index(const rf_groups *groups, const float *class_values, int n_class_values,
                 int n_cols) {
  const float N = static_cast<float>(groups->left_count + groups->right_count);
  float gini = 0.0f;
  for (int side = 0; side < 2; side++) {
    float **half = side == 0 ? groups->left : groups->right;
    const int g = side == 0 ? groups->left_count : groups->right_count;
    if (g == 0) continue;
    float sum = 0.0f;
    for (int c = 0; c < n_class_values; c++) {
      int count = 0;
      for (int i = 0; i < g; i++)
        if (half[i][n_cols - 1] == class_values[c]) count++;
      const float p = static_cast<float>(count) / static_cast<float>(g);
      sum += p * p;
    }
    gini += (static_cast<float>(g) / N) * (1.0f - sum);
  }
  return gini;
}

rf_groups *split_dataset(int index, float **rows, int n_rows, int, float value) {
  rf_groups *groups =
      static_cast<rf_groups *>(allocate_or_exit(sizeof(rf_groups), "split_dataset"));
  groups->left = static_cast<float **>(allocate_or_exit(sizeof(float *) * n_rows, "split_dataset"));
  groups->right =
      static_cast<float **>(allocate_or_exit(sizeof(float *) * n_rows, "split_dataset"));
  groups->left_count = groups->right_count = 0;
  for (int i = 0; i < n_rows; i++) {
    if (rows[i][index] < value)
      groups->left[groups->left_count++] = rows[i];
    else
      groups->right[groups->right_count++] = rows[i];
  }
  return groups;
}

namespace {

// The Gini value of gini_index for the split "value < v" from the class counts of
// the left side (left) and of all rows (totals), in the same single-precision
// steps, so that it is the same number.
inline __attribute__((always_inline)) float SplitGini(const int *left, const int *totals,
                                                      int n_values, int n_rows, int left_count) {
  const float N = static_cast<float>(n_rows);
  float gini = 0.0f;
  for (int side = 0; side < 2; side++) {
    const int g = side == 0 ? left_count : n_rows - left_count;
    if (g == 0) continue;
    float sum = 0.0f;
    for (int c = 0; c < n_values; c++) {
      const int count = side == 0 ? left[c] : totals[c] - left[c];
      const float p = static_cast<float>(count) / static_cast<float>(g);
      sum += p * p;
    }
    gini += (static_cast<float>(g) / N) * (1.0f - sum);
  }
  return gini;
}

// A float's bits as an unsigned number in the order of the values (NaN aside);
// -0 lies just below 0.
uint32_t OrderedFloatBits(float v) {
  uint32_t u;
  std::memcpy(&u, &v, sizeof u);
  return (u & 0x80000000u) ? ~u : u | 0x80000000u;
}

// Keys compared by their upper 32 bits alone: the rows of one value are equal.
struct ByValueBits {
  bool operator()(uint64_t a, uint64_t b) const { return a >> 32 < b >> 32; }
};

// Orders the n keys by their upper 32 bits (the lower ones, the rows, in any
// order): nothing to do when they all share them (a column of one value, common in
// sparse data), a few byte-wise counting passes for many keys of spread values, a
// sort for few keys or values.
void SortByValueBits(uint64_t *keys, int n, std::vector<uint64_t> *spare) {
  uint64_t differ = 0;
  for (int k = 1; k < n; k++) differ |= keys[k] ^ keys[0];
  differ >>= 32;
  if (differ == 0) return;
  if (n < 256) {
    std::sort(keys, keys + n, ByValueBits());
    return;
  }
  spare->resize(n);
  uint64_t *from = keys, *to = spare->data();
  for (int shift = 32; shift < 64; shift += 8) {
    // A byte that every key shares orders nothing.
    if (((differ >> (shift - 32)) & 0xff) == 0) continue;
    int start[257] = {0};
    for (int k = 0; k < n; k++) start[((from[k] >> shift) & 0xff) + 1]++;
    // Most keys in one bucket (a column of few values, sparse data): placing them
    // one after another would wait on one position, and the keys are mostly in
    // order already.
    if (from == keys && 2 * *std::max_element(start + 1, start + 257) > n) {
      std::sort(keys, keys + n, ByValueBits());
      return;
    }
    for (int b = 0; b < 256; b++) start[b + 1] += start[b];
    for (int k = 0; k < n; k++) to[start[(from[k] >> shift) & 0xff]++] = from[k];
    std::swap(from, to);
  }
  if (from != keys) std::copy(from, from + n, keys);
}

// The remainder of a draw by a divisor from the divisor's 64-bit inverse, one
// multiplication for the division: exact for every 32-bit draw and divisor
// (Lemire, Kaser and Kurz 2019).
inline uint32_t DrawRemainder(uint32_t draw, uint64_t inverse, uint32_t divisor) {
  typedef unsigned __int128 Wide;
  return static_cast<uint32_t>(static_cast<Wide>(inverse * draw) * divisor >> 64);
}

#if defined(__x86_64__) && defined(__GNUC__)
// DrawRemainder of the n draws x[j] >> 1 into f, eight at a time in 512-bit
// vectors: the same integer steps in 32-bit halves. inverse * draw mod 2^64 is
// its low half times the draw plus its high half times the draw, shifted; the
// remainder is the high 64 bits of that times the divisor (below 2^32), from
// its halves times the divisor.
__attribute__((target("avx512f"))) void DrawRemaindersAvx512(const uint32_t *x, int n,
                                                             uint64_t inverse, uint32_t divisor,
                                                             uint32_t *f) {
  const __m512i inverse_low = _mm512_set1_epi64(static_cast<long long>(inverse & 0xffffffffULL));
  const __m512i inverse_high = _mm512_set1_epi64(static_cast<long long>(inverse >> 32));
  const __m512i d = _mm512_set1_epi64(divisor);
  // (Zero-masked forms throughout: the unmasked ones leave lanes undefined
  // that some compilers then warn of.)
  constexpr __mmask8 kAll = 0xff;
  int j = 0;
  for (; j + 8 <= n; j += 8) {
    const __m256i raw = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(x + j));
    const __m512i draw = _mm512_maskz_cvtepu32_epi64(kAll, _mm256_srli_epi32(raw, 1));
    const __m512i product = _mm512_add_epi64(
        _mm512_maskz_mul_epu32(kAll, inverse_low, draw),
        _mm512_maskz_slli_epi64(kAll, _mm512_maskz_mul_epu32(kAll, inverse_high, draw), 32));
    const __m512i low = _mm512_maskz_mul_epu32(kAll, product, d);
    const __m512i high =
        _mm512_maskz_mul_epu32(kAll, _mm512_maskz_srli_epi64(kAll, product, 32), d);
    const __m512i sum = _mm512_add_epi64(high, _mm512_maskz_srli_epi64(kAll, low, 32));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(f + j),
                        _mm512_maskz_cvtepi64_epi32(kAll, _mm512_maskz_srli_epi64(kAll, sum, 32)));
  }
  for (; j < n; j++) f[j] = DrawRemainder(x[j] >> 1, inverse, divisor);
}
#endif

// The remainders of DrawDistinctInRuns' draws.
void DrawRemainders(const uint32_t *x, int n, uint64_t inverse, uint32_t divisor, uint32_t *f) {
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool wide = (__builtin_cpu_init(), __builtin_cpu_supports("avx512f"));
  if (wide) return DrawRemaindersAvx512(x, n, inverse, divisor, f);
#endif
  for (int j = 0; j < n; j++) f[j] = DrawRemainder(x[j] >> 1, inverse, divisor);
}

// The fewest numbers still wanted that DrawDistinctInRuns draws as a run: fewer
// are drawn one by one, which costs less than forming a run.
constexpr int kDrawnRun = 24;

// DrawDistinct's draws formed in runs from the member generator's state: as many
// draws as numbers are still wanted at a time (each such draw is taken, new or
// met before, so the run ends no later than the one-by-one draws would), formed
// in vectors (FormAdditiveStream) from the generator's last 31 values, which
// are then put back as the draws one by one would leave them, and their
// remainders in vectors (DrawRemainders): what is left per draw is its mark.
// Returns the numbers drawn (the first ones of the list), the rest left to be
// drawn one by one: none where the state is not the one random_r's additive
// generator keeps.
int DrawDistinctInRuns(int count, int range, char *mark, int *list) {
  MemberRandomState *state = CurrentMemberRandomState();
  if (state == nullptr || state->data.rand_type != 3 || state->data.rand_deg != 31 ||
      state->data.rand_sep != 3)
    return 0;
  constexpr int kDeg = 31, kSep = 3;
  random_data &d = state->data;
  int32_t *ring = d.state;
  // Slot front + j (cyclically) holds the stream's value j draws back from the
  // next less 31, the rear's three back.
  int front = static_cast<int>(d.fptr - ring);
  if ((front + kDeg - kSep) % kDeg != static_cast<int>(d.rptr - ring)) return 0;
  thread_local std::vector<uint32_t> x, f;
  const uint64_t inverse = UINT64_MAX / static_cast<uint32_t>(range) + 1;
  int k = 0;
  while (count - k >= kDrawnRun) {
    const int want = count - k;
    if (x.size() < static_cast<size_t>(kDeg + want)) {
      x.resize(kDeg + want);
      f.resize(want);
    }
    uint32_t *v = x.data(), *r = f.data();
    for (int j = 0, at = front; j < kDeg; j++, at = at + 1 == kDeg ? 0 : at + 1)
      v[j] = static_cast<uint32_t>(ring[at]);
    FormAdditiveStream(v, kDeg, kDeg + want);
    DrawRemainders(v + kDeg, want, inverse, static_cast<uint32_t>(range), r);
    for (int j = 0; j < want; j++) {
      list[k] = static_cast<int>(r[j]);
      k += mark[r[j]] ^ 1;
      mark[r[j]] = 1;
    }
    front = (front + want) % kDeg;
    for (int j = 0, at = front; j < kDeg; j++, at = at + 1 == kDeg ? 0 : at + 1)
      ring[at] = static_cast<int32_t>(v[want + j]);
  }
  d.fptr = ring + front;
  d.rptr = ring + (front + kDeg - kSep) % kDeg;
  return k;
}

// count distinct numbers below range (count <= range), each draw's remainder by
// range, into list in the order drawn, each marked in mark (which starts clear
// of them). A draw met before still takes its step of the generator.
void DrawDistinct(int count, int range, char *mark, int *list) {
  if (count <= 0) return;
  // The first numbers drawn in runs (the stepper below starts from the state
  // they leave).
  const int in_runs =
      rf_draws_by_product && rf_draws_in_runs ? DrawDistinctInRuns(count, range, mark, list) : 0;
  MemberRandStepper draw;
  if (!rf_draws_by_product) {
    for (int k = 0; k < count;) {
      const int f = draw() % range;
      if (mark[f]) continue;
      mark[f] = 1;
      list[k++] = f;
    }
    return;
  }
  // Late in the draws, whether a number was met before is near a coin toss: the
  // place moves on by the mark rather than by a branch that would mispredict.
  const uint64_t inverse = UINT64_MAX / static_cast<uint32_t>(range) + 1;
  for (int k = in_runs; k < count;) {
    const uint32_t f =
        DrawRemainder(static_cast<uint32_t>(draw()), inverse, static_cast<uint32_t>(range));
    list[k] = static_cast<int>(f);
    k += mark[f] ^ 1;
    mark[f] = 1;
  }
}

// A split search's distinct candidate features, drawn in order, and its empty
// result in *out.
std::vector<int> DrawCandidates(int n_features, int n_cols, rf_split *out) {
  // Distinct draws need n_features <= n_cols - 1; a larger count would never end.
  if (n_features > n_cols - 1) n_features = n_cols - 1;
  std::vector<int> candidates(n_features > 0 ? n_features : 0);
  // A mark per feature drawn, cleared again below: the same draws as a search of
  // the list, without reading it for every draw.
  thread_local std::vector<char> drawn;
  if (static_cast<int>(drawn.size()) < n_cols) drawn.resize(n_cols, 0);
  char *mark = drawn.data();
  DrawDistinct(n_features, n_cols - 1, mark, candidates.data());
  for (const int f : candidates) mark[f] = 0;
  out->index = kNoFeature;
  out->value = 0.0f;
  out->gini = kNoGini;
  out->groups = nullptr;
  return candidates;
}

}  // namespace

rf_split *calculate_best_data_split(rf_split *out, float **rows, int n_features, int n_rows,
                                    int n_cols) {
  int n_values = 0;
  float *class_values = get_class_values(rows, n_rows, n_cols, &n_values);
  std::vector<int> candidates = DrawCandidates(n_features, n_cols, out);
  // Every row's class as its position among the class values.
  std::vector<int> row_class(n_rows > 0 ? n_rows : 1), totals(n_values > 0 ? n_values : 1, 0);
  for (int r = 0; r < n_rows; r++) {
    int c = 0;
    while (c < n_values && rows[r][n_cols - 1] != class_values[c]) c++;
    row_class[r] = c;
    if (c < n_values) totals[c]++;
  }
  // Splitting at row r's value v sends the rows below v left: the Gini of every
  // split follows from the rows sorted by value (all rows of one value give one
  // split), so each candidate costs one sort instead of a pass per row. The rows
  // are then visited in row order as before: the first strictly lower Gini wins.
  // The candidate's values are read once into `value`, and the sort orders plain
  // keys, the value's bits in an order-keeping form above the row: rows of equal
  // values (-0 and 0 among them) stay next to each other, which is all the sweep
  // needs.
  // The candidates' values, gathered in one pass over the rows (column c of
  // `values` holds candidate c's).
  const int n_candidates = static_cast<int>(candidates.size());
  const long n_slots = n_rows > 0 ? n_rows : 1;
  std::vector<float> values(n_slots * (n_candidates > 0 ? n_candidates : 1));
  for (int r = 0; r < n_rows; r++)
    for (int c = 0; c < n_candidates; c++) values[c * n_slots + r] = rows[r][candidates[c]];
  std::vector<uint64_t> keys(n_slots), spare;
  std::vector<float> split_gini(n_slots);
  std::vector<int> left(n_values > 0 ? n_values : 1);
  for (int c = 0; c < n_candidates; c++) {
    const int f = candidates[c];
    const float *value = values.data() + c * n_slots;
    int numbers = 0;
    for (int r = 0; r < n_rows; r++) {
      if (!std::isnan(value[r]))
        keys[numbers++] =
            static_cast<uint64_t>(OrderedFloatBits(value[r])) << 32 | static_cast<uint32_t>(r);
    }
    SortByValueBits(keys.data(), numbers, &spare);
    std::fill(left.begin(), left.end(), 0);
    int left_count = 0;
    for (int k = 0; k < numbers;) {
      const float v = value[static_cast<uint32_t>(keys[k])];
      const float g = SplitGini(left.data(), totals.data(), n_values, n_rows, left_count);
      int e = k;
      for (; e < numbers && !(v < value[static_cast<uint32_t>(keys[e])]); e++)
        split_gini[static_cast<uint32_t>(keys[e])] = g;
      if (n_values <= 2) {
        // Two classes counted in registers: a long run of one value would otherwise
        // wait on one counter row after row.
        int first = 0, second = 0;
        for (int q = k; q < e; q++) {
          const int c = row_class[static_cast<uint32_t>(keys[q])];
          first += c == 0;
          second += c == 1;
        }
        if (n_values > 0) left[0] += first;
        if (n_values > 1) left[1] += second;
      } else {
        for (int q = k; q < e; q++) {
          const int c = row_class[static_cast<uint32_t>(keys[q])];
          if (c < n_values) left[c]++;
        }
      }
      left_count += e - k;
      k = e;
    }
    // A NaN value sends no row left.
    std::fill(left.begin(), left.end(), 0);
    const float nan_gini = SplitGini(left.data(), totals.data(), n_values, n_rows, 0);
    for (int r = 0; r < n_rows; r++) {
      const float g = std::isnan(value[r]) ? nan_gini : split_gini[r];
      if (g < out->gini) {
        out->index = f;
        out->value = value[r];
        out->gini = g;
      }
    }
  }
  if (out->index != kNoFeature)
    out->groups = split_dataset(out->index, rows, n_rows, n_cols, out->value);
  free(class_values);
  return out;
}

void grow(rf_node *node, int max_depth, int min_samples_split, int n_features, int depth, int,
          int n_cols) {
  rf_groups *groups = node->groups;
  node->groups = nullptr;
  if (groups == nullptr) {
    node->left_class = node->right_class = 0.0f;
    return;
  }
  const int L = groups->left_count, R = groups->right_count;
  if (L == 0 || R == 0) {
    float **all = combine_arrays(groups->left, groups->right, L, R, n_cols);
    node->left_class = node->right_class = get_leaf_node_class(all, L + R, n_cols);
    free(all);
    release_groups(groups);
    return;
  }
  if (depth >= max_depth) {
    node->left_class = get_leaf_node_class(groups->left, L, n_cols);
    node->right_class = get_leaf_node_class(groups->right, R, n_cols);
    release_groups(groups);
    return;
  }
  if (L > min_samples_split) {
    rf_split split;
    calculate_best_data_split(&split, groups->left, n_features, L, n_cols);
    node->left = create_node(split);
    grow(node->left, max_depth, min_samples_split, n_features, depth + 1, L, n_cols);
  } else {
    node->left_class = get_leaf_node_class(groups->left, L, n_cols);
  }
  if (R > min_samples_split) {
    rf_split split;
    calculate_best_data_split(&split, groups->right, n_features, R, n_cols);
    node->right = create_node(split);
    grow(node->right, max_depth, min_samples_split, n_features, depth + 1, R, n_cols);
  } else {
    node->right_class = get_leaf_node_class(groups->right, R, n_cols);
  }
  release_groups(groups);
}

rf_node *build_tree(float **sample, int max_depth, int min_samples_split, int n_features,
                    int n_rows, int n_cols) {
  rf_split split;
  calculate_best_data_split(&split, sample, n_features, n_rows, n_cols);
  rf_node *root = create_node(split);
  grow(root, max_depth, min_samples_split, n_features, 1, n_rows, n_cols);
  return root;
}

namespace {

// The rows of a sample without replacement, as row numbers in the order drawn.
std::vector<int> SubsampleRows(int n_rows, float ratio) {
  const int size = static_cast<int>(n_rows * ratio);
  std::vector<int> sample(size > 0 ? size : 0);
  std::vector<char> drawn(n_rows > 0 ? n_rows : 1, 0);
  DrawDistinct(size, n_rows, drawn.data(), sample.data());
  return sample;
}

}  // namespace

float **subsample(float **rows, int n_rows, int, float ratio) {
  const std::vector<int> drawn = SubsampleRows(n_rows, ratio);
  const int size = static_cast<int>(drawn.size());
  float **sample =
      static_cast<float **>(allocate_or_exit(sizeof(float *) * (size > 0 ? size : 1), "subsample"));
  for (int k = 0; k < size; k++) sample[k] = rows[drawn[k]];
  return sample;
}

float predict(const rf_node *node, const float *row) {
  for (;;) {
    if (row[node->index] < node->value) {
      if (node->left == nullptr) return node->left_class;
      node = node->left;
    } else {
      if (node->right == nullptr) return node->right_class;
      node = node->right;
    }
  }
}

namespace {

// The part of a forest's rank index read from the rows' features alone: per
// feature the rank of every row's value among the feature's distinct values
// (equal as floats, so -0 and 0 are one), U for NaN. A node then counts its rows
// per rank instead of sorting their values. The ranks are those of the tree
// learners' column index of the rows' float values, which also lists, for rows
// of mostly one value per column (sparse data), every row's entries off its
// column's most frequent rank: a node of such rows reads those entries instead of
// a rank per row and candidate. The labels of binary relevance train on one set
// of rows, so this part is built once for all of them (RFSetRows).
struct RFRanks {
  int n_rows = 0;
  int n_features = 0;
  const int *rank = nullptr;        // n_features columns of n_rows
  const int *n_distinct = nullptr;  // U per feature
  int largest_distinct = 0;
  // The column index holding rank and n_distinct (its entries listed for rows of
  // mostly one value per column), or NULL, the own ranks then.
  DTColumns *columns = nullptr;
  std::vector<int> own_rank, own_distinct;
  // The lists two classes read per row (RFIndex::listed), when made: per feature
  // whether some row's value is NaN, and the rows listed in the order of their
  // ranks (sorted_row, and their ranks in sorted_rank), with the place in that
  // list of each word of 64 ranks (word_start, `words` + 1 places per feature,
  // `words` the words of the feature of most values, and one more).
  bool lists = false;
  int words = 0;
  std::vector<char> has_nan;
  std::vector<int> sorted_row, sorted_rank, word_start;
  // With the lists, when every rank fits in 16 bits: the ranks laid out by row
  // (row r's n_features ranks from r * n_features), which a node's candidates
  // read in the few lines of its rows.
  std::vector<uint16_t> row_rank;
  // Likewise the 16-bit ranks by feature (n_features columns of n_rows): a
  // node's rows read in one column touch half the lines of the int ranks.
  std::vector<uint16_t> narrow_rank;
  RFRanks() = default;
  RFRanks(const RFRanks &) = delete;
  RFRanks &operator=(const RFRanks &) = delete;
  ~RFRanks() {
    if (columns) FreeDTColumns(columns);
  }
};

// The rank index of a forest's rows, built once for all its trees: the ranks
// (its own, or a set's shared by the labels) and every row's class as a number
// among the distinct class values.
struct RFIndex {
  int n_rows = 0;
  int n_features = 0;
  const int *rank = nullptr;        // the ranks' (RFRanks)
  const int *n_distinct = nullptr;
  std::vector<int> class_of;        // per row
  std::vector<int> class_number;    // per row: its class cell as an int
  int n_classes = 0;
  int largest_distinct = 0;
  const DTColumns *columns = nullptr;
  // When the column index lists entries and a table of class counts per (column,
  // rank) slot stays small: the number of slots, and the table of all rows.
  long slots = 0;
  std::vector<int> all_rows_counts;
  // Two classes, ranks read per row (not the entries road): the ranks' lists
  // (RFRanks), and per row its class's one in a packed pair (global_pair: the
  // first class in the low 32 bits).
  bool listed = false;
  int words = 0;
  const char *has_nan = nullptr;
  const int *sorted_row = nullptr, *sorted_rank = nullptr, *word_start = nullptr;
  std::vector<unsigned long long> global_pair;
  // Two classes over the entries: per feature of two values whose default is one
  // of them, the place of its counts in an entry table times two plus its default
  // rank; -1 for the other features.
  std::vector<int> two_valued_at;
  // The ranks' 16-bit ranks by row (RFRanks::row_rank), or NULL.
  const uint16_t *row_rank = nullptr;
  // The ranks' 16-bit ranks by feature (RFRanks::narrow_rank), or NULL.
  const uint16_t *narrow_rank = nullptr;
  // The ranks when they are the index's own.
  RFRanks own;
  RFIndex() = default;
  RFIndex(const RFIndex &) = delete;
  RFIndex &operator=(const RFIndex &) = delete;
};

// The largest table of class counts per (column, rank) slot a tree keeps per
// level of its growth (the entries road).
constexpr long kEntryCountLimit = 1L << 20;

// The tree learners' column index of the rows' float values (n_features each),
// NULL past its size limit. Equal floats are equal doubles, so its ranks are the
// rank index's.
DTColumns *FloatRowColumns(float *const *rows, int n_rows, int n_features) {
  if (n_rows <= 0 || n_features <= 0 || static_cast<long>(n_rows) * n_features > kColumnRankLimit)
    return nullptr;
  std::vector<double> values(static_cast<size_t>(n_rows) * n_features);
  std::vector<double *> value_rows(n_rows);
  for (int r = 0; r < n_rows; r++) {
    value_rows[r] = values.data() + static_cast<size_t>(r) * n_features;
    for (int f = 0; f < n_features; f++) value_rows[r][f] = static_cast<double>(rows[r][f]);
  }
  return BuildDTColumns(value_rows.data(), n_rows, n_features, nullptr, nullptr);
}

// The ranks of the first n_features values of the n_rows rows.
void BuildRFRanks(float *const *rows, int n_rows, int n_features, RFRanks *ix) {
  ix->n_rows = n_rows;
  ix->n_features = n_features;
  ix->columns = FloatRowColumns(rows, n_rows, ix->n_features);
  if (ix->columns) {
    ix->rank = ix->columns->rank;
    ix->n_distinct = ix->columns->n_distinct;
    for (int f = 0; f < ix->n_features; f++)
      ix->largest_distinct = std::max(ix->largest_distinct, ix->n_distinct[f]);
    return;
  }
  ix->own_rank.resize(static_cast<size_t>(ix->n_features) * n_rows);
  ix->own_distinct.assign(ix->n_features, 0);
  std::vector<uint64_t> keys(n_rows > 0 ? n_rows : 1), spare;
  for (int f = 0; f < ix->n_features; f++) {
    int *rank = ix->own_rank.data() + static_cast<size_t>(f) * n_rows;
    int numbers = 0;
    for (int r = 0; r < n_rows; r++)
      if (!std::isnan(rows[r][f]))
        keys[numbers++] =
            static_cast<uint64_t>(OrderedFloatBits(rows[r][f])) << 32 | static_cast<uint32_t>(r);
    SortByValueBits(keys.data(), numbers, &spare);
    int U = 0;
    for (int k = 0; k < numbers; k++) {
      const int r = static_cast<int>(static_cast<uint32_t>(keys[k]));
      if (k > 0 && rows[static_cast<uint32_t>(keys[k - 1])][f] < rows[r][f]) U++;
      rank[r] = U;
    }
    U = numbers > 0 ? U + 1 : 0;
    for (int r = 0; r < n_rows; r++)
      if (std::isnan(rows[r][f])) rank[r] = U;
    ix->own_distinct[f] = U;
    ix->largest_distinct = std::max(ix->largest_distinct, U);
  }
  ix->rank = ix->own_rank.data();
  ix->n_distinct = ix->own_distinct.data();
}

// The number of (column, rank) slots of a column index listing entries.
long EntrySlots(const DTColumns *c) {
  const int last = c->n_columns - 1;
  return c->first_value[last] + last + c->n_distinct[last] + 1;
}

// Whether an index of these ranks and n_classes classes takes the entries road:
// a table of class counts per slot stays small.
bool TakesEntries(const RFRanks &ranks, int n_classes) {
  const DTColumns *c = ranks.columns;
  return c != nullptr && c->default_rank != nullptr &&
         EntrySlots(c) * n_classes <= kEntryCountLimit;
}

// The ranks and the row classes (class_cell(r): row r's class cell) of an index.
template <typename ClassCell>
void BuildRFIndexOver(const RFRanks &ranks, ClassCell class_cell, RFIndex *ix) {
  const int n_rows = ranks.n_rows;
  ix->n_rows = n_rows;
  ix->n_features = ranks.n_features;
  ix->rank = ranks.rank;
  ix->n_distinct = ranks.n_distinct;
  ix->largest_distinct = ranks.largest_distinct;
  ix->columns = ranks.columns;
  std::vector<float> classes;
  ix->class_of.resize(n_rows > 0 ? n_rows : 1);
  for (int r = 0; r < n_rows; r++) {
    const float c = class_cell(r);
    size_t k = 0;
    while (k < classes.size() && classes[k] != c) k++;
    if (k == classes.size()) classes.push_back(c);
    ix->class_of[r] = static_cast<int>(k);
  }
  // A leaf reads its rows' classes here rather than from the last cells of rows
  // that lie apart in memory.
  ix->class_number.resize(n_rows > 0 ? n_rows : 1);
  for (int r = 0; r < n_rows; r++) ix->class_number[r] = static_cast<int>(class_cell(r));
  ix->n_classes = static_cast<int>(classes.size());
  if (!TakesEntries(ranks, ix->n_classes)) return;
  const DTColumns *c = ix->columns;
  const long slots = EntrySlots(c);
  ix->slots = slots;
  ix->all_rows_counts.assign(slots * ix->n_classes, 0);
  if (ix->n_classes == 2) {
    ix->two_valued_at.resize(ix->n_features);
    for (int f = 0; f < ix->n_features; f++)
      ix->two_valued_at[f] = c->n_distinct[f] == 2 && c->default_rank[f] < 2
                                 ? (c->first_value[f] + f) * 2 * 2 + c->default_rank[f]
                                 : -1;
  }
  for (int r = 0; r < n_rows; r++)
    for (long q = c->entry_start[r]; q < c->entry_start[r + 1]; q++)
      ix->all_rows_counts[static_cast<long>(c->entry_slot[q]) * ix->n_classes + ix->class_of[r]]++;
}

void BuildRFIndex(float **rows, int n_rows, int n_cols, RFIndex *ix) {
  BuildRFRanks(rows, n_rows, n_cols - 1, &ix->own);
  BuildRFIndexOver(ix->own, [&](int r) { return rows[r][n_cols - 1]; }, ix);
}

// The largest table of class counts per word of every feature a listed index
// lets a tree keep per node (two per depth), and the most rows times features
// it lists.
constexpr long kListedSumsLimit = 1L << 16;
constexpr long kListedRowsLimit = 1L << 23;

// The lists of the ranks (RFRanks::lists) for an index of two classes over ranks
// read per row; nothing for the entries road or past kListedSumsLimit or
// kListedRowsLimit.
void BuildRFRankLists(RFRanks *ix) {
  const int N = ix->n_rows, F = ix->n_features;
  if (TakesEntries(*ix, 2) || N <= 0 || F <= 0) return;
  const int W = (ix->largest_distinct + 63) / 64 + 1;
  if (static_cast<long>(W) * F > kListedSumsLimit || static_cast<long>(N) * F > kListedRowsLimit)
    return;
  ix->words = W;
  ix->has_nan.assign(F, 0);
  ix->sorted_row.resize(static_cast<size_t>(F) * N);
  ix->sorted_rank.resize(static_cast<size_t>(F) * N);
  ix->word_start.assign(static_cast<size_t>(F) * (W + 1), 0);
  std::vector<int> place(ix->largest_distinct + 2);
  for (int f = 0; f < F; f++) {
    const int *rank = ix->rank + static_cast<size_t>(f) * N;
    const int U = ix->n_distinct[f];
    std::fill(place.begin(), place.begin() + U + 2, 0);
    for (int r = 0; r < N; r++) place[rank[r] + 1]++;
    ix->has_nan[f] = place[U + 1] > 0;
    for (int u = 0; u <= U; u++) place[u + 1] += place[u];
    int *word_start = ix->word_start.data() + static_cast<size_t>(f) * (W + 1);
    for (int w = 0; w <= W; w++) word_start[w] = place[std::min(64 * w, U)];
    int *row = ix->sorted_row.data() + static_cast<size_t>(f) * N;
    int *sorted = ix->sorted_rank.data() + static_cast<size_t>(f) * N;
    for (int r = 0; r < N; r++) {
      const int at = place[rank[r]]++;
      row[at] = r;
      sorted[at] = rank[r];
    }
  }
  ix->lists = true;
  if (ix->largest_distinct <= UINT16_MAX) {
    ix->row_rank.resize(static_cast<size_t>(N) * F);
    for (int f = 0; f < F; f++) {
      const int *rank = ix->rank + static_cast<size_t>(f) * N;
      for (int r = 0; r < N; r++)
        ix->row_rank[static_cast<size_t>(r) * F + f] = static_cast<uint16_t>(rank[r]);
    }
    ix->narrow_rank.assign(ix->rank, ix->rank + static_cast<size_t>(N) * F);
    // Two more for PickOpenRowsInLanes' 32-bit reads of the last rank.
    ix->narrow_rank.resize(static_cast<size_t>(N) * F + 2, 0);
  }
}

// The index lists (RFIndex::listed) the rows of its ranks' lists when it has two
// classes and reads ranks per row.
void ListRFIndex(const RFRanks &ranks, RFIndex *ix) {
  if (ix->n_classes != 2 || ix->slots > 0 || !ranks.lists) return;
  const int N = ix->n_rows;
  ix->words = ranks.words;
  ix->has_nan = ranks.has_nan.data();
  ix->sorted_row = ranks.sorted_row.data();
  ix->sorted_rank = ranks.sorted_rank.data();
  ix->word_start = ranks.word_start.data();
  if (rf_ranks_by_row && !ranks.row_rank.empty()) ix->row_rank = ranks.row_rank.data();
  if (!ranks.narrow_rank.empty()) ix->narrow_rank = ranks.narrow_rank.data();
  ix->global_pair.resize(N);
  for (int r = 0; r < N; r++) ix->global_pair[r] = ix->class_of[r] == 0 ? 1ULL : 1ULL << 32;
  ix->listed = true;
}

// The lists of an index of its own ranks, made only when it reads them.
void BuildRFLists(RFIndex *ix) {
  if (ix->n_classes != 2 || ix->slots > 0) return;
  BuildRFRankLists(&ix->own);
  ListRFIndex(ix->own, ix);
}

// Two classes, every row drawn once: a tree's root holds the same rows in every
// tree, only in another order, and the Gini of a cut does not depend on which
// class its rows show first, so what the roots find per feature is found once:
// the lowest Gini over all rows and the ranks whose cut reaches it (U: the NaN
// rows). A root then only looks up the first of its rows at those ranks.
struct RFRootSplits {
  std::vector<float> gini;
  std::vector<int> tie_start, tie_rank;
  // Over a listed index: the class counts of all rows per word (WordSumsOf).
  std::vector<unsigned long long> sums;
};

// One tree grown over the index: its settings and the working buffers its nodes
// share. A node is a segment of row numbers in the order of the node's rows.
struct RFGrower {
  const RFIndex *ix;
  float **rows;
  int n_cols, max_depth, min_samples_split, n_features;
  std::vector<int> row_class, class_position, totals, left, histogram, spare;
  std::vector<unsigned long long> present;
  std::vector<uint64_t> keys;
  std::vector<float *> pointers;
  // Per group of equal values of a candidate: its first position, its class
  // counts, and for two classes the rows before it (all, first class) and the Gini.
  std::vector<int> group_first, group_counts, left0, left_rows;
  std::vector<float> gini;
  std::vector<int> group_rank;  // per group counted per rank: its rank
  // The entries road (sparse rows): the class counts (class_of numbers) of a
  // node's entries per (column, rank) slot of the column index, one table per
  // level: a node's right child takes over its table, its left child the next.
  struct Entries {
    std::vector<std::vector<int>> level;
    std::vector<int> held;        // per node class: the rows at a column's default rank
    std::vector<int> node_class;  // per class_of number: its node class
    int *Table(const RFIndex &ix, int k) {
      while (static_cast<int>(level.size()) <= k)
        level.emplace_back(static_cast<size_t>(ix.slots) * ix.n_classes, 0);
      return level[k].data();
    }
  } entries;
  // Two classes: per rank both classes' rows in one word (the first class in the
  // low 32 bits), zero between uses, and per node row its class's one.
  std::vector<unsigned long long> pairs, row_pair;
  // Two classes, the blocked walk (TakeBoundedBlocks): per 64 ranks the sum of
  // their pairs (zero between uses), and per block its last word and the pairs
  // left of the cut after it.
  std::vector<unsigned long long> word_sums, block_ends;
  std::vector<int> block_last_word;
  std::vector<double> block_gini;  // the exact Gini at each block's first cut
  // Nodes of many rows over a listed index (RFIndex::listed): the class counts of
  // the node's rows per word of 64 ranks of every feature are kept per node
  // (from its parent's, the smaller child counted, the larger its parent's less
  // the smaller's; two tables per depth, ListedSlot); while a node searches its
  // split, its rows hold their node class + 1 in in_node (by row, zero for other
  // rows), so that the rows of a candidate's words are read from the listed
  // order; open_word marks the words a candidate opens, open_block its blocks.
  struct Listed {
    std::vector<unsigned char> in_node;
    // Where a tree's rows are at most kBitPlaneRows (by_bits): in_node again as
    // two planes of bits by row, the node's rows and those of its second class,
    // which KeepListedRowsByBits reads from registers.
    bool by_bits = false;
    std::vector<unsigned long long> node_bits, class_bits;
    std::vector<unsigned long long> position_pair, open_word;
    std::vector<char> open_block;
    std::vector<int> word_base;  // CountSmallGroups
    std::vector<short> below;    // CountRowsBelow
    // OpenRowCuts: per word its open block's number from 1 (zero between
    // uses), per open block its first place, first-class rows and block, and
    // per row of the open words its position, rank, block, key and shift.
    std::vector<int> word_block, open_start, open_first, open_block_of;
    std::vector<int> open_position, open_row, open_rank, open_of;  // per row in open words
    std::vector<short> open_key;
  } listed;
  const RFRootSplits *root;  // for the root, when it holds every row once
};

// A blocked walk (TakeBoundedBlocks) bounds the cuts of more than this many rows
// at once, in nodes of at least kGiniBlockedRows rows.
constexpr int kGiniCutBlock = 16;
constexpr int kGiniBlockedRows = 96;
// Over a listed index, nodes of at least this many rows keep their word sums.
constexpr int kListedRows = 96;
// More than the largest rounding error of a two-class Gini in single precision
// (TwoClassGinis, SplitGini): with u = 2^-24, the shares carry at most 3u, their
// squares' sum 8u, one less it 9u absolutely, a side's term 14u and the sum of
// both 29u, under 2e-6 (every value lies in [0, 1]); the exact values are
// computed in double, a few roundings of 2^-53 off. Five times that.
constexpr double kGiniRounding = 1e-5;

// The Gini of a two-class cut leaving l0 and l1 rows left, of t0 and t1 in n rows
// (NaN rows among them, always right), in exact terms up to double roundings:
// 1 - p0^2 - p1^2 = 2 p0 p1, so each side adds 2 l0 l1 / a / n with a its rows
// (0 for an empty side, whose product is 0): both sides over one division,
// 2 (l0 l1 b + r0 r1 a) / (a b n) with a and b the sides' rows (1 for an empty
// side), whose integer terms are exact in double for nodes of fewer than 2^17
// rows.
inline double ExactTwoClassGini(long l0, long l1, long t0, long t1, long n) {
  const long r0 = t0 - l0, r1 = t1 - l1;
  const double a = static_cast<double>(std::max(l0 + l1, 1L));
  const double b = static_cast<double>(std::max(r0 + r1, 1L));
  const double left = static_cast<double>(l0) * static_cast<double>(l1);
  const double right = static_cast<double>(r0) * static_cast<double>(r1);
  return 2.0 * (left * b + right * a) / (a * b * static_cast<double>(n));
}

// Calls add(r, k) for each of the n listed rows (instance: the rows' instances),
// r its rank in `rank`, k its pair, in row order, four rows a step (their ranks
// read first).
template <typename Add>
inline __attribute__((always_inline)) void ForRowRanks(const int *__restrict rank,
                                                      const int *__restrict instance,
                                                      const unsigned long long *__restrict pair,
                                                      int n, Add add) {
  // Ranks are never negative: unsigned, they index without widening.
  const unsigned *ranks = reinterpret_cast<const unsigned *>(rank);
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const unsigned r0 = ranks[instance[i]], r1 = ranks[instance[i + 1]];
    const unsigned r2 = ranks[instance[i + 2]], r3 = ranks[instance[i + 3]];
    add(r0, pair[i]);
    add(r1, pair[i + 1]);
    add(r2, pair[i + 2]);
    add(r3, pair[i + 3]);
  }
  for (; i < n; i++) add(ranks[instance[i]], pair[i]);
}

// Counts the n listed rows of a node of many rows per rank of one column into a
// two-class packed histogram and the sums of every 64 ranks, as GatherPairRanks
// does, without present bits: a node of many rows fills most words of ranks, and
// the words a walk opens find their ranks from the entries themselves
// (FormNonzeroBits).
void GatherPairSums(const int *rank, const int *instance, const unsigned long long *pair, int n,
                    unsigned long long *__restrict pairs, unsigned long long *__restrict sums) {
  ForRowRanks(rank, instance, pair, n, [&](unsigned r, unsigned long long k) {
    pairs[r] += k;
    sums[r >> 6] += k;
  });
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx512f"))) void FormNonzeroBitsAvx512(const unsigned long long *pairs,
                                                              int first, int last,
                                                              unsigned long long *present) {
  for (int w = first; w <= last; w++) {
    const unsigned long long *word = pairs + (static_cast<long>(w) << 6);
    unsigned long long bits = 0;
    for (int k = 0; k < 8; k++) {
      const __m512i v = _mm512_loadu_si512(word + 8 * k);
      bits |= static_cast<unsigned long long>(_mm512_test_epi64_mask(v, v)) << (8 * k);
    }
    present[w] = bits;
  }
}

__attribute__((target("avx2"))) void FormNonzeroBitsAvx2(const unsigned long long *pairs, int first,
                                                         int last, unsigned long long *present) {
  const __m256i zero = _mm256_setzero_si256();
  for (int w = first; w <= last; w++) {
    const unsigned long long *word = pairs + (static_cast<long>(w) << 6);
    unsigned long long bits = 0;
    for (int k = 0; k < 16; k++) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(word + 4 * k));
      const unsigned zeros = static_cast<unsigned>(
          _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpeq_epi64(v, zero))));
      bits |= static_cast<unsigned long long>(~zeros & 15u) << (4 * k);
    }
    present[w] = bits;
  }
}
#endif

// The present bits of words first .. last of a packed histogram (64 ranks a
// word), from its entries: a rank is present when its entry is not zero.
void FormNonzeroBits(const unsigned long long *pairs, int first, int last,
                     unsigned long long *present) {
#if defined(__x86_64__) && defined(__GNUC__)
  static const int wide = (__builtin_cpu_init(), __builtin_cpu_supports("avx512f") ? 2
                                                 : __builtin_cpu_supports("avx2")  ? 1
                                                                                   : 0);
  if (wide == 2) return FormNonzeroBitsAvx512(pairs, first, last, present);
  if (wide == 1) return FormNonzeroBitsAvx2(pairs, first, last, present);
#endif
  for (int w = first; w <= last; w++) {
    const unsigned long long *word = pairs + (static_cast<long>(w) << 6);
    unsigned long long bits = 0;
    for (int k = 0; k < 64; k++) bits |= static_cast<unsigned long long>(word[k] != 0) << k;
    present[w] = bits;
  }
}

// Clears words first .. last of a packed histogram whole, and their sums: only
// words holding rows (a sum not zero) are written.
__attribute__((target_clones("avx2", "default"), DT_KEEP_CLEARING_LOOPS)) void
ClearWholeWords(unsigned long long *__restrict pairs, unsigned long long *__restrict sums,
                int first, int last) {
  for (int w = first; w <= last; w++) {
    if (sums[w] == 0) continue;
    sums[w] = 0;
    typedef unsigned long long Four __attribute__((vector_size(32), may_alias, aligned(8)));
    Four *four = reinterpret_cast<Four *>(pairs + (static_cast<long>(w) << 6));
#pragma GCC unroll 16
    for (int k = 0; k < 16; k++) four[k] = Four{0, 0, 0, 0};
  }
}

typedef double FourDoubles __attribute__((vector_size(32)));

// No cut's exact Gini: above every one (at most 1).
constexpr double kNoCut = 2.0;

// The open blocks of MarkOpenBlocks from the blocks' ends (the pairs left of each
// block's last cut), four blocks a step and without a branch on any: every
// block's first-cut and corner Ginis are computed, where the scalar walk computes
// the corners only after the first cuts' test. The tests are those of
// MarkOpenBlocks on the same exact values. at: scratch of 3 (blocks + 8) doubles.
// In stages: kStarts only computes the first cuts' Ginis into `at` and returns
// their least, kOpens takes them from `at` and reached_elsewhere (at most
// their least) as the least, and marks the open blocks.
enum BlockStages { kStartsAndOpens, kStarts, kOpens };
__attribute__((target_clones("avx2", "default"))) double MarkOpenBlocksInLanes(
    const unsigned long long *ends, int blocks, long t0, long t1, int n, float bound,
    double reached_elsewhere, double *at, char *open_block, int stages) {
  const int padded = blocks + 8;
  // Per block b: the pairs left of its first cut (b = blocks: of all rows), then
  // copies of the last to fill the lanes.
  double *a0 = at, *a1 = at + padded, *start = at + 2 * padded;
  FourDoubles T0, T1, N;
  for (int lane = 0; lane < 4; lane++) {
    T0[lane] = static_cast<double>(t0);
    T1[lane] = static_cast<double>(t1);
    N[lane] = static_cast<double>(n);
  }
  // ExactTwoClassGini at four cuts (l0, l1) at once, the same steps lane by lane.
  const FourDoubles one = {1.0, 1.0, 1.0, 1.0}, two = {2.0, 2.0, 2.0, 2.0};
  // (Vectors by reference: a default clone would pass them by another convention.)
  auto exact = [&](const FourDoubles &l0, const FourDoubles &l1, FourDoubles *gini) {
    const FourDoubles r0 = T0 - l0, r1 = T1 - l1, in_a = l0 + l1, in_b = r0 + r1;
    const FourDoubles a = in_a > one ? in_a : one, b = in_b > one ? in_b : one;
    const FourDoubles left = l0 * l1, right = r0 * r1;
    *gini = two * (left * b + right * a) / (a * b * N);
  };
  double reached = reached_elsewhere;
  if (stages != kOpens) {
    a0[0] = a1[0] = 0.0;
    for (int b = 0; b < blocks; b++) {
      a0[b + 1] = static_cast<double>(ends[b] & 0xffffffffULL);
      a1[b + 1] = static_cast<double>(ends[b] >> 32);
    }
    for (int b = blocks + 1; b < padded; b++) {
      a0[b] = a0[blocks];
      a1[b] = a1[blocks];
    }
    for (int b = 0; b <= blocks; b += 4) {
      FourDoubles x0, x1;
      std::memcpy(&x0, a0 + b, sizeof x0);
      std::memcpy(&x1, a1 + b, sizeof x1);
      FourDoubles g;
      exact(x0, x1, &g);
      std::memcpy(start + b, &g, sizeof g);
    }
    // The least first-cut Gini of the blocks (the cut after the last leaves
    // every row left: not counted).
    reached = start[0];
    for (int b = 1; b < blocks; b++) reached = std::min(reached, start[b]);
    if (stages == kStarts) return reached;
  }
  const double level =
      std::min(reached + kGiniRounding, static_cast<double>(bound)) + kGiniRounding;
  FourDoubles L;
  for (int lane = 0; lane < 4; lane++) L[lane] = level;
  for (int b = 0; b < blocks; b += 4) {
    FourDoubles x0, x1, z0, z1, s, e;
    std::memcpy(&x0, a0 + b, sizeof x0);
    std::memcpy(&x1, a1 + b, sizeof x1);
    std::memcpy(&z0, a0 + b + 1, sizeof z0);
    std::memcpy(&z1, a1 + b + 1, sizeof z1);
    std::memcpy(&s, start + b, sizeof s);
    std::memcpy(&e, start + b + 1, sizeof e);
    FourDoubles c, d;
    exact(x0, z1, &c);
    exact(z0, x1, &d);
    const auto pass = (s > L) & (e > L) & (c > L) & (d > L);
    for (int lane = 0; lane < 4 && b + lane < blocks; lane++)
      open_block[b + lane] = pass[lane] == 0;
  }
  return reached;
}

// FormPackedBlocks' blocks (whole words of more than block_rows rows, the last
// may hold fewer; per block its last word and the pairs left of its last cut),
// the same blocks with no branch on empty words and a shorter chain from word
// to word: the rows counted since the last block ended take an addition, a
// comparison and a clear a word, where a block ends once the rows up to its word
// pass a limit (the rows up to the last block's end, plus block_rows) that only
// moves where one ends. An empty word ends no block; it is written as the
// pending block's last word until a word holding rows, or the end, replaces it.
int FormBlocksWithoutChain(const unsigned long long *sums, int words, long block_rows,
                           int *last_word, unsigned long long *ends) {
  int blocks = 0;
  long rows = 0, limit = block_rows;
  unsigned long long left = 0;
  for (int w = 0; w < words; w++) {
    const unsigned long long s = sums[w];
    left += s;
    rows += static_cast<long>(s & 0xffffffffULL) + static_cast<long>(s >> 32);
    last_word[blocks] = w;
    ends[blocks] = left;
    const bool ends_here = rows > limit;
    blocks += static_cast<int>(ends_here);
    limit = ends_here ? rows + block_rows : limit;
  }
  if (rows + block_rows > limit) {
    last_word[blocks] = words - 1;
    ends[blocks++] = left;
  }
  return blocks;
}

// The blocks of MarkOpenBlocks: FormPackedBlocks' of kGiniCutBlock rows.
int FormBlocks(const unsigned long long *sums, int words, int *last_word,
               unsigned long long *ends) {
  return rf_blocks_formed_without_chain
             ? FormBlocksWithoutChain(sums, words, kGiniCutBlock, last_word, ends)
             : FormPackedBlocks(sums, words, kGiniCutBlock, last_word, ends, [](int) {});
}

// A candidate's blocks formed before the node's candidates are scored
// (IndexedBestSplit): their count, last words, ends and first cuts' Ginis
// (MarkOpenBlocksInLanes' `at`), and the least first-cut Gini of all the
// node's listed candidates.
struct FormedBlocks {
  int blocks;
  const int *last_word;
  const unsigned long long *ends;
  double *at;
  double reached;
  // The lowest computed Gini of the candidate scored first (kNoGini: none).
  float first;
};

// The blocks of a two-class candidate's words of ranks (sums: each word's packed
// class counts, of totals t0 and t1 in n rows): FormPackedBlocks' blocks of
// whole words holding more than kGiniCutBlock rows, in G.block_last_word and
// G.block_ends, and per block in G.listed.open_block whether its cuts may win or
// tie (TakeBoundedBlocks says why the others cannot). Returns the block count.
// With `formed`, the blocks are those formed, read where they lie (not copied),
// and the least first-cut Gini is that of all the node's candidates: a computed
// Gini within kGiniRounding of it is one of the node's cuts, so the same
// argument passes over the blocks above it.
int MarkOpenBlocks(RFGrower &G, const unsigned long long *sums, int words, long t0, long t1,
                   int n, float bound, const FormedBlocks *formed = nullptr) {
  constexpr unsigned long long kLow = 0xffffffffULL;
  unsigned long long *ends = G.block_ends.data();
  int *last_word = G.block_last_word.data();
  if (formed) {
    const int blocks = formed->blocks;
    if (G.listed.open_block.size() < static_cast<size_t>(blocks))
      G.listed.open_block.resize(blocks);
    MarkOpenBlocksInLanes(formed->ends, blocks, t0, t1, n, std::min(bound, formed->first),
                          formed->reached, formed->at, G.listed.open_block.data(), kOpens);
    return blocks;
  }
  const int blocks = FormBlocks(sums, words, last_word, ends);
  if (G.listed.open_block.size() < static_cast<size_t>(blocks)) G.listed.open_block.resize(blocks);
  if (rf_open_blocks_in_lanes) {
    if (G.block_gini.size() < 3 * static_cast<size_t>(blocks + 8))
      G.block_gini.resize(3 * static_cast<size_t>(blocks + 8));
    MarkOpenBlocksInLanes(ends, blocks, t0, t1, n, bound, kNoCut, G.block_gini.data(),
                          G.listed.open_block.data(), kStartsAndOpens);
    return blocks;
  }
  auto exact = [&](long l0, long l1) { return ExactTwoClassGini(l0, l1, t0, t1, n); };
  // The exact Gini at every block's first cut (and after the last block).
  double *start = G.block_gini.data();
  start[0] = exact(0, 0);
  double reached = start[0];
  for (int b = 0; b < blocks; b++) {
    start[b + 1] = exact(static_cast<long>(ends[b] & kLow), static_cast<long>(ends[b] >> 32));
    if (b + 1 < blocks) reached = std::min(reached, start[b + 1]);
  }
  // A block is passed over when its bound lies above this.
  const double level =
      std::min(reached + kGiniRounding, static_cast<double>(bound)) + kGiniRounding;
  char *open_block = G.listed.open_block.data();
  unsigned long long from = 0;
  for (int b = 0; b < blocks; b++) {
    bool pass = start[b] > level && start[b + 1] > level;
    if (pass) {
      const long a0 = static_cast<long>(from & kLow), a1 = static_cast<long>(from >> 32);
      const long z0 = static_cast<long>(ends[b] & kLow), z1 = static_cast<long>(ends[b] >> 32);
      pass = exact(a0, z1) > level && exact(z0, a1) > level;
    }
    open_block[b] = !pass;
    from = ends[b];
  }
  return blocks;
}

// The packed ranks a two-class candidate gathered (pairs and sums per 64 ranks,
// NaN rows taken out, present bits all clear), walked as TakePresentRanks walks
// them (the present bits of a block's words formed when it is walked), save
// blocks of whole words holding more than kGiniCutBlock rows whose cuts can
// neither win nor tie: their ranks are only cleared. a b / (a + b) is concave, so
// the exact Gini is too, in the left counts, and over a block's cuts, whose left
// counts lie in the box between its first cut's and the next block's first
// cut's, at least its least value at the box's corners. A computed Gini lies
// within kGiniRounding of the exact one, so a block whose bound lies more than
// twice that above the exact Gini of some block's first cut (reached) holds only
// cuts computed above that cut's, which is walked (its block's bound is at most
// reached), and a block whose bound lies more than that above `bound` holds only
// cuts computed above it, and the candidate must beat `bound` to win. visit(r)
// sees every rank walked, *left set before each block to the pairs left of its
// first cut.
template <typename Visit>
void TakeBoundedBlocks(RFGrower &G, int words, int n, float bound, unsigned long long *left,
                       Visit visit) {
  unsigned long long *present = G.present.data(), *pairs = G.pairs.data();
  unsigned long long *sums = G.word_sums.data();
  const int blocks = MarkOpenBlocks(G, sums, words, G.totals[0], G.totals[1], n, bound);
  const unsigned long long *ends = G.block_ends.data();
  const int *last_word = G.block_last_word.data();
  const char *open_block = G.listed.open_block.data();
  unsigned long long from = 0;
  // The first word of the run of passed blocks before w (-1: none), cleared at once.
  int passed = -1;
  for (int b = 0, w = 0; b < blocks; b++) {
    if (!open_block[b]) {
      if (passed < 0) passed = w;
    } else {
      if (passed >= 0) ClearWholeWords(pairs, sums, passed, w - 1);
      passed = -1;
      *left = from;
      FormNonzeroBits(pairs, w, last_word[b], present);
      for (int v = w; v <= last_word[b]; v++) {
        unsigned long long bits = present[v];
        present[v] = 0;
        sums[v] = 0;
        for (; bits; bits &= bits - 1) visit((v << 6) + __builtin_ctzll(bits));
      }
    }
    w = last_word[b] + 1;
    from = ends[b];
  }
  if (passed >= 0) ClearWholeWords(pairs, sums, passed, words - 1);
}

typedef float FourFloats __attribute__((vector_size(16)));
typedef int FourInts __attribute__((vector_size(16)));
typedef float EightFloats __attribute__((vector_size(32)));
typedef int EightInts __attribute__((vector_size(32)));

// The least of four or eight lanes, in whole-register steps (the lanes hold no
// NaN: the least is the same number in any order). Eight lanes come by reference:
// by value they would be passed as a 256-bit argument, whose convention changes
// with the AVX flag this file is not built with.
inline __attribute__((always_inline)) float LeastLane(FourFloats v) {
  const FourFloats a = __builtin_shufflevector(v, v, 2, 3, 0, 1);
  v = a < v ? a : v;
  const FourFloats b = __builtin_shufflevector(v, v, 1, 0, 3, 2);
  v = b < v ? b : v;
  return v[0];
}
inline __attribute__((always_inline)) float LeastLane(const EightFloats &v) {
  const FourFloats low = __builtin_shufflevector(v, v, 0, 1, 2, 3);
  const FourFloats high = __builtin_shufflevector(v, v, 4, 5, 6, 7);
  return LeastLane(high < low ? high : low);
}

// TwoClassGinis over the cuts from .. to - 1, a vector of cuts at a time, lowering *least
// to the lowest of them (screened below `above`, TwoClassGinis).
template <typename Floats, typename Ints, bool kScreened>
inline __attribute__((always_inline)) void TwoClassGiniLanes(const int *left0, const int *left,
                                                             int from, int to, const int *totals,
                                                             int n_rows, float above, float *gini,
                                                             float *least) {
  constexpr int W = sizeof(Floats) / sizeof(float);
  Floats N, zero, one, lowest, none, level;
  Ints rows, t0, t1;
  for (int lane = 0; lane < W; lane++) {
    N[lane] = static_cast<float>(n_rows);
    zero[lane] = 0.0f;
    one[lane] = 1.0f;
    lowest[lane] = kNoGini;
    none[lane] = kNoGini;
    level[lane] = above;
    rows[lane] = n_rows;
    t0[lane] = totals[0];
    t1[lane] = totals[1];
  }
  for (int k = from; k < to; k += W) {
    Ints l0, l;
    std::memcpy(&l0, left0 + k, sizeof l0);
    std::memcpy(&l, left + k, sizeof l);
    const Ints l1 = l - l0, r = rows - l, r0 = t0 - l0, r1 = t1 - l1;
    const Floats g = __builtin_convertvector(l, Floats), h = __builtin_convertvector(r, Floats);
    if (kScreened) {
      // The exact Gini 2 (l0 l1 b + r0 r1 a) / (a b n) (ExactTwoClassGini) lies
      // above a level exactly when l0 l1 b + r0 r1 a lies above level / 2 n a b
      // (`above` a b), told by products alone: the divisions below are what
      // these cuts cost, and a cut that cannot reach the level cannot win.
      const Floats a = l == 0 ? one : g, b = r == 0 ? one : h;
      const Floats x0 = __builtin_convertvector(l0, Floats);
      const Floats x1 = __builtin_convertvector(l1, Floats);
      const Floats y0 = __builtin_convertvector(r0, Floats);
      const Floats y1 = __builtin_convertvector(r1, Floats);
      const Ints may_win = (x0 * x1) * b + (y0 * y1) * a <= level * (a * b);
      // Whether any lane may, in a few whole-register steps (lane by lane
      // would branch on each).
      unsigned long long half[W / 2];
      std::memcpy(half, &may_win, sizeof half);
      unsigned long long any = 0;
      for (int q = 0; q < W / 2; q++) any |= half[q];
      if (any == 0) {
        std::memcpy(gini + k, &none, sizeof none);
        continue;
      }
    }
    const Floats p0 = __builtin_convertvector(l0, Floats) / g;
    const Floats p1 = __builtin_convertvector(l1, Floats) / g;
    const Floats q0 = __builtin_convertvector(r0, Floats) / h;
    const Floats q1 = __builtin_convertvector(r1, Floats) / h;
    const Floats left_term = (g / N) * (one - (p0 * p0 + p1 * p1));
    const Floats right_term = (h / N) * (one - (q0 * q0 + q1 * q1));
    // An empty side adds nothing; 0 + x is x for these terms (never -0).
    const Floats sum = (l == 0 ? zero : left_term) + (r == 0 ? zero : right_term);
    std::memcpy(gini + k, &sum, sizeof sum);
    lowest = sum < lowest ? sum : lowest;
  }
  const float at_least = LeastLane(lowest);
  *least = at_least < *least ? at_least : *least;
}

// The Gini values of SplitGini for two classes at m cuts, cut k leaving left[k]
// rows left of which left0[k] of the first class, several cuts at a time: the
// same single-precision steps lane by lane, so the same numbers (no step fused).
// Both arrays are padded to a multiple of four. Returns the lowest of them,
// padding included: the lowest of the same numbers. With a bound below 1 (the
// Gini to beat) and rf_ginis_screened_by_products, a vector of cuts whose exact
// Ginis all lie more than kGiniRounding above the bound is given kNoGini instead:
// their computed Ginis lie above the bound, so wherever the lowest lies below it,
// it and the cuts reaching it are the same.
__attribute__((target_clones("avx2", "default"))) float TwoClassGinis(const int *left0,
                                                                      const int *left, int m,
                                                                      const int *totals, int n_rows,
                                                                      float *gini,
                                                                      float bound = kNoGini) {
  float least = kNoGini;
  // The level is taken a little higher again for the rounding of the products
  // (a few single-precision steps, under 1e-6 of a Gini of at most 1); 0: no
  // screen.
  float above = 0.0f;
  if (rf_ginis_screened_by_products && bound < 1.0f)
    above = static_cast<float>((static_cast<double>(bound) + kGiniRounding + 1e-6) * 0.5 * n_rows);
  const int wide = m / 8 * 8;
  // Two loops, so that the unscreened one (many cuts at once over the entries)
  // keeps its registers to itself.
  if (above > 0.0f) {
    TwoClassGiniLanes<EightFloats, EightInts, true>(left0, left, 0, wide, totals, n_rows, above,
                                                    gini, &least);
    TwoClassGiniLanes<FourFloats, FourInts, true>(left0, left, wide, m, totals, n_rows, above,
                                                  gini, &least);
    return least;
  }
  TwoClassGiniLanes<EightFloats, EightInts, false>(left0, left, 0, wide, totals, n_rows, above,
                                                   gini, &least);
  TwoClassGiniLanes<FourFloats, FourInts, false>(left0, left, wide, m, totals, n_rows, above, gini,
                                                 &least);
  return least;
}

// The lowest (Gini, position) of a candidate from its m groups of equal values
// in G, ascending (their class counts, or with `summed` and two classes the rows
// left of each one's cut), and from the node's NaN rows when it holds some
// (has_nan), whose Gini is nan_gini: the Gini of every row that of splitting
// below its value, the lowest Gini at the first position holding it, as
// calculate_best_data_split visits them. first_of(k) gives the first position of
// group k (k = -1: of the NaN rows); it is asked only when the lowest Gini is
// below `bound` (*best_position is INT_MAX otherwise).
template <int kValues, typename FirstOf>
void ScoreGroups(RFGrower &G, int m, bool summed, bool has_nan, int n, int n_values, float nan_gini,
                 float bound, FirstOf first_of, float *best_gini, int *best_position) {
  const int V = kValues > 0 ? kValues : n_values;
  const int *group_counts = G.group_counts.data();
  float *gini = G.gini.data();
  float lowest = kNoGini;
  // Two classes: four cuts at a time, save for a few groups of counts.
  if (kValues == 2 && (summed || m > 3)) {
    // Cut k leaves the groups before k left.
    int *left0 = G.left0.data(), *left = G.left_rows.data();
    if (!summed) {
      int sum0 = 0, sum = 0;
      for (int k = 0; k < m; k++) {
        left0[k] = sum0;
        left[k] = sum;
        sum0 += group_counts[2 * k];
        sum += group_counts[2 * k] + group_counts[2 * k + 1];
      }
    }
    for (int k = m; k % 4; k++) left0[k] = left[k] = 0;
    // The padding's cuts leave no row left, as the first group's does: the
    // same Gini.
    lowest = TwoClassGinis(left0, left, m, G.totals.data(), n, gini, bound);
  } else {
    int *left = G.left.data();
    for (int c = 0; c < V; c++) left[c] = 0;
    int left_count = 0;
    for (int k = 0; k < m; k++) {
      gini[k] = SplitGini(left, G.totals.data(), V, n, left_count);
      if (gini[k] < lowest) lowest = gini[k];
      for (int c = 0; c < V; c++) {
        left[c] += group_counts[k * V + c];
        left_count += group_counts[k * V + c];
      }
    }
  }
  const float best = has_nan && nan_gini < lowest ? nan_gini : lowest;
  *best_gini = best;
  *best_position = INT_MAX;
  if (!(best < bound)) return;
  int at = INT_MAX;
  for (int k = 0; k < m; k++)
    if (gini[k] == best) at = std::min(at, first_of(k));
  if (has_nan && nan_gini == best) at = std::min(at, first_of(-1));
  *best_position = at;
}

// The groups of equal ranks of a two-class node of few rows (n, in `ids`) for
// ScoreGroups, summed: per group its rank (group_rank) and the rows left of its
// cut (left0 of the first class, left_rows all), in ascending order of rank, and
// *first_nan the first position of a NaN row (rank U; -1: none). Without a
// branch on each rank: a row's group is the number of present ranks below its
// own (per word a base, word_base, and the bits below it in its word), its pair
// added to its group's entry of `pairs` (zero between uses, as `present`).
// Returns the number of groups.
template <typename RankAt>
inline __attribute__((always_inline)) int CountSmallGroupsOf(
    RankAt rank_at, const unsigned long long *row_pair, int n, int U,
    unsigned long long *present, int *word_base, unsigned long long *pairs, int *group_rank,
    int *left0, int *left_rows, int *first_nan) {
  for (int p = 0; p < n; p++) {
    const unsigned r = rank_at(p);
    present[r >> 6] |= 1ULL << (r & 63);
  }
  const int last = U >> 6;
  *first_nan = -1;
  if (present[last] >> (U & 63) & 1) {
    int p = 0;
    while (rank_at(p) != static_cast<unsigned>(U)) p++;
    *first_nan = p;
    present[last] &= ~(1ULL << (U & 63));
  }
  int m = 0;
  for (int w = 0; w <= last; w++) {
    word_base[w] = m;
    m += __builtin_popcountll(present[w]);
  }
  // NaN rows fall in group m, left out.
  for (int p = 0; p < n; p++) {
    const unsigned r = rank_at(p);
    const int g = word_base[r >> 6] + __builtin_popcountll(present[r >> 6] & ((1ULL << (r & 63)) - 1));
    pairs[g] += row_pair[p];
    group_rank[g] = static_cast<int>(r);
  }
  unsigned long long left = 0;
  for (int g = 0; g < m; g++) {
    const int before0 = static_cast<int>(left & 0xffffffffULL);
    left0[g] = before0;
    left_rows[g] = before0 + static_cast<int>(left >> 32);
    left += pairs[g];
    pairs[g] = 0;
  }
  pairs[m] = 0;
  for (int w = 0; w <= last; w++) present[w] = 0;
  return m;
}

__attribute__((target_clones("popcnt", "default"))) int CountSmallGroups(
    const int *rank, const int *ids, const unsigned long long *row_pair, int n, int U,
    unsigned long long *present, int *word_base, unsigned long long *pairs, int *group_rank,
    int *left0, int *left_rows, int *first_nan) {
  const unsigned *ranks = reinterpret_cast<const unsigned *>(rank);
  return CountSmallGroupsOf([&](int p) { return ranks[ids[p]]; }, row_pair, n, U, present,
                            word_base, pairs, group_rank, left0, left_rows, first_nan);
}

// CountSmallGroups over the ranks laid out by row: a node's rows hold every
// candidate's rank in a few lines, read for all its candidates, where each
// candidate's column would be read at a line a row.
// The ranks are gathered once into `gathered` (n entries), which both passes read.
__attribute__((target_clones("popcnt", "default"))) int CountSmallGroupsByRow(
    const uint16_t *rank, size_t stride, const int *ids, const unsigned long long *row_pair,
    int n, int U, unsigned long long *present, int *word_base, unsigned long long *pairs,
    int *group_rank, int *left0, int *left_rows, int *first_nan, unsigned *gathered) {
  for (int p = 0; p < n; p++) gathered[p] = rank[static_cast<size_t>(ids[p]) * stride];
  return CountSmallGroupsOf([&](int p) { return gathered[p]; }, row_pair, n, U, present,
                            word_base, pairs, group_rank, left0, left_rows, first_nan);
}

// Second-class rows' keys in CountRowsBelow lie this far above their ranks,
// above every rank, so that one comparison with a row's rank counts the first
// class's rows below it and another, shifted by as much, all rows below it plus
// the first class's rows: ranks below it fit 16 signed bits.
constexpr int kBelowKeyShift = 1 << 14;

typedef short SixteenShorts __attribute__((vector_size(32)));
typedef unsigned short SixteenUnsignedShorts __attribute__((vector_size(32)));
typedef int EightWideInts __attribute__((vector_size(32)));
typedef int SixteenInts __attribute__((vector_size(64)));

// The ranks of the n rows in `ids` of every one of K candidate features, from
// the ranks laid out by row (F a row): candidate k's in ranks[k * stride ..],
// as shorts (read as such only where they fit), zero up to stride (a multiple
// of 16). Row by row, each row's few lines read once for all candidates.
__attribute__((target_clones("avx2", "default"))) void GatherCandidateRanks(
    const uint16_t *__restrict row_rank, int F, const int *__restrict ids, int n,
    const int *__restrict candidates, int K, int stride, short *__restrict ranks) {
  for (int p = 0; p < n; p++) {
    const uint16_t *row = row_rank + static_cast<size_t>(ids[p]) * F;
    short *at = ranks + p;
    for (int k = 0; k < K; k++)
      at[static_cast<size_t>(k) * stride] = static_cast<short>(row[candidates[k]]);
  }
  for (int k = 0; k < K; k++)
    for (int p = n; p < stride; p++) ranks[static_cast<size_t>(k) * stride + p] = 0;
}

// The rows below each of the rows of `rank` (16 of them a vector, kVectors
// vectors) among the n rows of `key` (each key twice in 32 bits): the first
// class's (-*below0) and the second's plus the first class's count (-*below1),
// one pass over the keys for all the vectors, held in registers.
template <int kVectors>
inline __attribute__((always_inline)) void CountBelowVectors(const short *rank,
                                                             const unsigned *key, int n,
                                                             short *below0, short *below1) {
  SixteenShorts at[kVectors], less0[kVectors], less1[kVectors];
  SixteenShorts shift;
  for (int lane = 0; lane < 16; lane++) shift[lane] = static_cast<short>(kBelowKeyShift);
#pragma GCC unroll 4
  for (int k = 0; k < kVectors; k++) {
    std::memcpy(&at[k], rank + 16 * k, sizeof at[k]);
    less0[k] = SixteenShorts{};
    less1[k] = SixteenShorts{};
  }
  for (int q = 0; q < n; q++) {
    // A 32-bit broadcast from memory takes no shuffle.
    const SixteenShorts b =
        reinterpret_cast<SixteenShorts>(EightWideInts{} + static_cast<int>(key[q]));
    const SixteenShorts c = b - shift;
#pragma GCC unroll 4
    for (int k = 0; k < kVectors; k++) {
      less0[k] += at[k] > b;
      less1[k] += at[k] > c;
    }
  }
#pragma GCC unroll 4
  for (int k = 0; k < kVectors; k++) {
    std::memcpy(below0 + 16 * k, &less0[k], sizeof less0[k]);
    std::memcpy(below1 + 16 * k, &less1[k], sizeof less1[k]);
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
// CountBelowVectors over 32 lanes a register: kWide 512-bit vectors (two of 16
// rows each) and, with kHalf, one of 16 more in a 256-bit register, the same
// counts. A rank above a key is told by the sign of the key less the rank,
// shifted over its lane (-1 or 0): three plain steps, which 512-bit registers
// take at a higher rate than a comparison into a mask and its masked add. No
// difference overflows: ranks lie in [0, kBelowKeyShift), keys in
// [0, 2 kBelowKeyShift), and keys less kBelowKeyShift in [-kBelowKeyShift,
// kBelowKeyShift). Called only from code built for 512-bit vectors.
#define RF_WIDE_TARGET target("avx512f,avx512bw,avx512vl")
template <int kWide, bool kHalf>
inline __attribute__((always_inline, RF_WIDE_TARGET)) void CountBelowWideVectors(
    const short *rank, const unsigned *key, int n, short *below0, short *below1) {
  constexpr int kRegisters = kWide > 0 ? kWide : 1;
  __m512i at[kRegisters], less0[kRegisters], less1[kRegisters];
  __m256i half_at = _mm256_setzero_si256(), half0 = _mm256_setzero_si256(),
          half1 = _mm256_setzero_si256();
  const __m512i shift = _mm512_set1_epi16(static_cast<short>(kBelowKeyShift));
  const __m256i half_shift = _mm256_set1_epi16(static_cast<short>(kBelowKeyShift));
#pragma GCC unroll 4
  for (int k = 0; k < kWide; k++) {
    at[k] = _mm512_loadu_si512(rank + 32 * k);
    less0[k] = _mm512_setzero_si512();
    less1[k] = _mm512_setzero_si512();
  }
  if constexpr (kHalf)
    half_at = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(rank + 32 * kWide));
  for (int q = 0; q < n; q++) {
    const __m512i b = _mm512_set1_epi32(static_cast<int>(key[q]));
    const __m512i c = _mm512_sub_epi16(b, shift);
#pragma GCC unroll 4
    for (int k = 0; k < kWide; k++) {
      less0[k] = _mm512_add_epi16(less0[k], _mm512_srai_epi16(_mm512_sub_epi16(b, at[k]), 15));
      less1[k] = _mm512_add_epi16(less1[k], _mm512_srai_epi16(_mm512_sub_epi16(c, at[k]), 15));
    }
    if constexpr (kHalf) {
      const __m256i hb = _mm256_set1_epi32(static_cast<int>(key[q]));
      const __m256i hc = _mm256_sub_epi16(hb, half_shift);
      half0 = _mm256_add_epi16(half0, _mm256_cmpgt_epi16(half_at, hb));
      half1 = _mm256_add_epi16(half1, _mm256_cmpgt_epi16(half_at, hc));
    }
  }
#pragma GCC unroll 4
  for (int k = 0; k < kWide; k++) {
    _mm512_storeu_si512(below0 + 32 * k, less0[k]);
    _mm512_storeu_si512(below1 + 32 * k, less1[k]);
  }
  if constexpr (kHalf) {
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(below0 + 32 * kWide), half0);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(below1 + 32 * kWide), half1);
  }
}

// The counts of CountRowsBelow's pass over its keys (`vectors` of 16 rows of
// `rank`) in 512-bit vectors: up to eight vectors a pass, two a register, an
// odd last one in a 256-bit register.
__attribute__((RF_WIDE_TARGET)) void CountBelowWide(const short *rank, const unsigned *key, int n,
                                                    int vectors, short *below0, short *below1) {
  for (int v = 0; v < vectors; v += 8) {
    const int left = vectors - v;
    short *b0 = below0 + 16 * v, *b1 = below1 + 16 * v;
    switch (left >= 8 ? 8 : left) {
      case 8:
        CountBelowWideVectors<4, false>(rank + 16 * v, key, n, b0, b1);
        break;
      case 7:
        CountBelowWideVectors<3, true>(rank + 16 * v, key, n, b0, b1);
        break;
      case 6:
        CountBelowWideVectors<3, false>(rank + 16 * v, key, n, b0, b1);
        break;
      case 5:
        CountBelowWideVectors<2, true>(rank + 16 * v, key, n, b0, b1);
        break;
      case 4:
        CountBelowWideVectors<2, false>(rank + 16 * v, key, n, b0, b1);
        break;
      case 3:
        CountBelowWideVectors<1, true>(rank + 16 * v, key, n, b0, b1);
        break;
      case 2:
        CountBelowWideVectors<1, false>(rank + 16 * v, key, n, b0, b1);
        break;
      default:
        CountBelowWideVectors<0, true>(rank + 16 * v, key, n, b0, b1);
        break;
    }
  }
}
#endif

// The cuts of a two-class node of few rows (n < kGiniBlockedRows, n0 of the
// first class) over a candidate without NaN values whose ranks (`rank`, padded
// to a multiple of 16) lie below kBelowKeyShift, one cut per row in row order:
// below its rank, left0[p] rows of the first class and left_rows[p] in all left
// of it (both written up to the padding), each plus base0, respectively
// base_rows. Rows of one rank give one group's cut once each, so the lowest
// Gini is that of the node's groups, and the first row giving it the first
// position of its groups' first rows, with no present bits, word bases or
// lookups of positions: each row's rank is compared with every other's, sixteen
// at once. shift: per row kBelowKeyShift for the second class, else 0 (padded
// alike); scratch: 6 padded shorts. kWide: 512-bit vectors where the CPU has them.
template <bool kWide>
inline __attribute__((always_inline)) void CountRowsBelowIn(
    const short *__restrict rank, const short *__restrict shift, int n, int n0, int base0,
    int base_rows, int *__restrict left0, int *__restrict left_rows, short *__restrict scratch) {
  const int vectors = (n + 15) >> 4;
  const int padded = vectors << 4;
  unsigned *key = reinterpret_cast<unsigned *>(scratch);
  short *below0 = scratch + 2 * padded, *below1 = below0 + padded;
  for (int v = 0; v < vectors; v++) {
    SixteenShorts r, s;
    std::memcpy(&r, rank + 16 * v, sizeof r);
    std::memcpy(&s, shift + 16 * v, sizeof s);
    // Lanes past n may hold any shorts (the next block's or earlier ones): their
    // sums, added unsigned, wrap, and no cut is taken from those lanes.
    const SixteenShorts k = reinterpret_cast<SixteenShorts>(
        reinterpret_cast<SixteenUnsignedShorts>(r) + reinterpret_cast<SixteenUnsignedShorts>(s));
    const SixteenShorts low = __builtin_shufflevector(k, k, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                                      6, 7, 7);
    const SixteenShorts high = __builtin_shufflevector(k, k, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12,
                                                       13, 13, 14, 14, 15, 15);
    std::memcpy(key + 16 * v, &low, sizeof low);
    std::memcpy(key + 16 * v + 8, &high, sizeof high);
  }
#if defined(__x86_64__) && defined(__GNUC__)
  if constexpr (kWide) {
    CountBelowWide(rank, key, n, vectors, below0, below1);
  } else
#endif
  {
    // Up to four vectors a pass: their counts and the keys stay in registers.
    for (int v = 0; v < vectors; v += 4) {
      const int left = vectors - v;
      if (left >= 4)
        CountBelowVectors<4>(rank + 16 * v, key, n, below0 + 16 * v, below1 + 16 * v);
      else if (left == 3)
        CountBelowVectors<3>(rank + 16 * v, key, n, below0 + 16 * v, below1 + 16 * v);
      else if (left == 2)
        CountBelowVectors<2>(rank + 16 * v, key, n, below0 + 16 * v, below1 + 16 * v);
      else
        CountBelowVectors<1>(rank + 16 * v, key, n, below0 + 16 * v, below1 + 16 * v);
    }
  }
  SixteenShorts first;
  for (int lane = 0; lane < 16; lane++) first[lane] = static_cast<short>(n0);
  SixteenInts at0, at_rows;
  for (int lane = 0; lane < 16; lane++) {
    at0[lane] = base0;
    at_rows[lane] = base_rows;
  }
  for (int v = 0; v < vectors; v++) {
    SixteenShorts less0, less1;
    std::memcpy(&less0, below0 + 16 * v, sizeof less0);
    std::memcpy(&less1, below1 + 16 * v, sizeof less1);
    const SixteenShorts l0 = -less0;
    const SixteenShorts all = l0 - less1 - first;
    const SixteenInts a = __builtin_convertvector(l0, SixteenInts) + at0;
    const SixteenInts b = __builtin_convertvector(all, SixteenInts) + at_rows;
    std::memcpy(left0 + 16 * v, &a, sizeof a);
    std::memcpy(left_rows + 16 * v, &b, sizeof b);
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((RF_WIDE_TARGET)) void CountRowsBelowAvx512(
    const short *__restrict rank, const short *__restrict shift, int n, int n0, int base0,
    int base_rows, int *__restrict left0, int *__restrict left_rows, short *__restrict scratch) {
  CountRowsBelowIn<true>(rank, shift, n, n0, base0, base_rows, left0, left_rows, scratch);
}
#endif

__attribute__((target_clones("avx2", "default"))) void CountRowsBelowNarrow(
    const short *__restrict rank, const short *__restrict shift, int n, int n0, int base0,
    int base_rows, int *__restrict left0, int *__restrict left_rows, short *__restrict scratch) {
  CountRowsBelowIn<false>(rank, shift, n, n0, base0, base_rows, left0, left_rows, scratch);
}

void CountRowsBelow(const short *rank, const short *shift, int n, int n0, int base0, int base_rows,
                    int *left0, int *left_rows, short *scratch) {
#if defined(__x86_64__) && defined(__GNUC__)
  // Twice the lanes a step, where 512-bit vectors run at full rate (Zen 4 on).
  static const bool wide = (__builtin_cpu_init(), __builtin_cpu_supports("avx512bw") &&
                                                      __builtin_cpu_supports("avx512vl"));
  if (wide && rf_rows_below_in_512_bits)
    return CountRowsBelowAvx512(rank, shift, n, n0, base0, base_rows, left0, left_rows, scratch);
#endif
  CountRowsBelowNarrow(rank, shift, n, n0, base0, base_rows, left0, left_rows, scratch);
}

// The lowest (Gini, position) of a candidate over the node's rows (n of them, in
// `ids`), the Gini of every row that of splitting below its value: the search of
// calculate_best_data_split, from the rows counted per rank. The node's values
// are listed as groups in ascending order, each with its first position and class
// counts, then scored.
template <int kValues>
void ScoreRankedCandidate(RFGrower &G, const int *ids, int n, int f, int n_values, float nan_gini,
                          float bound, float *best_gini, int *best_position,
                          std::vector<int> *tied = nullptr, const short *gathered = nullptr) {
  const int V = kValues > 0 ? kValues : n_values;
  const int U = G.ix->n_distinct[f];
  const int *rank = G.ix->rank + static_cast<size_t>(f) * G.ix->n_rows;
  const int *row_class = G.row_class.data();
  int *group_first = G.group_first.data(), *group_counts = G.group_counts.data();
  int first_nan = -1, m = 0, left_sum0 = 0, left_sum = 0;
  bool summed = false, counted = false;
  const int words = (U + 63) >> 6;
  // Counted per rank, the groups' first positions are looked up only when the
  // candidate can win: the first row of the group's rank (group_rank).
  int *group_rank = G.group_rank.data();
  // gathered (or NULL): the candidate's ranks of the node's rows
  // (GatherCandidateRanks), then one cut per row (CountRowsBelow): a cut's
  // position is its row's.
  bool by_row = false;
  if (kValues == 2 && gathered && !G.ix->has_nan[f] && U <= kBelowKeyShift) {
    by_row = true;
    summed = true;
    m = n;
    const int padded = (n + 15) & ~15;
    const short *shift = G.listed.below.data();
    short *scratch = G.listed.below.data() + padded;
    CountRowsBelow(gathered, shift, n, G.totals[0], 0, 0, G.left0.data(), G.left_rows.data(),
                   scratch);
  } else if (words <= 2 * n + 8 && kValues == 2 && !G.pairs.empty()) {
    // Both classes counted in one add a row, NaN rows at rank U, found only when
    // there are some.
    counted = true;
    summed = true;
    // Nodes of many rows pass over blocks of cuts that cannot win.
    const bool blocked = n >= kGiniBlockedRows;
    unsigned long long *pairs = G.pairs.data(), *present = G.present.data();
    unsigned long long *sums = blocked ? G.word_sums.data() : nullptr;
    if (!blocked) {
      if (G.listed.word_base.size() < static_cast<size_t>(words + 1))
        G.listed.word_base.resize(words + 1);
      if (G.ix->row_rank)
        m = CountSmallGroupsByRow(G.ix->row_rank + f, G.ix->n_features, ids, G.row_pair.data(), n,
                                  U, present, G.listed.word_base.data(), pairs, group_rank,
                                  G.left0.data(), G.left_rows.data(), &first_nan,
                                  reinterpret_cast<unsigned *>(G.spare.data()));
      else
        m = CountSmallGroups(rank, ids, G.row_pair.data(), n, U, present,
                             G.listed.word_base.data(), pairs, group_rank, G.left0.data(),
                             G.left_rows.data(), &first_nan);
    } else {
    GatherPairSums(rank, ids, G.row_pair.data(), n, pairs, sums);
    if (pairs[U] != 0) {
      first_nan = 0;
      while (rank[ids[first_nan]] != U) first_nan++;
    }
    sums[U >> 6] -= pairs[U];
    pairs[U] = 0;
    unsigned long long left = 0;
    auto take = [&](int r) {
      group_rank[m] = r;
      // The rows before the group, left of its cut, as TwoClassGinis reads them.
      const int before0 = static_cast<int>(left & 0xffffffffULL);
      G.left0[m] = before0;
      G.left_rows[m] = before0 + static_cast<int>(left >> 32);
      left += pairs[r];
      pairs[r] = 0;
      m++;
    };
    TakeBoundedBlocks(G, words, n, bound, &left, take);
    }
  } else if (words <= 2 * n + 8) {
    counted = true;
    int *histogram = G.histogram.data();
    unsigned long long *present = G.present.data();
    for (int p = 0; p < n; p++) {
      const int r = rank[ids[p]];
      if (r == U) {
        if (first_nan < 0) first_nan = p;
        continue;
      }
      present[r >> 6] |= 1ULL << (r & 63);
      histogram[static_cast<long>(r) * V + row_class[p]]++;
    }
    summed = kValues == 2;
    TakePresentRanks(present, words, [&](int r) {
      group_rank[m] = r;
      int *h = histogram + static_cast<long>(r) * V;
      if (kValues == 2) {
        // The rows before the group, left of its cut, as TwoClassGinis reads them.
        G.left0[m] = left_sum0;
        G.left_rows[m] = left_sum;
        left_sum0 += h[0];
        left_sum += h[0] + h[1];
        h[0] = h[1] = 0;
        m++;
        return;
      }
      for (int c = 0; c < V; c++) {
        group_counts[m * V + c] = h[c];
        h[c] = 0;
      }
      m++;
    });
  } else {
    // Few rows of a feature of many values: their ranks sorted with their positions.
    uint64_t *keys = G.keys.data();
    int k_end = 0;
    for (int p = 0; p < n; p++) {
      const int r = rank[ids[p]];
      if (r == U) {
        if (first_nan < 0) first_nan = p;
        continue;
      }
      keys[k_end++] = static_cast<uint64_t>(r) << 32 | static_cast<uint32_t>(p);
    }
    std::sort(keys, keys + k_end);
    for (int k = 0; k < k_end;) {
      const uint64_t r = keys[k] >> 32;
      group_first[m] = static_cast<int>(keys[k] & 0xffffffffu);
      for (int c = 0; c < V; c++) group_counts[m * V + c] = 0;
      for (; k < k_end && keys[k] >> 32 == r; k++)
        group_counts[m * V + row_class[keys[k] & 0xffffffffu]]++;
      m++;
    }
  }
  // tied (or NULL) collects the ranks of the groups asked for (the lowest Gini's).
  auto first_of = [&](int k) {
    if (k < 0) {
      if (tied) tied->push_back(U);
      return first_nan;
    }
    if (by_row) return k;
    int p = 0;
    if (!counted)
      p = group_first[k];
    else
      while (rank[ids[p]] != group_rank[k]) p++;
    if (tied) tied->push_back(rank[ids[p]]);
    return p;
  };
  ScoreGroups<kValues>(G, m, summed, first_nan >= 0, n, n_values, nan_gini, bound, first_of,
                       best_gini, best_position);
}

// Adds each of the n listed rows' pair (GatherPairRanks) to the sums of its rank's
// word of 64 ranks.
void GatherWordSums(const int *rank, const int *instance, const unsigned long long *pair, int n,
                    unsigned long long *__restrict sums) {
  ForRowRanks(rank, instance, pair, n,
              [&](unsigned r, unsigned long long k) { sums[r >> 6] += k; });
}

// Adds the pairs of the n listed rows to their ranks' entries of a packed
// histogram where their word is open (open: all bits set per word, else 0):
// the entries of the other words stay as they are.
void GatherOpenPairs(const int *rank, const int *instance, const unsigned long long *pair, int n,
                     const unsigned long long *__restrict open,
                     unsigned long long *__restrict pairs) {
  ForRowRanks(rank, instance, pair, n,
              [&](unsigned r, unsigned long long k) { pairs[r] += k & open[r >> 6]; });
}

// GatherWordSums of the n rows (instance: their instances, pair their pairs) for
// the four features `four` of the index at once, into their words of `sums`.
void GatherFourWordSums(const RFIndex &ix, const int *four, const int *__restrict instance,
                        const unsigned long long *__restrict pair, int n,
                        unsigned long long *sums) {
  // Ranks are never negative: unsigned, they index without widening.
  const unsigned *ranks = reinterpret_cast<const unsigned *>(ix.rank);
  const unsigned *a = ranks + static_cast<size_t>(four[0]) * ix.n_rows;
  const unsigned *b = ranks + static_cast<size_t>(four[1]) * ix.n_rows;
  const unsigned *c = ranks + static_cast<size_t>(four[2]) * ix.n_rows;
  const unsigned *d = ranks + static_cast<size_t>(four[3]) * ix.n_rows;
  unsigned long long *sa = sums + static_cast<size_t>(four[0]) * ix.words;
  unsigned long long *sb = sums + static_cast<size_t>(four[1]) * ix.words;
  unsigned long long *sc = sums + static_cast<size_t>(four[2]) * ix.words;
  unsigned long long *sd = sums + static_cast<size_t>(four[3]) * ix.words;
  for (int i = 0; i < n; i++) {
    const int r = instance[i];
    const unsigned long long k = pair[i];
    sa[a[r] >> 6] += k;
    sb[b[r] >> 6] += k;
    sc[c[r] >> 6] += k;
    sd[d[r] >> 6] += k;
  }
}

// The word sums of the n rows in `ids` from the ranks laid out by row (ix.row_rank
// set), into sums (ix.words per feature): a row's ranks lie in a few lines read
// once, where the columns would give a line a feature. Features with NaN values
// are counted too (their words are never read), without a branch.
void RowWordSums(const RFIndex &ix, const int *ids, int n, unsigned long long *sums) {
  const int F = ix.n_features, W = ix.words;
  std::fill(sums, sums + static_cast<size_t>(W) * F, 0ULL);
  for (int p = 0; p < n; p++) {
    const uint16_t *row = ix.row_rank + static_cast<size_t>(ids[p]) * F;
    const unsigned long long k = ix.global_pair[ids[p]];
    unsigned long long *feature = sums;
    for (int f = 0; f < F; f++, feature += W) feature[row[f] >> 6] += k;
  }
}

// The class counts (global pairs) of the n rows in `ids` per word of 64 ranks of
// every feature without NaN values of a listed index, in sums (`words` words
// per feature); position_pair is scratch of n entries.
void WordSumsOf(const RFIndex &ix, const int *ids, int n, unsigned long long *position_pair,
                unsigned long long *sums) {
  if (ix.row_rank) {
    RowWordSums(ix, ids, n, sums);
    return;
  }
  for (int p = 0; p < n; p++) position_pair[p] = ix.global_pair[ids[p]];
  // Four features a pass over the rows where they can: each row's instance and
  // pair read once for the four, and four independent sums to add to.
  int four[4], held = 0;
  for (int f = 0; f < ix.n_features; f++) {
    if (ix.has_nan[f]) continue;
    unsigned long long *feature = sums + static_cast<size_t>(f) * ix.words;
    std::fill(feature, feature + ((ix.n_distinct[f] + 63) >> 6), 0ULL);
    if (rf_word_sums_four_features) {
      four[held++] = f;
      if (held == 4) {
        GatherFourWordSums(ix, four, ids, position_pair, n, sums);
        held = 0;
      }
      continue;
    }
    GatherWordSums(ix.rank + static_cast<size_t>(f) * ix.n_rows, ids, position_pair, n, feature);
  }
  for (int k = 0; k < held; k++)
    GatherWordSums(ix.rank + static_cast<size_t>(four[k]) * ix.n_rows, ids, position_pair, n,
                   sums + static_cast<size_t>(four[k]) * ix.words);
}

// The word sums table of depth `depth`, `which` of two, of any content: kept by
// the thread from tree to tree.
unsigned long long *ListedSlot(RFGrower &G, int depth, int which) {
  thread_local std::vector<std::vector<unsigned long long>> slots;
  const size_t k = 2 * static_cast<size_t>(depth) + which;
  const size_t table = static_cast<size_t>(G.ix->words) * G.ix->n_features;
  if (slots.size() <= k) slots.resize(k + 1);
  if (slots[k].size() != table) slots[k].assign(table, 0);
  return slots[k].data();
}

// larger = parent - smaller over n words; larger may be parent itself (each step
// loads both words before it stores).
__attribute__((target_clones("avx2", "default"))) void SubtractWords(
    const unsigned long long *parent, const unsigned long long *__restrict smaller, int n,
    unsigned long long *larger) {
  typedef unsigned long long Four __attribute__((vector_size(32), may_alias, aligned(8)));
  int w = 0;
  for (; w + 4 <= n; w += 4) {
    Four a, b;
    std::memcpy(&a, parent + w, sizeof a);
    std::memcpy(&b, smaller + w, sizeof b);
    const Four c = a - b;
    std::memcpy(larger + w, &c, sizeof c);
  }
  for (; w < n; w++) larger[w] = parent[w] - smaller[w];
}

// The word sums of a node's children (left rows ids[0 .. L - 1], right the R
// after them) from the node's (parent): the smaller child's rows are counted,
// the larger child's sums are the parent's less those.
void ChildWordSums(RFGrower &G, const int *ids, int L, int R, const unsigned long long *parent,
                   unsigned long long *left, unsigned long long *right) {
  const RFIndex &ix = *G.ix;
  const bool left_smaller = L <= R;
  unsigned long long *smaller = left_smaller ? left : right, *larger = left_smaller ? right : left;
  if (G.listed.position_pair.size() < static_cast<size_t>(L + R))
    G.listed.position_pair.resize(L + R);
  WordSumsOf(ix, left_smaller ? ids : ids + L, left_smaller ? L : R, G.listed.position_pair.data(),
             smaller);
  // Words past a feature's own, and features with NaN values, hold what they
  // may: they are never read.
  SubtractWords(parent, smaller, ix.words * ix.n_features, larger);
}

// The word sums of a node's children when the node's own table may be written
// (`parent`, not needed once its split is found) and the ranks lie by row: the
// larger child's table is the parent's, from which the smaller child's rows are
// taken in place, or where the smaller child keeps a table of its own (smaller,
// else NULL; a child of many rows), that table once counted. The same sums as
// ChildWordSums, without clearing and subtracting whole tables for a smaller
// child of a few dozen rows, whose count costs no more. Returns the larger
// child's table (parent).
unsigned long long *ChildWordSumsInPlace(const RFIndex &ix, const int *smaller_ids, int n,
                                         unsigned long long *__restrict parent,
                                         unsigned long long *__restrict smaller) {
  const int F = ix.n_features, W = ix.words;
  if (smaller) {
    RowWordSums(ix, smaller_ids, n, smaller);
    SubtractWords(parent, smaller, W * F, parent);
    return parent;
  }
  for (int p = 0; p < n; p++) {
    const uint16_t *row = ix.row_rank + static_cast<size_t>(smaller_ids[p]) * F;
    const unsigned long long k = ix.global_pair[smaller_ids[p]];
    unsigned long long *from = parent;
    for (int f = 0; f < F; f++, from += W) from[row[f] >> 6] -= k;
  }
  return parent;
}

// A packed pair with its two classes' halves exchanged.
inline unsigned long long SwapPairHalves(unsigned long long x) { return x >> 32 | x << 32; }

// The cost of reading a row of the listed order, in rows of a node counted per
// rank, over eight (ScoreListedCandidate reads the listed rows of the open words
// when that is cheaper).
constexpr long kListedRowCost = 6;

// The most rows of a node an open block may hold for OpenRowCuts.
constexpr long kComparedBlockRows = 96;

// The lanes of a sixteen-lane step with `left` places still to go: all of them,
// or the first `left`.
inline __mmask16 LanesLeft(int left) {
  return left >= 16 ? static_cast<__mmask16>(0xffff)
                    : static_cast<__mmask16>((1u << static_cast<unsigned>(left)) - 1u);
}

// OpenRowCuts' pick of the node's rows whose 16-bit ranks (narrow, by row) lie in
// the open words (bits of open_words, all among the first 32), in node order:
// their positions in row[]
// and ranks in row_rank[], sixteen rows a step, the ranks gathered as the low
// halves of 32-bit words (the column block holds two more) and the picked lanes
// compressed and stored whole (row and row_rank have sixteen places of room past
// n). Returns how many are picked.
__attribute__((target("avx512f"))) int PickOpenRowsInLanes(const uint16_t *narrow, const int *ids,
                                                           int n, unsigned open_words,
                                                           int *row, int *row_rank) {
  const __m512i zero = _mm512_setzero_si512(), low_half = _mm512_set1_epi32(0xffff);
  const __m512i words = _mm512_set1_epi32(static_cast<int>(open_words));
  const __m512i one = _mm512_set1_epi32(1);
  const __m512i sixteen = _mm512_set1_epi32(16);
  __m512i position = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  int o = 0;
  for (int p = 0; p < n; p += 16) {
    const __mmask16 lanes = LanesLeft(n - p);
    const __m512i at = _mm512_maskz_loadu_epi32(lanes, ids + p);
    const __m512i r =
        _mm512_and_si512(_mm512_mask_i32gather_epi32(zero, lanes, at, narrow, 2), low_half);
    // The word's bit; a word past the first 32, closed, shifts every bit out.
    const __m512i bit =
        _mm512_maskz_srlv_epi32(0xffff, words, _mm512_maskz_srli_epi32(0xffff, r, 6));
    const __mmask16 open = _mm512_mask_test_epi32_mask(lanes, bit, one);
    _mm512_storeu_si512(row + o, _mm512_maskz_compress_epi32(open, position));
    _mm512_storeu_si512(row_rank + o, _mm512_maskz_compress_epi32(open, r));
    o += __builtin_popcount(open);
    position = _mm512_add_epi32(position, sixteen);
  }
  return o;
}

// The cuts of a two-class node's rows (n, in `ids`; ranks of feature f in
// `rank`, below kBelowKeyShift) in the open blocks of MarkOpenBlocks, each
// holding at most kComparedBlockRows of them, one cut per row: the rows of the
// open words picked out in node order, placed per open block, and in each block
// every row's rank compared with the others' (CountRowsBelow), left of a cut the
// rows before the block (before(b): its pairs, node classes) and the block's of
// lower ranks. Cut k's row is at position G.listed.open_position[k]; returns the
// number of cuts. The same Gini values as the groups of the open words, where
// equal ranks repeat a cut, with no histogram to gather and clear.
template <typename Before>
__attribute__((noinline)) int OpenRowCuts(RFGrower &G, const int *ids, int n, const int *rank,
                                          const uint16_t *narrow, const int *last_word,
                                          int blocks, Before before) {
  RFGrower::Listed &L = G.listed;
  const char *open_block = L.open_block.data();
  if (L.word_block.size() < G.present.size()) L.word_block.assign(G.present.size(), 0);
  if (L.open_row.size() < static_cast<size_t>(n + 16)) {
    L.open_row.resize(n + 16);
    L.open_rank.resize(n + 16);
    L.open_of.resize(n + 16);
    L.open_position.resize(n + 16);
    L.open_key.resize(2 * static_cast<size_t>(n + 16));
  }
  if (L.open_start.size() < static_cast<size_t>(blocks + 2)) {
    L.open_start.resize(blocks + 2);
    L.open_first.resize(blocks + 2);
    L.open_block_of.resize(blocks + 2);
  }
  if (G.left0.size() < static_cast<size_t>(n + 16)) {
    G.left0.resize(n + 16);
    G.left_rows.resize(n + 16);
  }
  if (L.below.size() < 6 * static_cast<size_t>(kComparedBlockRows + 16))
    L.below.resize(6 * static_cast<size_t>(kComparedBlockRows + 16));
  int *word_block = L.word_block.data();
  int *start = L.open_start.data(), *first = L.open_first.data();
  int *block_of = L.open_block_of.data();
  int open = 0;
  // The open words as bits, where the node's rows lie in the first 64 words
  // (the last block ends at the last word holding rows) and their 16-bit ranks
  // are at hand.
  unsigned long long open_words = 0;
  const bool in_bits =
      narrow && rf_open_rows_by_narrow_ranks && blocks > 0 && last_word[blocks - 1] < 64;
  for (int b = 0, w = 0; b < blocks; w = last_word[b++] + 1) {
    if (!open_block[b]) continue;
    block_of[++open] = b;
    for (int v = w; v <= last_word[b]; v++) word_block[v] = open;
    if (in_bits) open_words |= (~0ULL >> (63 - last_word[b] + w)) << w;
  }
  for (int k = 0; k <= open + 1; k++) start[k] = first[k] = 0;
  // The node's rows in open words, in node order, without a branch on each.
  int *row = L.open_row.data(), *row_rank = L.open_rank.data(), *of = L.open_of.data();
  const int *row_class = G.row_class.data();
  int o = 0;
  if (in_bits) {
    // The pass over all the node's rows waits on their ranks, a line apart for
    // most rows of a node: read from the 16-bit column, half as many lines, and
    // told by a bit held in a register; the few rows kept then look up their
    // blocks.
    static const bool wide = (__builtin_cpu_init(), __builtin_cpu_supports("avx512f"));
    if (wide && rf_open_rows_picked_in_lanes && open_words >> 32 == 0) {
      o = PickOpenRowsInLanes(narrow, ids, n, static_cast<unsigned>(open_words), row, row_rank);
    } else {
      for (int p = 0; p < n; p++) {
        const unsigned r = narrow[ids[p]];
        row[o] = p;
        row_rank[o] = static_cast<int>(r);
        o += static_cast<int>((open_words >> (r >> 6)) & 1);
      }
    }
    for (int j = 0; j < o; j++) {
      const int k = word_block[row_rank[j] >> 6];
      of[j] = k;
      start[k + 1]++;
      first[k] += row_class[row[j]] == 0;
    }
  } else {
    for (int p = 0; p < n; p++) {
      const int r = rank[ids[p]];
      const int k = word_block[r >> 6];
      row[o] = p;
      row_rank[o] = r;
      of[o] = k;
      o += k != 0;
    }
  }
  for (int b = 0, w = 0; b < blocks; w = last_word[b++] + 1)
    if (open_block[b])
      for (int v = w; v <= last_word[b]; v++) word_block[v] = 0;
  // Placed per open block (start: each block's first place), node order kept.
  if (!in_bits)
    for (int j = 0; j < o; j++) {
      start[of[j] + 1]++;
      first[of[j]] += row_class[row[j]] == 0;
    }
  for (int k = 1; k <= open + 1; k++) start[k] += start[k - 1];
  short *key = L.open_key.data(), *shift = key + n + 16;
  int *position = L.open_position.data();
  for (int j = 0; j < o; j++) {
    const int at = start[of[j]]++;
    key[at] = static_cast<short>(row_rank[j]);
    shift[at] = static_cast<short>(row_class[row[j]] != 0 ? kBelowKeyShift : 0);
    position[at] = row[j];
  }
  // start[k] is now block k's end, start[k - 1] its first place.
  for (int k = 1; k <= open; k++) {
    const int from = start[k - 1], count = start[k] - from;
    if (count == 0) continue;
    const unsigned long long left = before(block_of[k]);
    const int left0 = static_cast<int>(left & 0xffffffffULL);
    CountRowsBelow(key + from, shift + from, count, first[k], left0,
                   left0 + static_cast<int>(left >> 32), G.left0.data() + from,
                   G.left_rows.data() + from, L.below.data());
  }
  return o;
}

// The node's rows among the listed rows sorted_row[from .. end) kept in listed
// order as places[k] = rank * 2 + class bit (member: a row's node class + 1, 0
// outside the node), sixteen rows a step: the member bytes gathered as the low
// bytes of 32-bit words (in_node holds three bytes past the last row) and the kept
// lanes compressed and stored whole (places has sixteen ints of room past the
// node's rows). Returns how many are kept.
__attribute__((target("avx512f"))) int KeepListedRowsInLanes(const int *sorted_row,
                                                             const int *sorted_rank, int from,
                                                             int end, const unsigned char *member,
                                                             int *places) {
  const __m512i zero = _mm512_setzero_si512(), low_byte = _mm512_set1_epi32(0xff);
  int k = 0;
  for (int q = from; q < end; q += 16) {
    // The last step's lanes past `end` read nothing and keep nothing.
    const __mmask16 lanes = LanesLeft(end - q);
    const __m512i row = _mm512_maskz_loadu_epi32(lanes, sorted_row + q);
    const __m512i c =
        _mm512_and_si512(_mm512_mask_i32gather_epi32(zero, lanes, row, member, 1), low_byte);
    const __mmask16 held = _mm512_mask_test_epi32_mask(lanes, c, c);
    const __m512i rank = _mm512_maskz_loadu_epi32(lanes, sorted_rank + q);
    const __m512i place = _mm512_add_epi32(_mm512_add_epi32(rank, rank),
                                           _mm512_maskz_srli_epi32(0xffff, c, 1));
    _mm512_storeu_si512(places + k, _mm512_maskz_compress_epi32(held, place));
    k += __builtin_popcount(held);
  }
  return k;
}

// The rows of a tree that keeps its node's membership as bit planes: four 512-bit
// vectors a plane.
constexpr int kBitPlaneRows = 2048;

// Per 32-bit lane the bit of row `row` (below kBitPlaneRows) in the plane of four
// vectors p0 .. p3: its byte picked by vpermi2b from either pair of vectors (the
// index's low seven bits, its eighth choosing the pair), shifted down.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) inline __m512i PlaneBits(
    __m512i p0, __m512i p1, __m512i p2, __m512i p3, __m512i row) {
  const __m512i byte = _mm512_maskz_srli_epi32(0xffff, row, 3);
  const __m512i low = _mm512_permutex2var_epi8(p0, byte, p1);
  const __m512i high = _mm512_permutex2var_epi8(p2, byte, p3);
  const __m512i picked =
      _mm512_mask_blend_epi8(_mm512_test_epi8_mask(byte, _mm512_set1_epi32(0x80)), low, high);
  return _mm512_and_si512(
      _mm512_maskz_srlv_epi32(0xffff, _mm512_and_si512(picked, _mm512_set1_epi32(0xff)),
                              _mm512_and_si512(row, _mm512_set1_epi32(7))),
      _mm512_set1_epi32(1));
}

// KeepListedRowsInLanes with the node's rows and their class read from the bit
// planes (node_bits, class_bits: kBitPlaneRows bits each) held in registers,
// where the member bytes would be gathered: the same places, in the same order.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) int KeepListedRowsByBits(
    const int *sorted_row, const int *sorted_rank, int from, int end,
    const unsigned long long *node_bits, const unsigned long long *class_bits, int *places) {
  const __m512i n0 = _mm512_loadu_si512(node_bits), n1 = _mm512_loadu_si512(node_bits + 8),
                n2 = _mm512_loadu_si512(node_bits + 16), n3 = _mm512_loadu_si512(node_bits + 24);
  const __m512i c0 = _mm512_loadu_si512(class_bits), c1 = _mm512_loadu_si512(class_bits + 8),
                c2 = _mm512_loadu_si512(class_bits + 16), c3 = _mm512_loadu_si512(class_bits + 24);
  int k = 0;
  for (int q = from; q < end; q += 16) {
    // The last step's lanes past `end` read nothing and keep nothing.
    const __mmask16 lanes = LanesLeft(end - q);
    const __m512i row = _mm512_maskz_loadu_epi32(lanes, sorted_row + q);
    const __m512i held = PlaneBits(n0, n1, n2, n3, row);
    const __mmask16 kept = _mm512_mask_test_epi32_mask(lanes, held, held);
    const __m512i rank = _mm512_maskz_loadu_epi32(lanes, sorted_rank + q);
    const __m512i place =
        _mm512_add_epi32(_mm512_add_epi32(rank, rank), PlaneBits(c0, c1, c2, c3, row));
    _mm512_storeu_si512(places + k, _mm512_maskz_compress_epi32(kept, place));
    k += __builtin_popcount(kept);
  }
  return k;
}

// ScoreRankedCandidate over a node of a listed index whose word sums of feature
// f (global class pairs) are `sums`; the node's rows are marked with their node
// classes + 1 (in_node), `swapped` when the node's first class is the second
// class of the index. The blocks of TakeBoundedBlocks are formed from the
// sums and passed over alike; the ranks of the open blocks' words are then
// either read from the listed order, the node's rows among them, or counted from
// the node's rows with the other words' counts left out: the same groups.
void ScoreListedCandidate(RFGrower &G, const int *ids, int n, int f, const unsigned long long *sums,
                          bool swapped, float nan_gini, float bound, const FormedBlocks *formed,
                          float *best_gini, int *best_position) {
  const RFIndex &ix = *G.ix;
  const int U = ix.n_distinct[f], words = (U + 63) >> 6, N = ix.n_rows;
  const int *rank = ix.rank + static_cast<size_t>(f) * N;
  constexpr unsigned long long kLow = 0xffffffffULL;
  // The index's classes: the exact Gini is the same either way round.
  const int blocks = MarkOpenBlocks(G, sums, words, G.totals[swapped ? 1 : 0],
                                    G.totals[swapped ? 0 : 1], n, bound, formed);
  const unsigned long long *ends = formed ? formed->ends : G.block_ends.data();
  const int *last_word = formed ? formed->last_word : G.block_last_word.data();
  const char *open_block = G.listed.open_block.data();
  const int *word_start = ix.word_start + static_cast<size_t>(f) * (ix.words + 1);
  long listed_rows = 0;
  for (int b = 0, w = 0; b < blocks; w = last_word[b++] + 1)
    if (open_block[b]) listed_rows += word_start[last_word[b] + 1] - word_start[w];
  int *group_rank = G.group_rank.data(), *left0 = G.left0.data(), *left_rows = G.left_rows.data();
  int m = 0;
  // The pairs left of a block's first cut, in node classes.
  auto before = [&](int b) {
    const unsigned long long x = b > 0 ? ends[b - 1] : 0;
    return swapped ? SwapPairHalves(x) : x;
  };
  // Open blocks of few rows each have their cuts counted by comparing ranks
  // (OpenRowCuts), a cut's position its row's.
  bool compared = false;
  if (!(listed_rows * kListedRowCost < 8L * n) && rf_open_rows_by_comparison &&
      U <= kBelowKeyShift) {
    compared = true;
    unsigned long long from = 0;
    for (int b = 0; b < blocks; b++) {
      const unsigned long long x = ends[b] - from;
      if (open_block[b] &&
          static_cast<long>(x & kLow) + static_cast<long>(x >> 32) > kComparedBlockRows)
        compared = false;
      from = ends[b];
    }
  }
  if (compared) {
    m = OpenRowCuts(G, ids, n, rank,
                    G.ix->narrow_rank ? G.ix->narrow_rank + static_cast<size_t>(f) * N : nullptr,
                    last_word, blocks, before);
  } else if (listed_rows * kListedRowCost < 8L * n) {
    const int *sorted_row = ix.sorted_row + static_cast<size_t>(f) * N;
    const int *sorted_rank = ix.sorted_rank + static_cast<size_t>(f) * N;
    const unsigned char *member = G.listed.in_node.data();
    // The places of the node's rows among the block's listed rows (spare: the
    // block holds at most n of them), found without a branch on each row, which
    // come in no order.
    static const bool wide = (__builtin_cpu_init(), __builtin_cpu_supports("avx512f"));
    const bool in_lanes = rf_listed_rows_kept_with_ranks && rf_listed_rows_kept_in_lanes && wide;
    if (in_lanes && G.spare.size() < static_cast<size_t>(n) + 16) G.spare.resize(n + 16);
    int *places = G.spare.data();
    // A block's k listed rows, in rank order, as groups of equal rank: each
    // group's rank and the pairs left of it (row i's rank and class bit).
    auto GroupBlockRows = [&](int b, int k, auto rank_of, auto class_of) {
      unsigned long long left = before(b);
      int last = -1;
      for (int i = 0; i < k; i++) {
        const int r = rank_of(i);
        // Written for every row, kept for the first of a rank.
        group_rank[m] = r;
        const int l0 = static_cast<int>(left & kLow);
        left0[m] = l0;
        left_rows[m] = l0 + static_cast<int>(left >> 32);
        m += r != last;
        last = r;
        left += 1ULL << (32 * class_of(i));
      }
    };
    for (int b = 0, w = 0; b < blocks; w = last_word[b++] + 1) {
      if (!open_block[b]) continue;
      const int end = word_start[last_word[b] + 1];
      int k = 0;
      if (rf_listed_rows_kept_with_ranks) {
        // Each row kept with its rank and node class (twice the rank, plus one
        // for the second class), read in the listed order as the membership
        // is: the kept rows need no second look-up through their places.
        if (in_lanes && G.listed.by_bits) {
          k = KeepListedRowsByBits(sorted_row, sorted_rank, word_start[w], end,
                                   G.listed.node_bits.data(), G.listed.class_bits.data(), places);
        } else if (in_lanes) {
          k = KeepListedRowsInLanes(sorted_row, sorted_rank, word_start[w], end, member, places);
        } else {
          for (int q = word_start[w]; q < end; q++) {
            const unsigned c = member[sorted_row[q]];
            places[k] = sorted_rank[q] * 2 + static_cast<int>(c >> 1);
            k += c != 0;
          }
        }
        GroupBlockRows(b, k, [&](int i) { return places[i] >> 1; },
                       [&](int i) { return places[i] & 1; });
        continue;
      }
      for (int q = word_start[w]; q < end; q++) {
        places[k] = q;
        k += member[sorted_row[q]] != 0;
      }
      GroupBlockRows(b, k, [&](int i) { return sorted_rank[places[i]]; },
                     [&](int i) { return member[sorted_row[places[i]]] - 1; });
    }
  } else {
    unsigned long long *open = G.listed.open_word.data();
    unsigned long long *pairs = G.pairs.data(), *present = G.present.data();
    for (int b = 0, w = 0; b < blocks; w = last_word[b++] + 1)
      if (open_block[b])
        for (int v = w; v <= last_word[b]; v++) open[v] = ~0ULL;
    GatherOpenPairs(rank, ids, G.row_pair.data(), n, open, pairs);
    for (int b = 0, w = 0; b < blocks; w = last_word[b++] + 1) {
      if (!open_block[b]) continue;
      unsigned long long left = before(b);
      FormNonzeroBits(pairs, w, last_word[b], present);
      for (int v = w; v <= last_word[b]; v++) {
        unsigned long long bits = present[v];
        present[v] = 0;
        open[v] = 0;
        for (; bits; bits &= bits - 1) {
          const int r = (v << 6) + __builtin_ctzll(bits);
          group_rank[m] = r;
          const int l0 = static_cast<int>(left & kLow);
          left0[m] = l0;
          left_rows[m] = l0 + static_cast<int>(left >> 32);
          left += pairs[r];
          pairs[r] = 0;
          m++;
        }
      }
    }
  }
  const int *position = G.listed.open_position.data();
  auto first_of = [&](int g) {
    if (compared) return position[g];
    int p = 0;
    while (rank[ids[p]] != group_rank[g]) p++;
    return p;
  };
  ScoreGroups<2>(G, m, true, false, n, 2, nan_gini, bound, first_of, best_gini, best_position);
}

// The groups of equal values of candidate feature f for ScoreGroups, from the
// class counts of the node's entries (`table`): the entries' ranks, and the
// default rank's rows (all the others) at its place among them, the ranks in
// group_rank; *has_nan when the node holds NaN there. Returns the number of
// groups, or -1 when no row has an entry there and the default is a number: one
// group then, at position 0, which scores nan_gini.
int EntryGroups(RFGrower &G, const int *table, int f, int n_values, bool *has_nan) {
  const DTColumns *c = G.ix->columns;
  RFGrower::Entries &e = G.entries;
  const int U = c->n_distinct[f], d = c->default_rank[f], C = G.ix->n_classes;
  const int *counts = table + (c->first_value[f] + f) * C;
  const int *node_class = e.node_class.data();
  int *held = e.held.data(), *group_counts = G.group_counts.data();
  int *group_rank = G.group_rank.data();
  for (int k = 0; k < n_values; k++) held[k] = G.totals[k];
  int m = 0, defaults_at = -1;
  bool any = false;
  *has_nan = false;
  for (int r = 0; r <= U; r++) {
    const int *h = counts + r * C;
    int rows = 0;
    for (int k = 0; k < C; k++) rows += h[k];
    if (rows == 0) {
      // No entry holds the default rank: its place, filled below.
      if (r == d && d != U) {
        defaults_at = m;
        group_rank[m++] = d;
      }
      continue;
    }
    any = true;
    for (int k = 0; k < C; k++) held[node_class[k]] -= h[k];
    if (r == U) {
      *has_nan = true;
      continue;
    }
    int *g = group_counts + m * n_values;
    for (int k = 0; k < n_values; k++) g[k] = 0;
    for (int k = 0; k < C; k++) g[node_class[k]] += h[k];
    group_rank[m++] = r;
  }
  if (!any && d != U) return -1;
  int defaults = 0;
  for (int k = 0; k < n_values; k++) defaults += held[k];
  if (d == U) {
    if (defaults > 0) *has_nan = true;
  } else if (defaults > 0) {
    for (int k = 0; k < n_values; k++) group_counts[defaults_at * n_values + k] = held[k];
  } else {
    // Every row holds an entry: no group of the default.
    for (int k = defaults_at; k + 1 < m; k++) {
      group_rank[k] = group_rank[k + 1];
      for (int v = 0; v < n_values; v++)
        group_counts[k * n_values + v] = group_counts[(k + 1) * n_values + v];
    }
    m--;
  }
  return m;
}

// EntryGroups for an index of two classes and a node of both: each rank's two
// counts read as one word, every count in its place without a loop over classes.
int EntryGroupsOfTwo(RFGrower &G, const int *table, int f, bool *has_nan) {
  const DTColumns *c = G.ix->columns;
  const int U = c->n_distinct[f], d = c->default_rank[f];
  const int *counts = table + (c->first_value[f] + f) * 2;
  // The index's first class is the node's second.
  const bool swapped = G.entries.node_class[0] != 0;
  int *group_counts = G.group_counts.data(), *group_rank = G.group_rank.data();
  int held0 = G.totals[0], held1 = G.totals[1];
  int m = 0, defaults_at = -1;
  bool any = false, nan = false;
  for (int r = 0; r <= U; r++) {
    uint64_t both;
    std::memcpy(&both, counts + 2 * r, sizeof both);
    if (both == 0) {
      // No entry holds the default rank: its place, filled below.
      if (r == d && d != U) {
        defaults_at = m;
        group_rank[m++] = d;
      }
      continue;
    }
    any = true;
    const int a = counts[2 * r + (swapped ? 1 : 0)], b = counts[2 * r + (swapped ? 0 : 1)];
    held0 -= a;
    held1 -= b;
    if (r == U) {
      nan = true;
      continue;
    }
    group_counts[2 * m] = a;
    group_counts[2 * m + 1] = b;
    group_rank[m++] = r;
  }
  *has_nan = nan;
  if (!any && d != U) return -1;
  const int defaults = held0 + held1;
  if (d == U) {
    if (defaults > 0) *has_nan = true;
  } else if (defaults > 0) {
    group_counts[2 * defaults_at] = held0;
    group_counts[2 * defaults_at + 1] = held1;
  } else {
    // Every row holds an entry: no group of the default.
    for (int k = defaults_at; k + 1 < m; k++) {
      group_rank[k] = group_rank[k + 1];
      group_counts[2 * k] = group_counts[2 * k + 2];
      group_counts[2 * k + 1] = group_counts[2 * k + 3];
    }
    m--;
  }
  return m;
}

// The groups of K candidates of a two-class node over the entries (EntryGroups,
// from its entry table) and the Gini of every group's cut (TwoClassGinis), of
// candidate k count[k] groups (-1: none and no NaN, as EntryGroups says) from
// place start[k] of rank and gini. With rf_entry_cuts_one_a_candidate, a
// candidate of two values (start[k] < 0) keeps only the cut below rank 1, in
// place k of one_left0, one_left and one_gini: its cut below rank 0 leaves no
// row left, whose Gini is the same for every candidate (one_gini[K]).
struct EntryCuts {
  std::vector<int> count, start, rank, left0, left;
  std::vector<char> has_nan;
  std::vector<float> gini;
  std::vector<int> one_left0, one_left, other;
  std::vector<float> one_gini;
};

// The cuts of GatherEntryCuts' candidates of one cut of their own (features of
// two values, one of them the default, no NaN entry in the node: start[k] -1,
// the rows left of the cut below rank 1 in one_left0[k] and one_left[k], count[k]
// 2, or -1 for one group) in one pass without a branch on any candidate; the
// others (0 left of their cut) are listed in `other`, in order, for the walk of
// their ranks. Returns their number. The counts of the candidates a few places on
// are asked for ahead (they lie apart in the entry table).
int OneCutsOfTwoValued(const int *__restrict table, const int *__restrict candidates, int K,
                       const int *__restrict two_valued_at, bool swapped, int t0, int t1, int n,
                       int *__restrict one_left0, int *__restrict one_left, int *__restrict count,
                       int *__restrict start, int *__restrict other) {
  constexpr int kAhead = 8;
  const int s0 = swapped ? 1 : 0, s1 = 1 - s0;
  int others = 0;
  for (int k = 0; k < K; k++) {
    if (k + kAhead < K) {
      const int ahead = two_valued_at[candidates[k + kAhead]];
      __builtin_prefetch(table + (ahead > 0 ? ahead >> 1 : 0));
    }
    const int at = two_valued_at[candidates[k]];
    // A candidate of another kind reads the table's first counts, then dropped.
    const int place = at < 0 ? 0 : at;
    const int *counts = table + (place >> 1);
    uint64_t nan_pair;
    std::memcpy(&nan_pair, counts + 4, sizeof nan_pair);
    const int d = place & 1, o = 2 - 2 * d;
    const int a = counts[o + s0], b = counts[o + s1];
    const bool own = at >= 0 && nan_pair == 0;
    // The cut below rank 1 leaves rank 0's rows, the default's (all but the
    // entries) or the entries'.
    const int l0 = d == 0 ? t0 - a : a, l = d == 0 ? t0 + t1 - a - b : a + b;
    one_left0[k] = own ? l0 : 0;
    one_left[k] = own ? l : 0;
    count[k] = a + b == 0 || a + b == n ? -1 : 2;
    start[k] = -1;
    other[others] = k;
    others += !own;
  }
  return others;
}

void GatherEntryCuts(RFGrower &G, const int *table, const int *candidates, int K, int n,
                     bool scored_at_once, EntryCuts *cuts) {
  cuts->count.resize(K);
  cuts->start.resize(K);
  cuts->has_nan.resize(K);
  const int *group_counts = G.group_counts.data(), *group_rank = G.group_rank.data();
  const DTColumns *c = G.ix->columns;
  // Candidates of two values whose node holds no NaN entry (word presence in
  // sparse text) have their two groups read straight from the rank of the value
  // off the default: EntryGroupsOfTwo's groups without its walk of the ranks.
  const bool two_valued = rf_two_valued_entry_cuts && G.ix->n_classes == 2;
  const bool swapped = G.entries.node_class[0] != 0;
  const int t0 = G.totals[0], t1 = G.totals[1];
  int total = 0;
  // The features' places read from one table, the counts of the candidates a few
  // places on asked for ahead (they lie apart in the entry table).
  const bool lean = rf_entry_cuts_without_branches && two_valued;
  const int *two_valued_at = G.ix->two_valued_at.data();
  constexpr int kAhead = 8;
  // A two-valued candidate's cut below rank 0 is every candidate's: its Gini is
  // computed once, its cut below rank 1 in a place of its own.
  const bool one_cut = lean && scored_at_once && rf_entry_cuts_one_a_candidate;
  if (one_cut) {
    const size_t room = static_cast<size_t>(K) + 8;
    if (cuts->one_left.size() < room) {
      cuts->one_left0.resize(room);
      cuts->one_left.resize(room);
      cuts->one_gini.resize(room);
    }
  }
  int *one_left0 = cuts->one_left0.data(), *one_left = cuts->one_left.data();
  // With one cut a candidate, only the candidates of other kinds are walked below.
  int walked = K;
  if (one_cut) {
    if (cuts->other.size() < static_cast<size_t>(K)) cuts->other.resize(K);
    walked = OneCutsOfTwoValued(table, candidates, K, two_valued_at, swapped, t0, t1, n, one_left0,
                                one_left, cuts->count.data(), cuts->start.data(),
                                cuts->other.data());
  }
  for (int j = 0; j < walked; j++) {
    const int k = one_cut ? cuts->other[j] : j;
    const int f = candidates[k];
    int at = -1;
    if (lean) {
      at = two_valued_at[f];
      if (k + kAhead < K) {
        const int ahead = two_valued_at[candidates[k + kAhead]];
        __builtin_prefetch(table + (ahead > 0 ? ahead >> 1 : 0));
      }
    } else if (c->n_distinct[f] == 2 && c->default_rank[f] < 2) {
      at = (c->first_value[f] + f) * 2 * 2 + c->default_rank[f];
    }
    if (two_valued && at >= 0) {
      const int *counts = table + (at >> 1);
      uint64_t nan_pair;
      std::memcpy(&nan_pair, counts + 4, sizeof nan_pair);
      if (nan_pair == 0) {
        const int d = at & 1, o = 2 * (1 - d);
        const int a = counts[o + (swapped ? 1 : 0)], b = counts[o + (swapped ? 0 : 1)];
        cuts->start[k] = total;
        cuts->has_nan[k] = 0;
        // No row at the other value, or every row there: one group, whose one cut
        // leaves no row left and scores nan_gini at position 0 (the node's first
        // row holds the group's rank), as no group does.
        const bool one_group = a + b == 0 || a + b == n;
        if (one_cut) {
          one_left0[k] = d == 0 ? t0 - a : a;
          one_left[k] = d == 0 ? t0 + t1 - a - b : a + b;
          cuts->start[k] = -1;
          cuts->count[k] = one_group ? -1 : 2;
          continue;
        }
        if (one_group && !rf_entry_cuts_without_branches) {
          cuts->count[k] = -1;
          continue;
        }
        if (cuts->left.size() < static_cast<size_t>(total + 2 + 4)) {
          const size_t room = 2 * static_cast<size_t>(total + 2 + 4);
          cuts->left0.resize(room);
          cuts->left.resize(room);
          cuts->rank.resize(room);
          cuts->gini.resize(room);
        }
        // Rank 0's group first: the cut below it leaves nothing left, the cut below
        // rank 1 leaves rank 0's rows, the default's (all but the entries) or the
        // entries'.
        const int l0 = d == 0 ? t0 - a : a, l = d == 0 ? t0 + t1 - a - b : a + b;
        cuts->left0[total] = 0;
        cuts->left[total] = 0;
        cuts->rank[total] = 0;
        cuts->left0[total + 1] = l0;
        cuts->left[total + 1] = l;
        cuts->rank[total + 1] = 1;
        // Whether the node's rows hold the value follows no pattern: the cuts are
        // written either way and kept only for two groups.
        cuts->count[k] = one_group ? -1 : 2;
        total += one_group ? 0 : 2;
        continue;
      }
    }
    if (one_cut) one_left0[k] = one_left[k] = 0;
    bool has_nan;
    const int m = G.ix->n_classes == 2 ? EntryGroupsOfTwo(G, table, f, &has_nan)
                                       : EntryGroups(G, table, f, 2, &has_nan);
    cuts->count[k] = m;
    cuts->start[k] = total;
    cuts->has_nan[k] = has_nan;
    if (m <= 0) continue;
    // Room for these and the padding to four cuts.
    if (cuts->left.size() < static_cast<size_t>(total + m + 4)) {
      const size_t room = 2 * static_cast<size_t>(total + m + 4);
      cuts->left0.resize(room);
      cuts->left.resize(room);
      cuts->rank.resize(room);
      cuts->gini.resize(room);
    }
    // Cut g leaves the groups before g left.
    int *left0 = cuts->left0.data() + total, *left = cuts->left.data() + total;
    int sum0 = 0, sum = 0;
    for (int g = 0; g < m; g++) {
      left0[g] = sum0;
      left[g] = sum;
      sum0 += group_counts[2 * g];
      sum += group_counts[2 * g] + group_counts[2 * g + 1];
      cuts->rank[total + g] = group_rank[g];
    }
    total += m;
  }
  if (cuts->left.size() < static_cast<size_t>(total + 4)) {
    cuts->left0.resize(total + 4);
    cuts->left.resize(total + 4);
    cuts->rank.resize(total + 4);
    cuts->gini.resize(total + 4);
  }
  for (int k = total; k % 4; k++) cuts->left0[k] = cuts->left[k] = 0;
  TwoClassGinis(cuts->left0.data(), cuts->left.data(), total, G.totals.data(), n,
                cuts->gini.data());
  if (one_cut) {
    // Place K: the cut that leaves no row left.
    for (int k = K; k == K || k % 4; k++) one_left0[k] = one_left[k] = 0;
    TwoClassGinis(one_left0, one_left, K + 1, G.totals.data(), n, cuts->one_gini.data());
  }
}

// Adds `step` to the class counts of the entries of the n rows in `ids` in
// `table`.
void CountEntries(const RFIndex &ix, const int *ids, int n, int step, int *table) {
  const DTColumns *c = ix.columns;
  const int C = ix.n_classes;
  for (int p = 0; p < n; p++) {
    const int cls = ix.class_of[ids[p]];
    const long end = c->entry_start[ids[p] + 1];
    for (long q = c->entry_start[ids[p]]; q < end; q++)
      table[static_cast<long>(c->entry_slot[q]) * C + cls] += step;
  }
}

// A table of counts less another, whole: table[k] -= less[k] for k < n.
__attribute__((target_clones("avx2", "default"))) void SubtractCounts(const int *__restrict less,
                                                                     long n,
                                                                     int *__restrict table) {
  for (long k = 0; k < n; k++) table[k] -= less[k];
}

// Taking an entry off a count table one by one costs about as much as this many
// cells subtracted a vector at a time.
constexpr long kEntryCellsPerStore = 12;

// The entry tables of a node's children (left rows ids[0 .. L - 1], right the R
// after them) from the node's, table `level`, for the children that grow: the
// right child's in table `level`, the left child's in table level + 1. Only the
// smaller side's entries are read: the larger side's counts are the node's less
// those.
void ChildEntryTables(RFGrower &G, const int *ids, int L, int R, int level, bool grow_left,
                      bool grow_right) {
  const RFIndex &ix = *G.ix;
  RFGrower::Entries &e = G.entries;
  const bool left_smaller = L <= R;
  const int *smaller = left_smaller ? ids : ids + L;
  const int n_smaller = left_smaller ? L : R;
  e.Table(ix, level + 1);
  if (rf_child_entries_by_difference && grow_left && grow_right) {
    // When the smaller side holds many entries, taking them off the node's table
    // one by one costs more than counting them into the other table (cleared
    // whole anyway) and subtracting that table from the node's whole, a vector
    // at a time: the same counts.
    const DTColumns *c = ix.columns;
    long entries = 0;
    for (int p = 0; p < n_smaller; p++)
      entries += c->entry_start[smaller[p] + 1] - c->entry_start[smaller[p]];
    const long cells = ix.slots * ix.n_classes;
    if (entries * kEntryCellsPerStore > cells) {
      std::vector<int> &parent = e.level[level], &counted = e.level[level + 1];
      std::fill(counted.begin(), counted.end(), 0);
      CountEntries(ix, smaller, n_smaller, 1, counted.data());
      SubtractCounts(counted.data(), cells, parent.data());
      // The node's table now holds the larger side's counts: the right child's
      // table is `level`.
      if (!left_smaller) std::swap(parent, counted);
      return;
    }
  }
  if (left_smaller ? grow_right : grow_left) {
    CountEntries(ix, smaller, n_smaller, -1, e.level[level].data());
    if (!left_smaller) std::swap(e.level[level], e.level[level + 1]);
  }
  if (left_smaller ? grow_left : grow_right) {
    std::vector<int> &table = e.level[left_smaller ? level + 1 : level];
    std::fill(table.begin(), table.end(), 0);
    CountEntries(ix, smaller, n_smaller, 1, table.data());
  }
}

// The node's classes in the order its rows show them, as get_class_values: per
// row its class (G.row_class, and for two classes G.row_pair), their totals, and
// over the entries road each class_of number's node class. Returns their number.
int CountNodeClasses(RFGrower &G, const int *ids, int n, const int *table) {
  const RFIndex *ix = G.ix;
  int n_values = 0;
  // One pass: each row's node class, the totals, and with two classes its pair
  // (read only when the node holds both).
  int *totals = G.totals.data(), *row_class = G.row_class.data();
  unsigned long long *row_pair = G.row_pair.empty() ? nullptr : G.row_pair.data();
  for (int p = 0; p < n; p++) {
    int &position = G.class_position[ix->class_of[ids[p]]];
    if (position < 0) {
      totals[n_values] = 0;
      position = n_values++;
    }
    row_class[p] = position;
    totals[position]++;
    if (row_pair) row_pair[p] = position == 0 ? 1ULL : 1ULL << 32;
  }
  if (table) {
    // Classes the node lacks have no entries: any node class does for them.
    for (int c = 0; c < ix->n_classes; c++)
      G.entries.node_class[c] = G.class_position[c] < 0 ? 0 : G.class_position[c];
  }
  std::fill(G.class_position.begin(), G.class_position.end(), -1);
  return n_values;
}

// The first of the n rows in `ids` whose rank of feature f is one of the root's
// ranks reaching its lowest Gini.
int FirstAtRootRanks(const RFGrower &G, const int *ids, int n, int f) {
  const int *rank = G.ix->rank + static_cast<size_t>(f) * G.ix->n_rows;
  const int *tie = G.root->tie_rank.data() + G.root->tie_start[f];
  const int ties = G.root->tie_start[f + 1] - G.root->tie_start[f];
  if (ties == 1) {
    int p = 0;
    while (rank[ids[p]] != tie[0]) p++;
    return p;
  }
  for (int p = 0; p < n; p++)
    if (std::find(tie, tie + ties, rank[ids[p]]) != tie + ties) return p;
  return INT_MAX;
}

// The ranks of a two-class node of few rows (n, in `ids`) of its K candidates
// for CountRowsBelow, in G.listed.below after the rows' shifts (kBelowKeyShift
// for the second class) and the counts' scratch: candidate k's from k times n
// rounded up to 16.
__attribute__((noinline)) const short *GatherNodeRanks(RFGrower &G, const int *ids, int n,
                                                      const int *candidates, int K) {
  const int padded = (n + 15) & ~15;
  std::vector<short> &below = G.listed.below;
  const size_t size = static_cast<size_t>(7 + K) * padded;
  if (below.size() < size) below.resize(size);
  if (G.left0.size() < static_cast<size_t>(padded)) {
    G.left0.resize(padded);
    G.left_rows.resize(padded);
  }
  short *shift = below.data();
  for (int p = 0; p < padded; p++)
    shift[p] = static_cast<short>(p < n && G.row_class[p] != 0 ? kBelowKeyShift : 0);
  short *ranks = below.data() + 7 * static_cast<size_t>(padded);
  GatherCandidateRanks(G.ix->row_rank, G.ix->n_features, ids, n, candidates, K, padded, ranks);
  return ranks;
}

// calculate_best_data_split over the node's rows: the same candidate draws, the
// same feature, value and Gini; the rows below the value (in node order) then
// the others are left in `ids`, and *n_left is their number. A root holding every
// row once takes its candidates' Gini from `root` (or NULL); a node of a listed
// index with its word sums (`sums`, or NULL) reads its candidates' open words.
void IndexedBestSplit(RFGrower &G, int *ids, int n, const int *table, const RFRootSplits *root,
                      const unsigned long long *sums, rf_split *out, int *n_left) {
  const int n_values = CountNodeClasses(G, ids, n, table);
  bool swapped = false;
  if (sums && n_values == 2) {
    unsigned char *member = G.listed.in_node.data();
    for (int p = 0; p < n; p++) member[ids[p]] = static_cast<unsigned char>(G.row_class[p] + 1);
    if (G.listed.by_bits) {
      unsigned long long *node_bits = G.listed.node_bits.data();
      unsigned long long *class_bits = G.listed.class_bits.data();
      for (int p = 0; p < n; p++) {
        const unsigned id = static_cast<unsigned>(ids[p]);
        node_bits[id >> 6] |= 1ULL << (id & 63);
        class_bits[id >> 6] |= static_cast<unsigned long long>(G.row_class[p]) << (id & 63);
      }
    }
    swapped = G.ix->class_of[ids[0]] != 0;
  } else {
    sums = nullptr;
  }
  std::vector<int> candidates = DrawCandidates(G.n_features, G.n_cols, out);
  *n_left = 0;
  std::fill(G.left.begin(), G.left.end(), 0);
  const float nan_gini = SplitGini(G.left.data(), G.totals.data(), n_values, n, 0);
  // The position of the row whose value is the split's.
  int winner = 0;
  // One class: every cut's Gini is 0, so the first candidate at the node's first
  // row wins, as the search finds.
  if (n_values == 1 && !candidates.empty()) {
    out->index = candidates[0];
    out->value = G.rows[ids[0]][candidates[0]];
    out->gini = SplitGini(G.left.data(), G.totals.data(), 1, n, 0);
    candidates.clear();
  }
  const int K = static_cast<int>(candidates.size());
  // Two classes over the entries: every candidate's groups first, then the Gini
  // values of all their cuts at once, several cuts a vector, where a candidate
  // holds too few cuts to fill one.
  const bool at_once = table && n_values == 2 && rf_entry_ginis_at_once;
  thread_local EntryCuts entry_cuts;
  // Scored at once in the loop below (the candidates of one cut of their own
  // read only there).
  const bool scored_at_once = at_once && !root && !sums && rf_entry_cuts_without_branches;
  if (at_once) GatherEntryCuts(G, table, candidates.data(), K, n, scored_at_once, &entry_cuts);
  if (scored_at_once) {
    // Every candidate's cuts are scored: its lowest Gini (nan_gini for one group)
    // without a branch on its groups where it has at most two, and the rest only
    // for the few candidates that win, as the loop below finds them.
    const int *count = entry_cuts.count.data(), *start = entry_cuts.start.data();
    const char *has_nan = entry_cuts.has_nan.data();
    const float *one_gini = entry_cuts.one_gini.data();
    // A candidate of one cut of its own: its two cuts' Ginis, below ranks 0 and 1.
    static const int kRanks01[2] = {0, 1};
    float two_gini[2];
    for (int k = 0; k < K; k++) {
      const int m = count[k];
      const bool own = start[k] < 0;
      if (own) {
        two_gini[0] = one_gini[K];
        two_gini[1] = one_gini[k];
      }
      const float *cut_gini = own ? two_gini : entry_cuts.gini.data() + start[k];
      float lowest;
      if (m <= 2) {
        const float a = cut_gini[0], b = cut_gini[1];
        const float least = b < a ? b : a;
        lowest = m == 2 ? least : m == 1 ? a : kNoGini;
      } else {
        lowest = kNoGini;
        for (int q = 0; q < m; q++)
          if (cut_gini[q] < lowest) lowest = cut_gini[q];
      }
      float gini = !own && has_nan[k] && nan_gini < lowest ? nan_gini : lowest;
      gini = m < 0 ? nan_gini : gini;
      if (!(gini < out->gini)) continue;
      const int f = candidates[k];
      int position = 0;
      if (m >= 0) {
        const int *rank = G.ix->rank + static_cast<size_t>(f) * G.ix->n_rows;
        const int *cut_rank = own ? kRanks01 : entry_cuts.rank.data() + start[k];
        auto first_at = [&](int r) {
          int p = 0;
          while (rank[ids[p]] != r) p++;
          return p;
        };
        position = INT_MAX;
        for (int q = 0; q < m; q++)
          if (cut_gini[q] == gini) position = std::min(position, first_at(cut_rank[q]));
        if (!own && has_nan[k] && nan_gini == gini)
          position = std::min(position, first_at(G.ix->n_distinct[f]));
      }
      if (position != INT_MAX) {
        out->index = f;
        out->gini = gini;
        winner = position;
      }
    }
    candidates.clear();
  }
  const int K_left = static_cast<int>(candidates.size());
  // A two-class node of few rows over ranks laid out by row gathers its
  // candidates' ranks at once, read row by row (GatherNodeRanks).
  const short *gathered = nullptr;
  const int padded = (n + 15) & ~15;
  if (!root && !table && n_values == 2 && n < kGiniBlockedRows && G.ix->row_rank &&
      rf_small_cuts_by_comparison && K_left > 0)
    gathered = GatherNodeRanks(G, ids, n, candidates.data(), K_left);
  // Over a listed index, every listed candidate's blocks and the exact Ginis of
  // their first cuts are formed before any is scored, and the least of them
  // bounds what each may open: the first candidates, scored with no better Gini
  // at hand yet, pass over the blocks a later candidate beats. (Each such Gini
  // is that of a cut its candidate scores, computed within kGiniRounding of it.)
  const RFIndex &ix = *G.ix;
  auto listed = [&](int f) {
    return sums && !ix.has_nan[f] && ((ix.n_distinct[f] + 63) >> 6) <= 2 * n + 8;
  };
  thread_local std::vector<FormedBlocks> formed;
  thread_local std::vector<int> formed_last_word;
  thread_local std::vector<unsigned long long> formed_ends;
  thread_local std::vector<double> formed_at;
  const bool bounded_first =
      sums && !root && rf_listed_candidates_bounded_first && rf_open_blocks_in_lanes;
  int first_k = -1, first_position = INT_MAX;
  float first_gini = kNoGini;
  if (bounded_first) {
    const size_t W = ix.words + 2, A = 3 * static_cast<size_t>(ix.words + 10);
    if (formed.size() < static_cast<size_t>(K_left)) formed.resize(K_left);
    if (formed_ends.size() < W * K_left) {
      formed_last_word.resize(W * K_left);
      formed_ends.resize(W * K_left);
    }
    if (formed_at.size() < A * K_left) formed_at.resize(A * K_left);
    const long t0 = G.totals[swapped ? 1 : 0], t1 = G.totals[swapped ? 0 : 1];
    double reached = kNoCut;
    for (int k = 0; k < K_left; k++) {
      const int f = candidates[k];
      if (!listed(f)) continue;
      FormedBlocks &b = formed[k];
      int *last_word = formed_last_word.data() + W * k;
      unsigned long long *ends = formed_ends.data() + W * k;
      b.at = formed_at.data() + A * k;
      b.blocks = FormBlocks(sums + static_cast<size_t>(f) * ix.words,
                            (ix.n_distinct[f] + 63) >> 6, last_word, ends);
      b.last_word = last_word;
      b.ends = ends;
      const double own = MarkOpenBlocksInLanes(ends, b.blocks, t0, t1, n, kNoGini, kNoCut, b.at,
                                               nullptr, kStarts);
      if (own < reached) {
        reached = own;
        first_k = k;
      }
    }
    for (int k = 0; k < K_left; k++) {
      formed[k].reached = reached;
      formed[k].first = kNoGini;
    }
    // The candidate of the least first-cut Gini is scored first, and its lowest
    // Gini, a cut's the search scores, bounds what the others open as the Gini
    // to beat does (ties included); its own result waits for its turn, where it
    // is what scoring it then gives: its lowest and first position wherever
    // they beat the best before it.
    if (first_k >= 0 && rf_listed_best_candidate_first) {
      const int f = candidates[first_k];
      ScoreListedCandidate(G, ids, n, f, sums + static_cast<size_t>(f) * ix.words, swapped,
                           nan_gini, kNoGini, &formed[first_k], &first_gini, &first_position);
      for (int k = 0; k < K_left; k++) formed[k].first = first_gini;
    } else {
      first_k = -1;
    }
  }
  for (int k = 0; k < K_left; k++) {
    const int f = candidates[k];
    float gini;
    int position;
    if (root) {
      gini = root->gini[f];
      position = gini < out->gini ? FirstAtRootRanks(G, ids, n, f) : INT_MAX;
    } else if (k == first_k) {
      gini = first_gini;
      position = first_position;
    } else if (listed(f)) {
      ScoreListedCandidate(G, ids, n, f, sums + static_cast<size_t>(f) * G.ix->words, swapped,
                           nan_gini, out->gini, bounded_first ? &formed[k] : nullptr, &gini,
                           &position);
    } else if (table) {
      // Over the entries, a group's first position is looked up only when the
      // candidate can win: its first row of that rank.
      const RFIndex *ix = G.ix;
      const int *rank = ix->rank + static_cast<size_t>(f) * ix->n_rows;
      const int *group_rank = G.group_rank.data();
      const int U = ix->n_distinct[f];
      auto first_of = [&](int g) {
        const int r = g < 0 ? U : group_rank[g];
        int p = 0;
        while (rank[ids[p]] != r) p++;
        return p;
      };
      bool has_nan;
      const int m = at_once ? entry_cuts.count[k] : EntryGroups(G, table, f, n_values, &has_nan);
      if (at_once && m >= 0) {
        // ScoreGroups over the Gini values already at hand.
        const float *cut_gini = entry_cuts.gini.data() + entry_cuts.start[k];
        const int *cut_rank = entry_cuts.rank.data() + entry_cuts.start[k];
        has_nan = entry_cuts.has_nan[k];
        float lowest = kNoGini;
        for (int q = 0; q < m; q++)
          if (cut_gini[q] < lowest) lowest = cut_gini[q];
        gini = has_nan && nan_gini < lowest ? nan_gini : lowest;
        position = INT_MAX;
        if (gini < out->gini) {
          auto first_at = [&](int r) {
            int p = 0;
            while (rank[ids[p]] != r) p++;
            return p;
          };
          for (int q = 0; q < m; q++)
            if (cut_gini[q] == gini) position = std::min(position, first_at(cut_rank[q]));
          if (has_nan && nan_gini == gini) position = std::min(position, first_at(U));
        }
      } else if (m < 0) {
        gini = nan_gini;
        position = 0;
      } else if (n_values == 2) {
        ScoreGroups<2>(G, m, false, has_nan, n, 2, nan_gini, out->gini, first_of, &gini, &position);
      } else {
        ScoreGroups<0>(G, m, false, has_nan, n, n_values, nan_gini, out->gini, first_of, &gini,
                       &position);
      }
    } else if (n_values == 2) {
      ScoreRankedCandidate<2>(G, ids, n, f, 2, nan_gini, out->gini, &gini, &position, nullptr,
                              gathered ? gathered + static_cast<size_t>(k) * padded : nullptr);
    } else {
      ScoreRankedCandidate<0>(G, ids, n, f, n_values, nan_gini, out->gini, &gini, &position);
    }
    if (position != INT_MAX && gini < out->gini) {
      out->index = f;
      out->gini = gini;
      winner = position;
    }
  }
  if (sums) {
    for (int p = 0; p < n; p++) G.listed.in_node[ids[p]] = 0;
    if (G.listed.by_bits) {
      std::fill(G.listed.node_bits.begin(), G.listed.node_bits.end(), 0ULL);
      std::fill(G.listed.class_bits.begin(), G.listed.class_bits.end(), 0ULL);
    }
  }
  if (out->index == kNoFeature) return;
  // The value of the winner's row, read once: rows lie apart in memory.
  out->value = G.rows[ids[winner]][out->index];
  // split_dataset's halves, in place, without a branch on each row's side (ids[l]
  // is read before it is written): a row lies below the value when its rank does
  // (equal values share a rank, NaN rows hold the last), and none below NaN.
  int l = 0, r = 0;
  int *spare = G.spare.data();
  const int *rank = G.ix->rank + static_cast<size_t>(out->index) * G.ix->n_rows;
  const int cut = std::isnan(out->value) ? 0 : rank[ids[winner]];
  for (int p = 0; p < n; p++) {
    const int id = ids[p];
    const int below = rank[id] < cut;
    ids[l] = id;
    spare[r] = id;
    l += below;
    r += 1 - below;
  }
  std::copy(G.spare.begin(), G.spare.begin() + r, ids + l);
  *n_left = l;
}

float IndexedLeafClass(RFGrower &G, const int *ids, int n) {
  if (rf_leaf_classes_from_index) {
    const int *number = G.ix->class_number.data();
    return MajorityLeafClass(n, [&](int p) { return number[ids[p]]; });
  }
  for (int p = 0; p < n; p++) G.pointers[p] = G.rows[ids[p]];
  return get_leaf_node_class(G.pointers.data(), n, G.n_cols);
}

// build_tree and grow over the index: a node of the n rows in `ids` at `depth`.
// Over the entries road, the node's entry table is table `level`; over a listed
// index, a node of many rows has its word sums (`sums`, or NULL), and `writable`
// is the same table when the node may use it up for its children (NULL: a table
// other trees read too).
rf_node *IndexedNode(RFGrower &G, int *ids, int n, int depth, int level,
                     const unsigned long long *sums, unsigned long long *writable) {
  rf_split split;
  int L = 0;
  const int *table = G.ix->slots > 0 ? G.entries.Table(*G.ix, level) : nullptr;
  IndexedBestSplit(G, ids, n, table, depth == 1 ? G.root : nullptr, sums, &split, &L);
  rf_node *node = create_node(split);
  if (split.index == kNoFeature) {
    node->left_class = node->right_class = 0.0f;
    return node;
  }
  const int R = n - L;
  if (L == 0 || R == 0) {
    node->left_class = node->right_class = IndexedLeafClass(G, ids, n);
    return node;
  }
  if (depth >= G.max_depth) {
    node->left_class = IndexedLeafClass(G, ids, L);
    node->right_class = IndexedLeafClass(G, ids + L, R);
    return node;
  }
  const bool grow_left = L > G.min_samples_split, grow_right = R > G.min_samples_split;
  if (table && (grow_left || grow_right))
    ChildEntryTables(G, ids, L, R, level, grow_left, grow_right);
  // The children of many rows take their word sums from the node's.
  const bool sum_left = sums && grow_left && L >= kListedRows;
  const bool sum_right = sums && grow_right && R >= kListedRows;
  unsigned long long *left_sums = nullptr, *right_sums = nullptr;
  if ((sum_left || sum_right) && writable && G.ix->row_rank && rf_larger_child_sums_in_place) {
    // The larger child keeps sums whenever the smaller does (it grows too). The
    // smaller child's table is a slot of the next depth: the tables still to be
    // read (the pending right children's up the path) lie at this depth or above.
    const bool left_smaller = L <= R;
    const bool sum_smaller = left_smaller ? sum_left : sum_right;
    unsigned long long *smaller =
        sum_smaller ? ListedSlot(G, depth + 1, left_smaller ? 0 : 1) : nullptr;
    unsigned long long *larger = ChildWordSumsInPlace(*G.ix, left_smaller ? ids : ids + L,
                                                      left_smaller ? L : R, writable, smaller);
    left_sums = left_smaller ? smaller : larger;
    right_sums = left_smaller ? larger : smaller;
  } else if (sum_left || sum_right) {
    left_sums = ListedSlot(G, depth + 1, 0);
    right_sums = ListedSlot(G, depth + 1, 1);
    ChildWordSums(G, ids, L, R, sums, left_sums, right_sums);
  }
  if (grow_left)
    node->left = IndexedNode(G, ids, L, depth + 1, level + 1, sum_left ? left_sums : nullptr,
                             sum_left ? left_sums : nullptr);
  else
    node->left_class = IndexedLeafClass(G, ids, L);
  if (grow_right)
    node->right = IndexedNode(G, ids + L, R, depth + 1, level, sum_right ? right_sums : nullptr,
                              sum_right ? right_sums : nullptr);
  else
    node->right_class = IndexedLeafClass(G, ids + L, R);
  return node;
}

// The most bytes of entry tables a thread keeps from one tree to the next.
constexpr size_t kKeptEntryTableBytes = size_t{8} << 20;

// A grower of trees over the index for nodes of at most `size` rows.
RFGrower MakeGrower(const RFIndex *ix, float **rows, int n_cols, const rf_parameters &parameters,
                    int size) {
  const size_t two_class_words = ix->n_classes == 2 ? (ix->largest_distinct + 64) / 64 + 1 : 0;
  return RFGrower{
      ix,
      rows,
      n_cols,
      parameters.max_depth,
      parameters.min_samples_split,
      parameters.n_features,
      std::vector<int>(size + 1),
      std::vector<int>(ix->n_classes + 1, -1),
      std::vector<int>(ix->n_classes + 1),
      std::vector<int>(ix->n_classes + 1),
      std::vector<int>(static_cast<size_t>(ix->largest_distinct + 1) * (ix->n_classes + 1)),
      std::vector<int>(size + 1),
      std::vector<unsigned long long>((ix->largest_distinct + 64) / 64 + 1),
      std::vector<uint64_t>(size + 1),
      std::vector<float *>(size + 1),
      std::vector<int>(size + 4),
      std::vector<int>(static_cast<size_t>(size + 4) * (ix->n_classes + 1)),
      std::vector<int>(size + 4),
      std::vector<int>(size + 4),
      std::vector<float>(size + 4),
      std::vector<int>(size + 4),
      RFGrower::Entries(),
      std::vector<unsigned long long>(ix->n_classes == 2 ? 64 * ((ix->largest_distinct + 64) / 64)
                                                         : 0),
      std::vector<unsigned long long>(ix->n_classes == 2 ? size + 1 : 0),
      std::vector<unsigned long long>(two_class_words),
      std::vector<unsigned long long>(two_class_words),
      std::vector<int>(two_class_words),
      std::vector<double>(two_class_words + 1),
      RFGrower::Listed(),
      nullptr};
}

// The roots' splits (RFRootSplits) of a two-class forest over the index whose
// trees draw every row once; left empty otherwise (more classes, the entries road).
void FindRootSplits(const RFIndex *ix, float **rows, int n_cols, const rf_parameters &parameters,
                    RFRootSplits *root) {
  const int n = ix->n_rows;
  if (ix->n_classes != 2 || ix->slots > 0 || n <= 0 ||
      static_cast<int>(n * parameters.sample_ratio) != n)
    return;
  RFGrower G = MakeGrower(ix, rows, n_cols, parameters, n);
  std::vector<int> ids(n);
  for (int p = 0; p < n; p++) ids[p] = p;
  const int n_values = CountNodeClasses(G, ids.data(), n, nullptr);
  if (n_values != 2) return;
  const float nan_gini = SplitGini(G.left.data(), G.totals.data(), 2, n, 0);
  const int F = ix->n_features;
  root->gini.resize(F);
  root->tie_start.assign(F + 1, 0);
  for (int f = 0; f < F; f++) {
    int position;
    ScoreRankedCandidate<2>(G, ids.data(), n, f, 2, nan_gini, kNoGini, &root->gini[f], &position,
                            &root->tie_rank);
    root->tie_start[f + 1] = static_cast<int>(root->tie_rank.size());
  }
  if (ix->listed) {
    root->sums.resize(static_cast<size_t>(ix->words) * F);
    std::vector<unsigned long long> position_pair(n);
    WordSumsOf(*ix, ids.data(), n, position_pair.data(), root->sums.data());
  }
}

// The trees of fit_model, grown over the index when there is one.
rf_node **FitForest(float **rows, int n_rows, int n_cols, int show_progress,
                    rf_parameters parameters, const RFIndex *ix) {
  const int n_trees = parameters.n_trees > 0 ? parameters.n_trees : 0;
  rf_node **trees = static_cast<rf_node **>(
      allocate_or_exit(sizeof(rf_node *) * (n_trees > 0 ? n_trees : 1), "fit_model"));
  const int width = ForestProgressWidth(n_trees);
  if (show_progress > 0) printf("\n");
  // Every tree draws from its own generator, seeded in tree order, so that a seed
  // gives one forest with any number of threads.
  std::vector<unsigned> seeds(n_trees > 0 ? n_trees : 1);
  DrawMemberSeeds(seeds.data(), n_trees);
  RFRootSplits root;
  if (ix) FindRootSplits(ix, rows, n_cols, parameters, &root);
#pragma omp parallel for schedule(dynamic, 1)
  for (int i = 0; i < n_trees; i++) {
    MemberRandomState member;
    SeedMemberRandomState(&member, seeds[i]);
    MemberRandomScope scope(&member);
    if (show_progress > 0) {
      printf("RANDOM FOREST fitting %*d/%d tree\r", width, i + 1, n_trees);
      fflush(stdout);
    }
    std::vector<int> drawn = SubsampleRows(n_rows, parameters.sample_ratio);
    const int size = static_cast<int>(drawn.size());
    if (ix) {
      RFGrower G = MakeGrower(ix, rows, n_cols, parameters, size);
      if (size == n_rows && root.gini.size() > 0) G.root = &root;
      // The thread's entry tables of the trees before (their content is never
      // read: every table is written whole or cleared before it is counted in).
      thread_local std::vector<std::vector<int>> kept_tables;
      const size_t cells = static_cast<size_t>(ix->slots) * ix->n_classes;
      if (ix->slots > 0) {
        RFGrower::Entries &e = G.entries;
        if (rf_keeps_entry_tables && !kept_tables.empty() && kept_tables[0].size() == cells)
          e.level = std::move(kept_tables);
        e.held.resize(ix->n_classes + 1);
        e.node_class.resize(ix->n_classes + 1);
        int *root = e.Table(*ix, 0);
        // Every row drawn once: the table of all rows.
        if (size == n_rows) {
          std::copy(ix->all_rows_counts.begin(), ix->all_rows_counts.end(), root);
        } else {
          std::fill(root, root + cells, 0);
          CountEntries(*ix, drawn.data(), size, 1, root);
        }
      }
      // The root's sums, and a table of its own the tree may write (not those
      // the roots of all trees share).
      const unsigned long long *sums = nullptr;
      unsigned long long *writable = nullptr;
      if (ix->listed && size >= kListedRows) {
        // Three bytes past the last row for KeepListedRowsInLanes' 32-bit reads.
        G.listed.in_node.assign(static_cast<size_t>(n_rows) + 3, 0);
        static const bool vbmi = (__builtin_cpu_init(), __builtin_cpu_supports("avx512vbmi") &&
                                                            __builtin_cpu_supports("avx512bw"));
        G.listed.by_bits = rf_listed_rows_kept_by_bits && rf_listed_rows_kept_in_lanes && vbmi &&
                           n_rows <= kBitPlaneRows;
        if (G.listed.by_bits) {
          G.listed.node_bits.assign(kBitPlaneRows / 64, 0ULL);
          G.listed.class_bits.assign(kBitPlaneRows / 64, 0ULL);
        }
        if (G.root && !root.sums.empty()) {
          sums = root.sums.data();
        } else {
          unsigned long long *own = ListedSlot(G, 1, 0);
          G.listed.position_pair.resize(size);
          WordSumsOf(*ix, drawn.data(), size, G.listed.position_pair.data(), own);
          sums = writable = own;
        }
      }
      if (G.listed.open_word.size() < static_cast<size_t>(ix->words)) {
        G.listed.open_word.assign(ix->words, 0);
      }
      trees[i] = IndexedNode(G, drawn.data(), size, 1, 0, sums, writable);
      // Tables of a few MB at most are kept for the thread's next tree.
      if (rf_keeps_entry_tables && ix->slots > 0 &&
          G.entries.level.size() * cells * sizeof(int) <= kKeptEntryTableBytes)
        kept_tables = std::move(G.entries.level);
      continue;
    }
    float **sample = static_cast<float **>(
        allocate_or_exit(sizeof(float *) * (size > 0 ? size : 1), "subsample"));
    for (int k = 0; k < size; k++) sample[k] = rows[drawn[k]];
    trees[i] = build_tree(sample, parameters.max_depth, parameters.min_samples_split,
                          parameters.n_features, size, n_cols);
    free(sample);
  }
  if (show_progress > 0) printf("\n");
  fflush(stdout);
  return trees;
}

}  // namespace

rf_node **fit_model_indexed(float **rows, int n_rows, int n_cols, int show_progress,
                            rf_parameters parameters) {
  RFIndex ix;
  BuildRFIndex(rows, n_rows, n_cols, &ix);
  BuildRFLists(&ix);
  return FitForest(rows, n_rows, n_cols, show_progress, parameters, &ix);
}

rf_node **fit_model(float **rows, int n_rows, int n_cols, int show_progress,
                    rf_parameters parameters) {
  return FitForest(rows, n_rows, n_cols, show_progress, parameters, nullptr);
}

void release_forest(rf_node **forest, int n_trees) {
  if (forest == nullptr) OnErrorExit(kMemoryError, "Attempt to free NULL pointer");
  for (int i = 0; i < n_trees; i++) release_node(forest[i]);
  free(forest);
}

namespace {

// The float rows of a training set (every instance, the class cell 0) and their
// ranks with their lists: the forests of every BR label train on one set of
// rows, which differ only in the class, read from the labels instead.
struct RFSetRows {
  std::vector<float> cells;
  std::vector<float *> rows;
  RFRanks ranks;
};

SharedSetPlace shared_set_rows;

void *BuildSharedSetRows(const EnsembleSet &s) {
  RFSetRows *set = new RFSetRows;
  const size_t width = static_cast<size_t>(s.n_features) + 1;
  set->cells.resize(width * s.n);
  set->rows.resize(s.n);
  for (int i = 0; i < s.n; i++) {
    set->rows[i] = set->cells.data() + width * i;
    FillRow(set->rows[i], s.data[i], s.sparse ? s.sparse[i] : nullptr, s.n_features, s.features);
  }
  BuildRFRanks(set->rows.data(), s.n, s.n_features, &set->ranks);
  BuildRFRankLists(&set->ranks);
  return set;
}

void FreeSharedSetRows(void *set, int) { delete static_cast<RFSetRows *>(set); }

// Whether a mask keeps every feature as it is: its rows are the set's values,
// which alone tell shared rows apart (a feature outside a mask counts as 0 there,
// while a dense row holds its value times 0, -0 or NaN among them).
bool KeepsFeaturesAsTheyAre(const int *features, int n_features) {
  for (int f = 0; features && f < n_features; f++)
    if (features[f] != 1) return false;
  return true;
}

// The forest of TrainRandomForest over the rows shared by every trainer of the
// set (every instance selected), or NULL with *grown false when another set's
// rows are held.
rf_node **TrainOverSharedRows(double **data, const int *features, int n, const int *labels,
                              int n_features, int **sparse, int show_progress,
                              const rf_parameters &parameters, bool *grown) {
  const EnsembleSet set = {data, n, labels, n_features, 2, sparse, nullptr, features};
  RFSetRows *shared = static_cast<RFSetRows *>(
      HoldSharedSetValue(&shared_set_rows, set, BuildSharedSetRows, FreeSharedSetRows));
  *grown = shared != nullptr;
  if (!shared) return nullptr;
  rf_node **forest;
  {
    RFIndex ix;
    // The class a row's cell would hold.
    BuildRFIndexOver(shared->ranks, [&](int i) { return static_cast<float>(labels[i]); }, &ix);
    ListRFIndex(shared->ranks, &ix);
    forest = FitForest(shared->rows.data(), n, n_features + 1, show_progress, parameters, &ix);
  }
  ReleaseSharedSetValue(&shared_set_rows);
  return forest;
}

}  // namespace

rf_node **TrainRandomForest(const GlobalParameters *params, double **data, const int *features,
                            int n, const int *labels, int n_features, const int *subset,
                            int **sparse) {
  if (n_features <= 0 || n <= 0) return nullptr;
  int s = 0, r = 0;
  for (int f = 0; f < n_features; f++)
    if (!features || features[f]) s++;
  for (int i = 0; i < n; i++)
    if (!subset || subset[i]) r++;
  if (s == 0 || r == 0) return nullptr;
  const int candidates = RandomSubsetSize(params->random_forest_percentage_of_features, s);
  const rf_parameters parameters = {params->random_forest_trees, params->dt_maximum_depth,
                                    params->dt_minimum_samples_to_split, candidates, 1.0f};
  // Every instance selected, with leaves counted from the index (the shared rows
  // hold no class): the rows and ranks of the set are shared.
  if (rf_shares_set_rows && rf_leaf_classes_from_index && r == n &&
      KeepsFeaturesAsTheyAre(features, n_features)) {
    bool grown;
    rf_node **forest = TrainOverSharedRows(data, features, n, labels, n_features, sparse,
                                           params->show_progress, parameters, &grown);
    if (grown) return forest;
  }
  float **ldata;
  AllocateOrExit(&ldata, r, "TrainRandomForest", "data");
  int next = 0;
  for (int i = 0; i < n; i++) {
    if (subset && !subset[i]) continue;
    ldata[next] = MakeRow(data[i], sparse ? sparse[i] : nullptr, n_features, features,
                          "TrainRandomForest: ldata[next]");
    ldata[next][n_features] = static_cast<float>(labels[i]);
    next++;
  }
  rf_node **forest = fit_model_indexed(ldata, r, n_features + 1, params->show_progress, parameters);
  for (int i = 0; i < r; i++) FREE(ldata[i]);
  FREE(ldata);
  return forest;
}

namespace {

// Adds the votes of the n_trees trees for row to v, eight trees walked side by
// side, one level of each a step: a forest of many labels lies far beyond the
// caches, and one tree's walk waits on every node in turn, while eight walks wait
// on eight nodes at once. The votes are counts, the same in any order.
void VoteSideBySide(rf_node *const *forest, int n_trees, const float *row, int n_classes, int *v) {
  constexpr int kLanes = 8;
  for (int t = 0; t < n_trees; t += kLanes) {
    const int lanes = std::min(kLanes, n_trees - t);
    const rf_node *node[kLanes];
    int walking = lanes;
    for (int i = 0; i < lanes; i++) {
      node[i] = forest[t + i];
      // A tree without a root gives no vote.
      if (node[i] == nullptr) walking--;
    }
    while (walking > 0) {
      for (int i = 0; i < lanes; i++) {
        const rf_node *x = node[i];
        if (x == nullptr) continue;
        const bool below = row[x->index] < x->value;
        const rf_node *next = below ? x->left : x->right;
        if (next == nullptr) {
          const int c = static_cast<int>(below ? x->left_class : x->right_class);
          if (c >= 0 && c < n_classes) v[c]++;
          walking--;
        }
        node[i] = next;
      }
    }
  }
}

}  // namespace

// Starts a cache line: the walk's loops, unchanged, took about a fifth more time
// on enron when code before them moved them against the lines.
__attribute__((aligned(64))) int RFClassifyInstance(rf_node **forest, int n_trees,
                                                    const float *row, int n_classes, int *votes) {
  std::vector<int> local(n_classes > 0 ? n_classes : 1, 0);
  int *v = votes ? votes : local.data();
  for (int c = 0; c < n_classes; c++) v[c] = 0;
  if (rf_walks_trees_side_by_side) {
    VoteSideBySide(forest, n_trees, row, n_classes, v);
  } else {
    for (int t = 0; t < n_trees; t++) {
      const int c = static_cast<int>(predict(forest[t], row));
      if (c >= 0 && c < n_classes) v[c]++;
    }
  }
  int best = 0;
  for (int c = 1; c < n_classes; c++)
    if (v[c] > v[best]) best = c;
  return best;
}

namespace {

// Adds the votes of one tree for the m rows of `rows` (`width` floats apart) to
// votes (n_classes a row), eight rows walked side by side, a level of each a
// step; a lane whose row reaches its leaf takes the next row. The side a row
// goes is selected, not branched on: it is either side as often as not, where a
// branch would miss every other step. A tree without a root gives no vote.
void VoteRowsOfTree(const rf_node *root, const float *rows, size_t width, int m, int n_classes,
                    int *votes) {
  if (root == nullptr || m <= 0) return;
  constexpr int kLanes = 8;
  const rf_node *node[kLanes];
  const float *row[kLanes];
  int row_of[kLanes];
  int active = std::min(kLanes, m), taken = active;
  for (int i = 0; i < active; i++) {
    node[i] = root;
    row_of[i] = i;
    row[i] = rows + width * i;
  }
  while (active > 0) {
    for (int i = 0; i < active; i++) {
      const rf_node *x = node[i];
      const bool below = row[i][x->index] < x->value;
      // Selected by a mask, which the compiler keeps from turning into a branch.
      const uintptr_t take_left = uintptr_t{0} - static_cast<uintptr_t>(below);
      const rf_node *next =
          reinterpret_cast<const rf_node *>((reinterpret_cast<uintptr_t>(x->left) & take_left) |
                                            (reinterpret_cast<uintptr_t>(x->right) & ~take_left));
      if (next != nullptr) {
        node[i] = next;
        continue;
      }
      const int c = static_cast<int>(below ? x->left_class : x->right_class);
      if (c >= 0 && c < n_classes) votes[static_cast<size_t>(row_of[i]) * n_classes + c]++;
      if (taken < m) {
        node[i] = root;
        row_of[i] = taken;
        row[i] = rows + width * taken++;
      } else {
        // The last lane's walk moves here and goes on in this pass.
        active--;
        node[i] = node[active];
        row_of[i] = row_of[active];
        row[i] = row[active];
        i--;
      }
    }
  }
}

// The float rows a block of instances takes at most: the block's rows stay in
// the second-level cache while every tree walks them.
constexpr size_t kVotedRowsBytes = size_t{192} << 10;

}  // namespace

bool RandomForestTwoClassRows(rf_node **forest, double *const *x, int *const *x_index, int n,
                              int n_features, const int *features, int n_trees, int *classes,
                              double *scores) {
  if (!rf_classifies_rows_together || forest == nullptr || n_features < 0) return false;
  const size_t width = static_cast<size_t>(n_features) + 1;
  const int block =
      static_cast<int>(std::clamp<size_t>(kVotedRowsBytes / (sizeof(float) * width), 8, 1024));
  thread_local std::vector<float> cells;
  thread_local std::vector<int> votes;
  if (cells.size() < width * block) cells.resize(width * block);
  if (votes.size() < 2 * static_cast<size_t>(block)) votes.resize(2 * static_cast<size_t>(block));
  for (int first = 0; first < n; first += block) {
    const int m = std::min(block, n - first);
    for (int r = 0; r < m; r++)
      FillRow(cells.data() + width * r, x[first + r], x_index ? x_index[first + r] : nullptr,
              n_features, features);
    std::fill(votes.begin(), votes.begin() + 2 * m, 0);
    // The votes are counts: the same in any order of trees and rows.
    for (int t = 0; t < n_trees; t++)
      VoteRowsOfTree(forest[t], cells.data(), width, m, 2, votes.data());
    for (int r = 0; r < m; r++) {
      const int *v = votes.data() + 2 * r;
      // As RFClassifyInstance and TwoClassFromProbabilities take them.
      classes[first + r] = v[1] > v[0] ? 1 : 0;
      double p[2] = {static_cast<double>(v[0]), static_cast<double>(v[1])};
      scores[first + r] = TwoClassScoreOfProbabilities(p);
    }
  }
  return true;
}

float *RFMakeRow(const double *x, const int *x_index, int n_features, const int *features) {
  return MakeRow(x, x_index, n_features, features, "RFMakeRow");
}

int RandomForestClassify(rf_node **forest, const double *x, const int *x_index, int n_features,
                         const int *features, int n_trees, int n_classes, int *votes) {
  if (rf_dense_rows_in_lanes) {
    // The thread's row, kept from call to call (the labels of binary relevance ask
    // for every instance).
    thread_local std::vector<float> row;
    if (row.size() < static_cast<size_t>(n_features) + 1) row.resize(static_cast<size_t>(n_features) + 1);
    FillRow(row.data(), x, x_index, n_features, features);
    return RFClassifyInstance(forest, n_trees, row.data(), n_classes, votes);
  }
  float *row = MakeRow(x, x_index, n_features, features, "RandomForestClassify: data");
  const int cls = RFClassifyInstance(forest, n_trees, row, n_classes, votes);
  free(row);
  return cls;
}

double RandomForestMargin(rf_node **forest, const double *x, int true_class, int n_classes,
                          int n_features, const int *features, const int *x_index, int n_trees) {
  std::vector<int> votes(n_classes > 0 ? n_classes : 1, 0);
  const int top = RandomForestClassify(forest, x, x_index, n_features, features, n_trees, n_classes,
                                       votes.data());
  const double own = true_class >= 0 && true_class < n_classes ? votes[true_class] : 0.0;
  if (n_classes == 1) return true_class == 0 ? votes[0] - kNoOtherVote : own - votes[0];
  if (top != true_class) return own - votes[top];
  std::vector<double> others(votes.begin(), votes.end());
  others[top] = kNoOtherVote;
  double largest = others[0];
  for (int c = 1; c < n_classes; c++)
    if (others[c] > largest) largest = others[c];
  return votes[top] - largest;
}
