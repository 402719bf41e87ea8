// Tool-path result file: golden lines of the writers, read-back, markers,
// the decimals rule, fatal reports and the readers' failure values.
#include "calclib/outilres.h"

#include "services/channels.h"
#include "services/exits.h"
#include "services/platform.h"
#include "services/platform_testing.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

using calclib::crfres;
using calclib::ecores;

// A death-test pattern that matches the text and nothing else.
std::string exactly(std::string_view text) {
  // A string given to a death test is searched for within the captured output, so the two anchors
  // are what reject extra text before or after. Escaping makes the dot in outil.res match a dot
  // alone.
  std::string re = "^";
  for (char c : text) {
    if (std::strchr("\\.()[]{}*+?^$|", c) != nullptr) re += '\\';
    re += c;
  }
  return re + "$";
}

// The text right-justified in a field of `width` columns.
std::string col(std::string_view text, std::size_t width) {
  // The text must not be longer than the width, since the subtraction is unsigned and would wrap
  // to a huge count. For example, "5.00" in 10 columns gets six leading spaces.
  return std::string(width - text.size(), ' ') + std::string(text);
}

// A point line as the layout gives it: three 10-column reals, a 6-column code.
std::string point_line(std::string_view x, std::string_view y, std::string_view z, std::string_view code) {
  return col(x, 10) + col(y, 10) + col(z, 10) + col(code, 6) + "\r\n";
}

std::string header_line(std::string_view value, std::string_view n) {
  // The value comes first on the line and the integer second, the reverse of the argument order of
  // crfres. The last two fields are expected as plain zeros.
  return col(value, 10) + col(n, 10) + col("0", 10) + col("0", 6) + "\r\n";
}

// Writes into files fail (channels write at an offset; the console does not).
ssize_t failing_pwrite(int, const void*, size_t, off_t) {
  // The signature is that of pwrite, so the function can be put in the system-call table. Error
  // text still reaches the console while this is installed, which lets the death tests read it.
  errno = ENOSPC;
  return -1;
}

// Gives each test its own pair of directories: names starting with $TMP land in `tmp`, and
// numbered tool files land in `zone`. Channel 7 is the default for the helpers.
class OutilresTest : public ::testing::Test {
 protected:
  void SetUp() override {
    services::os::set_env("KVLTMPDIR", tmp.path());
    services::os::set_env("KVLZONE", zone.path());
  }
  void TearDown() override {
    // TearDown runs before the fixture's members are destroyed, so the channels are reset while
    // both directory objects still exist. The system-call table and the environment are then put
    // back for the next test.
    services::channels::reset_for_tests();
    services::os::testing::syscalls() = services::os::testing::default_syscalls();
    services::os::unset_env("KVLTMPDIR");
    services::os::unset_env("KVLZONE");
  }
  void create(std::string_view name, std::int32_t n, float value, std::int32_t unit = 7) {
    // The name travels as a pointer and a length, so the view needs no terminating null.
    crfres(unit, name.data(), static_cast<std::int32_t>(name.size()), n, value);
  }
  void open_read(std::string_view name, std::int32_t& n, float& value, std::int32_t unit = 7) {
    calclib::ouvfres(unit, name.data(), static_cast<std::int32_t>(name.size()), n, value);
  }
  testsupport::TempDir tmp;
  testsupport::TempDir zone;
};

using OutilresDeathTest = OutilresTest;

TEST_F(OutilresTest, WritesTheHeaderAndPointLinesByteForByte) {
  // Three of the lines below carry marker coordinates or ordinary values under the same layout; a
  // marker prints as 99999.99 because its height already calls for two decimals.
  create("$TMP/outil.res", 0, 5.0f);
  ecores(7, 12.5f, -3.25f, 7.125f, calclib::kCodeContour);
  const float m = calclib::kMarkerCoordinate;
  ecores(7, m, m, m, calclib::kCodeStartPlus);
  ecores(7, 1.0f, 2.0f, 3.0f, calclib::kCodeLink);
  ecores(7, m, m, m, calclib::kCodeContourEnd);
  // The close must come before the file is read, because written lines may still be held in the
  // channel.
  ASSERT_EQ(services::channel_close(7), services::IoStatus::Done);

  const std::string header = header_line("5.00", "0");
  // These checks pin the helper itself to fixed positions, so a mistake in it cannot hide behind
  // an equal mistake in the expected text. The fields end at indexes 9, 19, 29 and 35.
  ASSERT_EQ(header.size(), 38u);   // 36 columns and CR LF
  EXPECT_EQ(header.substr(6, 4), "5.00");
  EXPECT_EQ(header[19], '0');
  EXPECT_EQ(header[29], '0');
  EXPECT_EQ(header[35], '0');

  const std::string expected = header + point_line("12.500", "-3.250", "7.125", "-1003") +
                               point_line("99999.99", "99999.99", "99999.99", "-1008") +
                               point_line("1.000", "2.000", "3.000", "-1001") +
                               point_line("99999.99", "99999.99", "99999.99", "-1006");
  EXPECT_EQ(testsupport::read_file(tmp.file("outil.res")), expected);
}

// The number of decimals is chosen for the whole line, not per field. A z of 90000 or any one
// coordinate at -10000 gives two decimals to all three; 89999.5 and -9999.5 keep three. A large x
// alone does not switch: 500000.25 prints as 500000.250.
TEST_F(OutilresTest, TwoDecimalsForHighOrVeryNegativeCoordinates) {
  struct Case {
    float x, y, z;
    std::string line;
  };
  const Case cases[] = {
      {0.0f, 0.0f, 90000.0f, point_line("0.00", "0.00", "90000.00", "-1003")},
      {-10000.0f, 1.0f, 2.0f, point_line("-10000.00", "1.00", "2.00", "-1003")},
      {1.0f, -10000.0f, 2.0f, point_line("1.00", "-10000.00", "2.00", "-1003")},
      {1.0f, 2.0f, -10000.0f, point_line("1.00", "2.00", "-10000.00", "-1003")},
      {-9999.5f, 0.0f, 89999.5f, point_line("-9999.500", "0.000", "89999.500", "-1003")},
      // An exact binary half rounds away from zero.
      {0.125f, -0.125f, 90000.0f, point_line("0.13", "-0.13", "90000.00", "-1003")},
      // The widest values that still fit their fields.
      {500000.25f, -9999.75f, 0.0f, point_line("500000.250", "-9999.750", "0.000", "-1003")},
      {1000000.0f, 0.0f, 9000000.0f, point_line("1000000.00", "0.00", "9000000.00", "-1003")},
      // A negative value that rounds to zero has no sign.
      {-0.0001f, 0.0f, 0.0f, point_line("0.000", "0.000", "0.000", "-1003")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Every case reuses the same file and channel, so the close below has to succeed before the
    // next round can create the file afresh.
    create("$TMP/outil.res", 0, 1.0f);
    ecores(7, c.x, c.y, c.z, calclib::kCodeContour);
    ASSERT_EQ(services::channel_close(7), services::IoStatus::Done);
    EXPECT_EQ(testsupport::read_file(tmp.file("outil.res")), header_line("1.00", "0") + c.line);
  }
}

TEST_F(OutilresTest, ReplacesAnOldFile) {
  testsupport::write_file(tmp.file("outil.res"), "old contents\r\nmore\r\n");
  // The nonzero integer shows that the second header field carries n, and the whole-file
  // comparison shows that no old text is left.
  create("$TMP/outil.res", 3, -2.5f);
  ASSERT_EQ(services::channel_close(7), services::IoStatus::Done);
  EXPECT_EQ(testsupport::read_file(tmp.file("outil.res")), header_line("-2.50", "3"));
}

TEST_F(OutilresTest, ReadsBackWhatWasWritten) {
  struct Point {
    float x, y, z;
    std::int32_t code;
  };
  const float m = calclib::kMarkerCoordinate;
  const Point points[] = {
      {10.0f, 20.0f, 50.0f, calclib::kCodeLink},     {12.5f, -3.25f, 7.125f, calclib::kCodeEntry},
      {m, m, m, calclib::kCodeStartMinus},            {-12000.0f, 4.0f, 5.0f, calclib::kCodeContour},
      {m, m, m, calclib::kCodeContourEnd},
  };
  // Tool number 12 without a variant becomes outil12.res in the zone directory. The points have
  // few enough decimals to survive printing, even on the -12000 line, which has two.
  calclib::creres(9, 12, 0, 6.0f);
  for (const Point& p : points) ecores(9, p.x, p.y, p.z, p.code);
  ASSERT_EQ(services::channel_close(9), services::IoStatus::Done);
  ASSERT_TRUE(testsupport::file_exists(zone.file("outil12.res")));

  // The start value differs from the expected 0, so a reader that leaves n untouched fails the
  // test.
  std::int32_t n = 99;
  float value = 0.0f;
  calclib::ouvres(9, 12, n, value);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(value, 6.0f);
  for (const Point& p : points) {
    SCOPED_TRACE(p.code);
    float x = 0, y = 0, z = 0;
    std::int32_t code = 0;
    bool end = true;
    calclib::lecres(9, x, y, z, code, end);
    ASSERT_FALSE(end);
    // A marker is compared with the printed text's value, 99999.99, since the text is what the
    // reader gets back.
    EXPECT_FLOAT_EQ(x, p.x == m ? 99999.99f : p.x);
    EXPECT_FLOAT_EQ(y, p.y == m ? 99999.99f : p.y);
    EXPECT_FLOAT_EQ(z, p.z == m ? 99999.99f : p.z);
    EXPECT_EQ(code, p.code);
  }
  float x = 0, y = 0, z = 0;
  std::int32_t code = 0;
  bool end = false;
  // A sixth read after five points has to raise the flag itself, as `end` starts out false.
  calclib::lecres(9, x, y, z, code, end);
  EXPECT_TRUE(end);
}

TEST_F(OutilresTest, PerToolNamesCarryTheVariant) {
  // The number combines variant and tool: 30012 is 3 x 10000 + 12 and gives outil12.3.res. Number
  // 0 selects the common outil.res in the temporary directory instead.
  calclib::creres(8, 30012, 0, 2.5f);
  ASSERT_EQ(services::channel_close(8), services::IoStatus::Done);
  EXPECT_EQ(testsupport::read_file(zone.file("outil12.3.res")), header_line("2.50", "0"));
  calclib::creres(8, 0, 0, 1.0f);
  ASSERT_EQ(services::channel_close(8), services::IoStatus::Done);
  EXPECT_TRUE(testsupport::file_exists(tmp.file("outil.res")));

  std::int32_t n = 0;
  float value = 0.0f;
  // The reader must build the same name as the writer. The file written in between holds 1.0, so
  // opening the wrong one would show in the value.
  calclib::ouvres(8, 30012, n, value);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(value, 2.5f);
}

TEST_F(OutilresTest, ReadersReportFailuresWithoutStopping) {
  struct Case {
    const char* what;
    const char* contents;   // null: no file
    // A file that opens but has a bad header leaves the channel open, so the caller still has to
    // close it; a missing file leaves nothing open.
    bool open_after;
  };
  const Case cases[] = {
      {"missing file", nullptr, false},
      {"empty file", "", true},
      {"header that is not a number", "abc 0 0 0\r\n", true},
      {"header without its integer", "5.00\r\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(tmp.file("r.res").c_str());
    if (c.contents != nullptr) testsupport::write_file(tmp.file("r.res"), c.contents);
    std::int32_t n = 5;
    float value = 5.0f;
    open_read("$TMP/r.res", n, value);
    // Both outputs become -1 on failure, whichever part of the header was at fault; they start at
    // 5 so that the change is visible.
    EXPECT_EQ(n, -1);
    EXPECT_EQ(value, -1.0f);
    EXPECT_EQ(services::channel_is_open(7), c.open_after);
    (void)services::channel_close(7);
  }
  std::int32_t n = 5;
  float value = 5.0f;
  // No file exists for tool 44, and the numbered opening reports this with the same pair of -1
  // values.
  calclib::ouvres(7, 44, n, value);
  EXPECT_EQ(n, -1);
  EXPECT_EQ(value, -1.0f);
}

TEST_F(OutilresTest, LecresFlagsAMalformedOrTruncatedPoint) {
  struct Case {
    const char* what;
    const char* points;
    bool end;
  };
  const Case cases[] = {
      {"no point", "", true},
      {"a word in place of a number", "1.0 x 2.0 -1003\r\n", true},
      {"a real in place of the code", "1.0 2.0 3.0 -1003.5\r\n", true},
      {"a line cut short at the end", "1.0 2.0\r\n", true},
      {"a last line without its end", "1.0 2.0 3.0 -1001", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::write_file(tmp.file("r.res"), header_line("5.00", "0") + c.points);
    std::int32_t n = 0;
    float value = 0.0f;
    open_read("$TMP/r.res", n, value);
    ASSERT_EQ(n, 0);
    float x = 0, y = 0, z = 0;
    std::int32_t code = 0;
    // Starts as the opposite of the expected flag, so lecres has to set it in both directions. A
    // final line without CR LF still counts as a complete point.
    bool end = !c.end;
    calclib::lecres(7, x, y, z, code, end);
    EXPECT_EQ(end, c.end);
    (void)services::channel_close(7);
  }
}

// Lines are held back by the channel: a header the disk refuses is reported
// when the file is closed, with the file's name and the run-time failure.
TEST_F(OutilresDeathTest, AHeaderThatCannotBeWrittenIsFatal) {
  const std::string expected =
      "run-time error on channel 7: write error on file " + tmp.sys("outil.res") + "\nStop - Program terminated.\n";
  // The braces run in a child process, so the replaced pwrite does not reach the parent. Standard
  // output is joined to standard error because a death test captures only the latter.
  EXPECT_EXIT(
      {
        ::dup2(2, 1);
        services::os::testing::syscalls().pwrite = failing_pwrite;
        create("$TMP/outil.res", 0, 5.0f);
        (void)services::channel_close(7);
        services::stop();
      },
      ::testing::ExitedWithCode(1), exactly(expected));
}

// A line refused before it is written names the whole file, however long,
// and ends as the run-time failure of the channel.
TEST_F(OutilresDeathTest, ALineThatDoesNotFitNamesTheWholeFile) {
  const std::string name = std::string(100, 'a') + ".res";
  const std::string expected = "run-time error on channel 7: write error on file " + tmp.sys(name) +
                               ": a value does not fit its field\n";
  // There is no call to stop here: creating the file must end the process by itself. As a float,
  // 1.0e12 prints as 999999995904.00, 15 columns against the 10 available.
  EXPECT_EXIT(
      {
        ::dup2(2, 1);
        create("$TMP/" + name, 0, 1.0e12f);   // a header value too wide for its field
      },
      ::testing::ExitedWithCode(1), exactly(expected));
}

TEST_F(OutilresDeathTest, AnOpenFailureStopsInsideOpensq) {
  // The directory `none` does not exist, so the open fails. Unlike the write errors, this ending
  // has exit code 0, and the path is reported with a backslash.
  const std::string expected = "Fatal error in opensq : \nFichier " + tmp.sys("none\\outil.res") +
                               " iomode= 2, err= 1\nProgram terminated.\nStop - Program terminated.\n";
  EXPECT_EXIT(
      {
        ::dup2(2, 1);
        create("$TMP/none/outil.res", 0, 5.0f);
      },
      ::testing::ExitedWithCode(0), exactly(expected));
}

TEST_F(OutilresDeathTest, APointThatCannotBeWrittenIsFatal) {
  create("$TMP/outil.res", 0, 5.0f, 11);
  // The Stop line comes first here, in contrast to the header test, because the file is flushed
  // during the exit and not by an earlier close.
  const std::string expected =
      "Stop - Program terminated.\nrun-time error on channel 11: write error on file " + tmp.sys("outil.res") + "\n";
  EXPECT_EXIT(
      {
        ::dup2(2, 1);
        services::os::testing::syscalls().pwrite = failing_pwrite;
        ecores(11, 1.0f, 2.0f, 3.0f, calclib::kCodeContour);
        services::stop();   // the exit flushes the file
      },
      ::testing::ExitedWithCode(1), exactly(expected));
}

// A field too narrow for its value would be written as asterisks, which a
// reader of the file cannot read back: the line is refused as a write error
// and the file keeps only what was readable.
TEST_F(OutilresDeathTest, AValueTooWideForItsFieldIsNeverWritten) {
  struct Case {
    float x, y, z;
  };
  const Case cases[] = {
      {1000000.0f, 0.0f, 0.0f},      // 1000000.000 needs 11 columns
      {0.0f, -100000.0f, 0.0f},      // 2 decimals, still 10 columns: fits
      {0.0f, -1000000.0f, 0.0f},     // -1000000.00 needs 11 columns
      {0.0f, 0.0f, 10000000.0f},     // 10000000.00 needs 11 columns
  };
  // Matched to `cases` by index, so both tables must grow together. The second case fits because
  // -100000 calls for two decimals; with three it would need 11 columns.
  const bool fits[] = {false, true, false, false};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    create("$TMP/outil.res", 0, 5.0f);
    if (fits[i]) {
      ecores(7, c.x, c.y, c.z, calclib::kCodeContour);
      ASSERT_EQ(services::channel_close(7), services::IoStatus::Done);
      EXPECT_EQ(testsupport::read_file(tmp.file("outil.res")),
                header_line("5.00", "0") + point_line("0.00", "-100000.00", "0.00", "-1003"));
      continue;
    }
    EXPECT_EXIT(
        {
          ::dup2(2, 1);
          ecores(7, c.x, c.y, c.z, calclib::kCodeContour);
        },
        ::testing::ExitedWithCode(1),
        "^run-time error on channel 7: write error on file .*outil\\.res: a value does not fit its field\n$");
    (void)services::channel_close(7);
    // The parent did not run the refused ecores, and closing its channel writes out the header it
    // holds. That close also frees channel 7 for the next round.
    const std::string written = testsupport::read_file(tmp.file("outil.res"));
    EXPECT_EQ(written, header_line("5.00", "0"));
  }
}

TEST_F(OutilresDeathTest, AHeaderValueTooWideIsNeverWritten) {
  EXPECT_EXIT(
      {
        ::dup2(2, 1);
        create("$TMP/outil.res", 0, 1.0e8f);
      },
      ::testing::ExitedWithCode(1),
      "^run-time error on channel 7: write error on file .*outil\\.res: a value does not fit its field\n$");
  // The value 100000000.00 needs 12 columns, and the header is refused as a whole: not even its
  // fitting fields reach the file.
  EXPECT_EQ(testsupport::read_file(tmp.file("outil.res")), "");
}

}  // namespace
