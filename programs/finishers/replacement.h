// Replacing a file that the host or other runs read (a tool-path result
// file): the new version is written under a scratch name of this process in
// the same directory, synced, and renamed over the old one, never deleted
// first. Until the rename the old version stays whole; any end of the run
// before it (a stop, a run-time failure) removes the scratch file.
#pragma once

#include <string>
#include <system_error>

#include "services/exits.h"
#include "services/platform.h"

namespace finishers {

/// Suffix of a scratch name.
inline constexpr const char* kScratchSuffix = ".tmp";

/// The scratch name of this process for the new version of a file: the
/// file's name, "." and the process id, then kScratchSuffix.
inline std::string scratch_name(const std::string& path) {
  return path + "." + std::to_string(services::os::process_id()) + kScratchSuffix;
}

namespace detail {
inline std::string& pending() {
  static std::string* s = new std::string;
  return *s;
}
inline void remove_pending() {
  std::string& s = pending();
  if (s.empty()) return;
  (void)services::os::remove_file(s);
  s.clear();
}
}  // namespace detail

/// Marks the scratch file as unfinished: an end of the run removes it.
inline void begin_replacement(const std::string& scratch) {
  services::exit_register(&detail::remove_pending);
  detail::pending() = scratch;
}

/// The run-time failure of a file operation on the new version; the old
/// version stays under its name.
[[noreturn]] inline void replacement_failure(const std::string& what, const std::string& path) {
  services::runtime_failure(what + "; " + path + " is left as it was");
}

/// Syncs the closed scratch file and renames it over the file; a failure
/// is a run-time failure that names both.
inline void end_replacement(const std::string& scratch, const std::string& path) {
  std::error_code ec;
  {
    services::os::File f;
    ec = services::os::open_file(scratch, services::os::OpenMode::Read, f);
    if (!ec) ec = services::os::sync_file(f);
    if (const std::error_code closed = services::os::close_file(f); !ec) ec = closed;
  }
  if (ec) replacement_failure("on flushing " + scratch + ": " + ec.message(), path);
  if ((ec = services::os::rename_file(scratch, path))) {
    replacement_failure("on renaming " + scratch + " to " + path + ": " + ec.message(), path);
  }
  detail::pending().clear();
}

}  // namespace finishers
