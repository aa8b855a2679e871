// FeatureBoost: members trained one after the other on every feature; between
// them, marginalisation of the previous member chooses how many features the next
// one gives up (k, found by raising it from 0.15 F until the rate of changed
// answers reaches a target between the error and the full marginal rate), and a
// roulette over the feature weights chooses which ones it keeps.
//
// Every marginalised or perturbed row is a private copy, and each member's answer
// on an unchanged training row is taken once per member and reused: members are
// deterministic, so the counts are those of answering afresh every time. Every
// member learns the same rows with the same options; tree members grown over the
// column index draw nothing, so the members share the first one's tree.
#include "ensembles/featureboost.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <immintrin.h>
#include <vector>

#include "core/error.h"
#include "core/matrix.h"
#include "core/parameters.h"
#include "core/random.h"
#include "core/vector.h"
#include "ensembles/members.h"
#include "ensembles/tree-members.h"
#include "single/learner-family.h"
#include "single/learner.h"
#include "trees/decision-tree.h"

int featureboost_shortcuts = 1;
void (*featureboost_marginal_hook)(int k, double rate) = nullptr;
bool featureboost_picks_by_loads = true;
bool featureboost_stream_in_ymm = true;
bool featureboost_importance_kept = true;
bool featureboost_sides_by_bits = true;
bool featureboost_stream_two_back = true;
bool featureboost_importance_by_bits = true;
bool featureboost_tries_in_place = true;
bool featureboost_indices_by_halves = true;
int featureboost_turns_in_avx2 = 1;
int featureboost_stream_in_halves = 1;

namespace {

// Random instances drawn by one marginalisation, and per feature by the importance.
constexpr int kMarginalDraws = 500;
static_assert(kMarginalDraws < 65536, "a draw's stamp is 16 bits");
// Roulette draws allowed to choose the replaced (or kept) features.
constexpr int kFeatureDraws = 100;
// The search for k starts at this share of the features and stops before kStop.
constexpr double kStartShare = 0.15;
constexpr double kStopShare = 0.9;
// A feature weight below this shifts all weights so that the smallest is 0.
constexpr double kWeightFloor = 1e-6;
// The margin's stand-in for the best class when the second best is looked for.
constexpr double kExcluded = -100000.0;

// Roulette draws over running sums: RouletteSelectionOnRunningSums's draw and
// index, the index found from the generator's draw r itself. The drawn point
// x = (r - 1) / 2147483647 * total never decreases with r, so each index j >= 1
// is reached from the least r whose point passes the running sum before it;
// those r are found once per table, and a draw looks up where its top bits
// start and walks the few places after. Sums that are not finite and
// nondecreasing, or total 0, are searched by bisection.
class Roulette {
 public:
  void Build(const double *cdf, int n) {
    cdf_ = cdf;
    n_ = n;
    usable_ = featureboost_shortcuts && n > 0 && n <= kIndices && std::isfinite(cdf[n - 1]) &&
              cdf[n - 1] > 0.0 && cdf[0] >= 0.0;
    for (int i = 1; i < n && usable_; i++) usable_ = cdf[i - 1] <= cdf[i];
    if (!usable_) return;
    const double total = cdf[n - 1];
    auto point = [total](long r) { return (static_cast<double>(r) - 1.0) / 2147483647.0 * total; };
    // from[j]: the least draw whose index is j or more (kNever: none). A
    // generator value v (its draw v >> 1) reaches index j exactly when v > 2
    // from[j] - 1 = above_[j]; from[j] >= 2 for j >= 1 (no point is below 0),
    // so this does not wrap, and kNever stays out of reach.
    std::vector<uint32_t> from(n + 1);
    above_.resize(n + 1);
    from[0] = 0;
    from[n] = above_[n] = kNever;
    above_[0] = 0;
    for (int j = 1; j < n; j++) {
      const double before = cdf[j - 1];
      long r = static_cast<long>(
          std::fmin(std::fmax(before / total * 2147483647.0 + 1.0, 0.0), 2147483648.0));
      while (r > 0 && point(r - 1) > before) r--;
      while (r <= kLargestDraw && !(point(r) > before)) r++;
      from[j] = r <= kLargestDraw ? static_cast<uint32_t>(r) : kNever;
      above_[j] = r <= kLargestDraw ? 2 * from[j] - 1 : kNever;
    }
    // At least two buckets a place: four (twice the table) measured slower on
    // enron's 1001 features, one slower still (more buckets of many starts).
    int shift = 31;
    while (shift > 0 && (1L << (31 - shift)) < 2L * n) shift--;
    value_shift_ = shift + 1;
    const long buckets = 1L << (31 - shift);
    first_.resize(buckets);
    packed_.resize(buckets);
    index_bits_ = 31 - shift;
    const int index_bits = index_bits_;
    const uint32_t last_value = (1u << value_shift_) - 1;
    // A bucket of draws holds its first index, and kMany where more than one
    // index starts inside it; the tables stay small enough for the first
    // level cache.
    for (long b = 0, i = 0; b < buckets; b++) {
      while (from[i + 1] <= static_cast<uint32_t>(b << shift)) i++;
      const uint32_t last = static_cast<uint32_t>(((b + 1) << shift) - 1);
      const bool many = from[i + 1] <= last && from[i + 2] <= last;
      first_[b] = static_cast<uint16_t>(i | (many ? kMany : 0));
      // The packed entry: the bucket's first index in the low bits, and above
      // them where in the bucket the next index starts (the bucket's last value
      // when it starts beyond). Shifted up by as many bits, a value of the
      // bucket passes that start exactly when it is above the entry. A bucket
      // of many starts holds the index n, past every feature.
      const uint32_t start = static_cast<uint32_t>(b) << value_shift_;
      const uint32_t next = above_[i + 1];
      const uint32_t offset = next - start <= last_value ? next - start : last_value;
      packed_[b] = many ? static_cast<uint32_t>(n) : offset << index_bits | static_cast<uint32_t>(i);
    }
  }
  int Draw() const { return Pick(RandomDraw()); }
  // Whether PickDrawn serves.
  bool Usable() const { return usable_; }
  // Pick of a draw r of the generator (0 <= r <= 2^31 - 1) where Usable().
  int PickDrawn(uint32_t r) const { return PickValue(r << 1); }
  int PickValue(uint32_t v) const { return Table().PickValue(v); }
  // The lookup by itself, to be held in registers while a loop stores elsewhere.
  struct Lookup {
    // PickDrawn of the draw v >> 1 of a generator value v: the bucket's first
    // index, or the one after where that one starts at or below v.
    int PickValue(uint32_t v) const { return static_cast<int>(Pick(v)); }
    size_t Pick(uint32_t v) const {
      const size_t i = first[v >> shift];
      if (__builtin_expect(i & kMany, 0)) return Walk(v);
      return i + (v > next_above[i] ? 1 : 0);
    }
    // Pick of a value whose bucket holds more than one start (the bucket read
    // again, so a loop need not keep the first read).
    size_t Walk(uint32_t v) const {
      size_t j = first[v >> shift] & ~static_cast<size_t>(kMany);
      while (v > next_above[j]) j++;
      return j;
    }
    // The index of a value by its bucket's packed entry alone: the index, or n
    // or n + 1 where the bucket holds many starts (then Walk finds it).
    uint32_t PackedPick(uint32_t v) const {
      const uint32_t entry = packed[v >> shift];
      return (entry & index_mask) + ((v << index_bits) > entry ? 1 : 0);
    }
    const uint16_t *first;
    const uint32_t *next_above;  // above_ + 1: index i's successor's
    int shift;
    const uint32_t *packed;
    int index_bits;  // 32 - shift
    uint32_t index_mask;
  };
  // Where Usable().
  Lookup Table() const {
    return {first_.data(), above_.data() + 1, value_shift_,
            packed_.data(), index_bits_, (1u << index_bits_) - 1};
  }
  // The index of the generator's draw r.
  int Pick(long r) const {
    if (usable_ && r >= 0 && r <= kLargestDraw) return PickDrawn(static_cast<uint32_t>(r));
    const double x = (static_cast<double>(r) - 1.0) / 2147483647.0 * cdf_[n_ - 1];
    const int i = static_cast<int>(std::lower_bound(cdf_, cdf_ + n_, x) - cdf_);
    return i < n_ ? i : n_ - 1;
  }

 private:
  static constexpr long kLargestDraw = 2147483647L;
  static constexpr uint32_t kNever = 0xFFFFFFFFu;
  // Bucket entries: an index below kMany, or kMany added.
  static constexpr unsigned kMany = 1u << 15;
  static constexpr int kIndices = 1 << 15;
  const double *cdf_ = nullptr;
  int n_ = 0;
  bool usable_ = false;
  int value_shift_ = 1;
  std::vector<uint32_t> above_;
  std::vector<uint16_t> first_;
  // By bucket, Lookup::PackedPick's entries.
  std::vector<uint32_t> packed_;
  int index_bits_ = 1;
};

// The shared tree over the features it tests: its nodes in an array, each
// feature numbered by its place in the list of tested ones, and every training
// row's values of those features side by side. Classify walks the nodes as
// DecisionTreeClassify walks the tree (left when value <= cut), so it gives the
// member's answer on any row holding these values.
struct CompactTree {
  struct Node {
    double cut;
    int place;  // of the tested feature; -1 at a leaf
    int left, right, node_class;
  };
  std::vector<Node> nodes;
  std::vector<int> place_of;    // by feature: its place, or -1 when no node tests it
  std::vector<int> tested;      // the features some node tests, in order
  int P = 0;                    // tested features
  std::vector<double> values;   // [i * P + p]: row i's value of the p-th tested feature
  std::vector<double> columns;  // [p * n + i]: the same, by feature
  // [i * words + p / 64], bit p % 64: row i's own path tests place p. A value
  // its path does not test leaves the answer as it was when it changes.
  std::vector<uint64_t> read;
  int words = 1;
  // The features row i's own path tests: path[path_start[i] .. path_start[i + 1]),
  // and the nodes that test them (path_node, in the same places).
  std::vector<int> path_start, path, path_node;
  // Where the path's tested column holds two bit patterns and no NaN
  // (SideBits), per path entry: bit 0 row i's own value goes left, bit 1 the
  // column's first pattern does, bit 2 its other one, bit 3 set; 0 elsewhere.
  // A draw's side of the node is then one bit of `other` ([p * row_words + i /
  // 64], bit i % 64: row i holds place p's other pattern), which the first
  // level cache holds, instead of two values from the columns and rows.
  std::vector<uint8_t> path_sides;
  // By node: bit 0 the first pattern goes left, bit 1 the other one, bit 2
  // set, where the node's column holds two; 0 elsewhere (all 0 without SideBits).
  std::vector<uint8_t> node_sides;
  std::vector<uint64_t> other;
  int row_words = 0;
  // By place: whether its column's two patterns compare unequal (not +0 and -0).
  std::vector<char> unequal;
  bool Reads(int i, int p) const {
    return (read[static_cast<size_t>(i) * words + (p >> 6)] >> (p & 63)) & 1;
  }

  void Build(const DTNode *root, double **rows, int n, int F) {
    place_of.assign(F > 0 ? F : 1, -1);
    std::vector<char> marked(F > 0 ? F : 1, 0);
    Mark(root, marked.data());
    for (int j = 0; j < F; j++)
      if (marked[j]) {
        place_of[j] = P++;
        tested.push_back(j);
      }
    Add(root);
    node_sides.assign(nodes.size(), 0);
    values.resize(static_cast<size_t>(n) * P + 1);
    columns.resize(static_cast<size_t>(n) * P + 1);
    for (int i = 0; i < n; i++)
      for (int p = 0; p < P; p++) {
        values[static_cast<size_t>(i) * P + p] = rows[i][tested[p]];
        columns[static_cast<size_t>(p) * n + i] = rows[i][tested[p]];
      }
    words = P / 64 + 1;
    read.assign(static_cast<size_t>(n) * words, 0);
    path_start.assign(static_cast<size_t>(n) + 1, 0);
    path.clear();
    path_node.clear();
    for (int i = 0; i < n; i++) {
      const double *x = values.data() + static_cast<size_t>(i) * P;
      uint64_t *bits = read.data() + static_cast<size_t>(i) * words;
      for (const Node *node = nodes.data(); node->place >= 0;
           node = nodes.data() + (x[node->place] <= node->cut ? node->left : node->right)) {
        bits[node->place >> 6] |= uint64_t{1} << (node->place & 63);
        path.push_back(tested[node->place]);
        path_node.push_back(static_cast<int>(node - nodes.data()));
      }
      path_start[i + 1] = static_cast<int>(path.size());
    }
  }
  // Fills path_sides and other for the places two_valued marks.
  void SideBits(const std::vector<char> &two_valued) {
    const int n = static_cast<int>(path_start.size()) - 1;
    row_words = (n + 63) / 64;
    other.assign(static_cast<size_t>(P) * row_words + 1, 0);
    for (int p = 0; p < P; p++) {
      if (!two_valued[p]) continue;
      const double *column = Column(p);
      for (int i = 0; i < n; i++)
        if (std::memcmp(column + i, column, sizeof column[0]) != 0)
          other[static_cast<size_t>(p) * row_words + i / 64] |= uint64_t{1} << (i % 64);
    }
    std::vector<double> second(P > 0 ? P : 1);
    for (int p = 0; p < P; p++) {
      second[p] = Column(p)[0];
      for (int r = 0; r < n; r++)
        if (Other(p, r)) {
          second[p] = Column(p)[r];
          break;
        }
    }
    for (size_t v = 0; v < nodes.size(); v++) {
      const int p = nodes[v].place;
      if (p >= 0 && two_valued[p])
        node_sides[v] = static_cast<uint8_t>(4 | (Column(p)[0] <= nodes[v].cut) |
                                             (second[p] <= nodes[v].cut) << 1);
    }
    unequal.assign(P > 0 ? P : 1, 0);
    for (int p = 0; p < P; p++) unequal[p] = two_valued[p] && second[p] != Column(p)[0];
    path_sides.assign(path.size(), 0);
    for (int i = 0; i < n; i++) {
      const double *own = values.data() + static_cast<size_t>(i) * P;
      for (int q = path_start[i]; q < path_start[i + 1]; q++) {
        const Node &node = nodes[path_node[q]];
        const int p = node.place;
        if (!two_valued[p]) continue;
        path_sides[q] = static_cast<uint8_t>(8 | (own[p] <= node.cut) |
                                             (Column(p)[0] <= node.cut) << 1 |
                                             (second[p] <= node.cut) << 2);
      }
    }
  }
  bool Other(int p, int i) const {
    return (other[static_cast<size_t>(p) * row_words + (i >> 6)] >> (i & 63)) & 1;
  }
  // Whether the answer on row i's values, where each tested feature j with
  // marks[j] >= key takes instead the value of row source(j), differs from
  // `answer`, the answer on row i itself. The row's own path is followed while
  // every value so taken goes the way row i's own goes (then the answer is
  // row i's), and from the first that turns off it, Classify of the row so
  // changed, reading only the values on the path it takes.
  template <class Source>
  bool ChangesPicked(int i, const uint32_t *marks, uint32_t key, Source source, int answer) const {
    const double *own = values.data() + static_cast<size_t>(i) * P;
    const bool by_sides = !path_sides.empty();
    for (int q = path_start[i]; q < path_start[i + 1]; q++) {
      const int j = path[q];
      if (marks[j] < key) continue;
      const Node &node = nodes[path_node[q]];
      if (by_sides) {
        const unsigned sides = path_sides[q];
        bool left, own_left;
        if (sides) {
          left = (sides >> (1 + Other(node.place, source(j)))) & 1;
          own_left = sides & 1;
        } else {
          left = Column(node.place)[source(j)] <= node.cut;
          own_left = own[node.place] <= node.cut;
        }
        if (left == own_left) continue;
        auto row_of = [&](int p) {
          const int f = tested[p];
          return marks[f] >= key ? source(f) : i;
        };
        return ClassifyRowsFrom(nodes.data() + (left ? node.left : node.right), row_of) != answer;
      }
      const double value = Column(node.place)[source(j)];
      if ((value <= node.cut) == (own[node.place] <= node.cut)) continue;
      auto value_of = [&](int p) {
        const int f = tested[p];
        return marks[f] >= key ? Column(p)[source(f)] : own[p];
      };
      return ClassifyFrom(nodes.data() + (value <= node.cut ? node.left : node.right), value_of) !=
             answer;
    }
    return false;
  }
  // Classify from `node` down of the row whose value at place p is row
  // row_of(p)'s, asked only for the places on the path the row takes; a node
  // whose column holds two bit patterns reads the row's bit (SideBits).
  template <class Row>
  int ClassifyRowsFrom(const Node *node, Row row_of) const {
    while (node->place >= 0) {
      const int p = node->place;
      const unsigned sides = node_sides[node - nodes.data()];
      const int r = row_of(p);
      const bool left = sides ? (sides >> Other(p, r)) & 1 : Column(p)[r] <= node->cut;
      node = nodes.data() + (left ? node->left : node->right);
    }
    return node->node_class;
  }
  // Classify of the row whose value at place p is value_of(p), asked only for
  // the places on the path the row takes.
  template <class Value>
  int ClassifyFrom(Value value_of) const {
    return ClassifyFrom(nodes.data(), value_of);
  }
  // The same from `node` down.
  template <class Value>
  int ClassifyFrom(const Node *node, Value value_of) const {
    while (node->place >= 0)
      node = nodes.data() + (value_of(node->place) <= node->cut ? node->left : node->right);
    return node->node_class;
  }
  const double *Column(int p) const {
    const size_t n = path_start.size() - 1;
    return columns.data() + static_cast<size_t>(p) * n;
  }
  int Classify(const double *x) const {
    const Node *node = nodes.data();
    while (node->place >= 0)
      node = nodes.data() + (x[node->place] <= node->cut ? node->left : node->right);
    return node->node_class;
  }

 private:
  static void Mark(const DTNode *node, char *tested) {
    for (; !node->leaf; node = node->right) {
      tested[node->feature] = 1;
      Mark(node->left, tested);
    }
  }
  int Add(const DTNode *node) {
    const int k = static_cast<int>(nodes.size());
    nodes.push_back(
        {node->cut, node->leaf ? -1 : place_of[node->feature], -1, -1, node->node_class});
    if (!node->leaf) {
      const int left = Add(node->left);
      const int right = Add(node->right);
      nodes[k].left = left;
      nodes[k].right = right;
    }
    return k;
  }
};

// The values a row replacing every feature reads from the generator (a's and
// the tested features' own), and the generator's last 31 values after the row,
// as linear maps of the 31 values before it: the step x[k] = x[k - 31] +
// x[k - 3] is linear mod 2^32, so a row is passed over with one product
// instead of forming each of its values.
struct RowMap {
  static constexpr int kLag = 31;
  int length = 0;  // values a row takes: a's and one per feature
  // Outputs formed with every row (the 31 window values and a's), to a multiple of 32.
  int width = 0;
  std::vector<uint32_t> map;  // [m * width + o]: the weight of window value m in output o
  // The tested features' values, formed only where the tree reads them: [q *
  // 32 + m], the weight of window value m (m < 31; 0 at m = 31) in the value of
  // the q-th tested feature.
  std::vector<uint32_t> placed;

  // Where the product costs less than forming the row (the tested features are
  // given in order), and AVX2 is there.
  static bool Pays(int length, int tested) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2 && featureboost_shortcuts && length >= kLag && 4 * (kLag + 1 + tested) <= length;
  }
  void Build(int row_length, const std::vector<int> &tested) {
    length = row_length;
    width = (kLag + 1 + 31) / 32 * 32;
    // weights[(t + 31) * 31 + m]: value t of the row (t < 0: the window before)
    // as a sum of window values, by the generator's own step.
    std::vector<uint32_t> weights(static_cast<size_t>(length + kLag) * kLag, 0);
    for (int m = 0; m < kLag; m++) weights[static_cast<size_t>(m) * kLag + m] = 1;
    for (size_t t = kLag; t < static_cast<size_t>(length + kLag); t++)
      for (int m = 0; m < kLag; m++)
        weights[t * kLag + m] = weights[(t - 3) * kLag + m] + weights[(t - kLag) * kLag + m];
    map.assign(static_cast<size_t>(kLag) * width, 0);
    auto put = [&](int o, int t) {
      for (int m = 0; m < kLag; m++)
        map[static_cast<size_t>(m) * width + o] = weights[static_cast<size_t>(t + kLag) * kLag + m];
    };
    for (int i = 0; i < kLag; i++) put(i, length - kLag + i);
    put(kLag, 0);
    placed.assign(tested.size() * 32, 0);
    for (size_t q = 0; q < tested.size(); q++)
      for (int m = 0; m < kLag; m++)
        placed[q * 32 + m] = weights[static_cast<size_t>(1 + tested[q] + kLag) * kLag + m];
  }
};

// out[o] = sum over m of map[m * width + o] * window[m] (mod 2^32), 32 outputs
// at a time.
__attribute__((target("avx2"))) void MapWindowAvx2(const uint32_t *map, int width,
                                                   const uint32_t *window, uint32_t *out) {
  for (int o = 0; o < width; o += 32) {
    __m256i sum0 = _mm256_setzero_si256(), sum1 = sum0, sum2 = sum0, sum3 = sum0;
    for (int m = 0; m < RowMap::kLag; m++) {
      const __m256i w = _mm256_set1_epi32(static_cast<int>(window[m]));
      const __m256i *row = reinterpret_cast<const __m256i *>(map + static_cast<size_t>(m) * width + o);
      sum0 = _mm256_add_epi32(sum0, _mm256_mullo_epi32(_mm256_loadu_si256(row), w));
      sum1 = _mm256_add_epi32(sum1, _mm256_mullo_epi32(_mm256_loadu_si256(row + 1), w));
      sum2 = _mm256_add_epi32(sum2, _mm256_mullo_epi32(_mm256_loadu_si256(row + 2), w));
      sum3 = _mm256_add_epi32(sum3, _mm256_mullo_epi32(_mm256_loadu_si256(row + 3), w));
    }
    __m256i *to = reinterpret_cast<__m256i *>(out + o);
    _mm256_storeu_si256(to, sum0);
    _mm256_storeu_si256(to + 1, sum1);
    _mm256_storeu_si256(to + 2, sum2);
    _mm256_storeu_si256(to + 3, sum3);
  }
}

// The sum over m < 32 of weights[m] * window[m] (mod 2^32).
__attribute__((target("avx2"))) uint32_t DotWindowAvx2(const uint32_t *weights,
                                                      const uint32_t *window) {
  __m256i sum = _mm256_setzero_si256();
  for (int m = 0; m < 32; m += 8)
    sum = _mm256_add_epi32(
        sum, _mm256_mullo_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(weights + m)),
                                _mm256_loadu_si256(reinterpret_cast<const __m256i *>(window + m))));
  __m128i half = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
  half = _mm_add_epi32(half, _mm_shuffle_epi32(half, 0x4E));
  half = _mm_add_epi32(half, _mm_shuffle_epi32(half, 0xB1));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(half));
}

// Eight values of a window of two: the last 8 - shift of low, then the first
// shift of high.
template <int shift>
__attribute__((target("avx512f,avx512vl"), always_inline)) inline __m256i LaterWindow(
    const __m256i &high, const __m256i &low) {
  return _mm256_mask_alignr_epi32(low, static_cast<__mmask8>(0xff), high, low, shift);
}

__attribute__((target("avx512f,avx512vl"), always_inline)) inline __m256i LoadEight(
    const uint32_t *x) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(x));
}

// u[j .. j + 8), u[j] = x[j] + x[j - 3] + x[j - 6].
__attribute__((target("avx512f,avx512vl"), always_inline)) inline __m256i ThreeApart(
    const uint32_t *x, size_t j) {
  return _mm256_add_epi32(_mm256_add_epi32(LoadEight(x + j), LoadEight(x + j - 3)),
                          LoadEight(x + j - 6));
}

// x[from .. end) of the additive stream, x[31 ..] following x[k] = x[k - 3] +
// x[k - 31] (from >= 31). The short lag unrolled six times gives x[k] = x[k - 18]
// + u[k - 31] + u[k - 40], u[j] = x[j] + x[j - 3] + x[j - 6]: eight values wait
// on those two vectors back, not on the last, so two vectors are formed at once
// (unrolled three times, each vector waits on the one before: the latency of a
// shuffle and two additions every eight values). Sums mod 2^32 in any order
// are the same.
__attribute__((target("avx512f,avx512vl"))) void FormStreamTwoBack(uint32_t *x, size_t from,
                                                                  size_t end) {
  size_t k = from;
  // The first vector reads back to x[k - 46], and its sums hold from x[k - 15] on.
  for (; k < 48 && k < end; k++) x[k] = x[k - 3] + x[k - 31];
  if (k + 8 <= end) {
    // x and u over the vectors 8, 16, ... values back.
    __m256i x1 = LoadEight(x + k - 8), x2 = LoadEight(x + k - 16), x3 = LoadEight(x + k - 24);
    __m256i u1 = ThreeApart(x, k - 8), u2 = ThreeApart(x, k - 16), u3 = ThreeApart(x, k - 24),
            u4 = ThreeApart(x, k - 32), u5 = ThreeApart(x, k - 40);
    for (; k + 8 <= end; k += 8) {
      const __m256i older = _mm256_add_epi32(LaterWindow<1>(u3, u4), u5);
      const __m256i v = _mm256_add_epi32(LaterWindow<6>(x2, x3), older);
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(x + k), v);
      const __m256i u =
          _mm256_add_epi32(_mm256_add_epi32(v, LaterWindow<5>(v, x1)), LaterWindow<2>(v, x1));
      x3 = x2;
      x2 = x1;
      x1 = v;
      u5 = u4;
      u4 = u3;
      u3 = u2;
      u2 = u1;
      u1 = u;
    }
  }
  for (; k < end; k++) x[k] = x[k - 3] + x[k - 31];
}

// x[from .. end) of the additive stream (from >= 31), as FormAdditiveStream forms
// them; with in-half shifts where featureboost_stream_in_halves and AVX2 is
// there (on a Zen 5 core in three quarters of FormStreamTwoBack's time, whose
// shifts across the halves cost more there than an insert and an in-half
// shift); else in 256-bit registers where featureboost_stream_in_ymm (the draws
// form short runs between the tries, which a server core's lower clock after
// 512-bit work slowed), from two vectors back where featureboost_stream_two_back.
void FormStream(uint32_t *x, size_t from, size_t end) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  static const bool avx512vl =
      __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
  if (featureboost_stream_in_halves && avx2) return FormAdditiveStreamInHalves(x, from, end);
  if (featureboost_stream_in_ymm && featureboost_stream_two_back && avx512vl)
    return FormStreamTwoBack(x, from, end);
  FormAdditiveStreamIn(x, from, end, featureboost_stream_in_ymm);
}

// The draws of the system's generator. Where the thread's member state is
// random_r's additive generator (x[k] = x[k - 31] + x[k - 3] mod 2^32, drawn as
// x[k] >> 1), its values are formed here in a straight buffer instead of the
// ring, and Skip jumps whole stretches by powers of the generator's step as a
// matrix; the state is written back as the ring would hold it after as many
// draws. Elsewhere every draw goes through RandomDraw. Held only while nothing
// else draws.
class Draws {
 public:
  static constexpr int kLag = 31, kShort = 3;
  // Skip jumps stretches of this many draws (Importance's two per instance).
  static constexpr long kStretch = 2L * kMarginalDraws;

  Draws() {
    MemberRandomState *state = random_source_override ? nullptr : CurrentMemberRandomState();
    if (state && state->data.rand_type == 3 && state->data.rand_deg == kLag &&
        state->data.rand_sep == kShort &&
        (state->data.fptr - state->data.rptr + kLag) % kLag == kShort) {
      d_ = &state->data;
      front_ = static_cast<int>(d_->fptr - d_->state);
      // The ring from the front on holds x[k - 31] .. x[k - 1].
      for (int i = 0; i < kLag; i++)
        buffer_[i] = static_cast<uint32_t>(d_->state[(front_ + i) % kLag]);
      at_ = filled_ = kLag;
      origin_ = -kLag;
    }
  }
  ~Draws() {
    if (!d_) return;
    const long steps = origin_ + static_cast<long>(at_);
    const int front = static_cast<int>((front_ + steps) % kLag);
    for (int i = 0; i < kLag; i++)
      d_->state[(front + i) % kLag] = static_cast<int32_t>(buffer_[at_ - kLag + i]);
    d_->fptr = d_->state + front;
    d_->rptr = d_->state + (front + kLag - kShort) % kLag;
  }
  Draws(const Draws &) = delete;
  Draws &operator=(const Draws &) = delete;

  long Next() {
    if (!d_) return RandomDraw();
    if (at_ == filled_) Ensure(1);
    return static_cast<long>(buffer_[at_++] >> 1);
  }
  // Whether Take serves runs of `count` draws (else they are drawn one by one).
  bool Takes(int count) const {
    return d_ && count > 0 && static_cast<size_t>(count) <= kLongestRun;
  }
  // The generator's next `count` values (the draws are each one >> 1), used up.
  const uint32_t *Take(int count) {
    const uint32_t *run = Ready(count);
    Used(count);
    return run;
  }
  // The next `count` values, not yet used; Used(m) uses the first m of them.
  const uint32_t *Ready(int count) {
    Ensure(static_cast<size_t>(count));
    return buffer_ + at_;
  }
  void Used(int count) { at_ += static_cast<size_t>(count); }
  // The number of values used so far.
  long Place() const { return origin_ + static_cast<long>(at_); }
  // RandomIndex(0, n) of the draw r.
  static int Index(long r, int n) {
    if (featureboost_shortcuts) return IndexOfDraw(r, n);
    return static_cast<int>(0 + (static_cast<double>(r) - 1.0) / 2147483647.0 * (n - 0));
  }
  int Index(int n) { return Index(Next(), n); }
  // Passes over `stretches` times kStretch draws.
  // Passes over a row of map.length values (the buffer restarts from the
  // window after it), out getting the map's outputs and window[0 .. 32) the
  // window before the row (and a 0), from which map.placed forms the rest.
  void ReadRow(const RowMap &map, uint32_t *out, uint32_t *window) {
    std::memcpy(window, buffer_ + at_ - kLag, kLag * sizeof buffer_[0]);
    window[kLag] = 0;
    MapWindowAvx2(map.map.data(), map.width, window, out);
    std::memcpy(buffer_, out, kLag * sizeof buffer_[0]);
    origin_ += static_cast<long>(at_) + map.length - kLag;
    at_ = filled_ = kLag;
  }
  void Skip(long stretches) {
    if (!d_) {
      for (long s = 0; s < stretches * kStretch; s++) RandomDraw();
      return;
    }
    const Jumps &jumps = JumpTable();
    for (int level = 0; stretches > 0; level++, stretches >>= 1) {
      if (level == kLevels - 1) {
        // The largest jump as often as it goes.
        for (long s = 0; s < stretches; s++)
          Jump(jumps.power[level], jumps.columns[level], kStretch << level);
        break;
      }
      if (stretches & 1) Jump(jumps.power[level], jumps.columns[level], kStretch << level);
    }
  }

 private:
  static constexpr size_t kBuffer = 2048;
  // Values formed at a time, values kept before the ready ones when they move,
  // and the longest run Take serves. A run is formed well past a draw's run of
  // values, so that the roulette's vector loads of them do not wait on the last
  // stores, still in flight, that they would straddle.
  static constexpr size_t kRun = 512, kKeep = 40, kLongestRun = kBuffer - kKeep;
  static constexpr int kLevels = 24;
  // The generator's step over kStretch << level draws, as a matrix on the window.
  struct Jumps {
    uint32_t power[kLevels][kLag][kLag];
    // The same by columns, each padded to 32 outputs (MapWindowAvx2's map).
    uint32_t columns[kLevels][kLag][32];
  };
  static void Multiply(const uint32_t (&a)[kLag][kLag], const uint32_t (&b)[kLag][kLag],
                       uint32_t (&out)[kLag][kLag]) {
    for (int i = 0; i < kLag; i++)
      for (int j = 0; j < kLag; j++) {
        uint32_t sum = 0;
        for (int m = 0; m < kLag; m++) sum += a[i][m] * b[m][j];
        out[i][j] = sum;
      }
  }
  static const Jumps &JumpTable() {
    static const Jumps *table = [] {
      Jumps *t = new Jumps;
      // One draw: the window moves up by one and its last place gets
      // x[k - 31] + x[k - 3].
      uint32_t step[kLag][kLag] = {}, power[kLag][kLag] = {}, square[kLag][kLag];
      for (int i = 0; i + 1 < kLag; i++) step[i][i + 1] = 1;
      step[kLag - 1][0] = 1;
      step[kLag - 1][kLag - kShort] = 1;
      for (int i = 0; i < kLag; i++) power[i][i] = 1;
      // step^kStretch by squaring.
      for (long e = kStretch; e > 0; e >>= 1) {
        if (e & 1) {
          Multiply(power, step, square);
          std::memcpy(power, square, sizeof power);
        }
        Multiply(step, step, square);
        std::memcpy(step, square, sizeof step);
      }
      std::memcpy(t->power[0], power, sizeof power);
      for (int level = 1; level < kLevels; level++)
        Multiply(t->power[level - 1], t->power[level - 1], t->power[level]);
      std::memset(t->columns, 0, sizeof t->columns);
      for (int level = 0; level < kLevels; level++)
        for (int i = 0; i < kLag; i++)
          for (int m = 0; m < kLag; m++) t->columns[level][m][i] = t->power[level][i][m];
      return t;
    }();
    return *table;
  }
  // Passes over `draws` draws, `matrix` being the step to their power: the
  // buffer restarts from the window after them.
  void Jump(const uint32_t (&matrix)[kLag][kLag], const uint32_t (&columns)[kLag][32],
            long draws) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    uint32_t window[32];
    const uint32_t *from = buffer_ + at_ - kLag;
    if (avx2 && featureboost_shortcuts) {
      MapWindowAvx2(&columns[0][0], 32, from, window);
    } else {
      for (int i = 0; i < kLag; i++) {
        uint32_t sum = 0;
        for (int m = 0; m < kLag; m++) sum += matrix[i][m] * from[m];
        window[i] = sum;
      }
    }
    std::memcpy(buffer_, window, kLag * sizeof window[0]);
    origin_ += static_cast<long>(at_) + draws - kLag;
    at_ = filled_ = kLag;
  }
  // Makes the next `count` values ready (count <= kLongestRun), forming them a
  // run of at least kRun at a time; when the buffer's end is near, the values
  // ready and the kKeep before them move to its start first.
  void Ensure(size_t count) {
    if (at_ + count <= filled_) return;
    if (at_ + count > kBuffer) {
      const size_t from = at_ - kKeep;
      std::memmove(buffer_, buffer_ + from, (filled_ - from) * sizeof buffer_[0]);
      origin_ += static_cast<long>(from);
      at_ -= from;
      filled_ -= from;
    }
    const size_t end = std::min(kBuffer, std::max(at_ + count, filled_ + kRun));
    FormStream(buffer_, filled_, end);
    filled_ = end;
  }

  random_data *d_ = nullptr;
  int front_ = 0;
  // The draws made since the ring was read are origin_ + at_.
  long origin_ = 0;
  // (Not ints: the buffer's stores could then be their own.)
  size_t at_ = 0, filled_ = 0;
  uint32_t buffer_[kBuffer];
};

// The training set and what the training keeps between members.
struct Training {
  const GlobalParameters *params;
  int base;
  double **rows;
  int n;
  const int *classes;
  int n_features;
  int n_classes;
  const int *subset;
  std::vector<double> row;  // the private copy being perturbed
  // Private copies of every row: a draw that changes a few of a row's values
  // changes them there, asks the member and puts them back.
  double **copies;
  // The values by feature ([j][i]): the draws read one feature of random rows.
  double **columns;
  std::vector<char> replaced;  // by feature, during a draw
  std::vector<int> touched;    // the features a draw replaced
  std::vector<int> changed;    // the places of the tested ones among them
  std::vector<int> source;     // the instances whose values they take
  std::vector<double> saved;   // their values before
  // The shared tree member (NULL: members answer through ClassifierOutput). It
  // answers from the features its nodes test alone, so a draw leaves the others'
  // values as they are, and the answer too when it changes none of the tested
  // ones.
  CompactTree *tree;
  // The shared tree's rows replacing every feature (length 0: not taken).
  RowMap row_map;
  // Where a marginalisation reads the generator's run in place, first_try[j] is
  // the latest key (a draw's number, counted over the whole training, times
  // 2^kRunBits) whose draw took feature j, plus the place in that draw's run of
  // the try that took it; drawn_keys counts the draws so far. Kept from one
  // marginalisation to the next, so no draw finds another's marks.
  std::vector<uint32_t> first_try;
  uint32_t drawn_keys = 0;
  // The shared tree's answers on row a with the value at a two-valued place p
  // turned to the other one, kept from round to round (the tree, the rows and
  // its answers stay): [a * P + p], 0 where not asked yet, 1 the same answer,
  // 2 another. two_valued[p]: the column holds at most two values, bit for bit,
  // and no NaN, so a value that compares unequal to a row's is the other one.
  std::vector<uint8_t> turned;
  std::vector<char> two_valued;
  // The same answers as bits, for every row at once where the column's two
  // patterns compare unequal: [p * row_words + a / 64], bit a % 64: a's own
  // path reads place p and the answer turns when p's value turns (0 where the
  // path does not read it). turn_bits_made[p]: formed yet.
  std::vector<uint64_t> turn_bits;
  std::vector<char> turn_bits_made;
};

// The member's answer on a row, without a feature mask.
int Answer(const Training &s, const LearnerModel *member, const double *x, int true_class) {
  return ClassifierOutput(s.params, s.base, x, s.n_features, s.n_classes, nullptr, nullptr, s.rows,
                          s.n, s.classes, s.subset, member, true_class, nullptr, -1, nullptr,
                          nullptr);
}

// The member's answers on every training row into answers; returns the share of
// them that miss the instance's class.
double AnswerAll(const Training &s, const LearnerModel *member, std::vector<int> &answers) {
  int wrong = 0;
  for (int i = 0; i < s.n; i++) {
    answers[i] = Answer(s, member, s.rows[i], s.classes[i]);
    if (answers[i] != s.classes[i]) wrong++;
  }
  return s.n > 0 ? static_cast<double>(wrong) / s.n : 0.0;
}

// Whether column[0 .. n) holds at most two values, bit for bit, none of them NaN.
bool HoldsTwoValues(const double *column, int n) {
  uint64_t first = 0, second = 0;
  int seen = 0;
  for (int i = 0; i < n; i++) {
    if (std::isnan(column[i])) return false;
    uint64_t bits;
    std::memcpy(&bits, column + i, sizeof bits);
    if (seen > 0 && bits == first) continue;
    if (seen > 1 && bits == second) continue;
    if (seen == 2) return false;
    (seen == 0 ? first : second) = bits;
    seen++;
  }
  return true;
}

double MemberAlpha(const GlobalParameters *params, double e) {
  // An error of 0 gives +infinity and one of 1 gives -infinity, which the bounds
  // turn into the maximum and the minimum alpha.
  return ClampAlpha(params, std::log((1.0 - e) / e));
}

// A draw's run of generator values holds fewer than 2^kRunBits: its own, and
// two per roulette try at most.
constexpr int kRunBits = 8;
static_assert(1 + 2 * kFeatureDraws < (1 << kRunBits), "a run's places fit below the key");

// The places a draw's tries may read: from the first try's on, two a try at most.
constexpr int kTryPlaces = 2 * kFeatureDraws;
static_assert(kTryPlaces % 8 == 0, "whole blocks of eight");

// PackedPick of values[0 .. count), eight at a time (count a multiple of 8).
__attribute__((target("avx2"))) void PickPlacesAvx2(const uint32_t *values,
                                                   const Roulette::Lookup &roulette,
                                                   uint32_t *picks, int count) {
  const __m128i shift = _mm_cvtsi32_si128(roulette.shift);
  const __m128i index_bits = _mm_cvtsi32_si128(roulette.index_bits);
  const __m256i index_mask = _mm256_set1_epi32(static_cast<int>(roulette.index_mask));
  // Unsigned order by the signed compare, both sides' top bits turned.
  const __m256i top = _mm256_set1_epi32(INT32_MIN);
  const int *packed = reinterpret_cast<const int *>(roulette.packed);
  for (int i = 0; i < count; i += 8) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(values + i));
    const __m256i entry = _mm256_i32gather_epi32(packed, _mm256_srl_epi32(v, shift), 4);
    const __m256i above = _mm256_cmpgt_epi32(_mm256_xor_si256(_mm256_sll_epi32(v, index_bits), top),
                                             _mm256_xor_si256(entry, top));
    // (The compare's lanes are -1 where above.)
    const __m256i j = _mm256_sub_epi32(_mm256_and_si256(entry, index_mask), above);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(picks + i), j);
  }
}

// The same with the packed entries loaded one by one into the vector: where
// the processor's gather is slow (tens of cycles for eight entries, as on
// server cores whose microcode guards gathers), eight plain loads cost less.
__attribute__((target("avx2,bmi2"))) void PickPlacesByLoadsAvx2(const uint32_t *values,
                                                          const Roulette::Lookup &roulette,
                                                          uint32_t *picks, int count) {
  const __m128i index_bits = _mm_cvtsi32_si128(roulette.index_bits);
  const __m256i index_mask = _mm256_set1_epi32(static_cast<int>(roulette.index_mask));
  const __m256i top = _mm256_set1_epi32(INT32_MIN);
  const uint32_t *packed = roulette.packed;
  const int shift = roulette.shift;
  for (int i = 0; i < count; i += 8) {
    const uint32_t *v8 = values + i;
    const __m128i low = _mm_setr_epi32(
        static_cast<int>(packed[v8[0] >> shift]), static_cast<int>(packed[v8[1] >> shift]),
        static_cast<int>(packed[v8[2] >> shift]), static_cast<int>(packed[v8[3] >> shift]));
    const __m128i high = _mm_setr_epi32(
        static_cast<int>(packed[v8[4] >> shift]), static_cast<int>(packed[v8[5] >> shift]),
        static_cast<int>(packed[v8[6] >> shift]), static_cast<int>(packed[v8[7] >> shift]));
    const __m256i entry = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(v8));
    const __m256i above = _mm256_cmpgt_epi32(_mm256_xor_si256(_mm256_sll_epi32(v, index_bits), top),
                                             _mm256_xor_si256(entry, top));
    const __m256i j = _mm256_sub_epi32(_mm256_and_si256(entry, index_mask), above);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(picks + i), j);
  }
}

void PickPlacesOneByOne(const uint32_t *values, const Roulette::Lookup &roulette, uint32_t *picks,
                        int count) {
  for (int i = 0; i < count; i++) picks[i] = roulette.PackedPick(values[i]);
}

using PickRoad = void (*)(const uint32_t *, const Roulette::Lookup &, uint32_t *, int);

// The lookup PickPlaces takes on this processor, chosen once for many calls.
PickRoad PickPlacesRoad() {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  static const bool bmi2 = __builtin_cpu_supports("bmi2");
  if (avx2 && bmi2 && featureboost_picks_by_loads) return PickPlacesByLoadsAvx2;
  if (avx2) return PickPlacesAvx2;
  return PickPlacesOneByOne;
}

void PickPlaces(const uint32_t *values, const Roulette::Lookup &roulette, uint32_t *picks,
                int count) {
  PickPlacesRoad()(values, roulette, picks, count);
}

// The picks of the generator's values by place (places counted as Draws::Place
// does), made a draw ahead: the gathers of the next draw's places then run
// among the loads of this draw's tries, which wait on their repeats.
class PlacePicks {
 public:
  // The picks of places [place + 1, place + 1 + kTryPlaces), the values from
  // place on being run[0 ..]; those of the next kTryPlaces places are made as
  // well (run holds them, and 8 more).
  const uint32_t *Ready(const uint32_t *run, long place, const Roulette::Lookup &roulette) {
    const long first = place + 1, last = first + 2 * kTryPlaces;
    if (first < from_ || first > to_) from_ = to_ = first;
    if (last - from_ > kHeld) {
      std::memmove(picks_, picks_ + (first - from_), (to_ - first) * sizeof picks_[0]);
      from_ = first;
    }
    if (to_ < last) {
      const int count = static_cast<int>((last - to_ + 7) / 8 * 8);
      pick_(run + (to_ - place), roulette, picks_ + (to_ - from_), count);
      to_ += count;
    }
    return picks_ + (first - from_);
  }

 private:
  static constexpr long kHeld = 4096;
  // PickPlaces' lookup, chosen once: each draw's call then goes straight to it.
  const PickRoad pick_ = PickPlacesRoad();
  long from_ = 0, to_ = 0;
  uint32_t picks_[kHeld + 8];
};

// kFeatureDraws roulette tries over a draw's run of generator values from place
// `at` on, every one made: a try takes one value, and a feature not yet taken in
// the draw one more for its source. marks[j] >= key tells that the draw took
// feature j, and marks[j] - key is the place of the try that took it (keys rise
// from draw to draw by 2^kRunBits), so one load tells a repeat and one store
// records both. marks[n] and marks[n + 1] are above every key. Returns the
// place after the last try. in_place: the mark is compared where it lies, its
// address formed inside the compare (TryEveryInPlace).
template <bool in_place>
__attribute__((always_inline)) inline uint32_t TriesOver(const uint32_t *run, uint32_t at,
                                                         const Roulette::Lookup &roulette,
                                                         const uint32_t *picks, uint32_t *marks,
                                                         uint32_t key, uint32_t n) {
  // picks: the features of every place a try may read (PackedPick of run[at
  // ..]), looked up side by side before the tries: a repeat, which the branch
  // cannot foresee, then waits on two loads (the place's feature, its mark)
  // instead of the whole lookup.
  // The loop counts in marks: the places are read from an address `key + at`
  // values before them (never dereferenced itself), so the mark a try stores
  // is the number it reads at.
  const uint32_t *const before = reinterpret_cast<const uint32_t *>(
      reinterpret_cast<uintptr_t>(picks) - (uintptr_t{key} + at) * 4);
  size_t mark = size_t{key} + at;
  auto one = [&] {
    size_t j = before[mark];
    if (in_place) {
      // The compiler forms the mark's address once for the compare and the
      // store, and keeps the feature in another register for a repeat: two
      // more instructions a try than the compare of the mark where it lies.
      asm goto("cmpl %0, (%1,%2,4)\n\tjae %l[repeat]"
               :
               : "r"(key), "r"(marks), "r"(j)
               : "cc", "memory"
               : repeat);
      marks[j] = static_cast<uint32_t>(mark);
      mark += 2;
      return;
    } else if (__builtin_expect(marks[j] < key, 1)) {
      marks[j] = static_cast<uint32_t>(mark);
      mark += 2;
      return;
    }
  repeat:
    // A bucket of many starts gives n or n + 1, whose marks tell a repeat:
    // its feature is found here.
    if (j >= n) {
      j = roulette.Walk(run[mark - key]);
      if (marks[j] < key) {
        marks[j] = static_cast<uint32_t>(mark);
        mark += 2;
        return;
      }
    }
    mark++;
  };
  // Straight code: a loop's exit, taken after as many tries each draw, is
  // mispredicted all the same among the tries' own branches.
  static_assert(kFeatureDraws == 100, "the unrolling's count");
#pragma GCC unroll 100
  for (int tries = 0; tries < kFeatureDraws; tries++) one();
  return static_cast<uint32_t>(mark - key);
}

__attribute__((target_clones("arch=x86-64-v3", "default"))) uint32_t TryEvery(
    const uint32_t *run, uint32_t at, Roulette::Lookup roulette, const uint32_t *picks,
    uint32_t *marks, uint32_t key, uint32_t n) {
  return TriesOver<false>(run, at, roulette, picks, marks, key, n);
}

// (The lookup by reference: a copy a draw of a record only a rare walk reads.)
__attribute__((target_clones("arch=x86-64-v3", "default"))) uint32_t TryEveryInPlace(
    const uint32_t *run, uint32_t at, const Roulette::Lookup &roulette, const uint32_t *picks,
    uint32_t *marks, uint32_t key, uint32_t n) {
  return TriesOver<true>(run, at, roulette, picks, marks, key, n);
}

// TryEvery by the road featureboost_tries_in_place selects.
__attribute__((always_inline)) inline uint32_t Tries(const uint32_t *run, uint32_t at,
                                                     const Roulette::Lookup &roulette,
                                                     const uint32_t *picks, uint32_t *marks,
                                                     uint32_t key, uint32_t n) {
  if (featureboost_tries_in_place) return TryEveryInPlace(run, at, roulette, picks, marks, key, n);
  return TryEvery(run, at, roulette, picks, marks, key, n);
}

// Draws::Index(r, n) for n < 2^20 without a division: (r - 1) n / (2^31 - 1)
// rounded down, r = 0 giving 0 (IndexOfDraw's own answers there). The product
// is below 2^51, and a product high * 2^31 + low is high * (2^31 - 1) + (high +
// low), where high + low stays below twice the divisor: one correction at most.
inline unsigned IndexByHalves(uint32_t r, uint32_t n) {
  const uint64_t product = static_cast<uint64_t>(r - (r != 0)) * n;
  const uint64_t high = product >> 31, rest = (product & 0x7fffffffu) + high;
  return static_cast<unsigned>(high + (rest >= 0x7fffffffu));
}

// The row among n of a generator value's draw (Draws::Index of value >> 1),
// by halves where `halves` (n < 2^20, the shortcuts taken).
inline int RowOfValue(uint32_t value, int n, bool halves) {
  return halves ? static_cast<int>(IndexByHalves(value >> 1, static_cast<uint32_t>(n)))
                : Draws::Index(value >> 1, n);
}

// Whether RowOfValue takes the halves among n rows.
bool RowsByHalves(int n) {
  return featureboost_indices_by_halves && featureboost_shortcuts && n < (1 << 20);
}

// Marginalize of the shared tree: the same draws, where a replaced value the
// tree never tests is drawn and left as it is, and the answer is the compact
// tree's on the row's tested values.
double MarginalizeShared(Training &s, const std::vector<int> &answers, int k, const Roulette &cdf) {
  CompactTree &tree = *s.tree;
  const int F = s.n_features, P = tree.P, n = s.n;
  const int *place_of = tree.place_of.data();
  const double *columns = tree.columns.data();
  Draws draws;
  // The draws of one instance, read from the generator's run in place: its own,
  // and two per roulette try at most.
  const int most = 1 + 2 * kFeatureDraws;
  const bool runs = featureboost_shortcuts && draws.Takes(k == F ? 1 + F : most);
  // picked[j] == d + 1: feature j was replaced in draw d (where the run is not
  // read in place).
  std::vector<uint16_t> picked(runs && cdf.Usable() ? 1 : (F > 0 ? F : 1), 0);
  // The keys run out after 2^(32 - kRunBits) draws: then the marks start again.
  if (s.first_try.empty() || s.drawn_keys > (1u << (32 - kRunBits)) - 1 - kMarginalDraws) {
    // Two more marks, above every key, for the lookup's places past the features.
    s.first_try.assign(static_cast<size_t>(F > 0 ? F : 1) + 2, 0);
    s.first_try[s.first_try.size() - 2] = s.first_try.back() = ~0u;
    s.drawn_keys = 0;
  }
  const uint32_t first_key = s.drawn_keys;
  s.drawn_keys += kMarginalDraws;
  int places[kFeatureDraws], sources[kFeatureDraws];
  PlacePicks place_picks;
  const Roulette::Lookup lookup = cdf.Usable() ? cdf.Table() : Roulette::Lookup{};
  const bool halves = RowsByHalves(n);
  std::vector<uint32_t> outputs(s.row_map.width);
  uint32_t window[RowMap::kLag + 1];
  double saved[kFeatureDraws];
  int changed = 0;
  for (int draw = 0; draw < kMarginalDraws; draw++) {
    if (k == F) {
      // Every value is replaced; those the answer never reads are not filled in,
      // and where the draws are read in place only those on the path taken are
      // turned into rows.
      double *row = s.row.data();
      int a;
      if (runs && s.row_map.length == 1 + F) {
        draws.ReadRow(s.row_map, outputs.data(), window);
        a = RowOfValue(outputs[RowMap::kLag], n, halves);
        const uint32_t *placed = s.row_map.placed.data();
        auto row_of = [&](int p) {
          const uint32_t value = DotWindowAvx2(placed + static_cast<size_t>(p) * 32, window);
          return RowOfValue(value, n, halves);
        };
        if (!tree.path_sides.empty()) {
          changed += tree.ClassifyRowsFrom(tree.nodes.data(), row_of) != answers[a];
          continue;
        }
        if (tree.ClassifyFrom([&](int p) { return tree.Column(p)[row_of(p)]; }) != answers[a])
          changed++;
        continue;
      } else if (runs) {
        const uint32_t *run = draws.Take(1 + F);
        a = Draws::Index(run[0] >> 1, n);
        if (tree.ClassifyFrom([&](int p) {
              return tree.Column(p)[Draws::Index(run[1 + tree.tested[p]] >> 1, n)];
            }) != answers[a])
          changed++;
        continue;
      } else {
        a = draws.Index(n);
        for (int j = 0; j < F; j++) {
          const long r = draws.Next();
          const int p = place_of[j];
          if (p >= 0) row[p] = columns[static_cast<size_t>(p) * n + Draws::Index(r, n)];
        }
      }
      if (tree.Classify(row) != answers[a]) changed++;
      continue;
    }
    const uint16_t stamp = static_cast<uint16_t>(draw + 1);
    int count = 0, a;
    if (runs && cdf.Usable()) {
      // (Where every try is made, the next draw's values too, for the picks
      // made ahead.)
      const uint32_t *const run = draws.Ready(k >= kFeatureDraws ? most + kTryPlaces + 8 : most);
      const Roulette::Lookup &roulette = lookup;
      uint32_t *const marks = s.first_try.data();
      const uint32_t key = (first_key + static_cast<uint32_t>(draw) + 1) << kRunBits;
      a = RowOfValue(run[0], n, halves);
      // Only where a try took its feature is kept: the answer changes only when
      // a's own path tests a feature taken, and then the tree reads the sources
      // of the features it meets, so a try asks nothing about the feature it
      // takes.
      uint32_t at;
      if (k >= kFeatureDraws) {
        // Fewer than k features are replaced in any case: every try is made.
        at = Tries(run, 1, roulette, place_picks.Ready(run, draws.Place(), roulette), marks, key,
                   static_cast<uint32_t>(F));
      } else {
        at = 1;
        for (int done = 0, tries = 0; done < k && tries < kFeatureDraws; tries++) {
          const size_t j = roulette.Pick(run[at]);
          if (marks[j] >= key) {
            at++;
            continue;
          }
          done++;
          marks[j] = key + at;
          at += 2;
        }
      }
      auto source = [&](int j) { return RowOfValue(run[marks[j] - key + 1], n, halves); };
      if (tree.ChangesPicked(a, marks, key, source, answers[a])) changed++;
      draws.Used(static_cast<int>(at));
      continue;
    } else {
      a = draws.Index(n);
      for (int done = 0, tries = 0; done < k && tries < kFeatureDraws; tries++) {
        const int j = cdf.Pick(draws.Next());
        if (picked[j] == stamp) continue;
        picked[j] = stamp;
        done++;
        const long r = draws.Next();
        const int p = place_of[j];
        if (p < 0) continue;
        places[count] = p;
        sources[count++] = Draws::Index(r, n);
      }
    }
    bool reads = false;
    for (int c = 0; c < count; c++) reads |= tree.Reads(a, places[c]);
    if (!reads) continue;
    double *row = tree.values.data() + static_cast<size_t>(a) * P;
    for (int c = 0; c < count; c++) {
      saved[c] = row[places[c]];
      row[places[c]] = columns[static_cast<size_t>(places[c]) * n + sources[c]];
    }
    if (tree.Classify(row) != answers[a]) changed++;
    for (int c = count - 1; c >= 0; c--) row[places[c]] = saved[c];
  }
  return static_cast<double>(changed) / kMarginalDraws;
}

// The rate at which the member's answer changes over 500 random instances when k
// of their features (all of them when k = F), chosen by roulette over cdf, take
// the values of other random instances. `answers` holds its answers on the rows.
double MarginalRate(Training &s, const LearnerModel *member, const std::vector<int> &answers, int k,
                    const Roulette &cdf) {
  if (s.tree) return MarginalizeShared(s, answers, k, cdf);
  const int F = s.n_features;
  int changed = 0;
  for (int draw = 0; draw < kMarginalDraws; draw++) {
    const int a = RandomIndex(0, s.n);
    if (k == F) {
      for (int j = 0; j < F; j++) s.row[j] = s.columns[j][RandomIndex(0, s.n)];
      if (Answer(s, member, s.row.data(), s.classes[a]) != answers[a]) changed++;
      continue;
    }
    double *row = s.copies[a];
    s.touched.clear();
    for (int done = 0, tries = 0; done < k && tries < kFeatureDraws; tries++) {
      const int j = cdf.Draw();
      if (s.replaced[j]) continue;
      s.replaced[j] = 1;
      done++;
      s.touched.push_back(j);
      s.saved[j] = row[j];
      row[j] = s.columns[j][RandomIndex(0, s.n)];
    }
    if (Answer(s, member, row, s.classes[a]) != answers[a]) changed++;
    for (int j : s.touched) {
      row[j] = s.saved[j];
      s.replaced[j] = 0;
    }
  }
  return static_cast<double>(changed) / kMarginalDraws;
}

double Marginalize(Training &s, const LearnerModel *member, const std::vector<int> &answers, int k,
                   const Roulette &cdf) {
  const double rate = MarginalRate(s, member, answers, k, cdf);
  if (featureboost_marginal_hook) featureboost_marginal_hook(k, rate);
  return rate;
}

// The shared tree's turned answers at the two-valued place p over every row
// (Training::turn_bits), formed the first time they are asked for: the tree,
// the rows and the answers are the same in every round.
const uint64_t *TurnBits(Training &s, const std::vector<int> &answers, int p) {
  CompactTree &tree = *s.tree;
  const int P = tree.P, n = s.n, words = tree.row_words;
  if (s.turn_bits.empty()) {
    s.turn_bits.assign(static_cast<size_t>(P) * words + 1, 0);
    s.turn_bits_made.assign(P > 0 ? P : 1, 0);
  }
  uint64_t *bits = s.turn_bits.data() + static_cast<size_t>(p) * words;
  if (s.turn_bits_made[p]) return bits;
  s.turn_bits_made[p] = 1;
  // The value of each pattern: row 0's, and that of the first row holding the
  // other one (none: no draw turns the value).
  const double *column = tree.Column(p);
  int second = -1;
  for (int r = 0; r < n && second < 0; r++)
    if (tree.Other(p, r)) second = r;
  if (second < 0) return bits;
  const double pattern[2] = {column[0], column[second]};
  for (int a = 0; a < n; a++) {
    if (!tree.Reads(a, p)) continue;
    double *row = tree.values.data() + static_cast<size_t>(a) * P;
    row[p] = pattern[!tree.Other(p, a)];
    if (tree.Classify(row) != answers[a]) bits[a >> 6] |= uint64_t{1} << (a & 63);
    row[p] = column[a];
  }
  return bits;
}

// The draws from `draw` to `count` (a's value, then b's, two a draw) whose a has
// its turned answer bit set while b holds the other pattern than a's.
int CountTurned(const uint32_t *run, int draw, int count, int n, bool halves,
                const uint64_t *turns, const uint64_t *other) {
  int changed = 0;
  for (; draw < count; draw++) {
    const unsigned a = static_cast<unsigned>(RowOfValue(run[2 * draw], n, halves));
    const unsigned b = static_cast<unsigned>(RowOfValue(run[2 * draw + 1], n, halves));
    const uint64_t own = other[a >> 6] >> (a & 63), taken = other[b >> 6] >> (b & 63);
    changed += static_cast<int>((turns[a >> 6] >> (a & 63) & (own ^ taken)) & 1);
  }
  return changed;
}

// IndexByHalves of the draws in the 64-bit lanes' products (low: 2^31 - 1,
// below: 2^31 - 2 in every lane).
__attribute__((target("avx2"), always_inline)) inline __m256i RowsOfProducts(__m256i product,
                                                                            __m256i low,
                                                                            __m256i below) {
  const __m256i high = _mm256_srli_epi64(product, 31);
  const __m256i rest = _mm256_add_epi64(_mm256_and_si256(product, low), high);
  return _mm256_sub_epi64(high, _mm256_cmpgt_epi64(rest, below));
}

// The draws among `count` (a's value, then b's, two a draw) whose a has its
// turned answer bit set while b holds the other pattern than a's, four draws
// at a time: the rows are IndexByHalves' (n < 2^20) in 64-bit lanes, and the
// bits' words are gathered. The loop of single draws cost about thirty
// instructions a draw, its products and bit extractions one lane at a time.
__attribute__((target("avx2"))) int CountTurnedAvx2(const uint32_t *run, int count, uint32_t n,
                                                    const uint64_t *turns,
                                                    const uint64_t *other) {
  const __m256i rows = _mm256_set1_epi64x(n), zero = _mm256_setzero_si256();
  const __m256i low = _mm256_set1_epi64x(0x7fffffff), below = _mm256_set1_epi64x(0x7ffffffe);
  const __m256i bit = _mm256_set1_epi64x(63), one = _mm256_set1_epi64x(1);
  const long long *turn_words = reinterpret_cast<const long long *>(turns);
  const long long *other_words = reinterpret_cast<const long long *>(other);
  __m256i sum = zero;
  int draw = 0;
  for (; draw + 4 <= count; draw += 4) {
    // Each 64-bit lane holds a draw's two values: a's low, b's high.
    __m256i r = _mm256_srli_epi32(
        _mm256_loadu_si256(reinterpret_cast<const __m256i *>(run + 2 * static_cast<size_t>(draw))),
        1);
    r = _mm256_add_epi32(r, _mm256_cmpgt_epi32(r, zero));
    const __m256i a = RowsOfProducts(_mm256_mul_epu32(r, rows), low, below);
    const __m256i b = RowsOfProducts(_mm256_mul_epu32(_mm256_srli_epi64(r, 32), rows), low, below);
    const __m256i a_word = _mm256_srli_epi64(a, 6), b_word = _mm256_srli_epi64(b, 6);
    const __m256i a_bit = _mm256_and_si256(a, bit), b_bit = _mm256_and_si256(b, bit);
    const __m256i turned = _mm256_srlv_epi64(_mm256_i64gather_epi64(turn_words, a_word, 8), a_bit);
    const __m256i own = _mm256_srlv_epi64(_mm256_i64gather_epi64(other_words, a_word, 8), a_bit);
    const __m256i taken =
        _mm256_srlv_epi64(_mm256_i64gather_epi64(other_words, b_word, 8), b_bit);
    sum = _mm256_add_epi64(
        sum, _mm256_and_si256(_mm256_and_si256(turned, _mm256_xor_si256(own, taken)), one));
  }
  alignas(32) long long lanes[4];
  _mm256_store_si256(reinterpret_cast<__m256i *>(lanes), sum);
  return static_cast<int>(lanes[0] + lanes[1] + lanes[2] + lanes[3]) +
         CountTurned(run, draw, count, static_cast<int>(n), true, turns, other);
}

// Whether CountTurnedAvx2 serves: the switch on and AVX2 there.
bool TurnsInAvx2() {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2 && featureboost_turns_in_avx2;
}

// Importance of the shared tree: the same draws; a feature the tree never tests
// changes no answer.
void ImportanceShared(Training &s, const std::vector<int> &answers, double *importance) {
  CompactTree &tree = *s.tree;
  const int F = s.n_features, P = tree.P, n = s.n;
  Draws draws;
  const long kStretch = Draws::kStretch;
  const bool runs = featureboost_shortcuts && draws.Takes(kStretch);
  long skipped = 0;
  for (int j = 0; j < F; j++) {
    int changed = 0;
    const int p = tree.place_of[j];
    if (p < 0) {
      // Its draws change nothing: they are passed over with the next tested
      // feature's.
      skipped++;
      importance[j] = 0.0;
      continue;
    }
    draws.Skip(skipped);
    skipped = 0;
    const double *column = tree.columns.data() + static_cast<size_t>(p) * n;
    const bool kept = featureboost_importance_kept && featureboost_shortcuts && s.two_valued[p];
    // Two patterns that compare unequal: equal values are equal bits.
    const bool by_bits = !tree.path_sides.empty() && tree.unequal[p];
    // The feature's draws, read in place where the generator's run serves.
    const uint32_t *run = runs ? draws.Take(kStretch) : nullptr;
    if (runs && kept && by_bits && featureboost_importance_by_bits) {
      // A draw changes the answer exactly when a's turned answer bit is set
      // and b holds the other pattern: three bits, and no branch that the
      // rows' paths would make hard to foresee.
      const uint64_t *turns = TurnBits(s, answers, p);
      const uint64_t *other = tree.other.data() + static_cast<size_t>(p) * tree.row_words;
      const bool halves = RowsByHalves(n);
      if (halves && TurnsInAvx2()) {
        importance[j] = static_cast<double>(CountTurnedAvx2(run, kMarginalDraws,
                                                            static_cast<uint32_t>(n), turns, other)) /
                        kMarginalDraws;
        continue;
      }
      changed += CountTurned(run, 0, kMarginalDraws, n, halves, turns, other);
      importance[j] = static_cast<double>(changed) / kMarginalDraws;
      continue;
    }
    for (int draw = 0; draw < kMarginalDraws; draw++) {
      const int a = runs ? Draws::Index(run[2 * draw] >> 1, n) : draws.Index(n);
      // A value a's path does not test leaves the answer as it was whatever b
      // is: b's draw, read in place, is not turned into a row.
      if (runs && !tree.Reads(a, p)) continue;
      const int b = runs ? Draws::Index(run[2 * draw + 1] >> 1, n) : draws.Index(n);
      // The same value leaves the row, and so the answer, as it was.
      if (by_bits ? tree.Other(p, b) == tree.Other(p, a) : column[b] == column[a]) continue;
      if (!tree.Reads(a, p)) continue;
      uint8_t *known = kept ? &s.turned[static_cast<size_t>(a) * P + p] : nullptr;
      if (known && *known) {
        changed += *known == 2;
        continue;
      }
      double *row = tree.values.data() + static_cast<size_t>(a) * P;
      row[p] = column[b];
      const bool turns = tree.Classify(row) != answers[a];
      changed += turns;
      if (known) *known = turns ? 2 : 1;
      row[p] = column[a];
    }
    importance[j] = static_cast<double>(changed) / kMarginalDraws;
  }
  draws.Skip(skipped);
}

// Per feature j, the rate at which the member's answer changes over 500 random
// pairs (a, b) when row a takes row b's value of j.
void Importance(Training &s, const LearnerModel *member, const std::vector<int> &answers,
                double *importance) {
  if (s.tree) return ImportanceShared(s, answers, importance);
  const int F = s.n_features;
  for (int j = 0; j < F; j++) {
    int changed = 0;
    const double *column = s.columns[j];
    for (int draw = 0; draw < kMarginalDraws; draw++) {
      const int a = RandomIndex(0, s.n);
      const int b = RandomIndex(0, s.n);
      // The same value leaves the row, and so the answer, as it was.
      if (column[b] == column[a]) continue;
      double *row = s.copies[a];
      row[j] = column[b];
      if (Answer(s, member, row, s.classes[a]) != answers[a]) changed++;
      row[j] = column[a];
    }
    importance[j] = static_cast<double>(changed) / kMarginalDraws;
  }
}

// The number of features member t gives up and its mask: k rises from
// (int)(0.15 F) while the previous member's error is below the target and k is
// below 0.9 F, until marginalising k features changes at least `target` of its
// answers; k = F keeps every feature, otherwise roulette draws over cdf keep k
// distinct features (at most 100 draws).
void Deemphasize(Training &s, const LearnerModel *previous, const std::vector<int> &answers,
                 double error, double target, const Roulette &cdf, int *mask) {
  const int F = s.n_features;
  int k = static_cast<int>(kStartShare * F);
  if (error < target && k < kStopShare * F) {
    double m_k;
    do {
      k++;
      m_k = Marginalize(s, previous, answers, k, cdf);
    } while (m_k < target && k < kStopShare * F);
  }
  for (int j = 0; j < F; j++) mask[j] = k == F ? 1 : 0;
  if (k == F) return;
  for (int kept = 0, tries = 0; kept < k && tries < kFeatureDraws; tries++) {
    const int j = cdf.Draw();
    if (!mask[j]) {
      mask[j] = 1;
      kept++;
    }
  }
}

// The members' alpha-weighted vote into scores (n_classes entries).
int Vote(const GlobalParameters *params, const FeatureBoostEnsemble *boost, const double *x,
         int n_features, int n_classes, const int *x_index, double **train_rows, int n_train,
         const int *train_classes, const int *train_subset, int true_class, int **train_sparse,
         double *scores) {
  for (int c = 0; c < n_classes; c++) scores[c] = 0.0;
  // Shared members are one tree, whose answer no feature mask changes: it is
  // asked once, and the alphas are added in the same order.
  const int asked = boost->shared ? 1 : boost->T;
  int c = -1;
  for (int t = 0; t < boost->T; t++) {
    if (t < asked)
      c = ClassifierOutput(params, boost->base, x, n_features, n_classes, x_index,
                           boost->subspace[t], train_rows, n_train, train_classes, train_subset,
                           &boost->bcs[t], true_class, nullptr, -1, train_sparse, nullptr);
    if (c >= 0 && c < n_classes) scores[c] += boost->alpha[t];
  }
  return IndexOfMaximumOfScalarVector(scores, n_classes);
}

}  // namespace

void FeatureBoostRoulettePlaces(const double *cdf, int n, const long *draws, int count,
                                int *places) {
  Roulette roulette;
  roulette.Build(cdf, n);
  for (int i = 0; i < count; i++) places[i] = roulette.Pick(draws[i]);
  if (!roulette.Usable()) return;
  // The tries' road: the draws' generator values (either low bit) looked up a
  // block of places at a time, side by side and one by one (a place where the
  // two differ is -1), a bucket of many starts walked.
  const Roulette::Lookup lookup = roulette.Table();
  uint32_t values[kTryPlaces], picks[kTryPlaces];
  for (int from = 0; from < count; from += kTryPlaces) {
    const int block = std::min(kTryPlaces, count - from);
    for (int i = 0; i < kTryPlaces; i++) {
      const long r = i < block ? draws[from + i] : 0;
      values[i] = r >= 0 && r <= 2147483647L ? static_cast<uint32_t>(r) << 1 | (i & 1) : 0;
    }
    PickPlaces(values, lookup, picks, kTryPlaces);
    for (int i = 0; i < block; i++) {
      const long r = draws[from + i];
      if (r < 0 || r > 2147483647L) continue;
      const uint32_t j = picks[i];
      if (j != lookup.PackedPick(values[i]))
        places[from + i] = -1;
      else
        places[from + i] = static_cast<int>(j >= static_cast<uint32_t>(n) ? lookup.Walk(values[i]) : j);
    }
  }
}

int FeatureBoostRowIndex(long r, int n) {
  if (featureboost_indices_by_halves && r >= 0 && r <= 2147483647L && n > 0 && n < (1 << 20))
    return static_cast<int>(IndexByHalves(static_cast<uint32_t>(r), static_cast<uint32_t>(n)));
  return Draws::Index(r, n);
}

int FeatureBoostRouletteTries(const double *cdf, int n, const uint32_t *values, int *taken) {
  Roulette roulette;
  roulette.Build(cdf, n);
  for (int j = 0; j < n; j++) taken[j] = -1;
  if (featureboost_shortcuts && roulette.Usable()) {
    std::vector<uint32_t> marks(static_cast<size_t>(n) + 2, 0);
    marks[n] = marks[n + 1] = ~0u;
    const uint32_t key = 1u << kRunBits;
    uint32_t picks[kTryPlaces];
    PickPlaces(values + 1, roulette.Table(), picks, kTryPlaces);
    const uint32_t at =
        Tries(values, 1, roulette.Table(), picks, marks.data(), key, static_cast<uint32_t>(n));
    for (int j = 0; j < n; j++)
      if (marks[j] >= key) taken[j] = static_cast<int>(marks[j] - key);
    return static_cast<int>(at);
  }
  int at = 1;
  for (int tries = 0; tries < kFeatureDraws; tries++) {
    const int j = roulette.Pick(static_cast<long>(values[at] >> 1));
    if (taken[j] >= 0) {
      at++;
      continue;
    }
    taken[j] = at;
    at += 2;
  }
  return at;
}

FeatureBoostEnsemble *TrainFeatureBoostEnsemble(const GlobalParameters *params, int n_features,
                                                double **rows, int n, const int *classes,
                                                int n_classes, int **sparse, const int *subset) {
  if (sparse) OnErrorExit(kNotYetImplemented, "Sparse format for FeatureBoost");
  const int T = params->ensemble_size > 0 ? params->ensemble_size : 0;
  const int F = n_features;
  FeatureBoostEnsemble *boost;
  AllocateOrExit(&boost, 1, "TrainFeatureBoostEnsemble", "boost");
  boost->T = T;
  boost->base = params->multi_classifier_base_learner;
  boost->shared = 0;
  AllocateOrExit(&boost->alpha, static_cast<uint32_t>(T), "TrainFeatureBoostEnsemble",
                 "boost->alpha");
  AllocateOrExit(&boost->bcs, static_cast<uint32_t>(T), "TrainFeatureBoostEnsemble", "boost->bcs");
  AllocateIntegerMatrix(&boost->subspace, T, F);
  for (int t = 0; t < T; t++) {
    boost->alpha[t] = 1.0;
    boost->bcs[t].any = nullptr;
  }
  if (T == 0) return boost;

  Training s{params,  boost->base, rows, n,  classes, F,  n_classes, subset, {}, nullptr,
             nullptr, {},          {},   {}, {},      {}, nullptr,   {},     {}, 0,
             {},      {},          {},   {}};
  s.row.resize(F > 0 ? F : 1);
  s.replaced.assign(F > 0 ? F : 1, 0);
  s.saved.resize(F > 0 ? F : 1);
  std::vector<double> w(F > 0 ? F : 1, 1.0 / F), d(w), cdf(w), importance(w);
  Roulette roulette;
  std::vector<int> answers(n > 0 ? n : 1), previous(answers);
  // Every member learns the whole set: tree members grow over one column index of
  // it (TrainMember) instead of sorting the rows again each round.
  const EnsembleSet set{rows, n, classes, F, n_classes, nullptr, subset, nullptr};
  MemberArrays members;
  AllocateMemberArrays(&members, set, "TrainFeatureBoostEnsemble");
  // A tree member grown over the column index draws nothing, and every member
  // learns the same rows with the same options: each one would be member 0's tree
  // again, so they all hold that one (unless the trees print, or report their
  // depths, as they grow).
  const bool share = featureboost_shortcuts && !params->dt_print_tree && params->show_progress <= 2;
  std::vector<int> first_answers;
  double first_error = 0.0;
  auto train = [&](int t) {
    if (t > 0 && boost->shared) {
      boost->bcs[t] = boost->bcs[0];
      return;
    }
    if (t == 0 && share &&
        TrainTreeMemberOnColumns(params, boost->base, members, set, &boost->bcs[t])) {
      boost->shared = 1;
      return;
    }
    TrainMember(params, boost->base, members, set, &boost->bcs[t], nullptr);
  };
  // The error of member t and its answers on the training rows; a shared member
  // answers as member 0 did.
  auto answer_all = [&](int t) {
    if (t > 0 && boost->shared) {
      answers = first_answers;
      return first_error;
    }
    return AnswerAll(s, &boost->bcs[t], answers);
  };

  for (int j = 0; j < F; j++) boost->subspace[0][j] = 1;
  train(0);
  double error = answer_all(0);
  first_answers = answers;
  first_error = error;
  // The shared tree reads its tested features alone: the draws perturb copies of
  // those; other members read private copies of whole rows.
  CompactTree tree;
  if (boost->shared) {
    tree.Build(static_cast<const DTNode *>(boost->bcs[0].dt), rows, n, F);
    s.tree = &tree;
    s.turned.assign(static_cast<size_t>(n) * tree.P, 0);
    s.two_valued.assign(tree.P, 0);
    for (int p = 0; p < tree.P; p++) s.two_valued[p] = HoldsTwoValues(tree.Column(p), n);
    if (featureboost_sides_by_bits && featureboost_shortcuts) tree.SideBits(s.two_valued);
    if (RowMap::Pays(1 + F, tree.P)) s.row_map.Build(1 + F, tree.tested);
  } else {
    AllocateScalarMatrix(&s.copies, n, F);
    AllocateScalarMatrix(&s.columns, F, n);
    for (int i = 0; i < n; i++) {
      CopyScalarVector(rows[i], s.copies[i], F);
      for (int j = 0; j < F; j++) s.columns[j][i] = rows[i][j];
    }
  }
  boost->alpha[0] = MemberAlpha(params, error);
  for (int t = 1; t < T; t++) {
    if (params->show_progress > 1) printf("FeatureBoost adding classifier %d\n", t + 1);
    fflush(stdout);
    for (int j = 0; j < F; j++) d[j] = w[j];
    NormalizeVector(d.data(), F);
    RunningSums(d.data(), cdf.data(), F);
    roulette.Build(cdf.data(), F);
    previous.swap(answers);
    const double m = Marginalize(s, &boost->bcs[t - 1], previous, F, roulette);
    const double target = ((T - t) * error + t * m) / T;
    Deemphasize(s, &boost->bcs[t - 1], previous, error, target, roulette, boost->subspace[t]);
    train(t);
    error = answer_all(t);
    Importance(s, &boost->bcs[t], answers, importance.data());
    boost->alpha[t] = MemberAlpha(params, error);
    double smallest = 0.0;
    for (int j = 0; j < F; j++) {
      w[j] += (m - error) * importance[j];
      if (j == 0 || w[j] < smallest) smallest = w[j];
    }
    if (smallest < kWeightFloor)
      for (int j = 0; j < F; j++) w[j] -= smallest;
  }
  FreeMemberArrays(&members);
  if (s.copies) FreeScalarMatrix(&s.copies, n);
  if (s.columns) FreeScalarMatrix(&s.columns, F);
  return boost;
}

int FeatureBoostOutput(const GlobalParameters *params, const FeatureBoostEnsemble *boost,
                       const double *x, int n_features, int n_classes, const int *x_index,
                       double **train_rows, int n_train, const int *train_classes,
                       const int *train_subset, int true_class, int **train_sparse,
                       double *probabilities) {
  std::vector<double> scores(n_classes > 0 ? n_classes : 1);
  const int best = Vote(params, boost, x, n_features, n_classes, x_index, train_rows, n_train,
                        train_classes, train_subset, true_class, train_sparse, scores.data());
  if (probabilities) {
    NormalizeVector(scores.data(), n_classes);
    for (int c = 0; c < n_classes; c++) probabilities[c] = scores[c];
  }
  return best;
}

double FeatureBoostMargin(const GlobalParameters *params, const FeatureBoostEnsemble *boost,
                          const double *x, int true_class, int n_classes, int n_features,
                          const int *x_index, double **train_rows, int n_train,
                          const int *train_classes, const int *train_subset, int **train_sparse) {
  std::vector<double> p(n_classes > 0 ? n_classes : 1);
  const int b =
      FeatureBoostOutput(params, boost, x, n_features, n_classes, x_index, train_rows, n_train,
                         train_classes, train_subset, true_class, train_sparse, p.data());
  if (b != true_class) return p[true_class] - p[b];
  const double best = p[b];
  p[b] = kExcluded;
  return best - p[IndexOfMaximumOfScalarVector(p.data(), n_classes)];
}

void FreeFeatureBoost(FeatureBoostEnsemble *boost, const GlobalParameters *params, int n_classes,
                      int n_features) {
  FREE(boost->alpha);
  if (boost->bcs == nullptr || boost->subspace == nullptr)
    OnErrorExit(kMemoryError, "Attempt to free NULL pointer");
  // Shared members are member 0's tree, released once with it.
  for (int t = 0; t < boost->T; t++)
    if (t == 0 || !boost->shared)
      ClassifierFree(params, &boost->bcs[t], boost->base, n_classes, n_features, nullptr);
  FreeIntegerMatrix(&boost->subspace, boost->T);
  FREE(boost->bcs);
}

void FreeFeatureBoostSlot(void **slot, const GlobalParameters *params, int n_classes,
                          int n_features) {
  if (slot == nullptr || *slot == nullptr)
    OnErrorExit(kMemoryError, "Attempt to free NULL pointer");
  FeatureBoostEnsemble *boost = FeatureBoostEnsembleOf(slot);
  FreeFeatureBoost(boost, params, n_classes, n_features);
  FREE(boost);
  *slot = nullptr;
}

// ---- The record of the learner table ----------------------------------------------

static void TrainFeatureBoostLearner(const GlobalParameters *o, const LearnerRow &,
                                     const LearnerTrainingSet &t, LearnerModel *, void **ensemble) {
  *ensemble =
      TrainFeatureBoostEnsemble(o, t.F, t.rows, t.n, t.labels, t.C, t.index, t.instance_mask);
}
static int FeatureBoostLearnerOutput(const GlobalParameters *o, const LearnerRow &,
                                     const LearnerQuery &q, const LearnerModel *,
                                     void *const *ensemble, double *v) {
  return FeatureBoostOutput(o, FeatureBoostEnsembleOf(ensemble), q.x, q.F, q.C, q.x_index, q.T,
                            q.nT, q.TL, q.TM, q.y, q.TI, v);
}
static double FeatureBoostLearnerMargin(const GlobalParameters *o, const LearnerRow &,
                                        const LearnerQuery &q, const LearnerModel *,
                                        void *const *ensemble) {
  return FeatureBoostMargin(o, FeatureBoostEnsembleOf(ensemble), q.x, q.y, q.C, q.F, q.x_index, q.T,
                            q.nT, q.TL, q.TM, q.TI);
}
static void FreeFeatureBoostLearner(const GlobalParameters *o, const LearnerRow &, LearnerModel *,
                                    void **ensemble, int C, int F) {
  FreeFeatureBoostSlot(ensemble, o, C, F);
}

const LearnerFamily kFeatureBoostLearners = {"FeatureBoost",
                                             LEARNER_ENSEMBLE_SLOT,
                                             TrainFeatureBoostLearner,
                                             FeatureBoostLearnerOutput,
                                             FeatureBoostLearnerOutput,
                                             TwoClassFromProbabilities,
                                             FeatureBoostLearnerMargin,
                                             FreeFeatureBoostLearner,
                                             WarnNoHyperParameterSearch,
                                             kNoRefusal};
