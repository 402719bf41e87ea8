// The write-behind buffer of the channels: the same files and read results as
// a writer that sends every write to the file at once, far fewer system
// calls, complete files on every orderly end, and failures that name the file.
#include "services/channels.h"

#include "services/exits.h"
#include "services/platform_testing.h"
#include "services/streams.h"
#include "tests/support/framed_builder.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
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
using testsupport::FramedBuilder;

class ChannelBufferTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The real system calls are back before the channels are reset, so nothing the reset does can
    // run into a fault or a counter set by the test.
    services::os::testing::syscalls() = services::os::testing::default_syscalls();
    services::channels::reset_for_tests();
  }
  std::string path(std::string_view name) const { return dir.file(name); }
  std::string contents(std::string_view name) const { return testsupport::read_file(dir.file(name)); }
  testsupport::TempDir dir;
};

using ChannelBufferDeathTest = ChannelBufferTest;

// Sends the stop line of a child to nowhere.
void quiet_stdout() {
  // Called only inside death-test children, so the redirection of descriptor 1 ends with the child
  // and the test's own output is untouched.
  const int fd = ::open("/dev/null", O_WRONLY);
  if (fd >= 0) ::dup2(fd, 1);
}

std::string status_word(IoStatus st) { return std::to_string(services::io_code(st)); }

// Runs one seeded sequence of writes, reads, rewinds, back-steps, reopens and
// reads through a second channel over a framed, a text and a direct file in
// `where`, and gives a log of every status and value read followed by the
// files' bytes.
std::string run_sequence(const testsupport::TempDir& where, std::uint32_t seed) {
  // The standard fixes the output of mt19937 for a seed, so every run with one seed makes the same
  // choices. No draw depends on the result of a read or write, which keeps the runs in step even
  // where their results differ.
  std::mt19937 rng(seed);
  // Gives 0 to n - 1. The plain remainder is slightly uneven, which does not matter here; it only
  // has to be repeatable.
  const auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<std::uint32_t>(n)); };
  const std::string framed = where.file("f.bin");
  const std::string text = where.file("t.txt");
  const std::string direct = where.file("d.bin");
  std::string log;
  const auto note = [&log](std::string_view what, IoStatus st) {
    log += what;
    log += ' ';
    log += status_word(st);
    log += '\n';
  };
  // The open calls return a value that is true on failure, hence the expectation of false.
  EXPECT_FALSE(services::channel_open_framed(3, framed, OpenAs::New));
  EXPECT_FALSE(services::channel_open_text(4, text, OpenAs::New));
  // Records of 12 bytes, while the steps below store 8 bytes, an integer and a float, in each one
  // they write.
  EXPECT_FALSE(services::channel_open_direct(5, direct, 12, OpenAs::New));
  for (int step = 0; step < 600; ++step) {
    switch (pick(16)) {
      case 0:
      case 1:
      case 2: {   // a framed record of 0 to 400 bytes
        std::vector<Out> values;
        // Up to 100 values of four bytes. The longest record, 400 bytes, is larger than the buffer
        // size of 300 used in one of the runs, so it cannot fit there whole.
        const int n = pick(101);
        for (int k = 0; k < n; ++k) values.emplace_back(static_cast<std::int32_t>(rng()));
        note("wr", services::write_record(3, values));
        break;
      }
      case 3: {
        // Both values start at zero so that the log stays defined when the read fails or the
        // record is too short to fill them.
        std::int32_t a = 0;
        float b = 0;
        const IoStatus st = services::read_record(3, {a, b});
        note("rr " + std::to_string(a) + " " + std::to_string(b), st);
        break;
      }
      // Back-steps and rewinds are mixed with writes, so later writes can land on bytes still in
      // the buffer as well as on bytes already in the file.
      case 4: note("bs3", services::channel_backspace(3)); break;
      case 5: note("rw3", services::channel_rewind(3)); break;
      case 6:
      case 7: note("wl", services::write_line(4, std::string(static_cast<std::size_t>(pick(120)), 'a' + pick(26)))); break;
      case 8: {
        std::string line;
        const IoStatus st = services::read_line(4, line);
        note("rl " + line, st);
        break;
      }
      case 9: note(pick(2) ? "bs4" : "rw4", pick(2) ? services::channel_backspace(4) : services::channel_rewind(4)); break;
      case 10:
      case 11: {   // a direct record near the others, or far
        // Three times in four the record is one of the first 40, within the first 480 bytes;
        // otherwise it may be as far as record 400, which starts at 399 x 12 = 4788. Both
        // neighbouring and scattered writes meet the buffer this way.
        const std::int32_t rec = pick(4) == 0 ? 1 + pick(400) : 1 + pick(40);
        note("wd", services::write_direct(5, rec, {static_cast<std::int32_t>(rng()), static_cast<float>(pick(1000))}));
        break;
      }
      case 12: {
        std::int32_t a = 0;
        float b = 0;
        // Reaches past the 40 records that are written most, so reads also meet records that were
        // never written.
        const std::int32_t rec = 1 + pick(60);
        const IoStatus st = services::read_direct(5, rec, {a, b});
        note("rd " + std::to_string(a) + " " + std::to_string(b), st);
        break;
      }
      case 13: {   // the framed file read through a second channel while it is open
        // Channel 3 is still open and may hold records not yet in the file; the second channel has
        // to see them all the same, or its count would differ from that of the plain writer.
        EXPECT_FALSE(services::channel_open_framed(6, framed, OpenAs::Existing));
        std::int32_t a = 0;
        IoStatus st = IoStatus::Done;
        int records = 0;
        while ((st = services::read_record(6, {a})) == IoStatus::Done || st == IoStatus::ShortRecord) ++records;
        // The count includes records too short for one integer, such as those of zero values; the
        // status that ended the loop is logged with it.
        note("second " + std::to_string(records), st);
        (void)services::channel_close(6);
        break;
      }
      case 14: {   // close and reopen, kept as it is
        // Closing has to complete the file, and the reopening must keep its bytes, so the steps
        // after it work on what was written before.
        note("close3", services::channel_close(3));
        EXPECT_FALSE(services::channel_open_framed(3, framed, OpenAs::Keep));
        break;
      }
      case 15: {
        note("close5", services::channel_close(5));
        EXPECT_FALSE(services::channel_open_direct(5, direct, 12, OpenAs::Keep));
        break;
      }
    }
  }
  // All three channels are closed before the files are read back, so the bytes logged below are
  // the complete files.
  note("end3", services::channel_close(3));
  note("end4", services::channel_close(4));
  note("end5", services::channel_close(5));
  log += testsupport::read_file(framed) + "|" + testsupport::read_file(text) + "|" + testsupport::read_file(direct);
  return log;
}

TEST_F(ChannelBufferTest, BufferedWritesGiveTheFilesAndReadsOfThePlainWriter) {
  for (std::uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    // Each run starts in an empty directory of its own. File names are not logged, so the three
    // logs can be compared as they are.
    testsupport::TempDir plain_dir, small_dir, full_dir;
    // A size of 0 sends every write straight to the file; this run gives the log the others are
    // measured against.
    services::channels::set_write_behind_for_tests(0);
    const std::string plain = run_sequence(plain_dir, seed);
    services::channels::set_write_behind_for_tests(300);   // flushes inside records and lines
    const std::string small = run_sequence(small_dir, seed);
    services::channels::reset_for_tests();                 // the size the programs use
    const std::string full = run_sequence(full_dir, seed);
    EXPECT_EQ(small, plain);
    EXPECT_EQ(full, plain);
  }
}

// Counts the positioned writes that reach the operating system.
int g_pwrites = 0;
// The system-call table takes a plain function, so the count lives in a global. It forwards to the
// default table, not the current one, where it would find itself.
ssize_t counting_pwrite(int fd, const void* buf, size_t n, off_t off) {
  ++g_pwrites;
  return services::os::testing::default_syscalls().pwrite(fd, buf, n, off);
}

TEST_F(ChannelBufferTest, ManySmallRecordsAndLinesTakeFewSystemCalls) {
  ASSERT_FALSE(services::channel_open_framed(3, path("f.bin"), OpenAs::New));
  ASSERT_FALSE(services::channel_open_text(4, path("t.txt"), OpenAs::New));
  ASSERT_FALSE(services::channel_open_direct(5, path("d.bin"), 12, OpenAs::New));
  // Counting starts after the opens, so only writes caused by the records, lines and closes are
  // seen.
  g_pwrites = 0;
  services::os::testing::syscalls().pwrite = counting_pwrite;
  FramedBuilder want;
  for (std::int32_t i = 0; i < 20000; ++i) {
    ASSERT_EQ(services::write_record(3, {i, 0.5f}), IoStatus::Done);
    ASSERT_EQ(services::write_line(4, "line"), IoStatus::Done);
    // Direct records are numbered from 1, hence i + 1.
    ASSERT_EQ(services::write_direct(5, i + 1, {1.0f, 2.0f, 3.0f}), IoStatus::Done);
    want.i32(i).f32(0.5f).end_record();
  }
  // The closes write out what is still buffered, so they have to come before the count and the
  // contents are checked.
  ASSERT_EQ(services::channel_close(3), IoStatus::Done);
  ASSERT_EQ(services::channel_close(4), IoStatus::Done);
  ASSERT_EQ(services::channel_close(5), IoStatus::Done);
  // 200 KB framed, 120 KB text, 240 KB direct: a few flushes each, not one per write.
  EXPECT_LE(g_pwrites, 12);
  EXPECT_EQ(contents("f.bin"), want.bytes());
  // Six bytes a line: the four characters of the text and two for the line end.
  EXPECT_EQ(contents("t.txt").size(), 20000u * 6u);
  EXPECT_EQ(contents("d.bin").size(), 20000u * 12u);
}

// ---- every orderly end completes the files ------------------------------------

TEST_F(ChannelBufferDeathTest, EveryOrderlyEndLeavesTheFileWhole) {
  struct Case {
    const char* what;
    // A plain function pointer; the lambdas in the table capture nothing, so they convert to it.
    void (*end)();
    int status;
  };
  // The system passes on only the low eight bits of an exit status, so -1 arrives as 255.
  const Case cases[] = {
      {"stop", [] { services::stop(); }, 0},
      {"return through exit", [] { std::exit(0); }, 0},
      {"run-time failure", [] { services::io_must(IoStatus::End, 3); }, 1},
      {"exit with a status", [] { services::exit_process(-1); }, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Two cases end with status 0, so the first letter of the case is added to keep the files
    // apart: end_0s.bin for the stop, end_0r.bin for the return.
    const std::string name = path(std::string("end_") + std::to_string(c.status) + c.what[0] + ".bin");
    // The block runs in a child process, which opens, writes and ends without closing the channel.
    // If the open fails, _Exit(9) gives a status that no case expects.
    EXPECT_EXIT(
        {
          quiet_stdout();
          if (services::channel_open_framed(3, name, OpenAs::New)) std::_Exit(9);
          for (std::int32_t i = 0; i < 1000; ++i) (void)services::write_record(3, {i});
          (void)services::write_line(3, "wrong kind");   // no effect on a framed file
          c.end();
        },
        ::testing::ExitedWithCode(c.status), "");
    // Read by the parent after the child is gone: all 1000 records are there, and the line of the
    // wrong kind left no trace.
    FramedBuilder want;
    for (std::int32_t i = 0; i < 1000; ++i) want.i32(i).end_record();
    EXPECT_EQ(testsupport::read_file(name), want.bytes());
  }
}

// Fails every write as a full disk does, without storing a byte.
ssize_t full_disk(int, const void*, size_t, off_t) {
  errno = ENOSPC;
  return -1;
}

TEST_F(ChannelBufferDeathTest, AFlushThatFailsAtTheExitNamesTheFileAndFailsTheRun) {
  // The name is part of the pattern below. Its anchors make the message the whole of the error
  // output, so it must come exactly once and with nothing around it.
  const std::string name = path("full.txt");
  EXPECT_EXIT(
      {
        quiet_stdout();
        if (services::channel_open_text(7, name, OpenAs::New)) std::_Exit(9);
        services::os::testing::syscalls().pwrite = full_disk;
        (void)services::write_line(7, "lost");
        services::stop();
      },
      ::testing::ExitedWithCode(1), "^run-time error on channel 7: write error on file " + name + "\n$");
}

TEST_F(ChannelBufferDeathTest, AFailedCloseOfAWrittenFileNamesItAndFailsTheRun) {
  // The close itself reports the failure, so the child asks for exit status 0, and still has to
  // end with 1. A close that reported anything else would show as 9.
  const std::string name = path("full.bin");
  EXPECT_EXIT(
      {
        if (services::channel_open_framed(8, name, OpenAs::New)) std::_Exit(9);
        services::os::testing::syscalls().pwrite = full_disk;
        (void)services::write_record(8, {1.0f});
        const IoStatus st = services::channel_close(8);   // callers seldom look at the close
        std::exit(st == IoStatus::WriteFailed ? 0 : 9);   // a normal end after it still fails
      },
      ::testing::ExitedWithCode(1), "^run-time error on channel 8: write error on file " + name + "\n$");
}

TEST_F(ChannelBufferDeathTest, AFlushForAnotherOpenThatFailsIsReportedAtTheClose) {
  // The write of channel 8 fails while another channel is being opened, and the disk works again
  // before the close. The failure has to be remembered until then, though the later calls meet no
  // fault and their results are ignored.
  const std::string name = path("first.bin");
  EXPECT_EXIT(
      {
        if (services::channel_open_framed(8, name, OpenAs::New)) std::_Exit(9);
        (void)services::write_record(8, {1.0f});
        services::os::testing::syscalls().pwrite = full_disk;
        (void)services::channel_open_text(9, path("second.txt"), OpenAs::New);   // flushes channel 8
        services::os::testing::syscalls() = services::os::testing::default_syscalls();
        (void)services::write_record(8, {2.0f});
        (void)services::channel_close(8);
        std::exit(0);
      },
      ::testing::ExitedWithCode(1), "^run-time error on channel 8: write error on file " + name + "\n$");
}

TEST_F(ChannelBufferDeathTest, AWriteErrorWithoutABranchNamesTheFile) {
  // The loop has no end of its own. Writes may succeed while they only fill the buffer; the first
  // one that reports a failure makes io_must end the process.
  const std::string name = path("full.dat");
  EXPECT_EXIT(
      {
        if (services::channel_open_direct(5, name, 4, OpenAs::New)) std::_Exit(9);
        services::os::testing::syscalls().pwrite = full_disk;
        for (std::int32_t i = 1;; ++i) services::io_must(services::write_direct(5, i, {i}), 5);
      },
      ::testing::ExitedWithCode(1), "^run-time error on channel 5: write error on file " + name + "\n$");
}

TEST_F(ChannelBufferTest, AFailedFlushLeavesTheFileAsItWasOnDisk) {
  ASSERT_FALSE(services::channel_open_framed(3, path("f.bin"), OpenAs::New));
  ASSERT_EQ(services::write_record(3, {1}), IoStatus::Done);
  // Puts the first record on disk, the state the file must still have after the failure below.
  ASSERT_EQ(services::channel_flush(3), IoStatus::Done);
  services::os::testing::syscalls().pwrite = full_disk;
  // Done although the disk is full: the record has only gone into the buffer, and the error
  // appears with the next flush.
  EXPECT_EQ(services::write_record(3, {2}), IoStatus::Done);
  std::int32_t v = 0;
  EXPECT_EQ(services::channel_rewind(3), IoStatus::WriteFailed);   // the rewind flushes
  services::os::testing::syscalls() = services::os::testing::default_syscalls();
  // The file on disk is what the last good flush left, and it reads so.
  EXPECT_EQ(services::channel_rewind(3), IoStatus::Done);
  EXPECT_EQ(services::read_record(3, {v}), IoStatus::Done);
  EXPECT_EQ(v, 1);
  // The second record was dropped with the failed flush. Had it stayed in the buffer, the second
  // rewind would have written it and this read would find it.
  EXPECT_EQ(services::read_record(3, {v}), IoStatus::End);
  EXPECT_EQ(contents("f.bin"), FramedBuilder().i32(1).end_record().bytes());
}

TEST_F(ChannelBufferTest, CloseWithDeletionWritesNothingMore) {
  ASSERT_FALSE(services::channel_open_framed(3, path("scratch.bin"), OpenAs::New));
  for (std::int32_t i = 0; i < 100; ++i) ASSERT_EQ(services::write_record(3, {i}), IoStatus::Done);
  // Set to zero after the 100 records, so the count covers the deleting close alone: their
  // buffered bytes must be discarded, not written to a file about to go.
  g_pwrites = 0;
  services::os::testing::syscalls().pwrite = counting_pwrite;
  EXPECT_EQ(services::channel_close_delete(3), IoStatus::Done);
  EXPECT_EQ(g_pwrites, 0);
  EXPECT_FALSE(testsupport::file_exists(path("scratch.bin")));
}

TEST_F(ChannelBufferTest, ATextStreamOpenedOnAFileBeingWrittenReadsAllItsLines) {
  // The channel is neither flushed nor closed before the stream opens the same path, so opening
  // the stream must itself bring the buffered lines into the file.
  ASSERT_FALSE(services::channel_open_text(4, path("t.txt"), OpenAs::New));
  ASSERT_EQ(services::write_line(4, " first"), IoStatus::Done);
  ASSERT_EQ(services::write_line(4, " second"), IoStatus::Done);
  // Start values that the open has to replace; the check for status 0 would fail if it stored
  // nothing.
  std::int32_t slot = -1;
  std::int32_t status = 99;
  const std::int32_t read_mode = 1;
  services::stream_open_c(slot, path("t.txt").c_str(), read_mode, status);
  ASSERT_EQ(status, 0);
  char buf[64];
  std::vector<std::string> lines;
  for (;;) {
    services::stream_read_line_c(slot, buf, sizeof buf, status);
    // Any status but 0 ends the loop, the end of the file included; the comparison below then
    // shows whether all lines had come.
    if (status != 0) break;
    lines.emplace_back(buf);
  }
  services::stream_close_c(slot, status);
  // The fixture resets only the channels and the system calls, so the stream table is reset here.
  services::streams::reset_for_tests();
  EXPECT_EQ(lines, (std::vector<std::string>{" first", " second"}));
}

}  // namespace
