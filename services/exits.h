// The one way out of a process. Every end (normal return from main, stop,
// fatal end, run-time failure) runs the exit registry, so that the record
// units, zone file, journals, channels and locks are closed on every path.
#pragma once

#include <string_view>

namespace services {

using ExitHandler = void (*)();

/// Adds a handler to the exit registry (once; a second registration of the
/// same handler is ignored). Handlers run in reverse order of registration.
void exit_register(ExitHandler handler);

/// Adds a handler that runs before every handler of exit_register (once;
/// for the worker threads, which must stop before any table or file they
/// may read is closed).
void exit_register_first(ExitHandler handler);

/// Runs the registered handlers once; later calls do nothing.
void exit_run_handlers();

/// Ends the process with the status after running the exit registry.
[[noreturn]] void exit_process(int status);

/// Orderly stop: "Stop - Program terminated." on a line of its own on the
/// standard output, exit status 0.
[[noreturn]] void stop();

/// Stop with a text of its own in place of the stop line, exit status 0.
[[noreturn]] void stop_text(std::string_view text);

/// Run-time failure: "run-time error " + what on the standard error stream,
/// exit status 1.
[[noreturn]] void runtime_failure(std::string_view what);

/// For exit handlers that meet a failure (a file they cannot complete):
/// "run-time error " + what on the standard error stream at once; once the
/// handlers have run, the process ends with status 1 where it would have
/// ended with 0.
void exit_report_failure(std::string_view what);

/// Traps floating-point invalid operation, division by zero and overflow as
/// run-time failures. Called by the programs at their start, never by tests.
void trap_floating_point_errors();

}  // namespace services
