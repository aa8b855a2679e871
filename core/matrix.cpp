/*
 * Allocates, frees, clears, fills and copies matrices reached through arrays of row pointers, and
 * adds a heap reading, clock helpers and a large-block allocator. The typed allocators pass their
 * own name to shared templates for use when an allocation fails. Row-by-row matrices need their
 * original row count to be freed, while flat ones keep all cells in one block held by row 0, so
 * each kind must go back through its own free function.
 */
#include "core/matrix.h"

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "core/error.h"

namespace {

// Each row is a block of its own, so rows need not be adjacent and a cell must be reached through
// its row pointer.
template <typename T>
void Allocate2D(T ***m, int rows, int columns, const char *function) {
  AllocateOrExit(m, static_cast<uint32_t>(rows), function, "*m");
  for (int i = 0; i < rows; i++)
    AllocateOrExit(&(*m)[i], static_cast<uint32_t>(columns), function, "(*m)[i]");
}

template <typename T>
void Allocate3D(T ****m, int planes, int rows, int columns, const char *function) {
  AllocateOrExit(m, static_cast<uint32_t>(planes), function, "*m");
  for (int i = 0; i < planes; i++) {
    AllocateOrExit(&(*m)[i], static_cast<uint32_t>(rows), function, "(*m)[i]");
    for (int j = 0; j < rows; j++)
      AllocateOrExit(&(*m)[i][j], static_cast<uint32_t>(columns), function, "(*m)[i][j]");
  }
}

// The row count must be the one used at allocation: a smaller one leaks rows, a larger one reads
// past the pointer array. Rows go first because their pointers live in the array freed last.
template <typename T>
void Free2D(T ***m, int rows) {
  if (*m == nullptr) OnErrorExit(kMemoryError, "Attempt to free NULL pointer");
  for (int i = 0; i < rows; i++) FREE((*m)[i]);
  FREE(*m);
}

template <typename T>
void Free3D(T ****m, int planes, int rows) {
  if (*m == nullptr) OnErrorExit(kMemoryError, "Attempt to free NULL pointer");
  for (int i = 0; i < planes; i++) {
    // Checked before the loop below reads row pointers through this plane.
    if ((*m)[i] == nullptr) OnErrorExit(kMemoryError, "Attempt to free NULL pointer");
    for (int j = 0; j < rows; j++) FREE((*m)[i][j]);
    FREE((*m)[i]);
  }
  FREE(*m);
}

}  // namespace

void AllocateScalarMatrix(double ***m, int rows, int columns) {
  Allocate2D(m, rows, columns, "AllocateScalarMatrix");
}
void AllocateIntegerMatrix(int ***m, int rows, int columns) {
  Allocate2D(m, rows, columns, "AllocateIntegerMatrix");
}
void AllocateFloatMatrix(float ***m, int rows, int columns) {
  Allocate2D(m, rows, columns, "AllocateFloatMatrix");
}
void AllocateCacheMatrix(int ***m, int rows, int columns) {
  Allocate2D(m, rows, columns, "AllocateCacheMatrix");
}
void Allocate3DScalarMatrix(double ****m, int planes, int rows, int columns) {
  Allocate3D(m, planes, rows, columns, "Allocate3DScalarMatrix");
}
void Allocate3DIntegerMatrix(int ****m, int planes, int rows, int columns) {
  Allocate3D(m, planes, rows, columns, "Allocate3DIntegerMatrix");
}

void AllocateFlatScalarMatrix(double ***m, int rows, int columns) {
  // At least one pointer is allocated, so row 0 can hold the block even when there are no rows.
  // With 3 rows of 4 columns, row 2 starts at cell 8. The cell count is multiplied in 32 bits and
  // must fit there.
  AllocateOrExit(m, static_cast<uint32_t>(rows < 1 ? 1 : rows), "AllocateFlatScalarMatrix", "*m");
  double *block = static_cast<double *>(
      AllocateBlock(static_cast<uint32_t>(rows) * static_cast<uint32_t>(columns), sizeof(double),
                    "AllocateFlatScalarMatrix", "(*m)[0]"));
  (*m)[0] = block;
  for (int i = 1; i < rows; i++) (*m)[i] = block + static_cast<size_t>(i) * columns;
}

void FreeScalarMatrix(double ***m, int rows) { Free2D(m, rows); }
// Row 0 points to the start of the block, so freeing it releases the cells of all rows; the other
// row pointers only point inside it.
void FreeFlatScalarMatrix(double ***m) {
  if (*m == nullptr) OnErrorExit(kMemoryError, "Attempt to free NULL pointer");
  FREE((*m)[0]);
  FREE(*m);
}
void FreeIntegerMatrix(int ***m, int rows) { Free2D(m, rows); }
void FreeFloatMatrix(float ***m, int rows) { Free2D(m, rows); }
// A matrix that was never allocated (NULL) is accepted here, whereas Free2D ends the run on it.
void FreeCacheMatrix(int ***m, int rows) {
  if (*m == nullptr) return;
  Free2D(m, rows);
}
void Free3DScalarMatrix(double ****m, int planes, int rows) { Free3D(m, planes, rows); }
void Free3DIntegerMatrix(int ****m, int planes, int rows) { Free3D(m, planes, rows); }

// The double vector wins when both are given; iv is used only when v is NULL and must then be
// valid for n above 0.
void ZeroVector(double *v, int *iv, int n) {
  if (n <= 0) return;
  if (v != nullptr)
    std::fill(v, v + n, 0.0);
  else
    std::fill(iv, iv + n, 0);
}

void ZeroMatrix(double **m, int **im, int rows, int columns) {
  for (int i = 0; i < rows; i++) ZeroVector(m ? m[i] : nullptr, im ? im[i] : nullptr, columns);
}

void ZeroScalarMatrix(double **m, int rows, int columns) {
  for (int i = 0; i < rows; i++) ZeroVector(m[i], nullptr, columns);
}

void ZeroIntegerMatrix(int **m, int rows, int columns) {
  for (int i = 0; i < rows; i++) ZeroVector(nullptr, m[i], columns);
}

void ZeroFloatVector(float *v, int n) {
  if (n > 0) std::fill(v, v + n, 0.0f);
}

void ZeroFloatMatrix(float **m, int rows, int columns) {
  for (int i = 0; i < rows; i++) ZeroFloatVector(m[i], columns);
}

void Zero3DScalarMatrix(double ***m, int planes, int rows, int columns) {
  for (int i = 0; i < planes; i++) ZeroScalarMatrix(m[i], rows, columns);
}

void FillVector(double *v, int *iv, int n, double value) {
  if (n <= 0) return;
  if (v != nullptr)
    std::fill(v, v + n, value);
  else
    std::fill(iv, iv + n, static_cast<int>(value));
}

void FillMatrix(double **m, int **im, int rows, int columns, double value) {
  for (int i = 0; i < rows; i++)
    FillVector(m ? m[i] : nullptr, im ? im[i] : nullptr, columns, value);
}

// The test keeps a negative n from turning into a huge size_t byte count. Source and destination
// must not overlap.
void CopyScalarVector(const double *source, double *destination, int n) {
  if (n > 0) memcpy(destination, source, sizeof(double) * static_cast<size_t>(n));
}

void CopyIntegerVector(const int *source, int *destination, int n) {
  if (n > 0) memcpy(destination, source, sizeof(int) * static_cast<size_t>(n));
}

void CopyScalarMatrix(double **source, double **destination, int rows, int columns) {
  for (int i = 0; i < rows; i++) CopyScalarVector(source[i], destination[i], columns);
}

void CopyIntegerMatrix(int **source, int **destination, int rows, int columns) {
  for (int i = 0; i < rows; i++) CopyIntegerVector(source[i], destination[i], columns);
}

// Copies the cells before the dropped column, then those after it shifted one place left. With 5
// columns and column 2, cells 0-1 stay in place and cells 3-4 land in 2-3; dropping the last
// column makes the second copy empty. Destination rows need columns - 1 cells.
void CopyScalarMatrixExcludeColumn(double **source, double **destination, int rows, int columns,
                                   int column) {
  for (int i = 0; i < rows; i++) {
    CopyScalarVector(source[i], destination[i], column);
    CopyScalarVector(source[i] + column + 1, destination[i] + column, columns - column - 1);
  }
}

// The result is normalised to 0 or 1, so a target cell of 3 becomes 1 even where the other matrix
// holds 0.
void OrIntegerMatrix(int **target, int **other, int rows, int columns) {
  for (int i = 0; i < rows; i++)
    for (int j = 0; j < columns; j++) target[i][j] = (target[i][j] != 0 || other[i][j] != 0);
}

long MemoryUsage() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
  struct mallinfo2 info = mallinfo2();
  // Passing through int keeps the result in the same range as the other branch, where mallinfo's
  // fields are int.
  return static_cast<long>(static_cast<int>(info.uordblks));
#else
  struct mallinfo info = mallinfo();
  return static_cast<long>(info.uordblks);
#endif
}

// Microseconds on a monotonic clock with an arbitrary origin, so only differences between two
// readings mean anything; 0 when the clock cannot be read.
int64_t get_posix_clock_time() {
  struct timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0;
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// The text lives in one static buffer that the next call overwrites, so a caller that keeps it
// must copy it, and concurrent calls share it.
const char *GetTime() {
  static char buffer[20];
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  strftime(buffer, sizeof buffer, "%H:%M:%S (%b %d)", &local);
  return buffer;
}

double *AllocateLargeScalarBlock(uint32_t count, const char *function, const char *variable) {
  double *p;
  AllocateOrExit(&p, count, function, variable);
  // The 2 MB extents wholly inside the block: one page fault fills each, and one
  // entry of the translation cache covers it, where a product striding through
  // a matrix of several MB would miss the cache's 4 KB entries on nearly every
  // row.
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  const uintptr_t start = reinterpret_cast<uintptr_t>(p);
  // The start is rounded up and the end down to 2 MB. A 3 MB block starting at 1 MB gives 2 MB to
  // 4 MB, one whole extent.
  const uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1),
                  end = (start + size_t{count} * sizeof(double)) & ~(kHugePage - 1);
  // A small block can contain no whole extent and leave end below first, where the subtraction
  // would wrap. The advice is only a hint: its result is ignored and the block is usable either
  // way.
  if (end > first)
    madvise(reinterpret_cast<void *>(first), end - first, MADV_HUGEPAGE);
  return p;
}
