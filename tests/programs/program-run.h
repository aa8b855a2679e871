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
// and of the thread-count line replaced by "#".
std::vector<std::string> ResultLines(const std::string &text);

// The first of `lines` that begins with `start`, or a "(missing: ...)" marker.
std::string Line(const std::vector<std::string> &lines, const std::string &start);

// A dense multi-label training file over the grid first x second (two features,
// three labels): label 0 when the first feature is above 5, label 1 when the
// second is, label 2 unless both are.
std::string GridTrainingFile(const std::vector<double> &first, const std::vector<double> &second);

// Its test file: (2, 1) {2}, (2, 8) {1, 2}, (8, 1) {0, 2}, (8, 8) {0, 1}.
extern const char kGridTestFile[];

// A stand-in "br.py" (the external BinaryRelevance method) that predicts no label
// for every row of its testing file (scores 0.5), appends "<training rows>
// <testing rows>" to $STUB_LOG and exits 1, success for the system's own scripts.
extern const char kNoLabelsBinaryRelevance[];
