// Ordered parallel loops: items computed on worker threads, handed back to
// the calling thread one by one in their order.
//
// The calling thread alone writes files, ends the process and touches the
// module tables; a worker only reads what the loop holds still and writes its
// item's slot and its own scratch. An item a worker cannot finish the way
// the calling thread would (it would end the process through an overflow,
// needs a channel, or raised a trapped floating-point exception) is handed
// back as not done, and the calling thread does it itself in its turn, so
// that every output and every end is the one the serial loop gives.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace services {

/// Threads a parallel loop uses: the hardware's, at most kMaxWorkers.
std::int32_t worker_threads();

inline constexpr std::int32_t kMaxWorkers = 16;

/// Computes items 0 .. count - 1 with compute(item, worker) on up to
/// worker_threads() threads (worker in [0, worker_threads())), and calls
/// consume(item, done) on the calling thread in increasing order, each once
/// its compute has returned. done is false when compute returned false or
/// raised floating-point invalid operation, division by zero or overflow:
/// consume then does the item itself. No item is computed more than `ahead`
/// items beyond the one being consumed, so that slots item % ahead can hold
/// the results. With one thread, or a single item, every item is computed
/// and consumed in turn on the calling thread.
///
/// An end of the process while the loop runs (consume stops, fails or is
/// thrown out of) first stops and joins the workers.
void ordered_parallel(std::int64_t count, std::int64_t ahead,
                      const std::function<bool(std::int64_t item, std::int32_t worker)>& compute,
                      const std::function<void(std::int64_t item, bool done)>& consume);

/// Items 0 .. count - 1 computed on the workers while the calling thread
/// goes on with other work, for a caller that takes each result in its turn
/// between steps of its own. Every item may be computed ahead: the loop
/// holds a result per item. take(item) waits for the item and gives what
/// ordered_parallel's `done` would; an item no worker computed (with one
/// thread, a loop opened within a loop, or one closed before the item was
/// handed out) is computed by take on the calling thread. Each item is taken
/// at most once.
///
/// Closing (close, or the destructor) hands out no further item and waits
/// for the items being computed. A loop that starts on the calling thread
/// while this one is open (either kind) first lets the workers compute the
/// rest of this one's items: what compute reads must stay as it is until
/// the loop is closed.
class AheadLoop {
 public:
  using Compute = std::function<bool(std::int64_t item, std::int32_t worker)>;
  AheadLoop(std::int64_t count, Compute compute);
  AheadLoop(const AheadLoop&) = delete;
  AheadLoop& operator=(const AheadLoop&) = delete;
  ~AheadLoop();

  bool take(std::int64_t item);
  void close();

  /// Lets the workers compute every item and sets the results aside; the
  /// pool is then free for another loop. Called before one starts.
  void finish_on_workers();

 private:
  void detach(bool finish);

  Compute compute_;
  std::int64_t count_ = 0;
  void* pool_ = nullptr;               // the pool running the loop, while it does
  std::vector<std::int8_t> results_;   // per item, once the loop left the pool
};

namespace workers {
/// Fixes the thread count of the loops (1 runs them serially); 0 gives the
/// hardware's back.
void set_threads_for_tests(std::int32_t threads);
}  // namespace workers

}  // namespace services
