// Shell quoting, the exit-status rule and the exchange files of the outside programs.
#include "external/shell.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/error.h"

std::string ShellQuote(const std::string &text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      // Closes the quoted word, adds an escaped quote and opens a new one, since single quotes
      // allow no escape inside: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += "'";
  return quoted;
}

namespace {

// The shell reports a program killed by signal n as the exit status 128 + n.
constexpr int kShellSignalBase = 128;
// Bounds the signal reading: statuses 193 to 255 are ordinary exit codes left to the rule, so 255
// is a success under kFamilyRule.
constexpr int kLargestSignal = 64;
// The shell's own exit statuses for a program it could not run.
constexpr int kShellNotFound = 127;
constexpr int kShellNotRunnable = 126;

}  // namespace

bool ProgramSucceeded(int wait_status, ExitStatusRule rule, std::string *reason) {
  std::string why;
  bool succeeded = false;
  // Tested before the macros because -1 is the error return of system(), not an encoded wait
  // status.
  if (wait_status == -1) {
    why = " (no shell could be started)";
  } else if (WIFSIGNALED(wait_status)) {
    why = FormatText(" (killed by signal %d)", WTERMSIG(wait_status));
  } else if (!WIFEXITED(wait_status)) {
    why = " (stopped)";
  } else {
    const int code = WEXITSTATUS(wait_status);
    // 137 reads as signal 9, while 128 itself falls through to the rule.
    if (code > kShellSignalBase && code <= kShellSignalBase + kLargestSignal) {
      why = FormatText(" (killed by signal %d)", code - kShellSignalBase);
    } else if (code == kShellNotFound) {
      why = " (program not found)";
    } else if (code == kShellNotRunnable) {
      why = " (program cannot be run)";
    } else if (rule == kFamilyRule) {
      // A status of 0 fails here with `why` still empty, so the caller prints the command alone.
      succeeded = code != 0;
    } else {
      succeeded = code == 0;
      if (!succeeded) why = FormatText(" (exit status %d)", code);
    }
  }
  // On success *reason keeps whatever the caller had in it.
  if (!succeeded && reason != nullptr) *reason = why;
  return succeeded;
}

int RunShellCommand(const std::string &command) {
  // The outside program may share our stdout; what we printed must come first.
  fflush(nullptr);
  return system(command.c_str());
}

bool RunOutsideProgram(const std::string &command, ExitStatusRule rule) {
  std::string reason;
  if (ProgramSucceeded(RunShellCommand(command), rule, &reason)) return true;
  printf("Failed command: %s%s\n", command.c_str(), reason.c_str());
  fflush(stdout);
  return false;
}

std::string FormatText(const char *format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  // The measuring pass uses up `args`, so the writing pass needs its own copy, taken beforehand.
  va_copy(again, args);
  const int length = vsnprintf(nullptr, 0, format, args);
  va_end(args);
  // The extra byte holds the terminator; a negative length, a formatting error, counts as 0.
  std::vector<char> buffer(static_cast<size_t>(length > 0 ? length : 0) + 1);
  vsnprintf(buffer.data(), buffer.size(), format, again);
  va_end(again);
  return std::string(buffer.data());
}

bool ReadFileWords(const std::string &path, std::vector<std::string> *words) {
  FILE *file = fopen(path.c_str(), "r");
  if (file == nullptr) return false;
  std::string word;
  for (int c = fgetc(file);; c = fgetc(file)) {
    // End of file also ends a word, so a last word without a trailing newline is kept. Testing EOF
    // first keeps it away from isspace.
    if (c == EOF || isspace(c)) {
      if (!word.empty()) words->push_back(word);
      word.clear();
      if (c == EOF) break;
    } else {
      word += static_cast<char>(c);
    }
  }
  fclose(file);
  return true;
}

std::string MakeTemporaryPrefix(const char *directory, const char *stem) {
  std::string pattern = std::string(directory) + "/" + stem + "XXXXXX";
  // mkstemp replaces the X characters in place, so it needs a writable, terminated copy.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) OnErrorExit(kFileError, "Cannot create temporary file");
  // Only the descriptor is given up; the empty file stays and keeps the name reserved.
  close(fd);
  return std::string(name.data());
}

std::string ReserveExchangeStem(const std::string &prefix) {
  const size_t slash = prefix.rfind('/');
  if (slash == std::string::npos) return MakeTemporaryPrefix(".", (prefix + ".").c_str());
  // "out/run" splits into directory "out" and stem "run.", giving "out/run.XXXXXX".
  const std::string directory = slash == 0 ? "/" : prefix.substr(0, slash);
  return MakeTemporaryPrefix(directory.c_str(), (prefix.substr(slash + 1) + ".").c_str());
}

void ExchangeFiles::Add(const std::string &path) {
  paths_.push_back(path);
  // Kept files are never registered, so an early exit leaves them too.
  if (!keep_) RegisterTemporaryFile(path.c_str());
}

void ExchangeFiles::Remove() {
  for (const std::string &path : paths_) {
    if (keep_) continue;
    remove(path.c_str());
    // Forgotten only after the removal, so the path stays registered until then.
    ForgetTemporaryFile(path.c_str());
  }
  // Makes a repeated call harmless, such as the destructor's after an explicit Remove().
  paths_.clear();
}
