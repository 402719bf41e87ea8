// The channel runtime: framed, text and direct files on numbered channels,
// the console channels, and the exit paths.
#include "services/channels.h"

#include "services/console.h"
#include "services/exits.h"
#include "services/platform_testing.h"
#include "tests/support/framed_builder.h"
#include "tests/support/stdio_capture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>
#include <fcntl.h>
#include <unistd.h>

namespace {

using services::In;
using services::IoStatus;
using services::OpenAs;
using testsupport::capture_stdout;
using testsupport::FramedBuilder;
using testsupport::with_stdin;

// Takes ints, not chars, so that byte values above 127 can be written as plain numbers: 0xff or
// 130 is cast to the one char with those bits. Zero bytes are kept, since the string is built by
// push_back and not from a C string.
std::string bytes_of(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(static_cast<char>(b));
  return s;
}

// Fixture for the tests below. The channel table outlives a single test, so TearDown resets it;
// otherwise a number left open here would still be taken in the next test, and the test of the
// first free number would fail. gtest calls TearDown before it destroys dir, so the reset comes
// while the directory is still there.
class ChannelTest : public ::testing::Test {
 protected:
  void TearDown() override { services::channels::reset_for_tests(); }
  std::string path(std::string_view name) const { return dir.file(name); }
  // Reads the file itself, past any channel. A record the channel still holds back does not show
  // here, which is why most tests close the channel before they compare.
  std::string contents(std::string_view name) const { return testsupport::read_file(dir.file(name)); }
  testsupport::TempDir dir;
};

// ---- framed files: golden bytes -------------------------------------------

TEST_F(ChannelTest, FramedRecordsAreCutIntoBlocksWithTheirLengthBytes) {
  struct Case {
    const char* what;
    std::size_t record;
  };
  // The sizes sit around the 128-byte block limit: just at it, one byte over it, a multiple of it,
  // and records with one byte or none.
  const Case cases[] = {{"300 bytes: 128 + 128 + 44", 300}, {"exactly 128", 128}, {"129", 129},
                        {"256", 256}, {"one byte", 1}, {"empty record", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An open gives an error code, false on success, so ASSERT_FALSE means that the file opened.
    // Each turn reuses f.bin, so New also has to drop the former contents: the 300-byte case is
    // followed by shorter ones.
    ASSERT_FALSE(services::channel_open_framed(7, path("f.bin"), OpenAs::New));
    const std::string data(c.record, 'x');
    ASSERT_EQ(services::write_record(7, {std::string_view(data)}), IoStatus::Done);
    ASSERT_EQ(services::channel_close(7), IoStatus::Done);
    // The expected bytes come from the test's own builder, not from the channel code, so a mistake
    // in one of them shows up as a difference.
    EXPECT_EQ(contents("f.bin"), FramedBuilder().fill(c.record, 'x').end_record().bytes());
  }
  // The 300-byte record, byte by byte from the description.
  ASSERT_FALSE(services::channel_open_framed(7, path("g.bin"), OpenAs::New));
  ASSERT_EQ(services::write_record(7, {std::string(300, 'y')}), IoStatus::Done);
  ASSERT_EQ(services::channel_close(7), IoStatus::Done);
  const std::string g = contents("g.bin");
  // The start byte, two full blocks of 128 bytes and one of 44, each between two length bytes, and
  // the end byte: 1 + 130 + 130 + 46 + 1 = 308.
  ASSERT_EQ(g.size(), 1u + 130u + 130u + 46u + 1u);
  EXPECT_EQ(static_cast<unsigned char>(g[0]), 75);
  // 129 stands for a full block of 128 bytes that the next block continues. The first block has
  // its length bytes at 1 and 1 + 129 = 130, the second at 131 and 260, the last at 261 and 261 +
  // 45 = 306, which leaves 307 for the end byte.
  EXPECT_EQ(static_cast<unsigned char>(g[1]), 129);
  EXPECT_EQ(static_cast<unsigned char>(g[130]), 129);
  EXPECT_EQ(static_cast<unsigned char>(g[131]), 129);
  EXPECT_EQ(static_cast<unsigned char>(g[260]), 129);
  EXPECT_EQ(static_cast<unsigned char>(g[261]), 44);
  EXPECT_EQ(static_cast<unsigned char>(g[306]), 44);
  EXPECT_EQ(static_cast<unsigned char>(g[307]), 130);
}

TEST_F(ChannelTest, EmptyFramedFileHolds75And130) {
  ASSERT_FALSE(services::channel_open_framed(3, path("e.bin"), OpenAs::New));
  EXPECT_EQ(contents("e.bin"), bytes_of({75, 130}));   // at once, before any close
  ASSERT_EQ(services::channel_close(3), IoStatus::Done);
  // The close must not add a second end byte to the one written at the open.
  EXPECT_EQ(contents("e.bin"), bytes_of({75, 130}));
}

TEST_F(ChannelTest, ThreeFloatsTakeFourteenBytesInLittleEndianOrder) {
  ASSERT_FALSE(services::channel_open_framed(3, path("p.bin"), OpenAs::New));
  ASSERT_EQ(services::write_record(3, {1.0f, -2.0f, 0.5f}), IoStatus::Done);
  ASSERT_EQ(services::write_record(3, {std::int32_t{999}, 99999.0f}), IoStatus::Done);
  ASSERT_EQ(services::channel_close(3), IoStatus::Done);
  // Each record stands between two equal length bytes: 12 for three floats, 8 for an integer and a
  // float. The lowest byte comes first, so 999, which is 0x3e7, is stored as e7 03 00 00, and
  // 1.0f, which is 0x3f800000, as 00 00 80 3f.
  const std::string expected = bytes_of({75, 12, 0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x00, 0xc0, 0x00, 0x00, 0x00,
                                         0x3f, 12, 8, 0xe7, 0x03, 0x00, 0x00, 0x80, 0x4f, 0xc3, 0x47, 8, 130});
  EXPECT_EQ(contents("p.bin"), expected);
  EXPECT_EQ(expected.size(), 1u + 14u + 10u + 1u);
}

// ---- framed files: reading ----------------------------------------------------

TEST_F(ChannelTest, ReadingTakesFewerValuesThanTheRecordAndSkipsTheRest) {
  // The second record has 300 + 4 = 304 bytes and so runs over three blocks. Taking ten bytes of
  // it leaves the rest of the first block and two further blocks to be skipped before the 42 can
  // be read.
  testsupport::write_file(path("r.bin"), FramedBuilder()
                                             .f32(1.5f).f32(2.5f).i32(7).end_record()
                                             .fill(300, 'z').i32(-4).end_record()
                                             .i32(42).end_record()
                                             .bytes());
  ASSERT_FALSE(services::channel_open_framed(4, path("r.bin"), OpenAs::Existing));
  float a = 0.0f;
  ASSERT_EQ(services::read_record(4, {a}), IoStatus::Done);
  EXPECT_EQ(a, 1.5f);
  char head[10];
  ASSERT_EQ(services::read_record(4, {{head, 10}}), IoStatus::Done);
  EXPECT_EQ(std::string(head, 10), std::string(10, 'z'));
  std::int32_t i = 0;
  ASSERT_EQ(services::read_record(4, {i}), IoStatus::Done);
  EXPECT_EQ(i, 42);
  EXPECT_EQ(services::read_record(4, {i}), IoStatus::End);
  EXPECT_EQ(services::read_record(4, {i}), IoStatus::End);   // stays at the end
}

TEST_F(ChannelTest, AskingForMoreThanTheRecordHoldsIsAnError) {
  testsupport::write_file(path("r.bin"), FramedBuilder().f32(1.0f).end_record().bytes());
  ASSERT_FALSE(services::channel_open_framed(4, path("r.bin"), OpenAs::Existing));
  float a = 0.0f;
  float b = 0.0f;
  // Two floats ask for 8 bytes and the record holds 4. The status differs from Corrupt, because
  // the file itself is well formed.
  EXPECT_EQ(services::read_record(4, {a, b}), IoStatus::ShortRecord);
}

TEST_F(ChannelTest, BackspaceStepsOverContinuedBlocks) {
  testsupport::write_file(path("b.bin"), FramedBuilder()
                                             .i32(1).end_record()
                                             .i32(2).fill(296, 'q').end_record()   // 300 bytes: 129, 129, 44
                                             .i32(3).fill(124, 'r').end_record()   // exactly 128
                                             .end_record()                         // empty
                                             .bytes());
  ASSERT_FALSE(services::channel_open_framed(5, path("b.bin"), OpenAs::Existing));
  std::int32_t v = 0;
  EXPECT_EQ(services::channel_backspace(5), IoStatus::Done);   // at the start: nothing
  ASSERT_EQ(services::read_record(5, {v}), IoStatus::Done);
  ASSERT_EQ(services::read_record(5, {v}), IoStatus::Done);
  ASSERT_EQ(v, 2);
  // The step has to go back over all three blocks of the record. Stopping at the start of its last
  // block, the one of 44 bytes, would make the next read begin with filler instead of the 2.
  ASSERT_EQ(services::channel_backspace(5), IoStatus::Done);
  ASSERT_EQ(services::read_record(5, {v}), IoStatus::Done);
  EXPECT_EQ(v, 2);
  ASSERT_EQ(services::read_record(5, {v}), IoStatus::Done);
  EXPECT_EQ(v, 3);
  // An empty value list passes over a record whatever its length. With v in the list the empty
  // record would be too short.
  ASSERT_EQ(services::read_record(5, {}), IoStatus::Done);        // the empty record
  ASSERT_EQ(services::read_record(5, {v}), IoStatus::End);
  // Back over the end, then over the empty, the 128-byte and the 300-byte record.
  for (int k = 0; k < 4; ++k) ASSERT_EQ(services::channel_backspace(5), IoStatus::Done);
  ASSERT_EQ(services::read_record(5, {v}), IoStatus::Done);
  EXPECT_EQ(v, 2);
  // The position is behind the 300-byte record, so the first two steps reach the start of the
  // file, and the other three have nothing to step over and still give Done.
  for (int k = 0; k < 5; ++k) ASSERT_EQ(services::channel_backspace(5), IoStatus::Done);
  ASSERT_EQ(services::read_record(5, {v}), IoStatus::Done);
  EXPECT_EQ(v, 1);
  ASSERT_EQ(services::channel_rewind(5), IoStatus::Done);
  ASSERT_EQ(services::read_record(5, {v}), IoStatus::Done);
  EXPECT_EQ(v, 1);
}

TEST_F(ChannelTest, AWriteAfterReadingMakesTheRecordTheLastOne) {
  testsupport::write_file(path("w.bin"), FramedBuilder().i32(1).end_record().i32(2).end_record().bytes());
  // Keep leaves the old records in place and allows both reading and writing, which this test
  // needs on one channel.
  ASSERT_FALSE(services::channel_open_framed(6, path("w.bin"), OpenAs::Keep));
  std::int32_t v = 0;
  ASSERT_EQ(services::read_record(6, {v}), IoStatus::Done);
  // The write begins where the read stopped, behind record 1. The 9 takes the place of the 2, and
  // the end byte follows it directly, so nothing of the old second record stays in the file.
  ASSERT_EQ(services::write_record(6, {std::int32_t{9}}), IoStatus::Done);
  ASSERT_EQ(services::channel_close(6), IoStatus::Done);
  EXPECT_EQ(contents("w.bin"), FramedBuilder().i32(1).end_record().i32(9).end_record().bytes());
  // Reading to the end and stepping back over it appends.
  ASSERT_FALSE(services::channel_open_framed(6, path("w.bin"), OpenAs::Keep));
  while (services::read_record(6, {}) == IoStatus::Done) {
  }
  // Meeting the end counted as a step, and this takes back that step alone. The position is then
  // behind the 9, so the next write adds to the file and does not replace the last record.
  ASSERT_EQ(services::channel_backspace(6), IoStatus::Done);
  ASSERT_EQ(services::write_record(6, {std::int32_t{10}}), IoStatus::Done);
  ASSERT_EQ(services::channel_close(6), IoStatus::Done);
  EXPECT_EQ(contents("w.bin"),
            FramedBuilder().i32(1).end_record().i32(9).end_record().i32(10).end_record().bytes());
}

TEST_F(ChannelTest, DamagedFramedFilesGiveAStatusNeverACrash) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  // Each entry breaks one rule of the format. In the third the block opens with length 2, holds 1
  // and 2, and closes with 3. It also has fewer bytes than the four asked for, yet the damage is
  // what must be reported, not a short record.
  const Case cases[] = {
      {"wrong first byte", bytes_of({76, 4, 1, 2, 3, 4, 4, 130})},
      {"length byte 131", bytes_of({75, 131, 130})},
      {"trailing length differs", bytes_of({75, 2, 1, 2, 3, 130})},
      {"end byte missing", FramedBuilder().i32(5).end_record().bytes(false)},
      {"130 inside a record", bytes_of({75, 129}) + std::string(128, 'a') + bytes_of({129, 130})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::write_file(path("d.bin"), c.bytes);
    // The open succeeds even when the first byte is wrong; the damage is reported by the reads.
    ASSERT_FALSE(services::channel_open_framed(8, path("d.bin"), OpenAs::Existing));
    std::int32_t v = 0;
    IoStatus st = IoStatus::Done;
    // The damage may lie behind a good record, so reading goes on until a status other than Done.
    // With the end byte missing, the first read gives the 5 and the second meets the damage. The
    // limit of five keeps a reader that goes on giving Done from looping forever.
    for (int k = 0; k < 5 && st == IoStatus::Done; ++k) st = services::read_record(8, {v});
    EXPECT_EQ(st, IoStatus::Corrupt);
  }
}

TEST_F(ChannelTest, EveryTruncationOfAGoodFileReadsToAStatus) {
  const std::string good = FramedBuilder()
                               .i32(1).end_record()
                               .fill(300, 'a').end_record()
                               .end_record()
                               .f32(2.0f).end_record()
                               .bytes();
  // Cuts the file after every possible byte count, from nothing at all up to the whole file, so
  // each length byte, data byte and block border is the place of a cut once.
  for (std::size_t n = 0; n <= good.size(); ++n) {
    SCOPED_TRACE(n);
    testsupport::write_file(path("t.bin"), good.substr(0, n));
    ASSERT_FALSE(services::channel_open_framed(8, path("t.bin"), OpenAs::Existing));
    IoStatus st = IoStatus::Done;
    int records = 0;
    while ((st = services::read_record(8, {})) == IoStatus::Done) ++records;
    // A file of no bytes counts as an empty one and reads as at its end, though it has no start
    // byte. Any other cut loses at least the end byte, and that makes it corrupt, even when all
    // four records are whole.
    if (n == good.size() || n == 0) {
      EXPECT_EQ(st, IoStatus::End);
    } else {
      EXPECT_EQ(st, IoStatus::Corrupt);
    }
    EXPECT_LE(records, 4);
    // Stepping back from wherever it stopped stays inside the file.
    for (int k = 0; k < 6; ++k) {
      // Six steps are more than the four records and the end, so the last ones also try to go back
      // from the start. Corrupt is allowed because a step back may meet the cut block.
      const IoStatus b = services::channel_backspace(8);
      EXPECT_TRUE(b == IoStatus::Done || b == IoStatus::Corrupt);
    }
    EXPECT_EQ(testsupport::read_file(path("t.bin")), good.substr(0, n));   // reading changes nothing
  }
}

// ---- text files ---------------------------------------------------------------

TEST_F(ChannelTest, TextLinesEndWithCrLfAndReadWithLfAlone) {
  ASSERT_FALSE(services::channel_open_text(3, path("t.txt"), OpenAs::New));
  ASSERT_EQ(services::write_line(3, " first"), IoStatus::Done);
  ASSERT_EQ(services::write_formatted(3, "(3F10.3,I6)", {1.0f, 2.0f, 3.0f, 4}), IoStatus::Done);
  ASSERT_EQ(services::write_free(3, {12, "ab"}), IoStatus::Done);
  ASSERT_EQ(services::channel_close(3), IoStatus::Done);
  // F10.3 sets each number in ten columns and I6 in six. The free write sets 12 in twelve columns
  // and puts the text right behind it with no gap.
  EXPECT_EQ(contents("t.txt"), " first\r\n     1.000     2.000     3.000     4\r\n          12ab\r\n");

  // Mixes the three endings a line may have: LF, CR LF and none. The x must come back without its
  // CR.
  testsupport::write_file(path("lf.txt"), "1 2\nx\r\nlast");
  ASSERT_FALSE(services::channel_open_text(3, path("lf.txt"), OpenAs::Existing));
  std::int32_t a = 0;
  std::int32_t b = 0;
  ASSERT_EQ(services::read_free(3, {a, b}), IoStatus::Done);
  std::string line;
  ASSERT_EQ(services::read_line(3, line), IoStatus::Done);
  EXPECT_EQ(line, "x");
  ASSERT_EQ(services::read_line(3, line), IoStatus::Done);
  EXPECT_EQ(line, "last");   // a last line without its end is a line
  EXPECT_EQ(services::read_line(3, line), IoStatus::End);
  EXPECT_EQ(b, 2);
}

TEST_F(ChannelTest, TextBackspaceRereadsTheLine) {
  testsupport::write_file(path("b.txt"), "one\r\ntwo\r\nthree");
  ASSERT_FALSE(services::channel_open_text(3, path("b.txt"), OpenAs::Existing));
  std::string line;
  ASSERT_EQ(services::read_line(3, line), IoStatus::Done);
  ASSERT_EQ(services::read_line(3, line), IoStatus::Done);
  // The channel is behind "two", so one step back gives that line again and not "one".
  ASSERT_EQ(services::channel_backspace(3), IoStatus::Done);
  ASSERT_EQ(services::read_line(3, line), IoStatus::Done);
  EXPECT_EQ(line, "two");
  ASSERT_EQ(services::read_line(3, line), IoStatus::Done);
  // A last line without a line end is stepped over like any other line.
  ASSERT_EQ(services::channel_backspace(3), IoStatus::Done);
  ASSERT_EQ(services::read_line(3, line), IoStatus::Done);
  EXPECT_EQ(line, "three");
  ASSERT_EQ(services::channel_rewind(3), IoStatus::Done);
  ASSERT_EQ(services::read_line(3, line), IoStatus::Done);
  EXPECT_EQ(line, "one");
}

TEST_F(ChannelTest, AppendingAfterALastLineWithoutItsEndBeginsANewLine) {
  testsupport::write_file(path("a.txt"), "old line");
  ASSERT_FALSE(services::channel_open_text(3, path("a.txt"), OpenAs::Keep));
  std::string line;
  // Reads on until End. The backspace below takes back that End, as on a framed channel, so the
  // write lands behind the old line and does not replace it.
  while (services::read_line(3, line) == IoStatus::Done) {
  }
  ASSERT_EQ(services::channel_backspace(3), IoStatus::Done);
  ASSERT_EQ(services::write_line(3, "new"), IoStatus::Done);
  ASSERT_EQ(services::channel_close(3), IoStatus::Done);
  // The CR LF after "old line" was not in the file. The write has to supply it first, or the two
  // texts would run together as "old linenew".
  EXPECT_EQ(contents("a.txt"), "old line\r\nnew\r\n");
}

TEST_F(ChannelTest, LongFilesReadLineByLineAcrossTheCache) {
  std::string text;
  // The numbers and their line ends, LF and CR LF by turns, come to 118890 bytes. That is enough
  // for lines and their ends to fall across the borders of what the channel reads ahead.
  for (int i = 0; i < 20000; ++i) text += std::to_string(i) + (i % 2 ? "\r\n" : "\n");
  testsupport::write_file(path("long.txt"), text);
  ASSERT_FALSE(services::channel_open_text(9, path("long.txt"), OpenAs::Existing));
  std::int32_t v = -1;
  for (int i = 0; i < 20000; ++i) {
    ASSERT_EQ(services::read_free(9, {v}), IoStatus::Done);
    ASSERT_EQ(v, i);
  }
  EXPECT_EQ(services::read_free(9, {v}), IoStatus::End);
}

// ---- direct files -----------------------------------------------------------

TEST_F(ChannelTest, DirectRecordsSitAtTheirOffsetsAndStayAfterTheRun) {
  // Records are 12 bytes long, room for three floats. Record n starts at byte (n - 1) * 12, so
  // writing record 3 first puts it at byte 24 and leaves a gap for the first two.
  ASSERT_FALSE(services::channel_open_direct(30, path("k.tmp"), 12));
  ASSERT_EQ(services::write_direct(30, 3, {1.0f, 2.0f, 3.0f}), IoStatus::Done);
  ASSERT_EQ(services::write_direct(30, 1, {std::int32_t{-1}}), IoStatus::Done);   // short: zero-filled
  float x = 0.0f, y = 0.0f, z = 0.0f;
  ASSERT_EQ(services::read_direct(30, 3, {x, y, z}), IoStatus::Done);
  EXPECT_EQ(z, 3.0f);
  ASSERT_EQ(services::read_direct(30, 2, {x}), IoStatus::Done);   // never written, inside the file
  EXPECT_EQ(x, 0.0f);
  // Record 4 would start at byte 36, which is the end of the file. Numbers begin at 1, so 0 names
  // no record either.
  EXPECT_EQ(services::read_direct(30, 4, {x}), IoStatus::NoRecord);
  EXPECT_EQ(services::read_direct(30, 0, {x}), IoStatus::NoRecord);
  double d = 0.0, e = 0.0;
  // Two doubles need 16 bytes and a record has 12. The write below is refused for the same reason
  // and must leave record 1 as it was, which the comparison of the whole file confirms.
  EXPECT_EQ(services::read_direct(30, 1, {d, e}), IoStatus::ShortRecord);
  EXPECT_EQ(services::write_direct(30, 1, {1.0, 2.0}), IoStatus::ShortRecord);
  EXPECT_EQ(services::channel_rewind(30), IoStatus::WrongKind);
  ASSERT_EQ(services::channel_close(30), IoStatus::Done);
  // Record 1 is the -1 followed by eight zero bytes, record 2 the gap of twelve zeros, and record
  // 3 the floats 1, 2 and 3.
  const std::string expected = bytes_of({0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0, 0, 0, 0, 0}) + std::string(12, '\0') +
                               bytes_of({0, 0, 0x80, 0x3f, 0, 0, 0, 0x40, 0, 0, 0x40, 0x40});
  EXPECT_EQ(contents("k.tmp"), expected);
  // Opened again, the records are used as they are.
  ASSERT_FALSE(services::channel_open_direct(31, path("k.tmp"), 12));
  ASSERT_EQ(services::read_direct(31, 3, {x, y}), IoStatus::Done);
  EXPECT_EQ(y, 2.0f);
  // A record length of 0 is refused; here a true result is the error.
  EXPECT_TRUE(services::channel_open_direct(31, path("k.tmp"), 0));
}

TEST_F(ChannelTest, ReadsAfterWritesSeeTheNewBytes) {
  ASSERT_FALSE(services::channel_open_direct(30, path("s.tmp"), 16));
  // Each turn writes record i and reads one about halfway back: record 1 right after it is
  // written, record 1000 after number 2000. So reads meet both fresh records and older ones while
  // writing goes on.
  for (std::int32_t i = 1; i <= 2000; ++i) {
    ASSERT_EQ(services::write_direct(30, i, {i, 1.0f * static_cast<float>(i)}), IoStatus::Done);
    std::int32_t back = 0;
    ASSERT_EQ(services::read_direct(30, (i + 1) / 2, {back}), IoStatus::Done);
    ASSERT_EQ(back, (i + 1) / 2);
  }
  // Now records that already exist are replaced, and the read directly after must give -i and not
  // the i from the first loop.
  for (std::int32_t i = 1; i <= 2000; i += 7) {
    ASSERT_EQ(services::write_direct(30, i, {-i}), IoStatus::Done);
    std::int32_t back = 0;
    ASSERT_EQ(services::read_direct(30, i, {back}), IoStatus::Done);
    ASSERT_EQ(back, -i);
  }
  ASSERT_FALSE(services::channel_open_text(31, path("t.txt"), OpenAs::New));
  for (int i = 0; i < 5; ++i) ASSERT_EQ(services::write_free(31, {i}), IoStatus::Done);
  // The lines are read back without closing the channel, so whatever was held back for writing has
  // to be visible to the reads.
  ASSERT_EQ(services::channel_rewind(31), IoStatus::Done);
  std::int32_t v = -1;
  ASSERT_EQ(services::read_free(31, {v}), IoStatus::Done);
  ASSERT_EQ(services::write_free(31, {77}), IoStatus::Done);   // the file now ends here
  ASSERT_EQ(services::channel_rewind(31), IoStatus::Done);
  std::vector<std::int32_t> seen;
  while (services::read_free(31, {v}) == IoStatus::Done) seen.push_back(v);
  // The read took the 0, and the 77 then replaced the line with 1 and cut off those with 2, 3 and
  // 4.
  EXPECT_EQ(seen, (std::vector<std::int32_t>{0, 77}));
}

// ---- the channel table ------------------------------------------------------

TEST_F(ChannelTest, FirstFreeStartsAtThreeAndSkipsOpenChannels) {
  EXPECT_EQ(services::channel_first_free(), 3);
  ASSERT_FALSE(services::channel_open_text(3, path("a"), OpenAs::New));
  ASSERT_FALSE(services::channel_open_text(4, path("b"), OpenAs::New));
  ASSERT_FALSE(services::channel_open_text(6, path("c"), OpenAs::New));
  // Number 6 is open, but the gap at 5 comes first: the lowest free number is given, not the one
  // after the highest in use.
  EXPECT_EQ(services::channel_first_free(), 5);
  // The console channels count as open although no test opened them.
  EXPECT_TRUE(services::channel_is_open(services::kConsoleInput));
  EXPECT_TRUE(services::channel_is_open(services::kConsoleOutput));
  EXPECT_FALSE(services::channel_is_open(5));
}

TEST_F(ChannelTest, ReopeningANumberClosesItsFileFirst) {
  ASSERT_FALSE(services::channel_open_framed(12, path("one.bin"), OpenAs::New));
  ASSERT_EQ(services::write_record(12, {std::int32_t{1}}), IoStatus::Done);
  // Number 12 still holds one.bin with a record that may not be on the disk yet. The open has to
  // finish that file, end byte included, before the number passes to two.txt; the last check reads
  // one.bin without any close in this test.
  ASSERT_FALSE(services::channel_open_text(12, path("two.txt"), OpenAs::New));
  EXPECT_EQ(services::channel_name(12), path("two.txt"));
  EXPECT_EQ(services::channel_kind(12), services::ChannelKind::Text);
  EXPECT_EQ(contents("one.bin"), FramedBuilder().i32(1).end_record().bytes());
}

TEST_F(ChannelTest, NumbersOutsideTheRangeAndWrongKindsFailCleanly) {
  // 32768 is just above the highest number. The console output number is refused too, so a file
  // cannot take its place.
  for (std::int32_t bad : {0, -1, 32768, services::kConsoleOutput}) {
    SCOPED_TRACE(bad);
    EXPECT_TRUE(services::channel_open_text(bad, path("x"), OpenAs::New));
  }
  std::string line;
  // The same number gives NotOpen before the open below and WrongKind after it, so a caller can
  // tell a missing channel from an unsuitable one.
  EXPECT_EQ(services::read_line(40, line), IoStatus::NotOpen);
  EXPECT_EQ(services::write_record(40, {1}), IoStatus::NotOpen);
  ASSERT_FALSE(services::channel_open_text(40, path("t"), OpenAs::New));
  EXPECT_EQ(services::write_record(40, {1}), IoStatus::WrongKind);
  EXPECT_EQ(services::write_direct(40, 1, {1}), IoStatus::WrongKind);
  EXPECT_EQ(services::read_line(services::kConsoleOutput, line), IoStatus::WrongKind);
  EXPECT_EQ(services::write_line(services::kConsoleInput, "x"), IoStatus::WrongKind);
  // A missing file does not open, and read-only files refuse writes.
  EXPECT_TRUE(services::channel_open_text(41, path("missing"), OpenAs::Existing));
  // The failed open must not have created the file.
  EXPECT_FALSE(testsupport::file_exists(path("missing")));
  ASSERT_FALSE(services::channel_open_text(41, path("t"), OpenAs::Existing));
  // A file opened as Existing can be read but not written, and the refusal comes with the write
  // itself, not with a later flush.
  EXPECT_EQ(services::write_line(41, "no"), IoStatus::WriteFailed);
  // Exclusive is for files that do not exist yet, and the error says why it failed.
  EXPECT_EQ(services::channel_open_text(42, path("t"), OpenAs::Exclusive), std::errc::file_exists);
}

TEST_F(ChannelTest, CloseWithDeletionRemovesTheFile) {
  ASSERT_FALSE(services::channel_open_text(3, path("gone.txt"), OpenAs::New));
  ASSERT_EQ(services::channel_close_delete(3), IoStatus::Done);
  EXPECT_FALSE(testsupport::file_exists(path("gone.txt")));
  EXPECT_FALSE(services::channel_is_open(3));
  // The number was given up with the file, so a second call finds no channel.
  EXPECT_EQ(services::channel_close_delete(3), IoStatus::NotOpen);
}

TEST_F(ChannelTest, AFailingWriteIsReportedByTheFlushThatMeetsIt) {
  ASSERT_FALSE(services::channel_open_framed(3, path("full.bin"), OpenAs::New));
  auto& sc = services::os::testing::syscalls();
  // The table of system calls is shared by the whole process, so the real pwrite is kept to be put
  // back. The file was opened before the exchange because the open itself writes the first two
  // bytes.
  const auto saved = sc.pwrite;
  sc.pwrite = [](int, const void*, size_t, off_t) -> ssize_t {
    errno = ENOSPC;
    return -1;
  };
  // The statuses are stored and checked further down, so that the real call is back in place
  // before the file is compared and the channels are reset.
  const IoStatus st = services::write_record(3, {1.0f});
  const IoStatus line_st = services::write_free(3, {1});
  const IoStatus flushed = services::channel_flush(3);
  sc.pwrite = saved;
  EXPECT_EQ(st, IoStatus::Done);   // held back
  // Channel 3 is framed, so a free-format write is refused because of its kind, whatever the state
  // of the disk.
  EXPECT_EQ(line_st, IoStatus::WrongKind);
  EXPECT_EQ(flushed, IoStatus::WriteFailed);
  EXPECT_EQ(contents("full.bin"), bytes_of({75, 130}));   // the file stays well formed
}

// ---- console channels ---------------------------------------------------------

TEST_F(ChannelTest, ConsoleRecordsObeyTheirCarriageControl) {
  const std::string out = capture_stdout(dir, [] {
    (void)services::write_free(services::kConsoleOutput, {"free line"});
    (void)services::write_formatted(services::kConsoleOutput, "(A)", {"0after a blank line"});
    (void)services::write_formatted(services::kConsoleOutput, "(A)", {"1new page"});
    (void)services::write_formatted(services::kConsoleOutput, "(I2,'/',I2)", {15, 3});
    services::console_write("\r ***\r");   // raw, as the progress stars
    (void)services::write_line(services::kConsoleOutput, " next");
  });
  // In formatted records and lines the first character is control and is not printed: 0 gives an
  // empty line first, 1 just a new line here, a blank nothing extra. So 15 in I2 loses its 1 and
  // prints as 5. A free write keeps all its text. The raw stars end without a line end, so the
  // next record first puts one.
  EXPECT_EQ(out, "free line\n\nafter a blank line\nnew page\n5/ 3\n\r ***\r\nnext\n");
}

TEST_F(ChannelTest, ConsoleInputReadsFreeFormatAndEndsAtItsEnd) {
  with_stdin(dir, "1, 2\n3\n", [] {
    std::int32_t a = 0, b = 0, c = 0;
    // Three values are asked for and the first line has two, so the read goes on to the next line
    // for the 3.
    ASSERT_EQ(services::read_free(services::kConsoleInput, {a, b, c}), IoStatus::Done);
    EXPECT_EQ(c, 3);
    EXPECT_EQ(services::read_free(services::kConsoleInput, {a}), IoStatus::End);
  });
}

TEST_F(ChannelTest, PauseGoesOnWhenTheInputIsAtItsEnd) {
  std::string out;
  with_stdin(dir, "", [&] { out = capture_stdout(dir, [] { services::console_pause(""); }); });
  // An empty text prints the standard prompt. With no input left the pause returns instead of
  // waiting.
  EXPECT_EQ(out, std::string(services::kPausePrompt) + "\n");
  with_stdin(dir, "\nrest\n", [&] {
    out = capture_stdout(dir, [] { services::console_pause("limite inc"); });
    std::string line;
    ASSERT_EQ(services::read_line(services::kConsoleInput, line), IoStatus::Done);
    EXPECT_EQ(line, "rest");   // the pause took one line only
  });
  EXPECT_EQ(out, "limite inc\n");
}

// ---- exit paths -------------------------------------------------------------

using ChannelDeathTest = ChannelTest;

// gtest runs suites whose names end in DeathTest before the others, hence the second name for the
// fixture.
TEST_F(ChannelDeathTest, StopLeavesEveryFramedFileWithItsEndByte) {
  const std::string name = path("stop.bin");
  // The block runs in a child process, and the files it leaves are read by the parent afterwards.
  // EXPECT_EXIT matches the child's stderr, so dup2 sends its stdout there to let the stop message
  // be seen.
  EXPECT_EXIT(
      {
        ::dup2(2, 1);
        (void)services::channel_open_framed(3, name, OpenAs::New);
        (void)services::write_record(3, {std::int32_t{5}});
        (void)services::channel_open_framed(4, name + "2", OpenAs::New);
        services::stop();
      },
      ::testing::ExitedWithCode(0), "^Stop - Program terminated.\n$");
  // The child closed neither channel, so stop has to write out the held record and end the file
  // properly.
  EXPECT_EQ(contents("stop.bin"), FramedBuilder().i32(5).end_record().bytes());
  EXPECT_EQ(contents("stop.bin2"), bytes_of({75, 130}));
}

TEST_F(ChannelDeathTest, AReadWithoutABranchIsARunTimeFailure) {
  testsupport::write_file(path("empty.txt"), "");
  const std::string name = path("empty.txt");
  // io_must lets no status but Done pass: even the end of a file ends the program with code 1 and
  // a message naming the channel.
  EXPECT_EXIT(
      {
        (void)services::channel_open_text(9, name, OpenAs::Existing);
        std::int32_t v = 0;
        services::io_must(services::read_free(9, {v}), 9);
      },
      ::testing::ExitedWithCode(1), "^run-time error on channel 9: end of file\n$");
  // io_end gives back the end of the file to its caller, but another failure, here a channel that
  // is not open, still ends the program.
  EXPECT_EXIT(
      {
        std::int32_t v = 0;
        (void)services::io_end(services::read_free(10, {v}), 10);
      },
      ::testing::ExitedWithCode(1), "^run-time error on channel 10: channel not open\n$");
}

TEST_F(ChannelTest, EndOfFileWithABranchReturns) {
  testsupport::write_file(path("one.txt"), "5\n");
  ASSERT_FALSE(services::channel_open_text(9, path("one.txt"), OpenAs::Existing));
  std::int32_t v = 0;
  // False means that the value was read, true that the end was met, so the result can serve
  // directly as the condition for leaving a read loop.
  EXPECT_FALSE(services::io_end(services::read_free(9, {v}), 9));
  EXPECT_TRUE(services::io_end(services::read_free(9, {v}), 9));
}

}  // namespace
