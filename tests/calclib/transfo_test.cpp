/*
 * Exercises the mapping of points and boxes between coordinate frames and the reading of a tool's
 * machining window. The tests write small text files or load matrices into axis slots, call the
 * mapping and compare with values worked out by hand. The block transformation, the axis slots and
 * the channels keep their state between calls, so the fixtures reset them around each test. A
 * second group at the end adds the zone and the units, where the scale factor has to be stored
 * before the units are first used.
 */
#include "calclib/transfo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>

#include "services/channels.h"
#include "services/reperes.h"
#include "tests/support/env_fixture.h"

namespace calclib {
namespace {

// Row-vector 4x4 matrices: (x, y, z, 1) x M, row 3 the translation.
struct Mat4 {
  // Stored row by row: row r, column c is m[r * 4 + c], which puts the translation in m[12] to
  // m[14]. The row is the input coordinate, the column the output one.
  float m[16];
};

Mat4 identity4() {
  Mat4 a{};
  // The diagonal lies at every fifth element; the braces above have set the others to zero.
  a.m[0] = a.m[5] = a.m[10] = a.m[15] = 1.0f;
  return a;
}

// Rotation by 90 degrees about z, then a translation: (x, y, z) -> (-y + tx, x + ty, z + tz).
Mat4 turn_and_shift(float tx, float ty, float tz) {
  // Starts from zeros and not from the identity, because a 1 left on the diagonal would mix x into
  // x and y into y.
  Mat4 a{};
  a.m[0 * 4 + 1] = 1.0f;   // x goes into y
  a.m[1 * 4 + 0] = -1.0f;  // y goes into -x
  a.m[2 * 4 + 2] = 1.0f;
  a.m[12] = tx;
  a.m[13] = ty;
  a.m[14] = tz;
  a.m[15] = 1.0f;
  return a;
}

// A shear that leans the z axis toward x: (x, y, z) -> (x + k z, y, z).
Mat4 lean(float k) {
  Mat4 a = identity4();
  // Row 2, column 0 adds k times z to x: with k = 0.0002 a point at z = 1000 moves by 0.2 in x.
  a.m[2 * 4 + 0] = k;
  return a;
}

// Loads slot from a matrix; the inverse is computed independently of the table.
void load_slot(std::int32_t slot, const Mat4& to_part) {
  // One slot takes 32 numbers: first the matrix from the slot's frame to the part, then its
  // inverse.
  float both[32];
  for (int i = 0; i < 16; ++i) both[i] = to_part.m[i];
  // A failing ASSERT in a helper leaves only the helper; the calling test goes on with the slot
  // not loaded.
  ASSERT_EQ(services::matrix_invert(to_part.m, both + 16), 0);
  ASSERT_EQ(services::axis_define_matrices(slot, both), 0);
}

// Fixture that makes a zone directory inside the test's own one and points KVLZONE to it, so
// litrans finds zone/transfrm.dat only if the test has written it.
class TransfoTest : public testsupport::EnvTest {
 protected:
  void SetUp() override {
    EnvTest::SetUp();
    std::filesystem::create_directories(dir.file("zone"));
    set("KVLZONE", dir.file("zone"));
    services::env::reset_for_tests();
    services::reperes::reset_for_tests();
    services::channels::reset_for_tests();
    transfo::reset_for_tests();
  }
  void TearDown() override {
    transfo::reset_for_tests();
    services::channels::reset_for_tests();
    services::reperes::reset_for_tests();
    EnvTest::TearDown();
  }
};

// ---- Transformation block ---------------------------------------------------

// Direct: (x, y, z) -> (-y, x, 2z); inverse: (x, y, z) -> (y, -x, z/2).
constexpr const char* kActiveFile =
    "1\r\n"
    " 0 1 0\r\n"
    "-1 0 0\r\n"
    " 0 0 2\r\n"
    " 0 -1 0\r\n"
    " 1, 0, 0\r\n"
    " 0 0 0.5\r\n";

TEST_F(TransfoTest, MissingFileLeavesTheBlockInactive) {
  litrans();
  // The outputs start at 0, so a mapping that returned without writing them would fail, even
  // though the expected result is the input itself.
  float x = 0, y = 0, z = 0;
  trdir(1.0f, 2.0f, 3.0f, x, y, z);
  EXPECT_EQ(x, 1.0f);
  EXPECT_EQ(y, 2.0f);
  EXPECT_EQ(z, 3.0f);
  trinv(4.0f, 5.0f, 6.0f, x, y, z);
  EXPECT_EQ(x, 4.0f);
  EXPECT_EQ(y, 5.0f);
  EXPECT_EQ(z, 6.0f);
}

TEST_F(TransfoTest, ActiveFileMapsByRowsAndBack) {
  write("zone/transfrm.dat", kActiveFile);
  litrans();
  // litrans closes its channel once the matrices are read.
  EXPECT_FALSE(services::channel_is_open(kTransfoChannel));
  float x = 0, y = 0, z = 0;
  trdir(1.0f, 2.0f, 3.0f, x, y, z);
  // The point is a row vector, so each output sums down a column: x = 1*0 + 2*(-1) + 3*0 = -2, y =
  // 1*1 = 1, z = 3*2 = 6. All these values are exact in a float, which allows a comparison without
  // tolerance.
  EXPECT_EQ(x, -2.0f);
  EXPECT_EQ(y, 1.0f);
  EXPECT_EQ(z, 6.0f);
  float bx = 0, by = 0, bz = 0;
  trinv(x, y, z, bx, by, bz);
  EXPECT_EQ(bx, 1.0f);
  EXPECT_EQ(by, 2.0f);
  EXPECT_EQ(bz, 3.0f);

  // Switches the block off without a new read; the maps then copy their input.
  trstop();
  trdir(1.0f, 2.0f, 3.0f, x, y, z);
  EXPECT_EQ(x, 1.0f);
  EXPECT_EQ(y, 2.0f);
  EXPECT_EQ(z, 3.0f);
}

TEST_F(TransfoTest, FirstLineOtherThanOneIsInactiveAndTheRestUnread) {
  for (const char* first : {"2", "0", "-1"}) {
    SCOPED_TRACE(first);
    // The lines below would end the run if they were read.
    write("zone/transfrm.dat", std::string(first) + "\r\nnot a number\r\n");
    litrans();
    // The early way out has to close the channel as well, since the next pass loads the file
    // again.
    EXPECT_FALSE(services::channel_is_open(kTransfoChannel));
    float x = 0, y = 0, z = 0;
    trdir(1.0f, 2.0f, 3.0f, x, y, z);
    EXPECT_EQ(x, 1.0f);
    EXPECT_EQ(y, 2.0f);
    EXPECT_EQ(z, 3.0f);
  }
}

TEST_F(TransfoTest, ReloadingAnInactiveFileTurnsTheBlockOff) {
  write("zone/transfrm.dat", kActiveFile);
  litrans();
  write("zone/transfrm.dat", "2\r\n");
  // A second load must clear the active state of the first. If it did not, x below would be -2
  // instead of 1.
  litrans();
  float x = 0, y = 0, z = 0;
  trdir(1.0f, 2.0f, 3.0f, x, y, z);
  EXPECT_EQ(x, 1.0f);
}

TEST_F(TransfoTest, UnreadableMatrixLineIsARunTimeFailure) {
  // The second matrix line holds a letter. Once the first line has said 1, bad data ends the run
  // with code 1 instead of leaving the block inactive.
  write("zone/transfrm.dat", "1\r\n1 0 0\r\n0 x 0\r\n");
  EXPECT_EXIT(litrans(), ::testing::ExitedWithCode(1), "run-time error ");
}

TEST_F(TransfoTest, FileCutShortIsARunTimeFailure) {
  // The direct matrix is complete but the three lines of the inverse are missing; it is not
  // computed as a substitute.
  write("zone/transfrm.dat", "1\r\n1 0 0\r\n0 1 0\r\n0 0 1\r\n");
  EXPECT_EXIT(litrans(), ::testing::ExitedWithCode(1), "run-time error ");
}

TEST_F(TransfoTest, MapsAcceptTheirInputsAsOutputs) {
  write("zone/transfrm.dat", kActiveFile);
  litrans();
  float x = 1.0f, y = 2.0f, z = 3.0f;
  // The inputs have to be taken before any output is stored: the new y is the old x, so storing x
  // = -2 first would give y = -2 instead of 1.
  trdir(x, y, z, x, y, z);
  EXPECT_EQ(x, -2.0f);
  EXPECT_EQ(y, 1.0f);
  EXPECT_EQ(z, 6.0f);
  trinv(x, y, z, x, y, z);
  EXPECT_EQ(x, 1.0f);
  EXPECT_EQ(y, 2.0f);
  EXPECT_EQ(z, 3.0f);
}

// ---- Frame mapping ----------------------------------------------------------

TEST_F(TransfoTest, PointsRoundTripThroughAFrame) {
  // Here the calculation frame is itself turned and shifted, so each map has to go through two
  // slots: from one frame to the part and from the part to the other frame.
  load_slot(services::kAxisCalcul, turn_and_shift(5.0f, -3.0f, 2.0f));
  load_slot(4, turn_and_shift(100.0f, 20.0f, -7.5f));
  const float pts[][3] = {{0, 0, 0}, {12.5f, -40.25f, 3}, {-500, 250, 99}, {89999, 1, 1}};
  for (const auto& p : pts) {
    SCOPED_TRACE(p[0]);
    float fx = 0, fy = 0, fz = 0;
    calrep(p[0], p[1], p[2], fx, fy, fz, 4);
    float cx = 0, cy = 0, cz = 0;
    repcal(fx, fy, fz, cx, cy, cz, 4);
    // The tolerance grows with the coordinate, as float rounding does: 0.00001 at 0, but about 0.9
    // at 89999. This test only shows that the two maps undo each other; the next one fixes which
    // way each of them goes.
    EXPECT_NEAR(cx, p[0], 1e-5f * (1.0f + std::abs(p[0])));
    EXPECT_NEAR(cy, p[1], 1e-5f * (1.0f + std::abs(p[1])));
    EXPECT_NEAR(cz, p[2], 1e-5f * (1.0f + std::abs(p[2])));
  }
}

TEST_F(TransfoTest, FrameMapGivesTheFrameCoordinates) {
  // With the identity here, calculation coordinates equal part coordinates and only slot 4 has an
  // effect.
  load_slot(services::kAxisCalcul, identity4());
  load_slot(4, turn_and_shift(100.0f, 20.0f, -7.5f));
  // Frame point (1, 2, 3) is part point (-2 + 100, 1 + 20, 3 - 7.5).
  float x = 0, y = 0, z = 0;
  repcal(1.0f, 2.0f, 3.0f, x, y, z, 4);
  EXPECT_FLOAT_EQ(x, 98.0f);
  EXPECT_FLOAT_EQ(y, 21.0f);
  EXPECT_FLOAT_EQ(z, -4.5f);
  // The same variables in and out.
  calrep(x, y, z, x, y, z, 4);
  EXPECT_NEAR(x, 1.0f, 1e-5f);
  EXPECT_NEAR(y, 2.0f, 1e-5f);
  EXPECT_NEAR(z, 3.0f, 1e-5f);
}

TEST_F(TransfoTest, UnmappablePointsComeBackUnchanged) {
  load_slot(services::kAxisCalcul, identity4());
  load_slot(4, turn_and_shift(100.0f, 20.0f, -7.5f));
  struct Case { const char* what; float x; std::int32_t slot; };
  const Case cases[] = {
      {"undefined point", 95000.0f, 4},
      {"slot out of range", 1.0f, 9},
      {"slot zero", 1.0f, 0},
      {"slot never loaded", 1.0f, 5},
  };
  // The maps report no error. For an undefined coordinate or an unusable slot the caller gets its
  // own point back, in both directions, and cannot tell this from a mapped point. Slot 5 is in
  // range but empty, while 0 and 9 lie outside the range.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    float x = 0, y = 0, z = 0;
    repcal(c.x, 2.0f, 3.0f, x, y, z, c.slot);
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, 2.0f);
    EXPECT_EQ(z, 3.0f);
    calrep(c.x, 2.0f, 3.0f, x, y, z, c.slot);
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, 2.0f);
    EXPECT_EQ(z, 3.0f);
  }
}

TEST_F(TransfoTest, BoxAddWidensOnlyWhereThePointLiesOutside) {
  // A box is xmin, xmax, ymin, ymax, zmin, zmax. The empty one starts with limits that any
  // ordinary point replaces on both sides, so the first point becomes minimum and maximum at once.
  float box[6] = {kEmptyBoxMin, kEmptyBoxMax, kEmptyBoxMin, kEmptyBoxMax, kEmptyBoxMin, kEmptyBoxMax};
  boxadd(1.0f, -2.0f, 3.0f, box);
  EXPECT_EQ(box[0], 1.0f);
  EXPECT_EQ(box[1], 1.0f);
  EXPECT_EQ(box[2], -2.0f);
  EXPECT_EQ(box[3], -2.0f);
  EXPECT_EQ(box[4], 3.0f);
  EXPECT_EQ(box[5], 3.0f);
  boxadd(-4.0f, 0.0f, 3.5f, box);
  boxadd(0.0f, 7.0f, -1.0f, box);
  // Each axis is widened by itself: the second point lowers xmin to -4 and raises zmax to 3.5, the
  // third raises ymax to 7 and lowers zmin to -1.
  const float want[6] = {-4.0f, 1.0f, -2.0f, 7.0f, -1.0f, 3.5f};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(box[i], want[i]) << i;
}

TEST_F(TransfoTest, BoxOfThePartFrameIsTheBoxItself) {
  load_slot(services::kAxisCalcul, identity4());
  const float box[6] = {-10.5f, 20.25f, 3.0f, 40.0f, -5.0f, 15.0f};
  float out[6];
  boitrep(box, out, services::kAxisCad);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], box[i]) << i;
  // In place as well.
  float same[6] = {-10.5f, 20.25f, 3.0f, 40.0f, -5.0f, 15.0f};
  // With one array as input and output, the corners must be taken from the old limits before the
  // result overwrites them.
  boitrep(same, same, services::kAxisCad);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(same[i], box[i]) << i;
}

TEST_F(TransfoTest, BoxOfATurnedFrameHoldsItsTurnedCorners) {
  load_slot(services::kAxisCalcul, identity4());
  load_slot(4, turn_and_shift(100.0f, 20.0f, 1.0f));
  const float box[6] = {0.0f, 10.0f, 0.0f, 5.0f, 0.0f, 2.0f};
  float out[6];
  // Because x comes from -y, the order turns round: y = 5 gives xmin = 95 and y = 0 gives xmax =
  // 100. The limits must come from comparing mapped corners, not from mapping minimum to minimum.
  boitrep(box, out, 4);
  // x in [0, 10] -> y in [20, 30]; y in [0, 5] -> x in [95, 100]; z + 1.
  const float want[6] = {95.0f, 100.0f, 20.0f, 30.0f, 1.0f, 3.0f};
  for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(out[i], want[i]) << i;
}

TEST_F(TransfoTest, OnlyATiltedFrameTakesAllEightCorners) {
  load_slot(services::kAxisCalcul, identity4());
  // The height of 1000 makes a tiny lean visible: 0.00005 * 1000 = 0.05 in x. The two cases lie on
  // either side of the tilt tolerance.
  const float box[6] = {0.0f, 10.0f, 0.0f, 5.0f, 0.0f, 1000.0f};
  struct Case { const char* what; float lean_per_unit; float xmax; };
  const Case cases[] = {
      // 0.0005 per 10 units: not tilted; the top face counts by (xmin, ymin, zmax) alone,
      // which moves to x = 0.05, so xmax stays that of the bottom face.
      {"within tolerance", 0.00005f, 10.0f},
      // 0.002 per 10 units: tilted; (xmax, ymin, zmax) moves to x = 10 + 0.2 * 1000 / 1000.
      {"tilted", 0.0002f, 10.0f + 0.0002f * 1000.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Empties every slot, so the frame of the case before cannot remain; the calculation frame
    // then has to be loaded again too.
    services::reperes::reset_for_tests();
    load_slot(services::kAxisCalcul, identity4());
    load_slot(4, lean(c.lean_per_unit));
    float out[6];
    boitrep(box, out, 4);
    EXPECT_FLOAT_EQ(out[0], 0.0f);
    EXPECT_FLOAT_EQ(out[1], c.xmax);
    EXPECT_FLOAT_EQ(out[4], 0.0f);
    EXPECT_FLOAT_EQ(out[5], 1000.0f);
  }
}

TEST_F(TransfoTest, UndefinedCornersEnterTheBoxUnmapped) {
  load_slot(services::kAxisCalcul, identity4());
  load_slot(4, turn_and_shift(0.0f, 0.0f, 0.0f));
  // Corners with x = 95000 pass through; those with x = 1 turn to (-y, 1, z).
  const float box[6] = {1.0f, 95000.0f, 2.0f, 4.0f, 0.0f, 1.0f};
  float out[6];
  // The corners at x = 1 give x from -4 to -2 and y = 1, those at x = 95000 keep y from 2 to 4.
  // Together that is x from -4 to 95000 and y from 1 to 4, a box that mixes two frames.
  boitrep(box, out, 4);
  EXPECT_FLOAT_EQ(out[0], -4.0f);
  EXPECT_FLOAT_EQ(out[1], 95000.0f);
  EXPECT_FLOAT_EQ(out[2], 1.0f);
  EXPECT_FLOAT_EQ(out[3], 4.0f);
}

// ---- Machining window -------------------------------------------------------

constexpr const char* kNineFrameLines =
    "1 0 0\r\n0 1 0\r\n0 0 1\r\n0 0 0\r\n1 0 0\r\n0 1 0\r\n0 0 1\r\n0 0 0\r\nframe\r\n";

TEST_F(TransfoTest, WindowFromLinesTenAndEleven) {
  struct Case {
    const char* what;
    std::string tail;  // what follows the nine frame lines
    float scale;
    float want[4];
  };
  const Case cases[] = {
      {"both lines", "-5.5 20\r\n1.25, 30\r\n", 1.0f, {-5.5f, 20.0f, 1.25f, 30.0f}},
      {"scale 2", "0 100\r\n-10 10\r\n", 2.0f, {0.0f, 200.0f, -20.0f, 20.0f}},
      {"lines after the window", "0 100\r\n-10 10\r\nmore\r\n", 1.0f, {0.0f, 100.0f, -10.0f, 10.0f}},
      {"ten lines only", "0 100\r\n", 1.0f, {0.0f, 100.0f, -7.0f, -8.0f}},
      // Line 10 read, line 11 not: the x range is scaled all the same.
      {"ten lines, scale 2", "0 100\r\n", 2.0f, {0.0f, 200.0f, -7.0f, -8.0f}},
      {"line 11 unreadable", "0 100\r\nx y\r\n", 2.0f, {0.0f, 200.0f, -7.0f, -8.0f}},
      {"nine lines only", "", 2.0f, {-5.0f, -6.0f, -7.0f, -8.0f}},
      {"line 10 unreadable", "0 z\r\n1 2\r\n", 2.0f, {-5.0f, -6.0f, -7.0f, -8.0f}},
  };
  const std::string name = dir.sys("zone/window.mul");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write("zone/window.mul", std::string(kNineFrameLines) + c.tail);
    ASSERT_FALSE(services::channel_open_text(7, name, services::OpenAs::Existing));
    // Four different start values show which outputs were left alone. For the line "0 z" even the
    // first must stay -5: a pair is stored whole or not at all.
    float w[4] = {-5.0f, -6.0f, -7.0f, -8.0f};
    read_window(7, c.scale, w[0], w[1], w[2], w[3]);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(w[i], c.want[i]) << i;
    // read_window neither opens nor closes the channel; that is up to the caller, who must free it
    // before the next case opens 7 again.
    EXPECT_TRUE(services::channel_is_open(7));
    (void)services::channel_close(7);
  }
}

TEST_F(TransfoTest, WindowOfAShortFileLeavesEveryValue) {
  write("zone/short.mul", "1 0 0\r\n0 1 0\r\n");
  ASSERT_FALSE(services::channel_open_text(7, dir.sys("zone/short.mul"), services::OpenAs::Existing));
  float w[4] = {-5.0f, -6.0f, -7.0f, -8.0f};
  // The file ends inside the frame lines. This is no failure, unlike a short transformation file,
  // and the old values are not scaled either: a factor of 2 would turn -5 into -10.
  read_window(7, 2.0f, w[0], w[1], w[2], w[3]);
  EXPECT_EQ(w[0], -5.0f);
  EXPECT_EQ(w[1], -6.0f);
  EXPECT_EQ(w[2], -7.0f);
  EXPECT_EQ(w[3], -8.0f);
  (void)services::channel_close(7);
}

}  // namespace
}  // namespace calclib

// ---- Over the zone: the tool's frame file -------------------------------------
// These need the unit module.

#include "calclib/units.h"
#include "records/zone.h"

namespace calclib {
namespace {

// Adds to the transformation fixture what fenmul needs: an exchange directory in KVLTMPDIR and
// fresh zone and unit states.
class WindowZoneTest : public TransfoTest {
 protected:
  void SetUp() override {
    TransfoTest::SetUp();
    std::filesystem::create_directories(dir.file("tmp"));
    set("KVLTMPDIR", dir.file("tmp"));
    // Reset once more, because KVLTMPDIR was set after the base fixture had done its own reset.
    services::env::reset_for_tests();
    records::zone::reset_for_tests();
    units::reset_for_tests();
  }
  void TearDown() override {
    records::zone::reset_for_tests();
    units::reset_for_tests();
    TransfoTest::TearDown();
  }
  // Sets the zone's scale factor (before the first use of the units).
  static void set_scale(float scale) {
    // The record number goes in as 0 and must come back above 0, the sign that the factor was
    // stored.
    std::int32_t record = 0;
    records::zone_put_ec(record, scale);
    ASSERT_GT(record, 0);
  }
};

constexpr const char* kZoneFrameLines =
    "1 0 0\r\n0 1 0\r\n0 0 1\r\n0 0 0\r\n1 0 0\r\n0 1 0\r\n0 0 1\r\n0 0 0\r\nframe\r\n";

TEST_F(WindowZoneTest, WindowOfTheToolsFrameFileIsScaled) {
  set_scale(2.0f);
  write("zone/outil12.mul", std::string(kZoneFrameLines) + "0 100\r\n-10 10\r\n");
  float w[4] = {-1, -2, -3, -4};
  // Tool 12 leads to outil12.mul in the zone, and the zone's factor of 2 turns 0 100 into 0 to 200
  // and -10 10 into -20 to 20.
  fenmul(12, w[0], w[1], w[2], w[3]);
  EXPECT_EQ(w[0], 0.0f);
  EXPECT_EQ(w[1], 200.0f);
  EXPECT_EQ(w[2], -20.0f);
  EXPECT_EQ(w[3], 20.0f);
  // fenmul opens a channel of its own and has to give it back, so 3 is still the first free one.
  EXPECT_EQ(services::channel_first_free(), 3);
}

TEST_F(WindowZoneTest, WindowOfToolZeroComesFromTheExchangeDirectory) {
  write("tmp/outil.mul", std::string(kZoneFrameLines) + "1 2\r\n3 4\r\n");
  float w[4] = {-1, -2, -3, -4};
  // Tool 0 has no number in its file name and is looked up in KVLTMPDIR, not in the zone. No scale
  // was stored, so the values arrive as written.
  fenmul(0, w[0], w[1], w[2], w[3]);
  EXPECT_EQ(w[0], 1.0f);
  EXPECT_EQ(w[1], 2.0f);
  EXPECT_EQ(w[2], 3.0f);
  EXPECT_EQ(w[3], 4.0f);
}

TEST_F(WindowZoneTest, WindowWithoutAFrameFileIsLeft) {
  float w[4] = {-1, -2, -3, -4};
  // Without outil12.mul the call returns quietly, so a caller must fill in its defaults
  // beforehand.
  fenmul(12, w[0], w[1], w[2], w[3]);
  EXPECT_EQ(w[0], -1.0f);
  EXPECT_EQ(w[1], -2.0f);
  EXPECT_EQ(w[2], -3.0f);
  EXPECT_EQ(w[3], -4.0f);
}

}  // namespace
}  // namespace calclib

