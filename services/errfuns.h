// The fatal report of the numeric routines: the routine's name, the message
// with its % places filled by integers, "Program terminated." and the
// orderly stop (exit status 0).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace services {

/// The message line of the report: each % of the message, in order, filled
/// with the next value at its own width (9 asterisks for a value of 10 or
/// more characters), worked in a text of 200 characters. Once the values run
/// out, the remaining % stay as they stand.
std::string fatal_message(std::string_view message, std::span<const std::int32_t> values);

/// Prints the report on the console ("Fatal error in <name> : " unless the
/// name is blank, the message line, "Program terminated.") and stops.
[[noreturn]] void fatal_report(std::string_view name, std::string_view message,
                               std::span<const std::int32_t> values);

/// Fatal report of a routine; `values` holds `count` integers, one for each
/// % of the message. Never returns.
[[noreturn]] void fatalerr(const char* name, std::int32_t name_len, const char* message,
                           std::int32_t message_len, const std::int32_t* values,
                           std::int32_t count);
/// Fatal report with a single value. Never returns.
[[noreturn]] void fatalerr1(const char* name, std::int32_t name_len, const char* message,
                            std::int32_t message_len, const std::int32_t& value);
/// Fatal report "Table <table> overflow, index=<index> > max=<max>" when
/// index > max; otherwise nothing.
void tabcheck(const char* name, std::int32_t name_len, const char* table, std::int32_t table_len,
              const std::int32_t& max, const std::int32_t& index);

}  // namespace services
