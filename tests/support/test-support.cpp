#include "support/test-support.h"

#include <dirent.h>
#include <omp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// Seconds a forked child may run: the slowest body takes well under one.
constexpr unsigned kChildSeconds = 60;

}  // namespace

ChildResult RunInChild(const std::function<void()> &body) {
  ChildResult result;
  fflush(nullptr);
  int fds[2];
  if (pipe(fds) != 0) return result;
  const pid_t pid = fork();
  if (pid == 0) {
    // The child inherits OpenMP's record of a thread pool whose threads did not
    // survive the fork: a parallel region with more than one thread would wait for
    // them for ever. One thread keeps every parallel loop of the child running.
    omp_set_num_threads(1);
    // Whatever still hangs is killed, and reported, instead of stopping the binary.
    alarm(kChildSeconds);
    close(fds[0]);
    dup2(fds[1], 1);
    close(fds[1]);
    body();
    fflush(nullptr);
    _exit(0);
  }
  close(fds[1]);
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, n);
  close(fds[0]);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  if (WIFEXITED(wstatus))
    result.status = WEXITSTATUS(wstatus);
  else if (WIFSIGNALED(wstatus))
    result.status = 128 + WTERMSIG(wstatus);
  if (WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == SIGALRM)
    result.output += "\n[child killed after " + std::to_string(kChildSeconds) + " s]\n";
  return result;
}

TempDir::TempDir() {
  char pattern[] = "/tmp/workbench-test-XXXXXX";
  const char *made = mkdtemp(pattern);
  path_ = made ? made : "/tmp";
}

TempDir::~TempDir() {
  if (path_ != "/tmp") {
    const std::string command = "rm -rf '" + path_ + "'";
    if (system(command.c_str()) != 0) {
      // Nothing to do: a leftover temporary directory is harmless.
    }
  }
}

std::string TempDir::Write(const std::string &name, const std::string &text) const {
  const std::string full = path_ + "/" + name;
  std::ofstream out(full, std::ios::binary);
  out << text;
  return full;
}

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> ListFolder(const std::string &folder) {
  std::vector<std::string> names;
  DIR *dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  for (const dirent *entry = readdir(dir); entry != nullptr; entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

std::string ReservedFile(const std::string &prefix, const std::string &suffix) {
  const size_t slash = prefix.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : prefix.substr(0, slash);
  const std::string start = (slash == std::string::npos ? prefix : prefix.substr(slash + 1)) + ".";
  for (const std::string &name : ListFolder(folder)) {
    if (name.size() == start.size() + 6 + suffix.size() && name.rfind(start, 0) == 0 &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      return folder + "/" + name;
  }
  return "";
}
