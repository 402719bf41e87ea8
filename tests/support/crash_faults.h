// The loops that every crash test runs: each write, rename or unlink failing
// in turn, and the process ending at each call that changes the file system
// in turn; and the check, over those loops, that a file a run replaces is
// always its old version or its new one, whole.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "records/locks.h"
#include "tests/support/crash_loop.h"
#include "tests/support/multiprocess.h"
#include "tests/support/temp_dir.h"

namespace testsupport {

inline std::vector<crash::Fault> failures_and_kills() {
  crash::Fault failing;
  failing.calls = crash::kWrites | crash::Rename | crash::Unlink;
  failing.action = crash::Action::Fail;
  failing.error = EIO;
  crash::Fault ending;
  ending.calls = crash::kChanges;
  ending.action = crash::Action::Exit;
  return {failing, ending};
}

/// Figures of the loops over one replaced file.
struct WholeFileFigures {
  int trials = 0;    // runs with a fault
  int unsound = 0;   // runs after which the file was neither version, or that hung
};

/// The loops for one file that a run replaces: every write failing with
/// ENOSPC, every rename and unlink failing with EIO, and the process ending
/// at every call that changes the file system, each k in turn up to the calls
/// of a clean run. After every run the file must hold `before` (as `prepare`
/// lays it) or what a clean run leaves, which comes back in `after`. Every
/// unsound file is a test failure; the figures are recorded as the test's
/// properties "trials" and "unsound". A clean run that leaves the file
/// unchanged is a failure of its own. The body runs in forked children, its
/// console sent to /dev/null.
inline WholeFileFigures file_stays_whole(const std::string& path, const std::string& before,
                                         const std::function<void()>& prepare, const std::function<void()>& body,
                                         std::string& after) {
  auto content = [&] { return file_exists(path) ? read_file(path) : std::string("(none)"); };
  auto quiet_body = [&] {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    body();
    return 0;
  };
  // A struck unlink can leave a lock file of a dead run: the next one breaks
  // it after a short stale limit.
  records::locks::set_timings_for_tests(records::LockTimings{2, 40});
  std::fflush(stdout);   // a child that exits would write the parent's buffer again
  prepare();
  EXPECT_EQ(crash::run_with_fault(crash::Fault{}, quiet_body).status, 0) << "the clean run";
  after = content();
  WholeFileFigures f;
  if (after == before) {
    ADD_FAILURE() << path << ": a clean run left it as it was";
    records::locks::reset_for_tests();
    f.unsound = -1;
    return f;
  }
  crash::Fault full;
  full.calls = crash::kWrites;
  full.error = ENOSPC;
  crash::Fault io;
  io.calls = crash::Rename | crash::Unlink;
  io.error = EIO;
  crash::Fault ending;
  ending.calls = crash::kChanges;
  ending.action = crash::Action::Exit;
  for (const crash::Fault& fault : {full, io, ending}) {
    const crash::LoopResult loop = crash::crash_loop(
        fault,
        [&] {
          prepare();
          std::fflush(stdout);
        },
        quiet_body,
        [&](int k, const crash::Trial& t) {
          crash::Fault at = fault;
          at.k = k;
          const std::string now = content();
          const bool sound = t.status != kChildTimedOut && (now == before || now == after);
          EXPECT_TRUE(sound) << path << ": " << crash::describe(at) << ", status " << t.status << "\n" << now;
          if (!sound) ++f.unsound;
        });
    f.trials += loop.trials;
  }
  prepare();
  EXPECT_EQ(crash::run_with_fault(crash::Fault{}, quiet_body).status, 0) << "the last, clean run";
  EXPECT_EQ(content(), after) << "the last, clean run";
  EXPECT_EQ(f.unsound, 0) << f.trials << " trials";
  EXPECT_GT(f.trials, 10);
  ::testing::Test::RecordProperty("trials", f.trials);
  ::testing::Test::RecordProperty("unsound", f.unsound);
  records::locks::reset_for_tests();
  return f;
}

}  // namespace testsupport
