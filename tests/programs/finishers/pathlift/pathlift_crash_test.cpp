// pathlift's rewrite of the result file against failures of the file system
// and abrupt ends: the run is made in a forked child calling the program's
// entry, with the k-th write, rename or unlink failing (a full disk, an I/O
// error), or with the process ending at once at that call, for every k up to
// the calls of a whole run. After each trial the result file is the old path
// or the new one, whole; an old path goes with the old safety height; and the
// next run, once the host has cleared the failed run's trace, succeeds.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "calclib/partbase.h"
#include "calclib/units.h"
#include "programs/finishers/pathlift/pathlift.h"
#include "programs/zlclose/dropbase.h"
#include "programs/zlclose/facebase.h"
#include "records/journal.h"
#include "records/locks.h"
#include "records/recfile.h"
#include "services/channels.h"
#include "services/environ.h"
#include "services/exits.h"
#include "services/messages.h"
#include "services/platform.h"
#include "services/platform_testing.h"
#include "services/reperes.h"
#include "services/trterror.h"
#include "tests/programs/finishers/pathlift/pathlift_zone.h"
#include "tests/support/multiprocess.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zone_fixture.h"

namespace pathlift {
namespace {

using services::os::testing::default_syscalls;
using services::os::testing::syscalls;

// Exit status of a child ended at the planned call.
constexpr int kEndedAtCall = 77;

// Fail: the k-th call fails; End: the process ends at it; Full: the disk
// is full from the k-th call on (every later write fails).
enum class Mode { Fail, End, Full };

// The plan of the child's faults: the call that fails or ends the process,
// counted over writes (write, pwrite), renames and unlinks of files (not the
// console). The calls made so far are shared with the parent.
struct Plan {
  int target = 0;   // 0: none
  Mode mode = Mode::Fail;
  std::atomic<int>* calls = nullptr;
  std::string console = "/dev/null";   // the child's standard output and error
};
Plan plan;

bool strike(int err) {
  const int n = plan.calls->fetch_add(1) + 1;
  if (plan.mode == Mode::Full && n >= plan.target && err == ENOSPC) {
    errno = err;
    return true;
  }
  if (n != plan.target) return false;
  if (plan.mode == Mode::End) ::_exit(kEndedAtCall);
  errno = err;
  return true;
}

ssize_t faulty_write(int fd, const void* buf, size_t n) {
  if (fd > 2 && strike(ENOSPC)) return -1;
  return default_syscalls().write(fd, buf, n);
}
ssize_t faulty_pwrite(int fd, const void* buf, size_t n, off_t off) {
  if (fd > 2 && strike(ENOSPC)) return -1;
  return default_syscalls().pwrite(fd, buf, n, off);
}
int faulty_rename(const char* from, const char* to) {
  if (strike(EIO)) return -1;
  return default_syscalls().rename(from, to);
}
int faulty_unlink(const char* path) {
  if (strike(EIO)) return -1;
  return default_syscalls().unlink(path);
}

// In a forked child: the host's environment of the zone, the modules as at
// a program's start, then the run and its exit handlers, as main ends.
int run_in_child(const testsupport::ZoneFixture& zf) {
  ::clearenv();
  for (const auto& [name, value] : zf.environment()) services::os::set_env(name, value);
  const int console = ::open(plan.console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(console, 1);
  ::dup2(console, 2);
  services::env::reset_for_tests();
  services::messages::reset_for_tests();
  services::channels::reset_for_tests();
  services::trterror::reset_for_tests();
  services::reperes::reset_for_tests();
  records::recfile::reset_for_tests();
  records::journal::reset_for_tests();
  calclib::partbase::reset_for_tests();
  calclib::units::reset_for_tests();
  zlclose::facebase::reset_for_tests();
  zlclose::dropbase::reset_for_tests();
  program::reset_for_tests();
  // A lock left by a child that ended at once is broken soon.
  records::locks::set_timings_for_tests({5, 20});
  if (plan.target > 0) {
    syscalls().write = faulty_write;
    syscalls().pwrite = faulty_pwrite;
    syscalls().rename = faulty_rename;
    syscalls().unlink = faulty_unlink;
  }
  const int status = run_pathlift();
  services::exit_run_handlers();
  return status;
}

int child_run(const testsupport::ZoneFixture& zf, int target, Mode mode, std::atomic<int>& calls,
              const std::string& console = "/dev/null") {
  calls = 0;
  plan = Plan{target, mode, &calls, console};
  std::fflush(stdout);   // a child that exits would write the parent's buffer again
  testsupport::ChildProcess child([&] { return run_in_child(zf); });
  return child.wait(30000);
}

std::string result_of(const testsupport::ZoneFixture& zf) { return testsupport::read_file(zf.zone("outil1.res")); }

// The zone before a trial: key 41 already holds the safety height 8 (a first
// run without a face base stores what the .zma file gives), the face base is
// in place and the result file holds the host's path.
void prepare(testsupport::ZoneFixture& zf) {
  testing::write_parameters(zf);
  testing::write_safety_height(zf);
  testsupport::write_file(zf.zone("outil1.res"), testing::host_path());
  const testsupport::RunResult r = zf.run(KVL_PROGRAM_PATHLIFT);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_FALSE(testing::key41_heights(zf).empty());
  testing::write_face_base(zf);
}

struct Tally {
  int trials = 0;
  int failures = 0;
  int unreadable_zma = 0;
  int silent = 0;
};

// One trial: the run with its planned fault, the files after it, then the
// next run. False when the planned call was beyond the run's calls.
bool trial(int k, Mode mode, const std::string& want, Tally& tally) {
  testsupport::ZoneFixture zf;
  prepare(zf);
  testsupport::Shared<std::atomic<int>> calls;
  testsupport::TempDir out;
  const int status = child_run(zf, k, mode, *calls, out.file("console"));
  if (calls->load() < k) return false;
  const std::string console = testsupport::read_file(out.file("console"));
  ++tally.trials;
  const std::string mode_name = mode == Mode::Fail ? "failing" : mode == Mode::End ? "ending at" : "disk full from";
  SCOPED_TRACE(mode_name + " call " + std::to_string(k) + ", status " + std::to_string(status));
  bool sound = status != testsupport::kChildTimedOut;
  EXPECT_NE(status, testsupport::kChildTimedOut);

  const std::string got = result_of(zf);
  const bool old_path = got == testing::host_path();
  const bool new_path = got == want;
  EXPECT_TRUE(old_path || new_path) << got;
  sound = sound && (old_path || new_path);
  // A run that leaves the old path never ends as if it had done its work.
  if (old_path && status == 0) ++tally.silent;
  EXPECT_FALSE(old_path && status == 0) << console;
  sound = sound && !(old_path && status == 0);
  if (old_path) {
    // The raised height is never stored without the path it belongs to.
    // (A full disk may leave the .zma file unreadable: the safety-height
    // store itself rewrites it in place.)
    const float zma = testing::zma_height(zf);
    EXPECT_TRUE(zma == 8.0f || (mode == Mode::Full && std::isnan(zma))) << zma;
    sound = sound && (zma == 8.0f || (mode == Mode::Full && std::isnan(zma)));
    if (std::isnan(zma)) ++tally.unreadable_zma;
    for (float v : testing::key41_heights(zf)) {
      EXPECT_FLOAT_EQ(v, 8.0f);
      sound = sound && v == 8.0f;
    }
  }

  // The host clears the trace of a failed run before it starts the next.
  std::filesystem::remove(zf.tmp("erreur.tmp"));
  const int next = child_run(zf, 0, Mode::Fail, *calls);
  EXPECT_EQ(next, 0);
  EXPECT_EQ(result_of(zf), want);
  EXPECT_FLOAT_EQ(testing::zma_height(zf), testing::kZsafe);
  const std::vector<float> heights = testing::key41_heights(zf);
  EXPECT_FALSE(heights.empty());
  bool stored = !heights.empty();
  for (float v : heights) stored = stored && v == testing::kZsafe;
  EXPECT_TRUE(stored);
  sound = sound && next == 0 && result_of(zf) == want && testing::zma_height(zf) == testing::kZsafe && stored;
  if (!sound) ++tally.failures;
  return true;
}

// Every trial of one mode, k = 1, 2, ... up to the calls of a whole run.
void crash_loop(Mode mode) {
  // The new path, from a run with nothing failing.
  std::string want;
  {
    testsupport::ZoneFixture zf;
    prepare(zf);
    testsupport::Shared<std::atomic<int>> calls;
    ASSERT_EQ(child_run(zf, 0, Mode::Fail, *calls), 0);
    want = result_of(zf);
    ASSERT_NE(want, testing::host_path());
  }
  Tally tally;
  int k = 1;
  while (trial(k, mode, want, tally)) ++k;
  EXPECT_GT(tally.trials, 20);
  std::printf("%s: %d trials, %d failures, %d unreadable .zma files, %d old paths with status 0\n",
              mode == Mode::Fail ? "failing call" : mode == Mode::End ? "ending at call" : "disk full from call",
              tally.trials, tally.failures, tally.unreadable_zma, tally.silent);
}

TEST(PathliftCrash, EveryFailingCallLeavesAWholePath) { crash_loop(Mode::Fail); }
TEST(PathliftCrash, EndingAtEveryCallLeavesAWholePath) { crash_loop(Mode::End); }
TEST(PathliftCrash, DiskFullFromEveryCallLeavesAWholePath) { crash_loop(Mode::Full); }

}  // namespace
}  // namespace pathlift
