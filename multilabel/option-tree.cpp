// Option multi-label decision tree: growth with option nodes, classification
// over all options, node counts and release.
#include "multilabel/option-tree.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "core/constants.h"
#include "core/error.h"
#include "core/names.h"
#include "core/parameters.h"
#include "core/random.h"
#include "core/vector.h"
#include "multilabel/ml-decision-tree.h"
#include "multilabel/ml-method-family.h"
#include "multilabel/ml-tree-split.h"
#include "trees/decision-tree.h"
#include "trees/tree-columns.h"

// Grows, evaluates, counts and frees a multi-label tree whose upper nodes may hold several
// competing splits. Training collects the selected rows and features, then a builder and a split
// grower call each other down the levels. Below the option levels, growth on presorted columns is
// handed to the ordinary tree grower and its result converted. Nodes share one feature list and
// one presort, both reordered in place, so a range must be restored before a second option divides
// it. Classification follows every option and sums their normalised scores. The two switches
// choose between routes for classification and split search.
int ml_option_tree_classifies_in_loops = 1;
// Nonzero lets a variance node search all its tried features in one call; 0 searches them one by
// one. Growth without pct takes the one-by-one loop either way.
int ml_option_levels_search_at_once = 1;

namespace {

// What every node of one option tree's growth shares.
struct OptionGrowth {
  const GlobalParameters *params;
  double **data;
  int **labels;
  int *n_labels;
  int **in_index;
  int L;
  // Rows in the whole data set, not in the node; a node's own number travels separately as count.
  int n_total;
  bool forest, pct;
  // One list for the whole tree. With forest set, every node searched here shuffles it in place,
  // so its order carries over from node to node.
  int *f_list;
  int n_f;
  // A column index of the rows, or NULL: the searches then sort the values.
  const DTColumns *columns;
  // The presorted columns of the rows, or NULL: a node then searches through
  // the index and each subtree presorts its own rows.
  MLSharedPresort *shared;
};

// A node's range of the shared presort's columns.
struct OptionRange {
  // One position per presort column in each array: column c of the node runs from begin[c] to
  // end[c]. Without a shared presort neither array is read.
  const int *begin, *end;
};

// Leaves probabilities untouched, so the caller must set that pointer itself. The null children
// and zero n_options are what the counting and freeing code relies on.
void MakeLeaf(OptionMLDTNode *node, int depth) {
  node->leaf = 1;
  node->depth = depth;
  node->feature = -1;
  node->n_options = 0;
  node->cut = 0.0;
  node->gain = 0.0;
  node->left = node->right = nullptr;
  node->options = nullptr;
}

void Frequencies(const OptionGrowth &g, const int *i_list, int count, double *freq) {
  MLGetLabelsFrequency(g.params, g.labels, g.n_labels, i_list, count, g.L, freq, nullptr,
                       g.n_total, nullptr, 0, false, nullptr);
}

// Declared ahead because GrowSplit and this function call each other.
void OptionMLDecisionTreeBuild(const OptionGrowth &g, OptionMLDTNode *node, const int *i_list,
                               int count, const OptionRange &range, int level);

// Moves an ordinary grown subtree into `into`, an option tree's node (its
// frequencies, when it has some, replaced): its fields, frequencies and
// children; frees the subtree's records.
void TakeOrdinarySubtree(MLDTNode *node, OptionMLDTNode *into) {
  into->leaf = node->leaf;
  into->depth = node->depth;
  into->feature = node->feature;
  into->n_options = 0;
  into->cut = node->cut;
  into->gain = node->gain;
  // A child made by GrowSplit arrives with its own frequency array, which would leak when the
  // pointer is replaced below.
  if (into->probabilities != nullptr) FREE(into->probabilities);
  // The array changes owner rather than being copied, so the final FREE of the record must not
  // release it too.
  into->probabilities = node->probabilities;
  into->options = nullptr;
  into->left = into->right = nullptr;
  if (!node->leaf) {
    ALLOCATE(into->left, 1);
    // Set before the recursion, which tests this pointer to decide whether there is an array to
    // free.
    into->left->probabilities = nullptr;
    TakeOrdinarySubtree(node->left, into->left);
    ALLOCATE(into->right, 1);
    into->right->probabilities = nullptr;
    TakeOrdinarySubtree(node->right, into->right);
  }
  FREE(node);
}

// Fills `split` as an ordinary split with the node's frequencies and grows its
// two children at level + 1; an empty child is a leaf with the split's
// frequencies and depth.
void GrowSplit(const OptionGrowth &g, OptionMLDTNode *split, const SplitInfo &s,
               const int *i_list, int count, const OptionRange &range, int level) {
  split->leaf = 0;
  split->feature = s.feature;
  split->cut = s.cut;
  split->gain = s.gain;
  split->depth = level;
  // Must come before the children are made: an empty side copies these frequencies. The caller has
  // already allocated the L entries.
  Frequencies(g, i_list, count, split->probabilities);
  int *new_i_list = nullptr;
  unsigned char *goes_left = nullptr;
  ALLOCATE(new_i_list, count);
  ALLOCATE(goes_left, count);
  for (int j = 0; j < count; j++) {
    // Uses the same comparison as classification, so a training row follows the same path later; a
    // value equal to the cut goes left. The flags are computed once and drive both the row lists
    // and the presort, keeping the two in agreement.
    goes_left[j] = MLFeatureValue(g.data, g.in_index, i_list[j], s.feature) <= s.cut ? 1 : 0;
  }
  int *middle = nullptr;
  if (g.shared != nullptr) {
    ALLOCATE(middle, MLSharedPresortColumns(g.shared));
    // Divides the node's range in every column; middle receives the boundaries, serving as the end
    // of the left child's range and the beginning of the right's.
    MLSplitSharedPresort(g.shared, range.begin, range.end, i_list, count, goes_left, middle);
  }
  for (int side = 0; side < 2; side++) {
    int m = 0;
    for (int j = 0; j < count; j++) {
      // The buffer is reused for the right side, which works because the left subtree is fully
      // grown before the second pass. The order of the rows is kept.
      if (goes_left[j] == (side == 0 ? 1 : 0)) new_i_list[m++] = i_list[j];
    }
    const OptionRange child_range =
        side == 0 ? OptionRange{range.begin, middle} : OptionRange{middle, range.end};
    OptionMLDTNode *child = nullptr;
    ALLOCATE(child, 1);
    ALLOCATE(child->probabilities, g.L);
    // Depth stays at level only for an empty child; the builder resets it to level + 1 for any
    // other.
    MakeLeaf(child, level);
    if (m > 0) {
      OptionMLDecisionTreeBuild(g, child, new_i_list, m, child_range, level + 1);
    } else {
      std::copy(split->probabilities, split->probabilities + g.L, child->probabilities);
    }
    if (side == 0) {
      split->left = child;
    } else {
      split->right = child;
    }
  }
  FREE(new_i_list);
  FREE(goes_left);
  // Both child ranges point into this array, so it has to outlive both recursive calls.
  if (middle != nullptr) FREE(middle);
}

// Turns node into a leaf, an ordinary split or a node of options. Its probabilities must already
// be allocated with L entries, or be null only where an ordinary subtree replaces them.
void OptionMLDecisionTreeBuild(const OptionGrowth &g, OptionMLDTNode *node, const int *i_list,
                               int count, const OptionRange &range, int level) {
  const GlobalParameters *params = g.params;
  // Below the option levels a node grows as an ordinary tree's, on the
  // index's presorted columns.
  if (g.shared != nullptr && level > params->option_pct_l) {
    // With option_pct_l at 2, levels 0, 1 and 2 are grown here and level 3 is the first handed
    // over.
    TakeOrdinarySubtree(
        MLDecisionSubtreeGrowOnPresort(params, g.data, g.n_total, g.labels, g.n_labels,
                                       g.in_index, g.L, g.f_list, g.n_f, g.forest, g.pct, g.shared,
                                       range.begin, range.end, i_list, count, level),
        node);
    return;
  }
  if (g.columns != nullptr && level > params->option_pct_l) {
    TakeOrdinarySubtree(MLDecisionSubtreeGrow(params, g.data, g.n_total, g.labels, g.n_labels,
                                              g.in_index, g.L, g.f_list, g.n_f, g.forest, g.pct,
                                              g.columns, i_list, count, level),
                        node);
    return;
  }
  // The node is a complete leaf from here on, so each early return below leaves a valid tree.
  MakeLeaf(node, level);
  Frequencies(g, i_list, count, node->probabilities);
  if (count < params->dt_minimum_samples_to_split) return;
  // A maximum depth of 0 means no limit; with 3, a node at level 3 stays a leaf.
  if (params->dt_maximum_depth != 0 && level >= params->dt_maximum_depth) return;
  int tried = g.n_f;
  if (g.forest) {
    // After the shuffle the first `tried` entries form the random subset. Without forest all n_f
    // features are tried in list order.
    RandomizeVector(g.f_list, g.n_f);
    tried = RandomSubsetSize(params->random_forest_percentage_of_features, g.n_f);
  }
  // Also guarantees that cutpoint[0] exists further down.
  if (tried <= 0) return;
  SplitInfo *cutpoint = nullptr;
  ALLOCATE(cutpoint, tried);
  // The node's label counts start every feature's search.
  int *node_counts = nullptr;
  long long node_sums[2] = {0, 0};  // their sum and the sum of their squares
  if (g.L > 0) {
    ALLOCATE(node_counts, g.L);
    MLNodeLabelCounts(g.labels, g.n_labels, i_list, count, g.L, node_counts);
    for (int l = 0; l < g.L; l++) {
      node_sums[0] += node_counts[l];
      // Widened before multiplying, since 50000 squared already exceeds a 32-bit int. Counts of 3
      // and 1 give the sums 4 and 10.
      node_sums[1] += static_cast<long long>(node_counts[l]) * node_counts[l];
    }
  }
  MLColumnView view{g.columns, nullptr};
  if (g.shared != nullptr) MLSharedPresortView(g.shared, range.begin, range.end, &view);
  // The variance searches share the node's set-up, every feature's gain and
  // cut written: the options are ranked by them.
  const bool at_once = g.pct && count > 1 && g.L > 0 && ml_option_levels_search_at_once != 0;
  if (at_once) {
    for (int t = 0; t < tried; t++) cutpoint[t] = SplitInfo{g.f_list[t], 0.0, 0.0};
    MLGetBestCutPointsPCT(g.data, g.labels, count, i_list, cutpoint, tried, g.L, g.in_index,
                          g.n_labels, node_counts, &view, node_sums, nullptr, false);
  }
  for (int t = 0; t < tried && !at_once; t++) {
    SplitInfo s{g.f_list[t], 0.0, 0.0};
    if (g.pct) {
      if (count > 1 && g.L > 0) {
        MLGetBestCutPointPCT(g.data, g.labels, count, i_list, s.feature, &s.cut, &s.gain, g.L,
                             g.in_index, g.n_labels, false, node_counts, &view);
      }
    } else {
      MLGetBestCupPoint(g.data, g.labels, count, i_list, s.feature, &s.cut, &s.gain, g.L,
                        g.in_index, g.n_labels, false, nullptr, false, node_counts, &view);
    }
    cutpoint[t] = s;
  }
  if (node_counts != nullptr) FREE(node_counts);
  SplitInfo best = cutpoint[0];
  for (int t = 1; t < tried; t++) {
    // The strict comparison keeps the earliest of equal gains. The stable sort below does the
    // same, so its first entry is this best split.
    if (cutpoint[t].gain > best.gain) best = cutpoint[t];
  }
  // Written as a negation so that a NaN best gain also ends in a leaf. Past this point the best
  // gain is positive and can be divided by.
  if (!(best.gain > 0.0)) {
    FREE(cutpoint);
    return;
  }
  int n_options = 0;
  if (level <= params->option_pct_l) {
    std::stable_sort(cutpoint, cutpoint + tried,
                     [](const SplitInfo &a, const SplitInfo &b) { return a.gain > b.gain; });
    // An epsilon of 0.1 gives a bound of 0.9. Against a best gain of 0.50, a gain of 0.46 has
    // ratio 0.92 and qualifies, while 0.40 has 0.80 and ends the run, as the gains are sorted in
    // descending order.
    const double bound = 1.0 - params->option_pct_epsilon;
    if (tried >= 2 && params->option_pct_o > 0 && cutpoint[1].gain / cutpoint[0].gain >= bound) {
      int q = 0;
      while (q + 1 < tried && cutpoint[q + 1].gain / cutpoint[0].gain >= bound) q++;
      n_options = std::min(std::min(params->option_pct_o, tried - 1), q);
    }
  }
  if (n_options > 0) {
    if (params->show_progress > 0) printf("Added %d OPTION nodes at level %d\n", n_options, level);
    // Not a leaf and n_options above 0 is how classification recognises this kind of node; feature
    // stays -1 and both children stay null.
    node->leaf = 0;
    node->n_options = n_options;
    AllocateOrExit(&node->options, static_cast<uint32_t>(n_options), "OptionMLDecisionTreeBuild",
                   "tree->options");
    // Each option's split divides the node's range anew.
    MLPresortRangeCopy kept{nullptr, nullptr};
    // Growing an option reorders the shared columns inside this range, so a copy is needed once a
    // second option follows.
    if (g.shared != nullptr && n_options > 1) {
      MLKeepSharedRange(g.shared, range.begin, range.end, &kept);
    }
    for (int o = 0; o < n_options; o++) {
      OptionMLDTNode *option = &node->options[o];
      MakeLeaf(option, level);
      AllocateOrExit(&option->probabilities, static_cast<uint32_t>(g.L),
                     "OptionMLDecisionTreeBuild", "tree->options[o].probabilities");
      // The first option finds the range as the node received it; each later one gets it back from
      // the copy.
      if (o > 0 && kept.sorted != nullptr) {
        MLRestoreSharedRange(g.shared, range.begin, range.end, &kept);
      }
      // Options are grown at the node's own level, so the extra layer uses up no depth. The
      // cutpoints are this node's own array, unaffected when deeper nodes shuffle the feature
      // list.
      GrowSplit(g, option, cutpoint[o], i_list, count, range, level);
    }
    if (kept.sorted != nullptr) MLFreePresortRangeCopy(&kept);
  } else {
    if (params->show_progress > 0) printf("Added node at level %d\n", level);
    GrowSplit(g, node, best, i_list, count, range, level);
  }
  fflush(stdout);
  FREE(cutpoint);
}

// An option node counts itself and each of its entries. Two options with two leaves each give 1 +
// 2 * (1 + 2) = 7.
void CountAll(const OptionMLDTNode *node, int *count) {
  if (node == nullptr) return;
  (*count)++;
  CountAll(node->left, count);
  CountAll(node->right, count);
  for (int o = 0; o < node->n_options; o++) CountAll(&node->options[o], count);
}

}  // namespace

void OptionMLDecisionTreeTrain(const GlobalParameters *params, double **data, int n,
                               int **labels, int n_features, OptionMLDTNode **root, const int *S,
                               const int *mask, int L, int **in_index, int *n_labels, bool forest,
                               bool pct) {
  int *f_list = nullptr, *i_list = nullptr;
  ALLOCATE(f_list, n_features);
  int n_f = 0;
  for (int f = 0; f < n_features; f++) {
    if (mask == nullptr || mask[f] != 0) f_list[n_f++] = f;
  }
  ALLOCATE(i_list, n);
  int count = 0;
  for (int i = 0; i < n; i++) {
    if (S == nullptr || S[i] != 0) i_list[count++] = i;
  }
  OptionMLDTNode *tree = nullptr;
  ALLOCATE(tree, 1);
  // Needed before growth starts, because the builder writes the root's frequencies here or frees
  // the array when it takes over an ordinary subtree.
  ALLOCATE(tree->probabilities, L);
  MakeLeaf(tree, 0);
  // Indexes the columns of all n rows; the selection S enters only through i_list, from which the
  // shared presort is built.
  DTColumns *columns = ml_option_tree_grows_on_columns != 0
                           ? BuildDTColumns(data, n, n_features, in_index, mask)
                           : nullptr;
  MLSharedPresort *shared = columns != nullptr && ml_option_tree_shares_one_presort != 0
                                ? MLBuildSharedPresort(columns, i_list, count, labels, n_labels,
                                                       L, pct)
                                : nullptr;
  // Initialised by position, so the order here must follow the field order of OptionGrowth.
  const OptionGrowth g{params, data,   labels, n_labels, in_index, L,      n,
                       forest, pct,    f_list, n_f,      columns,  shared};
  // Every column of the root's range starts at 0. The vector must live until growth ends, as the
  // range only points into it.
  std::vector<int> root_begin(shared != nullptr ? MLSharedPresortColumns(shared) : 0, 0);
  const OptionRange root_range{root_begin.data(),
                         shared != nullptr ? MLSharedPresortEnds(shared) : nullptr};
  OptionMLDecisionTreeBuild(g, tree, i_list, count, root_range, 0);
  if (shared != nullptr) MLFreeSharedPresort(shared);
  if (columns != nullptr) FreeDTColumns(columns);
  *root = tree;
  FREE(f_list);
  FREE(i_list);
}

namespace {

// Room for the option scores of this many labels on the stack, level by level.
constexpr int kStackLabels = 64;

// The scores OptionMLDecisionTreeClassify writes for node, without its
// predictions: ordinary splits are followed in a loop to the leaf or node of
// options below, whose scores are then normalised once more for each split
// passed, as each split's call normalised them again, until a normalisation
// leaves them as they are (a sum of exactly 1, or below the floor).
void OptionScores(const OptionMLDTNode *node, const double *x, const int *x_index, double *scores,
                  int L) {
  // MLFeatureValue reads from a table of rows, so x is presented as a table holding just row 0.
  // The casts only fit its parameter types.
  double *row[1] = {const_cast<double *>(x)};
  int *index[1] = {const_cast<int *>(x_index)};
  int passed = 0;
  while (!node->leaf && node->n_options == 0) {
    const double v = MLFeatureValue(row, x_index != nullptr ? index : nullptr, 0, node->feature);
    node = v <= node->cut ? node->left : node->right;
    passed++;
  }
  if (node->leaf) {
    std::copy(node->probabilities, node->probabilities + L, scores);
  } else {
    double stack_scores[kStackLabels];
    double *option_scores = stack_scores;
    // Every nested option node needs its own buffer; up to 64 labels it costs 512 bytes of stack
    // instead of a heap allocation.
    if (L > kStackLabels) ALLOCATE(option_scores, L);
    std::fill(scores, scores + L, 0.0);
    for (int o = 0; o < node->n_options; o++) {
      std::fill(option_scores, option_scores + L, 0.0);
      OptionScores(&node->options[o], x, x_index, option_scores, L);
      // Each option arrives normalised and so weighs the same: 0.8/0.2 and 0.4/0.6 add up to
      // 1.2/0.8, which becomes 0.6/0.4 below.
      for (int l = 0; l < L; l++) scores[l] += option_scores[l];
    }
    if (L > kStackLabels) FREE(option_scores);
  }
  // Runs at most passed + 1 times: once for the node reached and once per split above it. The
  // repeats can only alter rounding, but keep the scores equal to those of the recursive route.
  for (int k = 0; k <= passed; k++) {
    const double sum = SumVector(scores, nullptr, L);
    // The floor also keeps all-zero scores from being divided by zero; they remain zero.
    if (sum < kNormalisationFloor || sum == 1.0) break;
    for (int l = 0; l < L; l++) scores[l] /= sum;
  }
}

}  // namespace

void OptionMLDecisionTreeClassify(const OptionMLDTNode *node, const double *x, double *scores,
                                  int L, const int *x_index, int *predicted, int *n_predicted,
                                  bool *flag_a, bool *flag_b) {
  if (ml_option_tree_classifies_in_loops != 0) {
    OptionScores(node, x, x_index, scores, L);
  } else if (node->leaf) {
    std::copy(node->probabilities, node->probabilities + L, scores);
  } else if (node->n_options > 0) {
    double *option_scores = nullptr;
    ALLOCATE(option_scores, L);
    std::fill(scores, scores + L, 0.0);
    for (int o = 0; o < node->n_options; o++) {
      std::fill(option_scores, option_scores + L, 0.0);
      // The nested calls write predicted and n_predicted too, but only as scratch: the outer call
      // resets the number and fills the list again from the final scores.
      OptionMLDecisionTreeClassify(&node->options[o], x, option_scores, L, x_index, predicted,
                                   n_predicted, flag_a, flag_b);
      for (int l = 0; l < L; l++) scores[l] += option_scores[l];
    }
    FREE(option_scores);
  } else {
    double *row[1] = {const_cast<double *>(x)};
    int *index[1] = {const_cast<int *>(x_index)};
    const double v = MLFeatureValue(row, x_index != nullptr ? index : nullptr, 0, node->feature);
    OptionMLDecisionTreeClassify(v <= node->cut ? node->left : node->right, x, scores, L, x_index,
                                 predicted, n_predicted, flag_a, flag_b);
  }
  // OptionScores has already normalised its result; in the recursive route each call does so here,
  // before its caller adds or passes on the scores.
  if (ml_option_tree_classifies_in_loops == 0) NormalizeVector(scores, L);
  *n_predicted = 0;
  for (int l = 0; l < L; l++) {
    // Applies to normalised scores, not raw frequencies: 0.9 and 0.3 become 0.75 and 0.25, so only
    // the first label is predicted. Exactly 0.5 is not enough.
    if (scores[l] > 0.5) predicted[(*n_predicted)++] = l;
  }
  *flag_a = true;
  *flag_b = true;
}

int OptionMLDTCountNodes(const OptionMLDTNode *root) {
  int count = 0;
  CountAll(root, &count);
  return count;
}

// Frees what the node owns but not the node itself, since an option entry lies inside its parent's
// array and cannot be freed alone. The caller releases the record or the array.
void FreeOptionMLDecisionTreeNodes(OptionMLDTNode *node) {
  if (node->left != nullptr) {
    FreeOptionMLDecisionTreeNodes(node->left);
    FREE(node->left);
  }
  if (node->right != nullptr) {
    FreeOptionMLDecisionTreeNodes(node->right);
    FREE(node->right);
  }
  if (node->options != nullptr) {
    for (int o = 0; o < node->n_options; o++) FreeOptionMLDecisionTreeNodes(&node->options[o]);
    FREE(node->options);
  }
  // An option node has this array as well: it was allocated before the kind of node was known.
  FREE(node->probabilities);
}

void FreeOptionMLDecisionTree(OptionMLDTNode **root) {
  if (*root == nullptr) return;
  FreeOptionMLDecisionTreeNodes(*root);
  FREE(*root);
}

// ---- The record of the method table (multilabel/ml-method-family.h) ----

namespace {

void TrainOptionTreeMethod(GlobalParameters *params, const MLMethodRow &, const MLTrainingCall &c) {
  // Passes forest as false and pct as true, so this method tries all kept features at each node
  // and ranks them by the variance search.
  OptionMLDecisionTreeTrain(params, c.data, c.n, c.labels, c.features, &c.model->opct, c.S,
                            c.subspace, c.L, c.index, c.n_labels, false, true);
}
void ClassifyOptionTreeMethod(const GlobalParameters *, const MLMethodRow &,
                              const MLClassifyCall &c) {
  OptionMLDecisionTreeClassify(c.model->opct, c.x, c.scores, c.L, c.x_index, c.predicted,
                               c.n_predicted, c.classification, c.ranking);
}
void FreeOptionTreeMethod(GlobalParameters *, const MLMethodRow &, MLClassifier *model, int, int,
                          int, MLEnsemble *) {
  FreeOptionMLDecisionTree(&model->opct);
}

}  // namespace

const MLMethodFamily kOptionTreeMethods = {"OPCT",
                                           TrainOptionTreeMethod,
                                           ClassifyOptionTreeMethod,
                                           FreeOptionTreeMethod,
                                           ML_BIPARTITION_AND_RANKING,
                                           kNoRefusal};
