// Multi-label dataset reader, dense and sparse rows, removal and shuffles.
//
// The reader parses the text format line by line. Every check that a file can fail
// is made before anything is written, so a malformed file never writes outside the
// arrays it allocated: feature numbers are checked against 1..features, compact
// label numbers against 1..label_count (each at most once), and a line that runs
// out of tokens is refused.
#include "data/ml-dataset.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/constants.h"
#include "core/error.h"
#include "core/matrix.h"
#include "core/parameters.h"
#include "core/random.h"
#include "core/vector.h"

namespace {

constexpr const char *kWrongFormat = "Input file wrong format";

// Resizes a block to max(10, bytes) bytes, ending the run with status 4 and the
// given "<function>: <variable>" message on failure.
void *ResizeOrExit(void *block, size_t bytes, const char *message) {
  void *p = realloc(block, bytes < 10 ? 10 : bytes);
  if (p == nullptr) OnErrorExit(kMemoryError, message);
  return p;
}

// The tokenizer of the instance lines: blanks, commas and tabs separate tokens (and
// the line end, so that the last token carries no newline or carriage return).
char *NextToken(char *line, char **position) { return strtok_r(line, " ,\t\r\n", position); }

// A token that is a number and nothing else: text where a value is expected must
// not be read as 0 (strtod would stop at the first character it cannot use).
bool ReadValue(const char *token, double *value) {
  char *end = nullptr;
  *value = strtod(token, &end);
  return end != token && *end == '\0';
}

// A token that is an integer literal (0x hexadecimal, 0 octal) and nothing else,
// up to `stop` (the end of the token when NULL).
bool ReadWholeInteger(const char *token, const char *stop, long *value) {
  char *end = nullptr;
  *value = strtol(token, &end, 0);
  return end != token && (stop != nullptr ? end == stop : *end == '\0');
}

bool IsToken(const char *token, const char *text) {
  return token != nullptr && strcmp(token, text) == 0;
}

// A line parser's outcome: the row and label list it allocated (released by the
// caller on failure).
struct ParsedInstance {
  double *row = nullptr;
  int *labels = nullptr;
  int n_labels = 0;
};

void ReleaseParsed(ParsedInstance *p) {
  if (p->row != nullptr) FREE(p->row);
  if (p->labels != nullptr) FREE(p->labels);
  p->n_labels = 0;
}

// The "]" that closes the labels, and nothing after it.
bool ReadClose(const char *token, char **position) {
  return IsToken(token, "]") && NextToken(nullptr, position) == nullptr;
}

// Reads `label_count` flags after the "[" token into a list with room for `room`
// labels and checks the closing "]". A flag is 0 or 1; anything else is refused
// rather than read as relevant.
bool ReadFlags(char **position, ParsedInstance *p, int label_count, int room) {
  for (int j = 0; j < label_count; j++) {
    const char *token = NextToken(nullptr, position);
    if (IsToken(token, "0")) continue;
    if (!IsToken(token, "1") || p->n_labels >= room) return false;
    p->labels[p->n_labels++] = j;
  }
  return ReadClose(NextToken(nullptr, position), position);
}

// The label list has room for `room` entries, and a line of `length` characters holds
// at most (length + 1) / 2 tokens: so a huge label count in a short line never turns
// into a huge allocation.
int LabelRoom(int label_count, size_t length) {
  const size_t tokens = length / 2 + 1;
  return static_cast<int>(std::min(static_cast<size_t>(label_count), tokens));
}

bool ParseDenseLine(char *line, int features, int label_count, ParsedInstance *p) {
  const size_t length = strlen(line);
  // Every value and flag takes at least one character: refuse before allocating.
  if (static_cast<size_t>(features) > length || static_cast<size_t>(label_count) > length)
    return false;
  char *position = nullptr;
  AllocateOrExit(&p->row, features, "ReadNextInstanceDenseFormat", "*data");
  char *token = NextToken(line, &position);
  for (int k = 0; k < features; k++) {
    if (token == nullptr || !ReadValue(token, &p->row[k])) return false;
    token = NextToken(nullptr, &position);
  }
  const int room = LabelRoom(label_count, length);
  AllocateOrExit(&p->labels, room, "ReadNextInstanceDenseFormat", "*labels");
  p->n_labels = 0;
  if (!IsToken(token, "[")) return false;
  return ReadFlags(&position, p, label_count, room);
}

bool ParseSparseLine(char *line, int features, int label_count, bool compact,
                     ParsedInstance *p) {
  const size_t length = strlen(line);
  if (!compact && static_cast<size_t>(label_count) > length) return false;
  char *position = nullptr;
  char *token = NextToken(line, &position);
  if (features != 0) {
    AllocateOrExit(&p->row, features, "ReadNextInstanceDenseFormat", "*data");
    std::fill(p->row, p->row + features, 0.0);
    for (int k = 0; k < features && token != nullptr; k++) {
      const char *colon = strchr(token, ':');
      if (colon == nullptr) break;
      long feature = 0;
      if (!ReadWholeInteger(token, colon, &feature) || feature < 1 || feature > features)
        return false;
      if (!ReadValue(colon + 1, &p->row[feature - 1])) return false;
      token = NextToken(nullptr, &position);
    }
  }
  const int room = LabelRoom(label_count, length);
  AllocateOrExit(&p->labels, room, "ReadNextInstanceDenseFormat", "*labels");
  p->n_labels = 0;
  if (!IsToken(token, "[")) return false;
  if (!compact) return ReadFlags(&position, p, label_count, room);
  for (token = NextToken(nullptr, &position); token != nullptr && !IsToken(token, "]");
       token = NextToken(nullptr, &position)) {
    long number = 0;
    if (!ReadWholeInteger(token, nullptr, &number) || number < 1 || number > label_count ||
        p->n_labels >= room)
      return false;
    p->labels[p->n_labels++] = static_cast<int>(number - 1);
  }
  if (!ReadClose(token, &position)) return false;
  // A label named twice is refused: sorted, repeats sit side by side.
  SortInts(p->labels, p->n_labels);
  return std::adjacent_find(p->labels, p->labels + p->n_labels) == p->labels + p->n_labels;
}

// Shrinks a parsed label list to its exact length.
void ShrinkLabels(ParsedInstance *p) {
  p->labels = static_cast<int *>(ResizeOrExit(p->labels, sizeof(int) * p->n_labels,
                                              "ReadNextInstanceDenseFormat: *labels"));
}

// Hands a parsed instance to the caller's three outputs.
void StoreParsed(ParsedInstance *p, double **data, int **labels, int *n_labels) {
  ShrinkLabels(p);
  *data = p->row;
  *labels = p->labels;
  *n_labels = p->n_labels;
}

// Releases a partly read dataset: `rows` rows have been stored.
void ReleasePartialDataset(double ***data, int ***labels, int **n_labels, int ***in_index,
                           bool own_index, int rows) {
  for (int i = 0; i < rows; i++) {
    if ((*data)[i] != nullptr) FREE((*data)[i]);
    if ((*labels)[i] != nullptr) FREE((*labels)[i]);
    if (own_index && (*in_index)[i] != nullptr) FREE((*in_index)[i]);
  }
  FREE(*data);
  FREE(*labels);
  FREE(*n_labels);
  if (own_index) FREE(*in_index);
}

// Instance slots allocated before the first line; the arrays double from there.
constexpr int kInitialCapacity = 1024;

void GrowArrays(double ***data, int ***labels, int **n_labels, int ***in_index, int capacity) {
  const size_t n = static_cast<size_t>(capacity);
  *data = static_cast<double **>(ResizeOrExit(*data, n * sizeof(double *), "ReadMultiLabelData: *data"));
  *labels = static_cast<int **>(ResizeOrExit(*labels, n * sizeof(int *), "ReadMultiLabelData: *labels"));
  *n_labels = static_cast<int *>(ResizeOrExit(*n_labels, n * sizeof(int), "ReadMultiLabelData: *n_labels"));
  if (in_index != nullptr)
    *in_index = static_cast<int **>(ResizeOrExit(*in_index, n * sizeof(int *), "ReadMultiLabelData: *in_index"));
}

// The line reader: one growable buffer per file, so a line of any length is read
// whole, and the number of the line last read (from 1) for the messages.
struct LineReader {
  FILE *file = nullptr;
  char *line = nullptr;
  size_t capacity = 0;
  size_t length = 0;
  int number = 0;
  ~LineReader() {
    free(line);
    if (file != nullptr) fclose(file);
  }
  bool Next() {
    const ssize_t read = getline(&line, &capacity, file);
    if (read == -1) return false;
    length = static_cast<size_t>(read);
    number++;
    return true;
  }
  // A line holding a NUL byte would be read only up to it: no text file has one.
  bool HasNul() const { return strlen(line) != length; }
  // The next line that holds more than blanks; false at the end of the file, with
  // `number` then one past the last line.
  bool NextFilled() {
    while (Next()) {
      if (line[strspn(line, " \t\r\n")] != '\0') return true;
    }
    number++;
    return false;
  }
};

// A count line "$ %d", with nothing after the number.
bool ReadCountLine(const char *line, int *count) {
  int consumed = 0;
  if (sscanf(line, " $ %d%n", count, &consumed) != 1) return false;
  return line[consumed + strspn(line + consumed, " \t\r\n")] == '\0';
}

}  // namespace

void ReadNextInstanceDenseFormat(char *line, double **data, int **labels, int *n_labels,
                                 int features, int label_count) {
  ParsedInstance p;
  if (!ParseDenseLine(line, features, label_count, &p)) OnErrorExit(kFileError, kWrongFormat);
  StoreParsed(&p, data, labels, n_labels);
}

void ReadNextInstanceSparseFormat(char *line, double **data, int **labels, int *n_labels,
                                  int features, int label_count, bool compact) {
  ParsedInstance p;
  if (!ParseSparseLine(line, features, label_count, compact, &p))
    OnErrorExit(kFileError, kWrongFormat);
  StoreParsed(&p, data, labels, n_labels);
}

bool TryReadMultiLabelData(int show_progress, bool sparse_format, double ***data, int ***labels,
                           int **n_labels, int *instances, int *features, int *label_count,
                           const char *path, int ***in_index, MultiLabelReadFailure *failure) {
  LineReader reader;
  // Every failure names the file, and the line when there is one.
  const auto fail = [failure, path, &reader](int status, const char *message, bool with_line) {
    failure->status = status;
    failure->message = std::string(message) + ": " + path;
    if (with_line) failure->message += ", line " + std::to_string(reader.number);
    return false;
  };
  struct stat status;
  if (stat(path, &status) != 0) {
    printf("Dataset %s not found\n", path);
    return fail(kFileError, "ReadMultiLabelData", false);
  }
  // A folder or a FIFO of the dataset's name is refused before it is opened: opening
  // a FIFO would wait for a writer forever.
  if (!S_ISREG(status.st_mode)) return fail(kFileError, "Not a regular file", false);
  reader.file = fopen(path, "r");
  if (reader.file == nullptr) {
    printf("Dataset %s not found\n", path);
    return fail(kFileError, "ReadMultiLabelData", false);
  }
  if (!reader.Next()) {
    reader.number = 1;
    return fail(kReadFailed, "ReadMultiLabelData", true);
  }
  if (strncasecmp(reader.line, "[MULTILABEL", 11) != 0 || reader.HasNul())
    return fail(kFileError, "File not in multi-label format", true);
  bool sparse = false;
  if (strncasecmp(reader.line + 11, ", SPARSE", 8) == 0) {
    sparse = true;
    if (show_progress > 0) printf("Sparse file format%c", '\n');
  } else if (strncasecmp(reader.line + 11, ", DENSE]", 8) == 0) {
    if (show_progress > 0) printf("Dense file format%c", '\n');
  } else {
    return fail(kFileError, "Unknown format", true);
  }
  fflush(stdout);
  const bool compact = strcasestr(reader.line, "compact") != nullptr;
  if (compact && !sparse)
    return fail(kNotYetImplemented, "Compact labels for dense features", true);

  int counts[3];
  for (int &count : counts) {
    if (!reader.NextFilled()) return fail(kReadFailed, "ReadMultiLabelData", true);
    // A negative count cannot describe a file; it would also become a huge allocation.
    if (reader.HasNul() || !ReadCountLine(reader.line, &count) || count < 0)
      return fail(kFileError, kWrongFormat, true);
  }
  const int n = counts[0], f = counts[1], l = counts[2];

  // The arrays grow with the lines actually read, so a count far beyond the file's
  // lines ends as a short file instead of one huge allocation up front.
  int capacity = std::min(n, kInitialCapacity);
  ALLOCATE(*data, capacity);
  ALLOCATE(*labels, capacity);
  ALLOCATE(*n_labels, capacity);
  if (sparse_format) {
    ALLOCATE(*in_index, capacity);
    if (show_progress > 0) printf("File will be read into SPARSE data%c", '\n');
    fflush(stdout);
  }
  for (int i = 0; i <= n; i++) {
    // Blank lines carry nothing; a line beyond the announced instances is an error
    // as much as a missing one.
    const bool more = reader.NextFilled();
    if (i == n && !more) break;
    if (i < n && i == capacity) {
      capacity = static_cast<int>(std::min(static_cast<long>(n), 2L * capacity));
      GrowArrays(data, labels, n_labels, sparse_format ? in_index : nullptr, capacity);
    }
    ParsedInstance p;
    const bool ok = more && i < n && !reader.HasNul() &&
                    (sparse ? ParseSparseLine(reader.line, f, l, compact, &p)
                            : ParseDenseLine(reader.line, f, l, &p));
    if (!ok) {
      ReleaseParsed(&p);
      ReleasePartialDataset(data, labels, n_labels, in_index, sparse_format, std::min(i, n));
      *instances = *features = *label_count = 0;
      return fail(kFileError, kWrongFormat, true);
    }
    StoreParsed(&p, &(*data)[i], &(*labels)[i], &(*n_labels)[i]);
    if (sparse_format) {
      if ((*data)[i] != nullptr) {
        ConvertToSparseFormat(&(*data)[i], &(*in_index)[i], f);
      } else {
        // No row (no features): an empty index row keeps the arrays parallel; the
        // instance is removed below with its row.
        ALLOCATE((*in_index)[i], 2);
        (*in_index)[i][0] = 0;
        (*in_index)[i][1] = -1;
      }
    }
    SortInts((*labels)[i], (*n_labels)[i]);
  }
  *instances = n;
  *features = f;
  *label_count = l;
  RemoveInstancesWithNoLabelsOrNull(data, labels, n_labels, instances, in_index);
  return true;
}

void ReadMultiLabelData(const GlobalParameters *P, double ***data, int ***labels, int **n_labels,
                        int *instances, int *features, int *label_count, const char *path,
                        int ***in_index) {
  MultiLabelReadFailure failure;
  if (!TryReadMultiLabelData(P->show_progress, P->sparse_format, data, labels, n_labels, instances,
                             features, label_count, path, in_index, &failure))
    OnErrorExit(failure.status, failure.message.c_str());
}

void RemoveInstancesWithNoLabelsOrNull(double ***data, int ***labels, int **n_labels,
                                       int *instances, int ***in_index) {
  const bool indexed = in_index != nullptr && *in_index != nullptr;
  int removed = 0;
  int i = 0;
  while (i < *instances) {
    if ((*n_labels)[i] != 0 && (*data)[i] != nullptr) {
      i++;
      continue;
    }
    if ((*data)[i] != nullptr) FREE((*data)[i]);
    // The removed instance's label list goes too, so nothing is left behind.
    if ((*labels)[i] != nullptr) FREE((*labels)[i]);
    const int last = *instances - 1;
    int *index_row = indexed ? (*in_index)[i] : nullptr;
    (*data)[i] = (*data)[last];
    (*labels)[i] = (*labels)[last];
    (*n_labels)[i] = (*n_labels)[last];
    if (indexed) {
      (*in_index)[i] = (*in_index)[last];
      FREE(index_row);
    }
    (*instances)--;
    removed++;
  }
  if (removed == 0) return;
  const size_t n = static_cast<size_t>(*instances);
  *data = static_cast<double **>(
      ResizeOrExit(*data, n * sizeof(double *), "RemoveInstancesWithNoLabelsOrNull: *data"));
  *labels = static_cast<int **>(
      ResizeOrExit(*labels, n * sizeof(int *), "RemoveInstancesWithNoLabelsOrNull: *labels"));
  *n_labels = static_cast<int *>(
      ResizeOrExit(*n_labels, n * sizeof(int), "RemoveInstancesWithNoLabelsOrNull: *n_labels"));
  if (indexed)
    *in_index = static_cast<int **>(
        ResizeOrExit(*in_index, n * sizeof(int *), "RemoveInstancesWithNoLabelsOrNull: *in_index"));
  printf("Removed %d instances with no labels or null\n", removed);
}

// ---------------------------------------------------------------------------
// Dense and sparse rows
// ---------------------------------------------------------------------------

void ConvertToSparseFormat(double **data, int **index, int features) {
  // The dense row is released below; a missing one is the release's own error.
  if (*data == nullptr) OnErrorExit(kMemoryError, "Attempt to free NULL pointer");
  const double *dense = *data;
  int m = 0;
  for (int k = 0; k < features; k++)
    if (std::fabs(dense[k]) >= kSparsePresenceMinimum) m++;
  ALLOCATE(*index, m + 2);
  double *values;
  AllocateOrExit(&values, m + 1, __func__, "*data");
  (*index)[0] = m;
  values[0] = 0.0;
  int position = 1;
  for (int k = 0; k < features; k++) {
    if (std::fabs(dense[k]) >= kSparsePresenceMinimum) {
      values[position] = dense[k];
      (*index)[position] = k + 1;
      position++;
    }
  }
  (*index)[position] = -1;
  FREE(*data);
  *data = values;
}

void ConvertDatasetToSparseFormat(double **data, int ***index, int features, int instances) {
  ALLOCATE(*index, instances);
  for (int i = 0; i < instances; i++) ConvertToSparseFormat(&data[i], &(*index)[i], features);
}

void ConvertToDenseFormat(const double *values, const int *index, int features, double *dense) {
  std::fill(dense, dense + features, 0.0);
  for (int k = 1; index[k] != -1; k++) dense[index[k] - 1] = values[k];
}

void CopyToDenseFormat(double **values, int **index, int instances, double **dense, int features) {
  for (int i = 0; i < instances; i++) ConvertToDenseFormat(values[i], index[i], features, dense[i]);
}

void AllocateAndCopyData(double **data, int **index, double ***d_data, int ***d_index,
                         int instances, int features) {
  if (index == nullptr) {
    // Dense copies report their failures through the matrix allocation helper.
    double **copy;
    AllocateScalarMatrix(&copy, instances, features);
    CopyScalarMatrix(data, copy, instances, features);
    *d_data = copy;
    return;
  }
  ALLOCATE(*d_data, instances);
  ALLOCATE(*d_index, instances);
  for (int i = 0; i < instances; i++) {
    int m = 0;
    while (index[i][m + 1] != -1) m++;
    ALLOCATE((*d_data)[i], m + 1);
    ALLOCATE((*d_index)[i], m + 2);
    (*d_data)[i][0] = 0.0;
    (*d_index)[i][0] = m;
    for (int k = 1; k <= m; k++) {
      (*d_data)[i][k] = data[i][k];
      (*d_index)[i][k] = index[i][k];
    }
    (*d_index)[i][m + 1] = -1;
  }
}

void AllocateAndCopySparseInstance(const double *source, double **dest, const int *source_index,
                                   int **dest_index) {
  const int m = source_index[0];
  ALLOCATE(*dest, m + 1);
  ALLOCATE(*dest_index, m + 2);
  std::copy(source, source + m + 1, *dest);
  std::copy(source_index, source_index + m + 2, *dest_index);
}

void RemoveNullInstances(double ***data, int **labels, int *instances, int ***index) {
  const bool indexed = index != nullptr && *index != nullptr;
  int removed = 0;
  int i = 0;
  while (i < *instances) {
    const bool empty = (*data)[i] == nullptr || (indexed && (*index)[i][1] == -1);
    if (!empty) {
      i++;
      continue;
    }
    if ((*data)[i] != nullptr) FREE((*data)[i]);
    const int last = *instances - 1;
    (*data)[i] = (*data)[last];
    (*labels)[i] = (*labels)[last];
    if (indexed) {
      FREE((*index)[i]);
      (*index)[i] = (*index)[last];
    }
    (*instances)--;
    removed++;
  }
  if (removed == 0) return;
  const size_t n = static_cast<size_t>(*instances);
  *data = static_cast<double **>(ResizeOrExit(*data, n * sizeof(double *), "RemoveNullInstances: *data"));
  *labels = static_cast<int *>(ResizeOrExit(*labels, n * sizeof(int), "RemoveNullInstances: *labels"));
  if (indexed)
    *index = static_cast<int **>(ResizeOrExit(*index, n * sizeof(int *), "RemoveNullInstances: *index"));
  printf("Removed %d instances with no features\n", removed);
}

void RandomizeMultiLabelData(double **data, int **labels, int *n_labels, int instances,
                             int **in_index) {
  for (int round = 0; round < instances; round++) {
    const int a = static_cast<int>(RandomUniform() * instances);
    const int b = static_cast<int>(RandomUniform() * instances);
    std::swap(labels[a], labels[b]);
    std::swap(n_labels[a], n_labels[b]);
    std::swap(data[a], data[b]);
    if (in_index != nullptr) std::swap(in_index[a], in_index[b]);
  }
}

void RandomizeData(double **data, int instances, int *labels, int **index) {
  for (int round = 0; round < instances; round++) {
    const int a = static_cast<int>(RandomUniform() * instances);
    const int b = static_cast<int>(RandomUniform() * instances);
    std::swap(labels[a], labels[b]);
    std::swap(data[a], data[b]);
    if (index != nullptr) std::swap(index[a], index[b]);
  }
}

void GetSubspaceData(double **subs_data, int **subs_index, double **data, int instances,
                     int **index, int q, const int *selected, int features) {
  char *s;
  int *translation;
  ALLOCATE(s, features);
  ALLOCATE(translation, features);
  std::fill(s, s + features, 0);
  for (int i = 0; i < q; i++) {
    s[selected[i]] = 1;
    translation[selected[i]] = i + 1;
  }
  for (int i = 0; i < instances; i++) {
    int m = 0;
    for (int k = 1; index[i][k] != -1; k++)
      if (s[index[i][k] - 1]) m++;
    subs_data[i] = static_cast<double *>(
        ResizeOrExit(subs_data[i], sizeof(double) * (m + 1), "GetSubspaceData: subs_data[i]"));
    subs_index[i] = static_cast<int *>(
        ResizeOrExit(subs_index[i], sizeof(int) * (m + 2), "GetSubspaceData: subs_index[i]"));
    subs_data[i][0] = 0.0;
    subs_index[i][0] = m;
    int position = 1;
    for (int k = 1; index[i][k] != -1; k++) {
      const int feature = index[i][k] - 1;
      if (!s[feature]) continue;
      subs_data[i][position] = data[i][k];
      subs_index[i][position] = translation[feature];
      position++;
    }
    subs_index[i][position] = -1;
  }
  FREE(s);
  FREE(translation);
}
