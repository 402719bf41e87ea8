// Exit registry, stop, fatal end and run-time failure.
#include "services/exits.h"

#include "services/console.h"
#include "services/exits_testing.h"
#include "services/platform.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace services {

namespace {

struct Registry {
  std::vector<ExitHandler> handlers;
  std::vector<ExitHandler> first;   // run before the handlers
  bool ran = false;
  bool atexit_installed = false;
  bool failed = false;   // an exit handler could not complete its files
  int status = 0;        // the status the process ends with
};

// Leaked on purpose: it must outlive every static destructor that runs
// before or after the handlers.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

void run_at_exit() { exit_run_handlers(); }

exits::EndHook g_end_hook = nullptr;

}  // namespace

namespace {

void add_once(std::vector<ExitHandler>& list, ExitHandler handler) {
  Registry& r = registry();
  if (!r.atexit_installed) {
    r.atexit_installed = true;
    std::atexit(run_at_exit);
  }
  for (ExitHandler h : list) {
    if (h == handler) return;
  }
  list.push_back(handler);
}

}  // namespace

void exit_register(ExitHandler handler) { add_once(registry().handlers, handler); }

void exit_register_first(ExitHandler handler) { add_once(registry().first, handler); }

void exit_run_handlers() {
  Registry& r = registry();
  if (r.ran) return;
  r.ran = true;
  while (!r.first.empty()) {
    ExitHandler h = r.first.back();
    r.first.pop_back();
    h();
  }
  while (!r.handlers.empty()) {
    ExitHandler h = r.handlers.back();
    r.handlers.pop_back();
    h();
  }
  // A file left incomplete never ends the process with a success status.
  if (r.failed) os::immediate_exit(r.status != 0 ? r.status : 1);
}

void exit_report_failure(std::string_view what) {
  console_end_line();
  os::write_stderr("run-time error " + std::string(what) + "\n");
  registry().failed = true;
}

void exit_process(int status) {
  registry().status = status;
  exit_run_handlers();
  if (g_end_hook != nullptr) {
    registry().ran = false;
    g_end_hook(status);
  }
  std::exit(status);
}

void exits::set_end_hook_for_tests(EndHook hook) { g_end_hook = hook; }

void stop() { stop_text("Stop - Program terminated."); }

void stop_text(std::string_view text) {
  console_end_line();
  console_write(std::string(text) + "\n");
  exit_process(0);
}

void runtime_failure(std::string_view what) {
  console_end_line();
  os::write_stderr("run-time error " + std::string(what) + "\n");
  exit_process(1);
}

namespace {
// Runs in the signal handler of the trap: the process is ending, so the exit
// registry is run as far as it gets before the immediate exit.
void on_floating_point_trap() {
  os::write_stderr("run-time error floating-point exception\n");
  registry().status = 1;
  exit_run_handlers();
  os::immediate_exit(1);
}
}  // namespace

void trap_floating_point_errors() { os::trap_floating_point(on_floating_point_trap); }

}  // namespace services
