/*
 * Checks the readers of single-label datasets by writing small files into a temporary directory,
 * reading them back and comparing the arrays with one shared table of rows and classes. The table
 * is spelled out as text in several formats and packed into binary twins, so the readers can be
 * held to the same expected result whatever the input form. Arrays that a reader allocates go into
 * a SingleLabelHolder, which frees them at the end of its scope. Tests of bad input, missing files
 * and failed allocations run the reader in a child, because there the reader ends the process, and
 * then compare exit status and printed text.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "core/error.h"
#include "data/sl-dataset.h"
#include "data/sl-readers.h"
#include "sl-fixtures.h"
#include "support/test-support.h"

namespace {

// One dataset of 4 instances, 4 inputs and 3 classes written in every form. Row 3
// has a single present value, so the sparse-storage readers keep all four.
const double kRows[4][4] = {{0.5, 0, 2, 0}, {0, 1.25, 0, 0}, {2.385, 0, 0, -1.5}, {0, 0, 0, 3}};
// Zero-based classes, as the readers must return them whatever numbering the file uses. Class 1
// occurs twice and each of the three classes occurs at least once, which the file numbered from 1
// depends on.
const int kClasses[4] = {1, 0, 2, 1};

// After the three counts each line holds four inputs and then a three-number class code. In the
// first line the code 0 1 0 has its 1 at position 1, so the class is 1.
const char kOneHot[] =
    "$ 4\n$ 4\n$ 3\n0.5 0 2 0 0 1 0\n0 1.25 0 0 1 0 0\n2.385 0 0 -1.5 0 0 1\n0 0 0 3 0 1 0\n";
// The labels are the classes plus one: 2, 1, 3, 2. Since they run from 1 up to the class count 3,
// the reader shifts them down to 1, 0, 2, 1.
const char kOneLabelFromOne[] =
    "[ONE LABEL]\n$ 4\n$ 4\n$ 3\n0.5 0 2 0 2\n0 1.25 0 0 1\n2.385 0 0 -1.5 3\n0 0 0 3 2\n";
// Here a label 0 occurs, so the numbers must come back without a shift.
const char kOneLabelFromZero[] =
    "[ONE LABEL]\n$ 4\n$ 4\n$ 3\n0.5 0 2 0 1\n0 1.25 0 0 0\n2.385 0 0 -1.5 2\n0 0 0 3 1\n";
// Pairs of feature and value, then the class, which is zero-based in the sparse form even though
// the features count from 1.
const char kSparse[] = "[SPARSE]\n$ 4\n$ 4\n$ 3\n1:0.5 3:2 1\n2:1.25 0\n1:2.385 4:-1.5 2\n4:3 1\n";
// The same pairs with every feature number one lower, announced by the 0 after the tag. Feature 3
// of the last line is therefore the same column as feature 4 in the text above.
const char kSparseBaseZero[] =
    "[SPARSE] 0\n$ 4\n$ 4\n$ 3\n0:0.5 2:2 1\n1:1.25 0\n0:2.385 3:-1.5 2\n3:3 1\n";

// Packs the table as a 7-byte tag, three 4-byte counts and, for each row, four doubles and the
// class. That makes 19 bytes of header and 36 bytes per row, 163 in all; the truncation case below
// cuts at an offset into this layout.
std::string DenseTwin() {
  BinaryBuilder b;
  b.Tag("DENSE").Int(4).Int(4).Int(3);
  for (int i = 0; i < 4; i++) {
    for (int f = 0; f < 4; f++) b.Double(kRows[i][f]);
    b.Int(kClasses[i]);
  }
  return b.bytes();
}

// Packs each row as its number of stored values m, the m values, the m one-based features and the
// class. Row 0 becomes 2, 0.5, 2.0, 1, 3, 1. The tag is a parameter because a six-letter tag is
// padded with a zero byte while SPARSEX fills all seven bytes, and both must be accepted.
std::string SparseTwin(const char *tag = "SPARSE") {
  BinaryBuilder b;
  b.Tag(tag).Int(4).Int(4).Int(3);
  for (int i = 0; i < 4; i++) {
    int m = 0;
    // The count has to be known before the values are written, hence a separate pass; each
    // comparison adds 0 or 1.
    for (int f = 0; f < 4; f++) m += kRows[i][f] != 0.0;
    b.Int(m);
    for (int f = 0; f < 4; f++)
      if (kRows[i][f] != 0.0) b.Double(kRows[i][f]);
    for (int f = 0; f < 4; f++)
      if (kRows[i][f] != 0.0) b.Int(f + 1);
    b.Int(kClasses[i]);
  }
  return b.bytes();
}

// Compares a dataset with the table through Value, so dense and sparse storage share one check.
// The ASSERT lines return from this helper when a count is wrong, before the loops index arrays of
// another size, but the calling test itself carries on.
void ExpectFixture(const SingleLabelHolder &d) {
  ASSERT_EQ(d.instances, 4);
  ASSERT_EQ(d.inputs, 4);
  ASSERT_EQ(d.classes, 3);
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(d.labels[i], kClasses[i]) << "instance " << i;
    // Exact comparison is intended: the decimal text and the literals of the table must give the
    // same doubles. A feature not stored in a sparse row counts as 0.0.
    for (int f = 0; f < 4; f++) EXPECT_EQ(d.Value(i, f), kRows[i][f]) << i << "," << f;
  }
}

// Writes `text` as the dataset file and, when given, `twin` as its "%s.bin".
std::string WriteDataset(const TempDir &dir, const std::string &text, const std::string &twin) {
  const std::string path = dir.Write("set.train", text);
  // An empty twin means that no .bin file is created, which leaves the reader only the text.
  if (!twin.empty()) dir.Write("set.train.bin", twin);
  return path;
}

// One way of writing the table. The twin is a std::string because its bytes include zeros, at
// which a C string would end.
struct FormCase {
  const char *name;
  std::string text;
  std::string twin;
};

// The list shared by the dense and the sparse test, so a form added here is checked against both
// readers.
std::vector<FormCase> Forms() {
  return {
      {"one-hot text", kOneHot, ""},
      {"one label numbered from 1", kOneLabelFromOne, ""},
      {"one label numbered from 0", kOneLabelFromZero, ""},
      {"sparse text, base 1", kSparse, ""},
      {"sparse text, base 0", kSparseBaseZero, ""},
      // The text beside a twin is garbage: the twin alone must be read.
      {"dense binary twin", "not a dataset", DenseTwin()},
      {"sparse binary twin", "not a dataset", SparseTwin()},
      {"sparse binary twin with tag SPARSEX", "not a dataset", SparseTwin("SPARSEX")},
  };
}

}  // namespace

// The index pointer of the holder stays null here, so Value reads the rows as plain dense arrays.
TEST(ReadDataAndLabels, EveryFormGivesTheSameDenseArrays) {
  for (const FormCase &c : Forms()) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = WriteDataset(dir, c.text, c.twin);
    // Declared inside the loop: the reader stores newly allocated arrays through these pointers,
    // and the holder must release them before the next form is read.
    SingleLabelHolder d;
    ReadDataAndLabels(&d.data, &d.labels, &d.instances, &d.inputs, &d.classes, path.c_str(), false);
    ExpectFixture(d);
  }
}

// Dense input is converted on the way in and sparse input is kept sparse, yet both must end in the
// same layout. All four rows have a present value, so none is dropped and the default row count of
// the holder is right.
TEST(ReadDataAndLabelsInSparseFormat, EveryFormGivesTheSameSparseArrays) {
  for (const FormCase &c : Forms()) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = WriteDataset(dir, c.text, c.twin);
    SingleLabelHolder d;
    const double gib = ReadDataAndLabelsInSparseFormat(&d.data, &d.labels, &d.instances, &d.inputs,
                                                       &d.classes, path.c_str(), &d.index, 0);
    ExpectFixture(d);
    EXPECT_GT(gib, 0.0);
    // Index rows are [m, ascending 1-based features, -1] with an unused value slot 0.
    EXPECT_EQ(d.index[0][0], 2);
    EXPECT_EQ(d.index[0][1], 1);
    EXPECT_EQ(d.index[0][2], 3);
    EXPECT_EQ(d.index[0][3], -1);
    EXPECT_EQ(d.data[0][0], 0.0);
  }
}

// The last argument asks for labels alone. The data pointer must stay null, which also keeps the
// holder from freeing rows that were never allocated.
TEST(ReadDataAndLabels, LabelsOnlyLeavesDataUntouched) {
  TempDir dir;
  const std::string path = dir.Write("set.train", kOneHot);
  SingleLabelHolder d;
  ReadDataAndLabels(&d.data, &d.labels, &d.instances, &d.inputs, &d.classes, path.c_str(), true);
  EXPECT_EQ(d.data, nullptr);
  for (int i = 0; i < 4; i++) EXPECT_EQ(d.labels[i], kClasses[i]);
}

// Pins down how a class is derived from a one-hot code and when one-label numbers are shifted to
// start at 0.
TEST(ReadDataAndLabels, ClassCodesAndNumbering) {
  struct Case {
    const char *name;
    const char *text;
    int first, second;
  };
  // In the first case 8 1 0 1 has two ones and the later, at position 2, decides. Labels 1 and 2
  // of two classes reach the class count without a 0, so they become 0 and 1. In the last case the
  // tokens 7, 1 0, 8, 0 1 are taken in sequence across the line breaks, giving classes 0 and 1.
  const Case cases[] = {
      {"last exact 1.0 of the one-hot code wins", "$ 2\n$ 1\n$ 3\n7 0 1 0\n8 1 0 1\n", 1, 2},
      {"one label 1 and 2 of two classes", "[ONE LABEL]\n$ 2\n$ 1\n$ 2\n7 1\n8 2\n", 0, 1},
      {"one label 0 and 1 kept", "[ONE LABEL]\n$ 2\n$ 1\n$ 2\n7 0\n8 1\n", 0, 1},
      // Numbered from 1 but the last class unused: the numbers are kept as written.
      {"one label 1 and 1 of three classes", "[ONE LABEL]\n$ 2\n$ 1\n$ 3\n7 1\n8 1\n", 1, 1},
      {"no tag, line breaks carry no meaning", "$ 2\n$ 1\n$ 2\n7\n1 0 8 0\n1\n", 0, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.Write("set.train", c.text);
    SingleLabelHolder d;
    ReadDataAndLabels(&d.data, &d.labels, &d.instances, &d.inputs, &d.classes, path.c_str(), false);
    EXPECT_EQ(d.labels[0], c.first);
    EXPECT_EQ(d.labels[1], c.second);
    // Each case uses 7 and 8 as its only inputs, so a reader that loses step between inputs and
    // class tokens is noticed here.
    EXPECT_EQ(d.data[0][0], 7.0);
    EXPECT_EQ(d.data[1][0], 8.0);
  }
}

// Only the three counts are read, so there are no arrays to hold or release.
TEST(ReadDataInfo, CountsOfEveryTextForm) {
  const char *texts[] = {kOneHot, kOneLabelFromOne, kSparse};
  for (const char *text : texts) {
    TempDir dir;
    const std::string path = dir.Write("set.train", text);
    int instances = 0, inputs = 0, classes = 0;
    ReadDataInfo(&instances, &inputs, &classes, path.c_str());
    EXPECT_EQ(instances, 4);
    EXPECT_EQ(inputs, 4);
    EXPECT_EQ(classes, 3);
  }
}

// The function returns 1 for a pair and 0 for the class token. The caller owns the position and
// passes it on from call to call; each call moves it past the token just read.
TEST(GetNextPair, TokensOfOneLine) {
  // "1:0.5\t3:2  1\n": two pairs, then the class with the newline attached.
  const char line[] = "1:0.5\t3:2  1\n";
  int position = 0, feature = 0, label = -1;
  double value = 0;
  EXPECT_EQ(GetNextPair(line, &position, &feature, &value, &label), 1);
  EXPECT_EQ(feature, 1);
  EXPECT_EQ(value, 0.5);
  // The five characters of 1:0.5 and the tab after them are consumed, so the next call starts on
  // the 3.
  EXPECT_EQ(position, 6);
  EXPECT_EQ(GetNextPair(line, &position, &feature, &value, &label), 1);
  EXPECT_EQ(feature, 3);
  EXPECT_EQ(value, 2.0);
  // Two blanks stand before the class. They must not count as an empty token, which would give
  // label 0.
  EXPECT_EQ(GetNextPair(line, &position, &feature, &value, &label), 0);
  EXPECT_EQ(label, 1);
  // An empty remainder is a class token of value 0.
  const char empty[] = "";
  // The position belongs to the previous line, so it is set back by hand before a new one. The
  // label still holds 1 from above, which makes the 0 expected below a real result of this call.
  position = 0;
  EXPECT_EQ(GetNextPair(empty, &position, &feature, &value, &label), 0);
  EXPECT_EQ(label, 0);
  // A pair whose value is missing reads 0 and never runs into the next token.
  const char bare[] = "2:\v 5:1 0";
  position = 0;
  EXPECT_EQ(GetNextPair(bare, &position, &feature, &value, &label), 1);
  // A parser that skips white space, as strtod does, would step over the vertical tab and the
  // blank and return 5 from the next pair. The variable held 2 before, so 0 must have been
  // written.
  EXPECT_EQ(value, 0.0);
}

// The index base is decided by what follows the tag on its line, and the wrong base would shift
// all features by one column.
TEST(ReadSparseDataAndLabels, IndexBaseOfTheTagLine) {
  struct Case {
    const char *name;
    const char *text;
  };
  const Case cases[] = {
      {"tag alone gives base 1", "[SPARSE]\n$ 1\n$ 4\n$ 2\n1:0.5 3:2 1\n"},
      {"tag, blank and 0 gives base 0", "[SPARSE] 0\n$ 1\n$ 4\n$ 2\n0:0.5 2:2 1\n"},
      // "[SPARSE]\r\n" is ten characters with nothing readable: base 0.
      {"carriage return gives base 0", "[SPARSE]\r\n$ 1\n$ 4\n$ 2\n0:0.5 2:2 1\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.Write("set.train", c.text);
    SingleLabelHolder d;
    ReadSparseDataAndLabels(&d.data, &d.labels, &d.instances, &d.inputs, &d.classes, path.c_str(),
                            false);
    // The result is a dense row although the file is sparse: with base 1 the pairs 1:0.5 and 3:2
    // land in columns 0 and 2, with base 0 the pairs 0:0.5 and 2:2 do, and the gaps are filled
    // with 0.
    EXPECT_EQ(d.data[0][0], 0.5);
    EXPECT_EQ(d.data[0][1], 0.0);
    EXPECT_EQ(d.data[0][2], 2.0);
    EXPECT_EQ(d.data[0][3], 0.0);
    EXPECT_EQ(d.labels[0], 1);
  }
}

// A limit of 10 exceeds the 4 instances, so nothing may be left out or reordered.
TEST(ReadLimitedDataAndLabels, LimitAtLeastInstancesReturnsTheWholeFileInOrder) {
  const char *texts[] = {kOneHot, kSparse};
  for (const char *text : texts) {
    TempDir dir;
    const std::string path = dir.Write("set.train", text);
    SingleLabelHolder d;
    ReadLimitedDataAndLabels(&d.data, &d.labels, &d.instances, &d.inputs, &d.classes, path.c_str(),
                             10);
    ExpectFixture(d);
  }
}

// Reads two of the four instances twice and compares which rows were chosen, not just how many.
TEST(ReadLimitedDataAndLabels, SubsetKeepsFileOrderAndIsRepeatable) {
  const char *texts[] = {kOneHot, kSparse};
  for (const char *text : texts) {
    TempDir dir;
    const std::string path = dir.Write("set.train", text);
    int kept_rows[2][2];
    for (int run = 0; run < 2; run++) {
      // Restarts the random() sequence before each run, which is what makes the two choices
      // comparable.
      srandom(1);
      SingleLabelHolder d;
      ReadLimitedDataAndLabels(&d.data, &d.labels, &d.instances, &d.inputs, &d.classes,
                               path.c_str(), 2);
      ASSERT_EQ(d.instances, 2);
      // Identify each kept row by its values; rows must come in file order.
      for (int k = 0; k < 2; k++) {
        // Stays -1 when a returned row matches nothing in the table, for instance when values and
        // label come from different instances. The four table rows differ from each other, so at
        // most one can match.
        int found = -1;
        for (int i = 0; i < 4; i++) {
          bool same = d.labels[k] == kClasses[i];
          for (int f = 0; f < 4; f++) same = same && d.data[k][f] == kRows[i][f];
          if (same) found = i;
        }
        ASSERT_GE(found, 0);
        kept_rows[run][k] = found;
      }
      // The strict comparison also rules out that the same row is returned twice.
      EXPECT_LT(kept_rows[run][0], kept_rows[run][1]);
    }
    EXPECT_EQ(kept_rows[0][0], kept_rows[1][0]);
    EXPECT_EQ(kept_rows[0][1], kept_rows[1][1]);
  }
}

TEST(SparseStorage, DropsInstancesWithoutPresentValues) {
  // Ten announced instances of which two hold only zeros or values of magnitude
  // 1e-6; the dense readers keep them as zero rows.
  std::string sparse = "[SPARSE]\n$ 10\n$ 3\n$ 2\n";
  // The same ten instances as dense text, so both paths into sparse storage must drop the same
  // rows.
  std::string dense = "[ONE LABEL]\n$ 10\n$ 3\n$ 2\n";
  for (int i = 0; i < 10; i++) {
    if (i == 3) {
      sparse += "2:0.000001 1\n";
      dense += "0 0.000001 0 1\n";
    } else if (i == 7) {
      sparse += "0\n";
      dense += "0 0 0 0\n";
    } else {
      // Line i stores the value i + 1 in feature i % 3 + 1. For i = 4 that is 2:5 with class 0.
      sparse += std::to_string(i % 3 + 1) + ":" + std::to_string(i + 1) + " " +
                std::to_string(i % 2) + "\n";
      std::string values[3] = {"0", "0", "0"};
      values[i % 3] = std::to_string(i + 1);
      dense += values[0] + " " + values[1] + " " + values[2] + " " + std::to_string(i % 2) + "\n";
    }
  }
  for (const std::string &text : {sparse, dense}) {
    TempDir dir;
    const std::string path = dir.Write("set.train", text);
    SingleLabelHolder d;
    ReadDataAndLabelsInSparseFormat(&d.data, &d.labels, &d.instances, &d.inputs, &d.classes,
                                    path.c_str(), &d.index, 0);
    d.rows = 8;
    EXPECT_EQ(d.instances, 8);
    // Only i = 3 is dropped before i = 4, so that instance moves from slot 4 to slot 3. Its value
    // 5 sits in feature 2 of the file, which is feature 1 for Value.
    EXPECT_EQ(d.Value(3, 1), 5.0);  // the fifth line moved up to slot 3
    SingleLabelHolder kept;
    // The dense reader on the same file keeps all ten, so slot 7 is still the zero row and nothing
    // has moved up.
    ReadDataAndLabels(&kept.data, &kept.labels, &kept.instances, &kept.inputs, &kept.classes,
                      path.c_str(), false);
    EXPECT_EQ(kept.instances, 10);
    EXPECT_EQ(kept.data[7][0], 0.0);
  }
}

TEST(ReadBinaryDataAndLabels, DenseToSparseKeepsOnlyValuesAboveOneMillionth) {
  BinaryBuilder b;
  // The threshold is on the magnitude and is strict: 1e-6 itself is dropped, -2e-6 and 0.25 stay,
  // so m is 2 with features 2 and 3.
  b.Tag("DENSE").Int(1).Int(3).Int(2).Double(1e-6).Double(-2e-6).Double(0.25).Int(1);
  TempDir dir;
  const std::string path = dir.Write("set.bin", b.bytes());
  SingleLabelHolder d;
  // The returned size is in GiB. For m = 2 a row takes m + 2 index ints and m + 1 doubles, 16 + 24
  // = 40 bytes, which is the 12 m + 16 used below; with 16 for the instance that makes 56 bytes.
  const double gib = ReadBinaryDataAndLabels(&d.data, &d.labels, &d.instances, &d.inputs,
                                             &d.classes, path.c_str(), &d.index, 0, true);
  ASSERT_EQ(d.index[0][0], 2);
  EXPECT_EQ(d.index[0][1], 2);
  EXPECT_EQ(d.index[0][2], 3);
  EXPECT_EQ(d.index[0][3], -1);
  EXPECT_EQ(d.data[0][1], -2e-6);
  // 16 bytes for the instance and 12 m + 16 for its row of m = 2 values.
  EXPECT_DOUBLE_EQ(gib, (16.0 + 12.0 * 2 + 16.0) / 1073741824.0);
}

TEST(ReadBinaryDataAndLabels, ProgressLines) {
  TempDir dir;
  const std::string path = dir.Write("set.bin", DenseTwin());
  ChildResult r = RunInChild([&] {
    SingleLabelHolder d;
    // The 3 turns the progress lines on; the other tests pass 0 and expect none. A null index is
    // accepted here because the last argument asks for dense rows.
    ReadBinaryDataAndLabels(&d.data, &d.labels, &d.instances, &d.inputs, &d.classes, path.c_str(),
                            nullptr, 3, false);
  });
  EXPECT_EQ(r.status, 0);
  // Each line ends in a carriage return so that the next overwrites it on a terminal, and a single
  // newline closes the last one.
  EXPECT_EQ(r.output,
            "Read instances: 1/4\rRead instances: 2/4\rRead instances: 3/4\r"
            "Read instances: 4/4\r\n");
}

// Every malformed input ends the run with the reader's own message and status.
TEST(SingleLabelReaders, BadInputEndsWithTheReadersMessage) {
  using Reader = std::function<void(const char *)>;
  // The four wrappers reduce the readers to a function of the path, so one table can pair any
  // content with any reader.
  const Reader dense = [](const char *path) {
    SingleLabelHolder d;
    ReadDataAndLabels(&d.data, &d.labels, &d.instances, &d.inputs, &d.classes, path, false);
  };
  // Opens the given path directly as binary, without the .bin suffix that the text readers look
  // for.
  const Reader binary = [](const char *path) {
    SingleLabelHolder d;
    ReadBinaryDataAndLabels(&d.data, &d.labels, &d.instances, &d.inputs, &d.classes, path,
                            &d.index, 0, false);
  };
  // Differs from the wrapper above only in the last argument, which keeps the rows sparse. Several
  // cases run through both, since each path must check the stored values.
  const Reader binary_sparse = [](const char *path) {
    SingleLabelHolder d;
    ReadBinaryDataAndLabels(&d.data, &d.labels, &d.instances, &d.inputs, &d.classes, path,
                            &d.index, 0, true);
  };
  const Reader sparse_storage = [](const char *path) {
    SingleLabelHolder d;
    ReadDataAndLabelsInSparseFormat(&d.data, &d.labels, &d.instances, &d.inputs, &d.classes, path,
                                    &d.index, 0);
  };
  // Removes three of the four bytes of the last class, so everything before it reads well and the
  // failure comes at the very end.
  const std::string truncated = SparseTwin().substr(0, SparseTwin().size() - 3);
  // After the 19 header bytes, 21 remain: two full doubles and five bytes of the third, so the cut
  // falls inside the first row.
  const std::string dense_truncated = DenseTwin().substr(0, 40);
  BinaryBuilder too_many, feature_zero, feature_high, bad_class, negative;
  // Stores m = 3 for only 2 inputs. The file is otherwise complete, so the count itself has to be
  // rejected and not a missing byte.
  too_many.Tag("SPARSE").Int(1).Int(2).Int(2).Int(3).Double(1).Double(2).Double(3).Int(1).Int(2)
      .Int(2).Int(0);
  feature_zero.Tag("SPARSE").Int(1).Int(2).Int(2).Int(1).Double(1).Int(0).Int(0);
  feature_high.Tag("SPARSE").Int(1).Int(2).Int(2).Int(1).Double(1).Int(3).Int(0);
  // With two classes only 0 and 1 are valid, so class 2 is the first value out of range.
  bad_class.Tag("DENSE").Int(1).Int(1).Int(2).Double(1).Int(2);
  negative.Tag("DENSE").Int(-1).Int(1).Int(2);
  struct Case {
    const char *name;
    std::string content;
    Reader read;
    int status;
    const char *output;
  };
  // The printed feature is the number after the base is taken off: 5 with base 1 gives 4, and 0
  // gives -1. The huge count must end as a failed read, status 5, and not as a memory error,
  // status 4. The lower-case tag is built with an explicit length of 7 to keep its zero byte.
  const Case cases[] = {
      {"missing count", "$ 4\n$ 4\n", dense, 5, "Read failed: ReadDataAndLabels\n"},
      {"missing value", "$ 2\n$ 2\n$ 2\n1 2 0 1\n3\n", dense, 5, "Read failed: ReadDataAndLabels\n"},
      {"word for a value", "$ 1\n$ 2\n$ 2\n1 x 0 1\n", dense, 5, "Read failed: ReadDataAndLabels\n"},
      {"one-hot code without 1.0", "$ 1\n$ 1\n$ 3\n5 0 0.999 0\n", dense, 5,
       "Read failed: ReadDataAndLabels\n"},
      {"negative count", "$ -3\n$ 2\n$ 2\n", dense, 5, "Read failed: ReadDataAndLabels\n"},
      {"huge count, short file", "$ 2000000000\n$ 1000\n$ 2\n1 2\n", dense, 5,
       "Read failed: ReadDataAndLabels\n"},
      {"class outside the classes", "[ONE LABEL]\n$ 2\n$ 1\n$ 2\n1 0\n2 5\n", dense, 5,
       "Read failed: ReadDataAndLabels: class out of range\n"},
      {"negative class", "[ONE LABEL]\n$ 1\n$ 1\n$ 2\n1 -1\n", dense, 5,
       "Read failed: ReadDataAndLabels: class out of range\n"},
      {"sparse feature beyond the inputs", "[SPARSE]\n$ 1\n$ 4\n$ 2\n5:1 0\n", dense, 5,
       "Feature: 4\nRead failed: Bad read feature\n"},
      {"sparse feature 0 with base 1", "[SPARSE]\n$ 1\n$ 4\n$ 2\n0:1 0\n", dense, 5,
       "Feature: -1\nRead failed: Bad read feature\n"},
      {"sparse line missing", "[SPARSE]\n$ 2\n$ 4\n$ 2\n1:1 0\n", dense, 5,
       "Read failed: ReadSparseDataAndLabels: Problems reading file\n"},
      {"sparse class outside", "[SPARSE]\n$ 1\n$ 4\n$ 2\n1:1 2\n", dense, 5,
       "Read failed: ReadSparseDataAndLabels: class out of range\n"},
      {"sparse storage, bad feature", "[SPARSE]\n$ 1\n$ 4\n$ 2\n9:1 0\n", sparse_storage, 5,
       "Read failed: Bad read feature\n"},
      {"sparse storage, dense value missing", "$ 1\n$ 2\n$ 2\n1\n", sparse_storage, 5,
       "Read failed: ReadDataAndLabelsInSparseFormat\n"},
      {"lower-case binary tag", std::string("sparse\0", 7) + SparseTwin().substr(7), binary, 3,
       "File error: Unknown format for binary file\n"},
      {"binary header cut", "DENS", binary, 5, "Read failed: ReadBinaryDataAndLabels: truncated file\n"},
      {"binary negative count", negative.bytes(), binary, 5,
       "Read failed: ReadBinaryDataAndLabels: negative count\n"},
      {"truncated sparse twin", truncated, binary, 5,
       "Read failed: ReadBinaryDataAndLabels: truncated file\n"},
      {"truncated sparse twin kept sparse", truncated, binary_sparse, 5,
       "Read failed: ReadBinaryDataAndLabels: truncated file\n"},
      {"truncated dense twin", dense_truncated, binary, 5,
       "Read failed: ReadBinaryDataAndLabels: truncated file\n"},
      {"stored m above the inputs", too_many.bytes(), binary, 5,
       "Read failed: ReadBinaryDataAndLabels: bad number of stored values\n"},
      {"stored m above the inputs, kept sparse", too_many.bytes(), binary_sparse, 5,
       "Read failed: ReadBinaryDataAndLabels: bad number of stored values\n"},
      {"stored feature 0", feature_zero.bytes(), binary, 5, "Read failed: Bad read feature\n"},
      {"stored feature 0, kept sparse", feature_zero.bytes(), binary_sparse, 5,
       "Read failed: Bad read feature\n"},
      {"stored feature above the inputs", feature_high.bytes(), binary, 5,
       "Read failed: Bad read feature\n"},
      {"binary class outside", bad_class.bytes(), binary, 5,
       "Read failed: ReadBinaryDataAndLabels: class out of range\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.Write("bad.train", c.content);
    ChildResult r = RunInChild([&] { c.read(path.c_str()); });
    EXPECT_EQ(r.status, c.status);
    // The whole output is compared, so a further message or a progress line would fail the case
    // too.
    EXPECT_EQ(r.output, c.output);
  }
}

TEST(SingleLabelReaders, MissingFiles) {
  TempDir dir;
  const std::string path = dir.path() + "/absent.train";
  struct Case {
    const char *name;
    std::function<void()> read;
    int status;
    std::string output;
  };
  // The dense and limited readers print the path before their error, the binary and sparse readers
  // do not, and the exit status differs as well. The output is a std::string because the path is
  // known only at run time.
  const Case cases[] = {
      {"dense reader",
       [&] {
         SingleLabelHolder d;
         ReadDataAndLabels(&d.data, &d.labels, &d.instances, &d.inputs, &d.classes, path.c_str(),
                           false);
       },
       3, "Dataset " + path + " not found\nFile error: ReadDataAndLabels\n"},
      {"limited reader",
       [&] {
         SingleLabelHolder d;
         ReadLimitedDataAndLabels(&d.data, &d.labels, &d.instances, &d.inputs, &d.classes,
                                  path.c_str(), 2);
       },
       3, "Dataset " + path + " not found\nFile error: ReadLimitedDataAndLabels\n"},
      {"binary reader",
       [&] {
         SingleLabelHolder d;
         ReadBinaryDataAndLabels(&d.data, &d.labels, &d.instances, &d.inputs, &d.classes,
                                 path.c_str(), nullptr, 0, false);
       },
       3, "File error: Cannot open input file\n"},
      {"sparse reader",
       [&] {
         SingleLabelHolder d;
         ReadSparseDataAndLabels(&d.data, &d.labels, &d.instances, &d.inputs, &d.classes,
                                 path.c_str(), false);
       },
       1, "Not yet implemented: ReadSparseDataAndLabels\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ChildResult r = RunInChild(c.read);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.output, c.output);
  }
}

// The streaming functions fill buffers of the caller and leave the file open, so this test
// supplies the storage and closes the file itself.
TEST(ReadNextInstanceAndLabel, StreamsOneLabelFiles) {
  TempDir dir;
  const std::string path = dir.Write("set.train", kOneLabelFromZero);
  FILE *f = fopen(path.c_str(), "r");
  ASSERT_NE(f, nullptr);
  bool first = true;
  int inputs = 0, classes = 0, label = -1;
  double row[4];
  // While the flag is true the call reads only the counts, returns the number of instances and
  // clears the flag. No instance is delivered yet; those follow one per call, with -1 as the
  // return value.
  EXPECT_EQ(ReadNextInstanceAndLabel(row, &label, &inputs, &classes, f, &first), 4);
  EXPECT_FALSE(first);
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(ReadNextInstanceAndLabel(row, &label, &inputs, &classes, f, &first), -1);
    EXPECT_EQ(label, kClasses[i]);
    EXPECT_EQ(row[3], kRows[i][3]);
  }
  // Blocks of three: a full block, then the single instance left.
  first = true;
  double storage[3][4];
  // The block function takes row pointers, so these point into the array above. The flag was set
  // again while the file stood at its end, so the next call has to return to the start of the
  // file.
  double *rows[3] = {storage[0], storage[1], storage[2]};
  int labels[3];
  EXPECT_EQ(ReadNextBlockOfInstancesAndLabels(rows, labels, &inputs, &classes, f, &first, 3), 4);
  EXPECT_EQ(ReadNextBlockOfInstancesAndLabels(rows, labels, &inputs, &classes, f, &first, 3), -1);
  EXPECT_EQ(labels[2], kClasses[2]);
  // A marker that is no class, so the check after the last call proves that the slot was written
  // again.
  labels[0] = -7;
  // Only one instance is left for a block of three. The return value is -1 as for a full block, so
  // it does not tell the caller how many rows were filled.
  EXPECT_EQ(ReadNextBlockOfInstancesAndLabels(rows, labels, &inputs, &classes, f, &first, 3), -1);
  EXPECT_EQ(labels[0], kClasses[3]);
  fclose(f);

  const std::string other = dir.Write("other.train", kOneHot);
  // A one-hot file has no one-label tag and is refused on the first call, the one that reads the
  // header.
  ChildResult r = RunInChild([&] {
    FILE *g = fopen(other.c_str(), "r");
    bool again = true;
    ReadNextInstanceAndLabel(row, &label, &inputs, &classes, g, &again);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output,
            "Not yet implemented: Read next instance and label function only for one label "
            "datasets\n");
}

TEST(SingleLabelReaders, AllocationFailuresNameTheArray) {
  TempDir dir;
  const std::string twin = dir.Write("set.bin", DenseTwin());
  const std::string sparse = dir.Write("set.train", kSparse);
  struct Case {
    const char *name;
    // Selects which allocation fails: in the sparse reader 0 hits the line buffer and 2 a dense
    // row. The numbers follow the order of allocations in the readers, so adding or moving one
    // there means adjusting them here.
    long countdown;
    std::function<void()> read;
    const char *output;
  };
  const Case cases[] = {
      {"binary rows", 0,
       [&] {
         SingleLabelHolder d;
         ReadBinaryDataAndLabels(&d.data, &d.labels, &d.instances, &d.inputs, &d.classes,
                                 twin.c_str(), nullptr, 0, false);
       },
       "Memory error: ReadBinaryDataAndLabels: *data\n"},
      {"sparse line buffer", 0,
       [&] {
         SingleLabelHolder d;
         ReadSparseDataAndLabels(&d.data, &d.labels, &d.instances, &d.inputs, &d.classes,
                                 sparse.c_str(), false);
       },
       "Memory error: ReadSparseDataAndLabels: line\n"},
      {"sparse dense row", 2,
       [&] {
         SingleLabelHolder d;
         ReadSparseDataAndLabels(&d.data, &d.labels, &d.instances, &d.inputs, &d.classes,
                                 sparse.c_str(), false);
       },
       "Memory error: ReadData: (*data)[i]\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ChildResult r = RunInChild([&] {
      // Set inside the child and right before the read, so that building the files does not use up
      // the countdown and the test process keeps its normal allocation.
      SetAllocationFailureCountdown(c.countdown);
      c.read();
    });
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.output, c.output);
  }
}
