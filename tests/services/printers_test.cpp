// The three printers and their flags.
#include "services/printers.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// The initialisers clear both flags and keep the values the setters return, so a test starts from
// 0 and 0 and the destructor restores the earlier state.
struct FlagGuard {
  std::int32_t quiet = services::printer_quiet_set(0);
  std::int32_t to_stdout = services::printer_stdout_set(0);
  ~FlagGuard() {
    services::printer_quiet_set(quiet);
    services::printer_stdout_set(to_stdout);
  }
};

TEST(Printers, FlagSettersReturnThePreviousValue) {
  FlagGuard guard;
  EXPECT_EQ(services::printer_quiet_set(5), 0);
  // The 5 set above comes back as 1: the setter reduces it to an on flag.
  EXPECT_EQ(services::printer_quiet_set(0), 1);
  EXPECT_EQ(services::printer_stdout_set(1), 0);
  EXPECT_EQ(services::printer_stdout_set(0), 1);
}

TEST(Printers, WarningGoesToStandardErrorUnlessQuiet) {
  FlagGuard guard;
  ::testing::internal::CaptureStderr();
  services::warn("first warning");
  services::trace("no trace");
  services::printer_quiet_set(1);
  services::warn("silenced");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "first warning\n");
}

TEST(PrintersDeathTest, FatalMessageEndsWithMinusOneEvenWhenQuiet) {
  // The block runs in a child process, so its flag changes do not reach other tests. An exit value
  // of -1 arrives as its low eight bits, 255.
  EXPECT_EXIT(
      {
        services::printer_quiet_set(1);
        services::fatal("broken table");
      },
      ::testing::ExitedWithCode(255), "^broken table\n$");
}

TEST(PrintersDeathTest, ToStdoutSendsAllThreeToTheConsole) {
  // Only the child's standard error is matched, so descriptor 1 is joined to it before 2 is
  // closed; text still sent to 2 would be lost.
  EXPECT_EXIT(
      {
        ::dup2(2, 1);
        ::close(2);
        services::printer_stdout_set(1);
        services::trace("t");
        services::warn("w");
        services::fatal("f");
      },
      ::testing::ExitedWithCode(255), "^t\nw\nf\n$");
}

}  // namespace
