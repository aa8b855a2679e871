// Evolutionary SMOTE: its individual and fitness, its own operators, and the search
// with its refusals and result lines.
#include "resampling/evo-smote.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/parameters.h"
#include "resampling/evo-smote-individual.h"
#include "support/parameters-fixture.h"
#include "support/test-support.h"

namespace {

// A dense set owned by the holder, with room for `extra` scratch rows behind its n.
struct Rows {
  // The destructor frees this array and its rows, so a function handed a Rows may write into the
  // rows but must not resize or replace the arrays.
  double **data = nullptr;
  int *labels = nullptr;
  int n = 0, room = 0, inputs = 0;
  Rows(const std::vector<std::vector<double>> &values, const std::vector<int> &classes,
       int extra = 0)
      : n(static_cast<int>(values.size())), room(n + extra), inputs(static_cast<int>(values[0].size())) {
    // Allocates room rows rather than n, so that code appending at index n writes into memory that
    // already exists. The values list must not be empty, as inputs comes from its first row.
    ALLOCATE(data, room);
    ALLOCATE(labels, room);
    for (int i = 0; i < room; i++) {
      ALLOCATE(data[i], inputs);
      // Scratch rows start at zero with label -1, which is no class here, so a test can tell a row
      // that was filled in from one left alone.
      for (int f = 0; f < inputs; f++) data[i][f] = i < n ? values[i][f] : 0.0;
      labels[i] = i < n ? classes[i] : -1;
    }
  }
  ~Rows() {
    for (int i = 0; i < room; i++) FREE(data[i]);
    FREE(data);
    FREE(labels);
  }
};

// `zeros` instances of class 0 at (i, 0) and `ones` of class 1 at (i + 0.5, 1), as
// a set of the search (arrays it may grow and shrink).
struct SearchSet {
  // The search receives the addresses of data, labels and n and changes all three in place. They
  // must stay consistent with each other, because the destructor frees as many rows as n says at
  // that time.
  double **data = nullptr;
  int *labels = nullptr;
  int n = 0;
  SearchSet(int zeros, int ones) : n(zeros + ones) {
    ALLOCATE(data, n);
    ALLOCATE(labels, n);
    for (int i = 0; i < n; i++) {
      ALLOCATE(data[i], 2);
      const bool one = i >= zeros;
      // Class 0 sits at 0, 1, 2 and so on, while class 1 starts at 0.5 and steps by 1.3, giving
      // 0.5, 1.8, 3.1. The second feature alone separates the two classes.
      data[i][0] = one ? (i - zeros) * 1.3 + 0.5 : i;
      data[i][1] = one ? 1.0 : 0.0;
      labels[i] = one ? 1 : 0;
    }
  }
  ~SearchSet() {
    for (int i = 0; i < n; i++) FREE(data[i]);
    FREE(data);
    FREE(labels);
  }
  int Count(int c) const {
    int k = 0;
    for (int i = 0; i < n; i++) k += labels[i] == c;
    return k;
  }
};

// Runs the search on a dense set and returns the lines it wrote. The set is changed in place, so
// callers inspect its n and labels afterwards. The generation count is stored only when a pointer
// is passed.
std::string Search(SearchSet *set, std::initializer_list<std::pair<const char *, const char *>> settings,
                   int *generation = nullptr) {
  GlobalParameters p = MakeParameters(settings);
  char *text = nullptr;
  size_t size = 0;
  p.output_file = open_memstream(&text, &size);
  int evaluations = 0, g = 0;
  EvolutionarySMOTE(&p, &set->data, &set->n, nullptr, 2, 2, &set->labels, nullptr, &evaluations,
                    &g);
  // Closing comes before reading: a memory stream guarantees its text pointer and terminating zero
  // only after a flush or close. The stream also leaves the buffer to the caller, hence the plain
  // free below.
  fclose(p.output_file);
  std::string lines = text;
  free(text);
  if (generation) *generation = g;
  return lines;
}

bool Has(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

// Child 1 takes the even slots from b and the odd ones from a, and child 2 takes the opposite: {5,
// 1, 7} and {0, 6, 2}. Weights travel with their slot in blocks of two, so slot 1 of child 1
// carries 0.3 and 0.4 from a.
TEST(EvoSmoteOperators, CrossoverAlternatesTheParentsSlotBySlot) {
  const int a[3] = {0, 1, 2}, b[3] = {5, 6, 7};
  const double wa[6] = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6}, wb[6] = {1, 2, 3, 4, 5, 6};
  int c1[3], c2[3];
  double w1[6], w2[6];
  EvoSMOTECrossover(a, b, c1, c2, 3, wa, wb, w1, w2, 2);
  EXPECT_EQ(std::vector<int>(c1, c1 + 3), (std::vector<int>{5, 1, 7}));
  EXPECT_EQ(std::vector<int>(c2, c2 + 3), (std::vector<int>{0, 6, 2}));
  EXPECT_EQ(std::vector<double>(w1, w1 + 6), (std::vector<double>{1, 2, 0.3, 0.4, 5, 6}));
  EXPECT_EQ(std::vector<double>(w2, w2 + 6), (std::vector<double>{0.1, 0.2, 3, 4, 0.5, 0.6}));
  // Equal parents give children equal to them.
  EvoSMOTECrossover(a, a, c1, c2, 3, wa, wa, w1, w2, 2);
  EXPECT_EQ(std::vector<int>(c2, c2 + 3), std::vector<int>(a, a + 3));
  EXPECT_EQ(std::vector<double>(w1, w1 + 6), std::vector<double>(wa, wa + 6));
}

TEST(EvoSmoteOperators, UndersamplingKeepsABalancedSelection) {
  // Three majority (class 0), one minority with two slots of which one is used.
  const int labels[4] = {0, 0, 0, 1};
  // One entry per slot: a neighbour position, or -1 for an unused slot.
  const int pair[2] = {0, -1};
  // The flags cover the four instances first and the two slots after them, so index 4 is slot 0.
  int subset[6] = {1, 1, 1, 1, 1, 1};
  // b = 1 minority + 1 used slot, c = 3: p = 1 - 2/3 x 1.5 = 0, nothing changes.
  srandom(3);
  RandomUndersamplingMutation(subset, 4, labels, 0, pair, 2, 1.5, 2, 2);
  EXPECT_EQ(std::vector<int>(subset, subset + 6), (std::vector<int>{1, 1, 1, 1, 1, 1}));
  // Ratio 0: p = 1, every majority instance goes.
  RandomUndersamplingMutation(subset, 4, labels, 0, pair, 2, 0.0, 2, 2);
  // Only the majority flags are cleared. The minority instance at index 3 and both slot flags, the
  // unused slot's included, keep their 1.
  EXPECT_EQ(std::vector<int>(subset, subset + 6), (std::vector<int>{0, 0, 0, 1, 1, 1}));
  // Then no majority instance is selected: nothing to do.
  RandomUndersamplingMutation(subset, 4, labels, 0, pair, 2, 0.0, 2, 2);
  // With no majority instance selected, c is 0 and the quotient b / c of the formula has no value,
  // so this call has to leave the selection alone.
  EXPECT_EQ(subset[3], 1);
}

TEST(EvoSmoteOperators, NoisyMinorityInstancesAreUnselected) {
  // Instance 4 (class 1) sits among class 0; instances 5 and 6 (class 1) sit together.
  Rows r({{0, 0}, {0.1, 0}, {0.2, 0}, {0.3, 0}, {0.15, 0.05}, {5, 5}, {5.1, 5}},
         {0, 0, 0, 0, 1, 1, 1});
  int selection[7] = {1, 1, 1, 1, 1, 1, 1};
  // The four rows nearest to instance 4 are all class 0, at distances from 0.07 to 0.16, while 5
  // and 6 have each other at 0.1. The result is the number of instances unselected.
  EXPECT_EQ(NoisyMinorityClassInstancesMutation(r.data, 7, r.labels, 1, 2, selection, nullptr, 2,
                                                nullptr, 3),
            1);
  EXPECT_EQ(std::vector<int>(selection, selection + 7), (std::vector<int>{1, 1, 1, 1, 0, 1, 1}));
  // The neighbours never include the query's own row; a copy at distance 0 counts.
  Rows twin({{1, 1}, {1, 1}, {3, 3}}, {0, 1, 1});
  int out[2];
  // Row 1 has the same values as the query row 0 and still comes first, so a row is not skipped
  // merely for being at distance 0.
  GetkNeighborsForSMOTE(twin.data[0], twin.data, nullptr, 3, 2, 2, twin.labels, out, nullptr,
                        nullptr, false, 0, nullptr, nullptr);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], 2);
  // Row 0 is the only instance of class 0. With the flag true no candidate remains, and -1 marks
  // the missing neighbour.
  GetkNeighborsForSMOTE(twin.data[0], twin.data, nullptr, 3, 2, 2, twin.labels, out, nullptr,
                        nullptr, true, 0, nullptr, nullptr);
  EXPECT_EQ(out[0], -1);
}

TEST(EvoSmoteOperators, RemovingUnselectedInstancesMovesTheLastIntoTheGap) {
  // Plain arrays are used instead of Rows because the call shrinks the set, and the Rows
  // destructor would still walk its original number of rows.
  double **data;
  int *labels;
  ALLOCATE(data, 4);
  ALLOCATE(labels, 4);
  for (int i = 0; i < 4; i++) {
    ALLOCATE(data[i], 1);
    data[i][0] = i;
    labels[i] = i;
  }
  int n = 4;
  int selection[4] = {0, 1, 0, 1};
  // Rows 0 and 2 are unselected. Row 3 ends up in position 0 and row 1 stays, so the order becomes
  // 3, 1: positions remembered from before the call no longer hold. The result counts the removed
  // rows.
  EXPECT_EQ(RemoveUnselectedInstances(&data, &n, &labels, nullptr, selection), 2);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(labels[0], 3);
  EXPECT_EQ(labels[1], 1);
  EXPECT_EQ(data[0][0], 3.0);
  // n now counts only the rows that are left, so the loop must use it and not the original 4.
  for (int i = 0; i < n; i++) FREE(data[i]);
  FREE(data);
  FREE(labels);
}

TEST(EvoSmoteIndividual, BoundedDistanceGivesUpPastTheBound) {
  const double x[3] = {0, 0, 0}, y[3] = {3, 4, 12};
  // The bound is far away, so all features are summed: 9 + 16 + 144 = 169, whose root is 13.
  EXPECT_DOUBLE_EQ(EuclideanDistanceWithMinimum(x, y, 3, 100.0), 13.0);
  // Summing stops once the bound is met: 9 + 16 = 25 equals 5 x 5, so the third feature is not
  // added. A result equal to the bound can therefore be smaller than the full distance, which is
  // 13 here.
  EXPECT_EQ(EuclideanDistanceWithMinimum(x, y, 3, 5.0), 5.0);  // reached, not passed
  // Here 25 passes 4.9 x 4.9 = 24.01, and the huge value 1e21 takes the place of a distance, so it
  // loses any comparison for the nearest. A bound of 0 is met before any feature is added and
  // gives 0.
  EXPECT_EQ(EuclideanDistanceWithMinimum(x, y, 3, 4.9), 1e21);
  EXPECT_EQ(EuclideanDistanceWithMinimum(x, y, 3, 0.0), 0.0);
}

// Minority instances 2 and 3 (class 1) with two slots each over three neighbours
// (instances 0, 1 and each other), the set holding room for the four slots.
struct SlotFixture {
  Rows r{{{0, 0}, {4, 0}, {1, 1}, {3, 2}}, {0, 0, 1, 1}, 4};
  // Positions in the data of r. The slots of the first entry come before those of the second, so
  // with two slots each, slots 0 and 1 belong to instance 2 and slots 2 and 3 to instance 3.
  int minority[2] = {2, 3};
  int row0[2] = {3, 0}, row1[2] = {2, 1};
  // Points into this object's own row0 and row1, so a copied fixture would still refer to the
  // neighbours of the one it was copied from.
  int *neighbors[2] = {row0, row1};
};

TEST(EvoSmoteIndividual, OnlyUsedEnabledSlotsCreateInstances) {
  SlotFixture f;
  // Each entry is a position in the neighbour row of the slot's minority instance, not an instance
  // number. Slot 0 reads row0[0] = 3 and slot 3 reads row1[0] = 2.
  const int pair[4] = {0, 1, -1, 0};
  // Four flags for the originals, then one per slot: the 0 at index 5 = 4 + 1 disables slot 1.
  const int subset[8] = {1, 1, 1, 1, 1, 0, 1, 1};
  // Two weights per slot, one for each feature: slot 0 uses 0.5 and 0.25, and slot 3 uses 1.0 and
  // 0.0.
  const double weight[8] = {0.5, 0.25, 0.5, 0.5, 0.5, 0.5, 1.0, 0.0};
  // N = 2: slot 1 is disabled, slot 2 has no neighbour: slots 0 and 3 create.
  EXPECT_EQ(AddInstances(f.r.data, 4, 4, f.r.labels, f.minority, 1, pair, weight, 2, 2, f.neighbors,
                         2, subset, false),
            2);
  // Created instances are packed from row 4 on, so slot 3 lands in row 5 right after slot 0, not
  // in a row of its own number.
  EXPECT_EQ(f.r.data[4][0], 2.0);   // 1 + 0.5 (3 - 1)
  EXPECT_EQ(f.r.data[4][1], 1.25);  // 1 + 0.25 (2 - 1)
  EXPECT_EQ(f.r.data[5][0], 1.0);   // slot 3 towards instance 2: 3 + 1 (1 - 3)
  EXPECT_EQ(f.r.data[5][1], 2.0);   // 2 + 0 (1 - 2)
  EXPECT_EQ(f.r.labels[5], 1);
  // With one weight the first weight of the block serves every feature: on the segment.
  EXPECT_EQ(AddInstances(f.r.data, 4, 4, f.r.labels, f.minority, 1, pair, weight, 2, 2, f.neighbors,
                         2, subset, true),
            2);
  // The second call starts at row 4 again and overwrites the first results. The weight 0.25 of
  // slot 0 is now ignored, and slot 3 with weight 1 lands exactly on its neighbour, (1, 1).
  EXPECT_EQ(f.r.data[4][1], 1.5);   // 1 + 0.5 (2 - 1)
  EXPECT_EQ(f.r.data[5][1], 1.0);   // 2 + 1 (1 - 2)
  // All slots unused: nothing, and the oversampling term is 1.
  const int none[4] = {-1, -1, -1, -1};
  GlobalParameters p = MakeParameters({{"Oversampled instances fitness weight", "1"}});
  int orig_nns[8];
  double orig_dist[8] = {-1};
  double reduction, performance, balance;
  EXPECT_EQ(EvoSMOTEEvaluateFitness(&p, f.r.data, 4, 4, f.r.labels, f.minority, 1, none, weight, 2,
                                    f.neighbors, 2, 0, nullptr, subset, nullptr, &reduction,
                                    orig_nns, orig_dist, 2, 0, &performance, 2, &balance),
            1.0);
  // Two minority instances stand against two majority ones with nothing created, so the classes
  // are even. The reduction is 0 because every original is selected.
  EXPECT_EQ(balance, 1.0);
  EXPECT_EQ(reduction, 0.0);
}

TEST(EvoSmoteIndividual, FitnessWeightsAndTheirGeometricMean) {
  SlotFixture f;
  const int pair[4] = {0, 0, 0, 0};
  const int subset[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  const double weight[8] = {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5};
  int orig_nns[8];
  double orig_dist[8] = {-1};
  double reduction, performance, balance;
  // Parameters are built anew for each call, so no weight carries over. The result variables and
  // the two orig_ arrays are shared and keep what the previous call left in them.
  auto fitness = [&](std::initializer_list<std::pair<const char *, const char *>> settings) {
    GlobalParameters p = MakeParameters(settings);
    return EvoSMOTEEvaluateFitness(&p, f.r.data, 4, 4, f.r.labels, f.minority, 1, pair, weight, 2,
                                   f.neighbors, 2, 0, nullptr, subset, nullptr, &reduction,
                                   orig_nns, orig_dist, 1, 0, &performance, 2, &balance);
  };
  // Without weights the sum has no terms and is 0, whereas the geometric mean of no terms is 1.
  EXPECT_EQ(fitness({}), 0.0);
  EXPECT_EQ(fitness({{"Combine metrics using G-mean", "true"}}), 1.0);
  EXPECT_EQ(performance, 1.0);
  // 1-NN over the originals and the two created instances, both (2, 1.5): 0 -> 2
  // (class 1, wrong), 1 -> 3 (wrong), 2 -> created (right), 3 -> created (right).
  EXPECT_DOUBLE_EQ(fitness({{"Accuracy fitness weight", "1"}}), 0.5);
  // Both class 1 instances are right, their created neighbour at 1.12 being the closest, so
  // sensitivity is 1 and the weight 2 gives 2. The terms are not divided by the total weight, so a
  // fitness can exceed 1.
  EXPECT_DOUBLE_EQ(fitness({{"Sensitivity fitness weight", "2"}}), 2.0);
  EXPECT_DOUBLE_EQ(balance, 0.5);  // 2 + 2 minority against 2 majority
}

TEST(EvoSmoteIndividual, FitnessWithoutMinoritySlotsEndsTheRun) {
  // N = 0 makes the oversampling term 0 / 0.
  const ChildResult r = RunInChild([] {
    SlotFixture f;
    const int pair[4] = {0, 0, 0, 0};
    const int subset[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    const double weight[8] = {0};
    int orig_nns[8];
    double orig_dist[8] = {-1};
    double reduction, performance, balance;
    GlobalParameters p = MakeParameters({});
    EvoSMOTEEvaluateFitness(&p, f.r.data, 4, 4, f.r.labels, f.minority, 1, pair, weight, 2,
                            f.neighbors, 2, 0, nullptr, subset, nullptr, &reduction, orig_nns,
                            orig_dist, 0, 0, &performance, 2, &balance);
  });
  // The function ends the process instead of returning a value, which is why it runs in a child
  // whose exit status and output are checked.
  EXPECT_EQ(r.status, 9);
  EXPECT_EQ(r.output, "Unexpected result: Fitness NaN of infinite\n");
}

TEST(EvolutionarySmote, Refusals) {
  const struct {
    const char *name;
    std::vector<std::pair<const char *, const char *>> settings;
    int zeros, ones, status;
    // Only the end of the output is compared, since a run may print result lines before it reaches
    // the refusal.
    const char *tail;
  } cases[] = {
      {"balanced N with undersampling", {{"EvoSMOTE minimum N", "0"}}, 100, 30, 6,
       "EvoSMOTE, balanced dataset and undersampling incompatible\n"},
      {"another scheme", {{"Evolutionary scheme", "SSGA"}, {"Population size", "2"}}, 10, 4, 1,
       "Evolutionary scheme for Evo SMOTE\n"},
      {"an empty class", {}, 10, 0, 6, "EvoSMOTE needs instances of both classes\n"},
      {"SMOTE as selection mutation",
       {{"EvoSMOTE instance selection mutation rate", "0.5"}, {"Instance selection algorithm", "SMOTE"}},
       10, 4, 6, "EvoSMOTE instance selection mutation with a method that adds instances\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult r = RunInChild([&] {
      // The set is built inside the child, so a run that ends midway leaves nothing half changed
      // in the test process.
      SearchSet set(c.zeros, c.ones);
      GlobalParameters p = MakeParameters(c.settings);
      // Result lines and the refusal have to reach the same captured output.
      p.output_file = stdout;
      int evaluations, generation;
      EvolutionarySMOTE(&p, &set.data, &set.n, nullptr, 2, 2, &set.labels, nullptr, &evaluations,
                        &generation);
    });
    EXPECT_EQ(r.status, c.status) << r.output;
    const std::string tail = c.tail;
    // Checked first because the subtraction below is unsigned: an output shorter than the tail
    // would wrap to a huge position and make substr throw.
    ASSERT_GE(r.output.size(), tail.size()) << r.output;
    EXPECT_EQ(r.output.substr(r.output.size() - tail.size()), tail);
  }
  const ChildResult sparse = RunInChild([] {
    SearchSet set(4, 2);
    int **index;
    // The row pointers stay unset, so the call has to refuse before it follows any of them.
    ALLOCATE(index, 6);
    GlobalParameters p = MakeParameters({});
    int evaluations, generation;
    EvolutionarySMOTE(&p, &set.data, &set.n, &index, 2, 2, &set.labels, nullptr, &evaluations,
                      &generation);
  });
  EXPECT_EQ(sparse.status, 1);
  EXPECT_EQ(sparse.output, "Not yet implemented: Evo SMOTE for sparse data\n");
}

TEST(EvolutionarySmote, BalancedRangeOfN) {
  SearchSet set(100, 30);
  srandom(2);
  // An undersampling ratio of 0 is what allows a minimum N of 0, a pair refused otherwise. N then
  // follows from the class sizes: 100 / 30 = 3.33 lies between the printed 3 and 4.
  const std::string lines = Search(&set, {{"EvoSMOTE minimum N", "0"},
                                          {"SMOTE undersampling ratio", "0"},
                                          {"Generations", "0"},
                                          {"Population size", "4"}});
  EXPECT_TRUE(Has(lines, "Instances: 30, 100\nN: [3, 4]\n")) << lines;
}

TEST(EvolutionarySmote, SearchAppliesItsBestIndividual) {
  SearchSet set(30, 5);
  srandom(7);
  // Starts at a value no search reports, so a count that was never written would fail the check
  // below.
  int generation = -1;
  const std::string lines = Search(&set, {{"Generations", "5"},
                                          {"Population size", "8"},
                                          {"Smote k", "3"},
                                          {"EvoSMOTE maximum N", "4"},
                                          {"G-mean fitness weight", "1"},
                                          {"Balance weight", "1"},
                                          {"Elitism percentage", "0.25"},
                                          {"Best individual fitness improvement generations", "2"},
                                          {"EvoSMOTE undersamplig mutation rate", "0.2"},
                                          {"EvoSMOTE noise mutation rate", "0.2"},
                                          {"EvoSMOTE OSS mutation rate", "-1"},
                                          {"k-NN k", "1"}},
                                   &generation);
  // All five generations run, although the count for generations without improvement is set to 2.
  EXPECT_EQ(generation, 5);
  // A small minority makes every instance a neighbour candidate.
  EXPECT_TRUE(Has(lines, "Instances: 5, 30\nN: [1, 4]\n")) << lines;
  // A field that sscanf cannot read keeps its -1.
  int added = -1, removed = -1, before = -1, after = -1, oss = -1;
  const size_t at = lines.find("@EvoSMOTE added instances: ");
  ASSERT_NE(at, std::string::npos) << lines;
  sscanf(lines.c_str() + at, "@EvoSMOTE added instances: %d", &added);
  sscanf(lines.c_str() + lines.find("@Number of undersampled instances: "),
         "@Number of undersampled instances: %d", &removed);
  const size_t final_line = lines.find("@Number of removed instances by OSS: ");
  ASSERT_NE(final_line, std::string::npos) << lines;
  sscanf(lines.c_str() + final_line, "@Number of removed instances by OSS: %d (%d -> %d)", &oss,
         &before, &after);
  // Undersampling and creation both happen before OSS: the 35 originals plus the created instances
  // minus the undersampled ones give the size OSS starts from.
  EXPECT_EQ(before, 35 + added - removed);
  EXPECT_EQ(after, before - oss);
  // The size must come back through the pointer, because the destructor of the set frees by it.
  EXPECT_EQ(set.n, after);
  EXPECT_GT(added, 0);
  EXPECT_TRUE(Has(lines, "Random mutation average fitness increment: "));
  EXPECT_TRUE(Has(lines, "@EvoSMOTE N: "));
}

TEST(EvolutionarySmote, NoGenerationsAppliesTheBestOfTheInitialPopulation) {
  SearchSet set(12, 4);
  srandom(1);
  int generation = -1;
  const std::string lines =
      Search(&set, {{"Generations", "0"}, {"Population size", "3"}, {"Accuracy fitness weight", "1"}},
             &generation);
  EXPECT_EQ(generation, 0);
  EXPECT_TRUE(Has(lines, "@EvoSMOTE added instances: ")) << lines;
  EXPECT_TRUE(Has(lines, "@EvoSMOTE reduction: ")) << lines;
  // The four original minority instances are still there, and created ones can only raise the
  // count.
  EXPECT_GE(set.Count(1), 4);
}

}  // namespace

namespace {

// The wrapper evaluations (every generation here), the auROC fitness and the
// instance-selection mutations give their verdicts back to the individuals' flags.
TEST(EvolutionarySmote, WrapperAurocAndSelectionMutationsRun) {
  const std::vector<std::vector<std::pair<const char *, const char *>>> runs = {
      {{"EvoSMOTE  wrapper evaluation interval", "1"}, {"Kappa fitness weight", "1"}},
      {{"auROC fitness weight", "1"}},
      {{"Sensitivity fitness weight", "1"},
       {"Specificity fitness weight", "1"},
       {"EvoSMOTE CNNTL mutation rate", "0.5"},
       {"EvoSMOTE instance selection mutation rate", "0.5"},
       {"Instance selection algorithm", "RNN"},
       {"EvoSMOTE noise mutation rate", "-1"},
       {"EvoSMOTE CNNTL mutation rate", "0.5"},
       {"k-NN k", "1"}},
  };
  for (const auto &extra : runs) {
    // Each run needs a fresh set, since the search changes it in place.
    SearchSet set(20, 6);
    srandom(4);
    std::vector<std::pair<const char *, const char *>> settings = {
        {"Generations", "2"}, {"Population size", "2"}, {"EvoSMOTE maximum N", "2"},
        {"Smote k", "2"}};
    // The two lists share no setting name, so it does not matter which comes first.
    settings.insert(settings.end(), extra.begin(), extra.end());
    GlobalParameters p = MakeParameters(settings);
    // The stream is set up here because Search takes an initializer list, which cannot be
    // assembled at run time from two parts.
    char *text = nullptr;
    size_t size = 0;
    p.output_file = open_memstream(&text, &size);
    int evaluations = 0, generation = 0;
    EvolutionarySMOTE(&p, &set.data, &set.n, nullptr, 2, 2, &set.labels, nullptr, &evaluations,
                      &generation);
    fclose(p.output_file);
    const std::string lines = text;
    free(text);
    EXPECT_EQ(generation, 2);
    // Two evaluations for the initial population and two for each of the two generations make 6,
    // also when a wrapper or a selection mutation takes part.
    EXPECT_EQ(evaluations, 2 + 2 * 2);
    EXPECT_TRUE(Has(lines, "@EvoSMOTE reduction: ")) << lines;
    // Whatever the mutations remove, neither class may be emptied.
    EXPECT_GT(set.Count(0), 0);
    EXPECT_GT(set.Count(1), 0);
  }
}

}  // namespace
