// The operating system as the rest of the system sees it. Nothing outside
// services/platform* calls the operating system directly.
//
// File names arrive in the system's own form (separators normalised to single
// backslashes, as name resolution leaves them); every function converts them
// with native_name() just before the call. Functions report through an
// std::error_code; an out argument is defined only when the code is success.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace services::os {

/// The native (POSIX) form of a name in the system's form: backslashes become slashes.
std::string native_name(std::string_view name);

/// An open file descriptor; closed when the holder goes away unless released.
class File {
 public:
  File() = default;
  explicit File(int fd) : fd_(fd) {}
  File(File&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  File& operator=(File&& o) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();
  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  /// Gives up ownership of the descriptor and returns it.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

enum class OpenMode {
  Read,         // existing file, read only
  ReadWrite,    // existing file, read and write
  Create,       // create or truncate, read and write
  Append,       // create when missing, writes go to the end, reads allowed
  CreateNew,    // create, failing when the name exists (read and write)
  Keep,         // create when missing, keep what the file holds (read and write)
};

std::error_code open_file(std::string_view name, OpenMode mode, File& out);
/// Creates the file exclusively with read and write permission (lock files).
std::error_code create_exclusive(std::string_view name, File& out);
std::error_code close_file(File& f);
/// Reads up to n bytes; got < n only at the end of the file.
std::error_code read_file(File& f, void* buf, std::size_t n, std::size_t& got);
/// Writes all n bytes (short writes are continued).
std::error_code write_file(File& f, const void* buf, std::size_t n);
std::error_code read_at(File& f, std::int64_t offset, void* buf, std::size_t n, std::size_t& got);
std::error_code write_at(File& f, std::int64_t offset, const void* buf, std::size_t n);
enum class Whence { Begin, Current, End };
std::error_code seek_file(File& f, std::int64_t offset, Whence whence, std::int64_t& pos);
std::error_code file_size(File& f, std::int64_t& size);
std::error_code truncate_file(File& f, std::int64_t size);
std::error_code sync_file(File& f);
/// Starts the disk writes of [offset, offset + n) without waiting for them,
/// so that a later sync_file has less left to wait for. Only a hint: a
/// platform without it does nothing, and a failure shows at the sync.
void start_writeback(File& f, std::int64_t offset, std::size_t n);
/// Lets the pages of the named file that are on disk leave the page cache,
/// for a file about to be replaced: the rename that drops it then has
/// fewer to free. Only a hint: the file is unchanged, and a platform
/// without it (or a name that does not open) does nothing.
void drop_cached_pages(std::string_view name);
/// Waits for an advisory exclusive lock on the open file; closing the file releases it.
std::error_code lock_file_exclusive(File& f);

/// Whole-file helpers for small files.
std::error_code read_whole_file(std::string_view name, std::string& out);
std::error_code write_whole_file(std::string_view name, std::string_view bytes);

bool exists(std::string_view name);
bool is_directory(std::string_view name);
bool is_regular_file(std::string_view name);
/// Removes a plain file; anything else is refused with errc::operation_not_permitted.
std::error_code remove_file(std::string_view name);
std::error_code rename_file(std::string_view from, std::string_view to);
std::error_code make_directory(std::string_view name);
std::error_code remove_directory(std::string_view name);
/// Modification time in seconds since the epoch.
std::error_code modification_time(std::string_view name, std::int64_t& seconds);

/// What tells one file from another that later takes its name, and a file
/// from itself after a change: device and inode (which a new file may reuse),
/// size and modification time (seconds, and its nanoseconds).
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t mtime = 0;
  std::int64_t mtime_ns = 0;
  /// Same file (device and inode), whatever its modification time.
  bool same_file(const FileIdentity& o) const { return device == o.device && inode == o.inode; }
  bool operator==(const FileIdentity&) const = default;
};
/// Identity of the file a name refers to now.
std::error_code file_identity(std::string_view name, FileIdentity& out);
/// Identity of an open file (which may no longer have a name).
std::error_code file_identity(File& f, FileIdentity& out);
/// Takes an advisory exclusive lock on the open file without waiting: `taken`
/// is false when another open file holds it. The lock goes when the file is closed.
std::error_code try_lock_exclusive(File& f, bool& taken);
/// Names of the entries of a directory (without "." and "..").
std::error_code list_directory(std::string_view name, std::vector<std::string>& out);
/// The current directory in the system's form.
std::error_code current_directory(std::string& out);

std::int32_t process_id();
/// True when a process with that id exists (or cannot be told apart from one).
bool process_alive(std::int32_t pid);
void sleep_ms(int ms);

/// The process environment: true and the value when the variable is set.
bool get_env(std::string_view name, std::string& value);
void set_env(std::string_view name, std::string_view value);
void unset_env(std::string_view name);

/// Wall clock in seconds since the epoch.
std::int64_t wall_clock_seconds();
/// A clock that never goes back, in milliseconds from an arbitrary origin (durations only).
std::int64_t monotonic_milliseconds();
/// Local date and time of the given wall-clock second.
std::tm local_time(std::int64_t seconds);
int processor_count();
/// Memory available to the process in bytes (an estimate, never allocated to measure).
std::uint64_t free_memory_bytes();

/// Console: unbuffered writes to the standard output and error streams.
void write_stdout(std::string_view bytes);
void write_stderr(std::string_view bytes);
/// One line from the standard input without its line end; false at its end.
bool read_stdin_line(std::string& line);
/// True when the standard output is a terminal.
bool stdout_is_terminal();

/// Ends the process at once with the status, without any exit handler.
[[noreturn]] void immediate_exit(int status);
/// Traps floating-point invalid operation, division by zero and overflow; the
/// handler receives control in a signal context and must not return.
void trap_floating_point(void (*handler)());

// ---- replacing files whole, process start times ---------------------------

/// A name beside `name` (same directory) unique to this process, for a
/// scratch file that is renamed over `name` once complete.
std::string scratch_name(std::string_view name);
/// Opens a new scratch file for `name` (scratch_name, made empty) to write.
std::error_code create_scratch(std::string_view name, File& out);
/// Ends a scratch file of `name`: flushes it to the disk, closes it and
/// renames it over the name; on failure (or when `failed` is already set)
/// removes the scratch and returns the first failure, the old file intact.
std::error_code commit_scratch(std::string_view name, File& scratch, std::error_code failed = {});
/// Replaces the file whole: writes the bytes under scratch_name(name), flushes
/// them to the disk, closes and renames the scratch over the name. The old
/// file is never deleted first; on failure the scratch is removed and the old
/// file (or its absence) stays as it was.
std::error_code replace_file(std::string_view name, std::string_view bytes);
/// The second (since the epoch) at which the process started; an error when
/// it cannot be told (no such process, no process table).
std::error_code process_start_time(std::int32_t pid, std::int64_t& seconds);

/// Called after this process made (present) or removed a directory entry by
/// one of the calls above: a creating open, rename, unlink, mkdir, rmdir. The
/// name is the one the call was given. One hook; null for none.
using NameChangeHook = void (*)(std::string_view name, bool present);
void set_name_change_hook(NameChangeHook hook);
/// True when the name is a directory entry (a link is not followed: a
/// dangling link exists).
bool entry_exists(std::string_view name);

}  // namespace services::os
