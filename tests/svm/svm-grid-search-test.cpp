// The SVM parameter grid search: fatal settings, the kernels without a grid, ties,
// progress and result lines.
#include "svm/svm-grid-search.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/parameters-fixture.h"
#include "support/test-support.h"

namespace {

// Runs the body with the current directory in a fresh temporary directory, where
// the adapter writes its temporary model files.
class InTempDir {
 public:
  // Saves the current directory before entering dir_, which as a member is already built when this
  // body runs.
  InTempDir() {
    // With a null buffer getcwd allocates the string itself, so it is copied into previous_ and
    // then freed here.
    char *here = getcwd(nullptr, 0);
    previous_ = here;
    free(here);
    EXPECT_EQ(chdir(dir_.path().c_str()), 0);
  }
  // The body runs before the members are destroyed, so the process has left the directory by the
  // time dir_ goes away.
  ~InTempDir() { EXPECT_EQ(chdir(previous_.c_str()), 0); }

 private:
  TempDir dir_;
  std::string previous_;
};

// Twelve two-feature instances in two well separated groups, classes interleaved.
struct Data {
  std::vector<std::vector<double>> values;
  // Each entry points into an inner vector of values. A copied Data would still point at the
  // source's values, so pass it by reference.
  std::vector<double *> rows;
  std::vector<int> labels;
  // classes is a divisor and must not be 0. With 3, the third class forms another group further
  // along the same line.
  explicit Data(int classes = 2) {
    for (int i = 0; i < 12; i++) {
      const int c = i % classes;
      // The class sets the group and the small terms spread it. Instance 5 has class 1 and gets {4
      // + 0, 1.5 - 3 + 0.25} = {4, -1.25}. With two classes the first feature stays within 0 to 1
      // for class 0 and 4 to 5 for class 1.
      values.push_back({c * 4.0 + 0.25 * (i % 5), 1.5 - c * 3.0 + 0.125 * (i % 3)});
      labels.push_back(c);
    }
    for (auto &v : values) rows.push_back(v.data());
  }
};

// Each case is expected to end the process, so the search runs in a child whose exit status and
// complete output are compared. In the table, status 6 goes with invalid arguments and 1 with
// settings not yet implemented.
TEST(SvmGridSearch, FatalSettings) {
  struct Case {
    const char *name;
    // Holds one or two entries. The call below handles just those sizes, and a longer list would
    // run with the default parameters.
    std::vector<std::pair<const char *, const char *>> settings;
    int classes;
    bool sparse;
    int status;
    const char *output;
  };
  const Case cases[] = {
      {"two-class measure, three classes",
       {{"Cross-validation performance measure", "GMean"}},
       3,
       false,
       6,
       "Invalid arguments: Two-class measure for multi-class problem\n"},
      {"CC, three classes",
       {{"Cross-validation performance measure", "CC"}},
       3,
       false,
       6,
       "Invalid arguments: Two-class measure for multi-class problem\n"},
      {"precision macro",
       {{"Cross-validation performance measure", "PrecisionMacro"}},
       2,
       false,
       1,
       "Not yet implemented: Metric for cross-validation of parameters\n"},
      {"sampling None with a size",
       {{"Sampling for cross-validation of hyper-parameters", "None"},
        {"Sampling size for cross-validation of hyper-parameters", "4"}},
       2,
       false,
       6,
       "Invalid arguments: None sampling and sampling size makes no sense\n"},
      {"k-means sampling of sparse data",
       {{"Sampling for cross-validation of hyper-parameters", "KMeans"},
        {"Sampling size for cross-validation of hyper-parameters", "4"}},
       2,
       true,
       6,
       "Invalid arguments: K-Means sampling for sparse data is not adequate\n"},
      {"undersampling sparse data",
       {{"Random undersampling for training", "true"}},
       2,
       true,
       1,
       "Not yet implemented: Temporal undersampling for training with sparse data\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    InTempDir cwd;
    Data d(c.classes);
    // The sparse form of the same rows: both features stored.
    std::vector<std::vector<double>> values;
    std::vector<std::vector<int>> index;
    std::vector<double *> value_rows;
    std::vector<int *> index_rows;
    for (auto &v : d.values) {
      // Slot 0 is a filler that keeps values aligned with the index row, where slot 0 holds 2, the
      // number of stored features. Features 1 and 2 follow, then -1 ends the index row. Instance 0
      // becomes values {0, 0, 1.5} with index {2, 1, 2, -1}.
      values.push_back({0, v[0], v[1]});
      index.push_back({2, 1, 2, -1});
    }
    for (size_t i = 0; i < values.size(); i++) {
      value_rows.push_back(values[i].data());
      index_rows.push_back(index[i].data());
    }
    ChildResult r = RunInChild([&] {
      GlobalParameters params = c.settings.size() == 1 ? MakeParameters({c.settings[0]})
                                : c.settings.size() == 2
                                    ? MakeParameters({c.settings[0], c.settings[1]})
                                    : MakeParameters();
      // Sparse cases pass index rows and dense ones pass null, so the value rows must be switched
      // together with them.
      CrossValidatedParametersSupportVectorMachine(
          &params, c.sparse ? value_rows.data() : d.rows.data(), 12, d.labels.data(), nullptr, 2,
          c.classes, 0, nullptr, c.sparse ? index_rows.data() : nullptr, false);
    });
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.output, c.output);
  }
}

// Kernel 4 prints a message and returns with C unchanged, while kernel 12 ends the process. The
// first is therefore run both in a child, to capture its text, and in this process, to compare the
// parameters.
TEST(SvmGridSearch, KernelsWithoutAGrid) {
  Data d;
  GlobalParameters params = MakeParameters({{"Kernel", "4"}, {"Show progress", "1"}});
  const GlobalParameters before = params;
  ChildResult r = RunInChild([&] {
    CrossValidatedParametersSupportVectorMachine(&params, d.rows.data(), 12, d.labels.data(),
                                                 nullptr, 2, 2, 0, nullptr, nullptr, false);
    // Printed only if the search returns, so the expected text also shows that kernel 4 is not
    // fatal.
    printf("c=%g", params.c);
  });
  EXPECT_EQ(r.output, "No hyper-parameters for 4 kernel\nc=1");
  CrossValidatedParametersSupportVectorMachine(&params, d.rows.data(), 12, d.labels.data(), nullptr,
                                               2, 2, 0, nullptr, nullptr, false);
  EXPECT_EQ(params.c, before.c);
  GlobalParameters hybrid = MakeParameters();
  hybrid.kernel = 12;
  ChildResult h = RunInChild([&] {
    CrossValidatedParametersSupportVectorMachine(&hybrid, d.rows.data(), 12, d.labels.data(),
                                                 nullptr, 2, 2, 0, nullptr, nullptr, false);
  });
  EXPECT_EQ(h.status, 1);
  EXPECT_EQ(h.output, "Not yet implemented: This kernel\n");
}

TEST(SvmGridSearch, EqualScoresKeepTheFirstRow) {
  InTempDir cwd;
  // One class only: every fold's training part holds one class and is skipped, so
  // every row scores the same and C stays at the first row's 0.0001.
  Data d;
  // Replaces d.labels, while the call still announces two classes.
  std::vector<int> one_class(12, 1);
  GlobalParameters params = MakeParameters();
  CrossValidatedParametersSupportVectorMachine(&params, d.rows.data(), 12, one_class.data(),
                                               nullptr, 2, 2, 0, nullptr, nullptr, false);
  // The comparison is exact: C must be the same double as the literal. A search that let an equal
  // score replace the best row would end on a later C.
  EXPECT_EQ(params.c, 0.0001);
}

TEST(SvmGridSearch, ProgressAndResultLines) {
  InTempDir cwd;
  Data d;
  TempDir out_dir;
  const std::string out_path = out_dir.path() + "/out.txt";
  ChildResult r = RunInChild([&] {
    GlobalParameters params = MakeParameters({{"Show progress", "3"}, {"CV folds", "3"}});
    params.output_file = fopen(out_path.c_str(), "w");
    // Restarts rand from a fixed seed, so whatever the search draws from it repeats on each run.
    srand(1);
    CrossValidatedParametersSupportVectorMachine(&params, d.rows.data(), 12, d.labels.data(),
                                                 nullptr, 2, 2, 0, nullptr, nullptr, false);
    // Closing flushes the lines to disk before the parent reads the file.
    fclose(params.output_file);
    // The child's parameters are not visible to the parent, so the chosen C travels through the
    // output.
    printf("C=%g\n", params.c);
  });
  ASSERT_EQ(r.status, 0);
  // The groups are far apart: every C classifies the validation parts perfectly,
  // so the first row (C 0.0001) keeps the best score.
  EXPECT_EQ(r.output.substr(0, 33), "\nKernel = LINEAR\tC =   0.0001\tAcc");
  // The row for C 1000 must appear although the first row already scored 1, so a perfect score
  // does not stop the search. C has four decimals padded to eight characters: 0.0001 gets two
  // extra spaces, 1000.0000 is nine long and gets none.
  EXPECT_NE(r.output.find("Kernel = LINEAR\tC = 1000.0000\tAccuracy: 1.00000\n"), std::string::npos)
      << r.output;
  const std::string result = ReadFile(out_path);
  EXPECT_EQ(result.substr(0, 26), "Best parameters. Accuracy ");
  EXPECT_NE(result.find("\tKernel: LINEAR\tC: "), std::string::npos);
  // The text in the result file must also appear unbroken on stdout. An empty file would match
  // anywhere, but the prefix check above excludes it.
  EXPECT_NE(r.output.find(result), std::string::npos);
  EXPECT_NE(r.output.find("C=0.0001\n"), std::string::npos);
}

// The last argument, true, brings the kernel into the search, so the kernel 0 set here is only a
// starting value. The checks accept a range and do not pin which row wins.
TEST(SvmGridSearch, SvmKChoosesTheKernel) {
  InTempDir cwd;
  Data d;
  GlobalParameters params = MakeParameters({{"Kernel", "0"}});
  srand(1);
  CrossValidatedParametersSupportVectorMachine(&params, d.rows.data(), 12, d.labels.data(), nullptr,
                                               2, 2, 0, nullptr, nullptr, true);
  // The best of the 22 rows is written back whole, kernel included.
  EXPECT_GE(params.kernel, 0);
  EXPECT_LE(params.kernel, 3);
  EXPECT_GT(params.c, 0);
}

TEST(SvmGridSearch, StratifiedSampleAndSubset) {
  InTempDir cwd;
  Data d;
  GlobalParameters params = MakeParameters(
      {{"Kernel", "2"}, {"Sampling size for cross-validation of hyper-parameters", "6"}});
  // One flag per instance. The two zeros fall on instances 10 and 11, one of each class, which
  // leaves five flagged instances per class, more than the sampling size of 6 in total.
  int subset[12] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0};
  srand(1);
  CrossValidatedParametersSupportVectorMachine(&params, d.rows.data(), 12, d.labels.data(), nullptr,
                                               2, 2, 0, subset, nullptr, false);
  // An rbf row of the grid: gamma is one of its three values.
  EXPECT_TRUE(params.gamma == 0.1 || params.gamma == 1 || params.gamma == 10) << params.gamma;
}

}  // namespace
