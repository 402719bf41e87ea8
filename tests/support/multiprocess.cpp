/*
 * Runs parts of a test in forked processes and coordinates them through pipes and shared mappings.
 * run_together forks its children behind a Gate, opens it once all exist, and collects their
 * statuses against one common deadline. Pipes and shared memory must be made before the fork,
 * since children reach them by inheritance. Waits are bounded by a monotonic clock, and a child
 * that overruns is killed and reaped.
 */
#include "tests/support/multiprocess.h"

#include <cerrno>
#include <csignal>
#include <memory>
#include <poll.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace testsupport {

namespace {

std::int64_t now_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  // Nanoseconds are cut to whole milliseconds: 2 s and 345678901 ns give 2345.
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void make_pipe(int fds[2]) {
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
}

// Setting the descriptor to -1 makes a second close harmless, which Gate needs because its
// destructor closes what wait() or open() may already have closed.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Waits until the descriptor is readable (data or end); false on time-out.
bool wait_readable(int fd, int timeout_ms) {
  const std::int64_t deadline = now_ms() + timeout_ms;
  for (;;) {
    // Recomputed on each round, so an interrupted poll does not start the full time again.
    const std::int64_t left = deadline - now_ms();
    if (left < 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

int decode(int wstatus) {
  if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
  // A child ended by SIGKILL (9) gives 137.
  if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
  return kChildTimedOut;
}

}  // namespace

// ---- ChildProcess ---------------------------------------------------------

ChildProcess::ChildProcess(const std::function<int()>& body) {
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  // The child must never leave this block: returning or unwinding would continue the parent's test
  // in a second process.
  if (pid_ == 0) {
    int status = kChildThrew;
    try {
      status = body();
    } catch (...) {
      status = kChildThrew;
    }
    ::_exit(status);
  }
}

ChildProcess::ChildProcess(ChildProcess&& o) noexcept
    : pid_(o.pid_), reaped_(o.reaped_), status_(o.status_) {
  // The source is marked as reaped so that its destructor does not kill the child that now belongs
  // to the new object.
  o.pid_ = -1;
  o.reaped_ = true;
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !reaped_) kill();
}

int ChildProcess::wait(int timeout_ms) {
  if (reaped_) return status_;
  const std::int64_t deadline = now_ms() + timeout_ms;
  for (;;) {
    int wstatus = 0;
    const pid_t r = ::waitpid(pid_, &wstatus, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      status_ = decode(wstatus);
      return status_;
    }
    // There is nothing left to wait for, so the child is marked as reaped and later calls return
    // at once.
    if (r < 0 && errno != EINTR) {
      reaped_ = true;
      status_ = kChildTimedOut;
      return status_;
    }
    if (now_ms() > deadline) {
      kill();
      // kill() has just stored 137; this overwrites it so that callers can tell a time-out from a
      // kill they asked for.
      status_ = kChildTimedOut;
      return status_;
    }
    ::usleep(1000);
  }
}

int ChildProcess::kill() {
  // Once reaped, the process number may be given to another process, so no signal may be sent to
  // it.
  if (reaped_) return status_;
  ::kill(pid_, SIGKILL);
  int wstatus = 0;
  while (::waitpid(pid_, &wstatus, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  status_ = decode(wstatus);
  return status_;
}

// ---- Signal ----------------------------------------------------------------

Signal::Signal() { make_pipe(fds_); }

Signal::~Signal() {
  close_fd(fds_[0]);
  close_fd(fds_[1]);
}

void Signal::fire() {
  // The byte stays in the pipe, so firing before the other side waits is not lost.
  const char c = 1;
  while (::write(fds_[1], &c, 1) < 0 && errno == EINTR) {
  }
}

bool Signal::wait(int timeout_ms) {
  if (!wait_readable(fds_[0], timeout_ms)) return false;
  char c = 0;
  ssize_t r;
  while ((r = ::read(fds_[0], &c, 1)) < 0 && errno == EINTR) {
  }
  return r == 1;
}

// ---- Gate --------------------------------------------------------------------

Gate::Gate() { make_pipe(fds_); }

Gate::~Gate() {
  close_fd(fds_[0]);
  close_fd(fds_[1]);
}

bool Gate::wait(int timeout_ms) {
  // The pipe reads its end once every copy of the write side is closed: the
  // child's own copy first, then the parent's in open().
  close_fd(fds_[1]);
  if (!wait_readable(fds_[0], timeout_ms)) return false;
  char c = 0;
  // No byte is ever written to a gate; a read of 0, the end of the pipe, is what means open.
  return ::read(fds_[0], &c, 1) == 0;
}

void Gate::open() { close_fd(fds_[1]); }

// ---- shared memory ----------------------------------------------------------

void* shared_allocate(std::size_t bytes) {
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return p;
}

void shared_free(void* p, std::size_t bytes) { ::munmap(p, bytes); }

// ---- run_together -------------------------------------------------------------

std::vector<int> run_together(int count, const std::function<int(int index)>& body, int timeout_ms) {
  std::vector<ChildProcess> children;
  children.reserve(static_cast<std::size_t>(count));
  {
    Gate gate;
    for (int i = 0; i < count; ++i) {
      // The child runs body and exits inside this constructor, so it never continues the loop.
      // References are fine because the fork copies the parent's memory.
      children.emplace_back([&gate, &body, i, timeout_ms] {
        if (!gate.wait(timeout_ms)) return kChildThrew;
        return body(i);
      });
    }
    gate.open();
  }
  std::vector<int> statuses;
  const std::int64_t deadline = now_ms() + timeout_ms;
  for (ChildProcess& c : children) {
    const std::int64_t left = deadline - now_ms();
    // A child reached after the deadline gets 0 ms, yet wait() checks for its end before the time,
    // so one that has finished still reports its real status.
    statuses.push_back(c.wait(left > 0 ? static_cast<int>(left) : 0));
  }
  return statuses;
}

}  // namespace testsupport
