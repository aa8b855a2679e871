// The boosting-program runners with a stand-in `boosting` script first on PATH.
#include "external/boosting-program.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "core/matrix.h"
#include "core/names.h"
#include "core/parameters.h"
#include "support/parameters-fixture.h"
#include "support/test-support.h"

namespace {

// Arguments: algorithm, training, test, predictions, probabilities. Each run adds
// a line to $STUB_LOG. Mode "label": the probabilities are the test file's own
// +1/-1 labels (a perfect one-vs-all scorer); "flat": every score 0.5; "centroid":
// the predictions are +1 when the test value lies nearer the mean of the +1
// training values than of the -1 ones (one-vs-one); "zero": exit status 0.
const char kStub[] =
    "#!/bin/sh\n"
    "echo \"$1\" >> \"$STUB_LOG\"\n"
    "case \"$STUB_MODE\" in\n"
    "  zero) exit 0 ;;\n"
    "  label) awk -F, 'NR>1{print $1}' \"$3\" > \"$5\" ;;\n"
    "  flat) awk -F, 'NR>1{print 0.5}' \"$3\" > \"$5\" ;;\n"
    "  centroid) awk -F, 'FNR==1{next} NR==FNR{if($1>0){p+=$2;np++}else{m+=$2;nm++};next}"
    " {d1=$2-p/np; d2=$2-m/nm; print (d1*d1<d2*d2)?1:-1}' \"$2\" \"$3\" > \"$4\" ;;\n"
    "esac\n"
    "exit 1\n";

// The CSBBoostXG stand-in: -r TRAINING TEST 2 E F -preds PREDICTIONS -probs
// PROBABILITIES. Each run adds its argument list to $STUB_LOG and keeps a copy of
// its training file as $STUB_LOG.training. Mode "label": the probabilities are the
// test file's own labels (last field, a perfect one-vs-all scorer); "centroid": the
// predictions are 1 when the test value lies nearer the mean of the class-1
// training values than of the class-0 ones; "zero": exit status 0.
const char kXGStub[] =
    "#!/bin/sh\n"
    "echo \"$*\" >> \"$STUB_LOG\"\n"
    "cp \"$2\" \"$STUB_LOG.training\"\n"
    "case \"$STUB_MODE\" in\n"
    "  zero) exit 0 ;;\n"
    "  label) awk '{print $NF}' \"$3\" > \"${10}\" ;;\n"
    "  centroid) awk 'NR==FNR{if($NF==1){p+=$1;np++}else{m+=$1;nm++};next}"
    " {d1=$1-p/np; d2=$1-m/nm; print (d1*d1<d2*d2)?1:0}' \"$2\" \"$3\" > \"$8\" ;;\n"
    "esac\n"
    "exit 1\n";

// One input; training values 0, 1 (class 0), 5, 6 (class 1), 10, 11 (class 2);
// test values 0.5 (0), 5.5 (1), 9 (2) and 4 (class 0, nearer class 1).
struct Fixture {
  TempDir dir;
  std::string old_path;
  double train_values[6] = {0, 1, 5, 6, 10, 11};
  double test_values[4] = {0.5, 5.5, 9, 4};
  double *train[6];
  double *test[4];
  int train_labels[6] = {0, 0, 1, 1, 2, 2};
  int test_labels[4] = {0, 1, 2, 0};
  GlobalParameters params = MakeParameters();
  FILE *out;
  int **confusion = nullptr;

  explicit Fixture(const char *mode) {
    chmod(dir.Write("boosting", kStub).c_str(), 0755);
    chmod(dir.Write("runxgboost.py", kXGStub).c_str(), 0755);
    old_path = getenv("PATH") != nullptr ? getenv("PATH") : "";
    setenv("PATH", (dir.path() + ":" + old_path).c_str(), 1);
    setenv("STUB_MODE", mode, 1);
    setenv("STUB_LOG", (dir.path() + "/log").c_str(), 1);
    for (int i = 0; i < 6; i++) train[i] = &train_values[i];
    for (int i = 0; i < 4; i++) test[i] = &test_values[i];
    out = fopen((dir.path() + "/out.txt").c_str(), "w");
    params.output_file = out;
    AllocateIntegerMatrix(&confusion, 3, 3);
  }
  ~Fixture() {
    setenv("PATH", old_path.c_str(), 1);
    fclose(out);
    FreeIntegerMatrix(&confusion, 3);
  }
  std::string Prefix() const { return dir.path() + "/pro blem"; }
  int Runs() const {
    const std::string log = ReadFile(dir.path() + "/log");
    int n = 0;
    for (char ch : log) n += ch == '\n';
    return n;
  }
};

TEST(GetConfusionMatrixWithRustOVA, OneRunPerClassAndLargestScoreWins) {
  Fixture f("label");
  double average = -1, minimum = -1;
  GetConfusionMatrixWithRustOVA(&f.params, f.test, 4, f.test_labels, nullptr, nullptr, 3, 1,
                                f.train, 6, f.train_labels, f.confusion, f.Prefix().c_str(),
                                &average, &minimum, nullptr, EXTERNAL_LPBOOST_OVA);
  EXPECT_EQ(f.Runs(), 3);
  // The scores are the labels themselves: every test instance lands on the diagonal.
  const int expected[3][3] = {{2, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int a = 0; a < 3; a++) {
    for (int p = 0; p < 3; p++) EXPECT_EQ(f.confusion[a][p], expected[a][p]) << a << p;
  }
  EXPECT_EQ(average, 0.0);
  EXPECT_EQ(minimum, 0.0);
  // Every file is removed, the reserved stem too.
  EXPECT_EQ(ListFolder(f.dir.path()),
            (std::vector<std::string>{"boosting", "log", "out.txt", "runxgboost.py"}));
}

TEST(GetConfusionMatrixWithRustOVA, EqualScoresPredictClassZero) {
  Fixture f("flat");
  f.params.external_classifiers_keep_files = true;
  GetConfusionMatrixWithRustOVA(&f.params, f.test, 4, f.test_labels, nullptr, nullptr, 3, 1,
                                f.train, 6, f.train_labels, f.confusion, f.Prefix().c_str(),
                                nullptr, nullptr, nullptr, EXTERNAL_GBM_OVA);
  EXPECT_EQ(f.confusion[0][0], 2);
  EXPECT_EQ(f.confusion[1][0], 1);
  EXPECT_EQ(f.confusion[2][0], 1);
  // Kept files: the last class's test file, header "class,f1" and +1/-1 labels first.
  EXPECT_EQ(ReadFile(ReservedFile(f.Prefix(), ".gbmova.test.csv")),
            "class,f1\n-1,0.500000\n-1,5.500000\n1,9.000000\n-1,4.000000\n");
}

TEST(GetConfusionMatrixWithRustOVO, PairsVoteAndMostVotesWin) {
  Fixture f("centroid");
  GetConfusionMatrixWithRustOVO(&f.params, f.test, 4, f.test_labels, nullptr, nullptr, 3, 1,
                                f.train, 6, f.train_labels, f.confusion, f.Prefix().c_str(),
                                nullptr, nullptr, nullptr, EXTERNAL_LPBOOST_OVO);
  // Pairs (1, 0), (2, 0), (2, 1): three runs. Test value 4: nearer 5.5 than 0.5
  // (class 1), nearer 0.5 than 10.5 (class 0), nearer 5.5 than 10.5 (class 1), so
  // two votes for class 1.
  EXPECT_EQ(f.Runs(), 3);
  const int expected[3][3] = {{1, 1, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int a = 0; a < 3; a++) {
    for (int p = 0; p < 3; p++) EXPECT_EQ(f.confusion[a][p], expected[a][p]) << a << p;
  }
}

TEST(GetConfusionMatrixWithRustOVO, TwoClassesRunOnce) {
  Fixture f("centroid");
  int labels[6] = {0, 0, 1, 1, 1, 1};
  int test_labels[4] = {0, 1, 1, 0};
  GetConfusionMatrixWithRustOVO(&f.params, f.test, 4, test_labels, nullptr, nullptr, 2, 1, f.train,
                                6, labels, f.confusion, f.Prefix().c_str(), nullptr, nullptr,
                                nullptr, EXTERNAL_GBM_OVO);
  EXPECT_EQ(f.Runs(), 1);
  // Means 0.5 and 8: 4 is nearer 0.5, so it counts as class 0.
  EXPECT_EQ(f.confusion[0][0], 2);
  EXPECT_EQ(f.confusion[1][1], 2);
}

TEST(GetConfusionMatrixWithRust, FailuresEndTheRun) {
  struct Case {
    const char *mode;
    int method;
    int status;
    const char *message;
  };
  const Case cases[] = {
      {"zero", EXTERNAL_SOFTBOOST_OVA, 2, "Unspecified error: Rust learning method failed\n"},
      {"centroid", EXTERNAL_SOFTBOOST_OVA, 3, "File error: Cannot open probabilities file\n"},
      {"label", EXTERNAL_SOFTBOOST_OVO, 3, "File error: Cannot open probabilities file\n"},
      {"label", EXTERNAL_RUSBOOST, 2, "Unspecified error: Ensemble not given by Rust\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mode);
    Fixture f(c.mode);
    ChildResult r = RunInChild([&] {
      if (c.method == EXTERNAL_SOFTBOOST_OVO) {
        GetConfusionMatrixWithRustOVO(&f.params, f.test, 4, f.test_labels, nullptr, nullptr, 3, 1,
                                      f.train, 6, f.train_labels, f.confusion, f.Prefix().c_str(),
                                      nullptr, nullptr, nullptr, c.method);
      } else {
        GetConfusionMatrixWithRustOVA(&f.params, f.test, 4, f.test_labels, nullptr, nullptr, 3, 1,
                                      f.train, 6, f.train_labels, f.confusion, f.Prefix().c_str(),
                                      nullptr, nullptr, nullptr, c.method);
      }
    });
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    if (c.status == 2 && c.method == EXTERNAL_SOFTBOOST_OVA) {
      EXPECT_EQ(r.output.rfind("Failed command: boosting SoftBoost '", 0), 0u) << r.output;
    }
    // A fatal end leaves no exchange file behind, nor the reserved stem.
    for (const std::string &name : ListFolder(f.dir.path()))
      EXPECT_TRUE(name == "boosting" || name == "log" || name == "out.txt" ||
                  name == "runxgboost.py")
          << name;
  }
}

// CSBBoostXG: one run per class (one-vs-all) or pair (one-vs-one) of the
// xgboost script on the rebalanced training set, written blank-separated with the
// class last; the classes of two instances each are too small to cluster, so the
// set goes out as it came (class k as 1, the others as 0).
TEST(GetConfusionMatrixWithRust, CSBBoostXGRunsTheScriptOnTheBalancedSet) {
  {
    Fixture f("label");
    f.params.ensemble_size = 7;
    f.params.external_classifiers_keep_files = true;
    GetConfusionMatrixWithRustOVA(&f.params, f.test, 4, f.test_labels, nullptr, nullptr, 3, 1,
                                  f.train, 6, f.train_labels, f.confusion, f.Prefix().c_str(),
                                  nullptr, nullptr, nullptr, EXTERNAL_CSBBOOSTXG_OVA);
    EXPECT_EQ(f.Runs(), 3);
    const int expected[3][3] = {{2, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int a = 0; a < 3; a++) {
      for (int p = 0; p < 3; p++) EXPECT_EQ(f.confusion[a][p], expected[a][p]) << a << p;
    }
    // The last run (class 2): arguments in order, and its training file.
    const std::string log = ReadFile(f.dir.path() + "/log");
    const std::string last = log.substr(log.rfind('\n', log.size() - 2) + 1);
    const std::string base = ReservedFile(f.Prefix(), ".csbbova.training.csv");
    ASSERT_FALSE(base.empty());
    const std::string stem = base.substr(0, base.size() - std::string(".training.csv").size());
    EXPECT_EQ(last, "-r " + stem + ".training.csv " + stem + ".test.csv 2 7 1 -preds " + stem +
                        ".test.preds -probs " + stem + ".test.probs\n");
    EXPECT_EQ(ReadFile(f.dir.path() + "/log.training"),
              "0.000000 0\n1.000000 0\n5.000000 0\n6.000000 0\n10.000000 1\n11.000000 1\n");
  }
  {
    Fixture f("centroid");
    GetConfusionMatrixWithRustOVO(&f.params, f.test, 4, f.test_labels, nullptr, nullptr, 3, 1,
                                  f.train, 6, f.train_labels, f.confusion, f.Prefix().c_str(),
                                  nullptr, nullptr, nullptr, EXTERNAL_CSBBOOSTXG_OVO);
    EXPECT_EQ(f.Runs(), 3);
    // As the boosting program's one-vs-one test: 4 gets two votes for class 1.
    const int expected[3][3] = {{1, 1, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int a = 0; a < 3; a++) {
      for (int p = 0; p < 3; p++) EXPECT_EQ(f.confusion[a][p], expected[a][p]) << a << p;
    }
    // Pair (2, 1): class 2 as 1, class 1 as 0.
    EXPECT_EQ(ReadFile(f.dir.path() + "/log.training"),
              "5.000000 0\n6.000000 0\n10.000000 1\n11.000000 1\n");
  }
}

// A subset mask leaves instances out before the set is rebalanced; ten instances
// of each class are clustered and balanced: every class-0 instance stays and class
// 1 (the minority of a tie) gains at least one synthetic row between its own.
TEST(GetConfusionMatrixWithRust, CSBBoostXGRebalancesTheTrainingSet) {
  Fixture f("label");
  double values[21];
  double *rows[21];
  int labels[21], subset[21];
  for (int i = 0; i < 21; i++) {
    values[i] = i < 10 ? 0.1 * i : 5 + 0.1 * i;
    rows[i] = &values[i];
    labels[i] = i < 10 ? 0 : 1;
    subset[i] = i == 20 ? 0 : 1;
  }
  int test_labels[4] = {0, 1, 1, 0};
  GetConfusionMatrixWithRustOVA(&f.params, f.test, 4, test_labels, subset, nullptr, 2, 1, rows, 21,
                                labels, f.confusion, f.Prefix().c_str(), nullptr, nullptr, nullptr,
                                EXTERNAL_CSBBOOSTXG_OVA);
  const std::string training = ReadFile(f.dir.path() + "/log.training");
  int ones = 0, zeros = 0;
  size_t start = 0;
  while (start < training.size()) {
    const size_t end = training.find('\n', start);
    const std::string line = training.substr(start, end - start);
    const double x = std::stod(line);
    // Class 1 of the last run (k = 1) holds the values 6 .. 6.9.
    if (line.back() == '1') {
      ones++;
      EXPECT_TRUE(x >= 6.0 - 1e-9 && x <= 6.9 + 1e-9) << line;
    } else {
      zeros++;
      EXPECT_LE(x, 0.9 + 1e-9) << line;
    }
    start = end + 1;
  }
  EXPECT_EQ(zeros, 10);
  EXPECT_GT(ones, 10);
}

// Without the script on the search path the run ends with a clear message and
// status 2, and leaves no file behind.
TEST(GetConfusionMatrixWithRust, CSBBoostXGWithoutTheScriptFails) {
  Fixture f("label");
  unlink((f.dir.path() + "/runxgboost.py").c_str());
  ChildResult r = RunInChild([&] {
    GetConfusionMatrixWithRustOVA(&f.params, f.test, 4, f.test_labels, nullptr, nullptr, 3, 1,
                                  f.train, 6, f.train_labels, f.confusion, f.Prefix().c_str(),
                                  nullptr, nullptr, nullptr, EXTERNAL_CSBBOOSTXG_OVA);
  });
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.output.rfind("Failed command: runxgboost.py -r '", 0), 0u) << r.output;
  EXPECT_NE(r.output.find(" (program not found)\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Unspecified error: Rust learning method failed\n"), std::string::npos);
  EXPECT_EQ(ListFolder(f.dir.path()), (std::vector<std::string>{"boosting", "out.txt"}));
}

}  // namespace
