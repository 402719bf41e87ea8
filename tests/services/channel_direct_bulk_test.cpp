// Runs of direct records written by one call: the same files, statuses,
// reads back and writes to the operating system as one write_direct per
// record, whatever the write-behind size, where the runs fall and which
// write fails.
#include "services/channels.h"

#include "services/bytes.h"
#include "services/platform_testing.h"
#include "tests/support/crash_loop.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <random>
#include <string>
#include <vector>
#include <fcntl.h>
#include <unistd.h>

namespace {

using services::In;
using services::IoStatus;
using services::OpenAs;
using services::Out;

// The positioned writes that reach the system, as a log; each goes on to
// the call that stood in the table before (which a fault may strike).
std::string* g_writes = nullptr;
int g_count = 0;
ssize_t (*g_next)(int, const void*, size_t, off_t) = nullptr;
ssize_t logging_pwrite(int fd, const void* buf, size_t n, off_t off) {
  ++g_count;
  const ssize_t r = g_next(fd, buf, n, off);
  if (g_writes != nullptr) {
    *g_writes += "pwrite " + std::to_string(off) + "+" + std::to_string(n) + (r < 0 ? " failed\n" : "\n");
  }
  return r;
}

class ChannelDirectBulkTest : public ::testing::Test {
 protected:
  void TearDown() override {
    services::os::testing::syscalls() = services::os::testing::default_syscalls();
    services::channels::reset_for_tests();
    g_writes = nullptr;
  }
  testsupport::TempDir dir;
};

std::string code(IoStatus st) { return std::to_string(services::io_code(st)); }

// One seeded session on a direct file: runs of records (at the end, past it,
// over earlier records, across the end), reads, flushes and a few calls that
// must fail, written in runs (`bulk`) or one record per write_direct. Gives
// the log of statuses, values read and system writes, then the file's bytes.
std::string session(const testsupport::TempDir& where, std::uint32_t seed, bool bulk) {
  std::mt19937 rng(seed);
  const auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<std::uint32_t>(n)); };
  static constexpr std::size_t kSizes[] = {0, 1, 7, 12, 40, 100, 1000, 4096};
  services::channels::set_write_behind_for_tests(kSizes[pick(8)]);
  services::channels::set_direct_records_for_tests(pick(5) != 0);
  const int length = 4 * (1 + pick(4));   // record length, bytes
  const std::string name = where.file("d.bin");
  std::string log;
  g_writes = &log;
  g_count = 0;
  g_next = services::os::testing::syscalls().pwrite;
  services::os::testing::syscalls().pwrite = logging_pwrite;
  std::int32_t end = 0;   // records written so far (the highest number)
  // Half of the sessions write over a file that already holds records.
  OpenAs how = OpenAs::New;
  if (pick(2) == 0) {
    end = pick(200);
    std::string old(static_cast<std::size_t>(end * length), '\0');
    for (char& b : old) b = static_cast<char>(rng());
    testsupport::write_file(name, old);
    how = OpenAs::Keep;
  }
  if (services::channel_open_direct(7, name, length, how)) return "open failed";
  std::int32_t after = 1 + pick(end + 1);   // where the next run "just after" begins
  for (int op = 0; op < 60; ++op) {
    const int what = pick(10);
    if (what < 6) {
      // A run of records, each of 1 to length / 4 values.
      const int per = 1 + pick(length / 4);
      const int count = pick(4) == 0 ? pick(3) : 1 + pick(40);
      std::int32_t first = 0;
      switch (pick(5)) {
        case 0: first = end + 1; break;                      // at the end
        case 1: first = end + 2 + pick(5); break;            // past it, leaving a gap
        case 2: first = 1 + pick(end + 1); break;            // over earlier records
        case 3: first = after; break;                        // just after the last run
        default: first = std::max(1, end - pick(3)); break;  // across the end
      }
      std::string bytes;
      std::vector<std::int32_t> values;
      for (int k = 0; k < count * per; ++k) {
        const auto v = static_cast<std::int32_t>(rng());
        values.push_back(v);
        unsigned char b[4];
        services::put_i32le(b, v);
        bytes.append(reinterpret_cast<const char*>(b), 4);
      }
      log += "write " + std::to_string(first) + " x" + std::to_string(count) + ": ";
      if (bulk) {
        log += code(services::write_direct_records(7, first, bytes, static_cast<std::size_t>(per) * 4));
      } else {
        IoStatus st = IoStatus::Done;
        for (int r = 0; r < count && st == IoStatus::Done; ++r) {
          std::vector<Out> out(values.begin() + r * per, values.begin() + (r + 1) * per);
          st = services::write_direct(7, first + r, out);
        }
        log += code(st);
      }
      log += "\n";
      if (count > 0) end = std::max(end, first + count - 1);
      after = first + count;
    } else if (what < 9) {
      std::int32_t v[4] = {};
      const std::int32_t r = 1 + pick(end + 2);
      std::vector<In> in;
      for (int k = 0; k < length / 4; ++k) in.emplace_back(v[k]);
      log += "read " + std::to_string(r) + ": " + code(services::read_direct(7, r, in));
      for (int k = 0; k < length / 4; ++k) log += " " + std::to_string(v[k]);
      log += "\n";
    } else {
      log += "flush: " + code(services::channel_flush(7)) + "\n";
    }
  }
  log += "close: " + code(services::channel_close(7)) + "\n";
  services::os::testing::syscalls().pwrite = g_next;
  g_writes = nullptr;
  return log + testsupport::read_file(name);
}

TEST_F(ChannelDirectBulkTest, RunsGiveTheFilesStatusesReadsAndWritesOfOneWritePerRecord) {
  for (std::uint32_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    testsupport::TempDir a;
    testsupport::TempDir b;
    const std::string plain = session(a, seed, false);
    services::channels::reset_for_tests();
    const std::string bulk = session(b, seed, true);
    services::channels::reset_for_tests();
    ASSERT_EQ(bulk, plain);
  }
}

// Every write to the system failing in turn (alone, or with all after it: a
// full disk), and the process ending at each in turn: the same statuses and
// reads, and the same file left behind.
TEST_F(ChannelDirectBulkTest, AFailingWriteOrAStopLeavesWhatOneWritePerRecordLeaves) {
  namespace crash = testsupport::crash;
  std::fflush(stdout);   // a child would write the parent's buffer again
  int trials = 0;
  for (std::uint32_t seed = 1; seed <= 5; ++seed) {
    // Runs the session in a child, which leaves its log in `where`.
    auto body = [seed](const testsupport::TempDir& where, bool bulk) {
      return [&where, seed, bulk] {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        const std::string log = session(where, seed, bulk);
        testsupport::write_file(where.file("log"), log);
        return 0;
      };
    };
    testsupport::TempDir clean;
    const int writes = crash::count_calls(crash::Pwrite, body(clean, false));
    ASSERT_GT(writes, 0);
    // Every one of the first writes, then a spread of the later ones and the
    // last (a session without write-behind makes thousands).
    const int stride = std::max(1, writes / 40);
    for (int k = 1; k <= writes; k = (k < 40 || k == writes) ? k + 1 : std::min(writes, k + stride)) {
      for (int how = 0; how < 3; ++how) {
        crash::Fault fault;
        fault.calls = crash::Pwrite;
        fault.k = k;
        fault.action = how == 2 ? crash::Action::Exit : crash::Action::Fail;
        fault.error = ENOSPC;
        fault.sticky = how == 1;
        SCOPED_TRACE("seed " + std::to_string(seed) + ": " + crash::describe(fault));
        testsupport::TempDir a;
        testsupport::TempDir b;
        const crash::Trial plain = crash::run_with_fault(fault, body(a, false));
        const crash::Trial bulk = crash::run_with_fault(fault, body(b, true));
        ++trials;
        ASSERT_TRUE(plain.hit);
        EXPECT_EQ(bulk.status, plain.status);
        EXPECT_EQ(bulk.hit, plain.hit);
        for (const char* file : {"log", "d.bin"}) {
          ASSERT_EQ(testsupport::file_exists(b.file(file)), testsupport::file_exists(a.file(file))) << file;
          if (testsupport::file_exists(a.file(file))) {
            ASSERT_EQ(testsupport::read_file(b.file(file)), testsupport::read_file(a.file(file))) << file;
          }
        }
      }
    }
  }
  RecordProperty("trials", trials);
}

TEST_F(ChannelDirectBulkTest, CallsThatCannotBeRunsFailAsTheirFirstRecordWould) {
  ASSERT_FALSE(services::channel_open_direct(7, dir.file("d.bin"), 8, OpenAs::New));
  ASSERT_FALSE(services::channel_open_framed(8, dir.file("f.bin"), OpenAs::New));
  const std::string twelve(12, 'x');
  struct Case {
    const char* what;
    std::int32_t channel;
    std::int32_t first;
    std::string bytes;
    std::size_t record_bytes;
    IoStatus want;
  };
  const Case cases[] = {
      {"channel not open", 9, 1, twelve, 4, IoStatus::NotOpen},
      {"framed channel", 8, 1, twelve, 4, IoStatus::WrongKind},
      {"not whole records", 7, 1, twelve, 8, IoStatus::BadValue},
      {"records of no bytes", 7, 1, twelve, 0, IoStatus::BadValue},
      {"record 0", 7, 0, twelve, 4, IoStatus::NoRecord},
      {"longer than the record length", 7, 1, twelve, 12, IoStatus::ShortRecord},
      {"no records", 7, 0, "", 4, IoStatus::Done},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(services::write_direct_records(c.channel, c.first, c.bytes, c.record_bytes), c.want);
  }
  // Nothing reached the file; a run that would pass the highest record
  // number writes the records up to it, then stops.
  ASSERT_EQ(services::channel_close(7), IoStatus::Done);
  EXPECT_EQ(testsupport::read_file(dir.file("d.bin")), "");
  ASSERT_FALSE(services::channel_open_direct(7, dir.file("e.bin"), 1, OpenAs::New));
  EXPECT_EQ(services::write_direct_records(7, 2147483646, "abc", 1), IoStatus::NoRecord);
  char got[2] = {};
  EXPECT_EQ(services::read_direct(7, 2147483646, {In(got, 1)}), IoStatus::Done);
  EXPECT_EQ(services::read_direct(7, 2147483647, {In(got + 1, 1)}), IoStatus::Done);
  EXPECT_EQ(std::string(got, 2), "ab");
  (void)services::channel_close_delete(7);
}

}  // namespace
