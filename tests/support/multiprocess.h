// Several processes in one test: forked children that run a function, one-shot
// signals and a start gate between them, and memory they share. The children
// report through their exit status (and shared memory), never through test
// assertions: a child's failed EXPECT would go unseen.
#pragma once

#include <atomic>
#include <functional>
#include <new>
#include <stdexcept>
#include <sys/types.h>
#include <vector>

namespace testsupport {

/// Exit status of a child whose function threw.
constexpr int kChildThrew = 250;
/// Result of ChildProcess::wait when the child did not end in time (it is then killed).
constexpr int kChildTimedOut = -1;

/// A forked child running a function; the function's result is its exit status.
/// The child ends with _exit: no exit handlers, no static destructors, no test
/// framework output.
class ChildProcess {
 public:
  explicit ChildProcess(const std::function<int()>& body);
  ~ChildProcess();   // kills and reaps a child still running
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ChildProcess(ChildProcess&& o) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;

  pid_t pid() const { return pid_; }
  /// Waits for the end: the exit status, 128 + the signal when killed, or
  /// kChildTimedOut (the child is then killed and reaped).
  int wait(int timeout_ms = 120000);
  /// Sends SIGKILL and reaps the child; its status is then 128 + 9.
  int kill();

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
};

/// One-shot signal between two processes (a pipe): one side fires, the other
/// waits. Made before the fork.
class Signal {
 public:
  Signal();
  ~Signal();
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;
  void fire();
  /// True when fired within the time.
  bool wait(int timeout_ms = 120000);

 private:
  int fds_[2] = {-1, -1};
};

/// Start gate: children made after it block in wait() until the parent opens
/// it, so that they start together.
class Gate {
 public:
  Gate();
  ~Gate();
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;
  /// In a child: blocks until the parent opens the gate (true) or the time runs out.
  bool wait(int timeout_ms = 120000);
  /// In the parent: lets every waiting child go.
  void open();

 private:
  int fds_[2] = {-1, -1};
};

/// Raw memory shared by the parent and every child forked after it.
void* shared_allocate(std::size_t bytes);
void shared_free(void* p, std::size_t bytes);

/// A T (trivially copyable, such as std::atomic<int> or an array of them) in
/// memory shared by the parent and every child forked after it.
template <typename T>
class Shared {
 public:
  Shared() : p_(new (shared_allocate(sizeof(T))) T{}) {}
  ~Shared() {
    p_->~T();
    shared_free(p_, sizeof(T));
  }
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;
  T& operator*() { return *p_; }
  T* operator->() { return p_; }

 private:
  T* p_;
};

/// Runs `count` children, started together through a gate, each with its
/// index, and waits for all; their exit statuses in index order.
std::vector<int> run_together(int count, const std::function<int(int index)>& body,
                              int timeout_ms = 120000);

/// Counts the processes inside a critical section and the times more than one
/// was inside at once; lives in shared memory.
struct Exclusion {
  std::atomic<int> inside{0};
  std::atomic<int> violations{0};
  void enter() {
    if (inside.fetch_add(1) != 0) violations.fetch_add(1);
  }
  void leave() { inside.fetch_sub(1); }
};

}  // namespace testsupport
