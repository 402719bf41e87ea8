// The zone file: record layout and padding, the record-number protocol, key
// codes, buffers, byte order, damaged files, locks and hold, and the
// guarantees between processes.
#include "records/zone.h"

#include "records/keyfile.h"
#include "records/recfile.h"
#include "services/exits.h"
#include "tests/records/keyed_fixture.h"
#include "tests/support/multiprocess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <signal.h>
#include <sys/stat.h>
#include <string>
#include <unistd.h>

using namespace records;
using testsupport::ByteOrder;
using testsupport::KeyedFileImage;
using testsupport::RecordFileBuilder;
using testsupport::text_value;
using testsupport::zone_body;

namespace {

// Puts, gets, finds and deletes keyed records in a zone file, then compares the record numbers,
// values and raw bytes with images built independently. The record argument carries the protocol:
// it goes in as a starting place or a target and comes back as the record used or a negative
// status, so a test resets it before a call that should start afresh. Outside a hold an access
// takes and drops zone.lck by itself; between zone_hold and zone_end_hold one open file and one
// lock serve the calls. The last tests run child processes on the same file to check racing puts
// and a holder that is killed.
constexpr const char* kText = "001C 002C 001S ";
// A descriptor has one group per field: 001C for the status character, 002C for the two-character
// key, then the value. The value group is 001S for text, 001I for one integer, 002I for a pair and
// 001R for a float. Reuse of deleted records depends on this string, not on the key.
constexpr const char* kInt = "001C 002C 001I ";

// Both helpers pass the record number on to the zone call by reference, so what they hand back is
// the number or status the call left there.
class ZoneFile : public testsupport::KeyedTest {
 protected:
  // The default record 0 appends. A positive number rewrites that record, and a negative one -k
  // looks for a deleted record to reuse, starting at record k. The result is the record written or
  // a negative status.
  std::int32_t put_text(std::int32_t code, const std::string& text, std::int32_t record = 0) {
    zone_put(record, code, text.data(), static_cast<std::int32_t>(text.size()));
    return record;
  }
  // The search starts after the given record, and record is moved to the one found, so repeated
  // calls walk the key. The default size of 300 is above the longest text a record takes, 239
  // characters, so nothing is cut.
  std::string get_text(std::int32_t code, std::int32_t& record, std::int32_t size = 300) {
    std::string buf(static_cast<std::size_t>(size), '#');
    const std::int32_t n = zone_get(record, code, buf.data(), size);
    // On failure the buffer may still hold only the '#' fill, with no terminator inside it, so it
    // is not examined.
    if (record <= 0) return {};
    // The '#' fill makes a missing or misplaced terminator show up as a length that differs from
    // the returned count.
    EXPECT_EQ(n, static_cast<std::int32_t>(std::strlen(buf.c_str())));
    return buf.c_str();
  }
};

// ---- layout -------------------------------------------------------------------------------

TEST_F(ZoneFile, TextRecordBytesFollowTheFormat) {
  // The first put also creates the file, so the comparison below covers the header as well as the
  // record.
  EXPECT_EQ(put_text(101, "ABC"), 1);
  const std::string expected = RecordFileBuilder::sequential()
                                   .chars(" PJ")
                                   .chars(text_value("ABC", 80))
                                   .end_record(kText)
                                   .bytes();
  EXPECT_EQ(zone_bytes(), expected);
  EXPECT_FALSE(testsupport::file_exists(dir.file("zone.lck")));
}

// Fixed-size values are stored without padding. The value starts 19 bytes into the body, so a
// 4-byte value gives a body of 23 and an 8-byte pair gives 27.
TEST_F(ZoneFile, FixedSizeRecordsAndTheirBodies) {
  std::int32_t r = 0;
  zone_put_cn(r, 7);
  EXPECT_EQ(r, 1);
  r = 0;
  zone_put_ec(r, 2.5f);
  EXPECT_EQ(r, 2);
  r = 0;
  zone_put_cb(r, -4, 9);
  EXPECT_EQ(r, 3);
  const KeyedFileImage img = zone_image();
  ASSERT_TRUE(img.ok);
  ASSERT_EQ(img.count, 3);
  EXPECT_EQ(img.records[0].body, zone_body(kInt, ' ', "CN", testsupport::le32(7)));
  EXPECT_EQ(img.records[1].body, zone_body("001C 002C 001R ", ' ', "EC", testsupport::le_float(2.5f)));
  EXPECT_EQ(img.records[2].body,
            zone_body("001C 002C 002I ", ' ', "CB", testsupport::le32(static_cast<std::uint32_t>(-4)) + testsupport::le32(9)));
  EXPECT_EQ(img.records[0].body_length, 23);
  EXPECT_EQ(img.records[2].body_length, 27);
  // The end word holds the offset where the last record starts, not the file size, so it has to
  // move with an append.
  EXPECT_EQ(img.end_word, img.records[2].offset);
  float ec = 0.0f;
  r = 0;
  // Record 1 has another key, so the search from 0 passes it and stops at 2. The return value is
  // the size in bytes, 4 here and 8 for the pair below.
  EXPECT_EQ(zone_get_ec(r, ec), 4);
  EXPECT_EQ(r, 2);
  EXPECT_EQ(ec, 2.5f);
  std::int32_t a = 0;
  std::int32_t b = 0;
  r = 0;
  EXPECT_EQ(zone_get_cb(r, a, b), 8);
  EXPECT_EQ(r, 3);
  EXPECT_EQ(a, -4);
  EXPECT_EQ(b, 9);
}

// Text is padded to a step of 80, 160 or 240 bytes and must be shorter than its step: 79
// characters fit the first, while 80 move up to the second. The body is the step plus 20, made of
// the 19 leading bytes and one length byte.
TEST_F(ZoneFile, TextPaddingTable) {
  const struct {
    std::size_t n;
    std::int32_t body;
  } cases[] = {{0, 100}, {1, 100}, {79, 100}, {80, 180}, {159, 180}, {160, 260}, {239, 260}};
  std::int32_t expected_record = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    const std::string text(c.n, 'a');
    ASSERT_EQ(put_text(1, text), ++expected_record);
    const KeyedFileImage img = zone_image();
    ASSERT_TRUE(img.ok);
    const auto& rec = img.records.back();
    EXPECT_EQ(rec.body_length, c.body);
    // An empty text is stored with length 1, the one length byte that does not equal the text
    // size. It still reads back as an empty string below.
    EXPECT_EQ(rec.length_byte(), c.n == 0 ? 1 : static_cast<std::int32_t>(c.n));
    // The padding is the byte 1 rather than a blank or a zero, and it fills the step to its end.
    // For n = 79 that leaves a single padding byte.
    EXPECT_EQ(rec.body.substr(20 + c.n), std::string(static_cast<std::size_t>(c.body) - 20 - c.n, '\x01'));
    // Starting one record earlier makes the search land on the record just written and not on an
    // older one with the same key.
    std::int32_t r = expected_record - 1;
    EXPECT_EQ(get_text(1, r), text);
    EXPECT_EQ(r, expected_record);
    std::int32_t room = 0;
    r = expected_record;
    zone_value_size(r, room);
    // The room counts the length byte together with the step: a body of 100 gives 100 - 19 = 81,
    // which is 1 + 80.
    EXPECT_EQ(room, c.body - 19);
  }
  // 240 characters would need a step beyond the largest. The put is refused with -42 before a byte
  // of the file changes.
  const std::string before = zone_bytes();
  EXPECT_EQ(put_text(1, std::string(240, 'a')), -42);
  EXPECT_EQ(zone_bytes(), before);
}

// The length is checked before the file is made; otherwise a refused put would leave an empty zone
// file behind.
TEST_F(ZoneFile, TooLongTextOnAMissingZoneCreatesNothing) {
  EXPECT_EQ(put_text(101, std::string(300, 'x')), -42);
  EXPECT_FALSE(testsupport::file_exists(zone_path()));
}

// ---- protocol ---------------------------------------------------------------------------------

TEST_F(ZoneFile, GetsOnAMissingOrEmptyZoneCreateNothing) {
  // -23 is the answer for "no such record", and a missing file gives the same answer as a file
  // without the key.
  std::int32_t r = 0;
  char buf[16];
  EXPECT_EQ(zone_get(r, 101, buf, sizeof buf), 0);
  EXPECT_EQ(r, -23);
  r = 0;
  zone_find(r, 106);
  EXPECT_EQ(r, -23);
  float ec = 1.0f;
  r = 0;
  (void)zone_get_ec(r, ec);
  EXPECT_EQ(r, -23);
  // A failed get leaves the caller's variable alone, so a default set beforehand survives.
  EXPECT_EQ(ec, 1.0f);
  EXPECT_FALSE(testsupport::file_exists(zone_path()));

  // An empty file that a get finds nothing in does not survive it either.
  testsupport::write_file(zone_path(), RecordFileBuilder::sequential().bytes());
  r = 0;
  (void)zone_get(r, 101, buf, sizeof buf);
  EXPECT_EQ(r, -23);
  EXPECT_FALSE(testsupport::file_exists(zone_path()));
}

// Feeding the returned number back in continues the walk. Of records 1 to 4, record 2 has another
// key and record 3 is deleted, so the walk for 101 visits 1 and 4 and then ends with -23.
TEST_F(ZoneFile, WalkingTheLiveRecordsOfAKey) {
  put_text(101, "one");
  std::int32_t r = 0;
  zone_put_cn(r, 5);
  put_text(101, "two");
  put_text(101, "three");
  r = 3;
  zone_delete(r, 101);
  EXPECT_EQ(r, 3);

  r = 0;
  EXPECT_EQ(get_text(101, r), "one");
  EXPECT_EQ(r, 1);
  EXPECT_EQ(get_text(101, r), "three");
  EXPECT_EQ(r, 4);
  (void)get_text(101, r);
  EXPECT_EQ(r, -23);
  // A find moves the record number as a get does, but delivers no value.
  r = 1;
  zone_find(r, 101);
  EXPECT_EQ(r, 4);
  // A negative start finds nothing and reports the same -23 as the end of a walk, even though live
  // records of the key exist.
  r = -1;
  (void)get_text(101, r);
  EXPECT_EQ(r, -23);
}

TEST_F(ZoneFile, RecordNumbersOutOfRange) {
  put_text(101, "a");
  put_text(101, "b");
  put_text(101, "c");
  // With three records, a get starting from 5 is out of range and gives -25. Starting from 3 is a
  // valid place with nothing after it, hence -23 below.
  std::int32_t r = 5;
  (void)get_text(101, r);
  EXPECT_EQ(r, -25);
  r = 3;
  (void)get_text(101, r);
  EXPECT_EQ(r, -23);
  // A find does not make that distinction: the same start of 5 gives -23 here.
  r = 5;
  zone_find(r, 101);
  EXPECT_EQ(r, -23);
  r = 9;
  zone_delete(r, 101);
  EXPECT_EQ(r, -25);
  // For a delete, 0 means the whole key and -1 the whole file, so -2 is the first negative number
  // without a meaning.
  r = -2;
  zone_delete(r, 101);
  EXPECT_EQ(r, -25);
}

TEST_F(ZoneFile, DeletingEveryRecordOfAKey) {
  std::int32_t r = 0;
  zone_delete(r, 102);
  EXPECT_EQ(r, -25);   // a missing file holds no record
  put_text(101, "a");
  // Once the file exists, deleting a key that has no records succeeds with 0. Only the missing
  // file above counts as an error.
  r = 0;
  zone_delete(r, 102);
  EXPECT_EQ(r, 0);
  put_text(102, "b");
  put_text(102, "c");
  r = 0;
  zone_delete(r, 102);
  EXPECT_EQ(r, 0);
  const KeyedFileImage img = zone_image();
  // A delete marks the status character with 'X' and leaves the record in place, so the count
  // stays 3 and later record numbers do not shift.
  ASSERT_EQ(img.count, 3);
  EXPECT_EQ(img.records[0].status(), ' ');
  EXPECT_EQ(img.records[1].status(), 'X');
  EXPECT_EQ(img.records[2].status(), 'X');
  r = 1;
  zone_delete(r, 102);
  EXPECT_EQ(r, -33);   // record 1 holds PJ
}

TEST_F(ZoneFile, ReusingDeletedRecords) {
  put_text(101, "first");
  put_text(101, std::string(100, 'b'));   // a 160-step record
  put_text(101, "third");
  // Record 2 has room for a 160 step. The puts below with record -1 search from record 1 for a
  // deleted record that is large enough.
  std::int32_t r = 2;
  zone_delete(r, 101);
  // Same step or lower reuses record 2; a longer text appends.
  EXPECT_EQ(put_text(103, "short", -1), 2);
  // The record keeps its size of 180 although "short" would need just 100, so later on it can
  // again take a text of up to 159 characters.
  EXPECT_EQ(zone_image().records[1].body_length, 180);
  r = 2;
  zone_delete(r, 103);
  // 170 characters need the 240 step, which record 2 cannot hold, so the put appends as record 4.
  // The 150 characters on the next line fit and take record 2.
  EXPECT_EQ(put_text(103, std::string(170, 'c'), -1), 4);
  EXPECT_EQ(put_text(104, std::string(150, 'd'), -1), 2);
  std::int32_t g = 1;
  EXPECT_EQ(get_text(104, g), std::string(150, 'd'));
  EXPECT_EQ(g, 2);
  // A search from a later record passes record 1.
  r = 1;
  zone_delete(r, 101);
  // -2 starts the search at record 2. Records 2 to 4 are live, so the put appends as 5 even though
  // record 1 is free; -1 then finds it.
  EXPECT_EQ(put_text(101, "x", -2), 5);
  EXPECT_EQ(put_text(101, "y", -1), 1);
}

// A deleted record is reused by a key with the same descriptor. Record 1 was an integer, so the
// float passes it by and appends, while another integer key may take it.
TEST_F(ZoneFile, IntegerRecordsAreReusedOnlyByIntegerKeys) {
  std::int32_t r = 0;
  zone_put_cn(r, 1);
  r = 1;
  zone_delete_cn(r);
  r = -1;
  zone_put_ec(r, 3.0f);   // float descriptor: appends
  EXPECT_EQ(r, 2);
  r = -1;
  zone_put_tb(r, 42);   // same descriptor as CN
  EXPECT_EQ(r, 1);
  // Record 1 is live again by now, so the same kind of put finds no free record and appends as 3.
  r = -1;
  zone_put_ds(r, 43);
  EXPECT_EQ(r, 3);
  const KeyedFileImage img = zone_image();
  // Reuse replaces the key along with the value, so the record no longer answers to CN.
  EXPECT_EQ(img.records[0].key(), "TB");
  EXPECT_EQ(img.records[0].status(), ' ');
}

// Numeric codes address a two-digit key, and a code above 200 gives the same key as its last two
// digits: 232 and 32 reach the same record.
TEST_F(ZoneFile, NumericKeysAndCode113) {
  EXPECT_EQ(put_text(31, "gap 0.5"), 1);
  EXPECT_EQ(put_text(232, "settings"), 2);   // last two digits: key 32
  EXPECT_EQ(zone_image().records[1].key(), "32");
  std::int32_t r = 0;
  EXPECT_EQ(get_text(31, r), "gap 0.5");
  r = 0;
  // Code 113 stands for the numeric key used last. After the get of 31 it finds "gap 0.5"; after
  // the get of 32 the same call from record 0 finds "settings". An access with another numeric
  // code in between therefore changes what it returns.
  EXPECT_EQ(get_text(113, r), "gap 0.5");
  r = 0;
  EXPECT_EQ(get_text(32, r), "settings");
  r = 0;
  EXPECT_EQ(get_text(113, r), "settings");
  r = 0;
  (void)get_text(-5, r);
  // A negative code is refused with -31 by gets and puts alike.
  EXPECT_EQ(r, -31);
  r = 0;
  zone_put_c(r, -7, "x");
  EXPECT_EQ(r, -31);
}

// Fixed-size values are delivered whole or not at all, whereas text is cut to fit.
TEST_F(ZoneFile, SmallBuffers) {
  std::int32_t r = 0;
  zone_put_ec(r, 1.25f);
  r = 0;
  zone_put_re(r, 1, 2);
  char buf[8] = {'#', '#', '#', '#', '#', '#', '#', '#'};
  r = 0;
  // The return value is the size needed, 4, while the record number carries the error. A caller
  // can use it to learn how large a buffer to supply, and the buffer stays untouched.
  EXPECT_EQ(zone_get(r, 106, buf, 3), 4);
  EXPECT_EQ(r, -32);
  EXPECT_EQ(buf[0], '#');
  r = 0;
  EXPECT_EQ(zone_get(r, 110, buf, 7), 8);
  EXPECT_EQ(r, -32);
  r = 0;
  EXPECT_EQ(zone_get(r, 110, buf, 8), 8);
  EXPECT_EQ(r, 2);
  put_text(101, "abcdef");
  char small[4];
  r = 0;
  // One of the four bytes goes to the terminator, so three characters arrive and the count is that
  // of the delivered text, not of the stored six. Cutting is no error.
  EXPECT_EQ(zone_get(r, 101, small, 4), 3);
  EXPECT_STREQ(small, "abc");
  r = 0;
  // With size 0 there is no room even for the terminator, so this case does fail.
  EXPECT_EQ(zone_get_string(1, r, small, 0), 0);
  EXPECT_EQ(r, -32);
}

// The _f forms deliver a blank-padded field with no terminator.
TEST_F(ZoneFile, FieldForms) {
  const std::string long_text(70, 'L');
  std::int32_t r = 0;
  zone_put(r, 31, long_text.data(), 70);
  char field[60];
  r = 0;
  // The last byte of the field stays blank when the text is too long: a field of 60 takes 59 of
  // the 70 characters.
  EXPECT_EQ(zone_get_f(r, 31, field, 60), 59);
  EXPECT_EQ(std::string(field, 60), std::string(59, 'L') + " ");
  // A field keeps its trailing blanks on a put.
  r = 0;
  zone_put_pj(r, "ab  ", 4);
  r = 0;
  char pj[10];
  // The count of 4 includes the two stored trailing blanks. In the padded field they cannot be
  // told from padding, so the count is the one way to see them.
  EXPECT_EQ(zone_get_pj_f(r, pj, 10), 4);
  EXPECT_EQ(std::string(pj, 10), "ab        ");
  EXPECT_EQ(zone_image().records[1].length_byte(), 4);
  r = 0;
  std::memset(pj, '#', sizeof pj);
  (void)zone_get_pg_f(r, pj, 10);
  EXPECT_EQ(r, -23);
  // Unlike the plain gets, a failed field get blanks the whole field, so the old '#' contents are
  // gone.
  EXPECT_EQ(std::string(pj, 10), std::string(10, ' '));
}

// ---- rewriting record n -------------------------------------------------------------------------

TEST_F(ZoneFile, RewriteInPlaceKeepsTheFileWhole) {
  put_text(101, "a");
  put_text(102, "b");
  put_text(103, "c");
  EXPECT_EQ(put_text(101, "replaced", 1), 1);
  EXPECT_EQ(put_text(104, "appended"), 4);
  const KeyedFileImage img = zone_image();
  ASSERT_TRUE(img.ok);
  ASSERT_EQ(img.count, 4);
  EXPECT_EQ(img.records[0].text(), "replaced");
  EXPECT_EQ(img.records[1].text(), "b");
  EXPECT_EQ(img.records[2].text(), "c");
  EXPECT_EQ(img.records[3].text(), "appended");
  EXPECT_EQ(img.end_word, img.records[3].offset);
}

// Record n may be rewritten if it is live with the same key or deleted. A status of 'x' marks a
// claim by a put in progress and blocks the record even for its own key.
TEST_F(ZoneFile, RewriteRefusesARecordOfAnotherKeyOrAnothersClaim) {
  put_text(101, "keep");
  put_text(102, "claimed elsewhere");
  std::int32_t r = 2;
  zone_delete(r, 102);
  // Another process claimed record 2 for its put.
  std::string bytes = zone_bytes();
  const KeyedFileImage img = KeyedFileImage::of(bytes);
  // The status character lies 20 bytes after the record's offset. Changing it by hand from 'X' to
  // 'x' imitates a claim without needing a second process.
  bytes[static_cast<std::size_t>(img.records[1].offset) + 20] = 'x';
  testsupport::write_file(zone_path(), bytes);

  // Both refusals give -33: record 1 is live under another key, and record 2 is claimed although
  // its key matches.
  EXPECT_EQ(put_text(103, "no", 1), -33);
  EXPECT_EQ(put_text(102, "no", 2), -33);
  EXPECT_EQ(zone_bytes(), bytes);
  // A deleted record takes any key; too small a record is refused by its room.
  bytes[static_cast<std::size_t>(img.records[1].offset) + 20] = 'X';
  testsupport::write_file(zone_path(), bytes);
  EXPECT_EQ(put_text(103, "yes", 2), 2);
  // The key matches now, but 90 characters need the 160 step and record 2 has the 80 step. A
  // numbered put does not move elsewhere, so it fails with -32.
  EXPECT_EQ(put_text(103, std::string(90, 'z'), 2), -32);
}

// ---- byte order ---------------------------------------------------------------------------------

TEST_F(ZoneFile, ByteReversedFileStaysReversed) {
  const std::string reversed = RecordFileBuilder::sequential(ByteOrder::Big)
                                   .chars(" EC")
                                   .f32(2.5f)
                                   .end_record("001C 002C 001R ")
                                   .chars(" PJ")
                                   .chars(text_value("big", 80))
                                   .end_record(kText)
                                   .bytes();
  testsupport::write_file(zone_path(), reversed);
  float ec = 0.0f;
  std::int32_t r = 0;
  (void)zone_get_ec(r, ec);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(ec, 2.5f);
  EXPECT_EQ(zone_bytes(), reversed);   // a read rewrites nothing

  r = 1;
  zone_put_ec(r, 4.0f);
  EXPECT_EQ(r, 1);
  r = 0;
  // 258 is 0x0102, whose bytes differ in either order, so a value written without the swap would
  // show in the comparison.
  zone_put_cn(r, 258);
  EXPECT_EQ(r, 3);
  const std::string expected = RecordFileBuilder::sequential(ByteOrder::Big)
                                   .chars(" EC")
                                   .f32(4.0f)
                                   .end_record("001C 002C 001R ")
                                   .chars(" PJ")
                                   .chars(text_value("big", 80))
                                   .end_record(kText)
                                   .chars(" CN")
                                   .i32(258)
                                   .end_record(kInt)
                                   .bytes();
  EXPECT_EQ(zone_bytes(), expected);
  r = 0;
  EXPECT_EQ(get_text(101, r), "big");
}

// ---- damaged files ----------------------------------------------------------------------------------

TEST_F(ZoneFile, DamagedZoneFileIsNeverReplaced) {
  const std::string good = RecordFileBuilder::sequential()
                               .chars(" EC")
                               .f32(2.0f)
                               .end_record("001C 002C 001R ")
                               .chars(" 31")
                               .chars(text_value("gap", 80))
                               .end_record(kText)
                               .bytes();
  const struct {
    const char* what;
    std::string bytes;
    bool first_record_readable;
  } cases[] = {
      {"garbage header", std::string(200, 'Z'), false},
      {"short header", good.substr(0, 100), false},
      {"torn last record", good.substr(0, good.size() - 30), true},
      {"direct file", RecordFileBuilder::direct("001R ", 4).end_free_block().bytes(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::write_file(zone_path(), c.bytes);
    float ec = 9.0f;
    std::int32_t r = 0;
    (void)zone_get_ec(r, ec);
    if (c.first_record_readable) {
      // What can be read is read; the torn record fails the search that reaches it.
      EXPECT_EQ(r, 1);
      EXPECT_EQ(ec, 2.0f);
      char buf[100];
      r = 0;
      (void)zone_get(r, 31, buf, sizeof buf);
      // -25 tells an unreadable record from a key that is not there, which would be -23.
      EXPECT_EQ(r, -25);
    } else {
      EXPECT_LT(r, 0);
      // -23 would tell the caller that the zone is merely empty, so it must not be reported for a
      // damaged file.
      EXPECT_NE(r, -23);
      EXPECT_EQ(ec, 9.0f);
    }
    EXPECT_EQ(zone_bytes(), c.bytes);
    r = 0;
    zone_put_ec(r, 1.0f);
    // Writes are refused in the torn case too, although record 1 can be read. The same holds for
    // the delete of key 106 below, whose record is that readable one.
    EXPECT_LT(r, 0);
    r = 0;
    zone_delete(r, 106);
    EXPECT_LT(r, 0);
    EXPECT_EQ(zone_bytes(), c.bytes);
    EXPECT_FALSE(testsupport::file_exists(dir.file("zone.lck")));
  }
}

TEST_F(ZoneFile, ReadErrorDuringASearchIsNotTheEndOfTheKey) {
  // Two records counted, the second cut off: a search that reaches it fails.
  const std::string bytes = RecordFileBuilder::sequential()
                                .chars(" PJ")
                                .chars(text_value("a", 80))
                                .end_record(kText)
                                .raw_record(100, 100, std::string(10, 'q'))
                                .bytes();
  // The header counts two records, but the second claims a length of 100 and has 10 bytes. The
  // first get succeeds since it stops at record 1.
  testsupport::write_file(zone_path(), bytes);
  std::int32_t r = 0;
  char buf[100];
  (void)zone_get(r, 101, buf, sizeof buf);
  EXPECT_EQ(r, 1);
  (void)zone_get(r, 101, buf, sizeof buf);
  // A walk that took this for -23 would look complete while a counted record went unread.
  EXPECT_EQ(r, -25);
  EXPECT_EQ(zone_bytes(), bytes);
}

// ---- names and directory ---------------------------------------------------------------------------

TEST_F(ZoneFile, DirectoryRule) {
  EXPECT_EQ(zone_dir(), dir.path());
  services::os::set_env("KVLZONE", "");
  EXPECT_EQ(zone_dir(), ".");
  services::os::unset_env("KVLZONE");
  EXPECT_EQ(zone_dir(), ".");
  const std::string other = dir.file("other zone");
  ASSERT_EQ(::mkdir(other.c_str(), 0755), 0);
  EXPECT_EQ(zone_dir_set(other.c_str()), static_cast<std::int32_t>(other.size()));
  EXPECT_EQ(zone_dir_is_set(), 1);
  EXPECT_EQ(zone_dir(), other);
  // A blank in the directory cuts nothing.
  EXPECT_EQ(put_text(101, "here"), 1);
  EXPECT_TRUE(testsupport::file_exists(other + "/zone.inf"));
  // A name cut at its blank would have produced this path.
  EXPECT_FALSE(testsupport::file_exists(dir.file("other")));
  // The variable is set again before the reset, since the reset falls back to whatever KVLZONE
  // holds at that time.
  services::os::set_env("KVLZONE", dir.path());
  EXPECT_EQ(zone_dir_reset(), static_cast<std::int32_t>(dir.path().size()));
  EXPECT_EQ(zone_dir_is_set(), 0);
  EXPECT_EQ(zone_dir(), dir.path());
}

// The length of the name is reported in its own right: the directory is not created here, yet put,
// get and hold agree on -42. The hold returns 0 for failure and puts the code in its status.
TEST_F(ZoneFile, OverlongZoneNameGivesMinus42) {
  std::string deep = dir.path() + "/" + std::string(130, 'd');
  zone_dir_set(deep.c_str());
  EXPECT_EQ(put_text(101, "x"), -42);
  std::int32_t r = 0;
  (void)get_text(101, r);
  EXPECT_EQ(r, -42);
  std::int32_t status = 0;
  EXPECT_EQ(zone_hold(status), 0);
  EXPECT_EQ(status, -42);
}

// ---- lock and hold ------------------------------------------------------------------------------------

std::int32_t stop_waiting(void*, const char*, std::int32_t) { return 1; }

// A second process holds the lock, so the zone calls here have to wait for it. The file must come
// through unread and unchanged when the wait is given up.
TEST_F(ZoneFile, AccessFailsWhenTheLockCannotBeHad) {
  put_text(101, "kept");
  const std::string before = zone_bytes();
  testsupport::Signal locked;
  testsupport::Signal done;
  testsupport::ChildProcess holder([&] {
    if (lock_try(dir.file("zone.lck")) < 0) return 1;
    locked.fire();
    done.wait(20000);
    return 0;
  });
  // Waiting for the signal makes sure the child has the lock before the zone calls are tried.
  ASSERT_TRUE(locked.wait());
  // The callback returns 1, which ends the wait, so the accesses give up with -21 instead of
  // waiting for the holder.
  lock_set_wait_callback(&stop_waiting, nullptr);
  std::int32_t r = 0;
  (void)get_text(101, r);
  EXPECT_EQ(r, -21);
  EXPECT_EQ(put_text(102, "never"), -21);
  // The callback is taken out again so that later accesses in this process wait as usual.
  lock_set_wait_callback(nullptr, nullptr);
  EXPECT_EQ(zone_bytes(), before);
  // The holder's lock is left alone.
  EXPECT_TRUE(testsupport::file_exists(dir.file("zone.lck")));
  // The child must be released before it is waited for, as it keeps the lock until this signal.
  done.fire();
  EXPECT_EQ(holder.wait(), 0);
}

// During a hold the single puts and gets do not drop the lock; zone_end_hold does.
TEST_F(ZoneFile, HoldKeepsTheFileOpenAndLocked) {
  std::int32_t status = -1;
  EXPECT_EQ(zone_hold(status), 1);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(testsupport::file_exists(dir.file("zone.lck")));
  put_text(101, "a");
  put_text(102, "b");
  EXPECT_TRUE(testsupport::file_exists(dir.file("zone.lck")));
  std::int32_t r = 0;
  EXPECT_EQ(get_text(102, r), "b");
  EXPECT_EQ(zone_end_hold(status), 0);
  EXPECT_FALSE(testsupport::file_exists(dir.file("zone.lck")));
  EXPECT_EQ(zone_image().count, 2);
}

// zone_read_key and zone_find_next work on the file that is open already and do not open it
// themselves, so without a hold they fail with -12.
TEST_F(ZoneFile, KeyReadAndSearchOfTheHeldFile) {
  put_text(101, "a");
  put_text(102, "b");
  put_text(101, "c");
  std::int32_t r = 1;
  zone_delete(r, 101);
  std::int32_t status = 0;
  char st = 0;
  EXPECT_EQ(zone_read_key(1, 1, status, st), 0);   // nothing open
  EXPECT_EQ(status, -12);
  ASSERT_EQ(zone_hold(status), 1);
  // The key comes back as a number, 1 for code 101, and is given for a deleted record too. The
  // caller has to look at the status character to tell the two apart.
  EXPECT_EQ(zone_read_key(1, 1, status, st), 1);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(st, 'X');
  EXPECT_EQ(zone_read_key(2, 1, status, st), 2);
  EXPECT_EQ(st, ' ');
  (void)zone_read_key(4, 1, status, st);
  EXPECT_EQ(status, -25);
  r = 0;
  EXPECT_EQ(zone_find_next(1, r, status), 3);   // the deleted record 1 is passed over
  EXPECT_EQ(r, 3);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(zone_find_next(1, r, status), 0);
  EXPECT_EQ(status, -23);
  // At the end of the key the record number keeps its last value and the status carries -23,
  // unlike zone_find, which overwrites the record number.
  EXPECT_EQ(r, 3);
  EXPECT_EQ(zone_end_hold(status), 0);
}

// zone_open takes the lock and yields a unit that record_file_count accepts until zone_close;
// after that the unit gives -12.
TEST_F(ZoneFile, InternalOpenAndClose) {
  std::int32_t unit = 0;
  std::int32_t status = -1;
  EXPECT_EQ(zone_open(unit, status), 1);
  EXPECT_EQ(status, 0);
  ASSERT_GT(unit, 0);
  EXPECT_EQ(records::record_file_count(unit), 0);
  EXPECT_TRUE(testsupport::file_exists(dir.file("zone.lck")));
  zone_close(status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(records::record_file_count(unit), -12);
  EXPECT_FALSE(testsupport::file_exists(dir.file("zone.lck")));
  EXPECT_FALSE(testsupport::file_exists(zone_path()));   // made by the open, nothing put into it

  put_text(101, "a");
  EXPECT_EQ(zone_open(unit, status), 1);
  EXPECT_EQ(records::record_file_count(unit), 1);
  zone_close(status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(zone_image().count, 1);

  // A zone directory that does not exist: the lock cannot be had.
  zone_dir_set(dir.file("missing").c_str());
  EXPECT_EQ(zone_open(unit, status), 0);
  EXPECT_LT(status, 0);
  zone_dir_reset();
}

// A hold may create the file in order to open it, but an empty one must not outlast the hold.
TEST_F(ZoneFile, HoldOfAnUnusedZoneLeavesNoFile) {
  std::int32_t status = 0;
  zone_hold_f(status);
  EXPECT_EQ(status, 0);
  std::int32_t r = 0;
  (void)get_text(101, r);
  EXPECT_EQ(r, -23);
  zone_end_hold_f(status);
  EXPECT_FALSE(testsupport::file_exists(zone_path()));
}

// Record -1 deletes the whole file. The hold has nothing left to keep open, so its lock goes as
// well, and the next put runs as an ordinary access that starts again at record 1.
TEST_F(ZoneFile, DeletingTheFileEndsAHold) {
  put_text(101, "a");
  std::int32_t status = 0;
  (void)zone_hold(status);
  std::int32_t r = 0;
  zone_delete(r, -1);
  EXPECT_EQ(r, 0);
  EXPECT_FALSE(testsupport::file_exists(zone_path()));
  EXPECT_FALSE(testsupport::file_exists(dir.file("zone.lck")));
  EXPECT_EQ(put_text(101, "b"), 1);
  EXPECT_FALSE(testsupport::file_exists(dir.file("zone.lck")));
}

// The held header image counts one record and the other process's file has two. Writing the image
// back would hide "theirs 2", so the access must notice the lost lock first.
TEST_F(ZoneFile, LostHoldRewritesNoHeaderOverAnotherProcess) {
  std::int32_t status = 0;
  ASSERT_EQ(zone_hold(status), 1);
  put_text(101, "mine");   // counted only in the held header image
  // Meanwhile the lock was broken and another process wrote its own file.
  const std::string theirs = RecordFileBuilder::sequential()
                                 .chars(" PJ")
                                 .chars(text_value("theirs 1", 80))
                                 .end_record(kText)
                                 .chars(" PJ")
                                 .chars(text_value("theirs 2", 80))
                                 .end_record(kText)
                                 .bytes();
  ASSERT_EQ(::unlink(dir.file("zone.lck").c_str()), 0);
  testsupport::write_file(zone_path(), theirs);
  // The child takes the lock and exits without giving it back, which leaves a lock file that does
  // not belong to this process.
  testsupport::ChildProcess other([&] { return lock_try(dir.file("zone.lck")) >= 0 ? 0 : 1; });
  ASSERT_EQ(other.wait(), 0);   // its holder is gone: the lock is stale

  std::int32_t r = 0;
  (void)get_text(101, r);
  EXPECT_EQ(r, -26);   // the hold lost what it had written
  EXPECT_EQ(zone_bytes(), theirs);
  r = 0;
  // The failed access ended the hold, so this one opens the file anew, gets past the stale lock
  // and reads what is really there.
  EXPECT_EQ(get_text(101, r), "theirs 1");
  // The loss was reported once already; ending a hold that is over returns 0 and writes nothing.
  EXPECT_EQ(zone_end_hold(status), 0);
  EXPECT_EQ(zone_bytes(), theirs);
  EXPECT_FALSE(testsupport::file_exists(dir.file("zone.lck")));
}

TEST_F(ZoneFile, HoldEndedAfterItsLockWasLostLeavesTheFile) {
  std::int32_t status = 0;
  ASSERT_EQ(zone_hold(status), 1);
  put_text(101, "mine");
  const std::string theirs = RecordFileBuilder::sequential()
                                 .chars(" CN")
                                 .i32(5)
                                 .end_record(kInt)
                                 .bytes();
  ASSERT_EQ(::unlink(dir.file("zone.lck").c_str()), 0);
  testsupport::write_file(zone_path(), theirs);
  testsupport::ChildProcess other([&] { return lock_try(dir.file("zone.lck")) >= 0 ? 0 : 1; });
  ASSERT_EQ(other.wait(), 0);
  // No access came between the loss and the end of the hold, so the end itself has to discover it.
  // It reports -26 and leaves both the data and the foreign lock.
  EXPECT_EQ(zone_end_hold(status), -26);
  EXPECT_EQ(zone_bytes(), theirs);
  EXPECT_TRUE(testsupport::file_exists(dir.file("zone.lck")));   // not ours to remove
}

// EXPECT_EXIT runs the block in a child process, which exits without zone_end_hold. The record is
// counted and the lock removed because exit_process ends the hold on the way out.
TEST_F(ZoneFile, ExitHandlerEndsAHold) {
  EXPECT_EXIT(
      {
        std::int32_t status = 0;
        (void)zone_hold(status);
        std::int32_t r = 0;
        zone_put_cn(r, 12);
        services::exit_process(0);
      },
      ::testing::ExitedWithCode(0), "");
  const KeyedFileImage img = zone_image();
  ASSERT_TRUE(img.ok);
  EXPECT_EQ(img.count, 1);
  EXPECT_FALSE(testsupport::file_exists(dir.file("zone.lck")));
}

// ---- between processes -----------------------------------------------------------------------------

TEST_F(ZoneFile, FourProcessesAppendDistinctNumericKeyTexts) {
  const std::vector<int> rc = testsupport::run_together(4, [](int child) {
    int failures = 0;
    for (int j = 0; j < 100; ++j) {
      const std::string text = "child " + std::to_string(child) + " text " + std::to_string(j);
      std::int32_t r = 0;
      zone_put_c(r, j, text.c_str());
      // The failures become the child's exit code, as assertions inside the child would not reach
      // this process.
      if (r <= 0) ++failures;
    }
    return failures;
  });
  EXPECT_EQ(rc, std::vector<int>(4, 0));
  const KeyedFileImage img = zone_image();
  ASSERT_TRUE(img.ok);
  EXPECT_EQ(img.count, 400);
  EXPECT_EQ(img.end_word, img.records.back().offset);
  std::set<std::string> seen;
  for (const auto& rec : img.records) {
    EXPECT_EQ(rec.status(), ' ');
    const std::string t = rec.text();
    // The key turned back into a number must equal the j in the text, which shows that key and
    // value come from the same put.
    EXPECT_TRUE(t.ends_with(" text " + std::to_string(std::stoi(rec.key())))) << t;
    seen.insert(t);
  }
  EXPECT_EQ(seen.size(), 400u);
  // Every value is readable through the accessors, in file order per key.
  for (int j : {0, 41, 99}) {
    SCOPED_TRACE(j);
    std::int32_t r = 0;
    int walked = 0;
    for (;;) {
      const std::string t = get_text(j, r);
      // get_text returns an empty string on failure and for an empty text alike, so the loop goes
      // by the sign of r.
      if (r < 0) break;
      ++walked;
      EXPECT_TRUE(t.ends_with(" text " + std::to_string(j))) << t;
    }
    EXPECT_EQ(r, -23);
    // Each child wrote one text per code, so four records share a key.
    EXPECT_EQ(walked, 4);
  }
}

// Fifty deleted records meet 4 * 20 = 80 puts that ask for reuse. Fifty of them take the old
// records and 30 append, so two puts choosing the same record would leave fewer than 80 live
// texts.
TEST_F(ZoneFile, RacingReusesTakeNoRecordTwice) {
  for (int i = 0; i < 50; ++i) put_text(101, "old " + std::to_string(i));
  std::int32_t r = 0;
  zone_delete(r, 101);
  ASSERT_EQ(r, 0);
  const std::vector<int> rc = testsupport::run_together(4, [](int child) {
    int failures = 0;
    for (int j = 0; j < 20; ++j) {
      const std::string text = "new " + std::to_string(child) + "/" + std::to_string(j);
      std::int32_t rec = -1;
      zone_put_c(rec, 102, text.c_str());
      if (rec <= 0) ++failures;
    }
    return failures;
  });
  EXPECT_EQ(rc, std::vector<int>(4, 0));
  const KeyedFileImage img = zone_image();
  ASSERT_TRUE(img.ok);
  EXPECT_EQ(img.count, 50 + 30);
  std::set<std::string> texts;
  int live = 0;
  for (const auto& rec : img.records) {
    // An 'x' left behind would be a claim whose put never finished, and it would block that record
    // for later puts.
    EXPECT_NE(rec.status(), 'x');
    if (rec.status() != ' ') continue;
    ++live;
    EXPECT_EQ(rec.key(), "PG");
    texts.insert(rec.text());
  }
  EXPECT_EQ(live, 80);
  EXPECT_EQ(texts.size(), 80u);
}

// Puts in a hold are counted in the held header until the file is closed. A killed holder gets no
// chance to write it, so its five records do not become part of the file.
TEST_F(ZoneFile, KilledHolderLeavesAnIntactFile) {
  put_text(101, "before");
  const std::string before = zone_bytes();
  testsupport::Signal inside;
  testsupport::ChildProcess holder([&] {
    std::int32_t status = 0;
    if (zone_hold(status) != 1) return 1;
    for (int i = 0; i < 5; ++i) {
      std::int32_t r = 0;
      zone_put_c(r, 102, "unfinished");
    }
    inside.fire();
    ::pause();
    return 0;
  });
  // The kill has to come after the five puts, otherwise there would be no unfinished work to lose.
  ASSERT_TRUE(inside.wait());
  holder.kill();
  // The next process waits out the dead holder's lock and finds the file as
  // it was at the last close.
  std::int32_t r = 0;
  EXPECT_EQ(get_text(101, r), "before");
  EXPECT_EQ(r, 1);
  r = 0;
  (void)get_text(102, r);
  EXPECT_EQ(r, -23);
  // The new record is number 2, not 7: it follows the one record that was counted at the last
  // close.
  EXPECT_EQ(put_text(103, "after"), 2);
  const KeyedFileImage img = zone_image();
  ASSERT_TRUE(img.ok);
  EXPECT_EQ(img.count, 2);
  EXPECT_EQ(img.records[1].text(), "after");
  EXPECT_EQ(img.end_word, img.records[1].offset);
  // The comparison starts at byte 160 because the front of the file changes with the new count.
  // From there to the old end, record 1 must be the same byte for byte.
  EXPECT_EQ(zone_bytes().substr(160, before.size() - 160), before.substr(160));
}

}  // namespace
