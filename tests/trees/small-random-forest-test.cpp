// Tests of the small random forest's (learner 8) rows and ranks shared by the
// trainers of one set, and of its split search over sparse rows' entries.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/parameters.h"
#include "core/random.h"
#include "single/learner-family.h"
#include "trees/forest-fixtures.h"
#include "trees/small-random-forest.h"

namespace {

struct Draws {
  unsigned long long state;
  unsigned operator()() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<unsigned>(state >> 33);
  }
};

// The forest TrainRandomForest grows for one labelling, as a string of its nodes.
std::string GrowForest(const GlobalParameters &o, TreeData &d, bool sparse, const int *mask,
                       const int *subset, const std::vector<int> &labels, unsigned seed) {
  MemberRandomState member;
  SeedMemberRandomState(&member, seed);
  MemberRandomScope scope(&member);
  rf_node **forest = TrainRandomForest(
      &o, sparse ? d.sparse_pointers.data() : d.data(), mask, d.n(), labels.data(), d.features(),
      subset, sparse ? d.index_pointers.data() : nullptr);
  std::string print;
  for (int t = 0; forest && t < o.random_forest_trees; t++) AppendSmallNode(forest[t], &print);
  if (forest) release_forest(forest, o.random_forest_trees);
  return print;
}

}  // namespace

// The forests of several labellings of one set of rows grown over the rows and
// ranks shared by all of them (rf_shares_set_rows) are the forests each grows
// over its own: rows of many values (two classes read per row, listed), rows of
// mostly zeros (the entries road), dense or sparse, with NaN values and negative
// zeros, a labelling of one class and one of three, and sets the shared road
// leaves to the own one (part of the instances selected, a feature masked out).
// Between rounds one value of the rows changes in place: the shared rows are
// those of the new values. Likewise the two-class nodes over the entries that
// compute the Gini values of all their candidates' cuts at once
// (rf_entry_ginis_at_once) grow the forests of the Gini per candidate, and so do
// the other roads' switches: candidates of two values read from their one rank
// off the default (rf_two_valued_entry_cuts: rows of 0 and 1, with and without
// NaN values), and the word sums of nodes of many rows gathered four features a
// pass (rf_word_sums_four_features), the ranks of rows of many values read from
// their 16-bit copy laid out by row (rf_ranks_by_row), and the blocks of cuts
// passed over told four at a time (rf_open_blocks_in_lanes, on nodes of many rows),
// and the entries' cuts formed and scored without a branch on whether a node
// holds a candidate's value (rf_entry_cuts_without_branches), and the larger
// child's entry table subtracted whole from its parent's
// (rf_child_entries_by_difference), and the candidates of two values keeping one
// cut each (rf_entry_cuts_one_a_candidate), and the entry tables a thread keeps
// from tree to tree (rf_keeps_entry_tables), and the larger child's word sums
// taken from its parent's in place (rf_larger_child_sums_in_place), and the cuts
// told by products whether they may reach the Gini to beat before their Ginis
// are computed (rf_ginis_screened_by_products), and the cuts of nodes of few
// rows counted by comparing every row's rank with every other's
// (rf_small_cuts_by_comparison), and so the rows of a node of many rows in the
// open blocks of a candidate (rf_open_rows_by_comparison), picked out of 16-bit
// rank columns (rf_open_rows_by_narrow_ranks), and the blocks formed without a
// chain from word to word (rf_blocks_formed_without_chain), and the rows of the
// open words read from the listed order kept with their ranks
// (rf_listed_rows_kept_with_ranks), and the candidates bounded first by the
// least Gini of all their blocks' first cuts (rf_listed_candidates_bounded_first)
// and by the lowest Gini of the candidate of that cut, scored first
// (rf_listed_best_candidate_first), and the ranks compared 32 at once where the
// CPU has 512-bit vectors (rf_rows_below_in_512_bits), and the candidates'
// distinct draws formed in runs (rf_draws_in_runs), and the listed rows kept
// and the open rows picked sixteen at a time (rf_listed_rows_kept_in_lanes,
// rf_open_rows_picked_in_lanes), the node's rows and classes read from bit planes
// in registers (rf_listed_rows_kept_by_bits).
TEST(SmallRandomForest, SharedSetRowsGrowTheSameForests) {
  struct Case {
    const char *name;
    int n_rows, n_features;
    int zeros;  // in 8: the share of values that are 0
    bool sparse, masked, part;
    int nan;          // in 100: the share of values other than 0 that are NaN
    bool two_valued;  // the values other than 0 and NaN are 1
  };
  const Case cases[] = {{"many values", 200, 9, 0, false, false, false, 4, false},
                        {"many values, no NaN", 200, 9, 0, false, false, false, 0, false},
                        {"mostly zeros", 160, 24, 7, false, false, false, 4, false},
                        {"sparse rows", 160, 24, 7, true, false, false, 4, false},
                        {"masked", 100, 8, 2, false, true, false, 4, false},
                        {"part selected", 100, 8, 2, false, false, true, 4, false},
                        {"two values", 160, 24, 6, true, false, false, 0, true},
                        {"two values, NaN", 160, 24, 6, false, false, false, 2, true},
                        {"many rows", 400, 6, 0, false, false, false, 0, false}};
  // Each road's switch, on the cases whose rows take its road (zeros: the share
  // of 0 values of the cases, from .. to), and on both rounds or the first.
  struct Road {
    int *road_switch;
    const char *name;
    int zeros_from, zeros_to;
    bool both_rounds;
  };
  const Road roads[] = {{&rf_shares_set_rows, "shared rows", 0, 8, true},
                        {&rf_entry_ginis_at_once, "entry Ginis at once", 0, 8, true},
                        {&rf_two_valued_entry_cuts, "two-valued cuts", 6, 8, false},
                        {&rf_word_sums_four_features, "word sums of four features", 0, 2, false},
                        {&rf_ranks_by_row, "ranks by row", 0, 2, false},
                        {&rf_open_blocks_in_lanes, "open blocks in lanes", 0, 2, false},
                        {&rf_entry_cuts_without_branches, "entry cuts without branches", 6, 8,
                         true},
                        {&rf_child_entries_by_difference, "child entries by difference", 6, 8,
                         true},
                        {&rf_entry_cuts_one_a_candidate, "one entry cut a candidate", 6, 8,
                         true},
                        {&rf_keeps_entry_tables, "entry tables kept", 6, 8, true},
                        {&rf_larger_child_sums_in_place, "larger child's sums in place", 0, 2,
                         false},
                        {&rf_ginis_screened_by_products, "Ginis screened by products", 0, 8,
                         false},
                        {&rf_small_cuts_by_comparison, "small cuts by comparison", 0, 2, false},
                        {&rf_open_rows_by_comparison, "open rows by comparison", 0, 2, false},
                        {&rf_blocks_formed_without_chain, "blocks formed without a chain", 0, 2,
                         false},
                        {&rf_open_rows_by_narrow_ranks, "open rows by narrow ranks", 0, 2,
                         false},
                        {&rf_listed_rows_kept_with_ranks, "listed rows kept with ranks", 0, 2,
                         false},
                        {&rf_listed_candidates_bounded_first, "listed candidates bounded first",
                         0, 2, false},
                        {&rf_listed_best_candidate_first, "listed best candidate first", 0, 2,
                         false},
                        {&rf_rows_below_in_512_bits, "rows below in 512 bits", 0, 2, false},
                        {&rf_draws_in_runs, "draws in runs", 0, 8, true},
                        {&rf_listed_rows_kept_in_lanes, "listed rows kept in lanes", 0, 2,
                         false},
                        {&rf_open_rows_picked_in_lanes, "open rows picked in lanes", 0, 2,
                         false},
                        {&rf_listed_rows_kept_by_bits, "listed rows kept by bits", 0, 2, false}};
  GlobalParameters o = ForestOptions();
  o.random_forest_trees = 3;
  Draws next{29u};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<double>> rows(c.n_rows, std::vector<double>(c.n_features));
    for (auto &r : rows)
      for (int f = 0; f < c.n_features; f++) {
        const unsigned u = next() % 100;
        r[f] = static_cast<int>(next() % 8) < c.zeros ? 0.0
               : u < static_cast<unsigned>(c.nan)     ? NAN
               : u < 10                               ? -0.0
               : c.two_valued                         ? 1.0
                                                      : static_cast<double>(next() % 300) * 0.37;
      }
    TreeData d(rows, std::vector<int>(c.n_rows, 0));
    std::vector<int> mask(c.n_features, 1), subset(c.n_rows, 1);
    if (c.masked) mask[1] = 0;
    if (c.part)
      for (int i = 0; i < c.n_rows; i += 3) subset[i] = 0;
    std::vector<std::vector<int>> labellings(4, std::vector<int>(c.n_rows, 0));
    for (int i = 0; i < c.n_rows; i++) {
      const double a = std::isnan(d.rows[i][0]) ? 0.0 : d.rows[i][0];
      labellings[0][i] = (a > (c.two_valued ? 0.5 : 50.0)) ^ (next() % 7 == 0);
      labellings[1][i] = (next() % 5 == 0);
      // labellings[2]: one class.
      labellings[3][i] = static_cast<int>(next() % 3);
    }
    for (int round = 0; round < 2; round++) {
      if (round == 1) {
        // The same rows in place, one value changed.
        if (c.sparse)
          d.sparse_pointers[5][1] = 123.25;
        else
          d.pointers[5][2] = 123.25;
      }
      for (const Road &road_of : roads)
      for (size_t l = 0; l < labellings.size(); l++) {
        if (c.zeros < road_of.zeros_from || c.zeros > road_of.zeros_to) continue;
        if (round == 1 && !road_of.both_rounds) continue;
        int *const road_switch = road_of.road_switch;
        SCOPED_TRACE(l);
        SCOPED_TRACE(road_of.name);
        std::string print[2];
        for (int road = 0; road < 2; road++) {
          *road_switch = road;
          print[road] = GrowForest(o, d, c.sparse, c.masked ? mask.data() : nullptr,
                                   c.part ? subset.data() : nullptr, labellings[l], 70u + l);
        }
        *road_switch = 1;
        EXPECT_EQ(print[0], print[1]);
        EXPECT_GT(print[0].size(), 20u);
      }
    }
  }
}

// The node's rows and classes read from bit planes (rf_listed_rows_kept_by_bits)
// grow the forests the gathered member bytes grow where rows lie in all four
// vectors of a plane: 1900 rows of many values, two labellings.
TEST(SmallRandomForest, RowsKeptByBitsAcrossThePlanes) {
  Draws next{47u};
  const int n_rows = 1900, n_features = 5;
  std::vector<std::vector<double>> rows(n_rows, std::vector<double>(n_features));
  for (auto &r : rows)
    for (double &v : r) v = static_cast<double>(next() % 700) * 0.37;
  TreeData d(rows, std::vector<int>(n_rows, 0));
  GlobalParameters o = ForestOptions();
  o.random_forest_trees = 2;
  for (int l = 0; l < 2; l++) {
    std::vector<int> labels(n_rows);
    for (int i = 0; i < n_rows; i++)
      labels[i] = l == 0 ? (rows[i][0] + rows[i][1] > 250.0) ^ (next() % 9 == 0) : next() % 3 == 0;
    SCOPED_TRACE(l);
    std::string print[2];
    for (int road = 0; road < 2; road++) {
      rf_listed_rows_kept_by_bits = road;
      print[road] = GrowForest(o, d, false, nullptr, nullptr, labels, 90u + l);
    }
    rf_listed_rows_kept_by_bits = 1;
    EXPECT_EQ(print[0], print[1]);
    EXPECT_GT(print[0].size(), 2000u);
  }
}

// A dense instance's float row converted four values at a time
// (rf_dense_rows_in_lanes) is the row converted one by one, bit for bit: widths
// around multiples of four, no mask or masks of 0, 1 and 2, values that round,
// negative values masked out (-0), NaN, infinities (times 0: NaN), subnormal
// results and values past the float range.
TEST(SmallRandomForest, DenseRowsInLanesAreTheRowsOneByOne) {
  Draws next{83u};
  const double specials[] = {NAN, INFINITY, -INFINITY, -0.0, 1e-40, -3e-39, 1e39, -2.5e300};
  for (const int width : {1, 3, 4, 5, 8, 11, 17}) {
    for (int masked = 0; masked < 2; masked++) {
      SCOPED_TRACE(width * 2 + masked);
      std::vector<double> x(width);
      std::vector<int> mask(width);
      for (int f = 0; f < width; f++) {
        x[f] = next() % 4 == 0 ? specials[next() % 8]
                               : (static_cast<double>(next()) - 2147483648.0) / 977.0;
        mask[f] = static_cast<int>(next() % 3);
      }
      std::vector<float> rows[2];
      for (int road = 0; road < 2; road++) {
        rf_dense_rows_in_lanes = road;
        float *row = RFMakeRow(x.data(), nullptr, width, masked ? mask.data() : nullptr);
        rows[road].assign(row, row + width + 1);
        free(row);
      }
      rf_dense_rows_in_lanes = 1;
      EXPECT_EQ(std::memcmp(rows[0].data(), rows[1].data(), sizeof(float) * (width + 1)), 0);
    }
  }
}

// An instance's votes from eight trees walked side by side
// (rf_walks_trees_side_by_side) are the votes of the trees walked one after
// another: forests of a number of trees that is not a multiple of eight, trees of
// many depths, instances with NaN values (which go right everywhere).
TEST(SmallRandomForest, TreesWalkedSideBySideVoteAlike) {
  Draws next{61u};
  const int n_rows = 300, n_features = 5;
  std::vector<std::vector<double>> rows(n_rows, std::vector<double>(n_features));
  for (auto &r : rows)
    for (auto &v : r) v = next() % 50 == 0 ? NAN : static_cast<double>(next() % 1000) * 0.01;
  std::vector<int> labels(n_rows);
  for (int i = 0; i < n_rows; i++)
    labels[i] = static_cast<int>((rows[i][1] > 3.0) + (rows[i][2] > 6.0) + (next() % 9 == 0)) % 3;
  TreeData d(rows, labels);
  GlobalParameters o = ForestOptions();
  for (const int trees : {1, 8, 13}) {
    SCOPED_TRACE(trees);
    o.random_forest_trees = trees;
    MemberRandomState member;
    SeedMemberRandomState(&member, 5u + trees);
    MemberRandomScope scope(&member);
    rf_node **forest = TrainRandomForest(&o, d.data(), nullptr, d.n(), d.labels.data(),
                                         d.features(), nullptr, nullptr);
    ASSERT_NE(forest, nullptr);
    for (int i = 0; i < n_rows; i++) {
      int votes[2][3];
      int cls[2];
      for (int road = 0; road < 2; road++) {
        rf_walks_trees_side_by_side = road;
        cls[road] = RandomForestClassify(forest, d.data()[i], nullptr, n_features, nullptr, trees,
                                         3, votes[road]);
      }
      rf_walks_trees_side_by_side = 1;
      EXPECT_EQ(cls[0], cls[1]);
      for (int c = 0; c < 3; c++) EXPECT_EQ(votes[0][c], votes[1][c]);
    }
    release_forest(forest, trees);
  }
}

// Rows answered together (rf_classifies_rows_together) get each row's class and
// score, to the bit, of its own call: dense and sparse rows, masked or not, rows
// with NaN values, enough features that the rows go in several blocks, the last
// of fewer rows than a walk's lanes; with the switch off, none is answered.
TEST(SmallRandomForest, RowsTogetherAnswerAsEachRowAlone) {
  Draws next{97u};
  const int n_rows = 150, n_features = 1500;
  std::vector<std::vector<double>> rows(n_rows, std::vector<double>(n_features, 0.0));
  std::vector<int> labels(n_rows);
  for (int i = 0; i < n_rows; i++) {
    for (int k = 0; k < 40; k++)
      rows[i][next() % n_features] =
          next() % 30 == 0 ? NAN : static_cast<double>(next() % 500) * 0.01;
    rows[i][3] = static_cast<double>(next() % 100) * 0.1;
    labels[i] = (rows[i][3] > 4.0) != (next() % 6 == 0);
  }
  TreeData d(rows, labels);
  std::vector<int> mask(n_features, 1);
  for (int f = 0; f < n_features; f += 7) mask[f] = 0;
  GlobalParameters o = ForestOptions();
  o.random_forest_trees = 11;
  for (const bool sparse : {false, true})
    for (const bool masked : {false, true}) {
      SCOPED_TRACE(sparse * 2 + masked);
      double **x = sparse ? d.sparse_pointers.data() : d.data();
      int **index = sparse ? d.index_pointers.data() : nullptr;
      const int *features = masked ? mask.data() : nullptr;
      MemberRandomState member;
      SeedMemberRandomState(&member, 7u);
      MemberRandomScope scope(&member);
      rf_node **forest =
          TrainRandomForest(&o, x, features, n_rows, labels.data(), n_features, nullptr, index);
      ASSERT_NE(forest, nullptr);
      std::vector<int> alone(n_rows), together(n_rows, -7);
      std::vector<double> alone_score(n_rows), together_score(n_rows, -7.0);
      for (int i = 0; i < n_rows; i++) {
        int votes[2];
        alone[i] = RandomForestClassify(forest, x[i], index ? index[i] : nullptr, n_features,
                                        features, o.random_forest_trees, 2, votes);
        double v[2] = {static_cast<double>(votes[0]), static_cast<double>(votes[1])};
        alone_score[i] = TwoClassScoreOfProbabilities(v);
      }
      rf_classifies_rows_together = 0;
      EXPECT_FALSE(RandomForestTwoClassRows(forest, x, index, n_rows, n_features, features,
                                            o.random_forest_trees, together.data(),
                                            together_score.data()));
      rf_classifies_rows_together = 1;
      EXPECT_EQ(together[0], -7);
      ASSERT_TRUE(RandomForestTwoClassRows(forest, x, index, n_rows, n_features, features,
                                           o.random_forest_trees, together.data(),
                                           together_score.data()));
      EXPECT_EQ(together, alone);
      EXPECT_EQ(std::memcmp(together_score.data(), alone_score.data(), sizeof(double) * n_rows), 0);
      EXPECT_NE(std::find(alone.begin(), alone.end(), 0), alone.end());
      EXPECT_NE(std::find(alone.begin(), alone.end(), 1), alone.end());
      release_forest(forest, o.random_forest_trees);
    }
}
