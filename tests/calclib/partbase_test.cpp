#include "calclib/partbase.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "records/recfile.h"
#include "services/reperes.h"
#include "tests/support/env_fixture.h"
#include "tests/support/record_builder.h"
#include "tests/support/stdio_capture.h"

namespace calclib {
namespace {

using Rec = std::vector<float>;
using Pt = std::vector<float>;

constexpr float E = 99998.0f;   // sequence end record

// A direct file of reals written byte by byte: records of `words` floats.
std::string direct_file(std::int32_t words, const std::vector<Rec>& records) {
  const std::string descriptor = (words < 10 ? "00" : "0") + std::to_string(words) + "R ";
  auto b = testsupport::RecordFileBuilder::direct(descriptor, 4 * words);
  for (const Rec& r : records) {
    for (std::int32_t k = 0; k < words; ++k) b.f32(k < static_cast<std::int32_t>(r.size()) ? r[k] : 0.0f);
    b.end_record();
  }
  return b.bytes();
}

// An entity record: type, state, word 6, words 8 and 11 (first records in bases 8 and 11).
Rec entity(float state, float word6, float first8, float first11, float code = 0.0f, float value = 0.0f) {
  return {1, 0, state, 0, code, word6, value, first8, 0, 0, first11, 0};
}

// A whole base: header (count and base lengths), settings, reserved, entities.
std::vector<Rec> base_records(const std::vector<Rec>& entities, float len8 = 0, float len11 = 0) {
  std::vector<Rec> all;
  Rec head(12, 0.0f);
  head[0] = static_cast<float>(9 + entities.size());
  head[1] = static_cast<float>(entities.size());
  head[7] = len8;
  head[10] = len11;
  all.push_back(head);
  for (int i = 2; i <= 9; ++i) all.push_back(Rec(12, 0.0f));
  for (const Rec& e : entities) all.push_back(e);
  return all;
}

// Reads the file as the format lays it out, independently of the reader.
struct RawDirect {
  std::string bytes;
  std::int32_t word(std::size_t offset) const {
    std::int32_t v = 0;
    std::memcpy(&v, bytes.data() + offset, 4);
    return v;
  }
  std::int32_t count() const { return word(16); }
  float value(std::int32_t record, std::int32_t k, std::int32_t words) const {
    const std::size_t at = static_cast<std::size_t>(word(12)) + 128 + static_cast<std::size_t>(record - 1) * 4 * words +
                           4 * static_cast<std::size_t>(k - 1);
    float v = 0.0f;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  }
};

struct Mat4 {
  float m[16];
};

Mat4 translation(float tx, float ty, float tz) {
  Mat4 a{};
  a.m[0] = a.m[5] = a.m[10] = a.m[15] = 1.0f;
  a.m[12] = tx;
  a.m[13] = ty;
  a.m[14] = tz;
  return a;
}

void expect_box(const float* box, std::initializer_list<float> want) {
  int k = 0;
  for (float w : want) {
    SCOPED_TRACE(k);
    EXPECT_FLOAT_EQ(box[k], w);
    ++k;
  }
}

class PartBaseTest : public testsupport::EnvTest {
 protected:
  void SetUp() override {
    EnvTest::SetUp();
    std::filesystem::create_directories(dir.file("zone"));
    set("KVLZONE", dir.file("zone"));
    services::env::reset_for_tests();
    services::reperes::reset_for_tests();
    records::recfile::reset_for_tests();
    partbase::reset_for_tests();
  }
  void TearDown() override {
    fermpart();
    partbase::reset_for_tests();
    records::recfile::reset_for_tests();
    services::reperes::reset_for_tests();
    EnvTest::TearDown();
  }

  std::string zone(const std::string& name) const { return dir.file("zone/" + name); }
  void write_base(const std::vector<Rec>& records) {
    testsupport::write_file(zone("basepart.bas"), direct_file(12, records));
  }
  void write_points(const std::string& name, const std::vector<Pt>& points) {
    testsupport::write_file(zone(name), direct_file(3, points));
  }
  RawDirect raw(const std::string& name) const { return RawDirect{testsupport::read_file(zone(name))}; }
};

// ---- encoded pairs ----------------------------------------------------------------

TEST(PartBasePairs, EncodeAndDecode) {
  struct Case {
    std::int32_t v;
    float a, c;
  };
  const Case cases[] = {{0, 0, 0},           {17, 17, 0},         {4999999, 4999999, 0},
                        {5000000, -5000, 0}, {12345678, -12345, 678}, {99999999, -99999, 999}};
  for (const Case& t : cases) {
    SCOPED_TRACE(t.v);
    float a = 1.0f, c = 1.0f;
    codatt(t.v, a, c);
    EXPECT_EQ(a, t.a);
    EXPECT_EQ(c, t.c);
    std::int32_t back = -1;
    decatt(a, c, back);
    EXPECT_EQ(back, t.v);
  }
  std::int32_t v = 0;
  decatt(17.0f, 5.0f, v);   // a non-negative first word stands alone
  EXPECT_EQ(v, 17);
  decatt(-3.0e9f, 999.0f, v);   // a damaged pair saturates instead of overflowing
  EXPECT_EQ(v, 2147483647);
}

TEST(PartBaseAccumulator, ResetWidenCopy) {
  partbase::reset_for_tests();
  float box[6];
  accraz();
  accbox(box);
  expect_box(box, {9999999, -9999999, 9999999, -9999999, 9999999, -9999999});
  accpt(1, -2, 3);
  accpt(-4, 5, 0.5f);
  accbox(box);
  expect_box(box, {-4, 1, -2, 5, 0.5f, 3});
}

// ---- opening --------------------------------------------------------------------------

TEST_F(PartBaseTest, MissingBaseInReadOnlyModeIsNeverCreated) {
  float rec[12];
  for (std::int32_t n : {1, 10, 500}) {
    SCOPED_TRACE(n);
    std::int32_t st = 0;
    lipart(n, rec, st);
    EXPECT_EQ(st, 1);
  }
  std::int32_t st = 0, n = -1;
  numpart(12, n, st);
  EXPECT_EQ(st, 1);
  EXPECT_EQ(n, 0);
  EXPECT_FALSE(testsupport::file_exists(zone("basepart.bas")));
  // A missing companion base: 1 first, then counted open; its reads report the record code.
  ouvvisu(st);
  EXPECT_EQ(st, 1);
  ouvvisu(st);
  EXPECT_EQ(st, 0);
  float x = 0, y = 0, z = 0;
  livisu(1, x, y, z, st);
  EXPECT_LT(st, 0);
  EXPECT_FALSE(testsupport::file_exists(zone("basevisu.bas")));
}

TEST_F(PartBaseTest, NewBaseInUpdateModeHoldsNineRecordsAndItsFirstEntityIsTen) {
  modpart(3);
  std::int32_t st = -1;
  ouvpart(st);
  ASSERT_EQ(st, 0);
  std::int32_t n = 0;
  crepart(2, n, st);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(n, 10);
  crepart(1, n, st);
  EXPECT_EQ(n, 11);
  fermpart();
  const RawDirect f = raw("basepart.bas");
  EXPECT_EQ(f.count(), 11);
  EXPECT_EQ(f.value(1, 1, 12), 11.0f);   // record count
  EXPECT_EQ(f.value(1, 2, 12), 1.0f);    // type-1 entities
  EXPECT_EQ(f.value(1, 3, 12), 1.0f);    // type-2 entities
  EXPECT_EQ(f.value(10, 1, 12), 2.0f);
  EXPECT_EQ(f.value(11, 1, 12), 1.0f);
  for (std::int32_t r = 2; r <= 9; ++r) EXPECT_EQ(f.value(r, 1, 12), 0.0f);
}

TEST_F(PartBaseTest, UnknownEntityTypeChangesNothing) {
  modpart(3);
  std::int32_t st = 0, n = 0;
  crepart(1, n, st);
  n = -7;
  const std::string out = testsupport::capture_stdout(dir, [&] { crepart(5, n, st); });
  EXPECT_EQ(out, "Unknown entity type\n");
  EXPECT_EQ(st, 1);
  EXPECT_EQ(n, -7);
  fermpart();
  EXPECT_EQ(raw("basepart.bas").count(), 10);
}

TEST_F(PartBaseTest, HeaderCountIsRounded) {
  struct Case {
    float word1;
    std::int32_t last;   // last readable entity record
  };
  for (const Case t : {Case{9.5f, 10}, Case{9.4f, 9}}) {
    SCOPED_TRACE(t.word1);
    std::vector<Rec> recs = base_records({entity(1, 0, 0, 0)});
    recs[0][0] = t.word1;
    write_base(recs);
    float rec[12];
    std::int32_t st = -1;
    lipart(10, rec, st);
    EXPECT_EQ(st, t.last == 10 ? 0 : 1);
    fermpart();
  }
}

TEST_F(PartBaseTest, ReadBeyondTheCountLeavesTheRecord) {
  write_base(base_records({entity(1, 0, 0, 0, 7042, 2.5f)}));
  float rec[12];
  for (float& w : rec) w = -1.0f;
  std::int32_t st = 0;
  lipart(11, rec, st);
  EXPECT_EQ(st, 1);
  lipart(0, rec, st);   // record 0 is the file's free block
  EXPECT_EQ(st, 1);
  for (float w : rec) EXPECT_EQ(w, -1.0f);
  lipart(10, rec, st);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(rec[4], 7042.0f);
  std::int32_t code = 0, state = 0;
  licode(10, code, st);
  EXPECT_EQ(code, 7042);
  lietat(10, state, st);
  EXPECT_EQ(state, 1);
  float v = 0;
  lival(10, v, st);
  EXPECT_EQ(v, 2.5f);
  std::int32_t iv = 0;
  float rv = 0;
  liatt(10, 13, iv, rv, st);   // no word 13
  EXPECT_EQ(st, 1);
}

// A companion length in the header beyond the records of the base (up to
// the integer limit) is cut to them: the next point goes right after the
// last record, never far past the end of the file.
TEST_F(PartBaseTest, CompanionLengthPastItsRecordsIsCutToThem) {
  for (float len8 : {1000.0f, 2147483647.0f, 1e10f, -7.0f}) {
    SCOPED_TRACE(len8);
    write_base(base_records({entity(1, 0, 1, 0)}, len8));
    write_points("basevisu.bas", {{E, 0, 0}, {1, 2, 3}, {E, 0, 0}});
    modpart(3);
    std::int32_t st = 0;
    ouvvisu(st);
    ASSERT_EQ(st, 0);
    std::int32_t len = 0;
    lgbase(8, len);
    EXPECT_EQ(len, len8 < 0.0f ? 0 : 3);
    if (len8 > 0.0f) {
      ajvisu(4, 5, 6);
      lgbase(8, len);
      EXPECT_EQ(len, 4);
    }
    fermpart();
    const RawDirect r = raw("basevisu.bas");
    if (len8 > 0.0f) {
      EXPECT_EQ(r.count(), 4);
      EXPECT_EQ(r.value(4, 1, 3), 4.0f);
      EXPECT_LE(r.bytes.size(), 1024u);
    }
    partbase::reset_for_tests();
    records::recfile::reset_for_tests();
  }
}

TEST_F(PartBaseTest, WriteIntoAReadOnlyBaseReportsItsCode) {
  write_base(base_records({entity(1, 0, 0, 0)}));
  const std::string before = testsupport::read_file(zone("basepart.bas"));
  std::int32_t st = 0;
  ecetat(10, 3, st);
  EXPECT_EQ(st, -13);
  fermpart();
  EXPECT_EQ(testsupport::read_file(zone("basepart.bas")), before);
}

// ---- a base written by the record routines and read back -------------------------------

class BuiltBaseTest : public PartBaseTest {
 protected:
  // Entity 10: visualisation points and a box; 11: face pieces, word 6 = 3,
  // group 7; 12: not selected; 13: pair-coded sequence in base 10.
  void build() {
    modpart(3);
    std::int32_t st = 0, n = 0;
    for (int i = 0; i < 4; ++i) {
      crepart(1, n, st);
      ASSERT_EQ(st, 0);
      ecetat(n, 1, st);
    }
    ecetat(12, 2, st);
    debvisu(10, st);
    ASSERT_EQ(st, 0);
    for (const Pt& p : std::vector<Pt>{{12, 0, 0}, {90000, 0, 0}, {14, 2, 5}}) ajvisu(p[0], p[1], p[2]);
    savvisu();
    debvisu(12, st);   // entity 12 is not selected: its far points stay out
    ajvisu(-500, -500, -500);
    savvisu();
    debface(11, st);
    // A 2 x 3 grid and a polyline piece of 2 points.
    ajface(1, 0, 0);
    ajface(2, 3, 0);
    for (const Pt& p : std::vector<Pt>{{20, 1, 1}, {21, 1, 1}, {20, 2, 1}, {21, 2, 95000}, {20, 3, 1}, {22, 3, 2}})
      ajface(p[0], p[1], p[2]);
    ajface(4, 0, 0);
    ajface(2, 0, 0);
    ajface(25, -1, 1);
    ajface(26, 4, 3);
    ajface(0, 0, 0);
    savface();
    ecatt6(11, 3, st);
    eccode(11, 7001, st);
    ecval(10, 4.0f, st);
    ecval(11, -2.0f, st);
    const float box10[6] = {1, 2, 3, 4, 5, 6};
    const float nobox[6] = {99999, 0, 0, 0, 0, 0};
    ecbox(10, box10, st);
    ecbox(11, box10, st);
    ecbox(13, nobox, st);
    debusis(13, st);
    ajusis(1, 1, 1);
    savusis();
    fermpart();
    modpart(1);
  }
};

TEST_F(BuiltBaseTest, EntitiesAndSequencesReadBack) {
  build();
  std::int32_t st = -1, v = 0;
  lideb8(10, v, st);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(v, 3);   // record 1 is the base's first end record, 2 the sequence's own
  lideb10(13, v, st);
  EXPECT_EQ(v, 3);
  lietat(12, v, st);
  EXPECT_EQ(v, 2);
  lietat(13, v, st);
  EXPECT_EQ(v, 2);   // a box without extent
  ouvvisu(st);
  ASSERT_EQ(st, 0);
  std::int32_t len = 0;
  lgbase(8, len);
  EXPECT_EQ(len, 7);
  std::int32_t header = 0;
  lientet(8, header, st);
  EXPECT_EQ(header, 7);
  float x = 0, y = 0, z = 0;
  livisu(6, x, y, z, st);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(x, E);
  livisu(5, x, y, z, st);
  EXPECT_EQ(x, 14.0f);
  EXPECT_EQ(z, 5.0f);
  float box[6];
  libox(10, box, st);
  EXPECT_EQ(st, 0);
  expect_box(box, {1, 2, 3, 4, 5, 6});
  // Raw layout of the point base: end record, then the sequence.
  fermpart();
  const RawDirect f = raw("basevisu.bas");
  EXPECT_EQ(f.count(), 7);
  EXPECT_EQ(f.value(1, 1, 3), E);
  EXPECT_EQ(f.value(2, 1, 3), E);
  EXPECT_EQ(f.value(3, 1, 3), 12.0f);
  EXPECT_EQ(raw("baseusis.bas").value(3, 1, 3), 1.0f);
}

TEST_F(BuiltBaseTest, PartBoxFromPointsByMode) {
  build();
  float box[6];
  std::int32_t st = -1;
  boitpart(2, box, st);
  EXPECT_EQ(st, 0);
  // Entity 10: (12,0,0), (14,2,5); entity 11: grid without (21,2,95000), polyline.
  expect_box(box, {12, 26, -1, 4, 0, 5});
  boitpart(1, box, st);   // entity 11 left out
  expect_box(box, {12, 14, 0, 2, 0, 5});
  boitent(11, box);
  expect_box(box, {20, 26, -1, 4, 1, 3});
}

TEST_F(BuiltBaseTest, PartBoxMapsIntoTheCalculationFrame) {
  build();
  float both[32];
  const Mat4 to_part = translation(10, 20, 30);
  std::memcpy(both, to_part.m, sizeof to_part.m);
  ASSERT_EQ(services::matrix_invert(to_part.m, both + 16), 0);
  ASSERT_EQ(services::axis_define_matrices(services::kAxisCalcul, both), 0);
  float box[6];
  boitpart(1, box);
  expect_box(box, {2, 4, -20, -18, -30, -25});
}

TEST_F(BuiltBaseTest, BoxOfSelectedStoredBoxesAndValueRange) {
  build();
  float box[6];
  boitsel(2, box);
  // Entity 10 and 11 carry (1..2, 3..4, 5..6); 13 has no box and no base-8 sequence.
  expect_box(box, {1, 2, 3, 4, 5, 6});
  boitsel(1, box);
  expect_box(box, {1, 2, 3, 4, 5, 6});
  float vmin = 0, vmax = 0;
  minmaxv(vmin, vmax);   // only entity 10 has word 8 and no word 6 of 3
  EXPECT_EQ(vmin, 4.0f);
  EXPECT_EQ(vmax, 4.0f);
}

TEST_F(BuiltBaseTest, GroupOperationsTouchOnlyTheGroup) {
  build();
  ecvalgr(7, 9.5f);
  etagr3(7);
  std::int32_t st = 0, s = 0;
  float v = 0;
  lival(11, v, st);
  EXPECT_EQ(v, 9.5f);
  lietat(11, s, st);
  EXPECT_EQ(s, 3);
  lival(10, v, st);
  EXPECT_EQ(v, 4.0f);
  lietat(10, s, st);
  EXPECT_EQ(s, 1);
  etagr1(7);
  lietat(11, s, st);
  EXPECT_EQ(s, 1);
}

// ---- fixtures written from the format ---------------------------------------------------

TEST_F(PartBaseTest, SeparatorsArePassedOver) {
  write_base(base_records({entity(1, 0, 3, 0)}, 6));
  write_points("basevisu.bas", {{E, E, E}, {E, E, E}, {12, 0, 0}, {90000, 0, 0}, {14, 2, 5}, {E, E, E}});
  float box[6];
  std::int32_t st = -1;
  boitpart(1, box, st);
  EXPECT_EQ(st, 0);
  expect_box(box, {12, 14, 0, 2, 0, 5});
}

TEST_F(PartBaseTest, CompanionBaseGetsItsEndRecordOnlyInUpdateMode) {
  write_base(base_records({entity(1, 0, 2, 0)}, 3));
  write_points("basevisu.bas", {{E, E, E}, {E, E, E}, {1, 2, 3}});
  std::int32_t st = -1;
  ouvvisu(st);
  EXPECT_EQ(st, 0);
  fermpart();
  EXPECT_EQ(raw("basevisu.bas").count(), 3);
  modpart(3);
  ouvvisu(st);
  EXPECT_EQ(st, 0);
  fermpart();
  EXPECT_EQ(raw("basevisu.bas").count(), 4);
  EXPECT_EQ(raw("basevisu.bas").value(4, 1, 3), E);
  EXPECT_EQ(raw("basepart.bas").value(1, 8, 12), 4.0f);
}

// A sequence whose end record is missing stops at the base's length; a file
// cut short ends the walk at its first unreadable record (the unit then
// reports its failure on every read, so nothing more of it is taken); the
// walk of a grid whose counts run past the base ends as well.
TEST_F(PartBaseTest, TruncatedBasesEndTheWalks) {
  struct Case {
    const char* what;
    float len8;
    std::string visu;
    float len11;
    std::string face;
    std::vector<float> box;
  };
  const std::string points = direct_file(3, {{E, E, E}, {E, E, E}, {12, 0, 0}, {14, 2, 5}});
  // Header and count say 6 records; the file holds 4.
  const std::string cut = testsupport::RecordFileBuilder::direct("003R ", 12)
                              .f32(E).f32(E).f32(E).end_record()
                              .f32(E).f32(E).f32(E).end_record()
                              .f32(12).f32(0).f32(0).end_record()
                              .f32(14).f32(2).f32(5).end_record()
                              .count(6)
                              .bytes();
  // A grid of 100000 x 100000 points of which the base holds one.
  const std::string grid = direct_file(3, {{E, E, E}, {1, 0, 0}, {100000, 100000, 0}, {13, 7, 1}});
  const std::vector<float> seen = {12, 14, 0, 2, 0, 5};
  const std::vector<float> empty = {9999999, -9999999, 9999999, -9999999, 9999999, -9999999};
  const Case cases[] = {
      {"no end record", 4, points, 0, {}, seen},
      {"file cut short", 6, cut, 0, {}, empty},
      {"grid past the base", 4, points, 4, grid, {12, 14, 0, 7, 0, 5}},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.what);
    fermpart();
    partbase::reset_for_tests();
    write_base(base_records({entity(1, 0, 3, t.len11 > 0 ? 2 : 0)}, t.len8, t.len11));
    testsupport::write_file(zone("basevisu.bas"), t.visu);
    if (t.face.empty()) {
      std::filesystem::remove(zone("baseface.bas"));
    } else {
      testsupport::write_file(zone("baseface.bas"), t.face);
    }
    float box[6];
    std::int32_t st = -1;
    boitpart(2, box, st);
    EXPECT_EQ(st, 0);
    for (int k = 0; k < 6; ++k) EXPECT_FLOAT_EQ(box[k], t.box[static_cast<std::size_t>(k)]) << k;
    boitent(10, box);
    for (int k = 0; k < 6; ++k) EXPECT_FLOAT_EQ(box[k], t.box[static_cast<std::size_t>(k)]) << k;
  }
}

TEST_F(PartBaseTest, EntityCountPastTheFileEndsThePass) {
  std::vector<Rec> recs = base_records({entity(1, 0, 2, 0)}, 3);
  recs[0][0] = 50.0f;
  write_base(recs);
  write_points("basevisu.bas", {{E, E, E}, {3, 4, 5}, {E, E, E}});
  float box[6];
  std::int32_t st = -1;
  boitpart(2, box, st);
  EXPECT_EQ(st, 0);
  expect_box(box, {3, 3, 4, 4, 5, 5});
  float vmin = 0, vmax = 0;
  minmaxv(vmin, vmax);
  EXPECT_EQ(vmin, 0.0f);
}

// A header that cannot be read gives the empty box and a status, never the
// box an earlier query left in the accumulator or zeros.
TEST_F(PartBaseTest, UnreadableHeaderGivesTheEmptyBox) {
  accraz();
  accpt(0, 0, 0);
  float box[6];
  std::int32_t st = 0;
  boitpart(2, box, st);   // no base at all
  EXPECT_EQ(st, 1);
  expect_box(box, {9999999, -9999999, 9999999, -9999999, 9999999, -9999999});
  testsupport::write_file(zone("basepart.bas"), direct_file(12, {}));   // no record 1
  accpt(0, 0, 0);
  st = 0;
  boitpart(2, box, st);
  EXPECT_NE(st, 0);
  expect_box(box, {9999999, -9999999, 9999999, -9999999, 9999999, -9999999});
  boitsel(2, box);
  expect_box(box, {999999, -999999, 999999, -999999, 999999, -999999});
}

}  // namespace
}  // namespace calclib
