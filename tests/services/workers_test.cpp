// Ordered parallel loops: order, slots, items handed back, ends while the
// workers run.
#include "services/workers.h"

#include "services/exits.h"
#include "services/platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using services::ordered_parallel;
namespace workers = services::workers;

class WorkersTest : public ::testing::Test {
 protected:
  // The thread count outlives a test, and TearDown runs even after a failed assertion, so one
  // test's choice cannot leak into the next.
  void TearDown() override { workers::set_threads_for_tests(0); }
};

TEST_F(WorkersTest, ItemsAreConsumedInOrderFromSlotsNeverOverwrittenEarly) {
  for (const std::int32_t threads : {8, 2, 4, 1, 3}) {   // the pool keeps the threads of earlier loops
    for (const std::int64_t ahead : {1, 3, 16}) {
      workers::set_threads_for_tests(threads);
      std::vector<std::int64_t> slot(static_cast<std::size_t>(ahead), -1);
      std::vector<std::int64_t> seen;
      ordered_parallel(
          500, ahead,
          [&](std::int64_t item, std::int32_t worker) {
            EXPECT_GE(worker, 0);
            // The bound is this loop's own count, even when an earlier loop ran with more threads.
            // Callers can therefore size per-worker storage by the current count.
            EXPECT_LT(worker, threads);
            // Giving up the processor on every seventh item helps items finish out of order, which
            // is what the ordering has to withstand.
            if (item % 7 == 0) std::this_thread::yield();
            // Items `ahead` apart share a slot, so an item may start only after the one `ahead`
            // before it is consumed. With ahead 3, items 4 and 7 both use slot 1; if 7 ran too
            // early, the consumer of 4 would find 49 instead of 16.
            slot[static_cast<std::size_t>(item % ahead)] = item * item;
            return true;
          },
          [&](std::int64_t item, bool done) {
            EXPECT_TRUE(done);
            EXPECT_EQ(slot[static_cast<std::size_t>(item % ahead)], item * item) << threads << " " << ahead;
            // No lock guards this vector; it relies on consume being called for one item at a
            // time.
            seen.push_back(item);
          });
      ASSERT_EQ(seen.size(), 500u);
      for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], static_cast<std::int64_t>(i));
    }
  }
}

TEST_F(WorkersTest, OneThreadComputesEachItemOnTheCallingThreadInTurn) {
  workers::set_threads_for_tests(1);
  const std::thread::id caller = std::this_thread::get_id();
  std::vector<std::string> trace;
  ordered_parallel(
      3, 4,
      [&](std::int64_t item, std::int32_t) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        trace.push_back("c" + std::to_string(item));
        return true;
      },
      [&](std::int64_t item, bool) { trace.push_back("u" + std::to_string(item)); });
  // Four items may run ahead, yet with one thread each is consumed before the next is computed.
  EXPECT_EQ(trace, (std::vector<std::string>{"c0", "u0", "c1", "u1", "c2", "u2"}));
}

// An item comes back with done false in three ways: compute throws, raises a floating-point flag,
// or returns false. Handed-back items keep their place in the order.
TEST_F(WorkersTest, ItemsAWorkerCannotFinishAreHandedBack) {
  workers::set_threads_for_tests(4);
  std::vector<std::int64_t> back;
  ordered_parallel(
      200, 8,
      [&](std::int64_t item, std::int32_t) {
        if (item % 50 == 3) throw std::runtime_error("no room");
        if (item % 50 == 7) {
          // Volatile makes the division happen at run time; folded by the compiler, it would raise
          // no flag.
          volatile float zero = 0.0f;
          volatile float r = 1.0f / zero;   // division by zero: seen in the flags
          (void)r;
        }
        return item % 50 != 11;
      },
      [&](std::int64_t item, bool done) {
        if (!done) back.push_back(item);
      });
  // Remainders 3, 7 and 11 come once in each block of 50, so 200 items give twelve.
  EXPECT_EQ(back, (std::vector<std::int64_t>{3, 7, 11, 53, 57, 61, 103, 107, 111, 153, 157, 161}));
}

TEST_F(WorkersTest, AnExceptionOutOfConsumeJoinsTheWorkers) {
  workers::set_threads_for_tests(4);
  std::atomic<int> computed{0};
  EXPECT_THROW(ordered_parallel(
                   100000, 64,
                   [&](std::int64_t, std::int32_t) {
                     ++computed;
                     return true;
                   },
                   [&](std::int64_t item, bool) {
                     if (item == 10) throw std::runtime_error("stop here");
                   }),
               std::runtime_error);
  const int after = computed.load();
  // A worker still running would get time here to raise the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(computed.load(), after);   // no worker left running
  // Item 10 is never fully consumed, so item 74, which is 64 further on, may not start. At most
  // items 0 to 73 are computed, which makes 74.
  EXPECT_LE(after, 10 + 64);
  // The next loop runs in parallel again.
  std::int64_t sum = 0;
  ordered_parallel(
      100, 4, [](std::int64_t, std::int32_t) { return true; }, [&](std::int64_t item, bool) { sum += item; });
  EXPECT_EQ(sum, 4950);
}

TEST_F(WorkersTest, AnAheadLoopComputesOnTheWorkersWhileTheCallerGoesOn) {
  for (const std::int32_t threads : {8, 3}) {
    workers::set_threads_for_tests(threads);
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<std::int64_t> result(300, -1);
    std::atomic<int> computed{0};
    std::mutex m;
    std::set<std::thread::id> on;
    // The loop is declared after everything its function refers to, so it is destroyed first,
    // while those objects still exist.
    services::AheadLoop loop(300, [&](std::int64_t item, std::int32_t) {
      EXPECT_NE(std::this_thread::get_id(), caller);
      {
        std::lock_guard lock(m);
        on.insert(std::this_thread::get_id());
      }
      // The pause keeps one worker from draining all 300 items before the others wake.
      std::this_thread::sleep_for(std::chrono::microseconds(500));
      result[static_cast<std::size_t>(item)] = item * 3;
      ++computed;
      return item % 41 != 5;   // some handed back
    });
    // Nothing taken yet: the workers go through every item meanwhile, each
    // woken by the one before.
    for (int i = 0; i < 50000 && computed.load() < 300; ++i) std::this_thread::sleep_for(std::chrono::microseconds(100));
    // The wait gives up after 50000 pauses, at least five seconds, so a stalled loop fails here
    // instead of hanging.
    EXPECT_EQ(computed.load(), 300);
    // Read without the mutex: each insert comes before its item's count, and all 300 have been
    // counted.
    EXPECT_GE(on.size(), 2u);   // not one worker alone
    for (std::int64_t item = 0; item < 300; ++item) {
      EXPECT_EQ(loop.take(item), item % 41 != 5) << item;
      // A handed-back item, such as 5 or 46, has its result as well, because compute stores it
      // before returning false.
      EXPECT_EQ(result[static_cast<std::size_t>(item)], item * 3);
    }
  }
}

TEST_F(WorkersTest, AnAheadLoopOfOneItemRunsItOnAWorker) {
  workers::set_threads_for_tests(4);
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<bool> on_worker{false};
  services::AheadLoop loop(1, [&](std::int64_t, std::int32_t) {
    on_worker = std::this_thread::get_id() != caller;
    return true;
  });
  // take() returns only once the item is computed, so the flag read next is already set.
  EXPECT_TRUE(loop.take(0));
  EXPECT_TRUE(on_worker.load());
}

TEST_F(WorkersTest, AnAheadLoopClosedEarlyLeavesTheRestToTheCaller) {
  workers::set_threads_for_tests(4);
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<int> on_caller{0};
  std::atomic<int> in_compute{0};
  services::AheadLoop loop(100000, [&](std::int64_t, std::int32_t) {
    ++in_compute;
    if (std::this_thread::get_id() == caller) {
      ++on_caller;
    } else {
      // At 20 microseconds an item, even four workers need half a second for all 100000, so the
      // close comes with most of them left.
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    --in_compute;
    return true;
  });
  EXPECT_TRUE(loop.take(0));
  loop.close();
  // The counter covers the whole body of compute, so zero means close() waited for the items in
  // progress.
  EXPECT_EQ(in_compute.load(), 0);   // nothing computed after the close
  EXPECT_EQ(on_caller.load(), 0);
  // The last item was surely not handed out: the caller computes it.
  EXPECT_TRUE(loop.take(99999));
  EXPECT_EQ(on_caller.load(), 1);
}

TEST_F(WorkersTest, ALoopStartedWhileAnAheadLoopIsOpenFinishesItFirst) {
  workers::set_threads_for_tests(4);
  const std::thread::id caller = std::this_thread::get_id();
  std::vector<int> ahead_done(2000, 0);
  services::AheadLoop open(2000, [&](std::int64_t item, std::int32_t) {
    // One number tells both how often and where: 1 is once on a worker, 2 is twice, and 100 is
    // once on the caller.
    ahead_done[static_cast<std::size_t>(item)] += std::this_thread::get_id() == caller ? 100 : 1;
    return item != 1500;
  });
  EXPECT_TRUE(open.take(0));
  // Another loop runs on the workers, in parallel as ever.
  std::atomic<int> off_caller{0};
  std::int64_t sum = 0;
  ordered_parallel(
      1000, 8,
      [&](std::int64_t, std::int32_t) {
        if (std::this_thread::get_id() != caller) ++off_caller;
        return true;
      },
      [&](std::int64_t item, bool) { sum += item; });
  EXPECT_EQ(sum, 499500);
  // The open loop must not push this one back onto the calling thread alone.
  EXPECT_GT(off_caller.load(), 0);
  // Every item of the open loop was computed once, on a worker, and its
  // result kept.
  for (std::int64_t item = 1; item < 2000; ++item) EXPECT_EQ(open.take(item), item != 1500) << item;
  for (std::int64_t item = 0; item < 2000; ++item) EXPECT_EQ(ahead_done[static_cast<std::size_t>(item)], 1) << item;
}

TEST_F(WorkersTest, WithOneThreadAnAheadLoopComputesEachItemAsItIsTaken) {
  workers::set_threads_for_tests(1);
  const std::thread::id caller = std::this_thread::get_id();
  std::vector<std::string> trace;
  services::AheadLoop loop(3, [&](std::int64_t item, std::int32_t) {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    trace.push_back("c" + std::to_string(item));
    return item != 1;
  });
  // Its place at the head of the trace shows that constructing the loop computes nothing.
  trace.push_back("start");
  for (std::int64_t item = 0; item < 3; ++item) trace.push_back(loop.take(item) ? "done" : "back");
  // Item 1 returns false and is reported as "back"; take() does not compute it a second time.
  EXPECT_EQ(trace, (std::vector<std::string>{"start", "c0", "done", "c1", "back", "c2", "done"}));
}

// Death tests match the standard error stream; this sends the child's
// standard output there too.
void console_to_stderr() { ::dup2(2, 1); }

// The statement runs in a child process, so its thread count never reaches the parent and needs no
// reset. Exit code 3 would mean that the stop was missed, and the anchored pattern rejects any
// further output.
TEST(WorkersDeathTest, AStopWhileWorkersRunEndsNormally) {
  EXPECT_EXIT(
      {
        console_to_stderr();
        workers::set_threads_for_tests(8);
        ordered_parallel(
            1000000, 256,
            [](std::int64_t, std::int32_t) {
              std::this_thread::sleep_for(std::chrono::microseconds(50));
              return true;
            },
            [](std::int64_t item, bool) {
              // The stop comes from inside consume, with up to 256 items under way on the workers.
              if (item == 100) services::stop();
            });
        std::exit(3);
      },
      ::testing::ExitedWithCode(0), "^Stop - Program terminated.\n$");
}

// Here the caller stops outside any callback, after taking 101 of a million items, while the loop
// object is still alive.
TEST(WorkersDeathTest, AStopWhileAnAheadLoopIsOpenEndsNormally) {
  EXPECT_EXIT(
      {
        console_to_stderr();
        workers::set_threads_for_tests(8);
        services::AheadLoop loop(1000000, [](std::int64_t, std::int32_t) {
          std::this_thread::sleep_for(std::chrono::microseconds(50));
          return true;
        });
        for (std::int64_t item = 0; item <= 100; ++item) (void)loop.take(item);
        services::stop();
      },
      ::testing::ExitedWithCode(0), "^Stop - Program terminated.\n$");
}

TEST(WorkersDeathTest, ATrappedExceptionInAWorkerEndsTheRunInTheItemsTurn) {
  // The worker sees the division by zero in its flags and hands the item
  // back; the calling thread redoes it with the trap on, after consuming
  // every earlier item.
  EXPECT_EXIT(
      {
        console_to_stderr();
        services::trap_floating_point_errors();
        workers::set_threads_for_tests(4);
        ordered_parallel(
            100, 16,
            [](std::int64_t item, std::int32_t) {
              // Only item 5 divides by zero; the others compute 1/1 and raise no flag.
              volatile float d = item == 5 ? 0.0f : 1.0f;
              volatile float r = 1.0f / d;
              (void)r;
              return true;
            },
            [](std::int64_t item, bool done) {
              // Written before the division below, so "5 again" is out before the trap ends the
              // run.
              services::os::write_stdout(std::to_string(item) + (done ? " " : " again\n"));
              if (!done) {
                volatile float d = 0.0f;
                volatile float r = 1.0f / d;
                (void)r;
              }
            });
        std::exit(3);
      },
      ::testing::ExitedWithCode(1), "^0 1 2 3 4 5 again\nrun-time error ");
}

TEST(WorkersDeathTest, AChildMadeByForkRunsItsOwnLoops) {
  // The parent's pool has threads; a forked child has none of them and
  // must not wait on them.
  workers::set_threads_for_tests(4);
  std::int64_t sum = 0;
  // This loop gives the parent's pool its threads before the fork; without it the child would have
  // nothing stale to inherit.
  ordered_parallel(
      100, 8, [](std::int64_t, std::int32_t) { return true; }, [&](std::int64_t item, bool) { sum += item; });
  ASSERT_EQ(sum, 4950);
  EXPECT_EXIT(
      {
        std::int64_t child = 0;
        ordered_parallel(
            1000, 8, [](std::int64_t, std::int32_t) { return true; },
            [&](std::int64_t item, bool) { child += item; });
        std::exit(child == 499500 ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
  // This test has no fixture and set the count in the parent, so it resets it by hand.
  workers::set_threads_for_tests(0);
}

}  // namespace
