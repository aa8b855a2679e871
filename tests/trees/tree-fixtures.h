// Small single-label datasets for the tree tests: dense rows with row pointers,
// and the same rows in SparseRow form.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/random.h"
#include "trees/decision-tree.h"
#include "trees/tree-columns.h"

struct TreeData {
  std::vector<std::vector<double>> rows;
  std::vector<int> labels;
  std::vector<double *> pointers;
  // Sparse form: value rows (slot 0 unused) and index rows [m, f1..fm, -1].
  std::vector<std::vector<double>> sparse_values;
  std::vector<std::vector<int>> sparse_index;
  std::vector<double *> sparse_pointers;
  std::vector<int *> index_pointers;

  TreeData(std::vector<std::vector<double>> r, std::vector<int> l)
      : rows(std::move(r)), labels(std::move(l)) {
    for (auto &row : rows) pointers.push_back(row.data());
    for (auto &row : rows) {
      std::vector<double> v{0.0};
      std::vector<int> ix{0};
      for (size_t f = 0; f < row.size(); f++)
        if (row[f] != 0.0) {
          v.push_back(row[f]);
          ix.push_back(static_cast<int>(f) + 1);
        }
      ix[0] = static_cast<int>(ix.size()) - 1;
      ix.push_back(-1);
      sparse_values.push_back(v);
      sparse_index.push_back(ix);
    }
    for (auto &v : sparse_values) sparse_pointers.push_back(v.data());
    for (auto &ix : sparse_index) index_pointers.push_back(ix.data());
  }
  int n() const { return static_cast<int>(rows.size()); }
  int features() const { return rows.empty() ? 0 : static_cast<int>(rows[0].size()); }
  double **data() { return pointers.data(); }
};

// Two indexes hold the same bits in every field.
inline void ExpectSameIndex(const DTColumns *a, const DTColumns *b) {
  ASSERT_EQ(a->n, b->n);
  ASSERT_EQ(a->n_columns, b->n_columns);
  const int n = a->n, J = a->n_columns;
  auto same = [](const void *x, const void *y, size_t bytes) {
    return (x == nullptr) == (y == nullptr) && (x == nullptr || memcmp(x, y, bytes) == 0);
  };
  EXPECT_TRUE(same(a->feature_of, b->feature_of, sizeof(int) * J));
  EXPECT_TRUE(same(a->n_distinct, b->n_distinct, sizeof(int) * J));
  EXPECT_TRUE(same(a->first_value, b->first_value, sizeof(long) * J));
  const long n_values = a->first_value[J - 1] + a->n_distinct[J - 1];
  EXPECT_TRUE(same(a->values, b->values, sizeof(double) * n_values));
  EXPECT_TRUE(same(a->rank, b->rank, sizeof(int) * J * n));
  EXPECT_TRUE(same(a->cuts_inside, b->cuts_inside, J));
  EXPECT_TRUE(same(a->default_rank, b->default_rank, sizeof(int) * J));
  ASSERT_TRUE(same(a->entry_start, b->entry_start, sizeof(long) * (n + 1)));
  if (a->entry_start == nullptr) return;
  const long entries = a->entry_start[n];
  EXPECT_TRUE(same(a->entry_column, b->entry_column, sizeof(int) * entries));
  EXPECT_TRUE(same(a->entry_rank, b->entry_rank, sizeof(int) * entries));
  EXPECT_TRUE(same(a->entry_slot, b->entry_slot, sizeof(int) * entries));
  EXPECT_TRUE(same(a->slot_column, b->slot_column, sizeof(int) * (n_values + J)));
  EXPECT_TRUE(same(a->two_valued, b->two_valued, J));
}

// Reads a whole temporary stream back into a string.
inline std::string ReadBack(FILE *f) {
  std::string text;
  fflush(f);
  rewind(f);
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, got);
  return text;
}

// Fixture integers in [0, m): a linear congruential stream, the same on every run.
struct FixtureDraws {
  unsigned state;
  unsigned Next(unsigned m) {
    state = state * 1103515245u + 12345u;
    return (state >> 8) % m;
  }
};

// n rows drawn one at a time from a fixture stream seeded with `seed`: draw_row
// (draws, instance number, empty row) fills the row and returns its class.
template <typename DrawRow>
TreeData DrawnColumns(int n, unsigned seed, DrawRow draw_row) {
  FixtureDraws draw{seed};
  std::vector<std::vector<double>> rows(n);
  std::vector<int> labels;
  for (int i = 0; i < n; i++) labels.push_back(draw_row(draw, i, rows[i]));
  return TreeData(rows, labels);
}

// Every field a tree's nodes hold, to the last bit (the vote weight too).
inline void AppendExact(const DTNode *node, int n_classes, std::string *out) {
  char buffer[160];
  if (node == nullptr) {
    out->append("-");
    return;
  }
  snprintf(buffer, sizeof buffer, "(%d %d %d %d %a %a %a ", node->leaf, node->depth, node->feature,
           node->node_class, node->cut, node->leaf ? 0.0 : node->score, node->alpha);
  out->append(buffer);
  for (int c = 0; c < n_classes; c++) {
    snprintf(buffer, sizeof buffer, "%a ", node->probabilities[c]);
    out->append(buffer);
  }
  AppendExact(node->left, n_classes, out);
  AppendExact(node->right, n_classes, out);
  out->append(")");
}

// n instances, three classes, and seven kinds of columns the cut searches treat
// differently: few values, many values, zeros among negatives, binary, numbers with
// NaN values, a constant, and fine steps.
inline TreeData MixedColumns(int n, unsigned seed) {
  return DrawnColumns(n, seed, [](FixtureDraws &draw, int, std::vector<double> &r) {
    r.push_back(static_cast<double>(draw.Next(5)));
    r.push_back(static_cast<double>(draw.Next(400)) * 0.01);
    r.push_back(draw.Next(3) == 0 ? 0.0 : -1.5 + draw.Next(7));
    r.push_back(static_cast<double>(draw.Next(2)));
    r.push_back(draw.Next(9) == 0 ? NAN : static_cast<double>(draw.Next(30)));
    r.push_back(0.25);
    r.push_back(static_cast<double>(draw.Next(1000)) * 1e-3);
    return (r[0] + r[3] > 2.0 ? 1 : 0) + (draw.Next(5) == 0 ? 1 : 0);
  });
}

// n instances, two classes, and columns where most instances share a value, so
// that the column index lists the other entries of every instance: binary, many
// values among zeros, a default of 0.25, a default of NaN, every value distinct,
// and a constant.
inline TreeData FrequentValueColumns(int n, unsigned seed) {
  return DrawnColumns(n, seed, [](FixtureDraws &draw, int i, std::vector<double> &r) {
    r.push_back(draw.Next(6) == 0 ? 1.0 : 0.0);
    r.push_back(draw.Next(5) == 0 ? static_cast<double>(draw.Next(40)) * 0.1 - 2.0 : 0.0);
    r.push_back(draw.Next(5) == 0 ? static_cast<double>(draw.Next(4)) : 0.25);
    r.push_back(draw.Next(5) == 0 ? static_cast<double>(draw.Next(9)) : NAN);
    r.push_back(static_cast<double>(i % 2 ? i : -i) * 0.01);
    r.push_back(-3.0);
    return (r[0] > 0.5 || r[1] > 0.5 || r[2] > 1.5 ? 1 : 0) ^ (draw.Next(7) == 0 ? 1 : 0);
  });
}

// Grows a tree seven ways under the same member generator (road 0 over the rows,
// road 1 over the column index counting ranks, a few rows' ranks sorted, road 2
// over it sorting ranks, road 3 over it reading the nodes' entries where the index
// lists them, road 4 as road 1 with every two-class sweep the general one and
// random cuts swept over listed values, road 5 as road 1 walking every node's
// present ranks, road 6 as road 3 by the node scan's general steps) with `grow`,
// which returns the tree's fingerprint, and expects one tree (at least `size`
// characters of it) and the same next draw from all seven.
inline void ExpectRoadsAgree(const std::function<std::string(int road)> &grow, size_t size) {
  std::string trees[7];
  for (int road = 0; road < 7; road++) {
    dt_histogram_values_per_row = road == 2 ? 0 : 256;
    dt_sparse_node_scan = road == 3 || road == 6 ? 2 : 0;
    dt_node_scan_pairs = road == 6 ? 0 : 1;
    dt_distinct_pair_sweep = road == 4 ? 0 : 1;
    dt_random_cut_counts = road == 4 ? 0 : 1;
    dt_sorted_few_rows = road == 5 ? 0 : 1;
    MemberRandomState member;
    SeedMemberRandomState(&member, 4242);
    MemberRandomScope scope(&member);
    trees[road] = grow(road == 0 ? 0 : 1) + " next draw " + std::to_string(RandomDraw());
  }
  dt_histogram_values_per_row = 256;
  dt_sparse_node_scan = 1;
  dt_node_scan_pairs = 1;
  dt_distinct_pair_sweep = 1;
  dt_random_cut_counts = 1;
  dt_sorted_few_rows = 1;
  EXPECT_GT(trees[0].size(), size);
  for (int road = 1; road < 7; road++) EXPECT_EQ(trees[0], trees[road]) << "road " << road;
}
