// Text streams: opening by mode, line reads and their statuses, line writes,
// the slot table and failures of the file system.
#include "services/streams.h"

#include "services/platform.h"
#include "services/platform_testing.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <string>
#include <utility>
#include <vector>

namespace sv = services;
using testsupport::TempDir;

namespace {

class StreamsTest : public ::testing::Test {
 protected:
  void SetUp() override { sv::streams::reset_for_tests(); }
  void TearDown() override {
    // The real system calls go back first, so that the reset does not run on calls a test
    // replaced.
    sv::os::testing::syscalls() = sv::os::testing::default_syscalls();
    sv::streams::reset_for_tests();
  }

  // Opens a name in the system's form; returns {slot, status}.
  static std::pair<std::int32_t, std::int32_t> open(const std::string& name, std::int32_t mode) {
    std::int32_t slot = 77, status = 77;
    sv::stream_open_c(slot, name.c_str(), mode, status);
    return {slot, status};
  }
  static std::pair<std::string, std::int32_t> read(std::int32_t slot, std::int32_t size = 1024) {
    // size counts the terminator, so 4 leaves room for 3 characters. The Z filling shows up in the
    // result if the text is not ended where it should be; 77 is a status no test expects.
    std::vector<char> buf(static_cast<std::size_t>(size) + 1, 'Z');
    std::int32_t status = 77;
    sv::stream_read_line_c(slot, buf.data(), size, status);
    return {std::string(buf.data()), status};
  }
  static std::int32_t write(std::int32_t slot, const std::string& text) {
    std::int32_t status = 77;
    sv::stream_write_line_c(slot, text.c_str(), status);
    return status;
  }
  static std::int32_t close(std::int32_t slot) {
    std::int32_t status = 77;
    sv::stream_close_c(slot, status);
    return status;
  }

  TempDir dir;
};

// ---- reading lines ----------------------------------------------------------------

TEST_F(StreamsTest, ReadLineStatusesFollowTheLineEnds) {
  const std::string x1500(1500, 'x');
  // A status of 0 means that a line end was found, -25 that the text stops at the end of the file
  // without one, -23 that nothing is left, and -42 that the buffer filled up first. A caller that
  // wants whole lines has to go on reading after -42.
  const struct {
    const char* what;
    std::string bytes;
    // With the default size of 1024 a read takes at most 1023 bytes. 1022 characters and CR LF
    // fill it with the CR, which is removed although its LF is still in the file; the next read
    // finds that LF and gives an empty line with 0. Without the CR, the LF fits and one read is
    // enough.
    std::vector<std::pair<std::string, std::int32_t>> lines;  // the last one is the end of file
  } cases[] = {
      {"CR LF", "abc\r\n", {{"abc", 0}, {"", -23}}},
      {"no line end at the end", "abc", {{"abc", -25}, {"", -23}}},
      {"empty file", "", {{"", -23}, {"", -23}}},
      {"LF alone and several CRs", "a\nb\r\r\n\n", {{"a", 0}, {"b", 0}, {"", 0}, {"", -23}}},
      {"CR inside a line stays", "a\rb\n", {{"a\rb", 0}, {"", -23}}},
      {"CRs before the end of file", "end\r\r", {{"end", -25}, {"", -23}}},
      {"1500 characters", x1500 + "\r\n", {{std::string(1023, 'x'), -42}, {std::string(477, 'x'), 0}, {"", -23}}},
      {"1022 characters and CR LF cut before the LF",
       std::string(1022, 'y') + "\r\n",
       {{std::string(1022, 'y'), -42}, {"", 0}, {"", -23}}},
      {"1022 characters and LF fit", std::string(1022, 'y') + "\n", {{std::string(1022, 'y'), 0}, {"", -23}}},
      {"1023 characters without line end", std::string(1023, 'w'), {{std::string(1023, 'w'), -42}, {"", -23}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::write_file(dir.file("in.txt"), c.bytes);
    const auto [slot, st] = open(dir.sys("in.txt"), 1);
    ASSERT_EQ(st, 0);
    for (const auto& [line, status] : c.lines) {
      const auto [got, got_status] = read(slot);
      EXPECT_EQ(got, line);
      EXPECT_EQ(got_status, status);
    }
    EXPECT_EQ(close(slot), 0);
  }
}

TEST_F(StreamsTest, SmallBufferLeavesTheRestForTheNextRead) {
  testsupport::write_file(dir.file("in.txt"), "abcdef\r\nz\n");
  const auto [slot, st] = open(dir.sys("in.txt"), 1);
  ASSERT_EQ(st, 0);
  EXPECT_EQ(read(slot, 4), std::make_pair(std::string("abc"), -42));
  EXPECT_EQ(read(slot, 1), std::make_pair(std::string(""), -42));  // room for nothing: nothing read
  EXPECT_EQ(read(slot, 4), std::make_pair(std::string("def"), -42));  // the CR is removed
  // CR LF is what remains, so the tail of the long line is an empty piece with status 0, not the
  // line z and not the end of the file.
  EXPECT_EQ(read(slot, 4), std::make_pair(std::string(""), 0));
  EXPECT_EQ(read(slot, 4), std::make_pair(std::string("z"), 0));
  EXPECT_EQ(read(slot, 4), std::make_pair(std::string(""), -23));
}

TEST_F(StreamsTest, FieldReadIsBlankPaddedAndCut) {
  testsupport::write_file(dir.file("in.txt"), "abc\r\n0123456789ABCDEF\n" + std::string(1500, 'q') + "\n");
  std::int32_t slot = -1, status = 0;
  sv::stream_open_c(slot, dir.sys("in.txt").c_str(), 1, status);
  ASSERT_EQ(status, 0);
  char field[10];
  sv::stream_read_line(slot, field, 10, status);
  EXPECT_EQ(std::string(field, 10), "abc       ");
  EXPECT_EQ(status, 0);
  // Unlike the terminated form, the field form drops what does not fit the field: ABCDEF is gone,
  // the status is 0 and the next read starts at the q line.
  sv::stream_read_line(slot, field, 10, status);
  EXPECT_EQ(std::string(field, 10), "0123456789");
  EXPECT_EQ(status, 0);
  std::string wide(1100, '.');
  // A field wider than 1023 still gets at most 1023 characters from one read and blanks for the
  // other 77. This cut is reported with -42, and the remaining 477 stay for the next read, which
  // fills its 10 places and drops the rest.
  sv::stream_read_line(slot, wide.data(), 1100, status);
  EXPECT_EQ(status, -42);
  EXPECT_EQ(wide, std::string(1023, 'q') + std::string(77, ' '));
  sv::stream_read_line(slot, field, 10, status);
  EXPECT_EQ(std::string(field, 10), "qqqqqqqqqq");
  EXPECT_EQ(status, 0);
  sv::stream_read_line(slot, field, 10, status);
  EXPECT_EQ(std::string(field, 10), std::string(10, ' '));
  EXPECT_EQ(status, -23);
}

TEST_F(StreamsTest, ManyLinesRoundTripAcrossTheReadAhead) {
  const auto [w, st] = open(dir.sys("many.txt"), 2);
  ASSERT_EQ(st, 0);
  // The i % 37 dashes give the lines changing lengths, so the ends of the read-ahead blocks fall
  // at different places within a line.
  for (int i = 0; i < 3000; ++i) ASSERT_EQ(write(w, "line " + std::to_string(i) + std::string(i % 37, '-')), 0);
  ASSERT_EQ(close(w), 0);
  const auto [r, st2] = open(dir.sys("many.txt"), -1);
  ASSERT_EQ(st2, 0);
  for (int i = 0; i < 3000; ++i) {
    ASSERT_EQ(read(r), std::make_pair("line " + std::to_string(i) + std::string(i % 37, '-'), 0)) << i;
  }
  EXPECT_EQ(read(r).second, -23);
}

// ---- writing lines ----------------------------------------------------------------

TEST_F(StreamsTest, WrittenLinesEndWithCarriageReturnAndLineFeed) {
  const auto [slot, st] = open(dir.sys("out.txt"), 2);
  ASSERT_EQ(st, 0);
  std::int32_t status = 77;
  sv::stream_write_line(slot, "ab   ", 5, status);
  EXPECT_EQ(status, 0);
  sv::stream_write_line(slot, "    ", 4, status);  // all blank: one blank is kept
  EXPECT_EQ(status, 0);
  // A field write takes at most 1024 characters; the tail is dropped without a sign in the status.
  const std::string wide = std::string(1024, 'k') + "tail";
  sv::stream_write_line(slot, wide.data(), static_cast<std::int32_t>(wide.size()), status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(write(slot, "x y  "), 0);  // terminated form: written as given
  EXPECT_EQ(write(slot, ""), 0);
  EXPECT_EQ(close(slot), 0);
  EXPECT_EQ(testsupport::read_file(dir.file("out.txt")),
            "ab\r\n \r\n" + std::string(1024, 'k') + "\r\nx y  \r\n\r\n");
}

// A write lands right after the last byte read, whatever was read ahead.
TEST_F(StreamsTest, ReadWriteModeWritesWhereTheReadStopped) {
  testsupport::write_file(dir.file("rw.txt"), "one\ntwo\nthree\n");
  const auto [slot, st] = open(dir.sys("rw.txt"), 0);
  ASSERT_EQ(st, 0);
  EXPECT_EQ(read(slot).first, "one");
  EXPECT_EQ(write(slot, "X"), 0);  // 3 bytes over "two\n"
  // A write changes bytes in place and does not insert a line. X and CR LF have replaced the three
  // letters of two, and its old LF is left, so this read sees an empty line.
  EXPECT_EQ(read(slot), std::make_pair(std::string(""), 0));
  EXPECT_EQ(read(slot), std::make_pair(std::string("three"), 0));
  EXPECT_EQ(read(slot).second, -23);
  EXPECT_EQ(close(slot), 0);
  EXPECT_EQ(testsupport::read_file(dir.file("rw.txt")), "one\nX\r\n\nthree\n");
}

TEST_F(StreamsTest, AppendModeReadsFromTheStartAndWritesAtTheEnd) {
  testsupport::write_file(dir.file("log.txt"), "first\r\n");
  const auto [slot, st] = open(dir.sys("log.txt"), 3);
  ASSERT_EQ(st, 0);
  EXPECT_EQ(read(slot).first, "first");
  EXPECT_EQ(write(slot, "second"), 0);
  // The write leaves the position behind the new line, so reading on does not return it.
  EXPECT_EQ(read(slot).second, -23);
  EXPECT_EQ(close(slot), 0);
  EXPECT_EQ(testsupport::read_file(dir.file("log.txt")), "first\r\nsecond\r\n");
}

// ---- opening ------------------------------------------------------------------------

TEST_F(StreamsTest, OpenStatusByMode) {
  // An empty name in the table stands for this path, whose directory does not exist; creating
  // there fails with -22, reading with -12.
  const std::string missing_dir = dir.sys("no\\such\\f.txt");
  const struct {
    const char* what;
    std::string name;
    // The sign of the mode is ignored, so -1 acts as 1 and -2 as 2, and a size above 3 gives -13.
    // INT_MIN is listed because it has no positive counterpart in 32 bits: negating it would
    // overflow.
    std::int32_t mode;
    bool exists_before;
    std::int32_t status;
    const char* after;  // file contents afterwards, or null when it must not exist
  } cases[] = {
      {"read existing", "f.txt", 1, true, 0, "old\r\n"},
      {"read with mode -1", "f.txt", -1, true, 0, "old\r\n"},
      {"read missing", "f.txt", 1, false, -12, nullptr},
      {"read-write existing", "f.txt", 0, true, 0, "old\r\n"},
      {"read-write missing", "f.txt", 0, false, -12, nullptr},
      {"create missing", "f.txt", 2, false, 0, ""},
      {"create truncates", "f.txt", -2, true, 0, ""},
      {"append missing creates", "f.txt", 3, false, 0, ""},
      {"append existing keeps", "f.txt", 3, true, 0, "old\r\n"},
      {"mode 4", "f.txt", 4, true, -13, "old\r\n"},
      {"mode -4", "f.txt", -4, false, -13, nullptr},
      {"lowest mode", "f.txt", INT_MIN, false, -13, nullptr},
      {"create in a missing directory", "", 2, false, -22, nullptr},
      {"read a missing directory's file", "", 1, false, -12, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    (void)sv::os::remove_file(dir.sys("f.txt"));
    // The file of the case before has just been removed, and its absence is not an error there, so
    // each case starts with the state it declares.
    if (c.exists_before) testsupport::write_file(dir.file("f.txt"), "old\r\n");
    const std::string name = c.name.empty() ? missing_dir : dir.sys(c.name);
    const auto [slot, status] = open(name, c.mode);
    EXPECT_EQ(status, c.status);
    // Each case closes what it opened, so slot 0 is free again for the next one; a failed open
    // gives -1.
    EXPECT_EQ(slot, c.status == 0 ? 0 : -1);
    if (status == 0) {
      EXPECT_EQ(close(slot), 0);
    }
    if (!c.name.empty()) {
      EXPECT_EQ(testsupport::file_exists(dir.file("f.txt")), c.after != nullptr);
      if (c.after != nullptr) {
        EXPECT_EQ(testsupport::read_file(dir.file("f.txt")), c.after);
      }
    }
  }
}

TEST_F(StreamsTest, BlankOrOverlongNamesNeverOpen) {
  const std::string overlong = dir.sys(std::string(1100, 'n'));
  const struct {
    const char* what;
    std::string name;
    // The status of an unusable name depends on the mode: -22 when creating, -12 when reading or
    // appending.
    std::int32_t mode, status;
  } cases[] = {
      {"empty, read", "", 1, -12},
      {"empty, create", "", 2, -22},
      {"blanks, append", "   ", 3, -12},
      {"over 1,024 characters, create", overlong, 2, -22},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(open(c.name, c.mode), std::make_pair(-1, c.status));
  }
  std::int32_t slot = 0, status = 0;
  sv::stream_open(slot, "      ", 6, 2, status);  // the field form keeps one blank
  EXPECT_EQ(status, -22);
  EXPECT_EQ(slot, -1);
  // One blank is a legal file name on Linux, so the refusal has to come from the service, and no
  // such file may be left behind.
  EXPECT_FALSE(sv::os::exists(" "));
}

TEST_F(StreamsTest, FieldNameLosesItsTrailingBlanks) {
  testsupport::write_file(dir.file("p.txt"), "v\n");
  const std::string field = dir.sys("p.txt") + "        ";
  std::int32_t slot = -1, status = 77;
  sv::stream_open(slot, field.data(), static_cast<std::int32_t>(field.size()), 1, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read(slot).first, "v");
}

TEST_F(StreamsTest, WriteOnAReadOnlyStreamFails) {
  testsupport::write_file(dir.file("r.txt"), "keep\n");
  const auto [slot, st] = open(dir.sys("r.txt"), 1);
  ASSERT_EQ(st, 0);
  EXPECT_EQ(write(slot, "no"), -26);
  EXPECT_EQ(close(slot), 0);
  EXPECT_EQ(testsupport::read_file(dir.file("r.txt")), "keep\n");
}

// ---- the slot table -------------------------------------------------------------------

TEST_F(StreamsTest, ClosingFreesTheSlotForTheLowestFirstOpen) {
  testsupport::write_file(dir.file("a.txt"), "");
  // One file may be open in several slots at once; the lowest free number is handed out.
  for (std::int32_t i = 0; i < 3; ++i) EXPECT_EQ(open(dir.sys("a.txt"), 1), std::make_pair(i, 0));
  EXPECT_EQ(close(1), 0);
  EXPECT_EQ(close(1), -12);
  EXPECT_EQ(open(dir.sys("a.txt"), 1), std::make_pair(1, 0));
  // Slots 0 to 2 are taken again, so the next is 3.
  EXPECT_EQ(open(dir.sys("a.txt"), 1), std::make_pair(3, 0));
  std::int32_t status = 77;
  sv::stream_close(2, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(open(dir.sys("a.txt"), 1), std::make_pair(2, 0));
}

TEST_F(StreamsTest, SlotsThatHoldNoStreamGiveMinus12) {
  // 0 and 99 lie inside the table but are empty, the others are outside it; both kinds give the
  // same status.
  for (const std::int32_t slot : {-1, 0, 99, 100, 5000, INT_MIN}) {
    SCOPED_TRACE(slot);
    const auto [line, status] = read(slot);
    EXPECT_EQ(line, "");
    EXPECT_EQ(status, -12);
    char field[4] = {'a', 'b', 'c', 'd'};
    std::int32_t st = 0;
    sv::stream_read_line(slot, field, 4, st);
    EXPECT_EQ(st, -12);
    // A failed read still blanks the field, so old text in it does not pass for a line.
    EXPECT_EQ(std::string(field, 4), "    ");
    EXPECT_EQ(write(slot, "x"), -12);
    sv::stream_write_line(slot, "x", 1, st);
    EXPECT_EQ(st, -12);
    EXPECT_EQ(close(slot), -12);
  }
}

// The 101st open finds no slot: it fails before the file is touched.
TEST_F(StreamsTest, OpenWithEverySlotTakenFailsAndLeavesTheFile) {
  testsupport::write_file(dir.file("a.txt"), "");
  testsupport::write_file(dir.file("keep.txt"), "precious\r\n");
  for (std::int32_t i = 0; i < sv::kStreamSlots; ++i) ASSERT_EQ(open(dir.sys("a.txt"), 1), std::make_pair(i, 0));
  // Mode 2 would empty keep.txt and mode 3 would create new.txt, so the two checks below show that
  // the slot is looked for before the file is opened.
  EXPECT_EQ(open(dir.sys("keep.txt"), 2), std::make_pair(-1, -11));
  EXPECT_EQ(open(dir.sys("new.txt"), 3), std::make_pair(-1, -11));
  EXPECT_EQ(testsupport::read_file(dir.file("keep.txt")), "precious\r\n");
  EXPECT_FALSE(testsupport::file_exists(dir.file("new.txt")));
  EXPECT_EQ(close(57), 0);
  EXPECT_EQ(open(dir.sys("keep.txt"), 1), std::make_pair(57, 0));
  EXPECT_EQ(read(57).first, "precious");
}

// ---- failures of the file system ----------------------------------------------------------

TEST_F(StreamsTest, FailedCloseKeepsTheSlotTaken) {
  testsupport::write_file(dir.file("a.txt"), "");
  const auto [slot, st] = open(dir.sys("a.txt"), 1);
  ASSERT_EQ(st, 0);
  auto& calls = sv::os::testing::syscalls();
  const auto real_close = calls.close;
  calls.close = [](int fd) {
    sv::os::testing::default_syscalls().close(fd);  // the descriptor is gone, as on Linux
    errno = EIO;
    return -1;
  };
  EXPECT_EQ(close(slot), -12);
  calls.close = real_close;
  // Slot 0 still counts as taken after the failed close, so the new stream goes to 1.
  EXPECT_EQ(open(dir.sys("a.txt"), 1), std::make_pair(1, 0));
  EXPECT_EQ(close(slot), 0);
  EXPECT_EQ(open(dir.sys("a.txt"), 1), std::make_pair(0, 0));
}

TEST_F(StreamsTest, FailedWriteGivesMinus26AndFailedReadEndsTheLine) {
  const auto [slot, st] = open(dir.sys("w.txt"), 2);
  ASSERT_EQ(st, 0);
  ASSERT_EQ(write(slot, "abc"), 0);
  auto& calls = sv::os::testing::syscalls();
  calls.write = [](int, const void*, size_t) -> ssize_t {
    errno = ENOSPC;
    return -1;
  };
  EXPECT_EQ(write(slot, "lost"), -26);
  // calls is a reference to the live table, so this assignment restores it at once. The file then
  // holds only abc: the failed line is not kept and written by the close.
  calls = sv::os::testing::default_syscalls();
  EXPECT_EQ(close(slot), 0);
  EXPECT_EQ(testsupport::read_file(dir.file("w.txt")), "abc\r\n");

  testsupport::write_file(dir.file("r.txt"), "partial line");
  const auto [r, st2] = open(dir.sys("r.txt"), 1);
  ASSERT_EQ(st2, 0);
  calls.read = [](int, void*, size_t) -> ssize_t {
    errno = EIO;
    return -1;
  };
  // A read error looks like the end of the file to the caller, with the same -23. It does not
  // stick: once read works again, the same stream returns its text, with -25 as the line has no
  // end.
  EXPECT_EQ(read(r), std::make_pair(std::string(""), -23));
  calls = sv::os::testing::default_syscalls();
  EXPECT_EQ(read(r), std::make_pair(std::string("partial line"), -25));
}

}  // namespace
