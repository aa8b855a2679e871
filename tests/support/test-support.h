// Fixture builders and helpers shared by every test folder.
#pragma once

#include <functional>
#include <string>
#include <vector>

// The result of running code in a forked child: its exit status (or 128 + signal
// when it was killed) and everything it wrote on standard output.
struct ChildResult {
  int status = -1;
  std::string output;
};

// Runs `body` in a forked child with standard output captured; the child exits
// with status 0 when `body` returns. Use it for the fatal paths of OnErrorExit.
// The child runs its OpenMP loops on one thread (the parent's thread pool does not
// survive the fork) and is killed after 60 seconds: status 128 + SIGALRM, and the
// output ends with "[child killed after 60 s]".
ChildResult RunInChild(const std::function<void()> &body);

// A temporary directory removed with its contents when the holder goes out of scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }
  // Writes `text` to path()/name and returns the full path.
  std::string Write(const std::string &name, const std::string &text) const;

 private:
  std::string path_;
};

// Reads a whole file; empty when it cannot be opened.
std::string ReadFile(const std::string &path);

// The names in a folder (without "." and ".."), sorted.
std::vector<std::string> ListFolder(const std::string &folder);

// The exchange file that a runner named from `prefix` (a path) and a reserved stem:
// the one file "<prefix>.XXXXXX<suffix>" (six characters in place of the X's) in
// the prefix's folder; empty when there is none.
std::string ReservedFile(const std::string &prefix, const std::string &suffix);
