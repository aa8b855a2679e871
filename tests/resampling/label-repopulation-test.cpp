// Label repopulation: the label changes and their ratios, the fitness of a
// candidate (sampled and with a validation set) and the search.
#include "resampling/label-repopulation.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/matrix.h"
#include "core/names.h"
#include "resampling/repopulation-fitness.h"
#include "resampling/resampling-fixtures.h"
#include "support/parameters-fixture.h"
#include "support/test-support.h"

namespace {

using Settings = std::initializer_list<std::pair<const char *, const char *>>;

// The changed lists of PopulateLabels.
struct Changed {
  int **lists = nullptr;
  std::vector<int> counts;
  int n;
  Changed(const ResamplingData &d, const std::vector<int> &changes, bool flip, bool remove)
      : counts(d.n), n(d.n) {
    AllocateIntegerMatrix(&lists, d.n, d.L);
    PopulateLabels(d.labels, d.n_labels, lists, counts.data(), changes.data(), d.L, d.n, flip,
                   remove);
  }
  ~Changed() { FreeIntegerMatrix(&lists, n); }
  std::vector<int> Labels(int i) const { return std::vector<int>(lists[i], lists[i] + counts[i]); }
};

}  // namespace

// Instance 0 {0, 1}, instance 1 {2}; entries on labels 1 and 2 of both.
TEST(LabelRepopulation, PopulateLabelsModes) {
  ResamplingData d({{0.0}, {1.0}}, {{0, 1}, {2}}, 3);
  const std::vector<int> changes = {0, 1, 1, 0, 1, 1};
  struct Case {
    const char *name;
    bool flip, remove;
    std::vector<int> first, second;
    double ratio;
  };
  const Case cases[] = {
      // Adding: label 1 of instance 0 is there already and does not count.
      {"adding", false, false, {0, 1, 2}, {1, 2}, 2.0 / 3},
      {"flipping", true, false, {0, 2}, {1}, 0.0},
      // Removing every label of instance 1 leaves it its only one.
      {"removing", false, true, {0}, {2}, -1.0 / 3},
      // "Partial multi-label learning" wins over "Repopulation with false labels".
      {"both switches", true, true, {0}, {2}, -1.0 / 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Changed changed(d, changes, c.flip, c.remove);
    EXPECT_EQ(changed.Labels(0), c.first);
    EXPECT_EQ(changed.Labels(1), c.second);
    EXPECT_DOUBLE_EQ(LabelRepopulationRatio(d.n_labels, changed.counts.data(), 2), c.ratio);
  }
  // No change: ratio 0 in every mode, and no labelset is new.
  const std::vector<int> none(6, 0);
  for (bool flip : {false, true}) {
    for (bool remove : {false, true}) {
      Changed changed(d, none, flip, remove);
      EXPECT_EQ(LabelRepopulationRatio(d.n_labels, changed.counts.data(), 2), 0.0);
      EXPECT_EQ(CraetedNewLabelsets(d.labels, d.n_labels, 2, changed.lists, changed.counts.data()),
                0.0);
    }
  }
  // Flipping one label of each: {0} and {1, 2} are labelsets no instance had.
  Changed flipped(d, {0, 1, 0, 0, 1, 0}, true, false);
  EXPECT_EQ(CraetedNewLabelsets(d.labels, d.n_labels, 2, flipped.lists, flipped.counts.data()),
            1.0);
  // An instance whose only label is flipped away keeps it.
  Changed single(d, {0, 0, 0, 0, 0, 1}, true, false);
  EXPECT_EQ(single.Labels(1), std::vector<int>{2});

  // Five set entries over 10 x 4.
  std::vector<int> five(40, 0);
  for (int e : {0, 7, 13, 22, 39}) five[e] = 1;
  EXPECT_DOUBLE_EQ(FalseLabelRatio(five.data(), 10, 4), 0.125);
  int rows[3][4] = {{0, 0, 0, 0}, {1, 1, 0, 0}, {1, 1, 1, 1}};
  int *population[] = {rows[0], rows[1], rows[2]};
  EXPECT_DOUBLE_EQ(PopulationAverageHammingDistance(population, 3, 4), (2 + 4 + 2) / 3.0);
  EXPECT_EQ(PopulationAverageHammingDistance(population, 1, 4), 0.0);
}

namespace {

// Ten instances: 0 and 1 carry label 0, the others label 1 alone.
ResamplingData *TenInstances() {
  std::vector<std::vector<double>> rows;
  std::vector<std::vector<int>> lists;
  for (int i = 0; i < 10; i++) {
    rows.push_back({0.1 * i, 1.0 - 0.05 * i});
    lists.push_back({i < 2 ? 0 : 1});
  }
  return new ResamplingData(rows, lists, 2);
}

RepopulationCandidate Candidate(const ResamplingData &d, const std::vector<int> &changes,
                                double *performance, double *ratio) {
  RepopulationCandidate c;
  c.changes = changes.data();
  c.n = d.n;
  c.labels = d.labels;
  c.n_labels = d.n_labels;
  c.L = d.L;
  c.features = d.features;
  c.data = d.data;
  c.index = d.index;
  c.method = ML_ML_KNN;
  c.k = 3;
  c.performance = performance;
  c.ratio = ratio;
  return c;
}

}  // namespace

// Without weights every candidate scores 0; the reduction weight alone charges the
// ratio; with a validation share the leading instances, with their original labels,
// are scored by a method trained on the others.
TEST(LabelRepopulation, FitnessTerms) {
  ResamplingData *d = TenInstances();
  std::vector<int> changes(20, 0);
  changes[2 * 4 + 0] = changes[2 * 6 + 0] = 1;  // adds label 0 to instances 4 and 6
  double performance = -1.0, ratio = -1.0;
  const RepopulationCandidate c = Candidate(*d, changes, &performance, &ratio);

  GlobalParameters plain = MakeParameters();
  EXPECT_EQ(EvaluateRepopulatedLabels(&plain, c), 0.0);
  EXPECT_EQ(performance, 0.0);
  EXPECT_DOUBLE_EQ(ratio, 0.2);
  GlobalParameters reduction = MakeParameters({{"Evaluation weight reduction", "2"}});
  EXPECT_DOUBLE_EQ(EvaluateRepopulatedLabels(&reduction, c), -0.4);

  // Validation share 0.2: instances 0 and 1 ({0}) are scored by ML-kNN trained on the
  // eight others, which all carry {1} alone (no change there): every prediction is
  // {1}, a Hamming loss of 1 and a term of 0.
  GlobalParameters hamming = MakeParameters({{"Evaluation weight EB Hamming loss", "1"}});
  const std::vector<int> none(20, 0);
  const RepopulationCandidate unchanged = Candidate(*d, none, &performance, &ratio);
  RepopulationValidation leading;
  EXPECT_NEAR(EvaluateRepopulatedLabelsWithValidationSet(&hamming, unchanged, leading, 0.2), 0.0,
              1e-12);
  // Scored on all ten, instances 0 and 1 weigh 2 of 10.
  const double whole = EvaluateRepopulatedLabels(&hamming, unchanged);
  EXPECT_GT(whole, 0.5);
  // A validation set given: instances 2 .. 9 as their own validation rows.
  RepopulationValidation given;
  given.data = d->data + 2;
  given.instances = 8;
  given.labels = d->labels + 2;
  given.n_labels = d->n_labels + 2;
  const double on_given = EvaluateRepopulatedLabelsWithValidationSet(&hamming, unchanged, given, 0);
  EXPECT_GT(on_given, 0.5);
  EXPECT_EQ(EvaluateRepopulatedLabelsWithValidationSet(&hamming, unchanged, given, 0), on_given);

  // Refusals: reduction under the geometric mean; a validation share that leaves
  // nothing to score.
  ChildResult r = RunInChild([&] {
    GlobalParameters p = MakeParameters({{"Combine metrics using G-mean", "true"},
                                         {"Evaluation weight reduction", "1"}});
    EvaluateRepopulatedLabels(&p, c);
  });
  EXPECT_EQ(r.status, 6);
  EXPECT_NE(r.output.find("With geometric mean combination reduction cannot be used"),
            std::string::npos);
  r = RunInChild([&] { EvaluateRepopulatedLabelsWithValidationSet(&hamming, unchanged, leading, 0); });
  EXPECT_EQ(r.status, 6);
  delete d;
}

namespace {

struct SearchRun {
  int n = 0;
  int generations = 0;
  int depth = 0;
  std::vector<std::vector<int>> labels;
  std::string lines;
};

SearchRun Repopulate(Settings settings, int threads) {
  GlobalParameters params = MakeParameters(settings);
  params.output_file = tmpfile();
  ResamplingData *d = MakeImbalanced();
  SearchRun r;
  int evaluations = 0;
  omp_set_num_threads(threads);
  srandom(5);
  EvolutionaryLabelRepopulation(&params, &d->data, &d->n, nullptr, d->features, d->L, &d->labels,
                                nullptr, &evaluations, &r.generations, &d->n_labels);
  omp_set_num_threads(omp_get_num_procs());
  r.n = d->n;
  r.depth = params.dt_maximum_depth;
  for (int i = 0; i < d->n; i++) r.labels.push_back(d->Labels(i));
  r.lines = StreamText(params.output_file);
  fclose(params.output_file);
  delete d;
  return r;
}

}  // namespace

// The search's lines in their order, the same changes with any number of threads,
// and "DT maximum depth" back at its value afterwards.
TEST(LabelRepopulation, SearchLinesAndThreads) {
  const Settings settings = {{"Population size", "4"},
                             {"Generations", "3"},
                             {"Repopulation initial ratio", "0.5"},
                             {"ML-kNN k", "3"},
                             {"Evaluation weight EB Hamming loss", "1"},
                             {"Evaluation weight reduction", "0.1"},
                             {"DT maximum depth", "7"}};
  const SearchRun one = Repopulate(settings, 1);
  EXPECT_EQ(one.generations, 3);
  EXPECT_EQ(one.depth, 7);
  const size_t p0 = one.lines.find("CHC initialization probability: ");
  const size_t d0 = one.lines.find("Effective minimum distance: ");
  const size_t ratio = one.lines.find("@Repopulation ratio: ");
  const size_t sets = one.lines.find("@Percentage of new labelsets: ");
  ASSERT_NE(sets, std::string::npos) << one.lines;
  EXPECT_LT(p0, d0);
  EXPECT_LT(d0, ratio);
  EXPECT_LT(ratio, sets);
  // p0 = 0.5 x 10 labels / (8 x 3).
  EXPECT_NE(one.lines.find("CHC initialization probability: 0.208333\n"), std::string::npos);
  const SearchRun four = Repopulate(settings, 4);
  EXPECT_EQ(four.labels, one.labels);

  // No generation: the best initial individual is applied.
  const SearchRun none = Repopulate({{"Generations", "0"}, {"Population size", "3"},
                                     {"Evaluation weight reduction", "1"}},
                                    2);
  EXPECT_EQ(none.generations, 0);
  EXPECT_NE(none.lines.find("@Repopulation ratio: "), std::string::npos);

  // Without any weight every candidate scores the same: the labels stay.
  const SearchRun constant = Repopulate({{"Population size", "4"}, {"Generations", "5"}}, 1);
  const ResamplingData *original = MakeImbalanced();
  for (int i = 0; i < original->n; i++) EXPECT_EQ(constant.labels[i], original->Labels(i));
  delete original;
  EXPECT_NE(constant.lines.find("@Repopulation ratio: 0.0000\n"), std::string::npos);

  // With instance selection, a weight on the dropped share makes it drop instances,
  // keeping their order.
  const SearchRun selecting = Repopulate({{"Population size", "4"},
                                          {"Generations", "2"},
                                          {"Repopulate with instance selection", "true"},
                                          {"Evaluation weight repopulation reduction", "1"}},
                                         1);
  EXPECT_LT(selecting.n, 8);
  EXPECT_GE(selecting.n, 1);

  // A negative stagnation count restarts every generation; the second restart
  // passes a limit of 1 and ends the search.
  const SearchRun restarted = Repopulate({{"Population size", "4"},
                                          {"Generations", "5"},
                                          {"Evaluation weight reduction", "1"},
                                          {"Best individual fitness improvement generations", "-1"},
                                          {"CHC maximum re-initialization attempts", "1"}},
                                         1);
  EXPECT_EQ(restarted.generations, 1);
  EXPECT_NE(restarted.lines.find("Reached limit of REINITILIZATIONS at generation 2 and "),
            std::string::npos)
      << restarted.lines;

  // A scheme other than CHCGA is refused when a generation starts.
  const ChildResult r = RunInChild([] { Repopulate({{"Evolutionary scheme", "SSGA"},
                                                    {"Evaluation weight reduction", "1"}},
                                                   1); });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("Evolutionary scheme for Evolutionary SMOTE"), std::string::npos);
}

// The external evaluator scores the candidates of every generation g with g + 1 a
// multiple of "ML external fitness evaluation interval" (not only generation 0): a
// stand-in "br.py" predicting both labels everywhere gives a Hamming loss of 10 / 20.
TEST(LabelRepopulation, ExternalEvaluatorFollowsTheGeneration) {
  TempDir dir;
  WriteEveryLabelStub(dir, 2);
  ResamplingData *d = TenInstances();
  const std::vector<int> none(20, 0);
  double performance = 0.0, ratio = 0.0;
  RepopulationCandidate c = Candidate(*d, none, &performance, &ratio);
  GlobalParameters params = MakeParameters({{"ML external fitness evaluation interval", "2"},
                                            {"Evaluation weight EB Hamming loss", "1"}});
  double external = 0.0, built_in = 0.0;
  RunInFolderOnPath(dir, [&] {
    c.generation = 1;
    external = EvaluateRepopulatedLabels(&params, c);
    c.generation = 2;  // not a multiple: the built-in ML-kNN
    built_in = EvaluateRepopulatedLabels(&params, c);
  });
  EXPECT_NEAR(external, 0.5, 1e-12);
  EXPECT_GT(built_in, 0.5);
  delete d;
}
