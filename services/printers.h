// The three printers through which every library function prints, and the
// two flags that steer them.
#pragma once

#include <cstdint>

namespace services {

using Printer = void (*)(const char* text);

/// Warning: standard output when the to-stdout flag is set, else the
/// standard error stream unless the quiet flag is set.
void print_warning(const char* text);
/// Fatal message: standard output (to-stdout flag) or the standard error
/// stream, then the end of the process with exit status -1.
[[noreturn]] void print_fatal(const char* text);
/// Trace: standard output only when the to-stdout flag is set.
void print_trace(const char* text);

/// Sets the quiet flag to (flag != 0); returns the previous value.
std::int32_t printer_quiet_set(std::int32_t flag);
/// Sets the to-stdout flag to (flag != 0); returns the previous value.
std::int32_t printer_stdout_set(std::int32_t flag);

/// The printer references; callers print only through these.
extern Printer warning_printer;
extern Printer fatal_printer;
extern Printer trace_printer;

/// Prints through the warning reference.
void warn(const char* text);
/// Prints through the fatal reference; ends the process even if the printer returns.
[[noreturn]] void fatal(const char* text);
/// Prints through the trace reference.
void trace(const char* text);

}  // namespace services
