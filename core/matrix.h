// Row-pointer matrices and vectors: allocation, release, clearing, filling, copying,
// and three probes of time and memory.
//
// A matrix is an array of row pointers with every row allocated separately, so
// rows can be shared or swapped by pointer. Every block is max(10, count * cell)
// bytes. Release functions take the address of the caller's pointer and the counts
// of the allocated levels, and leave the caller's pointer NULL. Paired functions
// take a double pointer and an int pointer and work on the double one unless it is NULL.
#pragma once

#include <cstdint>

void AllocateScalarMatrix(double ***m, int rows, int columns);
void AllocateIntegerMatrix(int ***m, int rows, int columns);
void AllocateFloatMatrix(float ***m, int rows, int columns);
void AllocateCacheMatrix(int ***m, int rows, int columns);
void Allocate3DScalarMatrix(double ****m, int planes, int rows, int columns);
void Allocate3DIntegerMatrix(int ****m, int planes, int rows, int columns);

// A row-pointer matrix whose rows lie back to back in one block: (*m)[0] is then a
// row-major rows x columns block that the BLAS reads with leading dimension
// `columns`, while the rows stay addressable as usual. Rows must not be freed or
// swapped one by one; release with FreeFlatScalarMatrix.
void AllocateFlatScalarMatrix(double ***m, int rows, int columns);

void FreeScalarMatrix(double ***m, int rows);
void FreeFlatScalarMatrix(double ***m);
void FreeIntegerMatrix(int ***m, int rows);
void FreeFloatMatrix(float ***m, int rows);
// The one release that accepts a NULL matrix silently.
void FreeCacheMatrix(int ***m, int rows);
void Free3DScalarMatrix(double ****m, int planes, int rows);
void Free3DIntegerMatrix(int ****m, int planes, int rows);

void ZeroVector(double *v, int *iv, int n);
void ZeroMatrix(double **m, int **im, int rows, int columns);
void ZeroScalarMatrix(double **m, int rows, int columns);
void ZeroIntegerMatrix(int **m, int rows, int columns);
void ZeroFloatVector(float *v, int n);
void ZeroFloatMatrix(float **m, int rows, int columns);
void Zero3DScalarMatrix(double ***m, int planes, int rows, int columns);
void FillVector(double *v, int *iv, int n, double value);
void FillMatrix(double **m, int **im, int rows, int columns, double value);
void CopyScalarVector(const double *source, double *destination, int n);
void CopyIntegerVector(const int *source, int *destination, int n);
void CopyScalarMatrix(double **source, double **destination, int rows, int columns);
void CopyIntegerMatrix(int **source, int **destination, int rows, int columns);
void CopyScalarMatrixExcludeColumn(double **source, double **destination, int rows, int columns,
                                   int column);
void OrIntegerMatrix(int **target, int **other, int rows, int columns);

// Heap bytes in use (mallinfo's uordblks, sign-extended).
long MemoryUsage();
// Microseconds on the monotonic clock; 0 when the clock cannot be read.
int64_t get_posix_clock_time();
// "%H:%M:%S (%b %d)" of the local time in one static buffer: not for concurrent use.
const char *GetTime();

// A block of count doubles for a matrix of several MB, released by FREE,
// whose whole 2 MB extents are asked for on huge pages (which the system may grant
// or not).
double *AllocateLargeScalarBlock(uint32_t count, const char *function, const char *variable);
