// The regression tree of LogitBoost: a node's best cut per feature comes from one
// scan over its (value, response, weight) triples in value order with running
// side sums, so each side's weighted squared error around its weighted mean is
// sum w y^2 - 2 m sum w y + m^2 sum w over sum w, without a second pass.
//
// The instances are sorted by each candidate feature once, at the root; a split
// partitions every feature's order stably into the two children's ranges, so no
// node sorts again. Equal values fall on the same side of every cut, so the order
// among them does not matter.
#include "ensembles/regression-tree.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "core/error.h"
#include "core/matrix.h"
#include "core/parameters.h"
#include "trees/decision-tree.h"

namespace {

// A weight total not above this leaves a side (or a set) without an error.
constexpr double kWeightMinimum = 1e-6;
// Responses this close to the node's first one make the node a leaf.
constexpr double kResponseTolerance = 1e-4;
// The outermost candidate cuts lie this far outside the node's values.
constexpr double kOuterCutOffset = 0.1;

// One instance of a node as the cut search sees it.
struct Triple {
  double value;
  double response;
  double weight;
};

// Running sums of one side of a cut.
struct SideSums {
  int count = 0;
  double sw = 0.0, swy = 0.0, swy2 = 0.0;
  void Add(double y, double w) {
    count++;
    sw += w;
    swy += w * y;
    swy2 += w * y * y;
  }
};

// The weighted squared error of a side around its weighted mean.
double SideError(const SideSums &s) {
  if (s.sw <= kWeightMinimum) return kRegressionNoSplit;
  const double m = s.swy / s.sw;
  const double e = (s.swy2 - 2.0 * m * s.swy + m * m * s.sw) / s.sw;
  return e > 0.0 ? e : 0.0;  // cancellation may leave a tiny negative
}

// The sides' errors in the shares of their weights: the weighted squared error
// of the split over the node's weight.
double SplitError(const SideSums &left, const SideSums &right) {
  if (left.count == 0 || right.count == 0) return kRegressionNoSplit;
  if (left.sw <= kWeightMinimum || right.sw <= kWeightMinimum) return kRegressionNoSplit;
  const double total = left.sw + right.sw;
  return (left.sw / total) * SideError(left) + (right.sw / total) * SideError(right);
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

// Side sums of a node's sorted instances in columns, so the split errors of many
// cuts are formed side by side: left[m] sums the first m entries in order,
// right[m] the entries m .. count - 1 from the back, exactly as running sums of
// one instance at a time would.
struct CutScratch {
  std::vector<double> lsw, lswy, lswy2, rsw, rswy, rswy2, error, cuts;
  std::vector<int> moved;
  void Resize(int count) {
    const size_t size = static_cast<size_t>(count > 0 ? count : 0) + 1;
    for (std::vector<double> *v : {&lsw, &lswy, &lswy2, &rsw, &rswy, &rswy2, &error})
      v->resize(size);
    cuts.resize(size + 1);
    moved.resize(size + 1);
  }
};

// Everything the growth of one tree reads, the presorted orders and the cut
// search's scratch. order[j * N + p] is the p-th instance of the root in the value
// order of candidate feature j; a node owns the same range [offset, offset +
// count) of every feature's order.
struct Growth {
  const GlobalParameters *params;
  double **rows;
  const double *responses;
  const double *weights;  // NULL: every weight 1.0
  int **sparse;
  const int *features;
  int n_features;
  int N;  // instances at the root
  std::vector<int> order;
  std::vector<char> goes_left;  // by instance number, during a partition
  std::vector<double> values;   // order's feature values, partitioned alongside
  std::vector<int> moved;       // scratch of a partition
  std::vector<double> moved_values;
  std::vector<Triple> scratch;
  CutScratch cuts;
};

double ValueOf(double **rows, int **sparse, int k, int feature) {
  return DTFeatureValue(rows[k], sparse ? sparse[k] : nullptr, feature);
}

// The error of a side with sums sw, swy, swy2 (SideError on those sums, written
// without branches so a loop of them vectorises).
inline double SideErrorOf(double sw, double swy, double swy2) {
  const double m = swy / sw;
  const double raw = (swy2 - 2.0 * m * swy + m * m * sw) / sw;
  const double e = raw > 0.0 ? raw : 0.0;
  return sw <= kWeightMinimum ? kRegressionNoSplit : e;
}

// SplitError of two non-empty sides from their sums, without branches.
inline double SplitErrorOf(double lsw, double lswy, double lswy2, double rsw, double rswy,
                           double rswy2) {
  const double total = lsw + rsw;
  const double e = (lsw / total) * SideErrorOf(lsw, lswy, lswy2) +
                   (rsw / total) * SideErrorOf(rsw, rswy, rswy2);
  return lsw <= kWeightMinimum || rsw <= kWeightMinimum ? kRegressionNoSplit : e;
}

// SplitError of the cut leaving the first m of count sorted entries on the left.
inline double SplitErrorAt(const CutScratch &s, int m, int count) {
  if (m == 0 || m == count) return kRegressionNoSplit;
  return SplitErrorOf(s.lsw[m], s.lswy[m], s.lswy2[m], s.rsw[m], s.rswy[m], s.rswy2[m]);
}

// The best cut over `count` triples sorted by value into *cut; returns its error.
// The right side's sums come from a backward pass, so neither side's sums are
// differences. Candidate cuts in ascending order: below every value, between
// neighbouring distinct values, above every value; a cut takes every value at
// most itself leftwards, and the first of equal errors wins.
double ScoreSortedCuts(const Triple *t, int count, CutScratch *s, double *cut) {
  *cut = 0.0;
  if (count == 0 || t[0].value == t[count - 1].value) return kRegressionNoSplit;
  // Both directions in one loop: six independent running sums keep the adder
  // busier than three, each still summed in its own order.
  double sw = 0.0, swy = 0.0, swy2 = 0.0;
  double rw = 0.0, rwy = 0.0, rwy2 = 0.0;
  s->rsw[count] = s->rswy[count] = s->rswy2[count] = 0.0;
  s->lsw[0] = s->lswy[0] = s->lswy2[0] = 0.0;
  for (int i = 0, k = count - 1; i < count; i++, k--) {
    const double y = t[i].response, w = t[i].weight;
    s->lsw[i + 1] = sw += w;
    s->lswy[i + 1] = swy += w * y;
    s->lswy2[i + 1] = swy2 += w * y * y;
    const double yk = t[k].response, wk = t[k].weight;
    s->rsw[k] = rw += wk;
    s->rswy[k] = rwy += wk * yk;
    s->rswy2[k] = rwy2 += wk * yk * yk;
  }
  // The candidates and how many entries each takes leftwards.
  int n_cuts = 0, moved = 0;
  auto add = [&](double c) {
    while (moved < count && t[moved].value <= c) moved++;
    s->cuts[n_cuts] = c;
    s->moved[n_cuts++] = moved;
  };
  add(t[0].value - kOuterCutOffset);
  for (int i = 0; i + 1 < count; i++) {
    if (t[i].value == t[i + 1].value) continue;
    const double c = (t[i].value + t[i + 1].value) / 2.0;
    // A midpoint strictly below the upper value takes exactly the first i + 1
    // (one rounded up onto it takes that value's run too).
    if (t[i].value <= c && c < t[i + 1].value && moved <= i + 1) {
      moved = i + 1;
      s->cuts[n_cuts] = c;
      s->moved[n_cuts++] = moved;
    } else {
      add(c);
    }
  }
  add(t[count - 1].value + kOuterCutOffset);
  // Many candidates: the errors of every left count at once; few (features of
  // few values): only theirs.
  double best = kRegressionNoSplit;
  if (4 * n_cuts >= count) {
    double *error = s->error.data();
    const double *lsw = s->lsw.data(), *lswy = s->lswy.data(), *lswy2 = s->lswy2.data(),
                 *rsw = s->rsw.data(), *rswy = s->rswy.data(), *rswy2 = s->rswy2.data();
#pragma omp simd
    for (int m = 1; m < count; m++)
      error[m] = SplitErrorOf(lsw[m], lswy[m], lswy2[m], rsw[m], rswy[m], rswy2[m]);
    error[0] = error[count] = kRegressionNoSplit;
    for (int j = 0; j < n_cuts; j++) {
      const double e = error[s->moved[j]];
      if (e < best) {
        best = e;
        *cut = s->cuts[j];
      }
    }
  } else {
    for (int j = 0; j < n_cuts; j++) {
      const double e = SplitErrorAt(*s, s->moved[j], count);
      if (e < best) {
        best = e;
        *cut = s->cuts[j];
      }
    }
  }
  return best;
}

// The triples of the listed instances (in list order) into t.
void FillTriples(double **rows, const double *responses, int count, const int *list, int feature,
                 const double *weights, int **sparse, Triple *t) {
  for (int i = 0; i < count; i++) {
    const int k = list[i];
    t[i] = {ValueOf(rows, sparse, k, feature), responses[k], WeightOf(weights, k)};
  }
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

bool FlatResponses(const double *responses, const int *list, int count) {
  for (int i = 1; i < count; i++)
    if (std::fabs(responses[list[i]] - responses[list[0]]) > kResponseTolerance) return false;
  return true;
}

// Partitions every feature's order over [offset, offset + count) stably: the
// instances marked in goes_left first.
void PartitionOrders(Growth &g, int offset, int count) {
  for (int j = 0; j < g.n_features; j++) {
    int *segment = g.order.data() + static_cast<size_t>(j) * g.N + offset;
    double *values = g.values.data() + static_cast<size_t>(j) * g.N + offset;
    int l = 0, r = 0;
    for (int p = 0; p < count; p++) {
      if (g.goes_left[segment[p]]) {
        values[l] = values[p];
        segment[l++] = segment[p];
      } else {
        g.moved_values[r] = values[p];
        g.moved[r++] = segment[p];
      }
    }
    std::copy(g.moved.begin(), g.moved.begin() + r, segment + l);
    std::copy(g.moved_values.begin(), g.moved_values.begin() + r, values + l);
  }
}

void Grow(Growth &g, RegressionTreeNode *node, const int *list, int count, double x, int depth,
          int offset) {
  const GlobalParameters *p = g.params;
  if (p->show_progress > 1) printf("Depth %d, memory: %.2lfMB\n", depth, MemoryUsage() / 1048576.0);
  fflush(stdout);
  if (count < 2 || FlatResponses(g.responses, list, count) ||
      count < p->dt_minimum_samples_to_split ||
      (p->dt_maximum_depth != 0 && depth >= p->dt_maximum_depth)) {
    MakeLeaf(g, node, list, count, depth);
    return;
  }
  double o = kRegressionNoSplit, cut = 0.0;
  int feature = -1;
  for (int j = 0; j < g.n_features; j++) {
    double c;
    const size_t start = static_cast<size_t>(j) * g.N + offset;
    const int *list_j = g.order.data() + start;
    const double *values_j = g.values.data() + start;
    // A feature constant on the node has no cut (ScoreSortedCuts would say so).
    if (count == 0 || values_j[0] == values_j[count - 1]) continue;
    Triple *t = g.scratch.data();
    for (int i = 0; i < count; i++)
      t[i] = {values_j[i], g.responses[list_j[i]], WeightOf(g.weights, list_j[i])};
    const double e = ScoreSortedCuts(g.scratch.data(), count, &g.cuts, &c);
    if (e < o) {
      o = e;
      cut = c;
      feature = g.features[j];
    }
  }
  const bool improves = feature >= 0 && o < (1.0 - p->regression_tree_delta) * x;
  if (p->show_progress > 1)
    printf("Improves: %s, %6.4lf ---> %6.4lf\n", improves ? "YES" : " NO", x, o);
  if (!improves) {
    MakeLeaf(g, node, list, count, depth);
    return;
  }
  node->leaf = 0;
  node->depth = depth;
  node->feature = feature;
  node->cut = cut;
  node->error = o;
  node->y = NodeMean(g.responses, list, count, g.weights);
  int *sides;
  AllocateOrExit(&sides, static_cast<uint32_t>(count), "RegressionTreeBuild", "new_i_list");
  int n_left = 0;
  for (int i = 0; i < count; i++) {
    const int k = list[i];
    g.goes_left[k] = ValueOf(g.rows, g.sparse, k, feature) <= cut;
    n_left += g.goes_left[k];
  }
  const int n_right = count - n_left;
  // The left instances first, then the right ones, each in the node's list order.
  for (int i = 0, l = 0, r = n_left; i < count; i++)
    sides[g.goes_left[list[i]] ? l++ : r++] = list[i];
  PartitionOrders(g, offset, count);
  AllocateOrExit(&node->left, 1, "RegressionTreeBuild", "tree->left");
  AllocateOrExit(&node->right, 1, "RegressionTreeBuild", "tree->right");
  const int parts[2][2] = {{0, n_left}, {n_left, n_right}};
  RegressionTreeNode *children[2] = {node->left, node->right};
  for (int s = 0; s < 2; s++) {
    RegressionTreeNode *child = children[s];
    if (parts[s][1] > 0) {
      Grow(g, child, sides + parts[s][0], parts[s][1], o, depth + 1, offset + parts[s][0]);
    } else {
      // An empty side estimates with its parent, at its parent's depth.
      MakeLeaf(g, child, list, count, depth);
    }
  }
  FREE(sides);
}

}  // namespace

void RegressionTreePresort(double **rows, int n, int n_features, const int *instance_mask,
                           const int *feature_mask, int **sparse, RegressionTreeOrder *order) {
  order->instances.clear();
  order->features.clear();
  for (int i = 0; i < n; i++)
    if (!instance_mask || instance_mask[i] != 0) order->instances.push_back(i);
  for (int f = 0; f < n_features; f++)
    if (!feature_mask || feature_mask[f] != 0) order->features.push_back(f);
  const int count = static_cast<int>(order->instances.size());
  const int n_candidates = static_cast<int>(order->features.size());
  order->sorted.resize(static_cast<size_t>(n_candidates) * count);
  order->values.resize(order->sorted.size());
  std::vector<std::pair<double, int>> keyed(count);
  for (int j = 0; j < n_candidates; j++) {
    for (int i = 0; i < count; i++) {
      const int k = order->instances[i];
      keyed[i] = {ValueOf(rows, sparse, k, order->features[j]), k};
    }
    std::sort(keyed.begin(), keyed.end(),
              [](const std::pair<double, int> &a, const std::pair<double, int> &b) {
                return a.first < b.first;
              });
    for (int i = 0; i < count; i++) {
      order->sorted[static_cast<size_t>(j) * count + i] = keyed[i].second;
      order->values[static_cast<size_t>(j) * count + i] = keyed[i].first;
    }
  }
}

RegressionTreeNode *RegressionTreeTrainPresorted(const GlobalParameters *params, double **rows,
                                                 int n, const double *responses, int **sparse,
                                                 const double *weights,
                                                 const RegressionTreeOrder *order) {
  const int count = static_cast<int>(order->instances.size());
  const int n_candidates = static_cast<int>(order->features.size());
  RegressionTreeNode *tree;
  AllocateOrExit(&tree, 1, "RegressionTreeTrain", "tree");
  Growth g{params,       rows,   responses,
           weights,      sparse, order->features.data(),
           n_candidates, count,  order->sorted,
           {},           {},     {},
           {},           {},     {}};
  g.scratch.resize(count > 0 ? count : 1);
  g.cuts.Resize(count);
  g.goes_left.resize(n > 0 ? n : 1);
  g.moved.resize(count > 0 ? count : 1);
  g.moved_values.resize(count > 0 ? count : 1);
  g.values = order->values;
  MakeLeaf(g, tree, order->instances.data(), count, 0);
  Grow(g, tree, order->instances.data(), count, tree->error, 0, 0);
  return tree;
}

RegressionTreeNode *RegressionTreeTrain(const GlobalParameters *params, double **rows, int n,
                                        const double *responses, int n_features,
                                        const int *instance_mask, const int *feature_mask,
                                        int **sparse, const double *weights) {
  RegressionTreeOrder order;
  RegressionTreePresort(rows, n, n_features, instance_mask, feature_mask, sparse, &order);
  return RegressionTreeTrainPresorted(params, rows, n, responses, sparse, weights, &order);
}

double RegressionGetBestCupPoint(double **rows, const double *responses, int count, const int *list,
                                 int feature, const double *weights, int **sparse, double *cut) {
  std::vector<Triple> t(count > 0 ? count : 1);
  CutScratch scratch;
  scratch.Resize(count);
  FillTriples(rows, responses, count, list, feature, weights, sparse, t.data());
  std::sort(t.begin(), t.begin() + (count > 0 ? count : 0),
            [](const Triple &a, const Triple &b) { return a.value < b.value; });
  return ScoreSortedCuts(t.data(), count, &scratch, cut);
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
  SideSums left, right;
  for (int i = 0; i < n_left; i++) left.Add(left_responses[i], WeightOf(left_weights, i));
  for (int i = 0; i < n_right; i++) right.Add(right_responses[i], WeightOf(right_weights, i));
  return SplitError(left, right);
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
