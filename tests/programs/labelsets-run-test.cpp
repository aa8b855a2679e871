// The `multi-label` program with the labelset ensembles PYRAMID, MASSIVE and
// co-operative MASSIVE: their report lines, their refusals, and the same result
// lines with one and with four threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "program-run.h"
#include "support/test-support.h"

namespace {

// The grid fixture (two features, three labels) with small searches.
struct Folder {
  TempDir dir;
  // Each settings string must end with a newline, because the Seed line is appended straight after
  // it; without one, the last setting and the seed would run together on one line.
  explicit Folder(const std::string &settings) {
    // The same eight values serve both features, so the training set is an 8 x 8 grid.
    const std::vector<double> axis = {1.5, 2.385, 3.5, 4.25, 6.0, 7.125, 8.5, 9.75};
    dir.Write("grid.train", GridTrainingFile(axis, axis));
    dir.Write("grid.gen", kGridTestFile);
    // The first matching line wins, so the row's own settings come first.
    dir.Write("p.params", "Program: multi-label\n" + settings +
                              "Seed: 3\nPopulation size: 6\nGenerations: 4\n"
                              "Massive ML method n: 20\n");
  }
  // Runs the program on the files written by the constructor. Text and Lines read the out.txt that
  // this run leaves in the folder, so they are of use only after Start has returned. A second
  // Start on the same Folder works on the same out.txt, which is why runs to be compared get a
  // Folder each.
  ProgramRun Start(int threads = 1) {
    return RunProgramIn(MULTI_LABEL_BINARY, dir.path(), {"grid", "p.params", "out.txt"}, threads);
  }
  std::string Text() const { return ReadFile(dir.path() + "/out.txt"); }
  std::vector<std::string> Lines() const { return ResultLines(Text()); }
};

// The "@" lines of a run, times masked.
std::vector<std::string> AtLines(const std::vector<std::string> &lines) {
  std::vector<std::string> kept;
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test: a line with an "@" further along is dropped.
  for (const std::string &line : lines)
    if (line.rfind("@", 0) == 0) kept.push_back(line);
  return kept;
}

// Takes the integer after the last colon: "Pyramid m: 6" leaves " 6", and stoi skips the blank and
// gives 6. With no colon, rfind returns npos, adding 1 wraps to 0, and the whole line is parsed.
// stoi throws when no number comes first, so a line of another shape ends the test with an
// exception.
int Number(const std::string &line) { return std::stoi(line.substr(line.rfind(':') + 1)); }

}  // namespace

TEST(LabelsetPrograms, PyramidReportsItsLabelsetsAndThresholds) {
  Folder f("Evaluate ML with PYRAMID: true\n");
  const ProgramRun r = f.Start();
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<std::string> lines = f.Lines();
  // Three levels give at most 1 + 2 + 3 labelsets.
  const int m = Number(Line(lines, "Pyramid m: "));
  EXPECT_GE(m, 1);
  EXPECT_LE(m, 6);
  EXPECT_EQ(Line(lines, "PYRAMID powersets"), "PYRAMID powersets");
  EXPECT_NE(Line(lines, "Removed ").find(" duplicated classifiers"), std::string::npos);
  const std::string thresholds = Line(lines, "PYRAMID thresholds: ");
  // Each threshold is expected to print with one decimal point, so counting the points checks that
  // there is one threshold for each of the three labels without fixing their values.
  EXPECT_EQ(std::count(thresholds.begin(), thresholds.end(), '.'), 3);
  EXPECT_EQ(Line(lines, "@PYRAMID Hamming Loss").rfind("@PYRAMID Hamming Loss (-): ", 0), 0u);
  EXPECT_EQ(lines.back(), "@Ok");
}

TEST(LabelsetPrograms, PyramidSettingsShowInItsReport) {
  const struct {
    // A null expected value means that only the presence of a line starting with the given text is
    // checked, since its number is not pinned down; otherwise the whole line must match.
    const char *name, *settings, *line, *expected;
  } cases[] = {
      {"depth ratio 0", "PYRAMID depth ratio: 0\n", "Pyramid m: ", "Pyramid m: 1"},
      {"pruning", "PYRAMID prune: true\nEvaluation weight EB F1: 1\n", "@PYRAMID prune ratio: ",
       nullptr},
      {"k-Means", "PYRAMID clustering method: k-Means\n", "PYRAMID thresholds: ", nullptr},
      {"Bisecting-k-Means", "PYRAMID clustering method: Bisecting-k-Means\n",
       "PYRAMID thresholds: ", nullptr},
      {"Single-Linkage", "PYRAMID clustering method: Single-Linkage\n", "PYRAMID thresholds: ",
       nullptr},
      {"Complete-Linkage", "PYRAMID clustering method: Complete-Linkage\n",
       "PYRAMID thresholds: ", nullptr},
      {"Average-Linkage", "PYRAMID clustering method: Average-Linkage\n", "PYRAMID thresholds: ",
       nullptr},
      {"Ward", "PYRAMID clustering method: Ward\n", "PYRAMID thresholds: ", nullptr},
      {"random groups", "PYRAMID random powersets: true\n", "PYRAMID thresholds: ", nullptr},
      {"G-mean", "PYRAMID set threshold by resubstitution: false\n"
                 "PYRAMID set threshold by G-mean: true\n",
       "PYRAMID thresholds: ", nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Folder f(std::string("Evaluate ML with PYRAMID: true\n") + c.settings);
    const ProgramRun r = f.Start();
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<std::string> lines = f.Lines();
    if (c.expected != nullptr) {
      EXPECT_EQ(Line(lines, c.line), c.expected);
    }
    EXPECT_EQ(Line(lines, c.line).rfind(c.line, 0), 0u);
    EXPECT_EQ(lines.back(), "@Ok");
  }
}

TEST(LabelsetPrograms, PruningReportsItsRatio) {
  Folder f("Evaluate ML with PYRAMID: true\nPYRAMID prune: true\n");
  ASSERT_EQ(f.Start().status, 0);
  const std::vector<std::string> lines = f.Lines();
  const int m = Number(Line(lines, "Pyramid m: "));
  const int removed = Number(Line(lines, "@PYRAMID removed classifiers: "));
  // Without evaluation weights every removal keeps the performance: all go.
  EXPECT_EQ(removed, m);
  // Removing all m classifiers out of m is a ratio of 1, printed with four decimals.
  EXPECT_EQ(Line(lines, "@PYRAMID prune ratio: "), "@PYRAMID prune ratio: 1.0000");
}

TEST(LabelsetPrograms, MassiveReportsItsGenerationsAndSize) {
  for (const char *method : {"MASSIVE", "COOPMASSIVE"}) {
    SCOPED_TRACE(method);
    Folder f(std::string("Evaluate ML with ") + method + ": true\n" +
             "Evaluation weight EB Hamming loss: 1\n");
    const ProgramRun r = f.Start();
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<std::string> lines = f.Lines();
    // The 4 is the "Generations: 4" that Folder adds; these settings don't set their own, so that
    // value holds.
    EXPECT_EQ(Line(lines, std::string(method) + " method actual generations performed: "),
              std::string(method) + " method actual generations performed: 4");
    // Both methods report their size under "@MASSIVE", so this prefix is not built from the method
    // name.
    EXPECT_EQ(Line(lines, "@MASSIVE effective size: ").rfind("@MASSIVE effective size: ", 0), 0u);
    EXPECT_EQ(lines.back(), "@Ok");
  }
}

TEST(LabelsetPrograms, MassiveOnThreeLabelsUsesOnlyTheSevenLabelsets) {
  Folder f("Evaluate ML with MASSIVE: true\nMassive maximum repetitions: 2\n");
  ASSERT_EQ(f.Start().status, 0);
  // Three labels have 2^3 - 1 = 7 non-empty subsets. The comparison is on text, so labels must
  // also be printed in ascending order: "[1, 0]" would not be accepted.
  const std::vector<std::string> allowed = {"[0]", "[1]", "[0, 1]", "[2]", "[0, 2]", "[1, 2]",
                                            "[0, 1, 2]"};
  // Counts the labelset lines seen, so that the test can't pass merely because the loop found
  // nothing to check.
  int listed = 0;
  for (const std::string &line : f.Lines()) {
    if (line.rfind("m = ", 0) != 0) continue;
    listed++;
    // Keeps everything from the bracket to the end of the line, so text after the closing bracket
    // would also fail the match.
    const std::string set = line.substr(line.find('['));
    EXPECT_NE(std::find(allowed.begin(), allowed.end(), set), allowed.end()) << line;
  }
  EXPECT_GT(listed, 0);
}

TEST(LabelsetPrograms, TheCacheAndTheThreadCountLeaveTheResultLinesAlone) {
  const char *const methods[] = {"PYRAMID", "MASSIVE", "COOPMASSIVE"};
  for (const char *method : methods) {
    SCOPED_TRACE(method);
    const std::string settings = std::string("Evaluate ML with ") + method +
                                 ": true\nEvaluation weight EB subset accuracy: 1\n"
                                 "PYRAMID random powersets: true\n"
                                 "PYRAMID random classifiers: true\n";
    // The cached run differs from the first in both cache and thread count, so the second
    // comparison below covers the two together.
    Folder one(settings), four(settings), cached("Massive use cache: true\n" + settings);
    ASSERT_EQ(one.Start(1).status, 0);
    ASSERT_EQ(four.Start(4).status, 0);
    ASSERT_EQ(cached.Start(4).status, 0);
    EXPECT_EQ(AtLines(one.Lines()), AtLines(four.Lines()));
    EXPECT_EQ(AtLines(one.Lines()), AtLines(cached.Lines()));
  }
}

TEST(LabelsetPrograms, RefusalsEndTheRun) {
  // The first two rows are a pair: turning resubstitution off leaves no threshold search, while
  // adding G-mean without turning it off leaves two. Exactly one must be chosen, which is why the
  // G-mean row of the settings test above switches resubstitution off. In the third row 1.5 lies
  // outside the range 0 to 1.
  const struct {
    const char *name, *settings;
    int status;
    const char *message;
  } cases[] = {
      {"no threshold search",
       "Evaluate ML with PYRAMID: true\nPYRAMID set threshold by resubstitution: false\n", 6,
       "Invalid arguments: No method given to set thresholds"},
      {"two threshold searches",
       "Evaluate ML with PYRAMID: true\nPYRAMID set threshold by G-mean: true\n", 6,
       "Invalid arguments: Two methods given to set the thresholds"},
      {"dropping more labelsets than there are",
       "Evaluate ML with MASSIVE: true\nMassive drop labelsets: true\n"
       "Massive drop minimum percentage: 1.5\n",
       6, "Invalid arguments: Massive drop minimum percentage must lie between 0 and 1"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Folder f(c.settings);
    const ProgramRun r = f.Start();
    EXPECT_EQ(r.status, c.status);
    // The refusal is looked for in the program's captured output, while the missing "@Ok" is
    // checked in the result file.
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_EQ(f.Text().find("@Ok"), std::string::npos);
  }
}
