// Single-label dataset files: dense text reading, the streaming and random-subset
// readers, the class-stratified fold order and class noise. The sparse text and
// binary forms are read by data/sl-readers.cpp.
#include "data/sl-dataset.h"

#include <cmath>
#include <cstring>
#include <string>

#include "core/error.h"
#include "core/random.h"
#include "data/sl-common.h"
#include "data/sl-readers.h"

using sldata::AllocateWithMessage;
using sldata::CheckClass;
using sldata::CheckCounts;
using sldata::CheckTextCapacity;
using sldata::FileCloser;

namespace {

// The tag decides how the rest of a text file is parsed: sparse files go to another reader,
// one-label files end each instance with an integer class, and untagged files end it with a
// one-hot code.
enum TagKind { kTagNone, kTagSparse, kTagOneLabel };

// Reads the first line (at most 99 characters) and classifies it; without a tag the
// stream goes back to its start so that the line is read again as a count line.
// Returns false when there is no first line.
bool ReadTagLine(FILE *file, TagKind *tag) {
  char line[100];
  if (fgets(line, sizeof line, file) == nullptr) return false;
  // Only the prefix is compared, so text after the tag is accepted. It must fit in the buffer,
  // since the rest of a longer line would stay in the stream for ReadCounts.
  if (strncmp(line, "[SPARSE]", 8) == 0) {
    *tag = kTagSparse;
  } else if (strncmp(line, "[ONE LABEL]", 11) == 0) {
    *tag = kTagOneLabel;
  } else {
    *tag = kTagNone;
    rewind(file);
  }
  return true;
}

// Expects three "$ number" entries in the order instances, inputs, classes. The newline in each
// format skips any run of white space, so blank lines between entries do no harm. Reading stops at
// the first mismatch and leaves the later outputs unset.
bool ReadCounts(FILE *file, int *instances, int *inputs, int *classes) {
  return fscanf(file, "$ %d\n", instances) == 1 && fscanf(file, "$ %d\n", inputs) == 1 &&
         fscanf(file, "$ %d\n", classes) == 1;
}

// Reads one instance: `inputs` values into row, then the class (an integer, or the
// one-hot code whose last exact 1.0 names the class). Returns false on a missing
// value or class; an one-hot code without a 1.0 counts as a missing class.
bool ReadInstance(FILE *file, double *row, int inputs, int classes, bool one_label, int *label) {
  for (int j = 0; j < inputs; j++)
    if (fscanf(file, "%lf", &row[j]) != 1) return false;
  if (one_label) return fscanf(file, "%d", label) == 1;
  // Starting from -1 tells a code without a 1.0 from class 0; for example 0 0 1 gives class 2 and
  // 0 0 0 gives false.
  int found = -1;
  for (int c = 0; c < classes; c++) {
    double flag;
    if (fscanf(file, "%lf", &flag) != 1) return false;
    if (flag == 1.0) found = c;
  }
  *label = found;
  return found >= 0;
}

// With 4 inputs and 3 classes this is 5 tokens for a one-label file and 7 for a one-hot file. The
// sum is made in long so that two large counts do not overflow an int.
long TokensPerInstance(int inputs, int classes, bool one_label) {
  return static_cast<long>(inputs) + (one_label ? 1 : classes);
}

// Callers go on to use the stream without another null test, so they rely on this ending the run.
void NotFound(const char *path, const char *message) {
  printf("Dataset %s not found\n", path);
  OnErrorExit(kFileError, message);
}

}  // namespace

void ReadDataAndLabels(double ***data, int **labels, int *instances, int *inputs, int *classes,
                       const char *path, bool labels_only) {
  const std::string binary = std::string(path) + ".bin";
  // A readable binary sibling takes precedence over the text file, which is then not opened at
  // all.
  if (sldata::IsReadable(binary.c_str())) {
    ReadBinaryDataAndLabels(data, labels, instances, inputs, classes, binary.c_str(), nullptr, 0,
                            false);
    return;
  }
  FILE *f = fopen(path, "r");
  if (f == nullptr) NotFound(path, "ReadDataAndLabels");
  FileCloser file(f);
  TagKind tag;
  if (!ReadTagLine(f, &tag)) OnErrorExit(kReadFailed, "ReadDataAndLabels");
  if (tag == kTagSparse) {
    // The sparse reader receives the path rather than this stream, so the stream is released
    // first.
    file.Close();
    ReadSparseDataAndLabels(data, labels, instances, inputs, classes, path, labels_only);
    return;
  }
  const bool one_label = tag == kTagOneLabel;
  if (!ReadCounts(f, instances, inputs, classes)) OnErrorExit(kReadFailed, "ReadDataAndLabels");
  CheckCounts(*instances, *inputs, *classes, "ReadDataAndLabels");
  // Runs before any array is sized from the header: 100 one-label instances of 4 inputs need at
  // least 500 bytes after the count lines.
  CheckTextCapacity(f, *instances, TokensPerInstance(*inputs, *classes, one_label),
                    "ReadDataAndLabels");

  double *work = nullptr;
  // Values must still be parsed to reach each class, so a single scratch row is overwritten by
  // every instance, and *data is left untouched.
  if (labels_only) {
    if (*instances > 0)
      work = AllocateWithMessage<double>(static_cast<long>(*inputs) + *classes, "ReadDataAndLabels");
  }
  else
    *data = AllocateWithMessage<double *>(*instances, "ReadDataAndLabels");
  *labels = AllocateWithMessage<int>(*instances, "ReadDataAndLabels");
  int largest = -1;
  for (int i = 0; i < *instances; i++) {
    double *row = work;
    if (!labels_only) {
      AllocateOrExit(&(*data)[i], *inputs, "ReadData", "(*data)[i]");
      row = (*data)[i];
    }
    if (!ReadInstance(f, row, *inputs, *classes, one_label, &(*labels)[i]))
      OnErrorExit(kReadFailed, "ReadDataAndLabels");
    // The largest label reveals numbering from 1. With 3 classes, labels 1 to 3 give 3 and are
    // shifted to 0 to 2; a file mixing 0 and 3 would be shifted too, and its 0, now -1, is refused
    // by the check below.
    if ((*labels)[i] > largest) largest = (*labels)[i];
  }
  file.Close();
  // Files that number their classes from 1 show it by using the class `classes`.
  if (one_label && largest == *classes)
    for (int i = 0; i < *instances; i++) (*labels)[i]--;
  // Must follow the shift, because a valid file numbered from 1 holds the label `classes` until
  // then.
  for (int i = 0; i < *instances; i++)
    CheckClass((*labels)[i], *classes, "ReadDataAndLabels: class out of range");
  if (work != nullptr) FREE(work);
}

// Reads the header alone, allocating nothing. The tag is consumed but not acted on, so the same
// three count lines are expected after any tag.
void ReadDataInfo(int *instances, int *inputs, int *classes, const char *path) {
  FILE *f = fopen(path, "r");
  if (f == nullptr) NotFound(path, "ReadDataAndLabels");
  FileCloser file(f);
  TagKind tag;
  if (!ReadTagLine(f, &tag)) OnErrorExit(kReadFailed, "ReadDataAndLabels");
  if (!ReadCounts(f, instances, inputs, classes)) OnErrorExit(kReadFailed, "ReadDataAndLabels");
}

// The first call, with *first_call true, reads only the header and returns the instance count;
// each later call reads one instance and returns -1. The caller must count the calls, since
// reading past the last instance ends the run, and must keep *inputs and *classes unchanged
// between them.
int ReadNextInstanceAndLabel(double *row, int *label, int *inputs, int *classes, FILE *file,
                             bool *first_call) {
  if (*first_call) {
    rewind(file);
    TagKind tag;
    if (!ReadTagLine(file, &tag)) OnErrorExit(kReadFailed, "ReadNextInstanceAndLabel");
    if (tag != kTagOneLabel)
      OnErrorExit(kNotYetImplemented,
                  "Read next instance and label function only for one label datasets");
    int instances;
    if (!ReadCounts(file, &instances, inputs, classes))
      OnErrorExit(kReadFailed, "ReadNextInstanceAndLabel");
    CheckCounts(instances, *inputs, *classes, "ReadNextInstanceAndLabel");
    *first_call = false;
    return instances;
  }
  if (!ReadInstance(file, row, *inputs, *classes, true, label))
    OnErrorExit(kReadFailed, "ReadNextInstanceAndLabel");
  // Numbering from 1 cannot be recognised while streaming, as the largest label is not yet known,
  // so labels here must already start at 0.
  CheckClass(*label, *classes, "ReadNextInstanceAndLabel: class out of range");
  return -1;
}

// The stream counters of ReadNextBlockOfInstancesAndLabels: one file at a time.
static int n_instances = 0;
// Instances consumed so far from the current file; it persists between calls and marks where the
// next block starts.
static int read_instances = 0;
// The row width from the header, so later calls do not depend on *inputs; *classes is still taken
// from the caller.
static int local_inputs = 0;

// Follows the same two-phase protocol as ReadNextInstanceAndLabel, but remembers its position.
// Later calls return -1 whatever they read, so the caller works out the size of the last block
// from the count returned first.
int ReadNextBlockOfInstancesAndLabels(double **rows, int *labels, int *inputs, int *classes,
                                      FILE *file, bool *first_call, int block_size) {
  if (*first_call) {
    rewind(file);
    TagKind tag;
    if (!ReadTagLine(file, &tag)) OnErrorExit(kReadFailed, "ReadNextBlockOfInstancesAndLabels");
    if (tag != kTagOneLabel)
      OnErrorExit(kNotYetImplemented,
                  "Read next instance and label block function only for one label datasets");
    if (!ReadCounts(file, &n_instances, inputs, classes))
      OnErrorExit(kReadFailed, "ReadNextBlockOfInstancesAndLabels");
    CheckCounts(n_instances, *inputs, *classes, "ReadNextBlockOfInstancesAndLabels");
    read_instances = 0;
    local_inputs = *inputs;
    *first_call = false;
    return n_instances;
  }
  // With 10 instances and blocks of 4, successive calls fill 4, 4 and 2 rows; further calls write
  // nothing.
  for (int b = 0; b < block_size && read_instances < n_instances; b++, read_instances++) {
    if (!ReadInstance(file, rows[b], local_inputs, *classes, true, &labels[b]))
      OnErrorExit(kReadFailed, "ReadNextBlockOfInstancesAndLabels");
    CheckClass(labels[b], *classes, "ReadNextBlockOfInstancesAndLabels: class out of range");
  }
  return -1;
}

void ReadLimitedDataAndLabels(double ***data, int **labels, int *instances, int *inputs,
                              int *classes, const char *path, int limit) {
  FILE *f = fopen(path, "r");
  if (f == nullptr) NotFound(path, "ReadLimitedDataAndLabels");
  FileCloser file(f);
  TagKind tag;
  if (!ReadTagLine(f, &tag)) OnErrorExit(kReadFailed, "ReadLimitedDataAndLabels");
  if (tag == kTagSparse) {
    file.Close();
    ReadLimitedSparseDataAndLabels(data, labels, instances, inputs, classes, path, limit);
    return;
  }
  const bool one_label = tag == kTagOneLabel;
  if (!ReadCounts(f, instances, inputs, classes))
    OnErrorExit(kReadFailed, "ReadLimitedDataAndLabels");
  CheckCounts(*instances, *inputs, *classes, "ReadLimitedDataAndLabels");
  CheckTextCapacity(f, *instances, TokensPerInstance(*inputs, *classes, one_label),
                    "ReadLimitedDataAndLabels");
  // Clamps the limit to 0 .. *instances, so a negative limit yields an empty dataset.
  const int n = limit < *instances ? (limit > 0 ? limit : 0) : *instances;
  *data = AllocateWithMessage<double *>(n, "ReadLimitedDataAndLabels");
  *labels = AllocateWithMessage<int>(n, "ReadLimitedDataAndLabels");
  for (int i = 0; i < n; i++) AllocateOrExit(&(*data)[i], *inputs, "ReadData", "(*data)[i]");

  char *selected = sldata::DrawLimitedSelection(*instances, n);
  int kept = 0;
  // Skipped instances must still be parsed to move the stream on, so each is read into the next
  // free slot and overwritten unless selected. With flags 0 1 0 1, instances 0 and 1 both go
  // through row 0, and 2 and 3 through row 1. Stopping at n keeps the slot within the arrays and
  // leaves the tail of the file unread.
  for (int i = 0; i < *instances && kept < n; i++) {
    if (!ReadInstance(f, (*data)[kept], *inputs, *classes, one_label, &(*labels)[kept]))
      OnErrorExit(kReadFailed, "ReadLimitedDataAndLabels");
    if (selected[i]) {
      CheckClass((*labels)[kept], *classes, "ReadLimitedDataAndLabels: class out of range");
      kept++;
    }
  }
  FREE(selected);
  *instances = n;
}

// Deals the shuffled instances of each class round-robin over the folds, then writes the folds
// back one after another, so that each consecutive block is stratified. Only row pointers, labels
// and index pointers move. Requires folds >= 1.
void SortClasses(double **data, int instances, int *labels, int classes, int folds, int **index) {
  // The quotient rounded up: 10 instances in 3 folds give room for 4. Round-robin dealing keeps
  // fold sizes within one of each other, so no fold outgrows it.
  const int room = (instances + folds - 1) / folds;
  double ***fold_data = nullptr;
  int **fold_labels = nullptr;
  int ***fold_index = nullptr;
  int *fold_size = nullptr;
  AllocateOrExit(&fold_data, folds, "SortClasses", "fold_data");
  AllocateOrExit(&fold_labels, folds, "SortClasses", "fold_labels");
  AllocateOrExit(&fold_size, folds, "SortClasses", "fold_size");
  if (index != nullptr) AllocateOrExit(&fold_index, folds, "SortClasses", "fold_index");
  for (int i = 0; i < folds; i++) {
    ALLOCATE(fold_data[i], room);
    ALLOCATE(fold_labels[i], room);
    if (index != nullptr) ALLOCATE(fold_index[i], room);
    fold_size[i] = 0;
  }
  int *list = nullptr;
  ALLOCATE(list, instances);

  // The fold pointer starts at random and is not reset between classes; resetting it would pile
  // the remainders of the classes onto the same folds and overrun `room`. Starting at 2, 10
  // instances in 3 folds give sizes 3, 3 and 4.
  int e = static_cast<int>(RandomUniform() * folds);
  int dealt = 0;
  for (int c = 0; c < classes; c++) {
    int m = 0;
    for (int i = 0; i < instances; i++)
      if (labels[i] == c) list[m++] = i;
    RandomizeVector(list, m);
    for (int j = 0; j < m; j++) {
      const int i = list[j];
      fold_data[e][fold_size[e]] = data[i];
      fold_labels[e][fold_size[e]] = labels[i];
      if (index != nullptr) fold_index[e][fold_size[e]] = index[i];
      fold_size[e]++;
      dealt++;
      e = (e + 1) % folds;
    }
  }
  // A label outside 0 .. classes - 1 is never dealt. Stopping here comes before the caller's
  // arrays are overwritten, which would otherwise lose that instance's row pointer.
  if (dealt != instances)
    OnErrorExit(kNotYetImplemented, "Something went wrong in dataset reordering");
  int position = 0;
  // Fold sizes of 3, 3 and 4 start at positions 0, 3 and 6, so the block boundaries depend on the
  // random starting fold.
  for (int f = 0; f < folds; f++)
    for (int j = 0; j < fold_size[f]; j++, position++) {
      data[position] = fold_data[f][j];
      labels[position] = fold_labels[f][j];
      if (index != nullptr) index[position] = fold_index[f][j];
    }
  FREE(list);
  // Releases only the temporary pointer arrays; the rows now belong to the reordered dataset.
  for (int i = 0; i < folds; i++) {
    FREE(fold_data[i]);
    FREE(fold_labels[i]);
    if (index != nullptr) FREE(fold_index[i]);
  }
  FREE(fold_data);
  FREE(fold_labels);
  FREE(fold_size);
  if (index != nullptr) FREE(fold_index);
}

void MulticlassNoiseLabels(int *labels, int classes, int instances, double ratio) {
  // With one class there is no other class to move to: the redraw loop below
  // would never end, so such a dataset keeps its labels.
  if (classes < 2) return;
  for (int i = 0; i < instances; i++) {
    // Each label is changed independently with probability `ratio`, so the number of changed
    // labels varies around ratio x instances rather than being fixed.
    if (ratio > RandomUniform()) {
      int c;
      // Redrawing until the class differs makes every selected label really change and gives the
      // other classes equal chances: label 2 of 4 classes becomes 0, 1 or 3.
      do {
        c = static_cast<int>(RandomUniform() * classes);
      } while (c == labels[i]);
      labels[i] = c;
    }
  }
}
