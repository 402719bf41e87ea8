// Storing a message file while other runs store theirs in the same directory:
// each store writes a scratch file of its own and renames it into place.
#include "services/messages.h"

#include "services/platform.h"
#include "services/platform_testing.h"
#include "tests/support/env_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using services::MessageTable;

// Another run writes its own scratch file into the directory at the moment
// this one renames its scratch into place.
std::string g_dir;
int rename_while_another_run_stores(const char* from, const char* to) {
  for (const char* other : {"/messages.tmp", "/s.cfg.1.tmp"}) {
    testsupport::write_file(g_dir + other, "[other]\nX = from another run\n");
  }
  return services::os::testing::default_syscalls().rename(from, to);
}

class MessageStore : public testsupport::EnvTest {
 protected:
  void TearDown() override {
    services::os::testing::syscalls() = services::os::testing::default_syscalls();
    if (table_ != nullptr) services::message_table_free(table_);
    EnvTest::TearDown();
  }
  // s.cfg holding A = 1, loaded, with A set to 2 in the table; its path.
  std::string load_and_change() {
    write("s.cfg", "[g]\nA = 1\n");
    const std::string path = dir.file("s.cfg");
    table_ = services::load_messages(nullptr, path.c_str());
    if (table_ != nullptr) {
      EXPECT_EQ(services::set_parameter(table_, 0, "A = 2"), 0);
    }
    return path;
  }
  MessageTable* table_ = nullptr;
};

TEST_F(MessageStore, AStoreRenamesItsOwnScratchFileWhateverOthersWrite) {
  const std::string path = load_and_change();
  ASSERT_NE(table_, nullptr);
  g_dir = dir.path();
  services::os::testing::syscalls().rename = rename_while_another_run_stores;
  EXPECT_EQ(services::messages_store_file(table_, path.c_str()), 0);
  services::os::testing::syscalls() = services::os::testing::default_syscalls();
  EXPECT_EQ(read("s.cfg"), "[g]\r\nA = 2\r\n");
  // Its own scratch file is gone; the other run's are its business.
  EXPECT_FALSE(exists("s.cfg." + std::to_string(services::os::process_id()) + ".tmp"));
}

ssize_t failing_write(int, const void*, size_t) {
  errno = ENOSPC;
  return -1;
}

TEST_F(MessageStore, AFullDiskLeavesTheOldFileAndNoScratch) {
  const std::string path = load_and_change();
  ASSERT_NE(table_, nullptr);
  services::os::testing::syscalls().write = failing_write;
  EXPECT_EQ(services::messages_store_file(table_, path.c_str()), -1);
  services::os::testing::syscalls() = services::os::testing::default_syscalls();
  EXPECT_EQ(read("s.cfg"), "[g]\nA = 1\n");
  std::size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 2u);   // s.cfg and the installation directory
}

}  // namespace
