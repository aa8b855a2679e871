// The boosting learners (LogitBoost, FeatureBoost, MPBoost, FilterBoost, the
// output-code ensembles, AdaBoost.M2/MH, and those of the common trainer frame from
// EmphasisBoost to AdaBoost.ERP) run by the real `multi-label` program as base
// learners of BR (two classes) and LP (four labelsets as classes): every run ends
// "@Ok" or with the learner's refusal, their output-file lines, and results that
// do not depend on the number of threads.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "program-run.h"
#include "support/test-support.h"

namespace {

const char *const kProgram = MULTI_LABEL_BINARY;

// Twenty-five training instances on a 5 x 5 grid: label 0 when the first feature
// is above 5, label 1 when the second is, label 2 unless both are; so LP sees the
// four labelsets {2}, {1, 2}, {0, 2} and {0, 1}.
std::string GridTrain() {
  return GridTrainingFile({1.0, 2.385, 4.0, 6.5, 8.125}, {0.5, 3.25, 5.5, 6.75, 9.0});
}
const char *const kGridTest = kGridTestFile;

struct Fixture {
  TempDir dir;
  explicit Fixture(const std::string &lines, const std::string &train = GridTrain(),
                   const std::string &test = kGridTest) {
    dir.Write("grid.train", train);
    dir.Write("grid.gen", test);
    // The first line that matches a key wins, so the case's lines come first.
    dir.Write("p.params", "Program: multi-label\n" + lines + "Seed: 7\n");
  }
  ProgramRun Start(int threads = 1) {
    return RunProgramIn(kProgram, dir.path(), {"grid", "p.params", "out.txt"}, threads);
  }
  std::string Output() const { return ReadFile(dir.path() + "/out.txt"); }
  std::vector<std::string> Lines() const { return ResultLines(Output()); }
};

std::string Base(const char *method, const char *learner) {
  return std::string("Evaluate ML with ") + method + ": true\n" + method +
         " classification model: " + learner + "\n";
}

// Every boosting learner of the table, and the line LP's multi-class labelsets get
// from those that take two classes only (none when LP trains them).
struct LearnerCase {
  const char *name;
  const char *lp_refusal;
};
constexpr const char *kTwoClassRefusal =
    "Invalid arguments: Discrete/Real/Modest AdaBoost only valid for 2-class problems\n";
constexpr const char *kBoostingRefusal =
    "Invalid arguments: Boosting method only valid for 2-class problems\n";
const LearnerCase kLearners[] = {
    {"LogitBoost", nullptr},
    {"FeatureBoost", nullptr},
    {"MPBoost", "Invalid arguments: MP-Boost only valid for binary problems\n"},
    {"FilterBoost", nullptr},
    {"AdaBoost.OC", nullptr},
    {"AdaBoost.ECC", nullptr},
    {"AdaBoost.SECC", nullptr},
    {"ECOC", nullptr},
    {"ECOC(sparse)", nullptr},
    {"AdaBoost.M2", nullptr},
    {"AdaBoost.MH", nullptr},
    {"EmphasisBoost", kTwoClassRefusal},
    {"Voting-boost", "Invalid arguments: Vote-Boosting only valid for 2-class problems\n"},
    {"HBoost", nullptr},
    {"SmoothBoost", kTwoClassRefusal},
    {"EPIBoost", kTwoClassRefusal},
    {"FlexBoost", nullptr},
    {"LIUBoost", kTwoClassRefusal},
    {"DBUBoost", kTwoClassRefusal},
    {"Wagging", nullptr},
    {"JOUSBoostOS", kTwoClassRefusal},
    {"JOUSBoostUS", kTwoClassRefusal},
    {"ClusterBased", nullptr},
    {"GrPloss", nullptr},
    {"NNBoost", nullptr},
    {"AdaBoost-P", nullptr},
    {"DECORATE", nullptr},
    {"DELAK", nullptr},
    {"M-AdaBoost", kBoostingRefusal},
    {"A-Bagging", nullptr},
    {"SSAdaBoost", kBoostingRefusal},
    {"LocalBoost", nullptr},
    {"AdaBoost.ERP", nullptr},
    {"sBoost-1", "Invalid arguments: sBoost only valid for two class problems\n"},
    {"sBoost-2", "Invalid arguments: sBoost only valid for two class problems\n"},
    {"MSmoothBoost", nullptr},
    {"MPSUBoost", "Invalid arguments: MPSUBoost only valid for two class problems\n"},
    {"CUSBoost", "Invalid arguments: CUSBoost only valid for two class problems\n"},
    {"AsymBC",
     "Invalid arguments: AsymmetricBoostedClassifier only valid for two class problems\n"},
};

// The lines of `text` that begin with `start`.
std::vector<std::string> LinesStarting(const std::vector<std::string> &lines,
                                       const std::string &start) {
  std::vector<std::string> out;
  for (const std::string &l : lines)
    if (l.compare(0, start.size(), start) == 0) out.push_back(l);
  return out;
}

}  // namespace

// Every learner as the base learner of BR and of LP ends "@Ok" with its measure
// lines; the two-class learners refuse LP's four classes.
TEST(BoostingProgram, EveryLearnerAsBaseLearner) {
  for (const LearnerCase &c : kLearners) {
    for (const char *method : {"BR", "LP"}) {
      SCOPED_TRACE(std::string(method) + " with " + c.name);
      Fixture f(Base(method, c.name) + "Ensemble size: 5\nJOUSBoost delta: 6\n");
      const ProgramRun r = f.Start();
      if (std::string(method) == "LP" && c.lp_refusal) {
        EXPECT_EQ(r.status, 6);
        EXPECT_NE(r.out.find(c.lp_refusal), std::string::npos) << r.out;
        continue;
      }
      ASSERT_EQ(r.status, 0) << r.out;
      const std::vector<std::string> lines = f.Lines();
      EXPECT_EQ(lines.back(), "@Ok");
      EXPECT_NE(Line(lines, std::string("@") + method + " Hamming Loss (-): "),
                std::string("(missing: @") + method + " Hamming Loss (-): )");
    }
  }
}

// The lines the learners write into the output file: LogitBoost's trees, MPBoost's
// and FilterBoost's sizes, and the coding matrices of the output codes, one row
// per class (four labelsets) of max(5, 4) entries, every column with both signs.
TEST(BoostingProgram, OutputFileLines) {
  {
    Fixture f(Base("BR", "LogitBoost") + "Ensemble size: 2\nDT print tree: true\n");
    ASSERT_EQ(f.Start().status, 0);
    const std::string out = f.Output();
    EXPECT_NE(out.find("Regression tree for member 1 and class 1\n"
                       "───────────────────────── REGRESSION TREE ──────────────────────\n"),
              std::string::npos);
    EXPECT_NE(out.find("Regression tree for member 2 and class 2\n"), std::string::npos);
  }
  {
    Fixture f(Base("BR", "MPBoost") +
              "MPBoost minimum ensemble size: 4\nMPBoost maximum ensemble size: 9\n");
    ASSERT_EQ(f.Start().status, 0);
    const std::vector<std::string> sizes = LinesStarting(f.Lines(), "MPBoost actual size: ");
    ASSERT_EQ(sizes.size(), 3u);  // one per label
    for (const std::string &line : sizes) {
      const int s = std::stoi(line.substr(std::string("MPBoost actual size: ").size()));
      EXPECT_GE(s, 4);
      EXPECT_LE(s, 9);
    }
  }
  {
    Fixture f(Base("BR", "FilterBoost") + "FilterBoost maximum size: 6\n");
    ASSERT_EQ(f.Start().status, 0);
    const std::vector<std::string> sizes = LinesStarting(f.Lines(), "@Filter boost actual size: ");
    ASSERT_EQ(sizes.size(), 3u);
    for (const std::string &line : sizes) {
      const int s = std::stoi(line.substr(std::string("@Filter boost actual size: ").size()));
      EXPECT_GE(s, 1);
      EXPECT_LE(s, 6);
    }
  }
  for (const char *learner : {"AdaBoost.OC", "ECOC", "ECOC(sparse)", "MSmoothBoost"}) {
    SCOPED_TRACE(learner);
    Fixture f(Base("LP", learner) + "Ensemble size: 5\n");
    ASSERT_EQ(f.Start().status, 0);
    const std::string title = std::string(learner).rfind("ECOC", 0) == 0
                                  ? "ECOC coding matrix"
                                  : "AdaBoost.OC coding matrix";
    const std::string out = f.Output();
    const size_t at = out.find(title + "\n");
    ASSERT_NE(at, std::string::npos);
    std::istringstream rows(out.substr(at + title.size() + 1));
    std::vector<std::vector<int>> code;
    std::string row;
    for (int k = 0; k < 4 && std::getline(rows, row); k++) {
      EXPECT_EQ(row.size(), 5u * 4u) << row;  // five "%3d " entries
      std::istringstream entries(row);
      std::vector<int> values;
      int v;
      while (entries >> v) values.push_back(v);
      code.push_back(values);
    }
    ASSERT_EQ(code.size(), 4u);
    for (int t = 0; t < 5; t++) {
      bool plus = false, minus = false;
      for (const auto &values : code) {
        plus = plus || values[t] == 1;
        minus = minus || values[t] == -1;
      }
      EXPECT_TRUE(plus && minus) << "column " << t;
    }
  }
}

// The options' own refusals, each with its status and message and no "@Ok".
TEST(BoostingProgram, Refusals) {
  // Twenty features with one or two present values each stay sparse.
  std::string sparse_train = "[MULTILABEL, SPARSE]\n$ 8\n$ 20\n$ 2\n";
  for (int i = 0; i < 8; i++)
    sparse_train += std::to_string(i + 1) + ":" + std::to_string(i % 4 + 1) + " " +
                    std::to_string(i + 11) + ":1.5 [ " + std::to_string(i % 2) + " " +
                    std::to_string(i / 4) + " ]\n";
  const std::string sparse_test =
      "[MULTILABEL, SPARSE]\n$ 2\n$ 20\n$ 2\n1:1 [ 0 0 ]\n8:4 [ 1 1 ]\n";
  struct Case {
    std::string lines;
    bool sparse;
    int status;
    const char *message;
  };
  const Case cases[] = {
      {Base("BR", "LogitBoost") + "LogitBoost use regression tree: false\n"
                                  "LogitBoost weight trim quantile: 0.5\n",
       false, 1, "Not yet implemented: LogitBoost trim quantile with weighted regression\n"},
      {Base("BR", "LogitBoost") + "LogitBoost weight trim quantile: 1\n", false, 6,
       "Invalid arguments: LogitBoost weight trim quantile must be below 1\n"},
      {Base("BR", "MPBoost") + "Multi-classifier base learner: k-NN\n", false, 6,
       "Invalid arguments: MP-Boost needs a decision tree as base learner\n"},
      {Base("BR", "FeatureBoost") + "Sparse format: true\nTypify: false\n", true, 1,
       "Not yet implemented: Sparse format for FeatureBoost\n"},
      {Base("BR", "Wagging") + "Multi-classifier base learner: k-NN\n", false, 1,
       "Not yet implemented: Wagging for the given base learner\n"},
      {Base("BR", "JOUSBoostUS") + "JOUSBoost delta: 1\n", false, 6,
       "Invalid arguments: JOUSBoost delta must be 2 or more\n"},
      {Base("LP", "AdaBoost-P") + "Sparse format: true\nTypify: false\n", true, 1,
       "Not yet implemented: AdaBoost-P for sparse data\n"},
      {Base("BR", "DPF-EL") + "Sparse format: true\nTypify: false\n", true, 1,
       "Not yet implemented: Sparse format for DPF-EL method\n"},
      {Base("BR", "AsymBC") + "Sparse format: true\nTypify: false\n", true, 1,
       "Not yet implemented: Sparse format for AsymmetricBoostedClassifier mewethod\n"},
      {Base("BR", "CUSBoost") + "CUSBoost undersampling ratio: 1.5\n", false, 6,
       "Invalid arguments: CUSBoost undersampling ratio must be between 0 and 1\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.lines);
    Fixture f(c.lines, c.sparse ? sparse_train : GridTrain(),
              c.sparse ? sparse_test : std::string(kGridTest));
    const ProgramRun r = f.Start();
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_EQ(f.Output().find("@Ok"), std::string::npos);
  }
  // The linear fit alone trains.
  Fixture linear(Base("BR", "LogitBoost") + "LogitBoost use regression tree: false\n");
  EXPECT_EQ(linear.Start().status, 0);
  EXPECT_EQ(linear.Lines().back(), "@Ok");
  // Lazy members vote with the training labels the transformation keeps for them,
  // and sBoost-2's neighbour test reads them too.
  for (const char *learner : {"A-Bagging", "sBoost-2"}) {
    Fixture lazy(Base("BR", learner) + "Multi-classifier base learner: 1-NN\n");
    EXPECT_EQ(lazy.Start().status, 0);
    EXPECT_EQ(lazy.Lines().back(), "@Ok");
  }
}

// AdaBoost.SECC with eta 1 gives AdaBoost.ECC's results; ECOC of crazy trees, whose
// members train in parallel, gives the same results with one thread and four.
TEST(BoostingProgram, EquivalentRunsGiveEqualLines) {
  Fixture ecc(Base("LP", "AdaBoost.ECC") + "Ensemble size: 6\n");
  Fixture secc(Base("LP", "AdaBoost.SECC") + "Ensemble size: 6\nAdaBoost.SECC eta: 1\n");
  ASSERT_EQ(ecc.Start().status, 0);
  ASSERT_EQ(secc.Start().status, 0);
  EXPECT_EQ(LinesStarting(ecc.Lines(), "@LP "), LinesStarting(secc.Lines(), "@LP "));
  EXPECT_FALSE(LinesStarting(ecc.Lines(), "@LP ").empty());

  const std::string crazy =
      Base("LP", "ECOC") + "Ensemble size: 8\nMulti-classifier base learner: CrazyTree\n";
  Fixture one(crazy), four(crazy);
  ASSERT_EQ(one.Start(1).status, 0);
  ASSERT_EQ(four.Start(4).status, 0);
  EXPECT_EQ(one.Lines(), four.Lines());
}

// The lines of the further boosting learners: EPIBoost's and A-Bagging's sizes (one
// per label; A-Bagging drops the empty clusters of 30 on 25 instances), the
// coding matrix of AdaBoost.ERP (one row of max(5, 4) entries per labelset) and
// SSAdaBoost's count of kept instances on standard output, 25 - (int)(25 * 0.3) - 1
// per member from the second.
TEST(BoostingProgram, FurtherLearnersLines) {
  {
    Fixture f(Base("BR", "EPIBoost") + "Ensemble size: 5\n");
    ASSERT_EQ(f.Start().status, 0);
    const std::vector<std::string> sizes =
        LinesStarting(f.Lines(), "@EPIBoost effective ensemble size: ");
    EXPECT_EQ(sizes, std::vector<std::string>(3, "@EPIBoost effective ensemble size: 5"));
  }
  {
    Fixture f(Base("BR", "A-Bagging") + "Ensemble size: 30\n");
    ASSERT_EQ(f.Start().status, 0);
    const std::string prefix = "@A-Bagging actual ensemble size: ";
    const std::vector<std::string> sizes = LinesStarting(f.Lines(), prefix);
    ASSERT_EQ(sizes.size(), 3u);
    for (const std::string &line : sizes) {
      const int size = std::stoi(line.substr(prefix.size()));
      EXPECT_GE(size, 1);
      EXPECT_LE(size, 25);
    }
  }
  {
    Fixture f(Base("LP", "AdaBoost.ERP") + "Ensemble size: 5\n");
    ASSERT_EQ(f.Start().status, 0);
    const std::string out = f.Output();
    const size_t at = out.find("AdaBoost.OC coding matrix\n");
    ASSERT_NE(at, std::string::npos);
    std::istringstream rows(out.substr(at));
    std::string row;
    std::getline(rows, row);
    for (int k = 0; k < 4; k++) {
      ASSERT_TRUE(static_cast<bool>(std::getline(rows, row)));
      EXPECT_EQ(row.size(), 5u * 4u) << row;
    }
  }
  {
    Fixture f(Base("BR", "SSAdaBoost") + "Ensemble size: 5\n");
    const ProgramRun r = f.Start();
    ASSERT_EQ(r.status, 0);
    int seventeen = 0;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) seventeen += line == "17";
    EXPECT_EQ(seventeen, 3 * 4);
  }
}

// The learners whose members train side by side give the same results with one
// thread and four (crazy trees draw at random).
TEST(BoostingProgram, ParallelMembersDoNotDependOnThreads) {
  const char *const crazy = "Multi-classifier base learner: CrazyTree\n";
  const std::string cases[] = {
      Base("LP", "ClusterBased") + "Ensemble size: 4\n" + crazy,
      Base("LP", "DELAK") + "Ensemble size: 4\n" + crazy,
      Base("LP", "A-Bagging") + "Ensemble size: 4\n" + crazy,
      Base("LP", "Wagging") + "Ensemble size: 6\nMulti-classifier base learner: DT(CART)\n",
      Base("LP", "HBoost") + "Ensemble size: 3\n",
  };
  for (const std::string &lines : cases) {
    SCOPED_TRACE(lines);
    Fixture one(lines), four(lines);
    ASSERT_EQ(one.Start(1).status, 0);
    ASSERT_EQ(four.Start(4).status, 0);
    EXPECT_EQ(one.Lines(), four.Lines());
  }
}

// BR's labels train side by side; the lines each label's learner writes (its size,
// its training measures) come out in label order whatever the number of threads.
TEST(BoostingProgram, PerLabelLinesInLabelOrder) {
  const std::string lines = Base("BR", "FloatBoost") + "Ensemble size: 5\n" +
                            "ML print base learner training error: true\n";
  Fixture one(lines);
  ASSERT_EQ(one.Start(1).status, 0);
  const std::vector<std::string> expected = one.Lines();
  EXPECT_EQ(LinesStarting(expected, "@FloatBoost final ensemble size").size(), 3u);
  for (int run = 0; run < 3; run++) {
    Fixture four(lines);
    ASSERT_EQ(four.Start(4).status, 0);
    EXPECT_EQ(four.Lines(), expected);
  }
}
