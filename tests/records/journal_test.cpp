// Tool journals: names, the entry-point record and its value order, buffers,
// numeric keys into fields, the refused code, deleting and marking, hold that
// follows the tool, the lock table, and appends between processes.
#include "records/journal.h"

#include "records/recfile.h"
#include "records/zone.h"
#include "services/exits.h"
#include "services/printers.h"
#include "tests/records/keyed_fixture.h"
#include "tests/support/multiprocess.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include <unistd.h>

using namespace records;
using testsupport::KeyedFileImage;
using testsupport::RecordFileBuilder;

namespace {

class Journal : public testsupport::KeyedTest {
 protected:
  // Reads the file from the test directory afresh on every call, so it shows what is on disk and
  // not what an open journal still holds in memory.
  KeyedFileImage image(const std::string& name) const { return KeyedFileImage::of(testsupport::read_file(dir.file(name))); }
};

// Tool 0 is special in its file name: the journal is outil.inf without a number, while the lock
// name looked for is outil0.lck.
TEST_F(Journal, FirstEntryPointCreatesTheToolsJournal) {
  std::int32_t r = 0;
  journal_put_pp(0, r, 1.5f, -2.0f, 10.0f, 3.25f, 1);
  EXPECT_EQ(r, 1);
  ASSERT_TRUE(testsupport::file_exists(dir.file("outil.inf")));
  EXPECT_FALSE(testsupport::file_exists(dir.file("outil0.lck")));
  // Arguments come as x, y, zmax, zmin, type, but the record puts the type ahead of the four
  // reals. Comparing the whole file also fixes the header and the format words.
  const std::string expected = RecordFileBuilder::sequential()
                                   .chars(" PP")
                                   .i32(1)
                                   .f32(1.5f)
                                   .f32(-2.0f)
                                   .f32(10.0f)
                                   .f32(3.25f)
                                   .end_record("003C 001I 004R ")
                                   .bytes();
  EXPECT_EQ(testsupport::read_file(dir.file("outil.inf")), expected);
  // Key characters take 3 bytes, the integer 4 and the reals 16, which leaves 16 bytes for the
  // format part: 16 + 3 + 4 + 16 = 39.
  EXPECT_EQ(image("outil.inf").records[0].body_length, 39);

  float x = 0, y = 0, zmax = 0, zmin = 0;
  std::int32_t type = 0;
  r = 0;
  EXPECT_EQ(journal_get_pp(0, r, x, y, zmax, zmin, type), 20);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(x, 1.5f);
  EXPECT_EQ(y, -2.0f);
  EXPECT_EQ(zmax, 10.0f);
  EXPECT_EQ(zmin, 3.25f);
  EXPECT_EQ(type, 1);
}

// The generic calls take an entry point as 16 bytes of floats followed by the type, and the buffer
// passed to the get has to be larger than the value by at least one byte.
TEST_F(Journal, GenericEntryPointOrderAndBufferSizes) {
  const float xyz[4] = {1.0f, 2.0f, 3.0f, 4.0f};
  unsigned char value[20];
  std::memcpy(value, xyz, 16);
  const std::int32_t type = 7;
  std::memcpy(value + 16, &type, 4);
  std::int32_t r = 0;
  journal_put(12, r, 101, value, 20);
  EXPECT_EQ(r, 1);
  // Type first in the record.
  EXPECT_EQ(image("outil12.inf").records[0].body.substr(19, 4), testsupport::le32(7));

  unsigned char out[21];
  r = 0;
  // A 20-byte buffer for a 20-byte value is refused with -32, yet the return value still tells the
  // size needed. 21 is the smallest size that works.
  EXPECT_EQ(journal_get(12, r, 101, out, 20), 20);
  EXPECT_EQ(r, -32);
  r = 0;
  EXPECT_EQ(journal_get(12, r, 101, out, 21), 20);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(std::memcmp(out, value, 20), 0);

  r = 0;
  journal_put_cs(12, r, 5, -6);
  EXPECT_EQ(r, 2);
  // Three integers give 12 bytes, so the size of 9 passed below stays inside the array.
  std::int32_t pair[3] = {0, 0, 0};
  r = 0;
  EXPECT_EQ(journal_get(12, r, 105, pair, 8), 8);
  EXPECT_EQ(r, -32);
  r = 0;
  EXPECT_EQ(journal_get(12, r, 105, pair, 9), 8);
  EXPECT_EQ(r, 2);
  EXPECT_EQ(pair[0], 5);
  EXPECT_EQ(pair[1], -6);
}

// journal_get_f() fills a fixed-width field: the rest is padded with blanks and no NUL is left in
// it. The return value is the length of the stored text and not the number of characters kept.
TEST_F(Journal, NumericKey41IntoFields) {
  const std::string height(40, 'h');
  std::int32_t r = 0;
  journal_put(3, r, 41, height.data(), 40);
  ASSERT_EQ(r, 1);
  char f40[40];
  r = 0;
  // 40 characters into a field of 40 returns 40, but only 39 of them arrive. In the field of 60
  // the text is complete and 20 blanks follow.
  EXPECT_EQ(journal_get_f(3, r, 41, f40, 40), 40);
  EXPECT_EQ(r, 1);
  // The field never keeps a NUL: the cut text is followed by a blank.
  EXPECT_EQ(std::string(f40, 40), std::string(39, 'h') + " ");
  char f60[60];
  r = 0;
  EXPECT_EQ(journal_get_f(3, r, 41, f60, 60), 40);
  EXPECT_EQ(std::string(f60, 60), height + std::string(20, ' '));
  // An empty text counts 1.
  r = 0;
  journal_put_c(3, r, 42, "");
  char buf[10];
  r = 0;
  EXPECT_EQ(journal_get(3, r, 42, buf, 10), 1);
  EXPECT_STREQ(buf, "");
  r = 0;
  EXPECT_EQ(journal_get_f(3, r, 42, f40, 40), 1);
  EXPECT_EQ(std::string(f40, 40), std::string(40, ' '));
}

// The code is checked before a journal is opened, so a refused put must not create a file. Code
// 107 is accepted by the zone calls, so the two code tables cannot be exchanged.
TEST_F(Journal, Code107IsRefusedWithoutOpening) {
  char buf[30];
  std::int32_t r = 0;
  EXPECT_EQ(journal_get(4, r, 107, buf, 30), 0);
  EXPECT_EQ(r, -31);
  r = 0;
  journal_put_c(4, r, 107, "x");
  EXPECT_EQ(r, -31);
  r = 0;
  journal_delete(4, r, 107);
  EXPECT_EQ(r, -31);
  EXPECT_FALSE(testsupport::file_exists(dir.file("outil4.inf")));
}

TEST_F(Journal, DeletingTheJournal) {
  // Deleting the whole journal leaves r alone, whether or not there was a file. The odd starting
  // values 17 and 5 make a change visible.
  std::int32_t r = 17;
  journal_delete(9, r, -1);
  EXPECT_EQ(r, 17);
  EXPECT_FALSE(testsupport::file_exists(dir.file("outil9.inf")));
  r = 0;
  journal_put_ip_c(9, r, "text");
  ASSERT_TRUE(testsupport::file_exists(dir.file("outil9.inf")));
  r = 5;
  journal_delete(9, r, -1);
  EXPECT_EQ(r, 5);
  EXPECT_FALSE(testsupport::file_exists(dir.file("outil9.inf")));
  EXPECT_FALSE(testsupport::file_exists(dir.file("outil9.lck")));
}

// Marking keeps the records in the file and changes only their status: the count stays 3, but a
// search by key then finds none of them and gives -23.
TEST_F(Journal, MarkingEveryRecordDeleted) {
  std::int32_t r = 0;
  journal_put_pp(2, r, 0, 0, 0, 0, 1);
  r = 0;
  journal_put_c(2, r, 0, "line");
  r = 0;
  journal_put_co(2, r, 1, 2);
  r = 0;
  journal_mark_deleted(2, r);
  EXPECT_EQ(r, 0);
  const KeyedFileImage img = image("outil2.inf");
  ASSERT_EQ(img.count, 3);
  for (const auto& rec : img.records) EXPECT_EQ(rec.status(), 'X');
  // One code for each record written above: 101 for the entry point, 0 for the numeric key and 104
  // for the CO pair.
  for (std::int32_t code : {101, 0, 104}) {
    char buf[40];
    r = 0;
    (void)journal_get(2, r, code, buf, sizeof buf);
    EXPECT_EQ(r, -23);
  }
  r = 0;
  journal_mark_deleted(77, r);   // no journal: nothing to mark
  EXPECT_EQ(r, 0);
  EXPECT_FALSE(testsupport::file_exists(dir.file("outil77.inf")));
}

// The number 20003 splits into variant 2 and tool 3 for the journal name, outil3.2.inf, whereas
// the lock keeps the number whole.
TEST_F(Journal, NamesCarryTheToolAndTheVariant) {
  std::int32_t status = 0;
  EXPECT_EQ(journal_hold(20003, status), 20003);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(testsupport::file_exists(dir.file("outil20003.lck")));
  std::int32_t r = 0;
  journal_put_er_c(20003, r, "variant");
  EXPECT_EQ(journal_end_hold(status), 0);
  EXPECT_TRUE(testsupport::file_exists(dir.file("outil3.2.inf")));
  EXPECT_FALSE(testsupport::file_exists(dir.file("outil20003.lck")));
  char buf[20];
  r = 0;
  EXPECT_EQ(journal_get_er(20003, r, buf, sizeof buf), 7);
  EXPECT_STREQ(buf, "variant");
}

// Only one journal is held at a time. An access to another tool closes the held one and moves the
// hold, so the caller need not end it first.
TEST_F(Journal, HoldFollowsTheToolAccessed) {
  std::int32_t status = 0;
  ASSERT_EQ(journal_hold(5, status), 5);
  std::int32_t r = 0;
  journal_put_ip_c(5, r, "five");
  EXPECT_TRUE(testsupport::file_exists(dir.file("outil5.lck")));
  r = 0;
  journal_put_ip_c(7, r, "seven");
  EXPECT_EQ(r, 1);
  EXPECT_FALSE(testsupport::file_exists(dir.file("outil5.lck")));
  EXPECT_TRUE(testsupport::file_exists(dir.file("outil7.lck")));
  EXPECT_EQ(image("outil5.inf").count, 1);   // closed, header written
  // Slot 0 means that the tool has no entry in the lock table. Tool 5 must have lost its slot
  // along with its lock file.
  EXPECT_EQ(journal_lock_slot(5), 0);
  EXPECT_GT(journal_lock_slot(7), 0);
  journal_end_hold_f(status);
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(testsupport::file_exists(dir.file("outil7.lck")));
  EXPECT_EQ(image("outil7.inf").count, 1);
  // The hold has ended and nothing is open, so a further close gives -12.
  journal_close(status);
  EXPECT_EQ(status, -12);
}

// Opening takes the lock and a slot in the table even for a tool without a journal. Closing
// without a put has to undo both and leave no empty file behind.
TEST_F(Journal, InternalOpenAndClose) {
  std::int32_t unit = 0;
  std::int32_t status = -1;
  EXPECT_EQ(journal_open(unit, 12, status), 1);
  EXPECT_EQ(status, 0);
  ASSERT_GT(unit, 0);
  EXPECT_TRUE(testsupport::file_exists(dir.file("outil12.lck")));
  EXPECT_GT(journal_lock_slot(12), 0);
  journal_close(status);
  EXPECT_EQ(status, 0);
  // The unit number is still in the variable, but it must no longer refer to an open file.
  EXPECT_EQ(records::record_file_count(unit), -12);
  EXPECT_EQ(journal_lock_slot(12), 0);
  EXPECT_FALSE(testsupport::file_exists(dir.file("outil12.lck")));
  EXPECT_FALSE(testsupport::file_exists(dir.file("outil12.inf")));
  journal_close(status);
  EXPECT_EQ(status, -12);
}

TEST_F(Journal, ValueRoomOfRecords) {
  std::int32_t r = 0;
  journal_put_pp(2, r, 1, 2, 3, 4, 1);
  r = 0;
  journal_put_co(2, r, 5, 6);
  r = 0;
  journal_put_c(2, r, 41, std::string(90, 'h').c_str());
  // The room depends on the kind of record: 20 for an entry point, 8 for a pair, and 161 for the
  // text of 90 characters, which is 2 * 80 + 1. Numbers outside 1 to 3 give -25.
  const struct {
    std::int32_t record;
    std::int32_t size;
  } cases[] = {{1, 20}, {2, 8}, {3, 161}, {0, -25}, {4, -25}, {-1, -25}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    // A copy is needed because the call overwrites the record number with the code when it fails.
    std::int32_t record = c.record;
    std::int32_t size = 0;
    journal_value_size(2, record, size);
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(record, c.size < 0 ? c.size : c.record);
  }
  EXPECT_FALSE(testsupport::file_exists(dir.file("outil2.lck")));
}

// The lock table has 999 slots. Once they are full, a put for tool 1000 cannot take its lock, so
// it must fail with -11 before it creates a journal.
TEST_F(Journal, FullLockTableFailsTheAccess) {
  for (std::int32_t t = 1; t <= 999; ++t) ASSERT_EQ(journal_lock_take(t), services::Status::Ok) << t;
  // Slots are handed out in order from 1, so with tools 1 to 999 taken in turn the slot equals the
  // tool number.
  EXPECT_EQ(journal_lock_slot(999), 999);
  std::int32_t r = 0;
  journal_put_c(1000, r, 1, "x");
  EXPECT_EQ(r, -11);
  EXPECT_TRUE(testsupport::file_exists(dir.file("outil1.lck")));   // slot 1 is still in use
  EXPECT_FALSE(testsupport::file_exists(dir.file("outil1000.inf")));
  // Drops the locks by hand, since no journal was opened that could release them on closing.
  for (std::int32_t t = 1; t <= 999; ++t) journal_lock_drop(t);
  EXPECT_FALSE(testsupport::file_exists(dir.file("outil1.lck")));
  EXPECT_EQ(journal_lock_slot(1), 0);
}

// The body runs in a child process and leaves through std::_Exit(), which skips the registered
// exit handlers. The header and the lock can therefore only have been dealt with by the direct
// call to journal_end().
TEST_F(Journal, ExitHandlerClosesAHeldJournal) {
  EXPECT_EXIT(
      {
        std::int32_t status = 0;
        (void)journal_hold(6, status);
        std::int32_t r = 0;
        journal_put_pp(6, r, 1, 2, 3, 4, 1);
        journal_end();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(image("outil6.inf").count, 1);
  EXPECT_FALSE(testsupport::file_exists(dir.file("outil6.lck")));
}

// Every way out ends the holds of the zone file and of a journal, writes
// their headers and removes both locks.
using JournalDeathTest = Journal;

// Returns with both holds still open, so the caller has to end the process or the holds itself.
// The counts, one zone record and two entry points, are what the parent looks for afterwards.
void hold_both_and_put() {
  std::int32_t status = 0;
  (void)zone_hold(status);
  std::int32_t r = 0;
  zone_put_cn(r, 12);
  (void)journal_hold(6, status);
  r = 0;
  journal_put_pp(6, r, 1, 2, 3, 4, 1);
  r = 0;
  journal_put_pp(6, r, 5, 6, 7, 8, 1);
}

// Runs the same work once for each way of ending a process. The child exits with open holds, then
// the parent checks from outside that headers were written and locks removed.
TEST_F(JournalDeathTest, EveryExitEndsTheHoldsAndRemovesTheLocks) {
  struct Case {
    const char* what;
    void (*end)();
    int status;
    // A regular expression for the child's stderr; an empty one matches whatever was printed.
    const char* text;
  };
  const Case cases[] = {
      {"exit", [] { std::exit(0); }, 0, ""},
      {"exit_process", [] { services::exit_process(3); }, 3, ""},
      {"stop", [] { services::stop(); }, 0, "^Stop - Program terminated.\n$"},
      {"fatal", [] { services::print_fatal("broken"); }, 255, "broken"},
      {"runtime_failure", [] { services::runtime_failure("x"); }, 1, "run-time error x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both files must go before the next case, because puts append: with leftovers the zone count
    // would be 2 instead of 1 from the second pass on.
    std::remove(dir.file("zone.inf").c_str());
    std::remove(dir.file("outil6.inf").c_str());
    // gtest matches the text against stderr only, so the child first points descriptor 1 at
    // descriptor 2. Messages that go to stdout are then seen as well.
    EXPECT_EXIT(
        {
          ::dup2(2, 1);
          (void)services::printer_quiet_set(0);
          hold_both_and_put();
          c.end();
        },
        ::testing::ExitedWithCode(c.status), c.text);
    const KeyedFileImage zone = image("zone.inf");
    ASSERT_TRUE(zone.ok);
    EXPECT_EQ(zone.count, 1);
    // The header's end word must be the offset of the last record. A file whose records were
    // written but whose header was not would fail here.
    EXPECT_EQ(zone.end_word, zone.records.back().offset);
    const KeyedFileImage tool = image("outil6.inf");
    ASSERT_TRUE(tool.ok);
    EXPECT_EQ(tool.count, 2);
    EXPECT_EQ(tool.end_word, tool.records.back().offset);
    EXPECT_FALSE(testsupport::file_exists(dir.file("zone.lck")));
    EXPECT_FALSE(testsupport::file_exists(dir.file("outil6.lck")));
  }
}

TEST_F(Journal, KeyReadAndSearchOfTheHeldJournal) {
  std::int32_t r = 0;
  journal_put_pp(4, r, 1, 2, 3, 4, 1);
  r = 0;
  journal_put_c(4, r, 41, "height");
  r = 0;
  journal_put_pp(4, r, 5, 6, 7, 8, 1);
  r = 1;
  journal_delete_pp(4, r);
  std::int32_t status = 0;
  char st = 0;
  // These two calls take no tool number and work on the journal that is open, so without a hold
  // the answer is -12.
  EXPECT_EQ(journal_read_key(1, 1, status, st), 0);   // nothing open
  EXPECT_EQ(status, -12);
  ASSERT_EQ(journal_hold(4, status), 4);
  // The key still matches for a deleted record; the deletion shows only in st, which callers have
  // to look at separately.
  EXPECT_EQ(journal_read_key(1, 1, status, st), 1);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(st, 'X');
  EXPECT_EQ(journal_read_key(2, 7, status, st), 0);   // "41" is not the numeric slot's "00"
  EXPECT_EQ(st, ' ');
  (void)journal_read_key(4, 1, status, st);
  EXPECT_EQ(status, -25);
  r = 0;
  // The search starts behind record r, so from 0 it passes over the deleted record 1 and the
  // height in 2 and stops at 3. When nothing more is found, r keeps its last value and the status
  // alone reports it.
  EXPECT_EQ(journal_find_next(1, r, status), 3);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(journal_find_next(1, r, status), 0);
  EXPECT_EQ(status, -23);
  EXPECT_EQ(r, 3);
  journal_end_hold(status);
  EXPECT_EQ(status, 0);
}

// On a damaged file, reading, putting, deleting and marking must all fail, leave the bytes as they
// were and release the lock. Starting a new journal instead would lose the records that are still
// there.
TEST_F(Journal, DamagedJournalIsNeverReplaced) {
  const std::string good = RecordFileBuilder::sequential()
                               .chars(" 41")
                               .chars(testsupport::text_value("  10.000", 80))
                               .end_record("001C 002C 001S ")
                               .chars(" CO")
                               .i32(1)
                               .i32(2)
                               .end_record("001C 002C 002I ")
                               .bytes();
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"garbage header", std::string(200, 'Z')},
      {"short header", good.substr(0, 100)},
      {"torn last record", good.substr(0, good.size() - 5)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::write_file(dir.file("outil9.inf"), c.bytes);
    std::int32_t r = 0;
    std::int32_t a = 0;
    std::int32_t b = 0;
    journal_get_co(9, r, a, b);
    EXPECT_LT(r, 0);
    // -23 would mean that the key is merely absent, and a caller could then take the damaged
    // journal for an empty one.
    EXPECT_NE(r, -23);
    r = 0;
    journal_put_c(9, r, 41, "  12.000");
    EXPECT_LT(r, 0);
    r = 0;
    journal_delete(9, r, 41);
    EXPECT_LT(r, 0);
    r = 0;
    journal_mark_deleted(9, r);
    EXPECT_LT(r, 0);
    EXPECT_EQ(testsupport::read_file(dir.file("outil9.inf")), c.bytes);
    EXPECT_FALSE(testsupport::file_exists(dir.file("outil9.lck")));
  }
}

// Locks taken straight from the table have no journal whose closing would remove them, so the exit
// handling must go through the table itself. The child's codes 2 and 3 tell a failed lock from a
// missing lock file.
TEST_F(JournalDeathTest, ExitRemovesLocksTakenWithoutAJournal) {
  EXPECT_EXIT(
      {
        if (journal_lock_take(21) != services::Status::Ok) std::_Exit(2);
        if (journal_lock_take(20022) != services::Status::Ok) std::_Exit(2);
        if (!testsupport::file_exists(dir.file("outil21.lck"))) std::_Exit(3);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_FALSE(testsupport::file_exists(dir.file("outil21.lck")));
  EXPECT_FALSE(testsupport::file_exists(dir.file("outil20022.lck")));
}

// Replacing works by reading first: the get leaves the record number in r, and the put that
// follows reuses it to overwrite record 1. Resetting r to 0 in between would append a second
// height.
TEST_F(Journal, ReplacingTheSafetyHeightKeepsOneRecord) {
  std::int32_t r = 0;
  journal_put_c(11, r, 41, "  10.000   outil.zma");
  char field[40];
  r = 0;
  (void)journal_get_f(11, r, 41, field, 40);
  ASSERT_EQ(r, 1);
  journal_put_c(11, r, 41, "  12.500   outil.zma");
  EXPECT_EQ(r, 1);
  r = 0;
  (void)journal_get_f(11, r, 41, field, 40);
  EXPECT_EQ(std::string(field, 20), "  12.500   outil.zma");
  EXPECT_EQ(image("outil11.inf").count, 1);
}

// Each child appends 50 entry points to the same journal, with its own number as x and the loop
// index as y. The 200 pairs are distinct, so a lost or overwritten append can be told apart
// afterwards.
TEST_F(Journal, FourProcessesAppendEntryPoints) {
  const std::vector<int> rc = testsupport::run_together(4, [](int child) {
    int failures = 0;
    for (int j = 0; j < 50; ++j) {
      std::int32_t r = 0;
      journal_put_pp(8, r, static_cast<float>(child), static_cast<float>(j), 1.0f, 0.0f, 1);
      if (r <= 0) ++failures;
    }
    return failures;
  });
  EXPECT_EQ(rc, std::vector<int>(4, 0));
  const KeyedFileImage img = image("outil8.inf");
  ASSERT_TRUE(img.ok);
  EXPECT_EQ(img.count, 200);
  std::set<std::pair<int, int>> seen;
  // r is set once and then carried through the loop: each get continues behind the record found
  // before. Resetting it inside would find the first record for ever.
  std::int32_t r = 0;
  int walked = 0;
  for (;;) {
    float x = 0, y = 0, zmax = 0, zmin = 0;
    std::int32_t type = 0;
    (void)journal_get_pp(8, r, x, y, zmax, zmin, type);
    if (r < 0) break;
    ++walked;
    seen.insert({static_cast<int>(x), static_cast<int>(y)});
  }
  EXPECT_EQ(r, -23);
  EXPECT_EQ(walked, 200);
  // The set catches what the count cannot: 200 records in which one pair appears twice and another
  // is missing.
  EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
