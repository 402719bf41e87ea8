// POSIX implementation of the platform layer.
//
// Divisions: the system-call table (fault injection), names, files, the file
// system, processes and time, environment, console, process exit and traps.
#include "services/platform.h"

#include "services/platform_testing.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fenv.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <thread>
#include <time.h>
#include <unistd.h>

#include <chrono>

namespace services::os {

// ---- system-call table --------------------------------------------------

namespace {

// Implements files, directories, locks, processes, the environment, the console and floating-point
// traps on POSIX calls. File operations that a test may want to fail go through the table behind
// sc(), while others, such as fstat, lstat and fsync, call the system directly. Failures come back
// as error codes built from errno or as false, and a name passes through native_name before it
// reaches a path call. Code that makes, renames or removes an entry then tells the name-change
// hook. Whole-file replacement builds on these parts: write a scratch file, sync, close, rename.
int sys_open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

// Asks Linux to start writing the dirty pages of the range without waiting for them, so success
// says nothing about durability; sync_file gives that. Elsewhere it reports success and does
// nothing.
int sys_writeback(int fd, off_t offset, off_t n) {
#if defined(__linux__)
  return ::sync_file_range(fd, offset, n, SYNC_FILE_RANGE_WRITE);
#else
  (void)fd;
  (void)offset;
  (void)n;
  return 0;
#endif
}

// The initialiser is positional, so its order must follow the members of Syscalls. read and write,
// or pread and pwrite, swapped by mistake might not be caught by eye.
testing::Syscalls make_default() {
  return testing::Syscalls{sys_open, ::read,   ::write, ::pread, ::pwrite,
                           ::close,  ::rename, ::unlink, ::mkdir, ::ftruncate, sys_writeback};
}

// Reads errno at the moment of the call, so it must come right after the failed call, before
// anything else can overwrite errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

// Hands out a reference to a function-local static, built on first use. An entry replaced through
// it takes effect at the next sc() call, for the whole process.
testing::Syscalls& testing::syscalls() {
  static Syscalls table = make_default();
  return table;
}

// A second table built from the same defaults, so swaps made in the live table never reach it and
// a test can copy entries back from here.
const testing::Syscalls& testing::default_syscalls() {
  static const Syscalls table = make_default();
  return table;
}

namespace {
testing::Syscalls& sc() { return testing::syscalls(); }

// Retries a call interrupted by a signal; the only place EINTR is handled.
template <typename F>
auto robust(F f) {
  // Repeats only while the call fails with EINTR; any other negative result goes back with errno
  // intact for last_error. The callable runs again from the start, so it must be repeatable
  // without side effects of its own.
  for (;;) {
    auto r = f();
    if (r >= 0 || errno != EINTR) return r;
  }
}
}  // namespace

// ---- names ----------------------------------------------------------------

std::string native_name(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

// ---- files ----------------------------------------------------------------

File& File::operator=(File&& o) noexcept {
  // The descriptor already held is closed before the new one is taken, and the source is set to -1
  // so that only one File closes it. Without the self-test, a self-move would close the descriptor
  // and lose it.
  if (this != &o) {
    if (fd_ >= 0) sc().close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

// An error from this close is lost. Code that must know whether its data was accepted calls
// close_file first.
File::~File() {
  if (fd_ >= 0) sc().close(fd_);
}

namespace {
// A plain pointer without a lock; null means that nobody is told.
NameChangeHook g_name_change_hook = nullptr;

// Tells the hook that this process made or removed the directory entry.
void name_changed(std::string_view name, bool present) {
  if (g_name_change_hook != nullptr) g_name_change_hook(name, present);
}

// On failure `out` keeps whatever it held; on success the move assignment closes its former
// descriptor. O_CLOEXEC keeps the descriptor from leaking into programs started by exec. With
// O_CREAT the hook is told that the entry is present, even if the file was there before.
std::error_code open_flags(std::string_view name, int flags, File& out) {
  if (name.empty()) return std::make_error_code(std::errc::no_such_file_or_directory);
  const std::string path = native_name(name);
  const int fd = robust([&] { return sc().open(path.c_str(), flags | O_CLOEXEC, 0666); });
  if (fd < 0) return last_error();
  out = File(fd);
  if ((flags & O_CREAT) != 0) name_changed(name, true);
  return {};
}
}  // namespace

std::error_code open_file(std::string_view name, OpenMode mode, File& out) {
  int flags = 0;
  switch (mode) {
    case OpenMode::Read: flags = O_RDONLY; break;
    case OpenMode::ReadWrite: flags = O_RDWR; break;
    case OpenMode::Create: flags = O_RDWR | O_CREAT | O_TRUNC; break;
    case OpenMode::Append: flags = O_RDWR | O_CREAT | O_APPEND; break;
    case OpenMode::CreateNew: flags = O_RDWR | O_CREAT | O_EXCL; break;
    case OpenMode::Keep: flags = O_RDWR | O_CREAT; break;
  }
  std::error_code ec = open_flags(name, flags, out);
  // POSIX lets a directory be opened read-only, and the failure would otherwise show up only at
  // the first read. The check closes the descriptor and reports is_a_directory at once.
  if (!ec && (mode == OpenMode::Read || mode == OpenMode::ReadWrite || mode == OpenMode::Keep)) {
    struct stat st {};
    if (::fstat(out.fd(), &st) == 0 && S_ISDIR(st.st_mode)) {
      close_file(out);
      return std::make_error_code(std::errc::is_a_directory);
    }
  }
  return ec;
}

// O_EXCL makes the test for an existing entry and the creation one atomic step, so of several
// processes trying the same name just one succeeds.
std::error_code create_exclusive(std::string_view name, File& out) {
  return open_flags(name, O_RDWR | O_CREAT | O_EXCL, out);
}

// A file that is not open counts as success, so closing twice does no harm.
std::error_code close_file(File& f) {
  if (!f.is_open()) return {};
  const int fd = f.release();
  // Not wrapped in robust: on Linux the descriptor is already freed when close reports EINTR, and
  // a second close could hit a descriptor that another thread has just received.
  if (sc().close(fd) != 0) return last_error();
  return {};
}

// Loops because read may deliver less than asked. End of file is not an error: asking 100 bytes of
// a 60-byte file returns success with got = 60. After an error, `got` still counts the bytes read
// before it.
std::error_code read_file(File& f, void* buf, std::size_t n, std::size_t& got) {
  got = 0;
  auto* p = static_cast<char*>(buf);
  while (got < n) {
    const ssize_t r = robust([&] { return sc().read(f.fd(), p + got, n - got); });
    if (r < 0) return last_error();
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return {};
}

std::error_code write_file(File& f, const void* buf, std::size_t n) {
  const auto* p = static_cast<const char*>(buf);
  std::size_t done = 0;
  while (done < n) {
    const ssize_t r = robust([&] { return sc().write(f.fd(), p + done, n - done); });
    if (r < 0) return last_error();
    // A write that accepts nothing would otherwise repeat for ever, so it is turned into an I/O
    // error.
    if (r == 0) return std::make_error_code(std::errc::io_error);
    done += static_cast<std::size_t>(r);
  }
  return {};
}

// Works like read_file but at an explicit offset, leaving the file position alone. Each turn moves
// the offset with the bytes already read: from 1000, after 300 bytes, the next pread starts at
// 1300.
std::error_code read_at(File& f, std::int64_t offset, void* buf, std::size_t n, std::size_t& got) {
  got = 0;
  auto* p = static_cast<char*>(buf);
  while (got < n) {
    const ssize_t r = robust([&] {
      return sc().pread(f.fd(), p + got, n - got, static_cast<off_t>(offset + static_cast<std::int64_t>(got)));
    });
    if (r < 0) return last_error();
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return {};
}

// On an error part of the range may already be written, and the count is not reported. On Linux a
// descriptor opened with O_APPEND writes at the end of the file whatever offset is given.
std::error_code write_at(File& f, std::int64_t offset, const void* buf, std::size_t n) {
  const auto* p = static_cast<const char*>(buf);
  std::size_t done = 0;
  while (done < n) {
    const ssize_t r = robust([&] {
      return sc().pwrite(f.fd(), p + done, n - done, static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
    });
    if (r < 0) return last_error();
    if (r == 0) return std::make_error_code(std::errc::io_error);
    done += static_cast<std::size_t>(r);
  }
  return {};
}

// `pos` receives the resulting position from the start of the file, whichever origin was used, and
// is left alone on failure.
std::error_code seek_file(File& f, std::int64_t offset, Whence whence, std::int64_t& pos) {
  const int w = whence == Whence::Begin ? SEEK_SET : whence == Whence::Current ? SEEK_CUR : SEEK_END;
  const off_t r = ::lseek(f.fd(), static_cast<off_t>(offset), w);
  if (r < 0) return last_error();
  pos = static_cast<std::int64_t>(r);
  return {};
}

std::error_code file_size(File& f, std::int64_t& size) {
  struct stat st {};
  if (::fstat(f.fd(), &st) != 0) return last_error();
  size = static_cast<std::int64_t>(st.st_size);
  return {};
}

// Growing is possible as well as shrinking: the added range reads as zeros. The file position does
// not move.
std::error_code truncate_file(File& f, std::int64_t size) {
  if (robust([&] { return sc().ftruncate(f.fd(), static_cast<off_t>(size)); }) != 0) return last_error();
  return {};
}

std::error_code sync_file(File& f) {
  if (::fsync(f.fd()) != 0) return last_error();
  return {};
}

void start_writeback(File& f, std::int64_t offset, std::size_t n) {
  (void)sc().writeback(f.fd(), static_cast<off_t>(offset), static_cast<off_t>(n));
}

// A hint only, and failures are ignored. Length 0 means up to the end of the file; Linux does not
// drop dirty pages, so data not yet written back stays cached.
void drop_cached_pages(std::string_view name) {
#if defined(POSIX_FADV_DONTNEED)
  File f;
  if (open_file(name, OpenMode::Read, f)) return;
  (void)::posix_fadvise(f.fd(), 0, 0, POSIX_FADV_DONTNEED);
#else
  (void)name;
#endif
}

// Waits until the lock is free. A flock lock belongs to the open file description, so it ends when
// the last descriptor for it is closed, and it binds only processes that also use flock.
std::error_code lock_file_exclusive(File& f) {
  if (robust([&] { return ::flock(f.fd(), LOCK_EX); }) != 0) return last_error();
  return {};
}

std::error_code read_whole_file(std::string_view name, std::string& out) {
  File f;
  if (auto ec = open_file(name, OpenMode::Read, f)) return ec;
  std::string data;
  char buf[8192];
  for (;;) {
    std::size_t got = 0;
    if (auto ec = read_file(f, buf, sizeof buf, got)) return ec;
    data.append(buf, got);
    // A short block marks the end: 10000 bytes arrive as 8192 and 1808. A file of exactly 8192
    // bytes needs a second turn that reads 0.
    if (got < sizeof buf) break;
  }
  // `out` is assigned only here, so a failed read leaves the caller's text as it was.
  out = std::move(data);
  return {};
}

// Truncates the target before writing, so a failure midway leaves it short; replace_file keeps the
// old contents until the new ones are complete.
std::error_code write_whole_file(std::string_view name, std::string_view bytes) {
  File f;
  if (auto ec = open_file(name, OpenMode::Create, f)) return ec;
  if (auto ec = write_file(f, bytes.data(), bytes.size())) return ec;
  return close_file(f);
}

// ---- file system ----------------------------------------------------------

namespace {
// Follows symbolic links, so a link whose target is gone counts as absent. An empty name returns
// false without setting errno.
bool stat_name(std::string_view name, struct stat& st) {
  if (name.empty()) return false;
  const std::string path = native_name(name);
  return ::stat(path.c_str(), &st) == 0;
}
}  // namespace

bool exists(std::string_view name) {
  struct stat st {};
  return stat_name(name, st);
}

bool is_directory(std::string_view name) {
  struct stat st {};
  return stat_name(name, st) && S_ISDIR(st.st_mode);
}

bool is_regular_file(std::string_view name) {
  struct stat st {};
  return stat_name(name, st) && S_ISREG(st.st_mode);
}

// Uses lstat so that a link is judged, and removed, as itself and not as its target. Directories,
// devices, pipes and sockets are refused with operation_not_permitted.
std::error_code remove_file(std::string_view name) {
  struct stat st {};
  const std::string path = native_name(name);
  if (name.empty() || ::lstat(path.c_str(), &st) != 0) {
    return name.empty() ? std::make_error_code(std::errc::no_such_file_or_directory) : last_error();
  }
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
    return std::make_error_code(std::errc::operation_not_permitted);
  }
  if (sc().unlink(path.c_str()) != 0) return last_error();
  name_changed(name, false);
  return {};
}

// An existing target is replaced atomically. The hook hears first that the old name is gone, then
// that the new one is present.
std::error_code rename_file(std::string_view from, std::string_view to) {
  const std::string a = native_name(from);
  const std::string b = native_name(to);
  if (sc().rename(a.c_str(), b.c_str()) != 0) return last_error();
  name_changed(from, false);
  name_changed(to, true);
  return {};
}

// Mode 0777 is narrowed by the process umask. Only the last path component is created; a missing
// parent is an error, as is an existing entry.
std::error_code make_directory(std::string_view name) {
  const std::string path = native_name(name);
  if (sc().mkdir(path.c_str(), 0777) != 0) return last_error();
  name_changed(name, true);
  return {};
}

std::error_code remove_directory(std::string_view name) {
  const std::string path = native_name(name);
  if (::rmdir(path.c_str()) != 0) return last_error();
  name_changed(name, false);
  return {};
}

std::error_code modification_time(std::string_view name, std::int64_t& seconds) {
  struct stat st {};
  if (!stat_name(name, st)) return last_error();
  seconds = static_cast<std::int64_t>(st.st_mtime);
  return {};
}

namespace {
FileIdentity identity_of(const struct stat& st) {
  FileIdentity id;
  id.device = static_cast<std::uint64_t>(st.st_dev);
  id.inode = static_cast<std::uint64_t>(st.st_ino);
  id.size = static_cast<std::int64_t>(st.st_size);
  id.mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  id.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
  return id;
}
}  // namespace

std::error_code file_identity(std::string_view name, FileIdentity& out) {
  struct stat st {};
  // Tested here because stat_name fails on an empty name without setting errno, which would make
  // last_error report a stale value.
  if (name.empty()) return std::make_error_code(std::errc::no_such_file_or_directory);
  if (!stat_name(name, st)) return last_error();
  out = identity_of(st);
  return {};
}

std::error_code file_identity(File& f, FileIdentity& out) {
  struct stat st {};
  if (::fstat(f.fd(), &st) != 0) return last_error();
  out = identity_of(st);
  return {};
}

// Not getting the lock is a normal answer: success with taken = false. An error code means that
// the attempt itself failed, and `taken` is then unchanged.
std::error_code try_lock_exclusive(File& f, bool& taken) {
  if (robust([&] { return ::flock(f.fd(), LOCK_EX | LOCK_NB); }) == 0) {
    taken = true;
    return {};
  }
  if (errno == EWOULDBLOCK) {
    taken = false;
    return {};
  }
  return last_error();
}

// Gives bare entry names without the directory, in no defined order; the iterator leaves out "."
// and "..".
std::error_code list_directory(std::string_view name, std::vector<std::string>& out) {
  std::error_code ec;
  std::filesystem::directory_iterator it(native_name(name), ec);
  if (ec) return ec;
  std::vector<std::string> names;
  for (const auto& entry : it) names.push_back(entry.path().filename().string());
  out = std::move(names);
  return {};
}

// The reverse of native_name: callers see backslashes, and a name built from the result is
// converted back when it is used.
std::error_code current_directory(std::string& out) {
  std::error_code ec;
  const auto p = std::filesystem::current_path(ec);
  if (ec) return ec;
  std::string s = p.string();
  for (char& c : s) {
    if (c == '/') c = '\\';
  }
  out = std::move(s);
  return {};
}

// ---- processes and time ---------------------------------------------------

std::int32_t process_id() { return static_cast<std::int32_t>(::getpid()); }

// Signal 0 runs the existence and permission checks without sending anything. Zero and negative
// numbers are refused first because kill takes them as process groups. A process that has ended
// but has not been waited for still counts as alive.
bool process_alive(std::int32_t pid) {
  if (pid <= 0) return false;
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
  return errno == EPERM;   // exists, but belongs to someone else
}

void sleep_ms(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::int64_t wall_clock_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Only differences between two results have meaning; the clock does not follow changes of the wall
// clock.
std::int64_t monotonic_milliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::tm local_time(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm out{};
  ::localtime_r(&t, &out);
  return out;
}

// Falls back to 1 when the system gives no count, so the result is safe as a divisor or a number
// of threads.
int processor_count() {
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

// The counts are in units of mem_unit bytes: 1000 free and 24 buffer units of 4096 give 4194304.
// The widening to 64 bits comes before the multiplication. Reclaimable file cache is not included,
// and 0 can also mean that the query failed.
std::uint64_t free_memory_bytes() {
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return 0;
  return static_cast<std::uint64_t>(info.freeram + info.bufferram) * info.mem_unit;
}

// ---- environment ----------------------------------------------------------

bool get_env(std::string_view name, std::string& value) {
  // getenv needs a terminated string, which a string_view does not promise. A variable set to
  // nothing returns true with an empty value; an unset one returns false and leaves `value` alone.
  const std::string key(name);
  const char* v = std::getenv(key.c_str());
  if (v == nullptr) return false;
  value = v;
  return true;
}

void set_env(std::string_view name, std::string_view value) {
  ::setenv(std::string(name).c_str(), std::string(value).c_str(), 1);
}

void unset_env(std::string_view name) { ::unsetenv(std::string(name).c_str()); }

// ---- console --------------------------------------------------------------

namespace {
// Calls write directly, so replaced table entries do not affect console output, and repeats after
// partial writes and EINTR by itself.
void write_fd(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t r = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return;   // a console that cannot be written loses the text
    done += static_cast<std::size_t>(r);
  }
}
}  // namespace

void write_stdout(std::string_view bytes) { write_fd(STDOUT_FILENO, bytes); }
void write_stderr(std::string_view bytes) { write_fd(STDERR_FILENO, bytes); }

// Returns false only when input ends or fails before any byte arrives. An empty line returns true
// with empty text, and a last line without a newline is still delivered.
bool read_stdin_line(std::string& line) {
  line.clear();
  bool any = false;
  for (;;) {
    char c = 0;
    // One byte at a time, so nothing past the newline is taken from the descriptor and lost to a
    // later reader.
    const ssize_t r = ::read(STDIN_FILENO, &c, 1);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return any;
    any = true;
    if (c == '\n') break;
    line.push_back(c);
  }
  // Drops the carriage return of a CR LF line end: "ab\r\n" yields "ab".
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

bool stdout_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }

// ---- exit and traps -------------------------------------------------------

void immediate_exit(int status) { ::_exit(status); }

namespace {
void (*g_fpe_handler)() = nullptr;
// Runs inside the signal, where the handler may use only async-signal-safe operations. If it
// returns, the process ends with status 1, since going back would run the faulting instruction
// again.
extern "C" void on_sigfpe(int) {
  if (g_fpe_handler != nullptr) g_fpe_handler();
  ::_exit(1);
}
}  // namespace

// The handler is stored before the signal action is installed, so an early trap already finds it.
// A null handler makes a trap end the process directly.
void trap_floating_point(void (*handler)()) {
  g_fpe_handler = handler;
  struct sigaction sa {};
  sa.sa_handler = on_sigfpe;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGFPE, &sa, nullptr);
  // Flags left by earlier arithmetic are cleared first, since on some units a pending flag would
  // trap as soon as its exception is enabled.
  feclearexcept(FE_ALL_EXCEPT);
  // Underflow and inexact results stay silent, because ordinary rounding raises them constantly.
  // The setting belongs to the calling thread and to threads it creates later.
  feenableexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
}

// ---- replacing files whole, process start times ---------------------------

std::string scratch_name(std::string_view name) {
  // With process 1234, "data.txt" gives "data.txt.1234.tmp". Staying in the target's directory
  // lets rename work within one file system, and the number keeps processes apart; two
  // replacements of one name within a process share the scratch file.
  return std::string(name) + "." + std::to_string(process_id()) + ".tmp";
}

std::error_code create_scratch(std::string_view name, File& out) {
  return open_file(scratch_name(name), OpenMode::Create, out);
}

// `failed` carries the result of the caller's writing, and the first error met is the one
// returned. The scratch file is closed in any case, and on any error it is removed while the
// target stays untouched.
std::error_code commit_scratch(std::string_view name, File& scratch, std::error_code failed) {
  const std::string path = scratch_name(name);
  std::error_code ec = failed;
  // The data must reach the disk before the rename; otherwise a crash could leave the new name on
  // an empty or partial file.
  if (!ec) ec = sync_file(scratch);
  const std::error_code closed = close_file(scratch);
  if (!ec) ec = closed;
  if (!ec) ec = rename_file(path, name);
  if (ec) (void)remove_file(path);
  return ec;
}

std::error_code replace_file(std::string_view name, std::string_view bytes) {
  File f;
  if (auto ec = create_scratch(name, f)) return ec;
  // write_file is an argument, so it has finished before commit_scratch starts to sync and close
  // the same file.
  return commit_scratch(name, f, write_file(f, bytes.data(), bytes.size()));
}

namespace {
// Whole text of a small file of the process table (read past the fault table:
// it is no file of the system's).
bool read_proc_text(const char* path, std::string& out) {
  const int fd = robust([&] { return ::open(path, O_RDONLY | O_CLOEXEC); });
  if (fd < 0) return false;
  out.clear();
  char buf[4096];
  for (;;) {
    const ssize_t r = robust([&] { return ::read(fd, buf, sizeof buf); });
    if (r <= 0) break;
    out.append(buf, static_cast<std::size_t>(r));
  }
  ::close(fd);
  return !out.empty();
}
}  // namespace

// The kernel gives the start in clock ticks since boot, so the boot time is added. With btime
// 1000000, 12345 ticks and 100 ticks a second, the result is 1000000 + 123 = 1000123; the fraction
// is dropped.
std::error_code process_start_time(std::int32_t pid, std::int64_t& seconds) {
  const auto none = std::make_error_code(std::errc::no_such_process);
  if (pid <= 0) return none;
  std::string stat;
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  if (!read_proc_text(path.c_str(), stat)) return none;
  // Field 2 (the command) may hold blanks and parentheses: count from the last ')'.
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return none;
  std::size_t pos = close + 1;
  unsigned long long ticks = 0;
  // Scanning begins just after the command, so the first token is field 3. In "7 (a) b) S 1 ..."
  // the last ')' precedes S, making S field 3 and 1 field 4.
  for (int field = 3; field <= 22; ++field) {
    while (pos < stat.size() && stat[pos] == ' ') ++pos;
    const std::size_t end = stat.find(' ', pos);
    if (field == 22) {
      const std::string token = stat.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
      char* stop = nullptr;
      ticks = std::strtoull(token.c_str(), &stop, 10);
      // The whole token must be numeric; a partly parsed value would yield a plausible but wrong
      // time.
      if (token.empty() || stop == nullptr || *stop != '\0') return none;
    }
    if (end == std::string::npos && field < 22) return none;
    pos = end;
  }
  std::string proc_stat;
  if (!read_proc_text("/proc/stat", proc_stat)) return none;
  // The leading newline ties the match to the start of a line, and the 7 added below skips exactly
  // these seven characters to reach the digits.
  const std::size_t b = proc_stat.find("\nbtime ");
  if (b == std::string::npos) return none;
  const long long boot = std::strtoll(proc_stat.c_str() + b + 7, nullptr, 10);
  const long hz = ::sysconf(_SC_CLK_TCK);
  if (boot <= 0 || hz <= 0) return none;
  seconds = static_cast<std::int64_t>(boot) + static_cast<std::int64_t>(ticks / static_cast<unsigned long long>(hz));
  return {};
}

// ---- directory entries made or removed, entries without following links ----

void set_name_change_hook(NameChangeHook hook) { g_name_change_hook = hook; }

// Looks at the entry itself: for a link whose target is missing this returns true, while exists
// returns false.
bool entry_exists(std::string_view name) {
  if (name.empty()) return false;
  const std::string path = native_name(name);
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace services::os
