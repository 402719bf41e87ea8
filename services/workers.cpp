// Ordered parallel loops.
#include "services/workers.h"

#include <algorithm>
#include <cfenv>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "services/exits.h"

namespace services {

namespace {

std::int32_t g_threads_for_tests = 0;

enum : std::int8_t { kPending = 0, kDone = 1, kHandedBack = 2 };

class Loop {
 public:
  Loop(std::int64_t count, std::int64_t ahead,
       const std::function<bool(std::int64_t, std::int32_t)>& compute)
      : count_(count), ahead_(ahead), compute_(compute), state_(static_cast<std::size_t>(ahead), kPending) {}

  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;
  ~Loop() { stop(); }

  /// Starts up to `threads` workers; false when none could be started.
  bool start(std::int32_t threads) {
    for (std::int32_t w = 0; w < threads; ++w) {
      try {
        threads_.emplace_back([this, w] { work(w); });
      } catch (const std::system_error&) {
        break;
      }
    }
    return !threads_.empty();
  }

  /// Waits for the item's compute; true when it was done.
  bool take(std::int64_t item) {
    std::unique_lock lock(mutex_);
    std::int8_t& s = state_[slot(item)];
    ready_.wait(lock, [&] { return s != kPending; });
    const bool done = s == kDone;
    s = kPending;
    return done;
  }

  /// The item's consume has returned: its slot may take a later item.
  void consumed(std::int64_t item) {
    {
      std::lock_guard lock(mutex_);
      consumed_ = item + 1;
    }
    room_.notify_one();   // one slot freed: one more item to hand out
  }

  /// Stops handing out items and joins the workers (each finishes the item
  /// it holds).
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    room_.notify_all();
    for (std::thread& t : threads_) {
      if (t.joinable()) t.join();
    }
    threads_.clear();
  }

 private:
  std::size_t slot(std::int64_t item) const { return static_cast<std::size_t>(item % ahead_); }

  void work(std::int32_t worker) {
    // Traps off in this thread: a trapped exception is seen in the flags and
    // the item handed back, so that it ends the process on the calling
    // thread in its turn.
    std::fenv_t env;
    std::feholdexcept(&env);
    std::unique_lock lock(mutex_);
    for (;;) {
      room_.wait(lock, [&] { return stopping_ || next_ >= count_ || next_ < consumed_ + ahead_; });
      if (stopping_ || next_ >= count_) return;
      const std::int64_t item = next_++;
      lock.unlock();
      bool done = false;
      std::feclearexcept(FE_ALL_EXCEPT);
      try {
        done = compute_(item, worker);
      } catch (...) {
        done = false;   // redone on the calling thread, which meets the same end
      }
      if (std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW) != 0) done = false;
      lock.lock();
      state_[slot(item)] = done ? kDone : kHandedBack;
      ready_.notify_one();   // only the calling thread waits here
    }
  }

  const std::int64_t count_;
  const std::int64_t ahead_;
  const std::function<bool(std::int64_t, std::int32_t)>& compute_;
  std::mutex mutex_;
  std::condition_variable room_;    // workers wait for an item to take
  std::condition_variable ready_;   // the calling thread waits for its item
  std::vector<std::int8_t> state_;  // per slot
  std::int64_t next_ = 0;           // next item to hand out
  std::int64_t consumed_ = 0;       // items whose consume has returned
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// The loop running on the calling thread, stopped by the exit registry.
Loop* g_live = nullptr;

void stop_live_loop() {
  if (g_live != nullptr) g_live->stop();
}

}  // namespace

std::int32_t worker_threads() {
  if (g_threads_for_tests > 0) return g_threads_for_tests;
  const unsigned hardware = std::thread::hardware_concurrency();
  return static_cast<std::int32_t>(std::clamp<unsigned>(hardware, 1, kMaxWorkers));
}

void ordered_parallel(std::int64_t count, std::int64_t ahead,
                      const std::function<bool(std::int64_t, std::int32_t)>& compute,
                      const std::function<void(std::int64_t, bool)>& consume) {
  if (count <= 0) return;
  ahead = std::max<std::int64_t>(ahead, 1);
  const std::int32_t threads = static_cast<std::int32_t>(
      std::min<std::int64_t>({worker_threads(), count, ahead}));
  Loop* outer = g_live;
  if (threads > 1 && outer == nullptr) {
    Loop loop(count, ahead, compute);
    if (loop.start(threads)) {
      exit_register(stop_live_loop);
      g_live = &loop;
      struct Clear {
        ~Clear() { g_live = nullptr; }
      } clear;
      for (std::int64_t item = 0; item < count; ++item) {
        const bool done = loop.take(item);
        consume(item, done);
        loop.consumed(item);
      }
      return;
    }
  }
  // One thread, or a loop within a loop: in turn on the calling thread.
  for (std::int64_t item = 0; item < count; ++item) consume(item, compute(item, 0));
}

void workers::set_threads_for_tests(std::int32_t threads) { g_threads_for_tests = std::max(threads, 0); }

}  // namespace services
