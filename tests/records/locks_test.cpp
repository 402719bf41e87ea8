// Lock files: the file's contents, taking, breaking, releasing and checking a
// lock, the waits and their callbacks, and the guarantees between processes.
#include "records/locks.h"

#include "services/platform.h"
#include "services/platform_testing.h"
#include "tests/support/multiprocess.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>
#include <vector>

namespace os = services::os;
using records::LockTimings;
using testsupport::ChildProcess;
using testsupport::TempDir;

namespace {

// The tests really wait these times out, so small values keep them short. The lower bounds on
// waiting below are computed from stale_ms and follow it when it changes.
constexpr LockTimings kFast{5, 300};   // poll 5 ms, stale after 300 ms

// The zero byte is added by the count constructor because a literal "\0" would be read as an empty
// C string and add nothing.
std::string pid_text(long pid) { return std::to_string(pid) + std::string(1, '\0'); }
std::string own_text() { return pid_text(::getpid()); }

// The id of a process that has ended and been reaped.
pid_t dead_pid() {
  // The id is read before the wait. The tests count on the system not giving it to a new process
  // while they use it.
  ChildProcess c([] { return 0; });
  const pid_t pid = c.pid();
  c.wait();
  return pid;
}

// Whole seconds only, so two files made within one second look the same here; inode_of tells them
// apart. A missing file gives -1.
std::int64_t mtime_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_mtime);
}

ino_t inode_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_ino;
}

// Sets access and modification time together. A failed assertion here leaves only this helper, and
// the calling test goes on.
void set_mtime(const std::string& path, std::int64_t t) {
  utimbuf times{static_cast<time_t>(t), static_cast<time_t>(t)};
  ASSERT_EQ(::utime(path.c_str(), &times), 0);
}

std::int64_t now_ms() { return os::monotonic_milliseconds(); }

class LockFiles : public ::testing::Test {
 protected:
  // The reset comes first because it puts the default timings back and would undo the fast ones.
  void SetUp() override {
    records::locks::reset_for_tests();
    records::locks::set_timings_for_tests(kFast);
  }
  void TearDown() override { records::locks::reset_for_tests(); }

  // Declared before name and path, since members are built in declaration order and both
  // initializers call it.
  TempDir dir;
  // The lock in the system's form and its native path.
  const std::string name = dir.sys("zone.lck");
  // The lock functions are given name; the direct system calls and the file helpers use path for
  // the same file.
  const std::string path = dir.file("zone.lck");
};

// ---- settings -----------------------------------------------------------------

TEST_F(LockFiles, DefaultTimingsArePollEvery200msStaleAfter10s) {
  records::locks::reset_for_tests();
  EXPECT_EQ(records::lock_timings().poll_ms, 200);
  EXPECT_EQ(records::lock_timings().stale_ms, 10000);
}

// ---- lock_try -------------------------------------------------------------------

TEST_F(LockFiles, TryCreatesTheFileWithTheProcessIdAndOneZeroByte) {
  // The results used throughout: 0 for a lock newly created, 1 for one that already holds our id,
  // -1 for one that does not, and -2 when no lock file could be made.
  EXPECT_EQ(records::lock_try(name), 0);
  EXPECT_EQ(testsupport::read_file(path), own_text());
  EXPECT_EQ(records::lock_try(name), 1);   // the same process takes it again
  EXPECT_EQ(testsupport::read_file(path), own_text());
  // The child has a process id of its own, so the same file is another process's lock to it.
  ChildProcess child([&] { return records::lock_try(name) == -1 ? 0 : 1; });
  EXPECT_EQ(child.wait(), 0);
}

TEST_F(LockFiles, TryReadsWhatAnExistingFileHolds) {
  // The id is read as a number: leading blanks are skipped and the final zero byte is optional.
  // The whole number must match, so with process id 1234 a file holding 12347 is not ours,
  // although it begins with the same digits.
  struct Case {
    const char* what;
    std::string content;
    std::int32_t result;
  };
  const std::string own = std::to_string(::getpid());
  const std::vector<Case> cases = {
      {"own id and zero byte", own + std::string(1, '\0'), 1},
      {"own id without zero byte", own, 1},
      {"own id after blanks", "  " + own + std::string(1, '\0'), 1},
      {"own id with more digits", own + "7" + std::string(1, '\0'), -1},
      {"empty file", "", -1},
      {"another id", pid_text(dead_pid()), -1},
      {"not a number", std::string("abc\0", 4), -1},
      {"a number too large", "99999999999999999999", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::write_file(path, c.content);
    EXPECT_EQ(records::lock_try(name), c.result);
    EXPECT_EQ(testsupport::read_file(path), c.content);   // never rewritten
  }
}

TEST_F(LockFiles, TryGivesMinus2WhenTheFileCannotBeCreated) {
  // A plain file where the second case needs a directory, so that nothing can be created below it.
  testsupport::write_file(dir.file("plain"), "x");
  const std::string too_long = dir.sys(std::string(300, 'a'));
  struct Case {
    const char* what;
    std::string name;
  };
  const Case cases[] = {
      {"missing directory", dir.sys("missing\\zone.lck")},
      {"a file as directory", dir.sys("plain\\zone.lck")},
      {"name over 256 characters", too_long},
      {"empty name", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(records::lock_try(c.name), -2);
  }
  EXPECT_FALSE(os::exists(too_long));
}

// Takes the place of the write call and fails as on a full disk, after the lock file has already
// been created.
ssize_t failing_write(int, const void*, size_t) {
  errno = ENOSPC;
  return -1;
}

TEST_F(LockFiles, TryThatCannotWriteTheIdLeavesNoFile) {
  os::testing::syscalls().write = failing_write;
  const std::int32_t r = records::lock_try(name);
  // The table of system calls belongs to the whole process, so the default goes back at once,
  // before the results are checked.
  os::testing::syscalls().write = os::testing::default_syscalls().write;
  EXPECT_EQ(r, -2);
  EXPECT_FALSE(testsupport::file_exists(path));   // else it would look like a dead holder's lock
}

// ---- lock_verify_owner ------------------------------------------------------------

TEST_F(LockFiles, VerifyOwnerGivesTheModificationTimeOnlyForTheHolder) {
  ASSERT_EQ(records::lock_try(name), 0);
  // A fixed time far in the past cannot be mistaken for the current time, so the expected result
  // proves that the value was read from the file.
  set_mtime(path, 1000000000);
  EXPECT_EQ(records::lock_verify_owner(name, ::getpid()), 1000000000);
  EXPECT_EQ(records::lock_verify_owner(name, ::getpid() + 1), 0);
  testsupport::write_file(path, "");
  EXPECT_EQ(records::lock_verify_owner(name, ::getpid()), 0);
  EXPECT_EQ(records::lock_verify_owner(dir.sys("missing.lck"), ::getpid()), 0);
}

// ---- lock_acquire -----------------------------------------------------------------

TEST_F(LockFiles, AcquireOfAFreeLockReturnsItsStamp) {
  // No call here is expected to give -9, so a status that was never set shows up as a failure.
  std::int32_t status = -9;
  const std::int64_t stamp = records::lock_acquire(name, status);
  EXPECT_EQ(status, 0);
  // The stamp is the file's modification time in seconds. The caller keeps it for lock_check, and
  // 0 is kept for a failed acquire.
  EXPECT_EQ(stamp, mtime_of(path));
  EXPECT_NE(stamp, 0);
  EXPECT_EQ(testsupport::read_file(path), own_text());
}

TEST_F(LockFiles, AcquireInAMissingDirectoryFailsAtOnceWithStamp0) {
  // With the default timings a wait for staleness would last 10 s, so finishing within 500 ms
  // shows that the failure is not treated as a lock to wait for.
  records::locks::reset_for_tests();   // the real 200 ms and 10 s
  std::int32_t status = -9;
  const std::int64_t t0 = now_ms();
  EXPECT_EQ(records::lock_acquire(dir.sys("missing\\zone.lck"), status), 0);
  EXPECT_EQ(status, 2);
  EXPECT_LT(now_ms() - t0, 500);
}

TEST_F(LockFiles, AcquireBreaksAStaleLockOfNoLiveProcess) {
  struct Case {
    const char* what;
    std::string content;
  };
  const std::vector<Case> cases = {
      {"dead holder", pid_text(dead_pid())},
      {"empty file", ""},
      {"not a number", "garbage"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::write_file(path, c.content);
    std::int32_t status = -9;
    const std::int64_t t0 = now_ms();
    const std::int64_t stamp = records::lock_acquire(name, status);
    const std::int64_t waited = now_ms() - t0;
    EXPECT_EQ(status, 1);
    // The lower bound is strict, as a lock may not be broken before the stale limit. The upper one
    // leaves 2 s for a slow machine.
    EXPECT_GE(waited, kFast.stale_ms);
    EXPECT_LT(waited, kFast.stale_ms + 2000);
    EXPECT_EQ(stamp, mtime_of(path));
    EXPECT_EQ(testsupport::read_file(path), own_text());
    std::int32_t result = 0;
    // Removes the lock just taken and also proves that a lock gained by breaking is released like
    // any other.
    records::lock_release(name, result);
    EXPECT_EQ(result, 1);
  }
}

TEST_F(LockFiles, AWaiterThatSeesTheFileRecreatedRestartsItsCount) {
  const std::string dead = pid_text(dead_pid());
  testsupport::write_file(path, dead);
  // The replacement holds the same text and may have the same modification second, so neither
  // reveals it. The rename swaps the file in one step: a gap between removal and creation would
  // let the waiter take a free lock with status 0.
  ChildProcess replacer([&] {
    ::usleep(200 * 1000);
    // A new file, in the same second perhaps, put in place at once.
    testsupport::write_file(dir.file("zone.new"), dead);
    return ::rename(dir.file("zone.new").c_str(), path.c_str()) == 0 ? 0 : 1;
  });
  std::int32_t status = -9;
  const std::int64_t t0 = now_ms();
  records::lock_acquire(name, status);
  const std::int64_t waited = now_ms() - t0;
  EXPECT_EQ(replacer.wait(), 0);
  EXPECT_EQ(status, 1);
  // The swap comes about 200 ms in, before the 300 ms limit, and the count starts again: 200 + 300
  // = 500 ms. A count that went on would end after about 300.
  EXPECT_GE(waited, 200 + kFast.stale_ms);
}

TEST_F(LockFiles, AStaleLockThatCannotBeRemovedFailsWithStatus2) {
  // A directory at the lock's path blocks both the creation and the removal, so the acquire gives
  // up once the stale limit has passed.
  ASSERT_EQ(::mkdir(path.c_str(), 0777), 0);   // only plain files are ever removed
  std::int32_t status = -9;
  EXPECT_EQ(records::lock_acquire(name, status), 0);
  EXPECT_EQ(status, 2);
  EXPECT_TRUE(os::is_directory(name));
}

// Keeps the argument of each call in order, so that a test can check both how often the callback
// ran and what it was told.
struct CallbackLog {
  std::vector<std::int32_t> seconds;
  std::string name;
  int stop_at = 0;   // stop at this call (0: never)
};

std::int32_t log_callback(void* user, const char* name, std::int32_t seconds) {
  auto* log = static_cast<CallbackLog*>(user);
  log->seconds.push_back(seconds);
  log->name = name;
  // The current call is already in the list, so stop_at 2 answers 1 on the second call. A nonzero
  // answer ends the wait; the closing call after it is the third and gets 0 again.
  return log->stop_at != 0 && static_cast<int>(log->seconds.size()) == log->stop_at ? 1 : 0;
}

TEST_F(LockFiles, WaitCallbackIsCalledOncePerSecondAndCanStopTheWait) {
  // A live holder: the waiter never breaks it, whatever the time.
  testsupport::Signal ready;
  // The holder never releases the lock: it sleeps until the kill at the end of the test.
  ChildProcess holder([&] {
    std::int32_t st = 0;
    records::lock_acquire(name, st);
    ready.fire();
    ::pause();
    return 0;
  });
  // Without this wait the parent could reach the lock first and would have nothing to wait for.
  ASSERT_TRUE(ready.wait());
  const std::string before = testsupport::read_file(path);
  CallbackLog log;
  log.stop_at = 2;
  records::lock_set_wait_callback(log_callback, &log);
  std::int32_t status = -9;
  const std::int64_t t0 = now_ms();
  EXPECT_EQ(records::lock_acquire(name, status), 0);
  const std::int64_t waited = now_ms() - t0;
  EXPECT_EQ(status, 3);
  ASSERT_EQ(log.seconds.size(), 3u);   // two calls in the wait, one at its end
  EXPECT_GE(log.seconds[1], 1);        // seconds seen unchanged, as last measured
  // The closing call carries the final status negated, here status 3 for a stopped wait. This sets
  // it apart from the counts of seconds, which are not negative.
  EXPECT_EQ(log.seconds[2], -3);
  EXPECT_EQ(log.name, name);
  EXPECT_GE(waited, 1000);             // the first poll only notes the second
  EXPECT_LT(waited, 3500);
  // A stopped waiter must leave the holder's file as it found it.
  EXPECT_EQ(testsupport::read_file(path), before);
  holder.kill();
}

TEST_F(LockFiles, WaitCallbackHearsTheFinalStatusOfAnImmediateTake) {
  CallbackLog log;
  records::lock_set_wait_callback(log_callback, &log);
  std::int32_t status = -9;
  records::lock_acquire(name, status);
  EXPECT_EQ(status, 0);
  // Even without a wait the closing call is made once; status 0 negated is still 0.
  EXPECT_EQ(log.seconds, std::vector<std::int32_t>{0});
  // With the callback taken out, a failing acquire reports nothing, so the log keeps its single
  // entry.
  records::lock_set_wait_callback(nullptr, nullptr);
  records::lock_acquire(dir.sys("missing\\a.lck"), status);
  EXPECT_EQ(log.seconds.size(), 1u);
}

TEST_F(LockFiles, VerbosePrintsTheDiagnosticsOnStandardOutput) {
  const std::string dead = pid_text(dead_pid());
  testsupport::write_file(path, dead);
  // Fixed times make the printed text predictable. The changer moves the time by 7 s after about
  // 100 ms, well before the stale limit, so the waiter sees one change and only then a time-out.
  set_mtime(path, 1000000000);
  ChildProcess changer([&] {
    ::usleep(100 * 1000);
    set_mtime(path, 1000000007);
    return 0;
  });
  records::lock_set_verbose(1);
  ::testing::internal::CaptureStdout();
  std::int32_t status = -9;
  records::lock_acquire(name, status);
  // The lock now holds our own id, so asking for process 1 prints the mismatch. The same question
  // after the release finds no file and prints the other error.
  EXPECT_EQ(records::lock_verify_owner(name, 1), 0);
  std::int32_t dummy = 0;
  records::lock_release(name, dummy);
  EXPECT_EQ(records::lock_verify_owner(name, 1), 0);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(changer.wait(), 0);
  EXPECT_EQ(status, 1);
  // The messages appear in the order of the calls: the change and the time-out from the acquire,
  // then one line from each of the two owner checks. The release prints nothing.
  EXPECT_EQ(out, "[Lock " + name + "] 1000000000 -> 1000000007\n" +
                     "TIME OUT [Lock " + name + "] (1000000007 , 1000000007)\n" +
                     "\nverif error : startpid = 1 , lockpid = " + std::to_string(::getpid()) + "\n\n" +
                     "\nstat error : nomfic = " + name + "\n\n");
}

TEST_F(LockFiles, NothingIsPrintedWithoutTheVerboseFlag) {
  // The stale empty file and the missing one both take paths that print when the verbose flag is
  // set.
  testsupport::write_file(path, "");
  ::testing::internal::CaptureStdout();
  std::int32_t status = -9;
  records::lock_acquire(name, status);
  EXPECT_EQ(records::lock_verify_owner(dir.sys("missing"), 1), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(status, 1);
}

// ---- lock_release -----------------------------------------------------------------

TEST_F(LockFiles, ReleaseRemovesOnlyOurOwnLock) {
  struct Case {
    const char* what;
    bool make;
    std::string content;
    std::int32_t result;
  };
  // The parent's id stands for a process that is certainly not this one. An empty file is refused
  // as well: a lock that names nobody is not ours to remove.
  const std::vector<Case> cases = {
      {"our lock", true, own_text(), 1},
      {"missing file", false, "", 2},
      {"another process's lock", true, pid_text(::getppid()), 2},
      {"a lock without id", true, "", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(path.c_str());
    if (c.make) testsupport::write_file(path, c.content);
    std::int32_t result = 0;
    records::lock_release(name, result);
    EXPECT_EQ(result, c.result);
    // The file may remain only where one was made and the release refused it. In the missing-file
    // case nothing may appear.
    EXPECT_EQ(testsupport::file_exists(path), c.make && c.result == 2);
  }
}

// A missing directory means the lock is gone: nothing falls back to a file of
// the same name in the current directory.
TEST_F(LockFiles, ReleaseAndCheckNeverFallBackToTheCurrentDirectory) {
  // The current directory belongs to the whole process, so it is saved here and restored before
  // the results are compared.
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  std::int32_t status = -9;
  // The temporary directory is now the current one, so this bare name is the file at path. It is
  // the one a fallback from the "gone" directory would wrongly find.
  const std::int64_t stamp = records::lock_acquire("zone.lck", status);
  ASSERT_EQ(status, 0);
  std::int32_t result = 0;
  records::lock_release(dir.sys("gone\\zone.lck"), result);
  const std::int32_t check = records::lock_check(dir.sys("gone\\zone.lck"), stamp);
  ASSERT_EQ(::chdir(cwd), 0);
  EXPECT_EQ(result, 2);
  EXPECT_EQ(check, 0);
  EXPECT_TRUE(testsupport::file_exists(path));
}

// ---- lock_check -------------------------------------------------------------------

TEST_F(LockFiles, CheckConfirmsOnlyTheFileMadeAtTheStamp) {
  std::int32_t status = -9;
  const std::int64_t stamp = records::lock_acquire(name, status);
  ASSERT_EQ(status, 0);
  // A failed acquire returns stamp 0, and that must never be confirmed, even while a lock with our
  // id exists.
  EXPECT_EQ(records::lock_check(name, 0), 0);
  EXPECT_EQ(records::lock_check(name, stamp), 1);
  // The file still holds our id, so only the time decides: 5 s after the stamp is within the
  // margin, 6 s is not.
  set_mtime(path, stamp + 5);
  EXPECT_EQ(records::lock_check(name, stamp), 1);
  set_mtime(path, stamp + 6);   // re-made at least 6 s later: no longer ours
  EXPECT_EQ(records::lock_check(name, stamp), 0);
  // Re-made by another process within the margin: its id tells.
  testsupport::write_file(path, pid_text(::getppid()));
  // With the time set back to the stamp exactly, the foreign id alone must make the check fail.
  set_mtime(path, stamp);
  EXPECT_EQ(records::lock_check(name, stamp), 0);
  ::unlink(path.c_str());
  EXPECT_EQ(records::lock_check(name, stamp), 0);
}

// ---- file_wait_gone ---------------------------------------------------------------

TEST_F(LockFiles, FileWaitGoneStatuses) {
  std::int32_t status = -9;
  // Status 0 means that the file is gone without our doing, which includes a file that was never
  // there.
  records::file_wait_gone(dir.sys("missing"), status, 10);
  EXPECT_EQ(status, 0);

  testsupport::write_file(path, "x");
  records::file_wait_gone(name, status, 0);   // time-out 0 removes at once
  EXPECT_EQ(status, 1);
  EXPECT_FALSE(testsupport::file_exists(path));

  testsupport::write_file(path, "x");
  std::int64_t t0 = now_ms();
  records::file_wait_gone(name, status, -1);   // negative: the stale limit
  EXPECT_EQ(status, 1);
  EXPECT_GE(now_ms() - t0, kFast.stale_ms);
  EXPECT_FALSE(testsupport::file_exists(path));

  // As with locks, a directory is not removed, and the failed removal gives status 2.
  ASSERT_EQ(::mkdir(path.c_str(), 0777), 0);
  records::file_wait_gone(name, status, 0);
  EXPECT_EQ(status, 2);
  ::rmdir(path.c_str());

  testsupport::write_file(path, "x");
  // The file disappears after about 150 ms, well within the time-out of 10, so the status is 0 and
  // not the 1 of a file removed by the waiter.
  ChildProcess remover([&] {
    ::usleep(150 * 1000);
    return ::unlink(path.c_str()) == 0 ? 0 : 1;
  });
  t0 = now_ms();
  records::file_wait_gone(name, status, 10);
  EXPECT_EQ(status, 0);
  EXPECT_LT(now_ms() - t0, 2000);
  EXPECT_EQ(remover.wait(), 0);
}

TEST_F(LockFiles, FileWaitCallbackCanStopTheWait) {
  testsupport::write_file(path, "x");
  CallbackLog log;
  // The first call stops the wait and the second is the closing one with -3. A stopped wait must
  // not remove the file.
  log.stop_at = 1;
  records::file_wait_set_callback(log_callback, &log);
  std::int32_t status = -9;
  records::file_wait_gone(name, status, 60);
  EXPECT_EQ(status, 3);
  ASSERT_EQ(log.seconds.size(), 2u);
  EXPECT_EQ(log.seconds[1], -3);
  EXPECT_TRUE(testsupport::file_exists(path));
}

// ---- between processes ----------------------------------------------------------------

// Every child increments a counter kept in a file, under the lock: no increment
// may be lost, and no two children are ever inside at once.
TEST_F(LockFiles, ConcurrentHoldersLoseNoIncrement) {
  constexpr int kChildren = 4;
  constexpr int kRounds = 200;
  // Polling every millisecond makes the lock change hands often, and the long stale limit keeps
  // breaking out of this test.
  records::locks::set_timings_for_tests({1, 10000});
  const std::string counter = dir.file("counter");
  testsupport::write_file(counter, "0");
  // The children are separate processes, so the record of who is inside must lie in memory they
  // share; an ordinary local would be copied into each.
  testsupport::Shared<testsupport::Exclusion> excl;
  const auto statuses = testsupport::run_together(kChildren, [&](int) {
    for (int i = 0; i < kRounds; ++i) {
      std::int32_t status = -9;
      const std::int64_t stamp = records::lock_acquire(name, status);
      // Each failing step returns its own number, 1 for the acquire, 2 for the check and 3 for the
      // release, so the list of statuses shows what went wrong.
      if (status != 0 || stamp == 0) return 1;
      // Entered after the acquire and left before the release. In any other order the next holder
      // could enter while this one still counts as inside, and a correct lock would show a
      // violation.
      excl->enter();
      if (records::lock_check(name, stamp) != 1) return 2;
      // Reading and writing back are two steps, so a second holder between them would overwrite an
      // increment. If none is lost, the file ends at 4 x 200 = 800.
      const int n = std::stoi(testsupport::read_file(counter));
      testsupport::write_file(counter, std::to_string(n + 1));
      excl->leave();
      std::int32_t result = 0;
      records::lock_release(name, result);
      if (result != 1) return 3;
    }
    return 0;
  });
  EXPECT_EQ(statuses, std::vector<int>(kChildren, 0));
  EXPECT_EQ(excl->violations.load(), 0);
  EXPECT_EQ(testsupport::read_file(counter), std::to_string(kChildren * kRounds));
  EXPECT_FALSE(testsupport::file_exists(path));
}

TEST_F(LockFiles, AHolderKilledWhileHoldingIsBrokenAndTheWaiterProceeds) {
  testsupport::Signal ready;
  ChildProcess holder([&] {
    std::int32_t st = 0;
    records::lock_acquire(name, st);
    ready.fire();
    ::pause();
    return 0;
  });
  ASSERT_TRUE(ready.wait());
  // SIGKILL leaves the holder no chance to release, so its file stays behind. Getting the exit
  // status also shows that the child has ended before the parent tries the lock.
  ASSERT_EQ(holder.kill(), 128 + SIGKILL);
  std::int32_t status = -9;
  const std::int64_t t0 = now_ms();
  const std::int64_t stamp = records::lock_acquire(name, status);
  const std::int64_t waited = now_ms() - t0;
  EXPECT_EQ(status, 1);
  EXPECT_NE(stamp, 0);
  EXPECT_LT(waited, kFast.stale_ms + 2000);
  EXPECT_EQ(testsupport::read_file(path), own_text());
}

TEST_F(LockFiles, ALiveHolderIsNeverBroken) {
  // Four times the stale limit, 1200 ms, so the waiter passes the point where it would break a
  // dead holder's lock several times over.
  constexpr int kHoldMs = 4 * kFast.stale_ms;
  testsupport::Signal ready;
  ChildProcess holder([&] {
    std::int32_t st = 0;
    const std::int64_t stamp = records::lock_acquire(name, st);
    if (st != 0) return 1;
    ready.fire();
    ::usleep(kHoldMs * 1000);
    if (records::lock_check(name, stamp) != 1) return 2;   // still ours after the stale limit
    std::int32_t result = 0;
    records::lock_release(name, result);
    return result == 1 ? 0 : 3;
  });
  ASSERT_TRUE(ready.wait());
  const std::int64_t t0 = now_ms();
  std::int32_t status = -9;
  records::lock_acquire(name, status);
  const std::int64_t waited = now_ms() - t0;
  EXPECT_EQ(holder.wait(), 0);
  EXPECT_EQ(status, 0);   // taken after the release, nothing broken
  // The clock starts a little after the holder began its sleep, so up to 100 ms of the 1200 may
  // already be gone.
  EXPECT_GE(waited, kHoldMs - 100);
}

// Several waiters find the same stale lock at once: exactly one breaks it and
// no two ever hold the lock together.
TEST_F(LockFiles, WaitersRacingToBreakOneStaleLockNeverHoldItTogether) {
  constexpr int kWaiters = 6;
  constexpr int kRounds = 12;
  // A stale limit of 100 ms keeps the twelve rounds short, and the 1 ms poll brings the waiters to
  // the limit almost together.
  records::locks::set_timings_for_tests({1, 100});
  const std::string dead = pid_text(dead_pid());
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    // The last release of the round before has removed the file, so every round begins with a
    // fresh dead lock.
    testsupport::write_file(path, dead);
    testsupport::Shared<testsupport::Exclusion> excl;
    const auto statuses = testsupport::run_together(kWaiters, [&](int) {
      std::int32_t status = -9;
      const std::int64_t stamp = records::lock_acquire(name, status);
      // The codes 10 and 11 lie outside the lock statuses 0 to 3, so a failed step cannot be taken
      // for a result of the acquire.
      if (stamp == 0) return 10;
      excl->enter();
      ::usleep(2000);
      // Asked while still inside: a late breaker that removed this lock during the pause would
      // make the check fail.
      const bool ours = records::lock_check(name, stamp) == 1;
      excl->leave();
      std::int32_t result = 0;
      records::lock_release(name, result);
      if (!ours || result != 1) return 11;
      return status;
    });
    EXPECT_EQ(excl->violations.load(), 0);
    int broke = 0;
    for (int s : statuses) {
      EXPECT_TRUE(s == 0 || s == 1) << s;
      // Adds 1 for the status of a broken lock. The other five waiters take the lock after a
      // release and report 0.
      broke += s == 1;
    }
    EXPECT_EQ(broke, 1);
  }
}

// A holder that waits and a lock re-made by another process: the old holder's
// release leaves the new holder's lock alone.
TEST_F(LockFiles, AFormerHolderCannotReleaseTheNewHoldersLock) {
  std::int32_t status = -9;
  const std::int64_t stamp = records::lock_acquire(name, status);
  ASSERT_EQ(status, 0);
  ::unlink(path.c_str());   // lost, as if broken by another program
  testsupport::Signal taken, done;
  ChildProcess other([&] {
    std::int32_t st = 0;
    records::lock_acquire(name, st);
    taken.fire();
    // Keeps the new holder alive with its lock untouched until the parent has finished its checks.
    done.wait();
    return st;
  });
  ASSERT_TRUE(taken.wait());
  const ino_t theirs = inode_of(path);
  // The new file may carry the same second as the old stamp; the other process's id still makes
  // the check fail.
  EXPECT_EQ(records::lock_check(name, stamp), 0);
  std::int32_t result = 0;
  records::lock_release(name, result);
  EXPECT_EQ(result, 2);
  // The same inode shows that the file was left in place, not removed and made again.
  EXPECT_EQ(inode_of(path), theirs);
  done.fire();
  EXPECT_EQ(other.wait(), 0);
}

}  // namespace

namespace {

// Delays at the steps of a break, in this process (set in a child before it acquires).
int g_delay_opened_ms = 0;
int g_delay_checked_ms = 0;

// Runs inside the process that is breaking the lock. Any step other than Opened uses the second
// delay, and a delay of 0 does not sleep.
void delaying_hook(records::locks::BreakStep step) {
  const int ms = step == records::locks::BreakStep::Opened ? g_delay_opened_ms : g_delay_checked_ms;
  if (ms > 0) ::usleep(static_cast<useconds_t>(ms) * 1000);
}

// Two waiters break the same stale lock with one of them held up inside the
// break: at the advisory lock (the other is then already removing) or after it
// opened the stale file (the other has then broken it and holds a new lock).
TEST_F(LockFiles, ABreakerHeldUpInsideItsBreakNeverRemovesALiveLock) {
  struct Delays {
    int opened_ms, checked_ms;
  };
  struct Case {
    const char* what;
    Delays first, second;
  };
  // In the second case the first child pauses 100 ms after its check, then breaks the lock and
  // holds the new one for 500 ms. The other has had the stale file open for 300 ms, so it resumes
  // while the new lock is live and must leave it alone.
  const Case cases[] = {
      {"second waits before removing, first comes to the advisory lock", {50, 0}, {0, 300}},
      {"second waits with the stale file open, first breaks it meanwhile", {0, 100}, {300, 0}},
  };
  records::locks::set_timings_for_tests({1, 100});
  // Set in the parent before the children start, so both inherit it; each then sets its own
  // delays.
  records::locks::set_break_hook_for_tests(delaying_hook);
  const std::string dead = pid_text(dead_pid());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::write_file(path, dead);
    testsupport::Shared<testsupport::Exclusion> excl;
    const auto statuses = testsupport::run_together(2, [&](int index) {
      // Chosen by the child's index, so the two children are held up at different steps.
      const Delays d = index == 0 ? c.first : c.second;
      g_delay_opened_ms = d.opened_ms;
      g_delay_checked_ms = d.checked_ms;
      std::int32_t status = -9;
      const std::int64_t stamp = records::lock_acquire(name, status);
      if (stamp == 0) return 10;
      excl->enter();
      ::usleep(500 * 1000);
      excl->leave();
      std::int32_t result = 0;
      records::lock_release(name, result);
      return result == 1 ? status : 11;
    });
    EXPECT_EQ(excl->violations.load(), 0);
    // Either child may be the one that breaks the lock, so the order is dropped. One 1 and one 0
    // mean a single break and a normal take after the release.
    std::vector<int> sorted = statuses;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<int>{0, 1}));
  }
}

}  // namespace
