// libFuzzer target: arbitrary bytes as a single-label dataset file.
//
// The first byte chooses the reader (dense or sparse text through the general
// reader, the sparse-storage reader, the random-subset reader, the binary reader
// into dense rows or into sparse storage); the rest goes to a temporary file. The
// readers end a malformed file through OnErrorExit; here its fatal-error hook turns
// that into an exception, so one process reads input after input (a fork per input
// ran a few inputs a second). What a failed read had allocated is not released, so
// only files that announce a small dataset are read in the fuzzer's own process;
// the others are read in a forked child, where an exit with any status is the
// expected outcome of bad input and a signal (a crash, a sanitizer abort, or the
// alarm that stops a hang) is a finding. Every read checks what the reader
// returns: every class inside the announced classes, every sparse row well formed.
// Announced inputs above the fuzzing memory budget are skipped: a dense row of that
// many doubles per instance is what such a file legitimately asks for.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/error.h"
#include "data/sl-dataset.h"
#include "data/sl-readers.h"
#include "fuzz-input-file.h"

// Sanitizer reports in the child end it by a signal, so the parent sees them.
extern "C" const char *__asan_default_options() { return "abort_on_error=1:detect_leaks=0"; }
extern "C" const char *__ubsan_default_options() { return "abort_on_error=1:print_stacktrace=1"; }

namespace {

constexpr int kInputBudget = 4096;
// Files that announce at most this many cells (instances x (inputs + classes)) are
// read in the fuzzer's own process: what a failed read leaks stays small (the
// readers allocate no more than the file can fill, but for short sparse binary
// records read into dense rows).
constexpr long kInProcessCells = 1L << 16;
constexpr unsigned kSecondsPerInput = 10;
// The child's status after a fatal message (any exit through exit()).
constexpr int kFatalExit = 100;

// The file each input is written into.
std::string temp_path;

enum Reader { kGeneral, kSparseStorage, kLimited, kBinaryDense, kBinarySparse, kReaders };

// A fatal message of a reader, thrown by the fatal-error hook.
struct FatalEnd {
  int status;
};

[[noreturn]] void ThrowFatalEnd(int status, const char *) { throw FatalEnd{status}; }

// The announced counts of a text file (after an optional tag line), or of a binary
// header; 0 when they cannot be read, in which case the reader fails early anyway.
struct Announced {
  long instances = 0, inputs = 0, classes = 0;
  long Cells() const { return instances * (inputs + classes); }
};

Announced AnnouncedCounts(const uint8_t *bytes, size_t size, bool binary) {
  Announced a;
  if (binary) {
    int32_t counts[3] = {0, 0, 0};
    if (size >= 19) memcpy(counts, bytes + 7, sizeof counts);
    a.instances = counts[0];
    a.inputs = counts[1];
    a.classes = counts[2];
    return a;
  }
  // The counts follow the tag line when there is one ("[..."), else they start the
  // text; read from the bytes themselves, no file is opened.
  std::string text(reinterpret_cast<const char *>(bytes), size);
  size_t at = 0;
  if (!text.empty() && text[0] == '[')
    at = text.find('\n') == std::string::npos ? size : text.find('\n') + 1;
  int counts[3] = {0, 0, 0};
  for (int &count : counts) {
    int consumed = 0;
    if (at >= size || sscanf(text.c_str() + at, " $ %d %n", &count, &consumed) != 1) break;
    at += static_cast<size_t>(consumed);
  }
  a.instances = counts[0];
  a.inputs = counts[1];
  a.classes = counts[2];
  return a;
}

// Checks a dataset as a reader returned it; a broken invariant aborts the child.
void Check(const int *labels, int **index, int instances, int inputs, int classes) {
  for (int i = 0; i < instances; i++) {
    if (labels[i] < 0 || labels[i] >= classes) abort();
    if (index == nullptr) continue;
    const int m = index[i][0];
    if (m < 0 || m > inputs || index[i][m + 1] != -1) abort();
    for (int k = 1; k <= m; k++)
      if (index[i][k] < 1 || index[i][k] > inputs) abort();
  }
}

void ReadInChild(Reader reader) {
  double **data = nullptr;
  int *labels = nullptr, **index = nullptr;
  int instances = 0, inputs = 0, classes = 0, rows = 0;
  switch (reader) {
    case kGeneral:
      ReadDataAndLabels(&data, &labels, &instances, &inputs, &classes, temp_path.c_str(), false);
      rows = instances;
      break;
    case kSparseStorage:
      ReadDataAndLabelsInSparseFormat(&data, &labels, &instances, &inputs, &classes,
                                      temp_path.c_str(), &index, 0);
      rows = instances;
      break;
    case kLimited:
      srandom(1);
      ReadLimitedDataAndLabels(&data, &labels, &instances, &inputs, &classes, temp_path.c_str(), 3);
      rows = instances;
      break;
    case kBinaryDense:
      ReadBinaryDataAndLabels(&data, &labels, &instances, &inputs, &classes, temp_path.c_str(),
                              nullptr, 0, false);
      rows = instances;
      break;
    case kBinarySparse:
      ReadBinaryDataAndLabels(&data, &labels, &instances, &inputs, &classes, temp_path.c_str(),
                              &index, 0, true);
      rows = instances;
      break;
    case kReaders:
      break;
  }
  Check(labels, index, instances, inputs, classes);
  for (int i = 0; i < rows; i++) {
    if (data != nullptr) free(data[i]);
    if (index != nullptr) free(index[i]);
  }
  free(data);
  free(index);
  free(labels);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  temp_path = MakeFuzzInputFile("sl-reader-fuzz");
  // The readers' progress lines and fatal messages are not findings.
  if (freopen("/dev/null", "w", stdout) == nullptr) abort();
  SetFatalErrorHook(ThrowFatalEnd);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
  if (size < 1) return 0;
  const Reader reader = static_cast<Reader>(bytes[0] % kReaders);
  FILE *file = fopen(temp_path.c_str(), "wb");
  if (file == nullptr) abort();
  if (size > 1 && fwrite(bytes + 1, 1, size - 1, file) != size - 1) abort();
  fclose(file);
  const bool binary = reader == kBinaryDense || reader == kBinarySparse;
  const Announced announced = AnnouncedCounts(bytes + 1, size - 1, binary);
  if (announced.inputs > kInputBudget) return 0;

  if (announced.instances >= 0 && announced.inputs >= 0 && announced.classes >= 0 &&
      announced.Cells() <= kInProcessCells) {
    try {
      ReadInChild(reader);
    } catch (const FatalEnd &) {
      // A reported failure is the expected outcome of bad input.
    }
    return 0;
  }

  fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) abort();
  if (pid == 0) {
    alarm(kSecondsPerInput);
    SetFatalErrorHook(nullptr);
    // A fatal message ends the child through exit(); this handler, registered last,
    // runs first and leaves before the fuzzer's own exit hook reports a finding.
    atexit([] { _exit(kFatalExit); });
    ReadInChild(reader);
    _exit(0);
  }
  int status = 0;
  // The fuzzer's own timeout alarm interrupts the wait now and then.
  pid_t waited;
  do {
    waited = waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited != pid) abort();
  if (WIFSIGNALED(status)) {
    fprintf(stderr, "reader %d ended by signal %d\n", static_cast<int>(reader), WTERMSIG(status));
    abort();
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) ReadInChild(reader);
  return 0;
}
