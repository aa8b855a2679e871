#include "core/program.h"

namespace {
// Written once by the program entry before any thread starts; read-only afterwards.
ProgramId program_identity = PROGRAM_NONE;
}  // namespace

void SetProgramIdentity(ProgramId program) { program_identity = program; }

ProgramId GetProgramIdentity() { return program_identity; }

const char *ProgramTag(ProgramId program) {
  switch (program) {
    case PROGRAM_NONE:
      return nullptr;
    case PROGRAM_MULTI_LABEL:
      return "multi-label";
    case PROGRAM_PARTLAB:
      return "partlab";
  }
  return nullptr;
}
