// Record file format and record units: golden bytes of the writer, header
// checks, byte order, unit numbering, the mends of open and close, the exit
// handler, truncated files.
#include "records/recfile.h"

#include "records/recvalues.h"
#include "services/exits.h"
#include "services/printers.h"
#include "tests/records/record_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

using namespace recordtest;
using records::RecordUnit;

// Drives the record-file routines on files in a test directory and compares the results byte for
// byte with what RecordFileBuilder lays out. A test opens a unit in mode 1 (read), 2 (new) or 3
// (update), begins or reads records on it, puts or gets values, and closes it. A begun record
// stays pending until the next begin or the close writes it, so the bytes are compared after the
// close. Puts and gets take no status; their errors reach the variable given to the last begin or
// read. Injected faults and child processes cover failing writes and program exit.
constexpr std::uint32_t kMaxFloatBits = 0x7F7FFFFFu;

// The alias below gives the exit tests a suite name ending in DeathTest, which GoogleTest runs
// ahead of the other suites.
class RecfileTest : public RecordTest {};
using RecfileDeathTest = RecfileTest;

// ---- golden bytes ---------------------------------------------------------

TEST_F(RecfileTest, NewSequentialFileIsTheBareHeader) {
  // Unit 0 asks for a free unit, and the open stores the number it took, here 1.
  std::int32_t unit = 0;
  ASSERT_EQ(open_seq(unit, name("s.rec"), 2), 0);
  EXPECT_EQ(unit, 1);
  EXPECT_EQ(close(unit), 0);
  EXPECT_BYTES(file_bytes("s.rec"), RecordFileBuilder::sequential().bytes());
}

TEST_F(RecfileTest, NewDirectFileHoldsDescriptorAndFreeBlock) {
  std::int32_t unit = 0;
  ASSERT_EQ(open_direct(unit, name("d.rec"), 3, "12R"), 0);
  EXPECT_EQ(close(unit), 0);
  const std::string bytes = file_bytes("d.rec");
  EXPECT_BYTES(bytes, RecordFileBuilder::direct("012R ", 48).bytes());
  ASSERT_EQ(bytes.size(), 294u);
  // The 160-byte header and the 6 descriptor bytes, "012R " and a NUL, end at 166, which the word
  // at 12 holds. The 128 bytes left run to the file size of 294, held in the word at 8.
  EXPECT_EQ(services::get_i32le(reinterpret_cast<const unsigned char*>(bytes.data()) + 12), 166);
  EXPECT_EQ(services::get_i32le(reinterpret_cast<const unsigned char*>(bytes.data()) + 8), 294);
  EXPECT_EQ(bytes.substr(160, 6), std::string("012R \0", 6));
}

TEST_F(RecfileTest, SequentialTypedRecordsAreFramedWithTheirDescriptor) {
  std::int32_t unit = 0;
  ASSERT_EQ(open_seq(unit, name("s.rec"), 2), 0);
  ASSERT_EQ(begin_next(unit), 0);
  // Two integers in a row share one descriptor item, so this record is described as 002I 001R
  // 001S.
  records::record_put_int(7);
  records::record_put_int(-8);
  records::record_put_real(1.5f);
  // The trailing blanks are dropped: the file holds the counted string ABC.
  records::record_put_string("ABC  ", 5);
  ASSERT_EQ(begin_next(unit), 0);
  records::record_put_double(2.25);
  records::record_put_chars("xy", 2);
  EXPECT_EQ(close(unit), 0);
  EXPECT_EQ(st, 0);

  auto b = RecordFileBuilder::sequential();
  b.i32(7).i32(-8).f32(1.5f).counted("ABC").end_record("002I 001R 001S ");
  b.f64(2.25).chars("xy").end_record("001D 002C ");
  const std::string bytes = file_bytes("s.rec");
  EXPECT_BYTES(bytes, b.bytes());
  EXPECT_EQ(bytes.substr(160, 4), b.word16(32) + b.word16(0));   // body 16 + 16
}

TEST_F(RecfileTest, DirectRecordsSitAtTheirOffsetsAndGapsHoldTheTemplate) {
  std::int32_t unit = 0;
  ASSERT_EQ(open_direct(unit, name("d.rec"), 2, "2R,1R"), 0);
  // Record 3 of an empty file lies past two records that are never put; both must come out as the
  // template, three largest-float words each.
  ASSERT_EQ(begin_numbered(unit, 3), 0);
  const float v[3] = {1.0f, 2.0f, 3.0f};
  records::record_put_reals(3, v);
  // Beginning record 0 writes record 3. Record 0 lies in the free block ahead of record 1; the
  // integer replaces its first word, and the two words not put keep the template value.
  ASSERT_EQ(begin_numbered(unit, 0), 0);
  records::record_put_int(5);
  EXPECT_EQ(close(unit), 0);
  EXPECT_EQ(st, 0);

  auto b = RecordFileBuilder::direct("003R ", 12);
  b.i32(5).u32(kMaxFloatBits).u32(kMaxFloatBits).end_free_block();
  for (int r = 0; r < 2; ++r) b.u32(kMaxFloatBits).u32(kMaxFloatBits).u32(kMaxFloatBits).end_record();
  b.f32(1.0f).f32(2.0f).f32(3.0f).end_record();
  EXPECT_BYTES(file_bytes("d.rec"), b.bytes());
}

TEST_F(RecfileTest, SuccessfulOpenLeavesTheStatusAlone) {
  std::int32_t unit = 0;
  // A store of 0 would overwrite the 77, so a caller has to set its status to 0 itself before it
  // tests it.
  std::int32_t status = 77;
  const std::string n = name("s.rec");
  records::fbopens(unit, n.data(), static_cast<std::int32_t>(n.size()), 2, status);
  EXPECT_EQ(status, 77);
  EXPECT_EQ(records::record_file_close(unit), services::Status::Ok);
}

// ---- header checks and open failures ------------------------------------

struct OpenFailure {
  const char* what;
  std::string bytes;      // the file, empty: missing
  bool direct;            // fbopend "12R" instead of fbopens
  std::int32_t mode;
  // Expected twice: as the status of the open and as the unit's unit_error.
  std::int32_t status;
};

// Here -21 stands for a file that cannot be opened, -25 for one that is too short or inconsistent,
// -27 for a wrong tag and -13 for a wrong mode or access kind. Mode 257 has 1 as its low byte, so
// the whole integer has to be checked. The direct first word is set to 160, where the descriptor
// would put it at 166.
TEST_F(RecfileTest, OpenFailuresLeaveTheUnitClosedWithItsCode) {
  const std::string seq = RecordFileBuilder::sequential().i32(1).end_record("001I ").bytes();
  const std::string dir12 = RecordFileBuilder::direct("012R ", 48).bytes();
  const OpenFailure cases[] = {
      {"missing, sequential read", "", false, 1, -21},
      {"missing, sequential update", "", false, 3, -21},
      {"missing, direct read", "", true, 1, -21},
      {"shorter than a header", seq.substr(0, 159), false, 1, -25},
      {"shorter than a header, update", seq.substr(0, 100), false, 3, -25},
      {"bad tag", "XXXX" + seq.substr(4), false, 1, -27},
      {"bad tag, direct", "KRVM" + dir12.substr(4), true, 1, -27},
      {"header without records", RecordFileBuilder::sequential().bytes(), false, 1, -25},
      {"sequential open of a direct file", dir12, false, 1, -13},
      {"sequential update of a direct file", dir12, false, 3, -13},
      {"direct open of a sequential file", seq, true, 1, -13},
      {"direct update of a sequential file", seq, true, 3, -13},
      {"mode 0", seq, false, 0, -13},
      {"mode 4", seq, false, 4, -13},
      {"mode 257", seq, false, 257, -13},
      {"direct mode 4", dir12, true, 4, -13},
      {"last record past the end", RecordFileBuilder::sequential().i32(1).end_record("001I ").bytes().substr(0, 163),
       false, 3, -25},
      {"first word inside the header", RecordFileBuilder::sequential().first_word(0).i32(1).end_record("001I ").bytes(),
       false, 3, -25},
      {"direct first word off its descriptor", RecordFileBuilder::direct("012R ", 48).first_word(160).bytes(), true,
       3, -25},
      {"stored descriptor cut", dir12.substr(0, 200), true, 1, -25},
  };
  for (const OpenFailure& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = "f.rec";
    // The cases share one file name, and a case with empty bytes needs the file to be absent.
    std::remove(path(file).c_str());
    if (!c.bytes.empty()) write_bytes(file, c.bytes);
    std::int32_t unit = 0;
    const std::int32_t got = c.direct ? open_direct(unit, name(file), c.mode, "12R") : open_seq(unit, name(file), c.mode);
    EXPECT_EQ(got, c.status);
    // Though the open failed, unit now names a real unit, since the state of unit 0 would be null.
    // That unit keeps the error code but holds no open file.
    RecordUnit* u = records::record_unit_state(unit);
    ASSERT_NE(u, nullptr);
    EXPECT_FALSE(u->open);
    EXPECT_EQ(u->unit_error, c.status);
    EXPECT_FALSE(u->file.is_open());
    EXPECT_EQ(file_bytes(file), c.bytes);   // a failed open changes nothing
  }
}

TEST_F(RecfileTest, NameAndUnitFailures) {
  std::int32_t unit = 0;
  EXPECT_EQ(open_seq(unit, name(std::string(128, 'a')), 2), -13);
  EXPECT_EQ(open_direct(unit, name(std::string(128, 'a')), 2, "1R"), -13);
  // A negative unit is refused, while 0 asks for a free one and a positive number is used as
  // given.
  unit = -1;
  EXPECT_EQ(open_seq(unit, name("s.rec"), 2), -11);
  EXPECT_EQ(open_direct(unit, name("d.rec"), 2, "1R"), -11);
  // A trailing run of blanks and control characters is not part of the name.
  unit = 5;
  // The 200 added characters make the argument longer than the names refused above, so the
  // trimming has to come before the length check.
  std::string padded = name("s.rec") + std::string(200, ' ');
  padded[padded.size() - 3] = '\t';
  EXPECT_EQ(open_seq(unit, padded, 2), 0);
  EXPECT_TRUE(testsupport::file_exists(path("s.rec")));
}

TEST_F(RecfileTest, OpeningAnOpenUnitGives14AndLeavesItsHolderAlone) {
  std::int32_t unit = 0;
  ASSERT_EQ(open_seq(unit, name("a.rec"), 2), 0);
  // This is the status variable of the record left pending below; the refused open must report to
  // its own argument and not to this one.
  std::int32_t holder = 0;
  ASSERT_EQ(begin_next(unit), 0);
  records::record_begin_next(unit, holder);
  std::int32_t other = 0;
  const std::string n = name("b.rec");
  records::fbopens(unit, n.data(), static_cast<std::int32_t>(n.size()), 2, other);
  EXPECT_EQ(other, -14);
  RecordUnit* u = records::record_unit_state(unit);
  EXPECT_TRUE(u->open);
  EXPECT_EQ(u->unit_error, 0);
  EXPECT_EQ(u->name, name("a.rec"));
  EXPECT_EQ(holder, 0);
}

TEST_F(RecfileTest, DescriptorParsing) {
  struct Case {
    const char* text;
    const char* normalised;   // null: -31
    std::int32_t length;
  };
  const Case cases[] = {
      {"12R", "012R ", 48},
      {"3R,2R", "005R ", 20},
      {"1R2I", "001R 002I ", 12},
      {"  R, ,C  W\tI D L", "001R 001C 001W 001I 001D 001L ", 4 + 1 + 2 + 4 + 8 + 1},
      {"999R", "999R ", 3996},
      {"000R", "000R ", 0},
      {"2R 0I 3R", "002R 003R ", 20},
      {"1R 1I 1R 1I 1R 1I 1R 1I 1R 1I 1R 1I", "001R 001I 001R 001I 001R 001I 001R 001I 001R 001I 001R 001I ", 48},
      {"1R 1I 1R 1I 1R 1I 1R 1I 1R 1I 1R 1I 1R", nullptr, 0},
      {"1234R", nullptr, 0},
      {"12S", nullptr, 0},
      {"12r", nullptr, 0},
      {"12", nullptr, 0},
      {"", nullptr, 0},
      {" , ", nullptr, 0},
      {"999R 1R", nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The marker shows that a refused text leaves the caller's string as it was, with no
    // half-built descriptor in it.
    std::string out = "untouched";
    std::int32_t length = -1;
    const services::Status s = records::parse_direct_descriptor(c.text, out, length);
    if (c.normalised == nullptr) {
      EXPECT_EQ(s, services::Status::Syntax);
      EXPECT_EQ(out, "untouched");
    } else {
      EXPECT_EQ(s, services::Status::Ok);
      EXPECT_EQ(out, c.normalised);
      EXPECT_EQ(length, c.length);
    }
  }
}

TEST_F(RecfileTest, DescriptorFailureGoesStraightToTheStatus) {
  std::int32_t unit = 0;
  EXPECT_EQ(open_direct(unit, name("d.rec"), 2, "1234R"), -31);
  // The descriptor is parsed before a unit or a file is taken, so there is no unit state to hold
  // this error.
  EXPECT_EQ(unit, 0);
  EXPECT_FALSE(testsupport::file_exists(path("d.rec")));
}

TEST_F(RecfileTest, StoredDescriptorMustMatch) {
  struct Case {
    const char* made;
    const char* asked;
    std::int32_t status;
  };
  // Both sides are compared in normalised form: 6R,6R becomes 012R and matches, while a different
  // count or an extra item on either side gives -33.
  const Case cases[] = {
      {"12R", "12R", 0}, {"12R", "6R,6R", 0}, {"12R", "6R", -33}, {"12R", "12R 1I", -33}, {"12R 1I", "12R", -33},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.made) + " / " + c.asked);
    std::int32_t unit = 0;
    ASSERT_EQ(open_direct(unit, name("d.rec"), 2, c.made), 0);
    ASSERT_EQ(close(unit), 0);
    for (std::int32_t mode : {1, 3}) {
      // An earlier open left its unit number here; 0 asks for a free unit again.
      unit = 0;
      EXPECT_EQ(open_direct(unit, name("d.rec"), mode, c.asked), c.status);
      if (c.status == 0) {
        EXPECT_EQ(close(unit), 0);
      }
    }
  }
}

// ---- unit numbering -------------------------------------------------------

TEST_F(RecfileTest, FreeUnitsFillAChunkThenTheNewestChunkFirst) {
  std::int32_t units[17];
  for (int i = 0; i < 17; ++i) {
    units[i] = 0;
    ASSERT_EQ(open_seq(units[i], name("u" + std::to_string(i)), 2), 0);
    // A chunk holds 16 units numbered from its base + 1, so units 1 to 16 fill the first chunk and
    // unit 17 makes the chunk of base 16.
    EXPECT_EQ(units[i], i + 1);
  }
  ASSERT_EQ(close(3), 0);
  // The chunk of base 16 was made last: its free slots come first.
  EXPECT_EQ(records::record_unit_free(), 18);
  // Unit 3 is closed already and its second close fails, so the results are dropped.
  for (int i = 0; i < 17; ++i) (void)records::record_file_close(units[i]);
}

TEST_F(RecfileTest, OpeningUnit40MakesItsChunkAtOnce) {
  std::int32_t unit = 40;
  ASSERT_EQ(open_seq(unit, name("u40"), 2), 0);
  // Unit 40 lies in the chunk of base 32, which holds units 33 to 48. No other chunk has been
  // made, so 33 is the first free unit and not 1.
  EXPECT_EQ(records::record_unit_free(), 33);
  std::int32_t u = 0;
  std::int32_t status = 0;
  records::record_unit_free_f(u, status);
  EXPECT_EQ(u, 33);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(records::record_unit_state(0), nullptr);
  EXPECT_EQ(records::record_unit_state(-3), nullptr);
  EXPECT_EQ(close(40), 0);
}

TEST_F(RecfileTest, CloseOfUnknownOrClosedUnits) {
  EXPECT_EQ(close(0), -11);
  EXPECT_EQ(close(-2), -11);
  // Unit 9 is a valid number that is not open, hence -12; the numbers below 1 give -11.
  EXPECT_EQ(close(9), -12);
}

TEST_F(RecfileTest, RecordCountOfAnOpenUnit) {
  EXPECT_EQ(records::record_file_count(0), -11);
  EXPECT_EQ(records::record_file_count(40), -11);   // no chunk: none is made
  EXPECT_EQ(records::record_unit_free(), 1);        // so the first chunk is still base 0
  auto b = RecordFileBuilder::direct("003R ", 12);
  b.end_free_block().f32(1.0f).f32(2.0f).f32(3.0f).end_record().f32(4.0f).f32(5.0f).f32(6.0f).end_record();
  const float r[3] = {1.0f, 2.0f, 3.0f};
  write_bytes("d.rec", b.bytes());
  std::int32_t unit = 0;
  ASSERT_EQ(open_direct(unit, name("d.rec"), 3, "3R"), 0);
  // Record 0 sits in the free block and is not counted, which leaves records 1 and 2.
  EXPECT_EQ(records::record_file_count(unit), 2);
  ASSERT_EQ(begin_numbered(unit, 4), 0);   // record 3 is written as the template
  records::record_put_reals(3, r);
  ASSERT_EQ(begin_numbered(unit, 1), 0);   // writes record 4
  // The count follows the highest record written, gaps included, and not the number of records
  // that were put. Record 4 enters it when the next begin writes it.
  EXPECT_EQ(records::record_file_count(unit), 4);
  // The chunk of this unit exists by now, so the unit is known but closed: -12, where unit 40
  // above gave -11.
  EXPECT_EQ(records::record_file_count(unit + 1), -12);
  ASSERT_EQ(close(unit), 0);
  EXPECT_EQ(records::record_file_count(unit), -12);
}

// Words 4 and 20, the title, the closed-at-exit flag and the padding are
// carried through an update; bytes 152 and 153 are set again.
TEST_F(RecfileTest, HeaderRewriteCarriesTheUnreadFields) {
  for (const bool sequential : {true, false}) {
    for (const ByteOrder order : {ByteOrder::Little, ByteOrder::Big}) {
      SCOPED_TRACE(std::string(sequential ? "sequential " : "direct ") + (order == ByteOrder::Big ? "big" : "little"));
      // The builder comes in by value, so the changed bytes stay out of start and expected.
      auto carried = [&](RecordFileBuilder b) {
        // Bytes 4 to 7 all differ, so a word swapped on reading but not on writing would show. The
        // title has a NUL at byte 26 and a z at byte 151, so a copy that stopped at the NUL would
        // lose the z.
        const std::uint8_t fields[][2] = {{4, 0x11}, {5, 0x22}, {6, 0x33}, {7, 0x44}, {20, 5},  {23, 8},
                                          {24, 'T'}, {25, 'i'}, {26, 0},   {151, 'z'}, {157, 9}, {159, 7}};
        for (const auto& f : fields) b.header_byte(f[0], f[1]);
        return b;
      };
      auto start = sequential ? RecordFileBuilder::sequential(order) : RecordFileBuilder::direct("001I ", 4, order);
      // Copied before the records are added: expected gets the same first record and then the
      // integer 2 that the update appends.
      auto expected = start;
      if (!sequential) {
        start.end_free_block();
        expected.end_free_block();
      }
      start.i32(1).end_record(sequential ? "001I " : "");
      expected.i32(1).end_record(sequential ? "001I " : "").i32(2).end_record(sequential ? "001I " : "");
      // The file starts with 0 and 7 in bytes 152 and 153, while the expected bytes keep the
      // builder's own values there, so the rewrite has to restore them.
      write_bytes("h.rec", carried(start).header_byte(152, 0).header_byte(153, 7).bytes());
      std::int32_t unit = 0;
      if (sequential) {
        ASSERT_EQ(open_seq(unit, name("h.rec"), 3), 0);
        ASSERT_EQ(begin_next(unit), 0);
      } else {
        ASSERT_EQ(open_direct(unit, name("h.rec"), 3, "1I"), 0);
        ASSERT_EQ(begin_numbered(unit, 2), 0);
      }
      records::record_put_int(2);
      ASSERT_EQ(close(unit), 0);
      EXPECT_BYTES(file_bytes("h.rec"), carried(expected).bytes());
    }
  }
}

// ---- sequential update ------------------------------------------------------

TEST_F(RecfileTest, SequentialUpdatePositionsPastTheLastRecord) {
  std::int32_t unit = 0;
  write_bytes("s.rec", RecordFileBuilder::sequential().bytes());
  ASSERT_EQ(open_seq(unit, name("s.rec"), 3), 0);
  RecordUnit* u = records::record_unit_state(unit);
  // With no records in the file, the next one goes right behind the 160-byte header.
  EXPECT_EQ(u->record_position, 160);
  EXPECT_EQ(u->current_record, 0);
  ASSERT_EQ(close(unit), 0);

  auto b = RecordFileBuilder::sequential();
  b.i32(1).end_record("001I ").i32(2).i32(3).end_record("002I ").counted("hello").end_record("001S ");
  write_bytes("s.rec", b.bytes());
  unit = 0;
  ASSERT_EQ(open_seq(unit, name("s.rec"), 3), 0);
  u = records::record_unit_state(unit);
  // Opening for update makes the last record the current one, so the next begin appends record 4.
  EXPECT_EQ(u->current_record, 3);
  EXPECT_EQ(u->record_position, static_cast<std::int64_t>(b.bytes().size()));
  EXPECT_EQ(read_next(unit), -23);   // nothing after the last record
  // The begin starts record 4 even though it returns -23: the put and the close below write it.
  ASSERT_EQ(begin_next(unit), -23);  // the sticky error of the read
  records::record_put_short(9);
  ASSERT_EQ(close(unit), 0);
  b.i16(9).end_record("001W ");
  EXPECT_BYTES(file_bytes("s.rec"), b.bytes());
}

// ---- byte order -----------------------------------------------------------

TEST_F(RecfileTest, SwappedSequentialFileStaysSwappedThroughAnUpdate) {
  auto b = RecordFileBuilder::sequential(ByteOrder::Big);
  b.i32(0x01020304).f32(1.5f).end_record("001I 001R ").i16(-2).end_record("001W ");
  write_bytes("s.rec", b.bytes());
  std::int32_t unit = 0;
  ASSERT_EQ(open_seq(unit, name("s.rec"), 3), 0);
  // The big-endian file is marked as swapped, and the record appended below has to follow the
  // file's order, not the machine's, or one file would mix both.
  EXPECT_TRUE(records::record_unit_state(unit)->swapped);
  ASSERT_EQ(begin_next(unit), 0);
  records::record_put_int(-7);
  records::record_put_double(0.1);
  ASSERT_EQ(close(unit), 0);
  b.i32(-7).f64(0.1).end_record("001I 001D ");
  EXPECT_BYTES(file_bytes("s.rec"), b.bytes());
}

TEST_F(RecfileTest, SwappedDirectFileIsReadAndWrittenInItsOwnOrder) {
  auto b = RecordFileBuilder::direct("002R 001I ", 12, ByteOrder::Big);
  b.f32(1.25f).f32(-3.0f).i32(42).end_record();
  write_bytes("d.rec", b.bytes());
  std::int32_t unit = 0;
  ASSERT_EQ(open_direct(unit, name("d.rec"), 3, "2R 1I"), 0);
  ASSERT_EQ(read_numbered(unit, 1), 0);
  float r[2] = {};
  std::int32_t i = 0;
  records::record_get_reals(2, r);
  records::record_get_int(i);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(r[0], 1.25f);
  EXPECT_EQ(r[1], -3.0f);
  EXPECT_EQ(i, 42);
  ASSERT_EQ(begin_numbered(unit, 3), 0);   // record 2 becomes the template
  records::record_put_reals(2, r);
  records::record_put_int(i);
  ASSERT_EQ(close(unit), 0);
  b.u32(kMaxFloatBits).u32(kMaxFloatBits).u32(0x7FFFFFFFu).end_record();
  b.f32(1.25f).f32(-3.0f).i32(42).end_record();
  EXPECT_BYTES(file_bytes("d.rec"), b.bytes());
}

// ---- mends of open and close --------------------------------------------

TEST_F(RecfileTest, NewDirectFileShowsNoOldRecordsWhenTheOldCannotBeDeleted) {
  auto old = RecordFileBuilder::direct("003R ", 12);
  old.f32(1).f32(2).f32(3).end_record().f32(4).f32(5).f32(6).end_record();
  write_bytes("d.rec", old.bytes());
  // With the unlink failing, the old file and its two records are still there, so the open has to
  // empty the file itself. Otherwise record 1 would be readable below instead of giving -23.
  faults().fail_unlink = true;
  std::int32_t unit = 0;
  ASSERT_EQ(open_direct(unit, name("d.rec"), 2, "3R"), 0);
  EXPECT_EQ(faults().fired, 1);
  EXPECT_EQ(records::record_unit_state(unit)->header.count, 0);
  EXPECT_EQ(read_numbered(unit, 1), -23);
  ASSERT_EQ(close(unit), 0);
  EXPECT_BYTES(file_bytes("d.rec"), RecordFileBuilder::direct("003R ", 12).bytes());
}

TEST_F(RecfileTest, UpdateNeverTruncatesAFileItFailedToOpen) {
  auto b = RecordFileBuilder::direct("003R ", 12);
  b.f32(1).f32(2).f32(3).end_record();
  write_bytes("d.rec", b.bytes());
  // An open that fails on an existing file must not fall through to creating one, which would
  // empty it and lose the record.
  faults().fail_open_existing_rw = true;
  std::int32_t unit = 0;
  EXPECT_EQ(open_direct(unit, name("d.rec"), 3, "3R"), -21);
  EXPECT_GE(faults().fired, 1);
  EXPECT_BYTES(file_bytes("d.rec"), b.bytes());
  // An absent file is created all the same.
  unit = 0;
  // Update creates a missing file for direct access, whereas a sequential update of a missing file
  // gives -21.
  ASSERT_EQ(open_direct(unit, name("new.rec"), 3, "3R"), 0);
  ASSERT_EQ(close(unit), 0);
  EXPECT_BYTES(file_bytes("new.rec"), RecordFileBuilder::direct("003R ", 12).bytes());
}

TEST_F(RecfileTest, FailedHeaderRewriteAtCloseGives26) {
  for (bool direct : {false, true}) {
    SCOPED_TRACE(direct ? "direct" : "sequential");
    std::int32_t unit = 0;
    ASSERT_EQ(direct ? open_direct(unit, name("f.rec"), 2, "1I") : open_seq(unit, name("f.rec"), 2), 0);
    ASSERT_EQ(begin_next(unit), 0);
    records::record_put_int(1);
    // Offset 0 is the header. The pending record lies at a later offset, so its write succeeds and
    // the failure is the header's alone.
    faults().fail_pwrite_at = 0;
    EXPECT_EQ(close(unit), -26);
    faults().fail_pwrite_at = -1;
    RecordUnit* u = records::record_unit_state(unit);
    EXPECT_FALSE(u->open);   // closed all the same
    EXPECT_EQ(u->unit_error, -26);
    // The failed close has already given up the unit, so a second try gives -12 and cannot write
    // the header after all.
    EXPECT_EQ(close(unit), -12);
  }
}

TEST_F(RecfileTest, FailedDescriptorRewriteAtCloseGives26) {
  std::int32_t unit = 0;
  ASSERT_EQ(open_direct(unit, name("d.rec"), 2, "1I"), 0);
  // The descriptor sits right behind the header, at offset 160, and is written again at close.
  faults().fail_pwrite_at = 160;
  EXPECT_EQ(close(unit), -26);
}

TEST_F(RecfileTest, PendingRecordThatCannotBeWrittenKeepsTheUnitOpen) {
  std::int32_t unit = 0;
  ASSERT_EQ(open_seq(unit, name("s.rec"), 2), 0);
  ASSERT_EQ(begin_next(unit), 0);
  records::record_put_int(1);
  faults().fail_pwrite_nonzero = true;
  // Unlike a failed header write, a failed record write leaves the unit open, so a second close is
  // possible. That one no longer tries the record and returns 0.
  EXPECT_EQ(close(unit), -26);
  EXPECT_TRUE(records::record_unit_state(unit)->open);
  faults().fail_pwrite_nonzero = false;
  EXPECT_EQ(close(unit), 0);
  // The record was lost, and the header says so.
  EXPECT_BYTES(file_bytes("s.rec"), RecordFileBuilder::sequential().bytes());
}

// ---- expanded open and delete -----------------------------------------------

TEST_F(RecfileTest, ExpandedOpenAndDelete) {
  std::int32_t unit = 0;
  // A value other than 0 shows that kfbopend stores its status on success too, where fbopens
  // leaves the variable alone.
  std::int32_t status = 5;
  const std::string n = name("k.rec") + "   ";
  records::kfbopend(unit, n.data(), static_cast<std::int32_t>(n.size()), 2, "2R", 2, status);
  EXPECT_EQ(status, 0);   // the clean expansion's status
  ASSERT_GT(unit, 0);
  EXPECT_EQ(records::record_file_close(unit), services::Status::Ok);
  EXPECT_TRUE(testsupport::file_exists(path("k.rec")));

  // The name still carries three trailing blanks, which the delete has to trim just as the open
  // did.
  records::kfbdel(n.data(), static_cast<std::int32_t>(n.size()), status);
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(testsupport::file_exists(path("k.rec")));
  records::kfbdel(n.data(), static_cast<std::int32_t>(n.size()), status);
  EXPECT_EQ(status, -21);
  // A directory is not deleted.
  const std::string d = dir.sys();
  records::kfbdel(d.data(), static_cast<std::int32_t>(d.size()), status);
  EXPECT_EQ(status, -21);
}

TEST_F(RecfileTest, NamesThatDoNotFitTheExpansionOpenAndDeleteNothing) {
  // The 400 characters overflow the expansion, which gives -32 before a unit is taken. The 200
  // characters of mid pass the expansion and then fail the open's own length check with -13.
  const std::string long_name = name(std::string(400, 'n'));
  std::int32_t unit = 0;
  std::int32_t status = 0;
  records::kfbopend(unit, long_name.data(), static_cast<std::int32_t>(long_name.size()), 2, "1R", 2, status);
  EXPECT_EQ(status, -32);
  EXPECT_EQ(unit, 0);
  records::kfbdel(long_name.data(), static_cast<std::int32_t>(long_name.size()), status);
  EXPECT_EQ(status, -32);
  // Fits the expansion but not a record-file name.
  const std::string mid = name(std::string(200, 'n'));
  records::kfbopend(unit, mid.data(), static_cast<std::int32_t>(mid.size()), 2, "1R", 2, status);
  EXPECT_EQ(status, -13);
}

// ---- exits ----------------------------------------------------------------

// Opens a unit, writes one record and leaves it pending: the exit handler
// must write it and the header.
void write_one_pending(const std::string& n) {
  // The exit handling runs after this function may have returned, and record_begin_next was given
  // this variable for a record that is still pending. Static storage keeps it alive until then.
  static std::int32_t status = 0;
  std::int32_t unit = records::record_unit_free();
  records::fbopens(unit, n.data(), static_cast<std::int32_t>(n.size()), 2, status);
  records::record_begin_next(unit, status);
  records::record_put_int(1);
  // This begin writes the first record, which leaves the second one pending for the exit.
  records::record_begin_next(unit, status);
  records::record_put_int(2);
}

std::string two_records_closed_at_exit() {
  auto b = RecordFileBuilder::sequential();
  // Byte 156 marks a file that was closed by the exit handling; an ordinary close does not set it.
  b.i32(1).end_record("001I ").i32(2).end_record("001I ").header_byte(156, 1);
  return b.bytes();
}

TEST_F(RecfileDeathTest, StopClosesEveryUnit) {
  const std::string n = name("s.rec");
  // Death tests match standard error, so the child sends its standard output there to let the Stop
  // line be seen. The parent compares the file after the child has ended.
  EXPECT_EXIT(
      {
        ::dup2(2, 1);
        write_one_pending(n);
        services::stop();
      },
      ::testing::ExitedWithCode(0), "^Stop - Program terminated.\n$");
  EXPECT_BYTES(file_bytes("s.rec"), two_records_closed_at_exit());
}

TEST_F(RecfileDeathTest, FatalEndClosesEveryUnit) {
  const std::string n = name("s.rec");
  // print_fatal ends the process itself with 255; the pending record and the header still have to
  // reach the disk.
  EXPECT_EXIT(
      {
        write_one_pending(n);
        services::print_fatal("broken");
      },
      ::testing::ExitedWithCode(255), "broken");
  EXPECT_BYTES(file_bytes("s.rec"), two_records_closed_at_exit());
}

TEST_F(RecfileDeathTest, RecordExitEndsWithOneAfterClosing) {
  const std::string n = name("s.rec");
  // An end through record_exit gives 1, which tells it from a stop, 0, and a fatal end, 255.
  EXPECT_EXIT(
      {
        write_one_pending(n);
        records::record_exit();
      },
      ::testing::ExitedWithCode(1), "");
  EXPECT_BYTES(file_bytes("s.rec"), two_records_closed_at_exit());
}

// The handler is registered by the first chunk, even when the first routine
// of the run is a free-unit request. The child is a fresh process (the
// threadsafe style re-runs this test alone), so nothing registered it before.
TEST(RecfileExitTest, HandlerIsRegisteredWhateverRoutineComesFirst) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string where;
  std::unique_ptr<testsupport::TempDir> owned;
  // The child runs this body from the start. Finding the variable set, it writes into the parent's
  // directory; with a directory of its own, the parent would look for s.rec in the wrong place.
  if (const char* env = std::getenv("KVL_RECFILE_EXIT_DIR")) {
    where = env;
  } else {
    owned = std::make_unique<testsupport::TempDir>();
    where = owned->path();
    ::setenv("KVL_RECFILE_EXIT_DIR", where.c_str(), 1);
  }
  const std::string file = where + "/s.rec";
  EXPECT_EXIT(
      {
        write_one_pending(file);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  ::unsetenv("KVL_RECFILE_EXIT_DIR");
  EXPECT_BYTES(testsupport::read_file(file), two_records_closed_at_exit());
}

TEST_F(RecfileTest, CloseAllMarksAndClosesEveryUnit) {
  std::int32_t a = 0;
  // Unit 20 lies in the chunk of base 16 and the first file's unit in the chunk of base 0, so the
  // closing has to go through more than one chunk.
  std::int32_t b = 20;
  ASSERT_EQ(open_seq(a, name("a.rec"), 2), 0);
  ASSERT_EQ(open_direct(b, name("b.rec"), 2, "1R"), 0);
  write_bytes("c.rec", RecordFileBuilder::sequential().i32(1).end_record("001I ").bytes());
  std::int32_t c = 0;
  ASSERT_EQ(open_seq(c, name("c.rec"), 1), 0);
  records::record_files_close_all_f();
  // The unit used last is closed along with the others, so no current unit may be left pointing at
  // it.
  EXPECT_EQ(records::record_current_unit(), nullptr);
  EXPECT_BYTES(file_bytes("a.rec"), RecordFileBuilder::sequential().header_byte(156, 1).bytes());
  EXPECT_BYTES(file_bytes("b.rec"), RecordFileBuilder::direct("001R ", 4).header_byte(156, 1).bytes());
  // Read only: never rewritten.
  EXPECT_BYTES(file_bytes("c.rec"), RecordFileBuilder::sequential().i32(1).end_record("001I ").bytes());
}

// ---- truncated files --------------------------------------------------------

TEST_F(RecfileTest, TruncatedFilesGiveAStatusNeverACrash) {
  auto seq = RecordFileBuilder::sequential();
  seq.i32(1).f32(2).end_record("001I 001R ").counted("abcdef").end_record("001S ").f64(3).end_record("001D ");
  auto dir3 = RecordFileBuilder::direct("002R 001I ", 12);
  dir3.f32(1).f32(2).end_free_block();
  dir3.f32(1).f32(2).i32(3).end_record().f32(4).f32(5).i32(6).end_record();
  for (bool direct : {false, true}) {
    const std::string good = direct ? dir3.bytes() : seq.bytes();
    // Lengths run from empty to whole in steps of one byte, so the cut falls in turn inside the
    // header, the framing or stored descriptor, and the data.
    for (std::size_t len = 0; len <= good.size(); ++len) {
      SCOPED_TRACE((direct ? "direct cut at " : "sequential cut at ") + std::to_string(len));
      const std::string cut = good.substr(0, len);
      write_bytes("t.rec", cut);
      std::int32_t unit = 0;
      const std::int32_t s = direct ? open_direct(unit, name("t.rec"), 1, "2R 1I") : open_seq(unit, name("t.rec"), 1);
      if (len < 160) {
        EXPECT_EQ(s, -25);
      }
      if (s == 0) {
        // Reads alone: every record whole, then -23 at the end or -25 at the cut.
        int reads = 0;
        std::int32_t r = 0;
        // Direct records start at 0. Both files hold three records, so the limit of 4 lies past
        // the end and the last read has to fail even on the whole file.
        for (int n = direct ? 0 : 1; n <= 4; ++n) {
          r = direct ? read_numbered(unit, n) : read_next(unit);
          if (r != 0) break;
          ++reads;
        }
        EXPECT_TRUE(r == -23 || r == -25) << r;
        // On a cut file the number of readable records depends on the cut, so the count is checked
        // for the whole file alone.
        if (len == good.size()) {
          EXPECT_EQ(reads, 3);
        }
        EXPECT_EQ(close(unit), 0);
        // Reads with gets of every kind: whatever the gets meet, a status.
        unit = 0;
        // The file is opened afresh so that the second pass starts at the first record, without
        // the error that ended the first pass.
        ASSERT_EQ(direct ? open_direct(unit, name("t.rec"), 1, "2R 1I") : open_seq(unit, name("t.rec"), 1), 0);
        for (int n = direct ? 0 : 1; n <= 4; ++n) {
          r = direct ? read_numbered(unit, n) : read_next(unit);
          float f[2];
          std::int32_t i = 0;
          char text[8];
          double d = 0;
          // The gets take no account of the record's descriptor and run even after a failed read;
          // they have to end in a status whatever they meet.
          records::record_get_reals(2, f);
          records::record_get_int(i);
          records::record_get_string(text, 8);
          records::record_get_double(d);
        }
        EXPECT_LT(st, 0);
        EXPECT_EQ(close(unit), 0);
      }
      // Opening, reading and closing in mode 1 must leave the cut bytes as they are.
      EXPECT_EQ(file_bytes("t.rec"), cut);
      // An update of the cut file opens or fails, and closes cleanly.
      unit = 0;
      // The bytes are not compared after this open, since closing an updated file rewrites its
      // header.
      const std::int32_t u = direct ? open_direct(unit, name("t.rec"), 3, "2R 1I") : open_seq(unit, name("t.rec"), 3);
      if (u == 0) {
        EXPECT_EQ(close(unit), 0);
      }
    }
  }
}

}  // namespace
