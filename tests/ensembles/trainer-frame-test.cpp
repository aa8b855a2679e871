// The common trainer frame of the further boosting ensembles: its member weights,
// margins and refusals, the member arrays and the members trained side by side,
// and, for every learner on it, what the single-learner interface promises: the
// training set learned, probabilities that sum to 1, margins whose sign says
// whether the answer is right, and the same ensemble from the same seed with any
// number of threads.
#include "ensembles/trainer-frame.h"

#include <gtest/gtest.h>
#include <omp.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/random.h"
#include "ensemble-fixtures.h"
#include "ensembles/members.h"
#include "multilabel/ml-boost-weights.h"
#include "support/test-support.h"

namespace {

// Forty instances of two classes over two features, split by x0 + 0.3 x1 > 1.
SmallSet TwoClasses() {
  std::vector<std::vector<double>> rows;
  std::vector<int> labels;
  for (int i = 0; i < 40; i++) {
    const double a = ((i * 37) % 41) / 20.0, b = ((i * 13) % 29) / 14.5;
    rows.push_back({a, b});
    labels.push_back(a + 0.3 * b > 1.0 ? 1 : 0);
  }
  return SmallSet(rows, labels, 2);
}

// The stdout of SSAdaBoost's selection stays out of the test log.
class QuietStdout {
 public:
  QuietStdout() {
    fflush(stdout);
    saved_ = dup(1);
    FILE *null = fopen("/dev/null", "w");
    dup2(fileno(null), 1);
    fclose(null);
  }
  ~QuietStdout() {
    fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
  }

 private:
  int saved_;
};

struct Trained {
  LearnerModel model{};
  void *ensemble = nullptr;
};

Trained Train(const GlobalParameters &o, int id, SmallSet &d, const int *subset = nullptr) {
  QuietStdout quiet;
  Trained t;
  ClassifierTraining(&o, id, d.Rows(), d.n, d.Labels(), d.F, d.C, nullptr, nullptr, subset, true,
                     &t.model, &t.ensemble, nullptr);
  return t;
}

// Class, class scores and margin of every instance of the set under the learner.
struct Answers {
  std::vector<int> classes;
  std::vector<double> scores, margins;
  bool operator==(const Answers &o) const {
    return classes == o.classes && scores == o.scores && margins == o.margins;
  }
};

Answers Answer(const GlobalParameters &o, int id, Trained &t, SmallSet &d) {
  Answers a;
  for (int i = 0; i < d.n; i++) {
    std::vector<double> v(d.C, 0.0);
    a.classes.push_back(ClassifierProbabilities(
        &o, id, d.rows[i], d.F, d.C, nullptr, nullptr, d.Rows(), d.n, d.Labels(), nullptr, &t.model,
        d.labels[i], nullptr, -1, nullptr, v.data(), &t.ensemble));
    a.scores.insert(a.scores.end(), v.begin(), v.end());
    a.margins.push_back(ClassifierMargin(&o, id, d.rows[i], d.F, d.C, nullptr, nullptr, d.labels[i],
                                         d.Rows(), d.n, d.Labels(), nullptr, &t.model, &t.ensemble,
                                         nullptr));
  }
  return a;
}

struct LearnerCase {
  int id;
  bool multi_class;  // also trained on three classes
  double accuracy;   // the least share of its training set it must learn
};

// The learners of the frame with DT(ID3) members of five per ensemble. A-Bagging's
// members are experts of one cluster each that vote everywhere with similar
// weights, Wagging's trees weigh instances at random, and five random code columns
// may code two of three classes alike for AdaBoost.ERP and MSmoothBoost: they
// learn less.
const LearnerCase kLearners[] = {
    {LEARNER_EMPHASISBOOST, false, 0.9}, {LEARNER_VOTING_BOOST, false, 0.9},
    {LEARNER_HBOOST, true, 0.75},        {LEARNER_SMOOTHBOOST, false, 0.9},
    {LEARNER_EPIBOOST, false, 0.9},      {LEARNER_FLEXBOOST, true, 0.9},
    {LEARNER_LIUBOOST, false, 0.9},      {LEARNER_DBUBOOST, false, 0.9},
    {LEARNER_WAGGING, true, 0.75},       {LEARNER_JOUSBOOSTOS, false, 0.9},
    {LEARNER_JOUSBOOSTUS, false, 0.9},   {LEARNER_CLUSTERBASED, true, 0.9},
    {LEARNER_GRPLOSS, true, 0.9},        {LEARNER_NNBOOST, true, 0.9},
    {LEARNER_ADABOOST_P, true, 0.9},     {LEARNER_DECORATE, true, 0.9},
    {LEARNER_DELAK, true, 0.75},         {LEARNER_M_ADABOOST, false, 0.9},
    {LEARNER_A_BAGGING, true, 0.3},      {LEARNER_SSADABOOST, false, 0.75},
    {LEARNER_LOCALBOOST, true, 0.9},     {LEARNER_ADABOOST_ERP, true, 0.6},
    {LEARNER_SBOOST_1, false, 0.9},      {LEARNER_SBOOST_2, false, 0.9},
    {LEARNER_MSMOOTHBOOST, true, 0.6},
};

GlobalParameters FrameOptions() {
  GlobalParameters o = EnsembleOptions();
  o.jousboost_delta = 6;
  return o;
}

}  // namespace

// ---- Member weights, margins and refusals ---------------------------------------

// The bounds of the rule: too large gives the minimum, at most 1e-6 the maximum,
// a NaN error the minimum; in between factor ln((1 - e) / e) within the bounds.
TEST(TrainerFrameTest, LogRatioAlpha) {
  GlobalParameters o = FrameOptions();
  struct Case {
    double e;
    bool too_large;
    double factor, expected;
    bool outside;
  };
  const Case cases[] = {
      {0.6, true, 0.5, 0.01, true},
      {1e-6, false, 0.5, 10.0, true},
      {0.0, false, 0.25, 10.0, true},
      {NAN, false, 0.5, 0.01, true},
      {0.2, false, 0.5, 0.5 * std::log(4.0), false},    // 0.693
      {0.2, false, 0.25, 0.25 * std::log(4.0), false},  // 0.347
      {0.5, false, 1.0, 0.01, false},                   // ln 1 = 0, raised to the minimum
      {1e-5, false, 1.0, 10.0, false},                  // ln 99999 = 11.5, cut to the maximum
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.e);
    bool outside = !c.outside;
    EXPECT_NEAR(LogRatioAlpha(&o, c.e, c.too_large, c.factor, &outside), c.expected, 1e-12);
    EXPECT_EQ(outside, c.outside);
  }
}

TEST(TrainerFrameTest, ScoreMargin) {
  const double p[] = {0.2, 0.5, 0.3};
  EXPECT_NEAR(ScoreMargin(p, 3, 1, 1), 0.2, 1e-12);   // right: 0.5 - 0.3
  EXPECT_NEAR(ScoreMargin(p, 3, 1, 0), -0.3, 1e-12);  // wrong: 0.2 - 0.5
  EXPECT_NEAR(ScoreMargin(p, 3, 1, -1), -0.5, 1e-12);
  const double one[] = {1.0};
  EXPECT_NEAR(ScoreMargin(one, 1, 0, 0), 1.0, 1e-12);
  // An answer that is not the first maximum is still measured against the others.
  const double tied[] = {0.4, 0.4, 0.2};
  EXPECT_NEAR(ScoreMargin(tied, 3, 1, 1), 0.0, 1e-12);
}

// Each refusal with its status; masks that select everything pass.
TEST(TrainerFrameTest, Refusals) {
  const int full[] = {1, 1, 1}, partial[] = {1, 0, 1};
  int row[] = {1, 1, -1};
  int *sparse[] = {row};
  struct Case {
    const char *name;
    std::function<void()> body;
    int status;
  };
  const Case cases[] = {
      {"three classes", [] { RefuseUnlessTwoClasses(3, "two only"); }, 6},
      {"sparse", [&] { RefuseSparseData(sparse, "no sparse"); }, 1},
      {"instance mask", [&] { RefusePartialInstanceMask(partial, 3, "no subset"); }, 1},
      {"feature mask", [&] { RefusePartialFeatureMask(partial, 3, "no subspace"); }, 1},
      {"passes",
       [&] {
         RefuseUnlessTwoClasses(2, "x");
         RefuseSparseData(nullptr, "x");
         RefusePartialInstanceMask(full, 3, "x");
         RefusePartialFeatureMask(nullptr, 3, "x");
       },
       0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RunInChild(c.body).status, c.status);
  }
  EXPECT_EQ(RunInChild([] { RefuseUnlessTwoClasses(1, "two only"); }).output,
            "Invalid arguments: two only\n");
}

// ---- Member arrays and members side by side --------------------------------------

// Samples of another size than the set, an instance mask of 1s for trainers that
// undersample through it even when the caller gave none, and one draw per entry.
TEST(TrainerFrameTest, MemberSamples) {
  SmallSet d = TwoClasses();
  const EnsembleSet set = {d.Rows(), d.n, d.Labels(), d.F, 2, nullptr, nullptr, nullptr};
  MemberArrays m{};
  AllocateMemberSample(&m, set, 7, "Test", true);
  ASSERT_NE(m.subset, nullptr);
  EXPECT_EQ(m.n, 7);
  std::vector<double> cdf(d.n);
  for (int i = 0; i < d.n; i++) cdf[i] = i + 1.0;
  srandom(3);
  DrawMemberArrays(&m, set, cdf.data());
  const long after = random();
  srandom(3);
  for (int k = 0; k < 7; k++) RandomUniform();
  EXPECT_EQ(after, random());
  for (int k = 0; k < 7; k++) {
    EXPECT_EQ(m.subset[k], 1);
    EXPECT_EQ(m.data[k], d.rows[m.source[k]]);
    EXPECT_EQ(m.labels[k], d.labels[m.source[k]]);
  }
  FreeMemberArrays(&m);
  // n = 1: every draw is instance 0.
  SmallSet one = OnLine({2.385}, {1}, 2);
  const EnsembleSet single = {one.Rows(), 1, one.Labels(), 1, 2, nullptr, nullptr, nullptr};
  AllocateMemberArrays(&m, single, "Test");
  const double sums[] = {0.0};
  DrawMemberArrays(&m, single, sums);
  EXPECT_EQ(m.source[0], 0);
  FreeMemberArrays(&m);
}

// Draws over running sums find the place DrawByCumulativeWeights finds for the
// same draw, whatever the sums: equal weights, one weight holding nearly all,
// runs of zeros (also leading and trailing), sums that start below 0, tiny and
// huge totals, one or two instances; with the lowest raw draw (a value below 0),
// the highest, and draws that land on band edges and on the sums themselves.
TEST(TrainerFrameTest, DrawsOverRunningSumsFindTheBisectionsPlace) {
  std::vector<std::vector<double>> weights = {
      {1, 1, 1, 1, 1, 1, 1, 1},
      {1e-9, 1e-9, 1, 1e-9, 1e-9, 1e-9},
      {0, 0, 0, 2, 0, 0, 1, 0, 0, 0, 3, 0, 0},
      {-1e-12, 0, 0.5, 0.5, 0, 0.25},
      {-2, 1, 1, 1, 1, 1},
      {1e-300, 3e-300, 1e-300},
      {1e300, 2e300, 5e299},
      {0.1, 0.2, 0.3, 0.4, 0.1, 0.2, 0.3, 0.4, 0.1, 0.2},
      {5},
      {0, 7},
  };
  for (int i = 0; i < 300; i++) weights.back().push_back((i * 7919) % 13 == 0 ? 0.0 : i % 5);
  static std::vector<long> raw;
  static size_t next;
  const RandomSource source = [] { return raw[next++ % raw.size()]; };
  random_source_override = source;
  for (const std::vector<double> &w : weights) {
    const int n = static_cast<int>(w.size());
    std::vector<double> cdf(n);
    RunningSums(w.data(), cdf.data(), n);
    raw = {0, 1, 2147483647, 2147483646, 1073741824};
    for (int k = 0; k < 2 * n; k++) raw.push_back(1 + (k * 2147483647LL) / (2 * n));
    for (int k = 0; k < n; k++)
      raw.push_back(1 + static_cast<long>(cdf[k] / cdf[n - 1] * 2147483647.0));
    for (int k = 0; k < 400; k++) raw.push_back((k * 1103515245LL + 12345) % 2147483648LL);
    std::vector<std::vector<double>> rows(n, std::vector<double>{0.0});
    std::vector<double *> row_pointers;
    for (auto &r : rows) row_pointers.push_back(r.data());
    std::vector<int> labels(n, 0);
    const EnsembleSet set = {
        row_pointers.data(), n, labels.data(), 1, 2, nullptr, nullptr, nullptr};
    MemberArrays m{};
    AllocateMemberSample(&m, set, static_cast<int>(raw.size()), "Test");
    next = 0;
    DrawMemberArrays(&m, set, cdf.data());
    next = 0;
    for (int k = 0; k < m.n; k++)
      ASSERT_EQ(m.source[k], DrawByCumulativeWeights(cdf.data(), n))
          << "draw " << k << " of " << raw[k] << ", weights " << n;
    FreeMemberArrays(&m);
  }
  random_source_override = nullptr;
}

// The bodies draw from states of their own: the same draws with one thread and four,
// and the run's generator moves by one draw whatever the count.
TEST(TrainerFrameTest, MembersSideBySide) {
  GlobalParameters o = FrameOptions();
  auto draws = [&](int threads) {
    omp_set_num_threads(threads);
    srandom(11);
    std::vector<long> v(12);
    ForEachMemberInParallel(&o, 12, [&](int k, const GlobalParameters *own) {
      EXPECT_NE(own, &o);
      v[k] = RandomDraw();
    });
    v.push_back(random());
    return v;
  };
  const std::vector<long> one = draws(1), four = draws(4);
  omp_set_num_threads(1);
  EXPECT_EQ(one, four);
  srandom(11);
  RandomDraw();
  EXPECT_EQ(one.back(), random());
}

// The removal clause writes its line first and drops (int)(T r) crazy trees.
TEST(TrainerFrameTest, RemoveWorstCrazyTrees) {
  GlobalParameters o = FrameOptions();
  o.multi_classifier_base_learner = LEARNER_CRAZYTREE;
  o.crazyforest_remove_worst_trees_ratio = 0.5;
  o.ensemble_size = 5;
  char buffer[4096] = {0};
  o.output_file = fmemopen(buffer, sizeof(buffer), "w");
  SmallSet d = TwoClasses();
  srandom(5);
  Trained t = Train(o, LEARNER_EMPHASISBOOST, d);
  fclose(o.output_file);
  o.output_file = nullptr;
  const std::string out(buffer);
  const size_t line = out.find("Removed 2 trees from ensemble\n");
  ASSERT_NE(line, std::string::npos) << out;
  EXPECT_LT(line, out.find("Effective ensemble size after pruning: 3\n"));
  EXPECT_EQ(BoostEnsembleOf(&t.ensemble)->T, 3);
  ClassifierFree(&o, &t.model, LEARNER_EMPHASISBOOST, 2, d.F, &t.ensemble);
}

// ---- Every learner of the frame ---------------------------------------------------

// Through the single-learner interface: the ensemble slot is filled, the training
// set is learned, the probabilities sum to 1, a right answer has a margin of at
// least 0 and a wrong one at most 0, and the release empties the slot. The
// two-class learners learn two classes, the others three as well.
TEST(TrainerFrameTest, EveryLearnerLearnsItsTrainingSet) {
  GlobalParameters o = FrameOptions();
  for (const LearnerCase &c : kLearners) {
    for (int classes : {2, 3}) {
      if (classes == 3 && !c.multi_class) continue;
      SCOPED_TRACE(std::string(learner[c.id]) + (classes == 3 ? " on three classes" : ""));
      SmallSet d = classes == 2 ? TwoClasses() : ThreeClasses();
      srandom(17);
      Trained t = Train(o, c.id, d);
      ASSERT_NE(t.ensemble, nullptr);
      EXPECT_EQ(t.model.any, nullptr);
      const Answers a = Answer(o, c.id, t, d);
      int right = 0;
      for (int i = 0; i < d.n; i++) {
        double sum = 0.0;
        for (int k = 0; k < d.C; k++) sum += a.scores[i * d.C + k];
        EXPECT_NEAR(sum, 1.0, 1e-9) << "instance " << i;
        if (a.classes[i] == d.labels[i]) {
          right++;
          EXPECT_GE(a.margins[i], -1e-12) << "instance " << i;
        } else {
          EXPECT_LE(a.margins[i], 1e-12) << "instance " << i;
        }
      }
      EXPECT_GE(right, c.accuracy * d.n);
      ClassifierFree(&o, &t.model, c.id, d.C, d.F, &t.ensemble);
      EXPECT_EQ(t.ensemble, nullptr);
    }
  }
}

// The same seed gives the same ensemble, with one thread and with four; crazy
// trees draw their cut points at random, and the members that train side by side
// draw from states of their own. HBoost and Wagging need their own base learners.
TEST(TrainerFrameTest, SameSeedSameEnsembleWithAnyThreadCount) {
  for (const LearnerCase &c : kLearners) {
    SCOPED_TRACE(learner[c.id]);
    GlobalParameters o = FrameOptions();
    if (c.id == LEARNER_WAGGING)
      o.multi_classifier_base_learner = LEARNER_DT_CART;
    else if (c.id != LEARNER_HBOOST)
      o.multi_classifier_base_learner = LEARNER_CRAZYTREE;
    auto run = [&](int threads) {
      omp_set_num_threads(threads);
      SmallSet d = TwoClasses();
      srandom(23);
      ResetNormalSpare();
      Trained t = Train(o, c.id, d);
      const Answers a = Answer(o, c.id, t, d);
      ClassifierFree(&o, &t.model, c.id, d.C, d.F, &t.ensemble);
      return a;
    };
    const Answers one = run(1), again = run(1), four = run(4);
    omp_set_num_threads(1);
    EXPECT_TRUE(one == again);
    EXPECT_TRUE(one == four);
  }
}
