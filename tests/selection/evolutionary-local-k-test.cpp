// The evolutionary local k: its operators, the agreement of the partial
// evaluations with full ones, and short searches with every scheme.
#include "selection/evolutionary-local-k.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/parameters.h"
#include "selection/neighbour-rows.h"
#include "support/parameters-fixture.h"
#include "support/test-support.h"

namespace {

// Two groups on a line with two noisy instances, and their neighbour rows.
struct Groups {
  // Owns the coordinates. The pointers in rows refer to these inner vectors, so values must stay
  // unchanged for as long as rows or the cache is used.
  std::vector<std::vector<double>> values;
  std::vector<double *> rows;
  // Seven instances of each class, in the order of the coordinates in the constructor. Instance 10
  // (1.2) is of class 1 inside the class 0 group and instance 11 (10.2) the reverse; the last two,
  // at 3 and 9, lie at the inner edges of their own groups.
  std::vector<int> labels{0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 0, 0, 1};
  NeighbourRows cache;
  int n;
  // The order matters: first all the values, then the pointers to them, then n, and last the
  // neighbour rows, which are built from both.
  Groups() {
    const double x[] = {0, 0.5, 1, 1.5, 2, 10, 10.5, 11, 11.5, 12, 1.2, 10.2, 3, 9};
    for (double v : x) values.push_back({v});
    for (auto &v : values) rows.push_back(v.data());
    n = static_cast<int>(rows.size());
    cache.Build(n, rows.data(), nullptr, rows.data(), n, 1, nullptr, nullptr, n, false);
  }
};

// The first genes, 3 and 7, are 4 apart. The accepted range of 1 to 9 is that interval widened by
// half its length, 2, on each side, and the limits 0 and 100 are too wide to cut it. The second
// genes are equal, so both children must inherit 5 exactly.
TEST(LocalKOperators, CrossoverAndDistance) {
  srandom(4);
  GlobalParameters p = MakeParameters({{"Minimum local k", "0"}, {"Maximum local k", "100"}});
  const int a[] = {3, 5}, b[] = {7, 5};
  int c1[2], c2[2];
  // The children are drawn at random, so the bounds are checked over many draws.
  for (int t = 0; t < 200; t++) {
    Crossover(&p, c1, c2, a, b, 2);
    EXPECT_GE(std::min(c1[0], c2[0]), 1);
    EXPECT_LE(std::max(c1[0], c2[0]), 9);
    EXPECT_EQ(c1[1], 5);
    EXPECT_EQ(c2[1], 5);
  }
  EXPECT_EQ(PseudoHammingDistance(a, a, 2), 0);
  // Both genes differ from those of a, each by 1, which gives 2.
  const int c[] = {4, 6};
  EXPECT_EQ(PseudoHammingDistance(a, c, 2), 2);
}

// After one gene changes, a partial evaluation updates the previous scores instead of computing
// them anew. Each result is compared with a full evaluation of the same individual, for the two
// estimation methods listed.
TEST(PartialLocalKEvaluation, AgreesWithAFullEvaluationAfterEachChange) {
  for (const char *method : {"k-FOLDCV", "Artificial Data"}) {
    SCOPED_TRACE(method);
    srandom(6);
    Groups g;
    GlobalParameters p = MakeParameters({{"Local k error estimation method", method},
                                         {"Local k alpha margin", "0.5"},
                                         {"Folds for training error estimation", "3"},
                                         {"Artificial data copies per instance", "2"},
                                         {"Artificial data number of neighbors", "2"}});
    p.electors = 10;  // the default: no approach is in use
    std::vector<int> individual(g.n, 3);
    // One gene is 0 while the others are 3; the last check of this test comes back to it.
    individual[4] = 0;
    double acc = 0, reg = 0, margin = 0;
    int counter = 0;
    // The scores and the counter are captured by reference, so each call starts from what the last
    // one left there. The arguments are the gene's old value and its index; -1 for both asks for a
    // full evaluation.
    auto run = [&](int previous, int gene) {
      return PartialEvaluationOfLocalKIndividual(
          &p, individual.data(), g.rows.data(), g.n, g.labels.data(), nullptr, 1,
          g.cache.order_rows(), 1, 2, &acc, &reg, g.cache.distance_rows(), &margin, previous,
          gene, &counter, nullptr, nullptr);
    };
    // Fills the scores that the partial updates below start from.
    run(-1, -1);
    // Pairs of gene index and new k, all starting from 3: genes 2 and 11 go down and gene 7 goes
    // up. The changes accumulate, so the last comparison has all three in place.
    for (const auto &change : {std::make_pair(2, 1), std::make_pair(7, 5), std::make_pair(11, 2)}) {
      // Must be read before the gene is overwritten, because the update needs the old k to take
      // back its contribution.
      const int previous = individual[change.first];
      individual[change.first] = change.second;
      const double partial = run(previous, change.first);
      const double partial_acc = acc, partial_margin = margin;
      // Separate variables keep the full evaluation from overwriting the partial results it is
      // compared with.
      double acc_full = 0, reg_full = 0, margin_full = 0;
      int full_counter = 0;
      const double full = PartialEvaluationOfLocalKIndividual(
          &p, individual.data(), g.rows.data(), g.n, g.labels.data(), nullptr, 1,
          g.cache.order_rows(), 1, 2, &acc_full, &reg_full, g.cache.distance_rows(), &margin_full,
          -1, -1, &full_counter, nullptr, nullptr);
      // A tolerance is needed because the two ways add the same terms in a different order.
      EXPECT_NEAR(partial, full, 1e-12);
      EXPECT_NEAR(partial_acc, acc_full, 1e-12);
      EXPECT_NEAR(partial_margin, margin_full, 1e-12);
      // The next update starts from the full values, so rounding differences do not build up from
      // one change to the next.
      acc = acc_full;
      margin = margin_full;
    }
    // A gene that is nobody's nearest selected instance changes nothing (every
    // training instance lends its k to the artificial instances nearest to it).
    if (std::string(method) != "k-FOLDCV") continue;
    // Cleared so that the check below sees only the work of this one call.
    counter = 0;
    const double before = acc;
    individual[4] = 0;
    run(0, 4);
    EXPECT_EQ(counter, 0);
    // Exact equality, since a call that re-evaluates nothing must leave the score untouched.
    EXPECT_EQ(acc, before);
  }
}

// Each row sets one option that the partial evaluation does not support and expects its message.
// The individual itself is valid, and the call runs in a child because a refusal ends the process.
TEST(PartialLocalKEvaluation, Refusals) {
  const struct {
    const char *key, *value;
    const char *output;
  } cases[] = {
      {"External partitioning approach", "true",
       "Not yet implemented: This functions is not adapted to stratified/democratic approaches\n"},
      {"Performance measure", "GMean",
       "Not yet implemented: Evaluate with AUC or G-mean not yet implemented\n"},
      {"Local k error estimation method", "Leave One Out",
       "Not yet implemented: Not yet implemented with partial evaluation\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.value);
    const ChildResult r = RunInChild([&] {
      Groups g;
      GlobalParameters p = MakeParameters({{c.key, c.value}});
      std::vector<int> individual(g.n, 3);
      double acc, reg, margin;
      int counter = 0;
      PartialEvaluationOfLocalKIndividual(&p, individual.data(), g.rows.data(), g.n,
                                          g.labels.data(), nullptr, 1, g.cache.order_rows(), 1, 2,
                                          &acc, &reg, g.cache.distance_rows(), &margin, -1, -1,
                                          &counter, nullptr, nullptr);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, c.output);
  }
  // With default options, the missing neighbour and distance rows are the reason for the refusal
  // here.
  const ChildResult none = RunInChild([] {
    Groups g;
    GlobalParameters p = MakeParameters();
    std::vector<int> individual(g.n, 3);
    double acc, reg, margin;
    EvaluateLocalKIndividual(&p, individual.data(), g.rows.data(), g.n, g.labels.data(), nullptr,
                             1, nullptr, 1, 2, &acc, &reg, nullptr, &margin, nullptr, nullptr);
  });
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.output,
            "Not yet implemented: Algorithm with no neighbor cache not yet implemented\n");
}

// Scores the same all-ones individual with each estimation method, then checks one leave-one-out
// accuracy worked out by hand.
TEST(EvaluateLocalKIndividual, EveryEstimationScoresWithinItsRange) {
  for (const char *method : {"Leave One Out", "k-FOLDCV", "Resubstitution", "Bootstrap", "E632",
                             "Hold Out", "Artificial Data"}) {
    SCOPED_TRACE(method);
    srandom(2);
    Groups g;
    GlobalParameters p = MakeParameters({{"Local k error estimation method", method},
                                         {"Percentage for hold out method", "0.3"}});
    std::vector<int> individual(g.n, 1);
    // Starting values outside the accepted ranges: an accuracy or reg that the call did not write
    // would fail the checks below.
    double acc = -1, reg = -1, margin = -9;
    const double fitness = EvaluateLocalKIndividual(
        &p, individual.data(), g.rows.data(), g.n, g.labels.data(), nullptr, 1,
        g.cache.order_rows(), 1, 2, &acc, &reg, g.cache.distance_rows(), &margin, nullptr, nullptr);
    EXPECT_GE(acc, 0.5);
    EXPECT_LE(acc, 1.0);
    EXPECT_EQ(reg, 0.0);
    // With reg at 0 the fitness is the accuracy alone.
    EXPECT_DOUBLE_EQ(fitness, acc);
  }
  // 1-NN under leave-one-out: the two noisy instances and their four nearest
  // neighbours of the other class are wrong.
  Groups g;
  GlobalParameters p = MakeParameters({{"Local k error estimation method", "Leave One Out"}});
  std::vector<int> individual(g.n, 1);
  double acc, reg, margin;
  EvaluateLocalKIndividual(&p, individual.data(), g.rows.data(), g.n, g.labels.data(), nullptr, 1,
                           g.cache.order_rows(), 1, 2, &acc, &reg, g.cache.distance_rows(),
                           &margin, nullptr, nullptr);
  // The errors are the noisy 1.2 and 10.2, then 1 and 1.5, whose nearest is 1.2, and 10 and 10.5,
  // whose nearest is 10.2. That makes 6 wrong out of 14.
  EXPECT_NEAR(acc, 8.0 / 14.0, 1e-12);
}

// Runs each scheme for three generations and checks the k values found, the counters and the lines
// of the report.
TEST(EvolutionaryLocalK, ShortSearchesEndNormallyWithTheirReport) {
  for (const char *scheme : {"CHCGA", "SSGA", "SSMA", "GGA"}) {
    SCOPED_TRACE(scheme);
    srandom(3);
    Groups g;
    GlobalParameters p = MakeParameters({{"Individuals", "4"},
                                         {"Generations", "3"},
                                         {"Verbose", "2"},
                                         {"Maximum local k", "5"},
                                         {"Evolutionary scheme", scheme},
                                         {"Local k memetic mutation ratio", "0.5"}});
    char *text = nullptr;
    size_t size = 0;
    // The report goes to a memory stream whose buffer grows as needed and belongs to the caller
    // once the stream is closed.
    p.output_file = open_memstream(&text, &size);
    // The value -1 lies outside 1 to 5, so a gene that the search left unwritten would be noticed.
    std::vector<int> best(g.n, -1);
    int generation = -1;
    double evaluations = 0;
    // The scheme is also passed as a number, which must match the name given in the parameters.
    const int id = std::string(scheme) == "CHCGA" ? 0
                   : std::string(scheme) == "SSGA" ? 1
                   : std::string(scheme) == "SSMA" ? 2
                                                   : 3;
    EvolutionaryLocalK(&p, best.data(), g.rows.data(), g.n, g.labels.data(), nullptr, 1, 1, 1, 1,
                       &generation, &evaluations, 2, 1, id, nullptr, nullptr);
    // The text pointer and size are only valid after a flush or close, so the stream is closed
    // before text is read. The string then takes a copy and the buffer is freed.
    fclose(p.output_file);
    const std::string lines = text;
    free(text);
    for (int k : best) {
      EXPECT_GE(k, 1);
      EXPECT_LE(k, 5);
    }
    EXPECT_EQ(generation, 3);
    // At least one evaluation for each of the 4 individuals.
    EXPECT_GE(evaluations, 4.0);
    // Index 2 is the last of the three generations, which are numbered from 0.
    EXPECT_NE(lines.find("Best[  2]\tFitness: "), std::string::npos) << lines;
    EXPECT_NE(lines.find("@kNN with local k best (k-FOLDCV) training accuracy: "),
              std::string::npos);
    EXPECT_NE(lines.find("@kNN with k = "), std::string::npos);
  }
}

}  // namespace
