/*
 * Exercises the fatal-error exit, the registered output and temporary files, the allocation and
 * release helpers and a few matrix utilities. Calls expected to end the process go through
 * RunInChild, and the test then compares the exit status and the captured text exactly, so message
 * wording and status numbers are part of what is fixed here. Allocation failures are provoked by a
 * countdown set inside the child body. The other checks run in the test process itself, where
 * state such as the fatal-error hook outlives a test unless it is put back.
 */
#include "core/error.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/matrix.h"
#include "support/test-support.h"

TEST(OnErrorExit, PrintsCategoryAndMessageAfterEarlierOutput) {
  ChildResult r = RunInChild([] {
    printf("earlier line\n");  // still buffered when the exit comes
    OnErrorExit(kMemoryError, "ReadMultiLabelData: *data");
  });
  // The exit status is the category number, which also indexes the texts in EveryCategoryText: 4
  // is the memory error here, 3 and 6 are the file and argument errors below.
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.output, "earlier line\nMemory error: ReadMultiLabelData: *data\n");
}

// With the run's output file registered, the fatal line goes there too (one line,
// even for a message that ends with its own newline), and the temporary files are
// removed before the exit.
TEST(OnErrorExit, CopiesTheLineIntoTheOutputFileAndRemovesTemporaryFiles) {
  TempDir dir;
  const std::string output = dir.path() + "/out.txt";
  const std::string temporary = dir.Write("exchange.tmp", "data");
  const std::string kept = dir.Write("kept.tmp", "data");
  ChildResult r = RunInChild([&] {
    FILE *file = fopen(output.c_str(), "w");
    RegisterRunOutputFile(file, output.c_str());
    fputs("Random seed: 1 (fixed)\n", file);
    RegisterTemporaryFile(temporary.c_str());
    // Registered and then forgotten, so this file has to survive the exit while exchange.tmp goes.
    RegisterTemporaryFile(kept.c_str());
    ForgetTemporaryFile(kept.c_str());
    OnErrorExit(kInvalidArguments, "LoadGlobalParameters: Inconsistency\n");
  });
  EXPECT_EQ(r.status, 6);
  // The message brings its own newline and the captured line adds another, hence two here against
  // one in the file.
  EXPECT_EQ(r.output, "Invalid arguments: LoadGlobalParameters: Inconsistency\n\n");
  EXPECT_EQ(ReadFile(output),
            "Random seed: 1 (fixed)\nInvalid arguments: LoadGlobalParameters: Inconsistency\n");
  EXPECT_EQ(ListFolder(dir.path()), (std::vector<std::string>{"kept.tmp", "out.txt"}));
}

// A full device takes the writes into the buffer and fails at the flush or close:
// the run must not end as if the file had been written.
TEST(RunOutputFile, AFailedFlushOrCloseEndsTheRun) {
  for (const bool close : {false, true}) {
    SCOPED_TRACE(close ? "close" : "flush");
    ChildResult r = RunInChild([&] {
      FILE *file = fopen("/dev/full", "w");
      // 99 matches no expected status, so a system without this device fails the check below
      // instead of passing by accident.
      if (file == nullptr) exit(99);
      RegisterRunOutputFile(file, "/dev/full");
      fputs("@Ok\n", file);
      if (close) {
        CloseRunOutputFile();
      } else {
        FlushRunOutputFile();
      }
    });
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.output, "File error: Cannot write output file: /dev/full\n");
  }
  // A file that takes its lines closes quietly and is unregistered.
  TempDir dir;
  const std::string output = dir.path() + "/out.txt";
  ChildResult fine = RunInChild([&] {
    RegisterRunOutputFile(fopen(output.c_str(), "w"), output.c_str());
    FlushRunOutputFile();
    CloseRunOutputFile();
    // A file still registered would receive this fatal line, so finding it empty below shows that
    // closing ended the registration.
    OnErrorExit(kFileError, "after the close");
  });
  EXPECT_EQ(fine.status, 3);
  EXPECT_EQ(ReadFile(output), "");
}

// A hook takes the place of the exit (for fuzz targets that read many inputs).
TEST(OnErrorExit, AHookReceivesTheStatusAndMessage) {
  // Carries the hook's arguments out of OnErrorExit as an exception. The message is held in a
  // string, so it does not depend on the caller's text after unwinding.
  struct Thrown {
    int status;
    std::string message;
  };
  SetFatalErrorHook([](int status, const char *message) { throw Thrown{status, message}; });
  try {
    OnErrorExit(kReadFailed, "ReadMultiLabelData");
    ADD_FAILURE() << "the hook returned";
  } catch (const Thrown &t) {
    EXPECT_EQ(t.status, kReadFailed);
    EXPECT_EQ(t.message, "ReadMultiLabelData");
  }
  // Without this reset, later fatal errors in the process would throw Thrown instead of exiting.
  SetFatalErrorHook(nullptr);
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
    // Number of allocations that succeed before the failing one. With 2, the integer matrix gets
    // its row array and row 0, then fails on row 1; the 3-D matrix gets its outer array and
    // (*m)[0], then fails on (*m)[0][0].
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
         // The message is built from the enclosing function's name and the argument's text, so
         // inside a lambda the function part reads operator().
         double *data;
         ALLOCATE(data, 4);
       },
       "Memory error: operator(): data\n"},
      {"lines", 0, [] { AllocateLines(100, true, "Grow", "tables"); },
       "Memory error: Grow: tables\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ChildResult r = RunInChild([&] {
      // Set immediately before the body, so the allocations counted are the body's own.
      SetAllocationFailureCountdown(c.countdown);
      c.body();
    });
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.output, c.line);
  }
}

// Tables laid out on whole lines share no line with their neighbours only where
// the block starts on one, wherever a thread's heap places it: odd-sized blocks
// taken in between move the heap's next place off the line.
TEST(Allocation, LinesStartOnALineInEveryThreadsHeapAndAreZeroedWhenAsked) {
  // Sizes around the 64-byte line: far below, one short, exact and one over, then 4104 = 64 x 64 +
  // 8 and a block of 1 MiB.
  const size_t sizes[] = {1, 63, 64, 65, 4104, size_t{1} << 20};
  // Runs once per thread and gathers faults as text, leaving the assertions to the main thread
  // after the join.
  auto take = [&sizes](std::vector<std::string> *faults) {
    for (size_t bytes : sizes)
      for (int odd = 0; odd < 3; odd++) {
        void *between = malloc(static_cast<size_t>(24 + 16 * odd));
        for (bool zeroed : {true, false}) {
          unsigned char *p = static_cast<unsigned char *>(AllocateLines(bytes, zeroed, "f", "v"));
          const std::string at = std::to_string(bytes) + (zeroed ? " zeroed" : " plain");
          if (reinterpret_cast<uintptr_t>(p) % 64 != 0) faults->push_back(at + ": off the line");
          if (zeroed)
            for (size_t i = 0; i < bytes; i++)
              if (p[i] != 0) {
                faults->push_back(at + ": not zero");
                break;
              }
          // Dirties the block before its release, so a later zeroed request that gets the same
          // memory back cannot pass on leftover zeros.
          memset(p, 0xab, bytes);
          void *q = p;
          FreeBlock(&q);
        }
        free(between);
      }
  };
  std::vector<std::string> main_faults, thread_faults;
  take(&main_faults);
  // Each run writes to its own list, so no lock is needed; the join must come before the list is
  // read.
  std::thread other(take, &thread_faults);
  other.join();
  // The streamed front() is evaluated only when the check fails, so it is not called on an empty
  // vector.
  EXPECT_TRUE(main_faults.empty()) << main_faults.front();
  EXPECT_TRUE(thread_faults.empty()) << thread_faults.front();
}

TEST(Release, FreeingTwiceEndsTheRunButCacheMatrixIsSilent) {
  ChildResult twice = RunInChild([] {
    double **m;
    AllocateScalarMatrix(&m, 2, 3);
    FreeScalarMatrix(&m, 2);
    // Any text printed here would break the exact output comparison below, which is how a pointer
    // left unreset shows up.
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
    // The silence covers a null matrix only: with the row array present and row 1 null, the
    // release ends the run.
    free(m[1]);
    m[1] = nullptr;
    FreeCacheMatrix(&m, 2);
  });
  EXPECT_EQ(missing_row.status, 4);
}

TEST(MatrixHelpers, FillCopyAndOr) {
  int iv[3];
  // Conversion to int truncates toward zero: 2.9 gives 2 and -2.9 gives -2, where rounding down
  // would give -3.
  FillVector(nullptr, iv, 3, 2.9);
  EXPECT_EQ(iv[0], 2);
  FillVector(nullptr, iv, 3, -2.9);
  EXPECT_EQ(iv[2], -2);

  double **src, **dst;
  AllocateScalarMatrix(&src, 1, 4);
  AllocateScalarMatrix(&dst, 1, 3);
  const double row[] = {2.385, 0.5, -1.25, 7.0};
  CopyScalarVector(row, src[0], 4);
  // Column 1 (0.5) is dropped and the later ones move left, so dst needs 3 columns for the 4 of
  // src.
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
  // The OR is logical and lands in the first matrix: 5 with 0 gives 1, where a bitwise OR would
  // leave 5.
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
  // Equality is allowed because two calls in a row can read the same value.
  EXPECT_LE(a, b);
}
