// The guard of sound results: every multi-label method, and every learner as the
// base learner of BR, run by the `multi-label` program on one small fixture whose
// labels can be learnt. Each row ends "@Ok" with a Hamming loss below ZERO's (which
// predicts no label), and with the same result lines at one and at four threads; or
// it ends with its documented refusal.
//
// A new method or learner is one row of kMethodRows or kLearnerRows: Ok(name) once
// it is built (with parameter lines of its own where it needs them), Refused(...)
// for a documented refusal.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "core/names.h"
#include "core/parameter-file.h"
#include "program-run.h"
#include "support/test-support.h"

namespace {

// ---- The rows ------------------------------------------------------------------

struct Row {
  const char *name;     // the method, or the learner run as BR's base learner
  const char *lines;    // parameter lines of its own
  int status;           // 0: "@Ok" and below ZERO; else the status of its refusal
  const char *message;  // the refusal's message
};

// gtest names a row's test after it.
void PrintTo(const Row &row, std::ostream *os) { *os << row.name; }

constexpr Row Ok(const char *name, const char *lines = "") { return {name, lines, 0, nullptr}; }
constexpr Row Refused(const char *name, int status, const char *message, const char *lines = "") {
  return {name, lines, status, message};
}

// One row per multi-label method id, in id order.
const Row kMethodRows[] = {
    Ok("ML-kNN"),
    Ok("BR"),
    Ok("CC"),
    Ok("LAML-kNN"),
    Ok("ML-ksNN"),
    Ok("LAML-ksNN"),
    Ok("RAkEL-O"),
    Ok("RAkEL-D"),
    Ok("LP"),
    Ok("CLR"),
    Ok("HOMER-B"),
    Ok("HOMER-K"),
    Ok("HOMER-R"),
    Ok("ML-DT"),
    Ok("ML-BASICBP"),
    Ok("BP-MLL"),
    Ok("ML-RF"),
    Ok("DBR"),
    Ok("STA"),
    Ok("NS"),
    Ok("ECC"),
    Ok("IBLR-ML"),
    Ok("IBLR-ML+"),
    Ok("PCT"),
    Ok("E-PCT"),
    Ok("RF-PCT"),
    Ok("TSVM"),
    Ok("TSCCM"),
    Ok("TSPCCM"),
    // Every label of the fixture is on for half the instances: the default lambda
    // (0.5) fixes them all at the root, and the tree refuses to be empty.
    Ok("ML-TREE", "ML-TREE lambda: 0.9\n"),
    Ok("ML-FOREST"),
    Ok("MLRS"),
    Ok("MLRS-LC"),
    Ok("OPCT"),
    Ok("Stacked ML-kNN"),
    Ok("DML-kNN"),
    Ok("Mr.KNN"),
    Ok("MLC-DWkNN.D"),
    Ok("MLC-DWkNN.M"),
    Ok("MLC-DWkNN.Z"),
    Ok("FRONEC-1.H"),
    Ok("FRONEC-2.H"),
    Ok("FRONEC-3.H"),
    Ok("FRONEC-1.Ld"),
    Ok("FRONEC-2.Ld"),
    Ok("FRONEC-3.Ld"),
    Ok("FV-kNN"),
    Ok("NSSC"),
    Ok("E-DT"),
    Ok("Extra-PCT"),
    Ok("PRUNEDSETS"),
    Ok("EPS"),
    Ok("PPT"),
    Ok("PPT-n"),
    Ok("PPT-c"),
    Ok("Extra-MLDT"),
    Ok("ZERO"),
    Ok("PYRAMID"),
    // Its labelset search is scored by the evaluation weights; with every weight 0
    // (the defaults) it keeps a random vector and warns; a short search keeps the
    // row quick.
    Ok("MASSIVE",
       "Evaluation weight EB Hamming loss: 1\nMassive ML method n: 4\n"
       "Population size: 10\nGenerations: 10\n"),
    Ok("COOPMASSIVE", "Population size: 10\nGenerations: 10\n"),
    Ok("CRAZYMLDT"),
    Ok("CRAZYMLRF"),
    Ok("CRAZYEDT"),
    Ok("Bagging"),
    Ok("RealAdaBoost.RE"),
    Ok("DiscreteAdaBoost.RE"),
    Ok("RealAdaBoost.MH"),
    Ok("DiscreteAdaBoost.MH"),
};

// One row per learner id, in id order: the learner as the base learner of BR.
const Row kLearnerRows[] = {
    Ok("SVM"),
    Ok("k-NN"),
    Ok("C4.5"),
    Ok("ELM"),
    Ok("MLP"),
    Ok("NBC"),
    Ok("DT(Accuracy)"),
    Refused("IBT", 1, "Not yet implemented: BR classification method"),
    Ok("RF"),
    Ok("1-NN"),
    Ok("GaussianNBC"),
    Ok("DT(CART)"),
    Ok("DT(C4.5)"),
    Ok("DT(ID3)"),
    Ok("LR"),
    Ok("RForest"),
    Ok("ExtraTree"),
    Ok("SVM-k"),
    Ok("Rk-NN"),
    Ok("CrazyTree"),
    Ok("CrazyObliqueTree"),
    Ok("NoisyForest"),
    Ok("CraziestForest"),
    Ok("FCNNSVM"),
    Refused("OVO", 1, "Not yet implemented: BR classification method"),
    Ok("AdaBoost.M1"),
    Ok("MadaBoost"),
    Ok("MultiBoost"),
    Ok("Bagging"),
    Ok("GentleBoost"),
    Ok("ReweightBoost"),
    Ok("FloatBoost"),
    Ok("FeatureBoost"),
    Ok("Arcing"),
    Ok("LogitBoost"),
    Ok("LearningFromBites"),
    Ok("RSM"),
    Ok("FilterBoost"),
    Ok("AdaC1"),
    Ok("AdaC2"),
    Ok("AdaC3"),
    Ok("CSB0"),
    Ok("CSB1"),
    Ok("CSB2"),
    Ok("AdaBoost"),
    Ok("OVA"),
    Ok("DiscreteAdaBoost"),
    Ok("RealAdaBoost"),
    Ok("AdaBoost.NC"),
    Ok("ModestAdaBoost"),
    // Members of a tenth of 64 instances hold one class: a larger share.
    Ok("MPBoost", "MPBoost instance ratio: 0.5\n"),
    Ok("AdaBoost.OC"),
    Ok("AdaBoost.ECC"),
    Ok("AdaBoost.M2"),
    Ok("ECOC"),
    Ok("ECOC(sparse)"),
    Ok("AdaBoost.MH"),
    Ok("EmphasisBoost"),
    Ok("AdaBoost.M1W"),
    Ok("BoostMa"),
    Ok("CascadeVoting"),
    Ok("AdaBoostEPIC"),
    Ok("Aveboost"),
    Ok("A-Boosting"),
    Ok("Voting-boost"),
    Ok("HBoost"),
    Ok("BBOB"),
    Ok("BCEI"),
    Ok("MarginBoost"),
    Ok("WeightBoost"),
    Ok("AdaBoost.SECC"),
    Ok("SmoothBoost"),
    Ok("EPIBoost"),
    Ok("FlexBoost"),
    Ok("LIUBoost"),
    Ok("DBUBoost"),
    Ok("Wagging"),
    Ok("JOUSBoostOS"),
    Ok("JOUSBoostUS"),
    Ok("ClusterBased"),
    Ok("GrPloss"),
    Ok("NNBoost"),
    Ok("AdaBoost-P"),
    Ok("DECORATE"),
    Ok("DELAK"),
    Ok("VadaBoost"),
    Ok("M-AdaBoost"),
    Ok("A-Bagging"),
    Ok("SSAdaBoost"),
    Ok("LocalBoost"),
    Ok("AdaBoost.ERP"),
    Ok("iBRF"),
    Ok("TLUSBoost"),
    Ok("SIBag"),
    Ok("MIBag"),
    Ok("SIBoost"),
    Ok("MIBoost"),
    Ok("DPF-EL"),
    Ok("sBoost-1"),
    Ok("sBoost-2"),
    Ok("MSmoothBoost"),
    Ok("MPSUBoost"),
    Ok("CUSBoost"),
    Ok("AsymBC"),
    Ok("CSBBoost"),
    Ok("WHMBoost"),
    Ok("RBBoost"),
    Ok("ExtremeBoost"),
    Ok("ExtremeBoostC"),
    Ok("CrazyForest"),
    Ok("CrazyObliqueForest"),
    Ok("BitCrazierForest"),
    Ok("CrazierForest"),
};

// Low member counts and few epochs for every row, so that the table runs in a
// few minutes (also under the sanitizers). A row's own lines come first and win.
const char kCommonLines[] =
    "Ensemble size: 5\n"
    "ML ensemble size: 3\n"
    "EPS size: 3\n"
    "ECC size: 3\n"
    "Random forest trees: 5\n"
    "Oblique forest numbe of trees: 5\n"
    "ML-FOREST number of trees: 5\n"
    "Number of epochs: 200\n"
    "LR number of epochs: 200\n"
    "ELM Hidden nodes: 20\n"
    "FilterBoost maximum size: 5\n"
    "MPBoost minimum ensemble size: 3\n"
    "MPBoost maximum ensemble size: 5\n"
    "Learning From Bites iterations: 5\n"
    "BBOB maximum size: 5\n";

// ---- The fixture ---------------------------------------------------------------

// Four groups around (-2, -2), (-2, 2), (2, -2) and (2, 2) with the label sets {0},
// {1, 2}, {0, 2, 3} and {1, 3}, and two features of noise: labels 0, 1 and 3 are
// halves of the plane, label 2 needs both features. Half of the label flags are
// on, so ZERO's Hamming loss is 0.5. The jitter and the noise come from a fixed
// integer sequence (no draw of the program's generator), uncorrelated with the
// groups.
struct Instance {
  double x[4];
  std::vector<int> labels;
};

// A value in [-1, 1) from a 64-bit xorshift state.
double Jitter(uint64_t *state) {
  *state ^= *state << 13;
  *state ^= *state >> 7;
  *state ^= *state << 17;
  return static_cast<double>(*state >> 11) / 4503599627370496.0 - 1.0;
}

std::vector<Instance> Groups(int n, uint64_t state) {
  const double centre[4][2] = {{-2, -2}, {-2, 2}, {2, -2}, {2, 2}};
  const std::vector<int> sets[4] = {{0}, {1, 2}, {0, 2, 3}, {1, 3}};
  std::vector<Instance> out;
  for (int i = 0; i < n; i++) {
    const int g = i % 4;
    Instance s;
    s.x[0] = centre[g][0] + 0.8 * Jitter(&state);
    s.x[1] = centre[g][1] + 0.8 * Jitter(&state);
    s.x[2] = Jitter(&state);
    s.x[3] = Jitter(&state);
    s.labels = sets[g];
    out.push_back(s);
  }
  return out;
}

std::string DatasetFile(const std::vector<Instance> &set) {
  std::string text = "[MULTILABEL, DENSE]\n$ " + std::to_string(set.size()) + "\n$ 4\n$ 4\n";
  char value[32];
  for (const Instance &s : set) {
    for (double v : s.x) {
      snprintf(value, sizeof value, "%.4f ", v);
      text += value;
    }
    text += "[";
    for (int l = 0; l < 4; l++) {
      bool on = false;
      for (int k : s.labels) on = on || k == l;
      text += on ? " 1" : " 0";
    }
    text += " ]\n";
  }
  return text;
}

const std::vector<Instance> &TestSet() {
  static const std::vector<Instance> test = Groups(32, 0x2385);
  return test;
}

// ZERO's Hamming loss on the test set: the share of label flags that are on.
double ZeroHammingLoss() {
  double on = 0.0;
  for (const Instance &s : TestSet()) on += s.labels.size();
  return on / (4.0 * TestSet().size());
}

struct Fixture {
  TempDir dir;
  explicit Fixture(const std::string &lines) {
    dir.Write("groups.train", DatasetFile(Groups(64, 0x9E3779B97F4A7C15ULL)));
    dir.Write("groups.gen", DatasetFile(TestSet()));
    dir.Write("p.params", "Program: multi-label\n" + lines + kCommonLines + "Seed: 5\n");
  }
  // The shipped stand-ins of the outside scripts (dpca.py) come first on PATH.
  ProgramRun Start(int threads) {
    const char *path = getenv("PATH");
    const std::string scripts = std::string(WORKBENCH_SOURCE_DIR) + "/tests/external/scripts:";
    return RunProgramIn(MULTI_LABEL_BINARY, dir.path(), {"groups", "p.params", "out.txt"}, threads,
                        {{"PATH", scripts + (path != nullptr ? path : "/usr/bin:/bin")}});
  }
  std::vector<std::string> Lines() const { return ResultLines(ReadFile(dir.path() + "/out.txt")); }
};

// The Hamming loss line of `method`, as a number (NaN when missing).
double HammingLoss(const std::vector<std::string> &lines, const std::string &method) {
  const std::string start = "@" + method + " Hamming Loss (-): ";
  const std::string line = Line(lines, start);
  return line.rfind(start, 0) == 0 ? std::stod(line.substr(start.size())) : NAN;
}

// The result lines ("@..."): members trained in parallel may write their other
// lines (coding matrices, trees) in any order.
std::vector<std::string> AtLines(const std::vector<std::string> &lines) {
  std::vector<std::string> out;
  for (const std::string &l : lines)
    if (l.rfind("@", 0) == 0) out.push_back(l);
  return out;
}

// Runs one row: its switch (and base learner) first, then its own lines.
void CheckRow(const Row &row, const std::string &switches, const std::string &method) {
  Fixture four(switches + row.lines);
  const ProgramRun r = four.Start(4);
  if (row.status != 0) {
    EXPECT_EQ(r.status, row.status) << r.out;
    EXPECT_NE(r.out.find(std::string(row.message) + "\n"), std::string::npos) << r.out;
    return;
  }
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<std::string> lines = four.Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "@Ok");
  EXPECT_EQ(Line(lines, "Threads: "), "Threads: #");
  if (method != "ZERO") {
    EXPECT_LT(HammingLoss(lines, method), ZeroHammingLoss());
  }
  // A fixed seed gives the same result lines with one thread.
  Fixture one(switches + row.lines);
  ASSERT_EQ(one.Start(1).status, 0);
  EXPECT_EQ(AtLines(one.Lines()), AtLines(lines));
}

std::string RowName(const char *name) {
  std::string id;
  for (const char *c = name; *c != '\0'; c++) {
    id += isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  }
  return id;
}

class MethodRow : public testing::TestWithParam<Row> {};
class BaseLearnerRow : public testing::TestWithParam<Row> {};

}  // namespace

TEST_P(MethodRow, EndsOkBelowZeroWithAnyThreadCount) {
  const Row &row = GetParam();
  // The switch's key may spell the name its own way ("ML-k'sNN").
  int id = 0;
  while (id < n_mlmethod - 1 && std::string(ml_method[id]) != row.name) id++;
  CheckRow(row, std::string("Evaluate ML with ") + MlMethodSwitchName(id) + ": true\n", row.name);
}

TEST_P(BaseLearnerRow, EndsOkBelowZeroWithAnyThreadCount) {
  const Row &row = GetParam();
  CheckRow(row,
           std::string("Evaluate ML with BR: true\nBR classification model: ") + row.name + "\n",
           "BR");
}

INSTANTIATE_TEST_SUITE_P(SoundResults, MethodRow, testing::ValuesIn(kMethodRows),
                         [](const testing::TestParamInfo<Row> &info) {
                           return RowName(info.param.name);
                         });
INSTANTIATE_TEST_SUITE_P(SoundResults, BaseLearnerRow, testing::ValuesIn(kLearnerRows),
                         [](const testing::TestParamInfo<Row> &info) {
                           return RowName(info.param.name);
                         });

// The tables hold one row per method id and one per learner id, in id order.
TEST(SoundResults, OneRowPerMethodAndPerLearner) {
  ASSERT_EQ(std::size(kMethodRows), static_cast<size_t>(n_mlmethod));
  for (int m = 0; m < n_mlmethod; m++) EXPECT_STREQ(kMethodRows[m].name, ml_method[m]);
  ASSERT_EQ(std::size(kLearnerRows), static_cast<size_t>(n_classifier));
  for (int l = 0; l < n_classifier; l++) EXPECT_STREQ(kLearnerRows[l].name, learner[l]);
}

// With every evaluation weight 0 the threshold searches by resubstitution have
// nothing to optimise: the ensembles and forests keep the thresholds of their
// options (no threshold line) and one warning says so for the whole run. With a
// weight the searches run and report their choice.
TEST(SoundResults, ThresholdSearchesNeedAnEvaluationWeight) {
  const std::string methods =
      "Evaluate ML with Bagging: true\nEvaluate ML with EPS: true\n"
      "Evaluate ML with RealAdaBoost.MH: true\nEvaluate ML with ML-RF: true\n"
      "Evaluate ML with CRAZYMLRF: true\n";
  const std::string warning =
      "WARNING: Every evaluation weight is 0: the threshold search by resubstitution has "
      "nothing to optimise and keeps the threshold of the options\n";
  Fixture none(methods);
  const ProgramRun r = none.Start(4);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find(warning), r.out.rfind(warning));
  EXPECT_NE(r.out.find(warning), std::string::npos);
  int searches = 0;
  for (const std::string &l : none.Lines()) {
    searches += l.rfind("@ML ensemble best cross-validated threshold: ", 0) == 0 ||
                l.rfind("@DT ensemble best cross-validated threshold (shift): ", 0) == 0;
  }
  EXPECT_EQ(searches, 0);

  Fixture weighted(methods + "Evaluation weight EB F1: 1\n");
  const ProgramRun w = weighted.Start(4);
  ASSERT_EQ(w.status, 0) << w.out;
  EXPECT_EQ(w.out.find("WARNING: Every evaluation weight is 0"), std::string::npos);
  searches = 0;
  for (const std::string &l : weighted.Lines()) {
    searches += l.rfind("@ML ensemble best cross-validated threshold: ", 0) == 0 ||
                l.rfind("@DT ensemble best cross-validated threshold (shift): ", 0) == 0;
  }
  EXPECT_EQ(searches, 5);
}

// The resamplers and label simulations draw before the methods train: a fixed
// seed gives the same result lines with one and with four threads (two short runs
// per resampler).
TEST(SoundResults, ResamplersGiveTheSameLinesWithAnyThreadCount) {
  const char *const options[] = {
      "ML Class-imbalance method: RandomOS\n",
      "ML Class-imbalance method: RandomUS\nML Random undersampling M/m ratio: 0.25\n",
      "ML Class-imbalance method: MLSmote\n",
      "ML Class-imbalance method: PRUS\n",
      "ML Class-imbalance method: PROS\n",
      "ML Class-imbalance method: PRUOS\n",
      "ML Class-imbalance method: PROUS\n",
      "ML Class-imbalance method: REMEDIAL\n",
      "ML Class-imbalance method: MLUL\n",
      "ML Class-imbalance method: MLSOL\n",
      "Simulate missing labels ratio: 0.3\n",
      "Simulate noisy labels ratio: 0.2\n",
      "Partial multi-label ratio: 0.5\n",
  };
  for (const char *option : options) {
    SCOPED_TRACE(option);
    const std::string lines = std::string(option) + "Evaluate ML with ML-kNN: true\n";
    Fixture one(lines), four(lines);
    ASSERT_EQ(one.Start(1).status, 0);
    ASSERT_EQ(four.Start(4).status, 0);
    EXPECT_EQ(AtLines(one.Lines()), AtLines(four.Lines()));
  }
}
