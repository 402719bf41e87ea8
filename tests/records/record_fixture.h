// Shared fixture of the record-file tests: a fresh unit table and a temporary
// directory per test, the status variable that open units report into, and
// fault injection into the platform layer's system calls.
#pragma once

#include "records/recfile.h"
#include "records/recvalues.h"
#include "services/platform_testing.h"
#include "tests/support/record_builder.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace recordtest {

using testsupport::ByteOrder;
using testsupport::RecordFileBuilder;

// Fault plans: which calls fail, as plain state that captureless hooks read.
struct Faults {
  int fail_pwrite_at = -1;          // pwrite at this offset fails
  bool fail_pwrite_nonzero = false; // every pwrite at a non-zero offset fails
  bool fail_unlink = false;
  bool fail_open_existing_rw = false;   // O_RDWR without O_CREAT fails
  int fired = 0;
};

inline Faults& faults() {
  static Faults f;
  return f;
}

inline ssize_t faulty_pwrite(int fd, const void* buf, size_t n, off_t off) {
  Faults& f = faults();
  if ((f.fail_pwrite_at >= 0 && off == f.fail_pwrite_at) || (f.fail_pwrite_nonzero && off != 0)) {
    ++f.fired;
    errno = EIO;
    return -1;
  }
  return ::pwrite(fd, buf, n, off);
}

inline int faulty_unlink(const char* path) {
  if (faults().fail_unlink) {
    ++faults().fired;
    errno = EACCES;
    return -1;
  }
  return ::unlink(path);
}

inline int faulty_open(const char* path, int flags, mode_t mode) {
  if (faults().fail_open_existing_rw && (flags & O_ACCMODE) == O_RDWR && (flags & O_CREAT) == 0) {
    ++faults().fired;
    errno = EACCES;
    return -1;
  }
  return services::os::testing::default_syscalls().open(path, flags, mode);
}

class RecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    records::recfile::reset_for_tests();
    faults() = Faults{};
    auto& sc = services::os::testing::syscalls();
    sc.pwrite = faulty_pwrite;
    sc.unlink = faulty_unlink;
    sc.open = faulty_open;
  }
  void TearDown() override {
    records::recfile::reset_for_tests();
    services::os::testing::syscalls() = services::os::testing::default_syscalls();
  }

  // System-form name of a file in the test directory.
  std::string name(std::string_view file) const { return dir.sys(file); }
  std::string path(std::string_view file) const { return dir.file(file); }

  std::int32_t open_seq(std::int32_t& unit, const std::string& n, std::int32_t mode) {
    st = 0;
    records::fbopens(unit, n.data(), static_cast<std::int32_t>(n.size()), mode, st);
    return st;
  }
  std::int32_t open_direct(std::int32_t& unit, const std::string& n, std::int32_t mode, std::string_view desc) {
    st = 0;
    records::fbopend(unit, n.data(), static_cast<std::int32_t>(n.size()), mode, desc.data(),
                     static_cast<std::int32_t>(desc.size()), st);
    return st;
  }
  std::int32_t close(std::int32_t unit) {
    std::int32_t s = 0;
    records::record_file_close_f(unit, s);
    return s;
  }
  std::int32_t begin_next(std::int32_t unit) {
    records::record_begin_next(unit, st);
    return st;
  }
  std::int32_t begin_numbered(std::int32_t unit, std::int32_t n) {
    records::record_begin_numbered(unit, n, st);
    return st;
  }
  std::int32_t read_next(std::int32_t unit) {
    records::record_read_next(unit, st);
    return st;
  }
  std::int32_t read_numbered(std::int32_t unit, std::int32_t n) {
    records::record_read_numbered(unit, n, st);
    return st;
  }
  std::string file_bytes(std::string_view file) const { return testsupport::read_file(path(file)); }
  void write_bytes(std::string_view file, const std::string& bytes) const {
    testsupport::write_file(path(file), bytes);
  }

  testsupport::TempDir dir;
  std::int32_t st = 0;   // the status target of the units opened here
};

// Hex dump for readable byte comparisons.
inline std::string hex(const std::string& s) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (i % 16 == 0) out += "\n" + std::to_string(i) + ":";
    const auto c = static_cast<unsigned char>(s[i]);
    out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

#define EXPECT_BYTES(actual, expected) EXPECT_EQ(::recordtest::hex(actual), ::recordtest::hex(expected))

}  // namespace recordtest
