// Multi-label instance and feature selection inside the `multi-label` program: CHC
// instance selection on the whole set and on the subsets of a data partition, CHC
// feature selection, and the partitioned class-imbalance front.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "program-run.h"
#include "support/test-support.h"

namespace {

// 30 instances in three blobs of two features, label b for blob b = i % 3 and
// label (b + 1) % 3 as well for every fourth instance; six test instances.
std::string BlobSet(int n, int seed) {
  std::string text = "[MULTILABEL, DENSE]\n$ " + std::to_string(n) + "\n$ 2\n$ 3\n";
  unsigned state = static_cast<unsigned>(seed);
  // The state is advanced through the reference capture, so each call draws a new value and a
  // given seed repeats its sequence. Unsigned arithmetic wraps around, where a signed int would
  // overflow with undefined behaviour.
  auto jitter = [&state] {
    state = state * 1103515245u + 12345u;
    // The remainder lies in 0 to 1999, so the result lies in -1.000 to 0.999: a remainder of 500
    // gives -0.5.
    return static_cast<double>((state >> 8) % 2000) / 1000.0 - 1.0;
  };
  for (int i = 0; i < n; i++) {
    // Blob b is centred on (3b, 3b + 1) and the jitter stays within 1 of that, so neighbouring
    // blobs keep a gap: the first feature is below 1 in blob 0 and at least 2 in blob 1.
    const int b = i % 3;
    char row[96];
    int flags[3] = {0, 0, 0};
    flags[b] = 1;
    // i = 4 lies in blob 1 and gets labels 1 and 2, [ 0 1 1 ]; i = 8 lies in blob 2 and wraps
    // round to labels 2 and 0, [ 1 0 1 ].
    if (i % 4 == 0) flags[(b + 1) % 3] = 1;
    snprintf(row, sizeof row, "%.3f %.3f [ %d %d %d ]\n", 3.0 * b + jitter(),
             3.0 * b + 1.0 + jitter(), flags[0], flags[1], flags[2]);
    text += row;
  }
  return text;
}

// One complete program run: the constructor writes the fixture, runs the binary and waits for it.
// A failed run does not throw, so the tests check result.status before they use the output. The
// folder is a member because Output() and Lines() read out.txt from it later.
struct SelectionRun {
  TempDir dir;
  ProgramRun result;
  explicit SelectionRun(const std::string &options, int threads = 1) {
    // With equal seeds the six test rows would repeat the first six training rows. The file names
    // carry the problem name "blobs" that is passed on the command line below.
    dir.Write("blobs.train", BlobSet(30, 3));
    dir.Write("blobs.gen", BlobSet(6, 9));
    // The first line that matches a key wins, so the options come first.
    dir.Write("p.params", "Program: multi-label\n" + options +
                              "Seed: 13\nPopulation size: 4\nGenerations: 3\n"
                              "ML-kNN maximum k: 5\nEvaluation weight EB Hamming loss: 1\n"
                              "Evaluate ML with ML-kNN: true\n");
    result = RunProgramIn(MULTI_LABEL_BINARY, dir.path(), {"blobs", "p.params", "out.txt"},
                          threads);
  }
  std::string Output() const { return ReadFile(dir.path() + "/out.txt"); }
  std::vector<std::string> Lines() const { return ResultLines(Output()); }
};

// The newline pins the end of the line, so "Effective minimum distance: 1" is not met by a value
// of 10. The start is not pinned: other text may stand before `line` on the same line.
bool Holds(const std::string &text, const std::string &line) {
  return text.find(line + "\n") != std::string::npos;
}

}  // namespace

// Every selection reaches "@Ok" with its result lines.
TEST(SelectionProgram, EverySelectionReachesOkWithItsLines) {
  struct Case {
    const char *name;
    const char *options;
    std::vector<std::string> lines;     // lines of the output file
    std::vector<std::string> prefixes;  // beginnings of lines of the output file
  };
  // Several numbers follow from the fixture: SelectionRun asks for 3 generations, and 30 instances
  // in subsets of 10 give 3 subsets. An empty first list leaves a case with prefix checks alone.
  const Case cases[] = {
      {"CHCIS",
       "ML instance selection algorithm: CHCIS\n",
       {"@Actual generations performed: 3", "Effective minimum distance: 1"},
       {"@CHC best ML-kNN and variants k: ", "@Reduction: ", "Selected instances: ",
        "@ML-kNN Hamming Loss (-): "}},
      {"CHCIS per label",
       "ML instance selection algorithm: CHCIS\nML instance selection per label: true\n",
       {"@Actual generations performed: 3"},
       {"@Per label reduction: ", "@ML-kNN Hamming Loss (-): "}},
      {"CHCIS random partition",
       "ML instance selection algorithm: CHCIS\nData partition method: RandomPartition\n"
       "Subset size: 10\nShow progress: 1\n",
       {"Data partition into 3 subsets of size 10", "@Actual generations performed: 3"},
       {"Selected instances: "}},
      {"CHCIS clustering",
       "ML instance selection algorithm: CHCIS\nData partition method: Clustering\n"
       "Subset size: 10\n",
       {"@Actual generations performed: 3"},
       {"Subset sizes: ", "Selected instances: "}},
      {"CHCIS for CC",
       "ML instance selection algorithm: CHCIS\nMulti-Label method: CC\nEvaluate ML with CC: "
       "true\n",
       {},
       {"Best chain: ", "@CC Hamming Loss (-): "}},
      {"CooperativeCoevolution",
       "ML instance selection algorithm: CooperativeCoevolution\nSubpopulations size: 4\n"
       "Np: 2\nNsp: 2\n",
       {},
       {"@Quorum sensing threshold: ", "@CC best MLkNN k: ", "Selected instances: ",
        "@ML-kNN Hamming Loss (-): "}},
      {"CooperativeCoevolution without a population",
       "ML instance selection algorithm: CooperativeCoevolution\nSubpopulations size: 4\n"
       "ML CC combine best subindividuals: true\n",
       {},
       {"@CC best MLkNN k: ", "Selected instances: "}},
      {"DEIS",
       "ML instance selection algorithm: DEIS\nDE NP: 4\n",
       {},
       {"@Reduction: ", "Selected instances: ", "@ML-kNN Hamming Loss (-): "}},
      {"CHCIS real-coded multi-selection",
       "ML instance selection algorithm: CHCIS\nMulti-selection of instances: true\n"
       "ML relative multi-selection: true\n",
       {},
       {"@RCGA best ML-kNN k: ", "Results for multi-selection of instances:"}},
      {"CHCIS roulette start",
       "ML instance selection algorithm: CHCIS\nMulti-selection of instances: true\n"
       "Initialize ML instance selection with roulette: true\n",
       {"@Actual generations performed: 3"},
       {"@Multi-selection average number of times each instance is selected: "}},
      {"CHCFS",
       "ML feature selection algorithm: CHCFS\n",
       {"Effective minimum distance: 1"},
       {"Feature reduction: ", "@Percentage of new individuals per generation: "}},
      {"partitioned front",
       "ML Class-imbalance method: MLSOL\nData partition method: Clustering\nSubset size: 10\n",
       {"Finished all 3 subsets"},
       {"Actual number of subsets: ", "MLSOL CI method ADDED "}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SelectionRun run(c.options);
    ASSERT_EQ(run.result.status, 0) << run.result.out;
    const std::string output = run.Output();
    for (const std::string &line : c.lines) EXPECT_TRUE(Holds(output, line)) << line;
    for (const std::string &prefix : c.prefixes) {
      // The leading newline ties the prefix to the start of a line, so the very first line of the
      // file cannot match.
      EXPECT_NE(output.find("\n" + prefix), std::string::npos) << prefix;
    }
    const std::vector<std::string> lines = run.Lines();
    // back() on an empty vector is undefined, and ResultLines() gives an empty one when the output
    // has no seed line.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "@Ok");
  }
}

// The selection file holds the instances the selection kept, and a fixed seed gives
// the same output with one thread and with three.
TEST(SelectionProgram, SelectionFileAndThreadCount) {
  // Same data, options and seed, each run in a TempDir of its own; what differs is
  // OMP_NUM_THREADS, 1 against 3.
  SelectionRun one("ML instance selection algorithm: CHCIS\nSave selection: true\n", 1);
  SelectionRun three("ML instance selection algorithm: CHCIS\nSave selection: true\n", 3);
  ASSERT_EQ(one.result.status, 0) << one.result.out;
  ASSERT_EQ(three.result.status, 0) << three.result.out;
  EXPECT_EQ(one.Lines(), three.Lines());
  const std::string selected = Line(one.Lines(), "Selected instances: ");
  // std::stoi stops at the slash, so "12/30" gives 12. Without such a line Line() returns its
  // marker and std::stoi throws, which fails the test.
  const int kept = std::stoi(selected.substr(std::string("Selected instances: ").size()));
  const std::string file = ReadFile(one.dir.path() + "/blobs.selected");
  // The count must reappear in the header of the saved set, with both features and all three
  // labels: 12 kept instances need "$ 12", "$ 2" and "$ 3" on successive lines.
  EXPECT_NE(file.find("$ " + std::to_string(kept) + "\n$ 2\n$ 3\n"), std::string::npos) << file;
}

// "Instance selection" in front of each BR base learner: one kept-count line per
// label, the run ends "@Ok", and the result lines do not depend on the threads.
TEST(SelectionProgram, InstanceSelectionForABaseLearner) {
  for (const char *method : {"ICF", "CHC", "BoostBased"}) {
    SCOPED_TRACE(method);
    const std::string options = std::string("Evaluate ML with BR: true\n") +
                                "BR classification model: 1-NN\nInstance selection: true\n"
                                "Instance selection algorithm: " + method +
                                "\nEnsemble method: MultiBoost\nk-NN k: 1\nIndividuals: 6\n"
                                "Verbose: 1\n";
    SelectionRun one(options, 1), three(options, 3);
    ASSERT_EQ(one.result.status, 0) << one.result.out;
    const std::string text = one.Output();
    int lines = 0;
    const std::string start = std::string("Instance selection ") + method + ": ";
    // Searching on from at + 1 steps past the current match; from `at` the same one would be found
    // for ever.
    for (size_t at = text.find(start); at != std::string::npos; at = text.find(start, at + 1)) {
      lines++;
      EXPECT_NE(text.find(" of 30 instances kept\n", at), std::string::npos);
    }
    EXPECT_EQ(lines, 3) << text;
    EXPECT_TRUE(Holds(text, "@Ok"));
    // The labels train in parallel, so the lines their selections write (the
    // kept counts, the Wilson editing of the boosting-based search) come in any
    // order; as a set they, and the other lines in order, are those of one thread.
    std::vector<std::string> a = one.Lines(), b = three.Lines();
    // Takes the lines whose order may vary out of its argument and returns them sorted. The
    // argument is changed in place, and the two comparisons below depend on that.
    auto split = [&start](std::vector<std::string> &lines) {
      std::vector<std::string> kept;
      for (auto it = lines.begin(); it != lines.end();)
        if (it->compare(0, start.size(), start) == 0 || it->rfind("@Wilson's editing", 0) == 0) {
          kept.push_back(*it);
          // erase() invalidates `it` and returns the element after the removed one. Advancing here
          // as well would skip that line, so the increment stands in the other branch.
          it = lines.erase(it);
        } else {
          ++it;
        }
      std::sort(kept.begin(), kept.end());
      return kept;
    };
    // This comparison must come first: its calls strip a and b, and the next one then checks what
    // is left in its original order.
    EXPECT_EQ(split(a), split(b));
    EXPECT_EQ(a, b);
  }
}

// With every evaluation weight 0 every candidate scores alike: no search runs, every
// instance (feature) is kept, and the test-set lines are those of ML-kNN alone, also
// in the partitioned mode and per label.
TEST(SelectionProgram, AllZeroWeightsKeepEveryInstance) {
  // SelectionRun puts its options ahead of its own line with weight 1, and the first match wins,
  // so this 0 takes effect.
  const std::string zero = "Evaluation weight EB Hamming loss: 0\n";
  SelectionRun plain(zero);
  ASSERT_EQ(plain.result.status, 0) << plain.result.out;
  auto test_lines = [](const std::vector<std::string> &lines) {
    std::vector<std::string> kept;
    for (const std::string &line : lines) {
      if (line.rfind("@ML-kNN ", 0) == 0) kept.push_back(line);
    }
    return kept;
  };
  const std::vector<std::string> expected = test_lines(plain.Lines());
  // An empty reference would let the comparison in the loop pass with no test-set line in either
  // run.
  ASSERT_FALSE(expected.empty());
  // The table below stores c_str() pointers into this string, so it has to stay alive and
  // unchanged until the loop is done.
  const std::string instances =
      "WARNING: every evaluation weight is 0: there is nothing to optimise and every instance "
      "is kept\n";
  // Keeping everything shows in the figures of each algorithm: no reduction, 30 of 30 instances,
  // or 30 instances used once each and none unselected.
  const struct {
    const char *name;
    const char *options;
    std::vector<std::string> lines;
    const char *warning;
  } cases[] = {
      {"CHCIS", "ML instance selection algorithm: CHCIS\n",
       {"@Actual generations performed: 0", "@Reduction: 0.000000", "Selected instances: 30/30"},
       instances.c_str()},
      {"CHCIS per label",
       "ML instance selection algorithm: CHCIS\nML instance selection per label: true\n",
       {"@Reduction: 0.000000", "@Per label reduction: 0.000000"}, instances.c_str()},
      {"CHCIS random partition",
       "ML instance selection algorithm: CHCIS\nData partition method: RandomPartition\n"
       "Subset size: 10\n",
       {"@Actual generations performed: 0", "Selected instances: 30/30"}, instances.c_str()},
      {"CHCIS clustering",
       "ML instance selection algorithm: CHCIS\nData partition method: Clustering\n"
       "Subset size: 10\n",
       {"@Actual generations performed: 0", "Selected instances: 30/30"}, instances.c_str()},
      {"CooperativeCoevolution",
       "ML instance selection algorithm: CooperativeCoevolution\nSubpopulations size: 4\n",
       {"Selected instances: 30/30"}, instances.c_str()},
      {"CooperativeCoevolution without a population",
       "ML instance selection algorithm: CooperativeCoevolution\nSubpopulations size: 4\n"
       "ML CC combine best subindividuals: true\n",
       {"Selected instances: 30/30"}, instances.c_str()},
      {"DEIS", "ML instance selection algorithm: DEIS\nDE NP: 4\n",
       {"Selected instances: 30/30"}, instances.c_str()},
      {"CHCIS real-coded multi-selection",
       "ML instance selection algorithm: CHCIS\nMulti-selection of instances: true\n"
       "ML relative multi-selection: true\n",
       {"Selected instances: 30/30", "[Unselected: 0] [1 time(s): 30]"}, instances.c_str()},
      {"LAML-kNNIS", "ML instance selection algorithm: LAML-kNNIS\n",
       {"@Actual generations performed: 0", "Selected instances: 30/30"}, instances.c_str()},
      {"CHCFS", "ML feature selection algorithm: CHCFS\n", {"Feature reduction: 2.000000"},
       "WARNING: every evaluation weight is 0: there is nothing to optimise and every feature "
       "is kept\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    SelectionRun run(std::string(c.options) + zero);
    ASSERT_EQ(run.result.status, 0) << run.result.out;
    const std::string output = run.Output();
    for (const std::string &line : c.lines) EXPECT_TRUE(Holds(output, line)) << line << output;
    // A selection that drops nothing leaves ML-kNN the training set of the plain run, so its lines
    // have to match exactly.
    EXPECT_EQ(test_lines(run.Lines()), expected);
    // The warning is looked for in what the program printed; the checks above read out.txt.
    EXPECT_NE(run.result.out.find(c.warning), std::string::npos) << run.result.out;
  }
}
