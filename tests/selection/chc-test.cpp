// CHC instance and feature selection, their operators and the instance-selection
// driver.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "core/matrix.h"
#include "core/names.h"
#include "core/scripted-draws.h"
#include "ml-selection-fixtures.h"
#include "selection/chc-feature-selection.h"
#include "selection/chc-instance-selection.h"
#include "selection/chc-operators.h"
#include "selection/ml-instance-selection.h"
#include "support/test-support.h"

namespace {

// The label imbalance of a set: IRLbl per label and their mean.
struct Imbalance {
  // Largest label count divided by this label's count, so the most frequent label gets 1 and rarer
  // ones more. A label that no instance carries gets 0.
  std::vector<double> irlbl;
  double mean_ir = 0.0;
  // Counts how many instances list each label, then derives both measures from the counts. Counts
  // of 6, 3 and 0 give irlbl 1, 2 and 0 and a mean of 1, because the absent label still counts in
  // the divisor L.
  explicit Imbalance(const ResamplingData &d) : irlbl(static_cast<size_t>(d.L), 0.0) {
    std::vector<int> count(static_cast<size_t>(d.L), 0);
    for (int i = 0; i < d.n; i++) {
      for (int j = 0; j < d.n_labels[i]; j++) count[d.labels[i][j]]++;
    }
    // Dereferencing the maximum needs at least one label; with d.L of 0 the range would be empty.
    const int most = *std::max_element(count.begin(), count.end());
    for (int l = 0; l < d.L; l++) {
      // The test on the count avoids a division by zero, and the cast keeps the quotient from
      // being truncated to an integer.
      irlbl[l] = count[l] > 0 ? static_cast<double>(most) / count[l] : 0.0;
      mean_ir += irlbl[l] / d.L;
    }
  }
};

// The outcome of one driver run.
struct Selection {
  // Filled by the driver and owned by this struct from then on. A per-label run leaves S null and
  // fills label_selection instead, so a test must know which form it asked for.
  int *S = nullptr;
  int **label_selection = nullptr;
  int *chain = nullptr;
  // One k per label, set to -1 before the run so that an entry the driver did not write can be
  // told from a real k.
  std::vector<int> ks;
  double reduction = 0.0;
  int n = 0, L = 0;
  // Frees whichever buffers the run filled. The pointers are owned, so a Selection must not be
  // copied: both copies would free the same memory. L has to hold the row count of label_selection
  // by this point.
  ~Selection() {
    if (S != nullptr) FREE(S);
    if (label_selection != nullptr) FreeIntegerMatrix(&label_selection, L);
    if (chain != nullptr) FREE(chain);
  }
  // Copies S into a vector for comparison and counting. It needs a run that filled S, since a
  // per-label run leaves the pointer null.
  std::vector<int> Vector() const { return std::vector<int>(S, S + n); }
};

// Runs the selection and then its report in the order the tests rely on: the imbalance is measured
// on the untouched labels first, because a three-way run rewrites the label lists of d in place.
// Both params and d may be changed on return.
void RunDriver(GlobalParameters *params, ResamplingData *d, Selection *s, int method = ML_ML_KNN) {
  const Imbalance imbalance(*d);
  // The sizes are stored before the driver call because Vector and the destructor read them later.
  s->n = d->n;
  s->L = d->L;
  s->ks.assign(static_cast<size_t>(d->L), -1);
  s->reduction = InstanceSelectionML(params, d->data, d->labels, d->n_labels, d->n, d->features,
                                     imbalance.mean_ir, d->L, d->index, &s->S,
                                     &s->label_selection, s->ks.data(), method, nullptr, nullptr,
                                     nullptr, nullptr, 0, nullptr, imbalance.irlbl.data(),
                                     &s->chain);
  // The report takes the selection just made, so the tests find the reduction and the selected
  // counts among the captured lines.
  ShowMLInstanceSelectionInfo(params, d->n, d->L, s->S, s->label_selection, s->reduction);
}

}  // namespace

// ---------------------------------------------------------------------------
// Operators
// ---------------------------------------------------------------------------

// Order crossover with the cut drawn as (int)(u (length - 1)).
TEST(CHCOperators, OnePointPermutationCrossover) {
  // The value handed to the operator as its random draw; a and b are the parents, c1 and c2 the
  // expected children.
  struct Case {
    double u;
    std::vector<int> a, b, c1, c2;
  };
  // With u = 0.34 and length 4 the cut is (int)(0.34 x 3) = 1. The first child keeps 0 from a and
  // takes the missing values in the order of b, 3 2 1; the second keeps 3 from b and takes 0 1 2
  // from a. With cut 0 nothing is kept, so each child is the other parent.
  const Case cases[] = {
      {0.34, {0, 1, 2, 3}, {3, 2, 1, 0}, {0, 3, 2, 1}, {3, 0, 1, 2}},  // cut 1
      {0.0, {0, 1, 2, 3}, {3, 2, 1, 0}, {3, 2, 1, 0}, {0, 1, 2, 3}},   // cut 0: swapped copies
      {0.9, {7}, {7}, {7}, {7}},                                      // length 1
  };
  for (const Case &c : cases) {
    // A fresh script for each case, in scope during the crossover, fixes the cut whatever the
    // earlier cases drew.
    ScriptedDraws draws({c.u});
    std::vector<int> c1(c.a.size()), c2(c.a.size());
    OnePointPermutationCrossover(c.a.data(), c.b.data(), c1.data(), c2.data(),
                                 static_cast<int>(c.a.size()));
    // Both children must remain permutations: a value taken from the head of one parent may not
    // appear again from the other.
    EXPECT_EQ(c1, c.c1);
    EXPECT_EQ(c2, c.c2);
  }
}

// Bit mode flips every gene with probability 1 (a non-zero gene becomes 0); integer
// mode keeps symmetric genes within [-bound, bound].
TEST(CHCOperators, RandomMLMutationBitAndIntegerModes) {
  GlobalParameters params = MakeParameters({{"Instance selection symmetric evolution", "true"}});
  // Covers a dropped gene, a single selection, a multiplicity and a negative gene in one call.
  std::vector<int> genome = {0, 1, 2, -1};
  // The result is a flag, not a count: four genes change here and it is still 1.
  EXPECT_EQ(RandomMLMutation(&params, genome.data(), 4, 0, 10, false, 1.0, 0), 1);
  EXPECT_EQ(genome, (std::vector<int>{1, 0, 0, 0}));
  // An empty genome has no gene to change, so the flag is 0 even with probability 1.
  EXPECT_EQ(RandomMLMutation(&params, genome.data(), 0, 0, 10, false, 1.0, 0), 0);
  // Integer mode draws the new values, so the seed makes the run repeatable.
  srandom(4);
  // With 200 genes, a value outside the range of -1 to 1 is far more likely to show up than with a
  // handful.
  std::vector<int> wide(200, 0);
  EXPECT_EQ(RandomMLMutation(&params, wide.data(), 200, 1, 10, true, 1.0, 1), 1);
  for (int g : wide) {
    EXPECT_GE(g, -1);
    EXPECT_LE(g, 1);
  }
}

// kInfo: 10 individuals, 4 of them with k = 3 and fitness 0.5.
TEST(CHCOperators, kInfoReportsSharesAndMeanFitness) {
  // The range 2 to 4 fixes the three brackets of the report, one for each k, whether or not an
  // individual uses it.
  GlobalParameters params = MakeParameters({{"ML-kNN minimum k", "2"}, {"ML-kNN maximum k", "4"}});
  int ***tables;
  // One 1 x 1 table per individual; its only entry holds the k that the report groups by.
  Allocate3DIntegerMatrix(&tables, 10, 1, 1);
  std::vector<double> fitness(10, 0.25);
  for (int i = 0; i < 10; i++) tables[i][0][0] = i < 4 ? 3 : 4;
  // The same four individuals that have k = 3 get the higher fitness, so a mean taken over the
  // wrong group would show.
  for (int i = 0; i < 4; i++) fitness[i] = 0.5;
  testing::internal::CaptureStdout();
  kInfo(&params, tables, 10, fitness.data());
  // k = 3 has 4 of 10 individuals, share 0.40 and mean 0.5; k = 4 has the other six, share 0.60
  // and mean 0.25. No individual has k = 2, and its mean is printed as 0 instead of the result of
  // dividing by zero.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[ 2, 0.00, 0.0000] [ 3, 0.40, 0.5000] [ 4, 0.60, 0.2500] \n");
  Free3DIntegerMatrix(&tables, 10, 1);
}

// Nothing to reduce, or no k to try: the memetic steps leave the individual alone.
TEST(CHCOperators, MemeticStepsWithNothingToDo) {
  ResamplingData d = ThreeBlobs(9);
  // A minimum k of 5 above the maximum of 4 makes the range of k values empty, which leaves the k
  // step without a candidate.
  GlobalParameters params =
      MakeParameters({{"ML-kNN minimum k", "5"}, {"ML-kNN maximum k", "4"},
                      {"Evaluation weight EB Hamming loss", "1"}});
  // Only single selections: no instance has a multiplicity above 1 that could be lowered.
  std::vector<int> genome(9, 1);
  // The k table has one row with an entry for each of the three labels. The starting value 2 lies
  // outside the configured range, so a step that moved it into the range would be noticed.
  int row[3] = {2, 2, 2};
  int *table[] = {row};
  // 0.125 is exact in binary, so the equality test below is reliable; it would catch a step that
  // stored a newly computed fitness.
  double fitness = 0.125;
  MultiSelectionMutation(&params, genome.data(), d.data, 9, d.labels, d.n_labels, 3, nullptr,
                         ML_ML_KNN, &fitness, table, 1, 2, nullptr, nullptr, nullptr);
  kMemeticMutation(&params, genome.data(), d.data, 9, d.labels, d.n_labels, 3, nullptr,
                   ML_ML_KNN, &fitness, table, 1, 2, nullptr, nullptr, nullptr);
  // Checked once after both steps, so a change by either of them to the genome, the fitness or the
  // first k fails here.
  EXPECT_EQ(genome, std::vector<int>(9, 1));
  EXPECT_EQ(fitness, 0.125);
  EXPECT_EQ(row[0], 2);
}

// ---------------------------------------------------------------------------
// CHC instance selection through the driver
// ---------------------------------------------------------------------------

// Three generations of four (five made even) on 24 instances: the result lines, a
// reduction that matches the selection, and the best k in "ML-kNN k" and ks.
TEST(CHCInstanceSelection, ResultLinesAndSelection) {
  // The seed comes before the data and the search, so the draws of the whole test are repeatable.
  srandom(17);
  ResamplingData d = ThreeBlobs(24);
  CapturedParameters cp({{"ML instance selection algorithm", "CHCIS"},
                         {"Population size", "5"},
                         {"Generations", "3"},
                         {"ML-kNN maximum k", "5"},
                         {"Evaluation weight EB Hamming loss", "1"},
                         {"Evaluation weight reduction", "0.1"}});
  Selection s;
  RunDriver(&cp.params, &d, &s);
  // The odd size 5 is rounded up to 6, and the rounded value is written back into the parameters.
  EXPECT_EQ(cp.params.population_size, 6);
  int kept = 0;
  // A kept instance is one with a nonzero gene, whatever its value, so the count does not depend
  // on genes being exactly 1.
  for (int g : s.Vector()) kept += g != 0 ? 1 : 0;
  EXPECT_NEAR(s.reduction, 1.0 - kept / 24.0, 1e-12);
  EXPECT_TRUE(cp.Has("Effective minimum distance: 1"));  // (int)(24 x 0.25 / 4) = 1
  EXPECT_TRUE(cp.Has("@Actual generations performed: 3"));
  // The search writes its best k back into the parameters. Comparing the line with that value,
  // rather than with a constant, keeps the test independent of which k wins.
  EXPECT_TRUE(cp.Has("@CHC best ML-kNN and variants k: " + std::to_string(cp.params.ml_knn_k)));
  EXPECT_EQ(s.ks[0], cp.params.ml_knn_k);
  EXPECT_TRUE(cp.Has("Selected instances: " + std::to_string(kept) + "/24")) << cp.Text();
  // The numbers after these two labels depend on the search, so only the fixed text is looked for.
  EXPECT_NE(cp.Text().find("@Percentage of new individuals per generation: "), std::string::npos);
  EXPECT_NE(cp.Text().find("@Minority samples: "), std::string::npos);
}

// A fixed seed gives the same selection, k and lines with one thread and with four,
// for the whole set and for a random partition into subsets.
TEST(CHCInstanceSelection, SameSelectionWithAnyThreadCount) {
  // "Subset size" is set for both values, but the first one asks for no partition; with the
  // second, 30 instances make three subsets of 10.
  for (const char *partition : {"NoDataPartition", "RandomPartition"}) {
    SCOPED_TRACE(partition);
    // Index 0 holds the outcome with one thread and index 1 the outcome with four.
    std::vector<int> selections[2];
    std::string texts[2];
    int k[2];
    for (int t = 0; t < 2; t++) {
      omp_set_num_threads(t == 0 ? 1 : 4);
      // Seeding and building the data inside the loop gives both runs the same start. Seeding once
      // outside would let the second run continue the random sequence of the first, and the
      // comparison would mean nothing.
      srandom(23);
      ResamplingData d = ThreeBlobs(30);
      CapturedParameters cp({{"ML instance selection algorithm", "CHCIS"},
                             {"Population size", "6"},
                             {"Generations", "4"},
                             {"ML-kNN maximum k", "6"},
                             {"ML CHC random mutation", "0.5"},
                             {"Evaluation weight EB Hamming loss", "1"},
                             {"Data partition method", partition},
                             {"Subset size", "10"}});
      Selection s;
      RunDriver(&cp.params, &d, &s);
      selections[t] = s.Vector();
      k[t] = cp.params.ml_knn_k;
      texts[t] = cp.Text();
    }
    // The thread count is a setting of the process, so it is put back to the number of processors
    // for the tests that follow.
    omp_set_num_threads(omp_get_num_procs());
    EXPECT_EQ(selections[0], selections[1]);
    EXPECT_EQ(k[0], k[1]);
    // Subset lines may come in another order; everything else is equal.
    if (std::string(partition) == "NoDataPartition") {
      EXPECT_EQ(texts[0], texts[1]);
    }
  }
}

// Partitioned runs: ceil(n / s) subsets announced, the integer mean of their
// generations, a merged selection over the whole set; clustering as well.
TEST(CHCInstanceSelection, PartitionedSelection) {
  // Both methods must split 40 instances into ceil(40 / 10) = 4 subsets. Each subset runs 2
  // generations, so the integer mean reported is 2 as well.
  for (const char *method : {"RandomPartition", "Clustering"}) {
    SCOPED_TRACE(method);
    srandom(29);
    ResamplingData d = ThreeBlobs(40);
    CapturedParameters cp({{"ML instance selection algorithm", "CHCIS"},
                           {"Population size", "4"},
                           {"Generations", "2"},
                           {"ML-kNN maximum k", "4"},
                           {"Evaluation weight EB Hamming loss", "1"},
                           {"Data partition method", method},
                           {"Subset size", "10"},
                           {"Show progress", "1"}});
    // Capturing starts before the run because the announcement is checked twice: here as progress
    // on standard output, and below among the captured result lines.
    testing::internal::CaptureStdout();
    Selection s;
    RunDriver(&cp.params, &d, &s);
    const std::string progress = testing::internal::GetCapturedStdout();
    EXPECT_NE(progress.find("Data partition into 4 subsets of size 10\n"), std::string::npos);
    EXPECT_TRUE(cp.Has("Data partition into 4 subsets of size 10"));
    EXPECT_TRUE(cp.Has("@Actual generations performed: 2"));
    int kept = 0;
    for (int g : s.Vector()) kept += g != 0 ? 1 : 0;
    // How many instances survive depends on the search, so the merged selection is only required
    // not to be empty.
    EXPECT_GT(kept, 0);
    // The k handed back must lie between 1 and the configured maximum of 4, so the -1 set before
    // the run would fail.
    EXPECT_GE(s.ks[0], 1);
    EXPECT_LE(s.ks[0], 4);
  }
}

// A search that keeps nothing (every initial genome empty, no generation) still hands
// the methods one instance: the reduction becomes (n - 1) / n.
TEST(CHCInstanceSelection, EmptySelectionKeepsOneInstance) {
  // A probability of 0 starts each genome with zeros, and with 0 generations no crossover or
  // mutation can set a gene afterwards.
  ResamplingData d = ThreeBlobs(12);
  CapturedParameters cp({{"ML instance selection algorithm", "CHCIS"},
                         {"Population size", "2"},
                         {"Generations", "0"},
                         {"ML CHC initialization probability", "0"},
                         {"Evaluation weight reduction", "1"}});
  Selection s;
  RunDriver(&cp.params, &d, &s);
  const std::vector<int> S = s.Vector();
  // One 1 and eleven 0 account for the 12 entries, so no other value can hide in S.
  EXPECT_EQ(std::count(S.begin(), S.end(), 1), 1);
  EXPECT_EQ(std::count(S.begin(), S.end(), 0), 11);
  // The reduction is that of the corrected selection: 11/12, not the 1 of the empty genome.
  EXPECT_NEAR(s.reduction, 11.0 / 12.0, 1e-12);
  // With no generation run the mean per generation has nothing to divide by, and the line must
  // show 0.
  EXPECT_TRUE(cp.Has("@Percentage of new individuals per generation: 0.000000"));
}

// Per-label and three-way selection: a label_selection matrix instead of S, the
// per-label result lines, and with three-way edits the labels rewritten in place;
// symmetric evolution leaves no negative entry in S.
TEST(CHCInstanceSelection, PerLabelThreeWayAndSymmetricForms) {
  {
    // The seed is set again in each block, so the two forms do not depend on each other's draws.
    srandom(31);
    ResamplingData d = ThreeBlobs(18);
    CapturedParameters cp({{"ML instance selection algorithm", "CHCIS"},
                           {"Three way instance selection", "true"},
                           {"Three way negative to positive initial probability", "0.5"},
                           {"Population size", "4"},
                           {"Generations", "2"},
                           {"ML-kNN maximum k", "4"},
                           {"Evaluation weight EB Hamming loss", "1"}});
    Selection s;
    RunDriver(&cp.params, &d, &s);
    // These two are assertions because the rest of the block has no meaning if the driver chose
    // the other form of result.
    ASSERT_EQ(s.S, nullptr);
    ASSERT_NE(s.label_selection, nullptr);
    // Only the three-way option was given: the run itself turns on per-label selection in the
    // parameters.
    EXPECT_TRUE(cp.params.ml_instance_selection_per_label);
    EXPECT_NE(cp.Text().find("@3way changed labels: "), std::string::npos);
    EXPECT_NE(cp.Text().find("@Per label reduction: "), std::string::npos);
    // The edited label lists must still be usable: each instance keeps at least one label, and the
    // strictly ascending order also rules out duplicates.
    for (int i = 0; i < d.n; i++) {
      ASSERT_GE(d.n_labels[i], 1);
      for (int j = 1; j < d.n_labels[i]; j++) EXPECT_LT(d.labels[i][j - 1], d.labels[i][j]);
    }
  }
  {
    srandom(37);
    ResamplingData d = ThreeBlobs(18);
    // Symmetric evolution lets genomes carry negative genes, and the ratio 3 bounds the
    // multiplicities. What reaches S must therefore lie between 0 and 3.
    CapturedParameters cp({{"ML instance selection algorithm", "CHCIS"},
                           {"Multi-selection of instances", "true"},
                           {"Instance selection symmetric evolution", "true"},
                           {"ML maximum intelligent oversampling ratio", "3"},
                           {"Population size", "4"},
                           {"Generations", "2"},
                           {"ML-kNN maximum k", "4"},
                           {"Evaluation weight EB Hamming loss", "1"}});
    Selection s;
    RunDriver(&cp.params, &d, &s);
    for (int g : s.Vector()) {
      EXPECT_GE(g, 0);
      EXPECT_LE(g, 3);
    }
    // The counts in the histogram vary with the search, so the text is matched only up to the
    // first number.
    EXPECT_NE(cp.Text().find("Results for multi-selection of instances:\n[Unselected: "),
              std::string::npos);
  }
}

// The refusals of the set-up, each before any evaluation.
TEST(CHCInstanceSelection, Refusals) {
  // The make member is a plain function pointer, so the lambdas in the table cannot capture
  // anything; each one builds its parameters from scratch.
  struct Case {
    const char *name;
    GlobalParameters (*make)();
    int method;
    int status;
    const char *line;
  };
  // In this table the exit status goes with the kind of message: 6 for "Invalid arguments" and 1
  // for "Not yet implemented".
  const Case cases[] = {
      {"LAML-ksNN", [] { return MakeParameters(); }, ML_LAML_KSNN, 6,
       "Invalid arguments: LAML-k'sNN not suitable for instance selection\n"},
      {"symmetric per label",
       [] {
         return MakeParameters({{"ML instance selection per label", "true"},
                                {"Instance selection symmetric evolution", "true"}});
       },
       ML_ML_KNN, 1, "Not yet implemented: Symmetric evolution for instance selection per label\n"},
      {"relative multi-selection for BR",
       [] {
         return MakeParameters({{"Multi-selection of instances", "true"},
                                {"ML relative multi-selection", "true"}});
       },
       ML_BR, 6, "Invalid arguments: Relative multi-selection only available for ML-kNN\n"},
      {"leave-one-out without cache",
       [] { return MakeParameters({{"Use neighbors cache", "false"}}); }, ML_ML_KNN, 1,
       "Not yet implemented: Evaluation with LOO without cache\n"},
      {"minority class per label",
       [] {
         return MakeParameters({{"ML instance selection per label", "true"},
                                {"Initialize all minority class", "true"}});
       },
       ML_ML_KNN, 1, "Not yet implemented: Minority class for per label selection\n"},
  };
  // Built once and used by the five cases; a child works on its own copy of the memory, so one
  // case cannot disturb the next.
  ResamplingData d = ThreeBlobs(9);
  const Imbalance imbalance(d);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A refusal ends the process, so the call runs in a child, where its exit status and printed
    // line can be checked without stopping the test program.
    const ChildResult r = RunInChild([&] {
      GlobalParameters params = c.make();
      std::vector<int> S(9);
      int generations = 0;
      // The search is called directly, without the driver, so the refusals checked here are those
      // of its own set-up.
      CHCInstanceSelectionForML(&params, 9, d.data, d.labels, d.n_labels, 3, imbalance.mean_ir,
                                2, S.data(), nullptr, nullptr, nullptr, c.method, nullptr,
                                &generations, imbalance.irlbl.data(), nullptr);
    });
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.output, c.line);
  }
}

// The histogram of multiplicities {0, 2, 2, 1} with bound 5.
TEST(CHCInstanceSelection, MultiSelectionHistogram) {
  CapturedParameters cp({{"ML instance selection algorithm", "CHCIS"},
                         {"Multi-selection of instances", "true"},
                         {"ML maximum intelligent oversampling ratio", "5"}});
  // Three of the four instances are kept. The average counts only those: (2 + 2 + 1) / 3 =
  // 1.666667, whereas dividing by all four would give 1.25.
  const int S[] = {0, 2, 2, 1};
  ShowMLInstanceSelectionInfo(&cp.params, 4, 2, S, nullptr, 0.25);
  // The whole text is compared, so the order of the lines counts too. The bound is 5, yet no
  // bracket appears for 3, 4 or 5 times, which no instance has.
  EXPECT_EQ(cp.Text(),
            "@Reduction: 0.250000\nSelected instances: 3/4\n"
            "Results for multi-selection of instances:\n"
            "[Unselected: 1] [1 time(s): 1] [2 time(s): 2]\n"
            "@Multi-selection average number of times each instance is selected: 1.666667\n");
}

// ---------------------------------------------------------------------------
// CHC feature selection
// ---------------------------------------------------------------------------

namespace {

// n instances of `features` values from a seeded generator, one label of three each.
ResamplingData Wide(int n, int features) {
  // The data has its own seeded generator, so building it neither uses up nor depends on the draws
  // that srandom controls for the search.
  std::mt19937 generator(2385);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  std::vector<std::vector<double>> rows(static_cast<size_t>(n));
  std::vector<std::vector<int>> lists;
  for (int i = 0; i < n; i++) {
    for (int f = 0; f < features; f++) rows[i].push_back(value(generator));
    // Labels go round in turn: 12 instances give four to each label and 6 give two.
    lists.push_back({i % 3});
  }
  return ResamplingData(rows, lists, 3);
}

}  // namespace

// The mating threshold (100 features: 6; 10 features: 1), a population made even, the
// best mask counted, its chain written, and the generations run.
TEST(CHCFeatureSelection, ThresholdMaskAndChain) {
  struct Case {
    int features;
    const char *threshold;
  };
  // The two widths differ only in the number of features, which shows that the threshold follows
  // the length of the mask and not the 12 instances.
  for (const Case &c : {Case{100, "Effective minimum distance: 6"},
                        Case{10, "Effective minimum distance: 1"}}) {
    SCOPED_TRACE(c.features);
    srandom(41);
    ResamplingData d = Wide(12, c.features);
    CapturedParameters cp({{"ML feature selection algorithm", "CHCFS"},
                           {"Population size", "3"},
                           {"Generations", "3"},
                           {"Evaluation weight reduction", "1"}});
    // The mask starts with 7 and the chain with -1, values that are no valid result, so an entry
    // the search failed to write is caught by the checks below.
    std::vector<int> mask(static_cast<size_t>(c.features), 7);
    std::vector<int> chain(3, -1);
    int generations = 0;
    const int kept = CHCFeatureSelectionForML(&cp.params, 12, d.data, d.labels, d.n_labels, 3,
                                              c.features, mask.data(), nullptr, ML_ML_KNN,
                                              &generations, chain.data());
    EXPECT_TRUE(cp.Has(c.threshold));
    // The odd size 3 becomes 4 and is stored in the parameters.
    EXPECT_EQ(cp.params.population_size, 4);
    EXPECT_EQ(generations, 3);
    // The returned number must equal the ones in the mask, and ones plus zeros must cover all the
    // features. Together these show that each starting 7 was replaced by 0 or 1.
    EXPECT_EQ(kept, std::count(mask.begin(), mask.end(), 1));
    EXPECT_EQ(kept + std::count(mask.begin(), mask.end(), 0), c.features);
    // A sorted copy equal to 0 1 2 shows that the chain is a permutation of the three labels. The
    // copy is needed because the line checked next prints the chain in its own order.
    std::vector<int> sorted = chain;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(cp.Has("Best chain: " + std::to_string(chain[0]) + " " +
                       std::to_string(chain[1]) + " " + std::to_string(chain[2])));
    EXPECT_NE(cp.Text().find("@Percentage of new individuals per generation: "),
              std::string::npos);
  }
}

// The front: None leaves the mask alone and returns 0; a data partition and a
// per-label request are refused before any work; so are the methods whose k tables
// the masks do not carry.
TEST(CHCFeatureSelection, FrontAndRefusals) {
  ResamplingData d = Wide(6, 4);
  GlobalParameters none = MakeParameters();
  // The value 5 is neither kept nor dropped, so even a mask filled with only ones or only zeros
  // would show as a change.
  std::vector<int> mask = {5, 5, 5, 5};
  // The front takes the address of the mask pointer, so it needs a variable of its own; the
  // refusal cases below pass the same one.
  int *m = mask.data();
  int *chain = nullptr;
  EXPECT_EQ(FeatureSelectionML(&none, d.data, d.labels, d.n_labels, 6, 4, 3, nullptr, &m, nullptr,
                               ML_ML_KNN, &chain),
            0.0);
  EXPECT_EQ(mask, (std::vector<int>{5, 5, 5, 5}));
  struct Case {
    const char *name;
    GlobalParameters (*make)();
    int method;
    bool per_label;
    int status;
    const char *line;
  };
  // The first two cases give no evaluation weight, since they are refused before a candidate is
  // scored. The two methods refused for their k tables come with a Hamming loss weight.
  const Case cases[] = {
      {"partition",
       [] {
         return MakeParameters({{"ML feature selection algorithm", "CHCFS"},
                                {"Data partition method", "RandomPartition"},
                                {"Subset size", "100"}});
       },
       ML_ML_KNN, false, 1, "Not yet implemented: Partition for ML feature selection\n"},
      {"per label",
       [] { return MakeParameters({{"ML feature selection algorithm", "CHCFS"}}); }, ML_ML_KNN,
       true, 1, "Not yet implemented: Per label subspace selection\n"},
      {"ML-ksNN",
       [] {
         return MakeParameters({{"ML feature selection algorithm", "CHCFS"},
                                {"Evaluation weight EB Hamming loss", "1"}});
       },
       ML_ML_KSNN, false, 1, "Not yet implemented: FS for this method\n"},
      {"LAML-ksNN",
       [] {
         return MakeParameters({{"ML feature selection algorithm", "CHCFS"},
                                {"Evaluation weight EB Hamming loss", "1"}});
       },
       ML_LAML_KSNN, false, 6, "Invalid arguments: LAML-k'sNN not suitable for feature selection\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult r = RunInChild([&] {
      GlobalParameters params = c.make();
      // A per-label request is made by passing a pointer that is not null. The array only supplies
      // such an address, and its single entry stays null.
      int *request[1] = {nullptr};
      FeatureSelectionML(&params, d.data, d.labels, d.n_labels, 6, 4, 3, nullptr, &m,
                         c.per_label ? request : nullptr, c.method, &chain);
    });
    // Status and text are both compared, so a child that ended for another reason, or with another
    // message, does not pass as the expected refusal.
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.output, c.line);
  }
}
