// Cooperative coevolutionary, differential-evolution and real-coded instance
// selection, the label subpopulations with the merge of their members, and the
// multi-selection initialisers.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/matrix.h"
#include "core/names.h"
#include "core/scripted-draws.h"
#include "ml-selection-fixtures.h"
#include "selection/cooperative-coevolution.h"
#include "selection/de-instance-selection.h"
#include "selection/laml-knn-selection.h"
#include "selection/ml-instance-selection.h"
#include "selection/multi-selection-init.h"
#include "selection/rcga-multi-selection.h"
#include "selection/subpopulations.h"
#include "support/test-support.h"

namespace {

// The outcome of one driver run (no imbalance statistics: these searches read none).
struct Outcome {
  int *S = nullptr;
  int **label_selection = nullptr;
  int *chain = nullptr;
  int n = 0, L = 0;
  double reduction = 0.0;
  int k = 0;
  ~Outcome() {
    if (S != nullptr) FREE(S);
    if (label_selection != nullptr) FreeIntegerMatrix(&label_selection, L);
    if (chain != nullptr) FREE(chain);
  }
  std::vector<int> Vector() const { return S != nullptr ? std::vector<int>(S, S + n) : std::vector<int>(); }
  std::vector<int> Rows() const {
    std::vector<int> rows;
    for (int l = 0; label_selection != nullptr && l < L; l++) {
      rows.insert(rows.end(), label_selection[l], label_selection[l] + n);
    }
    return rows;
  }
};

void Select(CapturedParameters *cp, ResamplingData *d, Outcome *o, int method = ML_ML_KNN) {
  std::vector<double> irlbl(static_cast<size_t>(d->L), 1.0);
  std::vector<int> ks(static_cast<size_t>(d->L), -1);
  o->n = d->n;
  o->L = d->L;
  o->reduction = InstanceSelectionML(&cp->params, d->data, d->labels, d->n_labels, d->n,
                                     d->features, 1.0, d->L, d->index, &o->S, &o->label_selection,
                                     ks.data(), method, nullptr, nullptr, nullptr, nullptr, 0,
                                     nullptr, irlbl.data(), &o->chain);
  o->k = cp->params.ml_knn_k;
  ShowMLInstanceSelectionInfo(&cp->params, d->n, d->L, o->S, o->label_selection, o->reduction);
}

// Four members of four instances per label, for the merge table.
struct Members {
  std::vector<std::vector<std::vector<int>>> values;
  std::vector<std::vector<int *>> rows;
  std::vector<int **> labels;
  explicit Members(const std::vector<std::vector<std::vector<int>>> &v) : values(v) {
    for (auto &label : values) {
      rows.emplace_back();
      for (auto &member : label) rows.back().push_back(member.data());
    }
    for (auto &r : rows) labels.push_back(r.data());
  }
  int ***subpops() { return labels.data(); }
};

}  // namespace

// ---------------------------------------------------------------------------
// Merge and operators
// ---------------------------------------------------------------------------

// The four merge rules on four labels whose member 0 selects instance i for the
// labels l <= i (instance 0 by one label, instance 3 by all four).
TEST(SubpopulationMerge, MergeRules) {
  Members m({{{1, 1, 1, 1}}, {{0, 1, 1, 1}}, {{0, 0, 1, 1}}, {{0, 0, 0, 1}}});
  const std::vector<double> w0 = {0.5}, w1 = {0.1}, w2 = {0.1}, w3 = {0.1};
  std::vector<double *> weight_rows = {const_cast<double *>(w0.data()), const_cast<double *>(w1.data()),
                                       const_cast<double *>(w2.data()), const_cast<double *>(w3.data())};
  struct Case {
    const char *name;
    const char *merge;
    std::vector<int> combination;
    double qs;
    bool weighted;
    std::vector<int> expected;
  };
  const Case cases[] = {
      {"Or, no member", "Or", {-1, -1, -1, -1}, 0.0, false, {0, 0, 0, 0}},
      {"And, no member", "And", {-1, -1, -1, -1}, 0.0, false, {1, 1, 1, 1}},
      {"And, labels 0 and 2", "And", {0, -1, 0, -1}, 0.0, false, {0, 0, 1, 1}},
      {"Or, labels 2 and 3", "Or", {-1, -1, 0, 0}, 0.0, false, {0, 0, 1, 1}},
      // L = 4 unweighted: two votes are needed.
      {"MajorityVoting", "MajorityVoting", {0, 0, 0, 0}, 0.0, false, {0, 1, 1, 1}},
      {"QuorumSensing qs 0", "QuorumSensing", {0, 0, 0, 0}, 0.0, false, {1, 1, 1, 1}},
      {"QuorumSensing qs 1", "QuorumSensing", {0, 0, 0, 0}, 1.0, false, {0, 0, 0, 1}},
      // A label without a member still counts in L: qs 1 cannot be reached.
      {"QuorumSensing qs 1, one label absent", "QuorumSensing", {0, 0, 0, -1}, 1.0, false,
       {0, 0, 0, 0}},
      // Weighted: the total is 0.8; qs 0.5 needs 0.4, which label 0 alone gives.
      {"QuorumSensing weighted", "QuorumSensing", {0, 0, 0, 0}, 0.5, true, {1, 1, 1, 1}},
      // qs 0.7 needs 0.56: labels 0 and 1 give 0.6 to instance 1, label 0 alone 0.5.
      {"QuorumSensing weighted qs 0.7", "QuorumSensing", {0, 0, 0, 0}, 0.7, true, {0, 1, 1, 1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const GlobalParameters params = MakeParameters({{"Merge method", c.merge}});
    std::vector<int> S(4, 7);
    const int count = CreateSelectionFromSubpopulations(
        &params, c.combination.data(), m.subpops(), 4, S.data(), 4, c.qs,
        c.weighted ? weight_rows.data() : nullptr);
    EXPECT_EQ(S, c.expected);
    EXPECT_EQ(count, std::count(c.expected.begin(), c.expected.end(), 1));
  }
}

// The random mutation of a combination: entry (int)(u2 L) gets (int)(u1 Ps); qs and
// k move by the full step at generation 0 (qs up: 0.4 + 0.5 x 0.6; k down: 10 - 0.5
// x 9 = 5.5, truncated).
TEST(CoevolutionOperators, MutationOfACombination) {
  const GlobalParameters params = MakeParameters({{"Generations", "10"}});
  std::vector<int> combination = {3, 3, 3, 3};
  double qs = 0.4;
  int k = 10;
  {
    ScriptedDraws draws({0.5, 0.3, 0.2, 0.5, 0.7, 0.5});
    EXPECT_EQ(CCMutateIndividual(&params, combination.data(), 4, 10, &qs, 0, &k), 5);
    EXPECT_EQ(draws.used(), 6u);
  }
  EXPECT_EQ(combination, (std::vector<int>{3, 5, 3, 3}));
  EXPECT_NEAR(qs, 0.7, 1e-8);
  EXPECT_EQ(k, 5);
  // At the last generation the steps vanish.
  {
    ScriptedDraws draws({0.5, 0.3, 0.2, 0.5, 0.7, 0.5});
    CCMutateIndividual(&params, combination.data(), 4, 10, &qs, 10, &k);
  }
  EXPECT_NEAR(qs, 0.7, 1e-8);
  EXPECT_EQ(k, 5);
}

// The memetic operators, scored by reduction alone under the merge "Or" (so the
// score of a selection is its share of unselected instances): label 0's member 0
// selects instances 0 and 1, label 1's member 1 instances 2 and 3, label 2's member 1
// every instance; the combination {0, 1, -1} selects instances 0 .. 3.
struct MemeticFixture {
  CapturedParameters cp;
  ResamplingData d = ThreeBlobs(6);
  Members members{{{{1, 1, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 1}},
                   {{1, 0, 0, 0, 0, 0}, {0, 0, 1, 1, 0, 0}},
                   {{0, 0, 0, 0, 1, 0}, {1, 1, 1, 1, 1, 1}}}};
  SubpopulationContext set;
  explicit MemeticFixture(const char *progress)
      : cp({{"Merge method", "Or"}, {"Evaluation weight reduction", "1"}, {"Show progress", progress}}) {
    set.params = &cp.params;
    set.data = d.data;
    set.labels = d.labels;
    set.n_labels = d.n_labels;
    set.n = 6;
    set.L = 3;
    set.features = d.features;
    set.Ps = 2;
    set.subpops = members.subpops();
    set.n_subpopulations = 3;
  }
  double Fitness(const std::vector<int> &combination) {
    const double qs = 0.0;
    return CombinationFitness(set, combination.data(), nullptr, &qs, 3, nullptr, nullptr, 0);
  }
  std::vector<int> Member(int l, int m) const { return members.values[l][m]; }
};

// Member switching keeps a switch only when the score rises: label 1's member off
// (fewer instances), label 2's member stays off (it would select all), and label
// 0's entry 0 cannot switch (-0 is 0). An all-zero combination changes nothing and
// says so at "Show progress" 2.
TEST(CoevolutionOperators, MemberSwitching) {
  {
    MemeticFixture f("1");
    std::vector<int> combination = {0, 1, -1};
    double qs = 0.0, fitness = f.Fitness(combination), performance = 0.0;
    EXPECT_NEAR(fitness, 2.0 / 6, 1e-12);
    testing::internal::CaptureStdout();
    CCMemeticMutation(&f.cp.params, combination.data(), &qs, 3, f.set, &fitness, &performance);
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_EQ(combination, (std::vector<int>{0, -1, -1}));
    EXPECT_NEAR(fitness, 4.0 / 6, 1e-12);
    EXPECT_NE(said.find("Removed/added   1/0   members."), std::string::npos) << said;
  }
  {
    MemeticFixture f("2");
    std::vector<int> combination = {0, 0, 0};
    double qs = 0.0, fitness = f.Fitness(combination), performance = 0.0;
    const double before = fitness;
    testing::internal::CaptureStdout();
    CCMemeticMutation(&f.cp.params, combination.data(), &qs, 3, f.set, &fitness, &performance);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Memetic mutation removed/added 0 members\n");
    EXPECT_EQ(combination, (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(fitness, before);
  }
}

// Instance flipping with every instance drawn: each selected instance flipped off
// raises the score and is written into the members the combination uses, never into
// label 2's (its entry is negative) nor, without the write-to-elite flag, into an
// elite member, whose combination's score still rises. Bit ratio 0 flips nothing.
TEST(CoevolutionOperators, InstanceFlipping) {
  for (bool write_to_elite : {false, true}) {
    SCOPED_TRACE(write_to_elite ? "write to elite" : "elite protected");
    MemeticFixture f("1");
    f.cp.params.ml_cc_memetic_mutation_for_subpopulations_bit_ratio = 1.0;
    std::vector<int> combination = {0, 1, -1};
    std::vector<int> elite0 = {1, 0}, elite1 = {0, 0}, elite2 = {0, 0};
    int *elite[] = {elite0.data(), elite1.data(), elite2.data()};
    double qs = 0.0, fitness = f.Fitness(combination), performance = 0.0;
    testing::internal::CaptureStdout();
    CCMemeticMutationForSubpopulations(&f.cp.params, combination.data(), &qs, 3, f.set, &fitness,
                                       &performance, elite, write_to_elite);
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_NEAR(fitness, 1.0, 1e-12);
    EXPECT_NE(said.find("Removed/added   4/0   instances."), std::string::npos) << said;
    EXPECT_EQ(combination, (std::vector<int>{0, 1, -1}));
    EXPECT_EQ(f.Member(0, 0), write_to_elite ? std::vector<int>(6, 0)
                                             : (std::vector<int>{1, 1, 0, 0, 0, 0}));
    EXPECT_EQ(f.Member(1, 1), std::vector<int>(6, 0));
    EXPECT_EQ(f.Member(2, 0), (std::vector<int>{0, 0, 0, 0, 1, 0}));
    EXPECT_EQ(f.Member(2, 1), std::vector<int>(6, 1));
    EXPECT_EQ(f.Member(0, 1), (std::vector<int>{0, 0, 0, 0, 0, 1}));
  }
  MemeticFixture f("2");
  f.cp.params.ml_cc_memetic_mutation_for_subpopulations_bit_ratio = 0.0;
  std::vector<int> combination = {0, 1, -1};
  double qs = 0.0, fitness = f.Fitness(combination), performance = 0.0;
  const double before = fitness;
  testing::internal::CaptureStdout();
  CCMemeticMutationForSubpopulations(&f.cp.params, combination.data(), &qs, 3, f.set, &fitness,
                                     &performance, nullptr, false);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Memetic mutation removed/added 0 instances\n");
  EXPECT_EQ(fitness, before);
  EXPECT_EQ(f.Member(0, 0), (std::vector<int>{1, 1, 0, 0, 0, 0}));
  EXPECT_EQ(f.Member(1, 1), (std::vector<int>{0, 0, 1, 1, 0, 0}));
}

// A generation whose pairs are all closer than the threshold makes no child,
// lowers the threshold to 0 and restarts the label: the best member and the elite
// member stay as they were, the threshold becomes n / 4.
TEST(LabelSubpopulations, RestartKeepsTheBestAndTheEliteMembers) {
  srandom(41);
  ResamplingData d = ThreeBlobs(12);
  GlobalParameters params = MakeParameters({{"Subpopulations size", "4"},
                                            {"Subpopulation fitness weight reduction", "1"}});
  std::vector<std::vector<int>> values = {
      {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
      {1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
      std::vector<int>(12), std::vector<int>(12), std::vector<int>(12), std::vector<int>(12)};
  std::vector<int *> members;
  for (auto &v : values) members.push_back(v.data());
  const std::vector<std::vector<int>> before = values;
  std::vector<double> fitness(8, 0.0);
  std::vector<int> elite = {0, 0, 0, 1};
  int threshold = 1;
  SubpopulationContext ctx;
  ctx.params = &params;
  ctx.data = d.data;
  ctx.labels = d.labels;
  ctx.n_labels = d.n_labels;
  ctx.n = 12;
  ctx.L = 3;
  ctx.features = d.features;
  ctx.Ps = 4;
  ctx.n_subpopulations = 3;
  LabelSubpopulation sub;
  sub.label = 1;
  sub.members = members.data();
  sub.threshold = &threshold;
  sub.fitness = fitness.data();
  sub.elite = elite.data();
  // Members 0, 1 and 3 are equal; member 2 differs from them in 6 genes, so a
  // threshold of 7 forbids every pair: no child, the threshold falls by one.
  threshold = 7;
  PerformGeneration(ctx, sub);
  EXPECT_EQ(threshold, 6);
  for (int j = 0; j < 4; j++) EXPECT_EQ(std::vector<int>(members[j], members[j] + 12), before[j]);
  // Every member equal and a threshold of 1: no child, the threshold reaches 0 and
  // the label restarts around the best member; the threshold becomes 12 / 4.
  values[2] = values[0];
  threshold = 1;
  PerformGeneration(ctx, sub);
  EXPECT_EQ(threshold, 3);
  // The best member (slot 0 among equals) and the elite member 3 are unchanged.
  EXPECT_EQ(std::vector<int>(members[0], members[0] + 12), before[0]);
  EXPECT_EQ(std::vector<int>(members[3], members[3] + 12), before[3]);
  int changed = 0;
  for (int j = 1; j <= 2; j++) {
    changed += std::vector<int>(members[j], members[j] + 12) != before[0] ? 1 : 0;
  }
  EXPECT_GT(changed, 0);
}

// ---------------------------------------------------------------------------
// The coevolution through the driver
// ---------------------------------------------------------------------------

// A small coevolution: the selection merged from the best combination, its k in
// "ML-kNN k", the quorum-sensing and k lines, and a reduction that matches the
// selection; per label, every row of the result is a member and S is not written.
TEST(CooperativeCoevolution, ResultLinesAndSelection) {
  for (bool per_label : {false, true}) {
    SCOPED_TRACE(per_label ? "per label" : "merged");
    srandom(43);
    ResamplingData d = ThreeBlobs(24);
    CapturedParameters cp({{"ML instance selection algorithm", "CooperativeCoevolution"},
                           {"ML instance selection per label", per_label ? "true" : "false"},
                           {"Population size", "6"},
                           {"Subpopulations size", "6"},
                           {"Generations", "2"},
                           {"Np", "2"},
                           {"Nsp", "2"},
                           {"ML-kNN maximum k", "5"},
                           {"Minimum quorum sensing threshold", "0.3"},
                           {"Evaluation weight EB Hamming loss", "1"},
                           {"Evaluation weight reduction", "0.2"}});
    Outcome o;
    Select(&cp, &d, &o);
    EXPECT_GE(o.k, 1);
    EXPECT_LE(o.k, 5);
    EXPECT_TRUE(cp.Has("@CC best MLkNN k: " + std::to_string(o.k))) << cp.Text();
    if (!per_label) {
      ASSERT_NE(o.S, nullptr);
      int kept = 0;
      for (int g : o.Vector()) kept += g != 0 ? 1 : 0;
      EXPECT_NEAR(o.reduction, 1.0 - kept / 24.0, 1e-12);
      EXPECT_NE(cp.Text().find("@Quorum sensing threshold: "), std::string::npos);
      EXPECT_TRUE(cp.Has("Selected instances: " + std::to_string(kept) + "/24"));
    } else {
      EXPECT_EQ(o.S, nullptr);
      ASSERT_NE(o.label_selection, nullptr);
      EXPECT_EQ(cp.Text().find("@Quorum sensing threshold: "), std::string::npos);
      EXPECT_NE(cp.Text().find("@Per label reduction: "), std::string::npos);
    }
  }
}

// The memetic steps and the local optimisation of the best combination, with
// negative member indexes and the overall best returned, scored by reduction under
// the merge "Or": the result lines carry the share of negative entries, and the
// returned selection is the best one seen, which switching members off and flipping
// instances off only improve, so it keeps fewer instances than a random start.
TEST(CooperativeCoevolution, MemeticStepsAndOverallBest) {
  srandom(61);
  ResamplingData d = ThreeBlobs(24);
  CapturedParameters cp({{"ML instance selection algorithm", "CooperativeCoevolution"},
                         {"Population size", "4"},
                         {"Subpopulations size", "4"},
                         {"Generations", "2"},
                         {"Np", "2"},
                         {"Nsp", "1"},
                         {"Merge method", "Or"},
                         {"ML-kNN maximum k", "5"},
                         {"ML CC allow negative subpopulation individual index", "true"},
                         {"ML CC return overall best", "true"},
                         {"ML CC memetic mutation", "1"},
                         {"ML CC memetic mutation for subpopulations", "1"},
                         {"ML CC local optimization of best individual", "true"},
                         {"Evaluation weight reduction", "1"}});
  Outcome o;
  Select(&cp, &d, &o);
  const std::string text = cp.Text();
  const size_t at = text.find("@Negative subpopulations percentage: ");
  ASSERT_NE(at, std::string::npos) << text;
  const double negative = std::atof(text.c_str() + at + 37);
  EXPECT_GE(negative, 0.0);
  EXPECT_LE(negative, 1.0);
  EXPECT_TRUE(cp.Has("@CC best MLkNN k: " + std::to_string(o.k)));
  EXPECT_EQ(text.find("@Quorum sensing threshold: "), std::string::npos);
  int kept = 0;
  for (int g : o.Vector()) kept += g != 0 ? 1 : 0;
  EXPECT_NEAR(o.reduction, kept > 0 ? 1.0 - kept / 24.0 : 23.0 / 24.0, 1e-12);
  EXPECT_LT(kept, 12);
}

// A fixed seed gives the same selection, k and result lines with one thread and
// with four, with member weights that score members on their label and through the
// combinations that use them (the labels then read each other's members), weighted
// quorum sensing, SSGA with mutations, and with the variant without a population.
TEST(CooperativeCoevolution, SameSelectionWithAnyThreadCount) {
  using Variant = void (*)(GlobalParameters *);
  const Variant variants[] = {
      [](GlobalParameters *p) {
        p->subpopulation_fitness_weight_one_label = 1.0;
        p->subpopulation_fitness_weight_difference = 0.5;
        p->subpopulation_fitness_weight_fitness = 0.5;
        p->ml_cc_weighted_subpopulations_for_quorum_sensing = true;
        p->ml_elitism = 0.34;
      },
      [](GlobalParameters *p) {
        p->ml_cc_population_evolutionary_scheme = EVOLUTIONARY_SCHEME_SSGA;
        p->ssga_mutation = 0.5;
        p->subpopulation_fitness_weight_substitution = 1.0;
      },
      [](GlobalParameters *p) {
        p->ml_cc_combine_best_subindividuals = true;
        p->subpopulation_fitness_weight_one_label = 1.0;
        p->subpopulation_fitness_weight_isolated = 1.0;
        p->ml_knn_maximum_k = 3;
      },
  };
  for (size_t v = 0; v < sizeof variants / sizeof variants[0]; v++) {
    SCOPED_TRACE(v);
    std::vector<int> selections[2];
    std::string texts[2];
    for (int t = 0; t < 2; t++) {
      omp_set_num_threads(t == 0 ? 1 : 4);
      srandom(47);
      ResamplingData d = ThreeBlobs(21);
      CapturedParameters cp({{"ML instance selection algorithm", "CooperativeCoevolution"},
                             {"Population size", "6"},
                             {"Subpopulations size", "6"},
                             {"Generations", "2"},
                             {"Np", "2"},
                             {"Nsp", "2"},
                             {"ML-kNN maximum k", "5"},
                             {"Evaluation weight EB Hamming loss", "1"}});
      variants[v](&cp.params);
      Outcome o;
      Select(&cp, &d, &o);
      selections[t] = o.Vector();
      texts[t] = cp.Text();
    }
    omp_set_num_threads(omp_get_num_procs());
    EXPECT_EQ(selections[0], selections[1]);
    EXPECT_EQ(texts[0], texts[1]);
  }
}

// Without a population: a fixed k and threshold need no grid (k 5 and the threshold
// line 0.500000); thresholds 0 .. 1 with k 1 .. 3 make a grid of 33.
TEST(CooperativeCoevolution, CombinationOfTheBestMembers) {
  {
    ResamplingData d = ThreeBlobs(15);
    CapturedParameters cp({{"ML instance selection algorithm", "CooperativeCoevolution"},
                           {"ML CC combine best subindividuals", "true"},
                           {"Subpopulations size", "4"},
                           {"Generations", "1"},
                           {"ML-kNN minimum k", "5"},
                           {"ML-kNN maximum k", "5"},
                           {"Minimum quorum sensing threshold", "0.5"},
                           {"Maximum quorum sensing threshold", "0.5"},
                           {"Evaluation weight reduction", "1"}});
    Outcome o;
    Select(&cp, &d, &o);
    EXPECT_TRUE(cp.Has("@Quorum sensing threshold: 0.500000"));
    EXPECT_TRUE(cp.Has("@CC best MLkNN k: 5"));
  }
  {
    ResamplingData d = ThreeBlobs(15);
    CapturedParameters cp({{"ML instance selection algorithm", "CooperativeCoevolution"},
                           {"ML CC combine best subindividuals", "true"},
                           {"Subpopulations size", "4"},
                           {"Generations", "1"},
                           {"ML-kNN maximum k", "3"},
                           {"Show progress", "2"},
                           {"Evaluation weight EB Hamming loss", "1"},
                           {"ML Use hash table", "true"}});
    testing::internal::CaptureStdout();
    Outcome o;
    Select(&cp, &d, &o);
    const std::string progress = testing::internal::GetCapturedStdout();
    EXPECT_NE(progress.find("Evaluated QS x k combination: 33/33"), std::string::npos);
    EXPECT_NE(progress.find("Best QS x k combination so far: 0.0 x   1\t"), std::string::npos);
    EXPECT_NE(cp.Text().find("Subpopulation 0 hash table hits: "), std::string::npos);
    EXPECT_NE(cp.Text().find("Population hash table hits: "), std::string::npos);
  }
}

// The refusals of the coevolution, the differential evolution, the real-coded
// search and the LAML-kNN selection, each before any work. A weight gives the
// searches something to optimise: without one no search runs.
TEST(SelectionSearches, Refusals) {
  struct Case {
    const char *name;
    void (*set)(GlobalParameters *);
    int method;
    int status;
    const char *line;
  };
  const Case cases[] = {
      {"coevolution for BR", [](GlobalParameters *) {}, ML_BR, 1,
       "Not yet implemented: CC IS for other method than ML-kNN\n"},
      {"coevolution with SSMA",
       [](GlobalParameters *p) { p->ml_cc_population_evolutionary_scheme = EVOLUTIONARY_SCHEME_SSMA; },
       ML_ML_KNN, 1, "Not yet implemented: Evolutionary scheme for ML CC\n"},
      {"SSGA with two combinations",
       [](GlobalParameters *p) {
         p->ml_cc_population_evolutionary_scheme = EVOLUTIONARY_SCHEME_SSGA;
         p->population_size = 2;
       },
       ML_ML_KNN, 6, "Invalid arguments: Population size too small for ML CC\n"},
      {"coevolution without population, fitness weight",
       [](GlobalParameters *p) {
         p->ml_cc_combine_best_subindividuals = true;
         p->subpopulation_fitness_weight_fitness = 0.5;
       },
       ML_ML_KNN, 6,
       "Invalid arguments: Parameters incompatible with evolution without a population\n"},
      {"coevolution leave-one-out without cache",
       [](GlobalParameters *p) { p->use_neighbors_cache = false; }, ML_ML_KNN, 1,
       "Not yet implemented: Evaluation with LOO without cache\n"},
      {"DE NP 3",
       [](GlobalParameters *p) {
         p->ml_instance_selection_algorithm = ML_INSTANCE_SELECTION_DEIS;
         p->de_np = 3;
       },
       ML_ML_KNN, 6, "Invalid arguments: DE NP below 4\n"},
      {"DE NP 6.5",
       [](GlobalParameters *p) {
         p->ml_instance_selection_algorithm = ML_INSTANCE_SELECTION_DEIS;
         p->de_np = 6.5;
       },
       ML_ML_KNN, 6, "Invalid arguments: DE NP not a whole number\n"},
      {"DE per label",
       [](GlobalParameters *p) {
         p->ml_instance_selection_algorithm = ML_INSTANCE_SELECTION_DEIS;
         p->ml_instance_selection_per_label = true;
       },
       ML_ML_KNN, 1,
       "Not yet implemented: Differential evolution for instance selection per label\n"},
      {"DE for LAML-kNN",
       [](GlobalParameters *p) { p->ml_instance_selection_algorithm = ML_INSTANCE_SELECTION_DEIS; },
       ML_LAML_KNN, 6,
       "Invalid arguments: LAML-kNN/LAML-k'sNN/ML-k'sNN not suitable for differential evolution "
       "instance selection\n"},
      {"DE for CC",
       [](GlobalParameters *p) { p->ml_instance_selection_algorithm = ML_INSTANCE_SELECTION_DEIS; },
       ML_CC, 1, "Not yet implemented: CHC IS for BR/CC methods\n"},
      {"RCGA with undersampling",
       [](GlobalParameters *p) {
         p->ml_instance_selection_algorithm = ML_INSTANCE_SELECTION_CHCIS;
         p->multi_selection_of_instances = true;
         p->ml_relative_multi_selection = true;
         p->initialize_ml_instance_selection_with_undersampling = true;
       },
       ML_ML_KNN, 1, "Not yet implemented: Undersampling initialization wiht RCGA algorithm\n"},
      {"LAML-kNN selection per label",
       [](GlobalParameters *p) {
         p->ml_instance_selection_algorithm = ML_INSTANCE_SELECTION_LAML_KNNIS;
         p->ml_instance_selection_per_label = true;
       },
       ML_ML_KNN, 1,
       "Not yet implemented: Instance selection per label for LAML-kNN instance selection\n"},
  };
  ResamplingData d = ThreeBlobs(9);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult r = RunInChild([&] {
      CapturedParameters cp({{"ML instance selection algorithm", "CooperativeCoevolution"},
                             {"Evaluation weight EB Hamming loss", "1"}});
      c.set(&cp.params);
      Outcome o;
      Select(&cp, &d, &o, c.method);
    });
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.output, c.line);
  }
  // RCGA is reached only with multi-selection: called without it, it refuses.
  const ChildResult r = RunInChild([&] {
    GlobalParameters params = MakeParameters();
    std::vector<int> S(9);
    int generations = 0;
    RCGAMultiSelectionForML(&params, 9, d.data, d.labels, d.n_labels, 3, 2, S.data(), nullptr,
                            nullptr, ML_ML_KNN, nullptr, &generations);
  });
  EXPECT_EQ(r.status, 6);
  EXPECT_EQ(r.output, "Invalid arguments: Function only available for multi-selection\n");
}

// ---------------------------------------------------------------------------
// Differential evolution and the real-coded multi-selection
// ---------------------------------------------------------------------------

// Both searches give the same selection and k with one thread and with four; the
// real-coded search's multiplicities stay within k and its k line is written.
TEST(RealCodedSearches, SameSelectionWithAnyThreadCount) {
  using Variant = void (*)(GlobalParameters *);
  const Variant variants[] = {
      [](GlobalParameters *p) {
        p->ml_instance_selection_algorithm = ML_INSTANCE_SELECTION_DEIS;
        p->de_np = 6;
      },
      [](GlobalParameters *p) {
        p->ml_instance_selection_algorithm = ML_INSTANCE_SELECTION_DEIS;
        p->de_np = 6;
        p->multi_selection_of_instances = true;
      },
      [](GlobalParameters *p) {
        p->ml_instance_selection_algorithm = ML_INSTANCE_SELECTION_CHCIS;
        p->multi_selection_of_instances = true;
        p->ml_relative_multi_selection = true;
        p->ml_chc_random_mutation = 0.5;
        p->population_size = 5;
      },
  };
  for (size_t v = 0; v < sizeof variants / sizeof variants[0]; v++) {
    SCOPED_TRACE(v);
    std::vector<int> selections[2];
    int k[2];
    std::string texts[2];
    for (int t = 0; t < 2; t++) {
      omp_set_num_threads(t == 0 ? 1 : 4);
      srandom(53);
      ResamplingData d = ThreeBlobs(21);
      CapturedParameters cp({{"Generations", "3"},
                             {"ML-kNN maximum k", "6"},
                             {"Evaluation weight EB Hamming loss", "1"}});
      variants[v](&cp.params);
      Outcome o;
      Select(&cp, &d, &o);
      selections[t] = o.Vector();
      k[t] = o.k;
      texts[t] = cp.Text();
      for (int g : selections[t]) {
        EXPECT_GE(g, 0);
        EXPECT_LE(g, 6);
      }
      if (v == 2) {
        EXPECT_EQ(cp.params.population_size, 6);
        EXPECT_TRUE(cp.Has("@RCGA best ML-kNN k: " + std::to_string(o.k)));
        for (int g : selections[t]) EXPECT_LE(g, o.k);
      }
    }
    omp_set_num_threads(omp_get_num_procs());
    EXPECT_EQ(selections[0], selections[1]);
    EXPECT_EQ(k[0], k[1]);
    EXPECT_EQ(texts[0], texts[1]);
  }
}

// Differential evolution: with no instance selected at the start every candidate
// scores the same, so every trial replaces its target (a tie keeps the trial), and a
// trial's k gene is clipped to half of "ML-kNN maximum k": the best k of every
// generation and the final k are at most 50, though the initial k's reach 100.
TEST(RealCodedSearches, DifferentialEvolutionTrialsKeepHalfTheMaximumK) {
  ResamplingData d = ThreeBlobs(9);
  for (int seed = 1; seed <= 5; seed++) {
    SCOPED_TRACE(seed);
    srandom(seed);
    CapturedParameters cp({{"DE NP", "6"},
                           {"Generations", "3"},
                           {"Show progress", "1"},
                           {"ML CHC initialization probability", "0"},
                           {"Evaluation weight reduction", "1"}});
    std::vector<int> S(9, 7);
    testing::internal::CaptureStdout();
    const double share = DifferentialEvolutionInstanceSelection(
        &cp.params, 9, d.data, d.labels, d.n_labels, d.L, d.features, nullptr, S.data(), ML_ML_KNN);
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_EQ(share, 1.0);
    EXPECT_EQ(S, std::vector<int>(9, 0));
    EXPECT_GE(cp.params.ml_knn_k, 1);
    EXPECT_LE(cp.params.ml_knn_k, 50);
    size_t lines = 0;
    for (size_t at = said.find("k: "); at != std::string::npos; at = said.find("k: ", at + 1)) {
      const int k = std::atoi(said.c_str() + at + 3);
      EXPECT_GE(k, 1);
      EXPECT_LE(k, 50) << said;
      lines++;
    }
    EXPECT_EQ(lines, 3u) << said;
  }
}

// Simulated binary crossover: u = 0.5 gives beta = 1 and children equal to the
// parents; u = 0.25 with eta 1 gives beta = sqrt(0.5).
TEST(RealCodedSearches, SimulatedBinaryCrossover) {
  const double a[] = {0.0, 0.25, 1.0}, b[] = {1.0, 0.75, 1.0};
  double c1[3], c2[3];
  {
    ScriptedDraws draws({0.5});
    SimulatedBinaryCrossover(c1, c2, a, b, 3, 2, 0.0, 1.0);
  }
  for (int i = 0; i < 3; i++) {
    EXPECT_NEAR(c1[i], a[i], 1e-8);
    EXPECT_NEAR(c2[i], b[i], 1e-8);
  }
  {
    ScriptedDraws draws({0.25});
    SimulatedBinaryCrossover(c1, c2, a, b, 3, 1, 0.0, 1.0);
  }
  const double beta = std::sqrt(0.5);
  EXPECT_NEAR(c1[0], 0.5 * (1.0 - beta), 1e-8);
  EXPECT_NEAR(c2[0], 0.5 * (1.0 + beta), 1e-8);
  EXPECT_NEAR(c1[2], 1.0, 1e-8);
}

// ---------------------------------------------------------------------------
// Multi-selection initialisers
// ---------------------------------------------------------------------------

namespace {

// n instances of one feature; the first `positives` hold label 0, the others label 1.
ResamplingData LabelSplit(int n, int positives) {
  std::vector<std::vector<double>> rows;
  std::vector<std::vector<int>> lists;
  for (int i = 0; i < n; i++) {
    rows.push_back({static_cast<double>(i)});
    lists.push_back({i < positives ? 0 : 1});
  }
  return ResamplingData(rows, lists, 3);
}

}  // namespace

// Undersampling of label 0: the minority and ceil(minority x ratio) shuffled
// majority instances are visited (all selected with p 1); nothing from a label no
// instance holds; multiplicities only on the majority side, below M.
TEST(MultiSelectionInitialisers, RandomUndersampling) {
  struct Case {
    int n, positives;
    const char *ratio;
    int label;
    bool multi;
    int selected_majority, selected_minority;
  };
  const Case cases[] = {
      {100, 10, "1.0", 0, false, 10, 10},
      {40, 2, "2.5", 0, false, 5, 2},
      {40, 3, "0.3", 0, false, 1, 3},
      {20, 10, "1.0", 0, false, 10, 10},  // a tie: the negatives are the majority
      {20, 4, "1.0", 2, false, 0, 0},     // nobody holds label 2
      {60, 6, "1.0", 0, true, 6, 6},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.n) + "/" + std::to_string(c.positives) + " " + c.ratio);
    srandom(59);
    ResamplingData d = LabelSplit(c.n, c.positives);
    const GlobalParameters params = MakeParameters(
        {{"Random undersampling ratio", c.ratio}, {"ML maximum intelligent oversampling ratio", "3"}});
    std::vector<int> individual(static_cast<size_t>(c.n), 9);
    MultiSelectionIndividulaWithRandomUndersampling(&params, individual.data(), d.labels,
                                                    d.n_labels, c.label, c.n, 1.0, c.multi);
    int majority = 0, minority = 0;
    const bool positives_are_minority = c.positives < c.n - c.positives;
    for (int i = 0; i < c.n; i++) {
      const bool positive = d.labels[i][0] == c.label;
      const bool in_minority = positive == positives_are_minority;
      if (individual[i] == 0) continue;
      if (in_minority) {
        EXPECT_EQ(individual[i], 1);
        minority++;
      } else {
        EXPECT_GE(individual[i], 1);
        EXPECT_LE(individual[i], c.multi ? 2 : 1);  // (int)(1 + u (M - 1)), M = 3
        majority++;
      }
    }
    if (c.label == 2) {
      EXPECT_EQ(std::count(individual.begin(), individual.end(), 0), c.n);
    } else {
      EXPECT_EQ(majority, c.selected_majority);
      EXPECT_EQ(minority, c.selected_minority);
    }
  }
}

// Cardinality: no label gives probability 0, all L labels probability p; roulette
// with K = 1 gives multiplicity 1 and with K = 0 nothing.
TEST(MultiSelectionInitialisers, CardinalityAndRoulette) {
  srandom(61);
  const std::vector<int> n_labels = {0, 3, 3, -1};
  {
    const GlobalParameters params = MakeParameters({{"ML-kNN maximum k", "4"}});
    std::vector<int> individual(4, 9);
    MultiSelectionIndividualWithCardinality(&params, individual.data(), n_labels.data(), 3, 4, 1.0);
    EXPECT_EQ(individual[0], 0);
    EXPECT_EQ(individual[3], 0);
    for (int i : {1, 2}) {
      EXPECT_GE(individual[i], 1);
      EXPECT_LE(individual[i], 4);
    }
  }
  {
    const GlobalParameters params = MakeParameters({{"ML-kNN maximum k", "1"}});
    std::vector<int> individual(6, 9);
    MultiSelectionWithRoulette(&params, individual.data(), 6, 1.0);
    EXPECT_EQ(individual, std::vector<int>(6, 1));
  }
  {
    const GlobalParameters params = MakeParameters({{"ML-kNN maximum k", "0"}});
    std::vector<int> individual(6, 9);
    MultiSelectionWithRoulette(&params, individual.data(), 6, 1.0);
    EXPECT_EQ(individual, std::vector<int>(6, 0));
  }
  {
    // K = 3: weights 4, 2 and 4/3 of 22/3; u'' = 0.5 falls on multiplicity 1, 0.7 on 2
    // (cumulative 6 / 7.33 = 0.82), 0.9 on 3.
    const GlobalParameters params = MakeParameters({{"ML-kNN maximum k", "3"}});
    std::vector<int> individual(3, 9);
    ScriptedDraws draws({0.0, 0.5, 0.0, 0.7, 0.0, 0.9});
    MultiSelectionWithRoulette(&params, individual.data(), 3, 0.5);
    EXPECT_EQ(individual, (std::vector<int>{1, 2, 3}));
  }
}

// ---------------------------------------------------------------------------
// LAML-kNN instance selection (run with ML-kNN models, which read the same k)
// ---------------------------------------------------------------------------

// The share of dropped instances, of a selection vector or of weights.
TEST(LAMLkNNSelection, Reduction) {
  const int S[] = {0, 2, 1, 0};
  const double weights[] = {0.0, 0.5, 1e-7, 2.0};
  EXPECT_EQ(Reduction(S, nullptr, 4), 0.5);
  EXPECT_EQ(Reduction(nullptr, weights, 4), 0.5);
}

// An odd population is raised to an even one; the best k and number of clusters
// and the test-set measures of "LAML-kNN IS" are written; the returned share is that
// of the zero entries of the selection; with multi-selection the multiplicities stay
// within their bound; one thread and four give the same result.
TEST(LAMLkNNSelection, SearchLinesAndSameSelectionWithAnyThreadCount) {
  for (bool multi : {false, true}) {
    SCOPED_TRACE(multi ? "multi-selection" : "0/1");
    std::vector<int> selections[2];
    std::string texts[2];
    for (int t = 0; t < 2; t++) {
      omp_set_num_threads(t == 0 ? 1 : 4);
      srandom(59);
      ResamplingData d = ThreeBlobs(18), test = ThreeBlobs(9);
      CapturedParameters cp({{"Population size", "5"},
                             {"Generations", "3"},
                             {"ML-kNN maximum k", "6"},
                             {"Multi-selection of instances", multi ? "true" : "false"},
                             {"ML use HUX", "false"},
                             {"ML CHC random mutation", "0.5"},
                             {"Evaluation weight EB Hamming loss", "1"},
                             {"Evaluation weight reduction", "0.1"}});
      std::vector<int> S(18, -7);
      int generations = 0;
      const double share = LAMLkNNInstanceSelection(
          &cp.params, 18, d.data, d.labels, d.n_labels, d.L, d.features, nullptr, S.data(),
          test.data, test.labels, test.n_labels, 9, nullptr, &generations, ML_ML_KNN);
      EXPECT_EQ(cp.params.population_size, 6);
      EXPECT_EQ(generations, 3);
      int zeros = 0;
      for (int g : S) {
        EXPECT_GE(g, 0);
        EXPECT_LE(g, multi ? 4 : 1);
        zeros += g == 0 ? 1 : 0;
      }
      EXPECT_EQ(share, zeros / 18.0);
      const std::string text = cp.Text();
      EXPECT_TRUE(cp.Has("@LAML-kNN best number of clusters: 1")) << text;
      const size_t at = text.find("@LAML-kNN best k: ");
      ASSERT_NE(at, std::string::npos);
      const int k = std::atoi(text.c_str() + at + 18);
      EXPECT_GE(k, 1);
      EXPECT_LE(k, 6);
      EXPECT_NE(text.find("@LAML-kNN IS Hamming Loss (-): "), std::string::npos);
      EXPECT_NE(text.find("@LAML-kNN IS average number of ACTUAL relevant labels: "),
                std::string::npos);
      selections[t] = S;
      texts[t] = text;
    }
    omp_set_num_threads(omp_get_num_procs());
    EXPECT_EQ(selections[0], selections[1]);
    EXPECT_EQ(texts[0], texts[1]);
  }
}
