// TLUSBoost and the synthetic bagging and boosting (SIBag, MIBag, SIBoost,
// MIBoost) run by the real `multi-label` program as base learners of BR on labels
// of unequal classes, with the shipped imputer stand-in
// (tests/external/scripts/impute.py) on the search path: "@Ok" with the same result
// lines at one and four threads, the imputer asked for multiple imputation by the
// M variants, LP's refusals, and a failed imputer that ends the run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "program-run.h"
#include "support/test-support.h"

namespace {

// Twenty-five training instances on a 5 x 5 grid: label 2 (unless both features
// are above 5) is on for 19 of them, so the first of two members (E = 0.5, ratio
// 0.5 x 19 / 6) gets synthetic minority instances; labels 0 and 1 (10 and 15 of 25)
// get none. Every imputer run starts a Python interpreter: the members stay few.
struct Fixture {
  TempDir dir, bin;
  std::string log = bin.path() + "/impute.log";
  explicit Fixture(const std::string &lines) {
    dir.Write("grid.train",
              GridTrainingFile({1.0, 2.385, 4.0, 6.5, 8.125}, {0.5, 3.25, 5.5, 6.75, 9.0}));
    dir.Write("grid.gen", kGridTestFile);
    dir.Write("p.params", "Program: multi-label\n" + lines + "Ensemble size: 2\nSeed: 7\n");
  }
  ProgramRun Start(int threads = 1) {
    const std::string shipped = std::string(WORKBENCH_SOURCE_DIR) + "/tests/external/scripts";
    const char *path = getenv("PATH");
    return RunProgramIn(
        MULTI_LABEL_BINARY, dir.path(), {"grid", "p.params", "out.txt"}, threads,
        {{"PATH", bin.path() + ":" + shipped + ":" + (path ? path : "")}, {"IMPUTE_LOG", log}});
  }
  std::string Output() const { return ReadFile(dir.path() + "/out.txt"); }
  std::vector<std::string> AtLines() const {
    std::vector<std::string> out;
    for (const std::string &l : ResultLines(Output()))
      if (l.rfind("@", 0) == 0) out.push_back(l);
    return out;
  }
};

std::string Base(const char *method, const char *learner) {
  return std::string("Evaluate ML with ") + method + ": true\n" + method +
         " classification model: " + learner + "\n";
}

}  // namespace

TEST(ImbalanceEnsemblesRun, BaseLearnersOfBR) {
  const struct {
    const char *learner;
    const char *imputer_flag;  // the imputer's arguments before the path, or NULL: no run
    bool one_thread;           // also run with one thread (the result table runs them all)
  } cases[] = {
      {"TLUSBoost", nullptr, false}, {"SIBag", "", false},    {"MIBag", "-m", true},
      {"SIBoost", "", false},        {"MIBoost", "-m", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.learner);
    Fixture four(Base("BR", c.learner));
    const ProgramRun r = four.Start(4);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<std::string> lines = four.AtLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "@Ok");
    EXPECT_NE(Line(lines, "@BR Hamming Loss (-): ").find("@BR"), std::string::npos);
    const std::string log = ReadFile(four.log);
    if (c.imputer_flag == nullptr) {
      EXPECT_EQ(log, "");
    } else {
      // One run, for label 2's first member: 19 majority and (int)(19 x 0.5 / 6 x 6) =
      // 9 minority draws, and (int)(1.583 x 9) - 9 = 5 new rows.
      EXPECT_EQ(log, std::string(c.imputer_flag) + "|5\n");
    }
    // Only the run's own files are left.
    EXPECT_EQ(ListFolder(four.dir.path()),
              (std::vector<std::string>{"grid.gen", "grid.train", "out.txt", "p.params"}));
    if (!c.one_thread) continue;
    Fixture one(Base("BR", c.learner));
    ASSERT_EQ(one.Start(1).status, 0);
    EXPECT_EQ(one.AtLines(), lines);
    EXPECT_EQ(ReadFile(one.log), log);
  }
}

TEST(ImbalanceEnsemblesRun, RefusalsAndAFailedImputer) {
  const struct {
    const char *name;
    std::string lines;
    const char *imputer;  // a stand-in of our own, or NULL for the shipped one
    int status;
    const char *message;
  } cases[] = {
      {"TLUSBoost under LP", Base("LP", "TLUSBoost"), nullptr, 6,
       "Invalid arguments: Boosting method only valid for 2-class problems\n"},
      {"SIBag under LP", Base("LP", "SIBag"), nullptr, 6,
       "Invalid arguments: SIBag only valid for two class problems\n"},
      {"MIBoost under LP", Base("LP", "MIBoost"), nullptr, 6,
       "Invalid arguments: SIBoost only valid for two class problems\n"},
      {"an imputer that exits with status 0", Base("BR", "MIBag"), "#!/bin/sh\nexit 0\n", 2,
       "Failed command: impute.py -m './impute"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.lines);
    if (c.imputer) chmod(f.bin.Write("impute.py", c.imputer).c_str(), 0755);
    const ProgramRun r = f.Start();
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_EQ(f.Output().find("@ok"), std::string::npos);
    EXPECT_EQ(f.Output().find("@Ok"), std::string::npos);
    if (c.imputer) {
      EXPECT_NE(f.Output().find("External imputation failed\n"), std::string::npos);
      EXPECT_NE(r.out.find("Unspecified error: Python imputation method failed\n"),
                std::string::npos);
    }
    EXPECT_EQ(ListFolder(f.dir.path()),
              (std::vector<std::string>{"grid.gen", "grid.train", "out.txt", "p.params"}));
  }
}
