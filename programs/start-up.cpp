#include "programs/start-up.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "core/error.h"
#include "core/gsl-bridge.h"
#include "core/parameter-file.h"
#include "core/random.h"

namespace {

[[noreturn]] void PrintUsageAndExit(const char *tag) {
  printf("%s problem parameters output\n", tag);
  fflush(nullptr);
  exit(kNotYetImplemented);
}

// Four bytes of /dev/urandom, for a run whose "Seed" is 0.
int ReadRandomSeed() {
  FILE *device = fopen("/dev/urandom", "r");
  if (device == nullptr) OnErrorExit(kNotYetImplemented, "main: Cannot open random device\n");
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
  const ProgramOperands operands = {argv[optind], argv[optind + 1], argv[optind + 2]};

  p->output_file = fopen(operands.output_file, append ? "a" : "w");
  if (p->output_file == nullptr) OnErrorExit(kNotYetImplemented, "main: Cannot open output file\n");
  LoadGlobalParameters(p, operands.parameter_file, tag);

  if (p->seed != 0) {
    fprintf(p->output_file, "Random seed: %d (fixed)\n", p->seed);
  } else {
    p->seed = ReadRandomSeed();
    fprintf(p->output_file, "Random seed: %d\n", p->seed);
  }
  // The seed line reaches the disk before the experiment starts, so a run that
  // dies later can still be repeated.
  fflush(p->output_file);
  fdatasync(fileno(p->output_file));
  srandom(static_cast<unsigned>(p->seed));
  srand(static_cast<unsigned>(p->seed));
  if (program == PROGRAM_MULTI_LABEL) InstallRandomState(p->seed);
  return operands;
}
