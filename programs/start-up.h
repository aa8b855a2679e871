// The start-up shared by the multi-label and partlab programs: command line,
// output file, parameter file and seeding.
#pragma once

#include "core/parameters.h"
#include "core/program.h"

// The three operands of the command line.
struct ProgramOperands {
  const char *problem;         // the problem name: datasets "%s.train" and "%s.gen"
  const char *parameter_file;  // the parameter file
  const char *output_file;     // the run's output file
};

// Runs the start-up of `program` and returns the operands.
// Command line: [-n] problem parameters output, read with getopt; each "-n" makes
// the output file be appended to instead of overwritten. With fewer than three
// operands, or an unknown option, prints the usage line ("multi-label problem
// parameters output") on standard output and exits with status 1.
// Then records the program identity, opens the output file into `p->output_file`
// ("main: Cannot open output file\n", status 1), loads the parameter file with the
// program's tag (LoadGlobalParameters: echo and consistency checks), and seeds the
// random generators: with "Seed" when it is not 0 ("Random seed: %d (fixed)"),
// otherwise with four bytes of /dev/urandom ("Random seed: %d"); the seed line is
// written into the output file, flushed and synced to disk. srandom and srand take
// the seed; multi-label also installs a 256-byte state for random().
ProgramOperands StartUp(int argc, char **argv, ProgramId program, GlobalParameters *p);
