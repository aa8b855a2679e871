#include "programs/start-up.h"

#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/error.h"
#include "core/gsl-bridge.h"
#include "core/parameter-file.h"
#include "core/random.h"
#include "programs/multi-label-experiment.h"

namespace {

// Whether the heap may reserve a gigabyte of address space ahead of its use: not
// where the system commits every reserved page or a limit bounds the process's
// address space or data, which a reservation would eat into.
bool HeapMayReserveAhead() {
  for (int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    rlimit limit{};
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur != RLIM_INFINITY) return false;
  }
  FILE *f = fopen("/proc/sys/vm/overcommit_memory", "r");
  if (f == nullptr) return false;
  int mode = -1;
  const bool read = fscanf(f, "%d", &mode) == 1;
  fclose(f);
  return read && mode != 2;
}

// A run writes hundreds of megabytes of fresh heap (the kept trees, a label's
// index, the rounds' tables), and every first write to a 4 KiB page costs a fault:
// tens of thousands a run, a tenth of its time or more where faults are dear (as
// under virtualisation). The main heap is grown once by a gigabyte ahead of its
// use and that room marked for huge pages, so a fault brings in 2 MiB.
void MarkHeapForHugePages() {
  if (!HeapMayReserveAhead()) return;
  constexpr size_t kAhead = size_t{1} << 30, kHuge = size_t{2} << 20;
  // Each growth of the heap then takes a gigabyte more than asked, and a trim
  // leaves as much: the marked room is never given back and marked anew.
  mallopt(M_TOP_PAD, static_cast<int>(kAhead));
  void *first = malloc(2 * kHuge);
  const uintptr_t from = (reinterpret_cast<uintptr_t>(first) + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t to = reinterpret_cast<uintptr_t>(sbrk(0));
  // Only the room just grown: an allocator that does not take its blocks from
  // the program break (a sanitizer's) leaves nothing to mark.
  const bool main_heap = first != nullptr && to > from && to - from <= kAhead + 2 * kHuge;
  free(first);
  if (!main_heap) return;
  // The free may have trimmed the top a little.
  const uintptr_t main_heap_end = reinterpret_cast<uintptr_t>(sbrk(0));
  if (main_heap_end > from) {
    madvise(reinterpret_cast<void *>(from), main_heap_end - from, MADV_HUGEPAGE);
  }
  // A pool thread takes its blocks from a heap of its own, reserved as 64 MiB
  // aligned to its size: marked too, the threads' first writes fault once per
  // 2 MiB as well (taking every thread to the main heap instead made them wait on
  // its lock). The pool's threads are the loops' threads for the whole run.
#pragma omp parallel
  {
    constexpr uintptr_t kThreadHeap = uintptr_t{64} << 20;
    void *block = malloc(64);
    const uintptr_t at = reinterpret_cast<uintptr_t>(block);
    if (block != nullptr && at > main_heap_end) {
      madvise(reinterpret_cast<void *>(at & ~(kThreadHeap - 1)), kThreadHeap, MADV_HUGEPAGE);
      // The heap's first page was written before the mark, so its first 2 MiB would
      // still fault a page at a time: folded into one huge page now (kernels without
      // the request refuse it, and nothing changes).
      constexpr int kCollapse = 25;  // MADV_COLLAPSE, newer than this C library
      madvise(reinterpret_cast<void *>(at & ~(kHuge - 1)), kHuge, kCollapse);
    }
    free(block);
  }
}

[[noreturn]] void PrintUsageAndExit(const char *tag) {
  printf("%s problem parameters output\n", tag);
  fflush(nullptr);
  exit(kNotYetImplemented);
}

// Whether `path` names the same existing file as `input` (by device and inode, so
// links and other spellings of a path count too). An empty input names nothing.
bool SameFile(const char *path, const char *input) {
  struct stat a, b;
  if (input[0] == '\0' || stat(path, &a) != 0 || stat(input, &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Four bytes of /dev/urandom, for a run whose "Seed" is 0.
int ReadRandomSeed() {
  FILE *device = fopen("/dev/urandom", "r");
  if (device == nullptr) OnErrorExit(kFileError, "main: Cannot open random device");
  int seed = 0;
  const size_t bytes = fread(&seed, 1, sizeof seed, device);
  fclose(device);
  if (bytes == 0) OnErrorExit(kReadFailed, "main");
  return seed;
}

// The multi-label program draws from random() with a 256-byte state; the buffer
// lives as long as the process.
void InstallRandomState(int seed) {
  static char state[256];
  for (char &byte : state) byte = static_cast<char>(RandomDraw() & 0xFF);
  initstate(static_cast<unsigned>(seed), state, sizeof state);
  setstate(state);
}

}  // namespace

ProgramOperands StartUp(int argc, char **argv, ProgramId program, GlobalParameters *p) {
  SetProgramIdentity(program);
  // GSL's default handler aborts: route its errors through our own exit instead.
  InstallGslErrorHandler();
  // The learners' threads free and allocate blocks of megabytes all the time (a
  // round's index, a run's tables). With the heap's defaults each free at the top of
  // a thread's heap gives the pages back, and each such trim stops every other
  // thread for a TLB flush (CUSBoost spent a third more CPU on 8 threads than on
  // one). Blocks below 32 MiB stay in the heaps and a heap keeps up to 64 MiB free;
  // the peak is the same, freed room is reused instead of mapped anew.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  MarkHeapForHugePages();
  const char *tag = ProgramTag(program);
  bool append = false;
  int option;
  opterr = 0;
  while ((option = getopt(argc, argv, "n")) != -1) {
    if (option == 'n')
      append = true;
    else
      PrintUsageAndExit(tag);
  }
  if (argc - optind < 3) PrintUsageAndExit(tag);
  ProgramOperands operands = {argv[optind], argv[optind + 1], argv[optind + 2], {}, {}};

  // The parameter file is read, and the datasets found, before the output file is
  // touched: a wrong invocation (operands swapped or repeated) must fail without
  // overwriting any input. The echo waits in memory meanwhile.
  char *echo_text = nullptr;
  size_t echo_size = 0;
  FILE *echo = open_memstream(&echo_text, &echo_size);
  if (echo == nullptr) OnErrorExit(kMemoryError, "main: echo");
  p->output_file = echo;
  LoadGlobalParameters(p, operands.parameter_file, tag);
  LocateExperimentDatasets(p, operands.problem, &operands.training, &operands.test);
  for (const char *input :
       {operands.parameter_file, operands.training.path.c_str(), operands.test.path.c_str()}) {
    if (SameFile(operands.output_file, input)) {
      const std::string message =
          std::string("Output file is an input file: ") + operands.output_file;
      OnErrorExit(kInvalidArguments, message.c_str());
    }
  }
  fclose(echo);

  p->output_file = fopen(operands.output_file, append ? "a" : "w");
  if (p->output_file == nullptr) {
    free(echo_text);
    const std::string message = std::string("Cannot open output file: ") + operands.output_file;
    OnErrorExit(kFileError, message.c_str());
  }
  RegisterRunOutputFile(p->output_file, operands.output_file);
  fwrite(echo_text, 1, echo_size, p->output_file);
  free(echo_text);

  if (p->seed != 0) {
    fprintf(p->output_file, "Random seed: %d (fixed)\n", p->seed);
  } else {
    p->seed = ReadRandomSeed();
    fprintf(p->output_file, "Random seed: %d\n", p->seed);
  }
  // The seed line reaches the disk before the experiment starts, so a run that
  // dies later can still be repeated; an output file that cannot be written ends
  // the run here rather than after the whole experiment. A device or a pipe cannot
  // be synced, which is no failure.
  FlushRunOutputFile();
  fdatasync(fileno(p->output_file));
  srandom(static_cast<unsigned>(p->seed));
  srand(static_cast<unsigned>(p->seed));
  if (program == PROGRAM_MULTI_LABEL) InstallRandomState(p->seed);
  return operands;
}

void RestartForAShortSpin(char **argv) {
  if (getenv("OMP_WAIT_POLICY") != nullptr || getenv("GOMP_SPINCOUNT") != nullptr) return;
  // Under valgrind the new image would run outside the tool.
  const char *preload = getenv("LD_PRELOAD");
  if (preload != nullptr && strstr(preload, "vgpreload") != nullptr) return;
  if (setenv("GOMP_SPINCOUNT", "10000", 1) != 0) return;
  execv("/proc/self/exe", argv);
  // Where the restart fails, the run goes on with the default spin.
}
