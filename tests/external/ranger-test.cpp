// The external single-label entry and the `ranger` forest, with a stand-in
// `ranger` script first on PATH.
#include "external/ranger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "core/matrix.h"
#include "core/names.h"
#include "core/parameters.h"
#include "support/parameters-fixture.h"
#include "support/test-support.h"

namespace {

// Logs its arguments to $STUB_DIR/log and copies the training file it is given to
// $STUB_DIR/seen. Training (--write) leaves a forest file; prediction copies each
// test line's own class (a perfect forest); --predall writes three trees, the
// first two perfect and the third voting class 1 everywhere. $STUB_FAIL = train or
// predict makes that step exit 1.
const char kStub[] =
    "#!/bin/sh\n"
    "echo \"$*\" >> \"$STUB_DIR/log\"\n"
    "file=''; out=''; mode=train; predall=0\n"
    "while [ $# -gt 0 ]; do\n"
    "  case \"$1\" in\n"
    "    --file) file=\"$2\"; shift ;;\n"
    "    --outprefix) out=\"$2\"; shift ;;\n"
    "    --predict) mode=predict; shift ;;\n"
    "    --predall) predall=1 ;;\n"
    "  esac\n"
    "  shift\n"
    "done\n"
    "[ \"$STUB_FAIL\" = \"$mode\" ] && exit 1\n"
    "if [ $mode = train ]; then echo forest > \"$out.forest\"; cp \"$file\" \"$STUB_DIR/seen\"; "
    "exit 0; fi\n"
    "if [ $predall = 0 ]; then { echo header; awk 'NR>1{print $NF}' \"$file\"; } > "
    "\"$out.prediction\"; exit 0; fi\n"
    "{ echo header; for j in 0 1 2; do echo \"Tree $j:\"; if [ $j = 2 ]; then awk 'NR>1{print 1}' "
    "\"$file\"; else awk 'NR>1{print $NF}' \"$file\"; fi; echo; done; } > \"$out.prediction\"\n"
    "exit 0\n";

struct Fixture {
  TempDir dir;
  std::string old_path;
  double train_values[6][3] = {{0, 1, 2}, {1, 1, 2}, {5, 1, 2}, {6, 1, 2}, {10, 1, 2}, {11, 1, 2}};
  double test_values[3][3] = {{0.5, 1, 2}, {5.5, 1, 2}, {9, 1, 2}};
  double *train[6];
  double *test[3];
  int train_labels[6] = {0, 0, 1, 1, 2, 2};
  int test_labels[3] = {0, 1, 2};
  GlobalParameters params = MakeParameters();
  int **confusion = nullptr;

  explicit Fixture(const char *fail = "") {
    chmod(dir.Write("ranger", kStub).c_str(), 0755);
    old_path = getenv("PATH") != nullptr ? getenv("PATH") : "";
    setenv("PATH", (dir.path() + ":" + old_path).c_str(), 1);
    setenv("STUB_DIR", dir.path().c_str(), 1);
    setenv("STUB_FAIL", fail, 1);
    for (int i = 0; i < 6; i++) train[i] = train_values[i];
    for (int i = 0; i < 3; i++) test[i] = test_values[i];
    params.random_forest_trees = 3;
    params.use_ranger_for_random_forest = true;
    AllocateIntegerMatrix(&confusion, 3, 3);
  }
  ~Fixture() {
    setenv("PATH", old_path.c_str(), 1);
    FreeIntegerMatrix(&confusion, 3);
  }
  std::string Prefix() const { return dir.path() + "/a b"; }
  bool Entry(int method, const int *mask, double *average, double *minimum, double *margins) {
    return GetExternalClassifierConfusionMatrix(
        &params, method, test, 3, test_labels, nullptr, mask, 3, 3, train, 6, train_labels, nullptr,
        nullptr, confusion, Prefix().c_str(), average, minimum, margins, 0, nullptr, nullptr);
  }
};

TEST(GetRandomForestConfusionMatrix, CountsPredictionsAndVoteMargins) {
  Fixture f;
  const int mask[] = {1, 0, 1};
  double average = -1, minimum = -1, margins[3];
  EXPECT_TRUE(f.Entry(EXTERNAL_RANDOMFOREST, mask, &average, &minimum, margins));
  for (int a = 0; a < 3; a++) {
    for (int p = 0; p < 3; p++) EXPECT_EQ(f.confusion[a][p], a == p ? 1 : 0);
  }
  // Class 0: three votes for class 0 -> (3 - 0) / 3; classes 1 and 2: two votes
  // for the actual class and one for class 0 -> (2 - 1) / 3. Mean 5/9.
  EXPECT_NEAR(margins[0], 1.0, 1e-12);
  EXPECT_NEAR(margins[1], 1.0 / 3, 1e-12);
  EXPECT_NEAR(margins[2], 1.0 / 3, 1e-12);
  EXPECT_NEAR(average, 5.0 / 9, 1e-12);
  EXPECT_NEAR(minimum, 1.0 / 3, 1e-12);
  // Inputs 1 and 3 of the mask keep their numbers; classes go 1-based; two used
  // inputs x 0.5 gives mtry 1.
  const std::string seen = ReadFile(f.dir.path() + "/seen");
  EXPECT_EQ(seen.substr(0, seen.find('\n') + 1), "x1 x3 Class\n");
  EXPECT_NE(seen.find("\n0.000000 2.000000 1\n"), std::string::npos) << seen;
  const std::string log = ReadFile(f.dir.path() + "/log");
  EXPECT_NE(log.find("--ntree 3 --mtry 1 --maxdepth 30"), std::string::npos) << log;
  // Every file is removed, the reserved stem too.
  EXPECT_EQ(ListFolder(f.dir.path()), (std::vector<std::string>{"log", "ranger", "seen"}));
}

TEST(GetExternalClassifierConfusionMatrix, SamplesTheTrainingSet) {
  Fixture f;
  f.params.maximum_number_of_instances_for_training = 3;
  EXPECT_TRUE(f.Entry(EXTERNAL_RANDOMFOREST, nullptr, nullptr, nullptr, nullptr));
  // A stratified sample of 3 of the 6 instances: one per class, plus the header.
  const std::string seen = ReadFile(f.dir.path() + "/seen");
  int lines = 0;
  for (char ch : seen) lines += ch == '\n';
  EXPECT_EQ(lines, 4) << seen;
  // Above the training count: no sampling.
  Fixture g;
  g.params.maximum_number_of_instances_for_training = 100;
  EXPECT_TRUE(g.Entry(EXTERNAL_RANDOMFOREST, nullptr, nullptr, nullptr, nullptr));
  const std::string all = ReadFile(g.dir.path() + "/seen");
  lines = 0;
  for (char ch : all) lines += ch == '\n';
  EXPECT_EQ(lines, 7);
}

TEST(GetExternalClassifierConfusionMatrix, OtherMethodsGoToTheRunner) {
  Fixture f;
  // No naivebayes.py anywhere: the shell's 127 makes the method fail, by name.
  ChildResult r = RunInChild([&] {
    printf("%d", f.Entry(EXTERNAL_NAIVEBAYES, nullptr, nullptr, nullptr, nullptr) ? 1 : 0);
  });
  EXPECT_EQ(r.output.rfind(" (FAILED)\nFailed command: naivebayes.py ", 0), 0u) << r.output;
  EXPECT_NE(r.output.find(" (program not found)\n0"), std::string::npos) << r.output;
}

TEST(GetRandomForestConfusionMatrix, FailuresEndTheRun) {
  struct Case {
    const char *name;
    const char *fail;
    bool sparse;
    int status;
    const char *output;
  };
  // A failed step names its command ("ranger --file ... (exit status 1)") first.
  const Case cases[] = {
      {"training", "train", false, 2, "Unspecified error: Random forest training failed\n"},
      {"testing", "predict", false, 2, "Unspecified error: Random forest testing failed\n"},
      {"sparse", "", true, 1, "Not yet implemented: Random forest evaluation for sparse data\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.fail);
    int row[] = {0, -1};
    int *index[] = {row, row, row, row, row, row};
    ChildResult r = RunInChild([&] {
      GetRandomForestConfusionMatrix(&f.params, f.test, 3, f.test_labels, nullptr, nullptr, 3, 3,
                                     f.train, 6, f.train_labels, nullptr,
                                     c.sparse ? index : nullptr, f.confusion, f.Prefix().c_str(),
                                     nullptr, nullptr, nullptr);
    });
    EXPECT_EQ(r.status, c.status);
    const std::string output = r.output;
    if (c.status == 2) {
      EXPECT_EQ(output.rfind("Failed command: ranger --file '", 0), 0u) << output;
      EXPECT_NE(output.find(" (exit status 1)\n" + std::string(c.output)), std::string::npos)
          << output;
    } else {
      EXPECT_EQ(output, c.output);
    }
    // Nothing is left behind on the fatal path.
    for (const std::string &name : ListFolder(f.dir.path()))
      EXPECT_TRUE(name == "ranger" || name == "log" || name == "seen") << name;
  }
}

}  // namespace
