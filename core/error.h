// Fatal-error exit and the allocation and release funnels.
//
// Every unrecoverable condition ends the process through OnErrorExit; there are
// no error returns for fatal conditions. Allocation failures and attempts to free
// a NULL pointer end the run with status 4 and a message naming the function and
// the variable as written at the call site ("ReadMultiLabelData: *data").
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <type_traits>

// Exit statuses; the category text of each is printed before the message.
enum ErrorStatus {
  kNoError = 0,            // never raised
  kNotYetImplemented = 1,  // unsupported method or combination
  kUnspecifiedError = 2,   // a failed external program
  kFileError = 3,          // a file that cannot be opened or is malformed
  kMemoryError = 4,        // allocation failure, freeing NULL
  kReadFailed = 5,         // a short or failed read
  kInvalidArguments = 6,   // incompatible or invalid settings
  kPvmError = 7,           // never raised
  kNumericalError = 8,     // NaN, infinity, instances without labels, GSL errors
  kUnexpectedResult = 9,   // a broken internal invariant
  kDeprecated = 10,        // never raised
  kMpiError = 11,          // never raised
};

// The category text of a status ("Memory error" for 4); "Unknown error" outside 0..11.
const char *ErrorCategory(int status);

// Prints "<category>: <message>\n" on standard output and, when a run output file
// is registered, as one line into it too (so a batch of runs can be triaged from
// their output files); removes the registered temporary files, flushes every C
// stream and exits with the status. Safe to reach from an OpenMP worker: the first
// caller prints and exits, later callers wait for the process to end.
[[noreturn]] void OnErrorExit(int status, const char *message);

// The lines one member of a parallel loop writes, kept in a buffer of its own so
// that the loop can place them in the members' order. Begin opens the buffer
// (`stream`) for lines meant for `destination`; End closes it and leaves the lines
// in `text` (free() them). A fatal error inside the member first moves what its
// thread's open buffers hold into their destinations, so no line written before
// the error is lost.
struct BufferedOutput {
  FILE *stream = nullptr;
  char *text = nullptr;
  size_t size = 0;
  FILE *destination = nullptr;
  BufferedOutput *outer = nullptr;
};
void BeginBufferedOutput(BufferedOutput *buffer, FILE *destination);
void EndBufferedOutput(BufferedOutput *buffer);

// Prints "WARNING: <formatted text>" on standard output; the run goes on.
void PrintWarning(const char *format, ...) __attribute__((format(printf, 1, 2)));

// As PrintWarning, and the same "WARNING: " line also into `output` when it is
// not NULL: for warnings about the run's own input that belong in its record.
void PrintWarningTo(FILE *output, const char *format, ...) __attribute__((format(printf, 2, 3)));

// ---- The run's output file ----

// Registers the open output file of the run and its name: fatal messages are then
// copied into it. NULL unregisters.
void RegisterRunOutputFile(FILE *file, const char *name);

// Flushes the registered output file; a failed write or flush (a full disk,
// /dev/full) ends the run with status 3, "Cannot write output file: <name>".
void FlushRunOutputFile();

// Flushes and closes the registered output file and unregisters it; a failed write,
// flush or close ends the run with status 3, "Cannot write output file: <name>".
void CloseRunOutputFile();

// ---- Temporary files ----

// Records a file that must not outlive the run: OnErrorExit removes every recorded
// file before it exits, so a fatal error never leaves exchange files behind.
// Thread-safe.
void RegisterTemporaryFile(const char *path);
// Forgets a recorded file (after its owner removed it or decided to keep it).
void ForgetTemporaryFile(const char *path);

// Test hook: with a hook set, OnErrorExit hands the status and the message to it
// instead of ending the process. The hook must not return (a fuzz target throws,
// so one process can read many malformed inputs). NULL restores the exit.
using FatalErrorHook = void (*)(int status, const char *message);
void SetFatalErrorHook(FatalErrorHook hook);

// Test hook: the allocation helpers fail (status 4) once this many further
// allocations have succeeded. A negative value (the default) never fails.
void SetAllocationFailureCountdown(long countdown);

// Returns a block of max(10, count * cell) bytes, the count taken as an unsigned
// 32-bit number; ends the run with status 4 and "<function>: <variable>" on failure
// (`function` alone when `variable` is empty).
void *AllocateBlock(uint32_t count, size_t cell, const char *function, const char *variable);

// As AllocateBlock, but the block holds exactly `bytes` bytes (at least 1) and is zeroed.
void *AllocateExactZeroed(size_t bytes, const char *function, const char *variable);

// As AllocateExactZeroed, but the block starts on a 64-byte line and is zeroed only
// where `zeroed`: malloc places a block on 16 bytes, so tables laid out on whole
// lines would share lines (and, for a vector store, a page) with the next table
// at a place that changes with the thread's heap.
void *AllocateLines(size_t bytes, bool zeroed, const char *function, const char *variable);

// Frees *p and sets it to NULL; ends the run with status 4 and
// "Attempt to free NULL pointer" when *p is already NULL.
void FreeBlock(void **p);

template <typename T>
inline void AllocateOrExit(T **p, uint32_t count, const char *function, const char *variable) {
  *p = static_cast<T *>(AllocateBlock(count, sizeof(T), function, variable));
}

template <typename T>
inline void FreeOrExit(T **p) {
  void *v = static_cast<void *>(const_cast<std::remove_const_t<T> *>(*p));
  FreeBlock(&v);
  *p = nullptr;
}

// ALLOCATE(*data, n) allocates max(10, n * sizeof(**data)) bytes into *data and on
// failure reports "<enclosing function>: *data".
#define ALLOCATE(p, n) AllocateOrExit(&(p), static_cast<uint32_t>(n), __func__, #p)
// FREE(p) frees p and sets it to NULL; freeing NULL ends the run with status 4.
#define FREE(p) FreeOrExit(&(p))
