// External multi-label methods: the ARFF writer, the command table, one run of a
// stub script placed first on PATH, its failure paths, and the test-all loop.
#include "external/ml-external.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/matrix.h"
#include "core/names.h"
#include "core/parameters.h"
#include "external/shell.h"
#include "multilabel/ml-fixture.h"
#include "support/parameters-fixture.h"
#include "support/test-support.h"

namespace {

// ---------------------------------------------------------------------------
// ARFF writer
// ---------------------------------------------------------------------------

const char kHeader22[] =
    "@relation TRAINING\n\n@attribute INPUT1 numeric\n@attribute INPUT2 numeric\n"
    "@attribute LABEL1 {0,1}\n@attribute LABEL2 {0,1}\n\n@data\n";

std::string WriteArff(MLSet &s, const int *S, int **label_selection, const int *subspace) {
  TempDir dir;
  const std::string path = dir.path() + "/set.arff";
  SaveDatasetAsMLARFF(path.c_str(), s.features, s.data(), s.n, s.index_or_null(), s.label_lists(),
                      s.counts(), s.L, S, label_selection, subspace);
  return ReadFile(path);
}

TEST(SaveDatasetAsMLARFF, DenseRowsFollowSelectionAndSubspace) {
  MLSet s = MakeMLSet({{2.385, -1.5}, {0.25, 4}, {7, 0}}, {{0}, {0, 1}, {1}}, 2);
  // S = [2, 0, 1]: instance 0 twice, instance 1 never, instance 2 once.
  const int S[] = {2, 0, 1};
  EXPECT_EQ(WriteArff(s, S, nullptr, nullptr),
            std::string(kHeader22) + "2.385, -1.5 , 1, 0\n2.385, -1.5 , 1, 0\n7, 0 , 0, 1\n");
  // Subspace [0, 1]: the first feature is written as zero.
  const int subspace[] = {0, 1};
  EXPECT_EQ(WriteArff(s, nullptr, nullptr, subspace),
            std::string(kHeader22) + "0, -1.5 , 1, 0\n0, 4 , 1, 1\n0, 0 , 0, 1\n");
  // Per-label selection: instance 2 is selected for no label and left out; instance
  // 1 is not selected for label 1, so that label is written as 0.
  int row0[] = {1, 1, 0};
  int row1[] = {1, 0, 0};
  int *label_selection[] = {row0, row1};
  EXPECT_EQ(WriteArff(s, nullptr, label_selection, nullptr),
            std::string(kHeader22) + "2.385, -1.5 , 1, 0\n0.25, 4 , 1, 0\n");
}

TEST(SaveDatasetAsMLARFF, SparseRowsListPresentEntriesOnly) {
  // Five features, three labels; instance 1 has no present feature and labels 0 and
  // 2, so its row holds only the label attributes 5 and 7 with no leading separator.
  MLSet s = MakeMLSet({{0, 1.5, 0, 0, 2}, {0, 0, 0, 0, 0}}, {{1}, {0, 2}}, 3, true);
  std::string header = "@relation TRAINING\n\n";
  for (int f = 1; f <= 5; f++) header += "@attribute INPUT" + std::to_string(f) + " numeric\n";
  for (int j = 1; j <= 3; j++) header += "@attribute LABEL" + std::to_string(j) + " {0,1}\n";
  header += "\n@data\n";
  EXPECT_EQ(WriteArff(s, nullptr, nullptr, nullptr), header + "{1 1.5, 4 2, 6 1}\n{5 1, 7 1}\n");
  // A feature outside the subspace is left out of the sparse row.
  const int subspace[] = {1, 0, 1, 1, 1};
  EXPECT_EQ(WriteArff(s, nullptr, nullptr, subspace), header + "{4 2, 6 1}\n{5 1, 7 1}\n");
  // With a per-label selection, a label the instance is not selected for is left out.
  int r0[] = {1, 1};
  int r1[] = {0, 1};
  int r2[] = {1, 0};
  int *label_selection[] = {r0, r1, r2};
  EXPECT_EQ(WriteArff(s, nullptr, label_selection, nullptr), header + "{1 1.5, 4 2}\n{5 1}\n");
}

TEST(SaveDatasetAsMLARFF, RefusesBadRequests) {
  MLSet s = MakeMLSet({{1, 2}}, {{0}}, 2);
  int S[] = {1};
  int row[] = {1};
  int *label_selection[] = {row, row};
  ChildResult both = RunInChild([&] {
    SaveDatasetAsMLARFF("/tmp/unused.arff", 2, s.data(), 1, nullptr, s.label_lists(), s.counts(), 2,
                        S, label_selection, nullptr);
  });
  EXPECT_EQ(both.status, 9);
  EXPECT_EQ(both.output, "Unexpected result: Selection and per-label selection are incompatible\n");
  ChildResult missing = RunInChild([&] {
    SaveDatasetAsMLARFF("/nonexistent-dir/x.arff", 2, s.data(), 1, nullptr, s.label_lists(),
                        s.counts(), 2, nullptr, nullptr, nullptr);
  });
  EXPECT_EQ(missing.status, 3);
  EXPECT_EQ(missing.output, "File error: Cannot open dataset file\n");
}

// ---------------------------------------------------------------------------
// Command table
// ---------------------------------------------------------------------------

struct CommandCase {
  const char *name;
  int method;
  std::vector<std::pair<const char *, const char *>> settings;
  bool sparse;
  bool cross_validate;
  const char *expected;
  bool scores;
};

TEST(BuildExternalMultiLabelCommand, FollowsTheTable) {
  // Stem "p.AB", testing file "p.AB.N.testing"; M defaults to 1 (kNearestNeighbor).
  const CommandCase cases[] = {
      // A dense set gives SP = " ": two blanks in a row before an empty CV.
      {"LabelPowerset dense",
       ML_EXT_LABELPOWERSET,
       {},
       false,
       false,
       "lp.py 'p.AB.LabelPowerset' 2 1   ",
       true},
      {"ClassifierChain random order",
       ML_EXT_CLASSIFIERCHAIN,
       {{"CC random order of labels", "true"}},
       true,
       true,
       "cc.py 'p.AB.ClassifierChain' 2 1 -sparse -cv -r",
       true},
      {"RAkELo gives no scores",
       ML_EXT_RAKELO,
       {},
       false,
       false,
       "rakel.py -o 'p.AB.RAkELo' 2 1   ",
       false},
      {"ML-kNN-py takes the capped k",
       ML_EXT_ML_KNN_PY,
       {{"ML-kNN s", "0.5"}},
       false,
       false,
       "mlknn.py 'p.AB.ML-kNN-py' 4 2   -s 0.500000 ",
       true},
      {"BRkNNb passes ML-kNN k",
       ML_EXT_BRKNNB,
       {{"ML-kNN k", "10"}},
       false,
       false,
       "brknn.py 'p.AB.BRkNNb' b 10 2   ",
       false},
      {"CDN iterations",
       ML_EXT_CDN,
       {},
       false,
       true,
       "cdn.py 'p.AB.CDN' 2 1 -cv   -I 1000 -Ic 100",
       false},
      {"PS leaves -t out", ML_EXT_PS, {}, false, false, "pst.py  'p.AB.PS' 2 1   ", false},
      {"ECCRU2", ML_EXT_ECCRU2, {}, false, false, "ccru.py  -ecc2 'p.AB.ECCRU2' 2   ", true},
      {"CBMGB with progress 2",
       ML_EXT_CBMGB,
       {{"Show progress", "2"}},
       false,
       false,
       "runbinary.py -v 'p.AB.CBMGB' 2      -cbmgb  ",
       true},
      {"LTN is given its file names",
       ML_EXT_LTN,
       {},
       false,
       false,
       "run_ltn.py 'p.AB.LTN.training' 'p.AB.LTN.testing' 2 'p.AB.LTN.testing.preds'",
       true},
      // MLGNN's "--cv" follows the option, not the caller's flag.
      {"MLGNN",
       ML_EXT_MLGNN,
       {{"Cross-validate external hyper-parameters for testing", "true"}},
       false,
       false,
       "run_mlgcn.py --cv --data_format arff 'p.AB.MLGNN.training' 'p.AB.MLGNN.testing' 2 "
       "'p.AB.MLGNN.testing.preds'",
       false},
  };
  for (const CommandCase &c : cases) {
    SCOPED_TRACE(c.name);
    GlobalParameters params = MakeParameters();
    for (const auto &s : c.settings) {
      GlobalParameters p = MakeParameters({s});
      // Copy the one setting each case names.
      if (std::string(s.first) == "CC random order of labels") {
        params.cc_random_order_of_labels = p.cc_random_order_of_labels;
      }
      if (std::string(s.first) == "ML-kNN s") params.ml_knn_s = p.ml_knn_s;
      if (std::string(s.first) == "ML-kNN k") params.ml_knn_k = p.ml_knn_k;
      if (std::string(s.first) == "Show progress") params.show_progress = p.show_progress;
      if (std::string(s.first)[0] == 'C' && std::string(s.first)[1] == 'r') {
        params.cross_validate_external_hyper_parameters_for_testing =
            p.cross_validate_external_hyper_parameters_for_testing;
      }
    }
    bool has_scores = true;
    const std::string testing = std::string("p.AB.") + ml_ext_method[c.method] + ".testing";
    EXPECT_EQ(BuildExternalMultiLabelCommand(&params, c.method, "p.AB", testing, 2, 4, c.sparse,
                                             c.cross_validate, &has_scores),
              c.expected);
    EXPECT_EQ(has_scores, c.scores);
  }
}

TEST(BuildExternalMultiLabelCommand, QuotesAPrefixWithShellCharacters) {
  GlobalParameters params = MakeParameters();
  bool has_scores = true;
  EXPECT_EQ(BuildExternalMultiLabelCommand(&params, ML_EXT_BINARYRELEVANCE, "a b';rm x;'.Q",
                                           "unused", 3, 1, false, false, &has_scores),
            "br.py 'a b'\\'';rm x;'\\''.Q.BinaryRelevance' 3 1   ");
}

TEST(BuildExternalMultiLabelCommand, DBPNNDoesNotWork) {
  GlobalParameters params = MakeParameters();
  ChildResult r = RunInChild([&] {
    bool has_scores = true;
    BuildExternalMultiLabelCommand(&params, ML_EXT_DBPNN, "p", "t", 2, 1, false, false,
                                   &has_scores);
  });
  EXPECT_EQ(r.status, 9);
  EXPECT_EQ(r.output, "Unexpected result: It does not work\n");
}

// ---------------------------------------------------------------------------
// Exit-status rules
// ---------------------------------------------------------------------------

// The wait status of a child that exits with `code`, or is killed by SIGKILL.
int WaitStatusOf(int code, bool killed) {
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (killed) kill(getpid(), SIGKILL);
    _exit(code);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

// The statuses as a shell reports them: an exit status in the exit byte, a program
// killed by signal n as the exit status 128 + n, the shell itself killed in the
// signal part of the wait status.
TEST(ExitStatusRule, OneRuleForEveryRunner) {
  struct Case {
    const char *name;
    int status;
    bool family;
    bool usual;
    const char *reason;  // after "Failed command: <command>"; for the family rule
  };
  const Case cases[] = {
      {"exit 0", WaitStatusOf(0, false), false, true, ""},
      {"exit 1", WaitStatusOf(1, false), true, false, ""},
      {"exit 3", WaitStatusOf(3, false), true, false, ""},
      {"exit 255", WaitStatusOf(255, false), true, false, ""},
      {"program not found", WaitStatusOf(127, false), false, false, " (program not found)"},
      {"program cannot be run", WaitStatusOf(126, false), false, false, " (program cannot be run)"},
      {"program killed by SIGKILL, reported by the shell", WaitStatusOf(128 + 9, false), false,
       false, " (killed by signal 9)"},
      {"program killed by SIGXCPU (time limit)", WaitStatusOf(128 + 24, false), false, false,
       " (killed by signal 24)"},
      {"exit 128 is no signal", WaitStatusOf(128, false), true, false, ""},
      {"exit 193 is beyond the signals", WaitStatusOf(193, false), true, false, ""},
      {"the shell itself killed", WaitStatusOf(0, true), false, false, " (killed by signal 9)"},
      {"system() could not start a shell", -1, false, false, " (no shell could be started)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string reason = "unchanged";
    EXPECT_EQ(ProgramSucceeded(c.status, kFamilyRule, &reason), c.family);
    EXPECT_EQ(reason, c.family ? "unchanged" : c.reason);
    EXPECT_EQ(ProgramSucceeded(c.status, kUsualRule), c.usual);
  }
}

// The same statuses from real commands through system().
TEST(ExitStatusRule, RealShellCommands) {
  TempDir dir;
  const std::string plain = dir.Write("plain.txt", "not a program\n");
  struct Case {
    std::string command;
    bool family;
    std::string output;  // what RunOutsideProgram prints
  };
  const Case cases[] = {
      {"exit 1", true, ""},
      {"exit 0", false, "Failed command: exit 0\n"},
      {"no-such-program-here-xyz 2>/dev/null", false,
       "Failed command: no-such-program-here-xyz 2>/dev/null (program not found)\n"},
      {ShellQuote(plain) + " 2>/dev/null", false,
       "Failed command: " + ShellQuote(plain) + " 2>/dev/null (program cannot be run)\n"},
      // A script that kills itself after its work, once as the shell's child and once
      // as the shell itself.
      {"sh -c 'kill -TERM $$'", false,
       "Failed command: sh -c 'kill -TERM $$' (killed by signal 15)\n"},
      {"kill -KILL $$", false, "Failed command: kill -KILL $$ (killed by signal 9)\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.command);
    ChildResult r = RunInChild([&] { exit(RunOutsideProgram(c.command, kFamilyRule) ? 1 : 0); });
    EXPECT_EQ(r.status, c.family ? 1 : 0);
    EXPECT_EQ(r.output, c.output);
  }
}

TEST(MakeTemporaryPrefix, GivesDistinctReservedNames) {
  TempDir dir;
  const std::string a = MakeTemporaryPrefix(dir.path().c_str(), "fit");
  const std::string b = MakeTemporaryPrefix(dir.path().c_str(), "fit");
  EXPECT_NE(a, b);
  EXPECT_EQ(a.rfind(dir.path() + "/fit", 0), 0u);
  EXPECT_EQ(access(a.c_str(), F_OK), 0);  // reserved until the caller removes it
  ChildResult r = RunInChild([] { MakeTemporaryPrefix("/nonexistent-dir", "fit"); });
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.output, "File error: Cannot create temporary file\n");
}

// ---------------------------------------------------------------------------
// One run with a stub script
// ---------------------------------------------------------------------------

// A stand-in "br.py" that records its arguments in $STUB_LOG and behaves as
// $STUB_MODE says: "ok" writes predictions, scores and a parameters file and exits
// 1 (success for the system's own family); "zero" exits 0 (failure); "signal"
// writes its predictions and is killed (failure); "nopreds" exits 1 without files;
// "short" writes one value only.
const char kStub[] =
    "#!/bin/sh\n"
    "printf '%s\\n' \"$@\" > \"$STUB_LOG\"\n"
    "case \"$STUB_MODE\" in\n"
    "  zero) printf '1 0\\n0 1\\n' > \"$1.testing.preds\"; exit 0 ;;\n"
    "  signal) printf '1 0\\n1 1\\n' > \"$1.testing.preds\"; kill -KILL $$ ;;\n"
    "  nopreds) exit 1 ;;\n"
    "  short) printf '1\\n' > \"$1.testing.preds\"; exit 1 ;;\n"
    "esac\n"
    "printf '1 0\\n1 1\\n' > \"$1.testing.preds\"\n"
    "printf '0.9 0.2\\n0.6 0.7\\n' > \"$1.testing.probs\"\n"
    "printf 'k=3\\n' > \"$1.parameters\"\n"
    "exit 1\n";

struct StubRun {
  TempDir dir;
  std::string old_path;
  std::string prefix;
  MLSet train = MakeMLSet({{2.385, -1.5}, {0.25, 4}, {7, 0}}, {{0}, {0, 1}, {1}}, 2);
  MLSet test = MakeMLSet({{1, 1}, {3, 2}}, {{0}, {1}}, 2);
  GlobalParameters params = MakeParameters();
  FILE *out = nullptr;

  explicit StubRun(const char *mode) {
    const std::string script = dir.Write("br.py", kStub);
    chmod(script.c_str(), 0755);
    old_path = getenv("PATH") != nullptr ? getenv("PATH") : "";
    setenv("PATH", (dir.path() + ":" + old_path).c_str(), 1);
    setenv("STUB_MODE", mode, 1);
    setenv("STUB_LOG", (dir.path() + "/args").c_str(), 1);
    // A prefix with a blank and a quote must reach the script as one argument.
    prefix = dir.path() + "/my prob'lem";
    out = fopen((dir.path() + "/out.txt").c_str(), "w");
    params.output_file = out;
  }
  ~StubRun() {
    setenv("PATH", old_path.c_str(), 1);
    if (out != nullptr) fclose(out);
  }
  std::string Output() {
    fflush(out);
    return ReadFile(dir.path() + "/out.txt");
  }
  // Files left in the folder besides the stub, its log and the output file.
  int LeftoverFiles() const {
    std::string listing;
    FILE *p = popen(("ls -A '" + dir.path() +
                     "' | grep -v -e '^br.py$' -e '^args$' -e "
                     "'^out.txt$' | wc -l")
                        .c_str(),
                    "r");
    int n = -1;
    if (p != nullptr) {
      if (fscanf(p, "%d", &n) != 1) n = -1;
      pclose(p);
    }
    return n;
  }
  void Classify(int **predicted, double **scores, int *n_h, bool *bip, bool *sc) {
    ClassifyExternalDataset(&params, ML_EXT_BINARYRELEVANCE, test.data(), predicted, scores,
                            train.data(), train.n, train.label_lists(), train.counts(), 2, n_h, 2,
                            nullptr, nullptr, test.n, nullptr, bip, sc, prefix.c_str(),
                            test.label_lists(), test.counts(), false, nullptr, nullptr);
  }
};

TEST(ClassifyExternalDataset, ReadsPredictionsScoresAndParameters) {
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "files kept" : "files removed");
    StubRun run("ok");
    run.params.external_classifiers_keep_files = keep;
    int p0[2], p1[2];
    int *predicted[] = {p0, p1};
    double s0[2], s1[2];
    double *scores[] = {s0, s1};
    int n_h[2] = {-1, -1};
    bool bip = false, sc = false;
    run.Classify(predicted, scores, n_h, &bip, &sc);
    EXPECT_TRUE(bip);
    EXPECT_TRUE(sc);
    ASSERT_EQ(n_h[0], 1);
    EXPECT_EQ(p0[0], 0);
    ASSERT_EQ(n_h[1], 2);
    EXPECT_EQ(p1[0], 0);
    EXPECT_EQ(p1[1], 1);
    EXPECT_DOUBLE_EQ(s1[1], 0.7);
    // The parameters line keeps its own line end, so an empty line follows.
    EXPECT_EQ(run.Output(), "External BinaryRelevance parameters: k=3\n\n");
    // The script saw the quoted prefix as one argument: "<prefix>.<6 chars>.BinaryRelevance",
    // the 6 characters reserved with mkstemp.
    const std::string args = ReadFile(run.dir.path() + "/args");
    const std::string first = args.substr(0, args.find('\n'));
    EXPECT_EQ(first.rfind(run.prefix + ".", 0), 0u) << first;
    EXPECT_EQ(first.size(), run.prefix.size() + 1 + 6 + std::string(".BinaryRelevance").size());
    // The reserved stem, training, testing, predictions and scores files stay only
    // when kept; the parameters file never stays.
    EXPECT_EQ(run.LeftoverFiles(), keep ? 5 : 0);
  }
}

TEST(ClassifyExternalDataset, FailedOrBrokenScriptsEndTheRun) {
  struct Case {
    const char *mode;
    int status;
    const char *message;
    bool failed_command;
  };
  const Case cases[] = {
      {"zero", 2, "Unspecified error: Python learning method failed\n", true},
      {"signal", 2, "Unspecified error: Python learning method failed\n", true},
      {"missing", 2, "Unspecified error: Python learning method failed\n", true},
      {"nopreds", 3, "File error: Cannot open predictions file\n", false},
      {"short", 3, "File error: Cannot open predictions file\n", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mode);
    StubRun run(c.mode);
    // A script killed after writing its files must not pass; a missing one neither.
    if (std::string(c.mode) == "missing") unlink((run.dir.path() + "/br.py").c_str());
    ChildResult r = RunInChild([&] {
      int p0[2], p1[2];
      int *predicted[] = {p0, p1};
      double s0[2], s1[2];
      double *scores[] = {s0, s1};
      int n_h[2];
      bool bip, sc;
      run.Classify(predicted, scores, n_h, &bip, &sc);
    });
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    if (c.failed_command) {
      const std::string why = std::string(c.mode) == "signal"    ? " (killed by signal 9)"
                              : std::string(c.mode) == "missing" ? " (program not found)"
                                                                 : "";
      EXPECT_EQ(r.output.rfind("Failed command: br.py '", 0), 0u) << r.output;
      EXPECT_NE(r.output.find(" >/dev/null 2>&1" + why + "\n"), std::string::npos) << r.output;
      // A failure is never recorded as a finished method.
      EXPECT_EQ(run.Output(), "");
    }
    EXPECT_EQ(run.LeftoverFiles(), 0);
  }
}

// ---------------------------------------------------------------------------
// Test-all loop
// ---------------------------------------------------------------------------

TEST(TestAllExternalMultiLabelClassifiers, WritesTheResultLinesOfSwitchedOnMethods) {
  StubRun run("ok");
  run.params.evaluate_ml_with_external[ML_EXT_BINARYRELEVANCE] = true;
  run.params.save_outputs = true;
  TestAllExternalMultiLabelClassifiers(
      &run.params, run.test.data(), run.test.label_lists(), run.test.counts(), run.train.data(),
      run.train.n, run.train.label_lists(), run.train.counts(), 2, 2, nullptr, nullptr, run.test.n,
      nullptr, run.prefix.c_str(), nullptr, nullptr);
  const std::string output = run.Output();
  // Predictions {0} and {0, 1} for actual {0} and {1}: 3 predicted labels over 2
  // instances (1.50), 1 actual each (1.00); one wrong flag out of four (Hamming
  // loss 0.25) and one exact set out of two (subset accuracy 0.5).
  EXPECT_NE(output.find("@BinaryRelevance evaluation time: "), std::string::npos);
  EXPECT_NE(output.find("@BinaryRelevance average number of PREDICTED relevant labels: 1.50\n"),
            std::string::npos);
  EXPECT_NE(output.find("@BinaryRelevance average number of ACTUAL relevant labels: 1.00\n"),
            std::string::npos);
  EXPECT_NE(output.find("@BinaryRelevance Subset Accuracy (+): 0.500000\n"), std::string::npos);
  EXPECT_NE(output.find("@BinaryRelevance Hamming Loss (-): 0.250000\n"), std::string::npos);
  EXPECT_NE(output.find("RANKING"), std::string::npos) << output;
  EXPECT_EQ(output.substr(output.size() - 4), "@ok\n");
  EXPECT_EQ(ReadFile(run.prefix + ".testing.BinaryRelevance.outputs"),
            "Actual\tPredicted\n1 0 \t1 0 \n0 1 \t1 1 \n");
}

}  // namespace

namespace {

// The one file in `folder` whose name ends with `suffix`, read whole ("" if none).
std::string ReadFileEndingWith(const std::string &folder, const std::string &suffix) {
  FILE *p = popen(("ls '" + folder + "'").c_str(), "r");
  std::string found;
  char name[4096];
  while (p != nullptr && fgets(name, sizeof name, p) != nullptr) {
    std::string n(name);
    if (!n.empty() && n.back() == '\n') n.pop_back();
    if (n.size() >= suffix.size() &&
        n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0) {
      found = n;
    }
  }
  if (p != nullptr) pclose(p);
  return found.empty() ? "" : ReadFile(folder + "/" + found);
}

TEST(ClassifyExternalDataset, MlKnnPyTakesTheSelectedCountAndTrainingSetIsCapped) {
  StubRun run("ok");
  // mlknn.py sees B.N, k, L, "-s", s (the blank SP and empty CV vanish in the shell).
  chmod(run.dir
            .Write("mlknn.py",
                   "#!/bin/sh\necho \"$2\" > \"$STUB_LOG\"\nprintf '1 0\\n0 1\\n' > "
                   "\"$1.testing.preds\"\nprintf '1 0\\n0 1\\n' > \"$1.testing.probs\"\nexit 1\n")
            .c_str(),
        0755);
  run.params.ml_knn_k = 10;
  run.params.maximum_training_set_size = 2;
  run.params.external_classifiers_keep_files = true;
  // S = [2, 0, 1]: two selected instances, so k = 2; of the three training
  // instances only the first two are written (instance 0 twice, instance 1 never).
  int S[] = {2, 0, 1};
  int p0[2], p1[2];
  int *predicted[] = {p0, p1};
  double s0[2], s1[2];
  double *scores[] = {s0, s1};
  int n_h[2];
  bool bip, sc;
  ClassifyExternalDataset(&run.params, ML_EXT_ML_KNN_PY, run.test.data(), predicted, scores,
                          run.train.data(), run.train.n, run.train.label_lists(),
                          run.train.counts(), 2, n_h, 2, nullptr, nullptr, run.test.n, S, &bip, &sc,
                          run.prefix.c_str(), run.test.label_lists(), run.test.counts(), false,
                          nullptr, nullptr);
  EXPECT_EQ(ReadFile(run.dir.path() + "/args"), "2\n");
  const std::string training = ReadFileEndingWith(run.dir.path(), ".ML-kNN-py.training");
  EXPECT_EQ(training.substr(training.find("@data\n") + 6),
            "2.385, -1.5 , 1, 0\n2.385, -1.5 , 1, 0\n");
  // The testing file holds every test instance.
  const std::string testing = ReadFileEndingWith(run.dir.path(), ".ML-kNN-py.testing");
  EXPECT_EQ(testing.substr(testing.find("@data\n") + 6), "1, 1 , 1, 0\n3, 2 , 0, 1\n");
}

TEST(ClassifyExternalDataset, LtnCommasAreRewrittenBeforeReading) {
  StubRun run("ok");
  // run_ltn.py gets the training, testing and predictions files themselves.
  chmod(run.dir
            .Write("run_ltn.py",
                   "#!/bin/sh\nprintf '0,1\\n1,1\\n' > \"$4\"\nprintf '0.1,0.9\\n0.8,0.7\\n' > "
                   "\"$2_scores.preds\"\nexit 1\n")
            .c_str(),
        0755);
  int p0[2], p1[2];
  int *predicted[] = {p0, p1};
  double s0[2], s1[2];
  double *scores[] = {s0, s1};
  int n_h[2];
  bool bip, sc;
  ClassifyExternalDataset(&run.params, ML_EXT_LTN, run.test.data(), predicted, scores,
                          run.train.data(), run.train.n, run.train.label_lists(),
                          run.train.counts(), 2, n_h, 2, nullptr, nullptr, run.test.n, nullptr,
                          &bip, &sc, run.prefix.c_str(), run.test.label_lists(), run.test.counts(),
                          false, nullptr, nullptr);
  EXPECT_TRUE(sc);
  ASSERT_EQ(n_h[0], 1);
  EXPECT_EQ(p0[0], 1);
  EXPECT_EQ(n_h[1], 2);
  EXPECT_DOUBLE_EQ(s1[0], 0.8);
  EXPECT_EQ(run.LeftoverFiles(), 1);  // only the run_ltn.py stand-in itself
}

TEST(ClassifyExternalDataset, DbpnnStopsAfterWritingItsFiles) {
  StubRun run("ok");
  ChildResult r = RunInChild([&] {
    int p0[2], p1[2];
    int *predicted[] = {p0, p1};
    double s0[2], s1[2];
    double *scores[] = {s0, s1};
    int n_h[2];
    bool bip, sc;
    ClassifyExternalDataset(&run.params, ML_EXT_DBPNN, run.test.data(), predicted, scores,
                            run.train.data(), run.train.n, run.train.label_lists(),
                            run.train.counts(), 2, n_h, 2, nullptr, nullptr, run.test.n, nullptr,
                            &bip, &sc, run.prefix.c_str(), run.test.label_lists(),
                            run.test.counts(), false, nullptr, nullptr);
  });
  EXPECT_EQ(r.status, 9);
  EXPECT_EQ(r.output, "Unexpected result: It does not work\n");
  EXPECT_EQ(run.LeftoverFiles(), 0);  // the ARFF files written before go with the fatal exit
}

TEST(ClassifyExternalDataset, ProgressTwoRunsWithoutRedirection) {
  StubRun run("zero");
  run.params.show_progress = 2;
  ChildResult r = RunInChild([&] {
    int p0[2], p1[2];
    int *predicted[] = {p0, p1};
    double s0[2], s1[2];
    double *scores[] = {s0, s1};
    int n_h[2];
    bool bip, sc;
    run.Classify(predicted, scores, n_h, &bip, &sc);
  });
  EXPECT_EQ(r.status, 2);
  const size_t at = r.output.find("Failed command: ");
  ASSERT_NE(at, std::string::npos);
  const std::string line = r.output.substr(at, r.output.find('\n', at) - at);
  const std::string ending = ".BinaryRelevance' 2 1   ";
  ASSERT_GE(line.size(), ending.size());
  EXPECT_EQ(line.substr(line.size() - ending.size()), ending) << line;
}

}  // namespace
