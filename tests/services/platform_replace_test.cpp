// Replacing a file whole through a scratch file of the process.
#include "services/platform.h"

#include "tests/support/crash_loop.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

namespace os = services::os;
namespace crash = testsupport::crash;

std::size_t entries(const testsupport::TempDir& dir) {
  std::size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    (void)e;
    ++n;
  }
  return n;
}

TEST(ReplaceFile, TheScratchIsOfThisProcessAndBesideTheFile) {
  EXPECT_EQ(os::scratch_name("Z:\\zone\\outil3.zma"),
            "Z:\\zone\\outil3.zma." + std::to_string(os::process_id()) + ".tmp");
}

TEST(ReplaceFile, MakesOrReplacesTheFileAndLeavesNothingElse) {
  testsupport::TempDir dir;
  const std::string name = dir.sys("a.txt");
  ASSERT_FALSE(os::replace_file(name, "first\r\n"));
  EXPECT_EQ(testsupport::read_file(dir.file("a.txt")), "first\r\n");
  ASSERT_FALSE(os::replace_file(name, "second\r\n"));
  EXPECT_EQ(testsupport::read_file(dir.file("a.txt")), "second\r\n");
  EXPECT_EQ(entries(dir), 1u);
  // Into a directory that does not exist: an error, nothing made.
  EXPECT_TRUE(os::replace_file(dir.sys("none\\b.txt"), "x"));
}

// At every call failing, and with the process ending at every call, the file
// is the old one or the new one, whole; a failure leaves no scratch.
TEST(ReplaceFile, AKillOrAFailureAtAnyCallLeavesTheOldFileOrTheNew) {
  testsupport::TempDir dir;
  const std::string name = dir.sys("a.txt");
  const std::string old_bytes(5000, 'o');
  const std::string new_bytes(7000, 'n');
  for (const crash::Action action : {crash::Action::Fail, crash::Action::Exit}) {
    crash::Fault fault;
    fault.calls = crash::kAll;
    fault.action = action;
    fault.error = ENOSPC;
    const crash::LoopResult r = crash::crash_loop(
        fault,
        [&] {
          std::filesystem::remove_all(dir.path());
          std::filesystem::create_directories(dir.path());
          testsupport::write_file(dir.file("a.txt"), old_bytes);
        },
        [&] { return os::replace_file(name, new_bytes) ? 1 : 0; },
        [&](int k, const crash::Trial& t) {
          crash::Fault f = fault;
          f.k = k;
          SCOPED_TRACE(crash::describe(f));
          const std::string now = testsupport::read_file(dir.file("a.txt"));
          EXPECT_TRUE(now == old_bytes || now == new_bytes) << now.size() << " bytes";
          if (t.status != crash::kAbruptExit) {
            EXPECT_EQ(t.status, now == new_bytes ? 0 : 1);
            EXPECT_EQ(entries(dir), 1u);
          }
        });
    EXPECT_GE(r.trials, 4);   // open, write, close, rename
  }
}

}  // namespace
