// Lock files: programs of one zone keep out of each other's way around the
// zone file and the tool journals. A lock is held by the process that created
// its lock file and released by removing it. The file holds the holder's
// process id as decimal text and one zero byte, nothing else; its
// modification time is the lock stamp, which callers keep and hand back to
// lock_check before each later use of the lock (a stamp of 0 means no lock).
//
// Guarantees (see LockFiles tests):
// (1) A lock is never broken while its holder is alive; a lock whose holder
//     is gone is broken once its file has stayed unchanged for the stale limit
//     (10 s). A holder id taken by a process that started after the lock file
//     was written names a holder that is gone (its id was reused).
// (2) Two processes never hold one lock at once, also when several waiters
//     find the same stale lock together.
// (3) A process removes only a lock file that holds its own process id.
// (4) A failed acquire returns the stamp 0.
// (5) A wait longer than the stale limit on a live holder prints one console
//     line naming the lock file and the holder's id, and goes on.
#pragma once

#include <cstdint>
#include <string_view>

namespace records {

/// A waiting routine's callback: (user value, file name, seconds waited);
/// not 0 asks the wait to stop. At the end of the wait it is called once more
/// with the negated final status in place of the seconds.
using WaitCallback = std::int32_t (*)(void* user, const char* name, std::int32_t seconds);

/// One try at the lock: 0 created now, 1 the file already holds our process
/// id (taken again); -1 held by another process; -2 the file cannot be created
/// for another reason (missing directory, no permission, name too long).
std::int32_t lock_try(std::string_view name);

/// Waits for the lock, polling; returns the lock stamp, 0 on failure. Status:
/// 0 taken, 1 taken after breaking a stale lock, 2 failed, 3 stopped by the
/// lock-wait callback.
std::int64_t lock_acquire(std::string_view name, std::int32_t& status);

/// The lock file's modification time when the file holds that process id; else 0.
std::int64_t lock_verify_owner(std::string_view name, std::int32_t pid);

/// Removes the lock file when it holds our process id: result 1 removed, 2 not
/// (missing, another process's, or not removable).
void lock_release(std::string_view name, std::int32_t& result);

/// 1 while the lock file is still ours and the one made at the stamp (made
/// less than 6 s after it); else 0.
std::int32_t lock_check(std::string_view name, std::int64_t stamp);

/// Waits for a file to disappear; after the time-out (seconds, negative means
/// 10) removes it itself, whatever it is a lock of: never use it on locks.
/// Status 0 the file is gone, 1 removed after the time-out, 2 could not be
/// removed, 3 stopped by the file-wait callback.
void file_wait_gone(std::string_view name, std::int32_t& status, std::int32_t timeout_seconds);

/// Sets the lock-wait callback and its user value (null: none).
void lock_set_wait_callback(WaitCallback callback, void* user);
/// Sets the file-wait callback and its user value (null: none).
void file_wait_set_callback(WaitCallback callback, void* user);
/// Not 0: the lock routines print their diagnostics on the standard output.
void lock_set_verbose(std::int32_t flag);

/// Timing figures of the waits.
struct LockTimings {
  std::int32_t poll_ms = 200;      // between two tries
  std::int32_t stale_ms = 10000;   // a lock file unchanged this long is stale; default time-out of file_wait_gone
};

/// The figures in use.
LockTimings lock_timings();

namespace locks {
/// Points inside the breaking of a stale lock, for tests that widen the
/// windows between its steps.
enum class BreakStep {
  Opened,   // the stale file is open and found to be the one judged stale
  Checked,  // under the advisory lock, just before the removal
};
/// Test-only: a function called at each step (null: none).
void set_break_hook_for_tests(void (*hook)(BreakStep));
/// Test-only: replaces the figures (reset_for_tests() restores the defaults).
void set_timings_for_tests(const LockTimings& timings);
/// Test-only: callbacks, verbose flag and timings back to their start values.
void reset_for_tests();
}  // namespace locks

}  // namespace records
