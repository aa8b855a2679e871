// The start-up shared by the multi-label and partlab programs: command line,
// parameter file, dataset search, output file and seeding.
#pragma once

#include <string>

#include "core/parameters.h"
#include "core/program.h"

// Where a dataset of the run was found.
struct DatasetLocation {
  std::string path;     // the file to read; empty when none was found
  std::string also;     // a second file of the name below ".", empty when there is none
  std::string missing;  // the message of a dataset found nowhere (path empty)
};

// The three operands of the command line and the datasets they name.
struct ProgramOperands {
  const char *problem;         // the problem name: datasets "%s.train" and "%s.gen"
  const char *parameter_file;  // the parameter file
  const char *output_file;     // the run's output file
  DatasetLocation training;    // "<problem>.train"
  DatasetLocation test;        // "<problem>.gen"
};

// Runs the start-up of `program` and returns the operands.
// Command line: [-n] problem parameters output, read with getopt; each "-n" makes
// the output file be appended to instead of overwritten. With fewer than three
// operands, or an unknown option, prints the usage line ("multi-label problem
// parameters output") on standard output and exits with status 1.
// Then records the program identity and loads the parameter file with the
// program's tag (LoadGlobalParameters: echo, warnings and consistency checks) while
// the output file is still untouched: its echo is held in memory. It locates both
// datasets (LocateExperimentDatasets) and refuses an output file that is the
// parameter file or a dataset ("Output file is an input file: <name>", status 6),
// so no wrong invocation can overwrite an input. Only then it opens the output file
// ("Cannot open output file: <name>", status 3), writes the echo into it and
// registers it, so that fatal messages are copied there, and seeds the random
// generators: with "Seed" when it is not 0 ("Random seed: %d (fixed)"), otherwise
// with four bytes of /dev/urandom ("Random seed: %d"); the seed line is written into
// the output file, flushed (a failed write ends the run with status 3, "Cannot
// write output file: <name>") and synced to disk. srandom and srand take the seed;
// multi-label also installs a 256-byte state for random().
ProgramOperands StartUp(int argc, char **argv, ProgramId program, GlobalParameters *p);

// After every parallel loop libgomp's idle threads spin up to 300,000 rounds
// (about 11 ms each on a virtual machine) before they sleep. At each long serial
// stretch of a run (reading the data, a label's shared index built under its
// lock, the evaluation) seven idle threads of eight burn that much CPU: a third of
// a short forest's time on eight threads. libgomp reads its spin count from the
// environment once, before main, so a program whose environment sets neither
// OMP_WAIT_POLICY nor GOMP_SPINCOUNT starts itself again (/proc/self/exe, the
// same argv) with GOMP_SPINCOUNT=10000, except under valgrind. Called first
// thing in main: nothing may have been written or opened yet.
void RestartForAShortSpin(char **argv);
