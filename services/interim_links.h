// Calls into units that other modules are still building (file resolution
// and name expansion, file deletion, the fatal report). Each is one small
// function here, so that wiring the real unit changes this file only.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace services::links {

/// Resolves a file name into at most `size` characters (blank-trimmed);
/// returns the resolver's status (0, -21 missing, -32, -42, -43, ...).
std::int32_t resolve_file_name(std::string_view name, std::string& resolved, std::size_t size = 200);

/// Expands $NAME references and normalises the separators into at most
/// `size` characters; returns the expansion status.
std::int32_t expand_name(std::string_view name, std::string& expanded, std::size_t size = 1024);

/// Expands and resolves the name, then deletes the file; 0, or -21 when it
/// cannot be deleted (a missing file included).
std::int32_t delete_file(std::string_view name);

/// The fatal report of the numeric routines: "Fatal error in " + routine +
/// " : " (left out for a blank routine), the message with each % replaced by
/// the next value, "Program terminated.", then the orderly stop.
[[noreturn]] void fatal_report(std::string_view routine, std::string_view message,
                               std::initializer_list<std::int32_t> values);

}  // namespace services::links
