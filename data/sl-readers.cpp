// Sparse text, binary and sparse-storage readers of single-label datasets.
//
// The binary reader trusts nothing in the file: before any record is read the
// announced counts are compared with the file's size, every stored value count must
// lie in 0 .. inputs and every stored feature number in 1 .. inputs, and a short
// read ends the run with status 5, so a truncated or corrupted twin can never make
// the reader write outside its rows or read past the end of the file.
#include "data/sl-readers.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/error.h"
#include "core/random.h"
#include "data/sl-common.h"

using sldata::CheckClass;
using sldata::CheckCounts;
using sldata::CheckTextCapacity;
using sldata::CounterWidth;
using sldata::FileCloser;

namespace {

// Lines of sparse text hold at most 999,999 characters (and the newline).
constexpr int kLineBuffer = 1000000;

// A value is present in the sparse storage of these readers when its magnitude
// exceeds this (strictly: a value of exactly 1e-6 is left out).
constexpr double kPresent = 1e-6;

int ClampToInt(long v) {
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// Reads the tag line of a sparse text file into line and returns the index base:
// the number after the tag when the line (newline included) is longer than nine
// characters, 0 when nothing readable follows, else 1.
int IndexBase(const char *line) {
  if (strlen(line) <= 9) return 1;
  int base = 0;
  if (sscanf(line + 8, "%d", &base) != 1) base = 0;
  return base;
}

// Reads the next instance line; false at the end of the file. A line longer than
// the buffer would be split into two instances, so it counts as a failed read.
bool ReadLine(char *line, FILE *file) {
  if (fgets(line, kLineBuffer, file) == nullptr) return false;
  const size_t length = strlen(line);
  if (length == static_cast<size_t>(kLineBuffer - 1) && line[length - 1] != '\n' && !feof(file))
    return false;
  return true;
}

bool ReadCounts(FILE *file, int *instances, int *inputs, int *classes) {
  return fscanf(file, "$ %d\n", instances) == 1 && fscanf(file, "$ %d\n", inputs) == 1 &&
         fscanf(file, "$ %d\n", classes) == 1;
}

// Parses one sparse text line into `row` (when given) and returns its class. A
// feature position outside 0 .. inputs - 1 ends the run with "Bad read feature",
// after printing the position when print_feature is set.
int ParseSparseLine(const char *line, int base, int inputs, double *row, bool print_feature) {
  int position = 0, feature = 0, label = 0;
  double value = 0.0;
  while (GetNextPair(line, &position, &feature, &value, &label) == 1) {
    const long f = static_cast<long>(feature) - base;
    if (f < 0 || f >= inputs) {
      if (print_feature) printf("Feature: %d\n", ClampToInt(f));
      OnErrorExit(kReadFailed, "Bad read feature");
    }
    if (row != nullptr) row[f] = value;
  }
  return label;
}

// Builds the sparse row of the values of `row` whose magnitude exceeds 1e-6.
// Returns m, the number of values kept.
int BuildSparseRow(const double *row, int inputs, double **values, int **index,
                   const char *function, const char *values_name, const char *index_name) {
  int m = 0;
  for (int f = 0; f < inputs; f++)
    if (fabs(row[f]) > kPresent) m++;
  AllocateOrExit(values, m + 1, function, values_name);
  AllocateOrExit(index, m + 2, function, index_name);
  (*values)[0] = 0.0;
  (*index)[0] = m;
  int k = 1;
  for (int f = 0; f < inputs; f++)
    if (fabs(row[f]) > kPresent) {
      (*values)[k] = row[f];
      (*index)[k] = f + 1;
      k++;
    }
  (*index)[m + 1] = -1;
  return m;
}

void ZeroRow(double *row, int n) {
  for (int j = 0; j < n; j++) row[j] = 0.0;
}

// Reads exactly `count` items or ends the run: the twin is shorter than announced.
void ReadExact(void *target, size_t size, size_t count, FILE *file) {
  if (count > 0 && fread(target, size, count, file) != count)
    OnErrorExit(kReadFailed, "ReadBinaryDataAndLabels: truncated file");
}

// The binary form stores 32-bit ints, read straight into the int rows.
static_assert(sizeof(int) == 4, "binary records hold 32-bit integers");

int ReadInt32(FILE *file) {
  int v;
  ReadExact(&v, sizeof v, 1, file);
  return v;
}

// The index rows read from a SPARSE twin report their failure with a semicolon
// after the function name, unlike every other allocation of the reader.
int *AllocateIndexRow(int cells) {
  return sldata::AllocateWithMessage<int>(cells, "ReadBinaryDataAndLabels; (*index)[i]");
}

void PrintReadProgress(int done, int total, int progress) {
  if (progress > 2) printf("Read instances: %*d/%d\r", CounterWidth(total), done, total);
  fflush(stdout);
}

}  // namespace

int GetNextPair(const char *line, int *position, int *feature, double *value, int *label) {
  const char *start = line + *position;
  size_t length = strcspn(start, " \t");
  // The token is copied so that number parsing can never run into the next token.
  const std::string token(start, length);
  *position += static_cast<int>(length);
  while (line[*position] == ' ' || line[*position] == '\t') (*position)++;
  const size_t colon = token.find(':');
  if (colon == std::string::npos) {
    *label = ClampToInt(strtol(token.c_str(), nullptr, 10));
    return 0;
  }
  *feature = ClampToInt(strtol(token.substr(0, colon).c_str(), nullptr, 10));
  *value = strtod(token.c_str() + colon + 1, nullptr);
  return 1;
}

void ReadSparseDataAndLabels(double ***data, int **labels, int *instances, int *inputs,
                             int *classes, const char *path, bool labels_only) {
  char *line = nullptr;
  AllocateOrExit(&line, kLineBuffer, "ReadSparseDataAndLabels", "line");
  FILE *f = fopen(path, "r");
  if (f == nullptr) OnErrorExit(kNotYetImplemented, "ReadSparseDataAndLabels");
  FileCloser file(f);
  if (fgets(line, 100, f) == nullptr)
    OnErrorExit(kNotYetImplemented, "ReadSparseDataAndLabels: Problems reading file in first line");
  const int base = IndexBase(line);
  if (!ReadCounts(f, instances, inputs, classes)) OnErrorExit(kReadFailed, "ReadSparseDataAndLabels");
  CheckCounts(*instances, *inputs, *classes, "ReadSparseDataAndLabels");
  CheckTextCapacity(f, *instances, 1, "ReadSparseDataAndLabels: Problems reading file");
  if (!labels_only) {
    AllocateOrExit(data, *instances, "ReadSparseDataAndLabels", "*data");
    for (int i = 0; i < *instances; i++) {
      (*data)[i] = nullptr;
      if (*inputs > 0) {
        AllocateOrExit(&(*data)[i], *inputs, "ReadData", "(*data)[i]");
        ZeroRow((*data)[i], *inputs);
      }
    }
  }
  AllocateOrExit(labels, *instances, "ReadSparseDataAndLabels", "*labels");
  for (int i = 0; i < *instances; i++) {
    if (!ReadLine(line, f)) OnErrorExit(kReadFailed, "ReadSparseDataAndLabels: Problems reading file");
    (*labels)[i] = ParseSparseLine(line, base, *inputs, labels_only ? nullptr : (*data)[i], true);
    CheckClass((*labels)[i], *classes, "ReadSparseDataAndLabels: class out of range");
  }
  file.Close();
  FREE(line);
}

void ReadLimitedSparseDataAndLabels(double ***data, int **labels, int *instances, int *inputs,
                                    int *classes, const char *path, int limit) {
  char *line = nullptr;
  AllocateOrExit(&line, kLineBuffer, "ReadSparseDataAndLabels", "line");
  FILE *f = fopen(path, "r");
  if (f == nullptr) OnErrorExit(kNotYetImplemented, "ReadLimitedSparseDataAndLabels");
  FileCloser file(f);
  if (fgets(line, 100, f) == nullptr)
    OnErrorExit(kNotYetImplemented,
                "ReadLimitedSparseDataAndLabels: Problems reading file in first line");
  const int base = IndexBase(line);
  if (!ReadCounts(f, instances, inputs, classes))
    OnErrorExit(kReadFailed, "ReadLimitedSparseDataAndLabels");
  CheckCounts(*instances, *inputs, *classes, "ReadLimitedSparseDataAndLabels");
  CheckTextCapacity(f, *instances, 1, "ReadLimitedSparseDataAndLabels");
  const int n = limit < *instances ? (limit > 0 ? limit : 0) : *instances;
  *data = sldata::AllocateWithMessage<double *>(n, "ReadLimitedDataAndLabels");
  *labels = sldata::AllocateWithMessage<int>(n, "ReadLimitedDataAndLabels");
  for (int i = 0; i < n; i++) {
    AllocateOrExit(&(*data)[i], *inputs, "ReadData", "(*data)[i]");
    ZeroRow((*data)[i], *inputs);
  }
  char *selected = sldata::DrawLimitedSelection(*instances, n);
  int kept = 0;
  for (int i = 0; i < *instances && kept < n; i++) {
    if (!ReadLine(line, f))
      OnErrorExit(kNotYetImplemented, "ReadLimitedSparseDataAndLabels: Problems reading file");
    (*labels)[kept] = ParseSparseLine(line, base, *inputs, (*data)[kept], false);
    if (selected[i]) {
      CheckClass((*labels)[kept], *classes, "ReadLimitedSparseDataAndLabels: class out of range");
      kept++;
    } else {
      ZeroRow((*data)[kept], *inputs);
    }
  }
  FREE(selected);
  file.Close();
  FREE(line);
  *instances = n;
}

double ReadBinaryDataAndLabels(double ***data, int **labels, int *instances, int *inputs,
                               int *classes, const char *path, int ***index, int progress,
                               bool keep_sparse) {
  FILE *f = fopen(path, "rb");
  if (f == nullptr) OnErrorExit(kFileError, "Cannot open input file");
  FileCloser file(f);
  char tag[7];
  ReadExact(tag, 1, sizeof tag, f);
  const bool sparse_file = strncmp(tag, "SPARSE", 6) == 0;
  if (!sparse_file && strncmp(tag, "DENSE", 5) != 0)
    OnErrorExit(kFileError, "Unknown format for binary file");
  *instances = ReadInt32(f);
  *inputs = ReadInt32(f);
  *classes = ReadInt32(f);
  CheckCounts(*instances, *inputs, *classes, "ReadBinaryDataAndLabels: negative count");
  // The smallest record is a DENSE row with its class, or a SPARSE m and class.
  const long double record = sparse_file ? 8.0L : 8.0L * *inputs + 4.0L;
  if (record * *instances > static_cast<long double>(sldata::RemainingBytes(f)))
    OnErrorExit(kReadFailed, "ReadBinaryDataAndLabels: truncated file");
  if (index == nullptr) keep_sparse = false;

  AllocateOrExit(data, *instances, "ReadBinaryDataAndLabels", "*data");
  AllocateOrExit(labels, *instances, "ReadBinaryDataAndLabels", "*labels");
  long double bytes = 0.0L;
  const int n = *instances;
  if (sparse_file && keep_sparse) {
    AllocateOrExit(index, n, "ReadBinaryDataAndLabels", "*index");
    bytes += 16.0L * n;
    for (int i = 0; i < n; i++) {
      const int m = ReadInt32(f);
      if (m < 0 || m > *inputs)
        OnErrorExit(kReadFailed, "ReadBinaryDataAndLabels: bad number of stored values");
      if (12.0L * m + 4.0L > static_cast<long double>(sldata::RemainingBytes(f)))
        OnErrorExit(kReadFailed, "ReadBinaryDataAndLabels: truncated file");
      AllocateOrExit(&(*data)[i], m + 1, "ReadBinaryDataAndLabels", "(*data)[i]");
      (*index)[i] = AllocateIndexRow(m + 2);
      ReadExact((*data)[i] + 1, sizeof(double), m, f);
      ReadExact((*index)[i] + 1, sizeof(int), m, f);
      for (int k = 1; k <= m; k++)
        if ((*index)[i][k] < 1 || (*index)[i][k] > *inputs)
          OnErrorExit(kReadFailed, "Bad read feature");
      (*index)[i][0] = m;
      (*index)[i][m + 1] = -1;
      (*data)[i][0] = 0.0;
      (*labels)[i] = ReadInt32(f);
      CheckClass((*labels)[i], *classes, "ReadBinaryDataAndLabels: class out of range");
      bytes += 4.0L * (3.0L * m + 1.0L);
      PrintReadProgress(i + 1, n, progress);
    }
    if (progress > 0) printf("\n");
  } else if (sparse_file) {
    double *values = nullptr;
    int *numbers = nullptr;
    // A record holds at most inputs values and takes 12 bytes per value, so the work
    // arrays need no more room than the file can fill.
    const long room = std::min<long>(*inputs, sldata::RemainingBytes(f) / 12) + 1;
    AllocateOrExit(&values, room, "ReadBinaryDataAndLabels", "sparse");
    AllocateOrExit(&numbers, room, "ReadBinaryDataAndLabels", "l_index");
    for (int i = 0; i < n; i++) {
      (*data)[i] = nullptr;
      if (*inputs > 0) {
        AllocateOrExit(&(*data)[i], *inputs, "ReadBinaryDataAndLabels", "(*data)[i]");
        ZeroRow((*data)[i], *inputs);
      }
      const int m = ReadInt32(f);
      if (m < 0 || m > *inputs)
        OnErrorExit(kReadFailed, "ReadBinaryDataAndLabels: bad number of stored values");
      if (m >= room) OnErrorExit(kReadFailed, "ReadBinaryDataAndLabels: truncated file");
      ReadExact(values, sizeof(double), m, f);
      ReadExact(numbers, sizeof(int), m, f);
      for (int k = 0; k < m; k++) {
        if (numbers[k] < 1 || numbers[k] > *inputs) OnErrorExit(kReadFailed, "Bad read feature");
        (*data)[i][numbers[k] - 1] = values[k];
      }
      (*labels)[i] = ReadInt32(f);
      CheckClass((*labels)[i], *classes, "ReadBinaryDataAndLabels: class out of range");
    }
    FREE(values);
    FREE(numbers);
  } else {
    for (int i = 0; i < n; i++) {
      AllocateOrExit(&(*data)[i], *inputs, "ReadBinaryDataAndLabels", "(*data)[i]");
      ReadExact((*data)[i], sizeof(double), *inputs, f);
      (*labels)[i] = ReadInt32(f);
      CheckClass((*labels)[i], *classes, "ReadBinaryDataAndLabels: class out of range");
      PrintReadProgress(i + 1, n, progress);
    }
    if (progress > 0) printf("\n");
    if (keep_sparse) {
      AllocateOrExit(index, n, "ReadBinaryDataAndLabels", "*index");
      bytes += 16.0L * n;
      for (int i = 0; i < n; i++) {
        double *dense = (*data)[i];
        const int m = BuildSparseRow(dense, *inputs, &(*data)[i], &(*index)[i],
                                     "ReadBinaryDataAndLabels", "(*data)[i]", "(*index)[i]");
        FREE(dense);
        bytes += 12.0L * m + 16.0L;
      }
    }
  }
  fflush(stdout);
  return static_cast<double>(bytes / 1073741824.0L);
}

double ReadSparseDataAndLabelsInSparseFormat(double ***data, int **labels, int *instances,
                                             int *inputs, int *classes, const char *path,
                                             int ***index, int progress) {
  char *line = nullptr;
  AllocateOrExit(&line, kLineBuffer, "ReadSparseDataAndLabelsInSparseFormat", "line");
  FILE *f = fopen(path, "r");
  if (f == nullptr) OnErrorExit(kFileError, "ReadSparseDataAndLabelsInSparseFormat");
  FileCloser file(f);
  if (fgets(line, 100, f) == nullptr)
    OnErrorExit(kReadFailed,
                "ReadSparseDataAndLabelsInSparseFormat: Problems reading file in first line");
  const int base = IndexBase(line);
  if (!ReadCounts(f, instances, inputs, classes))
    OnErrorExit(kReadFailed, "ReadSparseDataAndLabelsInSparseFormat");
  CheckCounts(*instances, *inputs, *classes, "ReadSparseDataAndLabelsInSparseFormat");
  CheckTextCapacity(f, *instances, 1,
                    "ReadSparseDataAndLabelsInSparseFormat: Problems reading file");
  const int lines = *instances;
  AllocateOrExit(data, lines, "ReadSparseDataAndLabelsInSparseFormat", "*data");
  AllocateOrExit(index, lines, "ReadSparseDataAndLabelsInSparseFormat", "*index");
  AllocateOrExit(labels, lines, "ReadSparseDataAndLabelsInSparseFormat", "*labels");
  double *next = nullptr;
  AllocateOrExit(&next, *inputs, "ReadData", "next");
  long double bytes = 16.0L * lines;
  int j = 0;
  for (int l = 0; l < lines; l++) {
    if (!ReadLine(line, f))
      OnErrorExit(kReadFailed, "ReadSparseDataAndLabelsInSparseFormat: Problems reading file");
    ZeroRow(next, *inputs);
    const int label = ParseSparseLine(line, base, *inputs, next, false);
    CheckClass(label, *classes, "ReadSparseDataAndLabelsInSparseFormat: class out of range");
    int present = 0;
    for (int k = 0; k < *inputs; k++)
      if (fabs(next[k]) > kPresent) present++;
    if (present == 0) {
      (*instances)--;
      continue;
    }
    (*labels)[j] = label;
    const int m = BuildSparseRow(next, *inputs, &(*data)[j], &(*index)[j],
                                 "ReadSparseDataAndLabelsInSparseFormat", "(*data)[j]",
                                 "(*index)[j]");
    bytes += 4.0L * (3.0L * m + 2.0L);
    j++;
    if (progress > 2)
      printf("Read instances: %*d/%d\r", CounterWidth(*instances), j, *instances);
    fflush(stdout);
  }
  if (progress > 0) printf("\n");
  fflush(stdout);
  file.Close();
  FREE(line);
  FREE(next);
  return static_cast<double>(bytes / 1073741824.0L);
}

double ReadDataAndLabelsInSparseFormat(double ***data, int **labels, int *instances, int *inputs,
                                       int *classes, const char *path, int ***index, int progress) {
  const std::string binary = std::string(path) + ".bin";
  if (sldata::IsReadable(binary.c_str()))
    return ReadBinaryDataAndLabels(data, labels, instances, inputs, classes, binary.c_str(), index,
                                   progress > 0 ? 1 : 0, true);
  FILE *f = fopen(path, "r");
  if (f == nullptr) {
    printf("Dataset %s not found\n", path);
    OnErrorExit(kFileError, "ReadDataAndLabelsInSparseFormat");
  }
  FileCloser file(f);
  char tag[100];
  if (fgets(tag, sizeof tag, f) == nullptr)
    OnErrorExit(kReadFailed, "ReadDataAndLabelsInSparseFormat");
  if (strncmp(tag, "[SPARSE]", 8) == 0) {
    file.Close();
    return ReadSparseDataAndLabelsInSparseFormat(data, labels, instances, inputs, classes, path,
                                                 index, progress);
  }
  const bool one_label = strncmp(tag, "[ONE LABEL]", 11) == 0;
  if (!one_label) rewind(f);
  if (!ReadCounts(f, instances, inputs, classes))
    OnErrorExit(kReadFailed, "ReadDataAndLabelsInSparseFormat");
  CheckCounts(*instances, *inputs, *classes, "ReadDataAndLabelsInSparseFormat");
  CheckTextCapacity(f, *instances, static_cast<long>(*inputs) + (one_label ? 1 : *classes),
                    "ReadDataAndLabelsInSparseFormat");
  const int total = *instances;
  AllocateOrExit(data, total, "ReadDataAndLabelsInSparseFormat", "*data");
  AllocateOrExit(index, total, "ReadDataAndLabelsInSparseFormat", "*index");
  AllocateOrExit(labels, total, "ReadDataAndLabelsInSparseFormat", "*labels");
  double *next = nullptr;
  AllocateOrExit(&next, *inputs, "ReadDataAndLabelsInSparseFormat", "next");
  long double bytes = 16.0L * total;
  int j = 0, largest = -1;
  for (int i = 0; i < total; i++) {
    for (int k = 0; k < *inputs; k++)
      if (fscanf(f, "%lf", &next[k]) != 1) OnErrorExit(kReadFailed, "ReadDataAndLabelsInSparseFormat");
    int label = -1;
    if (one_label) {
      if (fscanf(f, "%d", &label) != 1) OnErrorExit(kReadFailed, "ReadDataAndLabelsInSparseFormat");
    } else {
      for (int c = 0; c < *classes; c++) {
        double flag;
        if (fscanf(f, "%lf", &flag) != 1)
          OnErrorExit(kReadFailed, "ReadDataAndLabelsInSparseFormat");
        if (flag == 1.0) label = c;
      }
      if (label < 0) OnErrorExit(kReadFailed, "ReadDataAndLabelsInSparseFormat");
    }
    if (label > largest) largest = label;
    int present = 0;
    for (int k = 0; k < *inputs; k++)
      if (fabs(next[k]) > kPresent) present++;
    if (present == 0) {
      (*instances)--;
      continue;
    }
    (*labels)[j] = label;
    const int m = BuildSparseRow(next, *inputs, &(*data)[j], &(*index)[j],
                                 "ReadDataAndLabelsInSparseFormat", "(*data)[i]", "(*index)[i]");
    bytes += 4.0L * (3.0L * m + 2.0L);
    j++;
    if (progress > 2)
      printf("Read instances: %*d/%d\r", CounterWidth(*instances), j, *instances);
    fflush(stdout);
  }
  if (progress > 0) printf("\n");
  fflush(stdout);
  file.Close();
  FREE(next);
  // As in the dense reader, "[ONE LABEL]" files numbered from 1 are lowered by one,
  // so that both readers give the same classes for one file.
  if (one_label && largest == *classes)
    for (int i = 0; i < *instances; i++) (*labels)[i]--;
  for (int i = 0; i < *instances; i++)
    CheckClass((*labels)[i], *classes, "ReadDataAndLabelsInSparseFormat: class out of range");
  return static_cast<double>(bytes / 1073741824.0L);
}
