// Split criteria and cut search of the multi-label decision trees: the
// label-entropy gain, the label-variance reduction and the two cut searches.
#include "multilabel/ml-tree-split.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "core/error.h"
#include "core/random.h"

namespace {

// The gain a feature keeps when no candidate was scored.
constexpr double kNoGain = -1e21;
// Counts not above this add nothing to the label entropy.
constexpr double kEntropyCountFloor = 1e-6;

// One node instance in the entropy/variance search, sorted by value.
struct MLFeatureItem {
  double value;  // the feature value
  int position;  // position in the node's instance list
};

// One node instance of the incremental variance search.
struct PCTItem {
  double value;
  int instance;
  int position;  // position in the node's instance list
};

// Sorts a node's items ascending by value; a NaN sorts last, so the order stays
// strict whatever the data (the NaN test is paid only when one is there). The
// searches score cuts only between distinct values and sum whole counts, so the
// order of equal values changes nothing: they may stay in any order.
template <typename Item>
void SortByValue(Item *items, int count) {
  // Binary and coded features take a few values: on large nodes those sort by
  // counting, without the long runs of ties.
  constexpr int kFewValues = 8, kCountingFrom = 64;
  double few[kFewValues];
  int n_few = 0;
  bool counting = count >= kCountingFrom, any_nan = false;
  for (int j = 0; j < count; j++) {
    const double v = items[j].value;
    if (std::isnan(v)) {
      any_nan = true;
      break;
    }
    if (!counting) continue;
    int k = 0;
    while (k < n_few && few[k] != v) k++;
    if (k < n_few) continue;
    if (n_few == kFewValues) {
      counting = false;
    } else {
      few[n_few++] = v;
    }
  }
  if (!any_nan && counting) {
    for (int k = 1; k < n_few; k++) {
      for (int m = k; m > 0 && few[m] < few[m - 1]; m--) std::swap(few[m], few[m - 1]);
    }
    int start[kFewValues + 1] = {0};
    for (int j = 0; j < count; j++) {
      start[std::lower_bound(few, few + n_few, items[j].value) - few + 1]++;
    }
    for (int k = 0; k < n_few; k++) start[k + 1] += start[k];
    thread_local std::vector<Item> sorted;
    sorted.resize(static_cast<size_t>(count));
    for (int j = 0; j < count; j++) {
      sorted[start[std::lower_bound(few, few + n_few, items[j].value) - few]++] = items[j];
    }
    std::copy(sorted.begin(), sorted.end(), items);
    return;
  }
  if (!any_nan) {
    std::sort(items, items + count, [](const Item &a, const Item &b) { return a.value < b.value; });
    return;
  }
  std::sort(items, items + count, [](const Item &a, const Item &b) {
    const bool a_nan = std::isnan(a.value), b_nan = std::isnan(b.value);
    if (a_nan != b_nan) return b_nan;
    if (!a_nan && a.value != b.value) return a.value < b.value;
    return a.position < b.position;
  });
}

// The entropy term of every count 0..n of a label over n instances, as
// MLDTClassEntropy computes it (0 for 0 and n). Kept per thread for the last n.
const double *EntropyTerms(int n) {
  thread_local std::vector<double> terms;
  thread_local int terms_n = -1;
  if (terms_n != n) {
    terms.assign(static_cast<size_t>(n) + 1, 0.0);
    const double d = n;
    for (int c = 1; c < n; c++) {
      const double p = c / d;
      terms[c] = -p * std::log2(p) - (1.0 - p) * std::log2(1.0 - p);
    }
    terms_n = n;
  }
  return terms.data();
}

bool Counts(int *const *iss, int label, int instance) {
  return iss == nullptr || iss[label][instance] != 0;
}

}  // namespace

double MLFeatureValue(double *const *data, int *const *in_index, int i, int feature) {
  if (in_index == nullptr) return data[i][feature];
  const int *row = in_index[i];
  const int target = feature + 1;
  int lo = 1, hi = row[0];
  while (lo <= hi) {
    const int mid = lo + (hi - lo) / 2;
    if (row[mid] == target) return data[i][mid];
    if (row[mid] < target) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return 0.0;
}

double MLDTClassEntropy(int L, const double *counts, int n, const int *denominators) {
  if (L <= 0) return 0.0;
  double h = 0.0;
  for (int l = 0; l < L; l++) {
    const double c = counts[l];
    const double d = denominators != nullptr ? denominators[l] : n;
    if (c <= kEntropyCountFloor || c == d) continue;
    const double p = c / d;
    h += -p * std::log2(p) - (1.0 - p) * std::log2(1.0 - p);
  }
  if (std::isnan(h) || std::fabs(h) > std::numeric_limits<double>::max()) {
    OnErrorExit(kNumericalError, "Entropy is NaN or infinite");
  }
  return h;
}

double ClassLabelVariance(int L, int count, int *const *labels, const int *n_labels,
                          const int *list) {
  double *p = nullptr;
  ALLOCATE(p, L);
  std::fill(p, p + L, 0.0);
  for (int j = 0; j < count; j++) {
    const int i = list[j];
    for (int k = 0; k < n_labels[i]; k++) p[labels[i][k]] += 1.0;
  }
  double v = 0.0;
  for (int l = 0; l < L; l++) {
    const double q = p[l] / count;
    v += 1.0 - ((1.0 - q) * (1.0 - q) + q * q);
  }
  FREE(p);
  return v;
}

double MLInformationGain(int n, int L, const double *left, const double *right, int n_left,
                         const int *denominators, double parent_entropy) {
  const double hl = MLDTClassEntropy(L, left, n_left, denominators);
  const double hr = MLDTClassEntropy(L, right, n - n_left, denominators);
  return parent_entropy - hl * n_left / n - hr * (n - n_left) / n;
}

double VarianceGain(int L, const int *left, const int *right, int n_left, int n_right,
                    int *const *labels, double parent_variance, const int *n_labels) {
  const double total = n_left + n_right;
  return parent_variance - (n_left / total) * ClassLabelVariance(L, n_left, labels, n_labels, left) -
         (n_right / total) * ClassLabelVariance(L, n_right, labels, n_labels, right);
}

void MLGetBestCupPoint(double *const *data, int *const *labels, int count, const int *i_list,
                       int feature, double *cut, double *gain, int L, int *const *in_index,
                       const int *n_labels, bool pct, int *const *iss, bool random_cut,
                       const int *node_counts) {
  MLFeatureItem *info = nullptr;
  AllocateOrExit(&info, static_cast<uint32_t>(count), "GetBestCupPoint", "info");
  for (int j = 0; j < count; j++) {
    const int i = i_list[j];
    info[j] = {MLFeatureValue(data, in_index, i, feature), j};
  }
  SortByValue(info, count);
  const double lo = info[0].value, hi = info[count - 1].value;
  if (lo == hi) {
    *cut = 0.0;
    *gain = 0.0;
    FREE(info);
    return;
  }

  double *cuts = nullptr;
  AllocateOrExit(&cuts, static_cast<uint32_t>(count + 1), "GetBestCupPoint", "cuts");
  int n_cuts = 0;
  if (random_cut) {
    cuts[n_cuts++] = lo + RandomUniform() * (hi - lo);
  } else {
    cuts[n_cuts++] = lo - 0.1;
    for (int j = 1; j < count; j++) {
      if (info[j].value != info[j - 1].value) {
        cuts[n_cuts++] = (info[j - 1].value + info[j].value) * 0.5;
      }
    }
    cuts[n_cuts++] = hi + 0.1;
  }

  double best = kNoGain, best_cut = *cut;
  if (!pct) {
    int *left = nullptr, *right = nullptr, *denominators = nullptr;
    ALLOCATE(left, L);
    ALLOCATE(right, L);
    AllocateOrExit(&denominators, static_cast<uint32_t>(L), "MLGetBestCupPoint", "count");
    std::fill(left, left + L, 0);
    std::fill(right, right + L, 0);
    std::fill(denominators, denominators + L, iss != nullptr ? 0 : count);
    if (iss == nullptr && node_counts != nullptr) {
      std::copy(node_counts, node_counts + L, right);
    } else {
      for (int j = 0; j < count; j++) {
        const int i = i_list[j];
        if (iss != nullptr) {
          for (int l = 0; l < L; l++) {
            if (iss[l][i] != 0) denominators[l]++;
          }
        }
        for (int k = 0; k < n_labels[i]; k++) {
          if (Counts(iss, labels[i][k], i)) right[labels[i][k]]++;
        }
      }
    }
    // Without a selection every label's frequency is a count over the node's
    // count, so a side's entropy sums terms of a table indexed by count: the
    // values and the order of MLDTClassEntropy without its logarithms at every
    // cut. The features of a node share the count, so the table is kept.
    const double *terms = iss == nullptr ? EntropyTerms(count) : nullptr;
    double *side = nullptr;
    if (terms == nullptr) ALLOCATE(side, L);
    const auto entropy = [&](const int *counts, int n_side) {
      if (terms == nullptr) {
        for (int l = 0; l < L; l++) side[l] = counts[l];
        return MLDTClassEntropy(L, side, n_side, denominators);
      }
      double h = 0.0;
      for (int l = 0; l < L; l++) h += terms[counts[l]];
      return h;
    };
    const double parent = entropy(right, count);
    int moved = 0;
    for (int c = 0; c < n_cuts; c++) {
      while (moved < count && info[moved].value <= cuts[c]) {
        const int i = i_list[info[moved].position];
        for (int k = 0; k < n_labels[i]; k++) {
          const int l = labels[i][k];
          if (!Counts(iss, l, i)) continue;
          left[l]++;
          right[l]--;
        }
        moved++;
      }
      // Both sides take their frequencies over the node's per-label counts.
      const double g = parent - entropy(left, moved) * moved / count -
                       entropy(right, count - moved) * (count - moved) / count;
      if (g > best) {
        best = g;
        best_cut = cuts[c];
      }
    }
    FREE(left);
    FREE(right);
    FREE(denominators);
    if (side != nullptr) FREE(side);
  } else {
    int *rlist = nullptr, *llist = nullptr;
    ALLOCATE(rlist, count);
    ALLOCATE(llist, count);
    for (int j = 0; j < count; j++) rlist[j] = i_list[info[j].position];
    const double parent = ClassLabelVariance(L, count, labels, n_labels, rlist);
    int moved = 0;
    for (int c = 0; c < n_cuts; c++) {
      while (moved < count && info[moved].value <= cuts[c]) {
        llist[moved] = rlist[moved];
        moved++;
      }
      // A side without instances has no variance; such a cut is never chosen.
      if (moved == 0 || moved == count) continue;
      const double g =
          parent -
          (static_cast<double>(count - moved) / count) *
              ClassLabelVariance(L, count - moved, labels, n_labels, rlist + moved) -
          (static_cast<double>(moved) / count) *
              ClassLabelVariance(L, moved, labels, n_labels, llist);
      if (g > best) {
        best = g;
        best_cut = cuts[c];
      }
    }
    FREE(rlist);
    FREE(llist);
  }
  *cut = best_cut;
  *gain = best;
  FREE(cuts);
  FREE(info);
}

void MLNodeLabelCounts(int *const *labels, const int *n_labels, const int *list, int count, int L,
                       int *counts) {
  std::fill(counts, counts + L, 0);
  for (int j = 0; j < count; j++) {
    const int i = list[j];
    for (int k = 0; k < n_labels[i]; k++) counts[labels[i][k]]++;
  }
}

void MLGetBestCutPointPCT(double *const *data, int *const *labels, int count,
                          const int *instances, int feature, double *threshold, double *gain,
                          int L, int *const *index, const int *n_labels, bool random_threshold,
                          const int *node_counts) {
  // A failed block ends the run with status 4 and its name instead of an abort.
  PCTItem *items = nullptr;
  int *left = nullptr, *right = nullptr;
  ALLOCATE(items, count);
  ALLOCATE(left, L);
  ALLOCATE(right, L);
  std::fill(left, left + L, 0);
  std::fill(right, right + L, 0);
  double s = 0.0;
  if (node_counts != nullptr) std::copy(node_counts, node_counts + L, right);
  for (int j = 0; j < count; j++) {
    const int i = instances[j];
    items[j] = {MLFeatureValue(data, index, i, feature), i, j};
    if (node_counts == nullptr) {
      for (int k = 0; k < n_labels[i]; k++) right[labels[i][k]]++;
    }
    s += n_labels[i];
  }
  double b = 0.0;
  for (int l = 0; l < L; l++) b += static_cast<double>(right[l]) * right[l];
  SortByValue(items, count);
  const double lo = items[0].value, hi = items[count - 1].value;
  if (lo != hi) {
    const double e = random_threshold ? lo + RandomUniform() * (hi - lo) : 0.0;
    double best = -std::numeric_limits<double>::infinity();
    double ql = 0.0, qr = b;
    const double n = count;
    for (int j = 0; j + 1 < count; j++) {
      const int i = items[j].instance;
      for (int k = 0; k < n_labels[i]; k++) {
        const int l = labels[i][k];
        qr += 1.0 - 2.0 * right[l];
        ql += 2.0 * left[l] + 1.0;
        right[l]--;
        left[l]++;
      }
      const double v = items[j].value, w = items[j + 1].value;
      if (random_threshold && e < v) break;
      if (v == w) continue;
      const double nl = j + 1;
      const double g = 2.0 * (s / n - b / (n * n)) - (2.0 / n) * (s - ql / nl - qr / (n - nl));
      if (!random_threshold) {
        if (g > best) {
          best = g;
          *threshold = v + (w - v) / 2.0;
        }
      } else if (e < w) {
        *threshold = e;
        if (g > best) best = g;
        break;
      }
    }
    if (best > 0.0) *gain = best;
  }
  FREE(items);
  FREE(left);
  FREE(right);
}
