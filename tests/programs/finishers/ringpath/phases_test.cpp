// The analysis and ring phases in the test process, on the files of a
// temporary exchange directory; and the segment tests procrb and coupol.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "calclib/offset.h"
#include "calclib/params.h"
#include "calclib/polygons.h"
#include "calclib/units.h"
#include "programs/finishers/ringpath/ringpath.h"
#include "services/channels.h"
#include "tests/programs/finishers/ringpath/ring_files.h"
#include "tests/support/env_fixture.h"
#include "tests/support/zone_env_test.h"
#include "tests/support/zone_fixture.h"

namespace {

using ringtest::closed;
using ringtest::curves;
using ringtest::framed;
using ringtest::kSep;
using ringtest::Rec;
using ringtest::records_of;
using ringtest::sep;
using ringtest::square;
using testsupport::file_exists;
using testsupport::write_file;

// ---- procrb and coupol -----------------------------------------------------

TEST(Procrb, NearWithinDistancePlusOneOfASegment) {
  // The polyline (0, 0) (10, 0) (10, 10), a separator, (50, 50) (60, 50).
  const float x[] = {0, 10, 10, 99999, 50, 60};
  // A coordinate of 99999 breaks the polyline, so the six entries hold three segments: two from
  // the first run of points and one after the break.
  const float y[] = {0, 0, 10, 99999, 50, 50};
  struct Case {
    float px, py;
    std::int32_t near;
  } cases[] = {
      {5, 2.9f, 1},     // above the first segment, within 2 + 1
      {5, 3.1f, 0},     // beyond it
      {-2.5f, 0, 1},    // past the first end: distance to the end
      {-3.2f, 0, 0},
      {12.9f, 5, 1},    // beside the second segment
      {55, 52.5f, 1},   // the segment after the separator
      {99995, 0, 1},    // a separator is always near
      // On the diagonal from (10, 10) to the separator: not a segment.
      {1000, 1000, 0},
  };
  // With a distance of 2 the limit is 3. For example, (12.9, 5) is 2.9 from the side x = 10 and
  // counts as near, while (-3.2, 0) is 3.2 from the end (0, 0) and does not.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.px << ", " << c.py);
    // Starts at -1, which is neither answer, so a call that left the result unset would fail in
    // both kinds of case.
    std::int32_t near = -1;
    ringpath::procrb(6, x, y, 2.0f, c.px, c.py, near);
    EXPECT_EQ(near, c.near);
  }
}

// The five points are a square with its first point repeated, so the closing side is an ordinary
// edge of the list. A segment wholly inside gives 0: the result tells of a crossing, not of being
// within the polygon.
TEST(Coupol, CrossingAnEdgeOfThePolygon) {
  const float x[] = {0, 10, 10, 0, 0};
  const float y[] = {0, 0, 10, 10, 0};
  struct Case {
    float x1, y1, x2, y2;
    std::int32_t cross;
  } cases[] = {
      {-5, 5, 5, 5, 1},     // enters
      {-5, 5, 15, 5, 1},    // passes through
      {2, 2, 8, 8, 0},      // wholly inside
      {-5, -5, -5, 15, 0},  // wholly outside
      {-5, 0, 0, 0, 1},     // meets a corner
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2);
    std::int32_t cross = -1;
    ringpath::coupol(5, x, y, c.x1, c.y1, c.x2, c.y2, cross);
    EXPECT_EQ(cross, c.cross);
  }
  // Edges with an end beyond 90000 are not edges.
  const float xs[] = {0, 95000, 0};
  // The segment x = 5 from y = -5 to 5 would cut both long edges, at y = 0 and at about y =
  // 0.0005. The result 0 therefore shows that the edge into the far point and the edge out of it
  // are both skipped.
  const float ys[] = {0, 0, 10};
  std::int32_t cross = -1;
  ringpath::coupol(3, xs, ys, 5.0f, -5.0f, 5.0f, 5.0f, cross);
  EXPECT_EQ(cross, 0);
}

// ---- phases on files -------------------------------------------------------

class PhasesTest : public testsupport::ZoneEnvTest {
 protected:
  // The phases run inside the test process, so state kept by the offset library and the ringpath
  // tables is cleared before each test.
  void SetUp() override {
    ZoneEnvTest::SetUp();
    calclib::offset::reset_for_tests();
    ringpath::tables::reset_for_tests();
  }

  void write_curves(const std::vector<Rec>& recs) { write_file(tmp("courbe.bin"), framed(recs)); }

  // Runs the analysis on courbe.bin and returns its pocket count; -1 would mean that anacrb never
  // set it.
  std::int32_t analyse() {
    std::int32_t count = -1;
    ringpath::anacrb(count);
    return count;
  }

};

TEST_F(PhasesTest, SquareWithIslandGivesThePocketInTheCurveLayout) {
  // Outer square clockwise, island counter-clockwise: both are turned.
  write_curves(curves({square(0, 0, 100, false), square(40, 40, 20, true)}));
  EXPECT_EQ(analyse(), 1);

  // Expected layout: the outer curve counter-clockwise, then the island clockwise, each from its
  // original first point, with one separator before, between and after them.
  std::vector<Rec> expect{sep(kSep)};
  for (const Rec& r : closed({{0, 0}, {100, 0}, {100, 100}, {0, 100}})) expect.push_back(r);
  expect.push_back(sep(kSep));
  for (const Rec& r : closed({{40, 40}, {40, 60}, {60, 60}, {60, 40}})) expect.push_back(r);
  expect.push_back(sep(kSep));
  EXPECT_EQ(records_of(tmp("pm1.1")), expect);

  // limite.tmp: (k, xmin, xmax, ymin, ymax).
  testsupport::FramedBuilder lim;
  // One record for the one pocket. The box is that of the outer curve; the island adds no record
  // of its own.
  lim.i32(1).f32(0).f32(100).f32(0).f32(100).end_record();
  EXPECT_EQ(testsupport::read_file(tmp("limite.tmp")), lim.bytes());
}

TEST_F(PhasesTest, CleaningAndRejection) {
  // A repeat within 0.00001 counts once; 4 points are too few; ends 0.25
  // apart are not closed.
  std::vector<Rec> sq = square(0, 0, 10, true);
  // The inserted point is 0.000005 from the corner (10, 0) in x and y. Its z of 3 differs from the
  // corner's 0, yet it is still dropped as a repeat, so z does not count in the comparison.
  sq.insert(sq.begin() + 2, Rec{10.000005f, 0.000005f, 3.0f});
  const std::vector<Rec> few{{20, 0, 0}, {30, 0, 0}, {30, 10, 0}, {20, 0, 0}};
  // Five points, enough to pass the count rule, so it is the 0.25 gap between first and last point
  // that rejects this curve.
  const std::vector<Rec> open{{40, 0, 0}, {50, 0, 0}, {50, 10, 0}, {40, 10, 0}, {40.25f, 0, 0}};
  write_curves(curves({sq, few, open}));
  EXPECT_EQ(analyse(), 1);
  std::vector<Rec> expect{sep(kSep)};
  for (const Rec& r : square(0, 0, 10, true)) expect.push_back(r);
  expect.push_back(sep(kSep));
  EXPECT_EQ(records_of(tmp("pm1.1")), expect);
  EXPECT_FALSE(file_exists(tmp("pm1.2")));
}

TEST_F(PhasesTest, ACurveWithoutInteriorIsRejected) {
  // Closed, five points, but flat: no interior point (distance <= 0).
  const std::vector<Rec> flat{{20, 0, 0}, {30, 0, 0}, {40, 0, 0}, {30, 0, 0}, {20, 0, 0}};
  write_curves(curves({flat, square(0, 0, 10, true)}));
  EXPECT_EQ(analyse(), 1);
  // Record 0 is the separator and record 1 the first curve point. The rejected curve came first in
  // the file but used up no pocket number, so the square is pm1.1.
  EXPECT_EQ(records_of(tmp("pm1.1"))[1], (Rec{0, 0, 0}));
  EXPECT_FALSE(file_exists(tmp("pm1.2")));
}

TEST_F(PhasesTest, NestedCurvesGiveAPocketInsideAnIslandWithItsOwnIsland) {
  // A ⊃ B ⊃ C ⊃ D: A pocket with island B, C pocket with island D; a curve
  // inside three others is an island.
  write_curves(curves({square(0, 0, 100, true), square(10, 10, 80, true), square(20, 20, 60, true),
                       square(30, 30, 40, true)}));
  EXPECT_EQ(analyse(), 2);
  const auto p1 = records_of(tmp("pm1.1"));
  const auto p2 = records_of(tmp("pm1.2"));
  // 13 records are three separators and two curves of five points: the outer curve at 1 to 5, the
  // island at 7 to 11. The size is asserted first because the indexing below depends on it.
  ASSERT_EQ(p1.size(), 13u);
  ASSERT_EQ(p2.size(), 13u);
  EXPECT_EQ(p1[1], (Rec{0, 0, 0}));
  EXPECT_EQ(p1[7], (Rec{10, 10, 0}));
  EXPECT_EQ(p1[8], (Rec{10, 90, 0}));   // island turned clockwise
  EXPECT_EQ(p2[1], (Rec{20, 20, 0}));
  EXPECT_EQ(p2[7], (Rec{30, 30, 0}));
  EXPECT_EQ(p2[8], (Rec{30, 70, 0}));

  // The same shapes listed innermost first.
  ringpath::tables::reset_for_tests();
  // Pocket numbers follow the order of the curves in courbe.bin, not their nesting: here the inner
  // pocket, from (20, 20), becomes pm1.1 and the outermost pm1.2.
  write_curves(curves({square(30, 30, 40, true), square(20, 20, 60, true), square(10, 10, 80, true),
                       square(0, 0, 100, true)}));
  EXPECT_EQ(analyse(), 2);
  EXPECT_EQ(records_of(tmp("pm1.1"))[1], (Rec{20, 20, 0}));
  EXPECT_EQ(records_of(tmp("pm1.1"))[7], (Rec{30, 30, 0}));
  EXPECT_EQ(records_of(tmp("pm1.2"))[1], (Rec{0, 0, 0}));
  EXPECT_EQ(records_of(tmp("pm1.2"))[7], (Rec{10, 10, 0}));
}

// Nesting depth decides the role: inside one other curve is an island, inside two a new pocket.
// The innermost square has nothing within it, so pm1.2 holds 7 records, one curve between two
// separators.
TEST_F(PhasesTest, ACurveInsideTwoOthersIsAPocketOfItsOwn) {
  write_curves(curves({square(0, 0, 100, true), square(10, 10, 80, true), square(20, 20, 60, true)}));
  EXPECT_EQ(analyse(), 2);
  EXPECT_EQ(records_of(tmp("pm1.1")).size(), 13u);
  EXPECT_EQ(records_of(tmp("pm1.2")).size(), 7u);
}

TEST_F(PhasesTest, AnalysisStops) {
  struct Case {
    const char* name;
    bool write;
    std::vector<Rec> recs;
    const char* text;
  } cases[] = {
      {"missing", false, {}, "courbe\\.bin -> not found"},
      {"separators only", true, {sep(kSep), sep(kSep)}, "mb = 0 data base empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The missing-file case has to run first, because the later case leaves courbe.bin in the same
    // directory.
    if (c.write) write_curves(c.recs);
    // A stop exits with status 0, so the message is what tells it from a normal end. The child
    // sends its standard output to standard error, the stream that EXPECT_EXIT matches against the
    // pattern.
    EXPECT_EXIT(
        {
          ::dup2(2, 1);
          std::int32_t n = 0;
          ringpath::anacrb(n);
        },
        testing::ExitedWithCode(0), std::string(c.text) + "\nStop - Program terminated\\.");
  }
}

// Writes by hand what the analysis leaves for the ring phase, a pocket file and its box, so that
// anneaux can be tested without running anacrb first.
class RingPhaseTest : public PhasesTest {
 protected:
  // One pocket file with its box in limite.tmp; s = P(7).
  void pocket(const std::vector<Rec>& recs, float xmin, float xmax, float ymin, float ymax, float s) {
    write_file(tmp("pm1.1"), framed(recs));
    testsupport::FramedBuilder lim;
    lim.i32(1).f32(xmin).f32(xmax).f32(ymin).f32(ymax).end_record();
    write_file(tmp("limite.tmp"), lim.bytes());
    zone_.write_parameters({{1, 1.0f}, {2, 1.0f}, {7, s}, {44, 3.0f}});
  }
};

TEST_F(RingPhaseTest, CleaningDropsStraightAndFoldedPointsAndCrossings) {
  // (5, 0) lies on a side; (10, 20) folds the right side back on itself.
  const std::vector<Rec> recs{sep(kSep),   {0, 0, 0},  {5, 0, 0},  {10, 0, 0}, {10, 10, 0}, {10, 20, 0},
                              {10, 10, 0}, {0, 10, 0}, {0, 0, 0},  sep(kSep)};
  pocket(recs, 0, 10, 0, 10, 20.0f);
  ringpath::anneaux(0, 1);
  // s = 20: the first offset already leaves nothing.
  const std::vector<Rec> expect{sep(0), {0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0, 0, 0}, sep(0), sep(0)};
  // In the result the separators carry the ring number in z, here 0, instead of 99999. A last
  // separator repeats the final ring number, so the file ends with two equal records.
  EXPECT_EQ(records_of(tmp("pm1.1")), expect);
  EXPECT_FALSE(file_exists(tmp("limite.tmp")));
}

// The segment from (6, 11) to (5, 9) meets y = 10 at x = 5.5, which lies between 4 and 10, hence
// the crossing.
TEST_F(RingPhaseTest, ALastSegmentCrossingTheOneTwoBeforeLosesThePointBetween) {
  // (6, 11) -> (5, 9) crosses (10, 10) -> (4, 10): (6, 11) goes.
  const std::vector<Rec> recs{sep(kSep), {0, 0, 0},  {10, 0, 0}, {10, 10, 0}, {4, 10, 0},
                              {6, 11, 0}, {5, 9, 0},  {0, 10, 0}, {0, 0, 0},   sep(kSep)};
  pocket(recs, 0, 10, 0, 11, 50.0f);
  ringpath::anneaux(0, 1);
  const std::vector<Rec> expect{sep(0),    {0, 0, 0},  {10, 0, 0}, {10, 10, 0}, {4, 10, 0},
                                {5, 9, 0}, {0, 10, 0}, {0, 0, 0},  sep(0),      sep(0)};
  EXPECT_EQ(records_of(tmp("pm1.1")), expect);
}

TEST_F(RingPhaseTest, TenSquareWithUnitStepTriesAtMostSixOffsets) {
  pocket(curves({square(0, 0, 10, true)}), 0, 10, 0, 10, 1.0f);
  ringpath::anneaux(0, 1);
  const auto recs = records_of(tmp("pm1.1"));
  ASSERT_FALSE(recs.empty());
  // The closing separator's z is the number of the last ring. The square's centre is 5 from its
  // sides, so with a step of 1 the rings end around there, and the test allows 4 to 6.
  const float last = recs.back().z;
  EXPECT_GE(last, 4.0f);
  EXPECT_LE(last, 6.0f);
  // Ring 1 is the square offset by 1.
  EXPECT_EQ(recs[7], sep(1));
  EXPECT_EQ(recs[8], (Rec{1, 1, 0}));
  EXPECT_EQ(recs[10], (Rec{9, 9, 0}));
}

TEST_F(PhasesTest, MorePocketsThanFileNamesStop) {
  std::vector<std::vector<Rec>> many;
  // Squares of side 10 placed 20 apart: none lies inside another, so each is a pocket and the
  // hundredth has no file name left.
  for (int i = 0; i < 100; ++i) many.push_back(square(static_cast<float>(20 * i), 0, 10, true));
  write_curves(curves(many));
  EXPECT_EXIT(
      {
        ::dup2(2, 1);
        std::int32_t n = 0;
        ringpath::anacrb(n);
      },
      testing::ExitedWithCode(0), "Table pockets overflow, index=100 > max=99");
  // The child wrote its files in the directory that this process also sees. Pocket 99 is already
  // on disk when the hundredth stops the run.
  EXPECT_TRUE(file_exists(tmp("pm1.99")));
}

TEST_F(RingPhaseTest, GuideCurveGivesRingZero) {
  // Guide: a separator first (skipped), two points near the square, a
  // repeat within 0.001, one far away.
  write_file(tmp("c0.cur"), framed({sep(kSep), {2, 2, 7}, {2.0005f, 2, 7}, {8, 8, 7}, {500, 500, 7}}));
  // The step of 20 leaves no offset ring, so the result holds just the guide and the pocket's own
  // curve.
  pocket(curves({square(0, 0, 10, true)}), 0, 10, 0, 10, 20.0f);
  ringpath::anneaux(0, 1);
  std::vector<Rec> expect{{2, 2, 0}, {8, 8, 0}, sep(0), sep(1)};
  // With a guide present the pocket's curve moves from ring 0 to ring 1, and its points carry z =
  // 1. The guide points lose their z of 7 and get 0.
  for (const Rec& r : square(0, 0, 10, true)) expect.push_back({r.x, r.y, 1});
  expect.push_back(sep(1));
  expect.push_back(sep(1));
  EXPECT_EQ(records_of(tmp("pm1.1")), expect);
}

TEST_F(RingPhaseTest, AMissingPocketFileEndsTheRingsAndTheIndexIsStillWritten) {
  write_file(tmp("pm1.1"), framed(curves({square(0, 0, 10, true)})));
  testsupport::FramedBuilder lim;
  lim.i32(1).f32(0).f32(10).f32(0).f32(10).end_record();
  // Pocket 2 has a box but no pm1.2, so the ring phase finds its file missing after pocket 1 is
  // done.
  lim.i32(2).f32(50).f32(60).f32(50).f32(60).end_record();
  write_file(tmp("limite.tmp"), lim.bytes());
  zone_.write_parameters({{1, 1.0f}, {2, 1.0f}, {7, 20.0f}, {44, 3.0f}});
  ringpath::anneaux(0, 2);
  // The index is read as plain numbers, whatever its line breaks: the pocket count 2 and the ring
  // total 1, then for each pocket its number, ring count and box.
  std::istringstream in(testsupport::read_file(tmp("indice.dat")));
  std::vector<float> v;
  for (float f = 0; in >> f;) v.push_back(f);
  // Pocket 2 was not ringed: its ring count is 0.
  EXPECT_EQ(v, (std::vector<float>{2, 1, 1, 1, 0, 10, 0, 10, 2, 0, 50, 60, 50, 60}));
}

TEST_F(RingPhaseTest, Stops) {
  std::vector<Rec> many{sep(kSep)};
  // With the leading separator this makes 10001 records, one more than the limit.
  for (int i = 0; i < 10000; ++i) many.push_back({static_cast<float>(i), static_cast<float>(i % 2), 0});
  // The last point (0, 5) is not the first point (0, 0), so the curve does not close.
  std::vector<Rec> open{sep(kSep), {0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0, 5, 0}, sep(kSep)};
  struct Case {
    const char* name;
    std::vector<Rec> recs;
    float s;
    const char* text;
  } cases[] = {
      {"10001 records", many, 1.0f, "nb > 10000 !"},
      {"open curve", open, 1.0f, "no closing contour"},
      {"no step", curves({square(0, 0, 10, true)}), 0.0f, "step <= 0 !"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rewrites the pocket file, the box and the parameters for each case, so no case depends on
    // what an earlier one left.
    pocket(c.recs, 0, 10, 0, 10, c.s);
    EXPECT_EXIT(
        {
          ::dup2(2, 1);
          ringpath::anneaux(0, 1);
        },
        testing::ExitedWithCode(0), std::string(c.text) + "\nStop - Program terminated\\.");
  }
}

TEST_F(RingPhaseTest, NoFirstPocketFile) {
  pocket(curves({square(0, 0, 10, true)}), 0, 10, 0, 10, 1.0f);
  // The box and the parameters stay, so the missing pm1.1 alone causes the stop. A missing later
  // pocket, by contrast, ends the rings but still gives an index.
  std::remove(tmp("pm1.1").c_str());
  EXPECT_EXIT(
      {
        ::dup2(2, 1);
        ringpath::anneaux(0, 1);
      },
      testing::ExitedWithCode(0), "data base empty\nStop - Program terminated\\.");
}

}  // namespace
