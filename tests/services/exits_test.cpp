// Exit registry, stop and run-time failure: exact texts and statuses.
#include "services/exits.h"

#include "services/console.h"
#include "services/platform.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

namespace {

// Death tests match the standard error stream; this sends the child's
// standard output there too, so console texts can be matched.
void console_to_stderr() { ::dup2(2, 1); }

void handler_a() { services::os::write_stdout("A\n"); }
void handler_b() { services::os::write_stdout("B\n"); }

TEST(ExitsDeathTest, StopPrintsItsLineAndEndsWithZero) {
  EXPECT_EXIT(
      {
        console_to_stderr();
        services::stop();
      },
      ::testing::ExitedWithCode(0), "^Stop - Program terminated.\n$");
}

TEST(ExitsDeathTest, StopRunsHandlersInReverseOrderOnce) {
  EXPECT_EXIT(
      {
        console_to_stderr();
        services::exit_register(handler_a);
        services::exit_register(handler_b);
        services::exit_register(handler_a);   // ignored: already registered
        services::console_write("unfinished");
        services::stop();
      },
      ::testing::ExitedWithCode(0), "^unfinished\nStop - Program terminated.\nB\nA\n$");
}

TEST(ExitsDeathTest, HandlersRegisteredFirstRunBeforeAllOthers) {
  EXPECT_EXIT(
      {
        console_to_stderr();
        services::exit_register_first(handler_b);
        services::exit_register(handler_a);
        services::exit_register_first(handler_b);   // ignored: already registered
        services::stop();
      },
      ::testing::ExitedWithCode(0), "^Stop - Program terminated.\nB\nA\n$");
}

TEST(ExitsDeathTest, RuntimeFailureEndsWithOne) {
  EXPECT_EXIT(services::runtime_failure("input"), ::testing::ExitedWithCode(1), "^run-time error input\n$");
}

TEST(ExitsDeathTest, FloatingPointTrapIsARuntimeFailure) {
  EXPECT_EXIT(
      {
        services::trap_floating_point_errors();
        volatile float zero = 0.0f;
        volatile float one = 1.0f;
        volatile float r = one / zero;
        (void)r;
        std::exit(3);
      },
      ::testing::ExitedWithCode(1), "run-time error ");
}

}  // namespace
