// Missing values filled in by the outside script "impute.py": the shipped stand-in
// (tests/external/scripts/impute.py) for the road that succeeds, small shell
// scripts for the exchange file and every way the script or its result can fail.
#include "external/imputer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/parameters.h"
#include "support/parameters-fixture.h"
#include "support/test-support.h"

namespace {

// A folder to run in (the exchange file goes to the current folder) and a folder
// of scripts put first on PATH.
struct ImputerRun {
  TempDir work, bin;
  std::string output = work.path() + "/out.txt";
  std::string log = bin.path() + "/impute.log";

  // Installs `script` as impute.py (none when empty: then the shipped stand-in).
  explicit ImputerRun(const std::string &script = "") {
    if (!script.empty()) chmod(bin.Write("impute.py", script).c_str(), 0755);
  }

  // Imputes three rows of three values in a child, in the work folder: row 0 misses
  // its second value, row 1 its first, row 2 every value. The child prints the rows.
  ChildResult Impute(bool multiple, bool keep = false) {
    return RunInChild([&] {
      const std::string shipped = std::string(WORKBENCH_SOURCE_DIR) + "/tests/external/scripts";
      const char *path = getenv("PATH");
      setenv("PATH", (bin.path() + ":" + shipped + ":" + (path ? path : "")).c_str(), 1);
      setenv("IMPUTE_LOG", log.c_str(), 1);
      if (chdir(work.path().c_str()) != 0) return;
      GlobalParameters p = MakeParameters();
      p.external_classifiers_keep_files = keep;
      p.output_file = fopen(output.c_str(), "w");
      double values[3][3] = {{0.5, 9.0, 1.25}, {7.0, 2.5, -3.75}, {8.0, 8.0, 8.0}};
      int flags[3][3] = {{0, 1, 0}, {1, 0, 0}, {1, 1, 1}};
      double *rows[] = {values[0], values[1], values[2]};
      int *missing[] = {flags[0], flags[1], flags[2]};
      ImputeMissingValuesEM(&p, rows, 3, 3, missing, multiple);
      fclose(p.output_file);
      for (auto &row : values) printf("%g %g %g\n", row[0], row[1], row[2]);
    });
  }
};

}  // namespace

// The stand-in fills each blank with its column's mean of present values: column
// 0 has 0.5 (mean 0.5), column 1 has 2.5, column 2 has 1.25 and -3.75 (mean -1.25).
// Every value is read back; the exchange file is gone and the output file untouched.
TEST(ImputeMissingValuesEM, BlanksTakeTheImputedValues) {
  for (const bool multiple : {false, true}) {
    SCOPED_TRACE(multiple ? "multiple" : "single");
    ImputerRun run;
    const ChildResult r = run.Impute(multiple);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "0.5 2.5 1.25\n0.5 2.5 -3.75\n0.5 2.5 -1.25\n");
    // "-m" only for multiple imputation; the stand-in saw three rows.
    EXPECT_EQ(ReadFile(run.log), multiple ? "-m|3\n" : "|3\n");
    EXPECT_EQ(ListFolder(run.work.path()), std::vector<std::string>{"out.txt"});
    EXPECT_EQ(ReadFile(run.output), "");
  }
}

// The exchange file: "%lf" values, an empty field for a blank, one line per row
// (a row of blanks is commas alone); the command line leaves two blanks before the
// path without "-m".
TEST(ImputeMissingValuesEM, ExchangeFileAndCommandLine) {
  ImputerRun run(
      "#!/bin/sh\ncp \"$1\" \"$(dirname \"$0\")/sent\"\n"
      "printf '1 2 3 4 5 6 7 8 9' > \"$1\"\nexit 1\n");
  const ChildResult r = run.Impute(false);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(ReadFile(run.bin.path() + "/sent"), "0.500000,,1.250000\n,2.500000,-3.750000\n,,\n");
  EXPECT_EQ(r.output, "1 2 3\n4 5 6\n7 8 9\n");
}

TEST(ImputeMissingValuesEM, EveryFailureEndsTheRunWithoutAnOkLine) {
  const struct {
    const char *name;
    const char *script;
    const char *detail;  // printed before "Failed command:", or ""
  } cases[] = {
      {"exit status 0", "#!/bin/sh\nprintf '1 2 3 4 5 6 7 8 9' > \"$1\"\nexit 0\n", ""},
      {"killed by a signal", "#!/bin/sh\nkill -9 $$\n", ""},
      // A script that crashed before writing leaves the rows it was sent.
      {"the rows sent back unchanged", "#!/bin/sh\nexit 1\n", "holds 3 numbers instead of 9"},
      {"too few values", "#!/bin/sh\nprintf '1 2 3 4' > \"$1\"\nexit 1\n",
       "holds 4 numbers instead of 9 (3 rows of 3 values)\n"},
      {"a value that is no number", "#!/bin/sh\nprintf '1 2 x 4 5 6 7 8 9' > \"$1\"\nexit 1\n",
       "value 3 is \"x\", not a number\n"},
      {"an infinite value", "#!/bin/sh\nprintf '1 2 3 inf 5 6 7 8 9' > \"$1\"\nexit 1\n",
       "value 4 is \"inf\", not a number\n"},
      {"no result file", "#!/bin/sh\nrm \"$1\"\nexit 1\n", "cannot be read\n"},
  };
  for (const auto &c : cases) {
    for (const bool keep : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (keep ? ", files kept" : ""));
      ImputerRun run(c.script);
      const ChildResult r = run.Impute(false, keep);
      EXPECT_EQ(r.status, 2);
      const std::string tail = "Unspecified error: Python imputation method failed\n";
      ASSERT_GE(r.output.size(), tail.size());
      EXPECT_EQ(r.output.substr(r.output.size() - tail.size()), tail);
      EXPECT_NE(r.output.find(c.detail), std::string::npos) << r.output;
      EXPECT_NE(r.output.find("Failed command: impute.py  './impute"), std::string::npos)
          << r.output;
      // A distinct line, not "@ok", so no collector counts the run as finished.
      EXPECT_EQ(ReadFile(run.output), "External imputation failed\n");
      const bool gone = std::string(c.name) == "no result file";
      EXPECT_EQ(ListFolder(run.work.path()).size(), keep && !gone ? 2u : 1u);
    }
  }
}
