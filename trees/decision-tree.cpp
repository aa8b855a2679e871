// Binary decision trees: growing, cut search, criteria, classification, margin,
// printing, release and counting.
//
// Growing is the classic top-down induction (Breiman et al. 1984; Quinlan 1986,
// 1993): at each node every candidate feature's values are put in ascending order
// and swept from left to right, each instance moving once from the right class
// totals to the left ones, so a cut is scored from the class totals in
// O(classes); without instance weights the totals are integer counts and the
// entropies come from a table of n log2 n. The order comes from one of three
// roads, which give the same cuts and scores: a sort of the node's values (the
// per-node search), sorted columns made once per tree and partitioned at every
// split (trees that try every feature at every node), or a column index made once
// per training set (trees of a forest: the node counts or sorts integer ranks).
// The weighted accuracy criterion alone rescans the node's records for every cut.
#include "trees/decision-tree.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <type_traits>
#include <vector>

#include "core/constants.h"
#include "core/error.h"
#include "core/matrix.h"
#include "core/parameters.h"
#include "core/random.h"
#include "core/vector.h"
#include "trees/boosted-tree.h"

namespace {

// Below this a class total counts as empty in the entropies.
constexpr double kEmptyClassTotal = 1e-6;

// Width of the candidate-record and instance-record tables.
struct CutPoint {
  int feature;
  double cut;
  double score;
};

struct InstanceInfo {
  int label;
  double value;
  double weight;
  int row;
};

// Printed criterion names, padded to one width with the rule character.
const char *const kCriterionBanner[] = {"Accuracy ", "CART ────", "C4.5 ────", "ID3 ─────"};

bool BetterScore(int criterion, double candidate, double best) {
  return criterion == kSplitGini ? candidate < best : candidate > best;
}

// Entropy of totals divided by a side's size, over the classes above the floor.
double SideEntropy(int n_classes, const double *totals, double size) {
  double h = 0.0;
  for (int c = 0; c < n_classes; c++) {
    if (totals[c] > kEmptyClassTotal) {
      const double p = totals[c] / size;
      h -= p * std::log2(p);
    }
  }
  return h;
}

int WholeLeftPart(int n_classes, const double *left) {
  double sum = 0.0;
  for (int c = 0; c < n_classes; c++) sum += left[c];
  return static_cast<int>(sum);
}

// The fewest rows either side of a gain-ratio cut may hold: a tenth of a class's
// average share of the node, at least 1 and at most 25. The split information of
// a cut that peels a row or two off the end of a feature is near 0, so by ratio
// such a cut beat every cut that carries real information, and the trees grew
// into chains of peeled rows whose last node decided almost every row. Small
// nodes keep every cut.
int GainRatioMinimumSide(int n, int n_classes) {
  return std::clamp(static_cast<int>(0.1 * n / n_classes), 1, 25);
}

double SplitInformation(int n_left, int n) {
  const double p = static_cast<double>(n_left) / n;
  return -p * std::log2(p) - (1.0 - p) * std::log2(1.0 - p);
}

// A child that no training instance reaches: a leaf at the parent's depth with the
// parent's class, frequencies and vote weight.
void MakeEmptyChild(const DTNode *parent, DTNode *child, int n_classes) {
  child->leaf = 1;
  child->depth = parent->depth;
  child->feature = -1;
  child->cut = 0.0;
  child->node_class = parent->node_class;
  CopyScalarVector(parent->probabilities, child->probabilities, n_classes);
  child->alpha = parent->alpha;
  child->left = nullptr;
  child->right = nullptr;
}

// The amount a record of a weighted node carries into the class totals. The node
// weights sum to 1, and the Gini and entropy scores take the whole part of the
// summed left totals as the left count, so under those criteria the weights count
// n times (a node of equal weights then scores as its counts); the accuracy
// criterion sums the plain weights.
double RecordWeight(const double *weights, int row, int n, int criterion) {
  if (!weights) return 0.0;
  return criterion == kSplitAccuracy ? weights[row] : weights[row] * n;
}

}  // namespace

// ---------------------------------------------------------------- criteria ----

double DTClassEntropy(int n, int n_classes, const double *counts) {
  if (n_classes < 1) return 0.0;
  return SideEntropy(n_classes, counts, static_cast<double>(n));
}

double InformationGain(int n, int n_classes, const double *left, const double *right, int n_left,
                       double parent_entropy) {
  const double h_left = SideEntropy(n_classes, left, static_cast<double>(n_left));
  const double h_right = SideEntropy(n_classes, right, static_cast<double>(n - n_left));
  return parent_entropy - (static_cast<double>(n_left) / n) * h_left -
         (static_cast<double>(n - n_left) / n) * h_right;
}

double GainRatio(int n, int n_classes, const double *left, const double *right,
                 double parent_entropy) {
  const int n_left = WholeLeftPart(n_classes, left);
  if (n_left == 0 || n_left == n) return -kNoSplitScore;
  return InformationGain(n, n_classes, left, right, n_left, parent_entropy) /
         SplitInformation(n_left, n);
}

double Gini(int n, int n_classes, const double *counts) {
  if (n_classes < 1) return 1.0;
  double sum = 0.0;
  for (int c = 0; c < n_classes; c++) {
    const double p = counts[c] / n;
    sum += p * p;
  }
  return 1.0 - sum;
}

double GiniSplit(int n, int n_classes, const double *left, const double *right) {
  const int n_left = WholeLeftPart(n_classes, left);
  if (n_left == 0 || n_left == n) return kNoSplitScore;
  const int n_right = n - n_left;
  double g_left = 1.0, g_right = 1.0;
  for (int c = 0; c < n_classes; c++) {
    const double pl = left[c] / n_left, pr = right[c] / n_right;
    g_left -= pl * pl;
    g_right -= pr * pr;
  }
  return (static_cast<double>(n_left) / n) * g_left + (static_cast<double>(n_right) / n) * g_right;
}

int RandomSubsetSize(double fraction, int n) {
  if (n <= 0) return 0;
  const int size = fraction > 0 ? static_cast<int>(fraction * n)
                                : static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n))));
  return std::clamp(size, 1, n);
}

int GetMajorityClass(const int *labels, const int *list, int n, int n_classes,
                     double *probabilities) {
  double local[16];
  double *counts = n_classes <= 16 ? local : nullptr;
  if (!counts) ALLOCATE(counts, n_classes);
  std::fill(counts, counts + n_classes, 0.0);
  for (int i = 0; i < n; i++) counts[labels[list[i]]] += 1.0;
  const int best = MajorityClass(counts, n_classes);
  if (probabilities) {
    for (int c = 0; c < n_classes; c++) probabilities[c] = n > 0 ? counts[c] / n : 0.0;
  }
  if (counts != local) FREE(counts);
  return best;
}

int MajorityClass(const double *votes, int n) {
  if (n < 2) return 0;
  int best = 0;
  for (int c = 1; c < n; c++)
    if (votes[c] > votes[best]) best = c;
  return best;
}

double DTFeatureValue(const double *x, const int *x_index, int feature) {
  if (!x_index) return x[feature];
  const int target = feature + 1;
  int lo = 1, hi = x_index[0];
  while (lo <= hi) {
    const int mid = lo + (hi - lo) / 2;
    if (x_index[mid] == target) return x[mid];
    if (x_index[mid] < target)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return 0.0;
}

// --------------------------------------------------------------- cut search ----

namespace {

// x log2 x for the integers 0..n, one table per thread, grown on demand: the
// entropies of integer class counts come from it without a logarithm per cut.
const double *NLogNTable(int n) {
  // The table's start and length in plain thread-local words: a sweep asks for
  // it every time, and a vector's thread-local guard would cost more than the
  // sweep of a two-valued feature.
  thread_local const double *ready = nullptr;
  thread_local int ready_size = 0;
  if (n < ready_size) return ready;
  thread_local std::vector<double> table;
  if (static_cast<int>(table.size()) <= n) {
    size_t k = table.size();
    table.resize(std::max<size_t>(static_cast<size_t>(n) + 1, 2 * k));
    for (; k < table.size(); k++)
      table[k] = k == 0 ? 0.0 : static_cast<double>(k) * std::log2(static_cast<double>(k));
  }
  ready = table.data();
  ready_size = static_cast<int>(table.size());
  return ready;
}

// The random cut of a feature whose node values run from lo to hi (lo < hi).
inline double DrawRandomCut(double lo, double hi) { return lo + RandomUniform() * (hi - lo); }

// n H of integer counts summing to `size`: size log2 size - sum c log2 c.
inline __attribute__((always_inline)) double CountEntropyMass(const double *nlogn,
                                                          const int *counts, int size,
                                                          int n_classes) {
  // Two classes (every binary-relevance label) in the loop's own order of terms.
  if (n_classes == 2) return nlogn[size] - nlogn[counts[0]] - nlogn[counts[1]];
  double mass = nlogn[size];
  for (int c = 0; c < n_classes; c++) mass -= nlogn[counts[c]];
  return mass;
}

// One value of a node with its class and how many of the node's rows hold it.
struct CountEntry {
  double value;
  int label;
  int count;
};

inline int EntryCount(const CountEntry &e) { return e.count; }
inline int EntryCount(const InstanceInfo &) { return 1; }

// One value of a two-class node with the counts of both classes among the node's
// rows that hold it: the histograms' entries of a binary label, half as many as
// CountEntry records and moved in one step. Every entry of a list holds another
// value (one per rank), so a sweep over them looks for no run of equal values.
struct PairEntry {
  double value;
  int count[2];
};

// Moves a sweep to its next cut: the midpoint of the next two distinct values
// from `next` on, or max + 0.1, the last. kDistinct: every entry holds another
// value, so no run of equal values is skipped.
template <bool kDistinct, typename Entry>
inline __attribute__((always_inline)) void NextCut(const Entry *e, int numbers, double hi,
                                                   int &next, double &c, bool &last) {
  if constexpr (!kDistinct)
    while (next < numbers && e[next].value == e[next - 1].value) next++;
  if (next < numbers) {
    c = (e[next - 1].value + e[next].value) * 0.5;
    next++;
  } else {
    c = hi + 0.1;
    last = true;
  }
}

// The cut search of one feature over entries sorted by value ascending, the first
// `numbers` of them numbers (the NaN rows only count in the totals): the cut list,
// the left-to-right sweep and the criterion of every cut, from integer counts.
// totals are the class counts of all the node's n rows. The criterion is a
// template argument so that the sweep scores a cut without a branch on it; the
// Gini sums of squares are kept exactly as integers while rows move.
template <int kCriterion, typename Entry>
void SweepCountsBy(const Entry *e, int numbers, const int *totals, int n, int n_classes,
                   bool random_cut, double *cut, double *score, double *mass_floor,
                   const double *drawn_cut) {
  const double lo = e[0].value, hi = e[numbers - 1].value;
  int local[16];
  thread_local std::vector<int> sides;
  if (n_classes > 8) sides.resize(2 * static_cast<size_t>(n_classes));
  int *left = n_classes > 8 ? sides.data() : local, *right = left + n_classes;
  std::fill(left, left + n_classes, 0);
  std::copy(totals, totals + n_classes, right);
  constexpr bool kEntropy = kCriterion == kSplitGainRatio || kCriterion == kSplitInformationGain;
  const double *nlogn = kEntropy ? NLogNTable(n) : nullptr;
  const double parent_mass = kEntropy ? CountEntropyMass(nlogn, totals, n, n_classes) : 0.0;
  double squares_left = 0.0, squares_right = 0.0;
  if (kCriterion == kSplitGini)
    for (int c = 0; c < n_classes; c++) squares_right += static_cast<double>(right[c]) * right[c];

  const int least = kCriterion == kSplitGainRatio ? GainRatioMinimumSide(n, n_classes) : 1;
  double best = kCriterion == kSplitGini ? kNoSplitScore : -kNoSplitScore;
  // Information gain: the best cut's gain mass, or the floor the caller gives.
  double best_mass = mass_floor ? *mass_floor : -std::numeric_limits<double>::infinity();
  // The cuts in ascending order: with random_cut one draw between the extremes;
  // otherwise min - 0.1, the midpoint of every two consecutive distinct values and
  // max + 0.1. A forced split of a node where no cut scores must still separate
  // something, so the fallback is the first cut between two values.
  double c, best_cut;
  int next = 1;  // where the search for the next distinct value resumes
  if (random_cut) {
    c = drawn_cut ? *drawn_cut : DrawRandomCut(lo, hi);
    best_cut = c;
  } else {
    while (e[next].value == e[next - 1].value) next++;
    best_cut = (e[next - 1].value + e[next].value) * 0.5;
    c = lo - 0.1;
    next = 1;
  }
  bool last = random_cut;
  int moved = 0, n_left = 0;
  for (;;) {
    // The sums of squares are whole numbers, exact whatever the order rows move in.
    auto move = [&](int label, int k) {
      if (kCriterion == kSplitGini) {
        squares_left += static_cast<double>(k) * (2.0 * left[label] + k);
        squares_right -= static_cast<double>(k) * (2.0 * right[label] - k);
      }
      left[label] += k;
      right[label] -= k;
      n_left += k;
    };
    while (moved < numbers && e[moved].value <= c) {
      if constexpr (std::is_same_v<Entry, PairEntry>) {
        move(0, e[moved].count[0]);
        move(1, e[moved].count[1]);
      } else {
        move(e[moved].label, EntryCount(e[moved]));
      }
      moved++;
    }
    const int n_right = n - n_left;
    double s;
    if (kCriterion == kSplitAccuracy) {
      int most_left = left[0], most_right = right[0];
      for (int k = 1; k < n_classes; k++) {
        most_left = std::max(most_left, left[k]);
        most_right = std::max(most_right, right[k]);
      }
      s = static_cast<double>(most_left + most_right) / n;
    } else if (kCriterion == kSplitGini) {
      s = n_left == 0 || n_left == n
              ? kNoSplitScore
              : (n - squares_left / n_left - squares_right / n_right) / n;
    } else {
      // A cut with every row on one side gains exactly 0: the side's mass is the
      // parent's, computed the same way, and the empty side's is 0.
      const double gain_mass =
          n_left == 0 || n_right == 0
              ? 0.0
              : parent_mass - CountEntropyMass(nlogn, left, n_left, n_classes) -
                    CountEntropyMass(nlogn, right, n_right, n_classes);
      if (kCriterion == kSplitGainRatio) {
        const double split_mass = nlogn[n] - nlogn[n_left] - nlogn[n_right];
        // A mass below the best ratio times the split mass, by more than the two
        // roundings of that product, gives a quotient that rounds to at most the
        // best, which the strict comparison below rejects: its division is skipped.
        if (n_left < least || n_right < least)
          s = -kNoSplitScore;
        else if (best > 1e-100 && split_mass > 0.0 &&
                 gain_mass < best * split_mass * (1.0 - 0x1p-50))
          s = best;
        else
          s = gain_mass / split_mass;
      } else {
        // Rounded division by n is monotone: a mass at most the best cut's gives
        // a gain at most the best, which the strict comparison below would
        // reject, so its division is skipped.
        if (!(gain_mass > best_mass)) {
          s = best;
        } else {
          s = gain_mass / n;
          if (s > best) best_mass = gain_mass;
        }
      }
    }
    if (kCriterion == kSplitGini ? s < best : s > best) {
      best = s;
      best_cut = c;
    }
    if (last) break;
    NextCut<std::is_same_v<Entry, PairEntry>>(e, numbers, hi, next, c, last);
  }
  *cut = best_cut;
  *score = best;
  if (kCriterion == kSplitInformationGain && mass_floor) *mass_floor = best_mass;
}

// The entropy table and class totals of a two-class node's sweep, with the gain
// mass of a cut and its bound over a block of cuts.
struct PairMasses {
  const double *nlogn;
  long n, t0, t1;
  double parent_mass;
  PairMasses(int n_rows, const int *totals)
      : nlogn(NLogNTable(n_rows)), n(n_rows), t0(totals[0]), t1(totals[1]) {
    parent_mass = nlogn[n] - nlogn[totals[0]] - nlogn[totals[1]];
  }
  // The gain mass of a cut with the class counts a0, a1 on the left.
  double GainMass(long a0, long a1) const {
    return parent_mass - (nlogn[a0 + a1] - nlogn[a0] - nlogn[a1]) -
           (nlogn[n - a0 - a1] - nlogn[t0 - a0] - nlogn[t1 - a1]);
  }
  // A corner of a box of left-side counts with its terms: each class's nlogn of its
  // counts on both sides, and both sides' nlogn of their rows. A block's last
  // corner is the next block's first: its terms are looked up once.
  struct Corner {
    long l0, l1;
    double class0, class1, sides;
  };
  double Sides(long rows) const { return nlogn[rows] + nlogn[n - rows]; }
  Corner CornerAt(long a0, long a1) const {
    return {a0, a1, nlogn[a0] + nlogn[t0 - a0], nlogn[a1] + nlogn[t1 - a1], Sides(a0 + a1)};
  }
  Corner CornerAt(unsigned long long packed) const {
    return CornerAt(static_cast<long>(packed & 0xffffffffULL), static_cast<long>(packed >> 32));
  }
  // The gain mass of a corner's cut, from its terms (other roundings than
  // GainMass's, far inside any bound's margin).
  double CornerMass(const Corner &z) const { return parent_mass + (z.class0 + z.class1 - z.sides); }
  // The largest gain mass at the corners of the box of left-side counts a to z,
  // which bounds every cut inside: the gain mass is convex in the left side's
  // counts (the side masses are perspectives of the concave entropy). The mixed
  // corners take one class's terms from each.
  inline __attribute__((always_inline)) double CornerGainMass(const Corner &a,
                                                              const Corner &z) const {
    // Maxima of values, not of references, take no branch.
    auto larger = [](double x, double y) { return x < y ? y : x; };
    return parent_mass + larger(larger(a.class0 + a.class1 - a.sides,
                                       a.class0 + z.class1 - Sides(a.l0 + z.l1)),
                                larger(z.class0 + a.class1 - Sides(z.l0 + a.l1),
                                       z.class0 + z.class1 - z.sides));
  }
};

// The running state of a two-class information-gain sweep that moves one value's
// class counts to the left side a cut: the left side's counts (as wide as the
// table's index), the best score and gain mass so far, in the general sweep's steps.
struct PairGainSweep : PairMasses {
  long l0 = 0, l1 = 0;
  double best = -kNoSplitScore, best_mass;
  PairGainSweep(int n_rows, const int *totals, const double *mass_floor)
      : PairMasses(n_rows, totals) {
    best_mass = mass_floor ? *mass_floor : -std::numeric_limits<double>::infinity();
  }
  // Whether the first cut, below every value, wins: it leaves the left side
  // empty, a gain of exactly 0.
  bool EmptyLeftWins() {
    if (!(0.0 > best_mass && 0.0 / n > best)) return false;
    best_mass = 0.0;
    best = 0.0 / n;
    return true;
  }
  // Moves a value's counts h0, h1 to the left; whether the cut after it wins.
  bool MoveWins(int h0, int h1) {
    l0 += h0;
    l1 += h1;
    const double gain_mass = GainMass(l0, l1);
    if (!(gain_mass > best_mass)) return false;
    const double s = gain_mass / n;
    if (!(s > best)) return false;
    best_mass = gain_mass;
    best = s;
    return true;
  }
  void Finish(double best_cut, double *cut, double *score, double *mass_floor) const {
    *cut = best_cut;
    *score = best;
    if (mass_floor) *mass_floor = best_mass;
  }
  // For the blocked sweep (SweepPresentWordBlocks): what a cut with the left
  // counts l0, l1 reaches, in the floor's terms (a gain mass); whether no cut of
  // a block whose left counts run from (a0, a1) to (z0, z1) can beat `reached`
  // (a cut only wins where its mass beats the best's, and masses more than a
  // margin apart divide by n to different scores); the floor once the sweep is
  // finished (Finish has set it).
  double Reach(const Corner &z) const { return CornerMass(z); }
  // What the cuts swept so far reach (or the floor), in the same terms.
  double Reached() const { return best_mass; }
  // Whether the sweep's best beats what the floor was when it started (its
  // terms): no cut won, nor the empty left side, where it does not.
  bool Beats(double entry_floor) const { return best_mass > entry_floor; }
  inline __attribute__((always_inline)) bool BlockBelow(const Corner &a, const Corner &z,
                                                       double reached) const {
    return CornerGainMass(a, z) < reached - 1e-9 * nlogn[n];
  }
  void RaiseFloor(double *) const {}
};

// PairGainSweep's steps under the gain ratio: a cut leaving either side fewer
// rows than GainRatioMinimumSide scores -kNoSplitScore, which never wins (the
// empty left side of the first cut among them), and the others are scored and
// compared as the general sweep does. The general sweep skips the division of a
// cut whose gain mass lies below the best ratio times its split mass by more than
// two roundings; the quotient of such a cut rounds to at most the best ratio and
// loses the strict comparison, so dividing every cut picks the same cuts, with
// fewer branches. The mass floor is not read.
struct PairGainRatioSweep : PairMasses {
  long least;
  double n_mass;
  long l0 = 0, l1 = 0;
  double best = -kNoSplitScore;
  PairGainRatioSweep(int n_rows, const int *totals, const double *)
      : PairMasses(n_rows, totals), least(GainRatioMinimumSide(n_rows, 2)) {
    n_mass = nlogn[n];
  }
  bool EmptyLeftWins() { return false; }
  // Whether a cut leaving n_left rows on the left is scored: least <= n_left <= n -
  // least in one comparison.
  bool Scored(long n_left) const {
    return static_cast<unsigned long>(n_left - least) <= static_cast<unsigned long>(n - 2 * least);
  }
  double SplitMass(long n_left) const { return n_mass - nlogn[n_left] - nlogn[n - n_left]; }
  bool MoveWins(int h0, int h1) {
    l0 += h0;
    l1 += h1;
    const long n_left = l0 + l1;
    if (!Scored(n_left)) return false;
    const double s = GainMass(l0, l1) / SplitMass(n_left);
    if (!(s > best)) return false;
    best = s;
    return true;
  }
  void Finish(double best_cut, double *cut, double *score, double *) const {
    *cut = best_cut;
    *score = best;
  }
  // PairGainSweep's steps of the blocked sweep, in ratios. A cut of gain mass G and
  // split mass S beats the ratio r >= 0 only where G - r S > 0; G is convex in the
  // left side's counts and S concave in their sum, so G - r S is convex and at most
  // its largest value at the corners of the box of a block's left counts
  // (RatioCornerBound). Tests may take the looser bound of the largest corner gain
  // over the split mass's smaller value at the block's ends.
  double Reach(const Corner &z) const {
    return Scored(z.l0 + z.l1) ? CornerMass(z) / (n_mass - z.sides)
                               : -std::numeric_limits<double>::infinity();
  }
  double Reached() const { return best; }
  bool Beats(double entry_floor) const { return best > entry_floor; }
  inline __attribute__((always_inline)) bool BlockBelow(const Corner &a, const Corner &z,
                                                       double reached) const {
    if (dt_ratio_corner_bound)
      return reached > 0.0 && RatioCornerBound(a, z, reached) < -1e-9 * n_mass;
    if (!(reached > 0.0 && Scored(a.l0 + a.l1) && Scored(z.l0 + z.l1))) return false;
    const double split = n_mass - std::max(a.sides, z.sides);
    return CornerGainMass(a, z) < reached * split - 1e-9 * n_mass;
  }
  // The largest G - r S at the corners of the box of left counts a to z: a
  // corner's gain mass is the parent's plus its two classes' terms less its
  // sides' (CornerGainMass), and its split mass n_mass less the same sides' terms.
  inline __attribute__((always_inline)) double RatioCornerBound(const Corner &a, const Corner &z,
                                                               double r) const {
    auto sides = [&](double terms) { return (1.0 - r) * terms; };
    auto larger = [](double x, double y) { return x < y ? y : x; };
    return parent_mass - r * n_mass +
           larger(larger(a.class0 + a.class1 - sides(a.sides),
                         a.class0 + z.class1 - sides(Sides(a.l0 + z.l1))),
                  larger(z.class0 + a.class1 - sides(Sides(z.l0 + a.l1)),
                         z.class0 + z.class1 - sides(z.sides)));
  }
  void RaiseFloor(double *floor) const {
    if (floor && best > *floor) *floor = best;
  }
  // BlockBelow over a box whose cuts may leave a side fewer than `least` rows,
  // which are not scored: the bound of a smaller box that holds every scored cut
  // of it. The bucket bound's first box starts at the empty left side and its
  // last reaches every row, where G - r S is 0 and no box bound falls below it.
  // A box with no scored cut is below.
  inline __attribute__((always_inline)) bool ScoredBoxBelow(const Corner &a, const Corner &z,
                                                            double r) const {
    const long first = a.l0 + a.l1, last = z.l0 + z.l1;
    if (first >= least && last <= n - least) return BlockBelow(a, z, r);
    if (last < least || first > n - least) return true;
    return r > 0.0 && ScoredPartBelow(a, z, r);
  }
  // ScoredBoxBelow over a box reaching either line (r > 0): the box of its
  // scored part's extremes, which holds that part (a cut left of the first line
  // on one class's count holds at least the line less the other's largest).
  inline __attribute__((always_inline)) bool ScoredPartBelow(const Corner &a, const Corner &z,
                                                             double r) const {
    const long lo = least, hi = n - least;
    const long a0 = std::max(a.l0, lo - z.l1), a1 = std::max(a.l1, lo - z.l0);
    const long z0 = std::min(z.l0, hi - a.l1), z1 = std::min(z.l1, hi - a.l0);
    if (a0 > z0 || a1 > z1 || a0 + a1 > hi || z0 + z1 < lo) return true;
    return BlockBelow(CornerAt(a0, a1), CornerAt(z0, z1), r);
  }
};

// A blocked two-class sweep bounds the cuts of more than this many rows at once.
constexpr int kCutBlock = 16;

// The blocked sweeps bound runs of this many blocks at once before their blocks.
constexpr int kBoundRun = 2;

// A two-class node of this many rows or more sweeps a column in blocks of words of
// ranks (SweepPresentWordBlocks); a smaller one lists its ranks (SweepPresentRanksBy).
constexpr int kBlockedRows = 64;

// A two-class node of this many rows or more bounds a column's cuts from its rows'
// sums per bucket of ranks before it counts them per rank (BucketsBelowFloor), in
// buckets of about kWordBoundBlock rows (kWordBoundFewBlock below kBlockedRows
// rows): finer boxes than the sweep's blocks, whose tighter bounds pass more
// columns over.
constexpr int kWordBoundRows = 20;
constexpr int kWordBoundBlock = 8;
constexpr int kWordBoundFewBlock = 5;

// The information-gain bound's buckets below kBlockedRows rows hold about this
// many rows each (dt_bucket_few_rows_finer): the boxes of five rows failed often
// enough that sweeping the column cost more than the finer buckets' tests.
constexpr int kWordBoundFinerBlock = 3;

// The gain ratio's bucket bound bounds a column from this many rows of a node on
// (dt_ratio_bound_rows_raised): below them most columns' boxes failed (three in
// four at a forest's nodes of 20 to 31 rows), and bounding them cost more than
// it saved.
constexpr int kRatioBoundRows = 32;

// The gain ratio's buckets from kBlockedRows rows on hold about this many rows
// each (dt_ratio_buckets_finer): its boxes, bounded over the ratio's floor, fail
// more often than the information gain's.
constexpr int kWordBoundRatioBlock = 6;

// From this many rows of a node per word of ranks on, its blocked sweep sums the
// words' entries after counting instead of adding each row to its word's sum.
constexpr int kRowsPerSummedWord = 12;

// SweepCounts under information gain (Sweep PairGainSweep) or the gain ratio
// (PairGainRatioSweep), not random_cut, over two or more two-class entries of
// distinct values of a column whose cuts fall strictly around its values
// (DTColumns::cuts_inside), the first cut, lo - 0.1, below lo.
// Then the cut before value k (k = 1 .. numbers - 1) leaves exactly the first k
// entries on the left, the first cut none and the last all, so the sweep moves
// one entry a cut and forms a cut only where it wins: the same scores,
// comparisons and cut as the general sweep, in its order. The sides' masses need
// no test for an empty side: x log2 x of 0 is 0, so an empty side's mass is
// exactly 0 and the other's exactly the parent's, a gain of exactly 0. False,
// having set nothing, where lo - 0.1 is not below lo.
template <typename Sweep>
bool SweepDistinctPairsBy(const PairEntry *e, int numbers, const int *totals, int n, double *cut,
                          double *score, double *mass_floor) {
  const double lo = e[0].value, hi = e[numbers - 1].value;
  if (!(lo - 0.1 < lo)) return false;
  Sweep sweep(n, totals, mass_floor);
  double best_cut = sweep.EmptyLeftWins() ? lo - 0.1 : (e[0].value + e[1].value) * 0.5;
  for (int k = 1; k <= numbers; k++)
    if (sweep.MoveWins(e[k - 1].count[0], e[k - 1].count[1]))
      best_cut = k < numbers ? (e[k - 1].value + e[k].value) * 0.5 : hi + 0.1;
  sweep.Finish(best_cut, cut, score, mass_floor);
  return true;
}

// mass_floor (or NULL), under information gain only: a gain mass M such that
// the caller needs the cut and score only where the score beats M / n (another
// feature's best). Cuts of mass at most M are then not scored, the score and cut
// given for a feature that cannot beat it are only some score at most M / n, and
// *mass_floor becomes the best cut's mass where one beats it. drawn_cut (or
// NULL), with random_cut: the cut already drawn (DrawRandomCut) between the
// entries' extremes, which the sweep then does not draw.
template <typename Entry>
void SweepCounts(const Entry *e, int numbers, const int *totals, int n, int n_classes,
                 int criterion, bool random_cut, double *cut, double *score,
                 double *mass_floor = nullptr, const double *drawn_cut = nullptr) {
  if (n == 0 || numbers == 0 || e[0].value == e[numbers - 1].value) {
    *cut = 0.0;
    *score = criterion == kSplitGini ? kNoSplitScore : 0.0;
    return;
  }
  switch (criterion) {
    case kSplitAccuracy:
      SweepCountsBy<kSplitAccuracy>(e, numbers, totals, n, n_classes, random_cut, cut, score,
                                     mass_floor, drawn_cut);
      break;
    case kSplitGini:
      SweepCountsBy<kSplitGini>(e, numbers, totals, n, n_classes, random_cut, cut, score,
                                     mass_floor, drawn_cut);
      break;
    case kSplitGainRatio:
      SweepCountsBy<kSplitGainRatio>(e, numbers, totals, n, n_classes, random_cut, cut, score,
                                     mass_floor, drawn_cut);
      break;
    default:
      SweepCountsBy<kSplitInformationGain>(e, numbers, totals, n, n_classes, random_cut, cut,
                                           score, mass_floor, drawn_cut);
      break;
  }
}

// The score of a weighted cut from its class totals under the Gini and entropy
// criteria (the accuracy criterion reads the records themselves).
inline double WeightedSplitScore(int criterion, int n, int n_classes, const double *left,
                                 const double *right, double parent_entropy, int least) {
  switch (criterion) {
    case kSplitGini:
      return GiniSplit(n, n_classes, left, right);
    case kSplitGainRatio: {
      const int n_left = WholeLeftPart(n_classes, left);
      return n_left < least || n - n_left < least
                 ? -kNoSplitScore
                 : InformationGain(n, n_classes, left, right, n_left, parent_entropy) /
                       SplitInformation(n_left, n);
    }
    default:
      return InformationGain(n, n_classes, left, right, WholeLeftPart(n_classes, left),
                             parent_entropy);
  }
}

// The cut search over weighted records already sorted by value, the first
// `numbers` of them numbers and the rest NaN values.
void ScoreWeightedRecords(const InstanceInfo *info, int n, int numbers, double *cut, double *score,
                          int n_classes, int criterion, bool random_cut) {
  const bool entropy_criterion = criterion == kSplitGainRatio || criterion == kSplitInformationGain;
  const int last = numbers > 0 ? numbers - 1 : 0;
  const double lo = n > 0 ? info[0].value : 0.0, hi = n > 0 ? info[last].value : 0.0;
  if (n == 0 || numbers == 0 || lo == hi) {
    *cut = 0.0;
    *score = criterion == kSplitGini ? kNoSplitScore : 0.0;
    return;
  }

  double *cuts;
  AllocateOrExit(&cuts, n + 1, "GetBestCupPoint", "cuts");
  int n_cuts = 0;
  if (random_cut) {
    cuts[n_cuts++] = DrawRandomCut(lo, hi);
  } else {
    cuts[n_cuts++] = lo - 0.1;
    for (int i = 1; i <= last; i++)
      if (info[i].value != info[i - 1].value)
        cuts[n_cuts++] = (info[i - 1].value + info[i].value) * 0.5;
    cuts[n_cuts++] = hi + 0.1;
  }

  double left_local[16], right_local[16];
  double *left = n_classes <= 16 ? left_local : nullptr;
  double *right = n_classes <= 16 ? right_local : nullptr;
  if (!left) {
    ALLOCATE(left, n_classes);
    ALLOCATE(right, n_classes);
  }
  std::fill(left, left + n_classes, 0.0);
  std::fill(right, right + n_classes, 0.0);
  for (int i = 0; i < n; i++) right[info[i].label] += info[i].weight;

  double parent_entropy = 0.0;
  if (entropy_criterion) parent_entropy = SideEntropy(n_classes, right, static_cast<double>(n));

  const int least = criterion == kSplitGainRatio ? GainRatioMinimumSide(n, n_classes) : 1;
  double best = criterion == kSplitGini ? kNoSplitScore : -kNoSplitScore;
  // A forced split of a node where no cut scores must still separate something,
  // so the fallback is the first cut between two values.
  double best_cut = n_cuts > 1 ? cuts[1] : cuts[0];
  int moved = 0;
  for (int k = 0; k < n_cuts; k++) {
    const double c = cuts[k];
    while (moved < n && info[moved].value <= c) {
      const double amount = info[moved].weight;
      left[info[moved].label] += amount;
      right[info[moved].label] -= amount;
      moved++;
    }
    double s = 0.0;
    if (criterion == kSplitAccuracy) {
      const int l = MajorityClass(left, n_classes), r = MajorityClass(right, n_classes);
      for (int i = 0; i < n; i++) {
        if (info[i].value <= c) {
          if (info[i].label == l) s += info[i].weight;
        } else if (info[i].label == r) {
          s += info[i].weight;
        }
      }
    } else {
      s = WeightedSplitScore(criterion, n, n_classes, left, right, parent_entropy, least);
    }
    if (BetterScore(criterion, s, best)) {
      best = s;
      best_cut = c;
    }
  }
  *cut = best_cut;
  *score = best;
  if (left != left_local) {
    FREE(left);
    FREE(right);
  }
  FREE(cuts);
}

// The cut search over records already sorted by value, the first `numbers` of them
// numbers and the rest NaN values. Without weights the scores come from integer
// counts, as on every other road of the search, so a tree does not depend on how
// its nodes were sorted.
void ScoreSortedRecords(const InstanceInfo *info, int n, int numbers, double *cut, double *score,
                        int n_classes, bool weighted, int criterion, bool random_cut) {
  if (weighted) {
    ScoreWeightedRecords(info, n, numbers, cut, score, n_classes, criterion, random_cut);
    return;
  }
  thread_local std::vector<int> totals;
  totals.assign(static_cast<size_t>(n_classes), 0);
  for (int i = 0; i < n; i++) totals[info[i].label]++;
  SweepCounts(info, numbers, totals.data(), n, n_classes, criterion, random_cut, cut, score);
}

}  // namespace

void GetBestCupPoint(const GlobalParameters *params, double **data, const int *labels, int n,
                     const int *list, int feature, double *cut, double *score, int n_classes,
                     const double *weights, int **sparse, int criterion, bool random_cut) {
  (void)params;
  InstanceInfo *info;
  ALLOCATE(info, n);
  for (int i = 0; i < n; i++) {
    const int row = list[i];
    info[i].label = labels[row];
    info[i].value = DTFeatureValue(data[row], sparse ? sparse[row] : nullptr, feature);
    info[i].weight = RecordWeight(weights, row, n, criterion);
    info[i].row = row;
  }
  // NaN values go behind every number (they never move to the left side); the
  // numbers are sorted ascending, equal values by row number, so the weights are
  // summed in one order however the rows were listed.
  InstanceInfo *numbers_end =
      std::partition(info, info + n, [](const InstanceInfo &r) { return !std::isnan(r.value); });
  std::sort(info, numbers_end, [](const InstanceInfo &a, const InstanceInfo &b) {
    return a.value < b.value || (a.value == b.value && a.row < b.row);
  });
  ScoreSortedRecords(info, n, static_cast<int>(numbers_end - info), cut, score, n_classes,
                     weights != nullptr, criterion, random_cut);
  FREE(info);
}

// ------------------------------------------------------------------ growing ----

namespace {

// A tree grown without random candidate subsets sorts every candidate column once:
// column j holds the listed rows by ascending value of candidate j (NaN values
// last), and every node owns one segment [offset, offset + n) of each column, which
// a split partitions stably into the left rows, then the right rows. The nodes then
// sweep their segments without sorting.
struct SortedEntry {
  double value;
  int row;
};

struct Presort {
  SortedEntry *columns;   // n_candidates columns of `stride` entries
  int stride;             // rows of the tree
  SortedEntry *scratch;   // stride entries for the partitions
  signed char *side;      // per row number: 0 left, 1 right, -1 neither (NaN)
  InstanceInfo *records;  // stride records for one candidate's sweep
};

// The largest number of column entries a tree presorts; larger trees sort per node.
constexpr long kPresortEntryLimit = 1L << 23;

// The working buffers of a tree grown over a column index, allocated once per
// tree: a node's candidates are searched in them without allocating.
struct RankScratch {
  CountEntry *entries;       // one per row of the tree
  PairEntry *pairs;          // one per row of the tree, for two classes
  unsigned long long *keys;  // one per row: rank and list position, for sorting
  int *histogram;            // (largest U + 1) x n_classes counts per rank and class
  unsigned long long *present;  // one bit per rank: the node holds the rank's value
  // Two classes: per rank both class counts in one word (class 0 in the low 32
  // bits, class 1 in the high), one add a row; per 64 ranks (a word of present
  // bits) the same sums over its ranks; per listed row of the node its count in
  // its class's half. Rounded up to whole words of ranks, zero between uses.
  unsigned long long *pair_histogram;
  unsigned long long *word_sums;
  // Per bucket of ranks of a column (NaN's included) the packed class counts of a
  // node's rows (BucketsBelowFloor), zero between uses.
  unsigned long long *bucket_sums;
  unsigned long long *node_pair;
  // The blocked gain-ratio road marks a rank's byte (0x80) where the others set
  // its present bit: a plain store a row; the bits of the words the rows touched
  // are formed from the bytes once, which are cleared then.
  unsigned char *touched;
  int *totals;               // n_classes counts of the node being searched, and n_classes more
  // The node being searched, gathered once for all its candidates: per listed row
  // its instance, class and count.
  int *node_instance;
  int *node_label;
  int *node_count;
  // Per row of the tree its side of the cut of the split node that last listed it
  // (CutSide::Of), written by the node for its rows (dt_node_sides_kept).
  signed char *row_side;
  // The node scan of an index with entries (NULL without them): class counts per
  // slot, column j's ranks 0 .. U (U for NaN) at slots first_value[j] + j + r, and
  // a bit per slot the node holds, n_slots of each.
  int *slot_histogram;
  unsigned long long *slot_present;
  long n_slots;
  // A split node's children take their histograms from the node's: the smaller
  // side's entries are read and subtracted, the larger side's are not. The
  // histograms waiting for their child, each slot followed by its class counts,
  // and a bit per slot marking those listed while a side is read.
  // The stack's entries are waiting[0 .. waiting_top - 1]; the vector only
  // grows, so a node lists its slots without the vector's resizing calls.
  std::vector<int> *waiting;
  size_t waiting_top;
  // Two classes: zeroed histograms of n_slots slots with their present bits, in
  // which a left child grows where it is the smaller side (SplitNodeScan), while
  // the right side's stays where its subtraction left it (NULL: none kept).
  struct SpareScans *spare_scans;
  unsigned long long *slot_mark;
  // Two classes: per slot the counts of a split node's small side (SlotPair's
  // words), zero between uses (ListSmallSidePairs).
  unsigned long long *side_pairs;
  // Per column: TwoValuedGain scores it (NULL: none), with the node's x log2 x
  // table and class-count entropy mass it reads.
  const unsigned char *two_valued;
  const double *nlogn;
  double parent_mass;
  // A two-class gain-ratio node over a node scan (dt_two_valued_ratio_direct): its
  // sweep before any cut (the node's rows and class totals), which TwoValuedRatio
  // copies rather than forms a column, and with whose least rows a side it answers
  // a column none of whose cuts is scored; NULL where it forms every column's.
  const PairGainRatioSweep *ratio_sweep = nullptr;
  // The same sweep for the listed gain-ratio road's bounds (ListedBoundBelow),
  // formed at its first use in a node where that road is called directly; NULL:
  // formed per column.
  std::optional<PairGainRatioSweep> *listed_sweep = nullptr;
  // Whether any column of the tree's index may take that road (one whose cuts
  // fall inside and is not two-valued).
  bool direct_listed = false;
  // Where every column of the tree is two-valued with its cuts inside (two-class
  // gain ratio, no random cut): per feature the slot of its column's rank other
  // than the default, times 2, plus that rank; a bit per slot of every column's
  // default rank and NaN; room for a node's candidates (SearchTwoValuedCandidates).
  // NULL otherwise.
  const int *two_valued_code = nullptr;
  const unsigned long long *two_valued_special = nullptr;
  int *two_valued_held = nullptr;
  // With two_valued: per slot its column; the columns TwoValuedGain does not
  // score, ascending (n_spread of them); room for a node's list of the columns
  // it searches.
  const int *slot_column;
  // Two classes over a node scan: room for a column's ranks a node lists, one a
  // row of the tree (ScannedListedBestCut).
  int *listed;
  int *spread;
  int n_spread;
  int *search;
  unsigned long long *pair_slots;  // FormPairWalk's tables
  unsigned long long *pair_defaults_low;
  unsigned char *pair_plain;
  // A weighted tree's node (DecisionTreeTrainOnColumnsWithWeights): its records
  // for the sweep, and where every record carries one weight, the class totals
  // that k moved records of one weight make on each side: left_sums[k] (k added
  // to 0) and, for class c, right_sums[right_first[c] + k] (k taken from the
  // class's whole total).
  InstanceInfo *records;
  double *node_weight;  // per listed row of a node of different weights: its record weight
  bool uniform;
  std::vector<double> *left_sums;
  std::vector<double> *right_sums;
  int *right_first;
  // The node being searched: the bucket frame (BucketFrames) its parent keeps for
  // it, and the one it has opened for its own sums (-1: none).
  int parent_frame = -1;
  int frame = -1;
  // The floor from which an earlier column's cut has parted the searched node's
  // classes (NodeParted), with the node's rows, class totals and criterion it was
  // formed for (slots -1: none yet).
  double parted_floor = 0.0;
  int parted_slots = -1;
  int parted_totals[2] = {0, 0};
  int parted_criterion = 0;
  // The bucket bound's corner terms per count (CornerTables) and the rows and
  // class totals they were formed for (-1: none yet), in corner_room.
  long corner_n = -1, corner_t0 = -1, corner_t1 = -1;
  const double *corner_class0 = nullptr, *corner_class1 = nullptr, *corner_sides = nullptr;
  std::vector<double> corner_room;
};

}  // namespace

// Counting the node's rows per rank and walking the ranks present (a bitmap, 64
// ranks a word) is cheaper than sorting the ranks while the feature has at most
// this many distinct values per row of the node.
int dt_histogram_values_per_row = 256;

int dt_distinct_pair_sweep = 1;

int dt_random_cut_counts = 1;

int dt_scanned_random_cut = 1;

int dt_drawn_cut_direct = 1;

int dt_drawn_ranks_kept = 1;

int dt_random_cuts_own_loop = 1;

int dt_random_cuts_stepped = 1;

int dt_random_cuts_one_row_ratios = 1;

int dt_random_cuts_two_valued = 1;

int dt_sorted_few_rows = 1;

int dt_ratio_corner_bound = 1;

// 0: never scan a node's stored entries; 1: when that reads fewer entries than the
// candidates' columns; 2: always (tests).
int dt_sparse_node_scan = 1;

int dt_node_scan_pairs = 1;

int dt_keep_zeroed_tables = 1;

int dt_pool_grown_nodes = 1;

int dt_keep_tree_scratch = 1;

int dt_clear_node_entries = 1;

int dt_word_ranks_ahead = 1;

int dt_bound_from_word_sums = 1;

int dt_ratio_bound_from_word_sums = 1;

int dt_bucket_sums_from_parent = 1;

int dt_bucket_sums_from_ancestors = 1;

int dt_ratio_runs_in_registers = 1;

int dt_scan_pairs_in_one_walk = 1;

int dt_scan_listed_blocks = 1;

int dt_losing_cuts_unread = 1;

int dt_two_valued_ratio_direct = 1;

int dt_node_sides_kept = 1;

int dt_two_valued_ratio_quotient = 1;

int dt_listed_empty_columns_early = 1;

int dt_small_left_spare_scan = 1;

int dt_empty_columns_before_call = 1;

int dt_listed_called_direct = 1;
int dt_narrow_ranks_read = 1;

int dt_listed_bound_before_listing = 1;

int dt_listed_candidates_own_loop = 1;

int dt_parted_nodes_end_search = 1;
int dt_parted_nodes_once = 1;
int dt_gain_runs_in_registers = 1;

int dt_two_valued_scores_by_counts = 1;

int dt_side_counts_halved = 1;

int dt_listed_nan_slot_by_bit = 1;

int dt_listed_bound_pairs_kept = 1;

int dt_drawn_cuts_avx512 = 1;

int dt_present_bits_in_lanes = 0;

int dt_two_valued_codes_listed = 1;

int dt_listed_held_in_two_words = 1;

int dt_small_side_rows_listed = 1;

int dt_two_valued_held_in_fours = 1;

int dt_listed_parted_search_ends = 1;

int dt_two_valued_few_pairs = 1;

int dt_drawn_near_ranks_permuted = 1;

int dt_drawn_cut_rank_counted = 1;

int dt_walk_bounded_in_lanes = 1;

int dt_walk_least_from_last = 1;

int dt_walk_passes_columns = 1;

int dt_walk_bound_far_sides = 1;

int dt_walk_passes_unheld_spread = 1;

int dt_walk_one_held_in_place = 1;

int dt_drawn_ranks_gathered_avx2 = 1;

void (*dt_bucket_sums_seen)(int column, int rows, int buckets, const unsigned long long *sums,
                            bool from_parent) = nullptr;

// The largest histogram (slots x classes) a tree allocates for its node scans;
// beyond it the nodes read the candidates' columns.
constexpr long kScanSlotLimit = 1L << 22;

namespace {

// The nodes below a grown tree's root, taken from blocks the thread keeps while
// the tree is to be packed: packing copies every record and frequency out, and
// the tree's nodes then go back all at once. A tree that never finished leaves
// the pool busy; the thread's later trees then take their nodes one by one.
struct NodePool {
  static constexpr size_t kBlockBytes = size_t{64} << 10;
  static constexpr size_t kKeptBlocks = 64;
  std::vector<char *> blocks;
  size_t block = 0, used = 0;  // the block being filled and the bytes taken from it
  bool busy = false;
  ~NodePool() {
    for (char *b : blocks) FREE(b);
  }
  void *Take(size_t bytes) {
    bytes = (bytes + 15) & ~size_t{15};
    if (used + bytes > kBlockBytes) {
      block++;
      used = 0;
    }
    if (block == blocks.size()) {
      char *b;
      ALLOCATE(b, kBlockBytes);
      blocks.push_back(b);
    }
    void *at = blocks[block] + used;
    used += bytes;
    return at;
  }
  // Every node goes back; blocks beyond the kept number are released.
  void Empty() {
    while (blocks.size() > kKeptBlocks) {
      FREE(blocks.back());
      blocks.pop_back();
    }
    block = used = 0;
    busy = false;
  }
};
thread_local NodePool node_pool;

// The thread's pool for a tree that will be packed, or NULL (nodes one by one).
NodePool *TakeNodePool(int n_classes) {
  NodePool &p = node_pool;
  if (!dt_pool_grown_nodes || !dt_pack_grown_trees || p.busy ||
      sizeof(DTNode) + sizeof(double) * n_classes > NodePool::kBlockBytes / 4)
    return nullptr;
  p.busy = true;
  return &p;
}

// The cut a two-class column's listed sweep won with, held as the column's ranks
// about it instead of formed (HeldCutValue): forming it reads two values out of
// cache, and a node reads the cut of its winning column alone. Armed by a caller
// that forms the winning column's cut itself.
struct HeldCut {
  bool armed = false;
  bool held = false;  // the last armed sweep held its cut here
  const double *values = nullptr;
  int low = 0, high = 0;  // ranks about the cut
  int edge = 0;           // 1: past the last value, -1: before the first, 0: between
};

double HeldCutValue(const HeldCut &h) {
  if (h.edge > 0) return h.values[h.low] + 0.1;
  if (h.edge < 0) return h.values[h.low] - 0.1;
  return (h.values[h.low] + h.values[h.high]) * 0.5;
}

// What the growth of one tree reads besides the node's own arguments.
struct GrowContext {
  const GlobalParameters *params;
  double **data;
  const int *labels;  // per row
  int **sparse;
  int n_classes;
  int criterion;
  bool random_subset;
  bool random_cut;
  int n_total;
  double *importance;
  Presort *presort;  // sorted column segments, or NULL
  // Trees grown over a column index: row r is instance instance[r] of the index,
  // held count[r] times (once without counts).
  const DTColumns *columns;
  const int *instance;
  const int *count;
  RankScratch *scratch;
  NodePool *pool = nullptr;  // where the nodes below the root come from, or NULL
  HeldCut *held = nullptr;   // where the rank search's sweeps may hold their cuts
  // The candidates are some of the index's columns (a feature mask over it): the
  // searches that walk every column's pairs at once are left out.
  bool some_columns = false;
  // Where asked for, the leaf each listed row reaches (rows of neither side of a
  // cut reach none), per row.
  const DTNode **row_leaf = nullptr;
};

int RowCount(const GrowContext &g, int row) { return g.count ? g.count[row] : 1; }

// The node's class and frequencies, every row counted as often as it is held.
int LabelRows(const GrowContext &g, const int *list, int n, int slots, double *probabilities) {
  if (!g.count) return GetMajorityClass(g.labels, list, n, g.n_classes, probabilities);
  double local[16];
  double *counts = g.n_classes <= 16 ? local : nullptr;
  if (!counts) ALLOCATE(counts, g.n_classes);
  std::fill(counts, counts + g.n_classes, 0.0);
  for (int i = 0; i < n; i++) counts[g.labels[list[i]]] += g.count[list[i]];
  const int best = MajorityClass(counts, g.n_classes);
  if (probabilities)
    for (int c = 0; c < g.n_classes; c++) probabilities[c] = slots > 0 ? counts[c] / slots : 0.0;
  if (counts != local) FREE(counts);
  return best;
}

// LabelRows from the node's class totals (its rows' counts summed per class):
// whole numbers, so their sums as doubles are the same in any order.
int LabelTotals(const GrowContext &g, const int *totals, int slots, double *probabilities) {
  double local[16];
  double *counts = g.n_classes <= 16 ? local : nullptr;
  if (!counts) ALLOCATE(counts, g.n_classes);
  for (int c = 0; c < g.n_classes; c++) counts[c] = totals[c];
  const int best = MajorityClass(counts, g.n_classes);
  if (probabilities)
    for (int c = 0; c < g.n_classes; c++) probabilities[c] = slots > 0 ? counts[c] / slots : 0.0;
  if (counts != local) FREE(counts);
  return best;
}

// Turns a node into a leaf over its listed rows (their class totals, where the
// node has them: LabelTotals).
void MakeLeaf(const GrowContext &g, DTNode *node, const int *list, int n, int slots, int depth,
              const double *weights, const int *totals = nullptr) {
  node->leaf = 1;
  node->depth = depth;
  node->feature = -1;
  node->cut = 0.0;
  node->node_class = totals ? LabelTotals(g, totals, slots, node->probabilities)
                            : LabelRows(g, list, n, slots, node->probabilities);
  node->alpha =
      weights ? GetAlpha(g.params, weights, n, g.labels, node->node_class, list) : 1.0;
  node->left = nullptr;
  node->right = nullptr;
  if (g.row_leaf)
    for (int i = 0; i < n; i++) g.row_leaf[list[i]] = node;
}

// The score of leaving the node unsplit under criteria 0 and 1, which a cut must
// beat: the share of the majority class (with weights, its summed weight, as the
// weighted cut scores sum weights) and the Gini impurity, each of the node's own
// rows. Measured against the node itself, not against the split that made it: a
// child's split then counts as an improvement exactly when it is one.
double UnsplitScore(const GrowContext &g, const int *list, int n, int slots,
                    const double *weights) {
  std::vector<double> totals(g.n_classes > 0 ? g.n_classes : 1, 0.0);
  const bool weighted_accuracy = weights && g.criterion == kSplitAccuracy;
  for (int i = 0; i < n; i++)
    totals[g.labels[list[i]]] += weighted_accuracy ? weights[list[i]] : RowCount(g, list[i]);
  if (g.criterion == kSplitAccuracy) {
    const double most = MaximumOfVector(totals.data(), g.n_classes);
    return weighted_accuracy ? most : most / slots;
  }
  double squares = 0.0;
  for (int c = 0; c < g.n_classes; c++) squares += totals[c] * totals[c];
  return (slots - squares / slots) / slots;
}

// The side of every row of a cut of one feature: 0 left (value at most the cut),
// 1 right, -1 neither (NaN). Over a column index the ranks decide: the values at
// most the cut are exactly those of the ranks below r_cut.
struct CutSide {
  const GrowContext &g;
  int feature;
  double cut;
  const int *rank_column = nullptr;
  // The column's ranks in 16 bits where the index holds them (read instead: a
  // node's rows touch half the lines of a column few of whose lines are cached).
  const unsigned short *narrow_column = nullptr;
  int r_cut = 0, nan_rank = 0;
  // A NaN cut (from infinite values) sends no row to either side.
  bool no_side;
  CutSide(const GrowContext &context, int f, double c)
      : g(context), feature(f), cut(c), no_side(std::isnan(c)) {
    if (!g.columns) return;
    const int j = g.columns->column_of[feature];
    FormDTColumn(g.columns, j);  // the column's ranks, where written on first read
    const double *values = g.columns->values + g.columns->first_value[j];
    nan_rank = g.columns->n_distinct[j];
    rank_column = g.columns->rank + static_cast<long>(j) * g.columns->n;
    if (g.columns->narrow_rank && dt_narrow_ranks_read)
      narrow_column = g.columns->narrow_rank + static_cast<long>(j) * g.columns->n;
    r_cut = static_cast<int>(std::upper_bound(values, values + nan_rank, cut) - values);
  }
  int Of(int row) const {
    if (no_side) return -1;
    if (rank_column) {
      // The sides of a node's rows follow no pattern: no branch on them (r_cut is at
      // most nan_rank, and NaN rows hold rank nan_rank).
      const int r = narrow_column ? narrow_column[g.instance[row]] : rank_column[g.instance[row]];
      return static_cast<int>(r >= r_cut) - 2 * static_cast<int>(r >= nan_rank);
    }
    const double v = DTFeatureValue(g.data[row], g.sparse ? g.sparse[row] : nullptr, feature);
    return v <= cut ? 0 : (v > cut ? 1 : -1);
  }
};

// The gain ratio of one drawn cut with a side of one row enough: the score the
// sweep gives it without GainRatioMinimumSide (rows of neither side count on the
// right, as in the sweep).
double DrawnCutRatio(const GrowContext &g, const int *list, int n, int slots, int feature,
                     double cut) {
  const CutSide at(g, feature, cut);
  std::vector<int> sides(2 * static_cast<size_t>(g.n_classes), 0);
  int *left = sides.data(), *right = left + g.n_classes;
  int n_left = 0;
  for (int i = 0; i < n; i++) {
    const int row = list[i], k = RowCount(g, row);
    if (at.Of(row) == 0) {
      left[g.labels[row]] += k;
      n_left += k;
    } else {
      right[g.labels[row]] += k;
    }
  }
  const int n_right = slots - n_left;
  if (n_left == 0 || n_right == 0) return -kNoSplitScore;
  std::vector<int> totals(static_cast<size_t>(g.n_classes));
  for (int c = 0; c < g.n_classes; c++) totals[c] = left[c] + right[c];
  const double *nlogn = NLogNTable(slots);
  const double gain_mass = CountEntropyMass(nlogn, totals.data(), slots, g.n_classes) -
                           CountEntropyMass(nlogn, left, n_left, g.n_classes) -
                           CountEntropyMass(nlogn, right, n_right, g.n_classes);
  return gain_mass / (nlogn[slots] - nlogn[n_left] - nlogn[n_right]);
}

// Whether GrowNode makes a node a leaf before searching its cuts: under two rows
// held (counts summed), under the least to split, at the depth limit, or its
// rows of one class (classes: how many classes its rows hold).
bool LeafBeforeSearch(const GlobalParameters *params, int slots, int classes, int depth) {
  return slots < 2 || classes <= 1 || slots < params->dt_minimum_samples_to_split ||
         (params->dt_maximum_depth != 0 && depth >= params->dt_maximum_depth);
}

// ready: the node scan's histogram already holds the node's rows (its parent's
// less its sibling's), and the node reads it instead of its rows' entries.
void GrowNode(const GrowContext &g, DTNode *tree, const int *list, int n, double parent_score,
              int n_candidates, int *candidates, int depth, const double *weights, int offset,
              bool ready = false);

// Best cut of candidate column j over a node's segment.
void ScoreColumnSegment(const Presort *presort, int j, int offset, int n, const int *labels,
                        const double *weights, int criterion, int n_classes, bool random_cut,
                        double *cut, double *score) {
  const SortedEntry *segment = presort->columns + static_cast<long>(j) * presort->stride + offset;
  InstanceInfo *info = presort->records;
  int numbers = n;
  for (int k = 0; k < n; k++) {
    const int row = segment[k].row;
    info[k].label = labels[row];
    info[k].value = segment[k].value;
    info[k].weight = RecordWeight(weights, row, n, criterion);
    info[k].row = row;
    if (numbers == n && std::isnan(segment[k].value)) numbers = k;
  }
  ScoreSortedRecords(info, n, numbers, cut, score, n_classes, weights != nullptr, criterion,
                     random_cut);
}

// Partitions every column segment of the node by presort->side: left rows first,
// then right rows, in their sorted order; rows of neither side leave the segments.
void PartitionColumns(Presort *presort, int n_candidates, int offset, int n) {
  for (int j = 0; j < n_candidates; j++) {
    SortedEntry *segment = presort->columns + static_cast<long>(j) * presort->stride + offset;
    int l = 0, r = 0;
    for (int k = 0; k < n; k++) {
      const signed char side = presort->side[segment[k].row];
      if (side == 0)
        segment[l++] = segment[k];
      else if (side == 1)
        presort->scratch[r++] = segment[k];
    }
    std::copy(presort->scratch, presort->scratch + r, segment + l);
  }
}

// Where a weighted node of one weight is searched by the information gain, the
// terms a cut's gain is bounded from, formed once for the node (by
// PrepareUniformNode) instead of four logarithms at every cut of every column.
// The gain as InformationGain computes it, with L_c, R_c the sides' class totals
// above the floor, SL, SR their sums and nl, nr the sides' whole parts, is in
// exact arithmetic
//   G = PE + (sum L_c log2 L_c - SL log2 nl + sum R_c log2 R_c - SR log2 nr) / n,
// since (nl / n) H_left = -(1 / n) sum L_c (log2 L_c - log2 nl). Each L_c and R_c
// is one of the node's sums (left_sums[k], right_sums[right_first[c] + k]), so
// their t log2 t are tabled per node and log2 of a whole part per thread.
struct GainTerm {
  double mass;  // t log2 t of a sum t, 0 at or below the floor
  double kept;  // t, 0 at or below the floor
};
struct UniformGainTerms {
  int n = -1;  // the node's rows the terms are of (-1: none formed)
  std::vector<GainTerm> left, right;  // of left_sums and right_sums, place by place
  bool unit = false;                  // the weight is exactly 1
  double parent_entropy = 0.0;        // the node's, as UniformWeightedSweep forms it
  const double *log2_of = nullptr;    // log2 m for m in 0 .. n
  double margin = 0.0;  // the slack of the bound, less its |PE| and |floor| parts
  // Two classes of weight exactly 1: t log2 t of a class's left and right sums at
  // each of its left counts, added, and of the sides' whole parts at each left
  // count m (m log2 m + (n - m) log2 (n - m)).
  std::vector<double> class_mass[2], sides_mass;
};
thread_local UniformGainTerms uniform_gain_terms;

// log2 m for the integers 0..n (log2 0 is not read), one table per thread.
const double *Log2Table(int n) {
  thread_local std::vector<double> table;
  if (static_cast<int>(table.size()) <= n) {
    size_t k = table.size();
    table.resize(std::max<size_t>(static_cast<size_t>(n) + 1, 2 * k));
    for (; k < table.size(); k++) table[k] = k == 0 ? 0.0 : std::log2(static_cast<double>(k));
  }
  return table.data();
}

// Whether a cut's bound mass (the sums of its tables' terms, n (G - PE) once the
// whole parts' terms are taken) is at most `below`, so that its gain cannot beat
// the floor `below` was formed for. A side of whole part 0 that holds a class
// above the floor makes InformationGain 0 * -inf, NaN, which never wins; a side
// past the node's rows is left to InformationGain.
inline __attribute__((always_inline)) bool GainMassBelow(const double *log2_of, double mass,
                                                         double kept_left, double kept_right,
                                                         int n_left, int n, double below) {
  const int n_right = n - n_left;
  if (n_left > 0 && n_right > 0)
    return mass - kept_left * log2_of[n_left] - kept_right * log2_of[n_right] <= below;
  if (n_left < 0 || n_right < 0) return false;
  if (n_left == 0 ? kept_left > 0.0 : kept_right > 0.0) return true;
  if (n_left > 0) mass -= kept_left * log2_of[n_left];
  if (n_right > 0) mass -= kept_right * log2_of[n_right];
  return mass <= below;
}

// The best cut of a bounded sweep so far and `below`, the bound mass at or under
// which a cut cannot beat it or the node's earlier columns (the floor): the
// division by n is left out of every cut, and the margin covers the roundings of
// the bound and of InformationGain (see PrepareUniformNode).
struct BoundedGainBest {
  double parent_entropy, margin;
  int n;
  double best, cut, at_least, below;
  BoundedGainBest(double parent_entropy_, double margin_, int n_, double floor, double fallback)
      : parent_entropy(parent_entropy_), margin(margin_), n(n_), best(-kNoSplitScore),
        cut(fallback), at_least(std::max(best, floor)), below(BelowOf(at_least)) {}
  double BelowOf(double f) const {
    return (f - parent_entropy - margin - 0x1p-32 * (std::fabs(f) + std::fabs(parent_entropy))) *
           n;
  }
  void Keep(double sc, double c) {
    if (sc > best) {
      best = sc;
      cut = c;
      if (best > at_least) {
        at_least = best;
        below = BelowOf(at_least);
      }
    }
  }
  void Report(double *cut_out, double *score, double *floor) const {
    *cut_out = cut;
    *score = best;
    if (best > *floor) *floor = best;
  }
};

// A two-class node of weight exactly 1 bounds a cut from its counts (x0, x1) on
// the left alone, each side's sum its count: whether its bound mass is at most
// `below` (BoundedGainBest's), from the node's per-count tables of
// UniformGainTerms (each class's two terms, the sides' whole parts' terms). These
// are GainMassBelow's terms summed in another order: a handful of sums, each
// rounded within 2^-53 of a size the margin's M bounds, far inside the margin. In
// exact arithmetic the gain is convex in the counts (each side's nl H is the
// perspective of a concave entropy), so a box of cuts whose four corners pass
// holds no cut that can beat the floor.
struct UnitCornerBound {
  const double *class0, *class1, *sides;
  inline __attribute__((always_inline)) bool Below(int x0, int x1, double below) const {
    return class0[x0] + class1[x1] - sides[x0 + x1] <= below;
  }
};

// UniformWeightedSweep under the information gain over the node's terms: each cut
// is bounded first, and one whose bound does not exceed the best so far, this
// column's or the node's earlier columns' (*floor, which is raised to this
// column's best), scores at most that; the strict comparisons here and in the
// candidate loop would reject it, so its gain is not computed. A cut that may win
// is scored by InformationGain, so the winner and its score are the sweep's.
template <typename Entry>
void BoundedUniformGainSweep(const GrowContext &g, const Entry *e, int numbers, int n,
                             double parent_entropy, double *cut, double *score, double *floor) {
  const RankScratch *s = g.scratch;
  const int C = g.n_classes;
  const UniformGainTerms &terms = uniform_gain_terms;
  const double *sums = s->left_sums->data(), *right_sums = s->right_sums->data();
  const int *right_first = s->right_first;
  const GainTerm *left_terms = terms.left.data(), *right_terms = terms.right.data();
  const double *log2_of = terms.log2_of;
  const double lo = e[0].value, hi = e[numbers - 1].value;
  // The sides' totals are formed for the cuts scored only; the moved counts of
  // each class start at 0.
  double sides_local[32];
  int moved_local[16];
  thread_local std::vector<double> sides;
  thread_local std::vector<int> moved_counts;
  if (C > 16) {
    sides.resize(2 * static_cast<size_t>(C));
    moved_counts.resize(static_cast<size_t>(C));
  }
  double *left = C > 16 ? sides.data() : sides_local, *right = left + C;
  int *k = C > 16 ? moved_counts.data() : moved_local;
  std::fill(k, k + C, 0);
  // The cuts as ScoreWeightedRecords lists them: min - 0.1, the midpoint of every
  // two consecutive distinct values and max + 0.1; the fallback is the first cut
  // between two values.
  double c, fallback_cut;
  int next = 1;
  bool last = false;
  NextCut<false>(e, numbers, hi, next, fallback_cut, last);
  BoundedGainBest kept(parent_entropy, terms.margin, n, *floor, fallback_cut);
  last = false;
  c = lo - 0.1;
  next = 1;
  int moved = 0, k0 = 0, k1 = 0;
  // Two classes of weight exactly 1: every sum is a whole number and a cut's
  // gain is, in exact arithmetic, G above at its counts (k0, k1), nl = k0 + k1.
  // G is convex in them (each side's nl H is the perspective of a concave
  // entropy), so over a run of cuts, whose counts only grow, it is at most its
  // largest at the corners of the box from the run's first counts to its last:
  // a run whose four corners' bounds lie below is passed over whole.
  const GainTerm *right0 = right_terms + right_first[0], *right1 = right_terms + right_first[1];
  auto corner_below = [&](int x0, int x1) {
    const double mass = (left_terms[x0].mass + left_terms[x1].mass) +
                        (right0[x0].mass + right1[x1].mass);
    return GainMassBelow(log2_of, mass, left_terms[x0].kept + left_terms[x1].kept,
                         right0[x0].kept + right1[x1].kept, x0 + x1, n, kept.below);
  };
  constexpr int kRun = 16;
  // A column of a few values has no runs: the box of its cuts holds the split of
  // the classes whatever the floor.
  const bool runs =
      std::is_same_v<Entry, PairEntry> && terms.unit && numbers >= kRun && dt_uniform_gain_runs;
  if constexpr (std::is_same_v<Entry, PairEntry>) {
    // Where cut i (lo - 0.1, the midpoints, hi + 0.1) moves exactly i entries
    // left, its counts are the first i entries' sums, so a run's corners are read
    // from those prefix sums instead of walked to. A cut is read only where it
    // lies at or above the entry before it and below the entry after it; equal
    // values, a midpoint rounded onto its upper value or a sum past the largest
    // double fail that, and the column takes the walk below from its start. The
    // check is needed only at the cuts read: the midpoints never decrease, so a
    // cut inside a run lies between the run's checked ends and its counts, the
    // walk's, lie in the box of theirs; and every cut of the walk is some index's.
    if (runs && dt_uniform_gain_prefix_runs) {
      thread_local std::vector<unsigned long long> prefix;
      prefix.resize(static_cast<size_t>(numbers) + 1);
      // Both counts in one word, class 1 in the high half: each is at most n,
      // so the low half never carries into the high one.
      unsigned long long *both = prefix.data(), sum_both = 0;
      both[0] = 0;
      for (int i = 0; i < numbers; i++) {
        unsigned long long pair;
        std::memcpy(&pair, e[i].count, sizeof pair);
        sum_both += pair;
        both[i + 1] = sum_both;
      }
      auto count0 = [&](int i) { return static_cast<int>(both[i] & 0xffffffffULL); };
      auto count1 = [&](int i) { return static_cast<int>(both[i] >> 32); };
      auto cut_at = [&](int i) {
        return i == 0 ? lo - 0.1 : i == numbers ? hi + 0.1 : (e[i - 1].value + e[i].value) * 0.5;
      };
      auto moves_one = [&](int i) {
        const double at = cut_at(i);
        return (i == 0 || e[i - 1].value <= at) && (i == numbers || at < e[i].value);
      };
      const BoundedGainBest kept_was = kept;
      bool fits = true;
      for (int j = 0; j <= numbers && fits; j += kRun) {
        const int end = std::min(j + kRun - 1, numbers);
        if (!moves_one(j) || !moves_one(end)) {
          fits = false;
          break;
        }
        const int f0 = count0(j), f1 = count1(j), l0 = count0(end), l1 = count1(end);
        if (corner_below(f0, f1) && corner_below(l0, l1) && corner_below(f0, l1) &&
            corner_below(l0, f1))
          continue;
        for (int i = j; i <= end; i++) {
          if (!moves_one(i)) {
            fits = false;
            break;
          }
          const int x0 = count0(i), x1 = count1(i);
          const GainTerm a0 = left_terms[x0], a1 = left_terms[x1];
          const GainTerm b0 = right0[x0], b1 = right1[x1];
          const double mass = (a0.mass + a1.mass) + (b0.mass + b1.mass);
          // WholeLeftPart's sum, in its order.
          double sum = 0.0;
          sum += sums[x0];
          sum += sums[x1];
          const int n_left = static_cast<int>(sum);
          if (GainMassBelow(log2_of, mass, a0.kept + a1.kept, b0.kept + b1.kept, n_left, n,
                            kept.below))
            continue;
          left[0] = sums[x0];
          left[1] = sums[x1];
          right[0] = right_sums[right_first[0] + x0];
          right[1] = right_sums[right_first[1] + x1];
          const double sc = InformationGain(n, C, left, right, n_left, parent_entropy);
          kept.Keep(sc, cut_at(i));
        }
      }
      if (fits) {
        kept.Report(cut, score, floor);
        return;
      }
      kept = kept_was;
    }
  }
  int run_left = 0;  // cuts of a run that is swept cut by cut
  for (;;) {
    if constexpr (std::is_same_v<Entry, PairEntry>) {
      if (runs && run_left == 0) {
        // The run's cuts from this one on: its first and last counts, and where
        // the sweep stands after its last cut.
        int m = moved, f0 = k0, f1 = k1;
        while (m < numbers && e[m].value <= c) {
          f0 += e[m].count[0];
          f1 += e[m].count[1];
          m++;
        }
        int l0 = f0, l1 = f1, ahead = next;
        double at = c;
        bool end = last;
        for (int q = 1; q < kRun && !end; q++) {
          NextCut<false>(e, numbers, hi, ahead, at, end);
          while (m < numbers && e[m].value <= at) {
            l0 += e[m].count[0];
            l1 += e[m].count[1];
            m++;
          }
        }
        if (corner_below(f0, f1) && corner_below(l0, l1) && corner_below(f0, l1) &&
            corner_below(l0, f1)) {
          if (end) break;
          moved = m, k0 = l0, k1 = l1, next = ahead;
          NextCut<false>(e, numbers, hi, next, c, last);
          continue;
        }
        run_left = kRun;
      }
      run_left--;
    }
    double mass, kept_left, kept_right, sum = 0.0;
    if constexpr (std::is_same_v<Entry, PairEntry>) {
      while (moved < numbers && e[moved].value <= c) {
        k0 += e[moved].count[0];
        k1 += e[moved].count[1];
        moved++;
      }
      const GainTerm a0 = left_terms[k0], a1 = left_terms[k1];
      const GainTerm b0 = right_terms[right_first[0] + k0], b1 = right_terms[right_first[1] + k1];
      mass = (a0.mass + a1.mass) + (b0.mass + b1.mass);
      kept_left = a0.kept + a1.kept;
      kept_right = b0.kept + b1.kept;
      // WholeLeftPart's sum, in its order.
      sum += sums[k0];
      sum += sums[k1];
    } else {
      while (moved < numbers && e[moved].value <= c) {
        k[e[moved].label] += e[moved].count;
        moved++;
      }
      mass = kept_left = kept_right = 0.0;
      for (int q = 0; q < C; q++) {
        const GainTerm a = left_terms[k[q]], b = right_terms[right_first[q] + k[q]];
        mass += a.mass + b.mass;
        kept_left += a.kept;
        kept_right += b.kept;
        sum += sums[k[q]];
      }
    }
    const int n_left = static_cast<int>(sum);
    if (!GainMassBelow(log2_of, mass, kept_left, kept_right, n_left, n, kept.below)) {
      if constexpr (std::is_same_v<Entry, PairEntry>) {
        k[0] = k0;
        k[1] = k1;
      }
      for (int q = 0; q < C; q++) {
        left[q] = sums[k[q]];
        right[q] = right_sums[right_first[q] + k[q]];
      }
      const double sc = InformationGain(n, C, left, right, n_left, parent_entropy);
      kept.Keep(sc, c);
    }
    if (last) break;
    NextCut<false>(e, numbers, hi, next, c, last);
  }
  kept.Report(cut, score, floor);
}

// BoundedUniformGainSweep over a two-class column of two values a < b, whose
// cuts are a - 0.1, the midpoint and b + 0.1 (the fallback the midpoint), each
// bounded and scored as there, without its setup: such columns are most of a
// sparse set's and each is swept at every node.
void BoundedTwoValueGainSweep(const GrowContext &g, const PairEntry *e, int n,
                              double parent_entropy, double *cut, double *score, double *floor) {
  const RankScratch *s = g.scratch;
  const UniformGainTerms &terms = uniform_gain_terms;
  const double *sums = s->left_sums->data(), *right_sums = s->right_sums->data();
  const int *right_first = s->right_first;
  const GainTerm *left_terms = terms.left.data();
  const GainTerm *right0 = terms.right.data() + right_first[0];
  const GainTerm *right1 = terms.right.data() + right_first[1];
  const double lo = e[0].value, hi = e[1].value;
  const double cuts[3] = {lo - 0.1, (lo + hi) * 0.5, hi + 0.1};
  BoundedGainBest kept(parent_entropy, terms.margin, n, *floor, cuts[1]);
  int moved = 0, k0 = 0, k1 = 0;
  for (const double c : cuts) {
    while (moved < 2 && e[moved].value <= c) {
      k0 += e[moved].count[0];
      k1 += e[moved].count[1];
      moved++;
    }
    const GainTerm a0 = left_terms[k0], a1 = left_terms[k1], b0 = right0[k0], b1 = right1[k1];
    const double mass = (a0.mass + a1.mass) + (b0.mass + b1.mass);
    // WholeLeftPart's sum, in its order.
    double sum = 0.0;
    sum += sums[k0];
    sum += sums[k1];
    const int n_left = static_cast<int>(sum);
    if (GainMassBelow(terms.log2_of, mass, a0.kept + a1.kept, b0.kept + b1.kept, n_left, n,
                      kept.below))
      continue;
    const double left[2] = {sums[k0], sums[k1]};
    const double right[2] = {right_sums[right_first[0] + k0], right_sums[right_first[1] + k1]};
    const double sc = InformationGain(n, 2, left, right, n_left, parent_entropy);
    kept.Keep(sc, c);
  }
  kept.Report(cut, score, floor);
}

// The cut search of ScoreWeightedRecords over a node whose records all carry one
// weight, from the node's values in ascending order with their class counts: k
// records of a class moved one by one make the totals the scratch's sums hold,
// whatever their order, so every cut's totals, and with them its score, are those
// of the records' sweep.
template <typename Entry>
void UniformWeightedSweep(const GrowContext &g, const Entry *e, int numbers, int n, double *cut,
                          double *score, double *floor) {
  const RankScratch *s = g.scratch;
  const int C = g.n_classes, criterion = g.criterion;
  if (n == 0 || numbers == 0 || e[0].value == e[numbers - 1].value) {
    *cut = 0.0;
    *score = criterion == kSplitGini ? kNoSplitScore : 0.0;
    return;
  }
  // The node's entropy, as formed below, is the terms'.
  if (floor && criterion == kSplitInformationGain && !g.random_cut &&
      uniform_gain_terms.n == n && dt_uniform_gain_bounded) {
    if constexpr (std::is_same_v<Entry, PairEntry>)
      if (numbers == 2 && dt_uniform_gain_two_values) {
        BoundedTwoValueGainSweep(g, e, n, uniform_gain_terms.parent_entropy, cut, score, floor);
        return;
      }
    BoundedUniformGainSweep(g, e, numbers, n, uniform_gain_terms.parent_entropy, cut, score,
                            floor);
    return;
  }
  const double lo = e[0].value, hi = e[numbers - 1].value;
  const double *sums = s->left_sums->data(), *right_sums = s->right_sums->data();
  const int *totals = s->totals;
  thread_local std::vector<double> sides;
  thread_local std::vector<int> moved_counts;
  sides.assign(2 * static_cast<size_t>(C), 0.0);
  moved_counts.assign(static_cast<size_t>(C), 0);
  double *left = sides.data(), *right = left + C;
  int *k = moved_counts.data();
  for (int c = 0; c < C; c++) right[c] = right_sums[s->right_first[c]];
  const bool entropy_criterion = criterion == kSplitGainRatio || criterion == kSplitInformationGain;
  const double parent_entropy =
      entropy_criterion ? SideEntropy(C, right, static_cast<double>(n)) : 0.0;
  const int least = criterion == kSplitGainRatio ? GainRatioMinimumSide(n, C) : 1;
  double best = criterion == kSplitGini ? kNoSplitScore : -kNoSplitScore;
  // The cuts as ScoreWeightedRecords lists them: one draw, or min - 0.1, the
  // midpoint of every two consecutive distinct values and max + 0.1.
  double c, best_cut;
  int next = 1;
  bool last = g.random_cut;
  if (g.random_cut) {
    c = DrawRandomCut(lo, hi);
    best_cut = c;
  } else {
    // The fallback is the first cut between two values.
    bool none = false;
    NextCut<false>(e, numbers, hi, next, best_cut, none);
    c = lo - 0.1;
    next = 1;
  }
  int moved = 0;
  for (;;) {
    while (moved < numbers && e[moved].value <= c) {
      if constexpr (std::is_same_v<Entry, PairEntry>) {
        k[0] += e[moved].count[0];
        k[1] += e[moved].count[1];
      } else {
        k[e[moved].label] += e[moved].count;
      }
      moved++;
    }
    for (int q = 0; q < C; q++) {
      left[q] = sums[k[q]];
      right[q] = right_sums[s->right_first[q] + k[q]];
    }
    double sc;
    if (criterion == kSplitAccuracy) {
      // The records at most the cut of the left side's class, and the others of
      // the right side's class, each adding the one weight.
      const int l = MajorityClass(left, C), r = MajorityClass(right, C);
      sc = sums[k[l] + totals[r] - k[r]];
    } else {
      sc = WeightedSplitScore(criterion, n, C, left, right, parent_entropy, least);
    }
    if (BetterScore(criterion, sc, best)) {
      best = sc;
      best_cut = c;
    }
    if (last) break;
    NextCut<false>(e, numbers, hi, next, c, last);
  }
  *cut = best_cut;
  *score = best;
}

// The sweep of a node's values listed with their class counts: by counts, or for
// a weighted node of one weight, as its records would be swept. On that node's
// information-gain road mass_floor holds the best score of its earlier columns,
// not a mass: no other road of such a node reads it.
template <typename Entry>
void SweepNodeCounts(const GrowContext &g, const Entry *e, int numbers, int slots, double *cut,
                     double *score, double *mass_floor, bool cuts_inside = false) {
  if constexpr (std::is_same_v<Entry, PairEntry>)
    if (cuts_inside && dt_distinct_pair_sweep && !g.scratch->uniform && !g.random_cut &&
        slots > 0 && numbers >= 2 && e[0].value != e[numbers - 1].value) {
      const int *totals = g.scratch->totals;
      if (g.criterion == kSplitInformationGain &&
          SweepDistinctPairsBy<PairGainSweep>(e, numbers, totals, slots, cut, score, mass_floor))
        return;
      if (g.criterion == kSplitGainRatio &&
          SweepDistinctPairsBy<PairGainRatioSweep>(e, numbers, totals, slots, cut, score,
                                                   mass_floor))
        return;
    }
  if (g.scratch->uniform)
    UniformWeightedSweep(g, e, numbers, slots, cut, score, mass_floor);
  else
    SweepCounts(e, numbers, g.scratch->totals, slots, g.n_classes, g.criterion, g.random_cut, cut,
                score, mass_floor);
}

long FirstSlot(const DTColumns *c, int j);
unsigned long long TwoValuedPresent(const RankScratch *s, long first);
void ScannedBestCut(const GrowContext &g, int feature, int slots, double *cut, double *score,
                    double *mass_floor);

// Whether a node's candidates take UniformTwoValuedSearch: a two-class node of one
// weight searched by the information gain over a node scan, whose two-valued
// columns UniformWeightedSweep sweeps by BoundedTwoValueGainSweep.
bool UniformTwoValuedSearchRuns(const GrowContext &g, int slots) {
  return dt_uniform_two_valued_search && g.columns && g.columns->two_valued &&
         g.columns->default_rank && g.scratch->uniform && g.n_classes == 2 &&
         g.criterion == kSplitInformationGain && !g.random_cut && !g.presort &&
         dt_uniform_gain_bounded && dt_uniform_gain_two_values && uniform_gain_terms.n == slots;
}

// GainMassBelow's answer for a cut of fixed terms as a value to compare: -1
// where it answers false whatever `below`, 1 where true, else 0 and the value x
// with GainMassBelow(...) == (x <= below), formed in its steps.
int GainMassValue(const double *log2_of, double mass, double kept_left, double kept_right,
                  int n_left, int n, double *x) {
  const int n_right = n - n_left;
  if (n_left > 0 && n_right > 0) {
    *x = mass - kept_left * log2_of[n_left] - kept_right * log2_of[n_right];
    return 0;
  }
  if (n_left < 0 || n_right < 0) return -1;
  if (n_left == 0 ? kept_left > 0.0 : kept_right > 0.0) return 1;
  if (n_left > 0) mass -= kept_left * log2_of[n_left];
  if (n_right > 0) mass -= kept_right * log2_of[n_right];
  *x = mass;
  return 0;
}

// The candidate loop of a node UniformTwoValuedSearchRuns takes: its two-valued
// columns, most of a sparse set's, are answered from the node scan's counts of
// their ranks, the entries ScannedBestCut would list (none where the node holds
// one value, else the lower value's counts and the higher's) swept as
// BoundedTwoValueGainSweep sweeps them, without listing them. Where the node
// holds no NaN in such a column its first and last cuts leave every row on one
// side: their bound masses and scores are the node's, formed once, and each
// column forms only its middle cut's. The others take ScannedBestCut. The best
// candidate, its cut and score, and the floor are the loop's.
int UniformTwoValuedSearch(const GrowContext &g, const int *candidates, int used, int slots,
                           CutPoint *cutpoint, double *best_mass) {
  const DTColumns *c = g.columns;
  const RankScratch *s = g.scratch;
  const int *totals = s->totals;
  const UniformGainTerms &terms = uniform_gain_terms;
  const double parent_entropy = terms.parent_entropy;
  const double *sums = s->left_sums->data(), *right_sums = s->right_sums->data();
  const int *right_first = s->right_first;
  const GainTerm *left_terms = terms.left.data();
  const GainTerm *right0 = terms.right.data() + right_first[0];
  const GainTerm *right1 = terms.right.data() + right_first[1];
  const double *log2_of = terms.log2_of;
  const int n = slots;
  // A cut moving k0, k1 rows of each class left, in BoundedTwoValueGainSweep's steps.
  struct Side {
    int n_left;
    double mass, kept_left, kept_right;
  };
  auto side_of = [&](int k0, int k1) {
    const GainTerm a0 = left_terms[k0], a1 = left_terms[k1], b0 = right0[k0], b1 = right1[k1];
    Side t;
    t.mass = (a0.mass + a1.mass) + (b0.mass + b1.mass);
    double sum = 0.0;
    sum += sums[k0];
    sum += sums[k1];
    t.n_left = static_cast<int>(sum);
    t.kept_left = a0.kept + a1.kept;
    t.kept_right = b0.kept + b1.kept;
    return t;
  };
  auto score_of = [&](int k0, int k1, int n_left) {
    const double left[2] = {sums[k0], sums[k1]};
    const double right[2] = {right_sums[right_first[0] + k0], right_sums[right_first[1] + k1]};
    return InformationGain(n, 2, left, right, n_left, parent_entropy);
  };
  // The first cut (nothing left) and the last (every row left), the node's own.
  struct End {
    Side side;
    int kind;
    double x, score;
    bool scored;
  } ends[2];
  for (int t = 0; t < 2; t++) {
    End &end = ends[t];
    const int k0 = t == 0 ? 0 : totals[0], k1 = t == 0 ? 0 : totals[1];
    end.side = side_of(k0, k1);
    end.x = 0.0;
    end.kind = GainMassValue(log2_of, end.side.mass, end.side.kept_left, end.side.kept_right,
                             end.side.n_left, n, &end.x);
    end.scored = false;
    end.score = 0.0;
  }
  auto end_kept = [&](int t, BoundedGainBest &kept, double at) {
    End &end = ends[t];
    if (end.kind > 0 || (end.kind == 0 && end.x <= kept.below)) return;
    if (!end.scored) {
      const int k0 = t == 0 ? 0 : totals[0], k1 = t == 0 ? 0 : totals[1];
      end.score = score_of(k0, k1, end.side.n_left);
      end.scored = true;
    }
    kept.Keep(end.score, at);
  };
  int best = 0;
  double floor = *best_mass;
  // Where the floor is a score and both end cuts are bounded below it, a column
  // whose middle cut is too ends its sweep with nothing kept: the middle cut as
  // its cut, -kNoSplitScore as its score and the floor as it was.
  double floor_below = 0.0;
  bool ends_below = false;
  // A node of weight exactly 1 asks first whether the middle cut's bound from its
  // counts' tables (UnitCornerBound, three loads) lies below the floor by far more
  // than the two bounds can differ, so that GainMassBelow's would answer the same:
  // they bound one exact mass, each within 2^-46 n log2 n of it, and the slack
  // taken, n margin / 256, is at least 2^-38 n log2 n (the margin holds 2^-32 of
  // 4 n log2 n / n). A middle cut has rows on both sides, GainMassBelow's first
  // case. Cuts nearer the floor take GainMassBelow's steps as before.
  const bool unit_first = terms.unit && dt_uniform_two_valued_unit_first;
  const UnitCornerBound unit = {unit_first ? terms.class_mass[0].data() : nullptr,
                                unit_first ? terms.class_mass[1].data() : nullptr,
                                unit_first ? terms.sides_mass.data() : nullptr};
  double unit_below = -std::numeric_limits<double>::infinity();
  auto set_floor = [&](double f) {
    floor = f;
    ends_below = false;
    unit_below = -std::numeric_limits<double>::infinity();
    if (!(f > -kNoSplitScore) || !dt_uniform_two_valued_ends_once) return;
    const BoundedGainBest probe(parent_entropy, terms.margin, n, f, 0.0);
    floor_below = probe.below;
    ends_below = true;
    if (unit_first) unit_below = floor_below - terms.margin * n * 0x1p-8;
    for (const End &end : ends)
      if (!(end.kind > 0 || (end.kind == 0 && end.x <= floor_below))) ends_below = false;
  };
  set_floor(floor);
  // The best candidate's score, kept out of the array the loop writes.
  double best_score = 0.0;
  for (int k = 0; k < used; k++) {
    CutPoint &point = cutpoint[k];
    point.feature = candidates[k];
    const int j = c->column_of[point.feature];
    double mass = floor;
    bool answered = false;
    if (c->two_valued[j]) {
      const long first = FirstSlot(c, j);
      const unsigned long long bits = TwoValuedPresent(s, first) & 7ULL;
      const int d = c->default_rank[j], other = 1 - d;
      if (bits == 0) {
        // No row away from the default value: the node holds one value.
        point.cut = 0.0;
        point.score = 0.0;
        answered = true;
      } else if (bits == (1ULL << other)) {
        const int *held = s->slot_histogram + (first + other) * 2;
        const int defaults[2] = {totals[0] - held[0], totals[1] - held[1]};
        if (defaults[0] <= 0 && defaults[1] <= 0) {
          point.cut = 0.0;
          point.score = 0.0;
        } else if (dt_uniform_two_valued_ends_once) {
          const int *low = d == 0 ? defaults : held;
          if (ends_below && unit_first && unit.Below(low[0], low[1], unit_below)) {
            // GainMassBelow's answer below: it never becomes the best, so the
            // loop's tail would change nothing.
            point.cut = 0.0;
            point.score = -kNoSplitScore;
            continue;
          }
          const Side mid = side_of(low[0], low[1]);
          if (ends_below && GainMassBelow(log2_of, mid.mass, mid.kept_left, mid.kept_right,
                                          mid.n_left, n, floor_below)) {
            // Its cut is not read: the score never wins, and the first column,
            // whose floor is no score, never comes here.
            point.cut = 0.0;
            point.score = -kNoSplitScore;
          } else {
            const double *values = c->values + c->first_value[j];
            const double lo = values[0], hi = values[1];
            BoundedGainBest kept(parent_entropy, terms.margin, n, mass, (lo + hi) * 0.5);
            end_kept(0, kept, lo - 0.1);
            if (!GainMassBelow(log2_of, mid.mass, mid.kept_left, mid.kept_right, mid.n_left, n,
                               kept.below))
              kept.Keep(score_of(low[0], low[1], mid.n_left), (lo + hi) * 0.5);
            end_kept(1, kept, hi + 0.1);
            kept.Report(&point.cut, &point.score, &mass);
          }
        } else {
          const double *values = c->values + c->first_value[j];
          const int *low = d == 0 ? defaults : held, *high = d == 0 ? held : defaults;
          const PairEntry e[2] = {{values[0], {low[0], low[1]}}, {values[1], {high[0], high[1]}}};
          BoundedTwoValueGainSweep(g, e, n, parent_entropy, &point.cut, &point.score, &mass);
        }
        answered = true;
      }
    }
    if (!answered) ScannedBestCut(g, point.feature, slots, &point.cut, &point.score, &mass);
    if (k == 0 || point.score > best_score) {
      best = k;
      best_score = point.score;
      if (mass != floor) set_floor(mass);
    }
  }
  *best_mass = floor;
  return best;
}

// TwoValuedWeightedCut's three cuts, a node of n rows with a column's values a
// and b: nothing on the left, the low value's rows (lower, upper the rest) and
// every row (whole, past the rest).
void ScoreTwoValuedCuts(const GrowContext &g, int n, double a, double b, const double *none,
                        const double *lower, const double *whole, const double *upper,
                        const double *past, double *cut, double *score) {
  const int C = g.n_classes, criterion = g.criterion;
  const bool entropy_criterion = criterion == kSplitGainRatio || criterion == kSplitInformationGain;
  const double parent_entropy =
      entropy_criterion ? SideEntropy(C, whole, static_cast<double>(n)) : 0.0;
  const int least = criterion == kSplitGainRatio ? GainRatioMinimumSide(n, C) : 1;
  const double middle = (a + b) * 0.5;
  double best = criterion == kSplitGini ? kNoSplitScore : -kNoSplitScore, best_cut = middle;
  auto consider = [&](double at, const double *left, const double *right) {
    const double sc = WeightedSplitScore(criterion, n, C, left, right, parent_entropy, least);
    if (BetterScore(criterion, sc, best)) {
      best = sc;
      best_cut = at;
    }
  };
  consider(a - 0.1, none, whole);
  consider(middle, lower, upper);
  consider(b + 0.1, whole, past);
  *cut = best_cut;
  *score = best;
}

// TwoValuedWeightedCut's search from one read of the node's ranks. Each class's
// sums are chains of their own, so they are formed class by class in the same
// order: the left side at the middle cut is the first part of the right side's
// sum at the lowest cut, and at the highest cut all of it, the same additions
// from 0; only the right side's subtractions are added. Where a row's weight
// goes to the other class's chain, that chain takes +0.0 instead, which changes
// no sum (none is -0.0: each starts from +0.0).
bool TwoValuedWeightedCutByLists(const GrowContext &g, const int *rank, double a, double b, int n,
                                 double *cut, double *score) {
  const RankScratch *s = g.scratch;
  const int C = g.n_classes, criterion = g.criterion;
  const int *instance = s->node_instance, *label = s->node_label;
  const double *weight = s->node_weight;
  thread_local std::vector<int> rows;
  rows.resize(2 * static_cast<size_t>(n));
  // The low value's rows from the front, the high value's from n on, in list order.
  int *low_rows = rows.data(), *high_rows = low_rows + n;
  int low = 0, high = 0;
  for (int i = 0; i < n; i++) {
    const int r = rank[instance[i]];
    low_rows[low] = i;
    high_rows[high] = i;
    low += r == 0;
    high += r != 0;
  }
  if (low == 0 || low == n) {
    *cut = 0.0;
    *score = criterion == kSplitGini ? kNoSplitScore : 0.0;
    return true;
  }
  thread_local std::vector<double> sums;
  sums.assign(5 * static_cast<size_t>(C), 0.0);
  // none: nothing on the left; lower: the low value's rows; whole: every row;
  // upper: the high value's rows; past: nothing on the right.
  double *none = sums.data(), *lower = none + C, *whole = lower + C, *upper = whole + C,
         *past = upper + C;
  if (C == 2) {
    // Each class's chain adds (or takes) a list's weights in the list's order, +0
    // from the other class's rows, as the lanes do.
    const auto chain = [&](const int *rows, int count, bool take, double &s0, double &s1) {
      for (int k = 0; k < count; k++) {
        const int i = rows[k];
        const double w = weight[i], w1 = label[i] ? w : 0.0, w0 = label[i] ? 0.0 : w;
        if (take) {
          s0 -= w0;
          s1 -= w1;
        } else {
          s0 += w0;
          s1 += w1;
        }
      }
    };
    double l0 = 0.0, l1 = 0.0;
    chain(low_rows, low, false, l0, l1);
    double t0 = l0, t1 = l1;
    chain(high_rows, high, false, t0, t1);
    double u0 = t0, u1 = t1;
    chain(low_rows, low, true, u0, u1);
    double p0 = u0, p1 = u1;
    chain(high_rows, high, true, p0, p1);
    lower[0] = l0, lower[1] = l1, whole[0] = t0, whole[1] = t1;
    upper[0] = u0, upper[1] = u1, past[0] = p0, past[1] = p1;
  } else {
    for (int k = 0; k < low; k++) lower[label[low_rows[k]]] += weight[low_rows[k]];
    std::copy(lower, lower + C, whole);
    for (int k = 0; k < high; k++) whole[label[high_rows[k]]] += weight[high_rows[k]];
    std::copy(whole, whole + C, upper);
    for (int k = 0; k < low; k++) upper[label[low_rows[k]]] -= weight[low_rows[k]];
    std::copy(upper, upper + C, past);
    for (int k = 0; k < high; k++) past[label[high_rows[k]]] -= weight[high_rows[k]];
  }
  ScoreTwoValuedCuts(g, n, a, b, none, lower, whole, upper, past, cut, score);
  return true;
}

// The registers TwoValuedWeightedCutsInLanes sums in: 512 bits where the
// processor has them (dt_two_valued_weighted_in_lanes), else 256 where it has
// AVX2 (dt_two_valued_weighted_avx2), else 0 (no lanes).
int TwoValuedWeightedLaneBits() {
  static const bool avx512 = (__builtin_cpu_init(), __builtin_cpu_supports("avx512f"));
  static const bool avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
  if (avx512 && dt_two_valued_weighted_in_lanes) return 512;
  return avx2 && dt_two_valued_weighted_avx2 ? 256 : 0;
}

// Whether TwoValuedWeightedCutsInLanes takes the columns of a weighted node of
// two classes (their lanes' masks need the classes 0 and 1).
bool TwoValuedWeightedLanesRun(const GrowContext &g) {
  return TwoValuedWeightedLaneBits() != 0 && dt_two_valued_weighted_lists && g.n_classes == 2 &&
         g.criterion != kSplitAccuracy && !g.random_cut;
}

// Whether TwoValuedWeightedCut would search `feature` (two values, a cut
// strictly around them), so that the lanes may instead.
bool TwoValuedWeightedLaneColumn(const GrowContext &g, int feature) {
  const DTColumns *c = g.columns;
  const int j = c->column_of[feature];
  if (c->n_distinct[j] != 2) return false;
  const double *values = c->values + c->first_value[j];
  const double a = values[0], b = values[1], middle = (a + b) * 0.5;
  return a - 0.1 < a && middle < b;
}

// The four sums of TwoValuedWeightedCutByLists for up to four columns at once:
// lane 2c + k holds column c's class k, and a row's weight goes into the lanes
// its masks name, the others kept as they are; each lane adds and takes the
// same weights in the same order as its column's chain alone.
__attribute__((target("avx512f"))) void TwoValuedWeightedSumsInLanes(
    const unsigned char *low_mask, const unsigned char *high_mask, const double *weight, int n,
    double *lower, double *whole, double *upper, double *past) {
  __m512d sum = _mm512_setzero_pd();
  for (int i = 0; i < n; i++)
    sum = _mm512_mask_add_pd(sum, low_mask[i], sum, _mm512_set1_pd(weight[i]));
  _mm512_storeu_pd(lower, sum);
  for (int i = 0; i < n; i++)
    sum = _mm512_mask_add_pd(sum, high_mask[i], sum, _mm512_set1_pd(weight[i]));
  _mm512_storeu_pd(whole, sum);
  for (int i = 0; i < n; i++)
    sum = _mm512_mask_sub_pd(sum, low_mask[i], sum, _mm512_set1_pd(weight[i]));
  _mm512_storeu_pd(upper, sum);
  for (int i = 0; i < n; i++)
    sum = _mm512_mask_sub_pd(sum, high_mask[i], sum, _mm512_set1_pd(weight[i]));
  _mm512_storeu_pd(past, sum);
}

// TwoValuedWeightedSumsInLanes for four groups of four columns, group q's masks
// at place q n + i of row i: the groups' sums are chains of their own, so four of
// them run side by side where one waited on each add's latency; every lane still
// adds and takes the same weights in the same order.
template <bool kTake>
__attribute__((target("avx512f"))) inline void PassInFourGroups(__m512d &s0, __m512d &s1,
                                                               __m512d &s2, __m512d &s3,
                                                               const unsigned char *mask,
                                                               const double *weight, int n) {
  for (int i = 0; i < n; i++) {
    const __m512d w = _mm512_set1_pd(weight[i]);
    const unsigned char *m = mask + i;
    if (kTake) {
      s0 = _mm512_mask_sub_pd(s0, m[0], s0, w);
      s1 = _mm512_mask_sub_pd(s1, m[n], s1, w);
      s2 = _mm512_mask_sub_pd(s2, m[2 * n], s2, w);
      s3 = _mm512_mask_sub_pd(s3, m[3 * n], s3, w);
    } else {
      s0 = _mm512_mask_add_pd(s0, m[0], s0, w);
      s1 = _mm512_mask_add_pd(s1, m[n], s1, w);
      s2 = _mm512_mask_add_pd(s2, m[2 * n], s2, w);
      s3 = _mm512_mask_add_pd(s3, m[3 * n], s3, w);
    }
  }
}

__attribute__((target("avx512f"))) void TwoValuedWeightedSumsInFourGroups(
    const unsigned char *low_mask, const unsigned char *high_mask, const double *weight, int n,
    double *lower, double *whole, double *upper, double *past) {
  __m512d s0 = _mm512_setzero_pd(), s1 = s0, s2 = s0, s3 = s0;
  double *to[4] = {lower, whole, upper, past};
  for (int p = 0; p < 4; p++) {
    const unsigned char *mask = p % 2 == 0 ? low_mask : high_mask;
    if (p < 2)
      PassInFourGroups<false>(s0, s1, s2, s3, mask, weight, n);
    else
      PassInFourGroups<true>(s0, s1, s2, s3, mask, weight, n);
    _mm512_storeu_pd(to[p], s0);
    _mm512_storeu_pd(to[p] + 8, s1);
    _mm512_storeu_pd(to[p] + 16, s2);
    _mm512_storeu_pd(to[p] + 24, s3);
  }
}

// A mask's nibble as four lanes of 64 bits, lane l all ones where bit l is set.
struct NibbleLanes {
  alignas(32) unsigned long long lane[16][4];
};
constexpr NibbleLanes FormNibbleLanes() {
  NibbleLanes t{};
  for (int m = 0; m < 16; m++)
    for (int l = 0; l < 4; l++) t.lane[m][l] = (m >> l & 1) ? ~0ULL : 0ULL;
  return t;
}
constexpr NibbleLanes kNibbleLanes = FormNibbleLanes();

// TwoValuedWeightedSumsInFourGroups (kGroups 4) or TwoValuedWeightedSumsInLanes
// (1) in 256-bit registers, two a group: a row's mask byte names its lanes, the
// low nibble the first register's, the high the second's. A lane the mask leaves
// out adds or takes +0.0 rather than being kept, which changes no sum: none is
// -0.0, each starting from +0.0, and an add or a take gives -0.0 only from -0.0.
// The masks are applied off the sums' chains; each lane's adds and takes are the
// old road's, in its order.
template <int kGroups, bool kTake>
__attribute__((target("avx2"), always_inline)) inline void PassInLanesAvx2(
    __m256d (&s)[2 * kGroups], const unsigned char *mask, const double *weight, int n) {
  const NibbleLanes &lanes = kNibbleLanes;
  for (int i = 0; i < n; i++) {
    const __m256d w = _mm256_broadcast_sd(weight + i);
    for (int q = 0; q < kGroups; q++) {
      const unsigned m = mask[static_cast<size_t>(q) * n + i];
      const __m256d low =
          _mm256_and_pd(w, _mm256_load_pd(reinterpret_cast<const double *>(lanes.lane[m & 15])));
      const __m256d high =
          _mm256_and_pd(w, _mm256_load_pd(reinterpret_cast<const double *>(lanes.lane[m >> 4])));
      if (kTake) {
        s[2 * q] = _mm256_sub_pd(s[2 * q], low);
        s[2 * q + 1] = _mm256_sub_pd(s[2 * q + 1], high);
      } else {
        s[2 * q] = _mm256_add_pd(s[2 * q], low);
        s[2 * q + 1] = _mm256_add_pd(s[2 * q + 1], high);
      }
    }
  }
}

template <int kGroups>
__attribute__((target("avx2"))) void TwoValuedWeightedSumsAvx2(const unsigned char *low_mask,
                                                               const unsigned char *high_mask,
                                                               const double *weight, int n,
                                                               double *lower, double *whole,
                                                               double *upper, double *past) {
  __m256d s[2 * kGroups];
  for (int r = 0; r < 2 * kGroups; r++) s[r] = _mm256_setzero_pd();
  double *to[4] = {lower, whole, upper, past};
  for (int p = 0; p < 4; p++) {
    const unsigned char *mask = p % 2 == 0 ? low_mask : high_mask;
    if (p < 2)
      PassInLanesAvx2<kGroups, false>(s, mask, weight, n);
    else
      PassInLanesAvx2<kGroups, true>(s, mask, weight, n);
    for (int r = 0; r < 2 * kGroups; r++) _mm256_storeu_pd(to[p] + 4 * r, s[r]);
  }
}

// TwoValuedWeightedCutsInLanes's marks of the rows of `count` columns (at most
// sixteen) sixteen rows at a time: each column's ranks of them gathered and
// compared with 0 give its low rows' bits, spread into the rows' mark bytes
// (group q of four columns at q n + i, column k's low bit 2 (k mod 4), the
// row's class's bit one higher) and counted.
__attribute__((target("avx512f,avx512bw,avx512vl"))) void MarkTwoValuedRowsInLanes(
    const int *const *rank, int count, const int *instance, const int *label, int n,
    unsigned char *low_mask, unsigned char *high_mask, int *low) {
  const __m512i zero = _mm512_setzero_si512();
  for (int i = 0; i < n; i += 16) {
    const __mmask16 valid =
        n - i >= 16 ? static_cast<__mmask16>(0xffff) : static_cast<__mmask16>((1u << (n - i)) - 1);
    const __m512i rows = _mm512_maskz_loadu_epi32(valid, instance + i);
    const __mmask16 ones =
        _mm512_mask_cmpneq_epi32_mask(valid, _mm512_maskz_loadu_epi32(valid, label + i), zero);
    // Rows one after another (a root's, mostly) are loaded, not gathered.
    const int first = instance[i];
    const __m512i steps = _mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    const bool run = _mm512_mask_cmpneq_epi32_mask(
                         valid, rows, _mm512_add_epi32(_mm512_set1_epi32(first), steps)) == 0;
    for (int q = 0; 4 * q < count; q++) {
      const int in_group = std::min(4, count - 4 * q);
      __m128i lows = _mm_setzero_si128();
      unsigned all = 0;
      for (int k = 0; k < in_group; k++) {
        const __m512i r =
            run ? _mm512_maskz_loadu_epi32(valid, rank[4 * q + k] + first)
                : _mm512_mask_i32gather_epi32(zero, valid, rows, rank[4 * q + k], 4);
        const __mmask16 z = _mm512_mask_cmpeq_epi32_mask(valid, r, zero);
        low[4 * q + k] += __builtin_popcount(z);
        lows = _mm_or_si128(lows, _mm_maskz_set1_epi8(z, static_cast<char>(1u << (2 * k))));
        all |= 1u << (2 * k);
      }
      __m128i highs = _mm_xor_si128(lows, _mm_set1_epi8(static_cast<char>(all)));
      lows = _mm_mask_add_epi8(lows, ones, lows, lows);
      highs = _mm_mask_add_epi8(highs, ones, highs, highs);
      _mm_mask_storeu_epi8(low_mask + static_cast<size_t>(q) * n + i, valid, lows);
      _mm_mask_storeu_epi8(high_mask + static_cast<size_t>(q) * n + i, valid, highs);
    }
  }
}

// Whether TwoValuedWeightedCutsInLanes marks its rows in lanes.
bool TwoValuedMarksInLanes() {
  static const bool avx512 = (__builtin_cpu_init(), __builtin_cpu_supports("avx512bw") &&
                                                        __builtin_cpu_supports("avx512vl"));
  return avx512 && dt_two_valued_marks_in_lanes;
}

// A byte's eight bits as the low bits of eight bytes, bit i to byte i.
struct ByteBits {
  unsigned long long spread[256];
};
constexpr ByteBits FormByteBits() {
  ByteBits t{};
  for (int z = 0; z < 256; z++)
    for (int i = 0; i < 8; i++) t.spread[z] |= static_cast<unsigned long long>(z >> i & 1) << 8 * i;
  return t;
}
constexpr ByteBits kByteBits = FormByteBits();

// MarkTwoValuedRowsInLanes eight rows at a time in AVX2 registers, over the rows
// of whole steps (their number returned; the rest are left): each column's ranks
// of them loaded or gathered and compared with 0 give its low rows' bits, spread
// into the rows' mark bytes eight at once.
__attribute__((target("avx2"))) int MarkTwoValuedRowsAvx2(const int *const *rank, int count,
                                                          const int *instance, const int *label,
                                                          int n, unsigned char *low_mask,
                                                          unsigned char *high_mask, int *low) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i steps = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const ByteBits &bits = kByteBits;
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i rows = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(instance + i));
    const unsigned zeros =
        static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(
            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(label + i)), zero))));
    // The bytes of the rows of class 1, all ones: their marks move one bit up.
    const unsigned long long ones = bits.spread[zeros ^ 0xffu] * 0xffULL;
    // Rows one after another (a root's, mostly) are loaded, not gathered.
    const int first = instance[i];
    const bool run = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(
                         rows, _mm256_add_epi32(_mm256_set1_epi32(first), steps)))) == 0xff;
    for (int q = 0; 4 * q < count; q++) {
      const int in_group = std::min(4, count - 4 * q);
      unsigned long long lows = 0, all = 0;
      for (int k = 0; k < in_group; k++) {
        const int *column = rank[4 * q + k];
        const __m256i r =
            run ? _mm256_loadu_si256(reinterpret_cast<const __m256i *>(column + first))
                : _mm256_i32gather_epi32(column, rows, 4);
        const unsigned z = static_cast<unsigned>(
            _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(r, zero))));
        low[4 * q + k] += __builtin_popcount(z);
        lows |= bits.spread[z] << (2 * k);
        all |= bits.spread[0xff] << (2 * k);
      }
      const unsigned long long highs = lows ^ all;
      const unsigned long long low_marks = (lows & ~ones) | (lows << 1 & ones);
      const unsigned long long high_marks = (highs & ~ones) | (highs << 1 & ones);
      std::memcpy(low_mask + static_cast<size_t>(q) * n + i, &low_marks, 8);
      std::memcpy(high_mask + static_cast<size_t>(q) * n + i, &high_marks, 8);
    }
  }
  return i;
}

// Whether TwoValuedWeightedCutsInLanes marks its rows eight at a time in AVX2
// registers, where it does not in AVX-512's.
bool TwoValuedMarksAvx2() {
  static const bool avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
  return avx2 && dt_two_valued_marks_avx2;
}

// The most columns TwoValuedWeightedCutsInLanes takes at once: four groups of
// four where dt_two_valued_weighted_in_groups, else one.
int TwoValuedWeightedLaneBatch() { return dt_two_valued_weighted_in_groups ? 16 : 4; }

// TwoValuedWeightedCut's cuts and scores of `count` (at most
// TwoValuedWeightedLaneBatch) columns TwoValuedWeightedLaneColumn takes, features
// feature[0 .. count), of a node TwoValuedWeightedLanesRun takes: the rows' sums
// of all of them in one set of passes, a latency the columns share.
void TwoValuedWeightedCutsInLanes(const GrowContext &g, const int *feature, int count, int n,
                                  double *cut, double *score) {
  const RankScratch *s = g.scratch;
  const DTColumns *c = g.columns;
  const int *instance = s->node_instance, *label = s->node_label;
  const int *rank[16];
  for (int k = 0; k < count; k++)
    rank[k] = c->rank + static_cast<long>(c->column_of[feature[k]]) * c->n;
  // Groups of four columns; a row's masks of group q at place q n + i, G groups
  // (1 or 4; the groups past the columns without marks).
  const int G = count > 4 ? 4 : 1;
  const int groups = (count + 3) / 4;
  thread_local std::vector<unsigned char> masks;
  masks.resize(2 * static_cast<size_t>(n) * G);
  unsigned char *low_mask = masks.data(), *high_mask = low_mask + static_cast<size_t>(n) * G;
  for (int q = groups; q < G; q++) {
    std::fill(low_mask + static_cast<size_t>(q) * n, low_mask + static_cast<size_t>(q + 1) * n, 0);
    std::fill(high_mask + static_cast<size_t>(q) * n, high_mask + static_cast<size_t>(q + 1) * n,
              0);
  }
  int low[16] = {};
  // The rows marked in lanes; the rest are marked row by row.
  int marked = 0;
  if (TwoValuedMarksInLanes()) {
    MarkTwoValuedRowsInLanes(rank, count, instance, label, n, low_mask, high_mask, low);
    marked = n;
  } else if (TwoValuedMarksAvx2()) {
    marked = MarkTwoValuedRowsAvx2(rank, count, instance, label, n, low_mask, high_mask, low);
  }
  for (int q = 0; q < (marked == n ? 0 : groups); q++) {
    const int in_group = std::min(4, count - 4 * q);
    const int *const *r = rank + 4 * q;
    unsigned char *low_q = low_mask + static_cast<size_t>(q) * n,
                  *high_q = high_mask + static_cast<size_t>(q) * n;
    if (in_group == 4) {
      // The rows' marks of the four columns side by side, the counts in registers.
      const int *r0 = r[0], *r1 = r[1], *r2 = r[2], *r3 = r[3];
      int low0 = 0, low1 = 0, low2 = 0, low3 = 0;
      for (int i = marked; i < n; i++) {
        const int row = instance[i];
        const unsigned z0 = r0[row] == 0, z1 = r1[row] == 0, z2 = r2[row] == 0, z3 = r3[row] == 0;
        low0 += z0, low1 += z1, low2 += z2, low3 += z3;
        const unsigned lows = z0 | z1 << 2 | z2 << 4 | z3 << 6, shift = label[i] ? 1u : 0u;
        low_q[i] = static_cast<unsigned char>(lows << shift);
        high_q[i] = static_cast<unsigned char>((lows ^ 0x55u) << shift);
      }
      low[4 * q] += low0, low[4 * q + 1] += low1, low[4 * q + 2] += low2, low[4 * q + 3] += low3;
      continue;
    }
    for (int i = marked; i < n; i++) {
      const int row = instance[i];
      const unsigned shift = label[i] ? 1u : 0u;
      unsigned lows = 0, highs = 0;
      for (int k = 0; k < in_group; k++) {
        const unsigned bit = 1u << (2 * k + shift);
        const bool is_low = r[k][row] == 0;
        low[4 * q + k] += is_low;
        lows |= is_low ? bit : 0u;
        highs |= is_low ? 0u : bit;
      }
      low_q[i] = static_cast<unsigned char>(lows);
      high_q[i] = static_cast<unsigned char>(highs);
    }
  }
  alignas(64) double lower[32], whole[32], upper[32], past[32];
  const double *weight = s->node_weight;
  if (TwoValuedWeightedLaneBits() == 256) {
    if (G == 1)
      TwoValuedWeightedSumsAvx2<1>(low_mask, high_mask, weight, n, lower, whole, upper, past);
    else
      TwoValuedWeightedSumsAvx2<4>(low_mask, high_mask, weight, n, lower, whole, upper, past);
  } else if (G == 1)
    TwoValuedWeightedSumsInLanes(low_mask, high_mask, weight, n, lower, whole, upper, past);
  else
    TwoValuedWeightedSumsInFourGroups(low_mask, high_mask, weight, n, lower, whole, upper, past);
  const double none[2] = {0.0, 0.0};
  for (int k = 0; k < count; k++) {
    if (low[k] == 0 || low[k] == n) {
      cut[k] = 0.0;
      score[k] = g.criterion == kSplitGini ? kNoSplitScore : 0.0;
      continue;
    }
    const int j = c->column_of[feature[k]];
    const double *values = c->values + c->first_value[j];
    ScoreTwoValuedCuts(g, n, values[0], values[1], none, lower + 2 * k, whole + 2 * k,
                       upper + 2 * k, past + 2 * k, cut + k, score + k);
  }
}

// The cut search of ScoreWeightedRecords over a two-valued column of a node of
// different weights, under the Gini and entropy criteria: its three cuts, the
// records (the lower value's rows, then the higher value's, each in list order)
// added and moved in the records' order without listing them. False, having set
// nothing, where a cut would not fall strictly around the values.
bool TwoValuedWeightedCut(const GrowContext &g, const int *rank, const double *values, int n,
                          double *cut, double *score) {
  const double a = values[0], b = values[1], middle = (a + b) * 0.5;
  if (!(a - 0.1 < a) || !(middle < b)) return false;
  const RankScratch *s = g.scratch;
  const int C = g.n_classes, criterion = g.criterion;
  const int *instance = s->node_instance, *label = s->node_label;
  const double *weight = s->node_weight;
  thread_local std::vector<double> sides;
  sides.assign(2 * static_cast<size_t>(C), 0.0);
  double *left = sides.data(), *right = left + C;
  // Adds the weights of the rows of rank r to `to` and takes them from `from`
  // (NULL: none), row by row; with two classes the four sums stay in registers.
  auto pass = [&](int r, double *to, double *from) {
    if (C == 2) {
      double t0 = to[0], t1 = to[1], f0 = from ? from[0] : 0.0, f1 = from ? from[1] : 0.0;
      for (int i = 0; i < n; i++) {
        if (rank[instance[i]] != r) continue;
        const double w = weight[i];
        if (label[i]) {
          t1 += w;
          f1 -= w;
        } else {
          t0 += w;
          f0 -= w;
        }
      }
      to[0] = t0;
      to[1] = t1;
      if (from) {
        from[0] = f0;
        from[1] = f1;
      }
      return;
    }
    for (int i = 0; i < n; i++)
      if (rank[instance[i]] == r) {
        to[label[i]] += weight[i];
        if (from) from[label[i]] -= weight[i];
      }
  };
  if (dt_two_valued_weighted_lists)
    return TwoValuedWeightedCutByLists(g, rank, a, b, n, cut, score);
  int low = 0;
  for (int i = 0; i < n; i++) low += rank[instance[i]] == 0;
  if (low == 0 || low == n) {
    *cut = 0.0;
    *score = criterion == kSplitGini ? kNoSplitScore : 0.0;
    return true;
  }
  pass(0, right, nullptr);
  pass(1, right, nullptr);
  const bool entropy_criterion = criterion == kSplitGainRatio || criterion == kSplitInformationGain;
  const double parent_entropy =
      entropy_criterion ? SideEntropy(C, right, static_cast<double>(n)) : 0.0;
  const int least = criterion == kSplitGainRatio ? GainRatioMinimumSide(n, C) : 1;
  double best = criterion == kSplitGini ? kNoSplitScore : -kNoSplitScore, best_cut = middle;
  auto consider = [&](double at) {
    const double sc = WeightedSplitScore(criterion, n, C, left, right, parent_entropy, least);
    if (BetterScore(criterion, sc, best)) {
      best = sc;
      best_cut = at;
    }
  };
  consider(a - 0.1);
  pass(0, left, right);
  consider(middle);
  pass(1, left, right);
  consider(b + 0.1);
  *cut = best_cut;
  *score = best;
  return true;
}

struct TangentFoot;
const TangentFoot *TangentFeet();
inline double Log2Above(const TangentFoot *feet, double x);

// An upper bound on the t log2 t of InformationGain's side over a class total t
// within delta of `sum`, taken as 0 where t is at or below the floor: t log2 t is
// at most 0 up to 1, and above 1 - 2 delta (> 1 / e) it grows with t.
inline double ClassMassAbove(const TangentFoot *feet, double sum, double delta) {
  const double hi = sum + delta;
  return hi <= 1.0 ? 0.0 : hi * Log2Above(feet, hi);
}

// An upper bound on a side's share of n (G - PE) in InformationGain, -n (n_side /
// n) H_side = sum t_c log2 t_c - S log2 n_side over its classes above the floor
// (S their sum), for class totals within delta of t0, t1 and a whole part of at
// least rows_least where it is 1 or more: S is at least the totals' lower ends
// above the floor, and log2 n_side at least log2 rows_least. (A whole part of 0
// gives 0 with no class above the floor, NaN otherwise, which never wins.)
inline double SideMassAbove(const TangentFoot *feet, const double *log2_of, double t0, double t1,
                            double delta, long rows_least) {
  double kept = 0.0;
  if (t0 - delta > kEmptyClassTotal) kept += t0 - delta;
  if (t1 - delta > kEmptyClassTotal) kept += t1 - delta;
  double mass = ClassMassAbove(feet, t0, delta) + ClassMassAbove(feet, t1, delta);
  if (rows_least >= 2) mass -= kept * log2_of[rows_least];
  return mass;
}

// TwoValuedWeightedCutsInLanes over the two-valued columns lane[0 .. count) of
// the candidates (places in `candidates` and `cutpoint`) of a two-class node of
// different weights searched by the information gain, each column's best cut
// bounded first from sums of its rows' weights taken from the index's entries (a
// pass over the node's stored cells, not over every row of every column): the
// columns of the highest bounds are scored first, and a column whose bound is
// below the best score among them cannot be the node's first best; it is given
// the score -kNoSplitScore, which never wins and never raises the floor. The
// others are scored as before, so the node's best column, cut and score are
// those of scoring every column. False, having scored none, where the bound is
// not formed (see the checks below).
//
// Why the bound holds. Every sum the lanes form (the lower value's rows' per
// class, the whole, the rest after taking them, the rest after taking both) is a
// chain of at most 3 n additions and subtractions of the node's weights, each
// within n u W of its exact value (u = 2^-53, W the weights' sum); the sums
// here, the entries' per slot and the node's per class, are too, so the two lie
// within delta = 8 n u (W + 1) of each other. The score is InformationGain,
//   n G = n PE + (sum t log2 t - S log2 nl) + (the right side's),
// with nl the whole part of the left totals' sum, which lies within 3 delta of
// these sums' (whence its least and greatest); n PE = S_w log2 n - sum w log2 w
// over the whole totals w, bounded with w at least 1 + delta; each side as
// SideMassAbove bounds it. The roundings of InformationGain (within 2^-41 (8 C +
// |PE|) of G) and of the bound itself fall far within the slack 2^-28 (log2 n + 4).
bool BoundedTwoValuedWeightedCuts(const GrowContext &g, const int *candidates, int *lane,
                                  int count, int n, CutPoint *cutpoint) {
  const DTColumns *c = g.columns;
  const RankScratch *s = g.scratch;
  if (!dt_two_valued_weighted_bounded || g.criterion != kSplitInformationGain ||
      g.n_classes != 2 || g.random_cut || !c->entry_start || !c->default_rank || n < 2 ||
      count <= TwoValuedWeightedLaneBatch())
    return false;
  const int *instance = s->node_instance, *label = s->node_label;
  const double *weight = s->node_weight;
  double whole[2] = {0.0, 0.0};
  for (int i = 0; i < n; i++) whole[label[i]] += weight[i];
  const double W = whole[0] + whole[1];
  const double delta = 8.0 * n * 0x1p-53 * (W + 1.0);
  // Weights of a sum past n + 1/2 would leave whole parts past n, off the tables.
  if (!(delta < 1e-7) || !(whole[0] - delta > 1.0) || !(whole[1] - delta > 1.0) ||
      !(W <= n + 0.5))
    return false;
  // Each slot's sums of weights by class over the node's entries.
  const int J = c->n_columns;
  const long n_slots = c->first_value[J - 1] + J + c->n_distinct[J - 1];
  thread_local std::vector<double> slot_sums;
  slot_sums.assign(2 * static_cast<size_t>(n_slots), 0.0);
  double *sums = slot_sums.data();
  const long *start = c->entry_start;
  const int *entry_slot = c->entry_slot;
  for (int i = 0; i < n; i++) {
    // A row of weight 0 (a third of a drawn member's) adds nothing.
    const double w = weight[i];
    if (w == 0.0) continue;
    double *to = sums + label[i];
    for (long e = start[instance[i]], end = start[instance[i] + 1]; e < end; e++)
      to[2 * static_cast<long>(entry_slot[e])] += w;
  }
  const TangentFoot *feet = TangentFeet();
  const double *log2_of = Log2Table(n);
  const double log2_n = log2_of[n];
  double parent = 0.0;
  for (int k = 0; k < 2; k++) {
    const double least = whole[k] - delta;
    parent += (whole[k] + delta) * log2_n - least * std::log2(least);
  }
  const double slack = 0x1p-28 * (log2_n + 4.0) * n;
  auto bound = [&](double l0, double l1) {
    const double r0 = whole[0] - l0, r1 = whole[1] - l1, left = l0 + l1;
    // Truncated: below 1 the least is not read (no log2 term), and the most is
    // at least 0.
    const long least_left = static_cast<long>(left - 3.0 * delta);
    const long most_left = static_cast<long>(left + 3.0 * delta);
    return (parent + SideMassAbove(feet, log2_of, l0, l1, delta, least_left) +
            SideMassAbove(feet, log2_of, r0, r1, delta, n - most_left) + slack) /
           n;
  };
  // The first cut (nothing left) and the last (every row left) are every column's.
  const double ends = std::max({0.0, bound(0.0, 0.0), bound(whole[0], whole[1])});
  thread_local std::vector<double> above;
  thread_local std::vector<int> order;
  above.resize(static_cast<size_t>(count));
  order.resize(static_cast<size_t>(count));
  for (int q = 0; q < count; q++) {
    const int j = c->column_of[candidates[lane[q]]];
    const long first = c->first_value[j] + j;
    const double *at = sums + 2 * first;
    double low0, low1;
    if (c->default_rank[j] == 0) {
      // The lower value's rows are those without entries.
      low0 = whole[0] - (at[2] + at[4]);
      low1 = whole[1] - (at[3] + at[5]);
    } else {
      low0 = at[0];
      low1 = at[1];
    }
    above[q] = std::max(ends, bound(low0, low1));
    order[q] = q;
  }
  // The highest bounds first (the first of equal ones first).
  const int B = TwoValuedWeightedLaneBatch();
  std::partial_sort(order.begin(), order.begin() + B, order.end(), [&](int x, int y) {
    return above[x] > above[y] || (above[x] == above[y] && x < y);
  });
  int features[16];
  double cuts[16], scores[16];
  auto score = [&](const int *places, int m) {
    for (int b = 0; b < m; b++) features[b] = candidates[lane[places[b]]];
    TwoValuedWeightedCutsInLanes(g, features, m, n, cuts, scores);
    for (int b = 0; b < m; b++) {
      cutpoint[lane[places[b]]].cut = cuts[b];
      cutpoint[lane[places[b]]].score = scores[b];
    }
  };
  score(order.data(), B);
  double best = -kNoSplitScore;
  for (int b = 0; b < B; b++) best = std::max(best, cutpoint[lane[order[b]]].score);
  int waiting[16], m = 0;
  for (int r = B; r < count; r++) {
    const int q = order[r];
    if (above[q] < best) {
      cutpoint[lane[q]].cut = 0.0;
      cutpoint[lane[q]].score = -kNoSplitScore;
      continue;
    }
    waiting[m++] = q;
    if (m == B) {
      score(waiting, m);
      m = 0;
    }
  }
  if (m > 0) score(waiting, m);
  return true;
}

// An upper bound on log2 x for x > 0 of normal size, from the tangent of log2 at
// the foot of x's bucket: log2 is concave, so the tangent at a lies above it
// everywhere, and x = 2^e m with m in [a, a + 2^-10) of a table of 1024 feet a
// over [1, 2) keeps the tangent within 2^-20 / (2 ln 2) of log2 x. The feet are
// exact doubles and m - a is exact, so only the table's and the sum's roundings,
// a few units in the last place of the size of the bound, are left to the margin.
struct TangentFoot {
  double log2_a;  // log2 a
  double slope;   // 1 / (a ln 2)
};
const TangentFoot *TangentFeet() {
  static const std::vector<TangentFoot> feet = [] {
    std::vector<TangentFoot> t(1024);
    for (int k = 0; k < 1024; k++) {
      const double a = 1.0 + k * 0x1p-10;
      t[k] = {std::log2(a), 1.0 / (a * 0.69314718055994530942)};
    }
    return t;
  }();
  return feet.data();
}

inline __attribute__((always_inline)) double Log2Above(const TangentFoot *feet, double x) {
  unsigned long long bits;
  std::memcpy(&bits, &x, sizeof bits);
  const int e = static_cast<int>((bits >> 52) & 0x7ff) - 1023;
  const unsigned k = static_cast<unsigned>((bits >> 42) & 0x3ff);
  const unsigned long long m_bits = (bits & 0xfffffffffffffULL) | (1023ULL << 52);
  double m;
  std::memcpy(&m, &m_bits, sizeof m);
  const double a = 1.0 + k * 0x1p-10;
  return e + (feet[k].log2_a + (m - a) * feet[k].slope);
}

// w where the mask is all ones, +0.0 where it is zero.
inline __attribute__((always_inline)) double WeightIn(double w, unsigned long long mask) {
  unsigned long long bits;
  std::memcpy(&bits, &w, sizeof bits);
  bits &= mask;
  std::memcpy(&w, &bits, sizeof w);
  return w;
}

// ScoreWeightedRecords under the information gain over a weighted node's records
// sorted by value (no NaN), each cut bounded first as BoundedUniformGainSweep's:
// the mass of its bound is that of UniformGainTerms with t log2 t of each class
// total above the floor bounded from above by t Log2Above(t) (t > 0), and a cut
// whose bound does not exceed the best so far, the column's or the node's
// earlier columns' (*floor, raised to this column's best), is not scored; the
// others are scored by InformationGain, as the records' sweep scores them.
void BoundedRecordsGainSweep(const InstanceInfo *info, int n, int C, double *cut, double *score,
                             double *floor) {
  const double lo = info[0].value, hi = info[n - 1].value;
  if (lo == hi) {
    *cut = 0.0;
    *score = 0.0;
    return;
  }
  double left_local[16], right_local[16];
  thread_local std::vector<double> sides;
  if (C > 16) sides.resize(2 * static_cast<size_t>(C));
  double *left = C > 16 ? sides.data() : left_local, *right = C > 16 ? left + C : right_local;
  std::fill(left, left + C, 0.0);
  std::fill(right, right + C, 0.0);
  bool no_negative = true;
  // Two classes keep their totals in registers rather than in memory, whose
  // store and reload would chain every record to the one before: each record
  // adds its weight to its class and +0.0 to the other, which leaves that sum
  // as it was (a sum from +0.0 is never -0.0), so each class takes the old adds
  // in their order.
  const bool two = C == 2 && dt_records_two_class_registers;
  if (two) {
    double r0 = 0.0, r1 = 0.0;
    for (int i = 0; i < n; i++) {
      const double w = info[i].weight;
      const unsigned long long one = 0ULL - static_cast<unsigned long long>(info[i].label != 0);
      r0 += WeightIn(w, ~one);
      r1 += WeightIn(w, one);
      no_negative &= w >= 0.0;
    }
    right[0] = r0;
    right[1] = r1;
  } else {
    for (int i = 0; i < n; i++) {
      right[info[i].label] += info[i].weight;
      no_negative &= info[i].weight >= 0.0;
    }
  }
  const double parent_entropy = SideEntropy(C, right, static_cast<double>(n));
  // The margin as PrepareUniformNode's, from the sizes here: every class total
  // is at most the node's whole sum W, so a term t Log2Above(t) is at most
  // W (|log2 W| + 1) + 1 in size and each side's sum of totals at most W.
  double whole = 0.0;
  for (int q = 0; q < C; q++) whole += std::fabs(right[q]);
  const double log2_n = n > 1 ? std::log2(static_cast<double>(n)) : 1.0;
  const double log2_whole = whole > 0.0 ? std::fabs(std::log2(whole)) : 0.0;
  const double margin =
      0x1p-32 *
      ((2.0 * C * (whole * (log2_whole + 1.0) + 1.0) + 2.0 * whole * log2_n) / n + 8.0 * C + 4.0);
  const double *log2_of = Log2Table(n);
  const TangentFoot *feet = TangentFeet();
  // The cuts of ScoreWeightedRecords: min - 0.1, the midpoint of every two
  // consecutive distinct values, max + 0.1; the fallback the first midpoint.
  int next = 1;
  while (info[next].value == info[next - 1].value) next++;
  BoundedGainBest kept(parent_entropy, margin, n, *floor,
                       (info[next - 1].value + info[next].value) * 0.5);
  double c = lo - 0.1;
  next = 1;
  bool last = false;
  int moved = 0;
  auto move_records = [&] {
    if (two) {
      // As the totals above: a side's sum takes +0.0 for the other class's
      // record, and a difference -(+0.0) leaves any value as it was.
      double l0 = left[0], l1 = left[1], r0 = right[0], r1 = right[1];
      while (moved < n && info[moved].value <= c) {
        const double w = info[moved].weight;
        const unsigned long long one =
            0ULL - static_cast<unsigned long long>(info[moved].label != 0);
        const double w0 = WeightIn(w, ~one), w1 = WeightIn(w, one);
        l0 += w0;
        l1 += w1;
        r0 -= w0;
        r1 -= w1;
        moved++;
      }
      left[0] = l0;
      left[1] = l1;
      right[0] = r0;
      right[1] = r1;
      return;
    }
    while (moved < n && info[moved].value <= c) {
      const double amount = info[moved].weight;
      left[info[moved].label] += amount;
      right[info[moved].label] -= amount;
      moved++;
    }
  };
  auto next_cut = [&] {
    while (next < n && info[next].value == info[next - 1].value) next++;
    if (next < n) {
      c = (info[next - 1].value + info[next].value) * 0.5;
      next++;
    } else {
      c = hi + 0.1;
      last = true;
    }
  };
  // Runs of kRun cuts of a two-class node bounded at once. With no weight below 0
  // a class total only grows on the left and shrinks on the right along the
  // sweep, each step rounded the same way, so over a run every cut's totals lie
  // in the box of the run's first and last ones. In exact arithmetic a side of
  // sum S > 1 and whole part m > S - 1 gives n (G - PE) its
  //   sum over kept t of t log2 t - (sum of kept t) log2 m
  //   <= sum over all t of t log2 t - S log2 (S - 1) + 2e (log2 (1 / e) + log2 n),
  // e the floor: a class at or below it adds at most e log2 (1 / e) and leaves at
  // most e out of S. Left, m = nl > SL - 1; right, nr = n - nl >= n - SL > SR - 1
  // while SL + SR < n + 1, which holds where the node's sum is at most n + 1/2 and
  // the steps' rounding, at most 2 n 2^-53 of the sum, stays under 2^-12. The
  // bound's first part is the perspective of a concave entropy, its second
  // S log2 (S / (S - 1)) of second derivative 1 / (S (S - 1)^2 ln 2) > 0: convex
  // where S > 1, so over the box it is largest at a corner, each side's on its
  // own. A run is passed over where every corner's S is 2 or more and the two
  // sides' largest corners (t Log2Above(t) for t log2 t) lie below. The terms
  // are of the sizes the margin above was formed from (S log2 (S - 1) as the
  // whole parts' terms), so it covers their rounding as it does a single cut's.
  constexpr int kRun = 16;
  const bool runs = C == 2 && no_negative && whole <= n + 0.5 &&
                    static_cast<double>(n) * whole < 0x1p40 && dt_records_gain_runs;
  const double left_out = 2.0 * kEmptyClassTotal * (21.0 + log2_n);
  double saved_left[2], saved_right[2], first_left[2], first_right[2];
  // log2 (S - 1) from below: the tangent of Log2Above exceeds log2 over its
  // bucket of width 2^-10 by at most 2^-20 / (2 ln 2) < 0.73 2^-20 (the second
  // derivative of log2 is at most 1 / ln 2 in size on [1, 2)).
  auto side_bound = [&](const double *first, const double *at_end) {
    double term[2][2];
    for (int q = 0; q < 2; q++)
      for (int x = 0; x < 2; x++) {
        const double t = x ? at_end[q] : first[q];
        term[q][x] = t > kEmptyClassTotal ? t * Log2Above(feet, t) : 0.0;
      }
    double most = -std::numeric_limits<double>::infinity();
    for (int x = 0; x < 2; x++)
      for (int y = 0; y < 2; y++) {
        const double sum = (x ? at_end[0] : first[0]) + (y ? at_end[1] : first[1]);
        if (!(sum >= 2.0)) return std::numeric_limits<double>::infinity();
        const double v =
            term[0][x] + term[1][y] - sum * (Log2Above(feet, sum - 1.0) - 0x1p-20);
        most = std::max(most, v);
      }
    return most + left_out;
  };
  int run_left = 0;  // cuts of a run that is swept cut by cut
  for (;;) {
    if (runs && run_left == 0) {
      std::copy(left, left + C, saved_left);
      std::copy(right, right + C, saved_right);
      const int moved_was = moved, next_was = next;
      const double c_was = c;
      const bool last_was = last;
      move_records();
      std::copy(left, left + C, first_left);
      std::copy(right, right + C, first_right);
      for (int q = 1; q < kRun && !last; q++) {
        next_cut();
        move_records();
      }
      if (side_bound(first_left, left) + side_bound(right, first_right) <= kept.below) {
        if (last) break;
        next_cut();
        continue;
      }
      std::copy(saved_left, saved_left + C, left);
      std::copy(saved_right, saved_right + C, right);
      moved = moved_was;
      next = next_was;
      c = c_was;
      last = last_was;
      run_left = kRun;
    }
    if (runs) run_left--;
    move_records();
    double mass = 0.0, kept_left = 0.0, kept_right = 0.0;
    for (int q = 0; q < C; q++) {
      const double l = left[q], r = right[q];
      if (l > kEmptyClassTotal) {
        mass += l * Log2Above(feet, l);
        kept_left += l;
      }
      if (r > kEmptyClassTotal) {
        mass += r * Log2Above(feet, r);
        kept_right += r;
      }
    }
    const int n_left = WholeLeftPart(C, left);
    if (!GainMassBelow(log2_of, mass, kept_left, kept_right, n_left, n, kept.below)) {
      const double sc = InformationGain(n, C, left, right, n_left, parent_entropy);
      kept.Keep(sc, c);
    }
    if (last) break;
    next_cut();
  }
  kept.Report(cut, score, floor);
}

// Whether no information-gain cut of column j (U values, `rank` its ranks) at a
// two-class node of n rows of different weights (s->node_weight, none below 0)
// can beat the floor (> 0, the best score of the node's earlier columns), shown
// from the rows' class totals per bucket of ranks before the records are
// formed. A cut leaves the ranks up to some rank on the left, so in
// exact arithmetic its class totals lie between the sums of the buckets before
// its rank's bucket and those through it, and the sweep's totals (summed and
// taken record by record) lie within delta of those: each of the few sums here
// and there is off by at most about n 2^-53 times the node's whole sum W, and
// delta is 2^-46 (n + 1) W. In exact arithmetic a side of kept totals t, their
// sum S and whole part m gives n (G - PE) its
//   sum over kept t of t log2 t - S log2 m,
// at most sum of max(0, t log2 t) where m >= 1; a side of m = 0 gives NaN, which
// never wins, or holds no kept total and adds 0. Where every corner of the
// side's box has S >= 2, BoundedRecordsGainSweep's convex bound for its runs holds
// too (the node's sum at most n + 1/2, as checked there); each bound is convex
// in the totals, so over a box it is largest at a corner, and the convex one,
// the smaller there but for its few classes at the floor, is taken where it
// holds. t log2 t is bounded through Log2Above. A bucket passes where
// its two sides' largest corners lie below; runs of four buckets are bounded as
// one box first. The terms are of the sizes BoundedRecordsGainSweep's margin is
// formed from, and its margin is formed the same way from the totals here (their
// entropy off from the sweep's by a few units in the last place, far inside it).
bool RecordsBucketsBelowFloor(const GrowContext &g, const int *rank, int U, int n, double floor) {
  const RankScratch *s = g.scratch;
  // Buckets of about eight rows.
  int shift = 0;
  while (shift < 24 && (static_cast<long>(n) << (shift + 1)) <= 8L * U) shift++;
  const int buckets = (U >> shift) + 1;
  thread_local std::vector<double> sums;
  sums.assign(2 * static_cast<size_t>(buckets), 0.0);
  const double *weight = s->node_weight;
  const int *label = s->node_label, *instance = s->node_instance;
  bool no_negative = true;
  for (int i = 0; i < n; i++) {
    const double w = weight[i];
    sums[2 * (rank[instance[i]] >> shift) + label[i]] += w;
    no_negative &= w >= 0.0;
  }
  double total[2] = {0.0, 0.0};
  for (int b = 0; b < buckets; b++) {
    total[0] += sums[2 * b];
    total[1] += sums[2 * b + 1];
  }
  const double whole = std::fabs(total[0]) + std::fabs(total[1]);
  if (!no_negative || !(whole <= n + 0.5) || !(static_cast<double>(n) * whole < 0x1p40))
    return false;
  const double parent_entropy = SideEntropy(2, total, static_cast<double>(n));
  const double log2_n = n > 1 ? std::log2(static_cast<double>(n)) : 1.0;
  const double log2_whole = whole > 0.0 ? std::fabs(std::log2(whole)) : 0.0;
  const double margin =
      0x1p-32 * ((4.0 * (whole * (log2_whole + 1.0) + 1.0) + 2.0 * whole * log2_n) / n + 20.0);
  const double below = BoundedGainBest(parent_entropy, margin, n, floor, 0.0).below;
  const double delta = 0x1p-46 * (n + 1.0) * whole;
  const double left_out = 2.0 * kEmptyClassTotal * (21.0 + log2_n);
  const TangentFoot *feet = TangentFeet();
  auto term = [&](double t) { return t > kEmptyClassTotal ? t * Log2Above(feet, t) : 0.0; };
  // The larger of a side's bounds over the box of class totals lo .. hi.
  auto side_most = [&](const double *lo, const double *hi) {
    double t_term[2][2], plain = -std::numeric_limits<double>::infinity(), convex = plain;
    for (int q = 0; q < 2; q++) {
      t_term[q][0] = term(lo[q]);
      t_term[q][1] = term(hi[q]);
    }
    // Where every corner's sum is 2 or more the convex bound is the smaller but for
    // left_out, and alone is taken.
    if (lo[0] + lo[1] >= 2.0) {
      for (int x = 0; x < 2; x++)
        for (int y = 0; y < 2; y++) {
          const double sum = (x ? hi[0] : lo[0]) + (y ? hi[1] : lo[1]);
          convex = std::max(convex, t_term[0][x] + t_term[1][y] -
                                        sum * (Log2Above(feet, sum - 1.0) - 0x1p-20));
        }
      return convex + left_out;
    }
    for (int x = 0; x < 2; x++)
      for (int y = 0; y < 2; y++)
        plain = std::max(plain, std::max(0.0, t_term[0][x]) + std::max(0.0, t_term[1][y]));
    return plain;
  };
  // The box of the buckets from the left totals `from` to `to`.
  auto box_below = [&](const double *from, const double *to) {
    double left_lo[2], left_hi[2], right_lo[2], right_hi[2];
    for (int q = 0; q < 2; q++) {
      left_lo[q] = std::max(0.0, from[q] - delta);
      left_hi[q] = to[q] + delta;
      right_lo[q] = std::max(0.0, total[q] - to[q] - delta);
      right_hi[q] = total[q] - from[q] + delta;
    }
    return side_most(left_lo, left_hi) + side_most(right_lo, right_hi) <= below;
  };
  double left[2] = {0.0, 0.0};
  // Runs of sixteen buckets, then of eight, are bounded as one box before their
  // runs of four: most boxes pass, a box that passes holds no cut that can beat
  // the floor however many buckets it spans, and a long box's totals are those
  // its short ones reach, summed in the same order.
  auto long_box_below = [&](int b, int length) {
    double run[2] = {left[0], left[1]};
    for (int q = b; q < b + length; q++) {
      run[0] += sums[2 * q];
      run[1] += sums[2 * q + 1];
    }
    if (!box_below(left, run)) return false;
    left[0] = run[0];
    left[1] = run[1];
    return true;
  };
  for (int b = 0; b < buckets; b += 4) {
    if (dt_records_buckets_long_runs && (b & 15) == 0 && b + 16 <= buckets &&
        long_box_below(b, 16)) {
      b += 12;
      continue;
    }
    if (dt_records_buckets_long_runs && (b & 7) == 0 && b + 8 <= buckets &&
        long_box_below(b, 8)) {
      b += 4;
      continue;
    }
    const int end = std::min(b + 4, buckets);
    double run[2] = {left[0], left[1]};
    for (int q = b; q < end; q++) {
      run[0] += sums[2 * q];
      run[1] += sums[2 * q + 1];
    }
    if (!box_below(left, run))
      for (int q = b; q < end; q++) {
        const double next[2] = {left[0] + sums[2 * q], left[1] + sums[2 * q + 1]};
        if (!box_below(left, next)) return false;
        left[0] = next[0];
        left[1] = next[1];
      }
    left[0] = run[0];
    left[1] = run[1];
  }
  return true;
}

// Best cut of one feature for a weighted node whose records carry different
// weights: the node's records in the per-node search's order (ascending value,
// equal values by row; the rows are listed ascending), through a count of the
// rows per rank, then the weighted sweep. The index holds no NaN here.
void WeightedRecordsBestCut(const GrowContext &g, int feature, const int *list, int n, double *cut,
                            double *score, double *floor) {
  const DTColumns *c = g.columns;
  RankScratch *s = g.scratch;
  const int j = c->column_of[feature];
  const int U = c->n_distinct[j];
  const int *rank = c->rank + static_cast<long>(j) * c->n;
  const double *values = c->values + c->first_value[j];
  if (U == 2 && g.criterion != kSplitAccuracy && !g.random_cut &&
      TwoValuedWeightedCut(g, rank, values, n, cut, score))
    return;
  // A column that cannot beat the best so far is passed over without its records,
  // answered as a sweep that bounds every cut below: a score that loses to the
  // candidate that set the floor, whose cut is not read.
  if (floor && *floor > 0.0 && g.criterion == kSplitInformationGain && !g.random_cut &&
      g.n_classes == 2 && U > 2 && dt_records_gain_buckets &&
      RecordsBucketsBelowFloor(g, rank, U, n, *floor)) {
    *cut = 0.0;
    *score = -kNoSplitScore;
    return;
  }
  if (dt_records_placed_first) {
    // The rows' places in the order (rank high, row's place in the node low)
    // first, in few words, and the records then written in order: the records
    // are wide, and written where the count sends them each store would land
    // on a line of its own. A node of few rows against the column's values
    // sorts the same keys rather than counting and clearing every rank.
    thread_local std::vector<unsigned long long> placed;
    if (placed.size() < static_cast<size_t>(n)) placed.resize(static_cast<size_t>(n));
    unsigned long long *key = placed.data();
    const int *instance = s->node_instance;
    if (static_cast<long>(n) * 8 < U) {
      for (int i = 0; i < n; i++) {
        const unsigned long long r = static_cast<unsigned>(rank[instance[i]]);
        key[i] = r << 32 | static_cast<unsigned>(i);
      }
      std::sort(key, key + n);
    } else {
      int *start = s->histogram;  // U + 1 places, zero between uses
      for (int i = 0; i < n; i++) start[rank[instance[i]] + 1]++;
      for (int r = 0; r < U; r++) start[r + 1] += start[r];
      for (int i = 0; i < n; i++) {
        const int r = rank[instance[i]];
        key[start[r]++] = static_cast<unsigned long long>(r) << 32 | static_cast<unsigned>(i);
      }
      std::fill(start, start + U + 1, 0);
    }
    const double *weight = s->node_weight;
    for (int k = 0; k < n; k++) {
      const int i = static_cast<int>(key[k] & 0xffffffffULL), r = static_cast<int>(key[k] >> 32);
      const int row = list[i];
      s->records[k] = {g.labels[row], values[r], weight[i], row};
    }
  } else {
    int *start = s->histogram;  // U + 1 places, zero between uses
    for (int i = 0; i < n; i++) start[rank[s->node_instance[i]] + 1]++;
    for (int r = 0; r < U; r++) start[r + 1] += start[r];
    for (int i = 0; i < n; i++) {
      const int row = list[i];
      const int r = rank[s->node_instance[i]];
      s->records[start[r]++] = {g.labels[row], values[r], s->node_weight[i], row};
    }
    std::fill(start, start + U + 1, 0);
  }
  if (floor && g.criterion == kSplitInformationGain && !g.random_cut && g.n_classes <= 256 &&
      dt_weighted_gain_bounded) {
    BoundedRecordsGainSweep(s->records, n, g.n_classes, cut, score, floor);
    return;
  }
  ScoreSortedRecords(s->records, n, n, cut, score, g.n_classes, true, g.criterion, g.random_cut);
}

// Whether every record of the weighted node carries one weight; if so, the sums
// UniformWeightedSweep reads, for the node's class totals (s->totals).
bool PrepareUniformNode(const GrowContext &g, const int *list, int n, const double *weights) {
  RankScratch *s = g.scratch;
  const double weight = RecordWeight(weights, list[0], n, g.criterion);
  for (int i = 1; i < n; i++)
    if (RecordWeight(weights, list[i], n, g.criterion) != weight) return false;
  std::vector<double> &sums = *s->left_sums;
  sums.resize(static_cast<size_t>(n) + 1);
  std::vector<double> &right = *s->right_sums;
  right.resize(static_cast<size_t>(n) + g.n_classes);
  // A weight of exactly 1 adds and takes whole numbers, exactly: each sum is its
  // count, written without the chain of additions that forms it.
  const bool counted = weight == 1.0 && dt_uniform_terms_by_counts;
  sums[0] = 0.0;
  if (counted)
    for (int k = 1; k <= n; k++) sums[k] = static_cast<double>(k);
  else
    for (int k = 1; k <= n; k++) sums[k] = sums[k - 1] + weight;
  int at = 0;
  for (int c = 0; c < g.n_classes; c++) {
    s->right_first[c] = at;
    right[at] = sums[s->totals[c]];
    if (counted)
      for (int k = 1; k <= s->totals[c]; k++) right[at + k] = static_cast<double>(s->totals[c] - k);
    else
      for (int k = 1; k <= s->totals[c]; k++) right[at + k] = right[at + k - 1] - weight;
    at += s->totals[c] + 1;
  }
  UniformGainTerms &terms = uniform_gain_terms;
  terms.n = -1;
  if (g.criterion == kSplitInformationGain && !g.random_cut && g.n_classes <= 256 &&
      dt_uniform_gain_bounded) {
    // The largest magnitudes, for the margin.
    double most_mass = 0.0, most_kept = 0.0;
    // A weight of exactly 1 makes every sum a whole number, whose t log2 t the
    // thread's table holds, formed the same way.
    const double *nlogn = weight == 1.0 ? NLogNTable(n) : nullptr;
    terms.unit = weight == 1.0;
    auto form = [&](const double *t, size_t size, std::vector<GainTerm> &terms_of) {
      terms_of.resize(size);
      for (size_t k = 0; k < size; k++) {
        const bool above = t[k] > kEmptyClassTotal;
        const double mass = !above ? 0.0
                            : nlogn ? nlogn[static_cast<int>(t[k])]
                                    : t[k] * std::log2(t[k]);
        terms_of[k] = {mass, above ? t[k] : 0.0};
        most_mass = std::max(most_mass, std::fabs(terms_of[k].mass));
        most_kept = std::max(most_kept, terms_of[k].kept);
      }
    };
    if (counted) {
      // Counted sums: the terms of a sum t >= 1 are (t log2 t, t), of 0 none.
      terms.left.resize(sums.size());
      GainTerm *left = terms.left.data();
      left[0] = {0.0, 0.0};
      for (int k = 1; k <= n; k++) left[k] = {nlogn[k], static_cast<double>(k)};
      terms.right.resize(static_cast<size_t>(at));
      for (int c = 0; c < g.n_classes; c++) {
        GainTerm *to = terms.right.data() + s->right_first[c];
        const int total = s->totals[c];
        for (int k = 0; k < total; k++) to[k] = {nlogn[total - k], static_cast<double>(total - k)};
        to[total] = {0.0, 0.0};
      }
      // The right sides' sums are counts of 0 .. n too, so the largest terms are
      // the left side's, whatever the order they are taken in (a largest is
      // exact): four maxima side by side, then the largest of them.
      double most[4] = {0.0, 0.0, 0.0, 0.0};
      int k = 1;
      for (; k + 3 <= n; k += 4)
        for (int q = 0; q < 4; q++) most[q] = std::max(most[q], std::fabs(nlogn[k + q]));
      for (; k <= n; k++) most[0] = std::max(most[0], std::fabs(nlogn[k]));
      most_mass = std::max(std::max(most[0], most[1]), std::max(most[2], most[3]));
      most_kept = n > 0 ? static_cast<double>(n) : 0.0;
    } else {
      form(sums.data(), sums.size(), terms.left);
      form(right.data(), static_cast<size_t>(at), terms.right);
    }
    terms.log2_of = Log2Table(n);
    thread_local std::vector<double> whole;
    whole.resize(static_cast<size_t>(g.n_classes));
    for (int c = 0; c < g.n_classes; c++) whole[c] = right[s->right_first[c]];
    terms.parent_entropy = SideEntropy(g.n_classes, whole.data(), static_cast<double>(n));
    // Why the margin holds. With u = 2^-53 and libm's log2 within a few units in
    // the last place (say 4u relative): InformationGain's p = L_c / nl is below
    // 2 where nl >= 1 (L_c <= SL < nl + 1, less the sum's rounding), so each of
    // its C terms p log2 p is at most 3 in size and off by at most about 21u, the
    // sum of C terms adds at most 3 C^2 u, and the weighing and the two
    // subtractions (of sizes at most |PE| + 6 C) about 2u (|PE| + 6 C): with C
    // at most 256 the exact road lies within 2^-41 (8 C + |PE|) of G. The bound's
    // mass sums 4 C table terms and two products, each within about 5u of its
    // size, whose sizes over n are at most M = C (2 most_mass + 2 most_kept
    // log2 n) / n: the mass lies within (4 C + 11) u n M < 2^-42 n M of n (G - PE).
    // The threshold (f - PE - margin) n it is held against is off by at most 3u
    // (|f| + |PE| + margin) n. A cut of mass at most the threshold then gains, by
    // InformationGain, less than f - margin + 2^-41 (8 C + |PE|) + 2^-42 M + 3u
    // (|f| + |PE| + margin), below f for the margin 2^-32 (M + 8 C + 4 + |PE| +
    // |f|), above those slacks by a factor of hundreds.
    const double log2_n = n > 1 ? std::log2(static_cast<double>(n)) : 1.0;
    const double C = g.n_classes;
    terms.margin =
        0x1p-32 * (C * (2.0 * most_mass + 2.0 * most_kept * log2_n) / n + 8.0 * C + 4.0);
    terms.n = n;
    if (terms.unit && g.n_classes == 2) {
      for (int c = 0; c < 2; c++) {
        const GainTerm *right_terms = terms.right.data() + s->right_first[c];
        terms.class_mass[c].resize(static_cast<size_t>(s->totals[c]) + 1);
        for (int x = 0; x <= s->totals[c]; x++)
          terms.class_mass[c][x] = terms.left[x].mass + right_terms[x].mass;
      }
      terms.sides_mass.resize(static_cast<size_t>(n) + 1);
      for (int m = 0; m <= n; m++) terms.sides_mass[m] = nlogn[m] + nlogn[n - m];
    }
  }
  return true;
}

// Whether a two-class node's sweep of column j is SweepDistinctPairsBy's.
bool DistinctGainSweep(const GrowContext &g, int j) {
  return dt_distinct_pair_sweep && g.columns->cuts_inside[j] && !g.scratch->uniform &&
         (g.criterion == kSplitInformationGain || g.criterion == kSplitGainRatio) &&
         !g.random_cut;
}

// Calls visit(r, h0, h1) for every rank whose bit the words first .. end - 1 of
// present bits hold, ascending, with the two class counts of its entry of a
// two-class packed histogram, which is cleared; the bits are kept.
template <typename Visit>
inline __attribute__((always_inline)) void TakePresentPairs(const unsigned long long *present,
                                                            int first, int end,
                                                            unsigned long long *pairs,
                                                            Visit visit) {
  for (int w = first; w < end; w++) {
    unsigned long long bits = present[w];
    while (bits) {
      const int r = (w << 6) + __builtin_ctzll(bits);
      bits &= bits - 1;
      const unsigned long long h = pairs[r];
      pairs[r] = 0;
      visit(r, static_cast<int>(h & 0xffffffffULL), static_cast<int>(h >> 32));
    }
  }
}

// The first present rank from `from` on among `words` words of present bits; -1
// when there is none.
int NextPresentRank(const unsigned long long *present, int words, int from) {
  int w = from >> 6;
  if (w >= words) return -1;
  unsigned long long bits = present[w] & (~0ULL << (from & 63));
  while (!bits) {
    if (++w >= words) return -1;
    bits = present[w];
  }
  return (w << 6) + __builtin_ctzll(bits);
}

// ListPresentRanks writing the first K ranks of every word whether it holds them
// or not.
template <int K>
inline __attribute__((always_inline)) int ListPresentRanksBy(unsigned long long *__restrict present,
                                                             int words, int *__restrict rank) {
  constexpr unsigned long long kTop = 1ULL << 63;
  int m = 0;
  for (int w = 0; w < words; w++) {
    unsigned long long bits = present[w];
    present[w] = 0;
    const int count = __builtin_popcountll(bits);
    const int base = w << 6;
#pragma GCC unroll 8
    for (int k = 0; k < K; k++, bits &= bits - 1) rank[m + k] = base + __builtin_ctzll(bits | kTop);
    if (count > K)
      for (int k = m + K; bits; k++, bits &= bits - 1) rank[k] = base + __builtin_ctzll(bits);
    m += count;
  }
  return m;
}

// Lists the ranks whose bit the `words` words of present bits hold, at most
// `rows` of them, ascending, in rank (room for six past them), clearing the bits;
// their number. The first ranks of every word are written whether it holds them
// or not, as many for every word (2, 4 or 6: a word's share of the rows and
// more), so that a node's ranks scattered over many words are listed without a
// branch a rank, and few words hold more (each such word takes a branch that
// follows no pattern).
__attribute__((target_clones("arch=x86-64-v3", "default"))) int ListPresentRanks(
    unsigned long long *__restrict present, int words, int rows, int *__restrict rank) {
  if (!dt_word_ranks_ahead || rows <= words) return ListPresentRanksBy<2>(present, words, rank);
  if (rows <= 2 * words) return ListPresentRanksBy<4>(present, words, rank);
  return ListPresentRanksBy<6>(present, words, rank);
}

// Whether a finished two-class sweep (PairGainSweep, PairGainRatioSweep) with a
// floor may leave its cut unformed (0): its best does not beat the floor it
// started from, at most the score of the node's best candidate so far, so the
// column loses to that candidate (a later column wins on a strictly higher
// score) and its cut is never read. Forming it reads the column's values at the
// winning ranks, out of cache in a column of many values.
template <typename Sweep>
inline bool LosingCutUnread(const Sweep &sweep, const double *floor, double entry_floor) {
  return floor && dt_losing_cuts_unread && !sweep.Beats(entry_floor);
}

// The cuts of a listed run of a two-class sweep bounded at once: runs of more
// than this many listed ranks are swept in blocks of it.
constexpr int kListBlock = 8;

// A two-class node's corner terms for every count (dt_bucket_corner_tables):
// class k's nlogn of l and of t_k - l, and both sides' nlogn of rows and of
// n - rows, summed as PairMasses::CornerAt sums them. Every column's bucket
// bound at the node reads its corners here (the information gain's runs, every
// box of the gain ratio), and so do the gain ratio's listed sweeps' bounds of
// their cuts, a load a term instead of two loads and their sum; the tables hang
// on the rows and totals alone, so a tree's scratch holds them once for its
// nodes of the same.
struct CornerTables {
  const double *class0, *class1, *sides;
};

// nlogn[l] + nlogn[total - l] into to[l] for l = `from` .. total.
void FormTermsFrom(const double *nlogn, double *to, long from, long total) {
  for (long l = from; l <= total; l++) to[l] = nlogn[l] + nlogn[total - l];
}

// FormTermsFrom from 0, four sums at a time (the second terms' four reversed).
__attribute__((target("avx2"))) void FormTermsAvx2(const double *nlogn, double *to, long total) {
  long l = 0;
  for (; l + 3 <= total; l += 4) {
    const __m256d high = _mm256_loadu_pd(nlogn + (total - l - 3));
    _mm256_storeu_pd(to + l, _mm256_add_pd(_mm256_loadu_pd(nlogn + l),
                                           _mm256_permute4x64_pd(high, 0x1b)));
  }
  FormTermsFrom(nlogn, to, l, total);
}

// Forms the scratch's tables for the rows and totals of `m`.
__attribute__((noinline)) void FormCornerTables(const PairMasses &m, RankScratch *s) {
  static const bool avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
  std::vector<double> &room = s->corner_room;
  const size_t size = static_cast<size_t>(m.t0 + m.t1 + m.n) + 3;
  if (room.size() < size) room.resize(std::max(size, 2 * room.size()));
  double *class0 = room.data(), *class1 = class0 + m.t0 + 1, *sides = class1 + m.t1 + 1;
  const double *nlogn = m.nlogn;
  auto form = [nlogn](double *to, long total) {
    if (avx2)
      FormTermsAvx2(nlogn, to, total);
    else
      FormTermsFrom(nlogn, to, 0, total);
  };
  form(class0, m.t0);
  form(class1, m.t1);
  form(sides, m.n);
  s->corner_class0 = class0;
  s->corner_class1 = class1;
  s->corner_sides = sides;
  s->corner_n = m.n;
  s->corner_t0 = m.t0;
  s->corner_t1 = m.t1;
}

// The tables of the node whose sweep is `m`.
inline __attribute__((always_inline)) CornerTables CornerTablesOf(const PairMasses &m,
                                                                  RankScratch *s) {
  if (__builtin_expect(s->corner_t0 != m.t0 || s->corner_t1 != m.t1 || s->corner_n != m.n, 0))
    FormCornerTables(m, s);
  return {s->corner_class0, s->corner_class1, s->corner_sides};
}

// Whether every scored cut of a gain-ratio sweep over m listed entries (left: the
// packed class counts left of the cut after each) is bounded below the ratio r > 0,
// each cut a box of its own (PairGainRatioSweep::BlockBelow, whose corner bound
// over one cut is that cut's G - r S: the same test, in the same terms and
// order). Most of a node's columns lose to its best so far, and this tells them
// without a division or a branch a cut: the largest bound of the scored cuts
// (the largest of the same values, in any order) is tested once. The corners'
// terms are read from the node's tables where they are given (the same sums).
inline bool ListedCutsBelow(const PairGainRatioSweep &sweep, const unsigned long long *left,
                            int m, double r, const CornerTables &tables) {
  constexpr unsigned long long kLow = 0xffffffffULL;
  if (!dt_ratio_corner_bound) {
    for (int k = 0; k < m; k++) {
      const PairMasses::Corner c = sweep.CornerAt(left[k]);
      if (sweep.Scored(c.l0 + c.l1) && !sweep.BlockBelow(c, c, r)) return false;
    }
    return true;
  }
  const double q = 1.0 - r, base = sweep.parent_mass - r * sweep.n_mass;
  const double none = -std::numeric_limits<double>::infinity();
  auto bound = [&](int k) {
    const long l0 = static_cast<long>(left[k] & kLow), l1 = static_cast<long>(left[k] >> 32);
    const PairMasses::Corner c = tables.sides ? PairMasses::Corner{l0, l1, tables.class0[l0],
                                                                   tables.class1[l1],
                                                                   tables.sides[l0 + l1]}
                                              : sweep.CornerAt(l0, l1);
    const double value = base + (c.class0 + c.class1 - q * c.sides);
    return sweep.Scored(l0 + l1) ? value : none;
  };
  auto larger = [](double x, double y) { return x < y ? y : x; };
  // Two maxima, even and odd cuts: half the chain of compares.
  double even = none, odd = none;
  int k = 0;
  for (; k + 2 <= m; k += 2) {
    even = larger(even, bound(k));
    odd = larger(odd, bound(k + 1));
  }
  if (k < m) even = larger(even, bound(k));
  return larger(even, odd) < -1e-9 * sweep.n_mass;
}

// The sweep of SweepPresentRanksBy<Sweep> over m listed ranks, ascending (rank),
// with the packed class counts left of the cut after each (left); totals: the
// node's class counts. scratch (or NULL): the searched node's, whose corner
// tables the bound of the cuts reads.
template <typename Sweep>
void SweepListedRanksBy(const double *values, const int *rank, const unsigned long long *left,
                        int m, int n, const int *totals, double *cut, double *score,
                        double *floor, HeldCut *held = nullptr, RankScratch *scratch = nullptr) {
  constexpr unsigned long long kLow = 0xffffffffULL;
  if (n == 0 || m < 2) {
    *cut = 0.0;
    *score = 0.0;
    return;
  }
  Sweep sweep(n, totals, floor);
  // Under the gain ratio a column none of whose cuts can beat the floor (the
  // node's best so far) is answered as the bucket bound answers it: a score
  // below the floor, which loses to that candidate's, and the floor as it was.
  if constexpr (std::is_same_v<Sweep, PairGainRatioSweep>) {
    if (dt_listed_cuts_bounded && floor && *floor > 0.0 &&
        ListedCutsBelow(sweep, left, m, *floor,
                        scratch && dt_bucket_corner_tables
                            ? CornerTablesOf(sweep, scratch)
                            : CornerTables{nullptr, nullptr, nullptr})) {
      sweep.Finish(0.0, cut, score, floor);
      sweep.RaiseFloor(floor);
      return;
    }
  }
  const bool empty_left = sweep.EmptyLeftWins();
  double reached = floor ? *floor : -std::numeric_limits<double>::infinity();
  const double entry_floor = reached;
  const bool blocked = m > kListBlock;
  if (blocked)
    for (int k = kListBlock - 1;; k += kListBlock) {
      const int end = std::min(k, m - 1);
      reached = std::max(reached, sweep.Reach(sweep.CornerAt(left[end])));
      if (end == m - 1) break;
    }
  // The listed place after which the best cut so far lies (-1: none).
  int won = -1;
  for (int first = 0; first < m; first += kListBlock) {
    const int last = std::min(first + kListBlock, m) - 1;
    if (blocked && sweep.BlockBelow(sweep.CornerAt(left[first]), sweep.CornerAt(left[last]),
                                    std::max(reached, sweep.Reached())))
      continue;
    unsigned long long before = first > 0 ? left[first - 1] : 0;
    sweep.l0 = static_cast<long>(before & kLow);
    sweep.l1 = static_cast<long>(before >> 32);
    for (int k = first; k <= last; k++) {
      const unsigned long long h = left[k] - before;
      before = left[k];
      if (sweep.MoveWins(static_cast<int>(h & kLow), static_cast<int>(h >> 32))) won = k;
    }
  }
  double best_cut = 0.0;
  if (held && held->armed && !LosingCutUnread(sweep, floor, entry_floor)) {
    held->held = true;
    held->values = values;
    held->low = won >= 0 ? rank[won] : rank[0];
    held->high = won >= 0 ? (won + 1 < m ? rank[won + 1] : 0) : (empty_left ? 0 : rank[1]);
    held->edge = won >= 0 ? (won + 1 < m ? 0 : 1) : (empty_left ? -1 : 0);
  } else if (!LosingCutUnread(sweep, floor, entry_floor)) {
    if (won >= 0)
      best_cut = won + 1 < m ? (values[rank[won]] + values[rank[won + 1]]) * 0.5
                             : values[rank[won]] + 0.1;
    else
      best_cut = empty_left ? values[rank[0]] - 0.1 : (values[rank[0]] + values[rank[1]]) * 0.5;
  }
  sweep.Finish(best_cut, cut, score, floor);
  sweep.RaiseFloor(floor);
}

// Whether the floor of a two-class node's column sweeps (information gain: the
// best gain mass so far; gain ratio: the best ratio) is one that no cut can
// beat, reached by a cut that parts the classes. Such a cut's gain mass is the
// parent's exactly (its sides' terms cancel), and its ratio that over its split
// mass, 1 up to the rounding of either parting cut's split mass, formed here as
// the sweeps form them. A cut that leaves a side of both classes falls short of
// both by that side's mass, 2 or more (a gain mass of at most the parent's less
// 2, a ratio of at most 1 less 2 over the node's mass), far beyond the roundings.
// Under the gain ratio only a parting cut that leaves both sides their least rows
// is scored.
bool PartedBefore(int criterion, int slots, const int *totals, double floor) {
  if (criterion == kSplitInformationGain) {
    const PairMasses masses(slots, totals);
    return masses.parent_mass > 0.0 && floor >= masses.parent_mass;
  }
  if (criterion != kSplitGainRatio || !(floor > 0.0)) return false;
  const PairGainRatioSweep sweep(slots, totals, nullptr);
  if (!(sweep.parent_mass > 0.0)) return false;
  double top = -std::numeric_limits<double>::infinity();
  for (const long left : {sweep.t0, sweep.t1})
    if (sweep.Scored(left)) top = std::max(top, sweep.parent_mass / sweep.SplitMass(left));
  return top > 0.0 && floor >= top;
}

// The least floor at which PartedBefore(criterion, slots, totals, floor) holds,
// NaN where it holds at none: a floor is parted exactly where it is at least this
// (the gain ratio's test of a floor above 0 is implied by a top above 0).
double PartedFloorOf(int criterion, int slots, const int *totals) {
  const double none = std::numeric_limits<double>::quiet_NaN();
  if (criterion == kSplitInformationGain) {
    const PairMasses masses(slots, totals);
    return masses.parent_mass > 0.0 ? masses.parent_mass : none;
  }
  if (criterion != kSplitGainRatio) return none;
  const PairGainRatioSweep sweep(slots, totals, nullptr);
  if (!(sweep.parent_mass > 0.0)) return none;
  double top = -std::numeric_limits<double>::infinity();
  for (const long left : {sweep.t0, sweep.t1})
    if (sweep.Scored(left)) top = std::max(top, sweep.parent_mass / sweep.SplitMass(left));
  return top > 0.0 ? top : none;
}

// PartedBefore for the searched node of a two-class tree: its parted floor hangs
// on the node's rows and class totals alone, so it is formed once a node, at its
// first column, not at every column.
bool NodeParted(RankScratch *s, int criterion, int slots, double floor) {
  if (slots != s->parted_slots || s->totals[0] != s->parted_totals[0] ||
      s->totals[1] != s->parted_totals[1] || criterion != s->parted_criterion) {
    s->parted_floor = PartedFloorOf(criterion, slots, s->totals);
    s->parted_slots = slots;
    s->parted_totals[0] = s->totals[0];
    s->parted_totals[1] = s->totals[1];
    s->parted_criterion = criterion;
  }
  return floor >= s->parted_floor;
}

// SweepNodeCounts of the two-class entries the node's histogram of a column
// (values: the column's, `words` words of present bits) lists, in the steps of
// SweepDistinctPairsBy<Sweep>: the present ranks are listed in ascending order
// with the class counts left of the cut after each (their entries are cleared),
// and the list swept in blocks of kListBlock ranks, bounded as
// SweepPresentWordBlocks bounds its blocks: a block whose bound falls below what
// some cut (a block's last, or the floor) reaches, by far more than the
// roundings, holds no best cut and is passed over; the others are swept cut by
// cut in order, the same best cut, first among equals. The winning entry's cut is
// formed from the next rank listed. Where the node holds fewer than two values
// the sweep's own answer (cut 0, score 0, floor kept) is given. floor: as
// SweepPresentWordBlocks's. rows: the node's listed rows (n: their counts summed).
template <typename Sweep>
void SweepPresentRanksBy(const GrowContext &g, const double *values, int words, int rows, int n,
                         double *cut, double *score, double *floor) {
  RankScratch *s = g.scratch;
  unsigned long long *present = s->present;
  unsigned long long *histogram = s->pair_histogram;
  // The listed ranks and the class counts left of the cut after each; the rows'
  // keys are not in use on this road and hold one entry per row, a bound on the
  // ranks present.
  thread_local std::vector<int> listed;
  if (listed.size() < static_cast<size_t>(words) * 64 + 6)
    listed.resize(static_cast<size_t>(words) * 64 + 6);
  int *rank = listed.data();
  unsigned long long *left = s->keys;
  const int m = ListPresentRanks(present, words, rows, rank);
  unsigned long long sum = 0;
  for (int k = 0; k < m; k++) {
    sum += histogram[rank[k]];
    histogram[rank[k]] = 0;
    left[k] = sum;
  }
  SweepListedRanksBy<Sweep>(values, rank, left, m, n, s->totals, cut, score, floor, g.held, s);
}

// A two-class node of at most this many rows may list a column's ranks by sorting
// them (ListFewRowRanks) instead of walking the words of present ranks.
constexpr int kSortedRows = 40;

// The ranks of the n (at most kSortedRows) listed rows of a node in one column
// (rank: the column's, U values; NaN rows at rank U are left out) in the list of
// SweepPresentRanksBy: ascending, each once (rank), with the packed class counts
// left of the cut after each (left, from the rows' pair); their number. A row's
// place in rank order is the number of smaller keys (rank and list position, all
// different), counted eight rows at a time without a branch: cheaper than
// walking many words of present ranks for a few rows. The ranks are read from
// narrow (the column's 16-bit ranks) where it is given.
__attribute__((target_clones("arch=x86-64-v3", "default"))) int ListFewRowRanks(
    const int *__restrict rank, const unsigned short *__restrict narrow,
    const int *__restrict instance, const unsigned long long *__restrict pair, int n, int U,
    int *__restrict listed, unsigned long long *__restrict left) {
  typedef int Eight __attribute__((vector_size(32)));
  alignas(32) int keys[kSortedRows];
  alignas(32) int place[kSortedRows];
  int sorted[kSortedRows];
  const int padded = n <= 16 ? 16 : (n + 7) & ~7;
  if (narrow)
    for (int i = 0; i < n; i++) keys[i] = narrow[instance[i]] << 6 | i;
  else
    for (int i = 0; i < n; i++) keys[i] = rank[instance[i]] << 6 | i;
  for (int i = n; i < padded; i++) keys[i] = std::numeric_limits<int>::max();
  if (padded == 16) {
    // Both blocks counted in one loop: one exit a node, not one a block.
    Eight first, second, below_first = {}, below_second = {};
    std::memcpy(&first, keys, sizeof first);
    std::memcpy(&second, keys + 8, sizeof second);
    for (int k = 0; k < n; k++) {
      below_first -= first > keys[k];
      below_second -= second > keys[k];
    }
    std::memcpy(place, &below_first, sizeof below_first);
    std::memcpy(place + 8, &below_second, sizeof below_second);
  } else {
    for (int b = 0; b < padded; b += 8) {
      Eight mine, below = {};
      std::memcpy(&mine, keys + b, sizeof mine);
      for (int k = 0; k < n; k++) below -= mine > keys[k];
      std::memcpy(place + b, &below, sizeof below);
    }
  }
  for (int i = 0; i < n; i++) sorted[place[i]] = keys[i];
  int end = n;
  while (end > 0 && (sorted[end - 1] >> 6) >= U) end--;
  unsigned long long sum = 0;
  int m = 0;
  // Every row is written at its rank's place, which moves on after the rank's last
  // row: no branch a row.
  for (int k = 0; k + 1 < end; k++) {
    const int r = sorted[k] >> 6;
    sum += pair[sorted[k] & 63];
    listed[m] = r;
    left[m] = sum;
    m += (sorted[k + 1] >> 6) != r;
  }
  if (end > 0) {
    sum += pair[sorted[end - 1] & 63];
    listed[m] = sorted[end - 1] >> 6;
    left[m++] = sum;
  }
  return m;
}

#if defined(__x86_64__)
// ListFewRowRanks in 512-bit lanes: each row's place counted sixteen rows at a
// time, the keys scattered to their places at once (all places differ), and the
// sorted rows' counts summed eight at a time in lanes and the sums of each
// rank's last row stored with their ranks by compression. Integer sums in the
// same order: the same list.
__attribute__((target("avx512f,avx512vl,avx512dq"))) int ListFewRowRanksInLanes(
    const int *__restrict rank, const unsigned short *__restrict narrow,
    const int *__restrict instance, const unsigned long long *__restrict pair, int n, int U,
    int *__restrict listed, unsigned long long *__restrict left) {
  constexpr int kRoom = (kSortedRows + 15) & ~15;
  alignas(64) int keys[kRoom];
  // Room for a block of eight past the last sorted key, read but not listed.
  alignas(64) int sorted[kRoom + 16];
  if (narrow)
    for (int i = 0; i < n; i++) keys[i] = narrow[instance[i]] << 6 | i;
  else
    for (int i = 0; i < n; i++) keys[i] = rank[instance[i]] << 6 | i;
  const int blocks = (n + 15) >> 4;
  for (int i = n; i < blocks << 4; i++) keys[i] = std::numeric_limits<int>::max();
  const __m512i one = _mm512_set1_epi32(1);
  __m512i mine[3], below[3];
  for (int b = 0; b < 3; b++) {
    mine[b] = b < blocks ? _mm512_load_si512(keys + 16 * b) : _mm512_setzero_si512();
    below[b] = _mm512_setzero_si512();
  }
  // One loop for every block: one exit a node, not one a block.
  if (blocks == 1) {
    for (int k = 0; k < n; k++) {
      const __m512i key = _mm512_set1_epi32(keys[k]);
      below[0] = _mm512_mask_add_epi32(below[0], _mm512_cmpgt_epi32_mask(mine[0], key), below[0], one);
    }
  } else if (blocks == 2) {
    for (int k = 0; k < n; k++) {
      const __m512i key = _mm512_set1_epi32(keys[k]);
      below[0] = _mm512_mask_add_epi32(below[0], _mm512_cmpgt_epi32_mask(mine[0], key), below[0], one);
      below[1] = _mm512_mask_add_epi32(below[1], _mm512_cmpgt_epi32_mask(mine[1], key), below[1], one);
    }
  } else {
    for (int k = 0; k < n; k++) {
      const __m512i key = _mm512_set1_epi32(keys[k]);
      below[0] = _mm512_mask_add_epi32(below[0], _mm512_cmpgt_epi32_mask(mine[0], key), below[0], one);
      below[1] = _mm512_mask_add_epi32(below[1], _mm512_cmpgt_epi32_mask(mine[1], key), below[1], one);
      below[2] = _mm512_mask_add_epi32(below[2], _mm512_cmpgt_epi32_mask(mine[2], key), below[2], one);
    }
  }
  for (int b = 0; b < blocks; b++) {
    const int lanes = std::min(16, n - 16 * b);
    const __mmask16 rows = static_cast<__mmask16>((1u << lanes) - 1u);
    _mm512_mask_i32scatter_epi32(sorted, rows, below[b], mine[b], 4);
  }
  int end = n;
  while (end > 0 && (sorted[end - 1] >> 6) >= U) end--;
  // The keys after the last listed one hold no rank (-1): that row's rank is
  // listed, and the lanes past it read set keys.
  _mm512_storeu_si512(sorted + end, _mm512_set1_epi32(-1));
  const __m256i low = _mm256_set1_epi32(63);
  const __m512i zero = _mm512_setzero_si512();
  __m512i carry = zero;
  int m = 0;
  for (int k = 0; k < end; k += 8) {
    const __mmask8 rows = static_cast<__mmask8>(end - k >= 8 ? 0xffu : (1u << (end - k)) - 1u);
    const __m256i key = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(sorted + k));
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(sorted + k + 1));
    const __m256i r = _mm256_srai_epi32(key, 6), r_next = _mm256_srai_epi32(next, 6);
    __m512i sum = _mm512_mask_i32gather_epi64(zero, rows, _mm256_and_si256(key, low), pair, 8);
    sum = _mm512_add_epi64(sum, _mm512_mask_alignr_epi64(zero, 0xff, sum, zero, 7));
    sum = _mm512_add_epi64(sum, _mm512_mask_alignr_epi64(zero, 0xff, sum, zero, 6));
    sum = _mm512_add_epi64(sum, _mm512_mask_alignr_epi64(zero, 0xff, sum, zero, 4));
    sum = _mm512_add_epi64(sum, carry);
    carry = _mm512_mask_permutexvar_epi64(zero, 0xff, _mm512_set1_epi64(7), sum);
    const __mmask8 last = _mm256_mask_cmpneq_epi32_mask(rows, r, r_next);
    _mm512_mask_compressstoreu_epi64(left + m, last, sum);
    _mm256_mask_compressstoreu_epi32(listed + m, last, r);
    m += __builtin_popcount(last);
  }
  return m;
}

// Adds to below[b] the number of the n keys below each of mine[b]'s, for the
// first kBlocks blocks.
template <int kBlocks>
__attribute__((target("avx2"))) inline void CountPlacesAvx2(const int *keys, int n,
                                                            const __m256i *mine, __m256i *below) {
  for (int k = 0; k < n; k++) {
    const __m256i key = _mm256_set1_epi32(keys[k]);
#pragma GCC unroll 4
    for (int b = 0; b < kBlocks; b++)
      below[b] = _mm256_sub_epi32(below[b], _mm256_cmpgt_epi32(mine[b], key));
  }
}

// ListFewRowRanks for at most 32 rows in 256-bit lanes: the places counted
// eight rows at a time as there, packed to a byte a row, and each place's row
// picked out of them by a compare, not stored at its place and read back: the
// reads of the sorted rows then wait on no store whose address waits on a
// place. Integer sums in the same order: the same list.
__attribute__((target("avx2,bmi"))) int ListFewRowRanksPicked(
    const int *__restrict rank, const unsigned short *__restrict narrow,
    const int *__restrict instance, const unsigned long long *__restrict pair, int n, int U,
    int *__restrict listed, unsigned long long *__restrict left) {
  alignas(32) int keys[32];
  if (narrow)
    for (int i = 0; i < n; i++) keys[i] = narrow[instance[i]] << 6 | i;
  else
    for (int i = 0; i < n; i++) keys[i] = rank[instance[i]] << 6 | i;
  const int blocks = (n + 7) >> 3;
  for (int i = n; i < blocks << 3; i++) keys[i] = std::numeric_limits<int>::max();
  const __m256i top = _mm256_set1_epi32(std::numeric_limits<int>::max());
  __m256i mine[4], below[4];
  for (int b = 0; b < 4; b++) {
    mine[b] = b < blocks ? _mm256_load_si256(reinterpret_cast<const __m256i *>(keys + 8 * b))
                         : top;
    // A block past the rows is given a place no row has.
    below[b] = b < blocks ? _mm256_setzero_si256() : _mm256_set1_epi32(32);
  }
  // One loop for every block: one exit a node, not one a block.
  if (blocks == 1)
    CountPlacesAvx2<1>(keys, n, mine, below);
  else if (blocks == 2)
    CountPlacesAvx2<2>(keys, n, mine, below);
  else if (blocks == 3)
    CountPlacesAvx2<3>(keys, n, mine, below);
  else
    CountPlacesAvx2<4>(keys, n, mine, below);
  // The NaN rows (rank U) are the last places; the padding lanes count too.
  const __m256i nan = _mm256_set1_epi32((U << 6) - 1);
  int nan_rows = 0;
  for (int b = 0; b < 4; b++)
    nan_rows += __builtin_popcount(static_cast<unsigned>(
        _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(mine[b], nan)))));
  const int end = n - (nan_rows - (32 - n));
  // Each row's place in a byte, rows in order (the packs work within 128-bit
  // halves; the permutes put the halves back in order).
  const __m256i low = _mm256_permute4x64_epi64(_mm256_packs_epi32(below[0], below[1]), 0xd8);
  const __m256i high = _mm256_permute4x64_epi64(_mm256_packs_epi32(below[2], below[3]), 0xd8);
  const __m256i places = _mm256_permute4x64_epi64(_mm256_packs_epi16(low, high), 0xd8);
  __m256i place = _mm256_setzero_si256();
  const __m256i one = _mm256_set1_epi8(1);
  unsigned long long sum = 0;
  int m = -1, previous = -1;
  for (int p = 0; p < end; p++) {
    const unsigned rows =
        static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(places, place)));
    place = _mm256_add_epi8(place, one);
    const int i = static_cast<int>(_tzcnt_u32(rows));
    const int r = keys[i] >> 6;
    sum += pair[i];
    m += r != previous;
    previous = r;
    listed[m] = r;
    left[m] = sum;
  }
  return m + 1;
}

// Whether the processor runs ListFewRowRanksPicked.
bool FewRowPicksRun() {
  static const bool run = (__builtin_cpu_init(), __builtin_cpu_supports("avx2") &&
                                                      __builtin_cpu_supports("bmi"));
  return run;
}

// Whether the processor runs ListFewRowRanksInLanes.
bool FewRowLanesRun() {
  static const bool run = (__builtin_cpu_init(), __builtin_cpu_supports("avx512f") &&
                                                      __builtin_cpu_supports("avx512vl") &&
                                                      __builtin_cpu_supports("avx512dq"));
  return run;
}
#endif

// Whether a node of n rows sorts a column's ranks by ListFewRowRanksPicked: at
// most 32 rows, dt_few_rows_picked, the processor's 256-bit lanes, and not the
// 512-bit road.
inline bool FewRowsPicked(int n) {
#if defined(__x86_64__)
  return dt_few_rows_picked && n <= 32 && !(dt_few_rows_in_lanes && FewRowLanesRun()) &&
         FewRowPicksRun();
#else
  (void)n;
  return false;
#endif
}

// A node of at most this many rows sorts a column's ranks in 512-bit lanes
// wherever the picked road would (dt_few_rows_lanes_listed): counting each row's
// place in one or two blocks of sixteen lanes costs less than gathering the rows'
// counts per rank and walking the words of present bits.
constexpr int kLanesListedRows = 32;

// Whether a node of n rows sorts a column's ranks by ListFewRowRanksInLanes where
// the picked road would (fewer than four rows a word of ranks), rather than only
// where the row-by-row sort would.
inline bool FewRowsListedInLanes(int n) {
#if defined(__x86_64__)
  return dt_few_rows_lanes_listed && n <= kLanesListedRows && dt_few_rows_in_lanes &&
         FewRowLanesRun();
#else
  (void)n;
  return false;
#endif
}

// ListFewRowRanks, in lanes where the processor has them and dt_few_rows_in_lanes
// (in 512-bit lanes, else by picked places where FewRowsPicked).
inline int ListFewRowRanksOf(const int *rank, const unsigned short *narrow, const int *instance,
                             const unsigned long long *pair, int n, int U, int *listed,
                             unsigned long long *left) {
#if defined(__x86_64__)
  if (dt_few_rows_in_lanes && FewRowLanesRun())
    return ListFewRowRanksInLanes(rank, narrow, instance, pair, n, U, listed, left);
  if (FewRowsPicked(n))
    return ListFewRowRanksPicked(rank, narrow, instance, pair, n, U, listed, left);
#endif
  return ListFewRowRanks(rank, narrow, instance, pair, n, U, listed, left);
}

// GatherPairRanks marking each rank's byte of `touched` instead of its present
// bit, with sums where they are given (else SumPairWords forms them after); the
// ranks read as Rank (unsigned or, from an index's narrow_rank, unsigned short).
template <typename Rank>
inline __attribute__((always_inline)) void GatherTouchedPairRanksOf(
    const Rank *__restrict ranks, const int *__restrict instance,
    const unsigned long long *__restrict pair, int n, unsigned long long *__restrict pairs,
    unsigned char *__restrict touched, unsigned long long *__restrict sums) {
  if (sums) {
#pragma GCC unroll 4
    for (int i = 0; i < n; i++) {
      const unsigned r = ranks[instance[i]];
      const unsigned long long k = pair[i];
      pairs[r] += k;
      touched[r] = 0x80;
      sums[r >> 6] += k;
    }
    return;
  }
  int i = 0;
  // As SumRankBucketsReadFirst: eight rows' ranks read before their counts are
  // added, the stores kept from the reads' schedule.
  if (dt_touched_ranks_read_first) {
    for (; i + 8 <= n; i += 8) {
      unsigned r[8];
#pragma GCC unroll 8
      for (int k = 0; k < 8; k++) r[k] = ranks[instance[i + k]];
      asm volatile("" ::: "memory");
#pragma GCC unroll 8
      for (int k = 0; k < 8; k++) {
        pairs[r[k]] += pair[i + k];
        touched[r[k]] = 0x80;
      }
    }
  }
#pragma GCC unroll 4
  for (; i < n; i++) {
    const unsigned r = ranks[instance[i]];
    pairs[r] += pair[i];
    touched[r] = 0x80;
  }
}

__attribute__((target_clones("arch=x86-64-v3", "default"))) void GatherTouchedPairRanks(
    const int *__restrict rank, const int *__restrict instance,
    const unsigned long long *__restrict pair, int n, unsigned long long *__restrict pairs,
    unsigned char *__restrict touched, unsigned long long *__restrict sums) {
  GatherTouchedPairRanksOf(reinterpret_cast<const unsigned *>(rank), instance, pair, n, pairs,
                           touched, sums);
}

// GatherTouchedPairRanks over a column's 16-bit ranks: the same counts and marks.
__attribute__((target_clones("arch=x86-64-v3", "default"))) void GatherTouchedNarrowPairRanks(
    const unsigned short *__restrict rank, const int *__restrict instance,
    const unsigned long long *__restrict pair, int n, unsigned long long *__restrict pairs,
    unsigned char *__restrict touched, unsigned long long *__restrict sums) {
  GatherTouchedPairRanksOf(rank, instance, pair, n, pairs, touched, sums);
}

// The sums of the packed histogram's entries of every 64 ranks, `words` words:
// the word sums of GatherTouchedPairRanks (the same integer sums), cheaper than
// a sum a row where the node's rows are many per word.
__attribute__((target_clones("arch=x86-64-v3", "default"))) void SumPairWords(
    const unsigned long long *__restrict pairs, int words, unsigned long long *__restrict sums) {
  for (int w = 0; w < words; w++) {
    const unsigned long long *word = pairs + (static_cast<long>(w) << 6);
    unsigned long long sum = 0;
#pragma GCC unroll 16
    for (int k = 0; k < 64; k++) sum += word[k];
    sums[w] = sum;
  }
}

// The present bits of 64 ranks from their bytes (0 or 0x80), which are cleared.
inline unsigned long long TakeTouchedWord(unsigned char *bytes) {
  unsigned long long bits = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
#pragma GCC unroll 4
  for (int q = 0; q < 4; q++) {
    __m128i *at = reinterpret_cast<__m128i *>(bytes + 16 * q);
    bits |= static_cast<unsigned long long>(
                static_cast<unsigned>(_mm_movemask_epi8(_mm_loadu_si128(at))))
            << (16 * q);
    _mm_storeu_si128(at, zero);
  }
#else
  for (int k = 0; k < 64; k++) {
    bits |= static_cast<unsigned long long>(bytes[k] >> 7) << k;
    bytes[k] = 0;
  }
#endif
  return bits;
}

// The per-block tables of the blocked sweeps over words of ranks: per block its
// last word, the class counts left of its last cut, and that cut's corner, which
// is also the first corner of the next block's box (the first block's starts at
// the empty left side): corner[b] and corner[b + 1] bound block b.
struct BlockTables {
  int *last_word;
  unsigned long long *ends;
  PairMasses::Corner *corner;
};

// The calling thread's BlockTables for `words` words, reached through plain
// thread-local words (no vector's guard a column), grown on demand.
BlockTables TakeBlockTables(int words) {
  thread_local int room = 0;
  thread_local BlockTables tables;
  if (words + 1 > room) {
    thread_local std::vector<int> last_word;
    thread_local std::vector<unsigned long long> ends;
    thread_local std::vector<PairMasses::Corner> corner;
    room = words + 1;
    last_word.resize(static_cast<size_t>(room));
    ends.resize(static_cast<size_t>(room));
    corner.resize(static_cast<size_t>(room) + 1);
    tables = {last_word.data(), ends.data(), corner.data()};
  }
  return tables;
}

// The corners of `blocks` blocks ending at ends (BlockTables), the first block's
// box starting at the class counts `start`, and the most that the blocks' last
// cuts reach.
template <typename Sweep>
double BlockCorners(const Sweep &sweep, unsigned long long start, const unsigned long long *ends,
                    int blocks, PairMasses::Corner *corner) {
  double reached = -std::numeric_limits<double>::infinity();
  corner[0] = sweep.CornerAt(start);
  for (int b = 0; b < blocks; b++) {
    corner[b + 1] = sweep.CornerAt(ends[b]);
    reached = std::max(reached, sweep.Reach(corner[b + 1]));
  }
  return reached;
}

// The bucket sums of SumRankBuckets with the ranks of eight rows read before
// their sums are added to: a row's rank is then never read after an earlier
// row's sum is stored, which the processor's reads learn to wait on where two
// rows' buckets meet (few buckets, as at nodes of a few rows). Integer sums: the
// same words.
template <typename Rank>
inline __attribute__((always_inline)) void SumRankBucketsReadFirst(
    const Rank *__restrict ranks, const int *__restrict instance,
    const unsigned long long *__restrict pair, int n, int shift,
    unsigned long long *__restrict sums) {
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    unsigned bucket[8];
#pragma GCC unroll 8
    for (int k = 0; k < 8; k++) bucket[k] = static_cast<unsigned>(ranks[instance[i + k]]) >> shift;
    // Kept from scheduling the stores among the reads.
    asm volatile("" ::: "memory");
#pragma GCC unroll 8
    for (int k = 0; k < 8; k++) sums[bucket[k]] += pair[i + k];
  }
  for (; i < n; i++) sums[static_cast<unsigned>(ranks[instance[i]]) >> shift] += pair[i];
}

// Adds the pair of each of the n listed rows of a two-class node to the sum of the
// bucket of 2^shift ranks that holds its rank in one column.
__attribute__((target_clones("arch=x86-64-v3", "default"))) void SumRankBuckets(
    const int *__restrict rank, const int *__restrict instance,
    const unsigned long long *__restrict pair, int n, int shift,
    unsigned long long *__restrict sums) {
  const unsigned *ranks = reinterpret_cast<const unsigned *>(rank);
  if (dt_bucket_ranks_read_first)
    return SumRankBucketsReadFirst(ranks, instance, pair, n, shift, sums);
#pragma GCC unroll 4
  for (int i = 0; i < n; i++) sums[ranks[instance[i]] >> shift] += pair[i];
}

// SumRankBuckets over a column's 16-bit ranks (an index's narrow_rank).
__attribute__((target_clones("arch=x86-64-v3", "default"))) void SumNarrowRankBuckets(
    const unsigned short *__restrict ranks, const int *__restrict instance,
    const unsigned long long *__restrict pair, int n, int shift,
    unsigned long long *__restrict sums) {
  if (dt_bucket_ranks_read_first)
    return SumRankBucketsReadFirst(ranks, instance, pair, n, shift, sums);
#pragma GCC unroll 4
  for (int i = 0; i < n; i++) sums[static_cast<unsigned>(ranks[instance[i]]) >> shift] += pair[i];
}

// The buckets of BucketsBelowFloor over a node of n rows and a column of U values
// hold 2^shift ranks each: about kWordBoundBlock of the node's rows a bucket
// (kWordBoundFewBlock below kBlockedRows rows, kWordBoundFinerBlock where
// dt_bucket_few_rows_finer; kWordBoundRatioBlock from kBlockedRows rows on under
// the gain ratio where dt_ratio_buckets_finer), that is the largest shift (at most
// 24) with n 2^shift at most U times those rows.
int BucketShift(int n, int U, bool ratio) {
  const unsigned long block =
      ratio && dt_ratio_buckets_finer ? kWordBoundRatioBlock : kWordBoundBlock;
  const unsigned long rows = n >= kBlockedRows         ? block
                             : dt_bucket_few_rows_finer ? kWordBoundFinerBlock
                                                        : kWordBoundFewBlock;
  const unsigned long most = static_cast<unsigned long>(U) * rows;
  const unsigned long node = static_cast<unsigned long>(n);
  if (most < 2 * node) return 0;
  // Without a division: the shift that gives n the top bit of `most`, or one less.
  int shift = __builtin_clzl(node) - __builtin_clzl(most);
  shift -= (node << shift) > most;
  return std::min(24, shift);
}

// The bucket sums a split node keeps for its larger child, which forms its own as
// these less its smaller sibling's, summing the sibling's rows instead of its
// own. A node opens a frame when it first sums a column's buckets, and keeps it
// while its larger child grows where the children's rows are exactly its own (no
// row of neither side); the frames nest as the nodes do, each thread's in one
// stack of words that only grows.
struct BucketFrame {
  size_t words;   // where its sums start in BucketFrames::words
  size_t places;  // where its columns' places start in BucketFrames::places
  size_t rows;    // where the smaller child's rows start in words: pairs, then instances
  int n;          // the node's listed rows, which set its buckets' size
  int n_small;    // the smaller child's listed rows (-1: not kept)
  int parent;     // the frame kept for this frame's node by its parent (-1: none)
};

struct BucketFrames {
  std::vector<unsigned long long> words;
  std::vector<long> places;  // per frame and column: where its sums start (-1: none)
  std::vector<BucketFrame> frames;
  size_t top = 0;  // words in use
};
thread_local BucketFrames bucket_frames;

// A thread keeps at most this many words of bucket sums (2 MB: a node holds about
// a word per four of its rows a column, so a node of a thousand rows keeps some
// five hundred columns); columns beyond them are summed in the tree's scratch and
// not kept.
constexpr size_t kKeptBucketWords = size_t{1} << 18;

// Opens the searched node's frame of bucket sums: no column summed yet.
void OpenBucketFrame(const GrowContext &g, int n) {
  BucketFrames &f = bucket_frames;
  const int columns = g.columns->n_columns;
  g.scratch->frame = static_cast<int>(f.frames.size());
  f.frames.push_back({f.top, f.places.size(), 0, n, -1, g.scratch->parent_frame});
  f.places.resize(f.places.size() + columns, -1);
}

// Closes every frame from `frame` on (the node's own and any above it).
void CloseBucketFrames(int frame) {
  BucketFrames &f = bucket_frames;
  if (frame < 0 || frame >= static_cast<int>(f.frames.size())) return;
  f.top = f.frames[frame].words;
  f.places.resize(f.frames[frame].places);
  f.frames.resize(static_cast<size_t>(frame));
}

// Grows the stack's words to hold `words` more at its top (moves its words).
__attribute__((noinline)) void GrowFrameWords(BucketFrames &f, size_t words) {
  f.words.resize(std::max(2 * f.words.size(), f.top + words));
}

// Room for `words` more words at the top of the thread's stack `f`: taken at
// every column a node bounds, so only the rare growth is a call.
inline __attribute__((always_inline)) unsigned long long *TakeFrameWords(BucketFrames &f,
                                                                         size_t words) {
  if (__builtin_expect(f.top + words > f.words.size(), 0)) GrowFrameWords(f, words);
  unsigned long long *at = f.words.data() + f.top;
  f.top += words;
  return at;
}

// Keeps a split node's frame for its larger child: the smaller side's rows (their
// pairs negated, in list order, in room for all the node's rows and one more,
// then their instances) are stored after its sums.
void KeepBucketFrame(const GrowContext &g, int frame, const int *list, int n, int small,
                     const CutSide &at) {
  const RankScratch *s = g.scratch;
  BucketFrames &f = bucket_frames;
  const size_t rows = f.top;
  unsigned long long *pair = TakeFrameWords(f, static_cast<size_t>(n) + 1 + (n + 2) / 2);
  int *instance = reinterpret_cast<int *>(pair + n + 1);
  // Every row is written, the next row's place moving on after the small side's.
  int m = 0;
  for (int i = 0; i < n; i++) {
    pair[m] = 0 - s->node_pair[i];
    instance[m] = s->node_instance[i];
    m += at.Of(list[i]) == small;
  }
  f.top = rows + static_cast<size_t>(n) + 1 + (m + 2) / 2;
  f.frames[frame].rows = rows;
  f.frames[frame].n_small = m;
}

// The sums of `buckets` buckets merged 2^d at a time, d > 0 (the last bucket of
// whatever is left), into merged, which may be buckets itself: each merged word
// is written after the words it sums were read, and no later one reads it.
void MergeBucketSums(const unsigned long long *buckets, int n_buckets, int d,
                     unsigned long long *merged) {
  const int whole = n_buckets >> d;
  if (d == 1) {
    for (int k = 0; k < whole; k++) merged[k] = buckets[2 * k] + buckets[2 * k + 1];
  } else {
    for (int k = 0; k < whole; k++) {
      unsigned long long sum = 0;
      for (int q = k << d; q < (k + 1) << d; q++) sum += buckets[q];
      merged[k] = sum;
    }
  }
  if (whole << d < n_buckets) {
    unsigned long long sum = 0;
    for (int q = whole << d; q < n_buckets; q++) sum += buckets[q];
    merged[whole] = sum;
  }
}

// The sums of `buckets` buckets merged 2^d at a time into merged. A child's
// buckets are mostly its parent's or twice theirs (one shift more for half the
// rows).
void MergeBuckets(const unsigned long long *__restrict buckets, int n_buckets, int d,
                  unsigned long long *__restrict merged) {
  if (d == 0)
    std::copy(buckets, buckets + n_buckets, merged);
  else
    MergeBucketSums(buckets, n_buckets, d, merged);
}

// MergeBuckets over the buckets' own words: the merged sums take the first words.
void MergeBucketsInPlace(unsigned long long *buckets, int n_buckets, int d) {
  if (d > 0) MergeBucketSums(buckets, n_buckets, d, buckets);
}

// The sums of the column's buckets (2^shift ranks each) over the searched node's
// n listed rows into *sums: its parent's frame's sums, merged into its own
// buckets, less its sibling's rows (their negated pairs added: the packed sums
// wrap and come back to the same words), where the parent kept them and that
// reads fewer rows (true); where the parent did not sum the column, an older
// frame's up the line of larger children, less every smaller side split off
// that line since, on the same terms (true); else its own rows' (the tree's
// scratch is zero already). Where place_kept is given (dt_bucket_sums_in_place:
// the node keeps its sums in its frame, *sums the last words taken, at the
// column's place *place_kept), sums formed from a frame's are formed in that frame's
// words, which become the node's (*sums and place move there, the words taken
// are given back): only the node's line reads them after it (the frame is kept
// for its larger child alone), and the frame no longer holds the column, so none
// reads them as its. No copy of the frame's sums, and no fresh words.
bool FormBucketSums(const GrowContext &g, int j, const int *rank, const unsigned short *narrow,
                    int U, int n, int shift, unsigned long long **sums_at, long *place_kept) {
  const RankScratch *s = g.scratch;
  BucketFrames &f = bucket_frames;
  unsigned long long *sums = *sums_at;
  // The nearest frame up the line of kept frames that holds the column, where its
  // sums and the rows that left that line since read fewer words than the node's
  // own rows: the rows left only at kept splits, each frame's smaller side.
  int rows = 0;
  for (int a = s->parent_frame; a >= 0; a = f.frames[a].parent) {
    const BucketFrame &p = f.frames[a];
    rows += p.n_small;
    if (rows >= n) break;
    const long kept_place = f.places[p.places + j];
    if (kept_place < 0) {
      if (!dt_bucket_sums_from_ancestors) break;
      continue;
    }
    const int parent_shift = BucketShift(p.n, U, g.criterion == kSplitGainRatio);
    const int parent_buckets = (U >> parent_shift) + 1;
    if (parent_shift > shift || rows + parent_buckets >= n) break;
    if (place_kept) {
      // The words taken for the node start at its place: the stack's top again.
      f.top = static_cast<size_t>(*place_kept);
      *place_kept = kept_place;
      f.places[p.places + j] = -1;
      sums = f.words.data() + kept_place;
      *sums_at = sums;
      MergeBucketsInPlace(sums, parent_buckets, shift - parent_shift);
    } else {
      MergeBuckets(f.words.data() + kept_place, parent_buckets, shift - parent_shift, sums);
    }
    for (int b = s->parent_frame;; b = f.frames[b].parent) {
      const BucketFrame &kept = f.frames[b];
      const unsigned long long *pair = f.words.data() + kept.rows;
      const int *instance = reinterpret_cast<const int *>(pair + kept.n + 1);
      if (narrow)
        SumNarrowRankBuckets(narrow, instance, pair, kept.n_small, shift, sums);
      else
        SumRankBuckets(rank, instance, pair, kept.n_small, shift, sums);
      if (b == a) break;
    }
    return true;
  }
  if (sums != s->bucket_sums) std::fill(sums, sums + (U >> shift) + 1, 0ULL);
  if (narrow)
    SumNarrowRankBuckets(narrow, s->node_instance, s->node_pair, n, shift, sums);
  else
    SumRankBuckets(rank, s->node_instance, s->node_pair, n, shift, sums);
  return false;
}

// FormBucketSums into the node's frame, which keeps them for its children, where
// the frame has room for the column's buckets; else into the scratch.
inline __attribute__((always_inline)) bool FormNodeBucketSums(const GrowContext &g, int j,
                                                              const int *rank,
                                                              const unsigned short *narrow, int U,
                                                              int n, int shift, int buckets,
                                                              unsigned long long **sums) {
  RankScratch *s = g.scratch;
  *sums = s->bucket_sums;
  BucketFrames &f = bucket_frames;
  long *place_kept = nullptr;
  if (dt_bucket_sums_from_parent && f.top + buckets <= kKeptBucketWords) {
    if (s->frame < 0) OpenBucketFrame(g, n);
    const size_t place = f.top;
    *sums = TakeFrameWords(f, static_cast<size_t>(buckets));
    long *kept = &f.places[f.frames[s->frame].places + j];
    *kept = static_cast<long>(place);
    if (dt_bucket_sums_in_place) place_kept = kept;
  }
  return FormBucketSums(g, j, rank, narrow, U, n, shift, sums, place_kept);
}

// The gain-ratio bucket bound's runs of buckets bounded as one box first.
constexpr int kRatioBoundRun = 8;

// The packed class counts of kRun buckets from b on, summed as a tree.
template <int kRun>
inline __attribute__((always_inline)) unsigned long long RunSum(const unsigned long long *b) {
  static_assert(kRun == 4 || kRun == 8, "runs of four or eight buckets");
  if constexpr (kRun == 8) return RunSum<4>(b) + RunSum<4>(b + 4);
  else return (b[0] + b[1]) + (b[2] + b[3]);
}


// PairMasses::CornerAt read from the tables.
inline __attribute__((always_inline)) PairMasses::Corner TabledCornerAt(const CornerTables &t,
                                                                       long l0, long l1) {
  return {l0, l1, t.class0[l0], t.class1[l1], t.sides[l0 + l1]};
}
inline __attribute__((always_inline)) PairMasses::Corner TabledCornerAt(const CornerTables &t,
                                                                       unsigned long long packed) {
  return TabledCornerAt(t, static_cast<long>(packed & 0xffffffffULL),
                        static_cast<long>(packed >> 32));
}

// PairGainRatioSweep::ScoredBoxBelow (its BlockBelow, RatioCornerBound and
// ScoredPartBelow) with the corners and the mixed corners' sides read from the
// tables: the same terms in the same order.
inline __attribute__((always_inline)) bool TabledRatioBlockBelow(const PairGainRatioSweep &sweep,
                                                                 const CornerTables &t,
                                                                 const PairMasses::Corner &a,
                                                                 const PairMasses::Corner &z,
                                                                 double r) {
  if (!dt_ratio_corner_bound) return sweep.BlockBelow(a, z, r);
  auto sides = [&](double terms) { return (1.0 - r) * terms; };
  auto larger = [](double x, double y) { return x < y ? y : x; };
  return r > 0.0 &&
         sweep.parent_mass - r * sweep.n_mass +
                 larger(larger(a.class0 + a.class1 - sides(a.sides),
                               a.class0 + z.class1 - sides(t.sides[a.l0 + z.l1])),
                        larger(z.class0 + a.class1 - sides(t.sides[z.l0 + a.l1]),
                               z.class0 + z.class1 - sides(z.sides))) <
             -1e-9 * sweep.n_mass;
}
inline __attribute__((always_inline)) bool TabledScoredBoxBelow(const PairGainRatioSweep &sweep,
                                                                const CornerTables &t,
                                                                const PairMasses::Corner &a,
                                                                const PairMasses::Corner &z,
                                                                double r) {
  const long least = sweep.least, n = sweep.n;
  const long first = a.l0 + a.l1, last = z.l0 + z.l1;
  if (first >= least && last <= n - least) return TabledRatioBlockBelow(sweep, t, a, z, r);
  if (last < least || first > n - least) return true;
  if (!(r > 0.0)) return false;
  const long lo = least, hi = n - least;
  const long a0 = std::max(a.l0, lo - z.l1), a1 = std::max(a.l1, lo - z.l0);
  const long z0 = std::min(z.l0, hi - a.l1), z1 = std::min(z.l1, hi - a.l0);
  if (a0 > z0 || a1 > z1 || a0 + a1 > hi || z0 + z1 < lo) return true;
  return TabledRatioBlockBelow(sweep, t, TabledCornerAt(t, a0, a1), TabledCornerAt(t, z0, z1), r);
}

}  // namespace

int dt_failed_runs_not_retested = 1;
int dt_gain_tail_in_registers = 1;
int dt_few_rows_in_lanes = 1;
int dt_bucket_sums_in_place = 1;
int dt_ratio_bound_rows_raised = 1;
int dt_bucket_few_rows_finer = 1;
int dt_ratio_buckets_finer = 1;
int dt_bucket_corner_tables = 1;
int dt_bucket_ranks_read_first = 1;
int dt_touched_ranks_read_first = 1;
int dt_few_rows_picked = 1;
int dt_listed_cuts_bounded = 1;
int dt_few_rows_lanes_listed = 1;

namespace {

// The bucket bounds' test of their whole runs of kRun buckets from the run `run`
// on, whose box starts at the corner `from` with the left counts `left` (sums:
// the buckets' packed class counts, `buckets` of them), in registers: each
// corner's terms and its corner value carried to the next run (the general test
// forms both corners' terms again for every box), and passed over while `below`
// holds for the largest of the box's corner values. Under the gain ratio (kRatio)
// the sides' terms are scaled by q and a box reaching more than `hi` left rows is
// not tested. Gives the first run not
// passed over, with `from` and `left` moved to its start, and whether its box
// was tested and is not below (failed); that run goes to the general test.
// With kTables the corner terms are read from the node's tables (CornerTables):
// the same sums of the same two entries, one load each.
template <int kRun, bool kRatio, bool kTables = false, typename Below>
inline __attribute__((always_inline)) int CornerRunsBelow(const double *nlogn, long n, long t0,
                                                           long t1, double q, long hi,
                                                           const unsigned long long *sums,
                                                           int buckets, int run,
                                                           PairMasses::Corner *from,
                                                           unsigned long long *left, bool *failed,
                                                           Below below,
                                                           CornerTables tables = {}) {
  constexpr unsigned long long kLow = 0xffffffffULL;
  *failed = false;
  auto larger = [](double x, double y) { return x < y ? y : x; };
  auto scaled = [&](double x) {
    if constexpr (kRatio) return q * x;
    else return x;
  };
  const double *class0_of = tables.class0, *class1_of = tables.class1, *sides_of = tables.sides;
  auto class0 = [&](long l) {
    if constexpr (kTables) return class0_of[l];
    else return nlogn[l] + nlogn[t0 - l];
  };
  auto class1 = [&](long l) {
    if constexpr (kTables) return class1_of[l];
    else return nlogn[l] + nlogn[t1 - l];
  };
  auto sides = [&](long rows) {
    if constexpr (kTables) return sides_of[rows];
    else return nlogn[rows] + nlogn[n - rows];
  };
  long a0 = from->l0, a1 = from->l1;
  double a_class0 = from->class0, a_class1 = from->class1, a_sides = from->sides;
  double a_value = a_class0 + a_class1 - scaled(a_sides);
  unsigned long long at = *left;
  // Under information gain the last run of fewer buckets is tested here too, as
  // the general test would test its whole box first.
  const bool tail = !kRatio && dt_gain_tail_in_registers;
  for (; run + kRun <= buckets || (tail && run < buckets); run += kRun) {
    unsigned long long all = at;
    if (run + kRun <= buckets) {
      all += RunSum<kRun>(sums + run);
    } else {
      for (int b = run; b < buckets; b++) all += sums[b];
    }
    const long z0 = static_cast<long>(all & kLow), z1 = static_cast<long>(all >> 32);
    const long rows = z0 + z1;
    if (kRatio && rows > hi) break;
    const double z_class0 = class0(z0), z_class1 = class1(z1);
    const double z_sides = sides(rows);
    const long mixed_a = a0 + z1, mixed_z = z0 + a1;
    const double value_a = a_class0 + z_class1 - scaled(sides(mixed_a));
    const double value_z = z_class0 + a_class1 - scaled(sides(mixed_z));
    const double z_value = z_class0 + z_class1 - scaled(z_sides);
    if (!below(larger(larger(a_value, value_a), larger(value_z, z_value)))) {
      *failed = true;
      break;
    }
    a0 = z0;
    a1 = z1;
    a_class0 = z_class0;
    a_class1 = z_class1;
    a_sides = z_sides;
    a_value = z_value;
    at = all;
  }
  *from = {a0, a1, a_class0, a_class1, a_sides};
  *left = at;
  return run;
}

// The gain-ratio bucket bound's whole runs of kRatioBoundRun buckets tested
// against the ratio r > 0 (the floor), as PairGainRatioSweep::ScoredBoxBelow
// tests them (RatioCornerBound, in the same terms and order: the same answers);
// only the boxes between the least rows of either side are tested.
inline __attribute__((always_inline)) int RatioRunsBelow(const PairGainRatioSweep &sweep,
                                                          const unsigned long long *sums,
                                                          int buckets, int run, double r,
                                                          PairMasses::Corner *from,
                                                          unsigned long long *left, bool *failed,
                                                          const CornerTables &tables) {
  *failed = false;
  if (from->l0 + from->l1 < sweep.least) return run;
  const double q = 1.0 - r, base = sweep.parent_mass - r * sweep.n_mass;
  const double margin = -1e-9 * sweep.n_mass;
  auto below = [&](double value) { return base + value < margin; };
  if (tables.sides)
    return CornerRunsBelow<kRatioBoundRun, true, true>(sweep.nlogn, sweep.n, sweep.t0, sweep.t1,
                                                       q, sweep.n - sweep.least, sums, buckets,
                                                       run, from, left, failed, below, tables);
  return CornerRunsBelow<kRatioBoundRun, true>(sweep.nlogn, sweep.n, sweep.t0, sweep.t1, q,
                                               sweep.n - sweep.least, sums, buckets, run, from,
                                               left, failed, below);
}

// The information-gain bucket bound's whole runs of four buckets tested against
// what a cut reaches (`reached`, a gain mass), as PairGainSweep::BlockBelow tests
// them (CornerGainMass, in the same terms and order: the same answers).
inline __attribute__((always_inline)) int GainRunsBelow(const PairGainSweep &sweep,
                                                         const unsigned long long *sums,
                                                         int buckets, int run,
                                                         double reached,
                                                         PairMasses::Corner *from,
                                                         unsigned long long *left,
                                                         bool *failed,
                                                         const CornerTables &tables) {
  const double limit = reached - 1e-9 * sweep.nlogn[sweep.n];
  auto below = [&](double value) { return sweep.parent_mass + value < limit; };
  if (tables.sides)
    return CornerRunsBelow<4, false, true>(sweep.nlogn, sweep.n, sweep.t0, sweep.t1, 1.0, sweep.n,
                                           sums, buckets, run, from, left, failed, below, tables);
  return CornerRunsBelow<4, false>(sweep.nlogn, sweep.n, sweep.t0, sweep.t1, 1.0, sweep.n, sums,
                                   buckets, run, from, left, failed, below);
}

// Whether no information-gain cut (Sweep PairGainSweep) or gain-ratio cut
// (PairGainRatioSweep) of a two-class node's column j (U values, `rank` its ranks,
// `narrow` the same in 16 bits or NULL) can beat the floor (a gain mass, or the
// best ratio of the node's candidates so far), shown from the class counts of the
// node's n listed rows (slots counted) per bucket of ranks (BucketShift) alone.
// Every bucket's box of left counts (from the last cut of the buckets before
// to its own last cut) is bounded as the sweeps bound their blocks. NaN rows (rank
// U) count in the last bucket: its box then reaches the corner of every row on the
// left, a looser box and as sound a bound. Where every box falls below the floor,
// no cut of the column beats it: the rows are not counted per rank, and the
// sweep's answer before any cut is given, a score below the floor (it loses to
// that candidate's, and its cut is not read) and the floor as it was. The sums
// go to the node's frame where it keeps them (the thread's cap allowing). Under
// the gain ratio the boxes are bounded over their scored cuts alone
// (ScoredBoxBelow), and only a floor above 0 is bounded against, as the blocked
// sweep bounds its blocks.
template <typename Sweep>
inline __attribute__((always_inline)) bool BucketsBelowFloor(const GrowContext &g, int j,
                                                             const int *rank,
                                                             const unsigned short *narrow, int U,
                                                             int n, int slots, double *cut,
                                                             double *score, double *floor) {
  constexpr bool kRatio = std::is_same_v<Sweep, PairGainRatioSweep>;
  if (!floor || !(*floor > (kRatio ? 0.0 : -std::numeric_limits<double>::infinity()))) return false;
  RankScratch *s = g.scratch;
  const int shift = BucketShift(n, U, kRatio);
  const int buckets = (U >> shift) + 1;
  unsigned long long *sums;
  const bool from_parent = FormNodeBucketSums(g, j, rank, narrow, U, n, shift, buckets, &sums);
  if (dt_bucket_sums_seen) dt_bucket_sums_seen(j, n, buckets, sums, from_parent);
  // The buckets' last cuts reach no further than the floor where every bucket's
  // box falls below it (a box's bound is at least what its corners reach), so the
  // floor alone is bounded against. Runs of four buckets are bounded as one box
  // first, where that box is not below each of their two halves, and where a half
  // is not below each of its buckets; the first bucket not below ends the search.
  Sweep sweep(slots, s->totals, floor);
  const double reached = *floor;
  // The information-gain runs and every box of the gain ratio read the node's
  // corner tables (none: NULL).
  const CornerTables tables =
      (kRatio || dt_gain_runs_in_registers) && dt_bucket_corner_tables
          ? CornerTablesOf(sweep, s)
          : CornerTables{nullptr, nullptr, nullptr};
  auto below = [&](const PairMasses::Corner &a, const PairMasses::Corner &z)
      __attribute__((always_inline)) {
    if constexpr (kRatio) {
      if (tables.sides) return TabledScoredBoxBelow(sweep, tables, a, z, reached);
      return sweep.ScoredBoxBelow(a, z, reached);
    } else {
      return sweep.BlockBelow(a, z, reached);
    }
  };
  auto corner_at = [&](unsigned long long packed) __attribute__((always_inline)) {
    if constexpr (kRatio)
      if (tables.sides) return TabledCornerAt(tables, packed);
    return sweep.CornerAt(packed);
  };
  // Whether the box from corner a to corner z, holding two buckets whose first
  // ends at the left counts `first` and whose second at `last`, is below, or
  // each of its buckets.
  auto halves_below = [&](const PairMasses::Corner &a, unsigned long long first,
                          unsigned long long last, const PairMasses::Corner &z)
                          __attribute__((always_inline)) {
    if (below(a, z)) return true;
    if (last == first) return false;
    const PairMasses::Corner middle = corner_at(first);
    return below(a, middle) && below(middle, z);
  };
  auto sum_at = [&](int b) { return b < buckets ? sums[b] : 0ULL; };
  PairMasses::Corner from = sweep.CornerAt(0, 0);
  unsigned long long left = 0;
  bool passed = true;
  // Under the gain ratio most columns lose by far: runs of kRun buckets are
  // bounded as one box before their runs of four.
  constexpr int kRun = kRatio ? kRatioBoundRun : 4;
  const bool in_registers = kRatio && dt_ratio_runs_in_registers && dt_ratio_corner_bound;
  const bool gain_in_registers = !kRatio && dt_gain_runs_in_registers;
  for (int run = 0; run < buckets && passed; run += kRun) {
    // Whether the run's box is known not to be below.
    bool failed = false;
    if constexpr (kRatio) {
      if (in_registers) {
        run = RatioRunsBelow(sweep, sums, buckets, run, reached, &from, &left, &failed, tables);
        if (run >= buckets) break;
      }
    } else if (gain_in_registers) {
      run = GainRunsBelow(sweep, sums, buckets, run, reached, &from, &left, &failed, tables);
      if (run >= buckets) break;
    }
    // A run of four buckets whose box the loop above found not below is not
    // tested again: its halves are.
    const bool four_failed = !kRatio && failed && dt_failed_runs_not_retested;
    const int end = std::min(run + kRun, buckets);
    if constexpr (kRun > 4) {
      unsigned long long all = left;
      for (int b = run; b < end && !failed; b++) all += sums[b];
      const PairMasses::Corner to = failed ? from : corner_at(all);
      if (!failed && below(from, to)) {
        from = to;
        left = all;
        continue;
      }
    }
    for (int b = run; b < end && passed; b += 4) {
      const unsigned long long one = left + sums[b], two = one + sum_at(b + 1),
                               three = two + sum_at(b + 2), four = three + sum_at(b + 3);
      const PairMasses::Corner to = corner_at(four);
      if ((four_failed && b == run) || !below(from, to)) {
        if (four == two) {
          passed = halves_below(from, one, two, to);
        } else {
          const PairMasses::Corner middle = corner_at(two);
          passed = halves_below(from, one, two, middle) && halves_below(middle, three, four, to);
        }
      }
      from = to;
      left = four;
    }
  }
  if (sums == s->bucket_sums) std::fill(sums, sums + buckets, 0ULL);
  if (!passed) return false;
  sweep.Finish(0.0, cut, score, floor);
  sweep.RaiseFloor(floor);
  return true;
}

// SweepPresentRanksBy<Sweep> (PairGainSweep or PairGainRatioSweep) over a node
// holding many values, its ranks marked in s->touched (GatherTouchedPairRanks; the
// present bits of the words the node touches are formed here), in blocks of whole
// words of ranks holding more than kCutBlock rows (the last block may hold fewer),
// whose class counts s->word_sums holds per word (cleared here). Over a block's
// cuts, whose left counts lie in the box between its first and last cut's, the
// gain mass is at most its largest value at the box's corners
// (PairMasses::CornerGainMass). A block whose bound falls below what some cut
// reaches (the blocks' last cuts are scored first), by far more than the
// roundings (Sweep::BlockBelow), holds no best cut and its ranks are only
// cleared; the others are swept cut by cut in order: the same best cut, first
// among equals. floor (or NULL): the sweep's floor (a gain mass or the best
// ratio of the node's candidates so far); blocks bounded below it are passed
// over too, and where every cut of the column lies below it the score given is
// only some score below it, which loses to that candidate's. It is raised to
// this column's best where that is higher.
template <typename Sweep>
void SweepPresentWordBlocks(const GrowContext &g, const double *values, int words, int n,
                            double *cut, double *score, double *floor) {
  RankScratch *s = g.scratch;
  unsigned long long *present = s->present, *pairs = s->pair_histogram, *sums = s->word_sums;
  constexpr unsigned long long kLow = 0xffffffffULL;
  const BlockTables t = TakeBlockTables(words);
  int *last_word = t.last_word;
  unsigned long long *ends = t.ends;
  PairMasses::Corner *corner = t.corner;
  const int blocks =
      FormPackedBlocks(sums, words, kCutBlock, last_word, ends, [&](int w) {
        present[w] = TakeTouchedWord(s->touched + (static_cast<long>(w) << 6));
      });
  const int first = NextPresentRank(present, words, 0);
  const int second = first < 0 ? -1 : NextPresentRank(present, words, first + 1);
  if (second < 0) {
    if (first >= 0) {
      pairs[first] = 0;
      present[first >> 6] = 0;
      sums[first >> 6] = 0;
    }
    *cut = 0.0;
    *score = 0.0;
    return;
  }
  Sweep sweep(n, s->totals, floor);
  const bool empty_left = sweep.EmptyLeftWins();
  double reached = floor ? *floor : -std::numeric_limits<double>::infinity();
  const double entry_floor = reached;
  // The first block's box starts at its first cut, where the sweep's first cut
  // leaves the left side empty.
  reached = std::max(reached, BlockCorners(sweep, pairs[first], ends, blocks, corner));
  // The rank after which the best cut so far lies (-1: none); its cut is formed
  // once, from the next rank present, when the walk is done.
  int won = -1;
  unsigned long long from = 0;
  int w = 0;
  // The first word of the run of passed blocks before w (-1: none), cleared at once,
  // each word whole: a store per rank takes a branch per rank that follows no pattern.
  int passed = -1;
  for (int b = 0; b < blocks; b++) {
    // Runs of kBoundRun blocks are bounded as one first (their cuts' left counts lie
    // in the box between the run's first and last corner): most are passed over.
    if (b % kBoundRun == 0 && b + 1 < blocks) {
      const int end = std::min(b + kBoundRun, blocks) - 1;
      if (sweep.BlockBelow(corner[b], corner[end + 1], std::max(reached, sweep.Reached()))) {
        if (passed < 0) passed = w;
        w = last_word[end] + 1;
        from = ends[end];
        b = end;
        continue;
      }
    }
    if (sweep.BlockBelow(corner[b], corner[b + 1], std::max(reached, sweep.Reached()))) {
      if (passed < 0) passed = w;
    } else {
      if (passed >= 0) ClearPackedWords(pairs, present, sums, passed, w - 1, 0, false);
      passed = -1;
      sweep.l0 = static_cast<long>(from & kLow);
      sweep.l1 = static_cast<long>(from >> 32);
      TakePresentPairs(present, w, last_word[b] + 1, pairs, [&](int r, int h0, int h1) {
        if (sweep.MoveWins(h0, h1)) won = r;
      });
      std::fill(sums + w, sums + last_word[b] + 1, 0ULL);
    }
    w = last_word[b] + 1;
    from = ends[b];
  }
  if (passed >= 0) ClearPackedWords(pairs, present, sums, passed, words - 1, 0, false);
  double best_cut = 0.0;
  if (!LosingCutUnread(sweep, floor, entry_floor)) {
    if (won >= 0) {
      const int next = NextPresentRank(present, words, won + 1);
      best_cut = next >= 0 ? (values[won] + values[next]) * 0.5 : values[won] + 0.1;
    } else {
      best_cut = empty_left ? values[first] - 0.1 : (values[first] + values[second]) * 0.5;
    }
  }
  std::fill(present, present + words, 0ULL);
  sweep.Finish(best_cut, cut, score, floor);
  sweep.RaiseFloor(floor);
}

// The gain ratio of a two-class node's drawn cut with left0, left1 rows of each
// class at most the cut: the one cut SweepCountsBy<kSplitGainRatio> scores with
// random_cut, in its terms and order (a side below GainRatioMinimumSide, the
// empty side among them, scores -kNoSplitScore), without its setting up.
inline __attribute__((always_inline)) double DrawnCutGainRatioOf(const PairMasses &masses,
                                                                  long least, int slots,
                                                                  long left0, long left1) {
  const long n_left = left0 + left1, n_right = slots - n_left;
  double best = -kNoSplitScore;
  if (n_left >= least && n_right >= least) {
    const double split_mass = masses.nlogn[slots] - masses.nlogn[n_left] - masses.nlogn[n_right];
    const double ratio = masses.GainMass(left0, left1) / split_mass;
    if (ratio > best) best = ratio;
  }
  return best;
}

inline __attribute__((always_inline)) double DrawnCutGainRatio(int slots, const int *totals,
                                                                long left0, long left1) {
  return DrawnCutGainRatioOf(PairMasses(slots, totals), GainRatioMinimumSide(slots, 2), slots,
                             left0, left1);
}

// The packed class counts pair[i] of the n rows whose rank[i] lies below `below`,
// summed: the left side of a drawn cut of rank `below`. Integer sums, so in any
// order the same.
unsigned long long PairsBelowScalar(const int *rank, const unsigned long long *pair, int n,
                                    int below) {
  unsigned long long sum = 0;
  for (int i = 0; i < n; i++)
    sum += pair[i] & (0ULL - static_cast<unsigned long long>(rank[i] < below));
  return sum;
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) unsigned long long PairsBelowAvx2(const int *rank,
                                                                  const unsigned long long *pair,
                                                                  int n, int below) {
  const __m256i bound = _mm256_set1_epi64x(below);
  __m256i sum = _mm256_setzero_si256();
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256i r =
        _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i *>(rank + i)));
    const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(pair + i));
    sum = _mm256_add_epi64(sum, _mm256_and_si256(_mm256_cmpgt_epi64(bound, r), p));
  }
  const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
  return static_cast<unsigned long long>(_mm_cvtsi128_si64(half)) +
         static_cast<unsigned long long>(_mm_extract_epi64(half, 1)) +
         PairsBelowScalar(rank + i, pair + i, n - i, below);
}
#endif

#if defined(__x86_64__)
// The 512-bit steps below take the masked forms with every lane set: the plain
// ones' unused source reads as uninitialized to g++ 12.
constexpr __mmask16 kAllLanes16 = 0xffff;

// PairsBelow sixteen rows a step: the ranks compared in 32 bits, each half's pairs
// added under its half of the mask.
__attribute__((target("avx512f"))) unsigned long long PairsBelowAvx512(
    const int *rank, const unsigned long long *pair, int n, int below) {
  const __m512i bound = _mm512_set1_epi32(below);
  __m512i sum0 = _mm512_setzero_si512(), sum1 = _mm512_setzero_si512();
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    const __mmask16 m = _mm512_cmplt_epi32_mask(_mm512_loadu_si512(rank + i), bound);
    sum0 = _mm512_mask_add_epi64(sum0, static_cast<__mmask8>(m), sum0,
                                 _mm512_loadu_si512(pair + i));
    sum1 = _mm512_mask_add_epi64(sum1, static_cast<__mmask8>(m >> 8), sum1,
                                 _mm512_loadu_si512(pair + i + 8));
  }
  alignas(64) unsigned long long lanes[8];
  _mm512_store_si512(lanes, _mm512_add_epi64(sum0, sum1));
  unsigned long long sum = 0;
  for (int k = 0; k < 8; k++) sum += lanes[k];
  return sum + PairsBelowScalar(rank + i, pair + i, n - i, below);
}

// The lowest of U and lo's lanes into *l, the highest of -1 and hi's into *h.
__attribute__((target("avx512f"))) inline void LowAndHighOfLanes(__m512i lo, __m512i hi, int U,
                                                                 int *l, int *h) {
  alignas(64) int lows[16], highs[16];
  _mm512_store_si512(lows, lo);
  _mm512_store_si512(highs, hi);
  *l = U;
  *h = -1;
  for (int k = 0; k < 16; k++) {
    *l = std::min(*l, lows[k]);
    *h = std::max(*h, highs[k]);
  }
}

// The rows from i on that the lanes of KeepRanksAvx512 or KeepRanksAvx2 left, one
// by one, into kept and the extremes l and h the lanes found; both into *low and
// *high.
template <bool Narrow>
inline void KeepLastRanks(const void *column, const int *instance, int i, int n, int U, int *kept,
                          int l, int h, int *low, int *high) {
  for (; i < n; i++) {
    const int r = Narrow ? static_cast<const unsigned short *>(column)[instance[i]]
                         : static_cast<const int *>(column)[instance[i]];
    kept[i] = r;
    l = std::min(l, r);
    h = std::max(h, r == U ? -1 : r);
  }
  *low = l;
  *high = h;
}

// The rows' ranks of a column gathered into kept[0 .. n) with RankExtremes's
// extremes, sixteen rows a step. Narrow: the 16-bit ranks, each read as the low
// half of a 32-bit word whose high half belongs to the next row or the next
// column (never past the block: the caller gives the last column the 32-bit ranks).
template <bool Narrow>
__attribute__((target("avx512f"))) void KeepRanksAvx512(const void *column, const int *instance,
                                                        int n, int U, int *kept, int *low,
                                                        int *high) {
  const __m512i nan = _mm512_set1_epi32(U), none = _mm512_set1_epi32(-1);
  const __m512i zero = _mm512_setzero_si512(), low_half = _mm512_set1_epi32(0xffff);
  __m512i lo = nan, hi = none;
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m512i at = _mm512_loadu_si512(instance + i);
    __m512i r;
    if (Narrow)
      r = _mm512_and_si512(_mm512_mask_i32gather_epi32(zero, kAllLanes16, at, column, 2),
                           low_half);
    else
      r = _mm512_mask_i32gather_epi32(zero, kAllLanes16, at, column, 4);
    _mm512_storeu_si512(kept + i, r);
    lo = _mm512_mask_min_epi32(lo, kAllLanes16, lo, r);
    // U (NaN) turned to -1.
    hi = _mm512_mask_max_epi32(hi, kAllLanes16, hi,
                               _mm512_mask_mov_epi32(r, _mm512_cmpeq_epi32_mask(r, nan), none));
  }
  int l, h;
  LowAndHighOfLanes(lo, hi, U, &l, &h);
  KeepLastRanks<Narrow>(column, instance, i, n, U, kept, l, h, low, high);
}
#endif

#if defined(__x86_64__)
// Per 32-bit lane the 16-bit rank at its index (the low six bits) among the 64 from
// `from` on.
__attribute__((target("avx512f,avx512bw"))) inline __m512i PickNearRanks(const unsigned short *from,
                                                                         __m512i past) {
  // The even 16-bit lanes: each 32-bit lane's low half, which holds its index.
  constexpr __mmask32 kLowHalves = 0x55555555u;
  return _mm512_maskz_permutex2var_epi16(kLowHalves, _mm512_loadu_si512(from), past,
                                         _mm512_loadu_si512(from + 32));
}

// KeepRanksAvx512<true> for rows listed close together, as a node's rows mostly are
// where the training set holds similar rows side by side: a block of sixteen rows
// whose instances lie at most 255 past its first reads the column's 16-bit ranks
// from there as two, four or eight whole vectors and picks its rows' ranks by
// permutes (vpermt2w takes an index's low six bits), where a gather would read
// sixteen scattered words; other blocks are gathered. The last block is a masked
// step. `room`: the ranks readable from `column` on. The same ranks and extremes.
__attribute__((target("avx512f,avx512bw"))) void KeepNearRanksAvx512(const unsigned short *column,
                                                                     long room, const int *instance,
                                                                     int n, int U, int *kept,
                                                                     int *low, int *high) {
  const __m512i nan = _mm512_set1_epi32(U), none = _mm512_set1_epi32(-1);
  const __m512i zero = _mm512_setzero_si512(), low_half = _mm512_set1_epi32(0xffff);
  const __m512i two_vectors = _mm512_set1_epi32(64), four_vectors = _mm512_set1_epi32(128);
  const __m512i eight_vectors = _mm512_set1_epi32(256);
  __m512i lo = nan, hi = none;
  for (int i = 0; i < n; i += 16) {
    const __mmask16 lanes = n - i >= 16 ? kAllLanes16 : static_cast<__mmask16>((1u << (n - i)) - 1);
    const long first = instance[i];
    const __m512i base = _mm512_set1_epi32(static_cast<int>(first));
    // A lane past the rows reads as the first row.
    const __m512i at = _mm512_mask_loadu_epi32(base, lanes, instance + i);
    const __m512i past = _mm512_sub_epi32(at, base);
    const unsigned short *from = column + first;
    __m512i r;
    if (_mm512_cmplt_epu32_mask(past, two_vectors) == kAllLanes16 && first + 64 <= room) {
      r = PickNearRanks(from, past);
    } else if (_mm512_cmplt_epu32_mask(past, four_vectors) == kAllLanes16 && first + 128 <= room) {
      r = _mm512_mask_blend_epi32(_mm512_test_epi32_mask(past, two_vectors),
                                  PickNearRanks(from, past), PickNearRanks(from + 64, past));
    } else if (_mm512_cmplt_epu32_mask(past, eight_vectors) == kAllLanes16 && first + 256 <= room) {
      const __mmask16 odd = _mm512_test_epi32_mask(past, two_vectors);
      const __m512i first_half =
          _mm512_mask_blend_epi32(odd, PickNearRanks(from, past), PickNearRanks(from + 64, past));
      const __m512i second_half = _mm512_mask_blend_epi32(odd, PickNearRanks(from + 128, past),
                                                          PickNearRanks(from + 192, past));
      r = _mm512_mask_blend_epi32(_mm512_test_epi32_mask(past, four_vectors), first_half,
                                  second_half);
    } else {
      r = _mm512_and_si512(_mm512_mask_i32gather_epi32(zero, lanes, at, column, 2), low_half);
    }
    _mm512_mask_storeu_epi32(kept + i, lanes, r);
    lo = _mm512_mask_min_epi32(lo, lanes, lo, r);
    // U (NaN) turned to -1.
    hi = _mm512_mask_max_epi32(hi, lanes, hi,
                               _mm512_mask_mov_epi32(r, _mm512_cmpeq_epi32_mask(r, nan), none));
  }
  int l, h;
  LowAndHighOfLanes(lo, hi, U, &l, &h);
  *low = l;
  *high = h;
}
#endif

unsigned long long PairsBelow(const int *rank, const unsigned long long *pair, int n, int below) {
#if defined(__x86_64__)
  static const bool avx512 = (__builtin_cpu_init(), __builtin_cpu_supports("avx512f"));
  if (avx512 && dt_drawn_cuts_avx512) return PairsBelowAvx512(rank, pair, n, below);
  static const bool avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
  if (avx2) return PairsBelowAvx2(rank, pair, n, below);
#endif
  return PairsBelowScalar(rank, pair, n, below);
}

// The lowest of the n ranks and the highest below U (-1: none), where U is above
// every other rank.
void RankExtremesScalar(const int *rank, int n, int U, int *low, int *high) {
  int lo = U, hi = -1;
  for (int i = 0; i < n; i++) {
    lo = std::min(lo, rank[i]);
    hi = std::max(hi, rank[i] == U ? -1 : rank[i]);
  }
  *low = lo;
  *high = hi;
}

#if defined(__x86_64__)
// The least of the eight lanes of lo into *l and the greatest of hi's into *h.
__attribute__((target("avx2"))) inline void LowAndHighOfLanesAvx2(__m256i lo, __m256i hi, int *l,
                                                                  int *h) {
  __m128i a = _mm_min_epi32(_mm256_castsi256_si128(lo), _mm256_extracti128_si256(lo, 1));
  __m128i b = _mm_max_epi32(_mm256_castsi256_si128(hi), _mm256_extracti128_si256(hi, 1));
  a = _mm_min_epi32(a, _mm_shuffle_epi32(a, 0x4e));
  b = _mm_max_epi32(b, _mm_shuffle_epi32(b, 0x4e));
  a = _mm_min_epi32(a, _mm_shuffle_epi32(a, 0xb1));
  b = _mm_max_epi32(b, _mm_shuffle_epi32(b, 0xb1));
  *l = _mm_cvtsi128_si32(a);
  *h = _mm_cvtsi128_si32(b);
}

__attribute__((target("avx2"))) void RankExtremesAvx2(const int *rank, int n, int U, int *low,
                                                      int *high) {
  const __m256i nan = _mm256_set1_epi32(U);
  __m256i lo = nan, hi = _mm256_set1_epi32(-1);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(rank + i));
    lo = _mm256_min_epi32(lo, r);
    // U (NaN) turned to -1, all bits set.
    hi = _mm256_max_epi32(hi, _mm256_or_si256(r, _mm256_cmpeq_epi32(r, nan)));
  }
  int l, h, tail_low, tail_high;
  LowAndHighOfLanesAvx2(lo, hi, &l, &h);
  RankExtremesScalar(rank + i, n - i, U, &tail_low, &tail_high);
  *low = std::min(l, tail_low);
  *high = std::max(h, tail_high);
}
#endif

void RankExtremes(const int *rank, int n, int U, int *low, int *high) {
#if defined(__x86_64__)
  static const bool avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
  if (avx2) return RankExtremesAvx2(rank, n, U, low, high);
#endif
  RankExtremesScalar(rank, n, U, low, high);
}

#if defined(__x86_64__)
// KeepRanksAvx512 eight rows a step, for processors without AVX-512 (Narrow as
// there): even where a gather is slow (Zen 3), eight rows a gather with their
// extremes taken in the same pass cost ExtraTree on scene about a third of its time
// less than reading the rows one by one and the extremes after.
template <bool Narrow>
__attribute__((target("avx2"))) void KeepRanksAvx2(const void *column, const int *instance, int n,
                                                   int U, int *kept, int *low, int *high) {
  const __m256i nan = _mm256_set1_epi32(U), low_half = _mm256_set1_epi32(0xffff);
  __m256i lo = nan, hi = _mm256_set1_epi32(-1);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i at = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(instance + i));
    const __m256i r =
        Narrow ? _mm256_and_si256(_mm256_i32gather_epi32(static_cast<const int *>(column), at, 2),
                                  low_half)
               : _mm256_i32gather_epi32(static_cast<const int *>(column), at, 4);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(kept + i), r);
    lo = _mm256_min_epi32(lo, r);
    // U (NaN) turned to -1, all bits set.
    hi = _mm256_max_epi32(hi, _mm256_or_si256(r, _mm256_cmpeq_epi32(r, nan)));
  }
  int l, h;
  LowAndHighOfLanesAvx2(lo, hi, &l, &h);
  KeepLastRanks<Narrow>(column, instance, i, n, U, kept, l, h, low, high);
}
#endif

#if defined(__x86_64__)
// The place of the first of values[from .. to) above `drawn` (a number), `to` where
// none is: upper_bound's answer over ascending values. Spans of more than 64
// values are narrowed by fifteen probes at sixteenths, each counted, the values
// between two probes then counted eight a step: the loads of a step all asked for
// at once, where a binary search waits on each in turn and guesses each branch.
__attribute__((target("avx512f"))) int CountedCutRank(const double *values, int from, int to,
                                                      double drawn) {
  while (to - from > 64) {
    const long len = to - from;
    int below = 0;
    for (int k = 1; k < 16; k++) below += values[from + len * k / 16] <= drawn;
    const int next = below == 15 ? to : static_cast<int>(from + len * (below + 1) / 16);
    if (below > 0) from = static_cast<int>(from + len * below / 16) + 1;
    to = next;
  }
  const __m512d cut = _mm512_set1_pd(drawn);
  int count = from;
  for (int i = from; i < to; i += 8) {
    const __mmask8 lanes = to - i >= 8 ? 0xff : static_cast<__mmask8>((1u << (to - i)) - 1);
    const __m512d v = _mm512_maskz_loadu_pd(lanes, values + i);
    count += __builtin_popcount(_mm512_mask_cmp_pd_mask(lanes, v, cut, _CMP_LE_OQ));
  }
  return count;
}
#endif

// Room for a node's ranks of one column, one a row, kept by the thread from call
// to call.
int *KeptRankRoom(int n) {
  thread_local std::vector<int> room;
  if (room.size() < static_cast<size_t>(n)) room.resize(static_cast<size_t>(n));
  return room.data();
}

// Below this many rows a node's drawn cut is placed among its rows by comparing
// each row's value with it, above by finding the cut's rank among the column's
// values once (a search whose branches follow no pattern).
constexpr int kDrawnCutRankedRows = 48;

// The cut of RankBestCut with random_cut, without listing the node's values: the
// sweep scores the one cut it draws between the node's extremes, so the rows are
// read for their extreme ranks, the cut drawn, and read again for the class counts
// at most the cut and above it, which the sweep gets as two values' entries (zero
// counts included, so the extremes lead and end the list) with the drawn cut: the
// same draw, counts, cut and score. The node is not weighted. Two classes under
// the gain ratio score the one cut directly (DrawnCutGainRatio). It starts on a
// 64-byte line: where its loops fall against the processor's 32-byte fetch
// windows then no longer moves with the code placed before it (a shift of 32
// bytes cost ExtraTree on scene about a tenth of its time at the same
// instructions).
__attribute__((aligned(64))) void RandomCutByCounts(const GrowContext &g, int j, int n,
                                                    int slots, double *cut, double *score,
                                                    double *mass_floor) {
  const DTColumns *c = g.columns;
  const int U = c->n_distinct[j];
  const int *rank = c->rank + static_cast<long>(j) * c->n;
  const double *values = c->values + c->first_value[j];
  RankScratch *s = g.scratch;
  const int C = g.n_classes;
  const int *instance = s->node_instance, *label = s->node_label, *count = s->node_count;
  // Two classes keep the rows' ranks from the first read for the second, which
  // then reads them in order, four rows a step where the processor can.
  int *kept = dt_drawn_ranks_kept && C == 2 ? KeptRankRoom(n) : nullptr;
  int low = U, high = -1;
#if defined(__x86_64__)
  static const bool avx512 = (__builtin_cpu_init(), __builtin_cpu_supports("avx512f"));
  static const bool avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
#else
  constexpr bool avx512 = false;
#endif
  if (kept && avx512 && dt_drawn_cuts_avx512) {
#if defined(__x86_64__)
    // A gather of 16-bit ranks reads a 32-bit word a row, two bytes past the last
    // row: the last column reads its 32-bit ranks.
    static const bool avx512bw = (__builtin_cpu_init(), __builtin_cpu_supports("avx512bw"));
    if (c->narrow_rank && dt_narrow_ranks_read && j + 1 < c->n_columns &&
        dt_drawn_near_ranks_permuted && avx512bw)
      KeepNearRanksAvx512(c->narrow_rank + static_cast<long>(j) * c->n,
                          static_cast<long>(c->n_columns - j) * c->n, instance, n, U, kept, &low,
                          &high);
    else if (c->narrow_rank && dt_narrow_ranks_read && j + 1 < c->n_columns)
      KeepRanksAvx512<true>(c->narrow_rank + static_cast<long>(j) * c->n, instance, n, U, kept,
                            &low, &high);
    else
      KeepRanksAvx512<false>(rank, instance, n, U, kept, &low, &high);
#endif
#if defined(__x86_64__)
  } else if (kept && avx2 && dt_drawn_ranks_gathered_avx2) {
    // As above, the last column's 16-bit ranks would read past the block.
    if (c->narrow_rank && dt_narrow_ranks_read && j + 1 < c->n_columns)
      KeepRanksAvx2<true>(c->narrow_rank + static_cast<long>(j) * c->n, instance, n, U, kept, &low,
                          &high);
    else
      KeepRanksAvx2<false>(rank, instance, n, U, kept, &low, &high);
#endif
  } else if (kept) {
    // The column's 16-bit ranks, where there, span half the lines.
    if (c->narrow_rank && dt_narrow_ranks_read) {
      const unsigned short *narrow = c->narrow_rank + static_cast<long>(j) * c->n;
      for (int i = 0; i < n; i++) kept[i] = narrow[instance[i]];
    } else {
      for (int i = 0; i < n; i++) kept[i] = rank[instance[i]];
    }
    RankExtremes(kept, n, U, &low, &high);
  } else {
    for (int i = 0; i < n; i++) {
      const int r = rank[instance[i]];
      if (r == U) continue;
      low = std::min(low, r);
      high = std::max(high, r);
    }
  }
  if (slots == 0 || high <= low) {
    *cut = 0.0;
    *score = g.criterion == kSplitGini ? kNoSplitScore : 0.0;
    return;
  }
  const bool by_values = dt_drawn_cut_direct && C == 2 && n < kDrawnCutRankedRows;
  const bool counted = dt_drawn_cut_rank_counted && avx512;
  if (kept && by_values) {
    // The few rows' values are read once the cut is drawn: asked for beside the
    // extremes' values, so that both waits fall together.
    for (int i = 0; i < n; i++) __builtin_prefetch(values + kept[i]);
  } else if (kept && counted && n >= kDrawnCutRankedRows) {
    // CountedCutRank's first probes, asked for beside the extremes' values.
    const long len = high + 1 - low;
    if (len > 64)
      for (int k = 1; k < 16; k++) __builtin_prefetch(values + low + len * k / 16);
  } else if (kept && n >= kDrawnCutRankedRows) {
    // The search's first three steps read about these places whatever the cut:
    // asked for beside the extremes' values rather than one after another (on a
    // set whose values outgrow the cache, each a miss).
    const int len = high + 1 - low;
    for (int k = 1; k < 8; k++) __builtin_prefetch(values + low + static_cast<long>(len) * k / 8);
  }
  const double lo = values[low], hi = values[high];
  const double drawn = DrawRandomCut(lo, hi);
  // The node's ranks below r_cut hold values at most the cut: none for a NaN cut.
  // A few rows compare their values instead.
  int r_cut = 0;
  if (!by_values && !std::isnan(drawn)) {
#if defined(__x86_64__)
    if (counted)
      r_cut = CountedCutRank(values, low, high + 1, drawn);
    else
#endif
      r_cut = static_cast<int>(std::upper_bound(values + low, values + high + 1, drawn) - values);
  }
  // The rows' sides follow no pattern: they are counted without a branch on them.
  if (C == 2) {
    // Both classes summed in one word (the first in the low 32 bits).
    const unsigned long long *pair = s->node_pair;
    unsigned long long left = 0, all = 0;
    const bool direct = dt_drawn_cut_direct && g.criterion == kSplitGainRatio;
    if (kept && by_values) {
      for (int i = 0; i < n; i++) {
        const int r = kept[i];
        if (r == U) continue;
        all += pair[i];
        left += pair[i] & (0ULL - static_cast<unsigned long long>(values[r] <= drawn));
      }
    } else if (kept) {
      // The NaN rows (rank U) lie above every cut; the sweep alone reads `all`.
      left = PairsBelow(kept, pair, n, r_cut);
      if (!direct) all = PairsBelow(kept, pair, n, U);
    } else if (by_values) {
      // A value at most the cut is a rank below r_cut: the same rows.
      for (int i = 0; i < n; i++) {
        const int r = rank[instance[i]];
        if (r == U) continue;
        all += pair[i];
        left += pair[i] & (0ULL - static_cast<unsigned long long>(values[r] <= drawn));
      }
    } else {
      for (int i = 0; i < n; i++) {
        const int r = rank[instance[i]];
        if (r == U) continue;
        all += pair[i];
        left += pair[i] & (0ULL - static_cast<unsigned long long>(r < r_cut));
      }
    }
    const int left_0 = static_cast<int>(left & 0xffffffffULL);
    const int left_1 = static_cast<int>(left >> 32);
    if (direct) {
      *cut = drawn;
      *score = DrawnCutGainRatio(slots, s->totals, left_0, left_1);
      return;
    }
    const int all_0 = static_cast<int>(all & 0xffffffffULL), all_1 = static_cast<int>(all >> 32);
    PairEntry *pairs = s->pairs;
    pairs[0] = {lo, {left_0, left_1}};
    pairs[1] = {hi, {all_0 - left_0, all_1 - left_1}};
    SweepCounts(pairs, 2, s->totals, slots, C, g.criterion, true, cut, score, mass_floor, &drawn);
    return;
  }
  int *sides = s->totals + C;  // the scratch holds 2 C totals: here the left side's
  std::fill(sides, sides + C, 0);
  int numbers[16];
  thread_local std::vector<int> wide;
  if (C > 16) wide.assign(static_cast<size_t>(C), 0);
  int *in_numbers = C > 16 ? wide.data() : numbers;
  std::fill(in_numbers, in_numbers + C, 0);
  for (int i = 0; i < n; i++) {
    const int r = rank[instance[i]];
    if (r == U) continue;
    in_numbers[label[i]] += count[i];
    sides[label[i]] += count[i] & -static_cast<int>(r < r_cut);
  }
  CountEntry *entries = s->entries;
  for (int k = 0; k < C; k++) {
    entries[k] = {lo, k, sides[k]};
    entries[C + k] = {hi, k, in_numbers[k] - sides[k]};
  }
  SweepCounts(entries, 2 * C, s->totals, slots, C, g.criterion, true, cut, score, mass_floor,
              &drawn);
}

long FirstSlot(const DTColumns *c, int j);

// A cut drawn over a node scan's column: the node's lowest and highest value, the
// cut, the class counts of the rows at most the cut and of those holding a value
// (NaN rows aside).
struct ScannedDraw {
  double lo, hi, drawn;
  int left0, left1, all0, all1;
};

// ScannedRandomCut's draw over column j: false where the node draws nothing (no
// rows, or one value held), else the cut drawn by uniform() between the node's
// extremes and the counts at most it, in *d.
template <typename Uniform>
inline __attribute__((always_inline)) bool DrawScannedCut(const DTColumns *c,
                                                           const RankScratch *s, int j,
                                                           int slots, Uniform uniform,
                                                           ScannedDraw *d) {
  const int U = c->n_distinct[j];
  const long base = FirstSlot(c, j), nan_slot = base + U;
  const unsigned long long *present = s->slot_present;
  // A column of few values (most of a sparse set's) reads the node's ranks 0 .. U
  // (U: NaN) as one window of bits, once for both walks below; a node holding
  // none of them holds the default value alone.
  const bool windowed = U < 63;
  unsigned long long window = 0;
  if (windowed) {
    const long w = base >> 6;
    const int offset = static_cast<int>(base & 63);
    window = present[w] >> offset;
    if (offset + U > 63) window |= present[w + 1] << (64 - offset);
    window &= (2ULL << U) - 1;
    if (window == 0) return false;
  }
  // Calls visit(r) for the ranks below U the node holds, ascending.
  auto walk = [&](auto visit) {
    if (windowed) {
      for (unsigned long long bits = window & ~(1ULL << U); bits; bits &= bits - 1)
        visit(__builtin_ctzll(bits));
      return;
    }
    const long to = nan_slot - 1;
    for (long w = base >> 6; w <= to >> 6 && U > 0; w++) {
      unsigned long long bits = present[w];
      if ((w << 6) < base) bits &= ~0ULL << (base & 63);
      if (((w + 1) << 6) - 1 > to) bits &= ~0ULL >> (63 - (to & 63));
      for (; bits; bits &= bits - 1)
        visit(static_cast<int>((w << 6) + __builtin_ctzll(bits) - base));
    }
  };
  const int *histogram = s->slot_histogram + 2 * base;
  const bool nan_held = (present[nan_slot >> 6] >> (nan_slot & 63)) & 1;
  int listed0 = 0, listed1 = 0, low = -1, high = -1;
  walk([&](int r) {
    listed0 += histogram[2 * r];
    listed1 += histogram[2 * r + 1];
    if (low < 0) low = r;
    high = r;
  });
  const int dr = c->default_rank[j];
  const int nan0 = nan_held ? histogram[2 * U] : 0, nan1 = nan_held ? histogram[2 * U + 1] : 0;
  const int default0 = s->totals[0] - listed0 - nan0, default1 = s->totals[1] - listed1 - nan1;
  const bool with_default = (low >= 0 || nan_held) && dr < U && (default0 > 0 || default1 > 0);
  if (with_default) {
    low = low < 0 ? dr : std::min(low, dr);
    high = std::max(high, dr);
  }
  const double *values = c->values + c->first_value[j];
  if (slots == 0 || low < 0 || values[low] == values[high]) return false;
  d->lo = values[low];
  d->hi = values[high];
  const double drawn = d->lo + uniform() * (d->hi - d->lo);
  d->drawn = drawn;
  // The values at most the cut are the first ones: the sweep moves them left.
  int left0 = 0, left1 = 0;
  walk([&](int r) {
    if (values[r] <= drawn) {
      left0 += histogram[2 * r];
      left1 += histogram[2 * r + 1];
    }
  });
  if (with_default && values[dr] <= drawn) {
    left0 += default0;
    left1 += default1;
  }
  d->left0 = left0;
  d->left1 = left1;
  d->all0 = listed0 + (with_default ? default0 : 0);
  d->all1 = listed1 + (with_default ? default1 : 0);
  return true;
}

// ScannedBestCut's cut with random_cut over a two-class node scan, without listing
// the node's values: the draw needs only the lowest and highest value the node
// holds (its present ranks, and the default rank where the entries leave rows at
// it) and the score only the class counts at most the drawn cut, which a second
// walk of the present ranks sums. Under the gain ratio the one cut is scored
// directly (DrawnCutGainRatio); under the other criteria by the sweep of two
// entries, as RandomCutByCounts does. The same draw, cut and score (and floor); a
// node holding one value draws nothing. A forest of random cuts over a sparse set
// spends most of its time on these answers, a few hundred a node.
void ScannedRandomCut(const GrowContext &g, int j, int slots, double *cut, double *score,
                      double *mass_floor) {
  RankScratch *s = g.scratch;
  ScannedDraw d;
  if (!DrawScannedCut(g.columns, s, j, slots, [] { return RandomUniform(); }, &d)) {
    *cut = 0.0;
    *score = g.criterion == kSplitGini ? kNoSplitScore : 0.0;
    return;
  }
  if (g.criterion == kSplitGainRatio) {
    *cut = d.drawn;
    *score = DrawnCutGainRatio(slots, s->totals, d.left0, d.left1);
    return;
  }
  PairEntry *pairs = s->pairs;
  pairs[0] = {d.lo, {d.left0, d.left1}};
  pairs[1] = {d.hi, {d.all0 - d.left0, d.all1 - d.left1}};
  SweepCounts(pairs, 2, s->totals, slots, 2, g.criterion, true, cut, score, mass_floor, &d.drawn);
}

// Whether GrowNode's candidates of a node over a node scan take ScannedRandomCuts:
// two classes under the gain ratio with random cuts, unweighted, where each would
// come to ScannedRandomCut's direct ratio.
bool RandomCutsInOwnLoop(const GrowContext &g, bool weighted) {
  return dt_random_cuts_own_loop && g.random_cut && g.columns && !g.presort && !weighted &&
         g.n_classes == 2 && g.criterion == kSplitGainRatio && !g.scratch->uniform &&
         dt_scanned_random_cut;
}

// Whether the node's draws may step the tree's generator in place
// (MemberRandStepper): random_r's additive one, with no test hook drawing.
bool CutDrawsStepped() {
  const MemberRandomState *state = CurrentMemberRandomState();
  return dt_random_cuts_stepped && !random_source_override && state &&
         state->data.rand_type == 3 && state->data.rand_deg == 31 && state->data.rand_sep == 3;
}

// GrowNode's loop over the candidates where RandomCutsInOwnLoop holds: each
// candidate's ScannedRandomCut in their order, with the node's class masses
// formed once rather than per candidate and the draws taken by uniform(); the
// same draws, cuts, scores and best candidate (the first of the highest score),
// which it returns. Where a drawn cut leaves a side below the least rows,
// *one_row_ratio[k] is the ratio DrawnCutRatio gives it from the node's rows (a
// side of one row enough), from the same counts; kept by the thread until its
// next call.
template <typename Uniform>
int RandomCutsOfNode(const GrowContext &g, const int *candidates, int used, int slots,
                     CutPoint *cutpoint, const double **one_row_ratio, Uniform uniform) {
  const DTColumns *c = g.columns;
  const RankScratch *s = g.scratch;
  const int *column_of = c->column_of;
  const PairMasses masses(slots, s->totals);
  const long least = GainRatioMinimumSide(slots, 2);
  thread_local std::vector<double> ratios;
  if (ratios.size() < static_cast<size_t>(used)) ratios.resize(static_cast<size_t>(used));
  double *ratio = ratios.data();
  *one_row_ratio = ratio;
  const unsigned long long *present = s->slot_present;
  const unsigned long long totals = static_cast<unsigned long long>(s->totals[0]) |
                                    static_cast<unsigned long long>(s->totals[1]) << 32;
  const double *nlogn = masses.nlogn;
  int best = 0;
  double best_score = 0.0;
  for (int k = 0; k < used; k++) {
    cutpoint[k].feature = candidates[k];
    const int j = column_of[candidates[k]];
    double cut = 0.0, score = 0.0;
    if (c->n_distinct[j] == 2 && dt_random_cuts_two_valued) {
      // Two values (ranks 0 and 1, NaN at 2), DrawScannedCut's answer without a
      // branch but the draw's: the node's packed class counts at each rank, the
      // default rank's rows among them where the node holds it.
      const long base = FirstSlot(c, j), w = base >> 6;
      const int offset = static_cast<int>(base & 63);
      unsigned long long window = present[w] >> offset;
      if (offset > 61) window |= present[w + 1] << (64 - offset);
      const unsigned long long m0 = 0ULL - (window & 1), m1 = 0ULL - ((window >> 1) & 1),
                               m2 = 0ULL - ((window >> 2) & 1);
      unsigned long long h[3];
      std::memcpy(h, s->slot_histogram + 2 * base, sizeof h);
      const unsigned long long at0 = h[0] & m0, at1 = h[1] & m1;
      const unsigned long long held_default = totals - at0 - at1 - (h[2] & m2);
      const int dr = c->default_rank[j];
      const bool with_default = (window & 7) != 0 && dr < 2 && held_default != 0;
      const unsigned long long d0 = 0ULL - static_cast<unsigned long long>(with_default && dr == 0);
      const unsigned long long d1 = 0ULL - static_cast<unsigned long long>(with_default && dr == 1);
      const unsigned long long count0 = at0 + (held_default & d0),
                               count1 = at1 + (held_default & d1);
      const double *values = c->values + c->first_value[j];
      const double v0 = values[0], v1 = values[1];
      const bool both = ((window & 1) | (d0 & 1)) & (((window >> 1) & 1) | (d1 & 1));
      if (both && slots > 0 && v0 != v1) {
        const double drawn = v0 + uniform() * (v1 - v0);
        const unsigned long long left =
            (count0 & (0ULL - static_cast<unsigned long long>(v0 <= drawn))) +
            (count1 & (0ULL - static_cast<unsigned long long>(v1 <= drawn)));
        const long l0 = static_cast<long>(left & 0xffffffffULL), l1 = static_cast<long>(left >> 32);
        const long n_left = l0 + l1, n_right = slots - n_left;
        // DrawnCutGainRatioOf's ratio, with the least rows a side and with one.
        const double r = masses.GainMass(l0, l1) / (nlogn[slots] - nlogn[n_left] - nlogn[n_right]);
        const double kept = r > -kNoSplitScore ? r : -kNoSplitScore;
        score = n_left >= least && n_right >= least ? kept : -kNoSplitScore;
        ratio[k] = n_left >= 1 && n_right >= 1 ? kept : -kNoSplitScore;
        cut = drawn;
      }
    } else {
      ScannedDraw d;
      if (DrawScannedCut(c, s, j, slots, uniform, &d)) {
        cut = d.drawn;
        score = DrawnCutGainRatioOf(masses, least, slots, d.left0, d.left1);
        if (score <= -kNoSplitScore)
          ratio[k] = DrawnCutGainRatioOf(masses, 1, slots, d.left0, d.left1);
      }
    }
    cutpoint[k].cut = cut;
    cutpoint[k].score = score;
    if (k == 0 || score > best_score) {
      best = k;
      best_score = score;
    }
  }
  return best;
}

// The node's draws step the tree's generator in place where they may
// (CutDrawsStepped), their uniform value by products (UniformOfDrawByProduct);
// else RandomUniform's. The same values in the same order.
int ScannedRandomCuts(const GrowContext &g, const int *candidates, int used, int slots,
                      CutPoint *cutpoint, const double **one_row_ratio) {
  if (CutDrawsStepped()) {
    MemberRandStepper step;
    return RandomCutsOfNode(g, candidates, used, slots, cutpoint, one_row_ratio, [&step] {
      return UniformOfDrawByProduct(static_cast<double>(step()) - 1.0);
    });
  }
  return RandomCutsOfNode(g, candidates, used, slots, cutpoint, one_row_ratio,
                          [] { return RandomUniform(); });
}

// The best cut of column j (U values, `rank` its ranks, `narrow` the same in 16
// bits or NULL) at a two-class node of n rows (slots: n) of weight exactly 1 searched by the
// information gain, where it may beat the floor (the best score of the node's
// earlier columns), bounded first from the rows' class counts per bucket of ranks
// (BucketShift) before any rank is listed. A cut leaves the ranks up to some rank
// on the left, so its counts lie in the box of that rank's bucket, from the counts
// before the bucket to those after it; each box's corners are bounded as
// BoundedUniformGainSweep's runs bound theirs, under the same margin (runs of four
// buckets as one box first). Where every box passes, the answer is that of a
// sweep that bounds every cut below the floor: score -kNoSplitScore, which loses
// to the candidate that set the floor (its cut is not read), and the floor as it
// was. The sums are formed, and kept in the node's frame, as the unweighted bucket
// bound forms and keeps them, so a larger child forms its own from them and its
// sibling's rows.
//
// Where some boxes fail and the column's cuts fall strictly around its values
// (cuts_inside: the cut after a rank moves exactly the ranks up to it, every
// cut of the sweep is such a cut, and lo - 0.1 moves none), only the rows of the
// failing buckets are counted per rank and their cuts swept in order, each
// bounded and scored as the uniform sweep scores it. A cut that beats the floor
// lies in a failing box, so the best cut, first among equals, and its score are
// the sweep's; where none beats it the score given is at most the floor and
// loses as above. The winning cut is formed from the next value of the node,
// found among its rows. False (nothing set) where the column takes the listing.
bool UniformBucketsBestCut(const GrowContext &g, int j, const int *rank,
                           const unsigned short *narrow, int U, int n, int slots, double *cut,
                           double *score, double *floor) {
  RankScratch *s = g.scratch;
  const UniformGainTerms &terms = uniform_gain_terms;
  if (!floor || !(*floor > -std::numeric_limits<double>::infinity()) || terms.n != n || slots != n ||
      !terms.unit || g.random_cut || g.n_classes != 2 || g.criterion != kSplitInformationGain ||
      !dt_uniform_gain_bounded)
    return false;
  const int shift = BucketShift(n, U, false);
  const int buckets = (U >> shift) + 1;
  unsigned long long *sums;
  FormNodeBucketSums(g, j, rank, narrow, U, n, shift, buckets, &sums);
  const int *right_first = s->right_first;
  const GainTerm *left_terms = terms.left.data();
  const GainTerm *right0 = terms.right.data() + right_first[0];
  const GainTerm *right1 = terms.right.data() + right_first[1];
  const UnitCornerBound corner = {terms.class_mass[0].data(), terms.class_mass[1].data(),
                                  terms.sides_mass.data()};
  const double parent_entropy = terms.parent_entropy;
  BoundedGainBest kept(parent_entropy, terms.margin, n, *floor, 0.0);
  const double below = kept.below;
  constexpr unsigned long long kLow = 0xffffffffULL;
  // The box from the counts `from` to `to` (packed), whose corner `from` passed.
  auto box_below = [&](unsigned long long from, unsigned long long to) {
    const int a0 = static_cast<int>(from & kLow), a1 = static_cast<int>(from >> 32);
    const int z0 = static_cast<int>(to & kLow), z1 = static_cast<int>(to >> 32);
    return corner.Below(z0, z1, below) && corner.Below(a0, z1, below) &&
           corner.Below(z0, a1, below);
  };
  // The failing buckets, ascending, with the counts before each.
  const bool sweep = dt_uniform_gain_bucket_sweep && g.columns->cuts_inside[j];
  thread_local std::vector<int> failing;
  thread_local std::vector<unsigned long long> failing_from;
  failing.resize(static_cast<size_t>(buckets));
  failing_from.resize(static_cast<size_t>(buckets));
  int n_failing = 0;
  unsigned long long left = 0;
  const bool empty_left = corner.Below(0, 0, below);
  bool passed = empty_left;
  for (int b = 0; b < buckets && passed; b += 4) {
    const int end = std::min(b + 4, buckets);
    // Whole counts: summed in any order, the same words.
    unsigned long long run = left;
    if (end == b + 4)
      run += (sums[b] + sums[b + 1]) + (sums[b + 2] + sums[b + 3]);
    else
      for (int q = b; q < end; q++) run += sums[q];
    if (run != left && !box_below(left, run))
      for (int q = b; q < end; q++) {
        const unsigned long long next = left + sums[q];
        if (next != left && !box_below(left, next)) {
          if (!sweep) {
            passed = false;
            break;
          }
          failing[n_failing] = q;
          failing_from[n_failing++] = left;
        }
        left = next;
      }
    left = run;
  }
  if (sums == s->bucket_sums) std::fill(sums, sums + buckets, 0ULL);
  if (!passed) return false;
  if (n_failing == 0) {
    *cut = 0.0;
    *score = -kNoSplitScore;
    return true;
  }
  // The failing buckets' rows counted per rank (NaN rows, rank U, left out).
  thread_local std::vector<unsigned char> fails;
  fails.assign(static_cast<size_t>(buckets), 0);
  for (int k = 0; k < n_failing; k++) fails[failing[k]] = 1;
  unsigned long long *pairs = s->pair_histogram, *present = s->present;
  const unsigned long long *pair = s->node_pair;
  const int *instance = s->node_instance;
  for (int i = 0; i < n; i++) {
    const int r = narrow ? narrow[instance[i]] : rank[instance[i]];
    if (fails[r >> shift]) {
      pairs[r] += pair[i];
      present[r >> 6] |= 1ULL << (r & 63);
    }
  }
  pairs[U] = 0;
  present[U >> 6] &= ~(1ULL << (U & 63));
  // The sweep's cuts in the failing buckets, in order; the best's rank is kept as
  // its cut until the cut is formed.
  const double *values = g.columns->values + g.columns->first_value[j];
  const double *sums_of = s->left_sums->data(), *right_sums = s->right_sums->data();
  const double *log2_of = terms.log2_of;
  for (int k = 0; k < n_failing; k++) {
    const int first = failing[k] << shift, end = std::min((failing[k] + 1) << shift, U);
    unsigned long long at = failing_from[k];
    for (int w = first >> 6; w <= (end - 1) >> 6; w++) {
      unsigned long long mask = ~0ULL;
      if (w == first >> 6) mask &= ~0ULL << (first & 63);
      if (w == (end - 1) >> 6 && (end & 63)) mask &= (1ULL << (end & 63)) - 1;
      unsigned long long bits = present[w] & mask;
      present[w] &= ~mask;
      while (bits) {
        const int r = (w << 6) + __builtin_ctzll(bits);
        bits &= bits - 1;
        at += pairs[r];
        pairs[r] = 0;
        const int x0 = static_cast<int>(at & kLow), x1 = static_cast<int>(at >> 32);
        const GainTerm a0 = left_terms[x0], a1 = left_terms[x1];
        const GainTerm b0 = right0[x0], b1 = right1[x1];
        const double mass = (a0.mass + a1.mass) + (b0.mass + b1.mass);
        // WholeLeftPart's sum, in its order.
        double sum = 0.0;
        sum += sums_of[x0];
        sum += sums_of[x1];
        const int n_left = static_cast<int>(sum);
        if (GainMassBelow(log2_of, mass, a0.kept + a1.kept, b0.kept + b1.kept, n_left, n,
                          kept.below))
          continue;
        const double sides[4] = {sums_of[x0], sums_of[x1], right_sums[right_first[0] + x0],
                                 right_sums[right_first[1] + x1]};
        const double sc = InformationGain(n, 2, sides, sides + 2, n_left, parent_entropy);
        kept.Keep(sc, static_cast<double>(r));
      }
    }
  }
  if (kept.best > -kNoSplitScore) {
    // The cut after the winning rank: the midpoint to the node's next value, or
    // past the last.
    const int won = static_cast<int>(kept.cut);
    int next = U;
    for (int i = 0; i < n; i++) {
      const int r = narrow ? narrow[instance[i]] : rank[instance[i]];
      if (r > won && r < next) next = r;
    }
    kept.cut = next < U ? (values[won] + values[next]) * 0.5 : values[won] + 0.1;
  } else {
    kept.cut = 0.0;
  }
  kept.Report(cut, score, floor);
  return true;
}

// Best cut of one feature over the node's rows through the column index: the rows'
// ranks are counted per distinct value (few distinct values) or sorted (many),
// giving the node's values in ascending order with their class counts; the sweep
// is the one of the per-node search, so the cut and score are the same.
void RankBestCut(const GrowContext &g, int feature, int n, int slots, double *cut, double *score,
                 double *mass_floor) {
  const DTColumns *c = g.columns;
  const int j = c->column_of[feature];
  const int U = c->n_distinct[j];
  const int *rank = c->rank + static_cast<long>(j) * c->n;
  const double *values = c->values + c->first_value[j];
  RankScratch *s = g.scratch;
  // A few distinct values are counted in one pass below. Many classes over a few
  // rows: the 2 C entries would not fit the scratch.
  if (g.random_cut && dt_random_cut_counts && !s->uniform && U > 64 &&
      (g.n_classes == 2 || 2 * g.n_classes <= g.n_total)) {
    RandomCutByCounts(g, j, n, slots, cut, score, mass_floor);
    return;
  }
  const int C = g.n_classes;
  // Whether the column's two-class entries are swept as distinct values, asked
  // once: both the parted answer and the roads below hang on it.
  const bool distinct = C == 2 && DistinctGainSweep(g, j);
  // Once an earlier column's cut has parted the node's classes, a later column
  // loses to it whatever its sweep finds (it would need a strictly higher score),
  // so it is answered as the bucket bound answers a column it passes over, without
  // reading it: half the columns of a boosted tree's nodes of few rows come after
  // such a cut. Asked here for every road of a two-class column, the nodes of a
  // few rows over many values among them, which sort their ranks.
  if (distinct && mass_floor && dt_parted_nodes_end_search && dt_parted_nodes_once &&
      NodeParted(s, g.criterion, slots, *mass_floor)) {
    *cut = 0.0;
    *score = -kNoSplitScore;
    return;
  }
  // A node of one weight bounds a column of many values from bucket sums before it
  // lists them, whichever road would list them.
  if (s->uniform && C == 2 && U > 64 && dt_uniform_gain_buckets &&
      UniformBucketsBestCut(g, j, rank,
                            c->narrow_rank && dt_narrow_ranks_read
                                ? c->narrow_rank + static_cast<long>(j) * c->n
                                : nullptr,
                            U, n, slots, cut, score, mass_floor))
    return;
  const int *instance = s->node_instance, *label = s->node_label, *count = s->node_count;
  CountEntry *entries = s->entries;
  int *histogram = s->histogram;
  int m = 0;
  const long histogram_limit = static_cast<long>(dt_histogram_values_per_row) * n;
  if (U <= 64 && U <= histogram_limit) {
    // Few distinct values (binary and small ordinal features): no bitmap.
    for (int i = 0; i < n; i++) {
      const int r = rank[instance[i]];
      if (r < U) histogram[r * C + label[i]] += count[i];
    }
    if (C == 2) {
      for (int r = 0; r < U; r++) {
        int *h = histogram + 2 * r;
        if (h[0] > 0 || h[1] > 0) s->pairs[m++] = {values[r], {h[0], h[1]}};
        h[0] = h[1] = 0;
      }
      SweepNodeCounts(g, s->pairs, m, slots, cut, score, mass_floor, c->cuts_inside[j]);
      return;
    }
    for (int r = 0; r < U; r++) {
      int *h = histogram + r * C;
      for (int k = 0; k < C; k++)
        if (h[k] > 0) {
          entries[m++] = {values[r], k, h[k]};
          h[k] = 0;
        }
    }
  } else if (U <= histogram_limit) {
    unsigned long long *present = s->present;
    const int words = (U + 63) >> 6;
    // NaN rows (rank U) are counted too, without a test, in the entry and bit the
    // scratch holds past the column's ranks, and cleared from them after.
    if (C == 2) {
      unsigned long long *pairs = s->pair_histogram;
      const unsigned long long *pair = s->node_pair;
      // The parted node's answer above, asked per column on this road alone.
      if (distinct && mass_floor && dt_parted_nodes_end_search && !dt_parted_nodes_once &&
          PartedBefore(g.criterion, slots, s->totals, *mass_floor)) {
        *cut = 0.0;
        *score = -kNoSplitScore;
        return;
      }
      // The column's ranks in 16 bits where the index holds them: half the bytes.
      const unsigned short *narrow = c->narrow_rank && dt_narrow_ranks_read
                                         ? c->narrow_rank + static_cast<long>(j) * c->n
                                         : nullptr;
      // Most columns of a node of many rows cannot beat the best candidate so far:
      // their blocks are bounded from sums per word of ranks first.
      if (distinct && n >= kWordBoundRows && dt_bound_from_word_sums &&
          g.criterion == kSplitInformationGain &&
          BucketsBelowFloor<PairGainSweep>(g, j, rank, narrow, U, n, slots, cut, score, mass_floor))
        return;
      // The same under the gain ratio, against the best ratio so far, which the
      // ratio sweeps leave as their floor. (The first box holds the empty left
      // side, whose gain less ratio times split information is 0: the boxes are
      // bounded over the cuts that are scored.)
      if (distinct && n >= (dt_ratio_bound_rows_raised ? kRatioBoundRows : kWordBoundRows) &&
          dt_ratio_bound_from_word_sums && g.criterion == kSplitGainRatio &&
          BucketsBelowFloor<PairGainRatioSweep>(g, j, rank, narrow, U, n, slots, cut, score,
                                                mass_floor))
        return;
      // A few rows over many words of ranks are sorted: the same list of ranks.
      // Where their places are picked (FewRowsPicked) or counted in 512-bit lanes
      // (FewRowsListedInLanes), a sort costs less than walking a quarter of a
      // word of ranks a row.
      if (distinct && dt_sorted_few_rows && n <= kSortedRows &&
          (FewRowsPicked(n) || FewRowsListedInLanes(n)
               ? n < 4 * words
               : 6 * n * ((n + 7) >> 3) + 16 * n < 27 * words) &&
          U < (1 << 24)) {
        int listed[kSortedRows];
        const int m = ListFewRowRanksOf(rank, narrow, instance, pair, n, U, listed, s->keys);
        if (g.criterion == kSplitInformationGain)
          SweepListedRanksBy<PairGainSweep>(values, listed, s->keys, m, slots, s->totals, cut,
                                            score, mass_floor, g.held);
        else
          SweepListedRanksBy<PairGainRatioSweep>(values, listed, s->keys, m, slots, s->totals,
                                                 cut, score, mass_floor, g.held, s);
        return;
      }
      const bool blocked = distinct && n >= kBlockedRows;
      if (blocked && n >= kRowsPerSummedWord * words) {
        if (narrow)
          GatherTouchedNarrowPairRanks(narrow, instance, pair, n, pairs, s->touched, nullptr);
        else
          GatherTouchedPairRanks(rank, instance, pair, n, pairs, s->touched, nullptr);
        s->touched[U] = 0;
        pairs[U] = 0;
        SumPairWords(pairs, words, s->word_sums);
      } else if (blocked) {
        if (narrow)
          GatherTouchedNarrowPairRanks(narrow, instance, pair, n, pairs, s->touched, s->word_sums);
        else
          GatherTouchedPairRanks(rank, instance, pair, n, pairs, s->touched, s->word_sums);
        s->word_sums[U >> 6] -= pairs[U];
        s->touched[U] = 0;
      } else {
        if (narrow)
          GatherNarrowPairRanks(narrow, instance, pair, n, pairs, present, nullptr);
        else
          GatherPairRanks(rank, instance, pair, n, pairs, present, nullptr);
        present[U >> 6] &= ~(1ULL << (U & 63));
      }
      pairs[U] = 0;
      if (blocked && g.criterion == kSplitInformationGain) {
        SweepPresentWordBlocks<PairGainSweep>(g, values, words, slots, cut, score, mass_floor);
      } else if (blocked) {
        SweepPresentWordBlocks<PairGainRatioSweep>(g, values, words, slots, cut, score,
                                                   mass_floor);
      } else if (distinct && g.criterion == kSplitInformationGain) {
        SweepPresentRanksBy<PairGainSweep>(g, values, words, n, slots, cut, score, mass_floor);
      } else if (distinct) {
        SweepPresentRanksBy<PairGainRatioSweep>(g, values, words, n, slots, cut, score,
                                                mass_floor);
      } else {
        TakePresentPairs(present, 0, words, pairs, [&](int r, int h0, int h1) {
          s->pairs[m++] = {values[r], {h0, h1}};
        });
        std::fill(present, present + words, 0ULL);
        SweepNodeCounts(g, s->pairs, m, slots, cut, score, mass_floor, c->cuts_inside[j]);
      }
      return;
    }
    for (int i = 0; i < n; i++) {
      const int r = rank[instance[i]];
      histogram[static_cast<long>(r) * C + label[i]] += count[i];
      present[r >> 6] |= 1ULL << (r & 63);
    }
    std::fill(histogram + static_cast<long>(U) * C, histogram + static_cast<long>(U + 1) * C, 0);
    present[U >> 6] &= ~(1ULL << (U & 63));
    TakePresentRanks(present, words, [&](int r) {
      int *h = histogram + static_cast<long>(r) * C;
      for (int k = 0; k < C; k++)
        if (h[k] > 0) {
          entries[m++] = {values[r], k, h[k]};
          h[k] = 0;
        }
    });
  } else if (U < (1 << 16) && n < (1 << 16)) {
    // Rank and list position in 32 bits sort faster than in 64.
    unsigned *keys = reinterpret_cast<unsigned *>(s->keys);
    int k_end = 0;
    for (int i = 0; i < n; i++) {
      const int r = rank[instance[i]];
      if (r < U) keys[k_end++] = (static_cast<unsigned>(r) << 16) | static_cast<unsigned>(i);
    }
    std::sort(keys, keys + k_end);
    for (int k = 0; k < k_end; k++) {
      const int i = static_cast<int>(keys[k] & 0xffffu);
      entries[m++] = {values[keys[k] >> 16], label[i], count[i]};
    }
  } else {
    int k_end = 0;
    for (int i = 0; i < n; i++) {
      const int r = rank[instance[i]];
      if (r < U)
        s->keys[k_end++] = (static_cast<unsigned long long>(r) << 32) | static_cast<unsigned>(i);
    }
    std::sort(s->keys, s->keys + k_end);
    for (int k = 0; k < k_end; k++) {
      const int i = static_cast<int>(s->keys[k] & 0xffffffffULL);
      entries[m++] = {values[s->keys[k] >> 32], label[i], count[i]};
    }
  }
  SweepNodeCounts(g, s->entries, m, slots, cut, score, mass_floor);
}

// The first slot of column j in the node scan's histogram.
long FirstSlot(const DTColumns *c, int j) { return c->first_value[j] + j; }

// A two-class histogram's counts of one slot as one word, class 0 in the low 32
// bits (the two ints in memory order): counts are never negative, so adding or
// taking a row's pair word never carries from one class into the other.
inline unsigned long long SlotPair(const int *histogram, long slot) {
  unsigned long long pair;
  memcpy(&pair, histogram + 2 * slot, sizeof pair);
  return pair;
}
inline void SetSlotPair(int *histogram, long slot, unsigned long long pair) {
  memcpy(histogram + 2 * slot, &pair, sizeof pair);
}
inline void AddSlotPair(int *histogram, long slot, unsigned long long pair) {
  SetSlotPair(histogram, slot, SlotPair(histogram, slot) + pair);
}

// The node scan of two classes keeps its pairs' counts in words (SlotPair).
inline bool ScansPairs(const GrowContext &g) {
  return g.n_classes == 2 && dt_node_scan_pairs && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
}

// Whole words of present bits four pairs at a time in 256-bit lanes: the pairs
// equal to zero are found, and the word is their complement.
__attribute__((target("avx2"))) void FormPresentWordsAvx2(const int *histogram,
                                                         unsigned long long *present,
                                                         long first_word, long whole) {
  const __m256i zero = _mm256_setzero_si256();
  for (long w = first_word; w < whole; w++) {
    const int *at = histogram + (w << 7);
    unsigned long long empty = 0;
    for (int q = 0; q < 16; q += 2) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at + 8 * q));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at + 8 * q + 8));
      const unsigned low = static_cast<unsigned>(
          _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpeq_epi64(a, zero))));
      const unsigned high = static_cast<unsigned>(
          _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpeq_epi64(b, zero))));
      empty |= static_cast<unsigned long long>(low | (high << 4)) << (4 * q);
    }
    present[w] = ~empty;
  }
}

// A two-class node scan's present bits formed from its pairs of counts, 64 slots
// a word: a slot is held where its pair is not zero, as the scan keeps them.
void FormPresentWordsFrom(const int *histogram, unsigned long long *present, long first_word,
                          long n_slots) {
  static const bool avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
  if (dt_present_words_avx2 && avx2 && first_word < (n_slots >> 6)) {
    FormPresentWordsAvx2(histogram, present, first_word, n_slots >> 6);
    first_word = n_slots >> 6;
  }
  for (long w = first_word, first = first_word << 6; first < n_slots; w++, first += 64) {
    const int in_word = static_cast<int>(std::min(64L, n_slots - first));
    unsigned long long bits = 0;
    for (int b = 0; b < in_word; b++)
      bits |= static_cast<unsigned long long>(SlotPair(histogram, first + b) != 0) << b;
    present[w] = bits;
  }
}

// Its whole words eight pairs at a time, in 512-bit lanes.
__attribute__((target("avx512f"))) void FormPresentWordsAvx512(const int *histogram,
                                                               unsigned long long *present,
                                                               long n_slots) {
  const long whole = n_slots >> 6;
  for (long w = 0; w < whole; w++) {
    const int *at = histogram + (w << 7);
    unsigned long long bits = 0;
    for (int q = 0; q < 8; q++) {
      const __m512i pairs = _mm512_loadu_si512(at + 16 * q);
      bits |= static_cast<unsigned long long>(_mm512_test_epi64_mask(pairs, pairs)) << (8 * q);
    }
    present[w] = bits;
  }
  FormPresentWordsFrom(histogram, present, whole, n_slots);
}

// Whether the present bits are formed in 512-bit lanes (FormPresentWords): where
// the processor has them, and the scans then form the bits from the counts
// wherever they read more entries than a quarter of the slots.
bool PresentWordsInLanes() {
  static const bool avx512 = __builtin_cpu_supports("avx512f");
  return avx512 && dt_present_bits_in_lanes;
}

void FormPresentWords(const int *histogram, unsigned long long *present, long n_slots) {
  if (PresentWordsInLanes())
    FormPresentWordsAvx512(histogram, present, n_slots);
  else
    FormPresentWordsFrom(histogram, present, 0, n_slots);
}

// Per thread: the two-class node scan's pairs of counts summed per column (every
// slot of the column, NaN's too), for the histograms that hold them (keyed by
// the histogram) and for the lists waiting on the stack (keyed by their place),
// kept alongside the counts by every step that changes them. A listed column's
// bound reads its sum here rather than adding up each of its held slots, whose
// lines are mostly not in the cache. A histogram or list without sums (none
// formed, or dropped) is searched as before.
struct ColumnSums {
  struct Held {
    const int *histogram;  // NULL for a waiting list
    size_t at;             // a waiting list's place
    unsigned long long *sums;
  };
  std::vector<Held> held;
  std::vector<unsigned long long *> free;
  int n_columns = 0;
  ~ColumnSums() {
    for (Held &h : held) FREE(h.sums);
    for (unsigned long long *t : free) FREE(t);
  }
};
thread_local ColumnSums column_sums;

// Whether a node scan keeps its column sums: two classes split by the gain ratio
// at the sweep's cuts, in a tree whose nodes may search their candidates in the
// listed loop (SearchListedCandidates), the sums' one reader.
inline bool KeepsColumnSums(const GrowContext &g) {
  return dt_listed_column_sums && ScansPairs(g) && g.columns->slot_column &&
         g.criterion == kSplitGainRatio && !g.random_cut && g.scratch->direct_listed &&
         !g.scratch->two_valued && dt_listed_called_direct;
}

// A table of n_columns sums (not cleared); the tables of another number of
// columns are let go.
unsigned long long *TakeColumnSums(ColumnSums *k, int n_columns) {
  if (k->n_columns != n_columns) {
    for (ColumnSums::Held &h : k->held) FREE(h.sums);
    for (unsigned long long *t : k->free) FREE(t);
    k->held.clear();
    k->free.clear();
    k->n_columns = n_columns;
  }
  if (!k->free.empty()) {
    unsigned long long *t = k->free.back();
    k->free.pop_back();
    return t;
  }
  unsigned long long *t;
  ALLOCATE(t, n_columns);
  return t;
}

// The place among the kept sums of a histogram's (at unused) or a list's; -1
// where none are kept.
int ColumnSumsPlace(const ColumnSums *k, const int *histogram, size_t at) {
  for (int i = static_cast<int>(k->held.size()) - 1; i >= 0; i--) {
    const ColumnSums::Held &h = k->held[i];
    if (h.histogram == histogram && (histogram || h.at == at)) return i;
  }
  return -1;
}

void DropColumnSumsAt(ColumnSums *k, int place) {
  k->free.push_back(k->held[place].sums);
  k->held[place] = k->held.back();
  k->held.pop_back();
}

// Drops the sums of a histogram whose counts change without them.
void DropColumnSums(ColumnSums *k, const int *histogram) {
  const int place = ColumnSumsPlace(k, histogram, 0);
  if (place >= 0) DropColumnSumsAt(k, place);
}

// Drops the sums of the lists at `at` or above: a list pushed there, with sums
// or without, takes the place of those, which were popped.
void DropListSumsFrom(ColumnSums *k, size_t at) {
  for (int i = static_cast<int>(k->held.size()) - 1; i >= 0; i--)
    if (!k->held[i].histogram && k->held[i].at >= at) DropColumnSumsAt(k, i);
}

// Keeps `sums` (taken from k) as a histogram's or a list's, in place of any
// such.
void KeepColumnSums(ColumnSums *k, const int *histogram, size_t at, unsigned long long *sums) {
  if (histogram)
    DropColumnSums(k, histogram);
  else
    DropListSumsFrom(k, at);
  k->held.push_back({histogram, at, sums});
}

// The sums of the histogram the node scan holds now, or NULL.
const unsigned long long *NodeColumnSums(const RankScratch *s) {
  const int place = ColumnSumsPlace(&column_sums, s->slot_histogram, 0);
  return place >= 0 ? column_sums.held[place].sums : nullptr;
}

// Per thread: the index's slot_column in 16 bits, for the column sums' upkeep,
// which looks up one column an entry: half the bytes of the index's table, so
// more of its lines stay in the cache beside the histogram's. It is formed where
// a node scan forms its sums, for the index of that tree (`columns`), and only
// where the table it holds is not already that index's (every column's first
// slot and number of ranks the same: the same table).
struct NarrowSlotColumns {
  const DTColumns *columns = nullptr;
  std::vector<unsigned short> column;
  std::vector<long> first;
  std::vector<int> distinct;
};
thread_local NarrowSlotColumns narrow_slot_columns;

// The 16-bit slot_column of c, or NULL where c has more columns than 16 bits number.
const unsigned short *FormNarrowSlotColumns(const DTColumns *c) {
  NarrowSlotColumns &k = narrow_slot_columns;
  const int J = c->n_columns;
  k.columns = nullptr;
  if (!dt_narrow_slot_columns || J > 0x10000 || J <= 0) return nullptr;
  const bool same = k.first.size() == static_cast<size_t>(J) &&
                    std::equal(c->first_value, c->first_value + J, k.first.data()) &&
                    std::equal(c->n_distinct, c->n_distinct + J, k.distinct.data());
  if (!same) {
    k.first.assign(c->first_value, c->first_value + J);
    k.distinct.assign(c->n_distinct, c->n_distinct + J);
    const long n_slots = c->first_value[J - 1] + J + c->n_distinct[J - 1];
    if (k.column.size() < static_cast<size_t>(n_slots)) k.column.resize(n_slots);
    for (int j = 0; j < J; j++)
      std::fill(k.column.data() + c->first_value[j] + j,
                k.column.data() + c->first_value[j] + j + c->n_distinct[j] + 1,
                static_cast<unsigned short>(j));
  }
  k.columns = c;
  return k.column.data();
}

// The 16-bit table formed for c by the node scan of its tree, or NULL.
const unsigned short *NarrowSlotColumnsOf(const DTColumns *c) {
  return narrow_slot_columns.columns == c ? narrow_slot_columns.column.data() : nullptr;
}

// Reads the entries of the node's n gathered rows once: the class counts of every
// (column, rank) they hold.
void ScanNodeEntries(const GrowContext &g, int n) {
  const DTColumns *c = g.columns;
  RankScratch *s = g.scratch;
  const int C = g.n_classes;
  const int *entry_slot = c->entry_slot;
  int *histogram = s->slot_histogram;
  unsigned long long *present = s->slot_present;
  if (ScansPairs(g)) {
    // The column sums are counted with the entries, where they are kept.
    unsigned long long *sums = nullptr;
    const unsigned short *narrow = nullptr;
    if (KeepsColumnSums(g)) {
      sums = TakeColumnSums(&column_sums, c->n_columns);
      std::fill(sums, sums + c->n_columns, 0ULL);
      KeepColumnSums(&column_sums, histogram, 0, sums);
      narrow = FormNarrowSlotColumns(c);
    } else {
      DropColumnSums(&column_sums, histogram);
    }
    const int *slot_column = c->slot_column;
    long stored = 0;
    for (int i = 0; i < n; i++)
      stored += c->entry_start[s->node_instance[i] + 1] - c->entry_start[s->node_instance[i]];
    if (stored <= (PresentWordsInLanes() ? s->n_slots / 4 : s->n_slots)) {
      if (narrow) {
        for (int i = 0; i < n; i++) {
          const int instance = s->node_instance[i];
          const unsigned long long pair = s->node_pair[i];
          const long end = c->entry_start[instance + 1];
          for (long e = c->entry_start[instance]; e < end; e++) {
            const long slot = entry_slot[e];
            AddSlotPair(histogram, slot, pair);
            present[slot >> 6] |= 1ULL << (slot & 63);
            sums[narrow[slot]] += pair;
          }
        }
        return;
      }
      for (int i = 0; i < n; i++) {
        const int instance = s->node_instance[i];
        const unsigned long long pair = s->node_pair[i];
        const long end = c->entry_start[instance + 1];
        for (long e = c->entry_start[instance]; e < end; e++) {
          const long slot = entry_slot[e];
          AddSlotPair(histogram, slot, pair);
          present[slot >> 6] |= 1ULL << (slot & 63);
          if (sums) sums[slot_column[slot]] += pair;
        }
      }
      return;
    }
    // More entries than slots (than a quarter of them, where the bits are formed
    // in lanes), into an empty histogram: the present bits are those of its
    // slots holding counts, formed once afterwards rather than set at every entry.
    // So are the column sums, each column's run of slots added up in order (a
    // stream over fewer slots than the entries, and no column looked up), where
    // the node scan's slots are all the index's.
    const int J = c->n_columns;
    if (sums && dt_scan_sums_by_runs &&
        s->n_slots == c->first_value[J - 1] + J + c->n_distinct[J - 1]) {
      for (int i = 0; i < n; i++) {
        const int instance = s->node_instance[i];
        const unsigned long long pair = s->node_pair[i];
        const long end = c->entry_start[instance + 1];
        for (long e = c->entry_start[instance]; e < end; e++)
          AddSlotPair(histogram, entry_slot[e], pair);
      }
      for (int j = 0; j < J; j++) {
        const long first = c->first_value[j] + j, last = first + c->n_distinct[j];
        unsigned long long sum = 0;
        for (long slot = first; slot <= last; slot++) sum += SlotPair(histogram, slot);
        sums[j] = sum;
      }
      FormPresentWords(histogram, present, s->n_slots);
      return;
    }
    for (int i = 0; i < n; i++) {
      const int instance = s->node_instance[i];
      const unsigned long long pair = s->node_pair[i];
      const long end = c->entry_start[instance + 1];
      if (narrow) {
        for (long e = c->entry_start[instance]; e < end; e++) {
          const long slot = entry_slot[e];
          AddSlotPair(histogram, slot, pair);
          sums[narrow[slot]] += pair;
        }
        continue;
      }
      if (sums) {
        for (long e = c->entry_start[instance]; e < end; e++) {
          const long slot = entry_slot[e];
          AddSlotPair(histogram, slot, pair);
          sums[slot_column[slot]] += pair;
        }
        continue;
      }
      for (long e = c->entry_start[instance]; e < end; e++)
        AddSlotPair(histogram, entry_slot[e], pair);
    }
    FormPresentWords(histogram, present, s->n_slots);
    return;
  }
  DropColumnSums(&column_sums, histogram);
  for (int i = 0; i < n; i++) {
    const int instance = s->node_instance[i], label = s->node_label[i], count = s->node_count[i];
    const long end = c->entry_start[instance + 1];
    for (long e = c->entry_start[instance]; e < end; e++) {
      const long slot = entry_slot[e];
      histogram[slot * C + label] += count;
      present[slot >> 6] |= 1ULL << (slot & 63);
    }
  }
}

// Calls visit(r) for the ranks first .. last of column j the node holds, ascending.
template <typename Visit>
inline __attribute__((always_inline)) void ForEachPresentRank(const DTColumns *c,
                                                              const RankScratch *s, int j,
                                                              int first, int last, Visit visit) {
  const long from = FirstSlot(c, j) + first, to = FirstSlot(c, j) + last;
  for (long w = from >> 6; w <= to >> 6; w++) {
    unsigned long long bits = s->slot_present[w];
    if ((w << 6) < from) bits &= ~0ULL << (from & 63);
    if (((w + 1) << 6) - 1 > to) bits &= ~0ULL >> (63 - (to & 63));
    while (bits) {
      const long slot = (w << 6) + __builtin_ctzll(bits);
      bits &= bits - 1;
      visit(static_cast<int>(slot - FirstSlot(c, j)));
    }
  }
}

// Calls stop(r) for the ranks first .. last of column j the node holds, in
// ascending order (up) or descending, until it returns true; whether it did.
template <bool up, typename Stop>
inline __attribute__((always_inline)) bool PresentRankUntil(const DTColumns *c,
                                                            const RankScratch *s, int j,
                                                            int first, int last, Stop stop) {
  const long base = FirstSlot(c, j), from = base + first, to = base + last;
  const long first_word = from >> 6, last_word = to >> 6;
  for (long w = up ? first_word : last_word; up ? w <= last_word : w >= first_word;
       w += up ? 1 : -1) {
    unsigned long long bits = s->slot_present[w];
    if (w == first_word) bits &= ~0ULL << (from & 63);
    if (w == last_word) bits &= ~0ULL >> (63 - (to & 63));
    while (bits) {
      const int b = up ? __builtin_ctzll(bits) : 63 - __builtin_clzll(bits);
      bits &= ~(1ULL << b);
      if (stop(static_cast<int>((w << 6) + b - base))) return true;
    }
  }
  return false;
}

// Whether the node holds any of the slots from .. to.
inline __attribute__((always_inline)) bool SlotsHeld(const RankScratch *s, long from, long to) {
  const unsigned long long *present = s->slot_present;
  const long first_word = from >> 6, last_word = to >> 6;
  const unsigned long long head = ~0ULL << (from & 63), tail = ~0ULL >> (63 - (to & 63));
  if (first_word == last_word) return (present[first_word] & head & tail) != 0;
  if (present[first_word] & head) return true;
  for (long w = first_word + 1; w < last_word; w++)
    if (present[w]) return true;
  return (present[last_word] & tail) != 0;
}

// Whether the node holds any of ranks 0 .. U - 1 of column j (NaN's aside).
inline bool RanksHeld(const DTColumns *c, const RankScratch *s, int j) {
  const int U = c->n_distinct[j];
  if (U <= 0) return false;
  const long from = FirstSlot(c, j);
  return SlotsHeld(s, from, from + U - 1);
}

// The node scan's present bits of ranks 0, 1 and NaN (2) of a two-valued column
// whose first slot is `first`.
unsigned long long TwoValuedPresent(const RankScratch *s, long first) {
  const long w = first >> 6;
  const int offset = static_cast<int>(first & 63);
  unsigned long long bits = s->slot_present[w] >> offset;
  if (offset > 61) bits |= s->slot_present[w + 1] << (64 - offset);
  return bits;
}

// The sweep's three cuts of a two-valued column, in its order (below both values,
// between them, above both) with the gain mass of the middle one, the others
// gaining nothing: the score and mass floor as the sweep leaves them, and which
// cut (0, 1, 2) it keeps; 1 where none scores.
inline __attribute__((always_inline)) int TwoValuedCuts(double gain_mass, int n, double *score,
                                                        double *mass_floor) {
  double best = -kNoSplitScore;
  double best_mass = mass_floor ? *mass_floor : -std::numeric_limits<double>::infinity();
  int place = 1;
  auto consider = [&](double mass, int at) {
    double s_at;
    if (!(mass > best_mass)) {
      s_at = best;
    } else {
      s_at = mass / n;
      if (s_at > best) best_mass = mass;
    }
    if (s_at > best) {
      best = s_at;
      place = at;
    }
  };
  consider(0.0, 0);
  consider(gain_mass, 1);
  consider(0.0, 2);
  *score = best;
  if (mass_floor) *mass_floor = best_mass;
  return place;
}

// The cut TwoValuedCuts keeps among the values a < b.
inline double TwoValuedCutAt(const double *values, int place) {
  const double a = values[0], b = values[1];
  return place == 0 ? a - 0.1 : (place == 2 ? b + 0.1 : (a + b) * 0.5);
}

// The gain mass of a two-class node of n rows (class totals t0, t1) split into
// the rows at the lower value, l0 and l1 of each class, and the rest.
inline __attribute__((always_inline)) double TwoValuedGainMass(const double *nlogn,
                                                               double parent_mass, int t0, int t1,
                                                               int l0, int l1, int n) {
  const int left[2] = {l0, l1}, right[2] = {t0 - l0, t1 - l1};
  const int n_left = l0 + l1;
  return parent_mass - CountEntropyMass(nlogn, left, n_left, 2) -
         CountEntropyMass(nlogn, right, n - n_left, 2);
}

// The information-gain cut of a two-valued column (a binary feature, most of a
// sparse set's columns) of a two-class node from the node scan, where the node
// holds no NaN in it: the sweep's three cuts (below both values, between them,
// above both) scored in the sweep's own steps and order, without listing and
// sweeping entries, so the cut, score and mass floor are the sweep's. False,
// having set nothing, where a value or the cuts between them fall outside that
// (a NaN, a default rank with entries, values too close for the midpoint).
bool TwoValuedGain(const GrowContext &g, int j, int n, double *cut, double *score,
                   double *mass_floor) {
  const DTColumns *c = g.columns;
  const RankScratch *s = g.scratch;
  const long first = FirstSlot(c, j);
  const unsigned long long bits = TwoValuedPresent(s, first);
  const int d = c->default_rank[j], other = 1 - d;
  if (bits & (4ULL | (1ULL << d))) return false;
  if (!(bits & (1ULL << other))) {
    // No entry: the node holds one value.
    *cut = 0.0;
    *score = 0.0;
    return true;
  }
  const int *held = s->slot_histogram + (first + other) * 2;
  const int *totals = s->totals;
  const int defaults[2] = {totals[0] - held[0], totals[1] - held[1]};
  if (defaults[0] <= 0 && defaults[1] <= 0) {
    *cut = 0.0;
    *score = 0.0;
    return true;
  }
  const int *low = d == 0 ? defaults : held;
  const double gain_mass =
      TwoValuedGainMass(s->nlogn, s->parent_mass, totals[0], totals[1], low[0], low[1], n);
  *cut =
      TwoValuedCutAt(c->values + c->first_value[j], TwoValuedCuts(gain_mass, n, score, mass_floor));
  return true;
}

// TwoValuedGain's shortcut under the gain ratio, not weighted, two classes, no
// random cut: both values a < b held, the general road lists them as the two
// entries SweepDistinctPairsBy<PairGainRatioSweep> sweeps (the column's cuts
// fall inside), whose one scored cut lies between them; the same sweep scores it
// here from the counts, without listing. One value held: the general road's
// cut 0 and score 0. False where the general road is taken (NaN rows, entries
// at the default rank, cuts not inside).
inline __attribute__((always_inline)) bool TwoValuedRatio(const GrowContext &g, int j, int n,
                                                          double *cut, double *score,
                                                          double *mass_floor) {
  const DTColumns *c = g.columns;
  const RankScratch *s = g.scratch;
  if (!c->cuts_inside[j] || !dt_distinct_pair_sweep) return false;
  const long first = FirstSlot(c, j);
  const unsigned long long bits = TwoValuedPresent(s, first);
  const int d = c->default_rank[j], other = 1 - d;
  if (bits & (4ULL | (1ULL << d))) return false;
  const int *held = s->slot_histogram + (first + other) * 2;
  const int *totals = s->totals;
  const int defaults[2] = {totals[0] - held[0], totals[1] - held[1]};
  if (!(bits & (1ULL << other)) || (defaults[0] <= 0 && defaults[1] <= 0)) {
    *cut = 0.0;
    *score = 0.0;
    return true;
  }
  const int *low = d == 0 ? defaults : held, *high = d == 0 ? held : defaults;
  const double *values = c->values + c->first_value[j];
  // The sweep's second cut leaves every row on the left and is never scored; where
  // its first leaves a side below the least rows either, no cut is scored and the
  // sweep's answer is known without it.
  if (s->ratio_sweep && !s->ratio_sweep->Scored(static_cast<long>(low[0]) + low[1])) {
    *cut = (values[0] + values[1]) * 0.5;
    *score = -kNoSplitScore;
    return true;
  }
  // The scored cut is the sweep's first and only: moving the lower value's rows
  // to the left wins over its start (-kNoSplitScore) with their ratio, and moving
  // the other's leaves every row on the left, never scored. Its ratio is formed
  // from the node's sweep in place of a copy moved through both.
  if (s->ratio_sweep && dt_two_valued_ratio_quotient) {
    *cut = (values[0] + values[1]) * 0.5;
    *score = s->ratio_sweep->GainMass(low[0], low[1]) /
             s->ratio_sweep->SplitMass(static_cast<long>(low[0]) + low[1]);
    return true;
  }
  PairGainRatioSweep sweep =
      s->ratio_sweep ? *s->ratio_sweep : PairGainRatioSweep(n, totals, mass_floor);
  sweep.MoveWins(low[0], low[1]);
  sweep.MoveWins(high[0], high[1]);
  sweep.Finish((values[0] + values[1]) * 0.5, cut, score, mass_floor);
  return true;
}

// The columns TwoValuedGain can score (the index's two_valued marks): NULL unless
// the tree splits two classes by information gain at the sweep's cuts over a
// node scan.
const unsigned char *TwoValuedColumns(const DTColumns *c, int n_classes, int criterion,
                                      bool random_cut) {
  if (n_classes != 2 || criterion != kSplitInformationGain || random_cut || !c->default_rank)
    return nullptr;
  return c->two_valued;
}

// The answer to a column none of whose cuts can beat the node's best so far.
inline bool Below(double *cut, double *score) {
  *cut = 0.0;
  *score = -kNoSplitScore;
  return true;
}

// Whether no cut of a two-class gain-ratio sweep over m listed entries can beat
// the node's best column so far, whose ratio is at least `floor`: no cut is
// scored (every one leaves a side below GainRatioMinimumSide, so the column's
// score is -kNoSplitScore, at most any column's), or the scored ones, a run whose
// left counts lie in the box between its first and last, are bounded below the
// floor as the sweep's blocks are (PairGainRatioSweep::BlockBelow). The packed
// class counts left of the cut after entry k are left[k], plus `added` from entry
// `after` on; n rows, class totals `totals`.
bool ListedRatiosBelow(const unsigned long long *left, int m, int after, unsigned long long added,
                       int n, const int *totals, double floor) {
  if (m < 2 || !(floor >= -kNoSplitScore)) return false;
  const PairGainRatioSweep sweep(n, totals, nullptr);
  auto at = [&](int k) { return left[k] + (k >= after ? added : 0); };
  auto rows = [&](int k) {
    const unsigned long long l = at(k);
    return static_cast<long>(l & 0xffffffffULL) + static_cast<long>(l >> 32);
  };
  // The rows left of the cuts rise with k: the scored cuts are first .. last.
  int lo = 0, hi = m;
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    if (rows(mid) < sweep.least)
      lo = mid + 1;
    else
      hi = mid;
  }
  const int first = lo;
  hi = m;
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    if (rows(mid) <= n - sweep.least)
      lo = mid + 1;
    else
      hi = mid;
  }
  const int last = lo - 1;
  if (first > last) return true;
  return sweep.BlockBelow(sweep.CornerAt(at(first)), sweep.CornerAt(at(last)), floor);
}

// ListedBoundBelow's walks to the first and last scored cuts and its bound, over
// the node's sweep `sweep`, given the counts of the column's ranks held above the
// default (sum, of `held` ranks) and the default's. Where `pairs` is given it
// holds those ranks' counts in ascending order, which the walks read in place of
// the node scan's present bits and histogram.
inline __attribute__((always_inline)) bool ListedBoundFrom(
    const GrowContext &g, int j, int slots, double floor, const PairGainRatioSweep &sweep,
    int held, unsigned long long sum, unsigned long long defaults,
    const unsigned long long *pairs, double *cut, double *score) {
  const DTColumns *c = g.columns;
  const RankScratch *s = g.scratch;
  const int U = c->n_distinct[j], d = c->default_rank[j];
  const int *histogram = s->slot_histogram + FirstSlot(c, j) * 2;
  auto rows = [](unsigned long long l) {
    return static_cast<long>(l & 0xffffffffULL) + static_cast<long>(l >> 32);
  };
  // Entry i of the list (i from 0 where the default's is held, else from 1) holds
  // the default's counts and those of the i lowest ranks held.
  int first = defaults != 0 ? 0 : 1;
  unsigned long long at_first = defaults;
  if (first == 1 || rows(at_first) < sweep.least) {
    int i = 0;
    auto step = [&](unsigned long long pair) {
      at_first += pair;
      i++;
      return rows(at_first) >= sweep.least;
    };
    bool found = false;
    if (pairs) {
      for (int k = 0; k < held && !found; k++) found = step(pairs[k]);
    } else {
      found = PresentRankUntil<true>(c, s, j, d + 1, U - 1,
                                     [&](int r) { return step(SlotPair(histogram, r)); });
    }
    if (!found) return Below(cut, score);
    first = i;
  }
  int last = held;
  unsigned long long at_last = defaults + sum;
  if (rows(at_last) > slots - sweep.least) {
    auto step = [&](unsigned long long pair) {
      at_last -= pair;
      last--;
      return last < first || rows(at_last) <= slots - sweep.least;
    };
    bool found = false;
    if (pairs) {
      for (int k = held - 1; k >= 0 && !found; k--) found = step(pairs[k]);
    } else {
      found = PresentRankUntil<false>(c, s, j, d + 1, U - 1,
                                      [&](int r) { return step(SlotPair(histogram, r)); });
    }
    if (!found || last < first) return Below(cut, score);
  }
  if (!sweep.BlockBelow(sweep.CornerAt(at_first), sweep.CornerAt(at_last), floor)) return false;
  return Below(cut, score);
}

// ListedBoundFrom over a sweep of the column's own, where the node keeps none.
__attribute__((noinline)) bool ListedBoundOwnSweep(const GrowContext &g, int j, int slots,
                                                   double floor, int held, unsigned long long sum,
                                                   unsigned long long defaults,
                                                   const unsigned long long *pairs, double *cut,
                                                   double *score) {
  const PairGainRatioSweep own(slots, g.scratch->totals, nullptr);
  return ListedBoundFrom(g, j, slots, floor, own, held, sum, defaults, pairs, cut, score);
}

// The number of slots from .. to the node holds.
inline int SlotsHeldCounted(const RankScratch *s, long from, long to) {
  if (from > to) return 0;
  const unsigned long long *present = s->slot_present;
  const long first_word = from >> 6, last_word = to >> 6;
  const unsigned long long head = ~0ULL << (from & 63), tail = ~0ULL >> (63 - (to & 63));
  if (first_word == last_word) return __builtin_popcountll(present[first_word] & head & tail);
  int held = __builtin_popcountll(present[first_word] & head);
  for (long w = first_word + 1; w < last_word; w++) held += __builtin_popcountll(present[w]);
  return held + __builtin_popcountll(present[last_word] & tail);
}

// Whether no scored cut of a column whose cuts' left counts lie in the box from
// `low` (the default's counts) to `high` (every row off NaN) beats `floor`: none
// is scored, or the box of the scored ones, clipped to the rows a side needs
// (ScoredPartBelow's box, read from the counts alone), is bounded below it. It
// holds the box between the first and last scored cuts that the walks find.
inline __attribute__((always_inline)) bool ListedBoxBelow(const PairGainRatioSweep &sweep,
                                                          unsigned long long low,
                                                          unsigned long long high, double floor) {
  const long lo = sweep.least, hi = sweep.n - sweep.least;
  const long l0 = static_cast<long>(low & 0xffffffffULL), l1 = static_cast<long>(low >> 32);
  const long h0 = static_cast<long>(high & 0xffffffffULL), h1 = static_cast<long>(high >> 32);
  if (h0 + h1 < lo || l0 + l1 > hi) return true;
  if (!(floor > 0.0)) return false;
  const long a0 = std::max(l0, lo - h1), a1 = std::max(l1, lo - h0);
  const long z0 = std::min(h0, hi - l1), z1 = std::min(h1, hi - l0);
  if (a0 > z0 || a1 > z1 || a0 + a1 > hi || z0 + z1 < lo) return true;
  return sweep.BlockBelow(sweep.CornerAt(a0, a1), sweep.CornerAt(z0, z1), floor);
}

// ListedBoundBelow where the node scan keeps the sum of the column's slots
// (`every`: the default's and lower ranks' none, NaN's too): the default's counts
// are the node's less it, read without the held slots' lines. The column's cuts
// then lie in the box from the default's counts to every row off NaN, bounded
// first (ListedBoxBelow; not again where `boxed`, the caller's); only where that
// fails are the first and last scored cuts walked to. Also built for processors
// with popcnt, where the held slots are counted by the instruction rather than
// by a library call a word (popcnt alone: no other instructions, so no fused
// multiply-adds that would round the bounds otherwise).
__attribute__((target_clones("popcnt", "default"))) bool ListedBoundBySums(
    const GrowContext &g, int j, int slots, double floor, unsigned long long every, bool boxed,
    double *cut, double *score) {
  const DTColumns *c = g.columns;
  const RankScratch *s = g.scratch;
  const int U = c->n_distinct[j], d = c->default_rank[j];
  const long base = FirstSlot(c, j), nan_slot = base + U;
  const unsigned long long nan = (s->slot_present[nan_slot >> 6] >> (nan_slot & 63)) & 1
                                     ? SlotPair(s->slot_histogram, nan_slot)
                                     : 0;
  const unsigned long long sum = every - nan;
  const unsigned long long defaults = (static_cast<unsigned long long>(s->totals[0]) |
                                       static_cast<unsigned long long>(s->totals[1]) << 32) -
                                      every;
  // Fewer than two values held: no rank above the default (sum 0), or one with
  // no default's rows. The held ranks are counted only where needed.
  if (sum == 0 || (defaults == 0 && SlotsHeldCounted(s, base + d + 1, base + U - 1) < 2)) {
    *cut = 0.0;
    *score = 0.0;
    return true;
  }
  if (!(floor >= -kNoSplitScore)) return false;
  auto bounded = [&](const PairGainRatioSweep &sweep) __attribute__((always_inline)) {
    if (!boxed && ListedBoxBelow(sweep, defaults, defaults + sum, floor)) return Below(cut, score);
    const int held = SlotsHeldCounted(s, base + d + 1, base + U - 1);
    return ListedBoundFrom(g, j, slots, floor, sweep, held, sum, defaults, nullptr, cut, score);
  };
  if (!s->listed_sweep) return bounded(PairGainRatioSweep(slots, s->totals, nullptr));
  std::optional<PairGainRatioSweep> &kept = *s->listed_sweep;
  if (!kept) kept.emplace(slots, s->totals, nullptr);
  return bounded(*kept);
}

// ScannedListedBestCut's answers known before its listing, where the node holds
// no rank of column j at or below its default rank d < U (the default's entry,
// where the node holds it, leads the list): a column holding no other rank, or
// fewer than two entries, scores 0 at cut 0; one whose scored cuts cannot beat
// `floor` (ListedRatiosBelow) -kNoSplitScore. The default's counts need the sum
// of every rank held; the first and last scored cuts are then found walking the
// ranks up from the lowest and down from the highest, a few rows each, and their
// left counts are the list's: the default's plus those of the ranks up to them.
// False (nothing given) where the list is needed.
bool ListedBoundBelow(const GrowContext &g, int j, int slots, double floor, double *cut,
                      double *score, const unsigned long long *sums, bool boxed) {
  const DTColumns *c = g.columns;
  const RankScratch *s = g.scratch;
  const int U = c->n_distinct[j], d = c->default_rank[j];
  const long base = FirstSlot(c, j);
  if (SlotsHeld(s, base, base + d)) return false;
  if (sums) return ListedBoundBySums(g, j, slots, floor, sums[j], boxed, cut, score);
  const int *histogram = s->slot_histogram + base * 2;
  unsigned long long sum = 0;
  int held = 0;
  // The held ranks' counts kept as they are summed (the node holds fewer ranks
  // than the keys' one a row), so the walks to the first and last scored cuts
  // read them in order rather than finding each rank's present bit and slot again.
  unsigned long long *pairs = dt_listed_bound_pairs_kept ? s->keys : nullptr;
  if (pairs) {
    ForEachPresentRank(c, s, j, d + 1, U - 1, [&](int r) {
      const unsigned long long pair = SlotPair(histogram, r);
      sum += pair;
      pairs[held++] = pair;
    });
  } else {
    ForEachPresentRank(c, s, j, d + 1, U - 1, [&](int r) {
      sum += SlotPair(histogram, r);
      held++;
    });
  }
  // The NaN slot's counts, read only where the node holds it: a slot not held
  // counts nothing, and its line need not be one the walk has read.
  const long nan_slot = base + U;
  const unsigned long long nan =
      !dt_listed_nan_slot_by_bit || ((s->slot_present[nan_slot >> 6] >> (nan_slot & 63)) & 1)
          ? SlotPair(histogram, U)
          : 0;
  const unsigned long long defaults =
      (static_cast<unsigned long long>(s->totals[0]) |
       static_cast<unsigned long long>(s->totals[1]) << 32) -
      sum - nan;
  if (held + (defaults != 0) < 2) {
    *cut = 0.0;
    *score = 0.0;
    return true;
  }
  if (!(floor >= -kNoSplitScore)) return false;
  // The node's kept sweep where it has one; else one of the column's own, formed
  // only on that road (an empty optional on the stack is cleared at every call).
  if (!s->listed_sweep)
    return ListedBoundOwnSweep(g, j, slots, floor, held, sum, defaults, pairs, cut, score);
  std::optional<PairGainRatioSweep> &kept = *s->listed_sweep;
  if (!kept) kept.emplace(slots, s->totals, nullptr);
  return ListedBoundFrom(g, j, slots, floor, *kept, held, sum, defaults, pairs, cut, score);
}

// ScannedPairsBestCut under the gain ratio where the sweep is SweepDistinctPairsBy's
// (DistinctGainSweep): the same entries, in the same order, listed as
// SweepListedRanksBy's run (their ranks, and the packed class counts left of the
// cut after each) in one walk of the present ranks, the default rank's place kept
// before the first rank above it and filled after (or closed where the node holds
// none of it). A column whose cuts cannot beat the node's
// best column so far (mass_floor, a ratio at most that column's score:
// ListedRatiosBelow) is given the score -kNoSplitScore, which loses to it;
// the others are swept in SweepListedRanksBy's blocks, bounded also by the floor:
// the same cut and score where the column beats it.
void ScannedListedBestCut(const GrowContext &g, int j, int slots, double *cut, double *score,
                          double *mass_floor, const unsigned long long *sums = nullptr,
                          bool boxed = false) {
  const DTColumns *c = g.columns;
  const RankScratch *s = g.scratch;
  const int U = c->n_distinct[j], d = c->default_rank[j];
  const int *histogram = s->slot_histogram + FirstSlot(c, j) * 2;
  if (dt_listed_bound_before_listing && d < U && mass_floor &&
      ListedBoundBelow(g, j, slots, *mass_floor, cut, score, sums, boxed))
    return;
  int *rank = s->listed;
  unsigned long long *left = s->keys;
  unsigned long long sum = 0;
  int m = 0;
  // Entries after the default's place take its counts too, once they are known.
  int place = -1;
  ForEachPresentRank(c, s, j, 0, U - 1, [&](int r) {
    if (place < 0 && r > d) place = m++;
    sum += SlotPair(histogram, r);
    rank[m] = r;
    left[m++] = sum;
  });
  // No rank but the default's held: one value at most, the answer below, known
  // without reading the NaN slot's counts (a line the node seldom touches).
  if (m == 0 && dt_listed_empty_columns_early) {
    *cut = 0.0;
    *score = 0.0;
    return;
  }
  int after = m;
  unsigned long long defaults = 0;
  if (d < U) {
    if (place < 0) place = m++;
    // NaN rows (a slot of zero counts where the node holds none) only count in
    // the totals.
    defaults = (static_cast<unsigned long long>(s->totals[0]) |
                static_cast<unsigned long long>(s->totals[1]) << 32) -
               sum - SlotPair(histogram, U);
    if (defaults != 0) {
      rank[place] = d;
      left[place] = (place > 0 ? left[place - 1] : 0) + defaults;
      after = place + 1;
    } else {
      std::copy(rank + place + 1, rank + m, rank + place);
      std::copy(left + place + 1, left + m, left + place);
      m--;
      after = m;
    }
  }
  // Fewer than two values: the sweep's own answer.
  if (m < 2) {
    *cut = 0.0;
    *score = 0.0;
    return;
  }
  if (mass_floor && ListedRatiosBelow(left, m, after, defaults, slots, s->totals, *mass_floor)) {
    *cut = 0.0;
    *score = -kNoSplitScore;
    return;
  }
  for (int k = after; k < m; k++) left[k] += defaults;
  SweepListedRanksBy<PairGainRatioSweep>(c->values + c->first_value[j], rank, left, m, slots,
                                         s->totals, cut, score, mass_floor);
}

// The ranks below U a node holds of column j (its first slot `base`), listed in
// ascending order into rank with their packed counts into counts, and the sums
// of every held slot's counts (NaN's too), of those at most rank d and of the NaN
// slot's. A call of its own, whose sums stay in registers: the walk waits on its
// histogram loads, not on a chain through the stack.
struct HeldPairSums {
  unsigned long long all, low, nan;
  int held, held_low;  // held_low: the ranks listed at most d
};
// The ranks of a group of four slots a nibble of present bits selects, as lane
// numbers: per nibble, the lanes of its bits in order (the pairs' two halves in
// pair_lanes, the ranks' lane in rank_lanes), the rest 0.
struct HeldNibbleLanes {
  int pair_lanes[16][8];
  int rank_lanes[16][4];
  constexpr HeldNibbleLanes() : pair_lanes(), rank_lanes() {
    for (int nibble = 0; nibble < 16; nibble++) {
      int k = 0;
      for (int b = 0; b < 4; b++)
        if (nibble >> b & 1) {
          pair_lanes[nibble][2 * k] = 2 * b;
          pair_lanes[nibble][2 * k + 1] = 2 * b + 1;
          rank_lanes[nibble][k++] = b;
        }
    }
  }
};
alignas(32) constexpr HeldNibbleLanes kHeldNibbleLanes;

// ListHeldPairs' group g of four slots, the column's held ones of `nibble`: their
// four pairs read at once (the last group by a masked load: it may pass the
// histogram's end), the held ones packed by one permute and their ranks taken
// from a table, and the sums kept in four 64-bit lanes (integer sums: the same
// in any order). All four lanes are written from the count held so far, which
// may already be every row's: the lists have room for four more than the tree's
// rows.
template <bool last>
__attribute__((target("avx2,popcnt"), always_inline)) inline void ListHeldGroupAvx2(
    const int *histogram, long g, unsigned nibble, int offset, int *rank,
    unsigned long long *counts, int *held, __m256i *sum) {
  const __m256i lanes =
      _mm256_load_si256(reinterpret_cast<const __m256i *>(kNibbleLanes.lane[nibble]));
  const long long *at = reinterpret_cast<const long long *>(histogram + 8 * g);
  const __m256i pairs =
      last ? _mm256_maskload_epi64(at, lanes)
           : _mm256_and_si256(lanes, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at)));
  *sum = _mm256_add_epi64(*sum, pairs);
  const __m256i packed = _mm256_permutevar8x32_epi32(
      pairs,
      _mm256_load_si256(reinterpret_cast<const __m256i *>(kHeldNibbleLanes.pair_lanes[nibble])));
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(counts + *held), packed);
  const __m128i ranks = _mm_add_epi32(
      _mm_load_si128(reinterpret_cast<const __m128i *>(kHeldNibbleLanes.rank_lanes[nibble])),
      _mm_set1_epi32(offset));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(rank + *held), ranks);
  *held += __builtin_popcount(nibble);
}

// ListHeldPairs' listing four slots at a time in AVX2 lanes, without a test on
// the bits: every group of four slots the column covers (its first and last in
// part) is read and packed.
__attribute__((target("avx2,popcnt"))) void ListAllHeldPairsAvx2(
    const unsigned long long *present, const int *histogram, long base, long to, int *rank,
    unsigned long long *counts, int *held_out, unsigned long long *all_out) {
  __m256i sum = _mm256_setzero_si256();
  int held = 0;
  *held_out = 0;
  *all_out = 0;
  if (to < base) return;
  const long g0 = base >> 2, g1 = to >> 2;
  const unsigned first_mask = 15u << (base & 3), last_mask = 15u >> (3 - (to & 3));
  const auto nibble = [present](long g) {
    return static_cast<unsigned>(present[g >> 4] >> ((g & 15) << 2)) & 15u;
  };
  for (long g = g0; g < g1; g++)
    ListHeldGroupAvx2<false>(histogram, g, nibble(g) & (g == g0 ? first_mask : 15u),
                             static_cast<int>(4 * g - base), rank, counts, &held, &sum);
  ListHeldGroupAvx2<true>(histogram, g1, nibble(g1) & last_mask & (g1 == g0 ? first_mask : 15u),
                          static_cast<int>(4 * g1 - base), rank, counts, &held, &sum);
  alignas(32) unsigned long long lane_sums[4];
  _mm256_store_si256(reinterpret_cast<__m256i *>(lane_sums), sum);
  *all_out = lane_sums[0] + lane_sums[1] + lane_sums[2] + lane_sums[3];
  *held_out = held;
}

__attribute__((noinline)) HeldPairSums ListHeldPairs(const RankScratch *s, long base, int U, int d,
                                                     int *rank, unsigned long long *counts) {
  const unsigned long long *present = s->slot_present;
  const int *histogram = s->slot_histogram;
  const long to = base + U - 1;
  unsigned long long all = 0, low = 0;
  int held = 0;
  static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
  if (avx2 && dt_held_pairs_in_groups) {
    ListAllHeldPairsAvx2(present, histogram, base, to, rank, counts, &held, &all);
  } else {
    for (long w = base >> 6; w <= to >> 6; w++) {
      unsigned long long bits = present[w];
      if ((w << 6) < base) bits &= ~0ULL << (base & 63);
      if (((w + 1) << 6) - 1 > to) bits &= ~0ULL >> (63 - (to & 63));
      const int *word = histogram + 2 * (w << 6);
      const int offset = static_cast<int>((w << 6) - base);
      while (bits) {
        const int b = __builtin_ctzll(bits);
        bits &= bits - 1;
        const unsigned long long pair = SlotPair(word, b);
        rank[held] = offset + b;
        counts[held++] = pair;
        all += pair;
      }
    }
  }
  // The ranks at most d open the list: mostly none, the default being the lowest.
  int held_low = 0;
  for (; held_low < held && rank[held_low] <= d; held_low++) low += counts[held_low];
  const long nan_slot = base + U;
  const unsigned long long nan =
      (present[nan_slot >> 6] >> (nan_slot & 63)) & 1 ? SlotPair(histogram, nan_slot) : 0;
  return {all + nan, low, nan, held, held_low};
}

}  // namespace

int dt_scan_pairs_bounded_first = 1;
int dt_listed_column_sums = 1;
int dt_narrow_slot_columns = 1;
int dt_scan_sums_by_runs = 1;
int dt_clear_held_pairs_in_lanes = 1;
int dt_gain_pairs_swept_listed = 1;
int dt_clear_held_lines = 1;
int dt_held_pairs_in_groups = 1;
int dt_listed_empty_by_sums = 1;
int dt_listed_box_by_sums = 1;
int dt_listed_box_not_again = 1;
int dt_split_sums_in_lanes = 1;
int dt_present_words_avx2 = 1;

namespace {

// ScannedPairsBestCut under information gain over a column with a default rank
// below U: the same entries, from one listing of the held ranks and their
// counts, and the same answer. Where the node's best column so far sets a floor
// of at least 0 and the column's cuts fall inside, the column is first bounded
// from its sums: its entries are the ranks held at most the default rank, then
// the default's, then those above, so every cut's left counts lie in the box of
// the first part's sums (from nothing) or in that from the sums up to the
// default to those of every number; the gain mass is convex in the left counts,
// so no cut beats the floor where the corners of both boxes fall below it by the
// sweep's own margin (PairGainSweep::BlockBelow). The sweep would then move
// every entry without a win and give the score -kNoSplitScore with the floor
// as it was: that score, with cut 0 (a losing column's cut is not read). Most
// of a node's columns over rows with synthetic values hold a few ranks of few
// rows each, far below the node's best column: their values are not read, nor
// their entries swept.
void ScannedGainPairsBestCut(const GrowContext &g, int j, int slots, double *cut, double *score,
                             double *mass_floor) {
  const DTColumns *c = g.columns;
  const RankScratch *s = g.scratch;
  const int U = c->n_distinct[j], d = c->default_rank[j];
  int *rank = s->listed;
  unsigned long long *counts = s->keys;
  const long base = FirstSlot(c, j);
  // A node searches its columns in ascending order, whose slots follow one
  // another: the next column's counts are fetched while this one's are summed.
  const int *next = s->slot_histogram + 2 * (base + U + 1);
  for (int line = 0; line < 4; line++) __builtin_prefetch(next + 16 * line);
  const HeldPairSums h = ListHeldPairs(s, base, U, d, rank, counts);
  const unsigned long long totals = static_cast<unsigned long long>(s->totals[0]) |
                                    static_cast<unsigned long long>(s->totals[1]) << 32;
  const unsigned long long defaults = totals - h.all;
  // Fewer than two entries: one value at most, the sweep's own answer.
  if (h.held + (defaults != 0) < 2) {
    *cut = 0.0;
    *score = 0.0;
    return;
  }
  if (mass_floor && *mass_floor >= 0.0 && c->cuts_inside[j] && dt_distinct_pair_sweep) {
    const double floor = *mass_floor;
    const PairGainSweep sweep(slots, s->totals, mass_floor);
    // NaN rows stay right of every cut: the last cut holds every other row.
    if ((h.low == 0 || sweep.BlockBelow(sweep.CornerAt(0, 0), sweep.CornerAt(h.low), floor)) &&
        sweep.BlockBelow(sweep.CornerAt(h.low + defaults), sweep.CornerAt(totals - h.nan), floor)) {
      *cut = 0.0;
      *score = -kNoSplitScore;
      return;
    }
  }
  const double *values = c->values + c->first_value[j];
  // The entries as SweepListedRanksBy's run, in place of the counts: no value is
  // read but the winner's two, and runs of more than kListBlock ranks are bounded
  // block by block; a column that does not beat the floor gives cut 0, as the
  // bound above does. The counts left of each cut are summed from the right, from
  // every held row but NaN's: the same sums, each count read before its place is
  // written over. Two entries of one rank (of one value, which SweepNodeCounts
  // answers on its own) keep the entries' road.
  if (dt_gain_pairs_swept_listed && c->cuts_inside[j] && dt_distinct_pair_sweep) {
    unsigned long long *left = counts;
    const int p = h.held_low;
    unsigned long long sum = totals - h.nan;
    int m = h.held;
    if (defaults != 0) {
      for (int k = h.held - 1; k >= p; k--) {
        const unsigned long long count = counts[k];
        left[k + 1] = sum;
        sum -= count;
        rank[k + 1] = rank[k];
      }
      left[p] = sum;
      sum -= defaults;
      rank[p] = d;
      m++;
      for (int k = p - 1; k >= 0; k--) {
        const unsigned long long count = counts[k];
        left[k] = sum;
        sum -= count;
      }
    } else {
      for (int k = h.held - 1; k >= 0; k--) {
        const unsigned long long count = counts[k];
        left[k] = sum;
        sum -= count;
      }
    }
    if (rank[0] != rank[m - 1]) {
      SweepListedRanksBy<PairGainSweep>(values, rank, left, m, slots, s->totals, cut, score,
                                        mass_floor);
      return;
    }
    // Back to the counts (one rank only: at most the held rank d and the default).
    for (int k = m - 1; k > 0; k--) left[k] -= left[k - 1];
    if (defaults != 0) {
      std::copy(rank + p + 1, rank + m, rank + p);
      std::copy(left + p + 1, left + m, left + p);
    }
  }
  PairEntry *pairs = s->pairs;
  const int default0 = static_cast<int>(defaults & 0xffffffffULL),
            default1 = static_cast<int>(defaults >> 32);
  bool placed = defaults == 0;
  int m = 0;
  for (int k = 0; k < h.held; k++) {
    const int r = rank[k];
    if (!placed && r > d) {
      pairs[m++] = {values[d], {default0, default1}};
      placed = true;
    }
    pairs[m++] = {values[r],
                  {static_cast<int>(counts[k] & 0xffffffffULL), static_cast<int>(counts[k] >> 32)}};
  }
  if (!placed) pairs[m++] = {values[d], {default0, default1}};
  SweepNodeCounts(g, pairs, m, slots, cut, score, mass_floor, c->cuts_inside[j]);
}

// ScannedBestCut's entries of a two-class node over column j listed in one walk
// of its present ranks: the default rank's counts (the node's less every present
// rank's, NaN's included) are known only after it, so its place among the
// entries is kept (before the first rank above it, else after the last) and
// filled after, or closed where the node holds no row of it. The same entries,
// in the same order, as the walk that first sums the present ranks.
void ScannedPairsBestCut(const GrowContext &g, int j, int slots, double *cut, double *score,
                         double *mass_floor) {
  const DTColumns *c = g.columns;
  const RankScratch *s = g.scratch;
  const int U = c->n_distinct[j], d = c->default_rank[j];
  const double *values = c->values + c->first_value[j];
  if (dt_scan_listed_blocks && s->listed && g.criterion == kSplitGainRatio &&
      DistinctGainSweep(g, j)) {
    ScannedListedBestCut(g, j, slots, cut, score, mass_floor);
    return;
  }
  if (dt_scan_pairs_bounded_first && g.criterion == kSplitInformationGain && s->listed &&
      !s->uniform && !g.random_cut && slots > 0 && d < U) {
    ScannedGainPairsBestCut(g, j, slots, cut, score, mass_floor);
    return;
  }
  const int *histogram = s->slot_histogram + FirstSlot(c, j) * 2;
  PairEntry *pairs = s->pairs;
  int default0 = s->totals[0], default1 = s->totals[1];
  int m = 0, place = -1;
  bool touched = false;
  ForEachPresentRank(c, s, j, 0, U, [&](int r) {
    touched = true;
    const int h0 = histogram[2 * r], h1 = histogram[2 * r + 1];
    default0 -= h0;
    default1 -= h1;
    if (r == U) return;  // NaN rows only count in the totals
    if (place < 0 && r > d) place = m++;
    pairs[m++] = {values[r], {h0, h1}};
  });
  if (touched && d < U) {
    if (place < 0) place = m++;
    if (default0 > 0 || default1 > 0) {
      pairs[place] = {values[d], {default0, default1}};
    } else {
      std::copy(pairs + place + 1, pairs + m, pairs + place);
      m--;
    }
  }
  SweepNodeCounts(g, pairs, m, slots, cut, score, mass_floor, c->cuts_inside[j]);
}

// Best cut of one feature from the node scan: the ranks the node's entries hold
// and the default rank, whose counts are the node's totals less the entries'
// (NaN entries included), in ascending order, swept as RankBestCut sweeps them. A
// column no entry touches holds its default value in every row of the node.
void ScannedBestCut(const GrowContext &g, int feature, int slots, double *cut, double *score,
                    double *mass_floor) {
  const DTColumns *c = g.columns;
  RankScratch *s = g.scratch;
  const int j = c->column_of[feature];
  if (g.random_cut && g.n_classes == 2 && !s->uniform && dt_scanned_random_cut) {
    ScannedRandomCut(g, j, slots, cut, score, mass_floor);
    return;
  }
  if (s->two_valued && s->two_valued[j] && !s->uniform &&
      TwoValuedGain(g, j, slots, cut, score, mass_floor))
    return;
  if (g.criterion == kSplitGainRatio && g.n_classes == 2 && !g.random_cut && !s->uniform &&
      c->two_valued && c->two_valued[j] && TwoValuedRatio(g, j, slots, cut, score, mass_floor))
    return;
  const int C = g.n_classes;
  if (C == 2 && dt_scan_pairs_in_one_walk) {
    ScannedPairsBestCut(g, j, slots, cut, score, mass_floor);
    return;
  }
  const int U = c->n_distinct[j], d = c->default_rank[j];
  const double *values = c->values + c->first_value[j];
  const int *histogram = s->slot_histogram + FirstSlot(c, j) * C;
  int *defaults = s->totals + C;  // the scratch holds 2 C totals
  std::copy(s->totals, s->totals + C, defaults);
  bool touched = false;
  ForEachPresentRank(c, s, j, 0, U, [&](int r) {
    touched = true;
    for (int k = 0; k < C; k++) defaults[k] -= histogram[r * C + k];
  });
  // The default rank's entries go in their place among the others; NaN rows
  // only count in the totals.
  bool defaults_added = !touched || d >= U;
  if (C == 2) {
    PairEntry *pairs = s->pairs;
    int m = 0;
    auto add_default_pair = [&]() {
      if (defaults[0] > 0 || defaults[1] > 0) pairs[m++] = {values[d], {defaults[0], defaults[1]}};
      defaults_added = true;
    };
    if (touched)
      ForEachPresentRank(c, s, j, 0, U - 1, [&](int r) {
        if (!defaults_added && r > d) add_default_pair();
        pairs[m++] = {values[r], {histogram[2 * r], histogram[2 * r + 1]}};
      });
    if (!defaults_added) add_default_pair();
    SweepNodeCounts(g, pairs, m, slots, cut, score, mass_floor, c->cuts_inside[j]);
    return;
  }
  CountEntry *entries = s->entries;
  int m = 0;
  auto add_defaults = [&]() {
    for (int k = 0; k < C; k++)
      if (defaults[k] > 0) entries[m++] = {values[d], k, defaults[k]};
    defaults_added = true;
  };
  if (touched)
    ForEachPresentRank(c, s, j, 0, U - 1, [&](int r) {
      if (!defaults_added && r > d) add_defaults();
      for (int k = 0; k < C; k++)
        if (histogram[r * C + k] > 0) entries[m++] = {values[r], k, histogram[r * C + k]};
    });
  if (!defaults_added) add_defaults();
  SweepNodeCounts(g, entries, m, slots, cut, score, mass_floor);
}

// ListedBoundBelow's box (ListedBoxBelow) of a column with the node scan's sum
// `every`, in the candidate loop, where the node keeps its sweep: 1 where the
// column is below `floor` (its answer set), 0 where the box is not, -1 where the
// call's road is taken from the start (a held rank at or below the default, no
// default's rows or no rank above it, no floor).
inline __attribute__((always_inline)) int ListedBoxAnswer(const GrowContext &g, int j, int slots,
                                                          double floor, unsigned long long every,
                                                          double *cut, double *score) {
  const DTColumns *c = g.columns;
  const RankScratch *s = g.scratch;
  const int U = c->n_distinct[j], d = c->default_rank[j];
  const long base = FirstSlot(c, j), nan_slot = base + U;
  if (!(d < U) || !s->listed_sweep || !(floor >= -kNoSplitScore) ||
      ((s->slot_present[base >> 6] >> (base & 63)) & 1) || (d > 0 && SlotsHeld(s, base, base + d)))
    return -1;
  const unsigned long long nan = (s->slot_present[nan_slot >> 6] >> (nan_slot & 63)) & 1
                                     ? SlotPair(s->slot_histogram, nan_slot)
                                     : 0;
  const unsigned long long defaults = (static_cast<unsigned long long>(s->totals[0]) |
                                       static_cast<unsigned long long>(s->totals[1]) << 32) -
                                      every;
  if (defaults == 0 || every == nan) return -1;
  std::optional<PairGainRatioSweep> &kept = *s->listed_sweep;
  if (!kept) kept.emplace(slots, s->totals, nullptr);
  if (!ListedBoxBelow(*kept, defaults, every - nan + defaults, floor)) return 0;
  Below(cut, score);
  return 1;
}

// ScannedBestCut of a feature (its column `column`, where listed is given), or
// where listed marks the column and it is not two-valued, the listed sweep it
// would come to (GrowNode's direct road: listed then marks the columns whose cuts
// fall inside, and the node's road is the listed sweep's).
inline __attribute__((always_inline)) void ListedOrScannedCut(
    const GrowContext &g, int feature, int column, const unsigned char *listed, int slots,
    double *cut, double *score, double *mass_floor, const unsigned long long *sums = nullptr) {
  if (listed && listed[column] && !(g.columns->two_valued && g.columns->two_valued[column])) {
    // Most such columns of a node with kept sums are answered by their box alone,
    // in the loop; the others are called.
    bool boxed = false;
    if (sums && mass_floor && dt_listed_bound_before_listing) {
      const int answer = ListedBoxAnswer(g, column, slots, *mass_floor, sums[column], cut, score);
      if (answer > 0) return;
      boxed = answer == 0;
    }
    ScannedListedBestCut(g, column, slots, cut, score, mass_floor, sums, boxed);
  } else
    ScannedBestCut(g, feature, slots, cut, score, mass_floor);
}

// ListedOrScannedCut out of GrowNode's candidate loop, which keeps its registers
// for the two-valued answers.
__attribute__((noinline)) void ScannedOrListedBestCut(const GrowContext &g, int feature,
                                                      int column, const unsigned char *listed,
                                                      int slots, double *cut, double *score,
                                                      double *mass_floor) {
  ListedOrScannedCut(g, feature, column, listed, slots, cut, score, mass_floor);
}

// SlotsHeld without a branch on whether the slots share a word, where they lie in
// at most two: most of a node's columns, whether held or not at random.
inline __attribute__((always_inline)) bool SlotsHeldInTwoWords(const RankScratch *s, long from,
                                                               long to) {
  const long first_word = from >> 6, last_word = to >> 6;
  if (last_word - first_word > 1) return SlotsHeld(s, from, to);
  const unsigned long long head = s->slot_present[first_word] & (~0ULL << (from & 63));
  const unsigned long long tail = s->slot_present[last_word] & (~0ULL >> (63 - (to & 63)));
  return (first_word == last_word ? head & tail : head | tail) != 0;
}

// Whether the box of a column's cuts read from its sum (the node less it to the
// whole node) is ListedBoxAnswer's: the column, from slot `base` with U values,
// holds no slot at its default (the lowest value) nor at NaN.
inline __attribute__((always_inline)) bool BoxOfSumsIsListed(const RankScratch *s, long base,
                                                             int U) {
  const long nan_slot = base + U;
  return !((s->slot_present[base >> 6] >> (base & 63)) & 1) &&
         !((s->slot_present[nan_slot >> 6] >> (nan_slot & 63)) & 1);
}

// GrowNode's candidate loop where the node's road is the listed sweep's (listed
// marks the columns whose cuts fall inside, each called directly), in a loop of
// its own that keeps the best score and the floor in registers: the same
// candidates in the same order, the same answers, the same best and floor. A
// column the node holds only at its default value scores 0 at cut 0 and leaves
// the floor: its cut point is written only where it becomes the best so far (the
// first candidate, or after bests below 0), as only the best one is read after
// the loop. Returns the best candidate and leaves the floor after the last in
// *best_mass.
int SearchListedCandidates(const GrowContext &g, const int *candidates, int used, int slots,
                           const unsigned char *ratio_two_valued, const unsigned char *listed,
                           bool ratio_floor, CutPoint *cutpoint, double *best_mass) {
  const DTColumns *c = g.columns;
  const RankScratch *s = g.scratch;
  const int *column_of = c->column_of, *n_distinct = c->n_distinct;
  const long *first_value = c->first_value;
  int best = 0;
  double floor = *best_mass, best_score = 0.0;
  // The ratio of a cut parting the node's classes, which no cut's exceeds as the
  // pair sweeps form them (PartedFloorOf; NaN where none is scored): once the
  // best so far reaches it, no later listed column can beat it (each would need
  // a strictly higher score, one held at its default only 0) and it is passed
  // over, the same best, floor and answers read. A sixth of a CSBBoost forest's
  // nodes get there, most of them within the first quarter of their candidates.
  // The other columns' roads form their ratios otherwise: they are searched.
  const double parted =
      ratio_floor && dt_listed_parted_search_ends
          ? PartedFloorOf(kSplitGainRatio, slots, s->totals)
          : std::numeric_limits<double>::quiet_NaN();
  // The node scan's column sums, where it keeps them.
  const unsigned long long *sums = KeepsColumnSums(g) ? NodeColumnSums(s) : nullptr;
  const bool empty_by_sums = sums && dt_listed_empty_by_sums;
  // A column whose default is its lowest value leaves every cut's left side the
  // default's rows and some of the others': its cuts lie in the box from the node
  // less its sum to the whole node (NaN's rows too, so the box holds ListedBoxAnswer's).
  // Where that box is below the floor, which the best so far reaches, the column
  // cannot win; it is passed over before its present words or counts are read.
  // Its answer would have been a score below the best (an empty or unscored
  // column's 0 or -kNoSplitScore under a best above 0), which no later reading takes.
  const PairGainRatioSweep *box_sweep = nullptr;
  if (sums && dt_listed_box_by_sums && ratio_floor && s->listed_sweep && c->default_rank) {
    std::optional<PairGainRatioSweep> &kept = *s->listed_sweep;
    if (!kept) kept.emplace(slots, s->totals, nullptr);
    box_sweep = &*kept;
  }
  const int *default_rank = c->default_rank;
  const unsigned long long node = static_cast<unsigned long long>(s->totals[0]) |
                                  static_cast<unsigned long long>(s->totals[1]) << 32;
  const unsigned char *two_valued = c->two_valued;
  for (int k = 0; k < used; k++) {
    const int feature = candidates[k];
    const int column = column_of[feature];
    // Whether the column's box from its sum was bounded above and not below.
    bool boxed = false;
    if (listed[column]) {
      if (best_score >= parted && k > 0) continue;
      const int U = n_distinct[column];
      const long from = first_value[column] + column;
      if (box_sweep && k > 0 && floor > 0.0 && best_score >= floor && U > 0 &&
          default_rank[column] == 0 && sums[column] != 0) {
        if (ListedBoxBelow(*box_sweep, node - sums[column], node, floor)) continue;
        boxed = dt_listed_box_not_again;
      }
      // A column whose sum is 0 holds no slot (its counts are not negative): told
      // from the small table of sums, without the present words' lines.
      if (U <= 0 || (empty_by_sums && sums[column] == 0) ||
          !(dt_listed_held_in_two_words ? SlotsHeldInTwoWords(s, from, from + U - 1)
                                        : SlotsHeld(s, from, from + U - 1))) {
        if (k == 0 || 0.0 > best_score) {
          cutpoint[k] = {feature, 0.0, 0.0};
          best = k;
          best_score = 0.0;
          if (ratio_floor && 0.0 > floor) floor = 0.0;
        }
        continue;
      }
    }
    CutPoint &point = cutpoint[k];
    point.feature = feature;
    double mass = floor;
    if (boxed && !(ratio_two_valued && ratio_two_valued[column]) &&
        !(two_valued && two_valued[column]) && dt_listed_bound_before_listing &&
        sums[column] != node && BoxOfSumsIsListed(s, first_value[column] + column,
                                                  n_distinct[column])) {
      // ListedBoxAnswer would bound the same box again: its default's rows are the
      // node less the sum, which holds no NaN's and no slot at the default.
      ScannedListedBestCut(g, column, slots, &point.cut, &point.score, &mass, sums, true);
    } else if (!(ratio_two_valued && ratio_two_valued[column] &&
                 TwoValuedRatio(g, column, slots, &point.cut, &point.score, &mass)))
      ListedOrScannedCut(g, feature, column, listed, slots, &point.cut, &point.score, &mass,
                         sums);
    if (k == 0 || point.score > best_score) {
      best = k;
      best_score = point.score;
      floor = mass;
      if (ratio_floor && point.score > floor) floor = point.score;
    }
  }
  *best_mass = floor;
  return best;
}

// Per thread, kept from node to node: a node's two-valued scores by the class
// counts of the lower value's rows (l0, l1 at slot l0 (t1 + 1) + l1, where a
// node's pairs of counts fit), each tagged with the stamp of the node it was
// formed for, and the held columns' slots of the node being searched.
struct TwoValuedScores {
  static constexpr unsigned kSlots = 2048;
  unsigned tag[kSlots] = {};
  double score[kSlots];
  unsigned stamp = 0;
  std::vector<int> slot_of, fresh;
  // The next node's stamp (never 0, which no slot was formed under).
  unsigned Next() {
    if (++stamp == 0) {
      std::fill(tag, tag + kSlots, 0u);
      stamp = 1;
    }
    return stamp;
  }
};
thread_local TwoValuedScores two_valued_scores;

// SearchTwoValuedCandidates' scores of the n_held columns `held` lists (their
// codes listed alongside, or NULL: looked up again), in three passes without a
// branch on their counts where the node's pairs of counts fit the kept table:
// the first finds each column's pair and lists the pairs not yet met, the
// second forms each such pair's score once, the third reads the columns' scores
// in order. A node of few rows allows few pairs, and most of its
// held columns repeat one: their ratios (eight table reads and a division each)
// are formed once. The first highest score into *best_held, *best_score and
// whether its column holds every row into *best_zero; whether a score is NaN.
// False, nothing written, where the pairs do not fit.
bool TwoValuedScoresByCounts(const RankScratch *s, const int *candidates, const int *held,
                             const int *codes, int n_held, int *best_held, double *best_score,
                             bool *best_zero, bool *nan) {
  const int *totals = s->totals;
  const unsigned stride = static_cast<unsigned>(totals[1]) + 1;
  if ((static_cast<unsigned long long>(totals[0]) + 1) * stride > TwoValuedScores::kSlots)
    return false;
  TwoValuedScores &kept = two_valued_scores;
  if (kept.slot_of.size() < static_cast<size_t>(n_held)) {
    kept.slot_of.resize(n_held);
    kept.fresh.resize(n_held + 1);
  }
  // Kept in registers: the table's and the lists' stores could otherwise be
  // taken to change them.
  const unsigned stamp = kept.Next();
  const int *code_of = s->two_valued_code, *histogram = s->slot_histogram;
  int *slot_of = kept.slot_of.data(), *fresh = kept.fresh.data();
  unsigned *const tag = kept.tag;
  // The default's counts are the node's less the other value's: its slot is
  // `every`'s less the other value's.
  const unsigned every = static_cast<unsigned>(totals[0]) * stride + totals[1];
  int n_fresh = 0;
  for (int i = 0; i < n_held; i++) {
    const int code = codes ? codes[i] : code_of[candidates[held[i]]];
    const unsigned long long pair = SlotPair(histogram, code >> 1);
    const unsigned held_slot =
        static_cast<unsigned>(pair & 0xffffffffULL) * stride + static_cast<unsigned>(pair >> 32);
    // The lower value's rows: the default's where it is rank 0 (other = 1).
    const unsigned slot = (code & 1) ? every - held_slot : held_slot;
    slot_of[i] = static_cast<int>(slot);
    fresh[n_fresh] = static_cast<int>(slot);
    n_fresh += tag[slot] != stamp;
    tag[slot] = stamp;
  }
  // A held column holds rows at its other value, so its lower value holds none
  // of the node's rows or all of them (slots 0 and `every`) only where it holds
  // every row: it scores 0 at cut 0.
  const PairGainRatioSweep &sweep = *s->ratio_sweep;
  double *score = kept.score;
  bool any_nan = false;
  for (int f = 0; f < n_fresh; f++) {
    const int slot = fresh[f];
    const int l0 = static_cast<int>(static_cast<unsigned>(slot) / stride),
              l1 = static_cast<int>(static_cast<unsigned>(slot) % stride);
    if (slot == 0 || slot == static_cast<int>(every)) {
      score[slot] = 0.0;
      continue;
    }
    const long n_left = static_cast<long>(l0) + l1;
    const double ratio = sweep.GainMass(l0, l1) / sweep.SplitMass(n_left);
    const bool scored = sweep.Scored(n_left);
    any_nan |= scored && ratio != ratio;
    score[slot] = scored ? ratio : -kNoSplitScore;
  }
  int best = -1, best_slot = 0;
  double top = 0.0;
  for (int i = 0; i < n_held; i++) {
    const double at = score[slot_of[i]];
    if (best < 0 || at > top) {
      best = held[i];
      best_slot = slot_of[i];
      top = at;
    }
  }
  *best_held = best;
  *best_score = top;
  *best_zero = best_slot == 0 || best_slot == static_cast<int>(every);
  *nan = any_nan;
  return true;
}

// TwoValuedScoresByCounts where the node's pairs of counts are kFewPairs at most
// (most of a forest's deeper nodes): every pair's score is formed first, then one
// pass reads each held column's score by its counts, eight columns at a time,
// their highest against the best so far. This drops the passes that list the
// pairs not yet met and read the columns' scores again, whose list's count and
// the kept table's stamps each column waited on. The score table holds each
// pair at its slot and, from kFewPairs on, at the slot of the pair `every` less
// it: the held value's pair indexes it whichever value is the lower. False,
// nothing written, where the pairs are more or a pair's score is NaN.
constexpr unsigned kFewPairs = 256;
bool TwoValuedScoresOfFewPairs(const RankScratch *s, const int *held, const int *codes, int n_held,
                               int *best_held, double *best_score, bool *best_zero, bool *nan_out) {
  const int *totals = s->totals;
  const unsigned stride = static_cast<unsigned>(totals[1]) + 1;
  if ((static_cast<unsigned long long>(totals[0]) + 1) * stride > kFewPairs || n_held <= 0)
    return false;
  const unsigned every = static_cast<unsigned>(totals[0]) * stride + totals[1];
  const PairGainRatioSweep &sweep = *s->ratio_sweep;
  double score[2 * kFewPairs];
  bool nan = false;
  for (int l0 = 0; l0 <= totals[0]; l0++)
    for (int l1 = 0; l1 <= totals[1]; l1++) {
      const unsigned slot = static_cast<unsigned>(l0) * stride + static_cast<unsigned>(l1);
      double at = 0.0;
      if (slot != 0 && slot != every) {
        const long n_left = static_cast<long>(l0) + l1;
        const double ratio = sweep.GainMass(l0, l1) / sweep.SplitMass(n_left);
        const bool scored = sweep.Scored(n_left);
        nan |= scored && ratio != ratio;
        at = scored ? ratio : -kNoSplitScore;
      }
      score[slot] = at;
      score[kFewPairs + every - slot] = at;
    }
  if (nan) return false;
  const int *histogram = s->slot_histogram;
  // A pair's slot l0 stride + l1 in one product: the high half of
  // (l0 + l1 2^32)(1 + stride 2^32), the slot being below 2^32.
  const unsigned long long fold = 1 + (static_cast<unsigned long long>(stride) << 32);
  auto at_of = [&](int i, unsigned *at_slot) {
    const int code = codes[i];
    const unsigned slot = static_cast<unsigned>((SlotPair(histogram, code >> 1) * fold) >> 32);
    *at_slot = slot + (static_cast<unsigned>(code & 1) * kFewPairs);
    return score[*at_slot];
  };
  unsigned best_slot;
  double top = at_of(0, &best_slot);
  int b = 0;
  // The block's first highest score is the one a column-by-column pass keeps: a
  // comparison at every column chained each on the last one's.
  constexpr int kBlock = 8;
  int i = 1;
  for (; i + kBlock <= n_held; i += kBlock) {
    double at[kBlock];
    unsigned at_slot[kBlock];
    for (int q = 0; q < kBlock; q++) at[q] = at_of(i + q, &at_slot[q]);
    double high[kBlock / 2];
    for (int q = 0; q < kBlock / 2; q++)
      high[q] = at[2 * q] > at[2 * q + 1] ? at[2 * q] : at[2 * q + 1];
    const double m01 = high[0] > high[1] ? high[0] : high[1];
    const double m23 = high[2] > high[3] ? high[2] : high[3];
    const double m = m01 > m23 ? m01 : m23;
    if (m > top) {
      int q = 0;
      while (!(at[q] == m)) q++;
      b = i + q;
      best_slot = at_slot[q];
      top = at[q];
    }
  }
  for (; i < n_held; i++) {
    unsigned at_slot;
    const double at = at_of(i, &at_slot);
    if (at > top) {
      b = i;
      best_slot = at_slot;
      top = at;
    }
  }
  const unsigned held_slot = best_slot % kFewPairs;
  *best_held = held[b];
  *best_score = top;
  *best_zero = held_slot == 0 || held_slot == every;
  *nan_out = false;
  return true;
}

// GrowNode's candidate loop where every column of the tree is two-valued with its
// cuts inside (a binary sparse set under the gain ratio) and the node holds none
// of their default ranks and NaN slots: TwoValuedRatio then answers every column
// the node holds, which it holds at the other value only, and a column it does
// not hold scores 0 at cut 0. Two passes: the first lists, without a branch, the
// candidates the node holds (one present bit each); the second scores them as
// TwoValuedRatio does. No score is NaN (a scored cut leaves rows on both sides,
// so its split mass is positive), so GrowNode's loop, which keeps a later
// candidate only on a higher score, keeps the first of the highest scores, which
// this finds from the held ones and the first one not held. False, nothing
// written, where the node holds a default rank or NaN slot (the floor of the
// candidates before such a column would be needed) or a score is NaN. Else the
// best candidate into *best, its cut point into cutpoint[*best]. Kept out of
// GrowNode, whose node scan stays inlined.
__attribute__((noinline)) bool SearchTwoValuedCandidates(const GrowContext &g,
                                                         const int *candidates, int used,
                                                         CutPoint *cutpoint, int *best) {
  const RankScratch *s = g.scratch;
  const unsigned long long *present = s->slot_present, *special = s->two_valued_special;
  const long words = (s->n_slots + 63) >> 6;
  unsigned long long any = 0;
  for (long w = 0; w < words; w++) any |= present[w] & special[w];
  if (any) return false;
  const int *code_of = s->two_valued_code;
  int *held = s->two_valued_held;
  int n_held = 0;
  // The held candidates' codes listed with them, for the scores to read in order
  // rather than look up through the candidates again.
  thread_local std::vector<int> held_codes;
  int *codes = nullptr;
  if (dt_two_valued_codes_listed) {
    if (held_codes.size() < static_cast<size_t>(used)) held_codes.resize(used);
    codes = held_codes.data();
    // Four candidates' codes and present bits read before their four stores: the
    // stores' places follow the count held, and reads after them waited on it.
    int k = 0;
    if (dt_two_valued_held_in_fours)
      for (; k + 4 <= used; k += 4) {
        const int c0 = code_of[candidates[k]], c1 = code_of[candidates[k + 1]],
                  c2 = code_of[candidates[k + 2]], c3 = code_of[candidates[k + 3]];
        const int in0 = static_cast<int>((present[c0 >> 7] >> ((c0 >> 1) & 63)) & 1),
                  in1 = static_cast<int>((present[c1 >> 7] >> ((c1 >> 1) & 63)) & 1),
                  in2 = static_cast<int>((present[c2 >> 7] >> ((c2 >> 1) & 63)) & 1),
                  in3 = static_cast<int>((present[c3 >> 7] >> ((c3 >> 1) & 63)) & 1);
        held[n_held] = k;
        codes[n_held] = c0;
        n_held += in0;
        held[n_held] = k + 1;
        codes[n_held] = c1;
        n_held += in1;
        held[n_held] = k + 2;
        codes[n_held] = c2;
        n_held += in2;
        held[n_held] = k + 3;
        codes[n_held] = c3;
        n_held += in3;
      }
    for (; k < used; k++) {
      const int code = code_of[candidates[k]], slot = code >> 1;
      held[n_held] = k;
      codes[n_held] = code;
      n_held += static_cast<int>((present[slot >> 6] >> (slot & 63)) & 1);
    }
  } else {
    for (int k = 0; k < used; k++) {
      const int slot = code_of[candidates[k]] >> 1;
      held[n_held] = k;
      n_held += static_cast<int>((present[slot >> 6] >> (slot & 63)) & 1);
    }
  }
  // The held list ascends: the first candidate not held is the first k it skips.
  int first_empty = 0;
  while (first_empty < n_held && held[first_empty] == first_empty) first_empty++;
  const PairGainRatioSweep &sweep = *s->ratio_sweep;
  const int *histogram = s->slot_histogram, *totals = s->totals;
  // The first highest score among the held candidates; whether its cut is 0 (all
  // the node's rows at the other value).
  int best_held = -1;
  double best_score = 0.0;
  bool best_zero = false;
  bool nan = false;
  const bool by_counts = dt_two_valued_scores_by_counts &&
                         ((dt_two_valued_few_pairs && codes &&
                           TwoValuedScoresOfFewPairs(s, held, codes, n_held, &best_held,
                                                     &best_score, &best_zero, &nan)) ||
                          TwoValuedScoresByCounts(s, candidates, held, codes, n_held, &best_held,
                                                  &best_score, &best_zero, &nan));
  for (int i = 0; i < (by_counts ? 0 : n_held); i++) {
    const int k = held[i];
    const int code = codes ? codes[i] : code_of[candidates[k]];
    const unsigned long long pair = SlotPair(histogram, code >> 1);
    const int h0 = static_cast<int>(pair & 0xffffffffULL), h1 = static_cast<int>(pair >> 32);
    const int d0 = totals[0] - h0, d1 = totals[1] - h1;
    double score;
    bool zero = false;
    if (d0 <= 0 && d1 <= 0) {
      score = 0.0;
      zero = true;
    } else {
      // The lower value's rows: the default's where it is rank 0 (other = 1).
      const int l0 = (code & 1) ? d0 : h0, l1 = (code & 1) ? d1 : h1;
      const long n_left = static_cast<long>(l0) + l1;
      const double ratio = sweep.GainMass(l0, l1) / sweep.SplitMass(n_left);
      const bool scored = sweep.Scored(n_left);
      nan |= scored && ratio != ratio;
      score = scored ? ratio : -kNoSplitScore;
    }
    if (best_held < 0 || score > best_score) {
      best_held = k;
      best_score = score;
      best_zero = zero;
    }
  }
  if (nan) return false;
  int b;
  if (best_held < 0 || (first_empty < used && (best_score < 0.0 ||
                                               (best_score == 0.0 && first_empty < best_held)))) {
    b = first_empty;
    best_score = 0.0;
    best_zero = true;
  } else {
    b = best_held;
  }
  const int feature = candidates[b];
  double cut = 0.0;
  if (!best_zero) {
    const DTColumns *c = g.columns;
    const double *values = c->values + c->first_value[c->column_of[feature]];
    cut = (values[0] + values[1]) * 0.5;
  }
  cutpoint[b] = {feature, cut, best_score};
  *best = b;
  return true;
}

// The candidates a two-class information-gain node over a node scan searches, in
// ascending order, into search (the candidates being every column in order):
// the first, every two-valued column with an entry among the node's rows and
// every column of other values. A two-valued column whose rows all hold its
// default value scores 0 at cut 0 and leaves the mass floor (TwoValuedGain),
// while the first candidate scores at least 0 (its first cut, below every value,
// gains exactly 0): after it such a column never wins. Returns their count.
int SearchedCandidates(const GrowContext &g, int *search) {
  const RankScratch *s = g.scratch;
  int m = 0, last = 0, o = 0;
  search[m++] = 0;
  auto spread_below = [&](int column) {
    for (; o < s->n_spread && s->spread[o] < column; o++)
      if (s->spread[o] != 0) search[m++] = s->spread[o];
  };
  for (long w = 0; w <= (s->n_slots - 1) >> 6; w++) {
    unsigned long long bits = s->slot_present[w];
    while (bits) {
      const int column = s->slot_column[(w << 6) + __builtin_ctzll(bits)];
      bits &= bits - 1;
      if (column == last || !s->two_valued[column]) continue;
      spread_below(column);
      search[m++] = last = column;
    }
  }
  spread_below(g.columns->n_columns);
  return m;
}

// The node scan's tables of the two-valued columns from column 1 on (those
// SearchScannedInOneWalk may score in place), per word of slots: the bits of
// their ranks other than the default (pair_slots) and of those ranks whose
// column's default is its lower value (pair_defaults_low), and 1 where every slot
// of the word belongs to such a column (pair_plain). Read by every node of a tree.
void FormPairWalk(const DTColumns *c, RankScratch *s) {
  const long words = (s->n_slots + 63) >> 6;
  std::fill(s->pair_slots, s->pair_slots + words, 0ULL);
  std::fill(s->pair_defaults_low, s->pair_defaults_low + words, 0ULL);
  std::fill(s->pair_plain, s->pair_plain + words, 1);
  auto mark = [](unsigned long long *bits, long slot) { bits[slot >> 6] |= 1ULL << (slot & 63); };
  for (int j = 0; j < c->n_columns; j++) {
    const long first = FirstSlot(c, j);
    if (j == 0 || !s->two_valued[j]) {
      for (long slot = first; slot <= first + c->n_distinct[j]; slot++)
        s->pair_plain[slot >> 6] = 0;
      continue;
    }
    const int other = 1 - c->default_rank[j];
    mark(s->pair_slots, first + other);
    if (other == 1) mark(s->pair_defaults_low, first + other);
  }
}

// Of a word w of slots the present bits of two-valued columns' other ranks only
// (FormPairWalk), in a two-class node of n = t0 + t1 rows (t0 t1 < 2^31), those
// left once the columns whose gain mass falls short of reach are passed over:
// held counts below the least that reach it (least0 of class 0 alone, least1 of
// class 1 alone), or a chi-square bound below it. The gain mass is n times the
// mutual information of class and side, at most log2(1 + phi^2), so at most
// n phi^2 / ln 2, phi^2 the 2 x 2 table's (h0 t1 - h1 t0)^2 / (h (n - h) t0 t1).
// The bound is formed in single precision, its difference of products exactly;
// a relative margin far above its rounding keeps it below reach, and reach lies
// below the floor by one far above the gain mass's rounding, so no column passed
// over would have passed the floor.
//
// Where reach_sides is not 0 the bound is the sharper
// cross^2 / (n h (n - h)) times the largest KL(p || q) / (p - q)^2 over p
// (q = t1 / n, KL in bits): n times the mutual information is the sum over the
// sides of their rows times KL(side's class-1 share || q), and KL(p || q) /
// (p - q)^2, the integral over s of (1 - s) / (x (1 - x)) at x = q + s (p - q),
// is convex in p, so at most its larger value at p = 0 or 1. reach_sides is n
// over that largest value (FarSideReach), the bound reach_sides times reach;
// the least counts are then left to the walk.
__attribute__((target("avx512f"))) unsigned long long UnsettledSlotBitsAvx512(
    const int *histogram, long w, unsigned long long bits, int t0, int t1, int n, double reach,
    int least0, int least1, double reach_sides) {
  static const int kEven[16] = {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30};
  const __m512i zero = _mm512_setzero_si512(), one = _mm512_set1_epi32(1);
  const __m512i even = _mm512_loadu_si512(kEven), odd = _mm512_add_epi32(even, one);
  const __m512i low0 = _mm512_set1_epi32(least0), low1 = _mm512_set1_epi32(least1);
  const __m512i c0 = _mm512_set1_epi32(t0), c1 = _mm512_set1_epi32(t1), rows = _mm512_set1_epi32(n);
  const __m512 rows_f = _mm512_set1_ps(reach_sides > 0.0 ? 1.0f : static_cast<float>(n));
  // Where reach is not above 0 nothing is passed over by the bound.
  const __m512 scale = _mm512_set1_ps(static_cast<float>(
      reach * (reach_sides > 0.0 ? reach_sides : 0.69314718055994529 * t0 * t1) * (1.0 - 1e-5)));
  const long long *pairs = reinterpret_cast<const long long *>(histogram) + (w << 6);
  // The sharper bound leaves few columns of one class the least counts would
  // pass over (the walk's own test still does), not worth their lanes.
  const bool by_least = !(reach_sides > 0.0);
  unsigned long long settled = 0;
  // No test for an empty group: which are empty cannot be foreseen.
  for (int k = 0; k < 64; k += 16) {
    const __mmask16 held = static_cast<__mmask16>(bits >> k);
    const __m512i a = _mm512_maskz_loadu_epi64(static_cast<__mmask8>(held), pairs + k);
    const __m512i b = _mm512_maskz_loadu_epi64(static_cast<__mmask8>(held >> 8), pairs + k + 8);
    const __m512i h0 = _mm512_permutex2var_epi32(a, even, b);
    const __m512i h1 = _mm512_permutex2var_epi32(a, odd, b);
    __mmask16 below = 0;
    if (by_least) {
      const __mmask16 none1 = _mm512_cmpeq_epi32_mask(h1, zero);
      below = (none1 & _mm512_cmplt_epi32_mask(h0, low0)) |
              (~none1 & _mm512_cmpeq_epi32_mask(h0, zero) & _mm512_cmplt_epi32_mask(h1, low1));
    }
    const __m512 cross = _mm512_maskz_cvtepi32_ps(
        held, _mm512_sub_epi32(_mm512_mullo_epi32(h0, c1), _mm512_mullo_epi32(h1, c0)));
    const __m512i side = _mm512_add_epi32(h0, h1);
    const __m512 sides =
        _mm512_mul_ps(_mm512_maskz_cvtepi32_ps(held, side),
                      _mm512_maskz_cvtepi32_ps(held, _mm512_sub_epi32(rows, side)));
    const __mmask16 bounded = _mm512_cmp_ps_mask(_mm512_mul_ps(_mm512_mul_ps(cross, cross), rows_f),
                                                 _mm512_mul_ps(scale, sides), _CMP_LT_OQ);
    settled |= static_cast<unsigned long long>(held & (below | bounded)) << k;
  }
  return bits & ~settled;
}

// UnsettledSlotBitsAvx512's n / max(KL(0 || q) / q^2, KL(1 || q) / (1 - q)^2),
// q = t1 / n, in bits; 0 for a node of one class.
double FarSideReach(int t0, int t1) {
  if (t0 <= 0 || t1 <= 0) return 0.0;
  const double n = static_cast<double>(t0) + t1, q = t1 / n;
  const double at0 = -std::log2(1.0 - q) / (q * q), at1 = -std::log2(q) / ((1.0 - q) * (1.0 - q));
  return n / std::max(at0, at1);
}

// SearchedCandidates' columns scored in one walk over the node scan's present
// bits, in its order and by GrowNode's steps (a later column wins on a higher
// score, the best one's mass the floor of the next): a two-valued column holding
// entries of its other rank only scores from that rank's counts in place, as
// TwoValuedGain scores it, and its cut is formed only when it leads; every other
// column goes through ScannedBestCut. A word of present bits all such columns'
// other ranks (FormPairWalk) is scored without looking its columns up. The best
// column's cut, score and feature into *best; returns its column.
int SearchScannedInOneWalk(const GrowContext &g, const int *candidates, int slots,
                           CutPoint *best_point) {
  const DTColumns *c = g.columns;
  RankScratch *s = g.scratch;
  const unsigned long long *present = s->slot_present, *pair_slots = s->pair_slots;
  const unsigned long long *defaults_low = s->pair_defaults_low;
  const unsigned char *plain = s->pair_plain;
  const int *slot_column = s->slot_column, *spread = s->spread, *histogram = s->slot_histogram;
  const unsigned char *two_valued = s->two_valued;
  const long *first_value = c->first_value;
  const int *default_rank = c->default_rank, *n_distinct = c->n_distinct;
  const double *nlogn = s->nlogn;
  const double parent_mass = s->parent_mass;
  const int t0 = s->totals[0], t1 = s->totals[1], n_spread = s->n_spread;
  const long words = (s->n_slots + 63) >> 6;
  static const bool avx512 = (__builtin_cpu_init(), __builtin_cpu_supports("avx512f"));
  const bool bounded = avx512 && dt_walk_bounded_in_lanes && slots == t0 + t1 &&
                       static_cast<long long>(t0) * t1 < (1LL << 31);
  const double reach_sides = bounded && dt_walk_bound_far_sides ? FarSideReach(t0, t1) : 0.0;
  int best = 0, best_place = -1;  // -1: best_cut holds the cut, else TwoValuedCuts' place
  long best_slot = -1;  // a best column scored in place: its slot (column not looked up)
  double best_cut = 0.0, best_score = 0.0, best_mass = -std::numeric_limits<double>::infinity();
  {
    double cut, score, mass = best_mass;
    ScannedBestCut(g, candidates[0], slots, &cut, &score, &mass);
    best_cut = cut;
    best_score = score;
    best_mass = mass;
  }
  // Whether a column whose middle cut does not beat the floor changes nothing:
  // its other two cuts gain 0, which scores only below a floor under 0, and a
  // score of -kNoSplitScore leads nothing. Set again with every new best.
  bool quiet = false;
  // A column whose held rows are all of class 0 (h1 = 0) gains the more the
  // more rows it holds (the other side, the class-1 rows and fewer class-0 rows,
  // holds less entropy mass), and likewise one of class 1 only: the least h0
  // (least0) and h1 (least1) whose gain mass reaches within a margin far above
  // any rounding of the floor, passing over the columns below with one compare;
  // 0 where the floor does not settle a column (not quiet).
  int least0 = 0, least1 = 0;
  double reach = 0.0;  // the floor less that margin, while quiet
  auto set_quiet = [&]() {
    // A reach that has risen leaves every count below the last least short.
    const bool was_quiet = quiet;
    const int from0 = least0, from1 = least1;
    const double reached = reach;
    quiet = !(0.0 > best_mass) && !(-kNoSplitScore > best_score);
    least0 = least1 = 0;
    if (!quiet) return;
    reach = best_mass - 1e-9 * nlogn[slots];
    const bool rising = dt_walk_least_from_last && was_quiet && reach >= reached;
    auto least = [&](int t, int c) {
      int lo = rising ? (c == 0 ? from0 : from1) : 0, hi = t;
      while (lo < hi) {
        const int mid = (lo + hi) / 2;
        const double mass = c == 0 ? TwoValuedGainMass(nlogn, parent_mass, t0, t1, mid, 0, slots)
                                   : TwoValuedGainMass(nlogn, parent_mass, t0, t1, 0, mid, slots);
        if (mass < reach)
          lo = mid + 1;
        else
          hi = mid;
      }
      return lo;
    };
    least0 = least(t0, 0);
    least1 = least(t1, 1);
  };
  set_quiet();
  auto general = [&](int j) {
    double cut, score, mass = best_mass;
    ScannedBestCut(g, candidates[j], slots, &cut, &score, &mass);
    if (score > best_score) {
      best = j;
      best_slot = -1;
      best_place = -1;
      best_cut = cut;
      best_score = score;
      best_mass = mass;
      set_quiet();
    }
  };
  // A column held at its other rank only, as TwoValuedGain scores it; its column
  // number is looked up only when it leads.
  auto in_place = [&](long slot, bool low_defaults) __attribute__((always_inline)) {
    const unsigned long long held = SlotPair(histogram, slot);
    const int h0 = static_cast<int>(held & 0xffffffffULL), h1 = static_cast<int>(held >> 32);
    if (h1 == 0 ? h0 < least0 : (h0 == 0 && h1 < least1)) return;
    const int d0 = t0 - h0, d1 = t1 - h1;
    double score = 0.0, mass = best_mass;
    int place = -1;  // cut 0, as TwoValuedGain gives a column of one value
    if (d0 > 0 || d1 > 0) {
      const double gain_mass = TwoValuedGainMass(nlogn, parent_mass, t0, t1, low_defaults ? d0 : h0,
                                                 low_defaults ? d1 : h1, slots);
      if (!(gain_mass > best_mass) && quiet) return;
      place = TwoValuedCuts(gain_mass, slots, &score, &mass);
    }
    if (score > best_score) {
      best_slot = slot;
      best_place = place;
      best_cut = 0.0;
      best_score = score;
      best_mass = mass;
      set_quiet();
    }
  };
  // Present bits of a word that are not such a column's other rank.
  auto odd = [&](long w) { return present[w] & ~pair_slots[w]; };
  int o = 0, last = 0;
  // A column of other values none of whose slots the node holds (every row at
  // its default value) scores 0 at cut 0 and leaves the floor where it goes
  // through ScannedGainPairsBestCut (a default rank below U), so it leads
  // nothing once the best scores at least 0: such columns are passed over, each
  // column of other values being scored where the walk meets its first slot, in
  // the same order among the others. About a third of a node's such columns in
  // a boosting round's tree over synthetic rows.
  const bool unheld_passed = dt_walk_passes_unheld_spread && dt_scan_pairs_in_one_walk &&
                             dt_scan_pairs_bounded_first && g.n_classes == 2 &&
                             g.criterion == kSplitInformationGain && s->listed && !s->uniform &&
                             slots > 0;
  // Such a column holding one rank other than its default, and no NaN, holds two
  // values at the node: scored in place as a two-valued column (the same two
  // entries swept, whose three cuts TwoValuedCuts scores in the sweep's steps),
  // its cut formed only when it leads. False where the column takes the general
  // road.
  const unsigned char *cuts_inside = c->cuts_inside;
  const bool one_held_in_place = unheld_passed && dt_walk_one_held_in_place &&
                                 dt_distinct_pair_sweep && dt_gain_pairs_swept_listed;
  auto one_held = [&](int j, long slot) {
    const long first = first_value[j] + j, end = first + n_distinct[j];
    const int d = default_rank[j], r = static_cast<int>(slot - first);
    if (slot >= end || r == d || d >= n_distinct[j] || !cuts_inside[j]) return false;
    // No other slot of the column up to its NaN slot held.
    unsigned long long rest = present[slot >> 6] & (~1ULL << (slot & 63));
    for (long w = slot >> 6;; rest = present[++w]) {
      if (w == end >> 6) {
        if (rest & (~0ULL >> (63 - (end & 63)))) return false;
        break;
      }
      if (rest) return false;
    }
    const unsigned long long held = SlotPair(histogram, slot);
    const int h0 = static_cast<int>(held & 0xffffffffULL), h1 = static_cast<int>(held >> 32);
    if (h1 == 0 ? h0 < least0 : (h0 == 0 && h1 < least1)) return true;
    const int d0 = t0 - h0, d1 = t1 - h1;
    double score = 0.0, mass = best_mass;
    int place = -1;  // cut 0: one value
    if (d0 > 0 || d1 > 0) {
      const bool low_defaults = d < r;
      const double gain_mass = TwoValuedGainMass(nlogn, parent_mass, t0, t1, low_defaults ? d0 : h0,
                                                 low_defaults ? d1 : h1, slots);
      if (!(gain_mass > best_mass) && quiet) return true;
      place = TwoValuedCuts(gain_mass, slots, &score, &mass);
    }
    if (score > best_score) {
      const double *values = c->values + first_value[j];
      const double a = values[std::min(r, d)], b = values[std::max(r, d)];
      best = j;
      best_slot = -1;
      best_place = -1;
      best_cut = place < 0 ? 0.0 : place == 0 ? a - 0.1 : (place == 2 ? b + 0.1 : (a + b) * 0.5);
      best_score = score;
      best_mass = mass;
      set_quiet();
    }
    return true;
  };
  auto spread_below = [&](int j) {
    for (; o < n_spread && spread[o] < j; o++) {
      const int k = spread[o];
      if (k == 0 || (unheld_passed && default_rank[k] < n_distinct[k] && !(0.0 > best_score)))
        continue;
      general(k);
    }
  };
  const bool passes = dt_walk_passes_columns;
  long passed = -1;  // the last slot of the last column met off the plain words
  for (long w = 0; w < words; w++) {
    // Words the last column met holds to their end hold no other column's slot.
    if (passes && passed >= (w << 6) + 63) {
      w = ((passed + 1) >> 6) - 1;
      continue;
    }
    unsigned long long bits = present[w];
    if (!bits) continue;
    // A column's three slots may reach into the next word or the one before.
    if (plain[w] && !odd(w) && !(w + 1 < words && (odd(w + 1) & 3)) &&
        !(w > 0 && (odd(w - 1) >> 62))) {
      spread_below(slot_column[w << 6]);
      const unsigned long long low = defaults_low[w];
      // The floor only rises as the word is scored: what it passes over now stays over.
      if (bounded && quiet)
        bits = UnsettledSlotBitsAvx512(histogram, w, bits, t0, t1, slots, reach, least0, least1,
                                       reach_sides);
      while (bits) {
        const int at = __builtin_ctzll(bits);
        bits &= bits - 1;
        in_place((w << 6) + at, (low >> at) & 1);
      }
      continue;
    }
    // A column's first present slot decides it: its later slots, in this word or
    // the next ones, are passed over at once.
    auto pass_column_to = [&](long end) {
      const long at = end - (w << 6);
      if (at >= 0) bits = at >= 63 ? 0 : bits & (~0ULL << (at + 1));
    };
    if (passes) pass_column_to(passed);
    while (bits) {
      const long slot = (w << 6) + __builtin_ctzll(bits);
      bits &= bits - 1;
      const int j = slot_column[slot];
      if (passes) {
        passed = first_value[j] + j + n_distinct[j];
        pass_column_to(passed);
      }
      if (j == last) continue;
      if (!two_valued[j]) {
        if (unheld_passed) {
          spread_below(j);
          if (o < n_spread && spread[o] == j) {
            o++;
            if (j != 0 && !(one_held_in_place && one_held(j, slot))) general(j);
          }
        }
        continue;
      }
      spread_below(j);
      last = j;
      const long first = first_value[j] + j;
      const int d = default_rank[j], other = 1 - d;
      if ((TwoValuedPresent(s, first) & 7) != (1ULL << other)) {
        general(j);
        continue;
      }
      in_place(first + other, d == 0);
    }
  }
  spread_below(c->n_columns);
  if (best_slot >= 0) best = slot_column[best_slot];
  best_point->feature = candidates[best];
  best_point->cut =
      best_place < 0 ? best_cut : TwoValuedCutAt(c->values + first_value[best], best_place);
  best_point->score = best_score;
  return best;
}

// A two-class node scan's held pairs of counts cleared by their present bits, a
// word's 64 pairs (eight lines) in eight masked 512-bit stores: only the held
// pairs are written, so a line holding none is not fetched to be cleared, and no
// branch is taken per slot.
__attribute__((target("avx512f"))) void ClearHeldPairsAvx512(int *histogram,
                                                             unsigned long long *present,
                                                             long words) {
  const __m512i zero = _mm512_setzero_si512();
  for (long w = 0; w < words; w++) {
    const unsigned long long bits = present[w];
    if (!bits) continue;
    present[w] = 0;
    int *at = histogram + (w << 7);
    for (int q = 0; q < 8; q++)
      _mm512_mask_storeu_epi64(at + 16 * q, static_cast<__mmask8>(bits >> (8 * q)), zero);
  }
}

// ClearHeldPairsAvx512 where the processor has no masked 512-bit stores: each
// line (eight pairs) holding a held pair is cleared whole, its other pairs being
// zero already, so a line holding none is still not fetched, and the held lines
// are found from the word's nonzero bytes without a branch per line. The last
// word's lines may reach past the table's end: its pairs are cleared one by one.
void ClearHeldLines(int *histogram, unsigned long long *present, long words) {
  constexpr unsigned long long kLow7 = 0x7f7f7f7f7f7f7f7fULL, kHigh = 0x8080808080808080ULL;
  for (long w = 0; w < words; w++) {
    unsigned long long bits = present[w];
    if (!bits) continue;
    present[w] = 0;
    int *at = histogram + (w << 7);
    if (w + 1 == words) {
      for (; bits; bits &= bits - 1) {
        int *h = at + 2 * __builtin_ctzll(bits);
        h[0] = h[1] = 0;
      }
      continue;
    }
    // The high bit of every byte holding a held pair's bit.
    for (unsigned long long lines = (((bits & kLow7) + kLow7) | bits) & kHigh; lines;
         lines &= lines - 1)
      memset(at + 2 * (__builtin_ctzll(lines) & ~7), 0, 16 * sizeof(int));
  }
}

// Empties what the node scan wrote, for the next node. The slots it holds are
// among those of the entries of the node's n listed rows: where these are fewer
// than the words of present bits, each entry's slot and word are cleared;
// otherwise the present bits are walked.
void ClearNodeScan(const GrowContext &g, const int *list, int n) {
  RankScratch *s = g.scratch;
  const int C = g.n_classes;
  DropColumnSums(&column_sums, s->slot_histogram);
  const long words = (s->n_slots + 63) >> 6;
  if (dt_clear_node_entries && n < words) {
    const long *entry_start = g.columns->entry_start;
    long entries = 0;
    for (int i = 0; i < n && entries < words; i++)
      entries += entry_start[g.instance[list[i]] + 1] - entry_start[g.instance[list[i]]];
    if (entries < words) {
      const int *entry_slot = g.columns->entry_slot;
      for (int i = 0; i < n; i++) {
        const int instance = g.instance[list[i]];
        for (long e = entry_start[instance]; e < entry_start[instance + 1]; e++) {
          const long slot = entry_slot[e];
          s->slot_present[slot >> 6] = 0;
          int *h = s->slot_histogram + slot * C;
          for (int q = 0; q < C; q++) h[q] = 0;
        }
      }
      return;
    }
  }
  static const bool avx512 = __builtin_cpu_supports("avx512f");
  if (C == 2 && dt_clear_held_pairs_in_lanes && avx512) {
    ClearHeldPairsAvx512(s->slot_histogram, s->slot_present, words);
    return;
  }
  if (C == 2 && dt_clear_held_lines) {
    ClearHeldLines(s->slot_histogram, s->slot_present, words);
    return;
  }
  for (long w = 0; w < words; w++) {
    unsigned long long bits = s->slot_present[w];
    s->slot_present[w] = 0;
    // Two classes: the counts of a word's 64 slots are one run of 512 bytes, zero
    // but for the present slots; where it holds a few, the run is cleared whole
    // (the last word's run may reach past the table's end).
    const unsigned long long two = bits & (bits - 1), three = two & (two - 1);
    if (dt_clear_node_entries && C == 2 && w + 1 < words && (three & (three - 1))) {
      memset(s->slot_histogram + (w << 7), 0, 128 * sizeof(int));
      continue;
    }
    while (bits) {
      const long slot = (w << 6) + __builtin_ctzll(bits);
      bits &= bits - 1;
      int *h = s->slot_histogram + slot * C;
      if (C == 2) {
        h[0] = h[1] = 0;
        continue;
      }
      for (int q = 0; q < C; q++) h[q] = 0;
    }
  }
}

// Appends a slot and its C class counts to the waiting stack.
inline void ListSlot(RankScratch *s, long slot, const int *counts, int C) {
  const size_t at = s->waiting_top;
  if (at + 1 + C > s->waiting->size())
    s->waiting->resize(std::max(2 * s->waiting->size(), at + 1 + C + 1024));
  int *to = s->waiting->data() + at;
  to[0] = static_cast<int>(slot);
  for (int q = 0; q < C; q++) to[1 + q] = counts[q];
  s->waiting_top = at + 1 + C;
}

// Per thread, kept from tree to tree: zeroed blocks of a node scan's two-class
// histogram (bytes_each, its present bits from present_at), those free listed;
// `made` of them at most kSpareScanBytes together. A tree of more slots frees the
// free ones and starts again; one that never finished keeps those it took.
struct SpareScans {
  std::vector<char *> free;
  size_t bytes_each = 0, present_at = 0;
  size_t made = 0;
  ~SpareScans() {
    for (char *b : free) FREE(b);
  }
};
thread_local SpareScans spare_scans;
constexpr size_t kSpareScanBytes = size_t{32} << 20;

// A zeroed spare histogram, or NULL where as many as may be are taken.
char *TakeSpareScan(SpareScans *k) {
  if (!k->free.empty()) {
    char *b = k->free.back();
    k->free.pop_back();
    return b;
  }
  if ((k->made + 1) * k->bytes_each > kSpareScanBytes) return nullptr;
  k->made++;
  return static_cast<char *>(
      AllocateLines(k->bytes_each, true, "DecisionTreeTrainOnColumns", "spare node scan"));
}

// Where a split node parked its right side's histogram (SplitNodeScan): the
// node scan's own tables, and the spare its left child grew in.
struct ParkedScan {
  int *histogram = nullptr;
  unsigned long long *present = nullptr;
  char *spare = nullptr;
};

void LoadWaitingScan(const GrowContext &g, size_t at);

// The words side_pairs' memory is counted in: 32-bit ones over memory that also
// holds 64-bit words.
template <bool Half>
struct SideWords {
  typedef unsigned long long Word;
};
template <>
struct SideWords<true> {
  typedef unsigned int __attribute__((may_alias)) Word;
};

// SplitNodeScan's reading of the small side for two classes, in words: its
// entries are counted into side_pairs (zero between uses), each slot written at
// the stack's top at every entry, the top moving past it where the slot's count
// was zero, so listing takes no branch; then each listed slot is taken off the
// histogram with its counts, a slot the other side leaves empty losing its
// present bit, and side_pairs is cleared. Returns the stack's new top. Where the
// side's rows count below 2^16 (Half), its counts are kept in 32-bit words, class
// 1 in the high 16 bits, which halves the lines the counting touches.
template <bool Half, typename SideOf>
size_t ListSmallSidePairs(const GrowContext &g, const int *list, int n, SideOf side_of, int small,
                          size_t from, unsigned long long *sums,
                          const unsigned short *narrow) {
  using Word = typename SideWords<Half>::Word;
  constexpr int kShift = Half ? 16 : 32;
  const DTColumns *c = g.columns;
  RankScratch *s = g.scratch;
  int *histogram = s->slot_histogram;
  unsigned long long *present = s->slot_present;
  Word *side = reinterpret_cast<Word *>(s->side_pairs);
  const long *entry_start = c->entry_start;
  const int *entry_slot = c->entry_slot;
  int *const waiting = s->waiting->data();
  int *top = waiting + from;
  for (int i = 0; i < n; i++) {
    const int row = list[i];
    if (side_of(row) != small) continue;
    const Word pair = static_cast<Word>(static_cast<Word>(RowCount(g, row))
                                        << (g.labels[row] == 1 ? kShift : 0));
    const int instance = g.instance[row];
    const long end = entry_start[instance + 1];
    if (narrow) {
      const unsigned long long wide = static_cast<unsigned long long>(RowCount(g, row))
                                      << (g.labels[row] == 1 ? 32 : 0);
      for (long e = entry_start[instance]; e < end; e++) {
        const int slot = entry_slot[e];
        const Word counts = side[slot];
        top[0] = slot;
        top += counts == 0 ? 3 : 0;
        side[slot] = counts + pair;
        sums[narrow[slot]] += wide;
      }
      continue;
    }
    if (sums) {
      // The same entries' columns: the side's column sums.
      const unsigned long long wide = static_cast<unsigned long long>(RowCount(g, row))
                                      << (g.labels[row] == 1 ? 32 : 0);
      const int *slot_column = c->slot_column;
      for (long e = entry_start[instance]; e < end; e++) {
        const int slot = entry_slot[e];
        const Word counts = side[slot];
        top[0] = slot;
        top += counts == 0 ? 3 : 0;
        side[slot] = counts + pair;
        sums[slot_column[slot]] += wide;
      }
      continue;
    }
    for (long e = entry_start[instance]; e < end; e++) {
      const int slot = entry_slot[e];
      const Word counts = side[slot];
      top[0] = slot;
      top += counts == 0 ? 3 : 0;
      side[slot] = counts + pair;
    }
  }
  // Where the side holds more than a quarter of the slots, the present bits are
  // formed again from the counts left rather than cleared slot by slot.
  const bool form = PresentWordsInLanes() && (top - (waiting + from)) / 3 > s->n_slots / 4;
  for (int *item = waiting + from; item < top; item += 3) {
    const long slot = item[0];
    const Word word = side[slot];
    side[slot] = 0;
    const unsigned long long counts =
        Half ? (word & 0xffffULL) | (static_cast<unsigned long long>(word >> 16) << 32) : word;
    const unsigned long long left = SlotPair(histogram, slot) - counts;
    SetSlotPair(histogram, slot, left);
    memcpy(item + 1, &counts, sizeof counts);
    if (!form) present[slot >> 6] &= ~(static_cast<unsigned long long>(left == 0) << (slot & 63));
  }
  if (form) FormPresentWords(histogram, present, s->n_slots);
  return static_cast<size_t>(top - waiting);
}

// The node's column sums less its small side's, four columns to a 256-bit step
// (the compiler leaves the loop scalar, the tables possibly overlapping): the
// counts are integers, so the lanes leave the scalar loop's bits.
__attribute__((target("avx2"))) void SubtractColumnSumsAvx2(unsigned long long *to,
                                                           const unsigned long long *from,
                                                           int n) {
  int j = 0;
  for (; j + 8 <= n; j += 8) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(to + j));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(to + j + 4));
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(from + j));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(from + j + 4));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(to + j), _mm256_sub_epi64(a, x));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(to + j + 4), _mm256_sub_epi64(b, y));
  }
  for (; j < n; j++) to[j] -= from[j];
}

// Turns the histogram of a split node whose every row goes left or right into
// its children's: the rows of side `small` are read, their entries listed per
// slot (slot, then the class counts) on the waiting stack and subtracted, which
// leaves the other side's histogram. The histogram of the child grown first is
// then in place and the other's on the stack from *second_at (LoadWaitingScan);
// *waiting_from is the stack's size before, for the caller to restore. Returns
// the side grown first: the left one, or with large_first (where the order the
// children grow in changes nothing) the larger side, whose histogram the
// subtraction leaves, so the larger side is never listed. Two classes, the
// left side the smaller: where a spare histogram is had, the left side's is
// loaded into it and made the node scan's, the right side's staying in place
// (*parked, for the caller to make the node scan's again once the left child
// has grown and left the spare zeroed), rather than moved to the stack and back.
template <typename SideOf>
int SplitNodeScan(const GrowContext &g, const int *list, int n, SideOf side_of, int small,
                  bool large_first, size_t *waiting_from, size_t *second_at, ParkedScan *parked) {
  const DTColumns *c = g.columns;
  RankScratch *s = g.scratch;
  const int C = g.n_classes;
  int *histogram = s->slot_histogram;
  unsigned long long *present = s->slot_present, *mark = s->slot_mark;
  const size_t from = s->waiting_top;
  const bool pairs = ScansPairs(g);
  // The small side's column sums, counted with its entries; the node's become the
  // large side's by subtraction.
  ColumnSums *kept = &column_sums;
  const int sums_place = pairs && KeepsColumnSums(g) && kept->n_columns == c->n_columns
                             ? ColumnSumsPlace(kept, histogram, 0)
                             : -1;
  unsigned long long *small_sums = nullptr;
  const unsigned short *narrow = nullptr;
  if (sums_place >= 0) {
    small_sums = TakeColumnSums(kept, c->n_columns);
    std::fill(small_sums, small_sums + c->n_columns, 0ULL);
    narrow = NarrowSlotColumnsOf(c);
  } else {
    DropColumnSums(kept, histogram);
    DropListSumsFrom(kept, from);
  }
  if (pairs && dt_small_side_rows_listed) {
    // The small side's rows listed first, without a branch on each row's side
    // (half of them mispredicted, each losing the next row's loads in flight).
    thread_local std::vector<int> small_rows;
    if (small_rows.size() < static_cast<size_t>(n)) small_rows.resize(2 * static_cast<size_t>(n));
    int *rows_of = small_rows.data(), m = 0;
    for (int i = 0; i < n; i++) {
      rows_of[m] = list[i];
      m += side_of(list[i]) == small;
    }
    long entries = 0, rows = 0;
    for (int q = 0; q < m; q++) {
      const int instance = g.instance[rows_of[q]];
      entries += c->entry_start[instance + 1] - c->entry_start[instance];
      rows += RowCount(g, rows_of[q]);
    }
    const size_t room = from + 3 * (static_cast<size_t>(std::min(entries, s->n_slots)) + 1);
    if (room > s->waiting->size()) s->waiting->resize(std::max(2 * s->waiting->size(), room));
    auto on_small = [small](int) { return small; };
    s->waiting_top = dt_side_counts_halved && rows < 0x10000
                         ? ListSmallSidePairs<true>(g, rows_of, m, on_small, small, from,
                                                    small_sums, narrow)
                         : ListSmallSidePairs<false>(g, rows_of, m, on_small, small, from,
                                                     small_sums, narrow);
  } else if (pairs) {
    // Room for the small side's list, a slot an entry at most and one written past.
    long entries = 0, rows = 0;
    for (int i = 0; i < n; i++)
      if (side_of(list[i]) == small) {
        const int instance = g.instance[list[i]];
        entries += c->entry_start[instance + 1] - c->entry_start[instance];
        rows += RowCount(g, list[i]);
      }
    const size_t room = from + 3 * (static_cast<size_t>(std::min(entries, s->n_slots)) + 1);
    if (room > s->waiting->size()) s->waiting->resize(std::max(2 * s->waiting->size(), room));
    s->waiting_top = dt_side_counts_halved && rows < 0x10000
                         ? ListSmallSidePairs<true>(g, list, n, side_of, small, from, small_sums,
                                                    narrow)
                         : ListSmallSidePairs<false>(g, list, n, side_of, small, from,
                                                     small_sums, narrow);
  } else {
    for (int i = 0; i < n; i++) {
      const int row = list[i];
      if (side_of(row) != small) continue;
      const int label = g.labels[row], count = RowCount(g, row);
      const int instance = g.instance[row];
      for (long e = c->entry_start[instance]; e < c->entry_start[instance + 1]; e++) {
        const long slot = c->entry_slot[e];
        if (!(mark[slot >> 6] & (1ULL << (slot & 63)))) {
          mark[slot >> 6] |= 1ULL << (slot & 63);
          ListSlot(s, slot, histogram + slot * C, C);
        }
        histogram[slot * C + label] -= count;
      }
    }
    // Listed: the node's counts; the small side's are those less what is left.
    int *waiting = s->waiting->data();
    for (size_t k = from; k < s->waiting_top; k += 1 + C) {
      const long slot = waiting[k];
      mark[slot >> 6] &= ~(1ULL << (slot & 63));
      bool held = false;
      for (int q = 0; q < C; q++) {
        waiting[k + 1 + q] -= histogram[slot * C + q];
        held |= histogram[slot * C + q] != 0;
      }
      if (!held) present[slot >> 6] &= ~(1ULL << (slot & 63));
    }
  }
  *waiting_from = from;
  unsigned long long *large_sums = nullptr;
  if (small_sums) {
    // The sums' place may have moved as the small side's table was taken.
    large_sums = kept->held[ColumnSumsPlace(kept, histogram, 0)].sums;
    static const bool avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
    if (dt_split_sums_in_lanes && avx2)
      SubtractColumnSumsAvx2(large_sums, small_sums, c->n_columns);
    else
      for (int j = 0; j < c->n_columns; j++) large_sums[j] -= small_sums[j];
    KeepColumnSums(kept, nullptr, from, small_sums);
  }
  if (small == 1 || large_first) {
    *second_at = from;
    return 1 - small;
  }
  // The small side is the left one: its histogram goes into a spare where one is
  // had, else the right side's goes on the stack and the left side's comes back.
  if (pairs && s->spare_scans && dt_small_left_spare_scan) {
    char *spare = TakeSpareScan(s->spare_scans);
    if (spare) {
      *parked = {histogram, present, spare};
      s->slot_histogram = reinterpret_cast<int *>(spare);
      s->slot_present = reinterpret_cast<unsigned long long *>(spare + s->spare_scans->present_at);
      LoadWaitingScan(g, from);
      s->waiting_top = from;
      *second_at = from;
      return 0;
    }
  }
  *second_at = s->waiting_top;
  if (pairs) {
    long held = 0;
    for (long w = 0; w <= (s->n_slots - 1) >> 6; w++) held += __builtin_popcountll(present[w]);
    const size_t room = s->waiting_top + 3 * static_cast<size_t>(held);
    if (room > s->waiting->size()) s->waiting->resize(std::max(2 * s->waiting->size(), room));
  }
  int *waiting = s->waiting->data();
  for (long w = 0; w <= (s->n_slots - 1) >> 6; w++) {
    unsigned long long bits = present[w];
    present[w] = 0;
    while (bits) {
      const long slot = (w << 6) + __builtin_ctzll(bits);
      bits &= bits - 1;
      if (pairs) {
        // The room made above holds it.
        int *to = waiting + s->waiting_top;
        const unsigned long long counts = SlotPair(histogram, slot);
        to[0] = static_cast<int>(slot);
        memcpy(to + 1, &counts, sizeof counts);
        s->waiting_top += 3;
        SetSlotPair(histogram, slot, 0);
        continue;
      }
      ListSlot(s, slot, histogram + slot * C, C);
      for (int q = 0; q < C; q++) histogram[slot * C + q] = 0;
    }
  }
  waiting = s->waiting->data();
  for (size_t k = from; k < *second_at; k += 1 + C) {
    const long slot = waiting[k];
    for (int q = 0; q < C; q++) histogram[slot * C + q] = waiting[k + 1 + q];
    present[slot >> 6] |= 1ULL << (slot & 63);
  }
  // The large side's sums go with its list, the small side's come back.
  if (small_sums) {
    const int large_place = ColumnSumsPlace(kept, histogram, 0);
    kept->held[large_place].histogram = nullptr;
    kept->held[large_place].at = *second_at;
    const int small_place = ColumnSumsPlace(kept, nullptr, from);
    kept->held[small_place].histogram = histogram;
  }
  return 0;
}

// Puts the histogram listed on the waiting stack from `at` up to its end (or the
// next list's start: the lists after it were popped) back into the empty histogram.
void LoadWaitingScan(const GrowContext &g, size_t at) {
  RankScratch *s = g.scratch;
  const int C = g.n_classes;
  const int *waiting = s->waiting->data();
  // The list's sums become the histogram's; the lists above it were popped.
  ColumnSums *kept = &column_sums;
  DropColumnSums(kept, s->slot_histogram);
  for (int i = static_cast<int>(kept->held.size()) - 1; i >= 0; i--)
    if (!kept->held[i].histogram && kept->held[i].at > at) DropColumnSumsAt(kept, i);
  const int place = ColumnSumsPlace(kept, nullptr, at);
  if (place >= 0) kept->held[place].histogram = s->slot_histogram;
  if (ScansPairs(g)) {
    for (size_t k = at; k < s->waiting_top; k += 3) {
      const long slot = waiting[k];
      unsigned long long counts;
      memcpy(&counts, waiting + k + 1, sizeof counts);
      SetSlotPair(s->slot_histogram, slot, counts);
      s->slot_present[slot >> 6] |= 1ULL << (slot & 63);
    }
    return;
  }
  for (size_t k = at; k < s->waiting_top; k += 1 + C) {
    const long slot = waiting[k];
    for (int q = 0; q < C; q++) s->slot_histogram[slot * C + q] = waiting[k + 1 + q];
    s->slot_present[slot >> 6] |= 1ULL << (slot & 63);
  }
}

}  // namespace

int dt_two_valued_candidates_by_kind = 1;

int dt_winning_cut_formed_once = 1;

int dt_node_lists_stacked = 1;

int dt_node_rows_once = 1;

int dt_rank_candidates_own_loop = 1;

int dt_split_rows_lean = 1;
int dt_split_rows_ranks_fetched = 1;
int dt_two_valued_weighted_lists = 1;
int dt_two_valued_weighted_in_lanes = 1;
int dt_uniform_gain_bounded = 1;
int dt_two_valued_weighted_in_groups = 1;
int dt_two_valued_marks_in_lanes = 1;
int dt_weighted_gain_bounded = 1;
int dt_uniform_gain_runs = 1;
int dt_uniform_gain_prefix_runs = 1;
int dt_records_gain_runs = 1;
int dt_uniform_gain_two_values = 1;
int dt_uniform_two_valued_search = 1;
int dt_uniform_two_valued_ends_once = 1;
int dt_two_valued_weighted_bounded = 1;
int dt_uniform_gain_buckets = 1;
int dt_uniform_gain_bucket_sweep = 1;
int dt_records_gain_buckets = 1;
int dt_two_valued_weighted_avx2 = 1;
int dt_two_valued_marks_avx2 = 1;
int dt_records_two_class_registers = 1;
int dt_records_placed_first = 1;
int dt_records_buckets_long_runs = 1;
int dt_uniform_two_valued_unit_first = 1;
int dt_uniform_terms_by_counts = 1;

void DecisionTreeBuild(const GlobalParameters *params, DTNode *tree, double **data,
                       const int *labels, int n, const int *list, double parent_score,
                       int n_candidates, int *candidates, int n_classes, int depth,
                       const double *weights, int n_total, int **sparse, int criterion,
                       bool random_subset, bool random_cut, double *importance) {
  GrowContext g{params,   data,   labels,  sparse,  n_classes, criterion, random_subset,
                random_cut, n_total, importance, nullptr, nullptr,   nullptr,   nullptr,
                nullptr};
  GrowNode(g, tree, list, n, parent_score, n_candidates, candidates, depth, weights, 0);
}

namespace {

// The node's rows over an index as the searches read them: each listed row's
// instance, class and count (and, for two classes, its count in its class's
// half of a word) in list order, and the class totals. Its slots (the rows'
// counts summed).
template <bool kCounted>
int LoadTwoClassRows(const GrowContext &g, const int *__restrict list, int n) {
  RankScratch *s = g.scratch;
  int *__restrict instance = s->node_instance, *__restrict label = s->node_label,
                  *__restrict held = s->node_count;
  unsigned long long *__restrict pair = s->node_pair;
  const int *__restrict count = g.count, *__restrict labels = g.labels,
                        *__restrict instance_of = g.instance;
  // Each class's total in a register: a label is 0 or 1.
  int slots = 0, ones = 0;
  for (int i = 0; i < n; i++) {
    const int row = list[i], k = kCounted ? count[row] : 1, c = labels[row];
    instance[i] = instance_of[row];
    label[i] = c;
    held[i] = k;
    pair[i] = static_cast<unsigned long long>(k) << (32 & -c);
    slots += k;
    ones += k & -c;
  }
  s->totals[0] = slots - ones;
  s->totals[1] = ones;
  return slots;
}

int LoadNodeRows(const GrowContext &g, const int *list, int n) {
  RankScratch *s = g.scratch;
  if (g.n_classes == 2)
    return g.count ? LoadTwoClassRows<true>(g, list, n) : LoadTwoClassRows<false>(g, list, n);
  int *__restrict instance = s->node_instance, *__restrict label = s->node_label,
                  *__restrict held = s->node_count;
  const int *__restrict count = g.count;
  int slots = 0;
  std::fill(s->totals, s->totals + g.n_classes, 0);
  for (int i = 0; i < n; i++) {
    const int row = list[i], k = count ? count[row] : 1;
    instance[i] = g.instance[row];
    label[i] = g.labels[row];
    held[i] = k;
    s->totals[label[i]] += k;
    slots += k;
  }
  return slots;
}

// A node's rows on each side of its cut: their slots and the listed rows, and
// for two classes the slots of each class.
struct RowSides {
  int held[2] = {0, 0};
  int rows[2] = {0, 0};
  unsigned long long pairs[2] = {0, 0};  // class 0 in the low 32 bits
  int right_at = 0;  // where the right rows' list starts
};

// A split's sides from its rows and summed counts (with kPairs each count a pair
// of 32-bit class halves, held the two halves' total).
template <bool kPairs>
RowSides SidesOfSums(int rows_left, int rows_right, int right_at, unsigned long long sum_left,
                     unsigned long long sum_right) {
  RowSides sides;
  sides.rows[0] = rows_left;
  sides.rows[1] = rows_right;
  sides.right_at = right_at;
  if constexpr (kPairs) {
    sides.pairs[0] = sum_left;
    sides.pairs[1] = sum_right;
    sides.held[0] = static_cast<int>((sum_left & 0xffffffffULL) + (sum_left >> 32));
    sides.held[1] = static_cast<int>((sum_right & 0xffffffffULL) + (sum_right >> 32));
  } else {
    sides.held[0] = static_cast<int>(sum_left);
    sides.held[1] = static_cast<int>(sum_right);
  }
  return sides;
}

// Each row's side of the cut from its rank in the cut's column (`rank`, int or
// 16-bit), its instance and its count (two classes: its count in its class's
// half of a word) read from the node's arrays in list order; with kSides written
// to row_side. The children's lists go to `lists` (room for 2 n rows): the left
// rows first, then the right ones, each in list order, rows of neither side left
// out. Each row is written to both sides' lists and the side it goes to
// advances, so no branch depends on the row.
template <bool kSides, bool kPairs, typename Rank>
RowSides SplitNodeRows(const GrowContext &g, const Rank *__restrict rank, const CutSide &at,
                       const int *__restrict list, int n, signed char *__restrict row_side,
                       int *__restrict lists) {
  const RankScratch *s = g.scratch;
  const int *__restrict instance = s->node_instance, *__restrict held_of = s->node_count;
  const unsigned long long *__restrict pair = s->node_pair;
  const int r_cut = at.r_cut, nan_rank = at.nan_rank;
  int *__restrict goes_right = lists + n;
  unsigned long long sum_left = 0, sum_right = 0;
  int rows_left = 0, rows_right = 0;
  for (int i = 0; i < n; i++) {
    const int r = rank[instance[i]];
    const int right = r >= r_cut, any = r < nan_rank;
    const int left = any & (right ^ 1), goes = right & any;
    const int row = list[i];
    if constexpr (kSides) row_side[row] = static_cast<signed char>(right - 2 * (any ^ 1));
    const unsigned long long held =
        kPairs ? pair[i] : static_cast<unsigned long long>(static_cast<unsigned>(held_of[i]));
    lists[rows_left] = row;
    goes_right[rows_right] = row;
    sum_left += held & (0 - static_cast<unsigned long long>(left));
    sum_right += held & (0 - static_cast<unsigned long long>(goes));
    rows_left += left;
    rows_right += goes;
  }
  std::copy(goes_right, goes_right + rows_right, lists + rows_left);
  return SidesOfSums<kPairs>(rows_left, rows_right, rows_left, sum_left, sum_right);
}

// SplitNodeRows in fewer steps a row: r_cut is at most nan_rank (a NaN row's rank
// is the column's count of values), so a row goes left exactly where it does not
// go right of the cut, and right where it does but is not NaN; the lists are
// written through pointers that advance, the right one left past the first n
// entries (right_at n) instead of moved behind the left one. The loop of
// SplitNodeRows kept more values live than the registers hold and reloaded them
// at every row.
template <bool kSides, bool kPairs, typename Rank>
RowSides SplitNodeRowsLean(const GrowContext &g, const Rank *__restrict rank, const CutSide &at,
                           const int *__restrict list, int n, signed char *__restrict row_side,
                           int *__restrict lists) {
  const RankScratch *s = g.scratch;
  const int *__restrict instance = s->node_instance;
  const int *__restrict held_of = s->node_count;
  const unsigned long long *__restrict pair = s->node_pair;
  const int r_cut = at.r_cut, nan_rank = at.nan_rank;
  int *__restrict to_left = lists;
  int *__restrict to_right = lists + n;
  unsigned long long sum_left = 0, sum_right = 0;
  for (int i = 0; i < n; i++) {
    const int r = rank[instance[i]];
    const int right = r >= r_cut, nan = r >= nan_rank;
    const int row = list[i];
    if constexpr (kSides) row_side[row] = static_cast<signed char>(right - 2 * nan);
    const unsigned long long held =
        kPairs ? pair[i] : static_cast<unsigned long long>(static_cast<unsigned>(held_of[i]));
    *to_left = row;
    *to_right = row;
    to_left += right ^ 1;
    to_right += right - nan;
    sum_left += right ? 0 : held;
    sum_right += right - nan ? held : 0;
  }
  // The right child reads its rows where they were written.
  return SidesOfSums<kPairs>(static_cast<int>(to_left - lists),
                             static_cast<int>(to_right - (lists + n)), n, sum_left, sum_right);
}

// SplitNodeRows with the node's column ranks and road.
template <typename Rank>
RowSides SplitNodeRowsOf(const GrowContext &g, const Rank *rank, const CutSide &at,
                         const int *list, int n, signed char *row_side, int *lists) {
  const bool pairs = g.scratch->node_pair != nullptr;
  // The cut column's ranks are seldom cached (the node scan read its entries,
  // not its ranks), and the split's loop holds too few rows in flight to hide
  // the misses: the lines its rows read are asked for first, all at once.
  if (dt_split_rows_ranks_fetched) {
    const int *instance = g.scratch->node_instance;
    for (int i = 0; i < n; i++) __builtin_prefetch(rank + instance[i]);
  }
  if (dt_split_rows_lean) {
    if (row_side)
      return pairs ? SplitNodeRowsLean<true, true>(g, rank, at, list, n, row_side, lists)
                   : SplitNodeRowsLean<true, false>(g, rank, at, list, n, row_side, lists);
    return pairs ? SplitNodeRowsLean<false, true>(g, rank, at, list, n, row_side, lists)
                 : SplitNodeRowsLean<false, false>(g, rank, at, list, n, row_side, lists);
  }
  if (row_side)
    return pairs ? SplitNodeRows<true, true>(g, rank, at, list, n, row_side, lists)
                 : SplitNodeRows<true, false>(g, rank, at, list, n, row_side, lists);
  return pairs ? SplitNodeRows<false, true>(g, rank, at, list, n, row_side, lists)
               : SplitNodeRows<false, false>(g, rank, at, list, n, row_side, lists);
}

// The children's lists of the nodes a thread grows, nested as the nodes are:
// given back last first, from blocks the thread keeps for its next trees instead
// of a heap block a node (the allocator's search took a few per cent of a
// forest's time).
struct ListStack {
  static constexpr size_t kLeastInts = size_t{1} << 16;
  std::vector<std::vector<int>> blocks;
  size_t block = 0, used = 0;  // the block in use and its ints taken
  struct Mark {
    size_t block, used;
  };
  int *Take(size_t ints, Mark *mark) {
    *mark = {block, used};
    if (blocks.empty()) {
      blocks.emplace_back(std::max(ints, kLeastInts));
    } else if (used + ints > blocks[block].size()) {
      // Every block past the one in use is free.
      block++;
      used = 0;
      if (block == blocks.size())
        blocks.emplace_back(std::max(ints, kLeastInts));
      else if (blocks[block].size() < ints)
        blocks[block] = std::vector<int>(ints);
    }
    int *taken = blocks[block].data() + used;
    used += ints;
    return taken;
  }
  void GiveBack(const Mark &mark) {
    block = mark.block;
    used = mark.used;
  }
};
thread_local ListStack list_stack;
thread_local std::vector<CutPoint> node_cutpoints;

void GrowNode(const GrowContext &g, DTNode *tree, const int *list, int n, double parent_score,
              int n_candidates, int *candidates, int depth, const double *weights, int offset,
              bool ready) {
  // A node's improvement is measured against its own rows (UnsplitScore); the
  // score of the split that made it is not needed.
  (void)parent_score;
  const GlobalParameters *params = g.params;
  const int criterion = g.criterion;
  // Over an index the node's rows are read once (LoadNodeRows): their slots,
  // class totals and purity come from that pass, and its arrays are read again
  // in place of the rows' records where the node splits.
  const int *totals = g.columns && dt_node_rows_once ? g.scratch->totals : nullptr;
  int slots = n;
  bool pure = false;
  if (totals) {
    slots = LoadNodeRows(g, list, n);
    if (slots >= 2) {
      // Every listed row is held at least once: one class with rows is one label.
      int held = 0;
      for (int c = 0; c < g.n_classes; c++) held += totals[c] > 0;
      pure = held <= 1;
    }
  } else {
    if (g.count) {
      slots = 0;
      for (int i = 0; i < n; i++) slots += g.count[list[i]];
    }
    if (slots >= 2) {
      pure = true;
      for (int i = 1; i < n && pure; i++) pure = g.labels[list[i]] == g.labels[list[0]];
    }
  }
  // Flushed only after a line of its own: a flush takes stdout's lock, which the
  // threads growing trees at once would otherwise pass around at every node.
  if (params->show_progress > 2) {
    printf("Depth %d, memory: %.2lfMB\n", depth, MemoryUsage() / 1048576.0);
    fflush(stdout);
  }

  if (slots < 2 || pure || slots < params->dt_minimum_samples_to_split ||
      (params->dt_maximum_depth != 0 && depth >= params->dt_maximum_depth)) {
    if (ready) ClearNodeScan(g, list, n);
    MakeLeaf(g, tree, list, n, slots, depth, weights, totals);
    return;
  }

  int used = n_candidates;
  if (g.random_subset) {
    RandomizeVector(candidates, n_candidates);
    used = RandomSubsetSize(params->random_forest_percentage_of_features, n_candidates);
  }
  // No candidate feature (an empty mask): there is nothing to split on.
  if (used <= 0) {
    if (ready) ClearNodeScan(g, list, n);
    MakeLeaf(g, tree, list, n, slots, depth, weights, totals);
    return;
  }

  if (g.columns && !totals) {
    RankScratch *s = g.scratch;
    std::fill(s->totals, s->totals + g.n_classes, 0);
    for (int i = 0; i < n; i++) {
      const int row = list[i];
      s->node_instance[i] = g.instance[row];
      s->node_label[i] = g.labels[row];
      s->node_count[i] = RowCount(g, row);
      s->totals[s->node_label[i]] += s->node_count[i];
    }
    if (s->node_pair)
      for (int i = 0; i < n; i++)
        s->node_pair[i] = static_cast<unsigned long long>(s->node_count[i])
                          << (s->node_label[i] == 1 ? 32 : 0);
  }
  // An index with entries lets the node read its rows' entries once for all its
  // candidates where that reads less than the candidates' columns; both roads
  // give the same cuts.
  bool scanned = ready;
  if (g.columns) g.scratch->uniform = weights && PrepareUniformNode(g, list, n, weights);
  if (g.columns && weights && !g.scratch->uniform)
    for (int i = 0; i < n; i++)
      g.scratch->node_weight[i] = RecordWeight(weights, list[i], n, criterion);
  if (!ready && g.columns && g.scratch->slot_histogram && dt_sparse_node_scan > 0) {
    const long *start = g.columns->entry_start;
    long stored = 0;
    for (int i = 0; i < n; i++)
      stored += start[g.scratch->node_instance[i] + 1] - start[g.scratch->node_instance[i]];
    scanned = dt_sparse_node_scan == 2 || stored < static_cast<long>(used) * n;
    if (scanned) ScanNodeEntries(g, n);
  }
  if (scanned && g.scratch->two_valued) {
    g.scratch->nlogn = NLogNTable(slots);
    g.scratch->parent_mass = CountEntropyMass(g.scratch->nlogn, g.scratch->totals, slots, 2);
  }
  // The node's cuts are read before its children grow: one array a thread.
  CutPoint *cutpoint;
  if (dt_node_lists_stacked) {
    if (node_cutpoints.size() < static_cast<size_t>(used)) node_cutpoints.resize(used);
    cutpoint = node_cutpoints.data();
  } else {
    ALLOCATE(cutpoint, used);
  }
  int best = 0;
  // Over the index, the information-gain sweeps of later candidates skip the cuts
  // whose gain mass cannot beat the best candidate's so far, and the blocked
  // gain-ratio sweeps the blocks whose ratio cannot (best_mass then holds a ratio
  // at most the best candidate's); only the best candidate's cut and score are
  // read.
  double best_mass = -std::numeric_limits<double>::infinity();
  // Over a node scan, the two-valued columns the node's rows leave at their
  // default value are passed over (SearchedCandidates).
  int n_searched = used;
  const int *searched = nullptr;
  if (scanned && g.scratch->two_valued && !g.presort && !weights && !g.random_cut &&
      !g.random_subset && !g.some_columns) {
    if (dt_node_scan_pairs) {
      CutPoint point;
      best = SearchScannedInOneWalk(g, candidates, slots, &point);
      cutpoint[best] = point;
      n_searched = 0;
    } else {
      n_searched = SearchedCandidates(g, g.scratch->search);
      searched = g.scratch->search;
    }
  }
  // An index formed for one tree writes a column's ranks on first read: here the
  // candidates' columns of the searches that read ranks, not the node scan's counts.
  if (g.columns && g.columns->unformed && (!scanned || (weights && !g.scratch->uniform)))
    for (int k = 0; k < used; k++) FormDTColumn(g.columns, g.columns->column_of[candidates[k]]);
  if (g.columns) g.scratch->frame = -1;
  std::optional<PairGainRatioSweep> ratio_sweep;
  if (g.columns && scanned && dt_two_valued_ratio_direct && criterion == kSplitGainRatio &&
      g.n_classes == 2 && !g.random_cut && !g.scratch->uniform && !g.scratch->two_valued &&
      g.columns->two_valued)
    ratio_sweep.emplace(slots, g.scratch->totals, nullptr);
  if (g.columns) g.scratch->ratio_sweep = ratio_sweep ? &*ratio_sweep : nullptr;
  // Most of such a node's candidates are two-valued columns TwoValuedRatio answers
  // from their counts, as ScannedBestCut would first: asked here, without its call.
  const unsigned char *ratio_two_valued = ratio_sweep ? g.columns->two_valued : nullptr;
  const bool ratio_floor = scanned && dt_scan_listed_blocks && criterion == kSplitGainRatio &&
                           !weights && !g.random_cut;
  // The road is the node's, the same for every candidate: read once, not in the
  // loop, whose stores the compiler cannot tell from these fields.
  const bool weighted_records = g.columns && weights && !g.scratch->uniform;
  // Two-class gain-ratio columns whose cuts fall inside: TwoValuedRatio and the
  // listed sweep answer one the node holds at its default value (or NaN) only
  // with cut 0 and score 0, leaving the floor; most of a forest's candidates in
  // its deeper nodes, answered here without the call.
  const unsigned char *empty_answered =
      scanned && dt_empty_columns_before_call && g.n_classes == 2 && criterion == kSplitGainRatio &&
              !g.random_cut && !g.scratch->uniform && !g.scratch->two_valued &&
              dt_distinct_pair_sweep && dt_scan_pairs_in_one_walk && dt_scan_listed_blocks &&
              g.scratch->listed
          ? g.columns->cuts_inside
          : nullptr;
  // Where empty columns are answered before the call, the node's road to a column
  // other than a two-valued one whose cuts fall inside is the listed sweep's, as
  // ScannedBestCut would find it, question by question, at every call.
  const unsigned char *listed_direct =
      dt_listed_called_direct && g.columns && g.scratch->direct_listed ? empty_answered : nullptr;
  std::optional<PairGainRatioSweep> listed_sweep;
  if (listed_direct) g.scratch->listed_sweep = &listed_sweep;
  if (empty_answered && ratio_two_valued && g.scratch->two_valued_code &&
      dt_two_valued_ratio_quotient && !g.presort && !weighted_records && !searched &&
      n_searched == used && SearchTwoValuedCandidates(g, candidates, used, cutpoint, &best))
    n_searched = 0;
  if (listed_direct && dt_listed_candidates_own_loop && !g.presort && !weighted_records &&
      !searched && n_searched == used) {
    best = SearchListedCandidates(g, candidates, used, slots, ratio_two_valued, listed_direct,
                                  ratio_floor, cutpoint, &best_mass);
    n_searched = 0;
  }
  // The one-row ratios of the random cuts' loop, for the fallback below.
  const double *one_row_ratio = nullptr;
  if (scanned && !searched && n_searched == used && RandomCutsInOwnLoop(g, weighted_records)) {
    best = ScannedRandomCuts(g, candidates, used, slots, cutpoint, &one_row_ratio);
    n_searched = 0;
  }
  // Over an index without a node scan, presorted segments or weighted records,
  // every candidate takes the rank search: asked once here instead of at every
  // candidate, with the best score so far in a register.
  if (g.columns && !g.presort && !weighted_records && !scanned && !searched &&
      n_searched == used && dt_rank_candidates_own_loop) {
    double leading = 0.0;
    // The listed sweeps hold their cuts (only the scores are compared): the
    // winning column's alone is formed, after the loop. Drawn cuts are all read.
    HeldCut *held = g.held && dt_winning_cut_formed_once && !g.random_cut ? g.held : nullptr;
    HeldCut winner;
    if (held) held->armed = true;
    for (int k = 0; k < used; k++) {
      CutPoint &point = cutpoint[k];
      point.feature = candidates[k];
      double mass = best_mass;
      if (held) held->held = false;
      RankBestCut(g, point.feature, n, slots, &point.cut, &point.score, &mass);
      if (k == 0 || BetterScore(criterion, point.score, leading)) {
        best = k;
        leading = point.score;
        best_mass = mass;
        if (held) winner = *held;
      }
    }
    if (held) {
      held->armed = false;
      if (winner.held) cutpoint[best].cut = HeldCutValue(winner);
    }
    n_searched = 0;
  }
  if (scanned && !searched && n_searched == used && !weighted_records &&
      UniformTwoValuedSearchRuns(g, slots)) {
    best = UniformTwoValuedSearch(g, candidates, used, slots, cutpoint, &best_mass);
    n_searched = 0;
  }
  // A weighted node's two-valued columns of two classes are scored in batches
  // (TwoValuedWeightedLaneBatch) in lanes before the loop, which takes the rest;
  // each column's score is its own, whenever it is found.
  thread_local std::vector<unsigned char> in_lanes;
  const bool lanes = weighted_records && !g.presort && TwoValuedWeightedLanesRun(g);
  if (lanes) {
    int top = 0;
    for (int k = 0; k < n_searched; k++) top = std::max(top, searched ? searched[k] : k);
    in_lanes.assign(static_cast<size_t>(top) + 1, 0);
    int batch[16], features[16], gathered = 0;
    double cuts[16], scores[16];
    const int batch_size = TwoValuedWeightedLaneBatch();
    auto score_batch = [&]() {
      TwoValuedWeightedCutsInLanes(g, features, gathered, n, cuts, scores);
      for (int b = 0; b < gathered; b++) {
        cutpoint[batch[b]].cut = cuts[b];
        cutpoint[batch[b]].score = scores[b];
        in_lanes[batch[b]] = 1;
      }
      gathered = 0;
    };
    thread_local std::vector<int> lane;
    lane.clear();
    for (int k = 0; k < n_searched; k++) {
      const int j = searched ? searched[k] : k;
      if (TwoValuedWeightedLaneColumn(g, candidates[j])) lane.push_back(j);
    }
    const int lanes_count = static_cast<int>(lane.size());
    if (BoundedTwoValuedWeightedCuts(g, candidates, lane.data(), lanes_count, n, cutpoint)) {
      for (const int j : lane) in_lanes[j] = 1;
    } else {
      for (const int j : lane) {
        batch[gathered] = j;
        features[gathered++] = candidates[j];
        if (gathered == batch_size) score_batch();
      }
      if (gathered > 0) score_batch();
    }
  }
  for (int k = 0; k < n_searched; k++) {
    const int j = searched ? searched[k] : k;
    cutpoint[j].feature = candidates[j];
    double mass = best_mass;
    if (g.presort)
      ScoreColumnSegment(g.presort, j, offset, n, g.labels, weights, criterion, g.n_classes,
                         g.random_cut, &cutpoint[j].cut, &cutpoint[j].score);
    else if (weighted_records) {
      // The weighted sweeps' floor (mass) is the best score so far.
      if (!lanes || !in_lanes[j])
        WeightedRecordsBestCut(g, candidates[j], list, n, &cutpoint[j].cut, &cutpoint[j].score,
                               &mass);
      else if (cutpoint[j].score > mass)
        mass = cutpoint[j].score;
    }
    else if (scanned) {
      const int column =
          ratio_two_valued || empty_answered ? g.columns->column_of[candidates[j]] : 0;
      if (empty_answered && empty_answered[column] && !RanksHeld(g.columns, g.scratch, column)) {
        cutpoint[j].cut = 0.0;
        cutpoint[j].score = 0.0;
      } else if (!(ratio_two_valued && ratio_two_valued[column] &&
                   TwoValuedRatio(g, column, slots, &cutpoint[j].cut, &cutpoint[j].score, &mass))) {
        if (listed_direct)
          ScannedOrListedBestCut(g, candidates[j], column, listed_direct, slots,
                                 &cutpoint[j].cut, &cutpoint[j].score, &mass);
        else
          ScannedBestCut(g, candidates[j], slots, &cutpoint[j].cut, &cutpoint[j].score, &mass);
      }
    } else if (g.columns)
      RankBestCut(g, candidates[j], n, slots, &cutpoint[j].cut, &cutpoint[j].score, &mass);
    else
      GetBestCupPoint(params, g.data, g.labels, n, list, candidates[j], &cutpoint[j].cut,
                      &cutpoint[j].score, g.n_classes, weights, g.sparse, criterion, g.random_cut);
    if (k == 0 || BetterScore(criterion, cutpoint[j].score, cutpoint[best].score)) {
      best = j;
      best_mass = mass;
      // The best column's ratio itself bounds the later gain-ratio columns of a
      // node scan (ScannedListedBestCut), whichever road scored it.
      if (ratio_floor && cutpoint[j].score > best_mass) best_mass = cutpoint[j].score;
    }
  }
  // The frame of bucket sums the search opened (-1: none).
  const int frame = g.columns ? g.scratch->frame : -1;
  if (g.columns) {
    g.scratch->ratio_sweep = nullptr;
    g.scratch->listed_sweep = nullptr;
  }
  double best_score = cutpoint[best].score;
  int feature = cutpoint[best].feature;
  double cut = cutpoint[best].cut;
  // Under gain ratio a cut with a side below GainRatioMinimumSide scores as no
  // split, which keeps a search from choosing a cut for peeling a few rows off a
  // feature's end. A drawn cut is not chosen, and where every candidate's drawn
  // cut falls short, stopping there would leave most rows in a few large leaves
  // (with one candidate per node, a tree often stayed a bare root): the node then
  // splits on the drawn cut of best ratio with one row a side enough.
  if (g.random_cut && criterion == kSplitGainRatio && !weights && !(best_score > 0))
    for (int j = 0; j < used; j++) {
      if (!(cutpoint[j].score <= -kNoSplitScore)) continue;
      const double ratio =
          one_row_ratio && dt_random_cuts_one_row_ratios
              ? one_row_ratio[j]
              : DrawnCutRatio(g, list, n, slots, cutpoint[j].feature, cutpoint[j].cut);
      if (ratio > best_score) {
        best_score = ratio;
        feature = cutpoint[j].feature;
        cut = cutpoint[j].cut;
      }
    }
  if (!dt_node_lists_stacked) FREE(cutpoint);

  const double unsplit = criterion == kSplitAccuracy || criterion == kSplitGini
                             ? UnsplitScore(g, list, n, slots, weights)
                             : 0.0;
  bool improves;
  switch (criterion) {
    case kSplitAccuracy:
      improves = best_score > unsplit;
      break;
    case kSplitGini:
      improves = unsplit > best_score;
      break;
    default:
      improves = best_score > 0;
      break;
  }
  const bool forced =
      params->dt_grow_full_tree || (weights && params->ibt_do_not_stop_until_complete);
  if (!improves && !forced) {
    CloseBucketFrames(frame);
    if (scanned) ClearNodeScan(g, list, n);
    MakeLeaf(g, tree, list, n, slots, depth, weights, totals);
    return;
  }

  const CutSide at_cut(g, feature, cut);
  // Over an index each row's side is found once (its rank in the winning column)
  // and read back by the node scan's split and the children's lists.
  signed char *row_side = g.columns && dt_node_sides_kept ? g.scratch->row_side : nullptr;
  auto side_of = [&](int row) {
    return row_side ? static_cast<int>(row_side[row]) : at_cut.Of(row);
  };
  int n_left = 0, n_right = 0, rows_left = 0, rows_right = 0, right_at = 0;
  // Two classes over a node scan: each side's rows of class 1, and how many
  // classes each side holds.
  int ones[2] = {0, 0}, classes[2] = {0, 0};
  const bool count_ones = scanned && ScansPairs(g);
  // Both children's rows in list order, the left ones first, before either grows
  // (a child's growth writes its rows' sides); rows of neither side are left out.
  // Past its first n entries, room for the right rows while they are found.
  int *new_i_list;
  ListStack::Mark lists_at{};
  if (dt_node_lists_stacked)
    new_i_list = list_stack.Take(static_cast<size_t>(totals ? 2 * n : n), &lists_at);
  else
    ALLOCATE(new_i_list, totals ? 2 * n : n);
  if (totals) {
    RowSides sides;
    if (at_cut.no_side) {
      // No row goes to either side.
      if (row_side)
        for (int i = 0; i < n; i++) row_side[list[i]] = -1;
    } else if (at_cut.narrow_column) {
      sides = SplitNodeRowsOf(g, at_cut.narrow_column, at_cut, list, n, row_side, new_i_list);
    } else {
      sides = SplitNodeRowsOf(g, at_cut.rank_column, at_cut, list, n, row_side, new_i_list);
    }
    n_left = sides.held[0];
    n_right = sides.held[1];
    rows_left = sides.rows[0];
    rows_right = sides.rows[1];
    right_at = sides.right_at;
    // Every row is held at least once: a side holds a class where its slots do.
    for (int side = 0; side < 2; side++)
      classes[side] =
          (sides.pairs[side] >> 32 != 0) + ((sides.pairs[side] & 0xffffffffULL) != 0);
  } else {
    for (int i = 0; i < n; i++) {
      const int side = at_cut.Of(list[i]);
      if (row_side) row_side[list[i]] = static_cast<signed char>(side);
      const int held = RowCount(g, list[i]);
      const int left = side == 0, right = side == 1;
      n_left += held & -left;
      rows_left += left;
      n_right += held & -right;
      rows_right += right;
      if (count_ones && side >= 0) ones[side] += g.labels[list[i]];
    }
    classes[0] = (ones[0] > 0) + (ones[0] < rows_left);
    classes[1] = (ones[1] > 0) + (ones[1] < rows_right);
  }
  // A split that sends every instance to one side repeats this node one level
  // deeper; without a depth limit that would never end, so such a node is a leaf.
  if (params->dt_maximum_depth == 0 && (n_left == 0 || n_right == 0)) {
    if (dt_node_lists_stacked)
      list_stack.GiveBack(lists_at);
    else
      FREE(new_i_list);
    CloseBucketFrames(frame);
    if (scanned) ClearNodeScan(g, list, n);
    MakeLeaf(g, tree, list, n, slots, depth, weights, totals);
    return;
  }

  if (g.importance) {
    switch (criterion) {
      case kSplitAccuracy:
        g.importance[feature] += best_score - unsplit;
        break;
      case kSplitGini:
        g.importance[feature] += unsplit - best_score;
        break;
      default:
        g.importance[feature] += best_score;
        break;
    }
  }
  tree->feature = feature;
  tree->cut = cut;
  tree->node_class = totals ? LabelTotals(g, totals, slots, tree->probabilities)
                            : LabelRows(g, list, n, slots, tree->probabilities);
  tree->alpha =
      weights ? GetAlpha(params, weights, n, g.labels, tree->node_class, list) : 1.0;
  tree->leaf = 0;
  tree->depth = depth;
  tree->score = best_score;
  if (g.presort) {
    for (int i = 0; i < n; i++) g.presort->side[list[i]] = static_cast<signed char>(side_of(list[i]));
    PartitionColumns(g.presort, n_candidates, offset, n);
  }

  // The children's histograms from this node's: with rows of neither side (NaN
  // values) each child reads its own rows instead.
  size_t waiting_from = 0, second_at = 0;
  ParkedScan parked;
  bool children_ready = false, child_ready[2] = {false, false}, load_second = false;
  int first_side = 0;
  if (scanned) {
    const int small = rows_left <= rows_right ? 0 : 1;
    // Two classes: a child that will be a leaf at once (LeafBeforeSearch) needs no
    // histogram; where both will, or the larger side will, this node's is
    // cleared and the other child reads its own rows' entries.
    bool leaf[2] = {false, false};
    if (count_ones)
      for (int side = 0; side < 2; side++) {
        const int rows = side == 0 ? rows_left : rows_right;
        const int held = side == 0 ? n_left : n_right;
        leaf[side] = rows == 0 || LeafBeforeSearch(params, held, classes[side], depth + 1);
      }
    if (rows_left + rows_right == n && !leaf[1 - small]) {
      // Without draws, importances, progress lines or weights (whose rule inside
      // the tree may draw and counts nodes), nothing tells which child grows first.
      const bool large_first = dt_node_scan_pairs && !g.random_subset && !g.random_cut &&
                               !g.importance && !weights && params->show_progress <= 2;
      first_side = SplitNodeScan(g, list, n, side_of, small, large_first || leaf[small],
                                 &waiting_from, &second_at, &parked);
      children_ready = true;
      child_ready[1 - small] = true;
      if (leaf[small]) {
        // The small side's list is not needed: the children grow in their order.
        first_side = 0;
      } else {
        child_ready[small] = true;
        load_second = true;
      }
    } else {
      ClearNodeScan(g, list, n);
    }
  }

  // The larger child forms its bucket sums from this node's where it has exactly
  // the rows the smaller leaves and will bound its columns (-1: neither does).
  int kept_for = -1;
  if (frame >= 0) {
    const int small = rows_left <= rows_right ? 0 : 1;
    if (rows_left + rows_right == n && std::max(rows_left, rows_right) >= kWordBoundRows) {
      KeepBucketFrame(g, frame, list, n, small, at_cut);
      kept_for = 1 - small;
    } else {
      CloseBucketFrames(frame);
    }
  }

  if (!totals) {
    right_at = rows_left;
    int at[2] = {0, rows_left};
    for (int i = 0; i < n; i++) {
      const int side = side_of(list[i]);
      if (side >= 0) new_i_list[at[side]++] = list[i];
    }
  }
  for (int t = 0; t < 2; t++) {
    const int side = first_side ^ t;
    if (load_second && t == 1) {
      if (parked.spare) {
        // The left child left its spare zeroed: the right side's is in place.
        g.scratch->spare_scans->free.push_back(parked.spare);
        g.scratch->slot_histogram = parked.histogram;
        g.scratch->slot_present = parked.present;
      } else {
        LoadWaitingScan(g, second_at);
      }
    }
    DTNode *child;
    if (g.pool) {
      child = static_cast<DTNode *>(g.pool->Take(sizeof(DTNode)));
      child->probabilities = static_cast<double *>(g.pool->Take(sizeof(double) * g.n_classes));
    } else {
      ALLOCATE(child, 1);
      ALLOCATE(child->probabilities, g.n_classes);
    }
    (side == 0 ? tree->left : tree->right) = child;
    child->packed = 0;
    child->left = child->right = nullptr;
    child->score = 0.0;
    child->alpha = 1.0;
    const int m = side == 0 ? rows_left : rows_right;
    const int *child_list = new_i_list + (side == 0 ? 0 : right_at);
    if (m == 0) {
      MakeEmptyChild(tree, child, g.n_classes);
      continue;
    }
    // The left rows lead every column segment, the right rows follow them.
    const int child_offset = offset + (side == 0 ? 0 : rows_left);
    if (g.columns) g.scratch->parent_frame = side == kept_for ? frame : -1;
    if (weights) {
      double *child_weights = AllocateCopyAndUpdateInstanceWeights(
          params, weights, m, g.labels, tree->node_class, child_list, g.n_total);
      GrowNode(g, child, child_list, m, tree->score, n_candidates, candidates, depth + 1,
               child_weights, child_offset, child_ready[side]);
      FREE(child_weights);
    } else {
      GrowNode(g, child, child_list, m, tree->score, n_candidates, candidates, depth + 1, nullptr,
               child_offset, child_ready[side]);
    }
  }
  if (children_ready) g.scratch->waiting_top = waiting_from;
  if (kept_for >= 0) CloseBucketFrames(frame);
  if (dt_node_lists_stacked)
    list_stack.GiveBack(lists_at);
  else
    FREE(new_i_list);
}

// A new root over the listed rows: a leaf with their class and frequencies, its
// vote weight and the criterion value of the whole set as its score.
DTNode *NewRoot(const GrowContext &g, const int *list, int n, int slots, const double *weights) {
  DTNode *tree;
  ALLOCATE(tree, 1);
  ALLOCATE(tree->probabilities, g.n_classes);
  tree->leaf = 1;
  tree->packed = 0;
  tree->depth = 0;
  tree->feature = -1;
  tree->cut = 0.0;
  tree->left = tree->right = nullptr;
  tree->node_class = LabelRows(g, list, n, slots, tree->probabilities);
  tree->alpha =
      weights ? GetAlpha(g.params, weights, n, g.labels, tree->node_class, list) : 1.0;
  // Root score from the class counts (probabilities x slots).
  double *counts;
  ALLOCATE(counts, g.n_classes);
  std::fill(counts, counts + g.n_classes, 0.0);
  for (int i = 0; i < n; i++) counts[g.labels[list[i]]] += RowCount(g, list[i]);
  switch (g.criterion) {
    case kSplitAccuracy:
      tree->score = slots > 0 ? counts[tree->node_class] / slots : 0.0;
      break;
    case kSplitGini:
      tree->score = Gini(slots, g.n_classes, counts);
      break;
    default:
      tree->score = DTClassEntropy(slots, g.n_classes, counts);
      break;
  }
  FREE(counts);
  return tree;
}

// Normalises the working importances and spreads them over the features: a
// feature outside the mask (`in_mask` false) gets 0. The caller releases work.
template <typename InMask>
void FinishImportance(double *work, double *importance, int n_features, InMask in_mask) {
  NormalizeVector(work, n_features);
  for (int f = 0; f < n_features; f++) importance[f] = in_mask(f) ? work[f] : 0.0;
}

void PrintGrownTree(const GlobalParameters *params, const DTNode *tree, bool ibt, int criterion) {
  if (params->dt_print_tree && params->output_file) {
    // Trees grown in parallel (one per label or member) print whole, one at a time;
    // a named section, since a caller may already hold the unnamed one.
#pragma omp critical(print_decision_tree)
    PrintDTree(params, tree, params->output_file, ibt, criterion);
  }
}

DTNode *PackedCopy(const DTNode *root, int n_classes);

// Replaces the pooled nodes below `node` by nodes of their own.
void CopyOutOfPool(DTNode *node, int n_classes) {
  for (DTNode **link : {&node->left, &node->right}) {
    if (!*link) continue;
    DTNode *own;
    ALLOCATE(own, 1);
    *own = **link;
    ALLOCATE(own->probabilities, n_classes);
    CopyScalarVector((*link)->probabilities, own->probabilities, n_classes);
    *link = own;
    CopyOutOfPool(own, n_classes);
  }
}

// Points the rows' leaves of the grown tree at their copies in the packed one,
// which has its shape. The grown nodes are given up after this: a grown leaf's
// left link carries its copy meanwhile.
void MoveRowLeaves(const DTNode *grown, const DTNode *packed, const DTNode **row_leaf,
                   int n_rows) {
  // Kept by the thread from tree to tree.
  thread_local std::vector<std::pair<const DTNode *, const DTNode *>> stack;
  stack.assign(1, {grown, packed});
  while (!stack.empty()) {
    const auto [from, to] = stack.back();
    stack.pop_back();
    if (from->leaf) {
      const_cast<DTNode *>(from)->left = const_cast<DTNode *>(to);
      continue;
    }
    stack.push_back({from->left, to->left});
    stack.push_back({from->right, to->right});
  }
  for (int r = 0; r < n_rows; r++)
    if (row_leaf[r]) row_leaf[r] = row_leaf[r]->left;
}

// A grown tree in the form the trainers return it; the pool its nodes came from
// (or NULL) is emptied. The rows' leaves (row_leaf, n_rows, or NULL) follow the
// tree into its block; where it is laid out otherwise they are dropped (NULL).
DTNode *PackGrownTree(DTNode *tree, int n_classes, NodePool *pool,
                      const DTNode **row_leaf = nullptr, int n_rows = 0) {
  if (!pool) {
    if (row_leaf && dt_pack_grown_trees && !tree->leaf)
      std::fill(row_leaf, row_leaf + n_rows, nullptr);
    return dt_pack_grown_trees ? PackDecisionTree(tree, n_classes) : tree;
  }
  DTNode *block = tree->leaf ? nullptr : PackedCopy(tree, n_classes);
  if (block) {
    if (row_leaf) MoveRowLeaves(tree, block, row_leaf, n_rows);
    FREE(tree->probabilities);
    FREE(tree);
    tree = block;
  } else {
    if (row_leaf && !tree->leaf) std::fill(row_leaf, row_leaf + n_rows, nullptr);
    CopyOutOfPool(tree, n_classes);
  }
  pool->Empty();
  return tree;
}

}  // namespace

int dt_pack_grown_trees = 1;

DTNode *DecisionTreeTrain(const GlobalParameters *params, double **data, int n, const int *labels,
                          int n_features, const int *subset, const int *features, int n_classes,
                          bool ibt, int **sparse, int criterion, bool random_subset,
                          bool random_cut, double *importance, const double *D) {
  if (ibt && D) OnErrorExit(kInvalidArguments, "Internally Boosted Trees and D are incompatible");

  int *f_list;
  ALLOCATE(f_list, n_features);
  int n_candidates = 0;
  for (int f = 0; f < n_features; f++)
    if (!features || features[f]) f_list[n_candidates++] = f;
  int *i_list;
  ALLOCATE(i_list, n);
  int b = 0;
  for (int i = 0; i < n; i++)
    if (!subset || subset[i]) i_list[b++] = i;

  // The working importance vector is indexed by feature number, so it stays right
  // while random candidate subsets reorder the candidate list.
  double *work_importance = nullptr;
  if (importance) {
    ALLOCATE(work_importance, n_features);
    std::fill(work_importance, work_importance + n_features, 0.0);
  }
  GrowContext g{params,     data,    labels,          sparse,  n_classes, criterion, random_subset,
                random_cut, n,       work_importance, nullptr, nullptr,   nullptr,   nullptr,
                nullptr};
  g.pool = TakeNodePool(n_classes);

  // Weight vectors are indexed by row number, so they span all n rows even when a
  // subset trains on fewer.
  double *w = nullptr;
  const double *weights = D;
  if (ibt) {
    ALLOCATE(w, n);
    std::fill(w, w + n, 0.0);
    for (int i = 0; i < b; i++) w[i_list[i]] = 1.0 / b;
    weights = w;
  }
  DTNode *tree = NewRoot(g, i_list, b, b, weights);

  if (!random_subset && static_cast<long>(n_candidates) * b <= kPresortEntryLimit && b > 0) {
    Presort presort;
    ALLOCATE(presort.columns, static_cast<long>(n_candidates) * b);
    ALLOCATE(presort.scratch, b);
    ALLOCATE(presort.side, n);
    ALLOCATE(presort.records, b);
    presort.stride = b;
    for (int j = 0; j < n_candidates; j++) {
      SortedEntry *column = presort.columns + static_cast<long>(j) * b;
      for (int i = 0; i < b; i++) {
        const int row = i_list[i];
        column[i] = {DTFeatureValue(data[row], sparse ? sparse[row] : nullptr, f_list[j]), row};
      }
      SortedEntry *numbers_end = std::partition(
          column, column + b, [](const SortedEntry &e) { return !std::isnan(e.value); });
      // Equal values by row number, as in the per-node sort; the stable partitions
      // of the splits keep that order.
      std::sort(column, numbers_end, [](const SortedEntry &x, const SortedEntry &y) {
        return x.value < y.value || (x.value == y.value && x.row < y.row);
      });
    }
    g.presort = &presort;
    GrowNode(g, tree, i_list, b, tree->score, n_candidates, f_list, 0, weights, 0);
    FREE(presort.columns);
    FREE(presort.scratch);
    FREE(presort.side);
    FREE(presort.records);
  } else {
    GrowNode(g, tree, i_list, b, tree->score, n_candidates, f_list, 0, weights, 0);
  }

  if (importance) {
    FinishImportance(work_importance, importance, n_features,
                     [features](int f) { return !features || features[f]; });
    FREE(work_importance);
  }
  FREE(f_list);
  FREE(i_list);
  PrintGrownTree(params, tree, ibt, criterion);
  if (ibt) FREE(w);
  return PackGrownTree(tree, n_classes, g.pool);
}

namespace {

// Whether a row of the index holds NaN in a column.
bool IndexHoldsNaN(const DTColumns *c) {
  for (int j = 0; j < c->n_columns; j++) {
    const int U = c->n_distinct[j];
    if (c->default_rank) {
      if (c->default_rank[j] == U) return true;
      continue;
    }
    const int *rank = c->rank + static_cast<long>(j) * c->n;
    for (int i = 0; i < c->n; i++)
      if (rank[i] == U) return true;
  }
  if (c->default_rank)
    for (long e = 0; e < c->entry_start[c->n]; e++)
      if (c->entry_rank[e] == c->n_distinct[c->entry_column[e]]) return true;
  return false;
}

// Places of tables in one block, each on its own cache lines.
struct BlockLayout {
  size_t bytes = 0;
  size_t Add(size_t table) {
    const size_t at = bytes;
    bytes += (table + 63) & ~size_t{63};
    return at;
  }
};

// Blocks of a tree's growth kept by the thread from tree to tree. The zeroed
// tables: the searches leave every table zero as they found it, so the next tree,
// of any size, takes them as they are. The scratch: every buffer is written
// before it is read. A tree that never finished (a fatal error handed to a hook
// that throws) leaves its blocks busy; the thread's later trees then take blocks
// of their own. Blocks above the cap go back after their tree.
struct KeptTables {
  char *block = nullptr;
  size_t bytes = 0;
  bool busy = false;
  ~KeptTables() {
    if (block) FREE(block);
  }
};
thread_local KeptTables kept_tables, kept_scratch;
constexpr size_t kKeptTablesCap = size_t{32} << 20;

// On whole cache lines, as BlockLayout places the tables: a block on 16 bytes
// splits every other vector store of a cleared histogram word across two lines
// (and one word in eight across two pages), a cost that follows where the
// thread's heap put the kept block.
char *NewTreeBlock(size_t bytes, bool zeroed) {
  return static_cast<char *>(
      AllocateLines(bytes, zeroed, "DecisionTreeTrainOnColumns", zeroed ? "tables" : "scratch"));
}

char *TakeKeptBlock(KeptTables *k, bool keep, size_t bytes, bool zeroed) {
  if (!keep || k->busy || bytes > kKeptTablesCap) return NewTreeBlock(bytes, zeroed);
  if (bytes > k->bytes) {
    if (k->block) FREE(k->block);
    k->bytes = 0;
    k->block = NewTreeBlock(bytes, zeroed);
    k->bytes = bytes;
  }
  k->busy = true;
  return k->block;
}

void GiveBackKeptBlock(KeptTables *k, char *block) {
  if (block == k->block)
    k->busy = false;
  else
    FREE(block);
}

// The index the calling thread's next trees read under a token (SetDTColumnsToken).
thread_local const DTColumns *token_columns = nullptr;
thread_local unsigned long long token_of_columns = 0;

// What a tree over an index forms from its columns alone, kept by the thread for
// the next trees over the index its token names: a boosting loop grows hundreds of
// small trees over one index of a thousand columns, each of which looped over all
// of them before its root. Each part is formed when a tree first needs it.
struct ColumnsKept {
  unsigned long long token = 0;
  const DTColumns *columns = nullptr;
  int largest_distinct = 0;
  bool direct_listed = false;
  // The columns other than the two-valued ones and FormPairWalk's tables.
  bool paired = false;
  std::vector<int> spread;
  int n_spread = 0;
  std::vector<unsigned long long> pair_slots, pair_defaults_low;
  std::vector<unsigned char> pair_plain;
  // Whether a row of the index holds NaN (IndexHoldsNaN), -1 until a weighted tree
  // asks: Wagging's trees each read every entry of enron's index for it.
  int holds_nan = -1;
};
thread_local ColumnsKept columns_kept;

// Whether any column's cuts fall inside where it is not two-valued.
bool AnyListedDirect(const DTColumns *columns) {
  for (int j = 0; j < columns->n_columns; j++)
    if (columns->cuts_inside[j] && !(columns->two_valued && columns->two_valued[j])) return true;
  return false;
}

// The thread's kept record of `columns` where its token names it (formed anew for
// a new token), or NULL.
ColumnsKept *KeptOfColumns(const DTColumns *columns) {
  if (!dt_columns_kept_by_token || token_of_columns == 0 || token_columns != columns)
    return nullptr;
  ColumnsKept &k = columns_kept;
  if (k.token != token_of_columns || k.columns != columns) {
    k.token = token_of_columns;
    k.columns = columns;
    k.largest_distinct = 0;
    for (int j = 0; j < columns->n_columns; j++)
      k.largest_distinct = std::max(k.largest_distinct, columns->n_distinct[j]);
    k.direct_listed = AnyListedDirect(columns);
    k.paired = false;
    k.holds_nan = -1;
  }
  return &k;
}

DTNode *GrowOnColumns(const GlobalParameters *params, const DTColumns *columns, int n_rows,
                      const int *instance, const int *labels, const int *count,
                      const double *weights, int n_classes, int criterion, bool random_subset,
                      bool random_cut, double *importance, const int *features = nullptr,
                      const DTNode **row_leaf = nullptr) {
  const int n_candidates = columns->n_columns;
  const int n_features = columns->n_features;
  ColumnsKept *kept = KeptOfColumns(columns);
  int largest_distinct = 0;
  if (kept)
    largest_distinct = kept->largest_distinct;
  else
    for (int j = 0; j < n_candidates; j++)
      largest_distinct = std::max(largest_distinct, columns->n_distinct[j]);
  RankScratch scratch;
  // The tables the searches leave zero as they found them, in one block.
  const long cells = static_cast<long>(largest_distinct + 1) * n_classes;
  const long rank_words = (largest_distinct + 64) / 64;
  scratch.n_slots = columns->first_value[n_candidates - 1] + n_candidates +
                    columns->n_distinct[n_candidates - 1];
  const bool node_scan = columns->entry_start && scratch.n_slots * n_classes <= kScanSlotLimit;
  const long slot_words = (scratch.n_slots + 63) / 64;
  BlockLayout layout;
  const size_t histogram_at = layout.Add(sizeof(int) * cells);
  const size_t present_at = layout.Add(sizeof(unsigned long long) * rank_words);
  size_t touched_at = 0, pair_histogram_at = 0, word_sums_at = 0, bucket_sums_at = 0;
  if (n_classes == 2) {
    touched_at = layout.Add(64 * rank_words);
    pair_histogram_at = layout.Add(sizeof(unsigned long long) * 64 * rank_words);
    word_sums_at = layout.Add(sizeof(unsigned long long) * rank_words);
    bucket_sums_at = layout.Add(sizeof(unsigned long long) * (largest_distinct + 1));
  }
  size_t slot_histogram_at = 0, slot_present_at = 0, slot_mark_at = 0, side_pairs_at = 0;
  if (node_scan) {
    slot_histogram_at = layout.Add(sizeof(int) * scratch.n_slots * n_classes);
    slot_present_at = layout.Add(sizeof(unsigned long long) * slot_words);
    slot_mark_at = layout.Add(sizeof(unsigned long long) * slot_words);
    if (n_classes == 2) side_pairs_at = layout.Add(sizeof(unsigned long long) * scratch.n_slots);
  }
  scratch.two_valued =
      node_scan ? TwoValuedColumns(columns, n_classes, criterion, random_cut) : nullptr;
  // Every other buffer, written before it is read, in a second block.
  BlockLayout own;
  const size_t f_list_at = own.Add(sizeof(int) * n_candidates);
  const size_t i_list_at = own.Add(sizeof(int) * n_rows);
  const size_t importance_at = importance ? own.Add(sizeof(double) * n_features) : 0;
  const size_t entries_at = own.Add(sizeof(CountEntry) * n_rows);
  const size_t pairs_at = own.Add(sizeof(PairEntry) * n_rows);
  // keys and listed: four more, written past the last by ListHeldPairs' groups.
  const size_t keys_at = own.Add(sizeof(unsigned long long) * (n_rows + 4));
  const size_t node_pair_at = n_classes == 2 ? own.Add(sizeof(unsigned long long) * n_rows) : 0;
  const size_t listed_at = node_scan && n_classes == 2 ? own.Add(sizeof(int) * (n_rows + 4)) : 0;
  const size_t totals_at = own.Add(sizeof(int) * 2 * n_classes);
  const size_t node_instance_at = own.Add(sizeof(int) * n_rows);
  const size_t node_label_at = own.Add(sizeof(int) * n_rows);
  const size_t node_count_at = own.Add(sizeof(int) * n_rows);
  const size_t row_side_at = own.Add(static_cast<size_t>(n_rows));
  size_t records_at = 0, node_weight_at = 0, right_first_at = 0;
  if (weights) {
    records_at = own.Add(sizeof(InstanceInfo) * n_rows);
    node_weight_at = own.Add(sizeof(double) * n_rows);
    right_first_at = own.Add(sizeof(int) * n_classes);
  }
  // Every column two-valued with its cuts inside: the two-class gain-ratio node's
  // candidates are sorted by kind (SearchTwoValuedCandidates).
  bool by_kind = node_scan && n_classes == 2 && criterion == kSplitGainRatio && !random_cut &&
                 columns->two_valued && columns->default_rank && dt_two_valued_candidates_by_kind;
  // A column of one value (its default) is never held but where the node holds
  // its default or NaN slot.
  for (int j = 0; j < n_candidates && by_kind; j++)
    by_kind = columns->cuts_inside[j] &&
              (columns->two_valued[j] ||
               (columns->n_distinct[j] == 1 && columns->default_rank[j] == 0));
  size_t two_valued_code_at = 0, two_valued_special_at = 0, two_valued_held_at = 0;
  if (by_kind) {
    two_valued_code_at = own.Add(sizeof(int) * n_features);
    two_valued_special_at = own.Add(sizeof(unsigned long long) * slot_words);
    two_valued_held_at = own.Add(sizeof(int) * n_candidates);
  }
  size_t spread_at = 0, search_at = 0, pair_slots_at = 0, pair_defaults_low_at = 0,
         pair_plain_at = 0;
  if (scratch.two_valued) {
    spread_at = own.Add(sizeof(int) * n_candidates);
    search_at = own.Add(sizeof(int) * n_candidates);
    pair_slots_at = own.Add(sizeof(unsigned long long) * slot_words);
    pair_defaults_low_at = own.Add(sizeof(unsigned long long) * slot_words);
    pair_plain_at = own.Add(slot_words);
  }
  char *zeroed = TakeKeptBlock(&kept_tables, dt_keep_zeroed_tables, layout.bytes, true);
  char *block = TakeKeptBlock(&kept_scratch, dt_keep_tree_scratch, own.bytes, false);
  auto at = [block](size_t place) { return static_cast<void *>(block + place); };

  int *f_list = static_cast<int *>(at(f_list_at));
  int n_used = 0;
  for (int j = 0; j < n_candidates; j++)
    if (!features || features[columns->feature_of[j]]) f_list[n_used++] = columns->feature_of[j];
  int *i_list = static_cast<int *>(at(i_list_at));
  int b = 0, slots = 0;
  for (int r = 0; r < n_rows; r++) {
    const int k = count ? count[r] : 1;
    if (k <= 0) continue;
    i_list[b++] = r;
    slots += k;
  }
  double *work_importance = nullptr;
  if (importance) {
    work_importance = static_cast<double *>(at(importance_at));
    std::fill(work_importance, work_importance + n_features, 0.0);
  }
  scratch.entries = static_cast<CountEntry *>(at(entries_at));
  scratch.pairs = static_cast<PairEntry *>(at(pairs_at));
  scratch.keys = static_cast<unsigned long long *>(at(keys_at));
  scratch.histogram = reinterpret_cast<int *>(zeroed + histogram_at);
  scratch.present = reinterpret_cast<unsigned long long *>(zeroed + present_at);
  scratch.pair_histogram = scratch.word_sums = scratch.bucket_sums = scratch.node_pair = nullptr;
  scratch.touched = nullptr;
  if (n_classes == 2) {
    scratch.touched = reinterpret_cast<unsigned char *>(zeroed + touched_at);
    scratch.pair_histogram = reinterpret_cast<unsigned long long *>(zeroed + pair_histogram_at);
    scratch.word_sums = reinterpret_cast<unsigned long long *>(zeroed + word_sums_at);
    scratch.bucket_sums = reinterpret_cast<unsigned long long *>(zeroed + bucket_sums_at);
    scratch.node_pair = static_cast<unsigned long long *>(at(node_pair_at));
  }
  scratch.totals = static_cast<int *>(at(totals_at));
  scratch.node_instance = static_cast<int *>(at(node_instance_at));
  scratch.node_label = static_cast<int *>(at(node_label_at));
  scratch.node_count = static_cast<int *>(at(node_count_at));
  scratch.row_side = static_cast<signed char *>(at(row_side_at));
  scratch.slot_histogram = nullptr;
  scratch.slot_mark = nullptr;
  scratch.side_pairs = nullptr;
  // Kept by the thread from tree to tree: it grows to the deepest tree's needs once.
  thread_local std::vector<int> waiting;
  scratch.waiting = &waiting;
  scratch.waiting_top = 0;
  scratch.spare_scans = nullptr;
  if (node_scan && n_classes == 2) {
    const size_t histogram_bytes =
        (sizeof(int) * 2 * static_cast<size_t>(scratch.n_slots) + 63) & ~size_t{63};
    const size_t bytes = histogram_bytes + sizeof(unsigned long long) * slot_words;
    if (bytes > spare_scans.bytes_each || histogram_bytes != spare_scans.present_at) {
      for (char *b : spare_scans.free) FREE(b);
      spare_scans.free.clear();
      spare_scans.made = 0;
      spare_scans.bytes_each = bytes;
      spare_scans.present_at = histogram_bytes;
    }
    scratch.spare_scans = &spare_scans;
  }
  thread_local std::vector<double> left_sums, right_sums;
  scratch.left_sums = &left_sums;
  scratch.right_sums = &right_sums;
  scratch.uniform = false;
  scratch.records = nullptr;
  scratch.node_weight = nullptr;
  scratch.right_first = nullptr;
  if (weights) {
    scratch.records = static_cast<InstanceInfo *>(at(records_at));
    scratch.node_weight = static_cast<double *>(at(node_weight_at));
    scratch.right_first = static_cast<int *>(at(right_first_at));
  }
  if (node_scan) {
    scratch.slot_histogram = reinterpret_cast<int *>(zeroed + slot_histogram_at);
    scratch.slot_present = reinterpret_cast<unsigned long long *>(zeroed + slot_present_at);
    scratch.slot_mark = reinterpret_cast<unsigned long long *>(zeroed + slot_mark_at);
    if (n_classes == 2)
      scratch.side_pairs = reinterpret_cast<unsigned long long *>(zeroed + side_pairs_at);
  }
  scratch.slot_column = columns->slot_column;
  scratch.listed = node_scan && n_classes == 2 ? static_cast<int *>(at(listed_at)) : nullptr;
  scratch.direct_listed = false;
  if (scratch.listed && dt_listed_called_direct)
    scratch.direct_listed = kept ? kept->direct_listed : AnyListedDirect(columns);
  scratch.two_valued_code = nullptr;
  scratch.two_valued_special = nullptr;
  scratch.two_valued_held = nullptr;
  if (by_kind) {
    int *code = static_cast<int *>(at(two_valued_code_at));
    unsigned long long *special = static_cast<unsigned long long *>(at(two_valued_special_at));
    std::fill(special, special + slot_words, 0ULL);
    auto mark = [special](long slot) { special[slot >> 6] |= 1ULL << (slot & 63); };
    for (int j = 0; j < n_candidates; j++) {
      const long first = FirstSlot(columns, j);
      const int U = columns->n_distinct[j], d = columns->default_rank[j];
      // One value: its default slot stands for the other, never held here.
      const int other = U == 2 ? 1 - d : 0;
      code[columns->feature_of[j]] = static_cast<int>((first + other) * 2 + other);
      mark(first + d);
      mark(first + U);
    }
    scratch.two_valued_code = code;
    scratch.two_valued_special = special;
    scratch.two_valued_held = static_cast<int *>(at(two_valued_held_at));
  }
  scratch.spread = scratch.search = nullptr;
  scratch.pair_slots = scratch.pair_defaults_low = nullptr;
  scratch.pair_plain = nullptr;
  scratch.n_spread = 0;
  if (scratch.two_valued && kept) {
    // Formed from the index's own kinds, whatever the tree's criterion: a tree
    // that reads them has scratch.two_valued the index's two_valued.
    scratch.search = static_cast<int *>(at(search_at));
    if (!kept->paired) {
      kept->spread.resize(n_candidates > 0 ? n_candidates : 1);
      kept->n_spread = 0;
      for (int j = 0; j < n_candidates; j++)
        if (!scratch.two_valued[j]) kept->spread[kept->n_spread++] = j;
      kept->pair_slots.resize(slot_words);
      kept->pair_defaults_low.resize(slot_words);
      kept->pair_plain.resize(slot_words);
      scratch.pair_slots = kept->pair_slots.data();
      scratch.pair_defaults_low = kept->pair_defaults_low.data();
      scratch.pair_plain = kept->pair_plain.data();
      FormPairWalk(columns, &scratch);
      kept->paired = true;
    }
    scratch.spread = kept->spread.data();
    scratch.n_spread = kept->n_spread;
    scratch.pair_slots = kept->pair_slots.data();
    scratch.pair_defaults_low = kept->pair_defaults_low.data();
    scratch.pair_plain = kept->pair_plain.data();
  } else if (scratch.two_valued) {
    scratch.spread = static_cast<int *>(at(spread_at));
    scratch.search = static_cast<int *>(at(search_at));
    for (int j = 0; j < n_candidates; j++)
      if (!scratch.two_valued[j]) scratch.spread[scratch.n_spread++] = j;
    scratch.pair_slots = static_cast<unsigned long long *>(at(pair_slots_at));
    scratch.pair_defaults_low = static_cast<unsigned long long *>(at(pair_defaults_low_at));
    scratch.pair_plain = static_cast<unsigned char *>(at(pair_plain_at));
    FormPairWalk(columns, &scratch);
  }

  GrowContext g{params,    nullptr,       labels,     nullptr, n_classes,
                criterion, random_subset, random_cut, n_rows,  work_importance,
                nullptr,   columns,       instance,   count,   &scratch};
  g.pool = TakeNodePool(n_classes);
  HeldCut held;
  g.held = &held;
  g.some_columns = n_used < n_candidates;
  if (row_leaf) {
    std::fill(row_leaf, row_leaf + n_rows, nullptr);
    g.row_leaf = row_leaf;
  }
  DTNode *tree = NewRoot(g, i_list, b, slots, weights);
  if (b > 0) GrowNode(g, tree, i_list, b, tree->score, n_used, f_list, 0, weights, 0);

  if (importance)
    FinishImportance(work_importance, importance, n_features, [columns, features](int f) {
      return columns->column_of[f] >= 0 && (!features || features[f]);
    });
  GiveBackKeptBlock(&kept_tables, zeroed);
  GiveBackKeptBlock(&kept_scratch, block);
  PrintGrownTree(params, tree, false, criterion);
  return PackGrownTree(tree, n_classes, g.pool, row_leaf, n_rows);
}

}  // namespace

DTNode *DecisionTreeTrainOnColumns(const GlobalParameters *params, const DTColumns *columns,
                                   int n_rows, const int *instance, const int *labels,
                                   const int *count, int n_classes, int criterion,
                                   bool random_subset, bool random_cut, double *importance) {
  return GrowOnColumns(params, columns, n_rows, instance, labels, count, nullptr, n_classes,
                       criterion, random_subset, random_cut, importance);
}

DTNode *DecisionTreeTrainOnColumnsWithWeights(const GlobalParameters *params,
                                              const DTColumns *columns, int n_rows,
                                              const int *instance, const int *labels,
                                              const double *weights, int n_classes, int criterion) {
  // Records of different weights sum in the per-node search's order, which the
  // index keeps for numbers only; trees over a set with NaN take that search.
  if (n_rows <= 0) return nullptr;
  ColumnsKept *kept = KeptOfColumns(columns);
  if (kept && kept->holds_nan < 0) kept->holds_nan = IndexHoldsNaN(columns);
  if (kept ? kept->holds_nan : IndexHoldsNaN(columns)) return nullptr;
  return GrowOnColumns(params, columns, n_rows, instance, labels, nullptr, weights, n_classes,
                       criterion, false, false, nullptr);
}

DTNode *DecisionTreeTrainOnMaskedColumns(const GlobalParameters *params, const DTColumns *columns,
                                         int n_rows, const int *instance, const int *labels,
                                         const int *count, const int *features, int n_classes,
                                         int criterion, double *importance) {
  return GrowOnColumns(params, columns, n_rows, instance, labels, count, nullptr, n_classes,
                       criterion, false, false, importance, features);
}

DTNode *DecisionTreeTrainOnColumnsWithLeaves(const GlobalParameters *params,
                                             const DTColumns *columns, int n_rows,
                                             const int *instance, const int *labels,
                                             const int *count, const int *features, int n_classes,
                                             int criterion, double *importance,
                                             const DTNode **row_leaf) {
  return GrowOnColumns(params, columns, n_rows, instance, labels, count, nullptr, n_classes,
                       criterion, false, false, importance, features, row_leaf);
}

int dt_columns_kept_by_token = 1;

unsigned long long NewDTColumnsToken() {
  static unsigned long long last = 0;
  unsigned long long token;
#pragma omp atomic capture
  token = ++last;
  return token;
}

void SetDTColumnsToken(const DTColumns *columns, unsigned long long token) {
  token_columns = columns;
  token_of_columns = columns ? token : 0;
}

bool DTKeptTablesClear() {
  const KeptTables &k = kept_tables;
  if (k.busy) return false;
  for (size_t i = 0; i < k.bytes; i++)
    if (k.block[i] != 0) return false;
  for (const char *b : spare_scans.free)
    for (size_t i = 0; i < spare_scans.bytes_each; i++)
      if (b[i] != 0) return false;
  return spare_scans.free.size() == spare_scans.made;
}

// ------------------------------------------------------- classification ----

namespace {

// A packed tree (PackDecisionTree) is also walked through small steps that follow
// its root record: an internal node's cut and feature with the place of its left
// child (the right one follows it); a leaf's feature is the complement of its
// class (negative) and `next` the place of its frequencies after the root's.
struct PackedStep {
  double cut;
  int feature;
  int next;
};

PackedStep *PackedSteps(DTNode *root) { return reinterpret_cast<PackedStep *>(root + 1); }
const PackedStep *PackedSteps(const DTNode *root) {
  return reinterpret_cast<const PackedStep *>(root + 1);
}

// The leaf step that x reaches (left when value <= cut, so NaN goes right).
const PackedStep *PackedLeaf(const DTNode *root, const double *x, const int *x_index) {
  const PackedStep *steps = PackedSteps(root);
  const PackedStep *step = steps;
  if (!x_index) {
    while (step->feature >= 0) step = steps + step->next + !(x[step->feature] <= step->cut);
  } else {
    while (step->feature >= 0)
      step = steps + step->next + !(DTFeatureValue(x, x_index, step->feature) <= step->cut);
  }
  return step;
}

// The true class's score minus the largest score of the other classes.
double MarginOfScores(const double *scores, int true_class, int n_classes) {
  double other = -kNoSplitScore;
  for (int c = 0; c < n_classes; c++)
    if (c != true_class && scores[c] > other) other = scores[c];
  return scores[true_class] - other;
}

}  // namespace

int DecisionTreeClassify(const DTNode *root, const double *x, double *probabilities, int n_classes,
                         const int *x_index) {
  if (root->packed) {
    const PackedStep *leaf = PackedLeaf(root, x, x_index);
    if (probabilities) CopyScalarVector(root->probabilities + leaf->next, probabilities, n_classes);
    return ~leaf->feature;
  }
  const DTNode *node = root;
  // Dense rows are read in place: boosting loops classify every training row with
  // every member.
  if (!x_index)
    while (!node->leaf) node = x[node->feature] <= node->cut ? node->left : node->right;
  while (!node->leaf) {
    node = DTFeatureValue(x, x_index, node->feature) <= node->cut ? node->left : node->right;
  }
  if (probabilities) CopyScalarVector(node->probabilities, probabilities, n_classes);
  return node->node_class;
}

namespace {

// Rows a side-by-side walk takes at once.
constexpr int kWalkLanes = 16;

// The places of the leaf steps that dense rows rows[0 .. m) reach, m <= kWalkLanes,
// walked side by side, a level of each a pass, so that their walks' dependent loads
// overlap.
void PackedLeavesOfRows(const PackedStep *steps, const double *const *rows, int m, int *place) {
  for (int r = 0; r < m; r++) place[r] = 0;
  // A row at its leaf stays there (it reads feature 0 and keeps its place).
  for (bool open = true; open;) {
    open = false;
    for (int r = 0; r < m; r++) {
      const PackedStep &step = steps[place[r]];
      const bool leaf = step.feature < 0;
      const double value = rows[r][leaf ? 0 : step.feature];
      const int next = step.next + !(value <= step.cut);
      place[r] = leaf ? place[r] : next;
      open |= !leaf;
    }
  }
}

}  // namespace

void DecisionTreeClassesOfRows(const DTNode *root, const double *const *x, int n, int *classes,
                               size_t stride) {
  if (!root->packed) {
    for (int i = 0; i < n; i++)
      classes[i * stride] = DecisionTreeClassify(root, x[i], nullptr, 0, nullptr);
    return;
  }
  const PackedStep *steps = PackedSteps(root);
  if (steps[0].feature < 0) {
    for (int i = 0; i < n; i++) classes[i * stride] = ~steps[0].feature;
    return;
  }
  for (int first = 0; first < n; first += kWalkLanes) {
    const int m = std::min(kWalkLanes, n - first);
    int place[kWalkLanes];
    PackedLeavesOfRows(steps, x + first, m, place);
    for (int r = 0; r < m; r++) classes[(first + r) * stride] = ~steps[place[r]].feature;
  }
}

void DecisionTreeFrequenciesOfRows(const DTNode *root, const double *const *x, int n,
                                   double *probabilities, int n_classes) {
  const size_t width = static_cast<size_t>(n_classes);
  if (!root->packed || PackedSteps(root)[0].feature < 0) {
    for (int i = 0; i < n; i++)
      DecisionTreeClassify(root, x[i], probabilities + i * width, n_classes, nullptr);
    return;
  }
  const PackedStep *steps = PackedSteps(root);
  for (int first = 0; first < n; first += kWalkLanes) {
    const int m = std::min(kWalkLanes, n - first);
    int place[kWalkLanes];
    PackedLeavesOfRows(steps, x + first, m, place);
    for (int r = 0; r < m; r++)
      CopyScalarVector(root->probabilities + steps[place[r]].next,
                       probabilities + (first + r) * width, n_classes);
  }
}

double DecisionTreeMargin(const DTNode *root, const double *x, int true_class, int n_classes,
                          bool ibt, bool no_internal_nodes, bool with_probabilities,
                          const int *x_index) {
  double local[16];
  double *scores = n_classes <= 16 ? local : nullptr;
  if (!scores) ALLOCATE(scores, n_classes);
  if (ibt)
    IBTClassify(root, x, scores, n_classes, no_internal_nodes, with_probabilities, x_index);
  else
    DecisionTreeClassify(root, x, scores, n_classes, x_index);
  const double margin = MarginOfScores(scores, true_class, n_classes);
  if (scores != local) FREE(scores);
  return margin;
}

double DTLeafMargin(const DTNode *leaf, int true_class, int n_classes) {
  return MarginOfScores(leaf->probabilities, true_class, n_classes);
}

// ----------------------------------------------------------------- printing ----

void PrintDTNode(const DTNode *node, FILE *file, bool with_alpha) {
  for (int d = 0; d < node->depth; d++) fprintf(file, "%2c   ", '|');
  fprintf(file, "%2d\t", node->depth);
  if (node->leaf) {
    fprintf(file, "Class: %2d", node->node_class + 1);
    if (with_alpha)
      fprintf(file, "\tAlpha: %6.4lf\n", node->alpha);
    else
      fprintf(file, "\n");
    return;
  }
  fprintf(file, "===>\tFeat: %3d (<= %lf)", node->feature + 1, node->cut);
  if (with_alpha)
    fprintf(file, "\tClass: %2d\tAlpha: %6.4lf\n", node->node_class + 1, node->alpha);
  else
    fprintf(file, "\n");
  if (node->left) PrintDTNode(node->left, file, with_alpha);
  if (node->right) PrintDTNode(node->right, file, with_alpha);
}

void PrintDTree(const GlobalParameters *params, const DTNode *root, FILE *file, bool with_alpha,
                int criterion) {
  (void)params;
  const char *name = criterion >= 0 && criterion < 4 ? kCriterionBanner[criterion] : "";
  fprintf(file, "──────────────────── DECISION TREE: %s───────────────────\n", name);
  if (root) PrintDTNode(root, file, with_alpha);
  for (int i = 0; i < 64; i++) fputs("─", file);
  fputc('\n', file);
}

// ------------------------------------------------------ release, counting ----

namespace {

// The release of a tree of separately allocated nodes.
void FreeNodes(DTNode *node) {
  if (node->left) {
    FreeNodes(node->left);
    FREE(node->left);
  }
  if (node->right) {
    FreeNodes(node->right);
    FREE(node->right);
  }
  FREE(node->probabilities);
}

}  // namespace

void FreeDecisionTree(DTNode *node) {
  if (!node->packed) FreeNodes(node);
}

void *TakeGrownNodePool(int n_classes) { return TakeNodePool(n_classes); }

DTNode *NewPooledDTNode(void *pool, int n_classes) {
  NodePool *p = static_cast<NodePool *>(pool);
  DTNode *node = static_cast<DTNode *>(p->Take(sizeof(DTNode)));
  node->probabilities = static_cast<double *>(p->Take(sizeof(double) * n_classes));
  return node;
}

DTNode *PackPooledTree(DTNode *root, int n_classes, void *pool) {
  return PackGrownTree(root, n_classes, static_cast<NodePool *>(pool));
}

namespace {

// The block PackDecisionTree lays out, the tree left as it is; NULL where the
// tree does not fit.
DTNode *PackedCopy(const DTNode *root, int n_classes) {
  const int N = CountDTNodes(root);
  const int C = n_classes > 0 ? n_classes : 0;
  // A leaf's step holds the complement of its class and the place of its
  // frequencies as ints, an internal node's step two children: a tree whose
  // classes, places or children do not fit stays as it is.
  if (static_cast<long>(N) * C > std::numeric_limits<int>::max()) return nullptr;
  // What a walk reads first and together (the steps, then the frequencies in the
  // same order), the other records last.
  DTNode *block = static_cast<DTNode *>(AllocateBlock(
      static_cast<uint32_t>(N), sizeof(DTNode) + sizeof(PackedStep) + C * sizeof(double),
      "PackDecisionTree", "block"));
  PackedStep *steps = PackedSteps(block);
  double *frequencies = reinterpret_cast<double *>(steps + N);
  DTNode *rest = reinterpret_cast<DTNode *>(frequencies + static_cast<size_t>(N) * C);

  // The records depth first, the left child straight after its parent.
  struct Pending {
    const DTNode *from;
    DTNode **link;
  };
  DTNode *packed = nullptr;
  std::vector<Pending> stack{{root, &packed}};
  bool fits = true;
  for (int k = 0; !stack.empty(); k++) {
    const Pending p = stack.back();
    stack.pop_back();
    DTNode *node = k == 0 ? block : rest + (k - 1);
    *node = *p.from;  // the frequencies are still the old node's
    node->packed = 0;
    node->left = node->right = nullptr;
    *p.link = node;
    if (p.from->right) stack.push_back({p.from->right, &node->right});
    if (p.from->left) stack.push_back({p.from->left, &node->left});
    const bool has_children = p.from->left != nullptr || p.from->right != nullptr;
    fits &= node->leaf ? node->node_class >= 0 && !has_children
                       : node->feature >= 0 && p.from->left != nullptr && p.from->right != nullptr;
  }
  if (!fits) {
    FREE(block);
    return nullptr;
  }

  // The steps breadth first, the two children of a step side by side, so that the
  // upper levels every walk passes share cache lines; the node of step q keeps its
  // frequencies at q * C.
  std::vector<DTNode *> queue{block};
  queue.reserve(N);
  for (size_t q = 0; q < queue.size(); q++) {
    DTNode *node = queue[q];
    double *own = frequencies + q * C;
    CopyScalarVector(node->probabilities, own, C);
    node->probabilities = own;
    if (node->leaf) {
      steps[q] = {0.0, ~node->node_class, static_cast<int>(q) * C};
    } else {
      steps[q] = {node->cut, node->feature, static_cast<int>(queue.size())};
      queue.push_back(node->left);
      queue.push_back(node->right);
    }
  }
  block->packed = 1;
  return block;
}

}  // namespace

DTNode *PackDecisionTree(DTNode *root, int n_classes) {
  if (root->packed || root->leaf) return root;
  DTNode *block = PackedCopy(root, n_classes);
  if (!block) return root;
  FreeDecisionTree(root);
  FREE(root);
  return block;
}

void CountAllNodes(const DTNode *node, int *count) {
  while (node) {
    (*count)++;
    if (node->left) CountAllNodes(node->left, count);
    node = node->right;
  }
}

int CountDTNodes(const DTNode *root) {
  int count = 0;
  if (root) CountAllNodes(root, &count);
  return count;
}
