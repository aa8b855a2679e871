// Tree members over the column index of the resampled set (see
// ensembles/tree-members.h).
#include "ensembles/tree-members.h"

#include <omp.h>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/constants.h"
#include "core/error.h"
#include "core/matrix.h"
#include "core/names.h"
#include "core/vector.h"
#include "ensembles/shared-set.h"
#include "single/learner.h"
#include "trees/decision-tree.h"
#include "trees/tree-columns.h"
#include "trees/tree-learners.h"

// The index of the set the member arrays were drawn from, with the set it indexes.
// A lock guards the first build, as a trainer may train members of one set of
// arrays on several threads.
struct MemberColumns {
  omp_lock_t lock;
  bool built;
  double **data;
  int n;
  int n_features;
  int **sparse;
  const int *features;
  DTColumns *index;  // NULL when the set has none (too large, empty)
  bool shared;       // index is the shared one (below), not the record's own
  // The classes the member last grown here gives the instances its sample held
  // (-1 for the others): kept_n entries, valid for the tree kept_tree.
  int *kept;
  const DTNode **kept_leaf;  // the leaf of each of those instances
  int kept_n;
  const void *kept_tree;
  // The set whose instances those are: the indexed set's, or with answered_index
  // (GiveMemberColumnsAnswering) another set's, classified through that index.
  double **kept_data;
  int **kept_sparse;
  const int *kept_features;
  int kept_n_features;
  const DTColumns *answered_index;
  // The token the trees grown over index name it by (NewDTColumnsToken), drawn
  // whenever the record takes an index: every index the record holds has one no
  // other index had.
  unsigned long long token;
  double **answered_data;
  int **answered_sparse;
  const int *answered_features;
  int answered_n_features;
};

bool tree_members_classify_narrow_ranks = true;
bool tree_members_list_held_in_place = true;
bool tree_members_leaves_from_growth = true;
bool tree_members_classify_by_bits = true;
bool tree_members_leaf_words_stored = true;

namespace {

// The index last built, shared by every trainer of a set with the same values
// (the labels of binary relevance train on one set of rows).
SharedSetPlace shared_columns;

void *BuildSharedColumns(const EnsembleSet &s) {
  return BuildDTColumns(s.data, s.n, s.n_features, s.sparse, s.features);
}

void FreeSharedColumns(void *index, int) { FreeDTColumns(static_cast<DTColumns *>(index)); }

}  // namespace

DTColumns *HoldSharedColumns(const EnsembleSet &s) {
  return HoldSharedColumns(s, SharedSetFingerprint(s));
}

DTColumns *HoldSharedColumns(const EnsembleSet &s, unsigned long long fingerprint) {
  return static_cast<DTColumns *>(HoldSharedSetValue(&shared_columns, s, fingerprint,
                                                     BuildSharedColumns, FreeSharedColumns));
}

void ReleaseSharedColumns() { ReleaseSharedSetValue(&shared_columns); }

namespace {

bool SameSet(const MemberColumns *c, const EnsembleSet &s) {
  return c->data == s.data && c->n == s.n && c->n_features == s.n_features &&
         c->sparse == s.sparse && c->features == s.features;
}

void DropIndex(MemberColumns *c) {
  if (c->shared)
    ReleaseSharedColumns();
  else if (c->index)
    FreeDTColumns(c->index);
  c->index = nullptr;
  c->shared = false;
  c->answered_index = nullptr;
  c->token = 0;
}

// The set whose index the record now holds.
void RecordIndexedSet(MemberColumns *c, const EnsembleSet &s) {
  c->data = s.data;
  c->n = s.n;
  c->n_features = s.n_features;
  c->sparse = s.sparse;
  c->features = s.features;
  c->built = true;
  c->token = NewDTColumnsToken();
}

// The record's index becomes the shared one of s, or its own built when another
// set's is held there (with `build`); the caller holds the lock.
void TakeIndexOf(MemberColumns *c, const EnsembleSet &s, bool build) {
  DropIndex(c);
  c->index = HoldSharedColumns(s);
  c->shared = c->index != nullptr;
  if (!c->shared && build)
    c->index = BuildDTColumns(s.data, s.n, s.n_features, s.sparse, s.features);
  RecordIndexedSet(c, s);
}

// The index of s kept with the arrays, built (or taken from the shared place) on
// first use, and its token.
const DTColumns *ColumnsOf(MemberColumns *c, const EnsembleSet &s, unsigned long long *token) {
  omp_set_lock(&c->lock);
  if (!c->built || !SameSet(c, s)) TakeIndexOf(c, s, true);
  const DTColumns *index = c->index;
  *token = c->token;
  omp_unset_lock(&c->lock);
  return index;
}

// The rank from which a node's instances go right: the count of its column's
// distinct values at most the cut (every instance for a NaN cut).
int CutRankOf(const DTNode *node, const DTColumns *columns) {
  if (std::isnan(node->cut)) return 0;
  const int j = columns->column_of[node->feature];
  const double *values = columns->values + columns->first_value[j];
  return static_cast<int>(
      std::upper_bound(values, values + columns->n_distinct[j], node->cut) - values);
}

// The class `tree` gives every instance of the set `columns` indexes, into
// classes. The instances go down the tree together, each node splitting its own
// by the ranks of its feature's column (a value is at most the cut exactly when
// its rank is below the cut's place among the column's values; NaN ranks last
// and goes right, as NaN <= cut is false), which reads one column per node
// instead of one row per node and instance. `ranks` gives a column's ranks
// (int, or the index's 16-bit copy: a deep node's few instances each wait on a
// line of a column few of whose lines are cached, and half the bytes take half
// the lines).
// Only the m instances `only` lists go down where it is given.
template <typename Rank, typename Ranks>
void ClassifyIndexedSetBy(const DTNode *tree, const DTColumns *columns, Ranks ranks, int *classes,
                          const DTNode **leaves, const int *only = nullptr, int m = 0) {
  const int n = only ? m : columns->n;
  // Kept by the thread from member to member: every place is written before it
  // is read.
  thread_local std::vector<int> order, right;
  if (order.size() < static_cast<size_t>(n)) {
    order.resize(n);
    right.resize(n);
  }
  if (only)
    std::copy(only, only + n, order.begin());
  else
    for (int i = 0; i < n; i++) order[i] = i;
  struct Part {
    const DTNode *node;
    int begin, end;
  };
  thread_local std::vector<Part> stack;
  stack.clear();
  stack.push_back({tree, 0, n});
  while (!stack.empty()) {
    const Part p = stack.back();
    stack.pop_back();
    if (p.begin == p.end) continue;
    const DTNode *node = p.node;
    if (node->leaf) {
      for (int k = p.begin; k < p.end; k++) {
        classes[order[k]] = node->node_class;
        leaves[order[k]] = node;
      }
      continue;
    }
    const Rank *__restrict rank = ranks(columns->column_of[node->feature]);
    const int r_cut = CutRankOf(node, columns);
    // Each instance is written to both sides and the side it goes to advances, so
    // no branch depends on the instance (their order within a leaf tells nothing).
    // Before instance k, k - left of the node's instances went right.
    int *__restrict part = order.data();
    int *__restrict goes_right = right.data();
    int left = p.begin;
    for (int k = p.begin; k < p.end; k++) {
      const int i = part[k];
      part[left] = i;
      goes_right[k - left] = i;
      left += static_cast<int>(rank[i]) < r_cut;
    }
    std::copy(goes_right, goes_right + (p.end - left), part + left);
    const int middle = left;
    stack.push_back({node->right, middle, p.end});
    stack.push_back({node->left, p.begin, middle});
  }
}

// The bits of the instances of word w (instances 64 w .. 64 w + 63 of n) whose
// rank in `rank` is at least r_cut: those a node sends right.
template <typename Rank>
inline unsigned long long RanksAtLeastScalar(const Rank *rank, long n, long w, int r_cut,
                                             unsigned long long among) {
  (void)n;
  unsigned long long right = 0;
  for (unsigned long long bits = among; bits; bits &= bits - 1) {
    const int b = __builtin_ctzll(bits);
    right |= static_cast<unsigned long long>(rank[w * 64 + b] >= r_cut) << b;
  }
  return right;
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same, the word's 64 ranks compared in two 512-bit steps; lanes past n are
// not loaded.
__attribute__((target("avx512f,avx512bw"))) unsigned long long RanksAtLeastAvx512(
    const unsigned short *rank, long n, long w, int r_cut, unsigned long long among) {
  const __m512i cut = _mm512_set1_epi16(static_cast<short>(r_cut));
  const unsigned short *at = rank + w * 64;
  const long left = n - w * 64;
  unsigned long long right;
  if (left >= 64) {
    const __mmask32 low = _mm512_cmpge_epu16_mask(_mm512_loadu_si512(at), cut);
    const __mmask32 high = _mm512_cmpge_epu16_mask(_mm512_loadu_si512(at + 32), cut);
    right = static_cast<unsigned long long>(low) | static_cast<unsigned long long>(high) << 32;
  } else {
    const unsigned long long lanes = (1ULL << left) - 1;  // left < 64
    const __mmask32 low_lanes = static_cast<__mmask32>(lanes);
    const __mmask32 high_lanes = static_cast<__mmask32>(lanes >> 32);
    const __mmask32 low =
        _mm512_mask_cmpge_epu16_mask(low_lanes, _mm512_maskz_loadu_epi16(low_lanes, at), cut);
    const __mmask32 high = _mm512_mask_cmpge_epu16_mask(
        high_lanes, _mm512_maskz_loadu_epi16(high_lanes, at + 32), cut);
    right = static_cast<unsigned long long>(low) | static_cast<unsigned long long>(high) << 32;
  }
  return right & among;
}

__attribute__((target("avx512f,avx512bw"))) unsigned long long RanksAtLeastAvx512(
    const int *rank, long n, long w, int r_cut, unsigned long long among) {
  const __m512i cut = _mm512_set1_epi32(r_cut);
  const int *at = rank + w * 64;
  const long left = n - w * 64;
  unsigned long long right = 0;
  for (int q = 0; q < 4; q++) {
    const long lanes_left = left - 16 * q;
    if (lanes_left <= 0) break;
    const __mmask16 lanes =
        lanes_left >= 16 ? static_cast<__mmask16>(0xffff)
                         : static_cast<__mmask16>((1U << lanes_left) - 1);
    const __mmask16 m = _mm512_mask_cmpge_epi32_mask(
        lanes, _mm512_maskz_loadu_epi32(lanes, at + 16 * q), cut);
    right |= static_cast<unsigned long long>(m) << (16 * q);
  }
  return right & among;
}
#endif

// The leaf and its class for every instance whose bit words[0 .. W) sets.
void MarkLeafBits(const DTNode *leaf, const unsigned long long *words, long W, int *classes,
                  const DTNode **leaves) {
  for (long w = 0; w < W; w++)
    for (unsigned long long bits = words[w]; bits; bits &= bits - 1) {
      const long i = w * 64 + __builtin_ctzll(bits);
      classes[i] = leaf->node_class;
      leaves[i] = leaf;
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same a word at a time, its bits the masks of stores of the class (16 a
// store) and of the leaf (8 a store): a leaf reached as bits holds hundreds of
// instances, each a step of the bit loop. No lane past the set is written, as
// no bit there is set.
__attribute__((target("avx512f"))) void MarkLeafBitsAvx512(const DTNode *leaf,
                                                            const unsigned long long *words,
                                                            long W, int *classes,
                                                            const DTNode **leaves) {
  const __m512i node_class = _mm512_set1_epi32(leaf->node_class);
  const __m512i record =
      _mm512_set1_epi64(static_cast<long long>(reinterpret_cast<uintptr_t>(leaf)));
  for (long w = 0; w < W; w++) {
    const unsigned long long bits = words[w];
    if (!bits) continue;
    int *c = classes + w * 64;
    const DTNode **l = leaves + w * 64;
    for (int q = 0; q < 4; q++)
      _mm512_mask_storeu_epi32(c + 16 * q, static_cast<__mmask16>(bits >> (16 * q)), node_class);
    for (int q = 0; q < 8; q++)
      _mm512_mask_storeu_epi64(l + 8 * q, static_cast<__mmask8>(bits >> (8 * q)), record);
  }
}
#endif

bool RanksInLanes() {
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool wide = (__builtin_cpu_init(), __builtin_cpu_supports("avx512f") &&
                                                      __builtin_cpu_supports("avx512bw"));
  return wide;
#else
  return false;
#endif
}

// The bits set in words[0 .. W): every node of the walk below counts its own,
// where the count without the processor's instruction is a library call a word.
__attribute__((target_clones("popcnt", "default"))) long BitsHeld(
    const unsigned long long *words, long W) {
  long held = 0;
  for (long w = 0; w < W; w++) held += __builtin_popcountll(words[w]);
  return held;
}

// ClassifyIndexedSetBy for the instances whose bits `start` sets (n bits in words
// of 64), each node's instances held as bits: a node reads its column's ranks a
// word of 64 instances at a time in vector lanes, the words its instances touch,
// instead of one instance at a time; a node with fewer instances than a few per
// word goes on as a list (ClassifyIndexedSetBy). Without the vector lanes it
// reads its instances' ranks one by one, as the list does.
template <typename Rank, typename Ranks>
void ClassifyIndexedBitsBy(const DTNode *tree, const DTColumns *columns, Ranks ranks,
                           const unsigned long long *start, int *classes, const DTNode **leaves) {
  const long n = columns->n, W = (n + 63) / 64;
  const bool lanes = RanksInLanes();
  // Kept by the thread from member to member: a frame is W words of a node's bits.
  thread_local std::vector<unsigned long long> frames;
  thread_local std::vector<int> small;
  struct Pending {
    const DTNode *node;
    size_t frame;
  };
  thread_local std::vector<Pending> stack;
  stack.clear();
  if (frames.size() < static_cast<size_t>(W)) frames.resize(W);
  std::copy(start, start + W, frames.begin());
  size_t top = W;  // words of frames in use
  stack.push_back({tree, 0});
  while (!stack.empty()) {
    const Pending p = stack.back();
    stack.pop_back();
    top = p.frame + W;
    const DTNode *node = p.node;
    if (node->leaf && tree_members_leaf_words_stored) {
#if defined(__x86_64__) && defined(__GNUC__)
      if (lanes) {
        MarkLeafBitsAvx512(node, frames.data() + p.frame, W, classes, leaves);
        continue;
      }
#endif
      MarkLeafBits(node, frames.data() + p.frame, W, classes, leaves);
      continue;
    }
    const long held = BitsHeld(frames.data() + p.frame, W);
    if (held == 0) continue;
    if (node->leaf || held < 4 * W) {
      if (small.size() < static_cast<size_t>(held)) small.resize(held);
      int m = 0;
      for (long w = 0; w < W; w++)
        for (unsigned long long bits = frames[p.frame + w]; bits; bits &= bits - 1)
          small[m++] = static_cast<int>(w * 64 + __builtin_ctzll(bits));
      if (node->leaf) {
        for (int k = 0; k < m; k++) {
          classes[small[k]] = node->node_class;
          leaves[small[k]] = node;
        }
      } else {
        ClassifyIndexedSetBy<Rank>(node, columns, ranks, classes, leaves, small.data(), m);
      }
      continue;
    }
    const Rank *__restrict rank = ranks(columns->column_of[node->feature]);
    const int r_cut = CutRankOf(node, columns);
    // The right child's bits in place of the node's, the left one's in a frame
    // above, taken first: the frame popped is always the highest in use.
    if (frames.size() < top + W) frames.resize(top + W);
    unsigned long long *__restrict here = frames.data() + p.frame;
    unsigned long long *__restrict left = frames.data() + top;
    for (long w = 0; w < W; w++) {
      const unsigned long long among = here[w];
      unsigned long long goes = 0;
      if (among) {
#if defined(__x86_64__) && defined(__GNUC__)
        goes = lanes ? RanksAtLeastAvx512(rank, n, w, r_cut, among)
                     : RanksAtLeastScalar(rank, n, w, r_cut, among);
#else
        goes = RanksAtLeastScalar(rank, n, w, r_cut, among);
#endif
      }
      left[w] = among & ~goes;
      here[w] = goes;
    }
    stack.push_back({node->right, p.frame});
    stack.push_back({node->left, top});
  }
}

// The index's token named for the trees grown on the thread while the scope
// lives, however their growth ends (a fatal error handed to a hook that throws):
// a token left named could outlive its index.
struct ColumnsTokenScope {
  ColumnsTokenScope(const DTColumns *columns, unsigned long long token) {
    SetDTColumnsToken(columns, token);
  }
  ~ColumnsTokenScope() { SetDTColumnsToken(nullptr, 0); }
  ColumnsTokenScope(const ColumnsTokenScope &) = delete;
  ColumnsTokenScope &operator=(const ColumnsTokenScope &) = delete;
};

// Whether every entry is the row of the instance it names.
bool EntriesAreSetRows(const MemberArrays &m, const EnsembleSet &s) {
  if ((m.index != nullptr) != (s.sparse != nullptr)) return false;
  for (int k = 0; k < m.n; k++) {
    const int i = m.source[k];
    if (i < 0 || i >= s.n || m.data[k] != s.data[i] || (m.index && m.index[k] != s.sparse[i]))
      return false;
  }
  return true;
}

// Grows the member over the index from the listed rows (instances of s) with
// their classes and counts; with keep_classes the member's class and leaf of
// every instance of s are kept in c.
bool GrowListedMember(const GlobalParameters *params, int base, MemberColumns *c,
                      const DTColumns *columns, unsigned long long token, const EnsembleSet &s,
                      int rows, const int *instance, const int *labels, const int *counts,
                      LearnerModel *slot, bool keep_classes) {
  if (rows <= 0) return false;
  // The leaves the growth's rows reach, where the classes kept are those of the
  // instances it grows over: only the instances it did not hold are walked down
  // the tree after. Kept by the thread from member to member.
  thread_local std::vector<const DTNode *> row_leaf;
  bool leaves_known = false;
  {
    // The record holds the index as it is while the member grows: its trees keep
    // what they form from its columns for the next member's.
    const ColumnsTokenScope named(columns, token);
    omp_set_lock(&c->lock);
    const bool answered_here = c->answered_index == nullptr;
    omp_unset_lock(&c->lock);
    // The learner's own tree (TrainTreeLearnerOnColumns grows none for IBT).
    const int criterion = base == LEARNER_IBT ? -1 : TreeLearnerCriterion(params, base);
    if (keep_classes && answered_here && tree_members_leaves_from_growth && criterion >= 0) {
      if (row_leaf.size() < static_cast<size_t>(rows)) row_leaf.resize(rows);
      slot->dt = DecisionTreeTrainOnColumnsWithLeaves(
          params, columns, rows, instance, labels, counts, nullptr, s.n_classes, criterion,
          nullptr, row_leaf.data());
      leaves_known = true;
    } else {
      slot->dt = TrainTreeLearnerOnColumns(params, base, columns, rows, instance, labels, counts,
                                           s.n_classes);
    }
  }
  if (slot->dt == nullptr) return false;
  if (!keep_classes) return true;
  // The member's class of every instance of the set, through the index; of
  // members trained side by side on the arrays, the last one's. Where the answers
  // are asked for another set's instances, through that set's index: a tree's
  // cuts send a value the same way in any index holding it.
  omp_set_lock(&c->lock);
  const DTColumns *answering = c->answered_index ? c->answered_index : columns;
  if (c->kept_n != answering->n) {
    if (c->kept) FREE(c->kept);
    if (c->kept_leaf) FREE(c->kept_leaf);
    ALLOCATE(c->kept, answering->n);
    ALLOCATE(c->kept_leaf, answering->n);
    c->kept_n = answering->n;
  }
  if (leaves_known && answering == columns)
    ClassifyIndexedSetFromRows(static_cast<const DTNode *>(slot->dt), columns, rows, instance,
                               row_leaf.data(), c->kept, c->kept_leaf);
  else
    ClassifyIndexedSet(static_cast<const DTNode *>(slot->dt), answering, c->kept, c->kept_leaf);
  if (c->answered_index) {
    c->kept_data = c->answered_data;
    c->kept_sparse = c->answered_sparse;
    c->kept_features = c->answered_features;
    c->kept_n_features = c->answered_n_features;
  } else {
    c->kept_data = s.data;
    c->kept_sparse = s.sparse;
    c->kept_features = s.features;
    c->kept_n_features = s.n_features;
  }
  c->kept_tree = slot->dt;
  omp_unset_lock(&c->lock);
  return true;
}

// Whether the classes kept on c are those of `member` for the instances of s
// (its first s.n instances with `prefix`, all of them otherwise).
bool KeptFor(const MemberColumns *c, const EnsembleSet &s, const LearnerModel *member,
             bool prefix) {
  if (c == nullptr || c->kept_tree == nullptr || c->kept_tree != member->dt ||
      (prefix ? c->kept_n < s.n : c->kept_n != s.n) || c->kept_n_features != s.n_features ||
      c->kept_features != s.features || (c->kept_sparse != nullptr) != (s.sparse != nullptr))
    return false;
  if (!prefix) return c->kept_data == s.data && c->kept_sparse == s.sparse;
  for (int i = 0; i < s.n; i++)
    if (c->kept_data[i] != s.data[i] || (s.sparse && c->kept_sparse[i] != s.sparse[i]))
      return false;
  return true;
}

// GrowListedMember on the instances of s held count[i] > 0 times, with class
// label[i], in the set's order.
bool GrowCountedMember(const GlobalParameters *params, int base, MemberColumns *c,
                       const DTColumns *columns, unsigned long long token, const EnsembleSet &s,
                       const int *count, const int *label, LearnerModel *slot, bool keep_classes) {
  if (tree_members_list_held_in_place) {
    // Kept by the thread from member to member; every instance is written at the
    // list's end, which moves past it where the instance is held, so no branch
    // depends on the sample.
    thread_local std::vector<int> instance, labels, counts;
    if (instance.size() < static_cast<size_t>(s.n)) {
      instance.resize(s.n);
      labels.resize(s.n);
      counts.resize(s.n);
    }
    int *__restrict to_instance = instance.data(), *__restrict to_label = labels.data(),
                    *__restrict to_count = counts.data();
    int rows = 0;
    for (int i = 0; i < s.n; i++) {
      to_instance[rows] = i;
      to_label[rows] = label[i];
      to_count[rows] = count[i];
      rows += count[i] > 0;
    }
    return GrowListedMember(params, base, c, columns, token, s, rows, to_instance, to_label,
                            to_count, slot, keep_classes);
  }
  std::vector<int> instance, labels, counts;
  instance.reserve(s.n);
  labels.reserve(s.n);
  counts.reserve(s.n);
  for (int i = 0; i < s.n; i++)
    if (count[i] > 0) {
      instance.push_back(i);
      labels.push_back(label[i]);
      counts.push_back(count[i]);
    }
  return GrowListedMember(params, base, c, columns, token, s, static_cast<int>(instance.size()),
                          instance.data(), labels.data(), counts.data(), slot, keep_classes);
}

// ClassifyIndexedBitsBy for the instances start sets, by the narrow ranks where
// the index holds them.
void ClassifyIndexedSetFromBits(const DTNode *tree, const DTColumns *columns,
                                const unsigned long long *start, int *classes,
                                const DTNode **leaves) {
  const long n = columns->n;
  if (columns->narrow_rank && tree_members_classify_narrow_ranks) {
    const unsigned short *narrow = columns->narrow_rank;
    ClassifyIndexedBitsBy<unsigned short>(
        tree, columns, [narrow, n](int j) { return narrow + j * n; }, start, classes, leaves);
    return;
  }
  const int *rank = columns->rank;
  ClassifyIndexedBitsBy<int>(
      tree, columns, [rank, n](int j) { return rank + j * n; }, start, classes, leaves);
}

}  // namespace

void ClassifyIndexedSet(const DTNode *tree, const DTColumns *columns, int *classes,
                        const DTNode **leaves) {
  const long n = columns->n;
  if (tree_members_classify_by_bits && n > 0) {
    thread_local std::vector<unsigned long long> all;
    all.assign((n + 63) / 64, ~0ULL);
    if (n % 64) all.back() = (1ULL << (n % 64)) - 1;
    ClassifyIndexedSetFromBits(tree, columns, all.data(), classes, leaves);
    return;
  }
  if (columns->narrow_rank && tree_members_classify_narrow_ranks) {
    const unsigned short *narrow = columns->narrow_rank;
    ClassifyIndexedSetBy<unsigned short>(
        tree, columns, [narrow, n](int j) { return narrow + j * n; }, classes, leaves);
    return;
  }
  const int *rank = columns->rank;
  ClassifyIndexedSetBy<int>(
      tree, columns, [rank, n](int j) { return rank + j * n; }, classes, leaves);
}

void ClassifyIndexedSetFromRows(const DTNode *tree, const DTColumns *columns, int n_rows,
                                const int *instance, const DTNode *const *row_leaf, int *classes,
                                const DTNode **leaves) {
  const int n = columns->n;
  std::fill(leaves, leaves + n, nullptr);
  // Nearly every row reached a leaf (all but NaN's): the branch is foreseen.
  for (int r = 0; r < n_rows; r++)
    if (const DTNode *leaf = row_leaf[r]) {
      leaves[instance[r]] = leaf;
      classes[instance[r]] = leaf->node_class;
    }
  if (tree_members_classify_by_bits) {
    // The instances without a leaf as bits, formed without a branch on them.
    thread_local std::vector<unsigned long long> start;
    const long W = (n + 63) / 64;
    start.resize(W);
    unsigned long long any = 0;
    for (long w = 0; w < W; w++) {
      unsigned long long bits = 0;
      const long first = 64 * w, last = std::min<long>(n, first + 64);
      for (long i = first; i < last; i++)
        bits |= static_cast<unsigned long long>(leaves[i] == nullptr) << (i - first);
      start[w] = bits;
      any |= bits;
    }
    if (any) ClassifyIndexedSetFromBits(tree, columns, start.data(), classes, leaves);
    return;
  }
  // Kept by the thread from member to member.
  thread_local std::vector<int> rest;
  rest.resize(n);
  int m = 0;
  for (int i = 0; i < n; i++) {
    rest[m] = i;
    m += leaves[i] == nullptr;
  }
  if (m == 0) return;
  const long stride = n;
  if (columns->narrow_rank && tree_members_classify_narrow_ranks) {
    const unsigned short *narrow = columns->narrow_rank;
    ClassifyIndexedSetBy<unsigned short>(
        tree, columns, [narrow, stride](int j) { return narrow + j * stride; }, classes, leaves,
        rest.data(), m);
    return;
  }
  const int *rank = columns->rank;
  ClassifyIndexedSetBy<int>(
      tree, columns, [rank, stride](int j) { return rank + j * stride; }, classes, leaves,
      rest.data(), m);
}

bool TreeMembersReadColumns(const GlobalParameters *params, int base, int n) {
  return base != LEARNER_IBT && TreeLearnerCriterion(params, base) >= 0 &&
         ClassifierTrainsOnGivenRows(params, base, n);
}

void GiveMemberColumns(const MemberArrays &m, const EnsembleSet &s, DTColumns *index) {
  MemberColumns *c = m.columns;
  omp_set_lock(&c->lock);
  DropIndex(c);
  c->index = index;
  RecordIndexedSet(c, s);
  omp_unset_lock(&c->lock);
}

void GiveMemberColumnsAnswering(const MemberArrays &m, const EnsembleSet &s, DTColumns *index,
                                const EnsembleSet &answered, const DTColumns *answered_index) {
  GiveMemberColumns(m, s, index);
  MemberColumns *c = m.columns;
  omp_set_lock(&c->lock);
  c->answered_index = answered_index;
  c->answered_data = answered.data;
  c->answered_sparse = answered.sparse;
  c->answered_features = answered.features;
  c->answered_n_features = answered.n_features;
  omp_unset_lock(&c->lock);
}

bool ShareMemberColumns(const MemberArrays &m, const EnsembleSet &s) {
  MemberColumns *c = m.columns;
  omp_set_lock(&c->lock);
  TakeIndexOf(c, s, false);
  const bool shared = c->shared;
  omp_unset_lock(&c->lock);
  return shared;
}

bool TrainTreeMemberOnColumns(const GlobalParameters *params, int base, const MemberArrays &m,
                              const EnsembleSet &s, LearnerModel *slot) {
  if (m.columns == nullptr) return false;
  ForgetKeptMemberClasses(m);
  if (m.n <= 0 || m.source == nullptr) return false;
  if (!TreeMembersReadColumns(params, base, m.n) || !EntriesAreSetRows(m, s)) return false;
  unsigned long long token;
  const DTColumns *columns = ColumnsOf(m.columns, s, &token);
  if (columns == nullptr) return false;

  // The sample as counts per instance: an instance drawn k times is one row held
  // k times, unless its entries carry different classes, when every entry is a
  // row of its own. Entries outside the instance mask are left out.
  std::vector<int> count(s.n, 0), label(s.n, -1);
  bool one_class = true;
  for (int k = 0; k < m.n; k++) {
    if (m.subset && !m.subset[k]) continue;
    const int i = m.source[k];
    if (count[i]++ == 0)
      label[i] = m.labels[k];
    else
      one_class &= label[i] == m.labels[k];
  }
  if (one_class)
    return GrowCountedMember(params, base, m.columns, columns, token, s, count.data(),
                             label.data(), slot, true);
  std::vector<int> instance, labels, counts;
  for (int k = 0; k < m.n; k++) {
    instance.push_back(m.source[k]);
    labels.push_back(m.labels[k]);
    counts.push_back(m.subset && !m.subset[k] ? 0 : 1);
  }
  return GrowListedMember(params, base, m.columns, columns, token, s,
                          static_cast<int>(instance.size()), instance.data(), labels.data(),
                          counts.data(), slot, true);
}

bool TrainCountedTreeMember(const GlobalParameters *params, int base, MemberColumns *record,
                            const EnsembleSet &s, const int *count, int entries, bool keep_classes,
                            LearnerModel *slot) {
  if (record == nullptr) return false;
  ForgetKeptMemberClasses(record);
  if (entries <= 0 || !TreeMembersReadColumns(params, base, entries)) return false;
  unsigned long long token;
  const DTColumns *columns = ColumnsOf(record, s, &token);
  if (columns == nullptr) return false;
  std::vector<int> masked;
  if (s.subset) {
    masked.assign(count, count + s.n);
    for (int i = 0; i < s.n; i++)
      if (!s.subset[i]) masked[i] = 0;
    count = masked.data();
  }
  return GrowCountedMember(params, base, record, columns, token, s, count, s.labels, slot,
                           keep_classes);
}

bool TrainWeightedTreeMemberOnColumns(const GlobalParameters *params, int base,
                                      const MemberArrays &m, const EnsembleSet &s,
                                      const double *weights, LearnerModel *slot) {
  if (m.columns == nullptr) return false;
  ForgetKeptMemberClasses(m);
  if (m.n <= 0 || m.n != s.n || m.source == nullptr || weights == nullptr) return false;
  if (!TreeMembersReadColumns(params, base, m.n) || !EntriesAreSetRows(m, s)) return false;
  for (int k = 0; k < m.n; k++)
    if (m.source[k] != k) return false;
  unsigned long long token;
  const DTColumns *columns = ColumnsOf(m.columns, s, &token);
  if (columns == nullptr) return false;
  // The rows of the instance mask, in the set's order, with the weights scaled to
  // sum to 1 over them as the tree learner scales them; weights without any mass
  // leave the tree unweighted.
  std::vector<int> instance, labels;
  double sum = 0.0;
  for (int k = 0; k < m.n; k++)
    if (!m.subset || m.subset[k]) {
      instance.push_back(k);
      labels.push_back(m.labels[k]);
      sum += weights[k];
    }
  if (instance.empty()) return false;
  const int n_rows = static_cast<int>(instance.size());
  const int criterion = TreeLearnerCriterion(params, base);
  const ColumnsTokenScope named(columns, token);
  if (sum > 0.0) {
    std::vector<double> row_weights(static_cast<size_t>(n_rows));
    for (int r = 0; r < n_rows; r++) row_weights[r] = weights[instance[r]] / sum;
    slot->dt = DecisionTreeTrainOnColumnsWithWeights(params, columns, n_rows, instance.data(),
                                                     labels.data(), row_weights.data(), s.n_classes,
                                                     criterion);
  } else {
    slot->dt = DecisionTreeTrainOnColumns(params, columns, n_rows, instance.data(), labels.data(),
                                          nullptr, s.n_classes, criterion, false, false, nullptr);
  }
  return slot->dt != nullptr;
}

const int *KeptMemberClasses(const MemberArrays &m, const EnsembleSet &s,
                             const LearnerModel *member) {
  return KeptFor(m.columns, s, member, false) ? m.columns->kept : nullptr;
}

const DTNode *const *KeptMemberLeaves(const MemberArrays &m, const EnsembleSet &s,
                                      const LearnerModel *member) {
  return KeptMemberClasses(m, s, member) ? m.columns->kept_leaf : nullptr;
}

int LeafScores(const DTNode *leaf, int n_classes, double *v) {
  CopyScalarVector(leaf->probabilities, v, n_classes);
  NormalizeVector(v, n_classes);
  return leaf->node_class;
}

void TwoClassLeafScores(const DTNode *const *leaves, int n, double *p) {
  for (int i = 0; i < n; i++) {
    // NormalizeVector's sum, in its order from 0, and its floor.
    const double *f = leaves[i]->probabilities;
    double sum = 0.0;
    sum += f[0];
    sum += f[1];
    p[i] = sum < kNormalisationFloor ? f[1] : f[1] / sum;
  }
}

void KeptMemberAnswers(const GlobalParameters *params, int base, const LearnerModel *member,
                       const MemberArrays &m, const EnsembleSet &s, int *classes,
                       double *scores) {
  const MemberColumns *c = m.columns;
  // The kept set's first s.n instances must be those of s, read with its masks.
  if (!KeptFor(c, s, member, true)) {
    MemberAnswers(params, base, member, s, classes, scores);
    return;
  }
  for (int i = 0; i < s.n; i++) {
    classes[i] = c->kept[i];
    if (scores)
      LeafScores(c->kept_leaf[i], s.n_classes, scores + static_cast<size_t>(i) * s.n_classes);
  }
}

void ForgetKeptMemberClasses(const MemberArrays &m) { ForgetKeptMemberClasses(m.columns); }

void ForgetKeptMemberClasses(MemberColumns *columns) {
  if (columns == nullptr) return;
  omp_set_lock(&columns->lock);
  columns->kept_tree = nullptr;
  omp_unset_lock(&columns->lock);
}

MemberColumns *NewMemberColumns() {
  // Every field starts empty: no index built, none held, no classes kept.
  MemberColumns *columns = static_cast<MemberColumns *>(
      AllocateExactZeroed(sizeof(MemberColumns), "NewMemberColumns", "columns"));
  omp_init_lock(&columns->lock);
  return columns;
}

void FreeMemberColumns(MemberColumns *columns) {
  if (columns == nullptr) return;
  DropIndex(columns);
  if (columns->kept) FREE(columns->kept);
  if (columns->kept_leaf) FREE(columns->kept_leaf);
  omp_destroy_lock(&columns->lock);
  FREE(columns);
}
