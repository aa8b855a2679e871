// The semi-supervised steps of partlab on small in-memory sets: hiding, removal,
// the split and move of evolutionary self-training, label mutation, the fitness of
// one individual and whole self-training runs.
#include <gtest/gtest.h>
#include <omp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/matrix.h"
#include "core/names.h"
#include "core/random.h"
#include "program-run.h"
#include "programs/partlab-front.h"
#include "programs/self-training.h"
#include "support/parameters-fixture.h"
#include "support/test-support.h"

namespace {

// A dense dataset of one feature per instance in blocks the library may free one
// by one: the value of instance i is values[i], its labels lists[i]; a negative
// count in `counts` hides the instance (its list keeps the true labels).
struct OwnedSet {
  double **data = nullptr;
  int **labels = nullptr;
  int *n_labels = nullptr;
  int **index = nullptr;
  int n = 0;
};

OwnedSet MakeSet(const std::vector<double> &values, const std::vector<std::vector<int>> &lists,
                 const std::vector<int> &hidden = {}) {
  OwnedSet s;
  s.n = static_cast<int>(values.size());
  ALLOCATE(s.data, s.n);
  ALLOCATE(s.labels, s.n);
  ALLOCATE(s.n_labels, s.n);
  for (int i = 0; i < s.n; i++) {
    ALLOCATE(s.data[i], 1);
    s.data[i][0] = values[i];
    const int count = static_cast<int>(lists[i].size());
    ALLOCATE(s.labels[i], count);
    for (int j = 0; j < count; j++) s.labels[i][j] = lists[i][j];
    s.n_labels[i] = count;
  }
  for (int i : hidden) s.n_labels[i] = -s.n_labels[i];
  return s;
}

void FreeSet(OwnedSet *s) {
  for (int i = 0; i < s->n; i++) {
    FREE(s->data[i]);
    FREE(s->labels[i]);
  }
  FREE(s->data);
  FREE(s->labels);
  FREE(s->n_labels);
}

// Parameters whose output file is a temporary stream the test can read back.
struct Recorded {
  GlobalParameters params;
  FILE *file;
  explicit Recorded(std::initializer_list<std::pair<const char *, const char *>> settings)
      : params(MakeParameters(settings)), file(tmpfile()) {
    params.output_file = file;
  }
  ~Recorded() { fclose(file); }
  std::string Text() {
    fflush(file);
    std::string text;
    rewind(file);
    int c;
    while ((c = fgetc(file)) != EOF) text.push_back(static_cast<char>(c));
    return text;
  }
};

// ---- Hiding ----

TEST(SemiSuperviseDataset, HidesTheRoundedUpShare) {
  struct Case {
    int n;
    double ratio;
    int hidden;  // the i < n x ratio loop: ceil for a fraction, the product when integral
  };
  const Case cases[] = {{10, 0.25, 3}, {7, 0.5, 4}, {10, 0.0, 0}, {6, 0.5, 3},
                        {4, 2.0, 4},   {5, -1.0, 0}, {0, 0.5, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.n) + " x " + std::to_string(c.ratio));
    srandom(3);
    std::vector<int> counts(c.n);
    for (int i = 0; i < c.n; i++) counts[i] = 1 + i % 3;
    SemiSuperviseDataset(counts.data(), c.n, c.ratio);
    int hidden = 0;
    for (int i = 0; i < c.n; i++) {
      // A hidden count keeps its size, negated.
      EXPECT_EQ(std::abs(counts[i]), 1 + i % 3);
      hidden += counts[i] < 0 ? 1 : 0;
    }
    EXPECT_EQ(hidden, c.hidden);
  }
}

// ---- Removal ----

TEST(RemoveUnlabeledInstances, MovesTheLastInstanceIntoEachGap) {
  struct Case {
    const char *name;
    std::vector<int> hidden;
    std::vector<double> kept;  // the values left, in order
  };
  // Values 0 .. 4 name the instances. {1, 3, 4} of five: 1 takes 4 (hidden), then 3
  // (hidden), then 2, leaving 0 and 2.
  const Case cases[] = {
      {"gaps refilled from the end", {1, 3, 4}, {0, 2}},
      {"last instance hidden", {4}, {0, 1, 2, 3}},
      {"two hidden at the end", {3, 4}, {0, 1, 2}},
      {"first hidden", {0}, {4, 1, 2, 3}},
      {"all hidden", {0, 1, 2, 3, 4}, {}},
      {"none hidden", {}, {0, 1, 2, 3, 4}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    OwnedSet s = MakeSet({0, 1, 2, 3, 4}, {{0}, {1}, {0, 1}, {1}, {0}}, c.hidden);
    RemoveUnlabeledInstances(&s.data, &s.labels, &s.n_labels, &s.index, &s.n);
    ASSERT_EQ(s.n, static_cast<int>(c.kept.size()));
    for (int i = 0; i < s.n; i++) {
      EXPECT_EQ(s.data[i][0], c.kept[i]);
      EXPECT_GT(s.n_labels[i], 0);
    }
    FreeSet(&s);
  }
}

// ---- Label mutation ----

long HalfDraw() { return 1073741824; }  // u = (2^30 - 1) / (2^31 - 1), just below 0.5

TEST(RandomLabelMutation, FlipsFlagsAndNeverLeavesAnEmptyList) {
  random_source_override = HalfDraw;
  struct Case {
    const char *name;
    std::vector<int> list;
    double rate;
    std::vector<int> expected;
  };
  // Rate 1 flips every flag; rate 0.4 flips none (0.4 > u is false for u ~ 0.5).
  // A list cleared of every label gets label (int)(u x 3) = 1.
  const Case cases[] = {
      {"every flag flipped", {0, 2}, 1.0, {1, 3}},
      {"no flag flipped", {0, 2}, 0.4, {0, 2}},
      {"all labels cleared", {0, 1, 2, 3}, 1.0, {1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const int L = c.name == std::string("all labels cleared") ? 3 : 4;
    std::vector<int> row(L, -1);
    int count = 0;
    for (int l : c.list) {
      if (l < L) row[count++] = l;
    }
    int *list = row.data();
    RandomLabelMutation(&list, &count, L, c.rate);
    ASSERT_EQ(count, static_cast<int>(c.expected.size()));
    for (int j = 0; j < count; j++) EXPECT_EQ(list[j], c.expected[j]);
  }
  random_source_override = nullptr;
}

// ---- Split and move ----

TEST(SelfTrainingSets, SplitThenMoveKeepsTrueLabelsAligned) {
  Recorded r({});
  // Instances 1 and 3 are hidden: labelled 0 ({0}) and 2 ({0, 1}); unlabelled 1 ({1})
  // and 3 ({0}).
  OwnedSet s = MakeSet({0.5, 1.5, 2.5, 3.5}, {{0}, {1}, {0, 1}, {0}}, {1, 3});
  double **L_data, **U_data;
  int nL, nU, **L_index, **L_labels, *L_n_labels, **U_index, **U_labels, *U_n_labels;
  int **U_o_labels, *U_o_n_labels;
  CreateLabeledAndUnlabeledDatasets(&r.params, s.data, nullptr, s.labels, s.n_labels, s.n, 1, 2,
                                    &L_data, &nL, &L_index, &L_labels, &L_n_labels, &U_data, &nU,
                                    &U_index, &U_labels, &U_n_labels, &U_o_labels, &U_o_n_labels);
  EXPECT_EQ(r.Text(), "Labeled/unlabeled instances ratios: 0.50/0.50 (2/2)\n");
  ASSERT_EQ(nL, 2);
  ASSERT_EQ(nU, 2);
  EXPECT_EQ(L_data[1][0], 2.5);
  EXPECT_NE(L_data[1], s.data[2]);  // a copy
  EXPECT_EQ(L_n_labels[1], 2);
  EXPECT_EQ(U_data[1][0], 3.5);
  EXPECT_EQ(U_o_labels[0], s.labels[1]);
  EXPECT_EQ(U_o_n_labels[0], 1);

  // Predictions {0, 1} for unlabelled 0 and {1} for unlabelled 1; accept the first.
  U_labels[0][0] = 0;
  U_labels[0][1] = 1;
  U_n_labels[0] = 2;
  U_labels[1][0] = 1;
  U_n_labels[1] = 1;
  const int genes[] = {1, 1, 1, 0};
  UpdateLabeledAndUnlabeledDatasets(&L_data, &nL, &L_labels, &L_n_labels, &L_index, &U_data, &nU,
                                    &U_labels, &U_n_labels, &U_index, genes, 1, 2, &U_o_labels,
                                    &U_o_n_labels);
  ASSERT_EQ(nL, 3);
  ASSERT_EQ(nU, 1);
  EXPECT_EQ(L_data[2][0], 1.5);
  ASSERT_EQ(L_n_labels[2], 2);
  EXPECT_EQ(L_labels[2][0], 0);
  EXPECT_EQ(L_labels[2][1], 1);
  // The one left unlabelled is instance 3 with its own true labels.
  EXPECT_EQ(U_data[0][0], 3.5);
  EXPECT_EQ(U_o_labels[0], s.labels[3]);
  EXPECT_EQ(U_o_n_labels[0], 1);

  for (int i = 0; i < nL; i++) {
    FREE(L_data[i]);
    FREE(L_labels[i]);
  }
  FREE(L_data);
  FREE(L_labels);
  FREE(L_n_labels);
  FREE(U_data[0]);
  FREE(U_data);
  FreeIntegerMatrix(&U_labels, nU);
  FREE(U_n_labels);
  FREE(U_o_labels);
  FREE(U_o_n_labels);
  FreeSet(&s);
}

// ---- Individual fitness ----

// A working set of three labelled instances (0, 1 -> {0}; 9 -> {0, 1}) and three
// unlabelled ones with predicted labels (2 -> {0}, 8 -> {1}, 10 -> {1}).
struct WorkingSet {
  OwnedSet set = MakeSet({0, 1, 9, 2, 8, 10}, {{0}, {0}, {0, 1}, {0}, {1}, {1}});
  ~WorkingSet() { FreeSet(&set); }
  double Fitness(GlobalParameters *params, const std::vector<int> &accepted, double *perf) {
    std::vector<int> genes = {1, 1, 1};
    genes.insert(genes.end(), accepted.begin(), accepted.end());
    return EvaluateSemiSupervisedIndividual(params, genes.data(), 6, set.labels, set.n_labels, 2,
                                            1, set.data, nullptr, perf, ML_ML_KNN, 0, nullptr, 3);
  }
};

TEST(EvaluateSemiSupervisedIndividual, ReductionShareAndWeights) {
  struct Case {
    const char *name;
    const char *reduction_weight;
    std::vector<int> accepted;
    double fitness;      // every other weight 0: the weight times the share left out
  };
  const Case cases[] = {
      {"all weights 0", "0", {1, 0, 1}, 0.0},
      {"nothing accepted", "1", {0, 0, 0}, 1.0},
      {"everything accepted", "1", {1, 1, 1}, 0.0},
      {"one of three accepted", "0.5", {0, 1, 0}, 0.5 * 2.0 / 3.0},
      {"a negative weight counts too", "-1", {0, 0, 0}, -1.0},
  };
  WorkingSet w;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    GlobalParameters params =
        MakeParameters({{"Evaluation weight reduction", c.reduction_weight}, {"ML-kNN k", "1"}});
    double performance = -7.0;
    EXPECT_NEAR(w.Fitness(&params, c.accepted, &performance), c.fitness, 1e-12);
    EXPECT_NEAR(performance, 0.0, 1e-12);
  }
}

// The performance is the fitness without its reduction term; the measures of a
// prediction are between 0 and 1 each.
TEST(EvaluateSemiSupervisedIndividual, PerformanceLeavesTheReductionOut) {
  WorkingSet w;
  GlobalParameters params = MakeParameters({{"Evaluation weight reduction", "0.5"},
                                            {"Evaluation weight EB accuracy", "1"},
                                            {"Evaluation weight LB F1 macro", "1"},
                                            {"Evaluation weight EB ranking loss", "1"},
                                            {"ML-kNN k", "1"}});
  double performance = 0.0;
  const double fitness = w.Fitness(&params, {1, 0, 0}, &performance);
  EXPECT_NEAR(fitness - performance, 0.5 * 2.0 / 3.0, 1e-12);
  EXPECT_GT(performance, 0.0);
  EXPECT_LE(performance, 3.0);
}

// The coverage weight only switches the term on (instance 9 has two labels, so the
// coverage is above 0).
TEST(EvaluateSemiSupervisedIndividual, CoverageWeightOnlySwitchesTheTermOn) {
  WorkingSet w;
  double fitness[2], performance[2];
  const char *const weights[] = {"0.5", "5"};
  for (int i = 0; i < 2; i++) {
    GlobalParameters params =
        MakeParameters({{"Evaluation weight EB coverage", weights[i]}, {"ML-kNN k", "1"}});
    fitness[i] = w.Fitness(&params, {1, 1, 0}, &performance[i]);
  }
  EXPECT_GT(fitness[0], 0.0);
  EXPECT_EQ(fitness[0], fitness[1]);
}

// The stand-in first on PATH and the current folder a fresh one, where the
// external method's exchange files are made; both restored afterwards.
struct ExternalFitnessFolder {
  TempDir dir;
  std::string old_path = getenv("PATH") != nullptr ? getenv("PATH") : "";
  std::string old_folder;
  ExternalFitnessFolder() {
    chmod(dir.Write("br.py", kNoLabelsBinaryRelevance).c_str(), 0755);
    setenv("PATH", (dir.path() + ":" + old_path).c_str(), 1);
    setenv("STUB_LOG", (dir.path() + "/log").c_str(), 1);
    char here[4096];
    old_folder = getcwd(here, sizeof here) != nullptr ? here : ".";
    EXPECT_EQ(chdir(dir.path().c_str()), 0);
  }
  ~ExternalFitnessFolder() {
    EXPECT_EQ(chdir(old_folder.c_str()), 0);
    setenv("PATH", old_path.c_str(), 1);
  }
  std::string Log() const { return ReadFile(dir.path() + "/log"); }
  // Only the stand-in and its log stay: the exchange files are gone.
  std::string Files() const {
    std::string names;
    FILE *p = popen(("ls -A '" + dir.path() + "'").c_str(), "r");
    for (int c; p != nullptr && (c = fgetc(p)) != EOF;) names += static_cast<char>(c);
    if (p != nullptr) pclose(p);
    return names;
  }
};

// External evaluation comes when (generation + 1) is a multiple of the interval.
// The external method learns the candidate set (the labelled instances and the
// accepted ones), not the whole working set, and predicts it back: with no label
// predicted the Hamming-loss term is 1 minus the share of relevant flags of E.
TEST(EvaluateSemiSupervisedIndividual, ExternalEvaluationLearnsTheCandidateSet) {
  struct Case {
    const char *name;
    const char *interval;
    int generation;
    std::vector<int> accepted;
    const char *log;  // the stand-in's training and testing rows ("" = not run)
    double fitness;
  };
  // E with every instance: 7 relevant flags of 12; with none accepted: 4 of 6;
  // with the second one ({1}): 5 of 8.
  const Case cases[] = {
      {"interval 1, all accepted", "1", 0, {1, 1, 1}, "6 6\n", 5.0 / 12.0},
      {"interval -1, none accepted", "-1", 0, {0, 0, 0}, "3 3\n", 2.0 / 6.0},
      {"interval 2 at generation 0", "2", 0, {1, 1, 1}, "", -1.0},
      {"interval 2 at generation 1", "2", 1, {0, 1, 0}, "4 4\n", 3.0 / 8.0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ExternalFitnessFolder folder;
    WorkingSet w;
    GlobalParameters params =
        MakeParameters({{"ML external fitness evaluation interval", c.interval},
                        {"Evaluation weight EB Hamming loss", "1"},
                        {"ML-kNN k", "1"}});
    std::vector<int> genes = {1, 1, 1};
    genes.insert(genes.end(), c.accepted.begin(), c.accepted.end());
    double performance = -1.0;
    const double fitness = EvaluateSemiSupervisedIndividual(
        &params, genes.data(), 6, w.set.labels, w.set.n_labels, 2, 1, w.set.data, nullptr,
        &performance, ML_ML_KNN, c.generation, nullptr, 3);
    EXPECT_EQ(folder.Log(), c.log);
    if (c.fitness >= 0.0) {
      EXPECT_NEAR(fitness, c.fitness, 1e-12);
      EXPECT_NEAR(performance, c.fitness, 1e-12);
    }
    EXPECT_EQ(folder.Files(), *c.log ? "br.py\nlog\n" : "br.py\n");
  }
}

// ---- Whole self-training runs ----

struct RunResult {
  int accepted;
  std::vector<double> values;
  std::vector<std::vector<int>> lists;
  std::string text;
};

// Six labelled instances around 0 ({0}) and 10 ({1}), four hidden ones between.
RunResult SelfTrain(std::initializer_list<std::pair<const char *, const char *>> settings) {
  Recorded r(settings);
  OwnedSet s = MakeSet({0, 1, 2, 8, 9, 10, 1.5, 3, 7, 8.5},
                       {{0}, {0}, {0}, {1}, {1}, {1}, {0}, {0}, {1}, {1}}, {6, 7, 8, 9});
  RunResult result;
  result.accepted =
      EvolutionarySelfTraining(&r.params, &s.data, &s.index, &s.labels, &s.n_labels, &s.n, 2, 1);
  for (int i = 0; i < s.n; i++) {
    result.values.push_back(s.data[i][0]);
    result.lists.emplace_back(s.labels[i], s.labels[i] + s.n_labels[i]);
  }
  result.text = r.Text();
  FreeSet(&s);
  return result;
}

TEST(EvolutionarySelfTraining, NoOuterGenerationKeepsTheLabelledPart) {
  const RunResult r = SelfTrain({{"Evolutionary self-training outer generations", "0"}});
  EXPECT_EQ(r.accepted, 0);
  EXPECT_EQ(r.values, (std::vector<double>{0, 1, 2, 8, 9, 10}));
  EXPECT_EQ(r.text, "Labeled/unlabeled instances ratios: 0.60/0.40 (6/4)\n");
}

TEST(EvolutionarySelfTraining, AcceptedInstancesJoinWithTheirPredictions) {
  const RunResult r = SelfTrain({{"Evolutionary self-training outer generations", "3"},
                                 {"Evolutionary self-training inner generations", "3"},
                                 {"Population size", "4"},
                                 {"ML-kNN k", "1"},
                                 {"Evaluation weight EB accuracy", "1"},
                                 {"Evaluation weight reduction", "-0.5"}});
  // A negative reduction weight penalises leaving instances out, so the best
  // individual accepts some; they follow the six labelled instances.
  EXPECT_GT(r.accepted, 0);
  ASSERT_EQ(static_cast<int>(r.values.size()), 6 + r.accepted);
  EXPECT_EQ(std::vector<double>(r.values.begin(), r.values.begin() + 6),
            (std::vector<double>{0, 1, 2, 8, 9, 10}));
  for (int i = 6; i < 6 + r.accepted; i++) {
    // 1-NN predicts the label of the nearest labelled instance: {0} left of 5.
    SCOPED_TRACE(r.values[i]);
    EXPECT_EQ(r.lists[i], (std::vector<int>{r.values[i] < 5 ? 0 : 1}));
  }
  EXPECT_NE(r.text.find("@Annotation #1 from ML-kNN  Subset Accuracy (+): 1.000000\n"),
            std::string::npos);
  EXPECT_NE(r.text.find("Annotated "), std::string::npos);
}

TEST(EvolutionarySelfTraining, SameSeedOneThreadRepeats) {
  omp_set_num_threads(1);
  const std::initializer_list<std::pair<const char *, const char *>> settings = {
      {"Evolutionary self-training outer generations", "2"},
      {"Evolutionary self-training inner generations", "3"},
      {"Population size", "5"},
      {"ML CHC random mutation", "0.5"},
      {"Evolutionary self-training label mutation rate", "0.5"},
      {"Evolutionary self-training label bit mutation rate", "0.5"},
      {"Evaluation weight reduction", "0.3"},
      {"Evaluation weight EB F1", "1"}};
  srandom(11);
  const RunResult first = SelfTrain(settings);
  srandom(11);
  const RunResult second = SelfTrain(settings);
  EXPECT_EQ(first.accepted, second.accepted);
  EXPECT_EQ(first.values, second.values);
  EXPECT_EQ(first.lists, second.lists);
  EXPECT_EQ(first.text, second.text);
}

// A population of 1 forms no pair: the threshold falls every generation and the
// population restarts at 0 (threshold (int)(10 x 0.5) = 5, reached in generation
// 5 of 6); a population size below 1 runs as 1.
TEST(EvolutionarySelfTraining, PopulationOfOneRunsToTheEnd) {
  for (const char *size : {"1", "0", "-3"}) {
    SCOPED_TRACE(size);
    const RunResult r = SelfTrain({{"Evolutionary self-training outer generations", "2"},
                                   {"Evolutionary self-training inner generations", "6"},
                                   {"ML CHC initialization probability", "0.5"},
                                   {"Population size", size}});
    EXPECT_EQ(static_cast<int>(r.values.size()), 6 + r.accepted);
    EXPECT_NE(r.text.find("outer iteration 1\n"), std::string::npos);
  }
}

// An annotator that gives no label (ZERO) has its instances left unlabelled, even
// when the search is rewarded for accepting them: none reaches training without
// labels.
TEST(EvolutionarySelfTraining, InstancesWithoutPredictedLabelsAreNotAccepted) {
  const RunResult r = SelfTrain({{"Evolutionary self-training outer generations", "2"},
                                 {"Evolutionary self-training inner generations", "3"},
                                 {"Population size", "4"},
                                 {"Semi-supervised self-training annotator", "ZERO"},
                                 {"ML CHC initialization probability", "1"},
                                 {"Evaluation weight reduction", "-1"}});
  EXPECT_EQ(r.accepted, 0);
  EXPECT_EQ(r.values, (std::vector<double>{0, 1, 2, 8, 9, 10}));
  for (const std::vector<int> &list : r.lists) EXPECT_FALSE(list.empty());
  EXPECT_NE(r.text.find("Annotated 0 instances by best individual of outer iteration 1\n"),
            std::string::npos)
      << r.text;
}

// Elitism compares fitnesses as reals: a best fitness of -0.3 kept from one
// generation to the next is no fall (as an int it was 0, above -0.3, and ended the
// run with status 9).
TEST(EvolutionarySelfTraining, ElitismKeepsANegativeBestFitness) {
  const ChildResult child = RunInChild([] {
    const RunResult r = SelfTrain({{"Evolutionary self-training outer generations", "2"},
                                   {"Evolutionary self-training inner generations", "4"},
                                   {"Population size", "4"},
                                   {"ML elitism", "0.5"},
                                   {"ML CHC random mutation", "1"},
                                   {"Evaluation weight EB accuracy", "-0.3"}});
    printf("%d\n", r.accepted >= 0);
  });
  EXPECT_EQ(child.status, 0) << child.output;
  EXPECT_EQ(child.output, "1\n");
}

// With every instance hidden there is nothing to train an annotator on.
TEST(EvolutionarySelfTraining, NothingLabelledRunsNoGeneration) {
  Recorded r({});
  OwnedSet s = MakeSet({0, 1}, {{0}, {1}}, {0, 1});
  EXPECT_EQ(
      EvolutionarySelfTraining(&r.params, &s.data, &s.index, &s.labels, &s.n_labels, &s.n, 2, 1),
      0);
  EXPECT_EQ(s.n, 0);
  EXPECT_EQ(r.Text(), "Labeled/unlabeled instances ratios: 0.00/1.00 (0/2)\n");
  FreeSet(&s);
}

}  // namespace
