// The name services as the channel, per-tool name and error-trace units call
// them, over std::string: file resolution, name expansion, file deletion and
// the fatal report of the numeric routines.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace services::links {

/// Resolves a file name into a field of `size` characters (blank-trimmed
/// result); returns the resolver's status (0, -21 missing, -32, -42, -43, ...).
std::int32_t resolve_file_name(std::string_view name, std::string& resolved, std::size_t size = 200);

/// Expands references and normalises the separators within a field of
/// `size` characters; returns the expansion status.
std::int32_t expand_name(std::string_view name, std::string& expanded, std::size_t size = 1024);

/// Deletes the file through the record-file deletion; its status.
std::int32_t delete_file(std::string_view name);

/// The fatal report of the numeric routines; never returns.
[[noreturn]] void fatal_report(std::string_view routine, std::string_view message,
                               std::initializer_list<std::int32_t> values);

}  // namespace services::links
