// Long lock waits are shown on the console, and a holder id that a later
// process took over counts as gone.
#include "records/locks.h"

#include "services/platform.h"
#include "tests/support/multiprocess.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <utime.h>

namespace {

using records::LockTimings;
using testsupport::ChildProcess;

constexpr LockTimings kFast{5, 300};   // poll 5 ms, stale after 300 ms

void set_mtime(const std::string& path, std::int64_t t) {
  // Sets access and modification time alike, in whole seconds. The assertion leaves only this
  // helper when it fails, not the test that called it.
  utimbuf times{static_cast<time_t>(t), static_cast<time_t>(t)};
  ASSERT_EQ(::utime(path.c_str(), &times), 0);
}

class LockWaits : public ::testing::Test {
 protected:
  // The reset comes first so that the short timings are the ones in force when the test starts.
  void SetUp() override {
    records::locks::reset_for_tests();
    records::locks::set_timings_for_tests(kFast);
  }
  void TearDown() override { records::locks::reset_for_tests(); }

  // Must stay above the two names, which are built from it: members are initialised in the order
  // of their declaration.
  testsupport::TempDir dir;
  // The same lock file in two spellings: this one goes to the lock functions, the path below to
  // direct file access.
  const std::string name = dir.sys("outil3.lck");
  const std::string path = dir.file("outil3.lck");
};

TEST_F(LockWaits, AWaitLongerThanTheStaleLimitOnALiveHolderIsShownOnce) {
  testsupport::Signal taken;
  // Holds the lock for 3 x 300 ms = 900 ms, three times the stale limit, while staying alive. Exit
  // statuses 1 and 2 tell a lock not taken from one not released properly.
  ChildProcess holder([&] {
    if (records::lock_try(name) != 0) return 1;
    taken.fire();
    ::usleep(3 * 1000 * static_cast<useconds_t>(kFast.stale_ms));
    std::int32_t result = 0;
    records::lock_release(name, result);
    return result == 1 ? 0 : 2;
  });
  // Waiting for the signal makes sure that the child has the lock before this process asks for it.
  ASSERT_TRUE(taken.wait());
  ::testing::internal::CaptureStdout();
  // Neither 0 nor 1, so the check below also shows that the call stored a status.
  std::int32_t status = -9;
  const std::int64_t stamp = records::lock_acquire(name, status);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(holder.wait(), 0);
  EXPECT_EQ(status, 0);   // taken once the holder let go, never broken
  EXPECT_NE(stamp, 0);
  // Comparing the whole output shows that the line came once, although the wait spans several
  // stale limits.
  EXPECT_EQ(out, "Waiting for lock file " + name + " held by process " + std::to_string(holder.pid()) + "\n");
  std::int32_t result = 0;
  records::lock_release(name, result);
}

TEST_F(LockWaits, AShortWaitAndABrokenDeadLockSayNothing) {
  ChildProcess dead([] { return 0; });
  const pid_t gone = dead.pid();
  // Once the child has been waited for, its id no longer names a process, not even a zombie.
  dead.wait();
  // A lock file holds the holder's process id in decimal followed by one NUL byte.
  testsupport::write_file(path, std::to_string(gone) + std::string(1, '\0'));
  ::testing::internal::CaptureStdout();
  std::int32_t status = -9;
  records::lock_acquire(name, status);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  // Status 1 marks a lock taken over from a holder that is gone; 0 is the plain case, as in the
  // test above.
  EXPECT_EQ(status, 1);
  std::int32_t result = 0;
  records::lock_release(name, result);
}

// The holder id names a live process that started after the lock file was
// written: the holder died and its id was reused. Before, every waiter hung.
TEST_F(LockWaits, AHolderIdReusedByALaterProcessCountsAsGone) {
  testsupport::Signal done;
  ChildProcess later([&] { return done.wait(30000) ? 0 : 1; });
  testsupport::write_file(path, std::to_string(later.pid()) + std::string(1, '\0'));
  // Dates the lock file 100 seconds back, before the start of the process it names.
  set_mtime(path, services::os::wall_clock_seconds() - 100);
  // The waiter runs in a child so that a wait without end shows up as a timeout after 5 seconds
  // instead of hanging the test.
  ChildProcess waiter([&] {
    std::int32_t status = -9;
    const std::int64_t stamp = records::lock_acquire(name, status);
    return stamp != 0 && status == 1 ? 0 : 1;
  });
  const int s = waiter.wait(5000);
  done.fire();
  EXPECT_EQ(s, 0);
  EXPECT_EQ(later.wait(), 0);
}

TEST_F(LockWaits, AHolderThatStartedBeforeItsLockFileIsNotBroken) {
  testsupport::Signal done;
  ChildProcess holder([&] { return done.wait(30000) ? 0 : 1; });
  ::usleep(20 * 1000);
  testsupport::write_file(path, std::to_string(holder.pid()) + std::string(1, '\0'));
  set_mtime(path, services::os::wall_clock_seconds() + 2);   // written well after its start
  ChildProcess waiter([&] {
    std::int32_t status = -9;
    (void)records::lock_acquire(name, status);
    return status;
  });
  // Four stale limits, 1200 ms, pass without the waiter getting the lock; a broken lock would have
  // ended it with a status long before.
  EXPECT_EQ(waiter.wait(4 * kFast.stale_ms), testsupport::kChildTimedOut);
  done.fire();
  EXPECT_EQ(holder.wait(), 0);
  // The lock file still names its holder, byte for byte.
  EXPECT_EQ(testsupport::read_file(path), std::to_string(holder.pid()) + std::string(1, '\0'));
}

TEST(ProcessStartTime, ReadsTheStartOfALiveProcessAndNothingForNone) {
  std::int64_t started = 0;
  ASSERT_FALSE(services::os::process_start_time(services::os::process_id(), started));
  const std::int64_t now = services::os::wall_clock_seconds();
  // One second of slack allows for rounding in the two clocks.
  EXPECT_LE(started, now + 1);
  EXPECT_GT(started, now - 24 * 3600 * 365);
  // Zero and negative ids name no single process; the call reports an error for them.
  EXPECT_TRUE(services::os::process_start_time(0, started));
  EXPECT_TRUE(services::os::process_start_time(-5, started));
}

}  // namespace
