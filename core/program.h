// Which program runs: set once by each program entry, read by the library where
// the two programs differ.
#pragma once

enum ProgramId {
  PROGRAM_NONE,         // a test or a tool: no program entry ran
  PROGRAM_MULTI_LABEL,  // the multi-label experiment program
  PROGRAM_PARTLAB,      // the semi-supervised experiment program
};

// Records the running program; each program entry calls it first.
void SetProgramIdentity(ProgramId program);
// The running program (PROGRAM_NONE until an entry has set it).
ProgramId GetProgramIdentity();
// The program's name, which is also the tag its parameter files carry
// ("multi-label", "partlab"); NULL for PROGRAM_NONE.
const char *ProgramTag(ProgramId program);
