// Shell quoting and exit-status rules of the outside programs.
#include "external/shell.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/error.h"

std::string ShellQuote(const std::string &text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += "'";
  return quoted;
}

// The exit byte sits in bits 8 to 15 of the wait status; the signal part is never
// looked at, so a program killed by a signal reads as exit status 0.
static int ExitByte(int wait_status) { return (wait_status >> 8) & 0xff; }

bool FamilyProgramSucceeded(int wait_status) {
  return wait_status != -1 && ExitByte(wait_status) != 0;
}

bool UsualProgramSucceeded(int wait_status) {
  return wait_status != -1 && ExitByte(wait_status) == 0;
}

int RunShellCommand(const std::string &command) {
  // The outside program may share our stdout; what we printed must come first.
  fflush(nullptr);
  return system(command.c_str());
}

std::string FormatText(const char *format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int length = vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::vector<char> buffer(static_cast<size_t>(length > 0 ? length : 0) + 1);
  vsnprintf(buffer.data(), buffer.size(), format, again);
  va_end(again);
  return std::string(buffer.data());
}

std::string MakeTemporaryPrefix(const char *directory, const char *stem) {
  std::string pattern = std::string(directory) + "/" + stem + "XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) OnErrorExit(kFileError, "Cannot create temporary file");
  close(fd);
  return std::string(name.data());
}
