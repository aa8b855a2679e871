#include "core/error.h"

#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

const char *const kCategories[] = {
    "No error",         "Not yet implemented", "Unspecified error", "File error",
    "Memory error",     "Read failed",         "Invalid arguments", "PVM error",
    "Numerical error",  "Unexpected result",   "Deprecated",        "MPI error",
};

std::atomic<bool> exiting{false};
std::atomic<long> allocation_countdown{-1};

bool AllocationShouldFail() {
  long c = allocation_countdown.load(std::memory_order_relaxed);
  if (c < 0) return false;
  if (c == 0) return true;
  allocation_countdown.fetch_sub(1, std::memory_order_relaxed);
  return false;
}

}  // namespace

const char *ErrorCategory(int status) {
  if (status < 0 || status >= static_cast<int>(sizeof kCategories / sizeof kCategories[0]))
    return "Unknown error";
  return kCategories[status];
}

void OnErrorExit(int status, const char *message) {
  // Several OpenMP workers may fail at once: only the first prints and exits.
  if (exiting.exchange(true)) {
    for (;;) pause();
  }
  printf("%s: %s\n", ErrorCategory(status), message);
  fflush(nullptr);
  exit(status);
}

void PrintWarning(const char *format, ...) {
  va_list args;
  va_start(args, format);
  fputs("WARNING: ", stdout);
  vprintf(format, args);
  va_end(args);
}

void SetAllocationFailureCountdown(long countdown) {
  allocation_countdown.store(countdown, std::memory_order_relaxed);
}

static void AllocationFailure(const char *function, const char *variable) {
  // A message written whole (not "function: variable") comes as the function alone.
  if (variable[0] == '\0') OnErrorExit(kMemoryError, function);
  const size_t n = strlen(function) + strlen(variable) + 3;
  char *text = static_cast<char *>(malloc(n));
  if (text == nullptr) OnErrorExit(kMemoryError, function);
  snprintf(text, n, "%s: %s", function, variable);
  OnErrorExit(kMemoryError, text);
}

void *AllocateBlock(uint32_t count, size_t cell, const char *function, const char *variable) {
  size_t bytes = static_cast<size_t>(count) * cell;
  if (bytes < 10) bytes = 10;
  void *p = AllocationShouldFail() ? nullptr : malloc(bytes);
  if (p == nullptr) AllocationFailure(function, variable);
  return p;
}

void *AllocateExactZeroed(size_t bytes, const char *function, const char *variable) {
  void *p = AllocationShouldFail() ? nullptr : calloc(bytes > 0 ? bytes : 1, 1);
  if (p == nullptr) AllocationFailure(function, variable);
  return p;
}

void FreeBlock(void **p) {
  if (*p == nullptr) OnErrorExit(kMemoryError, "Attempt to free NULL pointer");
  free(*p);
  *p = nullptr;
}
