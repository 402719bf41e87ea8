#include "programs/finishers/pathlift/pathlift.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "programs/zlclose/dropbase.h"
#include "services/channels.h"
#include "tests/programs/finishers/pathlift/pathlift_zone.h"
#include "tests/programs/zlclose/facebase_fixture.h"

namespace pathlift {
namespace {

using zlclose::testing::Element;
using zlclose::testing::FaceBaseFiles;
using zlclose::testing::rectangle;

// Drop of the runs below: a torus of tube radius 5 and radius 1, widened by
// 1.0 along a link, so it stands 6 above a flat face.
constexpr float kRb = 5.0f;
constexpr float kTorus = 1.0f;
constexpr float kOverFace = kRb + 1.0f;
// zref, zsafe (the drop's height where it finds nothing) and c = L + R0.
constexpr float kZref = 2.0f;
constexpr float kZsafe = 50.0f;
constexpr float kC = 5.0f;

std::string header_line(float value) {
  char b[64];
  std::snprintf(b, sizeof b, "%10.2f%10d%10d%6d\r\n", static_cast<double>(value), 0, 0, 0);
  return b;
}

std::string point_line(float x, float y, float z, int code) {
  char b[80];
  const bool two = z >= 90000.0f || x <= -10000.0f || y <= -10000.0f || z <= -10000.0f;
  std::snprintf(b, sizeof b, two ? "%10.2f%10.2f%10.2f%6d\r\n" : "%10.3f%10.3f%10.3f%6d\r\n",
                static_cast<double>(x), static_cast<double>(y), static_cast<double>(z), code);
  return b;
}

struct Pt {
  float x, y, z;
  int code;
};

class PathliftTest : public zlclose::testing::FaceBaseTest {
 protected:
  void SetUp() override {
    FaceBaseTest::SetUp();
    services::channels::reset_for_tests();
    program::reset_for_tests();
  }
  void TearDown() override {
    services::channel_close_all();
    services::channels::reset_for_tests();
    program::reset_for_tests();
    FaceBaseTest::TearDown();
  }

  // A lower face z = 0 for x up to 50 and an upper face z = 10 beyond it.
  void step_base() {
    Element lower, upper;
    lower.polygons = {rectangle(-100.0f, 50.0f, -50.0f, 50.0f, 0.0f)};
    upper.polygons = {rectangle(50.0f, 150.0f, -50.0f, 50.0f, 10.0f)};
    FaceBaseFiles f;
    f.elements = {lower, upper};
    write(f);
    ASSERT_EQ(open_base(), 0);
    zlclose::initob(kRb, kTorus, 1);
  }

  static LinkHeights heights() {
    LinkHeights h;
    h.zref = kZref;
    h.zsafe = kZsafe;
    h.c = kC;
    h.header = kRb;
    return h;
  }

  std::string result() const { return zone("outil1.res"); }

  // The result file as the writers upstream leave it.
  void write_result(const std::vector<Pt>& pts, float value = 3.0f) {
    std::string text = header_line(value);
    for (const Pt& p : pts) text += point_line(p.x, p.y, p.z, p.code);
    testsupport::write_file(result(), text);
  }

  static std::vector<Pt> parse(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);
    std::vector<Pt> pts;
    Pt p{};
    while (in >> p.x >> p.y >> p.z >> p.code) pts.push_back(p);
    return pts;
  }
};

TEST_F(PathliftTest, DerivedQuantities) {
  struct Case {
    const char* name;
    float p3, p4, p10;
    float R0, Rb, r;
  };
  for (const Case& c : std::vector<Case>{{"large tool", 6, 2, 0, 6, 6, 1},
                                         {"torus", 6, 9, 0.5f, 6.5f, 6.5f, 3},
                                         {"small ball", 2, 0, 0, 2, 5, 1},
                                         {"tiny tool", 0.1f, 0, 0.2f, 0.5f, 5, 1},
                                         {"gap makes it larger", 4, 4, 2, 6, 6, 1}}) {
    SCOPED_TRACE(c.name);
    float P[141] = {};
    P[2] = 12.9f;
    P[3] = c.p3;
    P[4] = c.p4;
    P[10] = c.p10;
    P[18] = 4.5f;
    P[20] = 1.5f;
    const Quantities q = quantities(P);
    EXPECT_EQ(q.tool, 12);
    EXPECT_FLOAT_EQ(q.R0, c.R0);
    EXPECT_FLOAT_EQ(q.Rb, c.Rb);
    EXPECT_FLOAT_EQ(q.r, c.r);
    EXPECT_FLOAT_EQ(q.L, 1.5f);
    EXPECT_FLOAT_EQ(q.P18, 4.5f);
  }
}

TEST_F(PathliftTest, StepOfTheDropFollowsDxPlusDy) {
  EXPECT_EQ(link_step(0, 0, 8, 0), 0.5f);
  EXPECT_EQ(link_step(0, 0, 12, 0), 1.0f);
  // Euclidean 8.49, but |dx| + |dy| = 12.
  EXPECT_EQ(link_step(0, 0, 6, 6), 1.0f);
  EXPECT_EQ(link_step(3, 3, 3, -2), 0.5f);
  EXPECT_EQ(link_step(0, 0, 10, 0), 1.0f);
}

TEST_F(PathliftTest, DegsegOverTheFaceBase) {
  step_base();
  struct Case {
    const char* name;
    float x1, y1, x2, y2, z1, want, tol;
  };
  for (const Case& c : std::vector<Case>{
           {"over the lower face", 10, 0, 40, 0, 1, kOverFace + kC, 1e-4f},
           {"short move, fine step", 10, 0, 16, 2, 1, kOverFace + kC, 1e-4f},
           {"start already higher", 10, 0, 40, 0, 30, 30, 0},
           {"across the step", 10, 0, 90, 0, 1, 10 + kOverFace + kC, 0.1f},
           {"nothing met: zdef", 500, 0, 520, 0, 1, kZsafe + kC, 0},
           {"break start keeps z1", 99995, 0, 10, 0, 1, 1, 0},
       }) {
    SCOPED_TRACE(c.name);
    float z = -7.0f;
    degseg(kC, c.x1, c.y1, c.x2, c.y2, kZsafe, c.z1, z);
    EXPECT_GE(z, c.want - 1e-4f);
    EXPECT_LE(z, c.want + c.tol + 1e-4f);
  }
}

// Every case whose lift is exact, composed line by line.
TEST_F(PathliftTest, RewritesTheFileWithRaisedLinks) {
  step_base();
  write_result({
      {99999.99f, 99999.99f, 99999.99f, -1008},
      {0, 0, 0, -1002},
      {20, 0, 0, -1003},
      {20, 5, 0.25f, -1003},
      {99999.99f, 99999.99f, 99999.99f, -1006},
      {10, 0, 1, -1001},   // horizontal over the lower face
      {40, 0, 1, -1001},
      {40, 0, 30, -1001},  // vertical: only raised to zref (already above)
      {40, 0, 0.5f, -1001},
      {40, 0, 0, -1002},
      {0, 10, 1, -1001},   // three in a row: the second pair no longer at one height
      {10, 10, 1, -1001},
      {30, 10, 1, -1001},
      {30, 10, 0, -1002},
      {500, 0, 1, -1001},  // outside the base: the drop finds nothing
      {520, 0, 1, -1001},
      {99995, 0, 3, -1001},  // break start: keeps its height
      {99995, 20, 3, -1001},
      {-20000, -20000, 0, -1003},
      {1, 1, 1.0005f, -1001},  // last point: raised only
  });
  ASSERT_EQ(relift(1, heights()), Rewrite::Done);

  const float lift = kOverFace + kC;
  std::string want = header_line(kRb);
  want += point_line(99999.99f, 99999.99f, 99999.99f, -1008);
  want += point_line(0, 0, 0, -1002);
  want += point_line(20, 0, 0, -1003);
  want += point_line(20, 5, 0.25f, -1003);
  want += point_line(99999.99f, 99999.99f, 99999.99f, -1006);
  want += point_line(10, 0, lift, -1001);
  want += point_line(40, 0, lift, -1001);
  want += point_line(40, 0, 30, -1001);
  want += point_line(40, 0, kZref, -1001);
  want += point_line(40, 0, 0, -1002);
  want += point_line(0, 10, lift, -1001);
  want += point_line(10, 10, lift, -1001);
  want += point_line(30, 10, kZref, -1001);
  want += point_line(30, 10, 0, -1002);
  want += point_line(500, 0, kZsafe + kC, -1001);
  want += point_line(520, 0, kZsafe + kC, -1001);
  want += point_line(99995, 0, 3, -1001);
  want += point_line(99995, 20, 3, -1001);
  want += point_line(-20000, -20000, 0, -1003);
  want += point_line(1, 1, kZref, -1001);
  EXPECT_EQ(testsupport::read_file(result()), want);
  EXPECT_TRUE(testing::scratch_files(result()).empty());
}

TEST_F(PathliftTest, ChainedPairsAcrossTheStep) {
  step_base();
  // A, B, C at one height: the pair A-B keeps 12, so B-C is compared and
  // lifted over the upper face, B with it. D, E, F: D-E lifts both to the
  // lower face's clearance, E no longer matches F, which stays.
  write_result({{10, 20, 12, -1001},
                {40, 20, 12, -1001},
                {90, 20, 12, -1001},
                {0, -20, 1, -1003},
                {0, -20, 1, -1001},
                {10, -20, 1, -1001},
                {90, -20, 1, -1001}});
  ASSERT_EQ(relift(1, heights()), Rewrite::Done);
  const std::vector<Pt> got = parse(testsupport::read_file(result()));
  ASSERT_EQ(got.size(), 7u);
  const float over_step = 10 + kOverFace + kC;
  const float over_low = kOverFace + kC;
  const float want[7] = {12, over_step, over_step, 1, over_low, over_low, kZref};
  const float tol[7] = {0, 0.1f, 0.1f, 0, 0, 0, 0};
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_GE(got[i].z, want[i] - 1e-3f);
    EXPECT_LE(got[i].z, want[i] + tol[i] + 1e-3f);
  }
  EXPECT_EQ(got[1].z, got[2].z);
  EXPECT_EQ(got[3].code, -1003);
  EXPECT_EQ(got[0].x, 10.0f);
  EXPECT_EQ(got[6].x, 90.0f);
}

TEST_F(PathliftTest, HeaderOnlyFileKeepsNoPoints) {
  step_base();
  write_result({}, 2.5f);
  ASSERT_EQ(relift(1, heights()), Rewrite::Done);
  EXPECT_EQ(testsupport::read_file(result()), header_line(kRb));
}

TEST_F(PathliftTest, FreeFormatInputIsReadAsValues) {
  step_base();
  testsupport::write_file(result(), " 4.0, 0, 0, 0\n1.5 2.25 0 -1003\n 3,4,5,-1001\n");
  ASSERT_EQ(relift(1, heights()), Rewrite::Done);
  EXPECT_EQ(testsupport::read_file(result()),
            header_line(kRb) + point_line(1.5f, 2.25f, 0, -1003) + point_line(3, 4, 5, -1001));
}

TEST_F(PathliftTest, NoResultFileMakesNone) {
  step_base();
  EXPECT_EQ(relift(1, heights()), Rewrite::NoFile);
  EXPECT_FALSE(std::filesystem::exists(result()));
  EXPECT_TRUE(testing::scratch_files(result()).empty());
}

// A damaged line ends the run before anything replaces the old path.
TEST_F(PathliftTest, UnreadableLineLeavesTheOldFile) {
  step_base();
  struct Case {
    const char* name;
    std::string text;
  };
  for (const Case& c : std::vector<Case>{
           {"point line of asterisks", header_line(3) + point_line(1, 2, 3, -1001) +
                                           "**********     2.000     3.000 -1001\r\n" + point_line(4, 5, 6, -1003)},
           {"header not a number", "abc 0 0 0\r\n" + point_line(1, 2, 3, -1001)},
           {"empty file", ""},
       }) {
    SCOPED_TRACE(c.name);
    testsupport::write_file(result(), c.text);
    EXPECT_EXIT(relift(1, heights()), ::testing::ExitedWithCode(1), "run-time error ");
    EXPECT_EQ(testsupport::read_file(result()), c.text);
    EXPECT_TRUE(testing::scratch_files(result()).empty());
  }
}

}  // namespace
}  // namespace pathlift

namespace pathlift {
namespace {

// A line that cannot be written (here a link raised to a height too wide for
// its field) ends the run as a run-time failure that names the file; the old
// path stays under its name and the unfinished new file goes.
TEST_F(PathliftTest, FailedWriteKeepsTheOldFileAndNamesIt) {
  step_base();
  const std::string text =
      header_line(3) + point_line(1, 2, 3, -1003) + point_line(1, 2, 0, -1001) + point_line(4, 5, 6, -1003);
  testsupport::write_file(result(), text);
  LinkHeights high = heights();
  high.zref = 1e9f;
  EXPECT_EXIT(relift(1, high), ::testing::ExitedWithCode(1),
              "run-time error on writing .*outil1\\.res\\.[0-9]+\\.tmp: .*outil1\\.res is left as it was");
  EXPECT_EQ(testsupport::read_file(result()), text);
  EXPECT_TRUE(testing::scratch_files(result()).empty());
}

}  // namespace
}  // namespace pathlift

namespace pathlift {
namespace {

// Points are rewritten as they are read: a path past 500000 points comes
// back whole, its last link still raised.
TEST_F(PathliftTest, LongPathIsRewrittenWhole) {
  step_base();
  constexpr int kPoints = 500010;
  std::string text = header_line(3);
  text.reserve(static_cast<std::size_t>(kPoints) * 38 + 64);
  const std::string contour = point_line(1, 2, 0, -1003);
  for (int i = 0; i < kPoints - 1; ++i) text += contour;
  text += point_line(1, 2, 0, -1001);
  testsupport::write_file(result(), text);
  ASSERT_EQ(relift(1, heights()), Rewrite::Done);
  std::string want = header_line(kRb);
  want.reserve(text.size());
  for (int i = 0; i < kPoints - 1; ++i) want += contour;
  want += point_line(1, 2, kZref, -1001);
  EXPECT_TRUE(testsupport::read_file(result()) == want);
}

}  // namespace
}  // namespace pathlift
