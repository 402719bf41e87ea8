// Replacing a file that the host or other runs read (a tool-path result
// file, the operation parameters, a pocket file): the new version is written
// on a channel under the platform's scratch name of the file
// (`os::scratch_name`, beside it), then synced and renamed over it by
// `os::commit_scratch`; it is never deleted first. Until the rename the old
// version stays whole; any end of the run before it (a stop, a run-time
// failure, a fatal report) removes the scratch file.
//
// Every failure on the new version names the file and ends the run in the
// way the replacement was begun with: a run-time failure (status 1) or a
// logged stop through the error trace.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "services/channels.h"
#include "services/exits.h"
#include "services/namecalls.h"
#include "services/platform.h"
#include "services/trterror.h"

namespace finishers {

/// How a failure on the new version ends the run.
enum class OnFailure {
  RuntimeFailure,   // "run-time error ..." on the standard error stream, status 1
  LoggedStop,       // the error trace's stop
};

/// One file being replaced.
struct Replacement {
  std::string path;      // the file, its name resolved
  std::string scratch;   // where its new version is written
  OnFailure on_failure = OnFailure::RuntimeFailure;
};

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

/// Begins the replacement of the file `name` (in the system's form; it is
/// resolved here): its scratch name, which an end of the run removes until
/// end_replacement has put it in place.
inline Replacement begin_replacement(std::string_view name, OnFailure on_failure) {
  Replacement r;
  // A file not there yet resolves too (status -21): its name is what counts.
  (void)services::links::resolve_file_name(name, r.path);
  if (r.path.empty()) r.path = std::string(name);
  r.scratch = services::os::scratch_name(r.path);
  r.on_failure = on_failure;
  services::exit_register(&detail::remove_pending);
  detail::pending() = r.scratch;
  return r;
}

/// Ends the run on a failure on the new version; the old version stays
/// under its name. `what` says what failed ("on writing <scratch>: ...").
[[noreturn]] inline void replacement_failure(const Replacement& r, const std::string& what) {
  const std::string text = what + "; " + r.path + " is left as it was";
  if (r.on_failure == OnFailure::LoggedStop) services::trace_stop(text);
  services::runtime_failure(text);
}

/// The failure of a write of the new version.
[[noreturn]] inline void write_failure(const Replacement& r, std::string_view why) {
  replacement_failure(r, "on writing " + r.scratch + ": " + std::string(why));
}

/// Syncs the closed scratch file and renames it over the file
/// (`os::commit_scratch`); a failure removes the scratch and ends the run
/// naming both.
inline void end_replacement(const Replacement& r) {
  services::os::File f;
  const std::error_code opened = services::os::open_file(r.scratch, services::os::OpenMode::Read, f);
  if (const std::error_code ec = services::os::commit_scratch(r.path, f, opened)) {
    detail::pending().clear();
    replacement_failure(r, "on putting " + r.scratch + " in place of " + r.path + ": " + ec.message());
  }
  detail::pending().clear();
}

/// Closes the channel that holds the new version and puts it in place.
inline void close_replacement(std::int32_t channel, const Replacement& r) {
  if (services::channel_close(channel) != services::IoStatus::Done) replacement_failure(r, "on closing " + r.scratch);
  end_replacement(r);
}

}  // namespace finishers
