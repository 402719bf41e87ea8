// Runs a program as the host does: a child process with its own environment,
// its standard input given, its output and exit status captured.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace testsupport {

struct RunResult {
  int status = -1;        // exit status, or 128 + signal number when killed
  std::string out;        // standard output
  std::string err;        // standard error
};

struct RunOptions {
  std::vector<std::string> args;             // after the program name
  std::map<std::string, std::string> env;    // the child's whole environment
  std::string input;                         // standard input (then its end)
  std::string cwd;                           // working directory, empty: unchanged
  int timeout_seconds = 120;                 // the child is killed after this
};

/// Runs the executable at `path` and waits for it.
RunResult run_program(const std::string& path, const RunOptions& options);

}  // namespace testsupport
