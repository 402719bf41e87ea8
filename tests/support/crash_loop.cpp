/*
 * Runs a test body in a forked child whose system-call table has been replaced by wrappers that
 * can make a chosen call go wrong. Each wrapper asks one shared decision function first, then
 * either fails with the fault's errno or passes the call to the default table. The counts live in
 * memory shared across the fork, so the parent can read them even after the child ended abruptly.
 * The loop uses a fault-free run's count as the upper bound for the position it strikes.
 */
#include "tests/support/crash_loop.h"

#include "services/platform_testing.h"
#include "tests/support/multiprocess.h"

#include <atomic>
#include <unistd.h>

namespace testsupport::crash {

namespace {

namespace sys = services::os::testing;

// Counters the parent reads after the child ends.
struct Counters {
  std::atomic<int> counted{0};
  std::atomic<int> hit{0};
};

// The fault of this process (set in the child only) and where it counts.
Fault g_fault;
// Null until install() runs in the child; while it is null, strike() neither counts nor fails a
// call.
Counters* g_counters = nullptr;

// Counts a call of the kind; true when it must fail. Ends the process when
// the fault says so.
bool strike(Call kind) {
  if ((g_fault.calls & kind) == 0 || g_counters == nullptr) return false;
  // fetch_add returns the old count, so adding 1 numbers the calls from 1, as Fault::k does. With
  // k = 3, calls 1 and 2 pass and call 3 is struck; call 4 passes unless the fault is sticky.
  const int n = g_counters->counted.fetch_add(1) + 1;
  if (g_fault.k <= 0 || n < g_fault.k) return false;
  if (n > g_fault.k && !g_fault.sticky) return false;
  // Recorded before _exit, since nothing after that runs in this process.
  g_counters->hit.store(1);
  if (g_fault.action == Action::Exit) ::_exit(kAbruptExit);
  return true;
}

template <typename R>
R fail() {
  errno = g_fault.error;
  return static_cast<R>(-1);
}

// Wrappers must forward here and not through sys::syscalls(), whose entries install() points back
// at them: that would recurse.
const sys::Syscalls& real() { return sys::default_syscalls(); }

int f_open(const char* path, int flags, mode_t mode) {
  return strike(Open) ? fail<int>() : real().open(path, flags, mode);
}
ssize_t f_read(int fd, void* buf, size_t n) {
  return strike(Read) ? fail<ssize_t>() : real().read(fd, buf, n);
}
ssize_t f_write(int fd, const void* buf, size_t n) {
  return strike(Write) ? fail<ssize_t>() : real().write(fd, buf, n);
}
ssize_t f_pread(int fd, void* buf, size_t n, off_t off) {
  return strike(Pread) ? fail<ssize_t>() : real().pread(fd, buf, n, off);
}
ssize_t f_pwrite(int fd, const void* buf, size_t n, off_t off) {
  return strike(Pwrite) ? fail<ssize_t>() : real().pwrite(fd, buf, n, off);
}
int f_close(int fd) {
  // A failing close still releases the descriptor, as on Linux.
  if (strike(Close)) {
    real().close(fd);
    return fail<int>();
  }
  return real().close(fd);
}
int f_rename(const char* from, const char* to) {
  return strike(Rename) ? fail<int>() : real().rename(from, to);
}
int f_unlink(const char* path) { return strike(Unlink) ? fail<int>() : real().unlink(path); }
int f_mkdir(const char* path, mode_t mode) {
  return strike(Mkdir) ? fail<int>() : real().mkdir(path, mode);
}
int f_ftruncate(int fd, off_t size) {
  return strike(Ftruncate) ? fail<int>() : real().ftruncate(fd, size);
}

void install(const Fault& fault, Counters* counters) {
  g_fault = fault;
  g_counters = counters;
  sys::Syscalls& t = sys::syscalls();
  t.open = f_open;
  t.read = f_read;
  t.write = f_write;
  t.pread = f_pread;
  t.pwrite = f_pwrite;
  t.close = f_close;
  t.rename = f_rename;
  t.unlink = f_unlink;
  t.mkdir = f_mkdir;
  t.ftruncate = f_ftruncate;
}

}  // namespace

Trial run_with_fault(const Fault& fault, const std::function<int()>& body, int timeout_ms) {
  // Must exist before the fork below, or the child would count in memory of its own.
  Shared<Counters> counters;
  Trial trial;
  {
    ChildProcess child([&]() {
      install(fault, &*counters);
      return body();
    });
    trial.status = child.wait(timeout_ms);
  }
  trial.counted = counters->counted.load();
  trial.hit = counters->hit.load() != 0;
  return trial;
}

int count_calls(Calls calls, const std::function<int()>& body, int timeout_ms) {
  Fault none;
  none.calls = calls;
  none.k = 0;
  return run_with_fault(none, body, timeout_ms).counted;
}

LoopResult crash_loop(Fault fault, const std::function<void()>& prepare,
                      const std::function<int()>& body,
                      const std::function<void(int k, const Trial&)>& verify, int timeout_ms) {
  LoopResult result;
  prepare();
  // A body that makes no counted call gives 0 here, so no trial runs and verify is never called.
  result.clean = count_calls(fault.calls, body, timeout_ms);
  for (int k = 1; k <= result.clean; ++k) {
    prepare();
    fault.k = k;
    const Trial trial = run_with_fault(fault, body, timeout_ms);
    ++result.trials;
    verify(k, trial);
  }
  return result;
}

std::string describe(const Fault& fault) {
  static const char* const names[] = {"open",  "read",   "write",  "pread", "pwrite",
                                      "close", "rename", "unlink", "mkdir", "ftruncate"};
  std::string kinds;
  // Bit i of the set selects names[i], so the names must keep the order of the Call enum. Write |
  // Pwrite with k = 2 gives "fail write|pwrite #2 errno ...".
  for (unsigned i = 0; i < 10; ++i) {
    if ((fault.calls & (1u << i)) != 0) {
      if (!kinds.empty()) kinds += '|';
      kinds += names[i];
    }
  }
  std::string out = (fault.action == Action::Exit ? "exit at " : "fail ") + kinds + " #" +
                    std::to_string(fault.k);
  if (fault.action == Action::Fail) {
    out += " errno " + std::to_string(fault.error);
    if (fault.sticky) out += " and after";
  }
  return out;
}

}  // namespace testsupport::crash
