#include "core/genetic.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/parameter-file.h"
#include "core/parameters.h"
#include "core/scripted-draws.h"
#include "support/test-support.h"

namespace {

std::vector<int> V(std::initializer_list<int> v) { return std::vector<int>(v); }

}  // namespace

TEST(Crossovers, HuxAlternatesDifferingPositionsWithoutDrawing) {
  struct Case {
    const char *name;
    std::vector<int> p1, p2, c1, c2;
  };
  const Case cases[] = {
      // Differing at 0, 2, 4: straight, exchanged, straight.
      {"differing at 0 2 4", V({0, 1, 1, 0, 1}), V({1, 1, 0, 0, 0}), V({0, 1, 0, 0, 1}),
       V({1, 1, 1, 0, 0})},
      {"equal parents give copies", V({1, 0, 3, 1}), V({1, 0, 3, 1}), V({1, 0, 3, 1}),
       V({1, 0, 3, 1})},
      {"counts are genes too", V({2, 0, 0}), V({0, 1, 3}), V({2, 1, 0}), V({0, 0, 3})},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedDraws draws({});
    const int n = static_cast<int>(c.p1.size());
    std::vector<int> c1(n), c2(n);
    HuxCrossover(c.p1.data(), c.p2.data(), c1.data(), c2.data(), n);
    EXPECT_EQ(c1, c.c1);
    EXPECT_EQ(c2, c.c2);
    EXPECT_EQ(draws.used(), 0u);
  }
}

TEST(Crossovers, BiasedHuxDrawsOnlyForChildrenReceivingZero) {
  // Parents 0 1 1 0 1 and 1 1 0 0 0, p = 0.5. Position 0 (straight): child 1 would get
  // 0, draws 0.3 < 0.5 and takes 1; child 2 gets 1. Position 2 (exchanged): child 1
  // would get 0, draws 0.7 and keeps it; child 2 gets 1. Position 4 (straight): child 2
  // would get 0, draws 0.1 and takes 1.
  ScriptedDraws draws({0.3, 0.7, 0.1});
  const int p1[] = {0, 1, 1, 0, 1}, p2[] = {1, 1, 0, 0, 0};
  std::vector<int> c1(5), c2(5);
  BiasedHuxCrossover(p1, p2, c1.data(), c2.data(), 5, 0.5);
  EXPECT_EQ(c1, V({1, 1, 0, 0, 1}));
  EXPECT_EQ(c2, V({1, 1, 1, 0, 1}));
  EXPECT_EQ(draws.used(), 3u);
}

TEST(Crossovers, UniformAndTwoPoint) {
  const int p1[] = {1, 2, 3, 4, 5}, p2[] = {6, 7, 8, 9, 10};
  std::vector<int> c1(5), c2(5);
  {
    // One draw per gene: below 0.5 straight.
    ScriptedDraws draws({0.2, 0.8, 0.4, 0.55, 0.0});
    UniformCrossover(p1, p2, c1.data(), c2.data(), 5);
    EXPECT_EQ(c1, V({1, 7, 3, 9, 5}));
    EXPECT_EQ(c2, V({6, 2, 8, 4, 10}));
    EXPECT_EQ(draws.used(), 5u);
  }
  struct Case {
    const char *name;
    double u1, u2;
    std::vector<int> c1, c2;
  };
  const Case cases[] = {
      // c1 = (int)(0.25 * 5) = 1, c2 = (int)(1 + 0.6 * 4) = 3: genes 1 and 2 exchanged.
      {"c1 1 c2 3", 0.25, 0.6, V({1, 7, 8, 4, 5}), V({6, 2, 3, 9, 10})},
      {"c1 = c2 = 0 copies", 0.0, 0.0, V({1, 2, 3, 4, 5}), V({6, 7, 8, 9, 10})},
      // c1 = 4, c2 = (int)(4 + 0.999999) = 4: the last gene is never exchanged.
      {"largest draws", 0.999999, 0.999999, V({1, 2, 3, 4, 5}), V({6, 7, 8, 9, 10})},
      // c1 = 0, c2 = (int)(0.999999 * 5) = 4: all but the last gene exchanged.
      {"widest span", 0.0, 0.999999, V({6, 7, 8, 9, 5}), V({1, 2, 3, 4, 10})},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedDraws draws({c.u1, c.u2});
    TwoPointCrossover(c1.data(), c2.data(), p1, p2, 5);  // children first
    EXPECT_EQ(c1, c.c1);
    EXPECT_EQ(c2, c.c2);
    EXPECT_EQ(draws.used(), 2u);
  }
}

TEST(Crossovers, BlxAlpha) {
  struct Case {
    const char *name;
    int p1, p2, low, high;
    double u1, u2;
    int c1, c2;
  };
  const Case cases[] = {
      // m = 2, d = 4: 2 - 2 + 8u: u = 0.3 gives 2.4 -> 2, u = 0.9 gives 7.2 -> 7.
      {"interval [0, 8]", 6, 2, 0, 10, 0.3, 0.9, 2, 7},
      // 0.8 is at most low 1; 7.6 is at least high 7.
      {"clamped to the bounds", 2, 6, 1, 7, 0.1, 0.95, 1, 7},
      {"equal parents", 4, 4, 0, 10, 0.2, 0.7, 4, 4},
      {"equal parents below low", 4, 4, 5, 10, 0.2, 0.7, 5, 5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedDraws draws({c.u1, c.u2});
    int c1, c2;
    BLXAlphaCrossover(&c1, &c2, &c.p1, &c.p2, 1, c.low, c.high);
    EXPECT_EQ(c1, c.c1);
    EXPECT_EQ(c2, c.c2);
    EXPECT_EQ(draws.used(), 2u);
  }
  const int a[] = {1, 0, 1, 1}, b[] = {1, 1, 0, 1};
  EXPECT_EQ(HammingDistance(a, b, 4), 2);
  EXPECT_EQ(HammingDistance(a, a, 4), 0);
}

TEST(Mutations, NonUniform) {
  struct Case {
    const char *name;
    int gene, t, T;
    double p;
    std::vector<double> draws;
    int expected;
  };
  const Case cases[] = {
      {"p 0 draws one number and changes nothing", 4, 0, 10, 0.0, {0.1}, 4},
      // Up: 4 + (10 - 4)(1 - 0.4^1) = 7.6 -> 7.
      {"up at t 0", 4, 0, 10, 1.0, {0.2, 0.3, 0.4}, 7},
      // Down: 4 - (4 - 0)(1 - 0.4) = 1.6 -> 1.
      {"down at t 0", 4, 0, 10, 1.0, {0.2, 0.7, 0.4}, 1},
      // t = T: r^0 = 1, the step is 0, but three numbers are drawn.
      {"t = T", 4, 10, 10, 1.0, {0.2, 0.3, 0.01}, 4},
      // r = 0 moves the whole way: 4 + 6 = 10, the upper bound.
      {"up to high", 4, 0, 10, 1.0, {0.2, 0.3, 0.0}, 10},
      // 4 + 6 (1 - 0.5^(0.5^5)) = 4.1286 -> 4.
      {"small step truncated", 4, 5, 10, 1.0, {0.2, 0.3, 0.5}, 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedDraws draws(c.draws);
    int gene = c.gene;
    NonUniformMutation(&gene, 1, c.t, c.T, 0, 10, c.p);
    EXPECT_EQ(draws.used(), c.draws.size());
    EXPECT_EQ(gene, c.expected);
  }
  ScriptedDraws draws({0.25});
  EXPECT_NEAR(DeltaNUM(0, 10, 6.0), 4.5, 1e-8);  // 6 (1 - 0.25)
}

TEST(Mutations, NonUniformReal) {
  struct Case {
    const char *name;
    double gene;
    int t, T;
    double p;
    std::vector<double> draws;
    double expected;
  };
  const Case cases[] = {
      {"p 0 draws one number and changes nothing", 0.4, 0, 10, 0.0, {0.1}, 0.4},
      // Up: 0.4 + (1 - 0.4)(1 - 0.25^1) = 0.85, not truncated.
      {"up at t 0", 0.4, 0, 10, 1.0, {0.2, 0.3, 0.25}, 0.85},
      // Down: 0.4 - (0.4 - 0)(1 - 0.25) = 0.1.
      {"down at t 0", 0.4, 0, 10, 1.0, {0.2, 0.7, 0.25}, 0.1},
      // t = T: the step is 0, the gene stays.
      {"t = T", 0.4, 10, 10, 1.0, {0.2, 0.3, 0.01}, 0.4},
      // 0.4 + 0.6 (1 - 0.5^(0.5^5)) = 0.412857.
      {"small step at t = T/2", 0.4, 5, 10, 1.0, {0.2, 0.3, 0.5}, 0.4128568},
      // A gene outside the bounds comes back inside after its (zero) step.
      {"clamped to high", 1.7, 10, 10, 1.0, {0.2, 0.3, 0.5}, 1.0},
      {"clamped to low", -0.5, 10, 10, 1.0, {0.2, 0.7, 0.5}, 0.0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedDraws draws(c.draws);
    double gene = c.gene;
    NonUniformMutationReal(&gene, 1, c.t, c.T, c.p, 0.0, 1.0);
    EXPECT_EQ(draws.used(), c.draws.size());
    EXPECT_NEAR(gene, c.expected, 1e-6);
  }
  ScriptedDraws none({});
  NonUniformMutationReal(nullptr, 0, 0, 10, 1.0, 0.0, 1.0);
  EXPECT_EQ(none.used(), 0u);
}

TEST(Crossovers, BlxAlphaReal) {
  struct Case {
    const char *name;
    double p1, p2, u1, u2, c1, c2;
  };
  const Case cases[] = {
      // m = 0.2, d = 0.4: 0.2 - 0.2 + 0.8 u: u = 0.3 gives 0.24, u = 0.9 gives 0.72.
      {"interval [0, 0.8]", 0.6, 0.2, 0.3, 0.9, 0.24, 0.72},
      // Parents at the bounds: [-0.5, 1.5], u = 0.2 gives -0.1 -> 0, u = 0.8 1.1 -> 1.
      {"parents at the bounds", 0.0, 1.0, 0.2, 0.8, 0.0, 1.0},
      {"equal parents", 0.35, 0.35, 0.2, 0.7, 0.35, 0.35},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedDraws draws({c.u1, c.u2});
    double c1, c2;
    BLXAlphaCrossoverReal(&c1, &c2, &c.p1, &c.p2, 1, 0.0, 1.0);
    EXPECT_NEAR(c1, c.c1, 1e-8);
    EXPECT_NEAR(c2, c.c2, 1e-8);
    EXPECT_EQ(draws.used(), 2u);
  }
  // Gene by gene: child 1 then child 2 of gene 0, then of gene 1.
  ScriptedDraws draws({0.5, 0.0, 1.0, 0.25});
  const double a[] = {0.2, 0.5}, b[] = {0.4, 0.9};
  double c1[2], c2[2];
  BLXAlphaCrossoverReal(c1, c2, a, b, 2, 0.0, 1.0);
  EXPECT_NEAR(c1[0], 0.3, 1e-8);   // 0.1 + 0.4 x 0.5
  EXPECT_NEAR(c2[0], 0.1, 1e-8);   // 0.1 + 0
  EXPECT_NEAR(c1[1], 1.0, 1e-8);   // 0.3 + 0.8 = 1.1, clamped
  EXPECT_NEAR(c2[1], 0.5, 1e-8);   // 0.3 + 0.8 x 0.25
}

TEST(Mutations, RandomMutationOfSelections) {
  const MultiSelectionOptions plain = {false, false, 5};
  {
    // Genes 0 1 0 1, p 0.5: draws 0.1 (0 -> 1), 0.9 (kept), 0.2 (0 -> 1), 0.3 (1 -> 0).
    ScriptedDraws draws({0.1, 0.9, 0.2, 0.3});
    int genes[] = {0, 1, 0, 1};
    EXPECT_TRUE(RandomMutation(plain, genes, 4, nullptr, 0, false, 0.5, 0, 0, 0, 1));
    EXPECT_EQ(V({genes[0], genes[1], genes[2], genes[3]}), V({1, 1, 1, 0}));
    EXPECT_EQ(draws.used(), 4u);
  }
  {
    ScriptedDraws draws({0.9, 0.8});
    int genes[] = {0, 1};
    EXPECT_FALSE(RandomMutation(plain, genes, 2, nullptr, 0, false, 0.5, 0, 0, 0, 1));
    EXPECT_EQ(V({genes[0], genes[1]}), V({0, 1}));
  }
  {
    // Multi-selection with "k-NN k" 5: counts (int)(1 + u 3), from 1 to 3.
    const MultiSelectionOptions multi = {true, false, 5};
    ScriptedDraws draws({0.1, 0.999, 0.1, 0.0, 0.1});
    int genes[] = {0, 0, 2};
    EXPECT_TRUE(RandomMutation(multi, genes, 3, nullptr, 0, false, 0.5, 0, 0, 0, 1));
    EXPECT_EQ(V({genes[0], genes[1], genes[2]}), V({3, 1, 0}));
    EXPECT_EQ(draws.used(), 5u);
  }
  {
    // Only the minority class (1) multi-selects: gene 0 (class 0) becomes 1 without a
    // further draw, gene 1 (class 1) draws its count 1 + 0.5 * 3 = 2.5 -> 2.
    const MultiSelectionOptions minority = {true, true, 5};
    ScriptedDraws draws({0.1, 0.1, 0.5});
    int genes[] = {0, 0};
    const int classes[] = {0, 1};
    RandomMutation(minority, genes, 2, classes, 1, false, 0.5, 0, 0, 0, 1);
    EXPECT_EQ(V({genes[0], genes[1]}), V({1, 2}));
    EXPECT_EQ(draws.used(), 3u);
  }
  {
    // Extended: with p 0 nothing changes, one draw per selection gene and one per
    // following gene, and the result is still true.
    ScriptedDraws draws({0.5, 0.5, 0.5, 0.5});
    int genes[] = {1, 0, 7, 3};
    EXPECT_TRUE(RandomMutation(plain, genes, 2, nullptr, 0, true, 0.0, 1, 9, 0, 10));
    EXPECT_EQ(V({genes[0], genes[1], genes[2], genes[3]}), V({1, 0, 7, 3}));
    EXPECT_EQ(draws.used(), 4u);
  }
}

TEST(Mutations, RnnMutationEndsTheRun) {
  ChildResult r = RunInChild([] { RNNMutation(); });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output,
            "Not yet implemented: This function must be updated to account for the new "
            "definition of NearestNeighbourCache\n");
}

TEST(Selection, OrderedSchemes) {
  const double fitness[] = {0.5, 0.9, 0.9};
  EXPECT_EQ(OrderedSelection(fitness, 0, 3), 1);
  EXPECT_EQ(OrderedSelection(fitness, 1, 3), 2);  // stable: the second 0.9
  EXPECT_EQ(OrderedSelection(fitness, 2, 3), 0);
  EXPECT_EQ(OrderedSelection(fitness, 0, 1), 0);
  int best[2];
  NBestOrderedSelection(fitness, 3, 2, best);
  EXPECT_EQ(V({best[0], best[1]}), V({1, 2}));

  const double values[] = {0.5, 0.2, 0.5, 0.1};
  int order[4];
  OrderedList(values, order, 4, false);
  EXPECT_EQ(V({order[0], order[1], order[2], order[3]}), V({3, 1, 0, 2}));
  OrderedList(values, order, 4, true);
  EXPECT_EQ(V({order[0], order[1], order[2], order[3]}), V({0, 2, 1, 3}));
}

TEST(Selection, Tournaments) {
  const double fitness[] = {0.1, 0.9, 0.9, 0.3};
  {
    // Drawn 2 (0.6 * 4), 1 (0.3 * 4), 3: the first drawn of the two 0.9 wins.
    ScriptedDraws draws({0.6, 0.3, 0.9});
    EXPECT_EQ(TournamentSelection(fitness, 3, 4), 2);
    EXPECT_EQ(draws.used(), 3u);
  }
  {
    // i = 1, j = 2, equal fitness: the second drawn index.
    ScriptedDraws draws({0.3, 0.6});
    EXPECT_EQ(BinaryTournament(fitness, 4), 2);
  }
  {
    ScriptedDraws draws({0.3, 0.1});  // i = 1 (0.9) beats j = 0 (0.1)
    EXPECT_EQ(BinaryTournament(fitness, 4), 1);
  }
}

TEST(Selection, SameSeedSameDraws) {
  // With srandom(1), a 5-gene uniform crossover takes exactly 5 draws: the next
  // random() is glibc's sixth value after srandom(1), 424238335.
  const int p1[] = {0, 1, 0, 1, 0}, p2[] = {1, 0, 1, 0, 1};
  int a1[5], a2[5], b1[5], b2[5];
  srandom(1);
  UniformCrossover(p1, p2, a1, a2, 5);
  EXPECT_EQ(random(), 424238335);
  srandom(1);
  UniformCrossover(p1, p2, b1, b2, 5);
  for (int i = 0; i < 5; i++) EXPECT_EQ(a1[i], b1[i]);
  // u = 0.840, 0.394, 0.783, 0.798, 0.912: straight only at gene 1.
  EXPECT_EQ(V({a1[0], a1[1], a1[2], a1[3], a1[4]}), V({1, 1, 1, 0, 1}));
}

TEST(StopCriterion, LimitsAndMessages) {
  struct Case {
    const char *name;
    int64_t time_limit;
    int maximum_evaluations;
    int64_t elapsed;
    int generation;
    double evaluations;
    bool expected;
    const char *line;
  };
  const Case cases[] = {
      {"at the time limit", 60, 0, 60, 4, 0, false, ""},
      {"past the time limit", 60, 0, 61, 4, 0, true, "Reached time limit at generation: 5\n"},
      {"at the evaluation limit", 0, 100, 500, 0, 100, false, ""},
      {"past the evaluation limit", 0, 100, 500, 0, 101, true,
       "Reached evaluations limit at generation: 1\n"},
      {"time checked first", 10, 100, 11, 2, 1000, true, "Reached time limit at generation: 3\n"},
      {"no limits", 0, 0, 1000000, 99, 1e9, false, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FILE *f = tmpfile();
    EXPECT_EQ(StopCriterionMet(c.time_limit, c.maximum_evaluations, f, c.elapsed, c.generation,
                               c.evaluations),
              c.expected);
    rewind(f);
    std::string text;
    for (int ch = fgetc(f); ch != EOF; ch = fgetc(f)) text.push_back(static_cast<char>(ch));
    fclose(f);
    EXPECT_EQ(text, c.line);
  }
}

TEST(OptionRecord, OperatorsReadTheirOptionsFromTheRecord) {
  GlobalParameters params;
  SetDefaultsParameterValues(&params);
  params.output_file = tmpfile();
  params.time_limit = 60;
  params.maximum_evaluations = 0;
  EXPECT_FALSE(StopCriterionMet(&params, 60, 0, 1e9));
  EXPECT_TRUE(StopCriterionMet(&params, 61, 6, 0));
  rewind(params.output_file);
  char line[64] = "";
  ASSERT_NE(fgets(line, sizeof line, params.output_file), nullptr);
  EXPECT_STREQ(line, "Reached time limit at generation: 7\n");
  fclose(params.output_file);

  // Multi-selection with "k-NN k" 5: a zero gene draws its count (int)(1 + 0.9 * 3) = 3.
  params.multi_selection_of_instances = true;
  params.multi_select_only_minority_class = false;
  params.k_nn_k = 5;
  ScriptedDraws draws({0.1, 0.9});
  int gene = 0;
  EXPECT_TRUE(RandomMutation(&params, &gene, 1, nullptr, 0, false, 0.5, 0, 0, 0, 1));
  EXPECT_EQ(gene, 3);
}
