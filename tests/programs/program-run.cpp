/*
 * Starts a program binary in a fixture folder as a child process, captures what it prints, and
 * turns output text into values that tests can compare. RunProgramIn() hands back the output and
 * the status; ResultLines() masks the parts of an output text that vary between equal runs, and
 * Line() picks one line from such a result. The rest supplies fixture data and a stub shell
 * script.
 */
#include "program-run.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <sstream>

ProgramRun RunProgramIn(const char *binary, const std::string &folder,
                        const std::vector<std::string> &arguments, int threads,
                        const Environment &environment) {
  ProgramRun run;
  int fds[2];
  if (pipe(fds) != 0) return run;
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    close(fds[1]);
    if (chdir(folder.c_str()) != 0) _exit(127);
    setenv("HOME", folder.c_str(), 1);
    setenv("OMP_NUM_THREADS", std::to_string(threads).c_str(), 1);
    // Set last, so an entry named HOME or OMP_NUM_THREADS overrides the value given above.
    for (const auto &[name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(binary));
    for (const std::string &a : arguments) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(binary, argv.data());
    _exit(127);
  }
  // The parent must give up its write end, or read() would never report end of file. Draining the
  // pipe before waitpid() keeps a child with much output from blocking on a full pipe.
  close(fds[1]);
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) run.out.append(buffer, n);
  close(fds[0]);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  // A child killed by signal 6 gives 134; one that could not enter the folder or be executed gives
  // 127.
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return run;
}

std::vector<std::string> ResultLines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  bool started = false;
  while (std::getline(in, line)) {
    if (line.rfind("Random seed:", 0) == 0) started = true;
    if (!started) continue;
    // The thread count is no result either.
    if (line.rfind("Threads: ", 0) == 0) line = "Threads: #";
    const size_t at = line.find("time: ");
    if (at != std::string::npos) {
      // Masks just the digits: "time: 12 s" becomes "time: # s".
      size_t end = at + 6;
      while (end < line.size() && isdigit(static_cast<unsigned char>(line[end]))) end++;
      line.replace(at + 6, end - at - 6, "#");
    }
    lines.push_back(line);
  }
  return lines;
}

std::string Line(const std::vector<std::string> &lines, const std::string &start) {
  for (const std::string &l : lines) {
    if (l.rfind(start, 0) == 0) return l;
  }
  return "(missing: " + start + ")";
}

std::string GridTrainingFile(const std::vector<double> &first, const std::vector<double> &second) {
  std::string text =
      "[MULTILABEL, DENSE]\n$ " + std::to_string(first.size() * second.size()) + "\n$ 2\n$ 3\n";
  char line[80];
  for (double a : first)
    for (double b : second) {
      snprintf(line, sizeof line, "%g %g [ %d %d %d ]\n", a, b, a > 5, b > 5, !(a > 5 && b > 5));
      text += line;
    }
  return text;
}

const char kGridTestFile[] =
    "[MULTILABEL, DENSE]\n$ 4\n$ 2\n$ 3\n2 1 [ 0 0 1 ]\n2 8 [ 0 1 1 ]\n8 1 [ 1 0 1 ]\n"
    "8 8 [ 1 1 0 ]\n";

// In rows() the counting rule stands before the one that sets f, so the @data line itself is not
// counted.
const char kNoLabelsBinaryRelevance[] =
    "#!/bin/sh\n"
    "rows() { awk 'f && NF { c++ } /^@data/ { f = 1 } END { print c + 0 }' \"$1\"; }\n"
    "table() { awk -v n=\"$n\" -v L=\"$2\" -v v=\"$1\" 'BEGIN { for (i = 0; i < n; i++) {"
    " s = \"\"; for (j = 0; j < L; j++) s = s v \" \"; print s } }'; }\n"
    "n=$(rows \"$1.testing\")\n"
    "[ -n \"$STUB_LOG\" ] && echo \"$(rows \"$1.training\") $n\" >> \"$STUB_LOG\"\n"
    "table 0 \"$2\" > \"$1.testing.preds\"\n"
    "table 0.5 \"$2\" > \"$1.testing.probs\"\n"
    "exit 1\n";
