// Density-peak clustering through the outside script "dpca.py": the shipped
// stand-in (tests/external/scripts/dpca.py) for the road that succeeds, small shell
// scripts for every way the script or its result file can fail.
#include "external/density-peaks.h"

#include <gtest/gtest.h>
#include <omp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/parameters.h"
#include "support/parameters-fixture.h"
#include "support/test-support.h"

namespace {

// Two groups of three rows on the plane.
struct Rows {
  double values[6][2] = {{0, 0}, {1, 0}, {0.5, 0.25}, {10, 10}, {11, 10}, {10.5, 10.25}};
  double *rows[6];
  Rows() {
    for (int i = 0; i < 6; i++) rows[i] = values[i];
  }
};

// A folder to run in (the exchange file goes to the current folder) and a folder
// of scripts put first on PATH.
struct ScriptRun {
  TempDir work, bin;
  std::string output = work.path() + "/out.txt";

  // Installs `script` as dpca.py (none when empty: then the shipped stand-in is used).
  explicit ScriptRun(const std::string &script = "") {
    if (!script.empty()) chmod(bin.Write("dpca.py", script).c_str(), 0755);
  }

  // Runs the clustering in a child, in the work folder; the child prints the
  // peaks and clusters.
  ChildResult Cluster(int k, bool keep = false) {
    return RunInChild([&] {
      omp_set_num_threads(1);
      const std::string shipped = std::string(WORKBENCH_SOURCE_DIR) + "/tests/external/scripts";
      const char *path = getenv("PATH");
      setenv("PATH", (bin.path() + ":" + shipped + ":" + (path ? path : "")).c_str(), 1);
      if (chdir(work.path().c_str()) != 0) return;
      GlobalParameters p = MakeParameters();
      p.external_classifiers_keep_files = keep;
      p.output_file = fopen(output.c_str(), "w");
      Rows r;
      int peaks[6], clusters[6];
      double values[6];
      DensityPeakClustering(&p, r.rows, 6, 2, k, peaks, values, clusters);
      fclose(p.output_file);
      for (int c = 0; c < k; c++) printf("%d ", peaks[c]);
      printf("|");
      for (int i = 0; i < 6; i++) printf(" %d", clusters[i]);
      printf("\n");
    });
  }
};

}  // namespace

TEST(DensityPeakClustering, RowsJoinTheirNearestPeak) {
  ScriptRun run;
  const ChildResult r = run.Cluster(2);
  ASSERT_EQ(r.status, 0) << r.output;
  // The stand-in's peaks are one row of each group; the rows follow their group.
  const std::string clusters = r.output.substr(r.output.find('|'));
  EXPECT_TRUE(clusters == "| 0 0 0 1 1 1\n" || clusters == "| 1 1 1 0 0 0\n") << r.output;
  // Only the output file is left: the exchange file is gone.
  EXPECT_EQ(ListFolder(run.work.path()), std::vector<std::string>{"out.txt"});
  EXPECT_EQ(ReadFile(run.output), "");
}

TEST(DensityPeakClustering, OnePeakTakesEveryRow) {
  // The script writes its result in any spacing; exit status 1 is success.
  ScriptRun run("#!/bin/sh\nprintf '4\\n 1 2\\t3 4 5 6 ' > \"$1\"\nexit 1\n");
  const ChildResult r = run.Cluster(1);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "4 | 0 0 0 0 0 0\n");
}

TEST(DensityPeakClustering, EveryFailureEndsTheRunWithoutAnOkLine) {
  const struct {
    const char *name;
    const char *script;
    const char *detail;  // printed before "Failed command:", or ""
  } cases[] = {
      {"exit status 0", "#!/bin/sh\nprintf '0 1 2 3 4 5 6' > \"$1\"\nexit 0\n", ""},
      {"killed by a signal", "#!/bin/sh\nkill -9 $$\n", ""},
      {"a peak beyond the rows", "#!/bin/sh\nprintf '6 1 1 1 1 1 1' > \"$1\"\nexit 1\n",
       "peak 1 is \"6\", not a row number from 0 to 5\n"},
      {"a negative peak", "#!/bin/sh\nprintf -- '-1 1 1 1 1 1 1' > \"$1\"\nexit 1\n",
       "peak 1 is \"-1\", not a row number from 0 to 5\n"},
      {"too few values", "#!/bin/sh\nprintf '0 1 1 1' > \"$1\"\nexit 1\n",
       "holds 4 numbers instead of 1 peaks and 6 row values\n"},
      {"a value that is no number", "#!/bin/sh\nprintf '0 1 1 x 1 1 1' > \"$1\"\nexit 1\n",
       "row value 3 is \"x\", not a number\n"},
      {"a peak that is no integer", "#!/bin/sh\nprintf '0.5 1 1 1 1 1 1' > \"$1\"\nexit 1\n",
       "peak 1 is \"0.5\", not a row number from 0 to 5\n"},
      {"no result file", "#!/bin/sh\nrm \"$1\"\nexit 1\n", "cannot be read\n"},
  };
  for (const auto &c : cases) {
    for (const bool keep : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (keep ? ", files kept" : ""));
      ScriptRun run(c.script);
      const ChildResult r = run.Cluster(1, keep);
      EXPECT_EQ(r.status, 2);
      const std::string tail = "Unspecified error: Python DPC method failed\n";
      ASSERT_GE(r.output.size(), tail.size());
      EXPECT_EQ(r.output.substr(r.output.size() - tail.size()), tail);
      EXPECT_NE(r.output.find(std::string(c.detail) + "Failed command: dpca.py './dpc"),
                std::string::npos)
          << r.output;
      // A distinct line, not "@ok", so no collector counts the run as finished.
      EXPECT_EQ(ReadFile(run.output), "External DPC failed\n");
      const std::vector<std::string> left = ListFolder(run.work.path());
      const bool gone = std::string(c.name) == "no result file";
      EXPECT_EQ(left.size(), keep && !gone ? 2u : 1u);
    }
  }
}
