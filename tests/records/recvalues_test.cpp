// Putting and getting record values: descriptor checks of direct records,
// the free block, sequential descriptors built by the puts, strings, the
// status target and the sticky unit error, byte order, damaged records.
#include "records/recvalues.h"

#include "tests/records/record_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace {

using namespace recordtest;
using records::RecordUnit;

// Most tests follow one path: open a file, begin or read a record, put or get values, close the
// unit, and compare the file's bytes with an image assembled by RecordFileBuilder. Puts and gets
// take neither a unit nor a status; they work on the record last begun or read and report through
// the status variable given to that call, here mostly the fixture's st. A begun record reaches the
// file at the next begin, read or close, so byte comparisons come after the close. Loops that
// reuse a file name call reset_for_tests first, because SetUp runs once per test and not once per
// round.
constexpr std::uint32_t kMaxFloatBits = 0x7F7FFFFFu;

// Both helpers leave a record begun, so puts can follow at once. They check with EXPECT because
// gtest's ASSERT macros leave the function with a plain return and cannot be used in one that
// returns a value.
class RecvaluesTest : public RecordTest {
 protected:
  // A direct unit of descriptor `desc` on a new file, with record 1 begun.
  std::int32_t begin_direct(std::string_view desc) {
    // Starts at 0, which the begin routines refuse with -11, so a unit that works below must have
    // had its number stored by the open.
    std::int32_t unit = 0;
    EXPECT_EQ(open_direct(unit, name("d.rec"), 2, desc), 0);
    EXPECT_EQ(begin_numbered(unit, 1), 0);
    return unit;
  }
  // A sequential unit on a new file, with its first record begun.
  std::int32_t begin_sequential() {
    std::int32_t unit = 0;
    EXPECT_EQ(open_seq(unit, name("s.rec"), 2), 0);
    EXPECT_EQ(begin_next(unit), 0);
    return unit;
  }
  // Reads the sticky error straight from the unit's state. The pointer is used without a null
  // check, so call this on an open unit, before the close.
  std::int32_t unit_error(std::int32_t unit) { return records::record_unit_state(unit)->unit_error; }
};

// ---- direct records -------------------------------------------------------

TEST_F(RecvaluesTest, PutsFollowTheDescriptorOfADirectRecord) {
  // The status is what st holds after the step, not the result of the step alone. A put that
  // succeeds stores nothing there, so an earlier failure code stays visible through later good
  // steps.
  struct Step {
    char kind;       // r: one real, R: n reals, i: one int
    std::int32_t n;
    std::int32_t status;   // the status target after the step
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  // In the third case the int fetches the 3R run and fails with -33. The three reals then fit that
  // same run and succeed, yet -33 is still expected because success does not clear st. The single
  // real after them finds no run left and gives -34. Note the two codes for too many values: a
  // fourth real put singly gives -34, while four in one call overrun the current run and give -32.
  const Case cases[] = {
      {"three reals fill 3R, a fourth is past the end", {{'r', 1, 0}, {'r', 1, 0}, {'r', 1, 0}, {'r', 1, -34}}},
      {"an int first is a type mismatch", {{'i', 1, -33}}},
      {"a failed check keeps the token fetched", {{'i', 1, -33}, {'R', 3, -33}, {'r', 1, -34}}},
      {"three reals at once", {{'R', 3, 0}, {'r', 1, -34}}},
      {"four reals at once exhaust the run", {{'R', 4, -32}}},
      {"an array of none puts nothing", {{'R', 0, 0}, {'R', 3, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Gives the round a fresh unit table. The open inside begin_direct also sets st to 0, so no
    // failure code leaks from one case into the next.
    records::recfile::reset_for_tests();
    const std::int32_t unit = begin_direct("3R");
    const float v[4] = {1, 2, 3, 4};
    for (const Step& s : c.steps) {
      if (s.kind == 'r') records::record_put_real(v[0]);
      if (s.kind == 'R') records::record_put_reals(s.n, v);
      if (s.kind == 'i') records::record_put_int(7);
      EXPECT_EQ(st, s.status);
    }
    (void)records::record_file_close(unit);
  }
}

// A refused put must leave both the record and the place in the descriptor alone. The real is
// refused against 1I, and the int after it still lands in that first slot; the last int is refused
// because 1I 2R is used up.
TEST_F(RecvaluesTest, FailedPutStoresNothing) {
  const std::int32_t unit = begin_direct("1I 2R");
  records::record_put_real(9.0f);   // -33: the I run is fetched
  EXPECT_EQ(st, -33);
  records::record_put_int(5);
  const float r[2] = {1.5f, 2.5f};
  records::record_put_reals(2, r);
  records::record_put_int(6);       // -34: no run left
  // Close reports 0 although st holds -34: refused puts do not stop the record from being written
  // with the values that were accepted.
  EXPECT_EQ(close(unit), 0);
  // The stored descriptor has the padded form of "1I 2R", and the record length is 4 + 2 * 4 = 12
  // bytes.
  auto b = RecordFileBuilder::direct("001I 002R ", 12);
  b.i32(5).f32(1.5f).f32(2.5f).end_record();
  EXPECT_BYTES(file_bytes("d.rec"), b.bytes());
}

TEST_F(RecvaluesTest, GapRecordsAreWrittenAsTheTemplate) {
  std::int32_t unit = 0;
  ASSERT_EQ(open_direct(unit, name("d.rec"), 2, "3R"), 0);
  // Beginning record 5 of an empty file first writes records 1 to 4 as templates. The count
  // checked next is therefore 4: record 5 is begun but not yet written.
  ASSERT_EQ(begin_numbered(unit, 5), 0);
  EXPECT_EQ(records::record_unit_state(unit)->header.count, 4);
  records::record_put_real(1.0f);
  ASSERT_EQ(begin_numbered(unit, 2), 0);   // rewrites a template record
  records::record_put_real(2.0f);
  // Beginning record 2 wrote the pending record 5, which raised the count from 4 to 5. Going back
  // to a lower number does not lower it.
  EXPECT_EQ(records::record_unit_state(unit)->header.count, 5);
  // The read also writes out the pending record 2 before it replaces the current record, which the
  // byte comparison at the end confirms.
  ASSERT_EQ(read_numbered(unit, 5), 0);
  float r[3] = {};
  records::record_get_reals(3, r);
  EXPECT_EQ(r[0], 1.0f);
  // Only the first real of record 5 was put, so the second still has the template value, the
  // largest float.
  EXPECT_EQ(r[1], std::numeric_limits<float>::max());
  EXPECT_EQ(close(unit), 0);
  auto b = RecordFileBuilder::direct("003R ", 12);
  // Appends one untouched record to the builder. It captures b by reference, so the order of these
  // calls is the order of the records in the file: 1, then 2 with its 2.0, then 3, 4 and 5.
  auto tmpl = [&b] { b.u32(kMaxFloatBits).u32(kMaxFloatBits).u32(kMaxFloatBits).end_record(); };
  tmpl();
  b.f32(2.0f).u32(kMaxFloatBits).u32(kMaxFloatBits).end_record();
  tmpl();
  tmpl();
  b.f32(1.0f).u32(kMaxFloatBits).u32(kMaxFloatBits).end_record();
  EXPECT_BYTES(file_bytes("d.rec"), b.bytes());
}

TEST_F(RecvaluesTest, TemplateHoldsTheUndefinedValueOfEveryType) {
  std::int32_t unit = 0;
  ASSERT_EQ(open_direct(unit, name("d.rec"), 2, "L C W I R D"), 0);
  // No value is put between this begin and the close, so the record written is the bare template.
  ASSERT_EQ(begin_numbered(unit, 1), 0);
  ASSERT_EQ(close(unit), 0);
  // The six values are stored without alignment gaps: 1 + 1 + 2 + 4 + 4 + 8 = 20 bytes.
  auto b = RecordFileBuilder::direct("001L 001C 001W 001I 001R 001D ", 20);
  b.u8(1).chars("*").i16(32767).i32(2147483647).u32(kMaxFloatBits).f64(std::numeric_limits<double>::max()).end_record();
  EXPECT_BYTES(file_bytes("d.rec"), b.bytes());
}

TEST_F(RecvaluesTest, EveryTypeRoundTripsInBothByteOrders) {
  for (ByteOrder order : {ByteOrder::Little, ByteOrder::Big}) {
    SCOPED_TRACE(order == ByteOrder::Little ? "little" : "big");
    records::recfile::reset_for_tests();
    // Writes a file without records in the wanted byte order and opens it for update. The open
    // takes no byte order argument, so the order has to come from the file. The record length is 2
    // + 1 + 2 * 2 + 4 + 4 + 2 * 8 = 31.
    write_bytes("d.rec", RecordFileBuilder::direct("002L 001C 002W 001I 001R 002D ", 31, order).bytes());
    std::int32_t unit = 0;
    // The text here differs from the stored "002L 001C ..." but means the same: a missing count is
    // 1 and short counts are filled with zeros.
    ASSERT_EQ(open_direct(unit, name("d.rec"), 3, "2L C 2W I R 2D"), 0);
    ASSERT_EQ(begin_next(unit), 0);
    // Logicals keep their lowest bit and nothing else, so 3 is stored as 1 and 2 as 0, and they
    // read back as 1 and 0.
    const std::int32_t logicals[2] = {3, 2};
    const std::int16_t shorts[2] = {-2, 300};
    const double doubles[2] = {0.1, -1e300};
    records::record_put_logicals(2, logicals);
    // Two characters are offered to a single C, and just the Q is stored. The get below mirrors
    // this: it replaces the first character of "--" and leaves the second.
    records::record_put_char("Qz", 2);
    records::record_put_shorts(2, shorts);
    records::record_put_int(-123456789);
    records::record_put_real(3.25f);
    records::record_put_doubles(2, doubles);
    ASSERT_EQ(close(unit), 0);
    EXPECT_EQ(st, 0);
    auto b = RecordFileBuilder::direct("002L 001C 002W 001I 001R 002D ", 31, order);
    b.u8(1).u8(0).chars("Q").i16(-2).i16(300).i32(-123456789).f32(3.25f).f64(0.1).f64(-1e300).end_record();
    EXPECT_BYTES(file_bytes("d.rec"), b.bytes());

    unit = 0;
    ASSERT_EQ(open_direct(unit, name("d.rec"), 1, "2L C 2W I R 2D"), 0);
    ASSERT_EQ(read_next(unit), 0);
    std::int32_t l[2] = {};
    char c[3] = "--";
    std::int16_t w[2] = {};
    std::int32_t i = 0;
    float r = 0;
    double d[2] = {};
    records::record_get_logicals(2, l);
    records::record_get_char(c, 2);
    records::record_get_shorts(2, w);
    records::record_get_int(i);
    records::record_get_real(r);
    records::record_get_doubles(2, d);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(l[0], 1);
    EXPECT_EQ(l[1], 0);
    EXPECT_EQ(std::string(c), "Q-");
    EXPECT_EQ(w[0], -2);
    EXPECT_EQ(w[1], 300);
    EXPECT_EQ(i, -123456789);
    EXPECT_EQ(r, 3.25f);
    EXPECT_EQ(d[0], 0.1);
    EXPECT_EQ(d[1], -1e300);
    EXPECT_EQ(close(unit), 0);
  }
}

TEST_F(RecvaluesTest, GetsFollowTheDescriptor) {
  auto b = RecordFileBuilder::direct("002R 001I ", 12);
  b.f32(1).f32(2).i32(3).end_record();
  write_bytes("d.rec", b.bytes());
  std::int32_t unit = 0;
  ASSERT_EQ(open_direct(unit, name("d.rec"), 1, "2R 1I"), 0);
  ASSERT_EQ(read_numbered(unit, 1), 0);
  std::int32_t i = 0;
  float r[3] = {};
  // The first run is 2R, so an int get is a type mismatch and leaves its target unchanged.
  records::record_get_int(i);
  EXPECT_EQ(st, -33);
  EXPECT_EQ(i, 0);
  // Starts over with a new unit, because the failed get left the sticky error behind and the next
  // read would return -33 instead of 0.
  records::recfile::reset_for_tests();
  unit = 0;
  ASSERT_EQ(open_direct(unit, name("d.rec"), 1, "2R 1I"), 0);
  ASSERT_EQ(read_numbered(unit, 1), 0);
  // Asking for three values of a run of two takes none of them: the get of two that follows still
  // starts at the first real. The matching mistake in a put gives -32, but here it is -33.
  records::record_get_reals(3, r);   // more than the run holds
  EXPECT_EQ(st, -33);
  records::record_get_reals(2, r);
  records::record_get_int(i);
  EXPECT_EQ(r[1], 2.0f);
  EXPECT_EQ(i, 3);
  records::record_get_int(i);
  // The descriptor is used up, and the newer failure replaces the -33 that st still held.
  EXPECT_EQ(st, -34);
}

TEST_F(RecvaluesTest, RecordRoutineFailures) {
  write_bytes("s.rec", RecordFileBuilder::sequential().i32(1).end_record("001I ").bytes());
  write_bytes("d.rec", RecordFileBuilder::direct("001R ", 4).f32(1).end_record().bytes());
  struct Case {
    const char* what;
    bool direct;
    std::int32_t mode;
    char op;   // n: begin next, b: begin numbered, r: read next, R: read numbered
    std::int32_t n;
    std::int32_t status;
  };
  // Both files hold one record, so number 2 is past the count. Number 0 is missing from the bad
  // numbers because it names the free block. The two plain reads in mode 3 fail with -23 at once:
  // a unit opened for update stands after its last record, whereas mode 1 starts before the first.
  const Case cases[] = {
      {"begin on a read-only unit", false, 1, 'n', 0, -13},
      {"numbered begin on a read-only unit", true, 1, 'b', 1, -13},
      {"numbered begin on a sequential file", false, 3, 'b', 1, -13},
      {"numbered read on a sequential file", false, 1, 'R', 1, -13},
      {"numbered begin below 0", true, 3, 'b', -1, -23},
      {"numbered read below 0", true, 1, 'R', -1, -23},
      {"numbered read past the count", true, 1, 'R', 2, -23},
      {"read past the last record", true, 3, 'r', 0, -23},
      {"sequential read past the last record", false, 3, 'r', 0, -23},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    records::recfile::reset_for_tests();
    std::int32_t unit = 0;
    ASSERT_EQ(c.direct ? open_direct(unit, name("d.rec"), c.mode, "1R") : open_seq(unit, name("s.rec"), c.mode), 0);
    std::int32_t got = 0;
    switch (c.op) {
      case 'n': got = begin_next(unit); break;
      case 'b': got = begin_numbered(unit, c.n); break;
      case 'r': got = read_next(unit); break;
      default: got = read_numbered(unit, c.n); break;
    }
    EXPECT_EQ(got, c.status);
    // The code given to the caller is also kept as the unit's sticky error; closing the unit
    // afterwards still succeeds.
    EXPECT_EQ(unit_error(unit), c.status);
    EXPECT_EQ(close(unit), 0);
  }
  records::recfile::reset_for_tests();
  // Unit numbers of 0 and below give -11. Unit 3 is a usable number but is not open after the
  // reset, which gives -12.
  EXPECT_EQ(begin_next(0), -11);
  EXPECT_EQ(read_numbered(-4, 1), -11);
  EXPECT_EQ(begin_next(3), -12);
  EXPECT_EQ(read_next(3), -12);
  records::record_put_real(1.0f);   // no current unit: nothing happens
}

// Records read one by one across the read-ahead blocks of a read-only unit.
TEST_F(RecvaluesTest, ManySmallRecordsReadBackInOrderAndByNumber) {
  // The record number doubles as the value. A float represents whole numbers up to 16777216
  // exactly, so the equality checks on 1 to 50000 are sound.
  constexpr int kRecords = 50000;   // 200000 bytes of records
  auto b = RecordFileBuilder::direct("001R ", 4);
  for (int k = 1; k <= kRecords; ++k) b.f32(static_cast<float>(k)).end_record();
  write_bytes("d.rec", b.bytes());
  std::int32_t unit = 0;
  ASSERT_EQ(open_direct(unit, name("d.rec"), 1, "1R"), 0);
  float r = 0;
  for (int k = 1; k <= kRecords; ++k) {
    ASSERT_EQ(read_next(unit), 0);
    records::record_get_real(r);
    ASSERT_EQ(r, static_cast<float>(k));
  }
  EXPECT_EQ(read_next(unit), -23);
  ASSERT_EQ(close(unit), 0);
  // The read past the end left -23 as the sticky error, so the reads by number need a newly opened
  // unit to return 0.
  unit = 0;
  ASSERT_EQ(open_direct(unit, name("d.rec"), 1, "1R"), 0);
  // Jumps from the last record to the first and then to places on both sides of 65536 byte steps:
  // record 16385 starts 16384 * 4 = 65536 bytes after record 1, and record 32769 starts 131072
  // bytes after it.
  for (int k : {kRecords, 1, 16384, 16385, 32769, 2}) {
    ASSERT_EQ(read_numbered(unit, k), 0);
    records::record_get_real(r);
    EXPECT_EQ(r, static_cast<float>(k));
  }
}

TEST_F(RecvaluesTest, FailedGapWriteKeepsTheCountOfWhatIsOnDisk) {
  std::int32_t unit = 0;
  ASSERT_EQ(open_direct(unit, name("d.rec"), 2, "1I"), 0);
  const std::int64_t third = records::direct_offset(*records::record_unit_state(unit), 3);
  // The hook fails a pwrite that starts exactly at this offset. Beginning record 6 needs templates
  // for 1 to 5: records 1 and 2 go out, the third fails with -26, and the count stays at 2.
  faults().fail_pwrite_at = static_cast<int>(third);
  EXPECT_EQ(begin_numbered(unit, 6), -26);
  // The fault is disarmed before the close, so that the close is free to write.
  faults().fail_pwrite_at = -1;
  EXPECT_EQ(records::record_unit_state(unit)->header.count, 2);
  EXPECT_EQ(close(unit), 0);
  auto b = RecordFileBuilder::direct("001I ", 4);
  b.u32(0x7FFFFFFFu).end_record().u32(0x7FFFFFFFu).end_record();
  EXPECT_BYTES(file_bytes("d.rec"), b.bytes());
}

TEST_F(RecvaluesTest, FailedSequentialWriteLeavesTheHeaderOnTheLastWholeRecord) {
  std::int32_t unit = 0;
  ASSERT_EQ(open_seq(unit, name("s.rec"), 2), 0);
  ASSERT_EQ(begin_next(unit), 0);
  records::record_put_int(1);
  faults().fail_pwrite_at = 174;   // the second record (the first takes 4 + 10 bytes)
  EXPECT_EQ(begin_next(unit), 0);
  records::record_put_int(2);
  // This begin is what writes record 2, so the failure shows up here and not at the put of the
  // value 2.
  EXPECT_EQ(begin_next(unit), -26);
  faults().fail_pwrite_at = -1;
  EXPECT_EQ(begin_next(unit), -26);   // sticky; the record after it is begun all the same
  records::record_put_int(3);
  EXPECT_EQ(close(unit), 0);
  auto b = RecordFileBuilder::sequential();
  // The third value takes the place of the lost record: the file holds 1 and 3 with no gap between
  // them.
  b.i32(1).end_record("001I ").i32(3).end_record("001I ");
  EXPECT_BYTES(file_bytes("s.rec"), b.bytes());
}

// ---- the free block -------------------------------------------------------

TEST_F(RecvaluesTest, FreeBlockHoldsThirtyTwoReals) {
  auto b = RecordFileBuilder::direct("001I ", 4);
  for (int k = 0; k < 32; ++k) b.f32(static_cast<float>(k));
  b.end_free_block();
  write_bytes("d.rec", b.bytes());
  std::int32_t unit = 0;
  ASSERT_EQ(open_direct(unit, name("d.rec"), 3, "1I"), 0);
  // Record number 0 selects the free block. It has no descriptor, which is why reals can be read
  // from it although the file's records are 1I.
  ASSERT_EQ(read_numbered(unit, 0), 0);
  EXPECT_EQ(records::record_unit_state(unit)->current_record, 0);
  float r[32] = {};
  records::record_get_reals(32, r);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(r[31], 31.0f);
  float extra = 0;
  records::record_get_real(extra);
  EXPECT_EQ(st, -34);

  // Puts: untyped, 128 bytes; the 33rd real fails instead of being dropped.
  st = 0;
  ASSERT_EQ(begin_numbered(unit, 0), -34);   // the sticky error of the get
  const double d = 0.5;
  // Fills the block exactly: 8 bytes for the double, 29 * 4 = 116 for the reals and 4 for the int
  // make 128.
  records::record_put_double(d);
  for (int k = 1; k < 30; ++k) records::record_put_real(r[k]);
  records::record_put_int(99);
  // The begin above had stored -34 in st. Clearing it proves that the -34 checked next comes from
  // this put.
  st = 0;
  records::record_put_real(r[0]);
  EXPECT_EQ(st, -34);
  EXPECT_EQ(close(unit), 0);
  auto expect = RecordFileBuilder::direct("001I ", 4);
  expect.f64(0.5);
  for (int k = 1; k < 30; ++k) expect.f32(static_cast<float>(k));
  expect.i32(99).end_free_block();
  EXPECT_BYTES(file_bytes("d.rec"), expect.bytes());
}

TEST_F(RecvaluesTest, FreeBlockBeginsAsTheTemplateThenZeros) {
  std::int32_t unit = 0;
  ASSERT_EQ(open_direct(unit, name("d.rec"), 2, "2I"), 0);
  ASSERT_EQ(begin_numbered(unit, 0), 0);
  // Two bytes overwrite the start of the first template int, whose bytes are ff ff ff 7f in the
  // file. Its last two, ff 7f, stay behind the 5, and the second int is untouched.
  records::record_put_short(5);
  ASSERT_EQ(close(unit), 0);
  auto b = RecordFileBuilder::direct("002I ", 8);
  b.i16(5).chars("\xff\x7f").u32(0x7FFFFFFFu).end_free_block();
  EXPECT_BYTES(file_bytes("d.rec"), b.bytes());
}

// ---- sequential records ---------------------------------------------------

TEST_F(RecvaluesTest, SequentialRecordReadsBackThroughItsDescriptor) {
  auto b = RecordFileBuilder::sequential();
  b.i32(1).i32(2).f32(0.5f).counted("ABC").end_record("002I 001R 001S ");
  write_bytes("s.rec", b.bytes());
  std::int32_t unit = 0;
  ASSERT_EQ(open_seq(unit, name("s.rec"), 1), 0);
  ASSERT_EQ(read_next(unit), 0);
  RecordUnit* u = records::record_unit_state(unit);
  EXPECT_EQ(std::string(u->descriptor), "002I 001R 001S ");
  // 15 descriptor characters, their zero byte, 3 * 4 bytes of numbers and 1 + 3 for the counted
  // string make 32.
  EXPECT_EQ(u->record_length, 32);
  std::int32_t i[2] = {};
  float r = 0;
  char s[5];
  records::record_get_ints(2, i);
  records::record_get_real(r);
  // This get fills the rest of the field with blanks and adds no zero byte, so the check below
  // builds its string with an explicit length.
  records::record_get_string(s, 5);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(i[1], 2);
  EXPECT_EQ(r, 0.5f);
  EXPECT_EQ(std::string(s, 5), "ABC  ");
}

TEST_F(RecvaluesTest, StringIntoAShortFieldIsCutAndGives32) {
  write_bytes("s.rec", RecordFileBuilder::sequential().counted("ABC").i32(4).end_record("001S 001I ").bytes());
  std::int32_t unit = 0;
  ASSERT_EQ(open_seq(unit, name("s.rec"), 1), 0);
  ASSERT_EQ(read_next(unit), 0);
  char s[2];
  // The two characters that fit are delivered along with the -32. The cursor must still move past
  // all three, or the int after the string would be read from the wrong place.
  records::record_get_string(s, 2);
  EXPECT_EQ(st, -32);
  EXPECT_EQ(std::string(s, 2), "AB");
  std::int32_t i = 0;
  records::record_get_int(i);   // the cursor skipped the rest of the string
  EXPECT_EQ(i, 4);
}

TEST_F(RecvaluesTest, StringPuts) {
  const std::int32_t unit = begin_sequential();
  // Trailing blanks, tabs and zero bytes are trimmed, so these six characters are stored as "xy"
  // with count 2.
  records::record_put_string("xy \t\0 ", 6);
  records::record_put_string("", 0);
  EXPECT_EQ(st, 0);
  const std::string big(256, 'b');
  // The length of a string is kept in one byte, so 256 characters are refused with nothing stored,
  // and 255 is the longest that fits. The empty string still counts as a value, which gives 003S.
  records::record_put_string(big.data(), 256);
  EXPECT_EQ(st, -32);
  records::record_put_string(big.data(), 255);
  EXPECT_EQ(close(unit), 0);
  auto b = RecordFileBuilder::sequential();
  b.counted("xy").counted("").counted(std::string(255, 'b')).end_record("003S ");
  EXPECT_BYTES(file_bytes("s.rec"), b.bytes());
}

TEST_F(RecvaluesTest, SequentialBodyNeverPasses32767) {
  const std::int32_t unit = begin_sequential();
  const std::string text(255, 't');
  int stored = 0;
  // The bound of 200 ends the loop if the length limit should ever stop working.
  while (st == 0 && stored < 200) {
    records::record_put_string(text.data(), 255);
    if (st == 0) ++stored;
  }
  EXPECT_EQ(st, -32);
  EXPECT_EQ(stored, 127);   // 6 + 127 * 256 = 32518; one more is 32774
  EXPECT_EQ(close(unit), 0);
  const std::string bytes = file_bytes("s.rec");
  // 160 bytes of file header, 4 of record header and the body. The descriptor therefore starts at
  // byte 164.
  ASSERT_EQ(bytes.size(), 160u + 4 + 32518);
  EXPECT_EQ(bytes.substr(164, 6), std::string("127S \0", 6));
}

TEST_F(RecvaluesTest, SequentialRunStopsAt999) {
  const std::int32_t unit = begin_sequential();
  std::vector<std::int32_t> v(999, 1);
  records::record_put_ints(999, v.data());
  EXPECT_EQ(st, 0);
  records::record_put_int(1);
  EXPECT_EQ(st, -32);
  records::record_put_short(2);   // a new run is fine
  EXPECT_EQ(close(unit), 0);
  EXPECT_EQ(file_bytes("s.rec").substr(164, 11), std::string("999I 001W \0", 11));
}

TEST_F(RecvaluesTest, ThirteenthRunFailsAtTheWriteAndWritesNothing) {
  const std::int32_t unit = begin_sequential();
  // Ints and reals alternate so that no put can join the run before it; 13 puts make 13 runs.
  for (int k = 0; k < 13; ++k) {
    if (k % 2 == 0) records::record_put_int(k);
    if (k % 2 == 1) records::record_put_real(1.0f);
  }
  EXPECT_EQ(st, 0);
  records::record_put_real(1.0f);   // a fourteenth
  EXPECT_EQ(st, -31);
  // The thirteenth run is accepted by its put, and the record fails as a whole when the close
  // tries to write it. The second close returns 0, and the file has no record.
  EXPECT_EQ(close(unit), -31);
  EXPECT_EQ(close(unit), 0);
  EXPECT_BYTES(file_bytes("s.rec"), RecordFileBuilder::sequential().bytes());
}

TEST_F(RecvaluesTest, UntypedSequentialFileHoldsValuesOnly) {
  write_bytes("s.rec", RecordFileBuilder::sequential(ByteOrder::Little, false).i32(3).end_record().bytes());
  std::int32_t unit = 0;
  ASSERT_EQ(open_seq(unit, name("s.rec"), 3), 0);
  ASSERT_EQ(begin_next(unit), 0);
  records::record_put_real(2.0f);
  records::record_put_int(4);
  ASSERT_EQ(close(unit), 0);
  auto b = RecordFileBuilder::sequential(ByteOrder::Little, false);
  b.i32(3).end_record().f32(2.0f).i32(4).end_record();
  EXPECT_BYTES(file_bytes("s.rec"), b.bytes());
  unit = 0;
  ASSERT_EQ(open_seq(unit, name("s.rec"), 1), 0);
  ASSERT_EQ(read_next(unit), 0);
  // Mode 1 starts at the first record, so the second read reaches the one just appended.
  ASSERT_EQ(read_next(unit), 0);
  float r = 0;
  std::int32_t i = 0;
  records::record_get_real(r);
  records::record_get_int(i);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(i, 4);
  // Without a descriptor the body length is the limit: the 8 bytes are used up, hence -34.
  records::record_get_int(i);
  EXPECT_EQ(st, -34);
}

// After a typed-record walk has moved the unit back, a new record still goes
// after the last one.
TEST_F(RecvaluesTest, NewSequentialRecordNeverLandsOverAnExistingOne) {
  auto b = RecordFileBuilder::sequential();
  b.i32(1).end_record("001I ").i32(2).end_record("001I ").i32(3).end_record("001I ");
  write_bytes("s.rec", b.bytes());
  for (std::int32_t back : {0, 1, 2}) {
    SCOPED_TRACE(back);
    records::recfile::reset_for_tests();
    write_bytes("s.rec", b.bytes());
    std::int32_t unit = 0;
    ASSERT_EQ(open_seq(unit, name("s.rec"), 3), 0);
    RecordUnit* u = records::record_unit_state(unit);
    u->current_record = back;
    u->record_position = 160 + 13 * back;   // the header of record back + 1
    ASSERT_EQ(begin_next(unit), 0);
    records::record_put_int(4);
    ASSERT_EQ(close(unit), 0);
    auto expect = b;
    // Copies the builder, so that b still describes the three original records in the next round.
    expect.i32(4).end_record("001I ");
    EXPECT_BYTES(file_bytes("s.rec"), expect.bytes());
  }
}

// ---- status target and sticky error ---------------------------------------

TEST_F(RecvaluesTest, FailuresGoToTheStatusOfTheLastEntryRoutine) {
  std::int32_t unit = 0;
  ASSERT_EQ(open_direct(unit, name("d.rec"), 2, "1R"), 0);
  std::int32_t first = 0;
  std::int32_t second = 0;
  // Calls the routine directly, because the fixture's wrapper would make st the target instead of
  // these two variables.
  records::record_begin_numbered(unit, 1, first);
  records::record_put_real(1.0f);
  EXPECT_EQ(first, 0);   // success leaves it untouched
  records::record_begin_numbered(unit, 2, second);
  records::record_put_int(1);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, -33);
  EXPECT_EQ(unit_error(unit), -33);
}

TEST_F(RecvaluesTest, UnitErrorStaysUntilTheUnitIsReopened) {
  auto b = RecordFileBuilder::direct("001R ", 4);
  b.f32(1).end_record().f32(2).end_record();
  write_bytes("d.rec", b.bytes());
  std::int32_t unit = 0;
  ASSERT_EQ(open_direct(unit, name("d.rec"), 1, "1R"), 0);
  ASSERT_EQ(read_numbered(unit, 1), 0);
  std::int32_t i = 0;
  records::record_get_int(i);
  EXPECT_EQ(st, -33);
  st = 0;
  // The record is fetched although the call returns the old error; the 2.0 read below comes from
  // record 2.
  EXPECT_EQ(read_numbered(unit, 2), -33);   // read, yet -33
  float r = 0;
  records::record_get_real(r);
  EXPECT_EQ(r, 2.0f);
  ASSERT_EQ(close(unit), 0);
  unit = 0;
  // Opening again starts with a clean unit error, so the same read now returns 0.
  ASSERT_EQ(open_direct(unit, name("d.rec"), 1, "1R"), 0);
  EXPECT_EQ(read_numbered(unit, 2), 0);
}

// ---- damaged records --------------------------------------------------------

TEST_F(RecvaluesTest, DamagedSequentialRecordsGiveAStatus) {
  struct Case {
    const char* what;
    std::string file;
    std::int32_t read;   // status of the read
    char get_kind;       // s: a string, I: five ints, i: one int
    std::int32_t get;    // status after the get, when the read succeeded
  };
  // The stored length is passed separately from the body, so that the two can disagree.
  auto raw = [](std::int16_t len, std::string body) {
    return RecordFileBuilder::sequential().raw_record(len, 0, body).bytes();
  };
  // Bodies whose length or descriptor cannot be used fail at the read with -25. Where the
  // descriptor is terminated and the body is complete, the read succeeds and the damage shows at
  // the get: a count of 9 with one character behind it, or 005I with 4 of its 20 bytes, gives -34,
  // and the token 0x1I gives -33.
  const Case cases[] = {
      {"descriptor without a zero byte", raw(10, "001I 001I "), -25, 'i', 0},
      {"descriptor longer than its room", raw(80, std::string(80, '1')), -25, 'i', 0},
      {"negative body length", raw(-5, "001I \0abcd"), -25, 'i', 0},
      {"string length past the body", raw(8, std::string("001S \0\x09x", 8)), 0, 's', -34},
      {"values fewer than the descriptor", raw(10, std::string("005I \0\1\2\3\4", 10)), 0, 'I', -34},
      {"damaged token", raw(10, std::string("0x1I \0\1\2\3\4", 10)), 0, 'i', -33},
      {"body past the end of the file", raw(90, std::string("001I \0\1\2\3\4", 10)), -25, 'i', 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    records::recfile::reset_for_tests();
    write_bytes("s.rec", c.file);
    std::int32_t unit = 0;
    ASSERT_EQ(open_seq(unit, name("s.rec"), 1), 0);
    EXPECT_EQ(read_next(unit), c.read);
    // After a failed read there is no record to get from, so the last field of those cases is not
    // looked at.
    if (c.read == 0) {
      std::int32_t i[5] = {};
      char text[16];
      if (c.get_kind == 's') records::record_get_string(text, 16);
      if (c.get_kind == 'I') records::record_get_ints(5, i);
      if (c.get_kind == 'i') records::record_get_int(i[0]);
      EXPECT_EQ(st, c.get);
    }
    EXPECT_EQ(close(unit), 0);
  }
}

}  // namespace
