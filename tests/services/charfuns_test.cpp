// Text utilities over blank-padded fields: golden texts and tables.
#include "services/charfuns.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace {

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

// A field with guard bytes on both sides, so that a write outside it shows.
class GuardedField {
 public:
  // The text starts at offset 4 of a buffer 8 characters longer, so an empty text still gives a
  // usable pointer with len() 0. The byte after the field is '#', not a terminator, so the
  // services must go by the length they get.
  explicit GuardedField(std::string_view text) : buf_("####" + std::string(text) + "####") {}
  char* data() { return buf_.data() + 4; }
  std::int32_t len() const { return static_cast<std::int32_t>(buf_.size() - 8); }
  std::string text() const { return buf_.substr(4, buf_.size() - 8); }
  bool guards_intact() const {
    return buf_.compare(0, 4, "####") == 0 && buf_.compare(buf_.size() - 4, 4, "####") == 0;
  }

 private:
  std::string buf_;
};

TEST(Charfuns, TrimmedLength) {
  struct Case { const char* text; std::int32_t want; };
  // Only the blanks at the end are left out: " a b " has five columns and gives 4, since its
  // leading and inner blanks count.
  const Case cases[] = {{"abc  ", 3}, {"     ", 0}, {"", 0}, {" a b ", 4}, {"x", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    GuardedField f(c.text);
    EXPECT_EQ(services::trimlen(f.data(), f.len()), c.want);
  }
  EXPECT_EQ(services::trimlen(nullptr, 5), 0);
  EXPECT_EQ(services::trimlen("abc", -1), 0);
}

TEST(Charfuns, UpperCaseIsAsciiOnly) {
  EXPECT_EQ(services::upchar('a'), 'A');
  EXPECT_EQ(services::upchar('z'), 'Z');
  EXPECT_EQ(services::upchar('A'), 'A');
  EXPECT_EQ(services::upchar('`'), '`');   // just below 'a'
  EXPECT_EQ(services::upchar('{'), '{');   // just above 'z'
  EXPECT_EQ(services::upchar('\xe9'), '\xe9');
  // The z after \xe9 also ends the hex escape; a digit or a letter from a to f there would be read
  // as part of it.
  GuardedField f("abc d\xe9z1_  ");
  services::upcase(f.data(), f.len());
  EXPECT_EQ(f.text(), "ABC D\xe9Z1_  ");
  EXPECT_TRUE(f.guards_intact());
}

TEST(Charfuns, LeftJustify) {
  struct Case { const char* text; const char* want; };
  // The blanks taken from the front come back at the end: "   ab c" loses three and gains three,
  // while its inner blank stays.
  const Case cases[] = {
      {"   ab c", "ab c   "}, {"ab  ", "ab  "}, {"     ", "     "}, {" x", "x "}, {"", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    GuardedField f(c.text);
    services::leftjust(f.data(), f.len());
    EXPECT_EQ(f.text(), c.want);
    EXPECT_TRUE(f.guards_intact());
  }
}

TEST(Charfuns, ShiftLeftStaysInsideTheField) {
  struct Case { const char* what; std::int32_t first; std::int32_t count; const char* want; };
  // Columns count from 1, and the text from column first on moves count columns to the left. With
  // first 3 and count 2, "cdef" lands in columns 1 to 4 and the last two turn blank. With first 9
  // and count 5, the blanks beyond the end land from column 4 on, so "abc" stays. With first 10
  // and count 2 the target is column 8, outside the field.
  const Case cases[] = {
      {"plain shift", 3, 2, "cdef  "},
      {"from the first column", 1, 0, "abcdef"},
      {"negative count", 3, -2, "abcdef"},
      {"past column 1: the front falls off", 2, 5, "f     "},
      {"first below 1 counts as 1", 0, 1, "bcdef "},
      {"first past the end blanks the tail", 9, 5, "abc   "},
      {"nothing lands in the field", 10, 2, "abcdef"},
      {"huge count", 3, kMax, "      "},
      {"huge first", kMax, 1, "abcdef"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GuardedField f("abcdef");
    services::shiftleft(f.data(), f.len(), c.first, c.count);
    EXPECT_EQ(f.text(), c.want);
    EXPECT_TRUE(f.guards_intact());
  }
}

TEST(Charfuns, NoSpaceRemovesEveryBlankAndKeepsAtMost200) {
  GuardedField f("a b  c");
  // Starts at a value that no call should give, so a count left unwritten shows.
  std::int32_t count = -1;
  services::nospace(f.data(), f.len(), count);
  EXPECT_EQ(f.text(), "abc   ");
  EXPECT_EQ(count, 3);

  GuardedField blank("    ");
  services::nospace(blank.data(), blank.len(), count);
  EXPECT_EQ(blank.text(), "    ");
  EXPECT_EQ(count, 0);

  // 250 letters, each followed by a blank: the first 200 letters stay.
  std::string text;
  for (int i = 0; i < 250; ++i) text += std::string(1, static_cast<char>('a' + i % 26)) + " ";
  GuardedField big(text);
  services::nospace(big.data(), big.len(), count);
  EXPECT_EQ(count, 200);
  std::string want;
  for (int i = 0; i < 200; ++i) want += static_cast<char>('a' + i % 26);
  // The field has 500 columns: 200 kept letters, then 300 blanks.
  EXPECT_EQ(big.text(), want + std::string(300, ' '));
  EXPECT_TRUE(big.guards_intact());
}

TEST(Charfuns, IsDigit) {
  // The counter is an int because a char cannot reach 256. The expected value is worked out from
  // c, as ch may be negative from 128 on.
  for (int c = 0; c < 256; ++c) {
    const char ch = static_cast<char>(c);
    EXPECT_EQ(services::isdig(ch), (c >= '0' && c <= '9') ? 1 : 0) << c;
  }
}

TEST(Charfuns, IsNumber) {
  struct Case { const char* text; std::int32_t flag; std::int32_t want; };
  // Flag 1 allows a point and an exponent; flag 0 takes only an optional sign and digits. A digit
  // must come before the exponent, so "E5" fails, but the exponent may lack digits: "1E" and "1e-"
  // pass. Blanks around the number are ignored, a blank inside it is not.
  const Case cases[] = {
      {"-1.5E+3", 1, 1}, {"2d0", 1, 1},     {"1.2.3", 1, 0}, {"1E2E3", 1, 0}, {"+", 1, 0},
      {"1.0", 0, 0},     {"  42   ", 0, 1}, {"-42", 0, 1},   {"+7", 0, 1},    {"4 2", 0, 0},
      {"1E5", 0, 0},     {"", 0, 0},        {"   ", 1, 0},   {".", 1, 0},     {"-", 0, 0},
      {".5", 1, 1},      {"5.", 1, 1},      {"E5", 1, 0},    {"1E", 1, 1},    {"1e-", 1, 1},
      {"1E2.5", 1, 0},   {"1-2", 0, 0},     {"+-1", 0, 0},   {"1.5d-3", 1, 1}, {"12a", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\" flag " + std::to_string(c.flag));
    GuardedField f(c.text);
    EXPECT_EQ(services::isnumber(f.data(), f.len(), c.flag), c.want);
  }
}

TEST(Charfuns, IsNumberLooksAtTheFirst80Columns) {
  // A number that starts in column 79 is cut to its first two digits; one
  // that starts in column 81 is not seen at all.
  GuardedField cut(std::string(78, ' ') + "12x");
  // Columns 79 and 80 hold "12"; the x stands in column 81 and so cannot spoil the number.
  EXPECT_EQ(services::isnumber(cut.data(), cut.len(), 0), 1);
  GuardedField beyond(std::string(80, ' ') + "12");
  EXPECT_EQ(services::isnumber(beyond.data(), beyond.len(), 0), 0);
}

TEST(Charfuns, NumberOfDigits) {
  struct Case { std::int32_t n; char want; };
  // The result is a character and counts the minus sign: -123 gives '4'. It stops at '9', so the
  // ten digits of 1234567890 give '9' too. kMin has no positive counterpart in 32 bits, so plain
  // negation would overflow.
  const Case cases[] = {{-123, '4'},       {0, '1'},         {7, '1'},   {-7, '2'},
                        {12345678, '8'},   {999999999, '9'}, {-99999999, '9'},
                        {1234567890, '9'}, {kMin, '9'},      {kMax, '9'}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(services::ndigits(c.n), c.want);
  }
}

TEST(Charfuns, IntegerTextIsExactForEvery32BitValue) {
  struct Case { std::int32_t n; const char* want; };
  // Short texts are padded to ten columns; kMin needs eleven and is not cut. 16777217 is 2^24 + 1,
  // the first whole number a float cannot hold, so a conversion by way of float would show here.
  const Case cases[] = {
      {0, "0         "},           {-5, "-5        "},          {42, "42        "},
      {16777217, "16777217  "},    {-16777217, "-16777217 "},   {123456789, "123456789 "},
      {kMax, "2147483647"},        {kMax - 1, "2147483646"},    {kMin, "-2147483648"},
      {-999999999, "-999999999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(services::inttotext(c.n), c.want);
  }
}

TEST(Charfuns, IntegerField) {
  EXPECT_EQ(services::int_field(-21, 3), "-21");
  EXPECT_EQ(services::int_field(5, 4), "   5");
  EXPECT_EQ(services::int_field(1234567890, 9), "*********");
  EXPECT_EQ(services::int_field(5, 0), "");
}

TEST(Charfuns, RealToTextWritesItsColumnsAndReadsTheValueBack) {
  struct Case {
    const char* what; float x; std::int32_t d; std::int32_t m; const char* want; float back;
  };
  // The last of the m columns is blank and the number is right-aligned in the m - 1 before it;
  // columns past m keep their '#'. Width 10 gives 2.500 four blanks in front and one behind.
  // -12.25 is a tie and goes to the even digit, -12.2.
  const Case cases[] = {
      {"two decimals", 2.5f, 3, 10, "    2.500 ###", 2.5f},
      {"rounded", 1.0f / 3.0f, 4, 8, " 0.3333 #####", 0.3333f},
      {"no decimals keeps the point", 3.0f, 0, 5, "  3. ########", 3.0f},
      {"negative decimals count as 0", 7.6f, -2, 5, "  8. ########", 8.0f},
      {"negative", -12.25f, 1, 7, " -12.2 ######", -12.2f},
      {"exact fit", 123.5f, 1, 6, "123.5 #######", 123.5f},
      {"too wide: asterisks", 123456.0f, 2, 8, "******* #####", 123456.0f},
      {"width 1: only the blank", 5.0f, 1, 1, " ############", 5.0f},
      {"width 0 writes nothing", 5.0f, 1, 0, "#############", 5.0f},
      {"width past the field counts as its length", 2.5f, 1, 40, "         2.5 ", 2.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GuardedField f(std::string(13, '#'));
    float back = -1.0f;
    services::real_to_text(c.x, c.d, f.data(), f.len(), c.m, back);
    EXPECT_EQ(f.text(), c.want);
    // back is the value of the written text, so a third comes back as 0.3333f; where no digits
    // were written it is x itself.
    EXPECT_EQ(back, c.back);
    EXPECT_TRUE(f.guards_intact());
  }
}

TEST(Charfuns, RealText) {
  // The text has 30 columns, left-aligned, which is why 26 blanks follow the four characters of
  // "1.50".
  EXPECT_EQ(services::realtotext(1.5f, 2), "1.50" + std::string(26, ' '));
  EXPECT_EQ(services::realtotext(-0.125f, 3), "-0.125" + std::string(24, ' '));
  EXPECT_EQ(services::realtotext(100.0f, 0), "100." + std::string(26, ' '));
  // 1e30 has 31 integer digits: more than the 29 columns, so asterisks.
  EXPECT_EQ(services::realtotext(1e30f, 2), std::string(29, '*') + " ");
  // The largest float with no decimals: 39 digits and the point, cut to 29.
  EXPECT_EQ(services::realtotext(std::numeric_limits<float>::max(), 0),
            std::string(29, '*') + " ");
  EXPECT_EQ(services::real_fixed_text(16777216.0f, 1), "16777216.0");
}

TEST(Charfuns, HexToInt) {
  struct Case { const char* text; std::int32_t want; };
  // Only the low 32 bits are kept: "123456789" loses its leading 1, and FFFFFFFF becomes -1. "G"
  // gives 0, so the result alone does not tell it from "0".
  const Case cases[] = {
      {"1F", 31},          {"  ff  ", 255},  {"0", 0},          {"", 0},
      {"    ", 0},         {"aBc", 0xabc},   {"0x1F", 31},       {"G", 0},
      {"7FFFFFFF", kMax},  {"FFFFFFFF", -1}, {"123456789", 0x23456789},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    GuardedField f(c.text);
    EXPECT_EQ(services::hextoint(f.data(), f.len()), c.want);
  }
}

TEST(Charfuns, SplitWords) {
  struct Case {
    const char* what; const char* text; std::int32_t wanted; std::int32_t found;
    const char* want;   // the whole array of 4 fields of 5 characters
  };
  // Each wanted word owns 5 columns: with 3 wanted and 2 found, 15 columns are written, the last 5
  // as blanks, and the fourth field keeps its '#'. The count stops at the number wanted, so four
  // words with 2 wanted give 2.
  const Case cases[] = {
      {"fewer words than wanted", "one two", 3, 2, "one  two       #####"},
      {"more words than wanted", " a  b c d", 2, 2, "a    b    ##########"},
      {"long word is cut", "abcdefgh x", 2, 2, "abcdex    ##########"},
      {"blank text", "     ", 2, 0, "          ##########"},
      {"nothing wanted", "a b", 0, 0, "####################"},
      {"all four", "w x y z", 4, 4, "w    x    y    z    "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GuardedField text(c.text);
    GuardedField words(std::string(20, '#'));
    std::int32_t found = -1;
    services::splitwords(text.data(), text.len(), c.wanted, words.data(), 5, found);
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(words.text(), c.want);
    EXPECT_TRUE(words.guards_intact());
  }
}

}  // namespace
