// Crash loops on the platform layer's system-call table: a function runs in a
// forked child where the k-th call of chosen kinds fails with a chosen errno,
// or where the child ends abruptly (_exit, no flush, no exit handler: what a
// kill leaves on disk) at that call. A clean run counts the calls, which
// bounds k; the parent then checks the files after every trial.
//
// The body runs in the child and reports through its exit status only (a
// child's EXPECT would go unseen); the checks run in the parent.
#pragma once

#include <cerrno>
#include <functional>
#include <string>

namespace testsupport::crash {

/// Kinds of system calls in the table; a set is a bitwise or of them.
enum Call : unsigned {
  Open = 1u << 0,
  Read = 1u << 1,
  Write = 1u << 2,
  Pread = 1u << 3,
  Pwrite = 1u << 4,
  Close = 1u << 5,
  Rename = 1u << 6,
  Unlink = 1u << 7,
  Mkdir = 1u << 8,
  Ftruncate = 1u << 9,
};
using Calls = unsigned;

/// Both ways of writing data.
constexpr Calls kWrites = Write | Pwrite;
/// Every call that changes the file system or what a file holds.
constexpr Calls kChanges = Open | Write | Pwrite | Close | Rename | Unlink | Mkdir | Ftruncate;
/// Every call in the table.
constexpr Calls kAll = kChanges | Read | Pread;

/// Exit status of a child ended abruptly by a fault.
constexpr int kAbruptExit = 213;

enum class Action {
  Fail,   // the call returns -1 with the errno, doing nothing
  Exit,   // the process ends at once, before the call
};

/// Which call goes wrong and how.
struct Fault {
  Calls calls = kChanges;   // the kinds that are counted
  int k = 0;                // the counted call (1 = first) that goes wrong; 0 = none
  Action action = Action::Fail;
  int error = EIO;          // errno of a failing call
  bool sticky = false;      // every counted call from the k-th on fails (a full disk)
};

/// What one run in a child did.
struct Trial {
  int status = 0;       // exit status, 128 + signal, or kChildTimedOut
  int counted = 0;      // counted calls the child made (the faulty one included)
  bool hit = false;     // the k-th call was reached
};

/// Runs the body in a forked child with the fault installed.
Trial run_with_fault(const Fault& fault, const std::function<int()>& body, int timeout_ms = 60000);

/// Counts the calls of the kinds in a clean run of the body in a child.
int count_calls(Calls calls, const std::function<int()>& body, int timeout_ms = 60000);

/// Figures of a loop.
struct LoopResult {
  int trials = 0;   // runs with a fault
  int clean = 0;    // counted calls of the clean run
};

/// The loop: prepare(), then a clean run counts the calls; then for every
/// k = 1..count, prepare(), the body under the fault at k (the other fields
/// of `fault` as given), and verify(k, trial) in the parent. `prepare` and
/// `verify` run in the parent; prepare() sets the files up before every run,
/// the clean one included.
LoopResult crash_loop(Fault fault, const std::function<void()>& prepare,
                      const std::function<int()>& body,
                      const std::function<void(int k, const Trial&)>& verify,
                      int timeout_ms = 60000);

/// Readable description of a fault for test traces.
std::string describe(const Fault& fault);

}  // namespace testsupport::crash
