// The class-imbalance front: its lines, its refusals and the PLSMOTE script run.
#include "resampling/ml-imbalance.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/matrix.h"
#include "core/names.h"
#include "resampling/resampling-common.h"
#include "resampling/resampling-fixtures.h"
#include "support/parameters-fixture.h"
#include "support/test-support.h"

namespace {

struct FrontRun {
  ResamplingData *d;
  double irlbl[3];
  double mean_ir = 0.0, cvir = 0.0;
  int frequency[3];
  int **label_selection = nullptr;
  explicit FrontRun(ResamplingData *data) : d(data) {
    ComputeLabelImbalance(d->n, d->labels, d->n_labels, d->L, irlbl, &mean_ir, &cvir, frequency);
  }
  ~FrontRun() {
    if (label_selection != nullptr) FreeIntegerMatrix(&label_selection, d->L);
    delete d;
  }
  void Run(GlobalParameters *params) {
    ClassImbalanceMethodMultiLabel(params, &d->n, &d->data, &d->labels, &d->n_labels, d->L,
                                   d->features, d->index != nullptr ? &d->index : nullptr, irlbl,
                                   &mean_ir, frequency, &cvir, nullptr, &label_selection, nullptr,
                                   0, nullptr, nullptr, nullptr);
  }
};

TEST(ClassImbalanceFront, LinesOfEachMethod) {
  struct Case {
    const char *name;
    std::vector<std::pair<const char *, const char *>> settings;
    const char *expected;
  };
  const Case cases[] = {
      {"None",
       {{"ML Class-imbalance method", "None"}},
       "CI None method: 8 -> 8 instances\n@CI reduction: 0.000000\n"
       "None CI method REMOVED 0 instances\n"},
      // One synthetic instance for the seed of label 2.
      {"MLSmote",
       {{"ML Class-imbalance method", "MLSmote"}},
       "CI MLSmote method: 8 -> 9 instances\n@CI reduction: -0.125000\n"
       "MLSmote CI method ADDED 1 instances\n"},
      // Ratio 2 clears 12 of the 24 entries.
      {"PRUS",
       {{"ML Class-imbalance method", "PRUS"}, {"ML Random undersampling M/m ratio", "2"}},
       "CI PRUS method: 8 -> 8 instances\n@CI reduction: 0.000000\n"
       "@CI per label reduction: 0.500000\nPRUS CI method REMOVED 0 instances\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    GlobalParameters params = MakeParameters();
    for (const auto &s : c.settings) {
      if (std::string(s.first) == "ML Class-imbalance method") {
        for (int m = 0; m < n_ml_class_imbalance_method; m++) {
          if (std::string(ml_class_imbalance_method[m]) == s.second)
            params.ml_class_imbalance_method = m;
        }
      } else {
        params.ml_random_undersampling_m_m_ratio = atof(s.second);
      }
    }
    params.output_file = tmpfile();
    FrontRun run(MakeImbalanced());
    srandom(3);
    run.Run(&params);
    EXPECT_EQ(StreamText(params.output_file), c.expected);
    fclose(params.output_file);
    const bool selects = params.ml_class_imbalance_method == ML_CLASS_IMBALANCE_METHOD_PRUS;
    EXPECT_EQ(run.label_selection != nullptr, selects);
  }
}

TEST(ClassImbalanceFront, Refusals) {
  struct Case {
    const char *name;
    int method;
    int partition;
    int subset_size;
    const char *expected;
  };
  const Case cases[] = {
      {"ML-ESO", ML_CLASS_IMBALANCE_METHOD_ML_ESO, 0, 0,
       "Not yet implemented: ML Class-imbalance method ML-ESO\n"},
      {"PEVUS", ML_CLASS_IMBALANCE_METHOD_PEVUS, 0, 0,
       "Not yet implemented: ML Class-imbalance method PEVUS\n"},
      {"RepopLabels", ML_CLASS_IMBALANCE_METHOD_REPOPLABELS, 0, 0,
       "Not yet implemented: ML Class-imbalance method RepopLabels\n"},
      {"partitioned PROS", ML_CLASS_IMBALANCE_METHOD_PROS, MLPARTITION_CLUSTERING, 8,
       "Not yet implemented: Data partition for PRUS/PROS\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult r = RunInChild([&] {
      GlobalParameters params = MakeParameters();
      params.ml_class_imbalance_method = c.method;
      params.data_partition_method = c.partition;
      params.subset_size = c.subset_size;
      FrontRun run(MakeImbalanced());
      run.Run(&params);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, c.expected);
  }
}

// ---------------------------------------------------------------------------
// PLSMOTE through a stand-in script on the search path
// ---------------------------------------------------------------------------

// Writes an executable stand-in "VAZUR-MLSMOTE.py" into `dir` running `body`.
void WriteScript(const TempDir &dir, const std::string &body) {
  const std::string path = dir.Write("VAZUR-MLSMOTE.py", "#!/bin/sh\n" + body);
  chmod(path.c_str(), 0755);
}

// The names in `folder` that begin with "plsmote".
std::vector<std::string> LeftOverFiles(const std::string &folder) {
  std::vector<std::string> names;
  DIR *d = opendir(folder.c_str());
  if (d == nullptr) return names;
  while (dirent *e = readdir(d)) {
    if (std::string(e->d_name).rfind("plsmote", 0) == 0) names.push_back(e->d_name);
  }
  closedir(d);
  return names;
}

// Runs the front with PLSMOTE in `work` with `bin` first on the search path.
ChildResult RunPLSmote(const TempDir &bin, const TempDir &work) {
  return RunInChild([&] {
    if (chdir(work.path().c_str()) != 0) _exit(99);
    const std::string path = bin.path() + ":" + getenv("PATH");
    setenv("PATH", path.c_str(), 1);
    GlobalParameters params = MakeParameters();
    params.ml_class_imbalance_method = ML_CLASS_IMBALANCE_METHOD_PLSMOTE;
    params.plsmote_strategy = PLSMOTE_STRAT_MAJORITY;
    params.output_file = stdout;
    FrontRun run(new ResamplingData({{2.385, 1.5}, {0.5, 0.25}}, {{0}, {0, 2}}, 3));
    run.Run(&params);
    // The selection as read: instance 0 "1 0 1", instance 1 "0 1 1".
    for (int l = 0; l < 3; l++)
      printf("%d %d\n", run.label_selection[l][0], run.label_selection[l][1]);
    params.output_file = nullptr;
  });
}

TEST(PLSmote, ScriptResultAndSelectionAreReadBack) {
  TempDir bin, work;
  // The script's own family succeeds with a non-zero status. It returns the set
  // unchanged, records its arguments and writes one selection row per instance.
  WriteScript(bin,
              "cp \"$1\" \"$1.data\"\nprintf '%s|' \"$@\" > args.txt\n"
              "printf '1 0 1\\n0 1 1\\n' > \"$1.sel\"\nexit 1\n");
  const ChildResult r = RunPLSmote(bin, work);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("CI PLSMOTE method: 2 -> 2 instances\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("1 0\n0 1\n1 1\n"), std::string::npos) << r.output;
  // The base name is a mkstemp name in the current directory; k and the strategy follow.
  const std::string args = ReadFile(work.path() + "/args.txt");
  EXPECT_EQ(args.rfind("./plsmote", 0), 0u) << args;
  EXPECT_NE(args.find("|5|Majority|"), std::string::npos) << args;
  EXPECT_TRUE(LeftOverFiles(work.path()).empty());
}

// Every failure leaves no file behind: the training set's copy, the result and the
// selection file go on every path.
TEST(PLSmote, FailuresEndTheRun) {
  struct Case {
    const char *name;
    const char *script;  // NULL: no script on the search path
    int status;
    const char *ending;
    const char *why;  // after the command in "Failed command: ..."
  };
  const Case cases[] = {
      // Exit status 0 is a failure for the system's own scripts.
      {"zero exit", "exit 0\n", 2, "Unspecified error: Python learning method failed\n", ""},
      {"killed", "cp \"$1\" \"$1.data\"\nkill -9 $$\n", 2,
       "Unspecified error: Python learning method failed\n", " (killed by signal 9)"},
      {"missing script", nullptr, 2, "Unspecified error: Python learning method failed\n",
       " (program not found)"},
      {"no selection file", "cp \"$1\" \"$1.data\"\nexit 3\n", 3,
       "File error: Cannot open selection file\n", nullptr},
      {"short selection file", "cp \"$1\" \"$1.data\"\necho 1 0 1 > \"$1.sel\"\nexit 3\n", 3,
       "File error: Selection file wrong format\n", nullptr},
      // A result with another number of labels would be read out of bounds later.
      {"other shape",
       "printf '[MULTILABEL, DENSE]\\n$ 1\\n$ 2\\n$ 2\\n1 2 [ 1 0 ]\\n' > \"$1.data\"\nexit 3\n", 3,
       ".data has 2 features and 2 labels\n", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir bin, work;
    if (c.script != nullptr) WriteScript(bin, c.script);
    const ChildResult r = RunPLSmote(bin, work);
    EXPECT_EQ(r.status, c.status);
    ASSERT_GE(r.output.size(), std::string(c.ending).size()) << r.output;
    EXPECT_EQ(r.output.substr(r.output.size() - std::string(c.ending).size()), c.ending);
    if (c.why != nullptr) {
      EXPECT_NE(r.output.find("Failed command: VAZUR-MLSMOTE.py './plsmote"), std::string::npos);
      EXPECT_NE(r.output.find("' 5 'Majority' >/dev/null 2>&1" + std::string(c.why) + "\n"),
                std::string::npos)
          << r.output;
    }
    EXPECT_TRUE(LeftOverFiles(work.path()).empty());
  }
}

}  // namespace
