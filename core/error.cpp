/*
 * Ends the run on a fatal condition and supplies the allocation helpers, warnings, output-file
 * checks and line buffers around that exit. Failed allocations and failed output writes lead to
 * OnErrorExit, which offers the error to the test hook, then lets one thread save its buffered
 * lines, print, remove the temporary files and exit. The buffer list belongs to each thread; the
 * other state is shared by the whole process. Flushing and closing do nothing until an output file
 * is registered, and a buffer must be ended on the thread that began it, innermost first.
 */
#include "core/error.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Indexed directly by status, so the order must follow ErrorStatus.
const char *const kCategories[] = {
    "No error",         "Not yet implemented", "Unspecified error", "File error",
    "Memory error",     "Read failed",         "Invalid arguments", "PVM error",
    "Numerical error",  "Unexpected result",   "Deprecated",        "MPI error",
};

std::atomic<bool> exiting{false};
// Negative: off. Zero: fail the request. Positive: the number of requests that may still succeed.
std::atomic<long> allocation_countdown{-1};
FatalErrorHook fatal_error_hook = nullptr;

// The run's output file, written by the main thread only.
FILE *run_output_file = nullptr;
std::string run_output_name;

// Files removed on a fatal exit; guarded by its own lock, since runners of outside
// programs may record and forget files from parallel loops.
std::mutex temporary_files_lock;
std::vector<std::string> temporary_files;

// The calling thread's open member buffers, innermost first.
thread_local BufferedOutput *open_buffers = nullptr;

void MoveOpenBuffersToDestinations() {
  // Innermost first matters: an inner buffer may be bound for an outer buffer's stream, and its
  // text must arrive there before the outer one is flushed and copied.
  for (BufferedOutput *b = open_buffers; b != nullptr; b = b->outer) {
    if (fflush(b->stream) == 0 && b->size > 0 && b->destination != nullptr)
      fwrite(b->text, 1, b->size, b->destination);
  }
  open_buffers = nullptr;
}

void RemoveTemporaryFiles() {
  std::lock_guard<std::mutex> guard(temporary_files_lock);
  for (const std::string &path : temporary_files) unlink(path.c_str());
  temporary_files.clear();
}

[[noreturn]] void OutputFileFailure() {
  const std::string message = "Cannot write output file: " + run_output_name;
  // The file is broken: the fatal line must not be written into it again.
  run_output_file = nullptr;
  OnErrorExit(kFileError, message.c_str());
}

bool AllocationShouldFail() {
  long c = allocation_countdown.load(std::memory_order_relaxed);
  // With a countdown of 2, two requests pass (2 to 1, 1 to 0) and the third fails; the counter
  // then stays at 0, so later requests fail too.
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
  // The hook comes before the exiting flag is set, so a hook that throws leaves the process able
  // to report further errors.
  if (fatal_error_hook != nullptr) fatal_error_hook(status, message);
  // Several OpenMP workers may fail at once: only the first prints and exits.
  if (exiting.exchange(true)) {
    // pause() returns after a handled signal, hence the loop: this function must not return to its
    // caller.
    for (;;) pause();
  }
  // Done before the fatal line is printed, so that lines written earlier also stand earlier in the
  // output file.
  MoveOpenBuffersToDestinations();
  const char *category = ErrorCategory(status);
  printf("%s: %s\n", category, message);
  if (run_output_file != nullptr) {
    // One line, even for the few messages that end with their own newline.
    const size_t length = strlen(message);
    // The precision of %.*s must be an int. "bad\n" has length 4 and is shown as 3 characters.
    const int shown =
        static_cast<int>(length > 0 && message[length - 1] == '\n' ? length - 1 : length);
    fprintf(run_output_file, "%s: %.*s\n", category, shown, message);
  }
  RemoveTemporaryFiles();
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

void PrintWarningTo(FILE *output, const char *format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  // vprintf uses up args, so the second print needs its own copy, taken beforehand.
  va_copy(again, args);
  fputs("WARNING: ", stdout);
  vprintf(format, args);
  va_end(args);
  if (output != nullptr) {
    fputs("WARNING: ", output);
    vfprintf(output, format, again);
  }
  va_end(again);
}

void RegisterRunOutputFile(FILE *file, const char *name) {
  run_output_file = file;
  run_output_name = name != nullptr ? name : "";
}

void FlushRunOutputFile() {
  if (run_output_file == nullptr) return;
  // ferror also catches an earlier write that failed, which a now successful fflush would not
  // report.
  if (fflush(run_output_file) != 0 || ferror(run_output_file)) OutputFileFailure();
}

void CloseRunOutputFile() {
  if (run_output_file == nullptr) return;
  FILE *file = run_output_file;
  const bool written = fflush(file) == 0 && !ferror(file);
  run_output_file = nullptr;
  // fclose stands first in the test so that the file is closed even when the flush had already
  // failed.
  if (fclose(file) != 0 || !written) OutputFileFailure();
}

void RegisterTemporaryFile(const char *path) {
  std::lock_guard<std::mutex> guard(temporary_files_lock);
  temporary_files.emplace_back(path);
}

void ForgetTemporaryFile(const char *path) {
  std::lock_guard<std::mutex> guard(temporary_files_lock);
  // Removes one matching entry; a path recorded twice stays recorded once.
  const auto at = std::find(temporary_files.begin(), temporary_files.end(), path);
  if (at != temporary_files.end()) temporary_files.erase(at);
}

void SetFatalErrorHook(FatalErrorHook hook) { fatal_error_hook = hook; }

void SetAllocationFailureCountdown(long countdown) {
  allocation_countdown.store(countdown, std::memory_order_relaxed);
}

static void AllocationFailure(const char *function, const char *variable) {
  // A message written whole (not "function: variable") comes as the function alone.
  if (variable[0] == '\0') OnErrorExit(kMemoryError, function);
  // The 3 covers ": " and the closing NUL: "f" and "*data" need 1 + 5 + 3 = 9 bytes.
  const size_t n = strlen(function) + strlen(variable) + 3;
  char *text = static_cast<char *>(malloc(n));
  if (text == nullptr) OnErrorExit(kMemoryError, function);
  snprintf(text, n, "%s: %s", function, variable);
  OnErrorExit(kMemoryError, text);
}

void *AllocateBlock(uint32_t count, size_t cell, const char *function, const char *variable) {
  // Widened before multiplying, so the product is not cut to 32 bits. Two 4-byte cells give 8
  // bytes, raised to 10 below.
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

void *AllocateLines(size_t bytes, bool zeroed, const char *function, const char *variable) {
  // Rounds up to whole lines, since the size should be a multiple of the alignment: 100 becomes
  // 128, 64 stays 64, 0 becomes 64.
  const size_t lines = bytes > 0 ? (bytes + 63) & ~size_t{63} : 64;
  void *p = AllocationShouldFail() ? nullptr : aligned_alloc(64, lines);
  if (p == nullptr) AllocationFailure(function, variable);
  if (zeroed) memset(p, 0, lines);
  return p;
}

void FreeBlock(void **p) {
  if (*p == nullptr) OnErrorExit(kMemoryError, "Attempt to free NULL pointer");
  free(*p);
  *p = nullptr;
}

void BeginBufferedOutput(BufferedOutput *buffer, FILE *destination) {
  buffer->text = nullptr;
  buffer->size = 0;
  buffer->destination = destination;
  buffer->stream = open_memstream(&buffer->text, &buffer->size);
  if (buffer->stream == nullptr) OnErrorExit(kMemoryError, "BeginBufferedOutput: stream");
  // Linked only once the stream is open, so a failure above never leaves a buffer without a stream
  // in the list.
  buffer->outer = open_buffers;
  open_buffers = buffer;
}

void EndBufferedOutput(BufferedOutput *buffer) {
  // Buffers close in the reverse order of their opening on a thread.
  if (open_buffers == buffer) open_buffers = buffer->outer;
  // Closing brings text and size up to date; until a flush or close they may lag behind what was
  // written.
  fclose(buffer->stream);
  buffer->stream = nullptr;
}
