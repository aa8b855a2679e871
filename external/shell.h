// Starting outside programs through the shell: quoting of file names and texts
// that come from outside, the one exit-status rule, reserved names for exchange
// files and their removal on every path.
#pragma once

#include <string>
#include <vector>

// The text as one single-quoted shell word: every ' inside becomes '\'' so the
// shell hands the program the text unchanged, whatever it holds (blanks, ;, $, `).
std::string ShellQuote(const std::string &text);

// How an outside program's exit status reads.
enum ExitStatusRule {
  // The system's own family of scripts and programs report success with a
  // non-zero exit status; an exit status of zero is failure.
  kFamilyRule,
  // The usual reading (`ranger`): an exit status of zero is success.
  kUsualRule,
};

// Judges the wait status that system() returns for a command run through
// "sh -c". The shell reports a program killed by signal n as the exit status
// 128 + n (n from 1 to 64), the shell itself killed shows in the wait status:
// both are deaths by a signal, a failure under either rule. Exit status 127 (the
// shell found no such program) and 126 (found but not runnable) are failures, as is
// -1 (no shell started). Otherwise the rule decides. Returns true on success; on
// failure *reason, when given, receives the text that follows "Failed command:
// <command>": "" for an exit status the rule reads as failure, " (program not
// found)", " (program cannot be run)", " (killed by signal n)" or " (no shell
// could be started)".
bool ProgramSucceeded(int wait_status, ExitStatusRule rule, std::string *reason = nullptr);

// Runs `command` through the shell and returns system()'s wait status.
int RunShellCommand(const std::string &command);

// Runs `command` through the shell and judges it by `rule`; on failure prints
// "Failed command: <command><reason>" on standard output and returns false.
bool RunOutsideProgram(const std::string &command, ExitStatusRule rule);

// "%s" formatting into a std::string (commands and file names of any length).
std::string FormatText(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The white-space separated words of a file an outside program wrote back, in
// order; false when the file cannot be read.
bool ReadFileWords(const std::string &path, std::vector<std::string> *words);

// A fresh temporary prefix for the exchange files of an outside program: creates a
// uniquely named empty file "<directory>/<stem>XXXXXX" with mkstemp (so no other
// caller or process can be handed the same name) and returns its name. The caller
// removes that file when its run is over. A file that cannot be created ends the
// run with status 3 "Cannot create temporary file".
std::string MakeTemporaryPrefix(const char *directory, const char *stem);

// MakeTemporaryPrefix for a caller's prefix: "<prefix>.XXXXXX" in the prefix's own
// folder (the current one when it has none). Two runs in one folder with the same
// problem name and seed get different names, so neither reads the other's files.
std::string ReserveExchangeStem(const std::string &prefix);

// The exchange files of one run of an outside program. Every file added is removed
// by Remove(), by the destructor, and by OnErrorExit when the run ends first, so no
// path, a failure included, leaves it behind. With `keep` ("External classifiers
// keep files") the files stay on every path.
class ExchangeFiles {
 public:
  explicit ExchangeFiles(bool keep) : keep_(keep) {}
  ~ExchangeFiles() { Remove(); }
  ExchangeFiles(const ExchangeFiles &) = delete;
  ExchangeFiles &operator=(const ExchangeFiles &) = delete;
  // Records `path` (which may not exist yet).
  void Add(const std::string &path);
  // Removes every file recorded so far (nothing with `keep`).
  void Remove();

 private:
  bool keep_;
  std::vector<std::string> paths_;
};
