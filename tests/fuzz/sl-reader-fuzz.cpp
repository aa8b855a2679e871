// libFuzzer target: arbitrary bytes as a single-label dataset file.
//
// The first byte chooses the reader (dense or sparse text through the general
// reader, the sparse-storage reader, the random-subset reader, the binary reader
// into dense rows or into sparse storage); the rest goes to a temporary file. The
// readers end a malformed file through OnErrorExit, which exits the process, so each
// input is read in a forked child: an exit with any status is the expected outcome
// of bad input, while a signal (a crash, a sanitizer abort, or the alarm that stops
// a hang) is a finding and aborts the fuzzer. The child also checks what a reader
// returns: every class inside the announced classes, every sparse row well formed.
// A child's coverage does not reach the fuzzer, so an input that the reader accepts
// is read once more in the fuzzer's own process, where its paths count.
// Announced inputs above the fuzzing memory budget are skipped: a dense row of that
// many doubles per instance is what such a file legitimately asks for.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "data/sl-dataset.h"
#include "data/sl-readers.h"

// Sanitizer reports in the child end it by a signal, so the parent sees them.
extern "C" const char *__asan_default_options() { return "abort_on_error=1:detect_leaks=0"; }
extern "C" const char *__ubsan_default_options() { return "abort_on_error=1:print_stacktrace=1"; }

namespace {

constexpr int kInputBudget = 4096;
constexpr unsigned kSecondsPerInput = 10;
// The child's status after a fatal message (any exit through exit()).
constexpr int kFatalExit = 100;

char temp_path[] = "/tmp/sl-reader-fuzz-XXXXXX";

enum Reader { kGeneral, kSparseStorage, kLimited, kBinaryDense, kBinarySparse, kReaders };

// The announced inputs of a text file (after an optional tag line), or of a binary
// header; 0 when they cannot be read, in which case the reader fails early anyway.
long AnnouncedInputs(const uint8_t *bytes, size_t size, bool binary) {
  if (binary) {
    int32_t inputs = 0;
    if (size >= 15) memcpy(&inputs, bytes + 11, sizeof inputs);
    return inputs;
  }
  FILE *file = fopen(temp_path, "r");
  if (file == nullptr) return 0;
  char line[100];
  int counts[3] = {0, 0, 0};
  if (fgets(line, sizeof line, file) != nullptr) {
    if (line[0] != '[') rewind(file);
    for (int &count : counts)
      if (fscanf(file, "$ %d\n", &count) != 1) break;
  }
  fclose(file);
  return counts[1];
}

// Checks a dataset as a reader returned it; a broken invariant aborts the child.
void Check(double **data, const int *labels, int **index, int instances, int inputs,
           int classes) {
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
      ReadDataAndLabels(&data, &labels, &instances, &inputs, &classes, temp_path, false);
      rows = instances;
      break;
    case kSparseStorage:
      ReadDataAndLabelsInSparseFormat(&data, &labels, &instances, &inputs, &classes, temp_path,
                                      &index, 0);
      rows = instances;
      break;
    case kLimited:
      srandom(1);
      ReadLimitedDataAndLabels(&data, &labels, &instances, &inputs, &classes, temp_path, 3);
      rows = instances;
      break;
    case kBinaryDense:
      ReadBinaryDataAndLabels(&data, &labels, &instances, &inputs, &classes, temp_path, nullptr, 0,
                              false);
      rows = instances;
      break;
    case kBinarySparse:
      ReadBinaryDataAndLabels(&data, &labels, &instances, &inputs, &classes, temp_path, &index, 0,
                              true);
      rows = instances;
      break;
    case kReaders:
      break;
  }
  Check(data, labels, index, instances, inputs, classes);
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
  const int fd = mkstemp(temp_path);
  if (fd < 0) abort();
  close(fd);
  atexit([] { unlink(temp_path); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
  if (size < 1) return 0;
  const Reader reader = static_cast<Reader>(bytes[0] % kReaders);
  FILE *file = fopen(temp_path, "wb");
  if (file == nullptr) abort();
  if (size > 1 && fwrite(bytes + 1, 1, size - 1, file) != size - 1) abort();
  fclose(file);
  const bool binary = reader == kBinaryDense || reader == kBinarySparse;
  if (AnnouncedInputs(bytes + 1, size - 1, binary) > kInputBudget) return 0;

  fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) abort();
  if (pid == 0) {
    alarm(kSecondsPerInput);
    // A fatal message ends the child through exit(); this handler, registered last,
    // runs first and leaves before the fuzzer's own exit hook reports a finding.
    atexit([] { _exit(kFatalExit); });
    // The readers' progress lines and fatal messages are not findings.
    if (freopen("/dev/null", "w", stdout) == nullptr) _exit(0);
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
