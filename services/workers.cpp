// Ordered parallel loops on one pool of threads, started at the first loop
// that needs them and kept for the rest of the run.
#include "services/workers.h"

#include <algorithm>
#include <cfenv>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "services/exits.h"
#include "services/platform.h"

namespace services {

namespace {

std::int32_t g_threads_for_tests = 0;

enum : std::int8_t { kPending = 0, kDone = 1, kHandedBack = 2 };

using Compute = std::function<bool(std::int64_t, std::int32_t)>;

class Pool {
 public:
  Pool() = default;
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  /// Makes sure `threads` workers run; how many of them do.
  std::int32_t grow(std::int32_t threads) {
    while (static_cast<std::int32_t>(threads_.size()) < threads) {
      const std::int32_t w = static_cast<std::int32_t>(threads_.size());
      try {
        threads_.emplace_back([this, w] { work(w); });
      } catch (const std::system_error&) {
        break;
      }
    }
    return std::min(threads, static_cast<std::int32_t>(threads_.size()));
  }

  /// Starts a loop on the first `threads` workers. With `chain` (and every
  /// worker in the loop) one worker is woken here and each worker that
  /// takes an item wakes the next while items remain: the caller, who has
  /// work of its own meanwhile, pays for one wake instead of one per worker.
  void begin(std::int64_t count, std::int64_t ahead, std::int32_t threads, const Compute& compute, bool chain) {
    {
      std::lock_guard lock(mutex_);
      count_ = count;
      ahead_ = ahead;
      limit_ = threads;
      compute_ = &compute;
      next_ = 0;
      consumed_ = 0;
      state_.assign(static_cast<std::size_t>(ahead), kPending);
      active_ = true;
      chain_ = chain && threads == static_cast<std::int32_t>(threads_.size());
    }
    if (chain_) {
      idle_.notify_one();
    } else {
      idle_.notify_all();
      room_.notify_all();
    }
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
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      consumed_ = item + 1;
      // With many slots for each worker, workers waiting for room are woken
      // once there is room for all of them or for half the slots: a wake
      // for every item freed would cost the calling thread a system call
      // per item when the workers run ahead of it. With few, each freed
      // slot wakes one at once, so that the workers do not fall behind.
      const std::int64_t room = consumed_ + ahead_ - next_;
      if (ahead_ < 2 * static_cast<std::int64_t>(limit_)) {
        wake = room_waiters_ > 0;
      } else {
        wake = room_waiters_ > 0 && room >= std::min<std::int64_t>(room_waiters_, ahead_ / 2);
      }
    }
    // One waiter is woken here; each worker that takes an item wakes the
    // next while room is left (work), so that the calling thread pays for
    // one wake, not one per waiter.
    if (wake) room_.notify_one();
  }

  /// Ends the loop: no item is handed out any more, and the items the
  /// workers hold are waited for.
  void end() {
    std::unique_lock lock(mutex_);
    next_ = std::max(next_, count_);
    ready_.wait(lock, [&] { return in_flight_ == 0; });
    active_ = false;
    compute_ = nullptr;
  }

  /// Lets the workers hand out and compute every item of the loop, then
  /// ends it; the items' results go to `results`.
  void finish_into(std::vector<std::int8_t>& results) {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return (next_ >= count_ || shutting_down_) && in_flight_ == 0; });
    results = state_;
    active_ = false;
    compute_ = nullptr;
  }

  /// Ends the loop as end() does; the items' results go to `results`.
  void end_into(std::vector<std::int8_t>& results) {
    end();
    std::lock_guard lock(mutex_);
    results = state_;
  }

  /// Joins every worker (each finishes the item it holds).
  void shut_down() {
    {
      std::lock_guard lock(mutex_);
      shutting_down_ = true;
      next_ = std::max(next_, count_);
    }
    idle_.notify_all();
    room_.notify_all();
    for (std::thread& t : threads_) {
      if (t.joinable()) t.join();
    }
    threads_.clear();
  }

  bool active() const { return active_; }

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
      if (shutting_down_) return;
      // Threads outside this loop, or past its last item, wait for the next
      // loop; the others wait for room (each freed slot wakes one).
      if (!active_ || worker >= limit_ || next_ >= count_) {
        ++idle_waiters_;
        idle_.wait(lock);
        --idle_waiters_;
        continue;
      }
      if (next_ >= consumed_ + ahead_) {
        ++room_waiters_;
        room_.wait(lock);
        --room_waiters_;
        continue;
      }
      const std::int64_t item = next_++;
      const Compute& compute = *compute_;
      ++in_flight_;
      // A wake for room goes on to the next worker while there is room; in a
      // chained loop so does the wake at its start.
      const bool more = next_ < count_ && next_ < consumed_ + ahead_;
      const bool wake_room = more && room_waiters_ > 0;
      const bool wake_idle = more && chain_ && !wake_room && idle_waiters_ > 0;
      lock.unlock();
      if (wake_room) room_.notify_one();
      if (wake_idle) idle_.notify_one();
      bool done = false;
      std::feclearexcept(FE_ALL_EXCEPT);
      try {
        done = compute(item, worker);
      } catch (...) {
        done = false;   // redone on the calling thread, which meets the same end
      }
      if (std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW) != 0) done = false;
      lock.lock();
      state_[slot(item)] = done ? kDone : kHandedBack;
      --in_flight_;
      ready_.notify_one();   // only the calling thread waits here
    }
  }

  std::mutex mutex_;
  std::condition_variable idle_;    // workers wait for a loop
  std::condition_variable room_;    // workers of the loop wait for a free slot
  std::condition_variable ready_;   // the calling thread waits for its item
  std::vector<std::thread> threads_;
  std::vector<std::int8_t> state_;  // per slot
  const Compute* compute_ = nullptr;
  std::int64_t count_ = 0;
  std::int64_t ahead_ = 1;
  std::int32_t limit_ = 0;          // workers 0 .. limit_ - 1 take part
  std::int64_t next_ = 0;           // next item to hand out
  std::int64_t consumed_ = 0;       // items whose consume has returned
  std::int32_t in_flight_ = 0;      // items being computed
  std::int32_t room_waiters_ = 0;   // workers of the loop waiting for a free slot
  std::int32_t idle_waiters_ = 0;   // workers waiting for a loop
  bool chain_ = false;              // wakes go from worker to worker
  bool active_ = false;
  bool shutting_down_ = false;
};

// The pool and the process that started it. A child made by fork has none
// of its threads: it sets the parent's pool aside (kept, never destroyed, as
// a worker may have held its mutex at the fork) and starts its own.
Pool* g_pool = nullptr;
std::int32_t g_pool_owner = 0;
std::vector<Pool*>* g_set_aside = nullptr;

void shut_down_pool() {
  if (g_pool != nullptr && g_pool_owner == os::process_id()) {
    g_pool->shut_down();
    delete g_pool;   // no thread is left to use it
    g_pool = nullptr;
  }
}

Pool* pool_of_this_process() {
  const std::int32_t me = os::process_id();
  if (g_pool != nullptr && g_pool_owner != me) {
    if (g_set_aside == nullptr) g_set_aside = new std::vector<Pool*>;
    g_set_aside->push_back(g_pool);
    g_pool = nullptr;
  }
  if (g_pool == nullptr) {
    g_pool = new Pool;
    g_pool_owner = me;
    exit_register_first(shut_down_pool);
  }
  return g_pool;
}

bool g_in_loop = false;   // a loop runs on the calling thread
AheadLoop* g_open = nullptr;   // the ahead loop on the pool, if any

// The pool of this process when it is `pool` and still runs.
Pool* running(void* pool) {
  return g_pool != nullptr && g_pool == pool && g_pool_owner == os::process_id() && g_pool->active() ? g_pool
                                                                                                     : nullptr;
}

// The pool is about to run another loop: the open ahead loop's items are
// computed first.
void free_the_pool() {
  if (g_open != nullptr) g_open->finish_on_workers();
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
  std::int32_t threads = static_cast<std::int32_t>(std::min<std::int64_t>({worker_threads(), count, ahead}));
  if (threads > 1 && !g_in_loop) {
    free_the_pool();
    Pool* pool = pool_of_this_process();
    threads = pool->grow(threads);
    if (threads > 1) {
      pool->begin(count, ahead, threads, compute, false);
      g_in_loop = true;
      struct End {
        Pool* pool;
        ~End() {
          // After an exit handler shut the pool down there is nothing to end.
          if (g_pool == pool && pool->active()) pool->end();
          g_in_loop = false;
        }
      } end{pool};
      for (std::int64_t item = 0; item < count; ++item) {
        const bool done = pool->take(item);
        consume(item, done);
        pool->consumed(item);
      }
      return;
    }
  }
  // One thread, or a loop within a loop: in turn on the calling thread.
  for (std::int64_t item = 0; item < count; ++item) consume(item, compute(item, 0));
}

AheadLoop::AheadLoop(std::int64_t count, Compute compute) : compute_(std::move(compute)), count_(std::max<std::int64_t>(count, 0)) {
  results_.assign(static_cast<std::size_t>(count_), kPending);
  // Every worker takes part, however few the items: the calling thread
  // goes on meanwhile, so that even one item gains from a worker.
  if (worker_threads() <= 1 || count_ == 0 || g_in_loop) return;
  free_the_pool();
  Pool* pool = pool_of_this_process();
  const std::int32_t threads = pool->grow(worker_threads());
  if (threads < 1) return;
  pool->begin(count_, count_, threads, compute_, true);
  pool_ = pool;
  g_open = this;
}

AheadLoop::~AheadLoop() { close(); }

bool AheadLoop::take(std::int64_t item) {
  if (Pool* pool = pool_ != nullptr ? running(pool_) : nullptr) return pool->take(item);
  detach(false);
  std::int8_t& r = results_[static_cast<std::size_t>(item)];
  if (r == kPending) return compute_(item, 0);   // no worker computed it: here, as a serial loop does
  const bool done = r == kDone;
  r = kPending;
  return done;
}

void AheadLoop::close() { detach(false); }

void AheadLoop::finish_on_workers() { detach(true); }

void AheadLoop::detach(bool finish) {
  if (pool_ == nullptr) return;
  if (Pool* pool = running(pool_)) {
    if (finish) {
      pool->finish_into(results_);
    } else {
      pool->end_into(results_);
    }
  }
  // Else the pool was shut down (an end of the process) or belongs to the
  // parent of this forked process: nothing was set aside.
  pool_ = nullptr;
  if (g_open == this) g_open = nullptr;
}

void workers::set_threads_for_tests(std::int32_t threads) { g_threads_for_tests = std::max(threads, 0); }

}  // namespace services
