// Small helpers shared by the single-label dataset files (not part of the library
// interface): file probes, the progress-counter width and the checks that keep a
// malformed file from reaching the arrays.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "core/error.h"
#include "core/random.h"

namespace sldata {

// Closes a C stream when the reader leaves its scope normally.
struct FileCloser {
  FILE *file;
  explicit FileCloser(FILE *f) : file(f) {}
  ~FileCloser() {
    if (file != nullptr) fclose(file);
  }
  FileCloser(const FileCloser &) = delete;
  FileCloser &operator=(const FileCloser &) = delete;
  void Close() {
    if (file != nullptr) fclose(file);
    file = nullptr;
  }
};

inline bool IsReadable(const char *path) { return access(path, R_OK) == 0; }

// Bytes of the open stream from the current position to its end (0 when unknown).
inline long RemainingBytes(FILE *file) {
  struct stat st;
  if (fstat(fileno(file), &st) != 0) return 0;
  const long position = ftell(file);
  return position < 0 || st.st_size < position ? 0 : static_cast<long>(st.st_size - position);
}

// The number of decimal digits of n, clamped to 1..10 (width of "%*d" counters).
inline int CounterWidth(int n) {
  int digits = 1;
  for (long v = n < 0 ? -static_cast<long>(n) : n; v >= 10; v /= 10) digits++;
  return digits > 10 ? 10 : digits;
}

// A count line must hold a non-negative number; anything else is a malformed file.
inline void CheckCounts(int instances, int inputs, int classes, const char *message) {
  if (instances < 0 || inputs < 0 || classes < 0) OnErrorExit(kReadFailed, message);
}

// Every instance's values and class take at least one byte each in the text forms,
// so counts that announce more tokens than the file holds mean a truncated (or
// lying) file; refusing it here keeps such a header from sizing the arrays.
inline void CheckTextCapacity(FILE *file, int instances, long tokens_per_instance,
                              const char *message) {
  if (instances > 0 && tokens_per_instance < 1) OnErrorExit(kReadFailed, message);
  const long double needed = static_cast<long double>(instances) * tokens_per_instance;
  if (needed > static_cast<long double>(RemainingBytes(file))) OnErrorExit(kReadFailed, message);
}

// Every class must name one of the announced classes; a class outside them would
// index past every per-class array of the learners.
inline void CheckClass(int label, int classes, const char *message) {
  if (label < 0 || label >= classes) OnErrorExit(kReadFailed, message);
}

// Allocates max(10, count x cell) bytes; failure ends the run with status 4 and
// exactly `message` (for the few sites whose message is not "function: variable").
template <typename T>
T *AllocateWithMessage(long count, const char *message) {
  size_t bytes = static_cast<size_t>(count > 0 ? count : 0) * sizeof(T);
  if (bytes < 10) bytes = 10;
  T *p = static_cast<T *>(malloc(bytes));
  if (p == nullptr) OnErrorExit(kMemoryError, message);
  return p;
}

// The instances a limited reader keeps: n of them drawn without repetition (all when n
// reaches the count). The caller frees the flags.
inline char *DrawLimitedSelection(int instances, int n) {
  char *selected = nullptr;
  AllocateOrExit(&selected, instances, "ReadLimitedDataAndLabels", "selected");
  if (n >= instances) {
    for (int i = 0; i < instances; i++) selected[i] = 1;
    return selected;
  }
  for (int i = 0; i < instances; i++) selected[i] = 0;
  for (int chosen = 0; chosen < n; chosen++) {
    int position;
    do {
      position = static_cast<int>(RandomUniform() * instances);
    } while (selected[position]);
    selected[position] = 1;
  }
  return selected;
}

}  // namespace sldata
