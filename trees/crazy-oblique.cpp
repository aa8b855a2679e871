// Crazy oblique trees and forests (see trees/crazy-oblique.h).
#include "trees/crazy-oblique.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/error.h"
#include "core/matrix.h"
#include "core/parameters.h"
#include "core/random.h"
#include "core/vector.h"
#include "ensembles/shared-set.h"
#include "trees/crazy-tree.h"
#include "trees/decision-tree.h"
#include "trees/forest-rforest.h"

namespace {

// The largest vote of no other class in a forest margin.
constexpr double kNoOtherVote = -100000.0;
// The margin bonus of a one-class tree.
constexpr double kOneClassMargin = 1e21;

// sum coefficient[k] x[terms[k]] <= cut over the n_terms features of terms
// (ascending, below n_features), read from a dense row or looked up in a sparse
// one (absent features are 0). Adding the hyperplane's zero terms as well would
// leave every sum as it is, save that a non-finite value anywhere in the row made
// it NaN.
bool TermsLeft(const double *x, const int *x_index, const int *terms, const double *coefficient,
               int n_terms, double cut) {
  double sum = 0.0;
  if (x_index == nullptr) {
    for (int k = 0; k < n_terms; k++) sum += coefficient[k] * x[terms[k]];
  } else {
    for (int k = 0; k < n_terms; k++) sum += coefficient[k] * DTFeatureValue(x, x_index, terms[k]);
  }
  return sum <= cut;
}

// The features of w's (n_features) non-zero coefficients, ascending, into terms,
// and those coefficients into coefficient; their number.
int NonZeroTerms(const double *w, int n_features, int *terms, double *coefficient) {
  int n_terms = 0;
  for (int f = 0; f < n_features; f++)
    if (w[f] != 0.0) {
      terms[n_terms] = f;
      coefficient[n_terms++] = w[f];
    }
  return n_terms;
}

void MakeObliqueLeaf(const GlobalParameters *params, ObliqueDTNode *tree, const int *labels,
                     const int *list, int n, int n_classes, int depth) {
  tree->leaf = 1;
  tree->depth = depth;
  tree->alpha = 1.0;
  tree->w = nullptr;
  tree->cut = 0.0;
  tree->left = tree->right = nullptr;
  tree->n_terms = 0;
  tree->terms = nullptr;
  tree->node_class = GetCrazyMajorityClass(params->crazyobliqueforest_with_roulette, labels, list,
                                           n, n_classes, tree->probabilities, nullptr, nullptr);
}

const ObliqueDTNode *ReachLeaf(const ObliqueDTNode *node, const double *x, const int *x_index) {
  while (!node->leaf) node = ObliqueNodeLeft(node, x, x_index) ? node->left : node->right;
  return node;
}

}  // namespace

// A forest's trees in one array of node records, each tree depth first from its
// root's place: a row's walk reads one record a level, with the hyperplane's
// terms inside it, where the trees' nodes, coefficients and features lie in
// separate allocations all over the heap. Voting is bound by those reads.
struct ObliqueForestLayout {
  // Terms a record holds itself; a hyperplane of more keeps them in terms and w.
  static constexpr int kInlineTerms = 2;
  static_assert(kInlineTerms == 2, "ClassifyRows sums two inline terms");
  struct Node {
    double w[kInlineTerms];
    double cut;
    int term[kInlineTerms];
    int n_terms;
    int first_term;  // place in terms and w of a hyperplane of more terms
    int next[2];     // places of the left and right child; -1 at a leaf
    int node_class;
  };
  std::vector<Node> nodes;
  std::vector<int> roots;  // per tree, -1 for a tree without a root
  std::vector<int> terms;
  std::vector<double> w;
  int width = 0;  // above every feature a hyperplane reads

  int Add(const ObliqueDTNode *node) {
    const int at = static_cast<int>(nodes.size());
    nodes.push_back(Node());
    Node r{};
    r.node_class = node->node_class;
    r.next[0] = r.next[1] = -1;
    if (!node->leaf) {
      r.cut = node->cut;
      r.n_terms = node->n_terms;
      for (int k = 0; k < node->n_terms; k++) width = std::max(width, node->terms[k] + 1);
      if (node->n_terms <= kInlineTerms) {
        for (int k = 0; k < node->n_terms; k++) {
          r.term[k] = node->terms[k];
          r.w[k] = node->w[k];
        }
      } else {
        r.first_term = static_cast<int>(terms.size());
        terms.insert(terms.end(), node->terms, node->terms + node->n_terms);
        w.insert(w.end(), node->w, node->w + node->n_terms);
      }
      r.next[0] = Add(node->left);
      r.next[1] = Add(node->right);
    }
    nodes[at] = r;
    return at;
  }

  // Appends the one tree laid out in `tree` (by Add from its root) as this
  // layout's next tree: the records, terms and root Add gives the tree here.
  void AppendTree(const ObliqueForestLayout &tree) {
    const int node_offset = static_cast<int>(nodes.size());
    const int term_offset = static_cast<int>(terms.size());
    for (Node r : tree.nodes) {
      for (int k = 0; k < 2; k++)
        if (r.next[k] >= 0) r.next[k] += node_offset;
      if (r.next[0] >= 0 && r.n_terms > kInlineTerms) r.first_term += term_offset;
      nodes.push_back(r);
    }
    terms.insert(terms.end(), tree.terms.begin(), tree.terms.end());
    w.insert(w.end(), tree.w.begin(), tree.w.end());
    width = std::max(width, tree.width);
    roots.push_back(tree.roots[0] < 0 ? -1 : tree.roots[0] + node_offset);
  }

  // The class of the leaf x reaches from tree t's root, by ObliqueNodeLeft's test;
  // -1 (no vote) for a tree without a root.
  int Classify(int t, const double *x, const int *x_index) const {
    if (roots[t] < 0) return -1;
    const Node *n = &nodes[roots[t]];
    while (n->next[0] >= 0) {
      const bool inline_terms = n->n_terms <= kInlineTerms;
      const bool left = TermsLeft(x, x_index, inline_terms ? n->term : &terms[n->first_term],
                                  inline_terms ? n->w : &w[n->first_term], n->n_terms, n->cut);
      n = &nodes[n->next[left ? 0 : 1]];
    }
    return n->node_class;
  }

  // The dense rows x[0 .. n - 1] (n at most kRowLanes) walked down tree t side by
  // side, a level of each in turn, the trees' nodes staying in cache while every
  // row walks them (row by row, each row fetched every tree from memory again);
  // each row's leaf class goes into classes (-1 without a root).
  static constexpr int kRowLanes = 16;
  void ClassifyRows(int t, const double *const *x, int n, int *classes) const {
    int at[kRowLanes];
    for (int l = 0; l < n; l++) at[l] = roots[t];
    if (roots[t] < 0) {
      for (int l = 0; l < n; l++) classes[l] = -1;
      return;
    }
    for (bool walking = true; walking;) {
      walking = false;
      for (int l = 0; l < n; l++) {
        const Node *node = &nodes[at[l]];
        if (node->next[0] < 0) continue;
        walking = true;
        bool left;
        if (node->n_terms == kInlineTerms) {
          // TermsLeft's sum of two terms, in its order.
          double sum = 0.0;
          sum += node->w[0] * x[l][node->term[0]];
          sum += node->w[1] * x[l][node->term[1]];
          left = sum <= node->cut;
        } else {
          const bool inline_terms = node->n_terms <= kInlineTerms;
          left = TermsLeft(x[l], nullptr, inline_terms ? node->term : &terms[node->first_term],
                           inline_terms ? node->w : &w[node->first_term], node->n_terms,
                           node->cut);
        }
        at[l] = node->next[left ? 0 : 1];
      }
    }
    for (int l = 0; l < n; l++) classes[l] = nodes[at[l]].node_class;
  }

  // Walks taken side by side (ClassifyTogether).
  static constexpr int kLanes = 8;

  // Classify of trees first .. first + count - 1 (count at most kLanes) into
  // classes, their walks taken a level at a time side by side: each step of a
  // walk waits on its next record, far from the last in a forest larger than the
  // cache, and the other trees' steps need not wait with it.
  void ClassifyTogether(int first, int count, const double *x, const int *x_index,
                        int *classes) const {
    int at[kLanes];
    for (int k = 0; k < count; k++) at[k] = roots[first + k];
    for (bool walking = true; walking;) {
      walking = false;
      for (int k = 0; k < count; k++) {
        if (at[k] < 0) continue;
        const Node *n = &nodes[at[k]];
        if (n->next[0] < 0) continue;
        walking = true;
        const bool inline_terms = n->n_terms <= kInlineTerms;
        const bool left = TermsLeft(x, x_index, inline_terms ? n->term : &terms[n->first_term],
                                    inline_terms ? n->w : &w[n->first_term], n->n_terms, n->cut);
        at[k] = n->next[left ? 0 : 1];
        // Its record is read when the other lanes have stepped: asked for now.
        const char *next = reinterpret_cast<const char *>(&nodes[at[k]]);
        __builtin_prefetch(next);
        __builtin_prefetch(next + sizeof(Node) - 1);
      }
    }
    for (int k = 0; k < count; k++) classes[k] = at[k] < 0 ? -1 : nodes[at[k]].node_class;
  }
};

int crazy_oblique_votes_by_layout = 1;

int crazy_oblique_votes_together = 1;

int crazy_oblique_grows_over_columns = 1;

int crazy_oblique_codes_columns = 1;

int crazy_oblique_votes_over_spread_rows = 1;

// The values of a set's rows laid out by column (a sparse row's absent features as
// 0): a node tests its hyperplane on every row it holds, reading a term's value
// from each row, a row of hundreds of features apart from the last one read (or
// looked up in a sparse row's index, a search whose branches follow no pattern),
// where here it reads one value of a column the node walks in row order.
struct ObliqueColumns {
  int n = 0;
  // Feature f of row i at f * n + i: its value, or where every feature holds at
  // most 256 values (a set of word counts), the byte that numbers it among its
  // feature's values, table[first[f] + code] (the same bits): a node's rows then
  // read an eighth of the lines.
  std::vector<double> values;
  std::vector<unsigned char> codes;
  std::vector<double> table;
  std::vector<int> first;
  bool codes_tried = false;  // built under crazy_oblique_codes_columns
  double Value(int i, int f) const {
    const size_t at = static_cast<size_t>(f) * n + i;
    return codes.empty() ? values[at] : table[first[f] + codes[at]];
  }
  // TermsLeft of row i, term by term in the same order: the same sum.
  bool TermsLeft(int i, const int *terms, const double *coefficient, int n_terms,
                 double cut) const {
    double sum = 0.0;
    for (int k = 0; k < n_terms; k++) sum += coefficient[k] * Value(i, terms[k]);
    return sum <= cut;
  }
};

namespace {

// The largest set (rows times features) laid out by column: enron's is 1.7M.
constexpr long kObliqueColumnValues = 1L << 23;

// Numbers the columns' values where no feature holds more than 256 distinct bit
// patterns, keeping the codes and tables instead of the values; else leaves them.
void CodeObliqueColumns(ObliqueColumns *columns, int n_features) {
  const int n = columns->n;
  std::vector<unsigned char> codes(columns->values.size());
  std::vector<double> table;
  std::vector<int> first(n_features);
  std::vector<unsigned long long> bits(n), distinct;
  for (int f = 0; f < n_features; f++) {
    const double *column = columns->values.data() + static_cast<size_t>(f) * n;
    memcpy(bits.data(), column, static_cast<size_t>(n) * sizeof(double));
    distinct = bits;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    if (distinct.size() > 256) return;
    first[f] = static_cast<int>(table.size());
    for (const unsigned long long b : distinct) {
      double value;
      memcpy(&value, &b, sizeof value);
      table.push_back(value);
    }
    for (int i = 0; i < n; i++)
      codes[static_cast<size_t>(f) * n + i] = static_cast<unsigned char>(
          std::lower_bound(distinct.begin(), distinct.end(), bits[i]) - distinct.begin());
  }
  columns->codes = std::move(codes);
  columns->table = std::move(table);
  columns->first = std::move(first);
  std::vector<double>().swap(columns->values);
}

// The columns of the n rows, each the value DTFeatureValue finds; NULL for a set
// too large, or where a row's index does not list its features strictly ascending
// (the lookup would then miss some of them).
ObliqueColumns *BuildObliqueColumns(double **data, int n, int n_features, int **sparse) {
  if (n <= 0 || n_features <= 0 || static_cast<long>(n) * n_features > kObliqueColumnValues)
    return nullptr;
  for (int i = 0; i < n; i++) {
    const int *index = sparse ? sparse[i] : nullptr;
    if (!index) continue;
    for (int m = 1, previous = 0; m <= index[0]; previous = index[m++])
      if (index[m] <= previous) return nullptr;
  }
  ObliqueColumns *columns = new ObliqueColumns;
  columns->n = n;
  columns->values.assign(static_cast<size_t>(n) * n_features, 0.0);
  double *values = columns->values.data();
  for (int i = 0; i < n; i++) {
    const int *index = sparse ? sparse[i] : nullptr;
    if (!index) {
      for (int f = 0; f < n_features; f++) values[static_cast<size_t>(f) * n + i] = data[i][f];
      continue;
    }
    for (int m = 1; m <= index[0] && index[m] <= n_features; m++)
      values[static_cast<size_t>(index[m] - 1) * n + i] = data[i][m];
  }
  columns->codes_tried = crazy_oblique_codes_columns != 0;
  if (columns->codes_tried) CodeObliqueColumns(columns, n_features);
  return columns;
}

// The columns are the same for every label of binary relevance: laid out once.
SharedSetPlace shared_oblique_columns;
void *BuildSharedObliqueColumns(const EnsembleSet &s) {
  return BuildObliqueColumns(s.data, s.n, s.n_features, s.sparse);
}
void FreeObliqueColumns(void *columns, int) { delete static_cast<ObliqueColumns *>(columns); }

}  // namespace

void LayOutObliqueForest(ObliqueForest *forest) {
  delete forest->layout;
  forest->layout = new ObliqueForestLayout;
  ObliqueForestLayout *layout = forest->layout;
  for (int t = 0; t < forest->n_trees; t++)
    layout->roots.push_back(forest->trees[t] ? layout->Add(forest->trees[t]) : -1);
}

namespace {

// Spreads the sparse row (x, x_index) over `row` (width values, all 0) where its
// index lists its features strictly ascending, as the lookup reads them: every
// feature below width then holds the value the lookup finds. False, with row
// left as it was, otherwise.
bool SpreadSparseRow(const double *x, const int *x_index, int width, double *row) {
  for (int m = 1, previous = 0; m <= x_index[0]; previous = x_index[m++])
    if (x_index[m] <= previous) return false;
  for (int m = 1; m <= x_index[0] && x_index[m] <= width; m++) row[x_index[m] - 1] = x[m];
  return true;
}

void ObliqueVotes(const ObliqueForest *forest, const double *x, const int *x_index, int n_features,
                  int n_classes, double *votes) {
  for (int c = 0; c < n_classes; c++) votes[c] = 0.0;
  const ObliqueForestLayout *layout = crazy_oblique_votes_by_layout ? forest->layout : nullptr;
  // A sparse row is spread once for all the trees, whose every level looked two
  // features up in its index: they read the spread row (the same values), which
  // is cleared again after.
  thread_local std::vector<double> spread;
  const int *listed = nullptr;
  if (layout && x_index && layout->width > 0 && crazy_oblique_votes_over_spread_rows) {
    if (spread.size() < static_cast<size_t>(layout->width)) spread.resize(layout->width, 0.0);
    if (SpreadSparseRow(x, x_index, layout->width, spread.data())) {
      listed = x_index;
      x = spread.data();
      x_index = nullptr;
    }
  }
  // The trees' classes, kLanes at a time where their walks go side by side; the
  // votes are added in tree order either way.
  const int lanes = layout && crazy_oblique_votes_together ? ObliqueForestLayout::kLanes : 1;
  int classes[ObliqueForestLayout::kLanes];
  for (int first = 0; first < forest->n_trees; first += lanes) {
    const int count = std::min(lanes, forest->n_trees - first);
    if (lanes > 1)
      layout->ClassifyTogether(first, count, x, x_index, classes);
    else
      classes[0] = layout                 ? layout->Classify(first, x, x_index)
                   : forest->trees[first] ? ObliqueDecisionTreeClassify(
                                                forest->trees[first], x, nullptr, n_classes,
                                                x_index, n_features)
                                          : -1;  // dropped once laid out
    for (int k = 0; k < count; k++)
      if (classes[k] >= 0 && classes[k] < n_classes) votes[classes[k]] += forest->alpha[first + k];
  }
  if (listed)
    for (int m = 1; m <= listed[0] && listed[m] <= layout->width; m++) spread[listed[m] - 1] = 0.0;
}

}  // namespace

bool LeftHandNode(const double *x, const int *x_index, int n_features, const double *w,
                  double cut) {
  std::vector<int> terms(n_features > 0 ? n_features : 1);
  std::vector<double> coefficient(terms.size());
  const int n_terms = NonZeroTerms(w, n_features, terms.data(), coefficient.data());
  return TermsLeft(x, x_index, terms.data(), coefficient.data(), n_terms, cut);
}

bool ObliqueNodeLeft(const ObliqueDTNode *node, const double *x, const int *x_index) {
  return TermsLeft(x, x_index, node->terms, node->w, node->n_terms, node->cut);
}

namespace {

// A tree's rooms, which every node of it reuses: a node's rows' sides and its
// right rows live only until its rows are divided, and its hyperplane's terms
// until they are copied into the node. Each node took them (and its children's
// row list) from the heap, and a list of a kilobyte or more first merged every
// freed small block of the heap.
struct ObliqueGrowRooms {
  std::vector<char> sides;
  std::vector<int> right_rows;
  std::vector<int> terms;
  std::vector<double> coefficient;
  // DrawObliqueCut's drawn features and the sides' class totals.
  std::vector<std::pair<int, double>> drawn;
  std::vector<double> left_totals, right_totals;
  // Where the tree goes straight into a layout of its own (or NULL), and its
  // scratch nodes' class frequencies.
  ObliqueForestLayout *piece = nullptr;
  std::vector<double> probabilities;
};

// The hyperplane draw of GetRandomObliqueCutPoint: its non-zero coefficients
// and their features, ascending, into coefficient and terms (room for
// min(n_candidates, the maximum features per node)), their number returned. When
// it scores the cut, the side of each listed row goes into sides (1 left; may be
// NULL), and *scored is set. columns (or NULL) holds the rows' values, read
// instead of the rows; rooms (or NULL) lends the draw's and the totals' rooms.
int DrawObliqueCut(const GlobalParameters *params, double **data, const int *labels, int n,
                   const int *list, int n_candidates, int *candidates, double *score, int n_classes,
                   int **sparse, double *cut, int *terms, double *coefficient, char *sides,
                   bool *scored, const ObliqueColumns *columns,
                   ObliqueGrowRooms *rooms = nullptr) {
  RandomizeVector(candidates, n_candidates);
  const int lo = params->crazyobliquetree_minimum_features_per_node;
  const int hi = params->crazyobliquetree_maximum_features_per_node;
  int k = static_cast<int>((hi - lo + 1) * RandomUniform() + lo);
  k = std::min(k, n_candidates);
  // The drawn features with their coefficients, in the order drawn.
  std::vector<std::pair<int, double>> own_drawn;
  std::vector<std::pair<int, double>> &drawn = rooms ? rooms->drawn : own_drawn;
  drawn.clear();
  for (int j = 0; j < k; j++) {
    if (params->crazyobliqueforest_no_coefficients)
      drawn.push_back({candidates[j], 0.5 > RandomUniform() ? 1.0 : -1.0});
    else
      drawn.push_back({candidates[j], 2.0 * RandomUniform() - 1.0});
  }
  *cut = params->crazyobliqueforest_no_coefficients ? 0.0 : 2.0 * RandomUniform() - 1.0;
  std::sort(drawn.begin(), drawn.end());
  int n_terms = 0;
  for (const auto &d : drawn)
    if (d.second != 0.0) {
      terms[n_terms] = d.first;
      coefficient[n_terms++] = d.second;
    }
  *score = 0.0;
  *scored = false;
  if (params->dt_grow_full_tree || n <= 0) return n_terms;
  std::vector<double> own_left, own_right;
  std::vector<double> &left = rooms ? rooms->left_totals : own_left;
  std::vector<double> &right = rooms ? rooms->right_totals : own_right;
  left.assign(n_classes > 0 ? n_classes : 1, 0.0);
  right.assign(left.size(), 0.0);
  if (columns && n_classes == 2) {
    // The sides' totals of 1 a row are counts, exact in a double: counted in
    // registers, where adding 1.0 a row waited on the last sum of its side.
    long l0 = 0, l1 = 0, r0 = 0, r1 = 0;
    // A hyperplane of two terms over coded columns (enron's every node) reads its
    // two columns' codes and tables straight.
    const bool two_codes = n_terms == 2 && !columns->codes.empty();
    const size_t n_rows = static_cast<size_t>(columns->n);
    const unsigned char *code0 = two_codes ? &columns->codes[terms[0] * n_rows] : nullptr;
    const unsigned char *code1 = two_codes ? &columns->codes[terms[1] * n_rows] : nullptr;
    const double *table0 = two_codes ? &columns->table[columns->first[terms[0]]] : nullptr;
    const double *table1 = two_codes ? &columns->table[columns->first[terms[1]]] : nullptr;
    for (int i = 0; i < n; i++) {
      const int row = list[i];
      bool goes_left;
      if (two_codes) {
        double sum = 0.0;
        sum += coefficient[0] * table0[code0[row]];
        sum += coefficient[1] * table1[code1[row]];
        goes_left = sum <= *cut;
      } else {
        goes_left = columns->TermsLeft(row, terms, coefficient, n_terms, *cut);
      }
      if (sides) sides[i] = goes_left ? 1 : 0;
      const int c = labels[row];
      l0 += goes_left && c == 0;
      l1 += goes_left && c == 1;
      r0 += !goes_left && c == 0;
      r1 += !goes_left && c == 1;
    }
    left[0] = static_cast<double>(l0);
    left[1] = static_cast<double>(l1);
    right[0] = static_cast<double>(r0);
    right[1] = static_cast<double>(r1);
  } else {
    for (int i = 0; i < n; i++) {
      const int row = list[i];
      const bool goes_left = columns ? columns->TermsLeft(row, terms, coefficient, n_terms, *cut)
                                     : TermsLeft(data[row], sparse ? sparse[row] : nullptr, terms,
                                                 coefficient, n_terms, *cut);
      if (sides) sides[i] = goes_left ? 1 : 0;
      const int c = labels[row];
      if (c < 0 || c >= n_classes) continue;
      if (goes_left)
        left[c] += 1.0;
      else
        right[c] += 1.0;
    }
  }
  const int l = MajorityClass(left.data(), n_classes);
  const int r = MajorityClass(right.data(), n_classes);
  *score = (left[l] + right[r]) / n;
  *scored = true;
  return n_terms;
}

// Room for the terms of a hyperplane drawn among n_candidates features.
int TermRoom(const GlobalParameters *params, int n_candidates) {
  const int most = std::max(params->crazyobliquetree_minimum_features_per_node,
                            params->crazyobliquetree_maximum_features_per_node);
  return std::max(1, std::min(most, n_candidates));
}

}  // namespace

void GetRandomObliqueCutPoint(const GlobalParameters *params, double **data, const int *labels,
                              int n, const int *list, int n_candidates, int *candidates,
                              double *score, int n_classes, int **sparse, double *w, int n_features,
                              double *cut) {
  for (int f = 0; f < n_features; f++) w[f] = 0.0;
  std::vector<int> terms(TermRoom(params, n_candidates));
  std::vector<double> coefficient(terms.size());
  bool scored;
  const int n_terms =
      DrawObliqueCut(params, data, labels, n, list, n_candidates, candidates, score, n_classes,
                     sparse, cut, terms.data(), coefficient.data(), nullptr, &scored, nullptr);
  for (int t = 0; t < n_terms; t++) w[terms[t]] = coefficient[t];
}

namespace {

// Whether a node of n rows is a leaf: its rows all of one class, too few or too
// deep to split, or without a candidate feature (then no hyperplane exists). The
// progress line is printed here, flushed only after a line: a flush a node took
// the stream's lock, which the threads growing trees side by side took in turn.
bool ObliqueNodeIsLeaf(const GlobalParameters *params, const int *labels, const int *rows, int n,
                       int n_candidates, int depth) {
  bool pure = true;
  for (int i = 1; i < n && pure; i++) pure = labels[rows[i]] == labels[rows[0]];
  if (params->show_progress > 2) {
    printf("Depth %d, memory: %.2lfMB\n", depth, MemoryUsage() / 1048576.0);
    fflush(stdout);
  }
  return pure || n < params->dt_minimum_samples_to_split || n_candidates <= 0 ||
         (params->dt_maximum_depth != 0 && depth >= params->dt_maximum_depth);
}

}  // namespace

void CrazyObliqueTreeBuild(const GlobalParameters *params, ObliqueDTNode *tree, double **data,
                           const int *labels, int n, const int *list, double parent_score,
                           int n_candidates, int *candidates, int n_classes, int depth, int n_total,
                           int **sparse, int n_features, const ObliqueColumns *columns) {
  if (ObliqueNodeIsLeaf(params, labels, list, n, n_candidates, depth)) {
    MakeObliqueLeaf(params, tree, labels, list, n, n_classes, depth);
    return;
  }
  double cut = 0.0, score = 0.0;
  std::vector<int> terms(TermRoom(params, n_candidates));
  std::vector<double> coefficient(terms.size());
  // Every row's side, once for scoring and both children.
  std::vector<char> goes_left(n);
  bool scored;
  const int n_terms = DrawObliqueCut(params, data, labels, n, list, n_candidates, candidates,
                                     &score, n_classes, sparse, &cut, terms.data(),
                                     coefficient.data(), goes_left.data(), &scored, columns);
  const bool accepted = params->dt_grow_full_tree || score >= parent_score ||
                        (params->dt_minimum_depth != 0 && depth < params->dt_minimum_depth);
  if (!accepted) {
    MakeObliqueLeaf(params, tree, labels, list, n, n_classes, depth);
    return;
  }
  tree->node_class = GetCrazyMajorityClass(params->crazyobliqueforest_with_roulette, labels, list,
                                           n, n_classes, tree->probabilities, nullptr, nullptr);
  tree->leaf = 0;
  tree->depth = depth;
  tree->score = score;
  tree->alpha = 1.0;
  tree->cut = cut;
  tree->n_terms = n_terms;
  const int size = n_terms > 0 ? n_terms : 1;
  AllocateOrExit(&tree->w, size, "CrazyObliqueTreeBuild", "tree->w");
  AllocateOrExit(&tree->terms, size, "CrazyObliqueTreeBuild", "tree->terms");
  std::copy(terms.begin(), terms.begin() + n_terms, tree->terms);
  std::copy(coefficient.begin(), coefficient.begin() + n_terms, tree->w);
  // Released before the children grow, so that their nodes lie close together.
  std::vector<int>().swap(terms);
  std::vector<double>().swap(coefficient);
  if (!scored)
    for (int i = 0; i < n; i++)
      goes_left[i] = ObliqueNodeLeft(tree, data[list[i]], sparse ? sparse[list[i]] : nullptr);
  int *new_i_list;
  AllocateOrExit(&new_i_list, n, "CrazyObliqueTreeBuild", "new_i_list");
  for (int side = 0; side < 2; side++) {
    int m = 0;
    for (int i = 0; i < n; i++)
      if (static_cast<bool>(goes_left[i]) == (side == 0)) new_i_list[m++] = list[i];
    ObliqueDTNode *child;
    if (side == 0) {
      AllocateOrExit(&tree->left, 1, "CrazyObliqueTreeBuild", "tree->left");
      AllocateOrExit(&tree->left->probabilities, n_classes, "CrazyObliqueTreeBuild",
                     "tree->left->probabilities");
      child = tree->left;
    } else {
      AllocateOrExit(&tree->right, 1, "CrazyObliqueTreeBuild", "tree->right");
      AllocateOrExit(&tree->right->probabilities, n_classes, "CrazyObliqueTreeBuild",
                     "tree->right->probabilities");
      child = tree->right;
    }
    child->left = child->right = nullptr;
    child->w = nullptr;
    child->n_terms = 0;
    child->terms = nullptr;
    child->score = 0.0;
    if (m > 0)
      CrazyObliqueTreeBuild(params, child, data, labels, m, new_i_list, tree->score, n_candidates,
                            candidates, n_classes, depth + 1, n_total, sparse, n_features, columns);
    else
      MakeObliqueLeaf(params, child, labels, list, n, n_classes, depth);
  }
  FREE(new_i_list);
}

int crazy_oblique_rows_partitioned_in_place = 1;

namespace {


ObliqueDTNode *NewObliqueChild(ObliqueDTNode **slot, int n_classes) {
  AllocateOrExit(slot, 1, "CrazyObliqueTreeBuild", "child");
  AllocateOrExit(&(*slot)->probabilities, n_classes, "CrazyObliqueTreeBuild",
                 "child->probabilities");
  ObliqueDTNode *child = *slot;
  child->left = child->right = nullptr;
  child->w = nullptr;
  child->n_terms = 0;
  child->terms = nullptr;
  child->score = 0.0;
  return child;
}

// The leaf `node` as a record of its layout.
ObliqueForestLayout::Node LeafRecord(const ObliqueDTNode *node) {
  ObliqueForestLayout::Node r{};
  r.node_class = node->node_class;
  r.next[0] = r.next[1] = -1;
  return r;
}

// CrazyObliqueTreeBuild over the n rows of `rows`, which it divides in place, each
// side keeping its rows' order (the left side first), so that each child grows
// over its own part: the same draws, hyperplanes and nodes. Where rooms->piece is
// set, the subtree goes into it as records instead (the records, and their order,
// that ObliqueForestLayout::Add makes of the subtree), `tree` and the children
// only scratch nodes: returns the subtree's record, or -1 without a piece.
int GrowObliqueRowsInPlace(const GlobalParameters *params, ObliqueDTNode *tree, double **data,
                           const int *labels, int n, int *rows, double parent_score,
                           int n_candidates, int *candidates, int n_classes, int depth,
                           int **sparse, const ObliqueColumns *columns, ObliqueGrowRooms *rooms) {
  ObliqueForestLayout *piece = rooms->piece;
  // Add places a node's record before its subtrees'.
  const int at = piece ? static_cast<int>(piece->nodes.size()) : -1;
  if (piece) piece->nodes.emplace_back();
  if (ObliqueNodeIsLeaf(params, labels, rows, n, n_candidates, depth)) {
    MakeObliqueLeaf(params, tree, labels, rows, n, n_classes, depth);
    if (piece) piece->nodes[at] = LeafRecord(tree);
    return at;
  }
  double cut = 0.0, score = 0.0;
  char *goes_left = rooms->sides.data();
  bool scored;
  const int n_terms = DrawObliqueCut(params, data, labels, n, rows, n_candidates, candidates,
                                     &score, n_classes, sparse, &cut, rooms->terms.data(),
                                     rooms->coefficient.data(), goes_left, &scored, columns,
                                     rooms);
  const bool accepted = params->dt_grow_full_tree || score >= parent_score ||
                        (params->dt_minimum_depth != 0 && depth < params->dt_minimum_depth);
  if (!accepted) {
    MakeObliqueLeaf(params, tree, labels, rows, n, n_classes, depth);
    if (piece) piece->nodes[at] = LeafRecord(tree);
    return at;
  }
  tree->node_class = GetCrazyMajorityClass(params->crazyobliqueforest_with_roulette, labels, rows,
                                           n, n_classes, tree->probabilities, nullptr, nullptr);
  tree->leaf = 0;
  tree->depth = depth;
  tree->score = score;
  tree->alpha = 1.0;
  tree->cut = cut;
  tree->n_terms = n_terms;
  ObliqueForestLayout::Node record{};
  if (piece) {
    // The hyperplane read from the rooms until the rows are divided.
    tree->terms = rooms->terms.data();
    tree->w = rooms->coefficient.data();
    record.node_class = tree->node_class;
    record.cut = cut;
    record.n_terms = n_terms;
    for (int k = 0; k < n_terms; k++) piece->width = std::max(piece->width, tree->terms[k] + 1);
    if (n_terms <= ObliqueForestLayout::kInlineTerms) {
      for (int k = 0; k < n_terms; k++) {
        record.term[k] = tree->terms[k];
        record.w[k] = tree->w[k];
      }
    } else {
      record.first_term = static_cast<int>(piece->terms.size());
      piece->terms.insert(piece->terms.end(), tree->terms, tree->terms + n_terms);
      piece->w.insert(piece->w.end(), tree->w, tree->w + n_terms);
    }
  } else {
    const int size = n_terms > 0 ? n_terms : 1;
    AllocateOrExit(&tree->w, size, "CrazyObliqueTreeBuild", "tree->w");
    AllocateOrExit(&tree->terms, size, "CrazyObliqueTreeBuild", "tree->terms");
    std::copy(rooms->terms.begin(), rooms->terms.begin() + n_terms, tree->terms);
    std::copy(rooms->coefficient.begin(), rooms->coefficient.begin() + n_terms, tree->w);
  }
  if (!scored)
    for (int i = 0; i < n; i++)
      goes_left[i] = ObliqueNodeLeft(tree, data[rows[i]], sparse ? sparse[rows[i]] : nullptr);
  if (piece) tree->terms = nullptr, tree->w = nullptr;
  int m = 0, r = 0;
  int *right = rooms->right_rows.data();
  for (int i = 0; i < n; i++)
    if (goes_left[i])
      rows[m++] = rows[i];
    else
      right[r++] = rows[i];
  std::copy(right, right + r, rows + m);
  for (int side = 0; side < 2; side++) {
    // A child of the records is a scratch node on the stack, its frequencies in
    // the rooms (no one reads them).
    ObliqueDTNode scratch{};
    scratch.probabilities = rooms->probabilities.data();
    ObliqueDTNode *child =
        piece ? &scratch : NewObliqueChild(side == 0 ? &tree->left : &tree->right, n_classes);
    const int count = side == 0 ? m : n - m;
    // An empty side is a leaf of the node's rows (in another order: its counts
    // are the same).
    int kid;
    if (count > 0) {
      kid = GrowObliqueRowsInPlace(params, child, data, labels, count, side == 0 ? rows : rows + m,
                                   tree->score, n_candidates, candidates, n_classes, depth + 1,
                                   sparse, columns, rooms);
    } else {
      kid = piece ? static_cast<int>(piece->nodes.size()) : -1;
      MakeObliqueLeaf(params, child, labels, rows, n, n_classes, depth);
      if (piece) piece->nodes.push_back(LeafRecord(child));
    }
    record.next[side] = kid;
  }
  if (piece) piece->nodes[at] = record;
  return at;
}

// CrazyObliqueTreeTrain; where piece is set (and the rows are divided in place),
// the tree goes into it as its one tree's records, and the returned root is a
// leaf record of no use but to be freed.
ObliqueDTNode *GrowObliqueTree(const GlobalParameters *params, double **data, int n,
                               const int *labels, int n_features, const int *subset,
                               const int *features, int n_classes, int **sparse,
                               const ObliqueColumns *columns, ObliqueForestLayout *piece) {
  int *f_list;
  AllocateOrExit(&f_list, n_features, "DecisionTreeTrain", "f_list");
  int n_candidates = 0;
  for (int f = 0; f < n_features; f++)
    if (!features || features[f]) f_list[n_candidates++] = f;
  int *i_list;
  AllocateOrExit(&i_list, n > 0 ? n : 1, "DecisionTreeTrain", "i_list");
  int c = 0;
  std::vector<double> totals(n_classes > 0 ? n_classes : 1, 0.0);
  for (int i = 0; i < n; i++)
    if (!subset || subset[i]) {
      i_list[c++] = i;
      if (labels[i] >= 0 && labels[i] < n_classes) totals[labels[i]] += 1.0;
    }
  int root_class = 0;
  if (params->crazyobliqueforest_with_roulette && n_classes > 0) {
    std::vector<double> cumulative(n_classes);
    double running = 0.0;
    for (int k = 0; k < n_classes; k++) cumulative[k] = (running += totals[k]);
    root_class = RouletteSelection(cumulative.data(), n_classes);
  } else {
    root_class = MaxVectorIndex(totals.data(), nullptr, n_classes);
  }
  ObliqueDTNode *tree;
  AllocateOrExit(&tree, 1, "DecisionTreeTrain", "tree");
  AllocateOrExit(&tree->probabilities, n_classes, "DecisionTreeTrain", "tree->probabilities");
  tree->leaf = 1;
  tree->depth = 0;
  tree->node_class = root_class;
  tree->w = nullptr;
  tree->n_terms = 0;
  tree->terms = nullptr;
  tree->cut = 0.0;
  tree->alpha = 1.0;
  tree->left = tree->right = nullptr;
  for (int k = 0; k < n_classes; k++) tree->probabilities[k] = c > 0 ? totals[k] / c : 0.0;
  tree->score = c > 0 ? totals[root_class] / c : 0.0;
  if (piece && !crazy_oblique_rows_partitioned_in_place)
    OnErrorExit(kUnexpectedResult, "GrowObliqueTree: records need the rows divided in place");
  if (c > 0 && crazy_oblique_rows_partitioned_in_place) {
    ObliqueGrowRooms rooms;
    rooms.sides.resize(c);
    rooms.right_rows.resize(c);
    rooms.terms.resize(TermRoom(params, n_candidates));
    rooms.coefficient.resize(rooms.terms.size());
    rooms.piece = piece;
    rooms.probabilities.resize(n_classes > 0 ? n_classes : 1);
    GrowObliqueRowsInPlace(params, tree, data, labels, c, i_list, tree->score, n_candidates, f_list,
                           n_classes, 0, sparse, columns, &rooms);
  } else if (c > 0) {
    CrazyObliqueTreeBuild(params, tree, data, labels, c, i_list, tree->score, n_candidates, f_list,
                          n_classes, 0, c, sparse, n_features, columns);
  } else if (piece) {
    piece->nodes.push_back(LeafRecord(tree));
  }
  if (piece) piece->roots.push_back(0);
  FREE(f_list);
  FREE(i_list);
  if (params->show_progress > 1 && params->output_file) {
    int nodes = static_cast<int>(piece ? piece->nodes.size() : 0);
    if (!piece) nodes = CountDObliqueTNodes(tree);
    fprintf(params->output_file, "CrazyObliqueTree nodes: %d\n", nodes);
  }
  return tree;
}

}  // namespace

int crazy_oblique_grows_records = 1;

ObliqueDTNode *CrazyObliqueTreeTrain(const GlobalParameters *params, double **data, int n,
                                     const int *labels, int n_features, const int *subset,
                                     const int *features, int n_classes, int **sparse,
                                     const ObliqueColumns *columns) {
  return GrowObliqueTree(params, data, n, labels, n_features, subset, features, n_classes, sparse,
                         columns, nullptr);
}

int ObliqueDecisionTreeClassify(const ObliqueDTNode *root, const double *x, double *probabilities,
                                int n_classes, const int *x_index, int) {
  const ObliqueDTNode *leaf = ReachLeaf(root, x, x_index);
  if (probabilities)
    for (int c = 0; c < n_classes; c++) probabilities[c] = leaf->probabilities[c];
  return leaf->node_class;
}

double ObliqueDecisionTreeMargin(const ObliqueDTNode *root, const double *x, int true_class,
                                 int n_classes, const int *x_index, int) {
  const double *p = ReachLeaf(root, x, x_index)->probabilities;
  if (n_classes == 1) return true_class == 0 ? p[0] + kOneClassMargin : -kOneClassMargin;
  double other = -kOneClassMargin;
  for (int c = 0; c < n_classes; c++)
    if (c != true_class && p[c] > other) other = p[c];
  const double own = true_class >= 0 && true_class < n_classes ? p[true_class] : 0.0;
  return own - other;
}

ObliqueForest *TrainCrazyObliqueForest(const GlobalParameters *params, double **data,
                                       const int *features, int n, const int *labels,
                                       int n_features, const int *subset, int **sparse,
                                       int n_classes, bool drop_trees) {
  if (n <= 0 || n_features <= 0) return nullptr;
  bool any_instance = false, any_feature = false;
  for (int i = 0; i < n && !any_instance; i++) any_instance = !subset || subset[i];
  for (int f = 0; f < n_features && !any_feature; f++) any_feature = !features || features[f];
  if (!any_instance || !any_feature) return nullptr;

  ObliqueForest *forest = static_cast<ObliqueForest *>(malloc(sizeof(ObliqueForest)));
  if (forest == nullptr) OnErrorExit(kMemoryError, "TrainCrazyObliqueForest");
  forest->n_trees = params->random_forest_trees > 0 ? params->random_forest_trees : 0;
  AllocateOrExit(&forest->trees, forest->n_trees, "TrainCrazyObliqueForest", "forest->trees");
  AllocateOrExit(&forest->alpha, forest->n_trees, "TrainCrazyObliqueForest", "forest->alpha");
  forest->layout = nullptr;
  for (int t = 0; t < forest->n_trees; t++) {
    forest->alpha[t] = 1.0;
    forest->trees[t] = nullptr;
  }
  const int width = ForestProgressWidth(forest->n_trees);
  // The trees read the set's rows by column (a bagged tree reads its own sample's
  // rows).
  ObliqueColumns *columns = nullptr;
  bool shared_columns = false;
  if (!params->crazyforest_with_bagging && crazy_oblique_grows_over_columns) {
    const EnsembleSet set = {data, n, labels, n_features, n_classes, sparse, subset, features};
    columns = static_cast<ObliqueColumns *>(HoldSharedSetValue(
        &shared_oblique_columns, set, BuildSharedObliqueColumns, FreeObliqueColumns));
    // Columns held from before the switch was turned are not read (tests).
    if (columns && columns->codes_tried != (crazy_oblique_codes_columns != 0)) {
      ReleaseSharedSetValue(&shared_oblique_columns);
      columns = nullptr;
    }
    shared_columns = columns != nullptr;
    if (!columns) columns = BuildObliqueColumns(data, n, n_features, sparse);
  }
  // Each tree laid out alone as it is grown, and its records freed, where the
  // forest drops its trees: a thread then holds one tree's records at a time,
  // where it held them all until the forest was laid out.
  const bool drop = drop_trees && crazy_oblique_votes_by_layout;
  std::vector<ObliqueForestLayout> pieces(drop ? forest->n_trees : 0);
  // Every tree draws from its own generator, seeded in tree order.
  std::vector<unsigned> seeds(forest->n_trees > 0 ? forest->n_trees : 1);
  DrawMemberSeeds(seeds.data(), forest->n_trees);
#pragma omp parallel for schedule(dynamic, 1)
  for (int t = 0; t < forest->n_trees; t++) {
    MemberRandomState member;
    SeedMemberRandomState(&member, seeds[t]);
    MemberRandomScope scope(&member);
    double **bdata = data;
    int *blabels = const_cast<int *>(labels);
    int *bsubset = const_cast<int *>(subset);
    int **bindex = sparse;
    const bool bagging = params->crazyforest_with_bagging;
    if (bagging) {
      AllocateOrExit(&bdata, n, "TrainCrazyObliqueForest", "bdata");
      AllocateOrExit(&blabels, n, "TrainCrazyObliqueForest", "blabels");
      if (subset) AllocateOrExit(&bsubset, n, "TrainCrazyObliqueForest", "bsubset");
      if (sparse) AllocateOrExit(&bindex, n, "TrainCrazyObliqueForest", "bindex");
      for (int k = 0; k < n; k++) {
        int i;
        do {
          i = static_cast<int>(RandomUniform() * n);
        } while (subset && subset[i] == 0);
        bdata[k] = data[i];
        blabels[k] = labels[i];
        if (subset) bsubset[k] = subset[i];
        if (sparse) bindex[k] = sparse[i];
      }
    }
    if (params->show_progress > 1) {
      printf("CrazyObliqueForest BEGIN  training %0*d/%d tree\r", width, t + 1, forest->n_trees);
      fflush(stdout);
    }
    // A dropped tree that no weight reads goes straight into its records.
    const bool records = drop && crazy_oblique_grows_records &&
                         crazy_oblique_rows_partitioned_in_place &&
                         !params->crazyobliqueforest_weight_trees;
    forest->trees[t] = GrowObliqueTree(params, bdata, n, blabels, n_features, bsubset, features,
                                       n_classes, bindex, columns, records ? &pieces[t] : nullptr);
    if (params->show_progress > 1) {
      printf("CrazyObliqueForest FINISH training %0*d/%d tree\r", width, t + 1, forest->n_trees);
      fflush(stdout);
    }
    if (params->crazyobliqueforest_weight_trees) {
      int wrong = 0;
      for (int i = 0; i < n; i++)
        if (ObliqueDecisionTreeClassify(forest->trees[t], bdata[i], nullptr, n_classes,
                                        bindex ? bindex[i] : nullptr, n_features) != blabels[i])
          wrong++;
      const double e = static_cast<double>(wrong) / n;
      const double lo = params->boosting_minimum_alpha, hi = params->boosting_maximum_alpha;
      if (e > 0.5)
        forest->alpha[t] = lo;
      else if (e <= 1e-6)
        forest->alpha[t] = hi;
      else
        forest->alpha[t] = AssignWithinBoundsScalar(lo, 0.5 * std::log((1.0 - e) / e), hi);
    }
    if (drop) {
      if (!records)
        pieces[t].roots.push_back(forest->trees[t] ? pieces[t].Add(forest->trees[t]) : -1);
      if (forest->trees[t]) {
        FreeObliqueDecisionTree(forest->trees[t]);
        FREE(forest->trees[t]);
        forest->trees[t] = nullptr;
      }
    }
    if (bagging) {
      FREE(bdata);
      FREE(blabels);
      if (subset) FREE(bsubset);
      if (sparse) FREE(bindex);
    }
  }
  if (shared_columns)
    ReleaseSharedSetValue(&shared_oblique_columns);
  else
    delete columns;
  if (params->show_progress > 1) {
    printf("\n");
    if (params->output_file)
      PrintVector(forest->alpha, nullptr, forest->n_trees, params->output_file);
  }
  fflush(stdout);
  if (drop) {
    // The pieces joined in tree order: the layout LayOutObliqueForest makes of
    // the trees.
    forest->layout = new ObliqueForestLayout;
    size_t records = 0, terms = 0;
    for (const ObliqueForestLayout &piece : pieces) {
      records += piece.nodes.size();
      terms += piece.terms.size();
    }
    forest->layout->nodes.reserve(records);
    forest->layout->terms.reserve(terms);
    forest->layout->w.reserve(terms);
    for (const ObliqueForestLayout &piece : pieces) forest->layout->AppendTree(piece);
  } else {
    LayOutObliqueForest(forest);
  }
  return forest;
}

int crazy_oblique_votes_rows_together = 1;

int crazy_oblique_learner_drops_trees = 1;

bool ObliqueForestClassifyRows(const ObliqueForest *forest, double *const *x, int n,
                               int n_classes, int *classes, double *probabilities) {
  const ObliqueForestLayout *layout = forest->layout;
  if (!layout || !crazy_oblique_votes_by_layout || !crazy_oblique_votes_rows_together ||
      n_classes < 1)
    return false;
  constexpr int kRows = ObliqueForestLayout::kRowLanes;
  std::vector<double> votes(static_cast<size_t>(kRows) * n_classes);
  int leaf_class[kRows];
  for (int first = 0; first < n; first += kRows) {
    const int rows = std::min(kRows, n - first);
    std::fill(votes.begin(), votes.end(), 0.0);
    // Every row adds its trees' votes in tree order, as ObliqueVotes does.
    for (int t = 0; t < forest->n_trees; t++) {
      layout->ClassifyRows(t, x + first, rows, leaf_class);
      for (int l = 0; l < rows; l++)
        if (leaf_class[l] >= 0 && leaf_class[l] < n_classes)
          votes[static_cast<size_t>(l) * n_classes + leaf_class[l]] += forest->alpha[t];
    }
    for (int l = 0; l < rows; l++) {
      const double *v = &votes[static_cast<size_t>(l) * n_classes];
      classes[first + l] = IndexOfMaximumOfScalarVector(v, n_classes);
      double *p = probabilities + static_cast<size_t>(first + l) * n_classes;
      for (int c = 0; c < n_classes; c++) p[c] = v[c];
      NormalizeVector(p, n_classes);
    }
  }
  return true;
}

int RObliqueForestClassify(const ObliqueForest *forest, const double *x, const int *x_index,
                           int n_features, const int *, int n_classes, double *probabilities) {
  std::vector<double> votes(n_classes > 0 ? n_classes : 1, 0.0);
  ObliqueVotes(forest, x, x_index, n_features, n_classes, votes.data());
  const int best = IndexOfMaximumOfScalarVector(votes.data(), n_classes);
  if (probabilities) {
    for (int c = 0; c < n_classes; c++) probabilities[c] = votes[c];
    NormalizeVector(probabilities, n_classes);
  }
  return best;
}

double ObliqueRForestMargin(const ObliqueForest *forest, const double *x, int true_class,
                            int n_classes, int n_features, const int *, const int *x_index) {
  std::vector<double> p(n_classes > 0 ? n_classes : 1, 0.0);
  ObliqueVotes(forest, x, x_index, n_features, n_classes, p.data());
  NormalizeVector(p.data(), n_classes);
  const int m = IndexOfMaximumOfScalarVector(p.data(), n_classes);
  if (m != true_class)
    return (true_class >= 0 && true_class < n_classes ? p[true_class] : 0.0) - p[m];
  double other = kNoOtherVote;
  for (int c = 0; c < n_classes; c++)
    if (c != m && p[c] > other) other = p[c];
  return p[m] - other;
}

void FreeObliqueDecisionTree(ObliqueDTNode *node) {
  if (node->left) {
    FreeObliqueDecisionTree(node->left);
    FREE(node->left);
  }
  if (node->right) {
    FreeObliqueDecisionTree(node->right);
    FREE(node->right);
  }
  FREE(node->probabilities);
  if (node->w) FREE(node->w);
  if (node->terms) FREE(node->terms);
}

void FreeObliqueRForest(ObliqueForest *forest) {
  if (forest->trees == nullptr || forest->alpha == nullptr)
    OnErrorExit(kMemoryError, "Attempt to free NULL pointer");
  for (int t = 0; t < forest->n_trees; t++) {
    if (forest->trees[t] == nullptr) continue;  // dropped once laid out
    FreeObliqueDecisionTree(forest->trees[t]);
    FREE(forest->trees[t]);
  }
  FREE(forest->trees);
  FREE(forest->alpha);
  delete forest->layout;
  forest->layout = nullptr;
}

void CountAllObliqueNodes(const ObliqueDTNode *node, int *count) {
  if (node == nullptr) return;
  (*count)++;
  CountAllObliqueNodes(node->left, count);
  CountAllObliqueNodes(node->right, count);
}

int CountDObliqueTNodes(const ObliqueDTNode *root) {
  int count = 0;
  CountAllObliqueNodes(root, &count);
  return count;
}
