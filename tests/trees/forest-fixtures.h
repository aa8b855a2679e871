// Fixtures of the forest tests: a separable two-class set, option records and
// structural fingerprints of the trees (so two forests can be compared).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/parameters.h"
#include "trees/crazy-oblique.h"
#include "trees/decision-tree.h"
#include "trees/default-parameters.h"
#include "trees/forest-rforest.h"
#include "trees/small-random-forest.h"
#include "trees/tree-fixtures.h"

// Two classes with a wide gap on both features: class 0 in [-1, -0.4], class 1 in
// [0.4, 1], twelve instances each, values of high entropy.
inline TreeData SeparableSet() {
  std::vector<std::vector<double>> rows;
  std::vector<int> labels;
  for (int i = 0; i < 12; i++) {
    const double a = -1.0 + 0.05 * i, b = -0.4 - 0.0475 * ((i * 7) % 12);
    rows.push_back({a, b});
    labels.push_back(0);
    rows.push_back({-a, -b + 0.0125 * (i % 3)});
    labels.push_back(1);
  }
  return TreeData(rows, labels);
}

// The defaults with small forests and nodes that split down to two instances.
inline GlobalParameters ForestOptions() {
  GlobalParameters p = DefaultParameters();
  p.random_forest_trees = 9;
  p.dt_minimum_samples_to_split = 2;
  p.show_progress = 0;
  p.output_file = nullptr;
  return p;
}

inline void AppendNode(const DTNode *node, std::string *out) {
  char buffer[128];
  if (node == nullptr) {
    out->append("-");
    return;
  }
  snprintf(buffer, sizeof buffer, "(%d %d %.17g %d ", node->leaf, node->feature, node->cut,
           node->node_class);
  out->append(buffer);
  AppendNode(node->left, out);
  AppendNode(node->right, out);
  out->append(")");
}

// Every tree's nodes (feature, cut, class) and every alpha.
inline std::string Fingerprint(const Forest *forest) {
  std::string out;
  char buffer[64];
  for (int t = 0; t < forest->n_trees; t++) {
    snprintf(buffer, sizeof buffer, "[%.17g]", forest->alpha[t]);
    out.append(buffer);
    AppendNode(forest->trees[t], &out);
  }
  return out;
}

inline void AppendObliqueNode(const ObliqueDTNode *node, int n_features, std::string *out) {
  char buffer[64];
  if (node == nullptr) {
    out->append("-");
    return;
  }
  snprintf(buffer, sizeof buffer, "(%d %d %.17g ", node->leaf, node->node_class, node->cut);
  out->append(buffer);
  for (int k = 0; node->w && k < node->n_terms; k++) {
    snprintf(buffer, sizeof buffer, "%d:%.17g ", node->terms[k], node->w[k]);
    out->append(buffer);
  }
  AppendObliqueNode(node->left, n_features, out);
  AppendObliqueNode(node->right, n_features, out);
  out->append(")");
}

inline void AppendSmallNode(const rf_node *node, std::string *out) {
  char buffer[96];
  if (node == nullptr) {
    out->append("-");
    return;
  }
  snprintf(buffer, sizeof buffer, "(%d %.9g %g %g ", node->index, node->value, node->left_class,
           node->right_class);
  out->append(buffer);
  AppendSmallNode(node->left, out);
  AppendSmallNode(node->right, out);
  out->append(")");
}
