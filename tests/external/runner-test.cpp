// The single-label external runner with stand-in scripts first on PATH.
#include "external/runner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/matrix.h"
#include "core/names.h"
#include "core/parameters.h"
#include "external/arff-writer.h"
#include "support/parameters-fixture.h"
#include "support/test-support.h"

namespace {

// naivebayes.py and decisiontree.py: with CV and S empty the training and test
// files are $1 and $2. $STUB_MODE: "ok" writes predictions 7, -1, 1 (three
// classes), probabilities, a parameters file and a kappa-error file and exits 1;
// "zero" exits 0; "signal" and "cpu" write the predictions and are killed (by
// SIGKILL, by the SIGXCPU of a time limit); "nopreds" exits 1 and writes nothing; "noprobs" writes
// only the predictions; "short" writes one prediction. With $STUB_NODES the node file too.
const char kStub[] =
    "#!/bin/sh\n"
    "case \"$STUB_MODE\" in\n"
    "  zero) exit 0 ;;\n"
    "  signal) printf '7\\n-1\\n1\\n' > \"$2.preds\"; kill -KILL $$ ;;\n"
    "  cpu) printf '7\\n-1\\n1\\n' > \"$2.preds\"; kill -XCPU $$ ;;\n"
    "  nopreds) exit 1 ;;\n"
    "  short) echo 1 > \"$2.preds\"; exit 1 ;;\n"
    "esac\n"
    "printf '7\\n-1\\n1\\n' > \"$2.preds\"\n"
    "[ -n \"$STUB_NODES\" ] && echo 'Number of nodes: 9' > \"$2.nodes\"\n"
    "[ \"$STUB_MODE\" = noprobs ] && exit 1\n"
    "printf '0.2 0.3 0.5\\n0.5 0.3 0.2\\n0.1 0.6 0.3\\n' > \"$2.probs\"\n"
    "printf 'alpha=1\\n' > \"$1.nbc.parameters\"\n"
    "printf 'x\\n0.5, 0.25\\n' > \"$2.ke\"\n"
    "exit 1\n";

struct Fixture {
  TempDir dir;
  std::string old_path;
  double train_values[4][2] = {{1, 2}, {3, 4}, {5, 6}, {7, 8}};
  double test_values[3][2] = {{1.5, 2}, {3.5, 4}, {5.5, 6}};
  double *train[4];
  double *test[3];
  int train_labels[4] = {0, 1, 2, 0};
  int test_labels[3] = {2, 0, 1};
  GlobalParameters params = MakeParameters();
  FILE *out;
  int **confusion = nullptr;

  explicit Fixture(const char *mode, bool nodes = false) {
    chmod(dir.Write("naivebayes.py", kStub).c_str(), 0755);
    chmod(dir.Write("decisiontree.py", kStub).c_str(), 0755);
    old_path = getenv("PATH") != nullptr ? getenv("PATH") : "";
    setenv("PATH", (dir.path() + ":" + old_path).c_str(), 1);
    setenv("STUB_MODE", mode, 1);
    if (nodes) {
      setenv("STUB_NODES", "1", 1);
    } else {
      unsetenv("STUB_NODES");
    }
    for (int i = 0; i < 4; i++) train[i] = train_values[i];
    for (int i = 0; i < 3; i++) test[i] = test_values[i];
    out = fopen((dir.path() + "/out.txt").c_str(), "w");
    params.output_file = out;
    AllocateIntegerMatrix(&confusion, 3, 3);
  }
  ~Fixture() {
    setenv("PATH", old_path.c_str(), 1);
    fclose(out);
    FreeIntegerMatrix(&confusion, 3);
  }
  std::string Prefix() const { return dir.path() + "/my 'set"; }
  std::string Output() {
    fflush(out);
    return ReadFile(dir.path() + "/out.txt");
  }
  bool Run(int method, double *average, double *minimum, double *margins) {
    return GetConfusionMatrixWithPython(&params, test, 3, test_labels, nullptr, nullptr, 3, 2,
                                        train, 4, train_labels, nullptr, nullptr, confusion,
                                        Prefix().c_str(), average, minimum, margins, method, 0,
                                        nullptr, nullptr);
  }
  // Whether the exchange file "<prefix>.XXXXXX<suffix>" exists.
  bool Exists(const std::string &suffix) const { return !ReservedFile(Prefix(), suffix).empty(); }
};

TEST(GetConfusionMatrixWithPython, ReadsPredictionsMarginsAndResultLines) {
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "kept" : "removed");
    Fixture f("ok");
    f.params.save_outputs = true;
    f.params.external_classifiers_keep_files = keep;
    double average = -1, minimum = -1, margins[3];
    ASSERT_TRUE(f.Run(EXTERNAL_NAIVEBAYES, &average, &minimum, margins));
    // Predictions 7 -> 2 and -1 -> 0 (clamped), 1: every instance on the diagonal.
    EXPECT_EQ(f.confusion[2][2], 1);
    EXPECT_EQ(f.confusion[0][0], 1);
    EXPECT_EQ(f.confusion[1][1], 1);
    // Actual 2 with (0.2, 0.3, 0.5): 0.5 - 0.3 = 0.2; actual 0 with (0.5, 0.3, 0.2):
    // 0.2; actual 1 with (0.1, 0.6, 0.3): 0.3. Mean 0.7 / 3, minimum 0.2.
    EXPECT_NEAR(margins[0], 0.2, 1e-12);
    EXPECT_NEAR(margins[2], 0.3, 1e-12);
    EXPECT_NEAR(average, 0.7 / 3, 1e-12);
    EXPECT_NEAR(minimum, 0.2, 1e-12);
    EXPECT_EQ(f.Output(),
              "External NaiveBayes parameters: alpha=1\n\n"
              "@NaiveBayes Kappa-Error Kappa: 0.500000\n@NaiveBayes Kappa-Error Error: 0.250000\n");
    // The outputs file shows the predictions as read, not clamped.
    EXPECT_EQ(ReadFile(f.Prefix() + ".out"), "Actual\tPredicted\n2\t7\n0\t-1\n1\t1\n");
    EXPECT_EQ(f.Exists(".nb.training"), keep);
    EXPECT_EQ(f.Exists(".nb.test.preds"), keep);
    EXPECT_EQ(f.Exists(".nb.test.probs"), keep);
    EXPECT_EQ(f.Exists(".nb.test.ke"), keep);
    EXPECT_FALSE(f.Exists(".nb.training.nbc.parameters"));
  }
}

TEST(GetConfusionMatrixWithPython, DenseFilesCarryTheClassLast) {
  Fixture f("ok");
  f.params.external_classifiers_keep_files = true;
  ASSERT_TRUE(f.Run(EXTERNAL_NAIVEBAYES, nullptr, nullptr, nullptr));
  EXPECT_EQ(ReadFile(ReservedFile(f.Prefix(), ".nb.test")),
            "1.500000 2.000000 2\n3.500000 4.000000 0\n5.500000 6.000000 1\n");
}

TEST(GetConfusionMatrixWithPython, FailedMethodsReturnFalse) {
  struct Case {
    const char *mode;
    const char *stdout_text;  // the start of standard output
    const char *reason;       // the end of the "Failed command" line
  };
  // A failed command is reported on standard output and never recorded as a result.
  const Case cases[] = {
      {"zero", " (FAILED)\nFailed command: naivebayes.py ", ""},
      {"signal", " (FAILED)\nFailed command: naivebayes.py ", " (killed by signal 9)\n"},
      {"nopreds", "", ""},
      {"short", "", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mode);
    Fixture f(c.mode);
    ChildResult r =
        RunInChild([&] { printf("%d", f.Run(EXTERNAL_NAIVEBAYES, nullptr, nullptr, nullptr)); });
    EXPECT_EQ(r.output.rfind(c.stdout_text, 0), 0u) << r.output;
    EXPECT_EQ(r.output.substr(r.output.size() - strlen(c.reason) - 1), std::string(c.reason) + "0");
    EXPECT_EQ(f.Output(), "");
    // Nothing is left behind, the reserved stem included.
    for (const std::string &name : ListFolder(f.dir.path()))
      EXPECT_TRUE(name == "naivebayes.py" || name == "decisiontree.py" || name == "out.txt")
          << name;
  }
}

// A command killed by the CPU-time limit has failed, whatever it wrote before.
TEST(GetConfusionMatrixWithPython, TimeLimitKillIsAFailure) {
  Fixture f("cpu");
  f.params.time_limit = 30;
  ChildResult r =
      RunInChild([&] { printf("%d", f.Run(EXTERNAL_NAIVEBAYES, nullptr, nullptr, nullptr)); });
  EXPECT_NE(r.output.find(" (killed by signal 24)\n0"), std::string::npos) << r.output;
}

TEST(GetConfusionMatrixWithPython, MissingProbabilitiesGiveZeroMargins) {
  Fixture f("noprobs");
  double average = -1, minimum = -1;
  EXPECT_TRUE(f.Run(EXTERNAL_NAIVEBAYES, &average, &minimum, nullptr));
  EXPECT_EQ(average, 0.0);
  EXPECT_EQ(minimum, 0.0);
}

TEST(GetConfusionMatrixWithPython, ProgressTimeLimitAndNodeCount) {
  Fixture f("ok", true);
  f.params.show_progress = 4;
  f.params.time_limit = 30;
  ChildResult r = RunInChild([&] { f.Run(EXTERNAL_DECISIONTREE, nullptr, nullptr, nullptr); });
  EXPECT_EQ(r.status, 0);
  // "Show progress" 4: the command is printed without a redirection (CV, S empty,
  // the blank for "DT print tree" off: five blanks before the training file).
  EXPECT_EQ(r.output.rfind("Command: decisiontree.py     '", 0), 0u) << r.output;
  EXPECT_EQ(r.output.find(">/dev/null"), std::string::npos);
  EXPECT_NE(f.Output().find("@Decision Tree Nodes: 9.000000\n"), std::string::npos);
  // Without the node file the promised result is missing: status 3.
  Fixture g("ok");
  ChildResult m = RunInChild([&] { g.Run(EXTERNAL_DECISIONTREE, nullptr, nullptr, nullptr); });
  EXPECT_EQ(m.status, 3);
  EXPECT_EQ(m.output, "File error: Cannot open number of nodes info file\n");
}

TEST(SaveTextFormats, SvmTextTwinSvmAndArff) {
  TempDir dir;
  double r0[] = {0.5, 0};
  double r1[] = {0, 2};
  double *rows[] = {r0, r1};
  const int labels[] = {0, 1};
  const int mask[] = {1, 1};
  SaveSVMTextFormat(rows, 2, 2, labels, mask, nullptr, (dir.path() + "/a").c_str());
  EXPECT_EQ(ReadFile(dir.path() + "/a"), "0 1:0.500000 \n1 2:2.000000 \n");
  SaveTwinSVMFormat(rows, 2, 2, labels, nullptr, nullptr, (dir.path() + "/b").c_str(), 2);
  EXPECT_EQ(ReadFile(dir.path() + "/b"),
            "class,F1,F2\n-1,0.500000,0.000000\n1,0.000000,2.000000\n");
  SaveDatasetAsARFFForSampling((dir.path() + "/c").c_str(), 2, rows, 2, nullptr, labels, 3);
  EXPECT_EQ(ReadFile(dir.path() + "/c"),
            "@relation TRAINING\n\n@attribute INPUT1 numeric\n@attribute INPUT2 numeric\n"
            "@attribute LABELS {0, 1, 2}\n\n@data\n0.5, 0, 0\n0, 2, 1\n");
}

}  // namespace
