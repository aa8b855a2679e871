// The file a fuzz target writes each input into, for readers that take a path.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

// Creates "<folder>/<stem>-XXXXXX" in memory (/dev/shm) where there is such a folder,
// else in /tmp, and has it removed when the process ends; aborts when neither can
// hold it. Rewriting a file on a disk for every input costs more than reading it.
inline const std::string &MakeFuzzInputFile(const char *stem) {
  static std::string path;
  for (const char *folder : {"/dev/shm", "/tmp"}) {
    std::string pattern = std::string(folder) + "/" + stem + "-XXXXXX";
    const int fd = mkstemp(&pattern[0]);
    if (fd < 0) continue;
    close(fd);
    path = pattern;
    break;
  }
  if (path.empty()) abort();
  atexit([] { unlink(path.c_str()); });
  return path;
}
