// The platform layer: native names, files, exclusive create, removal rules.
#include "services/platform.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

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
  ASSERT_FALSE(os::write_whole_file(name, std::string("x\0y", 3)));
  std::string back;
  ASSERT_FALSE(os::read_whole_file(name, back));
  EXPECT_EQ(back, std::string("x\0y", 3));
  EXPECT_TRUE(os::exists(name));
  EXPECT_TRUE(os::is_regular_file(name));
  EXPECT_FALSE(os::is_directory(name));
}

TEST(Platform, ExclusiveCreateFailsWhenTheNameExists) {
  TempDir dir;
  os::File a, b;
  ASSERT_FALSE(os::create_exclusive(dir.sys("l.lck"), a));
  EXPECT_TRUE(os::create_exclusive(dir.sys("l.lck"), b));
  EXPECT_FALSE(b.is_open());
}

TEST(Platform, RemoveRefusesADirectory) {
  TempDir dir;
  ASSERT_FALSE(os::make_directory(dir.sys("sub")));
  EXPECT_TRUE(os::remove_file(dir.sys("sub")));
  EXPECT_TRUE(os::is_directory(dir.sys("sub")));
  EXPECT_TRUE(os::remove_file(dir.sys("missing")));
}

TEST(Platform, OpenForReadingRefusesADirectory) {
  TempDir dir;
  os::File f;
  EXPECT_TRUE(os::open_file(dir.sys(), os::OpenMode::Read, f));
}

TEST(Platform, ProcessIdIsAliveAndEnvironmentRoundTrips) {
  EXPECT_TRUE(os::process_alive(os::process_id()));
  os::set_env("KVL_PLATFORM_TEST", "v1");
  std::string v;
  ASSERT_TRUE(os::get_env("KVL_PLATFORM_TEST", v));
  EXPECT_EQ(v, "v1");
  os::unset_env("KVL_PLATFORM_TEST");
  EXPECT_FALSE(os::get_env("KVL_PLATFORM_TEST", v));
}

}  // namespace
