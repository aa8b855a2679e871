// Fatal-error exit and the allocation and release funnels.
//
// Every unrecoverable condition ends the process through OnErrorExit; there are
// no error returns for fatal conditions. Allocation failures and attempts to free
// a NULL pointer end the run with status 4 and a message naming the function and
// the variable as written at the call site ("ReadMultiLabelData: *data").
#pragma once

#include <cstddef>
#include <cstdint>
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

// Prints "<category>: <message>\n" on standard output, flushes every C stream and
// exits with the status. Safe to reach from an OpenMP worker: the first caller
// prints and exits, later callers wait for the process to end.
[[noreturn]] void OnErrorExit(int status, const char *message);

// Prints "WARNING: <formatted text>" on standard output; the run goes on.
void PrintWarning(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Test hook: the allocation helpers fail (status 4) once this many further
// allocations have succeeded. A negative value (the default) never fails.
void SetAllocationFailureCountdown(long countdown);

// Returns a block of max(10, count * cell) bytes, the count taken as an unsigned
// 32-bit number; ends the run with status 4 and "<function>: <variable>" on failure
// (`function` alone when `variable` is empty).
void *AllocateBlock(uint32_t count, size_t cell, const char *function, const char *variable);

// As AllocateBlock, but the block holds exactly `bytes` bytes (at least 1) and is zeroed.
void *AllocateExactZeroed(size_t bytes, const char *function, const char *variable);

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
