// Fixed-column and free-format text records, over strings.
#include "services/formats.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

using services::In;
using services::IoStatus;
using services::Out;

// The status is checked with EXPECT, so the text comes back even after a failure and the caller's
// comparison then shows what was produced.
std::string fmt(std::string_view format, std::initializer_list<Out> values) {
  std::string text;
  const IoStatus st = services::format_text(format, values, text);
  EXPECT_EQ(st, IoStatus::Done) << format;
  return text;
}

// ---- fixed-column output ------------------------------------------------

struct OutCase {
  const char* format;
  std::vector<Out> values;
  const char* expected;
};

TEST(FormatWrite, FieldsAsDeclared) {
  // E fields put the first digit after the point: 1234.5 is 0.12345E+04, and its exact half rounds
  // up to 0.1235. G picks the form by size: 12.5 comes out as a fixed number followed by four
  // blanks where an exponent would stand, and 1.0e6 in exponent form.
  const OutCase cases[] = {
      {"(I5)", {123456}, "*****"},                      // overflow: asterisks over the width
      {"(I6)", {-12}, "   -12"},
      {"(I3)", {-100}, "***"},
      {"(I5.3)", {7}, "  007"},
      {"(I4)", {0}, "   0"},
      {"(F10.3)", {3.14159f}, "     3.142"},
      {"(F10.3)", {-2.0005}, "    -2.001"},         // double rounds from its binary value
      {"(F5.3)", {0.5f}, "0.500"},
      {"(F4.3)", {0.5f}, ".500"},                       // the zero before the point gives way
      {"(F3.3)", {0.5f}, "***"},
      {"(F6.2)", {-0.001f}, "  0.00"},                  // rounds to zero: no minus sign
      {"(F5.0)", {12.6f}, "  13."},
      {"(F8.2)", {1.0e7f}, "********"},
      {"(E12.4)", {1234.5}, "  0.1235E+04"},
      {"(E10.3)", {-0.00012f}, "-0.120E-03"},
      {"(E9.2)", {0.0f}, " 0.00E+00"},
      {"(E12.3E3)", {1.0e10}, "  0.100E+011"},
      {"(F5.2)", {0.125f}, " 0.13"},                    // an exact half rounds away from zero
      {"(F5.2)", {-0.125f}, "-0.13"},
      {"(F5.2)", {0.375}, " 0.38"},
      {"(F4.0)", {2.5f}, "  3."},
      {"(F10.3)", {12.0625f}, "    12.063"},
      {"(F10.3)", {0.1f}, "     0.100"},
      {"(E9.2)", {0.125f}, " 0.13E+00"},
      {"(E9.1)", {2.5e10}, "  0.3E+11"},
      {"(E9.1)", {-250.0f}, " -0.3E+03"},
      {"(E10.2)", {1250.0f}, "  0.13E+04"},
      {"(D12.4)", {1234.5}, "  0.1235D+04"},
      {"(G12.4)", {12.5f}, "   12.50    "},
      {"(G12.4)", {1.0e6f}, "  0.1000E+07"},
      {"(A3)", {"abcdef"}, "abc"},
      {"(A6)", {"ab"}, "    ab"},
      {"(A)", {"as it is "}, "as it is "},
      {"(3F10.3,I6)", {1.0f, -2.5f, 1000.0f, 42}, "     1.000    -2.500  1000.000    42"},
      {"(I2,'/',I2,'/',I4,' - ',I2,':',I2,':',I2)", {5, 3, 2024, 9, 5, 7}, " 5/ 3/2024 -  9: 5: 7"},
      {"(A,I4,A,A)", {" Error number ", 12, " : ", "bad"}, " Error number   12 : bad"},
      {"(' line=[',A,']')", {"x y"}, " line=[x y]"},
      {"('.',i10)", {3}, ".         3"},
      {"(i3,a2,i2)", {12, "--", 3}, " 12-- 3"},
      {"(f10.3,2i10,i6)", {2.0f, 0, 0, 0}, "     2.000         0         0     0"},
      {"(2X,I2,T2,'#',TR2,I1)", {11, 5}, " #115"},
      {"( 2 ( i2 , 1x ) , a )", {1, 2, "z"}, " 1  2 z"},
      {"(I3,:,' never')", {1}, "  1"},
      {"(F6.1)", {std::numeric_limits<float>::quiet_NaN()}, "   NaN"},
      {"(F4.1)", {-std::numeric_limits<float>::infinity()}, "-Inf"},
  };
  for (const OutCase& c : cases) {
    SCOPED_TRACE(c.format);
    std::string text;
    // A wrong status ends the test at that row, while a wrong text lets the remaining rows run.
    ASSERT_EQ(services::format_text(c.format, c.values, text), IoStatus::Done);
    EXPECT_EQ(text, c.expected);
  }
}

TEST(FormatWrite, LiteralsStopAtTheFirstFieldWithoutAValue) {
  // Output goes on through " b=" and stops at the second I2, which has no value. A colon in the
  // format stops it sooner, as the "(I3,:,' never')" row above shows.
  EXPECT_EQ(fmt("('a=',I2,' b=',I2)", {1}), "a= 1 b=");
  EXPECT_EQ(fmt("(A)", {}), "");
}

TEST(FormatWrite, ValuesBeyondTheFormatStartNewRecordsAtTheLastGroup) {
  std::vector<std::string> recs;
  const std::vector<Out> five = {1, 2, 3, 4, 5};
  ASSERT_EQ(services::format_records("(2I3)", five, recs), IoStatus::Done);
  EXPECT_EQ(recs, (std::vector<std::string>{"  1  2", "  3  4", "  5"}));
  recs.clear();
  // When the format is used up, it starts again at the last group, 2(I2), and not at its
  // beginning, so the 'h' stands in the first record alone.
  ASSERT_EQ(services::format_records("('h',2(I2))", five, recs), IoStatus::Done);
  EXPECT_EQ(recs, (std::vector<std::string>{"h 1 2", " 3 4", " 5"}));
  recs.clear();
  ASSERT_EQ(services::format_records("(I2/I2)", five, recs), IoStatus::Done);
  // The slash after the last value begins one more (empty) record.
  EXPECT_EQ(recs, (std::vector<std::string>{" 1", " 2", " 3", " 4", " 5", ""}));
}

TEST(FormatWrite, ErrorsAreStatuses) {
  std::string text;
  std::vector<Out> f = {1.5f};
  EXPECT_EQ(services::format_text("(I5)", f, text), IoStatus::BadValue);   // real in an integer field
  // The braces choose the initializer-list constructor, so this is one value, 3, and not three
  // elements.
  std::vector<Out> i = {3};
  EXPECT_EQ(services::format_text("(F5.1)", i, text), IoStatus::BadValue);
  EXPECT_EQ(services::format_text("(A)", i, text), IoStatus::BadValue);
  // In order: no parentheses, an unknown letter, no closing parenthesis, F without decimals, an
  // open quote, a repeat of zero, a width beyond the limit, and text after the closing
  // parenthesis. The value is a fitting integer, so the format alone is to blame.
  for (const char* bad : {"I5", "(3Q)", "(I5", "(F5)", "('open)", "(0I2)", "(I99999999)", "(2X)x"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(services::format_text(bad, i, text), IoStatus::BadFormat);
  }
  // Values left over and no field to take them: no endless loop.
  EXPECT_EQ(services::format_text("('x')", i, text), IoStatus::BadFormat);
  // An internal write into one text cannot make two records.
  std::vector<Out> two = {1, 2};
  EXPECT_EQ(services::format_text("(I2)", two, text), IoStatus::BadFormat);
}

// ---- fixed-column input -------------------------------------------------

TEST(FormatRead, BlanksIgnoredAndAWrittenPointTakenAsWritten) {
  float a = -1.0f;
  ASSERT_EQ(services::read_text_by_format("  1 2.5       ", "(f14.0)", {{a}}), IoStatus::Done);
  EXPECT_EQ(a, 12.5f);
  ASSERT_EQ(services::read_text_by_format("     12345", "(f10.2)", {{a}}), IoStatus::Done);
  EXPECT_EQ(a, 123.45f);   // no point: the last two digits are decimals
  ASSERT_EQ(services::read_text_by_format("    1.5   ", "(f10.2)", {{a}}), IoStatus::Done);
  EXPECT_EQ(a, 1.5f);
  // Without a point the 3 counts as 0.3 under f6.1, and the exponent then gives 0.3 x 100 = 30.
  ASSERT_EQ(services::read_text_by_format("  -3E2", "(f6.1)", {{a}}), IoStatus::Done);
  EXPECT_EQ(a, -30.0f);    // implied decimal applies to the mantissa
  // A D exponent is accepted for a float as well, and in an E field.
  ASSERT_EQ(services::read_text_by_format("1.25D+01", "(e8.0)", {{a}}), IoStatus::Done);
  EXPECT_EQ(a, 12.5f);
  ASSERT_EQ(services::read_text_by_format("", "(f10.2)", {{a}}), IoStatus::Done);
  EXPECT_EQ(a, 0.0f);      // past the end of the record: blanks, so zero
}

TEST(FormatRead, IntegersTextsAndShortRecords) {
  std::int32_t i = 0;
  std::int32_t j = 0;
  char text[70];
  // A11 takes "label text " with its blank and I2 takes "42". The target is longer than the field,
  // so the text stands at the left and 59 blanks follow.
  ASSERT_EQ(services::read_text_by_format("label text 42", "(A11,I2)", {{text, 70}, {i}}), IoStatus::Done);
  EXPECT_EQ(std::string(text, 70), std::string("label text ") + std::string(59, ' '));
  EXPECT_EQ(i, 42);
  ASSERT_EQ(services::read_text_by_format("short", "(A11,I2)", {{text, 70}, {i}}), IoStatus::Done);
  EXPECT_EQ(std::string(text, 11), "short      ");   // the record is padded with blanks
  // The I2 field lies wholly beyond the five characters of "short", so it reads as blanks and
  // gives zero instead of an error.
  EXPECT_EQ(i, 0);
  ASSERT_EQ(services::read_text_by_format("  -12   4", "(i5,i4)", {{i}, {j}}), IoStatus::Done);
  EXPECT_EQ(i, -12);
  EXPECT_EQ(j, 4);
  // A field wider than the text target keeps its rightmost characters.
  char small[3];
  ASSERT_EQ(services::read_text_by_format("abcdef", "(A6)", {{small, 3}}), IoStatus::Done);
  EXPECT_EQ(std::string(small, 3), "def");
  std::string line;
  // A without a width takes the rest of the record, and a string target keeps the trailing blank.
  ASSERT_EQ(services::read_text_by_format("whole line ", "(a)", {{line}}), IoStatus::Done);
  EXPECT_EQ(line, "whole line ");
}

TEST(FormatRead, BadFieldsAreStatusesAndLeaveTheTarget) {
  struct Bad {
    const char* text;
    const char* format;
  };
  // The width matters in "1e": the field ends before any exponent digit. 99999999999 is too large
  // for 32 bits, and 1e39 lies above the largest float, about 3.4e38.
  const Bad cases[] = {
      {"  abc", "(i5)"}, {"1.5", "(i3)"}, {"99999999999", "(i11)"}, {"1.2.3", "(f5.0)"},
      {"1e", "(f2.0)"},  {"--1", "(f3.0)"}, {"1e39", "(e4.0)"},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.text);
    std::int32_t i = 77;
    float f = 77.0f;
    // The target type is taken from the letter in the format, so a new row must write integer
    // fields with a lower-case i and keep that letter out of real ones.
    const bool integer = std::strchr(c.format, 'i') != nullptr;
    const IoStatus st = integer ? services::read_text_by_format(c.text, c.format, {{i}})
                                : services::read_text_by_format(c.text, c.format, {{f}});
    EXPECT_EQ(st, IoStatus::BadValue);
    EXPECT_EQ(i, 77);
    EXPECT_EQ(f, 77.0f);
  }
  float f = 0.0f;
  EXPECT_EQ(services::read_text_by_format("12", "(i2)", {{f}}), IoStatus::BadValue);   // wrong target type
}

TEST(FormatRead, SlashAndReversionTakeFurtherRecords) {
  const std::vector<std::string> lines = {" 1 2", " 3 4", " 5 6"};
  std::size_t next = 0;
  // The source hands out one line per call and captures the index by reference, so the test can
  // count the lines taken and rewind by setting next.
  const services::RecordSource src = [&](std::string& rec) {
    if (next >= lines.size()) return IoStatus::End;
    rec = lines[next++];
    return IoStatus::Done;
  };
  std::int32_t v[5] = {};
  std::vector<In> t = {{v[0]}, {v[1]}, {v[2]}, {v[3]}, {v[4]}};
  // Five targets at two a record need three records. The 6 in the last one is left unread.
  ASSERT_EQ(services::read_by_format("(2I2)", t, src), IoStatus::Done);
  EXPECT_EQ(v[4], 5);
  EXPECT_EQ(next, 3u);
  next = 0;
  std::int32_t a = 0;
  std::int32_t b = 0;
  std::vector<In> ab = {{a}, {b}};
  // I2 takes " 1", and the slash drops the rest of that record. I4 then covers all of " 3 4",
  // where the inner blank is ignored, so it reads 34.
  ASSERT_EQ(services::read_by_format("(I2/I4)", ab, src), IoStatus::Done);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 34);
  next = 2;
  // Starting at the last line, the slash asks for a record that is not there, and the read ends
  // with End although the first field was filled.
  EXPECT_EQ(services::read_by_format("(I2/I4)", ab, src), IoStatus::End);
}

// ---- free-format output -------------------------------------------------

TEST(FreeWrite, LayoutOfTextsAndNumbers) {
  const std::vector<Out> v = {1, 2, "ab", 3, 1.5f};
  const auto lines = services::free_format_lines(v);
  ASSERT_EQ(lines.size(), 1u);
  // A line opens with one blank. Integers take 11 characters and reals 15, with a blank between
  // two numbers but none on either side of a text.
  EXPECT_EQ(lines[0], std::string(" ") + "          1" + " " + "          2" + "ab" + "          3" + " " +
                          "            1.5");
  const std::vector<Out> text = {"opt01 not exist."};
  EXPECT_EQ(services::free_format_lines(text)[0], " opt01 not exist.");
  // Without values there is still one line, holding just the opening blank.
  EXPECT_EQ(services::free_format_lines({})[0], " ");
}

TEST(FreeWrite, LinesHoldAtMost79CharactersAndTextsAreNeverCut) {
  // Parentheses matter here: this makes seven copies of the value 5, where braces would make a
  // list of two values.
  std::vector<Out> seven(7, Out(5));
  const auto lines = services::free_format_lines(seven);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), 72u);   // 1 + 11 + 5 x 12: a seventh would need 84
  EXPECT_EQ(lines[1], " " + std::string(10, ' ') + "5");   // a new line: no extra blank
  const std::string long_text(90, 'x');
  const std::vector<Out> v = {1, long_text, 2};
  const auto l2 = services::free_format_lines(v);
  ASSERT_EQ(l2.size(), 3u);
  EXPECT_EQ(l2[0], " " + std::string(10, ' ') + "1");
  // The text does not fit behind the first number, so it gets its own line of 91 characters, above
  // the limit but whole. That is why the length check below runs over lines and not over l2.
  EXPECT_EQ(l2[1], " " + long_text);
  EXPECT_EQ(l2[2], " " + std::string(10, ' ') + "2");
  for (const auto& l : lines) EXPECT_LE(l.size(), 79u);
}

TEST(FreeWrite, RealsFitTheirFieldAndLookReal) {
  // A whole number keeps its point, so the text still looks like a real and not like an integer.
  EXPECT_EQ(services::free_real_text(2.0f), "2.");
  EXPECT_EQ(services::free_real_text(1.5f), "1.5");
  EXPECT_EQ(services::free_real_text(1.0e8f), "1e+08");
  // Nine significant digits are enough to recover a float, so the longest text is a sign, nine
  // digits with a point, and an exponent such as e-38: 15 characters, exactly the field width.
  const float extremes[] = {std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                            std::numeric_limits<float>::denorm_min(), -1.17549435e-38f, -1.23456789e12f,
                            -0.0f};
  for (float x : extremes) {
    SCOPED_TRACE(x);
    EXPECT_LE(services::free_real_text(x).size(), 15u);
  }
  const std::vector<Out> zsafe = {12.345f, "   outil.zma"};
  EXPECT_LE(services::free_format_lines(zsafe)[0].size(), 40u);
}

TEST(FreeRoundTrip, EveryWrittenValueReadsBackExactly) {
  // The fixed seed brings the same values on every run with the same library, so a failure can be
  // repeated.
  std::mt19937 rng(42);
  std::uniform_int_distribution<std::uint32_t> bits;
  std::vector<float> fs;
  std::vector<double> ds;
  // The smallest integer, -2147483648, has 11 characters and fills its field exactly.
  std::vector<std::int32_t> is = {0, -1, std::numeric_limits<std::int32_t>::min(),
                                  std::numeric_limits<std::int32_t>::max()};
  fs = {0.0f, -0.0f, std::numeric_limits<float>::max(), std::numeric_limits<float>::denorm_min(),
        std::numeric_limits<float>::min(), 99999.0f, 0.1f};
  // Random bit patterns spread over the whole range of exponents and both signs, including tiny
  // denormal values. Patterns for infinity and NaN are thrown away.
  while (fs.size() < 2000) {
    const float f = std::bit_cast<float>(bits(rng));
    if (std::isfinite(f)) fs.push_back(f);
  }
  while (ds.size() < 200) {
    const double d = std::bit_cast<double>((static_cast<std::uint64_t>(bits(rng)) << 32) | bits(rng));
    if (std::isfinite(d)) ds.push_back(d);
  }
  std::vector<Out> values;
  // Floats, doubles and integers are written in this order, and the targets below must be listed
  // in the same one, because free-format reading matches values by position alone.
  for (float f : fs) values.emplace_back(f);
  for (double d : ds) values.emplace_back(d);
  for (std::int32_t i : is) values.emplace_back(i);
  const auto lines = services::free_format_lines(values);
  std::size_t next = 0;
  const services::RecordSource src = [&](std::string& rec) {
    if (next >= lines.size()) return IoStatus::End;
    rec = lines[next++];
    return IoStatus::Done;
  };
  // The vectors get their full size before targets are made from their elements; growing them
  // later would move the elements away from their targets. The sevens make an unread target
  // visible.
  std::vector<float> rf(fs.size(), 7.0f);
  std::vector<double> rd(ds.size(), 7.0);
  std::vector<std::int32_t> ri(is.size(), 7);
  std::vector<In> targets;
  for (float& f : rf) targets.emplace_back(f);
  for (double& d : rd) targets.emplace_back(d);
  for (std::int32_t& i : ri) targets.emplace_back(i);
  ASSERT_EQ(services::read_free(targets, src), IoStatus::Done);
  EXPECT_EQ(next, lines.size());
  for (std::size_t k = 0; k < fs.size(); ++k) {
    // Comparing bits tells -0.0 from 0.0, which == would treat as equal.
    ASSERT_EQ(std::bit_cast<std::uint32_t>(rf[k]), std::bit_cast<std::uint32_t>(fs[k])) << fs[k];
  }
  for (std::size_t k = 0; k < ds.size(); ++k) ASSERT_EQ(rd[k], ds[k]);
  EXPECT_EQ(ri, is);
  for (const auto& l : lines) EXPECT_LE(l.size(), 79u);
}

// ---- free-format input --------------------------------------------------

TEST(FreeRead, CommasAndBlanksSeparate) {
  float a = 0.0f;
  float b = 0.0f;
  float c = 0.0f;
  ASSERT_EQ(services::read_text_free("1.5,2 ,3", {{a}, {b}, {c}}), IoStatus::Done);
  EXPECT_EQ(a, 1.5f);
  EXPECT_EQ(b, 2.0f);
  EXPECT_EQ(c, 3.0f);
  a = b = c = 0.0f;
  // The blanks next to a comma belong to that one separator. If they counted on their own, an
  // empty value would slip in and b would keep its 0.
  ASSERT_EQ(services::read_text_free("1.5, 2 ,3", {{a}, {b}, {c}}), IoStatus::Done);   // blanks around a comma
  EXPECT_EQ(a, 1.5f);
  EXPECT_EQ(b, 2.0f);
  EXPECT_EQ(c, 3.0f);
  ASSERT_EQ(services::read_text_free("\t-4.5D1   .5  6.", {{a}, {b}, {c}}), IoStatus::Done);
  EXPECT_EQ(a, -45.0f);
  EXPECT_EQ(b, 0.5f);
  EXPECT_EQ(c, 6.0f);
}

TEST(FreeRead, NullsRepeatsSlashAndTexts) {
  std::int32_t v[4] = {9, 9, 9, 9};
  ASSERT_EQ(services::read_text_free("1,,3", {{v[0]}, {v[1]}, {v[2]}}), IoStatus::Done);
  EXPECT_EQ(v[0], 1);
  EXPECT_EQ(v[1], 9);   // a null value leaves its target as it was
  EXPECT_EQ(v[2], 3);
  // The repeat 3*7 serves three targets, and the 8 goes to the fourth.
  ASSERT_EQ(services::read_text_free("3*7 8", {{v[0]}, {v[1]}, {v[2]}, {v[3]}}), IoStatus::Done);
  EXPECT_EQ(v[2], 7);
  EXPECT_EQ(v[3], 8);
  v[0] = v[1] = 9;
  // The leading comma is a null for v[0], 2* stands for two nulls, v[1] and v[2], and the 5
  // reaches v[3].
  ASSERT_EQ(services::read_text_free(",2*,5", {{v[0]}, {v[1]}, {v[2]}, {v[3]}}), IoStatus::Done);
  EXPECT_EQ(v[0], 9);
  EXPECT_EQ(v[1], 9);
  EXPECT_EQ(v[3], 5);
  v[1] = 9;
  // The slash ends the read successfully: v[1] keeps its 9, and the 5 behind the slash is not
  // looked at.
  ASSERT_EQ(services::read_text_free("4 / 5", {{v[0]}, {v[1]}}), IoStatus::Done);
  EXPECT_EQ(v[0], 4);
  EXPECT_EQ(v[1], 9);
  char name[8];
  std::string rest;
  // Inside quotes a doubled quote stands for one, and the blank is part of the text. The result
  // "it's a" has six characters, so two blanks fill the field.
  ASSERT_EQ(services::read_text_free("'it''s a'  plain", {{name, 8}, {rest}}), IoStatus::Done);
  EXPECT_EQ(std::string(name, 8), "it's a  ");
  EXPECT_EQ(rest, "plain");
}

TEST(FreeRead, BadValuesAreStatuses) {
  // A quoted 5 is a text and not a number, a repeat count of zero is refused, and 3000000000 is
  // above the largest 32-bit integer, 2147483647.
  const char* bad_ints[] = {"1.5", "3000000000", "abc", "'5'", "0*3", "+"};
  for (const char* t : bad_ints) {
    SCOPED_TRACE(t);
    std::int32_t i = 7;
    EXPECT_EQ(services::read_text_free(t, {{i}}), IoStatus::BadValue);
    EXPECT_EQ(i, 7);
  }
  float f = 7.0f;
  EXPECT_EQ(services::read_text_free("1e39", {{f}}), IoStatus::BadValue);
  EXPECT_EQ(f, 7.0f);
  EXPECT_EQ(services::read_text_free("'open", {{f}}), IoStatus::BadValue);
  ASSERT_EQ(services::read_text_free("1e-50", {{f}}), IoStatus::Done);
  EXPECT_EQ(f, 0.0f);   // below the range: zero
  double d = 0.0;
  // The limit depends on the target: the 1e39 that failed for a float fits a double.
  ASSERT_EQ(services::read_text_free("1e39", {{d}}), IoStatus::Done);
  EXPECT_EQ(d, 1e39);
  // An infinity that is written out is accepted, unlike a finite number too large for the target.
  ASSERT_EQ(services::read_text_free("-inf", {{f}}), IoStatus::Done);
  EXPECT_TRUE(std::isinf(f) && f < 0);
}

TEST(FreeRead, AReadSpansLinesAndDropsTheRestOfItsLastLine) {
  const std::vector<std::string> lines = {"1 2", "", "3 4 5", "6"};
  std::size_t next = 0;
  const services::RecordSource src = [&](std::string& rec) {
    if (next >= lines.size()) return IoStatus::End;
    rec = lines[next++];
    return IoStatus::Done;
  };
  std::int32_t a = 0, b = 0, c = 0;
  std::vector<In> t = {{a}, {b}, {c}};
  // The first line fills a and b, the empty line is passed over, and c comes from the third line,
  // so three lines are used.
  ASSERT_EQ(services::read_free(t, src), IoStatus::Done);
  EXPECT_EQ(c, 3);
  EXPECT_EQ(next, 3u);
  std::vector<In> one = {{a}};
  ASSERT_EQ(services::read_free(one, src), IoStatus::Done);
  EXPECT_EQ(a, 6);   // 4 and 5 were dropped with the rest of their line
  EXPECT_EQ(services::read_free(one, src), IoStatus::End);
  // The end of the input in the middle of a read is the end-of-file condition.
  next = 3;
  // One line is left, so a can be filled from it, but b and c find no further input.
  EXPECT_EQ(services::read_free(t, src), IoStatus::End);
}

}  // namespace
