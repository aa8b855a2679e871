// Starting outside programs through the shell: quoting of file names and texts
// that come from outside, and the two ways of judging an exit status.
#pragma once

#include <string>

// The text as one single-quoted shell word: every ' inside becomes '\'' so the
// shell hands the program the text unchanged, whatever it holds (blanks, ;, $, `).
std::string ShellQuote(const std::string &text);

// The system's own family of outside programs reports success with a non-zero exit
// status: true when system() returned a wait status whose exit byte is non-zero.
// An exit status of zero, death by a signal (exit byte 0) and a shell that could
// not be started (-1) are failures.
bool FamilyProgramSucceeded(int wait_status);

// The usual reading, for `ranger`: true unless the exit byte is non-zero or the
// shell could not be started. A program killed by a signal is not recognised as
// failed; its result files decide.
bool UsualProgramSucceeded(int wait_status);

// Runs `command` through the shell and returns system()'s wait status.
int RunShellCommand(const std::string &command);

// "%s" formatting into a std::string (commands and file names of any length).
std::string FormatText(const char *format, ...) __attribute__((format(printf, 1, 2)));

// A fresh temporary prefix for the exchange files of an outside program: creates a
// uniquely named empty file "<directory>/<stem>XXXXXX" with mkstemp (so no other
// caller or process can be handed the same name) and returns its name. The caller
// removes that file when its run is over. A file that cannot be created ends the
// run with status 3 "Cannot create temporary file".
std::string MakeTemporaryPrefix(const char *directory, const char *stem);
