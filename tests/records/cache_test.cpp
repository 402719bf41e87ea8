// The zone and journal caches: loading, the entry protocol, write-back
// through the held file, rebuilding after a whole-file delete, switching
// tools, and the listings.
#include "records/journalcache.h"
#include "records/zonecache.h"

#include "tests/records/keyed_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace records;
using testsupport::KeyedFileImage;
using testsupport::RecordFileBuilder;
using testsupport::text_value;

namespace {

// gtest keeps a single stdout capture at a time, so this must not be called while another capture
// is open. The captured text is dropped; the count returned by zone_dump() is the result.
std::int32_t zone_dump_count() {
  ::testing::internal::CaptureStdout();
  const std::int32_t n = zone_dump();
  (void)::testing::internal::GetCapturedStdout();
  return n;
}

class ZoneCache : public testsupport::KeyedTest {
 protected:
  // Returns the dump as one string, so a test compares title, numbering and blanks in a single
  // step. The count is discarded here, which is why ListingOfEveryKindOfEntry dumps a second time
  // to check it.
  std::string listing() {
    ::testing::internal::CaptureStdout();
    (void)zone_dump();
    return ::testing::internal::GetCapturedStdout();
  }
};

// Starts with no zone file on disk. The put must stay in memory until zone_cache_leave(), which
// writes the record, drops the cache and removes the lock.
TEST_F(ZoneCache, EnteringAnEmptyZoneThenLeavingWritesOneRecord) {
  // Starting from -1 makes the 0 expected below proof that the call wrote the status.
  std::int32_t status = -1;
  zone_cache_enter(status);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(zonecache::mode());
  // The record argument goes both ways: 0 asks the put for a new entry, and the entry number or a
  // negative code comes back. That is why r is reset before nearly every call in these tests.
  std::int32_t r = 0;
  zone_put_c(r, 101, "project");
  EXPECT_EQ(r, 1);
  // Both outcomes are accepted: no file yet, or a file that holds no records. The && keeps the
  // image from being built when there is no file to read.
  EXPECT_FALSE(testsupport::file_exists(zone_path()) && KeyedFileImage::of(zone_bytes()).count > 0);
  zone_cache_leave(status);
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(zonecache::mode());
  EXPECT_FALSE(zonecache::valid());
  const KeyedFileImage img = zone_image();
  ASSERT_TRUE(img.ok);
  ASSERT_EQ(img.count, 1);
  EXPECT_EQ(img.records[0].key(), "PJ");
  EXPECT_EQ(img.records[0].text(), "project");
  EXPECT_FALSE(testsupport::file_exists(dir.file("zone.lck")));
}

TEST_F(ZoneCache, TextsComeBackAsTheFileGetDeliversThem) {
  // The file is built by hand, so the cache has to load real record bytes and not something an
  // earlier put left behind. The blank ahead of each key is the status character, and texts are
  // padded to 80.
  testsupport::write_file(zone_path(), RecordFileBuilder::sequential()
                                           .chars(" PJ")
                                           .chars(text_value("", 80))
                                           .end_record("001C 002C 001S ")
                                           .chars(" 31")
                                           .chars(text_value("0123456789", 80))
                                           .end_record("001C 002C 001S ")
                                           .chars(" EC")
                                           .f32(0.5f)
                                           .end_record("001C 002C 001R ")
                                           .bytes());
  std::int32_t status = 0;
  zone_cache_enter(status);
  ASSERT_EQ(status, 0);
  char buf[12];
  // The '#' fill shows how far the get writes: a terminator or a stray byte would replace one of
  // the marks.
  std::memset(buf, '#', sizeof buf);
  std::int32_t r = 0;
  EXPECT_EQ(zone_get(r, 101, buf, 12), 0);
  EXPECT_EQ(r, 1);
  EXPECT_STREQ(buf, "");
  std::memset(buf, '#', sizeof buf);
  r = 0;
  // A 10-character text fits a size of 10 exactly: the get returns 10 and leaves buf[10] as '#'.
  // With a size of 9, further down, it returns 0, sets r to -42 and prints a message, so stdout is
  // captured around that call.
  EXPECT_EQ(zone_get(r, 31, buf, 10), 10);
  EXPECT_EQ(std::string(buf, 11), "0123456789#");   // no NUL at size
  r = 0;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(zone_get(r, 31, buf, 9), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "(MemZone : KF_TOOLONG) nbcar = 10, chaine_len = 9\n");
  EXPECT_EQ(r, -42);
  float ec = 0.0f;
  r = 0;
  // A number comes back with its size in bytes, 4 for one float, while r gives its place in the
  // file, 3.
  EXPECT_EQ(zone_get_ec(r, ec), 4);
  EXPECT_EQ(r, 3);
  EXPECT_EQ(ec, 0.5f);
  zone_cache_leave(status);
  EXPECT_EQ(status, 0);
}

// Builds four texts and one number in the file, then frees entries 1, 3 and 5. A negative record n
// on a put asks for the free entry at place -n among those with room, and the put appends when
// there is no such entry.
TEST_F(ZoneCache, PutWithMinus2TakesTheSecondFreeEntryWithRoom) {
  std::int32_t r = 0;
  for (const char* t : {"a", "b", "c", "d"}) {
    r = 0;
    zone_put_c(r, 102, t);
  }
  r = 0;
  zone_put_cn(r, 3);
  for (std::int32_t n : {1, 3, 5}) {
    // The code has to match the key of the entry being deleted: entry 5 holds the number stored
    // under 105, the others are texts under 102. A mismatch would be refused, as EntryProtocol
    // shows with -33.
    r = n;
    zone_delete(r, n == 5 ? 105 : 102);
  }
  std::int32_t status = 0;
  zone_cache_enter(status);
  ASSERT_EQ(status, 0);
  // Free entries with room for the text are 1 and 3, so -2 lands on 3.
  r = -2;
  zone_put_c(r, 103, "second");
  EXPECT_EQ(r, 3);
  // Only 1 and 5 are still free by now, so a third free entry cannot be found and the count grows
  // from 5 to 6.
  r = -3;
  zone_put_c(r, 103, "none");   // entry 5 has room 4 only: appended
  EXPECT_EQ(r, 6);
  zone_cache_leave(status);
  EXPECT_EQ(status, 0);
  const KeyedFileImage img = zone_image();
  ASSERT_EQ(img.count, 6);
  // Reuse changes the key as well as the value: record 3 was written as a 102 text and now reads
  // CM.
  EXPECT_EQ(img.records[2].key(), "CM");
  EXPECT_EQ(img.records[2].text(), "second");
  EXPECT_EQ(img.records[5].text(), "none");
}

// With both entries freed in the cache, leaving must remove the file itself and not write one that
// holds only deleted records.
TEST_F(ZoneCache, DeletingEveryEntryAndLeavingDeletesTheFile) {
  std::int32_t r = 0;
  zone_put_c(r, 101, "a");
  r = 0;
  zone_put_cn(r, 1);
  std::int32_t status = 0;
  zone_cache_enter(status);
  r = 0;
  zone_delete(r, 101);
  r = 0;
  zone_delete(r, 105);
  zone_cache_leave(status);
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(testsupport::file_exists(zone_path()));
  EXPECT_FALSE(testsupport::file_exists(dir.file("zone.lck")));
}

// A flush writes to disk but ends neither the mode nor the hold, so puts may go on afterwards.
// There is no zone_cache_leave() here: zone_end() has to close the held file.
TEST_F(ZoneCache, FlushWritesThroughTheHeldFile) {
  std::int32_t status = 0;
  zone_cache_enter(status);
  std::int32_t r = 0;
  zone_put_c(r, 101, "one");
  r = 0;
  zone_put_c(r, 102, "two");
  zone_cache_flush(status);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(zonecache::mode());
  EXPECT_TRUE(testsupport::file_exists(dir.file("zone.lck")));   // still held
  r = 0;
  zone_put_c(r, 103, "three");
  EXPECT_EQ(r, 3);
  zone_cache_flush(status);   // a second flush appends only what is new
  EXPECT_EQ(status, 0);
  zone_end();   // as at exit
  const KeyedFileImage img = zone_image();
  ASSERT_TRUE(img.ok);
  // Three records, not five: the second flush must not write "one" and "two" again.
  ASSERT_EQ(img.count, 3);
  EXPECT_EQ(img.records[0].text(), "one");
  EXPECT_EQ(img.records[2].text(), "three");
  // The end word in the header has to point at the last record, which shows that the header was
  // brought up to date after the second append.
  EXPECT_EQ(img.end_word, img.records[2].offset);
  EXPECT_FALSE(testsupport::file_exists(dir.file("zone.lck")));
}

TEST_F(ZoneCache, WholeFileDeleteThenPutsRebuildTheFile) {
  std::int32_t r = 0;
  zone_put_c(r, 101, "gone");
  r = 0;
  zone_put_cn(r, 4);
  std::int32_t status = 0;
  zone_cache_enter(status);
  r = 0;
  // Code -1 deletes the whole file and not one entry. Numbering starts again, so the next two puts
  // get 1 and 2 although two entries were loaded before.
  zone_delete(r, -1);
  r = 0;
  zone_put_c(r, 104, "surface");
  EXPECT_EQ(r, 1);
  r = 0;
  zone_put_ec(r, 2.0f);
  EXPECT_EQ(r, 2);
  zone_cache_leave(status);
  EXPECT_EQ(status, 0);
  const KeyedFileImage img = zone_image();
  ASSERT_TRUE(img.ok);
  // Neither of the two old records may survive, not even marked as deleted, or the count would be
  // above 2.
  ASSERT_EQ(img.count, 2);
  EXPECT_EQ(img.records[0].key(), "SU");
  EXPECT_EQ(img.records[0].text(), "surface");
  EXPECT_EQ(img.records[1].key(), "EC");
}

// A put with a positive record overwrites that entry even when the code differs, so the write-back
// has to replace the key on disk too. The gets after leaving run with the mode off and check what
// was written.
TEST_F(ZoneCache, EntryOverwrittenWithAnotherKeyReachesTheFile) {
  std::int32_t r = 0;
  zone_put_c(r, 101, "was PJ");
  std::int32_t status = 0;
  zone_cache_enter(status);
  r = 1;
  zone_put_c(r, 102, "now PG");
  EXPECT_EQ(r, 1);
  zone_cache_leave(status);
  EXPECT_EQ(status, 0);
  char buf[20];
  r = 0;
  (void)zone_get(r, 102, buf, sizeof buf);
  EXPECT_GT(r, 0);
  EXPECT_STREQ(buf, "now PG");
  r = 0;
  (void)zone_get(r, 101, buf, sizeof buf);
  // -23 is the answer for a key that is not found: the old PJ must be gone and not merely hidden
  // behind the new entry.
  EXPECT_EQ(r, -23);
}

// Walks through the codes of the cached calls on a zone that holds at most one entry. The steps
// depend on each other: the entry made by "short" is the one later overwritten, measured, deleted
// and offered for reuse.
TEST_F(ZoneCache, EntryProtocol) {
  std::int32_t status = 0;
  zone_cache_enter(status);
  std::int32_t r = 0;
  // A refused code must not leave a half-made entry behind, hence the dump count of 0 right after
  // it.
  zone_cache_put(r, 100, "x", 1);
  EXPECT_EQ(r, -33);
  EXPECT_EQ(zone_dump_count(), 0);
  r = 0;
  zone_put_c(r, 101, std::string(240, 'a').c_str());
  // Two limits are kept apart: 240 characters are too long for a new text and give -42, while 100
  // characters sent to existing entry 1 exceed its room of 81 and give -32.
  EXPECT_EQ(r, -42);
  r = 0;
  zone_put_c(r, 101, "short");
  r = 1;
  zone_put_c(r, 101, std::string(100, 'b').c_str());   // room 81
  EXPECT_EQ(r, -32);
  // Only entry 1 exists, so 2 is out of range and gives -25. Next, entry 1 exists but holds 101,
  // so a delete with code 102 gives -33. Neither may touch the entry, since the find below still
  // returns 1.
  r = 2;
  zone_delete(r, 101);
  EXPECT_EQ(r, -25);
  r = 1;
  zone_delete(r, 102);
  EXPECT_EQ(r, -33);
  r = 0;
  zone_find(r, 101);
  EXPECT_EQ(r, 1);
  std::int32_t size = 0;
  r = 0;
  zone_value_size(r, size);
  // Size means the room of the entry and not the length of its text: "short" has 5 characters but
  // occupies 80 plus 1 bytes.
  EXPECT_EQ(size, 81);
  r = 1;
  zone_delete(r, 101);
  EXPECT_EQ(r, 1);
  // Deleting a freed entry is not an error: r comes back as 0 and not as a negative code.
  r = 1;
  zone_delete(r, 101);   // already free
  EXPECT_EQ(r, 0);
  // The room goes in as the least number of bytes wanted and comes back as what the entry found
  // really has: 50 in, 81 out.
  std::int32_t room = 50;
  r = 0;
  zone_free_slot(101, room, r, 1);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(room, 81);
  zone_cache_free(status);
  EXPECT_EQ(status, 0);
  zone_cache_leave(status);
  zone_cache_free(status);
  // The cache was already freed above, so a further free finds nothing loaded and gives -13.
  EXPECT_EQ(status, -13);
}

TEST_F(ZoneCache, Listing) {
  // Record 2 carries status X and the last one has an unknown key with a blank status. The listing
  // shows both as "--" with the room of the value: 4 bytes for the integer, 81 for the text.
  testsupport::write_file(zone_path(), RecordFileBuilder::sequential()
                                           .chars(" PJ")
                                           .chars(text_value("part", 80))
                                           .end_record("001C 002C 001S ")
                                           .chars("XCN")
                                           .i32(1)
                                           .end_record("001C 002C 001I ")
                                           .chars(" EC")
                                           .f32(1.5f)
                                           .end_record("001C 002C 001R ")
                                           .chars(" RE")
                                           .i32(3)
                                           .i32(-4)
                                           .end_record("001C 002C 002I ")
                                           .chars(" DS")
                                           .i32(9)
                                           .end_record("001C 002C 001I ")
                                           .chars(" 07")
                                           .chars(text_value("seven", 80))
                                           .end_record("001C 002C 001S ")
                                           .chars(" ??")
                                           .chars(text_value("", 80))
                                           .end_record("001C 002C 001S ")
                                           .bytes());
  std::int32_t status = 0;
  zone_cache_enter(status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(listing(),
            "\nzone.inf : 7 records\n\n"
            "[  1] 'PJ' : part\n"
            "[  2]  --  : (4 bytes)\n"
            "[  3] 'EC' : 1.5000\n"
            "[  4] 'RE' : 3 -4\n"
            "[  5] 'DS' : 9\n"
            "[  6] '07' : seven\n"
            "[  7]  --  : (81 bytes)\n");
  zone_cache_leave(status);
}

TEST_F(ZoneCache, ListingOfEveryKindOfEntry) {
  // A deleted record with no value bytes at all: the listing prints a bare "-" where it would
  // otherwise give a byte count.
  testsupport::write_file(zone_path(), RecordFileBuilder::sequential()
                                           .chars("X??")
                                           .end_record("001C 002C 001S ")
                                           .bytes());
  std::int32_t status = 0;
  zone_cache_enter(status);
  ASSERT_EQ(status, 0);
  const std::int32_t ints[2] = {-7, 12};
  const float ec = -0.125f;
  // Lengths are in bytes and choose how much of the shared array is stored: 4 takes just -7, 8
  // takes the pair, and ints + 1 with 4 takes 12.
  const struct {
    std::int32_t code;
    const void* value;
    std::int32_t length;
  } puts[] = {{102, "pg text", 7}, {103, "cm", 2},   {104, "su", 2}, {108, "ge", 2}, {105, ints, 4},
              {107, ints + 1, 4},  {111, ints, 4},   {112, ints, 4}, {109, ints, 8}, {110, ints, 8},
              {106, &ec, 4},       {5, "five", 4},   {113, "", 0}};
  for (const auto& p : puts) {
    std::int32_t r = 0;
    zone_put(r, p.code, p.value, p.length);
    ASSERT_GT(r, 0) << p.code;
  }
  // The 13 puts go behind the deleted record and so become entries 2 to 14. The value put last,
  // with code 113, is listed under '05', the same key as the entry before it.
  EXPECT_EQ(listing(),
            "\nzone.inf : 14 records\n\n"
            "[  1]  --  : -\n"
            "[  2] 'PG' : pg text\n"
            "[  3] 'CM' : cm\n"
            "[  4] 'SU' : su\n"
            "[  5] 'GE' : ge\n"
            "[  6] 'CN' : -7\n"
            "[  7] 'TB' : 12\n"
            "[  8] 'DS' : -7\n"
            "[  9] 'CH' : -7\n"
            "[ 10] 'CB' : -7 12\n"
            "[ 11] 'RE' : -7 12\n"
            "[ 12] 'EC' : -0.1250\n"
            "[ 13] '05' : five\n"
            "[ 14] '05' : \n");
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(zone_dump(), 14);
  (void)::testing::internal::GetCapturedStdout();
  zone_cache_leave(status);
}

// ---- journal cache ----------------------------------------------------------------------------------

class JournalCache : public testsupport::KeyedTest {
 protected:
  KeyedFileImage image(const std::string& name) const { return KeyedFileImage::of(testsupport::read_file(dir.file(name))); }
};

// The caller's value is four floats followed by the type, but the record on disk stores the type
// first. The cache has to swap on writing and still hand back the caller's order.
TEST_F(JournalCache, EntryPointKeepsItsOrders) {
  std::int32_t status = 0;
  journal_cache_enter(5, status);
  ASSERT_EQ(status, 0);
  const float xyz[4] = {1.0f, 2.0f, 3.0f, 4.0f};
  unsigned char value[20];
  std::memcpy(value, xyz, 16);
  const std::int32_t type = 2;
  std::memcpy(value + 16, &type, 4);
  std::int32_t r = 0;
  journal_put(5, r, 101, value, 20);
  EXPECT_EQ(r, 1);
  unsigned char out[24];
  r = 0;
  EXPECT_EQ(journal_get(5, r, 101, out, 24), 20);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(std::memcmp(out, value, 20), 0);
  journal_cache_leave(status);
  EXPECT_EQ(status, 0);
  const KeyedFileImage img = image("outil5.inf");
  ASSERT_EQ(img.count, 1);
  EXPECT_EQ(img.records[0].key(), "PP");
  // The type starts at byte 19 of the body and the four floats follow it, so the 20 value bytes
  // end the record.
  EXPECT_EQ(img.records[0].body.substr(19, 4), testsupport::le32(2));
  EXPECT_FALSE(testsupport::file_exists(dir.file("outil5.lck")));
}

// Loading without entering the mode only keeps a copy for reading: no lock stays behind, and
// asking for another tool swaps the copy without writing the first journal back.
TEST_F(JournalCache, ModeOffLoadClosesTheJournalAndSwitchesTools) {
  std::int32_t r = 0;
  journal_put_ip_c(5, r, "five");
  r = 0;
  journal_put_ip_c(8, r, "eight");
  // Kept so that the bytes can be compared after the switch to tool 8.
  const std::string five = testsupport::read_file(dir.file("outil5.inf"));
  std::int32_t status = 0;
  journal_cache_load(5, status);
  ASSERT_EQ(status, 0);
  EXPECT_FALSE(testsupport::file_exists(dir.file("outil5.lck")));
  EXPECT_TRUE(journalcache::cached());
  EXPECT_FALSE(journalcache::mode_on());
  char buf[20];
  r = 0;
  EXPECT_EQ(journal_get_ip(8, r, buf, sizeof buf), 5);
  EXPECT_EQ(r, 1);
  EXPECT_STREQ(buf, "eight");
  EXPECT_FALSE(testsupport::file_exists(dir.file("outil8.lck")));
  EXPECT_EQ(testsupport::read_file(dir.file("outil5.inf")), five);
  journal_cache_free(status);
  EXPECT_EQ(status, 0);
  journal_cache_free(status);
  EXPECT_EQ(status, -13);
}

// With the mode on, the cache holds one tool's journal and its lock. Touching tool 6 must
// therefore write and release tool 5 first, or its entry would be lost.
TEST_F(JournalCache, SwitchingWithTheModeOnWritesBack) {
  std::int32_t status = 0;
  journal_cache_enter(5, status);
  std::int32_t r = 0;
  journal_put_co(5, r, 1, 2);
  r = 0;
  journal_put_co(6, r, 3, 4);   // leaves tool 5, enters tool 6
  EXPECT_EQ(r, 1);
  EXPECT_EQ(image("outil5.inf").count, 1);
  EXPECT_FALSE(testsupport::file_exists(dir.file("outil5.lck")));
  EXPECT_TRUE(testsupport::file_exists(dir.file("outil6.lck")));
  // No tool number is passed: leaving acts on the journal now cached, which is tool 6.
  journal_cache_leave(status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(image("outil6.inf").count, 1);
}

TEST_F(JournalCache, DeletingTheWholeJournalThenLeavingDeletesIt) {
  std::int32_t r = 0;
  journal_put_pp(3, r, 1, 2, 3, 4, 1);
  std::int32_t status = 0;
  journal_cache_enter(3, status);
  r = 0;
  // Code -1 empties the cached journal. The file and its lock are checked only after leaving, the
  // point at which both must be gone.
  journal_delete(3, r, -1);
  journal_cache_leave(status);
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(testsupport::file_exists(dir.file("outil3.inf")));
  EXPECT_FALSE(testsupport::file_exists(dir.file("outil3.lck")));
}

TEST_F(JournalCache, Listing) {
  std::int32_t r = 0;
  // The title shows how the number is split: 30012 is 3 * 10000 + 12, hence outil12.3.inf.
  journal_put_pp(30012, r, 1.0f, 2.5f, 10.0f, -1.0f, 1);
  r = 0;
  journal_put_er_c(30012, r, "error");
  r = 0;
  journal_put_cr(30012, r, 7, 8);
  r = 0;
  journal_put_c(30012, r, 41, "  5.000");
  // Here r names the entry and 103 must be its code. Entry 2 stays in the listing as "--" with its
  // 81 bytes, so the later entries keep their numbers.
  r = 2;
  journal_delete(30012, r, 103);
  std::int32_t status = 0;
  journal_cache_load(30012, status);
  ASSERT_EQ(status, 0);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(journal_dump(), 4);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "\noutil12.3.inf : 4 records\n\n"
            "[  1] 'PP' : type 1, X = 1.0000, Y = 2.5000, Zmax = 10.0000, Zmin = -1.0000\n"
            "[  2]  --  : (81 bytes)\n"
            "[  3] 'CR' : 7 8\n"
            "[  4] '41' :   5.000\n");
  journal_cache_free(status);
}

// Covers text and pair entries, with code 0 as the edge case: it becomes key '00', and its empty
// text prints nothing after the colon.
TEST_F(JournalCache, ListingOfTextAndPairEntries) {
  std::int32_t r = 0;
  journal_put_ip_c(8, r, "entry text");
  r = 0;
  journal_put_co(8, r, -1, 2);
  r = 0;
  journal_put_cs(8, r, 3, -4);
  r = 0;
  journal_put_c(8, r, 0, "");
  r = 0;
  journal_put_pp(8, r, -0.5f, 0.0f, 1.25f, -3.0f, 2);
  std::int32_t status = 0;
  journal_cache_load(8, status);
  ASSERT_EQ(status, 0);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(journal_dump(), 5);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "\noutil8.inf : 5 records\n\n"
            "[  1] 'IP' : entry text\n"
            "[  2] 'CO' : -1 2\n"
            "[  3] 'CS' : 3 -4\n"
            "[  4] '00' : \n"
            "[  5] 'PP' : type 2, X = -0.5000, Y = 0.0000, Zmax = 1.2500, Zmin = -3.0000\n");
  journal_cache_free(status);
}

}  // namespace
