// Runs a piece of a test with the process's standard output sent into a file,
// or its standard input read from given bytes, and restores them afterwards.
#pragma once

#include "tests/support/temp_dir.h"

#include <fcntl.h>
#include <string>
#include <string_view>
#include <unistd.h>

namespace testsupport {

/// Runs f with the standard output going into a file of the directory; gives what f wrote.
template <typename F>
std::string capture_stdout(const TempDir& dir, F f) {
  const std::string file = dir.file("captured-stdout.txt");
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  const int saved = ::dup(1);
  ::dup2(fd, 1);
  f();
  ::dup2(saved, 1);
  ::close(saved);
  ::close(fd);
  return read_file(file);
}

/// Runs f with the standard input reading the given bytes (then its end).
template <typename F>
void with_stdin(const TempDir& dir, std::string_view input, F f) {
  const std::string file = dir.file("given-stdin.txt");
  write_file(file, input);
  const int fd = ::open(file.c_str(), O_RDONLY);
  const int saved = ::dup(0);
  ::dup2(fd, 0);
  f();
  ::dup2(saved, 0);
  ::close(saved);
  ::close(fd);
}

}  // namespace testsupport
