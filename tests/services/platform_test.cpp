// The platform layer: native names, files, cache hints, exclusive create,
// removal rules.
#include "services/platform.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>

namespace os = services::os;
using testsupport::TempDir;

namespace {

TEST(Platform, NativeNameTurnsBackslashesIntoSlashes) {
  EXPECT_EQ(os::native_name("\\tmp\\a\\b.txt"), "/tmp/a/b.txt");
  EXPECT_EQ(os::native_name("plain"), "plain");
}

TEST(Platform, FileRoundTripThroughSystemNames) {
  TempDir dir;
  const std::string name = dir.sys("a.bin");
  // These calls report an error as true, so ASSERT_FALSE asks for success. The explicit length
  // keeps the zero byte: built from the bare literal, the string would end after "x".
  ASSERT_FALSE(os::write_whole_file(name, std::string("x\0y", 3)));
  std::string back;
  ASSERT_FALSE(os::read_whole_file(name, back));
  EXPECT_EQ(back, std::string("x\0y", 3));
  EXPECT_TRUE(os::exists(name));
  EXPECT_TRUE(os::is_regular_file(name));
  EXPECT_FALSE(os::is_directory(name));
}

// Dropping a file's cached pages changes nothing in it, whether they were
// written back or not yet, and a name that does not open is passed over.
TEST(Platform, DroppingCachedPagesLeavesTheFileAsItWas) {
  TempDir dir;
  const std::string name = dir.sys("big.bin");
  std::string bytes(3 * 1024 * 1024 + 17, '\0');
  // The pattern repeats every 251 bytes, which does not divide a 4096-byte page, so neighbouring
  // pages start differently: offset 0 holds 0 and offset 4096 holds 189. Pages lost, zeroed or
  // swapped would show in the comparison.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 % 251);
  ASSERT_FALSE(os::write_whole_file(name, bytes));
  os::drop_cached_pages(name);   // some pages may still be dirty
  std::string back;
  ASSERT_FALSE(os::read_whole_file(name, back));
  // Compared inside EXPECT_TRUE, so a mismatch does not print two strings of three megabytes.
  EXPECT_TRUE(back == bytes);
  os::File f;
  ASSERT_FALSE(os::open_file(name, os::OpenMode::Read, f));
  ASSERT_FALSE(os::sync_file(f));
  os::drop_cached_pages(name);   // every page on disk
  ASSERT_FALSE(os::read_whole_file(name, back));
  EXPECT_TRUE(back == bytes);
  os::drop_cached_pages(dir.sys("missing.bin"));
  // A hint about a missing file must not create it.
  EXPECT_FALSE(os::exists(dir.sys("missing.bin")));
}

TEST(Platform, ExclusiveCreateFailsWhenTheNameExists) {
  TempDir dir;
  os::File a, b;
  ASSERT_FALSE(os::create_exclusive(dir.sys("l.lck"), a));
  EXPECT_TRUE(os::create_exclusive(dir.sys("l.lck"), b));
  // The refused create leaves its handle closed, so the caller has nothing to release.
  EXPECT_FALSE(b.is_open());
}

TEST(Platform, RemoveRefusesADirectory) {
  TempDir dir;
  ASSERT_FALSE(os::make_directory(dir.sys("sub")));
  EXPECT_TRUE(os::remove_file(dir.sys("sub")));
  EXPECT_TRUE(os::is_directory(dir.sys("sub")));
  // A missing name is an error too, not a removal already done.
  EXPECT_TRUE(os::remove_file(dir.sys("missing")));
}

TEST(Platform, OpenForReadingRefusesADirectory) {
  TempDir dir;
  os::File f;
  // POSIX open() accepts a directory for reading, so the layer has to refuse it by itself.
  EXPECT_TRUE(os::open_file(dir.sys(), os::OpenMode::Read, f));
}

TEST(Platform, ProcessIdIsAliveAndEnvironmentRoundTrips) {
  EXPECT_TRUE(os::process_alive(os::process_id()));
  os::set_env("KVL_PLATFORM_TEST", "v1");
  std::string v;
  ASSERT_TRUE(os::get_env("KVL_PLATFORM_TEST", v));
  EXPECT_EQ(v, "v1");
  // The environment belongs to the whole process; without this the variable would stay set for
  // later tests.
  os::unset_env("KVL_PLATFORM_TEST");
  EXPECT_FALSE(os::get_env("KVL_PLATFORM_TEST", v));
}

}  // namespace

namespace {

TEST(Platform, FileIdentityTellsAFileFromOneThatTakesItsName) {
  TempDir dir;
  const std::string name = dir.sys("a.lck");
  ASSERT_FALSE(os::write_whole_file(name, "1"));
  os::FileIdentity first, open_id, second;
  ASSERT_FALSE(os::file_identity(name, first));
  os::File f;
  ASSERT_FALSE(os::open_file(name, os::OpenMode::Read, f));
  ASSERT_FALSE(os::file_identity(f, open_id));
  // The identity is the same whether asked by name or through the open handle, so a holder can
  // tell whether the name still leads to its file.
  EXPECT_EQ(first, open_id);
  // Replaced while the first is still open: the inode cannot be reused.
  ASSERT_FALSE(os::remove_file(name));
  ASSERT_FALSE(os::write_whole_file(name, "2"));
  ASSERT_FALSE(os::file_identity(name, second));
  EXPECT_FALSE(first.same_file(second));
  EXPECT_TRUE(os::file_identity(dir.sys("missing"), second));
}

TEST(Platform, ExclusiveAdvisoryLockIsRefusedToASecondOpenFile) {
  TempDir dir;
  const std::string name = dir.sys("a.lck");
  ASSERT_FALSE(os::write_whole_file(name, "1"));
  os::File a, b;
  ASSERT_FALSE(os::open_file(name, os::OpenMode::Read, a));
  ASSERT_FALSE(os::open_file(name, os::OpenMode::Read, b));
  bool taken = false;
  ASSERT_FALSE(os::try_lock_exclusive(a, taken));
  EXPECT_TRUE(taken);
  // A refusal is not an error: the call succeeds and only `taken` says no, so callers must look at
  // both. The lock belongs to the open file, which is why two handles of one process exclude each
  // other.
  ASSERT_FALSE(os::try_lock_exclusive(b, taken));
  EXPECT_FALSE(taken);
  ASSERT_FALSE(os::close_file(a));   // closing gives the lock up
  ASSERT_FALSE(os::try_lock_exclusive(b, taken));
  EXPECT_TRUE(taken);
}

TEST(Platform, MonotonicClockMeasuresASleep) {
  const std::int64_t t0 = os::monotonic_milliseconds();
  os::sleep_ms(30);
  const std::int64_t dt = os::monotonic_milliseconds() - t0;
  // Whole milliseconds cannot shorten a full sleep: from 10.9 to 40.9 reads as 10 and 40, still
  // 30. The upper bound is wide for a loaded machine, yet a clock counting microseconds would
  // exceed it.
  EXPECT_GE(dt, 30);
  EXPECT_LT(dt, 5000);
}

}  // namespace
