#include <gtest/gtest.h>

#include <cstdio>

#include "core/error.h"
#include "core/matrix.h"
#include "support/test-support.h"

TEST(OnErrorExit, PrintsCategoryAndMessageAfterEarlierOutput) {
  ChildResult r = RunInChild([] {
    printf("earlier line\n");  // still buffered when the exit comes
    OnErrorExit(kMemoryError, "ReadMultiLabelData: *data");
  });
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.output, "earlier line\nMemory error: ReadMultiLabelData: *data\n");
}

TEST(OnErrorExit, EveryCategoryText) {
  const char *expected[] = {"No error",        "Not yet implemented", "Unspecified error",
                            "File error",      "Memory error",        "Read failed",
                            "Invalid arguments", "PVM error",         "Numerical error",
                            "Unexpected result", "Deprecated",        "MPI error"};
  for (int s = 0; s < 12; s++) EXPECT_STREQ(ErrorCategory(s), expected[s]);
}

TEST(Allocation, FailureNamesFunctionAndVariable) {
  struct Case {
    const char *name;
    long countdown;
    std::function<void()> body;
    const char *line;
  };
  const Case cases[] = {
      {"row array", 0, [] { double **m; AllocateScalarMatrix(&m, 3, 2); },
       "Memory error: AllocateScalarMatrix: *m\n"},
      {"second row", 2, [] { int **m; AllocateIntegerMatrix(&m, 3, 2); },
       "Memory error: AllocateIntegerMatrix: (*m)[i]\n"},
      {"3-D cell row", 2, [] { double ***m; Allocate3DScalarMatrix(&m, 2, 2, 2); },
       "Memory error: Allocate3DScalarMatrix: (*m)[i][j]\n"},
      {"macro at a call site", 0,
       [] {
         double *data;
         ALLOCATE(data, 4);
       },
       "Memory error: operator(): data\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ChildResult r = RunInChild([&] {
      SetAllocationFailureCountdown(c.countdown);
      c.body();
    });
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.output, c.line);
  }
}

TEST(Release, FreeingTwiceEndsTheRunButCacheMatrixIsSilent) {
  ChildResult twice = RunInChild([] {
    double **m;
    AllocateScalarMatrix(&m, 2, 3);
    FreeScalarMatrix(&m, 2);
    if (m != nullptr) printf("pointer not reset\n");
    FreeScalarMatrix(&m, 2);
  });
  EXPECT_EQ(twice.status, 4);
  EXPECT_EQ(twice.output, "Memory error: Attempt to free NULL pointer\n");

  ChildResult cache = RunInChild([] {
    int **m = nullptr;
    FreeCacheMatrix(&m, 5);
    AllocateCacheMatrix(&m, 2, 2);
    FreeCacheMatrix(&m, 2);
    FreeCacheMatrix(&m, 2);
  });
  EXPECT_EQ(cache.status, 0);
  EXPECT_EQ(cache.output, "");

  ChildResult missing_row = RunInChild([] {
    int **m;
    AllocateCacheMatrix(&m, 2, 2);
    free(m[1]);
    m[1] = nullptr;
    FreeCacheMatrix(&m, 2);
  });
  EXPECT_EQ(missing_row.status, 4);
}

TEST(MatrixHelpers, FillCopyAndOr) {
  int iv[3];
  FillVector(nullptr, iv, 3, 2.9);
  EXPECT_EQ(iv[0], 2);
  FillVector(nullptr, iv, 3, -2.9);
  EXPECT_EQ(iv[2], -2);

  double **src, **dst;
  AllocateScalarMatrix(&src, 1, 4);
  AllocateScalarMatrix(&dst, 1, 3);
  const double row[] = {2.385, 0.5, -1.25, 7.0};
  CopyScalarVector(row, src[0], 4);
  CopyScalarMatrixExcludeColumn(src, dst, 1, 4, 1);
  EXPECT_EQ(dst[0][0], 2.385);
  EXPECT_EQ(dst[0][1], -1.25);
  EXPECT_EQ(dst[0][2], 7.0);
  FreeScalarMatrix(&src, 1);
  FreeScalarMatrix(&dst, 1);

  int **a, **b;
  AllocateIntegerMatrix(&a, 1, 3);
  AllocateIntegerMatrix(&b, 1, 3);
  a[0][0] = 5; a[0][1] = 0; a[0][2] = 0;
  b[0][0] = 0; b[0][1] = 3; b[0][2] = 0;
  OrIntegerMatrix(a, b, 1, 3);
  EXPECT_EQ(a[0][0], 1);
  EXPECT_EQ(a[0][1], 1);
  EXPECT_EQ(a[0][2], 0);
  FreeIntegerMatrix(&a, 1);
  FreeIntegerMatrix(&b, 1);
}

TEST(Probes, MonotonicClockNeverDecreases) {
  const int64_t a = get_posix_clock_time();
  const int64_t b = get_posix_clock_time();
  EXPECT_GT(a, 0);
  EXPECT_LE(a, b);
}
