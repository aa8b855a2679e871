/*
 * Tests for the dataset file search, the label-list lookups and two feature utilities. The search
 * tests build a small directory tree in temporary directories, run the search on it and compare
 * the returned path, and where needed the captured output, with the tree just built. Cases that
 * end the process, drop privileges, or change the working directory or HOME run in a child
 * process, so that the test runner keeps its own state. The parent then judges the child by its
 * exit status and its printed text.
 */
#include "core/dataset-search.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/matrix.h"
#include "support/test-support.h"

namespace {

// A failed ASSERT returns only from this helper, so the calling test runs on with the failure
// recorded. The ASSERT macros also require the helper to return void.
void MakeDirectory(const std::string &path) { ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path; }

void MakeLink(const std::string &target, const std::string &link) {
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0) << link;
}

// Drops root privileges in a child, so that permission bits apply to the search.
// Returns false when that is not possible.
bool ActAsUnprivilegedUser() {
  if (geteuid() != 0) return true;
  // The group has to go first: once setuid has given up root, the process may no longer change its
  // group.
  return setgid(65534) == 0 && setuid(65534) == 0;
}

}  // namespace

TEST(DatasetSearch, FindsNestedFileDepthFirst) {
  TempDir dir;
  MakeDirectory(dir.path() + "/a");
  MakeDirectory(dir.path() + "/a/b");
  dir.Write("a/b/x.train", "data");
  dir.Write("a/x.gen", "data");

  std::string path = "unchanged";
  EXPECT_TRUE(FindFile("x.train", dir.path().c_str(), &path));
  EXPECT_EQ(path, dir.path() + "/a/b/x.train");
  EXPECT_TRUE(FindFile("x.gen", dir.path().c_str(), &path));
  EXPECT_EQ(path, dir.path() + "/a/x.gen");

  // Reset so that the next check can tell an untouched path from one left by the earlier match.
  path = "unchanged";
  EXPECT_FALSE(FindFile("y.train", dir.path().c_str(), &path));
  EXPECT_EQ(path, "unchanged");
  EXPECT_FALSE(FindFile("X.TRAIN", dir.path().c_str(), &path));  // case-sensitive

  bool found = false;
  FindFileRecursive("x.gen", dir.path().c_str(), &path, &found);
  EXPECT_TRUE(found);
}

TEST(DatasetSearch, FollowsLinksButNeverLoopsOnACycle) {
  TempDir dir, outside;
  outside.Write("linked.train", "data");
  MakeDirectory(dir.path() + "/a");
  // a/up -> .. and a/self -> . form cycles; b links to a directory outside the tree.
  MakeLink("..", dir.path() + "/a/up");
  MakeLink(".", dir.path() + "/a/self");
  // A third cycle, this time through an absolute link back to the top of the tree.
  MakeLink(dir.path(), dir.path() + "/a/root");
  MakeLink(outside.path(), dir.path() + "/b");
  // The target does not exist, so the search must pass over a link it cannot resolve and still
  // succeed.
  MakeLink(dir.path() + "/missing", dir.path() + "/dangling");

  std::string path;
  // Not found anywhere: the search ends instead of following the cycles for ever.
  EXPECT_FALSE(FindFile("absent.train", dir.path().c_str(), &path));
  // A file behind a directory link is found under the link's path.
  ASSERT_TRUE(FindFile("linked.train", dir.path().c_str(), &path));
  EXPECT_EQ(ReadFile(path), "data");
  EXPECT_EQ(path, dir.path() + "/b/linked.train");
}

TEST(DatasetSearch, PathsLongerThanOneThousandCharacters) {
  TempDir dir;
  std::string deep = dir.path();
  const std::string name(100, 'd');
  // Each level adds a slash and 100 characters, so 12 levels add 1212 and the path exceeds 1024
  // whatever the length of the temporary directory's name.
  for (int level = 0; level < 12; level++) {
    deep += "/" + name;
    MakeDirectory(deep);
  }
  const std::string file = deep + "/x.train";
  // Write takes a path relative to the temporary directory; the + 1 also drops the slash after it.
  dir.Write(file.substr(dir.path().size() + 1), "data");
  std::string path;
  ASSERT_TRUE(FindFile("x.train", dir.path().c_str(), &path));
  EXPECT_GT(path.size(), 1024u);
  EXPECT_EQ(path, file);
}

TEST(DatasetSearch, UnreadableSubdirectoryIsSkipped) {
  TempDir dir;
  // The child may run under another user id, which needs read and search permission on the top
  // directory.
  chmod(dir.path().c_str(), 0755);
  MakeDirectory(dir.path() + "/locked");
  dir.Write("locked/x.train", "hidden");
  MakeDirectory(dir.path() + "/open");
  dir.Write("open/x.train", "data");
  // Locked only after the file is inside, because an unprivileged user could not create it
  // afterwards.
  chmod((dir.path() + "/locked").c_str(), 0);

  ChildResult r = RunInChild([&] {
    // Status 77 tells the parent to skip the test rather than fail it.
    if (!ActAsUnprivilegedUser()) _exit(77);
    std::string path;
    const bool found = FindFile("x.train", dir.path().c_str(), &path);
    printf("%d %s\n", found ? 1 : 0, path.c_str());
  });
  // Access is restored before any check can leave the test, so that the directory can be emptied
  // again.
  chmod((dir.path() + "/locked").c_str(), 0755);
  if (r.status == 77) GTEST_SKIP() << "cannot drop root privileges";
  EXPECT_EQ(r.status, 0);
  // Whatever order readdir gives, the readable copy is the one found; the locked
  // directory, when met first, is reported as skipped.
  const std::string found_line = "1 " + dir.path() + "/open/x.train\n";
  const std::string warning =
      "WARNING: Cannot open datasets directory " + dir.path() + "/locked: skipped\n";
  EXPECT_TRUE(r.output == found_line || r.output == warning + found_line) << r.output;
}

// The walk goes on after the first match when asked for more, and stops at the limit;
// a folder of the name counts as a match and is not searched itself.
TEST(DatasetSearch, MatchesUpToALimit) {
  TempDir dir;
  MakeDirectory(dir.path() + "/a");
  MakeDirectory(dir.path() + "/b");
  MakeDirectory(dir.path() + "/b/x.train");
  dir.Write("a/x.train", "data");
  // If the search entered the matching folder, this inner path could take one of the two places.
  dir.Write("b/x.train/x.train", "inside the folder of the name");
  std::vector<std::string> two;
  FindFileMatches("x.train", dir.path().c_str(), 2, &two);
  // Directory order is not fixed, so the matches are sorted before the comparison.
  std::sort(two.begin(), two.end());
  EXPECT_EQ(two, (std::vector<std::string>{dir.path() + "/a/x.train", dir.path() + "/b/x.train"}));
  std::vector<std::string> one;
  FindFileMatches("x.train", dir.path().c_str(), 1, &one);
  ASSERT_EQ(one.size(), 1u);
  // With a limit of 1, either match is right, depending on which directory is read first.
  EXPECT_TRUE(one[0] == two[0] || one[0] == two[1]) << one[0];
  std::vector<std::string> none;
  FindFileMatches("y.train", dir.path().c_str(), 2, &none);
  EXPECT_TRUE(none.empty());
}

TEST(DatasetSearch, UnreadableTopDirectoryEndsTheRun) {
  TempDir dir;
  const std::string missing = dir.path() + "/no-such-directory";
  ChildResult r = RunInChild([&] {
    std::string path;
    FindFile("x.train", missing.c_str(), &path);
  });
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.output, missing + "\nFile error: Cannot open datasets directory\n");
}

TEST(DatasetSearch, HomeSearchAndMissingHome) {
  TempDir work, home;
  MakeDirectory(home.path() + "/Data");
  MakeDirectory(home.path() + "/Data/sets");
  home.Write("Data/sets/x.train", "data");
  work.Write("here.train", "data");

  struct Case {
    const char *name;
    // Points into a string owned by the home directory object, which outlives the table.
    const char *home;  // nullptr: HOME unset
    const char *file;
    std::string expected;
  };
  const Case cases[] = {
      {"current directory first", home.path().c_str(), "here.train", "1 ./here.train\n"},
      {"then the data directory", home.path().c_str(), "x.train",
       "1 " + home.path() + "/Data/sets/x.train\n"},
      {"HOME unset skips the home search", nullptr, "x.train", "0 \n"},
      {"HOME empty skips the home search", "", "x.train", "0 \n"},
      {"HOME unset still searches here", nullptr, "here.train", "1 ./here.train\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ChildResult r = RunInChild([&] {
      // Status 70 makes a failed chdir show up in the status check below.
      if (chdir(work.path().c_str()) != 0) _exit(70);
      if (c.home == nullptr)
        unsetenv("HOME");
      else
        setenv("HOME", c.home, 1);
      // Stays empty when nothing is found, which gives the expected "0 " with nothing after the
      // space.
      std::string path;
      const bool found = FindDatasetFile(c.file, "Data", &path);
      printf("%d %s\n", found ? 1 : 0, path.c_str());
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, c.expected);
  }
}

TEST(LabelLists, Membership) {
  struct Case {
    const char *name;
    int label;
    int list[3];
    // Number of entries to look at: with count 0, label 1 is not found although the array holds
    // it.
    int n;
    int in_list;
  };
  const Case cases[] = {
      {"4 in 1 3 5", 4, {1, 3, 5}, 3, 0},     {"0 in 1 3 5", 0, {1, 3, 5}, 3, 0},
      {"5 in 1 3 5", 5, {1, 3, 5}, 3, 1},     {"1 in 1 3 5", 1, {1, 3, 5}, 3, 1},
      {"6 past the end", 6, {1, 3, 5}, 3, 0}, {"count 0", 1, {1, 3, 5}, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LabelInList(c.label, c.list, c.n), c.in_list);
    // On ascending lists both lookups must agree; they differ only on the unsorted list below.
    EXPECT_EQ(LabelInListUnsorted(c.label, c.list, c.n), c.in_list);
  }
  const int unsorted[] = {5, 1, 3};
  EXPECT_EQ(LabelInListUnsorted(1, unsorted, 3), 1);
  EXPECT_EQ(LabelInList(1, unsorted, 3), 0);  // the sorted scan stops at 5
}

TEST(DatasetUtilities, DuplicateFeaturesAndReductionAverages) {
  double **data;
  AllocateScalarMatrix(&data, 2, 2);
  data[0][0] = 1.5, data[0][1] = 2.385, data[1][0] = -1, data[1][1] = 0;
  // One extra copy of 2 features gives 2 * (1 + 1) = 4 columns, the new total being returned. The
  // copies follow the originals, so column 2 repeats column 0 and column 3 repeats column 1.
  EXPECT_EQ(DuplicateFeatures(data, 2, 2, 1), 4);
  EXPECT_EQ(data[0][2], 1.5);
  EXPECT_EQ(data[0][3], 2.385);
  EXPECT_EQ(data[1][2], -1.0);
  FreeScalarMatrix(&data, 2);

  // Mask keeps 1 of 4 features (reduction 0.75); selection keeps 3 of 4 (0.25).
  // Second fold (k = 2) with previous averages 0.25 and 0.75: (0.75 + 0.25) / 2 and
  // (0.25 + 0.75) / 2.
  const int mask[] = {0, 1, 0, 0}, selection[] = {1, 1, 0, 2};
  double features = 0.25, instances = 0.75;
  // Both averages are updated in place, the old value standing for the k - 1 earlier folds.
  AverageFeatureAndInstanceSelection(&features, &instances, mask, selection, 4, 4, 2);
  EXPECT_DOUBLE_EQ(features, 0.5);
  EXPECT_DOUBLE_EQ(instances, 0.5);

  ChildResult r = RunInChild([] {
    double **rows;
    AllocateScalarMatrix(&rows, 1, 2);
    // Set after the matrix exists, so that the allocation that fails is the one inside
    // DuplicateFeatures.
    SetAllocationFailureCountdown(0);
    DuplicateFeatures(rows, 1, 2, 3);
  });
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.output, "Memory error: DuplicateFeatures: data[i]\n");
}
