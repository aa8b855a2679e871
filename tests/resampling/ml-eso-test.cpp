// ML-ESO: neighbour lists, the sparse combination, synthetic instances and their
// labels, the variation steps, the removal of unselected instances and the search.
#include "resampling/ml-eso.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/names.h"
#include "core/scripted-draws.h"
#include "resampling/ml-eso-individual.h"
#include "resampling/resampling-common.h"
#include "resampling/resampling-fixtures.h"
#include "single/knn-cache.h"
#include "support/parameters-fixture.h"
#include "support/test-support.h"

namespace {

using Settings = std::initializer_list<std::pair<const char *, const char *>>;

// A dataset grown by the W slot rows the search writes its synthetic instances into.
struct SlotData {
  ResamplingData *d;
  int rows;
  SlotData(ResamplingData *data, int W) : d(data), rows(data->n + W) {
    const int F = d->features;
    ResizeOrExit(&d->data, rows, "test", "data");
    ResizeOrExit(&d->labels, rows, "test", "labels");
    ResizeOrExit(&d->n_labels, rows, "test", "n_labels");
    if (d->index != nullptr) ResizeOrExit(&d->index, rows, "test", "index");
    for (int i = d->n; i < rows; i++) {
      ALLOCATE(d->data[i], F + 1);
      ALLOCATE(d->labels[i], d->L);
      if (d->index != nullptr) ALLOCATE(d->index[i], F + 2);
    }
  }
  ~SlotData() {
    for (int i = d->n; i < rows; i++) {
      FREE(d->data[i]);
      FREE(d->labels[i]);
      if (d->index != nullptr) FREE(d->index[i]);
    }
    delete d;
  }
  std::vector<int> Labels(int i) const { return d->Labels(i); }
};

// Instance 0 at (0, 0) with labels {0, 1}, instance 1 at (2, 4) with {1, 2}: each
// the other's only neighbour (Smote k 1), one slot each.
struct PairShape {
  GlobalParameters params;
  SlotData slots;
  MLESOShape shape;
  MLESOIndividual x;
  double irlbl[4] = {1.0, 0.5, 4.0, 4.0};  // labels 2 and 3 lie above MeanIR 2
  PairShape(Settings settings, bool sparse,
            std::vector<std::vector<int>> lists = {{0, 1}, {1, 2}})
      : params(MakeParameters(settings)),
        slots(new ResamplingData({{0.0, 0.0}, {2.0, 4.0}}, lists, 4, sparse), 2) {
    params.smote_k = 1;
    params.evosmote_minimum_n = 1;
    params.evosmote_maximum_n = 1;
    ResamplingData &d = *slots.d;
    PrepareMLESOShape(&shape, &params, d.data, d.n, d.index, 2, 4, nullptr);
    AllocateMLESOIndividual(&x, shape);
    x.N[0] = 1;
    x.N[1] = 0;
    x.pairs[0] = x.pairs[1] = 0;
    for (int i = 0; i < 4; i++) x.subset[i] = 1;
    for (long w = 0; w < shape.total_weights; w++) x.weights[w] = 0.5;
    const int bits[] = {1, 0, 1, 0};
    for (int l = 0; l < 4; l++) x.label_bits[l] = bits[l];
  }
  ~PairShape() {
    FreeMLESOIndividual(&x);
    FreeMLESOShape(&shape);
  }
  int Add() {
    ResamplingData &d = *slots.d;
    return AddMLInstances(&params, x, shape, d.data, d.labels, d.n_labels, d.index, 2, 2.0, irlbl);
  }
};

std::vector<int> Row(const int *v, int n) { return std::vector<int>(v, v + n); }

}  // namespace

// Neighbours nearest first; with "ML-ESO leave one out" the instance and its exact
// duplicate go last (equal distances in ascending positions), without it they lead.
TEST(MLESONeighbours, LeaveOneOutSendsDuplicatesLast) {
  struct Case {
    const char *name;
    bool leave_one_out;
    int k;
    std::vector<int> expected;
  };
  const Case cases[] = {
      {"leave one out", true, 3, {2, 3, 4}},
      {"duplicates fill the end", true, 4, {2, 3, 4, 0}},
      {"without leave one out", false, 3, {0, 1, 2}},
      {"k above n", true, 6, {2, 3, 4, 0, 1, -1}},
  };
  for (bool sparse : {false, true}) {
    ResamplingData d({{0.0}, {0.0}, {1.0}, {3.0}, {6.0}}, {{0}, {0}, {0}, {1}, {1}}, 2, sparse);
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.name) + (sparse ? " sparse" : " dense"));
      GlobalParameters params = MakeParameters();
      params.ml_eso_leave_one_out = c.leave_one_out;
      std::vector<int> out(c.k);
      GetkNeighborsLOOForML(&params, 0, d.data, d.n, d.index, 1, c.k, out.data(), nullptr);
      EXPECT_EQ(out, c.expected);
    }
  }
}

// seed {1: 2, 3: 4}, neighbour {2: 1, 3: 6, 5: -3}, d = 0.5: a feature of the seed
// alone shrinks towards 0, one of the neighbour alone grows from 0, a common one
// moves along the segment; values of magnitude 1e-6 or less are left out.
TEST(MLESOSyntheticInstances, SparseCombination) {
  const double seed[] = {0.0, 2.0, 4.0};
  const int seed_index[] = {2, 1, 3, -1};
  const double neighbour[] = {0.0, 1.0, 6.0, -3.0};
  const int neighbour_index[] = {3, 2, 3, 5, -1};
  const double per_feature[] = {0.5, 1.0, 0.25, 0.9, 0.4};
  const int features_of[] = {4, 1, 2, 3, 5};
  const double compact[] = {0.5, 1.0, 0.25, 0.4};
  const double one[] = {1.0};
  struct Case {
    const char *name;
    const double *weights;
    const int *weight_features;
    bool one_weight;
    double d;
    std::vector<int> index;
    std::vector<double> values;
  };
  const Case cases[] = {
      // 2 - 0.25 x 2, 0.5 x 1, 4 + 0.125 x 2, 0.2 x -3.
      {"weight per feature", per_feature, nullptr, false, 0.5, {4, 1, 2, 3, 5, -1},
       {1.5, 0.5, 4.25, -0.6}},
      {"weights of the listed features", compact, features_of, false, 0.5, {4, 1, 2, 3, 5, -1},
       {1.5, 0.5, 4.25, -0.6}},
      {"one weight", one, nullptr, true, 0.5, {4, 1, 2, 3, 5, -1}, {1.0, 0.5, 5.0, -1.5}},
      // w d = 1: the seed's feature 1 falls to 0 and is left out.
      {"a seed feature cancelled", one, nullptr, true, 1.0, {3, 2, 3, 5, -1}, {1.0, 6.0, -3.0}},
      // d = 0: the seed itself.
      {"d 0", one, nullptr, true, 0.0, {2, 1, 3, -1}, {2.0, 4.0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    double values[7];
    int index[8];
    CombineSparseVector(values, index, c.weights, c.weight_features, 5, seed, seed_index, c.d,
                        neighbour, neighbour_index, c.one_weight, false);
    EXPECT_EQ(Row(index, index[0] + 2), c.index);
    for (int p = 1; p <= index[0] && p <= static_cast<int>(c.values.size()); p++) {
      EXPECT_NEAR(values[p], c.values[p - 1], 1e-12) << p;
    }
  }
  // Random weights: one draw per feature present in either row, in feature order.
  ScriptedDraws draws({0.5, 1.0, 0.25, 0.4});
  double values[7];
  int index[8];
  CombineSparseVector(values, index, one, nullptr, 5, seed, seed_index, 0.5, neighbour,
                      neighbour_index, true, true);
  EXPECT_EQ(draws.used(), 4u);
  EXPECT_NEAR(values[1], 1.5, 1e-9);
  EXPECT_NEAR(values[4], -0.6, 1e-9);
}

// One synthetic instance of seed {0, 1} and neighbour {1, 2} with label bits
// {1, 0, 1, 0} under each rule; labels 2 and 3 are minority labels. Its values lie
// halfway (weights 0.5): (1, 2), the same dense and sparse.
TEST(MLESOSyntheticInstances, LabelPropagationRules) {
  struct Case {
    const char *rule;
    std::vector<int> labels;
  };
  const Case cases[] = {
      {"Evolutionary", {1, 2}},  // bit 1: the neighbour's label, bit 0: the seed's
      {"And", {1}},
      {"Or", {0, 1, 2}},
      {"Copy", {0, 1}},
      {"Minority", {1, 2}},      // both, or one of them and a minority label
      {"MinorityOr", {2}},
      {"CompEvol", {0, 2}},      // the bits alone
  };
  for (bool sparse : {false, true}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.rule) + (sparse ? " sparse" : " dense"));
      PairShape pair({{"ML-ESO label propagation", c.rule}}, sparse);
      ASSERT_EQ(pair.Add(), 1);
      EXPECT_EQ(pair.slots.Labels(2), c.labels);
      ResamplingData &d = *pair.slots.d;
      EXPECT_NEAR(d.Value(2, 0), 1.0, 1e-12);
      EXPECT_NEAR(d.Value(2, 1), 2.0, 1e-12);
    }
  }
}

// Slots that create nothing, weights summing below 1e-4, the empty rule result and
// "ML-ESO do not copy unselected instances".
TEST(MLESOSyntheticInstances, CopiesSkipsAndFallbacks) {
  {
    PairShape pair({{"ML-ESO label propagation", "CompEvol"}}, false);
    for (long w = 0; w < pair.shape.total_weights; w++) pair.x.weights[w] = 0.0;
    ASSERT_EQ(pair.Add(), 1);
    // A copy of the seed, values and labels, whatever the rule.
    EXPECT_EQ(pair.slots.Labels(2), (std::vector<int>{0, 1}));
    EXPECT_NEAR(pair.slots.d->Value(2, 1), 0.0, 1e-12);
  }
  {
    PairShape pair({}, false);
    pair.x.pairs[0] = -1;
    EXPECT_EQ(pair.Add(), 0);
    pair.x.pairs[0] = 0;
    pair.x.N[1] = 1;
    pair.x.subset[0] = 0;
    EXPECT_EQ(pair.Add(), 2);
    pair.params.ml_eso_do_not_copy_unselected_instances = true;
    // Instance 0 is not kept: only instance 1 seeds, at the first synthetic position.
    EXPECT_EQ(pair.Add(), 1);
    EXPECT_NEAR(pair.slots.d->Value(2, 0), 1.0, 1e-12);
  }
  {
    // "And" of disjoint lists gives nothing: one label drawn, (int)(0.6 x 4) = 2.
    PairShape pair({{"ML-ESO label propagation", "And"}}, false, {{0}, {3}});
    ScriptedDraws draws({0.6});
    ASSERT_EQ(pair.Add(), 1);
    EXPECT_EQ(pair.slots.Labels(2), (std::vector<int>{2}));
    EXPECT_EQ(draws.used(), 1u);
  }
}

// Flags {1, 0, 1, 0}: position 1 takes the last instance (3, removed too), then
// instance 2; two remain, in the order 0, 2.
TEST(MLESOSearch, RemoveUnselectedMovesTheLastIntoEachGap) {
  ResamplingData *d = new ResamplingData({{0.0}, {1.0}, {2.0}, {3.0}}, {{0}, {1}, {2}, {3}}, 4);
  int flags[] = {1, 0, 1, 0};
  EXPECT_EQ(RemoveUnselectedMLInstances(&d->data, &d->n, &d->labels, &d->n_labels, nullptr, flags),
            2);
  ASSERT_EQ(d->n, 2);
  EXPECT_EQ(d->Labels(0), std::vector<int>{0});
  EXPECT_EQ(d->Labels(1), std::vector<int>{2});
  delete d;
}

// Whole slots change hands: at even slots C takes B's, at odd slots A's.
TEST(MLESOVariation, SlotCrossoverAlternates) {
  PairShape pair({}, false);
  MLESOIndividual A = pair.x, B, C, D;
  AllocateMLESOIndividual(&B, pair.shape);
  AllocateMLESOIndividual(&C, pair.shape);
  AllocateMLESOIndividual(&D, pair.shape);
  CopyMLESOIndividual(A, &B, pair.shape);
  A.pairs[0] = 10;
  A.pairs[1] = 11;
  B.pairs[0] = 20;
  B.pairs[1] = 21;
  B.weights[0] = 0.75;
  MLESOCrossover(A, B, &C, &D, pair.shape);
  EXPECT_EQ(Row(C.pairs, 2), (std::vector<int>{20, 11}));
  EXPECT_EQ(Row(D.pairs, 2), (std::vector<int>{10, 21}));
  EXPECT_EQ(C.weights[0], 0.75);
  EXPECT_EQ(D.weights[0], 0.5);
  for (MLESOIndividual *x : {&B, &C, &D}) FreeMLESOIndividual(x);
}

// At most one of the five mutations applies, each test on a fresh draw: with
// "SMOTE undersampling ratio" 0 the second test fails even when its draw passes,
// and the fifth (N, every gene) applies here.
TEST(MLESOVariation, MutationTestsInTurn) {
  PairShape pair({{"Mutation", "0.5"}, {"SMOTE undersampling ratio", "0"}, {"Generations", "10"}},
                 false);
  pair.shape.maxN = 3;  // N within [1, 3]
  pair.x.N[0] = pair.x.N[1] = 1;
  // Tests: 0.9, 0.1 (ratio 0), 0.9, 0.9, 0.1. N gene 0: mutate, up, r = 0: 3; gene 1:
  // mutate, down, r = 0.5: stays 1.
  ScriptedDraws draws({0.9, 0.1, 0.9, 0.9, 0.1, 0.5, 0.2, 0.0, 0.5, 0.7, 0.5});
  EXPECT_TRUE(MLESOMutationStep(&pair.params, &pair.x, pair.shape, 0));
  EXPECT_EQ(draws.used(), 11u);
  EXPECT_EQ(Row(pair.x.N, 2), (std::vector<int>{3, 1}));
  pair.shape.maxN = 1;
  ScriptedDraws none({0.9, 0.9, 0.9, 0.9, 0.9});
  EXPECT_FALSE(MLESOMutationStep(&pair.params, &pair.x, pair.shape, 0));
}

namespace {

// Twenty instances of two features in two groups, three labels (label 2 rare).
ResamplingData *TwentyInstances(bool sparse) {
  std::vector<std::vector<double>> rows;
  std::vector<std::vector<int>> lists;
  for (int i = 0; i < 20; i++) {
    const double g = i < 10 ? 0.0 : 3.0;
    rows.push_back({g + 0.37 * (i % 5), g + 0.21 * (i % 7) + (i % 3 == 0 ? 0.0 : 0.5)});
    std::vector<int> l = {i < 10 ? 0 : 1};
    if (i % 6 == 0) l.push_back(2);
    lists.push_back(l);
  }
  return new ResamplingData(rows, lists, 3, sparse);
}

struct SearchResult {
  int n = 0;
  int generations = 0;
  std::vector<std::vector<double>> values;
  std::vector<std::vector<int>> labels;
  std::string lines;
};

// Runs the search with `settings` and returns the final training set and lines.
SearchResult RunSearch(Settings settings, bool sparse, int threads = 1) {
  std::vector<std::pair<const char *, const char *>> all;
  for (const auto &d : Settings{{"Population size", "4"},
                                {"Generations", "3"},
                                {"EvoSMOTE maximum N", "2"},
                                {"Smote k", "3"},
                                {"ML-kNN k", "3"},
                                {"Evaluation weight EB Hamming loss", "1"}}) {
    bool overridden = false;
    for (const auto &s : settings) overridden = overridden || std::string(s.first) == d.first;
    if (!overridden) all.push_back(d);
  }
  all.insert(all.end(), settings.begin(), settings.end());
  GlobalParameters params = MakeParameters(all);
  params.output_file = tmpfile();
  ResamplingData *d = TwentyInstances(sparse);
  double irlbl[3], mean_ir;
  ComputeLabelImbalance(d->n, d->labels, d->n_labels, 3, irlbl, &mean_ir, nullptr, nullptr);
  SearchResult r;
  int evaluations = 0;
  omp_set_num_threads(threads);
  srandom(7);
  MultiLabelEvolutionarySyntheticOversampling(&params, &d->data, &d->n,
                                              sparse ? &d->index : nullptr, 2, 3, mean_ir,
                                              &d->labels, nullptr, &evaluations, &r.generations,
                                              &d->n_labels, irlbl);
  omp_set_num_threads(omp_get_num_procs());
  r.n = d->n;
  for (int i = 0; i < d->n; i++) {
    r.values.push_back({d->Value(i, 0), d->Value(i, 1)});
    r.labels.push_back(d->Labels(i));
    if (sparse) {
      // Every row stays a SparseRow: ascending features, present values, -1 last.
      const int m = d->index[i][0];
      for (int p = 1; p <= m; p++) {
        EXPECT_GE(d->index[i][p], 1);
        EXPECT_LE(d->index[i][p], 2);
        if (p > 1) {
          EXPECT_GT(d->index[i][p], d->index[i][p - 1]);
        }
        EXPECT_GT(std::fabs(d->data[i][p]), 1e-6);
      }
      EXPECT_EQ(d->index[i][m + 1], -1);
    }
  }
  r.lines = StreamText(params.output_file);
  fclose(params.output_file);
  delete d;
  return r;
}

int LineValue(const std::string &text, const std::string &key) {
  const size_t at = text.find(key);
  return at == std::string::npos ? -1 : atoi(text.c_str() + at + key.size());
}

}  // namespace

// The result lines add up: the final count is n + added - removed; a fixed seed
// gives the same training set with one and with four threads, with and without the
// neighbour cache (which orders each row only as far as ML-kNN reads it), and the
// sparse search leaves SparseRows.
TEST(MLESOSearch, ResultLinesThreadsCacheAndSparseRows) {
  const SearchResult one = RunSearch({}, false, 1);
  EXPECT_EQ(one.generations, 3);
  const int added = LineValue(one.lines, "@ML-ESO added instances: ");
  const int removed = LineValue(one.lines, "@Number of undersampled instances: ");
  ASSERT_GE(added, 0);
  EXPECT_EQ(one.n, 20 + added - removed);
  EXPECT_NE(one.lines.find("@ML-ESO average N: "), std::string::npos);
  const SearchResult four = RunSearch({}, false, 4);
  EXPECT_EQ(four.values, one.values);
  EXPECT_EQ(four.labels, one.labels);
  const SearchResult uncached = RunSearch({{"Use neighbors cache", "false"}}, false, 4);
  EXPECT_EQ(uncached.values, one.values);
  EXPECT_EQ(uncached.labels, one.labels);
  const SearchResult sparse = RunSearch({}, true, 4);
  EXPECT_EQ(sparse.n, 20 + LineValue(sparse.lines, "@ML-ESO added instances: ") -
                          LineValue(sparse.lines, "@Number of undersampled instances: "));
}

// Generations 0: the best initial individual is applied; another scheme than CHCGA
// is refused only when a generation starts.
TEST(MLESOSearch, NoGenerationAndSchemeRefusal) {
  const SearchResult none = RunSearch({{"Generations", "0"}, {"Evolutionary scheme", "SSGA"}},
                                      false);
  EXPECT_EQ(none.generations, 0);
  EXPECT_NE(none.lines.find("@ML-ESO reduction: "), std::string::npos);
  // "Maximum evaluations" is tested after a whole generation: 4 initial and 4 new.
  const SearchResult limited = RunSearch({{"Maximum evaluations", "5"}}, false);
  EXPECT_EQ(limited.generations, 0);
  EXPECT_NE(limited.lines.find("Reached limit at generation 1 and 8 evaluations\n"
                               "@Actual number of evaluations: 8\n"),
            std::string::npos)
      << limited.lines;
  // Without a fitness term no generation runs: one random individual is applied.
  const SearchResult constant = RunSearch({{"Evaluation weight EB Hamming loss", "0"}}, false);
  EXPECT_EQ(constant.generations, 0);
  EXPECT_EQ(constant.n, 20 + LineValue(constant.lines, "@ML-ESO added instances: ") -
                            LineValue(constant.lines, "@Number of undersampled instances: "));
  const ChildResult r = RunInChild([] { RunSearch({{"Evolutionary scheme", "SSGA"}}, false); });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("Evolutionary scheme for Evolutionary SMOTE"), std::string::npos);
}

// A cache beyond half the machine's memory is not built.
TEST(MLESOSearch, CacheGuard) {
  EXPECT_TRUE(NeighborsCacheFits(1e6));
  EXPECT_FALSE(NeighborsCacheFits(1e15));
}

// A single instance has no neighbour: no slot creates anything and the search still
// ends with a training set (the instance itself when its flag keeps it, else kept
// anyway since a set of nothing cannot be trained on).
TEST(MLESOSearch, SingleInstance) {
  GlobalParameters params = MakeParameters({{"Population size", "2"},
                                            {"Generations", "2"},
                                            {"Evaluation weight EB Hamming loss", "1"}});
  params.output_file = tmpfile();
  ResamplingData *d = new ResamplingData({{0.5, 1.0}}, {{0}}, 2);
  double irlbl[2] = {1.0, 1.0};
  int evaluations = 0, generations = 0;
  srandom(3);
  MultiLabelEvolutionarySyntheticOversampling(&params, &d->data, &d->n, nullptr, 2, 2, 1.0,
                                              &d->labels, nullptr, &evaluations, &generations,
                                              &d->n_labels, irlbl);
  EXPECT_EQ(d->n, 1);
  EXPECT_EQ(generations, 2);
  const std::string lines = StreamText(params.output_file);
  EXPECT_NE(lines.find("@ML-ESO added instances: 0\n"), std::string::npos) << lines;
  fclose(params.output_file);
  delete d;
}
