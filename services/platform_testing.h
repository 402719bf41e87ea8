// Fault injection into the platform layer, for tests only: the calls below go
// through a table of function pointers that a test may replace.
#pragma once

#include <sys/types.h>

namespace services::os::testing {

struct Syscalls {
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*read)(int fd, void* buf, size_t n);
  ssize_t (*write)(int fd, const void* buf, size_t n);
  ssize_t (*pread)(int fd, void* buf, size_t n, off_t off);
  ssize_t (*pwrite)(int fd, const void* buf, size_t n, off_t off);
  int (*close)(int fd);
  int (*rename)(const char* from, const char* to);
  int (*unlink)(const char* path);
  int (*mkdir)(const char* path, mode_t mode);
  int (*ftruncate)(int fd, off_t size);
  int (*writeback)(int fd, off_t offset, off_t n);   // starts disk writes, waits for none
};

/// The live table; tests swap entries and restore them.
Syscalls& syscalls();
/// The table as the process started.
const Syscalls& default_syscalls();

}  // namespace services::os::testing
