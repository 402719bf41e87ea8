// The crash-loop harness itself: counting, failing and ending at the k-th call.
#include "tests/support/crash_loop.h"

#include "services/platform.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace {

namespace os = services::os;
namespace crash = testsupport::crash;

// Writes three files one after the other; the exit status is 10 + the number
// written, or 1..3 for the file whose write failed.
int write_three(const std::string& dir) {
  // Stops at the first failed write, so a status of 1 to 3 also says that the later files were not
  // attempted.
  for (int i = 0; i < 3; ++i) {
    if (os::write_whole_file(dir + "/f" + std::to_string(i), "abc")) return 1 + i;
  }
  return 13;
}

TEST(CrashHarness, CountsFailsAndEndsAtTheChosenCall) {
  testsupport::TempDir dir;
  const std::string d = dir.path();
  EXPECT_EQ(crash::count_calls(crash::Write, [&] { return write_three(d); }), 3);
  // Each file costs one open, one write and one close, so three files give 3 x 3 = 9. The files
  // left by the previous count do not change the number.
  EXPECT_EQ(crash::count_calls(crash::Open | crash::Write | crash::Close, [&] { return write_three(d); }), 9);

  crash::Fault fail;
  fail.calls = crash::Write;
  // The second write belongs to f1, and write_three returns 1 + 1 = 2 for it, the status expected
  // below.
  fail.k = 2;
  fail.error = ENOSPC;
  const crash::Trial t = crash::run_with_fault(fail, [&] { return write_three(d); });
  EXPECT_EQ(t.status, 2);
  EXPECT_TRUE(t.hit);

  crash::Fault end = fail;
  end.action = crash::Action::Exit;
  end.k = 3;
  // The counting runs above left a full f2. Without this removal the empty content read below
  // could not be put down to this trial alone.
  os::remove_file(d + "/f2");
  const crash::Trial e = crash::run_with_fault(end, [&] { return write_three(d); });
  // The process ends inside the third write, so write_three never gets to return a status of its
  // own; the count still includes the call at which it ended.
  EXPECT_EQ(e.status, crash::kAbruptExit);
  EXPECT_EQ(e.counted, 3);
  std::string bytes;
  ASSERT_FALSE(os::read_whole_file(d + "/f2", bytes));
  EXPECT_EQ(bytes, "");   // created, never written

  crash::Fault never = fail;
  // Only three writes happen, so a fault set for the fourth never fires.
  never.k = 4;
  EXPECT_FALSE(crash::run_with_fault(never, [&] { return write_three(d); }).hit);
}

TEST(CrashHarness, StickyFaultFailsEveryLaterCall) {
  testsupport::TempDir dir;
  const std::string d = dir.path();
  crash::Fault full;
  full.calls = crash::Write;
  full.k = 1;
  full.error = ENOSPC;
  full.sticky = true;
  const crash::Trial t = crash::run_with_fault(full, [&]() -> int {
    int failed = 0;
    // Unlike write_three this loop goes on after a failure and counts it. With k = 1 and a sticky
    // fault all four writes fail; a fault that fired once would give 1.
    for (int i = 0; i < 4; ++i) failed += os::write_whole_file(d + "/g" + std::to_string(i), "x") ? 1 : 0;
    return failed;
  });
  EXPECT_EQ(t.status, 4);
  EXPECT_EQ(t.counted, 4);
}

TEST(CrashHarness, LoopRunsOnceForEveryCountedCall) {
  testsupport::TempDir dir;
  const std::string d = dir.path();
  crash::Fault fault;
  fault.calls = crash::Open;
  int verified = 0;
  const crash::LoopResult r = crash::crash_loop(
      fault, [&] { for (int i = 0; i < 3; ++i) os::remove_file(d + "/f" + std::to_string(i)); },
      [&] { return write_three(d); },
      [&](int k, const crash::Trial& t) {
        ++verified;
        // The k-th open is that of file k - 1, for which write_three returns 1 + (k - 1) = k.
        EXPECT_EQ(t.status, k) << crash::describe(fault);
        // Holds only because the setup step removes the files of the trial before; a failed open
        // creates nothing.
        EXPECT_FALSE(os::exists(d + "/f" + std::to_string(k - 1)));
      });
  EXPECT_EQ(r.clean, 3);
  EXPECT_EQ(r.trials, 3);
  EXPECT_EQ(verified, 3);
}

}  // namespace
