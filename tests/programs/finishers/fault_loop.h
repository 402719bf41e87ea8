// Crash loops over the file-system calls of one routine run: for each k the
// run goes in a forked child whose k-th write (or pwrite), rename or unlink fails
// (ENOSPC) or ends the process on the spot, and the caller checks the files
// the child left. The loop ends with the first k the run never reaches: that
// child ran clean.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "records/locks.h"
#include "services/platform_testing.h"
#include "tests/support/multiprocess.h"
#include "tests/support/temp_dir.h"

namespace faultloop {

enum class Mode { Fail, Die };

struct Armed {
  int left = -1;   // calls still allowed; -1 when not armed
  Mode mode = Mode::Fail;
  bool fired = false;
};

inline Armed& armed() {
  static Armed a;
  return a;
}

// True when this call is the one that fails; a dying run ends here.
inline bool strike() {
  Armed& a = armed();
  if (a.left < 0 || a.fired) return false;
  if (a.left-- > 0) return false;
  a.fired = true;
  if (a.mode == Mode::Die) ::_exit(137);
  return true;
}

inline ssize_t write_call(int fd, const void* buf, size_t n) {
  if (strike()) {
    errno = ENOSPC;
    return -1;
  }
  return services::os::testing::default_syscalls().write(fd, buf, n);
}
inline ssize_t pwrite_call(int fd, const void* buf, size_t n, off_t off) {
  if (strike()) {
    errno = ENOSPC;
    return -1;
  }
  return services::os::testing::default_syscalls().pwrite(fd, buf, n, off);
}
inline int rename_call(const char* from, const char* to) {
  if (strike()) {
    errno = EIO;
    return -1;
  }
  return services::os::testing::default_syscalls().rename(from, to);
}
inline int unlink_call(const char* path) {
  if (strike()) {
    errno = EIO;
    return -1;
  }
  return services::os::testing::default_syscalls().unlink(path);
}

/// Status of a child whose run returned without reaching its k-th call.
inline constexpr int kRanClean = 100;

struct Figures {
  int trials = 0;     // children run, the clean one included
  int bad = 0;        // children after which `check` failed
};

/// For k = 0, 1, ... and both modes: `prepare` lays the files, a child runs
/// `body` with its k-th call struck, `check` says whether the files it left
/// are sound. Stops after the first clean run (or `limit` calls).
inline Figures run(const std::function<void()>& prepare, const std::function<void()>& body,
                   const std::function<bool(int k, Mode mode)>& check, int limit = 5000) {
  Figures f;
  // A struck unlink can leave a lock file of a dead run: the next one breaks
  // it after a short stale limit.
  records::locks::set_timings_for_tests(records::LockTimings{2, 40});
  for (int k = 0; k < limit; ++k) {
    bool clean = false;
    for (const Mode mode : {Mode::Fail, Mode::Die}) {
      prepare();
      testsupport::ChildProcess child([&] {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        armed() = Armed{k, mode, false};
        auto& calls = services::os::testing::syscalls();
        calls.write = write_call;
        calls.pwrite = pwrite_call;
        calls.rename = rename_call;
        calls.unlink = unlink_call;
        body();
        return armed().fired ? 0 : kRanClean;
      });
      const int status = child.wait();
      ++f.trials;
      if (!check(k, mode)) ++f.bad;
      if (status == kRanClean) clean = true;
    }
    if (clean) break;
  }
  records::locks::reset_for_tests();
  return f;
}

/// The loop for one file that a run replaces: after every struck run the
/// file must hold `before` (as `prepare` lays it) or what a clean run leaves,
/// which comes back in `after`. Every unsound file is a test failure; the
/// figures are recorded as the test's properties "trials" and "unsound". A
/// clean run that leaves the file unchanged is a failure of its own.
inline Figures file_stays_whole(const std::string& path, const std::string& before,
                                const std::function<void()>& prepare, const std::function<void()>& body,
                                std::string& after) {
  auto content = [&] { return testsupport::file_exists(path) ? testsupport::read_file(path) : "(none)"; };
  prepare();
  {
    testsupport::ChildProcess clean([&] {
      body();
      return 0;
    });
    EXPECT_EQ(clean.wait(), 0);
  }
  after = content();
  if (after == before) {
    ADD_FAILURE() << path << ": a clean run left it as it was";
    return Figures{0, -1};
  }
  Figures f = run(prepare, body, [&](int k, Mode mode) {
    const std::string now = content();
    const bool sound = now == before || now == after;
    EXPECT_TRUE(sound) << path << ": call " << k << (mode == Mode::Die ? " killed" : " failed");
    return sound;
  });
  EXPECT_EQ(content(), after) << "the last, clean run";
  EXPECT_EQ(f.bad, 0) << f.trials << " trials";
  EXPECT_GT(f.trials, 10);
  ::testing::Test::RecordProperty("trials", f.trials);
  ::testing::Test::RecordProperty("unsound", f.bad);
  return f;
}

}  // namespace faultloop
