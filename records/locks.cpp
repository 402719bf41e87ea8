// Lock files.
//
// Divisions: settings, names and lock-file contents, the fixed routines
// (lock_try, lock_verify_owner, lock_acquire with the breaking of stale locks,
// lock_release, lock_check, file_wait_gone), the setters.
//
// Breaking a stale lock is the delicate step. A waiter judges a lock file
// stale when the same file (device, inode and modification time) has stood
// for the stale limit, and breaks it only when the process id it holds names
// no live process. Several waiters may judge the same file at once, so the
// breaker opens the file, checks that it is the one it judged, takes an
// advisory exclusive lock on that open file, checks that the name still
// refers to it, reads the holder again and only then removes it; a second
// breaker either cannot take the advisory lock or finds the name pointing
// elsewhere, and leaves the new holder's file alone. The advisory lock is
// used only for breaking: holders never keep one, so other programs that use
// the same lock files see nothing but the files.
#include "records/locks.h"

#include "services/console.h"
#include "services/platform.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <system_error>

namespace records {

namespace os = services::os;

// ---- settings -----------------------------------------------------------------

namespace {

struct Settings {
  WaitCallback lock_callback = nullptr;
  void* lock_user = nullptr;
  WaitCallback file_callback = nullptr;
  void* file_user = nullptr;
  bool verbose = false;
  LockTimings timings;
  void (*break_hook)(locks::BreakStep) = nullptr;
};

Settings& settings() {
  static Settings* s = new Settings;
  return *s;
}

// A file made at most this long after the stamp is still the one made at it.
constexpr std::int64_t kOwnMarginSeconds = 6;
// Longest lock name.
constexpr std::size_t kMaxName = 256;
// Bytes of a lock file read for its process id.
constexpr std::size_t kTryReadBytes = 19;
constexpr std::size_t kVerifyReadBytes = 256;
// A process start time may read this much late.
constexpr std::int64_t kStartMarginSeconds = 1;

[[gnu::format(printf, 1, 2)]] void verbose(const char* format, ...) {
  if (!settings().verbose) return;
  char buf[1024];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  if (n > 0) services::console_write(std::string_view(buf, std::min<std::size_t>(sizeof buf - 1, static_cast<std::size_t>(n))));
}

// ---- names and contents ---------------------------------------------------------

// The name at which the lock file is made. The callers (zone file, tool
// journals) hand over names already expanded and normalised; they are used as
// they stand, so that a '$' left in a real directory name is not expanded
// twice. A name too long for the lock routines gives false.
bool lock_file_name(std::string_view name, std::string& out) {
  if (name.empty() || name.size() > kMaxName) return false;
  out.assign(name);
  return true;
}

// The decimal number at the start of a lock file's text (0 when none); a value
// too large for a process id gives 0, which names no process.
std::uint64_t leading_number(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  std::uint64_t v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    v = v * 10 + static_cast<std::uint64_t>(text[i] - '0');
    if (v > 0xFFFFFFFFull) return 0;
  }
  return v;
}

// The text of an open lock file, at most n bytes; false when it cannot be read.
bool read_text(os::File& f, std::size_t n, std::string& text) {
  text.assign(n, '\0');
  std::size_t got = 0;
  if (os::read_file(f, text.data(), n, got)) return false;
  text.resize(got);
  return true;
}

// The text up to its first zero byte.
std::string_view before_nul(const std::string& text) {
  const std::size_t z = text.find('\0');
  return std::string_view(text).substr(0, z == std::string::npos ? text.size() : z);
}

bool holds_pid(const std::string& text, std::int32_t pid) {
  return pid > 0 && leading_number(text) == static_cast<std::uint64_t>(pid);
}

std::string own_pid_text() {
  std::string text = std::to_string(static_cast<unsigned long>(os::process_id()));
  text.push_back('\0');
  return text;
}

// Removes the file at `path` when it still is the open file `f`.
void remove_if_same(const std::string& path, os::File& f) {
  os::FileIdentity mine, now;
  if (os::file_identity(f, mine) || os::file_identity(path, now) || !mine.same_file(now)) return;
  (void)os::remove_file(path);
}

}  // namespace

// ---- lock_try ---------------------------------------------------------------------

std::int32_t lock_try(std::string_view name) {
  std::string path;
  if (!lock_file_name(name, path)) return -2;
  os::File f;
  const std::error_code ec = os::create_exclusive(path, f);
  if (!ec) {
    const std::string text = own_pid_text();
    if (os::write_file(f, text.data(), text.size())) {
      // A lock file without its holder's id would look like a dead holder's:
      // take it away again and report the failure.
      remove_if_same(path, f);
      return -2;
    }
    (void)os::close_file(f);
    return 0;
  }
  if (ec != std::errc::file_exists) return -2;
  if (os::open_file(path, os::OpenMode::Read, f)) return -1;
  std::string text;
  if (!read_text(f, kTryReadBytes, text)) return -1;
  return holds_pid(text, os::process_id()) ? 1 : -1;
}

// ---- lock_verify_owner ------------------------------------------------------------

std::int64_t lock_verify_owner(std::string_view name, std::int32_t pid) {
  std::string path;
  if (!lock_file_name(name, path)) return 0;
  const std::string shown(name);
  os::FileIdentity seen;
  if (os::file_identity(path, seen)) {
    verbose("\nstat error : nomfic = %s\n\n", shown.c_str());
    return 0;
  }
  os::File f;
  if (os::open_file(path, os::OpenMode::Read, f)) {
    verbose("\nopen error : handle = %d , nomfic = %s\n\n", -1, shown.c_str());
    return 0;
  }
  // Time and text are taken from the one open file, so that they belong together.
  os::FileIdentity id;
  if (os::file_identity(f, id)) {
    verbose("\nstat error : nomfic = %s\n\n", shown.c_str());
    return 0;
  }
  std::string text;
  if (!read_text(f, kVerifyReadBytes, text) || text.empty()) {
    verbose("\nread error : nblu = %d\n\n", static_cast<int>(text.size()));
    return 0;
  }
  if (!holds_pid(text, pid)) {
    const std::string lockpid(before_nul(text));
    verbose("\nverif error : startpid = %lu , lockpid = %s\n\n", static_cast<unsigned long>(pid),
            lockpid.c_str());
    return 0;
  }
  return id.mtime;
}

// ---- lock_acquire ---------------------------------------------------------------

namespace {

// True when the process named by a lock file's id is alive and is the one
// that wrote it: a process that started after the file was written only
// reuses the id of the holder, which is gone.
bool holder_lives(std::uint64_t holder, std::int64_t written) {
  if (holder == 0 || !os::process_alive(static_cast<std::int32_t>(holder))) return false;
  std::int64_t started = 0;
  if (os::process_start_time(static_cast<std::int32_t>(holder), started)) return true;
  // The start time is read to the second from the boot time: a second of margin.
  return started <= written + kStartMarginSeconds;
}

// The holder id a lock file names now (0 when it cannot be read).
std::uint64_t holder_of(const std::string& path) {
  os::File f;
  std::string text;
  if (os::open_file(path, os::OpenMode::Read, f) || !read_text(f, kVerifyReadBytes, text)) return 0;
  return leading_number(text);
}

enum class Break {
  Broken,        // the stale file was removed
  Kept,          // not broken: its holder lives, another waiter is breaking it, or it changed
  CannotRemove,  // stale, but it cannot be examined or removed
};

// Breaks the lock file at `path` when it still is the file judged stale and
// its holder is gone.
Break break_stale(const std::string& path, const std::string& shown, const os::FileIdentity& judged) {
  os::File f;
  if (const std::error_code ec = os::open_file(path, os::OpenMode::Read, f)) {
    return ec == std::errc::no_such_file_or_directory ? Break::Kept : Break::CannotRemove;
  }
  os::FileIdentity id;
  if (os::file_identity(f, id)) return Break::CannotRemove;
  if (id != judged) return Break::Kept;
  if (settings().break_hook != nullptr) settings().break_hook(locks::BreakStep::Opened);
  bool taken = false;
  if (os::try_lock_exclusive(f, taken)) return Break::CannotRemove;
  if (!taken) return Break::Kept;   // another waiter is at it
  // Under the advisory lock no other breaker can act on this file; check that
  // the name still refers to it before removing by name.
  os::FileIdentity now;
  if (os::file_identity(path, now) || now != judged) return Break::Kept;
  std::string text;
  if (!read_text(f, kVerifyReadBytes, text)) return Break::CannotRemove;
  const std::uint64_t holder = leading_number(text);
  if (holder_lives(holder, judged.mtime)) return Break::Kept;
  if (settings().break_hook != nullptr) settings().break_hook(locks::BreakStep::Checked);
  verbose("TIME OUT [Lock %s] (%lld , %lld)\n", shown.c_str(), static_cast<long long>(judged.mtime),
          static_cast<long long>(now.mtime));
  if (!os::remove_file(path)) return Break::Broken;
  return os::exists(path) ? Break::CannotRemove : Break::Kept;
}

// Calls a wait callback at most once per wall-clock second, the first poll
// only noting the second.
class CallbackPacer {
 public:
  CallbackPacer(WaitCallback cb, void* user, std::string name) : cb_(cb), user_(user), name_(std::move(name)) {}
  bool set() const { return cb_ != nullptr; }
  // True when the callback asks to stop.
  bool poll(std::int32_t seconds) {
    if (cb_ == nullptr) return false;
    const std::int64_t now = os::wall_clock_seconds();
    if (first_) {
      first_ = false;
      last_ = now;
      return false;
    }
    if (now == last_) return false;
    last_ = now;
    return cb_(user_, name_.c_str(), seconds) != 0;
  }
  void finish(std::int32_t status) {
    if (cb_ != nullptr) (void)cb_(user_, name_.c_str(), -status);
  }

 private:
  WaitCallback cb_;
  void* user_;
  std::string name_;
  bool first_ = true;
  std::int64_t last_ = 0;
};

}  // namespace

std::int64_t lock_acquire(std::string_view name, std::int32_t& status) {
  const Settings& s = settings();
  const std::string shown(name);
  CallbackPacer pacer(s.lock_callback, s.lock_user, shown);
  status = 0;
  std::string path;
  if (!lock_file_name(name, path)) {
    status = 2;
    pacer.finish(status);
    return 0;
  }
  const std::int32_t own = os::process_id();
  std::int64_t reference = os::monotonic_milliseconds();
  os::FileIdentity seen;
  bool seen_valid = !os::file_identity(path, seen);
  std::int32_t unchanged_seconds = 0;
  std::int64_t stamp = 0;
  const std::int64_t wait_start = reference;
  bool announced = false;
  for (;;) {
    const std::int32_t r = lock_try(path);
    if (r == -2) {
      status = 2;
      break;
    }
    if (r >= 0) {
      stamp = lock_verify_owner(path, own);
      if (stamp != 0) break;
      // Not verified (the file went or changed under us): try again after the
      // pause below rather than at once, so that a lasting failure cannot spin.
    } else {
      os::FileIdentity m;
      bool broke = false;
      if (!os::file_identity(path, m)) {
        if (!seen_valid) {
          seen = m;
          seen_valid = true;
        }
        const std::int64_t now = os::monotonic_milliseconds();
        if (m != seen) {
          verbose("[Lock %s] %lld -> %lld\n", shown.c_str(), static_cast<long long>(seen.mtime),
                  static_cast<long long>(m.mtime));
          seen = m;
          reference = now;
        } else if (now - reference >= s.timings.stale_ms) {
          const Break b = break_stale(path, shown, seen);
          broke = b == Break::Broken;
          if (broke) status = 1;
          if (b == Break::CannotRemove) {
            status = 2;
            break;
          }
        }
        unchanged_seconds = static_cast<std::int32_t>((now - reference) / 1000);
        if (!announced && !broke && now - wait_start >= s.timings.stale_ms) {
          // A long wait on a live holder is shown once, naming the lock and
          // its holder; the wait goes on. A dead holder's lock is broken instead.
          const std::uint64_t holder = holder_of(path);
          if (holder_lives(holder, m.mtime)) {
            announced = true;
            services::console_write("Waiting for lock file " + shown + " held by process " +
                                    std::to_string(holder) + "\n");
          }
        }
      }
    }
    if (pacer.poll(unchanged_seconds)) {
      status = 3;
      break;
    }
    os::sleep_ms(s.timings.poll_ms);
  }
  pacer.finish(status);
  return status <= 1 ? stamp : 0;
}

// ---- lock_release ---------------------------------------------------------------

void lock_release(std::string_view name, std::int32_t& result) {
  result = 2;
  std::string path;
  if (!lock_file_name(name, path)) return;
  os::File f;
  if (os::open_file(path, os::OpenMode::Read, f)) return;
  std::string text;
  if (!read_text(f, kVerifyReadBytes, text) || !holds_pid(text, os::process_id())) return;
  os::FileIdentity mine, now;
  if (os::file_identity(f, mine) || os::file_identity(path, now) || !mine.same_file(now)) return;
  if (!os::remove_file(path)) result = 1;
}

// ---- lock_check -------------------------------------------------------------------

std::int32_t lock_check(std::string_view name, std::int64_t stamp) {
  if (stamp == 0) return 0;
  std::string path;
  if (!lock_file_name(name, path)) return 0;
  os::File f;
  if (os::open_file(path, os::OpenMode::Read, f)) return 0;
  os::FileIdentity id;
  std::string text;
  if (os::file_identity(f, id) || !read_text(f, kVerifyReadBytes, text)) return 0;
  if (!holds_pid(text, os::process_id())) return 0;
  return id.mtime - stamp < kOwnMarginSeconds ? 1 : 0;
}

// ---- file_wait_gone ---------------------------------------------------------------

void file_wait_gone(std::string_view name, std::int32_t& status, std::int32_t timeout_seconds) {
  const Settings& s = settings();
  CallbackPacer pacer(s.file_callback, s.file_user, std::string(name));
  status = 0;
  if (name.size() > kMaxName) {
    status = 2;
    pacer.finish(status);
    return;
  }
  const std::int64_t limit_ms =
      timeout_seconds < 0 ? s.timings.stale_ms : static_cast<std::int64_t>(timeout_seconds) * 1000;
  const std::int64_t start = os::monotonic_milliseconds();
  while (os::exists(name)) {
    const std::int64_t waited = os::monotonic_milliseconds() - start;
    if (waited >= limit_ms) {
      status = 1;
      if (os::remove_file(name)) {
        status = 2;
        break;
      }
      continue;
    }
    if (pacer.poll(static_cast<std::int32_t>(waited / 1000))) {
      status = 3;
      break;
    }
    os::sleep_ms(s.timings.poll_ms);
  }
  pacer.finish(status);
}

// ---- setters -----------------------------------------------------------------------

void lock_set_wait_callback(WaitCallback callback, void* user) {
  settings().lock_callback = callback;
  settings().lock_user = user;
}

void file_wait_set_callback(WaitCallback callback, void* user) {
  settings().file_callback = callback;
  settings().file_user = user;
}

void lock_set_verbose(std::int32_t flag) { settings().verbose = flag != 0; }

LockTimings lock_timings() { return settings().timings; }

void locks::set_timings_for_tests(const LockTimings& timings) { settings().timings = timings; }

void locks::set_break_hook_for_tests(void (*hook)(locks::BreakStep)) { settings().break_hook = hook; }

void locks::reset_for_tests() { settings() = Settings{}; }

}  // namespace records
