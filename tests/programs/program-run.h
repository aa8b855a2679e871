// Running the real program binaries on fixture folders, shared by the program tests.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct ProgramRun {
  int status = -1;
  std::string out;  // standard output and standard error
};

using Environment = std::vector<std::pair<std::string, std::string>>;

// Runs `binary` with `arguments` in `folder`, with HOME pointing there too (so no
// dataset folder outside the fixture is searched), OMP_NUM_THREADS set to `threads`
// and the further variables of `environment`.
ProgramRun RunProgramIn(const char *binary, const std::string &folder,
                        const std::vector<std::string> &arguments, int threads = 1,
                        const Environment &environment = {});

// The lines of an output file from the seed line on, the values of the time lines
// replaced by "#".
std::vector<std::string> ResultLines(const std::string &text);

// The first of `lines` that begins with `start`, or a "(missing: ...)" marker.
std::string Line(const std::vector<std::string> &lines, const std::string &start);
