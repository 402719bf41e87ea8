// The printers module: warning, fatal and trace printers with their flags.
#include "services/printers.h"

#include "services/console.h"
#include "services/exits.h"
#include "services/platform.h"

#include <string>

namespace services {

namespace {
bool g_quiet = false;
bool g_to_stdout = false;

void write_line(bool to_stdout, const char* text) {
  // A null text prints an empty line. Text and line end are joined first, so they go out in one
  // call.
  std::string line = text != nullptr ? text : "";
  line += '\n';
  if (to_stdout) {
    console_write(line);
  } else {
    os::write_stderr(line);
  }
}
}  // namespace

Printer warning_printer = print_warning;
Printer fatal_printer = print_fatal;
Printer trace_printer = print_trace;

void print_warning(const char* text) {
  // The to-stdout flag is tested first, so it outranks quiet: with both set, the warning still
  // appears on standard output.
  if (g_to_stdout) {
    write_line(true, text);
  } else if (!g_quiet) {
    write_line(false, text);
  }
}

void print_fatal(const char* text) {
  // The quiet flag is not consulted, so a fatal message is printed even when warnings are
  // silenced.
  write_line(g_to_stdout, text);
  exit_process(-1);
}

void print_trace(const char* text) {
  // Without the to-stdout flag the trace is dropped, not sent to standard error.
  if (g_to_stdout) write_line(true, text);
}

std::int32_t printer_quiet_set(std::int32_t flag) {
  const std::int32_t previous = g_quiet ? 1 : 0;
  g_quiet = flag != 0;
  return previous;
}

std::int32_t printer_stdout_set(std::int32_t flag) {
  const std::int32_t previous = g_to_stdout ? 1 : 0;
  g_to_stdout = flag != 0;
  return previous;
}

void warn(const char* text) { warning_printer(text); }

void fatal(const char* text) {
  fatal_printer(text);
  exit_process(-1);
}

void trace(const char* text) { trace_printer(text); }

}  // namespace services
