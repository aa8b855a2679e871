// The dense text writer: class placement, separators, subset and feature mask.
#include "external/dense-writer.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test-support.h"

namespace {

// Three instances of two inputs; classes 0, 2, 1.
double row0[] = {2.385, -1.5};
double row1[] = {0.25, 4.0};
double row2[] = {7.0, 0.5};
double *rows[] = {row0, row1, row2};
// The order differs from the row numbers, so writing an instance's index in place of its class
// would show.
const int classes[] = {0, 2, 1};

struct Case {
  const char *name;
  // One flag per input; null keeps every input.
  const int *mask;
  // One count per instance, not a list of indices; null writes each instance once.
  const int *subset;
  bool class_first;
  bool class_omitted;
  bool comma;
  // Null writes no header line; otherwise the text is written as given and the writer adds the
  // line end.
  const char *header;
  const char *expected;
};

TEST(SaveCSVFormat, WritesTheChosenLayout) {
  const int mask[] = {1, 0};
  const int subset[] = {2, 0, 1};  // 2 is written once, 0 left out
  const Case cases[] = {
      {"blank, class last", nullptr, nullptr, false, false, false, nullptr,
       "2.385000 -1.500000 0\n0.250000 4.000000 2\n7.000000 0.500000 1\n"},
      {"comma, class first, header", nullptr, nullptr, true, false, true, "class,f1,f2",
       "class,f1,f2\n0,2.385000,-1.500000\n2,0.250000,4.000000\n1,7.000000,0.500000\n"},
      {"class omitted wins over class first", nullptr, nullptr, true, true, true, nullptr,
       "2.385000,-1.500000\n0.250000,4.000000\n7.000000,0.500000\n"},
      {"class omitted, class last", nullptr, nullptr, false, true, false, nullptr,
       "2.385000 -1.500000\n0.250000 4.000000\n7.000000 0.500000\n"},
      // A masked input stays as a column of zeros (value times 0; -1.5 x 0 prints -0).
      {"mask and subset", mask, subset, false, false, false, nullptr,
       "2.385000 -0.000000 0\n7.000000 0.000000 1\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.path() + "/set.txt";
    SaveCSVFormat(rows, 3, 2, classes, c.mask, c.subset, path.c_str(), c.class_first,
                  c.class_omitted, c.comma, c.header);
    // The file is read back at once, so the writer must have flushed or closed it before
    // returning. Comparing all of it also catches a stray separator at the end of a line.
    EXPECT_EQ(ReadFile(path), c.expected);
  }
}

TEST(SaveCSVFormat, UncreatableFileEndsWithStatus3) {
  // The folder does not exist, so the file cannot be created and the writer ends the process; the
  // child keeps that exit away from the other tests.
  ChildResult r = RunInChild([] {
    SaveCSVFormat(rows, 3, 2, classes, nullptr, nullptr, "/nonexistent-dir/x.csv", false, false,
                  false, nullptr);
  });
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.output, "File error: Cannot create training file for external classifier\n");
}

}  // namespace
