// The labelset ensembles: the PYRAMID record and its classification, labelset
// generation, training, thresholds and pruning; the MASSIVE pool, cache, fitness,
// operators and search; the co-operative MASSIVE operators and search.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/matrix.h"
#include "core/names.h"
#include "core/parameter-file.h"
#include "core/parameters.h"
#include "core/random.h"
#include "core/scripted-draws.h"
#include "multilabel/coop-massive.h"
#include "multilabel/massive.h"
#include "multilabel/ml-cross-validation.h"
#include "multilabel/ml-fixture.h"
#include "multilabel/ml-method.h"
#include "multilabel/pyramid.h"
#include "support/test-support.h"

namespace {

// Every label set of the quadrant set is one of {0, 2}, {1, 2}, {0, 1} and {2},
// and every labelset's model separates its classes.
MLSet QuadrantSet() { return MakeQuadrantSet(2385); }

using Settings = std::vector<std::pair<std::string, std::string>>;

// The defaults with the given keys read over them, as MakeParameters does.
GlobalParameters ParametersWith(const Settings &settings) {
  // The text has the form of a parameter file: a line naming the program, then one "key: value"
  // line per setting. The settings keep their order, which SmallSearch relies on when it puts the
  // caller's values before its own.
  std::string text = "Program: multi-label\n";
  for (const auto &setting : settings) text += setting.first + ": " + setting.second + "\n";
  GlobalParameters p = MakeParameters();
  // The stream reads straight from the string's buffer, so `text` must stay unchanged and alive
  // until fclose. The size leaves out the terminating null, and the first line keeps it above
  // zero.
  FILE *file = fmemopen(&text[0], text.size(), "r");
  ReadParameterKeys(&p, file);
  fclose(file);
  return p;
}


// Copies the k[i] labels of labelset i in their stored order. That order depends on how the
// labelset was made, so tests that care about membership alone pass the result through Sorted.
std::vector<int> Labelset(const PyramidClassifier &p, int i) {
  return std::vector<int>(p.h[i], p.h[i] + p.k[i]);
}

// Takes its argument by value, so sorting leaves the caller's vector as it was.
std::vector<int> Sorted(std::vector<int> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Per label, the reps of the labelsets that hold it.
std::vector<int> Coverage(const PyramidClassifier &p, int L) {
  // The switches in s are not read, so labelsets turned off count as well. A label held by one
  // labelset with reps 2 and another with reps 1 gets 3, the number of votes it could collect at
  // weight 1.
  std::vector<int> c(L, 0);
  for (int i = 0; i < p.m; i++)
    for (int t = 0; t < p.k[i]; t++) c[p.h[i][t]] += p.reps[i];
  return c;
}

// A pool of every non-empty labelset of the set's labels, trained on all of it.
PyramidClassifier TrainedExhaustivePool(const GlobalParameters &p, MLSet *s) {
  PyramidClassifier pyramid{};
  // A thousand labelsets are asked for, but three labels have just 2^3 - 1 = 7 non-empty ones, so
  // the quadrant set gets the exhaustive pool. The labelsets must be in the record before the
  // training call, which is told by its `true` after the sparse index that they are there;
  // TrainPyramid passes `false` with an empty record.
  GenerateMassiveLabelsets(&p, &pyramid, 1000, s->L, nullptr, false);
  TrainPyramidModels(&p, s->data(), s->n, s->label_lists(), s->counts(), s->L, s->features,
                     &pyramid, nullptr, false, nullptr, nullptr, s->index_or_null(), true, nullptr,
                     nullptr, 0, 0, true);
  return pyramid;
}

// One instance's result: `labels` holds the predicted labels alone, `scores` one value per label
// of the set, predicted or not.
struct Classified {
  std::vector<int> labels;
  std::vector<double> scores;
};

Classified Classify(const GlobalParameters &p, MLSet *s, const PyramidClassifier &pyramid, int i,
                    bool normalise) {
  // Both buffers get room for L entries, since an instance may be given every label. The label
  // buffer is cut to the reported count at the end.
  Classified c{std::vector<int>(s->L), std::vector<double>(s->L)};
  bool classification = false, ranking = false;
  // Starting from -1 makes a call that leaves the count unset visible: the resize below would turn
  // it into a huge size and throw instead of returning plausible labels.
  int count = -1;
  ClassifierPyramidInstance(&p, s->data()[i], c.labels.data(), c.scores.data(), &classification,
                            &ranking, s->data(), s->n, s->L, &count, s->features,
                            s->index_or_null() != nullptr ? s->index[i] : nullptr, &pyramid,
                            nullptr, nullptr, s->index_or_null(), normalise);
  // The flags start as false, so these checks show that the call itself reported both a label set
  // and scores.
  EXPECT_TRUE(classification);
  EXPECT_TRUE(ranking);
  c.labels.resize(count);
  return c;
}

// The first instance of the set whose labels are `set`.
int InstanceWith(MLSet &s, const std::vector<int> &set) {
  // The lists are compared element by element, so `set` must name its labels in the order the set
  // stores them: {0, 2} matches where {2, 0} would not.
  for (int i = 0; i < s.n; i++)
    if (s.label_rows[i] == set) return i;
  // The failure is recorded without ending the test, and index 0 keeps the caller within the set's
  // rows.
  ADD_FAILURE() << "no such instance";
  return 0;
}

// What a record holds besides its models, for comparisons of whole runs.
std::string Describe(const PyramidClassifier &p, int L) {
  // Two records are compared through this text: switches, reps, learners, levels, labels, weights
  // and thresholds. Seventeen significant digits are enough to tell any two different doubles
  // apart, so equal text means equal numbers and not merely close ones.
  std::string text = "m=" + std::to_string(p.m) + "\n";
  char buffer[64];
  for (int i = 0; i < p.m; i++) {
    text += std::to_string(p.s[i]) + " " + std::to_string(p.reps[i]) + " " +
            std::to_string(p.method[i]) + " " + std::to_string(p.level[i]) + " [";
    for (int t = 0; t < p.k[i]; t++) text += std::to_string(p.h[i][t]) + ",";
    snprintf(buffer, sizeof buffer, "] w=%.17g\n", p.w[i]);
    text += buffer;
  }
  for (int l = 0; l < L; l++) {
    snprintf(buffer, sizeof buffer, "%.17g ", p.threshold[l]);
    text += buffer;
  }
  return text;
}

// The predictions of every instance of the set, as text.
std::string Predictions(const GlobalParameters &p, MLSet *s, const PyramidClassifier &pyramid) {
  std::string text;
  char buffer[64];
  for (int i = 0; i < s->n; i++) {
    // Labels and normalised scores both go into the text, so two runs that predict the same labels
    // from slightly different scores still compare as different.
    const Classified c = Classify(p, s, pyramid, i, true);
    for (int l : c.labels) text += std::to_string(l) + ",";
    for (double v : c.scores) {
      snprintf(buffer, sizeof buffer, " %.17g", v);
      text += buffer;
    }
    text += "\n";
  }
  return text;
}

// Releases a pool generated without models.
void FreePool(PyramidClassifier *p) {
  // The label arrays go first, because h is needed to reach them. Pools that went through training
  // hold models too and are released with FreePyramid instead.
  for (int i = 0; i < p->m; i++) FREE(p->h[i]);
  FREE(p->h);
  FREE(p->s);
  FREE(p->reps);
  FREE(p->k);
  FREE(p->level);
  FREE(p->method);
  FREE(p->w);
  FREE(p->threshold);
}

}  // namespace

// ---- The record ---------------------------------------------------------------------

TEST(PyramidRecord, ActiveModelsVoteWTimesRepsForTheLabelsTheyPredict) {
  GlobalParameters p = TestParameters();
  MLSet s = QuadrantSet();
  PyramidClassifier pyramid = TrainedExhaustivePool(p, &s);
  // Entry 6 is written further down, so a smaller pool has to end the test here and not just mark
  // it as failed.
  ASSERT_EQ(pyramid.m, 7);
  const int i = InstanceWith(s, {0, 2});
  // Every labelset's model gives the instance its own labels: each of labels 0
  // and 2 is held by four labelsets.
  for (int l = 0; l < 3; l++) pyramid.threshold[l] = 4.0;
  // Label 0 is in {0}, {0, 1}, {0, 2} and {0, 1, 2}, which gives four votes of weight 1 and just
  // meets the threshold of 4. Label 1 is also in four labelsets, but their models do not predict
  // it for this instance.
  Classified c = Classify(p, &s, pyramid, i, false);
  EXPECT_EQ(c.labels, (std::vector<int>{0, 2}));
  EXPECT_EQ(c.scores, (std::vector<double>{4.0, 0.0, 4.0}));
  c = Classify(p, &s, pyramid, i, true);
  // The normalised scores are the raw ones over their sum: 4 / (4 + 0 + 4) = 0.5.
  EXPECT_EQ(c.scores, (std::vector<double>{0.5, 0.0, 0.5}));
  // {0, 1, 2} votes twice at weight 0.25, {0} is off: label 0 collects
  // 1 ({0, 1}) + 1 ({0, 2}) + 0.5, label 2 1 + 1 + 1 + 0.5; a score equal to its
  // threshold predicts.
  pyramid.reps[6] = 2;
  pyramid.w[6] = 0.25;
  pyramid.s[0] = false;
  pyramid.threshold[0] = 2.5;
  pyramid.threshold[2] = 3.6;
  c = Classify(p, &s, pyramid, i, false);
  EXPECT_EQ(c.scores, (std::vector<double>{2.5, 0.0, 3.5}));
  // Label 0 meets its threshold of 2.5 exactly and stays. Label 2 scores 3.5, just under 3.6, and
  // drops out although its score is the higher of the two.
  EXPECT_EQ(c.labels, std::vector<int>{0});
  FreePyramid(&p, &pyramid, s.features);
}

TEST(PyramidRecord, WithoutVotingTheLocalScoresAreSummed) {
  GlobalParameters p = MakeParameters({{"PYRAMID voting", "false"}});
  MLSet s = QuadrantSet();
  PyramidClassifier pyramid = TrainedExhaustivePool(p, &s);
  // The models are sure of their classes, so a labelset's local scores share 1
  // among the instance's labels it holds: {0} and {0, 1} give label 0 1, {0, 2}
  // and {0, 1, 2} give 0.5 to each of 0 and 2, {2} and {1, 2} give label 2 1.
  const Classified c = Classify(p, &s, pyramid, InstanceWith(s, {0, 2}), false);
  // Label 0 sums 1 + 1 + 0.5 + 0.5 = 3 over the four labelsets that hold it, and label 2 does the
  // same. With voting the same labels would score 4, so the expected values tell the two modes
  // apart.
  EXPECT_EQ(c.scores, (std::vector<double>{3.0, 0.0, 3.0}));
  FreePyramid(&p, &pyramid, s.features);
}

TEST(PyramidRecord, WithEveryModelOffOnlyNonPositiveThresholdsPredict) {
  GlobalParameters p = TestParameters();
  MLSet s = QuadrantSet();
  PyramidClassifier pyramid = TrainedExhaustivePool(p, &s);
  // With no active model each score is 0, and a label is predicted when its score is at least its
  // threshold. So 0.5 keeps label 0 out, while 0.0 and -1.0 let labels 1 and 2 in.
  for (int i = 0; i < pyramid.m; i++) pyramid.s[i] = false;
  pyramid.threshold[0] = 0.5;
  pyramid.threshold[1] = 0.0;
  pyramid.threshold[2] = -1.0;
  const Classified c = Classify(p, &s, pyramid, 0, true);
  EXPECT_EQ(c.labels, (std::vector<int>{1, 2}));
  // Normalisation was asked for with a sum of 0. The scores must stay at 0 and not become the NaN
  // that dividing by that sum would give.
  EXPECT_EQ(c.scores, (std::vector<double>{0.0, 0.0, 0.0}));
  FreePyramid(&p, &pyramid, s.features);
}

TEST(PyramidRecord, SavesTheActiveLabelsetsOnly) {
  // The record borrows these local arrays, so it must not be passed to FreePyramid. Saving needs
  // no models, which is why the fields for them can stay zeroed.
  int h0[] = {0, 2}, h1[] = {1};
  int *h[] = {h0, h1};
  bool s[] = {true, false};
  int k[] = {2, 1}, reps[] = {2, 1}, level[] = {0, 1}, method[] = {LEARNER_DT_ID3, LEARNER_SVM};
  PyramidClassifier pyramid{};
  pyramid.h = h;
  pyramid.s = s;
  pyramid.k = k;
  pyramid.m = 2;
  pyramid.reps = reps;
  pyramid.level = level;
  pyramid.method = method;
  CapturedOutput out;
  SavePyramidPowersets(&pyramid, out.file);
  EXPECT_EQ(out.Text(),
            "PYRAMID powersets\nm =    1  ( 2), level =   0, k =   2,  DT(ID3) [0, 2]\n");
  s[0] = false;
  // A second capture keeps the first call's text out of the comparison. With both labelsets off,
  // the heading is still written.
  CapturedOutput none;
  SavePyramidPowersets(&pyramid, none.file);
  EXPECT_EQ(none.Text(), "PYRAMID powersets\n");
}

// ---- Labelset generation -------------------------------------------------------------

namespace {

// A record sized as TrainPyramidModels sizes it for `levels` levels.
struct SizedPyramid {
  // Stands in for the setup that training does before it generates labelsets. The constructor
  // fills the arrays sized by the number of models; h, k and level start as null and are set by
  // GeneratePowersetsForPyramid. The destructor releases both kinds.
  PyramidClassifier p{};
  std::vector<bool> s_room;
  explicit SizedPyramid(int levels) {
    p.n_clusters = levels;
    // Level r, counted from 0, splits the labels into r + 1 groups, so three levels need 1 + 2 + 3
    // = 6 labelsets. This is the size before duplicates are merged.
    p.m = levels * (levels + 1) / 2;
    AllocateOrExit(&p.s, static_cast<uint32_t>(p.m), "test", "s");
    AllocateOrExit(&p.reps, static_cast<uint32_t>(p.m), "test", "reps");
    AllocateOrExit(&p.method, static_cast<uint32_t>(p.m), "test", "method");
    AllocateOrExit(&p.w, static_cast<uint32_t>(p.m), "test", "w");
    // Merging adds to reps and the tests read the sums, so each labelset has to start with exactly
    // one vote.
    for (int i = 0; i < p.m; i++) {
      p.s[i] = true;
      p.reps[i] = 1;
      p.w[i] = 1.0;
    }
  }
  ~SizedPyramid() {
    // Generation lowers p.m when it merges duplicates, so this loop runs over the labelsets the
    // record still holds, for example five of the six allocated for three levels.
    for (int i = 0; i < p.m; i++) FREE(p.h[i]);
    FREE(p.h);
    FREE(p.k);
    FREE(p.level);
    FREE(p.threshold);
    FREE(p.s);
    FREE(p.reps);
    FREE(p.method);
    FREE(p.w);
  }
};

// Label 0 on the first two of four instances, labels 1 and 2 on the last two
// (label 2 only on the third): single linkage joins 1 and 2 first.
MLSet ThreeLabelRows() {
  // Over the four instances, label 0 reads 1100, label 1 reads 0011 and label 2 reads 0010. Labels
  // 1 and 2 differ at one instance, 0 and 2 at three, 0 and 1 at four, so the first merge has no
  // tie to break.
  return MakeMLSet({{0.5}, {1.5}, {2.5}, {3.5}}, {{0}, {0}, {1, 2}, {1}}, 3);
}

}  // namespace

TEST(PyramidGeneration, EveryLevelCoversEveryLabelOnce) {
  // Whatever the grouping, each level holds each label once, so after merging
  // the reps of the labelsets holding a label add up to the number of levels.
  const struct {
    const char *clustering;
    bool random;
  } cases[] = {{"k-Means", false},      {"Bisecting-k-Means", false}, {"Balanced-k-Means", false},
               {"Single-Linkage", false}, {"Complete-Linkage", false}, {"Average-Linkage", false},
               {"Ward", false},           {"Balanced-k-Means", true}};
  MLSet s = QuadrantSet();
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.clustering) + (c.random ? " (random)" : ""));
    GlobalParameters p = MakeParameters(
        {{"PYRAMID clustering method", c.clustering}, {"PYRAMID random powersets", c.random ? "true" : "false"}});
    CapturedOutput out;
    p.output_file = out.file;
    // Some of the methods draw random numbers, so each case starts from the same seed and does not
    // depend on the cases before it.
    srandom(11);
    SizedPyramid sized(3);
    // The linkage methods print their distances and partitions to standard output. The capture
    // keeps that out of the test log; the text checked below goes to p.output_file.
    testing::internal::CaptureStdout();
    GeneratePowersetsForPyramid(&p, &sized.p, s.label_lists(), s.counts(), 3, s.n, nullptr);
    testing::internal::GetCapturedStdout();
    // The first level has a single group, so the first labelset holds every label. Its order is
    // left to the clustering method, hence the sort.
    EXPECT_EQ(Sorted(Labelset(sized.p, 0)), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(Coverage(sized.p, 3), (std::vector<int>{3, 3, 3}));
    // Merging moves the last labelset into the freed slot, yet the levels must still not decrease
    // along the record.
    for (int i = 1; i < sized.p.m; i++) EXPECT_LE(sized.p.level[i - 1], sized.p.level[i]);
    // Splitting three labels into two groups leaves one label alone, and the last level has that
    // label alone again. So at least one duplicate is there to remove for each grouping.
    EXPECT_NE(out.Text().find("Removed "), std::string::npos);
  }
}

TEST(PyramidGeneration, DuplicatesMergeIntoTheFirstCopy) {
  // Single linkage of ThreeLabelRows: levels {0, 1, 2} | {0} {1, 2} | {0} {1} {2}.
  // The second {0} merges into the first, and the last labelset, {2}, takes its slot.
  MLSet s = ThreeLabelRows();
  // The six labelsets start as {0, 1, 2}, {0}, {1, 2}, {0}, {1}, {2}. Merging gives the copy's
  // vote to slot 1, so its reps become 2; removing drops the copy and leaves reps at 1; allowing
  // redundancy keeps six entries and writes no removal line.
  const struct {
    const char *name;
    const char *remove, *allow;
    std::vector<int> reps;
    const char *line;
  } cases[] = {
      {"merged", "false", "false", {1, 2, 1, 1, 1}, "Removed 1 duplicated classifiers\n"},
      {"removed", "true", "false", {1, 1, 1, 1, 1}, "Removed 1 duplicated classifiers\n"},
      {"allowed", "false", "true", {1, 1, 1, 1, 1, 1}, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    GlobalParameters p = MakeParameters({{"PYRAMID clustering method", "Single-Linkage"},
                                         {"PYRAMID remove duplicated powersets", c.remove},
                                         {"PYRAMID allow redundant classifiers", c.allow}});
    CapturedOutput out;
    p.output_file = out.file;
    SizedPyramid sized(3);
    testing::internal::CaptureStdout();
    GeneratePowersetsForPyramid(&p, &sized.p, s.label_lists(), s.counts(), 3, s.n, nullptr);
    // Kept and not thrown away, because the warning about redundant classifiers comes out here,
    // among the text that the linkage prints.
    const std::string printed = testing::internal::GetCapturedStdout();
    std::vector<std::vector<int>> sets;
    for (int i = 0; i < sized.p.m; i++) sets.push_back(Labelset(sized.p, i));
    EXPECT_EQ(std::vector<int>(sized.p.reps, sized.p.reps + sized.p.m), c.reps);
    if (c.line != nullptr) {
      // Slot 3 held the second {0} and now holds {2}, which came from slot 5, so {2} stands before
      // {1}. The record's order after merging is part of what is expected.
      EXPECT_EQ(sets, (std::vector<std::vector<int>>{{0, 1, 2}, {0}, {1, 2}, {2}, {1}}));
      EXPECT_EQ(std::vector<int>(sized.p.level, sized.p.level + 5), (std::vector<int>{0, 1, 1, 2, 2}));
      EXPECT_EQ(out.Text(), c.line);
    } else {
      EXPECT_EQ(sets.size(), 6u);
      EXPECT_NE(printed.find("WARNING: PYRAMID allows redundant classifiers\n"), std::string::npos);
      EXPECT_EQ(out.Text(), "");
    }
  }
}

TEST(PyramidGeneration, KMeansRefusesAnInstanceSelection) {
  MLSet s = ThreeLabelRows();
  std::vector<int> selection(s.n, 1);
  // The refusal ends the process, so it runs in a child whose exit status and output can be
  // checked. The selection keeps all four instances and is refused all the same: that one is given
  // is enough.
  const ChildResult r = RunInChild([&] {
    omp_set_num_threads(1);
    GlobalParameters p = TestParameters();
    SizedPyramid sized(2);
    GeneratePowersetsForPyramid(&p, &sized.p, s.label_lists(), s.counts(), 3, s.n,
                                selection.data());
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "Not yet implemented: (Balanced) k-Means for selection\n");
}

// ---- Training and thresholds ---------------------------------------------------------

namespace {

// Trains from an empty record, so the labelsets come from the training call with the clustering or
// random settings in p. `S` is an optional selection of instances; null trains on all rows. The
// caller releases the result with FreePyramid.
PyramidClassifier TrainPyramid(const GlobalParameters &p, MLSet *s, int *S = nullptr) {
  PyramidClassifier pyramid{};
  TrainPyramidModels(&p, s->data(), s->n, s->label_lists(), s->counts(), s->L, s->features,
                     &pyramid, nullptr, false, S, nullptr, s->index_or_null(), false, nullptr,
                     nullptr, 0, 0, true);
  return pyramid;
}

}  // namespace

TEST(PyramidTraining, TheDepthGivesTheLevels) {
  MLSet s = QuadrantSet();
  // Here m is the size before duplicates go: 1, 1 + 2 or 1 + 2 + 3. A ratio of 0 still leaves one
  // level, and a fixed depth of 10 is held to three levels, the number of labels.
  const struct {
    const char *key, *value;
    int levels, m;
  } cases[] = {{"PYRAMID depth ratio", "0", 1, 1},
               {"PYRAMID depth ratio", "0.4", 3, 6},
               {"PYRAMID fixed depth", "10", 3, 6},
               {"PYRAMID fixed depth", "2", 2, 3}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.value);
    GlobalParameters p = MakeParameters({{c.key, c.value}, {"PYRAMID random powersets", "true"},
                                         {"PYRAMID remove duplicated powersets", "true"}});
    CapturedOutput out;
    p.output_file = out.file;
    PyramidClassifier pyramid = TrainPyramid(p, &s);
    EXPECT_EQ(pyramid.n_clusters, c.levels);
    // The groups are drawn at random and duplicates are then removed, so the final count can only
    // be bounded from above. The report is compared with the count the record really has.
    EXPECT_LE(pyramid.m, c.m);
    EXPECT_NE(out.Text().find("Pyramid m: " + std::to_string(pyramid.m) + "\n"), std::string::npos);
    EXPECT_NE(out.Text().find("PYRAMID thresholds: "), std::string::npos);
    FreePyramid(&p, &pyramid, s.features);
  }
}

TEST(PyramidTraining, RefusalsEndTheRun) {
  MLSet s = QuadrantSet();
  std::vector<int> selection(s.n, 1);
  int **label_selection = nullptr;
  // One row per label and one column per instance, filled with ones. It would leave nothing out,
  // so the refusal in the per-label case depends on the matrix being given and not on its content.
  AllocateIntegerMatrix(&label_selection, s.L, s.n);
  FillMatrix(nullptr, label_selection, s.L, s.n, 1.0);
  // Each row is a combination of settings and selections that training refuses. Invalid arguments
  // end with status 6, features not implemented with status 1. The whole output is compared, so
  // nothing else may be printed before the refusal.
  const struct {
    const char *name;
    Settings settings;
    bool selection, per_label;
    int status;
    const char *message;
  } cases[] = {
      {"both threshold searches", {{"PYRAMID set threshold by G-mean", "true"}}, false, false, 6,
       "Invalid arguments: Two methods given to set the thresholds\n"},
      {"no threshold search", {{"PYRAMID set threshold by resubstitution", "false"}}, false, false,
       6, "Invalid arguments: No method given to set thresholds\n"},
      {"per-label selection", {}, false, true, 1,
       "Not yet implemented: Pyramid for partial instance selection\n"},
      {"selection with a training set size",
       {{"PYRAMID training set size", "5"}, {"PYRAMID random powersets", "true"}}, true, false, 6,
       "Invalid arguments: Subset and PYRAMID training set limit incompatible\n"},
      {"selection with discarding the zero class",
       {{"PYRAMID discard zero class", "true"}, {"PYRAMID random powersets", "true"}}, true, false,
       6, "Invalid arguments: Subset and PYRAMID training set limit incompatible\n"},
      {"size bounds with discarding the zero class",
       {{"PYRAMID discard zero class", "true"},
        {"PYRAMID minimum training set size", "3"},
        {"PYRAMID maximum training set size", "8"}},
       false, false, 6,
       "Invalid arguments: PYRAMID training set limit and discarding zero class incompatible\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Ending the process is the expected result here, and the child keeps that from stopping the
    // remaining cases. The parameters are built inside it as well.
    const ChildResult r = RunInChild([&] {
      // A forked child must not wake the parent's OpenMP threads: one thread.
      omp_set_num_threads(1);
      GlobalParameters p = ParametersWith(c.settings);
      PyramidClassifier pyramid{};
      TrainPyramidModels(&p, s.data(), s.n, s.label_lists(), s.counts(), s.L, s.features,
                         &pyramid, nullptr, false, c.selection ? selection.data() : nullptr,
                         c.per_label ? label_selection : nullptr, nullptr, false, nullptr,
                         nullptr, 0, 0, true);
    });
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.output, c.message);
  }
  FreeIntegerMatrix(&label_selection, s.L);
}

TEST(PyramidTraining, ResubstitutionKeepsTheLastRatioWhenEveryRatioScoresAlike) {
  // Every evaluation weight is 0, so every ratio scores 0 and the last, 0.8, stays.
  GlobalParameters p = MakeParameters({{"PYRAMID random powersets", "true"}});
  MLSet s = QuadrantSet();
  // The groups are random, so the seed fixes which pyramid is trained. The check itself holds for
  // any grouping, as it reads the coverage from the record.
  srandom(5);
  PyramidClassifier pyramid = TrainPyramid(p, &s);
  const std::vector<int> coverage = Coverage(pyramid, s.L);
  // A threshold is the ratio times the votes the label can collect. With reps adding up to 3, for
  // example, it is 0.8 x 3 = 2.4.
  for (int l = 0; l < s.L; l++) EXPECT_DOUBLE_EQ(pyramid.threshold[l], 0.8 * coverage[l]);
  FreePyramid(&p, &pyramid, s.features);
}

TEST(PyramidTraining, TheThresholdSearchesFitTheSeparableSet) {
  // The second entry has to switch resubstitution off, because training refuses to run with two
  // threshold searches set. The first needs a non-zero evaluation weight, or the search could not
  // tell one ratio from another.
  const Settings searches[] = {{{"Evaluation weight EB subset accuracy", "1"}},
                               {{"PYRAMID set threshold by resubstitution", "false"},
                                {"PYRAMID set threshold by G-mean", "true"}}};
  MLSet s = QuadrantSet();
  for (const Settings &search : searches) {
    SCOPED_TRACE(search[0].first);
    GlobalParameters p = ParametersWith(search);
    PyramidClassifier pyramid = TrainPyramid(p, &s);
    // The labels must match for each training row, which a threshold that is wrong for a single
    // label would break. The comparison includes the order of the labels.
    for (int i = 0; i < s.n; i++) EXPECT_EQ(Classify(p, &s, pyramid, i, true).labels, s.label_rows[i]);
    FreePyramid(&p, &pyramid, s.features);
  }
}

TEST(PyramidTraining, GMeanLeavesAConstantLabelAtZero) {
  // Label 3 is on every instance: its votes never vary, no midpoint exists, and
  // the threshold stays 0, which predicts it everywhere.
  MLSet quadrants = QuadrantSet();
  std::vector<std::vector<int>> y = quadrants.label_rows;
  // Adding 3 at the end keeps each list in ascending order, which the comparison with the
  // predicted labels at the end of the test needs.
  for (auto &set : y) set.push_back(3);
  MLSet s = MakeMLSet(quadrants.value_rows, y, 4);
  GlobalParameters p = MakeParameters({{"PYRAMID set threshold by resubstitution", "false"},
                                       {"PYRAMID set threshold by G-mean", "true"}});
  PyramidClassifier pyramid = TrainPyramid(p, &s);
  EXPECT_EQ(pyramid.threshold[3], 0.0);
  // A threshold of 0 would predict its label on rows that gave it no vote, since a score equal to
  // the threshold counts. So the labels that do vary need a threshold strictly above 0.
  for (int l = 0; l < 3; l++) EXPECT_GT(pyramid.threshold[l], 0.0);
  for (int i = 0; i < s.n; i++) EXPECT_EQ(Classify(p, &s, pyramid, i, true).labels, y[i]);
  FreePyramid(&p, &pyramid, s.features);
}

TEST(PyramidTraining, ModelsWithoutTrainingErrorsWeighOne) {
  GlobalParameters p = MakeParameters({{"PYRAMID weight votes", "true"}});
  MLSet s = QuadrantSet();
  PyramidClassifier pyramid = TrainPyramid(p, &s);
  // Vote weighting is on, yet the quadrant labels can be separated without error, so weighting
  // must leave each model at exactly 1.
  for (int i = 0; i < pyramid.m; i++) EXPECT_EQ(pyramid.w[i], 1.0);
  FreePyramid(&p, &pyramid, s.features);
}

TEST(PyramidTraining, AFixedSeedGivesTheSameModelsWithAnyThreadCount) {
  // Random groups, random base learners and a random subset per model: every
  // draw of a model comes from its own generator.
  GlobalParameters p = MakeParameters({{"PYRAMID random powersets", "true"},
                                       {"PYRAMID random classifiers", "true"},
                                       {"PYRAMID minimum training set size", "8"},
                                       {"PYRAMID maximum training set size", "16"},
                                       {"PYRAMID roulette training set size", "true"},
                                       {"Evaluation weight EB F1", "1"}});
  MLSet s = QuadrantSet();
  std::string runs[2];
  const int threads[] = {1, 4};
  for (int t = 0; t < 2; t++) {
    omp_set_num_threads(threads[t]);
    // Both runs start from the same seed, so the thread count is the one thing that differs
    // between them. If models drew from a shared stream, the order in which threads reach it would
    // change the groups, learners or subsets.
    srandom(17);
    PyramidClassifier pyramid = TrainPyramid(p, &s);
    runs[t] = Describe(pyramid, s.L) + Predictions(p, &s, pyramid);
    FreePyramid(&p, &pyramid, s.features);
  }
  // The thread count belongs to the whole process, so it is put back for the tests that follow.
  omp_set_num_threads(omp_get_num_procs());
  EXPECT_EQ(runs[0], runs[1]);
}

TEST(PyramidTraining, SparseRowsGiveTheDenseResults) {
  // Pruning is switched on so that the comparison also covers the switches and thresholds it
  // leaves behind, not just the trained models.
  GlobalParameters p = MakeParameters({{"Evaluation weight EB F1", "1"}, {"PYRAMID prune", "true"}});
  MLSet dense = QuadrantSet();
  // Same values and labels as the dense set, stored as sparse rows. The text of both runs must
  // agree to the last digit, so distances and splits may not depend on the storage form.
  MLSet sparse = MakeMLSet(dense.value_rows, dense.label_rows, dense.L, true);
  std::string runs[2];
  MLSet *sets[] = {&dense, &sparse};
  for (int t = 0; t < 2; t++) {
    PyramidClassifier pyramid = TrainPyramid(p, sets[t]);
    runs[t] = Describe(pyramid, dense.L) + Predictions(p, sets[t], pyramid);
    FreePyramid(&p, &pyramid, dense.features);
  }
  EXPECT_EQ(runs[0], runs[1]);
}

TEST(PyramidTraining, RouletteSizesStayWithinTheirOwnBounds) {
  // The table of each pair of bounds is its own: a second pair never reads the first.
  srandom(3);
  // The two pairs of bounds take turns, so a table kept from the previous call would show up at
  // once: a size drawn from 20 to 30 cannot lie within 2 to 4.
  for (int t = 0; t < 50; t++) {
    const int a = GetRouletteTrainingSetSize(20, 30);
    EXPECT_GE(a, 20);
    EXPECT_LE(a, 30);
    const int b = GetRouletteTrainingSetSize(2, 4);
    EXPECT_GE(b, 2);
    EXPECT_LE(b, 4);
  }
  // log10(1) = 0 would make the first weight infinite: 1 is the answer.
  for (int t = 0; t < 5; t++) EXPECT_EQ(GetRouletteTrainingSetSize(1, 10), 1);
  {
    // A draw of 0 falls on the first entry of the table, which is the lower bound.
    ScriptedDraws draws({0.0});
    EXPECT_EQ(GetRouletteTrainingSetSize(2, 4), 2);
  }
  // With the upper bound below the lower one there is no range to draw from, and the lower bound
  // comes back.
  EXPECT_EQ(GetRouletteTrainingSetSize(9, 4), 9);
}

// ---- Pruning --------------------------------------------------------------------------

TEST(PyramidPruning, AConstantPerformanceSwitchesEveryModelOff) {
  // Without merged duplicates every reps is 1, so each label's threshold falls to
  // 0 with its last labelset.
  GlobalParameters p = MakeParameters({{"PYRAMID prune", "true"},
                                       {"PYRAMID random powersets", "true"},
                                       {"PYRAMID remove duplicated powersets", "true"}});
  CapturedOutput out;
  p.output_file = out.file;
  MLSet s = QuadrantSet();
  // The warning goes to standard output while the pruning report goes to p.output_file, so the two
  // are captured separately.
  testing::internal::CaptureStdout();
  PyramidClassifier pyramid = TrainPyramid(p, &s);
  EXPECT_NE(testing::internal::GetCapturedStdout().find(
                "WARNING: Every evaluation weight is 0: PYRAMID pruning scores every pyramid "
                "alike and switches every labelset off\n"),
            std::string::npos);
  for (int i = 0; i < pyramid.m; i++) EXPECT_FALSE(pyramid.s[i]);
  const std::string text = out.Text();
  // The ratio is the share of labelsets removed, so it reads 1 when the count on the next line
  // equals the size of the record.
  EXPECT_NE(text.find("@PYRAMID prune ratio: 1.0000\n"), std::string::npos);
  EXPECT_NE(text.find("@PYRAMID removed classifiers: " + std::to_string(pyramid.m) + "\n"),
            std::string::npos);
  for (int l = 0; l < s.L; l++) EXPECT_EQ(pyramid.threshold[l], 0.0);
  FreePyramid(&p, &pyramid, s.features);
}

TEST(PyramidPruning, TheStoredOutputsPredictAsTheRecordClassifies) {
  // A removal stands only when the pruned pyramid does at least as well on the
  // stored outputs; the record must then classify the training set at least as
  // well as before, and exactly as well as the last removal reported.
  for (const char *voting : {"true", "false"}) {
    for (const char *reverse : {"false", "true"}) {
      SCOPED_TRACE(std::string("voting ") + voting + ", reverse " + reverse);
      GlobalParameters p = MakeParameters({{"PYRAMID voting", voting},
                                           {"PYRAMID reverse prune", reverse},
                                           {"Evaluation weight EB subset accuracy", "1"}});
      CapturedOutput out;
      p.output_file = out.file;
      MLSet s = QuadrantSet();
      PyramidClassifier pyramid = TrainPyramid(p, &s);
      // The copy shares its arrays with `pyramid`, so the switches and thresholds that
      // PrunePyramid changes in place are seen by performance() as well. The arrays are released
      // once, through `pyramid`.
      MLClassifier model{};
      model.pyramid = pyramid;
      auto performance = [&] {
        return EvaluateFoldPerformance(&p, s.n, s.label_lists(), s.counts(), s.L, s.features,
                                       s.data(), nullptr, nullptr, nullptr, nullptr, &model,
                                       ML_PYRAMID, nullptr, nullptr, nullptr, nullptr, nullptr);
      };
      const double before = performance();
      // Taken before pruning, while the labelsets still have their full votes, and handed to
      // PrunePyramid as the votes per label it starts from.
      const std::vector<int> coverage = Coverage(pyramid, s.L);
      // Training has already written to the same output. Remembering its length lets the search
      // below look at the pruning report alone.
      const size_t start = out.Text().size();
      PrunePyramid(&p, &pyramid, s.data(), nullptr, s.n, s.label_lists(), s.counts(), s.features,
                   nullptr, nullptr, s.L, coverage.data());
      const std::string report = out.Text().substr(start);
      const double after = performance();
      EXPECT_GE(after, before);
      // The search runs from the end because several removals may be reported and the record is
      // left in the state after the last one. Without a match the offset below would be
      // meaningless, hence the assertion.
      const size_t last = report.rfind("with performance after removal ");
      ASSERT_NE(last, std::string::npos);
      // 31 is the length of the phrase searched for, so stod starts at the number after it. The
      // tolerance is half a unit of the fourth decimal, the rounding of a figure printed with
      // four.
      EXPECT_NEAR(std::stod(report.substr(last + 31)), after, 5e-5);
      if (std::string(voting) == "true") {
        EXPECT_EQ(after, 1.0);
      }
      FreePyramid(&p, &pyramid, s.features);
    }
  }
}

// ---- The MASSIVE pool, cache and fitness ----------------------------------------------

TEST(MassivePool, ThreeLabelsGiveEveryNonEmptyLabelsetInBitOrder) {
  GlobalParameters p = TestParameters();
  PyramidClassifier pyramid{};
  GenerateMassiveLabelsets(&p, &pyramid, 1000, 3, nullptr, false);
  ASSERT_EQ(pyramid.m, 7);
  std::vector<std::vector<int>> sets;
  for (int i = 0; i < 7; i++) sets.push_back(Labelset(pyramid, i));
  // Labelset i holds the labels whose bits are set in i + 1: index 4 gives 5, binary 101, which is
  // {0, 2}. Other tests depend on this order when they address {0}, {1}, {0, 2} or {0, 1, 2} by
  // number.
  EXPECT_EQ(sets, (std::vector<std::vector<int>>{{0}, {1}, {0, 1}, {2}, {0, 2}, {1, 2}, {0, 1, 2}}));
  // The pool does not come from clustering, so the number of levels and each labelset's level are
  // -1.
  EXPECT_EQ(pyramid.n_clusters, -1);
  for (int i = 0; i < 7; i++) {
    EXPECT_EQ(pyramid.level[i], -1);
    EXPECT_EQ(pyramid.reps[i], 1);
    EXPECT_TRUE(pyramid.s[i]);
  }
  FreePool(&pyramid);
}

TEST(MassivePool, ManyLabelsNeverOverflowTheExhaustiveTest) {
  // 2^L - 1 does not fit 32 bits from L = 31 on (the benchmarks reach L = 374).
  GlobalParameters p = TestParameters();
  // The lengths sit on both sides of the 32-bit and 64-bit limits. Each has far more than 50
  // labelsets, so a pool of another size would mean that the count of possible labelsets had
  // wrapped.
  for (int L : {31, 40, 63, 64, 374}) {
    SCOPED_TRACE(L);
    srandom(1);
    PyramidClassifier pyramid{};
    GenerateMassiveLabelsets(&p, &pyramid, 50, L, nullptr, false);
    ASSERT_EQ(pyramid.m, 50);
    for (int i = 0; i < pyramid.m; i++) {
      // An assertion, because front() and back() below must not be called on an empty set.
      ASSERT_GE(pyramid.k[i], 1);
      ASSERT_LE(pyramid.k[i], L);
      // std::unique compares neighbours only, so the labels have to be sorted for a repeated one
      // to be found. Sorting also puts the smallest and largest label at the ends for the range
      // check.
      std::vector<int> set = Sorted(Labelset(pyramid, i));
      EXPECT_EQ(std::unique(set.begin(), set.end()), set.end());
      EXPECT_GE(set.front(), 0);
      EXPECT_LT(set.back(), L);
    }
    FreePool(&pyramid);
  }
}

TEST(MassivePool, PerModelSubsetsAndKeepMasksDrawLabelsets) {
  // Without the Poisson distribution the labelset size comes from a single uniform draw, which is
  // what the scripted draws further down are laid out for.
  GlobalParameters p = MakeParameters({{"Massive use Poisson distribution", "false"}});
  PyramidClassifier pyramid{};
  srandom(4);
  GenerateMassiveLabelsets(&p, &pyramid, 10, 3, nullptr, true);
  ASSERT_EQ(pyramid.m, 10);  // not the exhaustive pool of 7
  std::vector<std::vector<int>> before;
  for (int i = 0; i < 10; i++) before.push_back(Labelset(pyramid, i));
  bool keep[10];
  for (int i = 0; i < 10; i++) keep[i] = i % 2 == 0;
  // Fixed draws: each replaced labelset takes size (int)(0.7 x 3 + 1) = 3, then
  // three swaps of the running permutation.
  std::vector<double> u;
  // Seven draws for each of the five replaced labelsets: one for the size and two for each of
  // three swaps. Zeros leave the permutation at 0, 1, 2, so the replaced labelsets become {0, 1,
  // 2}.
  for (int i = 0; i < 5; i++) u.insert(u.end(), {0.7, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0});
  {
    ScriptedDraws draws(u);
    GenerateMassiveLabelsets(&p, &pyramid, 10, 3, keep, true);
    // All 35 draws must be used up. A kept labelset that took a draw would shift the ones after
    // it, even if its own labels stayed the same.
    EXPECT_EQ(draws.used(), u.size());
  }
  for (int i = 0; i < 10; i++) {
    if (keep[i]) {
      EXPECT_EQ(Labelset(pyramid, i), before[i]);
    } else {
      EXPECT_EQ(Labelset(pyramid, i), (std::vector<int>{0, 1, 2}));
    }
  }
  FreePool(&pyramid);
}

TEST(MassiveCache, CachedScoresAreTheRecordsSums) {
  MLSet s = QuadrantSet();
  for (const char *voting : {"true", "false"}) {
    SCOPED_TRACE(std::string("voting ") + voting);
    GlobalParameters p = MakeParameters({{"PYRAMID voting", voting}});
    PyramidClassifier pyramid = TrainedExhaustivePool(p, &s);
    const int m = pyramid.m;
    double ***F = nullptr, **cached = nullptr, **classified = nullptr;
    int ***H = nullptr, **n_H = nullptr;
    // F and the two score matrices are allocated by the caller, while H and n_H start as null and
    // are allocated by GetHFCache when its last argument is true.
    Allocate3DScalarMatrix(&F, m, s.n, s.L);
    AllocateScalarMatrix(&cached, s.n, s.L);
    AllocateScalarMatrix(&classified, s.n, s.L);
    GetHFCache(&p, &pyramid, s.data(), s.n, s.L, nullptr, nullptr, s.features, nullptr, &H, &n_H, F,
               0, m, true);
    // {1} predicts nothing for an instance without label 1.
    const int i = InstanceWith(s, {0, 2});
    // Index 1 is the labelset {1}. An empty prediction is stored as a count of 0 with a null list.
    EXPECT_EQ(n_H[1][i], 0);
    EXPECT_EQ(H[1][i], nullptr);
    // One gene per labelset: the number of times it votes, with 0 for not used. Labelset 4, {0,
    // 2}, votes three times here.
    const int individual[] = {2, 0, 1, 0, 3, 1, 1};
    GetFFromCache(&p, &pyramid, individual, H, n_H, cached, s.n, s.L, F);
    // The same vector is written into the record, a gene of 0 switching its labelset off, so that
    // ClassifyPyramidRawScores computes from the models what GetFFromCache summed from the stored
    // outputs.
    for (int j = 0; j < m; j++) {
      pyramid.s[j] = individual[j] != 0;
      pyramid.reps[j] = individual[j];
    }
    ClassifyPyramidRawScores(&p, &pyramid, s.data(), s.n, s.L, s.features, nullptr, nullptr,
                             nullptr, classified);
    for (int r = 0; r < s.n; r++)
      for (int l = 0; l < s.L; l++) EXPECT_DOUBLE_EQ(cached[r][l], classified[r][l]);
    // A vector of zeros must clear the matrix, which still holds the sums of the previous call.
    const int none[7] = {0, 0, 0, 0, 0, 0, 0};
    GetFFromCache(&p, &pyramid, none, H, n_H, cached, s.n, s.L, F);
    for (int r = 0; r < s.n; r++)
      for (int l = 0; l < s.L; l++) EXPECT_EQ(cached[r][l], 0.0);
    // A refresh without allocation releases a list whose prediction became empty.
    ExchangeLabelsets(&pyramid, 0, 1, H, n_H, F);
    // The first exchange moves models and cache together, the second moves the models back and
    // leaves the cache swapped. Slot 1 then holds the outputs of {0}, with a real list for this
    // instance, beside the model of {1}, so the refresh has a list to release.
    ExchangeLabelsets(&pyramid, 0, 1, nullptr, nullptr, nullptr);
    // The range is half open: 1 to 2 refreshes slot 1 alone. The last argument is false because H
    // and n_H exist already.
    GetHFCache(&p, &pyramid, s.data(), s.n, s.L, nullptr, nullptr, s.features, nullptr, &H, &n_H,
               F, 1, 2, false);
    EXPECT_EQ(n_H[1][i], 0);
    EXPECT_EQ(H[1][i], nullptr);
    FreeHCacheMatrix(&H, m, s.n);
    EXPECT_EQ(H, nullptr);
    FreeIntegerMatrix(&n_H, m);
    Free3DScalarMatrix(&F, m, s.n);
    FreeScalarMatrix(&cached, s.n);
    FreeScalarMatrix(&classified, s.n);
    FreePyramid(&p, &pyramid, s.features);
  }
}

TEST(MassiveFitness, WithoutWeightsOnlyTheReductionCounts) {
  MLSet s = QuadrantSet();
  GlobalParameters p = TestParameters();
  PyramidClassifier pyramid = TrainedExhaustivePool(p, &s);
  const int individual[] = {1, 0, 0, 2, 0, 0, 1};
  // Starts outside the possible results, so the 0 checked below must have been written by the
  // call.
  double performance = -1.0;
  EXPECT_EQ(EvaluateMassiveIndividual(&p, individual, &pyramid, s.data(), nullptr, s.n,
                                      s.label_lists(), s.counts(), s.L, s.features, nullptr,
                                      nullptr, &performance, nullptr),
            0.0);
  EXPECT_EQ(performance, 0.0);
  // Evaluating a vector also writes it into the record: gene 3 becomes reps[3], and the zero in
  // gene 1 switches that labelset off. Code that evaluates several vectors is left with the last
  // one.
  EXPECT_EQ(pyramid.reps[3], 2);
  EXPECT_FALSE(pyramid.s[1]);
  // Four of the seven labelsets unused.
  p.evaluation_weight_reduction = 0.7;
  EXPECT_DOUBLE_EQ(EvaluateMassiveIndividual(&p, individual, &pyramid, s.data(), nullptr, s.n,
                                             s.label_lists(), s.counts(), s.L, s.features,
                                             nullptr, nullptr, &performance, nullptr),
                   0.7 * 4 / 7);
  EXPECT_EQ(performance, 0.0);
  FreePyramid(&p, &pyramid, s.features);
}

TEST(MassiveFitness, CachedAndClassifiedEvaluationsAgree) {
  MLSet s = QuadrantSet();
  GlobalParameters p = MakeParameters({{"Evaluation weight EB Hamming loss", "1"},
                                       {"Evaluation weight LB AUC macro", "0.5"},
                                       {"Evaluation weight EB coverage", "0.25"},
                                       {"Evaluation weight number of predicted labels", "0.3"},
                                       {"Evaluation weight reduction", "0.1"}});
  PyramidClassifier pyramid = TrainedExhaustivePool(p, &s);
  const int m = pyramid.m;
  MassiveEvaluation cached{s.data(), s.n, s.label_lists(), s.counts(), nullptr, nullptr, s.L,
                           s.features, nullptr, nullptr, nullptr, nullptr, nullptr};
  // Copied before the cache is filled in, so this one keeps null pointers for it and has its
  // scores computed by the models. The rows, labels and sizes are shared.
  MassiveEvaluation classified = cached;
  Allocate3DScalarMatrix(&cached.F, m, s.n, s.L);
  AllocateScalarMatrix(&cached.scores, s.n, s.L);
  GetHFCache(&p, &pyramid, s.data(), s.n, s.L, nullptr, nullptr, s.features, nullptr, &cached.H,
             &cached.n_H, cached.F, 0, m, true);
  const int individuals[][7] = {{1, 1, 1, 1, 1, 1, 1}, {0, 2, 0, 0, 1, 0, 0}, {3, 0, 0, 0, 0, 0, 0}};
  for (const auto &individual : individuals) {
    double q1, q2;
    const double f1 = EvaluateMassiveCandidate(&p, &pyramid, &cached, individual, &q1);
    // Each evaluation sets the thresholds in the record, so the first result has to be saved
    // before the second call overwrites it.
    const std::vector<double> t1(pyramid.threshold, pyramid.threshold + s.L);
    const double f2 = EvaluateMassiveCandidate(&p, &pyramid, &classified, individual, &q2);
    // Exact equality is intended: a search must choose the same vectors with or without the cache,
    // and a difference in the last digit could turn a comparison between two of them.
    EXPECT_EQ(f1, f2);
    EXPECT_EQ(q1, q2);
    EXPECT_EQ(t1, std::vector<double>(pyramid.threshold, pyramid.threshold + s.L));
    // The performance leaves out the reduction and predicted-count terms.
    EXPECT_LT(q1, f1);
  }
  FreeHCacheMatrix(&cached.H, m, s.n);
  FreeIntegerMatrix(&cached.n_H, m);
  Free3DScalarMatrix(&cached.F, m, s.n);
  FreeScalarMatrix(&cached.scores, s.n);
  FreePyramid(&p, &pyramid, s.features);
}

// ---- The MASSIVE operators -------------------------------------------------------------

TEST(MassiveOperators, HuxBlxAlphaCrossoverAlternatesAndDraws) {
  // Genes 0 and 2 have a zero parent: gene 0 goes straight, gene 2 (third gene,
  // flag true again) straight; gene 1 (flag false) exchanged, but both parents
  // are non-zero there, so both children draw in [1 - 1, 3 + 1) = [0, 4),
  // clamped to [1, 3]; gene 3 (flag false) has a zero parent: exchanged.
  const int a[] = {2, 1, 0, 0}, b[] = {0, 3, 1, 2};
  int c1[4], c2[4];
  {
    // Gene 1 is the one position where both parents are non-zero, so one draw per child is all
    // that is used.
    ScriptedDraws draws({0.1, 0.9});
    HUXBLXAlphaCrossover(c1, c2, a, b, 4, 1, 3);
    EXPECT_EQ(draws.used(), 2u);
  }
  // 0 + 0.1 x 4 = 0.4 clamps to 1; 0 + 0.9 x 4 = 3.6 clamps to 3.
  EXPECT_EQ(std::vector<int>(c1, c1 + 4), (std::vector<int>{2, 1, 0, 2}));
  // The second child mirrors the first: gene 3 is exchanged, so the 2 of parent b goes to the
  // first child and the 0 of parent a comes here.
  EXPECT_EQ(std::vector<int>(c2, c2 + 4), (std::vector<int>{0, 3, 1, 0}));
}

TEST(MassiveOperators, MutationsFlipOrRedrawGenes) {
  int binary[] = {0, 1, 1, 0};
  {
    // One draw per gene, which flips when the draw is below the rate of 0.1: 0.05 and 0.01 flip
    // genes 0 and 2, while 0.5 and 0.9 leave the others.
    ScriptedDraws draws({0.05, 0.5, 0.01, 0.9});
    RandomBinaryMutation(binary, 4, 0.1);
  }
  EXPECT_EQ(std::vector<int>(binary, binary + 4), (std::vector<int>{1, 1, 0, 0}));
  int genes[] = {0, 2, 3, 0};
  {
    // Gene 0 mutates from 0 to (int)(0.6 x 3 + 1) = 2; gene 2 mutates to 0.
    ScriptedDraws draws({0.05, 0.6, 0.5, 0.01, 0.9});
    RandomNonBinaryMutation(genes, 4, 3, 0.1);
  }
  EXPECT_EQ(std::vector<int>(genes, genes + 4), (std::vector<int>{2, 2, 0, 0}));
}

// ---- The MASSIVE search ------------------------------------------------------------------

namespace {

std::string RunMassive(const GlobalParameters &base, MLSet *s, int threads, bool coop,
                       int *generations, std::string *report) {
  // The search may write to its parameters, as the co-operative one does with the sampling size.
  // Working on a copy lets a test run the same `base` several times.
  GlobalParameters p = base;
  CapturedOutput out;
  p.output_file = out.file;
  // Thread count and seed are set right before the search, so two calls that differ in `threads`
  // alone start from the same state.
  omp_set_num_threads(threads);
  srandom(23);
  PyramidClassifier *pyramid =
      coop ? MassiveCoEvolutionaryModel(&p, s->n, s->data(), s->label_lists(), s->counts(), s->L,
                                        s->features, nullptr, nullptr, generations, nullptr)
           : MassiveEvolutionaryModel(&p, s->n, s->data(), s->label_lists(), s->counts(), s->L,
                                      s->features, nullptr, nullptr, generations, nullptr);
  omp_set_num_threads(omp_get_num_procs());
  const std::string text = Describe(*pyramid, s->L) + Predictions(p, s, *pyramid);
  if (report != nullptr) *report = out.Text();
  // The search returns a record allocated on the heap: FreePyramid releases what it holds and FREE
  // the record itself, in that order. The text was built before, while the models still existed.
  FreePyramid(&p, pyramid, s->features);
  FREE(pyramid);
  return text;
}

// A small search that scores by the Hamming loss, so the genes matter.
GlobalParameters SmallSearch(const Settings &more = {}) {
  // The first matching line wins: the caller's settings go first.
  Settings settings = more;
  settings.insert(settings.end(), {{"Population size", "6"},
                                   {"Generations", "5"},
                                   {"Massive ML method n", "12"},
                                   {"Massive maximum repetitions", "3"},
                                   {"ML CHC random mutation", "0.5"},
                                   {"Evaluation weight EB Hamming loss", "1"}});
  return ParametersWith(settings);
}

}  // namespace

TEST(MassiveSearch, ReportsItsGenerationsAndEffectiveSize) {
  MLSet s = QuadrantSet();
  int generations = 0;
  std::string report;
  RunMassive(SmallSearch(), &s, 1, false, &generations, &report);
  EXPECT_EQ(generations, 5);
  EXPECT_NE(report.find("PYRAMID powersets\n"), std::string::npos);
  EXPECT_NE(report.find("@MASSIVE effective size: "), std::string::npos);
}

TEST(MassiveSearch, TheSameSeedGivesTheSameModelWithAnyThreadsOrCache) {
  MLSet s = QuadrantSet();
  int generations;
  // The single-threaded run without the cache is the reference. The other two change the thread
  // count and then the cache as well, and must give the same record and predictions to the last
  // digit.
  const std::string one = RunMassive(SmallSearch(), &s, 1, false, &generations, nullptr);
  EXPECT_EQ(RunMassive(SmallSearch(), &s, 4, false, &generations, nullptr), one);
  EXPECT_EQ(RunMassive(SmallSearch({{"Massive use cache", "true"}}), &s, 4, false, &generations,
                       nullptr),
            one);
}

TEST(MassiveSearch, DroppingEveryLabelsetAtARestartEnds) {
  // Every generation without improvement restarts, and every restart replaces
  // all the labelsets: the loop that draws labelsets to drop must still end.
  MLSet s = QuadrantSet();
  int generations = 0;
  std::string report;
  // The Hamming weight of 0 overrides the 1 in SmallSearch. All vectors then score alike, no
  // generation improves on the last, and a restart is due after each one. A minimum percentage of
  // 1 asks for the whole pool to be replaced.
  RunMassive(SmallSearch({{"Massive drop labelsets", "true"},
                          {"Massive drop minimum percentage", "1"},
                          {"Reinitialize after these number of G's with no improvement", "1"},
                          {"Massive use cache", "true"},
                          {"Evaluation weight EB Hamming loss", "0"}}),
             &s, 2, false, &generations, &report);
  EXPECT_EQ(generations, 5);
}

TEST(MassiveSearch, AnEvaluationSplitTrainsOnTheFirstRows) {
  MLSet s = QuadrantSet();
  int generations = 0;
  std::string report;
  RunMassive(SmallSearch({{"Massive evaluation instances", "8"},
                          {"Massive evaluation percentage", "0.3"},
                          {"Massive retrain models at finish", "true"}}),
             &s, 2, false, &generations, &report);
  EXPECT_EQ(generations, 5);
  // The pool trains on the first 12 rows, the retraining on all 20: twice "Pyramid m".
  size_t count = 0;
  // Moving on by one character after each match is enough to find the next one, as the phrase
  // cannot overlap itself.
  for (size_t at = report.find("Pyramid m: "); at != std::string::npos;
       at = report.find("Pyramid m: ", at + 1))
    count++;
  EXPECT_EQ(count, 2u);
}

TEST(MassiveSearch, AnExceededTimeLimitStopsAfterItsGeneration) {
  // Any elapsed time exceeds a negative limit, so both searches stop after their
  // first generation and report it, without waiting for a clock to run out.
  MLSet s = QuadrantSet();
  for (const bool coop : {false, true}) {
    SCOPED_TRACE(coop ? "COOPMASSIVE" : "MASSIVE");
    // Fifty generations are allowed so that a count of 1 can only come from the time limit.
    GlobalParameters p = SmallSearch({{"Generations", "50"}});
    p.time_limit = -1;
    int generations = 0;
    std::string report;
    RunMassive(p, &s, 2, coop, &generations, &report);
    EXPECT_EQ(generations, 1);
    EXPECT_NE(report.find("Time limit exceeded after 1 generations\n"), std::string::npos);
    EXPECT_NE(report.find("@MASSIVE effective size: "), std::string::npos);
  }
}

TEST(MassiveSearch, WarnsWhenNoWeightTellsVectorsApart) {
  const std::string warning =
      "WARNING: Every evaluation weight is 0: MASSIVE scores every vector alike and keeps a "
      "random one\n";
  // One weight above 0 is enough to keep the warning away. The reduction weight counts too, since
  // it ranks vectors by their unused labelsets even when their predictions are not scored.
  const struct {
    Settings settings;
    bool warns;
  } cases[] = {
      {{}, true},
      {{{"Evaluation weight EB Hamming loss", "1"}}, false},
      {{{"Evaluation weight reduction", "0.5"}}, false},
  };
  for (const auto &c : cases) {
    const GlobalParameters p = ParametersWith(c.settings);
    testing::internal::CaptureStdout();
    CheckMassiveOptions(&p);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.warns ? warning : "");
  }
}

TEST(MassiveSearch, RefusesAnEmptyPopulation) {
  MLSet s = QuadrantSet();
  const ChildResult r = RunInChild([&] {
    omp_set_num_threads(1);
    int generations;
    GlobalParameters p = SmallSearch();
    // Set on the finished parameters, in the child, so that the refusal of the search itself is
    // reached and its status and message can be checked.
    p.population_size = 0;
    RunMassive(p, &s, 1, false, &generations, nullptr);
  });
  EXPECT_EQ(r.status, 6);
  EXPECT_EQ(r.output, "Invalid arguments: MASSIVE needs a population size of at least 1\n");
}

// ---- Co-operative MASSIVE ------------------------------------------------------------------

TEST(CoopMassiveOperators, LabelsetCrossoverKeepsOddAndExchangesEvenDifferences) {
  // Labels are visited in ascending order and the ones found in a single parent are counted. For
  // {0, 1} and {2, 3} these are 0, 1, 2, 3: the first and third stay with their parent, the second
  // and fourth change sides, giving {0, 3} and {1, 2}.
  const struct {
    std::vector<int> a, b, child1, child2;
  } cases[] = {{{0, 1}, {2, 3}, {0, 3}, {1, 2}},
               {{1, 3}, {1, 3}, {1, 3}, {1, 3}},
               // Differences at 0 (kept), 1 (exchanged) and 3 (kept).
               {{0, 2, 3}, {1, 2}, {0, 1, 2, 3}, {2}}};
  for (const auto &c : cases) {
    int *child1 = nullptr, *child2 = nullptr, k1 = 0, k2 = 0;
    // The crossover allocates both children and reports their sizes; the test releases them. The
    // last argument is the number of labels.
    LabelsetsCrossover(c.a.data(), static_cast<int>(c.a.size()), c.b.data(),
                       static_cast<int>(c.b.size()), &child1, &k1, &child2, &k2, 4);
    EXPECT_EQ(std::vector<int>(child1, child1 + k1), c.child1);
    EXPECT_EQ(std::vector<int>(child2, child2 + k2), c.child2);
    FREE(child1);
    FREE(child2);
  }
}

TEST(CoopMassiveOperators, AnEmptiedLabelsetGetsOneRandomLabel) {
  int *labelset;
  // The labelset lives on the heap and is passed by address, because a mutation can change its
  // length and may need other storage.
  AllocateOrExit(&labelset, 1, "test", "labelset");
  labelset[0] = 2;
  int k = 1;
  {
    // Flip label (int)(0.5 x 4) = 2, the only one; then label (int)(0.3 x 4) = 1.
    ScriptedDraws draws({0.5, 0.3});
    LabelsetRandomMutation(&labelset, &k, 4);
  }
  EXPECT_EQ(std::vector<int>(labelset, labelset + k), std::vector<int>{1});
  {
    // Label 0 is not in {1}, so flipping it adds it. The labelset does not become empty, and one
    // draw is enough.
    ScriptedDraws draws({0.0});
    LabelsetRandomMutation(&labelset, &k, 4);
  }
  EXPECT_EQ(std::vector<int>(labelset, labelset + k), (std::vector<int>{0, 1}));
  FREE(labelset);
}

TEST(CoopMassiveOperators, TheWorstSkipProtectedLabelsets) {
  // Labelsets 1 and 2 tie as the worst, and the lower index is named first. Once labelset 1 is
  // protected, 2 is the worst and 0, at 0.5, comes second.
  const double fitness[] = {0.5, 0.25, 0.25, 0.75};
  const struct {
    std::vector<bool> protection;
    int worst, second;
  } cases[] = {{{false, false, false, false}, 1, 2},
               {{false, true, false, false}, 2, 0},
               {{true, true, false, true}, 2, -1},
               {{true, true, true, true}, -1, -1}};
  for (const auto &c : cases) {
    // A std::vector<bool> has no array of bool to point to, so the mask is copied into a plain
    // one.
    bool protection[4];
    for (int i = 0; i < 4; i++) protection[i] = c.protection[i];
    // Any start value other than an expected one would do: it shows that the call writes -1 when
    // there is no second candidate.
    int second = 99;
    EXPECT_EQ(WorstIndividualWithMask(fitness, 4, protection, &second), c.worst);
    EXPECT_EQ(second, c.second);
  }
}

TEST(CoopMassiveOperators, CombinationsScoreTheirLabelsets) {
  // One row per combination and one column per labelset. A labelset's score is the fitness of the
  // combinations weighted by how often they use it, so column 0 is averaged over 2 + 1 uses.
  int r0[] = {2, 0, 1}, r1[] = {1, 0, 0}, r2[] = {0, 0, 3};
  int *rows[] = {r0, r1, r2};
  const double fitness[] = {0.9, 0.3, 0.6};
  // Labelset 0: (2 x 0.9 + 1 x 0.3) / 3; labelset 1: unused.
  EXPECT_DOUBLE_EQ(EvaluateIndividualGlobally(0, rows, 3, fitness), 0.7);
  // No combination uses labelset 1, so its weights sum to 0. The result must be 0 and not a
  // division by that sum.
  EXPECT_EQ(EvaluateIndividualGlobally(1, rows, 3, fitness), 0.0);
  EXPECT_TRUE(SubsetAccuracyInstance(r0, 3, r0, 3));
  EXPECT_FALSE(SubsetAccuracyInstance(r0, 3, r1, 3));
  // The same array with two lengths: label sets of different size are unequal even when one begins
  // with the other.
  EXPECT_FALSE(SubsetAccuracyInstance(r0, 3, r0, 2));
}

TEST(CoopMassiveOperators, LabelsetFitnessAddsTheWeightedTerms) {
  MLSet s = QuadrantSet();
  GlobalParameters p = MakeParameters({{"CoopMassive labelset size weight", "0.6"},
                                       {"CoopMassive difference performance weight", "2"}});
  PyramidClassifier pyramid = TrainedExhaustivePool(p, &s);
  MassiveEvaluation e{s.data(), s.n, s.label_lists(), s.counts(), nullptr, nullptr, s.L,
                      s.features, nullptr, nullptr, nullptr, nullptr, nullptr};
  // The one combination uses labelset 6 alone, so labelset 4 gets no credit from it and the weight
  // for the difference in performance adds nothing to the expected sums.
  int r0[] = {0, 0, 0, 0, 0, 0, 1};
  int *rows[] = {r0};
  const double fitness[] = {0.0};
  double performance = -1.0;
  // Labelset 4 ({0, 2}) has two labels of three; no combination uses it.
  EXPECT_DOUBLE_EQ(EvaluateLabelsetIndividual(&p, 4, &pyramid, &e, rows, 1, fitness, &performance),
                   0.6 * 2 / 3);
  EXPECT_EQ(performance, 0.0);
  // With the subset accuracy as local weight: the model of {0, 2} is exact.
  p.evaluation_weight_eb_subset_accuracy = 1.0;
  // With the size term switched off, the fitness of 1 is the local performance by itself. In the
  // first call it was the other way round: 0.6 x 2 / 3 = 0.4 from the size and 0 from the
  // performance.
  p.coopmassive_labelset_size_weight = 0.0;
  EXPECT_DOUBLE_EQ(EvaluateLabelsetIndividual(&p, 4, &pyramid, &e, rows, 1, fitness, &performance),
                   1.0);
  EXPECT_DOUBLE_EQ(performance, 1.0);
  FreePyramid(&p, &pyramid, s.features);
}

TEST(CoopMassiveOperators, ARandomTrainingSetPicksDistinctRows) {
  MLSet s = QuadrantSet();
  std::vector<double *> rows(8);
  std::vector<int *> labels(8);
  // The input selection is all ones and the output starts at zero, so a 1 in the output shows that
  // the entry was copied along with its row.
  std::vector<int> counts(8), selection(s.n, 1), picked_selection(8, 0);
  srandom(9);
  RandomTrainingSet(s.data(), s.n, s.label_lists(), s.counts(), nullptr, selection.data(),
                    rows.data(), 8, labels.data(), counts.data(), nullptr, picked_selection.data());
  // The picked rows are pointers into the set, so distinct rows mean distinct pointers. A copy is
  // sorted, because `rows` must keep its order to line up with `labels` and `counts`.
  std::vector<double *> sorted = rows;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());
  for (int t = 0; t < 8; t++) {
    // Finds the row's number in the set from its pointer. A pointer that is not in the set gives
    // s.n, which the assertion stops before it is used as an index.
    const int i = static_cast<int>(std::find(s.rows.begin(), s.rows.end(), rows[t]) - s.rows.begin());
    ASSERT_LT(i, s.n);
    EXPECT_EQ(labels[t], s.labels[i]);
    EXPECT_EQ(counts[t], s.n_labels[i]);
    EXPECT_EQ(picked_selection[t], 1);
  }
}

TEST(CoopMassiveSearch, ReportsItsTimesAndGenerations) {
  MLSet s = QuadrantSet();
  GlobalParameters p = SmallSearch({{"CoopMassive training set size", "14"},
                                    {"CoopMassive labelset mutation rate", "0.3"},
                                    {"CoopMassive inherited elitism", "0.5"},
                                    {"CoopMassive average performance weight", "1"}});
  int generations = 0;
  std::string report;
  const std::string one = RunMassive(p, &s, 1, true, &generations, &report);
  EXPECT_EQ(generations, 5);
  const char *const lines[] = {"@MASSIVE effective size: ",
                               "Initial labelsets training time: ", "Initial cache generation time: ",
                               "Initial labelsets evaluation time: ",
                               "Initial combinations evaluation time: ", "Labelsets training time: ",
                               "Cache generation time: ", "Labelsets evaluation time: ",
                               "Combinations evaluation time: "};
  // Each search starts where the previous line was found, so the lines must appear in this order.
  // After a missing line `at` stays at the end value, and the lines behind it fail too.
  size_t at = 0;
  for (const char *line : lines) {
    SCOPED_TRACE(line);
    at = report.find(line, at);
    EXPECT_NE(at, std::string::npos);
  }
  EXPECT_EQ(RunMassive(p, &s, 4, true, &generations, nullptr), one);
  // The cache is switched on in a copy, so that the settings and the reference run `one` otherwise
  // match.
  GlobalParameters cached = p;
  cached.massive_use_cache = true;
  EXPECT_EQ(RunMassive(cached, &s, 4, true, &generations, nullptr), one);
}

TEST(CoopMassiveSearch, TheTrainingSetSizeBecomesTheSamplingSize) {
  MLSet s = QuadrantSet();
  GlobalParameters p = SmallSearch({{"CoopMassive training set size", "20"}, {"Generations", "2"}});
  // The search is called directly here and not through RunMassive, which would keep the parameters
  // it changes in a private copy.
  CapturedOutput out;
  p.output_file = out.file;
  int generations = 0;
  PyramidClassifier *pyramid = MassiveCoEvolutionaryModel(&p, s.n, s.data(), s.label_lists(),
                                                          s.counts(), s.L, s.features, nullptr,
                                                          nullptr, &generations, nullptr);
  EXPECT_EQ(p.sampling_size_for_cross_validation_of_hyper_parameters, 20);
  EXPECT_EQ(pyramid->m, 14);  // the pool and the two crossover slots
  // The two slots behind the twelve labelsets are working room for crossover children. They must
  // be off in the result, or their contents would vote.
  EXPECT_FALSE(pyramid->s[12]);
  EXPECT_FALSE(pyramid->s[13]);
  FreePyramid(&p, pyramid, s.features);
  FREE(pyramid);
}
