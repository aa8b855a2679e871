/*
 * Checks the reader and the writer of multi-label dataset files and the helpers that turn rows
 * between dense and sparse form. A test of the reader writes a small text into a temporary
 * directory, loads it and compares rows and labels, while input that must end the process, or that
 * makes the reader print, runs in a child whose status and output are compared. The writer is
 * tested on hand-made arrays and by reading its files back. The sparse tests share one layout: an
 * index row holds the count of present values, their feature numbers from 1, then -1, and the
 * value row runs parallel to it with an unused 0.0 at entry 0.
 */
#include "data/ml-dataset.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/parameter-file.h"
#include "core/parameters.h"
#include "core/random.h"
#include "data/ml-selected.h"
#include "support/test-support.h"

namespace {

// The default options with the reader's two fields set.
GlobalParameters Options(int show_progress, bool sparse_format) {
  GlobalParameters p{};
  SetDefaultsParameterValues(&p);
  // Both fields are set after the defaults, so that the defaults call cannot overwrite them.
  p.show_progress = show_progress;
  p.sparse_format = sparse_format;
  return p;
}

// A dataset read by the reader, released with it; rows copied out in dense form.
struct ReadDataset {
  double **data = nullptr;
  int **labels = nullptr;
  int *n_labels = nullptr;
  // Stays null after a dense read, which is how the destructor and the writer tests tell the two
  // storage forms apart.
  int **in_index = nullptr;
  // After reading, instances is the number of rows kept, which can be lower than the count in the
  // file: a file that announces 7 instances, 5 of them without labels, leaves 2 here.
  int instances = 0, features = 0, label_count = 0;
  bool sparse = false;

  ReadDataset(const std::string &path, bool sparse_format) : sparse(sparse_format) {
    const GlobalParameters p = Options(0, sparse_format);
    ReadMultiLabelData(&p, &data, &labels, &n_labels, &instances, &features, &label_count,
                       path.c_str(), &in_index);
  }
  // Rows go first, because they are reached through the outer arrays. The object owns all of these
  // arrays, so it is used as a local and not copied; a copy would release them a second time.
  ~ReadDataset() {
    for (int i = 0; i < instances; i++) {
      FREE(data[i]);
      FREE(labels[i]);
      // A dense read has no index array, so the check must come before the subscript.
      if (in_index) FREE(in_index[i]);
    }
    FREE(data);
    FREE(labels);
    FREE(n_labels);
    if (in_index) FREE(in_index);
  }
  // Gives both storage forms one shape, so that a test can compare them with the same expected
  // row. With 3 features, index {2, 1, 3, -1} and values {0, 0.5, 2} become 0.5 0 2. The row index
  // must be below instances, as nothing checks it here.
  std::vector<double> Dense(int i) const {
    std::vector<double> row(features);
    if (sparse)
      ConvertToDenseFormat(data[i], in_index[i], features, row.data());
    else
      row.assign(data[i], data[i] + features);
    return row;
  }
  // Label numbers count from 0 and the length comes from n_labels, so the flags [ 1 0 0 1 ] give
  // {0, 3}.
  std::vector<int> Labels(int i) const { return std::vector<int>(labels[i], labels[i] + n_labels[i]); }
};

using Rows = std::vector<std::vector<double>>;
using LabelSets = std::vector<std::vector<int>>;

// Each text is loaded once into dense and once into sparse storage, whatever form the file itself
// has, and both loads must give the same rows and labels. This keeps the form of the file and the
// form in memory independent of each other.
TEST(ReadMultiLabelData, WellFormedFilesInEveryForm) {
  struct Case {
    const char *name;
    const char *text;
    Rows rows;
    LabelSets labels;
  };
  const Case cases[] = {
      {"dense line of the format description",
       "[MULTILABEL, DENSE]\n$ 1\n$ 3\n$ 4\n0.5 1 0 [ 1 0 0 1 ]\n", {{0.5, 1, 0}}, {{0, 3}}},
      {"sparse line of the same instance",
       "[MULTILABEL, SPARSE]\n$ 1\n$ 3\n$ 4\n1:0.5 2:1 [ 1 0 0 1 ]\n", {{0.5, 1, 0}}, {{0, 3}}},
      {"compact sparse line, lower-case header",
       "[multilabel, sparse, compact]\n$ 1\n$ 3\n$ 4\n1:0.5 2:1 [ 1 4 ]\n", {{0.5, 1, 0}}, {{0, 3}}},
      {"Compact in any case, labels sorted",
       "[MULTILABEL, SPARSE] CoMpAcT\n$ 1\n$ 2\n$ 3\n2:2.385 [ 3 1 ]\n", {{0, 2.385}}, {{0, 2}}},
      {"commas and tabs separate",
       "[MULTILABEL, DENSE]\n$ 1\n$ 2\n$ 3\n1.5,\t-2 [ 1,0\t1 ]\n", {{1.5, -2}}, {{0, 2}}},
      {"sparse line without pairs, pairs in any order, empty lines after counts",
       "[MULTILABEL, SPARSE]\n$ 2\n$ 2\n\n$ 2\n\n[ 0 1 ]\n2:3 1:4 [ 1 1 ]\n",
       {{0, 0}, {4, 3}}, {{1}, {0, 1}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.Write("x.train", c.text);
    for (bool sparse_format : {false, true}) {
      ReadDataset d(path, sparse_format);
      // A wrong count has to stop the test here, since the loop below uses it to index the
      // expected rows.
      ASSERT_EQ(d.instances, static_cast<int>(c.rows.size()));
      EXPECT_EQ(d.in_index != nullptr, sparse_format);
      for (int i = 0; i < d.instances; i++) {
        EXPECT_EQ(d.Dense(i), c.rows[i]);
        EXPECT_EQ(d.Labels(i), c.labels[i]);
      }
    }
  }
}

TEST(ReadMultiLabelData, SparseFormatKeepsOnlyPresentValues) {
  TempDir dir;
  const std::string path =
      dir.Write("x.train", "[MULTILABEL, DENSE]\n$ 1\n$ 4\n$ 1\n0 2.5 1e-7 -1e-6 [ 1 ]\n");
  ReadDataset d(path, true);
  ASSERT_EQ(d.instances, 1);
  // The count 2, features 2 and 4, and the end mark. The zero and 1e-7 are dropped while -1e-6
  // stays, so the cut-off goes by magnitude, not sign, and lies between these two sizes.
  EXPECT_EQ(std::vector<int>(d.in_index[0], d.in_index[0] + 4), (std::vector<int>{2, 2, 4, -1}));
  EXPECT_EQ(std::vector<double>(d.data[0], d.data[0] + 3), (std::vector<double>{0.0, 2.5, -1e-6}));
}

TEST(ReadMultiLabelData, ProgressLinesWhenAsked) {
  TempDir dir;
  const std::string path = dir.Write("x.train", "[MULTILABEL, DENSE]\n$ 1\n$ 1\n$ 1\n1 [ 1 ]\n");
  // The child is needed to catch what the reader prints. The arrays are not released, as they end
  // with the child process.
  ChildResult r = RunInChild([&] {
    double **data = nullptr;
    int **labels = nullptr, *n_labels = nullptr, **in_index = nullptr;
    int n, f, l;
    const GlobalParameters p = Options(1, true);
    ReadMultiLabelData(&p, &data, &labels, &n_labels, &n, &f, &l, path.c_str(), &in_index);
  });
  EXPECT_EQ(r.status, 0);
  // The first line names the form found in the file and the second the form asked for in memory; a
  // dense file read into sparse storage makes the two differ.
  EXPECT_EQ(r.output, "Dense file format\nFile will be read into SPARSE data\n");
}

TEST(ReadMultiLabelData, RemovesInstancesWithoutLabelsPullingTheLastForward) {
  // Instances 0..6 carry their number as value; 1, 2, 3, 5 and 6 have no labels.
  // Walk: 1 is replaced by 6 (no labels, again) then by 5 (again) then by 4 (kept);
  // 2 is replaced by 3 (no labels) and then removed with nothing left behind it.
  TempDir dir;
  const std::string path = dir.Write(
      "x.train",
      "[MULTILABEL, DENSE]\n$ 7\n$ 1\n$ 2\n0 [ 1 0 ]\n1 [ 0 0 ]\n2 [ 0 0 ]\n3 [ 0 0 ]\n"
      "4 [ 0 1 ]\n5 [ 0 0 ]\n6 [ 0 0 ]\n");
  // The reader's removal line and the child's own print land in one output, so a single comparison
  // covers the message, the new count and the order of the survivors. The values double as the
  // original instance numbers.
  ChildResult r = RunInChild([&] {
    ReadDataset d(path, false);
    printf("%d:", d.instances);
    for (int i = 0; i < d.instances; i++) printf(" %g", d.data[i][0]);
    printf("\n");
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "Removed 5 instances with no labels or null\n2: 0 4\n");
}

// Every message names the file and, where a line is to blame, the line (counted
// from 1, the header being line 1; a missing line is the one after the last).
TEST(ReadMultiLabelData, MalformedFilesEndWithTheReadersMessage) {
  struct Case {
    const char *name;
    const char *text;
    // Exit status of the child, which follows the category in the message: 1 for a form not yet
    // implemented, 3 for a file error, 5 for a failed read.
    int status;
    const char *message;  // category and message before ": <path>"
    int line;             // 0: the message names no line
  };
  const char *wrong = "File error: Input file wrong format";
  const Case cases[] = {
      {"header not multi-label", "[SINGLELABEL, DENSE]\n$ 1\n$ 1\n$ 1\n1 [ 1 ]\n", 3,
       "File error: File not in multi-label format", 1},
      {"unknown form", "[MULTILABEL, ARFF]\n$ 1\n$ 1\n$ 1\n1 [ 1 ]\n", 3,
       "File error: Unknown format", 1},
      {"separator without blank", "[MULTILABEL,SPARSE]\n$ 1\n$ 1\n$ 1\n1:1 [ 1 ]\n", 3,
       "File error: Unknown format", 1},
      {"compact with dense header", "[MULTILABEL, DENSE] compact\n$ 1\n$ 1\n$ 1\n1 [ 1 ]\n", 1,
       "Not yet implemented: Compact labels for dense features", 1},
      {"empty file", "", 5, "Read failed: ReadMultiLabelData", 1},
      {"count line missing", "[MULTILABEL, DENSE]\n$ 1\n", 5, "Read failed: ReadMultiLabelData",
       3},
      {"count not a number", "[MULTILABEL, DENSE]\n$ x\n$ 1\n$ 1\n", 3, wrong, 2},
      {"count followed by text", "[MULTILABEL, DENSE]\n$ 1\n$ 1 feature\n$ 1\n1 [ 1 ]\n", 3,
       wrong, 3},
      {"fewer instance lines", "[MULTILABEL, DENSE]\n$ 3\n$ 1\n$ 1\n1 [ 1 ]\n2 [ 1 ]\n", 3, wrong,
       7},
      {"more instance lines", "[MULTILABEL, DENSE]\n$ 1\n$ 1\n$ 1\n1 [ 1 ]\n2 [ 1 ]\n", 3, wrong,
       6},
      {"value that is text", "[MULTILABEL, DENSE]\n$ 2\n$ 2\n$ 1\n0.5 1 [ 1 ]\n0.5 abc [ 1 ]\n",
       3, wrong, 6},
      {"value followed by text", "[MULTILABEL, DENSE]\n$ 1\n$ 2\n$ 1\n0.5 1.5x [ 1 ]\n", 3, wrong,
       5},
      {"flag 2", "[MULTILABEL, DENSE]\n$ 1\n$ 1\n$ 2\n0.5 [ 2 0 ]\n", 3, wrong, 5},
      {"flag -1", "[MULTILABEL, DENSE]\n$ 1\n$ 1\n$ 2\n0.5 [ 1 -1 ]\n", 3, wrong, 5},
      {"flag 1.0", "[MULTILABEL, SPARSE]\n$ 1\n$ 1\n$ 2\n1:1 [ 1.0 0 ]\n", 3, wrong, 5},
      {"text after the labels", "[MULTILABEL, DENSE]\n$ 1\n$ 1\n$ 1\n1 [ 1 ] 7\n", 3, wrong, 5},
      {"too many flags", "[MULTILABEL, DENSE]\n$ 1\n$ 3\n$ 4\n0.5 1 0 [ 1 0 0 1 1 ]\n", 3, wrong,
       5},
      {"too few flags", "[MULTILABEL, DENSE]\n$ 1\n$ 3\n$ 4\n0.5 1 0 [ 1 0 ]\n", 3, wrong, 5},
      {"bracket glued to a number", "[MULTILABEL, DENSE]\n$ 1\n$ 1\n$ 1\n1 [1 ]\n", 3, wrong, 5},
      {"dense line ending early", "[MULTILABEL, DENSE]\n$ 1\n$ 3\n$ 1\n0.5 1\n", 3, wrong, 5},
      {"sparse value that is text", "[MULTILABEL, SPARSE]\n$ 1\n$ 3\n$ 1\n2:x [ 1 ]\n", 3, wrong,
       5},
      {"sparse feature number that is text",
       "[MULTILABEL, SPARSE]\n$ 1\n$ 3\n$ 1\n1.5:2 [ 1 ]\n", 3, wrong, 5},
      {"sparse feature number 0", "[MULTILABEL, SPARSE]\n$ 1\n$ 3\n$ 1\n0:1 [ 1 ]\n", 3, wrong, 5},
      {"sparse feature number beyond features", "[MULTILABEL, SPARSE]\n$ 1\n$ 3\n$ 1\n4:1 [ 1 ]\n",
       3, wrong, 5},
      {"sparse feature number negative", "[MULTILABEL, SPARSE]\n$ 1\n$ 3\n$ 1\n-7:1 [ 1 ]\n", 3,
       wrong, 5},
      {"more pairs than features", "[MULTILABEL, SPARSE]\n$ 1\n$ 1\n$ 1\n1:1 1:2 [ 1 ]\n", 3, wrong,
       5},
      {"compact label 0", "[MULTILABEL, SPARSE, COMPACT]\n$ 1\n$ 1\n$ 2\n1:1 [ 0 ]\n", 3, wrong, 5},
      {"compact label beyond the labels",
       "[MULTILABEL, SPARSE, COMPACT]\n$ 1\n$ 1\n$ 2\n1:1 [ 3 ]\n", 3, wrong, 5},
      {"compact label that is text", "[MULTILABEL, SPARSE, COMPACT]\n$ 1\n$ 1\n$ 2\n1:1 [ 1x ]\n",
       3, wrong, 5},
      {"repeated compact label", "[MULTILABEL, SPARSE, COMPACT]\n$ 1\n$ 1\n$ 3\n1:1 [ 2 2 ]\n", 3,
       wrong, 5},
      {"more compact labels than labels",
       "[MULTILABEL, SPARSE, COMPACT]\n$ 1\n$ 1\n$ 2\n1:1 [ 1 2 1 ]\n", 3, wrong, 5},
      {"compact list without closing bracket",
       "[MULTILABEL, SPARSE, COMPACT]\n$ 1\n$ 1\n$ 2\n1:1 [ 1\n", 3, wrong, 5},
      {"instance count far beyond the lines",
       "[MULTILABEL, DENSE]\n$ 2000000000\n$ 1\n$ 1\n1 [ 1 ]\n", 3, wrong, 6},
      {"negative instance count", "[MULTILABEL, DENSE]\n$ -1\n$ 1\n$ 1\n", 3, wrong, 2},
      {"huge label count on a short line",
       "[MULTILABEL, DENSE]\n$ 1\n$ 1\n$ 2000000000\n1 [ 1 ]\n", 3, wrong, 5},
      {"huge feature count on a short dense line",
       "[MULTILABEL, DENSE]\n$ 1\n$ 2000000000\n$ 1\n1 [ 1 ]\n", 3, wrong, 5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.Write("x.train", c.text);
    // The path differs for each temporary directory, so the full message can only be put together
    // here.
    std::string expected = std::string(c.message) + ": " + path;
    if (c.line > 0) expected += ", line " + std::to_string(c.line);
    for (bool sparse_format : {false, true}) {
      // The storage form must not change the message. Progress output is off, so the error line
      // has to be the only thing the child prints.
      ChildResult r = RunInChild([&] { ReadDataset d(path, sparse_format); });
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.output, expected + "\n");
    }
  }
}

// A NUL byte would cut a line short where it stands (the rest read as absent): a
// line holding one is refused, in the counts as in the instances.
TEST(ReadMultiLabelData, ALineWithANulByteIsRefused) {
  const std::string header = "[MULTILABEL, SPARSE]\n";
  const struct {
    // A std::string built with an explicit length, because a conversion from a plain character
    // pointer would end at the NUL. Cut there, the damaged lines would read as the well-formed "$
    // 88" and "1:1 [ 1 ]", so only a check for the byte itself can refuse them.
    std::string text;
    int line;
  } cases[] = {
      {header + std::string("$ 88\0 7\n$ 1\n$ 1\n1:1 [ 1 ]\n", 24), 2},
      {header + std::string("$ 1\n$ 1\n$ 1\n1:1 [ 1 ]\0 0\n", 25), 5},
  };
  for (const auto &c : cases) {
    TempDir dir;
    const std::string path = dir.Write("x.train", c.text);
    ChildResult r = RunInChild([&] { ReadDataset d(path, false); });
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.output, "File error: Input file wrong format: " + path + ", line " +
                            std::to_string(c.line) + "\n");
  }
}

// Blank lines carry nothing, wherever they stand; CR-LF line ends read like the others.
TEST(ReadMultiLabelData, BlankLinesAndCarriageReturnsArePassedOver) {
  TempDir dir;
  // Blank lines stand after the header, between the counts and the instances, between two
  // instances (that one holds two blanks) and at the end, and none of them may count as an
  // instance.
  const std::string path = dir.Write(
      "x.train",
      "[MULTILABEL, DENSE]\r\n\n$ 2\r\n$ 1\r\n$ 2\r\n\n1.5 [ 1 0 ]\r\n  \n-2 [ 0 1 ]\r\n\n\n");
  ReadDataset d(path, false);
  ASSERT_EQ(d.instances, 2);
  EXPECT_EQ(d.Dense(0)[0], 1.5);
  // Label 1 belongs to the line after the one with two blanks, so this shows that the blank line
  // did not take the place of instance 1.
  EXPECT_EQ(d.Labels(1), (std::vector<int>{1}));
}

// A folder or a FIFO of the dataset's name is refused without being opened (a FIFO
// would block the read for ever).
TEST(ReadMultiLabelData, NonRegularFilesAreRefused) {
  TempDir dir;
  const std::string folder = dir.path() + "/folder.train";
  const std::string fifo = dir.path() + "/fifo.train";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string &path : {folder, fifo}) {
    SCOPED_TRACE(path);
    ChildResult r = RunInChild([&] { ReadDataset d(path, false); });
    // If the reader did open the FIFO, nothing would ever write to it and the test would hang
    // instead of failing.
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.output, "File error: Not a regular file: " + path + "\n");
  }
}

TEST(ReadMultiLabelData, ManyInstancesKeepFileOrder) {
  // 3,000 lines pass the first array capacity twice.
  std::string text = "[MULTILABEL, DENSE]\n$ 3000\n$ 1\n$ 2\n";
  // The value is the instance number and the label follows its parity, label 0 for odd and label 1
  // for even, so a row paired with the wrong label list or moved by one place shows up.
  for (int i = 0; i < 3000; i++) text += std::to_string(i) + (i % 2 ? " [ 1 0 ]\n" : " [ 0 1 ]\n");
  TempDir dir;
  ReadDataset d(dir.Write("x.train", text), true);
  ASSERT_EQ(d.instances, 3000);
  // Visits instances 0, 997, 1994 and 2991, which alternate in parity and spread over the whole
  // range.
  for (int i = 0; i < 3000; i += 997) {
    EXPECT_EQ(d.Dense(i)[0], i);
    EXPECT_EQ(d.Labels(i), (std::vector<int>{i % 2 ? 0 : 1}));
  }
}

TEST(ReadMultiLabelData, MissingFileNamesThePath) {
  ChildResult r = RunInChild([] { ReadDataset d("/nonexistent/x.train", false); });
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.output,
            "Dataset /nonexistent/x.train not found\n"
            "File error: ReadMultiLabelData: /nonexistent/x.train\n");
}

TEST(ReadMultiLabelData, TryFormReleasesAndReportsWithoutExiting) {
  TempDir dir;
  const std::string path = dir.Write(
      "x.train", "[MULTILABEL, SPARSE]\n$ 3\n$ 2\n$ 1\n1:1 [ 1 ]\n2:1 [ 1 ]\n3:1 [ 1 ]\n");
  double **data = nullptr;
  int **labels = nullptr, *n_labels = nullptr, **in_index = nullptr;
  // Starting at -1 makes the 0 expected in n below a value that the call has written.
  int n = -1, f = -1, l = -1;
  MultiLabelReadFailure failure;
  EXPECT_FALSE(TryReadMultiLabelData(0, true, &data, &labels, &n_labels, &n, &f, &l, path.c_str(),
                                     &in_index, &failure));
  EXPECT_EQ(failure.status, kFileError);
  // The message comes without the "File error: " that the exiting form prints in front; here the
  // category is carried by the status alone.
  EXPECT_EQ(failure.message, "Input file wrong format: " + path + ", line 7");
  EXPECT_EQ(data, nullptr);
  // Null outputs after a failure leave the caller nothing to free.
  EXPECT_EQ(in_index, nullptr);
  EXPECT_EQ(n, 0);
}

TEST(ReadMultiLabelData, LineLongerThanAnyFixedBufferIsReadWhole) {
  // 2,000,000 pairs make a line of about 26 MB; the value of the last pair must arrive.
  const int features = 2000000;
  std::string text = "[MULTILABEL, SPARSE]\n$ 1\n$ " + std::to_string(features) + "\n$ 2\n";
  // Only the last pair has a value other than 1, so a line cut short or read in pieces cannot
  // pass.
  for (int k = 1; k <= features; k++) text += std::to_string(k) + ":" + (k == features ? "2.385" : "1") + " ";
  text += "[ 0 1 ]\n";
  TempDir dir;
  const std::string path = dir.Write("x.train", text);
  ReadDataset d(path, true);
  ASSERT_EQ(d.instances, 1);
  EXPECT_EQ(d.in_index[0][0], features);
  // Values start at entry 1, so the last of the 2,000,000 pairs sits at index features and not at
  // features - 1.
  EXPECT_EQ(d.data[0][features], 2.385);
  EXPECT_EQ(d.Labels(0), (std::vector<int>{1}));
}

// ---------------------------------------------------------------------------
// Round trip through the selected-instances writer
// ---------------------------------------------------------------------------

TEST(SaveSelectedDataset, RoundTripsEveryForm) {
  struct Case {
    const char *name;
    const char *text;
    // Storage form used for both reads; it also decides the form of the copy, since the writer is
    // handed the index array of the first read.
    bool sparse_format;
  };
  const Case cases[] = {
      {"dense", "[MULTILABEL, DENSE]\n$ 3\n$ 3\n$ 4\n0.5 1 0 [ 1 0 0 1 ]\n2.385 -3 7 [ 0 1 0 0 ]\n"
                "0 0 0.25 [ 1 1 1 1 ]\n", false},
      {"sparse", "[MULTILABEL, SPARSE]\n$ 2\n$ 5\n$ 3\n1:0.5 3:2 [ 1 0 1 ]\n5:-2.385 [ 0 1 0 ]\n", true},
      {"compact", "[MULTILABEL, SPARSE, COMPACT]\n$ 2\n$ 5\n$ 3\n4:1.5 1:2 [ 3 1 ]\n[ 2 ]\n", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ReadDataset first(dir.Write("x.train", c.text), c.sparse_format);
    const std::string copy = dir.path() + "/x.selected";
    // A null index array makes the writer produce a dense file and a real one a sparse file. The
    // null after it stands for the selection and means that each instance is written once.
    SaveSelectedDataset(first.data, first.labels, first.instances, first.features, first.n_labels,
                        first.label_count, first.in_index, nullptr, copy.c_str());
    ReadDataset second(copy, c.sparse_format);
    ASSERT_EQ(second.instances, first.instances);
    EXPECT_EQ(second.features, first.features);
    EXPECT_EQ(second.label_count, first.label_count);
    for (int i = 0; i < first.instances; i++) {
      EXPECT_EQ(second.Dense(i), first.Dense(i));
      EXPECT_EQ(second.Labels(i), first.Labels(i));
      if (c.sparse_format) {
        // Compares the count, the m feature numbers and the end mark. As order matters here, the
        // pairs 4:1.5 1:2 must come back in that order; the instance without pairs has m = 0 and
        // compares just two entries.
        const int m = first.in_index[i][0];
        EXPECT_EQ(std::vector<int>(second.in_index[i], second.in_index[i] + m + 2),
                  std::vector<int>(first.in_index[i], first.in_index[i] + m + 2));
      }
    }
  }
}

TEST(SaveSelectedDataset, LinesAndFormatOfTheWriter) {
  double dense_row[] = {0.5, 1, 0};
  double sparse_row[] = {0.0, 0.5, 2};
  int index_row[] = {2, 1, 3, -1};
  // Labels 0 and 3 out of 4 are written as the flags 1 0 0 1, in the sparse file as well as in the
  // dense one.
  int label_list[] = {0, 3};
  double *data[] = {dense_row};
  double *sparse_data[] = {sparse_row};
  int *index[] = {index_row};
  int *labels[] = {label_list};
  int n_labels[] = {2};
  TempDir dir;
  const std::string path = dir.path() + "/x.selected";
  SaveSelectedDataset(data, labels, 1, 3, n_labels, 4, nullptr, nullptr, path.c_str());
  EXPECT_EQ(ReadFile(path), "[MULTILABEL, dense]\n$ 1\n$ 3\n$ 4\n0.5 1 0 [ 1 0 0 1 ]\n");
  // Writes to the same path again. The whole file is compared, so nothing of the earlier dense
  // text may remain.
  SaveSelectedDataset(sparse_data, labels, 1, 3, n_labels, 4, index, nullptr, path.c_str());
  EXPECT_EQ(ReadFile(path), "[MULTILABEL, sparse]\n$ 1\n$ 3\n$ 4\n1:0.5 3:2 [ 1 0 0 1 ]\n");
  // Values are written with six significant digits, so 0.123456789 turns into 0.123457. A round
  // trip is exact only for values that fit, such as the short ones used in the test above.
  double six_digits[] = {0.123456789};
  double *six[] = {six_digits};
  SaveSelectedDataset(six, labels, 1, 1, n_labels, 4, nullptr, nullptr, path.c_str());
  EXPECT_EQ(ReadFile(path), "[MULTILABEL, dense]\n$ 1\n$ 1\n$ 4\n0.123457 [ 1 0 0 1 ]\n");
}

TEST(SaveSelectedDataset, MultiSelectionHeaderCountsTheLinesWritten) {
  // Entries 2, 0, -1, 3: instance 0 twice, instance 2 once, instance 3 three times.
  double rows[4][1] = {{10}, {11}, {12}, {13}};
  double *data[] = {rows[0], rows[1], rows[2], rows[3]};
  int label_list[] = {0};
  int *labels[] = {label_list, label_list, label_list, label_list};
  int n_labels[] = {1, 1, 1, 1};
  // An entry s writes its instance s + 1 times and -1 leaves it out. The header must hold the sum
  // 3 + 1 + 0 + 4 = 8 less the repeats not asked for.
  const int S[] = {2, 0, -1, 3};
  TempDir dir;
  const std::string path = dir.path() + "/x.selected";
  SaveSelectedDataset(data, labels, 4, 1, n_labels, 1, nullptr, S, path.c_str());
  EXPECT_EQ(ReadFile(path),
            "[MULTILABEL, dense]\n$ 6\n$ 1\n$ 1\n10 [ 1 ]\n10 [ 1 ]\n12 [ 1 ]\n13 [ 1 ]\n13 [ 1 ]\n"
            "13 [ 1 ]\n");
  // The reader refuses a file whose instance count differs from its lines, so reading it back also
  // checks the header against the body.
  ReadDataset back(path, false);
  EXPECT_EQ(back.instances, 6);
}

TEST(SaveSelectedDataset, UnwritablePathEndsTheRun) {
  ChildResult r = RunInChild([] {
    // The directory does not exist, so opening fails whatever the data; null arrays with zero
    // instances are enough.
    SaveSelectedDataset(nullptr, nullptr, 0, 0, nullptr, 0, nullptr, nullptr, "/nonexistent/dir/x");
  });
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.output, "File error: Cannot open selected instances file\n");
}

// ---------------------------------------------------------------------------
// Dense and sparse rows
// ---------------------------------------------------------------------------

TEST(SparseRows, ConversionsAndCopies) {
  double *row;
  // The conversion takes the address of the row, frees the dense row and puts a sparse one in its
  // place, so the row has to come from ALLOCATE and cannot be the constant array below.
  ALLOCATE(row, 4);
  const double dense[] = {0, 2.5, 1e-7, -1e-6};
  std::copy(dense, dense + 4, row);
  int *index = nullptr;
  ConvertToSparseFormat(&row, &index, 4);
  EXPECT_EQ(std::vector<int>(index, index + 4), (std::vector<int>{2, 2, 4, -1}));
  EXPECT_EQ(std::vector<double>(row, row + 3), (std::vector<double>{0.0, 2.5, -1e-6}));
  double back[4];
  ConvertToDenseFormat(row, index, 4, back);
  // The way back is not exact: 1e-7 was dropped by the conversion and returns as 0.
  EXPECT_EQ(std::vector<double>(back, back + 4), (std::vector<double>{0, 2.5, 0, -1e-6}));

  double *copy = nullptr;
  int *copy_index = nullptr;
  // The copy has storage of its own, which is why it is freed separately from the row and index it
  // was made from.
  AllocateAndCopySparseInstance(row, &copy, index, &copy_index);
  EXPECT_EQ(std::vector<int>(copy_index, copy_index + 4), (std::vector<int>{2, 2, 4, -1}));
  EXPECT_EQ(copy[2], -1e-6);
  FREE(copy);
  FREE(copy_index);
  FREE(row);
  FREE(index);

  // Zeros and a NaN give the empty SparseRow.
  ALLOCATE(row, 2);
  row[0] = 0.0;
  row[1] = std::nan("");
  ConvertToSparseFormat(&row, &index, 2);
  // An empty row is still a valid one: count 0, the end mark directly after it, and the unused 0.0
  // at entry 0 of the values.
  EXPECT_EQ(index[0], 0);
  EXPECT_EQ(index[1], -1);
  EXPECT_EQ(row[0], 0.0);
  double **d_data = nullptr;
  int **d_index = nullptr;
  // With one instance, the address of a single row pointer serves as an array of rows. The call
  // allocates both the outer arrays and the rows, so all four are freed below.
  AllocateAndCopyData(&row, &index, &d_data, &d_index, 1, 2);
  EXPECT_EQ(d_index[0][0], 0);
  EXPECT_EQ(d_index[0][1], -1);
  EXPECT_EQ(d_data[0][0], 0.0);
  FREE(d_data[0]);
  FREE(d_index[0]);
  FREE(d_data);
  FREE(d_index);
  FREE(row);
  FREE(index);
}

TEST(SparseRows, ConvertingAMissingRowEndsTheRun) {
  ChildResult r = RunInChild([] {
    double *row = nullptr;
    int *index = nullptr;
    ConvertToSparseFormat(&row, &index, 3);
  });
  // A missing row is an error with the memory status 4, unlike a row without present values, which
  // converts to an empty one.
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.output, "Memory error: Attempt to free NULL pointer\n");
}

TEST(SparseRows, SubspaceRenumbersInListOrder) {
  double values[] = {0.0, 1.5, 2.5, 4.5};
  int index[] = {3, 1, 2, 4, -1};
  double *data[] = {values};
  int *rows[] = {index};
  double *subs_data[] = {nullptr};
  int *subs_index[] = {nullptr};
  // The list counts features from 0 while index rows count from 1, so it picks features 4 and 1.
  // Their new numbers are their places in the list: feature 4 becomes 1 and feature 1 becomes 2.
  // The pairs keep the order of the source row, so 1.5 comes first as feature 2, then 4.5 as
  // feature 1, and feature 2 with its 2.5 disappears.
  const int selected[] = {3, 0};
  GetSubspaceData(subs_data, subs_index, data, 1, rows, 2, selected, 4);
  EXPECT_EQ(std::vector<int>(subs_index[0], subs_index[0] + 4), (std::vector<int>{2, 2, 1, -1}));
  EXPECT_EQ(std::vector<double>(subs_data[0], subs_data[0] + 3), (std::vector<double>{0.0, 1.5, 4.5}));
  free(subs_data[0]);
  free(subs_index[0]);
}

TEST(SparseRows, RemoveNullInstancesDropsEmptyIndexRows) {
  ChildResult r = RunInChild([] {
    double **data;
    int **index;
    int *labels;
    ALLOCATE(data, 3);
    ALLOCATE(index, 3);
    ALLOCATE(labels, 3);
    // Number of present values in each row; the middle one is empty and has to go.
    const int m[] = {1, 0, 1};
    for (int i = 0; i < 3; i++) {
      ALLOCATE(data[i], 2);
      ALLOCATE(index[i], 3);
      data[i][0] = 0.0;
      data[i][1] = 10 + i;
      index[i][0] = m[i];
      index[i][1] = m[i] ? 1 : -1;
      index[i][2] = -1;
      labels[i] = i;
    }
    int n = 3;
    // The arrays and the count go in by address, as the call changes them. Labels equal the
    // original positions, so 0 and 2 left over show that the right row went and that the labels
    // moved with the data.
    RemoveNullInstances(&data, &labels, &n, &index);
    printf("%d %d %d\n", n, labels[0], labels[1]);
  });
  EXPECT_EQ(r.output, "Removed 1 instances with no features\n2 0 2\n");
}

TEST(SparseRows, ShuffleIsReproducibleAndKeepsRowsTogether) {
  const int n = 6;
  double rows[n][1];
  int lists[n][1];
  double *data[n];
  int *labels[n];
  int n_labels[n];
  int index_rows[n][3];
  int *index[n];
  // Each array is marked with the original position, so the checks after the shuffle can tell
  // whether all of them were permuted alike. The index rows are only marks here and not valid
  // sparse rows.
  for (int i = 0; i < n; i++) {
    rows[i][0] = i;
    lists[i][0] = i;
    data[i] = rows[i];
    labels[i] = lists[i];
    n_labels[i] = i + 1;
    index_rows[i][0] = i;
    index[i] = index_rows[i];
  }
  // The shuffle draws from the process-wide random generator, so the seed must be set directly
  // before the call.
  srandom(7);
  RandomizeMultiLabelData(data, labels, n_labels, n, index);
  std::vector<int> first;
  for (int i = 0; i < n; i++) {
    const int k = static_cast<int>(data[i][0]);
    EXPECT_EQ(labels[i][0], k);
    EXPECT_EQ(n_labels[i], k + 1);
    EXPECT_EQ(index[i][0], k);
    first.push_back(k);
  }
  // The same seed from the original order gives the same order again.
  for (int i = 0; i < n; i++) data[i] = rows[i];
  // Seeding again restarts the same sequence. Both shuffles must then draw the same numbers in the
  // same order, so RandomizeData has to give the permutation that RandomizeMultiLabelData gave; an
  // extra draw in one of them would break this.
  srandom(7);
  int classes[n] = {0, 1, 2, 3, 4, 5};
  // Null in place of the index array means dense rows; the class numbers are moved along with
  // them.
  RandomizeData(data, n, classes, nullptr);
  for (int i = 0; i < n; i++) {
    EXPECT_EQ(static_cast<int>(data[i][0]), first[i]);
    EXPECT_EQ(classes[i], first[i]);
  }
}

}  // namespace
