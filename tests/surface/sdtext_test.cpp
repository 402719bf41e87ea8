// Surface data text: exact columns of the lines written, the comment, the
// read-back of every writer, comment lines, and the fatal reports of
// malformed text.
#include "surface/sdtext.h"

#include "services/channels.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using services::OpenAs;

// The string built from a literal dies when this returns, so the tests below rely on sdcom keeping
// the text until the next write.
void com(const std::string& text) { surface::sdcom(text.data(), static_cast<std::int32_t>(text.size())); }

// The pending comment and the open channels live outside the fixture object, so they would leak
// from one test into the next without the resets on both sides.
class SdTextTest : public ::testing::Test {
 protected:
  void SetUp() override { surface::sdtext::reset_for_tests(); }
  void TearDown() override {
    services::channels::reset_for_tests();
    surface::sdtext::reset_for_tests();
  }
  // Opens a new file on channel 9, runs the writes, closes it and gives its lines.
  template <typename F>
  std::vector<std::string> written(F f) {
    // Always the same name: a test that calls this in a loop needs OpenAs::New to replace the
    // earlier contents, otherwise old lines would be counted again.
    const std::string file = dir.file("out.txt");
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function returns
    // a vector.
    EXPECT_FALSE(services::channel_open_text(9, file, OpenAs::New));
    f();
    (void)services::channel_close(9);
    std::vector<std::string> lines;
    const std::string text = testsupport::read_file(file);
    std::size_t start = 0;
    // Only text ended by CR LF counts as a line; "a\r\nb" gives just "a". A writer that ended its
    // lines with a bare LF would therefore yield no lines at all.
    for (std::size_t e = text.find("\r\n"); e != std::string::npos; e = text.find("\r\n", start)) {
      lines.push_back(text.substr(start, e - start));
      start = e + 2;
    }
    return lines;
  }
  void open_text(const std::string& contents) {
    const std::string file = dir.file("in.txt");
    testsupport::write_file(file, contents);
    ASSERT_FALSE(services::channel_open_text(8, file, OpenAs::Existing));
  }
  testsupport::TempDir dir;
};

TEST_F(SdTextTest, HeaderLinesHaveTheirColumns) {
  std::int32_t ok = 0;
  std::int32_t ok2 = 0;
  std::int32_t ok3 = 0;
  const auto lines = written([&] {
    com("abc");
    surface::sdwsep(9, 1, 2, 3, 4.5f, ok);
    surface::sdwsep(9, 1, 2, 3, 4.5f, ok2);
    surface::sdwse4(9, -12, 0, 345, -1234.567f, ok3);
  });
  ASSERT_EQ(lines.size(), 3u);
  // Widths 5, 6, 4 and 8 make 23 columns, " * " brings them to 26 and "(abc)" to 31.
  EXPECT_EQ(lines[0], "    1     2   3    4.50 * (abc)");
  EXPECT_EQ(lines[0].size(), 31u);
  EXPECT_EQ(lines[1], "    1     2   3    4.50 * ") << "the comment went with the first line";
  // Here the integers take 4 columns each and the real 10, with -1234.567 rounded to two decimals.
  EXPECT_EQ(lines[2], " -12   0 345  -1234.57 * ");
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(ok2, 1);
  EXPECT_EQ(ok3, 1);
}

TEST_F(SdTextTest, ValueLinesHaveTheirColumns) {
  std::int32_t ok = 0;
  const auto lines = written([&] {
    surface::sdwi2(9, 7, 8, ok);
    com("x y  ");
    surface::sdwr1(9, 0.1f, ok);
    surface::sdwd2(9, -2.5, 1.0e-300, ok);
  });
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "     7     8 ");
  EXPECT_EQ(lines[0].size(), 13u);
  // The digits are those of the float nearest to 0.1, shown to 14 places; the blanks that ended
  // the comment are dropped before the parenthesis.
  EXPECT_EQ(lines[1], "  0.10000000149012E+00 (x y)");
  // 1.0e-300 is normalised to 0.1 times ten to the -299, and a three-digit exponent takes the
  // place of the letter E.
  EXPECT_EQ(lines[2], " -0.250000000000000000E+01  0.100000000000000003-299 ");
}

TEST_F(SdTextTest, CommentIsCutToThirtyCharacters) {
  std::int32_t ok = 0;
  const std::string forty = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
  const auto lines = written([&] {
    com(forty);
    surface::sdwi1(9, 5, ok);
    com("   ");
    surface::sdwi1(9, 6, ok);
  });
  ASSERT_EQ(lines.size(), 2u);
  // The limit of 30 includes the opening parenthesis, so 29 characters of text remain and the
  // closing parenthesis is lost.
  EXPECT_EQ(lines[0], "     5 (" + forty.substr(0, 29));
  EXPECT_EQ(lines[1], "     6 ") << "a blank text clears the comment";
}

TEST_F(SdTextTest, ValuesThatDoNotFitAreNotWritten) {
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas below can capture nothing and get ok as an
    // argument.
    void (*write)(std::int32_t& ok);
  };
  // Each case just misses a limit: 123456.00 needs 9 columns of 8, 123456 needs 6 of 5, -123456
  // needs 7 of 6, and the counts 10 and 0 lie on either side of 1 to 9.
  const Case cases[] = {
      {"F8.2 of 123456", [](std::int32_t& ok) { surface::sdwsep(9, 1, 2, 3, 123456.0f, ok); }},
      {"I5 of 123456", [](std::int32_t& ok) { surface::sdwsep(9, 123456, 2, 3, 1.0f, ok); }},
      {"I6 of -123456", [](std::int32_t& ok) { surface::sdwi1(9, -123456, ok); }},
      {"ten values", [](std::int32_t& ok) {
         const std::int32_t v[10] = {};
         surface::sdwni(9, v, 10, ok);
       }},
      {"no value", [](std::int32_t& ok) {
         const float v[1] = {};
         surface::sdwnr(9, v, 0, ok);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts at neither 0 nor 1, so a writer that left ok untouched would be noticed.
    std::int32_t ok = 7;
    std::int32_t after = 0;
    const auto lines = written([&] {
      com("gone");
      c.write(ok);
      // A second write shows what the failed one left behind: a surviving comment would give "
      // 1 (gone)", and a partial record would add text before it.
      surface::sdwi1(9, 1, after);
    });
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(lines, (std::vector<std::string>{"     1 "})) << "nothing written, comment cleared";
    EXPECT_EQ(after, 1);
  }
}

TEST_F(SdTextTest, WriteToAClosedChannelGivesOkZero) {
  std::int32_t ok = 7;
  com("c");
  surface::sdwsep(44, 1, 2, 3, 4.0f, ok);
  EXPECT_EQ(ok, 0);
  const auto lines = written([&] { surface::sdwi1(9, 1, ok); });
  EXPECT_EQ(lines, (std::vector<std::string>{"     1 "})) << "the comment is cleared after a failure too";
}

TEST_F(SdTextTest, EveryWriterReadsBack) {
  // The range runs from the smallest denormal to near the largest float, so exponents of both
  // signs and extreme sizes go through the text form.
  const std::vector<float> reals = {0.1f, -3.25e7f, 1.0e-38f, 3.0e38f, std::numeric_limits<float>::denorm_min(),
                                    -0.0f, 123.456f, 1.0f / 3.0f, 2.0f};
  // At most 5 characters each: a value filling its 6 columns touches the one before.
  const std::vector<std::int32_t> ints = {0, -9999, 99999, 42, -1, 7, 8, 9, 10};
  const std::string file = dir.file("rt.txt");
  ASSERT_FALSE(services::channel_open_text(9, file, OpenAs::New));
  std::int32_t ok = 0;
  com("header");
  surface::sdwsep(9, 12, -345, 67, -89.25f, ok);
  EXPECT_EQ(ok, 1);
  surface::sdwse4(9, 1, 22, 333, 4444.5f, ok);
  // Record lengths grow from 1 to 9, and the reading loop must follow the same order. The comment
  // goes with the integer line, leaving the real line bare, so both forms are read back.
  for (std::int32_t n = 1; n <= 9; ++n) {
    com("n values");
    surface::sdwni(9, ints.data(), n, ok);
    EXPECT_EQ(ok, 1);
    surface::sdwnr(9, reals.data(), n, ok);
    EXPECT_EQ(ok, 1);
  }
  (void)services::channel_close(9);

  ASSERT_FALSE(services::channel_open_text(8, file, OpenAs::Existing));
  std::int32_t i1 = 0, i2 = 0, i3 = 0, eof = 9;
  float r = 0.0f;
  surface::sdrsep(8, i1, i2, i3, r, eof);
  EXPECT_EQ(eof, 0);
  EXPECT_EQ(std::vector<std::int32_t>({i1, i2, i3}), (std::vector<std::int32_t>{12, -345, 67}));
  // Exact comparison works because -89.25 needs no more than the two decimals written.
  EXPECT_EQ(r, -89.25f);
  // The same reader takes the line from sdwse4, although its columns differ from those of sdwsep.
  surface::sdrsep(8, i1, i2, i3, r, eof);
  EXPECT_EQ(std::vector<std::int32_t>({i1, i2, i3}), (std::vector<std::int32_t>{1, 22, 333}));
  EXPECT_EQ(r, 4444.5f);
  for (std::int32_t n = 1; n <= 9; ++n) {
    SCOPED_TRACE(n);
    std::vector<std::int32_t> gi(static_cast<std::size_t>(n));
    surface::sdrni(8, gi.data(), n);
    EXPECT_EQ(gi, std::vector<std::int32_t>(ints.begin(), ints.begin() + n));
    std::vector<float> gr(static_cast<std::size_t>(n));
    surface::sdrnr(8, gr.data(), n);
    for (std::int32_t k = 0; k < n; ++k) {
      const auto u = static_cast<std::size_t>(k);
      // No tolerance is needed: 14 significant digits are more than the 9 that identify any float.
      EXPECT_EQ(gr[u], reals[u]) << "value " << k;
    }
  }
  surface::sdrsep(8, i1, i2, i3, r, eof);
  EXPECT_EQ(eof, 1) << "the end of the data";
}

TEST_F(SdTextTest, FixedCountReadersAndCommentLines) {
  // Comment lines stand before the first record, between records and after the last, with and
  // without text behind the mark.
  open_text("# a comment\n#another\n   1     2   3    4.50 * (abc)\n#\n     7     8     9 \n"
            "  0.10000000149012E+00  0.20000000298023E+01 (two)\n# last\n");
  std::int32_t i1 = 0, i2 = 0, i3 = 0, eof = 9;
  float r = 0.0f;
  surface::sdrsep(8, i1, i2, i3, r, eof);
  EXPECT_EQ(eof, 0);
  EXPECT_EQ(i3, 3);
  EXPECT_EQ(r, 4.5f);
  std::int32_t a = 0, b = 0, c = 0;
  surface::sdri3(8, a, b, c);
  EXPECT_EQ(std::vector<std::int32_t>({a, b, c}), (std::vector<std::int32_t>{7, 8, 9}));
  float x = 0.0f, y = 0.0f;
  surface::sdrr2(8, x, y);
  EXPECT_EQ(x, 0.1f);
  // 2.0000000298023 is closer to 2.0f than to the next float, so it reads back as exactly 2.
  EXPECT_EQ(y, 2.0f);
  surface::sdrsep(8, i1, i2, i3, r, eof);
  EXPECT_EQ(eof, 1) << "only comment lines left";
}

TEST_F(SdTextTest, MalformedTextShowsTheLineAndStops) {
  struct Case {
    const char* what;
    std::string text;
    void (*read)();
    std::string want;
  };
  const Case cases[] = {
      {"a header that holds letters", "# c\n  one two three\n",
       [] {
         std::int32_t i1 = 0, i2 = 0, i3 = 0, eof = 0;
         float r = 0.0f;
         surface::sdrsep(8, i1, i2, i3, r, eof);
       },
       "line=[  one two three]\nFatal error in sdrsep : \nErreur de lecture\n"},
      {"three integers from a record of two, then the end", "     7     8 \n",
       [] {
         std::int32_t v[3];
         surface::sdrni(8, v, 3);
       },
       "Fatal error in sdrni : \nerreur de lecture de 3 entiers\n"},
      {"reals that are letters", "  1.0 abc\n",
       [] {
         float v[2];
         surface::sdrnr(8, v, 2);
       },
       "line=[  1.0 abc]\nFatal error in sdrnr : \nerreur de lecture de 2 reels\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    open_text(c.text);
    const std::string name = dir.file("in.txt");
    // The statement runs in a child process, whose stderr is what gets matched; the dup2 sends
    // stdout there too. The read must end the process itself with status 0, since returning from
    // it fails the test.
    EXPECT_EXIT(
        {
          ::dup2(2, 1);
          c.read();
        },
        ::testing::ExitedWithCode(0), ::testing::HasSubstr(c.want));
    // Frees channel 8 so that the next case can open its own text on it.
    services::channels::reset_for_tests();
  }
}

TEST_F(SdTextTest, SdmontrShowsTheFileAndTheLine) {
  open_text("  1 2 x\n");
  std::string line;
  // A line has to be read first, as sdmontr shows the one last read from the channel.
  ASSERT_EQ(services::read_line(8, line), services::IoStatus::Done);
  const std::string name = dir.file("in.txt");
  // Unlike the fatal reports, sdmontr returns, so the child has to exit explicitly.
  EXPECT_EXIT(
      {
        ::dup2(2, 1);
        surface::sdmontr(8);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), ::testing::StartsWith("file \"" + name + "\" line=[  1 2 x]\n"));
}

}  // namespace
