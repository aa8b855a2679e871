// Binary decision trees: growing, cut search, criteria, classification, margin,
// printing, release and counting.
//
// Growing is the classic top-down induction (Breiman et al. 1984; Quinlan 1986,
// 1993): at each node every candidate feature's values are sorted once and swept
// from left to right, each instance moving once from the right class totals to the
// left ones, so a cut is scored from the class totals in O(classes). A node's cost
// is therefore O(candidates x n log n); the weighted accuracy criterion alone
// rescans the node's records for every cut.
#include "trees/decision-tree.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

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

double SplitInformation(int n_left, int n) {
  const double p = static_cast<double>(n_left) / n;
  return -p * std::log2(p) - (1.0 - p) * std::log2(1.0 - p);
}

// Turns a node into a leaf over its listed instances.
void MakeLeaf(const GlobalParameters *params, DTNode *node, const int *labels, int n,
              const int *list, int n_classes, int depth, const double *weights) {
  node->leaf = 1;
  node->depth = depth;
  node->feature = -1;
  node->cut = 0.0;
  node->node_class = GetMajorityClass(labels, list, n, n_classes, node->probabilities);
  node->alpha = weights ? GetAlpha(params, weights, n, labels, node->node_class, list) : 1.0;
  node->left = nullptr;
  node->right = nullptr;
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

// The cut search over records already sorted by value, the first `numbers` of them
// numbers and the rest NaN values: the cut list, the left-to-right sweep and the
// criterion of every cut.
static void ScoreSortedRecords(const InstanceInfo *info, int n, int numbers, double *cut,
                               double *score, int n_classes, bool weighted, int criterion,
                               bool random_cut) {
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
    cuts[n_cuts++] = lo + RandomUniform() * (hi - lo);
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
  for (int i = 0; i < n; i++) right[info[i].label] += weighted ? info[i].weight : 1.0;

  double parent_entropy = 0.0;
  if (entropy_criterion) parent_entropy = SideEntropy(n_classes, right, static_cast<double>(n));

  double best = criterion == kSplitGini ? kNoSplitScore : -kNoSplitScore;
  // A forced split of a node where no cut scores must still separate something,
  // so the fallback is the first cut between two values.
  double best_cut = n_cuts > 1 ? cuts[1] : cuts[0];
  int moved = 0;
  for (int k = 0; k < n_cuts; k++) {
    const double c = cuts[k];
    while (moved < n && info[moved].value <= c) {
      const double amount = weighted ? info[moved].weight : 1.0;
      left[info[moved].label] += amount;
      right[info[moved].label] -= amount;
      moved++;
    }
    double s = 0.0;
    switch (criterion) {
      case kSplitAccuracy:
        if (!weighted) {
          s = (MaximumOfVector(left, n_classes) + MaximumOfVector(right, n_classes)) / n;
        } else {
          const int l = MajorityClass(left, n_classes), r = MajorityClass(right, n_classes);
          s = 0.0;
          for (int i = 0; i < n; i++) {
            if (info[i].value <= c) {
              if (info[i].label == l) s += info[i].weight;
            } else if (info[i].label == r) {
              s += info[i].weight;
            }
          }
        }
        break;
      case kSplitGini:
        s = GiniSplit(n, n_classes, left, right);
        break;
      case kSplitGainRatio: {
        const int n_left = WholeLeftPart(n_classes, left);
        s = (n_left == 0 || n_left == n)
                ? -kNoSplitScore
                : InformationGain(n, n_classes, left, right, n_left, parent_entropy) /
                      SplitInformation(n_left, n);
        break;
      }
      default:
        s = InformationGain(n, n_classes, left, right, WholeLeftPart(n_classes, left),
                            parent_entropy);
        break;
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

void GetBestCupPoint(const GlobalParameters *params, double **data, const int *labels, int n,
                     const int *list, int feature, double *cut, double *score, int n_classes,
                     const double *weights, int **sparse, int criterion, bool random_cut) {
  (void)params;
  const bool entropy_criterion = criterion == kSplitGainRatio || criterion == kSplitInformationGain;
  InstanceInfo *info;
  ALLOCATE(info, n);
  for (int i = 0; i < n; i++) {
    const int row = list[i];
    info[i].label = labels[row];
    info[i].value = DTFeatureValue(data[row], sparse ? sparse[row] : nullptr, feature);
    info[i].weight = !weights ? 0.0 : (entropy_criterion ? weights[row] * n : weights[row]);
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

void GrowNode(const GlobalParameters *params, DTNode *tree, double **data, const int *labels, int n,
              const int *list, double parent_score, int n_candidates, int *candidates,
              int n_classes, int depth, const double *weights, int n_total, int **sparse,
              int criterion, bool random_subset, bool random_cut, double *importance,
              Presort *presort, int offset);

// Best cut of candidate column j over a node's segment.
void ScoreColumnSegment(const Presort *presort, int j, int offset, int n, const int *labels,
                        const double *weights, int criterion, int n_classes, bool random_cut,
                        double *cut, double *score) {
  const bool entropy_criterion = criterion == kSplitGainRatio || criterion == kSplitInformationGain;
  const SortedEntry *segment = presort->columns + static_cast<long>(j) * presort->stride + offset;
  InstanceInfo *info = presort->records;
  int numbers = n;
  for (int k = 0; k < n; k++) {
    const int row = segment[k].row;
    info[k].label = labels[row];
    info[k].value = segment[k].value;
    info[k].weight = !weights ? 0.0 : (entropy_criterion ? weights[row] * n : weights[row]);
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

}  // namespace

void DecisionTreeBuild(const GlobalParameters *params, DTNode *tree, double **data,
                       const int *labels, int n, const int *list, double parent_score,
                       int n_candidates, int *candidates, int n_classes, int depth,
                       const double *weights, int n_total, int **sparse, int criterion,
                       bool random_subset, bool random_cut, double *importance) {
  GrowNode(params, tree, data, labels, n, list, parent_score, n_candidates, candidates, n_classes,
           depth, weights, n_total, sparse, criterion, random_subset, random_cut, importance,
           nullptr, 0);
}

namespace {

void GrowNode(const GlobalParameters *params, DTNode *tree, double **data, const int *labels, int n,
              const int *list, double parent_score, int n_candidates, int *candidates,
              int n_classes, int depth, const double *weights, int n_total, int **sparse,
              int criterion, bool random_subset, bool random_cut, double *importance,
              Presort *presort, int offset) {
  bool pure = false;
  if (n >= 2) {
    pure = true;
    for (int i = 1; i < n && pure; i++) pure = labels[list[i]] == labels[list[0]];
  }
  if (params->show_progress > 2)
    printf("Depth %d, memory: %.2lfMB\n", depth, MemoryUsage() / 1048576.0);
  fflush(stdout);

  if (n < 2 || pure || n < params->dt_minimum_samples_to_split ||
      (params->dt_maximum_depth != 0 && depth >= params->dt_maximum_depth)) {
    MakeLeaf(params, tree, labels, n, list, n_classes, depth, weights);
    return;
  }

  int used = n_candidates;
  if (random_subset) {
    RandomizeVector(candidates, n_candidates);
    const double p = params->random_forest_percentage_of_features;
    used = p > 0 ? static_cast<int>(p * n_candidates)
                 : static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n_candidates))));
    used = std::min(used, n_candidates);
  }
  // No candidate feature (an empty mask, or a random subset rounded to nothing):
  // there is nothing to split on.
  if (used <= 0) {
    MakeLeaf(params, tree, labels, n, list, n_classes, depth, weights);
    return;
  }

  CutPoint *cutpoint;
  ALLOCATE(cutpoint, used);
  int best = 0;
  for (int j = 0; j < used; j++) {
    cutpoint[j].feature = candidates[j];
    if (presort)
      ScoreColumnSegment(presort, j, offset, n, labels, weights, criterion, n_classes, random_cut,
                         &cutpoint[j].cut, &cutpoint[j].score);
    else
      GetBestCupPoint(params, data, labels, n, list, candidates[j], &cutpoint[j].cut,
                      &cutpoint[j].score, n_classes, weights, sparse, criterion, random_cut);
    if (BetterScore(criterion, cutpoint[j].score, cutpoint[best].score)) best = j;
  }
  const double best_score = cutpoint[best].score;
  const int feature = cutpoint[best].feature;
  const double cut = cutpoint[best].cut;
  FREE(cutpoint);

  bool improves;
  switch (criterion) {
    case kSplitAccuracy:
      improves = best_score > parent_score;
      break;
    case kSplitGini:
      improves = parent_score > best_score;
      break;
    default:
      improves = best_score > 0;
      break;
  }
  const bool forced =
      params->dt_grow_full_tree || (weights && params->ibt_do_not_stop_until_complete);
  if (!improves && !forced) {
    MakeLeaf(params, tree, labels, n, list, n_classes, depth, weights);
    return;
  }

  int *new_i_list;
  ALLOCATE(new_i_list, n);
  int n_left = 0, n_right = 0;
  for (int i = 0; i < n; i++) {
    const double v = DTFeatureValue(data[list[i]], sparse ? sparse[list[i]] : nullptr, feature);
    if (v <= cut)
      n_left++;
    else if (v > cut)
      n_right++;
  }
  // A split that sends every instance to one side repeats this node one level
  // deeper; without a depth limit that would never end, so such a node is a leaf.
  if (params->dt_maximum_depth == 0 && (n_left == 0 || n_right == 0)) {
    FREE(new_i_list);
    MakeLeaf(params, tree, labels, n, list, n_classes, depth, weights);
    return;
  }

  if (importance) {
    switch (criterion) {
      case kSplitAccuracy:
        importance[feature] += best_score - parent_score;
        break;
      case kSplitGini:
        importance[feature] += parent_score - best_score;
        break;
      default:
        importance[feature] += best_score;
        break;
    }
  }
  tree->feature = feature;
  tree->cut = cut;
  tree->node_class = GetMajorityClass(labels, list, n, n_classes, tree->probabilities);
  tree->alpha = weights ? GetAlpha(params, weights, n, labels, tree->node_class, list) : 1.0;
  tree->leaf = 0;
  tree->depth = depth;
  tree->score = best_score;
  if (presort) {
    for (int i = 0; i < n; i++) {
      const double v = DTFeatureValue(data[list[i]], sparse ? sparse[list[i]] : nullptr, feature);
      presort->side[list[i]] = v <= cut ? 0 : (v > cut ? 1 : -1);
    }
    PartitionColumns(presort, n_candidates, offset, n);
  }

  for (int side = 0; side < 2; side++) {
    DTNode *child;
    if (side == 0) {
      ALLOCATE(tree->left, 1);
      ALLOCATE(tree->left->probabilities, n_classes);
      child = tree->left;
    } else {
      ALLOCATE(tree->right, 1);
      ALLOCATE(tree->right->probabilities, n_classes);
      child = tree->right;
    }
    child->left = child->right = nullptr;
    child->score = 0.0;
    child->alpha = 1.0;
    int m = 0;
    for (int i = 0; i < n; i++) {
      const double v = DTFeatureValue(data[list[i]], sparse ? sparse[list[i]] : nullptr, feature);
      if (side == 0 ? v <= cut : v > cut) new_i_list[m++] = list[i];
    }
    if (m == 0) {
      MakeEmptyChild(tree, child, n_classes);
      continue;
    }
    // The left rows lead every column segment, the right rows follow them.
    const int child_offset = offset + (side == 0 ? 0 : n_left);
    if (weights) {
      double *child_weights = AllocateCopyAndUpdateInstanceWeights(
          params, weights, m, labels, tree->node_class, new_i_list, n_total);
      GrowNode(params, child, data, labels, m, new_i_list, tree->score, n_candidates, candidates,
               n_classes, depth + 1, child_weights, n_total, sparse, criterion, random_subset,
               random_cut, importance, presort, child_offset);
      FREE(child_weights);
    } else {
      GrowNode(params, child, data, labels, m, new_i_list, tree->score, n_candidates, candidates,
               n_classes, depth + 1, nullptr, n_total, sparse, criterion, random_subset, random_cut,
               importance, presort, child_offset);
    }
  }
  FREE(new_i_list);
}

}  // namespace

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

  DTNode *tree;
  ALLOCATE(tree, 1);
  ALLOCATE(tree->probabilities, n_classes);
  tree->leaf = 1;
  tree->depth = 0;
  tree->feature = -1;
  tree->cut = 0.0;
  tree->left = tree->right = nullptr;
  tree->node_class = GetMajorityClass(labels, i_list, b, n_classes, tree->probabilities);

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
  tree->alpha = weights ? GetAlpha(params, weights, b, labels, tree->node_class, i_list) : 1.0;

  // Root score from the class counts (probabilities x b).
  double *counts;
  ALLOCATE(counts, n_classes);
  std::fill(counts, counts + n_classes, 0.0);
  for (int i = 0; i < b; i++) counts[labels[i_list[i]]] += 1.0;
  switch (criterion) {
    case kSplitAccuracy:
      tree->score = b > 0 ? counts[tree->node_class] / b : 0.0;
      break;
    case kSplitGini:
      tree->score = Gini(b, n_classes, counts);
      break;
    default:
      tree->score = DTClassEntropy(b, n_classes, counts);
      break;
  }
  FREE(counts);

  // The working importance vector is indexed by feature number, so it stays right
  // while random candidate subsets reorder the candidate list.
  double *work_importance = nullptr;
  if (importance) {
    ALLOCATE(work_importance, n_features);
    std::fill(work_importance, work_importance + n_features, 0.0);
  }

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
    GrowNode(params, tree, data, labels, b, i_list, tree->score, n_candidates, f_list, n_classes, 0,
             weights, n, sparse, criterion, random_subset, random_cut, work_importance, &presort,
             0);
    FREE(presort.columns);
    FREE(presort.scratch);
    FREE(presort.side);
    FREE(presort.records);
  } else {
    DecisionTreeBuild(params, tree, data, labels, b, i_list, tree->score, n_candidates, f_list,
                      n_classes, 0, weights, n, sparse, criterion, random_subset, random_cut,
                      work_importance);
  }

  if (importance) {
    NormalizeVector(work_importance, n_features);
    for (int f = 0; f < n_features; f++)
      importance[f] = (!features || features[f]) ? work_importance[f] : 0.0;
    FREE(work_importance);
  }

  FREE(f_list);
  FREE(i_list);
  if (params->dt_print_tree && params->output_file) {
    // Trees grown in parallel (one per label or member) print whole, one at a time;
    // a named section, since a caller may already hold the unnamed one.
#pragma omp critical(print_decision_tree)
    PrintDTree(params, tree, params->output_file, ibt, criterion);
  }
  if (ibt) FREE(w);
  return tree;
}

// ------------------------------------------------------- classification ----

int DecisionTreeClassify(const DTNode *root, const double *x, double *probabilities, int n_classes,
                         const int *x_index) {
  const DTNode *node = root;
  while (!node->leaf) {
    node = DTFeatureValue(x, x_index, node->feature) <= node->cut ? node->left : node->right;
  }
  if (probabilities) CopyScalarVector(node->probabilities, probabilities, n_classes);
  return node->node_class;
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
  double other = -kNoSplitScore;
  for (int c = 0; c < n_classes; c++)
    if (c != true_class && scores[c] > other) other = scores[c];
  const double margin = scores[true_class] - other;
  if (scores != local) FREE(scores);
  return margin;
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

void FreeDecisionTree(DTNode *node) {
  if (node->left) {
    FreeDecisionTree(node->left);
    FREE(node->left);
  }
  if (node->right) {
    FreeDecisionTree(node->right);
    FREE(node->right);
  }
  FREE(node->probabilities);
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
