// Typed sequential records: descriptor normalisation, append layout, rewrite
// in place (room, records after it, header end word and count), seeks
// bounded by the count, value lists, damaged and truncated files, byte order.
#include "records/seqrec.h"

#include "records/recvalues.h"
#include "tests/records/record_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace recordtest;
using records::in_char;
using records::in_int;
using records::in_string;
using records::out_char;
using records::out_int;
using records::out_string;
using records::RecordIn;
using records::RecordOut;

// Exercises the calls that take a record number, a descriptor and a complete value list at once,
// together with the seeks and the value room. A write with a number of 0 or below appends and
// returns the new number; a positive one rewrites that record inside its existing body. Tests
// typically build a starting image, work on it through the class's wrappers, close the unit and
// compare the file with a second image. The two descriptors here have the same length, 15, which
// lets a record of one layout be written over the other.
constexpr const char* kText = "001C 002C 001S ";
// A record of this layout has a body of 15 + 1 + 3 + 4 = 23 bytes and takes 27 with its header.
// The offsets in the tests below are sums of these numbers.
constexpr const char* kInt = "001C 002C 001I ";

// Fills up with the byte 1, which a counted text stores but does not count at its end. The total
// must not be below the text's length, or resize would cut the text.
std::string padded(std::string_view text, std::size_t total) {
  std::string s(text);
  s.resize(total, '\x01');
  return s;
}

// A zone-like text record in the builder: status, key, padded counted text.
void text_record(RecordFileBuilder& b, char status, std::string_view key, std::string_view text, std::size_t total,
                 std::uint8_t length_byte) {
  // The body is 15 + 1 + 3 + 1 + total, so 100 bytes for a total of 80. The length byte is passed
  // separately because it leaves out the padding that is stored after the text.
  b.chars(std::string(1, status)).chars(key).u8(length_byte).chars(padded(text, total)).end_record(kText);
}

void int_record(RecordFileBuilder& b, char status, std::string_view key, std::int32_t v) {
  b.chars(std::string(1, status)).chars(key).i32(v).end_record(kInt);
}

// Reads a 32 bit word in the file's own order. The tests use it on the file header, where byte 8
// holds the end word and byte 16 the record count.
std::int32_t word_at(const std::string& bytes, std::size_t offset, ByteOrder order) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + offset;
  return order == ByteOrder::Little ? services::get_i32le(p) : static_cast<std::int32_t>(services::get_u32be(p));
}

std::int32_t half_at(const std::string& bytes, std::size_t offset, ByteOrder order) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + offset;
  const int v = order == ByteOrder::Little ? (p[0] | (p[1] << 8)) : ((p[0] << 8) | p[1]);
  // The narrowing gives back the sign, so that a length with the top bit set comes out negative.
  return static_cast<std::int16_t>(v);
}

class SeqrecTest : public RecordTest {
 protected:
  // Opens the file in the mode and returns the unit (0 on failure).
  std::int32_t open(std::string_view file, std::int32_t mode) {
    // A failed open becomes 0, which is not a valid unit, so callers check with ASSERT_NE before
    // they go on.
    std::int32_t unit = 0;
    return open_seq(unit, name(file), mode) == 0 ? unit : 0;
  }
  std::int32_t write(std::int32_t unit, std::int32_t& n, std::string_view desc, std::initializer_list<RecordIn> v) {
    records::record_write(unit, n, desc, st, v);
    return st;
  }
  std::int32_t write_text(std::int32_t unit, std::int32_t& n, char status, const char key[2], const std::string& text) {
    return write(unit, n, kText, {in_char(status), in_char(key[0]), in_char(key[1]), in_string(text)});
  }
  std::int32_t write_int(std::int32_t unit, std::int32_t& n, char status, const char key[2], const std::int32_t& v) {
    return write(unit, n, kInt, {in_char(status), in_char(key[0]), in_char(key[1]), in_int(v)});
  }
  // Reads a text record; the text is empty unless the read succeeds.
  std::int32_t read_text(std::int32_t unit, std::int32_t n, std::string& key, std::string& text,
                         std::string_view desc = kText) {
    char s = '?';
    char k[2] = {'?', '?'};
    char buf[300] = "untouched";
    records::record_read(unit, n, desc, st, {out_char(s), out_char(k[0]), out_char(k[1]), out_string(buf, sizeof buf)});
    key = std::string(1, s) + std::string(k, 2);
    text = buf;
    return st;
  }
  std::int32_t read_int(std::int32_t unit, std::int32_t n, std::string& key, std::int32_t& v) {
    char s = '?';
    char k[2] = {'?', '?'};
    // The caller's v is the destination itself, so after a read that hands out nothing it still
    // has its old value.
    records::record_read(unit, n, kInt, st, {out_char(s), out_char(k[0]), out_char(k[1]), out_int(v)});
    key = std::string(1, s) + std::string(k, 2);
    return st;
  }
  std::int32_t room(std::int32_t unit, std::int32_t n) {
    // One variable carries both answers: the room in bytes, or a failure code such as -25 for a
    // number outside the count.
    std::int32_t r = 0;
    records::record_value_room(unit, n, r);
    return r;
  }
};

// ---- descriptor normalisation ---------------------------------------------

TEST_F(SeqrecTest, DescriptorNormalisation) {
  struct Case {
    const char* text;
    const char* out;
    std::int32_t status;
  };
  // Blanks and commas separate tokens, and a missing count or 0 means 1. Work stops at the first
  // bad token and keeps what came before: "3R 12X 1I" leaves "003R " and does not reach 1I. Counts
  // of more than three digits are refused. Twelve tokens are the limit; the thirteenth gives -32
  // with the first twelve kept.
  const Case cases[] = {
      {"001C 002C 001S ", "001C 002C 001S ", 0},
      {"1C,2C,S", "001C 002C 001S ", 0},
      {"1C 2C 1S", "001C 002C 001S ", 0},
      {"  ,, 3R ,", "003R ", 0},
      {"C C", "001C 001C ", 0},                 // runs are not merged
      {"0I", "001I ", 0},                       // 0 means 1
      {"2xRq", "002R ", 0},                     // the first type letter; the rest ignored
      {"999D", "999D ", 0},
      {"", "", 0},
      {"12X", "", -31},
      {"3R 12X 1I", "003R ", -31},
      {"1234C", "", -31},
      {"1C 99999999999999999999R", "001C ", -31},
      {"l", "", -31},                           // upper case only
      {"1C 1C 1C 1C 1C 1C 1C 1C 1C 1C 1C 1C", "001C 001C 001C 001C 001C 001C 001C 001C 001C 001C 001C 001C ", 0},
      {"1C 1C 1C 1C 1C 1C 1C 1C 1C 1C 1C 1C 1I", "001C 001C 001C 001C 001C 001C 001C 001C 001C 001C 001C 001C ", -32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    records::recfile::reset_for_tests();
    // A failure needs a current unit to be reported to, so a file is opened although no record is
    // written. The open also sets st to 0 for the case.
    const std::int32_t u = open("s.rec", 2);
    ASSERT_NE(u, 0);
    char out[64];
    // The fill makes a missing zero byte show up in the comparison. The longest result, 12 * 5
    // characters and the zero byte, takes 61 of the 64 bytes.
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(records::descriptor_normalise(c.text, out), out);
    EXPECT_STREQ(out, c.out);
    // Failures go to the current unit's error and its status target.
    EXPECT_EQ(st, c.status);
    EXPECT_EQ(records::record_unit_state(u)->unit_error, c.status);
  }
}

TEST_F(SeqrecTest, NormalisationWithoutAnyCurrentUnitOnlyWritesTheOutput) {
  char out[64];
  // SetUp has emptied the unit table, so there is no unit or status target to report to. The
  // output is the same as with a unit.
  EXPECT_STREQ(records::descriptor_normalise("12X", out), "");
  EXPECT_STREQ(records::descriptor_normalise("2S", out), "002S ");
}

// ---- append and read ------------------------------------------------------

TEST_F(SeqrecTest, AppendedTextRecordHasItsLayout) {
  const std::int32_t unit = open("z.rec", 2);
  ASSERT_NE(unit, 0);
  std::int32_t n = 0;
  // The text is handed over with its padding: all 80 characters are stored, but the count is 3.
  // That reserves room for a longer text later.
  ASSERT_EQ(write_text(unit, n, ' ', "PJ", padded("abc", 80)), 0);
  EXPECT_EQ(n, 1);
  // The 4 taken off besides the descriptor are its zero byte and the three characters before the
  // text. What remains is the count byte and 80 characters.
  EXPECT_EQ(room(unit, 1), 81);   // 100 - 15 - 4
  std::string key, text;
  ASSERT_EQ(read_text(unit, 1, key, text), 0);
  EXPECT_EQ(key, " PJ");
  EXPECT_EQ(text, "abc");
  // The descriptor text 1C 2C 1S reads the record too.
  ASSERT_EQ(read_text(unit, 1, key, text, "1C 2C 1S"), 0);
  EXPECT_EQ(text, "abc");
  EXPECT_EQ(close(unit), 0);

  RecordFileBuilder want = RecordFileBuilder::sequential();
  text_record(want, ' ', "PJ", "abc", 80, 3);
  const std::string bytes = file_bytes("z.rec");
  EXPECT_BYTES(bytes, want.bytes());
  EXPECT_EQ(half_at(bytes, 160, ByteOrder::Little), 100);   // 15 + 1 + 1 + 2 + 1 + 80
}

TEST_F(SeqrecTest, AppendToKRecordsMakesRecordKPlusOne) {
  RecordFileBuilder b = RecordFileBuilder::sequential();
  text_record(b, ' ', "PJ", "first", 80, 5);
  int_record(b, ' ', "CN", 7);
  write_bytes("z.rec", b.bytes());
  const std::int32_t unit = open("z.rec", 3);
  ASSERT_NE(unit, 0);
  std::int32_t n = -4;   // any n <= 0 appends
  ASSERT_EQ(write_int(unit, n, ' ', "TB", 12), 0);
  EXPECT_EQ(n, 3);
  n = 0;
  ASSERT_EQ(write_text(unit, n, ' ', "GE", padded("g", 160)), 0);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(close(unit), 0);

  int_record(b, ' ', "TB", 12);
  text_record(b, ' ', "GE", "g", 160, 1);
  const std::string bytes = file_bytes("z.rec");
  EXPECT_BYTES(bytes, b.bytes());
  // Previous-length fields chain the records: 100, 23, 23, 180.
  EXPECT_EQ(half_at(bytes, 160 + 104 + 27 + 2, ByteOrder::Little), 23);
  EXPECT_EQ(half_at(bytes, 160 + 104 + 27 + 27 + 2, ByteOrder::Little), 23);
  EXPECT_EQ(word_at(bytes, 16, ByteOrder::Little), 4);
}

TEST_F(SeqrecTest, StringValues) {
  struct Case {
    const char* what;
    std::string text;
    std::uint8_t length_byte;
    std::size_t capacity;
    std::string read;
    std::int32_t status;
  };
  // The capacity includes the zero byte, so a destination of 4 receives "abc" of "abcdef", and one
  // of 1 receives just the zero byte. Both give -32. A text made of padding alone counts 1, which
  // keeps it apart from the empty text with count 0.
  const Case cases[] = {
      {"padding is not counted", padded("abc", 10), 3, 300, "abc", 0},
      {"a text of padding only counts 1", std::string(4, '\x01'), 1, 300, "\x01", 0},
      {"the empty text counts 0", "", 0, 300, "", 0},
      {"blanks are counted", "a  ", 3, 300, "a  ", 0},
      {"a short destination cuts and gives -32", "abcdef", 6, 4, "abc", -32},
      {"a destination of one byte takes the zero byte", "abc", 3, 1, "", -32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    records::recfile::reset_for_tests();
    const std::int32_t unit = open("s.rec", 2);
    ASSERT_NE(unit, 0);
    std::int32_t n = 0;
    ASSERT_EQ(write(unit, n, "S", {in_string(c.text)}), 0);
    std::vector<char> buf(c.capacity, '#');
    records::record_read(unit, 1, "1S", st, {out_string(buf.data(), buf.size())});
    EXPECT_EQ(st, c.status);
    EXPECT_EQ(std::string(buf.data()), c.read);
    EXPECT_EQ(close(unit), 0);
    RecordFileBuilder want = RecordFileBuilder::sequential();
    // The stored characters include the padding behind the counted ones: for "abc" padded to 10,
    // the count byte is 3 and ten characters follow.
    want.u8(c.length_byte).chars(c.text).end_record("001S ");
    EXPECT_BYTES(file_bytes("s.rec"), want.bytes());
  }
}

TEST_F(SeqrecTest, CountedTextOver255IsRefused) {
  const std::int32_t unit = open("s.rec", 2);
  ASSERT_NE(unit, 0);
  std::int32_t n = 0;
  // The refused append leaves n at 0, so the next write with the same variable is again an append
  // and becomes record 1.
  EXPECT_EQ(write(unit, n, "1S", {in_string(std::string(256, 'a'))}), -32);
  EXPECT_EQ(n, 0);
  // 255 characters and padding fit.
  EXPECT_EQ(write(unit, n, "1S", {in_string(padded(std::string(255, 'a'), 300))}), 0);
  EXPECT_EQ(n, 1);
}

TEST_F(SeqrecTest, AppendedBodyNeverPasses32767) {
  const std::int32_t unit = open("s.rec", 2);
  ASSERT_NE(unit, 0);
  // 4 runs of 999 doubles and 96 more: 32736 value bytes after a descriptor
  // of 25 and its zero byte make 32762; one double more would pass 32767.
  const double d = 1.0;
  // The refused size comes first. The append that fits must then still get number 1, which shows
  // that the failure added no record.
  for (const auto& [extra, status] : {std::pair{97, -32}, std::pair{96, 0}}) {
    SCOPED_TRACE(extra);
    // One value per item: 4 * 999 + 96 = 4092 doubles, or 32736 bytes, for the size that fits.
    std::vector<RecordIn> values(4 * 999 + static_cast<std::size_t>(extra), records::in_double(d));
    std::int32_t n = 0;
    const std::string desc = "999D 999D 999D 999D " + std::to_string(extra) + "D";
    records::record_write(unit, n, desc, st, values);
    EXPECT_EQ(st, status);
    EXPECT_EQ(n, status == 0 ? 1 : 0);
  }
  // The room is again the body less the descriptor and 4, although this record has no characters
  // in front: the calculation does not look at the value types.
  EXPECT_EQ(room(unit, 1), 32762 - 25 - 4);
}

TEST_F(SeqrecTest, EveryValueTypeRoundTripsInBothByteOrders) {
  for (ByteOrder order : {ByteOrder::Little, ByteOrder::Big}) {
    SCOPED_TRACE(order == ByteOrder::Little ? "little" : "big");
    records::recfile::reset_for_tests();
    // The byte order is taken from the existing file, so an empty one is written in the wanted
    // order and opened for update.
    write_bytes("s.rec", RecordFileBuilder::sequential(order).bytes());
    const std::int32_t unit = open("s.rec", 3);
    ASSERT_NE(unit, 0);
    const std::int32_t l1 = 3, l0 = 2, i = -123456789;
    const char c = 'q';
    const std::int16_t w = -2;
    const float r = 1.5f;
    const double d = -2.25;
    std::int32_t n = 0;
    ASSERT_EQ(write(unit, n, "2L C W I R D",
                    {records::in_logical(l1), records::in_logical(l0), in_char(c), records::in_short(w), in_int(i),
                     records::in_real(r), records::in_double(d)}),
              0);
    // The logicals start at 9, so that both 0 and 1 must have come from the read.
    std::int32_t gl1 = 9, gl0 = 9, gi = 0;
    char gc = 0;
    std::int16_t gw = 0;
    float gr = 0;
    double gd = 0;
    records::record_read(unit, 1, "002L 001C 001W 001I 001R 001D ", st,
                         {records::out_logical(gl1), records::out_logical(gl0), out_char(gc), records::out_short(gw),
                          out_int(gi), records::out_real(gr), records::out_double(gd)});
    EXPECT_EQ(st, 0);
    EXPECT_EQ(gl1, 1);   // the lowest bit only
    EXPECT_EQ(gl0, 0);
    EXPECT_EQ(gc, 'q');
    EXPECT_EQ(gw, -2);
    EXPECT_EQ(gi, i);
    EXPECT_EQ(gr, 1.5f);
    EXPECT_EQ(gd, -2.25);
    EXPECT_EQ(close(unit), 0);
    RecordFileBuilder want = RecordFileBuilder::sequential(order);
    want.u8(1).u8(0).chars("q").i16(-2).i32(i).f32(r).f64(d).end_record("002L 001C 001W 001I 001R 001D ");
    EXPECT_BYTES(file_bytes("s.rec"), want.bytes());
  }
}

// ---- rewrite in place -------------------------------------------------------

// Three records, rewritten in the middle, first and last, then an append
// after a reopening: in both byte orders the records after a rewritten one
// stay intact, and the header keeps the end word and count of the last one.
TEST_F(SeqrecTest, RewriteInPlaceKeepsTheRecordsAfterItAndTheHeader) {
  for (ByteOrder order : {ByteOrder::Little, ByteOrder::Big}) {
    SCOPED_TRACE(order == ByteOrder::Little ? "little" : "big");
    records::recfile::reset_for_tests();
    RecordFileBuilder b = RecordFileBuilder::sequential(order);
    text_record(b, ' ', "PJ", "project", 80, 7);
    int_record(b, ' ', "CN", 5);
    text_record(b, ' ', "GE", "geometry", 160, 8);
    const std::string before = b.bytes();
    // The end word is the offset of the last record's header, not the end of the file. Here record
    // 3 starts after the 104 bytes of record 1 and the 27 of record 2, at 291.
    const std::int32_t end_word = word_at(before, 8, order);
    ASSERT_EQ(end_word, 160 + 104 + 27);
    write_bytes("z.rec", before);

    const std::int32_t unit = open("z.rec", 3);
    ASSERT_NE(unit, 0);
    // A reference to the live state, so the header checks after each rewrite see the current
    // values without a new lookup.
    const records::RecordUnit& u = *records::record_unit_state(unit);
    std::int32_t n = 2;
    // The middle record goes first, since it has neighbours on both sides. If the rewrite took its
    // own record for the last one, the end word would drop from 291 to 264 and the next append
    // would land on record 3.
    ASSERT_EQ(write_int(unit, n, 'X', "CN", 6), 0);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(u.header.end_word, end_word);
    EXPECT_EQ(u.header.count, 3);
    n = 1;
    ASSERT_EQ(write_text(unit, n, ' ', "PJ", padded("p", 80)), 0);
    n = 3;
    ASSERT_EQ(write_text(unit, n, ' ', "GE", padded("a much longer geometry", 160)), 0);
    EXPECT_EQ(u.header.end_word, end_word);
    EXPECT_EQ(u.header.count, 3);
    EXPECT_EQ(close(unit), 0);

    // Reopened for update: the append goes after record 3.
    const std::int32_t again = open("z.rec", 3);
    ASSERT_NE(again, 0);
    n = 0;
    // The append relies on the header that the first unit left behind. It gets number 4 only if
    // count and end word still describe record 3.
    ASSERT_EQ(write_int(again, n, ' ', "TB", 1), 0);
    EXPECT_EQ(n, 4);
    std::string key, text;
    std::int32_t v = 0;
    ASSERT_EQ(read_int(again, 2, key, v), 0);
    EXPECT_EQ(key, "XCN");
    EXPECT_EQ(v, 6);
    ASSERT_EQ(read_text(again, 3, key, text), 0);
    EXPECT_EQ(text, "a much longer geometry");
    EXPECT_EQ(close(again), 0);

    // Byte for byte, in the file's own order; the rewritten text records keep
    // their body length, zero bytes after the new values.
    RecordFileBuilder want = RecordFileBuilder::sequential(order);
    want.chars(" PJ").u8(1).chars(padded("p", 80)).end_record(kText);
    int_record(want, 'X', "CN", 6);
    // 22 is the length of the new text. It was written with padding up to 160, so its body has no
    // zero bytes behind the values.
    text_record(want, ' ', "GE", "a much longer geometry", 160, 22);
    int_record(want, ' ', "TB", 1);
    EXPECT_BYTES(file_bytes("z.rec"), want.bytes());
  }
}

TEST_F(SeqrecTest, ShorterRewriteZeroFillsTheRestOfTheRoom) {
  RecordFileBuilder b = RecordFileBuilder::sequential();
  text_record(b, ' ', "PJ", "abcdefgh", 80, 8);
  int_record(b, ' ', "CN", 5);
  write_bytes("z.rec", b.bytes());
  const std::int32_t unit = open("z.rec", 3);
  ASSERT_NE(unit, 0);
  std::int32_t n = 1;
  ASSERT_EQ(write_text(unit, n, 'X', "PJ", "ab"), 0);   // no padding: 6 of 84 value bytes used
  // Still 81 after a text of two characters: the room follows from the body length, which a
  // rewrite leaves at 100.
  EXPECT_EQ(room(unit, 1), 81);
  std::string key, text;
  ASSERT_EQ(read_text(unit, 1, key, text), 0);
  EXPECT_EQ(key, "XPJ");
  EXPECT_EQ(text, "ab");
  EXPECT_EQ(close(unit), 0);
  RecordFileBuilder want = RecordFileBuilder::sequential();
  // 84 value bytes less the 6 used leave 78 zero bytes, so nothing of "cdefgh" from the old text
  // remains.
  want.chars("XPJ").u8(2).chars("ab").chars(std::string(78, '\0')).end_record(kText);
  int_record(want, ' ', "CN", 5);
  EXPECT_BYTES(file_bytes("z.rec"), want.bytes());
}

TEST_F(SeqrecTest, RewriteLimits) {
  struct Case {
    const char* what;
    const char* descriptor;
    std::vector<std::string> text;   // empty: an int value
    std::int32_t status;
  };
  // The 84 value bytes take three characters, the count byte and 80 of text; 81 would need 85,
  // even if the excess is padding. The new descriptor must have the length of the stored one, 15,
  // so texts of 20 and 10 characters give -33. Another layout of length 15 is accepted.
  const Case cases[] = {
      {"80 characters with padding fit the room", kText, {padded("xyz", 80)}, 0},
      {"80 characters without padding fit", kText, {std::string(80, 'y')}, 0},
      {"81 characters are beyond the room", kText, {padded("xyz", 81)}, -32},
      {"same descriptor length, other layout", kInt, {}, 0},
      {"a descriptor of another length", "001C 002C 001S 001I ", {}, -33},
      {"a shorter descriptor", "003C 001S ", {"a"}, -33},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    records::recfile::reset_for_tests();
    RecordFileBuilder b = RecordFileBuilder::sequential();
    text_record(b, ' ', "PJ", "abc", 80, 3);
    int_record(b, ' ', "CN", 5);
    write_bytes("z.rec", b.bytes());
    const std::int32_t unit = open("z.rec", 3);
    ASSERT_NE(unit, 0);
    std::int32_t n = 1;
    const std::int32_t v = 42;
    const char s = ' ';
    // The two descriptors of other lengths are tested first. The one of 20 characters has no text
    // in its case and would otherwise be written as an int record.
    if (std::string_view(c.descriptor) == "003C 001S ") {
      write(unit, n, c.descriptor, {in_char(s), in_char(s), in_char(s), in_string(c.text[0])});
    } else if (std::string_view(c.descriptor) == "001C 002C 001S 001I ") {
      write(unit, n, c.descriptor, {in_char(s), in_char(s), in_char(s), in_string("a"), in_int(v)});
    } else if (c.text.empty()) {
      write_int(unit, n, ' ', "PJ", v);
    } else {
      write_text(unit, n, ' ', "PJ", c.text[0]);
    }
    EXPECT_EQ(st, c.status);
    // A rewrite does not change the caller's record number, whether it succeeds or fails.
    EXPECT_EQ(n, 1);
    EXPECT_EQ(close(unit), 0);
    const std::string bytes = file_bytes("z.rec");
    EXPECT_EQ(half_at(bytes, 160, ByteOrder::Little), 100);   // the body length stays
    if (c.status != 0) {
      EXPECT_BYTES(bytes, b.bytes());   // nothing written
    }
    // Record 2 starts at 160 + 104 = 264 and stays the last one, so rewriting record 1 must not
    // move the end word.
    EXPECT_EQ(word_at(bytes, 8, ByteOrder::Little), 264);
    EXPECT_EQ(word_at(bytes, 16, ByteOrder::Little), 2);
  }
}

TEST_F(SeqrecTest, IntRecordOverATextRecordReadsBackOnlyAsInt) {
  RecordFileBuilder b = RecordFileBuilder::sequential();
  text_record(b, ' ', "PJ", "abc", 80, 3);
  write_bytes("z.rec", b.bytes());
  const std::int32_t unit = open("z.rec", 3);
  ASSERT_NE(unit, 0);
  std::int32_t n = 1;
  // Works because both descriptors have 15 characters. The 7 value bytes replace the start of the
  // old values, and the body keeps its length of 100.
  ASSERT_EQ(write_int(unit, n, ' ', "PJ", 77), 0);
  std::string key, text;
  // The stored descriptor now ends in 001I, so a text read is refused with -31 before a value is
  // handed out, even though the three leading characters would match.
  EXPECT_EQ(read_text(unit, 1, key, text), -31);
  EXPECT_EQ(key, "???");   // nothing handed out
  EXPECT_EQ(text, "untouched");
  std::int32_t v = 0;
  ASSERT_EQ(read_int(unit, 1, key, v), 0);
  EXPECT_EQ(v, 77);
  EXPECT_EQ(room(unit, 1), 81);   // the body is still 100
}

// Many records of mixed sizes, so that walks cross every kind of boundary of
// the reads that serve them: each reads back by number, in both orders, and
// rewrites leave every other record as it was.
TEST_F(SeqrecTest, ManyRecordsReadAndRewriteByNumber) {
  for (ByteOrder order : {ByteOrder::Little, ByteOrder::Big}) {
    SCOPED_TRACE(order == ByteOrder::Little ? "little" : "big");
    records::recfile::reset_for_tests();
    constexpr std::int32_t kRecords = 700;
    const auto text_of = [](std::int32_t i, bool rewritten) {
      return (rewritten ? "new " : "text ") + std::to_string(i);
    };
    // Builds the complete file image before or after the rewrites, so the same rules give both the
    // input and the expected result.
    const auto build = [&](bool rewritten) {
      RecordFileBuilder b = RecordFileBuilder::sequential(order);
      for (std::int32_t i = 1; i <= kRecords; ++i) {
        // Every seventh record is rewritten. Record 21 is also divisible by 3, so it turns from
        // status blank and 21 into status X and -21, while record 7 turns from "text 7" into "new
        // 7".
        const bool r = rewritten && i % 7 == 0;
        if (i % 3 == 0) {
          int_record(b, r ? 'X' : ' ', "CN", r ? -i : i);
        } else {
          const std::string t = text_of(i, r);
          // Records with a remainder of 1 get 160 characters and those with 2 get 240. Together
          // with the int records this gives three body sizes: 180, 260 and 23.
          text_record(b, ' ', "PJ", t, static_cast<std::size_t>(80 * (1 + i % 3)), static_cast<std::uint8_t>(t.size()));
        }
      }
      return b.bytes();
    };
    write_bytes("z.rec", build(false));
    const std::int32_t unit = open("z.rec", 3);
    ASSERT_NE(unit, 0);
    for (std::int32_t i = 7; i <= kRecords; i += 7) {
      std::int32_t n = i;
      if (i % 3 == 0) {
        ASSERT_EQ(write_int(unit, n, 'X', "CN", -i), 0);
      } else {
        // Padded to the same total as before. A shorter text would leave zero bytes in the rest of
        // the body, and the comparison with the built image would fail.
        ASSERT_EQ(write_text(unit, n, ' ', "PJ", padded(text_of(i, true), static_cast<std::size_t>(80 * (1 + i % 3)))), 0);
      }
    }
    // Counting down makes each read go to a lower record than the one before, so a walk cannot
    // simply carry on forward.
    for (std::int32_t i = kRecords; i >= 1; --i) {
      SCOPED_TRACE(i);
      const bool r = i % 7 == 0;
      std::string key, text;
      std::int32_t v = 0;
      if (i % 3 == 0) {
        ASSERT_EQ(read_int(unit, i, key, v), 0);
        EXPECT_EQ(v, r ? -i : i);
      } else {
        ASSERT_EQ(read_text(unit, i, key, text), 0);
        EXPECT_EQ(text, text_of(i, r));
      }
    }
    EXPECT_EQ(close(unit), 0);
    // Compares the whole file, which also covers the record headers and the padding that the reads
    // above do not show.
    EXPECT_EQ(file_bytes("z.rec"), build(true));
  }
}

// ---- seeks ------------------------------------------------------------------

TEST_F(SeqrecTest, SeekIsBoundedByTheCount) {
  RecordFileBuilder b = RecordFileBuilder::sequential();
  int_record(b, ' ', "CN", 1);
  int_record(b, ' ', "CN", 2);
  int_record(b, ' ', "CN", 3);   // written but never counted: a writer that died
  // The header now describes two records, the last at 187, while the bytes of the third are still
  // in the file behind them.
  b.count(2).end_word(160 + 27);
  write_bytes("z.rec", b.bytes());
  const std::int32_t unit = open("z.rec", 3);
  ASSERT_NE(unit, 0);
  // Numbers below 1 and above the count give -25. Number 3 matters most: its bytes are a well
  // formed record, but the count decides.
  for (std::int32_t n : {-1, 0, 3, 4}) {
    SCOPED_TRACE(n);
    st = 0;
    records::record_seek(unit, n, st);
    EXPECT_EQ(st, -25);
    EXPECT_EQ(room(unit, n), -25);
    std::string key;
    std::int32_t v = 0;
    EXPECT_EQ(read_int(unit, n, key, v), -25);
  }
  st = 0;
  records::record_seek(unit, 2, st);
  EXPECT_EQ(st, 0);
  const records::RecordUnit& u = *records::record_unit_state(unit);
  // The seek leaves the unit on the record's header at 187, not on its body.
  EXPECT_EQ(u.record_position, 160 + 27);
  EXPECT_EQ(u.last_length, 23);   // record 2's previous-length field
  // The append replaces the uncounted bytes.
  std::int32_t n = 0;
  // The new record starts at 160 + 2 * 27 = 214, where the uncounted one was, and gets its number
  // 3.
  ASSERT_EQ(write_int(unit, n, ' ', "TB", 9), 0);
  EXPECT_EQ(n, 3);
  std::string key;
  std::int32_t v = 0;
  ASSERT_EQ(read_int(unit, 3, key, v), 0);
  EXPECT_EQ(key, " TB");
  EXPECT_EQ(v, 9);
}

TEST_F(SeqrecTest, StatusConventions) {
  RecordFileBuilder b = RecordFileBuilder::sequential();
  int_record(b, ' ', "CN", 1);
  write_bytes("z.rec", b.bytes());
  const std::int32_t unit = open("z.rec", 3);
  ASSERT_NE(unit, 0);
  // Seeks store only failures; reads and writes set 0 first.
  std::int32_t s = -99;
  records::record_seek(unit, 1, s);
  EXPECT_EQ(s, -99);
  records::record_seek_end(unit, s);
  EXPECT_EQ(s, -99);
  std::int32_t v = 0;
  char c[3];
  // Passes s directly, because the class's wrappers would put st in its place and the target check
  // below needs the address of s.
  records::record_read(unit, 1, kInt, s, {out_char(c[0]), out_char(c[1]), out_char(c[2]), out_int(v)});
  EXPECT_EQ(s, 0);
  EXPECT_EQ(v, 1);
  // The status argument became the target of later puts and gets.
  records::RecordUnit& u = *records::record_unit_state(unit);
  EXPECT_EQ(u.status_target, &s);
  EXPECT_EQ(records::record_current_unit(), &u);
  // The value room leaves no target behind.
  EXPECT_EQ(room(unit, 1), 4);
  // The status variable inside room() no longer exists once it has returned, so a target kept in
  // the unit would point at dead storage.
  EXPECT_EQ(u.status_target, nullptr);
  EXPECT_EQ(records::record_current_unit(), &u);
}

TEST_F(SeqrecTest, UnitAndOrganisationFailures) {
  RecordFileBuilder b = RecordFileBuilder::sequential();
  int_record(b, ' ', "CN", 1);
  write_bytes("z.rec", b.bytes());
  RecordFileBuilder untyped = RecordFileBuilder::sequential(ByteOrder::Little, false);
  untyped.chars(" CN").i32(1).end_record();
  write_bytes("u.rec", untyped.bytes());
  std::int32_t reading = 0;
  ASSERT_EQ(open_seq(reading, name("z.rec"), 1), 0);
  std::int32_t direct = 0;
  ASSERT_EQ(open_direct(direct, name("d.rec"), 2, "3R"), 0);
  std::int32_t plain = 0;
  ASSERT_EQ(open_seq(plain, name("u.rec"), 3), 0);
  // No unit of this number is opened in the test, and SetUp has emptied the table.
  const std::int32_t closed = 40;

  struct Case {
    const char* what;
    std::int32_t unit;
    std::int32_t seek, read, write, seek_end, room;
  };
  // Seeking needs a sequential file but no descriptors, so it works on the untyped file, where
  // reads, writes and the value room give -13. The unit opened to read refuses just the write.
  const Case cases[] = {
      {"unit 0 has no state", 0, -11, -11, -11, -11, -11},
      {"a closed unit", closed, -12, -12, -12, -12, -12},
      {"a unit opened to read", reading, 0, 0, -13, 0, 4},
      {"a direct file", direct, -13, -13, -13, -13, -13},
      {"an untyped file", plain, 0, -13, -13, 0, -13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::int32_t s = 0;
    records::record_seek(c.unit, 1, s);
    EXPECT_EQ(s, c.seek);
    std::int32_t v = 0;
    char k[3] = {'a', 'b', 'c'};
    records::record_read(c.unit, 1, kInt, s, {out_char(k[0]), out_char(k[1]), out_char(k[2]), out_int(v)});
    EXPECT_EQ(s, c.read);
    std::int32_t n = 0;
    records::record_write(c.unit, n, kInt, s, {in_char(k[0]), in_char(k[1]), in_char(k[2]), in_int(v)});
    EXPECT_EQ(s, c.write);
    EXPECT_EQ(n, 0);
    // A seek stores failures and leaves the status alone otherwise. Without this line the code of
    // the write above would still be there.
    s = 0;
    records::record_seek_end(c.unit, s);
    EXPECT_EQ(s, c.seek_end);
    EXPECT_EQ(room(c.unit, 1), c.room);
  }
  EXPECT_EQ(close(reading), 0);
  EXPECT_EQ(close(plain), 0);
  EXPECT_BYTES(file_bytes("u.rec"), untyped.bytes());
}

// ---- value lists --------------------------------------------------------------

TEST_F(SeqrecTest, ValueListThatDoesNotMatchTheDescriptorIsRefused) {
  RecordFileBuilder b = RecordFileBuilder::sequential();
  int_record(b, ' ', "CN", 1);
  write_bytes("z.rec", b.bytes());
  const std::int32_t unit = open("z.rec", 3);
  ASSERT_NE(unit, 0);
  char k[3] = {'a', 'b', 'c'};
  std::int32_t v = 5;
  float r = 0;
  const std::vector<std::vector<RecordOut>> reads = {
      {out_char(k[0]), out_char(k[1]), out_char(k[2])},                                 // too few
      {out_char(k[0]), out_char(k[1]), out_char(k[2]), out_int(v), out_int(v)},         // too many
      {out_char(k[0]), out_char(k[1]), out_char(k[2]), records::out_real(r)},           // wrong letter
      {out_char(k[0]), out_char(k[1]), out_char(k[2]), records::out_logical(v)},        // L is not I
      {out_char(k[0]), out_char(k[1]), out_char(k[2]), RecordOut{'I', nullptr, 4}},     // no address
  };
  for (std::size_t i = 0; i < reads.size(); ++i) {
    SCOPED_TRACE(i);
    records::record_read(unit, 1, kInt, st, reads[i]);
    EXPECT_EQ(st, -31);
    // The first three entries fit the record in every one of these lists, yet they stay unchanged,
    // so a mismatch further on stops the read before it starts handing out.
    EXPECT_EQ(std::string(k, 3), "abc");
    EXPECT_EQ(v, 5);
  }
  const std::vector<std::vector<RecordIn>> writes = {
      {in_char(k[0]), in_char(k[1]), in_char(k[2])},
      {in_char(k[0]), in_char(k[1]), in_char(k[2]), in_int(v), in_int(v)},
      {in_char(k[0]), in_char(k[1]), in_char(k[2]), records::in_real(r)},
  };
  for (std::size_t i = 0; i < writes.size(); ++i) {
    SCOPED_TRACE(i);
    // Tries each list as an append (0) and as a rewrite of record 1. Both are refused, and n keeps
    // the value it came with.
    for (std::int32_t target : {0, 1}) {
      std::int32_t n = target;
      records::record_write(unit, n, kInt, st, writes[i]);
      EXPECT_EQ(st, -31);
      EXPECT_EQ(n, target);
    }
  }
  EXPECT_EQ(close(unit), 0);
  EXPECT_BYTES(file_bytes("z.rec"), b.bytes());
}

TEST_F(SeqrecTest, BadDescriptorWritesNothing) {
  const std::int32_t unit = open("z.rec", 2);
  ASSERT_NE(unit, 0);
  const char c = 'a';
  std::int32_t n = 0;
  EXPECT_EQ(write(unit, n, "1C 1Q", {in_char(c)}), -31);
  // Thirteen tokens with twelve values. The thirteenth token gives -32, the code for too many
  // runs, and not the -31 of a list that does not match.
  EXPECT_EQ(write(unit, n, "C C C C C C C C C C C C C", {in_char(c), in_char(c), in_char(c), in_char(c), in_char(c),
                                                          in_char(c), in_char(c), in_char(c), in_char(c), in_char(c),
                                                          in_char(c), in_char(c)}),
            -32);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(close(unit), 0);
  EXPECT_BYTES(file_bytes("z.rec"), RecordFileBuilder::sequential().bytes());
}

TEST_F(SeqrecTest, PendingRecordIsWrittenBeforeTheWalk) {
  RecordFileBuilder b = RecordFileBuilder::sequential();
  int_record(b, ' ', "CN", 1);
  write_bytes("z.rec", b.bytes());
  const std::int32_t unit = open("z.rec", 3);
  ASSERT_NE(unit, 0);
  // Begins an ordinary record through the put routines and leaves it unwritten, so that the typed
  // routines find it pending.
  ASSERT_EQ(begin_next(unit), 0);
  records::record_put_int(77);
  std::int32_t s = 0;
  // The seek moves the unit back to record 1. If the pending record were written after that move,
  // its bytes would replace record 1 instead of following it.
  records::record_seek(unit, 1, s);   // the begun record goes after record 1, not over it
  EXPECT_EQ(s, 0);
  std::string key;
  std::int32_t v = 0;
  ASSERT_EQ(read_int(unit, 1, key, v), 0);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(close(unit), 0);
  b.i32(77).end_record("001I ");
  EXPECT_BYTES(file_bytes("z.rec"), b.bytes());
}

// ---- damaged and truncated files ------------------------------------------------

TEST_F(SeqrecTest, DamagedFilesGiveAStatus) {
  const auto good = [] {
    RecordFileBuilder b = RecordFileBuilder::sequential();
    int_record(b, ' ', "CN", 1);
    return b;
  };
  // The body of a sound int record spelled out by hand: 15 characters, a zero byte, the three
  // characters and the value 1 in little endian order, 23 bytes in all.
  const std::string body1 = std::string(kInt) + '\0' + " CN" + std::string("\x01\0\0\0", 4);
  struct Case {
    // The fields after the bytes are the expected results of reading record 1, reading record 2,
    // the room of record 2 and an append. Record 1 is sound in all these files and must stay
    // readable.
    const char* what;
    std::string bytes;
    std::int32_t read1, read2, room2, append;
  };
  std::vector<Case> cases;
  {
    RecordFileBuilder b = good();
    b.raw_record(0, 23, "");
    // A good record behind the broken one leaves the last counted header intact, so the break lies
    // in the middle of the chain.
    b.raw_record(23, 0, body1);
    cases.push_back({"a record of body length 0 inside the chain", b.count(3).bytes(), 0, -23, -23, -23});
  }
  {
    RecordFileBuilder b = good();
    b.raw_record(-5, 23, body1);
    cases.push_back({"a negative body length", b.bytes(), 0, -23, -23, -23});
  }
  {
    RecordFileBuilder b = good();
    int_record(b, ' ', "CN", 2);
    std::string bytes = b.bytes();
    bytes.resize(bytes.size() - 3);
    cases.push_back({"the last body cut short", bytes, 0, -25, -25, 0});
  }
  {
    RecordFileBuilder b = good();
    // The count allows record 2, so the seek is not refused by its number; it fails because there
    // is no record behind the first.
    b.count(3).end_word(160);
    cases.push_back({"a count beyond the records", b.bytes(), 0, -25, -25, -25});
  }
  {
    RecordFileBuilder b = good();
    b.raw_record(15, 23, "001C 002C 001I ");
    cases.push_back({"a descriptor without its zero byte", b.bytes(), 0, -25, -25, 0});
  }
  {
    RecordFileBuilder b = good();
    b.raw_record(70, 23, std::string(70, 'A'));
    cases.push_back({"a body of text only", b.bytes(), 0, -25, -25, 0});
  }
  {
    RecordFileBuilder b = good();
    // 15 + 1 + 2 = 18 bytes, so the second key character is missing. The expected room of -1 is no
    // status code but the plain result of 18 - 15 - 4.
    b.raw_record(18, 23, std::string(kInt) + '\0' + " C");
    // The third C runs past the body; its token stays fetched, so the I
    // that follows is a type mismatch.
    cases.push_back({"values cut short inside the record", b.bytes(), 0, -33, -1, 0});
  }
  {
    RecordFileBuilder b = good();
    b.raw_record(18, 23, std::string(kInt) + '\0' + " C");
    // The file ends at 160 + 27 + 22 = 209, and the end word points 10 bytes beyond that.
    b.end_word(160 + 27 + 22 + 10);
    cases.push_back({"an end word past the file (read only)", b.bytes(), 0, -33, -1, 0});
  }
  {
    RecordFileBuilder b = good();
    int_record(b, ' ', "CN", 2);
    std::string bytes = b.bytes();
    // Keeps two of the four header bytes of record 2, which starts at 187.
    bytes.resize(160 + 27 + 2);
    cases.push_back({"a file cut inside the second record header", bytes, 0, -25, -25, 0});
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    records::recfile::reset_for_tests();
    write_bytes("z.rec", c.bytes);
    std::int32_t unit = 0;
    // Mode 3 needs the last counted record's header; a file where that is
    // broken is read in mode 1.
    if (open_seq(unit, name("z.rec"), 3) != 0) {
      unit = 0;
      ASSERT_EQ(open_seq(unit, name("z.rec"), 1), 0);
    }
    std::string key;
    std::int32_t v = 0;
    EXPECT_EQ(read_int(unit, 1, key, v), c.read1);
    if (c.read1 == 0) {
      EXPECT_EQ(v, 1);
    }
    EXPECT_EQ(read_int(unit, 2, key, v), c.read2);
    EXPECT_EQ(room(unit, 2), c.room2);
    // The append is tried when the open for update worked. In a file opened for reading it would
    // give -13 and say nothing about the damage.
    if (records::record_unit_state(unit)->mode != 1) {
      std::int32_t n = 0;
      write_int(unit, n, ' ', "TB", 3);
      EXPECT_EQ(st, c.append);
      EXPECT_EQ(close(unit), 0);
      // A failed append leaves the file as it was.
      if (c.append != 0) {
        // The comparison is with the damaged bytes themselves: a refused append must not repair or
        // extend the file, nor change its header.
        EXPECT_BYTES(file_bytes("z.rec"), c.bytes);
      }
    }
  }
}

TEST_F(SeqrecTest, ValuesBeyondADamagedRecordAreStillHandedOutBeforeIt) {
  RecordFileBuilder b = RecordFileBuilder::sequential();
  // Status and key present, the counted text runs past the body.
  b.raw_record(20, 0, std::string(kText) + '\0' + " PJ" + '\x09');
  write_bytes("z.rec", b.bytes());
  const std::int32_t unit = open("z.rec", 1);
  ASSERT_NE(unit, 0);
  std::string key, text;
  // The body is 15 + 1 + 3 + 1 = 20 bytes and ends right after a count byte of 9. Values are
  // handed out one after the other, so the key has arrived before the text fails with -34.
  EXPECT_EQ(read_text(unit, 1, key, text), -34);
  EXPECT_EQ(key, " PJ");
  // Empty and not "untouched": the failed text still left a zero byte at the start of its
  // destination.
  EXPECT_EQ(text, "");
}

TEST_F(SeqrecTest, EmptyFileHasNoRecordsButTakesAnAppend) {
  write_bytes("z.rec", RecordFileBuilder::sequential().bytes());
  const std::int32_t unit = open("z.rec", 3);
  ASSERT_NE(unit, 0);
  std::int32_t s = 0;
  records::record_seek(unit, 1, s);
  EXPECT_EQ(s, -25);
  EXPECT_EQ(room(unit, 1), -25);
  s = 0;
  // Moving to the end is valid without records, unlike the seek to record 1. An append into an
  // empty file depends on it.
  records::record_seek_end(unit, s);
  EXPECT_EQ(s, 0);
  std::int32_t n = 0;
  ASSERT_EQ(write_int(unit, n, ' ', "CN", 4), 0);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(close(unit), 0);
  RecordFileBuilder want = RecordFileBuilder::sequential();
  int_record(want, ' ', "CN", 4);
  EXPECT_BYTES(file_bytes("z.rec"), want.bytes());
}

TEST_F(SeqrecTest, FailedRewriteKeepsTheHeader) {
  RecordFileBuilder b = RecordFileBuilder::sequential();
  int_record(b, ' ', "CN", 1);
  int_record(b, ' ', "CN", 2);
  write_bytes("z.rec", b.bytes());
  const std::int32_t unit = open("z.rec", 3);
  ASSERT_NE(unit, 0);
  // The hook compares start offsets, so just a write beginning at the first record fails; writes
  // to the file header and to later records go through.
  faults().fail_pwrite_at = 160;   // record 1's header
  std::int32_t n = 1;
  EXPECT_EQ(write_int(unit, n, 'X', "CN", 9), -26);
  // Confirms that the -26 comes from the injected failure, and that the write was not tried a
  // second time at that place.
  EXPECT_EQ(faults().fired, 1);
  const records::RecordUnit& u = *records::record_unit_state(unit);
  EXPECT_EQ(u.header.count, 2);
  EXPECT_EQ(u.header.end_word, 160 + 27);
  faults().fail_pwrite_at = -1;
  n = 0;
  // The append after the failure must find the end unchanged: it follows record 2 and gets number
  // 3.
  ASSERT_EQ(write_int(unit, n, ' ', "CN", 3), 0);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(close(unit), 0);
  int_record(b, ' ', "CN", 3);
  // Record 1 is expected with its old status and value, so the failed rewrite must not be written
  // later by the append or the close.
  EXPECT_BYTES(file_bytes("z.rec"), b.bytes());
}

}  // namespace
